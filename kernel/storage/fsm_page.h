/*
 * fsm_page: the format of a database page and the page primitives.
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
 * Nothing here is locked: the primitives work on the current session's
 * storage block and on pages that the caller owns.
 */
#ifndef FV_STORAGE_FSM_PAGE_H
#define FV_STORAGE_FSM_PAGE_H

#include <stddef.h>
#include <stdint.h>

#include "storage/fsm_err.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmBC fsmBC;
typedef struct fsmFileDesc fsmFileDesc;
typedef struct xfsmOc xfsmOc;

/* ---- Sizes and versions ----------------------------------------------------- */

enum {
    fsmPageHeaderSize = 32,    /* the header; objects start here */
    fsmMinPageSize = 512,      /* page sizes are multiples of 8 in this range */
    fsmMaxPageSize = 65528,
    fsmDefaultPageSize = 8192,
    fsmPageAlign = 8,          /* bodies, holes and page sizes */
    fsmSlotEntrySize = 6,      /* one entry of the slot directory */
    fsmFileVersion = 249,      /* `version` of page 0 of a file */
    fsmFileRelease = 254,      /* `type` (release byte) of a new page 0 */
    fsmIndexPageHeaderSize = 40, /* bytes zeroed and reserved on a fresh index page */
    fsmMaxStoredMachType = 25, /* a stored `arch` above this is refused */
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
    uint8_t arch;        /* machine type of the writer, 0 .. 25 */
    uint8_t version;     /* fsmFileVersion on page 0 of a file, else 0 */
    uint16_t reserved1;  /* 0 */
    uint16_t physOcNum;  /* physical number of the owning container, 0: none */
    uint16_t highSlot;   /* entries of the slot directory */
    uint16_t freeSlot;   /* first free slot entry, 0: none */
    uint16_t freeBytes;  /* holes plus the free area */
    uint16_t hole;       /* first hole; >= page size: no hole */
    uint16_t freeArea;   /* first byte after the last object */
    uint32_t pNum;       /* logical page in the container (0 for page 0) */
    uint32_t nextPage;   /* next page of a page chain, 0: none */
    uint32_t prev;       /* previous page of a page chain, 0: none */
    uint8_t flag;        /* fsmPg* flags */
    uint8_t type;        /* large object: its type byte; page 0: release byte */
    uint16_t reserved2;  /* 0 */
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
enum {
    fsmPgHdr16Offset = 4,
    fsmPgHdr16Count = 6,
    fsmPgHdr32Offset = 16,
    fsmPgHdr32Count = 3
};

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
    fsmLgLengthOffset = 32,   /* u32 object length */
    fsmLgRunListOffset = 36,  /* entry 0 of the run list */
    fsmLgRunEntrySize = 8,
    fsmLgRunFurtherOffset = 44 /* entry 1 */
};

/* Entries of the run list, entry 0 included: (pageSize / 2 - 36) / 8. */
static inline unsigned fsmLgMaxRunEntries(unsigned pageSize)
{
    return (pageSize / 2 - fsmLgRunListOffset) / fsmLgRunEntrySize;
}

/* Checks the run list of a large object's first page (local form) before
 * its runs are read behind it: 1 entry at least, no more than fit in half
 * a page, and pages adding up to no more than entry 0's total, so that the
 * runs stay inside an area sized by that total. 1 with *further = the
 * entries after entry 0, else 0 (nothing signalled). */
int fsmLgRunListSane(const uint8_t *page, unsigned pageSize, uint32_t *further);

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
static inline unsigned fsmSPagePairCount(unsigned pageSize)
{
    return (pageSize - fsmPageHeaderSize) / sizeof(fsmSPagePair);
}

/* ---- Page areas --------------------------------------------------------------------- */

/* Offset of slot entry `slot` (from 1). */
static inline unsigned fsmSlotEntryOffset(unsigned pageSize, unsigned slot)
{
    return pageSize - fsmSlotEntrySize * slot;
}

