// Page primitives: system pages read and written with conversion, whole
// reads of large objects, deleting and allocating container pages.
#include <cstring>
#include <vector>

#include "page_doubles.h"
#include "storage_fixture.h"
#include "storage/containers/fsm_oc.h"
#include "storage/pages/fsm_page.h"
#include "storage/pages/fsm_pageconv.h"
#include "storage/pages/fsm_shadow.h"
#include "transactions/fsm_tran.h"

using ::testing::ElementsAre;
using fvdouble::Pages;

namespace {

// Tests the page primitives against in-memory doubles: Pages().disk holds stored pages by physical
// number, fetchable hands out cached buffers by logical number, and freed records released disk
// pages. The read and write tests place hand-made bytes on that disk and compare what comes back
// after conversion and checking. The deletion and allocation tests start from buffers entered in
// the container's page map, then look at the map, the buffer and the transaction's page lists
// together, since one call has to keep all of them in step.
constexpr unsigned kPage = 8192;
// Machine type numbers as they stand in byte 0 of a page. Pages of type 3 are stored big-endian;
// type 5 goes through the conversion as well, while type 9 does not.
constexpr int kSparc = 3;
constexpr int kVax = 5;
constexpr int kMsDos = 9;

using Bytes = std::vector<uint8_t>;

void put32be(Bytes &b, unsigned at, uint32_t v) {
    // The shift runs 24, 16, 8, 0, so the top byte comes first: 0x01020304 is stored as 01 02 03
    // 04.
    for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (24 - 8 * i));
}
void put16be(Bytes &b, unsigned at, uint16_t v) {
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}

// A stored page header of a big-endian writer.
Bytes bigEndianPage(uint32_t pNum, uint8_t flag = 0) {
    Bytes b(kPage, 0);
    b[0] = kSparc;
    put16be(b, 4, 7);
    // An empty page: 8160 bytes free, a hole offset equal to the page size, which means no hole,
    // and the free area starting right after the 32-byte header.
    put16be(b, 10, kPage - 32);
    put16be(b, 12, kPage);
    put16be(b, 14, 32);
    put32be(b, 16, pNum);
    b[28] = flag;
    return b;
}

// Gives each test an open file, a current transaction with empty page lists, and a container with
// hash pages 1 to 3. Its map has 64 entries, 20 logical pages and a hint of 10, which the deletion
// tests expect to drop only for a page below it.
class Page : public StorageSession {
protected:
    void SetUp() override {
        StorageSession::SetUp();
        ASSERT_EQ(fsmInit(0, 10, 0, kPage, 3, "fd"), fsmOK);
        fvdouble::resetPages(kPage);
        fd = fsmAddFileDesc(5);
        ASSERT_NE(fd, nullptr);
        tr = static_cast<tfsmTr *>(fosCalloc(1, sizeof(tfsmTr)));
        ws->curTran = tr;
        // The entries follow the map header in the same block, 4 bytes each, so the 64 here must
        // agree with mapSize.
        map = static_cast<fsmVmap *>(fosCalloc(1, fsmVmapHeaderSize + 4 * 64));
        map->mapSize = 64;
        map->lPages = 20;
        map->hint = 10;
        oc.pvmap = map;
        oc.fileDesc = fd;
        oc.physOcNum = 7;
        oc.ocDisk.logicalDbId = 5;
        oc.ocDisk.ocNum = 2;
        oc.ocDisk.hashPages = 3;
    }
    void TearDown() override {
        // Both lists are emptied while tr still exists, because their heads live inside it. The
        // loop ends only because fsmDeleteSP moves the head on.
        for (tfsmSP **list : {&tr->shadowPages, &tr->deletedPages})
            while (*list) fsmDeleteSP(*list, list);
        fosFree(map);
        // The workspace must not keep a pointer to the freed transaction when the base class shuts
        // down.
        if (ws->curTran == tr) ws->curTran = nullptr;
        fosFree(tr);
        StorageSession::TearDown();
    }
    // A cached page of the container at logical page l, physical page p.
    fsmBC *cached(uint32_t l, uint32_t p, uint32_t next = 0, uint32_t prev = 0, uint8_t flag = 0) {
        fsmBC *b = fsmGetFreeBuf(5, 2, l, fsmBufPage, ws);
        EXPECT_NE(b, nullptr);
        b->file = fd;
        b->pNum = p;
        b->pOc = &oc;
        b->pinCount = 1;
        // Formatting comes before the links and the flag are set, as it rewrites the whole header.
        // It also leaves freeBytes at 8160, so the page counts as empty until a test lowers it.
        fsmFormatPageHdr(b->pgp, kPage, fsmLocalMachType, l, 7);
        fsmPG *pg = reinterpret_cast<fsmPG *>(b->pgp);
        pg->nextPage = next;
        pg->prev = prev;
        pg->flag = flag;
        // The two top bits are the may-have-room and small marks, the rest is the physical page:
        // 88 becomes 0xC0000058.
        map->entries[l] = p | 0xC0000000u;
        Pages().fetchable[l] = b;
        return b;
    }
    std::vector<std::pair<uint32_t, uint32_t>> records(tfsmSP *list) {
        std::vector<std::pair<uint32_t, uint32_t>> r;
        for (; list; list = list->next) r.push_back({list->lPage, list->newPage});
        return r;
    }

