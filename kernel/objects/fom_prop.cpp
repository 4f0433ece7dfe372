/*
 * fom_prop: propagation of locks and deletes (see fom_prop.h).
 */
#include "objects/fom_prop.h"

#include <cstdlib>
#include <cstring>

#include "objects/fom_assoc.h"
#include "objects/fom_db.h"
#include "objects/fom_iter.h"
#include "objects/fom_lock.h"
#include "objects/fom_obj.h"
#include "objects/fom_oc.h"
#include "objects/fom_ocb.h"
#include "objects/fom_session.h"
#include "objects/fom_var.h"
#include "platform/feh.h"
#include "platform/fos.h"
#include "platform/fst.h"
#include "storage/base/fsm_err.h"
#include "storage/objects/fsm_obj.h"
#include "storage/containers/fsm_ocset.h"
#include "storage/base/fsm_session.h"
#include "transactions/flm_proto.h"
#include "transactions/fsm_lock.h"
#include "types/ftm.h"

namespace {

// These bits sit in the type of the association array's handle. Testing them first lets an array
// without propagating entries be passed over before its entries are read.
constexpr uint8_t kArrayLockBit = 0x08;      // the array holds entries that propagate locks
constexpr uint8_t kArrayDeleteBit = 0x10;    // ... that propagate deletes
constexpr uint32_t kUnlockEntryMode = flmS;  // the mode word of an unlock closure's entries

// A mode other than fomPropDelete takes the lock bit, so an unlock follows the same associations
// as the lock did.
uint8_t arrayBit(int mode) { return mode == fomPropDelete ? kArrayDeleteBit : kArrayLockBit; }
uint8_t shapeBit(int mode) {
    return mode == fomPropDelete ? uint8_t(ftmAssocPropDelete) : uint8_t(ftmAssocPropLock);
}

// Both sides are masked, so bits of the number outside fomAssocMatchMask, such as flags, do not
// affect the match.
bool isNameAssoc(uint32_t number) {
    const uint32_t n = number & fomAssocMatchMask;
    return n == (fomAssocNamedInScope & fomAssocMatchMask) ||
           n == (fomAssocScopeOfNamed & fomAssocMatchMask);
}

bool sameOid(const fsmOID &a, const fsmOID &b) {
    return a.db == b.db && a.oc == b.oc && a.page == b.page && a.slot == b.slot;
}
bool isNull(const fsmOID &o) { return o.db == 0 && o.oc == 0 && o.page == 0 && o.slot == 0; }

// An object of the closure; a container object stands for its container.
struct PropEntry {
    fsmOID oid;
    // Stays 0 until fomExplInternal has opened the object; fomBuildPropVArray reads it afterwards
    // to choose between page and container.
    uint32_t container;
};

// The block may move when fomAddToPropagationArray grows it, so a pointer from here must not be
// kept across a call that can add entries.
PropEntry *listOf(fomSessionData *ws) { return static_cast<PropEntry *>(ws->propagationList); }

// Resets count and capacity along with the pointer, so a second call does nothing and a later add
// starts again from the first capacity.
void freeList(fomSessionData *ws) {
    if (ws->propagationList != nullptr) fosFree(ws->propagationList);
    ws->propagationList = nullptr;
    ws->propagationCapacity = 0;
    ws->propagationCount = 0;
}

// Drops what an earlier closure left and puts the starting object at index 0. fomPDelObj relies on
// that position to treat the first entry differently.
bool startList(fomSessionData *ws, const fsmOID &first) {
    freeList(ws);
    void *block = fosMalloc(sizeof(PropEntry) * fomPropagationCapacity);
    if (block == nullptr) {
        fomErr(fomMsgNoCacheMemory);
        return false;
    }
    ws->propagationList = block;
    ws->propagationCapacity = fomPropagationCapacity;
    listOf(ws)[0] = PropEntry{first, 0};
    ws->propagationCount = 1;
    return true;
}

// The identifier of an open handle's object; false for a handle without
// one.
bool openOid(const fomHandle *handle, fsmOID *oid) {
    if (handle->kind == fomHandleClosed || handle->data == nullptr || handle->ocb == nullptr) {
        fomErr(fomMsgHandleNoObject);
        return false;
    }
    *oid = fomOCBOid(handle->ocb);
    return true;
}

// With skip set, a target in the owner's own container counts as handled, because the container's
// entry already covers it. The result is false just when the target could not be added.
bool appendUnlessOwn(const fsmOID &target, const fsmOID &owner, int skip) {
    if (skip && target.db == owner.db && target.oc == owner.oc) return true;
    return fomAddToPropagationArray(&target) != 0;
}

// The object's bytes hold a pointer to the array at this offset; copying it out makes no
// assumption about alignment.
fomVCB *memberArray(void *bytes, uint32_t offset) {
    fomVCB *array;
    memcpy(&array, static_cast<uint8_t *>(bytes) + offset, sizeof array);
    return array;
}

// A lock request of count entries, its header filled.
flmLockArg *newRequest(uint32_t count) {
    // Room for at least one entry is kept even when count is 0.
    const size_t size = sizeof(flmLockArg) + sizeof(flmReqEntry) * (count == 0 ? 1 : count);
    auto *arg = static_cast<flmLockArg *>(fosMalloc(size));
    if (arg == nullptr) {
        fomErr(fomMsgNoCacheMemory);
        return nullptr;
    }
    memset(arg, 0, size);
    // sendByDatabase reads this wait word to decide whether a run may go as one request.
    arg->wait = uint32_t(fsmLockReqCtrl());
    arg->count = count;
    return arg;
}

// An object the caller already had open stays open; there is then nothing to close and the result
// is success.
fomResult closeIfOpened(fomHandle *h, int openedHere, fomSessionData *ws) {
    return openedHere ? fomCloseObj(h, 0, ws) : fomSuccess;
}

// Whether the object's association array holds entries propagating in
// mode (the array is opened when it exists).
bool arrayPropagates(fomOCB *ocb, int mode) {
    fomVCB *array = fomVcbN(ocb, 0);
    if (array == nullptr || array->handle.slot == fomVarrayAbsent) return false;
    // An empty array does not propagate, whatever its type bits say.
    if (fomAssocCount(array) == 0) return false;
    return (fsmHanType(&array->handle) & arrayBit(mode)) != 0;
}

bool isContainerObject(const fomOCB *ocb) {
    return (fsmHanType(&ocb->handle) & fomSlotContainerObject) != 0;
}

// Sends a lock or unlock request per database, in ascending database
// order, every run in one request.
fomResult sendByDatabase(flmLockArg *request, bool lock) {
    // Sorting brings a database's entries together and puts equal resources side by side; both the
    // duplicate pass and the search for runs below depend on it.
    qsort(request->entries, request->count, sizeof(flmReqEntry), dbCompare);
    // The same page reached through two objects is one resource.
    uint32_t kept = 0;
    // Compacts in place: pages 5, 5, 7 of one container become 5, 7 with kept at 2.
    for (uint32_t i = 0; i < request->count; ++i) {
        if (kept > 0 && dbCompare(&request->entries[kept - 1], &request->entries[i]) == 0) continue;
        request->entries[kept++] = request->entries[i];
    }
    // request->count is rewritten for each run, so the full length has to be saved first.
    const uint32_t total = kept;
    uint32_t start = 0;
    while (start < total) {
        const uint32_t db = request->entries[start].resource.ids[1];
        uint32_t end = start + 1;
        while (end < total && request->entries[end].resource.ids[1] == db) ++end;
        fsmFileDesc *fd = nullptr;
        // A failure stops the loop with the requests for lower databases already sent; they are
        // not taken back here.
        if (fomLockFileOf(uint16_t(db), &fd) != fomSuccess) return fomFailure;
        // A request is sent from entry 0, so the run moves to the front. Source and target can
        // overlap: for databases 1, 2, 2, 2 the second run moves from entries 1 to 3 down to 0 to
        // 2, which is why memmove is needed.
        if (start > 0)
            memmove(request->entries, request->entries + start,
                    sizeof(flmReqEntry) * (end - start));
        request->count = end - start;
        if (!lock) {
            fsmUnLockArg(fd, request, 1);
        } else if (request->wait == 0 || request->count == 1) {
            if (fsmLockArg(fd, request, 1) != flmRcOK) return fomFailure;
        } else {
            // A lock server waits only for a request of one entry: the
            // run goes entry by entry, in the same order.
            const uint32_t count = request->count;
            // The count was copied beforehand because request->count becomes 1 inside the loop.
            for (uint32_t k = 0; k < count; ++k) {
                // Slot 0 may be overwritten because its entry has already been sent; entry k is
                // still untouched at this point.
                if (k > 0) request->entries[0] = request->entries[k];
                request->count = 1;
                if (fsmLockArg(fd, request, 1) != flmRcOK) return fomFailure;
            }
        }
        // The runs after this one are still in place from end on: the
        // move overwrote only entries before start.
        start = end;
    }
    return fomSuccess;
}

}  // namespace

