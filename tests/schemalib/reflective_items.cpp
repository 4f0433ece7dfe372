// The application side of the reflective end-to-end run: the class Rec of
// schema "s" written by hand as the schema compiler generates it. Another
// process created the objects reflectively (without this code); this one
// reads every value through the class, or changes them.
//
//   reflective_items BOOT read IDS     checks every object as created
//   reflective_items BOOT change IDS   changes them (see changeOf below)
//
// Object k of N (IDS lists them in order) holds: i8 k % 100 - 50, u8
// k % 256, i16 -k, u16 3k, i32 1000k, u32 4000000000 - k, i64
// -5000000000 - k, u64 9000000000 + k, f32 k + 0.5, f64 k / 4, lr the
// object k + 1, sr the object k + 2, pts {k, 1} and {-k, 2}, vi {k, k + 1},
// vp {{k, 3}}, vl {the object k + 3}, links {the objects k + 1 and k + 2}
// and so linkedBy {k - 1, k - 2} (indexes mod N). The change negates i32,
// adds 1 to u64, negates f32, sets pts[1].x to 7k, appends 99 to vi, points
// sr at the object k + 5 and moves the link to k + 2 over to k + 3. Exit
// status 0 when everything agreed.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "fv.h"
#include "types/ftm.h"

// The type number the driver run stores Rec under, and the words of its
// bidirectional to-many association links / linkedBy (number 16/80).
constexpr uint32_t kRecType = (16u << 16) | 60u;
constexpr uint32_t kLinksWord = 0x04100050u, kLinkedByWord = 0x08100050u;

struct Pt {
    int32_t x;
    int8_t t;
};

class Rec : public fvObj {
    fpiGeneratedMembers(Rec, fvObj, kRecType)

    static constexpr uint32_t links_fvAssocN = kLinksWord;
    static constexpr uint32_t linkedBy_fvAssocN = kLinkedByWord;
    fpiToManyEnd(links, Rec)
    fpiToManyEnd(linkedBy, Rec)

    Rec() {}
    explicit Rec(fvInternalObj tag) : fvObj(tag) {}

    int8_t i8;
    uint8_t u8;
    int16_t i16;
    uint16_t u16;
    int32_t i32;
    uint32_t u32;
    int64_t i64;
    uint64_t u64;
    float f32;
    double f64;
    fpiRef<Rec> lr;
    fpiShortRef<Rec> sr;
    Pt pts[2];
    fpiVArray<int16_t> vi;
    fpiVArray<Pt> vp;
    fpiVArray<fpiRef<Rec>> vl;
};

namespace {

void recVTables() { fpiStealVTable<Rec>(); }

int registerUnit() {
    Rec::fvAssocRegister();
    return ftmAddToVTableInitList(recVTables);
}
const int unitRegistered = registerUnit();

int failures = 0;
#define CHECK(cond, k) \
    do { \
        if (!(cond)) { \
            if (++failures <= 20) printf("mismatch object %u: %s\n", unsigned(k), #cond); \
        } \
    } while (0)

bool sameId(const fvId &a, const fvId &b) { return memcmp(&a, &b, sizeof a) == 0; }

bool before(const fvId &a, const fvId &b) { return memcmp(&a, &b, sizeof a) < 0; }

// The objects at one end of links (or of linkedBy), in identifier order.
std::vector<fvId> linked(const Rec *r, bool forward) {
    fpiItr<Rec> it;
    std::vector<fvId> out;
    if ((forward ? r->links(it, fvcNoOpen) : r->linkedBy(it, fvcNoOpen)) != 1) return out;
    while (it.next()) out.push_back(it.id());
    std::sort(out.begin(), out.end(), before);
    return out;
}

std::vector<fvId> sortedIds(std::vector<fvId> ids) {
    std::sort(ids.begin(), ids.end(), before);
    return ids;
}

bool sameIds(const std::vector<fvId> &a, const std::vector<fvId> &b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), sameId);
}

std::vector<fvId> readIds(const char *file) {
    std::ifstream in(file);
    std::vector<fvId> ids;
    unsigned db, oc, page, slot;
    while (in >> db >> oc >> page >> slot)
        ids.push_back(fvId{uint16_t(db), uint16_t(oc), uint16_t(page), uint16_t(slot)});
    return ids;
}

