// Partition references, the removal list and the images of database 1's
// containers in the partitions.
#include "objects/fom_pref.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "objects/fom_boot.h"
#include "objects/fom_cat.h"
#include "objects/fom_catcls.h"
#include "objects/fom_db.h"
#include "objects/fom_debug.h"
#include "objects/fom_iter.h"
#include "objects/fom_lfd.h"
#include "objects/fom_obj.h"
#include "objects/fom_oc.h"
#include "objects/fom_ocloc.h"
#include "objects/fom_sdb.h"
#include "objects/fom_session.h"
#include "objects/fom_tran.h"
#include "objects/fom_var.h"
#include "platform/fst.h"
#include "storage/containers/fsm_cont.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/io/fsm_ctrl.h"
#include "transactions/flm.h"
#include "transactions/fsm_lock.h"
#include "transactions/fsm_logfmt.h"
#include "transactions/fsm_recover.h"

namespace {

constexpr uint8_t kRead = 1;
constexpr uint8_t kUpdate = 2;
constexpr uint32_t kEntrySize = sizeof(fomSDBEnt);
// Deleting the image of a container in another partition: the storage
// manager's flag for that step.
constexpr uint32_t kDeleteImage = 4;
// Lock level of a container resource.
constexpr uint32_t kContainerLevel = 2;

static_assert(sizeof(fomSDBEnt) == 8, "reference list entry");

void closeObject(fomHandle *h) {
    if (h->kind != fomHandleClosed && h->ocb != nullptr) fomCloseObj(h, 0, fomGetWS());
}

fomSDBEnt *entriesOf(fomVCB *list) {
    return static_cast<fomSDBEnt *>(fomUserVarData(list, kEntrySize));
}

// 2000 open, 2001 absent, 0.
fomResult openList(fomVCB *list) {
    if (list == nullptr || list->handle.slot == fomVarrayAbsent) return fomEnd;
    if (list->handle.slot >= fomVarrayNotOpen) return fomOpenVar(list, fomGetWS());
    return fomSuccess;
}

// Binary search: true when found; index is the entry's, or that of the
// first entry with a larger id.
bool find_entry(fomVCB *list, uint16_t id, uint32_t *index) {
    const uint32_t n = fomUserVarNumEntries(list);
    const fomSDBEnt *e = entriesOf(list);
    uint32_t low = 0, high = n;
    while (low < high) {
        const uint32_t mid = (low + high) / 2;
        if (e[mid].id < id) low = mid + 1;
        else high = mid;
    }
    *index = low;
    return low < n && e[low].id == id;
}

fomResult insert_entry(fomVCB *list, uint16_t id) {
    fomResult open = openList(list);
    if (open == fomEnd) open = fomAllocateUserVar(list, fomUserVarFirstRoom, kEntrySize);
    if (open != fomSuccess) return fomFailure;
    uint32_t at = 0;
    if (find_entry(list, id, &at)) {
        entriesOf(list)[at].count++;
        return fomSuccess;
    }
    const uint32_t n = fomUserVarNumEntries(list);
    if (fomSizeUserVar(list, n + 1, kEntrySize, fomUserVarMinimum) != fomSuccess) return fomFailure;
    fomSDBEnt *e = entriesOf(list);
    memmove(e + at + 1, e + at, (n - at) * kEntrySize);
    memset(e + at, 0, kEntrySize);
    e[at].id = id;
    e[at].count = 1;
    return fomSuccess;
}

fomResult delete_entry(fomVCB *list, uint16_t id) {
    const fomResult open = openList(list);
    if (open != fomSuccess) return open;
    uint32_t at = 0;
    if (!find_entry(list, id, &at)) return fomEnd;
    fomSDBEnt *e = entriesOf(list);
    if (--e[at].count > 0) return fomSuccess;
    const uint32_t n = fomUserVarNumEntries(list);
    memmove(e + at, e + at + 1, (n - at - 1) * kEntrySize);
    return fomSizeUserVar(list, n - 1, kEntrySize, fomUserVarMinimum);
}

// The first id above after: 2000, 2001 at the end or for an absent list.
fomResult next_entry(fomVCB *list, uint16_t after, uint16_t *next) {
    const fomResult open = openList(list);
    if (open != fomSuccess) return open;
    const uint32_t n = fomUserVarNumEntries(list);
    const fomSDBEnt *e = entriesOf(list);
    for (uint32_t i = 0; i < n; i++) {
        if (e[i].id > after) {
            *next = e[i].id;
            return fomSuccess;
        }
    }
    return fomEnd;
}

// The root holding a list: a partition's FD root (its database
// references) or a database's root (its partition references), with its
// catalog container open in mode; the list is handed to change, the root
// and the catalog container closed again.
template <typename Change>
fomResult withList(bool partitionRoot, uint16_t owner, uint8_t mode, Change change) {
    const uint16_t catalog = partitionRoot ? fomSystemDBOf(owner) : owner;
    if (fomOpenCatOC(catalog, mode) != fomSuccess) return fomFailure;
    fomHandle root;
    const fomResult found = partitionRoot ? fomLookupFDRoot(catalog, &root, mode)
                                          : fomLookupDBRoot(&root, catalog, mode);
    if (found != fomSuccess) {
        fomCloseCatOC(catalog, mode);
        return fomFailure;
    }
    fomVCB *list = partitionRoot ? static_cast<fomRoot2 *>(root.data)->sdbEntries
                                 : static_cast<fomDBRoot2 *>(root.data)->sdbEntries;
    const fomResult r = change(list);
    closeObject(&root);
    fomCloseCatOC(catalog, mode);
    return r;
}

fomResult countDown(bool partitionRoot, uint16_t owner, uint16_t id, fomMsg missing) {
    const fomResult r = withList(partitionRoot, owner, kUpdate,
                                 [&](fomVCB *list) { return delete_entry(list, id); });
    if (r == fomEnd) {
        fomErr(missing);
        return fomFailure;
    }
    return r;
}

// Iterators over a list: the owner in catalogDb, which list in subKind,
// the current id in position.db.
enum { kLFDforDB = 1, kSDBforLFD = 2 };

fomResult iterStep(fomItHandle *it, fomHandle *item) {
    uint16_t next = 0;
    const fomResult r = withList(it->subKind == kSDBforLFD, it->catalogDb, kRead,
                                 [&](fomVCB *list) {
                                     return next_entry(list, it->position.db, &next);
                                 });
    memset(item, 0, sizeof *item);
    if (r == fomFailure) {
        it->status = 0;
        return fomFailure;
    }
    if (r == fomEnd) {
        it->status = fomEnd;
        return fomEnd;
    }
    it->position.db = next;
    item->kind = fomHandleClosed;
    item->oid = fsmOID{next, 0, 0, 0};
    it->status = fomSuccess;
    return fomSuccess;
}

fomResult iterStart(uint16_t owner, int kind, fomItHandle *it, fomHandle *item) {
    memset(it, 0, sizeof *it);
    it->catalogDb = owner;
    it->subKind = uint16_t(kind);
    return iterStep(it, item);
}

// The session's partitions (fom_pref.h), ascending; joined: those that
// joined the list since it was read (created or put back in this
// transaction).
struct PartitionList {
    std::vector<uint16_t> ids;
    std::vector<uint16_t> joined;
};

// Null while unknown.
PartitionList *knownPartitions(fomSessionData *ws) {
    return ws != nullptr ? static_cast<PartitionList *>(ws->partitions) : nullptr;
}

bool inList(const std::vector<uint16_t> &list, uint16_t id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

// Whether the undo in progress may leave partition p out. p's copy of
// database 1's containers is still the one from before the undone
// transaction when the transaction purged p and never reached p for
// update (its journal holds no CONNECT of p for update): a purge drops
// its partitions before the catalog's close and touches none of their
// files. The undo gives the other
// partitions that same catalog back, so a p that cannot be reached now
// owes nothing when it is reached again, and an abort must not fail for
// it.
bool purgedAndUntouched(const fomSessionData *ws, uint16_t p) {
    const fsmRecoverLists *lists = ws->abortRecoveryLists;
    bool purged = false;
    for (const fsmOMRecList *e = lists->omList; e != nullptr && !purged; e = e->next)
        purged = e->kind == FSM_LOG_PURGEAPS && e->record->nukeLfd.lfdId == p;
    if (!purged) return false;
    for (const fsmRecLfdNode *n = lists->partitions; n != nullptr; n = n->next)
        if (n->ref.lfdId == fomSystemDBOf(p) && n->ref.upgraded) return false;
    return true;
}

// The partitions the image operations visit: every partition of the FD
// but the one left out (and the boot partition when asked), those being
// removed and, during an undo, those whose system database the undone
// transaction added and those it purged and may leave out
// (purgedAndUntouched) that cannot be reached (and, when asked, those that
// joined the list in this transaction). While the session's list is unknown the boot partition is
// the only one.
fomResult partitionsToVisit(uint16_t leaveOut, bool skipBoot, std::vector<uint16_t> *out,
                            bool skipJoined = false) {
    fomSessionData *ws = fomGetWS();
    const PartitionList *known = knownPartitions(ws);
    std::vector<uint16_t> all;
    if (known != nullptr) all = known->ids;
    else all.push_back(ws != nullptr ? ws->bootPartition : uint16_t(fomNoBootPartition));
    for (uint16_t p : all) {
        if (p == leaveOut || (skipBoot && ws != nullptr && p == ws->bootPartition)) continue;
        if (skipJoined && known != nullptr && inList(known->joined, p)) continue;
        if (fomOnNukeLFDList(p)) continue;
        if (ws != nullptr && ws->abortRecoveryLists != nullptr &&
            fomIsDBOnAddDBList(fomSystemDBOf(p)))
            continue;
        // Out of reach (fomOpenReplController's 2002, its errors dropped).
        if (ws != nullptr && ws->abortRecoveryLists != nullptr && purgedAndUntouched(ws, p) &&
            fomOpenReplController(fomSystemDBOf(p), kUpdate) == fomPositionSet)
            continue;
        out->push_back(p);
    }
    return fomSuccess;
}

// Database 1's containers have no image beside their own: an FD whose
// only partition is the boot partition, a session that has not opened its
// FD, or a storage manager running without an object manager.
bool singleImage() {
    const PartitionList *known = knownPartitions(fomGetWS());
    if (known == nullptr || known->ids.empty()) return true;
    return known->ids.size() == 1 && known->ids[0] == fomGetWS()->bootPartition;
}

template <typename Visit>
fomResult visitPartitions(uint16_t leaveOut, bool skipBoot, Visit visit, bool skipJoined = false) {
    std::vector<uint16_t> partitions;
    if (partitionsToVisit(leaveOut, skipBoot, &partitions, skipJoined) != fomSuccess)
        return fomFailure;
    for (uint16_t p : partitions)
        if (visit(p) != fomSuccess) return fomFailure;
    return fomSuccess;
}

// Opens partition p for the image operations. The boot partition that an
// abort's undo finds closed (the abort empties the table of partitions)
// is open all the same: its system database is the session's database 1
// file, reopened with the boot controller, and connecting it anew would
// take the session's own journal a second time.
// A partition that cannot be opened (out of reach, offline) stops the
// change: its copy of database 1's containers would be left behind the
// others, and a session booted there would go on reading it (the weights
// of images among it, on which it would count its own quorum) and copy it
// over the newer ones at its next change.
fomResult openForImages(uint16_t p, uint8_t mode) {
    fomSessionData *ws = fomGetWS();
    if (ws != nullptr && p == ws->bootPartition && fomIsFDOpen(p, nullptr) != fomSuccess)
        return fomSuccess;
    if (ws != nullptr) ws->partitionUnavailable = 0;
    if (fomOpenLFD(p, mode) == fomSuccess) return fomSuccess;
    if (ws != nullptr && ws->partitionUnavailable) fomErr(fomMsgCatalogNeedsPartition, int(p));
    return fomFailure;
}

// The file of a partition's system database, the partition open in mode.
// It is asked of the storage manager by the file's own id: the object
// manager's database 1 is the boot partition's file, which for partition
// 0xFFFF (whose system database is database 1) in a session booted in
// another partition is not that partition's.
fsmFileDesc *openedFile(uint16_t partition, uint8_t mode) {
    if (openForImages(partition, mode) != fomSuccess) return nullptr;
    return fsmGetFileDescByDBwithSignal(fomSystemDBOf(partition));
}

bool isUpdateMode(int mode) {
    return mode == flmIC || mode == flmC || mode == flmIX || mode == flmX;
}

struct ContainerLockRequest {
    alignas(flmLockArg) unsigned char bytes[sizeof(flmLockArg) + sizeof(flmReqEntry)];
    ContainerLockRequest(uint32_t resourceId, uint16_t db, uint16_t container, int mode, int wait) {
        memset(bytes, 0, sizeof bytes);
        arg()->wait = uint32_t(wait);
        arg()->count = 1;
        flmReqEntry &e = arg()->entries[0];
        e.resource.level = kContainerLevel;
        e.resource.ids[0] = resourceId;
        e.resource.ids[1] = db;
        e.resource.ids[2] = container;
        e.mode = uint32_t(mode);
    }
    flmLockArg *arg() { return reinterpret_cast<flmLockArg *>(bytes); }
};

fomResult lockAt(uint16_t partition, uint32_t resourceId, uint16_t db, uint16_t container,
                 int mode) {
    fsmFileDesc *fd = openedFile(partition, isUpdateMode(mode) ? kUpdate : kRead);
    if (fd == nullptr) return fomFailure;
    ContainerLockRequest request(resourceId, db, container, mode, fsmLockReqCtrl());
    return fsmLockArg(fd, request.arg(), 1) == 0 ? fomSuccess : fomFailure;
}

}  // namespace

extern "C" {

/* ---- Reference lists ------------------------------------------------------------------- */

fomResult fomAddDBRefToLFD(uint16_t partition, uint16_t db) {
    const fomResult r = withList(true, partition, kUpdate,
                                 [&](fomVCB *list) { return insert_entry(list, db); });
    fomSessionData *ws = fomGetWS();
    if (r == fomSuccess && partition == ws->bootPartition && ws->containerCache != nullptr)
        return fomUpdateSDBCache(db);
    return r;
}

fomResult fomDeleteDBRefFromLFD(uint16_t partition, uint16_t db) {
    return countDown(true, partition, db, fomMsgDBRefMissing);
}

fomResult fomAddLFDRefToDB(uint16_t db, uint16_t partition) {
    return withList(false, db, kUpdate,
                    [&](fomVCB *list) { return insert_entry(list, partition); });
}

fomResult fomDeleteLFDRefFromDB(uint16_t db, uint16_t partition) {
    return countDown(false, db, partition, fomMsgLFDRefMissing);
}

uint32_t fomRefCount(fomVCB *list, uint16_t id) {
    if (openList(list) != fomSuccess) return 0;
    uint32_t at = 0;
    return find_entry(list, id, &at) ? entriesOf(list)[at].count : 0;
}

fomResult fomIterLFDforDB(uint16_t db, fomItHandle *it, fomHandle *item) {
    return iterStart(db, kLFDforDB, it, item);
}
fomResult fomNextLFDforDB(fomItHandle *it, fomHandle *item) { return iterStep(it, item); }
fomResult fomIterSDBforLFD(uint16_t partition, fomItHandle *it, fomHandle *item) {
    return iterStart(partition, kSDBforLFD, it, item);
}
fomResult fomNextSDBforLFD(fomItHandle *it, fomHandle *item) { return iterStep(it, item); }

/* ---- The session's partitions ------------------------------------------------------------ */

fomResult fomReadPartitions(void) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) return fomFailure;
    fomForgetPartitions();
    auto *list = new (std::nothrow) PartitionList();
    if (list == nullptr) {
        fomErr(fomMsgNoCacheMemory);
        return fomFailure;
    }
    if (fomOpenCatOC(fomGlobalDB, kRead) != fomSuccess) {
        delete list;
        return fomFailure;
    }
    fomResult result = fomSuccess;
    try {
        // Catalog order is ascending: the key is the id shifted up.
        for (uint16_t p = 0;;) {
            fomHandle h;
            const fomResult r = fomCatNextLFDEntry(&p, &h, 0);
            if (r == fomEnd) break;
            if (r != fomSuccess) {
                result = fomFailure;
                break;
            }
            list->ids.push_back(p);
        }
    } catch (const std::bad_alloc &) {
        fomErr(fomMsgNoCacheMemory);
        result = fomFailure;
    }
    if (fomCloseCatOC(fomGlobalDB, kRead) != fomSuccess) result = fomFailure;
    if (result != fomSuccess) {
        delete list;
        return fomFailure;
    }
    ws->partitions = list;
    return fomSuccess;
}

