// The persistent hash map: the name hash, the growth rule and the square
// root; the two classes' kinds, layouts and registration; maps of objects
// on a booted federation: adding, equal names, removing, growth, emptying,
// iterating, printing, referential integrity, a rehash that fails half way,
// and a large map read back in a new process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "api_fixture.h"
#include "captured_output.h"
#include "ftm_entries.h"
#include "fvtest.h"
#include "sysdb_fixture.h"
#include "api/fpi_map.h"
#include "prototype_vtable.h"
#include "schema_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// A name whose running hash value ends at the most negative 32-bit number.
const char kMostNegative[] = "\x81" "t" "\xc1" "\x9d" "a";

TEST(MapHash, BinsOfNamesAndTheMostNegativeValue) {
    const struct {
        const char *name;
        unsigned nBin;
        unsigned bin;
    } cases[] = {
        {"a", 11, 9},   {"abc", 11, 5}, {"abc", 23, 7}, {"", 11, 0},
        // 2^31 modulo the bin count: the value read as unsigned.
        {kMostNegative, 11, 2}, {kMostNegative, 23, 6}, {kMostNegative, 59, 55},
        // Bytes above 0x7F count as negative.
        {"\xff", 11, 1},
    };
    for (const auto &c : cases) EXPECT_EQ(fpiStrHash(c.name, c.nBin), c.bin) << c.name;
}

TEST(MapHash, TableSizeOfEachGrowth) {
    const struct {
        double factor;
        int n;
        unsigned size;
    } cases[] = {
        {1.2, 10, 11},  // 1.2 x 10 lies just below 12
        {1.5, 11, 17},  // 16 is even
        {1.01, 11, 13}, // 11 is the old count, 12 even
        {2.0, 11, 23},  {2.0, 23, 59}, {2.0, 59, 113},  // nearest prime, the smaller on a tie
        {2.0, 32749, 65521},
        {2.0, 1073741789, 1073741789},  // beyond the table: its largest prime
    };
    for (const auto &c : cases)
        EXPECT_EQ(fpiTableSize(c.factor, c.n), c.size) << c.factor << " x " << c.n;
    // The whole doubling chain from 11.
    std::vector<unsigned> chain{11};
    while (chain.back() < 65521) chain.push_back(fpiTableSize(2.0, int(chain.back())));
    EXPECT_EQ(chain, (std::vector<unsigned>{11, 23, 59, 113, 251, 503, 1019, 2039, 4091, 8179,
                                             16369, 32749, 65521}));
}

TEST(MapHash, SquareRootToItsPrecision) {
    EXPECT_EQ(fpiSqrt(0), 0);
    EXPECT_EQ(fpiSqrt(-4), 0);
    for (double x : {1e-6, 0.25, 2.0, 9.0, 12345.678, 1e12})
        EXPECT_NEAR(fpiSqrt(x) * fpiSqrt(x), x, x * 0.00001) << x;
}

TEST(MapClasses, KindsNamesLayoutsAndRegistration) {
    const fvMap map(fvcInternalObj);
    const fvMapElem elem(fvcInternalObj);
    const struct {
        const fvObj *object;
        unsigned type;
        const char *name;
    } cases[] = {{&map, 4001, "fvMap"}, {&elem, 4002, "fvMapElem"}};
    for (const auto &c : cases) {
        EXPECT_EQ(c.object->fvGetTypeN(), c.type);
        EXPECT_STREQ(c.object->fvGetTypeName(), c.name);
        EXPECT_TRUE(c.object->fvIsKindOf(c.type));
        EXPECT_TRUE(c.object->fvIsKindOf(1001));
        EXPECT_FALSE(c.object->fvIsKindOf(1002));
        EXPECT_FALSE(c.object->fvIsKindOf(c.type == 4001 ? 4002 : 4001));
    }
    // The prototype of an element has no name, target or map.
    EXPECT_EQ(elem.name(), nullptr);
    EXPECT_TRUE(elem.oid().isNull());

    const fvMapItr itr;
    EXPECT_EQ(itr.typeNumber(), 4002u);
    EXPECT_EQ(itr.iteratorKind(), fpiItrNone);
    EXPECT_EQ(fpiItr<fvMap>().typeNumber(), 4001u);

    // The type manager lays the classes out as the compiler does.
    const struct {
        uint32_t type;
        size_t size;
    } sizes[] = {{4001, sizeof(fvMap)}, {4002, sizeof(fvMapElem)}};
    for (const auto &s : sizes) {
        uint32_t size = 0, align = 0;
        ASSERT_EQ(ftmStructSizeAndAlign(s.type, ftmLocalMachType, &size, &align), 1) << s.type;
        EXPECT_EQ(size, s.size) << s.type;
    }

    // The unit's queued function registers both classes, the element first.
    for (uint32_t t : {4001u, 4002u}) ftmFindEntry(t)->shape.vtable = nullptr;
    fpiMapInitVTables();
    EXPECT_EQ(ftmFindEntry(4001)->shape.vtable, vtableOf<fvMap>());
    EXPECT_EQ(ftmFindEntry(4002)->shape.vtable, vtableOf<fvMapElem>());
}

