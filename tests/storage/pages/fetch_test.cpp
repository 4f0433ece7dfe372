// Page fetch and page placement: logical pages through the page map, fresh
// pages, room for objects, free logical page numbers and map growth, file
// pages and their format version.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "fetch_fixture.h"
#include "storage/format/fsm_filerec.h"

using ::testing::ElementsAre;

namespace {

// Checks how a container's logical pages are found, made and placed, working against a database
// file. A logical page number indexes the container's page map, whose entry gives the physical
// page together with bits about its kind and room. Tests set up map entries and stored pages
// directly, then look at the buffer, the map, the free page count and the signalled messages.
// Refusals are tested for side effects as much as for their result, since a page allocated or a
// map changed by a failed call would outlive it. The last group reads and writes page 0 of the
// file, which carries the format version.
class Fetch : public FetchSession {};

TEST_F(Fetch, UnallocatedPageForUpdateGetsFreshPageAndForReadIsRefused) {
    // An empty map entry and a fetch for update together allocate a page: physical page 11 is
    // taken and the free count falls from 90 to 89.
    fsmBC *b = fsmGetPage(fd, 3, kOc, fsmFetchUpdate, &oc, ws);
    ASSERT_NE(b, nullptr);
    // The first free page of the container, entered with both bits.
    EXPECT_EQ(oc.pvmap->entries[3], 11u | kRoomBits);
    EXPECT_EQ(oc.pvmap->flag, 1);
    EXPECT_EQ(freePages(), 89u);
    EXPECT_EQ(b->pNum, 11u);
    EXPECT_EQ(b->lPage, 3u);
    EXPECT_EQ(b->pinCount, 1);
    EXPECT_EQ(b->isNew, 1);
    EXPECT_GT(b->updated, 0);
    EXPECT_EQ(oc.dirty, 1);
    const fsmPG *pg = hdr(b->pgp);
    EXPECT_EQ(pg->arch, fsmLocalMachType);
    EXPECT_EQ(pg->pNum, 3u);
    EXPECT_EQ(pg->physOcNum, kOc);
    EXPECT_EQ(pg->highSlot, 0);
    // A hole field equal to the page size means that there is no hole, so the free bytes are one
    // stretch above the header.
    EXPECT_EQ(pg->hole, kPage);
    EXPECT_EQ(pg->freeArea, fsmPageHeaderSize);
    EXPECT_EQ(pg->freeBytes, kPage - fsmPageHeaderSize);
    EXPECT_EQ(ws->stats.diskReads, 0u);  // formatted, not read
    EXPECT_TRUE(signalled().empty());

    // A read must not create the page it asks for, so entry 4 stays empty and the free count stays
    // at 89.
    EXPECT_EQ(fsmGetPage(fd, 4, kOc, fsmFetchRead, &oc, ws), nullptr);
    EXPECT_EQ(oc.pvmap->entries[4], 0u);
    EXPECT_EQ(freePages(), 89u);
    ASSERT_THAT(numbers(), ElementsAre(fsmMsgNoPhysPage));
    EXPECT_NE(signalled()[0].text.find("non-existent page DB 5 OC 2 PN 4"), std::string::npos);
}

TEST_F(Fetch, LogicalPageRangeAndPageZero) {
    // The map has ten entries, 0 to 9, so 10 is the first number outside it. Even an update is
    // refused before anything is allocated.
    EXPECT_EQ(fsmGetPage(fd, 10, kOc, fsmFetchUpdate, &oc, ws), nullptr);
    ASSERT_THAT(numbers(), ElementsAre(fsmMsgPageRange));
    EXPECT_NE(signalled()[0].text.find("Logical page 10 is out of range 0:9"), std::string::npos);
    EXPECT_EQ(freePages(), 90u);  // nothing allocated for it

    // A value that is no buffer, so that null afterwards shows that the call itself cleared it.
    fsmBC *out = reinterpret_cast<fsmBC *>(1);
    EXPECT_EQ(fsmGetAnyValidPage(&out, 5, fsmFetchRead, &oc), fsmRetry);
    EXPECT_EQ(out, nullptr);

    // Logical page 0 describes no page: a failed check, nothing allocated.
    signalled().clear();
    EXPECT_EQ(fsmGetAnyPage(fd, 0, fsmFetchUpdate, &oc, fsmKindAny, kOc, ws), nullptr);
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgAssert));
    EXPECT_EQ(freePages(), 90u);
}

