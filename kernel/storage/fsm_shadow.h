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
 */
#ifndef FV_STORAGE_FSM_SHADOW_H
#define FV_STORAGE_FSM_SHADOW_H

#include <stdint.h>

#include "storage/fsm_err.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmBC fsmBC;
typedef struct xfsmOc xfsmOc;

typedef struct tfsmSP {
    struct tfsmSP *next;
    struct tfsmSP *prev;
    uint16_t oc;       /* container number */
    uint16_t db;       /* logical database number */
    uint32_t lPage;    /* logical page */
    uint32_t oldPage;  /* old physical page, 0 for none */
    uint32_t newPage;  /* new physical page */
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

#ifdef __cplusplus
}
#endif

#endif
