/*
 * fsm_ctrl: partition controllers and tie-breakers.
 *
 * A federated database may be split into partitions, each with its own lock
 * server and journal directory. Every partition a transaction touches has a
 * controller (fsmControlDesc) in the session's controller table: the
 * transaction begun at the partition's lock server and its connection, the
 * partition's journal directory and its FD timestamp. The controller of the
 * partition where the transaction began is the primary one. Controllers are
 * registered at the first access to their partition, upgraded at the first
 * update there (a journal file is made in the partition), brought down when
 * their lock server fails and up again when it answers, downgraded at
 * commit-and-hold and freed at the end of the transaction.
 *
 * The module also keeps the journal records that name every partition the
 * transaction used (at most once for read and once for update), the table
 * of partitions known to be down, and the tie-breaker of replicated
 * databases.
 *
 * Invariants: one controller per partition; the primary controller never
 * goes down; an image attached to a controller names no partition number of
 * its own; the RPC time-out of file access is the one in force before
 * fsmDownController whatever its outcome.
 *
 * Failure: every lock-server failure of a non-primary partition is absorbed
 * by bringing the controller down and renegotiating the views of the
 * replicated databases that use it; the transaction fails only when the
 * primary partition is lost (4655), when no controller is left (4654), or
 * when a negotiation fails.
 *
 * All state belongs to the session; nothing is locked.
 */
#ifndef FV_STORAGE_FSM_CTRL_H
#define FV_STORAGE_FSM_CTRL_H

#include <stdint.h>

#include "platform/fss.h"
#include "platform/fst.h"
#include "storage/base/fsm_err.h"
#include "transactions/flm.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmFileDesc fsmFileDesc;
typedef struct fsmFileReplDesc fsmFileReplDesc;
typedef struct xfsmOc xfsmOc;

enum {
    fsmNoLockTranId = -2, /* transaction id in the session's no-lock mode */
    fsmCtrlModeRead = 1,
    fsmCtrlModeUpdate = 2, /* registration modes 2 and 3 upgrade at once */
    fsmCtrlModeUpdateNew = 3,
    fsmLockHostMax = 255, /* characters of a lock-server host sent */
    fsmFdNameMax = 1023   /* characters of a federation name sent */
};

/* The partition's lock server as the transaction sees it. */
typedef struct fsmLockServerDesc {
    int32_t tranId;        /* transaction begun there; -2 without locks */
    uint32_t lockWords[2]; /* the lock layer's: the server timestamp of the last end of
                              * transaction or downgrade (0xFFFFFFFF after a tolerated
                              * failure) and its partition; cleared when registered and
                              * when up */
    char *lockHost;        /* owned */
    flmConn *conn;         /* null while down or without locks */
    fss_timer_t *timer;    /* keep-alive: started when the transaction begins there */
} fsmLockServerDesc;

typedef struct fsmControlDesc {
    uint32_t lfdId; /* partition; key of the controller table */
    fsmLockServerDesc lockServer;
    char *journalHost;          /* owned */
    char *journalPath;          /* owned */
    uint32_t fdTimestamp;       /* the partition's FD timestamp in this transaction */
    uint8_t bypass;             /* the lock layer sends nothing to this lock server */
    uint8_t available;          /* the lock server is reachable (the controller is up) */
    uint8_t upgraded;           /* the transaction has a journal file in the partition */
    uint8_t primary;            /* the transaction's primary controller */
    uint8_t commitObjectLocked; /* the commit's timestamp step holds "CSO" here */
} fsmControlDesc;

/* Modes of the transaction layer that decide how controllers are made:
 * recovery mode (an existing controller is reused on registration), journal
 * replay (partitions are reached through the journal), and whether the
 * transaction's journal has begun. Registered once per process by the
 * transaction layer; a null query answers 0, and a null journalBegun falls
 * back to "the primary controller is upgraded". */
typedef int (*fsmCtrlModeQuery)(void);
typedef struct fsmCtrlModes {
    fsmCtrlModeQuery recoveryMode;
    fsmCtrlModeQuery replayingJournals;
    fsmCtrlModeQuery journalBegun;
} fsmCtrlModes;
void fsmSetCtrlModes(const fsmCtrlModes *modes);

/* ---- Registration and the table ------------------------------------------------ */

/* Registers the partition's controller: begins the transaction at its lock
 * server (no-lock mode: id -2, no connection; journal replay: a connection
 * only; a transaction id the server already lists in the partition is
 * adopted with a connection only) and, in modes 2 and 3, upgrades it. 4000
 * with *controller set, or 0 (4613 for a partition already registered
 * outside recovery mode; in recovery mode the existing controller is
 * returned). A failure to reach the lock server sets the session's
 * partition-down flag. */
fsmResult fsmDoRegisterServer(uint32_t lfdId, const char *lockHost, const char *journalHost,
                              const char *journalPath, int isPrimary, int mode,
                              fsmControlDesc **controller);
/* A non-primary controller, or null (4611 before the primary). */
fsmControlDesc *fsmRegisterServer(uint32_t lfdId, const char *lockHost, const char *journalHost,
                                  const char *journalPath, int mode);

/* Makes the session's controller table when it has none; 4000 or 0. */
fsmResult fsmInitCtrlTbl(void);
/* Iteration over the table: *generator is set up by the first, advanced by
 * the others, and freed when they answer null. */
