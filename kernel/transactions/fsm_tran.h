/*
 * fsm_tran: storage transactions, as the storage manager uses them.
 *
 * The transaction layer makes the storage transaction record, registers
 * the primary partition, runs the federation-level multiple-readers-one-
 * writer brackets and cleans the session's storage state at the end of a
 * transaction. Results are the storage manager's result words (4000, 0).
 */
#ifndef FV_TRANSACTIONS_FSM_TRAN_H
#define FV_TRANSACTIONS_FSM_TRAN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmControlDesc fsmControlDesc;
typedef struct tfsmSP tfsmSP;
typedef struct xfsmOc xfsmOc;

/* The storage transaction record (fields the storage manager uses). */
typedef struct tfsmTr {
    uint32_t tranId;
    tfsmSP *shadowPages;   /* shadow-page records */
    tfsmSP *deletedPages;  /* deleted-page records */
    xfsmOc *deletedOcs;
    xfsmOc *movedOcs;
    int mrowRead;          /* 1: read with flmS */
    int fdMrow;            /* read as of the FD high timestamp */
    int updating;
    int mrow;
} tfsmTr;

int fsmBeginFDMROW(fsmControlDesc *controller);
int fsmCommitFDMROW(fsmControlDesc *controller);
int fsmBeginTran(uint32_t *tranId, fsmControlDesc **primaryController, uint32_t lfdId,
                 const char *lockHost, const char *journalHost, const char *journalPath,
                 int mode, int mrow);
/* tranType 1 with endTranFlag 0 is a failed assertion; session end calls
 * it with (0, 1). */
int fsmClean(int tranType, int endTranFlag);
void fsmClearLists(void);

#ifdef __cplusplus
}
#endif

#endif
