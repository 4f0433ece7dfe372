// Persistent collections and their iterators through libfvst, bound by name
// as a virtual machine binds them, on a federation whose schema holds the
// collection classes. The callbacks and comparison functions are plain C
// functions that record what reaches them; the collections' own members
// are read the way the Smalltalk side reads an open object's data.
#include <string.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "fvst_fixture.h"

namespace {

using fvsttest::Errors;

// Drives persistent collections and their iterators through entries bound by name, checking return
// values, callback traffic and signalled numbers together. The federation, the context and the
// bound entries are made once and shared, while a test's objects live in its own transaction. An
// identifier travels as two words, and many entries return one word and hand the other to a
// callback or a cell. What the callbacks receive gathers in file-wide vectors, so a test must
// clear them before it compares them exactly. Errors::take likewise hands over the signals so far
// and starts afresh.
constexpr unsigned kObjectClass = 1001;
constexpr unsigned kCompareClass = 9131;
constexpr unsigned kTreeSetClass = 9128;
constexpr unsigned kSystemDb = 1;

// An identifier as its two words.
struct Id {
    unsigned dbOc = 0, pageSlot = 0;
    bool operator==(const Id &o) const { return dbOc == o.dbOc && pageSlot == o.pageSlot; }
    // The dbOc word decides first and pageSlot only breaks ties, both unsigned. So {0x20000, 0}
    // comes after {0x1FFFF, 0xFFFFFFFF}, although its second word is smaller. The tests sort with
    // this operator and expect a set without a comparator to have the same order.
    bool operator<(const Id &o) const {
        return dbOc != o.dbOc ? dbOc < o.dbOc : pageSlot < o.pageSlot;
    }
};

// GoogleTest finds this function by argument-dependent lookup and uses it in failure messages. It
// splits both words at bit 16, so {0x10002, 0x30004} prints as #1-2-3-4.
void PrintTo(const Id &id, std::ostream *os) {
    *os << "#" << (id.dbOc >> 16) << "-" << (id.dbOc & 0xFFFF) << "-" << (id.pageSlot >> 16) << "-"
        << (id.pageSlot & 0xFFFF);
}

// What a collection object holds after the base object's words, and an
// administrator's settings, as an open object's data shows them.
struct CollectionData {
    // Raw object memory is cast to this struct, so the order and width of the fields must match
    // the stored layout. With 8-byte pointers the comparator pair starts at offset 16, the
    // administrator pair at 24 and the two container pairs at 32 and 40.
    void *vptr;
    uint64_t header;
    uint32_t comparatorDbOc, comparatorPageSlot;
    uint32_t adminDbOc, adminPageSlot;
    uint32_t firstContDbOc, firstContPageSlot;
    uint32_t secondContDbOc, secondContPageSlot;
};
// Reached through the administrator pair of a collection, not made by the tests themselves. The
// three settings are unsigned 32-bit words directly behind the base object's two members.
struct AdminData {
    void *vptr;
    uint64_t header;
    uint32_t maxBuckets, maxNodes, maxVArrays;
};
// The one struct here that the tests write through: comparator() sets descending in the open
// object it has just created.
struct CompareData {
    void *vptr;
    uint64_t header;
    uint32_t descending;
};

// ---- What the caller's functions saw ----

std::vector<unsigned> wordsSeen;
std::vector<Id> pairsSeen;
std::vector<Id> comparedWith;  // the stored elements a comparison was handed
// Counted to show that hashFunction is not called even where an entry is given it; the tests that
// look at it expect 0.
int hashCalls = 0;
Id wanted;                // the element the comparison looks for
// Must agree with the order of the sorted collection being searched, or compareWanted steers the
// search away from the element.
bool descending = false;  // the order of the collection searched

// Appends instead of overwriting, so a comparison with a one-element vector proves both the word
// and that there was exactly one call. The extern "C" linkage matches the plain C function
// pointers that the entries take.
extern "C" void wordCallback(unsigned word) { wordsSeen.push_back(word); }
extern "C" void pairCallback(unsigned dbOc, unsigned pageSlot) {
    pairsSeen.push_back({dbOc, pageSlot});
}
// The stored element's order before the wanted one, in identifier order
// (the words compare as the four numbers do).
extern "C" int compareWanted(unsigned dbOc, unsigned pageSlot) {
    const Id stored{dbOc, pageSlot};
    // Recorded before the result is worked out, so the vector lists every stored element the
    // search met, in order. Its size tells how much of a collection was examined.
    comparedWith.push_back(stored);
    const int order = stored == wanted ? 0 : (stored < wanted ? -1 : 1);
    // Negative means that the stored element lies before the wanted one. With a smaller stored
    // identifier the order is -1; in a descending collection that element lies behind the wanted
    // one, so the sign flips to 1. Equality stays 0 either way.
    return descending ? -order : order;
}
// The identifier is ignored and the answer is constant, because only the number of calls matters
// to the tests.
extern "C" int hashFunction(unsigned, unsigned) {
    ++hashCalls;
    return 0;
}

// Clears the records and also sets the order back to ascending, but leaves wanted as it was. A
// test that searches a descending set must therefore set descending after calling this.
void forget() {
    wordsSeen.clear();
    pairsSeen.clear();
    comparedWith.clear();
    hashCalls = 0;
    descending = false;
}

// The entries, bound by name.
struct Entries {
    // decltype does not evaluate its operand, so naming an entry here yields only its declared
    // type, and FVST_BIND supplies the address. A signature changed in the header thus changes the
    // member's type too, and calls that no longer fit fail to compile.
    decltype(&stglueInitThread) initThread = FVST_BIND(stglueInitThread);
    decltype(&stglueRegErrorHandler) regErrorHandler = FVST_BIND(stglueRegErrorHandler);
    decltype(&stglueNoLock) noLock = FVST_BIND(stglueNoLock);
    decltype(&stglueStartTrans) startTrans = FVST_BIND(stglueStartTrans);
    decltype(&stglueCommitTrans) commitTrans = FVST_BIND(stglueCommitTrans);
    decltype(&stglueAbortTrans) abortTrans = FVST_BIND(stglueAbortTrans);
    decltype(&stglueIsTransActive) isTransActive = FVST_BIND(stglueIsTransActive);
    decltype(&stglueNewFciHandle) newHandle = FVST_BIND(stglueNewFciHandle);
    decltype(&stglueDeleteFciHandle) deleteHandle = FVST_BIND(stglueDeleteFciHandle);
    decltype(&stglueCreateObj) createObj = FVST_BIND(stglueCreateObj);
    decltype(&stglueGetHandleContainerNumber) handleDbOc = FVST_BIND(
        stglueGetHandleContainerNumber);
    decltype(&stglueSetHandleOidByParts) setHandle = FVST_BIND(stglueSetHandleOidByParts);
    decltype(&stglueGetObjPtr) objPtr = FVST_BIND(stglueGetObjPtr);
    decltype(&stglueGetObjTypeN) typeN = FVST_BIND(stglueGetObjTypeN);
    decltype(&stglueIsObjValid) isValid = FVST_BIND(stglueIsObjValid);

    decltype(&stglueCreateTreeSet) createTreeSet = FVST_BIND(stglueCreateTreeSet);
    decltype(&stglueCreateTreeMap) createTreeMap = FVST_BIND(stglueCreateTreeMap);
    decltype(&stglueCreateHashSet) createHashSet = FVST_BIND(stglueCreateHashSet);
    decltype(&stglueCreateHashMap) createHashMap = FVST_BIND(stglueCreateHashMap);
    decltype(&stglueCreateList) createList = FVST_BIND(stglueCreateList);
    decltype(&stglueTreeAdd) add = FVST_BIND(stglueTreeAdd);
    decltype(&stglueCollectionRemove) remove = FVST_BIND(stglueCollectionRemove);
    decltype(&stglueTreeIncludes) includes = FVST_BIND(stglueTreeIncludes);
    decltype(&stglueHashSetIncludes) hashIncludes = FVST_BIND(stglueHashSetIncludes);
    decltype(&stglueTreeSize) size = FVST_BIND(stglueTreeSize);
    decltype(&stglueTreeAddAll) addAll = FVST_BIND(stglueTreeAddAll);
    decltype(&stglueCollectionClear) clear = FVST_BIND(stglueCollectionClear);
    decltype(&stglueCollectionRemoveAllDeleted) removeAllDeleted = FVST_BIND(
        stglueCollectionRemoveAllDeleted);
    decltype(&stglueCollectionRefresh) refresh = FVST_BIND(stglueCollectionRefresh);
    decltype(&stglueTreeAt) at = FVST_BIND(stglueTreeAt);
    decltype(&stglueTreeIndexOf) indexOf = FVST_BIND(stglueTreeIndexOf);
    decltype(&stglueTreeLastIndexOf) lastIndexOf = FVST_BIND(stglueTreeLastIndexOf);
    decltype(&stglueTreeComparator) comparator = FVST_BIND(stglueTreeComparator);
    decltype(&stglueTreeCompact) compact = FVST_BIND(stglueTreeCompact);
    decltype(&stglueTreeInsertBefore) insertBefore = FVST_BIND(stglueTreeInsertBefore);
    decltype(&stglueTreeAtPut) atPut = FVST_BIND(stglueTreeAtPut);
    decltype(&stglueTreeListAddAllBeforeIndex) addAllBefore = FVST_BIND(
        stglueTreeListAddAllBeforeIndex);
    decltype(&stglueTreeListRemoveRange) removeRange = FVST_BIND(stglueTreeListRemoveRange);
    decltype(&stglueTreeBind) treeBind = FVST_BIND(stglueTreeBind);
    decltype(&stglueHashBind) hashBind = FVST_BIND(stglueHashBind);
    decltype(&stglueTreeLookup) treeLookup = FVST_BIND(stglueTreeLookup);
    decltype(&stglueHashLookup) hashLookup = FVST_BIND(stglueHashLookup);
    decltype(&stglueTreeLookup2) treeLookup2 = FVST_BIND(stglueTreeLookup2);
    decltype(&stglueHashLookup2) hashLookup2 = FVST_BIND(stglueHashLookup2);
    decltype(&stglueHashMapRemoveKey) removeKey = FVST_BIND(stglueHashMapRemoveKey);
    decltype(&stglueTreeSetAdd) treeSetAdd = FVST_BIND(stglueTreeSetAdd);
    decltype(&stglueHashAdd) hashAdd = FVST_BIND(stglueHashAdd);
    decltype(&stglueTreeIncludes2) includes2 = FVST_BIND(stglueTreeIncludes2);
    decltype(&stglueHashSetIncludes2) hashIncludes2 = FVST_BIND(stglueHashSetIncludes2);
    decltype(&stglueTreeSetRemove) treeSetRemove = FVST_BIND(stglueTreeSetRemove);
    decltype(&stglueHashSetRemove) hashSetRemove = FVST_BIND(stglueHashSetRemove);
    decltype(&stglueMaxBucketsPerContainer) maxBuckets = FVST_BIND(stglueMaxBucketsPerContainer);
    decltype(&stglueMaxNodesPerContainer) maxNodes = FVST_BIND(stglueMaxNodesPerContainer);
    decltype(&stglueMaxVArraysPerContainer) maxVArrays = FVST_BIND(stglueMaxVArraysPerContainer);
    decltype(&stglueCompareFvId) compareFvId = FVST_BIND(stglueCompareFvId);
    decltype(&stglueHashFvId) hashFvId = FVST_BIND(stglueHashFvId);
    decltype(&stglueFvDelete) fvDelete = FVST_BIND(stglueFvDelete);

