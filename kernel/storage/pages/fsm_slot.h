/*
 * fsm_slot: slots, holes and redirection trailers of a small page, and
 * page compaction with the page check.
 *
 * A small page (header flag without fsmPgLarge) holds many objects. Each
 * object is reached through a numbered slot: a 6-byte entry (fsmSlot) of
 * the slot directory at the end of the page, slot n (from 1) at page size -
 * 6 n. Bodies grow upwards from the 32-byte header, 8-aligned; each takes
 * (length + 7) & ~7 bytes, a moved body (fsmSlotRedChild) (length + 11) &
 * ~7, its last 4 bytes being the redirection trailer (fsmRedTrailer) that
 * names its home slot. Free gaps between bodies below freeArea are holes
 * (fsmHole), chained from the header's `hole` in increasing offset order,
 * never touching each other. Free slot numbers form a LIFO chain from the
 * header's `freeSlot` through the `length` of each free entry.
 *
 * Invariants of a small page (checked by check_sizes):
 *   pageSize = 32 + bodies of slots that are neither free nor redirected
 *              + holes + 6 * highSlot + free area
 *   freeBytes = free area + holes
 *
 * Compaction moves bodies down so that free space becomes contiguous. A
 * body in use (its object control block's open count is not 0, or the
 * owning object of its varray control block is in use) is referenced by
 * raw pointers of the application and is moved only by fsmTidyPage and
 * fsmTidySubPage, whose callers have checked the buffer's highPin; every
 * variant rewrites the addresses held by the control blocks of the moved
 * bodies. Copied-out objects count as in use like any other.
 *
 * All records here are stored bytes of a page: fixed-width fields, in the
 * local byte order once the page has been converted on read. Pages,
 * buffers and the session's storage block belong to one session; nothing
 * is locked.
 */
#ifndef FV_STORAGE_FSM_SLOT_H
#define FV_STORAGE_FSM_SLOT_H

#include <stddef.h>
#include <stdint.h>

#include "storage/pages/fsm_copy.h"
#include "storage/base/fsm_err.h"
#include "storage/base/fsm_handle.h"
#include "storage/format/fsm_pgfmt.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmBC fsmBC;
typedef struct fsmSessionData fsmSessionData;
typedef struct fomOCB fomOCB;
typedef struct fomVCB fomVCB;
typedef struct xfsmOc xfsmOc;

/* ---- The slot entry ------------------------------------------------------------ */

/* One entry of the slot directory (fsmSlotEntrySize bytes). Slot number 0
 * is no entry: it stands for the large object of a large page. */
typedef struct fsmSlot {
    uint8_t flag;    /* state (bits 6-7) and marks, fsmSlot* below */
    uint8_t type;    /* kind (bits 6-7) and the object manager's bits 0-5 */
    uint16_t offset; /* body offset; fsmSlotRed: logical page of the moved body */
    int16_t length;  /* object length; fsmSlotDel: next free slot (0 ends);
                      * fsmSlotRed: slot of the moved body (0: a large one) */
} fsmSlot;

#ifdef __cplusplus
static_assert(offsetof(fsmSlot, flag) == 0, "fsmSlot.flag");
static_assert(offsetof(fsmSlot, type) == 1, "fsmSlot.type");
static_assert(offsetof(fsmSlot, offset) == 2, "fsmSlot.offset");
static_assert(offsetof(fsmSlot, length) == 4, "fsmSlot.length");
static_assert(sizeof(fsmSlot) == fsmSlotEntrySize, "fsmSlot size");
#endif

/* `flag`: the state in bits 6-7, the open mark in bit 0 and the copied-out
 * mark (fsmCopiedOutMark, 0x10, fsm_copy.h) in bit 4. Bits 1-5 other than
 * the copied-out mark pass through unchanged. */
enum {
    fsmSlotStateMask = 0xC0,
    fsmSlotNormal = 0x00,   /* the body lies in this page ("-" or "OPN") */
    fsmSlotRed = 0x40,      /* "RED": the body lives in another page */
    fsmSlotDel = 0x80,      /* "DEL": free, on the free-slot chain */
    fsmSlotRedChild = 0xC0, /* "RED_CHILD": the moved body of a RED slot */
    fsmSlotOpen = 0x01,     /* "OPN": the object is open */
    /* The pass-through bits a slot keeps when its state is set anew: bits
     * 1-5 without the copied-out mark. */
    fsmSlotKeptBits = 0x2E
};

/* `type`: the kind in bits 6-7; bits 0-5 belong to the object manager. */
enum {
    fsmSlotKindMask = 0xC0,
    fsmSlotKindObject = 0x00, /* "object" */
    fsmSlotKindVarray = 0x40, /* "varray" */
    fsmSlotKindKeyed = 0x80,  /* "keyed object" */
    fsmSlotKindNamed = 0xC0,  /* "named object" */
    fsmSlotShapeMask = 0x3F
};

/* ---- Holes and trailers ------------------------------------------------------- */

