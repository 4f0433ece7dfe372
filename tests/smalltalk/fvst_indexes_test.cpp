// Indexes, scans, variable-size arrays, persistent strings and the string
// hash through libfvst, bound by name as a virtual machine binds them, on
// StRec and fvSTString objects of the program's federation. What the key
// description stores hold is read by another process through the C++
// interface.
#include <string.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fvst_classes.h"

namespace {

using fvsttest::classes;
using fvsttest::dbOcOf;
using fvsttest::Errors;
using fvsttest::inspectStore;
using fvsttest::kSTStringClass;
using fvsttest::kSystemDb;
using fvsttest::StRec;

constexpr unsigned kFD = 1;
// A store as made: hashed (the storage manager keeps the hash setting 10
// as its flag), 5 initial pages, 10 percent growth.
const char kStoreSizes[] = "container hash 1 pages 5 growth 10";
constexpr unsigned kContainerClass = 1002;

// The tests' own databases, each with a container "box" of StRecs.
class Indexes : public fvsttest::InTransaction {
protected:
    // A new database of the name with a container "box" holding StRecs of
    // the keys (group key % 3); committed.
    void makeBox(const char *name, const std::vector<int32_t> &keys) {
        db = unsigned(FVST_BIND(stglueNewDB)(kFD, name, 0, 0, nullptr, nullptr, 1, 0, ctx));
        ASSERT_NE(db, 0u) << numbers(Errors::take());
        fvstHandle *dbScope = record();
        FVST_BIND(stglueSetHandleByDBID)(dbScope, db, ctx);
        box = record();
        ASSERT_EQ(
            FVST_BIND(stglueCreateContObj)(kContainerClass, dbScope, "box", 0, 0, 0, box, ctx), 1)
            << numbers(Errors::take());
        for (int32_t k : keys)
            newRec(k, k % 3, FVST_BIND(stglueGetHandleContainerNumber)(box, ctx));
        ASSERT_NO_FATAL_FAILURE(commitAndBegin());
    }

    // The keys of what the iterator delivers; the iterator is freed.
    std::multiset<int32_t> drain(void *itr) {
        std::multiset<int32_t> keys;
        if (itr == nullptr) return keys;
        fvstHandle *element = record();
        while (FVST_BIND(stglueNextIndexIterator)(itr, ctx) == 1) {
            FVST_BIND(stglueGetIndexIteratorHandle)(itr, element, ctx);
            const StRec *r = static_cast<const StRec *>(FVST_BIND(stglueGetObjPtr)(element, ctx));
            if (r != nullptr) keys.insert(r->key);
        }
        EXPECT_EQ(FVST_BIND(stglueDeleteIndexIterator)(itr, ctx), 1);
        return keys;
    }

