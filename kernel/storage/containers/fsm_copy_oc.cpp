// Basic containers (a run created in one step) and the compact copy of a
// container into another file.
#include "storage/containers/fsm_copy_oc.h"

#include <cstring>

#include "objects/fom.h"
#include "platform/fos.h"
#include "storage/base/fsm_session.h"
#include "storage/cache/fsm_cache.h"
#include "storage/containers/fsm_catalog.h"
#include "storage/containers/fsm_cont.h"
#include "storage/base/fsm_debug.h"
#include "storage/pages/fsm_fetch.h"
#include "storage/containers/fsm_file.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/format/fsm_filerec.h"
#include "storage/io/fsm_io.h"
#include "storage/pages/fsm_large.h"
#include "storage/pages/fsm_map.h"
#include "storage/containers/fsm_oc.h"
#include "storage/containers/fsm_ocset.h"
#include "storage/pages/fsm_page.h"
#include "storage/pages/fsm_pageconv.h"
#include "storage/pages/fsm_shadow.h"
#include "storage/pages/fsm_slot.h"
#include "transactions/flm.h"
#include "transactions/fsm_lock.h"
#include "transactions/fsm_log.h"
#include "transactions/fsm_tran.h"

namespace {

enum {
    locBasicNoTran = 41451,
    locBasicAlloc,
    locBasicRootSlot,
    locCopyMoved,
    locCopyNotFound,
    locCopyMapAlloc,
    locCopyRegions,
    locCopyOverflow,
    locCopyLargeOverflow,
    locUnpin,
};

// The two top bits of a page-map entry: may have room, small.
constexpr uint32_t kEntryBits = ~uint32_t(fsmVmapPageMask);

inline fsmPG *pageOf(const fsmBC *pBc) { return reinterpret_cast<fsmPG *>(pBc->pgp); }

// Gives back the pin this module's fetch took.
void unpin(fsmBC *pBc) {
    if (pBc != nullptr) fsmUnpinBuf(pBc, locUnpin);
}

// Total pages of a container's extent or free map: the external copy when
// the container has one, else the inline list.
uint32_t mapTotal(const void *external, const ocDiskRegion *inlineList) {
    if (external != nullptr) return static_cast<const fsmRegion *>(external)[0].pNum;
    return inlineList[0].pNum;
}

/* ---- Basic containers ------------------------------------------------------------ */

// Builds and stores basic container `oc`: record (added to the table),
// first map, root page and catalog entry. false after a signalled failure.
bool createOneBasic(fsmSessionData *ws, fsmFileDesc *fd, fsmBC *filePage, uint32_t oc,
                    uint32_t root, uint32_t initial, uint32_t incr, int versioned,
                    uint32_t hashPages, uint32_t hashDivisor, uint32_t schemaVersion,
                    const uint32_t ts[2]) {
    xfsmOc *pOc = static_cast<xfsmOc *>(fosCalloc(1, sizeof(xfsmOc)));
    if (pOc == nullptr) {
        fsmErr(locBasicAlloc, fsmMsgNoMemory, static_cast<int>(sizeof(xfsmOc)));
        return false;
    }
    fsmInitOcDisk(&pOc->ocDisk, fd->dbId, oc, root, initial, incr, hashPages, hashDivisor,
                  versioned, schemaVersion);
    pOc->ocDisk.vNum = versioned ? 0 : 1;  // a versioned basic container starts at version 0
    pOc->physOcNum = oc;
    pOc->fileDesc = fd;
    pOc->openMode = fsmOcUpdate;
    pOc->lockMode = flmX;
    pOc->timestamp[0] = ts[0];
    pOc->timestamp[1] = ts[1];
    // (database, container) has one record in the table: a merely cached
    // copy of an earlier container of that number is stale now.
    fsmFlushAnyCachedCopyOfOc(fd->dbId, oc);
    fsmContTableAdd(pOc);
    ws->curTran->updating = 1;

    pOc->pvmap = fsmAllocVmap(fsmFirstMapEntries(initial));
    if (pOc->pvmap == nullptr) return false;
    pOc->pvmap->vNum = pOc->ocDisk.vNum;
    pOc->pvmap->lPages = static_cast<uint16_t>(hashPages);
    pOc->pvmap->hint = 1;
    pOc->pvmap->flag = 1;

    fsmBC *rootBc = fsmGetPage(fd, root, oc, fsmFetchNew, nullptr, ws);
    if (rootBc == nullptr) return false;
    pageOf(rootBc)->physOcNum = static_cast<uint16_t>(oc);
    fsmHandle h{};
    if (fsmCreateSlot(rootBc, 0, &pOc->ocDisk, ocDiskSize, &h, 0, 0, ws) != ocDiskSlot) {
        fsmErr(locBasicRootSlot, fsmMsgNoSlot, int(fd->dbId), 0, int(root),
               int(pageOf(rootBc)->freeBytes), int(ocDiskSize));
        unpin(rootBc);
        return false;
    }
    // A map outside the root page is written (and unpinned) by the store.
    if (fsmCreateMap(pOc, rootBc, nullptr, 0, nullptr) == nullptr) {
        unpin(rootBc);
        return false;
    }
    pOc->oldVnum = pOc->pvmap->vNum;
    // A versioned container's first map is stored as version 0, which
    // oldVnum alone would take for "no map stored": the first write-back
    // must still remove it or count it as an old version.
    pOc->versionZeroStored = pOc->oldVnum == 0 ? 1 : 0;
    // Storing the map may have changed size, curPage or the region maps.
    if (fsmPutOcDisk(rootBc->pgp, ws->pageSize, &pOc->ocDisk) != fsmOK) {
        unpin(rootBc);
        return false;
    }
    if (fsmWritePage(rootBc, 0, 0) != fsmOK) return false;
    return fsmCreateCatEntryNoSync(filePage, oc, root) == fsmOK;
}

/* ---- Copying -------------------------------------------------------------------------- */

// What a copy in progress needs: the source, the copy, the run of pages
// being filled, and the flags.
struct CopyRun {
    xfsmOc *src;
    xfsmOc *copy;
    uint32_t first;  // first page of the copy's free run
    uint32_t next;   // next page to fill
    uint32_t end;    // first page after the run
    uint32_t flags;
};

bool overflow(const CopyRun &run, uint32_t needed, int location) {
    fsmErr(location, fsmMsgCopyPages, int(run.copy->ocDisk.logicalDbId),
           int(run.copy->ocDisk.ocNum), int(run.next - run.first + needed),
           int(run.end - run.first));
    return false;
}

// Writes the page of pBc (held for the copy) to run.next; a large object's
// run pages follow it as one run. The buffer is left as it was.
bool copyOnePage(fsmSessionData *ws, CopyRun &run, fsmBC *pBc) {
    const unsigned ps = ws->pageSize;
    if (run.next >= run.end) return overflow(run, 1, locCopyOverflow);
    fsmPG *pg = pageOf(pBc);
    const uint32_t at = run.next;
    uint32_t children = 0;
    fsmRegion savedRuns[2];
    fsmRegion *runs = nullptr;
    if (pg->flag & fsmPgLarge) {
        // Only the whole object in memory can be written as one run.
        if (!FSM_CHECK(pBc->flag == fsmBufLarge)) return false;
        runs = fsmLgRunList(pBc->pgp);
        if (runs[0].size > 1) {
            children = runs[0].pNum;
            if (uint64_t(at) + 1 + children > run.end)
                return overflow(run, 1 + children, locCopyLargeOverflow);
        } else {
            runs = nullptr;
        }
    }
    const fsmPG savedHdr = *pg;
    if (runs != nullptr) {
        // The copy's list: one run right after the first page. The source's
        // first two entries are put back after the write.
        memcpy(savedRuns, runs, sizeof savedRuns);
        runs[0] = {children, 2};
        runs[1] = {at + 1, children};
    }
    if (pg->physOcNum != 0) pg->physOcNum = static_cast<uint16_t>(run.copy->physOcNum);
    const int conv = fsmPageConvNeeded(pg->arch);
    bool ok = conv >= 0;
    bool converted = false;
    if (ok && conv == 1) ok = converted = fsmConvPage(pBc->pgp, fsmConvWrite) == fsmOK;
    fsmFileDesc *fd = run.copy->fileDesc;
    if (ok && children != 0) ok = fsmIOPutPages(fd, at + 1, children, pBc->pgp + ps) != 0;
    if (ok) ok = fsmIOPutPages(fd, at, 1, pBc->pgp) != 0;
    if (converted && fsmConvPage(pBc->pgp, fsmConvRead) != fsmOK) ok = false;
    if (runs != nullptr) memcpy(runs, savedRuns, sizeof savedRuns);
    *pg = savedHdr;
    if (!ok) return false;
    ws->stats.newPagesWritten += 1 + children;
    ws->stats.diskBytesWritten += (1 + children) * ps;
    run.next = at + 1 + children;
    return true;
}

// Gives the last `count` pages of the copy's only extent run, from
// `start`, back to its file. The root's shorter extent is made permanent
// first: its bracket ends (the root synced, its before-image cut off the
// journal) before page 0 takes the pages, which no record protects (T7).
// A writer that dies between leaves the pages to no container and off the
// free map, space lost to the file; page 0 written inside the bracket would
// have left them on the free map and, once the undo put the root back, in
// the copy's extent too, freed a second time when the copy's creation is
// undone. The file takes them in a micro transaction of its own: the
// before-images of its free map's chain (rule T8) then stand after a COC
// of the file, where recovery finds the file they belong to, and leave the
// journal with the bracket, once the map is synced; a writer that dies
// inside it gets the map back without the pages (space lost, as above).
bool giveBack(fsmSessionData *ws, CopyRun &run, uint32_t start, uint32_t count) {
    xfsmOc *copy = run.copy;
    fsmFileDesc *fd = copy->fileDesc;
    copy->ocDisk.extent[0].pNum -= count;
    copy->ocDisk.extent[1].size -= count;
    copy->ocDisk.size = copy->ocDisk.extent[1].size;
    if (!FSM_CHECK(copy->ocDisk.extent[1].pNum + copy->ocDisk.extent[1].size == start))
        return false;
    const bool journal = !(run.flags & fsmCopyNoJournal);
    const bool lock = !(run.flags & fsmCopyNoLocks);
    int bracket = 0;
    if (journal && fsmLogStartXact(fd, &bracket) != fsmOK) return false;
    if (lock && fsmLockFile(fd, flmX) != fsmOK) {
        if (journal) fsmLogAbortXact(bracket);
        return false;
    }
    fsmBC *fp = nullptr;
    bool ok = true;
    fsmBC *root = fsmGetPage(fd, copy->ocDisk.rootPage, copy->physOcNum, fsmFetchUpdate, nullptr,
                             ws);
    if (root == nullptr) ok = false;
    if (ok && journal && fsmLogCOCForOc(copy) != fsmOK) {
        unpin(root);
        ok = false;
    }
    // The root record (with the final free map) is written and unpinned.
    if (ok) ok = fsmWriteBackOcRoot(copy, root, nullptr, journal ? 1 : 0) == fsmOK;
    if (journal) {
        if (ok) ok = fsmLogEndXact(bracket) == fsmOK;
        else fsmLogAbortXact(bracket);
    }
    fileDisk *record = nullptr;
    int giving = 0;
    if (ok && journal) ok = fsmLogStartXact(fd, &giving) == fsmOK;
    if (ok) {
        fp = fsmGetFilePg(fd, fsmFilePgUpdate, 0);
        record = fp != nullptr ? fsmGetFileRecord(fp->pgp, nullptr) : nullptr;
        ok = record != nullptr && fsmLoadFileFpMap(fd, record) == fsmOK;
    }
    if (ok) ok = fsmFreeFileFp(fd, record, start, count) == fsmOK;
    if (ok) ok = fsmStoreFileFpMap(fd, record) == fsmOK;
    if (ok) ok = fsmWriteFilePg(fp, 0) == fsmOK;
    fsmReleaseFileFpMap();
    unpin(fp);
    if (giving != 0) {
        if (ok) ok = fsmLogEndXact(giving) == fsmOK;
        else fsmLogAbortXact(giving);
    }
    if (lock) fsmUlockFile(fd);
    return ok;
}

// Fills the copy with the source's pages in logical order, then settles
// its free map, its extent and its map size.
bool copyPages(fsmSessionData *ws, CopyRun &run) {
    xfsmOc *src = run.src, *copy = run.copy;
    const ocDisk &d = copy->ocDisk;
    if (d.extentPage != 0 || d.freeMapPage != 0 || d.freeMap[0].size != 2 ||
        d.extent[0].size != 2) {
        fsmErr(locCopyRegions, fsmMsgCopyRegions);
        return false;
    }
    run.first = run.next = d.freeMap[1].pNum;
    run.end = run.next + d.freeMap[1].size;

    const uint32_t lPages = src->pvmap->lPages;
    for (uint32_t l = 1; l <= lPages && l < src->pvmap->mapSize; l++) {
        if ((src->pvmap->entries[l] & fsmVmapPageMask) == 0) continue;
        fsmBC *pBc = nullptr;
        fsmResult rc = fsmGetAnyValidPage(&pBc, l, fsmFetchRead, src);
        if (rc == fsmRetry) continue;
        if (rc != fsmOK || pBc == nullptr) return false;
        uint32_t entry = (src->pvmap->entries[l] & kEntryBits) | run.next;
        if (pageOf(pBc)->flag == 0) entry |= fsmVmapSmall;
        copy->pvmap->entries[l] = entry;
        if (!fomHoldPage(pBc)) {
            unpin(pBc);
            return false;
        }
        bool ok = copyOnePage(ws, run, pBc);
        if (!fomUnholdPage(pBc, fsmCloseHold)) ok = false;
        unpin(pBc);
        if (!ok) return false;
    }

    // What is left of the run: a tenth of the pages used stays free, the
    // rest goes back to the file. The free map is final before the root
    // record is written for the give-back.
    uint32_t remaining = run.end - run.next;
    uint32_t surplus = 0;
    if (remaining != 0) {
        const uint32_t keep = (copy->ocDisk.extent[1].size - remaining) / 10;
        if (remaining > keep) {
            surplus = remaining - keep;
            remaining = keep;
        }
    }
    copy->ocDisk.freeMap[0] = remaining != 0 ? ocDiskRegion{remaining, 2} : ocDiskRegion{0, 1};
    copy->ocDisk.freeMap[1] = remaining != 0 ? ocDiskRegion{run.next, remaining}
                                             : ocDiskRegion{0, 0};
    if (surplus != 0 && !giveBack(ws, run, run.next + remaining, surplus)) return false;

    // The map keeps room for one growth step beyond the pages in use.
    fsmVmap *map = copy->pvmap;
    const uint32_t wanted = uint32_t(map->lPages) + uint32_t(map->lPages) * src->ocDisk.incr / 100 +
                            1;
    if (wanted < map->mapSize) map->mapSize = static_cast<uint16_t>(wanted);
    copy->ocDisk.size = copy->ocDisk.extent[1].size;
    return true;
}

}  // namespace

