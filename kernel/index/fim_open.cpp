// Opening user indexes by their index objects, the micro transactions of
// global indexes, and next-key locking.
#include "index/fim_open.h"

#include <cstring>

#include "index/fim_btree.h"
#include "index/fim_cmp.h"
#include "index/fim_key.h"
#include "index/fim_obj.h"
#include "index/fim_page.h"
#include "index/fim_session.h"
#include "index/fim_upkeep.h"
#include "objects/fom.h"
#include "objects/fom_err.h"
#include "storage/base/fsm_err.h"
#include "storage/base/fsm_session.h"
#include "storage/cache/fsm_cache.h"
#include "storage/containers/fsm_ocset.h"
#include "storage/format/fsm_ocrec.h"
#include "transactions/flm_proto.h"
#include "transactions/fsm_lock.h"
#include "transactions/fsm_log.h"
#include "transactions/fsm_logrec.h"

namespace {

const fimIShape *shapeOf(const fimIndexDesc *d) { return d->icb->shape; }

bool isSystemTree(const fimIndexDesc *d) {
    return (d->icb->flags & (fimIcbCatalog | fimIcbOidTree)) != 0;
}

uint32_t packedContainer(uint16_t db, uint16_t oc) { return uint32_t(db) | uint32_t(oc) << 16; }

// The end-of-index lock a deleter keeps: read (objects/fom.h), which does
// not open the partition's system database for update.
constexpr int kEOFRead = 1;

// The object manager's open modes: read for reading and predicates,
// update for everything that may change the trees.
uint8_t containerMode(int indexMode) {
    return indexMode == fimModeRead || indexMode == fimModePredicate ? 1 : 2;
}

// The identifier of the index object a handle names: an open object's, or
// the one a closed handle holds.
bool indexIdOf(const fomHandle *h, fsmOID *out) {
    if (h == nullptr) return false;
    if (h->kind == fomHandleClosed) *out = h->oid;
    else if (h->kind == 0 && h->data != nullptr && h->ocb != nullptr) *out = fomGetObjOID(h->data);
    else return false;
    return out->db != 0 || out->oc != 0 || out->page != 0 || out->slot != 0;
}

// The open record of the trees' container, or null.
xfsmOc *openContainer(const fimIShape *s) {
    xfsmOc *pOc = fsmFindOcHash(s->database, s->container);
    return pOc != nullptr && pOc->lockMode != 0 ? pOc : nullptr;
}

void setContainer(fimIndexDesc *d, xfsmOc *pOc) {
    d->pOc = pOc;
    if (d->oidDesc != nullptr) d->oidDesc->pOc = pOc;
}

// The identifier of the entry at the descriptor's current position (the
// entry is converted into the descriptor's copy).
bool currentObject(fimIndexDesc *d, fsmOID *oid) {
    if (d->curPage == nullptr || d->curEntry == nullptr) return false;
    if (fimConvertIndexObj(d, d->curEntry, d->entry, fimPgMach(d->curPage->pgp),
                           fsmLocalMachType, 0) == nullptr)
        return false;
    d->entryValid = 1;
    *oid = fimGetOID(d);
    return true;
}

bool pastLastEntry(const fimIndexDesc *d) {
    return d->curPage == nullptr ||
           d->curEntry >= d->curPage->pgp + fimPgGet16(d->curPage->pgp, fimPgFreeArea);
}

// Searches the main tree again with the search key, leaving the leaf
// pinned (its parent unpinned), and the identifier tree when its leaf was
// held before. 2000 or 2002 as the search answers; 0.
int searchAgain(fimIndexDesc *d, bool oidLeafHeld, const fsmOID &oid) {
    const int r = fimSrchBTree(d, 0);
    if (r == 0) return 0;
    if (d->parentPage != nullptr) {
        fimPgUnpin(d->parentPage);
        d->parentPage = nullptr;
    }
    if (!oidLeafHeld) return r;
    fimIndexDesc *o = d->oidDesc;
    const int found = fimSrchBTree(o, 0);
    if (o->parentPage != nullptr) {
        fimPgUnpin(o->parentPage);
        o->parentPage = nullptr;
    }
    if (found != fimSuccess) {
        fimUnpinDesc(o);
        fimUnpinDesc(d);
        if (found != 0) {
            const fsmOID &id = d->icb->indexId;
            fsmInternalError("fimLockNextObj: Lost object %d-%d-%d-%d from index %d-%d-%d-%d\n",
                             int(oid.db), int(oid.oc), int(oid.page), int(oid.slot), int(id.db),
                             int(id.oc), int(id.page), int(id.slot));
        }
        return 0;
    }
    return r;
}

}  // namespace