extern "C" {

// Orders by database, then container, then page, so database 2 container 9 comes before database 3
// container 1. Level, FD number and mode are left out, as fomBuildPropVArray gives all entries of
// a request the same ones. It also serves as the equality test for duplicates.
int dbCompare(const void *a, const void *b) {
    const auto *x = static_cast<const flmReqEntry *>(a);
    const auto *y = static_cast<const flmReqEntry *>(b);
    for (int k = 1; k < 5; ++k) {
        if (x->resource.ids[k] != y->resource.ids[k])
            return x->resource.ids[k] < y->resource.ids[k] ? -1 : 1;
    }
    return 0;
}

// Adds an object once and returns 1 when it is added, already listed or gone, 0 when memory runs
// out. The duplicate check is what ends cycles: if A leads to B and B back to A, the second A is
// dropped and the walk in fomExplInternal comes to its end. The search is linear, so a closure of
// n objects costs on the order of n squared comparisons.
int fomAddToPropagationArray(const fsmOID *oid) {
    fomSessionData *ws = fomGetWS();
    const fomHandle h = fomClosedHandle(*oid);
    if (fomIsValidObj3(&h) == fomEnd) return 1;  // its container is gone
    PropEntry *list = listOf(ws);
    for (uint32_t i = 0; i < ws->propagationCount; ++i)
        if (sameOid(list[i].oid, *oid)) return 1;
    if (ws->propagationCount == ws->propagationCapacity) {
        // Doubled; a list not started yet gets the first capacity.
        const uint32_t capacity = ws->propagationCapacity != 0 ? ws->propagationCapacity * 2
                                                               : uint32_t(fomPropagationCapacity);
        void *grown = fosRealloc(ws->propagationList, sizeof(PropEntry) * capacity);
        // The old block is still valid and still belongs to the session; fomExplList and
        // fomExplObj free it when they see the failure.
        if (grown == nullptr) {
            fomErr(fomMsgNoCacheMemory);
            return 0;
        }
        ws->propagationList = grown;
        ws->propagationCapacity = capacity;
        list = listOf(ws);
    }
    list[ws->propagationCount++] = PropEntry{*oid, 0};
    return 1;
}

// Adds the targets held in the object's association array. Returns 1 also when there is nothing to
// follow, 0 on an error.
int fomExplDefaultAssociation(fomOCB *object, int mode, int skip) {
    fomVCB *array = fomVcbN(object, 0);
    if (array == nullptr || array->handle.slot == fomVarrayAbsent) return 1;
    if (fomOpenVar(array, nullptr) != fomSuccess) return 0;
    if (!(fsmHanType(&array->handle) & arrayBit(mode))) return 1;
    const fsmOID owner = fomOCBOid(object);
    const uint32_t count = fomAssocCount(array);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t number;
        fsmOID target;
        fomAssocEntryAt(array, i, &number, &target);
        // Entries numbered 0, the two name associations and entries without the propagate flag are
        // passed over.
        if (number == 0 || isNameAssoc(number) || !(number & fomAssocPropagates)) continue;
        const ftmAssocShape *a = ftmFindAssocShape(number);
        // The flag in the entry does not say what propagates; the shape does. An association that
        // propagates locks alone passes the test above but is dropped here for a delete.
        if (a == nullptr || !(a->prop_mode & shapeBit(mode))) continue;
        if (!appendUnlessOwn(target, owner, skip)) return 0;
    }
    return 1;
}

