// The waits-for graph: edges kept at both ends, and the depth-first search
// for a cycle through the transaction about to wait.
#include "lockserver/fls_graph.h"

#include "lockserver/fls_err.h"
#include "lockserver/fls_evmn.h"
#include "lockserver/fls_modes.h"
#include "platform/fos.h"

namespace {

// The slot still belongs to tid (a slot may have been freed and reused
// since an edge was made).
bool slotHolds(const TidTbl *tids, uint32_t slot, uint32_t tid) {
    // The range test comes first because the slot number is used as an index. Comparing the tid as
    // well rejects a slot that is in use again for another transaction.
    return slot < flsTidSlots && tids->slot[slot].state == flsSlotInUse &&
           tids->slot[slot].tid == tid;
}

// Removes the in-edge record pointing at edge from the holder's node; false
// when there is none.
bool dropInRecord(flsGraph *graph, const flsDgEdge *edge) {
    // link addresses the pointer that leads to the current record, so the head of the list and a
    // later record are unlinked the same way.
    for (flsDgInEdge **link = &graph->node[edge->holderSlot].in; *link != nullptr;
         link = &(*link)->next) {
        flsDgInEdge *r = *link;
        if (r->edge != edge) continue;
        *link = r->next;
        fosFree(r);
        return true;
    }
    return false;
}

// Removes edge from the waiter's out-list; false when it is not there.
bool dropOutEdge(flsGraph *graph, uint32_t waiterSlot, const flsDgEdge *edge) {
    for (flsDgEdge **link = &graph->node[waiterSlot].out; *link != nullptr; link = &(*link)->next) {
        flsDgEdge *e = *link;
        if (e != edge) continue;
        *link = e->next;
        fosFree(e);
        return true;
    }
    return false;
}

// Removes all out-edges of a slot. The in-record goes before its edge is freed, since it is found
// through the edge's holderSlot.
void delWaiterAt(flsGraph *graph, uint32_t slot) {
    flsDgEdge *e = graph->node[slot].out;
    bool hosed = false;
    while (e != nullptr) {
        flsDgEdge *next = e->next;
        // Without its in-record nobody else points at the edge: freeing it
        // is safe, and the inconsistency is reported once.
        if (!dropInRecord(graph, e)) hosed = true;
        fosFree(e);
        e = next;
    }
    // The loop frees edges without unlinking them, so the head must be cleared before the list is
    // read again.
    graph->node[slot].out = nullptr;
    if (hosed) flsSignal(&flseDgDelWaiterHosed);
}

void delLockAt(flsGraph *graph, uint32_t slot) {
    flsDgInEdge *r = graph->node[slot].in;
    bool hosed = false;
    while (r != nullptr) {
        // The edge pointer is only compared with the waiter's list until a match is found, so a
        // stale one is not dereferenced.
        flsDgInEdge *next = r->next;
        // An edge not on its waiter's list is not freed: it may be gone.
        if (!dropOutEdge(graph, r->waiterSlot, r->edge)) hosed = true;
        fosFree(r);
        r = next;
    }
    graph->node[slot].in = nullptr;
    if (hosed) flsSignal(&flseDgDelLockHosed);
}

// The caller pushes only unmarked slots, so a search stacks each slot at most once and depth stays
// within flsTidSlots.
void push(flsGraph *graph, uint32_t slot) {
    flsDgNode &n = graph->node[slot];
    n.marked = 1;
    n.onPath = 1;
    n.started = 0;
    graph->stack[graph->depth++] = slot;
}

// Clears what the search set; visited lists every marked slot.
void dgReset(flsGraph *graph, const uint32_t *visited, uint32_t count) {
    // Resetting only visited slots keeps the cost proportional to the search. A mark left behind
    // would make the next search skip that slot.
    for (uint32_t i = 0; i < count; ++i) {
        flsDgNode &n = graph->node[visited[i]];
        n.cursor = nullptr;
        n.started = n.marked = n.onPath = 0;
    }
    graph->depth = 0;
}

}  // namespace