extern "C" {

int fimIsGlobalIndex(const fimIndexDesc *d) {
    if (d == nullptr || d->icb == nullptr || d->icb->shape == nullptr) return 0;
    if (d->icb->flags & fimIcbCatalog) return 0;
    const uint8_t scope = d->icb->shape->scope;
    return scope == 2 || scope == 3;
}

int fimTakesKeyLocks(const fimIndexDesc *d) {
    if (!fimIsGlobalIndex(d) || isSystemTree(d)) return 0;
    if (d->icb->flags & fimIcbCreated) return 0;
    // An undo puts back what its own transaction changed, under the key
    // locks that transaction still holds; recovery may have no lock server
    // at all. Neither takes key locks.
    const fimSessionData *ws = fimGetWS();
    if (ws != nullptr && ws->noJournal > 0) return 0;
    return shapeOf(d)->unique ? 1 : 0;
}

int fimOpenIndex(fomHandle *index, int mode, fimIndexDesc **out, int oidTree) {
    *out = nullptr;
    fsmOID id{};
    if (!indexIdOf(index, &id)) {
        fomErr(fomMsgIdxNotFound);
        return 0;
    }
    fimIndexDesc *d = nullptr;
    if (fimOpenBT(&id, mode, 0, fimIndexShapeBuilder, index, &d) != fimSuccess) return 0;
    if (oidTree) {
        fimIndexDesc *o = nullptr;
        if (fimOpenBT(&id, mode, 1, fimOidShapeBuilder, index, &o) != fimSuccess) {
            fimCloseIndex(d);
            return 0;
        }
        d->oidDesc = o;
        if (o->pOc == nullptr) o->pOc = d->pOc;
    }
    *out = d;
    return fimSuccess;
}

int fimOpenTreeContainer(fimIndexDesc *d, int mode) {
    if (d->pOc != nullptr || (d->icb->flags & fimIcbCatalog)) return fimSuccess;
    const fimIShape *s = shapeOf(d);
    if (fimIsGlobalIndex(d)) {
        // The identifier tree is opened after its main tree, whose micro
        // transaction holds the container already.
        if (s->oidTree) return fimSuccess;
        return fimStartMicroTxn(d);
    }
    if (fomOpenOC(packedContainer(s->database, s->container), nullptr, containerMode(mode)) !=
        fimSuccess)
        return 0;
    d->pOc = openContainer(s);
    return fimSuccess;
}

int fimStartMicroTxn(fimIndexDesc *d) {
    if (d->icb->flags & fimIcbCreated) return fimSuccess;
    if (fomGetTranId() == 0) {
        fomErr(fomMsgFDNotOpen);
        return 0;
    }
    fimSessionData *ws = fimGetWS();
    const fimIShape *s = shapeOf(d);
    const int m = d->icb->openMode;
    const uint8_t mode = m == fimModeUpdate || m == fimModeCreate || m == fimModeMaintain ? 2 : 1;
    xfsmOc *already = openContainer(s);
    int r = fimSuccess;
    if (!(ws->keepOpen && already != nullptr && already->openMode >= mode)) {
        // The container is never awaited with a time limit: a global
        // index's container is held only for the length of one operation.
        const int wait = fsmLockReqCtrl();
        fsmSetLockReqCtrl(flmWaitForever);
        r = fomOpenOC(packedContainer(s->database, s->container), nullptr, mode);
        fsmSetLockReqCtrl(wait);
    }
    setContainer(d, openContainer(s));
    if (r != fimSuccess) return 0;
    d->microTxn = 1;
    return fimSuccess;
}

int fimEndMicroTxn(fimIndexDesc *d) {
    fimSessionData *ws = fimGetWS();
    if (ws->keepOpen || (d->icb->flags & fimIcbCreated)) return fimSuccess;
    const fimIShape *s = shapeOf(d);
    const fsmResult r = fsmCloseOcForce(s->database, s->container, 0, nullptr);
    if (r == fsmOK) fomCountOCClosed();
    setContainer(d, nullptr);
    d->microTxn = 0;
    return r == fsmOK ? fimSuccess : 0;
}

int fimLockEqualKeyObj(fimIndexDesc *d) {
    if (!fimTakesKeyLocks(d)) {
        fimUnpinDesc(d);
        return fimEnd;
    }
    fsmOID oid{};
    if (!currentObject(d, &oid)) {
        fimUnpinDesc(d);
        return 0;
    }
    if (fomLockConditional(&oid, 1) == flmRcOK) {
        fimUnpinDesc(d);
        return fimEnd;
    }
    // The object's creator (or a reader) holds it: wait for it without
    // holding the tree.
    fimUnpinDesc(d);
    if (fimEndMicroTxn(d) != fimSuccess) return 0;
    const int locked = fomLockUnconditional(&oid, 1);
    if (locked != flmRcOK) flmSignalError(locked, &oid);
    if (fimStartMicroTxn(d) != fimSuccess) return 0;
    if (locked != flmRcOK) return 0;
    // The holder may have removed the key meanwhile.
    const int r = fimSrchBTree(d, 0);
    if (r == 0) return 0;
    if (r == fimSuccess) {
        fimUnpinDesc(d);
        return fimEnd;
    }
    return fimPositionSet;
}

}  // extern "C"