    decltype(&stglueIterator) iterator = FVST_BIND(stglueIterator);
    decltype(&stglueKeyIterator) keyIterator = FVST_BIND(stglueKeyIterator);
    decltype(&stglueValueIterator) valueIterator = FVST_BIND(stglueValueIterator);
    decltype(&stglueTreeIteratorNext) next = FVST_BIND(stglueTreeIteratorNext);
    decltype(&stglueTreeIteratorNextX) nextX = FVST_BIND(stglueTreeIteratorNextX);
    decltype(&stglueTreeIteratorPrevious) previous = FVST_BIND(stglueTreeIteratorPrevious);
    decltype(&stglueTreeIteratorCurrent) current = FVST_BIND(stglueTreeIteratorCurrent);
    decltype(&stglueTreeIteratorCurrentValue) currentValue = FVST_BIND(
        stglueTreeIteratorCurrentValue);
    decltype(&stglueTreeIteratorAt) itAt = FVST_BIND(stglueTreeIteratorAt);
    decltype(&stglueCollectionIteratorCurrentIndex) currentIndex = FVST_BIND(
        stglueCollectionIteratorCurrentIndex);
    decltype(&stglueTreeIteratorHasNext) hasNext = FVST_BIND(stglueTreeIteratorHasNext);
    decltype(&stglueTreeIteratorHasPrevious) hasPrevious = FVST_BIND(stglueTreeIteratorHasPrevious);
    decltype(&stglueCollectionIteratorGoTo) goTo = FVST_BIND(stglueCollectionIteratorGoTo);
    decltype(&stglueCollectionIteratorGoTo2) goTo2 = FVST_BIND(stglueCollectionIteratorGoTo2);
    decltype(&stglueCollectionIteratorMoveCurrentTo) moveCurrentTo = FVST_BIND(
        stglueCollectionIteratorMoveCurrentTo);
    decltype(&stglueTreeIteratorRemove) itRemove = FVST_BIND(stglueTreeIteratorRemove);
    decltype(&stglueTreeIteratorSet) itSet = FVST_BIND(stglueTreeIteratorSet);
    decltype(&stglueTreeIteratorFinalize) finalize = FVST_BIND(stglueTreeIteratorFinalize);
};

Entries &st() {
    // Binding happens at the first call, not during static initialisation. The object is not
    // deleted, so the pointers stay usable until the program ends.
    static Entries *entries = new Entries;
    return *entries;
}

// The program's federation, made once.
struct Federation {
    fvsttest::TempDir dir;
    std::string boot;
};
Federation &federation() {
    // The initialiser of a function-local static runs once, so the helper program runs at the
    // first use and later tests get the same directory and boot file. The object is not deleted,
    // so no destructor of dir runs while tests still need the federation.
    static Federation *made = [] {
        auto *f = new Federation;
        std::string out;
        EXPECT_EQ(fvsttest::run(std::string(FVST_MAKE_CO_FEDERATION) + " " + f->dir.path(), &out),
                  0)
            << out;
        f->boot = f->dir.file("st.boot");
        return f;
    }();
    return *made;
}

// Keeps the order of signalling, so that a test can compare a whole sequence of refusals with a
// literal list.
std::vector<unsigned> numbersOf(const std::vector<fvsttest::Signalled> &seen) {
    std::vector<unsigned> out;
    for (const auto &s : seen) out.push_back(s.number);
    return out;
}

// Each test in a transaction of the program's context, aborted at its end
// unless it committed.
class SmalltalkCollections : public ::testing::Test {
protected:
    // One context serves all tests of the fixture. initThread must come first, since the handler
    // registration and the lock setting both take the context it returns.
    static void *context() {
        static void *ctx = [] {
            void *c = st().initThread(64, 200, 4000);
            st().regErrorHandler(&fvsttest::recordError, c);
            st().noLock(c);
            return c;
        }();
        return ctx;
    }
    void SetUp() override {
        ASSERT_FALSE(federation().boot.empty());
        ctx = context();
        ASSERT_NO_FATAL_FAILURE(begin());
        // Signals and callback records are dropped last, once the transaction has begun, so that a
        // test starts with nothing left over from the set-up or from the test before it.
        Errors::take();
        forget();
    }
    void TearDown() override {
        // Records are deleted before the transaction ends, as they may still hold its objects
        // open.
        for (fvstHandle *h : records) st().deleteHandle(h, ctx);
        records.clear();
        // A test can arrive here without a transaction, for example when commitAndBegin committed
        // but could not begin again, so the abort depends on the answer.
        if (st().isTransActive(ctx) == 1) st().abortTrans(&cell, ctx);
        Errors::take();
    }
    void begin() {
        // A fatal check inside a helper leaves only the helper, not the test. Callers therefore
        // wrap begin in ASSERT_NO_FATAL_FAILURE, which stops them from going on without a
        // transaction.
        ASSERT_GT(st().startTrans(&cell, 0, 0, 2, federation().boot.c_str(), 0, ctx), 0)
            << ::testing::PrintToString(numbersOf(Errors::take()));
    }
    // All records go before the commit, so handles from record() and pointers from dataOf() must
    // not be used afterwards. Identifiers are plain words and remain good, which is how the tests
    // find their objects again.
    void commitAndBegin() {
        for (fvstHandle *h : records) st().deleteHandle(h, ctx);
        records.clear();
        ASSERT_EQ(st().commitTrans(&cell, ctx), 1);
        ASSERT_NO_FATAL_FAILURE(begin());
    }
    // The fixture owns the handle: it is deleted in commitAndBegin or TearDown, and a test must
    // not delete it itself.
    fvstHandle *record() {
        fvstHandle *h = st().newHandle(ctx);
        records.push_back(h);
        return h;
    }
    // A new object of the class in the system database's default
    // container; its data when data is given.
    Id object(unsigned type = kObjectClass, void **data = nullptr) {
        fvstHandle *h = record();
        // kSystemDb << 16 is 0x10000, database 1 with container number 0, which asks for the
        // default container. The call returns the pageSlot word alone, so the dbOc word is read
        // back from the handle below instead of being taken from the request.
        const unsigned pageSlot = st().createObj(type, kSystemDb << 16, 0, h, ctx);
        EXPECT_NE(pageSlot, 0u) << ::testing::PrintToString(numbersOf(Errors::take()));
        // The pointer leads into the open object and lasts only as long as its record. It is null
        // when the handle's kind is not 0, so callers have to test it.
        if (data != nullptr) *data = h->handle.kind == 0 ? h->handle.data : nullptr;
        return {st().handleDbOc(h, ctx), pageSlot};
    }
    // The identifiers come back in order of creation, which is not promised to be identifier
    // order; tests that depend on positions sort them first.
    std::vector<Id> objects(int n) {
        std::vector<Id> out;
        for (int i = 0; i < n; ++i) out.push_back(object());
        return out;
    }
    // A comparator that orders by identifier, descending when asked.
    Id comparator(bool down) {
        void *data = nullptr;
        const Id id = object(kCompareClass, &data);
        // Writes straight into the object that createObj has just left open, with no separate
        // update call.
        if (data != nullptr) static_cast<CompareData *>(data)->descending = down ? 1 : 0;
        return id;
    }
    // An object's data, opened for read in a record of its own.
    template <class T> const T *dataOf(const Id &id) {
        // The record is kept in records rather than released here, because the pointer returned
        // refers to the object it holds open. It ends with the next commitAndBegin or with the
        // test.
        fvstHandle *h = record();
        st().setHandle(h, id.dbOc, id.pageSlot, ctx);
        return static_cast<const T *>(st().objPtr(h, ctx));
    }
    // New collections near near; their full identifiers.
    Id treeSet(const Id &near, Id cmp = {}) {
        // The create call gives only a pageSlot word, and the new set shares the dbOc word of
        // near. After a refusal the result is {near.dbOc, 0}, so it is the second word that shows
        // the failure. The default cmp of {0, 0} means no comparator.
        return {near.dbOc, st().createTreeSet(near.dbOc, near.pageSlot, cmp.dbOc, cmp.pageSlot, 0,
                                              0, 0, 0, 0, ctx)};
    }
    Id treeMap(const Id &near, Id cmp = {}) {
        return {near.dbOc, st().createTreeMap(near.dbOc, near.pageSlot, cmp.dbOc, cmp.pageSlot, 0,
                                              0, 0, 0, 0, ctx)};
    }
    // A bucket count of 0 leaves the choice to the library; a small count lets a test force
    // elements into the same bucket.
    Id hashSet(const Id &near, int buckets = 0) {
        return {near.dbOc,
                st().createHashSet(near.dbOc, near.pageSlot, 0, 0, buckets, 0, 0, 0, 0, 0, ctx)};
    }
    Id hashMap(const Id &near, int buckets = 0) {
        return {near.dbOc,
                st().createHashMap(near.dbOc, near.pageSlot, 0, 0, buckets, 0, 0, 0, 0, 0, ctx)};
    }
    Id list(const Id &near) {
        return {near.dbOc, st().createList(near.dbOc, near.pageSlot, 0, 0, 0, 0, 0, ctx)};
    }
    // Every element of a collection through a fresh iterator, walked with
    // the word-callback form.
    std::vector<Id> walk(void *it) {
        // Takes over the iterator and finalizes it, so the caller must not use it again. The walk
        // also wipes wordsSeen, so anything a test still wants from there has to be compared
        // beforehand.
        std::vector<Id> out;
        while (st().hasNext(it, ctx) == 1) {
            wordsSeen.clear();
            const unsigned dbOc = st().next(it, &wordCallback, ctx);
            EXPECT_EQ(wordsSeen.size(), 1u);
            // If the callback did not run, a 0 goes into the result instead of reading an empty
            // vector. The failure is then reported by the size check and by the caller's
            // comparison.
            out.push_back({dbOc, wordsSeen.empty() ? 0 : wordsSeen[0]});
        }
        st().finalize(it, ctx);
        wordsSeen.clear();
        return out;
    }
    std::vector<Id> elementsOf(const Id &coll) {
        return walk(st().iterator(coll.dbOc, coll.pageSlot, ctx));
    }
    // Joins the returned dbOc word and the callback's pageSlot word into one identifier. An index
    // out of range gives {0, 0}, and wordsSeen is empty again afterwards.
    Id atIndex(const Id &coll, int index) {
        wordsSeen.clear();
        const unsigned dbOc = st().at(coll.dbOc, coll.pageSlot, index, &wordCallback, ctx);
        const Id id{dbOc, wordsSeen.empty() ? 0 : wordsSeen.back()};
        wordsSeen.clear();
        return id;
    }

