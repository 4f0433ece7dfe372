// An application of one persistent class, Item of schema "s", written by
// hand as the schema compiler generates it, before and after its member b
// was renamed to bb and its inline association next to link, and a member
// c added:
//
//   renamed_items_v1 BOOT write IDS   stores 100 items in the container
//                                     "box" of a new database "items";
//                                     writes their ids to IDS
//   renamed_items_v2 BOOT read IDS    reads every item of IDS
//
// Shape 1: int32 a; int32 b; next, an inline long one-way to-one
// association to Item; peer, a one-way to-one association to Item kept
// in the object's association array.
// Shape 2: int32 a; int32 bb (was b); link (was next); mate (was peer);
// int32 c (added with the default 7).
//
// Item k holds a = k, b = 2k + 1, is linked to item k + 1 (the last to
// the first) and has item k - 1 as its peer (the first the last). Read as
// shape 2 every value and link is kept and c is 7: the renamed members are
// the stored members of before. The exit status is 0 when every item read
// as expected; each difference is printed.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <vector>

#include "fv.h"
#include "types/ftm.h"

#ifndef ITEM_SHAPE
#error "ITEM_SHAPE must be 1 or 2"
#endif

// The type numbers and association number the test asks the back end
// for, in the first schema after "*" (16).
constexpr uint32_t kItemShape1 = (16u << 16) | 60u;
constexpr uint32_t kItemShape2 = (16u << 16) | 70u;
constexpr uint32_t kLinkWord = 0x1C000000u | (16u << 16) | 80u;
constexpr uint32_t kMateWord = 0x1C000000u | (16u << 16) | 81u;

class Item : public fvObj {
#if ITEM_SHAPE == 1
    fpiGeneratedMembers(Item, fvObj, kItemShape1)
    static constexpr uint32_t next_fvAssocN = kLinkWord;
    fpiInlineToOneEnd(next, Item, next_)
    static constexpr uint32_t peer_fvAssocN = kMateWord;
    fpiToOneEnd(peer, Item)
#else
    fpiGeneratedMembers(Item, fvObj, kItemShape2)
    static constexpr uint32_t link_fvAssocN = kLinkWord;
    fpiInlineToOneEnd(link, Item, link_)
    static constexpr uint32_t mate_fvAssocN = kMateWord;
    fpiToOneEnd(mate, Item)
#endif

    Item() {}
    explicit Item(fvInternalObj tag) : fvObj(tag) {}

    int32_t a = 0;
#if ITEM_SHAPE == 1
    int32_t b = 0;
    fvId next_{};
#else
    int32_t bb = 0;
    fvId link_{};
    int32_t c = 0;
#endif
};

namespace {

constexpr int kItems = 100;

void itemVTables() { fpiStealVTable<Item>(); }

int registerUnit() {
    Item::fvAssocRegister();
    return ftmAddToVTableInitList(itemVTables);
}
const int unitRegistered = registerUnit();

#if ITEM_SHAPE == 1
int write(const fpiHandle<fvFDObj> &fd, const char *idsFile) {
    fpiHandle<fvDBObj> db = new (fd) fvDBObj("items");
    if (!db.isValidDB()) return 10;
    fpiHandle<fvContObj> box = new ("box", 1, 0, 0, db) fvContObj;
    if (!box.isValid()) return 11;
    std::vector<fpiHandle<Item>> items;
    for (int k = 0; k < kItems; k++) {
        fpiHandle<Item> h = new (box) Item;
        if (!h.isValid()) return 12;
        items.push_back(h);
    }
    std::ofstream ids(idsFile);
    for (int k = 0; k < kItems; k++) {
        Item *item = *items[size_t(k)];
        item->a = k;
        item->b = 2 * k + 1;
        if (item->set_next(items[size_t((k + 1) % kItems)]) != 1) return 13;
        if (item->set_peer(items[size_t((k + kItems - 1) % kItems)]) != 1) return 13;
        const fvId id = items[size_t(k)].id();
        ids << id.db << ' ' << id.oc << ' ' << id.page << ' ' << id.slot << '\n';
    }
    return ids ? 0 : 14;
}
#else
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

bool sameId(const fvId &x, const fvId &y) {
    return x.db == y.db && x.oc == y.oc && x.page == y.page && x.slot == y.slot;
}

int read(const char *idsFile) {
    std::ifstream in(idsFile);
    std::vector<fvId> ids;
    for (int k = 0; k < kItems; k++) ids.push_back(readId(in));
    if (!in) return 20;
    int seen = 0, failures = 0;
    auto mismatch = [&](int k, const char *what, long got) {
        if (++failures <= 20) printf("mismatch: item %d %s %ld\n", k, what, got);
    };
    for (int k = 0; k < kItems; k++) {
        fpiHandle<Item> h(ids[size_t(k)]);
        const Item *item = *h;
        if (item == nullptr) {
            mismatch(k, "not read", 0);
            continue;
        }
        seen++;
        if (h.typeN() != kItemShape2) mismatch(k, "type", long(h.typeN()));
        if (item->a != k) mismatch(k, "a", item->a);
        if (item->bb != 2 * k + 1) mismatch(k, "bb", item->bb);
        if (item->c != 7) mismatch(k, "c", item->c);
        fpiHandle<Item> next;
        item->link(next, fvcRead);
        if (next.isNullHandle() || !sameId(next.id(), ids[size_t((k + 1) % kItems)]))
            mismatch(k, "link", next.isNullHandle() ? -1L : long(next.id().slot));
        fpiHandle<Item> mate;
        item->mate(mate, fvcRead);
        if (mate.isNullHandle() || !sameId(mate.id(), ids[size_t((k + kItems - 1) % kItems)]))
            mismatch(k, "mate", mate.isNullHandle() ? -1L : long(mate.id().slot));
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
    if (unitRegistered != ftmOK && unitRegistered != 1)
        fprintf(stderr, "the unit was not registered (%d)\n", unitRegistered);
    const bool writing = strcmp(argv[2], "write") == 0;
    if (fvInit(64, 200, 2000, 0) != 1 || fvNoLock() != 1) return 3;
    fvTrans t;
    if (t.start(fvcNoOpen) != 1) return 4;
    fpiHandle<fvFDObj> fd;
    if (fd.open(argv[1], writing ? fvcUpdate : fvcRead) != 1) return 5;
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
