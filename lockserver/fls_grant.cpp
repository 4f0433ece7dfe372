// Granting: the request, each entry level by level, one level, and the
// undo that keeps rule 1 (fls_lock.h).
#include <string.h>

#include "lockserver/fls_evmn.h"
#include "lockserver/fls_lock.h"
#include "lockserver/fls_modes.h"
#include "platform/fos.h"
#include "storage/format/fvp_viewtable.h"

namespace {

bool isTransaction(uint32_t tid) { return tid > flmMaxUserId; }

bool isUpdateMode(uint32_t mode) { return mode == flmC || mode == flmX; }

// A probe that finds a level grantable stamps the container (the client
// reads it as changed now).
uint32_t probeEnding(flsServer *s, const flsuResrc *key) {
    if (key->id[1] != 0) ocOcUpdate(&s->clock, key, tmTime(&s->clock));
    return flmRcOK;
}

// A new granted request of the owner on the entry, at the head (a
// transaction) or the tail (a reservation owner) of its granted list.
uint32_t newRequest(flsServer *s, LkTblEntry *entry, const flmProtLockArg *r, uint32_t mode,
                    bool atTail, uint32_t *slot) {
    Req *g = flsReqNew();
    if (g == nullptr) return flmRcMemAllocErr;
    g->tid = r->tranId;
    g->mode = mode;
    g->grantTime = tmTime(&s->clock);
    if (rf_ref_cnt_incr(g, flsPartitionOf(r->request)) < 0) {
        flsReqFree(g);
        return flmRcMemAllocErr;
    }
    g->entry = entry;
    uint32_t rc = AddToRwst(&s->tids, g);
    if (rc != flmRcOK) {
        flsReqFree(g);
        return rc;
    }
    if (atTail) flsGrantedAppend(entry, g);
    else flsGrantedPushHead(entry, g);
    if (slot != nullptr) *slot = g->slot;
    return flmRcOK;
}

// What a transaction's grant of a mode (as asked, and as the tables index
// it) at a level does beside the lock itself.
void transactionGranted(flsServer *s, LkTblEntry *entry, uint32_t tid, uint32_t requestedMode,
                        uint32_t tableMode) {
    if (isUpdateMode(tableMode)) {
        int slot = flsSlotOf(&s->tids, tid);
        if (slot >= 0) s->tids.slot[slot].readOnly = 0;
    }
    ocCheckOcTbl(&s->clock, entry->resource.level, tableMode, &entry->resource);
    if (requestedMode == flmLastX) entry->lastExclusiveOwner = tid;
}

// One more reference of the owner's own lock, converting it when the mode
// asked is not covered; *previousMode receives the mode it had.
uint32_t convert(flsServer *s, LkTblEntry *entry, Req *own, uint32_t tableMode, uint32_t partition,
                 uint32_t *previousMode) {
    if (rf_ref_cnt_incr(own, partition) < 0) return flmRcMemAllocErr;
    uint32_t before = own->mode;
    *previousMode = before;
    own->mode = flsConvertMode(tableMode, before);
    // A stronger holder may now block waiters that it did not block before.
    if (own->mode != before) dgAdjust2(&s->graph, &s->tids, entry);
    return flmRcOK;
}

struct Walk {
    bool conflict = false;
    Req *own = nullptr;
    Req *coveringReservation = nullptr;  // the owner's reservation covers the mode
    Req *coveringSameUser = nullptr;     // a transaction of the owner's user covers it
    Req *covered = nullptr;              // the owner's own lock covers it
};

// The walk of an existing entry's granted list for a transaction (tid
// above 65535): stops at the first conflict, at the owner's own covering
// lock, or at a reservation of the same user that covers the mode.
Walk walkForTransaction(const LkTblEntry *entry, const flmProtLockArg *r, uint32_t tableMode) {
    Walk w;
    for (Req *g = entry->grantedHead; g != nullptr && !w.conflict; g = g->grantedNext) {
        if (!isTransaction(g->tid)) {
            if (g->tid == r->userId) {
                if (flsModeCovered(tableMode, g->mode)) {
                    w.coveringReservation = g;
                    return w;
                }
                continue;
            }
            if (!modesCompatible(tableMode, g->mode)) w.conflict = true;
        } else if (g->tid == r->tranId) {
            if (flsModeCovered(tableMode, g->mode)) {
                w.covered = g;
                return w;
            }
            w.own = g;
        } else if (!modesCompatible(tableMode, g->mode)) {
            w.conflict = true;
        }
    }
    return w;
}

// The same walk for a reservation owner placing a lock (tid below 65536):
// its user's transactions do not block it.
Walk walkForOwner(const flsServer *s, const LkTblEntry *entry, const flmProtLockArg *r,
                  uint32_t tableMode) {
    Walk w;
    for (Req *g = entry->grantedHead; g != nullptr && !w.conflict; g = g->grantedNext) {
        if (!isTransaction(g->tid)) {
            if (g->tid == r->userId) {
                if (flsModeCovered(tableMode, g->mode)) {
                    w.covered = g;
                    return w;
                }
                w.own = g;
            } else if (!modesCompatible(tableMode, g->mode)) {
                w.conflict = true;
            }
        } else if (s->tids.slot[g->slot].userId == r->userId) {
            if (flsModeCovered(tableMode, g->mode)) {
                w.coveringSameUser = g;
                return w;
            }
        } else if (!modesCompatible(tableMode, g->mode)) {
            w.conflict = true;
        }
    }
    return w;
}

// Locks every entry of the request (flsDoLock after its waits are
// withdrawn); *stopped receives the entry it stopped at.
uint32_t lockEntries(flsServer *s, const flmProtLockArg *r, flsLockResultDestination *destination,
                     int probe, uint32_t *stopped);

}  // namespace

