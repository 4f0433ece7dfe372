// The application side of the activation end-to-end run: the classes P and
// Q of schema "s" written by hand as the schema compiler generates them.
// Another process defined both classes at run time (proposals activated
// through the metaobject library) and stored objects of them reflectively;
// this one reads them through the classes.
//
//   activated_items BOOT IDS
//
// IDS holds one line per pair k: the identifiers of a P and of a Q (four
// numbers each). P k holds x = 10k + 1 and its to-one q links Q k, whose
// to-many ps is the inverse. Exit status 0 when every pair read as
// described; each difference is printed.
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <vector>

#include "fv.h"
#include "types/ftm.h"

// The type numbers and the association number the activating process asks
// for in the first schema after "*" (16).
constexpr uint32_t kPType = (16u << 16) | 200u;
constexpr uint32_t kQType = (16u << 16) | 201u;
constexpr uint32_t kAssoc = (16u << 16) | 210u;

class P;
class Q;

class P : public fvObj {
    fpiGeneratedMembers(P, fvObj, kPType)
    // The end stored first; this end to-one.
    static constexpr uint32_t q_fvAssocN = 0x14000000u | kAssoc;
    fpiToOneEnd(q, Q)

    P() {}
    explicit P(fvInternalObj tag) : fvObj(tag) {}

    int32_t x = 0;
};

class Q : public fvObj {
    fpiGeneratedMembers(Q, fvObj, kQType)
    // The end stored second; the other end to-one.
    static constexpr uint32_t ps_fvAssocN = 0x28000000u | kAssoc;
    fpiToManyEndInverseToOne(ps, P)

    Q() {}
    explicit Q(fvInternalObj tag) : fvObj(tag) {}
};

namespace {

void vTables() {
    fpiStealVTable<P>();
    fpiStealVTable<Q>();
}

int registerUnit() {
    P::fvAssocRegister();
    Q::fvAssocRegister();
    return ftmAddToVTableInitList(vTables);
}
const int unitRegistered = registerUnit();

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

bool sameId(const fvId &a, const fvId &b) { return memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s BOOT IDS\n", argv[0]);
        return 2;
    }
    if (fvInit(64, 200, 2000, 0) != 1 || fvNoLock() != 1) return 3;
    fvTrans t;
    fpiHandle<fvFDObj> fd;
    if (t.start(fvcRead) != 1 || fd.open(argv[1], fvcRead) != 1) return 4;
    std::ifstream in(argv[2]);
    std::vector<std::pair<fvId, fvId>> pairs;
    for (;;) {
        const fvId p = readId(in);
        const fvId q = readId(in);
        if (!in) break;
        pairs.push_back({p, q});
    }
    int failures = 0;
    auto mismatch = [&](size_t k, const char *what) {
        if (++failures <= 20) printf("mismatch: pair %zu %s\n", k, what);
    };
    for (size_t k = 0; k < pairs.size(); ++k) {
        fpiHandle<P> p(pairs[k].first);
        fpiHandle<Q> q(pairs[k].second);
        const P *pp = *p;
        const Q *qq = *q;
        if (pp == nullptr || qq == nullptr) {
            mismatch(k, "not read");
            continue;
        }
        if (p.typeN() != kPType) mismatch(k, "P type");
        if (q.typeN() != kQType) mismatch(k, "Q type");
        if (pp->x != int32_t(10 * k + 1)) mismatch(k, "x");
        fpiHandle<Q> linked;
        pp->q(linked, fvcRead);
        if (linked.isNullHandle() || !sameId(linked.id(), pairs[k].second)) mismatch(k, "q");
        fpiItr<P> ps;
        qq->ps(ps, fvcRead);
        unsigned seen = 0;
        while (ps.next()) {
            ++seen;
            if (!sameId(static_cast<fpiHandle<P> &>(ps).id(), pairs[k].first)) mismatch(k, "ps");
        }
        if (seen != 1) mismatch(k, "ps count");
    }
    printf("read %zu pairs, %d mismatches\n", pairs.size(), failures);
    t.commit();
    return failures == 0 && !pairs.empty() ? 0 : 1;
}