    fsmFileDesc *fd = nullptr;
    tfsmTr *tr = nullptr;
    fsmVmap *map = nullptr;
    xfsmOc oc{};
};

TEST_F(Page, FreshHeadersFollowTheLayout) {
    // The 0xFF fill shows exactly how far each formatter writes.
    Bytes page(kPage, 0xFF);
    fsmFormatPageHdr(page.data(), kPage, fsmLocalMachType, 9, 7);
    const fsmPG *pg = reinterpret_cast<const fsmPG *>(page.data());
    EXPECT_EQ(pg->arch, 23);
    EXPECT_EQ(pg->pNum, 9u);
    EXPECT_EQ(pg->hole, kPage);
    EXPECT_EQ(pg->freeArea, 32);
    EXPECT_EQ(pg->freeBytes, kPage - 32);
    EXPECT_EQ(page[32], 0xFF);  // only the header
    fsmFormatIndexPageHdr(page.data(), kPage, fsmLocalMachType, 9, 7);
    // An index page starts its free area 8 bytes later, and those bytes are zeroed, yet freeBytes
    // is the same as on an ordinary page.
    EXPECT_EQ(pg->freeArea, 40);
    EXPECT_EQ(pg->freeBytes, kPage - 32);
    EXPECT_EQ(page[39], 0);
    EXPECT_EQ(page[40], 0xFF);
    EXPECT_EQ(fsmLgMaxRunEntries(kPage), 507u);
}

TEST_F(Page, SystemPageOfABigEndianTypeIsConvertedOnReadAndStoredBackOnWrite) {
    Bytes stored = bigEndianPage(0);
    put32be(stored, 32, 0x01020304);
    // The first and the last word of the body are set, so a conversion that stops short of the
    // page end is noticed.
    put32be(stored, kPage - 4, 0x0A0B0C0D);
    Pages().disk[50] = stored;
    Bytes page(kPage);
    ASSERT_EQ(fsmReadSPage(fd, page.data(), 50), fsmOK);
    const fsmSPagePair *body = reinterpret_cast<const fsmSPagePair *>(page.data() + 32);
    EXPECT_EQ(body[0].first, 0x01020304u);
    EXPECT_EQ(body[fsmSPagePairCount(kPage) - 1].second, 0x0A0B0C0Du);
    EXPECT_EQ(ws->stats.diskReads, 1u);
    EXPECT_EQ(ws->stats.diskBytesRead, kPage);
    // The write converts the caller's buffer in place, so afterwards page no longer holds values
    // in local form.
    ASSERT_EQ(fsmWriteSPage(fd, page.data(), 51), fsmOK);
    EXPECT_EQ(Pages().disk[51], stored);
    EXPECT_EQ(page, stored);  // the memory stays in the stored form
}

