// Large objects: building them on a first page and runs, the run-list
// limit, deleting them (at once or at commit), writing them with shadow
// moves and reading them back, the memory limit, and cutting run lists.
#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "large_fixture.h"
#include "storage/startup/fsm.h"

namespace {

using lgtest::kDb;
using lgtest::kOc;
using lgtest::kPage;

class Large : public lgtest::LargeSession {};

// The shifted term keeps the pattern from repeating every 256 bytes: with seed 0, byte 0 is 0 and
// byte 256 is 1. Pieces of an object stored or read in the wrong order therefore fail the memcmp
// checks.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) v[i] = uint8_t(seed + i * 7 + (i >> 8));
    return v;
}

TEST_F(Large, HalfPagePlusKPagesFillsKRunPagesWithNoFreeBytes) {
    // With k = 0 the whole object lies in the upper half of the first page, so the run list is
    // just entry 0.
    for (uint32_t k : {0u, 1u, 3u}) {
        SCOPED_TRACE(k);
        // Half a page sits on the first page and the rest fills k whole pages, so no byte is left
        // over and freeBytes must be 0. One more byte would need another run page.
        const uint32_t length = kPage / 2 + k * kPage;
        const uint32_t before = freePages();
        const auto bytes = pattern(length, uint8_t(k));
        fsmHandle h = makeLarge(length, bytes.data());
        ASSERT_NE(h.pBc, nullptr);
        fsmPG *pg = hdr(h.pBc);
        EXPECT_EQ(h.slot, 0);
        EXPECT_EQ(pg->flag, fsmPgLarge);
        EXPECT_EQ(pg->type, 0x05);
        EXPECT_EQ(pg->freeBytes, 0);
        EXPECT_EQ(fsmLgLength(h.pBc->pgp), length);
        // Entry 0 describes the list itself: its pNum is the number of run pages, and its size
        // counts the entries including entry 0.
        EXPECT_EQ(fsmLgRunList(h.pBc->pgp)[0].pNum, k);
        EXPECT_EQ(h.pObject, fsmLgData(h.pBc->pgp, kPage));
        EXPECT_EQ(0, memcmp(h.pObject, bytes.data(), length));
        EXPECT_EQ(before - freePages(), k + 1);  // first page and k run pages
        EXPECT_EQ(h.pBc->largePages, k);
        // A completed delete answers fsmNotFound, since the page no longer exists afterwards; the
        // free count below shows that it did its work.
        EXPECT_EQ(fsmDeleteLg(h.pBc), fsmNotFound);
        EXPECT_EQ(freePages(), before);
    }
}

// Entry 0 counts towards the limit, so 507 entries describe 506 runs. Both passes build the list
// by hand and give it to fsmCreateLg, which either copies it to the first page or refuses it
// before holding any memory.
TEST_F(Large, RunListOf507EntriesIsAcceptedAnd508AreRefusedWith4502) {
    ASSERT_EQ(fsmLgMaxRunEntries(kPage), 507u);
    for (uint32_t entries : {507u, 508u}) {
        SCOPED_TRACE(entries);
        // Runs of one page each, never touching: every entry stays an entry.
        std::vector<fsmRegion> runs(entries);
        // With 507 entries this is {506, 507}: 506 pages in total and 507 entries including this
        // one.
        runs[0] = {entries - 1, entries};
        for (uint32_t i = 1; i < entries; i++) runs[i] = {3000 + 2 * i, 1};
        fsmBC *first = fsmGetFPg(&oc, 0, 0, &oc);
        ASSERT_NE(first, nullptr);
        const int memBefore = ws->largeMemInUse;
        // The length matches the pages in the list exactly, so the number of entries is the one
        // thing that differs between success and refusal.
        const uint32_t length = kPage / 2 + (entries - 1) * kPage;
        fsmHandle h{};
        // Signals from the pass before would otherwise be counted in the ElementsAre check.
        signalled().clear();
        const int failed = fsmCreateLg(first, 1, nullptr, length, &h, runs.data(), 0, kDb, kOc, ws);
        if (entries == 507) {
            EXPECT_EQ(failed, 0);
            // A run entry takes 8 bytes, so the longest list covers 507 * 8 = 4056 bytes of the
            // first page.
            EXPECT_EQ(0, memcmp(h.pBc->pgp + fsmLgRunListOffset, runs.data(), entries * 8));
            EXPECT_GT(ws->largeMemInUse, memBefore);
            // Invalidating the buffer gives its large-object memory back, which the check after
            // both branches relies on.
            fsmInvalidateBuffer(h.pBc);
        } else {
            EXPECT_EQ(failed, 1);
            EXPECT_THAT(numbers(), ::testing::ElementsAre(fsmMsgLgTooManyRuns));
            EXPECT_EQ(ws->largeMemInUse, memBefore);  // nothing held
        }
        EXPECT_EQ(ws->largeMemInUse, memBefore);
        // The test drops its own pin before it throws the buffer away.
        first->pinCount = 0;
        fsmInvalidateBuffer(first);
    }
}

