// Objects of an older shape brought up to the latest shape of their class
// when they are activated: the shaping program's steps on members, varrays
// and the association array, in an update transaction (the slot takes the
// new shape) and in a read one (in memory only, the page unchanged).
#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "objects/fom_db.h"
#include "objects/fom_shape.h"
#include "objmem_fixture.h"

namespace {

using namespace objmem;
using ::testing::ElementsAre;

const bool started = [] {
    fehProcessInit();
    fomProcessInit();
    return true;
}();

constexpr uint32_t kOldType = 1810001, kNewType = 1810002;      // members and varrays
constexpr uint32_t kInlineOld = 1810011, kInlineNew = 1810012;  // an inline association
constexpr uint32_t kRulesOld = 1810021, kRulesNew = 1810022;    // association rules
constexpr uint32_t kRefsOld = 1810031, kRefsNew = 1810032;      // a varray of references
constexpr uint32_t kInlineWord = 0x0C000951;                    // one-way, to-many
constexpr uint32_t kDropped = 0x04000961, kShortLater = 0x04000962, kEnd1 = 0x04000963,
                   kEnd2 = 0x08000963, kOther = 0x04000964;

ftmEntry *idBase() { return ftmFindEntry(5001); }
ftmEntry *shortIdBase() { return ftmFindEntry(5002); }
ftmAlignData member(uint32_t id, uint32_t type, ftmEntry *ref = nullptr, uint32_t count = 1,
                    ftmEntry *oidBase = nullptr) {
    ftmAlignData a = rec(type, ref, count);
    a.id = id;
    a.oidBase = oidBase;
    return a;
}
ftmAlignData objectBase() {
    ftmAlignData a = base(ftmFindEntry(1001));
    a.id = 1;
    return a;
}
void link(ftmEntry *older, ftmEntry *newer) {
    older->classChange = new ftmClassChange{};
    newer->classChange = new ftmClassChange{};
    older->classChange->newer = newer;
    newer->classChange->older = older;
    older->latest = 0;
    set_multiple_shapes();
}

struct Shapes {
    ftmEntry *oldE, *newE, *inlOld, *inlNew, *rulesOld, *rulesNew, *refsOld, *refsNew;
};

// Declared once per process.
const Shapes &shapes() {
    static const Shapes s = [] {
        Shapes k{};
        // Old: an int16, two long references, two short ones, a varray of
        // int16. New: the int16 an int64, the long references short, the
        // short ones long, the varray of int64, and an int32 added with
        // the default -2.75 given as a float64.
        k.oldE = complete(
            kOldType, {objectBase(), member(2, ftmAtInt16),
                       member(3, ftmAtArray | ftmAtStruct | ftmAtLongOid, idBase(), 2, idBase()),
                       member(4, ftmAtArray | ftmAtStruct, shortIdBase(), 2, shortIdBase()),
                       member(5, ftmAtVArray | ftmAtInt16)});
        k.newE = complete(
            kNewType, {objectBase(), member(2, ftmAtInt64),
                       member(3, ftmAtArray | ftmAtStruct, shortIdBase(), 2, shortIdBase()),
                       member(4, ftmAtArray | ftmAtStruct | ftmAtLongOid, idBase(), 2, idBase()),
                       member(5, ftmAtVArray | ftmAtInt64), member(6, ftmAtInt32)});
        link(k.oldE, k.newE);
        auto *list = new ftmChangeList{};
        auto *d = new ftmChangeDefault{};
        d->header.memberId = 6;
        d->header.kind = ftmChangeKindDefault;
        d->layoutType = ftmAtFloat64;
        const double value = -2.75;
        memcpy(d->value, &value, sizeof value);
        list->head = &d->header;
        k.newE->classChange->changes = list;

        // An inline to-many association of long references that becomes
        // one kept in the association array.
        ftmAssocShape *inl = ftmCreateAssocEntry(kInlineWord);
        inl->memberId = 2;
        inl->inline_mode = 3;
        inl->to_many = 1;
        ftmAlignData many = member(2, ftmAtVArray | ftmAtStruct | ftmAtInline, idBase(), 1,
                                   idBase());
        many.assoc = inl;
        k.inlOld = complete(kInlineOld, {objectBase(), many});
        inl->inlineField = &k.inlOld->aligns[1];
        inl->next = k.inlOld->assocList;
        k.inlOld->assocList = inl;
        k.inlNew = complete(kInlineNew, {objectBase()});
        ftmAssocShape *kept = ftmCreateAssocEntry(kInlineWord);
        kept->memberId = 2;
        kept->to_many = 1;
        k.inlNew->assocList = kept;
        link(k.inlOld, k.inlNew);

        k.rulesOld = complete(kRulesOld, {objectBase(), member(2, ftmAtInt32)});
        k.rulesNew = complete(kRulesNew, {objectBase(), member(2, ftmAtInt32)});
        link(k.rulesOld, k.rulesNew);

        // A varray of long references that becomes one of short references.
        k.refsOld = complete(kRefsOld, {objectBase(), member(2, ftmAtVArray | ftmAtStruct, idBase(),
                                                             1, idBase())});
        k.refsNew = complete(kRefsNew, {objectBase(), member(2, ftmAtVArray | ftmAtStruct,
                                                             shortIdBase(), 1, shortIdBase())});
        link(k.refsOld, k.refsNew);
        for (ftmEntry *e :
             {k.oldE, k.newE, k.inlOld, k.inlNew, k.rulesOld, k.rulesNew, k.refsOld, k.refsNew}) {
            std::vector<uint8_t> sample(e->local_size + 8, 0);
            const uintptr_t vt = 0x5A5A0000u + e->typeN;
            memcpy(sample.data(), &vt, sizeof vt);
            ftmStealVtbls(e->typeN, sample.data());
        }
        return k;
    }();
    return s;
}

// The stored offset on type 23 of a member at a local offset.
uint32_t stored(uint32_t type, uint32_t local) {
    uint32_t at = 0;
    EXPECT_EQ(ftmStoredOffset(type, local, fsmLocalMachType, &at), ftmOK) << type << " " << local;
    return at;
}

// An identifier as one word, and the page and slot of a short one.
uint64_t oidWord(const fsmOID &o) {
    return uint64_t(o.db) | uint64_t(o.oc) << 16 | uint64_t(o.page) << 32 |
           uint64_t(o.slot) << 48;
}
uint64_t shortWord(const fsmOID &o) { return uint64_t(o.page) | uint64_t(o.slot) << 16; }

class Reshaping : public ObjMem {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ObjMem::SetUp());
        sh = shapes();
        om->tranOpenMode = 0;
    }
    void TearDown() override {
        om->tranOpenMode = 0;
        ObjMem::TearDown();
    }

    // An object of the old class: int16 -300, long references into this
    // container and into another, short references {4, 2} and null, a
    // varray of three int16 and an association array of two entries.
    fsmOID putOld() {
        std::vector<uint8_t> v(4 + 3 * 2, 0);
        put<uint32_t>(v, 0, 3);
        const int16_t elements[3] = {-7, 300, 32767};
        for (int k = 0; k < 3; ++k) put<int16_t>(v, 4 + 2 * k, elements[k]);
        const fsmOID varray = putSlot(fomVarrayKind, v, 0, true);
        std::vector<uint8_t> o(sh.oldE->shape.size, 0);
        const ftmEntry *e = sh.oldE;
        put<uint32_t>(o, 0, kOldType);
        put<int16_t>(o, stored(kOldType, e->aligns[1].offset), -300);
        const fsmOID refs[2] = {{objtest::kDb, objtest::kOc, 9, 3}, {objtest::kDb, 77, 5, 1}};
        for (int k = 0; k < 2; ++k) {
            const uint32_t at = stored(kOldType, e->aligns[2].offset + 8 * k);
            put<uint16_t>(o, at, refs[k].db);
            put<uint16_t>(o, at + 2, refs[k].oc);
            put<uint16_t>(o, at + 4, refs[k].page);
            put<uint16_t>(o, at + 6, refs[k].slot);
        }
        const uint32_t shortAt = stored(kOldType, e->aligns[3].offset);
        put<uint16_t>(o, shortAt, 4);
        put<uint16_t>(o, shortAt + 2, 2);
        const uint32_t varrayAt = stored(kOldType, e->shape.offset[1]);
        put<uint16_t>(o, varrayAt, varray.page);
        put<uint16_t>(o, varrayAt + 2, varray.slot);
        return putSlot(0, o, varray.page);
    }

    // The association array of entries, and an object of a class with one
    // int32 naming it (and, for the inline class, an inline varray).
    fsmOID putWithAssocs(uint32_t type, const std::vector<std::pair<uint32_t, fsmOID>> &entries,
                         uint32_t capacity, const std::vector<fsmOID> &inlineLinks = {}) {
        std::vector<uint8_t> a(8 + 12 * capacity, 0);
        put<uint32_t>(a, 0, uint32_t(entries.size()));
        put<uint32_t>(a, 4, capacity);
        for (size_t k = 0; k < entries.size(); ++k) {
            put<uint32_t>(a, 8 + 12 * k, entries[k].first);
            memcpy(&a[12 + 12 * k], &entries[k].second, sizeof(fsmOID));
        }
        const fsmOID assocs = putSlot(fomVarrayKind, a, 0, true);
        const ftmEntry *e = ftmFindEntry(type);
        std::vector<uint8_t> o(e->shape.size, 0);
        put<uint32_t>(o, 0, type);
        put<uint16_t>(o, stored(type, ftmDefaultVarrayOffset), assocs.page);
        put<uint16_t>(o, stored(type, ftmDefaultVarrayOffset) + 2, assocs.slot);
        if (!inlineLinks.empty()) {
            std::vector<uint8_t> v(4 + 8 * inlineLinks.size(), 0);
            put<uint32_t>(v, 0, uint32_t(inlineLinks.size()));
            for (size_t k = 0; k < inlineLinks.size(); ++k)
                memcpy(&v[4 + 8 * k], &inlineLinks[k], sizeof(fsmOID));
            const fsmOID varray = putSlot(fomVarrayKind, v, assocs.page);
            const uint32_t at = stored(type, e->shape.offset[1]);
            put<uint16_t>(o, at, varray.page);
            put<uint16_t>(o, at + 2, varray.slot);
        }
        return putSlot(0, o, assocs.page);
    }

    std::vector<std::pair<uint32_t, fsmOID>> assocEntries(const fomHandle &h) {
        fomVCB *a = fomVcbN(h.ocb, 0);
        EXPECT_NE(a, nullptr);
        std::vector<std::pair<uint32_t, fsmOID>> out;
        if (a == nullptr || fomOpenVar(a, om) != fomSuccess) return out;
        const uint8_t *b = static_cast<const uint8_t *>(a->handle.pObject);
        const uint32_t count = get<uint32_t>(b, 0);
        for (uint32_t k = 0; k < count; ++k) {
            fsmOID o;
            memcpy(&o, b + 12 + 12 * k, sizeof o);
            out.push_back({get<uint32_t>(b, 8 + 12 * k), o});
        }
        return out;
    }

    // Every member of the reshaped object of putOld.
    void expectReshaped(const fomHandle &h, bool withDefault = true) {
        const ftmEntry *e = sh.newE;
        const void *m = h.data;
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(fomOCBShape(h.ocb), e);
        EXPECT_EQ(get<uintptr_t>(m, 0), uintptr_t(0x5A5A0000u + kNewType));
        EXPECT_EQ(get<int64_t>(m, local(e, 1)), -300);
        // Long to short: the reference into this container keeps its page
        // and slot, the one into another container is cleared.
        EXPECT_EQ(get<uint16_t>(m, local(e, 2)), 9);
        EXPECT_EQ(get<uint16_t>(m, local(e, 2) + 2), 3);
        EXPECT_EQ(get<uint32_t>(m, local(e, 2) + 4), 0u);
        // Short to long: completed with this database and container; the
        // null one stays null.
        const fsmOID filled = get<fsmOID>(m, local(e, 3));
        EXPECT_EQ(filled.db, objtest::kDb);
        EXPECT_EQ(filled.oc, objtest::kOc);
        EXPECT_EQ(filled.page, 4);
        EXPECT_EQ(filled.slot, 2);
        EXPECT_EQ(get<uint64_t>(m, local(e, 3) + 8), 0u);
        // The float64 default of the new int32, truncated toward zero.
        if (withDefault) {
            EXPECT_EQ(get<int32_t>(m, local(e, 5)), -2);
        }
        // The int16 varray is now one of int64: its count, an 8-byte
        // header, the values.
        fomVCB *v = fomVcbN(h.ocb, 1);
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(fomOpenVar(v, om), fomSuccess);
        const uint8_t *b = static_cast<const uint8_t *>(v->handle.pObject);
        EXPECT_EQ(get<uint32_t>(b, 0), 3u);
        EXPECT_EQ(get<uint32_t>(b, 4), 0u);
        EXPECT_EQ(get<int64_t>(b, 8), -7);
        EXPECT_EQ(get<int64_t>(b, 16), 300);
        EXPECT_EQ(get<int64_t>(b, 24), 32767);
    }

    Shapes sh{};
};