    unsigned db = 0;
    fvstHandle *box = nullptr;
};

TEST_F(Indexes, DatabaseIndexesKeepTheirDescriptionsInTheDatabasesStore) {
    ASSERT_NO_FATAL_FAILURE(makeBox("stores", {1, 2, 3}));
    const std::string dbName = std::to_string(db);
    EXPECT_EQ(inspectStore(dbName, "fvDBKeyDescs"), std::vector<std::string>{"no container"});

    ASSERT_EQ(FVST_BIND(stglueCreateDBIndex)(db, "byKey", classes().rec, "key, group", 0, ctx), 1)
        << numbers(Errors::take());
    // Blanks and commas in any number separate names; empty names are none.
    ASSERT_EQ(FVST_BIND(stglueCreateContainerIndex)(box, "byGroup", classes().rec, " ,,group ,, ",
                                                    0, ctx),
              1)
        << numbers(Errors::take());
    EXPECT_EQ(FVST_BIND(stglueHasDBIndex)(db, "byKey", ctx), 1);
    EXPECT_EQ(FVST_BIND(stglueHasContainerIndex)(box, "byGroup", ctx), 1);
    EXPECT_TRUE(Errors::take().empty());
    ASSERT_NO_FATAL_FAILURE(commit());

    const std::string rec = std::to_string(classes().rec);
    const std::vector<std::string> store = inspectStore(dbName, "fvDBKeyDescs");
    ASSERT_FALSE(store.empty());
    EXPECT_EQ(store[0], kStoreSizes);
    EXPECT_EQ(std::multiset<std::string>(store.begin() + 1, store.end()),
              (std::multiset<std::string>{"desc byKey class " + rec + " fields key,group",
                                          "desc byGroup class " + rec + " fields group"}));
}

TEST_F(Indexes, TheFederationsIndexesLiveInFvFDRoots) {
    ASSERT_NO_FATAL_FAILURE(makeBox("federated", {}));
    EXPECT_EQ(inspectStore("FvFDRoots", "fvFDKeyDescs"), std::vector<std::string>{"no container"});
    ASSERT_EQ(FVST_BIND(stglueCreateFDIndex)(kFD, "fdKey", classes().rec, "key", 0, ctx), 1)
        << numbers(Errors::take());
    EXPECT_EQ(FVST_BIND(stglueHasFDIndex)(kFD, "fdKey", ctx), 1);
    ASSERT_NO_FATAL_FAILURE(commit());
    const std::vector<std::string> store = inspectStore("FvFDRoots", "fvFDKeyDescs");
    EXPECT_EQ(store, (std::vector<std::string>{kStoreSizes, "desc fdKey class " +
                                                                std::to_string(classes().rec) +
                                                                " fields key"}));
}

TEST_F(Indexes, AnIndexTheKernelRefusesLeavesNoDescriptionBehind) {
    ASSERT_NO_FATAL_FAILURE(makeBox("refusals", {4, 5}));
    ASSERT_EQ(FVST_BIND(stglueCreateDBIndex)(db, "first", classes().rec, "key", 0, ctx), 1);
    Errors::take();
    // A field list of separators only: the description has no key field,
    // and the kernel refuses to build its index (189).
    EXPECT_EQ(FVST_BIND(stglueCreateDBIndex)(db, "second", classes().rec, " , ", 0, ctx), 0);
    EXPECT_EQ(Errors::numbers(), std::vector<unsigned>{189});
    // A member the class does not have.
    EXPECT_EQ(FVST_BIND(stglueCreateDBIndex)(db, "third", classes().rec, "key nosuch", 0, ctx), 0);
    EXPECT_FALSE(Errors::take().empty());
    EXPECT_EQ(FVST_BIND(stglueHasDBIndex)(db, "second", ctx), 0);
    // A name the store holds already: the index would be unreachable by
    // its name.
    EXPECT_EQ(FVST_BIND(stglueCreateDBIndex)(db, "first", classes().rec, "group", 0, ctx), 0);
    EXPECT_FALSE(Errors::take().empty());
    // Missing arguments: 0 without a word.
    EXPECT_EQ(FVST_BIND(stglueCreateDBIndex)(db, "fourth", classes().rec, nullptr, 0, ctx), 0);
    EXPECT_EQ(FVST_BIND(stglueCreateDBIndex)(db, "fourth", 0, "key", 0, ctx), 0);
    EXPECT_EQ(FVST_BIND(stglueCreateDBIndex)(0x10000u, "fourth", classes().rec, "key", 0, ctx), 0);
    EXPECT_EQ(FVST_BIND(stglueCreateFDIndex)(0, "fourth", classes().rec, "key", 0, ctx), 0);
    EXPECT_EQ(
        FVST_BIND(stglueCreateContainerIndex)(nullptr, "fourth", classes().rec, "key", 0, ctx), 0);
    EXPECT_TRUE(Errors::take().empty());
    ASSERT_NO_FATAL_FAILURE(commit());
    const std::vector<std::string> store = inspectStore(std::to_string(db), "fvDBKeyDescs");
    ASSERT_EQ(store.size(), 2u);
    EXPECT_EQ(store[1], "desc first class " + std::to_string(classes().rec) + " fields key");
}

TEST_F(Indexes, HasAndDeleteMakeAMissingStoreAndFindOnlyNamedDescriptions) {
    ASSERT_NO_FATAL_FAILURE(makeBox("tests", {6}));
    EXPECT_EQ(FVST_BIND(stglueHasDBIndex)(db, "k", ctx), 0);
    EXPECT_EQ(FVST_BIND(stglueHasDBIndex)(db, "k", ctx), 0);
    FVST_BIND(stglueDeleteDBIndex)(db, "k", ctx);
    EXPECT_TRUE(Errors::take().empty());
    ASSERT_NO_FATAL_FAILURE(commitAndBegin());
    EXPECT_EQ(inspectStore(std::to_string(db), "fvDBKeyDescs"),
              std::vector<std::string>{kStoreSizes});

    ASSERT_EQ(FVST_BIND(stglueCreateContainerIndex)(box, "k", classes().rec, "key", 1, ctx), 1);
    EXPECT_EQ(FVST_BIND(stglueHasContainerIndex)(box, "k", ctx), 1);
    EXPECT_EQ(FVST_BIND(stglueHasDBIndex)(db, "k", ctx), 1);
    FVST_BIND(stglueDeleteContainerIndex)(box, "k", ctx);
    EXPECT_EQ(FVST_BIND(stglueHasDBIndex)(db, "k", ctx), 0);
    EXPECT_TRUE(Errors::take().empty());
    // The index went with its description: the same index can be made again.
    EXPECT_EQ(FVST_BIND(stglueCreateContainerIndex)(box, "k2", classes().rec, "key", 1, ctx), 1);
    ASSERT_NO_FATAL_FAILURE(commit());
    EXPECT_EQ(inspectStore(std::to_string(db), "fvDBKeyDescs").size(), 2u);
}

TEST_F(Indexes, PredicateScansFindTheSameObjectsWithIndexUseOnAndOff) {
    std::vector<int32_t> keys;
    for (int32_t k = 1000; k < 1030; ++k) keys.push_back(k);
    ASSERT_NO_FATAL_FAILURE(makeBox("scans", keys));
    ASSERT_EQ(FVST_BIND(stglueCreateContainerIndex)(box, "scanKey", classes().rec, "key", 0, ctx),
              1);
    ASSERT_EQ(FVST_BIND(stglueCreateDBIndex)(db, "scanGroup", classes().rec, "group, key", 0, ctx),
              1);
    ASSERT_NO_FATAL_FAILURE(commitAndBegin());

    const unsigned rec = classes().rec;
    const std::vector<std::pair<const char *, std::multiset<int32_t>>> predicates = {
        {"key >= 1000 AND key < 1004", {1000, 1001, 1002, 1003}},
        {"key >= 1027", {1027, 1028, 1029}},
        {"key == 1013", {1013}},
        {"key > 1020 AND group == 1", {1021, 1024, 1027}},
    };
    const std::vector<std::pair<const char *, std::function<void *(const char *)>>> scopes = {
        {"container",
         [&](const char *p) {
             return FVST_BIND(stglueInitScanContainerIndex)(box, rec, p, 0, 1, ctx);
         }},
        {"database",
         [&](const char *p) { return FVST_BIND(stglueInitScanDbIndex)(db, rec, p, 0, 1, ctx); }},
        {"federation",
         [&](const char *p) { return FVST_BIND(stglueInitScanFDIndex)(kFD, rec, p, 0, 1, ctx); }},
        {"federation, plain form",
         [&](const char *p) {
             FVST_BIND(fvSwitchThread)(ctx);
             return FVST_BIND(fsgInitScanFDIndex)(kFD, rec, p, 0, 1);
         }},
    };
    for (const auto &[predicate, expected] : predicates) {
        for (const auto &[scope, scan] : scopes) {
            for (int useIndex = 1; useIndex >= 0; --useIndex) {
                SCOPED_TRACE(std::string(predicate) + " over the " + scope +
                             (useIndex ? ", indexes used" : ", indexes not used"));
                FVST_BIND(stglueUseIndex)(useIndex, ctx);
                void *itr = scan(predicate);
                ASSERT_NE(itr, nullptr) << numbers(Errors::take());
                EXPECT_EQ(drain(itr), expected);
            }
        }
    }
    EXPECT_TRUE(Errors::take().empty());
    // Every object of the class in the federation, without a predicate.
    const std::multiset<int32_t> all = drain(FVST_BIND(stglueFDScanItrInitNew)(kFD, rec, 1, ctx));
    EXPECT_EQ(all.count(1013), 1u);
    EXPECT_GE(all.size(), keys.size());
    // A predicate that does not parse: no iterator, and the handler hears.
    EXPECT_EQ(FVST_BIND(stglueInitScanDbIndex)(db, rec, "key <<< 3", 0, 1, ctx), nullptr);
    EXPECT_FALSE(Errors::take().empty());
}

TEST_F(Indexes, AnElementTakenFromAnIteratorOutlivesIt) {
    ASSERT_NO_FATAL_FAILURE(makeBox("elements", {2001, 2002}));
    void *itr = FVST_BIND(stglueInitScanContainerIndex)(box, classes().rec, "key == 2002", 0, 1,
                                                        ctx);
    ASSERT_NE(itr, nullptr);
    ASSERT_EQ(FVST_BIND(stglueNextIndexIterator)(itr, ctx), 1);
    fvstHandle *element = record();
    EXPECT_EQ(FVST_BIND(stglueGetIndexIteratorHandle)(itr, element, ctx), 1);
    EXPECT_EQ(FVST_BIND(stglueNextIndexIterator)(itr, ctx), 0);
    EXPECT_EQ(FVST_BIND(stglueDeleteIndexIterator)(itr, ctx), 1);
    // The record holds its own reference to the element.
    ASSERT_EQ(element->handle.kind, 0);
    EXPECT_EQ(static_cast<const StRec *>(element->handle.data)->key, 2002);
    EXPECT_EQ(FVST_BIND(stglueGetObjOpenMode)(element, ctx), 1);
    EXPECT_EQ(FVST_BIND(stglueDeleteIndexIterator)(nullptr, ctx), 1);
    EXPECT_TRUE(Errors::take().empty());
}

TEST_F(Indexes, APredicateScanWalksTheTargetsOfAToManyAssociation) {
    fvstHandle *from = newRec(-1);
    for (int32_t k = 0; k < 10; ++k)
        ASSERT_EQ(FVST_BIND(stglueAddAssoc)(from, classes().links, newRec(k), ctx), 1);
    const unsigned rec = classes().rec;
    EXPECT_EQ(drain(FVST_BIND(stglueInitPredicateScanAssociation)(from, classes().links, rec,
                                                                  "key >= 7", 0, 1, ctx)),
              (std::multiset<int32_t>{7, 8, 9}));
    // From an identifier record, which is opened for read in place.
    fvstHandle *byId = record();
    FVST_BIND(stglueSetHandleOidByParts)
    (byId, FVST_BIND(stglueGetHandleContainerNumber)(from, ctx),
     FVST_BIND(stglueGetHandleObjectNumber)(from, ctx), ctx);
    EXPECT_EQ(drain(FVST_BIND(fsgInitPredicateScanAssociation)(byId, classes().links, rec,
                                                               "key < 2", 0, 1)),
              (std::multiset<int32_t>{0, 1}));
    EXPECT_EQ(byId->handle.kind, 0);
    EXPECT_TRUE(Errors::take().empty());
    // An identifier of nothing: 0 after the association error (106).
    fvstHandle *nothing = record();
    FVST_BIND(stglueSetHandleOidByParts)(nothing, dbOcOf(kSystemDb, 3), 900u << 16 | 1u, ctx);
    EXPECT_EQ(FVST_BIND(stglueInitPredicateScanAssociation)(nothing, classes().links, rec, "", 0, 1,
                                                            ctx),
              nullptr);
    const std::vector<unsigned> seen = Errors::numbers();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 106u);
}

