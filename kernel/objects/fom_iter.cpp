// The object manager's iterators: object scans of containers and
// databases, catalog walks over containers, databases and partitions, and
// association walks.
#include "objects/fom_iter.h"

#include <cstring>

#include <vector>

#include "index/fim.h"
#include "index/fim_session.h"
#include "objects/fom_assoc.h"
#include "objects/fom_cat.h"
#include "objects/fom_catcls.h"
#include "objects/fom_db.h"
#include "objects/fom_later.h"
#include "objects/fom_obj.h"
#include "objects/fom_oc.h"
#include "objects/fom_ocb.h"
#include "objects/fom_session.h"
#include "objects/fom_var.h"
#include "storage/objects/fsm_iter.h"
#include "storage/objects/fsm_obj.h"
#include "storage/containers/fsm_ocset.h"
#include "storage/base/fsm_session.h"
#include "types/ftm.h"

namespace {

// Catalog containers are opened and closed in this mode, and containerMode falls back to it when a
// walk opens no items.
constexpr uint8_t kRead = 1;

fomSessionData *session() { return fomGetWS(); }
int lastStatus() { return fsmGetWS()->lastStatus; }
// Packs the pair as the container calls take it, database in the low 16 bits and container in the
// high 16: db 5, oc 3 gives 0x00030005.
uint32_t dbOcOf(uint16_t db, uint16_t oc) { return uint32_t(db) | uint32_t(oc) << 16; }
bool sameOid(const fsmOID &a, const fsmOID &b) {
    return a.db == b.db && a.oc == b.oc && a.page == b.page && a.slot == b.slot;
}

// The zeroed handle has no object behind it, so isOpenObject is false and closePrevious leaves it
// alone on a later step.
void setEmptyOpen(fomHandle *h) { memset(h, 0, sizeof *h); }
void setClosed(fomHandle *h, const fsmOID &oid) {
    memset(h, 0, sizeof *h);
    h->kind = fomHandleClosed;
    h->oid = oid;
}
// Both pointers are tested because a handle of open kind may carry no object at all.
bool isOpenObject(const fomHandle *h) {
    return h->kind != fomHandleClosed && h->data != nullptr && h->ocb != nullptr;
}

// Records the failure in the walk as well as returning it, since fomNextObjinFD reads the status
// to refuse going on after a failure. Item may be null.
fomResult failed(fomItHandle *it, fomHandle *item) {
    it->status = fomFailure;
    if (item != nullptr) setEmptyOpen(item);
    return fomFailure;
}
// The end is shown by a closed handle with a zero identifier, unlike the zeroed open handle that
// failed() leaves. Some first calls replace it with the empty open form.
fomResult ended(fomItHandle *it, fomHandle *item) {
    it->status = fomEnd;
    if (item != nullptr) setClosed(item, fsmOID{0, 0, 0, 0});
    return fomEnd;
}
fomResult delivered(fomItHandle *it) {
    it->status = fomSuccess;
    return fomSuccess;
}

// Closes the last delivered item before a step when the walk was asked to;
// an open handle without an object is left alone. False when the close
// failed.
bool closePrevious(fomItHandle *it, fomHandle *item) {
    // Only the exact value 1 asks for the close. The caller must pass the same item the last step
    // filled, since the record keeps no copy of the handle.
    if (it->closePrevious != 1 || !isOpenObject(item)) return true;
    return fomCloseObj(item, 0, session()) == fomSuccess;
}

// A walk that opens no objects reads its containers.
uint8_t containerMode(uint8_t mode) { return mode != 0 ? mode : kRead; }

// Container opens and closes of the walks. A close of a container that is
// not open (storage status 4020) counts as done.
bool openContainer(uint16_t db, uint16_t oc, uint8_t mode) {
    return fomOpenOC(dbOcOf(db, oc), nullptr, containerMode(mode)) == fomSuccess;
}
bool closeContainer(uint16_t db, uint16_t oc) {
    return fomCloseOC(db, oc, 1, nullptr) == fomSuccess || lastStatus() == fsmRetry;
}
// Closes the container that the last step of a walk opened; container 0 means that none is held.
// The record is cleared before the close, so a close that fails is not tried again by the next
// step.
bool releaseHeld(fomItHandle *it) {
    if (it->heldOc == 0) return true;
    const uint16_t db = it->heldDb, oc = it->heldOc;
    it->heldDb = it->heldOc = 0;
    return closeContainer(db, oc);
}

// Wipes the whole record, so it has to run before any other field is set, and a caller that still
// needs old options must copy them out first, as fdObjectsAfter does.
void startRecord(fomItHandle *it, uint8_t openMode, uint16_t close) {
    memset(it, 0, sizeof *it);
    it->openMode = openMode;
    it->closePrevious = close;
}

// The record keeps the scan's descriptor; the index manager forgets it in
// the record when it closes the descriptor itself (commit, abort).
void keepIndex(fomItHandle *it, fimIndexDesc *index) {
    // The address of the record's own field is handed to the index manager, so the record must
    // stay at the same place in memory while the descriptor is open.
    it->index = index;
    if (index != nullptr) fimAttachScan(index, &it->index);
}

/* ---- Object scans ------------------------------------------------------------------- */

int scanMode(uint16_t openMode) {
    // Mode 0 only locates objects and leaves them unopened, which is why releaseFound has nothing
    // to close then. Mode 1 scans for read, 2 and above for update.
    if (openMode == 0) return fsmScanFind;
    return openMode >= 2 ? fsmScanUpdate : fsmScanRead;
}

// The class number of an object the storage scan found.
uint32_t foundType(fsmHandle *sh, int active) {
    // An object already in memory is asked through its control block; otherwise the type is read
    // from the stored bytes, using the architecture of the page they lie on. 0 means that no type
    // could be found.
    if (active) {
        const fomOCB *ocb = fomFindOCB(sh);
        const ftmEntry *shape = ocb != nullptr ? fomOCBShape(ocb) : nullptr;
        return shape != nullptr ? shape->typeN : 0;
    }
    uint32_t type = 0;
    if (fsmObjTypeWord(sh->pObject, fomPageArch(sh->pBc), &type) != fsmOK) return 0;
    return type;
}

// Whether objects of the shape are to be deleted when met: a deleted
// shape, or an older shape whose class was deleted since.
bool shouldDelete(ftmEntry *entry) {
    // A shape that is both current and not deleted needs no lookup. An older shape is judged by
    // the newest shape of its class.
    if (entry->deleted) return true;
    if (entry->latest) return false;
    const ftmEntry *latest = ftmGet_latest_shape(entry);
    return latest != nullptr && latest->deleted;
}

// Gives back an object the storage scan opened for this step and that is
// not delivered.
void releaseFound(fsmHandle *sh, fsmResult found, uint16_t openMode) {
    // Only fsmOK with a nonzero mode means that the storage scan opened the object. The
    // fsmNotFound case is left alone, as is a find-only scan.
    if (found == fsmOK && openMode != 0) fsmCloseVar(sh, 1, nullptr);
}

// Declared ahead because scanStart hands over to the index scan, which is defined further down.
fomResult indexStep(fomItHandle *it, fomHandle *item, int first);

// The deletion callback of the storage scan. Called through this function
// rather than handed over by address, so that the library loads while the
// deletion of objects is still resolved elsewhere.
int deleteFound(fsmHandle *handle) { return fomDeleteSMObj(handle); }

// One step of an object scan: the next object after the position that
// passes the filters, delivered into item.
fomResult scanStep(fomItHandle *it, fomHandle *item, int first) {
    // Loops until an object passes all filters, the container ends or something fails. The
    // position in the record moves with each storage step, so a rejected object is passed by
    // simply going round again.
    fomSessionData *ws = session();
    // The direction travels as the sign of a 32-bit word: 0xFFFFFFFF reads back as -1 and scans
    // backward, 1 scans forward.
    const int direction = int32_t(it->scanWord) < 0 ? fsmScanBackward : fsmScanForward;
    bool retried = false;
    for (;;) {
        fsmHandle sh{};
        int active = 0;
        fsmResult r = fsmNextObj(scanMode(it->openMode), &sh, it->predicate, fomIsDeletedType,
                                 deleteFound, it->classFilter, &it->cursorBuffer, &active,
                                 &it->position, direction, first, nullptr);
        // A failed step may only mean that the container is not open. It is opened and the step
        // repeated, at most once per call, so a lasting failure cannot loop. Any result other than
        // success or failure from the open falls through to the failure test below.
        if (r == fsmFailure && !retried) {
            const fomResult opened = fomOpenOCForRetry(dbOcOf(it->position.db, it->position.oc),
                                                       containerMode(uint8_t(it->openMode)));
            if (opened == fomFailure) return failed(it, item);
            if (opened == fomSuccess) {
                retried = true;
                continue;
            }
        }
        // Cleared only after the retry above, so that a repeated first step still starts at the
        // beginning of the container.
        first = 0;
        // Item is left untouched here because the callers differ: scanStart gives back an empty
        // open handle, scanNext a closed one with a zero identifier.
        if (r == fsmEnd) {
            it->status = fomEnd;
            return fomEnd;
        }
        if (r != fsmOK && r != fsmNotFound) return failed(it, item);
        // This result still stands for an object, one whose control block exists. It is treated as
        // active for the type lookup and goes through fomReactivateObj below.
        if (r == fsmNotFound) active = 1;
        const fsmOID home = it->position;

        // A nonzero database marks the skip identifier as set; scanStart puts the container object
        // there.
        if (it->skip.db != 0 && sameOid(home, it->skip)) {
            releaseFound(&sh, r, it->openMode);
            continue;
        }
        const uint32_t type = foundType(&sh, active);
        // An object whose type cannot be found never passes a class filter.
        if (it->classFilter != 0 && (type == 0 || !ftmIsKindOf(type, it->classFilter))) {
            releaseFound(&sh, r, it->openMode);
            continue;
        }
        // Deleted shapes need attention only when the schema holds more than one shape of a class.
        // A type without any shape stops the scan with an error instead of being passed over.
        if (ftmSchemaHasMultipleShapes() && it->index == nullptr) {
            ftmEntry *entry = ftmFindShape(type);
            if (entry == nullptr) {
                releaseFound(&sh, r, it->openMode);
                fomErr(fomMsgUnknownType, unsigned(type));
                return failed(it, item);
            }
            if (shouldDelete(entry)) {
                // The scan's own open of the slot goes first: the deletion
                // opens the object by its identifier.
                releaseFound(&sh, r, it->openMode);
                // Objects of deleted shapes are not delivered in any mode, but they are removed
                // only by an update scan. A read or find-only scan just steps over them.
                if (it->openMode == fomOpenUpdate) {
                    fomHandle doomed{};
                    setClosed(&doomed, home);
                    if (fomDeleteObj_internal(&doomed, nullptr, nullptr, fomDeleteNamesOnly) !=
                        fomSuccess)
                        return failed(it, item);
                }
                continue;
            }
        }

        // Without opening, the caller gets the identifier, and the type number is left in
        // longFlag. The inline association walk uses the same field for its element width.
        if (it->openMode == 0) {
            setClosed(item, home);
            it->longFlag = type;
            return delivered(it);
        }
        fomOCB *ocb = nullptr;
        // An object whose control block already exists is reactivated; one that the storage scan
        // opened gets activated. Either way the item then points at the bytes and control block of
        // the open object.
        const fomResult a = r == fsmNotFound
                                ? fomReactivateObj(&sh, uint8_t(it->openMode), 0, &ocb, ws)
                                : fomActivateObj(&sh, it->openMode, &ocb, ws);
        if (a != fomSuccess) return failed(it, item);
        item->kind = 0;
        item->data = ocb->handle.pObject;
        item->ocb = ocb;
        return delivered(it);
    }
}

}  // namespace