TEST_F(Reshaping, InAReadTransactionTheObjectIsReshapedInMemoryAndThePageStaysAsItWas) {
    const fsmOID oid = putOld();
    const std::vector<uint8_t> page = pageBytes(oid.page);
    fomHandle h = closed(oid);
    ASSERT_EQ(fomOpenObj(&h, fomOpenRead, 0, om), fomSuccess)
        << ::testing::PrintToString(numbers());
    ASSERT_NO_FATAL_FAILURE(expectReshaped(h));
    EXPECT_TRUE(h.ocb->reshapedInMemory);
    EXPECT_EQ(fomOCBMode(h.ocb), fomOpenRead);
    // The slot keeps the old shape: an open for update is refused.
    fomHandle again = h;
    EXPECT_EQ(fomOpenObj(&again, fomOpenUpdate, 0, om), fomFailure);
    EXPECT_THAT(numbers(), ElementsAre(fomMsgCannotReshape));
    signalled().clear();
    ASSERT_EQ(fomCloseObj(&h, 0, om), fomSuccess) << ::testing::PrintToString(numbers());
    EXPECT_EQ(pageBytes(oid.page), page);
    EXPECT_EQ(copyBlocksInUse(), 0);
    EXPECT_EQ(bufferOf(oid)->pOCB, nullptr);
    EXPECT_EQ(bufferOf(oid)->pVCB, nullptr);
}

TEST_F(Reshaping, InAnUpdateTransactionTheSlotTakesTheLatestShape) {
    om->tranOpenMode = fomDBModeUpdate;
    const fsmOID oid = putOld();
    fomHandle h = closed(oid);
    // Opened for read in an update transaction, the object is reshaped for
    // good and is open for update.
    ASSERT_EQ(fomOpenObj(&h, fomOpenRead, 0, om), fomSuccess)
        << ::testing::PrintToString(numbers());
    ASSERT_NO_FATAL_FAILURE(expectReshaped(h));
    EXPECT_FALSE(h.ocb->reshapedInMemory);
    EXPECT_EQ(fomOCBMode(h.ocb), fomOpenUpdate);
    ASSERT_EQ(fomCloseObj(&h, 0, om), fomSuccess) << ::testing::PrintToString(numbers());
    EXPECT_EQ(copyBlocksInUse(), 0);
    // On the page: the new type number in a slot of the new stored size.
    const std::vector<uint8_t> bytes = slotBytes(oid);
    EXPECT_GE(bytes.size(), size_t(sh.newE->shape.size));
    EXPECT_EQ(get<uint32_t>(bytes.data(), 0), kNewType);
    // Opened again, it is of the latest shape with its values.
    fomHandle back = closed(oid);
    ASSERT_EQ(fomOpenObj(&back, fomOpenRead, 0, om), fomSuccess)
        << ::testing::PrintToString(numbers());
    ASSERT_NO_FATAL_FAILURE(expectReshaped(back));
    EXPECT_EQ(fomCloseObj(&back, 0, om), fomSuccess);
    EXPECT_TRUE(signalled().empty()) << ::testing::PrintToString(numbers());
}

