// The session block: statistics and their report, control blocks shared by
// opens and kept for the catalogs, the checker; and a randomised workload
// checked against an ordered model.
#include <map>
#include <random>
#include <set>

#include "index_fixture.h"

namespace {

using ::testing::HasSubstr;

// Exercises the index layer through open descriptors: a test gets a descriptor, puts a key in it
// with fimSetKeyData, then searches, inserts or deletes and reads what changed. Counters belong to
// the current session and run on, so tests compare a snapshot taken before with one taken after.
// Signalled messages pile up in one list, which must be cleared before the call whose messages are
// to be matched. Pages stay pinned after a successful search or during a scan until they are
// released, and several tests end by checking that no pin is left. The later fixtures shrink the
// page size so that few keys make many pages.
class Session : public IndexFile {};

TEST_F(Session, ANewSessionsStatisticsAreZeroAndTheReportStandsAsWritten) {
    // A session of its own: the fixture's has used the catalog already.
    fcmSession *s = fcmSessionCreate(fcmComponentParamEnd);
    fcmSession *previous = fcmSessionCurrentGetFunction();
    // fimGetStats and fimStatus take no session argument and report on the current one, so the new
    // session must be made current first.
    fcmSessionCurrentSet(s);
    fimStats st;
    fimGetStats(&st);
    EXPECT_EQ(st.insertions + st.deletions + st.updates + st.lookups + st.pagesRead +
                  st.pagesCreated + st.pagesDirtied + st.pagesDeleted,
              0);
    EXPECT_EQ(fimGetIndexMode(), 1);
    ::testing::internal::CaptureStdout();
    fimStatus();
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The fixture's session is current again before the new one is destroyed, so the current
    // pointer is not left on a destroyed session.
    fcmSessionCurrentSet(previous);
    fcmSessionDestroy(s);
    EXPECT_EQ(out,
              "\n"
              "***************************************************\n"
              " Index Manager Statistics\n"
              "number of insertions:                          0\n"
              "number of deletions:                           0\n"
              "number of updates:                             0\n"
              "number of lookups:                             0\n"
              "number of pages read:                          0\n"
              "number of pages created:                       0\n"
              "number of pages dirtied:                       0\n"
              "number of pages deleted:                       0\n"
              "***************************************************\n"
              "\n");
}

TEST_F(Session, StatisticsCountEntriesDescentsAndPages) {
    fimStats before, after;
    fimGetStats(&before);
    fimIndexDesc *d = catalogTree(fimOMCatalog);
    ASSERT_EQ(insertU32(d, 1, 1), fimSuccess);
    ASSERT_EQ(insertU32(d, 2, 2), fimSuccess);
    uint32_t k = 1;
    // The deletion finds its entry by the key held in the descriptor; it takes no key argument.
    fimSetKeyData(d, 0, fimOpEQ, &k);
    ASSERT_NE(fimDelIObj(d), 0);
    fimGetStats(&after);
    EXPECT_EQ(after.insertions - before.insertions, 2);
    EXPECT_EQ(after.deletions - before.deletions, 1);
    // Each insertion and the deletion descends the tree once: 2 + 1 = 3.
    EXPECT_EQ(after.lookups - before.lookups, 3);
    // Both entries fit the one page created after the first snapshot.
    EXPECT_EQ(after.pagesCreated - before.pagesCreated, 1);
    EXPECT_EQ(after.updates, 0);
}

// A descent reads each page of its path once, and an insertion or a
// deletion changes the leaf it reached without reading it again: six
// descents (two insertions, two deletions, two searches) read six pages
// per level of the tree, in a tree of one level and in one of two.
TEST_F(Session, EachPageOfADescentIsCountedReadOnce) {
    fimIndexDesc *d = catalogTree(fimOMCatalog);
    const uint32_t root = d->icb->shape->root;
    // Leaves are level 0, so the root's level plus one is the number of levels. The root's page
    // number is read once, above, which relies on the root keeping its page while the tree grows.
    const auto height = [&] {
        return onPage(d, root, [](const uint8_t *p) { return level(p); }) + 1;
    };
    // The step is added before the key is used, so this loop inserts 102, 104, 106, 108 and 110.
    uint32_t next = 100;  // keys already in the tree are even, from 102 on
    while (next < 110) ASSERT_EQ(insertU32(d, next += 2, 1), fimSuccess);
    for (int levels : {1, 2}) {
        SCOPED_TRACE(levels);
        while (height() < levels) ASSERT_EQ(insertU32(d, next += 2, 1), fimSuccess);
        signalled().clear();
        fimStats before, after;
        // Taken after the height loop, whose own insertions must not enter the differences.
        fimGetStats(&before);
        // Near the low end of the tree, where the leaf has room (a split
        // reads its parent, which is no second read of a page).
        ASSERT_EQ(insertU32(d, 11, 1), fimSuccess);
        ASSERT_EQ(insertU32(d, 13, 1), fimSuccess);
        // 11 was inserted just above and 102 is the lowest even key, so both deletions find an
        // entry. The searches below then use the keys that remain, 13 and 104.
        for (uint32_t k : {11u, 102u}) {
            fimSetKeyData(d, 0, fimOpEQ, &k);
            ASSERT_EQ(fimDelIObj(d), fimSuccess);
        }
        for (uint32_t k : {13u, 104u}) {
            fimSetKeyData(d, 0, fimOpEQ, &k);
            ASSERT_EQ(fimSrchBTree(d, 0), fimSuccess);
            fimUnpinDesc(d);
        }
        fimGetStats(&after);
        EXPECT_TRUE(numbers().empty());  // every key deleted was there
        EXPECT_EQ(after.lookups - before.lookups, 6);
        EXPECT_EQ(after.insertions - before.insertions, 2);
        EXPECT_EQ(after.deletions - before.deletions, 2);
        // Six descents give 6 reads with one level and 12 with two.
        EXPECT_EQ(after.pagesRead - before.pagesRead, 6 * levels);
        // No page created means that no split took place, so no extra read of a parent is hidden
        // in the count above.
        EXPECT_EQ(after.pagesCreated - before.pagesCreated, 0);
        ASSERT_EQ(height(), levels);
        // The tree is as it was, for the next round.
        ASSERT_EQ(insertU32(d, 102, 1), fimSuccess);
        uint32_t k = 13;
        fimSetKeyData(d, 0, fimOpEQ, &k);
        ASSERT_EQ(fimDelIObj(d), fimSuccess);
    }
}

TEST_F(Session, OpensOfOneIndexShareAControlBlockAndCatalogsSurviveACommit) {
    fimIndexDesc *cat = nullptr;
    ASSERT_EQ(fimOpenSMcatIndex(&cat), fimSuccess);  // opened at storage start already
    fimIndexDef def{};
    const fimKeyFieldDef key = u32Key();
    def.fileDesc = fd;
    def.database = kDb;
    def.container = kOc;
    def.scope = 5;
    def.nKeys = 1;
    def.keys = &key;
    // The src argument is the &def given to fimOpenBT, passed on untyped, hence the cast back.
    auto build = [](fimICB *icb, const void *src) {
        return fimBuildIndexShape(icb, static_cast<const fimIndexDef *>(src));
    };
    const fsmOID id{kDb, kOc, 5, 5};
    fimIndexDesc *a = nullptr, *b = nullptr;
    ASSERT_EQ(fimOpenBT(&id, fimModeRead, 0, build, &def, &a), fimSuccess);
    ASSERT_EQ(fimOpenBT(&id, fimModeUpdate, 0, build, &def, &b), fimSuccess);
    ASSERT_EQ(a->icb, b->icb);
    // Kept apart from a and b because the block is looked at again after both descriptors are
    // closed.
    fimICB *icb = a->icb;
    EXPECT_EQ(icb->openCount, 2);
    // The first open asked for reading only; the second raises the mode of the shared block.
    EXPECT_EQ(icb->openMode, fimModeUpdate);
    EXPECT_EQ(fimCloseIndex(a), fimSuccess);
    EXPECT_EQ(fimCloseIndex(b), fimSuccess);
    EXPECT_EQ(icb->openCount, 0);
    EXPECT_EQ(icb->shape != nullptr, true);  // still in the table
    // A descriptor that is not open.
    signalled().clear();
    fimIndexDesc none{};
    EXPECT_EQ(fimSrchBTree(&none, 0), 0);
    EXPECT_THAT(numbers(), ::testing::ElementsAre(fomMsgIdxNotOpen));
    // Commit: the user index goes, the catalog stays.
    fimCloseIndexes(0);
    ASSERT_NE(fimIcbAt(0), nullptr);
    EXPECT_EQ(fimIcbAt(0), cat->icb);
    EXPECT_EQ(fimIcbAt(1), nullptr);
    fimIndexDesc *again = nullptr;
    ASSERT_EQ(fimOpenSMcatIndex(&again), fimSuccess);
    EXPECT_EQ(again, cat);
    // A failed shape build opens nothing.
    signalled().clear();
    // The 77 stands where a key type such as fimKeyFixed16 belongs. The commit above emptied this
    // index's slot, so the open has to build the shape again and meets the bad definition.
    const fimKeyFieldDef bad{5000, 77, 4, 8, 1};
    def.keys = &bad;
    fimIndexDesc *c = nullptr;
    EXPECT_EQ(fimOpenBT(&id, fimModeRead, 0, build, &def, &c), 0);
    EXPECT_THAT(numbers(), ::testing::ElementsAre(fomMsgIdxBadDefinition, fomMsgIdxNotFound));
    EXPECT_EQ(fimIcbAt(1), nullptr);
}

TEST_F(Session, OpeningMoreThanTenIndexesTakesAnotherBlockOfControlBlocks) {
    std::vector<fimIndexDesc *> ds;
    for (uint16_t i = 0; i < 25; i++) ds.push_back(userIndex({u32Key()}, true, uint16_t(100 + i)));
    // Slots 10 and 20 each start a block, so a block holds ten; 25 indexes need three of them.
    EXPECT_EQ(fimIcbAt(10)->flags & fimIcbBlockHead, fimIcbBlockHead);
    EXPECT_EQ(fimIcbAt(20)->flags & fimIcbBlockHead, fimIcbBlockHead);
    for (fimIndexDesc *d : ds) {
        const uint32_t k = 1;
        fimSetKeyData(d, 0, fimOpEQ, &k);
        // Inserting only after all 25 are open shows that descriptors from the first block still
        // work once the table has grown.
        EXPECT_EQ(insertUser(d, oidOf(1)), fimSuccess);
    }
}

// An index without entries still has its root page, which is why one page, one level and one good
// header are expected beside zero objects.
TEST_F(Session, AnEmptyIndexChecksClean) {
    fimIndexDesc *d = userIndex({u32Key()}, false);
    const std::string out = check(d);
    EXPECT_THAT(out, HasSubstr("\n ***** Congratulations.  You have a clean index.\n"));
    EXPECT_THAT(out, HasSubstr("Index Check: Total number of index pages = 1\n"));
    EXPECT_THAT(out, HasSubstr("Index Check: Total number of index levels = 1\n"));
    EXPECT_THAT(out, HasSubstr("Index Check: Total number of bad headers = 0\n"));
    EXPECT_THAT(out, HasSubstr("Index Check: Total number of Good headers = 1\n"));
    EXPECT_THAT(out, HasSubstr("Index Check: Total number of Objects = 0\n"));
    EXPECT_THAT(out, HasSubstr("Index Check:  Check completed.\n"));
}

class SmallSession : public IndexFile {
protected:
    // Set in the constructor because GoogleTest runs it before SetUp.
    SmallSession() { pageSize = 512; }
};

TEST_F(SmallSession, ACorruptedFreeBytesFieldIsReportedWithItsPage) {
    fimIndexDesc *d = catalogTree(fimOMCatalog);
    for (uint32_t k = 1; k <= 200; k++) ASSERT_EQ(insertU32(d, k, k), fimSuccess);
    const std::vector<uint32_t> pages = chain(d);
    ASSERT_GE(pages.size(), 3u);
    fsmBC *b = fimGetPage(d, pages[2], fimPgUpdate);
    // Only the stored count is changed, by 8; the entries stay as they were, so the field no
    // longer agrees with them.
    fimPgSet16(b->pgp, fimPgFreeBytes, uint16_t(fimPgGet16(b->pgp, fimPgFreeBytes) - 8));
    fimPgUnpin(b);
    const std::string out = check(d);
    EXPECT_THAT(out, HasSubstr("\nChkI:  Free Bytes value mismatch.\n"));
    EXPECT_THAT(out, HasSubstr("****** bad page header. pg = " + std::to_string(pages[2]) +
                               ", ilevel = 0\n"));
    EXPECT_THAT(out, HasSubstr("Index Check: Total number of bad headers = 1\n"));
    EXPECT_THAT(out, ::testing::Not(HasSubstr("Congratulations")));
    // A search meeting the page refuses it as an internal assertion.
    uint32_t key;
    // Takes a key out of the damaged page itself, so that the search below is led to that page.
    onPage(d, pages[2], [&](const uint8_t *p) {
        key = fimGetUint32(p + 40);
        return 0;
    });
    signalled().clear();
    fimSetKeyData(d, 0, fimOpEQ, &key);
    EXPECT_EQ(fimSrchBTree(d, 0), 0);
    EXPECT_THAT(numbers(), ::testing::ElementsAre(fsmMsgAssert));
    // The refused search must give back the pages it had pinned on its way down.
    EXPECT_THAT(pinnedReport(), HasSubstr("0 index pages pinned"));
}

TEST_F(SmallSession, EveryTwentiethComplaintAsksForMore) {
    fimIndexDesc *d = catalogTree(fimOMCatalog);
    for (uint32_t k = 1; k <= 2000; k++) ASSERT_EQ(insertU32(d, k, k), fimSuccess);
    // Damage the flags of many pages: one complaint each.
    std::vector<uint32_t> pages = chain(d);
    ASSERT_GE(pages.size(), 30u);
    // Pages 1 to 29 of the chain are damaged, 29 in all, and the first is left alone; hence the
    // demand for at least 30 pages.
    for (size_t i = 1; i < 30; i++) {
        fsmBC *b = fimGetPage(d, pages[i], fimPgUpdate);
        b->pgp[fimPgFlags] &= uint8_t(~fimPgIndexFlag);
        fimPgUnpin(b);
    }
    const std::string out = check(d, "yy");
    size_t asks = 0;
    // Each search starts one past the last match, so every prompt is counted once.
    for (size_t at = out.find("more?\n"); at != std::string::npos; at = out.find("more?\n", at + 1))
        asks++;
    EXPECT_EQ(asks, 1u);  // at the twentieth of 29
    EXPECT_THAT(out, HasSubstr("Index Check: Total number of bad headers = 29\n"));
}

// Inserts, duplicates and deletes with several key widths, each step
// checked against an ordered model; the checker after every commit.
class Workload : public IndexFile, public ::testing::WithParamInterface<std::tuple<int, int>> {
protected:
    Workload() { pageSize = 1024; }
};

TEST_P(Workload, MatchesAnOrderedModel) {
    const int width = std::get<0>(GetParam());
    const unsigned seed = unsigned(std::get<1>(GetParam()));
    fimIndexDesc *d = userIndex({{5000, fimKeyFixed16, uint32_t(width), 8, 1}}, true);
    std::mt19937 rng(seed);
    std::set<std::string> model;
    char text[64];
    auto keyOf = [&](uint32_t n) {
        // Leading zeros make text order the same as number order, so the set sorts as the index
        // does. Width 4 turns 7 into "0007"; the wider fields get 12 digits.
        snprintf(text, sizeof text, "%0*u", width < 12 ? width : 12, n);
        return std::string(text);
    };
    for (int step = 1; step <= 500; step++) {
        // With 400 possible keys over 500 steps, keys repeat, which brings about duplicates and
        // deletions that hit.
        const uint32_t n = rng() % 400;
        const std::string k = keyOf(n);
        const bool del = rng() % 3 == 0;
        fimSetSrchKey(d, &d->key, nullptr);
        fimSetKeyData(d, 0, fimOpEQ, k.c_str());
        if (del) {
            signalled().clear();
            const int r = fimDelIObj(d);
            // Deleting an absent key also returns non-zero; only the signalled message tells it
            // apart, so the model decides whether that message is due.
            ASSERT_NE(r, 0);
            if (model.erase(k) == 0) {
                EXPECT_THAT(numbers(), ::testing::ElementsAre(fomMsgIdxObjectNotFound));
            }
        } else {
            const int r = insertUser(d, oidOf(n));
            // In this unique index a key already present is turned down with fimEnd, and the set
            // likewise ignores the second insert.
            ASSERT_EQ(r, model.count(k) ? fimEnd : fimSuccess) << step;
            model.insert(k);
        }
        // The whole tree against the model.
        std::vector<std::string> seen;
        int r = fimLinSrchBTree(d, 0);
        while (r == fimSuccess) {
            // A key as long as its field has no terminating zero, as with four digits in width 4,
            // so the length is bounded by the width.
            seen.emplace_back(static_cast<const char *>(fimEntryField(d, 0)),
                              strnlen(static_cast<const char *>(fimEntryField(d, 0)), width));
            fsmBC *before = d->curPage;
            r = fimNextIObj(d);
            // Stepping to another page leaves the old one pinned, and the scan must release it;
            // within one page the pin is still needed.
            if (d->curPage != before) fimPgUnpin(before);
        }
        fimUnpinDesc(d);
        // A scan that runs off the end gives fimPositionSet; another value means it broke off
        // early.
        ASSERT_EQ(r, fimPositionSet);
        ASSERT_EQ(seen, std::vector<std::string>(model.begin(), model.end())) << "step " << step;
        if (step % 100 == 0) {
            ASSERT_NO_FATAL_FAILURE(commitContainer());
            const std::string out = check(d);
            EXPECT_THAT(out, HasSubstr("Congratulations")) << out;
            EXPECT_THAT(out,
                        HasSubstr("Total number of Objects = " + std::to_string(model.size())));
        }
    }
    EXPECT_THAT(pinnedReport(), HasSubstr("0 index pages pinned"));
}

// Three widths by five seeds make 15 runs, each repeatable because the seed fixes its sequence of
// steps.
INSTANTIATE_TEST_SUITE_P(WidthsAndSeeds, Workload,
                         ::testing::Combine(::testing::Values(4, 40, 160),
                                            ::testing::Values(1, 2, 3, 4, 5)));

}  // namespace
