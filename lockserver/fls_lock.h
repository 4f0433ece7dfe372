/*
 * fls_lock: granting, releasing and waiting.
 *
 * A lock request names resources by level and ids; each entry is granted
 * level by level from the federated database (level 0) down to the entry's
 * own level, every ancestor taking the intention mode of the entry's mode
 * (fls_modes.h). A level is granted at once when its mode is compatible
 * with every other owner's granted mode (waiting requests are not
 * consulted); an owner asking again gets one more reference when its lock
 * already covers the mode, else its lock converts. A level that conflicts
 * either refuses the request (no wait) or queues it on that resource: the
 * remaining levels are locked when the queue grants it, and its
 * destination (fls_server.h) then gets the final status.
 *
 * Rules every path keeps:
 * 1. A request that fails leaves its transaction holding what it held
 *    before: every level it took is given back, references and converted
 *    modes alike, for every entry of the request.
 * 2. A queued request holds exactly the levels below the one it waits at;
 *    when its wait fails or expires those levels are given back as in 1.
 *    A wait withdrawn by the transaction's next request keeps them.
 * 3. A queue is processed from its head whenever its resource's holders
 *    weaken (a release, an end, a downgrade) or a queued request leaves it;
 *    processing stops at the first request that still conflicts.
 * 4. A request that waits without limit has out-edges in the waits-for
 *    graph exactly while it is queued; an entry whose holders change
 *    rebuilds its waiters' edges.
 * 5. Only requests that carry one entry wait.
 *
 * Partition words of 0 stand for 65535. Every function runs under the
 * server mutex.
 */
#ifndef FV_LOCKSERVER_FLS_LOCK_H
#define FV_LOCKSERVER_FLS_LOCK_H

#include <stdint.h>

#include "lockserver/fls_server.h"
#include "storage/format/fvp_viewid.h"
#include "transactions/flm_proto.h"