// Adds the targets kept in the object's own bytes, at offsets given by its type's shape. Each
// association has one of three forms: a pointer to an array for to-many, a short page and slot
// pair, or a full identifier.
int fomExplInlineAssociations(fomOCB *object, int mode, int skip) {
    const ftmEntry *shape = fomOCBShape(object);
    if (shape == nullptr) return 0;
    const fsmOID owner = fomOCBOid(object);
    uint8_t *bytes = static_cast<uint8_t *>(object->handle.pObject);
    for (uint32_t k = 0; k < shape->shape.num_inlines; ++k) {
        const ftmInlinePair &p = shape->shape.inline_assocs[k];
        const ftmAssocShape *a = p.assoc;
        if (a == nullptr || !(a->prop_mode & shapeBit(mode))) continue;
        // An inline_mode of 2 marks the short form, which stores no database or container.
        const bool isLong = a->inline_mode != 2;
        if (a->to_many) {
            fomVCB *array = memberArray(bytes, p.offset);
            if (array == nullptr || array->handle.slot == fomVarrayAbsent) continue;
            fomItHandle it;
            fomHandle item{};
            fomResult r = fomIIterVia(array, isLong ? 1 : 0, 0, 0, &it, &item);
            while (r == fomSuccess) {
                if (!appendUnlessOwn(item.oid, owner, skip)) return 0;
                r = fomINextVia(&it, &item);
            }
            // fomEnd is the normal end of the iteration; another result is an error and fails the
            // whole exploration.
            if (r != fomEnd) return 0;
        } else if (!isLong) {
            uint16_t w[2];
            memcpy(w, bytes + p.offset, sizeof w);
            if (w[0] == 0 && w[1] == 0) continue;
            // Database and container come from the owner: words 7 and 3 in an object of database
            // 2, container 5 name the object 2, 5, 7, 3. With skip set such a target is therefore
            // never added.
            if (!appendUnlessOwn(fsmOID{owner.db, owner.oc, w[0], w[1]}, owner, skip)) return 0;
        } else {
            fsmOID target;
            memcpy(&target, bytes + p.offset, sizeof target);
            if (isNull(target)) continue;
            if (!appendUnlessOwn(target, owner, skip)) return 0;
        }
    }
    return 1;
}

