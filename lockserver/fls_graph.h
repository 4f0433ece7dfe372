/*
 * fls_graph: the waits-for graph and the deadlock search.
 *
 * Only requests that wait without a time limit take part. Per transaction
 * slot the graph keeps out-edges (this transaction waits for the holder)
 * and in-edge records (who waits for this transaction, each pointing at the
 * waiter's out-edge), so that either end can be taken out without a search
 * of the whole graph. A search runs from the transaction about to wait: a
 * cycle reachable from it refuses its wait (the requester is always the one
 * refused).
 *
 * Invariants:
 * - Every out-edge has exactly one in-edge record at its holder's node, and
 *   every in-edge record points at a live out-edge of its waiter.
 * - A transaction has out-edges exactly while one of its requests waits
 *   without limit; they point at the holders of the waited-for resource
 *   whose modes conflict with the waited-for mode, and are rebuilt whenever
 *   that resource's holders change (dgAdjust2).
 * - Outside a search every node's cursor, marked and on-path flags are
 *   clear and the stack is empty.
 *
 * An inconsistency is signalled (fls_err.h) and the graph is left as it
 * was. Locking: none; everything runs under the server mutex.
 */
#ifndef FV_LOCKSERVER_FLS_GRAPH_H
#define FV_LOCKSERVER_FLS_GRAPH_H

#include <stdint.h>

#include "lockserver/fls_locktable.h"
#include "lockserver/fls_tidtbl.h"

extern "C" {

/* The waiter waits for holder. */
typedef struct flsDgEdge {
    uint32_t holder;
    uint32_t holderSlot;
    struct flsDgEdge *next;
} flsDgEdge;

/* At the holder's node: who waits for it, through which out-edge. */
typedef struct flsDgInEdge {
    flsDgEdge *edge;
    uint32_t waiter;
    uint32_t waiterSlot;
    struct flsDgInEdge *next;
} flsDgInEdge;

typedef struct flsDgNode {
    flsDgEdge *out;
    flsDgInEdge *in;
    flsDgEdge *cursor; /* search: the next out-edge to follow */
    uint8_t started;   /* search: cursor set from out */
    uint8_t marked;
    uint8_t onPath;
} flsDgNode;

typedef struct flsGraph {
    flsDgNode node[flsTidSlots];
    /* The search's path; no transaction is pushed twice in one search. */
    uint32_t stack[flsTidSlots];
    uint32_t depth;
} flsGraph;

/* Adds an out-edge from the waiter to every other holder of a granted
 * request on the entry whose mode conflicts with mode. */
void dgAddWaiter2(flsGraph *graph, const TidTbl *tids, uint32_t waiter, const LkTblEntry *entry,
                  uint32_t mode);
/* Removes every out-edge of the waiter with its in-edge record. */
void dgDelWaiter(flsGraph *graph, const TidTbl *tids, uint32_t waiter);
/* At the end of a transaction: removes every edge pointing at it. */
void dgDelLock(flsGraph *graph, const TidTbl *tids, uint32_t tid);
/* Points the out-edges of every request waiting without limit on the entry
 * at the entry's current holders. */
void dgAdjust2(flsGraph *graph, const TidTbl *tids, const LkTblEntry *entry);
/* 1 when a cycle is reachable from the waiter. */
int dgCkDeadlock(flsGraph *graph, const TidTbl *tids, uint32_t waiter);
/* A slot that leaves the table: every edge from and to it goes. */
void flsDgForgetSlot(flsGraph *graph, uint32_t slot);
/* Number of out-edges of a transaction (0 when unknown). */
uint32_t flsDgOutDegree(const flsGraph *graph, const TidTbl *tids, uint32_t tid);
/* Frees every edge. */
void flsGraphFree(flsGraph *graph);

}  // extern "C"

#endif
