/*
 * Page compaction and the page check.
 *
 * Every variant copies the bodies it moves into the session's compaction
 * scratch page in increasing slot order, setting each slot's new offset,
 * and copies the packed bytes back in one piece; bodies therefore end up
 * packed in slot order. The control blocks of moved bodies are fixed
 * afterwards.
 *
 * Which bodies are in use is decided from the slots of the control blocks
 * (the body's place on the page), not from the addresses they hold: an
 * open object's address is usually its copy in copy space, and a varray's
 * element address may lie inside its body, yet the body must not move
 * under either.
 */
#include "storage/pages/fsm_slot.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/fos.h"
#include "storage/base/fsm_session.h"
#include "storage/cache/fsm_cache.h"
#include "storage/format/fsm_ocrec.h"
#include "storage/io/fsm_image.h"
#include "storage/pages/fsm_verify.h"

extern "C" {

int sm_debug_total_errors = 0;
int verbc_event_counter = 0;
int verbc_target_event = 0;

void fsmDebugError(void) { sm_debug_total_errors++; }

}  // extern "C"

namespace {

enum { locScratch = 16201, locCheck = 16202, locVerBc = 16203 };

inline fsmPG *pageOf(const fsmBC *pBc) { return reinterpret_cast<fsmPG *>(pBc->pgp); }

inline bool hasBody(const fsmSlot *e) {
    const int state = e->flag & fsmSlotStateMask;
    return state == fsmSlotNormal || state == fsmSlotRedChild;
}

/* The compaction scratch page of the buffer's session, made on first use;
 * null after 4509. */
uint8_t *scratchOf(fsmSessionData *ws) {
    void *&scratch = ws->scratchPages[fsmScratchCompact];
    if (scratch == nullptr) {
        scratch = fosMalloc(ws->pageSize);
        if (scratch == nullptr) {
            fsmErr(locScratch, fsmMsgNoMemory, static_cast<int>(ws->pageSize));
            return nullptr;
        }
    }
    return static_cast<uint8_t *>(scratch);
}

/* Calls visit(slot, isUsed, handle, isOcb) for each control block of the
 * buffer, varray blocks first, then object blocks. */
template <class Visit> void forEachControlBlock(fsmBC *pBc, Visit visit) {
    const fsmSlotNeighbours *n = fsmGetSlotNeighbours();
    if (n->vcbNext != nullptr && n->vcbHandle != nullptr) {
        for (fomVCB *v = pBc->pVCB; v != nullptr; v = n->vcbNext(v)) {
            fomOCB *owner = n->vcbOwner != nullptr ? n->vcbOwner(v) : nullptr;
            const bool used = owner != nullptr && n->ocbHandle != nullptr &&
                              n->ocbHandle(owner)->openCount != 0;
            visit(n->vcbHandle(v), used, false);
        }
    }
    if (n->ocbNext != nullptr && n->ocbHandle != nullptr) {
        for (fomOCB *o = pBc->pOCB; o != nullptr; o = n->ocbNext(o)) {
            fsmHandle *h = n->ocbHandle(o);
            visit(h, h->openCount != 0, true);
        }
    }
}

/* Page offset of the body a control block designates; false when its slot
 * has no body on this page. */
bool placeOf(const fsmBC *pBc, unsigned pageSize, const fsmHandle *h, unsigned *offset) {
    const fsmPG *pg = pageOf(pBc);
    if (h->slot == 0) {
        *offset = pageSize / 2;
        return true;
    }
    if (h->slot > pg->highSlot) return false;
    const fsmSlot *e = fsmSlotOf(pBc->pgp, pageSize, h->slot);
    if (!hasBody(e)) return false;
    *offset = e->offset;
    return true;
}

/* Moves every body whose offset lies strictly between low and high
 * (exclusive both) into the scratch page, packed in slot order, and
 * gives the packed size. Slot `last` (when not 0) is packed after them.
 * The bytes are copied back to page + low. */
unsigned packBodies(fsmBC *pBc, unsigned pageSize, uint8_t *scratch, unsigned low, unsigned high,
                    unsigned last) {
    fsmPG *pg = pageOf(pBc);
    unsigned packed = 0;
    const auto move = [&](fsmSlot *e) {
        const unsigned size = fsmSlotBodySize(e);
        memcpy(scratch + packed, pBc->pgp + e->offset, size);
        e->offset = static_cast<uint16_t>(low + packed);
        packed += size;
    };
    for (unsigned s = 1; s <= pg->highSlot; ++s) {
        if (s == last) continue;
        fsmSlot *e = fsmSlotOf(pBc->pgp, pageSize, s);
        if (hasBody(e) && e->offset > low && e->offset < high) move(e);
    }
    if (last != 0) move(fsmSlotOf(pBc->pgp, pageSize, last));
    memcpy(pBc->pgp + low, scratch, packed);
    return packed;
}

}  // namespace