extern "C" {

/* A request's partition word as its reference counts and partition lists
 * know it: 65535 for 0. */
static inline uint32_t flsPartitionOf(uint32_t word) {
    return word ? word : uint32_t(flmNoPartition);
}

/* ---- Granting (lock2, lock1, probe) ------------------------------------- */

/* Grants every entry of the request in order. 0 all granted; 199
 * (flmRcWaiting) queued (the destination gets the final status later); or
 * the refusal: 1 conflict without wait, 2 a waiting request with more than
 * one entry, 18 unknown transaction or partition, 31 to 35 a view-check
 * refusal, 11, 3, 4, 8, 13, 15, 22. In probe mode nothing is granted, no
 * view is checked and nothing waits: 0 says the request could be granted
 * now. Withdraws the transaction's waiting requests first. */
uint32_t flsDoLock(flsServer *server, const flmProtLockArg *request,
                   flsLockResultDestination *destination, int probe);
/* flsDoLock; unless the result is 199 or there is no destination, hands the
 * result to the destination and returns what that gives (14 when it could
 * not deliver). */
uint32_t flslock2_7sr(flsServer *server, const flmProtLockArg *request,
                      flsLockResultDestination *destination);
void flsprobe_7s(flsServer *server, const flmProtLockArg *request, flmStat *result);
/* Grants one level of key in mode for the request's owner. 0; 1 conflict;
 * 4, 8, 13. *previousMode (when given) receives the mode the owner's lock
 * had when this grant converted it, else flsNoMode, so that a request that
 * fails later can put it back. *slot (when given) receives the owner's
 * slot when a new request was made. */
uint32_t flsLockOneLvl(flsServer *server, const flsuResrc *key, uint32_t level, uint32_t mode,
                       const flmProtLockArg *request, int probe, uint32_t *slot,
                       uint32_t *previousMode);
/* Locks the levels `first` to the entry's own level of the entry's
 * resource, each in its mode of `modes` (initModeArray), for the request's
 * owner; a level that conflicts queues the request there (flsWait) unless
 * probing. undo[level] receives each level's previous mode (as
 * flsLockOneLvl gives it) and *held the number of levels from 0 the request
 * now holds, which is what a failure must give back (UndoHiLock). 0, 199
 * (flmRcWaiting) queued, or the refusal. */
uint32_t flsLockLevels(flsServer *server, const flmProtLockArg *request, const flmReqEntry *entry,
                       const uint32_t *modes, uint32_t first, flsLockResultDestination *destination,
                       int probe, uint32_t *undo, uint32_t *held);
/* The owner holds a granted request on key at level. */
int isUpgrade(const flsServer *server, uint32_t tid, const flsuResrc *key, uint32_t level);
/* 0 when the partition word or the view id's first word is 0; otherwise
 * the view table's answer: 0 same view, 31 older, 32 newer, 33 not synced,
 * 34 unknown file, 35 anything else. */
uint32_t check_view_id(const fvpViewId *viewId, uint32_t partitionWord);
/* The outcome word of a lock record (fls_evmn.h) for one level's status,
 * and for a whole request's when it was not granted. */
uint32_t flsLevelOutcome(uint32_t status, int probe, uint32_t previousMode);
uint32_t flsRequestOutcome(uint32_t status);
/* The status, or 14 (flmRcCommErr) when the destination could not deliver. */
uint32_t flsSendResponse(flsServer *server, const flmProtLockArg *request,
                         flsLockResultDestination *destination, uint32_t status);
/* Records the entry's flag word as the version usage of the owner's lock
 * on the entry's resource; 15 (flmRcNotLocked) when it holds none. */
uint32_t flsDoUpdateVersionUsage(flsServer *server, const flmProtLockArg *request,
                                 const flmReqEntry *entry);
/* Gives back what a request took on levels count-1 down to 0 of key: a
 * level whose undo mode is flsNoMode loses one reference (its lock goes
 * with the last), any other first gets that mode back. Returns the status
 * of the last level given back. */
uint32_t UndoHiLock(flsServer *server, uint32_t tid, const flsuResrc *key, uint32_t partitionWord,
                    const uint32_t *undo, uint32_t count);

/* ---- Releasing (unlock2, end of transactions, latches, downgrade) ------- */

/* Releases every entry of the request, one reference of the entry's level
 * and of each ancestor; an entry of mode 10 records its flag word as the
 * version usage instead. 18 unknown transaction; the view check's code;
 * else the first non-zero status (5, 15, 3). */
void flsunlock2_7s(flsServer *server, const flmProtLockArg *request, flmStat *result);
/* Releases one reference on key's level and on each level below, stopping
 * at the first failure; 3 for a level above 3. */
uint32_t do_unlock(flsServer *server, const flsuResrc *key, uint32_t tid, uint32_t partitionWord);
/* Releases one reference of the owner's lock on key at level; the lock goes
 * with its last reference (and the entry with its last request). 0, or 5
 * (flmRcCannotUnLock) when the owner holds no reference for the partition. */
uint32_t flsUnLockOneLvl(flsServer *server, const flsuResrc *key, uint32_t level, uint32_t tid,
                         uint32_t partitionWord);
/* Ends each listed transaction in the record's partition (word 3; word 1
 * the end kind: 0 plain, 1 publishing, 2 latches only). A transaction
 * active through other partitions loses only this one; through its last
 * it releases every lock at once and leaves the table. 0, or 18 when a
 * transaction or partition was unknown (the others are still ended). */
uint32_t flsunlockbytransid_7sr(flsServer *server, const flmProtEndTransArg *request);
/* Releases the transaction's latches in the partition, as many times as
 * it holds each through that partition. */
uint32_t release_latches(flsServer *server, uint32_t tid, uint32_t partitionWord, uint32_t slot);
/* Downgrades every listed transaction's exclusive and update locks to the
 * mode of word 2 (flmS, flmR or flmC, else 11). 0 or 18. */
uint32_t flsxtoc_7sr(flsServer *server, const flmProtEndTransArg *request);
/* {flsxtoc_7sr, 0, server clock}. */
void flsdowngrade_7s(flsServer *server, const flmProtEndTransArg *request, flmTmStmpInfo *result);

/* Settles a transaction whose client process is known to be dead, as far
 * as the server can alone: its waits are withdrawn; a read-only one (it
 * never held flmC or flmX) has nothing to undo and ends at once, in every
 * partition; an update transaction gives back every lock that protects no
 * change of its (flmNL, flmIS, flmS, flmR) and keeps its update locks
 * (flmC, flmX) and the intention locks above them (flmIC, flmIX) until
 * the process that recovers its journal takes it over and ends it.
 * Entries left empty leave the table. The number of locks given back. */
uint32_t flsSettleDeadTransaction(flsServer *server, uint32_t tid);

/* ---- Waiting --------------------------------------------------------------- */

/* Queues the request at level in mode (the levels below it taken, with
 * their undo modes). 199 queued; 1 no wait, no destination, or another
 * transaction holds flmLastX on the federated database; 22 (flmRcDeadlock)
 * the wait would close a cycle; 13; 203 no entry at that level. */
uint32_t flsWait(flsServer *server, const flmProtLockArg *request, uint32_t level, uint32_t mode,
                 flsLockResultDestination *destination, int upgrade, const uint32_t *undo);
/* Queues a waiting request on the entry (at the front for an upgrade) and
 * on its transaction's waiting list. */
void wqAdd2(flsServer *server, Req *request, LkTblEntry *entry, uint32_t slot, int atFront);
/* Grants queued requests from the head until one still conflicts. */
void wqProc2(flsServer *server, LkTblEntry *entry);
/* Withdraws every waiting request of the transaction; each gets 1 unless
 * its destination answers the client whose request is being handled. */
void wqProcBlockedRq(flsServer *server, uint32_t tid);
/* Gives back the levels a queued request holds below the one it waits at. */
uint32_t flsUnLockAnc(flsServer *server, Req *request);
/* Ends a queued request whose time is up without telling its destination
 * (an in-process caller timing its own wait): off its queue, its
 * transaction and the time-out list, its lower levels given back, freed. */
void flsExpireWait(flsServer *server, Req *request);

/* ---- Time-outs of socket clients ----------------------------------------- */

/* Puts a queued request on the time-out list, expiring seconds from now. */
void tlInsert(flsServer *server, Req *request, uint32_t seconds);
/* Takes it off (nothing when it is not there). */
void tlDel(flsServer *server, Req *request);
Req *tlDelFirst(flsServer *server);
/* Expires every request whose time is up: each gets 1. */
void ckTimeout(flsServer *server);
/* Seconds to the next expiry (0 when due); -1 when nothing waits with a
 * limit. */
int setTimeout(const flsServer *server);
/* Replaces the request's wait by the seconds left (0 when past). */
void tlAdjTimeout(Req *request);

}  // extern "C"

#endif
