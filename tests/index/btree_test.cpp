// B-tree pages, search positions, splits, root growth and shrinking,
// deletions, other descriptors across splits, and the level limit.
#include <algorithm>
#include <map>
#include <set>

#include "index_fixture.h"

namespace {

using ::testing::HasSubstr;

// Runs on the fixture's own page size, which the header test below finds to be 8192 bytes. The
// tests on it insert three entries at most, so the root stays a leaf.
class Btree : public IndexFile {};

// 512-byte pages: a leaf of a u32 user index holds (512 - 40) / 16 = 29
// entries, a catalog leaf (512 - 40) / 6 = 78.
class SmallPages : public IndexFile {
protected:
    // Set in the constructor because GoogleTest runs it before SetUp, so the size is in place by
    // the time a tree is made. At 8192 bytes a u32 user leaf would take (8192 - 40) / 16 = 509
    // entries before the first split.
    SmallPages() { pageSize = 512; }
};

TEST_F(Btree, PagesThisBuildWritesCarryTheLocalTypeAndTheHeaderAtItsOffsets) {
    fimIndexDesc *d = userIndex({u32Key()}, true);
    ASSERT_NE(d, nullptr);
    // The keys go in out of order so that the ascending order checked below must come from the
    // insertion itself.
    for (uint32_t k : {30u, 10u, 20u}) {
        fimSetSrchKey(d, &d->key, nullptr);
        fimSetKeyData(d, 0, fimOpEQ, &k);
        ASSERT_EQ(insertUser(d, oidOf(k)), fimSuccess);
    }
    const uint32_t root = d->icb->shape->root;
    onPage(d, root, [&](const uint8_t *p) {
        // The fields are copied out with memcpy because a byte pointer into a page promises
        // neither the alignment nor the type that a direct load would need.
        auto u16 = [&](int o) {
            uint16_t v;
            memcpy(&v, p + o, 2);
            return v;
        };
        auto u32 = [&](int o) {
            uint32_t v;
            memcpy(&v, p + o, 4);
            return v;
        };
        EXPECT_EQ(p[0], 23);
        EXPECT_EQ(p[28] & 0x20, 0x20);
        EXPECT_EQ(u16(4), kOc);
        EXPECT_EQ(u16(6), 3);                      // count
        // Three 16-byte entries after the 40-byte header use 88 bytes, so 8104 are free. Free
        // bytes and free-area offset must add up to the page size.
        EXPECT_EQ(u16(10), 8192 - (40 + 3 * 16));  // free bytes
        EXPECT_EQ(u16(12), 8192);                  // page size
        EXPECT_EQ(u16(14), 40 + 3 * 16);           // free-area offset
        EXPECT_EQ(u32(16), root);                  // page number
        EXPECT_EQ(u32(20), 0u);
        EXPECT_EQ(u32(24), 0u);
        EXPECT_EQ(u32(32), 3u);  // one change per insertion
        EXPECT_EQ(p[36], 0);     // leaf
        // Entries in key order: key, identifier, class type number.
        for (int i = 0; i < 3; i++) {
            // Entries lie at offsets 40, 56 and 72, each with the key first, the 8-byte identifier
            // 4 bytes in and the class type number 12 bytes in.
            EXPECT_EQ(u32(40 + 16 * i), 10u * (i + 1));
            fsmOID oid;
            // A plain copy is enough for the identifier because the page is in local byte order; a
            // page of another machine type would need fimConvertoid.
            memcpy(&oid, p + 44 + 16 * i, 8);
            EXPECT_EQ(oid.slot, 10 * (i + 1));
            EXPECT_EQ(u32(52 + 16 * i), 5000u);
        }
        return 0;
    });
}

TEST_F(Btree, SearchPositionsInALeaf) {
    fimIndexDesc *d = catalogTree(fimOMCatalog);
    uint32_t key = 5;
    fimSetKeyData(d, 0, fimOpEQ, &key);
    fimSetKeyData(d, 1, fimOpEQ, nullptr);
    // An empty tree still gives a position: the search reports fimPositionSet, not a failure, and
    // slot 0 is where the first entry would go.
    EXPECT_EQ(fimSrchBTree(d, 0), fimPositionSet);
    EXPECT_EQ(d->path[0].position, 0u);
    fimUnpinDesc(d);
    for (uint32_t k : {10u, 20u, 30u}) ASSERT_EQ(insertU32(d, k, k), fimSuccess);
    // The position is the number of entries with a smaller key, whether or not the key is found:
    // 15 has only 10 before it and gets 1, and 35 gets 3, one past the last entry. Code that reads
    // the entry after fimPositionSet must therefore check the position against the count first.
    struct Case {
        uint32_t key;
        int result;
        uint32_t position;
    } cases[] = {
        {5, fimPositionSet, 0},  {10, fimSuccess, 0}, {15, fimPositionSet, 1}, {20, fimSuccess, 1},
        {25, fimPositionSet, 2}, {30, fimSuccess, 2}, {35, fimPositionSet, 3},
    };
    for (const Case &c : cases) {
        fimSetKeyData(d, 0, fimOpEQ, &c.key);
        // The null value leaves the second column out of the match, so the key alone decides the
        // result. It is set again for each case along with the key.
        fimSetKeyData(d, 1, fimOpEQ, nullptr);
        EXPECT_EQ(fimSrchBTree(d, 0), c.result) << c.key;
        EXPECT_EQ(d->path[0].position, c.position) << c.key;
        fimUnpinDesc(d);
    }
}

TEST_F(SmallPages, InteriorKeysLeadIntoTheirChildrenAndADescentHoldsTwoPins) {
    fimIndexDesc *d = catalogTree(fimOMCatalog);
    // Only even keys are inserted, so one less than a stored key is sure to be absent; the
    // searches for key - 1 below rely on that.
    for (uint32_t k = 1; k <= 10000; k++) ASSERT_EQ(insertU32(d, k * 2, k), fimSuccess) << k;
    const uint32_t root = d->icb->shape->root;
    ASSERT_EQ(onPage(d, root, [](const uint8_t *p) { return int(level(p)); }), 2);
    EXPECT_THAT(pinnedReport(), HasSubstr("0 index pages pinned"));
    // Entry j of the root: its key leads into child j; one less into j - 1,
    // below entry 1 into the leftmost child.
    std::vector<std::pair<uint32_t, uint32_t>> entries;  // key, child
    uint32_t leftmost = 0;
    onPage(d, root, [&](const uint8_t *p) {
        // An interior page starts with the bare page number of its leftmost child at offset 40.
        // Keyed entries of 8 bytes, key then child, follow from offset 44. The count includes the
        // leftmost child, so the keyed entries run from 1 to count - 1.
        leftmost = fimGetUint32(p + 40);
        for (int j = 1; j < count(p); j++) {
            const uint8_t *e = p + 44 + (j - 1) * 8;
            entries.push_back({fimGetUint32(e), fimGetUint32(e + 4)});
        }
        return 0;
    });
    ASSERT_GE(entries.size(), 2u);
    for (size_t j = 1; j <= entries.size(); j++) {
        uint32_t key = entries[j - 1].first;
        fimSetKeyData(d, 0, fimOpEQ, &key);
        EXPECT_EQ(fimSrchBTree(d, 0), fimSuccess);
        // The path is indexed by level, leaf first: path[0] is the leaf, path[2] the root of this
        // three-level tree. The root position j and the page at level 1 together show which child
        // the descent took.
        EXPECT_EQ(d->path[2].position, j);
        EXPECT_EQ(d->path[1].page, entries[j - 1].second);
        // Three pages were visited but two are still pinned, so the descent lets one go on the
        // way. The pins left belong to the descriptor until fimUnpinDesc, which has to follow each
        // search.
        EXPECT_THAT(pinnedReport(), HasSubstr("2 index pages pinned"));
        fimUnpinDesc(d);
        key -= 1;
        fimSetKeyData(d, 0, fimOpEQ, &key);
        EXPECT_EQ(fimSrchBTree(d, 0), fimPositionSet);
        EXPECT_EQ(d->path[2].position, j - 1);
        EXPECT_EQ(d->path[1].page, j == 1 ? leftmost : entries[j - 2].second);
        fimUnpinDesc(d);
    }
    // Key 1 is below the smallest stored key, 2, so the descent must keep to the leftmost child
    // and stop before the first entry.
    uint32_t below = 1;
    fimSetKeyData(d, 0, fimOpEQ, &below);
    EXPECT_EQ(fimSrchBTree(d, 0), fimPositionSet);
    EXPECT_EQ(d->path[2].position, 0u);
    EXPECT_EQ(d->path[0].position, 0u);
    fimUnpinDesc(d);
    EXPECT_THAT(pinnedReport(), HasSubstr("0 index pages pinned"));
}

TEST_F(SmallPages, ALeafSplitsInHalfAndTheRootKeepsItsPageNumber) {
    fimIndexDesc *d = userIndex({u32Key()}, true);
    // Read before any insertion, so that comparing it with the first page of the chain afterwards
    // proves that growth did not move the root.
    const uint32_t root = d->icb->shape->root;
    auto put = [&](uint32_t k) {
        fimSetKeyData(d, 0, fimOpEQ, &k);
        return insertUser(d, oidOf(k));
    };
    // 29 entries fill the root leaf; the 30th (in the middle) grows the tree.
    for (uint32_t k = 1; k <= 29; k++) ASSERT_EQ(put(k * 10), fimSuccess);
    ASSERT_EQ(put(155), fimSuccess);
    const std::vector<uint32_t> pages = chain(d);
    // The root keeps its page and becomes the parent, so both halves of the old leaf go to other
    // pages: root, left leaf, right leaf.
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0], root);
    onPage(d, root, [&](const uint8_t *p) {
        EXPECT_EQ(level(p), 1);
        EXPECT_EQ(count(p), 2);  // the leftmost child and one entry
        EXPECT_EQ(fimGetUint32(p + 40), pages[1]);
        // An interior entry of a user index carries the whole 12-byte leaf key, 4 for the number
        // and 8 for the identifier, before the child's page number. That puts the first keyed
        // child at 44 + 12 = 56.
        EXPECT_EQ(fimGetUint32(p + 44 + 12), pages[2]);
        EXPECT_EQ(fimGetUint32(p + 44), 150u);  // the right page's first key
        return 0;
    });
    // 155 lands at position 15 of 29, on the right: the left page keeps
    // 29 / 2 entries.
    EXPECT_EQ(onPage(d, pages[1], [](const uint8_t *p) { return int(count(p)); }), 29 / 2);
    // The left page keeps 10 to 140, 14 entries. The right one takes the other 15, from 150 on,
    // and the new 155, which makes 16.
    EXPECT_EQ(onPage(d, pages[2], [](const uint8_t *p) { return int(count(p)); }), 29 - 29 / 2 + 1);
    std::vector<uint32_t> keys = leafKeysU32(d);
    EXPECT_EQ(keys.size(), 30u);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_THAT(check(d), HasSubstr("Congratulations"));
}