extern "C" {

// Works in two passes, collecting identifiers and then deleting. It stops at the first deletion
// that fails, so objects before it are already gone. With a single shape per class nothing can
// qualify and the container is not read.
fomResult fomDeleteObjsOfDeletedShapes(uint16_t db, uint16_t oc, fomStillOpenFn stillOpen,
                                       uint32_t *count) {
    if (!ftmSchemaHasMultipleShapes()) return fomSuccess;
    // The identifiers first: each deletion changes the pages under the walk.
    std::vector<fsmOID> doomed;
    fsmOID position{db, oc, 0, 0};
    fsmBC *cursor = nullptr;
    int first = 1;
    bool retried = false;
    for (;;) {
        fsmHandle sh{};
        int active = 0;
        // The find mode opens nothing, so no object has to be released between steps, and no
        // filter or deletion callback is passed.
        const fsmResult r = fsmNextObj(fsmScanFind, &sh, nullptr, nullptr, nullptr, 0, &cursor,
                                       &active, &position, fsmScanForward, first, nullptr);
        if (r == fsmFailure && !retried) {
            // Opened for update rather than read, because the second pass deletes from this
            // container.
            const fomResult opened = fomOpenOCForRetry(dbOcOf(db, oc), fomOpenUpdate);
            if (opened == fomFailure) return fomFailure;
            if (opened == fomSuccess) {
                retried = true;
                continue;
            }
        }
        first = 0;
        if (r == fsmEnd) break;
        if (r != fsmOK && r != fsmNotFound) return fomFailure;
        // A type without a shape is ignored here, whereas scanStep reports it as an error.
        ftmEntry *entry = ftmFindShape(foundType(&sh, r == fsmNotFound ? 1 : active));
        if (entry != nullptr && shouldDelete(entry)) doomed.push_back(position);
    }
    for (const fsmOID &oid : doomed) {
        fomHandle h{};
        setClosed(&h, oid);
        if (fomDeleteObj(&h, stillOpen, nullptr) != fomSuccess) return fomFailure;
        // Adds to the caller's number without resetting it, so one counter can run over several
        // containers.
        if (count != nullptr) ++*count;
    }
    return fomSuccess;
}

}  // extern "C"