fomResult fomAddPartition(uint16_t partition) {
    PartitionList *list = knownPartitions(fomGetWS());
    if (list == nullptr) return fomSuccess;
    const auto at = std::lower_bound(list->ids.begin(), list->ids.end(), partition);
    if (at != list->ids.end() && *at == partition) return fomSuccess;
    try {
        list->ids.insert(at, partition);
        list->joined.push_back(partition);
    } catch (const std::bad_alloc &) {
        fomForgetPartitions();
        fomErr(fomMsgNoCacheMemory);
        return fomFailure;
    }
    return fomSuccess;
}

void fomDropPartition(uint16_t partition) {
    PartitionList *list = knownPartitions(fomGetWS());
    if (list == nullptr) return;
    const auto at = std::lower_bound(list->ids.begin(), list->ids.end(), partition);
    if (at != list->ids.end() && *at == partition) list->ids.erase(at);
}

void fomForgetPartitions(void) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) return;
    delete knownPartitions(ws);
    ws->partitions = nullptr;
}

/* ---- The removal list ------------------------------------------------------------------- */

fomResult fomAddToNukeLFDList(uint16_t partition) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) return fomFailure;
    if (ws->removalList == nullptr) {
        ws->removalList = fst_init_table(fst_numcmp, fst_numhash);
        if (ws->removalList == nullptr) return fomFailure;
    }
    if (!fst_lookup(ws->removalList, fst_key(partition), nullptr) &&
        fst_insert(ws->removalList, fst_key(partition), nullptr) < 0)
        return fomFailure;
    return fomSuccess;
}

