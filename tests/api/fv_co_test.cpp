// The persistent collection library on a booted federation whose schema was
// given the collection classes by the Java foundation's installer: every
// class made near an object, worked on, committed, and read back by a new
// process (a real exec, which loads the schema and runs the library's
// queued registration).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fv.h"
#include "fv_co.h"
#include "fvtest.h"
#include "java_schema_fixture.h"
#include "schema_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Checks the ordering of fvId values, then builds, changes and re-reads persistent hash sets, tree
// sets, maps and lists in child processes. The Collections tests start those children by name, and
// CollectionsWritten has to run before CollectionsReadBack: it commits the collections and leaves
// their identifiers in a text file that the reader looks up. Identifiers of small date objects
// serve as elements, and sorted copies or std::map models give the expected contents. Errors
// gather in one list per process, so a step that provokes a refusal checks the numbers and clears
// them before the next step. A recording C function and a fake JNI environment stand in for a
// caller's own comparison.
bool same(const fvId &a, const fvId &b) { return fvCompare::compareFvId(a, b) == 0; }

TEST(CollectionOrder, CompareFvIdGoesByDatabaseContainerPageSlot) {
    // order is the expected result for (a, b). In the third row page 4 against page 3 decides,
    // although the slots 0 and 9 would say the opposite.
    const struct {
        fvId a, b;
        int order;
    } cases[] = {
        {{1, 2, 3, 4}, {1, 2, 3, 4}, 0},      {{1, 2, 3, 4}, {1, 2, 3, 5}, -1},
        {{1, 2, 4, 0}, {1, 2, 3, 9}, 1},      {{1, 1, 9, 9}, {1, 2, 0, 0}, -1},
        {{2, 0, 0, 0}, {1, 9, 9, 9}, 1},      {{0, 0, 0, 0}, {0, 0, 0, 1}, -1},
        {{1, 0xFFFF, 1, 1}, {1, 1, 1, 1}, 1},  // unsigned, not sign-extended
    };
    for (const auto &c : cases) {
        EXPECT_EQ(fvCompare::compareFvId(c.a, c.b), c.order);
        // With the arguments swapped the sign must flip, so each row tests both directions.
        EXPECT_EQ(fvCompare::compareFvId(c.b, c.a), -c.order);
    }
    // The constructor flag turns the order round: the same pair gives 1 with the flag set and -1
    // without it.
    const fvCompare down(1), up(0);
    EXPECT_EQ(down.compare({1, 2, 3, 4}, {1, 2, 3, 5}), 1);
    EXPECT_EQ(up.compare({1, 2, 3, 4}, {1, 2, 3, 5}), -1);
    // The hash depends on every number.
    EXPECT_NE(fvCompare::hashFvId({1, 2, 3, 4}), fvCompare::hashFvId({1, 2, 3, 5}));
    EXPECT_NE(fvCompare::hashFvId({1, 2, 3, 4}), fvCompare::hashFvId({2, 2, 3, 4}));
    // The two helpers pack an identifier into two words with the first number in the upper 16
    // bits, so database 7 and container 8 become 0x00070008; fvcoId unpacks them again.
    EXPECT_EQ(fvcoId(fvcoDbOc({7, 8, 9, 10}), fvcoPageSlot({7, 8, 9, 10})).slot, 10);
    EXPECT_EQ(fvcoDbOc({7, 8, 9, 10}), 0x00070008u);
}

TEST(CollectionOrder, TheLibraryQueuedItsRegistrationAtLoad) {
    EXPECT_EQ(fvcoUnitInitializer(), ftmOK);
}

// The schema with the Java foundation's classes (the collections' among
// them) entered; objects are made and read by new processes.
class Collections : public JavaFoundationSchema {};

TEST_F(Collections, EveryClassIsWrittenAndReadBackByAnotherProcess) {
    runInNewProcess("CollectionsWritten");
    runInNewProcess("CollectionsReadBack");
}

TEST_F(Collections, TreeMapFollowsAModelThroughRandomPutsGetsAndRemoves) {
    runInNewProcess("TreeMapAgainstAModel");
}

// ---- In the new process -------------------------------------------------------------------------

constexpr int kElements = 300;  // more than two tree nodes' worth

class InNewProcess : public NewProcess {
protected:
    // Starts a transaction and opens the federation in it, with the error list emptied first. A
    // failed ASSERT leaves only this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    void boot(uint8_t mode) {
        signalled().clear();
        fomNoLock();
        int32_t id = 0;
        ASSERT_EQ(fomBeginTran(&id, 0, 0), fomSuccess) << errors();
        uint32_t fd = 0;
        ASSERT_EQ(fomGetFDID(nullptr, bootFile.c_str(), &fd, mode, nullptr), fomSuccess)
            << errors();
    }

    // Puts the file in the boot file's directory, where both processes can find it. The boot path
    // needs a slash, or the whole name would be kept as the directory.
    std::string idsFile() const { return bootFile.substr(0, bootFile.rfind('/')) + "/co-ids"; }
    // Writes one line per identifier: key, database, container, page, slot. Keys must be free of
    // spaces and at most 63 characters long, or idValue cannot read them back.
    void writeIds(const std::map<std::string, fvId> &ids) {
        FILE *f = fopen(idsFile().c_str(), "w");
        ASSERT_NE(f, nullptr);
        for (const auto &i : ids)
            fprintf(f, "%s %u %u %u %u\n", i.first.c_str(), i.second.db, i.second.oc, i.second.page,
                    i.second.slot);
        fclose(f);
    }
    // Scans the whole file for each key. A missing file or key yields a null identifier and a test
    // failure, but the caller still goes on.
    fvId idValue(const std::string &key) const {
        FILE *f = fopen(idsFile().c_str(), "r");
        EXPECT_NE(f, nullptr);
        char name[64];
        unsigned db, oc, page, slot;
        fvId id{};
        while (f != nullptr && fscanf(f, "%63s %u %u %u %u", name, &db, &oc, &page, &slot) == 5)
            if (key == name) id = fvId{uint16_t(db), uint16_t(oc), uint16_t(page), uint16_t(slot)};
        if (f != nullptr) fclose(f);
        EXPECT_FALSE(id.isNull()) << key;
        return id;
    }

    // Every element of an iterator, walked forwards.
    static std::vector<fvId> walk(fvCollectionIterator *it) {
        std::vector<fvId> out;
        while (it->hasNext()) out.push_back(it->next());
        // The iterator belongs to this function once passed in, so callers hand over a fresh one
        // and do not keep the pointer.
        delete it;
        return out;
    }
};

// What a C comparison was handed, and how often.
struct Recorded {
    std::vector<std::pair<unsigned, unsigned>> calls;
    // Set this before passing recordingCompare to a collection; it is the identifier the
    // comparison looks for.
    fvId wanted{};
} recorded;

// The function receives nothing but the two packed words, so its target and its log have to be
// global. The result is the order of the stored element against the wanted one, the reverse of
// what the Java form returns.
int recordingCompare(unsigned dbOc, unsigned pageSlot) {
    recorded.calls.emplace_back(dbOc, pageSlot);
    return fvCompare::compareFvId(fvcoId(dbOc, pageSlot), recorded.wanted);
}