// ---- Maps on a booted federation ----------------------------------------------------------

class Maps : public InitialisedSchema {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(InitialisedSchema::SetUp());
        fpiMapInitVTables();
        database.setNumber(kSysDb);
        signalled().clear();
    }
    void TearDown() override {
        fvMap::set_nameHashFunction(fpiStrHash);
        InitialisedSchema::TearDown();
    }

    // A new map in the database with the arguments, and its handle.
    fvMap *newMap(fpiHandle<fvMap> &handle, unsigned nBin = 0, unsigned density = 0,
                  unsigned grow = 0) {
        fvMap *map = new (database) fvMap(nBin, density, grow);
        EXPECT_TRUE(fpiIsStorePers(map)) << errors();
        handle = map;
        return map;
    }
    // A new plain object near the map, as a target.
    fpiHandle<fvObj> newTarget(const fpiHandle<fvMap> &near) {
        return fpiHandle<fvObj>(new (near) fvObj);
    }

    // Commits, then a new process opens the map and finds every name of
    // the list with the target, the count of elements and of bins as
    // given, and as many elements by iteration.
    void commitAndReadBack(fpiHandle<fvMap> &hm, fpiHandle<fvObj> &target, const char *format,
                           unsigned names, unsigned nBin) {
        const fvId mapId = hm.id(), targetId = target.id();
        hm.nullify();
        target.nullify();
        ASSERT_NO_FATAL_FAILURE(commit());
        const fvtest::ChildResult child = fvtest::runInChild([&] {
            if (const int step = bootInNewProcess(fomDBModeRead)) _exit(step);
            fpiHandle<fvMap> m(mapId);
            if (!m.open(fvcRead)) _exit(10);
            if (m->nElement() != names || m->nBin() != nBin) _exit(11);
            char text[32];
            for (unsigned i = 0; i < names; ++i) {
                snprintf(text, sizeof text, format, i);
                if (!(m->lookup(text) == targetId)) _exit(12);
            }
            fvMapItr itr(m);
            unsigned n = 0;
            while (itr.next()) ++n;
            _exit(n == names ? 0 : 13);
        });
        ASSERT_TRUE(child.exited);
        EXPECT_EQ(child.exitStatus, 0) << child.err;
    }

    fpiHandle<fvDBObj> database;
};

// "#db-oc-page-slot".
std::string IdText(const fvId &id) {
    char text[40];
    snprintf(text, sizeof text, "#%d-%d-%d-%d", id.db, id.oc, id.page, id.slot);
    return text;
}

// Every name to bin 0.
unsigned binZero(const char *, unsigned) { return 0; }