extern "C" {

uint32_t flsLockOneLvl(flsServer *s, const flsuResrc *key, uint32_t level, uint32_t mode,
                       const flmProtLockArg *r, int probe, uint32_t *slot, uint32_t *previousMode) {
    uint32_t unused = flsNoMode;
    if (previousMode == nullptr) previousMode = &unused;
    *previousMode = flsNoMode;
    const uint32_t tableMode = flsTableMode(mode);
    uint32_t partition = flsPartitionOf(r->request);
    uint32_t stat = 0;
    LkTblEntry *entry = lock_table_find_or_add(&s->lockTable, key, level, &stat);
    if (entry == nullptr) return stat == flmRcSfull ? uint32_t(flmRcLkTblFull) : stat;
    const bool transaction = isTransaction(r->tranId);

    if (stat == flmRcSfree) {
        if (probe) return probeEnding(s, &entry->resource);
        entry->firstMode = tableMode;
        entry->updateTime = 0;
        uint32_t rc = newRequest(s, entry, r, tableMode, false, slot);
        if (rc != flmRcOK) return rc;
        transactionGranted(s, entry, r->tranId, mode, tableMode);
        return flmRcOK;
    }

    Walk w = transaction ? walkForTransaction(entry, r, tableMode)
                         : walkForOwner(s, entry, r, tableMode);
    if (w.covered != nullptr) {
        if (probe) return probeEnding(s, &entry->resource);
        return rf_ref_cnt_incr(w.covered, partition) < 0 ? uint32_t(flmRcMemAllocErr)
                                                         : uint32_t(flmRcOK);
    }
    if (w.coveringSameUser != nullptr) {
        if (probe) return probeEnding(s, &entry->resource);
        uint32_t rc = newRequest(s, entry, r, tableMode, true, slot);
        if (rc == flmRcOK) dgAdjust2(&s->graph, &s->tids, entry);
        return rc;
    }
    if (w.coveringReservation != nullptr) {
        if (probe) return probeEnding(s, &entry->resource);
        // The user's reservation covers the mode: granted beside it. A
        // transaction that already holds a lock here converts that lock
        // rather than holding a second one.
        if (w.own != nullptr) return convert(s, entry, w.own, tableMode, partition, previousMode);
        uint32_t rc = newRequest(s, entry, r, tableMode, false, slot);
        if (rc == flmRcOK) dgAdjust2(&s->graph, &s->tids, entry);
        return rc;
    }
    if (w.conflict) return flmRcCannotGrant;
    if (probe) return probeEnding(s, &entry->resource);

    if (w.own != nullptr) {
        uint32_t rc = convert(s, entry, w.own, tableMode, partition, previousMode);
        if (rc != flmRcOK) return rc;
    } else {
        uint32_t rc = newRequest(s, entry, r, tableMode, !transaction, slot);
        if (rc != flmRcOK) return rc;
        dgAdjust2(&s->graph, &s->tids, entry);
    }
    if (transaction) transactionGranted(s, entry, r->tranId, mode, tableMode);
    else ocCheckOcTbl(&s->clock, level, tableMode, &entry->resource);
    return flmRcOK;
}

uint32_t flsLockLevels(flsServer *s, const flmProtLockArg *r, const flmReqEntry *entry,
                       const uint32_t *modes, uint32_t first, flsLockResultDestination *destination,
                       int probe, uint32_t *undo, uint32_t *held) {
    const flsuResrc key = flsKeyOfEntry(entry);
    *held = first;
    uint32_t rc = flmRcOK;
    for (uint32_t level = first; level <= entry->resource.level && rc == flmRcOK; ++level) {
        const bool upgrade = isUpgrade(s, r->tranId, &key, level);
        rc = flsLockOneLvl(s, &key, level, modes[level], r, probe, nullptr, &undo[level]);
        if (flsEvmnOn(fvlsEvmnLock))
            flsEvmnLockLevel(&key, level, r->request, modes[level],
                             flsLevelOutcome(rc, probe, undo[level]));
        if (rc == flmRcCannotGrant && !probe)
            rc = flsWait(s, r, level, modes[level], destination, upgrade, undo);
        if (rc == flmRcOK) *held = level + 1;
    }
    return rc;
}

int isUpgrade(const flsServer *s, uint32_t tid, const flsuResrc *key, uint32_t level) {
    const LkTblEntry *entry = lock_table_find(&s->lockTable, key, level);
    return entry != nullptr && flsGrantedOf(entry, tid) != nullptr;
}

uint32_t check_view_id(const fvpViewId *viewId, uint32_t partitionWord) {
    if (partitionWord == 0 || viewId->fdId == 0) return flmRcOK;
    switch (fvpCheckViewId(viewId, partitionWord)) {
    case fvpCheckViewIdSame: return flmRcOK;
    case fvpCheckViewIdOlder: return flmRcViewOlder;
    case fvpCheckViewIdNewer: return flmRcViewNewer;
    case fvpCheckViewIdNotSynced: return flmRcViewNotSynced;
    case fvpCheckViewIdUnknown: return flmRcViewUnknown;
    default: return flmRcViewOther;
    }
}

uint32_t flsSendResponse(flsServer *, const flmProtLockArg *request,
                         flsLockResultDestination *destination, uint32_t status) {
    if (destination->sendResult(destination, request, status) != 0) return flmRcCommErr;
    return status;
}

uint32_t flsDoUpdateVersionUsage(flsServer *s, const flmProtLockArg *request,
                                 const flmReqEntry *entry) {
    LkTblEntry *e = lock_table_find_entry(&s->lockTable, entry, entry->resource.level);
    Req *g = e ? flsGrantedOf(e, request->tranId) : nullptr;
    if (g == nullptr) return flmRcNotLocked;
    g->versionUsage = entry->flags;
    return flmRcOK;
}

uint32_t flsDoLock(flsServer *s, const flmProtLockArg *r, flsLockResultDestination *destination,
                   int probe) {
    wqProcBlockedRq(s, r->tranId);
    if (flsEvmnOn(fvlsEvmnLock)) flsEvmnLockPrepare(&s->tids, r);
    uint32_t stopped = 0;  // the entry the request stopped at
    uint32_t rc = lockEntries(s, r, destination, probe, &stopped);
    if (rc != flmRcOK && flsEvmnOn(fvlsEvmnLock) && r->count > 0) {
        const flmReqEntry &e = r->entries[stopped < r->count ? stopped : 0];
        flsuResrc key = flsKeyOfEntry(&e);
        flsEvmnLockLevel(&key, e.resource.level, r->request, e.mode, flsRequestOutcome(rc));
    }
    return rc;
}

uint32_t flsLevelOutcome(uint32_t rc, int probe, uint32_t previousMode) {
    if (rc == flmRcCannotGrant) return flsEvmnConflict;
    if (rc != flmRcOK) return flsEvmnFailed;
    if (probe) return flsEvmnProbed;
    return previousMode != flsNoMode ? flsEvmnConverted : flsEvmnGranted;
}

uint32_t flsRequestOutcome(uint32_t rc) {
    switch (rc) {
    case flmRcWaiting: return flsEvmnQueued;
    case flmRcDeadlock: return flsEvmnDeadlocked;
    case flmRcCannotGrant: return flsEvmnConflict;
    default: return flsEvmnFailed;
    }
}

}  // extern "C"