// Explores a whole container by walking its objects, but just when its info word calls for it;
// otherwise it returns 1 without opening any of them.
int fomExplContainer(fomOCB *container, int mode) {
    fomSessionData *ws = fomGetWS();
    const fsmOID oid = fomOCBOid(container);
    uint32_t word = 0;
    if (fsmGetOcInfo(oid.db, oid.oc, &word) != fsmOK) return 0;
    // Two values of the word lead to a walk, and fomOcInfoOtherContainer does so just while
    // destructorDeletion is not set.
    if (!(word == fomOcInfoOtherDatabase ||
          (word == fomOcInfoOtherContainer && !ws->destructorDeletion)))
        return 1;
    const fomHandle start = fomClosedHandle(oid);
    fomItHandle it;
    fomHandle item{};
    fomResult r = fomIterC1(&start, fomOpenRead, 1, &it, &item, nullptr, 0);
    while (r == fomSuccess) {
        // Passing 1 for skip leaves out targets inside this container, which the container
        // object's entry stands for.
        if (!fomExplDefaultAssociation(item.ocb, mode, 1) ||
            !fomExplInlineAssociations(item.ocb, mode, 1)) {
            // The iteration leaves the current object open, so leaving early has to close it.
            fomCloseObj(&item, 0, ws);
            return 0;
        }
        r = fomNextCN(&it, &item, 0, ws);
    }
    return r == fomEnd ? 1 : 0;
}