int fomOnNukeLFDList(uint16_t partition) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr || ws->removalList == nullptr) return 0;
    return fst_lookup(ws->removalList, fst_key(partition), nullptr) ? 1 : 0;
}

void fomClearNukeLFDList(void) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr || ws->removalList == nullptr) return;
    fst_free_table(ws->removalList);
    ws->removalList = nullptr;
}

/* ---- Images of database 1's containers -------------------------------------------------- */

int fomUpdateOtherReplicas(uint32_t dbId, uint32_t ocId, uint32_t fileDbId) {
    if (singleImage()) return fomSuccess;
    const uint16_t leaveOut = fomPartitionOfController(fileDbId);
    return visitPartitions(leaveOut, false, [&](uint16_t p) -> fomResult {
        if (openForImages(p, kUpdate) != fomSuccess) return fomFailure;
        return fomReplOC(uint16_t(dbId), uint16_t(ocId), p);
    });
}

fomResult fomDeleteOtherRepls(uint16_t db, uint16_t container) {
    if (singleImage()) return fomSuccess;
    return visitPartitions(0, true, [&](uint16_t p) -> fomResult {
        fsmFileDesc *fd = openedFile(p, kUpdate);
        if (fd == nullptr) return fomFailure;
        // Partition 0xFFFF's file holds database 1's containers under their
        // own numbers, without location records (fomReplOC).
        uint32_t physical = container;
        if (fomSystemDBOf(p) != db &&
            fomDeleteOCLocKeepRefs(p, db, container, &physical) != fomSuccess)
            return fomFailure;
        return fsmDeleteOcPhysical(fd, physical, db, container, nullptr, kDeleteImage) == fsmOK
                   ? fomSuccess
                   : fomFailure;
    });
}

