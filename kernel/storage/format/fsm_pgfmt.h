/*
 * fsm_pgfmt: the stored format of a database page (a fixed format: every
 * field's offset is pinned by a static_assert).
 *
 * A database file is a sequence of pages of one fixed size, numbered from
 * 0. Every page begins with the same 32-byte header (fsmPG), stored in the
 * byte order of the machine that wrote the page, whose machine type is the
 * header's first byte. This build writes machine type 23 (fsmLocalMachType)
 * byte for byte; pages of the other stored types (0 to 25) are converted to
 * that form when read and back when written (fsm_pageconv.h). A stored type
 * above 25 is refused before the page is used.
 *
 * Areas of an ordinary page:
 *   0 .. 31                 the header
 *   32 .. freeArea - 1      object bodies, each 8-aligned; holes between
 *                           them chained from `hole` (fsm_slot.h owns the
 *                           hole and slot records)
 *   freeArea ..             the free area
 *   pageSize - 6 * highSlot the slot directory, growing downwards: slot i
 *                           (from 1) is the 6 bytes at pageSize - 6 * i
 * Invariant of a page without holes:
 *   freeBytes + freeArea + 6 * highSlot == pageSize.
 *
 * The first page of a large object (flag fsmPgLarge) holds, after the
 * header, the object's 32-bit length, its run list up to half a page, and
 * the first half page of the object's data. A system page of a container
 * (a page of its page map, free-page map or extent map) holds
 * (pageSize - 32) / 8 pairs of 32-bit words after the header.
 *
 * Only records, constants and inline helpers over them: no operations.
 */
#ifndef FV_STORAGE_FSM_PGFMT_H
#define FV_STORAGE_FSM_PGFMT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Sizes and versions ----------------------------------------------------- */

enum {
    fsmPageHeaderSize = 32, /* the header; objects start here */
    fsmMinPageSize = 512,   /* page sizes are multiples of 8 in this range */
    fsmMaxPageSize = 65528,
    fsmDefaultPageSize = 8192,
    fsmPageAlign = 8,            /* bodies, holes and page sizes */
    fsmSlotEntrySize = 6,        /* one entry of the slot directory */
    fsmFileVersion = 249,        /* `version` of page 0 of a file */
    fsmFileRelease = 254,        /* `type` (release byte) of a new page 0 */
    fsmIndexPageHeaderSize = 40, /* bytes zeroed and reserved on a fresh index page */
    fsmMaxStoredMachType = 25,   /* a stored `arch` above this is refused */
    /* The session's scratch pages (fsmSessionData.scratchPages): page
     * compaction's, the page reader's and the page releaser's. */
    fsmScratchCompact = 0,
    fsmScratchPageRead = 1,
    fsmScratchPageFree = 2
};

/* ---- The page header ------------------------------------------------------------ */

/* Multi-byte fields in the writer's byte order; on a page in memory that
 * has been converted, in the local order. */
typedef struct fsmPG {
    uint8_t arch;       /* machine type of the writer, 0 .. 25 */
    uint8_t version;    /* fsmFileVersion on page 0 of a file, else 0 */
    uint16_t reserved1; /* 0 */
    uint16_t physOcNum; /* physical number of the owning container, 0: none */
    uint16_t highSlot;  /* entries of the slot directory */
    uint16_t freeSlot;  /* first free slot entry, 0: none */
    uint16_t freeBytes; /* holes plus the free area */
    uint16_t hole;      /* first hole; >= page size: no hole */
    uint16_t freeArea;  /* first byte after the last object */
    uint32_t pNum;      /* logical page in the container (0 for page 0) */
    uint32_t nextPage;  /* next page of a page chain, 0: none */
    uint32_t prev;      /* previous page of a page chain, 0: none */
    uint8_t flag;       /* fsmPg* flags */
    uint8_t type;       /* large object: its type byte; page 0: release byte */
    uint16_t reserved2; /* 0 */
} fsmPG;

