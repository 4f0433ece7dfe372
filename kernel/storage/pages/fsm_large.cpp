// Large objects: building, deleting and writing them, the large-object
// memory limit, and run lists.
#include "storage/pages/fsm_large.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "index/fim.h"
#include "objects/fom.h"
#include "platform/fos.h"
#include "platform/fvcv.h"
#include "storage/base/fsm_session.h"
#include "storage/cache/fsm_cache.h"
#include "storage/pages/fsm_fetch.h"
#include "storage/io/fsm_io.h"
#include "storage/pages/fsm_map.h"
#include "storage/format/fsm_ocrec.h"
#include "storage/pages/fsm_page.h"
#include "storage/pages/fsm_pageconv.h"
#include "storage/pages/fsm_shadow.h"
#include "storage/pages/fsm_slot.h"
#include "transactions/fsm_tran.h"
#include "storage/io/fsm_image.h"

namespace {

// Location numbers printed after the messages, one per call site.
enum {
    // The numbers follow from the first value, so a name put in the middle shifts the numbers
    // printed for all call sites after it; add new ones at the end.
    locCreateTooManyRuns = 165001,
    locCreateNoMemory,
    locDeleteNotLarge,
    locDeleteRecord,
    locWritePin,
    locWriteRecord,
    locWriteIndex,
    locWriteSmallBit,
    locFreeUnclosed,
    locTruncateRegion,
    locTruncateNoMemory,
    locHdrNoMemory,
    locTruncateFree,
    locWriteRunsMemory,
    locHoldUnpin,
    locVictimUnpin,
};

fsmPG *header(uint8_t *page) { return reinterpret_cast<fsmPG *>(page); }

unsigned pageSizeOf(const fsmSessionData *ws) { return ws->pageSize; }

// Copying byte by byte lets p sit at any alignment; a cast to uint32_t would not.
uint32_t load32(const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

// Capacity of a large object with `total` run pages.
uint64_t capacityOf(uint32_t total, unsigned ps) { return ps / 2 + uint64_t(total) * ps; }

// The map entry of the buffer's logical page, or null.
uint32_t *mapEntry(const fsmBC *pBc) {
    xfsmOc *pOc = pBc->pOc;
    if (pOc == nullptr || pOc->pvmap == nullptr) return nullptr;
    // Logical page 0 has no map entry of its own, and the bound keeps a page number beyond the map
    // from reading past entries. Callers must be ready for null.
    if (pBc->lPage == 0 || pBc->lPage >= pOc->pvmap->mapSize) return nullptr;
    return &pOc->pvmap->entries[pBc->lPage];
}

// Gives the buffer up without writing it, pins included. Whoever calls this has either written the
// page or no longer wants its contents, and must copy any buffer field it needs later beforehand.
void dropBuffer(fsmBC *pBc) {
    fsmInvalidateBuffer(pBc);
    pBc->pinCount = 0;
}

// Records one page given up on the transaction's deleted-page list.
bool recordDeleted(fsmSessionData *ws, uint32_t lPage, uint32_t page, xfsmOc *pOc) {
    // The page goes in as the record's new page, with 0 as the old one. Run pages are passed with
    // logical page 0 because only the first page of a large object has a map entry.
    if (!FSM_CHECK(ws->curTran)) return false;
    return fsmCreateSP(lPage, 0, page, pOc, &ws->curTran->deletedPages, locDeleteRecord) != nullptr;
}

}  // namespace

// Two signs are needed because isNew lasts only until the first successful write. That write
// leaves a shadow record whose old page is 0, which then shows that no earlier copy of the page
// exists.
extern "C" bool fsmLgMadeInTran(fsmBC *pBc) {
    if (pBc->isNew) return true;
    tfsmSP *sp = fsmFindSP(pBc);
    return sp != nullptr && sp->oldPage == 0;
}

// Runs of an object made in this transaction return to the free map at once. Otherwise each page
// is put on the deleted-page list singly: the list {5,3},{100,2},{200,3} records pages 100, 101,
// 200, 201 and 202. Entry 0 is the header, with the page total in pNum and the number of entries,
// itself included, in size.
extern "C" fsmResult fsmLgReleaseRuns(fsmBC *pBc, const fsmRegion *list) {
    fsmSessionData *ws = fsmGetWS();
    if (fsmLgMadeInTran(pBc)) return fsmOcAddMapToFp(pBc->pOc, list);
    for (uint32_t i = 1; i < list[0].size; i++)
        for (uint32_t k = 0; k < list[i].size; k++)
            if (!recordDeleted(ws, 0, list[i].pNum + k, pBc->pOc)) return fsmFailure;
    return fsmOK;
}

extern "C" {

// ---- Access to the first page ----------------------------------------------------

uint32_t fsmLgLength(const uint8_t *page) { return load32(page + fsmLgLengthOffset); }

void fsmLgSetLength(uint8_t *page, uint32_t length) {
    memcpy(page + fsmLgLengthOffset, &length, sizeof length);
}

// The result points into the page image, so a change through it changes the page. The list must
// end before the middle of the page, where the object's data begins.
fsmRegion *fsmLgRunList(uint8_t *page) {
    return reinterpret_cast<fsmRegion *>(page + fsmLgRunListOffset);
}

// The second half of the first page holds the start of the object, and the run pages follow it in
// memory, so the object is one unbroken stretch of bytes.
uint8_t *fsmLgData(uint8_t *page, unsigned pageSize) { return page + pageSize / 2; }

// Rounds up to a multiple of 8, after adding 4 bytes for a moved body. A length of 13 reserves 16
// bytes, or 24 when moved, since 17 is rounded up.
uint32_t fsmLgReserved(uint32_t length, int movedBody) {
    return movedBody ? (length + 11) & ~7u : (length + 7) & ~7u;
}

// ---- Building ---------------------------------------------------------------------

int fsmCreateLg(fsmBC *first, uint8_t type, const void *data, uint32_t length, fsmHandle *handle,
                const fsmRegion *runs, int pin, uint32_t db, uint32_t oc, fsmSessionData *ws) {
    // Returns 0 for success and 1 for failure, unlike the fsmResult functions here. The caller
    // keeps ownership of runs, which is copied into the page, and must supply enough run pages for
    // length bytes beyond the half page.
    if (!FSM_CHECK(first) || !FSM_CHECK(runs) || !FSM_CHECK(handle)) return 1;
    ws = fsmSessionOr(ws);
    const unsigned ps = pageSizeOf(ws);
    const uint32_t total = runs[0].pNum;
    const uint32_t entries = runs[0].size;
    // Checked before anything is taken, so that a refused list holds no
    // buffer and no memory.
    if (entries > fsmLgMaxRunEntries(ps)) {
        fsmErr(locCreateTooManyRuns, fsmMsgLgTooManyRuns);
        return 1;
    }
    // One page for the first page, total for the runs, and one spare so that the start can be
    // moved up to an aligned address. The sum is made in 64 bits and checked before it is narrowed
    // to int below.
    const uint64_t bytes = (uint64_t(total) + 2) * ps;
    if (bytes > 0x7FFFFFFF) {
        fsmErr(locCreateNoMemory, fsmMsgNoMemory, int(0x7FFFFFFF));
        return 1;
    }

    fsmBC *lb = fsmGetFreeBuf(db, oc, first->lPage, fsmBufLarge, ws);
    if (lb == nullptr) return 1;
    // The new buffer holds no file yet, so making room cannot drop it.
    if (fsmFreeLgSpace(int(bytes)) != fsmOK) {
        fsmInvalidateBuffer(lb);
        return 1;
    }
    // Zeroed memory matters: the unused run entries, the bytes behind the data, and the whole body
    // when data is null are never filled in here.
    void *memory = fosCalloc(1, size_t(bytes));
    if (memory == nullptr) {
        fsmInvalidateBuffer(lb);
        fsmErr(locCreateNoMemory, fsmMsgNoMemory, int(bytes));
        return 1;
    }
    // Charged only once the memory exists; no path after this point fails, so the charge never has
    // to be taken back.
    ws->largeMemInUse += int(bytes);
    uint8_t *image = fsmAlignPages(ws, memory, total + 1);

    // Header fields not set again below, such as the page's chain links, carry over from the first
    // page.
    memcpy(image, first->pgp, fsmPageHeaderSize);
    fsmPG *pg = header(image);
    fsmLgSetLength(image, length);
    // Free space is half a page plus the run pages, less the reserved size. With 4096-byte pages,
    // one run page and a length of 5000, that is 6144 - 5000 = 1144. The field has 16 bits, so the
    // runs must not exceed the need by 64 KB or more.
    pg->freeBytes = uint16_t(capacityOf(total, ps) - fsmLgReserved(length, 0));
    pg->type = type;
    // Assigned rather than added, so no flag bit of the old small page survives.
    pg->flag = fsmPgLarge;
    // The count in entries includes the header entry, so this copies the header along with the
    // runs.
    memcpy(image + fsmLgRunListOffset, runs, size_t(entries) * sizeof(fsmRegion));
    uint8_t *dataStart = fsmLgData(image, ps);
    if (data != nullptr) memcpy(dataStart, data, length);

    fsmCacheSetLargeMemory(ws, lb, memory, image);
    lb->largePages = total;
    lb->largeLength = length;
    lb->file = first->file;
    fsmCacheSetOwner(ws, lb, first->pOc);
    lb->pNum = first->pNum;
    lb->isNew = 1;
    lb->highPin = image;
    lb->sysPageNext = nullptr;
    // Marking the page changed raises the dirty count. Zero before and 1 after give the new buffer
    // a count of exactly one, whatever it held earlier.
    lb->updated = 0;
    fsmMarkPageChanged(lb, ws);
    lb->updated = 1;

    handle->slot = 0;
    handle->pBc = lb;
    handle->pObject = dataStart;
    // Only the value 1 adds a pin for the caller. The high pin mark then has to reach the start of
    // the object, as it was set to the start of the page above.
    if (pin == 1) {
        lb->pinCount++;
        if (lb->highPin < dataStart) lb->highPin = dataStart;
    }
    return 0;
}

// ---- Deleting ---------------------------------------------------------------------

fsmResult fsmDeleteLg(fsmBC *pBc) {
    // Success is reported as fsmNotFound at the end, since the object is gone; callers must not
    // take that value for an error. No failure path restores what was already released.
    if (!FSM_CHECK(pBc) || !FSM_CHECK(pBc->pgp)) return fsmFailure;
    fsmSessionData *ws = fsmGetWS();
    const unsigned ps = pageSizeOf(ws);
    fsmPG *pg = header(pBc->pgp);
    if (!(pg->flag & fsmPgLarge)) return fsmErr(locDeleteNotLarge, fsmMsgLgNotLarge);
    xfsmOc *pOc = pBc->pOc;
    if (!FSM_CHECK(pOc) || !FSM_CHECK(pOc->pvmap) || !FSM_CHECK(ws->curTran)) return fsmFailure;

    // A first page made in this transaction (or written only in it) goes
    // at once. A first page moved by this transaction keeps its shadow
    // record: its committed page is then released at commit and its new
    // page at abort, like every other moved page.
    bool atOnce = pBc->isNew != 0;
    // A record with old page 0 has to go, because the page it names is about to be freed here and
    // the transaction's end must not deal with it again.
    tfsmSP *sp = fsmFindSP(pBc);
    if (sp != nullptr && sp->oldPage == 0) {
        atOnce = true;
        if (fsmDeleteSP(sp, &ws->curTran->shadowPages) != fsmOK) return fsmFailure;
    }
    // These values are read now because the buffer is dropped, or its page formatted anew, before
    // they are used.
    const bool wasOpen = (pg->flag & fsmPgOpen) != 0;
    const uint32_t lPage = pBc->lPage;
    const uint32_t physical = pBc->pNum;

    const fsmRegion *list = fsmLgRunList(pBc->pgp);
    // Freeing takes a whole run in one call, while the deleted-page list needs one record for each
    // page.
    for (uint32_t i = 1; i < list[0].size; i++) {
        if (atOnce) {
            if (fsmFreeOcFp(pOc, list[i].pNum, list[i].size) != fsmOK) return fsmFailure;
        } else {
            for (uint32_t k = 0; k < list[i].size; k++)
                if (!recordDeleted(ws, 0, list[i].pNum + k, pOc)) return fsmFailure;
        }
    }

    if (pOc->ocDisk.hashPages != 0 && (pg->nextPage != 0 || pg->prev != 0)) {
        // The first page stays a member of its hash chain until the chain
        // code releases it: it becomes an empty small page first.
        const uint32_t next = pg->nextPage, prev = pg->prev;
        fsmBC *small = pBc;
        // A large buffer cannot serve as a small page, so an ordinary buffer is fetched for the
        // same logical page and the large one dropped. When the first page was loaded into an
        // ordinary buffer, it is formatted where it is.
        if (pBc->flag == fsmBufLarge) {
            small = fsmGetPage(pBc->file, lPage, pOc->ocDisk.ocNum, fsmFetchNew, pOc, ws);
            if (small == nullptr) return fsmFailure;
            dropBuffer(pBc);
        } else {
            fsmFormatPageHdr(small->pgp, ps, header(small->pgp)->arch, lPage,
                             uint16_t(pOc->physOcNum));
        }
        // The links saved above go back in, because the chain code needs them to take the page out
        // between its neighbours.
        fsmPG *sp2 = header(small->pgp);
        sp2->nextPage = next;
        sp2->prev = prev;
        if (uint32_t *entry = mapEntry(small)) {
            *entry = fsmVmapEntry(*entry & fsmVmapPageMask, 1, 1);
            // The entry now carries the small bit, matching the page's new form; fsmWriteLg
            // refuses a large page whose entry has that bit. The flag marks the map itself as
            // changed.
            pOc->pvmap->flag = 1;
        }
        fsmMarkPageChanged(small, ws);
        small->isNew = atOnce ? 1 : 0;
        // The pin from the fetch is given up before the chain code takes over the page.
        small->pinCount = 0;
        if (fsmDeleteLinkedPg(small) == fsmFailure) return fsmFailure;
    } else {
        fsmVmap *map = pOc->pvmap;
        // A zero entry makes the logical page number free again. The hint only moves down: freeing
        // page 7 with the hint at 12 sets it to 7, while freeing page 20 leaves it at 12.
        if (lPage != 0 && lPage < map->mapSize) {
            map->entries[lPage] = 0;
            map->flag = 1;
            if (lPage < map->hint) map->hint = uint16_t(lPage);
        }
        // The buffer goes before the physical page does, so that no cached copy is left for a page
        // that may be handed out again.
        dropBuffer(pBc);
        if (atOnce) {
            if (fsmFreeOcFp(pOc, physical, 1) != fsmOK) return fsmFailure;
        } else if (!recordDeleted(ws, lPage, physical, pOc)) {
            return fsmFailure;
        }
    }
    // The test keeps the counter from going below zero.
    if (wasOpen && ws->stats.objectsOpen > 0) ws->stats.objectsOpen--;
    return fsmNotFound;
}

// ---- Writing ----------------------------------------------------------------------

fsmResult fsmWriteLg(fsmBC *pBc, int sync, int mode) {
    // Mode 0 gives the buffer up after the write; any other mode keeps it in use. A page not yet
    // moved in this transaction is written to newly allocated pages, which leaves the committed
    // copy untouched; a new or already moved one is written in place.
    if (!FSM_CHECK(pBc) || !FSM_CHECK(pBc->pgp) || !FSM_CHECK(pBc->file)) return fsmFailure;
    fsmSessionData *ws = fsmGetWS();
    const unsigned ps = pageSizeOf(ws);
    // Exactly one pin is required, the writer's own. A second one means someone else still points
    // into the image, which mode 0 would free.
    if (pBc->pinCount != 1)
        return fsmErr(locWritePin, fsmMsgLargeWritePin, int(pBc->lPage), int(pBc->pNum),
                      int(pBc->pinCount));
    // A buffer without changes needs no I/O and no shadow record.
    if (pBc->updated == 0) {
        if (mode == 0) dropBuffer(pBc);
        return fsmOK;
    }

    uint8_t *image = pBc->pgp;
    fsmPG *pg = header(image);
    xfsmOc *pOc = pBc->pOc;
    fsmRegion *list = fsmLgRunList(image);
    uint32_t target = pBc->pNum;

    // What this write changes, so that a failed mode-0 write can be undone.
    tfsmSP *shadowHead = nullptr;
    bool moved = false;
    uint32_t oldEntry = 0, oldPNum = pBc->pNum;
    std::vector<fsmRegion> oldList;
    fsmRegion *newRuns = nullptr;
    uint16_t oldFreeBytes = pg->freeBytes;

    if (pOc != nullptr) {
        uint32_t *entry = mapEntry(pBc);
        // Map and page contradict each other, so the write stops before anything has been altered.
        if (entry != nullptr && (*entry & fsmVmapSmall)) {
            fsmInternalError("Page %d of OC %d:%d is large but the SP bit is set", int(pBc->lPage),
                             int(pOc->ocDisk.logicalDbId), int(pOc->ocDisk.ocNum));
            return fsmFailure;
        }
        if (!FSM_CHECK(ws->curTran)) return fsmFailure;
        tfsmSP **shadows = &ws->curTran->shadowPages;
        // Remembering the head is enough to find the records this write adds: they are linked in
        // front of it, and the undo path removes from the front until it meets this one again.
        shadowHead = *shadows;
        // A new page has no committed copy, so its record gets old page 0. That is what
        // fsmLgMadeInTran looks for once isNew is cleared.
        if (pBc->isNew) {
            if (fsmCreateSP(pBc->lPage, 0, pBc->pNum, pOc, shadows, locWriteRecord) == nullptr)
                return fsmFailure;
        } else if (fsmFindSP(pBc) != nullptr) {
            // Moved already in this transaction: in place.
        } else {
            if (!FSM_CHECK(entry)) return fsmFailure;
            // The pin keeps the buffer while allocation reads map pages.
            fsmPinGuard held = fsmPinGuard::take(pBc, locHoldUnpin);
            const uint32_t page = fsmAlloc(pOc, 1, nullptr);
            if (held.unpin() != fsmOK) return fsmFailure;
            // No page was obtained; the map entry and the shadow list are still as they were, so
            // there is nothing to undo.
            if (page == 0) return -1;
            // Only the page number in the entry is replaced; its flag bits stay. The old value is
            // kept for the undo path.
            oldEntry = *entry;
            *entry = (*entry & ~uint32_t(fsmVmapPageMask)) | page;
            pOc->pvmap->flag = 1;
            moved = true;
            target = page;
            if (fsmCreateSP(pBc->lPage, pBc->pNum, page, pOc, shadows, locWriteRecord) == nullptr)
                goto undo;
            // In mode 0 the buffer is about to be dropped and target alone says where to write. A
            // buffer that stays must know its new page.
            if (mode != 0) pBc->pNum = page;

            // Every run moves too: old run pages pair with new ones in order.
            const uint32_t movedLength = fsmLgLength(image);
            // The size is worked out with the same moved-body rule as when the space was reserved,
            // or the new runs could be too short.
            const uint32_t reserved = fsmLgReserved(movedLength, pg->flag & fsmPgRedChild);
            fsmPinGuard holding = fsmPinGuard::take(pBc, locHoldUnpin);
            const fsmResult got = fsmAllocPg(pOc, reserved, &newRuns, 0);
            if (holding.unpin() != fsmOK || got != fsmOK) goto undo;
            oldList.assign(list, list + list[0].size);
            uint32_t ni = 1, nk = 0;
            // Hands out the new run pages one at a time, then 0 when none is left. Runs
            // {3,3},{50,1},{60,2} give 50, 60, 61, 0. The loop also steps over runs of size 0.
            auto nextNew = [&]() -> uint32_t {
                while (ni < newRuns[0].size && nk >= newRuns[ni].size) {
                    ni++;
                    nk = 0;
                }
                if (ni >= newRuns[0].size) return 0;
                return newRuns[ni].pNum + nk++;
            };
            // When the new runs have fewer pages, the old pages left over are paired with 0. Old
            // pages 100, 101, 102 and new pages 50, 51 give 100 to 50, 101 to 51 and 102 to 0.
            for (uint32_t i = 1; i < oldList[0].size; i++)
                for (uint32_t k = 0; k < oldList[i].size; k++)
                    if (fsmCreateSP(0, oldList[i].pNum + k, nextNew(), pOc, shadows,
                                    locWriteRecord) == nullptr)
                        goto undo;
            // New pages beyond the number of old ones have no predecessor and are recorded with
            // old page 0.
            for (uint32_t extra = nextNew(); extra != 0; extra = nextNew())
                if (fsmCreateSP(0, 0, extra, pOc, shadows, locWriteRecord) == nullptr) goto undo;
            // Fewer run pages mean less slack. With 4096-byte pages, 10000 bytes reserved and two
            // runs pages left of three, the free space becomes 2048 + 8192 - 10000 = 240.
            if (newRuns[0].pNum < oldList[0].pNum)
                pg->freeBytes = uint16_t(capacityOf(newRuns[0].pNum, ps) - reserved);
            if (newRuns[0].size > fsmLgMaxRunEntries(ps)) {
                fsmErr(locCreateTooManyRuns, fsmMsgLgTooManyRuns);
                goto undo;
            }
            // Clearing the whole list area first keeps entries of a longer old list from staying
            // behind the new one. The object's bytes do not move in memory; only the page numbers
            // they are written to change.
            memset(image + fsmLgRunListOffset, 0, ps / 2 - fsmLgRunListOffset);
            memcpy(list, newRuns, size_t(newRuns[0].size) * sizeof(fsmRegion));
        }
    }

    if (!fimProcessDirtyPage(pBc, 0)) {
        fsmErr(locWriteIndex, fsmMsgIndexFailed);
        goto undo;
    }
    {
        // The run pages lie in memory right behind the first page, in list order. They are written
        // before the first page, so if one of them fails the page that lists them has not been
        // written.
        uint8_t *at = image + ps;
        for (uint32_t i = 1; i < list[0].size; i++) {
            if (list[i].size == 0) continue;
            if (fsmIOPutPages(pBc->file, list[i].pNum, list[i].size, at) == 0) goto undo;
            if (pBc->isNew) ws->stats.newPagesWritten++;
            else ws->stats.oldPagesWritten++;
            ws->stats.diskBytesWritten += ps * list[i].size;
            at += size_t(list[i].size) * ps;
        }

        // A negative answer is a failure, 0 means the page is already in the form to be written,
        // and a positive one means the first page is converted in the buffer itself.
        const int needed = fsmPageConvNeeded(pg->arch);
        if (needed < 0) goto undo;
        if (needed > 0 && fsmConvPage(image, fsmConvWrite) != fsmOK) goto undo;
        const int written = fsmIOPutPages(pBc->file, target, 1, image);
        // After a successful mode-0 write the image is dropped at once, so turning it back would
        // be wasted work.
        if (needed > 0 && (written == 0 || mode != 0)) {
            // Back to the local form: the buffer stays in use.
            if (fsmConvPage(image, fsmConvRead) != fsmOK ||
                fsmConvLgRed(image, fsmConvRead) != fsmOK)
                return fsmFailure;
        }
        if (written == 0) goto undo;
        if (pBc->isNew) ws->stats.newPagesWritten++;
        else ws->stats.oldPagesWritten++;
        ws->stats.diskBytesWritten += ps;
    }
    fosFree(newRuns);
    pBc->updated = 0;
    pBc->changed = 0;
    pBc->isNew = 0;
    if (mode == 0) {
        // The file is read before the buffer is dropped, since the sync still needs it. Other
        // modes do not sync, whatever the sync argument says.
        fsmFileDesc *file = pBc->file;
        dropBuffer(pBc);
        if (sync == 1 && fsmIOSync(file) != 0) return fsmFailure;
    }
    return fsmOK;

undo:
    // With mode 0 nothing of this write may remain: the records it added
    // go, the map entry, the physical page and the run list come back and
    // the new pages return to the container. With another mode the buffer
    // keeps the move (records, new pages), so the next write is in place.
    if (mode == 0 && pOc != nullptr) {
        // Records go first, so that none still names the pages returned to the container below.
        tfsmSP **shadows = &ws->curTran->shadowPages;
        while (*shadows != nullptr && *shadows != shadowHead) fsmDeleteSP(*shadows, shadows);
        if (moved) {
            uint32_t *entry = mapEntry(pBc);
            if (entry != nullptr) *entry = oldEntry;
            fsmFreeOcFp(pOc, target, 1);
            pBc->pNum = oldPNum;
            if (newRuns != nullptr) fsmOcAddMapToFp(pOc, newRuns);
            // The list is saved only once the new runs are allocated; an empty copy means that the
            // list in the page was never touched.
            if (!oldList.empty()) {
                memset(image + fsmLgRunListOffset, 0, ps / 2 - fsmLgRunListOffset);
                memcpy(list, oldList.data(), oldList.size() * sizeof(fsmRegion));
            }
            pg->freeBytes = oldFreeBytes;
        }
    }
    fosFree(newRuns);
    return fsmFailure;
}

// Writes a large buffer in mode 0, which gives it up with its page (and
// the pin the write needs) once its bytes are out.
fsmResult fsmWriteLgVictim(fsmBC *pBc) {
    // This pin brings an unpinned buffer to the count of one that fsmWriteLg demands; a buffer
    // already pinned by someone else is refused there.
    fsmPinGuard held = fsmPinGuard::take(pBc, locVictimUnpin);
    const fsmResult r = fsmWriteLg(pBc, 0, 0);
    // When the write dropped the buffer, its pin went with it. The guard must let go, or it would
    // unpin a free buffer.
    if (fsmCacheIsFree(pBc)) held.given();
    return r == fsmOK && held.unpin() == fsmOK ? fsmOK : fsmFailure;
}

// ---- The memory limit -------------------------------------------------------------

fsmResult fsmFreeLgSpace(int bytes) {
    // The limit is a soft one: when too little can be dropped, the failure is counted in
    // failedLargeFrees and the result is still fsmOK. Only a buffer that cannot be saved, closed
    // or written makes the call fail.
    fsmSessionData *ws = fsmGetWS();
    // The sum is made in 64 bits because two large int values could overflow.
    auto kept = [&]() { return int64_t(ws->largeMemInUse) + bytes <= int64_t(ws->largeMemLimit); };
    if (kept()) return fsmOK;

    // The ring changes while buffers are dropped: walk a snapshot, from the
    // least recently used buffer to the most recently used one.
    std::vector<fsmBC *> ring;
    if (fsmBC *anchor = fsmCacheRingAnchor(ws, fsmBufLarge)) {
        fsmBC *b = fsmCacheRingNext(anchor);
        for (;;) {
            ring.push_back(b);
            if (b == anchor) break;
            b = fsmCacheRingNext(b);
        }
    }
    for (fsmBC *b : ring) {
        // A buffer from the snapshot may have been emptied in the meantime, which shows as a
        // missing file or page. Pinned buffers are in use and stay.
        if (b->file == nullptr || b->pgp == nullptr || b->pinCount > 0) continue;
        if (!fomIsPageAvailable(b)) continue;
        if (!fomSavePage(b, fomSaveReuse)) return fsmFailure;
        if (b->pOCB != nullptr || b->pVCB != nullptr) {
            fsmErr(locFreeUnclosed, fsmMsgUnclosedBuffer);
            return fsmFailure;
        }
        if (b->updated != 0) {
            if (fsmWriteLgVictim(b) != fsmOK) return fsmFailure;
        } else {
            ws->stats.largeDropped++;
            dropBuffer(b);
        }
        if (kept()) return fsmOK;
    }
    ws->failedLargeFrees++;
    return fsmOK;
}

// ---- Run lists --------------------------------------------------------------------

fsmResult fsmMapTruncate(fsmRegion *list, uint32_t keep, fsmRegion **tail) {
    *tail = nullptr;
    // Keeps the first keep pages and moves the rest to a new list that the caller frees. With
    // {9,4},{100,4},{200,3},{300,2} and keep 5, the second run brings sum to 7, so excess is 2.
    // The list becomes {5,3},{100,4},{200,1} and the tail {4,3},{201,2},{300,2}. When keep covers
    // everything, the tail stays null.
    const uint32_t total = list[0].pNum, entries = list[0].size;
    if (keep >= total) return fsmOK;
    uint32_t sum = 0, i = 1;
    if (keep > 0) {
        for (; i < entries; i++) {
            sum += list[i].size;
            if (sum >= keep) break;
        }
        // The header promises more pages than the runs hold, so the list is refused unchanged.
        if (i >= entries) return fsmErr(locTruncateRegion, fsmMsgLgRegionMap, int(total), int(sum));
    } else {
        i = 0;  // every run goes to the tail
    }
    const uint32_t excess = keep > 0 ? sum - keep : 0;
    const uint32_t later = entries - 1 - i;
    const uint32_t tailRuns = later + (excess > 0 ? 1 : 0);
    if (tailRuns > 0) {
        // The memory is taken before the list is cut, so a failure here leaves the list whole.
        fsmRegion *t = static_cast<fsmRegion *>(fosMalloc((tailRuns + 1) * sizeof(fsmRegion)));
        if (t == nullptr)
            return fsmErr(locTruncateNoMemory, fsmMsgNoMemory,
                          int((tailRuns + 1) * sizeof(fsmRegion)));
        uint32_t n = 1, pages = 0;
        if (excess > 0) {
            t[n++] = {list[i].pNum + (list[i].size - excess), excess};
            pages += excess;
        }
        for (uint32_t j = i + 1; j < entries; j++) {
            t[n++] = list[j];
            pages += list[j].size;
        }
        t[0] = {pages, n};
        *tail = t;
    }
    if (keep > 0) {
        // Entries behind the new end keep their old values; fsmLargePageTruncateMap clears them
        // for a list inside a page.
        list[i].size -= excess;
        list[0] = {keep, i + 1};
    } else {
        list[0] = {0, 1};
    }
    return fsmOK;
}

// Builds a list with its header from bare runs. Runs {100,2},{200,3} with extra {300,1} give
// {6,4},{100,2},{200,3},{300,1}. An extra of size 0 is left out, and its slot stays unused. The
// caller frees the result.
fsmRegion *fsmMapAddHdrNOneMore(const fsmRegion *runs, uint32_t count, fsmRegion extra) {
    fsmRegion *list = static_cast<fsmRegion *>(fosMalloc((count + 2) * sizeof(fsmRegion)));
    if (list == nullptr) {
        fsmErr(locHdrNoMemory, fsmMsgNoMemory, int((count + 2) * sizeof(fsmRegion)));
        return nullptr;
    }
    if (count > 0) memcpy(list + 1, runs, count * sizeof(fsmRegion));
    uint32_t n = count + 1;
    if (extra.size != 0) list[n++] = extra;
    list[0] = {fsmMapComputePageCnt(list + 1, n - 1), n};
    return list;
}

fsmRegion *fsmMapAddHdr(const fsmRegion *runs, uint32_t count) {
    return fsmMapAddHdrNOneMore(runs, count, fsmRegion{0, 0});
}

// Expects bare runs; a header entry passed in would have its entry count added as if it were
// pages.
uint32_t fsmMapComputePageCnt(const fsmRegion *runs, uint32_t count) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < count; i++) sum += runs[i].size;
    return sum;
}

