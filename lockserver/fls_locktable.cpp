// Resource keys, the lock table, requests with their per-partition
// reference counts, and the two lists of an entry.
#include "lockserver/fls_locktable.h"

#include <string.h>

#include "platform/fos.h"

namespace {

// The link to follow is passed as a pointer to member, so one loop serves both the granted and the
// wait list. The link is read before flsReqFree because the request's memory is gone afterwards.
void freeChain(Req *r, Req *Req::*next) {
    while (r != nullptr) {
        Req *following = r->*next;
        flsReqFree(r);
        r = following;
    }
}

// Callback of the walk in flsLockTableFree. It ignores pins and frees the requests without
// unlinking them, so a transaction's list that still names one must not be followed afterwards.
// The node's key lies inside the entry and dies with it.
hash_table_retval freeEntry(const void *, void *value, void *) {
    LkTblEntry *entry = static_cast<LkTblEntry *>(value);
    freeChain(entry->grantedHead, &Req::grantedNext);
    freeChain(entry->waitHead, &Req::queueNext);
    fosFree(entry);
    return HASH_TABLE_DELETE;
}

// Linear search of the reference list. A record whose count has fallen to zero is still found,
// because rf_ref_cnt_decr leaves it linked.
flsRefCnt *refOf(const Req *request, uint32_t partition) {
    for (flsRefCnt *r = request->refList; r != nullptr; r = r->next)
        if (r->partition == partition) return r;
    return nullptr;
}

}  // namespace