// A large object's buffer counts for fsmInBuf from its first page to the
// end of the object, while the buffer holds it.
TEST_F(Large, InBufCoversALargeBufferWhileItHoldsTheObject) {
    fsmHandle h = makeLarge(3 * kPage, nullptr);
    ASSERT_NE(h.pBc, nullptr);
    const uint8_t *first = h.pBc->pgp;
    // The object's data begins half a page in, so this address lies just behind its last byte. The
    // range test includes it: last is inside and last + 1 is not.
    const uint8_t *last = first + kPage / 2 + h.pBc->largeLength;
    EXPECT_TRUE(fsmInBuf(first, ws));
    EXPECT_TRUE(fsmInBuf(h.pObject, ws));
    EXPECT_TRUE(fsmInBuf(last, ws));
    EXPECT_FALSE(fsmInBuf(last + 1, ws));
    EXPECT_FALSE(fsmInBuf(first - 1, ws));
    h.pBc->pinCount = 0;
    fsmInvalidateBuffer(h.pBc);
    // Only the addresses are compared: the memory has gone.
    EXPECT_FALSE(fsmInBuf(first, ws));
    EXPECT_FALSE(fsmInBuf(last, ws));
}

// Pages allocated by the running transaction have no committed state to protect, so the delete
// returns them to the free map directly and leaves no deleted or shadow records behind.
TEST_F(Large, DeletingAnObjectMadeInTheTransactionFreesItsPagesAtOnce) {
    const uint32_t before = freePages();
    fsmHandle h = makeLarge(3 * kPage, nullptr);
    ASSERT_NE(h.pBc, nullptr);
    // Mark the object open and count it, so that the delete has an open object to take off
    // objectsOpen again.
    hdr(h.pBc)->flag |= fsmPgOpen;
    ws->stats.objectsOpen = 1;
    const uint32_t lPage = h.pBc->lPage;
    // Written once (evicted) it is still the transaction's own.
    ASSERT_EQ(fsmWriteLg(h.pBc, 0, 1), fsmOK);
    ASSERT_EQ(fsmDeleteLg(h.pBc), fsmNotFound);
    EXPECT_EQ(freePages(), before);
    EXPECT_EQ(records(tr->deletedPages), 0u);
    EXPECT_EQ(records(tr->shadowPages), 0u);
    // A zero entry means that the logical page no longer maps to a physical one.
    EXPECT_EQ(oc.pvmap->entries[lPage], 0u);
    EXPECT_EQ(ws->stats.objectsOpen, 0u);
    EXPECT_EQ(ws->largeMemInUse, 0);
}

// An abort must be able to bring a committed object back, so its pages are recorded in
// deletedPages and stay allocated. The logical page is unmapped at once all the same.
TEST_F(Large, DeletingAnOlderObjectRecordsEveryPageForCommit) {
    const auto bytes = pattern(2 * kPage + 100, 3);
    fsmHandle h = makeLarge(uint32_t(bytes.size()), bytes.data());
    ASSERT_NE(h.pBc, nullptr);
    const uint32_t lPage = h.pBc->lPage;
    const uint32_t runPages = fsmLgRunList(h.pBc->pgp)[0].pNum;
    // A second argument of 1 drops the buffer after the write, so the fetch below has to read the
    // object again.
    ASSERT_EQ(fsmWriteLg(h.pBc, 1, 0), fsmOK);  // written and dropped
    dropCommitted();
    // Counted while the object still occupies its pages; the delete must leave this number as it
    // is.
    const uint32_t before = freePages();

    // The caller asks for any kind of page by its logical number; the buffer's flag then tells
    // that a large object was found.
    fsmBC *b = fsmGetAnyPage(fd, lPage, fsmFetchUpdate, &oc, fsmKindAny, kOc, ws);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->flag, fsmBufLarge);
    EXPECT_EQ(0, memcmp(fsmLgData(b->pgp, kPage), bytes.data(), bytes.size()));
    ASSERT_EQ(fsmDeleteLg(b), fsmNotFound);
    EXPECT_EQ(freePages(), before);  // nothing comes back before commit
    // For 2 * kPage + 100 bytes, half a page goes on the first page and the rest needs two run
    // pages, which makes three records.
    EXPECT_EQ(records(tr->deletedPages), runPages + 1);
    EXPECT_EQ(oc.pvmap->entries[lPage], 0u);
}