TEST_F(Reshaping, AnInlineToManyAssociationBecomesEntriesAfterTheExistingOnes) {
    for (int mode : {0, int(fomDBModeUpdate)}) {
        om->tranOpenMode = uint8_t(mode);
        const fsmOID a{objtest::kDb, objtest::kOc, 3, 1}, b{5, 6, 7, 8}, c{objtest::kDb, 9, 2, 2};
        const fsmOID oid = putWithAssocs(kInlineOld, {{kOther, a}, {kOther, b}}, 2, {a, b, c});
        fomHandle h = closed(oid);
        ASSERT_EQ(fomOpenObj(&h, fomOpenRead, 0, om), fomSuccess)
            << ::testing::PrintToString(numbers());
        EXPECT_EQ(fomOCBShape(h.ocb), sh.inlNew);
        const auto entries = assocEntries(h);
        ASSERT_EQ(entries.size(), 5u) << mode;
        EXPECT_EQ(entries[0].first, kOther);
        EXPECT_EQ(entries[1].first, kOther);
        const fsmOID expected[3] = {a, b, c};
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(entries[2 + k].first, kInlineWord) << k;
            EXPECT_EQ(memcmp(&entries[2 + k].second, &expected[k], sizeof(fsmOID)), 0) << k;
        }
        // The array had no room: it grew by the three entries added.
        EXPECT_EQ(get<uint32_t>(fomVcbN(h.ocb, 0)->handle.pObject, 4), 5u);
        EXPECT_EQ(fomCloseObj(&h, 0, om), fomSuccess) << ::testing::PrintToString(numbers());
        EXPECT_EQ(copyBlocksInUse(), 0);
    }
}

TEST_F(Reshaping, AVarrayOfLongReferencesBecomesShortKeepingThoseWithinTheContainer) {
    ftmShapingProg *prog = nullptr;
    ASSERT_EQ(ftmGetShapingProg(sh.refsOld, sh.refsNew, &prog), ftmOK);
    ASSERT_NE(prog, nullptr);
    bool rewritten = false;
    for (uint32_t j = 0; j < prog->nElements; ++j)
        rewritten |= prog->elements[j].opcode == ftmShapeVLongToShort;
    ASSERT_TRUE(rewritten);
    for (int mode : {0, int(fomDBModeUpdate)}) {
        om->tranOpenMode = uint8_t(mode);
        // Into this container, into another, and null; after the count, an
        // 8-byte header.
        const fsmOID refs[3] = {{objtest::kDb, objtest::kOc, 9, 3}, {objtest::kDb, 77, 5, 1}, {}};
        std::vector<uint8_t> v(8 + 8 * 3, 0);
        put<uint32_t>(v, 0, 3);
        for (int k = 0; k < 3; ++k) memcpy(&v[8 + 8 * k], &refs[k], sizeof(fsmOID));
        const fsmOID varray = putSlot(fomVarrayKind, v, 0, true);
        std::vector<uint8_t> o(sh.refsOld->shape.size, 0);
        put<uint32_t>(o, 0, kRefsOld);
        const uint32_t at = stored(kRefsOld, sh.refsOld->shape.offset[1]);
        put<uint16_t>(o, at, varray.page);
        put<uint16_t>(o, at + 2, varray.slot);
        fomHandle h = closed(putSlot(0, o, varray.page));
        ASSERT_EQ(fomOpenObj(&h, fomOpenRead, 0, om), fomSuccess)
            << ::testing::PrintToString(numbers());
        EXPECT_EQ(fomOCBShape(h.ocb), sh.refsNew);
        fomVCB *n = fomVcbN(h.ocb, 1);
        ASSERT_NE(n, nullptr);
        ASSERT_EQ(fomOpenVar(n, om), fomSuccess);
        // The count, then page and slot of the one within the container;
        // the others cleared.
        const uint8_t *b = static_cast<const uint8_t *>(n->handle.pObject);
        EXPECT_EQ(get<uint32_t>(b, 0), 3u) << mode;
        EXPECT_EQ(get<uint16_t>(b, 4), 9) << mode;
        EXPECT_EQ(get<uint16_t>(b, 6), 3) << mode;
        EXPECT_EQ(get<uint32_t>(b, 8), 0u) << mode;
        EXPECT_EQ(get<uint32_t>(b, 12), 0u) << mode;
        EXPECT_EQ(fomCloseObj(&h, 0, om), fomSuccess) << ::testing::PrintToString(numbers());
        EXPECT_EQ(copyBlocksInUse(), 0);
    }
}

TEST_F(Reshaping, AssociationRulesDropRenumberAndKeepLinksWithinTheContainer) {
    // A program given by hand: the kept int32 copied, the object base with
    // its association word, and three rules.
    const ftmEntry *o = sh.rulesOld;
    const ftmEntry *n = sh.rulesNew;
    static ftmAssocShape newEnd{}, dropped{}, later{};
    newEnd.number = kEnd2;
    dropped.number = kDropped;
    later.number = kShortLater;
    static ftmShapingElement steps[5];
    steps[0] = {1,
                ftmShapeCopy,
                0,
                0,
                1,
                o->aligns[0].struct_ref->local_size,
                n->aligns[0].struct_ref->local_size,
                nullptr};
    steps[1] = {2, ftmShapeCopy, o->aligns[1].offset, n->aligns[1].offset, 1, 4, 4, nullptr};
    steps[2] = {3, ftmShapeAssocDropped, kDropped, 0, 0, 0, 0, &dropped};
    steps[3] = {4, ftmShapeAssocShortLater, kShortLater, 0, 0, 0, 0, &later};
    steps[4] = {5, ftmShapeAssocEnd, kEnd1, 0, 0, 0, 0, &newEnd};
    static ftmShapingElement moves[1] = {
        {0, ftmShapeVArrayKept, ftmDefaultVarrayOffset, ftmDefaultVarrayOffset, 1, 8, 8, nullptr}};
    static ftmShapingAssoc rules[3] = {{ftmShapeAssocDropped, kDropped, &dropped},
                                       {ftmShapeAssocShortLater, kShortLater, &later},
                                       {ftmShapeAssocEnd, kEnd1, &newEnd}};
    static ftmShapingProg prog{5, 1, 3, nullptr, steps, moves, rules};
    prog.target = sh.rulesNew;
    ftmShapingProg *const built = sh.rulesOld->classChange->shapingProg;
    sh.rulesOld->classChange->shapingProg = &prog;

    for (int mode : {0, int(fomDBModeUpdate)}) {
        om->tranOpenMode = uint8_t(mode);
        const fsmOID here{objtest::kDb, objtest::kOc, 3, 1}, there{objtest::kDb, 40, 3, 1};
        const fsmOID oid = putWithAssocs(kRulesOld,
                                         {{kDropped, here},
                                          {kShortLater, here},
                                          {kShortLater, there},
                                          {kEnd1, there},
                                          {kOther, there}},
                                         6);
        fomHandle h = closed(oid);
        ASSERT_EQ(fomOpenObj(&h, fomOpenRead, 0, om), fomSuccess)
            << ::testing::PrintToString(numbers());
        const auto entries = assocEntries(h);
        std::vector<uint32_t> words;
        for (const auto &e : entries) words.push_back(e.first);
        EXPECT_THAT(words, ElementsAre(0u, kShortLater, 0u, kEnd2, kOther)) << mode;
        EXPECT_EQ(fomCloseObj(&h, 0, om), fomSuccess) << ::testing::PrintToString(numbers());
        EXPECT_EQ(copyBlocksInUse(), 0);
    }
    sh.rulesOld->classChange->shapingProg = built;
}

TEST_F(Reshaping, AnOpcodeOutsideTheTableFailsAndLeavesTheObjectAsStored) {
    static ftmShapingElement steps[1] = {{2, 99, 0, 0, 1, 4, 4, nullptr}};
    static ftmShapingProg prog{1, 0, 0, nullptr, steps, nullptr, nullptr};
    prog.target = sh.rulesNew;
    ftmShapingProg *const built = sh.rulesOld->classChange->shapingProg;
    sh.rulesOld->classChange->shapingProg = &prog;
    for (int mode : {0, int(fomDBModeUpdate)}) {
        om->tranOpenMode = uint8_t(mode);
        const fsmOID oid = putWithAssocs(kRulesOld, {{kOther, fsmOID{1, 2, 3, 4}}}, 1);
        const std::vector<uint8_t> page = pageBytes(oid.page);
        fomHandle h = closed(oid);
        EXPECT_EQ(fomOpenObj(&h, fomOpenRead, 0, om), fomFailure);
        EXPECT_THAT(numbers(), ElementsAre(fomMsgCannotReshape)) << mode;
        signalled().clear();
        EXPECT_EQ(h.kind, fomHandleClosed);
        EXPECT_EQ(copyBlocksInUse(), 0);
        EXPECT_EQ(bufferOf(oid)->pOCB, nullptr);
        EXPECT_EQ(bufferOf(oid)->pVCB, nullptr);
        std::vector<uint8_t> now = pageBytes(oid.page);
        EXPECT_EQ(slotBytes(oid).size(), size_t(sh.rulesOld->shape.size));
        EXPECT_EQ(get<uint32_t>(slotBytes(oid).data(), 0), kRulesOld);
    }
    sh.rulesOld->classChange->shapingProg = built;
}