// A JNI environment of the library's few calls, which records them: the
// argument x stands for the identifier wanted, and compare answers x's order
// before the stored element, or raises when asked to.
struct FakeJava {
    // Zeroed, so a JNI function other than the four set in the constructor is a null pointer, and
    // calling it would crash the test.
    JNINativeInterface_ table{};
    JNIEnv env{};
    // Only the addresses matter: they serve as non-null class and method handles and are not read.
    int dummyClass = 0, dummyMethod = 0;
    bool raise = false;  // compare leaves an exception pending
    bool pending = false;
    struct Call {
        jobject y, x;
        jlong stored;
    };
    std::vector<Call> calls;
    std::vector<std::string> methods;

    // Steps back from the env member to the object around it. This works only for an environment
    // that is embedded in a FakeJava.
    static FakeJava *of(JNIEnv *e) {
        return reinterpret_cast<FakeJava *>(reinterpret_cast<char *>(e) - offsetof(FakeJava, env));
    }
    static jclass getObjectClass(JNIEnv *e, jobject) {
        return reinterpret_cast<jclass>(&of(e)->dummyClass);
    }
    static jmethodID getMethodID(JNIEnv *e, jclass, const char *name, const char *sig) {
        // Name and signature are joined, so a test can check both with one string.
        of(e)->methods.push_back(std::string(name) + sig);
        return reinterpret_cast<jmethodID>(&of(e)->dummyMethod);
    }
    // The C++ CallIntMethod wrapper forwards its variable arguments to this table entry. They must
    // be taken in the order of the Java signature, the object first and then the long.
    static jint callIntMethodV(JNIEnv *e, jobject y, jmethodID, va_list args) {
        FakeJava *self = of(e);
        jobject x = va_arg(args, jobject);
        const jlong stored = va_arg(args, jlong);
        self->calls.push_back({y, x, stored});
        // The result is still returned as usual; the caller learns of the exception only through
        // exceptionCheck.
        if (self->raise) self->pending = true;
        const fvId *wanted = reinterpret_cast<const fvId *>(x);
        // The long carries database and container in its upper 32 bits, page and slot in the lower
        // 32.
        const fvId have = fvcoId(unsigned(uint64_t(stored) >> 32), unsigned(stored));
        return fvCompare::compareFvId(*wanted, have);
    }
    static jboolean exceptionCheck(JNIEnv *e) { return of(e)->pending ? JNI_TRUE : JNI_FALSE; }

    FakeJava() {
        table.GetObjectClass = getObjectClass;
        table.GetMethodID = getMethodID;
        table.CallIntMethodV = callIntMethodV;
        table.ExceptionCheck = exceptionCheck;
        // The environment points into this very object, so a copy of a FakeJava would still use
        // the original's table.
        env.functions = &table;
    }
};