    void *ctx = nullptr;
    int32_t cell = 0;
    std::vector<fvstHandle *> records;
};

// ---- Creation ----

TEST_F(SmalltalkCollections,
       CreationReturnsThePageSlotWordAndPicksTheConstructorByTheComparatorsSlot) {
    const Id near = object();
    // cmp (5, 0): no comparator; (0, 7): the comparator #0-0-0-7, taken as
    // it is; a real comparator object: its identifier.
    const Id realCmp = comparator(true);
    // The pageSlot word of cmp alone decides whether there is a comparator. {5, 0} is dropped and
    // reads back as {0, 0}, although its dbOc word is set, while {0, 7} is kept, although its dbOc
    // word is 0.
    const struct {
        Id cmp;
        Id expected;
    } cases[] = {{{5, 0}, {0, 0}}, {{0, 7}, {0, 7}}, {realCmp, realCmp}, {{0, 0}, {0, 0}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.cmp));
        const unsigned pageSlot = st().createTreeSet(near.dbOc, near.pageSlot, c.cmp.dbOc,
                                                     c.cmp.pageSlot, 0, 0, 0, 0, 0, ctx);
        ASSERT_NE(pageSlot, 0u);
        // The result is the pageSlot word alone: the new set lies beside
        // near, whose dbOc word names it with the result.
        const Id set{near.dbOc, pageSlot};
        EXPECT_NE(pageSlot, near.dbOc);
        fvstHandle *h = record();
        st().setHandle(h, set.dbOc, set.pageSlot, ctx);
        EXPECT_EQ(st().typeN(h, ctx), kTreeSetClass);
        // Clears wordsSeen so that the comparison below sees just the one word from this
        // comparator call.
        forget();
        const unsigned dbOc = st().comparator(set.dbOc, set.pageSlot, &wordCallback, ctx);
        EXPECT_EQ(dbOc, c.expected.dbOc);
        EXPECT_EQ(wordsSeen, std::vector<unsigned>{c.expected.pageSlot});
    }
    EXPECT_TRUE(Errors::take().empty());

    // The other classes answer their pageSlot words the same way.
    const Id made[] = {treeMap(near, {0, 7}), hashSet(near, 3), hashMap(near, 0), list(near)};
    // Listed in the order of made: tree map, hash set, hash map, list. The two arrays are walked
    // with one index and must stay in step.
    const unsigned types[] = {9129, 9125, 9126, 9130};
    for (size_t i = 0; i < 4; ++i) {
        fvstHandle *h = record();
        st().setHandle(h, made[i].dbOc, made[i].pageSlot, ctx);
        EXPECT_EQ(st().typeN(h, ctx), types[i]) << i;
    }
    EXPECT_TRUE(Errors::take().empty());

    // An existing object of another class given as the comparator: nothing
    // is made (its "order" would be read from that object), 9158.
    const unsigned refused[] = {
        st().createTreeSet(near.dbOc, near.pageSlot, near.dbOc, near.pageSlot, 0, 0, 0, 0, 0, ctx),
        st().createTreeMap(near.dbOc, near.pageSlot, near.dbOc, near.pageSlot, 0, 0, 0, 0, 0, ctx),
        st().createHashSet(near.dbOc, near.pageSlot, near.dbOc, near.pageSlot, 0, 0, 0, 0, 0, 0,
                           ctx),
        st().createHashMap(near.dbOc, near.pageSlot, near.dbOc, near.pageSlot, 0, 0, 0, 0, 0, 0,
                           ctx)};
    for (unsigned r : refused) EXPECT_EQ(r, 0u);
    // Parentheses matter here: vector(4, 9158) holds four copies of 9158, one for each refused
    // creation. With braces it would hold the two numbers 4 and 9158.
    EXPECT_EQ(numbersOf(Errors::take()), std::vector<unsigned>(4, 9158));
}

TEST_F(SmalltalkCollections, ContainerPairsAreTakenOnlyWithADbOcWord) {
    const Id near = object();
    const unsigned container = near.dbOc;  // the default container of the elements
    // Here the dbOc word decides, the opposite of the comparator's rule. {0, 0x12345} is stored as
    // {0, 0}, while {container, 0} is kept with its zero second word. The second and third rows
    // give only one usable pair each, to show that the two pairs are judged separately.
    const struct {
        Id a, b;
        Id expectA, expectB;
    } cases[] = {
        {{0, 0x12345}, {0, 7}, {0, 0}, {0, 0}},
        {{container, 0}, {0, 9}, {container, 0}, {0, 0}},
        {{0, 3}, {container, 0}, {0, 0}, {container, 0}},
    };
    for (const auto &c : cases) {
        // The three creation entries take the container pairs at different positions: the hash map
        // has an extra bucket argument and the list has no comparator pair. Making all three from
        // the same case catches arguments passed on in the wrong place.
        const unsigned made[] = {st().createTreeSet(near.dbOc, near.pageSlot, 0, 0, 0, c.a.dbOc,
                                                    c.a.pageSlot, c.b.dbOc, c.b.pageSlot, ctx),
                                 st().createHashMap(near.dbOc, near.pageSlot, 0, 0, 5, 0, c.a.dbOc,
                                                    c.a.pageSlot, c.b.dbOc, c.b.pageSlot, ctx),
                                 st().createList(near.dbOc, near.pageSlot, 0, c.a.dbOc,
                                                 c.a.pageSlot, c.b.dbOc, c.b.pageSlot, ctx)};
        for (unsigned pageSlot : made) {
            // A tree set, a hash map and a list are all read through the same struct, so this also
            // relies on their sharing the leading fields.
            const CollectionData *d = dataOf<CollectionData>({near.dbOc, pageSlot});
            ASSERT_NE(d, nullptr);
            EXPECT_EQ((Id{d->firstContDbOc, d->firstContPageSlot}), c.expectA);
            EXPECT_EQ((Id{d->secondContDbOc, d->secondContPageSlot}), c.expectB);
        }
    }
    EXPECT_TRUE(Errors::take().empty());
}

// The tree map is given the comparator {0, 7} and the other calls none, so the refusal is seen
// both with and without one.
TEST_F(SmalltalkCollections, CreationThatCannotBePlacedReturnsZeroAndMakesNothing) {
    // Near the null identifier nothing persistent can be made: 0, the
    // kernel's refusal signalled, and the same for every class.
    const unsigned made[] = {
        st().createTreeSet(0, 0, 0, 0, 0, 0, 0, 0, 0, ctx),
        st().createTreeMap(0, 0, 0, 7, 0, 0, 0, 0, 0, ctx),
        st().createHashSet(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ctx),
        st().createHashMap(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ctx),
        st().createList(0, 0, 0, 0, 0, 0, 0, ctx),
    };
    for (unsigned m : made) EXPECT_EQ(m, 0u);
    const std::vector<unsigned> seen = numbersOf(Errors::take());
    // One signal for each of the five creations: a refused creation must not signal a second time
    // on its way out.
    EXPECT_EQ(seen.size(), 5u);
    for (unsigned n : seen) EXPECT_LT(n, 9000u);  // the kernel's, none of the library's
}