// The first write in a transaction must not overwrite committed pages. It writes the object to new
// pages, points the map entry at the new first page and keeps old and new page numbers in
// shadowPages.
TEST_F(Large, FirstWriteOfAnOlderObjectMovesEveryPageAndReadsBackWhole) {
    auto bytes = pattern(3 * kPage, 9);
    fsmHandle h = makeLarge(uint32_t(bytes.size()), bytes.data());
    ASSERT_NE(h.pBc, nullptr);
    const uint32_t lPage = h.pBc->lPage;
    ASSERT_EQ(fsmWriteLg(h.pBc, 0, 0), fsmOK);
    dropCommitted();
    // The entry carries flag bits beside the page number, so they are masked off before comparing.
    const uint32_t oldFirst = oc.pvmap->entries[lPage] & fsmVmapPageMask;

    fsmBC *b = fsmGetAnyPage(fd, lPage, fsmFetchUpdate, &oc, fsmKindAny, kOc, ws);
    ASSERT_NE(b, nullptr);
    // Copy the run list now, because the write replaces the runs in the buffer with the new ones.
    // Entry 0's size counts itself, so the range covers the complete list.
    std::vector<fsmRegion> oldRuns(fsmLgRunList(b->pgp),
                                   fsmLgRunList(b->pgp) + fsmLgRunList(b->pgp)[0].size);
    // The same byte changes in the expected data and in the buffer, so the comparison at the end
    // fails if the old contents come back.
    bytes[5000] ^= 0xFF;
    fsmLgData(b->pgp, kPage)[5000] ^= 0xFF;
    ASSERT_EQ(b->pinCount, 1);
    ASSERT_EQ(fsmWriteLg(b, 0, 0), fsmOK);

    const uint32_t newFirst = oc.pvmap->entries[lPage] & fsmVmapPageMask;
    EXPECT_NE(newFirst, oldFirst);
    EXPECT_EQ(oc.pvmap->entries[lPage] & fsmVmapSmall, 0u);
    // One record for the first page and one per run page, each with its
    // committed page as the old page.
    std::vector<uint32_t> olds;
    for (tfsmSP *sp = tr->shadowPages; sp; sp = sp->next) {
        EXPECT_NE(sp->newPage, 0u);
        olds.push_back(sp->oldPage);
    }
    // Three pages of data need half a page on the first page and three run pages, hence four
    // records.
    EXPECT_EQ(olds.size(), size_t(oldRuns[0].pNum) + 1);
    EXPECT_NE(std::find(olds.begin(), olds.end(), oldFirst), olds.end());
    // Start at 1, since entry 0 is the total and not a run.
    for (size_t i = 1; i < oldRuns.size(); i++)
        for (uint32_t k = 0; k < oldRuns[i].size; k++)
            EXPECT_NE(std::find(olds.begin(), olds.end(), oldRuns[i].pNum + k), olds.end());

    fsmBC *again = fsmGetAnyPage(fd, lPage, fsmFetchRead, &oc, fsmKindAny, kOc, ws);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(0, memcmp(fsmLgData(again->pgp, kPage), bytes.data(), bytes.size()));
    EXPECT_NE(fsmLgRunList(again->pgp)[1].pNum, oldRuns[1].pNum);
    again->pinCount = 0;
}