namespace {

// The container's object scan from its start; the record's other fields
// (phase, the container walk's) stay.
fomResult scanStart(fomItHandle *it, fomHandle *item, uint16_t db, uint16_t oc, int flags) {
    // Page 0 and slot 0 together with the first flag start the scan before the first object. The
    // cursor, direction and skip fields are reset too, because a database walk calls this once per
    // container on the same record.
    it->position = fsmOID{db, oc, 0, 0};
    it->cursorBuffer = nullptr;
    it->scanWord = uint32_t(flags & fomItReverse ? -1 : 1);
    it->skip = fsmOID{0, 0, 0, 0};
    if (flags & fomItSkipContObj) {
        fsmOID contObj{};
        // The lookup runs inside a helper that can open the container and try again, so the
        // container need not be open beforehand.
        if (fomRetryWithOCOpen(dbOcOf(db, oc), containerMode(uint8_t(it->openMode)),
                               [&] { return fsmGetOcOID(db, oc, &contObj); }) != fsmOK)
            return failed(it, item);
        it->skip = contObj;
    }
    // A class filter has to name the current shape of its class; an older one is refused before
    // any object is read. A filter number with no shape at all is let through.
    if (ftmSchemaHasMultipleShapes() && it->classFilter != 0) {
        const ftmEntry *filter = ftmFindShape(it->classFilter);
        if (filter != nullptr && !filter->latest) {
            fomErr(fomMsgNotInstantiatable, unsigned(it->classFilter));
            return failed(it, item);
        }
    }
    if (it->index != nullptr) return indexStep(it, item, 1);
    const fomResult r = scanStep(it, item, 1);
    // On the first call an empty container leaves the item as an empty open handle; the status in
    // the record already says end.
    if (r == fomEnd) setEmptyOpen(item);
    return r;
}

fomResult scanNext(fomItHandle *it, fomHandle *item) {
    // The index path must branch off first: fomNextIObj closes the previous item itself, so
    // closing it here as well would do it twice.
    if (it->index != nullptr) return fomNextIObj(it, item);
    if (!closePrevious(it, item)) return failed(it, item);
    const fomResult r = scanStep(it, item, 0);
    if (r == fomEnd) setClosed(item, fsmOID{0, 0, 0, 0});
    return r;
}

// Only the database and container of the identifier are used, so a closed handle such as {5, 3, 0,
// 0} names container 3 of database 5 without naming an object.
bool handleContainer(const fomHandle *start, uint16_t *db, uint16_t *oc) {
    fsmOID oid{};
    if (start->kind == fomHandleClosed) {
        oid = start->oid;
    } else {
        if (start->data == nullptr || start->ocb == nullptr) {
            fomErr(fomMsgHandleNoObject);
            return false;
        }
        oid = fomOCBOid(start->ocb);
    }
    *db = oid.db;
    *oc = oid.oc;
    return true;
}

/* ---- Index scans ----------------------------------------------------------------------- */

// One step of an index scan: the next object the index delivers that
// passes the class filter. A record whose index was closed under it (by
// the commit or abort that closes every index) has nothing more to give.
fomResult indexStep(fomItHandle *it, fomHandle *item, int first) {
    // The pointer is tested on each step because the index manager can clear it from outside when
    // it closes the descriptor.
    if (it->index == nullptr) {
        fomErr(fomMsgIdxNotOpen);
        return failed(it, item);
    }
    for (;;) {
        fsmOID oid{};
        const fsmResult r = fsmNextIObj(nullptr, it->predicate, it->classFilter, &oid, it->index,
                                        first);
        first = 0;
        if (r == fsmEnd) return ended(it, item);
        if (r != fsmOK) return failed(it, item);
        // When no skip identifier was set this compares with zeros and so rejects no real object.
        if (sameOid(oid, it->skip)) continue;
        setClosed(item, oid);
        if (it->classFilter != 0) {
            // The type is looked up through the closed handle, so an object that fails the filter
            // is never opened and needs no close.
            const uint32_t type = fomGetObjType(item);
            if (type == 0 || !ftmIsKindOf(type, it->classFilter)) continue;
        }
        it->position = oid;
        if (it->openMode != 0 &&
            fomOpenObj(item, uint8_t(it->openMode), 0, session()) != fomSuccess)
            return failed(it, item);
        return delivered(it);
    }
}

/* ---- Container walks ------------------------------------------------------------------- */

// The next container entry of the database after the position that the
// sub-kind takes, delivered as {db, container} and opened in mode (read
// when 0). The previous container this walk opened is closed first.
fomResult containerStep(fomItHandle *it, fomHandle *item, uint8_t mode) {
    // The previous container goes first, even if the walk then turns out to be at its end, so a
    // walk that ends holds no container.
    if (!releaseHeld(it)) return failed(it, item);
    const uint16_t db = it->catalogDb;
    for (;;) {
        // The catalog is opened and closed within each round and so is not held between calls. The
        // place is kept as the last container number, with 0 standing before the first.
        if (fomOpenCatOC(db, kRead) != fomSuccess) return failed(it, item);
        uint16_t position[2] = {db, it->position.oc};
        fomHandle entry{};
        // When every container is wanted, the entry is not opened, since nothing in it has to be
        // inspected.
        const bool everyEntry = it->subKind == fomItAllContainers;
        fomResult r = fomCatNextOCEntry(position, &entry, everyEntry ? 0 : kRead, 1);
        bool pass = false;
        if (r == fomSuccess && !everyEntry) {
            const bool moved = static_cast<const fomOC2 *>(entry.data)->partition != 0;
            // Here pass means pass over. A nonzero partition marks a moved container: the
            // own-containers walk drops those and delivers partition 0, and the other filtered
            // walk does the opposite.
            pass = it->subKind == fomItOwnContainers ? moved : !moved;
            if (fomCloseObj(&entry, 0, session()) != fomSuccess) r = fomFailure;
        }
        // The catalog is closed whatever the step returned, and a failed close turns even a
        // success or an end into a failure.
        if (fomCloseCatOC(db, kRead) != fomSuccess) r = fomFailure;
        if (r == fomEnd) return ended(it, item);
        if (r != fomSuccess) return failed(it, item);
        // Stored before the entry can be passed over, since the next round resumes from this
        // number and would otherwise find the same entry again.
        it->position = fsmOID{db, position[1], 0, 0};
        if (pass) continue;
        setClosed(item, it->position);
        if (!openContainer(db, position[1], mode)) return failed(it, item);
        // Noted as held only once the open has succeeded, so releaseHeld never closes a container
        // that this walk failed to open.
        it->heldDb = db;
        it->heldOc = position[1];
        return delivered(it);
    }
}

// The container object of the container just delivered replaces it: opened
// in the item mode, or, with mode 0, delivered closed and the container
// closed again. A container without a container object is delivered as
// itself, closed, its container open in the item mode.
fomResult deliverContObj(fomItHandle *it, fomHandle *item) {
    const uint16_t db = it->heldDb, oc = it->heldOc;
    fsmOID oid{};
    if (fsmGetOcOID(db, oc, &oid) != fsmOK) return failed(it, item);
    // A container made without a container object (fomNewOC) records a
    // null one: opening that would fail the walk there.
    const bool hasObject = oid.page != 0 || oid.slot != 0;
    if (!hasObject) oid = fsmOID{db, oc, 0, 0};
    setClosed(item, oid);
    // The container number stays in the position, so the container walk can resume from it;
    // containerStep reads neither page nor slot.
    it->position = fsmOID{db, oc, oid.page, oid.slot};
    if (it->openMode != 0) {
        if (hasObject && fomOpenObj2(item, uint8_t(it->openMode), session()) != fomSuccess)
            return failed(it, item);
        return delivered(it);
    }
    // With mode 0 the container was needed only for reading the identifier. With another mode it
    // stays held until the next step, since the delivered object lies in it.
    if (!releaseHeld(it)) return failed(it, item);
    return delivered(it);
}

/* ---- Database and partition walks ------------------------------------------------------- */

bool checkFD(uint32_t fdId) {
    // A walk is accepted only for the federated database the session has open; without a session
    // it is refused with the same error.
    const fomSessionData *ws = session();
    if (ws != nullptr && ws->fdNumber == fdId) return true;
    fomErr(fomMsgBadFDId);
    return false;
}

// Serves two walks. The one over the federated database opens each entry to look at its system
// flag; the one over a partition compares identifiers only and needs no open entry.
fomResult dbStep(fomItHandle *it, fomHandle *item) {
    const uint16_t catalog = it->catalogDb;
    const bool fdWalk = it->subKind == fomItFDDBs;
    for (;;) {
        if (fomOpenCatOC(catalog, kRead) != fomSuccess) return failed(it, item);
        uint16_t id = it->position.db;
        fomHandle entry{};
        fomResult r = fomCatNextDBEntry(catalog, &id, &entry, fdWalk ? kRead : 0, fdWalk ? 2 : 1);
        bool systemDB = false;
        if (r == fomSuccess && fdWalk) {
            systemDB = static_cast<const fomDBLocation *>(entry.data)->isFDDB != 0;
            if (fomCloseObj(&entry, 0, session()) != fomSuccess) r = fomFailure;
        }
        if (fomCloseCatOC(catalog, kRead) != fomSuccess) r = fomFailure;
        if (r == fomEnd) return ended(it, item);
        if (r != fomSuccess) return failed(it, item);
        // The position advances before the skip test, otherwise a database that is left out would
        // be met again without end.
        it->position = fsmOID{id, 0, 0, 0};
        // Leaves out databases flagged as system ones in the federated walk, and the catalog's own
        // database in the partition walk.
        if (systemDB || (!fdWalk && id == catalog)) continue;
        setClosed(item, it->position);
        // The flag is used up by the first database delivered, not by one that was skipped, so the
        // special first open below applies to the right one.
        const bool first = it->firstDB != 0;
        it->firstDB = 0;
        if (it->openMode == 0) return delivered(it);
        const fomResult o = first || !fdWalk ? fomDoOpenDB(id, uint8_t(it->openMode))
                                             : fomOpenDB(id, uint8_t(it->openMode));
        if (o == fomFailure) return failed(it, item);
        // An open result that is neither success nor failure is kept in the status and returned as
        // it is, with the item already naming the database.
        it->status = uint16_t(o);
        return o;
    }
}

// The partition number is carried in the database field of both position and item. Partitions
// opened by the walk are not closed by later steps, so that is left to the caller.
fomResult partitionStep(fomItHandle *it, fomHandle *item) {
    if (fomOpenCatOC(fomGlobalDB, kRead) != fomSuccess) return failed(it, item);
    uint16_t id = it->position.db;
    fomHandle entry{};
    fomResult r = fomCatNextLFDEntry(&id, &entry, 0);
    if (fomCloseCatOC(fomGlobalDB, kRead) != fomSuccess) r = fomFailure;
    if (r == fomEnd) return ended(it, item);
    if (r != fomSuccess) return failed(it, item);
    it->position = fsmOID{id, 0, 0, 0};
    setClosed(item, it->position);
    if (it->openMode != 0 && fomOpenLFD(id, uint8_t(it->openMode)) != fomSuccess)
        return failed(it, item);
    return delivered(it);
}

// The next container location record of the partition's catalog
// (containers of database 1 left out when asked), delivered and opened.
fomResult locationStep(fomItHandle *it, fomHandle *item, bool skipGlobal, uint8_t mode) {
    if (!releaseHeld(it)) return failed(it, item);
    // This walk has no object to skip and keeps the system database of the partition in the skip
    // field instead; the first call must set it.
    const uint16_t partition = it->skip.db;
    for (;;) {
        if (fomOpenCatOC(partition, kRead) != fomSuccess) return failed(it, item);
        // Both halves of the position matter here, because one partition can hold containers of
        // several databases.
        uint16_t position[2] = {it->position.db, it->position.oc};
        fomHandle entry{};
        fomResult r = fomCatNextOCLocEntry(partition, position, &entry, 0);
        if (fomCloseCatOC(partition, kRead) != fomSuccess) r = fomFailure;
        if (r == fomEnd) return ended(it, item);
        if (r != fomSuccess) return failed(it, item);
        it->position = fsmOID{position[0], position[1], 0, 0};
        if (skipGlobal && position[0] == fomGlobalDB) continue;
        setClosed(item, it->position);
        if (!openContainer(position[0], position[1], mode)) return failed(it, item);
        it->heldDb = position[0];
        it->heldOc = position[1];
        return delivered(it);
    }
}

/* ---- Association walks ---------------------------------------------------------------------- */

constexpr size_t kAssocEntries = 8;  // count and capacity words
// Four bytes of association number, then the 8-byte identifier. With the two leading words, entry
// 2 starts at byte 8 + 2 * 12 = 32.
constexpr size_t kAssocEntrySize = 12;
constexpr size_t kInlineElements = 4;  // the count word

// A target that cannot be opened is reported without emptying the item through failed(). The
// callers have already moved nextIndex past it, so the next step carries on with the following
// element.
fomResult deliverTarget(fomItHandle *it, fomHandle *item, const fsmOID &target) {
    setClosed(item, target);
    if (it->openMode != 0 && fomOpenObj2(item, uint8_t(it->openMode), session()) != fomSuccess) {
        it->status = fomEnd;
        return fomFailure;
    }
    return delivered(it);
}

fomResult viaStep(fomItHandle *it, fomHandle *item) {
    // The varray is opened, and its bytes and count fetched again, on every step, so no pointer
    // into it is kept from one call to the next.
    if (fomOpenVar(it->array, session()) != fomSuccess) return failed(it, item);
    const uint8_t *bytes = static_cast<const uint8_t *>(fomVarBytes(it->array));
    uint32_t count;
    memcpy(&count, bytes, 4);
    for (uint32_t i = it->nextIndex; i < count; i++) {
        const uint8_t *e = bytes + kAssocEntries + kAssocEntrySize * i;
        uint32_t number;
        uint16_t w[4];
        memcpy(&number, e, 4);
        memcpy(w, e + 4, 8);
        // Number 0 marks an unused entry. Numbers are compared under the mask only, so entries
        // that differ in the other bits still match.
        if (number == 0 || (number & fomAssocMatchMask) != (it->assocNumber & fomAssocMatchMask))
            continue;
        it->nextIndex = i + 1;
        return deliverTarget(it, item, fsmOID{w[0], w[1], w[2], w[3]});
    }
    // A further step therefore ends again at once, unless elements were appended in the meantime.
    it->nextIndex = count;
    return ended(it, item);
}

fomResult inlineStep(fomItHandle *it, fomHandle *item) {
    if (fomOpenVar(it->array, session()) != fomSuccess) return failed(it, item);
    const uint8_t *bytes = static_cast<const uint8_t *>(fomVarBytes(it->array));
    // A short element stores only page and slot, so database and container are taken from the
    // object that owns the varray.
    const fsmOID owner = fomOCBOid(it->array->owner);
    const size_t size = it->longFlag ? 8 : 4;
    uint32_t count;
    memcpy(&count, bytes, 4);
    for (uint32_t i = it->nextIndex; i < count; i++) {
        // The words start at zero so that a 4-byte element leaves the last two clear, and the same
        // hole test works for both widths.
        uint16_t w[4] = {0, 0, 0, 0};
        memcpy(w, bytes + kInlineElements + size * i, size);
        // For example, short element 3 lies at byte 4 + 3 * 4 = 16; if it holds {7, 2} and the
        // owner is in container 3 of database 5, the target is {5, 3, 7, 2}.
        const fsmOID target = it->longFlag ? fsmOID{w[0], w[1], w[2], w[3]}
                                           : fsmOID{owner.db, owner.oc, w[0], w[1]};
        // Tests the stored words and not the target, because a short hole would still carry the
        // owner's database and container.
        if (w[0] == 0 && w[1] == 0 && w[2] == 0 && w[3] == 0) continue;  // a hole
        it->nextIndex = i + 1;
        return deliverTarget(it, item, target);
    }
    it->nextIndex = count;
    return ended(it, item);
}

// The walks read the varray through its owner, so they need the owner to have at least one open on
// it.
bool ownerOpen(const fomVCB *array) {
    return array != nullptr && array->owner != nullptr && array->owner->handle.openCount != 0;
}

}  // namespace

