// The predefined persistent classes: their kind tests, the registration of
// their virtual tables through the type manager's queue, and containers of
// the garbage-collection classes made with their container forms on a
// booted federation, read back with their classes' tables.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "api_fixture.h"
#include "fvtest.h"
#include "sysdb_fixture.h"
#include "api/fpi_assoc.h"
#include "prototype_vtable.h"

namespace {

using ::testing::IsEmpty;

TEST(PredefinedClasses, EachAnswersItsOwnNumberAndItsBasesKinds) {
    const fvDefaultContObj defaultCont(fvcInternalObj);
    const fvGCContObj gc(fvcInternalObj);
    const fvGCRootsCont roots(fvcInternalObj);
    const fvSysIndex index(fvcInternalObj);
    const fvCheckOutInfoObj checkOut(fvcInternalObj);
    const fvGeneObj gene(fvcInternalObj);
    const fvObj object(fvcInternalObj);
    const fvContObj container(fvcInternalObj);
    const unsigned numbers[] = {1000, 1001, 1002, 1005, 1006, 1007, 8500, 8501, 1008};
    const struct {
        const fvObj *object;
        unsigned type;
        const char *name;
        std::vector<unsigned> kinds;
    } cases[] = {
        {&object, 1001, "fvObj", {1001}},
        {&container, 1002, "fvContObj", {1001, 1002}},
        {&defaultCont, 1005, "fvDefaultContObj", {1001, 1002, 1005}},
        {&gc, 8500, "fvGCContObj", {1001, 1002, 8500}},
        {&roots, 8501, "fvGCRootsCont", {1001, 1002, 8500, 8501}},
        {&index, 1008, "fvSysIndex", {1001, 1008}},
        {&checkOut, 1006, "fvCheckOutInfoObj", {1001, 1006}},
        {&gene, 1007, "fvGeneObj", {1001, 1007}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.object->fvGetTypeN(), c.type);
        EXPECT_STREQ(c.object->fvGetTypeName(), c.name);
        for (unsigned n : numbers) {
            const bool expected = std::find(c.kinds.begin(), c.kinds.end(), n) != c.kinds.end();
            EXPECT_EQ(c.object->fvIsKindOf(n) != 0, expected) << c.name << " of " << n;
        }
    }
}

TEST(PredefinedClasses, TheUnitQueuesOneFunctionThatRegistersEveryPrototype) {
    // The process start queued the unit's function: no schema is loaded,
    // so it has not run (tests that register the tables themselves may
    // have run before: their tables are taken back first).
    const uint32_t types[] = {fpiTypeDefaultContObj,  fpiTypeGCContObj, fpiTypeGCRootsCont,
                              fpiTypeCheckOutInfoObj, fpiTypeGeneObj,   fpiTypeSysIndex};
    for (uint32_t t : types) {
        ASSERT_NE(ftmFindEntry(t), nullptr) << t;
        ftmFindEntry(t)->shape.vtable = nullptr;
    }
    ASSERT_EQ(ftmInitVTables(), ftmOK);
    EXPECT_EQ(ftmFindEntry(fpiTypeDefaultContObj)->shape.vtable, vtableOf<fvDefaultContObj>());
    EXPECT_EQ(ftmFindEntry(fpiTypeGCContObj)->shape.vtable, vtableOf<fvGCContObj>());
    EXPECT_EQ(ftmFindEntry(fpiTypeGCRootsCont)->shape.vtable, vtableOf<fvGCRootsCont>());
    EXPECT_EQ(ftmFindEntry(fpiTypeCheckOutInfoObj)->shape.vtable, vtableOf<fvCheckOutInfoObj>());
    EXPECT_EQ(ftmFindEntry(fpiTypeGeneObj)->shape.vtable, vtableOf<fvGeneObj>());
    EXPECT_EQ(ftmFindEntry(fpiTypeSysIndex)->shape.vtable, vtableOf<fvSysIndex>());
    // The queue is empty afterwards: a second run registers nothing anew.
    ftmFindEntry(fpiTypeSysIndex)->shape.vtable = nullptr;
    ASSERT_EQ(ftmInitVTables(), ftmOK);
    EXPECT_EQ(ftmFindEntry(fpiTypeSysIndex)->shape.vtable, nullptr);
    fpiPredefinedInitVTables();
    EXPECT_EQ(ftmFindEntry(fpiTypeSysIndex)->shape.vtable, vtableOf<fvSysIndex>());
}

class PredefinedContainers : public SystemDatabase {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SystemDatabase::SetUp());
        fciSetIsSMInit(1);
        fpiPredefinedInitVTables();
        database.setNumber(kSysDb);
    }
    std::vector<uint32_t> numbers() const {
        std::vector<uint32_t> n;
        for (const auto &s : signalled()) n.push_back(s.number);
        return n;
    }
    fpiHandle<fvDBObj> database;
};