TEST_F(Reshaping, AFailureAfterAVarrayWasDeletedLeavesTheTransactionOnlyTheAbort) {
    // The varray dropped, then a step the table does not list.
    static ftmShapingElement steps[2] = {{5, ftmShapeDropVArray, 0, 0, 1, 0, 0, nullptr},
                                         {2, 99, 0, 0, 1, 4, 4, nullptr}};
    steps[0].oldOffset = sh.oldE->shape.offset[1];
    static ftmShapingProg prog{2, 0, 0, nullptr, steps, nullptr, nullptr};
    prog.target = sh.newE;
    ftmShapingProg *const built = sh.oldE->classChange->shapingProg;
    sh.oldE->classChange->shapingProg = &prog;
    for (int mode : {0, int(fomDBModeUpdate)}) {
        om->tranOpenMode = uint8_t(mode);
        const fsmOID oid = putOld();
        fomHandle h = closed(oid);
        EXPECT_EQ(fomOpenObj(&h, fomOpenRead, 0, om), fomFailure);
        EXPECT_THAT(numbers(), ElementsAre(fomMsgCannotReshape)) << mode;
        signalled().clear();
        // In memory only nothing was deleted; in an update transaction the
        // object would name a varray that is gone.
        EXPECT_EQ(fsmAbortFlag(), mode == 0 ? 0 : int(fsmMustAbort)) << mode;
        fsmSetAbortFlag(0);
        EXPECT_EQ(copyBlocksInUse(), 0);
        EXPECT_EQ(bufferOf(oid)->pOCB, nullptr);
    }
    sh.oldE->classChange->shapingProg = built;
}

// What the conversion wrapper of the test saw, and an object it opens
// from within (0 page: none).
struct WrapperCalls {
    int calls = 0;
    fsmOID oid{};
    void (*function)(void) = nullptr;
    int64_t newValue = 0;
    int16_t oldValue = 0;
    const ftmEntry *latest = nullptr, *old = nullptr;
    uint8_t flagInside = 0;
    fsmOID nested{};
    fomResult nestedOpen = fomSuccess;
    size_t signalsInside = 0;
    size_t int32At = 0, int64At = 0, int16At = 0;
};
WrapperCalls wrapperCalls;
void applicationConversion() {}
void conversionWrapper(const fsmOID *oid, void (*function)(void), void *newBytes, void *oldBytes,
                       const ftmEntry *latest, const ftmEntry *old) {
    WrapperCalls &w = wrapperCalls;
    w.calls++;
    w.oid = *oid;
    w.function = function;
    w.newValue = get<int64_t>(newBytes, w.int64At);
    w.oldValue = get<int16_t>(oldBytes, w.int16At);
    w.latest = latest;
    w.old = old;
    w.flagInside = fomGetWS()->activationFlag;
    // The application's conversion: the added member takes a value of its
    // own.
    const int32_t mine = 42;
    memcpy(static_cast<uint8_t *>(newBytes) + w.int32At, &mine, sizeof mine);
    if (w.nested.page != 0) {
        const size_t before = signalled().size();
        fomHandle h{};
        h.kind = fomHandleClosed;
        h.oid = w.nested;
        w.nestedOpen = fomOpenObj(&h, fomOpenRead, 0, fomGetWS());
        w.signalsInside = signalled().size() - before;
        if (w.nestedOpen == fomSuccess) fomCloseObj(&h, 0, fomGetWS());
    }
}

TEST_F(Reshaping, AnApplicationConversionFunctionRunsOnTheReshapedObject) {
    sh.newE->convFunction = applicationConversion;
    ASSERT_EQ(fomSetConversionWrapper(conversionWrapper), fomSuccess);
    wrapperCalls = WrapperCalls{};
    wrapperCalls.int32At = local(sh.newE, 5);
    wrapperCalls.int64At = local(sh.newE, 1);
    wrapperCalls.int16At = local(sh.oldE, 1);
    for (int mode : {0, int(fomDBModeUpdate)}) {
        om->tranOpenMode = uint8_t(mode);
        const fsmOID oid = putOld();
        // From within the conversion, another object of an older shape of
        // the class is not opened.
        wrapperCalls.nested = putOld();
        wrapperCalls.calls = 0;
        fomHandle h = closed(oid);
        ASSERT_EQ(fomOpenObj(&h, fomOpenRead, 0, om), fomSuccess)
            << ::testing::PrintToString(numbers());
        const WrapperCalls &w = wrapperCalls;
        EXPECT_EQ(w.calls, 1) << mode;
        EXPECT_EQ(oidWord(w.oid), oidWord(oid));
        EXPECT_EQ(w.function, &applicationConversion);
        EXPECT_EQ(w.newValue, -300);  // the program ran first
        EXPECT_EQ(w.oldValue, -300);
        EXPECT_EQ(w.latest, sh.newE);
        EXPECT_EQ(w.old, sh.oldE);
        EXPECT_EQ(w.flagInside, 1);
        EXPECT_EQ(om->activationFlag, 0);
        EXPECT_EQ(w.nestedOpen, fomFailure);
        EXPECT_EQ(w.signalsInside, 0u);
        // The function's value replaced the default.
        EXPECT_EQ(get<int32_t>(h.data, local(sh.newE, 5)), 42);
        ASSERT_NO_FATAL_FAILURE(expectReshaped(h, false));
        ASSERT_EQ(fomCloseObj(&h, 0, om), fomSuccess);
        EXPECT_EQ(copyBlocksInUse(), 0);
        EXPECT_EQ(bufferOf(w.nested)->pOCB, nullptr);
        EXPECT_EQ(fsmAbortFlag(), 0);
    }
    // Without a wrapper the function is not run.
    ASSERT_EQ(fomSetConversionWrapper(nullptr), fomSuccess);
    fomHandle h = closed(putOld());
    ASSERT_EQ(fomOpenObj(&h, fomOpenRead, 0, om), fomSuccess);
    EXPECT_EQ(get<int32_t>(h.data, local(sh.newE, 5)), -2);
    ASSERT_EQ(fomCloseObj(&h, 0, om), fomSuccess);
    sh.newE->convFunction = nullptr;
    EXPECT_TRUE(signalled().empty()) << ::testing::PrintToString(numbers());
}

// The upgrade application's state: upgrade mode, objects of one type
// listed for verification; the empty lists and the normal mode come back.
class ScopedVerification {
public:
    explicit ScopedVerification(uint32_t type) {
        ftmSetUpgradeLists(&type, 1, nullptr, 0);
        ftm_set_upgrade_mode();
    }
    ~ScopedVerification() {
        ftmSetUpgradeLists(nullptr, 0, nullptr, 0);
        ftm_unset_upgrade_mode();
    }
};

TEST_F(Reshaping, InUpgradeModeTheReshapedObjectsLinksAreValidated) {
    ScopedVerification verifying(kRulesOld);
    if (ftmFindAssocShape(kOther) == nullptr) {
        ASSERT_NE(ftmAddAssocEntry(kOther), nullptr);
    }
    // A live target, and one that names no object.
    std::vector<uint8_t> target(sh.rulesNew->shape.size, 0);
    put<uint32_t>(target, 0, kRulesNew);
    const fsmOID alive = putSlot(0, target);
    const fsmOID missing{alive.db, alive.oc, alive.page, 200};

    // Read transaction, every link valid: nothing to clear, the object
    // opens although it cannot be made updatable.
    om->tranOpenMode = 0;
    fsmOID oid = putWithAssocs(kRulesOld, {{kOther, alive}}, 2);
    std::vector<uint8_t> page = pageBytes(oid.page);
    fomHandle h = closed(oid);
    ASSERT_EQ(fomOpenObj(&h, fomOpenRead, 0, om), fomSuccess)
        << ::testing::PrintToString(numbers());
    EXPECT_EQ(assocEntries(h).size(), 1u);
    ASSERT_EQ(fomCloseObj(&h, 0, om), fomSuccess);
    EXPECT_EQ(pageBytes(oid.page), page);

    // Read transaction, a link to clear: the reshaped object, held in
    // memory only, cannot take the change; the open fails and gives back
    // all it took.
    oid = putWithAssocs(kRulesOld, {{kOther, alive}, {kOther, missing}}, 2);
    page = pageBytes(oid.page);
    const int16_t pins = bufferOf(oid)->pinCount;
    h = closed(oid);
    EXPECT_EQ(fomOpenObj(&h, fomOpenRead, 0, om), fomFailure);
    EXPECT_TRUE(saw(fomMsgValidateRefs)) << ::testing::PrintToString(numbers());
    EXPECT_EQ(numbers().back(), uint32_t(fomMsgValidateRefs));
    signalled().clear();
    EXPECT_EQ(h.kind, fomHandleClosed);
    EXPECT_EQ(bufferOf(oid)->pOCB, nullptr);
    EXPECT_EQ(bufferOf(oid)->pVCB, nullptr);
    EXPECT_EQ(bufferOf(oid)->pinCount, pins);
    EXPECT_EQ(copyBlocksInUse(), 0);
    EXPECT_EQ(pageBytes(oid.page), page);
    EXPECT_EQ(fsmAbortFlag(), 0);

    // Update transaction: the link to nothing is cleared, the other kept.
    om->tranOpenMode = fomDBModeUpdate;
    oid = putWithAssocs(kRulesOld, {{kOther, alive}, {kOther, missing}}, 2);
    h = closed(oid);
    ASSERT_EQ(fomOpenObj(&h, fomOpenRead, 0, om), fomSuccess)
        << ::testing::PrintToString(numbers());
    const auto entries = assocEntries(h);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first, kOther);
    EXPECT_EQ(memcmp(&entries[0].second, &alive, sizeof alive), 0);
    ASSERT_EQ(fomCloseObj(&h, 0, om), fomSuccess);
    EXPECT_EQ(copyBlocksInUse(), 0);
    signalled().clear();
}

