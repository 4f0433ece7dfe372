// Page writing and shadow pages: the first write of a committed page moves
// it to a new physical page once per transaction, pages made in the
// transaction are written in place, and the shadow-page table keeps one
// record per new page.
#include <string>
#include <vector>

#include "fetch_fixture.h"

using ::testing::ElementsAre;

namespace {

class Shadow : public FetchSession {
protected:
    // A stored page at logical 3, physical 4, fetched for update with its
    // marker changed.
    fsmBC *updatedPage(uint8_t marker) {
        storePage(3, 4, 0x11);
        fsmBC *b = fsmGetPage(fd, 3, kOc, fsmFetchUpdate, &oc, ws);
        EXPECT_NE(b, nullptr);
        if (b != nullptr) b->pgp[fsmPageHeaderSize] = marker;
        return b;
    }
};

TEST_F(Shadow, PageWrittenTwiceIsShadowedOnceAndComesBackDirty) {
    fsmBC *b = updatedPage(0x22);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(fsmWritePage(b, 0, 0), fsmOK);

    // Moved to the container's first free page; the map follows, its bits
    // kept; the committed page is untouched; the buffer is gone.
    ASSERT_EQ(records(tr->shadowPages), 1u);
    const tfsmSP *r = tr->shadowPages;
    EXPECT_EQ(r->lPage, 3u);
    EXPECT_EQ(r->oldPage, 4u);
    EXPECT_EQ(r->newPage, 11u);
    EXPECT_EQ(r->db, kDb);
    EXPECT_EQ(r->oc, kOc);
    EXPECT_EQ(oc.pvmap->entries[3], 11u | kRoomBits);
    EXPECT_EQ(oc.pvmap->flag, 1);
    EXPECT_EQ(readDisk(4)[fsmPageHeaderSize], 0x11);
    EXPECT_EQ(readDisk(11)[fsmPageHeaderSize], 0x22);
    EXPECT_EQ(b->file, nullptr);
    EXPECT_EQ(ws->stats.oldPagesWritten, 1u);

    // Read again: it differs from the committed page, so it is dirty.
    fsmBC *again = fsmGetPage(fd, 3, kOc, fsmFetchRead, &oc, ws);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->pNum, 11u);
    EXPECT_EQ(again->pgp[fsmPageHeaderSize], 0x22);
    EXPECT_GT(again->updated, 0);
    again->pgp[fsmPageHeaderSize] = 0x33;

    // The second write goes to the same shadow page.
    ASSERT_EQ(fsmWritePage(again, 0, 0), fsmOK);
    EXPECT_EQ(records(tr->shadowPages), 1u);
    EXPECT_EQ(oc.pvmap->entries[3], 11u | kRoomBits);
    EXPECT_EQ(freePages(), 89u);
    EXPECT_EQ(readDisk(11)[fsmPageHeaderSize], 0x33);
    EXPECT_EQ(readDisk(4)[fsmPageHeaderSize], 0x11);
    EXPECT_TRUE(signalled().empty());
}

TEST_F(Shadow, KeptPageMovesAtOnceAndStaysValid) {
    fsmBC *b = updatedPage(0x44);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(fsmWritePage(b, 0, 1), fsmOK);
    EXPECT_EQ(b->pNum, 11u);
    EXPECT_EQ(b->updated, 0);
    EXPECT_EQ(b->file, fd);
    EXPECT_EQ(oc.pvmap->entries[3], 11u | kRoomBits);
    EXPECT_EQ(fsmGetPage(fd, 3, kOc, fsmFetchRead, &oc, ws), b);
    EXPECT_EQ(readDisk(11)[fsmPageHeaderSize], 0x44);
}

TEST_F(Shadow, PageCreatedInTheTransactionIsWrittenInPlace) {
    fsmBC *b = fsmGetPage(fd, 5, kOc, fsmFetchUpdate, &oc, ws);
    ASSERT_NE(b, nullptr);
    const uint32_t phys = b->pNum;
    ASSERT_EQ(fsmWritePage(b, 0, 0), fsmOK);
    ASSERT_EQ(records(tr->shadowPages), 1u);
    EXPECT_EQ(tr->shadowPages->oldPage, 0u);
    EXPECT_EQ(tr->shadowPages->newPage, phys);
    EXPECT_EQ(oc.pvmap->entries[5] & fsmVmapPageMask, phys);
    EXPECT_EQ(freePages(), 89u);  // only the page it was made with
    EXPECT_EQ(hdr(readDisk(phys).data())->pNum, 5u);
    EXPECT_EQ(ws->stats.newPagesWritten, 1u);
    // Its record now says where it lives: a later fetch finds it dirty.
    fsmBC *again = fsmGetPage(fd, 5, kOc, fsmFetchRead, &oc, ws);
    ASSERT_NE(again, nullptr);
    EXPECT_GT(again->updated, 0);
}

