/*
 * Database files: creation with the first image, the file record's
 * readers and writers, database timestamps and the scrub of free pages.
 */
#include "storage/containers/fsm_file.h"

#include <fcntl.h>
#include <string.h>

#include "platform/feh.h"
#include "platform/fos.h"
#include "platform/fst.h"
#include "storage/base/fsm_session.h"
#include "storage/base/fsm_debug.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/io/fsm_io.h"
#include "storage/containers/fsm_oc.h"
#include "storage/pages/fsm_pageconv.h"
#include "storage/pages/fsm_pgcheck.h"
#include "storage/containers/fsm_replica.h"
#include "storage/pages/fsm_slot.h"
#include "storage/io/fsm_fail.h"
#include "transactions/fsm_lock.h"
#include "transactions/fsm_log.h"
#include "transactions/fsm_tran.h"
#include "storage/containers/fsm_catalog.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/pages/fsm_fetch.h"
#include "storage/pages/fsm_shadow.h"
#include "storage/pages/fsm_page.h"
#include "storage/cache/fsm_cache.h"

namespace {

/* Mode of the probe open of fsmGetFilePageSize (no file is created). */
const unsigned kProbeMode = 0700;

unsigned pageSize() {
    fsmSessionData *ws = fsmGetWS();
    return ws != nullptr ? ws->pageSize : 0;
}

void unpinFilePage(fsmBC *pBc, int location) { fsmUnpinBuf(pBc, location); }

uint32_t controllerFdTimestamp(const fsmControlDesc *c) { return c->fdTimestamp; }

// Whether a buffer of the file's page 0 is pinned in this session.
bool filePageStillPinned(const fsmFileDesc *fileDesc) {
    const fsmSessionData *ws = fsmGetWS();
    for (const fsmBC *b = ws != nullptr ? ws->filePgBufs : nullptr; b != nullptr; b = b->filePgNext)
        if (b->file == fileDesc && b->pinCount > 0) return true;
    return false;
}

/* The zero-on-delete switch of each session that has it on, keyed by the
 * session's storage block. */
fosMutex *initFlagMutex() {
    static fosMutex *mutex = [] {
        fosMutex *m = static_cast<fosMutex *>(fosCalloc(1, sizeof(fosMutex)));
        if (m != nullptr) fosMutexConstruct(m);
        return m;
    }();
    return mutex;
}
fst_table *initFlagTable = nullptr;

}  // namespace

