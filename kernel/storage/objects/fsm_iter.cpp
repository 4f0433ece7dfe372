/*
 * Container scans and index scans.
 */
#include "storage/objects/fsm_iter.h"

#include <string.h>

#include "index/fim.h"
#include "storage/base/fsm_session.h"
#include "storage/cache/fsm_cache.h"
#include "storage/containers/fsm_cont.h"
#include "storage/pages/fsm_fetch.h"
#include "storage/objects/fsm_obj.h"
#include "storage/containers/fsm_oc.h"
#include "storage/pages/fsm_page.h"
#include "storage/pages/fsm_slot.h"

#include "storage/containers/fsm_ocset.h"

namespace {

enum { locNotOpen = 16701, locChild = 16702 };

inline fsmPG *pageOf(const fsmBC *pBc) { return reinterpret_cast<fsmPG *>(pBc->pgp); }

/* The last logical page of the container's map. */
uint32_t lastPage(const xfsmOc *pOc) {
    // The result bounds every index into entries, so lPages is cut to the array's last index:
    // lPages 40 with mapSize 32 gives 31.
    const fsmVmap *map = pOc->pvmap;
    uint32_t last = map->lPages;
    if (map->mapSize > 0 && last > uint32_t(map->mapSize) - 1) last = uint32_t(map->mapSize) - 1;
    return last;
}

bool hasEntry(const xfsmOc *pOc, uint32_t page) {
    // Page 0 is refused, as scans begin at page 1. The bounds are tested before entries is read,
    // so the order of the conditions matters.
    return page >= 1 && page <= lastPage(pOc) && (pOc->pvmap->entries[page] & fsmVmapPageMask) != 0;
}

/* The buffer still holds the page (a deletion may have released it). */
bool stillHolds(const fsmBC *b, const xfsmOc *pOc, uint32_t page) {
    return b->file != nullptr && b->pOc == pOc && b->lPage == page && b->pgp != nullptr;
}

}  // namespace