FVTEST_CHILD_F(InNewProcess, CollectionsWritten, schematest::kBootEnv) {
    ASSERT_NO_FATAL_FAILURE(boot(fomDBModeUpdate));
    fpiHandle<fvDBObj> database;
    database.setNumber(1);
    // Later objects are placed near this one by passing it to new.
    fpiHandle<fvjDate> anchor(new (database) fvjDate(0));
    ASSERT_TRUE(anchor.isValid()) << errors();
    std::vector<fvId> e;
    for (int i = 0; i < kElements; ++i) {
        // The handle ends with each pass; the identifier alone is kept, and handles are made from
        // it again when needed.
        fpiHandle<fvjDate> h(new (anchor) fvjDate(i));
        e.push_back(h.id());
    }
    // The order in which an ascending collection has to deliver the elements, worked out
    // independently of the library.
    std::vector<fvId> sorted = e;
    std::sort(sorted.begin(), sorted.end(),
              [](const fvId &a, const fvId &b) { return fvCompare::compareFvId(a, b) < 0; });
    std::vector<fvId> shuffled = e;
    // A fixed seed repeats the same insertion order on every run with the same standard library.
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    const fpiHandle<fvContObj> none;
    std::map<std::string, fvId> ids;

    // ---- Hash set: 7 buckets, so that buckets hold many.
    fpiHandle<fvHashSet> set(new (anchor) fvHashSet(7, 0, none, none));
    ASSERT_TRUE(set.isValid()) << errors();
    // With 20 elements in 7 buckets, at least one bucket must hold three or more, so searching
    // inside a bucket is tested too.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(set->add(fpiHandle<fvObj>(e[size_t(i)])), 1) << i;
    EXPECT_EQ(set->add(fpiHandle<fvObj>(e[3])), 0);  // already there
    EXPECT_EQ(set->size(), 20);
    EXPECT_EQ(set->contains(fpiHandle<fvObj>(e[19])), 1);
    EXPECT_EQ(set->contains(fpiHandle<fvObj>(e[20])), 0);
    EXPECT_EQ(set->remove(fpiHandle<fvObj>(e[0])), 1);
    EXPECT_EQ(set->remove(fpiHandle<fvObj>(e[0])), 0);
    EXPECT_EQ(set->size(), 19);
    fpiHandle<fvHashSet> evens(new (anchor) fvHashSet(0, 0, none, none));
    // Holds 0, 2, ..., 38. The set holds 1 to 19 at this point, so nine elements are common to
    // both; element 0 was removed from the set earlier and does not come back.
    for (int i = 0; i < 40; i += 2) evens->add(fpiHandle<fvObj>(e[size_t(i)]));
    EXPECT_EQ(set->retainAll(evens), 1);
    EXPECT_EQ(set->size(), 9);  // 2, 4, ..., 18
    // False because evens also has 0 and 20 to 38; the reverse question on the next line is true.
    EXPECT_EQ(set->containsAll(evens), 0);
    EXPECT_EQ(evens->containsAll(set), 1);
    EXPECT_EQ(set->contains(fpiHandle<fvObj>(e[3])), 0);
    ids["hashset"] = set.id();

    // ---- A deleted element is refused and the set stays as it was.
    fvId gone;
    {
        fpiHandle<fvjDate> doomed(new (anchor) fvjDate(-1));
        // Keeps an identifier that is not null but will soon name no object.
        gone = doomed.id();
        ASSERT_EQ(doomed.open(fvcUpdate), 1);
        fvjDate *object = *doomed;
        delete object;
    }
    signalled().clear();
    EXPECT_EQ(set->add(fpiHandle<fvObj>(gone)), 0);
    EXPECT_THAT(numbers(), ElementsAre(9151u));
    EXPECT_EQ(set->size(), 9);
    signalled().clear();

    // ---- Sorted sets by identifier and by a descending comparator.
    fpiHandle<fvTreeSet> up(new (anchor) fvTreeSet(0, none, none));
    fpiHandle<fvCompare> downwards(new (anchor) fvCompare(1));
    fpiHandle<fvTreeSet> down(new (anchor) fvTreeSet(downwards, 0, none, none));
    EXPECT_TRUE(up->getComparator().isNull());
    EXPECT_TRUE(same(down->getComparator(), downwards.id()));
    // Shuffled input makes the sets do the ordering themselves; sorted input would pass even if
    // elements were simply appended.
    for (const fvId &id : shuffled) {
        ASSERT_EQ(up->add(fpiHandle<fvObj>(id)), 1) << errors();
        ASSERT_EQ(down->add(fpiHandle<fvObj>(id)), 1) << errors();
    }
    EXPECT_EQ(up->add(fpiHandle<fvObj>(e[5])), 0);
    EXPECT_EQ(up->size(), kElements);
    std::vector<fvId> descending(sorted.rbegin(), sorted.rend());
    // The vector returned by walk is a temporary, which lives until the end of this whole
    // expression and so through the comparison.
    EXPECT_TRUE(std::equal(sorted.begin(), sorted.end(), walk(up->iterator()).begin(), same));
    EXPECT_TRUE(
        std::equal(descending.begin(), descending.end(), walk(down->iterator()).begin(), same));
    EXPECT_TRUE(same(up->first(), sorted.front()));
    EXPECT_TRUE(same(up->last(), sorted.back()));
    EXPECT_TRUE(same(down->first(), sorted.back()));
    EXPECT_TRUE(same(up->get(150), sorted[150]));
    EXPECT_EQ(up->contains(fpiHandle<fvObj>(e[299])), 1);
    // Taken from the descending set only. The ascending one must stay complete, because later
    // steps compare its size with kElements and its positions with sorted.
    EXPECT_EQ(down->remove(fpiHandle<fvObj>(sorted[10])), 1);
    EXPECT_EQ(down->contains(fpiHandle<fvObj>(sorted[10])), 0);
    EXPECT_EQ(down->size(), kElements - 1);
    ids["treeset"] = up.id();
    ids["downset"] = down.id();

    // A null comparator is refused: the set orders by identifier.
    fpiHandle<fvCompare> nullCmp;
    fpiHandle<fvTreeSet> noCmp(new (anchor) fvTreeSet(nullCmp, 0, none, none));
    EXPECT_THAT(numbers(), ElementsAre(9153u));
    EXPECT_TRUE(noCmp->getComparator().isNull());
    signalled().clear();

    // ---- Maps.
    fpiHandle<fvHashMap> hmap(new (anchor) fvHashMap(0, 0, none, none));
    fpiHandle<fvTreeMap> tmap(new (anchor) fvTreeMap(downwards, 0, none, none));
    // Key shuffled[i] gets value e[7i mod 300]. Since 7 and 300 share no factor, each value is
    // used exactly once; for i = 4 it is e[28].
    for (int i = 0; i < kElements; ++i) {
        const fpiHandle<fvObj> k(shuffled[size_t(i)]), v(e[size_t((i * 7) % kElements)]);
        EXPECT_TRUE(hmap->put(k, v).isNull());
        EXPECT_TRUE(tmap->put(k, v).isNull());
    }
    EXPECT_EQ(hmap->size(), kElements);
    EXPECT_TRUE(same(hmap->get(fpiHandle<fvObj>(shuffled[4])), e[28]));
    EXPECT_TRUE(same(tmap->get(fpiHandle<fvObj>(shuffled[4])), e[28]));
    // put on a known key replaces the value and returns the old one.
    EXPECT_TRUE(same(hmap->put(fpiHandle<fvObj>(shuffled[4]), fpiHandle<fvObj>(e[1])), e[28]));
    EXPECT_TRUE(same(hmap->get(fpiHandle<fvObj>(shuffled[4])), e[1]));
    EXPECT_EQ(hmap->containsKey(fpiHandle<fvObj>(shuffled[4])), 1);
    // e[28] had a single key, which now holds e[1], so the value is gone from this map; the tree
    // map was not changed and still has it.
    EXPECT_EQ(hmap->containsValue(fpiHandle<fvObj>(e[28])), 0);
    EXPECT_EQ(tmap->containsValue(fpiHandle<fvObj>(e[28])), 1);
    EXPECT_EQ(hmap->unbind(fpiHandle<fvObj>(shuffled[4])), 1);
    EXPECT_EQ(hmap->unbind(fpiHandle<fvObj>(shuffled[4])), 0);
    EXPECT_EQ(hmap->containsKey(fpiHandle<fvObj>(shuffled[4])), 0);
    EXPECT_EQ(hmap->size(), kElements - 1);
    // The tree map was made with the descending comparator, so its keys come out largest first.
    EXPECT_TRUE(
        std::equal(descending.begin(), descending.end(), walk(tmap->keyIterator()).begin(), same));
    ids["hashmap"] = hmap.id();
    ids["treemap"] = tmap.id();

    // ---- A list.
    fpiHandle<fvTreeList> list(new (anchor) fvTreeList(0, none, none));
    // A list takes duplicates: e[5] goes in at index 5 and again at 105.
    for (int i = 0; i < 200; ++i) ASSERT_EQ(list->add(fpiHandle<fvObj>(e[size_t(i % 100)])), 1);
    // Inserting at the front moves the rest up by one, so e[5] is now at 6 and 106, which the
    // searches below rely on.
    EXPECT_EQ(list->add(0, fpiHandle<fvObj>(e[250])), 1);
    EXPECT_TRUE(same(list->get(0), e[250]));
    EXPECT_TRUE(same(list->get(1), e[0]));
    EXPECT_EQ(list->indexOf(fpiHandle<fvObj>(e[5]), 0), 6);
    EXPECT_EQ(list->indexOf(fpiHandle<fvObj>(e[5]), 7), 106);
    EXPECT_EQ(list->lastIndexOf(fpiHandle<fvObj>(e[5]), 200), 106);
    // The backward search starts at 105 and so misses the entry at 106, finding the one at 6.
    EXPECT_EQ(list->lastIndexOf(fpiHandle<fvObj>(e[5]), 105), 6);
    EXPECT_EQ(list->lastIndexOf(fpiHandle<fvObj>(e[299]), 200), -1);
    // set returns the element it replaces: index 2 held e[1], because of the insertion at the
    // front.
    EXPECT_TRUE(same(list->set(2, fpiHandle<fvObj>(e[251])), e[1]));
    EXPECT_TRUE(same(list->get(2), e[251]));
    // Indexes 3 to 102 go: 201 - 100 remain, the old index 103 now at 3.
    EXPECT_EQ(list->removeRange(3, 102), 1);
    EXPECT_EQ(list->size(), 101);
    // Before the removal, index 103 held the entry added as number 102, which was e[102 mod 100] =
    // e[2].
    EXPECT_TRUE(same(list->get(3), e[2]));
    // Out of range: refused, nothing changes.
    signalled().clear();
    // The last valid index is 100. The rows are a negative start, an end past the last index, a
    // start past it, and a start behind the end.
    const struct { int from, to; } bad[] = {{-1, 0}, {0, 101}, {101, 101}, {5, 4}};
    for (const auto &b : bad) {
        EXPECT_EQ(list->removeRange(b.from, b.to), 0) << b.from << " " << b.to;
        EXPECT_EQ(list->size(), 101);
    }
    EXPECT_EQ(list->add(102, fpiHandle<fvObj>(e[0])), 0);
    EXPECT_TRUE(list->set(101, fpiHandle<fvObj>(e[0])).isNull());
    EXPECT_TRUE(list->get(-1).isNull());
    // Seven refusals: four ranges, then add, set and get with an index out of range.
    EXPECT_EQ(numbers(), std::vector<uint32_t>(7, 9152u));
    EXPECT_EQ(list->size(), 101);
    signalled().clear();
    ids["list"] = list.id();

    // ---- Settings.
    fpiHandle<fvCollectionAdmin> admin(tmap->administrator());
    ASSERT_EQ(admin.open(fvcUpdate), 1) << errors();
    EXPECT_EQ(admin->maxNodesPerContainer, 0u);
    admin->maxBucketsPerContainer = 11;
    admin->maxNodesPerContainer = 0;
    // Larger than 2147483647, the greatest signed 32-bit value, so the reading process would
    // notice if the setting were handled as signed.
    admin->maxVArraysPerContainer = 4000000000u;
    ids["admin"] = admin.id();

    // ---- A C comparison: handed each stored element's words, and not kept.
    recorded = Recorded{};
    recorded.wanted = sorted[77];
    // The sorted set finds the element although 0 is given in place of a hash; the comparison
    // alone leads the search.
    EXPECT_EQ(up->containsWithCompare(0, recordingCompare), 1);
    ASSERT_FALSE(recorded.calls.empty());
    // Halving 300 elements takes about 9 steps, so 20 leaves room for searching the nodes and then
    // inside one. A walk would need 78 calls to reach sorted[77].
    EXPECT_LE(recorded.calls.size(), 20u);  // a search, not a walk
    const auto lastCall = recorded.calls.back();
    EXPECT_TRUE(same(fvcoId(lastCall.first, lastCall.second), sorted[77]));
    // Each pair of words must be an element of the set; a made-up or half-read identifier would
    // not be found in sorted.
    for (const auto &c : recorded.calls)
        EXPECT_TRUE(std::binary_search(sorted.begin(), sorted.end(), fvcoId(c.first, c.second),
                                       [](const fvId &a, const fvId &b) {
                                           return fvCompare::compareFvId(a, b) < 0;
                                       }));
    // The count must stay the same over the plain contains that follows, which shows that the
    // function was used for one call only.
    const size_t calls = recorded.calls.size();
    EXPECT_EQ(up->contains(fpiHandle<fvObj>(sorted[77])), 1);
    EXPECT_EQ(up->size(), kElements);
    EXPECT_EQ(recorded.calls.size(), calls);
    // The hash form looks in the bucket of the hash given.
    recorded.wanted = e[30];
    EXPECT_EQ(hmap->containsWithCompare(fvCompare::hashFvId(e[30]), recordingCompare), 1);
    EXPECT_TRUE(same(hmap->getWithCompare(fvCompare::hashFvId(e[30]), recordingCompare),
                     hmap->get(fpiHandle<fvObj>(e[30]))));
    // The function would accept e[30], but a hash one higher leads to a different bucket, where it
    // is not found.
    EXPECT_EQ(hmap->containsWithCompare(fvCompare::hashFvId(e[30]) + 1, recordingCompare), 0);
    EXPECT_EQ(hmap->removeWithCompare(fvCompare::hashFvId(e[30]), recordingCompare), 1);
    // Two keys are gone by now: shuffled[4] through unbind and e[30] through removeWithCompare.
    // The reading process expects the same count.
    EXPECT_EQ(hmap->size(), kElements - 2);

    // ---- Iterators over each class: small collections of five.
    fpiHandle<fvHashSet> iSet(new (anchor) fvHashSet(3, 0, none, none));
    fpiHandle<fvTreeSet> iTree(new (anchor) fvTreeSet(downwards, 0, none, none));
    fpiHandle<fvHashMap> iHashMap(new (anchor) fvHashMap(3, 0, none, none));
    // A second map with the same contents, because the key walk and the value walk each change the
    // map they run on.
    fpiHandle<fvHashMap> iHashMap2(new (anchor) fvHashMap(3, 0, none, none));
    fpiHandle<fvTreeMap> iTreeMap(new (anchor) fvTreeMap(0, none, none));
    fpiHandle<fvTreeList> iList(new (anchor) fvTreeList(0, none, none));
    // Keys are sorted[0] to sorted[4] and values sorted[100] to sorted[104], so sorted[200] and
    // sorted[299] are free to serve as new or absent elements.
    for (int i = 0; i < 5; ++i) {
        const fpiHandle<fvObj> k(sorted[size_t(i)]), v(sorted[size_t(100 + i)]);
        iSet->add(k);
        iTree->add(k);
        iHashMap->put(k, v);
        iHashMap2->put(k, v);
        iTreeMap->put(k, v);
        iList->add(k);
    }
    struct IterCase {
        const char *name;
        fpiHandle<fvCollection> coll;
        std::function<fvCollectionIterator *()> make;
        bool values;  // walks values
    };
    // Further handles to the same objects under their common base class, through which the loop
    // asks for size and contents.
    fpiHandle<fvCollection> cSet(iSet.id()), cTree(iTree.id()), cHashMap(iHashMap.id()),
        cHashMap2(iHashMap2.id()), cTreeMap(iTreeMap.id()), cList(iList.id());
    IterCase cases[] = {
        {"hash set", cSet, [&] { return iSet->iterator(); }, false},
        {"tree set", cTree, [&] { return iTree->iterator(); }, false},
        {"hash map keys", cHashMap, [&] { return iHashMap->keyIterator(); }, false},
        {"hash map values", cHashMap2, [&] { return iHashMap2->valueIterator(); }, true},
        {"tree map values", cTreeMap, [&] { return new fvTreeMapValueIterator(iTreeMap); }, true},
        {"list", cList, [&] { return iList->iterator(); }, false},
    };
    for (IterCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Owned by a smart pointer, since a failed ASSERT in the loop returns from the test body
        // at once.
        std::unique_ptr<fvCollectionIterator> owner(c.make());
        fvCollectionIterator *it = owner.get();
        EXPECT_EQ(it->hasPrevious(), 0);
        // A new iterator stands before the first element, where there is no current one and the
        // index is -1.
        EXPECT_EQ(it->currentIndex(), -1);
        // The expected order is recorded from the walk itself, because a hash collection's order
        // is not known beforehand. Later steps refer to positions in it.
        std::vector<fvId> order;
        while (it->hasNext()) order.push_back(it->next());
        ASSERT_EQ(order.size(), 5u);
        // Running off the end gives null without an error and leaves the position at 5; at(5)
        // further down also gives null but signals 9152.
        EXPECT_TRUE(it->next().isNull());
        EXPECT_EQ(it->nextIndex(), 5);
        EXPECT_TRUE(same(it->previous(), order[4]));
        EXPECT_TRUE(same(it->previous(), order[3]));
        // Two steps back from the end have returned elements 4 and 3, so 2 is the next one
        // backwards.
        EXPECT_EQ(it->previousIndex(), 2);
        EXPECT_TRUE(same(it->at(1), order[1]));
        EXPECT_EQ(it->currentIndex(), 1);
        EXPECT_TRUE(same(it->current(), order[1]));
        EXPECT_TRUE(it->at(5).isNull());
        EXPECT_THAT(numbers(), ElementsAre(9152u));
        signalled().clear();
        // goTo stops in front of the element, so next() returns that element itself.
        EXPECT_EQ(it->goTo(fpiHandle<fvObj>(order[3])), 1);
        EXPECT_TRUE(same(it->next(), order[3]));
        EXPECT_EQ(it->goTo(fpiHandle<fvObj>(sorted[299])), 0);
        // moveCurrentTo makes the element the current one, so next() returns the one after it,
        // order[3].
        EXPECT_EQ(it->moveCurrentTo(fpiHandle<fvObj>(order[2])), 1);
        EXPECT_TRUE(same(it->current(), order[2]));
        EXPECT_TRUE(same(it->next(), order[3]));
        // remove takes the current element (a map: its key) out of the
        // collection; the walk goes on at the next one.
        EXPECT_EQ(it->moveCurrentTo(fpiHandle<fvObj>(order[1])), 1);
        ASSERT_EQ(it->remove(), 1) << errors();
        EXPECT_EQ(it->remove(), 0);  // no current element any more
        EXPECT_EQ(c.coll->size(), 4);
        // This step also makes order[2] the current element, which the set call below replaces.
        EXPECT_TRUE(same(it->next(), order[2]));
        // set replaces the current element (a map's value iterator: the
        // value of its key).
        ASSERT_EQ(it->set(fpiHandle<fvObj>(sorted[200])), 1) << errors();
        EXPECT_TRUE(same(it->current(), sorted[200]));
        EXPECT_EQ(c.coll->size(), 4);
        // For a map, contains looks at the keys. A value iterator's set changes a value, so the
        // new identifier is not found there.
        if (c.values) EXPECT_EQ(c.coll->contains(fpiHandle<fvObj>(sorted[200])), 0);  // keys stay
        else EXPECT_EQ(c.coll->contains(fpiHandle<fvObj>(sorted[200])), 1);
    }
    // The key walk moved a value to the key sorted[200]; the value walk
    // removed a key and gave another the value sorted[200].
    EXPECT_EQ(iHashMap->containsKey(fpiHandle<fvObj>(sorted[200])), 1);
    EXPECT_EQ(iHashMap->containsValue(fpiHandle<fvObj>(sorted[200])), 0);
    EXPECT_EQ(iHashMap2->containsKey(fpiHandle<fvObj>(sorted[200])), 0);
    EXPECT_EQ(iHashMap2->containsValue(fpiHandle<fvObj>(sorted[200])), 1);
    EXPECT_EQ(iTreeMap->containsValue(fpiHandle<fvObj>(sorted[200])), 1);
    // Index 1 was removed, order[2] moved down into its place, and that entry was then replaced.
    EXPECT_EQ(iList->indexOf(fpiHandle<fvObj>(sorted[200]), 0), 1);
    // The handles have different element types, so they are collected by their common base and
    // cast to one type to be given up in a single loop.
    for (fvHandleBase *h :
         std::vector<fvHandleBase *>{&iSet, &iTree, &iHashMap, &iHashMap2, &iTreeMap, &iList, &cSet,
                                     &cTree, &cHashMap, &cHashMap2, &cTreeMap, &cList})
        static_cast<fpiHandle<fvObj> *>(h)->nullify();

    // ---- The Java form: y.compare(x, storedId) through the environment
    // handed in, with x and y as given; nothing is called after the return.
    {
        FakeJava java;
        fvId wanted = sorted[123];
        // Only its address is used, as an opaque object to be passed through unchanged.
        int comparator = 0;
        jobject y = reinterpret_cast<jobject>(&comparator);
        // callIntMethodV turns this pointer back into the identifier, so wanted has to outlive the
        // calls.
        jobject x = reinterpret_cast<jobject>(&wanted);
        // tmap orders downwards: the comparison must follow the tree's order,
        // so ask the ascending set.
        EXPECT_EQ(up->containsWithCompare(0, y, x, &java.env), 1);
        ASSERT_FALSE(java.calls.empty());
        // A single entry although compare ran several times: the method is looked up once per
        // operation, not once per element.
        EXPECT_THAT(java.methods, ElementsAre("compare(Ljava/lang/Object;J)I"));
        for (const FakeJava::Call &c : java.calls) {
            EXPECT_EQ(c.y, y);
            EXPECT_EQ(c.x, x);
        }
        const jlong lastStored = java.calls.back().stored;
        EXPECT_EQ(uint64_t(lastStored),
                  (uint64_t(fvcoDbOc(sorted[123])) << 32) | fvcoPageSlot(sorted[123]));
        EXPECT_TRUE(same(hmap->getWithCompare(fvCompare::hashFvId(sorted[123]), y, x, &java.env),
                         hmap->get(fpiHandle<fvObj>(sorted[123]))));
        // Plain operations after the return must not reach the environment, so this count has to
        // stand still until the next call with a comparison.
        const size_t made = java.calls.size();
        EXPECT_EQ(up->contains(fpiHandle<fvObj>(sorted[123])), 1);
        EXPECT_EQ(java.calls.size(), made);
        // A pending exception ends the operation with its failure result;
        // the set keeps its element.
        java.raise = true;
        EXPECT_EQ(up->removeWithCompare(0, y, x, &java.env), 0);
        // One more call and no further: the search stops at the first comparison that leaves an
        // exception pending.
        EXPECT_EQ(java.calls.size(), made + 1);
        EXPECT_THAT(numbers(), ElementsAre(9156u));
        signalled().clear();
        EXPECT_EQ(up->contains(fpiHandle<fvObj>(sorted[123])), 1);
        EXPECT_EQ(up->size(), kElements);
        // An iterator's goTo by comparison.
        java.raise = java.pending = false;
        // Hides the walk function inside this block.
        std::unique_ptr<fvCollectionIterator> walk(up->iterator());
        // The form of goTo that takes a Java comparison is called on the tree iterator class,
        // hence the cast.
        fvTreeIterator *tree = static_cast<fvTreeIterator *>(walk.get());
        EXPECT_EQ(tree->goTo(y, x, &java.env), 1);
        // The ascending set is complete, so a position in it equals the index in sorted.
        EXPECT_EQ(tree->nextIndex(), 123);
        EXPECT_TRUE(same(tree->next(), sorted[123]));
    }

    // ---- Whole-collection operations on a set, a sorted set and a list;
    // removeAllDeleted takes out an element whose object went.
    {
        fpiHandle<fvjDate> mortal(new (anchor) fvjDate(-2));
        // Remembered because the object is deleted below while the collections still hold its
        // identifier.
        const fvId mortalId = mortal.id();
        fpiHandle<fvHashSet> source(new (anchor) fvHashSet(0, 0, none, none));
        for (int i = 0; i < 10; ++i) source->add(fpiHandle<fvObj>(e[size_t(i)]));
        source->add(fpiHandle<fvObj>(mortalId));
        fpiHandle<fvHashSet> hs(new (anchor) fvHashSet(0, 0, none, none));
        fpiHandle<fvTreeSet> ts(new (anchor) fvTreeSet(0, none, none));
        fpiHandle<fvTreeList> tl(new (anchor) fvTreeList(0, none, none));
        // The three kinds are driven through their base class, so the same steps must give the
        // same results for each.
        fpiHandle<fvCollection> all[] = {fpiHandle<fvCollection>(hs.id()),
                                         fpiHandle<fvCollection>(ts.id()),
                                         fpiHandle<fvCollection>(tl.id())};
        for (fpiHandle<fvCollection> &c : all) {
            EXPECT_EQ(c->isEmpty(), 1);
            EXPECT_EQ(c->addAll(source), 1) << errors();
            EXPECT_EQ(c->size(), 11);
            EXPECT_EQ(c->containsAll(source), 1);
        }
        ASSERT_EQ(mortal.open(fvcUpdate), 1);
        fvjDate *object = *mortal;
        delete object;
        for (fpiHandle<fvCollection> &c : all) {
            // Only the identifier of the deleted object goes: 11 elements become 10.
            EXPECT_EQ(c->removeAllDeleted(), 1);
            EXPECT_EQ(c->size(), 10);
            // source still lists the deleted element, which does not hinder a removal; the ten it
            // shares with the target go.
            EXPECT_EQ(c->removeAll(source), 1);
            EXPECT_EQ(c->isEmpty(), 1);
            // The source holds a deleted element: refused as a whole.
            EXPECT_EQ(c->addAll(source), 0);
            EXPECT_EQ(c->size(), 0);
        }
        // One refusal for each of the three targets.
        EXPECT_EQ(numbers(), std::vector<uint32_t>(3, 9151u));
        signalled().clear();
        // Brings the source down to its ten living elements, so that it can be added again below.
        EXPECT_EQ(source->removeAllDeleted(), 1);
        // Another object given as the other collection is refused.
        const fpiHandle<fvCollection> notOne(e[0]);
        EXPECT_EQ(hs->addAll(notOne), 0);
        EXPECT_EQ(ts->retainAll(notOne), 0);
        EXPECT_EQ(tl->addAll(0, notOne), 0);
        // Made over a date object, the iterator behaves as if the collection were empty and
        // signals its own 9157, the fourth after those of the three calls above.
        const std::unique_ptr<fvCollectionIterator> overNothing(new fvTreeIterator(e[0]));
        EXPECT_EQ(overNothing->hasNext(), 0);
        EXPECT_TRUE(overNothing->next().isNull());
        EXPECT_EQ(numbers(), std::vector<uint32_t>(4, 9157u));
        signalled().clear();
        for (fpiHandle<fvCollection> &c : all) {
            EXPECT_EQ(c->addAll(source), 1);
            EXPECT_EQ(c->size(), 10);
            EXPECT_EQ(c->clear(), 1);
            EXPECT_EQ(c->size(), 0);
            EXPECT_TRUE(c->first().isNull());
            EXPECT_EQ(c->compact(), 1);
        }
        // The C form of a hash set's add: an equal element found by the
        // function is not added again; none found, the element goes in.
        recorded = Recorded{};
        // Stays the target for the sorted set and the hash map below as well.
        recorded.wanted = e[1];
        const unsigned h1 = fvCompare::hashFvId(e[1]);
        EXPECT_EQ(hs->add(fpiHandle<fvObj>(e[1]), h1, recordingCompare, recordingCompare), 1);
        // The function finds the equal element in the bucket, so the second add answers 0 and the
        // size stays 1.
        EXPECT_EQ(hs->add(fpiHandle<fvObj>(e[1]), h1, recordingCompare, recordingCompare), 0);
        EXPECT_EQ(hs->size(), 1);
        EXPECT_EQ(hs->contains(fpiHandle<fvObj>(e[1])), 1);
        EXPECT_EQ(hs->remove(h1, recordingCompare), 1);
        EXPECT_EQ(hs->remove(h1, recordingCompare), 0);
        EXPECT_EQ(hs->isEmpty(), 1);
        // A sorted set's forms: the function alone selects.
        EXPECT_EQ(ts->add(fpiHandle<fvObj>(e[1]), recordingCompare), 1);
        EXPECT_EQ(ts->add(fpiHandle<fvObj>(e[1]), recordingCompare), 0);
        EXPECT_EQ(ts->add(fpiHandle<fvObj>(e[2]), nullptr), 1);  // the plain add
        // The function still looks for e[1], so e[2], added by the plain form, is left alone and
        // remains as the single element.
        EXPECT_EQ(ts->contains(recordingCompare), 1);
        EXPECT_EQ(ts->remove(recordingCompare), 1);
        EXPECT_EQ(ts->contains(recordingCompare), 0);
        EXPECT_EQ(ts->size(), 1);
        // A hash map's: put binds the key found, unbind answers its key.
        fpiHandle<fvHashMap> hm(new (anchor) fvHashMap(0, 0, none, none));
        EXPECT_TRUE(hm->put(fpiHandle<fvObj>(e[1]), fpiHandle<fvObj>(e[5]), h1, recordingCompare,
                            recordingCompare)
                        .isNull());
        // The key is already there, so the second put returns the earlier value e[5] and binds
        // e[6] without adding an entry.
        EXPECT_TRUE(same(hm->put(fpiHandle<fvObj>(e[1]), fpiHandle<fvObj>(e[6]), h1,
                                 recordingCompare, recordingCompare),
                         e[5]));
        EXPECT_EQ(hm->size(), 1);
        // unbind hands back the key it took out; when nothing matches, the identifier in the
        // answer is null.
        EXPECT_TRUE(same(hm->unbind(h1, recordingCompare).id(), e[1]));
        EXPECT_TRUE(hm->unbind(h1, recordingCompare).id().isNull());
        EXPECT_EQ(hm->size(), 0);
        hm.nullify();
        for (fpiHandle<fvCollection> &c : all) c.nullify();
        for (fvHandleBase *h : std::vector<fvHandleBase *>{&source, &hs, &ts, &tl})
            static_cast<fpiHandle<fvObj> *>(h)->nullify();
    }

    // ---- A sorted map against a model: random puts and removes, then
    // every key looked up and the walk compared, in both orders.
    for (int desc = 0; desc < 2; ++desc) {
        SCOPED_TRACE(desc ? "descending" : "ascending");
        fpiHandle<fvTreeMap> m(desc ? new (anchor) fvTreeMap(downwards, 0, none, none)
                                    : new (anchor) fvTreeMap(0, none, none));
        std::map<uint64_t, fvId> model;
        // Seeds 11 and 12 give the two passes different sequences that repeat from run to run.
        std::mt19937 random(11 + unsigned(desc));
        // With database and container in the upper half, plain numeric order of the words equals
        // the identifier order, so std::map sorts as the ascending tree does.
        auto word = [](const fvId &id) {
            return (uint64_t(fvcoDbOc(id)) << 32) | fvcoPageSlot(id);
        };
        for (int step = 0; step < 3000; ++step) {
            const fvId k = e[random() % kElements], v = e[random() % kElements];
            // About a third of the steps remove. With 300 keys and 3000 steps a key comes up ten
            // times on average, so keys are removed and put back repeatedly.
            if (random() % 3 == 0) {
                const int removed = m->remove(fpiHandle<fvObj>(k));
                // erase returns the number of keys removed, 0 or 1, which is what remove has to
                // answer.
                ASSERT_EQ(removed, int(model.erase(word(k)))) << step;
            } else {
                m->put(fpiHandle<fvObj>(k), fpiHandle<fvObj>(v));
                model[word(k)] = v;
            }
        }
        ASSERT_EQ(m->size(), int(model.size()));
        for (const fvId &k : e) {
            const auto found = model.find(word(k));
            if (found == model.end()) EXPECT_TRUE(m->get(fpiHandle<fvObj>(k)).isNull());
            else EXPECT_TRUE(same(m->get(fpiHandle<fvObj>(k)), found->second));
        }
        std::vector<fvId> expected;
        for (const auto &entry : model)
            expected.push_back(fvcoId(unsigned(entry.first >> 32), unsigned(entry.first)));
        // The model is ascending, so the pass with the descending comparator needs it reversed.
        if (desc) std::reverse(expected.begin(), expected.end());
        const std::vector<fvId> got = walk(m->keyIterator());
        // Equal sizes must be certain here, since std::equal reads got for as long as expected
        // lasts.
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin(), same));
        m.nullify();
    }

    // ---- Placement: made near a container, buckets and nodes go to the
    // first container until the setting's count, then to the second.
    {
        const fpiHandle<fvContObj> first(new ("co-first", 0, 0, 0, database) fvContObj);
        const fpiHandle<fvContObj> second(new ("co-second", 0, 0, 0, database) fvContObj);
        ASSERT_TRUE(first.isValid() && second.isValid()) << errors();
        fpiHandle<fvHashSet> spread(new (first) fvHashSet(16, 0, first, second));
        fpiHandle<fvTreeList> spreadList(new (first) fvTreeList(0, first, second));
        EXPECT_EQ(spread.id().oc, first.id().oc);
        {
            fpiHandle<fvCollectionAdmin> a(spread->administrator());
            ASSERT_EQ(a.open(fvcUpdate), 1);
            // Must be set before the elements go in, because the limit is applied as buckets are
            // created.
            a->maxBucketsPerContainer = 3;
            fpiHandle<fvCollectionAdmin> b(spreadList->administrator());
            ASSERT_EQ(b.open(fvcUpdate), 1);
            b->maxNodesPerContainer = 1;
        }
        for (int i = 0; i < 60; ++i) spread->add(fpiHandle<fvObj>(e[size_t(i)]));
        for (int i = 0; i < kElements; ++i) spreadList->add(fpiHandle<fvObj>(e[size_t(i)]));
        // Counts by container number. Empty places in the bucket array are skipped, as a bucket
        // may not have been created yet.
        std::map<uint16_t, int> buckets, nodes;
        for (unsigned i = 0; i < spread->buckets.size(); ++i)
            if (!spread->buckets[i].id.isNull()) buckets[spread->buckets[i].id.oc] += 1;
        for (unsigned i = 0; i < spreadList->nodes.size(); ++i)
            nodes[spreadList->nodes[i].id.oc] += 1;
        EXPECT_EQ(buckets[first.id().oc], 3);
        // 16 buckets less the 3 allowed in the first container. The number also requires that the
        // 60 elements reached each bucket.
        EXPECT_EQ(buckets[second.id().oc], 13);
        EXPECT_EQ(nodes[first.id().oc], 1);
        // 300 elements take more than two nodes, and the first container accepts one, so at least
        // two end up in the second.
        EXPECT_GE(nodes[second.id().oc], 2);
        // Deleting a collection takes its buckets and administrator along.
        const fvId bucket = spread->buckets[0].id, admin = spread->administrator();
        ASSERT_FALSE(bucket.isNull());
        ASSERT_EQ(spread.open(fvcUpdate), 1);
        fvHashSet *object = *spread;
        delete object;
        EXPECT_FALSE(bucket.isValid());
        EXPECT_FALSE(admin.isValid());
        // The collection does not own its elements: deleting it leaves them in place.
        EXPECT_TRUE(e[0].isValid());
        spreadList.nullify();
    }

    // Expected errors were checked and cleared along the way, so an entry found here was not
    // foreseen.
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
    // Saved under their index, so the reader can rebuild e in the same order and use the same
    // positions.
    for (int i = 0; i < kElements; ++i) ids["e" + std::to_string(i)] = e[size_t(i)];
    ASSERT_NO_FATAL_FAILURE(writeIds(ids));
    // The remaining handles are given up before the commit, which would otherwise leave them
    // holding objects of a finished transaction.
    for (fvHandleBase *h : std::vector<fvHandleBase *>{&anchor, &set, &evens, &up, &downwards,
                                                       &down, &noCmp, &hmap, &tmap, &list, &admin})
        static_cast<fpiHandle<fvObj> *>(h)->nullify();
    ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
}