int fomLockOtherRepls(uint32_t dbId, uint32_t ocId, uint32_t fileDbId, int lockMode, int) {
    fomSessionData *ws = fomGetWS();
    // A storage manager running without an object manager has one image.
    if (singleImage() || ws->imageLockOnePartition || !ws->locking) return fomSuccess;
    return visitPartitions(fomPartitionOfController(fileDbId), false, [&](uint16_t p) -> fomResult {
        return lockAt(p, ws->fdNumber, uint16_t(dbId), uint16_t(ocId), lockMode);
    });
}

fomResult fomLockAllReplsIndex(uint16_t db, uint16_t container, uint32_t, uint32_t resourceId,
                               int lockMode) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr || !ws->locking) return fomSuccess;
    return visitPartitions(0, false, [&](uint16_t p) -> fomResult {
        return lockAt(p, resourceId, db, container, lockMode);
    });
}

int fomUnlockAllRepls(uint32_t dbId, uint32_t ocId, uint32_t fileDbId, uint32_t *timestamp) {
    fomSessionData *ws = fomGetWS();
    const uint16_t given = fomPartitionOfController(fileDbId);
    // The given partition's file is the one the storage manager closes:
    // it is reached by its id, without opening the partition again.
    auto unlockAt = [&](uint16_t p) -> fomResult {
        fsmFileDesc *fd = p == given ? fsmGetFileDescByDB(fileDbId) : openedFile(p, kRead);
        if (fd == nullptr) return fomFailure;
        auto *ts = p == given ? reinterpret_cast<fsmOcTimestamp *>(timestamp) : nullptr;
        return fsmUnlockOc(fd, dbId, ocId, ts) ? fomSuccess : fomFailure;
    };
    if (singleImage() || ws->imageLockOnePartition) return unlockAt(given);
    if (unlockAt(given) != fomSuccess) return fomFailure;
    // A partition that joined in this transaction may hold no lock of a
    // container locked before it joined; what it holds goes at the
    // transaction's end.
    return visitPartitions(given, false, unlockAt, true);
}