TEST_F(SmalltalkCollections, HashCollectionsWithNoBucketCountTakeTheLibrarysDefault) {
    const Id near = object();
    const std::vector<Id> e = objects(40);
    // The same 40 elements go into a set with the default bucket count and into one with a single
    // bucket, so that the two can be compared by the number of elements a search meets.
    const Id sets[] = {hashSet(near, 0), hashSet(near, 1)};
    for (const Id &s : sets) {
        for (const Id &x : e) EXPECT_EQ(st().add(s.dbOc, s.pageSlot, x.dbOc, x.pageSlot, ctx), 1);
        EXPECT_EQ(st().size(s.dbOc, s.pageSlot, ctx), 40);
        for (const Id &x : e)
            EXPECT_EQ(st().hashIncludes(s.dbOc, s.pageSlot, x.dbOc, x.pageSlot, ctx), 1);
    }
    // The default spreads elements over many buckets, one bucket holds all:
    // a comparison in the bucket of an element's hash meets few of them.
    wanted = e[17];
    // The plain add files an element by this hash, so a look-up by value must pass the same one to
    // reach the right bucket.
    const unsigned h = unsigned(st().hashFvId(wanted.dbOc, wanted.pageSlot, ctx));
    EXPECT_EQ(st().hashIncludes2(sets[0].dbOc, sets[0].pageSlot, h, &compareWanted, ctx), 1);
    EXPECT_LT(comparedWith.size(), 5u);
    // The count has to start again from zero, or the comparisons made in the first set would help
    // the second pass its lower bound.
    comparedWith.clear();
    EXPECT_EQ(st().hashIncludes2(sets[1].dbOc, sets[1].pageSlot, h, &compareWanted, ctx), 1);
    EXPECT_GT(comparedWith.size(), 5u);
    EXPECT_TRUE(Errors::take().empty());
}

// ---- Sets, sorted sets and their operations ----

TEST_F(SmalltalkCollections, SortedSetsKeepIdentifierOrderOrTheirComparatorsAndSurviveCommit) {
    const Id near = object();
    std::vector<Id> e = objects(300);  // more than two tree nodes
    std::vector<Id> shuffled = e;
    std::reverse(shuffled.begin(), shuffled.end());
    // After the reversal the order is e[299] down to e[0]. The rotation makes it start at e[198],
    // run down to e[0] and then go on from e[299] to e[199]. Neither set is thus filled simply in
    // its own order.
    std::rotate(shuffled.begin(), shuffled.begin() + 101, shuffled.end());
    const Id up = treeSet(near), down = treeSet(near, comparator(true));
    for (const Id &x : shuffled) {
        ASSERT_EQ(st().add(up.dbOc, up.pageSlot, x.dbOc, x.pageSlot, ctx), 1);
        ASSERT_EQ(st().add(down.dbOc, down.pageSlot, x.dbOc, x.pageSlot, ctx), 1);
    }
    EXPECT_EQ(st().add(up.dbOc, up.pageSlot, e[4].dbOc, e[4].pageSlot, ctx), 0);  // already in
    // The checks below run in a new transaction, so they read what the commit stored. The sets are
    // named by identifier from here on, since every handle is gone.
    ASSERT_NO_FATAL_FAILURE(commitAndBegin());

    // From here e[i] stands at index i in up and at index 299 - i in down. The index checks below
    // depend on this sort.
    std::sort(e.begin(), e.end());
    EXPECT_EQ(elementsOf(up), e);
    EXPECT_EQ(elementsOf(down), std::vector<Id>(e.rbegin(), e.rend()));
    EXPECT_EQ(st().size(up.dbOc, up.pageSlot, ctx), 300);
    EXPECT_EQ(atIndex(up, 150), e[150]);
    EXPECT_EQ(atIndex(down, 0), e[299]);
    EXPECT_EQ(st().indexOf(up.dbOc, up.pageSlot, e[77].dbOc, e[77].pageSlot, 0, ctx), 77);
    // The search starts at the last index, 299, and goes backwards. In the descending set e[77] is
    // at 299 - 77 = 222.
    EXPECT_EQ(st().lastIndexOf(down.dbOc, down.pageSlot, e[77].dbOc, e[77].pageSlot, 299, ctx),
              222);
    EXPECT_EQ(st().includes(up.dbOc, up.pageSlot, e[5].dbOc, e[5].pageSlot, ctx), 1);
    EXPECT_EQ(st().remove(up.dbOc, up.pageSlot, e[5].dbOc, e[5].pageSlot, ctx), 1);
    EXPECT_EQ(st().remove(up.dbOc, up.pageSlot, e[5].dbOc, e[5].pageSlot, ctx), 0);
    EXPECT_EQ(st().includes(up.dbOc, up.pageSlot, e[5].dbOc, e[5].pageSlot, ctx), 0);
    EXPECT_EQ(st().size(up.dbOc, up.pageSlot, ctx), 299);

    // The comparison forms: the function alone selects, and a sorted set
    // searches rather than walks.
    wanted = e[200];
    // Has to be set before the search in down. The comparison would otherwise report ascending
    // order and send the search to the wrong side.
    descending = true;
    EXPECT_EQ(st().includes2(down.dbOc, down.pageSlot, &compareWanted, ctx), 1);
    // Halving 300 elements takes about 9 comparisons, so 20 leaves room for the tree's own steps,
    // while walking from the start would meet 100 elements before e[200] at index 99.
    EXPECT_LE(comparedWith.size(), 20u);
    // A search that succeeds ends at the match, so the wanted element is the last one handed to
    // the function.
    EXPECT_EQ(comparedWith.back(), e[200]);
    EXPECT_EQ(st().treeSetRemove(down.dbOc, down.pageSlot, &compareWanted, ctx), 1);
    EXPECT_EQ(st().includes2(down.dbOc, down.pageSlot, &compareWanted, ctx), 0);
    EXPECT_EQ(st().treeSetRemove(down.dbOc, down.pageSlot, &compareWanted, ctx), 0);
    // Puts back the element just removed, and the comparison finds its place: index 299 - 200 =
    // 99, as checked next.
    EXPECT_EQ(st().treeSetAdd(down.dbOc, down.pageSlot, e[200].dbOc, e[200].pageSlot,
                              &compareWanted, ctx),
              1);
    EXPECT_EQ(atIndex(down, 99), e[200]);
    // compare 0 is passed on: the plain add by identifier.
    EXPECT_EQ(st().treeSetAdd(up.dbOc, up.pageSlot, e[5].dbOc, e[5].pageSlot, nullptr, ctx), 1);
    // e[5] was removed from up further above, so the add answers 1 and the element returns to its
    // old index.
    EXPECT_EQ(atIndex(up, 5), e[5]);
    EXPECT_TRUE(Errors::take().empty());
}

TEST_F(SmalltalkCollections, HashAddChecksTheElementAndUsesTheHashOnlyWithACompareFunction) {
    const Id near = object();
    const std::vector<Id> e = objects(3);
    const Id set = hashSet(near, 7);
    // compare 0: added by identifier; the hash given and the hash function
    // play no part.
    EXPECT_EQ(st().hashAdd(set.dbOc, set.pageSlot, e[0].dbOc, e[0].pageSlot, 12345, nullptr,
                           &hashFunction, ctx),
              1);
    EXPECT_EQ(st().hashIncludes(set.dbOc, set.pageSlot, e[0].dbOc, e[0].pageSlot, ctx), 1);
    wanted = e[0];
    // The set accepted e[0] with the hash 12345, yet it is found under its own identifier's hash,
    // which shows that the given number was not used.
    const unsigned own = unsigned(st().hashFvId(e[0].dbOc, e[0].pageSlot, ctx));
    EXPECT_EQ(st().hashIncludes2(set.dbOc, set.pageSlot, own, &compareWanted, ctx), 1);
    // With a compare function the element goes to the bucket of the hash
    // given, where a look-up by value finds it.
    wanted = e[1];
    EXPECT_EQ(st().hashAdd(set.dbOc, set.pageSlot, e[1].dbOc, e[1].pageSlot, 4, &compareWanted,
                           &hashFunction, ctx),
              1);
    EXPECT_EQ(st().hashAdd(set.dbOc, set.pageSlot, e[1].dbOc, e[1].pageSlot, 4, &compareWanted,
                           &hashFunction, ctx),
              0);
    // The look-up has to repeat the hash 4 used for the add. The bucket follows the number given
    // by the caller, not the element's identifier.
    EXPECT_EQ(st().hashIncludes2(set.dbOc, set.pageSlot, 4, &compareWanted, ctx), 1);
    EXPECT_EQ(hashCalls, 0);
    EXPECT_EQ(st().hashSetRemove(set.dbOc, set.pageSlot, 4, &compareWanted, ctx), 1);
    EXPECT_EQ(st().hashSetRemove(set.dbOc, set.pageSlot, 4, &compareWanted, ctx), 0);
    // Only e[0] is left: e[1] was added once, its second add was refused as already present, and
    // then it was removed.
    EXPECT_EQ(st().size(set.dbOc, set.pageSlot, ctx), 1);
    EXPECT_TRUE(Errors::take().empty());

    // A deleted element: 16002 and 0 before the set is opened; the set as
    // it was. stglueTreeAdd takes the same identifier to the library,
    // which refuses it with its own record.
    ASSERT_EQ(st().fvDelete(e[2].dbOc, e[2].pageSlot, ctx), 1);
    // Drops the comparisons made so far, so that the empty vector checked below speaks for the two
    // refused adds alone.
    forget();
    EXPECT_EQ(st().hashAdd(set.dbOc, set.pageSlot, e[2].dbOc, e[2].pageSlot, 1, &compareWanted,
                           &hashFunction, ctx),
              0);
    EXPECT_EQ(st().hashAdd(set.dbOc, set.pageSlot, e[2].dbOc, e[2].pageSlot, 1, nullptr, nullptr,
                           ctx),
              0);
    const std::vector<fvsttest::Signalled> seen = Errors::take();
    ASSERT_EQ(seen.size(), 2u);
    for (const auto &s : seen) {
        EXPECT_EQ(s.number, 16002u);
        EXPECT_EQ(s.level, 3);
    }
    // No stored element was compared, although the first call passed a compare function: the
    // deleted element is turned away before any search.
    EXPECT_TRUE(comparedWith.empty());
    EXPECT_EQ(st().size(set.dbOc, set.pageSlot, ctx), 1);
    EXPECT_EQ(st().add(set.dbOc, set.pageSlot, e[2].dbOc, e[2].pageSlot, ctx), 0);
    EXPECT_EQ(numbersOf(Errors::take()), std::vector<unsigned>{9151});
    EXPECT_EQ(st().size(set.dbOc, set.pageSlot, ctx), 1);
}