/* First byte of the slot directory of a page with highSlot entries. */
static inline unsigned fsmSlotDirOffset(unsigned pageSize, unsigned highSlot)
{
    return pageSize - fsmSlotEntrySize * highSlot;
}

/* Bytes of the free area: pageSize - freeArea - 6 * highSlot. */
static inline int fsmFreeAreaSize(unsigned pageSize, const fsmPG *pg)
{
    return (int)pageSize - (int)pg->freeArea - fsmSlotEntrySize * (int)pg->highSlot;
}

/* Formats a fresh container page's header in the local form: zero, then
 * arch, pNum, physOcNum, hole = pageSize, freeArea = 32, freeBytes =
 * pageSize - 32. Only the header is touched. */
void fsmFormatPageHdr(void *page, unsigned pageSize, int arch, uint32_t lPage,
                      uint16_t physOcNum);

/* Formats a fresh index page: the first 40 bytes zeroed, arch, pNum,
 * physOcNum, hole = pageSize, freeArea = 40, freeBytes = pageSize - 32. */
void fsmFormatIndexPageHdr(void *page, unsigned pageSize, int arch, uint32_t lPage,
                           uint16_t physOcNum);

/* ---- System pages without the buffer cache --------------------------------- */

/* Read a system page (map page) or a container root page from the file's
 * images into the caller's page-sized area, count the read and convert it
 * to the local form when its machine type has another data format (a map
 * page with its body, a root page as an ordinary page; the root record is
 * the container code's). 4000 or 0. */
fsmResult fsmReadSPage(fsmFileDesc *fileDesc, void *page, uint32_t physicalPage);
fsmResult fsmReadRPage(fsmFileDesc *fileDesc, void *page, uint32_t physicalPage);

/* Convert the page into the form of its machine type when that differs and
 * write it to every image. The page stays in its stored form afterwards;
 * the caller converts it back before using it again. 4000 or 0. */
fsmResult fsmWriteSPage(fsmFileDesc *fileDesc, void *page, uint32_t physicalPage);
fsmResult fsmWriteRPage(fsmFileDesc *fileDesc, void *page, uint32_t physicalPage);

/* ---- Container pages ------------------------------------------------------------- */

/* Reads one page, converted to the local form, into the session's
 * page-read scratch page; *out is that page. When the page begins a large
 * object, *out is instead a new area of pageSize * (pages of the object +
 * 1) bytes holding the first page followed by every run in order; the
 * caller frees it with fosFree. 4000, or 0 (4509 when memory ran out). */
fsmResult fsmReadPage(fsmFileDesc *fileDesc, uint8_t **out, uint32_t physicalPage);

/* Releases a logical page of an open container without caching it: its
 * physical page (and, for a large object, every page of its runs) goes on
 * the transaction's deleted list and is freed at commit; the map entry is
 * cleared. 4000, or 0. */
fsmResult fsmFreePage(xfsmOc *pOc, uint32_t logicalPage);

/* Deletes the cached page of a container held by pBc. A linked page that
 * is not an index page (4360) and a large page (4361) are refused. A page
 * made in this transaction, or one already shadowed in it, is returned to
 * the free-page map at once (and the shadowed page's old physical page is
 * scheduled for release at commit); any other page is freed at commit.
 * 1 on success, 0 on failure. */
int fsmDeletePg(fsmBC *pBc);

/* Unlinks the page from its chain and deletes it; an emptied predecessor is
 * deleted the same way. 4001 when the page was deleted, 4000 when it stays
 * (a hash page in the middle of a chain, or a chain's head with a
 * successor), 0 on failure. */
fsmResult fsmDeleteLinkedPg(fsmBC *pBc);

/* A new index page of the container above its hash pages: formatted,
 * pinned once, new and dirty. Null after a signalled failure. */
fsmBC *fsmGetNewPg(fsmFileDesc *fileDesc, xfsmOc *pOc);

#ifdef __cplusplus
}
#endif

#endif