TEST_F(Fetch, StoredPageIsReadOnceThenServedFromCache) {
    // Puts logical page 2 at physical page 4, with the marker in the first byte after the header.
    storePage(2, 4, 0xAB);
    fsmBC *b = fsmGetPage(fd, 2, kOc, fsmFetchRead, &oc, ws);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->pgp[fsmPageHeaderSize], 0xAB);
    EXPECT_EQ(b->updated, 0);
    EXPECT_EQ(b->isNew, 0);
    EXPECT_EQ(ws->stats.diskReads, 1u);

    // The second fetch shares the buffer and marks it updated. Pins add up, so each fetch needs
    // its own release.
    fsmBC *again = fsmGetPage(fd, 2, kOc, fsmFetchUpdate, &oc, ws);
    EXPECT_EQ(again, b);
    EXPECT_EQ(b->pinCount, 2);
    EXPECT_GT(b->updated, 0);
    EXPECT_EQ(ws->stats.diskReads, 1u);
}

TEST_F(Fetch, PageOfAnotherNumberIsRefused) {
    storePage(2, 4, 0);
    oc.pvmap->entries[3] = 4 | kRoomBits;  // a map entry naming the wrong page
    // Physical page 4 names itself page 2 in its header, which contradicts the entry that led
    // there. Without the comparison, a wrong map entry would hand out another page's data.
    EXPECT_EQ(fsmGetPage(fd, 3, kOc, fsmFetchRead, &oc, ws), nullptr);
    ASSERT_THAT(numbers(), ElementsAre(fsmMsgReadPNum));
    EXPECT_NE(signalled()[0].text.find("expected page 3 got page 2"), std::string::npos);
    // The buffer went back: the good page is still found.
    EXPECT_NE(fsmGetPage(fd, 2, kOc, fsmFetchRead, &oc, ws), nullptr);
}

TEST_F(Fetch, SuspendedTransactionRefusesEveryFetch) {
    ws->suspended = 1;
    // An update of an empty entry would otherwise allocate, so the entry still being 0 shows that
    // the refusal comes first.
    EXPECT_EQ(fsmGetPage(fd, 3, kOc, fsmFetchUpdate, &oc, ws), nullptr);
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgSuspended));
    EXPECT_EQ(oc.pvmap->entries[3], 0u);
}

// room is the body rounded up to a multiple of eight, at least eight, plus a 6-byte slot entry:
// size 0 gives 8 + 6 = 14 and size 9 gives 16 + 6 = 22.
struct RoomCase {
    unsigned size, room;
};
class RoomNeeded : public ::testing::TestWithParam<RoomCase> {};
TEST_P(RoomNeeded, SlotEntryAndEightByteBodies) {
    EXPECT_EQ(fsmRoomNeeded(GetParam().size), GetParam().room);
}
INSTANTIATE_TEST_SUITE_P(Sizes, RoomNeeded,
                         ::testing::Values(RoomCase{0, 14}, RoomCase{5, 14}, RoomCase{7, 14},
                                           RoomCase{8, 14}, RoomCase{9, 22}, RoomCase{16, 22},
                                           RoomCase{17, 30}));

// The map grows by incr percent, but by at least five entries and to no more than 65535. 20
// percent of 10 is 2, raised to 5, so 15; 1000 by 50 percent gives 1500. A map already at 65535
// yields 0: it cannot grow.
struct GrowCase {
    unsigned mapSize, incr, grown;
};
class VmapGrowth : public ::testing::TestWithParam<GrowCase> {};
TEST_P(VmapGrowth, PercentAtLeastFiveAtMostFFFF) {
    EXPECT_EQ(fsmVmapGrownSize(GetParam().mapSize, GetParam().incr), GetParam().grown);
}
INSTANTIATE_TEST_SUITE_P(Sizes, VmapGrowth,
                         ::testing::Values(GrowCase{10, 20, 15}, GrowCase{10, 100, 20},
                                           GrowCase{10, 0, 15}, GrowCase{1000, 50, 1500},
                                           GrowCase{65530, 50, 65535},
                                           // The raise to five entries stops at the limit too.
                                           GrowCase{65532, 0, 65535}, GrowCase{65534, 1, 65535},
                                           GrowCase{65535, 100, 0}));