TEST_F(PredefinedContainers, GarbageCollectedContainersAreMadeAndReadBackWithTheirClasses) {
    // The container forms of a container class: named, near a database.
    fvGCRootsCont *roots = new ("roots", 0, 3, 0, database) fvGCRootsCont;
    ASSERT_TRUE(fpiIsStorePers(roots)) << errors();
    fpiHandle<fvGCRootsCont> r(roots);
    // The typed handle is a container handle.
    EXPECT_STREQ(r.name(), "roots");
    EXPECT_EQ(r.nPage(), 3);
    EXPECT_EQ(r.typeN(), fpiTypeGCRootsCont);
    // Unplaced: no default database, so the garbage-collection database.
    fpiSessionDataGetFunction()->gcDBHandle.setNumber(kSysDb);
    fvGCContObj *gc = new fvGCContObj;
    ASSERT_TRUE(fpiIsStorePers(gc)) << errors();
    fpiHandle<fvGCContObj> g(gc);
    EXPECT_NE(g.id().oc, r.id().oc);
    // The default-container class with no hint takes the default database
    // (none here): 39, and a transient object.
    fvDefaultContObj *none = new ("d", 1, 0, 0) fvDefaultContObj;
    EXPECT_FALSE(fpiIsStorePers(none));
    EXPECT_EQ(numbers(), std::vector<uint32_t>{39});
    delete none;
    signalled().clear();

    const fvId rootsId = r.id();
    r.nullify();
    g.nullify();
    ASSERT_NO_FATAL_FAILURE(commit());
    fpiHandle<fvGCRootsCont> again;
    ASSERT_EQ(again.open(database, "roots", fvcRead), 1) << errors();
    EXPECT_EQ(again.id(), rootsId);
    EXPECT_STREQ(again->fvGetTypeName(), "fvGCRootsCont");
    EXPECT_TRUE(again->fvIsKindOf(fpiTypeGCContObj));
    fpiHandle<fvGCRootsCont> self = again->fvThis(fvcRead);
    EXPECT_TRUE(self == again);
    EXPECT_THAT(numbers(), IsEmpty());
}

