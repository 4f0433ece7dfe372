// The object manager's side of indexes: index objects in their scopes,
// their creation, deletion and the undo of both, enumerations, the checks
// after schema evolution.
#include "objects/fom_index.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "index/fim_btree.h"
#include "index/fim_create.h"
#include "index/fim_key.h"
#include "index/fim_open.h"
#include "index/fim_page.h"
#include "index/fim_reg.h"
#include "index/fim_session.h"
#include "objects/fom_assoc.h"
#include "objects/fom_cat.h"
#include "objects/fom_db.h"
#include "objects/fom_life.h"
#include "objects/fom_obj.h"
#include "objects/fom_oc.h"
#include "objects/fom_ocb.h"
#include "objects/fom_session.h"
#include "storage/base/fsm_err.h"
#include "storage/containers/fsm_ocset.h"
#include "transactions/fsm_logrec.h"
#include "transactions/fsm_recover.h"
#include "types/ftm.h"

namespace {

constexpr uint8_t kRead = 1;
constexpr uint8_t kUpdate = 2;
// Association number under which a container object lists its indexes; does_index_obj_exist looks
// for an index among the entries that carry it.
constexpr uint32_t kIndexListLink = 0xE40003F0u;

fomSessionData *session() { return fomGetWS(); }

// Open means a kind other than closed with both the data and the control block present. A zeroed
// handle therefore never counts as open, so cleanup code may test one that no call has filled yet.
bool isOpen(const fomHandle *h) {
    return h->kind != fomHandleClosed && h->data != nullptr && h->ocb != nullptr;
}

bool sameOid(const fsmOID &a, const fsmOID &b) {
    return a.db == b.db && a.oc == b.oc && a.page == b.page && a.slot == b.slot;
}

// A closed handle carries its identifier itself, while an open one is asked through its control
// block. A handle that is not closed but has no control block gives the all-zero identifier.
fsmOID idOf(const fomHandle *h) {
    if (h->kind == fomHandleClosed) return h->oid;
    return h->ocb != nullptr ? fomOCBOid(h->ocb) : fsmOID{};
}

// The identifier a scope handle names: {1, 0, 0, 0} for the federation,
// {db, 0, 0, 0} for a database, an object's identifier otherwise.
fsmOID scopeId(const fomHandle *scope) {
    // The two wide scopes are told apart by kind before idOf is tried, as they name no object.
    // Their container number 0 is what callers test to see that a scope is wider than one
    // container.
    if (scope->kind == fimScopeHandleFD) return fsmOID{fomGlobalDB, 0, 0, 0};
    if (scope->kind == fimScopeHandleDB) return fsmOID{scope->oid.db, 0, 0, 0};
    return idOf(scope);
}

// These are the scope codes stored in an index object, not the fimScopeHandle kinds that scopeId
// compares; the two sets must not be mixed.
bool isGlobalScope(int kind) { return kind == fimScopeFD || kind == fimScopeDB; }

// Does nothing for a handle that is not open, so error paths can call it without tracking how far
// they got. The result of the close is dropped; code that must know it calls fomCloseObj directly.
void closeObject(fomHandle *h) {
    if (isOpen(h)) fomCloseObj(h, 0, session());
}

// Opens a handle for update into *out: a closed one is opened, an open one
// copied and upgraded. *openedHere tells whether the caller closes it.
bool openForUpdate(const fomHandle *h, fomHandle *out, bool *openedHere) {
    *out = *h;
    *openedHere = h->kind == fomHandleClosed;
    // openedHere is already set when the open is tried, so it may be true after a failure. When it
    // is false, out is a copy of the caller's own open handle and must not be closed by the
    // function that asked for it.
    return fomOpenObj(out, kUpdate, 0, session()) == fomSuccess;
}

// A failed creation or deletion: the transaction cannot be completed; it
// is aborted once the caller has let go of its handles.
fomResult unrecoverable() {
    fomErr(fomMsgUnrecoverable);
    fsmOweSystemAbort(fomMsgUnrecoverable);
    return fomFailure;
}

// The targets of one association in an open object's association array.
std::vector<fsmOID> linked(fomHandle *object, uint32_t number) {
    // The object must be open, because its control block is used unchecked. Targets come back in
    // array order, which fomGetContainerOid relies on when it takes the first one as the owner.
    std::vector<fsmOID> out;
    fomVCB *array = fomOCBGroup(object->ocb);
    const uint32_t n = fomAssocCount(array);
    for (uint32_t i = 0; i < n; i++) {
        uint32_t word = 0;
        fsmOID target{};
        fomAssocEntryAt(array, i, &word, &target);
        // A zero word marks an unused entry. The others are compared under the mask on both sides,
        // so bits outside fomAssocMatchMask do not affect the match.
        if (word != 0 && (word & fomAssocMatchMask) == (number & fomAssocMatchMask))
            out.push_back(target);
    }
    return out;
}

// The catalog container is opened around the use of an index object that
// lies in it; container-scope index objects need their container open.
struct IndexContainer {
    uint16_t db = 0;
    uint8_t mode = 0;
    bool catalog = false;
    bool open(const fsmOID &index, uint8_t how) {
        db = index.db;
        mode = how;
        catalog = index.oc == fomCatalogContainer;
        if (catalog) return fomOpenCatOC(db, how) == fomSuccess;
        // The container key holds the database in the low 16 bits and the container number in the
        // high 16: database 3, container 5 gives 0x00050003.
        return fomOpenOC(uint32_t(index.db) | uint32_t(index.oc) << 16, nullptr, how) == fomSuccess;
    }
    // Only a catalog is closed here; a container opened through fomOpenOC is left as it is.
    // Clearing the flag makes a second call do nothing, and so does a call on an instance that was
    // never opened.
    void close() {
        if (catalog) fomCloseCatOC(db, mode);
        catalog = false;
    }
};

}  // namespace

