/*
 * fsm_shadow: the transaction's page records (shadow pages and deleted
 * pages).
 *
 * A container page that existed before the transaction is written to a new
 * physical page the first time the transaction writes it; a shadow-page
 * record remembers the old and the new page. Deleted and freed pages get a
 * deleted-page record. At commit the old page of every shadow record (when
 * not 0) and the new page of every deleted-page record go back to the
 * container's free-page map; at abort the transaction's new pages do.
 * Both lists hang on the transaction record (tfsmTr), newest first.
 *
 * The shadow-page table (the session's shadowTable, made on first use)
 * holds exactly the records of the shadow-page list whose new page is not
 * 0, keyed by (database, container, new physical page).
 *
 * Rules kept by the writers:
 *  - A container page that existed before the transaction is never
 *    overwritten in place: its first write goes to a newly allocated page,
 *    and the map entry points there only once that write succeeded (or at
 *    once when the buffer is kept).
 *  - Pages made in the transaction, pages already moved in it and pages of
 *    no container are written in place.
 *  - A failed write leaves the map entry at the old page and removes the
 *    record made for it.
 */
#ifndef FV_STORAGE_FSM_SHADOW_H
#define FV_STORAGE_FSM_SHADOW_H

#include <stdint.h>

#include "storage/base/fsm_err.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmBC fsmBC;
typedef struct xfsmOc xfsmOc;

typedef struct tfsmSP {
    struct tfsmSP *next;
    struct tfsmSP *prev;
    uint16_t oc;      /* container number */
    uint16_t db;      /* logical database number */
    uint32_t lPage;   /* logical page */
    uint32_t oldPage; /* old physical page, 0 for none */
    uint32_t newPage; /* new physical page */
    xfsmOc *pOc;
} tfsmSP;

/* A record {logicalPage, oldPage, newPage} of the container at the head of
 * *list (entered in the shadow-page table when list is the transaction's
 * shadow-page list and newPage is not 0); null after 4403 or 4509. */
tfsmSP *fsmCreateSP(uint32_t logicalPage, uint32_t oldPage, uint32_t newPage, xfsmOc *pOc,
                    tfsmSP **list, int location);

/* The shadow-page record whose new page is the buffer's physical page in
 * the buffer's container, or null. */
tfsmSP *fsmFindSP(fsmBC *pBc);

/* Unlinks the record from *list (and the shadow-page table) and frees it;
 * 4000, or 0 after 4404. */
fsmResult fsmDeleteSP(tfsmSP *record, tfsmSP **list);

/* Forgets the shadow move of a page being deleted: 0 when it has no
 * record; else the record is deleted and the result is 1 when it had an
 * old page, -1 when it had none. */
int fsmFrshw(fsmBC *pBc);

/* Writes a page buffer, pinned exactly once by the writer (else 4531):
 * a clean buffer is not written; a container page is compacted (without
 * keep) and written to its shadow page as above, after the index manager
 * has seen it. sync 1 syncs the file afterwards; keep not 0 keeps the page
 * cached and valid, 0 drops it. 4000 or 0. The cache calls it with (pBc,
 * 0, 0) for a dirty victim: it matches fsmWritePageFunc. */
fsmResult fsmWritePage(fsmBC *pBc, int sync, int keep);

/* A run of page writes (the commit's flush of dirty pages): each page is
 * written as fsmWritePage(pBc, 0, keep) writes it, but a page whose target
 * follows the previous one's in the same file waits, pinned, and the pages
 * that wait go out in one vectored write (one write hook) when the run
 * breaks: at a page that does not follow, before a page that needs a new
 * physical page (whose allocation may read and write), at
 * fsmPageRunFlush and at fsmPageRunEnd. The order of the writes is the
 * order the pages were handed in. A failure of a waiting page is reported
 * by the call that wrote it. 4000 or 0 each; fsmPageRunEnd frees the run. */
typedef struct fsmPageRun fsmPageRun;
fsmPageRun *fsmPageRunStart(void);
fsmResult fsmWritePageInRun(fsmPageRun *run, fsmBC *pBc, int keep);
fsmResult fsmPageRunFlush(fsmPageRun *run);
fsmResult fsmPageRunEnd(fsmPageRun *run);

/* Writes a page in place (index pages): pinned exactly once (else 4531);
 * a dirty page goes to its own physical page, a clean one is dropped
 * unless keep is set. 4000 or 0. */
fsmResult fsmWriteIndexPage(fsmBC *pBc, int sync, int keep);

/* The common output of a page buffer at physicalPage: checks the page
 * number (4345), converts to the page's machine type, counts, writes to
 * every image, clears the dirty count (keep 0, pin count 1 or keep 2) and
 * the new mark, syncs when sync is 1, and then converts back (keep) or
 * drops the buffer (no keep; page 0 of a file stays). 4000 or 0. */
fsmResult fsmWriteOutPgBuf(fsmBC *pBc, uint32_t physicalPage, int sync, int keep);

/* ---- Stand-ins for tests -------------------------------------------------- */
/* The transaction's page records kept as a plain list. While a record is
 * installed, each call it names with a non-null member goes to that member
 * instead (the page tests keep them on the transaction's list alone).
 * Process-wide: installed before the sessions that use it start, and read
 * only afterwards. A null record puts the real calls back;
 * fsmGetShadowStandIns gives the installed record (every member null when
 * none), for a guard to put it back. */
typedef struct fsmShadowStandIns {
    tfsmSP *(*createSP)(uint32_t logicalPage, uint32_t oldPage, uint32_t newPage, xfsmOc *pOc,
                        tfsmSP **list, int location);
    tfsmSP *(*findSP)(fsmBC *pBc);
    fsmResult (*deleteSP)(tfsmSP *record, tfsmSP **list);
    int (*frshw)(fsmBC *pBc);
} fsmShadowStandIns;
void fsmSetShadowStandIns(const fsmShadowStandIns *standIns);
const fsmShadowStandIns *fsmGetShadowStandIns(void);

#ifdef __cplusplus
}
#endif

#endif