// Builds the closure breadth first, using the list as its own queue. From [A], with A leading to B
// and C, it becomes [A, B, C]; B leading to C and D then adds D alone. The loop ends when i
// catches up with a count that no longer grows.
int fomExplInternal(int mode) {
    fomSessionData *ws = fomGetWS();
    // The list grows while it is walked: read it afresh at every step.
    for (uint32_t i = 0; i < ws->propagationCount; ++i) {
        fomHandle h = fomClosedHandle(listOf(ws)[i].oid);
        if (fomOpenObj2(&h, fomOpenRead, ws) != fomSuccess) return 0;
        const bool container = isContainerObject(h.ocb);
        listOf(ws)[i].container = container;
        const int explored = container ? fomExplContainer(h.ocb, mode)
                                       : fomExplDefaultAssociation(h.ocb, mode, 0) &&
                                             fomExplInlineAssociations(h.ocb, mode, 0);
        // Closed before the outcome is examined, so a failed exploration does not leave the object
        // open.
        const fomResult closed = fomCloseObj(&h, 0, ws);
        if (!explored || closed != fomSuccess) return 0;
    }
    return 1;
}

// Turns the session's list into a lock request and uses the list up: it is freed on success and on
// failure alike. The caller owns the request and frees it with fosFree.
int fomBuildPropVArray(flmLockArg **out, int lockMode) {
    fomSessionData *ws = fomGetWS();
    *out = newRequest(ws->propagationCount);
    if (*out == nullptr) {
        freeList(ws);
        return 0;
    }
    const PropEntry *list = listOf(ws);
    for (uint32_t i = 0; i < ws->propagationCount; ++i) {
        // An object's page, or a container object's container.
        flmReqEntry &e = (*out)->entries[i];
        e.resource.level = fomLockLevel;
        e.resource.ids[0] = ws->fdNumber;
        e.resource.ids[1] = fomFileDB(list[i].oid.db);
        e.resource.ids[2] = list[i].oid.oc;
        // The slot is not part of the resource, so two objects on page 7 of a container give equal
        // entries, which sendByDatabase reduces to one. Page 0 stands for the whole container.
        e.resource.ids[3] = list[i].container ? 0 : list[i].oid.page;
        e.mode = uint32_t(lockMode);
    }
    freeList(ws);
    return 1;
}

// Returns the closure as a block the caller frees with fosFree, the starting object first. On
// failure the list is null and the count 0.
fomResult fomExplList(int mode, const fomHandle *handle, fsmOID **list, uint32_t *count) {
    fomSessionData *ws = fomGetWS();
    *list = nullptr;
    *count = 0;
    fsmOID first{};
    if (!openOid(handle, &first)) return fomFailure;
    if (!startList(ws, first)) return fomFailure;
    if (!fomExplInternal(mode)) {
        freeList(ws);
        return fomFailure;
    }
    const uint32_t n = ws->propagationCount;
    auto *oids = static_cast<fsmOID *>(fosMalloc(sizeof(fsmOID) * (n == 0 ? 1 : n)));
    if (oids == nullptr) {
        fomErr(fomMsgNoCacheMemory);
        freeList(ws);
        return fomFailure;
    }
    for (uint32_t i = 0; i < n; ++i) oids[i] = listOf(ws)[i].oid;
    freeList(ws);
    *list = oids;
    *count = n;
    return fomSuccess;
}