extern "C" {

/* ---- Creation and deletion ------------------------------------------------------------------ */

fomResult fomSetScopeContainerOID(int, const fomHandle *scope, fsmOID *container,
                                  uint16_t *treeContainer) {
    // An index on a container, or near an object, keeps both its index object and its trees in
    // that container. A wider scope puts the index object in the catalog and makes a new container
    // for the trees, so each such call has a lasting effect and belongs to one index creation.
    const fsmOID s = scopeId(scope);
    if (s.oc != 0) {
        *container = fsmOID{s.db, s.oc, 0, 0};
        *treeContainer = s.oc;
        return fomSuccess;
    }
    *container = fsmOID{s.db, fomCatalogContainer, 0, 0};
    // The trees get a container of their own, which keeps no versions of
    // its map: its pages are written at the end of every index operation.
    const fomHandle nearCatalog = fomClosedHandle(*container);
    fomHandle trees{};
    if (fomNewObjInternal(fomIndexContainerClass, &nearCatalog, &trees, 0, 0, 0, nullptr,
                          fomIndexContainerKind) != fomSuccess)
        return fomFailure;
    // The container number is read through the control block below, so a creation that reports
    // success but leaves the handle unopened is treated as a failure.
    if (!isOpen(&trees)) {
        fomErr(fomMsgRelocateEntry);
        return fomFailure;
    }
    *treeContainer = fomOCBOid(trees.ocb).oc;
    // The number has been copied out by now; after this close the control block may no longer be
    // used through the handle.
    closeObject(&trees);
    return fomSuccess;
}

// Places the index object, links it to its key description and its owning container object, stores
// its fields and then builds the trees. A failure from the placing step onwards goes through
// unrecoverable, so the transaction can no longer commit; null arguments or a missing session fail
// before anything is touched and leave it usable.
fomResult fomNewIndex(uint32_t indexClass, int scopeKind, const fomHandle *scope,
                      const fomHandle *keyDesc) {
    const fsmCallBracket call;
    fomSessionData *ws = session();
    if (ws == nullptr || scope == nullptr || keyDesc == nullptr) return fomFailure;
    fsmOID receiving{};
    uint16_t trees = 0;
    if (fomSetScopeContainerOID(scopeKind, scope, &receiving, &trees) != fomSuccess)
        return unrecoverable();
    const bool catalog = receiving.oc == fomCatalogContainer;
    if (catalog && fomOpenCatOC(receiving.db, kUpdate) != fomSuccess) return unrecoverable();
    fomHandle index{};
    // Shared exit for failures after the catalog is open. It removes the index object if it was
    // made, gives back the one catalog opening still held and marks the transaction. The owner
    // must be closed before this is called, since it is not handled here.
    auto fail = [&]() {
        if (isOpen(&index)) fomDeleteObj(&index, nullptr, nullptr);
        if (catalog) fomCloseCatOC(receiving.db, kUpdate);
        return unrecoverable();
    };
    fomHandle owner{};
    if (fomOpenContObj(receiving.db, receiving.oc, &owner, kUpdate, nullptr) != fomSuccess) {
        fomErr(fomMsgIdxCreateUndefined);
        return fail();
    }
    const fomHandle nearOwner = fomClosedHandle(receiving);
    // The open test matters as much as the result: index.ocb is used directly below to reach the
    // association array.
    bool linkedUp = fomNewObj(indexClass, &nearOwner, &index, 0, 0, 0, nullptr) == fomSuccess &&
                    isOpen(&index);
    if (linkedUp) {
        // Both links are set from the index's side. The owner link is what fomGetContainerOid
        // later reads to find the scope of the index, so an index without it would count as badly
        // defined.
        fomVCB *array = fomOCBGroup(index.ocb);
        linkedUp = fomAssocObj(fomIndexKeyDescLink, array, keyDesc) == fomSuccess &&
                   fomAssocObj(fomIndexOwnerLink, array, &owner) == fomSuccess;
    }
    closeObject(&owner);
    // Opening the owner opened its container once more: a catalog is
    // closed as often as it was opened, or it stays open over the commit.
    if (catalog) fomCloseCatOC(receiving.db, kUpdate);
    // The check waits until the owner and its extra catalog opening have been released, so that
    // fail has only the index and one catalog opening to undo.
    if (!linkedUp) return fail();
    fimIndexObj fields{};
    // Only the two global codes are stored as given; every other scope kind is stored as container
    // scope.
    fields.scope = uint8_t(isGlobalScope(scopeKind) ? scopeKind : fimScopeContainer);
    fields.treeContainer = trees;
    fields.schemaVersion = ftm_schema_version_number();
    // The fields go in first because fimCreateIndex is handed nothing but the index object, and
    // the tree container is recorded there. If the write fails, no tree is attempted.
    if (fimWriteIndexObj(&index, &fields) != fimSuccess || fimCreateIndex(&index) != fimSuccess)
        return fail();
    // Only global indexes write this log record, and fomUndoIndexCreate works from such a record
    // at abort. It is written while the index object is still open.
    if (isGlobalScope(fields.scope) && fimWriteNewIdxLog(&index) != fimSuccess) return fail();
    closeObject(&index);
    // Gives back the opening made at the start of the function; the one that came with the owner
    // was returned earlier.
    if (catalog) fomCloseCatOC(receiving.db, kUpdate);
    return fomSuccess;
}

// Accepts a closed or an open handle. The steps run log record, trees, index object, tree
// container, and each runs only if the one before it succeeded. Any failure after the argument
// check leaves a transaction that must be aborted.
fomResult fomDeleteIndex(fomHandle *index) {
    const fsmCallBracket call;
    if (session() == nullptr || index == nullptr) return fomFailure;
    const fsmOID id = idOf(index);
    IndexContainer where;
    if (!where.open(id, kUpdate)) return unrecoverable();
    fomHandle h{};
    bool openedHere = false;
    // Read before anything is deleted, because the tree container's number is needed after the
    // index object is gone.
    fimIndexObj fields{};
    if (!openForUpdate(index, &h, &openedHere) || fimReadIndexObj(&h, &fields) != fimSuccess) {
        if (openedHere) closeObject(&h);
        where.close();
        return unrecoverable();
    }
    const bool global = where.catalog;
    // The record is made from the index object, so it has to be written while the object and its
    // trees still exist. An index in an ordinary container skips this step.
    bool ok = !global || fimWriteDelIdxLog(&h) == fimSuccess;
    ok = ok && fimDeleteIndex(&h) == fimSuccess;
    ok = ok && fomDeleteObj(&h, nullptr, nullptr) == fomSuccess;
    // After success the object no longer exists, so there is nothing to close. After a failure
    // only a handle opened here is closed; the caller's own stays with the caller.
    if (!ok && openedHere) closeObject(&h);
    // The deletion worked on a copy, so the caller's open handle is overwritten with the copy's
    // final state instead of still describing a live object.
    if (ok && !openedHere) *index = h;
    where.close();
    // Only a global index has a tree container of its own. For a container index, treeContainer is
    // the container that holds the user's objects, and deleting it would destroy them. The tests
    // for 0 and for the catalog keep those two from being dropped.
    if (ok && global && fields.treeContainer != 0 && fields.treeContainer != fomCatalogContainer)
        ok = fomDeleteOC(id.db, fields.treeContainer) == fomSuccess;
    return ok ? fomSuccess : unrecoverable();
}

// The identifiers are gathered before the first deletion, so the listing does not change under the
// loop. The first failure ends it, and deletions already done are left to the transaction.
fomResult fomDeleteAllIndexesOfDB(uint16_t db) {
    fomHandle scope = fimScopeHandle(fimScopeHandleDB, db);
    uint32_t count = 0;
    fsmOID *indexes = nullptr;
    if (fomGetIndexAllIndexesInScope(&count, &indexes, &scope) != fomSuccess) return fomFailure;
    fomResult r = fomSuccess;
    for (uint32_t i = 0; i < count && r == fomSuccess; i++) {
        fomHandle h = fomClosedHandle(indexes[i]);
        r = fomDeleteIndex(&h);
    }
    free(indexes);
    return r;
}

/* ---- Scopes ------------------------------------------------------------------------------- */

fomResult fomGetContainerOid(fomHandle *index, fomHandle *owner) {
    // Works on a copy, so the caller's handle stays as it was, open or closed. The owner is
    // returned as a closed handle holding just an identifier, which the caller need not close.
    fomHandle h = *index;
    const bool openedHere = h.kind == fomHandleClosed;
    // A global index object is read inside the catalog's own bracket, so
    // that the catalog does not stay open past the call.
    IndexContainer where;
    if (openedHere && h.oid.oc == fomCatalogContainer && !where.open(h.oid, kRead))
        return fomFailure;
    if (openedHere && fomOpenObj(&h, kRead, 0, session()) != fomSuccess) {
        where.close();
        return fomFailure;
    }
    const std::vector<fsmOID> owners = linked(&h, fomIndexOwnerLink);
    if (openedHere) closeObject(&h);
    where.close();
    // An index must have an owner link; one without it is reported as badly defined instead of
    // being given an empty owner.
    if (owners.empty()) {
        fomErr(fomMsgIdxBadDefinition);
        return fomFailure;
    }
    *owner = fomClosedHandle(owners.front());
    return fomSuccess;
}

// Returns 1 only for a proven match; 0 covers both a different scope and a failed lookup. If both
// sides are global, the databases are compared: scope {7, 0, 0, 0} matches an owner in the catalog
// of database 7, not one in that of database 8. The federation compares as fomGlobalDB.
int fomSameDomain(fomHandle *index, const fomHandle *scope) {
    fomHandle owner{};
    if (fomGetContainerOid(index, &owner) != fomSuccess) return 0;
    const fsmOID s = scopeId(scope);
    if (s.oc != 0 || owner.oid.oc != fomCatalogContainer) {
        // The scope's container identifier is its container object's.
        fsmOID contObj{};
        // A wide scope against an owner outside the catalog can never match, so the first test
        // answers 0 without opening a container.
        if (s.oc == 0 || fomRetryWithOCOpen(uint32_t(s.db) | uint32_t(s.oc) << 16, kRead, [&] {
                             return fsmGetOcOID(s.db, s.oc, &contObj);
                         }) != fsmOK)
            return 0;
        return sameOid(owner.oid, contObj) ? 1 : 0;
    }
    return owner.oid.db == s.db ? 1 : 0;
}

// Opens the object that lists the scope's indexes: the container's own object, or the catalog's
// for a database or the federation. The caller receives it open for reading and has to close it.
fomResult fomGetIndexContH(const fomHandle *scope, fomHandle *out) {
    const fsmOID s = scopeId(scope);
    const uint16_t oc = s.oc != 0 ? s.oc : uint16_t(fomCatalogContainer);
    return fomOpenContObj(s.db, oc, out, kRead, nullptr);
}

fomResult does_index_obj_exist(const fsmOID *index, int *exists) {
    *exists = 0;
    // The answer comes from the container object's list, and the index object itself is not
    // opened, so an identifier whose object is gone can be asked about. The value in exists means
    // something only when the result is success.
    fomHandle owner{};
    if (fomOpenContObj(index->db, index->oc, &owner, kRead, nullptr) != fomSuccess) {
        if (index->oc == fomCatalogContainer) fomCloseCatOC(index->db, kRead);
        return fomFailure;
    }
    for (const fsmOID &listed : linked(&owner, kIndexListLink))
        if (sameOid(listed, *index)) *exists = 1;
    closeObject(&owner);
    // Opening the catalog's container object also opened the catalog, so both are given back.
    if (index->oc == fomCatalogContainer) fomCloseCatOC(index->db, kRead);
    return fomSuccess;
}

/* ---- Undo at abort --------------------------------------------------------------------------- */

fomResult fomPatchUpAssoc(fomHandle *object) {
    // Called with an index object when a creation is undone and with a key description when a
    // deletion is undone. Finding no matching entry still counts as success.
    fomHandle h{};
    bool openedHere = false;
    if (!openForUpdate(object, &h, &openedHere)) {
        fomErr(fomMsgDeleteOpenUpdate);
        return fomFailure;
    }
    fomVCB *array = fomOCBGroup(h.ocb);
    const uint32_t n = fomAssocCount(array);
    for (uint32_t i = 0; i < n; i++) {
        uint32_t word = 0;
        fomAssocEntryAt(array, i, &word, nullptr);
        if (word != 0 && (word & fomAssocMatchMask) == (fomIndexKeyDescLink & fomAssocMatchMask)) {
            fomAssocClearEntry(array, i);
            // Only the first matching entry is cleared; later ones are left alone.
            break;
        }
    }
    if (openedHere) closeObject(&h);
    return fomSuccess;
}

fomResult fomUndoIndexCreate(const fsmLogRecNewIdx *record) {
    const fsmOID id = record->idx;
    // A database that is itself being deleted takes its indexes with it, so there is nothing to
    // undo one by one.
    if (fsmIsDBInDeletedList(id.db)) return fomSuccess;
    int exists = 0;
    if (does_index_obj_exist(&id, &exists) != fomSuccess) return fomFailure;
    // If the page undo has already removed the index from its list, the work is done. This check
    // also makes a repeated undo harmless.
    if (!exists) return fomSuccess;
    if (fomOpenCatOC(id.db, kUpdate) != fomSuccess) return fomFailure;
    fomHandle h = fomClosedHandle(id);
    // The link to the key description is cleared before the deletion, and the object is deleted
    // only if that worked.
    fomResult r = fomPatchUpAssoc(&h);
    if (r == fomSuccess) {
        fomHandle open{};
        bool openedHere = false;
        r = openForUpdate(&h, &open, &openedHere) &&
                    fomDeleteObj(&open, nullptr, nullptr) == fomSuccess
                ? fomSuccess
                : fomFailure;
        // An undo that fails halfway cannot be left standing, so the transaction is aborted by the
        // system at once, after the handle and the catalog are released. Elsewhere unrecoverable
        // only leaves the abort owing.
        if (r != fomSuccess) {
            closeObject(&open);
            fomCloseCatOC(id.db, kUpdate);
            fomErr(fomMsgUnrecoverable);
            fomAbortTranSystem(session()->tranId);
            return fomFailure;
        }
    }
    fomCloseCatOC(id.db, kUpdate);
    return r;
}

fomResult fomUndoIndexDelete(const fsmLogRecDelIdx *record) {
    const fsmOID id = record->idx;
    if (fsmIsDBInDeletedList(id.db)) return fomSuccess;
    // An index object the page undo brought back is listed again: making
    // a second one would enter the index twice in its scope.
    int exists = 0;
    if (does_index_obj_exist(&id, &exists) != fomSuccess) return fomFailure;
    if (exists) return fomSuccess;
    if (fomOpenCatOC(id.db, kUpdate) != fomSuccess) return fomFailure;
    fomHandle owner{};
    fomHandle index{};
    fomResult r = fomOpenContObj(id.db, id.oc, &owner, kUpdate, nullptr);
    if (r == fomSuccess) {
        // The old identifier serves as the place near which the replacement is made. All later
        // steps use the new handle, not the old identifier.
        const fomHandle nearPlace = fomClosedHandle(id);
        r = fomNewObj(fomIndexBaseClass, &nearPlace, &index, 0, 0, 0, nullptr);
    }
    fomHandle desc = fomClosedHandle(record->desc);
    // The description's old index link has to go before the new one is made, or it would keep an
    // entry for the deleted index beside the one for its replacement.
    if (r == fomSuccess) r = fomPatchUpAssoc(&desc);
    if (r == fomSuccess) {
        fomVCB *array = fomOCBGroup(index.ocb);
        r = fomAssocObj(fomIndexKeyDescLink, array, &desc) == fomSuccess &&
                    fomAssocObj(fomIndexOwnerLink, array, &owner) == fomSuccess
                ? fomSuccess
                : fomFailure;
    }
    if (r == fomSuccess) {
        // No tree is built here. The new index object takes over the old trees through the root
        // pages and container number kept in the log record; only the schema version is taken from
        // the present.
        fimIndexObj fields{};
        fields.scope = record->domain;
        fields.treeContainer = record->idxOc;
        fields.schemaVersion = ftm_schema_version_number();
        fields.root = record->rootPage;
        fields.oidRoot = record->rootPage2;
        r = fimWriteIndexObj(&index, &fields) == fimSuccess ? fomSuccess : fomFailure;
    }
    // These closes run on every path below the catalog opening; a handle that was never opened is
    // passed over.
    closeObject(&index);
    closeObject(&owner);
    fomCloseCatOC(id.db, kUpdate);
    return r;
}

/* ---- Enumerations ---------------------------------------------------------------------------- */

fomResult fomIterKeyDesc(const fomHandle *scope, int mode, fomIndexItr *iterator, fomHandle *handle,
                         uint32_t classType) {
    *iterator = fomIndexItr{};
    iterator->mode = uint16_t(mode);
    iterator->classType = classType;
    *handle = fomClosedHandle(fsmOID{});
    fomHandle s = *scope;
    // On failure the status keeps its zero from the reset above, which is not fomSuccess, so a
    // later fomNextKeyDesc stops at once instead of walking an enumeration that never started.
    if (fimInitIterKeyDesc(&s, classType, mode) != fimSuccess) return fomFailure;
    iterator->status = fomSuccess;
    return fomSuccess;
}

fomResult fomNextKeyDesc(fomIndexItr *iterator, fomHandle *handle) {
    // The handle from the previous step is closed first, so a caller must finish with one
    // description before asking for the next, and need not close it in between.
    closeObject(handle);
    *handle = fomClosedHandle(fsmOID{});
    if (iterator->status != fomSuccess) return fomFailure;
    const int r = fimGetNextKeyDesc(iterator->classType, handle, iterator->mode);
    if (r == fimSuccess) return fomSuccess;
    // Every result other than success, an error included, is recorded as the end. The status stays
    // that way, so further calls fail without reaching the index layer.
    iterator->status = fomEnd;
    *handle = fomClosedHandle(fsmOID{});
    return fomFailure;
}

fomResult fomIterIndexObj(const fomHandle *scope, int mode, fomIndexItr *iterator) {
    *iterator = fomIndexItr{};
    iterator->mode = uint16_t(mode);
    fomHandle s = *scope;
    if (fimInitIterIndex(&s, mode) != fimSuccess) return fomFailure;
    iterator->status = fomSuccess;
    return fomSuccess;
}

fomResult fomNextIndex(fomIndexItr *iterator, fomHandle *handle) {
    closeObject(handle);
    *handle = fomClosedHandle(fsmOID{});
    if (iterator->status != fomSuccess) return fomFailure;
    // The call gets only an emptied handle, so the position of the walk is kept outside this
    // iterator; its status field merely tells whether the walk may go on.
    const int r = fimGetNextIndexObj(handle);
    if (r == fimSuccess) return fomSuccess;
    iterator->status = fomEnd;
    *handle = fomClosedHandle(fsmOID{});
    return fomFailure;
}

// On success the caller owns the array and releases it with free. An empty scope is a success with
// count 0 and a null array, which free accepts. On failure nothing is left to release.
fomResult fomGetIndexAllIndexesInScope(uint32_t *count, fsmOID **indexes, const fomHandle *scope) {
    *count = 0;
    *indexes = nullptr;
    fomHandle s = *scope;
    const int n = fimScopeIndexN(&s);
    if (n < 0) return fomFailure;
    if (n == 0) return fomSuccess;
    // Sized by the count taken beforehand, which also bounds the filling loop. If the walk yields
    // fewer, count reports only those filled and the zeroed tail is ignored.
    fsmOID *ids = static_cast<fsmOID *>(calloc(size_t(n), sizeof(fsmOID)));
    if (ids == nullptr) {
        fomErr(fomMsgIdxNoMemory);
        return fomFailure;
    }
    fomIndexItr it{};
    if (fomIterIndexObj(&s, 0, &it) != fomSuccess) {
        free(ids);
        return fomFailure;
    }
    uint32_t filled = 0;
    fomHandle h = fomClosedHandle(fsmOID{});
    while (filled < uint32_t(n) && fomNextIndex(&it, &h) == fomSuccess) ids[filled++] = h.oid;
    // Run the enumeration out, so that it holds nothing.
    while (it.status == fomSuccess && fomNextIndex(&it, &h) == fomSuccess) {
    }
    *count = filled;
    *indexes = ids;
    return fomSuccess;
}

int fomCountIndexesOfFD(void) { return fimFDScopeIndexN(); }

/* ---- Checks after schema evolution ------------------------------------------------------------ */

fomResult fomValidateIndexEntries(const fomHandle *, fomHandle *index, uint32_t classType) {
    // The identifiers are collected first: dropping an entry changes the
    // tree under the walk.
    fimIndexDesc *d = nullptr;
    if (fimOpenIndex(index, fimModeRead, &d, 0) != fimSuccess) {
        fomErr(fomMsgIdxValidateScan);
        return fomFailure;
    }
    std::vector<fsmOID> entries;
    int r = fimLinSrchBTree(d, 0);
    while (r == fimSuccess) {
        entries.push_back(fimGetObjID(d));
        // fimNextIObj may step to another page. When it does, the page just left is unpinned here,
        // while the page the walk ends on is released by fimUnpinDesc.
        fsmBC *before = d->curPage;
        r = fimNextIObj(d);
        if (d->curPage != before) fimPgUnpin(before);
    }
    fimUnpinDesc(d);
    fimCloseIndex(d);
    // Zero is a failed walk; any other result that is not fimSuccess is the normal end. Nothing
    // has been dropped yet, so a failed walk leaves the entries as they were.
    if (r == 0) {
        fomErr(fomMsgIdxValidateScan);
        return fomFailure;
    }
    for (const fsmOID &oid : entries) {
        fomHandle object = fomClosedHandle(oid);
        // An entry stays only if its object is still valid and its type is the indexed class or a
        // kind of it. An object whose type comes back as 0 loses its entry too.
        bool keep = fomIsValidObj3(&object) == fomSuccess;
        if (keep) {
            const uint32_t type = fomGetObjType(&object);
            keep = type != 0 && (type == classType || ftmIsKindOf(type, classType));
        }
        if (!keep && fimDropFromIndex(&object, index) != fimSuccess) return fomFailure;
    }
    // The version is stamped only after all entries have passed or been dropped, so a check that
    // stopped early does not mark the index as current.
    return fimUpdateIndexSchemaVersion(index) == fimSuccess ? fomSuccess : fomFailure;
}

}  // extern "C"

