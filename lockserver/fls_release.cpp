// Releasing: one level, a request's entries, the end of transactions,
// latches, and the downgrade of update locks.
#include "lockserver/fls_evmn.h"
#include "lockserver/fls_lock.h"
#include "lockserver/fls_modes.h"
#include "platform/fos.h"

namespace {

// Unlinks a granted request from its transaction; a transaction left with
// no granted request leaves the table, and the graph with it.
void unlinkFromTransaction(flsServer *s, Req *g) {
    // Read before the unlinking, which may empty the slot. The request itself is not freed here:
    // callers take it out of its entry's list first and free it after this call.
    uint32_t slot = g->slot;
    RmFrRwst(&s->tids, g);
    // A slot can be given to another transaction later, and edges left in the graph would then be
    // counted against the wrong one.
    if (s->tids.slot[slot].state != flsSlotInUse) flsDgForgetSlot(&s->graph, slot);
}

// Releases every granted request of a transaction that ends through its
// last partition, newest first. The entries stay in the table, empty or
// not; their queues are processed.
void releaseAll(flsServer *s, uint32_t tid, uint32_t slot, uint32_t kind) {
    // One time is used for the whole transaction, so its updates all carry the same stamp.
    const uint32_t now = tmTime(&s->clock);
    Req *g = s->tids.slot[slot].grantedHead;
    // The list is taken off the slot before the loop starts, so the queue processing further down
    // cannot reach requests through the slot that are already freed.
    s->tids.slot[slot].grantedHead = nullptr;
    while (g != nullptr) {
        // Read first, because the request is freed before the loop moves on.
        Req *next = g->transNext;
        LkTblEntry *entry = g->entry;
        // Kind 0 ends the transaction without recording an update. For the other kinds that get
        // here, exclusive and C locks are noted, while the entry is still at hand.
        if (kind != 0 && (g->mode == flmX || g->mode == flmC))
            ocOcUpdate(&s->clock, &entry->resource, now);
        // The entry outlives the transaction, so it must not go on naming an owner that has ended.
        if (entry->lastExclusiveOwner == tid) entry->lastExclusiveOwner = 0;
        if (kind != 0 && g->mode == flmC) entry->updateTime = now;
        RmFrRgg(g);
        flsReqFree(g);
        // Runs only after the request is unlinked and freed, so the waiters are judged against the
        // locks that remain.
        wqProc2(s, entry);
        g = next;
    }
    // The graph is cleaned while the slot still belongs to this transaction. Requests are not
    // unlinked from the transaction one by one above, because the slot is deleted as a whole here.
    flsDgForgetSlot(&s->graph, slot);
    flsSlotDelete(&s->tids, slot);
}

// The key is a copy, since the entry it came from may be removed by the very release it is used
// for.
struct Latch {
    flsuResrc key;
    int count;
};

// Weakens the update locks of one transaction of a downgrade request.
void downgradeOne(flsServer *s, uint32_t slot, uint32_t mode, uint32_t intention, uint32_t now);

// Ends one transaction of an end request.
uint32_t endOne(flsServer *s, uint32_t tid, uint32_t kind, uint32_t partitionWord,
                uint32_t partition);

// flsUnLockOneLvl without its record.
uint32_t releaseOneLevel(flsServer *s, const flsuResrc *key, uint32_t level, uint32_t tid,
                         uint32_t partitionWord);

}  // namespace

extern "C" {

// Does the release first and then writes the event record, for failures as well; the last argument
// is 1 for a release and 0 for a refusal.
uint32_t flsUnLockOneLvl(flsServer *s, const flsuResrc *key, uint32_t level, uint32_t tid,
                         uint32_t partitionWord) {
    const uint32_t rc = releaseOneLevel(s, key, level, tid, partitionWord);
    if (flsEvmnOn(fvlsEvmnUnlock))
        flsEvmnUnlock(tid, key, level, partitionWord, rc == flmRcOK ? 1 : 0);
    return rc;
}

}  // extern "C"

