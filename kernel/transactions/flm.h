/*
 * flm: the lock client.
 *
 * What the storage manager, the administration programs and the lock
 * servers call to talk to a lock server: begin and end a lock-server
 * transaction in a partition, lock, unlock, reserve, release and probe
 * lists of resources, read and release container timestamps, downgrade,
 * read and set the server clock, register a federated database, query lock
 * status and owners, resynchronise images, keep the view tables of
 * replicated databases, shut a server down, and count what was sent.
 *
 * Every operation works on a server handle (flmGetConn), checks its
 * arguments, fills the session's request, runs one exchange per message on
 * the handle's connection (flm_conn.h) and returns 0 or a result code
 * (flm_proto.h). It signals nothing itself: the caller reports a code with
 * flmSignalError where it must. Small results come back by value; the
 * query results are records in the session's lock-client block, valid
 * until the next call of the same query in the session.
 *
 * Order of the checks of the operations that send locks: no connection
 * (flmRcInvSrvrHndl); bypass (success, nothing sent, nothing counted); no
 * server handle open in the session (flmRcInvTransId; lock, lock1 and
 * probe also for a transaction id of 65535 or less); entry by entry a mode
 * above the highest (flmRcInvLockMode) before a level above 4
 * (flmRcInvResrcType); no entries (success, nothing sent); for lock and
 * lock1 a wait neither 0 nor flmWaitForever and above flmMaxWait
 * (flmRcInvReqCtrl). A failed exchange gives flmRcCommErr.
 *
 * Bypass (no-lock mode) is a per-session flag: flmBypass sets it, flmResume
 * clears it.
 *
 * Concurrency: per session; a session is used by one thread at a time, so
 * nothing here locks.
 */
#ifndef FV_TRANSACTIONS_FLM_H
#define FV_TRANSACTIONS_FLM_H

#include <stdint.h>

#include "messaging/fnm_msg.h"
#include "storage/base/fsm_handle.h"
#include "storage/format/fvp_viewid.h"
#include "storage/format/fvp_viewtable.h"
#include "transactions/flm_conn.h"
#include "transactions/flm_proto.h"