/* The first 4 bytes of a hole (holes are 8-aligned and at least 8 long). */
typedef struct fsmHole {
    uint16_t size; /* bytes of the hole */
    uint16_t next; /* offset of the next hole, 0 ends the chain */
} fsmHole;

#ifdef __cplusplus
static_assert(offsetof(fsmHole, size) == 0, "fsmHole.size");
static_assert(offsetof(fsmHole, next) == 2, "fsmHole.next");
static_assert(sizeof(fsmHole) == 4, "fsmHole size");
#endif

/* The last 4 bytes of a moved body (a fsmSlotRedChild slot's body, or of a
 * large moved body): the identifier it belongs to. Always read and written
 * at its place on the page, never in a copy. */
typedef struct fsmRedTrailer {
    uint16_t homePage; /* logical page of the home (fsmSlotRed) slot */
    uint16_t homeSlot; /* its slot number */
} fsmRedTrailer;

#ifdef __cplusplus
static_assert(offsetof(fsmRedTrailer, homePage) == 0, "fsmRedTrailer.homePage");
static_assert(offsetof(fsmRedTrailer, homeSlot) == 2, "fsmRedTrailer.homeSlot");
static_assert(sizeof(fsmRedTrailer) == 4, "fsmRedTrailer size");
#endif

enum {
    fsmBodyAlign = 8,
    fsmRedTrailerSize = 4,
    fsmHoleMinRest = 4 /* a hole is split only when this much remains */
};

/* ---- Page arithmetic ---------------------------------------------------------- */

/* Body of an object of the given length: (length + 7) & ~7. */
static inline unsigned fsmBodySize(int length) { return (unsigned)(length + 7) & ~7u; }

/* Body of a moved object, with room for the trailer: (length + 11) & ~7. */
static inline unsigned fsmRedBodySize(int length) { return (unsigned)(length + 11) & ~7u; }

/* Offset of the trailer from the start of a moved body of that length. */
static inline unsigned fsmRedTrailerOffset(int length) {
    return fsmRedBodySize(length) - fsmRedTrailerSize;
}

/* The entry of slot n (from 1) of a page. */
static inline fsmSlot *fsmSlotOf(void *page, unsigned pageSize, unsigned slot) {
    return (fsmSlot *)((uint8_t *)page + fsmSlotEntryOffset(pageSize, slot));
}

/* The hole record at an offset of a page. */
static inline fsmHole *fsmHoleAt(void *page, unsigned offset) {
    return (fsmHole *)((uint8_t *)page + offset);
}

/* Bytes the slot's body takes in this page: 0 for fsmSlotDel and
 * fsmSlotRed entries. */
static inline unsigned fsmSlotBodySize(const fsmSlot *slot) {
    switch (slot->flag & fsmSlotStateMask) {
    case fsmSlotNormal: return fsmBodySize(slot->length);
    case fsmSlotRedChild: return fsmRedBodySize(slot->length);
    default: return 0;
    }
}

/* The may-have-room rule: freeBytes strictly above a fifth of the page. */
static inline bool fsmMayHaveRoom(unsigned freeBytes, unsigned pageSize) {
    return freeBytes > pageSize / 5;
}

enum { fsmVmapMayHaveRoom = (int)0x80000000u }; /* bit 31 of a page-map entry */

/* ---- What the slot code needs of its neighbours ------------------------------ */

/* The object manager's control blocks are reached through these
 * functions, a record the object manager installs once per process, and
 * the session's zero-on-delete switch through the last one. A null field
 * means: no such blocks on any page (nothing is in use), switch off. */
typedef struct fsmSlotNeighbours {
    /* Object control blocks of a page: the first hangs on the buffer
     * (pOCB); next gives the one after it, null at the end. handle gives
     * the embedded storage handle (open count, slot, buffer, address). */
    fomOCB *(*ocbNext)(fomOCB *ocb);
    fsmHandle *(*ocbHandle)(fomOCB *ocb);
    /* Varray control blocks (pVCB) likewise; the handle's pObject is the
     * element address; owner is the owning object's control block. */
    fomVCB *(*vcbNext)(fomVCB *vcb);
    fsmHandle *(*vcbHandle)(fomVCB *vcb);
    fomOCB *(*vcbOwner)(fomVCB *vcb);
    /* Non-zero while the session zeroes the bytes of deleted objects. */
    int (*zeroOnDelete)(fsmSessionData *ws);
} fsmSlotNeighbours;

/* Process-wide; a null record clears every hook. Tests install theirs
 * the same way and put the previous record back (fsmGetSlotNeighbours). */
void fsmSetSlotNeighbours(const fsmSlotNeighbours *neighbours);
/* The installed hooks (every field null when none were installed); the
 * record stays valid, and changes with the next install. */
const fsmSlotNeighbours *fsmGetSlotNeighbours(void);

/* The storage block of the session that owns the buffer (the current
 * session's when the buffer names none). */
fsmSessionData *fsmBufferWS(const fsmBC *pBc);

/* ---- Slots and holes ------------------------------------------------------------ */