TEST_F(PredefinedContainers, AnIndexBelongsToOneContainerAtATime) {
    fvContObj *first = new ("first", 0, 0, 0, database) fvContObj;
    fvContObj *second = new ("second", 0, 0, 0, database) fvContObj;
    ASSERT_TRUE(fpiIsStorePers(first) && fpiIsStorePers(second)) << errors();
    fpiHandle<fvContObj> c1(first), c2(second);
    EXPECT_TRUE(first->fvThis(fvcRead) == c1);
    fvSysIndex *index = new (c1) fvSysIndex;
    ASSERT_TRUE(fpiIsStorePers(index)) << errors();
    fpiHandle<fvSysIndex> hi(index);

    ASSERT_EQ(first->add_indexes(hi), 1) << errors();
    EXPECT_EQ(first->exist_indexes(hi), 1);
    const uint32_t container = fpiInverseAssoc(fvContObj::indexes_fvAssocN);
    EXPECT_EQ(container, 0xD80003F0u);
    EXPECT_EQ(fpiExistAssoc(index->fvDysoc(), container, c1), 1);
    // The index's container end is to-one: the second container is refused
    // and neither side changes.
    EXPECT_EQ(second->add_indexes(hi), 0);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{101});
    EXPECT_EQ(second->exist_indexes(), 0);
    EXPECT_EQ(fpiExistAssoc(index->fvDysoc(), container, c1), 1);
    signalled().clear();
    // The index's own end, through its accessors: set is refused while
    // it is set; moved over by removing it there.
    EXPECT_TRUE(index->container(fvcRead) == c1);
    fpiRef<fvContObj> asRef;
    EXPECT_TRUE(fpiSameId(index->container(asRef, fvcNoOpen).id, c1.id()));
    EXPECT_EQ(index->set_container(c2), 0);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{101});
    EXPECT_EQ(index->exist_container(c2), 0);
    signalled().clear();
    ASSERT_EQ(index->del_container(), 1);
    EXPECT_EQ(first->exist_indexes(), 0);
    ASSERT_EQ(index->set_container(c2), 1) << errors();
    EXPECT_EQ(second->exist_indexes(hi), 1);
    ASSERT_EQ(second->sub_indexes(hi), 1);
    EXPECT_EQ(index->exist_container(), 0);
    // Moved over from the container's side: sub on the first frees the
    // index's end.
    ASSERT_EQ(first->add_indexes(hi), 1) << errors();
    ASSERT_EQ(first->sub_indexes(hi), 1);
    EXPECT_EQ(fpiExistAssoc(index->fvDysoc(), container, fvcNullHandle), 0);
    ASSERT_EQ(second->add_indexes(hi), 1) << errors();
    ASSERT_EQ(second->del_indexes(), 1);
    EXPECT_EQ(second->exist_indexes(), 0);
    EXPECT_THAT(numbers(), IsEmpty());
}

TEST_F(PredefinedContainers, GenealogyAndCheckOutEndsKeepBothSidesInStep) {
    fvGeneObj *gene = new (database) fvGeneObj;
    ASSERT_TRUE(fpiIsStorePers(gene)) << errors();
    EXPECT_TRUE(gene->versionId().isNull());
    fvObj *v1 = new (database) fvObj;
    fvObj *v2 = new (database) fvObj;
    fvCheckOutInfoObj *record = new (database) fvCheckOutInfoObj;
    ASSERT_TRUE(fpiIsStorePers(record)) << errors();
    fpiHandle<fvGeneObj> hg(gene);
    fpiHandle<fvObj> h1(v1), h2(v2);
    fpiHandle<fvCheckOutInfoObj> hr(record);

    ASSERT_EQ(gene->add_allVers(h1), 1) << errors();
    fpiHandle<fvGeneObj> got;
    EXPECT_TRUE(v1->geneObj(got, fvcRead) == hg);
    EXPECT_EQ(v1->set_geneObj(hg), 0);  // already set: 101
    ASSERT_EQ(v2->set_geneObj(hg), 1) << errors();
    EXPECT_EQ(gene->exist_allVers(h2), 1);
    // defaultVers is one to one: a second object is refused while one is set.
    ASSERT_EQ(gene->set_defaultVers(h1), 1) << errors();
    EXPECT_EQ(v1->exist_defaultToGeneObj(hg), 1);
    EXPECT_EQ(v2->set_defaultToGeneObj(hg), 0);
    EXPECT_EQ(v2->exist_defaultToGeneObj(), 0);
    EXPECT_EQ(numbers(), (std::vector<uint32_t>{101, 101}));
    signalled().clear();

    EXPECT_EQ(record->exist_checkout(), 0);
    ASSERT_EQ(v1->add_checkoutInfo(hr), 1) << errors();
    EXPECT_EQ(record->exist_checkout(), 1);
    EXPECT_TRUE(record->checkout(fvcRead) == h1);
    ASSERT_EQ(v1->sub_checkoutInfo(hr), 1);
    EXPECT_EQ(record->exist_checkout(), 0);
    EXPECT_THAT(numbers(), IsEmpty());
}

}  // namespace
