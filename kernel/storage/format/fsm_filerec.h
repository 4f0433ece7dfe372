/*
 * fsm_filerec: the file page (page 0) of a database file, its file record
 * and the region-list format of every free-page and extent map.
 *
 * Page 0 of every database file is an ordinary page (fsm_page.h) with page
 * number 0, `version` fsmFileVersion (249) and release byte (`type`)
 * fsmFileRelease (254). Its slot 1 holds the file record (fileDisk), whose
 * offset in the page is the slot entry's offset word (the u16 at page size
 * - 4); a new file has the record at byte 32.
 *
 * The record is stored in the byte order of the machine type in byte 0 of
 * the page. A conversion touches numPages (u32), dbId (u16) and the 45 u32
 * words from catOcRoot up to fdHiTS (fpMap included), nothing else: the
 * reserved bytes stay as written and `ver` keeps the byte order of the
 * machine that last wrote the page (it serves diagnostics only).
 *
 * A region list (fsmRegion entries) describes a set of pages as sorted,
 * non-overlapping, non-adjacent runs. Entry 0 is the header: pNum holds the
 * total of all run lengths, size the number of entries including entry 0.
 * An empty list is {0, 1}. An inline list (in the file record or in a
 * container record) has fsmInlineRegions entries; a longer list lives in a
 * chain of map pages of the same file: each map page has the usual 32-byte
 * header (pNum = its own physical page, nextPage = the next page of the
 * chain or 0, freeBytes = pageSize - 32, hole = pageSize, freeArea = 32)
 * followed by (pageSize - 32) / 8 entries; the first page starts with the
 * header entry.
 */
#ifndef FV_STORAGE_FSM_FILEREC_H
#define FV_STORAGE_FSM_FILEREC_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "storage/format/fsm_pgfmt.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Region lists ------------------------------------------------------------ */

/* One entry of a region list: a run {first page, page count}, or for entry
 * 0 the header {total pages, entries including entry 0}. */
typedef struct fsmRegion {
    uint32_t pNum;
    uint32_t size;
} fsmRegion;

#ifdef __cplusplus
static_assert(offsetof(fsmRegion, pNum) == 0, "fsmRegion.pNum");
static_assert(offsetof(fsmRegion, size) == 4, "fsmRegion.size");
static_assert(sizeof(fsmRegion) == 8, "fsmRegion size");
#endif

enum {
    fsmInlineRegions = 20, /* entries of an inline list, header included */
    fsmRegionEntrySize = 8,
    fsmMaxFilePages = 0x3FFFFFFF /* numPages never exceeds this */
};

/* Entries of a region list held by one map page: (pageSize - 32) / 8. */
static inline unsigned fsmRegionsPerMapPage(unsigned pageSize) {
    return (pageSize - fsmPageHeaderSize) / fsmRegionEntrySize;
}

/* Pages of the chain that holds a list of `entries` entries (header
 * included): (entries - 1) / per page + 1. */
static inline unsigned fsmRegionChainPages(unsigned entries, unsigned pageSize) {
    return (entries - 1) / fsmRegionsPerMapPage(pageSize) + 1;
}

/* ---- The file record ------------------------------------------------------------ */

typedef struct fileDisk {
    uint32_t numPages;       /* pages of the file, page 0 included */
    uint8_t reserved4[4];    /* 0; never converted */
    uint16_t dbId;           /* database held by the file */
    uint8_t reserved10[118]; /* 0; never converted */
    uint32_t ver;            /* write counter of page 0; writer's order, never converted */
    uint32_t catOcRoot;      /* root page of the catalog container, 0 until made */
    uint32_t catIndexRoot;   /* root page of the catalog index */
    fsmRegion fpMap[fsmInlineRegions]; /* inline free-page map, while fpMapPage is 0 */
    uint32_t updateTS;                 /* FD timestamp of the last commit that changed the DB */
    uint32_t fpMapPage;                /* first page of the external free map, 0: inline */
    uint32_t fdHiTS;                   /* FD timestamp counter (system DB of a partition) */
} fileDisk;

enum {
    fsmFileRecSize = 312,
    fsmFileRecSlot = 1,       /* the record's slot in page 0 */
    fsmFileRecNewOffset = 32, /* the record's offset in a new file */
    /* The u32 words converted after numPages and dbId: catOcRoot to fdHiTS. */
    fsmFileRecConvOffset = 132,
    fsmFileRecConvWords = 45
};

#ifdef __cplusplus
static_assert(offsetof(fileDisk, numPages) == 0, "fileDisk.numPages");
static_assert(offsetof(fileDisk, reserved4) == 4, "fileDisk.reserved4");
static_assert(offsetof(fileDisk, dbId) == 8, "fileDisk.dbId");
static_assert(offsetof(fileDisk, reserved10) == 10, "fileDisk.reserved10");
static_assert(offsetof(fileDisk, ver) == 128, "fileDisk.ver");
static_assert(offsetof(fileDisk, catOcRoot) == fsmFileRecConvOffset, "fileDisk.catOcRoot");
static_assert(offsetof(fileDisk, catIndexRoot) == 136, "fileDisk.catIndexRoot");
static_assert(offsetof(fileDisk, fpMap) == 140, "fileDisk.fpMap");
static_assert(offsetof(fileDisk, updateTS) == 300, "fileDisk.updateTS");
static_assert(offsetof(fileDisk, fpMapPage) == 304, "fileDisk.fpMapPage");
static_assert(offsetof(fileDisk, fdHiTS) == 308, "fileDisk.fdHiTS");
static_assert(sizeof(fileDisk) == fsmFileRecSize, "fileDisk size");
static_assert(fsmFileRecConvOffset + 4 * fsmFileRecConvWords == fsmFileRecSize,
              "converted words end with the record");
#endif

/* Offset of the file record in page 0: the offset word of slot 1's entry,
 * read from a page in the local form (converted, or written here). */
static inline unsigned fsmFileRecOffset(const void *page, unsigned pageSize) {
    uint16_t offset;
    memcpy(&offset, (const uint8_t *)page + fsmSlotEntryOffset(pageSize, fsmFileRecSlot) + 2,
           sizeof offset);
    return offset;
}

#ifdef __cplusplus
}
#endif

#endif