extern "C" {

/* ---- Objects of a container ----------------------------------------------------------------- */

fomResult fomIterCN(const fomHandle *start, uint8_t openMode, uint16_t close, fomItHandle *it,
                    fomHandle *item, fomPredicate predicate, uint32_t classFilter,
                    fimIndexDesc *index, int flags) {
    // All the container scans start here and differ only in flags. The index is attached before
    // the start handle is checked, so even after a refused handle fomCloseIterator still finds the
    // descriptor to close.
    startRecord(it, openMode, close);
    it->classFilter = classFilter;
    it->predicate = predicate;
    keepIndex(it, index);
    uint16_t db = 0, oc = 0;
    if (!handleContainer(start, &db, &oc)) return failed(it, item);
    return scanStart(it, item, db, oc, flags);
}

fomResult fomNextCN(fomItHandle *it, fomHandle *item, int, fomSessionData *) {
    return scanNext(it, item);
}

fomResult fomIterC(const fomHandle *start, uint8_t openMode, uint16_t close, fomItHandle *it,
                   fomHandle *item, fomPredicate predicate, uint32_t classFilter) {
    return fomIterCN(start, openMode, close, it, item, predicate, classFilter, nullptr,
                     fomItSkipContObj);
}

fomResult fomIterC1(const fomHandle *start, uint8_t openMode, uint16_t close, fomItHandle *it,
                    fomHandle *item, fomPredicate predicate, uint32_t classFilter) {
    // Without the skip flag the container object is delivered among the others, unlike in
    // fomIterC.
    return fomIterCN(start, openMode, close, it, item, predicate, classFilter, nullptr, 0);
}

fomResult fomIterC2(const fomHandle *start, uint8_t openMode, uint16_t close, fomItHandle *it,
                    fomHandle *item, fomPredicate predicate, uint32_t classFilter, int direction) {
    // A negative direction scans backward; 0 and positive values scan forward.
    return fomIterCN(start, openMode, close, it, item, predicate, classFilter, nullptr,
                     fomItSkipContObj | (direction < 0 ? fomItReverse : 0));
}

fomResult fomNextC2(fomItHandle *it, fomHandle *item, int direction) {
    // The direction may change from one step to the next, as the scan goes on from the stored
    // position either way. An index scan does not read this word.
    it->scanWord = uint32_t(direction < 0 ? -1 : 1);
    return scanNext(it, item);
}

/* ---- Index scans ------------------------------------------------------------------------------- */

fomResult fomIterIndex(const fomHandle *, uint8_t openMode, uint16_t close, fomItHandle *it,
                       fomHandle *item, fomPredicate predicate, uint32_t classFilter,
                       fimIndexDesc *index) {
    // The index alone decides which objects are met; the start handle is ignored and no container
    // is opened by the walk itself.
    startRecord(it, openMode, close);
    it->classFilter = classFilter;
    it->predicate = predicate;
    keepIndex(it, index);
    return indexStep(it, item, 1);
}

fomResult fomNextIObj(fomItHandle *it, fomHandle *item) {
    if (!closePrevious(it, item)) return failed(it, item);
    return indexStep(it, item, 0);
}

/* ---- Objects of a database ---------------------------------------------------------------------- */

fomResult fomIterD(const fomHandle *start, uint8_t openMode, uint16_t close, fomItHandle *it,
                   fomHandle *item, fomPredicate predicate, uint32_t classFilter) {
    startRecord(it, openMode, close);
    it->classFilter = classFilter;
    it->predicate = predicate;
    uint16_t db = 0, oc = 0;
    if (!handleContainer(start, &db, &oc)) return failed(it, item);
    it->catalogDb = db;
    it->subKind = fomItAllContainers;
    // Container 0 stands before the first one. The walk nests two levels in one record:
    // containerStep moves and holds the container, and scanStart scans its objects.
    it->position = fsmOID{db, 0, 0, 0};
    fomResult r = containerStep(it, item, openMode);
    while (r == fomSuccess) {
        it->phase = fomItPhaseObjects;
        // Starts with no flags, so container objects are delivered too. An end here means only
        // that this container has nothing that passes, and the loop goes on to the next.
        r = scanStart(it, item, db, it->heldOc, 0);
        if (r != fomEnd) return r;
        it->phase = fomItPhaseBetween;
        r = containerStep(it, item, openMode);
    }
    // Matches the single-container scan, whose first call also leaves an empty open handle when
    // nothing is found.
    if (r == fomEnd) setEmptyOpen(item);
    return r;
}

fomResult fomNextD(fomItHandle *it, fomHandle *item) {
    // closeContainer reads the last storage status when a close fails, so a value left by earlier
    // work is cleared before the walk continues.
    fsmGetWS()->lastStatus = 0;
    if (it->index != nullptr) return fomNextIObj(it, item);
    if (it->phase == fomItPhaseObjects) {
        // At the end of a container this has already closed the previous object if that was asked
        // for, which has to happen before containerStep closes the container around it.
        const fomResult r = scanNext(it, item);
        if (r != fomEnd) return r;
    }
    for (;;) {
        // If the container step fails, the phase stays between containers, and a later call does
        // not resume the scan of the finished one.
        it->phase = fomItPhaseBetween;
        // Page and slot belong to the finished scan; the container number is kept, since the next
        // container is looked up after it.
        it->position.page = it->position.slot = 0;
        fomResult r = containerStep(it, item, uint8_t(it->openMode));
        if (r != fomSuccess) return r;
        it->phase = fomItPhaseObjects;
        r = scanStart(it, item, it->catalogDb, it->heldOc, 0);
        if (r != fomEnd) return r;
    }
}

/* ---- Containers of a database ---------------------------------------------------------------------- */

fomResult fomIterOC(uint16_t db, uint8_t openMode, uint16_t close, fomItHandle *it, fomHandle *item,
                    uint16_t subKind) {
    startRecord(it, openMode, close);
    it->catalogDb = db;
    it->subKind = subKind;
    it->position = fsmOID{db, 0, 0, 0};
    return containerStep(it, item, openMode);
}

fomResult fomNextOC(fomItHandle *it, fomHandle *item) {
    // The container delivered last is closed by this step whatever close value the walk was
    // started with.
    return containerStep(it, item, uint8_t(it->openMode));
}

fomResult fomIterCO(uint16_t db, uint8_t openMode, uint16_t close, fomItHandle *it, fomHandle *item,
                    uint16_t subKind) {
    startRecord(it, openMode, close);
    it->phase = fomItPhaseContObjs;
    it->catalogDb = db;
    it->subKind = subKind;
    it->position = fsmOID{db, 0, 0, 0};
    const fomResult r = containerStep(it, item, kRead);
    return r == fomSuccess ? deliverContObj(it, item) : r;
}

fomResult fomNextCO(fomItHandle *it, fomHandle *item) {
    // The container object is closed before containerStep releases the container it lies in.
    if (!closePrevious(it, item)) return failed(it, item);
    const fomResult r = containerStep(it, item, uint8_t(it->openMode));
    return r == fomSuccess ? deliverContObj(it, item) : r;
}

int fomCountOCs(uint16_t db) {
    // Counts all entries of the catalog, moved containers included, and keeps the catalog open for
    // the whole loop. Returns -1 on failure, so that 0 can mean a database without containers.
    if (fomOpenCatOC(db, kRead) != fomSuccess) return -1;
    uint16_t position[2] = {db, 0};
    fomHandle entry{};
    int count = 0;
    fomResult r;
    while ((r = fomCatNextOCEntry(position, &entry, 0, 0)) == fomSuccess) count++;
    // The close stands first in the condition so that it runs even when the loop stopped on a
    // failure.
    if (fomCloseCatOC(db, kRead) != fomSuccess || r == fomFailure) return -1;
    return count;
}

/* ---- Databases and partitions ----------------------------------------------------------------------- */

fomResult fomIterDB(uint32_t fdId, uint8_t openMode, uint16_t close, fomItHandle *it,
                    fomHandle *item) {
    startRecord(it, openMode, close);
    if (!checkFD(fdId)) return failed(it, item);
    it->catalogDb = fomGlobalDB;
    it->subKind = fomItFDDBs;
    it->firstDB = 1;
    return dbStep(it, item);
}

fomResult fomIterDBinLFD(uint32_t fdId, uint16_t partition, uint8_t openMode, uint16_t close,
                         fomItHandle *it, fomHandle *item) {
    startRecord(it, openMode, close);
    if (!checkFD(fdId)) return failed(it, item);
    // The partition's own system database holds the catalog for this walk, where fomIterDB reads
    // that of the global database.
    it->catalogDb = fomSystemDBOf(partition);
    it->subKind = fomItPartitionDBs;
    it->firstDB = 1;
    return dbStep(it, item);
}

fomResult fomNextDB(fomItHandle *it, fomHandle *item) {
    const uint16_t previous = it->position.db;
    // The previous database is closed if the walk opened databases and it is still open, so a
    // caller may close it beforehand. The close option of the walk plays no part here.
    if (it->openMode != 0 && previous != 0 && fomDBOpened(previous, nullptr) == fomSuccess &&
        fomCloseDB(previous, 1) != fomSuccess) {
        fomErr(fomMsgDBCloseFailed);
        return failed(it, item);
    }
    return dbStep(it, item);
}

fomResult fomIterLFD(uint32_t fdId, uint8_t openMode, uint16_t close, fomItHandle *it,
                     fomHandle *item) {
    startRecord(it, openMode, close);
    if (!checkFD(fdId)) return failed(it, item);
    it->catalogDb = fomGlobalDB;
    return partitionStep(it, item);
}

fomResult fomNextLFD(fomItHandle *it, fomHandle *item) { return partitionStep(it, item); }

fomResult fomIterOCinLFD(uint16_t partition, uint8_t openMode, uint16_t close, fomItHandle *it,
                         fomHandle *item) {
    startRecord(it, openMode, close);
    it->catalogDb = fomSystemDBOf(partition);
    // locationStep reads the partition's catalog from this field, and startRecord has just zeroed
    // the position, so the walk begins at the first record.
    it->skip.db = fomSystemDBOf(partition);
    return locationStep(it, item, false, openMode);
}

fomResult fomNextOCinLFD(fomItHandle *it, fomHandle *item) {
    return locationStep(it, item, false, uint8_t(it->openMode));
}

fomResult fomIterCOinLFD(uint16_t partition, uint8_t openMode, uint16_t close, fomItHandle *it,
                         fomHandle *item) {
    startRecord(it, openMode, close);
    it->phase = fomItPhaseContObjs;
    it->catalogDb = fomSystemDBOf(partition);
    it->skip.db = fomSystemDBOf(partition);
    // Containers of the global database are left out here, while fomIterOCinLFD delivers them.
    const fomResult r = locationStep(it, item, true, kRead);
    return r == fomSuccess ? deliverContObj(it, item) : r;
}

fomResult fomNextCOinLFD(fomItHandle *it, fomHandle *item) {
    if (!closePrevious(it, item)) return failed(it, item);
    const fomResult r = locationStep(it, item, true, uint8_t(it->openMode));
    return r == fomSuccess ? deliverContObj(it, item) : r;
}

/* ---- Objects of the federated database --------------------------------------------------------------- */

}  // extern "C"

