// Objects in memory on real pages: the storage tests' object fixture (a
// database file, one container open for update) with the object manager
// started, and test classes declared to the type manager the way the
// schema tests declare them. Stored forms are written by hand from the
// type-23 layout, never by the object manager's own shut-down.
#ifndef FV_TESTS_OBJECTS_OBJMEM_FIXTURE_H
#define FV_TESTS_OBJECTS_OBJMEM_FIXTURE_H

#include <gtest/gtest.h>

#include "objects/fom_life.h"

#include <cstring>
#include <vector>

#include "ftm_entries.h"
#include "release_objects.h"
#include "obj_fixture.h"
#include "objects/fom.h"
#include "objects/fom_assoc.h"
#include "objects/fom_obj.h"
#include "objects/fom_ocb.h"
#include "objects/fom_page.h"
#include "objects/fom_session.h"
#include "objects/fom_var.h"
#include "platform/feh.h"
#include "storage/cache/fsm_cache.h"
#include "storage/pages/fsm_copy.h"
#include "types/ftm.h"

namespace objmem {

// Type numbers of the test classes.
constexpr uint32_t kTypeA = 1800001;     // every kind of member, a varray of int16
constexpr uint32_t kTypeB = 1800002;     // int8, float64, int16[3], a varray of float64
constexpr uint32_t kTypeK = 1800003;     // a keyed class: int32 key, int32
constexpr uint32_t kTypeC = 1800004;     // a container class
constexpr uint32_t kTypeOld = 1800005;   // an older shape of a class
constexpr uint32_t kTypeGone = 1800006;  // a deleted shape
constexpr uint32_t kTypeP = 1800007;     // a varray of pointers

// Class A in the stored layout of machine type 23 (the fixture's source)
// and member indexes of its entry.
namespace a23 {
constexpr size_t size = 40, typeWord = 0, assocs = 4, s = 8, i = 12, l = 16, d = 24, p = 32, v = 36;
}
enum { aS = 1, aI, aL, aD, aP, aV };  // aligns[] indexes (0 is the fvObj base)
// Class B on 23.
namespace b23 {
constexpr size_t size = 32, c = 8, d = 12, arr = 20, w = 28;
}
enum { bC = 1, bD, bArr, bW };

// Association numbers of the tests: bidirectional end 1 and its inverse,
// and a one-way one.
constexpr uint32_t kAssoc = 0x04000777;
constexpr uint32_t kAssocInverse = 0x08000777;
constexpr uint32_t kOneWay = 0x0C000778;

struct Classes {
    ftmEntry *a, *b, *k, *c;
};

// Virtual-table words the classes register (any distinct addresses).
inline uintptr_t *vtableOf(uint32_t type) {
    static uintptr_t tables[8][2];
    return tables[type - kTypeA];
}

inline void registerVTable(uint32_t type, ftmEntry *e) {
    std::vector<uint8_t> sample(e->local_size + 8, 0);
    const uintptr_t *vt = vtableOf(type);
    for (uint32_t k = 0; k < e->shape.swizzle_prog_length; ++k)
        memcpy(&sample[e->shape.swizzle_prog[k].offset], &vt, sizeof vt);
    memcpy(sample.data(), &vt, sizeof vt);
    ftmStealVtbls(type, sample.data());
}

// Declared once per process.
inline const Classes &classes() {
    static const Classes c = [] {
        ftmEntry *fvObj = ftmFindEntry(1001);
        Classes k{};
        k.a = complete(kTypeA,
                       {base(fvObj), rec(ftmAtInt16), rec(ftmAtInt32), rec(ftmAtInt64),
                        rec(ftmAtFloat64), rec(ftmAtStructPtr), rec(ftmAtVArray | ftmAtInt16)});
        k.b = complete(kTypeB,
                       {base(fvObj), rec(ftmAtInt8), rec(ftmAtFloat64),
                        rec(ftmAtArray | ftmAtInt16, nullptr, 3), rec(ftmAtVArray | ftmAtFloat64)});
        k.k = complete(kTypeK, {base(fvObj), rec(ftmAtInt32), rec(ftmAtInt32)});
        k.c = complete(kTypeC, {base(fvObj), rec(ftmAtInt32)});
        k.c->shape.newContainer = 1;
        k.c->shape.initPages = 7;
        k.c->shape.extPages = 30;
        ftmEntry *old = complete(kTypeOld, {base(fvObj), rec(ftmAtInt32)});
        old->latest = 0;
        ftmEntry *gone = complete(kTypeGone, {base(fvObj), rec(ftmAtInt32)});
        gone->deleted = 1;
        complete(kTypeP, {base(fvObj), rec(ftmAtVArray | ftmAtCharPtr)});
        for (uint32_t t = kTypeA; t <= kTypeP; ++t) registerVTable(t, ftmFindEntry(t));
        return k;
    }();
    return c;
}

// Little-endian stored words (machine type 23).
template <typename T> void put(std::vector<uint8_t> &b, size_t at, T v) {
    memcpy(&b[at], &v, sizeof v);
}
template <typename T> T get(const void *base, size_t at) {
    T v;
    memcpy(&v, static_cast<const uint8_t *>(base) + at, sizeof v);
    return v;
}
// Big-endian stored words (machine type 3).
template <typename T> void putBE(std::vector<uint8_t> &b, size_t at, T v) {
    uint8_t raw[sizeof(T)];
    memcpy(raw, &v, sizeof v);
    for (size_t k = 0; k < sizeof(T); ++k) b[at + k] = raw[sizeof(T) - 1 - k];
}

// Blocks of copy space in use in the session.
inline int copySpaceBlocksInUse(const fsmSessionData *ws) {
    int n = 0;
    for (int bin = 0; bin < fsmCopyBinCount; ++bin)
        for (const fsmCopyRegion *r = ws->copyBins[bin]; r != nullptr; r = r->next)
            for (uint32_t word : r->bitmap) n += __builtin_popcount(word);
    return n;
}

class ObjMem : public objtest::ObjSession {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ObjSession::SetUp());
        om = fomGetWS();
        ASSERT_NE(om, nullptr);
        cls = classes();
        // The containers are placed in the session by hand, without a
        // catalog that could hold an index: a deletion's index upkeep,
        // which reads the catalogs, is switched off.
        fomSetSuppressIndexUpdateOnDelete(1);
    }
    void TearDown() override {
        fomSetSuppressIndexUpdateOnDelete(0);
        // The object manager's blocks go with their pages before the
        // session ends.
        fvtest::releaseObjectBlocks(ws);
        ObjSession::TearDown();
    }

    // A slot with these stored bytes, closed again: its identifier.
    // With `fresh` on a page of its own.
    fsmOID putSlot(uint8_t type, const std::vector<uint8_t> &bytes, uint16_t nearPage = 0,
                   bool fresh = false) {
        fsmHandle h{};
        EXPECT_EQ(fsmCreateVar(type, bytes.data(), int(bytes.size()), &h, dbOc(), near(nearPage, 0),
                               fresh ? 1 : 0, 1, ws),
                  fsmOK);
        const fsmOID oid = oidOf(h);
        EXPECT_EQ(fsmCloseVar(&h, 1, ws), fsmOK);
        return oid;
    }
    static fomHandle closed(const fsmOID &oid) {
        fomHandle h{};
        h.kind = fomHandleClosed;
        h.oid = oid;
        return h;
    }
    static fomHandle nearContainer() { return closed(fsmOID{objtest::kDb, objtest::kOc, 0, 0}); }
    fsmBC *bufferOf(const fsmOID &oid) { return fsmBufferLookup(oid.page, oc, fsmLookupSmall, ws); }
    // The bytes of a slot in its page's buffer.
    std::vector<uint8_t> slotBytes(const fsmOID &oid) {
        fsmBC *b = bufferOf(oid);
        const fsmSlot *e = entry(b, oid.slot);
        return std::vector<uint8_t>(b->pgp + e->offset, b->pgp + e->offset + e->length);
    }
    std::vector<uint8_t> pageBytes(uint16_t page) {
        fsmBC *b = fsmBufferLookup(page, oc, fsmLookupSmall, ws);
        return std::vector<uint8_t>(b->pgp, b->pgp + objtest::kPage);
    }
    // Local offset of member `index` of an entry.
    static size_t local(const ftmEntry *e, int index) { return e->aligns[index].offset; }
    int copyBlocksInUse() { return copySpaceBlocksInUse(ws); }
    bool saw(uint32_t number) const {
        for (uint32_t n : numbers())
            if (n == number) return true;
        return false;
    }

    fomSessionData *om = nullptr;
    Classes cls{};
};

}  // namespace objmem

#endif