TEST_F(SmallPages, CatalogLeavesSplitThreeFromTheEndSoAscendingAppendsFillThem) {
    fimIndexDesc *d = catalogTree(fimSMCatalog);
    // Entries are 6 bytes, 78 to a leaf. The 79th insertion leaves 75 behind and moves 3, so the
    // new leaf starts with 4 and splits again after 75 more. 400 keys thus make five leaves of 75
    // and a last one of 25.
    for (uint16_t k = 1; k <= 400; k++) ASSERT_EQ(insertCat16(d, k, 1000u + k), fimSuccess);
    std::vector<int> leafCounts;
    for (uint32_t p : chain(d))
        onPage(d, p, [&](const uint8_t *b) {
            if (level(b) == 0) leafCounts.push_back(count(b));
            return 0;
        });
    ASSERT_GE(leafCounts.size(), 5u);
    // The last leaf is left out because it is still filling.
    for (size_t i = 0; i + 1 < leafCounts.size(); i++) EXPECT_EQ(leafCounts[i], 78 - 3) << i;
}

TEST_F(SmallPages, WalkingNextFromTheRootVisitsEveryLevelInOrder) {
    fimIndexDesc *d = userIndex({u32Key()}, false);
    // Random order: splits happen all over.
    std::vector<uint32_t> keys(2000);
    // 7919 and 2000 have no common factor, so this gives each number from 0 to 1999 exactly once,
    // in a fixed order: 0, 1919, 1838 and so on. A failure therefore repeats on every run.
    for (uint32_t i = 0; i < keys.size(); i++) keys[i] = (i * 7919u) % 2000u;
    for (uint32_t k : keys) {
        fimSetKeyData(d, 0, fimOpEQ, &k);
        ASSERT_EQ(insertUser(d, oidOf(k)), fimSuccess);
    }
    std::vector<uint32_t> pages = chain(d);
    std::vector<int> levels;
    std::vector<uint32_t> leafKeys;
    int rootChildren = 0;
    for (uint32_t p : pages)
        onPage(d, p, [&](const uint8_t *b) {
            levels.push_back(level(b));
            if (p == pages[0]) rootChildren = count(b);
            if (level(b) == 0)
                for (int i = 0; i < count(b); i++)
                    leafKeys.push_back(fimGetUint32(b + 40 + 16 * i));
            return 0;
        });
    ASSERT_EQ(levels[0], 2);
    EXPECT_TRUE(std::is_sorted(levels.rbegin(), levels.rend()));  // 2, 1 ... 1, 0 ... 0
    // The root's count includes its leftmost child, so it must equal the number of level 1 pages
    // in the chain; a page lost from the chain or left without a parent would break this.
    EXPECT_EQ(std::count(levels.begin(), levels.end(), 1), rootChildren);
    EXPECT_EQ(leafKeys.size(), 2000u);
    EXPECT_TRUE(std::is_sorted(leafKeys.begin(), leafKeys.end()));
    // Page number 0 marks the end of the chain.
    EXPECT_EQ(onPage(d, pages.back(), [](const uint8_t *b) { return nextPg(b); }), 0u);
}