TEST_F(Shadow, PinnedTwiceIsNotWritten) {
    fsmBC *b = updatedPage(0x55);
    ASSERT_NE(b, nullptr);
    b->pinCount = 2;
    EXPECT_EQ(fsmWritePage(b, 0, 0), fsmFailure);
    ASSERT_THAT(numbers(), ElementsAre(fsmMsgWritePin));
    EXPECT_NE(signalled()[0].text.find("Error writing page 3 [pNum 4. Pincount 2]"),
              std::string::npos);
    EXPECT_EQ(tr->shadowPages, nullptr);
    EXPECT_EQ(oc.pvmap->entries[3], 4u | kRoomBits);
    EXPECT_EQ(freePages(), 90u);
    EXPECT_GT(b->updated, 0);
    EXPECT_EQ(fsmWriteIndexPage(b, 0, 0), fsmFailure);
    EXPECT_EQ(readDisk(4)[fsmPageHeaderSize], 0x11);
}

TEST_F(Shadow, CleanPageIsDroppedNotWritten) {
    storePage(3, 4, 0x11);
    fsmBC *b = fsmGetPage(fd, 3, kOc, fsmFetchRead, &oc, ws);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(fsmWritePage(b, 0, 0), fsmOK);
    EXPECT_EQ(b->file, nullptr);
    EXPECT_EQ(tr->shadowPages, nullptr);
    EXPECT_EQ(ws->stats.oldPagesWritten, 0u);
}

struct KeepCase {
    int keep, pins;
    bool cleared;
};
class KeepAndPins : public Shadow, public ::testing::WithParamInterface<KeepCase> {};
TEST_P(KeepAndPins, DirtyCountAfterOutput) {
    const KeepCase c = GetParam();
    fsmBC *b = updatedPage(0x66);
    ASSERT_NE(b, nullptr);
    b->pinCount = int16_t(c.pins);
    ASSERT_EQ(fsmWriteOutPgBuf(b, 4, 0, c.keep), fsmOK);
    EXPECT_EQ(b->updated == 0, c.cleared);
    EXPECT_EQ(b->isNew, 0);
    EXPECT_EQ(b->file != nullptr, c.keep != 0);
    EXPECT_EQ(readDisk(4)[fsmPageHeaderSize], 0x66);
}
INSTANTIATE_TEST_SUITE_P(Cases, KeepAndPins,
                         ::testing::Values(KeepCase{0, 1, true}, KeepCase{1, 1, true},
                                           KeepCase{1, 2, false}, KeepCase{2, 2, true}),
                         [](const ::testing::TestParamInfo<KeepCase> &i) {
                             return "Keep" + std::to_string(i.param.keep) + "Pins" +
                                    std::to_string(i.param.pins);
                         });

TEST_F(Shadow, WriteOfAPageWithAnotherNumberIsRefused) {
    fsmBC *b = updatedPage(0x77);
    ASSERT_NE(b, nullptr);
    reinterpret_cast<fsmPG *>(b->pgp)->pNum = 8;
    EXPECT_EQ(fsmWritePage(b, 0, 0), fsmFailure);
    ASSERT_THAT(numbers(), ElementsAre(fsmMsgWritePNum));
    // Nothing points at the page taken for it.
    EXPECT_EQ(tr->shadowPages, nullptr);
    EXPECT_EQ(oc.pvmap->entries[3], 4u | kRoomBits);
    EXPECT_EQ(readDisk(4)[fsmPageHeaderSize], 0x11);
}

TEST_F(Shadow, FailedWriteLeavesTheMapAtTheOldPageAndDropsTheRecord) {
    fsmBC *b = updatedPage(0x88);
    ASSERT_NE(b, nullptr);
    fd->available = 0;  // the write to the images fails (a failed check)
    EXPECT_EQ(fsmWritePage(b, 0, 0), fsmFailure);
    EXPECT_EQ(tr->shadowPages, nullptr);
    EXPECT_EQ(ws->shadowTable->num_entries, 0);
    EXPECT_EQ(oc.pvmap->entries[3], 4u | kRoomBits);
    // Still cached, dirty and in the local form, to be written later.
    EXPECT_EQ(b->file, fd);
    EXPECT_GT(b->updated, 0);
    EXPECT_EQ(b->pgp[fsmPageHeaderSize], 0x88);
}