/* ---- One member reshaped, end to end -------------------------------------------------- */

// A class in several versions, each version the object base and the row's
// members; the program from the oldest to the latest is the type
// manager's own. Each row stores an object of the oldest version (its
// member 2, or its varray, and its association array written by hand in
// the stored form), opens it in a read and in an update transaction, and
// compares member 2 of the reshaped object (its bytes, or its varray's)
// and the association entries with what the row expects; in the update
// transaction the object is closed and read back from the page as well.
struct Row {
    const char *what;
    std::vector<std::vector<ftmAlignData>> versions;  // members after the object base
    uint32_t opcode;                                   // a step of the program
    std::vector<uint8_t> stored;    // member 2's stored bytes, or its varray's
    std::vector<uint8_t> expected;  // member 2's memory bytes, or its varray's
    // The association array stored, and its entries after (holes left out).
    std::vector<std::pair<uint32_t, fsmOID>> assocsBefore = {}, assocsAfter = {};
    // Association entries the versions take, once they are laid out.
    void (*decorate)(const std::vector<ftmEntry *> &versions) = nullptr;
    // Slots of this many bytes fill the varray's page first: a varray that
    // grows moves to another page.
    uint32_t fill = 0;
    bool propagating = false;  // the new association array is marked so
};

std::vector<uint8_t> bytesOf(std::initializer_list<std::pair<size_t, uint64_t>> words,
                             size_t size) {
    // (width, value) pairs laid end to end, little-endian.
    std::vector<uint8_t> b;
    for (const auto &w : words)
        for (size_t k = 0; k < w.first; ++k) b.push_back(uint8_t(w.second >> (8 * k)));
    b.resize(size, 0);
    return b;
}

class OneMember : public Reshaping {
protected:
    // The versions of a row's class, linked oldest to latest.
    std::vector<ftmEntry *> declareRow(const Row &row) {
        static uint32_t next = 1820000;
        std::vector<ftmEntry *> out;
        for (const auto &members : row.versions) {
            std::vector<ftmAlignData> all{objectBase()};
            all.insert(all.end(), members.begin(), members.end());
            ftmEntry *e = complete(++next, all);
            std::vector<uint8_t> sample(e->local_size + 8, 0);
            const uintptr_t vt = 0x5B5B0000u + e->typeN;
            memcpy(sample.data(), &vt, sizeof vt);
            ftmStealVtbls(e->typeN, sample.data());
            out.push_back(e);
        }
        for (size_t k = 0; k + 1 < out.size(); ++k) {
            if (out[k]->classChange == nullptr) out[k]->classChange = new ftmClassChange{};
            if (out[k + 1]->classChange == nullptr) out[k + 1]->classChange = new ftmClassChange{};
            out[k]->classChange->newer = out[k + 1];
            out[k + 1]->classChange->older = out[k];
            out[k]->latest = 0;
        }
        set_multiple_shapes();
        if (row.decorate != nullptr) row.decorate(out);
        return out;
    }

    // An object of the oldest version with the row's stored bytes.
    fsmOID putRowObject(const Row &row, const ftmEntry *e) {
        const uint32_t type = e->typeN;
        std::vector<uint8_t> o(e->shape.size, 0);
        put<uint32_t>(o, 0, type);
        uint16_t nearPage = 0;
        if (!row.assocsBefore.empty()) {
            const uint32_t n = uint32_t(row.assocsBefore.size());
            std::vector<uint8_t> a(8 + 12 * n, 0);
            put<uint32_t>(a, 0, n);
            put<uint32_t>(a, 4, n);
            for (uint32_t k = 0; k < n; ++k) {
                put<uint32_t>(a, 8 + 12 * k, row.assocsBefore[k].first);
                memcpy(&a[12 + 12 * k], &row.assocsBefore[k].second, sizeof(fsmOID));
            }
            const fsmOID assocs = putSlot(fomVarrayKind, a, 0, true);
            put<uint16_t>(o, stored(type, ftmDefaultVarrayOffset), assocs.page);
            put<uint16_t>(o, stored(type, ftmDefaultVarrayOffset) + 2, assocs.slot);
            nearPage = assocs.page;
        }
        const ftmAlignData *m = memberOf(e, 2);
        if (m != nullptr && (m->type & ftmAtVArray)) {
            fsmOID varray{};
            if (row.fill != 0) {
                const std::vector<uint8_t> filling(row.fill, 0x11);
                const fsmOID filler = putSlot(0, filling, 0, true);
                EXPECT_EQ(putSlot(0, filling, filler.page).page, filler.page);
                varray = putSlot(fomVarrayKind, row.stored, filler.page);
                EXPECT_EQ(varray.page, filler.page);
            } else {
                varray = putSlot(fomVarrayKind, row.stored, nearPage, nearPage == 0);
            }
            storedVarray = varray;
            if (nearPage == 0) nearPage = varray.page;
            const uint32_t at = stored(type, m->offset);
            put<uint16_t>(o, at, varray.page);
            put<uint16_t>(o, at + 2, varray.slot);
        } else if (m != nullptr) {
            const uint32_t at = stored(type, m->offset);
            EXPECT_LE(at + row.stored.size(), o.size()) << row.what;
            std::copy(row.stored.begin(), row.stored.end(), o.begin() + at);
        }
        return putSlot(0, o, nearPage, nearPage == 0);
    }

    fsmOID storedVarray{};

    static const ftmAlignData *memberOf(const ftmEntry *e, uint32_t id) {
        for (uint32_t i = 0; i < e->nAligns; ++i)
            if (e->aligns[i].id == id) return &e->aligns[i];
        return nullptr;
    }

    // Member 2 of a reshaped object: its bytes, or its varray's bytes.
    std::vector<uint8_t> member2(const fomHandle &h, const ftmEntry *latest, size_t size) {
        const ftmAlignData *m = memberOf(latest, 2);
        if (m == nullptr) return {};
        if (!(m->type & ftmAtVArray)) {
            const uint8_t *b = static_cast<const uint8_t *>(h.data) + m->offset;
            return std::vector<uint8_t>(b, b + size);
        }
        uint32_t index = 0;
        while (index < latest->shape.nVArray && latest->shape.offset[index] != m->offset) ++index;
        fomVCB *v = fomVcbN(h.ocb, index);
        if (v == nullptr || v->handle.slot == fomVarrayAbsent) return {};
        EXPECT_EQ(fomOpenVar(v, om), fomSuccess);
        uint32_t mem = 0;
        fomCalculateVarraySize(v, nullptr, nullptr, nullptr, nullptr, &mem, 1);
        const uint8_t *b = static_cast<const uint8_t *>(v->handle.pObject);
        return std::vector<uint8_t>(b, b + mem);
    }