TEST_F(Page, LocalFormatPageIsUsedAsItIsAndDamagedChainsAreRefusedInEitherForm) {
    // Type 9 shares the local format: its bytes are used unconverted.
    Bytes msdos(kPage, 0);
    fsmFormatPageHdr(msdos.data(), kPage, kMsDos, 4, 7);
    Pages().disk[60] = msdos;
    Bytes page(kPage);
    EXPECT_EQ(fsmReadRPage(fd, page.data(), 60), fsmOK);
    EXPECT_EQ(page, msdos);
    // A hole chain into the header: refused by the page check for type 9,
    // by the conversion for type 5 (VAX).
    for (int arch : {kMsDos, kVax}) {
        SCOPED_TRACE(arch);
        signalled().clear();
        Bytes bad = msdos;
        bad[0] = uint8_t(arch);
        // The hole at 40 has its size in bytes 40 and 41 and the offset of the next hole in bytes
        // 42 and 43. An offset of 31 lies inside the 32-byte header. Both types store integers low
        // byte first, so one image serves for both.
        reinterpret_cast<fsmPG *>(bad.data())->hole = 40;
        bad[42] = 31;  // next hole 31
        Pages().disk[61] = bad;
        EXPECT_EQ(fsmReadRPage(fd, page.data(), 61), fsmFailure);
        EXPECT_THAT(numbers(), ElementsAre(fsmMsgHoleChain));
    }
}

TEST_F(Page, StoredTypeAbove25IsRefusedBeforeUse) {
    Bytes stored(kPage, 0);
    fsmFormatPageHdr(stored.data(), kPage, 26, 4, 7);
    Pages().disk[62] = stored;
    Bytes page(kPage);
    EXPECT_EQ(fsmReadRPage(fd, page.data(), 62), fsmFailure);
    uint8_t *out = nullptr;
    EXPECT_EQ(fsmReadPage(fd, &out, 62), fsmFailure);
    EXPECT_EQ(out, nullptr);
    // The type is checked on writing too, before anything reaches the disk.
    EXPECT_EQ(fsmWriteRPage(fd, stored.data(), 63), fsmFailure);
    EXPECT_EQ(Pages().disk.count(63), 0u);
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgConvMachType, fsmMsgConvMachType, fsmMsgConvMachType));
}

TEST_F(Page, MissingArgumentsAreFailedAssertions) {
    Bytes page(kPage);
    EXPECT_EQ(fsmReadSPage(nullptr, page.data(), 1), fsmFailure);
    EXPECT_EQ(fsmWriteRPage(fd, nullptr, 1), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgAssert, fsmMsgAssert));
}

