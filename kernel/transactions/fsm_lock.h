/*
 * fsm_lock: storage-level lock requests.
 *
 * The storage manager and the object manager never build lock-server
 * messages: they call these functions, which name partitions, database
 * files, containers, their companions and the federation's system objects
 * as lock resources, send each request to the lock server of every image
 * of a database (or to one partition's lock server), obtain container and
 * database timestamps with the locks, renegotiate a replicated database's
 * view when an image's lock server refuses for view reasons, end the
 * lock-server transactions of every partition, downgrade, release
 * latches, copy server clocks and keep idle connections alive.
 *
 * Resources: identifier 0 is the federated database (the session's fdId),
 * identifiers 3 and 4 are 0.
 *
 *   partition                     level 1  (partition, 0)
 *   database file                 level 2  (database, 0)
 *   container                     level 2  (database, container)
 *   container's companion         level 2  (database, container + 32767)
 *   database catalog container    level 2  (database, 32767)
 *   federation version counter    level 2  (0, 1)
 *   system object n               level 2  (0, n): 2 "CSO", 3 "GCSO",
 *                                                  5 "GJSO", 6 read-only DBs
 *
 * Results are the storage manager's words: 4000 success, 4001 (a conflict
 * reported without a message) and 4020 (busy) where noted, 0 for a failure
 * already signalled; the calls on lock-request lists return lock result
 * codes as noted. In the session's no-lock mode (fsmNoLock) every call
 * succeeds at once without a message and timestamps are 0xFFFFFFFF.
 *
 * Replicated databases: a request goes to every available image, in up to
 * ten passes; a refusal that renegotiation resolves (14, 31 to 35) leaves
 * the image for the next pass. Ten passes without every image answering
 * are message 4876 and a failure, for the container calls too (they also
 * mark the transaction for abort, since 4876 is above 4700).
 *
 * Per session: requests are built on the caller's stack, so nothing here
 * is shared between sessions or locked.
 */
#ifndef FV_TRANSACTIONS_FSM_LOCK_H
#define FV_TRANSACTIONS_FSM_LOCK_H

#include <stdint.h>

#include "transactions/flm.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmControlDesc fsmControlDesc;
typedef struct fsmFileDesc fsmFileDesc;
typedef struct xfsmOc xfsmOc;

/* A container timestamp and the partition of the lock server that gave
 * it; a timestamp of 0xFFFFFFFF means none was obtained. */
typedef struct fsmOcTimestamp {
    uint32_t timestamp;
    uint32_t lfdId;
} fsmOcTimestamp;

/* A lock server's clock reading and its partition. */
typedef fsmOcTimestamp fsmServerTimestamp;

enum {
    /* The companion of container n is resource n + fsmCompanionOffset; the
     * catalog container's resource is fsmCompanionOffset itself. */
    fsmCompanionOffset = 32767,
    fsmCatalogResource = 32767,
    /* System objects (identifier 2 of a level-2 resource of database 0). */
    fsmFdMrowObject = 1, /* the federation version counter */
    fsmSysObjCSO = 2,
    fsmSysObjGCSO = 3,
    fsmSysObjGJSO = 5, /* held shared by every commit in progress */
    fsmSysObjReadOnlyDbs = 6,
    /* Seconds a lock-server connection may stay idle before a write pings. */
    fsmPingSeconds = 10,
    /* Passes of a replicated request before the quorum is given up. */
    fsmLockPasses = 10
};

/* Kinds of fsmLockOc and fsmUlockOc2: the container, its companion, or
 * both; an unlock kind other than 4 and 5 is "both". */
enum {
    fsmLockKindOc = 1,
    fsmLockKindVersion = 2,
    fsmLockKindBoth = 3,
    fsmUlockKindOc = 4,
    fsmUlockKindVersion = 5,
    fsmUlockKindBoth = 6
};

/* Kinds of fsmEndTrans and of an end of transaction at one controller. */
enum { fsmEndAbort = 0, fsmEndCommit = 1, fsmEndLatches = 3 };

/* ---- Switches ---------------------------------------------------------------------- */

/* No-lock mode of the session (and the lock client's bypass): set, clear. */
void fsmNoLock(void);
void fsmLock(void);
/* The session's lock wait in seconds: 0, up to 14400, or 2147483647. */
void fsmSetLockReqCtrl(int wait);
int fsmLockReqCtrl(void);
/* 1 for flmS and flmR. */
int fsmIsReadLock(int mode);

/* ---- Lists of resources ------------------------------------------------------------ */

/* Locks the entries at every image (the transaction id is filled per
 * image): 0, 1 when the controllers could not be opened, the view check
 * failed or no quorum answered, else the lock result. With signal 1 a
 * failure is signalled with the first entry's database and container.
 * The Force form goes on past images whose refusal renegotiation cannot
 * resolve; those do not count as granted: when no image granted, it
 * answers the first of them. */
int fsmLockArg(fsmFileDesc *fileDesc, flmLockArg *arg, int signal);
int fsmLockArgForce(fsmFileDesc *fileDesc, flmLockArg *arg, int signal);
/* The database itself (container 0) in mode at every image, forced, with
 * the session's lock wait, in the name of each controller's transaction
 * (recovery asks so whether the lock servers still know a dead
 * transaction): 0 when an image granted it, 1 as fsmLockArg, else the
 * refusal. Nothing is signalled. */
int fsmLockFileForce(fsmFileDesc *fileDesc, int mode);
/* Unlocks at every image; always 0 (signalled with signal 1). */
int fsmUnLockArg(fsmFileDesc *fileDesc, flmLockArg *arg, int signal);
/* One request at one partition's lock server; 4000 or 0. */
int fsmLockArgOne(flmLockArg *arg, fsmControlDesc *controller, int signal);
int fsmUnLockArgOne(flmLockArg *arg, fsmControlDesc *controller, int signal);
/* The partition resource with the session's lock wait; 4000 or 0. */
int fsmLockLFD(uint32_t lfdId, int mode, fsmControlDesc *controller);