TEST_F(SmalltalkCollections, WholeCollectionOperations) {
    const Id near = object();
    const std::vector<Id> e = objects(10);
    const Id a = hashSet(near, 3), b = treeSet(near);
    // a gets e[0] to e[5] and b gets e[4] to e[9], so that e[4] and e[5] are in both.
    for (int i = 0; i < 6; ++i)
        st().add(a.dbOc, a.pageSlot, e[size_t(i)].dbOc, e[size_t(i)].pageSlot, ctx);
    for (int i = 4; i < 10; ++i)
        st().add(b.dbOc, b.pageSlot, e[size_t(i)].dbOc, e[size_t(i)].pageSlot, ctx);
    st().addAll(a.dbOc, a.pageSlot, b.dbOc, b.pageSlot, ctx);
    // Six elements plus six, less the two held in common, make 10: a hash set takes in no element
    // twice.
    EXPECT_EQ(st().size(a.dbOc, a.pageSlot, ctx), 10);

    // Deleted elements drop out; the rest stay.
    ASSERT_EQ(st().fvDelete(e[1].dbOc, e[1].pageSlot, ctx), 1);
    ASSERT_EQ(st().fvDelete(e[8].dbOc, e[8].pageSlot, ctx), 1);
    st().removeAllDeleted(a.dbOc, a.pageSlot, ctx);
    st().removeAllDeleted(b.dbOc, b.pageSlot, ctx);
    // Both deleted elements were in a, which goes from 10 to 8. Only e[8] was in b, which goes
    // from 6 to 5.
    EXPECT_EQ(st().size(a.dbOc, a.pageSlot, ctx), 8);
    EXPECT_EQ(st().size(b.dbOc, b.pageSlot, ctx), 5);
    EXPECT_EQ(st().includes(a.dbOc, a.pageSlot, e[1].dbOc, e[1].pageSlot, ctx), 0);
    st().refresh(a.dbOc, a.pageSlot, 2, ctx);
    // Refreshing and compacting may rearrange what is stored but must not change what the
    // collection contains, so the size stays 8.
    st().compact(a.dbOc, a.pageSlot, ctx);
    EXPECT_EQ(st().size(a.dbOc, a.pageSlot, ctx), 8);
    st().clear(a.dbOc, a.pageSlot, ctx);
    EXPECT_EQ(st().size(a.dbOc, a.pageSlot, ctx), 0);
    // Clearing a must not reach b, even though a was filled from it.
    EXPECT_EQ(st().size(b.dbOc, b.pageSlot, ctx), 5);
    EXPECT_TRUE(Errors::take().empty());
}

// ---- Lists ----

TEST_F(SmalltalkCollections, ListsInsertReplaceFindAndRemoveRanges) {
    const Id near = object();
    const std::vector<Id> e = objects(8);
    const Id l = list(near), other = list(near);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(st().add(l.dbOc, l.pageSlot, e[size_t(i)].dbOc, e[size_t(i)].pageSlot, ctx), 1);
    ASSERT_EQ(st().add(l.dbOc, l.pageSlot, e[1].dbOc, e[1].pageSlot, ctx), 1);  // duplicates stay
    // e0 e1 e2 e3 e4 e1
    EXPECT_EQ(st().insertBefore(l.dbOc, l.pageSlot, 0, e[5].dbOc, e[5].pageSlot, ctx), 1);
    // e5 e0 e1 e2 e3 e4 e1
    EXPECT_EQ(st().atPut(l.dbOc, l.pageSlot, 3, e[6].dbOc, e[6].pageSlot, ctx), 1);
    // e5 e0 e1 e6 e3 e4 e1
    EXPECT_EQ(st().indexOf(l.dbOc, l.pageSlot, e[1].dbOc, e[1].pageSlot, 0, ctx), 2);
    // The start index is part of the search. From 3 on, the match at 2 is passed over and the
    // duplicate at 6 is found; searching backwards, a start of 5 gives 2 in the same way.
    EXPECT_EQ(st().indexOf(l.dbOc, l.pageSlot, e[1].dbOc, e[1].pageSlot, 3, ctx), 6);
    EXPECT_EQ(st().lastIndexOf(l.dbOc, l.pageSlot, e[1].dbOc, e[1].pageSlot, 6, ctx), 6);
    EXPECT_EQ(st().lastIndexOf(l.dbOc, l.pageSlot, e[1].dbOc, e[1].pageSlot, 5, ctx), 2);
    EXPECT_EQ(st().lastIndexOf(l.dbOc, l.pageSlot, e[7].dbOc, e[7].pageSlot, 6, ctx), -1);
    st().add(other.dbOc, other.pageSlot, e[7].dbOc, e[7].pageSlot, ctx);
    st().add(other.dbOc, other.pageSlot, e[7].dbOc, e[7].pageSlot, ctx);
    // The whole other list goes in before index 1, keeping both copies of e[7], and e[5] stays at
    // the front.
    st().addAllBefore(l.dbOc, l.pageSlot, other.dbOc, other.pageSlot, 1, ctx);
    // e5 e7 e7 e0 e1 e6 e3 e4 e1
    st().removeRange(l.dbOc, l.pageSlot, 2, 4, ctx);
    // e5 e7 e6 e3 e4 e1
    EXPECT_EQ(elementsOf(l), (std::vector<Id>{e[5], e[7], e[6], e[3], e[4], e[1]}));
    EXPECT_TRUE(Errors::take().empty());

    // Out of range: refused by the library, the list unchanged.
    EXPECT_EQ(st().insertBefore(l.dbOc, l.pageSlot, 7, e[0].dbOc, e[0].pageSlot, ctx), 0);
    EXPECT_EQ(st().atPut(l.dbOc, l.pageSlot, 6, e[0].dbOc, e[0].pageSlot, ctx), 0);
    // Both ends of a range belong to it: removing 2 to 4 above took out three elements, e[7], e[0]
    // and e[1]. In this list of six the last index is 5, so an end of 6 is refused, and the
    // elements at 4 and 5 stay too.
    st().removeRange(l.dbOc, l.pageSlot, 4, 6, ctx);
    EXPECT_EQ(numbersOf(Errors::take()), (std::vector<unsigned>{9152, 9152, 9152}));
    EXPECT_EQ(st().size(l.dbOc, l.pageSlot, ctx), 6);

    // stglueTreeAt: one call of the word callback, the dbOc word returned;
    // out of range the null identifier comes back as 0 and 0.
    forget();
    EXPECT_EQ(st().at(l.dbOc, l.pageSlot, 2, &wordCallback, ctx), e[6].dbOc);
    EXPECT_EQ(wordsSeen, std::vector<unsigned>{e[6].pageSlot});
    forget();
    // The callback is called even on failure, with 0. A caller that waits for the word always gets
    // one, and has to recognise the null identifier.
    EXPECT_EQ(st().at(l.dbOc, l.pageSlot, 6, &wordCallback, ctx), 0u);
    EXPECT_EQ(wordsSeen, std::vector<unsigned>{0});
    EXPECT_EQ(numbersOf(Errors::take()), std::vector<unsigned>{9152});
}

// ---- Maps ----

