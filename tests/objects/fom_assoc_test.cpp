// Association arrays: inverse numbers, growth, two-way and one-way
// associations stored on both objects, removal and compaction, and the
// container's note of associations leaving it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "doubles.h"
#include "objmem_fixture.h"
#include "objects/fom_name.h"
#include "storage/containers/fsm_ocset.h"

namespace {

using namespace objmem;
using ::testing::ElementsAre;

const bool started = [] {
    fehProcessInit();
    fomProcessInit();
    return true;
}();

// Association numbers with declared shapes (registered once per process).
constexpr uint32_t kLarge = 0x0C000901;       // initial size 32000, no growth percent
constexpr uint32_t kTenPercent = 0x0C000902;  // initial size 5, growth 10 %

void declareShapes() {
    static const bool once = [] {
        ftmAssocShape *large = ftmAddAssocEntry(kLarge);
        large->initSize = 32000;
        large->growthPercent = 0;
        ftmAssocShape *ten = ftmAddAssocEntry(kTenPercent);
        ten->initSize = 5;
        ten->growthPercent = 10;
        return true;
    }();
    (void)once;
}

struct Entry {
    uint32_t number;
    fsmOID oid;
};

class Assocs : public ObjMem {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ObjMem::SetUp());
        declareShapes();
    }
    fomHandle newObject() {
        const fomHandle near = nearContainer();
        fomHandle h{};
        EXPECT_EQ(fomNewObj(kTypeA, &near, &h, 0, 0, 0, nullptr), fomSuccess);
        return h;
    }
    // A stored object of class A without varrays, closed, on a page of its own.
    fsmOID storedObject(int32_t i) {
        std::vector<uint8_t> o(a23::size, 0);
        put<uint32_t>(o, a23::typeWord, kTypeA);
        put<int32_t>(o, a23::i, i);
        return putSlot(0, o, 0, true);
    }
    static uint32_t count(const void *array) { return get<uint32_t>(array, 0); }
    static uint32_t capacity(const void *array) { return get<uint32_t>(array, 4); }
    static Entry entryOf(const void *array, uint32_t i) {
        Entry e;
        memcpy(&e, static_cast<const uint8_t *>(array) + 8 + 12 * i, sizeof e);
        return e;
    }
    // The stored association array of a closed object (empty when none).
    std::vector<uint8_t> storedArray(const fsmOID &object) {
        const std::vector<uint8_t> o = slotBytes(object);
        const fsmOID array{object.db, object.oc, get<uint16_t>(o.data(), a23::assocs),
                           get<uint16_t>(o.data(), a23::assocs + 2)};
        if (array.page == 0) return {};
        return slotBytes(array);
    }
    static bool same(const fsmOID &a, const fsmOID &b) {
        return a.db == b.db && a.oc == b.oc && a.page == b.page && a.slot == b.slot;
    }
};

TEST_F(Assocs, InverseNumbersExchangeEndsToOneBitsAndPerEndFlags) {
    const struct {
        uint32_t number, inverse;
    } cases[] = {
        {0x04000777, 0x08000777},                            // end 1 and end 2
        {0x08000777, 0x04000777}, {0x00000777, 0x00000777},  // end 0 is its own inverse
        {0x14000777, 0x28000777},  // to-one at this end becomes the other's
        {0x44000777, 0x88000777},  // this end's propagation flag
        {0xB4000777, 0x78000777},
    };
    for (const auto &c : cases) EXPECT_EQ(fomInverseAssoc(c.number), c.inverse) << c.number;
    EXPECT_TRUE(fomIsOneWayAssoc(kOneWay));
    EXPECT_FALSE(fomIsOneWayAssoc(kAssoc));
}