    void check(const Row &row, const fomHandle &h, const ftmEntry *latest, const char *when) {
        EXPECT_EQ(fomOCBShape(h.ocb), latest) << row.what << when;
        EXPECT_EQ(member2(h, latest, row.expected.size()), row.expected) << row.what << when;
        if (!row.assocsAfter.empty() || !row.assocsBefore.empty()) {
            auto entries = assocEntries(h);
            // Holes go when an updated array is shut down.
            entries.erase(std::remove_if(entries.begin(), entries.end(),
                                         [](const auto &e) { return e.first == 0; }),
                          entries.end());
            ASSERT_EQ(entries.size(), row.assocsAfter.size()) << row.what << when;
            for (size_t k = 0; k < entries.size(); ++k) {
                EXPECT_EQ(entries[k].first, row.assocsAfter[k].first) << row.what << when << k;
                EXPECT_EQ(oidWord(entries[k].second), oidWord(row.assocsAfter[k].second))
                    << row.what << when << k;
            }
        }
    }

    void run(const Row &row) {
        const std::vector<ftmEntry *> v = declareRow(row);
        ftmShapingProg *prog = nullptr;
        ASSERT_EQ(ftmGetShapingProg(v.front(), v.back(), &prog), ftmOK) << row.what;
        ASSERT_NE(prog, nullptr) << row.what;
        bool found = false;
        for (uint32_t j = 0; j < prog->nElements; ++j) found |= prog->elements[j].opcode == row.opcode;
        EXPECT_TRUE(found) << row.what << ": no step " << row.opcode;
        for (int mode : {0, int(fomDBModeUpdate)}) {
            om->tranOpenMode = uint8_t(mode);
            const char *when = mode == 0 ? " (read)" : " (update)";
            const fsmOID oid = putRowObject(row, v.front());
            fomHandle h = closed(oid);
            ASSERT_EQ(fomOpenObj(&h, fomOpenRead, 0, om), fomSuccess)
                << row.what << when << ::testing::PrintToString(numbers());
            check(row, h, v.back(), when);
            if (mode != 0 && row.fill != 0) {
                // The grown varray left its full page.
                const ftmAlignData *m = memberOf(v.back(), 2);
                fomVCB *moved = fomVcbN(h.ocb, 1);
                ASSERT_TRUE(m != nullptr && moved != nullptr && moved->handle.pBc != nullptr);
                EXPECT_NE(moved->handle.pBc->lPage, storedVarray.page) << row.what;
            }
            if (mode != 0 && row.propagating) {
                fomVCB *a = fomVcbN(h.ocb, 0);
                EXPECT_NE(fsmHanType(&a->handle) & 0x10, 0) << row.what;
            }
            ASSERT_EQ(fomCloseObj(&h, 0, om), fomSuccess) << row.what << when;
            EXPECT_EQ(copyBlocksInUse(), 0) << row.what << when;
            if (mode == 0) continue;
            fomHandle back = closed(oid);
            ASSERT_EQ(fomOpenObj(&back, fomOpenRead, 0, om), fomSuccess)
                << row.what << " read back" << ::testing::PrintToString(numbers());
            check(row, back, v.back(), " (read back)");
            ASSERT_EQ(fomCloseObj(&back, 0, om), fomSuccess);
        }
        EXPECT_TRUE(signalled().empty()) << row.what << ::testing::PrintToString(numbers());
        signalled().clear();
    }
};

ftmAlignData longVArray(uint32_t flags = 0) {
    return member(2, ftmAtVArray | ftmAtStruct | ftmAtLongOid | flags, idBase(), 1, idBase());
}
ftmAlignData shortVArray(uint32_t flags = 0) {
    return member(2, ftmAtVArray | ftmAtStruct | flags, shortIdBase(), 1, shortIdBase());
}
ftmAlignData longRef(uint32_t flags = 0) {
    return member(2, ftmAtStruct | ftmAtLongOid | flags, idBase(), 1, idBase());
}
ftmAlignData shortRef(uint32_t flags = 0) {
    return member(2, ftmAtStruct | flags, shortIdBase(), 1, shortIdBase());
}

// A non-inline association of a version, of member id 2 unless given.
ftmAssocShape *nonInline(ftmEntry *e, uint32_t word, uint32_t memberId = 2) {
    ftmAssocShape *a = ftmCreateAssocEntry(word);
    a->memberId = memberId;
    a->next = e->assocList;
    e->assocList = a;
    return a;
}
// The inline association that member 2 of a version holds.
void inlineIn(ftmEntry *e, uint32_t word, uint8_t mode, uint8_t toMany) {
    ftmAssocShape *c = nonInline(e, word);
    c->inline_mode = mode;
    c->to_many = toMany;
    for (uint32_t i = 0; i < e->nAligns; ++i)
        if (e->aligns[i].id == 2) {
            c->inlineField = &e->aligns[i];
            e->aligns[i].assoc = c;
        }
}

const fsmOID kHere1{objtest::kDb, objtest::kOc, 9, 3}, kHere2{objtest::kDb, objtest::kOc, 4, 2},
    kThere{objtest::kDb, 77, 5, 1}, kAway{6, 2, 8, 8};

TEST_F(OneMember, VarraysOfReferencesAndOfStructs) {
    // Element classes of a varray of structs, in two versions: an int16
    // that becomes an int32, and a kept int16.
    static ftmEntry *elemOld = complete(1829001, {member(1, ftmAtInt16), member(2, ftmAtInt16)});
    static ftmEntry *elemNew = complete(1829002, {member(1, ftmAtInt32), member(2, ftmAtInt16)});
    if (elemOld->classChange == nullptr) {
        link(elemOld, elemNew);
    }
    ASSERT_EQ(elemOld->local_size, 4u);
    ASSERT_EQ(elemNew->local_size, 8u);
    const auto L = [](const fsmOID &o) { return std::pair<size_t, uint64_t>{8, oidWord(o)}; };
    const auto S = [](const fsmOID &o) { return std::pair<size_t, uint64_t>{4, shortWord(o)}; };
    const std::pair<size_t, uint64_t> count3{4, 3}, pad{4, 0}, null8{8, 0}, null4{4, 0};
    const std::vector<Row> rows = {
        {"varray of long references made short (5)",
         {{longVArray()}, {shortVArray()}},
         5,
         bytesOf({count3, pad, L(kHere1), L(kThere), null8}, 32),
         bytesOf({count3, S(kHere1), null4, null4}, 16)},
        {"inline varray of long references made short (51)",
         {{longVArray(ftmAtInline)}, {shortVArray(ftmAtInline)}},
         51,
         bytesOf({count3, L(kHere1), L(kThere), null8}, 28),
         bytesOf({count3, S(kHere1), null4, null4}, 16)},
        {"varray of short references made long (6)",
         {{shortVArray()}, {longVArray()}},
         6,
         bytesOf({count3, S(kHere1), null4, S(kHere2)}, 16),
         bytesOf({count3, pad, L(kHere1), null8, L(kHere2)}, 32)},
        {"inline varray of short references made long (61)",
         {{shortVArray(ftmAtInline)}, {longVArray(ftmAtInline)}},
         61,
         bytesOf({count3, S(kHere1), null4, S(kHere2)}, 16),
         bytesOf({count3, L(kHere1), null8, L(kHere2)}, 28)},
        {"varray of long references short in a later version (13)",
         {{longVArray()}, {shortVArray()}, {longVArray()}},
         13,
         bytesOf({count3, pad, L(kHere1), L(kThere), L(kHere2)}, 32),
         bytesOf({count3, pad, L(kHere1), null8, L(kHere2)}, 32)},
        {"inline varray of long references short in a later version (131)",
         {{longVArray(ftmAtInline)}, {shortVArray(ftmAtInline)}, {longVArray(ftmAtInline)}},
         131,
         bytesOf({count3, L(kHere1), L(kAway), L(kHere2)}, 28),
         bytesOf({count3, L(kHere1), null8, L(kHere2)}, 28)},
        {"varray of structs whose element class evolved (7)",
         {{member(2, ftmAtVArray | ftmAtStruct, elemOld)},
          {member(2, ftmAtVArray | ftmAtStruct, elemNew)}},
         7,
         bytesOf({{4, 2}, {2, uint16_t(-5)}, {2, 7}, {2, 300}, {2, uint16_t(-1)}}, 12),
         bytesOf({{4, 2}, pad, {4, uint32_t(-5)}, {2, 7}, {2, 0}, {4, 300}, {2, 0xFFFF}}, 24)},
    };
    for (const Row &row : rows) run(row);
}