extern "C" {

fileDisk *fsmGetFileRecord(void *pageBuffer, fsmFileDesc *fileDesc) {
    fileDisk *rec = fsmFileRecordOf(pageBuffer, pageSize());
    if (rec != nullptr && fileDesc != nullptr) {
        fileDesc->dbId = rec->dbId;
        fileDesc->numPages = static_cast<int32_t>(rec->numPages);
    }
    return rec;
}

fsmResult fsmGetFileInfo(fsmFileDesc *fileDesc, uint32_t *dbId) {
    if (!FSM_CHECK(fileDesc)) return fsmFailure;
    fsmBC *pBc = fsmGetFilePg(fileDesc, 1, 1);
    if (pBc == nullptr) return fsmFailure;
    const fileDisk *rec = fsmGetFileRecord(pBc->pgp, nullptr);
    if (rec != nullptr && dbId != nullptr) *dbId = rec->dbId;
    unpinFilePage(pBc, 121001);
    fsmUlockFile(fileDesc);
    return fsmOK;
}

fsmResult fsmGetFilePageSize(const char *sysName, const char *fName, int *pageSizeOut) {
    if (!FSM_CHECK(sysName) || !FSM_CHECK(fName) || !FSM_CHECK(pageSizeOut)) return fsmFailure;
    int fd = fnmOpen(sysName, fName, O_RDONLY, kProbeMode);
    if (fd < 0) return fsmErr(121010, fsmMsgFileOpen, sysName, fName, fnmGetLastErrorString());
    fsmPG header;
    int n = fnmSeekRead(fd, fnmFileOffset{0, 0}, reinterpret_cast<char *>(&header), sizeof header);
    fnmError readError;
    fnmGetLastError(&readError);
    fnmClose(fd);
    if (n != static_cast<int>(sizeof header))
        return fsmErr(121011, fsmMsgReadPage, static_cast<int>(sizeof header), 0,
                      n >= 0 ? "short read" : readError.message());
    int need = fsmPageConvNeeded(header.arch);
    if (need < 0) return fsmFailure;
    if (need > 0 && fsmConvPageHdr(&header, fsmConvRead) != fsmOK) return fsmFailure;
    *pageSizeOut = static_cast<int>(header.freeBytes) + static_cast<int>(header.freeArea) +
                   fsmSlotEntrySize * static_cast<int>(header.highSlot);
    return fsmOK;
}

fsmResult fsmProbeFileDbId(const char *sysName, const char *fName, uint32_t *dbId) {
    if (!FSM_CHECK(sysName) || !FSM_CHECK(fName) || !FSM_CHECK(dbId)) return fsmFailure;
    if (const fsmFileDesc *known = fsmFileDescLookup(sysName, fName)) {
        *dbId = known->dbId;
        return fsmOK;
    }
    const unsigned size = pageSize();
    if (!FSM_CHECK(size != 0)) return fsmFailure;
    uint8_t *page = static_cast<uint8_t *>(fosMalloc(size));
    if (page == nullptr) return fsmErr(121012, fsmMsgNoMemory, static_cast<int>(size));
    fsmResult rc = fsmRetry;
    const int fd = fnmOpen(sysName, fName, O_RDONLY, kProbeMode);
    if (fd >= 0) {
        const int n = fnmSeekRead(fd, fnmFileOffset{0, 0}, reinterpret_cast<char *>(page),
                                  static_cast<int>(size));
        fnmClose(fd);
        if (n == static_cast<int>(size)) {
            rc = fsmFailure;
            const int needed = fsmPgCheckPlace(page, fsmPgPlaceFile) == fsmOK
                                   ? fsmPageConvNeeded(reinterpret_cast<fsmPG *>(page)->arch)
                                   : -1;
            if (needed == 0 || (needed > 0 && fsmConvPage(page, fsmConvRead) == fsmOK)) {
                unsigned at = 0;
                if (fsmPgCheck(page, size) == fsmOK &&
                    fsmFileRecCheckOffset(page, size, &at) == fsmOK &&
                    (needed == 0 || fsmConvFile(page + at, reinterpret_cast<fsmPG *>(page)->arch,
                                                fsmLocalMachType) == fsmOK) &&
                    fsmFileRecCheck(reinterpret_cast<const fileDisk *>(page + at)) == fsmOK) {
                    *dbId = reinterpret_cast<const fileDisk *>(page + at)->dbId;
                    rc = fsmOK;
                }
            }
        }
    }
    fosFree(page);
    return rc;
}

fsmResult fsmGetDbTS(uint32_t dbId, uint32_t *ts) {
    fsmSessionData *ws = fsmGetWS();
    if (ws == nullptr || ws->curTran == nullptr) return fsmErr(121020, fsmMsgNoTransaction);
    fsmFileDesc *fd = fsmGetFileDescByDB(dbId);
    if (fd == nullptr) return fsmErr(121021, fsmMsgDbNotOpen, static_cast<int>(dbId));
    fsmBC *pBc = fsmGetFilePg(fd, 1, 1);
    if (pBc == nullptr) return fsmFailure;
    const fileDisk *rec = fsmGetFileRecord(pBc->pgp, nullptr);
    if (rec != nullptr && ts != nullptr) *ts = rec->updateTS;
    unpinFilePage(pBc, 121022);
    fsmUlockFile(fd);
    return fsmOK;
}

fsmResult fsmWriteUpdateTS(fsmFileDesc *fileDesc) {
    if (!FSM_CHECK(fileDesc)) return fsmFailure;
    if (fileDesc->closest == nullptr) fsmChooseClosest(fileDesc);
    fsmFileReplDesc *closest = fileDesc->closest;
    if (!FSM_CHECK(closest) || !FSM_CHECK(closest->controller)) return fsmFailure;
    // The file lock guards page 0 while it is read, changed and written
    // here; once written, nothing of this commit reads page 0 again through
    // this fetch, so the lock is released at once and commits of other
    // containers of the database go on side by side. The lock server counts
    // every grant of a lock to a transaction and each release gives back
    // one: a file lock the transaction holds for work of its own stays
    // held. A replicated file keeps it to the transaction's end: its
    // rollback writes page 0 as this session reads it to every image (T8
    // of the transactions README).
    const bool keepLock = fsmFileIsReplicated(fileDesc);
    int bracket = 0;
    if (!fsmLogStartXact(fileDesc, &bracket)) return fsmFailure;
    fsmBC *pBc = fsmGetFilePg(fileDesc, 2, 1);
    if (pBc == nullptr) {
        fsmLogAbortXact(bracket);
        return fsmFailure;
    }
    fileDisk *rec = fsmGetFileRecord(pBc->pgp, nullptr);
    rec->updateTS = controllerFdTimestamp(closest->controller);
    if (!fsmWriteFilePg(pBc, 0)) {
        unpinFilePage(pBc, 121030);
        fsmLogAbortXact(bracket);
        fsmUlockFile(fileDesc);
        return fsmFailure;
    }
    unpinFilePage(pBc, 121031);
    fsmLogEndXact(bracket);
    fileDesc->updateTSPending = 0;
    // A page 0 still pinned by this session would be used again as it
    // stands, without a read: its lock is kept with it.
    if (keepLock || filePageStillPinned(fileDesc)) return fsmOK;
    return fsmUlockFile(fileDesc) == fsmOK ? fsmOK : fsmFailure;
}

/* ---- Creation ------------------------------------------------------------------------------ */

/* The first fdHiTS of a new file: 0 for an ordinary database; for the
 * system database of a partition, 1 in the first partition (0xFFFF, whose
 * system database is opened as database 1 and so created as it), else
 * the primary partition's current FD timestamp. */
static fsmResult fsmInitialFdHiTS(uint32_t dbId, fsmControlDesc *controller, uint32_t *out) {
    *out = 0;
    if (dbId != fsmControllerLfdId(controller)) return fsmOK;
    if (dbId == fsmFirstPartition || dbId == fsmGlobalSystemDB) {
        *out = 1;
        return fsmOK;
    }
    // The partition being made has no system database to read yet: its
    // timestamp starts from the primary partition's.
    fsmControlDesc *primary = fsmGetControllerById(uint32_t(fsmGetWS()->primaryLfdId));
    if (primary == nullptr) primary = controller;
    return fsmGetFdHiTimestamp(primary, out) == fsmOK ? fsmOK : 0;
}

fsmFileDesc *fsmCreateFileAndReplica(uint32_t dbId, const char *sysName, const char *fName,
                                     fsmControlDesc *controller, int weight, int freshDescriptor) {
    fsmSessionData *ws = fsmGetWS();
    fsmSessionData *ws_ptr = ws;
    FEH_ASSERT(ws_ptr != 0);
    if (ws == nullptr) return nullptr;
    if (!FSM_CHECK(sysName) || !FSM_CHECK(fName) || !FSM_CHECK(controller) ||
        !FSM_CHECK(weight > 0))
        return nullptr;
    uint32_t fdHiTS = 0;
    if (!fsmInitialFdHiTS(dbId, controller, &fdHiTS)) return nullptr;

    const bool tabled = !freshDescriptor && fsmFindFileDesc(dbId) != nullptr;
    fsmFileDesc *fd = freshDescriptor ? fsmAllocFileDesc(dbId) : fsmFindOrCreateFileDesc(dbId);
    if (fd == nullptr) return nullptr;
    if (fd->numReplicas > 0) return fsmCreateReplica(fd, dbId, sysName, fName, controller, weight);
    // A fresh descriptor is the caller's alone, outside the file table: no
    // abort frees it, so a failure before the file exists does. One this
    // call added to the table goes too: a descriptor without an image is
    // refused by every later walk of the table (the abort's among them).
    auto drop = [&]() -> fsmFileDesc * {
        if (freshDescriptor) fsmFreeFileDesc2(fd, 0);
        else if (!tabled) fsmFreeFileDesc(fd);
        return nullptr;
    };
    if (!fd->fromLog && !fsmLogCreateDBRepFileList(fd, dbId, sysName, fName, controller, weight))
        return drop();
    fsmFileReplDesc *image = fsmAddFileReplDesc(fd, sysName, fName, controller, 1);
    if (image == nullptr) return drop();

    /* From here on a failure frees the descriptor: the file it describes
     * does not exist (or is removed by the journal's undo). */
    auto fail = [&]() -> fsmFileDesc * {
        if (image->open) {
            fnmClose(image->nmFd);
            image->nmFd = -1;
            image->open = 0;
        }
        if (freshDescriptor) fsmFreeFileDesc2(fd, 0);
        else fsmFreeFileDesc(fd);
        return nullptr;
    };
    if (!fsmCreateFileSimple(image)) return fail();
    uint32_t ts = 0xFFFFFFFFu;
    fsmGetDBTimestamp(controller, dbId, &ts);
    fd->timestamp = ts;
    fd->tsLfdId = fsmImageLfdId(image);
    fd->closest = image;
    fd->verified = 1;
    fd->numPages = 1;
    fd->accessMode = fsmOpenUpdate;
    fd->openMode = fsmOpenUpdate;
    fd->updateTSPending = 1;
    fd->isOpen = 1;
    fd->fresh = 0;

    // The page access takes the file lock that the end of the creation
    // releases: an unlock of a lock never taken is refused by the lock
    // server, and the creation with it.
    fsmBC *pBc = fsmGetFilePg(fd, 3, 1);
    if (pBc == nullptr) return fail();
    fileDisk rec;
    memset(&rec, 0, sizeof rec);
    rec.numPages = 1;
    rec.dbId = static_cast<uint16_t>(dbId);
    rec.fdHiTS = fdHiTS;
    rec.fpMap[0].pNum = 0;
    rec.fpMap[0].size = 1;
    fsmHandle handle;
    memset(&handle, 0, sizeof handle);
    int slot = fsmCreateSlot(pBc, 0, &rec, static_cast<int>(sizeof rec), &handle, 0, 0, ws);
    if (!FSM_CHECK(slot == fsmFileRecSlot) || !fsmWriteFilePg(pBc, 0)) {
        unpinFilePage(pBc, 121040);
        return fail();
    }
    unpinFilePage(pBc, 121041);
    if (!fsmCreateCatIndex(fd)) return fail();
    if (!fsmUlockFile(fd)) return nullptr;
    if (fsmDebugOn(fsmDebugOptTraceDatabase))
        fsmDebugTraceEvent("fsmCreateFile", "created %s%s%s as db %d", sysName,
                           sysName[0] != '\0' ? ":" : "", fName, int(dbId));
    return fd;
}

/* ---- Scrubbing free pages ---------------------------------------------------------------- */

fsmResult fsmInitOc(fsmFileDesc *fileDesc, uint32_t rootPage, uint32_t containerNumber) {
    fsmSessionData *ws = fsmGetWS();
    if (!FSM_CHECK(ws != nullptr) || !FSM_CHECK(fileDesc)) return fsmFailure;
    const unsigned size = ws->pageSize;
    /* A page of zeros, written over every free page. */
    void *zero = fosCalloc(1, size);
    if (zero == nullptr) return fsmErr(121050, fsmMsgNoMemory, static_cast<int>(size));

    fsmBC *pBc = fsmGetPage(fileDesc, rootPage, containerNumber, 1, nullptr, ws);
    if (pBc == nullptr) {
        fosFree(zero);
        return fsmFailure;
    }
    /* The container record is slot 1 of its root page, as the file record
     * is of page 0. */
    ocDisk rec;
    const fsmResult read = fsmOcRecordOf(pBc->pgp, size, &rec);
    unpinFilePage(pBc, 121051);
    if (read != fsmOK) {
        fosFree(zero);
        return fsmFailure;
    }

    fsmRegion *map = reinterpret_cast<fsmRegion *>(rec.freeMap);
    fsmRegion *external = nullptr;
    uint32_t entries = map[0].size;
    if (rec.freeMapPage != 0) {
        /* The external chain: entries run on from page to page. */
        uint8_t *page = static_cast<uint8_t *>(fosMalloc(size));
        if (page == nullptr) {
            fosFree(zero);
            return fsmErr(121052, fsmMsgNoMemory, static_cast<int>(size));
        }
        uint32_t next = rec.freeMapPage;
        uint32_t have = 0, total = 0;
        const unsigned perPage = fsmRegionsPerMapPage(size);
        /* The chain ends when the list is complete, so a damaged link
         * that loops back cannot hold the walk. */
        while (next != 0 && (external == nullptr || have < total)) {
            if (!fsmReadSPage(fileDesc, page, next)) {
                fosFree(page);
                fosFree(external);
                fosFree(zero);
                return fsmFailure;
            }
            const fsmRegion *body = reinterpret_cast<const fsmRegion *>(page + fsmPageHeaderSize);
            if (external == nullptr) total = body[0].size;
            if (total == 0) break;
            if (external == nullptr) {
                external = static_cast<fsmRegion *>(fosMalloc(sizeof(fsmRegion) * total));
                if (external == nullptr) {
                    fosFree(page);
                    fosFree(zero);
                    return fsmErr(121053, fsmMsgNoMemory,
                                  static_cast<int>(sizeof(fsmRegion) * total));
                }
            }
            for (unsigned i = 0; i < perPage && have < total; i++) external[have++] = body[i];
            next = reinterpret_cast<const fsmPG *>(page)->nextPage;
        }
        fosFree(page);
        map = external;
        entries = have;
    }
    fsmResult rc = fsmOK;
    for (uint32_t i = 1; map != nullptr && i < entries && rc == fsmOK; i++) {
        if (static_cast<int32_t>(map[i].size) <= 0) continue;
        /* Zeros go only over pages of the file past page 0: a damaged run
         * never wipes the file page or grows the file. */
        if (map[i].pNum == 0 ||
            uint64_t(map[i].pNum) + map[i].size > uint64_t(uint32_t(fileDesc->numPages))) {
            rc = fsmErr(121054, fsmMsgMapChain);
            break;
        }
        for (uint32_t p = 0; p < map[i].size; p++) {
            if (!fsmIOPutPages(fileDesc, map[i].pNum + p, 1, zero)) {
                rc = 0;
                break;
            }
        }
    }
    fosFree(external);
    fosFree(zero);
    return rc;
}

fsmResult fsmInitFile(fsmFileDesc *fileDesc) {
    if (!FSM_CHECK(fileDesc)) return fsmFailure;
    if (!fsmLockFile(fileDesc, 7)) return fsmFailure;
    fsmBC *pBc = fsmGetFilePg(fileDesc, 1, 0);
    if (pBc == nullptr) return fsmFailure;
    fsmGetFileRecord(pBc->pgp, nullptr);
    fsmCatItr *itr = nullptr;
    uint32_t oc = 0, root = 0;
    fsmResult rc = fsmItrCat(pBc, &itr, &oc, &root);
    unpinFilePage(pBc, 121060);
    while (rc == fsmOK) {
        if (root != 0 && !fsmInitOc(fileDesc, root, oc)) {
            fsmEndCatItr(itr);
            return fsmFailure;
        }
        rc = fsmNextCat(&itr, &oc, &root);
    }
    fsmEndCatItr(itr);
    return (rc == fsmEnd || rc == fsmOcStale) ? fsmOK : 0;
}

/* ---- Zero-on-delete switch --------------------------------------------------------------- */

fsmResult fsmSetInitFlag(void) {
    fsmSessionData *ws = fsmGetWS();
    if (ws == nullptr) return fsmOK;
    fosMutexLock(initFlagMutex());
    if (initFlagTable == nullptr) initFlagTable = fst_init_table(fst_ptrcmp, fst_ptrhash);
    if (initFlagTable != nullptr) fst_insert(initFlagTable, reinterpret_cast<fst_key>(ws), ws);
    fosMutexUnlock(initFlagMutex());
    return fsmOK;
}

void fsmReSetInitFlag(void) {
    fsmSessionData *ws = fsmGetWS();
    if (ws == nullptr) return;
    fosMutexLock(initFlagMutex());
    fst_key key = reinterpret_cast<fst_key>(ws);
    if (initFlagTable != nullptr) fst_delete(initFlagTable, &key, nullptr);
    fosMutexUnlock(initFlagMutex());
}

bool fsmInitFlag(void) {
    fsmSessionData *ws = fsmGetWS();
    if (ws == nullptr) return false;
    void *value = nullptr;
    fosMutexLock(initFlagMutex());
    const bool on = initFlagTable != nullptr &&
                    fst_lookup(initFlagTable, reinterpret_cast<fst_key>(ws), &value);
    fosMutexUnlock(initFlagMutex());
    return on;
}

}  // extern "C"
