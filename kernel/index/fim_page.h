/*
 * fim_page: the index manager's page layer and the readers of page header
 * fields and entry fields.
 *
 * Index pages are container pages read, created, changed and freed through
 * the storage manager's buffer cache (fsmGetPage, fsmGetNewPg, fsmDeletePg),
 * so they are shadowed and undone with their transaction like any page.
 * Every call that pins a page is matched by one unpin.
 *
 * Header fields (fim_pgfmt.h) from byte 4 to 27 are local in a buffer; the
 * update counter and the entries are in the page's machine type, read and
 * written through fimPageU32 and the conversion of fim_cmp.h.
 *
 * Failures return null or 0 after the storage manager (or 2639) signalled.
 */
#ifndef FV_INDEX_FIM_PAGE_H
#define FV_INDEX_FIM_PAGE_H

#include <stdint.h>

#include "index/fim_rec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Page modes. */
enum { fimPgRead = 1, fimPgUpdate = 2 };

/* fimUpdBTreePgHdr operations. */
enum { fimHdrRemoved = 2, fimHdrAdded = 3 };

/* ---- Header fields ---------------------------------------------------------------- */

uint16_t fimPgGet16(const uint8_t *page, int offset);
void fimPgSet16(uint8_t *page, int offset, uint16_t value);
uint32_t fimPgGet32(const uint8_t *page, int offset);
void fimPgSet32(uint8_t *page, int offset, uint32_t value);
int fimPgMach(const uint8_t *page);
int fimPgLevelOf(const uint8_t *page);
/* The update counter, in the page's machine type. */
uint32_t fimPgUpdCounter(const uint8_t *page);
/* A child page number or other u32 of an entry, in the page's type. */
uint32_t fimPageU32(const uint8_t *page, const uint8_t *at);
void fimSetPageU32(const uint8_t *page, uint8_t *at, uint32_t value);

/* Whether the header a search or change relies on is consistent: the page
 * size field equals the session's page size, the flags mark an index page,
 * the level is below fimMaxLevels, and the count, free-area offset and free
 * bytes agree with the entry length (leafLen at level 0, else interiorLen).
 * A page that fails is reported as storage message 4875, which marks the
 * transaction failed; 1 or 0. */
int fimPgSane(const fimIShape *shape, const fsmBC *page);

/* ---- Pages ------------------------------------------------------------------------ */

/* Makes the buffer an empty index page of `level` and machine type
 * `machType`; counts a dirtied page the first time. Returns the page. */
uint8_t *fimInitBTreePage(fsmBC *page, int level, int machType);
/* Bookkeeping after `bytes` of `entries` were moved out (fimHdrRemoved) or
 * in (fimHdrAdded); raises the update counter. */
void fimUpdBTreePgHdr(fsmBC *page, int operation, int bytes, int entries);
/* Clears the two reserved flags (bytes 37 and 38). */
void fimClearReserved(fsmBC *page);

/* The page pinned, read for read (fimPgRead) or update (fimPgUpdate);
 * null after a signalled failure. A missing file or container record is
 * the internal assertion 4875. Counts a page read. */
fsmBC *fimGetPage(fimIndexDesc *descriptor, uint32_t pageNumber, int mode);
/* The same page, already pinned by the descriptor for read, pinned for
 * update in place of that pin: *page is the update buffer, the read pin is
 * given up. A page is counted read once, when it is reached: the change of
 * a page already read is no second read (a first change counts a page
 * dirtied). 0 after a signalled failure, *page unchanged and still pinned. */
int fimUpgradePage(fimIndexDesc *descriptor, fsmBC **page);
/* A new page of the trees' container, pinned, its update counter 0; null
 * when none can be allocated. Counts a page created. */
fsmBC *fimGetNewPg(fimIndexDesc *descriptor);
/* Frees the page through the storage manager (it loses its pins). */
int fimDeletePg(fsmBC *page);
/* *out = the page when it is still valid in the container; storage result
 * 4020 when the container is not open. */
int fimGetDirtyPage(fimIndexDesc *descriptor, fsmBC **out, uint32_t pageNumber, int mode);
/* Unpins after checking that the header names the buffer's page (2639
 * otherwise, and 0); an unpinned buffer is reported as 4600. 2000. */
int fimPgUnpin(fsmBC *page);
/* Unpins the cached buffer of that page of the descriptor's container;
 * fimAttachPgUnpin only when it is pinned. */
int fimPgUnpinBypNum(fimIndexDesc *descriptor, uint32_t pageNumber);
int fimAttachPgUnpin(fimIndexDesc *descriptor, uint32_t pageNumber);
void fimPgpin(fsmBC *page);
int fimPgLatch(fsmBC *page);
int fimPgUnlatch(fsmBC *page);
int fimLockTree(fimIndexDesc *descriptor);
int fimUnlockTree(fimIndexDesc *descriptor);
/* Copies an overlapping region to a higher address, from its end. */
void fimBackMove(const uint8_t *source, uint8_t *destination, size_t length);

/* ---- Entry readers (field data in local byte order) ----------------------------- */

uint32_t fimGetUint32(const void *field);
uint16_t fimGetUint16(const void *field);
uint16_t fimGetInt16(const void *field);
void fimGetLongOID(const void *field, fsmOID *out);
void fimGetShortOID(const void *field, uint16_t *page, uint16_t *slot);
/* The object identifier of the descriptor's current (converted) entry. */
fsmOID fimGetOID(const fimIndexDesc *descriptor);

#ifdef __cplusplus
}
#endif

#endif