namespace {

// Checks one index: deleted when its description no longer holds, else
// its entries checked with the stored class.
fomResult validateIndex(const fomHandle *scope, const fsmOID &id) {
    IndexContainer where;
    if (!where.open(id, kUpdate)) return fomFailure;
    fomHandle index = fomClosedHandle(id);
    if (fomOpenObj(&index, kUpdate, 0, session()) != fomSuccess) {
        where.close();
        return fomFailure;
    }
    int status = 0;
    uint32_t classType = 0;
    fomResult r = fimValidateIndexKeyDesc(&index, &status, &classType) == fimSuccess ? fomSuccess
                                                                                     : fomFailure;
    if (r == fomSuccess && status == fimKeyDescDelete) {
        // The open handle is handed over, and the deletion finishes with the object itself, which
        // is why this branch has no close while the other two do.
        r = fomDeleteIndex(&index);
    } else if (r == fomSuccess) {
        r = fomValidateIndexEntries(scope, &index, classType);
        closeObject(&index);
    } else {
        closeObject(&index);
    }
    where.close();
    return r;
}

// Works from a list taken in advance, since validateIndex may delete the very index it is looking
// at and so change the scope's own list.
fomResult validateScope(const fomHandle *scope) {
    uint32_t count = 0;
    fsmOID *indexes = nullptr;
    if (fomGetIndexAllIndexesInScope(&count, &indexes, scope) != fomSuccess) return fomFailure;
    fomResult r = fomSuccess;
    for (uint32_t i = 0; i < count && r == fomSuccess; i++) r = validateIndex(scope, indexes[i]);
    free(indexes);
    return r;
}

}  // namespace