TEST_F(Assocs, ArraysStartAt6DoubleAndGrowBy3000OrByTheirPercent) {
    fomHandle h = newObject();
    fomVCB *array = fomVcbN(h.ocb, 0);
    for (uint16_t k = 1; k <= 7; ++k) {
        const fsmOID target{objtest::kDb, objtest::kOc, 100, k};
        ASSERT_EQ(fomAssoc1(kOneWay, array, &target), fomSuccess);
        const void *b = array->handle.pObject;
        EXPECT_EQ(count(b), k);
        EXPECT_EQ(capacity(b), k <= 6 ? 6u : 12u);
        EXPECT_EQ(fsmHanObjSize(&array->handle), k <= 6 ? 6 * 12 + 8 : 12 * 12 + 8);
    }
    EXPECT_EQ(om->stats[fomStatAssocsResized], 1u);
    for (uint16_t k = 0; k < 7; ++k) {
        const Entry e = entryOf(array->handle.pObject, k);
        EXPECT_EQ(e.number, kOneWay);
        EXPECT_EQ(e.oid.slot, k + 1);
    }
    for (uint32_t k = 7; k < 12; ++k) EXPECT_EQ(entryOf(array->handle.pObject, k).number, 0u);

    // A declared initial size of 32000 grows by 3000 when full.
    fomHandle big = newObject();
    fomVCB *large = fomVcbN(big.ocb, 0);
    const fsmOID target{objtest::kDb, objtest::kOc, 100, 1};
    ASSERT_EQ(fomAssoc1(kLarge, large, &target), fomSuccess);
    EXPECT_EQ(capacity(large->handle.pObject), 32000u);
    const uint32_t full = 32000;
    memcpy(large->handle.pObject, &full, 4);
    ASSERT_EQ(fomAssoc1(kLarge, large, &target), fomSuccess);
    EXPECT_EQ(capacity(large->handle.pObject), 35000u);
    EXPECT_EQ(count(large->handle.pObject), 32001u);
    EXPECT_EQ(entryOf(large->handle.pObject, 32000).number, kLarge);
    EXPECT_EQ(fsmHanObjSize(&large->handle), 35000 * 12 + 8);

    // A growth percent of 10 on a capacity of 5 grows by at least 1.
    fomHandle small = newObject();
    fomVCB *ten = fomVcbN(small.ocb, 0);
    for (int k = 0; k < 6; ++k) ASSERT_EQ(fomAssoc1(kTenPercent, ten, &target), fomSuccess);
    EXPECT_EQ(capacity(ten->handle.pObject), 6u);
    EXPECT_EQ(count(ten->handle.pObject), 6u);
}

TEST_F(Assocs, ATwoWayAssociationIsStoredOnBothObjectsAndAOneWayOnlyOnTheSource) {
    fomHandle s = newObject();
    const fsmOID source = fomOCBOid(s.ocb);
    const fsmOID t = storedObject(1), u = storedObject(2);
    const std::vector<uint8_t> uBytes = slotBytes(u);
    fomVCB *array = fomVcbN(s.ocb, 0);

    const fomHandle target = closed(t), other = closed(u);
    ASSERT_EQ(fomAssocObj(kAssoc, array, &target), fomSuccess);
    ASSERT_EQ(fomAssocObj(kOneWay, array, &other), fomSuccess);
    EXPECT_EQ(om->stats[fomStatNewAssocs], 2u);
    const void *b = array->handle.pObject;
    ASSERT_EQ(count(b), 2u);
    EXPECT_EQ(entryOf(b, 0).number, kAssoc);
    EXPECT_TRUE(same(entryOf(b, 0).oid, t));
    EXPECT_EQ(entryOf(b, 1).number, kOneWay);
    EXPECT_TRUE(same(entryOf(b, 1).oid, u));

    // The target was opened for update here, given the inverse entry and
    // closed again: its page holds it in disk form.
    EXPECT_FALSE(entry(bufferOf(t), t.slot)->flag & fsmSlotOpen);
    std::vector<uint8_t> onT = storedArray(t);
    ASSERT_EQ(onT.size(), 6u * 12 + 8);
    EXPECT_EQ(count(onT.data()), 1u);
    EXPECT_EQ(entryOf(onT.data(), 0).number, kAssocInverse);
    EXPECT_TRUE(same(entryOf(onT.data(), 0).oid, source));
    // The one-way target was not even opened.
    EXPECT_FALSE(entry(bufferOf(u), u.slot)->flag & fsmSlotOpen);
    EXPECT_EQ(slotBytes(u), uBytes);
    for (const fomOCB *o = bufferOf(u)->pOCB; o != nullptr; o = o->link)
        EXPECT_NE(o->handle.slot, u.slot);

    uint32_t exists = 0;
    EXPECT_EQ(fomAssocObjExists(kAssoc | 0xC0000000u, array, &target, &exists), fomSuccess);
    EXPECT_EQ(exists, 1u);  // the per-end flags are ignored
    EXPECT_EQ(fomAssocObjExists(kAssoc, array, &other, &exists), fomSuccess);
    EXPECT_EQ(exists, 0u);

    // Removed on both sides: a hole on the source (count kept), the
    // target's only entry gone.
    ASSERT_EQ(fomDAssocObj(kAssoc, array, &target), fomSuccess);
    EXPECT_EQ(om->stats[fomStatDisassocs], 2u);
    EXPECT_EQ(count(array->handle.pObject), 2u);
    EXPECT_EQ(entryOf(array->handle.pObject, 0).number, 0u);
    EXPECT_EQ(entryOf(array->handle.pObject, 0).oid.db, 0u);
    EXPECT_EQ(fomVarrayTidyKind(array), fomTidyAssoc);
    onT = storedArray(t);
    EXPECT_EQ(count(onT.data()), 0u);

    // Shut down, the source's array is compacted to the one-way entry.
    ASSERT_EQ(fomSavePage(bufferOf(source), fomSaveCacheAway), fomSuccess);
    const std::vector<uint8_t> onS = storedArray(source);
    ASSERT_FALSE(onS.empty());
    EXPECT_EQ(count(onS.data()), 1u);
    EXPECT_EQ(capacity(onS.data()), 6u);
    EXPECT_EQ(entryOf(onS.data(), 0).number, kOneWay);
    EXPECT_TRUE(same(entryOf(onS.data(), 0).oid, u));
    EXPECT_EQ(entryOf(onS.data(), 1).number, 0u);
}