TEST_F(Fetch, EmptyPageSearchReusesFreeEntriesAboveHashPages) {
    for (uint32_t l = 1; l <= 9; l++) oc.pvmap->entries[l] = 20 + l;
    oc.pvmap->entries[2] = 0;
    oc.pvmap->entries[6] = 0;
    // Entry 2 is a hash page: never handed out.
    EXPECT_EQ(fsmFindEmptyPage(&oc, 3, 1, 50, fsmEmptyForObjects), 6u);
    // The search enters the given physical page itself, with both bits for an object page, and
    // leaves the hint at the entry it used.
    EXPECT_EQ(oc.pvmap->entries[6], 50u | kRoomBits);
    EXPECT_EQ(oc.pvmap->hint, 6);
    EXPECT_EQ(oc.pvmap->flag, 1);
    // With 0 in place of 3, the lower entry 2 may be used as well, and fsmEmptyNoBits stores the
    // bare page number.
    EXPECT_EQ(fsmFindEmptyPage(&oc, 0, 1, 51, fsmEmptyNoBits), 2u);
    EXPECT_EQ(oc.pvmap->entries[2], 51u);
    // Both entries were within the range already in use, so lPages does not rise.
    EXPECT_EQ(oc.pvmap->lPages, 9);
}

TEST_F(Fetch, FullTenEntryMapGrowsByTheIncrement) {
    for (uint32_t l = 1; l <= 9; l++) oc.pvmap->entries[l] = 20 + l;
    // Entry 0 stands for no page, so nine taken entries fill the ten-entry map and the search has
    // to grow it.
    EXPECT_EQ(fsmFindEmptyPage(&oc, 0, 1, 77, fsmEmptyForObjects), 10u);
    ASSERT_EQ(oc.pvmap->mapSize, 15);
    EXPECT_EQ(oc.pvmap->lPages, 10);
    EXPECT_EQ(oc.pvmap->entries[10], 77u | kRoomBits);
    EXPECT_EQ(oc.pvmap->entries[9], 29u);
    // The added entries must be zero, because a nonzero one would pass for an allocated page.
    for (uint32_t l = 11; l < 15; l++) EXPECT_EQ(oc.pvmap->entries[l], 0u);
}

TEST_F(Fetch, FreshPageFarAboveLPagesGrowsTheMapAsOftenAsNeeded) {
    // Asks for a page above logical page 30, so 31 is entered and the entries skipped on the way
    // stay empty.
    fsmBC *b = fsmFindPageS(0, &oc, 30);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->lPage, 31u);
    EXPECT_EQ(oc.pvmap->lPages, 31);
    // The first steps add the minimum of five; from 30 the percentage gives 6. A map of 30 ends at
    // entry 29, so 36 is the first size that has an entry 31.
    EXPECT_EQ(oc.pvmap->mapSize, 36);  // 10, 15, 20, 25, 30, 36
    EXPECT_EQ(oc.pvmap->entries[31], b->pNum | kRoomBits);
    EXPECT_EQ(oc.pvmap->entries[30], 0u);
    EXPECT_EQ(b->isNew, 1);
    EXPECT_EQ(b->pinCount, 1);
    EXPECT_EQ(hdr(b->pgp)->pNum, 31u);
}

TEST_F(Fetch, MapNearTheLimitGrowsToFFFFThenOverflows) {
    // Size 65530 with 65529 pages in use: full. Half as much again would pass the limit, so the
    // map gains five entries, 65530 to 65534, which the calls below use up.
    replaceMap(newMap(65530, 65529));
    oc.ocDisk.incr = 50;
    for (uint32_t l = 1; l <= 65529; l++) oc.pvmap->entries[l] = 1;
    EXPECT_EQ(fsmFindEmptyPage(&oc, 0, 1, 2, fsmEmptyForObjects), 65530u);
    EXPECT_EQ(oc.pvmap->mapSize, 65535);
    for (uint32_t l = 65531; l <= 65534; l++)
        EXPECT_EQ(fsmFindEmptyPage(&oc, 0, 1, 2, fsmEmptyForObjects), l);
    EXPECT_TRUE(signalled().empty());
    // Cleared so that the failing call can be seen to leave the map unmarked.
    oc.pvmap->flag = 0;
    EXPECT_EQ(fsmFindEmptyPage(&oc, 0, 1, 2, fsmEmptyForObjects), 0u);
    ASSERT_THAT(numbers(), ElementsAre(fsmMsgPageOverflow));
    EXPECT_NE(signalled()[0].text.find("Page overflow in Container 2 of Database 5"),
              std::string::npos);
    EXPECT_EQ(oc.pvmap->lPages, 65534);
    EXPECT_EQ(oc.pvmap->mapSize, 65535);
    EXPECT_EQ(oc.pvmap->flag, 0);
}

