// Status, query and identity requests, the handshake, the kill check and
// the view protocol.
#include "lockserver/fls_query.h"

#include <string.h>
#include <unistd.h>

#include "fileaccess/fnm_host.h"
#include "platform/fnl.h"
#include "platform/fos.h"
#include "storage/format/fvp_viewtable.h"

namespace {

// Slots a listing walks: every slot the hash reaches.
const uint32_t kListedSlots = flsTidHashSlots;

// Reads the table without asking whether it has been made, so the callers return on a server that
// is not initialised before they walk any slots.
bool slotInUse(const flsServer *s, uint32_t slot) {
    return s->tids.slot[slot].state == flsSlotInUse;
}

// Clears the whole entry before filling it, so it has to run before any other field is set. The
// entries live in a table reused from reply to reply, and a word no one sets afterwards must read
// as 0, not as a leftover.
void describeTransaction(flsServer *s, uint32_t slot, flmLockStatEntry &e) {
    const TidTblEntry &t = s->tids.slot[slot];
    memset(&e, 0, sizeof e);
    e.text1 = s->tids.fdName[slot];
    e.text2 = s->tids.hostName[slot];
    e.words[flsLsUserId] = t.userId;
    e.words[flsLsProcessId] = t.processId;
    e.words[flsLsMachine] = t.machineType;
    e.words[flsLsTid] = t.tid;
}

// Adds to an entry that describeTransaction has already cleared; the level and the four ids land
// in words 6 to 10.
void describeResource(const LkTblEntry *entry, flmLockStatEntry &e) {
    e.words[flsLsLevel] = entry->resource.level;
    for (int k = 0; k < 4; ++k) e.words[flsLsId0 + k] = entry->resource.id[k];
}

// One granted lock of the transaction in slot, as the lock-status listing
// reports it: the machine word also carries the read-only flag.
void describeLock(flsServer *s, uint32_t slot, const Req *r, flmLockStatEntry &e) {
    describeTransaction(s, slot, e);
    const TidTblEntry &t = s->tids.slot[slot];
    // Replaces the plain machine type just stored. The flag sits in bit 16, so machine type 23 of
    // a read-only transaction is reported as 65536 + 23 = 65559.
    e.words[flsLsMachine] = uint32_t(t.machineType) | uint32_t(t.readOnly) << 16;
    // Only the head of the reference list is reported: a lock referenced through several
    // partitions still gives one entry with one partition, and 0 stands for no reference at all.
    e.words[flsLsPartition] = r->refList != nullptr ? r->refList->partition : 0;
    e.words[flsLsReadOnly] = t.readOnly;
    describeResource(r->entry, e);
    e.words[flsLsVersionUsage] = r->versionUsage;
    e.words[flsLsMode] = r->mode;
}

// Appends an owner record (owner_from_transaction); false when the list is
// full.
bool addOwner(flsServer *s, uint32_t slot, uint32_t partition, flmRsrcOwnerLst *list) {
    // Tested before the count grows, so the count cannot pass the array, and a refused record
    // leaves the list as it was.
    if (list->count >= uint32_t(fnmOwnerListMax)) return false;
    const TidTblEntry &t = s->tids.slot[slot];
    flmRsrcOwnerEntry &o = list->entries[list->count++];
    o.word0 = t.tid;
    o.word4 = partition;
    o.text8 = s->tids.fdName[slot];
    o.text12 = s->tids.hostName[slot];
    o.word16 = t.processId;
    o.word20 = t.userId;
    o.word24 = t.machineType;
    return true;
}

// One owner record per partition of the transaction in slot.
bool addPartitions(flsServer *s, uint32_t slot, flmRsrcOwnerLst *list) {
    // The position of the walk is kept on the table's side, not here, so each walk has to be
    // started anew for its slot.
    ll_lfd_list_init_iter(&s->tids, slot);
    bool fits = true;
    // Partition 0 ends the walk. Once a record does not fit, the loop still runs to the end of the
    // partitions but adds nothing more; the records already added stay in the list.
    for (uint32_t p; (p = ll_lfd_list_iter_next(&s->tids, slot)) != 0;)
        if (fits && !addOwner(s, slot, p, list)) fits = false;
    return fits;
}

void clearOwners(flmRsrcOwnerLst *list) {
    // Also sets the status word to success, which callers overwrite only on an error. The entries
    // are not cleared, since the count says how many are valid.
    memset(list->words, 0, sizeof list->words);
    list->count = 0;
}

}  // namespace