fomResult fomUnlockAllReplsIndex(uint16_t db, uint16_t container, uint32_t resourceId) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr || !ws->locking) return fomSuccess;
    return visitPartitions(0, false, [&](uint16_t p) -> fomResult {
        fsmFileDesc *fd = openedFile(p, kRead);
        if (fd == nullptr) return fomFailure;
        ContainerLockRequest request(resourceId, db, container, flmX, fsmLockReqCtrl());
        return fsmUnLockArg(fd, request.arg(), 1) == 0 ? fomSuccess : fomFailure;
    });
}

int fomOpenAllPartitions(void) {
    // Without partitions (or without an object manager) the boot
    // partition is the one whose system database the caller is working
    // in: it is open.
    if (singleImage()) return fomSuccess;
    return visitPartitions(0, false,
                           [&](uint16_t p) -> fomResult { return openForImages(p, kUpdate); });
}

fomResult fomOpenReachablePartitions(uint8_t mode) {
    return visitPartitions(0, false, [&](uint16_t p) -> fomResult {
        const uint16_t id = fomSystemDBOf(p);
        const int r = fomOpenReplController(id, mode);
        if (r == fomPositionSet) {
            fsmAddToDownLFDTable(id);
            return fomSuccess;
        }
        return r == fomSuccess ? fomSuccess : fomFailure;
    });
}

