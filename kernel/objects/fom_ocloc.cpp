// Containers controlled by partitions: user varrays, physical numbers,
// location records, moving and returning containers, images of a
// container in a partition.
#include "objects/fom_ocloc.h"

#include <cstring>

#include "objects/fom_boot.h"
#include "objects/fom_cat.h"
#include "objects/fom_catcls.h"
#include "objects/fom_db.h"
#include "objects/fom_debug.h"
#include "objects/fom_lfd.h"
#include "objects/fom_name.h"
#include "objects/fom_obj.h"
#include "objects/fom_oc.h"
#include "objects/fom_pref.h"
#include "objects/fom_sdb.h"
#include "objects/fom_session.h"
#include "objects/fom_var.h"
#include "storage/base/fsm_err.h"
#include "storage/containers/fsm_cont.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/containers/fsm_ocset.h"
#include "storage/objects/fsm_obj.h"
#include "transactions/fsm_lock.h"
#include "transactions/fsm_log.h"

namespace {

// Manages the physical numbers and location records that tie a container to a partition, and uses
// them to move a container between files or copy it as an image. A number comes from a free list
// or a counter, both in the root of the partition's system database; createLocation takes one and
// writes the record, and deleteLocation gives the number back and removes the record. fomMoveOC
// and fomReplOC combine these steps with the storage manager's move and copy calls. They do their
// refusals first, because a failure once records have changed ends in unrecoverable, which has the
// transaction aborted. Catalog containers opened on the way are closed again in the same mode.
constexpr uint8_t kRead = 1;
constexpr uint8_t kUpdate = 2;
// Deleting an earlier image before a new copy replaces it, and copying a
// container as an image: the storage manager's flags for these steps.
constexpr uint32_t kDeleteOldImage = 580;
constexpr uint32_t kReplicateFlags = 1024;

// Elements larger than 4 bytes start at byte 8 instead of byte 4, so 8-byte elements lie at
// offsets that are multiples of 8. Every size and data address must use the same element size, or
// the entries are looked for in the wrong place.
uint32_t headerOf(uint32_t elemSize) {
    return elemSize > 4 ? fomVarrayHeaderLarge : fomVarrayHeaderSmall;
}

bool isOpen(const fomHandle *h) { return h->kind != fomHandleClosed && h->ocb != nullptr; }

// Does nothing for a handle that is already closed, so cleanup paths can call it without first
// asking whether the handle was opened.
void closeObject(fomHandle *h) {
    if (isOpen(h)) fomCloseObj(h, 0, fomGetWS());
}

template <typename T> T *bytesOf(const fomHandle *h) { return static_cast<T *>(h->data); }

// Keeps three outcomes apart: fomEnd for an absent varray, fomFailure when opening goes wrong,
// fomSuccess when the bytes can be used. Absent is tested first, because the next test sends every
// remaining slot value from fomVarrayNotOpen upwards to fomOpenVar.
fomResult openVarray(fomVCB *vcb) {
    if (vcb->handle.slot == fomVarrayAbsent) return fomEnd;
    if (vcb->handle.slot >= fomVarrayNotOpen) return fomOpenVar(vcb, fomGetWS());
    return fomSuccess;
}

// The count fills the first 4 bytes whatever the element size; with the 8-byte header the 4 bytes
// after it are left alone. The varray must be open.
void setCount(fomVCB *vcb, uint32_t n) { memcpy(fomVarBytes(vcb), &n, sizeof n); }

/* ---- Physical numbers in the root of a partition's system database ------------------- */

// The root of the partition's system database, open for update (its
// catalog container opened here; closeRoot closes both).
fomResult openRoot(uint16_t partition, fomHandle *root) {
    // On failure nothing stays open, so a caller returns at once without closeRoot. On success the
    // caller owes one closeRoot on every path.
    const uint16_t sysDb = fomSystemDBOf(partition);
    if (fomOpenCatOC(sysDb, kUpdate) != fomSuccess) return fomFailure;
    if (fomLookupDBRoot(root, sysDb, kUpdate) != fomSuccess) {
        fomCloseCatOC(sysDb, kUpdate);
        return fomFailure;
    }
    return fomSuccess;
}

void closeRoot(uint16_t partition, fomHandle *root) {
    // The root object lies in the catalog container, so it is closed first and the container after
    // it.
    closeObject(root);
    fomCloseCatOC(fomSystemDBOf(partition), kUpdate);
}

// Hands out released numbers before new ones, taking the last entry so that the list shrinks
// without moving the others. With the list {7, 12} the result is 12 and {7} remains; with an empty
// or absent list and hiOcId 40 the counter becomes 41 and 41 is the result. *physical is set only
// on success.
fomResult allocate_oc_num(uint16_t partition, uint32_t *physical) {
    fomHandle root;
    if (openRoot(partition, &root) != fomSuccess) return fomFailure;
    auto *r = bytesOf<fomDBRoot2>(&root);
    fomResult result = fomSuccess;
    // The varray is opened explicitly because fomUserVarNumEntries returns 0 for an absent list
    // and for a failed open alike. Only the absent list may fall through to the counter; a failure
    // must not, or listed numbers would be passed over.
    const fomResult open = openVarray(r->indexes);
    uint32_t n = open == fomSuccess ? fomUserVarNumEntries(r->indexes) : 0;
    if (open == fomFailure) {
        result = fomFailure;
    } else if (n > 0) {
        uint32_t last = 0;
        // The entry is read before the list is resized, since the resize may cut off the bytes
        // that hold it.
        memcpy(&last, static_cast<uint8_t *>(fomUserVarData(r->indexes, 4)) + 4 * (n - 1), 4);
        if (fomSizeUserVar(r->indexes, n - 1, 4, fomUserVarMinimum) == fomSuccess) *physical = last;
        else result = fomFailure;
    } else if (r->hiOcId >= fomMaxPhysicalOc) {
        fomErr(fomMsgNoMoreMovedOCs, int(fomMaxPhysicalOc));
        result = fomFailure;
    } else {
        // Reached only below the limit: a counter of 32765 still gives 32766, and the request
        // after that is refused.
        r->hiOcId++;
        *physical = r->hiOcId;
    }
    closeRoot(partition, &root);
    return result;
}

// 2163 when the partition has no physical number left to give (checked
// before a move changes anything).
fomResult check_oc_num_left(uint16_t partition) {
    fomHandle root;
    if (openRoot(partition, &root) != fomSuccess) return fomFailure;
    auto *r = bytesOf<fomDBRoot2>(&root);
    const fomResult open = openVarray(r->indexes);
    fomResult result = open == fomFailure ? fomFailure : fomSuccess;
    const uint32_t n = open == fomSuccess ? fomUserVarNumEntries(r->indexes) : 0;
    // Both sources must be exhausted for a refusal. With hiOcId at 32766 and one number on the
    // free list the move can still go ahead, because allocate_oc_num takes the listed number
    // without touching the counter.
    if (result == fomSuccess && n == 0 && r->hiOcId >= fomMaxPhysicalOc) {
        fomErr(fomMsgNoMoreMovedOCs, int(fomMaxPhysicalOc));
        result = fomFailure;
    }
    closeRoot(partition, &root);
    return result;
}

// Gives a number back in the way that lets allocate_oc_num find it again. With hiOcId 41,
// releasing 41 lowers the counter to 40 and leaves the list alone; releasing 12 appends 12 to the
// list. A number must be released once only, since the list is not searched for duplicates.
fomResult free_oc_num(uint16_t partition, uint32_t physical) {
    fomHandle root;
    if (openRoot(partition, &root) != fomSuccess) return fomFailure;
    auto *r = bytesOf<fomDBRoot2>(&root);
    fomResult result = fomSuccess;
    if (physical == r->hiOcId) {
        r->hiOcId--;
    } else {
        fomResult open = openVarray(r->indexes);
        // The first release into a partition finds no list, so one is made here with room for
        // three numbers and count 0. The append below then works the same way for a new list and
        // an old one.
        if (open == fomEnd) open = fomAllocateUserVar(r->indexes, fomUserVarFirstRoom, 4);
        const uint32_t n = open == fomSuccess ? fomUserVarNumEntries(r->indexes) : 0;
        if (open != fomSuccess ||
            fomSizeUserVar(r->indexes, n + 1, 4, fomUserVarMinimum) != fomSuccess) {
            result = fomFailure;
        } else {
            // The resize has already raised the count to n + 1, so the new entry belongs at index
            // n. The data address is fetched again after the resize, because the varray may have
            // moved.
            memcpy(static_cast<uint8_t *>(fomUserVarData(r->indexes, 4)) + 4 * n, &physical, 4);
        }
    }
    closeRoot(partition, &root);
    return result;
}

fomResult remove_oc_num_from_freelist(uint16_t partition, uint32_t physical) {
    fomHandle root;
    if (openRoot(partition, &root) != fomSuccess) return fomFailure;
    auto *r = bytesOf<fomDBRoot2>(&root);
    fomResult result = fomSuccess;
    const fomResult open = openVarray(r->indexes);
    if (open == fomFailure) {
        result = fomFailure;
    } else if (open == fomSuccess) {
        const uint32_t n = fomUserVarNumEntries(r->indexes);
        auto *entries = static_cast<uint8_t *>(fomUserVarData(r->indexes, 4));
        for (uint32_t i = 0; i < n; i++) {
            uint32_t v = 0;
            memcpy(&v, entries + 4 * i, 4);
            if (v != physical) continue;
            // Closes the gap and keeps the order of the others. With n = 4 and the match at index
            // 1, the 8 bytes of entries 2 and 3 move down by one place; for the last entry the
            // length is 0. The move must come before the resize, which drops the last place.
            memmove(entries + 4 * i, entries + 4 * (i + 1), 4 * (n - i - 1));
            result = fomSizeUserVar(r->indexes, n - 1, 4, fomUserVarMinimum);
            break;
        }
    }
    closeRoot(partition, &root);
    return result;
}

/* ---- Location records ------------------------------------------------------------------ */

// The record of (db, container) in partition's catalog, made with a new
// number or (reuse) with the given one taken off the free list.
fomResult createLocation(uint16_t partition, uint16_t db, uint16_t container, const char *name,
                         bool reuse, uint32_t *physical) {
    // Takes a number, creates the record, names it if a name is given, and last counts db in the
    // partition's references. Each step runs only if the ones before it succeeded, and nothing is
    // undone here on failure: the caller has to give up the transaction's work. With reuse set,
    // *physical is input; otherwise it is output.
    const uint16_t sysDb = fomSystemDBOf(partition);
    if (fomOpenCatOC(sysDb, kUpdate) != fomSuccess) return fomFailure;
    fomResult r = reuse ? remove_oc_num_from_freelist(partition, *physical)
                        : allocate_oc_num(partition, physical);
    fomHandle loc;
    if (r == fomSuccess) r = fomCreateOCLoc(sysDb, db, container, &loc);
    if (r == fomSuccess) {
        auto *l = bytesOf<fomOCLoc>(&loc);
        l->dbId = db;
        l->ocId = container;
        l->physical = *physical;
        if (name != nullptr && name[0] != '\0') {
            // The scope is given by its object id alone, so its handle is marked closed and has no
            // object behind it. The slot part of the id is the database number, which keeps the
            // names of different databases in separate scopes within one partition's catalog.
            fomHandle scope{};
            scope.kind = fomHandleClosed;
            scope.oid = fsmOID{sysDb, fomCatalogContainer, 0, db};
            r = fomNameObj(name, &loc, &scope);
        }
        closeObject(&loc);
    }
    if (r == fomSuccess) r = fomAddDBRefToLFD(partition, db);
    fomCloseCatOC(sysDb, kUpdate);
    return r;
}

// Deletes the record of (db, container) in partition's catalog and frees
// its number; keepRefs leaves db's partition references alone.
fomResult deleteLocation(uint16_t partition, uint16_t db, uint16_t container, bool keepRefs,
                         uint32_t *physical) {
    // Undoes what createLocation builds. fomOpenOCLoc leaves the partition's catalog container
    // open on success, and the close near the end pairs with that open.
    const uint16_t sysDb = fomSystemDBOf(partition);
    fomHandle loc;
    const fomResult found = fomOpenOCLoc(partition, db, container, &loc, kUpdate);
    if (found != fomSuccess) {
        // Absence is an error here, unlike in fomOpenOCLoc: the caller believes the container is
        // controlled by this partition, so a missing record means the catalog disagrees with it.
        if (found == fomEnd) fomErr(fomMsgMovedOCLost);
        return fomFailure;
    }
    // The number is copied out while the record is still open, because it is needed after the
    // record has been deleted.
    const uint32_t number = bytesOf<fomOCLoc>(&loc)->physical;
    fomResult r = free_oc_num(partition, number);
    if (r == fomSuccess) r = fomDeleteDBRefFromLFD(partition, db);
    if (r == fomSuccess && !keepRefs) r = fomDeleteLFDRefFromDB(db, partition);
    if (r == fomSuccess) r = fomDeleteOCLoc(sysDb, &loc);
    else closeObject(&loc);
    fomCloseCatOC(sysDb, kUpdate);
    // The number is handed back only when every step succeeded; after a failure the caller's
    // variable keeps its earlier value.
    if (r == fomSuccess && physical != nullptr) *physical = number;
    return r;
}

// Reads the controlling partition and the name (into the session's name
// buffer, empty when none) of a container from its catalog entry.
fomResult get_oc_data(uint16_t db, uint16_t container, uint16_t *partition) {
    // The name goes into a buffer shared by the whole session, and the next call overwrites it.
    // Callers that need the name later copy it at once, as fomMoveOC and fomReplOC do.
    fomSessionData *ws = fomGetWS();
    ws->nameBuffer[0] = '\0';
    fomHandle entry;
    if (fomOpenOCObj(db, container, &entry, kRead) != fomSuccess) return fomFailure;
    *partition = bytesOf<fomOC2>(&entry)->partition;
    uint16_t length = 0;
    // A name that cannot be fetched is treated as no name and does not fail the call. The buffer
    // is emptied again in case the attempt wrote part of a name.
    if (fomGetOCObjName(&entry, ws->nameBuffer, sizeof ws->nameBuffer, &length) != fomSuccess)
        ws->nameBuffer[0] = '\0';
    closeObject(&entry);
    fomCloseCatOC(db, kRead);
    return fomSuccess;
}

// The file of a partition's system database, the partition opened for
// update. It is asked of the storage manager by the file's own id: the
// object manager's database 1 is the boot partition's file, which for
// partition 0xFFFF (whose system database is database 1) in a session
// booted in another partition is not that partition's.
fsmFileDesc *partitionFile(uint16_t partition) {
    // The partition is opened first so that its system database's file can be found. Null means
    // that one of the two steps failed, and callers must test for it before they compare files.
    if (fomOpenLFD(partition, kUpdate) != fomSuccess) return nullptr;
    return fsmGetFileDescByDBwithSignal(fomSystemDBOf(partition));
}

// Reports the error, leaves a request for an abort with the storage manager and returns
// fomFailure, so a caller can write it as its return value. It is for failures after records or
// containers may have changed, where a plain failure would let the transaction go on with half of
// the work.
fomResult unrecoverable() {
    fomErr(fomMsgUnrecoverable);
    fsmOweSystemAbort(fomMsgUnrecoverable);
    return fomFailure;
}

}  // namespace