// Stops at the first run that cannot be freed, with the runs before it already returned, so a
// failed call must not simply be repeated with the same list.
fsmResult fsmOcAddMapToFp(xfsmOc *pOc, const fsmRegion *list) {
    if (!FSM_CHECK(pOc) || !FSM_CHECK(list)) return fsmFailure;
    for (uint32_t i = 1; i < list[0].size; i++)
        if (list[i].size != 0 && fsmFreeOcFp(pOc, list[i].pNum, list[i].size) != fsmOK)
            return fsmFailure;
    return fsmOK;
}

fsmResult fsmLargePageTruncateMap(xfsmOc *pOc, fsmBC *pBc, uint32_t length) {
    if (!FSM_CHECK(pOc) || !FSM_CHECK(pBc) || !FSM_CHECK(pBc->pgp)) return fsmFailure;
    fsmSessionData *ws = fsmGetWS();
    const unsigned ps = pageSizeOf(ws);
    uint8_t *image = pBc->pgp;
    fsmPG *pg = header(image);
    fsmRegion *list = fsmLgRunList(image);
    const uint32_t f = fsmLgReserved(length, pg->flag & fsmPgRedChild);
    if (f > ps / 2) {
        // Counts the run pages for what does not fit in the first half page, rounded up and at
        // least 1. With 4096-byte pages, 10240 bytes need 2, since 2048 + 8192 holds them exactly;
        // 10248 bytes need 3.
        const uint32_t k = f > 2 * ps - ps / 2 ? (f + ps / 2 - 1) / ps : 1;
        fsmRegion *tail = nullptr;
        if (fsmMapTruncate(list, k, &tail) != fsmOK) return fsmFailure;
        if (tail != nullptr) {
            const fsmResult r = fsmOcAddMapToFp(pOc, tail);
            // The tail is freed before its result is tested, so neither outcome leaks it.
            fosFree(tail);
            if (r != fsmOK) return fsmErr(locTruncateFree, fsmMsgLgNoFreeRuns);
        }
        pg->freeBytes = uint16_t(capacityOf(list[0].pNum, ps) - f);
    } else {
        // The object now fits in the first page, so all runs go back and only the header entry,
        // with no pages, remains.
        if (fsmOcAddMapToFp(pOc, list) != fsmOK) return fsmErr(locTruncateFree, fsmMsgLgNoFreeRuns);
        list[0] = {0, 1};
        pg->freeBytes = uint16_t(ps / 2 - f);
    }
    // Entries past the end of the list carry no meaning; keep them zero.
    memset(image + fsmLgRunListOffset + list[0].size * sizeof(fsmRegion), 0,
           ps / 2 - fsmLgRunListOffset - list[0].size * sizeof(fsmRegion));
    // The length is held both in the page and in the buffer; the two must change together.
    fsmLgSetLength(image, length);
    pBc->largeLength = length;
    fsmMarkPageChanged(pBc, ws);
    return fsmOK;
}