namespace {

// fimLockNextObj; *equal (when given) tells whether the last search found
// an entry equal to the search key (another transaction inserted one while
// a lock was awaited).
int lockNext(fimIndexDesc *d, fsmOID *oid, int fromNext, bool *equal) {
    if (equal != nullptr) *equal = false;
    bool step = fromNext != 0;
    for (;;) {
        bool atEnd = false;
        if (step || pastLastEntry(d)) {
            const int r = fimStepIObj(d);
            if (r == 0) return 0;
            atEnd = r == fimPositionSet;
        }
        step = false;
        fsmOID next{};
        if (!atEnd && !currentObject(d, &next)) {
            fimUnpinDesc(d);
            return 0;
        }
        int locked = atEnd ? int(flmRcCannotGrant) : fomLockConditional(&next, 2);
        fimUnpinDesc(d);
        if (!atEnd && locked == flmRcOK) {
            // Granted at once: the position is taken again for the caller.
            const int r = searchAgain(d, false, next);
            if (r == 0) return 0;
            if (equal != nullptr) *equal = r == fimSuccess;
            if (oid != nullptr) *oid = next;
            return fimSuccess;
        }
        // Awaited outside the micro transaction.
        fimIndexDesc *o = d->oidDesc;
        const bool oidLeafHeld = o != nullptr && o->curPage != nullptr;
        fsmOID held{};
        if (oidLeafHeld) {
            held = fimGetOID(o);
            fimUnpinDesc(o);
        }
        if (fimEndMicroTxn(d) != fimSuccess) return 0;
        // The end of the index is awaited as the session's lock wait allows;
        // a refusal was signalled.
        if (atEnd) locked = fimLockIndexEOF(d) == fimSuccess ? int(flmRcOK) : -1;
        else locked = fomLockUnconditional(&next, 2);
        if (!atEnd && locked != int(flmRcOK)) flmSignalError(locked, &next);
        if (fimStartMicroTxn(d) != fimSuccess) return 0;
        if (locked != int(flmRcOK)) return 0;
        const int r = searchAgain(d, oidLeafHeld, held);
        if (r == 0) return 0;
        if (equal != nullptr) *equal = r == fimSuccess;
        if (locked == int(flmRcCannotGrant)) continue;
        if (atEnd) return fimPositionSet;
        // Another entry may have come between the key and the object now
        // locked: the next entry is looked at again (its lock is granted at
        // once when it is still the same object).
        if (oid != nullptr) *oid = next;
    }
}

}  // namespace