extern "C" {

/* ---- User varrays ------------------------------------------------------------------------ */

uint32_t fomUserVarNumEntries(fomVCB *vcb) {
    // An absent varray and one that cannot be opened both count as 0 entries. A caller that must
    // tell them apart opens the varray itself first.
    if (openVarray(vcb) != fomSuccess) return 0;
    uint32_t n = 0;
    memcpy(&n, fomVarBytes(vcb), sizeof n);
    return n;
}

// The address holds only until the varray is resized or closed, so it is fetched again after each
// fomSizeUserVar. elemSize must be the size the varray was made with, because it selects the
// header length.
void *fomUserVarData(fomVCB *vcb, uint32_t elemSize) {
    if (openVarray(vcb) != fomSuccess) return nullptr;
    return static_cast<uint8_t *>(fomVarBytes(vcb)) + headerOf(elemSize);
}

// Gives the size of the whole varray, header and unused room included, not the bytes in use.
uint32_t fomUserVarBytes(fomVCB *vcb) {
    if (openVarray(vcb) != fomSuccess) return 0;
    return uint32_t(fsmHanObjSize(&vcb->handle));
}

// Room for 3 entries of 4 bytes takes 4 + 3 * 4 = 16 bytes. Zeroing them all also sets the count
// to 0, so the varray starts out empty although it has room.
fomResult fomAllocateUserVar(fomVCB *vcb, uint32_t capacity, uint32_t elemSize) {
    const uint32_t size = headerOf(elemSize) + capacity * elemSize;
    if (fomNewVar(vcb, size, size) != fomSuccess) return fomFailure;
    memset(fomVarBytes(vcb), 0, size);
    return fomSuccess;
}

// Changes the count and resizes only when needed, so that single additions and removals seldom
// move data. With 4-byte elements and 16 bytes (3 entries), n = 4 needs 20, so the size becomes 4
// + 4 * (6 + 1) = 32. Going back to n = 3 needs 16, which is not below half of 32, so the size
// stays. The caller fills the added entries.
fomResult fomSizeUserVar(fomVCB *vcb, uint32_t n, uint32_t elemSize, uint32_t minimum) {
    if (openVarray(vcb) != fomSuccess) {
        fomErr(fomMsgNoSuchVarray);
        return fomFailure;
    }
    const uint32_t header = headerOf(elemSize);
    const uint32_t current = fomUserVarBytes(vcb);
    const uint32_t needed = header + n * elemSize;
    uint32_t size = current;
    // The product is cut to a whole number before 1 is added: n = 5 gives 7 + 1 = 8 entries. The
    // added 1 leaves spare room even for n = 1, where 1.5 is cut to 1.
    if (needed > current) size = header + elemSize * (uint32_t(n * 1.5) + 1);
    else if (needed < current / 2 && n + 1 >= minimum) size = header + elemSize * (n + 1);
    // The count is written only after the resize has succeeded, so a failed growth never leaves a
    // count larger than the room.
    if (size != current && fomResizeVar(vcb, size, size) != fomSuccess) return fomFailure;
    setCount(vcb, n);
    return fomSuccess;
}

// Leaves no spare room: 5 entries of 12 bytes take 8 + 60 = 68 bytes. The next growth through
// fomSizeUserVar therefore has to resize.
fomResult fomSizeUserVarExact(fomVCB *vcb, uint32_t n, uint32_t elemSize) {
    if (openVarray(vcb) != fomSuccess) {
        fomErr(fomMsgNoSuchVarray);
        return fomFailure;
    }
    const uint32_t size = headerOf(elemSize) + n * elemSize;
    if (fomUserVarBytes(vcb) == size) return fomSuccess;
    if (fomResizeVar(vcb, size, size) != fomSuccess) return fomFailure;
    setCount(vcb, n);
    return fomSuccess;
}

/* ---- Location records ---------------------------------------------------------------------- */

fomResult fomCreateMovedOCEntry(uint16_t partition, uint16_t db, uint16_t container,
                                uint32_t *physical) {
    return createLocation(partition, db, container, nullptr, false, physical);
}

fomResult fomCreateNamedOCEntry(uint16_t partition, uint16_t db, uint16_t container,
                                const char *name, uint32_t *physical) {
    return createLocation(partition, db, container, name, false, physical);
}

fomResult fomUndoDeleteOCLoc(uint16_t partition, uint16_t db, uint16_t container, uint32_t physical,
                             const char *name) {
    // The number is passed by address because createLocation reads it when reuse is set. The
    // address is that of this function's own parameter, so the caller's value cannot change.
    return createLocation(partition, db, container, name, true, &physical);
}

fomResult fomDeleteMovedOCEntry(uint16_t partition, uint16_t db, uint16_t container,
                                uint32_t *physical) {
    return deleteLocation(partition, db, container, false, physical);
}

fomResult fomDeleteGlobalMovedOCEntry(uint16_t db, uint16_t container, uint32_t *physical) {
    return deleteLocation(fomGetWS()->bootPartition, db, container, true, physical);
}

fomResult fomDeleteOCLocKeepRefs(uint16_t partition, uint16_t db, uint16_t container,
                                 uint32_t *physical) {
    return deleteLocation(partition, db, container, true, physical);
}

fomResult fomUndoCreateOCLoc(uint16_t partition, uint16_t db, uint16_t container) {
    return deleteLocation(partition, db, container, true, nullptr);
}

// On success two things are open, the record and the partition's catalog container. The caller
// closes the record first and then the container, in the mode it passed here. An absent record is
// returned as fomEnd without an error signalled in this function.
fomResult fomOpenOCLoc(uint16_t partition, uint16_t db, uint16_t container, fomHandle *out,
                       uint8_t mode) {
    const uint16_t sysDb = fomSystemDBOf(partition);
    if (fomOpenCatOC(sysDb, mode) != fomSuccess) return fomFailure;
    const fomResult r = fomProbeOCLoc(out, sysDb, db, container, mode);
    if (r != fomSuccess) fomCloseCatOC(sysDb, mode);
    return r;
}

fomResult fomGetPhysOcNum(uint16_t partition, uint16_t db, uint16_t container, uint32_t *physical) {
    fomHandle loc;
    const fomResult r = fomOpenOCLoc(partition, db, container, &loc, kRead);
    // fomEnd is passed on unchanged, so a caller can ask whether a partition holds a record at
    // all. Nothing is left open in that case, and *physical is not written.
    if (r != fomSuccess) return r;
    *physical = bytesOf<fomOCLoc>(&loc)->physical;
    closeObject(&loc);
    fomCloseCatOC(fomSystemDBOf(partition), kRead);
    return fomSuccess;
}

/* ---- Moves --------------------------------------------------------------------------------- */

fomResult fomMoveOC(uint16_t db, uint16_t container, uint16_t target) {
    const fsmCallBracket call;
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) {
        fomErr(fomMsgNoSessionBlock);
        return fomFailure;
    }
    if (container == fomCatalogContainer) {
        fomErr(fomMsgMoveCatalogOC, int(db), int(container));
        return fomFailure;
    }
    fomDBEntry *e = nullptr;
    if (fomGetDB(db, kUpdate, &e) != fomSuccess) return fomFailure;
    fsmFileDesc *dbFile = e->fileDesc;
    // The exclusive lock is taken before the catalog entry is read, so the controlling partition
    // found below cannot be changed by another transaction while the move is prepared. Sessions
    // that run without locking skip it.
    if (ws->locking && !fsmLockOcExt(dbFile, db, container, fomLockX)) return fomFailure;
    uint16_t old = 0;
    if (get_oc_data(db, container, &old) != fomSuccess) return fomFailure;
    char name[fomNameBufferSize];
    // Copied out of the session's buffer, because the name is needed again for the new record and
    // for the storage move, after many other calls.
    memcpy(name, ws->nameBuffer, sizeof name);
    const char *givenName = name[0] != '\0' ? name : nullptr;

    // Partition 0 stands for the database's own file. Comparing files instead of partition numbers
    // covers both refusals at once: old and target both 0, or both the same partition.
    fsmFileDesc *from = old != 0 ? partitionFile(old) : dbFile;
    fsmFileDesc *to = target != 0 ? partitionFile(target) : dbFile;
    if (from == nullptr || to == nullptr) return fomFailure;
    if (from == to) {
        fomErr(fomMsgAlreadyThere, int(db), int(container));
        return fomFailure;
    }
    // A target without a physical number left refuses the move before
    // anything changes.
    if (target != 0 && check_oc_num_left(target) != fomSuccess) return fomFailure;
    // From here on every failure leaves records or containers half moved:
    // the transaction is aborted.
    uint32_t fromPhysical = container;
    // In the database's own file the physical number is the container number itself, so the
    // initial value already fits and there is no record to delete. The reference from db to the
    // old partition is kept for now and goes at the end, once the container has left.
    if (old != 0 && fomDeleteOCLocKeepRefs(old, db, container, &fromPhysical) != fomSuccess)
        return unrecoverable();
    uint32_t toPhysical = container;
    const uint16_t targetDb = target != 0 ? fomSystemDBOf(target) : 0;
    if (target != 0) {
        // The target's catalog container is held open across both the new record and the storage
        // move; createLocation opens and closes it once more inside this.
        if (fomOpenCatOC(targetDb, kUpdate) != fomSuccess) return unrecoverable();
        if (createLocation(target, db, container, givenName, false, &toPhysical) != fomSuccess) {
            fomCloseCatOC(targetDb, kUpdate);
            return unrecoverable();
        }
    }
    // Leaving the database's own file, the file keeps an entry with root
    // page 0 that sends an open to the catalog; coming back, the new copy
    // takes that entry over.
    uint32_t flags = fsmDeleteToMoved;
    // The two extra flags never meet, since old and target both 0 was refused above. Own file to
    // partition 4 adds fsmDeleteKeepEntry, 4 back to the own file adds fsmCreateChangeEntry, and 4
    // to 5 adds neither.
    if (old == 0) flags |= fsmDeleteKeepEntry;
    if (target == 0) flags |= fsmCreateChangeEntry;
    const bool moved = fsmMoveOc(db, container, from, fromPhysical, to, toPhysical,
                                 const_cast<char *>(givenName), flags) == fsmOK;
    if (target != 0) fomCloseCatOC(targetDb, kUpdate);
    if (!moved || !fsmLogMoveOc(db, container, 0, old, target)) return unrecoverable();

    fomHandle entry;
    if (fomOpenOCObj(db, container, &entry, kUpdate) != fomSuccess) return unrecoverable();
    // The catalog entry is switched only after the pages have moved and the move has been logged.
    // This field is what get_oc_data reads, so it decides where the next move starts from.
    bytesOf<fomOC2>(&entry)->partition = target;
    closeObject(&entry);
    fomResult r = fomSuccess;
    if (target != 0) r = fomAddLFDRefToDB(db, target);
    if (r == fomSuccess && old != 0) r = fomDeleteLFDRefFromDB(db, old);
    fomCloseCatOC(db, kUpdate);
    return r;
}

