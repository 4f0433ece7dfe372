// A class with every inline association form, and default-array
// associations with declared copy behaviours, for the inline-association
// and object-life tests. Objects are made by the object manager in the
// object-memory fixture's container.
#ifndef FV_TESTS_OBJECTS_LINKS_FIXTURE_H
#define FV_TESTS_OBJECTS_LINKS_FIXTURE_H

#include <cstring>

#include "objects/fom_assoc.h"
#include "objects/fom_inline.h"
#include "objmem_fixture.h"

namespace links {

using namespace objmem;

constexpr uint32_t kTypeL = 1800101;

// Inline associations of class L and the members that hold them:
//   toOne   long to-one  (A)  <-> manyOfOne  long to-many (A')
//   many    long to-many (M)  <-> manyBack   long to-many (M')
//   shortA  short to-one (S)  <-> shortB     short to-one (S')
//   oneWay  short to-many (W), one-way
constexpr uint32_t kA = 0x04000B01, kAInv = 0x08000B01;
constexpr uint32_t kM = 0x04000B02, kMInv = 0x08000B02;
constexpr uint32_t kS = 0x04000B03, kSInv = 0x08000B03;
constexpr uint32_t kW = 0x0C000B04;
enum { lToOne = 1, lManyOfOne, lMany, lManyBack, lShortA, lShortB, lOneWay };

// Default-array associations (two-way) with copy behaviours.
constexpr uint32_t kCopyNone = 0x04000C00, kCopyDrop = 0x04000C01, kCopyMove = 0x04000C02,
                   kCopyCopy = 0x04000C03;

struct LinkShapes {
    ftmAssocShape *a, *aInv, *m, *mInv, *s, *sInv, *w;
    ftmEntry *l;
};

inline ftmAssocShape *assocShape(uint32_t number, uint8_t inlineMode, bool toMany, bool twoWay) {
    ftmAssocShape *a = ftmAddAssocEntry(number);
    a->inline_mode = inlineMode;
    a->to_many = toMany;
    a->is_bidirectional = twoWay;
    return a;
}

inline void pair(ftmAssocShape *x, ftmAssocShape *y) {
    x->inverse = y;
    y->inverse = x;
}

// Declared once per process.
inline const LinkShapes &linkShapes() {
    static const LinkShapes shapes = [] {
        classes();  // the fvObj base and the other test classes
        LinkShapes k{};
        k.a = assocShape(kA, 3, false, true);
        k.aInv = assocShape(kAInv, 3, true, true);
        k.m = assocShape(kM, 3, true, true);
        k.mInv = assocShape(kMInv, 3, true, true);
        k.s = assocShape(kS, 2, false, true);
        k.sInv = assocShape(kSInv, 2, false, true);
        k.w = assocShape(kW, 2, true, false);
        pair(k.a, k.aInv);
        pair(k.m, k.mInv);
        pair(k.s, k.sInv);
        for (uint32_t n : {kCopyNone, kCopyDrop, kCopyMove, kCopyCopy}) {
            ftmAssocShape *d = assocShape(n, 0, true, true);
            d->copy_mode = uint8_t(n & 3);
            ftmAssocShape *inv = assocShape(fomInverseAssoc(n), 0, true, true);
            pair(d, inv);
        }
        auto member = [](uint32_t type, ftmAssocShape *a) {
            ftmAlignData r = rec(type | ftmAtInline);
            r.assoc = a;
            return r;
        };
        ftmEntry *fvObj = ftmFindEntry(1001);
        k.l = complete(kTypeL, {base(fvObj), member(ftmAtInt64, k.a),
                                member(ftmAtVArray | ftmAtInt64, k.aInv),
                                member(ftmAtVArray | ftmAtInt64, k.m),
                                member(ftmAtVArray | ftmAtInt64, k.mInv), member(ftmAtInt32, k.s),
                                member(ftmAtInt32, k.sInv), member(ftmAtVArray | ftmAtInt32, k.w)});
        // Its own virtual-table word, as registerVTable gives the others.
        static uintptr_t table[2];
        std::vector<uint8_t> sample(k.l->local_size + 8, 0);
        const uintptr_t *vt = table;
        memcpy(sample.data(), &vt, sizeof vt);
        ftmStealVtbls(kTypeL, sample.data());
        return k;
    }();
    return shapes;
}

class Links : public ObjMem {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ObjMem::SetUp());
        shapes = linkShapes();
        ASSERT_EQ(shapes.l->shape.num_inlines, 7u);
    }
    fomHandle newL() {
        const fomHandle near = nearContainer();
        fomHandle h{};
        EXPECT_EQ(fomNewObj(kTypeL, &near, &h, 0, 0, 0, nullptr), fomSuccess);
        return h;
    }
    // The member's bytes in the open object.
    uint8_t *field(const fomHandle &h, int member) const {
        return static_cast<uint8_t *>(h.data) + shapes.l->aligns[member].offset;
    }
    fomVCB *array(const fomHandle &h, int member) const {
        fomVCB *v;
        memcpy(&v, field(h, member), sizeof v);
        return v;
    }
    static fsmOID oidOf(const fomHandle &h) { return fomOCBOid(h.ocb); }
    // The long identifiers of a to-many member, holes as all-zero.
    std::vector<fsmOID> longElements(const fomHandle &h, int member) {
        std::vector<fsmOID> out;
        fomVCB *v = array(h, member);
        if (v->handle.slot == fomVarrayAbsent) return out;
        EXPECT_EQ(fomOpenVar(v, nullptr), fomSuccess);
        const uint8_t *b = static_cast<const uint8_t *>(v->handle.pObject);
        const uint32_t count = get<uint32_t>(b, 0);
        for (uint32_t i = 0; i < count; ++i) out.push_back(get<fsmOID>(b, 4 + 8 * i));
        return out;
    }
    static fsmOID longField(const uint8_t *at) { return get<fsmOID>(at, 0); }
    static bool same(const fsmOID &a, const fsmOID &b) {
        return a.db == b.db && a.oc == b.oc && a.page == b.page && a.slot == b.slot;
    }
    // Entries of the default association array: (number, target).
    static std::vector<std::pair<uint32_t, fsmOID>> entries(const fomHandle &h) {
        std::vector<std::pair<uint32_t, fsmOID>> out;
        fomVCB *a = fomVcbN(h.ocb, 0);
        for (uint32_t i = 0; i < fomAssocCount(a); ++i) {
            uint32_t n;
            fsmOID o;
            fomAssocEntryAt(a, i, &n, &o);
            if (n != 0) out.emplace_back(n, o);
        }
        return out;
    }
    static int countEntries(const fomHandle &h, uint32_t number, const fsmOID &to) {
        int n = 0;
        for (const auto &e : entries(h))
            if (e.first == number && same(e.second, to)) ++n;
        return n;
    }

    LinkShapes shapes{};
};

}  // namespace links

#endif