extern "C" {

/* The storage manager's name for a server handle. */
typedef flmSrvrHndl flmConn;

/* Begin, register and connect: status, the transaction begun (begin only)
 * and the server handle, which is null unless the status is 0. */
typedef struct flmConnResult {
    int status;
    uint32_t tranId;
    flmSrvrHndl *conn;
} flmConnResult;
typedef flmConnResult flmBeginTransResult;
typedef flmConnResult flmInitConnResult;

/* Registered by the storage manager to hear of reconnections; no path of
 * the lock client calls it. */
typedef void (*flmReconnectCallback)(void);

/* Statistics: seventeen per-operation counters, the total of requests and
 * the version-list requests. */
enum {
    flmStatLock = 0,
    flmStatUnlock = 1,
    flmStatGetLockStat = 2,
    flmStatGetWaiters = 3,
    flmStatReleaseByUserId = 4,
    flmStatReserve = 5,
    flmStatRelease = 6,
    flmStatInit = 7,
    flmStatGetRsvOwners = 8,
    flmStatGetRsrcOwners = 9,
    flmStatTransInfo = 10,
    flmStatGetOCStat = 11,
    flmStatUnlockOC = 12,
    flmStatEndTrans = 13,
    flmStatDownGrade = 14,
    flmStatProbeTrans = 15,
    flmStatProbe = 16,
    flmStatTotal = 17,
    flmStatVersionList = 18,
    flmStatCount = 19
};

/* ---- Process and session ------------------------------------------------------- */

/* Once per process: starts the session manager, error handling and file
 * access, and registers the lock client's session block. */
void flmProcessInit(void);

/* No-lock mode of the session: set, clear, and whether it is clear. */
void flmBypass(void);
void flmResume(void);
int flmActive(void);

void flmRegisterReconnectCallback(flmReconnectCallback callback);

/* Copies the flmStatCount counters, in index order. */
void flmGetStats(uint32_t counters[flmStatCount]);
/* Prints the statistics on standard output. */
void flmStatus(void);

/* ---- Connections and handles ------------------------------------------------- */

/* A server handle on the session's connection to host (made and opened
 * as needed); null when the connection cannot be opened. */
flmSrvrHndl *flmGetConn(const char *host, uint32_t partition);
/* The handle without the session's count of open handles. */
flmSrvrHndl *flmCreateConnInt(const char *host, uint32_t partition);
/* Ends the handle and keeps its connection cached and open. Null ignored. */
void flmTermConn(flmSrvrHndl *handle);
/* Ends the handle; the last user also closes and uncaches the connection. */
void flmCloseConn(flmSrvrHndl *handle);
/* Drops the handle's use of its connection and frees it, leaving the
 * session's count of open handles alone. */
void flmNukeConn(flmSrvrHndl *handle);

/* The handshake on host in partition 0 (errors reported as they occur). */
flmConnResult flmInitConn(const char *host);
/* Whether a lock server answers the handshake on host. */
int flmIsLSActive(const char *host);
/* Public: whether a lock server runs on host (null: this host). */
int fvCheckLS(const char *host);

/* The server's identity; flmRcIncompatible below protocol level 3. */
int flmServerID(flmServerIDStat *result, flmSrvrHndl *handle);
void flmFreeServerID(flmServerIDStat *result);

/* Shuts the server on host down (force: even with active transactions). */
int flmKillLockServer(const char *host, int force);
int flmKillLS2(flmSrvrHndl *handle, int force);
/* The server's clock in seconds; 0 without a connection or on failure. */
uint32_t flmSysTime(flmSrvrHndl *handle);

/* ---- Transactions ---------------------------------------------------------------- */

flmConnResult flmBeginTrans(const flmBeginTransFDArg *request);
flmConnResult flmBeginTransLFD(const flmBeginTransLFDArg *request);
/* Register the federated database (recovered automatically by the
 * server) or announce it without recovery. */
flmConnResult flmRegisterFD(const flmBeginTransLFDArg *request);
flmConnResult flmNoRecoverFD(const flmBeginTransLFDArg *request);

/* End the transactions of arg; the handle is ended whatever the outcome
 * (unless count is 0). The server's time is in timestamp[1]. */
flmTmStmpInfo flmEndTrans(flmEndTransArg *arg, flmSrvrHndl *handle);
flmTmStmpInfo flmEndTransLFD(const flmEndTransArg *arg, flmSrvrHndl *handle);
flmTmStmpInfo flmDownGrade(const flmEndTransArg *arg, flmSrvrHndl *handle);
/* The server clock, read or set, in timestamp[0] and timestamp[1]. */
flmTmStmpInfo flmGetLSTime(const flmLSTimeArg *arg, flmSrvrHndl *handle);
flmTmStmpInfo flmSetLSTime(const flmLSTimeArg *arg, flmSrvrHndl *handle);
/* 0 when the transaction exists at the server, flmRcInvTransId when not. */
int flmProbeTrans(uint32_t tranId, flmSrvrHndl *handle);

/* ---- Locks ---------------------------------------------------------------------- */

/* partition 0 and a null view: an unreplicated database. */
int flmLock(const flmLockArg *arg, flmSrvrHndl *handle);
/* In batches of flmBatchSize; a refused batch releases the entries granted
 * before it and returns the refusing status. */
int flmLockVp(const flmLockArg *arg, flmSrvrHndl *handle, uint32_t partition,
              const fvpViewArg *view);
/* One entry; with timestamp, also the container timestamp of its resource. */
int flmLock1(uint32_t tranId, uint32_t wait, const flmReqEntry *entry, flmSrvrHndl *handle,
             uint32_t partition, const fvpViewArg *view, uint32_t *timestamp);
int flmUnLock(const flmLockArg *arg, flmSrvrHndl *handle);
int flmUnLockVp(const flmLockArg *arg, flmSrvrHndl *handle, uint32_t partition,
                const fvpViewArg *view);
/* Whether the locks could be granted now (flmRcCannotGrant when not). */
int flmProbe(const flmLockArg *arg, flmSrvrHndl *handle, uint32_t partition,
             const fvpViewArg *view);
/* Reservations of the session's user, kept by the server across
 * transactions. */
int flmReserve(const flmLockArg *arg, flmSrvrHndl *handle);
int flmRelease(const flmLockArg *arg, flmSrvrHndl *handle);
int flmReleaseByUserId(const flmIdList *users, flmSrvrHndl *handle);

/* The container timestamp of a resource (timestamp[1]). */
flmTmStmpInfo flmGetOCStat(const flmResrc *resource, flmSrvrHndl *handle);
flmTmStmpInfo flmGetOCStatVp(const flmResrc *resource, flmSrvrHndl *handle, uint32_t partition,
                             const fvpViewArg *view);
/* Releases all entries in one message; the first entry's timestamp. */
flmTmStmpInfo flmUnLockOC(const flmLockArg *arg, flmSrvrHndl *handle);
flmTmStmpInfo flmUnLockOCVp(const flmLockArg *arg, flmSrvrHndl *handle, uint32_t partition,
                            const fvpViewArg *view);

/* The version-usage numbers the other holders of a container recorded;
 * list is left alone in bypass. */
int flmGetVersionUsageList(const flmGetVersionListRequest *request, flmVersionList *list,
                           flmSrvrHndl *handle);

/* ---- Queries (results in the session's block) ------------------------------- */

flmLockStat *flmGetLockStat(const flmLockStatArg *arg, flmSrvrHndl *handle);
flmLockStat *flmGetWaiters(const flmLockStatArg *arg, flmSrvrHndl *handle);
flmRsrcOwnerLst *flmGetRsrcOwners(const flmRsrcOwnersArg *arg, flmSrvrHndl *handle);
flmRsrcOwnerLst *flmGetTransInfo(const flmRsrcOwnersArg *arg, flmSrvrHndl *handle);
/* fdId: the federation whose read-only transactions are listed. */
flmRsrcOwnerLst *flmGetReadOnlyTransInfo(const uint32_t *fdId, flmSrvrHndl *handle);
/* Every transaction of the federation, one owner per partition; a server
 * that lists only read-only ones answers those. */
flmRsrcOwnerLst *flmGetFederationTransInfo(const uint32_t *fdId, flmSrvrHndl *handle);
flmRsvOwners *flmGetRsvOwners(const flmRsvOwnersArg *arg, flmSrvrHndl *handle);
void flmFreeLockStat(flmLockStat *stat);
void flmFreeRsrcOwnerLst(flmRsrcOwnerLst *list);
void flmFreeRsvOwners(flmRsvOwners *owners);

/* ---- Resynchronisation ---------------------------------------------------------- */

int flmStartResync(const flmResyncArg *request, flmSrvrHndl *handle);
/* Sends nothing; 0. */
int flmCompleteResync(const flmResyncArg *request, flmSrvrHndl *handle);

/* ---- View tables of replicated databases ----------------------------------------- */

/* Each returns the view table's answer and stores the lock status in
 * *status: 0 in bypass (answer 0); flmRcInvSrvrHndl without a connection
 * and flmRcCommErr on a failed exchange, with the operation's failure
 * answer. */
int flmVpCreateFile(const fvpViewArg *view, unsigned partitionId, int synced, flmSrvrHndl *handle,
                    int *status);
int flmVpDeleteFile(const fvpViewId *id, unsigned partitionId, flmSrvrHndl *handle, int *status);
fvpNewInviteRetval flmVpNewInvite(const fvpViewId *proposal, unsigned partitionId,
                                  flmSrvrHndl *handle, int *status);
int flmVpAbortInvite(const fvpViewId *id, unsigned partitionId, flmSrvrHndl *handle, int *status);
fvpUpdateSyncRetval flmVpUpdateSync(const fvpViewArg *view, unsigned partitionId,
                                    flmSrvrHndl *handle, int *status);
int flmVpCommitInvite(const fvpViewArg *view, unsigned partitionId, int synced, flmSrvrHndl *handle,
                      int *status);
fvpGetViewRetval flmVpGetView(unsigned fdId, unsigned dbId, unsigned partitionId,
                              flmSrvrHndl *handle, int *status);
fvpCheckViewIdRetval flmVpCheckViewId(const fvpViewId *viewId, unsigned partitionId,
                                      flmSrvrHndl *handle, int *status);

} /* extern "C" */

#endif
