// Resizing objects in place, turning them large, moving them under a new
// identifier, and redirection (moving only the body).
#include "storage/objects/fsm_resize.h"

#include <string.h>

#include <vector>

#include "platform/fos.h"
#include "storage/base/fsm_session.h"
#include "storage/cache/fsm_cache.h"
#include "storage/pages/fsm_copy.h"
#include "storage/pages/fsm_fetch.h"
#include "storage/format/fsm_keyidx.h"
#include "storage/pages/fsm_large.h"
#include "storage/pages/fsm_map.h"
#include "storage/containers/fsm_oc.h"
#include "storage/pages/fsm_page.h"
#include "storage/pages/fsm_slot.h"

namespace {

// Location numbers printed after the messages, one per call site.
enum {
    // Each enumerator is one more than the one before, so locParentOutside is 166002 and
    // locHoldUnpin is 166030. A name inserted in the middle renumbers all that follow; adding at
    // the end keeps the printed numbers stable.
    locParentNotMoved = 166001,
    locParentOutside,
    locSetParentNotMoved,
    locChildNotRed,
    locSetChildLarge,
    locSetChildNotRed,
    locEnlargeHome,
    locEnlargeTrailer,
    locSmallerHome,
    locSmallerHomeRead,
    locSmallerTrailer,
    locSmallerNoPage,
    locSmallerNoSlot,
    locSmallerChild,
    locRedirectNoSlot,
    locMakeRed,
    locRezLgShrink,
    locRezLgNoMemory,
    locRezLgTooManyRuns,
    locResizeMoved,
    locResizeType0,
    locResizeNoMemory,
    locResizeEnlarge,
    locResizeFindPage,
    locResizeNoSlot,
    locResizeSmaller,
    locRedSmaller,
    locRedLarger,
    locUnpin,
    locHoldUnpin,
};

// Bounded retries of a page search that goes on through the cache.
constexpr int kMaxPageAttempts = 64;

fsmSessionData *wsOf(const fsmBC *pBc) { return fsmBufferWS(pBc); }
unsigned psOf(const fsmBC *pBc) { return wsOf(pBc)->pageSize; }
fsmPG *pageOf(const fsmBC *pBc) { return reinterpret_cast<fsmPG *>(pBc->pgp); }
fsmSlot *slotOf(const fsmBC *pBc, int slot) {
    return fsmSlotOf(pBc->pgp, psOf(pBc), unsigned(slot));
}

// Slot 0 in a handle stands for a large object, which has a page image of its own and keeps its
// state in the page header. With any other slot the state is in the slot entry. objSize and
// objType split the same way.
bool isMovedBody(const fsmHandle *h) {
    if (h->slot == 0) return (pageOf(h->pBc)->flag & fsmPgRedChild) != 0;
    return (slotOf(h->pBc, h->slot)->flag & fsmSlotStateMask) == fsmSlotRedChild;
}

int objSize(const fsmHandle *h) {
    if (h->slot == 0) return int(fsmLgLength(h->pBc->pgp));
    return slotOf(h->pBc, h->slot)->length;
}

uint8_t objType(const fsmHandle *h) {
    if (h->slot == 0) return pageOf(h->pBc)->type;
    return slotOf(h->pBc, h->slot)->type;
}

// A moved body also reserves room for the trailer that names its home, so the same length can need
// a larger reserve once the object is redirected. Old and new sizes must be computed with the same
// `moved` value, or their difference would include the trailer.
unsigned bodyOf(int length, bool moved) {
    return moved ? fsmRedBodySize(length) : fsmBodySize(length);
}

bool isLarge(unsigned body, unsigned ps) { return fsmIsLargeSize(body, ps); }

bool copiedOut(const fsmHandle *h) { return fsmIsObjectCopiedOutP(h, wsOf(h->pBc)) != 0; }

// The body of h now lies at `place` on its page: a copied-out object keeps
// its copy, whose address goes to the new place; otherwise the handle
// follows the body.
void followBody(fsmHandle *h, uint8_t *place) {
    if (copiedOut(h)) fsmSetCopyAddress(place, h->pObject);
    else h->pObject = place;
}

// The mark only rises here; unpin sets it back to the page start when the last pin goes.
// fsmEnlargeInPlace compares it with body addresses before it compacts a page, so a pinned body
// that is moved must be reported here.
void raiseHighPin(fsmBC *pBc, void *address) {
    uint8_t *a = static_cast<uint8_t *>(address);
    if (pBc->highPin < a) pBc->highPin = a;
}

// highPin falls back to the page start only when the unpin succeeded and nobody else holds the
// page. While other pins remain, their addresses must still count.
void unpin(fsmBC *pBc) {
    if (fsmUnpinBuf(pBc, locUnpin) == fsmOK && pBc->pinCount == 0) pBc->highPin = pBc->pgp;
}

// Gives the body of `from` to the freshly made place `to` before the old
// body goes: the copy of a copied-out object is handed over, otherwise the
// bytes are copied from the old place.
void carryContent(const fsmHandle *from, fsmHandle *to, size_t bytes) {
    // For a copied-out object the current bytes are those of the copy, so only its address changes
    // hands and nothing is read from the page. Otherwise the source is the on-page place, which
    // must still be intact: callers run this before they delete or clear the old body.
    if (copiedOut(from)) {
        fsmMarkCopiedOut(to, from->pObject);
        return;
    }
    memmove(to->pObject, fsmGetOnPageLocation(from), bytes);
}

// The hole chain walk: the offset of the hole that starts at `at` and its
// predecessor (0: the head), or 0 when none starts there.
unsigned holeAt(fsmPG *pg, unsigned ps, unsigned at, unsigned *prev) {
    *prev = 0;
    // The walk relies on the chain being in ascending offset order and stops at the first hole not
    // below `at`. With holes at 200 and 500, at = 500 returns 500 with *prev = 200, while at = 400
    // returns 0. An empty chain can be stored as a head equal to the page size, hence the h < ps
    // test.
    unsigned h = pg->hole;
    while (h != 0 && h < ps && h < at) {
        *prev = h;
        h = fsmHoleAt(pg, h)->next;
    }
    return h == at ? h : 0;
}

// Takes [off, off + size) back from the free space of a page whose body
// there was given up (as a hole, merged or not, or as the top of the used
// area); freeBytes is the caller's.
void reclaim(fsmPG *pg, unsigned ps, unsigned off, unsigned size) {
    // The given-up body was absorbed into the free area, so the used area grows back over it.
    // Anything between the old top and the body becomes a hole again: with freeArea 700, off 800
    // and size 100, freeArea becomes 900 and 700 to 800 is a hole of 100.
    if (off >= pg->freeArea) {
        const unsigned below = off - pg->freeArea;
        const unsigned oldTop = pg->freeArea;
        pg->freeArea = uint16_t(off + size);
        if (below > 0) fsmAddHole(pg, ps, oldTop, below);
        return;
    }
    unsigned prev = 0;
    // The body lies inside one hole, perhaps merged with its neighbours, and is cut out of it.
    // From a hole 200 to 500, taking 100 bytes at 300 leaves a hole of 100 at 200, linked to a new
    // one of 100 at 400.
    for (unsigned h = pg->hole; h != 0 && h < ps; prev = h, h = fsmHoleAt(pg, h)->next) {
        fsmHole *hole = fsmHoleAt(pg, h);
        const unsigned end = h + hole->size;
        if (off < h || off >= end) continue;
        const unsigned next = hole->next;
        if (end > off + size) {
            fsmHole *rest = fsmHoleAt(pg, off + size);
            rest->size = uint16_t(end - off - size);
            rest->next = uint16_t(next);
        }
        const unsigned after = end > off + size ? off + size : next;
        if (off > h) {
            hole->size = uint16_t(off - h);
            hole->next = uint16_t(after);
        } else if (prev == 0) {
            // With no predecessor the head itself must skip the hole. A chain that becomes empty
            // is written as the page size, not 0; the walks in this code accept both as the end.
            pg->hole = uint16_t(after == 0 ? ps : after);
        } else {
            fsmHoleAt(pg, prev)->next = uint16_t(after);
        }
        return;
    }
}

// The home page and slot stored with a moved body, or false (4632).
bool readHome(const fsmHandle *h, uint16_t *page, uint16_t *slot, int location) {
    // On failure fsmParentSOID has already reported its own error, and this adds a second one with
    // the caller's location. The outputs are then left as the caller set them.
    if (fsmParentSOID(h->pBc, h->slot, page, slot) == fsmOK) return true;
    fsmErr(location, fsmMsgNotRedirected);
    return false;
}

// A page of pOc with room for `size` bytes and a new slot on it with the
// given shape: single attempt when linked, else going on through the cache.
// The slot number (h filled, page pinned) or 0; *last the last page tried.
int slotElsewhere(fsmBC *from, xfsmOc *pOc, unsigned size, int linked, uint8_t type,
                  const void *source, int length, int home, fsmHandle *h, fsmBC **last,
                  bool *noPage) {
    fsmSessionData *ws = wsOf(from);
    const uint32_t hashPages = pOc != nullptr ? pOc->ocDisk.hashPages : 0;
    fsmBC *cursor = nullptr;
    *last = nullptr;
    *noPage = false;
    // The cursor is kept between rounds, so each search continues where the last one ended.
    // *noPage is set only when the very first search finds nothing; later failures leave *last on
    // a page that was tried, so that the caller can name it in its message.
    for (int attempt = 0; attempt < kMaxPageAttempts; attempt++) {
        fsmBC *page = fsmFindPage(from, size, hashPages, linked, pOc, &cursor);
        if (page == nullptr) {
            *noPage = *last == nullptr;
            return 0;
        }
        *last = page;
        // The slot is made through a scratch handle, so *h is changed only on success. A page that
        // could not take the slot is unpinned before the next round; a successful one stays pinned
        // for the caller.
        fsmHandle made = *h;
        made.pObject = nullptr;
        const int s = fsmCreateSlot(page, type, source, length, &made, 0, home, ws);
        if (s != 0) {
            *h = made;
            return s;
        }
        unpin(page);
        if (linked) return 0;
    }
    return 0;
}

// Builds a large object of `length` bytes reserving `reserve` bytes from
// the slot object of h (see fsmDoResizeToLg).
fsmResult buildLarge(const void *data, int length, uint32_t reserve, fsmHandle *h, int pin,
                     int copy, int del) {
    fsmBC *oldBc = h->pBc;
    fsmSessionData *ws = wsOf(oldBc);
    xfsmOc *pOc = oldBc->pOc;
    if (!FSM_CHECK(pOc) || !FSM_CHECK(pOc->pvmap)) return fsmFailure;
    const int oldSlot = h->slot;
    // Size, type and open state are read now because the old slot may be deleted further down.
    const int oldSize = objSize(h);
    const uint8_t type = objType(h);
    const bool oldOpen = (slotOf(oldBc, oldSlot)->flag & fsmSlotOpen) != 0;

    fsmRegion *runs = nullptr;
    // The runs are reserved before any page is touched. Until fsmCreateLg succeeds they belong to
    // this function, and each failure after this point must put them back into the free map and
    // free the list. After success only the list is freed, since the large object now owns the
    // runs.
    if (fsmAllocPg(pOc, reserve, &runs, 0) != fsmOK) return fsmFailure;
    const fsmPG *oldPg = pageOf(oldBc);
    const int link = oldBc->lPage <= pOc->ocDisk.hashPages || oldPg->prev != 0;
    fsmBC *first = fsmGetFPg(pOc, oldBc->lPage, link, pOc);
    if (first == nullptr) {
        fsmOcAddMapToFp(pOc, runs);
        fosFree(runs);
        return fsmFailure;
    }
    // Data that is the object's own current address does not count as new content. It is then
    // treated like null: the large object is created without bytes and, if `copy` is set, filled
    // from the old body below.
    const bool ownBytes = data != nullptr && data != h->pObject;
    fsmHandle made = *h;
    if (fsmCreateLg(first, type, ownBytes ? data : nullptr, uint32_t(length), &made, runs, pin,
                    pOc->ocDisk.logicalDbId, pOc->ocDisk.ocNum, ws) != 0) {
        first->pinCount = 0;
        fsmInvalidateBuffer(first);
        fsmOcAddMapToFp(pOc, runs);
        fosFree(runs);
        return fsmFailure;
    }
    fosFree(runs);
    // The copy must come before the deletion, which gives up the source. Only the shorter of the
    // two lengths is copied: an old size of 900 and a new length of 9000 copies 900 bytes.
    if (!ownBytes && copy) {
        const int n = oldSize < length ? oldSize : length;
        if (n > 0) memcpy(made.pObject, h->pObject, size_t(n));
    }
    if (del) {
        if (pin != 1 && oldOpen) oldBc->pinCount++;
        if (fsmDeleteSlot(oldBc, oldSlot) == fsmFailure) return fsmFailure;
    }
    // The new large object is counted open here whether or not the old slot was deleted. A caller
    // that passes del = 0 keeps the old body, and its count, and has to correct the total itself,
    // as fsmRedirect does.
    ws->stats.objectsOpen++;
    pageOf(made.pBc)->flag |= fsmPgOpen;
    first->pinCount = 0;
    fsmInvalidateBuffer(first);
    *h = made;
    return fsmOK;
}

}  // namespace

