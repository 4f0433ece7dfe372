// Waiting: queueing a request, granting from a queue, withdrawing and
// expiring waits, and the time-out list of socket clients.
#include "lockserver/fls_evmn.h"
#include "lockserver/fls_lock.h"
#include "lockserver/fls_modes.h"
#include "platform/fos.h"

namespace {

uint32_t nowSeconds() { return static_cast<uint32_t>(fosClockSeconds()); }

// Divides waits into two kinds. An endless wait is entered in the wait graph and searched for
// deadlock; a limited one is not, and ends by its time-out at the latest.
bool waitsForever(const Req *q) { return q->request.waitTime == flmWaitForever; }

// A queued request leaves its queue and its transaction's waiting list,
// and its wait is taken out of the graph or of the time-out bookkeeping.
void detachWaiter(flsServer *s, Req *q, bool cancelTimeout) {
    // Undoes wqAdd2 and the graph or time-out entry made by flsWait. cancelTimeout is false when
    // the caller has already taken the request off the time-out list.
    wqDel(q);
    if (flsEvmnOn(fvlsEvmnWaitFailed)) flsEvmnWaitFailed(q);
    wqDelTid(&s->tids, q);
    if (waitsForever(q)) dgDelWaiter(&s->graph, &s->tids, q->tid);
    else if (cancelTimeout) q->destination->cancelTimeout(q->destination, q);
}

// Ends a queued request that failed at its level: what it took below is
// given back (rule 2), its destination is told when send is set, and the
// queue it left is processed (rule 3).
void endWait(flsServer *s, Req *q, bool send, uint32_t status) {
    LkTblEntry *entry = q->entry;
    // The pin keeps the entry for wqProc2 although giving back the levels may remove its last
    // user. The levels go back and the answer is sent before the request is freed, since both read
    // from it.
    flsEntryPin(entry);
    flsUnLockAnc(s, q);
    if (send) flsSendResponse(s, &q->request, q->destination, status);
    flsReqFree(q);
    wqProc2(s, entry);
    flsEntryUnpin(&s->lockTable, entry);
}

}  // namespace

