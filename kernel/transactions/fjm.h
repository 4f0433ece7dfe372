/*
 * fjm: the journal manager, for the programs that look after a federated
 * database from outside a transaction (administration programs, the
 * recovery program of the lock server, the lock server itself).
 *
 * It reads a federation's boot file for its journal directory, lists the
 * journal files there with what each holds (fsmGetLogInfo), decides
 * whether a transaction is local or read-only, recovers dead transactions
 * (one, every local one, or every one of a partition for a lock server)
 * through the recovery driver, guards each recovery with the lock file
 * "fvrecvr.LCK" in the journal directory, deletes journals and reports to a
 * lock server the resources the journals of pending transactions name.
 *
 * Status words: 2000 success, 2001 end of a scan (nothing to do), 2002 a
 * transaction found but not local, 0 failure after an error record was
 * signalled (3600 to 3611 and 3619, level 3). The printed messages (3612
 * to 3616) go to standard output through the message catalogs; 3617 and
 * 3618 are warnings (level 1).
 *
 * Whether a transaction's process lives is told by its journal's owner
 * lock (fsmLogOwnerState), never by the process number the journal holds:
 * the number is asked (fssCheckProc) only where the journal cannot be
 * locked.
 *
 * The recovery driver belongs to the object manager, which registers it
 * (fjmSetRecoveryDriver). Until one is registered the journal manager runs
 * the storage manager's part of it: the physical undo of every journal and
 * the end of its transaction; a journal whose logical records need the
 * object manager is refused (2520) and left in place.
 *
 * Locking: recoveries of one journal directory exclude each other through
 * the owner lock of the lock file (fnm_owner.h), which the operating
 * system drops when the recovering process dies; where the file cannot be
 * locked (a remote journal host), through its exclusive creation. The
 * held recovery locks and a scan belong to the thread that runs them; one
 * scan per thread at a time.
 */
#ifndef FV_TRANSACTIONS_FJM_H
#define FV_TRANSACTIONS_FJM_H

#include <stdint.h>

#include "fv_error.h"
#include "messaging/fnm_pack.h"
#include "transactions/fsm_recover.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { fjmOK = 2000, fjmEnd = 2001, fjmNotLocalTrans = 2002, fjmFailure = 0 };

enum {
    fjmHostSize = 257,      /* journal host and terminator */
    fjmPathSize = 1027,     /* journal path and terminator */
    fjmTransHostSize = 260, /* host of the writing process */
    fjmPrepareDataSize = 272,
    fjmServerRecoverDelay = 15 /* seconds a lock server's recovery waits first */
};

/* The name of the recovery lock file in a journal directory, and the line
 * it holds (tid, user, process, host). */
extern const char fjmLockFileName[]; /* "fvrecvr" */
extern const char fjmLockFileType[]; /* "LCK" */
extern const char fjmLockFileLine[];

extern const fvError fjmErrParms;                /* 3600 */
extern const fvError fjmErrBootInfo;             /* 3601 */
extern const fvError fjmErrHostName;             /* 3602 */
extern const fvError fjmErrDir;                  /* 3603 */
extern const fvError fjmErrMem;                  /* 3604 */
extern const fvError fjmWarnRecovery;            /* 3605 */
extern const fvError fjmErrNukeJnl;              /* 3606 */
extern const fvError fjmErrProcActive;           /* 3607 */
extern const fvError fjmErrRecLockOp;            /* 3608 */
extern const fvError fjmErrRecLocked;            /* 3609 */
extern const fvError fjmErrRecNotLocked;         /* 3610 */
extern const fvError fjmErrNotReadOnly;          /* 3611 */
extern const fvError fjmMsgRecoveredTransaction; /* 3612 */
extern const fvError fjmMsgProcActive;           /* 3613 */
extern const fvError fjmMsgNotLocal;             /* 3614 */
extern const fvError fjmMsgNoActiveTrans;        /* 3615 */
extern const fvError fjmMsgNotResolved;          /* 3616 */
/* Warnings (level 1) of an open with recovery: a recovery lock left by a
 * recovery that died is taken over (directory's host and file, the line it
 * held); a journal that holds no transaction of a dead process is removed
 * (host and path). */
extern const fvError fjmWarnRecLockTakenOver; /* 3617 */
extern const fvError fjmWarnJnlRemoved;       /* 3618 */
/* A lock server's recovery or lock reclaim met a journal whose
 * information cannot be read (host and path, level 3): it fails rather than
 * pass the journal's transaction over. */
extern const fvError fjmErrJnlUnreadable; /* 3619 */

/* One journal file found by a scan. */
typedef struct fjmJnlEntry {
    char host[fjmHostSize];
    char path[fjmPathSize];
    uint32_t tid;
    uint32_t fdNumber;
    uint32_t partition; /* the partition in whose directory this copy lies */
    uint32_t uid;
    uint32_t pid;
    uint32_t machineType;
    char transHost[fjmTransHostSize];
    uint32_t reserved;
    uint32_t committed;
    uint32_t prepared;
    uint8_t prepareData[fjmPrepareDataSize]; /* i32 type, then the data */
    uint32_t severalPartitions;
    struct fjmJnlEntry *next;
} fjmJnlEntry;

/* The recovery driver's input, one per transaction, newest first. */
typedef struct fomRecoverEntry {
    uint32_t tid;
    int state;         /* fv2PCTransState */
    char *journalHost; /* owned copies */
    char *journalPath;
    uint32_t partition;
    fsmRecoverLists lists; /* filled by the driver */
    struct fomRecoverEntry *next;
} fomRecoverEntry;