TEST_F(Btree, DeletingTheOnlyEntryLeavesAnEmptyRootLeaf) {
    fimIndexDesc *d = catalogTree(fimOMCatalog);
    ASSERT_EQ(insertU32(d, 7, 70), fimSuccess);
    uint32_t key = 7;
    fimSetKeyData(d, 0, fimOpEQ, &key);
    fimSetKeyData(d, 1, fimOpEQ, nullptr);
    // Nonzero means the deletion went through. Here it is fimPositionSet, so a caller must not
    // test for fimSuccess alone.
    EXPECT_EQ(fimDelIObj(d), fimPositionSet);
    const uint32_t root = d->icb->shape->root;
    EXPECT_EQ(chain(d), std::vector<uint32_t>{root});
    onPage(d, root, [](const uint8_t *p) {
        EXPECT_EQ(count(p), 0);
        EXPECT_EQ(level(p), 0);
        EXPECT_EQ(fimPgGet16(p, fimPgFreeArea), 40);
        return 0;
    });
    // Absent: 2155 signalled, the tree unchanged.
    signalled().clear();
    // The descriptor still holds key 7. The call returns fimSuccess although nothing is there to
    // delete, so only the signalled number tells an absent entry from a removed one.
    EXPECT_EQ(fimDelIObj(d), fimSuccess);
    EXPECT_THAT(numbers(), ::testing::ElementsAre(fomMsgIdxObjectNotFound));
}

