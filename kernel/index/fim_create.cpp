// Creating, filling and deleting the trees of an index; inserting one new
// object into both trees.
#include "index/fim_create.h"

#include <cstdlib>

#include "index/fim_btree.h"
#include "index/fim_key.h"
#include "index/fim_obj.h"
#include "index/fim_open.h"
#include "index/fim_page.h"
#include "index/fim_reg.h"
#include "index/fim_session.h"
#include "index/fim_upkeep.h"
#include "index/fim_walk.h"
#include "objects/fom.h"
#include "objects/fom_err.h"
#include "storage/base/fsm_session.h"
#include "storage/cache/fsm_cache.h"
#include "storage/containers/fsm_ocset.h"
#include "types/ftm.h"

namespace {

// Builds an index's two trees, fills them from the objects in its scope, and takes them down
// again. Creation clears the stored identifier root, opens the index, makes both trees, runs a
// class scan that inserts each object, stores the final roots and registers the index last. Each
// insertion goes to the key tree first, because the identifier tree records the leaf where that
// entry landed. Deletion prepares the registry entry first and removes it once the trees or their
// container are gone. Descriptors opened here are closed on failure as well as on success.
constexpr uint16_t kGlobalDB = 1;
// The entries a page must hold at least.
constexpr int kMinEntriesPerPage = 5;

bool isGlobalScope(uint8_t scope) { return scope == fimScopeFD || scope == fimScopeDB; }

// A closed handle carries its identifier itself; for an open one it is obtained from the object's
// data.
fsmOID idOf(const fomHandle *h) {
    if (h->kind == fomHandleClosed) return h->oid;
    return fomGetObjOID(h->data);
}

// The open mode of an index's creation and deletion.
int lifeMode(uint8_t scope) { return isGlobalScope(scope) ? fimModeCreate : fimModeUpdate; }

// Runs a class scan to its end, visiting each object; after a visit that
// did not answer 2000 the scan is run out and that answer returned. 2000,
// that answer, or 0.
template <typename Init, typename Next>
int walkClass(Init init, Next next, fimScopeVisitor visit, void *context) {
    const fimWalkCalls *w = fimWalk();
    if (w == nullptr) return 0;
    void *record = calloc(1, w->iteratorSize);
    if (record == nullptr) return fomErr(fomMsgIdxNoMemory), 0;
    int result = init(record) == 1 ? fimSuccess : 0;
    if (result == fimSuccess) {
        // The iterator record must begin with the handle of the object it stands on, since the
        // record is read directly as a fomHandle.
        const fomHandle *object = static_cast<const fomHandle *>(record);
        while (next(record)) {
            if (result != fimSuccess) continue;  // the scan is run out
            const fsmOID oid = idOf(object);
            result = visit(context, object, &oid);
        }
    }
    free(record);
    return result;
}

int visitContainer(fomHandle *where, uint32_t classType, fimScopeVisitor visit, void *context) {
    return walkClass([&](void *r) { return fimWalk()->contScanInit(where, classType, 1, r); },
                     [](void *r) { return fimWalk()->contScanNext(r); }, visit, context);
}

int visitDatabase(uint16_t db, uint32_t classType, fimScopeVisitor visit, void *context) {
    return walkClass([&](void *r) { return fimWalk()->dbScanInit(db, classType, 1, r); },
                     [](void *r) { return fimWalk()->dbScanNext(r); }, visit, context);
}

// Database 1, then every database of the federation.
int visitFederation(uint32_t classType, fimScopeVisitor visit, void *context) {
    int result = visitDatabase(kGlobalDB, classType, visit, context);
    if (result != fimSuccess) return result;
    // Not null here: without the walk calls visitDatabase would have answered 0 above.
    const fimWalkCalls *w = fimWalk();
    void *record = calloc(1, w->iteratorSize);
    if (record == nullptr) return fomErr(fomMsgIdxNoMemory), 0;
    result = w->fdInit(fomGetFDNumber(), 0, record) == 1 ? fimSuccess : 0;
    while (result == fimSuccess) {
        // Database number 0 marks the end of the list.
        const unsigned db = w->fdNext(record);
        if (db == 0) break;
        result = visitDatabase(uint16_t(db), classType, visit, context);
    }
    if (result != fimSuccess)
        while (w->fdNext(record) != 0) {
        }
    free(record);
    return result;
}

int insertVisited(void *descriptor, const fomHandle *object, const fsmOID *oid) {
    return fimProcessNewObject(static_cast<fimIndexDesc *>(descriptor), object, oid);
}

}  // namespace