extern "C" {

fomResult fomValidateAllIndexesOfDB(uint16_t db) {
    fomHandle scope = fimScopeHandle(fimScopeHandleDB, db);
    return validateScope(&scope);
}

fomResult fomValidateAllIndexesOfFD(void) {
    fomHandle scope = fimScopeHandle(fimScopeHandleFD, 0);
    return validateScope(&scope);
}

fomResult fomValidateAllIndexesOfOC(uint16_t db, uint16_t container) {
    // The container is stamped first: opening it for update again below
    // would otherwise check it again. A failed check puts the stamp back.
    const uint32_t before = fsmOCIndexSchemaVersion(db, container);
    if (fsmSetOCIndexSchemaVersion(db, container, fomSchemaVersion()) != fsmOK) return fomFailure;
    // A container's indexes are listed by its container object: one made
    // without (fomNewOC alone) has none to check, and opening its null
    // identifier would fail every open for update of the container.
    fsmOID contObj{};
    if (fsmGetOcOID(db, container, &contObj) != fsmOK) {
        fsmSetOCIndexSchemaVersion(db, container, before);
        return fomFailure;
    }
    // An all-zero page and slot mean there is no container object. The new stamp is kept here, so
    // the container is not checked again for this schema version.
    if (contObj.page == 0 && contObj.slot == 0) return fomSuccess;
    fomHandle owner{};
    fomResult r = fomOpenContObj(db, container, &owner, kUpdate, nullptr);
    if (r != fomSuccess) {
        fomErr(fomMsgIdxCreateUndefined);
    } else {
        r = validateScope(&owner);
        closeObject(&owner);
    }
    // With the former version back in place, the container still counts as unchecked and the next
    // open for update can try again.
    if (r != fomSuccess) fsmSetOCIndexSchemaVersion(db, container, before);
    return r;
}

}  // extern "C"

