// Index scans over objects of a booted federation: the choice of the index
// that serves a predicate best, range scans, a scan that goes on after its
// leaf changed between two steps, the object manager's walks through an
// index (the index scan and the container walk's index form), and a scan
// record whose index the commit closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "scope_fixture.h"
#include "index/fim_scan.h"
#include "objects/fom_iter.h"

namespace {

using namespace scopes;

// Member ids of Item's members in the stored schema.
constexpr uint32_t kKeyMember = 11, kOtherMember = 12;

class Scans : public IndexScopes {
protected:
    static fimPredField field(uint32_t member, uint32_t op, const int32_t *value,
                              uint32_t type = kItem) {
        static const uint32_t paths[] = {kKeyMember, kOtherMember};
        return fimPredField{type, fimKeyInt32, 1, member == kKeyMember ? &paths[0] : &paths[1], op,
                            value};
    }

    // The keys of the objects an index scan with the predicate delivers, in
    // order (the scan's items opened for read).
    std::vector<int32_t> scanKeys(fomHandle scope, const fsmOID &index,
                                  const std::vector<fimPredField> &fields) {
        const fimPredicate pred{kItem, int(fields.size()), fields.data()};
        fomItHandle it{};
        fomHandle item{};
        std::vector<int32_t> keys;
        int r = fimIterScope(&scope, 1, 1, &it, &item, nullptr, 0, &index, &pred);
        while (r == fomSuccess) {
            keys.push_back(static_cast<const Item *>(item.data)->key);
            r = fomNextIObj(&it, &item);
        }
        EXPECT_EQ(r, fomEnd) << errors();
        EXPECT_EQ(fomCloseIterator(&it), fomSuccess) << errors();
        return keys;
    }