TEST_F(Fetch, FullFFFFEntryMapRefusesAndKeepsLPages) {
    replaceMap(newMap(0xFFFF, 0xFFFE));
    for (uint32_t l = 1; l <= 0xFFFE; l++) oc.pvmap->entries[l] = l;
    // The physical page is taken before a map entry is looked for, so this failure has to give it
    // back; otherwise refused requests would use up the free pages.
    EXPECT_EQ(fsmFindPageS(0, &oc, 0), nullptr);
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgPageOverflow));
    EXPECT_EQ(oc.pvmap->lPages, 0xFFFE);
    EXPECT_EQ(oc.pvmap->flag, 0);
    EXPECT_EQ(freePages(), 90u);  // the page taken for it went back
}

TEST_F(Fetch, FindPageTakesCachedPageWithRoomElseClearsTheBitAndMakesOne) {
    // Page 2 full (a free area of 10 bytes), page 3 with room, both stored.
    storePage(2, 4, 0);
    storePage(3, 5, 0);
    fsmBC *full = fsmGetPage(fd, 2, kOc, fsmFetchUpdate, &oc, ws);
    ASSERT_NE(full, nullptr);
    fsmPG *pg = reinterpret_cast<fsmPG *>(full->pgp);
    // Leaves 10 bytes of room, while an object of 100 needs 104 + 6 = 110.
    pg->freeArea = uint16_t(kPage - 10);
    pg->freeBytes = 10;
    // Unpinned but still cached, so the search meets this page and has to reject it for its size.
    full->pinCount = 0;

    // Not in the cache: the map search reads page 3.
    fsmBC *b = fsmFindPage(nullptr, 100, 0, 0, &oc, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->lPage, 3u);
    EXPECT_EQ(b->pinCount, 1);
    // Now cached: found by the cache search.
    b->pinCount = 0;
    fsmBC *hint = nullptr;
    EXPECT_EQ(fsmFindPage(nullptr, 100, 0, 0, &oc, &hint), b);

    // Page 3 full too: a new page, and the map search drops page 3's bit
    // only after reading it (it is cached, so it is left alone here).
    reinterpret_cast<fsmPG *>(b->pgp)->freeArea = uint16_t(kPage - 10);
    reinterpret_cast<fsmPG *>(b->pgp)->freeBytes = 10;
    b->pinCount = 0;
    fsmBC *fresh = fsmFindPage(nullptr, 100, 0, 0, &oc, nullptr);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->lPage, 1u);  // the first free entry
    EXPECT_EQ(fresh->isNew, 1);
    EXPECT_EQ(oc.pvmap->entries[1], fresh->pNum | kRoomBits);
}

TEST_F(Fetch, MapSearchClearsMayHaveRoomOfFullPage) {
    std::vector<uint8_t> page(kPage, 0);
    fsmFormatPageHdr(page.data(), kPage, fsmLocalMachType, 4, kOc);
    // An object of 40 bytes needs 46 with its slot entry and 8 are free, so the map entry promises
    // room that the page does not have.
    reinterpret_cast<fsmPG *>(page.data())->freeArea = uint16_t(kPage - 8);
    reinterpret_cast<fsmPG *>(page.data())->freeBytes = 8;
    // Written straight to physical page 6 and not cached, so the search has to read the page to
    // learn how full it is.
    ASSERT_EQ(fsmIOPutPages(fd, 6, 1, page.data()), int(kPage));
    oc.pvmap->entries[4] = 6 | kRoomBits;
    oc.pvmap->flag = 0;
    fsmBC *b = fsmFindPage(nullptr, 40, 0, 0, &oc, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b->lPage, 4u);
    // The room bit goes and the small-page bit stays. That alone counts as a change of the map.
    EXPECT_EQ(oc.pvmap->entries[4], 6u | fsmVmapSmall);
    EXPECT_EQ(oc.pvmap->flag, 1);
}

// ---- Large objects and page chains ---------------------------------------------