// A write that fails part way must undo its page moves: the map entry, the free pages, the shadow
// records and the run list all return to their earlier state, and the buffer stays marked as
// updated so that the change is not lost.
TEST_F(Large, FailedWriteOfAnOlderObjectLeavesMapRunsAndRecordsAsTheyWere) {
    auto bytes = pattern(kPage + 200, 1);
    fsmHandle h = makeLarge(uint32_t(bytes.size()), bytes.data());
    ASSERT_NE(h.pBc, nullptr);
    const uint32_t lPage = h.pBc->lPage;
    ASSERT_EQ(fsmWriteLg(h.pBc, 0, 0), fsmOK);
    dropCommitted();
    const uint32_t entry = oc.pvmap->entries[lPage];
    const uint32_t before = freePages();

    fsmBC *b = fsmGetAnyPage(fd, lPage, fsmFetchUpdate, &oc, fsmKindAny, kOc, ws);
    ASSERT_NE(b, nullptr);
    // The page header and the run list lie in this half, so comparing it shows that the old runs
    // were put back.
    const std::vector<uint8_t> firstHalf(b->pgp, b->pgp + kPage / 2);
    // The image's descriptor is taken away: every write to it fails.
    const int nmFd = image->nmFd;
    image->nmFd = 1999;
    EXPECT_EQ(fsmWriteLg(b, 0, 0), fsmFailure);
    // Put the descriptor back before the checks, so that a failure among them cannot leave the
    // image unusable for the teardown.
    image->nmFd = nmFd;
    EXPECT_EQ(oc.pvmap->entries[lPage], entry);
    EXPECT_EQ(freePages(), before);
    EXPECT_EQ(records(tr->shadowPages), 0u);
    EXPECT_EQ(0, memcmp(b->pgp, firstHalf.data(), firstHalf.size()));
    EXPECT_NE(b->updated, 0);
    b->pinCount = 0;
}

TEST_F(Large, MemoryLimitWritesAndDropsUnpinnedBuffersThenAllowsAnOverrun) {
    fsmHandle a = makeLarge(2 * kPage, nullptr);
    fsmHandle b = makeLarge(2 * kPage, nullptr);
    ASSERT_NE(a.pBc, nullptr);
    ASSERT_NE(b.pBc, nullptr);
    a.pBc->pinCount = 0;  // a may go; b stays pinned
    const int used = ws->largeMemInUse;
    // With the limit at the present use, a request for one more page can be met only by giving a
    // buffer up.
    ws->largeMemLimit = used;
    const uint32_t aPage = a.pBc->lPage;

    EXPECT_EQ(fsmFreeLgSpace(int(kPage)), fsmOK);
    // The object is two pages long, but its buffer is charged with four, and all four come back.
    EXPECT_EQ(ws->largeMemInUse, used - int((2 + 2) * kPage));  // a written and dropped
    EXPECT_EQ(ws->failedLargeFrees, 0);
    // The map entry now names a physical page, so the object was written before its buffer went.
    EXPECT_NE(oc.pvmap->entries[aPage] & fsmVmapPageMask, 0u);

    // Nothing left that may go: the caller may overrun, and it is counted.
    EXPECT_EQ(fsmFreeLgSpace(int(10 * kPage)), fsmOK);
    EXPECT_EQ(ws->failedLargeFrees, 1);
    b.pBc->pinCount = 0;
}

// The runs are given without entry 0, which the test computes for the input and for both expected
// lists.
struct TruncateCase {
    const char *name;
    std::vector<fsmRegion> runs;  // without entry 0
    uint32_t keep;
    std::vector<fsmRegion> kept, tail;  // without entry 0; empty tail: none
};