extern "C" {

int fimLockNextObj(fimIndexDesc *d, fsmOID *oid, int fromNext) {
    fimSessionData *ws = fimGetWS();
    if (ws->noNextKeyLock || !shapeOf(d)->unique) return fimSuccess;
    return lockNext(d, oid, fromNext, nullptr);
}

int fimInstantLockNextObj(fimIndexDesc *d) {
    fimSessionData *ws = fimGetWS();
    if (ws->noNextKeyLock || !fimTakesKeyLocks(d)) return fimSuccess;
    fsmOID next{};
    bool equal = false;
    const int r = lockNext(d, &next, 0, &equal);
    if (r == fimSuccess) fomUnlockObjByID(&next);
    else if (r == fimPositionSet) fimUnlockIndexEOF(d);
    else return 0;
    // An equal key that came while the lock was awaited refuses the
    // insertion as any equal key does.
    return equal ? fimEnd : fimSuccess;
}

int fimLockDeletedKeysNext(fimIndexDesc *d, const fsmOID *oid) {
    fimSessionData *ws = fimGetWS();
    if (ws->noNextKeyLock || !fimTakesKeyLocks(d)) return fimSuccess;
    fimIndexDesc *o = d->oidDesc;
    for (;;) {
        // The entry after the one to delete, read from where it lies now.
        fimUnpinDesc(o);
        const int r = fimStepIObj(d);
        if (r == 0) return 0;
        const bool atEnd = r == fimPositionSet;
        fsmOID next{};
        if (!atEnd && !currentObject(d, &next)) {
            fimUnpinDesc(d);
            return 0;
        }
        fimUnpinDesc(d);
        // Read (flmR, also in a multiple-readers transaction) conflicts with
        // the update lock an inserter takes on the same next key, and with
        // nothing readers hold. Granted inside the micro transaction: an
        // inserter asks for its lock inside one too, so it asks after this.
        bool granted = !atEnd && fomLockKeyRead(&next, 1) == int(flmRcOK);
        if (!granted) {
            // Awaited outside the micro transaction.
            if (fimEndMicroTxn(d) != fimSuccess) return 0;
            int locked;
            if (atEnd) {
                locked = fimP(&d->icb->indexId, kEOFRead) == fimSuccess ? int(flmRcOK) : -1;
            } else {
                locked = fomLockKeyRead(&next, 0);
                if (locked != int(flmRcOK)) flmSignalError(locked, &next);
            }
            if (fimStartMicroTxn(d) != fimSuccess || locked != int(flmRcOK)) return 0;
        }
        // Back on the entry by its identifier, both leaves pinned.
        if (fimSetSrchKey2nd(o, oid, 0) != fimSuccess) return 0;
        const int located = fimLocateObject(d);
        if (located != fimSuccess) {
            if (located != 0) fomErr(fomMsgIdxNoUserEntry, 0);
            return 0;
        }
        // Granted at once, the next key is still the one locked; after a
        // wait another entry may have come between, and is locked in turn.
        if (granted || atEnd) return fimSuccess;
    }
}

int fimCommitIndexes(void) {
    fimSessionData *ws = fimGetWS();
    if (ws == nullptr) return fimSuccess;
    if (fimCommitUpkeep() != fimSuccess) return 0;
    if (ws->keepOpen) return fimSuccess;
    int result = fimSuccess;
    for (int i = 0; i < ws->icbInUse; i++) {
        const fimICB *icb = fimIcbAt(i);
        if (icb == nullptr || icb->shape == nullptr || !(icb->flags & fimIcbCreated) ||
            (icb->flags & (fimIcbOidTree | fimIcbDeleted | fimIcbCatalog)))
            continue;
        const fimIShape *s = icb->shape;
        if (s->scope != 2 && s->scope != 3) continue;
        // Every level of opening goes: the commit must find it closed.
        for (int level = 0; level < 256 && openContainer(s) != nullptr; level++) {
            if (fsmCloseOcForce(s->database, s->container, 0, nullptr) != fsmOK) {
                result = 0;
                break;
            }
            if (openContainer(s) == nullptr) fomCountOCClosed();
        }
    }
    return result;
}

int fimWriteNewIdxLog(fomHandle *index) {
    const fsmOID id = fimObj()->getObjId(index);
    return fsmLogWriteNewIdxAll(&id) != 0 ? fimSuccess : 0;
}

int fimWriteDelIdxLog(fomHandle *index) {
    fimIndexObj fields{};
    if (fimReadIndexObj(index, &fields) != fimSuccess) return 0;
    fomHandle desc{};
    if (!fimObj()->getAssoc(index, fimKeyDescLink, &desc, 0)) return 0;
    const fsmOID descId = fimObj()->getObjId(&desc);
    if (descId.db == 0) {
        fomErr(fomMsgIdxBadDefinition);
        return 0;
    }
    fsmLogRecDelIdx r{};
    r.idx = fimObj()->getObjId(index);
    r.domain = fields.scope;
    r.idxOc = fields.treeContainer;
    r.rootPage = fields.root;
    r.rootPage2 = fields.oidRoot;
    r.desc = descId;
    return fsmLogWriteDelIdxAll(&r) != 0 ? fimSuccess : 0;
}

int fimP(const fsmOID *indexId, int kind) {
    return fomEOFIndexLock(fomGetFDNumber() + fimEOFResourceBase,
                           packedContainer(indexId->db, indexId->oc),
                           const_cast<uint16_t *>(&indexId->page), kind) == 0
               ? fimSuccess
               : 0;
}

int fimV(const fsmOID *indexId) {
    fomEOFIndexUnlock(fomGetFDNumber() + fimEOFResourceBase,
                      packedContainer(indexId->db, indexId->oc));
    return fimSuccess;
}

int fimLockIndexEOF(fimIndexDesc *d) {
    return fimP(&d->icb->indexId, d->icb->openMode == fimModeMaintain ? 2 : 1);
}

int fimUnlockIndexEOF(fimIndexDesc *d) { return fimV(&d->icb->indexId); }

}  // extern "C"