extern "C" {

// ---- Redirection trailers and RED slots ----------------------------------------------

static uint8_t *trailerPlace(fsmBC *pBc, int slot, int location) {
    // Finds the trailer of a moved body, or reports an error and returns null when the body is not
    // one. The place is derived from the stored length, so any length change makes this point
    // elsewhere. Code that resizes a moved body must read the home first, change the length, and
    // then write the trailer again.
    const unsigned ps = psOf(pBc);
    fsmPG *pg = pageOf(pBc);
    if (slot != 0) {
        if (pg->flag & fsmPgLarge) {
            fsmErr(location, fsmMsgNotMovedBody);
            return nullptr;
        }
        fsmSlot *e = fsmSlotOf(pBc->pgp, ps, unsigned(slot));
        if ((e->flag & fsmSlotStateMask) != fsmSlotRedChild) {
            fsmErr(location, fsmMsgNotMovedBody);
            return nullptr;
        }
        return pBc->pgp + e->offset + fsmRedTrailerOffset(e->length);
    }
    if (!(pg->flag & fsmPgLarge) || !(pg->flag & fsmPgRedChild)) {
        fsmErr(location, fsmMsgNotMovedBody);
        return nullptr;
    }
    // The trailer must lie within the object's runs.
    const uint32_t length = fsmLgLength(pBc->pgp);
    // Entry 0 of the run list is a header whose pNum is the total number of run pages. The object
    // can use half of its first page plus those pages: with 8192-byte pages and 3 run pages that
    // is 4096 + 24576 = 28672 bytes. A reserve beyond that would put the trailer outside the
    // object's memory.
    const uint64_t capacity = ps / 2 + uint64_t(fsmLgRunList(pBc->pgp)[0].pNum) * ps;
    if (uint64_t(fsmRedBodySize(int(length))) > capacity) {
        fsmErr(locParentOutside, fsmMsgNotMovedBody);
        return nullptr;
    }
    return fsmLgData(pBc->pgp, ps) + fsmRedTrailerOffset(int(length));
}

fsmResult fsmParentSOID(fsmBC *pBc, int slot, uint16_t *homePage, uint16_t *homeSlot) {
    const uint8_t *at = trailerPlace(pBc, slot, locParentNotMoved);
    if (at == nullptr) return fsmFailure;
    fsmRedTrailer t;
    // The trailer follows the object's bytes and need not be aligned for its type, so it is copied
    // out instead of read through a cast pointer.
    memcpy(&t, at, sizeof t);
    *homePage = t.homePage;
    *homeSlot = t.homeSlot;
    return fsmOK;
}

// Writes at the place that belongs to the current length, so the new length must be stored first.
// The body must also already carry its moved state, or trailerPlace refuses it.
fsmResult fsmSetParentSOID(fsmBC *pBc, int slot, uint16_t homePage, uint16_t homeSlot) {
    uint8_t *at = trailerPlace(pBc, slot, locSetParentNotMoved);
    if (at == nullptr) return fsmFailure;
    const fsmRedTrailer t = {homePage, homeSlot};
    memcpy(at, &t, sizeof t);
    return fsmOK;
}

// A redirected slot has no body on its page, so its offset field holds the child's page and its
// length field the child's slot. Code that treats them as a real offset and length without
// checking the state would address unrelated bytes.
fsmResult fsmChildSOID(const fsmSlot *entry, uint16_t *page, uint16_t *slot) {
    if ((entry->flag & fsmSlotStateMask) != fsmSlotRed)
        return fsmErr(locChildNotRed, fsmMsgNotRedirected);
    *page = entry->offset;
    *slot = uint16_t(entry->length);
    return fsmOK;
}

fsmResult fsmSetChildSOID(fsmBC *pBc, int slot, uint16_t page, uint16_t childSlot) {
    if (slot == 0) return fsmErr(locSetChildLarge, fsmMsgChildIsLarge);
    fsmSlot *e = slotOf(pBc, slot);
    if ((e->flag & fsmSlotStateMask) != fsmSlotRed)
        return fsmErr(locSetChildNotRed, fsmMsgNotRedirected);
    e->offset = page;
    // The slot number goes through a signed 16-bit field and returns unchanged through the
    // uint16_t cast in fsmChildSOID: 40000 is stored as -25536 and read back as 40000.
    e->length = int16_t(childSlot);
    return fsmOK;
}

// Adds up the holes that lie before the slot's body, wherever they are, which is how far the body
// can slide down once they are closed. With holes of 40 at 100 and 60 at 300 and a body at 500,
// the sum is 100. The ascending chain lets the walk stop at the body.
unsigned fsmTotalPreHoleSize(const void *page, unsigned pageSize, int slot, unsigned *bodyOffset) {
    fsmPG *pg = const_cast<fsmPG *>(static_cast<const fsmPG *>(page));
    const unsigned off = fsmSlotOf(pg, pageSize, unsigned(slot))->offset;
    if (bodyOffset != nullptr) *bodyOffset = off;
    unsigned sum = 0;
    for (unsigned h = pg->hole; h != 0 && h < pageSize && h < off; h = fsmHoleAt(pg, h)->next)
        sum += fsmHoleAt(pg, h)->size;
    return sum;
}

// Turns a home slot into a reference to its moved body. bodySize must be the full reserve of the
// old body, not just its length, because exactly that much returns to the page. The content must
// have been carried to the child already: the space may be cleared and becomes free here.
fsmResult fsmMakeSlotRed(fsmBC *pBc, int slot, unsigned bodySize, uint32_t page, int childSlot) {
    fsmSessionData *ws = wsOf(pBc);
    const unsigned ps = ws->pageSize;
    fsmPG *pg = pageOf(pBc);
    fsmSlot *e = slotOf(pBc, slot);
    const fsmSlotNeighbours *hooks = fsmGetSlotNeighbours();
    // Only the page's bytes are cleared: a copy belongs to the object manager.
    if (hooks->zeroOnDelete != nullptr && hooks->zeroOnDelete(ws))
        memset(pBc->pgp + e->offset, 0, bodySize);
    e->length = 0;
    // The space is released while e->offset still gives the body's place; fsmSetChildSOID
    // overwrites that field with the child's page. A size of 0 makes no hole.
    if (bodySize != 0) fsmAddHole(pg, ps, e->offset, bodySize);
    pg->freeBytes = uint16_t(pg->freeBytes + bodySize);
    fsmPlacementForget(pBc->pOc);
    fsmCacheRoomChanged(ws, pBc);
    // The state must be RED before the child is stored, because fsmSetChildSOID refuses a slot in
    // any other state.
    e->flag = uint8_t((e->flag & fsmSlotKeptBits) | fsmSlotRed);
    if (fsmSetChildSOID(pBc, slot, uint16_t(page), uint16_t(childSlot)) != fsmOK)
        return fsmErr(locMakeRed, fsmMsgNotRedirected);
    return fsmOK;
}

// ---- Large objects growing --------------------------------------------------------------

fsmResult fsmRezLg(const void *data, int length, fsmHandle *h) {
    // Grows a large object by the cheapest way that works: within the first half page, within the
    // spare bytes of its runs, with added runs, or with a completely new set of runs. The last two
    // replace the buffer's memory. For a moved body the caller must write the trailer again
    // afterwards, since its place depends on the new length.
    fsmBC *pBc = h->pBc;
    fsmSessionData *ws = wsOf(pBc);
    const unsigned ps = ws->pageSize;
    uint8_t *image = pBc->pgp;
    fsmPG *pg = pageOf(pBc);
    const bool moved = (pg->flag & fsmPgRedChild) != 0;
    const uint32_t S = fsmLgLength(image);
    const uint32_t L = uint32_t(length);
    // B is the reserve for the new length and E the one for the old, both with the trailer when
    // the body is moved. Free space is accounted in these reserves, never in plain lengths.
    const uint32_t B = fsmLgReserved(L, moved), E = fsmLgReserved(S, moved);
    fsmRegion *list = fsmLgRunList(image);

    if (B <= ps / 2 && E <= ps / 2) {
        // Any runs the list still names go back, or their pages would leak.
        if (list[0].size > 1 && fsmLgReleaseRuns(pBc, list) != fsmOK) return fsmFailure;
        // An object that fits in the first half page has no runs, so the list area up to that half
        // is cleared. The list then holds just its header: no run pages, and one entry, which is
        // the header itself.
        memset(image + fsmLgRunListOffset, 0, ps / 2 - fsmLgRunListOffset);
        list[0] = {0, 1};
        fsmLgSetLength(image, L);
        pg->freeBytes = uint16_t(ps / 2 - B);
        pBc->largeLength = L;
        fsmMarkPageChanged(pBc, ws);
        return fsmOK;
    }
    if (B < E) return fsmErr(locRezLgShrink, fsmMsgLgShrinking);
    const uint32_t g = B - E;
    // The spare bytes at the end of the last run cover the growth, so neither runs nor memory
    // change. With 1000 bytes free and a growth of 600, 400 stay free.
    if (pg->freeBytes >= g) {
        pg->freeBytes = uint16_t(pg->freeBytes - g);
        fsmLgSetLength(image, L);
        pBc->largeLength = L;
        fsmMarkPageChanged(pBc, ws);
        return fsmOK;
    }

    xfsmOc *pOc = pBc->pOc;
    if (!FSM_CHECK(pOc)) return fsmFailure;
    // The final run list is settled before the memory is sized for it.
    fsmRegion *added = nullptr;
    // The buffer is pinned across the allocation because image, pg and list point into its memory
    // and are used again afterwards.
    fsmPinGuard held = fsmPinGuard::take(pBc, locHoldUnpin);
    // The request for a whole object is its full reserve, which includes the half page on the
    // first page. Here that page exists already, so ps / 2 is added to the shortfall to keep the
    // same form. With 8192-byte pages, a growth of 6000 and 1000 bytes free, 5000 + 4096 = 9096 is
    // passed.
    fsmResult got = fsmAllocPg(pOc, (g - pg->freeBytes) + ps / 2, &added, 0);
    if (held.unpin() != fsmOK) got = fsmFailure;
    if (got != fsmOK) return fsmFailure;
    const uint32_t oldEntries = list[0].size;
    std::vector<fsmRegion> merged(list, list + oldEntries);
    // The added list has a header entry too, which is not carried over: 5 old entries and 3 added
    // ones make 7. The count is taken before adjacent runs are joined, so a list that would fit
    // only after joining takes the fresh path as well.
    bool fresh = oldEntries + added[0].size - 1 > fsmLgMaxRunEntries(ps);
    if (!fresh) {
        for (uint32_t i = 1; i < added[0].size; i++) {
            fsmRegion &lastRun = merged.back();
            // A run that starts where the last one ends is joined to it: 4 pages at 100 followed
            // by 3 at 104 become 7 pages at 100. The size test keeps the header entry from being
            // taken for a run. The header's page total grows in both cases.
            if (merged.size() > 1 && lastRun.pNum + lastRun.size == added[i].pNum)
                lastRun.size += added[i].size;
            else merged.push_back(added[i]);
            merged[0].pNum += added[i].size;
        }
        merged[0].size = uint32_t(merged.size());
        fresh = merged.size() > fsmLgMaxRunEntries(ps);
    }
    // The combined list would not fit in the page, so the added runs go back and the whole reserve
    // is allocated anew, in the hope of fewer, longer runs. The old runs are kept until the new
    // memory exists, so a failure up to then leaves the object as it was.
    if (fresh) {
        fsmOcAddMapToFp(pOc, added);
        fosFree(added);
        added = nullptr;
        fsmPinGuard again = fsmPinGuard::take(pBc, locHoldUnpin);
        got = fsmAllocPg(pOc, B, &added, 0);
        if (again.unpin() != fsmOK) got = fsmFailure;
        if (got != fsmOK) return fsmFailure;
        if (added[0].size > fsmLgMaxRunEntries(ps)) {
            fsmOcAddMapToFp(pOc, added);
            fosFree(added);
            return fsmErr(locRezLgTooManyRuns, fsmMsgLgTooManyRuns);
        }
        merged.assign(added, added + added[0].size);
    }

    const uint32_t total = merged[0].pNum;
    // Two pages are added to the run pages: one for the first page and one as slack for aligning
    // the image inside the allocation. With 8192-byte pages and 3 run pages this gives 40960
    // bytes. oldBytes uses the same formula, so the difference is what the memory total changes
    // by.
    const uint64_t bytes = (uint64_t(total) + 2) * ps;
    const int oldBytes = int((pBc->largePages + 2) * ps);
    fsmPinGuard kept = fsmPinGuard::take(pBc, locHoldUnpin);
    // The helpers take the size as an int, so a total above 0x7FFFFFFF is refused before it is
    // narrowed. The pin around the call keeps the object's own buffer in place while space is
    // being made.
    fsmResult room = bytes > 0x7FFFFFFF ? fsmFailure : fsmFreeLgSpace(int(bytes) - oldBytes);
    if (kept.unpin() != fsmOK) room = fsmFailure;
    void *memory = room == fsmOK ? fosCalloc(1, size_t(bytes)) : nullptr;
    if (memory == nullptr) {
        fsmOcAddMapToFp(pOc, added);
        fosFree(added);
        return fsmErr(locRezLgNoMemory, fsmMsgNoMemory,
                      int(bytes > 0x7FFFFFFF ? 0x7FFFFFFF : bytes));
    }
    if (fresh) {
        // The old runs are no longer named by the object.
        if (fsmLgReleaseRuns(pBc, list) != fsmOK) {
            fosFree(memory);
            fsmOcAddMapToFp(pOc, added);
            fosFree(added);
            return fsmFailure;
        }
    }
    fosFree(added);

    uint8_t *next = fsmAlignPages(ws, memory, total + 1);
    // Only the header before the run list is taken over from the old image; the list comes from
    // `merged`, and the rest is still zero from the allocation.
    memcpy(next, image, fsmLgRunListOffset);
    memcpy(next + fsmLgRunListOffset, merged.data(), merged.size() * sizeof(fsmRegion));
    fsmPG *npg = reinterpret_cast<fsmPG *>(next);
    // The bytes copied below come from the copy when there is one, and the handle will point into
    // the new image, so the page no longer holds a copied-out object.
    npg->flag = uint8_t(npg->flag & ~fsmPgCopiedOut);
    const bool ownBytes = data != nullptr && data != h->pObject;
    const void *from = ownBytes ? data : h->pObject;  // the copy when copied out
    const size_t n = ownBytes ? L : S;
    memcpy(fsmLgData(next, ps), from, n);
    if (moved) {
        // The trailer is not part of the object's bytes and stays where its
        // length puts it.
        memcpy(fsmLgData(next, ps) + fsmRedTrailerOffset(int(S)),
               fsmLgData(image, ps) + fsmRedTrailerOffset(int(S)), fsmRedTrailerSize);
    }

    ws->largeMemInUse += int(bytes) - oldBytes;
    // The old memory may go only now, after the header, content and trailer have been copied. From
    // here on image, pg and list point into freed memory and must not be used.
    fosFree(pBc->largeMem);
    fsmCacheSetLargeMemory(ws, pBc, memory, next);
    pBc->largePages = total;
    pBc->largeLength = L;
    h->pObject = fsmLgData(next, ps);
    // The new spare space is the whole capacity less the reserve. With 8192-byte pages, 3 run
    // pages and B = 20000 it is 4096 + 24576 - 20000 = 8672.
    npg->freeBytes = uint16_t(ps / 2 + uint64_t(total) * ps - B);
    pBc->highPin = pBc->pinCount > 0 ? static_cast<uint8_t *>(h->pObject) : next;
    fsmLgSetLength(next, L);
    fsmMarkPageChanged(pBc, ws);
    return fsmOK;
}

fsmResult fsmDoResizeToLg(const void *data, int length, fsmHandle *h, int pin, int copy, int del) {
    return buildLarge(data, length, fsmBodySize(length), h, pin, copy, del);
}

fsmResult fsmRezToLg(const void *data, int length, fsmHandle *h, int pin) {
    return fsmDoResizeToLg(data, length, h, pin, 1, 1);
}

// ---- Growing in place ---------------------------------------------------------------------

fsmResult fsmEnlargeInPlace(int length, fsmHandle *h) {
    // Tries to grow a body without changing its identifier, from the cheapest step to the most
    // costly: extend into the free area, move there, take the hole behind, close the holes before,
    // compact the page. fsmNoRoomInPage means that none worked and the object is still whole at
    // its old size, so the caller can look for another place.
    fsmBC *pBc = h->pBc;
    fsmSessionData *ws = wsOf(pBc);
    const unsigned ps = ws->pageSize;
    fsmPG *pg = pageOf(pBc);
    const bool moved = isMovedBody(h);
    const int S = objSize(h);
    const unsigned E = bodyOf(S, moved), B = bodyOf(length, moved);
    const unsigned d = B > E ? B - E : 0;
    uint16_t homePage = 0, homeSlot = 0;
    // The home must be read before any length changes, because the trailer is found through the
    // length. It is written back at its new place at the end.
    if (moved && !readHome(h, &homePage, &homeSlot, locEnlargeHome)) return fsmFailure;

    if (h->slot != 0 && isLarge(B, ps)) return fsmNoRoomInPage;

    if (h->slot == 0) {
        fsmResult r;
        // A moved large body with enough spare bytes needs only new counters. The other cases go
        // through fsmRezLg, which may replace the memory, so the trailer is written through h->pBc
        // afterwards.
        if (moved && pg->freeBytes >= d) {
            pg->freeBytes = uint16_t(pg->freeBytes - d);
            fsmLgSetLength(pBc->pgp, uint32_t(length));
            pBc->largeLength = uint32_t(length);
            fsmMarkPageChanged(pBc, ws);
            r = fsmOK;
        } else {
            r = fsmRezLg(nullptr, length, h);
        }
        if (r == fsmOK && moved && fsmSetParentSOID(h->pBc, 0, homePage, homeSlot) != fsmOK)
            return fsmErr(locEnlargeTrailer, fsmMsgNotRedirected);
        return r;
    }

    fsmSlot *e = slotOf(pBc, h->slot);
    const unsigned off = e->offset;
    const unsigned G = pg->freeArea;
    const int A = fsmFreeAreaSize(ps, pg);

    // The body is the last one in the used area and grows straight into the free area: with off
    // 600, E 200 and d 100, the top moves from 800 to 900.
    if (off + E == G && A >= int(d)) {
        pg->freeArea = uint16_t(G + d);
    } else if (A >= int(B)) {
        // The bytes go along, so that the object is whole at its new place.
        memmove(pBc->pgp + G, pBc->pgp + off, E);
        // The old place becomes a hole of E bytes while B bytes of the free area are used, so the
        // page's total free space drops by only B - E, which is the d taken off at the end.
        e->offset = uint16_t(G);
        pg->freeArea = uint16_t(G + B);
        fsmAddHole(pg, ps, off, E);
        followBody(h, pBc->pgp + G);
        raiseHighPin(pBc, pBc->pgp + G);
        fix_control_blocks(pBc, fsmPageHeaderSize, ps);
    } else {
        unsigned prev = 0;
        const unsigned after = holeAt(pg, ps, off + E, &prev);
        const unsigned afterSize = after != 0 ? fsmHoleAt(pg, after)->size : 0;
        unsigned bodyOffset = 0;
        const unsigned below = fsmTotalPreHoleSize(pg, ps, h->slot, &bodyOffset);
        // The hole directly behind the body is usable if it is exactly d bytes or leaves at least
        // fsmHoleMinRest, so no remainder too small to keep as a hole arises. The same rule
        // applies to the space before the body below.
        if (after != 0 && (afterSize == d || afterSize >= d + fsmHoleMinRest)) {
            fsmAllocHole(pg, ps, prev, after, d);
        } else if (below != 0 && (below == d || below >= d + fsmHoleMinRest) &&
                   fsmTidySubPage(pBc, h->slot) == fsmOK) {
            // Closing the holes moved the body, so its offset is read again. If it lay at 1000
            // with E = 200 and 120 bytes of holes before it, it is now at 880; growing by 40 ends
            // it at 1120, and the remaining 80 bytes up to 1200 become a hole.
            const unsigned now = slotOf(pBc, h->slot)->offset;
            if (below != d) fsmAddHole(pg, ps, now + B, below - d);
            followBody(h, pBc->pgp + now);
            raiseHighPin(pBc, pBc->pgp + now);
        } else {
            uint8_t *varPin = fsmVarHighPin(pBc);
            uint8_t *freeStart = pBc->pgp + G, *bodyStart = pBc->pgp + off;
            // Compaction moves bodies, so it is refused when a pinned address lies beyond the
            // start of this body or of the free area. It is also pointless when the page's total
            // free space is less than the growth.
            if (pg->freeBytes < d || freeStart < pBc->highPin || bodyStart < pBc->highPin ||
                freeStart < varPin || bodyStart < varPin)
                return fsmNoRoomInPage;
            // The body is saved and its place given up as a hole, so that compaction can use that
            // space too. Its bytes may be overwritten in the process, and the slot's length of 0
            // keeps it from being treated as a live body.
            std::vector<uint8_t> saved(pBc->pgp + off, pBc->pgp + off + E);
            e->length = 0;
            fsmAddHole(pg, ps, off, E);
            if (fsmTidyPage(pBc) != fsmOK) {
                // Compaction left the page as it was: the body comes back.
                reclaim(pg, ps, off, E);
                e->length = int16_t(S);
                memcpy(pBc->pgp + off, saved.data(), E);
                return fsmNoRoomInPage;
            }
            const unsigned place = pg->freeArea;
            if (fsmFreeAreaSize(ps, pg) < int(B)) {
                fsmInternalError("page %u: compaction left %d bytes for a body of %u", pBc->lPage,
                                 fsmFreeAreaSize(ps, pg), B);
                return fsmFailure;
            }
            memcpy(pBc->pgp + place, saved.data(), E);
            e->offset = uint16_t(place);
            pg->freeArea = uint16_t(place + B);
            followBody(h, pBc->pgp + place);
            raiseHighPin(pBc, pBc->pgp + place);
            fix_control_blocks(pBc, fsmPageHeaderSize, ps);
        }
    }
    pg->freeBytes = uint16_t(pg->freeBytes - d);
    e->length = int16_t(length);
    // The part of the reserve that is new is zeroed, so that the object does not show bytes of
    // earlier bodies.
    if (B > E) memset(pBc->pgp + e->offset + E, 0, B - E);
    if (moved && fsmSetParentSOID(pBc, h->slot, homePage, homeSlot) != fsmOK)
        return fsmErr(locEnlargeTrailer, fsmMsgNotMovedBody);
    fsmUpdateSABit(pBc, ws);
    // Every growth changes the page, so that it is written.
    fsmMarkPageChanged(pBc, ws);
    return fsmOK;
}

// ---- Moving home ---------------------------------------------------------------------------

fsmResult fsmRedirectBackFree(fsmHandle *h, fsmBC *moved, int movedSlot, fsmBC *home, int homeSlot,
                              int length) {
    // Brings a moved body back into its home slot and deletes the moved one. The caller must have
    // checked that the home page's free area holds the new reserve, which has no trailer; the page
    // is not compacted here. The home page stays pinned, as the handle now points into it.
    fsmSessionData *ws = wsOf(home);
    const unsigned ps = ws->pageSize;
    fsmPG *hp = pageOf(home);
    const unsigned align = fsmBodySize(length);
    if (!FSM_CHECK((hp->freeArea + align + (hp->highSlot * sizeof(fsmSlot))) <= ps))
        return fsmFailure;
    if (!FSM_CHECK(hp->freeBytes >= align)) return fsmFailure;

    fsmHandle from = {h->openCount, uint16_t(movedSlot), moved, nullptr};
    const bool movedCopied = copiedOut(&from);
    // For a copied-out body the address of the copy is kept at its place on the page, so it is
    // read from there. carryContent then hands this address to the home slot.
    from.pObject = movedCopied ? fsmGetCopyAddress(fsmGetOnPageLocation(&from))
                               : fsmGetOnPageLocation(&from);
    const bool wasOpen = movedSlot == 0 ? (pageOf(moved)->flag & fsmPgOpen) != 0
                                        : (slotOf(moved, movedSlot)->flag & fsmSlotOpen) != 0;

    // The extra pin holds the moved page across the deletion. It is released below unless the
    // deletion returns fsmNotFound, in which case the buffer must not be touched any more.
    moved->pinCount++;
    fsmSlot *e = slotOf(home, homeSlot);
    const unsigned place = hp->freeArea;
    // These fields held the reference to the child until now. Setting the flag below drops the RED
    // state, after which they count as a real offset and length again.
    e->offset = uint16_t(place);
    e->length = int16_t(length);
    hp->freeArea = uint16_t(place + align);
    hp->freeBytes = uint16_t(hp->freeBytes - align);
    fsmMarkPageChanged(home, ws);
    e->flag = uint8_t((e->flag & fsmSlotKeptBits) | fsmSlotOpen);

    h->slot = uint16_t(homeSlot);
    h->pBc = home;
    h->pObject = home->pgp + place;
    memset(h->pObject, 0, align);
    carryContent(&from, h, size_t(length));

    const fsmResult r = movedSlot == 0 ? fsmDeleteLg(moved) : fsmDeleteSlot(moved, movedSlot);
    if (r == fsmFailure) return fsmFailure;
    // The deletion closed the moved body; the object stays open at home.
    if (wasOpen) ws->stats.objectsOpen++;
    if (r != fsmNotFound) unpin(moved);
    if (r == fsmOK) fsmUpdateSABit(home, ws);
    return r;
}

// ---- Shrinking -----------------------------------------------------------------------------

fsmResult fsmResizeSmaller(int length, fsmHandle *h, fsmHandle *old) {
    *old = *h;
    fsmBC *pBc = h->pBc;
    fsmSessionData *ws = wsOf(pBc);
    const unsigned ps = ws->pageSize;
    fsmPG *pg = pageOf(pBc);
    const bool moved = isMovedBody(h);
    const int S = objSize(h);
    const unsigned E = bodyOf(S, moved), B = bodyOf(length, moved);
    uint16_t homePage = 0, homeSlot = 0;
    if (moved && !readHome(h, &homePage, &homeSlot, locSmallerHome)) return fsmFailure;
    const bool staysLarge = isLarge(B, ps);
    xfsmOc *pOc = pBc->pOc;

    fsmBC *homeBc = nullptr;
    // Any shrink of a moved body in a slot, and a large moved body that becomes small, first tries
    // to go home. One that stays large cannot fit there, so the home page is not even read. Once
    // fetched, homeBc must be unpinned on each way out except the move home, which keeps it for
    // the object.
    if (moved && (h->slot != 0 || !staysLarge)) {
        if (!FSM_CHECK(pOc)) return fsmFailure;
        homeBc = fsmGetPage(pBc->file, homePage, pOc->ocDisk.ocNum, fsmFetchUpdate, pOc, ws);
        if (homeBc == nullptr)
            return fsmErr(locSmallerHomeRead, fsmMsgResizeHomeRead, int(homePage));
        if (fsmFreeAreaSize(ps, pageOf(homeBc)) >= int(fsmBodySize(length)))
            return fsmRedirectBackFree(h, pBc, h->slot, homeBc, homeSlot, length);
    }

    if (!(h->slot == 0 && moved && !staysLarge)) {
        if (B > E) {
            if (homeBc != nullptr) unpin(homeBc);
            return fsmFailure;
        }
        // The slot keeps its offset and gives up its tail: a body at 1000 whose reserve goes from
        // 200 to 120 leaves a hole of 80 at 1120. Nothing is moved, so the object's address stays
        // valid.
        if (h->slot != 0) {
            fsmSlot *e = slotOf(pBc, h->slot);
            e->length = int16_t(length);
            if (B < E) {
                fsmAddHole(pg, ps, e->offset + B, E - B);
                pg->freeBytes = uint16_t(pg->freeBytes + (E - B));
                fsmPlacementForget(pBc->pOc);
                fsmUpdateSABit(pBc, ws);
            }
        } else if (!fsmLgMadeInTran(pBc)) {
            // Its runs still hold the committed object: they stay.
            fsmLgSetLength(pBc->pgp, uint32_t(length));
            pBc->largeLength = uint32_t(length);
            pg->freeBytes = uint16_t(pg->freeBytes + (E - B));
        } else if (fsmLargePageTruncateMap(pOc, pBc, uint32_t(length)) != fsmOK) {
            if (homeBc != nullptr) unpin(homeBc);
            return fsmFailure;
        }
        fsmSetOpen(h, 0);
        // The trailer's place follows the length, so it is written again now that the shorter
        // length is stored.
        if (moved && fsmSetParentSOID(pBc, h->slot, homePage, homeSlot) != fsmOK) {
            if (homeBc != nullptr) unpin(homeBc);
            return fsmErr(locSmallerTrailer, fsmMsgNotRedirected);
        }
        if (homeBc != nullptr) unpin(homeBc);
        fsmMarkPageChanged(pBc, ws);
        return fsmOK;
    }

    // A large moved body that becomes small and does not fit at home: a
    // small moved body in another page takes its place.
    const uint8_t type = pg->type;
    std::vector<uint8_t> bytes;
    void *copy = nullptr;
    if (copiedOut(h)) copy = h->pObject;
    else bytes.assign(fsmLgData(pBc->pgp, ps), fsmLgData(pBc->pgp, ps) + length);
    const bool wasOpen = (pg->flag & fsmPgOpen) != 0;
    if (fsmDeleteLg(pBc) == fsmFailure) {
        unpin(homeBc);
        return fsmFailure;
    }
    fsmPG *hp = pageOf(homeBc);
    const int linked = homeBc->lPage <= pOc->ocDisk.hashPages || hp->prev != 0;
    fsmHandle made = *h;
    fsmBC *last = nullptr;
    bool noPage = false;
    const int s = slotElsewhere(homeBc, pOc, B, linked, type, nullptr, length, 1, &made, &last,
                                &noPage);
    if (s == 0) {
        unpin(homeBc);
        if (noPage)
            return fsmErr(locSmallerNoPage, fsmMsgResizeNoPage, 1, int(pOc->ocDisk.logicalDbId),
                          int(pOc->ocDisk.ocNum), 0, length);
        return fsmErr(locSmallerNoSlot, fsmMsgNoSlot, int(pOc->ocDisk.logicalDbId),
                      int(pOc->ocDisk.ocNum), last != nullptr ? int(last->lPage) : 0,
                      last != nullptr ? int(pageOf(last)->freeBytes) : 0, length);
    }
    // The state must say moved body before the trailer is written, because trailerPlace checks it.
    fsmSlot *ne = slotOf(made.pBc, s);
    ne->flag = uint8_t((ne->flag & fsmSlotKeptBits) | fsmSlotRedChild | fsmSlotOpen);
    if (wasOpen) ws->stats.objectsOpen++;
    if (copy != nullptr) fsmMarkCopiedOut(&made, copy);
    else memcpy(made.pObject, bytes.data(), bytes.size());
    if (fsmSetParentSOID(made.pBc, s, homePage, homeSlot) != fsmOK) {
        unpin(homeBc);
        return fsmErr(locSmallerChild, fsmMsgNotRedirected);
    }
    *h = made;
    fsmUpdateSABit(made.pBc, ws);
    // The home slot is pointed at the new body last, when that body already has its content and
    // its trailer.
    if (fsmSetChildSOID(homeBc, homeSlot, uint16_t(made.pBc->lPage), uint16_t(s)) != fsmOK) {
        unpin(homeBc);
        return fsmErr(locSmallerChild, fsmMsgNotRedirected);
    }
    fsmMarkPageChanged(homeBc, ws);
    unpin(homeBc);
    return fsmOK;
}

// ---- Redirecting ---------------------------------------------------------------------------

fsmResult fsmRedirect(int length, fsmHandle *h1, fsmHandle *h2) {
    // Moves only the body and keeps the identifier. h1 remains the old place and h2 becomes the
    // new one. The sequence is fixed: create the new body, carry the content, then retire the old
    // body and update the home slot, and finally write the trailer.
    fsmBC *oldBc = h1->pBc;
    fsmSessionData *ws = wsOf(oldBc);
    const unsigned ps = ws->pageSize;
    const bool oldMoved = isMovedBody(h1);
    const int S = objSize(h1);
    const unsigned E = fsmBodySize(S);
    // An object that has not moved yet makes its present slot the home. One that has moved keeps
    // its first home, so a second move replaces the reference there, and a lookup never follows
    // more than one step.
    uint16_t homePage = uint16_t(oldBc->lPage), homeSlot = h1->slot;
    if (oldMoved && !readHome(h1, &homePage, &homeSlot, locEnlargeHome)) return fsmFailure;
    const unsigned B = fsmRedBodySize(length);
    const bool large = isLarge(B, ps);
    xfsmOc *pOc = oldBc->pOc;
    *h2 = *h1;
    const size_t keep = size_t(S < length ? S : length);

    if (large) {
        if (h1->slot == 0) {
            // A large moved body grows in its own buffer.
            const fsmResult r = fsmRezLg(nullptr, length, h2);
            if (r == fsmOK && fsmSetParentSOID(h2->pBc, 0, homePage, homeSlot) != fsmOK)
                return fsmErr(locEnlargeTrailer, fsmMsgNotRedirected);
            return r;
        }
        // Built with neither copying nor deleting, since this function carries the content and
        // retires the old body itself. The reserve passed is B, which includes the trailer that
        // the plain size would leave out.
        if (buildLarge(nullptr, length, B, h2, 1, 0, 0) != fsmOK) return fsmFailure;
        // The object was counted open already: its body only moved.
        if (ws->stats.objectsOpen > 0) ws->stats.objectsOpen--;
        fsmBC *lb = h2->pBc;
        fsmPG *lpg = pageOf(lb);
        lpg->flag |= fsmPgRedChild;
        // The free space is worked out again from the capacity and B, so that the trailer counts
        // as used.
        lpg->freeBytes = uint16_t(ps / 2 + uint64_t(fsmLgRunList(lb->pgp)[0].pNum) * ps - B);
        carryContent(h1, h2, keep);
    } else {
        fsmBC *last = nullptr;
        bool noPage = false;
        const int linked = pOc == nullptr || oldBc->lPage <= pOc->ocDisk.hashPages ||
                           pageOf(oldBc)->prev != 0;
        const int s = slotElsewhere(oldBc, pOc, B, linked, objType(h1), nullptr, length, 1, h2,
                                    &last, &noPage);
        if (s == 0) {
            if (noPage) return fsmFailure;
            return fsmErr(locRedirectNoSlot, fsmMsgNoSlot,
                          pOc != nullptr ? int(pOc->ocDisk.logicalDbId) : 0,
                          pOc != nullptr ? int(pOc->ocDisk.ocNum) : 0,
                          last != nullptr ? int(last->lPage) : 0,
                          last != nullptr ? int(pageOf(last)->freeBytes) : 0, length);
        }
        raiseHighPin(h2->pBc, h2->pObject);
        slotOf(h2->pBc, s)->flag |= fsmSlotOpen;
        carryContent(h1, h2, keep);
    }

    bool oldGone = false;
    // The first move turns the old slot into the reference. On a later move the old body is
    // deleted altogether, and the reference in the home slot is changed to the new place.
    if (!oldMoved) {
        if (fsmMakeSlotRed(oldBc, h1->slot, E, h2->pBc->lPage, h2->slot) != fsmOK)
            return fsmFailure;
    } else {
        if (!FSM_CHECK(pOc)) return fsmFailure;
        fsmBC *homeBc = fsmGetPage(oldBc->file, homePage, pOc->ocDisk.ocNum, fsmFetchUpdate, pOc,
                                   ws);
        if (homeBc == nullptr) return fsmFailure;
        fsmMarkPageChanged(homeBc, ws);
        const bool oldOpen = h1->slot == 0 ? (pageOf(oldBc)->flag & fsmPgOpen) != 0
                                           : (slotOf(oldBc, h1->slot)->flag & fsmSlotOpen) != 0;
        const fsmResult r = h1->slot == 0 ? fsmDeleteLg(oldBc) : fsmDeleteSlot(oldBc, h1->slot);
        if (r == fsmFailure) {
            unpin(oldBc);
            unpin(homeBc);
            return fsmFailure;
        }
        // The deletion closed the old body; the object stays open.
        if (oldOpen) ws->stats.objectsOpen++;
        // fsmNotFound says that the old page went with its last body. oldBc must then be left
        // alone, so the updates below are skipped, and the caller gets the same code.
        oldGone = r == fsmNotFound;
        fsmSetChildSOID(homeBc, homeSlot, uint16_t(h2->pBc->lPage), h2->slot);
        unpin(homeBc);
    }

    if (!large) {
        fsmSlot *ne = slotOf(h2->pBc, h2->slot);
        ne->flag = uint8_t((ne->flag & ~fsmSlotStateMask) | fsmSlotRedChild);
    }
    if (fsmSetParentSOID(h2->pBc, h2->slot, homePage, homeSlot) != fsmOK) return fsmFailure;

    if (!oldGone && oldBc->flag == fsmBufPage) {
        fsmUpdateSABit(oldBc, ws);
        fsmMarkPageChanged(oldBc, ws);
    }
    fsmUpdateSABit(h2->pBc, ws);
    fsmMarkPageChanged(h2->pBc, ws);
    // The object's pin moved to the new body's page.
    if (!oldGone && !oldMoved && oldBc->pinCount > 0) unpin(oldBc);
    return oldGone ? fsmNotFound : fsmOK;
}

// ---- The two entries ---------------------------------------------------------------------

fsmResult fsmResizeRedVar(int length, fsmHandle *h1, fsmHandle *h2) {
    *h2 = *h1;
    // An equal length takes the shrinking branch, which leaves the reserve as it is. Growing tries
    // the current page first and redirects only on fsmNoRoomInPage. In the shrinking call h2 is
    // the handle worked on, while h1 receives a copy of the old one.
    const int S = objSize(h1);
    fsmResult r;
    if (S < length) {
        r = fsmEnlargeInPlace(length, h2);
        if (r == fsmNoRoomInPage) r = fsmRedirect(length, h1, h2);
        if (r == fsmFailure) fsmErr(locRedLarger, fsmMsgRedLarger);
    } else {
        r = fsmResizeSmaller(length, h2, h1);
        if (r == fsmFailure) fsmErr(locRedSmaller, fsmMsgRedSmaller);
    }
    return r;
}

// Resizes an object and stores its new content. fsmOK means that it is still where it was, fsmEnd
// that the handle now names a new place, so the caller must take over the identifier. Moved bodies
// are refused: they are resized through fsmResizeRedVar, which keeps the home reference in step.
fsmResult fsmResizeVar(const void *data, int length, fsmHandle *h, int pin, fsmSessionData *ws) {
    if (ws == nullptr) ws = wsOf(h->pBc);  // the block of the object's buffer
    ws->stats.objectsResized++;
    const unsigned ps = ws->pageSize;
    if (isMovedBody(h)) return fsmErr(locResizeMoved, fsmMsgResizeMoved);
    if (objType(h) == 0) return fsmErr(locResizeType0, fsmMsgResizeType0);
    // A named object that changes size may move off its page or out of the
    // shapes the name index holds it in.
    if ((objType(h) & fsmSlotKindMask) == fsmSlotKindNamed && h->pBc->pOc != nullptr)
        fsmKeyIndexDrop(h->pBc->pOc);

    const int S = objSize(h);
    void *saved = nullptr;
    // The caller may pass the object's own bytes as the new content. They are saved first, because
    // moving or compacting would change them while they are still needed. Only S bytes exist in
    // that case, so contentBytes is S and not the new length.
    if (data != nullptr && data == h->pObject) {
        saved = fosMalloc(S > 0 ? size_t(S) : 1);
        if (saved == nullptr) return fsmErr(locResizeNoMemory, fsmMsgNoMemory, S);
        memcpy(saved, h->pObject, size_t(S));
    }
    const void *content = saved != nullptr ? saved : data;
    const size_t contentBytes = saved != nullptr ? size_t(S) : size_t(length);
    auto put = [&](void *to) {
        if (content != nullptr && contentBytes > 0) memcpy(to, content, contentBytes);
    };
    // After the save, each return must go through here, or the saved bytes would leak.
    auto finish = [&](fsmResult r) {
        fosFree(saved);
        return r;
    };

    if (S < length) {
        // A copy in copy space grows first, so that the content fits it.
        if (copiedOut(h) && fsmResizeCopyOutRegion(h->pObject, h->pBc, h->slot, size_t(S),
                                                   size_t(length), h) != fsmOK)
            return finish(fsmFailure);
        const fsmResult r = fsmEnlargeInPlace(length, h);
        if (r == fsmFailure) return finish(fsmErr(locResizeEnlarge, fsmMsgResizeEnlarge));
        if (r == fsmOK) {
            put(h->pObject);
            return finish(fsmOK);
        }
        if (isLarge(fsmBodySize(length), ps)) {
            // When the content was saved, null is passed instead of data: growing the copy may
            // have changed h->pObject, so buildLarge could no longer tell that data is the object
            // itself. The saved bytes are put in afterwards.
            const fsmResult t = fsmRezToLg(saved != nullptr ? nullptr : data, length, h, pin);
            if (t != fsmOK) return finish(t);
            put(h->pObject);
            return finish(fsmEnd);
        }
        // Another page, under a new identifier.
        fsmBC *oldBc = h->pBc;
        const int oldSlot = h->slot;
        const bool oldOpen = (slotOf(oldBc, oldSlot)->flag & fsmSlotOpen) != 0;
        xfsmOc *pOc = oldBc->pOc;
        const uint32_t hashPages = pOc != nullptr ? pOc->ocDisk.hashPages : 0;
        fsmBC *cursor = nullptr, *page = nullptr;
        fsmHandle made = *h;
        int s = 0;
        // A first search without a page gets its own message. If later rounds run out, pages were
        // found but none took the slot, and the no-slot message is given instead.
        for (int attempt = 0; s == 0 && attempt < kMaxPageAttempts; attempt++) {
            page = fsmFindPage(oldBc, unsigned(length), hashPages, 0, pOc, &cursor);
            if (page == nullptr) {
                if (attempt == 0) return finish(fsmErr(locResizeFindPage, fsmMsgResizeFindPage));
                break;
            }
            // Each page tried is unpinned once: before the slot is made when the caller wants no
            // pin, or after a failed attempt when it does. With pin 1 a successful page therefore
            // stays pinned.
            if (pin != 1) unpin(page);
            made.pObject = nullptr;
            s = fsmCreateSlot(page, objType(h), content == saved ? nullptr : data, length, &made, 0,
                              0, ws);
            if (s == 0 && pin == 1) unpin(page);
        }
        if (s == 0)
            return finish(fsmErr(locResizeNoSlot, fsmMsgNoSlot,
                                 pOc != nullptr ? int(pOc->ocDisk.logicalDbId) : 0,
                                 pOc != nullptr ? int(pOc->ocDisk.ocNum) : 0,
                                 page != nullptr ? int(page->lPage) : 0,
                                 page != nullptr ? int(pageOf(page)->freeBytes) : 0, length));
        fsmSetOpen(&made, 0);
        ws->stats.objectsOpen++;
        if (pin != 1 && oldOpen) oldBc->pinCount++;
        // The old slot goes only after the new one exists, so a failed search leaves the object
        // untouched. fsmNotFound is accepted, since the old page may vanish with its last body.
        const fsmResult d = fsmDeleteSlot(oldBc, oldSlot);
        if (d != fsmOK && d != fsmNotFound) return finish(d);
        if (pin == 1) raiseHighPin(made.pBc, made.pObject);
        *h = made;
        put(h->pObject);
        return finish(fsmEnd);
    }

    fsmHandle scratch;
    fsmBC *before = h->pBc;
    const fsmResult r = fsmResizeSmaller(length, h, &scratch);
    if (r == fsmFailure) return finish(fsmErr(locResizeSmaller, fsmMsgResizeSmaller));
    // The shrink has kept the old leading bytes, so new content is written over them; with null
    // data they remain as the object's content. Saved content is at least `length` bytes long
    // here, because S is not below it.
    if (content != nullptr) memcpy(h->pObject, content, size_t(length));
    return finish(h->pBc != before ? fsmEnd : fsmOK);
}

}  // extern "C"