/* ---- Indexes of an attached database file --------------------------------------------------- */

namespace {

// The identifiers of an index's main-tree entries, in key order, read
// with the index open in mode (the mode of the changes that follow: a
// global index's container keeps the mode it is first opened in); false
// when the walk failed.
bool entriesOf(fomHandle *index, int mode, std::vector<fsmOID> *out) {
    // Walks like fomValidateIndexEntries, with the same pin handling. Identifiers are appended to
    // out, which may hold a partial list when false is returned.
    fimIndexDesc *d = nullptr;
    if (fimOpenIndex(index, mode, &d, 0) != fimSuccess) return false;
    int r = fimLinSrchBTree(d, 0);
    while (r == fimSuccess) {
        out->push_back(fimGetObjID(d));
        fsmBC *before = d->curPage;
        r = fimNextIObj(d);
        if (d->curPage != before) fimPgUnpin(before);
    }
    fimUnpinDesc(d);
    fimCloseIndex(d);
    return r != 0;
}

// Renumbers one index of an attached database's scope, its index object
// opened for update in its container.
fomResult zapIndex(const fomHandle *scope, const fsmOID &id, uint16_t db) {
    // The attach functions report each failing step on stderr besides returning failure, so one
    // fault can print a line here and others further up.
    IndexContainer where;
    if (!where.open(id, kUpdate)) {
        fputs("Error in opening DB catalog\n", stderr);
        return fomFailure;
    }
    fomHandle index = fomClosedHandle(id);
    if (fomOpenObj(&index, kUpdate, 0, session()) != fomSuccess) {
        fputs("Error in opening index object\n", stderr);
        where.close();
        return fomFailure;
    }
    const fomResult r = fomAttachZapIndexOIDs(scope, &index, db);
    if (r != fomSuccess) fputs("Error from fomAttachZapIndexOIDs\n", stderr);
    closeObject(&index);
    where.close();
    return r;
}

fomResult zapScope(const fomHandle *scope, uint16_t db) {
    uint32_t count = 0;
    fsmOID *indexes = nullptr;
    if (fomGetIndexAllIndexesInScope(&count, &indexes, scope) != fomSuccess) {
        fputs("Error from fomGetIndexAllIndexesInScope\n", stderr);
        return fomFailure;
    }
    fomResult r = fomSuccess;
    for (uint32_t i = 0; i < count && r == fomSuccess; i++) r = zapIndex(scope, indexes[i], db);
    free(indexes);
    return r;
}

}  // namespace