    // Makes objects of Item with the keys in (db, oc); their identifiers.
    std::vector<fsmOID> objects(uint16_t db, uint16_t oc, const std::vector<int32_t> &keys) {
        std::vector<fsmOID> out;
        for (int32_t k : keys) out.push_back(newObject(db, oc, kItem, k));
        return out;
    }
};

TEST_F(Scans, TheIndexWhoseLeadingKeyFieldsThePredicateMatchesMostIsChosen) {
    const fsmOID box = newContainer(kSysDb, "box");
    const uint16_t oc = box.oc;
    const fsmOID onKey = makeIndex(fimScopeContainer, kSysDb, oc, kItem, false, {{"key", 0}});
    const fsmOID onBoth =
        makeIndex(fimScopeContainer, kSysDb, oc, kItem, false, {{"key", 0}, {"other", 0}});
    const fsmOID onOtherThenKey =
        makeIndex(fimScopeContainer, kSysDb, oc, kItem, false, {{"other", 0}, {"key", 0}});
    ASSERT_NO_FATAL_FAILURE(commit());
    const int32_t v = 5, w = 9;
    const fsmOID none{0, 0, 0, 0};
    struct Case {
        const char *what;
        std::vector<fimPredField> fields;
        uint32_t type;
        fsmOID chosen;
    };
    const Case cases[] = {
        {"key alone: both indexes led by key match one field; the first met wins",
         {field(kKeyMember, fimOpEQ, &v)}, kItem, fsmOID{}},
        {"key and other: the two-field index beats the one-field one",
         {field(kKeyMember, fimOpEQ, &v), field(kOtherMember, fimOpEQ, &w)}, kItem, onBoth},
        {"other and key in the other order: as above",
         {field(kOtherMember, fimOpEQ, &w), field(kKeyMember, fimOpEQ, &v)}, kItem, onBoth},
        {"a range on key counts both fields: the index led by key with most",
         {field(kKeyMember, fimOpGT, &v), field(kKeyMember, fimOpLT, &w)}, kItem, fsmOID{}},
        {"a subclass's predicate is served by the base class's index",
         {field(kKeyMember, fimOpEQ, &v), field(kOtherMember, fimOpEQ, &w)}, kSub, onBoth},
    };
    fomHandle scope = closedH(box);
    for (const Case &c : cases) {
        const fimPredicate pred{c.type, int(c.fields.size()), c.fields.data()};
        fsmOID chosen{};
        uint32_t type = 0;
        ASSERT_EQ(fimGetBestIndex(&scope, &chosen, &type, &pred), fimSuccess)
            << c.what << errors();
        if (c.chosen == fsmOID{}) {
            // Either index led by key; never the one led by other.
            EXPECT_TRUE(chosen == onKey || chosen == onBoth) << c.what << " " << chosen;
        } else {
            EXPECT_EQ(chosen, c.chosen) << c.what;
        }
        EXPECT_EQ(type, kItem) << c.what;
    }
    // Only the second key field of an index: the index led by other serves
    // it, the two indexes led by key never.
    const std::vector<fimPredField> onOther = {field(kOtherMember, fimOpEQ, &w)};
    fimPredicate pred{kItem, 1, onOther.data()};
    fsmOID chosen{};
    uint32_t type = 0;
    ASSERT_EQ(fimGetBestIndex(&scope, &chosen, &type, &pred), fimSuccess) << errors();
    EXPECT_EQ(chosen, onOtherThenKey);
    // A scope whose indexes are all led by key: none serves it.
    const fsmOID keyed = newContainer(kSysDb, "keyed");
    makeIndex(fimScopeContainer, kSysDb, keyed.oc, kItem, false, {{"key", 0}, {"other", 0}});
    fomHandle keyedScope = closedH(keyed);
    ASSERT_EQ(fimGetBestIndex(&keyedScope, &chosen, &type, &pred), fimSuccess) << errors();
    EXPECT_EQ(chosen, none);
    EXPECT_EQ(type, 0u);
    // A scope without indexes: 0 and no message.
    const fsmOID emptyBox = newContainer(kSysDb, "empty");
    fomHandle emptyScope = closedH(emptyBox);
    signalled().clear();
    EXPECT_EQ(fimGetBestIndex(&emptyScope, &chosen, &type, &pred), 0);
    EXPECT_TRUE(signalled().empty()) << errors();
}

TEST_F(Scans, ARangeGivesExactlyTheKeysStrictlyBetweenAndStopsAtTheFirstPastIt) {
    const fsmOID box = newContainer(kSysDb, "box");
    const uint16_t oc = box.oc;
    // Keys 0 to 1999 over several leaves, the bounds twice each.
    std::vector<int32_t> keys;
    for (int32_t k = 0; k < 2000; k++) keys.push_back(k);
    keys.insert(keys.end(), {300, 300, 1700, 1700});
    std::shuffle(keys.begin(), keys.end(), std::mt19937(59));
    objects(kSysDb, oc, keys);
    const fsmOID index = makeIndex(fimScopeContainer, kSysDb, oc, kItem, false);
    ASSERT_NO_FATAL_FAILURE(commit());
    std::vector<int32_t> between;
    for (int32_t k = 301; k < 1700; k++) between.push_back(k);
    const int32_t low = 300, high = 1700;
    fomHandle scope = closedH(box);
    // Both orders of the two operators.
    EXPECT_EQ(scanKeys(scope, index, {field(kKeyMember, fimOpGT, &low),
                                      field(kKeyMember, fimOpLT, &high)}),
              between);
    EXPECT_EQ(scanKeys(scope, index, {field(kKeyMember, fimOpLT, &high),
                                      field(kKeyMember, fimOpGT, &low)}),
              between);
    // The index manager's steps: the scan ends on the first entry past the
    // upper bound, not at the end of the index.
    fomHandle ih = closedH(index);
    const std::vector<fimPredField> range = {field(kKeyMember, fimOpGT, &low),
                                             field(kKeyMember, fimOpLT, &high)};
    fimIndexDesc *d = nullptr;
    ASSERT_EQ(fimOpenIndex(&ih, fimModeRead, &d, 0), fimSuccess) << errors();
    fimSearchKey key{};
    ASSERT_EQ(fimBuildSearchKey(range.data(), 2, &ih, &key), fimSuccess) << errors();
    fimDoFreeIkKey(&d->key);
    d->key = key;
    fimFindStartKey(d);
    EXPECT_EQ(d->key.positioning, 1);
    int steps = 0, r = 0;
    for (int first = 1; (r = fimSrchNextObj(d, first)) == fimSuccess; first = 0) steps++;
    EXPECT_EQ(r, fimEnd);
    EXPECT_EQ(steps, 1399);
    EXPECT_EQ(int32_t(fimGetUint32(d->entry + d->icb->shape->fields[0].entryOffset)), 1700);
    EXPECT_EQ(fimCloseIndex(d), fimSuccess);
}

TEST_F(Scans, AScanGoesOnCorrectlyAfterItsLeafChangedBetweenTwoSteps) {
    const fsmOID box = newContainer(kSysDb, "box");
    const uint16_t oc = box.oc;
    std::vector<int32_t> keys;
    for (int32_t k = 0; k < 100; k += 10) keys.push_back(k);
    objects(kSysDb, oc, keys);
    const fsmOID index = makeIndex(fimScopeContainer, kSysDb, oc, kItem, false);
    // Objects the index does not hold yet: made and committed in the
    // explicit index mode, in which the commit leaves the indexes alone.
    const int mode = fimGetIndexMode();
    fimSetIndexMode(3);
    const fsmOID between = newObject(kSysDb, oc, kItem, 45);
    const fsmOID after = newObject(kSysDb, oc, kItem, 55);
    const fsmOID later = newObject(kSysDb, oc, kItem, 75);
    ASSERT_NO_FATAL_FAILURE(commit());
    fimSetIndexMode(mode);
    fomHandle scope = closedH(box);
    fomItHandle it{};
    fomHandle item{};
    const int32_t from = 0;
    const std::vector<fimPredField> f = {field(kKeyMember, fimOpGE, &from)};
    const fimPredicate pred{kItem, 1, f.data()};
    std::vector<int32_t> seen;
    int r = fimIterScope(&scope, 1, 1, &it, &item, nullptr, 0, &index, &pred);
    // Another descriptor of the index changes the scan's leaf.
    fomHandle ih = closedH(index);
    fimIndexDesc *other = nullptr;
    ASSERT_EQ(fimOpenIndex(&ih, fimModeUpdate, &other, 1), fimSuccess) << errors();
    auto insert = [&](const fsmOID &oid) {
        fomHandle oh = closedH(oid);
        ASSERT_EQ(fomOpenObj(&oh, 1, 0, om), fomSuccess) << errors();
        EXPECT_EQ(fimProcessNewObject(other, &oh, &oid), fimSuccess) << errors();
        fomCloseObj(&oh, 0, om);
    };
    while (r == fomSuccess) {
        const int32_t k = static_cast<const Item *>(item.data)->key;
        seen.push_back(k);
        if (k == 50) {
            // One entry before the scan's place, one after it.
            insert(between);
            insert(after);
        }
        if (k == 60) {
            // The entry the scan stands on goes, another comes after it.
            const fsmOID current = fomGetObjOID(item.data);
            ASSERT_EQ(fimSetSrchKey2nd(other->oidDesc, &current, 0), fimSuccess);
            ASSERT_EQ(fimLocateObject(other), fimSuccess) << errors();
            ASSERT_EQ(fimDelFastIObj(other), fimSuccess) << errors();
            fimUnpinDesc(other->oidDesc);
            fimUnpinDesc(other);
            insert(later);
        }
        r = fomNextIObj(&it, &item);
    }
    EXPECT_EQ(r, fomEnd) << errors();
    EXPECT_EQ(seen, (std::vector<int32_t>{0, 10, 20, 30, 40, 50, 55, 60, 70, 75, 80, 90}));
    EXPECT_EQ(fomCloseIterator(&it), fomSuccess);
    EXPECT_EQ(fimCloseIndex(other), fimSuccess);
}

TEST_F(Scans, TheContainerWalkThroughAnIndexDeliversExactlyTheIndexScansObjects) {
    const fsmOID box = newContainer(kSysDb, "box");
    const uint16_t oc = box.oc;
    for (int32_t k = 0; k < 600; k++) newObject(kSysDb, oc, k % 3 == 0 ? kSub : kItem, 599 - k);
    const fsmOID index = makeIndex(fimScopeContainer, kSysDb, oc, kItem, false);
    ASSERT_NO_FATAL_FAILURE(commit());
    const int32_t low = 100, high = 450;
    const std::vector<fimPredField> f = {field(kKeyMember, fimOpGE, &low),
                                         field(kKeyMember, fimOpLE, &high)};
    const fimPredicate pred{kItem, 2, f.data()};
    fomHandle scope = closedH(box);
    for (uint32_t filter : {0u, kSub}) {
        // The object manager's index scan, items delivered closed.
        std::vector<fsmOID> scanned;
        fomItHandle it{};
        fomHandle item{};
        int r = fimIterScope(&scope, 0, 1, &it, &item, nullptr, filter, &index, &pred);
        for (; r == fomSuccess; r = fomNextIObj(&it, &item)) scanned.push_back(item.oid);
        EXPECT_EQ(r, fomEnd) << errors();
        EXPECT_EQ(fomCloseIterator(&it), fomSuccess);
        EXPECT_EQ(scanned.size(), filter == 0 ? 351u : 117u);

        // The container walk given a descriptor positioned the same way,
        // leaving the container object out, items opened.
        fomHandle ih = closedH(index);
        fimIndexDesc *d = nullptr;
        ASSERT_EQ(fimOpenIndex(&ih, fimModeRead, &d, 0), fimSuccess) << errors();
        fimSearchKey key{};
        ASSERT_EQ(fimBuildSearchKey(f.data(), 2, &ih, &key), fimSuccess) << errors();
        fimDoFreeIkKey(&d->key);
        d->key = key;
        fimFindStartKey(d);
        std::vector<fsmOID> walked;
        fomItHandle walk{};
        fomHandle obj{};
        const fomHandle start = closedH(fsmOID{kSysDb, oc, 0, 0});
        r = fomIterCN(&start, 1, 1, &walk, &obj, nullptr, filter, d, fomItSkipContObj);
        for (; r == fomSuccess; r = fomNextCN(&walk, &obj, fomItSkipContObj, om)) {
            const Item *data = static_cast<const Item *>(obj.data);
            EXPECT_TRUE(data->key >= low && data->key <= high) << data->key;
            walked.push_back(fomGetObjOID(obj.data));
        }
        EXPECT_EQ(r, fomEnd) << errors();
        EXPECT_EQ(walked, scanned) << "filter " << filter;
        // The walk's record keeps the descriptor until it is closed.
        EXPECT_EQ(walk.index, d);
        EXPECT_EQ(fomCloseIterator(&walk), fomSuccess);
        EXPECT_EQ(walk.index, nullptr);
    }
    EXPECT_TRUE(signalled().empty()) << errors();
}

TEST_F(Scans, AScanRecordWhoseIndexTheCommitClosedEndsWithoutTouchingIt) {
    const fsmOID box = newContainer(kSysDb, "box");
    const uint16_t oc = box.oc;
    objects(kSysDb, oc, {1, 2, 3});
    const fsmOID index = makeIndex(fimScopeContainer, kSysDb, oc, kItem, true);
    ASSERT_NO_FATAL_FAILURE(commit());
    fomHandle scope = closedH(box);
    fomItHandle it{};
    fomHandle item{};
    ASSERT_EQ(fimIterAllScope(&scope, 0, 1, &it, &item, &index), fomSuccess) << errors();
    ASSERT_NE(it.index, nullptr);
    // The commit closes every index, this scan's too.
    ASSERT_NO_FATAL_FAILURE(commit());
    EXPECT_EQ(it.index, nullptr);
    signalled().clear();
    EXPECT_EQ(fomNextIObj(&it, &item), fomFailure);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{fomMsgIdxNotOpen}) << errors();
    EXPECT_EQ(fomCloseIterator(&it), fomSuccess);
}