namespace {

// Values of the level field, which tells fomNextObjinFD whether to continue inside a database or
// look for the next one. It is set after each nested walk starts, because starting one clears the
// record.
enum { kFDAtDatabases = 3, kFDAtObjects = 2, kFDDatabaseDone = 6 };

// The next database of the federated database after `after` (0: the first)
// that has an object passing the filters, and that object delivered: the
// database walk and each database's object walk share the record, so the
// walk's options are kept aside while the database walk steps.
fomResult fdObjectsAfter(fomItHandle *it, fomHandle *item, uint32_t fdId, uint16_t after) {
    // Copied out first, because the database walk below restarts the record with mode 0 and no
    // filters. In that mode databases are only named, not opened.
    const uint8_t openMode = uint8_t(it->openMode);
    const uint16_t close = it->closePrevious;
    const fomPredicate predicate = it->predicate;
    const uint32_t classFilter = it->classFilter;
    for (;;) {
        fomHandle database{};
        fomResult r;
        // The federated database is checked only at the start. Continuing rebuilds the walk from
        // the last database number alone, which is why fomNextObjinFD can pass 0 as the
        // identifier.
        if (after == 0) {
            r = fomIterDB(fdId, 0, 0, it, &database);
        } else {
            startRecord(it, 0, 0);
            it->catalogDb = fomGlobalDB;
            it->subKind = fomItFDDBs;
            it->position = fsmOID{after, 0, 0, 0};
            r = dbStep(it, &database);
        }
        it->level = kFDAtDatabases;
        if (r == fomEnd) return ended(it, item);
        if (r != fomSuccess) return failed(it, item);
        const uint16_t db = database.oid.db;
        fomHandle start{};
        setClosed(&start, fsmOID{db, 0, 0, 0});
        // Restarts the record once more, now with the saved options, so from here on it describes
        // the walk inside this database.
        r = fomIterD(&start, openMode, close, it, item, predicate, classFilter);
        if (r != fomEnd) {
            it->level = kFDAtObjects;
            return r;
        }
        // A database in which nothing passes is no end of the walk; the search goes on after it.
        after = db;
    }
}

}  // namespace

