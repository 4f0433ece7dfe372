/*
 * fls_query: what the lock server answers besides granting locks.
 *
 * The lock status of every transaction (in pages of at most 50 entries
 * with a continuation position), the waiters, the holders that block a
 * waiting transaction, the transactions and the read-only transactions,
 * the version numbers other holders of a container use, the server's
 * identity and clock, the connection handshake, whether the server may be
 * killed, and the replica view protocol, which is passed to the view table
 * (storage/fvp_viewtable.h).
 *
 * Replies may point into server memory: the lock-status entries into the
 * caller's flsLsTbl and the slots' names, the owner lists' names into the
 * transaction table, the identity texts into static texts, a view into
 * the view table. They stay valid until the next request; whoever keeps
 * them longer (the in-process connection) copies them.
 *
 * Every function runs under the server mutex.
 */
#ifndef FV_LOCKSERVER_FLS_QUERY_H
#define FV_LOCKSERVER_FLS_QUERY_H

#include <stdint.h>

#include "lockserver/fls_server.h"
#include "transactions/flm_proto.h"

extern "C" {

enum {
    flsLsTblSize = 50, /* entries of one lock-status or waiter reply */
    /* Words of a lock-status request (flmLockStatArg). */
    flsLockStatRelOp = 1, /* must be 0 */
    flsLockStatWanted = 3,
    flsLockStatPosition = 4,
    /* Words of a lock-status entry (flmLockStatEntry.words). */
    flsLsUserId = 0,
    flsLsProcessId = 1,
    flsLsMachine = 2,
    flsLsTid = 3,
    flsLsPartition = 4,
    flsLsReadOnly = 5,
    flsLsLevel = 6,
    flsLsId0 = 7, /* ids 0 to 3 in words 7 to 10 */
    flsLsVersionUsage = 12,
    flsLsMode = 13,
    flsLsRequestTime = 14,
    /* Words of an owner list's head (flmRsrcOwnerLst.words). */
    flsOwnersStatus = 0,
    flsOwnersLevel = 1,
    flsOwnersId0 = 2, /* ids 0 to 3 in words 2 to 5 */
    flsOwnersMode = 7,
    /* Flags of the identity's machine word (bits 16 to 23). */
    flsServerInProcess = 1,
    flsServerStopping = 2
};

/* The server-owned entries of lock-status and waiter replies. */
typedef struct flsLsTbl {
    flmLockStatEntry entries[flsLsTblSize];
} flsLsTbl;

/* The granted locks of every transaction, slot by slot, from the position
 * (slot in the high 16 bits, locks of that slot already reported in the
 * low 16): at most min(word 3, 50) entries; the next position is where the
 * page stopped inside a slot's list, else the next slot in use, else 0.
 * 7 for a slot of 1032 or more, 6 for a non-zero word 1. */
void flsgetlockstat2_7s(flsServer *server, flsLsTbl *table, const flmLockStatArg *request,
                        flmLockStat *result);
/* One entry per waiting transaction (its newest waiting request), at most
 * 50 (the first 50 slots that wait); position 0. */
void flsgetwaiters2_7s(flsServer *server, flsLsTbl *table, const flmLockStatArg *request,
                       flmLockStat *result);
/* The holders of the resource the transaction (word) waits for: the
 * resource and mode in the head, one owner per granted request. 27 not
 * waiting; 15 nobody holds it; 9 a holder not in the table; 8 more owners
 * than the list holds. */
void flsgetrsrcowners2_7s(flsServer *server, const flmRsrcOwnersArg *request,
                          flmRsrcOwnerLst *result);
/* One owner per partition of the transaction (word), or of every
 * transaction for 0. 15 unknown transaction; 8 more than the list holds
 * (those that fit are listed). */
void flsgettransinfo2_7s(flsServer *server, const flmRsrcOwnersArg *request,
                         flmRsrcOwnerLst *result);
/* The same for every read-only transaction of the federation (head word
 * 2 of the request), or for every one of its transactions when head word
 * 0 is flmListEveryTrans. */
void flsgetreadonlytransinfo_7s(flsServer *server, const flmProtBeginTransArg *request,
                                flmRsrcOwnerLst *result);
/* {0, the wall clock in seconds}. */
void flssystime_7s(flsServer *server, const flm_sys_time_arg *request, flm_sys_time_t *result);
/* Status 0, machine type 23 with the flags (in process, stopping), process
 * and user ids, the version text and the user name; no program name. */
void flsserverid_7s(flsServer *server, int inProcess, const flm_sys_time_arg *request,
                    flmServerIDStat *result);
/* Makes the tables on first use; protocol level 3 with its check word; 21
 * when the client's level is not 12, 13 when the tables cannot be made. */
void flsinitconn_7s(flsServer *server, const flmInitConnArg *request, flmInitConnStat *result);
/* 0 when no transaction of another process or host is active; else 28.
 * The owners of reservations do not count: reservations outlive the
 * server by design. */
uint32_t flsCanKill(const flsServer *server);
/* The version numbers the other holders of the resource recorded, a run
 * of equal numbers once, then 0 when some holder recorded none. */
void flsGetVersionList_s(flsServer *server, const flmGetVersionListRequest *request,
                         flmVersionList *result);

/* ---- View protocol: status 0, the view table's answer in the second word -- */

void flsvpcreatefile_7s(flsServer *server, const flmVpCreateFileRequest *request,
                        flmVpRetval *result);
void flsvpdeletefile_7s(flsServer *server, const flmVpViewIdRequest *request, flmVpRetval *result);
/* The view (the table's own) only for the answers 0 and 2. */
void flsvpgetview_7s(flsServer *server, const flmVpGetViewRequest *request,
                     flmVpGetViewRetval *result);
void flsvpnewinvite_7s(flsServer *server, const flmVpViewIdRequest *request,
                       flmVpGetViewRetval *result);
void flsvpcommitinvite_7s(flsServer *server, const flmVpCommitInviteRequest *request,
                          flmVpRetval *result);
void flsvpabortinvite_7s(flsServer *server, const flmVpViewIdRequest *request, flmVpRetval *result);
void flsvpcheckviewid_7s(flsServer *server, const flmVpViewIdRequest *request, flmVpRetval *result);
void flsvpupdatesync_7s(flsServer *server, const flmVpViewArgRequest *request, flmVpRetval *result);

}  // extern "C"

#endif