extern "C" {

/* ---- Bodies in use ------------------------------------------------------------------- */

unsigned min_offset(fsmBC *pBc, unsigned offset) {
    const unsigned pageSize = fsmBufferWS(pBc)->pageSize;
    unsigned lowest = pageSize;
    forEachControlBlock(pBc, [&](fsmHandle *h, bool used, bool) {
        unsigned at;
        if (used && placeOf(pBc, pageSize, h, &at) && at >= offset && at < lowest) lowest = at;
    });
    return lowest;
}

int max_slot(fsmBC *pBc, unsigned offset) {
    const unsigned pageSize = fsmBufferWS(pBc)->pageSize;
    int slot = 0;
    unsigned highest = 0;
    forEachControlBlock(pBc, [&](fsmHandle *h, bool used, bool) {
        unsigned at;
        if (used && placeOf(pBc, pageSize, h, &at) && at >= offset && at >= highest) {
            highest = at;
            slot = h->slot;
        }
    });
    return slot;
}

uint8_t *fsmVarHighPin(fsmBC *pBc) {
    const unsigned pageSize = fsmBufferWS(pBc)->pageSize;
    uint8_t *highest = pBc->pgp;
    forEachControlBlock(pBc, [&](fsmHandle *h, bool used, bool isOcb) {
        unsigned at;
        if (!isOcb && used && placeOf(pBc, pageSize, h, &at) && pBc->pgp + at > highest)
            highest = pBc->pgp + at;
    });
    return highest;
}

void fix_control_blocks(fsmBC *pBc, unsigned low, unsigned high) {
    const unsigned pageSize = fsmBufferWS(pBc)->pageSize;
    const fsmPG *pg = pageOf(pBc);
    uint8_t *const first = pBc->pgp + low;
    uint8_t *const last = pBc->pgp + high;
    forEachControlBlock(pBc, [&](fsmHandle *h, bool, bool isOcb) {
        uint8_t *address = static_cast<uint8_t *>(h->pObject);
        if (address < first || address > last) return;
        uint8_t *place;
        bool copiedOut;
        if (h->slot == 0) {
            place = pBc->pgp + pageSize / 2;
            copiedOut = (pg->flag & fsmPgCopiedOut) != 0;
        } else {
            const fsmSlot *e = fsmSlotOf(pBc->pgp, pageSize, h->slot);
            place = pBc->pgp + e->offset;
            copiedOut = (e->flag & fsmCopiedOutMark) != 0;
        }
        void *now = copiedOut ? fsmGetCopyAddress(place) : place;
        if (!isOcb || now != h->pObject) h->pObject = now;
    });
}

/* ---- Compaction ------------------------------------------------------------------------ */

fsmResult fsmTidyPage(fsmBC *pBc) {
    fsmSessionData *ws = fsmBufferWS(pBc);
    fsmCacheRoomChanged(ws, pBc);  // compaction may give back slot entries
    const unsigned pageSize = ws->pageSize;
    fsmPG *pg = pageOf(pBc);
    if (pg->hole >= pageSize) return fsmOK;
    uint8_t *scratch = scratchOf(ws);
    if (scratch == nullptr) return fsmFailure;

    while (pg->highSlot > 0 &&
           (fsmSlotOf(pg, pageSize, pg->highSlot)->flag & fsmSlotStateMask) == fsmSlotDel) {
        pg->highSlot--;
        pg->freeBytes = static_cast<uint16_t>(pg->freeBytes + fsmSlotEntrySize);
    }
    /* Rebuilt from slot 1 upwards, so the highest free number comes first. */
    pg->freeSlot = 0;
    for (unsigned s = 1; s <= pg->highSlot; ++s) {
        fsmSlot *e = fsmSlotOf(pg, pageSize, s);
        if ((e->flag & fsmSlotStateMask) != fsmSlotDel) continue;
        e->length = static_cast<int16_t>(pg->freeSlot);
        pg->freeSlot = static_cast<uint16_t>(s);
    }
    const unsigned first = pg->hole;
    const unsigned packed = packBodies(pBc, pageSize, scratch, first, pageSize, 0);
    pg->freeArea = static_cast<uint16_t>(first + packed);
    pg->hole = static_cast<uint16_t>(pageSize);
    fix_control_blocks(pBc, first, pageSize);
    return fsmOK;
}

fsmResult fsmTidyPageMin(fsmBC *pBc) {
    fsmSessionData *ws = fsmBufferWS(pBc);
    fsmCacheRoomChanged(ws, pBc);  // compaction may give back slot entries
    const unsigned pageSize = ws->pageSize;
    fsmPG *pg = pageOf(pBc);
    if (pg->hole >= pageSize) return fsmOK;
    uint8_t *scratch = scratchOf(ws);
    if (scratch == nullptr) return fsmFailure;

    const unsigned first = pg->hole;
    const unsigned m = min_offset(pBc, first);
    if (m == first + fsmHoleAt(pg, first)->size) return fsmOK;

    unsigned freed = 0;
    unsigned at = first;
    while (at != 0 && at < pageSize && at < m) {
        const fsmHole *h = fsmHoleAt(pg, at);
        freed += h->size;
        at = h->next;
    }
    pg->hole = static_cast<uint16_t>(at != 0 && at < pageSize ? at : pageSize);
    const unsigned packed = packBodies(pBc, pageSize, scratch, first, m, 0);
    if (m == pageSize) pg->freeArea = static_cast<uint16_t>(pg->freeArea - freed);
    else fsmAddHole(pg, pageSize, first + packed, freed);
    fix_control_blocks(pBc, first, m);
    return fsmOK;
}

fsmResult fsmTidyPageEnd(fsmBC *pBc) {
    fsmSessionData *ws = fsmBufferWS(pBc);
    const unsigned pageSize = ws->pageSize;
    fsmPG *pg = pageOf(pBc);
    if (pg->hole >= pageSize) return fsmOK;
    uint8_t *scratch = scratchOf(ws);
    if (scratch == nullptr) return fsmFailure;

    const int s = max_slot(pBc, 0);
    if (s == 0) return fsmTidyPage(pBc);
    const fsmSlot *top = fsmSlotOf(pg, pageSize, static_cast<unsigned>(s));
    const unsigned topOffset = top->offset;
    if (topOffset + fsmSlotBodySize(top) == pg->freeArea) return fsmOK;
    pBc->highPin = pBc->pgp + topOffset;

    unsigned prev = 0;
    unsigned at = pg->hole;
    while (at != 0 && at < pageSize && at < topOffset) {
        prev = at;
        at = fsmHoleAt(pg, at)->next;
    }
    if (at == 0 || at >= pageSize) return fsmOK;
    /* Every hole from here up is absorbed by the free area. */
    if (prev != 0) fsmHoleAt(pg, prev)->next = 0;
    else pg->hole = static_cast<uint16_t>(pageSize);
    const unsigned packed = packBodies(pBc, pageSize, scratch, at, pageSize, 0);
    pg->freeArea = static_cast<uint16_t>(at + packed);
    fix_control_blocks(pBc, at, pageSize);
    return fsmOK;
}

fsmResult fsmTidySubPage(fsmBC *pBc, int slot) {
    fsmSessionData *ws = fsmBufferWS(pBc);
    fsmCacheRoomChanged(ws, pBc);  // compaction may give back slot entries
    const unsigned pageSize = ws->pageSize;
    fsmPG *pg = pageOf(pBc);
    if (slot < 1 || slot > pg->highSlot ||
        !hasBody(fsmSlotOf(pg, pageSize, static_cast<unsigned>(slot)))) {
        fsmAssertFailed(__FILE__, __LINE__, "slot with a body on the page");
        return fsmFailure;
    }
    const unsigned target = fsmSlotOf(pg, pageSize, static_cast<unsigned>(slot))->offset;
    const unsigned first = pg->hole;
    if (first >= pageSize || first > target) return fsmOK; /* no hole below the body */
    uint8_t *scratch = scratchOf(ws);
    if (scratch == nullptr) return fsmFailure;
    if (min_offset(pBc, first) < target) return fsmFailure;

    unsigned at = first;
    while (at != 0 && at < pageSize && at < target) at = fsmHoleAt(pg, at)->next;
    pg->hole = static_cast<uint16_t>(at != 0 && at < pageSize ? at : pageSize);
    packBodies(pBc, pageSize, scratch, first, target, static_cast<unsigned>(slot));
    fix_control_blocks(pBc, first, target);
    return fsmOK;
}

/* ---- The page check --------------------------------------------------------------------- */

}  // extern "C"

