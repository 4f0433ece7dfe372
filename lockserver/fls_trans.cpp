// Transaction requests: begin, restart, id allotment, registration, end
// and probe.
#include "lockserver/fls_trans.h"

#include "fileaccess/fnm_host.h"
#include "lockserver/fls_evmn.h"
#include "lockserver/fls_lock.h"
#include "lockserver/fls_modes.h"
#include "platform/fos.h"

namespace {

// Begins and flsgettransid_7s step one shared counter. A begin uses 0x10000 to 0xFFFE0000, 65534
// values; flsgettransid_7s goes one step further, to 0xFFFF0000. Each gives up after one attempt
// fewer than its range has values.
enum : uint32_t {
    kCounterStep = 0x10000,
    kBeginAttempts = 65533,
    kBeginRestartAt = 0xFFFE0000u,
    kGetIdAttempts = 65534,
    kGetIdRestartAt = 0xFFFF0000u
};

// A new id whose home slot is free and which is not in the table; its home
// slot is taken at once. 8 when every attempt failed.
uint32_t allotTid(flsServer *s, uint32_t partition, uint32_t *tid) {
    for (uint32_t attempt = 0; attempt < kBeginAttempts; ++attempt) {
        // The test is >= because flsgettransid_7s may have left the counter at 0xFFFF0000; another
        // step would wrap it to 0 and yield an id below 65536, which names a reservation owner.
        // Counter 0x10000 with partition 5 gives id 0x10005.
        if (s->allotCounter >= kBeginRestartAt) s->allotCounter = kCounterStep;
        else s->allotCounter += kCounterStep;
        uint32_t candidate = s->allotCounter + partition;
        uint32_t home = flsHomeSlot(candidate);
        // Both tests are needed: the home slot may be free again after a deletion while the id
        // itself still sits further along its probe path.
        if (s->tids.slot[home].state == flsSlotInUse || chkTid(&s->tids, candidate)) continue;
        flsSlotTake(&s->tids, home, candidate);
        *tid = candidate;
        return flmRcOK;
    }
    return flmRcTidTblFull;
}

bool recovered(flsServer *s, uint32_t fdId, uint32_t partition, const char *fdName) {
    const flsRecoveryHooks &h = s->recovery;
    // With automatic recovery off, or no hook set, every federated database counts as recovered.
    if (!s->autorec || h.ensureRecovered == nullptr) return true;
    return h.ensureRecovered(h.context, fdId, partition, fdName) != 0;
}

// Fills in the client details that flsSlotTake leaves blank, so the slot must already belong to
// the transaction. Only the file name part of text1 is kept, cut to 19 characters; a null text1
// stores an empty name.
void storeClient(flsServer *s, uint32_t slot, const flmProtBeginTransArg *a) {
    TidTblEntry &e = s->tids.slot[slot];
    fv_strcpyn(s->tids.fdName[slot], a->text1 ? fnmFileName(a->text1) : "", flsFdNameSize);
    fv_strcpyn(s->tids.hostName[slot], a->text2, flsTidHostSize);
    e.federationId = a->head[flsBeginFdId];
    e.userId = a->tail[flsBeginUserId];
    e.processId = a->tail[flsBeginProcessId];
    e.machineType = static_cast<uint16_t>(a->tail[flsBeginMachine]);
    e.readOnly = 1;
}

// The begin after its shutdown check (flsbegintrans_7s).
void beginTransaction(flsServer *s, const flmProtBeginTransArg *a, flmProtBeginTransStat *result);

}  // namespace

extern "C" {

uint32_t restartTrans(flsServer *s, uint32_t tid, uint32_t fdId, uint32_t partition) {
    int slot = flsSlotOf(&s->tids, tid);
    if (slot < 0 || s->tids.slot[slot].federationId != fdId ||
        ll_lfd_list_member(&s->tids, uint32_t(slot), partition))
        return flmRcDupTransId;
    // The partition was just found absent, so a refused insertion means the list has capacity 0 or
    // could not grow.
    return ll_lfd_list_insert(&s->tids, uint32_t(slot), partition) ? uint32_t(flmRcOK)
                                                                   : uint32_t(flmRcMemAllocErr);
}

void flsbegintrans_7s(flsServer *s, const flmProtBeginTransArg *a, flmProtBeginTransStat *result) {
    result->result = flmRcOK;
    result->tranId = 0;
    if (s->shutdownPending) {
        result->result = flmRcShuttingDown;
        return;
    }
    if (flsEvmnOn(fvlsEvmnBeginTransaction)) flsEvmnBeginPrepare(a);
    // The begin proper is a separate function so that each of its early returns still comes back
    // here and reaches flsEvmnBeginDone.
    beginTransaction(s, a, result);
    if (flsEvmnOn(fvlsEvmnBeginTransaction))
        flsEvmnBeginDone(result->tranId, result->result == flmRcOK ? 1 : 0);
}

}  // extern "C"