TEST_F(Assocs, RemovalLeavesHolesAndLowersTheCountOnlyForTheLastEntry) {
    fomHandle h = newObject();
    fomVCB *array = fomVcbN(h.ocb, 0);
    const fsmOID x{objtest::kDb, objtest::kOc, 50, 1}, y{objtest::kDb, objtest::kOc, 50, 2};
    for (const fsmOID *o : {&x, &y, &x, &x}) ASSERT_EQ(fomAssoc1(kOneWay, array, o), fomSuccess);

    // At most 2: the first two matching entries, both before the end.
    ASSERT_EQ(fomDAssoc(kOneWay, array, &x, 2), fomSuccess);
    const void *b = array->handle.pObject;
    EXPECT_EQ(count(b), 4u);
    EXPECT_EQ(entryOf(b, 0).number, 0u);
    EXPECT_EQ(entryOf(b, 1).number, kOneWay);
    EXPECT_EQ(entryOf(b, 2).number, 0u);
    EXPECT_EQ(entryOf(b, 3).number, kOneWay);
    // The last one lowers the count by one, holes before it stay counted.
    ASSERT_EQ(fomDAssoc1(kOneWay, array, &x), fomSuccess);
    EXPECT_EQ(count(b), 3u);
    // Nothing matching: success, nothing changes.
    ASSERT_EQ(fomDAssoc(kOneWay, array, &x, 0), fomSuccess);
    EXPECT_EQ(count(b), 3u);

    // fomDAOne: mode 2 asks, mode 1 removes the first.
    EXPECT_EQ(fomDAOne(array, kOneWay, 2), 1);
    EXPECT_EQ(fomDAOne(array, kAssoc, 2), fomSuccess);
    ASSERT_EQ(fomDAOne(array, kOneWay, 1), fomSuccess);
    EXPECT_EQ(entryOf(b, 1).number, 0u);
    EXPECT_EQ(fomDAOne(array, kOneWay, 2), fomSuccess);
}

TEST_F(Assocs, RefusalsAndObjectsWithoutAnArray) {
    fomHandle h = newObject();
    fomVCB *array = fomVcbN(h.ocb, 0);
    const fsmOID x{objtest::kDb, objtest::kOc, 50, 1};
    EXPECT_EQ(fomAssoc1(0, array, &x), fomFailure);
    EXPECT_THAT(numbers(), ElementsAre(fomMsgPartialAssocType));
    EXPECT_EQ(array->handle.slot, fomVarrayAbsent);
    signalled().clear();

    const fomHandle target = closed(x);
    uint32_t exists = 7;
    EXPECT_EQ(fomAssocObjExists(kAssoc, array, &target, &exists), fomSuccess);
    EXPECT_EQ(exists, 0u);
    EXPECT_EQ(fomDAssocObj(kAssoc, array, &target), fomSuccess);
    EXPECT_EQ(fomDAOne(array, kAssoc, 0), fomSuccess);
    EXPECT_EQ(fomDAAllT(array, kAssoc), fomSuccess);
    EXPECT_TRUE(numbers().empty());
}

TEST_F(Assocs, AssociationsLeavingTheContainerAreNotedOnIt) {
    fomHandle h = newObject();
    fomVCB *array = fomVcbN(h.ocb, 0);
    uint32_t info = 9;
    ASSERT_EQ(fsmGetOcInfo(objtest::kDb, objtest::kOc, &info), fsmOK);
    EXPECT_EQ(info, 0u);
    const struct {
        fsmOID target;
        uint32_t info;
    } cases[] = {
        {{objtest::kDb, objtest::kOc, 60, 1}, 0u},     // the same container
        {{objtest::kDb, 7, 60, 1}, 2u},                // another container
        {{uint16_t(objtest::kDb + 1), 2, 60, 1}, 3u},  // another database
    };
    for (const auto &c : cases) {
        ASSERT_EQ(fomAssoc1(kOneWay, array, &c.target), fomSuccess);
        ASSERT_EQ(fsmGetOcInfo(objtest::kDb, objtest::kOc, &info), fsmOK);
        EXPECT_EQ(info, c.info);
    }
}

// ---- Removal at deletion ----------------------------------------------------------------

