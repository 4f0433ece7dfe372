// The server clock and the container-timestamp table.
#include "lockserver/fls_clock.h"

#include "lockserver/fls_modes.h"
#include "platform/fos.h"

namespace {

// The table passes its callbacks an opaque key, which here is the address of a whole ot_el. A
// probe on the stack therefore serves for a lookup, while an inserted key has to stay allocated as
// long as it is in the table.
const ot_el *el(fst_key key) { return reinterpret_cast<const ot_el *>(key); }

// Containers compare by id 0, then id 1, then id 2.
int ocCmpOcId(fst_key a, fst_key b) {
    const flsuResrc &x = el(a)->key, &y = el(b)->key;
    for (int i = 0; i < 3; ++i)
        if (x.id[i] != y.id[i]) return x.id[i] < y.id[i] ? -1 : 1;
    return 0;
}

// Keys that compare equal share id 2 and so fall in the same bucket. Containers differing only in
// ids 0 and 1 collide there and are told apart by ocCmpOcId.
int ocHashOcId(fst_key key, int buckets) { return el(key)->key.id[2] % buckets; }

struct Filter {
    uint16_t id0;
    uint16_t id1;
};

// Removes an element when the filter's id 0 is 0, or when the element's id
// 0 equals it and the filter's id 1 is 0 or equals the element's.
int ocFilterEl(fst_key key, void *value, void *argument) {
    const Filter *f = static_cast<const Filter *>(argument);
    const flsuResrc &k = el(key)->key;
    // A filter of 7 and 0 drops ids 7,1,9 and 7,2,4 but keeps 8,1,9; a filter of 7 and 2 drops
    // only 7,2,4.
    bool drop = f->id0 == 0 || (k.id[0] == f->id0 && (f->id1 == 0 || k.id[1] == f->id1));
    if (!drop) return FST_CONTINUE;
    // Key and value are one allocation, so this single call frees both and k must not be read
    // afterwards.
    fosFree(value);
    return FST_DELETE;
}

int dropWithSign(fst_key, void *value, void *argument) {
    uint32_t sign = *static_cast<const uint32_t *>(argument);
    if ((static_cast<ot_el *>(value)->timestamp & 0x80000000u) != sign) return FST_CONTINUE;
    fosFree(value);
    return FST_DELETE;
}

// After a change of the clock's sign: the timestamps of the new sign are
// from the previous pass through that half of the range.
void removeOldStuff(flsClock *clock) {
    if (clock->oc_tbl == nullptr) return;
    // The clock has already moved, so this is the new sign: after the step from 0x7FFFFFFF to
    // 0x80000000, elements with the top bit set go and those of the half just finished stay.
    uint32_t sign = clock->now & 0x80000000u;
    fst_foreach(clock->oc_tbl, dropWithSign, &sign);
}

ot_el probe(uint16_t id0, uint16_t id1, uint16_t id2) {
    ot_el p{};
    p.key.level = flmResrcDB;
    p.key.id[0] = id0;
    p.key.id[1] = id1;
    p.key.id[2] = id2;
    return p;
}

struct ForeachArgument {
    flsOcVisit visit;
    void *argument;
};

int visitEl(fst_key, void *value, void *argument) {
    const ForeachArgument *a = static_cast<const ForeachArgument *>(argument);
    const ot_el *e = static_cast<const ot_el *>(value);
    a->visit(&e->key, e->timestamp, a->argument);
    return FST_CONTINUE;
}

}  // namespace