extern "C" {

uint32_t flsWait(flsServer *s, const flmProtLockArg *r, uint32_t level, uint32_t mode,
                 flsLockResultDestination *destination, int upgrade, const uint32_t *undo) {
    // A request that may not wait, has nowhere to send a later answer or names no resource is
    // refused at once.
    if (r->waitTime == 0 || destination == nullptr || r->count == 0) return flmRcCannotGrant;
    // Nobody waits behind flmLastX.
    const LkTblEntry *fd = lock_table_find_entry(&s->lockTable, &r->entries[0], flmResrcFD);
    if (fd != nullptr && fd->lastExclusiveOwner != 0 && fd->lastExclusiveOwner != r->tranId)
        return flmRcCannotGrant;

    Req *q = flsReqNew();
    if (q == nullptr) return flmRcMemAllocErr;
    q->tid = r->tranId;
    q->mode = r->entries[0].mode;
    q->reserved = 0;
    q->requestTime = nowSeconds();
    // The request outlives this call, so the copied record must not keep pointing at the caller's
    // entries; it is redirected to entryCopy, and only the first entry waits.
    q->request = *r;
    q->request.viewId.host = nullptr;  // the caller's; not needed after the check
    q->entryCopy = r->entries[0];
    q->request.entries = &q->entryCopy;
    q->request.count = 1;
    // Levels before the blocked one were taken by this request and keep the mode to restore; the
    // rest hold nothing. Blocked at level 2, undo[0] and undo[1] are copied and the others become
    // flsNoMode.
    for (uint32_t k = 0; k < flsMaxLevels; ++k)
        q->undo[k] = k < level ? undo[k] : uint32_t(flsNoMode);
    q->destination = destination;

    uint32_t slot = 0;
    uint32_t rc = HashTidTbl(&s->tids, r->tranId, &slot);
    // A transaction blocked on its first lock may not be in the table yet, but its waiting list
    // needs a slot to hang from.
    if (rc == flmRcSfree) flsSlotTake(&s->tids, slot, r->tranId);
    else if (rc != flmRcSfnd) {
        flsReqFree(q);
        return rc;
    }
    flsuResrc key = flsKeyOfEntry(&q->entryCopy);
    LkTblEntry *entry = lock_table_find(&s->lockTable, &key, level);
    if (entry == nullptr) {
        flsReqFree(q);
        return flmRcIntnlHashErr;
    }
    if (r->waitTime == flmWaitForever) {
        q->waitMode = mode;
        // The wait enters the graph before the search so that a cycle it closes can be found. If
        // T1 holds A and waits for B, and T2 holds B and asks for A, T2 gets flmRcDeadlock and T1
        // goes on waiting. The request is not queued yet, so only the graph and the record need
        // undoing.
        dgAddWaiter2(&s->graph, &s->tids, r->tranId, entry, mode);
        // The search reports its own records inside the lock request's.
        flsEvmnSaved saved;
        if (flsEvmnActive) flsEvmnSave(&saved);
        const int cycle = dgCkDeadlock(&s->graph, &s->tids, r->tranId);
        if (flsEvmnActive) flsEvmnRestore(&saved);
        if (cycle) {
            dgDelWaiter(&s->graph, &s->tids, r->tranId);
            flsReqFree(q);
            return flmRcDeadlock;
        }
    } else {
        q->expiry = q->requestTime + r->waitTime;
        destination->establishTimeout(destination, q, r->waitTime);
    }
    wqAdd2(s, q, entry, slot, upgrade);
    return flmRcWaiting;
}

// The entry's queue sets the order of granting; the slot's waiting list lets wqProcBlockedRq find
// a transaction's waits. A request must leave both together.
void wqAdd2(flsServer *s, Req *request, LkTblEntry *entry, uint32_t slot, int atFront) {
    flsQueueInsert(entry, request, atFront);
    flsWaitingPush(&s->tids, slot, request);
}

// Grants from the head until one request still conflicts, so nobody overtakes it. Each request is
// locked at this level, taken off the queue, then carried on through the deeper levels, where it
// may be granted, fail or wait again.
void wqProc2(flsServer *s, LkTblEntry *entry) {
    // Runs inside releases and other requests: whatever record they are
    // building is kept across the records of the requests granted here.
    flsEvmnSaved saved;
    if (flsEvmnActive) flsEvmnSave(&saved);
    flsEntryPin(entry);
    const uint32_t level = entry->resource.level;
    // The head is read afresh each turn because the calls below can change this queue.
    while (Req *q = wqFirst2(entry)) {
        const flmReqEntry &re = q->entryCopy;
        const uint32_t ancestor = flsAncestorMode(re.mode);
        // A mode without an ancestor mode is invalid; the request still leaves the queue below and
        // is answered with that status.
        uint32_t rc = ancestor == flmNL ? uint32_t(flmRcInvLockMode) : uint32_t(flmRcOK);
        uint32_t undo[flsMaxLevels];
        for (uint32_t k = 0; k < flsMaxLevels; ++k) undo[k] = q->undo[k];
        uint32_t held = level;  // levels 0 to held-1 belong to this request
        if (rc == flmRcOK) {
            // At the resource's own level the requested mode is taken, at a level above it only
            // the ancestor mode.
            uint32_t mode = level == re.resource.level ? re.mode : ancestor;
            uint32_t previous = flsNoMode;
            rc = flsLockOneLvl(s, &entry->resource, level, mode, &q->request, 0, nullptr,
                               &previous);
            if (rc != flmRcCannotGrant && flsEvmnOn(fvlsEvmnLock)) {
                flsEvmnLockPrepare(&s->tids, &q->request);
                flsEvmnLockLevel(&entry->resource, level, q->request.request, mode,
                                 flsLevelOutcome(rc, 0, previous));
            }
            if (rc == flmRcCannotGrant) {
                // The head still conflicts: the requests behind it wait too.
                dgAdjust2(&s->graph, &s->tids, entry);
                break;
            }
            if (rc == flmRcOK) {
                undo[level] = previous;
                held = level + 1;
            }
        }
        // The old wait is cleared away before the deeper levels are tried. Those may queue a new
        // wait for the same tid, and dgDelWaiter works by tid, so running it later could remove
        // the new one.
        wqDelFirst2(entry);
        wqDelTid(&s->tids, q);
        if (waitsForever(q)) {
            dgDelWaiter(&s->graph, &s->tids, q->tid);
        } else {
            // Leaves only the unused waiting time for a further wait at a deeper level.
            tlAdjTimeout(q);
            q->destination->cancelTimeout(q->destination, q);
        }
        dgAdjust2(&s->graph, &s->tids, entry);

        uint32_t modes[flsMaxLevels];
        if (rc == flmRcOK) rc = initModeArray(&re, modes);
        // Levels up to this one are already held, so locking resumes one level down; held grows
        // with each level taken.
        if (rc == flmRcOK)
            rc = flsLockLevels(s, &q->request, &re, modes, level + 1, q->destination, 0, undo,
                               &held);
        flsuResrc key = flsKeyOfEntry(&re);
        // On flmRcWaiting no answer is sent, because a new request now waits deeper and will be
        // answered from there. In all three outcomes this one is finished and freed.
        if (rc == flmRcOK) {
            if (re.flags != 0) flsDoUpdateVersionUsage(s, &q->request, &re);
            if (flsEvmnOn(fvlsEvmnWaitSucceeded)) flsEvmnWaitSucceeded(&s->tids, q);
            flsSendResponse(s, &q->request, q->destination, flmRcOK);
        } else if (rc != flmRcWaiting) {
            if (flsEvmnOn(fvlsEvmnLock))
                flsEvmnLockLevel(&key, re.resource.level, q->request.request, re.mode,
                                 flsRequestOutcome(rc));
            // Rule 1: the levels this request took go back.
            UndoHiLock(s, q->tid, &key, q->request.request, undo, held);
            flsSendResponse(s, &q->request, q->destination, rc);
        } else if (flsEvmnOn(fvlsEvmnLock)) {
            flsEvmnLockLevel(&key, re.resource.level, q->request.request, re.mode, flsEvmnQueued);
        }
        flsReqFree(q);
    }
    flsEntryUnpin(&s->lockTable, entry);
    if (flsEvmnActive) flsEvmnRestore(&saved);
}

// Withdraws every wait of the transaction. Each turn unlinks the head of its waiting list, which
// is what ends the loop. Levels the request already took are not given back here, unlike in
// endWait.
void wqProcBlockedRq(flsServer *s, uint32_t tid) {
    int slot = flsSlotOf(&s->tids, tid);
    if (slot < 0) return;
    while (Req *q = s->tids.slot[slot].waitingHead) {
        LkTblEntry *entry = q->entry;
        detachWaiter(s, q, true);
        flsLockResultDestination *d = q->destination;
        // The client whose request is being served now gets no separate refusal.
        if (d->clientID(d) != s->currentClient)
            flsSendResponse(s, &q->request, d, flmRcCannotGrant);
        flsReqFree(q);
        // Rule 3: requests behind the withdrawn one may go now.
        wqProc2(s, entry);
    }
}

uint32_t flsUnLockAnc(flsServer *s, Req *q) {
    flsuResrc key = flsKeyOfEntry(&q->entryCopy);
    // The level waited at is also the number of levels taken before it, so exactly those go back.
    // The request must still name its entry.
    return UndoHiLock(s, q->tid, &key, q->request.request, q->undo, q->entry->resource.level);
}

// Ends one expired wait without sending an answer. tlDel does nothing when the request is not on
// the list.
void flsExpireWait(flsServer *s, Req *q) {
    tlDel(s, q);
    detachWaiter(s, q, false);
    endWait(s, q, false, flmRcCannotGrant);
}

// ---- Time-outs ---------------------------------------------------------------

void tlInsert(flsServer *s, Req *q, uint32_t seconds) {
    q->expiry = nowSeconds() + seconds;
    Req *head = s->timeouts;
    if (head == nullptr || head->expiry > q->expiry) {
        q->timeoutNext = head;
        s->timeouts = q;
        return;
    }
    Req *after = head;
    // Stops at the first equal expiry: inserting 20 into 10, 20 puts it between them. Equal ones
    // fall due together, so their order does not matter.
    while (after->timeoutNext != nullptr && after->timeoutNext->expiry < q->expiry)
        after = after->timeoutNext;
    q->timeoutNext = after->timeoutNext;
    after->timeoutNext = q;
}

void tlDel(flsServer *s, Req *q) {
    // Walking the links instead of the requests lets the head be removed like any other.
    for (Req **link = &s->timeouts; *link != nullptr; link = &(*link)->timeoutNext) {
        if (*link != q) continue;
        *link = q->timeoutNext;
        q->timeoutNext = nullptr;
        return;
    }
}

Req *tlDelFirst(flsServer *s) {
    Req *head = s->timeouts;
    if (head != nullptr) {
        s->timeouts = head->timeoutNext;
        head->timeoutNext = nullptr;
    }
    return head;
}

void ckTimeout(flsServer *s) {
    // Head and clock are read again each turn, because endWait processes a queue and may thereby
    // add or cancel time-outs. A wait whose expiry equals the current second is due.
    while (s->timeouts != nullptr && s->timeouts->expiry <= nowSeconds()) {
        Req *q = tlDelFirst(s);
        detachWaiter(s, q, false);
        endWait(s, q, true, flmRcCannotGrant);
    }
}

// Seconds until the earliest expiry: -1 with no time-outs, 0 when one is already due. The
// comparison comes first because the unsigned difference would wrap for a past expiry.
int setTimeout(const flsServer *s) {
    if (s->timeouts == nullptr) return -1;
    uint32_t now = nowSeconds();
    return s->timeouts->expiry > now ? static_cast<int>(s->timeouts->expiry - now) : 0;
}

// A wait of 30 seconds begun at 1000 expires at 1030; granted at 1012, it keeps 18 for deeper
// levels. With 0 left, flsWait refuses to queue it again.
void tlAdjTimeout(Req *q) {
    uint32_t now = nowSeconds();
    q->request.waitTime = q->expiry > now ? q->expiry - now : 0;
}

}  // extern "C"
