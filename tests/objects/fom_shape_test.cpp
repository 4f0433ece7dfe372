// Objects of an older shape brought up to the latest shape of their class
// when they are activated: the shaping program's steps on members, varrays
// and the association array, in an update transaction (the slot takes the
// new shape) and in a read one (in memory only, the page unchanged).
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
    void expectReshaped(const fomHandle &h) {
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
        EXPECT_EQ(get<int32_t>(m, local(e, 5)), -2);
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
