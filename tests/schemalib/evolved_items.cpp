// An application of one persistent class, Item of schema "s", written by
// hand as the schema compiler generates it, in two shapes: built with
// ITEM_SHAPE 1 it stores items, built with ITEM_SHAPE 2 (the class as the
// evolution left it) it reads them back.
//
//   evolved_items_v1 BOOT write IDS   stores 1,000 items in the container
//                                     "box" of a new database "items" and
//                                     one in "other"; writes their ids to IDS
//   evolved_items_v2 BOOT read IDS    reads every item of IDS
//
// Shape 1: int32 a; a long reference r; int16 arr[2].
// Shape 2: int32 a; r a short reference; int16 arr[4]; int32 c (added with
// the default 7).
//
// Item k holds a = 3k + 1, arr = {k, -k}, and refers to item k + 1 (the
// last to the first), except every hundredth, which refers to the item in
// "other". Read as shape 2, references within the container are kept,
// the others are null, arr[2..3] are 0 and c is 7. The exit status is 0
// when every item read as expected; each difference is printed.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cstddef>
#include <fstream>
#include <vector>

#include "fv.h"
#include "types/ftm.h"

#ifndef ITEM_SHAPE
#error "ITEM_SHAPE must be 1 or 2"
#endif

// The type numbers the test asks the back end for: numbers 40 and 50 of
// the first schema after "*" (16).
constexpr uint32_t kItemShape1 = (16u << 16) | 40u;
constexpr uint32_t kItemShape2 = (16u << 16) | 50u;

class Item : public fvObj {
#if ITEM_SHAPE == 1
    fpiGeneratedMembers(Item, fvObj, kItemShape1)
#else
    fpiGeneratedMembers(Item, fvObj, kItemShape2)
#endif

    Item() : a(0), arr() {}
    explicit Item(fvInternalObj tag) : fvObj(tag) {}

    int32_t a;
#if ITEM_SHAPE == 1
    fpiRef<Item> r;
    int16_t arr[2];
#else
    fpiShortRef<Item> r;
    int16_t arr[4];
    int32_t c = 0;
#endif
};