// Like fomExplList, but gives a lock request instead of identifiers. The request stays null on
// failure, and the session's list is freed on each way out.
fomResult fomExplObj(int mode, const fomHandle *handle, flmLockArg **out, void *, int lockMode) {
    fomSessionData *ws = fomGetWS();
    *out = nullptr;
    fsmOID first{};
    if (!openOid(handle, &first)) return fomFailure;
    if (!startList(ws, first)) return fomFailure;
    if (!fomExplInternal(mode)) {
        freeList(ws);
        return fomFailure;
    }
    return fomBuildPropVArray(out, lockMode) ? fomSuccess : fomFailure;
}

/* ---- Lock and unlock ------------------------------------------------------------------------ */

static fomResult propagate(const fomHandle *handle, int lockMode, bool lock) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) {
        fomErr(fomMsgNoSessionBlock);
        return fomFailure;
    }
    // Without locking there is nothing to do, and the object is not even opened.
    if (!ws->locking) return fomSuccess;
    // Works on a copy, so an open made here does not show in the caller's handle.
    fomHandle h = *handle;
    int openedHere = 0;
    const uint8_t openMode = lock ? fomLockOpenMode(lockMode) : uint8_t(fomOpenRead);
    if (!fomOpenOrUpgrade(&h, openMode, &openedHere, ws)) return fomFailure;
    const fsmOID oid = fomOCBOid(h.ocb);

    if (isContainerObject(h.ocb)) {
        // A container object locks or unlocks its container directly; no closure is built for it.
        const fomResult r = lock ? fomLockCObj2(oid.db, oid.oc, lockMode, fsmLockReqCtrl(), 1)
                                 : fomUnlockCObj2(oid.db, oid.oc);
        const fomResult closed = closeIfOpened(&h, openedHere, ws);
        // The first failure wins; the result of the close counts just when the lock or unlock
        // succeeded.
        return r == fomSuccess ? closed : r;
    }
    if (!arrayPropagates(h.ocb, lock ? fomPropLock : fomPropUnlock)) {
        fomResult r = lock ? fomLockNObj(&h, lockMode) : fomUnlockObj(&h);
        const fomResult closed = closeIfOpened(&h, openedHere, ws);
        return r == fomSuccess ? closed : r;
    }
    flmLockArg *request = nullptr;
    // The object stays open while its closure is built, since fomExplObj takes the starting
    // identifier from the open handle.
    fomResult result = fomExplObj(lock ? fomPropLock : fomPropUnlock, &h, &request, nullptr,
                                  lock ? lockMode : int(kUnlockEntryMode));
    if (result != fomSuccess) {
        fomErr(fomMsgPropagationOpen);
    } else {
        result = sendByDatabase(request, lock);
    }
    if (request != nullptr) fosFree(request);
    const fomResult closed = closeIfOpened(&h, openedHere, ws);
    return result == fomSuccess ? closed : result;
}

fomResult fomPLockObj(const fomHandle *handle, int lockMode) {
    return propagate(handle, lockMode, true);
}

// The flmX is not used: with lock false, propagate does not read the mode, and the closure's
// entries get kUnlockEntryMode.
fomResult fomPUnlockObj(const fomHandle *handle) { return propagate(handle, flmX, false); }

/* ---- Delete ---------------------------------------------------------------------------------- */

fomResult fomCloseOpenCatalogs(fst_table *before, fst_table *now) {
    fomResult result = fomSuccess;
    fst_generator *g = fst_init_gen(now);
    fst_key key = 0;
    void *value = nullptr;
    while (fst_gen(g, &key, &value)) {
        // Catalogs that were open before stay open: with 1 and 2 before and 1, 2 and 5 now, just 5
        // is closed.
        if (fst_lookup(before, key, nullptr)) continue;
        // A failure is remembered but does not stop the loop, so the remaining catalogs still get
        // closed.
        if (fomAbsolutelyCloseCatOC(uint16_t(key), fomOpenRead) != fomSuccess) result = fomFailure;
    }
    fst_free_gen(g);
    return result;
}