// Index mode 3: indexes follow a changed key only when told. Mode 1:
// they follow at commit, and telling them changes nothing before.
// Makes a box of two objects with an index on key, changes the key 3002 of
// one to 3999 and asks for the object's index entries to be brought up to
// date: what an index scan then finds for 3999 and for 3002.
class UpdateIndexes : public Indexes {
public:
    void run(const char *dbName, std::multiset<int32_t> *newKey, std::multiset<int32_t> *oldKey) {
        ASSERT_NO_FATAL_FAILURE(makeBox(dbName, {3001, 3002}));
        ASSERT_EQ(
            FVST_BIND(stglueCreateContainerIndex)(box, "updated", classes().rec, "key", 0, ctx), 1);
        ASSERT_NO_FATAL_FAILURE(commitAndBegin());
        FVST_BIND(stglueUseIndex)(1, ctx);
        void *itr = FVST_BIND(stglueInitScanContainerIndex)(box, classes().rec, "key == 3002", 0, 2,
                                                            ctx);
        ASSERT_NE(itr, nullptr);
        ASSERT_EQ(FVST_BIND(stglueNextIndexIterator)(itr, ctx), 1);
        changed = record();
        FVST_BIND(stglueGetIndexIteratorHandle)(itr, changed, ctx);
        FVST_BIND(stglueDeleteIndexIterator)(itr, ctx);
        ASSERT_NE(FVST_BIND(stglueUpdateObj)(changed, ctx), 0);
        static_cast<StRec *>(changed->handle.data)->key = 3999;
        // Until the index hears of it, it holds the old key.
        EXPECT_EQ(find("key == 3999"), std::multiset<int32_t>{});
        FVST_BIND(stglueUpdateIndexes)
        (FVST_BIND(stglueGetHandleContainerNumber)(changed, ctx),
         FVST_BIND(stglueGetHandleObjectNumber)(changed, ctx), ctx);
        *newKey = find("key == 3999");
        *oldKey = find("key == 3002");
        EXPECT_TRUE(Errors::take().empty());
    }
    std::multiset<int32_t> find(const char *predicate) {
        return drain(
            FVST_BIND(stglueInitScanContainerIndex)(box, classes().rec, predicate, 0, 1, ctx));
    }
    fvstHandle *changed = nullptr;
};

