// Free-page and extent maps: region lists, file and container allocation,
// freeing, map pages in and out (see fsm_map.h).
#include "storage/pages/fsm_map.h"

#include <string.h>

#include "platform/fos.h"
#include "storage/base/fsm_session.h"
#include "storage/cache/fsm_cache.h"
#include "storage/base/fsm_debug.h"
#include "storage/io/fsm_image.h"
#include "storage/io/fsm_io.h"
#include "storage/format/fsm_ocrec.h"
#include "storage/pages/fsm_page.h"
#include "storage/pages/fsm_pageconv.h"
#include "storage/pages/fsm_pgcheck.h"
#include "transactions/fsm_lock.h"
#include "transactions/fsm_log.h"
#include "storage/pages/fsm_fetch.h"

namespace {

/* The installed stand-ins (tests only; see fsmSetMapStandIns). */
fsmMapStandIns standIns;

// Call sites printed after the messages.
enum {
    locCombineOverlap = 124001,
    locAllocOverflow,
    locAllocExtend,
    locExtentFull,
    locFileFreePastEnd,
    locTruncate,
    locOldExtent,
    locChainBad,
    locScratchMemory,
    locListMemory,
    locFreeMapMemory,
    locMoveOutMemory,
    locRunListMemory,
    locFilePgBufMemory,
    locRootRecordMemory,
    locUnpin
};

enum { fetchUpdate = 2 };

// Inline maps of containers use the same 8-byte entries as fsmRegion and are
// reached as region lists (this file is built without type-based alias
// analysis, so the two views of one array stay coherent).
typedef fsmRegion regionAlias;
static_assert(sizeof(ocDiskRegion) == sizeof(fsmRegion), "inline container regions");
static_assert(offsetof(ocDiskRegion, size) == offsetof(fsmRegion, size), "inline region size");

fsmRegion *asRegions(ocDiskRegion *entries) { return reinterpret_cast<regionAlias *>(entries); }

unsigned pageSizeOf(const fsmSessionData *ws) { return ws->pageSize; }

unsigned perPage(const fsmSessionData *ws) { return fsmRegionsPerMapPage(pageSizeOf(ws)); }

fsmPG *header(void *page) { return static_cast<fsmPG *>(page); }

// A failed check reported with the given condition text; gives 0.
bool check(bool condition, int line, const char *text) {
    return condition || fsmAssertFailed(__FILE__, line, text) != 0;
}

fsmRegion *body(void *page) {
    return reinterpret_cast<regionAlias *>(static_cast<uint8_t *>(page) + fsmPageHeaderSize);
}

// The map scratch page, made on first use (4509 with the body size).
uint8_t *mapScratch(fsmSessionData *ws) {
    void *&scratch = ws->scratchBuffers[fsmScratchMapPage];
    if (scratch == nullptr) {
        scratch = fosMalloc(pageSizeOf(ws));
        if (scratch == nullptr) {
            fsmErr(locScratchMemory, fsmMsgNoMemory, int(pageSizeOf(ws) - fsmPageHeaderSize));
            return nullptr;
        }
    }
    return static_cast<uint8_t *>(scratch);
}

// A fresh map-page header for `self` (no next link, no container), in the
// local form; the body is left to the caller.
void formatMapPageHeader(void *page, unsigned pageSize, uint32_t self) {
    fsmFormatPageHdr(page, pageSize, fsmLocalMachType, self, 0);
}

void unpin(fsmBC *pBc) { fsmUnpinBuf(pBc, locUnpin); }

// The file record in page 0, or null after 4584 or 4606 when it is damaged.
fileDisk *fileRecord(fsmBC *pBc, const fsmSessionData *ws) {
    return fsmFileRecordOf(pBc->pgp, pageSizeOf(ws));
}

uint64_t endOf(const fsmRegion &r) { return uint64_t(r.pNum) + r.size; }

// Runs of a file's free map past the file's end are not the file's: the
// undo of a micro transaction that cut the file's free tail puts the map
// chain's last page back while the file's own page, with its shorter
// length, stands (it takes no before-image). Pages past the end are taken
// by growing the file, never from the map. True when a run was cut: the
// chain is then written again before the file grows over those pages.
bool cutRunsPastEnd(fsmRegion *list, uint32_t numPages) {
    bool cut = false;
    for (uint32_t i = list[0].size; i-- > 1;) {
        fsmRegion &run = list[i];
        if (endOf(run) <= numPages) break;
        const uint32_t past = run.pNum >= numPages ? run.size : uint32_t(endOf(run) - numPages);
        list[0].pNum -= past;
        run.size -= past;
        if (run.size == 0) fsmMoveRegionsUp(&run, list);
        cut = true;
    }
    return cut;
}

// The container's maps: the external copy when there is one, else the
// inline list of the record.
fsmRegion *extentOf(xfsmOc *pOc) {
    return pOc->extExtent ? static_cast<regionAlias *>(pOc->extExtent)
                          : asRegions(pOc->ocDisk.extent);
}

fsmRegion *freeMapOf(xfsmOc *pOc) {
    return pOc->extFreeMap ? static_cast<regionAlias *>(pOc->extFreeMap)
                           : asRegions(pOc->ocDisk.freeMap);
}

// The file's external free map while a free operation on the file runs. The
// session pointer keeps another session's list from being taken for ours.
struct LoadedFpMap {
    fsmSessionData *ws;
    const fsmFileDesc *file;
    fsmRegion *list;
    uint32_t bytes;
};
thread_local LoadedFpMap gLoaded;

// Makes room for one more entry in a list held in `bytes` bytes of whole
// map pages: when the list would outgrow it, a copy of the next size
// replaces it. Nothing changes on failure (4509).
bool ensureExternalRoom(fsmRegion **list, uint32_t *bytes, unsigned pageSize) {
    uint32_t entries = (*list)[0].size + 1;
    uint32_t needed = fsmRegionListBytes(entries, pageSize);
    if (*bytes >= needed) return true;
    void *bigger = fosRealloc(*list, needed);
    if (bigger == nullptr) {
        fsmErr(locListMemory, fsmMsgNoMemory, int(needed));
        return false;
    }
    *list = static_cast<regionAlias *>(bigger);
    *bytes = needed;
    return true;
}

// Grows the container from the file: incr percent of its size, at least n
// pages. The first page of the new run, or 0.
uint32_t growContainer(xfsmOc *pOc, uint32_t n) {
    fsmSessionData *ws = fsmGetWS();
    uint64_t grow = uint64_t(pOc->ocDisk.incr) * pOc->ocDisk.size / 100;
    if (grow < n) grow = n;
    if (grow > fsmMaxFilePages) grow = fsmMaxFilePages;  // 4529 follows
    uint32_t g = uint32_t(grow);
    uint32_t first = fsmAllocF(pOc->fileDesc, pOc->physOcNum, g, 0, 1);
    if (first == 0) return 0;
    if (fsmFreeOcExt(pOc, first, g) != fsmOK) return 0;
    ws->stats.ocExtensions++;
    ws->stats.ocPagesAdded += g;
    if (g > n && fsmFreeOcFp(pOc, first + n, g - n) != fsmOK) return 0;
    pOc->ocDisk.size += g;
    return first;
}

// The container allocation's result, traced when it is a page.
uint32_t traceOcAlloc(const xfsmOc *pOc, uint32_t first, uint32_t size) {
    if (first != 0 && fsmDebugOn(fsmDebugOptTraceAllocOc))
        fsmDebugTraceEvent("fsmAlloc", "allocate page %d (size %d) from db %d oc %d", int(first),
                           int(size), int(pOc->ocDisk.logicalDbId), int(pOc->ocDisk.ocNum));
    return first;
}

}  // namespace