/* ---- Database files ---------------------------------------------------------------- */

/* The database file (container 0 of its database) in mode at every image,
 * waiting without limit whatever the session's lock wait, as the page
 * fetch and the file's updates need it: 4000, or 0 after signalling. A
 * wait without limit takes part in the lock servers' deadlock detection,
 * so it ends unless a holder never ends; a dead client's transaction that
 * no journal names is ended by the next open with recovery (fjm.h). */
int fsmLockFile(fsmFileDesc *fileDesc, int mode);
int fsmUlockFile(fsmFileDesc *fileDesc);
/* The timestamp of the database's catalog container at the controller's
 * lock server: 4000; 0 (controller marked down) on 14; 0xFFFFFFFF and 4000
 * without locks or on another status. */
int fsmGetDBTimestamp(fsmControlDesc *controller, uint32_t dbId, uint32_t *timestamp);
int fsmGetDBTimestampById(uint32_t lfdId, uint32_t dbId, uint32_t *timestamp);

/* ---- Containers --------------------------------------------------------------------- */

/* wait: non-zero, the session's lock wait; 0, no limit. 4000 or 0. */
int fsmLockOc(fsmFileDesc *fileDesc, uint32_t dbId, uint32_t ocId, int mode, int kind,
              fsmOcTimestamp *timestamp, int wait);
/* As fsmLockOc; a refusal (flmRcCannotGrant) is 4001 without a message. */
int fsmLockOcNoSignal(fsmFileDesc *fileDesc, uint32_t dbId, uint32_t ocId, int mode, int kind,
                      fsmOcTimestamp *timestamp, int wait);
/* As kind fsmLockKindOc, with the version number in the entry's flags. */
int fsmLockOcVnum(fsmFileDesc *fileDesc, uint32_t dbId, uint32_t ocId, int mode,
                  fsmOcTimestamp *timestamp, int wait, uint32_t versionNumber);
int fsmLockOcExt(fsmFileDesc *fileDesc, uint32_t dbId, uint32_t ocId, int mode);
/* A version number with fsmUlockKindVersion also records, in a mode-10
 * entry, the map version the session now uses. */
int fsmUlockOc2(fsmFileDesc *fileDesc, uint32_t dbId, uint32_t ocId, int kind,
                fsmOcTimestamp *timestamp, uint32_t versionNumber);
int fsmUnlockOc(fsmFileDesc *fileDesc, uint32_t dbId, uint32_t ocId, fsmOcTimestamp *timestamp);
/* count containers from firstOc in flmX, wait 0, 50 entries per message;
 * the first container's timestamp when asked. 4000 or 0. */
int fsmLockBOc(fsmFileDesc *fileDesc, uint32_t dbId, uint32_t firstOc, uint32_t count,
               fsmOcTimestamp *timestamp);
/* 4000 free, 4020 held by another transaction, 0 failure. */
int fsmProbeOc(xfsmOc *pOc);
int fsmGetVersionUsageList(fsmFileDesc *fileDesc, uint32_t dbId, uint32_t ocId,
                           flmVersionList *list);
int fsmGetFDMROWVersionUsageList(fsmControlDesc *controller, flmVersionList *list);

/* ---- Federation version counter and system objects --------------------------------- */

int fsmLockFDmrow(fsmControlDesc *controller, int mode, int wait);
int fsmUnlockFDmrow(fsmControlDesc *controller);
/* 4000 free, 4020 held, 0 another result. */
int fsmProbeFDmrow(fsmControlDesc *controller);
int fsmLockGSO(fsmControlDesc *controller, int mode, int n);
int fsmUnlockGSO(fsmControlDesc *controller, int n);
int fsmLockGlobalObjects(fsmControlDesc *controller);
int fsmDownlockGlobalObjects(fsmControlDesc *controller);
int fsmLockSO(fsmControlDesc *controller, int mode, int n);
int fsmUnlockSO(fsmControlDesc *controller, int n);
int fsmUnlockSOVnum(fsmControlDesc *controller, int n, uint32_t versionNumber);
/* Takes the read-only-databases object once per transaction (at least
 * flmR); nothing is signalled. */
void fsmLockDBRDO(fsmControlDesc *controller, int mode, int wait);
/* Whether the session holds the read-only-databases object; cleared when
 * the storage transaction commits. */
int fsmReadOnlyDbsLocked(void);
void fsmClearReadOnlyDbsLock(void);

/* ---- Transactions, downgrade and clocks --------------------------------------------- */

/* Ends the lock-server transaction at every available controller (type
 * fsmEndCommit or fsmEndAbort); then, when buffers are kept across
 * transactions, every open container must be locked again. 4000 or 0. */
int fsmEndTrans(int type, int silent);
int fsmReleaseLatches(void);
int fsmUnlockTranId(fsmControlDesc *controller);
int fsmDownGradeLocks(fsmControlDesc *controller, int mode);
/* Copies the clock of fromFile's lock server to toFile's (both
 * unreplicated). 4000 or 0. */
int fsmUpdateServerTimestamps(fsmFileDesc *fromFile, fsmFileDesc *toFile);
/* The server timestamp of the controller of the file's closest image;
 * {0, 0} after an internal assertion. */
fsmServerTimestamp fsmLockServerTimestamp(fsmFileDesc *fileDesc);
/* Asks the server time when the connection was idle for 10 seconds. */
int fsmPingLSIfNeeded(fsmControlDesc *lockServerDesc, int signal);

#ifdef __cplusplus
}
#endif

#endif