void fsmInitControlItr(fst_generator **generator);
fsmControlDesc *fsmNextControl(fst_generator **generator);
fsmControlDesc *fsmNextAvailableControl(fst_generator **generator);
void fsmEndControlItr(fst_generator **generator);
fsmControlDesc *fsmGetControllerById(uint32_t lfdId);
/* The primary controller, or null. */
fsmControlDesc *fsmPrimaryController(void);

flmConn *fsmControllerLockServerDesc(const fsmControlDesc *controller);
int32_t fsmControllerTranId(const fsmControlDesc *controller);

/* Removes the controller from the table, detaches the images attached to
 * it (they keep its partition number) and frees it with its server handle
 * (the transaction is not ended at the server). */
void fsmFreeController(fsmControlDesc *controller);
/* Empties the logged-partition table; with freeThem frees every controller
 * and clears the primary partition and the journal descriptor, else closes
 * the journal. 4000 or 0. */
fsmResult fsmCleanControllers(int freeThem);

/* The FD timestamp of the controller of the closest image of the
 * container's file; 0 when there is none. */
uint32_t fsmFDHiTimestamp(xfsmOc *pOc);

/* ---- Transaction ------------------------------------------------------------------- */

/* 4000 or 0; a failure tells the journal layer the partition's journal may
 * be disconnected and closes down the partition's system database. */
fsmResult fsmUpgradeController(fsmControlDesc *controller);
/* Downgrades the locks at every available controller (kind 1: to flmS in
 * an MROW transaction, else flmR; any other kind: flmC); with kind 1 the
 * upgraded controllers other than the primary lose their journal file
 * entry. 4000 or 0. */
fsmResult fsmDowngradeControllers(int kind);
/* Closes down the partition's system database (open flag cleared, first
 * image closed). */
void fsmCloseDownAP(uint32_t lfdId);

/* Records again every partition in a replaced journal; 4000 or 0. */
fsmResult fsmRelogLFDs(int readOnly, int primaryAlreadyRecorded);
fsmResult fsmMarkLFDLogged(uint32_t lfdId, int forUpdate);
/* Records a partition without controller in the journal (catalog names),
 * once for read and once for update, once the transaction's journal has
 * begun (a read records nothing); 4000 or 0. */
fsmResult fsmPossiblyLogLFD(uint32_t lfdId, int forUpdate);

/* ---- Up and down --------------------------------------------------------------------- */

/* Opens the controller of the image's partition: 4000; 4020 when the
 * partition is down (with negotiate, after renegotiating the view without
 * it); 0 (4653 for the primary partition back up in the same transaction
 * with negotiate). */
fsmResult fsmOpenController(fsmFileDesc *fileDesc, fsmFileReplDesc *image, int mode, int negotiate);
fsmResult fsmOpenTieBreakerController(fsmFileDesc *fileDesc, int negotiate);
fsmResult fsmOpenControllers(fsmFileDesc *fileDesc, int mode);
/* The first view of a replicated database; 4000 or 0 (4652). */
fsmResult fsmGetFilesView(fsmFileDesc *fileDesc, int mode);

/* 4000 or 0 (4655 for the primary; 4654 when no controller is left and a
 * replicated database used the partition). */
fsmResult fsmDownController(fsmControlDesc *controller);
fsmResult fsmDownControllerById(uint32_t lfdId);
fsmResult fsmDownControllerByLockHost(const char *lockHost);

/* 4000 reached, 4020 down, 0 failure. */
fsmResult fsmProbeController(uint32_t *lfdId);

void fsmAddToDownLFDTable(uint32_t lfdId);
bool fsmIsInDownLFDTable(uint32_t lfdId);
void fsmClearDownLFDTable(void);
/* Forgets every partition recorded in the journal (the logged-partition
 * table). */
void fsmClearLogLFDTable(void);

/* ---- Tie-breakers ---------------------------------------------------------------------- */

fsmResult fsmAddTieBreaker(fsmFileDesc *fileDesc, fsmControlDesc *controller);
fsmResult fsmChangeTieBreaker(fsmFileDesc *fileDesc, fsmControlDesc *controller);
fsmResult fsmDeleteTieBreaker(fsmFileDesc *fileDesc);
fsmResult fsmDeleteTieBreakerNoFile(fsmFileDesc *fileDesc);

/* ---- Stand-ins for tests -------------------------------------------------- */
/* Controller opening that always succeeds. While a record is installed, each
 * call it names with a non-null member goes to that member instead (the
 * database-file tests open files without partitions). Process-wide:
 * installed before the sessions that use it start, and read only afterwards.
 * A null record puts the real calls back; fsmGetCtrlStandIns gives the
 * installed record (every member null when none), for a guard to put it
 * back. */
typedef struct fsmCtrlStandIns {
    fsmResult (*openController)(fsmFileDesc *fileDesc, fsmFileReplDesc *image, int mode,
                                int negotiate);
    fsmResult (*openTieBreakerController)(fsmFileDesc *fileDesc, int negotiate);
    fsmResult (*openControllers)(fsmFileDesc *fileDesc, int mode);
} fsmCtrlStandIns;
void fsmSetCtrlStandIns(const fsmCtrlStandIns *standIns);
const fsmCtrlStandIns *fsmGetCtrlStandIns(void);

#ifdef __cplusplus
}
#endif

#endif