// Keeps a user index with its identifier tree as index upkeep will: every
// entry has an identifier-tree entry naming the leaf that holds it.
class OidTree : public SmallPages {
protected:
    void SetUp() override {
        // An ASSERT that fails inside the base SetUp returns only from that function; the wrapper
        // stops this one too, before it uses a half-made fixture.
        ASSERT_NO_FATAL_FAILURE(SmallPages::SetUp());
        d = userIndex({u32Key()}, true, 1, true);
        ASSERT_NE(d, nullptr);
        o = d->oidDesc;
    }
    void put(uint32_t k) {
        fimSetKeyData(d, 0, fimOpEQ, &k);
        const fsmOID oid = oidOf(k);
        ASSERT_EQ(insertUser(d, oid), fimSuccess);
        // The leaf's page is taken from the path after the insertion, since a split on the way may
        // have put the entry on another page than the one first searched.
        fimSetSrchKey2nd(o, &oid, d->path[0].page);
        ASSERT_EQ(fimNewIObj(o), fimSuccess);
    }
    void remove(uint32_t k) {
        fimSetKeyData(d, 0, fimOpEQ, &k);
        ASSERT_NE(fimDelIObj(d), 0);
        const fsmOID oid = oidOf(k);
        // The page is given as 0 because the identifier alone finds the entry; the leaf number is
        // what the entry stores, not part of the match.
        fimSetSrchKey2nd(o, &oid, 0);
        ASSERT_NE(fimDelIObj(o), 0);
    }
    // Every identifier-tree entry names the leaf holding its object.
    void expectOidTreeTrue(const std::set<uint32_t> &keys) {
        std::map<uint32_t, uint32_t> leafOf;  // key -> leaf page
        for (uint32_t p : chain(d))
            onPage(d, p, [&](const uint8_t *b) {
                if (level(b) == 0)
                    for (int i = 0; i < count(b); i++) leafOf[fimGetUint32(b + 40 + 16 * i)] = p;
                return 0;
            });
        // Comparing the sizes first catches lost or repeated entries, which the loop over the
        // expected keys could miss.
        ASSERT_EQ(leafOf.size(), keys.size());
        for (uint32_t k : keys) {
            const fsmOID oid = oidOf(k);
            fimSetSrchKey2nd(o, &oid, 0);
            ASSERT_EQ(fimSrchBTree(o, 0), fimSuccess) << k;
            EXPECT_EQ(fimGetUint32(fimEntryField(o, 1)), leafOf[k]) << k;
            fimUnpinDesc(o);
            // And the entry is found through it.
            ASSERT_EQ(fimLocateObject(d), fimSuccess) << k;
            // No key is set on d in this loop, so the entry can only have been reached through the
            // identifier set on o. Both descriptors hold pins afterwards and both are released.
            EXPECT_EQ(fimGetUint32(fimEntryField(d, 0)), k);
            fimUnpinDesc(d);
            fimUnpinDesc(o);
        }
    }
    fimIndexDesc *d = nullptr, *o = nullptr;
};