TEST_F(Page, ReadPageBringsALargeObjectWithItsRuns) {
    Bytes first = bigEndianPage(13, fsmPgLarge | fsmPgRedChild);
    put32be(first, 32, 9000);
    put32be(first, 36, 2);  // two run pages
    put32be(first, 40, 3);  // entry 0 and two runs
    // The two runs are one page each and lie apart on disk, at 300 and 400, so the read has to
    // follow the list; in memory they come directly after the first page.
    put32be(first, 44, 300);
    put32be(first, 48, 1);
    put32be(first, 52, 400);
    put32be(first, 56, 1);
    Pages().disk[70] = first;
    Bytes run1(kPage, 0x11), run2(kPage, 0x22);
    // The trailer ends 9008 bytes into the data, which starts half a page
    // into the object: inside the first run page.
    const unsigned trailerEnd = kPage / 2 + ((9000 + 11) & ~7u);
    put16be(run1, trailerEnd - kPage - 4, 0x0102);
    put16be(run1, trailerEnd - kPage - 2, 0x0304);
    Pages().disk[300] = run1;
    Pages().disk[400] = run2;
    uint8_t *out = nullptr;
    ASSERT_EQ(fsmReadPage(fd, &out, 70), fsmOK);
    ASSERT_NE(out, nullptr);
    // A large object gets a block of its own, which the caller frees with fosFree. The scratch
    // page used for an ordinary page belongs to the workspace and must not be freed.
    EXPECT_NE(out, ws->scratchPages[fsmScratchPageRead]);
    uint32_t length;
    memcpy(&length, out + 32, 4);
    EXPECT_EQ(length, 9000u);
    EXPECT_EQ(out[kPage], 0x11);
    EXPECT_EQ(out[2 * kPage], 0x22);
    uint16_t home[2];
    memcpy(home, out + trailerEnd - 4, 4);
    // The trailer lies in a run page, so it can only be converted once the runs have been read.
    EXPECT_EQ(home[0], 0x0102);
    EXPECT_EQ(home[1], 0x0304);
    EXPECT_EQ(ws->stats.diskReads, 3u);
    fosFree(out);

    // An ordinary page comes in the scratch page.
    Pages().disk[71] = bigEndianPage(14);
    ASSERT_EQ(fsmReadPage(fd, &out, 71), fsmOK);
    EXPECT_EQ(out, ws->scratchPages[fsmScratchPageRead]);
}

TEST_F(Page, ReadPageRefusesARunListLongerThanItsTotal) {
    Bytes first(kPage, 0);
    // With the local machine type the words below can be copied in as they are, and the list is
    // refused although no conversion takes place.
    fsmFormatPageHdr(first.data(), kPage, fsmLocalMachType, 13, 7);
    first[28] = fsmPgLarge;
    uint32_t words[] = {1, 2, 300, 5};  // total 1 but a run of 5 pages
    memcpy(first.data() + 36, words, sizeof words);
    Pages().disk[72] = first;
    uint8_t *out = nullptr;
    EXPECT_EQ(fsmReadPage(fd, &out, 72), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgRunListTooLong));
}

TEST_F(Page, DeletingAPageThatExistedBeforeKeepsItsDiskPageUntilCommit) {
    fsmBC *b = cached(8, 88);
    // The page is not new, so the disk page 88 is only noted in deletedPages. The map entry and
    // the buffer are given up at once, and the hint falls from 10 to 8.
    ASSERT_EQ(fsmDeletePg(b), fsmOK);
    EXPECT_EQ(map->entries[8], 0u);
    EXPECT_EQ(map->flag, 1);
    EXPECT_EQ(map->hint, 8);
    EXPECT_EQ(b->pinCount, 0);
    EXPECT_EQ(b->file, nullptr);
    EXPECT_TRUE(Pages().freed.empty());
    EXPECT_THAT(records(tr->deletedPages), ElementsAre(std::make_pair(8u, 88u)));
}

TEST_F(Page, DeletingAPageMadeInTheTransactionFreesItAtOnce) {
    fsmBC *b = cached(12, 120);
    b->isNew = 1;
    ASSERT_EQ(fsmDeletePg(b), fsmOK);
    EXPECT_THAT(Pages().freed, ElementsAre(std::make_pair(120u, 1u)));
    EXPECT_EQ(tr->deletedPages, nullptr);
    EXPECT_EQ(map->hint, 10);  // not lowered: 12 is above it
}

TEST_F(Page, DeletingAShadowedPageFreesTheShadowAndReleasesTheOldPageAtCommit) {
    fsmBC *b = cached(9, 190);
    // Logical page 9 was at 90 and now lives in its shadow at 190. Deleting it frees 190 at once,
    // while 90 moves to deletedPages, where the newPage field holds the page to release.
    ASSERT_NE(fsmCreateSP(9, 90, 190, &oc, &tr->shadowPages, 0), nullptr);
    ASSERT_EQ(fsmDeletePg(b), fsmOK);
    EXPECT_EQ(tr->shadowPages, nullptr);
    EXPECT_THAT(Pages().freed, ElementsAre(std::make_pair(190u, 1u)));
    EXPECT_THAT(records(tr->deletedPages), ElementsAre(std::make_pair(9u, 90u)));
}