// The first page of a large object at logical page 6, physical page 30,
// with one run of two pages at 31; each part carries a marker.
void storeLarge(fsmFileDesc *fd, xfsmOc &oc, uint32_t mapBits) {
    std::vector<uint8_t> first(kPage, 0), runs(2 * kPage, 0);
    fsmFormatPageHdr(first.data(), kPage, fsmLocalMachType, 6, kOc);
    reinterpret_cast<fsmPG *>(first.data())->flag = fsmPgLarge;
    // The length is half a page in the first page, one full page and 100 bytes more, which is why
    // the run needs two pages. The last two words are that run: start page 31, two pages.
    const uint32_t words[] = {kPage / 2 + kPage + 100, 2, 2, 31, 2};
    memcpy(&first[fsmLgLengthOffset], words, sizeof words);
    first[kPage / 2] = 0xA1;
    runs[0] = 0xB2;
    runs[kPage] = 0xC3;
    ASSERT_EQ(fsmIOPutPages(fd, 30, 1, first.data()), int(kPage));
    ASSERT_EQ(fsmIOPutPages(fd, 31, 2, runs.data()), int(2 * kPage));
    // The caller picks the bits, so the same object can be stored under an entry that agrees with
    // its header or one that contradicts it.
    oc.pvmap->entries[6] = 30 | mapBits;
}

TEST_F(Fetch, FirstPageOfALargeObjectComesWholeInALargeBuffer) {
    storeLarge(fd, oc, 0x80000000u);
    fsmBC *first = fsmGetAnyPage(fd, 6, fsmFetchRead, &oc, fsmKindFirstPageOnly, kOc, ws);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->flag, fsmBufPage);
    EXPECT_EQ(first->pgp[kPage], 0);  // not the runs
    // Gives up the pin, so that the page buffer can be dropped when the whole object is fetched
    // into a large one.
    first->pinCount = 0;

    fsmBC *lb = fsmGetAnyPage(fd, 6, fsmFetchRead, &oc, fsmKindAny, kOc, ws);
    ASSERT_NE(lb, nullptr);
    EXPECT_EQ(lb->flag, fsmBufLarge);
    EXPECT_EQ(lb->pNum, 30u);
    EXPECT_EQ(lb->lPage, 6u);
    EXPECT_EQ(lb->pinCount, 1);
    EXPECT_EQ(lb->largePages, 2u);
    // The parts lie one after the other in a single buffer: the first page at 0, the run pages at
    // kPage and 2 * kPage.
    EXPECT_EQ(lb->pgp[kPage / 2], 0xA1);
    EXPECT_EQ(lb->pgp[kPage], 0xB2);
    EXPECT_EQ(lb->pgp[2 * kPage], 0xC3);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(lb->pgp) % kPage, 0u);
    EXPECT_EQ(ws->largeMemInUse, int(4 * kPage));
    EXPECT_EQ(first->file, nullptr);  // the page buffer was given up

    // The large buffer is itself cached under the logical page, so the update shares it and adds a
    // pin.
    EXPECT_EQ(fsmGetAnyPage(fd, 6, fsmFetchUpdate, &oc, fsmKindAny, kOc, ws), lb);
    EXPECT_EQ(lb->pinCount, 2);
    EXPECT_GT(lb->updated, 0);
    EXPECT_TRUE(signalled().empty());
}

TEST_F(Fetch, LargePageWhoseMapEntrySaysSmallIsAnInternalError) {
    storeLarge(fd, oc, kRoomBits);
    // The header says large and the map entry says small. Trusting either one could treat the page
    // by the wrong layout, so the fetch fails.
    EXPECT_EQ(fsmGetAnyPage(fd, 6, fsmFetchRead, &oc, fsmKindAny, kOc, ws), nullptr);
    ASSERT_THAT(numbers(), ElementsAre(fsmMsgInternal));
    EXPECT_NE(signalled()[0].text.find("Page 6 of OC 5:2 is large but the SP fbit is set"),
              std::string::npos);
}