namespace {

uint32_t releaseOneLevel(flsServer *s, const flsuResrc *key, uint32_t level, uint32_t tid,
                         uint32_t partitionWord) {
    uint32_t partition = flsPartitionOf(partitionWord);
    LkTblEntry *entry = lock_table_find(&s->lockTable, key, level);
    Req *g = entry ? flsGrantedOf(entry, tid) : nullptr;
    // Holding the lock is not enough: it must be referenced through the partition that asks, so
    // one partition cannot give up a reference that belongs to another.
    if (g == nullptr || rf_get_ref_cnt_for_lfd(g, partition) <= 0) return flmRcCannotUnLock;
    // Noted even when other references remain and the lock stays granted. It has to come before
    // the entry can be removed below.
    if (level == flmResrcDB && (g->mode == flmX || g->mode == flmC))
        ocOcUpdate(&s->clock, &entry->resource, tmTime(&s->clock));
    // This was the last reference over all partitions, so the request goes. It leaves the entry's
    // list, then the transaction, and is freed last because both steps still read it.
    if (rf_get_ref_cnt(g) < 2) {
        RmFrRgg(g);
        unlinkFromTransaction(s, g);
        flsReqFree(g);
        // Nothing is held and nothing waits, so there is no queue to process. The early return
        // also keeps the lines below from touching a removed entry.
        if (flsEntryIsEmpty(entry)) {
            lock_table_remove_entry(&s->lockTable, entry);
            return flmRcOK;
        }
    } else {
        rf_ref_cnt_decr(g, partition);
    }
    if (entry->lastExclusiveOwner == tid) entry->lastExclusiveOwner = 0;
    wqProc2(s, entry);
    return flmRcOK;
}

}  // namespace

extern "C" {

uint32_t do_unlock(flsServer *s, const flsuResrc *key, uint32_t tid, uint32_t partitionWord) {
    // This check also bounds the loop below: the largest possible level plus 1 would wrap to 0,
    // and nothing would be released.
    if (key->level > flmResrcLevel3) return flmRcInvResrcType;
    // Counts down from the key's own level to 0, so level 2 releases 2, 1 and 0. A lock goes
    // before the ancestors that cover it. If a level fails, the levels already released stay
    // released.
    for (uint32_t l = key->level + 1; l-- > 0;) {
        uint32_t rc = flsUnLockOneLvl(s, key, l, tid, partitionWord);
        if (rc != flmRcOK) return rc;
    }
    return flmRcOK;
}

void flsunlock2_7s(flsServer *s, const flmProtLockArg *r, flmStat *result) {
    if (!chkTid(&s->tids, r->tranId)) {
        result->result = flmRcInvTransId;
        return;
    }
    uint32_t rc = check_view_id(&r->viewId, r->request);
    if (rc != flmRcOK) {
        result->result = rc;
        return;
    }
    // Waits of the transaction are dealt with before anything is released, so the releases below
    // do not grant a request that its owner has moved on from.
    wqProcBlockedRq(s, r->tranId);
    // The first failure ends the loop and becomes the result; entries handled before it are not
    // undone.
    for (uint32_t i = 0; i < r->count && rc == flmRcOK; ++i) {
        const flmReqEntry &entry = r->entries[i];
        // Such an entry travels in an unlock request but releases nothing: it records a version on
        // a lock that is kept.
        if (entry.mode == flmSetVersionMode) {
            rc = flsDoUpdateVersionUsage(s, r, &entry);
        } else {
            flsuResrc key = flsKeyOfEntry(&entry);
            rc = do_unlock(s, &key, r->tranId, r->request);
            // One record for the entry as a whole, in addition to the one flsUnLockOneLvl writes
            // for each level.
            if (flsEvmnOn(fvlsEvmnUnlock))
                flsEvmnUnlock(r->tranId, &key, key.level, r->request, rc == flmRcOK ? 1 : 0);
        }
    }
    result->result = rc;
}

uint32_t release_latches(flsServer *s, uint32_t tid, uint32_t partitionWord, uint32_t slot) {
    uint32_t partition = flsPartitionOf(partitionWord);
    // Collected first: each release may free requests of the list.
    uint32_t n = 0;
    // The first pass only counts, so the array can be allocated in one piece. Nothing is released
    // between the passes, so the second one finds the same latches.
    for (Req *g = s->tids.slot[slot].grantedHead; g != nullptr; g = g->transNext)
        if (is_latch(&g->entry->resource)) ++n;
    Latch *latches = nullptr;
    if (n > 0) {
        latches = static_cast<Latch *>(fosMalloc(n * sizeof(Latch)));
        if (latches == nullptr) return flmRcMemAllocErr;
    }
    uint32_t k = 0;
    for (Req *g = s->tids.slot[slot].grantedHead; g != nullptr; g = g->transNext)
        if (is_latch(&g->entry->resource))
            latches[k++] = {g->entry->resource, rf_get_ref_cnt_for_lfd(g, partition)};
    uint32_t rc = flmRcOK;
    // Each do_unlock gives back one reference, so a latch taken twice through this partition needs
    // two rounds. References through other partitions are not counted and stay.
    for (uint32_t i = 0; i < n && rc == flmRcOK; ++i)
        for (int c = 0; c < latches[i].count && rc == flmRcOK; ++c)
            rc = do_unlock(s, &latches[i].key, tid, partitionWord);
    fosFree(latches);
    if (rc != flmRcOK) return rc;
    // endOne did this before the release as well; here it runs again once the latches are gone.
    wqProcBlockedRq(s, tid);
    return flmRcOK;
}

uint32_t flsunlockbytransid_7sr(flsServer *s, const flmProtEndTransArg *request) {
    const uint32_t kind = request->head[1];
    const uint32_t partitionWord = request->head[3];
    const uint32_t partition = flsPartitionOf(partitionWord);
    uint32_t status = flmRcOK;
    for (uint32_t i = 0; i < request->count; ++i) {
        const uint32_t tid = request->words[i];
        const uint32_t rc = endOne(s, tid, kind, partitionWord, partition);
        // A failure does not stop the loop: the remaining transactions are still ended, and the
        // caller gets the code of the last one that failed.
        if (rc != flmRcOK) status = rc;
        if (flsEvmnOn(fvlsEvmnEndTransaction))
            flsEvmnEndTrans(kind, partitionWord, tid, rc == flmRcOK ? 1 : 0);
    }
    return status;
}

}  // extern "C"