TEST_F(OneMember, AGrownVarrayMovesToAPageWithRoom) {
    // 400 int16 values (804 stored bytes) on a page with about 2000 bytes
    // left become 400 int64 values (3208 stored bytes).
    std::vector<uint8_t> before(4 + 2 * 400), after(8 + 8 * 400, 0);
    put<uint32_t>(before, 0, 400);
    put<uint32_t>(after, 0, 400);
    for (int k = 0; k < 400; ++k) {
        put<int16_t>(before, 4 + 2 * k, int16_t(k * 77 - 15000));
        put<int64_t>(after, 8 + 8 * k, k * 77 - 15000);
    }
    Row row{"varray of int16 made int64 (9), moved",
            {{member(2, ftmAtVArray | ftmAtInt16)}, {member(2, ftmAtVArray | ftmAtInt64)}},
            9,
            before,
            after};
    row.fill = 3000;
    run(row);
}

// Association words of the rows: this end 1; one of each kind of move.
constexpr uint32_t kW15 = 0x04000A15, kW16 = 0x04000A16, kW17 = 0x04000A17, kW19 = 0x04000A19, kW18 = 0x04000A18, kW20 = 0x04000A20, kW21 = 0x04000A21,
                   kW211 = 0x04000A22, kW22 = 0x04000A23, kW23 = 0x04000A24,
                   kW231 = 0x04000A25, kW24 = 0x04000A26, kW261 = 0x04000A27;

TEST_F(OneMember, LinksMovedIntoAndOutOfTheAssociationArray) {
    const auto L = [](const fsmOID &o) { return std::pair<size_t, uint64_t>{8, oidWord(o)}; };
    const auto S = [](const fsmOID &o) { return std::pair<size_t, uint64_t>{4, shortWord(o)}; };
    const fsmOID kNull{};
    std::vector<Row> rows;
    // A reference member that became a non-inline association.
    rows.push_back({"long reference into the array (19)",
                    {{longRef()}, {}},
                    19,
                    bytesOf({L(kThere)}, 8),
                    {},
                    {{kOther, kAway}},
                    {{kOther, kAway}, {kW19, kThere}},
                    [](const std::vector<ftmEntry *> &v) { nonInline(v.back(), kW19); }});
    rows.push_back({"null long reference: nothing added (19)",
                    {{longRef()}, {}},
                    19,
                    bytesOf({L(kNull)}, 8),
                    {},
                    {{kOther, kAway}},
                    {{kOther, kAway}},
                    [](const std::vector<ftmEntry *> &v) { nonInline(v.back(), kW19); }});
    for (const fsmOID &to : {kHere1, kThere}) {
        rows.push_back({"long reference, short later, into the array (18)",
                        {{longRef()}, {shortRef()}, {}},
                        18,
                        bytesOf({L(to)}, 8),
                        {},
                        {{kOther, kAway}},
                        {{kOther, kAway}},
                        [](const std::vector<ftmEntry *> &v) { nonInline(v.back(), kW18); }});
        // Only a reference into the object's own container is kept.
        if (to.oc == kHere1.oc) rows.back().assocsAfter.push_back({kW18, to});
    }
    // Varrays of references that became a non-inline association; a
    // plain varray of long references has its elements 8 bytes in, an
    // inline one 4.
    rows.push_back({"varray of long references into the array (15)",
                    {{longVArray()}, {}},
                    15,
                    bytesOf({{4, 3}, {4, 0}, L(kHere1), L(kNull), L(kThere)}, 32),
                    {},
                    {{kOther, kAway}},
                    {{kOther, kAway}, {kW15, kHere1}, {kW15, kThere}},
                    [](const std::vector<ftmEntry *> &v) { nonInline(v.back(), kW15); }});
    rows.push_back({"inline varray of long references into the array (15)",
                    {{longVArray(ftmAtInline)}, {}},
                    15,
                    bytesOf({{4, 2}, L(kHere1), L(kThere)}, 20),
                    {},
                    {},
                    {{kW15, kHere1}, {kW15, kThere}},
                    [](const std::vector<ftmEntry *> &v) { nonInline(v.back(), kW15); }});
    rows.push_back({"varray of long references short later into the array (16)",
                    {{longVArray()}, {shortVArray()}, {}},
                    16,
                    bytesOf({{4, 2}, {4, 0}, L(kThere), L(kHere2)}, 24),
                    {},
                    {},
                    {{kW16, kHere2}},
                    [](const std::vector<ftmEntry *> &v) { nonInline(v.back(), kW16); }});
    rows.push_back({"varray of short references into the array (17)",
                    {{shortVArray()}, {}},
                    17,
                    bytesOf({{4, 2}, S(kHere1), S(kNull)}, 12),
                    {},
                    {},
                    {{kW17, kHere1}},
                    [](const std::vector<ftmEntry *> &v) { nonInline(v.back(), kW17); }});
    // Without an array before: a new one of the entry.
    rows.push_back({"short reference into the array (20)",
                    {{shortRef()}, {}},
                    20,
                    bytesOf({S(kHere2)}, 4),
                    {},
                    {},
                    {{kW20, kHere2}},
                    [](const std::vector<ftmEntry *> &v) { nonInline(v.back(), kW20); }});

    // A non-inline association made inline: its entries (in this order)
    // move into member 2 and leave the array.
    const auto entries = [](uint32_t w) {
        return std::vector<std::pair<uint32_t, fsmOID>>{
            {w, kHere1}, {kOther, kAway}, {w, kHere2}, {w, kThere}};
    };
    const std::vector<std::pair<uint32_t, fsmOID>> left{{kOther, kAway}};
    rows.push_back({"array into an inline to-many member of long references (21)",
                    {{}, {longVArray(ftmAtInline)}},
                    21,
                    {},
                    bytesOf({{4, 3}, L(kHere1), L(kHere2), L(kThere)}, 28),
                    entries(kW21),
                    left,
                    [](const std::vector<ftmEntry *> &v) {
                        nonInline(v.front(), kW21);
                        inlineIn(v.back(), kW21, 3, 1);
                    }});
    rows.push_back({"array into inline long references short later (211)",
                    {{}, {shortVArray(ftmAtInline)}, {longVArray(ftmAtInline)}},
                    211,
                    {},
                    bytesOf({{4, 2}, L(kHere1), L(kHere2)}, 20),
                    entries(kW211),
                    left,
                    [](const std::vector<ftmEntry *> &v) {
                        nonInline(v.front(), kW211);
                        inlineIn(v.back(), kW211, 3, 1);
                    }});
    rows.push_back({"array into an inline to-many member of short references (22)",
                    {{}, {shortVArray(ftmAtInline)}},
                    22,
                    {},
                    bytesOf({{4, 2}, S(kHere1), S(kHere2)}, 12),
                    entries(kW22),
                    left,
                    [](const std::vector<ftmEntry *> &v) {
                        nonInline(v.front(), kW22);
                        inlineIn(v.back(), kW22, 2, 1);
                    }});
    rows.push_back({"array into an inline to-one long reference: the last (23)",
                    {{}, {longRef(ftmAtInline)}},
                    23,
                    {},
                    bytesOf({L(kThere)}, 8),
                    entries(kW23),
                    left,
                    [](const std::vector<ftmEntry *> &v) {
                        nonInline(v.front(), kW23);
                        inlineIn(v.back(), kW23, 3, 0);
                    }});
    rows.push_back({"array into an inline to-one long reference short later (231)",
                    {{}, {shortRef(ftmAtInline)}, {longRef(ftmAtInline)}},
                    231,
                    {},
                    bytesOf({L(kHere2)}, 8),
                    entries(kW231),
                    left,
                    [](const std::vector<ftmEntry *> &v) {
                        nonInline(v.front(), kW231);
                        inlineIn(v.back(), kW231, 3, 0);
                    }});
    rows.push_back({"array into an inline to-one short reference (24)",
                    {{}, {shortRef(ftmAtInline)}},
                    24,
                    {},
                    bytesOf({S(kHere2)}, 4),
                    entries(kW24),
                    left,
                    [](const std::vector<ftmEntry *> &v) {
                        nonInline(v.front(), kW24);
                        inlineIn(v.back(), kW24, 2, 0);
                    }});
    // Kept non-inline, its propagation changed: the entries stay, the
    // array is marked as holding propagating entries.
    rows.push_back({"propagation of an association changed (261)",
                    {{}, {}},
                    261,
                    {},
                    {},
                    {{kW261, kHere1}, {kOther, kAway}},
                    {{kW261, kHere1}, {kOther, kAway}},
                    [](const std::vector<ftmEntry *> &v) {
                        nonInline(v.front(), kW261, 3);
                        nonInline(v.back(), kW261, 3)->prop_mode = 4;
                    }});
    rows.back().propagating = true;
    for (const Row &row : rows) run(row);
}

