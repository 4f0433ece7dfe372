/*
 * Slots and holes of a small page: allocation and release of slot numbers
 * and bodies, the hole chain, open marks and the may-have-room bit.
 */
#include "storage/pages/fsm_slot.h"

#include <string.h>

#include "platform/fcm.h"
#include "storage/base/fsm_session.h"
#include "storage/cache/fsm_cache.h"
#include "storage/format/fsm_ocrec.h"
#include "storage/pages/fsm_fetch.h"
#include "storage/pages/fsm_page.h"

extern "C" {}  // extern "C"

namespace {

fsmSlotNeighbours neighbours;

/* Call-site numbers printed after the messages of this file. */
enum {
    locIndexPage = 16101,
    locNewNumber = 16102,
    locReusedNumber = 16103,
    locDeleteLarge = 16104,
    locDeleteRange = 16105,
    locDeleteFree = 16106,
    locUnpin = 16107,
    locClose = 16108
};

inline fsmPG *pageOf(const fsmBC *pBc) { return reinterpret_cast<fsmPG *>(pBc->pgp); }

/* Free area: page size - freeArea - 6 * highSlot. */
inline int gapOf(const fsmPG *pg, unsigned pageSize) { return fsmFreeAreaSize(pageSize, pg); }

/* Lowers the pin count; a count already 0 is reported and stays 0. */
void unpin(fsmBC *pBc, int location) { fsmUnpinBuf(pBc, location); }

/* The first hole of the chain that takes a body of c bytes: exactly c, or
 * at least c + 4 so that the rest can hold a hole record. Taken with
 * fsmAllocHole; its offset, or 0 when none fits. */
unsigned takeHole(fsmPG *pg, unsigned pageSize, unsigned c) {
    unsigned prev = 0;
    for (unsigned at = pg->hole; at != 0 && at < pageSize;) {
        const fsmHole *h = fsmHoleAt(pg, at);
        if (h->size == c || h->size >= c + fsmHoleMinRest) {
            fsmAllocHole(pg, pageSize, prev, at, c);
            return at;
        }
        prev = at;
        at = h->next;
    }
    return 0;
}

/* Current byte size of the object a handle designates. */
size_t handleObjectSize(const fsmHandle *handle, unsigned pageSize) {
    if (handle->pBc == nullptr || handle->pBc->pgp == nullptr) return 0;
    if (handle->slot == 0) {
        uint32_t length;
        memcpy(&length, handle->pBc->pgp + fsmLgLengthOffset, sizeof length);
        return length;
    }
    const fsmSlot *e = fsmSlotOf(handle->pBc->pgp, pageSize, handle->slot);
    return e->length > 0 ? static_cast<size_t>(e->length) : 0;
}

}  // namespace