class Chain : public FetchSession {
protected:
    // Pages 2 (physical 4) and 3 (physical 5) chained, both full.
    void SetUp() override {
        FetchSession::SetUp();
        for (uint32_t l : {2u, 3u}) {
            std::vector<uint8_t> page(kPage, 0);
            fsmFormatPageHdr(page.data(), kPage, fsmLocalMachType, l, kOc);
            fsmPG *pg = reinterpret_cast<fsmPG *>(page.data());
            // Links are logical page numbers and 0 ends the chain, which works because logical
            // page 0 describes no page.
            pg->nextPage = l == 2 ? 3 : 0;
            pg->prev = l == 3 ? 2 : 0;
            // 8 free bytes are too few even for an empty object, which needs 14.
            pg->freeArea = uint16_t(kPage - 8);
            pg->freeBytes = 8;
            ASSERT_EQ(fsmIOPutPages(fd, l + 2, 1, page.data()), int(kPage));
            oc.pvmap->entries[l] = (l + 2) | fsmVmapSmall;
        }
    }
    // Gives the pin back before returning, so the pointer is good just until the buffer is used
    // for another page; callers read one field at once.
    const fsmPG *page(uint32_t l) {
        fsmBC *b = fsmGetPage(fd, l, kOc, fsmFetchRead, &oc, ws);
        EXPECT_NE(b, nullptr);
        if (b == nullptr) return nullptr;
        b->pinCount--;
        return hdr(b->pgp);
    }
};

TEST_F(Chain, NewPageIsLinkedAfterTheGivenPage) {
    // Inserting between two pages touches three headers: the new page gets both links, page 2 a
    // new next and page 3 a new prev. The chain becomes 2, 1, 3.
    fsmBC *b = fsmGetFPg(&oc, 2, 1, &oc);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->lPage, 1u);               // the first free logical page
    EXPECT_EQ(oc.pvmap->entries[1], 11u);  // a chain page: no bits
    EXPECT_EQ(b->pinCount, 1);
    EXPECT_EQ(hdr(b->pgp)->prev, 2u);
    EXPECT_EQ(hdr(b->pgp)->nextPage, 3u);
    EXPECT_EQ(page(2)->nextPage, 1u);
    EXPECT_EQ(page(3)->prev, 1u);

    // An empty entry takes the page itself, unlinked.
    fsmBC *own = fsmGetFPg(&oc, 7, 1, &oc);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->lPage, 7u);
    EXPECT_EQ(oc.pvmap->entries[7], 12u);
    EXPECT_EQ(hdr(own->pgp)->prev, 0u);
    EXPECT_EQ(fsmGetFPg(&oc, 0, 1, &oc), nullptr);
}

TEST_F(Chain, LinkedSearchAppendsAPageWhenTheChainIsFull) {
    fsmBC *head = fsmGetPage(fd, 2, kOc, fsmFetchRead, &oc, ws);
    ASSERT_NE(head, nullptr);
    // 24 bytes need 30 with the slot entry, more than the 8 free in pages 2 and 3. The page made
    // for them goes directly after the head, not after page 3.
    fsmBC *b = fsmFindPage(head, 24, 0, 1, &oc, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->isNew, 1);
    // Unlike the page from fsmGetFPg in the test above, this one is entered with both bits, so
    // later searches may consider it.
    EXPECT_EQ(oc.pvmap->entries[b->lPage], 11u | kRoomBits);
    EXPECT_EQ(hdr(b->pgp)->prev, 2u);
    EXPECT_EQ(hdr(b->pgp)->nextPage, 3u);
    EXPECT_EQ(hdr(head->pgp)->nextPage, b->lPage);
    // The head was fetched for reading, but its next link changed, so it must be marked for
    // writing.
    EXPECT_GT(head->updated, 0);
    EXPECT_EQ(page(3)->prev, b->lPage);

    // Now the new page has room: the next search stops there.
    EXPECT_EQ(fsmFindPage(head, 24, 0, 1, &oc, nullptr), b);
    EXPECT_EQ(b->pinCount, 2);
}

// ---- File pages ------------------------------------------------------------------

// Page 0 of a file as another writer left it: machine type 23, the given
// format version, the record in slot 1 at byte 32.
std::vector<uint8_t> filePage(uint8_t version) {
    std::vector<uint8_t> p(kPage, 0);
    p[0] = fsmLocalMachType;
    p[1] = version;
    // memcpy stores the fields in the machine's own byte order, in line with the local machine
    // type in byte 0, and needs no alignment.
    auto put16 = [&](unsigned at, uint16_t v) { memcpy(&p[at], &v, 2); };
    auto put32 = [&](unsigned at, uint32_t v) { memcpy(&p[at], &v, 4); };
    put16(6, 1);                      // highSlot
    // The page less 32 bytes of header, 312 of record and 6 of slot entry. 312 is a multiple of
    // eight, so there is no padding to subtract.
    put16(10, kPage - 32 - 312 - 6);  // freeBytes
    put16(12, kPage);                 // hole: none
    put16(14, 32 + 312);              // freeArea
    p[29] = 254;                      // release
    put32(32 + 0, 7);                 // numPages
    put16(32 + 8, kDb);               // dbId
    put32(32 + 128, 41);              // ver
    put32(32 + 144, 1);               // fpMap header {0, 1}: empty
    put16(kPage - 6 + 2, 32);         // slot 1: offset
    put16(kPage - 6 + 4, 312);        // slot 1: length
    return p;
}