TEST_F(OidTree, SplitsKeepTheIdentifierTreeNamingEachEntrysLeaf) {
    std::set<uint32_t> keys;
    for (uint32_t i = 0; i < 300; i++) {
        // 37 has no common factor with 1000, so the 300 keys are all different, as the unique
        // index needs: 0, 37, 74, up to 999, then 36. At 29 entries to a leaf they need at least
        // eleven leaves.
        const uint32_t k = (i * 37u) % 1000u;
        ASSERT_NO_FATAL_FAILURE(put(k));
        keys.insert(k);
    }
    ASSERT_NO_FATAL_FAILURE(expectOidTreeTrue(keys));
}

TEST_F(OidTree, ARootThatLosesOneOfTwoLeavesTakesTheOthersEntries) {
    std::set<uint32_t> keys;
    for (uint32_t k = 1; k <= 30; k++) {
        ASSERT_NO_FATAL_FAILURE(put(k));
        keys.insert(k);
    }
    const uint32_t root = d->icb->shape->root;
    // The 30th insertion split the full leaf at 29 / 2 = 14: keys 1 to 14 on the left, 15 to 30 on
    // the right, under the root.
    ASSERT_EQ(chain(d).size(), 3u);
    // Empty the right leaf (keys 15 .. 30).
    for (uint32_t k = 15; k <= 30; k++) {
        ASSERT_NO_FATAL_FAILURE(remove(k));
        keys.erase(k);
    }
    EXPECT_EQ(chain(d), std::vector<uint32_t>{root});
    onPage(d, root, [](const uint8_t *b) {
        EXPECT_EQ(level(b), 0);
        // The 14 entries of the left leaf are now in the root page itself, so their
        // identifier-tree entries must name the root; expectOidTreeTrue checks that below.
        EXPECT_EQ(count(b), 14);
        EXPECT_EQ(fimPgGet32(b, fimPgPrev), 0u);
        return 0;
    });
    ASSERT_NO_FATAL_FAILURE(expectOidTreeTrue(keys));
    EXPECT_THAT(check(d), HasSubstr("Congratulations"));
}