void fomSetImageLockingOnePartition(int on) {
    fomSessionData *ws = fomGetWS();
    if (ws != nullptr) ws->imageLockOnePartition = on ? 1 : 0;
}

uint32_t fomNumAPs(void) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) return 0;
    if (fomOpenCatOC(fomGlobalDB, kRead) != fomSuccess) return 0;
    uint32_t count = 0;
    uint16_t p = 0;
    for (;;) {
        fomHandle h;
        const fomResult r = fomCatNextLFDEntry(&p, &h, 0);
        if (r == fomEnd) break;
        if (r != fomSuccess) {
            count = 0;
            break;
        }
        count++;
    }
    fomCloseCatOC(fomGlobalDB, kRead);
    return count;
}

/* ---- Dumps ------------------------------------------------------------------------------- */

namespace {
void printRefs(FILE *stream, const char *title, fomVCB *list, int indent) {
    fomDebugIndent(stream, indent);
    fputs(title, stream);
    if (openList(list) != fomSuccess) return;
    const uint32_t n = fomUserVarNumEntries(list);
    const fomSDBEnt *e = entriesOf(list);
    for (uint32_t i = 0; i < n; i++) {
        fomDebugIndent(stream, indent + 1);
        fprintf(stream, "%d refs to %d\n", int(e[i].count), int(e[i].id));
    }
}
}  // namespace

void fomDoPrintDBRefs(FILE *stream, fomVCB *list, int indent) {
    printRefs(stream, "DBRefs:\n", list, indent);
}
void fomPrintDBRefs(fomVCB *list) { fomDoPrintDBRefs(stdout, list, 1); }
void fomDoPrintLFDRefs(FILE *stream, fomVCB *list, int indent) {
    printRefs(stream, "LFDRefs:\n", list, indent);
}
void fomPrintLFDRefs(fomVCB *list) { fomDoPrintLFDRefs(stdout, list, 1); }

}  // extern "C"