TEST_F(Shadow, TableHoldsOneRecordPerNewPage) {
    ASSERT_NE(fsmCreateSP(3, 4, 40, &oc, &tr->shadowPages, 7), nullptr);
    EXPECT_EQ(fsmCreateSP(6, 9, 40, &oc, &tr->shadowPages, 7), nullptr);
    ASSERT_THAT(numbers(), ElementsAre(fsmMsgShadowTwice));
    EXPECT_NE(signalled()[0].text.find("Multiply allocated shadow page 5:2:40: old is 6(9) "
                                       "new is 3(4)"),
              std::string::npos);
    EXPECT_EQ(records(tr->shadowPages), 1u);

    // The same container number and page in another database is another
    // page; deleted-page records and records without a new page stay out
    // of the table.
    xfsmOc other = oc;
    other.ocDisk.logicalDbId = 6;
    EXPECT_NE(fsmCreateSP(3, 4, 40, &other, &tr->shadowPages, 7), nullptr);
    EXPECT_NE(fsmCreateSP(3, 0, 40, &oc, &tr->deletedPages, 7), nullptr);
    EXPECT_NE(fsmCreateSP(0, 12, 0, &oc, &tr->shadowPages, 7), nullptr);
    EXPECT_NE(fsmCreateSP(0, 13, 0, &oc, &tr->shadowPages, 7), nullptr);
    EXPECT_EQ(records(tr->shadowPages), 4u);
    EXPECT_EQ(ws->shadowTable->num_entries, 2);

    fsmBC bc{};
    bc.pOc = &oc;
    bc.pNum = 40;
    ASSERT_NE(fsmFindSP(&bc), nullptr);
    EXPECT_EQ(fsmFindSP(&bc)->lPage, 3u);
    EXPECT_EQ(fsmFrshw(&bc), 1);
    EXPECT_EQ(fsmFindSP(&bc), nullptr);
    EXPECT_EQ(fsmFrshw(&bc), 0);
    ASSERT_NE(fsmCreateSP(8, 0, 40, &oc, &tr->shadowPages, 7), nullptr);
    EXPECT_EQ(fsmFrshw(&bc), -1);
    bc.pOc = &other;
    EXPECT_NE(fsmFindSP(&bc), nullptr);
}

TEST_F(Shadow, DeletingARecordMissingFromTheTableIsReported) {
    tfsmSP *r = fsmCreateSP(3, 4, 40, &oc, &tr->shadowPages, 7);
    ASSERT_NE(r, nullptr);
    fst_key key = fst_key(r);
    ASSERT_EQ(fst_delete(ws->shadowTable, &key, nullptr), 1);
    EXPECT_EQ(fsmDeleteSP(r, &tr->shadowPages), fsmFailure);
    ASSERT_THAT(numbers(), ElementsAre(fsmMsgShadowMissing));
    EXPECT_NE(signalled()[0].text.find("DB = 5, PN = 40"), std::string::npos);
    EXPECT_EQ(tr->shadowPages, nullptr);  // unlinked and freed all the same
}

class ShadowEviction : public Shadow {
protected:
    void SetUp() override {
        maxBuffers = 8;
        Shadow::SetUp();
    }
};

TEST_F(ShadowEviction, CacheWritesItsVictimsToShadowPages) {
    for (uint32_t l = 1; l <= 9; l++) storePage(l, 20 + l, uint8_t(l));
    for (uint32_t l = 1; l <= 9; l++) {
        fsmBC *b = fsmGetPage(fd, l, kOc, fsmFetchUpdate, &oc, ws);
        ASSERT_NE(b, nullptr) << l;
        b->pgp[fsmPageHeaderSize] = uint8_t(0x80 + l);
        b->pinCount = 0;
    }
    // Eight buffers: page 1 went out to a shadow page to make room.
    ASSERT_EQ(records(tr->shadowPages), 1u);
    EXPECT_EQ(tr->shadowPages->lPage, 1u);
    EXPECT_EQ(tr->shadowPages->oldPage, 21u);
    EXPECT_EQ(oc.pvmap->entries[1] & fsmVmapPageMask, tr->shadowPages->newPage);
    EXPECT_EQ(readDisk(tr->shadowPages->newPage)[fsmPageHeaderSize], 0x81);
    EXPECT_EQ(readDisk(21)[fsmPageHeaderSize], 1);
    EXPECT_TRUE(signalled().empty());
}

}  // namespace
