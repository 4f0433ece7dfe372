/*
 * fls_tidtbl: the lock server's transaction table.
 *
 * 1032 slots allocated once; ids hash into slots 0 to 1030 by the server
 * counter in their high 16 bits, probing home, home+1, home+1+3, ... (steps
 * 1, 3, 5, ..., wrapping past slot 1030). A slot is never used (0), deleted
 * and reusable (1), or in use (2); a never-used slot ends every search, so a
 * search for an id passes over deleted slots to reach an id placed further
 * along its path. Left alone, every slot would be deleted once the server
 * had served as many transactions as it has slots, and every search for an
 * id not in the table (each begin makes one) would walk its whole path. So
 * every flsTidPurgeInterval deletions the deleted marks are rebuilt: only
 * the slots not in use on the path from an id's home to the slot it holds
 * stay deleted, the others become never used again (flsTidPurgeDeleted).
 * Slots in use never move.
 *
 * Each slot in use holds one transaction (or the owner entry of a user's
 * reservations, id below 65536): who began it, the partitions through which
 * it is active, its granted requests (newest first, doubly linked through
 * Req.transNext/transPrev) and its waiting requests (newest first, singly
 * linked through Req.transNext). Beside the slots, the federated-database
 * file name (at most 19 characters) and client host name (at most 255) of
 * each slot.
 *
 * Locking: none; everything runs under the server mutex.
 */
#ifndef FV_LOCKSERVER_FLS_TIDTBL_H
#define FV_LOCKSERVER_FLS_TIDTBL_H

#include <stdint.h>

#include "lockserver/fls_locktable.h"

extern "C" {

enum {
    flsTidSlots = 1032,     /* allocated; listings walk them all */
    flsTidHashSlots = 1031, /* reached by hashing */
    flsFdNameSize = 20,
    flsTidHostSize = 256,
    flsLfdListInitial = 20,
    flsTidPurgeInterval = 256 /* deletions between two rebuilds of the deleted marks */
};

typedef enum flsSlotState {
    flsSlotNeverUsed = 0,
    flsSlotDeleted = 1,
    flsSlotInUse = 2
} flsSlotState;

typedef struct TidTblEntry {
    uint32_t tid;
    Req *grantedHead;
    Req *waitingHead;
    uint32_t userId;
    uint32_t federationId;
    uint32_t processId;
    uint16_t machineType;
    uint8_t readOnly;     /* 1 from begin until an flmC or flmX grant */
    uint32_t state;       /* flsSlotState */
    uint16_t lfdCapacity; /* 0 after a failed growth: insertions refused */
    uint16_t lfdUsed;     /* elements used (high-water mark) */
    uint16_t lfdCount;    /* partition ids present */
    uint16_t lfdCursor;
    uint16_t *lfdList; /* 0 marks a free element */
} TidTblEntry;

typedef struct TidTbl {
    TidTblEntry slot[flsTidSlots];
    char fdName[flsTidSlots][flsFdNameSize];
    char hostName[flsTidSlots][flsTidHostSize];
    uint32_t deletionsSincePurge; /* flsSlotDelete calls since the last rebuild */
} TidTbl;

/* Every slot never used with an empty partition list of capacity 20.
 * 1 on success; 0 when a list cannot be had (what was made is freed). */
int flsTidTblInit(TidTbl *tids);
void flsTidTblFree(TidTbl *tids);

/* 200 (flmRcSfnd) found, 201 (flmRcSfree) a free slot (the first deleted
 * one passed, else the never-used one that ended the search), 202
 * (flmRcSfull) none, 203 (flmRcIntnlHashErr) a slot in a bad state; *slot
 * names the slot for 200, 201 and 203. */
uint32_t HashTidTbl(const TidTbl *tids, uint32_t tid, uint32_t *slot);
/* The id's home slot. */
uint32_t flsHomeSlot(uint32_t tid);
int chkTid(const TidTbl *tids, uint32_t tid);
/* The id is in the table and the partition in its list. */
int chkTidApid(const TidTbl *tids, uint32_t tid, uint32_t partition);
/* The slot in use by tid, or -1. */
int flsSlotOf(const TidTbl *tids, uint32_t tid);

/* Takes a free slot for tid: in use, empty lists, no partitions, no client
 * details. */
void flsSlotTake(TidTbl *tids, uint32_t slot, uint32_t tid);
/* Marks the slot deleted with empty lists and no partitions; every
 * flsTidPurgeInterval-th call then rebuilds the deleted marks. Only the
 * states of slots not in use change, so slot numbers held elsewhere stay
 * valid. */
void flsSlotDelete(TidTbl *tids, uint32_t slot);
/* Rebuilds the deleted marks: every deleted slot becomes never used, then
 * every slot not in use on the probe path from an id's home to the slot it
 * holds is marked deleted, so that each id in the table is still found and
 * a search for any other stops at the first slot no such path crosses. */
void flsTidPurgeDeleted(TidTbl *tids);

/* ---- Partition lists ------------------------------------------------------- */

void ll_init_lfd_list(TidTbl *tids, uint32_t slot);
/* Empties the list (used, count and cursor 0); the capacity stays. */
void ll_clear_lfd_list(TidTbl *tids, uint32_t slot);
/* Copies capacity, count, used and the elements; 0 when memory runs out. */
int ll_copy_lfd_list(TidTbl *tids, uint32_t from, uint32_t to);
int ll_lfd_list_member(const TidTbl *tids, uint32_t slot, uint32_t partition);
/* 0 (refused) when the capacity is 0 or the id is present; reuses the
 * first free element, else appends, doubling the capacity when full. */
int ll_lfd_list_insert(TidTbl *tids, uint32_t slot, uint32_t partition);
/* 1 when the id was present and is now gone. */
int ll_lfd_list_delete(TidTbl *tids, uint32_t slot, uint32_t partition);
uint32_t ll_lfd_list_size(const TidTbl *tids, uint32_t slot);
void ll_lfd_list_init_iter(TidTbl *tids, uint32_t slot);
/* The next partition id, 0 at the end (the cursor is then reset). */
uint32_t ll_lfd_list_iter_next(TidTbl *tids, uint32_t slot);

/* ---- The transaction's requests ----------------------------------------- */

/* Puts a granted request at the head of its owner's granted list, entering
 * the owner in a free slot when it is not in the table; stores the slot in
 * the request. 0; 8 (flmRcTidTblFull) when no slot is free; 203 for a slot
 * in a bad state. */
uint32_t AddToRwst(TidTbl *tids, Req *request);
/* Unlinks a granted request from its owner's list; an owner left with no
 * granted request loses its slot (deleted). */
void RmFrRwst(TidTbl *tids, Req *request);
/* Pushes a waiting request on its slot's waiting list. */
void flsWaitingPush(TidTbl *tids, uint32_t slot, Req *request);
/* Unlinks a waiting request from its slot's waiting list. */
void wqDelTid(TidTbl *tids, Req *request);

}  // extern "C"

#endif
