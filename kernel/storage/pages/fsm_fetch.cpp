// Page fetch (container pages, large objects, file pages) and page
// placement (pages with room, new pages, free logical page numbers).
#include "storage/pages/fsm_fetch.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/fnl.h"
#include "platform/fos.h"
#include "storage/base/fsm_session.h"
#include "storage/cache/fsm_cache.h"
#include "storage/format/fsm_filerec.h"
#include "storage/io/fsm_io.h"
#include "storage/pages/fsm_large.h"
#include "storage/pages/fsm_map.h"
#include "storage/format/fsm_ocrec.h"
#include "storage/pages/fsm_page.h"
#include "storage/pages/fsm_pageconv.h"
#include "storage/pages/fsm_pgcheck.h"
#include "storage/pages/fsm_shadow.h"
#include "storage/pages/fsm_slot.h"
#include "transactions/fsm_lock.h"
#include "transactions/fsm_log.h"
#include "storage/io/fsm_image.h"
#include "storage/base/fsm_debug.h"
#include "storage/pages/fsm_verify.h"

namespace {

/* The installed stand-ins (tests only; see fsmSetFetchStandIns). */
fsmFetchStandIns standIns;

// Location numbers printed after the messages, one per call site.
enum {
    // The values count up from here to 10519, so a name put in the middle would shift the numbers
    // printed for those after it.
    locSuspended = 10501,
    locRange,
    locNotExistent,
    locReadPNum,
    locUnknownPage,
    locLargeNoMemory,
    locLargeRunList,
    locValidRange,
    locBcRange,
    locBcNotCached,
    locFileLock,
    locFileVersion,
    locFileNotOnList,
    locFileRecord,
    locUnpin,
    locOverflow,
    locMapNoMemory,
    locFilePgNoMemory,
    locFPgRange
};

// The map keeps its size, its last page and its hint in 16 bits, so no map may have more than
// 65535 entries.
constexpr uint32_t kMaxMapSize = 0xFFFF;
// These two bits share a map entry with the physical page number, which is why entries are masked
// with fsmVmapPageMask before the number is used.
constexpr uint32_t kRoomBit = uint32_t(fsmVmapMayHaveRoom);
constexpr uint32_t kSmallBit = fsmVmapSmall;

fsmPG *header(uint8_t *page) { return reinterpret_cast<fsmPG *>(page); }
fsmPG *header(fsmBC *pBc) { return header(pBc->pgp); }


// Copying the bytes avoids any demand on the alignment of p, as run lists are read at plain byte
// offsets.
uint32_t load32(const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

void unpin(fsmBC *pBc) { fsmUnpinBuf(pBc, locUnpin); }

void markDirty(fsmBC *pBc, fsmSessionData *ws) { fsmMarkPageChanged(pBc, ws); }

// Gives a buffer whose page could not be had back to the free list.
void discard(fsmBC *pBc) {
    fsmInvalidateBuffer(pBc);
    pBc->pinCount = 0;
    pBc->isNew = 0;
}

// A fresh container page in the buffer: the whole page zeroed (no stale
// bytes of an earlier page reach the disk), then the header. Memory the
// pool has never handed out is zero already (zero: the caller knows).
void formatFresh(fsmBC *pBc, fsmSessionData *ws, uint32_t lPage, uint16_t physOcNum,
                 bool zero = false) {
    if (!zero) memset(pBc->pgp, 0, ws->pageSize);
    fsmFormatPageHdr(pBc->pgp, ws->pageSize, ws->pageMachType, lPage, physOcNum);
}

uint32_t ocNumOf(const xfsmOc *pOc) { return pOc->ocDisk.ocNum; }
// This number is part of the key under which the cache keeps a page. Lookup and creation both take
// it from here, so a buffer is found again under the number it was made with.
uint32_t dbOf(const fsmFileDesc *fileDesc, const xfsmOc *pOc) {
    return pOc != nullptr ? pOc->ocDisk.logicalDbId : fileDesc->dbId;
}

// Signals the error itself, so callers simply return their failure value.
bool suspended(fsmSessionData *ws) {
    if (!ws->suspended) return false;
    fsmErr(locSuspended, fsmMsgSuspended);
    return true;
}

// Reads a page into a buffer and converts it to the local form.
bool readInto(fsmSessionData *ws, fsmBC *pBc) {
    // The order counts: the read must succeed before the header's arch can be trusted to choose a
    // conversion, and the page check runs last because it looks at the local form. On false the
    // caller must discard the buffer, whose bytes may be half converted.
    if (fsmIOGetPages(pBc->file, pBc->pNum, 1, pBc->pgp) == 0) return false;
    ws->stats.diskReads++;
    ws->stats.diskBytesRead += ws->pageSize;
    pBc->isNew = 0;
    const int needed = fsmPageConvNeeded(header(pBc)->arch);
    // A negative answer means the stored form cannot be handled; zero means no conversion is
    // needed.
    if (needed < 0) return false;
    if (needed > 0 && fsmConvPage(pBc->pgp, fsmConvRead) != fsmOK) return false;
    return fsmPgCheckRead(pBc->pgp, ws->pageSize) == fsmOK;
}

// The large-object buffer of a first page held by pBc (pinned), built as
// the whole object; pBc is given up. Null after a signalled failure (pBc
// then stays as it was).
fsmBC *buildLarge(fsmSessionData *ws, fsmBC *pBc, uint32_t db, uint32_t oc, uint32_t n, int mode) {
    // Works in three stages: checks the run list and reserves memory, reads the runs behind a copy
    // of the first page, then moves pins and open objects from the page buffer to the new one. The
    // move comes last, so a failure in an earlier stage leaves pBc usable.
    const unsigned size = ws->pageSize;
    const uint8_t *first = pBc->pgp;
    const uint32_t total = load32(first + fsmLgRunListOffset);
    uint32_t further = 0;
    // The run counts decide how much is read into the image, so the list is checked before any of
    // them is used.
    if (!fsmLgRunListSane(first, size, &further)) {
        fsmErr(locLargeRunList, fsmMsgRunListTooLong);
        return nullptr;
    }
    // The image takes the first page and total further ones; one more page gives room to align its
    // start. With total 3 and 4096-byte pages, 20480 bytes are allocated for an image of 16384.
    // The 64-bit sum cannot wrap for a large total.
    const uint64_t bytes = (uint64_t(total) + 2) * size;
    // Sizes are passed on and counted as int, so anything above the largest int is refused here.
    if (bytes > 0x7FFFFFFF) {
        fsmErr(locLargeNoMemory, fsmMsgNoMemory, int(0x7FFFFFFF));
        return nullptr;
    }

    fsmBC *lb = fsmGetFreeBuf(db, oc, n, fsmBufLarge, ws);
    if (lb == nullptr) return nullptr;
    // Asked for before the allocation, so that large-object memory already held can make way for
    // this object.
    if (fsmFreeLgSpace(int(bytes)) != fsmOK) {
        discard(lb);
        return nullptr;
    }
    void *memory = fosMalloc(size_t(bytes));
    if (memory == nullptr) {
        discard(lb);
        fsmErr(locLargeNoMemory, fsmMsgNoMemory, int(bytes));
        return nullptr;
    }
    // From here on the bytes are counted, and once the memory is attached to lb a discard takes
    // care of both.
    ws->largeMemInUse += int(bytes);
    uint8_t *image = fsmAlignPages(ws, memory, total + 1);
    memcpy(image, first, size);
    // The buffer needs both pointers: memory is what was allocated and must be freed, image is the
    // aligned start that is used as the page.
    fsmCacheSetLargeMemory(ws, lb, memory, image);
    lb->largePages = total;
    lb->largeLength = load32(image + fsmLgLengthOffset);
    lb->file = pBc->file;
    lb->pNum = pBc->pNum;
    fsmCacheSetOwner(ws, lb, pBc->pOc);
    lb->highPin = image;
    lb->isNew = pBc->isNew;

    // The runs are laid one behind the other after the first page, so the object's body is
    // contiguous in memory even where its pages on disk are scattered.
    uint8_t *at = image + size;
    for (uint32_t i = 1; i <= further; i++) {
        // Entry 0's place holds the total, so the runs begin at entry 1. Each one is a first
        // physical page followed by a page count.
        const uint8_t *e = image + fsmLgRunListOffset + i * fsmLgRunEntrySize;
        const uint32_t runFirst = load32(e), runCount = load32(e + 4);
        if (runCount == 0) continue;
        if (fsmIOGetPages(lb->file, runFirst, runCount, at) == 0) {
            discard(lb);  // frees the memory and its count
            return nullptr;
        }
        ws->stats.diskReads++;
        ws->stats.diskBytesRead += runCount * size;
        at += size_t(runCount) * size;
    }
    // Done once, after the last run, because the conversion works on the whole image and not on
    // single pages.
    if (fsmPageConvNeeded(header(image)->arch) > 0 && fsmConvLgRed(image, fsmConvRead) != fsmOK) {
        discard(lb);
        return nullptr;
    }

    // The open objects and the pins move with the page.
    lb->pOCB = pBc->pOCB;
    lb->pVCB = pBc->pVCB;
    lb->pinCount = pBc->pinCount;
    // A fetch for update dirties the new buffer. Otherwise it takes over the page's state, so
    // changes already noted for the first page are not forgotten.
    if (mode == fsmFetchUpdate) {
        markDirty(lb, ws);
    } else {
        lb->updated = pBc->updated;
        lb->changed = pBc->changed;
    }
    // Cleared before the invalidation, since the lists now belong to lb and must not be reached
    // through two buffers.
    pBc->pOCB = nullptr;
    pBc->pVCB = nullptr;
    fsmInvalidateBuffer(pBc);
    pBc->pinCount = 0;
    return lb;
}

// The buffer of a new page of pOc (or of no container) at lPage, physical
// page phys: formatted, new, dirty and pinned once.
fsmBC *newPageBuffer(fsmSessionData *ws, fsmFileDesc *file, xfsmOc *pOc, uint32_t db, uint32_t oc,
                     uint32_t lPage, uint32_t phys, uint16_t physOcNum) {
    // The cache is not searched first, so callers pass a page they have just allocated. On null
    // they still own that page and its map entry and must give them back.
    fsmBC *b = fsmGetFreeBuf(db, oc, lPage, fsmBufPage, ws);
    if (b == nullptr) return nullptr;
    b->file = file;
    b->pNum = phys;
    fsmCacheSetOwner(ws, b, pOc);
    b->sysPageNext = nullptr;
    // fsmCacheTakeZeroed tells whether the buffer's memory is still untouched, which spares the
    // clearing of a whole page.
    formatFresh(b, ws, lPage, physOcNum, fsmCacheTakeZeroed(b));
    b->isNew = 1;
    b->pinCount = 1;
    b->highPin = b->pgp;
    markDirty(b, ws);
    return b;
}

// Puts the page of nb into the chain of container pages right after the
// page of pred (both pinned).
bool linkAfter(fsmSessionData *ws, fsmBC *pred, fsmBC *nb, xfsmOc *pOc, uint32_t oc) {
    // With 5 followed by 9 and a new page 12, the links become 5, 12, 9 in both directions. The
    // successor is fetched first because only that can fail, and until then no link has changed.
    // The new page is not marked here: callers pass it already dirty.
    fsmPG *pp = header(pred);
    fsmPG *np = header(nb);
    const uint32_t next = pp->nextPage;
    if (next != 0) {
        fsmBC *succ = fsmGetAnyPage(pred->file, next, fsmFetchUpdate, pOc, fsmKindFirstPageOnly, oc,
                                    ws);
        if (succ == nullptr) return false;
        header(succ)->prev = nb->lPage;
        unpin(succ);
    }
    np->nextPage = next;
    np->prev = pred->lPage;
    pp->nextPage = nb->lPage;
    markDirty(pred, ws);
    return true;
}

// The slot of placement's memory for the chain walked from page head.
inline auto &chainFullSlot(xfsmOc *pOc, uint32_t head) {
    // Heads with the same remainder share a slot and overwrite each other, so a reader must
    // compare slot.head before it believes the rest.
    return pOc->chainFull[head % fsmChainFullSlots];
}

// Where a walk of the chain behind head for room bytes may stop: the first
// of the pages remembered full (for room or less, and not forgotten
// since); 0 when nothing is remembered.
uint32_t fullChainFrom(xfsmOc *pOc, uint32_t head, unsigned room) {
    if (pOc == nullptr) return 0;
    const auto &slot = chainFullSlot(pOc, head);
    // A failed walk for 112 bytes also answers a request for 200, but not one for 64, which might
    // still fit somewhere. A changed roomFreed means space may have come free since, so the slot
    // no longer counts.
    if (slot.head != head || slot.freed != pOc->roomFreed || room < slot.room) return 0;
    return slot.from;
}

// A walk from head found no room for room bytes from page from on.
void rememberFullChain(xfsmOc *pOc, uint32_t head, uint32_t from, unsigned room) {
    // A from of 0 means the head has no followers, so there is no part of a chain to skip.
    if (pOc == nullptr || from == 0) return;
    auto &slot = chainFullSlot(pOc, head);
    slot.head = head;
    slot.from = from;
    slot.room = room;
    slot.freed = pOc->roomFreed;
}

// What placement's cache search asks of a page of the container.
struct PlacementCheck {
    fsmSessionData *ws;
    const xfsmOc *pOc;
    unsigned room;
    uint32_t hashPages;
};

// Whether the search takes the cached page (1), passes it over (0), or
// sets it aside until it changes (-1: a hash page or a page of an overflow
// chain, which the search never takes).
int acceptForPlacement(fsmBC *b, void *argument) {
    // The order of the tests matters: the header is read only once the buffer is known to hold a
    // page of this container, and the hash test comes before the room test so that such pages are
    // set aside for good.
    const PlacementCheck *check = static_cast<const PlacementCheck *>(argument);
    if (b->file == nullptr || b->pOc != check->pOc || b->pgp == nullptr) return 0;
    check->ws->placementReads++;
    // In a container with hash pages, numbers 1 to hashPages are the hash pages themselves, and a
    // nonzero prev marks a page chained behind another one.
    if (check->hashPages != 0 && (b->lPage <= check->hashPages || header(b)->prev != 0)) return -1;
    return fsmPageHasRoomWS(b, check->room, check->ws) ? 1 : 0;
}

#ifndef NDEBUG
// The page the walk of the ring from the anchor finds, uncounted.
const fsmBC *firstOnRing(fsmSessionData *ws, fsmBC *anchor, const xfsmOc *pOc, unsigned room,
                         uint32_t hashPages) {
    // Applies the same conditions as the ring walk in fsmFindPage and must be changed together
    // with it. It leaves placementReads alone, so the debug comparison does not alter the count.
    fsmBC *b = anchor;
    while (b != nullptr) {
        if (b->file != nullptr && b->pOc == pOc && b->pgp != nullptr &&
            (hashPages == 0 || (b->lPage > hashPages && header(b)->prev == 0)) &&
            fsmPageHasRoomWS(b, room, ws))
            return b;
        b = fsmCacheRingPrev(b);
        if (b == anchor) break;
    }
    return nullptr;
}
#endif

// Drops an unpinned page of no container that a search passed over.
void releasePassed(fsmBC *b) {
    // Container pages stay cached for later searches. A page without a container is dropped only
    // when no pin and no open object or version refers to it.
    unpin(b);
    if (b->pinCount == 0 && b->pOc == nullptr && b->pOCB == nullptr && b->pVCB == nullptr)
        fsmInvalidateBuffer(b);
}

// The file record of a file page, for the trace lines; null when its slot
// points outside the page.
const fileDisk *tracedRecord(const fsmBC *pBc, unsigned pageSize) {
    return fsmFileRecordOf(pBc->pgp, pageSize);
}

}  // namespace

extern "C" {

// A bit is set only for the exact value 1; any other value leaves it clear. Page number bits
// outside the mask are cut off so that they cannot be mistaken for flags.
uint32_t fsmVmapEntry(uint32_t physicalPage, int room, int small) {
    uint32_t e = physicalPage & fsmVmapPageMask;
    if (room == 1) e |= kRoomBit;
    if (small == 1) e |= kSmallBit;
    return e;
}

// ---- Fetch ----------------------------------------------------------------------

fsmBC *fsmGetPage(fsmFileDesc *fileDesc, uint32_t n, uint32_t oc, int mode, xfsmOc *pOc,
                  fsmSessionData *session) {
    // An installed function replaces the whole fetch, including the argument checks below.
    if (standIns.getPage != nullptr) return standIns.getPage(fileDesc, n, oc, mode, pOc, session);
    if (!FSM_CHECK(fileDesc)) return nullptr;
    fsmSessionData *ws = fsmSessionOr(session);
    const uint32_t db = dbOf(fileDesc, pOc);
    if (suspended(ws)) return nullptr;

    // The sign of mode says whether the cache may be searched and its absolute value says what to
    // do. A new page is looked up in either case.
    const bool searchCache = mode >= 0;
    mode = abs(mode);
    bool fresh = mode == fsmFetchNew;
    bool allocated = false;
    uint32_t phys = n;
    if (pOc != nullptr) {
        fsmVmap *map = pOc->pvmap;
        if (!FSM_CHECK(map) || !FSM_CHECK(n != 0)) return nullptr;
        // lPages is the last page number in use and mapSize the number of entries; both are tested
        // because n indexes the entries.
        if (n > map->lPages || n >= map->mapSize) {
            fsmErr(locRange, fsmMsgPageRange, int(n), int(map->lPages));
            return nullptr;
        }
        phys = map->entries[n] & fsmVmapPageMask;
        if (phys == 0) {
            // A page number without a physical page is an error for a reader. The other modes get
            // a page allocated on the spot, which then counts as new and is never read from disk.
            if (mode == fsmFetchRead) {
                fsmErr(locNotExistent, fsmMsgNoPhysPage, int(db), int(oc), int(n));
                return nullptr;
            }
            phys = fsmAlloc(pOc, 1, nullptr);
            if (phys == 0) return nullptr;
            map->entries[n] = fsmVmapEntry(phys, 1, 1);
            map->flag = 1;
            fresh = allocated = true;
        }
    }

    // A page formatted anew replaces whatever the cache holds for it, so
    // that no second buffer of the same page exists.
    if (!allocated && (searchCache || mode == fsmFetchNew)) {
        // An allocated page skips this lookup, as its number had no physical page a moment ago.
        fsmBC *hit = fsmSelectBuf(fileDesc, phys, n, oc, db, fsmBufPage, ws);
        if (hit != nullptr) {
            if (mode == fsmFetchNew) {
                // The zero shortcut is not used here: this buffer held a page, so all of it must
                // be cleared.
                formatFresh(hit, ws, n, pOc != nullptr ? uint16_t(pOc->physOcNum) : 0);
                hit->isNew = 1;
                markDirty(hit, ws);
            } else if (mode == fsmFetchUpdate) {
                markDirty(hit, ws);
            }
            hit->pinCount++;
            return hit;
        }
    }

    fsmBC *pBc = fsmGetFreeBuf(db, oc, n, fsmBufPage, ws);
    if (pBc == nullptr) {
        // The map entry and the page were made by this call, so they are undone together;
        // otherwise the map would name a page that was never formatted.
        if (allocated) {
            pOc->pvmap->entries[n] = 0;
            fsmFreeOcFp(pOc, phys, 1);
        }
        return nullptr;
    }
    pBc->file = fileDesc;
    pBc->pNum = phys;
    fsmCacheSetOwner(ws, pBc, pOc);
    pBc->sysPageNext = nullptr;
    fsmCacheRoomChanged(ws, pBc);

    if (fresh) {
        formatFresh(pBc, ws, n, pOc != nullptr ? uint16_t(pOc->physOcNum) : 0,
                    fsmCacheTakeZeroed(pBc));
        pBc->isNew = 1;
    } else {
        // Nothing allocated has to be undone on the failures below, since an allocated page is
        // always fresh and takes the other branch.
        if (!readInto(ws, pBc)) {
            discard(pBc);
            return nullptr;
        }
        const fsmPG *pg = header(pBc);
        // The header stores the logical number, so a map entry that leads to some other page is
        // noticed here, before the contents are used.
        if (pg->pNum != n) {
            fsmErr(locReadPNum, fsmMsgReadPNum, int(n), int(pg->pNum), int(fileDesc->dbId),
                   int(phys), int(db), int(oc));
            discard(pBc);
            return nullptr;
        }
        // The map says small while the page says large. The two cannot both hold, so the page is
        // refused and not handed out under either reading.
        if (pOc != nullptr && (pg->flag & fsmPgLarge) && (pOc->pvmap->entries[n] & kSmallBit)) {
            fsmInternalError("Page %d of OC %d:%d is large but the SP fbit is set", int(n), int(db),
                             int(oc));
            discard(pBc);
            return nullptr;
        }
    }

    pBc->pinCount = 0;
    // The start of the page stands for no pinned body yet; fsmPageHasRoomWS compares this address
    // with the first hole.
    pBc->highPin = pBc->pgp;
    if (mode == fsmFetchUpdate || mode == fsmFetchNew || fresh ||
        (pOc != nullptr && fsmFindSP(pBc) != nullptr)) {
        // A page already moved in this transaction differs from its
        // committed copy: it must be written again when it leaves.
        markDirty(pBc, ws);
    } else {
        pBc->updated = 0;
        pBc->changed = 0;
    }
    pBc->pinCount++;
    return pBc;
}

// Looks for a finished large-object buffer first, then fetches the single page through fsmGetPage,
// and builds the whole object if that page turns out to be large. The result is pinned once for
// the caller.
fsmBC *fsmGetAnyPage(fsmFileDesc *fileDesc, uint32_t n, int mode, xfsmOc *pOc, int kind,
                     uint32_t oc, fsmSessionData *session) {
    if (!FSM_CHECK(fileDesc) || !FSM_CHECK(n != 0)) return nullptr;
    fsmSessionData *ws = fsmSessionOr(session);
    const uint32_t db = dbOf(fileDesc, pOc);

    if (mode >= 0) {
        uint32_t phys = n;
        if (pOc != nullptr) {
            fsmVmap *map = pOc->pvmap;
            if (!FSM_CHECK(map)) return nullptr;
            if (n > map->lPages || n >= map->mapSize) {
                fsmErr(locRange, fsmMsgPageRange, int(n), int(map->lPages));
                return nullptr;
            }
            phys = map->entries[n] & fsmVmapPageMask;
            // Unlike fsmGetPage, this path allocates nothing for an empty entry, whatever the
            // mode.
            if (phys == 0) {
                fsmErr(locUnknownPage, fsmMsgUnknownPage, int(db), int(oc), int(n));
                return nullptr;
            }
        }
        fsmBC *lb = fsmSelectBuf(fileDesc, phys, n, oc, db, fsmBufLarge, ws);
        if (lb != nullptr) {
            // Only a hit needs the test at this point; without one, fsmGetPage makes it.
            if (suspended(ws)) return nullptr;
            if (mode == fsmFetchUpdate) markDirty(lb, ws);
            lb->pinCount++;
            return lb;
        }
    }

    fsmBC *pBc = fsmGetPage(fileDesc, n, oc, mode, pOc, ws);
    if (pBc == nullptr) return nullptr;
    // Chain code asks for the first page only, because the links are in its header and the rest of
    // a large object would be read for nothing.
    if (kind == fsmKindFirstPageOnly || !(header(pBc)->flag & fsmPgLarge)) return pBc;
    fsmBC *lb = buildLarge(ws, pBc, db, oc, n, abs(mode));
    // On success the pin has moved to the new buffer; on failure it is still on pBc and is dropped
    // here.
    if (lb == nullptr) unpin(pBc);
    return lb;
}

fsmResult fsmGetAnyValidPage(fsmBC **out, uint32_t logicalPage, int mode, xfsmOc *pOc) {
    if (!FSM_CHECK(out) || !FSM_CHECK(pOc) || !FSM_CHECK(pOc->pvmap)) return fsmFailure;
    *out = nullptr;
    fsmVmap *map = pOc->pvmap;
    if (logicalPage > map->lPages || logicalPage >= map->mapSize)
        return fsmErr(locValidRange, fsmMsgPageRange, int(logicalPage), int(map->lPages));
    // A hole in the map is an ordinary result and signals no error, so a scan over all page
    // numbers can go on to the next one.
    if ((map->entries[logicalPage] & fsmVmapPageMask) == 0) return fsmRetry;
    *out = fsmGetAnyPage(pOc->fileDesc, logicalPage, mode, pOc, fsmKindAny, ocNumOf(pOc),
                         fsmGetWS());
    return *out != nullptr ? fsmOK : fsmFailure;
}

// Looks in the cache only and never reads. No pin is added, so the buffer stays put only as long
// as some other pin holds it.
fsmBC *fsmGetPageBc(fsmFileDesc *fileDesc, uint32_t logicalPage, xfsmOc *pOc) {
    if (!FSM_CHECK(fileDesc) || !FSM_CHECK(pOc) || !FSM_CHECK(pOc->pvmap)) return nullptr;
    fsmSessionData *ws = fsmGetWS();
    fsmVmap *map = pOc->pvmap;
    if (logicalPage > map->lPages || logicalPage >= map->mapSize) {
        fsmErr(locBcRange, fsmMsgPageRange, int(logicalPage), int(map->lPages));
        return nullptr;
    }
    const uint32_t phys = map->entries[logicalPage] & fsmVmapPageMask;
    fsmBC *b = phys != 0 ? fsmSelectBuf(fileDesc, phys, logicalPage, ocNumOf(pOc),
                                        dbOf(fileDesc, pOc), fsmBufPage, ws)
                         : nullptr;
    if (b == nullptr) fsmErr(locBcNotCached, fsmMsgNotCached, int(logicalPage), 0);
    return b;
}

// The page always comes from pOcOfFile, while pOc, when given, supplies the number. With link set,
// the page either fills the empty entry n or goes into the chain behind page n; without link it is
// just a new page.
fsmBC *fsmGetFPg(xfsmOc *pOcOfFile, uint32_t n, int link, xfsmOc *pOc) {
    if (!FSM_CHECK(pOcOfFile) || !FSM_CHECK(pOcOfFile->fileDesc)) return nullptr;
    fsmSessionData *ws = fsmGetWS();
    fsmFileDesc *file = pOcOfFile->fileDesc;
    if (link && n == 0) return nullptr;
    if (pOc != nullptr && !FSM_CHECK(pOc->pvmap)) return nullptr;
    if (pOc != nullptr && n != 0 && (n > pOc->pvmap->lPages || n >= pOc->pvmap->mapSize)) {
        fsmErr(locFPgRange, fsmMsgPageRange, int(n), int(pOc->pvmap->lPages));
        return nullptr;
    }

    const uint32_t phys = fsmAlloc(pOcOfFile, 1, nullptr);
    if (phys == 0) return nullptr;
    // Outside a container, logical and physical page numbers are the same.
    uint32_t lPage = phys;
    bool linkIt = link != 0;
    if (pOc != nullptr) {
        fsmVmap *map = pOc->pvmap;
        // Number n has no page yet, so the new page becomes page n itself and there is no
        // predecessor to link it to.
        if (link && map->entries[n] == 0) {
            map->entries[n] = phys;
            map->flag = 1;
            lPage = n;
            linkIt = false;
        } else {
            // The entry gets neither the room nor the small bit, so placement will not pick this
            // page for ordinary objects.
            lPage = fsmFindEmptyPage(pOc, pOcOfFile->ocDisk.hashPages, map->hint, phys,
                                     fsmEmptyNoBits);
            if (lPage == 0) {
                fsmFreeOcFp(pOcOfFile, phys, 1);
                return nullptr;
            }
        }
    }
    const uint32_t oc = pOc != nullptr ? ocNumOf(pOc) : pOcOfFile->physOcNum;
    fsmBC *b = fsmGetPage(file, lPage, oc, fsmFetchNew, pOc, ws);
    if (b == nullptr) {
        if (pOc != nullptr) {
            // The map is reached through pOc again, because fsmFindEmptyPage may have replaced it
            // with a larger one.
            pOc->pvmap->entries[lPage] = 0;
            pOc->pvmap->flag = 1;
        }
        fsmFreeOcFp(pOcOfFile, phys, 1);
        return nullptr;
    }
    // Without a container fsmGetPage writes 0 as the physical container number, so the real one is
    // filled in afterwards.
    if (pOc == nullptr) header(b)->physOcNum = uint16_t(pOcOfFile->physOcNum);

    if (linkIt) {
        fsmBC *pred = fsmGetAnyPage(file, n, fsmFetchUpdate, pOc, fsmKindFirstPageOnly, oc, ws);
        if (pred == nullptr) {
            unpin(b);
            return nullptr;
        }
        bool ok = linkAfter(ws, pred, b, pOc, oc);
        unpin(pred);
        if (!ok) {
            unpin(b);
            return nullptr;
        }
    }
    return b;
}

// ---- File pages ------------------------------------------------------------------

fsmBC *fsmGetFilePg(fsmFileDesc *fileDesc, int mode, int lock) {
    if (standIns.getFilePg != nullptr) return standIns.getFilePg(fileDesc, mode, lock);
    if (!FSM_CHECK(fileDesc)) return nullptr;
    fsmSessionData *ws = fsmGetWS();
    // The lock mode follows the use: 3 for reading, 7 for creating and updating. On success the
    // lock is kept, and the caller has to release it.
    const int lockMode = mode == fsmFilePgRead ? 3 : 7;
    if (lock && fsmLockFile(fileDesc, lockMode) != fsmOK) {
        fsmErr(locFileLock, fsmMsgFileLock, lockMode, int(fileDesc->dbId));
        return nullptr;
    }

    fsmBC *found = nullptr;
    fsmBC *reusable = nullptr;
    for (fsmBC *b = ws->filePgBufs; b != nullptr; b = b->filePgNext) {
        // Only a pinned buffer counts as a hit. An unpinned one may hold this file's page too, but
        // it is merely a candidate for reuse and the page is read again.
        if (b->file == fileDesc && b->pinCount > 0 && b->pNum == 0) {
            found = b;
            break;
        }
        if (reusable == nullptr && b->pinCount == 0) reusable = b;
    }
    if (found != nullptr && fsmDebugOn(fsmDebugOptTraceAllocFile)) {
        if (const fileDisk *rec = tracedRecord(found, ws->pageSize))
            fsmDebugTraceEvent("fsmGetFilePg", "Cached %d(%d) ver %d update %d, for mode %d",
                               int(fileDesc->dbId), int(rec->dbId), int(rec->ver),
                               int(found->updated), mode);
    }

    if (found == nullptr) {
        // An unpinned buffer is taken before a new one is allocated, so the list grows only while
        // all its buffers are pinned.
        fsmBC *b = reusable != nullptr ? reusable : fsmAllocFilePgBuf();
        if (b == nullptr) {
            if (lock) fsmUlockFile(fileDesc);
            return nullptr;
        }
        b->file = fileDesc;
        b->pOc = nullptr;
        b->pNum = 0;
        b->lPage = 0;
        fsmPG *pg = header(b);
        if (mode == fsmFilePgCreate) {
            memset(b->pgp, 0, ws->pageSize);
            fsmFormatPageHdr(b->pgp, ws->pageSize, ws->pageMachType, 0, 0);
            pg->version = fsmFileVersion;
            pg->type = fsmFileRelease;
            b->isNew = 1;
            // The updated flag left by the buffer's former use is cleared before the new page is
            // marked.
            b->updated = 0;
            markDirty(b, ws);
            ws->changed = 1;
        } else {
            bool ok = fsmIOGetPages(fileDesc, 0, 1, b->pgp) != 0;
            if (ok) {
                ws->stats.diskReads++;
                ws->stats.diskBytesRead += ws->pageSize;
                b->isNew = 0;
                // A page of another version is accepted only while filePgRelease is set, as
                // fsmChangeFilePgRelease does for its own fetch.
                if (pg->version != fsmFileVersion && !ws->filePgRelease) {
                    fsmErr(locFileVersion, fsmMsgFileVersion, int(fileDesc->dbId), int(pg->version),
                           fvGetPD(4), int(fsmFileVersion));
                    ok = false;
                }
            }
            if (ok && int(fileDesc->dbId) == ws->primaryLfdId && ws->filePgBufs != nullptr &&
                ws->filePgBufs != b)
                header(ws->filePgBufs)->type = pg->type;
            if (ok) {
                // The page, then the record's place in it, then (in the
                // local form) the record itself are checked before use. Page
                // 0 is a small page whatever its flags say: a flag that
                // would exempt it from the small page's checks is damage.
                ok = fsmPgCheckPlace(b->pgp, fsmPgPlaceFile) == fsmOK;
                const int needed = ok ? fsmPageConvNeeded(pg->arch) : 0;
                if (needed < 0) ok = false;
                if (ok && needed > 0) ok = fsmConvPage(b->pgp, fsmConvRead) == fsmOK;
                if (ok) ok = fsmPgCheckRead(b->pgp, ws->pageSize) == fsmOK;
                unsigned at = 0;
                if (ok) ok = fsmFileRecCheckOffset(b->pgp, ws->pageSize, &at) == fsmOK;
                // The page conversion leaves the record's fields to this step. It writes at the
                // record's offset, so that offset has to be checked first.
                if (ok && needed > 0)
                    ok = fsmConvFile(b->pgp + at, pg->arch, fsmLocalMachType) == fsmOK;
                if (ok)
                    ok = fsmFileRecCheck(reinterpret_cast<const fileDisk *>(b->pgp + at)) == fsmOK;
            }
            if (!ok) {
                // Without a file the buffer cannot match a later search, and being unpinned it can
                // be reused at once.
                b->file = nullptr;
                if (lock) fsmUlockFile(fileDesc);
                return nullptr;
            }
            b->updated = 0;
            b->changed = 0;
            if (fsmDebugOn(fsmDebugOptTraceAllocFile)) {
                if (const fileDisk *rec = tracedRecord(b, ws->pageSize))
                    fsmDebugTraceEvent("fsmGetFilePg", "Read in %d(%d) ver %d", int(fileDesc->dbId),
                                       int(rec->dbId), int(rec->ver));
            }
        }
        b->pinCount = 0;
        b->highPin = b->pgp;
        found = b;
    }
    // Applies to a cached page as well as to one just read, so a reader's buffer becomes dirty
    // when an updater asks for it.
    if (mode == fsmFilePgUpdate) markDirty(found, ws);
    found->pinCount++;
    return found;
}

fsmResult fsmWriteFilePg(fsmBC *pBc, int sync) {
    if (standIns.writeFilePg != nullptr) return standIns.writeFilePg(pBc, sync);
    if (!FSM_CHECK(pBc)) return fsmFailure;
    fsmSessionData *ws = fsmGetWS();
    bool onList = false;
    // The buffer is compared with the session's list before any of its fields is used, so an
    // ordinary page buffer is refused here.
    for (fsmBC *b = ws->filePgBufs; b != nullptr && !onList; b = b->filePgNext) onList = b == pBc;
    if (!onList)
        return fsmErr(locFileNotOnList, fsmMsgFilePage,
                      pBc->file != nullptr ? int(pBc->file->dbId) : 0);
    if (!FSM_CHECK(pBc->file)) return fsmFailure;

    unsigned at = 0;
    if (fsmFileRecCheckOffset(pBc->pgp, ws->pageSize, &at) != fsmOK) return fsmFailure;
    fileDisk *record = reinterpret_cast<fileDisk *>(pBc->pgp + at);
    // Raised while the record is in local form, since the conversion below may reorder its bytes.
    // It counts on every call, even when the page is not dirty and nothing is written.
    record->ver++;
    if (fsmDebugOn(fsmDebugOptTraceAllocFile))
        fsmDebugTraceEvent("fsmWriteFilePg", "Wrote %d ver %d upd %d pin %d", int(pBc->file->dbId),
                           int(record->ver), int(pBc->updated), int(pBc->pinCount));

    const int arch = header(pBc)->arch;
    const int needed = fsmPageConvNeeded(arch);
    if (needed < 0) return fsmFailure;
    if (needed > 0 && fsmConvFile(record, fsmLocalMachType, arch) != fsmOK) return fsmFailure;

    // Tracks whether the record must be turned back at the end. It starts true when the record was
    // converted above, and that also holds if the page is not dirty and the write is skipped.
    bool storedForm = needed > 0;
    if (pBc->updated != 0) {
        // One pin is the caller's own. From two on somebody else is still using the page, so it
        // has to be readable again after the write.
        const int keep = pBc->pinCount < 2 ? 0 : 2;
        if (fsmWriteOutPgBuf(pBc, 0, sync, keep) != fsmOK) {
            // The buffer stays in use after a failed write, so the record goes back to local form.
            if (needed > 0) fsmConvFile(record, arch, fsmLocalMachType);
            return fsmFailure;
        }
        pBc->updated = 0;
        // Without keep the whole page stays in its stored form for the one
        // pin left; the next fetch that finds it unpinned reads it again.
        if (keep == 0) storedForm = false;
    }
    if (storedForm && fsmConvFile(record, arch, fsmLocalMachType) != fsmOK) return fsmFailure;
    return fsmOK;
}

fsmResult fsmChangeFilePgRelease(fsmFileDesc *fileDesc, int version, int release, int *oldVersion,
                                 int *oldRelease, int journal) {
    if (!FSM_CHECK(fileDesc)) return fsmFailure;
    fsmSessionData *ws = fsmGetWS();
    const uint8_t saved = ws->filePgRelease;
    // Raised only around the fetch, so that a page of a different version can be read at all, and
    // put back before any return.
    ws->filePgRelease = 1;
    // Called without locking, so a caller that needs the file locked must do that itself.
    fsmBC *b = fsmGetFilePg(fileDesc, fsmFilePgUpdate, 0);
    ws->filePgRelease = saved;
    if (b == nullptr) return fsmFailure;
    fsmPG *pg = header(b);
    const int ov = pg->version, orl = pg->type;
    // The log record is made before the header changes, so a failure here leaves the old version
    // and release in the page.
    if (journal && !fsmLogUpgradeFilePg(fileDesc, version, release, ov, orl)) {
        unpin(b);
        return fsmFailure;
    }
    pg->version = uint8_t(version);
    pg->type = uint8_t(release);
    fsmResult rc = fsmWriteFilePg(b, 0);
    unpin(b);
    if (rc != fsmOK) return fsmFailure;
    // The old values are handed out only after the write succeeded; either pointer may be null.
    if (oldVersion) *oldVersion = ov;
    if (oldRelease) *oldRelease = orl;
    return fsmOK;
}

// ---- Placement -------------------------------------------------------------------

unsigned fsmRoomNeeded(unsigned size) {
    // Below 8 bytes the answer is a fixed 14. Otherwise the body is rounded up to a multiple of 8
    // and the slot entry is added, so 100 bytes need 104 plus one entry.
    if (size < 8) return 14;
    return ((size + 7) & ~7u) + fsmSlotEntrySize;
}

bool fsmPageHasRoom(fsmBC *pBc, unsigned room) { return fsmPageHasRoomWS(pBc, room, fsmGetWS()); }

// Tests cost little first: the page kind, then the unbroken free area, then the free bytes in
// total. Only when the room is scattered over holes does it matter whether the page could be
// compacted.
bool fsmPageHasRoomWS(fsmBC *pBc, unsigned room, const fsmSessionData *ws) {
    const fsmPG *pg = header(pBc);
    if (pg->flag & (fsmPgLarge | fsmPgIndex)) return false;
    const int freeArea = fsmFreeAreaSize(ws->pageSize, pg);
    // The sign is tested before the cast, because a negative size would turn into a huge unsigned
    // one and pass.
    if (freeArea >= 0 && unsigned(freeArea) >= room) return true;
    if (pg->freeBytes < room) return false;
    // Compaction moves the bodies above the first hole: nothing pinned
    // there may move.
    const uint8_t *firstHole = pBc->pgp + pg->hole;
    return pBc->highPin < firstHole && fsmVarHighPin(pBc) < firstHole;
}

// Adds incr percent but at least 5 entries, up to the limit. With incr 10, 100 entries become 110,
// 20 become 25 and 65530 become 65535. The result is always larger than mapSize, or 0 at the
// limit, which lets the loop in fsmFindEmptyPage end.
uint32_t fsmVmapGrownSize(uint32_t mapSize, uint32_t incr) {
    if (mapSize >= kMaxMapSize) return 0;
    uint64_t n = uint64_t(incr) * mapSize / 100;
    if (mapSize + n > kMaxMapSize - 1) n = kMaxMapSize - mapSize;
    else if (n <= 4) n = 5;
    // The raise to 5 must not carry a map close to the limit past it.
    if (mapSize + n > kMaxMapSize) n = kMaxMapSize - mapSize;
    return uint32_t(mapSize + n);
}

// Takes the first empty entry from start on, or extends the range in use and grows the map if
// necessary. The entry is filled before the return, so a caller that fails later must clear it. On
// 0 the map is unchanged.
uint32_t fsmFindEmptyPage(xfsmOc *pOc, uint32_t hashPages, uint32_t start, uint32_t physicalPage,
                          int kind) {
    if (standIns.findEmptyPage != nullptr)
        return standIns.findEmptyPage(pOc, hashPages, start, physicalPage, kind);
    if (!FSM_CHECK(pOc) || !FSM_CHECK(pOc->pvmap)) return 0;
    fsmVmap *map = pOc->pvmap;
    if (hashPages != 0 && start <= hashPages) start = hashPages + 1;
    if (start == 0) start = 1;
    const uint32_t bits = kind == fsmEmptyForObjects ? (kRoomBit | kSmallBit) : 0;

    uint32_t lPage = 0;
    for (uint32_t l = start; l <= map->lPages && l < map->mapSize; l++) {
        if (map->entries[l] == 0) {
            lPage = l;
            break;
        }
    }
    if (lPage == 0) {
        // When start lies beyond the pages in use, the range jumps ahead. With lPages 3 and 10
        // hash pages, page 11 is taken and entries 4 to 10 remain empty.
        uint32_t next = uint32_t(map->lPages) + 1;
        if (next < start) next = start;  // hash pages are never handed out
        if (next >= map->mapSize) {
            // A start far above lPages may need more than one growth step.
            uint32_t grown = map->mapSize;
            while (grown != 0 && next >= grown) grown = fsmVmapGrownSize(grown, pOc->ocDisk.incr);
            if (grown == 0) {
                fsmErr(locOverflow, fsmMsgPageOverflow, int(pOc->ocDisk.ocNum),
                       int(pOc->ocDisk.logicalDbId));
                return 0;
            }
            const size_t bytes = fsmVmapHeaderSize + size_t(grown) * 4;
            fsmVmap *bigger = static_cast<fsmVmap *>(fosMalloc(bytes));
            if (bigger == nullptr) {
                fsmErr(locMapNoMemory, fsmMsgNoMemory, int(bytes));
                return 0;
            }
            const size_t old = fsmVmapHeaderSize + size_t(map->mapSize) * 4;
            memcpy(bigger, map, old);
            // The added entries must be zero, as zero is what marks an entry as empty.
            memset(reinterpret_cast<uint8_t *>(bigger) + old, 0, bytes - old);
            // The copied header still carries the old size.
            bigger->mapSize = uint16_t(grown);
            // Pointers to the old map are dead from here on, so callers have to read pOc->pvmap
            // again after this function.
            fosFree(map);
            pOc->pvmap = map = bigger;
        }
        map->lPages = uint16_t(next);
        lPage = next;
    }
    map->entries[lPage] = (physicalPage & fsmVmapPageMask) | bits;
    // Later searches can begin here and need not pass the filled entries again.
    map->hint = uint16_t(lPage);
    map->flag = 1;
    return lPage;
}

void fsmPlacementForget(xfsmOc *pOc) {
    // One step makes every remembered chain of the container stale, since each slot keeps the
    // count it was stored with. To be called when space on a page comes free.
    if (pOc != nullptr) pOc->roomFreed++;
}

// Never looks for room on existing pages: the result is a new page whose number is greater than
// start. It comes back pinned and dirty.
fsmBC *fsmFindPageS(uint32_t hashPages, xfsmOc *pOc, uint32_t start) {
    if (!FSM_CHECK(pOc) || !FSM_CHECK(pOc->pvmap) || !FSM_CHECK(pOc->fileDesc)) return nullptr;
    fsmSessionData *ws = fsmGetWS();
    if (suspended(ws)) return nullptr;
    const uint32_t phys = fsmAlloc(pOc, 1, nullptr);
    if (phys == 0) return nullptr;
    const uint32_t lPage = fsmFindEmptyPage(pOc, hashPages, start + 1, phys, fsmEmptyForObjects);
    if (lPage == 0) {
        // The page was allocated before its number was known, so it is returned when no number can
        // be found.
        fsmFreeOcFp(pOc, phys, 1);
        return nullptr;
    }
    fsmBC *b = newPageBuffer(ws, pOc->fileDesc, pOc, pOc->ocDisk.logicalDbId, ocNumOf(pOc), lPage,
                             phys, uint16_t(pOc->physOcNum));
    if (b == nullptr) {
        pOc->pvmap->entries[lPage] = 0;
        fsmFreeOcFp(pOc, phys, 1);
    }
    return b;
}

// With linked set, the chain behind pBc is searched; otherwise the cache and then the map of the
// container. If no page has room, a new one is made. The result is pinned once in each case, and
// hint carries the place in the ring from one call to the next.
fsmBC *fsmFindPage(fsmBC *pBc, unsigned size, uint32_t hashPages, int linked, xfsmOc *pOc,
                   fsmBC **hint) {
    fsmSessionData *ws = fsmGetWS();
    if (suspended(ws)) return nullptr;
    const unsigned room = fsmRoomNeeded(size);
    // The file of the given page comes first; the container's is used only when there is no page.
    fsmFileDesc *file = pBc != nullptr ? pBc->file : (pOc != nullptr ? pOc->fileDesc : nullptr);
    if (!FSM_CHECK(file) || !FSM_CHECK(pOc != nullptr || pBc != nullptr)) return nullptr;
    const uint32_t oc = pOc != nullptr ? ocNumOf(pOc) : header(pBc)->physOcNum;
    const uint32_t db = dbOf(file, pOc);

    if (linked) {
        if (!FSM_CHECK(pBc)) return nullptr;
        if (fsmPageHasRoomWS(pBc, room, ws)) {
            pBc->pinCount++;
            return pBc;
        }
        // New pages go right behind the head, so the pages a fruitless walk
        // passed stay together at the chain's tail: the next walk stops
        // where they begin.
        const uint32_t first = header(pBc)->nextPage;
        const uint32_t stopAt = fullChainFrom(pOc, pBc->lPage, room);
        // Pages from stopAt on are known to lack this much room. With 5 as head, 12 and 9 behind
        // it and 9 remembered, only 12 is looked at.
        for (uint32_t next = first; next != 0 && next != stopAt;) {
            fsmBC *b = fsmGetAnyPage(file, next, fsmFetchRead, pOc, fsmKindFirstPageOnly, oc, ws);
            if (b == nullptr) return nullptr;
            if (fsmPageHasRoomWS(b, room, ws)) return b;
            // The link is read before the release, which may give the buffer up.
            next = header(b)->nextPage;
            releasePassed(b);
        }
        // Everything behind the head is now known to be full for this room, both the pages just
        // walked and those skipped, so the mark moves up to the first of them.
        rememberFullChain(pOc, pBc->lPage, first, room);
    } else if (pOc != nullptr) {
        // The first cached page of the container with room, in the order of
        // the ring from the hint on. From the anchor the cache offers only
        // the container's pages whose free space may hold the room, most
        // recent first; the pages set aside and those too full are not
        // looked at, however many the cache keeps.
        fsmBC *anchor = fsmCacheRingAnchor(ws, fsmBufPage);
        // The search starts at the anchor and uses the container's own hash page count, so it can
        // replace the walk only if both agree with the caller's request and no walk has been
        // demanded.
        const bool searched = (hint == nullptr || *hint == nullptr || *hint == anchor) &&
                              !ws->placementWalks && hashPages == pOc->ocDisk.hashPages;
        if (searched) {
            PlacementCheck check{ws, pOc, room, hashPages};
            fsmBC *b = nullptr;
            fsmCacheRoomSearch(ws, pOc, room, acceptForPlacement, &check, &b);
#ifndef NDEBUG
            // The search must choose what the walk of the ring chooses.
            if (fsmCacheMayHaveRoom(ws, pOc, room)) {
                const fsmBC *walked = firstOnRing(ws, anchor, pOc, room, hashPages);
                if (walked != b)
                    fsmInternalError("placement in %u:%u chose page %u, the ring walk page %u",
                                     db, oc, b != nullptr ? b->lPage : 0,
                                     walked != nullptr ? walked->lPage : 0);
            }
#endif
            if (b != nullptr) {
                b->pinCount++;
                // The next call with this hint goes on behind the page chosen now.
                if (hint != nullptr) *hint = fsmCacheRingPrev(b);
                return b;
            }
        }
        // The walk of the ring itself, from a hint elsewhere; when the cache
        // counts no page of the container with that much free space, it
        // would find nothing.
        fsmBC *startAt = nullptr;
        if (!searched && (ws->placementWalks || fsmCacheMayHaveRoom(ws, pOc, room)))
            startAt = hint != nullptr && *hint != nullptr ? *hint : anchor;
        fsmBC *b = startAt;
        while (b != nullptr) {
            if (b->file != nullptr && b->pOc == pOc && b->pgp != nullptr) {
                ws->placementReads++;
                if ((hashPages == 0 || (b->lPage > hashPages && header(b)->prev == 0)) &&
                    fsmPageHasRoomWS(b, room, ws)) {
                    b->pinCount++;
                    if (hint != nullptr) *hint = fsmCacheRingPrev(b);
                    return b;
                }
            }
            b = fsmCacheRingPrev(b);
            // The ring is closed, so arriving at the starting buffer means that every buffer has
            // been seen.
            if (b == startAt) break;
        }

        fsmVmap *map = pOc->pvmap;
        if (!FSM_CHECK(map)) return nullptr;
        // Only small requests are worth reading pages from disk for. With 4096-byte pages the
        // limit is 819, so a room of 818 looks through the map and 819 goes straight to a new
        // page.
        if (room < ws->pageSize / 5u) {
            uint32_t l = pOc->ocDisk.curPage;
            // A current page that is unset or out of range is replaced by the first page behind
            // the hash pages: 11 for 10 hash pages, 1 for none.
            if (l == 0 || l > map->lPages)
                l = pOc->ocDisk.hashPages != 0 ? uint32_t(pOc->ocDisk.hashPages) + 1 : 1;
            for (; l <= map->lPages && l < map->mapSize; l++) {
                const uint32_t e = map->entries[l];
                const uint32_t phys = e & fsmVmapPageMask;
                if (!(e & kRoomBit) || phys == 0) continue;
                // Cached pages were covered by the search of the cache, so only those not in
                // memory are read.
                if (fsmSelectBuf(file, phys, l, oc, db, fsmBufPage, ws) != nullptr) continue;
                // The negated mode asks fsmGetPage to leave out its own lookup, which has just
                // been made here.
                fsmBC *got = fsmGetPage(file, l, oc, -fsmFetchRead, pOc, ws);
                if (got == nullptr) return nullptr;
                if (fsmPageHasRoomWS(got, room, ws)) return got;
                releasePassed(got);
                map = pOc->pvmap;
                // The page proved too full, so its room bit is taken away and later searches do
                // not read it again for nothing.
                map->entries[l] &= ~kRoomBit;
                map->flag = 1;
            }
        }
    } else {
        FSM_CHECK(pOc != nullptr || linked);
        return nullptr;
    }

    // A new page.
    fsmBC *nb = nullptr;
    if (pOc != nullptr) {
        const uint32_t phys = fsmAlloc(pOc, 1, nullptr);
        if (phys == 0) return nullptr;
        // Starting from the hint avoids passing the filled entries at the front of the map each
        // time.
        const uint32_t lPage = fsmFindEmptyPage(pOc, hashPages, pOc->pvmap->hint, phys,
                                                fsmEmptyForObjects);
        if (lPage == 0) {
            fsmFreeOcFp(pOc, phys, 1);
            return nullptr;
        }
        nb = newPageBuffer(ws, file, pOc, db, oc, lPage, phys, uint16_t(pOc->physOcNum));
        if (nb == nullptr) {
            // The number and the page are given back together, through pOc since the map may have
            // been replaced.
            pOc->pvmap->entries[lPage] = 0;
            fsmFreeOcFp(pOc, phys, 1);
            return nullptr;
        }
        if (linked && !linkAfter(ws, pBc, nb, pOc, oc)) {
            unpin(nb);
            return nullptr;
        }
        return nb;
    }
    // Reached only for a linked search without a container, so pBc is known to be set. The page
    // comes from the file directly, and its physical number serves as its logical one too.
    const uint32_t phys = fsmAllocF(file, oc, 1, 0, 1);
    if (phys == 0) return nullptr;
    nb = newPageBuffer(ws, file, nullptr, db, oc, phys, phys, header(pBc)->physOcNum);
    if (nb == nullptr) return nullptr;
    if (fsmUpdateLink(pBc, nb) != fsmOK) {
        unpin(nb);
        return nullptr;
    }
    return nb;
}

void fsmCheckPage(fsmBC *pBc) {
    if (pBc == nullptr || pBc->pgp == nullptr) return;
    fsmSessionData *ws = fsmGetWS();
    const fsmPG *pg = header(pBc);
    // With freed slots the sum below need not come out, so such pages are not judged.
    if (pg->freeSlot != 0) return;
    // Free bytes, the start of the free area and the slot entries must make up the page. In a
    // 4096-byte page with freeArea 1000 and 100 bytes of entries, freeBytes has to be 2996. A
    // mismatch is only dumped; nothing is changed or returned.
    if (unsigned(pg->freeBytes) + pg->freeArea + fsmSlotEntrySize * unsigned(pg->highSlot) ==
        ws->pageSize)
        return;
    fsmDumpSlot(pBc);
}

}  // extern "C"

extern "C" {

void fsmSetFetchStandIns(const fsmFetchStandIns *installed) {
    // The table is copied, so the caller's structure need not outlive the call. Null clears every
    // entry, and the real functions run again.
    standIns = installed != nullptr ? *installed : fsmFetchStandIns{};
}

// Points at the live table and not at a copy, so a later installation shows through it. To restore
// the present state, a caller must copy the contents first.
const fsmFetchStandIns *fsmGetFetchStandIns(void) { return &standIns; }

}  // extern "C"