TEST_F(SmalltalkCollections, MapsBindLookUpAndRemoveKeys) {
    const Id near = object();
    const std::vector<Id> k = objects(4), v = objects(4);
    const Id tm = treeMap(near), hm = hashMap(near, 5);
    for (int i = 0; i < 3; ++i) {
        st().treeBind(tm.dbOc, tm.pageSlot, k[size_t(i)].dbOc, k[size_t(i)].pageSlot,
                      v[size_t(i)].dbOc, v[size_t(i)].pageSlot, nullptr, ctx);
        // With no compare function the hash 99 is ignored and the key is filed under its own
        // identifier's hash. That is why hashLookup, and later hashLookup2 with h1, find these
        // keys.
        st().hashBind(hm.dbOc, hm.pageSlot, k[size_t(i)].dbOc, k[size_t(i)].pageSlot,
                      v[size_t(i)].dbOc, v[size_t(i)].pageSlot, 99, nullptr, &hashFunction, ctx);
    }
    // A key bound again takes the new value.
    st().treeBind(tm.dbOc, tm.pageSlot, k[0].dbOc, k[0].pageSlot, v[3].dbOc, v[3].pageSlot, nullptr,
                  ctx);
    // Still 3 after four binds, since binding k[0] again replaced v[0] with v[3] and added no
    // entry.
    EXPECT_EQ(st().size(tm.dbOc, tm.pageSlot, ctx), 3);
    EXPECT_EQ(st().size(hm.dbOc, hm.pageSlot, ctx), 3);

    st().treeLookup(tm.dbOc, tm.pageSlot, k[0].dbOc, k[0].pageSlot, &pairCallback, ctx);
    st().hashLookup(hm.dbOc, hm.pageSlot, k[2].dbOc, k[2].pageSlot, &pairCallback, ctx);
    EXPECT_EQ(pairsSeen, (std::vector<Id>{v[3], v[2]}));
    // Keys not bound: no callback.
    pairsSeen.clear();
    st().treeLookup(tm.dbOc, tm.pageSlot, k[3].dbOc, k[3].pageSlot, &pairCallback, ctx);
    st().hashLookup(hm.dbOc, hm.pageSlot, k[3].dbOc, k[3].pageSlot, &pairCallback, ctx);
    EXPECT_TRUE(pairsSeen.empty());

    // Lookup2: the dbOc word into the cell, the pageSlot word returned;
    // nothing found: 0 and the cell as it was.
    unsigned cellWord = 0xDEADu;
    wanted = k[1];
    EXPECT_EQ(st().treeLookup2(tm.dbOc, tm.pageSlot, &cellWord, &compareWanted, ctx),
              v[1].pageSlot);
    EXPECT_EQ(cellWord, v[1].dbOc);
    const unsigned h1 = unsigned(st().hashFvId(k[1].dbOc, k[1].pageSlot, ctx));
    // The cell is set back to a marker before each look-up, so that a word left by the previous
    // success cannot pass for a new result.
    cellWord = 0xDEADu;
    EXPECT_EQ(st().hashLookup2(hm.dbOc, hm.pageSlot, h1, &cellWord, &compareWanted, ctx),
              v[1].pageSlot);
    EXPECT_EQ(cellWord, v[1].dbOc);
    wanted = k[3];
    cellWord = 0xDEADu;
    EXPECT_EQ(st().treeLookup2(tm.dbOc, tm.pageSlot, &cellWord, &compareWanted, ctx), 0u);
    EXPECT_EQ(st().hashLookup2(hm.dbOc, hm.pageSlot, h1, &cellWord, &compareWanted, ctx), 0u);
    // Both failed look-ups share the cell, and the marker is still there after the two of them.
    EXPECT_EQ(cellWord, 0xDEADu);

    // RemoveKey: 0 when nothing was removed, then 1.
    wanted = k[2];
    const unsigned h2 = unsigned(st().hashFvId(k[2].dbOc, k[2].pageSlot, ctx));
    // The hash given picks the bucket to search. h2 + 1 leads elsewhere than to the bucket of
    // k[2], so nothing is removed although the key is in the map.
    EXPECT_EQ(st().removeKey(hm.dbOc, hm.pageSlot, h2 + 1, &compareWanted, ctx), 0);
    EXPECT_EQ(st().removeKey(hm.dbOc, hm.pageSlot, h2, &compareWanted, ctx), 1);
    EXPECT_EQ(st().removeKey(hm.dbOc, hm.pageSlot, h2, &compareWanted, ctx), 0);
    EXPECT_EQ(st().size(hm.dbOc, hm.pageSlot, ctx), 2);

    // The comparison forms of bind: the function finds the key's place.
    wanted = k[3];
    st().treeBind(tm.dbOc, tm.pageSlot, k[3].dbOc, k[3].pageSlot, v[0].dbOc, v[0].pageSlot,
                  &compareWanted, ctx);
    // This bind has a compare function, so the key is filed under the given hash 6. The look-up
    // below must pass 6 as well, not the hash of the identifier of k[3].
    st().hashBind(hm.dbOc, hm.pageSlot, k[3].dbOc, k[3].pageSlot, v[0].dbOc, v[0].pageSlot, 6,
                  &compareWanted, &hashFunction, ctx);
    cellWord = 0;
    EXPECT_EQ(st().treeLookup2(tm.dbOc, tm.pageSlot, &cellWord, &compareWanted, ctx),
              v[0].pageSlot);
    EXPECT_EQ(st().hashLookup2(hm.dbOc, hm.pageSlot, 6, &cellWord, &compareWanted, ctx),
              v[0].pageSlot);
    // Covers all the hashBind calls above, both with and without a compare function: a hash was
    // given each time and the function was not asked.
    EXPECT_EQ(hashCalls, 0);
    EXPECT_TRUE(Errors::take().empty());

    // Keys and values of a sorted map, walked in the keys' order.
    std::vector<Id> keys = {k[0], k[1], k[2], k[3]};
    // The map has no comparator, so its keys are walked in identifier order, which sorting
    // reproduces.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(walk(st().keyIterator(tm.dbOc, tm.pageSlot, ctx)), keys);
    const std::vector<Id> values = walk(st().valueIterator(tm.dbOc, tm.pageSlot, ctx));
    ASSERT_EQ(values.size(), 4u);
    // The value walk follows the order of the keys, not that of the values, so it cannot be
    // checked by sorting. Each value is compared instead with what a look-up of the key at the
    // same position returns.
    for (size_t i = 0; i < 4; ++i) {
        pairsSeen.clear();
        st().treeLookup(tm.dbOc, tm.pageSlot, keys[i].dbOc, keys[i].pageSlot, &pairCallback, ctx);
        EXPECT_EQ(pairsSeen, std::vector<Id>{values[i]}) << i;
    }
}

// ---- Settings, identity helpers, deletion ----

TEST_F(SmalltalkCollections, SizingSettingsAreStoredAsGiven) {
    const Id near = object();
    const Id tree = treeMap(near), hash = hashSet(near);
    st().maxNodes(tree.dbOc, tree.pageSlot, 5, ctx);
    // The second call replaces the 5, so the 0 read back below is a setting really stored, and the
    // last one wins.
    st().maxNodes(tree.dbOc, tree.pageSlot, 0, ctx);  // no bound applied
    // 4000000000 is above 2147483647, the largest signed 32-bit number, so it comes back intact
    // only if it is handled as unsigned all the way.
    st().maxVArrays(tree.dbOc, tree.pageSlot, 4000000000u, ctx);
    st().maxBuckets(hash.dbOc, hash.pageSlot, 11, ctx);
    EXPECT_TRUE(Errors::take().empty());
    // The settings are read back in a new transaction, which shows that they were stored with the
    // commit.
    ASSERT_NO_FATAL_FAILURE(commitAndBegin());
    const CollectionData *t = dataOf<CollectionData>(tree);
    const CollectionData *h = dataOf<CollectionData>(hash);
    ASSERT_TRUE(t != nullptr && h != nullptr);
    // The settings are not in the collection itself: it holds the identifier of an administrator
    // object, which has to be opened as a second step.
    const AdminData *ta = dataOf<AdminData>({t->adminDbOc, t->adminPageSlot});
    const AdminData *ha = dataOf<AdminData>({h->adminDbOc, h->adminPageSlot});
    ASSERT_TRUE(ta != nullptr && ha != nullptr);
    EXPECT_EQ(ta->maxNodes, 0u);
    EXPECT_EQ(ta->maxVArrays, 4000000000u);
    // The bucket setting was given to the hash set alone, so the tree map's administrator must
    // still show 0.
    EXPECT_EQ(ta->maxBuckets, 0u);
    EXPECT_EQ(ha->maxBuckets, 11u);
}

TEST_F(SmalltalkCollections, IdentityHelpersAndDeletionWithoutPropagation) {
    // Each row lets a different part decide. Page 4 slot 0 comes after page 3 slot 9, and
    // container 0xFFFF comes after container 1, which a signed 16-bit comparison would turn round.
    // In the last row the database number outweighs everything below it.
    const struct {
        Id a, b;
        int order;
    } cases[] = {
        {{0x10002, 0x30004}, {0x10002, 0x30004}, 0}, {{0x10002, 0x30004}, {0x10002, 0x30005}, -1},
        {{0x10002, 0x40000}, {0x10002, 0x30009}, 1}, {{0x1FFFF, 0x10001}, {0x10001, 0x10001}, 1},
        {{0x20000, 0}, {0x1FFFF, 0xFFFFFFFF}, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(st().compareFvId(c.a.dbOc, c.a.pageSlot, c.b.dbOc, c.b.pageSlot, ctx), c.order);
        // The same pair with its sides exchanged must give the opposite sign, so each row tests
        // both directions.
        EXPECT_EQ(st().compareFvId(c.b.dbOc, c.b.pageSlot, c.a.dbOc, c.a.pageSlot, ctx), -c.order);
    }
    EXPECT_EQ(st().hashFvId(0x10002, 0x30004, ctx), st().hashFvId(0x10002, 0x30004, ctx));
    // Neighbouring slots must not share a hash here. The helpers work on the words alone, and no
    // such object was created by this test.
    EXPECT_NE(st().hashFvId(0x10002, 0x30004, ctx), st().hashFvId(0x10002, 0x30005, ctx));

    // Deleting a collection leaves its elements.
    const Id near = object();
    const Id x = object();
    const Id set = treeSet(near);
    st().add(set.dbOc, set.pageSlot, x.dbOc, x.pageSlot, ctx);
    EXPECT_EQ(st().fvDelete(set.dbOc, set.pageSlot, ctx), 1);
    fvstHandle *h = record();
    st().setHandle(h, x.dbOc, x.pageSlot, ctx);
    EXPECT_EQ(st().isValid(h, ctx), 1);
    // The same record is pointed at another identifier. The valid answer for x and the invalid one
    // for the set therefore come from one handle, and differ only by what it names.
    st().setHandle(h, set.dbOc, set.pageSlot, ctx);
    EXPECT_EQ(st().isValid(h, ctx), 0);
    EXPECT_TRUE(Errors::take().empty());
    // The null identifier: a warning and 0.
    EXPECT_EQ(st().fvDelete(0, 0, ctx), 0);
    const std::vector<fvsttest::Signalled> seen = Errors::take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].level, 1);
}