extern "C" {

void fsmSetSlotNeighbours(const fsmSlotNeighbours *n) {
    if (n == nullptr) neighbours = fsmSlotNeighbours{};
    else neighbours = *n;
}

const fsmSlotNeighbours *fsmGetSlotNeighbours(void) { return &neighbours; }

fsmSessionData *fsmBufferWS(const fsmBC *pBc) {
    if (pBc != nullptr && pBc->session != nullptr &&
        pBc->session->data[fsmComponentIndex] != nullptr)
        return static_cast<fsmSessionData *>(pBc->session->data[fsmComponentIndex]);
    return fsmGetWS();
}

/* ---- Holes ----------------------------------------------------------------------- */

void fsmAllocHole(fsmPG *pg, unsigned pageSize, unsigned prev, unsigned offset, unsigned size) {
    fsmHole *h = fsmHoleAt(pg, offset);
    const uint16_t oldSize = h->size;
    const uint16_t next = h->next;
    uint16_t follow = next;
    if (oldSize != size) {
        fsmHole *rest = fsmHoleAt(pg, offset + size);
        rest->size = static_cast<uint16_t>(oldSize - size);
        rest->next = next;
        follow = static_cast<uint16_t>(offset + size);
    }
    if (prev == 0) pg->hole = static_cast<uint16_t>(follow != 0 ? follow : pageSize);
    else fsmHoleAt(pg, prev)->next = follow;
}

void fsmAddHole(fsmPG *pg, unsigned pageSize, unsigned offset, unsigned size) {
    if (offset + size >= pg->freeArea) {
        /* The top of the used area: the free area grows down over it. */
        pg->freeArea = static_cast<uint16_t>(pg->freeArea - size);
        return;
    }
    fsmHole *h = fsmHoleAt(pg, offset);
    h->size = static_cast<uint16_t>(size);
    unsigned prev = 0;
    unsigned follow = 0;
    if (pg->hole < pageSize) {
        follow = pg->hole;
        while (follow != 0 && follow < offset) {
            prev = follow;
            follow = fsmHoleAt(pg, follow)->next;
        }
    }
    if (follow != 0 && follow == offset + size) {
        const fsmHole *f = fsmHoleAt(pg, follow);
        h->size = static_cast<uint16_t>(size + f->size);
        h->next = f->next;
    } else {
        h->next = static_cast<uint16_t>(follow);
    }
    if (prev != 0) {
        fsmHole *p = fsmHoleAt(pg, prev);
        if (prev + p->size == offset) {
            p->size = static_cast<uint16_t>(p->size + h->size);
            p->next = h->next;
        } else {
            p->next = static_cast<uint16_t>(offset);
        }
    } else {
        pg->hole = static_cast<uint16_t>(offset);
    }
}

bool fsmRedSlotExists(const fsmPG *pg, unsigned pageSize) {
    for (unsigned s = 1; s <= pg->highSlot; ++s) {
        const fsmSlot *e = fsmSlotOf(const_cast<fsmPG *>(pg), pageSize, s);
        if ((e->flag & fsmSlotStateMask) == fsmSlotRed) return true;
    }
    return false;
}

/* ---- Marks ---------------------------------------------------------------------- */

void fsmMarkPageChanged(fsmBC *pBc, fsmSessionData *ws) {
    pBc->updated++;
    pBc->changed = 1;
    if (ws == nullptr) ws = fsmBufferWS(pBc);
    ws->changed = 1;
    if (pBc->pOc != nullptr) pBc->pOc->dirty = 1;
    fsmCacheRoomChanged(ws, pBc);
}

void fsmUpdateSABit2(const fsmPG *pg, unsigned pageSize, xfsmOc *pOc) {
    fsmVmap *map = pOc != nullptr ? pOc->pvmap : nullptr;
    if (map == nullptr || pg->pNum == 0 || pg->pNum >= map->mapSize) return;
    uint32_t *entry = map->entries + pg->pNum;
    if (fsmMayHaveRoom(pg->freeBytes, pageSize))
        *entry |= static_cast<uint32_t>(fsmVmapMayHaveRoom);
    else *entry &= ~static_cast<uint32_t>(fsmVmapMayHaveRoom);
}

void fsmUpdateSABit(fsmBC *pBc, fsmSessionData *ws) {
    const fsmPG *pg = pageOf(pBc);
    if ((pg->flag & fsmPgLarge) || pBc->pOc == nullptr) return;
    fsmUpdateSABit2(pg, ws->pageSize, pBc->pOc);
}

void fsmSetOpen(fsmHandle *handle, int pin) {
    fsmBC *pBc = handle->pBc;
    fsmPG *pg = pageOf(pBc);
    if (handle->slot == 0) pg->flag |= fsmPgOpen;
    else fsmSlotOf(pg, fsmBufferWS(pBc)->pageSize, handle->slot)->flag |= fsmSlotOpen;
    if (pin == 1) pBc->pinCount++;
}

void fsmSetClose(fsmHandle *handle, int pin) {
    fsmBC *pBc = handle->pBc;
    fsmPG *pg = pageOf(pBc);
    if (handle->slot == 0) pg->flag &= static_cast<uint8_t>(~fsmPgOpen);
    else
        fsmSlotOf(pg, fsmBufferWS(pBc)->pageSize, handle->slot)->flag &= static_cast<uint8_t>(
            ~fsmSlotOpen);
    if (pin == 1) unpin(pBc, locClose);
}

/* ---- Creating a slot ---------------------------------------------------------------- */

int fsmCreateSlot(fsmBC *pBc, uint8_t type, const void *source, int length, fsmHandle *handle,
                  int forceNew, int home, fsmSessionData *ws) {
    fsmPG *pg = pageOf(pBc);
    const unsigned pageSize = ws->pageSize;
    if (pg->flag & fsmPgIndex) {
        fsmAssertFailed(__FILE__, __LINE__, "!(pgp->flag & ((uint8)0x20))");
        return 0;
    }
    if (length < 0) return 0;
    const unsigned c = home ? fsmRedBodySize(length) : fsmBodySize(length);
    const unsigned s = (forceNew != 0 || pg->freeSlot == 0) ? pg->highSlot + 1u : pg->freeSlot;
    const bool newEntry = s > pg->highSlot;
    const unsigned need = c + (newEntry ? fsmSlotEntrySize : 0);
    if (pg->freeBytes < need) return 0;

    int gap = gapOf(pg, pageSize);
    const auto hasHole = [&] { return pg->hole < pageSize; };
    /* The new entry must come out of the free area: make the top of the
     * page contiguous first when the free area cannot hold it. */
    if (gap <= 5 && newEntry && hasHole()) {
        if (fsmTidyPageEnd(pBc) == 0) return 0;
        gap = gapOf(pg, pageSize);
    }

    unsigned place = 0;
    bool atFreeArea = false;
    const auto findPlace = [&] {
        if (gap >= static_cast<int>(need)) {
            place = pg->freeArea;
            atFreeArea = true;
        } else if (hasHole() && (!newEntry || gap >= fsmSlotEntrySize)) {
            place = takeHole(pg, pageSize, c);
        }
    };
    findPlace();
    if (place == 0) {
        if (!newEntry || gap > 5) {
            if (fsmTidyPageMin(pBc) == 0) return 0;
            gap = gapOf(pg, pageSize);
            findPlace();
        }
        if (place == 0) return 0;
    }

    if (newEntry) {
        if (s != pg->highSlot + 1u) {
            fsmAssertFailed(__FILE__, __LINE__, "sNum == pgp->highSlot + 1");
            return 0;
        }
        pg->highSlot++;
    } else {
        if (pg->freeSlot != s) {
            fsmAssertFailed(__FILE__, __LINE__, "pgp->freeSlot == sNum");
            return 0;
        }
        pg->freeSlot = static_cast<uint16_t>(fsmSlotOf(pg, pageSize, s)->length);
    }

    fsmSlot *e = fsmSlotOf(pg, pageSize, s);
    e->flag = 0;
    e->length = static_cast<int16_t>(length);
    e->offset = static_cast<uint16_t>(place);

    /* New bodies start zero-filled, so padding and any bytes the source
     * does not cover are 0 on disk. */
    uint8_t *body = pBc->pgp + place;
    memset(body, 0, c);
    if (source != nullptr) {
        size_t bytes = static_cast<size_t>(length);
        if (handle->pObject != nullptr) {
            /* A body being moved: copy what the object holds now, but never
             * more than the new body's length. */
            const size_t current = handleObjectSize(handle, pageSize);
            bytes = current < bytes ? current : bytes;
        }
        memmove(body, source, bytes);
    }

    if (atFreeArea) pg->freeArea = static_cast<uint16_t>(pg->freeArea + c);
    pg->freeBytes = static_cast<uint16_t>(pg->freeBytes - need);

    fsmUpdateSABit(pBc, ws);
    fsmMarkPageChanged(pBc, ws);

    handle->slot = static_cast<uint16_t>(s);
    handle->pBc = pBc;
    handle->pObject = body;
    e->type = type;
    return static_cast<int>(s);
}

/* ---- Deleting a slot ------------------------------------------------------------------ */

fsmResult fsmDeleteSlot(fsmBC *pBc, int slot) {
    fsmSessionData *ws = fsmBufferWS(pBc);
    fsmPG *pg = pageOf(pBc);
    const unsigned pageSize = ws->pageSize;
    if (pg->flag & fsmPgLarge) return fsmErr(locDeleteLarge, fsmMsgDeleteLgFragment);
    if (slot < 1 || slot > pg->highSlot)
        return fsmErr(locDeleteRange, fsmMsgSlotRange, slot, static_cast<int>(pg->highSlot));
    fsmSlot *e = fsmSlotOf(pg, pageSize, static_cast<unsigned>(slot));
    if ((e->flag & fsmSlotStateMask) == fsmSlotDel)
        return fsmErr(locDeleteFree, fsmMsgSlotDeleted, slot, static_cast<int>(pg->pNum));

    const bool wasOpen = (e->flag & fsmSlotOpen) != 0;
    unsigned freed = fsmSlotBodySize(e);
    if (freed != 0) {
        /* The copy of a copied-out object belongs to the object manager,
         * which releases it; only the page's bytes are cleared here. */
        if (neighbours.zeroOnDelete != nullptr && neighbours.zeroOnDelete(ws))
            memset(pBc->pgp + e->offset, 0, freed);
        fsmAddHole(pg, pageSize, e->offset, freed);
    }
    if (static_cast<unsigned>(slot) == pg->highSlot) {
        /* Only the top entry goes; free entries below it stay until the
         * page is compacted. */
        pg->highSlot--;
        freed += fsmSlotEntrySize;
    } else {
        e->flag = static_cast<uint8_t>((e->flag & ~(fsmSlotStateMask | fsmSlotOpen)) | fsmSlotDel);
        e->length = static_cast<int16_t>(pg->freeSlot);
        pg->freeSlot = static_cast<uint16_t>(slot);
    }
    pg->freeBytes = static_cast<uint16_t>(pg->freeBytes + freed);
    fsmPlacementForget(pBc->pOc);
    fsmUpdateSABit(pBc, ws);
    fsmMarkPageChanged(pBc, ws);

    fsmResult result = fsmOK;
    if (pBc->pOc != nullptr &&
        pg->freeBytes + fsmSlotEntrySize * pg->highSlot + fsmPageHeaderSize ==
            static_cast<int>(pageSize) &&
        !fsmRedSlotExists(pg, pageSize)) {
        if (pBc->pOc->ocDisk.hashPages != 0 && (pg->nextPage != 0 || pg->prev != 0))
            result = fsmDeleteLinkedPg(pBc);
        else result = fsmDeletePg(pBc) == fsmOK ? fsmNotFound : fsmFailure;
    }
    if (wasOpen) {
        if (result != fsmNotFound) unpin(pBc, locUnpin);
        if (ws->stats.objectsOpen > 0) ws->stats.objectsOpen--;
    }
    return result;
}

}  // extern "C"