/* Allocates a slot and a body of `length` bytes (moved-body size when
 * `home` is set) on the buffer's page, compacting it when needed. The
 * number is the most recently freed one unless `forceNew` is set or none
 * is free. The body gets `source` (or, when the handle already designates
 * an object being moved, that object's current size from `source`), else
 * zeros. Fills the handle (slot, buffer, address), sets the type byte, and
 * marks the page changed; the slot is not open. The new slot number, or 0
 * when the page has no room (no message) or compaction failed (4509). An
 * index page is a failed internal check and gives 0. */
int fsmCreateSlot(fsmBC *pBc, uint8_t type, const void *source, int length, fsmHandle *handle,
                  int forceNew, int home, fsmSessionData *ws);

/* Frees a slot of the buffer's page: its body becomes a hole (or lowers
 * freeArea), the entry is dropped when it is the top one, else joins the
 * free chain. When the page of an open container is left empty without
 * redirected slots, the page is released. 4000; 4001 when the page was
 * released; 0 after message 4307 (large page), 4308 (no such slot) or 4309
 * (already free), with the page unchanged. */
fsmResult fsmDeleteSlot(fsmBC *pBc, int slot);

/* Takes `size` bytes from the front of the hole at `offset` whose
 * predecessor is at `prev` (0: the hole is the chain's head). An exact fit
 * leaves the chain; otherwise the rest stays in its place in the chain. */
void fsmAllocHole(fsmPG *page, unsigned pageSize, unsigned prev, unsigned offset, unsigned size);

/* Returns `size` bytes at `offset` to the page: the top of the used area
 * lowers freeArea; anything else becomes a hole merged with touching
 * neighbours. freeBytes is the caller's. */
void fsmAddHole(fsmPG *page, unsigned pageSize, unsigned offset, unsigned size);

/* true when some slot 1..highSlot is redirected (fsmSlotRed). */
bool fsmRedSlotExists(const fsmPG *page, unsigned pageSize);

/* Set or clear the open mark of the handle's slot (slot 0: fsmPgOpen of
 * the page header); with pin 1 the buffer's pin count follows. */
void fsmSetOpen(fsmHandle *handle, int pin);
void fsmSetClose(fsmHandle *handle, int pin);

/* Marks the buffer's page changed: dirty count +1, the buffer's and the
 * session's changed flags, and the open container's. */
void fsmMarkPageChanged(fsmBC *pBc, fsmSessionData *ws);

/* Sets or clears the may-have-room bit of a small page in its container's
 * page map; large pages and buffers of no container are left alone. */
void fsmUpdateSABit(fsmBC *pBc, fsmSessionData *ws);
void fsmUpdateSABit2(const fsmPG *page, unsigned pageSize, xfsmOc *pOc);

/* ---- Compaction ------------------------------------------------------------------- */

/* Each returns 4000, or 0 after message 4509 (no scratch page; the page is
 * untouched). None of them marks the page changed: the callers do.
 *   fsmTidyPage     all bodies packed, trailing free entries dropped and
 *                   the free-slot chain rebuilt (highest number first);
 *   fsmTidyPageMin  bodies below the lowest body in use packed;
 *   fsmTidyPageEnd  bodies above the highest body in use packed, so that
 *                   the free area grows (for a new slot entry);
 *   fsmTidySubPage  bodies below slot `slot` and the slot's own body
 *                   packed, the freed bytes left right after it and in no
 *                   chain; 0 (page unchanged) when a body in use lies
 *                   between the first hole and the slot's body. */
fsmResult fsmTidyPage(fsmBC *pBc);
fsmResult fsmTidyPageMin(fsmBC *pBc);
fsmResult fsmTidyPageEnd(fsmBC *pBc);
fsmResult fsmTidySubPage(fsmBC *pBc, int slot);

/* Recomputes the addresses of the control blocks whose address lies from
 * page + low to page + high (both included) from their slots. */
void fix_control_blocks(fsmBC *pBc, unsigned low, unsigned high);
/* Lowest page offset at or above `offset` of a body in use (page size when
 * none). */
unsigned min_offset(fsmBC *pBc, unsigned offset);
/* Slot of the body in use with the highest address at or above `offset`
 * (0 when none). */
int max_slot(fsmBC *pBc, unsigned offset);
/* Highest element address of a varray in use in the page (the page start
 * when none). */
uint8_t *fsmVarHighPin(fsmBC *pBc);

/* ---- The page check -------------------------------------------------------------- */

/* 1 when the page's bodies, holes, slot directory and free area tile it
 * exactly and freeBytes agrees; otherwise each fault is reported as
 * message 4609 and counted as a debug error, and the result is 0. */
bool check_sizes(fsmBC *pBc);
/* Checks the buffer when the page-verification settings select it (or the
 * session verifies every page); a bad page has its slots printed and
 * message 4810 signalled. */
void fsmVerBc(fsmBC *pBc);

/* Counters of the page check: faults reported, buffers visited, and the
 * visit at which fsmVerBc stops in fsmDebugError (0: never). */
extern int sm_debug_total_errors;
extern int verbc_event_counter;
extern int verbc_target_event;
void fsmDebugError(void);

#ifdef __cplusplus
}
#endif

#endif
