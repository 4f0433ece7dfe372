// Creating the trees of an index with its population, deleting them, and
// the micro transaction's refusal without an object-manager transaction.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "scope_fixture.h"
#include "objects/fom_session.h"
#include "objects/fom_tran.h"
#include "storage/format/fsm_ocrec.h"

namespace {

using namespace scopes;

// Fixture whose helpers work as a pair: treePages() gathers logical page numbers while the index
// can still be opened, and mapped() later asks the container's page map about those numbers. The
// deletion tests therefore collect first and delete afterwards.
class Creation : public IndexScopes {
protected:
    // The pages of both trees of an index, walking each chain from its root.
    std::vector<uint32_t> treePages(const fsmOID &index) {
        std::vector<uint32_t> pages;
        fomHandle h = closedH(index);
        fimIndexDesc *d = nullptr;
        EXPECT_EQ(fimOpenIndex(&h, fimModeRead, &d, 1), fimSuccess) << errors();
        if (d == nullptr) return pages;
        // The second descriptor, oidDesc, belongs to the identifier tree and is walked like the
        // key tree; page number 0 ends a chain.
        for (fimIndexDesc *t : {d, d->oidDesc})
            for (uint32_t p = t->icb->shape->root; p != 0;) {
                pages.push_back(p);
                fsmBC *b = fimGetPage(t, p, fimPgRead);
                EXPECT_NE(b, nullptr);
                // Leaves only the inner loop, so the other tree is still walked and the index is
                // still closed.
                if (b == nullptr) break;
                // The link is read while the page is still pinned, since the buffer may not be
                // relied on after the unpin.
                p = fimPgGet32(b->pgp, fimPgNext);
                fimPgUnpin(b);
            }
        EXPECT_EQ(fimCloseIndex(d), fimSuccess);
        return pages;
    }
    // Whether a logical page of an open container has a physical page.
    static bool mapped(uint16_t db, uint16_t oc, uint32_t page) {
        const xfsmOc *pOc = fsmFindOcHash(db, oc);
        EXPECT_NE(pOc, nullptr);
        // A page beyond the end of the map counts as unmapped. A container that is not open also
        // gives false, but the expectation above has then already failed the test.
        if (pOc == nullptr || page >= pOc->pvmap->mapSize) return false;
        return (pOc->pvmap->entries[page] & fsmVmapPageMask) != 0;
    }
    uint16_t treeContainerOf(const fsmOID &index) {
        fomHandle h = closedH(index);
        fimIndexObj fields{};
        EXPECT_EQ(fimReadIndexObj(&h, &fields), fimSuccess) << errors();
        return fields.treeContainer;
    }
};

TEST_F(Creation, KeyFieldsWiderThanAFifthOfThePageAreRefusedWith2154) {
    const uint16_t oc = newContainer(kSysDb, "box").oc;
    // The first key uses the limit exactly: 4 + 812 + 804 = 1620. Widening the last string from
    // 800 to 801 raises its share from 804 to 812, because widths round up to a multiple of 8
    // before 4 is added, so the total becomes 1628.
    ASSERT_EQ(fomGetPgSize(), 8192);  // (8192 - 32) / 5 - 12 = 1620 bytes of key fields
    int created = 0;
    // 4 + 812 + 804 bytes: an entry of 1632 bytes, five to a page.
    makeIndex(fimScopeContainer, kSysDb, oc, kItem, false, {{"key", 0}, {"code", 808}, {"name", 800}},
              &created);
    EXPECT_EQ(created, fimSuccess) << errors();
    signalled().clear();
    // 4 + 812 + 812 bytes.
    makeIndex(fimScopeContainer, kSysDb, oc, kItem, false, {{"key", 0}, {"code", 808}, {"name", 801}},
              &created);
    // The variable still held fimSuccess from the first index, so 0 shows that the second call
    // reported its own result.
    EXPECT_EQ(created, 0);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{fomMsgIdxKeyTooLarge}) << errors();
    // The transaction aborts cleanly.
    releaseObjects();
    EXPECT_EQ(fomAbortTran(0), fomSuccess) << errors();
}