fomResult fomReturnOC(uint16_t db, uint16_t container) { return fomMoveOC(db, container, 0); }

// Leaves the container where it is and makes a second copy of it in the partition's file, so the
// container's own catalog entry is not changed. An earlier image is deleted and copied afresh. The
// storage manager is asked for the source, which may itself be a partition's file.
fomResult fomReplOC(uint16_t db, uint16_t container, uint16_t partition) {
    const fsmCallBracket call;
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) {
        fomErr(fomMsgNoSessionBlock);
        return fomFailure;
    }
    char name[fomNameBufferSize] = "";
    // The catalog container is not looked up in the catalog, so its name stays empty, and
    // createLocation treats an empty name as none.
    if (container != fomCatalogContainer) {
        uint16_t controller = 0;
        if (get_oc_data(db, container, &controller) != fomSuccess) return fomFailure;
        memcpy(name, ws->nameBuffer, sizeof name);
    }
    // Here the database is in the low half and the container in the high half: database 5,
    // container 3 gives 0x00030005. This is the reverse of the location record's key, which has
    // the database in the high half.
    const uint32_t dbOc = uint32_t(db) | uint32_t(container) << 16;
    fsmFileDesc *from = nullptr;
    uint32_t fromPhysical = 0;
    // The source is opened for the question when it is not open; a
    // catalog container opened here is closed again (its opens nest).
    const bool opened = fsmOcOpenMode(db, container) == 0;
    if (opened && fomOpenOC(dbOc, nullptr, kRead) != fomSuccess) return fomFailure;
    const bool found = fsmGetOcFileAndOcNum(db, container, &from, &fromPhysical) == fsmOK;
    if (opened && container == fomCatalogContainer) fomCloseCatOC(db, kRead);
    if (!found) return fomFailure;
    if (partition == 0) {
        fomErr(fomMsgReplicateToZero);
        return fomFailure;
    }
    fsmFileDesc *to = partitionFile(partition);
    if (to == nullptr) return fomFailure;
    if (to == from) {
        fomErr(fomMsgAlreadyThere, int(db), int(container));
        return fomFailure;
    }
    const uint16_t sysDb = fomSystemDBOf(partition);
    if (sysDb == db) {
        // Database 1's containers live in partition 0xFFFF's file under
        // their own numbers, with no location record there: that catalog
        // is database 1's own, where a location record would take the key
        // of the container's entry. Their image there is replaced in place
        // (a session booted in another partition changed them), or made
        // when the container is new.
        const int there = fsmOcPhysicalListed(to, container);
        if (there < 0 ||
            (there == 1 && fsmDeleteOcPhysical(to, container, db, container, nullptr,
                                               kDeleteOldImage) != fsmOK) ||
            fsmReplOc(db, container, from, fromPhysical, to, container, kReplicateFlags) != fsmOK)
            return unrecoverable();
        return fomSuccess;
    }
    if (fomOpenCatOC(sysDb, kUpdate) != fomSuccess) return fomFailure;
    fomHandle earlier;
    // Only the result is used, to learn whether an image exists. fomEnd means there is none and is
    // no error, so only fomFailure stops the work, at a point where nothing has changed yet.
    const fomResult probed = fomProbeOCLoc(&earlier, sysDb, db, container, 0);
    if (probed == fomFailure) {
        fomCloseCatOC(sysDb, kUpdate);
        return fomFailure;
    }
    const bool hadImage = probed == fomSuccess;
    if (hadImage) {
        uint32_t oldPhysical = 0;
        // The record goes first because it yields the physical number under which the old image's
        // pages are deleted. The released number is then free again, and createLocation below may
        // hand out the same one for the new image.
        if (fomDeleteOCLocKeepRefs(partition, db, container, &oldPhysical) != fomSuccess ||
            fsmDeleteOcPhysical(to, oldPhysical, db, container, nullptr, kDeleteOldImage) !=
                fsmOK) {
            fomCloseCatOC(sysDb, kUpdate);
            return unrecoverable();
        }
    }
    uint32_t toPhysical = 0;
    const bool copied = createLocation(partition, db, container, name, false, &toPhysical) ==
                            fomSuccess &&
                        fsmReplOc(db, container, from, fromPhysical, to, toPhysical,
                                  kReplicateFlags) == fsmOK;
    fomCloseCatOC(sysDb, kUpdate);
    if (!copied) return unrecoverable();
    // The partition is counted once per image in db's references. A replaced image was counted
    // when it was first made, and its deletion above kept that reference, so counting again would
    // leave one too many.
    if (!hadImage) {
        if (fomOpenCatOC(db, kUpdate) != fomSuccess) return unrecoverable();
        const fomResult counted = fomAddLFDRefToDB(db, partition);
        fomCloseCatOC(db, kUpdate);
        if (counted != fomSuccess) return unrecoverable();
    }
    return fomSuccess;
}

/* ---- Dumps --------------------------------------------------------------------------------- */

void fomDoPrintFreeOCIDs(FILE *stream, fomVCB *list, int indent) {
    fomDebugIndent(stream, indent);
    fprintf(stream, "FreeOCIDs:\n");
    // The heading is already printed at this point, so an absent or unreadable list shows as a
    // heading with no numbers under it.
    if (list == nullptr || openVarray(list) != fomSuccess) return;
    const uint32_t n = fomUserVarNumEntries(list);
    const auto *entries = static_cast<const uint8_t *>(fomUserVarData(list, 4));
    for (uint32_t i = 0; i < n; i++) {
        uint32_t v = 0;
        memcpy(&v, entries + 4 * i, 4);
        fomDebugIndent(stream, indent + 1);
        fprintf(stream, "%d\n", int(v));
    }
}

void fomPrintFreeOCIDs(fomVCB *list) { fomDoPrintFreeOCIDs(stdout, list, 1); }

}  // extern "C"