extern "C" {

// ---- Region lists ----------------------------------------------------------------

uint32_t fsmRegionListBytes(uint32_t entries, unsigned pageSize) {
    return (pageSize - fsmPageHeaderSize) * (entries / fsmRegionsPerMapPage(pageSize) + 1);
}

uint32_t fsmAllocFromRegion(fsmRegion *list, uint32_t n) {
    uint32_t count = list[0].size;
    for (uint32_t i = 1; i < count; i++) {
        fsmRegion &run = list[i];
        if (run.size < n) continue;
        uint32_t first = run.pNum;
        run.pNum += n;
        run.size -= n;
        if (run.size == 0) fsmMoveRegionsUp(&run, list);
        list[0].pNum -= n;
        return first;
    }
    return 0;
}

int fsmCombineRegion(fsmRegion *list, uint32_t page, uint32_t n, uint32_t *position) {
    const uint32_t count = list[0].size;
    const uint64_t end = uint64_t(page) + n;
    for (uint32_t i = 1; i < count; i++) {
        if (list[i].pNum < end && page < endOf(list[i])) {
            fsmErr(locCombineOverlap, fsmMsgAlreadyFree, int(page), int(n));
            return -1;
        }
    }
    for (uint32_t i = 1; i < count; i++) {
        fsmRegion &next = list[i];
        if (next.pNum <= page) continue;
        if (i > 1 && endOf(list[i - 1]) == page) {
            fsmRegion &prev = list[i - 1];
            prev.size += n;
            if (end == next.pNum) {
                prev.size += next.size;
                fsmMoveRegionsUp(&next, list);
            }
            list[0].pNum += n;
            return 0;
        }
        if (end == next.pNum) {
            next.pNum = page;
            next.size += n;
            list[0].pNum += n;
            return 0;
        }
        *position = i;
        return 1;
    }
    if (count > 1 && endOf(list[count - 1]) == page) {
        list[count - 1].size += n;
        list[0].pNum += n;
        return 0;
    }
    *position = count;
    return 1;
}

void fsmAddRegion(fsmRegion *list, uint32_t position, uint32_t page, uint32_t n) {
    uint32_t count = list[0].size;
    memmove(&list[position + 1], &list[position], (count - position) * sizeof(fsmRegion));
    list[position].pNum = page;
    list[position].size = n;
    list[0].size = count + 1;
    list[0].pNum += n;
}

void fsmMoveRegionsUp(fsmRegion *entry, fsmRegion *list) {
    uint32_t count = list[0].size;
    uint32_t index = uint32_t(entry - list);
    memmove(&list[index], &list[index + 1], (count - index - 1) * sizeof(fsmRegion));
    list[0].size = count - 1;
}

int inMap(const fsmRegion *list, uint32_t page, uint32_t n) {
    const uint64_t end = uint64_t(page) + n;
    for (uint32_t i = 1; i < list[0].size; i++) {
        const fsmRegion &run = list[i];
        if (run.pNum >= end || page >= endOf(run)) continue;
        return run.pNum <= page && end <= endOf(run) ? 1 : -1;
    }
    return 0;
}

// ---- Map pages ---------------------------------------------------------------------

fsmResult fsmReadFpMap2(fsmFileDesc *fileDesc, uint32_t firstPage, fsmRegion **list,
                        uint32_t *bytes) {
    fsmSessionData *ws = fsmGetWS();
    uint8_t *scratch = mapScratch(ws);
    if (scratch == nullptr) return fsmFailure;
    if (fsmReadSPage(fileDesc, scratch, firstPage) != fsmOK) return fsmFailure;
    const unsigned pageSize = pageSizeOf(ws);
    const unsigned bodyBytes = pageSize - fsmPageHeaderSize;
    const uint32_t count = body(scratch)[0].size;
    // A header entry that counts no entry, or more than a file could hold,
    // cannot start a list.
    const uint64_t wide = uint64_t(bodyBytes) * (count / perPage(ws) + 1);
    if (count == 0 || wide > 0x7FFFFFFF) return fsmErr(locChainBad, fsmMsgMapChain);
    const uint32_t size = uint32_t(wide);
    uint8_t *copy = static_cast<uint8_t *>(fosMalloc(size));
    if (copy == nullptr) return fsmErr(locListMemory, fsmMsgNoMemory, int(size));
    memcpy(copy, scratch + fsmPageHeaderSize, bodyBytes);
    const uint32_t further = (count - 1) / perPage(ws);
    for (uint32_t i = 1; i <= further; i++) {
        uint32_t next = header(scratch)->nextPage;
        if (next == 0) {
            fosFree(copy);
            return fsmErr(locChainBad, fsmMsgMapChain);
        }
        if (fsmReadSPage(fileDesc, scratch, next) != fsmOK) {
            fosFree(copy);
            return fsmFailure;
        }
        memcpy(copy + size_t(i) * bodyBytes, scratch + fsmPageHeaderSize, bodyBytes);
    }
    *list = reinterpret_cast<regionAlias *>(copy);
    if (bytes) *bytes = size;
    return fsmOK;
}

fsmResult fsmReadFpMap(fsmFileDesc *fileDesc, uint32_t firstPage, fsmRegion **list) {
    return fsmReadFpMap2(fileDesc, firstPage, list, nullptr);
}

fsmResult fsmUpdateFpMap(fsmFileDesc *fileDesc, uint32_t firstPage, uint32_t ocNum, fsmRegion *list,
                         int skipLastUndo, int journal, fsmBC *bufferList) {
    if (firstPage == 0) return fsmOK;
    fsmBC *pBc_list = bufferList;
    if (!FSM_CHECK(pBc_list == 0)) return fsmFailure;
    fsmSessionData *ws = fsmGetWS();
    uint8_t *scratch = mapScratch(ws);
    if (scratch == nullptr) return fsmFailure;
    const unsigned pageSize = pageSizeOf(ws);
    const uint32_t entries = list[0].size;
    const uint32_t e = perPage(ws);
    const uint32_t pages = fsmRegionChainPages(entries, pageSize);
    uint32_t page = firstPage;
    for (uint32_t i = 0; i < pages; i++) {
        // T8: every page of the chain is written in place, so each has its
        // whole before-image in the journal before its write. With
        // skipLastUndo (the file's chain) the last page's is its stored
        // bytes in a PAGE record, once while the journal holds it, instead
        // of an FPMAP: a power loss that tears it would otherwise leave the
        // map of two moments, repeating or losing runs where the sectors
        // meet, and a process killed after its write would get the other
        // pages back and keep it new. The system database's chain as any
        // other file's: its micro transaction names file 1 too, so recovery
        // knows which file the image belongs to.
        if (journal && skipLastUndo && i + 1 == pages &&
            fsmLogPageImageAll(fileDesc, page, 0) != fsmOK)
            return fsmFailure;
        if (fsmReadSPage(fileDesc, scratch, page) != fsmOK) return fsmFailure;
        header(scratch)->arch = fsmLocalMachType;
        if (journal && !(skipLastUndo && i + 1 == pages) && fsmLogFPMapAll(scratch, 0) == 0)
            return fsmFailure;
        uint32_t appended = 0;
        if (header(scratch)->nextPage == 0 && i + 1 < pages) {
            appended = fsmAllocF(fileDesc, ocNum, 1, 1, 1);
            if (appended == 0) return fsmFailure;
            header(scratch)->nextPage = appended;
        }
        const uint32_t next = header(scratch)->nextPage;
        const uint32_t from = i * e;
        const uint32_t n = entries - from < e ? entries - from : e;
        memset(scratch + fsmPageHeaderSize, 0, pageSize - fsmPageHeaderSize);
        memcpy(scratch + fsmPageHeaderSize, &list[from], size_t(n) * sizeof(fsmRegion));
        if (fsmWriteSPage(fileDesc, scratch, page) != fsmOK) return fsmFailure;
        if (appended != 0) {
            memset(scratch, 0, pageSize);
            formatMapPageHeader(scratch, pageSize, appended);
            if (fsmWriteSPage(fileDesc, scratch, appended) != fsmOK) return fsmFailure;
        }
        page = next;
    }
    return fsmOK;
}

fsmResult fsmUpdateLink(fsmBC *pageBc, fsmBC *newBc) {
    if (pageBc->pNum != header(pageBc->pgp)->pNum)
        return fsmAssertFailed(__FILE__, __LINE__, "pBc->pNum == pBc->pgp->lPage");
    fsmSessionData *ws = fsmGetWS();
    fsmFileDesc *fileDesc = pageBc->file;
    int bracket = 0;
    if (fsmLogStartXact(fileDesc, &bracket) != fsmOK) return fsmFailure;
    fsmPG *pg = header(pageBc->pgp);
    fsmPG *newPg = header(newBc->pgp);
    const uint32_t oldNext = pg->nextPage;
    // The undo puts both links of the splice back: page's next to the old
    // next page ({page, next}), and the old next page's back link to page
    // ({prev, page2}: page2's previous link becomes prev).
    fsmLogLinkRec record = {pageBc->pNum, oldNext, pageBc->pNum, oldNext};
    uint8_t *scratch = nullptr;
    if (fsmLogLinkAll(&record, 0) == 0) goto failed;
    newPg->nextPage = oldNext;
    newPg->prev = pageBc->pNum;
    if (fsmWriteRPage(fileDesc, newBc->pgp, newBc->pNum) != fsmOK) goto failed;
    pg->nextPage = newBc->pNum;
    pageBc->updated++;
    pageBc->changed = 1;
    // The stored page gets the new link now, so the chain on disk is whole
    // whether or not the buffer is written later. A page made in this
    // transaction and not yet written through its buffer has nothing
    // meaningful on the disk (zeros, or an image older than the buffer):
    // the buffer carries the link and is written whole, so only pages that
    // existed before are patched on the disk.
    scratch = mapScratch(ws);
    if (scratch == nullptr) goto failed;
    if (!pageBc->isNew) {
        if (fsmReadRPage(fileDesc, scratch, pageBc->pNum) != fsmOK) goto failed;
        header(scratch)->nextPage = newBc->pNum;
        if (fsmWriteRPage(fileDesc, scratch, pageBc->pNum) != fsmOK) goto failed;
    }
    if (oldNext != 0) {
        // A cached copy of the old next page takes the link as well, so that
        // writing it later does not put the old link back.
        fsmBC *cached = fsmSelectBuf(fileDesc, oldNext, oldNext, pg->physOcNum, fileDesc->dbId,
                                     fsmBufPage, ws);
        if (cached != nullptr) header(cached->pgp)->prev = newBc->pNum;
        if (cached == nullptr || !cached->isNew) {
            if (fsmReadRPage(fileDesc, scratch, oldNext) != fsmOK) goto failed;
            header(scratch)->prev = newBc->pNum;
            if (fsmWriteRPage(fileDesc, scratch, oldNext) != fsmOK) goto failed;
        }
    }
    return fsmLogEndXact(bracket) == fsmOK ? fsmOK : fsmFailure;
failed:
    fsmLogAbortXact(bracket);
    return fsmFailure;
}

// ---- File allocation -------------------------------------------------------------

uint32_t fsmAllocF(fsmFileDesc *fileDesc, uint32_t ocNum, uint32_t size, int noSearch, int lock) {
    if (!check(fileDesc != nullptr, __LINE__, "fileDesc") || !check(size >= 1, __LINE__, "size>=1"))
        return 0;
    fsmSessionData *ws = fsmGetWS();
    if (lock && fsmLockFile(fileDesc, flmX) != fsmOK) return 0;
    int bracket = 0;
    if (fsmLogStartXact(fileDesc, &bracket) != fsmOK) {
        if (lock) fsmUlockFile(fileDesc);
        return 0;
    }
    fsmRegion *external = nullptr;
    uint32_t externalBytes = 0;
    bool changed = false, chainChanged = false;
    uint32_t first = 0;
    fileDisk saved;
    fileDisk *record = nullptr;
    fsmRegion *list = nullptr;

    fsmBC *pBc = fsmGetFilePg(fileDesc, fetchUpdate, 0);
    if (pBc == nullptr) goto failed;
    record = fileRecord(pBc, ws);
    if (record == nullptr) goto failed;
    // A failure puts this back, so that the cached page 0 matches the file
    // once the journal bracket is abandoned.
    memcpy(&saved, record, sizeof saved);
    if (record->dbId != fileDesc->dbId) {
        fsmAssertFailed(__FILE__, __LINE__, "pFile->fileDisk.dbId == ((fileDesc)->dbId)");
        goto failed;
    }

    if (record->fpMapPage != 0) {
        if (!noSearch &&
            fsmReadFpMap2(fileDesc, record->fpMapPage, &external, &externalBytes) != fsmOK)
            goto failed;
        if (external != nullptr && cutRunsPastEnd(external, record->numPages))
            chainChanged = true;
        list = external;
    } else {
        list = record->fpMap;
    }
    if (!noSearch) {
        first = fsmAllocFromRegion(list, size);
        if (first != 0) {
            changed = true;
            chainChanged = external != nullptr;
        }
    }
    if (first == 0) {
        if (uint64_t(record->numPages) + size > fsmMaxFilePages) {
            fsmErr(locAllocOverflow, fsmMsgFileOverflow, int(size), int(record->numPages),
                   int(fileDesc->dbId));
            goto failed;
        }
        first = record->numPages;
        record->numPages += size;
        changed = true;
        if (fsmIOExtend(fileDesc, record->numPages) != fsmOK) {
            fsmErr(locAllocExtend, fsmMsgCannotExtend, int(fileDesc->dbId));
            goto failed;
        }
    }
    if (uint64_t(first) + size > record->numPages ||
        (list != nullptr && inMap(list, first, size) != 0)) {
        fsmInternalError(
            "fsmAllocF: allocated region for file %d (%d:%d) is still on file freelist\n",
            int(fileDesc->dbId), int(first), int(size));
        goto failed;
    }
    if (chainChanged &&
        fsmUpdateFpMap(fileDesc, record->fpMapPage, ocNum, external, 1, 1, nullptr) != fsmOK)
        goto failed;
    if (changed && fsmWriteFilePg(pBc, 0) != fsmOK) goto failed;
    unpin(pBc);
    fosFree(external);
    if (fsmLogEndXact(bracket) != fsmOK) {
        if (lock) fsmUlockFile(fileDesc);
        return 0;
    }
    if (lock) fsmUlockFile(fileDesc);
    fileDesc->numPages = int32_t(record->numPages);
    if (fsmDebugOn(fsmDebugOptTraceAllocFile))
        fsmDebugTraceEvent("fsmAllocF", "allocate page %d (size %d) from db %d", int(first),
                           int(size), int(fileDesc->dbId));
    return first;

failed:
    if (record != nullptr) memcpy(record, &saved, sizeof saved);
    if (pBc != nullptr) unpin(pBc);
    fosFree(external);
    fsmLogAbortXact(bracket);
    if (lock) fsmUlockFile(fileDesc);
    return 0;
}

// ---- Container allocation --------------------------------------------------------

uint32_t fsmAllocContigous(xfsmOc *pOc, uint32_t size) {
    if (!check(size != 0, __LINE__, "size!=0") || !check(pOc != nullptr, __LINE__, "pOc!=0"))
        return 0;
    uint32_t first = fsmAllocFromRegion(freeMapOf(pOc), size);
    return first != 0 ? first : growContainer(pOc, size);
}

uint32_t fsmAlloc(xfsmOc *pOc, uint32_t size, uint32_t *count) {
    if (standIns.alloc != nullptr) return standIns.alloc(pOc, size, count);
    if (!check(size != 0, __LINE__, "size!=0") || !check(pOc != nullptr, __LINE__, "pOc!=0"))
        return 0;
    if (pOc->beingTidied) {
        // The internal error closes the session's latch: nothing is handed
        // out, here or later in the session.
        fsmInternalError("fsmAlloc: allocating space to OC %d:%d while it is being tidied\n",
                         int(pOc->ocDisk.logicalDbId), int(pOc->ocDisk.ocNum));
        return 0;
    }
    if (fsmInternalErrorLatched()) return 0;
    fsmRegion *list = freeMapOf(pOc);
    uint32_t first = fsmAllocFromRegion(list, size);
    if (first == 0 && count != nullptr && list[0].size > 1) {
        fsmRegion &last = list[list[0].size - 1];
        first = last.pNum;
        *count = last.size;
        list[0].pNum -= last.size;
        fsmMoveRegionsUp(&last, list);
        return traceOcAlloc(pOc, first, *count);
    }
    if (first == 0) first = growContainer(pOc, size);
    if (first != 0 && count != nullptr) *count = size;
    return traceOcAlloc(pOc, first, size);
}

fsmResult fsmAllocPg(xfsmOc *pOc, uint32_t bytes, fsmRegion **runs, int mapFlag) {
    fsmSessionData *ws = fsmGetWS();
    const unsigned pageSize = pageSizeOf(ws);
    auto pagesFor = [pageSize](uint64_t b) {
        int64_t numerator = int64_t(pageSize) + int64_t(b) - int64_t(pageSize / 2) - 1;
        return numerator <= 0 ? 0u : uint32_t(numerator / pageSize);
    };
    uint32_t p = pagesFor(bytes);
    const uint32_t listFits = (pageSize / 2 - fsmPageHeaderSize - 4) / sizeof(fsmRegion);
    if (!mapFlag && listFits < p + 1) {
        fsmRegion *list = static_cast<fsmRegion *>(fosMalloc(2 * sizeof(fsmRegion)));
        if (list == nullptr)
            return fsmErr(locRunListMemory, fsmMsgNoMemory, int(2 * sizeof(fsmRegion)));
        uint32_t first = fsmAllocContigous(pOc, p);
        if (first == 0) {
            fosFree(list);
            return fsmFailure;
        }
        list[0] = {p, 2};
        list[1] = {first, p};
        *runs = list;
        return fsmOK;
    }

    uint32_t capacity = p + 1;
    size_t listBytes = size_t(capacity) * sizeof(fsmRegion);
    fsmRegion *list = static_cast<fsmRegion *>(fosMalloc(listBytes));
    if (list == nullptr) return fsmErr(locRunListMemory, fsmMsgNoMemory, int(listBytes));
    list[0] = {0, 1};
    auto gather = [&](uint32_t wanted) {
        while (list[0].pNum < wanted) {
            uint32_t got = 0;
            uint32_t first = fsmAlloc(pOc, wanted - list[0].pNum, &got);
            if (first == 0) return false;
            fsmRegion &last = list[list[0].size - 1];
            if (list[0].size > 1 && endOf(last) == first) {
                last.size += got;
            } else {
                list[list[0].size] = {first, got};
                list[0].size++;
            }
            list[0].pNum += got;
        }
        return true;
    };
    bool ok = gather(p);
    // A page map stored as a large object may grow while its pages are
    // taken: its size is taken again until the pages cover it.
    while (ok && mapFlag && pOc->pvmap != nullptr) {
        uint32_t again = pagesFor(uint64_t(pOc->pvmap->mapSize) * 4 + fsmVmapHeaderSize);
        if (again <= p) break;
        size_t biggerBytes = size_t(again + 1) * sizeof(fsmRegion);
        fsmRegion *bigger = static_cast<fsmRegion *>(fosRealloc(list, biggerBytes));
        if (bigger == nullptr) {
            fsmErr(locRunListMemory, fsmMsgNoMemory, int(biggerBytes));
            ok = false;
            break;
        }
        list = bigger;
        p = again;
        ok = gather(p);
    }
    if (!ok) {
        // What was gathered goes back, so a failure leaves no page lost.
        for (uint32_t i = 1; i < list[0].size; i++) fsmFreeOcFp(pOc, list[i].pNum, list[i].size);
        fosFree(list);
        return fsmFailure;
    }
    *runs = list;
    return fsmOK;
}

// ---- Container freeing -----------------------------------------------------------

fsmResult fsmFreeOcExt(xfsmOc *pOc, uint32_t page, uint32_t n) {
    fsmSessionData *ws = fsmGetWS();
    const unsigned pageSize = pageSizeOf(ws);
    fsmRegion *list = extentOf(pOc);
    uint32_t position = 0;
    int merged = fsmCombineRegion(list, page, n, &position);
    if (merged < 0) return fsmFailure;
    if (merged == 0) return fsmOK;
    const bool external = pOc->extExtent != nullptr;
    const uint32_t entries = list[0].size;
    const uint32_t room = external ? perPage(ws) : uint32_t(fsmInlineRegions);
    if (entries >= room) return fsmErr(locExtentFull, fsmMsgExtentRange, int(entries), int(room));
    fsmAddRegion(list, position, page, n);
    if (external || list[0].size != fsmInlineRegions) return fsmOK;

    // The inline map is full: it moves to a map page of its own, which
    // itself becomes part of the extent.
    void *copy = fosCalloc(1, pageSize - fsmPageHeaderSize);
    if (copy == nullptr) {
        list[0].pNum -= n;
        fsmMoveRegionsUp(&list[position], list);
        return fsmErr(locMoveOutMemory, fsmMsgNoMemory, int(pageSize - fsmPageHeaderSize));
    }
    memcpy(copy, list, fsmInlineRegions * sizeof(fsmRegion));
    uint32_t mapPage = fsmAllocF(pOc->fileDesc, pOc->physOcNum, 1, 0, 1);
    if (mapPage == 0) {
        fosFree(copy);
        list[0].pNum -= n;
        fsmMoveRegionsUp(&list[position], list);
        return fsmFailure;
    }
    pOc->extExtent = copy;
    pOc->ocDisk.extentPage = mapPage;
    if (fsmFreeOcExt(pOc, mapPage, 1) != fsmOK) return fsmFailure;
    uint8_t *scratch = mapScratch(ws);
    if (scratch == nullptr) return fsmFailure;
    memset(scratch, 0, pageSize);
    formatMapPageHeader(scratch, pageSize, mapPage);
    return fsmWriteSPage(pOc->fileDesc, scratch, mapPage);
}

fsmResult fsmFreeOcFp(xfsmOc *pOc, uint32_t page, uint32_t n) {
    if (standIns.freeOcFp != nullptr) return standIns.freeOcFp(pOc, page, n);
    if (fsmDebugOn(fsmDebugOptTraceAllocOc))
        fsmDebugTraceEvent("fsmFreeOcFp", "return page %d (size %d) to db %d oc %d", int(page),
                           int(n), int(pOc->ocDisk.logicalDbId), int(pOc->ocDisk.ocNum));
    fsmSessionData *ws = fsmGetWS();
    const unsigned pageSize = pageSizeOf(ws);
    fsmRegion *pExtReg = extentOf(pOc);
    uint32_t pNum = page, size = n;
    if (!FSM_CHECK(inMap(pExtReg, pNum, size) == 1)) return fsmFailure;
    fsmRegion *list = freeMapOf(pOc);
    uint32_t position = 0;
    int merged = fsmCombineRegion(list, page, n, &position);
    if (merged < 0) return fsmFailure;
    if (merged == 0) return fsmOK;
    if (pOc->extFreeMap != nullptr) {
        uint32_t bytes = pOc->extFreeMapLength;
        if (!ensureExternalRoom(&list, &bytes, pageSize)) return fsmFailure;
        pOc->extFreeMap = list;
        pOc->extFreeMapLength = bytes;
        fsmAddRegion(list, position, page, n);
        return fsmOK;
    }
    if (list[0].size >= fsmInlineRegions) {
        // Never write past the record's inline array.
        fsmInternalError("fsmFreeOcFp: inline free map of OC %d:%d has %d entries\n",
                         int(pOc->ocDisk.logicalDbId), int(pOc->ocDisk.ocNum), int(list[0].size));
        return fsmFailure;
    }
    fsmAddRegion(list, position, page, n);
    if (list[0].size != fsmInlineRegions) return fsmOK;

    // The inline map is full: it moves out to a chain of its own. Unlike the
    // extent page, the chain's page is not part of the container.
    const uint32_t bytes = fsmRegionListBytes(fsmInlineRegions, pageSize);
    void *copy = fosCalloc(1, bytes);
    uint32_t mapPage = 0;
    if (copy == nullptr) {
        fsmErr(locFreeMapMemory, fsmMsgNoMemory, int(bytes));
    } else {
        memcpy(copy, list, fsmInlineRegions * sizeof(fsmRegion));
        mapPage = fsmAllocF(pOc->fileDesc, pOc->physOcNum, 1, 0, 1);
    }
    if (mapPage == 0) {
        fosFree(copy);
        list[0].pNum -= n;
        fsmMoveRegionsUp(&list[position], list);
        return fsmFailure;
    }
    pOc->extFreeMap = copy;
    pOc->extFreeMapLength = bytes;
    pOc->ocDisk.freeMapPage = mapPage;
    uint8_t *scratch = mapScratch(ws);
    if (scratch == nullptr) return fsmFailure;
    memset(scratch, 0, pageSize);
    formatMapPageHeader(scratch, pageSize, mapPage);
    return fsmWriteSPage(pOc->fileDesc, scratch, mapPage);
}

// ---- The file's loaded external map ------------------------------------------------

fsmRegion *fsmLoadedFileFpMap(const fsmFileDesc *fileDesc) {
    return gLoaded.list != nullptr && gLoaded.ws == fsmGetWS() && gLoaded.file == fileDesc
               ? gLoaded.list
               : nullptr;
}

fsmResult fsmLoadFileFpMap(fsmFileDesc *fileDesc, const fileDisk *record) {
    if (record->fpMapPage == 0 || fsmLoadedFileFpMap(fileDesc) != nullptr) return fsmOK;
    fsmReleaseFileFpMap();
    fsmRegion *list = nullptr;
    uint32_t bytes = 0;
    if (fsmReadFpMap2(fileDesc, record->fpMapPage, &list, &bytes) != fsmOK) return fsmFailure;
    cutRunsPastEnd(list, record->numPages);
    gLoaded = LoadedFpMap{fsmGetWS(), fileDesc, list, bytes};
    return fsmOK;
}

fsmResult fsmStoreFileFpMap(fsmFileDesc *fileDesc, const fileDisk *record) {
    fsmRegion *list = fsmLoadedFileFpMap(fileDesc);
    if (list == nullptr || record->fpMapPage == 0) return fsmOK;
    return fsmUpdateFpMap(fileDesc, record->fpMapPage, 0, list, 1, 1, nullptr);
}

void fsmReleaseFileFpMap(void) {
    fosFree(gLoaded.list);
    gLoaded = LoadedFpMap{};
}

// ---- File freeing ------------------------------------------------------------------

fsmResult fsmFreeFileFp(fsmFileDesc *fileDesc, fileDisk *record, uint32_t page, uint32_t n) {
    if (fsmDebugOn(fsmDebugOptTraceAllocFile))
        fsmDebugTraceEvent("fsmFreeFileFp", "return page %d (size %d) to db %d", int(page), int(n),
                           int(fileDesc->dbId));
    fsmSessionData *ws = fsmGetWS();
    const unsigned pageSize = pageSizeOf(ws);
    if (uint64_t(page) + n > record->numPages)
        return fsmErr(locFileFreePastEnd, fsmMsgFreePastEnd, int(page), int(n),
                      int(record->numPages), int(fileDesc->dbId));
    if (fsmLoadFileFpMap(fileDesc, record) != fsmOK) return fsmFailure;
    const bool external = record->fpMapPage != 0;
    fsmRegion *list = external ? gLoaded.list : record->fpMap;
    uint32_t position = 0;
    int merged = fsmCombineRegion(list, page, n, &position);
    if (merged < 0) return fsmFailure;
    if (merged > 0) {
        if (external) {
            if (!ensureExternalRoom(&gLoaded.list, &gLoaded.bytes, pageSize)) return fsmFailure;
            list = gLoaded.list;
        } else if (list[0].size >= fsmInlineRegions) {
            fsmInternalError("fsmFreeFileFp: inline free map of DB %d has %d entries\n",
                             int(fileDesc->dbId), int(list[0].size));
            return fsmFailure;
        }
        fsmAddRegion(list, position, page, n);
    }

    // A long free tail goes back to the operating system.
    fsmRegion &last = list[list[0].size - 1];
    if (list[0].size > 1 && last.size > fsmFileTailCut && endOf(last) == record->numPages) {
        record->numPages = last.pNum;
        list[0].pNum -= last.size;
        fsmMoveRegionsUp(&last, list);
        fileDesc->numPages = int32_t(record->numPages);
        if (fsmIOTruncatePages(fileDesc, record->numPages) != 0)
            fsmErr(locTruncate, fsmMsgCannotTruncate, int(fileDesc->dbId));
    }

    if (external || list[0].size != fsmInlineRegions) return fsmOK;

    // The inline map is full: it moves to a chain whose first page is taken
    // from the map's own last run.
    const uint32_t bytes = fsmRegionListBytes(fsmInlineRegions, pageSize);
    fsmRegion *copy = static_cast<fsmRegion *>(fosCalloc(1, bytes));
    if (copy == nullptr) return fsmErr(locFreeMapMemory, fsmMsgNoMemory, int(bytes));
    uint8_t *scratch = mapScratch(ws);
    if (scratch == nullptr) {
        fosFree(copy);
        return fsmFailure;
    }
    memset(scratch, 0, pageSize);
    memcpy(copy, list, fsmInlineRegions * sizeof(fsmRegion));
    fsmRegion &tail = copy[copy[0].size - 1];
    const uint32_t mapPage = tail.pNum;
    tail.pNum++;
    tail.size--;
    copy[0].pNum--;
    if (tail.size == 0) fsmMoveRegionsUp(&tail, copy);
    formatMapPageHeader(scratch, pageSize, mapPage);
    memcpy(scratch + fsmPageHeaderSize, copy, size_t(copy[0].size) * sizeof(fsmRegion));
    if (fsmWriteRPage(fileDesc, scratch, mapPage) != fsmOK) {
        fosFree(copy);
        return fsmFailure;
    }
    record->fpMapPage = mapPage;
    fsmReleaseFileFpMap();
    gLoaded = LoadedFpMap{ws, fileDesc, copy, bytes};
    return fsmOK;
}

fsmResult fsmFreeNPage(xfsmOc *pOc) {
    fsmSessionData *ws = fsmGetWS();
    const unsigned pageSize = pageSizeOf(ws);
    fsmFileDesc *fileDesc = pOc->fileDesc;
    int bracket = 0;
    if (fsmLogStartXact(fileDesc, &bracket) != fsmOK) return fsmFailure;
    fsmBC *pBc = nullptr;
    fileDisk *record = nullptr;
    fsmRegion *oldList = nullptr;
    uint8_t *root = nullptr;
    const fsmRegion *newList = extentOf(pOc);
    bool locked = false;
    ocDisk stored;

    if (fsmLockFile(fileDesc, flmX) != fsmOK) goto failed;
    locked = true;
    pBc = fsmGetFilePg(fileDesc, fetchUpdate, 0);
    if (pBc == nullptr) goto failed;
    record = fileRecord(pBc, ws);
    if (record == nullptr) goto failed;

    // The stored record tells what the container owned before the
    // transaction.
    root = static_cast<uint8_t *>(fosMalloc(pageSize));
    if (root == nullptr) {
        fsmErr(locRootRecordMemory, fsmMsgNoMemory, int(pageSize));
        goto failed;
    }
    if (fsmReadRPage(fileDesc, root, pOc->ocDisk.rootPage) != fsmOK) goto failed;
    // The page came in converted; the record in its slot is converted and
    // checked by the one reader of root records.
    if (fsmOcRecordOf(root, pageSize, &stored) != fsmOK) goto failed;
    if (stored.extentPage != 0) {
        if (fsmReadSPage(fileDesc, root, stored.extentPage) != fsmOK) goto failed;
        oldList = body(root);
        if (oldList[0].size == 0 || oldList[0].size > perPage(ws)) {
            fsmErr(locChainBad, fsmMsgMapChain);
            goto failed;
        }
    } else {
        oldList = asRegions(stored.extent);
        if (oldList[0].size == 0 || oldList[0].size > fsmInlineRegions) {
            fsmErr(locChainBad, fsmMsgMapChain);
            goto failed;
        }
    }
    if (fsmLoadFileFpMap(fileDesc, record) != fsmOK) goto failed;

    for (uint32_t j = 1; j < oldList[0].size; j++) {
        if (inMap(newList, oldList[j].pNum, oldList[j].size) != 1) {
            fsmErr(locOldExtent, fsmMsgOldExtent);
            goto failed;
        }
    }
    // Every gap of the new map that the old map does not cover goes back.
    {
        uint32_t j = 1;
        for (uint32_t i = 1; i < newList[0].size; i++) {
            const fsmRegion run = newList[i];
            uint64_t cursor = run.pNum;
            while (j < oldList[0].size && endOf(oldList[j]) <= endOf(run)) {
                if (oldList[j].pNum > cursor &&
                    fsmFreeFileFp(fileDesc, record, uint32_t(cursor),
                                  uint32_t(oldList[j].pNum - cursor)) != fsmOK)
                    goto failed;
                cursor = endOf(oldList[j]);
                j++;
            }
            if (cursor < endOf(run) && fsmFreeFileFp(fileDesc, record, uint32_t(cursor),
                                                     uint32_t(endOf(run) - cursor)) != fsmOK)
                goto failed;
        }
    }
    if (fsmStoreFileFpMap(fileDesc, record) != fsmOK) goto failed;
    fsmReleaseFileFpMap();
    fosFree(root);
    root = nullptr;
    // T7: the pages an aborted transaction grew by are the file's again
    // once the abort returns, as when the bracket's end synced them.
    if (fsmWriteFilePg(pBc, 1) != fsmOK) goto failed;
    unpin(pBc);
    if (fsmLogEndXact(bracket) != fsmOK) {
        fsmUlockFile(fileDesc);
        return fsmFailure;
    }
    fsmUlockFile(fileDesc);
    return fsmOK;

failed:
    fsmReleaseFileFpMap();
    fosFree(root);
    if (pBc != nullptr) unpin(pBc);
    fsmLogAbortXact(bracket);
    if (locked) fsmUlockFile(fileDesc);
    return fsmFailure;
}

// ---- File-page buffers -----------------------------------------------------------

fsmBC *fsmAllocFilePgBuf(void) {
    fsmSessionData *ws = fsmGetWS();
    fsmBC *pBc = static_cast<fsmBC *>(fosCalloc(1, sizeof(fsmBC)));
    if (pBc == nullptr) {
        fsmErr(locFilePgBufMemory, fsmMsgNoMemory, int(sizeof(fsmBC)));
        return nullptr;
    }
    pBc->pgp = static_cast<uint8_t *>(fosCalloc(1, pageSizeOf(ws)));
    if (pBc->pgp == nullptr) {
        fosFree(pBc);
        fsmErr(locFilePgBufMemory, fsmMsgNoMemory, int(pageSizeOf(ws)));
        return nullptr;
    }
    pBc->highPin = pBc->pgp;
    fsmBC **tail = &ws->filePgBufs;
    while (*tail != nullptr) tail = &(*tail)->filePgNext;
    *tail = pBc;
    return pBc;
}

}  // extern "C"

extern "C" {

void fsmSetMapStandIns(const fsmMapStandIns *installed) {
    standIns = installed != nullptr ? *installed : fsmMapStandIns{};
}

const fsmMapStandIns *fsmGetMapStandIns(void) { return &standIns; }

}  // extern "C"