class UpdateIndexesExplicit : public UpdateIndexes {
protected:
    int indexMode() const override { return 3; }
};

TEST_F(UpdateIndexesExplicit, ReKeyAChangedObjectAtOnce) {
    std::multiset<int32_t> newKey, oldKey;
    ASSERT_NO_FATAL_FAILURE(run("explicit", &newKey, &oldKey));
    EXPECT_EQ(newKey, std::multiset<int32_t>{3999});
    EXPECT_EQ(oldKey, std::multiset<int32_t>{});
}

TEST_F(UpdateIndexes, DoNothingOutsideExplicitMode) {
    std::multiset<int32_t> newKey, oldKey;
    ASSERT_NO_FATAL_FAILURE(run("atCommit", &newKey, &oldKey));
    // The index still holds 3002 only (whose object no longer matches).
    EXPECT_EQ(newKey, std::multiset<int32_t>{});
    // The commit brings the index up to date.
    ASSERT_NO_FATAL_FAILURE(commitAndBegin());
    EXPECT_EQ(find("key == 3999"), std::multiset<int32_t>{3999});
}

// ---- Arrays, strings and hashes -----------------------------------------------------------

using Arrays = fvsttest::InTransaction;

// The 32-bit elements from the address of element 0.
std::vector<int32_t> elements(const void *head, unsigned n) {
    const int32_t *e = static_cast<const int32_t *>(head);
    return e != nullptr ? std::vector<int32_t>(e, e + n) : std::vector<int32_t>{};
}

