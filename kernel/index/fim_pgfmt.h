/*
 * fim_pgfmt: the stored format of an index page and its entries (a fixed
 * format; every offset is named here once).
 *
 * An index page is an ordinary container page whose first 40 bytes hold
 * the index header; the first 32 of them are the storage page header
 * (storage/fsm_pgfmt.h), some of whose fields the index reuses. Numeric
 * fields are stored in the byte order of the machine type in byte 0. The
 * storage manager converts its 32-byte header to the local order when a
 * page of another type is read and back before it is written, so in a
 * buffer the words from byte 4 to byte 27 are local; the update counter at
 * byte 32 and every entry stay in the page's order.
 *
 *   0   u8   machine type of the writer
 *   4   u16  physical number of the container that holds the tree
 *   6   u16  count: leaf entries; interior children (entries + leftmost)
 *   10  u16  free bytes = page size - free-area offset
 *   12  u16  page size
 *   14  u16  free-area offset: first byte after the packed entries
 *   16  u32  logical page number of the page in its container
 *   20  u32  next page of the tree chain, 0: none
 *   24  u32  previous page of the tree chain, 0: none
 *   28  u8   flags: fimPgIndexFlag marks an index page
 *   32  u32  update counter (page order)
 *   36  u8   level: 0 leaf
 *   37  u8   reserved flag; 38 u8 reserved flag; 39 unused
 *
 * The reserved flags are never set by this build, but a file may carry
 * them from another writer, and a descent records byte 37 of each page it
 * reads beside the update counter. A flag describes the page as it was
 * when it was set, so every change clears it: both flags when a leaf gains
 * or loses an entry or a page takes part in a split, byte 37 when only a
 * page's chain links change (the neighbours of a page unlinked or split).
 * The bytes past the free-area offset are zero: entries that leave a page
 * leave no copies behind.
 *
 * Leaf: entries of the leaf entry length packed from byte 40, ascending.
 * Interior: byte 40 holds the leftmost child (u32); interior entry j (from
 * 1) lies at 44 + (j - 1) * interior length, the separator key followed by
 * its child page in its last 4 bytes. Child j holds the keys >= entry j
 * and < entry j + 1.
 *
 * Identifier tree (beside a user index): leaf entries of 12 bytes, the
 * object identifier {database, container, page, slot} (u16 each) followed
 * by the page (u32) of the main tree's leaf that holds the object's entry.
 *
 * Tree chain: the root's next is the leftmost page of the level below,
 * each level runs left to right, the rightmost page of an interior level
 * links to the leftmost page of the level below, the rightmost leaf's next
 * is 0. The root keeps its page number for the life of the tree.
 */
#ifndef FV_INDEX_FIM_PGFMT_H
#define FV_INDEX_FIM_PGFMT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    fimPgMachType = 0,
    fimPgContainer = 4,
    fimPgCount = 6,
    fimPgFreeBytes = 10,
    fimPgPageSize = 12,
    fimPgFreeArea = 14,
    fimPgNumber = 16,
    fimPgNext = 20,
    fimPgPrev = 24,
    fimPgFlags = 28,
    fimPgUpdCount = 32,
    fimPgLevel = 36,
    fimPgReserved37 = 37,
    fimPgReserved38 = 38,
    fimPgHeaderSize = 40,   /* first entry of a leaf; leftmost child of an interior page */
    fimPgFirstInterior = 44 /* interior entry 1 */
};

/* Identifier-tree leaf entry. */
enum {
    fimOidEntryLeafPage = 8 /* u32: the main tree's leaf holding the object's entry */
};

enum {
    fimPgIndexFlag = 0x20,
    fimChildSize = 4, /* a child page number, the last bytes of an interior entry */
    fimMaxLevels = 10 /* levels a descent path records: 0 (leaf) to 9 */
};

/* Key type codes of key fields. */
enum {
    fimKeyChar1 = 1,
    fimKeyChar2 = 2,
    fimKeyUint8 = 3,
    fimKeyInt16 = 4,
    fimKeyUint16 = 5,
    fimKeyInt32 = 6,
    fimKeyUint32 = 7,
    fimKeyFloat32 = 8,
    fimKeyFloat64 = 9,
    fimKeyPrefix15 = 15, /* string, prefix form: width - 4 characters, then a holder {page, slot} */
    fimKeyFixed16 = 16,  /* string, fixed form: at most width characters */
    fimKeyPrefix17 = 17,
    fimKeyFixed18 = 18,
    fimKeyPrefix19 = 19,
    fimKeyFixed20 = 20,
    fimKeyPrefix21 = 21,
    fimKeyFixed22 = 22,
    fimKeyInt64 = 23,
    fimKeyUint64 = 24,
    fimKeyShortOid = 100, /* {page u16, slot u16} */
    fimKeyLongOid = 102,  /* {database, container, page, slot} u16 each */
    fimKeyClass = 103     /* class type number, u32 */
};

enum {
    fimHolderRefSize = 4, /* the holder reference ending a prefix-form field */
    fimStringHolderType = 4097
};

#ifdef __cplusplus
}
#endif

#endif
