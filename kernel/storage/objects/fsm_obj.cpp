/*
 * Objects and handles: creating objects near a hint, opening them by
 * identifier (following redirections), closing, deleting, marking for
 * update and the questions asked about a handle or an identifier.
 */
#include "storage/objects/fsm_obj.h"

#include <stdlib.h>
#include <string.h>

#include "index/fim.h"
#include "platform/fcm.h"
#include "platform/fvcv.h"
#include "storage/base/fsm_session.h"
#include "storage/cache/fsm_cache.h"
#include "storage/containers/fsm_cont.h"
#include "storage/pages/fsm_copy.h"
#include "storage/base/fsm_debug.h"
#include "storage/pages/fsm_fetch.h"
#include "storage/pages/fsm_map.h"
#include "storage/containers/fsm_oc.h"
#include "storage/pages/fsm_page.h"
#include "storage/pages/fsm_pageconv.h"
#include "storage/pages/fsm_slot.h"

#include "storage/containers/fsm_ocset.h"
#include "storage/pages/fsm_large.h"
#include "storage/objects/fsm_resize.h"
#include "storage/io/fsm_image.h"

namespace {

/* Call-site numbers printed after the messages of this file. */
enum {
    locCreateIndex = 16301,
    locCreateSeqLarge = 16302,
    locCreateNoSlot = 16303,
    locOpenIndex = 16304,
    locOpenNullOid = 16305,
    locOpenMap = 16306,
    locOpenRange = 16307,
    locOpenPageKind = 16308,
    locOpenDeleted = 16309,
    locOpenRedTwice = 16310,
    locOpenDirect = 16311,
    locOpenParent = 16312,
    locOpenMismatch = 16313,
    locOidPageKind = 16314,
    locOidRange = 16315,
    locOidVarray = 16316,
    locOidNotChild = 16317,
    locOidDeleted = 16318,
    locOidRedTwice = 16319,
    locCloseNotOpen = 16320,
    locDeleteParent = 16321,
    locDeleteChild = 16322,
    locDeleteMismatch = 16323,
    locUnpin = 16324,
    locHome = 16325,
    locGetObj = 16326
};


// The header sits at the start of the page's bytes. The cast drops the const of the buffer, so a
// header reached through a const fsmBC can still be written.
inline fsmPG *pageOf(const fsmBC *pBc) { return reinterpret_cast<fsmPG *>(pBc->pgp); }

// Callers pass a slot of 1 or more. Slot 0 stands for a large object, whose flags and type are in
// the page header, so it has to be handled before this is called.
inline fsmSlot *entryOf(const fsmBC *pBc, unsigned pageSize, unsigned slot) {
    return fsmSlotOf(pBc->pgp, pageSize, slot);
}

inline bool isLargePage(const fsmBC *pBc) { return (pageOf(pBc)->flag & fsmPgLarge) != 0; }

// Length in bytes of the large object on this page; meaningful where the page is flagged large.
uint32_t lengthWord(const fsmBC *pBc) { return fsmLgLength(pBc->pgp); }

/* A moved body: a RED_CHILD slot, or slot 0 of a large page flagged as a
 * redirection child. */
bool isMovedBody(const fsmBC *pBc, unsigned pageSize, unsigned slot) {
    // The two forms are tested differently: the large page has a flag bit of its own, while a
    // slot's state is a field of several values under fsmSlotStateMask and has to be compared
    // whole.
    if (slot == 0) return (pageOf(pBc)->flag & fsmPgRedChild) != 0;
    return (entryOf(pBc, pageSize, slot)->flag & fsmSlotStateMask) == fsmSlotRedChild;
}

/* The home page and slot stored in a moved body's trailer, read at its
 * place on the page. 4000, or 0 after 4632 when the body is not moved. */
fsmResult homeOf(const fsmBC *pBc, unsigned pageSize, unsigned slot, uint16_t *page,
                 uint16_t *homeSlot) {
    // Checked first because a trailer exists only behind a moved body; for another body the bytes
    // read there would be taken for a page and slot number.
    if (!isMovedBody(pBc, pageSize, slot)) return fsmErr(locHome, fsmMsgNotRedirected);
    const uint8_t *at;
    if (slot == 0) {
        // A large object's body starts in the middle of its first page, so with 4096-byte pages
        // the trailer is looked for at 2048 plus the trailer offset for the stored length.
        at = pBc->pgp + pageSize / 2 + fsmRedTrailerOffset(static_cast<int>(lengthWord(pBc)));
    } else {
        const fsmSlot *e = entryOf(pBc, pageSize, slot);
        at = pBc->pgp + e->offset + fsmRedTrailerOffset(e->length);
    }
    fsmRedTrailer t;
    // Copied bytewise because the trailer follows a body of arbitrary length and need not be
    // aligned for its 16-bit fields.
    memcpy(&t, at, sizeof t);
    *page = t.homePage;
    *homeSlot = t.homeSlot;
    return fsmOK;
}

/* The index manager's pending list must be processed before objects move. */
bool indexListDone(int length, int location) {
    // A non-zero answer means the list was processed. Zero stops the create or open that asked,
    // before it has touched a page; the length only goes into the message, and opens pass 0.
    if (fimProcessList(fcmSessionCurrentGetFunction()) != 0) return true;
    fsmErr(location, fsmMsgIndexPlace, length);
    return false;
}

/* The cached buffer of (db, oc, page) of a container open in the session,
 * small or large; not pinned. */
fsmBC *cacheFind(fsmSessionData *ws, uint32_t db, uint32_t oc, uint32_t page, int kind) {
    // A chain may hold buffers of other pages and containers, so the full identity is compared.
    // Buffers without a file, container or page memory are passed over, which lets callers use pOc
    // and pgp of the result unchecked.
    for (fsmBC *b = fsmCacheChain(ws, db, oc, page, kind); b != nullptr; b = fsmCacheChainNext(b)) {
        if (b->file != nullptr && b->pOc != nullptr && b->lPage == page &&
            b->pOc->ocDisk.logicalDbId == db && b->pOc->ocDisk.ocNum == oc && b->pgp != nullptr)
            return b;
    }
    return nullptr;
}

// Tells whether a logical page exists. The page must lie within both the pages in use and the map
// array before the entry is read: with lPages 10 and mapSize 8, page 9 is refused by the second
// bound. An entry whose page bits are zero counts as absent.
bool hasMapEntry(const xfsmOc *pOc, uint32_t page) {
    const fsmVmap *map = pOc->pvmap;
    return map != nullptr && page != 0 && page <= map->lPages && page < map->mapSize &&
           (map->entries[page] & fsmVmapPageMask) != 0;
}

// The address is worked out last, from buffer and slot together, and is the memory copy when the
// object is copied out.
void fillHandle(fsmHandle *h, fsmBC *pBc, unsigned slot) {
    h->slot = static_cast<uint16_t>(slot);
    h->pBc = pBc;
    h->pObject = fsmObjAddress(pBc, static_cast<int>(slot));
}

// The slot number stays as it was; a null pBc is what shows that the handle refers to nothing.
void clearHandle(fsmHandle *h) {
    h->pObject = nullptr;
    h->pBc = nullptr;
}

/* Undoes the change mark a fetch for update put on a page. */
void undoChangeMark(fsmBC *pBc) {
    // The count goes down by one and the page stops being changed only when it reaches zero: from
    // 1 it becomes unchanged, from 2 it stays changed for the other mark. A zero count is left
    // alone, so it cannot go below zero.
    if (pBc->updated == 0) return;
    if (--pBc->updated == 0) pBc->changed = 0;
}

/* Marks the page changed with its dirty count at least 1. */
void markUpdated(fsmBC *pBc, fsmSessionData *ws) {
    // A page that already carries a mark is not marked again, so repeated opens for update on one
    // page do not add up.
    if (pBc->updated == 0) fsmMarkPageChanged(pBc, ws);
}

/* Takes the buffer's container for update unless it is open for update. */
bool takeForUpdate(fsmBC *pBc) {
    // The test avoids asking again for a container this session already updates. A buffer without
    // a container is left to fsmUpBcOc to answer.
    if (pBc->pOc != nullptr && pBc->pOc->openMode == fsmObjUpdate) return true;
    return fsmUpBcOc(pBc) == fsmOK;
}

/* Pins the handle's buffer for an open with pin flag 1. */
void pinHandle(const fsmHandle *h) {
    // The handle must already be filled, since the high pin is raised from the object's place on
    // the page.
    h->pBc->pinCount++;
    fsmObjRaiseHighPin(h);
}

/* Gives back the pin of a page fetched for a creation. */
void releaseFetched(fsmBC *pBc) { fsmObjUnpin(pBc); }

}  // namespace