TEST_F(Creation, PopulationInsertsEveryObjectOfTheClassAndItsSubclassAndSkipsADuplicate) {
    const uint16_t oc = newContainer(kSysDb, "box").oc;
    const uint16_t elsewhere = newContainer(kSysDb, "elsewhere").oc;
    std::vector<int32_t> keys(10000);
    for (int i = 0; i < 10000; i++) keys[size_t(i)] = i * 3;
    std::shuffle(keys.begin(), keys.end(), std::mt19937(58));
    // Page and slot are enough to identify an object here, because all of these share one database
    // and container; the container is checked separately below.
    std::set<std::pair<uint16_t, uint32_t>> made;
    auto pack = [](const fsmOID &o) { return std::make_pair(o.page, uint32_t(o.slot)); };
    for (size_t i = 0; i < keys.size(); i++)
        made.insert(pack(newObject(kSysDb, oc, i % 2 == 0 ? kItem : kSub, keys[i])));
    // Not of the container, and a duplicate made last.
    newObject(kSysDb, elsewhere, kItem, 1);
    // Deliberately left out of the made set, which must equal the indexed objects at the end.
    const fsmOID duplicate = newObject(kSysDb, oc, kSub, keys[17]);
    ASSERT_NO_FATAL_FAILURE(commit());
    signalled().clear();
    // The duplicate is signalled but does not stop the population: the index is still returned and
    // its entries are examined below.
    const fsmOID index = makeIndex(fimScopeContainer, kSysDb, oc, kItem, true);
    ASSERT_EQ(numbers(), std::vector<uint32_t>{fomMsgIdxDuplicate}) << errors();
    char text[64];
    snprintf(text, sizeof text, "%d-%d-%d-%d", duplicate.db, duplicate.oc, duplicate.page,
             duplicate.slot);
    EXPECT_NE(lastText().find(text), std::string::npos) << lastText();
    const Entries e = entries(index);
    ASSERT_EQ(e.objects.size(), 10000u);
    EXPECT_EQ(e.oidEntries, 10000u);
    std::set<std::pair<uint16_t, uint32_t>> indexed;
    for (const fsmOID &o : e.objects) {
        EXPECT_EQ(o.oc, oc);
        indexed.insert(pack(o));
    }
    // With 10000 entries and 10000 distinct objects made, equal sets mean that each object is
    // indexed exactly once.
    EXPECT_EQ(indexed, made);
    EXPECT_EQ(indexed.count(pack(duplicate)), 0u);
    // The identifier tree names the leaf of every entry.
    fomHandle h = closedH(index);
    fimIndexDesc *d = nullptr;
    ASSERT_EQ(fimOpenIndex(&h, fimModeRead, &d, 1), fimSuccess) << errors();
    size_t located = 0;
    for (const fsmOID &o : e.objects) {
        // The search key goes into the identifier tree's descriptor, and fimLocateObject then
        // positions the main descriptor from it. Both are unpinned in each round, even when the
        // lookup fails.
        ASSERT_EQ(fimSetSrchKey2nd(d->oidDesc, &o, 0), fimSuccess);
        if (fimLocateObject(d) == fimSuccess && fimGetObjID(d) == o) located++;
        fimUnpinDesc(d->oidDesc);
        fimUnpinDesc(d);
    }
    EXPECT_EQ(located, e.objects.size());
    EXPECT_EQ(fimCloseIndex(d), fimSuccess);
}