/* Told per transaction: state 1 recovered, 2 committed by its two-phase
 * state, 0 failed. */
typedef void (*fjmReportFunc)(uint32_t tid, int state);
/* The two-phase state of a prepared transaction from its prepare data (0
 * when still unresolved). */
typedef int (*fjmResolveFunc)(const uint8_t *prepareData);
/* The recovery driver: 2000, or 0 after signalling. */
typedef int (*fjmRecoverManyFunc)(fomRecoverEntry *entries, fjmReportFunc report);
/* The lock server's callbacks of the reclaim: 1 to go on, 0 to fail. */
typedef int (*fjmLockFunc)(uint32_t level, uint32_t id1, uint32_t id2);
typedef int (*fjmBeginFunc)(const flmProtBeginTransArg *transaction);

/* Registers the object manager's driver (null: the storage-level one). */
void fjmSetRecoveryDriver(fjmRecoverManyFunc driver);
/* The storage manager's part of recovery, the driver used until the object
 * manager registers its own. */
int fjmRecoverStorageLogs(fomRecoverEntry *entries, fjmReportFunc report);

int fjmErr(int level, const fvError *record);

int fjmFDInfo(char *lockHost, char *fdHost, char *fdPath, char *journalHost, char *journalDir,
              uint32_t *fdNumber, const char *bootHost, const char *bootFile, int registerFd);

int fjmScanJnl(fjmJnlEntry **entry, const char *journalHost, const char *journalDir,
               uint32_t fdNumber);
void fjmEndScan(void);
int fjmScanJnlByName(char *host, char *path, uint32_t *tid, uint32_t *fdNumberOut,
                     uint32_t *partition, uint32_t *uid, uint32_t *pid, char *transHost,
                     const char *journalHost, const char *journalDir, uint32_t fdNumber,
                     uint32_t *committed);
int fjmScanJnlByFdid(char *host, char *path, const char *journalHost, const char *journalDir,
                     uint32_t fdNumber);

int fjmIsTransLocal(const char *bootHost, const char *bootFile, uint32_t tid);
int fjmIsTransReadOnly(int *isLocal, uint32_t *pid, char *host, const char *bootHost,
                       const char *bootFile, uint32_t tid);

/* Recovers one transaction: 2000; 2001 when its journal ends before its
 * INFO record (no transaction began there); 0 after a signal. An update
 * transaction's recovery first asks the data server of the journal's host
 * to purge the dead process (transHost, pid), ignoring the answer. */
int fjmRecoverTrans(const char *journalHost, const char *journalPath, uint32_t tid,
                    uint32_t partition, const char *lockHost, const char *transHost, uint32_t pid,
                    int force, const char *bootFile, int state);
/* Recovers every dead local transaction of the federation (listOnly: only
 * lists them), then ends at the boot partition's lock server each
 * transaction of the federation whose process of this host is gone and
 * that no journal of the boot partition's journal directory names any
 * more: 2000 when journals were collected, 2001 when none, 0 after a
 * signal. The other partitions' lock servers are the caller's to visit
 * (fjmEndDeadTransactionsAt): the boot file does not name them. */
int fjmRecoverLocalMsg(const char *bootHost, const char *bootFile, int listOnly,
                       fjmResolveFunc resolve, fjmReportFunc report, int *several);
/* The same ending of dead transactions at the lock server lockHost of
 * another partition of the boot file's federation, whose journal
 * directory is journalHost::journalDir (empty: only the boot partition's
 * journal directory is read). A transaction is ended there when its
 * process of this host is gone and no journal of either directory names
 * it; while a journal or a directory cannot be read, only read-only ones.
 * A server that cannot be reached is passed over without a signal. 2000
 * when one was ended, 2001 when none (or no lock client runs), 0 after a
 * signal. */
int fjmEndDeadTransactionsAt(const char *bootHost, const char *bootFile, const char *lockHost,
                             const char *journalHost, const char *journalDir);
int fjmRecoverLocal(const char *bootHost, const char *bootFile, int listOnly,
                    fjmResolveFunc resolve);
int fjmServerRecoverFD(const char *bootHost, const char *bootFile, uint32_t partition, int force);
int fjmServerReclaimLocks(const char *bootHost, const char *bootFile, uint32_t partition,
                          fjmLockFunc lock, fjmBeginFunc begin);
int fjmNukeJournals(const char *bootHost, const char *bootFile);
int fjmResetRecLock(const char *bootHost, const char *bootFile);

/* The recovery lock of a journal directory: 2000, or 0 (3609 held by a
 * live recovery, 3608 the file could not be made or written). A lock file
 * left by a recovery that died is taken over after warning 3617. Releasing
 * removes the file, and lets go of the lock when this thread holds it:
 * 2000, 2001 (3610) when there is no file, 0 (3608). */
int fjmTakeRecoveryLock(const char *host, const char *directory, uint32_t tid);
int fjmReleaseRecoveryLock(const char *host, const char *directory);

/* Reports the resources one journal names (levels 1 and 2); 4020 at the
 * end of the journal, 4000 for an empty one, 0 on failure. */
int fsmLogLockReclaim(const char *journalHost, const char *journalPath, uint32_t partition,
                      fjmLockFunc lock);

#ifdef __cplusplus
}
#endif

#endif