extern "C" {

fomResult fomAttachZapIndexOIDs(const fomHandle *, fomHandle *index, uint16_t db) {
    fimIndexObj fields{};
    if (fimReadIndexObj(index, &fields) != fimSuccess) {
        fputs("Error from fimIterAllScope\n", stderr);
        return fomFailure;
    }
    // The same mode serves the walk and the rebuild. Opening a global index for reading first
    // would fix its tree container in a mode too weak for the changes below.
    const int mode = isGlobalScope(fields.scope) ? fimModeCreate : fimModeUpdate;
    std::vector<fsmOID> entries;
    if (!entriesOf(index, mode, &entries)) {
        fputs("Error from fimIterAllScope\n", stderr);
        return fomFailure;
    }
    bool stale = false;
    // One foreign database number is enough to rebuild. With db 12, entries from databases 12 and
    // 5 are stale, while entries all from 12, or no entries, return success without a change.
    // Running this again after it succeeded therefore rebuilds nothing.
    for (const fsmOID &oid : entries) stale = stale || oid.db != db;
    if (!stale) return fomSuccess;
    // Both trees are ordered by the identifiers they hold (the identifier
    // tree by nothing else), so their entries cannot be renumbered where
    // they lie: the trees are made again and filled from the scope, whose
    // objects carry the new id.
    fimIndexDesc *d = nullptr;
    if (fimOpenIndex(index, mode, &d, 1) != fimSuccess) {
        fputs("Can't open indexes!\n", stderr);
        return fomFailure;
    }
    fimIndexDesc *o = d->oidDesc;
    // Closes the index before reporting, so each failing step below can simply return it. The
    // index object belongs to the caller and stays open.
    auto failed = [&](const char *message) {
        fputs(message, stderr);
        fimCloseIndex(d);
        return fomFailure;
    };
    if (fimComDelIndex(d) != fimSuccess) return failed("Error in fimDelFastIObj\n");
    // Both descriptors are marked before their trees are created, and only the second is marked as
    // the identifier tree.
    d->icb->flags |= fimIcbCreated;
    o->icb->flags |= fimIcbCreated | fimIcbOidTree;
    if (fimCreateBTree(d, 0) != fimSuccess || fimCreateBTree(o, 0) != fimSuccess)
        return failed("Error from fimNewIObj\n");
    // The main tree's shape records where the identifier tree starts, so this has to follow the
    // creation of both and come before the filling.
    d->icb->shape->oidRoot = o->icb->shape->root;
    if (fimPopulateIndex(d, index) != fimSuccess) return failed("Error from fimNewIObj\n");
    // The roots are read after the filling, so that if a root moved while the trees grew, its
    // final place is stored in the index object.
    fields.root = d->icb->shape->root;
    fields.oidRoot = o->icb->shape->root;
    if (fimWriteIndexObj(index, &fields) != fimSuccess) return failed("Error from fimNewIObj\n");
    // A close that fails makes the whole rebuild fail; the error exits above already return
    // failure and ignore it.
    return fimCloseIndex(d) == fimSuccess ? fomSuccess : fomFailure;
}

fomResult fomAttachFixDBIndexes(uint16_t db) {
    fomHandle scope{};
    scope.kind = fimScopeHandleDB;
    scope.oid = fsmOID{db, 0, 0, 0};
    return zapScope(&scope, db);
}

fomResult fomAttachFixOCIndexes(uint16_t db) {
    fomItHandle it{};
    fomHandle item{};
    fomResult r = fomIterOC(db, kRead, 1, &it, &item, fomItAllContainers);
    while (r == fomSuccess) {
        const uint16_t container = it.heldOc;
        fomHandle owner{};
        // Indexes listed in the catalog belong to the database scope and are handled by
        // fomAttachFixDBIndexes. The iterator has to advance before continue, or the loop would
        // stay on the catalog forever.
        if (container == fomCatalogContainer) {
            r = fomNextOC(&it, &item);
            continue;
        }
        if (fomOpenContObj(db, container, &owner, kUpdate, nullptr) != fomSuccess) {
            fputs("Error from fomOpenContObj\n", stderr);
            r = fomFailure;
            break;
        }
        const fomResult fixed = zapScope(&owner, db);
        // The outcome of the renumbering is held back until the container object is closed, so a
        // failed index does not leave its owner open.
        if (fomCloseObj(&owner, 0, session()) != fomSuccess) {
            fputs("Error from fomCloseObj\n", stderr);
            r = fomFailure;
            break;
        }
        if (fixed != fomSuccess) {
            r = fomFailure;
            break;
        }
        r = fomNextOC(&it, &item);
    }
    // A walk that ran to fomEnd needs no closing; one left early through a failure is closed here.
    // Only reaching the end counts as success.
    if (r != fomEnd) fomCloseIterator(&it);
    return r == fomEnd ? fomSuccess : fomFailure;
}

// Federation indexes are not renumbered. Each one is filled with the objects of the newly attached
// database, next to the entries it already has from others.
fomResult fomAttachFixFDIndexes(uint16_t db) {
    fomHandle scope{};
    scope.kind = fimScopeHandleFD;
    uint32_t count = 0;
    fsmOID *indexes = nullptr;
    if (fomGetIndexAllIndexesInScope(&count, &indexes, &scope) != fomSuccess) {
        fputs("Error from fomGetIndexAllIndexesInScope\n", stderr);
        return fomFailure;
    }
    fomResult r = fomSuccess;
    for (uint32_t i = 0; i < count && r == fomSuccess; i++) {
        IndexContainer where;
        if (!where.open(indexes[i], kUpdate)) {
            fputs("Can't open global catalog\n", stderr);
            r = fomFailure;
            break;
        }
        fomHandle index = fomClosedHandle(indexes[i]);
        if (fomOpenObj(&index, kUpdate, 0, session()) != fomSuccess) {
            fputs("Cannot open index object\n", stderr);
            where.close();
            r = fomFailure;
            break;
        }
        fimIndexDesc *d = nullptr;
        if (fimOpenIndex(&index, fimModeUpdate, &d, 1) != fimSuccess) {
            fputs("Cannot open index!\n", stderr);
            r = fomFailure;
        } else {
            // The stored class number may be an older shape, so the latest one is looked up before
            // the database is scanned. A result of 0 means no class was found and ends the work as
            // a failure.
            const uint32_t classType = ftmLatest_shape_num(d->icb->shape->classType);
            if (classType == 0 || fimPopulateDBWideIndex(d, db, classType) != fimSuccess) {
                fputs("Error in fciDBScanItrInit\n", stderr);
                r = fomFailure;
            }
            // The closes run even after a failed filling, and each can itself turn the result into
            // a failure; the loop condition then stops before the next index.
            if (fimCloseIndex(d) != fimSuccess) r = fomFailure;
        }
        if (fomCloseObj(&index, 0, session()) != fomSuccess) {
            fputs("Cannot close index object\n", stderr);
            r = fomFailure;
        }
        where.close();
    }
    free(indexes);
    return r;
}

}  // extern "C"
