// Reservations: the table of reserved resources, its file, and the
// reserve, release and owner-listing requests.
#include "lockserver/fls_rsv.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "lockserver/fls_err.h"
#include "lockserver/fls_lock.h"
#include "lockserver/fls_modes.h"
#include "platform/feh.h"
#include "platform/fos.h"

namespace {

bool isOwner(uint32_t tid) { return tid <= uint32_t(flmMaxUserId); }

bool inUse(uint32_t state) { return state >= flmIS && state <= flmMaxReserveMode; }

// The key id a level hashes by: the id of the level itself.
uint32_t homeRecord(const flmReqEntry *e) {
    return e->resource.ids[e->resource.level] % flsRsvHashRecords;
}

bool matches(const flsRsvRecord &r, const flmReqEntry *e, uint32_t owner) {
    if (r.owner != owner || r.level != e->resource.level) return false;
    for (uint32_t k = 0; k <= e->resource.level; ++k)
        if (r.ids[k] != e->resource.ids[k]) return false;
    return true;
}

void fill(flsRsvRecord &r, const flmReqEntry *e, uint32_t owner) {
    r.owner = owner;
    r.level = e->resource.level;
    for (int k = 0; k < 5; ++k) r.ids[k] = e->resource.ids[k];
    r.state = e->mode;
    r.flags = e->flags;
}

// The entry a stored record reserves.
flmReqEntry entryOf(const flsRsvRecord &r) {
    flmReqEntry e{};
    e.resource.level = r.level;
    for (int k = 0; k < 5; ++k) e.resource.ids[k] = r.ids[k];
    e.mode = r.state;
    e.flags = r.flags;
    return e;
}

// Enters user as the owner of reservations when it is not in the table,
// made like the transaction in slot from (null: at start, partition
// 65535). *made tells whether a slot was taken here. 0, 8 or 203.
uint32_t enterOwner(flsServer *s, uint32_t user, const int *from, uint32_t fdId, bool *made) {
    *made = false;
    if (chkTid(&s->tids, user)) return flmRcOK;
    uint32_t slot = 0;
    uint32_t rc = HashTidTbl(&s->tids, user, &slot);
    if (rc == flmRcSfull) return flmRcTidTblFull;
    if (rc != flmRcSfree) return rc;
    flsSlotTake(&s->tids, slot, user);
    TidTblEntry &e = s->tids.slot[slot];
    bool listed;
    if (from != nullptr) {
        const TidTblEntry &t = s->tids.slot[*from];
        e.userId = t.userId;
        e.federationId = t.federationId;
        e.processId = t.processId;
        e.machineType = t.machineType;
        e.readOnly = t.readOnly;
        memcpy(s->tids.fdName[slot], s->tids.fdName[*from], flsFdNameSize);
        memcpy(s->tids.hostName[slot], s->tids.hostName[*from], flsTidHostSize);
        listed = ll_copy_lfd_list(&s->tids, uint32_t(*from), slot) != 0;
    } else {
        e.userId = user;
        e.federationId = fdId;
        listed = ll_lfd_list_insert(&s->tids, slot, flmNoPartition) != 0;
    }
    if (!listed) {
        flsSlotDelete(&s->tids, slot);
        return flmRcMemAllocErr;
    }
    *made = true;
    return flmRcOK;
}

// An owner entered for a request that then took nothing leaves again.
void dropOwnerIfIdle(flsServer *s, uint32_t user) {
    int slot = flsSlotOf(&s->tids, user);
    if (slot >= 0 && s->tids.slot[slot].grantedHead == nullptr &&
        s->tids.slot[slot].waitingHead == nullptr)
        flsSlotDelete(&s->tids, uint32_t(slot));
}

bool writeAll(int fd, const void *data, size_t size) {
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// Reads at most size bytes; the count read, or -1.
ssize_t readBounded(int fd, void *data, size_t size) {
    char *p = static_cast<char *>(data);
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, p + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += size_t(n);
    }
    return ssize_t(got);
}

void signalFileError(const fvError &record, const char *path, int error) {
    char text[256];
    const char *reason = strerror_r(error, text, sizeof text);
    fciSignal(fvErrorLevelSystemError, &record, nullptr, path, unsigned(error), reason);
}

// Why a stored record in use is not one a reserve can have left; null when
// it can be.
const char *damageOf(const flsRsvTable *t, uint32_t i) {
    const flsRsvRecord &r = t->records[i];
    if (r.owner > uint32_t(flmMaxUserId)) return "its owner is not a user id";
    if (r.level > flmResrcDB) return "its level cannot be locked";
    if (r.count == 0) return "its count is 0";
    if (r.count > uint32_t(flsRefCountMax)) return "its count is more than a lock can hold";
    // Every record the server writes is the first one the table finds for
    // its owner and resource: any other (a copy, one off its probe path)
    // could never be released.
    flmReqEntry e = entryOf(r);
    uint32_t index = 0;
    if (HashRsvTbl(t, &e, r.owner, &index) != flmRcSfnd || index != i)
        return "it is not where the table finds it";
    return nullptr;
}

// A damaged record is reported and released: it reserves nothing, and the
// searches of the table pass over it.
void skipDamaged(flsRsvTable *t, uint32_t i, const char *why, uint32_t *damaged) {
    fciSignal(fvErrorLevelWarning, &flseRsvDamaged, nullptr, unsigned(i), t->path, why);
    t->records[i].state = flsRsvReleased;
    t->records[i].count = 0;
    ++*damaged;
}

// Whether the owner's locks on the entry's resource and on every level
// above it can count n more references.
bool canCount(const flsServer *s, const flmReqEntry *e, uint32_t owner, uint32_t n) {
    for (uint32_t l = 0; l <= e->resource.level; ++l) {
        const LkTblEntry *entry = lock_table_find_entry(&s->lockTable, e, l);
        const Req *g = entry != nullptr ? flsGrantedOf(entry, owner) : nullptr;
        if (g != nullptr && n > uint32_t(flsRefCountMax) - rf_get_ref_cnt(g)) return false;
    }
    return true;
}

// The owner's lock on the entry's resource and on every level above it
// counts n more reservations: all, or none when memory runs out.
bool addReferences(flsServer *s, const flmReqEntry *e, uint32_t owner, uint32_t n) {
    if (n == 0) return true;
    Req *held[flsMaxLevels] = {};
    const uint32_t level = e->resource.level;
    for (uint32_t l = 0; l <= level; ++l) {
        LkTblEntry *entry = lock_table_find_entry(&s->lockTable, e, l);
        held[l] = entry != nullptr ? flsGrantedOf(entry, owner) : nullptr;
        if (held[l] == nullptr || n > uint32_t(flsRefCountMax) - rf_get_ref_cnt(held[l]))
            return false;
    }
    for (uint32_t l = 0; l <= level; ++l) {
        if (rf_ref_cnt_add(held[l], flmNoPartition, n) >= 0) continue;
        for (uint32_t k = 0; k < l; ++k)  // memory ran out: what was added goes
            for (uint32_t c = 0; c < n; ++c) rf_ref_cnt_decr(held[k], flmNoPartition);
        return false;
    }
    return true;
}

// Keeps the reservation file as it was read beside it, as "fvRsvTb6.damaged"
// (or ".damaged.N" when that is taken), reporting where.
bool keepAside(const flsRsvTable *t) {
    char aside[flsRsvPathSize + 32];
    int error = 0;
    for (int n = 0; n < 1000; ++n) {
        if (n == 0) snprintf(aside, sizeof aside, "%s%s", t->path, FLS_RSV_DAMAGED_SUFFIX);
        else snprintf(aside, sizeof aside, "%s%s.%d", t->path, FLS_RSV_DAMAGED_SUFFIX, n);
        if (link(t->path, aside) == 0) {
            fciSignal(fvErrorLevelWarning, &flseRsvKeptAside, nullptr, t->path, aside);
            return true;
        }
        error = errno;
        if (error != EEXIST) break;
    }
    signalFileError(flseRsvNotKeptAside, t->path, error);
    return false;
}

}  // namespace