TEST_F(SmallPages, DeletingTheLastEntryOfALeafUnlinksItAndRemovesItsSeparator) {
    fimIndexDesc *d = catalogTree(fimOMCatalog);
    for (uint32_t k = 1; k <= 300; k++) ASSERT_EQ(insertU32(d, k, k), fimSuccess);
    const uint32_t root = d->icb->shape->root;
    std::vector<uint32_t> before = chain(d);
    ASSERT_GE(before.size(), 5u);
    ASSERT_EQ(onPage(d, root, [](const uint8_t *p) { return int(level(p)); }), 1);
    // The second leaf: its keys, then delete them all.
    const uint32_t victim = before[2];
    std::vector<uint32_t> keys;
    onPage(d, victim, [&](const uint8_t *p) {
        // The keys are copied out first because the page changes with each deletion and is gone
        // from the chain after the last.
        for (int i = 0; i < count(p); i++) keys.push_back(fimGetUint32(p + 40 + 8 * i));
        return 0;
    });
    const int rootCount = onPage(d, root, [](const uint8_t *p) { return int(count(p)); });
    for (uint32_t k : keys) {
        fimSetKeyData(d, 0, fimOpEQ, &k);
        fimSetKeyData(d, 1, fimOpEQ, nullptr);
        ASSERT_NE(fimDelIObj(d), 0) << k;
    }
    std::vector<uint32_t> after = chain(d);
    EXPECT_EQ(std::count(after.begin(), after.end(), victim), 0);
    EXPECT_EQ(after.size(), before.size() - 1);
    onPage(d, root, [&](const uint8_t *p) {
        EXPECT_EQ(count(p), rootCount - 1);
        // The leaf's first key was its separator in the root, so keys[0] must no longer lead
        // anywhere.
        for (int j = 1; j < count(p); j++) EXPECT_NE(fimGetUint32(p + 44 + (j - 1) * 8), keys[0]);
        return 0;
    });
    // Both directions are checked: the left neighbour's next page and the right neighbour's
    // previous page must skip the victim.
    EXPECT_EQ(onPage(d, before[1], [](const uint8_t *p) { return nextPg(p); }), before[3]);
    EXPECT_EQ(onPage(d, before[3], [](const uint8_t *p) { return fimPgGet32(p, fimPgPrev); }),
              before[1]);
    EXPECT_THAT(check(d), HasSubstr("Congratulations"));
}