TEST_F(Scans, AScanOfEveryEntryDeliversTheIndexInKeyOrder) {
    const fsmOID box = newContainer(kSysDb, "box");
    const uint16_t oc = box.oc;
    const std::vector<fsmOID> made = objects(kSysDb, oc, {30, 10, 20});
    const fsmOID index = makeIndex(fimScopeContainer, kSysDb, oc, kItem, true);
    ASSERT_NO_FATAL_FAILURE(commit());
    fomHandle scope = closedH(box);
    fomItHandle it{};
    fomHandle item{};
    std::vector<fsmOID> seen;
    int r = fimIterAllScope(&scope, 0, 1, &it, &item, &index);
    for (; r == fomSuccess; r = fomNextIObj(&it, &item)) seen.push_back(item.oid);
    EXPECT_EQ(r, fomEnd) << errors();
    EXPECT_EQ(seen, (std::vector<fsmOID>{made[1], made[2], made[0]}));
    // Past the end the scan keeps answering the end.
    EXPECT_EQ(fomNextIObj(&it, &item), fomEnd);
    EXPECT_EQ(fomCloseIterator(&it), fomSuccess);
    // An empty index: the start already answers the end.
    const fsmOID emptyBox = newContainer(kSysDb, "empty");
    const uint16_t empty = emptyBox.oc;
    const fsmOID none = makeIndex(fimScopeContainer, kSysDb, empty, kItem, true);
    fomHandle emptyScope = closedH(emptyBox);
    EXPECT_EQ(fimIterAllScope(&emptyScope, 0, 1, &it, &item, &none), fomEnd) << errors();
    EXPECT_EQ(fomCloseIterator(&it), fomSuccess);
}

}  // namespace