TEST_F(Arrays, GrowingZeroesTheAddedElementsAndShrinkingClearsNothing) {
    fvstHandle *h = newRec(1);
    void *values = data(h)->values;
    auto exists = FVST_BIND(stglueIsVArrayExist);
    EXPECT_EQ(exists(values, ctx), 0);
    // Nothing asked for on a missing array: nothing made, nothing said.
    EXPECT_EQ(FVST_BIND(stglueHandleVArray)(values, 0, 4, ctx), nullptr);
    EXPECT_EQ(exists(values, ctx), 0);
    EXPECT_TRUE(Errors::take().empty());

    int32_t *e = static_cast<int32_t *>(FVST_BIND(stglueNewVar)(values, 3, 4, ctx));
    ASSERT_NE(e, nullptr) << numbers(Errors::take());
    EXPECT_EQ(exists(values, ctx), 1);
    EXPECT_EQ(elements(e, 3), (std::vector<int32_t>{0, 0, 0}));
    e[0] = 7, e[1] = 8, e[2] = 9;
    e = static_cast<int32_t *>(FVST_BIND(stglueResizeVar)(values, 5, 4, ctx));
    EXPECT_EQ(elements(e, 5), (std::vector<int32_t>{7, 8, 9, 0, 0}));
    e[3] = 10, e[4] = 11;
    e = static_cast<int32_t *>(FVST_BIND(stglueResizeVar)(values, 2, 4, ctx));
    EXPECT_EQ(elements(e, 2), (std::vector<int32_t>{7, 8}));
    e = static_cast<int32_t *>(FVST_BIND(stglueHandleVArray)(values, 1, 4, ctx));
    EXPECT_EQ(elements(e, 1), (std::vector<int32_t>{7}));
    int existed = -1;
    e = static_cast<int32_t *>(FVST_BIND(stglueHandleVArray2)(values, 4, 4, &existed, ctx));
    EXPECT_EQ(existed, 1);
    EXPECT_EQ(elements(e, 4), (std::vector<int32_t>{7, 0, 0, 0}));
    EXPECT_EQ(FVST_BIND(stglueGetVArraySize)(values, ctx), 4u);
    EXPECT_EQ(FVST_BIND(stglueGetVar)(values, 3, 4, ctx), e);
    EXPECT_TRUE(Errors::take().empty());
    // Past the end: 0 with the C interface's bound error.
    EXPECT_EQ(FVST_BIND(stglueGetVar)(values, 4, 4, ctx), nullptr);
    EXPECT_EQ(Errors::numbers().size(), 1u);

    // A missing array made through the "2" form.
    fvstHandle *other = newRec(2);
    existed = -1;
    e = static_cast<int32_t *>(
        FVST_BIND(stglueHandleVArray2)(data(other)->values, 2, 4, &existed, ctx));
    EXPECT_EQ(existed, 0);
    EXPECT_EQ(elements(e, 2), (std::vector<int32_t>{0, 0}));

    // What was written is what a later transaction reads.
    ASSERT_NO_FATAL_FAILURE(commitAndBegin());
    const StRec *r = static_cast<const StRec *>(FVST_BIND(stglueGetObjPtr)(h, ctx));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(elements(FVST_BIND(stglueGetVar)(r->values, 0, 4, ctx), 4),
              (std::vector<int32_t>{7, 0, 0, 0}));
}