extern "C" {

/* ---- Helpers ---------------------------------------------------------------------- */

void *fsmObjAddress(fsmBC *pBc, int slot) {
    // Slot 0 lies at half the page size, other slots at the offset in their entry. When the object
    // is copied out, its place on the page only leads to the memory copy, so the address returned
    // is then outside the page. The copied-out mark is in the page flag for slot 0 and in the
    // entry's flag otherwise.
    const unsigned ps = fsmBufferWS(pBc)->pageSize;
    if (slot == 0) {
        uint8_t *place = pBc->pgp + ps / 2;
        return (pageOf(pBc)->flag & fsmPgCopiedOut) ? fsmGetCopyAddress(place) : place;
    }
    const fsmSlot *e = entryOf(pBc, ps, static_cast<unsigned>(slot));
    uint8_t *place = pBc->pgp + e->offset;
    return (e->flag & fsmCopiedOutMark) ? fsmGetCopyAddress(place) : place;
}

// Reads the first four bytes of an object as its type word in local form. They are copied
// unchanged when the page's data format is 1 or arch is outside the table; the range test comes
// first so that the table is never indexed with a bad arch. Other formats are converted to the
// local machine type.
fsmResult fsmObjTypeWord(const void *object, int arch, uint32_t *typeWord) {
    if (arch < 0 || arch >= fvcvNumMachTypes || fvcvDataFormatArray[arch] == 1) {
        memcpy(typeWord, object, sizeof *typeWord);
        return fsmOK;
    }
    return fsmConvU32(object, typeWord, arch, fsmLocalMachType, 1, 1);
}

// When the last pin goes, the high pin falls back to the start of the page, so that the next pin
// raises it afresh and not from a place that an earlier object had.
void fsmObjUnpin(fsmBC *pBc) {
    fsmUnpinBuf(pBc, locUnpin);
    if (pBc->pinCount == 0) pBc->highPin = pBc->pgp;
}

// Uses the on-page place and not pObject, because a copied-out object's memory address could not
// be compared with positions in the page. The mark only moves up here; fsmObjUnpin resets it.
void fsmObjRaiseHighPin(const fsmHandle *handle) {
    fsmBC *pBc = handle->pBc;
    uint8_t *place = static_cast<uint8_t *>(fsmGetOnPageLocation(handle));
    if (place > pBc->highPin) pBc->highPin = place;
}

// The container must be known, locked and have its page map loaded. Otherwise the answer is null
// without a message, and lastStatus tells the caller to retry; callers clear lastStatus beforehand
// so that an old value is not mistaken for this one.
xfsmOc *fsmObjFindOc(uint32_t db, uint32_t oc, fsmSessionData *ws) {
    ws = fsmSessionOr(ws);
    xfsmOc *pOc = fsmContTableFind(db, oc);
    if (pOc == nullptr || pOc->lockMode == 0 || pOc->pvmap == nullptr) {
        ws->lastStatus = fsmRetry;
        return nullptr;
    }
    return pOc;
}

// Unlike cacheFind, this matches the container by its address and not by its numbers. The buffer
// comes back unpinned, so a caller that keeps it must add its own pin.
fsmBC *fsmBufferLookup(uint32_t page, xfsmOc *pOc, int kind, fsmSessionData *ws) {
    ws = fsmSessionOr(ws);
    if (pOc == nullptr) return nullptr;
    const int cacheKind = kind == fsmLookupLarge ? fsmBufLarge : fsmBufPage;
    for (fsmBC *b = fsmCacheChain(ws, pOc->ocDisk.logicalDbId, pOc->ocDisk.ocNum, page, cacheKind);
         b != nullptr; b = fsmCacheChainNext(b))
        if (b->lPage == page && b->file != nullptr && b->pOc == pOc) return b;
    return nullptr;
}

/* ---- Creating ------------------------------------------------------------------- */

/* The creation of fsmCreateVar; `keyed` is set while a keyed object is
 * placed on its hash chain: the hash page is then made when missing and a
 * full hash page is followed by its chain. */
fsmResult fsmObjCreate(uint8_t type, const void *data, int length, fsmHandle *handle,
                       uint32_t nearDbOc, uint32_t nearPageSlot, int sequential, int pin,
                       fsmSessionData *ws, int keyed) {
    ws = fsmSessionOr(ws);
    if (!FSM_CHECK(handle != 0)) return fsmFailure;
    if (!indexListDone(length, locCreateIndex)) return fsmFailure;
    const unsigned ps = ws->pageSize;
    // The choice rests on the body size computed from the length, not on the length itself, so an
    // object slightly shorter than the limit can already be large.
    const bool large = fsmIsLargeSize(fsmBodySize(length), ps);
    if (large && sequential) return fsmErr(locCreateSeqLarge, fsmMsgSeqLarge, length);

    ws->lastStatus = 0;
    const fsmOID nearOid = fsmOidFromWords(nearDbOc, nearPageSlot);
    xfsmOc *pOc = fsmObjFindOc(nearOid.db, nearOid.oc, ws);
    if (pOc == nullptr) return fsmFailure;
    const uint32_t hashPages = pOc->ocDisk.hashPages;
    const uint32_t oc = pOc->ocDisk.ocNum;
    fsmFileDesc *file = pOc->fileDesc;

    uint32_t p = nearOid.page;
    // This one hint counts as no hint. With 8 hash pages, page 9 slot 1 gives p = 0 and the normal
    // search, while page 9 slot 2 keeps page 9.
    if (p == hashPages + 1 && nearOid.slot == 1) p = 0;

    fsmBC *page = nullptr;
    int fetchMode = fsmFetchUpdate;
    // Shortcut for a small object near an existing one: if the hinted page is in the cache, it is
    // used without a fetch. A hint with slot 0 names no neighbour object and takes the longer way
    // below.
    if (p != 0 && nearOid.slot != 0 && !large) {
        fsmBC *cached = fsmBufferLookup(p, pOc, fsmLookupSmall, ws);
        if (cached == nullptr && !sequential) cached = fsmBufferLookup(p, pOc, fsmLookupLarge, ws);
        // The container is taken for update before the page is marked. Mark and pin are then set
        // by hand, so that the page is in the state a fetch for update would leave and the common
        // release at the end fits both ways.
        if (cached != nullptr && fsmUpBcOc(cached) == fsmOK) {
            fsmMarkPageChanged(cached, ws);
            cached->pinCount++;
            page = cached;
        }
        fetchMode = -fsmFetchUpdate;
    }

    if (page == nullptr) {
        if (fsmUpOc(pOc) != fsmOK) return fsmFailure;
        // Read after the container is taken for update. Without a hint and without hash pages, the
        // search starts at the page where the last unkeyed object went.
        if (p == 0 && hashPages == 0) p = pOc->ocDisk.curPage;

        if (large) {
            /* The first page, linked behind the hash page while keyed. */
            fsmBC *first = fsmGetFPg(pOc, p, keyed ? static_cast<int>(hashPages) : 0, pOc);
            if (first == nullptr) return fsmFailure;
            fsmRegion *runs = nullptr;
            // The first page exists before the runs for the rest of the body are allocated, so a
            // failure here has to give that page back. A page with a neighbour in its chain goes
            // through the linked form of deletion, a single one through the plain form.
            if (fsmAllocPg(pOc, static_cast<uint32_t>(length), &runs, 0) != fsmOK) {
                fsmObjUnpin(first);
                if ((pageOf(first)->nextPage != 0 || pageOf(first)->prev != 0) && hashPages != 0)
                    fsmDeleteLinkedPg(first);
                else fsmDeletePg(first);
                return fsmFailure;
            }
            // The result is a failure flag: non-zero means that the object was not created, the
            // opposite of the fsmResult convention.
            const int failed = fsmCreateLg(first, type, data, length, handle, runs, pin,
                                           pOc->ocDisk.logicalDbId, oc, ws);
            if (failed) {
                /* The runs and the first page go back to the container: a
                 * page left in the map unwritten would be read as garbage. */
                fsmOcAddMapToFp(pOc, runs);
                fosFree(runs);
                fsmObjUnpin(first);
                if ((pageOf(first)->nextPage != 0 || pageOf(first)->prev != 0) && hashPages != 0)
                    fsmDeleteLinkedPg(first);
                else fsmDeletePg(first);
                clearHandle(handle);
                return fsmFailure;
            }
            // Frees the list of runs only; the pages it describes now belong to the object. On the
            // failure path above they are first returned to the container.
            fosFree(runs);
            // Kept in a local because the buffer is invalidated next and the number is still
            // needed for the curPage test.
            const uint32_t firstPage = first->lPage;
            first->pinCount = 0;
            fsmInvalidateBuffer(first);
            fsmSetOpen(handle, 0);
            ws->stats.objectsOpen++;
            ws->stats.objectsCreated++;
            // The current page is where small creations start, so it must not stay on a page that
            // a large object has taken over.
            if (pOc->ocDisk.curPage == firstPage) pOc->ocDisk.curPage = 0;
            return fsmOK;
        }

        if (p != 0 && hasMapEntry(pOc, p)) {
            page = fsmGetAnyPage(file, p, fetchMode, pOc, fsmKindAny, oc, ws);
        } else if (sequential) {
            // The hinted page is not in the map, so the search is given the page before it: a hint
            // of 12 asks with 11. Lowering p as well makes the second try further down continue
            // from the same page.
            if (p != 0) {
                page = fsmFindPageS(hashPages, pOc, p - 1);
                p = p - 1;
            } else if (hashPages != 0) {
                page = fsmFindPage(nullptr, static_cast<unsigned>(length), hashPages, 0, pOc,
                                   nullptr);
            }
        } else if (p == 0 && hashPages != 0) {
            page = fsmFindPage(nullptr, static_cast<unsigned>(length), hashPages, 0, pOc, nullptr);
        } else if (p != 0 && keyed && hashPages != 0) {
            // Reached for a keyed object whose hash page has no map entry yet; the fetch for
            // update is what brings that page into being.
            page = fsmGetPage(file, p, oc, fsmFetchUpdate, pOc, ws);
        }
    }

    int slot = 0;
    // A large or index page holds no object slots. The slot then stays 0 and the search below
    // picks another page.
    if (page != nullptr && (pageOf(page)->flag & (fsmPgLarge | fsmPgIndex)) == 0) {
        handle->pObject = nullptr;
        slot = fsmCreateSlot(page, type, data, length, handle, sequential, 0, ws);
    }
    // Hash pages and overflow pages (prev not 0) never become the current page, or unkeyed objects
    // would fill the hash chains. With 8 hash pages, page 9 outside a chain is taken, page 20
    // chained behind a hash page is not.
    if (slot != 0 && pageOf(page)->pNum > hashPages && pageOf(page)->prev == 0)
        pOc->ocDisk.curPage = pageOf(page)->pNum;

    if (slot == 0) {
        // Nothing was placed on this page, so the mark from getting it is taken back. A new page
        // keeps its mark.
        if (page != nullptr && !page->isNew && !isLargePage(page)) undoChangeMark(page);
        fsmBC *cursor = fsmCacheRingAnchor(ws, fsmBufPage);
        fsmBC *previous = page;
        bool first = true;
        // Bounds the search: a page can be offered and still refuse the slot, so the loop needs an
        // end even if that goes on happening.
        const int attempts = ws->pageBuffers + 8;
        for (int attempt = 0; slot == 0 && attempt < attempts; attempt++) {
            fsmBC *found;
            if (sequential) {
                found = fsmFindPageS(hashPages, pOc, p);
            } else if (keyed) {
                // A keyed object has to land on its own chain, because lookups scan nothing else.
                // The search therefore starts at the hash page and is told the hash page count;
                // without a usable head there is no page to offer and the creation fails.
                fsmBC *head = previous;
                if (head != nullptr && isLargePage(head)) head = nullptr;
                found = head != nullptr
                            ? fsmFindPage(head, static_cast<unsigned>(length), hashPages,
                                          static_cast<int>(hashPages), pOc, &cursor)
                            : nullptr;
            } else {
                fsmBC *from = previous != nullptr && !isLargePage(previous) ? previous : nullptr;
                found = fsmFindPage(from, static_cast<unsigned>(length), hashPages, 0, pOc,
                                    &cursor);
            }
            // The first page's pin is held until after the search, which may use it as starting
            // point. Later candidates are released at the end of their own round.
            if (first && previous != nullptr) releaseFetched(previous);
            first = false;
            if (found == nullptr) return fsmFailure;
            page = found;
            if (!sequential && !keyed && page->lPage > hashPages && pageOf(page)->prev == 0)
                pOc->ocDisk.curPage = page->lPage;
            handle->pObject = nullptr;
            slot = fsmCreateSlot(page, type, data, length, handle, 0, 0, ws);
            if (slot != 0) break;
            // Sequential and keyed creations get one try: going on to any other page would break
            // the sequence or leave the hash chain.
            if (sequential || keyed) break;
            releaseFetched(page);
            // Later rounds have no starting page and go on from the cursor.
            previous = nullptr;
        }
        if (slot == 0) {
            fsmErr(locCreateNoSlot, fsmMsgNoSlot, static_cast<int>(nearOid.db),
                   static_cast<int>(oc), page != nullptr ? static_cast<int>(pageOf(page)->pNum) : 0,
                   page != nullptr ? static_cast<int>(pageOf(page)->freeBytes) : 0, length);
            // Ordinary candidates were already released inside the loop; only the single-try cases
            // arrive here with the pin still held.
            if (page != nullptr && (sequential || keyed)) releaseFetched(page);
            clearHandle(handle);
            return fsmFailure;
        }
    }

    fsmSetOpen(handle, 0);
    ws->stats.objectsOpen++;
    ws->stats.objectsCreated++;
    // The caller's pin is added before the fetch pin goes, so the count runs 1, 2, 1 and the page
    // is never unpinned in between. Without pin the page ends with the count it had before.
    if (pin == 1) pinHandle(handle);
    releaseFetched(page);
    return fsmOK;
}

fsmResult fsmCreateVar(uint8_t type, const void *data, int length, fsmHandle *handle,
                       uint32_t nearDbOc, uint32_t nearPageSlot, int sequential, int pin,
                       fsmSessionData *ws) {
    return fsmObjCreate(type, data, length, handle, nearDbOc, nearPageSlot, sequential, pin, ws, 0);
}

/* ---- Opening ---------------------------------------------------------------------- */

fsmResult fsmOpenVar(fsmOID *oid, int mode, fsmHandle *handle, uint8_t *type, int pin,
                     int acceptMoved, fsmSessionData *ws) {
    ws = fsmSessionOr(ws);
    fsmCallDebugHook(ws);
    ws->lastStatus = 0;
    if (!indexListDone(0, locOpenIndex)) return fsmFailure;
    const unsigned ps = ws->pageSize;
    // A negative mode says that the caller has searched the cache already, as do_openOid does; the
    // lookup is then skipped for the first page.
    bool skipCache = mode < 0;
    const int m = abs(mode);
    // cur moves on to the body when a redirection is followed, while *oid keeps the home
    // identifier that the body's trailer is compared with.
    fsmOID cur = *oid;
    bool followed = false;
    uint8_t scratchType = 0;
    if (type == nullptr) type = &scratchType;

    // Runs at most twice: once for the given identifier and once for the moved body it leads to. A
    // second redirection is refused.
    for (;;) {
        if (cur.slot == 0 && cur.page == 0 && cur.db == 0 && cur.oc == 0)
            return fsmErr(locOpenNullOid, fsmMsgNullOid);
        fsmBC *b = nullptr;
        if (!skipCache)
            b = cacheFind(ws, cur.db, cur.oc, cur.page, cur.slot != 0 ? fsmBufPage : fsmBufLarge);
        bool fetched = false;
        bool pagePinned = false; /* this call's fetch pin is still held */
        if (b == nullptr) {
            xfsmOc *pOc = fsmObjFindOc(cur.db, cur.oc, ws);
            if (pOc == nullptr) return fsmFailure;
            // Tested before the fetch so that a page number the container does not have ends in a
            // message and not in an attempt to read it.
            if (!hasMapEntry(pOc, cur.page))
                return fsmErr(locOpenMap, fsmMsgUnknownPage, static_cast<int>(cur.db),
                              static_cast<int>(cur.oc), static_cast<int>(cur.page));
            if (cur.slot != 0) b = fsmGetPage(pOc->fileDesc, cur.page, cur.oc, -m, pOc, ws);
            else b = fsmGetAnyPage(pOc->fileDesc, cur.page, m, pOc, fsmKindAny, cur.oc, ws);
            if (b == nullptr) return fsmFailure;
            // Two flags because they part ways: fetched decides whether a change mark is undone on
            // failure, pagePinned whether there is still a pin to give back. The second is cleared
            // when the page disappears under a returning body.
            fetched = pagePinned = true;
        }
        fsmPG *pg = pageOf(b);

        // Common failure exit. The handle is emptied, and a page that came from the cache keeps
        // its mark and pins, since those may belong to other users of it.
        auto fail = [&](fsmResult r) {
            clearHandle(handle);
            if (fetched && m == fsmObjUpdate) undoChangeMark(b);
            if (pagePinned) fsmObjUnpin(b);
            return r;
        };

        if (cur.slot != 0) {
            if (cur.slot > pg->highSlot)
                return fail(fsmErr(locOpenRange, fsmMsgSlotRange, static_cast<int>(cur.slot),
                                   static_cast<int>(pg->highSlot)));
            // Slots exist on plain pages, whose flag is 0; a large or index page is refused here.
            if (pg->flag != 0)
                return fail(fsmErr(locOpenPageKind, fsmMsgSlotPageType, static_cast<int>(cur.page),
                                   static_cast<int>(cur.slot)));
        } else if (!(pg->flag & fsmPgLarge)) {
            if (fetched) return fail(fsmFailure);
            return fail(fsmErr(locOpenPageKind, fsmMsgSlotPageType, static_cast<int>(cur.page), 0));
        }

        // Done after the checks on page and slot range, so a wrong identifier neither takes the
        // container for update nor marks the page.
        if (m == fsmObjUpdate) {
            if (!takeForUpdate(b)) return fail(fsmFailure);
            markUpdated(b, ws);
        }

        if (cur.slot == 0) {
            if ((pg->flag & fsmPgRedChild) && !followed && !acceptMoved)
                return fail(fsmErr(locOpenDirect, fsmMsgOpenMoved));
            if (pg->flag & fsmPgRedChild) {
                uint16_t hp = 0, hs = 0;
                if (homeOf(b, ps, 0, &hp, &hs) != fsmOK) return fail(fsmFailure);
                // When a moved body is opened directly with permission, the caller's identifier is
                // replaced by the home one, under which the object is known.
                if (acceptMoved && !followed) {
                    oid->page = hp;
                    oid->slot = hs;
                }
                // After a redirection the trailer must name the slot it came from. If home slot 3
                // of page 12 leads to this page, the trailer has to say 12 and 3; anything else
                // means the two halves do not belong together.
                if (hp != oid->page || hs != oid->slot)
                    return fail(fsmErr(locOpenMismatch, fsmMsgParentMismatch));
            }
            ws->stats.objectsOpened++;
            *type = pg->type;
            fillHandle(handle, b, 0);
            fsmResult r = fsmNotFound;
            // An object that is already open is answered with fsmNotFound and a filled handle, but
            // gets no new pin and does not count again as open.
            if (!(pg->flag & fsmPgOpen)) {
                ws->stats.objectsOpen++;
                fsmSetOpen(handle, 0);
                if (pin == 1) pinHandle(handle);
                r = fsmOK;
            }
            if (pagePinned) fsmObjUnpin(b);
            return r;
        }

        fsmSlot *e = entryOf(b, ps, cur.slot);
        const uint8_t state = e->flag & fsmSlotStateMask;
        // The open bit is not trusted for redirected and deleted entries, as they have no body of
        // their own; those states are dealt with below.
        if ((e->flag & fsmSlotOpen) && state != fsmSlotRed && state != fsmSlotDel) {
            if (state == fsmSlotRedChild && !followed && !acceptMoved)
                return fail(fsmErr(locOpenDirect, fsmMsgOpenMoved));
            ws->stats.objectsOpened++;
            *type = e->type;
            fillHandle(handle, b, cur.slot);
            if (pagePinned) fsmObjUnpin(b);
            return fsmNotFound;
        }
        if (state == fsmSlotDel)
            return fail(fsmErr(locOpenDeleted, fsmMsgSlotDeleted, static_cast<int>(cur.slot),
                               static_cast<int>(cur.page)));
        if (state == fsmSlotNormal) {
            ws->stats.objectsOpen++;
            ws->stats.objectsOpened++;
            fillHandle(handle, b, cur.slot);
            fsmSetOpen(handle, 0);
            *type = e->type;
            if (pin == 1) pinHandle(handle);
            if (pagePinned) fsmObjUnpin(b);
            return fsmOK;
        }
        if (state == fsmSlotRed) {
            if (followed) return fail(fsmErr(locOpenRedTwice, fsmMsgRedTwice));
            // In a redirecting entry the offset and length fields hold the body's page and slot:
            // offset 40 and length 2 lead to slot 2 of page 40. Both are copied out before the
            // page is unpinned.
            const uint16_t childPage = e->offset;
            const uint16_t childSlot = static_cast<uint16_t>(e->length);
            if (pagePinned) fsmObjUnpin(b);
            cur.page = childPage;
            cur.slot = childSlot;
            followed = true;
            // The caller's cache search concerned the home page only, so the body's page must be
            // looked up normally.
            skipCache = false;
            continue;
        }

        /* A moved body. */
        if (!followed && !acceptMoved) return fail(fsmErr(locOpenDirect, fsmMsgOpenMoved));
        uint16_t hp = 0, hs = 0;
        if (homeOf(b, ps, cur.slot, &hp, &hs) != fsmOK) return fail(fsmFailure);
        if (acceptMoved && !followed) {
            oid->page = hp;
            oid->slot = hs;
        }
        if (hp != oid->page || hs != oid->slot)
            return fail(fsmErr(locOpenMismatch, fsmMsgParentMismatch));

        fillHandle(handle, b, cur.slot);
        bool movedHome = false;
        // An open for update is used to try to end the redirection, since the container is already
        // taken for update at this point.
        if (m == fsmObjUpdate && b->pOc != nullptr) {
            xfsmOc *pOc = b->pOc;
            fsmBC *home = fsmGetPage(pOc->fileDesc, hp, pOc->ocDisk.ocNum, fsmFetchUpdate, pOc, ws);
            if (home == nullptr) return fail(fsmFailure);
            const fsmPG *hpg = pageOf(home);
            const int length = e->length;
            // The body can return only if its bytes need no conversion (same arch), the home slot
            // exists, and the free area holds the whole body size, not just the difference in
            // length.
            if (hpg->arch == pg->arch && hs <= hpg->highSlot &&
                fsmFreeAreaSize(ps, hpg) >= static_cast<int>(fsmBodySize(length))) {
                /* The moved body comes home; the redirection ends. */
                const fsmResult r = fsmRedirectBackFree(handle, b, cur.slot, home, hs, length);
                if (r == fsmFailure) {
                    fsmObjUnpin(home);
                    return fail(fsmFailure);
                }
                // The page that held the body no longer exists, so its pin must not be given back
                // further down.
                if (r == fsmNotFound) pagePinned = false; /* the moved body's page is gone */
                movedHome = true;
            }
            fsmObjUnpin(home);
        }
        ws->stats.objectsOpen++;
        ws->stats.objectsOpened++;
        fsmSetOpen(handle, 0);
        *type = movedHome ? entryOf(handle->pBc, ps, handle->slot)->type : e->type;
        if (pin == 1) pinHandle(handle);
        if (pagePinned) fsmObjUnpin(b);
        return fsmOK;
    }
}

/* Opening through the cache for the object manager (redirected: the slot
 * must be a moved body reached from its home slot). */
static fsmResult do_openOid(fsmSessionData *ws, fsmOID *oid, int mode, fsmHandle *handle,
                            int redirected) {
    const unsigned ps = ws->pageSize;
    uint8_t scratch = 0;
    if (oid->slot == 0 && oid->page == 0 && oid->db == 0 && oid->oc == 0) return fsmFailure;
    fsmBC *b = cacheFind(ws, oid->db, oid->oc, oid->page,
                         oid->slot != 0 ? fsmBufPage : fsmBufLarge);
    // Not cached: the full open does the work, told by the negative mode not to search again.
    // redirected is passed as acceptMoved, so a body reached from its home slot is not refused as
    // a direct open.
    if (b == nullptr) return fsmOpenVar(oid, -mode, handle, &scratch, 1, redirected, ws);
    fsmPG *pg = pageOf(b);

    if (oid->slot != 0) {
        if (pg->flag != 0)
            return fsmErr(locOidPageKind, fsmMsgSlotPageType, static_cast<int>(oid->page),
                          static_cast<int>(oid->slot));
    } else if (!(pg->flag & fsmPgLarge)) {
        return fsmErr(locOidPageKind, fsmMsgSlotPageType, static_cast<int>(oid->page), 0);
    }
    // A page already marked skips both steps.
    if (mode == fsmObjUpdate && b->updated == 0) {
        if (!takeForUpdate(b)) return fsmFailure;
        markUpdated(b, ws);
    }

    if (oid->slot != 0) {
        if (oid->slot > pg->highSlot)
            return fsmErr(locOidRange, fsmMsgSlotDeleted, static_cast<int>(oid->slot),
                          static_cast<int>(pg->pNum));
        fsmSlot *e = entryOf(b, ps, oid->slot);
        if (e->type & fsmSlotKindVarray)
            return fsmErr(locOidVarray, fsmMsgVarrayAsObject, static_cast<int>(oid->db),
                          static_cast<int>(oid->oc), static_cast<int>(oid->page),
                          static_cast<int>(oid->slot));
        const uint8_t state = e->flag & fsmSlotStateMask;
        // A body reached through a redirection has to carry the moved state; a normal or deleted
        // slot there means that the home entry leads to the wrong place.
        if (redirected && state != fsmSlotRedChild) return fsmErr(locOidNotChild, fsmMsgNoRedChild);
        if (state == fsmSlotDel)
            return fsmErr(locOidDeleted, fsmMsgSlotDeleted, static_cast<int>(oid->slot),
                          static_cast<int>(pg->pNum));
        if (state == fsmSlotRed) {
            if (redirected) return fsmErr(locOidRedTwice, fsmMsgRedTwice);
            // The redirection is followed on a copy, so the caller's identifier keeps naming the
            // home slot. The call nests once at most, as a second redirection is refused.
            fsmOID child = *oid;
            child.page = e->offset;
            child.slot = static_cast<uint16_t>(e->length);
            return do_openOid(ws, &child, mode, handle, 1);
        }
        if (e->flag & fsmSlotOpen) {
            fillHandle(handle, b, oid->slot);
            return fsmNotFound;
        }
        fillHandle(handle, b, oid->slot);
        fsmSetOpen(handle, 0);
    } else {
        if (pg->type & fsmSlotKindVarray)
            return fsmErr(locOidVarray, fsmMsgVarrayAsObject, static_cast<int>(oid->db),
                          static_cast<int>(oid->oc), static_cast<int>(oid->page), 0);
        if (redirected && !(pg->flag & fsmPgRedChild))
            return fsmErr(locOidNotChild, fsmMsgNoRedChild);
        if (pg->flag & fsmPgOpen) {
            fillHandle(handle, b, 0);
            return fsmNotFound;
        }
        fillHandle(handle, b, 0);
        fsmSetOpen(handle, 0);
    }
    // Only an object opened by this call gets a pin; the returns for an already open one come
    // earlier.
    pinHandle(handle);
    return fsmOK;
}

// Starts with redirected 0, so an identifier that names a cached redirecting slot is followed from
// its home.
fsmResult fsmOpenOid(fsmOID *oid, int mode, fsmHandle *handle) {
    fsmSessionData *ws = fsmGetWS();
    fsmCallDebugHook(ws);
    return do_openOid(ws, oid, mode, handle, 0);
}

/* ---- Closing and deleting --------------------------------------------------------- */

fsmResult fsmCloseVar(fsmHandle *handle, int unpin, fsmSessionData *ws) {
    ws = fsmSessionOr(ws);
    if (!FSM_CHECK(handle != 0)) return fsmFailure;
    fsmCallDebugHook(ws);
    fsmBC *b = handle->pBc;
    if (!FSM_CHECK(b != 0)) return fsmFailure;
    bool open;
    if (handle->slot == 0) {
        const fsmPG *pgp = pageOf(b);
        // A copied-out object cannot be closed: its place on the page holds no current data until
        // the copy has been put back.
        if (!FSM_CHECK(!(pgp->flag & fsmPgCopiedOut))) return fsmFailure;
        open = (pgp->flag & fsmPgOpen) != 0;
    } else {
        const fsmSlot *pSlot = entryOf(b, ws->pageSize, handle->slot);
        if (!FSM_CHECK(!(pSlot->flag & fsmCopiedOutMark))) return fsmFailure;
        open = (pSlot->flag & fsmSlotOpen) != 0;
    }
    // Closing twice is an error. The message gives the home identifier of a moved object, the one
    // the caller knows.
    if (!open) {
        fsmOID o{};
        fsmHanFillOid(handle, &o);
        return fsmErr(locCloseNotOpen, fsmMsgObjNotOpen, static_cast<int>(o.db),
                      static_cast<int>(o.oc), static_cast<int>(o.page), static_cast<int>(o.slot));
    }
    fsmSetClose(handle, 0);
    // Kept from falling below zero. The handle itself is left filled after the close.
    if (ws->stats.objectsOpen > 0) ws->stats.objectsOpen--;
    if (unpin == 1) fsmObjUnpin(b);
    return fsmOK;
}

fsmResult fsmDeleteVar(fsmHandle *handle, int unpin) {
    fsmSessionData *ws = fsmGetWS();
    if (!FSM_CHECK(handle != 0) || !FSM_CHECK(handle->pBc != 0)) return fsmFailure;
    fsmCallDebugHook(ws);
    const unsigned ps = ws->pageSize;
    fsmBC *b = handle->pBc;
    const int slot = handle->slot;

    // Holds the page while the container is taken and the home page is fetched, either of which
    // could otherwise lose it; the early returns give this pin back.
    b->pinCount++;
    xfsmOc *pOc = b->pOc;
    if (pOc == nullptr || fsmUpOc(pOc) != fsmOK) {
        fsmObjUnpin(b);
        return fsmFailure;
    }

    // A moved object occupies two slots. The home entry is checked and deleted first, so that no
    // redirection is left leading to a deleted body.
    if (isMovedBody(b, ps, static_cast<unsigned>(slot))) {
        uint16_t hp = 0, hs = 0;
        if (homeOf(b, ps, static_cast<unsigned>(slot), &hp, &hs) != fsmOK) {
            fsmObjUnpin(b);
            return fsmFailure;
        }
        fsmBC *home = fsmGetPage(pOc->fileDesc, hp, pOc->ocDisk.ocNum, fsmFetchUpdate, pOc, ws);
        if (home == nullptr) {
            fsmObjUnpin(b);
            return fsmFailure;
        }
        const fsmPG *hpg = pageOf(home);
        // The slot number comes from the stored trailer, so it is tested against the page before
        // an entry is read with it.
        const fsmSlot *he = hs >= 1 && hs <= hpg->highSlot ? entryOf(home, ps, hs) : nullptr;
        if (he == nullptr || (he->flag & fsmSlotStateMask) != fsmSlotRed) {
            fsmErr(locDeleteChild, fsmMsgRedLarger);
            fsmObjUnpin(home);
            fsmObjUnpin(b);
            return fsmFailure;
        }
        // The home entry must lead back to this very body. It stores 16 bits of page number, hence
        // the mask; for a body in slot 2 of page 40 it must hold 40 and 2.
        if (he->offset != (b->lPage & 0xFFFF) || he->length != slot) {
            fsmErr(locDeleteMismatch, fsmMsgChildMismatch);
            fsmObjUnpin(home);
            fsmObjUnpin(b);
            return fsmFailure;
        }
        const fsmResult r = fsmDeleteSlot(home, hs);
        /* The home page's fetch pin goes whatever the unpin flag says. */
        if (r != fsmNotFound) fsmObjUnpin(home);
        if (r == fsmFailure) {
            fsmObjUnpin(b);
            return fsmFailure;
        }
    }

    fsmResult r = slot != 0 ? fsmDeleteSlot(b, slot) : fsmDeleteLg(b);
    // fsmNotFound here means that the page went away with the object. That is a success, but there
    // is no buffer left to unpin.
    if (r == fsmNotFound) {
        r = fsmOK;
    } else if (r == fsmFailure) {
        fsmObjUnpin(b);
    } else if (unpin == 1) {
        fsmObjUnpin(b);
    }
    clearHandle(handle);
    return r;
}

/* ---- Update marks ----------------------------------------------------------------- */

void fsmSetIndexOutdated(fsmHandle *handle) {
    // Sets the dirty marks of page, session and container directly, without taking the container
    // for update as fsmSetVarUpdate does. The count is raised only from 0, so existing marks are
    // kept.
    fsmBC *pBc = handle != nullptr ? handle->pBc : nullptr;
    if (!FSM_CHECK(pBc != 0) || !FSM_CHECK(pBc->pOc != 0)) return;
    fsmSessionData *ws = fsmBufferWS(pBc);
    pBc->changed = 1;
    ws->changed = 1;
    pBc->pOc->dirty = 1;
    if (pBc->updated == 0) pBc->updated = 1;
}

fsmResult fsmSetVarUpdate(fsmHandle *handle) {
    fsmBC *pBc = handle != nullptr ? handle->pBc : nullptr;
    if (!FSM_CHECK(pBc != 0) || !FSM_CHECK(pBc->pOc != 0)) return fsmFailure;
    fsmSessionData *ws = fsmBufferWS(pBc);
    // Without a lock the container cannot be taken for update; the caller is told to retry through
    // lastStatus, and no message is given.
    if (pBc->pOc->lockMode == 0) {
        ws->lastStatus = fsmRetry;
        return fsmFailure;
    }
    if (!takeForUpdate(pBc)) return fsmFailure;
    markUpdated(pBc, ws);
    return fsmOK;
}

/* ---- Questions about a handle ------------------------------------------------------- */

uint8_t fsmHanType(const fsmHandle *handle) {
    const fsmBC *b = handle->pBc;
    if (handle->slot == 0) return pageOf(b)->type;
    return entryOf(b, fsmBufferWS(b)->pageSize, handle->slot)->type;
}

void fsmSetHanType(fsmHandle *handle, uint8_t type) {
    fsmBC *b = handle->pBc;
    if (handle->slot == 0) pageOf(b)->type = type;
    else entryOf(b, fsmBufferWS(b)->pageSize, handle->slot)->type = type;
}

// Bits can be added this way but not removed; use fsmSetHanType for that.
void fsmMaskHanType(fsmHandle *handle, uint8_t bits) {
    fsmSetHanType(handle, static_cast<uint8_t>(fsmHanType(handle) | bits));
}

int fsmHanObjSize(const fsmHandle *handle) {
    const fsmBC *b = handle->pBc;
    if (handle->slot == 0) return static_cast<int>(lengthWord(b));
    return entryOf(b, fsmBufferWS(b)->pageSize, handle->slot)->length;
}

// Changes the recorded length alone and moves no bytes. A slot's length is stored in 16 signed
// bits, so a size above 32767 fits only slot 0.
void fsmSetHanObjSize(fsmHandle *handle, int size) {
    fsmBC *b = handle->pBc;
    if (handle->slot == 0) {
        fsmLgSetLength(b->pgp, static_cast<uint32_t>(size));
    } else {
        entryOf(b, fsmBufferWS(b)->pageSize, handle->slot)->length = static_cast<int16_t>(size);
    }
}

fsmResult fsmHanFillOid(const fsmHandle *handle, fsmOID *oid) {
    const fsmBC *b = handle->pBc;
    // A buffer without a container still gives an identifier: the database comes from its file, or
    // is 0, and the container number is 0xFFFF.
    if (b->pOc != nullptr) {
        oid->db = b->pOc->ocDisk.logicalDbId;
        oid->oc = b->pOc->ocDisk.ocNum;
    } else {
        oid->db = b->file != nullptr ? b->file->dbId : 0;
        oid->oc = 0xFFFF;
    }
    oid->page = static_cast<uint16_t>(b->lPage & 0xFFFF);
    oid->slot = handle->slot;
    const unsigned ps = fsmBufferWS(b)->pageSize;
    // A moved body is reported under its home identifier, so the identifier holds wherever the
    // body lies. If the trailer cannot be read, *oid is left with the body's own page and slot and
    // the call fails.
    if (isMovedBody(b, ps, handle->slot)) {
        uint16_t hp = 0, hs = 0;
        if (homeOf(b, ps, handle->slot, &hp, &hs) != fsmOK) return fsmFailure;
        oid->page = hp;
        oid->slot = hs;
    }
    return fsmOK;
}

fsmOID fsmHanOid(const fsmHandle *handle, fsmSessionData *) {
    fsmOID oid{};
    // Failure gives the all-zero identifier, which fsmOpenVar refuses as null.
    if (fsmHanFillOid(handle, &oid) != fsmOK) oid = fsmOID{};
    return oid;
}

/* ---- Questions about an identifier ------------------------------------------------- */

fsmResult fsmDoGetObj(fsmOID *oid, fsmBC **out) {
    // Finds the page of an object without opening it. *oid is changed to the body's place when a
    // redirection is followed, so callers that need the original pass a copy, as fsmIsValid and
    // fsmGetObjType do.
    if (!FSM_CHECK(oid != 0)) return fsmFailure;
    fsmSessionData *ws = fsmGetWS();
    const unsigned ps = ws->pageSize;
    ws->lastStatus = 0;
    *out = nullptr;
    xfsmOc *pOc = fsmObjFindOc(oid->db, oid->oc, ws);
    if (pOc == nullptr) return fsmFailure;
    bool followed = false;
    for (;;) {
        fsmBC *b = cacheFind(ws, oid->db, oid->oc, oid->page,
                             oid->slot != 0 ? fsmBufPage : fsmBufLarge);
        bool fetched = false;
        if (b == nullptr) {
            if (!hasMapEntry(pOc, oid->page)) return fsmFailure;
            b = oid->slot != 0
                    ? fsmGetPage(pOc->fileDesc, oid->page, oid->oc, -fsmFetchRead, pOc, ws)
                    : fsmGetAnyPage(pOc->fileDesc, oid->page, fsmFetchRead, pOc, fsmKindAny,
                                    oid->oc, ws);
            if (b == nullptr) return fsmFailure;
            fetched = true;
        }
        const fsmPG *pg = pageOf(b);
        bool valid = false;
        bool follow = false;
        if (oid->slot == 0) {
            // A moved body counts as valid only when reached from its home, for slot 0 here and
            // for other slots below; its own identifier is not one an object is known by.
            valid = (pg->flag & fsmPgLarge) && (!(pg->flag & fsmPgRedChild) || followed);
        } else if (oid->slot <= pg->highSlot && !(pg->flag & (fsmPgLarge | fsmPgIndex))) {
            const fsmSlot *e = entryOf(b, ps, oid->slot);
            switch (e->flag & fsmSlotStateMask) {
            case fsmSlotNormal: valid = true; break;
            case fsmSlotRedChild: valid = followed; break;
            case fsmSlotRed:
                if (!followed) {
                    oid->page = e->offset;
                    oid->slot = static_cast<uint16_t>(e->length);
                    follow = true;
                }
                break;
            default: break;
            }
        }
        // A fetched page loses its pin here even on success, so the buffer in *out has to be used
        // before further page requests.
        if (fetched) fsmObjUnpin(b);
        if (follow) {
            followed = true;
            continue;
        }
        if (!valid) return fsmFailure;
        *out = b;
        return fsmOK;
    }
}

fsmResult fsmIsValid(const fsmOID *oid, uint32_t *typeWord) {
    fsmOID o = *oid;
    fsmBC *b = nullptr;
    if (fsmDoGetObj(&o, &b) != fsmOK) return fsmFailure;
    const unsigned ps = fsmGetWS()->pageSize;
    const fsmPG *pg = pageOf(b);
    uint8_t kind;
    bool open;
    if (o.slot == 0) {
        kind = pg->type;
        open = (pg->flag & fsmPgOpen) != 0;
    } else {
        const fsmSlot *e = entryOf(b, ps, o.slot);
        kind = e->type;
        open = (e->flag & fsmSlotOpen) != 0;
    }
    if (kind & fsmSlotKindVarray) return fsmFailure;
    // An open object is valid but its stored bytes are not read; a type word of 0 tells the caller
    // so.
    if (open) {
        *typeWord = 0;
        return fsmOK;
    }
    const void *at = o.slot == 0 ? b->pgp + ps / 2 : fsmObjAddress(b, o.slot);
    return fsmObjTypeWord(at, pg->arch, typeWord);
}

fsmResult fsmGetObjType(const fsmOID *oid, void **address, uint32_t *typeWord) {
    fsmOID o = *oid;
    fsmBC *b = nullptr;
    if (fsmDoGetObj(&o, &b) != fsmOK) return fsmFailure;
    const unsigned ps = fsmGetWS()->pageSize;
    const fsmPG *pg = pageOf(b);
    const bool large = (pg->flag & fsmPgLarge) != 0;
    // Slot 0 and the large flag must go together, whichever page the search ended on.
    if ((o.slot == 0) != large) return fsmFailure;
    if (!large && pg->flag != 0) return fsmFailure;
    *address = fsmObjAddress(b, o.slot);
    const bool open = o.slot == 0 ? (pg->flag & fsmPgOpen) != 0
                                  : (entryOf(b, ps, o.slot)->flag & fsmSlotOpen) != 0;
    // For an open object the address is given but *typeWord is not set; fsmNotFound marks this
    // case.
    if (open) return fsmNotFound;
    if (fsmObjTypeWord(*address, pg->arch, typeWord) != fsmOK) return fsmFailure;
    return fsmOK;
}

}  // extern "C"
