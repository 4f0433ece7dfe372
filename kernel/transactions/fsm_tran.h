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
 * and marks the transaction for abort (outcome MUST_ABORT, the abort flag
 * 4021); the object manager then rolls the transaction back with
 * fsmPreAbort and fsmFinishAbortTran. A transaction already marked (the
 * object manager marks it when it cannot finish a change on both sides of
 * a link) is refused at commit, commit-and-hold and prepare the same way.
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
    uint32_t tranId;      /* the primary partition's lock-server transaction */
    tfsmSP *shadowPages;  /* shadow-page records (also in the shadow table) */
    tfsmSP *deletedPages; /* deleted-page records, released at commit */
    xfsmOc *deletedOcs;   /* containers deleted in the transaction */
    xfsmOc *movedOcs;     /* containers moved to another file */
    int fdMrow;           /* federation MROW: every partition stamped */
    int updating;         /* a container was created, opened or upgraded for
                            * update: commit runs the federation timestamp step */
    int mrow;             /* begun in an MROW mode: containers are read in
                            * flmS, beside one flmC writer */
    uint8_t gcsoLocked;   /* the timestamp step holds "GCSO" */
} tfsmTr;

/* ---- The transaction's state ------------------------------------------------------------
 *
 * The storage transaction and its journal are one state machine of two
 * regions, kept together in the session block (fsmSessionData.tranState):
 * what the journal holds (journal) and how the transaction may still end
 * (outcome). A transaction can be marked for abort whatever its journal
 * holds, and keeps its journal and its commit lock until the abort ends
 * them, so the regions change independently. The transaction record
 * (fsmSessionData.curTran) is made by fsmBeginTran or fsmPreRecovery and
 * freed at the end of commit or abort; the journal also runs without one
 * (the recovery programs, the journal's own tests).
 *
 * journal (each arrow names the function that makes the move):
 *
 *            fsmLogBegin,               prepareStep (fsmLogCommit,
 *            fsmLogReconnect            fsmLogCommitEnding, fsmLogPrepare)
 *     NONE -----------------> BEGUN ----------------------------------> COMMIT_LOCKED
 *      ^ ^ <-- fsmLogEnd -----  ^ <-- releaseCommitLock (a failed ECOM), ----+  |
 *      | |                          fsmLogClearCommitLock (commit-and-hold)      | fsmLogEnd
 *      | |                                                                       v
 *      | +-- fsmLogClearCommitLock (finishingStage, fsmFinishAbortTran) -- ENDED_LOCKED
 *      |
 *      +-- fsmCleanControllers, from every state: the session's descriptor is
 *          cleared (the end of a commit or an abort, a failed or abandoned
 *          one included, recovery's set-up, the session's end) and with it
 *          the journal; its lock-server transaction is ended or handed over.
 *
 * outcome (the words fsmAbortFlag answers):
 *
 *                   mark                          fsmFinishAbortTran
 *     MAY_COMMIT 0 -------> MUST_ABORT 4021 ------------------------> ABORTING 4022
 *         |     <-------        fsmSetAbortFlag(0)                       |
 *         +------------------- fsmFinishAbortTran ---------------------->|
 *         ^                                                              |
 *         +-------------------- finalAbortCleanup -----------------------+
 *
 *     mark: fsmSetAbortFlag(4021) (the object manager, a failed view check
 *     of a lock), fsmOweSystemAbort (a message from 4700 on, in a
 *     transaction), a failed commit step (fsm_tran.cpp). A mark during the
 *     abort leaves ABORTING. A mark outlives the end of a commit and the
 *     begin of the next transaction; only the abort's end clears it.
 *
 * Every public call of the storage transaction and of the journal's
 * lifetime checks the state on entry in a debug build (FSM_TRAN_CHECK):
 * BEGUN and COMMIT_LOCKED need the session's descriptor begun, the commit
 * lock needs a journal mode, ABORTING needs a transaction record, and
 * every move goes through fsmTranMove, which refuses one the diagrams do
 * not draw. A failed check prints the call and the state and aborts the
 * process; a release build checks nothing. */
typedef enum fsmTranJournal {
    fsmTranJournalNone = 0,     /* no journal begun */
    fsmTranJournalBegun,        /* the session's journal is begun or reconnected */
    fsmTranJournalCommitLocked, /* begun, and the commit's shared lock on "GJSO" is held:
                                 * its ECOM or PREPARE is written or being written */
    fsmTranJournalEndedLocked   /* a committed journal ended; "GJSO" held until its
                                * lock-server transaction ends */
} fsmTranJournal;

typedef enum fsmTranOutcome {
    fsmTranMayCommit = 0,    /* commit or abort may end it */
    fsmTranMustAbort = 4021, /* only the abort may end it (fsmMustAbort) */
    fsmTranAborting = 4022   /* fsmFinishAbortTran runs (fsmFatal) */
} fsmTranOutcome;

typedef struct fsmTranState {
    fsmTranJournal journal;
    fsmTranOutcome outcome;
} fsmTranState;

/* The moves of the diagrams. */
typedef enum fsmTranEvent {
    fsmTranJournalBegin, /* journal: NONE -> BEGUN */
    fsmTranJournalEnd,   /* journal: BEGUN -> NONE, COMMIT_LOCKED -> ENDED_LOCKED */
    fsmTranCommitLock,   /* journal: BEGUN -> COMMIT_LOCKED */
    fsmTranCommitUnlock, /* journal: COMMIT_LOCKED -> BEGUN, ENDED_LOCKED -> NONE */
    fsmTranJournalDrop,  /* journal: -> NONE, the session's descriptor cleared */
    fsmTranMark,         /* outcome: -> MUST_ABORT (ABORTING stays) */
    fsmTranUnmark,       /* outcome: -> MAY_COMMIT */
    fsmTranAbortBegin,   /* outcome: -> ABORTING */
    fsmTranEnd           /* both: the transaction record is gone -> NONE, MAY_COMMIT */
} fsmTranEvent;

typedef struct fsmSessionData fsmSessionData;

/* Makes the move of event from the session's state; by names the caller
 * for the debug check, which refuses a move the diagrams do not draw. */
void fsmTranMove(fsmSessionData *session, fsmTranEvent event, const char *by);
/* The debug check on entry to a public call. */
void fsmTranCheckState(const fsmSessionData *session, const char *call);
#ifdef NDEBUG
#define FSM_TRAN_CHECK(session, call) ((void)0)
#else
#define FSM_TRAN_CHECK(session, call) fsmTranCheckState((session), (call))
#endif
/* journal BEGUN or COMMIT_LOCKED: the transaction has a journal. */
int fsmTranJournalled(const fsmSessionData *session);

/* Two-phase state of a transaction being recovered (fv2PCTransState). */
enum { fv2PCInDoubt = 0, fv2PCCommit = 1, fv2PCAbort = 2 };

/* The unbounded wait of the federation MROW lock. */
enum { fsmFdMrowWaitForever = 2147483647 };

/* ---- Begin ----------------------------------------------------------------------- */

/* Registers the primary partition's controller (its lock server begins
 * the transaction; modes 2 and 3 upgrade at once and begin the journal)
 * and attaches a fresh transaction record. */
int fsmBeginTran(uint32_t *tranId, fsmControlDesc **primaryController, uint32_t lfdId,
                 const char *lockHost, const char *journalHost, const char *journalPath, int mode,
                 int mrow);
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