TEST_F(Arrays, ClearingChecksItsRange) {
    fvstHandle *h = newRec(1);
    void *values = data(h)->values;
    int32_t *e = static_cast<int32_t *>(FVST_BIND(stglueNewVar)(values, 4, 4, ctx));
    ASSERT_NE(e, nullptr);
    for (int i = 0; i < 4; ++i) e[i] = i + 1;
    FVST_BIND(stglueVArray_clear)(values, 4, 1, 2, ctx);
    EXPECT_EQ(elements(e, 4), (std::vector<int32_t>{1, 0, 0, 4}));
    EXPECT_TRUE(Errors::take().empty());

    const struct { int first, last; } outside[] = {{-1, 2}, {0, -1}, {0, 5}, {0, 4}, {4, 4}};
    for (const auto &c : outside) {
        SCOPED_TRACE(std::to_string(c.first) + " to " + std::to_string(c.last));
        e[3] = 4;
        FVST_BIND(stVArray_clear)(values, 4, c.first, c.last);
        const std::vector<unsigned> seen = Errors::numbers();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), unsigned(fvstErrStatus));
        EXPECT_EQ(e[3], 4);
    }
    FVST_BIND(stVArray_clear)(nullptr, 4, 0, 0);
    EXPECT_EQ(Errors::numbers(), std::vector<unsigned>{fvstErrNullPtr});
    // A new array of no elements: nothing made, and its empty range reported.
    fvstHandle *other = newRec(2);
    EXPECT_EQ(FVST_BIND(stglueNewVar)(data(other)->values, 0, 4, ctx), nullptr);
    EXPECT_EQ(Errors::numbers(), std::vector<unsigned>{fvstErrStatus});
    EXPECT_EQ(FVST_BIND(stglueIsVArrayExist)(data(other)->values, ctx), 0);
}

struct Words {
    unsigned dbOc, pageSlot;
};

// fvSTString as the Smalltalk side sees its data.
struct StString {
    void *vptr;
    uint64_t header;
    void *value;
};