TEST_F(Maps, ADefaultMapGrowsAtTheFiftySixthInsertion) {
    fpiHandle<fvMap> hm;
    fvMap *map = newMap(hm);
    EXPECT_EQ(map->nBin(), 11u);
    EXPECT_EQ(map->maxAvgDensity(), 5u);
    EXPECT_EQ(map->percentGrow(), 100u);
    EXPECT_EQ(map->refEnable(), 1);
    fpiHandle<fvObj> target = newTarget(hm);
    for (int i = 0; i < 55; ++i) ASSERT_EQ(map->add(std::to_string(i).c_str(), target), 1) << i;
    EXPECT_EQ(map->nBin(), 11u);
    EXPECT_EQ(map->nRehash(), 0u);
    ASSERT_EQ(map->add("55", target), 1) << errors();
    EXPECT_EQ(map->nBin(), 23u);
    EXPECT_EQ(map->nRehash(), 1u);
    EXPECT_EQ(map->nElement(), 56u);
    EXPECT_EQ(map->nAdded(), 56u);
    for (int i = 0; i < 56; ++i) EXPECT_TRUE(map->isMember(std::to_string(i).c_str())) << i;
    // Other sizes and growth.
    fpiHandle<fvMap> hs;
    fvMap *small = newMap(hs, 10, 1, 20);
    ASSERT_EQ(small->add("x", target), 1);
    for (const char *name : {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"})
        ASSERT_EQ(small->add(name, target), 1);
    EXPECT_EQ(small->nBin(), 11u);  // 1.2 x 10
    EXPECT_THAT(numbers(), IsEmpty());
}

TEST_F(Maps, AddForceAddReplaceAndRemoveOfEqualNames) {
    fpiHandle<fvMap> hm;
    fvMap *map = newMap(hm);
    fpiHandle<fvObj> t1 = newTarget(hm), t2 = newTarget(hm), t3 = newTarget(hm);

    fpiHandle<fvMapElem> first, again;
    ASSERT_EQ(map->add("abc", t1, first), 1) << errors();
    EXPECT_STREQ(first->name(), "abc");
    EXPECT_EQ(first->oid(), t1.id());
    // A present name: 173 and the existing element; nothing is added.
    EXPECT_EQ(map->add("abc", t2, again), 0);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{173});
    EXPECT_THAT(signalled()[0].text, HasSubstr("\"abc\""));
    EXPECT_EQ(again.id(), first.id());
    EXPECT_EQ(map->nElement(), 1u);
    EXPECT_EQ(map->nAdded(), 1u);
    signalled().clear();

    // forceAdd twice counts two; the newer is found first.
    fpiHandle<fvMapElem> second, third;
    ASSERT_EQ(map->forceAdd("abc", t2, second), 1);
    EXPECT_EQ(map->nElement(), 2u);
    EXPECT_EQ(map->lookup("abc"), t2.id());
    // A different name in the same bin becomes the head: the older "abc"
    // is found now ("xyz" also hashes to bin 5 of 11).
    std::string other;
    for (char c = 'a'; other.empty() && c <= 'z'; ++c)
        for (char d = 'a'; d <= 'z'; ++d) {
            const char name[] = {c, d, 0};
            if (fpiStrHash(name, 11) == 5 && strcmp(name, "abc") != 0) {
                other = name;
                break;
            }
        }
    ASSERT_EQ(map->add(other.c_str(), t3, third), 1);
    EXPECT_EQ(map->lookup("abc"), t1.id());
    // remove by name deletes the older.
    ASSERT_EQ(map->remove("abc"), 1);
    EXPECT_EQ(map->lookup("abc"), t2.id());
    EXPECT_EQ(map->nElement(), 2u);
    EXPECT_EQ(map->nRemoved(), 1u);
    // remove of a handle removes that element only.
    fpiHandle<fvMapElem> fourth;
    ASSERT_EQ(map->forceAdd("abc", t3, fourth), 1);
    ASSERT_EQ(map->remove(second), 1);
    EXPECT_EQ(map->lookup("abc"), t3.id());
    EXPECT_EQ(map->nElement(), 2u);
    // replace keeps the element and changes the target.
    fpiHandle<fvMapElem> replaced;
    ASSERT_EQ(map->replace("abc", t1, replaced), 1);
    EXPECT_EQ(replaced.id(), fourth.id());
    EXPECT_EQ(map->lookup("abc"), t1.id());
    ASSERT_EQ(map->replace("new", t2), 1);
    EXPECT_EQ(map->nAdded(), 5u);

    // A name not present, and lookups of it.
    EXPECT_EQ(map->remove("missing"), 1);
    fvId id{1, 2, 3, 4};
    EXPECT_EQ(map->lookup("missing", id), 0);
    EXPECT_EQ(id, (fvId{1, 2, 3, 4}));
    fpiHandle<fvMapElem> none(first);
    EXPECT_EQ(map->lookup("missing", none), 0);
    EXPECT_TRUE(none.isNullHandle());
    fpiHandle<fvObj> opened;
    ASSERT_EQ(map->lookup("new", opened, fvcRead), 1);
    EXPECT_TRUE(opened.isOpen());
    EXPECT_EQ(opened.id(), t2.id());
    fpiRef<fvMapElem> ref;
    ASSERT_EQ(map->lookup("new", ref), 1);
    EXPECT_FALSE(ref.id.isNull());

    // Null names are refused; the element constructor keeps no name.
    signalled().clear();
    const fvMapElem nameless(static_cast<const char *>(nullptr));
    EXPECT_EQ(nameless.name(), nullptr);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{171});
    signalled().clear();
    EXPECT_EQ(map->add(nullptr, t1), 0);
    EXPECT_EQ(map->lookup(nullptr, id), 0);
    EXPECT_EQ(map->remove(static_cast<const char *>(nullptr)), 0);
    EXPECT_EQ(numbers(), (std::vector<uint32_t>{171, 171, 171}));
    EXPECT_EQ(map->nElement(), 3u);
}