class FilePage : public FetchSession {
protected:
    void store(const std::vector<uint8_t> &p) {
        // A descriptor of its own puts the page in the file without passing through the page
        // cache. The file is not truncated, so what follows page 0 stays.
        int f = open(dir.file("db.fv").c_str(), O_WRONLY);
        ASSERT_GE(f, 0);
        ASSERT_EQ(pwrite(f, p.data(), p.size(), 0), ssize_t(p.size()));
        close(f);
    }
};

TEST_F(FilePage, Version248IsRefusedUnlessTheReleaseSwitchIsOn) {
    store(filePage(248));
    EXPECT_EQ(fsmGetFilePg(fd, fsmFilePgRead, 0), nullptr);
    ASSERT_THAT(numbers(), ElementsAre(fsmMsgFileVersion));
    EXPECT_NE(signalled()[0].text.find("Database 5 is version 248, which is incompatible"),
              std::string::npos);
    EXPECT_NE(signalled()[0].text.find("version (249)"), std::string::npos);

    // With the switch on, the old page is accepted as it stands; its version byte still reads 248.
    ws->filePgRelease = 1;
    fsmBC *b = fsmGetFilePg(fd, fsmFilePgRead, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->pgp[1], 248);
    b->pinCount--;
}

TEST_F(FilePage, FormatUpgradeRewritesVersionAndRelease) {
    store(filePage(248));
    int oldVersion = 0, oldRelease = 0;
    // The upgrade has to read a page that a plain fetch refuses, yet the release switch must be
    // off afterwards, or later fetches would go on accepting old versions.
    ASSERT_EQ(fsmChangeFilePgRelease(fd, 249, 250, &oldVersion, &oldRelease, 1), fsmOK);
    EXPECT_EQ(oldVersion, 248);
    EXPECT_EQ(oldRelease, 254);
    EXPECT_EQ(ws->filePgRelease, 0);
    // Taken from the file, to show that the new numbers were written and not just set in a buffer.
    std::vector<uint8_t> disk = readDisk(0);
    EXPECT_EQ(disk[1], 249);
    EXPECT_EQ(disk[29], 250);
    uint32_t ver;
    memcpy(&ver, &disk[32 + 128], 4);
    EXPECT_EQ(ver, 42u);  // the write counter went up
    // Now a plain read accepts it.
    fsmBC *b = fsmGetFilePg(fd, fsmFilePgRead, 0);
    ASSERT_NE(b, nullptr);
    b->pinCount--;
    EXPECT_TRUE(signalled().empty());
}

TEST_F(FilePage, SecondFetchOfAPinnedFilePageIsTheSameBuffer) {
    store(filePage(249));
    fsmBC *a = fsmGetFilePg(fd, fsmFilePgRead, 1);
    ASSERT_NE(a, nullptr);
    // Two buffers for page 0 could drift apart, so the update gets the pinned one, and no second
    // disk read is made.
    EXPECT_EQ(fsmGetFilePg(fd, fsmFilePgUpdate, 1), a);
    EXPECT_EQ(a->pinCount, 2);
    EXPECT_GT(a->updated, 0);
    EXPECT_EQ(ws->stats.diskReads, 1u);
    // Written with another pin held: kept in the local form.
    ASSERT_EQ(fsmWriteFilePg(a, 0), fsmOK);
    EXPECT_EQ(a->updated, 0);
    EXPECT_EQ(readDisk(0)[1], 249);
    // A buffer that does not hold the file page: the write must refuse it instead of putting its
    // contents over page 0.
    fsmBC other{};
    EXPECT_EQ(fsmWriteFilePg(&other, 0), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgFilePage));
    // Drops both pins at once, as two fetches were made above.
    a->pinCount = 0;
}

}  // namespace