extern "C" {

fsmResult fsmCreateBOc(uint32_t first, fsmFileDesc *fd, uint32_t initial, uint32_t incr,
                       int versioned, uint32_t hashPages, uint32_t hashDivisor, uint32_t count,
                       uint32_t schemaVersion) {
    if (!FSM_CHECK(fd != nullptr)) return fsmFailure;
    if (!FSM_CHECK(initial > hashPages)) return fsmFailure;
    fsmSessionData *ws = fsmGetWS();
    ws->lastStatus = 0;
    if (!fsmVerifyFileMode(fd, fsmOpenUpdate)) {
        ws->lastStatus = fsmRetry;
        return fsmFailure;
    }
    if (ws->curTran == nullptr) {
        fsmErr(locBasicNoTran, fsmMsgNoTransaction);
        return fsmFailure;
    }
    if (count == 0) return fsmOK;
    // The run stays below the catalog container's number, and its pages
    // within what a file can hold.
    if (!FSM_CHECK(uint64_t(first) + count <= fsmCatalogOcNum)) return fsmFailure;
    if (!FSM_CHECK(uint64_t(initial) * count <= fsmMaxFilePages)) return fsmFailure;

    uint32_t ts[2] = {fsmOcNoTimestamp, 0};
    if (fsmLockBOc(fd, fd->dbId, first, count, reinterpret_cast<fsmOcTimestamp *>(ts)) != fsmOK)
        return fsmFailure;
    const uint32_t base = fsmAllocF(fd, first, initial * count, 0, 1);
    if (base == 0) return fsmFailure;

    if (fsmLockFile(fd, flmX) != fsmOK) return fsmFailure;
    // The file page stays pinned until the end: the catalog entries are
    // made on it.
    fsmBC *fp = fsmGetFilePg(fd, fsmFilePgRead, 0);
    bool catalogOpen = false;
    bool ok = fp != nullptr;
    if (ok) ok = catalogOpen = fsmOpenCatalog(fp, 2) == fsmOK;

    // Every creation is journalled before the first is made; the journal is
    // flushed with the last record.
    for (uint32_t i = 0; ok && i < count; i++) {
        fsmLogReplList replicas;
        ok = fsmConvertFileDescToLogReplList(fd, &replicas) != 0;
        if (!ok) break;
        const uint16_t oc = static_cast<uint16_t>(first + i);
        fsmLogOcRec rec{fd->dbId, oc, oc, fd->dbId, 0, base + initial * i, nullptr, &replicas};
        ok = fsmLogOcAll(FSM_LOG_ADDOC, &rec, i + 1 == count ? 1 : 0) != 0;
        fsmFreeReplList(&replicas);
    }
    for (uint32_t i = 0; ok && i < count; i++)
        ok = createOneBasic(ws, fd, fp, first + i, base + initial * i, initial, incr, versioned,
                            hashPages, hashDivisor, schemaVersion, ts);

    if (catalogOpen) fsmCloseCatalog(fp);
    unpin(fp);
    fsmUlockFile(fd);
    return ok ? fsmOK : fsmFailure;
}

xfsmOc *fsmCopyOcNew(uint32_t database, uint32_t container, fsmFileDesc *fromFile,
                     uint32_t fromPhysical, fsmFileDesc *toFile, uint32_t toPhysical,
                     uint32_t flags) {
    fsmSessionData *ws = fsmGetWS();
    if (fsmDebugOn(fsmDebugOptTraceContainer))
        fsmDebugTraceEvent("fsmCopyOcNew", "copy oc %d-%d from %d:%d to %d:%d", int(database),
                           int(container), fromFile != nullptr ? int(fromFile->dbId) : 0,
                           int(fromPhysical), toFile != nullptr ? int(toFile->dbId) : 0,
                           int(toPhysical));
    xfsmOc *src = fsmFindOcHash(database, container);
    if (src == nullptr || src->lockMode == 0) {
        fsmResult rc = fsmOpenOcPhysical(fromFile, fromPhysical, database, container, fsmOcRead);
        if (rc == fsmOcReplaced) {
            fsmErr(locCopyMoved, fsmMsgCopyMoved, int(database), int(container));
            return nullptr;
        }
        if (rc != fsmOK) return nullptr;
        src = fsmFindOcHash(database, container);
        if (src == nullptr || src->pvmap == nullptr) {
            fsmErr(locCopyNotFound, fsmMsgOcNotFound, int(container));
            return nullptr;
        }
    }

    // As many pages as the source uses, at least its initial size.
    const uint32_t extent = mapTotal(src->extExtent, src->ocDisk.extent);
    const uint32_t free = mapTotal(src->extFreeMap, src->ocDisk.freeMap);
    uint32_t size = extent > free ? extent - free : 0;
    if (size < src->ocDisk.initial) size = src->ocDisk.initial;

    // The copied map places keyed objects by the source's hash pages: no
    // percentage of the session may change them.
    const uint32_t creation = flags | (src->ocDisk.version ? 0u : uint32_t(fsmCreateNotVersioned));
    const uint16_t percent = ws->ocHashPercent;
    ws->ocHashPercent = 0;
    xfsmOc *copy = fsmCreateOcPhysical(toFile, toPhysical, database, container, size,
                                       src->ocDisk.incr, src->ocDisk.hashPages,
                                       src->ocDisk.hashDivisor, creation, 2);
    ws->ocHashPercent = percent;
    if (copy == nullptr) return nullptr;

    // The whole source map, to be stored as a new version.
    const size_t mapBytes = fsmVmapBytes(src->pvmap->mapSize);
    fsmVmap *map = static_cast<fsmVmap *>(fosMalloc(mapBytes));
    if (map == nullptr) {
        fsmErr(locCopyMapAlloc, fsmMsgNoMemory, int(mapBytes));
        fsmContFreeRecord(copy);
        return nullptr;
    }
    memcpy(map, src->pvmap, mapBytes);
    map->vNum = 0;
    map->flag = 1;
    fosFree(copy->pvmap);
    copy->pvmap = map;

    ocDisk &d = copy->ocDisk;
    memcpy(d.ocOID, src->ocDisk.ocOID, sizeof d.ocOID);
    d.accessMode = src->ocDisk.accessMode;
    d.ocInfo = src->ocDisk.ocInfo;
    d.initial = src->ocDisk.initial;
    d.indexSchemaVersion = src->ocDisk.indexSchemaVersion;
    d.objectSchemaVersion = src->ocDisk.objectSchemaVersion;
    if (flags & fsmCopyKeepVersion) {
        map->vNum = src->pvmap->vNum;
        map->updateTS = src->pvmap->updateTS;
        d.vNum = src->ocDisk.vNum;
        d.updateTS = src->ocDisk.updateTS;
    }
    if (flags & fsmCopyReadOnly) d.accessMode = ocDiskReadOnly;

    CopyRun run{src, copy, 0, 0, 0, flags};
    if (!copyPages(ws, run)) {
        fsmContFreeRecord(copy);
        return nullptr;
    }
    return copy;
}

}  // extern "C"
