/*
 * fsm_verify: verification of pages and containers, dumps and one-line
 * prints of the storage manager's records, and consistency checks of the
 * buffer cache.
 *
 * Verification reports to the trace file (fsm_debug.h), dumps the page or
 * container that failed there and signals message 4650; dumps write to the
 * stream they are given; the one-line prints, the slot table and the cache
 * checks write to standard output. None of them changes a page, a buffer
 * or a container (the cache checks only widen the session's page
 * verification filter for their duration and put it back).
 *
 * Pointers print as hexadecimal or decimal numbers of their full width.
 * Everything belongs to the current session; nothing is locked.
 */
#ifndef FV_STORAGE_FSM_VERIFY_H
#define FV_STORAGE_FSM_VERIFY_H

#include <stdint.h>
#include <stdio.h>

#include "storage/base/fsm_err.h"
#include "storage/base/fsm_handle.h"
#include "storage/format/fsm_ocrec.h"
#include "storage/format/fsm_pgfmt.h"
#include "storage/pages/fsm_slot.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmBC fsmBC;
typedef struct xfsmOc xfsmOc;

/* Dump levels used by the verification. */
enum {
    fsmDumpOcLevelMaps = 2, /* page map, free-page and extent maps */
    fsmDumpPageLevelAll = 9 /* every slot with its object */
};

/* ---- Verification ------------------------------------------------------------------ */

/* Checks an ordinary page (`page`, the memory of pBc's page): its logical
 * number against the buffer's, that its bytes add up (page size - 6 x
 * highSlot - bodies = freeBytes + 32, bodies of the slots that are neither
 * free nor redirected), and that no counted body overlaps another, the
 * header or the slot directory; a body beyond freeArea is reported only;
 * on a container's page every object and keyed object with its body here
 * goes to the object checker when one is set. Large-object and index pages
 * pass at once. 4000, or 0 after the report, the page dump (level 9) and
 * message 4650. */
fsmResult fsmDebugVerifyPage(fsmBC *pBc, void *page);

/* Checks the container's maps: no free-map entry starts inside the one
 * before it, no physical page is named twice by the page map, and no
 * page-map entry lies inside a free-map run. 4000, or 0 after the report,
 * the container dump (level 2) and message 4650. */
fsmResult fsmDebugVerifyOc(xfsmOc *pOc);

/* Fetches (read) every logical page of the container that has a physical
 * page and verifies it; 1 when all pass, else 0. */
int fsmDebugVerifyOcPages(xfsmOc *pOc);

/* ---- Dumps --------------------------------------------------------------------------- */

/* The container: header lines; level > 0 the page map, > 1 the free-page
 * and extent maps, > 2 the transaction's shadow records of the container. */
void fsmDebugDumpOc(FILE *file, xfsmOc *pOc, int level);

/* The page held by pBc (`page`: its memory, null for pBc's own): header
 * lines; at level > 0 every slot with its object (not for large-object
 * and index pages). */
void fsmDebugDumpPage(FILE *file, fsmBC *pBc, void *page, int level);

/* The buffer control block (level > 0: with the slots of its page); with
 * a null buffer every buffer that holds a page. */
void fsmDebugDumpBC(FILE *file, fsmBC *pBc, int level);

/* The run list of the large object in pBc, from entry 1, five to a line. */
void fsmDebugDumpLObjMap(FILE *file, fsmBC *pBc);

/* The slot table of the buffer's page on standard output, with the holes
 * beside the rows and the space checks at the end. */
void fsmDumpSlot(fsmBC *pBc);

/* `length` bytes at address on standard output: digits below 10, letters
 * as themselves, anything else as '.'. */
void fsmDump(const char *title, const void *address, int length);

/* The difference of the first differing bytes (as signed characters) of
 * two byte strings of `length` bytes, or 0. */
int fsmnCmp(const void *a, const void *b, int length);

/* ---- One-line prints on standard output ---------------------------------------- */

void fsmShowOID(uint32_t dbAndOc, uint32_t pageAndSlot);
void fsmShowHandle(const fsmHandle *handle);
void fsmShowBC(const char *title, const fsmBC *pBc);
void fsmShowOc(const char *title, const xfsmOc *pOc);
void fsmShowPG(const char *title, const fsmPG *page);
void fsmShowSlot(const fsmSlot *slot);
void fsmShowVmap(const char *title, const fsmVmap *map);
/* The 20 inline free-map entries and the first 5 extent entries. */
void fsmShowFp(const char *title, const ocDisk *record);

/* ---- Buffer-cache checks (standard output) ------------------------------------- */

/* With the page verification filter opened to everything: every page
 * buffer's pin count equals the open slots of its page, every large buffer
 * of an open object has pin count 1, no free large buffer is pinned, and
 * every page buffer passes the page check. 4000, or 0 when anything was
 * reported. */
fsmResult fsmVerAll(void);
/* The page check on the cached pages of (db, oc, logical page), -1 for
 * any of the three; 4000, or 0 when a page failed. */
fsmResult fsmVerPage(int db, int oc, int page);
/* Lists the pinned buffers. */
void fsmVerPin(void);
/* Lists every buffer with its dirty and pin counts. */
void fsmVerUpd(void);
/* Walks as many page buffers as the pool holds from the ring's anchor;
 * 4000, or 0 after "pBc chain out of circular loop!!!!!!" when the walk
 * does not end at the anchor. */
fsmResult fsmPrintpBcChain(void);
/* Every buffer of a container (both rings) whose page names another
 * container or logical page is reported; 0 when any was, else 4000. */
fsmResult fsmCheckBufPgs(void);

#ifdef __cplusplus
}
#endif

#endif