extern "C" {

// The open state decides how the object is judged. A closed object is read for its type word,
// which may lead to deletion or to acceptance without a call of test. An open one goes to test
// with its open flag set, and its type word is reported as 0. The handle is filled on acceptance;
// a skipped object leaves it as it was.
fsmResult check_obj(fsmBC *pBc, int slot, fsmTypeTest test, uint32_t wanted,
                    fsmDeletedTypeTest deleted, fsmDeleteCallback deleteObject, int mode,
                    fsmHandle *handle, int *open, uint32_t *typeWord) {
    const unsigned ps = fsmBufferWS(pBc)->pageSize;
    const fsmPG *pg = pageOf(pBc);
    // Slot 0 stands for a large object that has the page to itself, so its open bit is in the page
    // header instead of a slot.
    const bool isOpen = slot == 0
                            ? (pg->flag & fsmPgOpen) != 0
                            : (fsmSlotOf(pBc->pgp, ps, unsigned(slot))->flag & fsmSlotOpen) != 0;
    void *object = fsmObjAddress(pBc, slot);
    uint32_t tw = 0;
    if (!isOpen) {
        if (fsmObjTypeWord(object, pg->arch, &tw) != fsmOK) return fsmFailure;
        // Only the low byte of the callback's answer counts, so an answer of 0x100 means not
        // deleted.
        if (mode == fsmScanUpdate && deleted != nullptr && deleteObject != nullptr &&
            (deleted(tw) & 0xFF) != 0) {
            fsmHandle h{};
            h.slot = uint16_t(slot);
            h.pBc = pBc;
            h.pObject = object;
            // The pin on a large object's page is given up before the callback runs, so after
            // fsmOcDeleted the caller must not unpin that page again. For a small object the pin
            // stays with the caller.
            if (slot == 0) fsmObjUnpin(pBc);
            return deleteObject(&h) != 0 ? fsmOcDeleted : fsmFailure;
        }
    }
    // A closed object whose type equals wanted is accepted without calling test. An open object
    // has no type word here, so test must decide from the object itself.
    if (test != nullptr && (isOpen || tw != wanted) &&
        (test(object, isOpen ? 1 : 0, wanted, 0) & 0xFF) == 0)
        return fsmRetry;
    handle->slot = uint16_t(slot);
    handle->pBc = pBc;
    handle->pObject = object;
    *typeWord = tw;
    *open = isOpen ? 1 : 0;
    return fsmOK;
}

// In a redirecting slot, offset and length are not a place and a size: offset holds the page
// number of the moved body and length its slot there. Offset 12 with length 3 means slot 3 of page
// 12. The returned buffer has a pin of its own besides the one on pBc, and the caller must release
// both.
fsmResult get_child(fsmBC *pBc, int slot, fsmBC **childBuf, int *childSlot) {
    fsmSessionData *ws = fsmBufferWS(pBc);
    const fsmSlot *e = fsmSlotOf(pBc->pgp, ws->pageSize, unsigned(slot));
    if ((e->flag & fsmSlotStateMask) != fsmSlotRed) return fsmErr(locChild, fsmMsgNotRedirected);
    const uint32_t page = e->offset;
    const int cs = e->length;
    xfsmOc *pOc = pBc->pOc;
    if (pOc == nullptr) return fsmErr(locChild, fsmMsgNotRedirected);
    // Slot 0 means that the body is a large object, which is fetched by the call that accepts a
    // page of any kind.
    fsmBC *b = cs != 0 ? fsmGetPage(pBc->file, page, pOc->ocDisk.ocNum, fsmFetchRead, pOc, ws)
                       : fsmGetAnyPage(pBc->file, page, fsmFetchRead, pOc, fsmKindAny,
                                       pOc->ocDisk.ocNum, ws);
    if (b == nullptr) return fsmFailure;
    *childBuf = b;
    *childSlot = cs;
    return fsmOK;
}

// The cursor gives the place to resume, then pages are walked in the scan's direction until
// check_obj accepts an object. Each page fetched is pinned while its slots are looked at and
// unpinned before the next. Opening an object adds the one pin that outlives the call.
fsmResult fsmNextObj(int mode, fsmHandle *handle, fsmTypeTest test, fsmDeletedTypeTest deleted,
                     fsmDeleteCallback deleteObject, uint32_t wanted, fsmBC **cursorBuf, int *open,
                     fsmOID *cursor, int direction, int start, fsmSessionData *ws) {
    ws = fsmSessionOr(ws);
    ws->lastStatus = 0;
    xfsmOc *pOc = fsmContTableFind(cursor->db, cursor->oc);
    if (pOc == nullptr || pOc->lockMode == 0 || pOc->pvmap == nullptr) {
        // A first call on a container that is not open fails without a message, a continuing call
        // with one. Both leave fsmRetry in lastStatus.
        if (!start) fsmErr(locNotOpen, fsmMsgOcNotOpen, int(cursor->oc), int(cursor->db));
        ws->lastStatus = fsmRetry;
        return fsmFailure;
    }
    const unsigned ps = ws->pageSize;
    const int dir = direction < 0 ? -1 : 1;
    const uint32_t last = lastPage(pOc);
    // Signed and wider than a page number, so that a backward scan can step to 0 and end there
    // instead of wrapping round.
    int64_t page;
    int slot;
    if (start) {
        if (mode == fsmScanUpdate && pOc->openMode != fsmOcUpdate && fsmUpOc(pOc) != fsmOK)
            return fsmFailure;
        slot = 0;
        page = dir > 0 ? 1 : int64_t(last);
    } else {
        page = cursor->page;
        slot = int(cursor->slot) + dir;
        // Happens going backward from slot 1 or 0. From page 5, slot 1, the scan goes on at page 4
        // with slot 0, which the page loop takes as the far end of that page.
        if (slot <= 0) {
            page -= 1;
            slot = 0;
        }
    }

    ws->stats.objectsOpened++;
    auto finish = [&](fsmResult r) {
        if (r == fsmEnd || r == fsmFailure) {
            handle->pBc = nullptr;
            handle->pObject = nullptr;
        }
        return r;
    };

    for (;; page += dir, slot = 0) {
        if (page < 1 || page > int64_t(last)) return finish(fsmEnd);
        if (!hasEntry(pOc, uint32_t(page))) continue;
        fsmBC *b = fsmGetAnyPage(pOc->fileDesc, uint32_t(page), fsmFetchRead, pOc, fsmKindAny,
                                 pOc->ocDisk.ocNum, ws);
        if (b == nullptr) return finish(fsmFailure);
        const fsmPG *pg = pageOf(b);
        if (pg->flag & fsmPgIndex) {
            fsmObjUnpin(b);
            continue;
        }

        fsmBC *hitBuf = nullptr;  /* the buffer the handle designates */
        int hitSlot = -1;         /* the slot of the cursor (home slot) */
        bool childPinned = false; /* a moved body's page pinned by get_child */
        int isOpen = 0;
        uint32_t tw = 0;

        if (pg->flag & fsmPgLarge) {
            // After returning a large object the cursor has slot 0, so a forward scan comes back
            // with slot 1 and leaves the page here instead of returning the object twice.
            if (slot != 0 || (pg->flag & fsmPgRedChild) || (pg->type & fsmSlotKindVarray)) {
                fsmObjUnpin(b);
                continue;
            }
            const fsmResult r = check_obj(b, 0, test, wanted, deleted, deleteObject, mode, handle,
                                          &isOpen, &tw);
            if (r == fsmFailure) {
                fsmObjUnpin(b);
                return finish(fsmFailure);
            }
            if (r == fsmOcDeleted) continue; /* check_obj gave the pin up */
            if (r == fsmRetry) {
                fsmObjUnpin(b);
                continue;
            }
            hitBuf = b;
            hitSlot = 0;
        } else {
            const int high = pg->highSlot;
            int s = slot != 0 ? slot : (dir > 0 ? 1 : high);
            // The page may have lost slots since the last call, so a backward scan begins no
            // higher than the present highSlot. A forward scan beyond it just finds the loop
            // empty.
            if (dir < 0 && s > high) s = high;
            bool pageGone = false;
            for (; s >= 1 && s <= high; s += dir) {
                // The delete callback of the previous round may have released the page or lowered
                // its highSlot, so both are tested again before a slot is read. pageGone records
                // that there is no pin left to give up.
                if (!stillHolds(b, pOc, uint32_t(page)) || s > pageOf(b)->highSlot) {
                    pageGone = !stillHolds(b, pOc, uint32_t(page));
                    break;
                }
                const fsmSlot *e = fsmSlotOf(b->pgp, ps, unsigned(s));
                const uint8_t state = e->flag & fsmSlotStateMask;
                if (state == fsmSlotDel || state == fsmSlotRedChild ||
                    (e->type & fsmSlotKindVarray))
                    continue;
                fsmBC *ob = b;
                int os = s;
                /* The moved body's page is pinned by its own fetch, also
                 * when it is this page. */
                const bool followed = state == fsmSlotRed;
                if (followed) {
                    if (get_child(b, s, &ob, &os) != fsmOK) {
                        fsmObjUnpin(b);
                        return finish(fsmFailure);
                    }
                }
                const fsmResult r = check_obj(ob, os, test, wanted, deleted, deleteObject, mode,
                                              handle, &isOpen, &tw);
                if (r == fsmOK) {
                    hitBuf = ob;
                    // The cursor needs the home slot s, not the body's slot os, because the next
                    // call resumes on the home page.
                    hitSlot = s;
                    childPinned = followed;
                    break;
                }
                // The body's own pin is dropped for a skipped object, except where check_obj
                // already gave it up on deleting a large body.
                if (followed && !(r == fsmOcDeleted && os == 0)) {
                    if (stillHolds(ob, pOc, ob->lPage)) fsmObjUnpin(ob);
                }
                if (r == fsmFailure) {
                    if (stillHolds(b, pOc, uint32_t(page))) fsmObjUnpin(b);
                    return finish(fsmFailure);
                }
            }
            if (hitBuf == nullptr) {
                if (!pageGone) fsmObjUnpin(b);
                continue;
            }
        }

        /* A hit: the cursor takes the home slot's place. */
        cursor->page = uint16_t(page);
        cursor->slot = uint16_t(hitSlot);
        *cursorBuf = b;
        *open = isOpen;
        fsmResult result = fsmOK;
        if (mode != fsmScanFind) {
            if (isOpen) {
                result = fsmNotFound;
            } else {
                fsmSetOpen(handle, 0);
                ws->stats.objectsOpen++;
                // This pin belongs to the caller's open object and is taken before the scan's own
                // pins go. With a moved body on its home page the count goes from 2 to 3, and the
                // two unpins below leave 1.
                hitBuf->pinCount++;
                fsmObjRaiseHighPin(handle);
            }
            if (mode == fsmScanUpdate) fsmMarkPageChanged(hitBuf, ws);
        }
        if (childPinned) fsmObjUnpin(hitBuf);
        fsmObjUnpin(b);
        return finish(result);
    }
}

fsmResult fsmNextIObj(const void *, fsmTypeTest test, uint32_t wanted, fsmOID *oid,
                      fimDesc *iterator, int start) {
    if (!FSM_CHECK(iterator != 0)) return fsmFailure;
    /* The iterator's flags word leads its record (index/fim.h). */
    uint32_t flags;
    memcpy(&flags, iterator, sizeof flags);
    if (flags & fimICBAtEnd) return fsmEnd;
    int first = start;
    for (;;) {
        // Only the first search may carry the start flag. Passing it again after a rejected object
        // would begin the scan anew and find the same object without end.
        const int r = fimSrchNextObj(iterator, first);
        first = 0;
        if (r == 0) return fsmFailure;
        if (r == fimEnd) {
            // The flags are read again after the search, so that setting the end bit does not put
            // back an older value of the other bits.
            memcpy(&flags, iterator, sizeof flags);
            flags |= fimICBAtEnd;
            memcpy(iterator, &flags, sizeof flags);
            return fsmEnd;
        }
        const void *ref = fimScanObjRef(iterator);
        const fsmOID found = fimGetObjOID(ref, iterator);
        if (test != nullptr) {
            const uint32_t type = fimGetObjType(ref);
            // No object is fetched here: test gets a null object and must decide from the type
            // number in the index entry.
            if (type != wanted && (test(nullptr, 0, wanted, type) & 0xFF) == 0) continue;
        }
        *oid = found;
        return fsmOK;
    }
}

}  // extern "C"