TEST_F(Creation, DeletingAContainerIndexFreesEveryPageOfBothTreesAtOnce) {
    const uint16_t oc = newContainer(kSysDb, "box").oc;
    for (int i = 0; i < 3000; i++) newObject(kSysDb, oc, kItem, i);
    const fsmOID index = makeIndex(fimScopeContainer, kSysDb, oc, kItem, false);
    ASSERT_NO_FATAL_FAILURE(commit());
    const std::vector<uint32_t> pages = treePages(index);
    // Keeps the page loops from passing on trivial trees: more than four pages in two trees means
    // at least one has three or more.
    ASSERT_GT(pages.size(), 4u);
    for (uint32_t p : pages) ASSERT_TRUE(mapped(kSysDb, oc, p)) << p;
    fomHandle h = closedH(index);
    ASSERT_EQ(fimDeleteIndex(&h), fimSuccess) << errors();
    // Checked without a commit in between, so the pages must be gone as soon as fimDeleteIndex
    // returns.
    for (uint32_t p : pages) EXPECT_FALSE(mapped(kSysDb, oc, p)) << p;
    EXPECT_TRUE(applying(kItem, kSysDb, oc).empty());
    // Deleting it again finds no trees.
    signalled().clear();
    EXPECT_EQ(fimDeleteIndex(&h), 0);
    ASSERT_FALSE(signalled().empty());
}

TEST_F(Creation, ADatabaseIndexCoversItsDatabaseAndLeavesItsPagesToItsContainersDeletion) {
    const uint16_t db = newDatabase("two");
    const uint16_t a = newContainer(db, "a").oc, b = newContainer(db, "b").oc;
    for (int i = 0; i < 1500; i++) newObject(db, i % 2 ? a : b, i % 3 ? kItem : kSub, i);
    // Key 5 also exists inside the database, so an index that wrongly reached this object would
    // signal a duplicate and fail the check for no messages below.
    newObject(kSysDb, newContainer(kSysDb, "outside").oc, kItem, 5);
    const fsmOID index = makeIndex(fimScopeDB, db, 0, kItem, true);
    EXPECT_TRUE(signalled().empty()) << errors();
    ASSERT_NO_FATAL_FAILURE(commit());
    EXPECT_EQ(entries(index).objects.size(), 1500u);
    // Read before the deletion, since the index object is needed to learn which container holds
    // the trees.
    const uint16_t trees = treeContainerOf(index);
    const std::vector<uint32_t> pages = treePages(index);
    ASSERT_GT(pages.size(), 2u);
    // The micro transactions closed the trees' container again.
    const xfsmOc *open = fsmFindOcHash(db, trees);
    EXPECT_TRUE(open == nullptr || open->lockMode == 0);
    fomHandle h = closedH(index);
    ASSERT_EQ(fimDeleteIndex(&h), fimSuccess) << errors();
    // The container must be open for mapped() to find it. The identifier packs the database into
    // the low 16 bits and the container into the high 16: database 3 and container 5 give
    // 0x00050003.
    ASSERT_EQ(fomOpenOC(uint32_t(db) | uint32_t(trees) << 16, nullptr, 1), fomSuccess) << errors();
    for (uint32_t p : pages) EXPECT_TRUE(mapped(db, trees, p)) << p;
}

TEST_F(Creation, AGlobalIndexUsedWithoutATransactionIsRefusedWith2114) {
    const uint16_t db = newDatabase("two");
    const fsmOID index = makeIndex(fimScopeDB, db, 0, kItem, true);
    ASSERT_NO_FATAL_FAILURE(commit());
    fomHandle h = closedH(index);
    fimIndexDesc *d = nullptr;
    ASSERT_EQ(fimOpenIndex(&h, fimModeUpdate, &d, 1), fimSuccess) << errors();
    // Ended first so that the call under test begins a new operation.
    ASSERT_EQ(fimEndMicroTxn(d), fimSuccess);
    // The transaction is gone when the next operation begins.
    const int32_t tran = om->tranId;
    om->tranId = 0;
    signalled().clear();
    EXPECT_EQ(fimStartMicroTxn(d), 0);
    // Restored before the checks and before the index is closed, so that only the one start runs
    // without a transaction.
    om->tranId = tran;
    EXPECT_EQ(numbers(), std::vector<uint32_t>{fomMsgFDNotOpen});
    EXPECT_EQ(fimCloseIndex(d), fimSuccess);
}

}  // namespace