#ifdef __cplusplus
static_assert(offsetof(fsmPG, arch) == 0, "fsmPG.arch");
static_assert(offsetof(fsmPG, version) == 1, "fsmPG.version");
static_assert(offsetof(fsmPG, reserved1) == 2, "fsmPG.reserved1");
static_assert(offsetof(fsmPG, physOcNum) == 4, "fsmPG.physOcNum");
static_assert(offsetof(fsmPG, highSlot) == 6, "fsmPG.highSlot");
static_assert(offsetof(fsmPG, freeSlot) == 8, "fsmPG.freeSlot");
static_assert(offsetof(fsmPG, freeBytes) == 10, "fsmPG.freeBytes");
static_assert(offsetof(fsmPG, hole) == 12, "fsmPG.hole");
static_assert(offsetof(fsmPG, freeArea) == 14, "fsmPG.freeArea");
static_assert(offsetof(fsmPG, pNum) == 16, "fsmPG.pNum");
static_assert(offsetof(fsmPG, nextPage) == 20, "fsmPG.nextPage");
static_assert(offsetof(fsmPG, prev) == 24, "fsmPG.prev");
static_assert(offsetof(fsmPG, flag) == 28, "fsmPG.flag");
static_assert(offsetof(fsmPG, type) == 29, "fsmPG.type");
static_assert(offsetof(fsmPG, reserved2) == 30, "fsmPG.reserved2");
static_assert(sizeof(fsmPG) == fsmPageHeaderSize, "fsmPG size");
#endif

/* The 16-bit header fields from physOcNum to freeArea and the 32-bit ones
 * from pNum to prev: the words a conversion touches. */
enum { fsmPgHdr16Offset = 4, fsmPgHdr16Count = 6, fsmPgHdr32Offset = 16, fsmPgHdr32Count = 3 };

/* `flag` bits. fsmPgLarge and fsmPgIndex exclude a page from object
 * placement and from slot conversion; the other three have a meaning only
 * on the first page of a large object. */
enum {
    fsmPgLarge = 0x80,     /* first page of a large object */
    fsmPgIndex = 0x20,     /* index page, managed by the index manager */
    fsmPgCopiedOut = 0x10, /* the large object is copied out */
    fsmPgRedChild = 0x08,  /* the large object is a redirection child */
    fsmPgOpen = 0x01       /* the large object is open */
};

/* ---- First page of a large object ------------------------------------------ */

/* Half a page holds the header, the length word and the run list of
 * 8-byte entries {first physical page, page count}; entry 0 holds {total
 * run pages, number of entries including entry 0}. The data starts at half
 * a page. */
enum {
    fsmLgLengthOffset = 32,  /* u32 object length */
    fsmLgRunListOffset = 36, /* entry 0 of the run list */
    fsmLgRunEntrySize = 8,
    fsmLgRunFurtherOffset = 44 /* entry 1 */
};

/* Entries of the run list, entry 0 included: (pageSize / 2 - 36) / 8. */
static inline unsigned fsmLgMaxRunEntries(unsigned pageSize) {
    return (pageSize / 2 - fsmLgRunListOffset) / fsmLgRunEntrySize;
}

/* ---- System pages --------------------------------------------------------------- */

/* One pair of the body of a system page (page map, free-page or extent
 * map page); what the two words mean is the map's business. */
typedef struct fsmSPagePair {
    uint32_t first;
    uint32_t second;
} fsmSPagePair;

#ifdef __cplusplus
static_assert(sizeof(fsmSPagePair) == 8, "fsmSPagePair size");
#endif

/* Pairs in the body of a system page: (pageSize - 32) / 8. */
static inline unsigned fsmSPagePairCount(unsigned pageSize) {
    return (pageSize - fsmPageHeaderSize) / sizeof(fsmSPagePair);
}

/* ---- Page areas --------------------------------------------------------------------- */

/* Offset of slot entry `slot` (from 1). */
static inline unsigned fsmSlotEntryOffset(unsigned pageSize, unsigned slot) {
    return pageSize - fsmSlotEntrySize * slot;
}

/* First byte of the slot directory of a page with highSlot entries. */
static inline unsigned fsmSlotDirOffset(unsigned pageSize, unsigned highSlot) {
    return pageSize - fsmSlotEntrySize * highSlot;
}

/* Bytes of the free area: pageSize - freeArea - 6 * highSlot. */
static inline int fsmFreeAreaSize(unsigned pageSize, const fsmPG *pg) {
    return (int)pageSize - (int)pg->freeArea - fsmSlotEntrySize * (int)pg->highSlot;
}

#ifdef __cplusplus
}
#endif

#endif