extern "C" {

fomResult fomIterObjinFD(uint32_t fdId, uint8_t openMode, uint16_t close, fomItHandle *it,
                         fomHandle *item, fomPredicate predicate, uint32_t classFilter) {
    startRecord(it, openMode, close);
    it->predicate = predicate;
    it->classFilter = classFilter;
    return fdObjectsAfter(it, item, fdId, 0);
}

fomResult fomNextObjinFD(fomItHandle *it, fomHandle *item) {
    // End and failure both stick: once the record says either, later calls repeat it without
    // touching the nested walks.
    if (it->status == fomEnd) return ended(it, item);
    if (it->status != fomSuccess) return failed(it, item);
    if (it->level == kFDAtObjects) {
        const fomResult r = fomNextD(it, item);
        if (r != fomEnd) return r;
        it->level = kFDDatabaseDone;
    }
    // The object walk left its database number in catalogDb and the caller's options in the
    // record, and these are what the search for the next database starts from.
    return fdObjectsAfter(it, item, 0, it->catalogDb);
}

/* ---- Association targets ------------------------------------------------------------------------------ */

fomResult fomIterVia(fomVCB *array, uint32_t number, uint8_t openMode, uint16_t close,
                     fomItHandle *it, fomHandle *item, fomSessionData *) {
    startRecord(it, openMode, close);
    // Refused before the item is touched; the walk cannot read an array whose owner is not open.
    if (!ownerOpen(array)) return fomFailure;
    it->phase = fomItPhaseVia;
    it->assocNumber = number;
    it->array = array;
    // A varray that was never created holds no links, so the walk ends at once without opening it.
    if (array->handle.slot == fomVarrayAbsent) return ended(it, item);
    return viaStep(it, item);
}

fomResult fomNextVia(fomItHandle *it, fomHandle *item) {
    if (!closePrevious(it, item)) return failed(it, item);
    return viaStep(it, item);
}

fomResult fomIIterVia(fomVCB *array, uint32_t longFlag, uint8_t openMode, uint16_t close,
                      fomItHandle *it, fomHandle *item) {
    startRecord(it, openMode, close);
    if (!ownerOpen(array)) return fomFailure;
    it->phase = fomItPhaseVia;
    it->array = array;
    // Reduced to 0 or 1 here; inlineStep takes it to choose between 8-byte and 4-byte elements.
    it->longFlag = longFlag != 0;
    if (array->handle.slot == fomVarrayAbsent) return ended(it, item);
    return inlineStep(it, item);
}

fomResult fomINextVia(fomItHandle *it, fomHandle *item) {
    if (!closePrevious(it, item)) return failed(it, item);
    return inlineStep(it, item);
}

fomResult fomCloseIterator(fomItHandle *it) {
    // Closes the index descriptor only; an item still open or a container still held is not
    // touched. A second call finds the pointer null and succeeds.
    if (it->index == nullptr) return fomSuccess;
    // Closing the descriptor clears the record's pointer to it.
    const int r = fimCloseIndex(it->index);
    it->index = nullptr;
    return r == fimSuccess ? fomSuccess : fomFailure;
}

}  // extern "C"