// The container with hash pages, so that names can be kept in it.
class AssocsWithNames : public Assocs {
protected:
    AssocsWithNames() { hashPages = 4; }
    // Whether the name records of the named object are in the scope.
    static bool hasName(const fsmOID &scope, const fsmOID &object) {
        char name[fomNameValueMax + 1];
        uint16_t length = 0;
        return fomGetName(&scope, &object, name, sizeof name, &length) == fomSuccess;
    }
};

TEST_F(AssocsWithNames, DeletionRemovesTheAssociationsAndNamesEachModeAsks) {
    // Inline members of the class for this test: a to-many member of
    // short identifiers whose inverse is to-many, a one-way to-one member
    // of long identifiers and a to-one member of short identifiers.
    auto inlineShape = [](uint32_t number, uint8_t kind, bool many, bool twoWay,
                          ftmAssocShape *inverse) {
        ftmAssocShape a{};
        a.number = number;
        a.inline_mode = kind;
        a.to_many = many;
        a.is_bidirectional = twoWay;
        a.inverse = inverse;
        return a;
    };
    ftmAssocShape manyInverse{};
    manyInverse.to_many = 1;
    ftmAssocShape toMany = inlineShape(0x04000A01, 2, true, true, &manyInverse);
    ftmAssocShape oneWay = inlineShape(0x0C000A02, 3, false, false, nullptr);
    ftmAssocShape toOne = inlineShape(0x04000A03, 2, false, true, nullptr);
    ftmInlinePair pairs[] = {{&toMany, uint32_t(ObjMem::local(cls.a, aV))},
                             {&oneWay, uint32_t(ObjMem::local(cls.a, aL))},
                             {&toOne, uint32_t(ObjMem::local(cls.a, aI))}};
    struct Restore {
        ftmObjectShape &shape;
        ftmObjectShape saved;
        ~Restore() { shape = saved; }
    } restore{cls.a->shape, cls.a->shape};
    cls.a->shape.num_inlines = 3;
    cls.a->shape.inline_assocs = pairs;

    const fsmOID scope{objtest::kDb, objtest::kOc, 0, 0};  // the container, naming the object
    const fsmOID inside{objtest::kDb, objtest::kOc, 70, 1}, otherOc{objtest::kDb, 9, 70, 1},
        otherDb{uint16_t(objtest::kDb + 1), 2, 70, 1};
    // The two name entries come first, made by naming: the object is the
    // scope of another object's name, and is named in the container.
    const std::vector<std::pair<uint32_t, fsmOID>> entries = {{kOneWay, inside},
                                                              {kOneWay, otherOc},
                                                              {kOneWay, otherDb}};
    // The inline members hold no links: their removal (inline tests) has
    // nothing to do and must not fail.
    const struct {
        int mode;
        std::vector<bool> kept;  // entries left in the array: the names, then `entries`
        size_t names;            // names removed (both or none)
    } cases[] = {
        {fomDAAllEveryone, {false, false, false, false, false}, 2},
        {fomDAAllNamesOnly, {false, false, true, true, true}, 2},
        {0, {true, true, false, false, false}, 0},
        // The named object and the container's scope are inside the container.
        {fomDAAllLeavingContainer, {true, true, true, false, false}, 0},
        {fomDAAllLeavingDatabase, {true, true, true, true, false}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        fomHandle h = newObject();
        const fsmOID self = fomOCBOid(h.ocb);
        fomVCB *array = fomVcbN(h.ocb, 0);
        fomHandle other = closed(storedObject(1));
        const fsmOID named = other.oid;
        const fomHandle scopeHandle = closed(scope);
        const std::string inObject = "in-object-" + std::to_string(c.mode);
        const std::string inContainer = "in-container-" + std::to_string(c.mode);
        ASSERT_EQ(fomNameObj(inObject.c_str(), &other, &h), fomSuccess);
        ASSERT_EQ(fomNameObj(inContainer.c_str(), &h, &scopeHandle), fomSuccess);
        for (const auto &e : entries) ASSERT_EQ(fomAssoc1(e.first, array, &e.second), fomSuccess);
        ASSERT_EQ(entryOf(array->handle.pObject, 0).number, fomAssocScopeOfNamed);
        ASSERT_EQ(entryOf(array->handle.pObject, 1).number, fomAssocNamedInScope);

        ASSERT_EQ(fomDAAll(array, c.mode), fomSuccess);
        for (size_t k = 0; k < entries.size() + 2; ++k)
            EXPECT_EQ(entryOf(array->handle.pObject, uint32_t(k)).number != 0, c.kept[k]) << k;
        // This object's name of the other object; the container's name of
        // this object.
        EXPECT_EQ(hasName(self, named), c.names == 0);
        EXPECT_EQ(hasName(scope, self), c.names == 0);
    }
}

}  // namespace