extern "C" {

/* ---- Inserting one new object ------------------------------------------------------------ */

int fimUpdateIdxNewObj(fimIndexDesc *d, int notIndexable, const fsmOID *oid) {
    // An object that cannot be indexed counts as done, and neither tree is touched.
    if (notIndexable) return fimSuccess;
    // The key tree comes first. If it refuses the entry, as with a duplicate key, that answer goes
    // back before the identifier tree has been changed.
    const int r = fimNewIObj(d);
    if (r != fimSuccess) return r;
    const uint32_t leaf = d->path[0].page;
    if (leaf == 0) {
        fomErr(fomMsgIdxZeroPage);
        return 0;
    }
    fimIndexDesc *o = d->oidDesc;
    if (o == nullptr) return fimSuccess;
    if (fimSetSrchKey2nd(o, oid, leaf) != fimSuccess) return 0;
    // Any other answer becomes 0, so that fimEnd from the identifier tree is not taken by
    // fimProcessNewObject for a duplicate key.
    return fimNewIObj(o) == fimSuccess ? fimSuccess : 0;
}

int fimProcessNewObject(fimIndexDesc *d, const fomHandle *object, const fsmOID *oid) {
    const int filled = fimSetSrchKey(d, &d->key, object);
    if (filled == 0) return 0;
    const int r = fimUpdateIdxNewObj(d, filled == fimPositionSet, oid);
    // A duplicate is signalled with the object's identifier but answered as success, so filling an
    // index carries on with the next object. Returning fimEnd would make walkClass stop visiting.
    if (r == fimEnd) {
        fomErr(fomMsgIdxDuplicate, int(oid->db), int(oid->oc), int(oid->page), int(oid->slot));
        return fimSuccess;
    }
    return r;
}

/* ---- Removing one object from one index ----------------------------------------------------- */

int fimDropFromIndex(const fomHandle *object, fomHandle *index) {
    const fsmOID oid = idOf(object);
    fimIndexDesc *d = nullptr;
    if (fimOpenIndex(index, fimModeUpdate, &d, 1) != fimSuccess) return 0;
    fimIndexDesc *o = d->oidDesc;
    // The identifier tree is searched by the object's identifier, with leaf 0 because the leaf is
    // not yet known; fimLocateObject then looks for the object's entry.
    int result = fimSetSrchKey2nd(o, &oid, 0) == fimSuccess ? fimSuccess : 0;
    // Three outcomes: fimSuccess removes both entries, 0 is an error, and any other answer leaves
    // the result at success with nothing removed.
    int located = result == fimSuccess ? fimLocateObject(d) : 0;
    // Both entries go, the deleter's next-key lock first (fim_upkeep.h).
    if (located == fimSuccess) result = fimUpdateIdxDelObj(d, &oid);
    else if (located == 0) result = 0;
    fimUnpinDesc(d);
    fimUnpinDesc(o);
    fimCloseIndex(d);
    return result;
}

/* ---- Population ---------------------------------------------------------------------------- */

int fimPopulateOCWideIndex(fimIndexDesc *d, fomHandle *index, uint32_t classType) {
    // The index object lies in the container it indexes.
    fomHandle where = *index;
    // The scan takes a writable handle, so it gets the copy and the caller's index handle is left
    // alone.
    return visitContainer(&where, classType, insertVisited, d);
}

int fimPopulateDBWideIndex(fimIndexDesc *d, uint16_t db, uint32_t classType) {
    return visitDatabase(db, classType, insertVisited, d);
}

int fimPopulateFDWideIndex(fimIndexDesc *d, uint32_t classType) {
    return visitFederation(classType, insertVisited, d);
}

int fimVisitScopeObjects(const fimIShape *s, fomHandle *index, fimScopeVisitor visit,
                         void *context) {
    // Scans run on the latest shape of the indexed class, whose number may differ from the one
    // kept in the index. 0 means that there is none.
    const uint32_t classType = ftmLatest_shape_num(s->classType);
    if (classType == 0) return fomErr(fomMsgIdxBadDefinition), 0;
    switch (s->scope) {
    case fimScopeFD:
        return visitFederation(classType, visit, context);
    case fimScopeDB:
        return visitDatabase(idOf(index).db, classType, visit, context);
    default: {
        fomHandle where = *index;
        return visitContainer(&where, classType, visit, context);
    }
    }
}

int fimPopulateIndex(fimIndexDesc *d, fomHandle *index) {
    return fimVisitScopeObjects(d->icb->shape, index, insertVisited, d);
}

/* ---- Creation ------------------------------------------------------------------------------ */

int fimCreateIndex(fomHandle *index) {
    fimIndexObj fields{};
    if (fimReadIndexObj(index, &fields) != fimSuccess) {
        fomErr(fomMsgIdxCreateUndefined);
        return 0;
    }
    // While the trees are being built the stored index object names no identifier tree; the real
    // root is written at the end.
    fields.oidRoot = 0;
    if (fimWriteIndexObj(index, &fields) != fimSuccess) {
        fomErr(fomMsgIdxCreateUndefined);
        return 0;
    }
    fimIndexDesc *d = nullptr;
    if (fimOpenIndex(index, lifeMode(fields.scope), &d, 1) != fimSuccess) {
        fomErr(fomMsgIdxCreateUndefined);
        return 0;
    }
    fimIndexDesc *o = d->oidDesc;
    const int pageSize = fsmGetWS()->pageSize;
    // Checked before any page is made. With a page size of 8192, (8192 - 32) / 5 is 1632, so a
    // leaf entry of 1632 bytes is accepted and one of 1633 refused.
    if ((pageSize - 32) / kMinEntriesPerPage < d->icb->shape->leafLen) {
        fomErr(fomMsgIdxKeyTooLarge);
        fimCloseIndex(d);
        return 0;
    }
    d->icb->flags |= fimIcbCreated;
    o->icb->flags |= fimIcbCreated | fimIcbOidTree;
    // Shared exit for a failed tree creation: it deletes the root page of the key tree if one was
    // made, then closes the descriptor. The argument is 0 when there is no such page yet.
    auto failed = [&](uint32_t page) {
        if (page != 0) {
            if (fsmBC *b = fimGetPage(d, page, fimPgUpdate)) fimDeletePg(b);
        }
        fimCloseIndex(d);
        fomErr(fomMsgIdxCreateUndefined);
        return 0;
    };
    if (fimCreateBTree(d, 0) != fimSuccess) return failed(0);
    if (fimCreateBTree(o, 0) != fimSuccess) return failed(d->icb->shape->root);
    d->icb->shape->oidRoot = o->icb->shape->root;
    if (!(d->icb->flags & fimIcbNoPopulate) && fimPopulateIndex(d, index) != fimSuccess) {
        fimCloseIndex(d);
        return 0;
    }
    // What is needed later is copied out before fimCloseIndex, after which d is not used. The
    // roots are read only now, after filling, so a root that moved as the tree grew is stored with
    // its final number.
    const uint32_t classType = d->icb->shape->classType;
    fields.root = d->icb->shape->root;
    fields.oidRoot = o->icb->shape->root;
    const fsmOID id = d->icb->indexId;
    const uint8_t scope = d->icb->shape->scope;
    const int stored = fimWriteIndexObj(index, &fields);
    fimCloseIndex(d);
    if (stored != fimSuccess) return 0;
    if (classType == 0) return fomErr(fomMsgIdxBadDefinition), 0;
    // Registration waits until the roots are stored, so an index whose creation failed earlier is
    // not registered.
    return fimAddHashEntry(classType, &id, scope);
}

/* ---- Deletion ------------------------------------------------------------------------------ */

int fimComDelBTree(fimIndexDesc *d, uint32_t root) {
    uint32_t page = root;
    while (page != 0) {
        // Read first: a page that is gone is reported, not made anew.
        fsmBC *b = fimGetPage(d, page, fimPgRead);
        if (b == nullptr || !fimUpgradePage(d, &b)) {
            if (b != nullptr) fimPgUnpin(b);
            return 0;
        }
        // The link must be read before the page is deleted, as b cannot be used afterwards.
        const uint32_t next = fimPgGet32(b->pgp, fimPgNext);
        if (!fimDeletePg(b)) return 0;
        page = next;
    }
    return fimSuccess;
}

int fimComDelIndex(fimIndexDesc *d) {
    if (fimComDelBTree(d, d->icb->shape->root) != fimSuccess) return 0;
    return d->oidDesc != nullptr ? fimComDelBTree(d->oidDesc, d->oidDesc->icb->shape->root)
                                 : fimSuccess;
}

int fimDeleteIndex(fomHandle *index) {
    fimIndexObj fields{};
    fimIndexDesc *d = nullptr;
    if (fimReadIndexObj(index, &fields) != fimSuccess ||
        fimOpenIndex(index, lifeMode(fields.scope), &d, 1) != fimSuccess) {
        fomErr(fomMsgIdxDeleteMissing);
        return 0;
    }
    fimIndexDesc *o = d->oidDesc;
    // Done before anything is marked or freed, so a failure here leaves the index as it was.
    if (fimBuildHashEntryForDel(index) != fimSuccess) {
        fimCloseIndex(d);
        return 0;
    }
    if ((d->icb->flags & fimIcbDeleted) || (o->icb->flags & fimIcbDeleted))
        fomErr(fomMsgIdxNotFound);
    // Both control blocks are marked, since each tree has its own.
    d->icb->flags |= fimIcbDeleted;
    o->icb->flags |= fimIcbDeleted;
    const fimIShape *s = d->icb->shape;
    int result = fimSuccess;
    if (isGlobalScope(s->scope)) {
        // The container goes with the index object; its pages with it.
        if (d->pOc != nullptr && fsmCloseOcForce(s->database, s->container, 0, nullptr) == fsmOK)
            fomCountOCClosed();
        // Both descriptors drop the container pointer, so closing the index below does not work on
        // a container that has just been closed.
        d->pOc = nullptr;
        o->pOc = nullptr;
        d->microTxn = 0;
    } else if (fimComDelIndex(d) != fimSuccess) {
        result = 0;
    }
    // Class, scope and identifier are saved first: the identifier is cleared just below, and the
    // shape is not read after closing.
    const uint32_t classType = s->classType;
    const uint8_t scope = s->scope;
    const fsmOID id = d->icb->indexId;
    d->icb->indexId = fsmOID{};
    o->icb->indexId = fsmOID{};
    fimCloseIndex(d);
    if (result != fimSuccess) return 0;
    if (classType == 0) return fomErr(fomMsgIdxBadDefinition), 0;
    fimDeleteHashEntry(classType, &id, scope);
    return fimSuccess;
}

}  // extern "C"