namespace {

uint32_t lockEntries(flsServer *s, const flmProtLockArg *r, flsLockResultDestination *destination,
                     int probe, uint32_t *stopped) {
    const uint32_t partition = flsPartitionOf(r->request);
    if (r->waitTime != 0 && r->count > 1) return flmRcInvReqCtrl;
    if (!chkTidApid(&s->tids, r->tranId, partition)) return flmRcInvTransId;
    if (destination != nullptr && !probe) {
        uint32_t rc = check_view_id(&r->viewId, r->request);
        if (rc != flmRcOK) return rc;
    }
    if (r->count == 0) return flmRcOK;

    // Per entry and level, what the grant did to a lock already held (rule 1).
    enum { kInline = flmBatchSize };
    uint32_t inlineUndo[kInline][flsMaxLevels];
    uint32_t(*undo)[flsMaxLevels] = inlineUndo;
    if (r->count > kInline) {
        undo = static_cast<uint32_t(*)[flsMaxLevels]>(
            fosMalloc(sizeof(uint32_t[flsMaxLevels]) * r->count));
        if (undo == nullptr) return flmRcMemAllocErr;
    }
    // The releases of an undo report their own records: the lock record
    // being built is kept across them.
    auto undoEntries = [&](uint32_t count) {
        flsEvmnSaved saved;
        if (flsEvmnActive) flsEvmnSave(&saved);
        for (uint32_t j = count; j-- > 0;) {
            flsuResrc key = flsKeyOfEntry(&r->entries[j]);
            UndoHiLock(s, r->tranId, &key, r->request, undo[j], r->entries[j].resource.level + 1);
        }
        if (flsEvmnActive) flsEvmnRestore(&saved);
    };

    uint32_t rc = flmRcOK;
    for (uint32_t i = 0; i < r->count && rc == flmRcOK; ++i) {
        *stopped = i;
        const flmReqEntry &entry = r->entries[i];
        uint32_t modes[flsMaxLevels];
        rc = initModeArray(&entry, modes);
        if (rc != flmRcOK) {
            if (!probe) undoEntries(i);
            break;
        }
        uint32_t held = 0;
        rc = flsLockLevels(s, r, &entry, modes, 0, destination, probe, undo[i], &held);
        if (rc == flmRcWaiting) break;
        if (rc == flmRcOK && entry.flags != 0 && !probe) {
            rc = flsDoUpdateVersionUsage(s, r, &entry);
            if (rc != flmRcOK) undoEntries(i + 1);
            continue;
        }
        if (rc != flmRcOK && !probe) {
            flsEvmnSaved saved;
            if (flsEvmnActive) flsEvmnSave(&saved);
            flsuResrc key = flsKeyOfEntry(&entry);
            UndoHiLock(s, r->tranId, &key, r->request, undo[i], held);
            if (flsEvmnActive) flsEvmnRestore(&saved);
            undoEntries(i);
        }
    }
    if (undo != inlineUndo) fosFree(undo);
    return rc;
}

}  // namespace

extern "C" {

uint32_t flslock2_7sr(flsServer *s, const flmProtLockArg *request,
                      flsLockResultDestination *destination) {
    uint32_t rc = flsDoLock(s, request, destination, 0);
    if (rc == flmRcWaiting || destination == nullptr) return rc;
    return flsSendResponse(s, request, destination, rc);
}

void flsprobe_7s(flsServer *s, const flmProtLockArg *request, flmStat *result) {
    result->result = flsDoLock(s, request, nullptr, 1);
}

uint32_t UndoHiLock(flsServer *s, uint32_t tid, const flsuResrc *key, uint32_t partitionWord,
                    const uint32_t *undo, uint32_t count) {
    uint32_t rc = flmRcOK;
    for (uint32_t k = count; k-- > 0;) {
        if (undo[k] != flsNoMode) {
            // The lock was converted: its earlier mode comes back before the
            // reference goes.
            LkTblEntry *entry = lock_table_find(&s->lockTable, key, k);
            Req *g = entry ? flsGrantedOf(entry, tid) : nullptr;
            if (g != nullptr) g->mode = undo[k];
        }
        rc = flsUnLockOneLvl(s, key, k, tid, partitionWord);
    }
    return rc;
}

}  // extern "C"