TEST_F(SmalltalkCollections, TheEntriesWithCppLinkage) {
    auto handler = fvsttest::bind<int (*)(int, fvError *, void *, char *)>(
        "_Z14anErrorHandler12fvErrorLevelR7fvErrorP9fpiHandleI5fvObjEPc");
    // The names are spelled in the Itanium C++ mangling. That ABI passes a reference as a pointer,
    // so the pointer parameters in these function types fit entries declared with references.
    auto check = fvsttest::bind<int (*)(void *)>("_Z8checkOidR6fpiRefI5fvObjE");
    // Both names must have been found before either is called, since a failed lookup gives a null
    // pointer.
    ASSERT_TRUE(handler != nullptr && check != nullptr);
    fvError record = {123, "text"};
    char text[] = "message";
    EXPECT_EQ(handler(2, &record, nullptr, text), 0);

    // checkOid runs on the thread's session (made current by the entries
    // above): an existing object passes, others signal 16002 at level 3.
    const Id x = object();
    // The four 16-bit numbers in the order database, container, page, slot. The plain conversion
    // to uint16_t keeps the low half: a dbOc word of 0x00010002 gives 1 and 2.
    const uint16_t exists[4] = {uint16_t(x.dbOc >> 16), uint16_t(x.dbOc),
                                uint16_t(x.pageSlot >> 16), uint16_t(x.pageSlot)};
    // Keeps the database and container of an existing object and moves 500 pages on, so that only
    // the place within the container is wrong.
    const uint16_t missing[4] = {exists[0], exists[1], uint16_t(exists[2] + 500), 1};
    const uint16_t null[4] = {0, 0, 0, 0};
    uint16_t ref[4];
    // The entry takes a pointer to memory that may be written, so it is given a copy and the const
    // tables stay untouched.
    memcpy(ref, exists, sizeof ref);
    EXPECT_EQ(check(ref), 1);
    EXPECT_TRUE(Errors::take().empty());
    for (const uint16_t *bad : {missing, null}) {
        memcpy(ref, bad, sizeof ref);
        EXPECT_EQ(check(ref), 0);
        const std::vector<fvsttest::Signalled> seen = Errors::take();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].number, 16002u);
        EXPECT_EQ(seen[0].level, 3);
    }
}

// ---- Collections that cannot be had ----

TEST_F(SmalltalkCollections, ACollectionThatCannotBeOpenedNeverReachesTheLibrary) {
    const Id near = object();
    const Id e = object();
    // A deleted collection, and an identifier that names nothing.
    const Id gone = treeMap(near);
    ASSERT_EQ(st().fvDelete(gone.dbOc, gone.pageSlot, ctx), 1);
    // Adds 700 to the page number in the upper half of the word and leaves the slot alone, so the
    // identifier lies in a real container but names no object.
    const Id nowhere{near.dbOc, near.pageSlot + (700u << 16)};
    unsigned cellWord = 0xBEEFu;
    // Each row pairs an entry with the answer it must give for a collection that cannot be opened.
    // The two index searches answer -1, because 0 would be a valid index; the others answer 0.
    // Entries without a result return a fixed 0L, so for them the checks on callbacks and signals
    // are the ones that count.
    const struct {
        const char *name;
        // The lambdas have different types, and std::function gives the rows a common one. They
        // capture by reference, so e, cellWord and ctx must outlive the table, which they do
        // within this test.
        std::function<long(const Id &)> call;
        long failure;
    } entries[] = {
        {"add", [&](const Id &c) { return st().add(c.dbOc, c.pageSlot, e.dbOc, e.pageSlot, ctx); },
         0},
        {"remove",
         [&](const Id &c) { return st().remove(c.dbOc, c.pageSlot, e.dbOc, e.pageSlot, ctx); }, 0},
        {"includes",
         [&](const Id &c) { return st().includes(c.dbOc, c.pageSlot, e.dbOc, e.pageSlot, ctx); },
         0},
        {"size", [&](const Id &c) { return st().size(c.dbOc, c.pageSlot, ctx); }, 0},
        {"at",
         [&](const Id &c) { return long(st().at(c.dbOc, c.pageSlot, 0, &wordCallback, ctx)); }, 0},
        {"indexOf",
         [&](const Id &c) { return st().indexOf(c.dbOc, c.pageSlot, e.dbOc, e.pageSlot, 0, ctx); },
         -1},
        {"lastIndexOf",
         [&](const Id &c) {
             return st().lastIndexOf(c.dbOc, c.pageSlot, e.dbOc, e.pageSlot, 9, ctx);
         },
         -1},
        {"comparator",
         [&](const Id &c) { return long(st().comparator(c.dbOc, c.pageSlot, &wordCallback, ctx)); },
         0},
        {"insertBefore",
         [&](const Id &c) {
             return st().insertBefore(c.dbOc, c.pageSlot, 0, e.dbOc, e.pageSlot, ctx);
         },
         0},
        {"atPut",
         [&](const Id &c) { return st().atPut(c.dbOc, c.pageSlot, 0, e.dbOc, e.pageSlot, ctx); },
         0},
        {"treeBind",
         [&](const Id &c) {
             st().treeBind(c.dbOc, c.pageSlot, e.dbOc, e.pageSlot, e.dbOc, e.pageSlot,
                           &compareWanted, ctx);
             return 0L;
         },
         0},
        {"hashBind",
         [&](const Id &c) {
             st().hashBind(c.dbOc, c.pageSlot, e.dbOc, e.pageSlot, e.dbOc, e.pageSlot, 1,
                           &compareWanted, &hashFunction, ctx);
             return 0L;
         },
         0},
        {"treeLookup",
         [&](const Id &c) {
             st().treeLookup(c.dbOc, c.pageSlot, e.dbOc, e.pageSlot, &pairCallback, ctx);
             return 0L;
         },
         0},
        {"treeLookup2",
         [&](const Id &c) {
             return long(st().treeLookup2(c.dbOc, c.pageSlot, &cellWord, &compareWanted, ctx));
         },
         0},
        {"hashLookup2",
         [&](const Id &c) {
             return long(st().hashLookup2(c.dbOc, c.pageSlot, 1, &cellWord, &compareWanted, ctx));
         },
         0},
        {"removeKey",
         [&](const Id &c) {
             return long(st().removeKey(c.dbOc, c.pageSlot, 1, &compareWanted, ctx));
         },
         0},
        {"treeSetAdd",
         [&](const Id &c) {
             return long(
                 st().treeSetAdd(c.dbOc, c.pageSlot, e.dbOc, e.pageSlot, &compareWanted, ctx));
         },
         0},
        {"hashAdd",
         [&](const Id &c) {
             return long(st().hashAdd(c.dbOc, c.pageSlot, e.dbOc, e.pageSlot, 1, &compareWanted,
                                      &hashFunction, ctx));
         },
         0},
        {"includes2",
         [&](const Id &c) { return long(st().includes2(c.dbOc, c.pageSlot, &compareWanted, ctx)); },
         0},
        {"hashIncludes2",
         [&](const Id &c) {
             return long(st().hashIncludes2(c.dbOc, c.pageSlot, 1, &compareWanted, ctx));
         },
         0},
        {"treeSetRemove",
         [&](const Id &c) {
             return long(st().treeSetRemove(c.dbOc, c.pageSlot, &compareWanted, ctx));
         },
         0},
        {"hashSetRemove",
         [&](const Id &c) {
             return long(st().hashSetRemove(c.dbOc, c.pageSlot, 1, &compareWanted, ctx));
         },
         0},
        {"clear",
         [&](const Id &c) {
             st().clear(c.dbOc, c.pageSlot, ctx);
             return 0L;
         },
         0},
        {"maxNodes",
         [&](const Id &c) {
             st().maxNodes(c.dbOc, c.pageSlot, 3, ctx);
             return 0L;
         },
         0},
        {"iterator",
         [&](const Id &c) { return long(st().iterator(c.dbOc, c.pageSlot, ctx) != nullptr); }, 0},
        {"valueIterator",
         [&](const Id &c) { return long(st().valueIterator(c.dbOc, c.pageSlot, ctx) != nullptr); },
         0},
    };
    for (const Id &coll : {gone, nowhere}) {
        for (const auto &entry : entries) {
            SCOPED_TRACE(entry.name);
            // Cleared for each entry, so that a callback wrongly made is blamed on the entry named
            // in the trace.
            forget();
            EXPECT_EQ(entry.call(coll), entry.failure);
            EXPECT_TRUE(wordsSeen.empty() && pairsSeen.empty() && comparedWith.empty());
            // The kernel's refusal stands; nothing of the library's is said.
            const std::vector<unsigned> seen = numbersOf(Errors::take());
            // The numbers 9150 to 9159 count as the library's own here; seeing one would mean that
            // the call had got through to it.
            for (unsigned n : seen) EXPECT_TRUE(n < 9150 || n > 9159) << n;
        }
    }
    // Checked once after both rounds: neither treeLookup2 nor hashLookup2 wrote to the cell for
    // either collection.
    EXPECT_EQ(cellWord, 0xBEEFu);

    // An object that is no collection, or of the wrong class: 9157, and
    // the element is left alone.
    const Id set = hashSet(near);
    // Here the collections do exist but do not fit the call: a plain object is no collection at
    // all, and a hash set can neither insert by index nor bind a key.
    EXPECT_EQ(st().add(e.dbOc, e.pageSlot, near.dbOc, near.pageSlot, ctx), 0);
    EXPECT_EQ(st().insertBefore(set.dbOc, set.pageSlot, 0, e.dbOc, e.pageSlot, ctx), 0);
    st().treeBind(set.dbOc, set.pageSlot, e.dbOc, e.pageSlot, e.dbOc, e.pageSlot, nullptr, ctx);
    EXPECT_EQ(numbersOf(Errors::take()), (std::vector<unsigned>{9157, 9157, 9157}));
    EXPECT_EQ(st().size(set.dbOc, set.pageSlot, ctx), 0);
}

// ---- Iterators ----