FVTEST_CHILD_F(InNewProcess, CollectionsReadBack, schematest::kBootEnv) {
    ASSERT_NO_FATAL_FAILURE(boot(fomDBModeUpdate));
    // A null answer means that the registration queued when the library was loaded has run without
    // an error.
    EXPECT_EQ(ftmPendingInitError(), nullptr);
    std::vector<fvId> e;
    for (int i = 0; i < kElements; ++i) e.push_back(idValue("e" + std::to_string(i)));
    std::vector<fvId> sorted = e;
    std::sort(sorted.begin(), sorted.end(),
              [](const fvId &a, const fvId &b) { return fvCompare::compareFvId(a, b) < 0; });

    fpiHandle<fvHashSet> set(idValue("hashset"));
    ASSERT_EQ(set.open(fvcRead), 1) << errors();
    EXPECT_EQ(set->size(), 9);
    // What the writer left is 2, 4, ..., 18; element 0 is even too, but was removed there.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(set->contains(fpiHandle<fvObj>(e[size_t(i)])), i != 0 && i % 2 == 0) << i;

    fpiHandle<fvTreeSet> down(idValue("downset"));
    std::vector<fvId> walked = walk(down->iterator());
    ASSERT_EQ(walked.size(), size_t(kElements - 1));
    EXPECT_TRUE(same(walked.front(), sorted.back()));
    // With this comparison is_sorted rejects a smaller element followed by a larger one, so the
    // order set by the stored comparator must have survived.
    EXPECT_TRUE(std::is_sorted(walked.begin(), walked.end(), [](const fvId &a, const fvId &b) {
        return fvCompare::compareFvId(a, b) > 0;
    }));

    fpiHandle<fvHashMap> hmap(idValue("hashmap"));
    EXPECT_EQ(hmap->size(), kElements - 2);
    fpiHandle<fvTreeMap> tmap(idValue("treemap"));
    // Still full: the writer replaced and removed keys in the hash map only.
    EXPECT_EQ(tmap->size(), kElements);

    fpiHandle<fvTreeList> list(idValue("list"));
    EXPECT_EQ(list->size(), 101);
    EXPECT_TRUE(same(list->get(0), e[250]));
    EXPECT_TRUE(same(list->get(3), e[2]));

    fpiHandle<fvCollectionAdmin> admin(idValue("admin"));
    ASSERT_EQ(admin.open(fvcRead), 1) << errors();
    EXPECT_EQ(admin->maxBucketsPerContainer, 11u);
    EXPECT_EQ(admin->maxNodesPerContainer, 0u);
    EXPECT_EQ(admin->maxVArraysPerContainer, 4000000000u);
    EXPECT_TRUE(same(tmap->administrator(), admin.id()));

    EXPECT_THAT(numbers(), IsEmpty()) << errors();
    for (fvHandleBase *h : std::vector<fvHandleBase *>{&set, &down, &hmap, &tmap, &list, &admin})
        static_cast<fpiHandle<fvObj> *>(h)->nullify();
    ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
}

