/*
 * fls_locktable: resource keys, lock-table entries, lock requests and their
 * per-partition reference counts.
 *
 * One LkTblEntry per locked or waited-for resource, found by its key in the
 * lock table (a hash_table of fls_hash.h whose node keys point at the key
 * inside each entry). An entry holds a doubly linked list of granted
 * requests and a singly linked FIFO of waiting ones. One Req per lock of
 * one owner (a transaction, or the user owning a reservation when the id is
 * below 65536) on one resource; a transaction that reaches the resource
 * through several autonomous partitions keeps one reference count per
 * partition, and the lock goes only when their total reaches zero.
 *
 * This module alone links and unlinks the entry's two lists and allocates
 * and frees entries and requests; the transaction-side links of a request
 * (fls_tidtbl.h), its time-out link and deadlock bookkeeping belong to the
 * modules that own those lists.
 *
 * Locking: none; everything runs under the server mutex.
 */
#ifndef FV_LOCKSERVER_FLS_LOCKTABLE_H
#define FV_LOCKSERVER_FLS_LOCKTABLE_H

#include <stdint.h>

#include "lockserver/fls_hash.h"
#include "transactions/flm_proto.h"

extern "C" {

/* The lock server's resource key: a level 0 to 3 and the low 16 bits of
 * the request's first four identifiers. A key of level N is identified by
 * ids 0 to N; the others are ignored by comparison and hashing. */
typedef struct flsuResrc {
    uint32_t level;
    uint16_t id[4];
} flsuResrc;

enum {
    flsLockTableBins = 100003, /* a prime: a busy server never rehashes */
    flsLockTableMaxLoad = 5,
    flsLevelRemoved = 4 /* the level of a cleared entry */
};
#define FLS_LOCK_TABLE_GROWTH 2.0

/* One partition's references of a request. */
typedef struct flsRefCnt {
    uint32_t partition;
    uint32_t count;
    struct flsRefCnt *next;
} flsRefCnt;

struct LkTblEntry;
struct flsLockResultDestination;

typedef struct Req {
    uint32_t tid;      /* owning transaction, or a reservation owner's user id */
    uint32_t mode;     /* granted mode; a waiter's: its request entry's mode */
    uint32_t waitMode; /* the level mode waited for (deadlock graph) */
    struct Req *grantedNext;
    struct Req *grantedPrev;
    struct Req *transNext;   /* the transaction's granted or waiting list */
    struct Req *transPrev;   /* the transaction's granted list */
    struct Req *queueNext;   /* the entry's wait queue */
    struct Req *timeoutNext; /* the server's time-out list */
    uint16_t reserved;
    struct LkTblEntry *entry;
    uint32_t slot;     /* the owner's transaction-table slot */
    uint32_t refTotal; /* sum of the per-partition counts */
    flsRefCnt *refCursor;
    flsRefCnt *refList;    /* newest first */
    uint32_t versionUsage; /* flag word recorded by a version-usage update */
    uint32_t grantTime;    /* server clock at the grant */
    uint32_t expiry;       /* a limited wait ends then (seconds since the epoch) */
    uint32_t requestTime;  /* wall clock when the wait began */
    /* A waiting request: the originating request's header, its one entry
     * copied into entryCopy (request.entries points there), the modes the
     * levels below the waited-for one had before this request converted
     * them (flsNoMode: taken afresh or covered), and where the result goes. */
    flmProtLockArg request;
    flmReqEntry entryCopy;
    uint32_t undo[4];
    struct flsLockResultDestination *destination;
} Req;

typedef struct LkTblEntry {
    uint32_t firstMode; /* mode of the request that made the entry */
    Req *grantedHead;
    flsuResrc resource;
    Req *grantedTail;
    Req *waitHead;
    Req *waitTail;
    uint32_t updateTime;         /* server clock of the last published flmC release
                              * or flmC/flmX downgrade; 0 when none */
    uint32_t lastExclusiveOwner; /* holder of flmLastX (level 0); 0 when none */
    /* While the wait queue is being processed the entry is pinned: a
     * release that empties it then leaves the removal to the unpin. */
    uint16_t pins;
    uint16_t removeWhenUnpinned;
} LkTblEntry;

/* The lock table. */
typedef struct CLockTable {
    hash_table table;
} CLockTable;

/* ---- Keys ------------------------------------------------------------------ */

/* The key of a request entry: its level word and the low 16 bits of its
 * first four identifiers. */
flsuResrc flsKeyOfEntry(const flmReqEntry *entry);
flsuResrc flsKeyOfResrc(const flmResrc *resource);
/* The same resource with another level (its ancestor at that level). */
flsuResrc flsKeyAtLevel(const flsuResrc *key, uint32_t level);
/* Three-way: different levels by level; a level above 3 is unequal (-1);
 * otherwise ids from the highest used down to id 0. */
int compare_resrc(const void *a, const void *b);
/* level 0: id 0; 1: id0 << 16 | id1; 2: id0 ^ (id1 << 16) ^ ((~id2 << 17) | id2);
 * 3: id 3; any other: 0xFFFFFFFF. */
uint32_t hash_resrc(const void *key, uint32_t size);
/* A level-2 resource whose id 2 is 0, 1 or at least 32767. */
int is_latch(const flsuResrc *key);

/* ---- The table ------------------------------------------------------------- */

/* 1 on success. */
int lock_table_init(CLockTable *lockTable, uint32_t bins);
/* The entry of key with its level replaced by level; made when absent
 * (all links and times 0). *stat: 200 (flmRcSfnd) found, 201 (flmRcSfree)
 * made, 13 (flmRcMemAllocErr) no memory (null returned). */
LkTblEntry *lock_table_find_or_add(CLockTable *lockTable, const flsuResrc *key, uint32_t level,
                                   uint32_t *stat);
LkTblEntry *lock_table_find(const CLockTable *lockTable, const flsuResrc *key, uint32_t level);
/* The request-entry form. */
LkTblEntry *lock_table_find_entry(const CLockTable *lockTable, const flmReqEntry *entry,
                                  uint32_t level);
/* Unlinks the entry, clears it (links 0, level 4) and frees it; an entry
 * still pinned is only marked and goes at its last unpin. */
void lock_table_remove_entry(CLockTable *lockTable, LkTblEntry *entry);
void flsEntryPin(LkTblEntry *entry);
/* Unpins; removes the entry when a removal waited for the unpin and the
 * entry is still empty. */
void flsEntryUnpin(CLockTable *lockTable, LkTblEntry *entry);
/* No granted and no waiting request. */
int flsEntryIsEmpty(const LkTblEntry *entry);
/* Number of non-empty bins. */
uint32_t get_number_of_lock_bins(const CLockTable *lockTable);
/* Number of entries. */
uint32_t flsLockTableCount(const CLockTable *lockTable);
/* Frees every entry with its granted and waiting requests, then the table. */
void flsLockTableFree(CLockTable *lockTable);

/* ---- Requests -------------------------------------------------------------- */

/* A zeroed request (null when memory runs out). */
Req *flsReqNew(void);
/* Frees the request with its reference list. */
void flsReqFree(Req *request);

/* Per-partition reference counts. */
void rf_init_ref_cnt(Req *request);
void rf_nuke_ref_cnt(Req *request);
int rf_ref_cnt_list_member(const Req *request, uint32_t partition);
uint32_t rf_get_ref_cnt(const Req *request);
/* -1 for no request, 0 when the partition is not listed. */
int rf_get_ref_cnt_for_lfd(const Req *request, uint32_t partition);
/* The most references one request holds: totals are handed back as int. */
enum { flsRefCountMax = 0x7FFFFFFF };
/* Adds one reference for the partition; the new total, -1 when memory runs
 * out or the total would pass flsRefCountMax (nothing is added then). */
int rf_ref_cnt_incr(Req *request, uint32_t partition);
/* Adds n references for the partition at once; the new total, -1 as for
 * rf_ref_cnt_incr (nothing is added then). */
int rf_ref_cnt_add(Req *request, uint32_t partition, uint32_t n);
/* Removes one; the new total, -1 when the partition is not listed or its
 * count is below 1. */
int rf_ref_cnt_decr(Req *request, uint32_t partition);
void rf_ref_cnt_init_iter(Req *request);
/* The next partition id in list order, 0 at the end. */
uint32_t rf_ref_cnt_iter_next(Req *request);

/* ---- The granted list ------------------------------------------------------ */

void flsGrantedPushHead(LkTblEntry *entry, Req *request);
void flsGrantedAppend(LkTblEntry *entry, Req *request);
/* Unlinks a granted request from its entry's granted list. */
void RmFrRgg(Req *request);
/* The owner's granted request on the entry, or null. */
Req *flsGrantedOf(const LkTblEntry *entry, uint32_t tid);

/* ---- The wait queue -------------------------------------------------------- */

/* Queues at the front (the tail changes only when the queue was empty) or
 * at the tail; the request's entry becomes this entry. */
void flsQueueInsert(LkTblEntry *entry, Req *request, int atFront);
Req *wqFirst2(const LkTblEntry *entry);
/* Removes and returns the head, or null. */
Req *wqDelFirst2(LkTblEntry *entry);
/* Takes a queued request off its entry's queue; 1 when it was there. */
int wqDel(Req *request);

}  // extern "C"

#endif