TEST_F(OneMember, ReplacedBaseClasses) {
    // A base B of two int32 values, and M, which has B as a base after an
    // int64. Versions of a class with the base member (id 5 for B, 6 for M)
    // and an int16 (id 9).
    static ftmEntry *b = complete(1829101, {member(1, ftmAtInt32), member(2, ftmAtInt32)});
    static ftmEntry *m = [] {
        ftmAlignData inner = base(b);
        inner.id = 8;
        return complete(1829102, {member(7, ftmAtInt64), inner});
    }();
    const auto baseMember = [](ftmEntry *e, uint32_t id) {
        ftmAlignData a = base(e);
        a.id = id;
        return a;
    };
    // The change record of a version: base member `now` of the version
    // replaces `was` of the older one, with the change class and path.
    static uint32_t pathOfB[] = {8}, pathThroughM[] = {6, 8};
    const auto change = [](ftmEntry *v, uint32_t now, uint32_t was, uint8_t cls, uint32_t *path,
                           uint32_t n) {
        auto *list = new ftmChangeList{};
        auto *c = new ftmChangeBase{};
        c->header.memberId = now;
        c->header.kind = ftmChangeKindBase;
        c->referenced_member = was;
        c->changeClass = cls;
        c->pathLength = n;
        c->path = path;
        list->head = &c->header;
        list->nBaseChanges = 1;
        v->classChange->changes = list;
    };
    // B's two values and the int16 in the stored form of an object of e.
    const auto putObject = [&](const ftmEntry *e, uint32_t bAt) {
        std::vector<uint8_t> o(e->shape.size, 0);
        put<uint32_t>(o, 0, e->typeN);
        put<int32_t>(o, stored(e->typeN, bAt + b->aligns[0].offset), 11);
        put<int32_t>(o, stored(e->typeN, bAt + b->aligns[1].offset), 22);
        put<int16_t>(o, stored(e->typeN, memberOf(e, 9)->offset), -3);
        return putSlot(0, o, 0, true);
    };
    const auto reshaped = [&](const fsmOID &oid, const ftmEntry *latest, uint32_t bAt,
                              int32_t first, int32_t second, const char *what) {
        for (int mode : {0, int(fomDBModeUpdate)}) {
            om->tranOpenMode = uint8_t(mode);
            fomHandle h = closed(oid);
            ASSERT_EQ(fomOpenObj(&h, fomOpenRead, 0, om), fomSuccess)
                << what << ::testing::PrintToString(numbers());
            EXPECT_EQ(fomOCBShape(h.ocb), latest) << what;
            EXPECT_EQ(get<int32_t>(h.data, bAt + b->aligns[0].offset), first) << what << mode;
            EXPECT_EQ(get<int32_t>(h.data, bAt + b->aligns[1].offset), second) << what << mode;
            EXPECT_EQ(get<int16_t>(h.data, memberOf(latest, 9)->offset), -3) << what << mode;
            ASSERT_EQ(fomCloseObj(&h, 0, om), fomSuccess) << what;
            EXPECT_EQ(copyBlocksInUse(), 0) << what;
        }
    };

    // Change class 2: M is put between the class and B, whose bytes move
    // into the B inside M.
    Row inserted{"B put under M", {{baseMember(b, 5), member(9, ftmAtInt16)},
                                   {baseMember(m, 6), member(9, ftmAtInt16)}},
                 30, {}, {}};
    std::vector<ftmEntry *> v = declareRow(inserted);
    change(v[1], 6, 5, 2, pathOfB, 1);
    ftmShapingProg *prog = nullptr;
    ASSERT_EQ(ftmGetShapingProg(v[0], v[1], &prog), ftmOK);
    ASSERT_NE(prog, nullptr);
    EXPECT_EQ(prog->nElements, 3u);
    const uint32_t bInM = memberOf(v[1], 6)->offset + m->aligns[1].offset;
    reshaped(putObject(v[0], memberOf(v[0], 5)->offset), v[1], bInM, 11, 22, "class 2");

    // Change class 4: M replaced by B. The new path of the replaced base
    // starts with M's member id, which the new version lacks, so no path
    // reaches the new base: one filler step for it, and B's bytes are not
    // carried over.
    Row removed{"M replaced by B", {{baseMember(m, 6), member(9, ftmAtInt16)},
                                    {baseMember(b, 5), member(9, ftmAtInt16)}},
                30, {}, {}};
    v = declareRow(removed);
    change(v[1], 5, 6, 4, pathThroughM, 2);
    prog = nullptr;
    ASSERT_EQ(ftmGetShapingProg(v[0], v[1], &prog), ftmOK);
    ASSERT_NE(prog, nullptr);
    std::vector<uint32_t> ops;
    for (uint32_t j = 0; j < prog->nElements; ++j) ops.push_back(prog->elements[j].opcode);
    EXPECT_THAT(ops, ElementsAre(30u, 0u, 30u));
    const fsmOID oid = putObject(v[0], memberOf(v[0], 6)->offset + m->aligns[1].offset);
    reshaped(oid, v[1], memberOf(v[1], 5)->offset, 0, 0, "class 4");

    // The same versions with a program given by hand: a purge step (only
    // built for varrays of a replaced base no path covers) and a filler
    // change nothing; the copies do their work.
    static uint16_t purged[1] = {0};
    static ftmPurgeList purge{1, purged};
    ftmShapingElement steps[4] = {prog->elements[0], prog->elements[1], prog->elements[2],
                                  prog->elements[2]};
    steps[1].opcode = ftmShapePurge;
    steps[1].sub = &purge;
    steps[2] = ftmShapingElement{6, ftmShapeFiller, 0, 0, 0, 0, 0, nullptr};
    ftmShapingProg byHand = *prog;
    byHand.nElements = 4;
    byHand.elements = steps;
    v[0]->classChange->shapingProg = &byHand;
    reshaped(putObject(v[0], memberOf(v[0], 6)->offset + m->aligns[1].offset), v[1],
             memberOf(v[1], 5)->offset, 0, 0, "purge and filler");
    v[0]->classChange->shapingProg = prog;
    EXPECT_TRUE(signalled().empty()) << ::testing::PrintToString(numbers());
}

TEST(PrimitiveConversion, WidensNarrowsAndTruncatesTowardZero) {
    struct Case {
        uint32_t from, to;
        uint64_t in;
        uint64_t out;
    };
    auto f64 = [](double d) {
        uint64_t b;
        memcpy(&b, &d, sizeof b);
        return b;
    };
    auto f32 = [](float f) {
        uint32_t b;
        memcpy(&b, &f, sizeof b);
        return uint64_t(b);
    };
    const uint32_t u = ftmAtUnsigned;
    const Case cases[] = {
        {ftmAtInt16, ftmAtInt64, 0xFFFE, uint64_t(-2)},      // sign extension
        {u | ftmAtInt16, ftmAtInt64, 0xFFFE, 0xFFFE},        // zero extension
        {ftmAtInt32, ftmAtInt8, 0x12345678, 0x78},           // truncation
        {ftmAtFloat64, ftmAtInt32, f64(-2.75), 0xFFFFFFFE},  // toward zero
        {ftmAtFloat64, ftmAtInt32, f64(2.75), 2},
        {ftmAtFloat64, u | ftmAtInt64, f64(1e30), ~uint64_t(0)},  // the nearest end
        {ftmAtFloat64, ftmAtInt64, f64(-1e30), uint64_t(INT64_MIN)},
        {ftmAtFloat32, ftmAtInt16, f32(-7.9f), 0xFFF9},
        {u | ftmAtInt64, ftmAtFloat64, ~uint64_t(0), f64(18446744073709551616.0)},
        {ftmAtInt32, ftmAtFloat32, 0xFFFFFFFF, f32(-1.0f)},
        {ftmAtFloat32, ftmAtFloat64, f32(0.5f), f64(0.5)},
    };
    for (const Case &c : cases) {
        uint64_t out = 0;
        EXPECT_EQ(fomConvPrimitive(&c.in, &out, c.from, c.to), fomSuccess);
        EXPECT_EQ(out, c.out) << std::hex << c.from << " " << c.to << " " << c.in;
    }
    uint64_t in = 0, out = 0;
    double nan = 0.0 / 0.0;
    memcpy(&in, &nan, sizeof nan);
    EXPECT_EQ(fomConvPrimitive(&in, &out, ftmAtFloat64, ftmAtInt32), fomSuccess);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(fomConvPrimitive(&in, &out, ftmAtStruct, ftmAtInt32), fomFailure);
    EXPECT_EQ(fomConvPrimitive(&in, &out, ftmAtInt32, ftmAtCharPtr), fomFailure);
}

}  // namespace