namespace {

enum SpaceKind { spaceObject, spaceHole, spaceSlots, spacePage, spaceFree };

const char *const space_names[] = {"an object", "a hole", "the slot housekeeping",
                                   "the page housekeeping", "the free area"};

struct Space {
    int kind;
    uint16_t offset;
    uint16_t size;
};

int space_cmp(const void *a, const void *b) {
    const Space *x = static_cast<const Space *>(a);
    const Space *y = static_cast<const Space *>(b);
    if (x->offset != y->offset) return x->offset < y->offset ? -1 : 1;
    if (x->size != y->size) return x->size < y->size ? -1 : 1;
    return 0;
}

void report(const char *format, ...) __attribute__((format(printf, 1, 2)));
void report(const char *format, ...) {
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    fsmErr(locCheck, fsmMsgInconsistent, text);
    fsmDebugError();
}

}  // namespace

extern "C" {

bool check_sizes(fsmBC *pBc) {
    const unsigned pageSize = fsmBufferWS(pBc)->pageSize;
    const fsmPG *pg = pageOf(pBc);
    /* A chain longer than the page can hold holes is a loop; stop there and
     * let the overlap check report the repeated holes. */
    const unsigned maxHoles = pageSize / fsmBodyAlign + 1;
    // No entry is read before the directory is known to lie in the page.
    if (fsmSlotEntrySize * unsigned(pg->highSlot) > pageSize - fsmPageHeaderSize) {
        report("Slot directory of %u entries does not fit the page\n", unsigned(pg->highSlot));
        return false;
    }
    const size_t capacity = 3u + pg->highSlot + maxHoles;
    Space *spaces = static_cast<Space *>(fosMalloc(capacity * sizeof(Space)));
    if (spaces == nullptr) return false;
    size_t count = 0;
    long bodies = 0, holes = 0;

    spaces[count++] = {spacePage, 0, fsmPageHeaderSize};
    for (unsigned s = 1; s <= pg->highSlot; ++s) {
        const fsmSlot *e = fsmSlotOf(pBc->pgp, pageSize, s);
        if (!hasBody(e)) continue;
        const unsigned size = fsmSlotBodySize(e);
        spaces[count++] = {spaceObject, e->offset, static_cast<uint16_t>(size)};
        bodies += static_cast<uint16_t>(size);
    }
    unsigned walked = 0;
    for (unsigned at = pg->hole; at != 0 && at < pageSize && walked < maxHoles; ++walked) {
        if (at % fsmBodyAlign != 0 || at + sizeof(fsmHole) > pageSize) {
            report("Hole record at %u is misplaced\n", at);
            fosFree(spaces);
            return false;
        }
        const fsmHole *h = fsmHoleAt(pBc->pgp, at);
        spaces[count++] = {spaceHole, static_cast<uint16_t>(at), h->size};
        holes += h->size;
        at = h->next;
    }
    const uint16_t slotBytes = static_cast<uint16_t>(fsmSlotEntrySize * pg->highSlot);
    spaces[count++] = {spaceSlots, static_cast<uint16_t>(pageSize - slotBytes), slotBytes};
    const uint16_t freeSize = static_cast<uint16_t>(pageSize - pg->freeArea - slotBytes);
    spaces[count++] = {spaceFree, pg->freeArea, freeSize};

    qsort(spaces, count, sizeof(Space), space_cmp);
    bool clean = true;
    if (spaces[0].offset != 0) {
        report("check_page: internal error.  First object at %d\n", spaces[0].offset);
        fosFree(spaces);
        return false;
    }
    for (size_t i = 1; i < count; ++i) {
        const Space &a = spaces[i - 1];
        const Space &b = spaces[i];
        if (b.offset < a.offset + a.size) {
            report("Overlap error: %s at (%d,%d) and %s at (%d, %d)\n", space_names[a.kind],
                   a.offset, a.size, space_names[b.kind], b.offset, b.size);
            clean = false;
        }
        if (b.kind != spaceSlots && b.kind != spaceFree && b.size == 0) {
            report("%s at %d has zero size\n", space_names[b.kind], b.offset);
            clean = false;
        }
    }
    if (freeSize + holes != pg->freeBytes) {
        report("Free space mismatch\n");
        clean = false;
    }
    if (bodies + holes + slotBytes + freeSize + fsmPageHeaderSize != static_cast<long>(pageSize)) {
        report("Total space mismatch\n");
        clean = false;
    }
    fosFree(spaces);
    return clean;
}

void fsmVerBc(fsmBC *pBc) {
    ++verbc_event_counter;
    if (verbc_target_event != 0 && verbc_target_event == verbc_event_counter) fsmDebugError();
    fsmSessionData *ws = fsmBufferWS(pBc);
    if (!ws->checkAllPages) {
        if (ws->verifyDb == 0 && ws->verifyOc == 0 && ws->verifyPage == 0) return;
        const long db = pBc->file != nullptr ? static_cast<long>(pBc->file->dbId) : -1;
        const long oc = pBc->pOc != nullptr ? static_cast<long>(pBc->pOc->ocDisk.ocNum) : -1;
        if (ws->verifyDb != -1 && ws->verifyDb != db) return;
        if (ws->verifyOc != -1 && ws->verifyOc != oc) return;
        if (ws->verifyPage != -1 && ws->verifyPage != static_cast<long>(pBc->lPage)) return;
    }
    const fsmPG *pg = pageOf(pBc);
    if (pBc->pOc == nullptr || (pg->flag & (fsmPgLarge | fsmPgIndex))) return;
    if (check_sizes(pBc)) return;
    fsmDumpSlot(pBc);
    fsmErr(locVerBc, fsmMsgInternalDetected);
}

}  // extern "C"