extern "C" {

// ---- Keys ----------------------------------------------------------------------

flsuResrc flsKeyOfResrc(const flmResrc *resource) {
    flsuResrc key;
    key.level = resource->level;
    // The cast keeps the low 16 bits, so an identifier of 65537 is keyed as 1.
    for (int i = 0; i < 4; ++i) key.id[i] = static_cast<uint16_t>(resource->ids[i]);
    return key;
}

flsuResrc flsKeyOfEntry(const flmReqEntry *entry) { return flsKeyOfResrc(&entry->resource); }

// The ids beyond the new level stay in the key but no longer count: a level 2 key with ids 5, 7, 9
// taken to level 1 equals any level 1 key with ids 5, 7.
flsuResrc flsKeyAtLevel(const flsuResrc *key, uint32_t level) {
    flsuResrc k = *key;
    k.level = level;
    return k;
}

int compare_resrc(const void *a, const void *b) {
    const flsuResrc *x = static_cast<const flsuResrc *>(a);
    const flsuResrc *y = static_cast<const flsuResrc *>(b);
    if (x->level != y->level) return x->level < y->level ? -1 : 1;
    // This also bounds the index into id[4] below. A removed entry's level of 4 therefore never
    // matches, not even itself.
    if (x->level > 3) return -1;
    // The most specific id decides first: at level 2, ids 1, 2, 9 sort after 1, 3, 4 because 9 is
    // compared with 4 before the others are looked at.
    for (int i = static_cast<int>(x->level); i >= 0; --i)
        if (x->id[i] != y->id[i]) return x->id[i] < y->id[i] ? -1 : 1;
    return 0;
}

// Each case reads only ids that compare_resrc also compares at that level, so equal keys hash
// alike. That must hold after any change here, or lookups would miss existing entries.
uint32_t hash_resrc(const void *key, uint32_t) {
    const flsuResrc *k = static_cast<const flsuResrc *>(key);
    uint32_t id0 = k->id[0], id1 = k->id[1], id2 = k->id[2];
    switch (k->level) {
    case 0: return id0;
    case 1: return id0 << 16 | id1;
    case 2: return id0 ^ (id1 << 16) ^ ((~id2 << 17) | id2);
    // With ids 1, 2, 3 the last term is 0xFFF80003, and the result is 0xFFFA0002.
    case 3: return k->id[3];
    // Level 3 hashes id 3 alone; keys that differ only in ids 0 to 2 collide and are told apart by
    // the comparison.
    default: return 0xFFFFFFFFu;
    }
}

int is_latch(const flsuResrc *key) {
    return key->level == flmResrcDB && (key->id[2] <= 1 || key->id[2] >= 32767);
}

// ---- The table ----------------------------------------------------------------

int lock_table_init(CLockTable *lockTable, uint32_t bins) {
    return hash_table_init(&lockTable->table, compare_resrc, hash_resrc, bins, flsLockTableMaxLoad,
                           FLS_LOCK_TABLE_GROWTH, 0) == 0;
}

// One hash-table call both searches and makes the node; a new node is then given its entry. Until
// that is done the node is keyed by the local k, so no path may return with it half filled.
LkTblEntry *lock_table_find_or_add(CLockTable *lockTable, const flsuResrc *key, uint32_t level,
                                   uint32_t *stat) {
    if (lockTable->table.bin == nullptr) {
        *stat = flmRcMemAllocErr;
        return nullptr;
    }
    flsuResrc k = flsKeyAtLevel(key, level);
    hash_node *created = nullptr;
    void *found = hash_table_find_or_create(&lockTable->table, &k, &created);
    if (found != nullptr) {
        *stat = flmRcSfnd;
        return static_cast<LkTblEntry *>(found);
    }
    if (created == nullptr) {
        *stat = flmRcMemAllocErr;
        return nullptr;
    }
    // Zeroed memory already is a valid empty entry: both lists empty, no pins and no pending
    // removal. firstMode stays 0 here.
    LkTblEntry *entry = static_cast<LkTblEntry *>(fosCalloc(1, sizeof(LkTblEntry)));
    if (entry == nullptr) {
        // The node points at the caller's key: take it out again at once.
        const void *stored = &k;
        hash_table_remove(&lockTable->table, &stored);
        *stat = flmRcMemAllocErr;
        return nullptr;
    }
    entry->resource = k;
    // The node must never refer to the caller's temporary key.
    created->key = &entry->resource;
    created->value = entry;
    *stat = flmRcSfree;
    return entry;
}

LkTblEntry *lock_table_find(const CLockTable *lockTable, const flsuResrc *key, uint32_t level) {
    if (lockTable->table.bin == nullptr) return nullptr;
    flsuResrc k = flsKeyAtLevel(key, level);
    return static_cast<LkTblEntry *>(hash_table_lookup(&lockTable->table, &k));
}

LkTblEntry *lock_table_find_entry(const CLockTable *lockTable, const flmReqEntry *entry,
                                  uint32_t level) {
    flsuResrc key = flsKeyOfEntry(entry);
    return lock_table_find(lockTable, &key, level);
}

// The lists are not examined or freed: the caller must have emptied them, or the requests would
// keep pointing at a freed entry.
void lock_table_remove_entry(CLockTable *lockTable, LkTblEntry *entry) {
    if (entry->pins > 0) {
        entry->removeWhenUnpinned = 1;
        return;
    }
    const void *key = &entry->resource;
    // The node goes while the resource is still intact. Once cleared to level 4, the key would
    // hash to 0xFFFFFFFF and equal nothing.
    hash_table_remove(&lockTable->table, &key);
    memset(entry, 0, sizeof *entry);
    entry->resource.level = flsLevelRemoved;
    fosFree(entry);
}

void flsEntryPin(LkTblEntry *entry) { entry->pins++; }

// Only the unpin that brings the count to zero acts, so pins may nest. The entry may be freed
// here, so the caller must not use it afterwards.
void flsEntryUnpin(CLockTable *lockTable, LkTblEntry *entry) {
    if (--entry->pins > 0 || !entry->removeWhenUnpinned) return;
    // The mark is dropped even when the entry stays: a request that arrived meanwhile keeps it
    // alive, and a later unpin must not act on the old mark.
    entry->removeWhenUnpinned = 0;
    if (flsEntryIsEmpty(entry)) lock_table_remove_entry(lockTable, entry);
}

int flsEntryIsEmpty(const LkTblEntry *entry) {
    return entry->grantedHead == nullptr && entry->waitHead == nullptr;
}

uint32_t get_number_of_lock_bins(const CLockTable *lockTable) {
    return hash_table_calc_bins_used(&lockTable->table);
}

uint32_t flsLockTableCount(const CLockTable *lockTable) { return lockTable->table.nodes; }

void flsLockTableFree(CLockTable *lockTable) {
    if (lockTable->table.bin == nullptr) return;
    hash_table_foreach(&lockTable->table, freeEntry, nullptr);
    hash_table_freeAll(&lockTable->table);
}

// ---- Requests ---------------------------------------------------------------

Req *flsReqNew(void) { return static_cast<Req *>(fosCalloc(1, sizeof(Req))); }

// Frees only the request and its reference records. It unlinks nothing, so the request must
// already be off every list that will still be walked.
void flsReqFree(Req *request) {
    if (request == nullptr) return;
    rf_nuke_ref_cnt(request);
    fosFree(request);
}

// Forgets the list without freeing it; a request that still has records needs rf_nuke_ref_cnt
// instead.
void rf_init_ref_cnt(Req *request) {
    request->refTotal = 0;
    request->refCursor = nullptr;
    request->refList = nullptr;
}

void rf_nuke_ref_cnt(Req *request) {
    flsRefCnt *r = request->refList;
    while (r != nullptr) {
        flsRefCnt *next = r->next;
        fosFree(r);
        r = next;
    }
    rf_init_ref_cnt(request);
}

int rf_ref_cnt_list_member(const Req *request, uint32_t partition) {
    return refOf(request, partition) != nullptr;
}

uint32_t rf_get_ref_cnt(const Req *request) { return request->refTotal; }

int rf_get_ref_cnt_for_lfd(const Req *request, uint32_t partition) {
    if (request == nullptr) return -1;
    flsRefCnt *r = refOf(request, partition);
    return r ? static_cast<int>(r->count) : 0;
}

int rf_ref_cnt_incr(Req *request, uint32_t partition) {
    return rf_ref_cnt_add(request, partition, 1);
}

int rf_ref_cnt_add(Req *request, uint32_t partition, uint32_t n) {
    // Comparing with the room left avoids a wrapping sum: at a total of 0x7FFFFFFE the room is 1,
    // so n = 2 is refused.
    if (n > uint32_t(flsRefCountMax) - request->refTotal) return -1;
    flsRefCnt *r = refOf(request, partition);
    if (r == nullptr) {
        r = static_cast<flsRefCnt *>(fosMalloc(sizeof(flsRefCnt)));
        if (r == nullptr) return -1;
        r->partition = partition;
        // The record starts at zero so that new and existing records share the addition below.
        r->count = 0;
        r->next = request->refList;
        request->refList = r;
    }
    r->count += n;
    request->refTotal += n;
    return static_cast<int>(request->refTotal);
}

int rf_ref_cnt_decr(Req *request, uint32_t partition) {
    flsRefCnt *r = refOf(request, partition);
    if (r == nullptr || r->count < 1) return -1;
    // The record stays in the list at zero: rf_ref_cnt_list_member still reports the partition, a
    // later add needs no allocation, and the cursor stays valid.
    r->count--;
    return static_cast<int>(--request->refTotal);
}

// The cursor lives in the request, so only one iteration per request can run at a time. Records
// added meanwhile go in at the head and are not visited.
void rf_ref_cnt_init_iter(Req *request) { request->refCursor = request->refList; }

uint32_t rf_ref_cnt_iter_next(Req *request) {
    if (request->refCursor == nullptr) return 0;
    uint32_t partition = request->refCursor->partition;
    request->refCursor = request->refCursor->next;
    return partition;
}

// ---- The granted list ----------------------------------------------------------

void flsGrantedPushHead(LkTblEntry *entry, Req *request) {
    request->entry = entry;
    request->grantedPrev = nullptr;
    request->grantedNext = entry->grantedHead;
    // In an empty list the request becomes the tail as well; head and tail are either both null or
    // both set.
    if (entry->grantedHead != nullptr) entry->grantedHead->grantedPrev = request;
    else entry->grantedTail = request;
    entry->grantedHead = request;
}

void flsGrantedAppend(LkTblEntry *entry, Req *request) {
    request->entry = entry;
    request->grantedNext = nullptr;
    request->grantedPrev = entry->grantedTail;
    if (entry->grantedTail != nullptr) entry->grantedTail->grantedNext = request;
    else entry->grantedHead = request;
    entry->grantedTail = request;
}

// The request must be on the granted list, since null neighbours are taken to mean that it is the
// head or tail. It keeps its entry pointer, and neither it nor an emptied entry is freed here.
void RmFrRgg(Req *request) {
    LkTblEntry *entry = request->entry;
    if (request->grantedPrev != nullptr) request->grantedPrev->grantedNext = request->grantedNext;
    else entry->grantedHead = request->grantedNext;
    if (request->grantedNext != nullptr) request->grantedNext->grantedPrev = request->grantedPrev;
    else entry->grantedTail = request->grantedPrev;
    request->grantedNext = request->grantedPrev = nullptr;
}

Req *flsGrantedOf(const LkTblEntry *entry, uint32_t tid) {
    for (Req *g = entry->grantedHead; g != nullptr; g = g->grantedNext)
        if (g->tid == tid) return g;
    return nullptr;
}

// ---- The wait queue ----------------------------------------------------------

void flsQueueInsert(LkTblEntry *entry, Req *request, int atFront) {
    request->entry = entry;
    if (atFront) {
        request->queueNext = entry->waitHead;
        entry->waitHead = request;
        if (entry->waitTail == nullptr) entry->waitTail = request;
        return;
    }
    request->queueNext = nullptr;
    if (entry->waitTail != nullptr) entry->waitTail->queueNext = request;
    else entry->waitHead = request;
    entry->waitTail = request;
}

Req *wqFirst2(const LkTblEntry *entry) { return entry->waitHead; }

Req *wqDelFirst2(LkTblEntry *entry) {
    Req *head = entry->waitHead;
    if (head == nullptr) return nullptr;
    entry->waitHead = head->queueNext;
    // Without this, the next insertion at the tail would link through the request just removed and
    // the queue's head would stay null.
    if (entry->waitHead == nullptr) entry->waitTail = nullptr;
    head->queueNext = nullptr;
    return head;
}

// Needs request->entry to be set, even for a request that may not be queued. The head is handled
// apart because it has no predecessor.
int wqDel(Req *request) {
    LkTblEntry *entry = request->entry;
    if (entry->waitHead == request) {
        wqDelFirst2(entry);
        return 1;
    }
    for (Req *r = entry->waitHead; r != nullptr; r = r->queueNext) {
        // The queue is singly linked, so the scan looks for the predecessor, whose link has to
        // change.
        if (r->queueNext != request) continue;
        r->queueNext = request->queueNext;
        // When the last request leaves, its predecessor becomes the tail, or later insertions
        // would hang off a removed request.
        if (entry->waitTail == request) entry->waitTail = r;
        request->queueNext = nullptr;
        return 1;
    }
    return 0;
}

}  // extern "C"