TEST_F(SmallPages, ASecondDescriptorOnASplittingPageStillReachesItsEntry) {
    fimIndexDesc *d = userIndex({u32Key()}, true);
    fimIndexDesc *d2 = openAgain(d);
    ASSERT_NE(d2, nullptr);
    ASSERT_EQ(d->icb, d2->icb);
    auto put = [&](uint32_t k) {
        fimSetKeyData(d, 0, fimOpEQ, &k);
        return insertUser(d, oidOf(k));
    };
    // Leaves [10 .. 140] and [150 .. 290, 291 .. 299, 300] (25 entries).
    for (uint32_t k = 10; k <= 300; k += 10) ASSERT_EQ(put(k), fimSuccess);
    for (uint32_t k = 291; k <= 299; k++) ASSERT_EQ(put(k), fimSuccess);
    uint32_t target = 295;
    fimSetSrchKey(d2, &d2->key, nullptr);
    fimSetKeyData(d2, 0, fimOpEQ, &target);
    ASSERT_EQ(fimSrchBTree(d2, 0), fimSuccess);
    // The fifteen keys 150 to 290 take positions 0 to 14 and 291 takes 15, so 295 is at 19. The
    // search is not released, so d2 stays positioned on the page while d inserts into it.
    ASSERT_EQ(d2->path[0].position, 19u);
    const uint32_t pageBefore = d2->path[0].page;
    // Four more fill the leaf, the fifth splits it at 14: 295 moves on.
    for (uint32_t k = 301; k <= 305; k++) ASSERT_EQ(put(k), fimSuccess);
    EXPECT_NE(d2->path[0].page, pageBefore);
    // The split leaves 14 entries behind, so position 19 becomes 19 - 14 = 5 on the new page. d2
    // has not searched again: the insertion through d moved its page, position, entry pointer and
    // pin.
    EXPECT_EQ(d2->path[0].position, 5u);
    EXPECT_EQ(fimGetUint32(d2->curEntry), target);
    EXPECT_EQ(fimPgGet32(d2->curPage->pgp, fimPgNumber), d2->path[0].page);
    fimUnpinDesc(d2);
    EXPECT_THAT(pinnedReport(), HasSubstr("0 index pages pinned"));
}

TEST_F(SmallPages, AnInsertionThatWouldNeedAnEleventhLevelFailsBeforeAnyChange) {
    // 145-character keys: 157-byte entries, three to a page.
    fimIndexDesc *d = userIndex({{5000, fimKeyFixed16, 145, 8, 1}}, true);
    // Declared outside the loop because the descriptor keeps a pointer to a string key, and
    // because the refused key is searched for again afterwards.
    char text[146];
    int r = fimSuccess;
    uint32_t n = 0;
    for (; n < 200000 && r == fimSuccess; n++) {
        // Ten digits with leading zeros make the order of the strings the order of the numbers.
        snprintf(text, sizeof text, "%010u", n);
        fimSetKeyData(d, 0, fimOpEQ, text);
        r = insertUser(d, oidOf(n));
        if (r == fimSuccess) continue;
        // Leaving by break skips the n++, so n is both the number of the refused key and the count
        // of those inserted, 0 to n - 1.
        break;
    }
    ASSERT_EQ(r, 0);
    const std::vector<uint32_t> seen = numbers();
    EXPECT_NE(std::find(seen.begin(), seen.end(), uint32_t(fomMsgIdxTooManyLevels)), seen.end())
        << ::testing::PrintToString(seen) << " after " << n;
    // Levels count from 0 at the leaves, so a root at level 9 is the tenth and one more would be
    // the eleventh.
    EXPECT_EQ(onPage(d, d->icb->shape->root, [](const uint8_t *p) { return int(level(p)); }), 9);
    // Nothing changed: every key inserted before is there, the refused one not.
    const std::vector<uint32_t> pages = chain(d);
    fimSetKeyData(d, 0, fimOpEQ, text);
    EXPECT_EQ(fimSrchBTree(d, 0), fimPositionSet);
    fimUnpinDesc(d);
    EXPECT_EQ(chain(d), pages);
    EXPECT_THAT(check(d), HasSubstr("Total number of Objects = " + std::to_string(n)));
}

}  // namespace
