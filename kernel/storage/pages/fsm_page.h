/*
 * fsm_page: the page primitives: reading and writing system pages without
 * the cache, reading a page whole, formatting, freeing, deleting and
 * allocating container pages. The page format itself is fsm_pgfmt.h's.
 *
 * Nothing here is locked: the primitives work on the current session's
 * storage block and on pages that the caller owns.
 */
#ifndef FV_STORAGE_FSM_PAGE_H
#define FV_STORAGE_FSM_PAGE_H

#include <stddef.h>
#include <stdint.h>

#include "storage/base/fsm_err.h"
#include "storage/format/fsm_pgfmt.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmBC fsmBC;
typedef struct fsmFileDesc fsmFileDesc;
typedef struct xfsmOc xfsmOc;

/* ---- Large objects and formatting ------------------------------------------ */

/* Formats a fresh container page's header in the local form: zero, then
 * arch, pNum, physOcNum, hole = pageSize, freeArea = 32, freeBytes =
 * pageSize - 32. Only the header is touched. */
void fsmFormatPageHdr(void *page, unsigned pageSize, int arch, uint32_t lPage, uint16_t physOcNum);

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
 * 4000 on success, 0 on failure. */
fsmResult fsmDeletePg(fsmBC *pBc);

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
