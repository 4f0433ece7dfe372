/*
 * fls_server: the lock server's state and the seams of its core.
 *
 * One flsServer holds everything the lock server knows: the lock table,
 * the transaction table, the waits-for graph, the server clock with the
 * container timestamps, the time-out list and the allotment counter. Every
 * operation of the core takes the server explicitly; the whole server runs
 * under one mutex, which its caller (the server loop or an in-process
 * connection) holds across each call, so nothing here locks.
 *
 * Two records of functions connect the core to the layers above it:
 * - flsLockResultDestination, where the final result of a lock request
 *   goes. A request that cannot be granted at once and may wait is queued,
 *   and its destination is told later from whichever request grants,
 *   refuses, withdraws or expires it. A destination embeds this record as
 *   its first member.
 * - flsRecoveryHooks, through which a begin or a registration asks that a
 *   federated database be recovered first (automatic recovery). Without
 *   hooks every federated database counts as recovered.
 */
#ifndef FV_LOCKSERVER_FLS_SERVER_H
#define FV_LOCKSERVER_FLS_SERVER_H

#include <stdint.h>

#include "lockserver/fls_clock.h"
#include "lockserver/fls_graph.h"
#include "lockserver/fls_locktable.h"
#include "lockserver/fls_tidtbl.h"
#include "transactions/flm_proto.h"

extern "C" {

typedef struct flsLockResultDestination flsLockResultDestination;
struct flsLockResultDestination {
    /* Delivers the final status of request (a queued request's header,
     * whose entries point at its one entry). 0 when delivered; anything
     * else makes the status 14 (flmRcCommErr). */
    int (*sendResult)(flsLockResultDestination *self, const flmProtLockArg *request,
                      uint32_t status);
    /* The client this destination answers: a withdrawn wait of the client
     * whose request is being handled gets no answer. */
    uintptr_t (*clientID)(const flsLockResultDestination *self);
    /* A limited wait begins (a socket destination puts the request on the
     * time-out list, tlInsert) and ends without expiring (tlDel). */
    void (*establishTimeout)(flsLockResultDestination *self, Req *request, uint32_t seconds);
    void (*cancelTimeout)(flsLockResultDestination *self, Req *request);
};

typedef struct flsRecoveryHooks {
    /* 1 when the federated database (federation id, partition id) has been
     * recovered since the server started, recovering it now when not; 0
     * when that failed. partition is the request's word (0: none, which
     * counts as recovered). fdName is the name the request gives (its boot
     * file, plain or "host::path"). */
    int (*ensureRecovered)(void *context, uint32_t fdId, uint32_t partition, const char *fdName);
    /* Counts it as recovered without recovering it. */
    void (*markRecovered)(void *context, uint32_t fdId, uint32_t partition);
    void *context;
} flsRecoveryHooks;

/* The database whose resynchronisation is in progress at this server
 * (fls_resync_flag); all zero when none. */
typedef struct flsResyncFlag {
    uint32_t fdId;
    uint32_t dbId;
    uint32_t partition;
} flsResyncFlag;

/* The tids begun while a resynchronisation runs: 64 at start, doubled
 * when full. A failed allocation empties it for good: every later
 * insertion fails. */
typedef struct flsResyncTidList {
    uint32_t *tids;
    uint32_t count;
    uint32_t capacity;
    uint8_t broken;
} flsResyncTidList;

enum { flsResyncTidListStart = 64 };

typedef struct flsServer {
    CLockTable lockTable; /* theTable */
    TidTbl tids;          /* TidTbl, flsTidFDName, flsTidHostName */
    flsGraph graph;
    flsClock clock;
    Req *timeouts;           /* limited waits of socket clients, by expiry */
    uint32_t allotCounter;   /* server part of the next transaction id */
    uint8_t initialised;     /* the tables exist (flsinitlockserver_7sr) */
    uint8_t autorec;         /* fls_autorec: recover before the first begin */
    uint8_t shutdownPending; /* fls_shutdown_pending: refuse new transactions */
    uintptr_t currentClient; /* currentRequestSock: who sent the request being handled */
    uint8_t clientRemote;    /* that client is of another host (the socket door says so) */
    flsRecoveryHooks recovery;
    flsResyncFlag resyncFlag;
    flsResyncTidList resyncTids;
    /* Slots whose locks on the database were dropped at the start of the
     * resynchronisation (the clean-up list). */
    uint8_t cleanup[flsTidSlots];
} flsServer;

/* A server with its clock at 1, an empty container-timestamp table and
 * automatic recovery on; its lock and transaction tables are made by the
 * first begin (flsinitlockserver_7sr). Null when memory runs out. */
flsServer *flsServerCreate(void);
/* Frees the server with every entry, request, edge and timestamp. Pending
 * destinations are not told. */
void flsServerDestroy(flsServer *server);

/* Makes the tables once: the lock table of 100003 bins, the transaction
 * table with its partition lists, the container-timestamp table when the
 * server could not make it. 0; 13
 * (flmRcMemAllocErr) when memory runs out, after signalling 3555 (lock or
 * transaction table) or 3500 (partition lists); the server then stays
 * uninitialised and the next call tries again. A missing container-
 * timestamp table is signalled (3555) and the server runs without one. */
int flsinitlockserver_7sr(flsServer *server);

/* The client whose request is being handled (the dispatcher sets it before
 * each request). */
void flsSetCurrentClient(flsServer *server, uintptr_t client);
/* The current client is of another host (set after flsSetCurrentClient,
 * which clears it): a request it makes never names what this host's
 * recovery runs on. */
void flsSetCurrentClientRemote(flsServer *server, int remote);
void flsSetRecoveryHooks(flsServer *server, const flsRecoveryHooks *hooks);

/* ---- Resynchronisation lists --------------------------------------------- */

/* An empty tid list of the starting size; 0 when memory ran out (the list
 * is then broken). */
int tl_init_resync_tid_list(flsServer *server);
/* Empties the tid list (a broken one stays broken). */
void tl_clear_resync_tid_list(flsServer *server);
/* 1 when tid is in the list or was added; 0 when the list refuses (a
 * broken list, or memory for a larger one ran out, which breaks it). A
 * tid already listed is not added twice. */
int tl_resync_tid_list_insert(flsServer *server, uint32_t tid);
int tl_resync_tid_list_member(const flsServer *server, uint32_t tid);
void clear_cleanup_tid_list(flsServer *server);
/* No resynchronisation: the flag zero, the tid list empty. */
void fls_reset_resync_flags(flsServer *server);
/* 1 while a resynchronisation of the federation through the partition
 * (its word, 0 for 65535) is in progress. */
int flsResyncActiveFor(const flsServer *server, uint32_t fdId, uint32_t partitionWord);

}  // extern "C"

#endif