TEST_F(SmalltalkCollections, IteratorsWalkReadAndChangeTheirCollections) {
    const Id near = object();
    std::vector<Id> e = objects(6);
    // Makes e[i] the element at index i of the set. e[5], the largest, is left out of the set to
    // serve later as an element that is absent.
    std::sort(e.begin(), e.end());
    const Id set = treeSet(near);
    for (int i = 0; i < 5; ++i)
        st().add(set.dbOc, set.pageSlot, e[size_t(i)].dbOc, e[size_t(i)].pageSlot, ctx);
    void *it = st().iterator(set.dbOc, set.pageSlot, ctx);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(st().hasPrevious(it), 0);
    // A fresh iterator stands before the first element, so it has no current index yet; after two
    // steps forward the index is 1.
    EXPECT_EQ(st().currentIndex(it, ctx), -1);
    unsigned cellWord = 0xDEADu;
    // Nothing current yet: 0 and 0.
    EXPECT_EQ(st().current(it, &cellWord, ctx), 0u);
    EXPECT_EQ(cellWord, 0u);
    EXPECT_EQ(st().nextX(it, &cellWord, ctx), e[0].dbOc);
    EXPECT_EQ(cellWord, e[0].pageSlot);
    forget();
    EXPECT_EQ(st().next(it, &wordCallback, ctx), e[1].dbOc);
    EXPECT_EQ(wordsSeen, std::vector<unsigned>{e[1].pageSlot});
    // Current: the pageSlot word in the cell, the dbOc word returned.
    cellWord = 0;
    EXPECT_EQ(st().current(it, &cellWord, ctx), e[1].dbOc);
    EXPECT_EQ(cellWord, e[1].pageSlot);
    EXPECT_EQ(st().currentIndex(it, ctx), 1);
    // HasPrevious takes no context; a second word a caller passes is not
    // looked at.
    auto withSecond = reinterpret_cast<int (*)(void *, void *)>(
        reinterpret_cast<void (*)()>(st().hasPrevious));
    EXPECT_EQ(withSecond(it, reinterpret_cast<void *>(uintptr_t(0x5))), 1);
    forget();
    // The position lies between elements. After next returned e[1] the iterator stands just behind
    // it, so stepping back returns e[1] once more and not e[0].
    EXPECT_EQ(st().previous(it, &wordCallback, ctx), e[1].dbOc);
    EXPECT_EQ(wordsSeen, std::vector<unsigned>{e[1].pageSlot});

    forget();
    EXPECT_EQ(st().itAt(it, 3, &wordCallback, ctx), e[3].dbOc);
    EXPECT_EQ(wordsSeen, std::vector<unsigned>{e[3].pageSlot});
    EXPECT_EQ(st().goTo(it, e[2].dbOc, e[2].pageSlot, ctx), 1);
    // goTo places the iterator before the element it finds, so the following next returns that
    // element itself; goTo2 is checked in the same way below.
    EXPECT_EQ(st().nextX(it, &cellWord, ctx), e[2].dbOc);
    EXPECT_EQ(cellWord, e[2].pageSlot);
    EXPECT_EQ(st().goTo2(it, e[4].dbOc, e[4].pageSlot, ctx), 1);
    EXPECT_EQ(st().nextX(it, &cellWord, ctx), e[4].dbOc);
    EXPECT_EQ(st().goTo(it, e[5].dbOc, e[5].pageSlot, ctx), 0);  // not in the set
    // Unlike goTo, this makes the element the current one, so current can be read without a step
    // in between.
    st().moveCurrentTo(it, e[3].dbOc, e[3].pageSlot, ctx);
    EXPECT_EQ(st().current(it, &cellWord, ctx), e[3].dbOc);
    EXPECT_EQ(cellWord, e[3].pageSlot);

    // Remove and set change the set at the current element.
    st().itRemove(it, ctx);
    EXPECT_EQ(st().includes(set.dbOc, set.pageSlot, e[3].dbOc, e[3].pageSlot, ctx), 0);
    // Removing e[3] does not cost the walk an element: the next one is e[4], which becomes current
    // for the replacement below.
    EXPECT_EQ(st().nextX(it, &cellWord, ctx), e[4].dbOc);
    // Replaces the current e[4] with e[5]. As e[5] is the largest identifier, the set is still in
    // order and the new element is the last one.
    st().itSet(it, e[5].dbOc, e[5].pageSlot, ctx);
    EXPECT_EQ(elementsOf(set), (std::vector<Id>{e[0], e[1], e[2], e[5]}));
    // Past the end: the null identifier as 0 to the callback and 0.
    EXPECT_EQ(st().hasNext(it, ctx), 0);
    forget();
    EXPECT_EQ(st().next(it, &wordCallback, ctx), 0u);
    EXPECT_EQ(wordsSeen, std::vector<unsigned>{0});
    st().finalize(it, ctx);
    // Finalize of 0 does nothing at all, not even with the context.
    st().finalize(nullptr, reinterpret_cast<void *>(uintptr_t(0x9)));
    st().finalize(nullptr, nullptr);
    EXPECT_EQ(numbersOf(Errors::take()), std::vector<unsigned>{});

    // A map's value walk: the current key's value, and set replaces it.
    const Id map = hashMap(near, 2);
    // The hash 0 has no effect without a compare function; the later look-up by key finds the
    // entry all the same.
    st().hashBind(map.dbOc, map.pageSlot, e[0].dbOc, e[0].pageSlot, e[1].dbOc, e[1].pageSlot, 0,
                  nullptr, nullptr, ctx);
    void *keys = st().keyIterator(map.dbOc, map.pageSlot, ctx);
    EXPECT_EQ(st().nextX(keys, &cellWord, ctx), e[0].dbOc);
    // The key iterator also gives the value of the key it stands on, so a walk over the pairs
    // needs no second look-up.
    EXPECT_EQ(st().currentValue(keys, &cellWord, ctx), e[1].dbOc);
    EXPECT_EQ(cellWord, e[1].pageSlot);
    st().finalize(keys, ctx);
    void *values = st().valueIterator(map.dbOc, map.pageSlot, ctx);
    EXPECT_EQ(st().nextX(values, &cellWord, ctx), e[1].dbOc);
    // On a value iterator the replacement changes the value and leaves the key alone: e[0] is
    // still bound, now to e[2] instead of e[1].
    st().itSet(values, e[2].dbOc, e[2].pageSlot, ctx);
    st().finalize(values, ctx);
    pairsSeen.clear();
    st().hashLookup(map.dbOc, map.pageSlot, e[0].dbOc, e[0].pageSlot, &pairCallback, ctx);
    EXPECT_EQ(pairsSeen, std::vector<Id>{e[2]});
    EXPECT_TRUE(Errors::take().empty());
}

TEST_F(SmalltalkCollections, NullCallbacksCellsAndSearchFunctionsAreRefusedBeforeTheLibrary) {
    const Id near = object();
    const Id l = list(near);
    const Id x = object();
    st().add(l.dbOc, l.pageSlot, x.dbOc, x.pageSlot, ctx);
    void *it = st().iterator(l.dbOc, l.pageSlot, ctx);
    EXPECT_EQ(st().at(l.dbOc, l.pageSlot, 0, nullptr, ctx), 0u);
    EXPECT_EQ(st().nextX(it, nullptr, ctx), 0u);
    EXPECT_EQ(st().next(it, nullptr, ctx), 0u);
    EXPECT_EQ(numbersOf(Errors::take()), (std::vector<unsigned>{16000, 16000, 16000}));
    // The iterator did not move.
    unsigned cellWord = 0;
    // The list has one element, so if either refused call had moved the iterator, this step would
    // find nothing.
    EXPECT_EQ(st().nextX(it, &cellWord, ctx), x.dbOc);
    EXPECT_EQ(cellWord, x.pageSlot);
    st().finalize(it, ctx);

    // Entries that find their element by the comparison function alone
    // refuse a null one; none is called through null, nothing changes.
    const Id tree = treeSet(near), hmap = hashMap(near, 3), hset = hashSet(near, 3);
    st().add(tree.dbOc, tree.pageSlot, x.dbOc, x.pageSlot, ctx);
    st().add(hset.dbOc, hset.pageSlot, x.dbOc, x.pageSlot, ctx);
    st().hashBind(hmap.dbOc, hmap.pageSlot, x.dbOc, x.pageSlot, x.dbOc, x.pageSlot, 0, nullptr,
                  nullptr, ctx);
    // The real hash of x, so that the hash entries are pointed at the bucket that holds it. A
    // removal that went ahead regardless would then show in the sizes below.
    const unsigned h = unsigned(st().hashFvId(x.dbOc, x.pageSlot, ctx));
    cellWord = 0xDEADu;
    // The answers have different types and are all widened to long, so that one loop can check
    // them.
    const long results[] = {
        long(st().treeLookup2(tree.dbOc, tree.pageSlot, &cellWord, nullptr, ctx)),
        long(st().hashLookup2(hmap.dbOc, hmap.pageSlot, h, &cellWord, nullptr, ctx)),
        st().includes2(tree.dbOc, tree.pageSlot, nullptr, ctx),
        st().hashIncludes2(hset.dbOc, hset.pageSlot, h, nullptr, ctx),
        st().treeSetRemove(tree.dbOc, tree.pageSlot, nullptr, ctx),
        st().hashSetRemove(hset.dbOc, hset.pageSlot, h, nullptr, ctx),
        st().removeKey(hmap.dbOc, hmap.pageSlot, h, nullptr, ctx),
    };
    for (long r : results) EXPECT_EQ(r, 0);
    // Seven copies of 16000, one for each call in results; the parentheses give a count and a
    // value.
    EXPECT_EQ(numbersOf(Errors::take()), std::vector<unsigned>(7, 16000));
    EXPECT_EQ(cellWord, 0xDEADu);
    // Three of the calls were removals, one on each collection, and each collection must still
    // have its one entry.
    for (const Id &c : {tree, hmap, hset}) EXPECT_EQ(st().size(c.dbOc, c.pageSlot, ctx), 1);
}

}  // namespace