// The list is cut in place and the rest comes back as a new list. Keeping 4 pages of {10,3},
// {20,2}, {30,4} takes three from the first run and one from the second, so {20,2} splits into a
// kept {20,1} and a tail that begins with {21,1}.
TEST(LargeRunLists, MapTruncateCutsAtTheRunThatReachesTheKeptPages) {
    fehProcessInit();
    const std::vector<TruncateCase> cases = {
        {"keep all", {{10, 3}, {20, 2}}, 5, {{10, 3}, {20, 2}}, {}},
        {"keep more", {{10, 3}}, 9, {{10, 3}}, {}},
        {"run boundary", {{10, 3}, {20, 2}, {30, 4}}, 3, {{10, 3}}, {{20, 2}, {30, 4}}},
        {"inside a run", {{10, 3}, {20, 2}, {30, 4}}, 4, {{10, 3}, {20, 1}}, {{21, 1}, {30, 4}}},
        {"inside the last run", {{10, 5}}, 2, {{10, 2}}, {{12, 3}}},
        {"keep none", {{10, 3}, {20, 2}}, 0, {}, {{10, 3}, {20, 2}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<fsmRegion> list(1 + c.runs.size());
        std::copy(c.runs.begin(), c.runs.end(), list.begin() + 1);
        // For the "inside a run" case this gives {9, 4}: nine pages in three runs, plus entry 0
        // itself.
        list[0] = {fsmMapComputePageCnt(c.runs.data(), uint32_t(c.runs.size())),
                   uint32_t(list.size())};
        fsmRegion *tail = nullptr;
        ASSERT_EQ(fsmMapTruncate(list.data(), c.keep, &tail), fsmOK);
        ASSERT_EQ(list[0].size, c.kept.size() + 1);
        EXPECT_EQ(list[0].pNum, fsmMapComputePageCnt(c.kept.data(), uint32_t(c.kept.size())));
        for (size_t i = 0; i < c.kept.size(); i++) {
            EXPECT_EQ(list[i + 1].pNum, c.kept[i].pNum);
            EXPECT_EQ(list[i + 1].size, c.kept[i].size);
        }
        // When nothing is cut off, no tail list is made and the pointer stays null.
        if (c.tail.empty()) {
            EXPECT_EQ(tail, nullptr);
            continue;
        }
        ASSERT_NE(tail, nullptr);
        ASSERT_EQ(tail[0].size, c.tail.size() + 1);
        // The tail is a complete list with its own entry 0, {5, 3} for the "inside a run" case.
        EXPECT_EQ(tail[0].pNum, fsmMapComputePageCnt(c.tail.data(), uint32_t(c.tail.size())));
        for (size_t i = 0; i < c.tail.size(); i++) {
            EXPECT_EQ(tail[i + 1].pNum, c.tail[i].pNum);
            EXPECT_EQ(tail[i + 1].size, c.tail[i].size);
        }
        // The tail belongs to the caller, who frees it with fosFree.
        fosFree(tail);
    }
}

// Entry 0 claims 9 pages, but the runs hold 3 + 2 = 5. Keeping 7 is below the claimed total, so
// the walk starts and then runs out of entries before reaching 7.
TEST_F(Large, MapTruncateOfAListShorterThanItsTotalIsRefusedWith4708) {
    fsmRegion list[] = {{9, 3}, {10, 3}, {20, 2}};
    fsmRegion *tail = nullptr;
    EXPECT_EQ(fsmMapTruncate(list, 7, &tail), fsmFailure);
    EXPECT_THAT(numbers(), ::testing::ElementsAre(fsmMsgLgRegionMap));
    EXPECT_EQ(tail, nullptr);
}

// The object starts with a first page and four run pages. Each cut gives the surplus run pages
// straight back to the free map, since the transaction made them itself.
TEST_F(Large, ShrinkingAnObjectMadeInTheTransactionReturnsTheRunsItNoLongerNeeds) {
    const uint32_t before = freePages();
    fsmHandle h = makeLarge(4 * kPage, nullptr);
    ASSERT_NE(h.pBc, nullptr);
    ASSERT_EQ(fsmLargePageTruncateMap(&oc, h.pBc, kPage + 8), fsmOK);
    EXPECT_EQ(fsmLgRunList(h.pBc->pgp)[0].pNum, 1u);
    EXPECT_EQ(fsmLgLength(h.pBc->pgp), kPage + 8);
    // The first half page and one run page hold 1.5 * kPage bytes, so kPage / 2 - 8 of them are
    // left free.
    EXPECT_EQ(hdr(h.pBc)->freeBytes, kPage / 2 + kPage - (kPage + 8));
    EXPECT_EQ(before - freePages(), 2u);

    // Within half a page: no runs at all, but still a large object.
    ASSERT_EQ(fsmLargePageTruncateMap(&oc, h.pBc, 100), fsmOK);
    EXPECT_EQ(fsmLgRunList(h.pBc->pgp)[0].pNum, 0u);
    // A list without runs still has entry 0, so its size is 1 and not 0.
    EXPECT_EQ(fsmLgRunList(h.pBc->pgp)[0].size, 1u);
    EXPECT_EQ(hdr(h.pBc)->flag & fsmPgLarge, fsmPgLarge);
    // The length of 100 is rounded up to 104, a multiple of 8, before the free bytes are worked
    // out.
    EXPECT_EQ(hdr(h.pBc)->freeBytes, kPage / 2 - 104);
    EXPECT_EQ(before - freePages(), 1u);
}

}  // namespace