// ---- Dump -------------------------------------------------------------------------

void fsmDumpLg(int bufferNumber) {
    fsmSessionData *ws = fsmGetWS();
    if (ws == nullptr || fsmCacheRingAnchor(ws, fsmBufLarge) == nullptr) return;
    std::vector<fsmBC *> ring;
    fsmBC *anchor = fsmCacheRingAnchor(ws, fsmBufLarge);
    for (fsmBC *b = fsmCacheRingNext(anchor);; b = fsmCacheRingNext(b)) {
        ring.push_back(b);
        if (b == anchor) break;
    }
    // Gives a buffer's place in the ring, counted from the least recently used one, so the anchor
    // has the highest number.
    auto numberOf = [&](const fsmBC *b) {
        for (size_t i = 0; i < ring.size(); i++)
            if (ring[i] == b) return int(i);
        return -1;
    };
    const fsmBC *subject = bufferNumber < 0 || size_t(bufferNumber) >= ring.size()
                               ? anchor
                               : ring[size_t(bufferNumber)];
    // A free buffer as the subject ends the dump before the tables; elsewhere in the ring, free
    // buffers are shown with page -1.
    if (subject->file == nullptr) {
        printf("No file number\n");
        return;
    }
    printf("\nfsmDumpBuf: Buffer contents. bNum : %d", numberOf(subject));
    printf("  dbId = %d pNum = %d ", int(subject->file->dbId), int(subject->pNum));
    printf("  MRU = %3d \n", numberOf(anchor));
    for (size_t i = 0; i < ring.size(); i++) printf("%5d", int(i));
    printf("\nNext : ");
    for (fsmBC *b : ring) printf("%5d", numberOf(fsmCacheRingNext(b)));
    printf("\nPrior: ");
    for (fsmBC *b : ring) printf("%5d", numberOf(fsmCacheRingPrev(b)));
    printf("\nOpage: ");
    for (fsmBC *b : ring) printf("%5d", b->file != nullptr ? int(b->pNum) : -1);
    printf("\n");
}

}  // extern "C"
