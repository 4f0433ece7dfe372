// The page format helpers and the page primitives: system pages read and
// written without the cache, pages read whole (large objects with their
// runs), and container pages freed, deleted and allocated.
#include "storage/pages/fsm_page.h"

#include <string.h>

#include "platform/fos.h"
#include "storage/base/fsm_session.h"
#include "storage/pages/fsm_fetch.h"
#include "storage/io/fsm_io.h"
#include "storage/format/fsm_keyidx.h"
#include "storage/pages/fsm_map.h"
#include "storage/format/fsm_ocrec.h"
#include "storage/pages/fsm_pageconv.h"
#include "storage/pages/fsm_pgcheck.h"
#include "storage/pages/fsm_shadow.h"
#include "transactions/fsm_tran.h"
#include "storage/cache/fsm_cache.h"

namespace {

// Location numbers printed after the messages, one per call site.
enum {
    // The values count up from 10301, so locReadRunList prints as 10302. An entry inserted in the
    // middle renumbers every later call site; append new ones at the end.
    locReadNoMemory = 10301,
    locReadRunList,
    locFreeRange,
    locFreeRecord,
    locFreeRunList,
    locDeleteLinked,
    locDeleteLarge,
    locDeleteRecord,
    locLinkedLarge,
    locUnpin,
    locNewPgRange
};

// memcpy lets p have any alignment. The bytes are taken in the machine's own order, so the page
// must already be converted.
uint32_t load32(const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

fsmPG *header(void *page) { return static_cast<fsmPG *>(page); }

// diskReads counts requests and not pages: a run of 8 pages adds 1 to it and 8 * pageSize to
// diskBytesRead.
void countRead(fsmSessionData *ws, uint32_t pages) {
    ws->stats.diskReads++;
    ws->stats.diskBytesRead += pages * ws->pageSize;
}

// Reads one page and converts it to the local form; convert is
// fsmConvPage (a page of objects, then checked as one) or fsmConvMapPg (a
// map page: its body is pairs, which its readers check by their counts).
fsmResult readConverted(fsmSessionData *ws, fsmFileDesc *fileDesc, void *page,
                        uint32_t physicalPage, fsmResult (*convert)(void *, int)) {
    if (fsmIOGetPages(fileDesc, physicalPage, 1, page) == 0) return fsmFailure;
    countRead(ws, 1);
    // The page's own arch value decides: negative fails the read, 0 leaves the bytes as they are,
    // positive converts them in place.
    int needed = fsmPageConvNeeded(header(page)->arch);
    if (needed < 0) return fsmFailure;
    if (needed > 0 && convert(page, fsmConvRead) != fsmOK) return fsmFailure;
    // The converter passed in also selects the check, so a caller that passes fsmConvMapPg gets
    // the page without fsmPgCheckRead.
    return convert == fsmConvPage ? fsmPgCheckRead(page, ws->pageSize) : fsmOK;
}

// Conversion happens in the caller's buffer. After a write that needed it, the buffer holds the
// stored form and has to be converted back before its fields are used again.
fsmResult writeConverted(fsmFileDesc *fileDesc, void *page, uint32_t physicalPage,
                         fsmResult (*convert)(void *, int)) {
    int needed = fsmPageConvNeeded(header(page)->arch);
    if (needed < 0) return fsmFailure;
    if (needed > 0 && convert(page, fsmConvWrite) != fsmOK) return fsmFailure;
    return fsmIOPutPages(fileDesc, physicalPage, 1, page) != 0 ? fsmOK : fsmFailure;
}

// A scratch page of the session, allocated on first use.
uint8_t *scratchPage(fsmSessionData *ws, int which) {
    // The buffer stays with the session and is reused by every call with the same index, so its
    // contents last until the next such call. Callers must not free it.
    if (ws->scratchPages[which] == nullptr) {
        ws->scratchPages[which] = fosMalloc(ws->pageSize);
        if (ws->scratchPages[which] == nullptr) {
            fsmErr(locReadNoMemory, fsmMsgNoMemory, int(ws->pageSize));
            return nullptr;
        }
    }
    return static_cast<uint8_t *>(ws->scratchPages[which]);
}

// Entry 0 is the list's header, whose first word fsmReadPage takes as the page total; real runs
// start at index 1, which is why both loops over the list do too.
void runEntry(const uint8_t *page, uint32_t i, uint32_t *first, uint32_t *count) {
    const uint8_t *e = page + fsmLgRunListOffset + i * fsmLgRunEntrySize;
    *first = load32(e);
    *count = load32(e + 4);
}

void unpin(fsmBC *pBc) { fsmUnpinBuf(pBc, locUnpin); }

// A page counts as empty when header, slot entries and free bytes add up to the whole page, so
// leftover slots do not keep it alive. A freshly formatted page qualifies: highSlot is 0 and
// freeBytes is pageSize - fsmPageHeaderSize. The first page of a large object is not reported
// empty, whatever its counts.
bool pageIsEmpty(const fsmPG *pg, unsigned pageSize) {
    return !(pg->flag & fsmPgLarge) && pageSize == unsigned(pg->freeBytes) +
                                                       fsmSlotEntrySize * unsigned(pg->highSlot) +
                                                       fsmPageHeaderSize;
}

}  // namespace

extern "C" {

// Clears the header and leaves the body's old bytes in place. hole and freeBytes are stored in 16
// bits, so pageSize has to fit in them.
void fsmFormatPageHdr(void *page, unsigned pageSize, int arch, uint32_t lPage, uint16_t physOcNum) {
    fsmPG *pg = header(page);
    memset(pg, 0, sizeof *pg);
    pg->arch = uint8_t(arch);
    pg->pNum = lPage;
    pg->physOcNum = physOcNum;
    pg->hole = uint16_t(pageSize);
    pg->freeArea = fsmPageHeaderSize;
    pg->freeBytes = uint16_t(pageSize - fsmPageHeaderSize);
}

void fsmFormatIndexPageHdr(void *page, unsigned pageSize, int arch, uint32_t lPage,
                           uint16_t physOcNum) {
    memset(page, 0, fsmIndexPageHeaderSize);
    fsmPG *pg = header(page);
    pg->arch = uint8_t(arch);
    pg->pNum = lPage;
    pg->physOcNum = physOcNum;
    pg->hole = uint16_t(pageSize);
    pg->freeArea = fsmIndexPageHeaderSize;
    // freeBytes is reduced by fsmPageHeaderSize, as for a plain page, although freeArea starts
    // after the longer index header. pageIsEmpty adds back the same constant, so its sum works for
    // both kinds of page.
    pg->freeBytes = uint16_t(pageSize - fsmPageHeaderSize);
}

// ---- System pages ---------------------------------------------------------------

fsmResult fsmReadSPage(fsmFileDesc *fileDesc, void *page, uint32_t physicalPage) {
    if (!FSM_CHECK(fileDesc) || !FSM_CHECK(page)) return fsmFailure;
    return readConverted(fsmGetWS(), fileDesc, page, physicalPage, fsmConvMapPg);
}

fsmResult fsmReadRPage(fsmFileDesc *fileDesc, void *page, uint32_t physicalPage) {
    if (!FSM_CHECK(fileDesc) || !FSM_CHECK(page)) return fsmFailure;
    // Reads one page even when it begins a large object; its further runs are left to fsmReadPage.
    return readConverted(fsmGetWS(), fileDesc, page, physicalPage, fsmConvPage);
}

fsmResult fsmWriteSPage(fsmFileDesc *fileDesc, void *page, uint32_t physicalPage) {
    if (!FSM_CHECK(fileDesc) || !FSM_CHECK(page)) return fsmFailure;
    return writeConverted(fileDesc, page, physicalPage, fsmConvMapPg);
}

fsmResult fsmWriteRPage(fsmFileDesc *fileDesc, void *page, uint32_t physicalPage) {
    if (!FSM_CHECK(fileDesc) || !FSM_CHECK(page)) return fsmFailure;
    return writeConverted(fileDesc, page, physicalPage, fsmConvPage);
}

// ---- Container pages -------------------------------------------------------------

fsmResult fsmReadPage(fsmFileDesc *fileDesc, uint8_t **out, uint32_t physicalPage) {
    // Who owns *out depends on the page. An ordinary page comes back in the session's scratch
    // buffer, which the next fsmReadPage overwrites; a page flagged fsmPgLarge comes back in a
    // fosMalloc area that passes to the caller.
    if (!FSM_CHECK(fileDesc) || !FSM_CHECK(out)) return fsmFailure;
    fsmSessionData *ws = fsmGetWS();
    const unsigned size = ws->pageSize;
    uint8_t *scratch = scratchPage(ws, fsmScratchPageRead);
    if (scratch == nullptr) return fsmFailure;
    int needed = 0;
    if (fsmIOGetPages(fileDesc, physicalPage, 1, scratch) == 0) return fsmFailure;
    countRead(ws, 1);
    if ((needed = fsmPageConvNeeded(header(scratch)->arch)) < 0) return fsmFailure;
    if (needed > 0 && fsmConvPage(scratch, fsmConvRead) != fsmOK) return fsmFailure;
    if (fsmPgCheckRead(scratch, size) != fsmOK) return fsmFailure;
    if (!(header(scratch)->flag & fsmPgLarge)) {
        *out = scratch;
        return fsmOK;
    }

    uint32_t further = 0;
    // The run list is checked before its total sizes an allocation and before its entries steer
    // reads; further receives the index of the last run to read.
    if (!fsmLgRunListSane(scratch, size, &further))
        return fsmErr(locReadRunList, fsmMsgRunListTooLong);
    // Computed in 64 bits so that a large total cannot wrap. With a total of 5 and 4096-byte pages
    // this gives 7 pages, 28672 bytes. Sizes above 0x7FFFFFFF are not attempted and end in the
    // same out-of-memory error as a failed fosMalloc.
    uint64_t pages = uint64_t(load32(scratch + fsmLgRunListOffset)) + 2;
    uint64_t bytes = pages * size;
    uint8_t *area = bytes <= 0x7FFFFFFF ? static_cast<uint8_t *>(fosMalloc(size_t(bytes)))
                                        : nullptr;
    if (area == nullptr) return fsmErr(locReadNoMemory, fsmMsgNoMemory, int(bytes));
    memcpy(area, scratch, size);
    uint8_t *at = area + size;
    for (uint32_t i = 1; i <= further; i++) {
        uint32_t first, count;
        runEntry(area, i, &first, &count);
        // An empty run has nothing to read and must not move the write position.
        if (count == 0) continue;
        if (fsmIOGetPages(fileDesc, first, count, at) == 0) {
            fosFree(area);
            return fsmFailure;
        }
        countRead(ws, count);
        // Runs are packed one after another behind the first page, wherever they lie in the file.
        at += size_t(count) * size;
    }
    // Works on the assembled area, so it has to wait until the last run is in. The first page was
    // already converted on its own above, before its run list was used.
    if (needed > 0 && fsmConvLgRed(area, fsmConvRead) != fsmOK) {
        fosFree(area);
        return fsmFailure;
    }
    *out = area;
    return fsmOK;
}

fsmResult fsmFreePage(xfsmOc *pOc, uint32_t logicalPage) {
    if (!FSM_CHECK(pOc) || !FSM_CHECK(pOc->pvmap)) return fsmFailure;
    fsmSessionData *ws = fsmGetWS();
    if (!FSM_CHECK(ws->curTran)) return fsmFailure;
    fsmVmap *map = pOc->pvmap;
    // Page 0 is refused, and the number must lie both inside the entries array and within lPages;
    // the first bound protects the array access below.
    if (logicalPage == 0 || logicalPage >= map->mapSize || logicalPage > map->lPages)
        return fsmErr(locFreeRange, fsmMsgPageRange, int(logicalPage), int(map->lPages));
    // An entry carries other bits beside the page number, so it is masked before use.
    uint32_t physical = map->entries[logicalPage] & fsmVmapPageMask;
    if (physical == 0) return fsmOK;  // nothing left to release
    // Pages are not put in the free map here: each gets a record in the transaction's deletedPages
    // list.
    tfsmSP **deleted = &ws->curTran->deletedPages;
    if (fsmCreateSP(logicalPage, 0, physical, pOc, deleted, locFreeRecord) == nullptr)
        return fsmFailure;

    uint8_t *page = scratchPage(ws, fsmScratchPageFree);
    if (page == nullptr) return fsmFailure;
    // The page has to be read because the map entry names just the first page of a large object;
    // the rest are known from its run list.
    if (readConverted(ws, pOc->fileDesc, page, physical, fsmConvPage) != fsmOK) return fsmFailure;
    if (header(page)->flag & fsmPgLarge) {
        uint32_t further = 0;
        if (!fsmLgRunListSane(page, ws->pageSize, &further))
            return fsmErr(locFreeRunList, fsmMsgRunListTooLong);
        for (uint32_t i = 1; i <= further; i++) {
            uint32_t first, count;
            runEntry(page, i, &first, &count);
            // One record per file page, all under the same logical number: a run of 3 pages from
            // 200 records 200, 201 and 202.
            for (uint32_t k = 0; k < count; k++)
                if (fsmCreateSP(logicalPage, 0, first + k, pOc, deleted, locFreeRecord) == nullptr)
                    return fsmFailure;
        }
    }
    // Cleared last, when every page has its record, so a failure above leaves the entry pointing
    // at the page.
    map->entries[logicalPage] = 0;
    map->flag = 1;
    return fsmOK;
}

fsmResult fsmDeletePg(fsmBC *pBc) {
    if (!FSM_CHECK(pBc) || !FSM_CHECK(pBc->pgp)) return fsmFailure;
    const fsmPG *pg = header(pBc->pgp);
    // Chain links must be cleared before an ordinary page is deleted, as fsmDeleteLinkedPg does.
    // Index pages are exempt from this test.
    if (!(pg->flag & fsmPgIndex) && (pg->nextPage != 0 || pg->prev != 0))
        return fsmErr(locDeleteLinked, fsmMsgDeleteLinked);
    if (pg->flag & fsmPgLarge) return fsmErr(locDeleteLarge, fsmMsgDeleteLarge);
    xfsmOc *pOc = pBc->pOc;
    if (!FSM_CHECK(pOc) || !FSM_CHECK(pOc->pvmap)) return fsmFailure;
    fsmSessionData *ws = fsmGetWS();
    if (!FSM_CHECK(ws->curTran)) return fsmFailure;
    fsmVmap *map = pOc->pvmap;
    const uint32_t lPage = pBc->lPage;
    if (!FSM_CHECK(lPage != 0 && lPage < map->mapSize)) return fsmFailure;

    // What the buffer knows must be taken before it is invalidated.
    const uint32_t physical = pBc->pNum;
    const bool isNew = pBc->isNew != 0;
    tfsmSP *shadow = fsmFindSP(pBc);
    const uint32_t oldPage = shadow != nullptr ? shadow->oldPage : 0;

    map->entries[lPage] = 0;
    map->flag = 1;
    // Keeps hint from staying above a freed entry: with hint 40, deleting page 12 lowers it to 12,
    // while deleting page 50 leaves it at 40.
    if (lPage < map->hint) map->hint = uint16_t(lPage);
    fsmInvalidateBuffer(pBc);
    // The caller's pin goes with the buffer, so the caller must not unpin after a successful
    // delete.
    pBc->pinCount = 0;

    if (shadow != nullptr && fsmDeleteSP(shadow, &ws->curTran->shadowPages) != fsmOK)
        return fsmFailure;
    // A new or shadowed page was placed by this transaction, so its space can be reused at once.
    // If the page was moved from 300 to 410, then 300 gets a deletedPages record and 410 goes
    // straight to the container's free map.
    if (isNew || shadow != nullptr) {
        // The page the transaction moved away from still belongs to the
        // committed state: it is released at commit like any deleted page,
        // so that its disk space does not leak.
        if (oldPage != 0 && fsmCreateSP(lPage, 0, oldPage, pOc, &ws->curTran->deletedPages,
                                        locDeleteRecord) == nullptr)
            return fsmFailure;
        return fsmFreeOcFp(pOc, physical, 1) == fsmOK ? fsmOK : fsmFailure;
    }
    // The page is part of the committed state, so it is recorded for release and kept out of the
    // free map for now.
    return fsmCreateSP(lPage, 0, physical, pOc, &ws->curTran->deletedPages, locDeleteRecord) !=
                   nullptr
               ? fsmOK
               : fsmFailure;
}

// Three outcomes matter to the caller: fsmOK means the page stays and its buffer is still pinned,
// fsmNotFound means it was deleted and the pin is gone, fsmFailure means an error.
fsmResult fsmDeleteLinkedPg(fsmBC *pBc) {
    if (!FSM_CHECK(pBc) || !FSM_CHECK(pBc->pgp)) return fsmFailure;
    fsmPG *pg = header(pBc->pgp);
    if (pg->flag & fsmPgLarge) return fsmErr(locLinkedLarge, fsmMsgDeleteLarge);
    xfsmOc *pOc = pBc->pOc;
    if (!FSM_CHECK(pOc)) return fsmFailure;
    fsmSessionData *ws = fsmGetWS();
    const uint32_t oc = pOc->ocDisk.ocNum;

    if (pg->prev != 0) {
        // A page in the middle of a chain whose number is within hashPages is kept where it is.
        if (pg->nextPage != 0 && pBc->lPage <= pOc->ocDisk.hashPages) return fsmOK;
        // The page leaves its hash chain and may join another later.
        fsmKeyIndexDrop(pOc);
        // A neighbour may be the first page of a large object: when the
        // whole object is cached, its large buffer is the copy that gets
        // written, so the link is changed there and not in a second copy.
        fsmBC *pred = fsmGetAnyPage(pBc->file, pg->prev, fsmFetchUpdate, pOc, fsmKindFirstPageOnly,
                                    oc, ws);
        if (pred == nullptr) return fsmFailure;
        // Both neighbours are fetched before any link changes, so a failed fetch leaves the chain
        // whole.
        if (pg->nextPage != 0) {
            fsmBC *succ = fsmGetAnyPage(pBc->file, pg->nextPage, fsmFetchUpdate, pOc,
                                        fsmKindFirstPageOnly, oc, ws);
            if (succ == nullptr) {
                unpin(pred);
                return fsmFailure;
            }
            // In a chain 5, 9, 12, deleting 9 sets the prev of 12 to 5 here, and the nextPage of 5
            // to 12 below.
            header(succ->pgp)->prev = pg->prev;
            unpin(succ);
        }
        fsmPG *predPg = header(pred->pgp);
        predPg->nextPage = pg->nextPage;
        // Cleared after both neighbours have taken over the values; fsmDeletePg would refuse a
        // non-index page that still has links.
        pg->nextPage = 0;
        pg->prev = 0;
        // Losing its successor may leave an empty predecessor removable, so the deletion works its
        // way back along the chain. It stops at a page that holds something or that the rules
        // above keep.
        if (pageIsEmpty(predPg, ws->pageSize)) {
            // A deleted predecessor has lost its pins with its buffer.
            fsmResult rc = fsmDeleteLinkedPg(pred);
            if (rc == fsmFailure) return fsmFailure;
            if (rc != fsmNotFound) unpin(pred);
        } else {
            unpin(pred);
        }
    } else if (pg->nextPage != 0) {
        // The first page of a chain stays while others follow it, since they are reached through
        // it.
        return fsmOK;
    }
    // Success is turned into fsmNotFound, which tells the caller, including the recursive call
    // above, that the buffer must not be unpinned.
    return fsmDeletePg(pBc) == fsmOK ? fsmNotFound : fsmFailure;
}

fsmBC *fsmGetNewPg(fsmFileDesc *fileDesc, xfsmOc *pOc) {
    if (!FSM_CHECK(fileDesc) || !FSM_CHECK(pOc) || !FSM_CHECK(pOc->pvmap)) return nullptr;
    fsmSessionData *ws = fsmGetWS();
    const uint32_t hashPages = pOc->ocDisk.hashPages;
    uint32_t physical = fsmAlloc(pOc, 1, nullptr);
    if (physical == 0) return nullptr;
    // The search starts past the hash pages, at hashPages + 1, and is given the physical page for
    // the map entry; that entry has to be undone if a later step fails.
    uint32_t lPage = fsmFindEmptyPage(pOc, hashPages, hashPages + 1, physical, 128);
    if (lPage == 0) {
        fsmFreeOcFp(pOc, physical, 1);  // do not leak the page
        return nullptr;
    }
    fsmBC *pBc = fsmGetFreeBuf(pOc->ocDisk.logicalDbId, pOc->ocDisk.ocNum, lPage, fsmBufPage, ws);
    if (pBc == nullptr) {
        // The entry is cleared before the page goes back to the free map, so the map does not keep
        // naming a page that can be handed out again.
        pOc->pvmap->entries[lPage] = 0;
        pOc->pvmap->flag = 1;
        fsmFreeOcFp(pOc, physical, 1);
        return nullptr;
    }
    pBc->file = fileDesc;
    pBc->pNum = physical;
    fsmCacheSetOwner(ws, pBc, pOc);
    pBc->sysPageNext = nullptr;
    fsmFormatIndexPageHdr(pBc->pgp, ws->pageSize, fsmLocalMachType, lPage,
                          uint16_t(pOc->physOcNum));
    // Comes after formatting, which has just set the free space in the page header.
    fsmCacheRoomChanged(ws, pBc);
    // The buffer is returned with one pin, which the caller has to release.
    pBc->pinCount = 1;
    pBc->highPin = pBc->pgp;
    // fsmDeletePg relies on this mark: a page deleted while it is set goes directly to the free
    // map.
    pBc->isNew = 1;
    pBc->updated++;
    // Buffer, session and container are all marked as changed, because the new page alters each of
    // them.
    pBc->changed = 1;
    ws->changed = 1;
    pOc->dirty = 1;
    return pBc;
}

}  // extern "C"