namespace {

void beginTransaction(flsServer *s, const flmProtBeginTransArg *a, flmProtBeginTransStat *result) {
    uint32_t rc = flsinitlockserver_7sr(s);
    if (rc != flmRcOK) {
        result->result = rc;
        return;
    }
    const uint32_t partitionWord = a->head[flsBeginPartition];
    const uint32_t partition = flsPartitionOf(partitionWord);
    const uint32_t fdId = a->head[flsBeginFdId];
    // A begin without a partition (word 0) counts as recovered.
    if (!recovered(s, fdId, partitionWord, a->text1)) {
        result->result = flmRcFDNotRecovered;
        return;
    }

    uint32_t tid = a->head[flsBeginTid];
    // A transaction begun through a partition being resynchronised is not
    // ended at the resynchronisation's end.
    if (flsResyncActiveFor(s, fdId, partitionWord) && tid != 0 &&
        !tl_resync_tid_list_insert(s, tid)) {
        result->result = flmRcMemAllocErr;
        return;
    }
    // One past the last slot number, meaning that no slot is known yet; the cleanup at the end
    // tests for it.
    const uint32_t none = flsTidSlots;
    uint32_t slot = none;
    if (tid == 0) {
        rc = allotTid(s, partition, &tid);
        if (rc != flmRcOK) {
            result->result = rc;
            return;
        }
        // allotTid has already taken this slot, so a refusal further down must give it up again.
        slot = flsHomeSlot(tid);
    } else if (tid <= flmMaxUserId) {
        // Such an id names a reservation owner, never a transaction.
        result->result = flmRcInvTransId;
        return;
    } else if (chkTid(&s->tids, tid)) {
        // The restarted transaction already holds flmIS and keeps the client details of its first
        // begin, so only the partition is added. The tid is returned even when the restart is
        // refused.
        result->tranId = tid;
        result->result = restartTrans(s, tid, fdId, partition);
        return;
    }

    // Every transaction holds flmIS on its federated database.
    flmReqEntry fd{};
    fd.resource.level = flmResrcFD;
    fd.resource.ids[0] = fdId;
    fd.mode = flmIS;
    // waitTime stays 0 from the initialiser, and flsWait refuses such a request, so a begin is
    // granted or refused at once and never queued.
    flmProtLockArg lock{};
    lock.request = partitionWord;
    lock.tranId = tid;
    lock.userId = a->tail[flsBeginUserId];
    lock.count = 1;
    lock.entries = &fd;
    flsuResrc key = flsKeyOfEntry(&fd);
    rc = flsLockOneLvl(s, &key, flmResrcFD, flmIS, &lock, 0, &slot, nullptr);
    if (rc == flmRcOK) {
        // Relies on the grant having left tid in the table, since the -1 of a failed lookup is not
        // tested.
        slot = uint32_t(flsSlotOf(&s->tids, tid));
        storeClient(s, slot, a);
        // Membership is asked first because the insertion also returns 0 for a partition already
        // listed, which would pass for a lack of memory.
        if (ll_lfd_list_member(&s->tids, slot, partition) ||
            ll_lfd_list_insert(&s->tids, slot, partition)) {
            result->tranId = tid;
            return;
        }
        // No partition list: the transaction could never be reached.
        flsEvmnSaved saved;
        // The begin's own event record is still being built, so it is put aside while the release
        // runs and may report events itself.
        if (flsEvmnActive) flsEvmnSave(&saved);
        flsUnLockOneLvl(s, &key, flmResrcFD, tid, partitionWord);
        if (flsEvmnActive) flsEvmnRestore(&saved);
        rc = flmRcMemAllocErr;
    }
    // Gives up a slot that was taken for this begin but holds no grant, as after a refused flmIS.
    // When the release above removed the last grant, RmFrRwst has already deleted the slot, and
    // the state test prevents a second deletion.
    if (slot != none && s->tids.slot[slot].state == flsSlotInUse && s->tids.slot[slot].tid == tid &&
        s->tids.slot[slot].grantedHead == nullptr)
        flsSlotDelete(&s->tids, slot);
    result->tranId = 0;
    result->result = rc;
}

}  // namespace

extern "C" {

// Nothing is entered, so the id is kept apart from others only by the counter having moved past
// it. Unlike allotTid, this does not ask for a free home slot, because a later begin naming the id
// may be placed anywhere on its probe path.
void flsgettransid_7s(flsServer *s, const flmProtBeginTransArg *a, flmProtBeginTransStat *result) {
    const uint32_t partition = flsPartitionOf(a->head[flsBeginPartition]);
    for (uint32_t attempt = 0; attempt < kGetIdAttempts; ++attempt) {
        if (s->allotCounter == kGetIdRestartAt) s->allotCounter = kCounterStep;
        else s->allotCounter += kCounterStep;
        uint32_t candidate = s->allotCounter + partition;
        if (chkTid(&s->tids, candidate)) continue;
        result->result = flmRcOK;
        result->tranId = candidate;
        return;
    }
    result->result = flmRcTidTblFull;
    result->tranId = 0;
}

void flsregisterfd_7s(flsServer *s, const flmProtBeginTransArg *a, flmProtBeginTransStat *result) {
    result->tranId = 0;
    // The same check a begin makes, without touching the transaction table.
    bool ok = recovered(s, a->head[flsBeginFdId], a->head[flsBeginPartition], a->text1);
    result->result = ok ? flmRcOK : flmRcFDNotRecovered;
}

void flsnorecoverfd_7s(flsServer *s, const flmProtBeginTransArg *a, flmProtBeginTransStat *result) {
    const flsRecoveryHooks &h = s->recovery;
    if (s->autorec && h.markRecovered != nullptr)
        h.markRecovered(h.context, a->head[flsBeginFdId],
                        flsPartitionOf(a->head[flsBeginPartition]));
    result->result = flmRcOK;
    result->tranId = 0;
}

void flsendtrans_7s(flsServer *s, const flmProtEndTransArg *request, flmTmStmpInfo *result) {
    // The locks are released before the clock is read, and the clock value is returned whatever
    // the status.
    result->result = flsunlockbytransid_7sr(s, request);
    result->timestamp[0] = 0;
    result->timestamp[1] = tmTime(&s->clock);
}

void flsprobetrans_7s(flsServer *s, const flmRsrcOwnersArg *request, flmStat *result) {
    // An id handed out by flsgettransid_7s gets flmRcInvTransId here until a begin enters it.
    result->result = chkTid(&s->tids, request->word) ? flmRcOK : flmRcInvTransId;
}

}  // extern "C"