TEST_F(Maps, TheEmptyNameIsIteratedButNeverFoundByName) {
    fpiHandle<fvMap> hm;
    fvMap *map = newMap(hm);
    fpiHandle<fvObj> target = newTarget(hm);
    fvMap::set_nameHashFunction(binZero);
    for (const char *name : {"one", "", "two", "three"}) ASSERT_EQ(map->forceAdd(name, target), 1);
    EXPECT_FALSE(map->isMember(""));
    EXPECT_EQ(map->remove(""), 1);
    EXPECT_EQ(map->nElement(), 4u);
    // Newest of the bin first, then from the oldest.
    fvMapItr itr(hm);
    std::vector<std::string> seen;
    while (itr.next()) seen.push_back(itr->name());
    EXPECT_THAT(seen, ElementsAre("three", "one", "", "two"));
    // end() stops a walk early; assigning a map starts again.
    fpiRef<fvMap> ref(hm.id());
    fvMapItr early(ref);
    ASSERT_TRUE(early.next());
    EXPECT_EQ(early.end(), 1);
    EXPECT_FALSE(early.next());
    early = hm;
    unsigned again = 0;
    while (early.next()) ++again;
    EXPECT_EQ(again, 4u);
}

TEST_F(Maps, IterationVisitsEveryElementOnceInBinOrder) {
    fpiHandle<fvMap> hm;
    fvMap *map = newMap(hm);
    fpiHandle<fvObj> target = newTarget(hm);
    std::vector<std::string> names;
    for (int i = 0; i < 200; ++i) names.push_back("n" + std::to_string(i));
    for (const auto &n : names) ASSERT_EQ(map->add(n.c_str(), target), 1);
    fvMapItr itr(hm);
    EXPECT_EQ(itr.iteratorKind(), fpiItrMap);
    std::vector<std::string> seen;
    unsigned lastBin = 0;
    while (itr.next()) {
        seen.push_back(itr->name());
        const unsigned bin = fpiStrHash(itr->name(), map->nBin());
        EXPECT_GE(bin, lastBin);
        lastBin = bin;
    }
    std::sort(seen.begin(), seen.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(seen, names);
    // An empty map and a null handle leave the iterator idle.
    fpiHandle<fvMap> he;
    newMap(he);
    fvMapItr empty(he);
    EXPECT_FALSE(empty.next());
    fpiHandle<fvMap> null;
    fvMapItr idle(null);
    EXPECT_FALSE(idle.next());
}

TEST_F(Maps, EmptyingRehashingAndTheFlag) {
    fpiHandle<fvMap> hm;
    fvMap *map = newMap(hm);
    // Bins all empty: nothing changes.
    EXPECT_EQ(map->rehash(7), 1);
    EXPECT_EQ(map->nBin(), 11u);
    EXPECT_EQ(map->nRehash(), 0u);
    fpiHandle<fvObj> target = newTarget(hm);
    for (const char *name : {"a", "b", "c", "d"}) ASSERT_EQ(map->add(name, target), 1);
    // Referential integrity can change only while the map is empty.
    EXPECT_EQ(map->set_refEnable(1), 0);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{172});
    EXPECT_EQ(map->refEnable(), 1);
    // To fewer bins and back keeps every name.
    ASSERT_EQ(map->rehash(3), 1);
    EXPECT_EQ(map->nBin(), 3u);
    EXPECT_EQ(map->nRehash(), 1u);
    for (const char *name : {"a", "b", "c", "d"}) EXPECT_TRUE(map->isMember(name)) << name;
    // Emptied: no bins, no elements; lookups answer nothing without errors;
    // the next insertion gives 11 bins again.
    signalled().clear();
    ASSERT_EQ(map->rehash(0), 1);
    EXPECT_EQ(map->nBin(), 0u);
    EXPECT_EQ(map->nElement(), 0u);
    EXPECT_TRUE(map->lookup("a").isNull());
    EXPECT_EQ(map->remove("a"), 1);
    EXPECT_THAT(numbers(), IsEmpty());
    // A map without bins reports zeros.
    fvtest::MemStream stats;
    map->printStat(stats.file());
    EXPECT_THAT(stats.text(), HasSubstr("Average length per bin\t     =>\t 0\n"));
    EXPECT_THAT(stats.text(), HasSubstr("Standard deviation of length   =>\t 0\n"));
    EXPECT_THAT(stats.text(), Not(HasSubstr("Internal Error")));
    ASSERT_EQ(map->set_refEnable(0), 1);
    ASSERT_EQ(map->add("a", target), 1);
    EXPECT_EQ(map->nBin(), 11u);
    EXPECT_EQ(map->nRehash(), 1u);
    EXPECT_FALSE((*target)->exist_mapElems());
}