extern "C" {

void flsgetlockstat2_7s(flsServer *s, flsLsTbl *table, const flmLockStatArg *request,
                        flmLockStat *result) {
    memset(result, 0, sizeof *result);
    const uint32_t position = request->words[flsLockStatPosition];
    // The position packs two numbers: 196613 is 3 * 65536 + 5, which means slot 3 with its first 5
    // locks already reported. Position 0 starts a listing.
    const uint32_t first = position >> 16;
    const uint32_t skip = position & 0xFFFF;
    // Checked before the tables are looked at, so a bad position is refused even on a server that
    // has not been initialised. A slot below this limit but past the listed ones just gives an
    // empty page.
    if (first >= flsTidSlots) {
        result->result = flmRcInvCookie;
        return;
    }
    if (request->words[flsLockStatRelOp] != 0) {
        result->result = flmRcInvRelOp;
        return;
    }
    result->entries = table->entries;
    if (!s->initialised) return;
    // A request for 80 entries is cut to 50, the size of the table. A request for 0 gives no
    // entries, but can still return a position to go on from.
    const uint32_t wanted = request->words[flsLockStatWanted] < uint32_t(flsLsTblSize)
                                ? request->words[flsLockStatWanted]
                                : uint32_t(flsLsTblSize);
    for (uint32_t slot = first; slot < kListedSlots; ++slot) {
        if (!slotInUse(s, slot)) continue;
        const Req *r = s->tids.slot[slot].grantedHead;
        uint32_t reported = 0;
        // The skip applies to the starting slot alone. It is a count and not a pointer, so it
        // survives between requests, but locks taken or released meanwhile shift what it points
        // at. If the list is now shorter than the skip, the walk ends at null and goes on with the
        // next slot.
        if (slot == first)
            for (; reported < skip && r != nullptr; ++reported) r = r->transNext;
        for (; r != nullptr; r = r->transNext, ++reported) {
            if (result->count == wanted) {
                // The count includes the locks skipped at the start. With 60 locks in slot 3 and
                // 50 wanted, the first page returns 3 * 65536 + 50 = 196658, and the next one
                // lists the remaining 10.
                result->word = slot << 16 | reported;
                return;
            }
            describeLock(s, slot, r, table->entries[result->count++]);
        }
        // Without this case a page filled exactly by a slot's last lock would run on into later
        // slots. If no later slot is in use, the position keeps the 0 from the memset, which tells
        // the caller that the listing is complete.
        if (result->count == wanted) {
            // The page ends with this slot's list: go on at the next slot.
            for (uint32_t next = slot + 1; next < kListedSlots; ++next) {
                if (slotInUse(s, next)) {
                    result->word = next << 16;
                    return;
                }
            }
            return;
        }
    }
}

// The request is not read, and the position stays 0 even when more than 50 transactions wait, so
// the rest cannot be fetched with a second call.
void flsgetwaiters2_7s(flsServer *s, flsLsTbl *table, const flmLockStatArg *, flmLockStat *result) {
    memset(result, 0, sizeof *result);
    result->entries = table->entries;
    if (!s->initialised) return;
    for (uint32_t slot = 0; slot < kListedSlots && result->count < uint32_t(flsLsTblSize); ++slot) {
        if (!slotInUse(s, slot)) continue;
        const Req *q = s->tids.slot[slot].waitingHead;  // newest first
        if (q == nullptr) continue;
        flmLockStatEntry &e = table->entries[result->count++];
        // Must come before describeResource and the words below, because it clears the entry.
        describeTransaction(s, slot, e);
        describeResource(q->entry, e);
        e.words[flsLsMode] = q->mode;
        e.words[flsLsRequestTime] = q->requestTime;
    }
}

void flsgetrsrcowners2_7s(flsServer *s, const flmRsrcOwnersArg *request, flmRsrcOwnerLst *result) {
    clearOwners(result);
    // A server without tables, an unknown transaction and one that waits for nothing all end in a
    // null request and so give the same answer.
    int slot = s->initialised ? flsSlotOf(&s->tids, request->word) : -1;
    const Req *q = slot >= 0 ? s->tids.slot[slot].waitingHead : nullptr;
    if (q == nullptr) {
        result->words[flsOwnersStatus] = flmRcNotWaiting;
        return;
    }
    const LkTblEntry *entry = q->entry;
    // The head is filled before the holders are looked at, so a caller told that nobody holds the
    // resource still learns which resource and mode were asked for.
    result->words[flsOwnersLevel] = entry->resource.level;
    for (int k = 0; k < 4; ++k) result->words[flsOwnersId0 + k] = entry->resource.id[k];
    result->words[flsOwnersMode] = q->mode;
    if (entry->grantedHead == nullptr) {
        result->words[flsOwnersStatus] = flmRcNotLocked;
        return;
    }
    // The transaction asked about is not left out: if it already holds a granted lock on the same
    // resource, it appears among the owners as well.
    for (const Req *r = entry->grantedHead; r != nullptr; r = r->grantedNext) {
        int holder = flsSlotOf(&s->tids, r->tid);
        if (holder < 0) {
            result->words[flsOwnersStatus] = flmRcInternalInconsistency;
            return;
        }
        // Partition 0 is passed because these records stand for granted requests, not for
        // partitions. When the list is full, the owners already in it are still returned with the
        // error.
        if (!addOwner(s, uint32_t(holder), 0, result)) {
            result->words[flsOwnersStatus] = flmRcTidTblFull;
            return;
        }
    }
}

void flsgettransinfo2_7s(flsServer *s, const flmRsrcOwnersArg *request, flmRsrcOwnerLst *result) {
    clearOwners(result);
    // Word 0 selects the listing of all transactions. The two forms differ on a server without
    // tables: a named transaction is reported as an error, while the full listing succeeds and is
    // empty.
    if (request->word != 0) {
        int slot = s->initialised ? flsSlotOf(&s->tids, request->word) : -1;
        if (slot < 0) result->words[flsOwnersStatus] = flmRcNotLocked;
        else if (!addPartitions(s, uint32_t(slot), result))
            result->words[flsOwnersStatus] = flmRcTidTblFull;
        return;
    }
    if (!s->initialised) return;
    for (uint32_t slot = 0; slot < kListedSlots; ++slot) {
        // Stops at the first transaction whose partitions do not all fit, so the last transaction
        // listed may be incomplete.
        if (slotInUse(s, slot) && !addPartitions(s, slot, result)) {
            result->words[flsOwnersStatus] = flmRcTidTblFull;
            return;
        }
    }
}

void flsgetreadonlytransinfo_7s(flsServer *s, const flmProtBeginTransArg *request,
                                flmRsrcOwnerLst *result) {
    clearOwners(result);
    if (!s->initialised) return;
    const uint32_t fdId = request->head[2];
    const bool every = request->head[0] == uint32_t(flmListEveryTrans);
    for (uint32_t slot = 0; slot < kListedSlots; ++slot) {
        const TidTblEntry &t = s->tids.slot[slot];
        // The federation has to match in both forms; the flag for every transaction only lifts the
        // read-only condition.
        if (!slotInUse(s, slot) || (!every && !t.readOnly) || t.federationId != fdId) continue;
        if (!addPartitions(s, slot, result)) {
            result->words[flsOwnersStatus] = flmRcTidTblFull;
            return;
        }
    }
}

void flssystime_7s(flsServer *, const flm_sys_time_arg *, flm_sys_time_t *result) {
    result->words[0] = flmRcOK;
    result->words[1] = uint32_t(fosClockSeconds());
}

void flsserverid_7s(flsServer *s, int inProcess, const flm_sys_time_arg *,
                    flmServerIDStat *result) {
    memset(result, 0, sizeof *result);
    // Both flags together give 3, so with machine type 23 the word is 3 * 65536 + 23 = 196631.
    uint32_t flags = (inProcess ? uint32_t(flsServerInProcess) : 0u) |
                     (s->shutdownPending ? uint32_t(flsServerStopping) : 0u);
    result->machine = uint32_t(flmMachineType) | flags << 16;
    result->pid = uint32_t(getpid());
    result->uid = uint32_t(getuid());
    // The casts only suit the field types of the reply. The texts are not handed over, so a
    // receiver must neither write to them nor free them.
    result->version = const_cast<char *>(fvGetPD(0));
    result->user = const_cast<char *>(fosGetUserName());
}

void flsinitconn_7s(flsServer *s, const flmInitConnArg *request, flmInitConnStat *result) {
    memset(result, 0, sizeof *result);
    // The tables are made before the client's level is looked at, so even a refused client causes
    // them to exist. A wrong level replaces an error from making the tables. The level and check
    // word are filled in either way, so a refused client can see what the server speaks.
    result->result = flsinitlockserver_7sr(s);
    if (request->words[0] != uint32_t(flmClientLevel)) result->result = flmRcIncompatible;
    result->level = flmServerProtocolLevel;
    result->check = flmInitConnCheckWord(flmServerProtocolLevel);
}

uint32_t flsCanKill(const flsServer *s) {
    if (!s->initialised) return flmRcOK;
    const uint32_t self = uint32_t(getpid());
    for (uint32_t slot = 0; slot < kListedSlots; ++slot) {
        const TidTblEntry &t = s->tids.slot[slot];
        // Ids up to flmMaxUserId belong to owners of reservations, not to transactions.
        if (t.state != flsSlotInUse || t.tid <= uint32_t(flmMaxUserId)) continue;
        // A process id is unique on one machine only, so an equal id counts as this process only
        // if the host is local too.
        if (t.processId != self || !fnmIsLocalHost(s->tids.hostName[slot])) return flmRcActTrans;
    }
    return flmRcOK;
}

void flsGetVersionList_s(flsServer *s, const flmGetVersionListRequest *request,
                         flmVersionList *result) {
    result->count = 0;
    // The level is checked before it is used to search the lock table. An unknown resource is not
    // an error either: the list is just empty.
    if (!s->initialised || request->resource.level > flmResrcLevel3) return;
    flmReqEntry e{};
    e.resource = request->resource;
    const LkTblEntry *entry = lock_table_find_entry(&s->lockTable, &e, e.resource.level);
    if (entry == nullptr) return;
    bool someWithout = false;
    for (const Req *r = entry->grantedHead; r != nullptr; r = r->grantedNext) {
        // The word holds the asking transaction's id; its own locks are left out.
        if (r->tid == request->word) continue;
        if (r->versionUsage == 0) {
            // Only the last number stored is compared, so holders with 5, 5, 7, 5 give 5, 7, 5.
            // Holders without a number do not break a run, because they are only remembered until
            // the end. Numbers beyond the list's limit are dropped without an error.
            someWithout = true;
        } else if ((result->count == 0 || result->versions[result->count - 1] != r->versionUsage) &&
                   result->count < uint32_t(fnmVersionListMax)) {
            result->versions[result->count++] = r->versionUsage;
        }
    }
    if (someWithout && result->count < uint32_t(fnmVersionListMax))
        result->versions[result->count++] = 0;
}

// ---- View protocol ----------------------------------------------------------------

void flsvpcreatefile_7s(flsServer *, const flmVpCreateFileRequest *q, flmVpRetval *result) {
    // The two words answer different questions: the status says that the request was carried out
    // here, the answer is what the view table returned. A refusal by the view table therefore
    // still comes with status OK. The other view requests below work the same way.
    result->status = flmRcOK;
    result->answer = uint32_t(fvpCreateFile(&q->view, q->partitionId, int(q->sync)));
}

void flsvpdeletefile_7s(flsServer *, const flmVpViewIdRequest *q, flmVpRetval *result) {
    result->status = flmRcOK;
    result->answer = uint32_t(fvpDeleteFile(&q->viewId, q->partitionId));
}

void flsvpgetview_7s(flsServer *, const flmVpGetViewRequest *q, flmVpGetViewRetval *result) {
    fvpGetViewRetval got = fvpGetView(q->fdId, q->dbId, q->partitionId);
    result->status = flmRcOK;
    result->answer = got.status;
    // For other answers the view is initialised instead, so that the reply never carries a view
    // the table did not vouch for.
    if (got.status == 0 || got.status == 2) result->view = got.view;
    else fvpInitArg(&result->view);
}

void flsvpnewinvite_7s(flsServer *, const flmVpViewIdRequest *q, flmVpGetViewRetval *result) {
    fvpNewInviteRetval got = fvpNewInvite(&q->viewId, q->partitionId);
    result->status = flmRcOK;
    result->answer = got.code;
    // Unlike flsvpgetview_7s, the view is passed on whatever the code is, so the receiver has to
    // look at the answer first.
    result->view = got.view;
}

void flsvpcommitinvite_7s(flsServer *, const flmVpCommitInviteRequest *q, flmVpRetval *result) {
    result->status = flmRcOK;
    result->answer = uint32_t(fvpCommitInvite(&q->view, q->partitionId, int(q->sync)));
}

void flsvpabortinvite_7s(flsServer *, const flmVpViewIdRequest *q, flmVpRetval *result) {
    result->status = flmRcOK;
    result->answer = uint32_t(fvpAbortInvite(&q->viewId, q->partitionId));
}

void flsvpcheckviewid_7s(flsServer *, const flmVpViewIdRequest *q, flmVpRetval *result) {
    result->status = flmRcOK;
    result->answer = uint32_t(fvpCheckViewId(&q->viewId, q->partitionId));
}

void flsvpupdatesync_7s(flsServer *, const flmVpViewArgRequest *q, flmVpRetval *result) {
    result->status = flmRcOK;
    result->answer = uint32_t(fvpUpdateSync(&q->view, q->partitionId));
}

}  // extern "C"