TEST_F(Arrays, PersistentStringsAreResizedWrittenAndReadBack) {
    fvstHandle *h = record();
    ASSERT_NE(FVST_BIND(stglueCreateObj)(kSTStringClass, dbOcOf(kSystemDb, 0), 0, h, ctx), 0)
        << numbers(Errors::take());
    void *value = static_cast<StString *>(h->handle.data)->value;
    char *head = reinterpret_cast<char *>(1);
    EXPECT_EQ(FVST_BIND(stglueGetVString)(value, &head, ctx), 0);
    EXPECT_EQ(head, nullptr);
    EXPECT_EQ(FVST_BIND(stglueGetVStringNew)(value, ctx), nullptr);
    EXPECT_EQ(FVST_BIND(stglueGetFvSTString)(h, &head, ctx), 0);
    EXPECT_TRUE(Errors::take().empty());

    FVST_BIND(stglueResizeFvSTString)(h, &head, 5, ctx);
    ASSERT_NE(head, nullptr) << numbers(Errors::take());
    memcpy(head, "hello", 6);
    const Words w{FVST_BIND(stglueGetHandleContainerNumber)(h, ctx),
                  FVST_BIND(stglueGetHandleObjectNumber)(h, ctx)};
    ASSERT_NO_FATAL_FAILURE(commitAndBegin());

    // Read back through an identifier record, which is opened for read.
    fvstHandle *byId = record();
    FVST_BIND(stglueSetHandleOidByParts)(byId, w.dbOc, w.pageSlot, ctx);
    head = nullptr;
    EXPECT_EQ(FVST_BIND(stglueGetFvSTString)(byId, &head, ctx), 5);
    EXPECT_STREQ(head, "hello");
    // The entry read through a copy of the record, which stays as it was.
    EXPECT_EQ(byId->handle.kind, 1);
    const StString *s = static_cast<const StString *>(FVST_BIND(stglueGetObjPtr)(byId, ctx));
    ASSERT_NE(s, nullptr);
    value = s->value;
    EXPECT_EQ(FVST_BIND(stglueGetVString)(value, &head, ctx), 5);
    EXPECT_STREQ(head, "hello");
    EXPECT_STREQ(FVST_BIND(stglueGetVStringNew)(value, ctx), "hello");
    EXPECT_EQ(FVST_BIND(stglueIsKindOf)(kSTStringClass, w.dbOc, w.pageSlot, ctx), 1);
    FVST_BIND(stglueResizeFvSTString)(byId, &head, 0, ctx);
    EXPECT_EQ(head, nullptr);
    EXPECT_EQ(FVST_BIND(stglueGetFvSTString)(byId, &head, ctx), 0);
    EXPECT_TRUE(Errors::take().empty());
}

TEST_F(Arrays, StringEntriesLeaveObjectsTheyCannotUseAlone) {
    fvstHandle *nothing = record();
    FVST_BIND(stglueSetHandleOidByParts)(nothing, dbOcOf(kSystemDb, 3), 900u << 16 | 1u, ctx);
    fvstHandle *notAString = newRec(77);
    for (fvstHandle *h : {nothing, notAString}) {
        char *head = reinterpret_cast<char *>(&head);
        char *const before = head;
        EXPECT_EQ(FVST_BIND(stglueGetFvSTString)(h, &head, ctx), 0);
        FVST_BIND(stglueResizeFvSTString)(h, &head, 3, ctx);
        EXPECT_EQ(head, before);
        const std::vector<unsigned> seen = Errors::numbers();
        ASSERT_GE(seen.size(), 2u);
        EXPECT_EQ(seen.back(), unsigned(fvstErrStatus));
    }
    EXPECT_EQ(data(notAString)->key, 77);
    EXPECT_EQ(FVST_BIND(stglueIsVArrayExist)(data(notAString)->values, ctx), 0);
}

// The hash of an independent model: 64-bit arithmetic reduced modulo 2^32.
int32_t modelHash(const std::string &bytes) {
    int64_t h = 0;
    for (unsigned char c : bytes) {
        h = (h * 997 + int64_t(int8_t(c))) % 4294967296LL;
        if (h < 0) h += 4294967296LL;
    }
    int64_t v = h >= 2147483648LL ? h - 4294967296LL : h;
    if (v < 0 && v != -2147483648LL) v = -v;
    return int32_t(v);
}

TEST(StringHash, KnownValuesPrefixesAndTheModel) {
    auto hash = FVST_BIND(fsgStringHash);
    auto hashSized = FVST_BIND(fsgStringHashWithSize);
    const struct {
        const char *text;
        int32_t expected;
    } known[] = {{"", 0}, {"a", 97}, {"abc", 96516678}, {"\xff", 1}};
    for (const auto &k : known) EXPECT_EQ(hash(k.text), k.expected) << k.text;
    EXPECT_EQ(hashSized("abcdef", 2), hash("ab"));
    EXPECT_EQ(hashSized("abc", 0), 0);
    EXPECT_EQ(hashSized("abc", -4), 0);
    // Long texts wrap; every value is 0 or more, as the model's.
    const std::string texts[] = {"Smalltalk-80", "a much longer text whose hash wraps many times",
                                 "\x80\x81\xfe\xff", std::string(200, 'z')};
    for (const std::string &t : texts) {
        EXPECT_EQ(hash(t.c_str()), modelHash(t)) << t;
        EXPECT_EQ(hashSized(t.data(), int(t.size())), modelHash(t)) << t;
        EXPECT_GE(hash(t.c_str()), 0) << t;
    }
}

}  // namespace