TEST_F(Maps, PrintShowsTwentyOneElementsOfABinAndTheStatistics) {
    fpiHandle<fvMap> hm;
    fvMap *map = newMap(hm, 2, 100, 0);
    fpiHandle<fvObj> target = newTarget(hm);
    fvMap::set_nameHashFunction(binZero);
    for (int i = 0; i < 25; ++i) ASSERT_EQ(map->add(("e" + std::to_string(i)).c_str(), target), 1);
    fvtest::MemStream out;
    map->print(out.file());
    const std::string text = out.text();
    const fvId id = hm.id();
    char head[80];
    snprintf(head, sizeof head, "Dump of fvMap #%d-%d-%d-%d\n", id.db, id.oc, id.page, id.slot);
    EXPECT_EQ(text.rfind(head, 0), 0u) << text;
    EXPECT_THAT(text, HasSubstr("\tNumber of bins\t   = 2\n\tNumber of elements = 25\n\n"));
    EXPECT_THAT(text, HasSubstr("   1: <<NO ENTRIES>>\n"));
    // The head first, then from the oldest; two a line; 21 shown.
    size_t shown = 0;
    for (size_t at = text.find("[\""); at != std::string::npos; at = text.find("[\"", at + 1))
        ++shown;
    EXPECT_EQ(shown, 21u);
    EXPECT_LT(text.find("[\"e24\""), text.find("[\"e0\""));
    EXPECT_THAT(text, HasSubstr("]<<...>>\n"));
    EXPECT_THAT(text, HasSubstr("]\n\t #"));
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");

    // An element's dump: its identifier, key, value and next.
    fpiHandle<fvMapElem> e0;
    ASSERT_EQ(map->lookup("e0", e0), 1);
    fvtest::MemStream dump;
    e0->dump(dump.file());
    const std::string own = IdText(e0.id()), value = IdText(target.id()), next = IdText(e0->next());
    EXPECT_EQ(dump.text(), own + ":\n\tkey:\t\"e0\"\n\tvalue:\t" + value + "\n\tnext:\t" + next + "\n");

    fvtest::MemStream stats;
    map->printStat(stats.file());
    const std::string s = stats.text();
    EXPECT_THAT(s, HasSubstr("\n** Number of elements added\t     =>\t 25\n"));
    EXPECT_THAT(s, HasSubstr("\tMaximum length\t\t     =>\t 25\n"));
    EXPECT_THAT(s, HasSubstr("\tAverage length per bin\t     =>\t 12.5\n"));
    EXPECT_THAT(s, HasSubstr("\tStandard deviation of length   =>\t 12.5\n"));
    EXPECT_THAT(s, HasSubstr("\tMaintain referential integrity =>\t Yes\n"));
    EXPECT_EQ(map->clearParam(), 1);
    EXPECT_EQ(map->nAdded(), 0u);
}