// Deletes an object and what its delete propagation reaches. The whole closure is collected before
// the first deletion, because the associations of a deleted object could no longer be followed.
fomResult fomPDelObj(fomHandle *handle, fomStillOpenFn stillOpen, fomBeforeDeleteFn before,
                     fomSessionData *ws) {
    if (ws == nullptr) ws = fomGetWS();
    if (ws == nullptr) {
        fomErr(fomMsgNoSessionBlock);
        return fomFailure;
    }
    fehSessionData *errors = fehSessionDataGetFunction();
    const fvErrorHandler handler = errors->errorHandler;
    fst_table *openBefore = fst_init_table(fst_numcmp, fst_numhash);
    // Must be taken before the object is opened, so that catalogs opened by that step also count
    // as opened here.
    fsmGetOpenCatalogs(openBefore);

    fsmOID *list = nullptr;
    uint32_t count = 0;
    fomResult result = fomFailure;
    int openedHere = 0;
    if (fomOpenOrUpgrade(handle, fomOpenUpdate, &openedHere, ws)) {
        if (fomExplList(fomPropDelete, handle, &list, &count) == fomSuccess) {
            result = fomSuccess;
        } else {
            fomErr(fomMsgPropagationOpen);
        }
    }
    for (uint32_t i = 0; result == fomSuccess && i < count; ++i) {
        if (i == 0) {
            // The starting object stays open through the caller's handle
            // until its own deletion: when that fails, the caller still
            // reaches the object (the interface restores its virtual
            // table) and nothing of the closure has been deleted.
            if (fomDeleteObj(handle, stillOpen, nullptr) != fomSuccess) result = fomFailure;
            continue;
        }
        // The remaining objects are opened by identifier, and unlike the starting object they get
        // the caller's before function.
        fomHandle h = fomClosedHandle(list[i]);
        // Errors are silenced on the first attempt because an object that is already gone is an
        // expected case.
        errors->errorHandler = fvNullErrorHandler;
        const fomResult deleted = fomDeleteObj(&h, stillOpen, before);
        errors->errorHandler = handler;
        // An object whose container has been deleted counts as deleted, for example when an
        // earlier entry of the closure took the container with it.
        if (deleted == fomSuccess || fsmGetWS()->lastStatus == fsmOcDeleted) continue;
        // Deleted again with the errors heard, so that the cause is reported.
        fomHandle again = fomClosedHandle(list[i]);
        fomDeleteObj(&again, stillOpen, before);
        // The second attempt serves the error report; its result is not used, and the failure set
        // here ends the loop.
        result = fomFailure;
    }
    errors->errorHandler = handler;
    // On failure the catalogs opened meanwhile are left open.
    if (result == fomSuccess) {
        fst_table *openNow = fst_init_table(fst_numcmp, fst_numhash);
        fsmGetOpenCatalogs(openNow);
        result = fomCloseOpenCatalogs(openBefore, openNow);
        fst_free_table(openNow);
    }
    fst_free_table(openBefore);
    if (list != nullptr) fosFree(list);
    // A start object still there was not deleted: an open made here is
    // closed again, the caller's own open stays as it was.
    if (handle->kind != fomHandleClosed && handle->data != nullptr) {
        if (openedHere) fomCloseObj(handle, 0, ws);
    } else if (handle->kind != fomHandleClosed) {
        // The handle has lost its data but is not marked closed; clearing it keeps the caller from
        // using what is left in it.
        memset(handle, 0, sizeof *handle);
    }
    return result;
}

}  // extern "C"