namespace {

uint32_t endOne(flsServer *s, uint32_t tid, uint32_t kind, uint32_t partitionWord,
                uint32_t partition) {
    if (!chkTid(&s->tids, tid)) return flmRcInvTransId;
    wqProcBlockedRq(s, tid);
    int slot = flsSlotOf(&s->tids, tid);
    // An acceptable id without a slot holds nothing, so there is nothing to end and that is a
    // success.
    if (slot < 0) return flmRcOK;
    if (!ll_lfd_list_member(&s->tids, uint32_t(slot), partition)) return flmRcInvTransId;
    // Kind 2 gives up latches only. The transaction keeps this partition and its other locks, so
    // it returns before the partition is removed.
    if (kind == 2) return release_latches(s, tid, partitionWord, uint32_t(slot));
    ll_lfd_list_delete(&s->tids, uint32_t(slot), partition);
    // With partitions 4 and 7, the end through 4 releases nothing, and the end through 7 then
    // releases all the locks, including those taken through 4.
    if (ll_lfd_list_size(&s->tids, uint32_t(slot)) > 0) return flmRcOK;
    releaseAll(s, tid, uint32_t(slot), kind);
    return flmRcOK;
}

}  // namespace

extern "C" {

uint32_t flsxtoc_7sr(flsServer *s, const flmProtEndTransArg *request) {
    const uint32_t mode = request->head[2];
    // Refused before any transaction is touched, so a bad mode changes nothing.
    if (mode < flmS || mode > flmC) return flmRcInvLockMode;
    // The intention has to suit the new mode, because downgradeOne weakens the levels above the
    // container along with it.
    const uint32_t intention = mode == flmC ? flmIC : flmIS;
    const uint32_t now = tmTime(&s->clock);
    uint32_t status = flmRcOK;
    for (uint32_t i = 0; i < request->count; ++i) {
        uint32_t tid = request->words[i];
        if (!chkTid(&s->tids, tid)) {
            status = flmRcInvTransId;
            if (flsEvmnOn(fvlsEvmnDowngrade)) flsEvmnDowngrade(tid, 0);
            continue;
        }
        int slot = flsSlotOf(&s->tids, tid);
        // A transaction without a slot has no locks to weaken; it is passed over without an error
        // or an event record.
        if (slot < 0) continue;
        downgradeOne(s, uint32_t(slot), mode, intention, now);
        if (flsEvmnOn(fvlsEvmnDowngrade)) flsEvmnDowngrade(tid, 1);
    }
    return status;
}

}  // extern "C"