TEST_F(Maps, ReferentialIntegrityFollowsTheTargets) {
    fpiHandle<fvMap> hm;
    fvMap *map = newMap(hm);
    fpiHandle<fvObj> t1 = newTarget(hm), t2 = newTarget(hm);
    fpiHandle<fvMapElem> e1, e2;
    ASSERT_EQ(map->add("one", t1, e1), 1) << errors();
    ASSERT_EQ(map->add("two", t1, e2), 1) << errors();
    EXPECT_TRUE((*t1)->exist_mapElems(e1));
    EXPECT_TRUE((*t1)->exist_mapElems(e2));
    // A new target moves the link.
    ASSERT_EQ(e1->set_oid(t2.id()), 1) << errors();
    EXPECT_FALSE((*t1)->exist_mapElems(e1));
    EXPECT_TRUE((*t2)->exist_mapElems(e1));
    // Removing the entry removes the link.
    const fvId e2id = e2.id();
    ASSERT_EQ(map->remove("two"), 1) << errors();
    EXPECT_FALSE((*t1)->exist_mapElems());
    EXPECT_FALSE(fpiHandle<fvObj>(e2id).isValid());
    // Deleting the target deletes its entries, which leave the map.
    ASSERT_NE(fvDelete(t2), 0) << errors();
    EXPECT_EQ(map->nElement(), 0u);
    EXPECT_FALSE(map->isMember("one"));
    EXPECT_EQ(map->nRemoved(), 2u);
    EXPECT_THAT(numbers(), IsEmpty());
}

// The element deleted directly unlinks itself from the middle of a chain.
TEST_F(Maps, AnElementDeletedDirectlyLeavesItsChain) {
    fpiHandle<fvMap> hm;
    fvMap *map = newMap(hm);
    fpiHandle<fvObj> target = newTarget(hm);
    fvMap::set_nameHashFunction(binZero);
    fpiHandle<fvMapElem> middle;
    ASSERT_EQ(map->add("a", target), 1);
    ASSERT_EQ(map->add("b", target, middle), 1);
    ASSERT_EQ(map->add("c", target), 1);
    ASSERT_NE(fvDelete(middle), 0) << errors();
    EXPECT_EQ(map->nElement(), 2u);
    fvMapItr itr(hm);
    std::vector<std::string> seen;
    while (itr.next()) seen.push_back(itr->name());
    EXPECT_THAT(seen, ElementsAre("c", "a"));
    // The target keeps the links of the two others only.
    fpiItr<fvMapElem> links;
    ASSERT_EQ((*target)->mapElems(links, fvcRead), 1) << errors();
    std::vector<std::string> linked;
    while (links.next()) linked.push_back(links->name());
    std::sort(linked.begin(), linked.end());
    EXPECT_THAT(linked, ElementsAre("a", "c"));
}

// A hash function that answers outside the bins on one call.
unsigned callsUntilFault = 0;
unsigned faultyHash(const char *name, unsigned nBin) {
    if (callsUntilFault != 0 && --callsUntilFault == 0) return nBin;
    return fpiStrHash(name, nBin);
}

TEST_F(Maps, ARehashThatFailsHalfWayLosesNoElement) {
    fpiHandle<fvMap> hm;
    fvMap *map = newMap(hm);
    fpiHandle<fvObj> target = newTarget(hm);
    for (int i = 0; i < 55; ++i) ASSERT_EQ(map->add(("k" + std::to_string(i)).c_str(), target), 1);
    // The growth hashes the 55 names again; the 30th answer is out of range.
    fvMap::set_nameHashFunction(faultyHash);
    callsUntilFault = 31;  // the insertion's own bin, then 30 of the rehash
    EXPECT_EQ(map->add("k55", target), 0);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{92});
    fvMap::set_nameHashFunction(fpiStrHash);
    EXPECT_EQ(map->nBin(), 11u);
    EXPECT_EQ(map->nElement(), 55u);
    EXPECT_EQ(map->nAdded(), 55u);
    EXPECT_EQ(map->nRehash(), 0u);
    commitAndReadBack(hm, target, "k%u", 55, 11);
}

TEST_F(Maps, AHundredThousandNamesSurviveACommitAndANewProcess) {
    constexpr unsigned kNames = 100000;
    fpiHandle<fvMap> hm;
    fvMap *map = newMap(hm);
    ASSERT_EQ(map->set_refEnable(0), 1);
    fpiHandle<fvObj> target = newTarget(hm);
    char name[32];
    for (unsigned i = 0; i < kNames; ++i) {
        snprintf(name, sizeof name, "name %u", i);
        ASSERT_EQ(map->add(name, target), 1) << i << errors();
    }
    EXPECT_EQ(map->nElement(), kNames);
    EXPECT_EQ(map->nBin(), 32749u);
    commitAndReadBack(hm, target, "name %u", kNames, 32749);
}

}  // namespace