TEST_F(Page, LinkedOrdinaryPageAndLargePageAreNotDeleted) {
    fsmBC *linked = cached(8, 88, 9, 0);
    EXPECT_EQ(fsmDeletePg(linked), fsmFailure);
    EXPECT_EQ(map->entries[8], 88u | 0xC0000000u);
    fsmBC *large = cached(11, 111, 0, 0, fsmPgLarge);
    EXPECT_EQ(fsmDeletePg(large), fsmFailure);
    EXPECT_EQ(fsmDeleteLinkedPg(large), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgDeleteLinked, fsmMsgDeleteLarge, fsmMsgDeleteLarge));
    // The link check is for ordinary pages only: an index page with a successor may go.
    fsmBC *index = cached(12, 112, 13, 0, fsmPgIndex);
    EXPECT_EQ(fsmDeletePg(index), fsmOK);
    EXPECT_EQ(map->entries[12], 0u);
}

TEST_F(Page, DeletingTheSecondPageOfAChainDeletesAnEmptyFirstPageToo) {
    fsmBC *head = cached(5, 50, 6, 4);  // follows hash page 4
    fsmBC *second = cached(6, 60, 0, 5);
    fsmBC *hash = cached(4, 40, 5, 0);
    // The hash page is not empty: it keeps an object.
    reinterpret_cast<fsmPG *>(hash->pgp)->freeBytes -= 16;
    // fsmNotFound is the answer when the page is gone; the next test gets fsmOK for pages that
    // stay. Going back along prev, page 5 is deleted as it is empty, and page 4 stops the walk and
    // has its nextPage cleared.
    ASSERT_EQ(fsmDeleteLinkedPg(second), fsmNotFound);
    EXPECT_EQ(map->entries[6], 0u);
    EXPECT_EQ(map->entries[5], 0u);  // the emptied predecessor went too
    EXPECT_NE(map->entries[4], 0u);
    EXPECT_EQ(reinterpret_cast<fsmPG *>(hash->pgp)->nextPage, 0u);
    EXPECT_EQ(hash->pinCount, 1);  // fetched and unpinned again
    (void)head;
}

TEST_F(Page, ChainHeadWithASuccessorAndAMiddleHashPageStay) {
    // Both pages in this test are empty and still stay: page 7 has a successor but no predecessor,
    // and page 2 is one of the hash pages 1 to 3.
    fsmBC *head = cached(7, 70, 8, 0);
    cached(8, 80, 0, 7);
    EXPECT_EQ(fsmDeleteLinkedPg(head), fsmOK);
    fsmBC *middleHash = cached(2, 20, 9, 1);
    EXPECT_EQ(fsmDeleteLinkedPg(middleHash), fsmOK);
    EXPECT_NE(map->entries[7], 0u);
    EXPECT_NE(map->entries[2], 0u);
}

TEST_F(Page, NewIndexPageLiesAboveTheHashPages) {
    // The map is empty here, so the first page above the hash pages is taken although the hint
    // says 10.
    fsmBC *b = fsmGetNewPg(fd, &oc);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->lPage, 4u);            // above hash pages 1..3
    EXPECT_EQ(map->entries[4], 1000u);  // no may-have-room or small bit
    const fsmPG *pg = reinterpret_cast<const fsmPG *>(b->pgp);
    EXPECT_EQ(pg->pNum, 4u);
    EXPECT_EQ(pg->freeArea, 40);
    EXPECT_EQ(pg->arch, 23);
    EXPECT_EQ(b->pinCount, 1);
    // This mark is what makes a later fsmDeletePg in the same transaction free the disk page at
    // once.
    EXPECT_EQ(b->isNew, 1);
    EXPECT_GT(b->updated, 0);
    EXPECT_EQ(oc.dirty, 1);
    EXPECT_EQ(ws->changed, 1);
}

}  // namespace