namespace {

void downgradeOne(flsServer *s, uint32_t slot, uint32_t mode, uint32_t intention, uint32_t now) {
    // Modes are changed in place and no request is unlinked here, so the list can be walked
    // directly.
    for (Req *g = s->tids.slot[slot].grantedHead; g != nullptr; g = g->transNext) {
        LkTblEntry *entry = g->entry;
        uint32_t level = entry->resource.level;
        bool weakened = false;
        // For mode flmS an exclusive container lock becomes flmS and an exclusive database lock
        // flmIS; for flmC they become flmC and flmIC.
        if ((level == flmResrcAP || level == flmResrcDB) && g->mode == flmX) {
            g->mode = level == flmResrcDB ? mode : intention;
            entry->updateTime = now;
            ocOcUpdate(&s->clock, &entry->resource, now);
            weakened = true;
        } else if (level == flmResrcDB && g->mode == flmC) {
            entry->updateTime = now;
            ocOcUpdate(&s->clock, &entry->resource, now);
            if (mode != flmC) {
                g->mode = mode;
                weakened = true;
            }
        } else if (level <= flmResrcAP && g->mode == flmIX) {
            g->mode = intention;
            weakened = true;
        } else if (level <= flmResrcAP && g->mode == flmIC && mode != flmC) {
            g->mode = flmIS;
            weakened = true;
        }
        // Only a weaker mode can let a waiter in, so the queue is left alone when the mode did not
        // change.
        if (weakened) wqProc2(s, entry);
    }
}

}  // namespace

extern "C" {

uint32_t flsSettleDeadTransaction(flsServer *s, uint32_t tid) {
    // Reservation owners have ids in this range and must keep their locks, so they are not
    // settled.
    if (tid <= uint32_t(flmMaxUserId)) return 0;
    const int slot = flsSlotOf(&s->tids, tid);
    if (slot < 0) return 0;
    // Remembered now, because the slot may be emptied or reused while the loop releases locks.
    const bool readOnly = s->tids.slot[slot].readOnly != 0;
    // Nobody is asking: every withdrawn wait is told.
    flsSetCurrentClient(s, 0);
    wqProcBlockedRq(s, tid);
    uint32_t released = 0;
    for (Req *g = s->tids.slot[slot].grantedHead; g != nullptr;) {
        Req *next = g->transNext;
        const uint32_t m = g->mode;
        // Locks that announce or protect a change are kept unless the transaction is read-only. An
        // update transaction with flmS on one container and flmX on another loses only the flmS,
        // and 1 is returned.
        const bool guardsChange = m == flmIC || m == flmC || m == flmIX || m == flmX;
        if (readOnly || !guardsChange) {
            LkTblEntry *entry = g->entry;
            if (entry->lastExclusiveOwner == tid) entry->lastExclusiveOwner = 0;
            RmFrRgg(g);
            unlinkFromTransaction(s, g);
            flsReqFree(g);
            ++released;
            // The pin keeps the entry in existence while its queue is processed, because it is
            // read again right after. The unpin comes last, when the entry is no longer needed
            // here.
            flsEntryPin(entry);
            wqProc2(s, entry);
            if (flsEntryIsEmpty(entry)) lock_table_remove_entry(&s->lockTable, entry);
            flsEntryUnpin(&s->lockTable, entry);
        }
        g = next;
    }
    // A read-only transaction that held nothing leaves the table too.
    if (readOnly && s->tids.slot[slot].state == flsSlotInUse && s->tids.slot[slot].tid == tid) {
        flsDgForgetSlot(&s->graph, uint32_t(slot));
        flsSlotDelete(&s->tids, uint32_t(slot));
    }
    return released;
}

void flsdowngrade_7s(flsServer *s, const flmProtEndTransArg *request, flmTmStmpInfo *result) {
    result->result = flsxtoc_7sr(s, request);
    result->timestamp[0] = 0;
    // Read after the downgrade, so the time returned is not earlier than the stamps it set.
    result->timestamp[1] = tmTime(&s->clock);
}

}  // extern "C"