int read(const std::vector<fvId> &ids) {
    const unsigned n = unsigned(ids.size());
    for (unsigned k = 0; k < n; ++k) {
        fpiHandle<Rec> h(ids[k]);
        const Rec *r = *h;
        if (r == nullptr) {
            CHECK(r != nullptr, k);
            continue;
        }
        CHECK(r->i8 == int8_t(int(k % 100) - 50), k);
        CHECK(r->u8 == uint8_t(k % 256), k);
        CHECK(r->i16 == int16_t(-int(k)), k);
        CHECK(r->u16 == uint16_t(3 * k), k);
        CHECK(r->i32 == int32_t(1000 * k), k);
        CHECK(r->u32 == 4000000000u - k, k);
        CHECK(r->i64 == -5000000000ll - k, k);
        CHECK(r->u64 == 9000000000ull + k, k);
        CHECK(r->f32 == float(k) + 0.5f, k);
        CHECK(r->f64 == double(k) / 4, k);
        CHECK(sameId(r->lr.id, ids[(k + 1) % n]), k);
        CHECK(r->sr.id.page == ids[(k + 2) % n].page && r->sr.id.slot == ids[(k + 2) % n].slot, k);
        CHECK(r->pts[0].x == int32_t(k) && r->pts[0].t == 1, k);
        CHECK(r->pts[1].x == -int32_t(k) && r->pts[1].t == 2, k);
        CHECK(r->vi.size() == 2 && r->vi[0] == int16_t(k) && r->vi[1] == int16_t(k + 1), k);
        CHECK(r->vp.size() == 1 && r->vp[0].x == int32_t(k) && r->vp[0].t == 3, k);
        CHECK(r->vl.size() == 1 && sameId(r->vl[0].id, ids[(k + 3) % n]), k);
        CHECK(sameIds(linked(r, true), sortedIds({ids[(k + 1) % n], ids[(k + 2) % n]})), k);
        CHECK(sameIds(linked(r, false), sortedIds({ids[(k + n - 1) % n], ids[(k + n - 2) % n]})),
              k);
    }
    printf("read %u objects, %d mismatches\n", n, failures);
    return failures == 0 ? 0 : 1;
}

int change(const std::vector<fvId> &ids) {
    const unsigned n = unsigned(ids.size());
    for (unsigned k = 0; k < n; ++k) {
        fpiHandle<Rec> h(ids[k]);
        if (h.update() != 1) return 30;
        Rec *r = *h;
        r->i32 = -r->i32;
        r->u64 += 1;
        r->f32 = -r->f32;
        r->pts[1].x = int32_t(7 * k);
        if (r->vi.extend(int16_t(99)) != 1) return 31;
        fpiHandle<Rec> target(ids[(k + 5) % n]);
        r->sr = *target;
        if (r->sub_links(fpiHandle<Rec>(ids[(k + 2) % n])) != 1) return 32;
        if (r->add_links(fpiHandle<Rec>(ids[(k + 3) % n])) != 1) return 33;
    }
    printf("changed %u objects\n", n);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s BOOT read|change IDS\n", argv[0]);
        return 2;
    }
    if (unitRegistered != ftmOK && unitRegistered != 1)
        fprintf(stderr, "the unit was not registered (%d)\n", unitRegistered);
    const bool changing = strcmp(argv[2], "change") == 0;
    if (fvInit(64, 200, 2000, 0) != 1 || fvNoLock() != 1) return 3;
    fvTrans t;
    if (t.start(fvcNoOpen) != 1) return 4;
    fpiHandle<fvFDObj> fd;
    if (fd.open(argv[1], changing ? fvcUpdate : fvcRead) != 1) return 5;
    const std::vector<fvId> ids = readIds(argv[3]);
    if (ids.empty()) return 6;
    const ftmEntry *e = ftmFindEntry(kRecType);
    if (e == nullptr || e->local_size != sizeof(Rec)) {
        printf("layout: size %ld, compiled %zu\n", e ? long(e->local_size) : -1L, sizeof(Rec));
        return 8;
    }
    const int status = changing ? change(ids) : read(ids);
    if (status != 0) return status;
    if (t.commit() != 1) return 7;
    fflush(stdout);
    return 0;
}
