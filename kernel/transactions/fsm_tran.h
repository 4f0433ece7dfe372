/*
 * fsm_tran: storage transactions.
 *
 * The storage manager's half of every transaction: begin (and the
 * federation MROW begin), the three-stage commit, prepare and
 * commit-prepared, commit-and-hold, the abort (physical undo through
 * recovery, then the finish) and the clean-up between transactions. The
 * order in which dirty pages, container maps, file records, the commit
 * record and the lock-server transaction are written and released is
 * decided here (see the transactions README, rules T1-T6).
 *
 * Every operation runs on the current session's storage block and answers
 * the storage manager's result words: 4000 success, 0 failure (signalled).
 * A failed commit step after the checks of the first stage signals 4591
 * and leaves the abort flag at 4021 (must abort); the object manager then
 * rolls the transaction back with fsmPreAbort and fsmFinishAbortTran. A
 * transaction whose abort flag is already 4021 (the object manager marks
 * it so when it cannot finish a change on both sides of a link) is
 * refused at commit, commit-and-hold and prepare the same way.
 * Nothing is locked: a session is used by one thread at a time.
 */
#ifndef FV_TRANSACTIONS_FSM_TRAN_H
#define FV_TRANSACTIONS_FSM_TRAN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmControlDesc fsmControlDesc;
typedef struct fsmFileDesc fsmFileDesc;
typedef struct fsmRecoverLists fsmRecoverLists;
typedef struct fvExternalTransId fvExternalTransId;
typedef struct tfsmSP tfsmSP;
typedef struct xfsmOc xfsmOc;

/* The storage transaction record: made at begin, owned by the session
 * block, freed at the end of commit or abort. */
typedef struct tfsmTr {
    uint32_t tranId;       /* the primary partition's lock-server transaction */
    tfsmSP *shadowPages;   /* shadow-page records (also in the shadow table) */
    tfsmSP *deletedPages;  /* deleted-page records, released at commit */
    xfsmOc *deletedOcs;    /* containers deleted in the transaction */
    xfsmOc *movedOcs;      /* containers moved to another file */
    int fdMrow;            /* federation MROW: every partition stamped */
    int updating;          /* a container was created, opened or upgraded for
                            * update: commit runs the federation timestamp step */
    int mrow;              /* begun in an MROW mode: containers are read in
                            * flmS, beside one flmC writer */
    uint8_t gcsoLocked;    /* the timestamp step holds "GCSO" */
} tfsmTr;

/* Two-phase state of a transaction being recovered (fv2PCTransState). */
enum { fv2PCInDoubt = 0, fv2PCCommit = 1, fv2PCAbort = 2 };

/* The unbounded wait of the federation MROW lock. */
enum { fsmFdMrowWaitForever = 2147483647 };

/* ---- Begin ----------------------------------------------------------------------- */

/* Registers the primary partition's controller (its lock server begins
 * the transaction; modes 2 and 3 upgrade at once and begin the journal)
 * and attaches a fresh transaction record. */
int fsmBeginTran(uint32_t *tranId, fsmControlDesc **primaryController, uint32_t lfdId,
                 const char *lockHost, const char *journalHost, const char *journalPath,
                 int mode, int mrow);
/* Stamps one partition for a federation MROW read: the first partition's
 * FD timestamp is raised by one, the others' aligned with it. */
int fsmBeginFDMROW(fsmControlDesc *controller, int first);
int fsmSetFDMROWMode(void);

/* ---- Commit ---------------------------------------------------------------------- */

int fsmCommitTran(uint32_t tranId);
int fsmPrepareTran(uint32_t tranId, const fvExternalTransId *externalTransId);
int fsmCommitPreparedTran(void);
/* Commits and keeps the transaction with its locks (downgraded when
 * downgrade is 1). */
int fsmComAndHold(uint32_t tranId, int downgrade);

/* ---- Abort --------------------------------------------------------------------------- */

/* Physical undo of the session's journal; the logical lists go to the
 * caller, who undoes them and then calls fsmFinishAbortTran. */
int fsmPreAbort(uint32_t tranId, int state, fsmRecoverLists *lists);
int fsmFinishAbortTran(uint32_t tranId, int tolerate);
int fsmAbortTran(uint32_t tranId);
int fsmCleanFailedAbort(void);
int fsmAbandonTran(void);

/* ---- Between transactions ------------------------------------------------------------ */

/* Resets the session's transaction state (tranType 0 abort, 1 commit);
 * tranType 1 with endTranFlag 0 is a failed assertion. */
int fsmClean(int tranType, int endTranFlag);
/* Sets the session up to recover the journal of transaction tid kept in
 * partition lfdId's directory. */
int fsmPreRecovery(uint32_t primaryLfdId, uint32_t lfdId, const char *journalHost,
                   const char *journalPath, uint32_t tid);

/* ---- Timestamps and queries ------------------------------------------------------------ */

int fsmGetFdHiTimestamp(fsmControlDesc *controller, uint32_t *timestamp);
int fsmUpdateFDTimestamp(fsmFileDesc *source, fsmFileDesc *target);
int fsmEndBackupJnl(void);
int fsmIsUpdateTran(void);
int fsmUpdatedControllerCount(void);
fsmFileDesc *fsmGetFileDescFromController(fsmControlDesc *controller);
int fsmIsAnLFDFileDescP(const uint16_t *dbId);

#ifdef __cplusplus
}
#endif

#endif