extern "C" {

// Adds one edge per granted request of another tid whose mode conflicts. Existing edges are not
// looked for, so a repeated call without dgDelWaiter would duplicate them.
void dgAddWaiter2(flsGraph *graph, const TidTbl *tids, uint32_t waiter, const LkTblEntry *entry,
                  uint32_t mode) {
    int ws = flsSlotOf(tids, waiter);
    if (ws < 0) {
        flsSignal(&flseDgAddWaiterNoWaiter);
        return;
    }
    for (const Req *g = entry->grantedHead; g != nullptr; g = g->grantedNext) {
        if (g->tid == waiter || modesCompatible(mode, g->mode)) continue;
        if (!slotHolds(tids, g->slot, g->tid)) {
            flsSignal(&flseDgAddWaiterNoHolder);
            return;
        }
        flsDgEdge *e = static_cast<flsDgEdge *>(fosMalloc(sizeof(flsDgEdge)));
        if (e == nullptr) {
            flsSignal(&flseDgAddWaiterNoMemory);
            return;
        }
        // Both records are allocated before either is linked, so a failed allocation cannot leave
        // an edge known at one end only.
        flsDgInEdge *r = static_cast<flsDgInEdge *>(fosMalloc(sizeof(flsDgInEdge)));
        if (r == nullptr) {
            fosFree(e);
            flsSignal(&flseDgAddWaiterNoMemory2);
            return;
        }
        e->holder = g->tid;
        e->holderSlot = g->slot;
        e->next = graph->node[ws].out;
        graph->node[ws].out = e;
        r->edge = e;
        r->waiter = waiter;
        r->waiterSlot = static_cast<uint32_t>(ws);
        r->next = graph->node[g->slot].in;
        graph->node[g->slot].in = r;
    }
}

void dgDelWaiter(flsGraph *graph, const TidTbl *tids, uint32_t waiter) {
    int ws = flsSlotOf(tids, waiter);
    if (ws < 0) {
        flsSignal(&flseDgDelWaiterNoWaiter);
        return;
    }
    delWaiterAt(graph, static_cast<uint32_t>(ws));
}

void dgDelLock(flsGraph *graph, const TidTbl *tids, uint32_t tid) {
    int slot = flsSlotOf(tids, tid);
    if (slot < 0) {
        flsSignal(&flseDgDelLockNoHolder);
        return;
    }
    delLockAt(graph, static_cast<uint32_t>(slot));
}

// Rebuilds the edges of the entry's waiters after its granted list or a granted mode changed.
// Waiters with a time limit are skipped. dgDelWaiter drops all out-edges of the tid, not just
// those for this entry.
void dgAdjust2(flsGraph *graph, const TidTbl *tids, const LkTblEntry *entry) {
    for (const Req *q = entry->waitHead; q != nullptr; q = q->queueNext) {
        if (q->request.waitTime != flmWaitForever) continue;
        dgDelWaiter(graph, tids, q->tid);
        dgAddWaiter2(graph, tids, q->tid, entry, q->waitMode);
    }
}

// Expects the waiter's edges to be in the graph already. With 1 waiting for 2, 2 for 3 and 3 for
// 1, a search from 1 stacks 1, 2, 3, then meets 1 on the path and returns 1. An unknown waiter
// gives 0.
int dgCkDeadlock(flsGraph *graph, const TidTbl *tids, uint32_t waiter) {
    int ws = flsSlotOf(tids, waiter);
    if (ws < 0) return 0;
    uint32_t visited[flsTidSlots];
    uint32_t count = 0;
    bool cycle = false;
    visited[count++] = static_cast<uint32_t>(ws);
    push(graph, static_cast<uint32_t>(ws));
    while (graph->depth > 0 && !cycle) {
        flsDgNode &top = graph->node[graph->stack[graph->depth - 1]];
        if (!top.started) {
            top.cursor = top.out;
            top.started = 1;
        }
        flsDgEdge *e = top.cursor;
        if (e == nullptr) {
            // The slot leaves the path but stays marked: nothing below it closed a cycle. If 1
            // waits for 2 and 3, and both wait for 4, the second arrival at 4 is neither a cycle
            // nor searched again.
            top.onPath = 0;
            graph->depth--;
            continue;
        }
        // The cursor moves on before the edge is judged; otherwise a skipped edge would be read
        // again forever.
        top.cursor = e->next;
        if (!slotHolds(tids, e->holderSlot, e->holder)) continue;
        flsDgNode &next = graph->node[e->holderSlot];
        if (next.onPath) {
            cycle = true;
            if (flsEvmnOn(fvlsEvmnDeadlockFirst)) {
                // The tid that closes the cycle, then the search path.
                flsEvmnDeadlockFirst(e->holder);
                for (uint32_t k = 0; k < graph->depth; ++k)
                    flsEvmnDeadlock(tids->slot[graph->stack[k]].tid);
            }
        } else if (!next.marked) {
            visited[count++] = e->holderSlot;
            push(graph, e->holderSlot);
        }
    }
    // Needed after a cycle too, when the stack still holds the path.
    dgReset(graph, visited, count);
    return cycle ? 1 : 0;
}

// Works on the slot number, so no tid lookup is needed, and clears both directions so that a later
// user of the slot inherits no edges.
void flsDgForgetSlot(flsGraph *graph, uint32_t slot) {
    delWaiterAt(graph, slot);
    delLockAt(graph, slot);
}

uint32_t flsDgOutDegree(const flsGraph *graph, const TidTbl *tids, uint32_t tid) {
    int slot = flsSlotOf(tids, tid);
    if (slot < 0) return 0;
    uint32_t n = 0;
    // Counts edges, so a holder with two edges counts twice.
    for (const flsDgEdge *e = graph->node[slot].out; e != nullptr; e = e->next) ++n;
    return n;
}

// Each edge is on one out-list and each in-record on one in-list, so walking both lists of every
// slot frees each once, with no need to unlink the other end.
void flsGraphFree(flsGraph *graph) {
    for (uint32_t s = 0; s < flsTidSlots; ++s) {
        for (flsDgEdge *e = graph->node[s].out; e != nullptr;) {
            flsDgEdge *next = e->next;
            fosFree(e);
            e = next;
        }
        for (flsDgInEdge *r = graph->node[s].in; r != nullptr;) {
            flsDgInEdge *next = r->next;
            fosFree(r);
            r = next;
        }
        graph->node[s] = flsDgNode{};
    }
    graph->depth = 0;
}

}  // extern "C"