extern "C" {

void tmInit(flsClock *clock) {
    clock->now = 1;
    clock->oc_tbl = nullptr;
}

void tmTick(flsClock *clock) {
    uint32_t before = clock->now;
    clock->now++;
    // The exclusive or has its top bit set only when the sign differs, at the steps from
    // 0x7FFFFFFF to 0x80000000 and from 0xFFFFFFFF to 0.
    if ((before ^ clock->now) & 0x80000000u) removeOldStuff(clock);
}

uint32_t tmTime(const flsClock *clock) { return clock->now; }

void tmSetTime(flsClock *clock, uint32_t value, int force) {
    // Unforced, a clock at 0xFFFFFFF0, which is -16 as a signed number, accepts 5, but a clock at
    // 5 refuses 0xFFFFFFF0.
    if (force || static_cast<int32_t>(value) > static_cast<int32_t>(clock->now)) clock->now = value;
}

int ocInit(flsClock *clock) {
    if (clock->oc_tbl != nullptr) return 1;
    clock->oc_tbl = fst_init_table(ocCmpOcId, ocHashOcId);
    return clock->oc_tbl != nullptr;
}

void ocFree(flsClock *clock) {
    if (clock->oc_tbl == nullptr) return;
    // The elements are freed by walking the table, so this has to come before the table itself
    // goes.
    ocNukeOcTbl(clock);
    fst_free_table(clock->oc_tbl);
    clock->oc_tbl = nullptr;
}

uint32_t ocCount(const flsClock *clock) {
    return clock->oc_tbl ? static_cast<uint32_t>(clock->oc_tbl->num_entries) : 0;
}

uint32_t ocOcTmStmp(flsClock *clock, const flmReqEntry *entry) {
    if (entry->resource.level != flmResrcDB) return 0;
    flsuResrc key = flsKeyOfEntry(entry);
    ot_el p = probe(key.id[0], key.id[1], key.id[2]);
    void *found = nullptr;
    if (clock->oc_tbl != nullptr &&
        fst_lookup(clock->oc_tbl, reinterpret_cast<fst_key>(&p), &found))
        return static_cast<ot_el *>(found)->timestamp;
    // Whether the element could be stored is not checked: without a table or memory the caller
    // still gets the current clock, and the container reads as changed now.
    ocOcUpdate(clock, &key, clock->now);
    return clock->now;
}

void ocOcUpdate(flsClock *clock, const flsuResrc *key, uint32_t time) {
    if (key->level != flmResrcDB || clock->oc_tbl == nullptr) return;
    ot_el p = probe(key->id[0], key->id[1], key->id[2]);
    void *found = nullptr;
    if (fst_lookup(clock->oc_tbl, reinterpret_cast<fst_key>(&p), &found)) {
        static_cast<ot_el *>(found)->timestamp = time;
        return;
    }
    // Only a new container gets here, since a known one is updated in place. With 32767 elements
    // the insertion makes 32768; the next new container empties the table and becomes its only
    // element.
    if (clock->oc_tbl->num_entries > flsOcTableMax) ocNukeOcTbl(clock);
    ot_el *e = static_cast<ot_el *>(fosMalloc(sizeof(ot_el)));
    if (e == nullptr) return;
    *e = p;
    e->timestamp = time;
    if (fst_insert(clock->oc_tbl, reinterpret_cast<fst_key>(e), e) < 0) fosFree(e);
}

void ocCheckOcTbl(flsClock *clock, uint32_t level, uint32_t mode, const flsuResrc *key) {
    uint32_t m = flsTableMode(mode);
    if (m != flmC && m != flmX) return;
    if (level == flmResrcFD) ocCleanOcTbl(clock, key->id[0], 0);
    else if (level == flmResrcAP) ocCleanOcTbl(clock, key->id[0], key->id[1]);
}

void ocCleanOcTbl(flsClock *clock, uint16_t id0, uint16_t id1) {
    if (clock->oc_tbl == nullptr) return;
    Filter f{id0, id1};
    fst_foreach(clock->oc_tbl, ocFilterEl, &f);
}

void ocNukeOcTbl(flsClock *clock) { ocCleanOcTbl(clock, 0, 0); }

void ocForeachOcTbl(flsClock *clock, flsOcVisit visit, void *argument) {
    if (clock->oc_tbl == nullptr) return;
    ForeachArgument a{visit, argument};
    fst_foreach(clock->oc_tbl, visitEl, &a);
}

}  // extern "C"