extern "C" {

uint32_t flsRsvInit(flsRsvTable *t, const char *directory) {
    memset(t->records, 0, sizeof t->records);
    memset(t->owners, 0, sizeof t->owners);
    if (directory == nullptr || directory[0] == '\0') directory = FLS_DEFAULT_SPOOL_DIRECTORY;
    size_t length = strlen(directory);
    const char *separator = directory[length - 1] == '/' ? "" : "/";
    // Room for the temporary name too.
    int n = snprintf(t->path, sizeof t->path, "%s%s%s", directory, separator, FLS_RSV_FILE_NAME);
    if (n < 0 || size_t(n) + sizeof FLS_RSV_TEMP_SUFFIX > sizeof t->path) {
        t->path[0] = '\0';
        return flmRcRsvTblOpenErr;
    }
    return flmRcOK;
}

uint32_t flsRsvLoad(flsServer *s, flsRsvTable *t) {
    memset(t->records, 0, sizeof t->records);
    // Created under the process umask: a multi-threaded host process must
    // never have its umask cleared, even for a moment.
    int fd = open(t->path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        signalFileError(flseRsvOpen, t->path, errno);
        return flmRcRsvTblOpenErr;
    }
    ssize_t got = readBounded(fd, t->records, sizeof t->records);
    if (got < 0) {
        int error = errno;
        close(fd);
        memset(t->records, 0, sizeof t->records);
        signalFileError(flseRsvRead, t->path, error);
        return flmRcRsvTblWriteErr;
    }
    fsync(fd);
    close(fd);

    // Records the server cannot have written are set aside first: one in a
    // state no record has (it would stop every later search of the
    // table), then one in use that no reserve could have left.
    uint32_t damaged = 0;
    for (uint32_t i = 0; i < flsRsvRecords; ++i) {
        const uint32_t state = t->records[i].state;
        if (state != flsRsvEmpty && state != flsRsvReleased && !inUse(state))
            skipDamaged(t, i, "its state is not one a record has", &damaged);
    }
    for (uint32_t i = 0; i < flsRsvRecords; ++i) {
        if (!inUse(t->records[i].state)) continue;
        if (const char *why = damageOf(t, i)) skipDamaged(t, i, why, &damaged);
    }

    // Every stored reservation is locked again for its owner, entered in
    // partition 65535 (the partition reservation requests are made in):
    // once, and the lock then counts the record's reservations at once, so
    // that a start costs the same whatever the counts.
    uint32_t status = flmRcOK;
    for (uint32_t i = 0; i < flsRsvRecords; ++i) {
        const flsRsvRecord &r = t->records[i];
        if (!inUse(r.state)) continue;
        flmReqEntry entry = entryOf(r);
        if (!canCount(s, &entry, r.owner, r.count)) {
            skipDamaged(t, i, "its count is more than the owner's lock can hold", &damaged);
            continue;
        }
        bool made = false;
        uint32_t rc = enterOwner(s, r.owner, nullptr, r.ids[0], &made);
        flmProtLockArg lock{};
        lock.tranId = r.owner;
        lock.userId = r.owner;
        lock.count = 1;
        lock.entries = &entry;
        if (rc == flmRcOK) rc = flslock2_7sr(s, &lock, nullptr);
        const char *why = nullptr;
        if (rc == flmRcOK && !addReferences(s, &entry, r.owner, r.count - 1)) {
            flmStat ignored;
            flsunlock2_7s(s, &lock, &ignored);
            rc = flmRcMemAllocErr;
        } else if (rc == flmRcCannotGrant) {
            why = "it conflicts with a reservation of another user";
        } else if (rc == flmRcInvResrcType || rc == flmRcInvLockMode) {
            why = "it cannot be locked";
        }
        if (why != nullptr) {
            skipDamaged(t, i, why, &damaged);
            rc = flmRcOK;
        }
        if (rc != flmRcOK) status = rc;
        if ((rc != flmRcOK || why != nullptr) && made) dropOwnerIfIdle(s, r.owner);
    }
    // The file as read stays beside the table, which is stored without
    // the damaged records.
    if (damaged > 0 && keepAside(t)) flsRsvStore(t);
    return status;
}

uint32_t flsRsvStore(const flsRsvTable *t) {
    char temp[flsRsvPathSize + sizeof FLS_RSV_TEMP_SUFFIX];
    snprintf(temp, sizeof temp, "%s%s", t->path, FLS_RSV_TEMP_SUFFIX);
    int fd = open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return flmRcRsvTblOpenErr;
    bool ok = writeAll(fd, t->records, sizeof t->records) && fsync(fd) == 0;
    if (close(fd) != 0) ok = false;
    // The old file stays until the new one is whole on disk.
    if (!ok || rename(temp, t->path) != 0) {
        unlink(temp);
        return flmRcRsvTblWriteErr;
    }
    return flmRcOK;
}

uint32_t HashRsvTbl(const flsRsvTable *t, const flmReqEntry *e, uint32_t owner, uint32_t *index) {
    if (e->resource.level > flmResrcLevel3) return flmRcInvResrcType;
    const uint32_t none = flsRsvRecords;
    uint32_t released = none;
    uint32_t i = homeRecord(e);
    for (uint32_t step = 0;;) {
        const flsRsvRecord &r = t->records[i];
        if (r.state == flsRsvEmpty) {
            *index = released != none ? released : i;
            return flmRcSfree;
        }
        if (inUse(r.state)) {
            if (matches(r, e, owner)) {
                *index = i;
                return flmRcSfnd;
            }
        } else if (r.state == flsRsvReleased) {
            if (released == none) released = i;
        } else {
            *index = i;
            return flmRcInvLockMode;
        }
        step = step == 0 ? 1 : step + 2;
        if (step > flsRsvHashRecords - 1) break;
        i += step;
        while (i > flsRsvHashRecords - 1) i -= flsRsvHashRecords;
    }
    if (released == none) return flmRcSfull;
    *index = released;
    return flmRcSfree;
}

void flsreserve2_7s(flsServer *s, flsRsvTable *t, const flmProtLockArg *request, flmStat *result) {
    if (request->waitTime != 0) {
        result->result = flmRcInvReqCtrl;
        return;
    }
    int slot = s->initialised ? flsSlotOf(&s->tids, request->tranId) : -1;
    if (slot < 0) {
        result->result = flmRcInvTransId;
        return;
    }
    // A record's state is its mode: only 1 to 7 can be stored and found
    // again (0 and 8 would read as empty or corrupt).
    for (uint32_t i = 0; i < request->count; ++i) {
        if (!inUse(request->entries[i].mode)) {
            result->result = flmRcInvLockMode;
            return;
        }
    }
    // The records as they were, for a refusal after the locks were taken.
    flsRsvRecord *saved = static_cast<flsRsvRecord *>(fosMalloc(sizeof t->records));
    if (saved == nullptr) {
        result->result = flmRcMemAllocErr;
        return;
    }
    memcpy(saved, t->records, sizeof t->records);
    const uint32_t user = s->tids.slot[slot].userId;
    bool made = false;
    uint32_t rc = enterOwner(s, user, &slot, 0, &made);
    if (rc != flmRcOK) {
        fosFree(saved);
        result->result = rc;
        return;
    }
    flmProtLockArg lock = *request;
    lock.tranId = user;
    rc = flslock2_7sr(s, &lock, nullptr);
    if (rc != flmRcOK) {
        if (made) dropOwnerIfIdle(s, user);
        fosFree(saved);
        result->result = rc;
        return;
    }
    for (uint32_t i = 0; rc == flmRcOK && i < request->count; ++i) {
        const flmReqEntry *e = &request->entries[i];
        uint32_t index = 0;
        uint32_t found = HashRsvTbl(t, e, request->userId, &index);
        if (found == flmRcSfree) {
            fill(t->records[index], e, request->userId);
            t->records[index].count = 1;
        } else if (found == flmRcSfnd) {
            fill(t->records[index], e, request->userId);
            t->records[index].count++;
        } else {
            rc = found == flmRcSfull ? uint32_t(flmRcRsvTblFull) : found;
        }
    }
    if (rc == flmRcOK) rc = flsRsvStore(t);
    if (rc != flmRcOK) {
        // Nothing of a refused reservation stays: its locks go, and the
        // records are as they were (so is the file: it was not replaced).
        flmStat ignored;
        flsunlock2_7s(s, &lock, &ignored);
        memcpy(t->records, saved, sizeof t->records);
    }
    fosFree(saved);
    result->result = rc;
}

void flsrelease2_7s(flsServer *s, flsRsvTable *t, const flmProtLockArg *request, flmStat *result) {
    int slot = s->initialised ? flsSlotOf(&s->tids, request->tranId) : -1;
    if (slot < 0) {
        result->result = flmRcInvTransId;
        return;
    }
    flsRsvRecord *saved = static_cast<flsRsvRecord *>(fosMalloc(sizeof t->records));
    if (saved == nullptr) {
        result->result = flmRcMemAllocErr;
        return;
    }
    memcpy(saved, t->records, sizeof t->records);
    for (uint32_t i = 0; i < request->count; ++i) {
        uint32_t index = 0;
        if (HashRsvTbl(t, &request->entries[i], request->userId, &index) != flmRcSfnd) continue;
        flsRsvRecord &r = t->records[index];
        if (--r.count == 0) r.state = flsRsvReleased;
    }
    uint32_t rc = flsRsvStore(t);
    if (rc != flmRcOK) {
        memcpy(t->records, saved, sizeof t->records);
        fosFree(saved);
        result->result = rc;
        return;
    }
    fosFree(saved);
    flmProtLockArg unlock = *request;
    unlock.tranId = s->tids.slot[slot].userId;
    flsunlock2_7s(s, &unlock, result);
}

void flsreleasebyuserid_7s(flsServer *, const flmProtEndTransArg *, flmStat *result) {
    result->result = flmRcCannotUnLock;
}

void flsgetrsvowners_7s(flsServer *s, flsRsvTable *t, const flmRsvOwnersArg *request,
                        flmRsvOwners *result) {
    memset(result, 0, sizeof *result);
    if (request->start >= flsRsvRecords) {
        result->result = flmRcInvCookie;
        return;
    }
    if (!s->initialised || request->resource.level > flmResrcLevel3) return;
    flmReqEntry e{};
    e.resource = request->resource;
    const LkTblEntry *entry = lock_table_find_entry(&s->lockTable, &e, e.resource.level);
    if (entry == nullptr) return;
    const uint32_t wanted = request->wanted < uint32_t(flsRsvOwnersMax) ? request->wanted
                                                                        : uint32_t(flsRsvOwnersMax);

    // The owners' locks are the run at the tail of the granted list.
    const Req *r = entry->grantedTail;
    if (request->start > 0) {
        while (r != nullptr && isOwner(r->tid) && r->grantedPrev != nullptr &&
               isOwner(r->grantedPrev->tid))
            r = r->grantedPrev;
        for (uint32_t k = 1; r != nullptr && k < request->start; ++k) r = r->grantedNext;
    }
    result->userIds = t->owners;
    while (r != nullptr && isOwner(r->tid) && result->count < wanted) {
        t->owners[result->count++] = r->tid;
        r = r->grantedPrev;
    }
    for (; r != nullptr && isOwner(r->tid); r = r->grantedPrev) result->more++;
}

}  // extern "C"