namespace {

constexpr int kItems = 1000;

void itemVTables() { fpiStealVTable<Item>(); }

int registerUnit() {
    Item::fvAssocRegister();
    return ftmAddToVTableInitList(itemVTables);
}
const int unitRegistered = registerUnit();

// The members' records in the type manager's layout of the loaded shape
// lie where the compiler put them (member ids in declaration order after
// the base's 1).
bool layoutAgrees() {
    const uint32_t type = Item::fpiTypeN;
    Item probe{fvcInternalObj};
    const char *at = reinterpret_cast<const char *>(&probe);
    std::vector<size_t> offsets = {size_t(reinterpret_cast<const char *>(&probe.a) - at),
                                   size_t(reinterpret_cast<const char *>(&probe.r) - at),
                                   size_t(reinterpret_cast<const char *>(&probe.arr) - at)};
#if ITEM_SHAPE == 2
    offsets.push_back(size_t(reinterpret_cast<const char *>(&probe.c) - at));
#endif
    bool ok = true;
    for (size_t k = 0; k < offsets.size(); k++) {
        const ftmAlignData *a = ftmMemberAlign(type, uint32_t(k + 2));
        if (a == nullptr || a->offset != offsets[k]) {
            printf("layout: member %zu at %ld, compiled at %zu\n", k + 2, a ? long(a->offset) : -1L,
                   offsets[k]);
            ok = false;
        }
    }
    const ftmEntry *e = ftmFindEntry(type);
    if (e == nullptr || e->local_size != sizeof(Item)) {
        printf("layout: size %ld, compiled %zu\n", e ? long(e->local_size) : -1L, sizeof(Item));
        ok = false;
    }
    return ok;
}

#if ITEM_SHAPE == 1
int write(const fpiHandle<fvFDObj> &fd, const char *idsFile) {
    fpiHandle<fvDBObj> db = new (fd) fvDBObj("items");
    if (!db.isValidDB()) return 10;
    fpiHandle<fvContObj> box = new ("box", 1, 0, 0, db) fvContObj;
    fpiHandle<fvContObj> other = new ("other", 1, 0, 0, db) fvContObj;
    if (!box.isValid() || !other.isValid()) return 11;
    std::vector<fpiHandle<Item>> items;
    for (int k = 0; k < kItems; k++) {
        fpiHandle<Item> h = new (box) Item;
        if (!h.isValid()) return 12;
        items.push_back(h);
    }
    fpiHandle<Item> outside = new (other) Item;
    if (!outside.isValid()) return 12;
    outside->a = -1;
    std::ofstream ids(idsFile);
    for (int k = 0; k < kItems; k++) {
        Item *item = *items[size_t(k)];
        item->a = 3 * k + 1;
        item->arr[0] = int16_t(k);
        item->arr[1] = int16_t(-k);
        if (k % 100 == 0) item->r = outside;
        else item->r = items[size_t((k + 1) % kItems)];
        const fvId id = items[size_t(k)].id();
        ids << id.db << ' ' << id.oc << ' ' << id.page << ' ' << id.slot << '\n';
    }
    const fvId o = outside.id();
    ids << o.db << ' ' << o.oc << ' ' << o.page << ' ' << o.slot << '\n';
    return ids ? 0 : 13;
}
#else
int failures = 0;
#define CHECK(cond, ...) \
    do { \
        if (!(cond)) { \
            failures++; \
            if (failures <= 20) { \
                printf("mismatch (%s): ", #cond); \
                printf(__VA_ARGS__); \
                printf("\n"); \
            } \
        } \
    } while (0)

fvId readId(std::istream &in) {
    unsigned db = 0, oc = 0, page = 0, slot = 0;
    in >> db >> oc >> page >> slot;
    fvId id{};
    id.db = uint16_t(db);
    id.oc = uint16_t(oc);
    id.page = uint16_t(page);
    id.slot = uint16_t(slot);
    return id;
}

int read(const char *idsFile) {
    std::ifstream in(idsFile);
    std::vector<fvId> ids;
    for (int k = 0; k <= kItems; k++) ids.push_back(readId(in));
    if (!in) return 20;
    int seen = 0;
    for (int k = 0; k < kItems; k++) {
        fpiHandle<Item> h(ids[size_t(k)]);
        const Item *item = *h;
        if (item == nullptr) {
            CHECK(item != nullptr, "item %d not read", k);
            continue;
        }
        seen++;
        CHECK(h.typeN() == kItemShape2, "item %d type %u", k, h.typeN());
        CHECK(item->a == 3 * k + 1, "item %d a %d", k, item->a);
        CHECK(item->arr[0] == k && item->arr[1] == -k, "item %d arr %d %d", k, item->arr[0],
              item->arr[1]);
        CHECK(item->arr[2] == 0 && item->arr[3] == 0, "item %d grown arr %d %d", k, item->arr[2],
              item->arr[3]);
        CHECK(item->c == 7, "item %d c %d", k, item->c);
        const fvShortId &r = item->r.id;
        if (k % 100 == 0) {
            CHECK(r.page == 0 && r.slot == 0, "item %d outside reference %u-%u", k, r.page, r.slot);
        } else {
            const fvId &next = ids[size_t((k + 1) % kItems)];
            CHECK(r.page == next.page && r.slot == next.slot, "item %d reference %u-%u, not %u-%u",
                  k, r.page, r.slot, next.page, next.slot);
        }
    }
    printf("read %d items, %d mismatches\n", seen, failures);
    return failures == 0 && seen == kItems ? 0 : 1;
}
#endif

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s BOOT write|read IDS\n", argv[0]);
        return 2;
    }
    if (unitRegistered != ftmOK && unitRegistered != 1) {
        fprintf(stderr, "the unit was not registered (%d)\n", unitRegistered);
    }
    const bool writing = strcmp(argv[2], "write") == 0;
    if (fvInit(64, 200, 2000, 0) != 1 || fvNoLock() != 1) return 3;
    fvTrans t;
    if (t.start(fvcNoOpen) != 1) return 4;
    fpiHandle<fvFDObj> fd;
    if (fd.open(argv[1], writing ? fvcUpdate : fvcRead) != 1) return 5;
    if (!layoutAgrees()) return 6;
#if ITEM_SHAPE == 1
    if (!writing) return 2;
    const int status = write(fd, argv[3]);
#else
    if (writing) return 2;
    const int status = read(argv[3]);
#endif
    if (status != 0) return status;
    if (writing && t.commit() != 1) return 7;
    fflush(stdout);
    return 0;
}