// Random puts (new keys and replaced values), look-ups and removals on a
// tree map, each checked against a std::map; the nodes split and empty
// many times over. Every few hundred steps the whole map is compared, with
// the tree's own arrays (node counts, last keys, node sizes), and once
// the transaction is committed halfway so that every node is reopened.
FVTEST_CHILD_F(InNewProcess, TreeMapAgainstAModel, schematest::kBootEnv) {
    ASSERT_NO_FATAL_FAILURE(boot(fomDBModeUpdate));
    fpiHandle<fvDBObj> database;
    database.setNumber(1);
    fpiHandle<fvjDate> anchor(new (database) fvjDate(0));
    ASSERT_TRUE(anchor.isValid()) << errors();
    // More keys than in the other tests, to get more nodes; at 6000 steps a key is drawn between
    // eight and nine times on average.
    constexpr int kKeys = 700, kSteps = 6000;
    std::vector<fvId> e;
    for (int i = 0; i < kKeys; ++i) {
        fpiHandle<fvjDate> h(new (anchor) fvjDate(i));
        e.push_back(h.id());
    }
    const auto before = [](const fvId &a, const fvId &b) {
        return fvCompare::compareFvId(a, b) < 0;
    };
    // Uses the library's own order, so a walk through the model can be compared with the tree key
    // by key.
    std::map<fvId, fvId, decltype(before)> model(before);
    const fpiHandle<fvContObj> none;
    fpiHandle<fvTreeMap> map(new (anchor) fvTreeMap(0, none, none));
    ASSERT_TRUE(map.isValid()) << errors();
    std::mt19937 random(11);

    // Returns nothing so that ASSERT can be used inside; callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    const auto wholeMapAgrees = [&](int step) {
        ASSERT_EQ(map->size(), int(model.size())) << "step " << step;
        std::vector<fvId> keys = walk(map->keyIterator());
        ASSERT_EQ(keys.size(), model.size()) << "step " << step;
        size_t i = 0;
        for (const auto &m : model) {
            ASSERT_TRUE(same(keys[i], m.first)) << "step " << step << " key " << i;
            ASSERT_TRUE(same(map->get(fpiHandle<fvObj>(m.first)), m.second)) << "step " << step;
            ++i;
        }
        // first is the position of a node's first key in the whole walk. With node counts of 60
        // and 50, for example, the last keys must be keys[59] and keys[109].
        unsigned counted = 0, first = 0;
        for (unsigned k = 0; k < map->nodes.size(); ++k) {
            const unsigned n = map->counts[k];
            // No node may stay behind empty, and none may grow beyond the default node size.
            ASSERT_TRUE(n >= 1 && n <= unsigned(fvcoDefaultNodeSize)) << "step " << step;
            // The tree keeps the last key of each node in an array beside the nodes; an insertion
            // or removal at a node's end must update it.
            ASSERT_TRUE(same(map->lasts[k].id, keys[first + n - 1])) << "step " << step;
            first += n;
            counted += n;
        }
        ASSERT_EQ(counted, model.size()) << "step " << step;
    };

    for (int step = 0; step < kSteps; ++step) {
        const fvId key = e[random() % kKeys];
        const auto at = model.find(key);
        // Copied before the operation, as put changes the model's entry. Null stands for an absent
        // key, which is also what put and get return for one.
        const fvId held = at == model.end() ? fvId{} : at->second;
        // Five in ten steps put, three look up and two remove, so the map grows for a while and
        // then levels off.
        const unsigned op = random() % 10;
        if (op < 5) {
            const fvId value = e[random() % kKeys];
            const fvId old = map->put(fpiHandle<fvObj>(key), fpiHandle<fvObj>(value));
            ASSERT_TRUE(same(old, held)) << "put, step " << step;
            model[key] = value;
        } else if (op < 8) {
            ASSERT_TRUE(same(map->get(fpiHandle<fvObj>(key)), held)) << "get, step " << step;
        } else {
            ASSERT_EQ(map->remove(fpiHandle<fvObj>(key)), at == model.end() ? 0 : 1)
                << "remove, step " << step;
            if (at != model.end()) model.erase(at);
        }
        // True at steps 499, 999 and so on, twelve times in all; comparing the whole map at each
        // step would be slow.
        if (step % 500 == 499) {
            ASSERT_NO_FATAL_FAILURE(wholeMapAgrees(step));
        }
        if (step == kSteps / 2) {
            // The object manager's commit leaves the handles as they are:
            // they are given up first and made again from the identifier.
            const fvId mapId = map.id();
            // The identifiers in e and the model are plain values and stay usable across the
            // commit; handles are not.
            map.nullify();
            anchor.nullify();
            ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
            ASSERT_NO_FATAL_FAILURE(boot(fomDBModeUpdate));
            // Assigning the identifier points the handle at the same map, whose nodes are then
            // opened anew. The anchor is not needed again, as no further objects are placed near
            // it.
            map = mapId;
        }
    }
    // Emptied to the last key: every node is deleted, and the map is empty.
    for (const auto &m : std::map<fvId, fvId, decltype(before)>(model))
        ASSERT_EQ(map->remove(fpiHandle<fvObj>(m.first)), 1) << errors();
    model.clear();
    // With an empty model the check also demands a size of 0, a walk without keys and node counts
    // that add up to 0.
    ASSERT_NO_FATAL_FAILURE(wholeMapAgrees(kSteps));
    EXPECT_EQ(map->nodes.size(), 0u);
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
    map.nullify();
    anchor.nullify();
    ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
}

}  // namespace
