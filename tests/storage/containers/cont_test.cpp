// Creating and deleting containers: the root record, the first map and the
// catalog entry as stored in the file; map growth; deletion and the return
// of a deleted container's pages.
#include "cont_fixture.h"
#include "storage/containers/fsm_ocset.h"

namespace {

using ::testing::ElementsAre;

class CreateContainer : public ContainerFile {};

TEST_F(CreateContainer, RootRecordMapAndCatalogEntryAreOnDiskAfterReopen) {
    xfsmOc *pOc = create(7, 10, 20, 2);
    ASSERT_NE(pOc, nullptr);
    const uint32_t root = pOc->ocDisk.rootPage;
    EXPECT_EQ(pOc->lockMode, uint32_t(flmX));
    EXPECT_EQ(pOc->oldVnum, 1u);
    reopen();

    std::vector<uint8_t> page = disk(root);
    EXPECT_EQ(hdr(page)->arch, fsmLocalMachType);
    EXPECT_EQ(hdr(page)->physOcNum, 7);
    EXPECT_EQ(hdr(page)->highSlot, 2);
    // Slot 1: the 404-byte root record, read at the offsets of its layout.
    const fsmSlot *s1 = slotOf(page, 1);
    ASSERT_EQ(s1->length, 404);
    const size_t r = s1->offset;
    EXPECT_EQ(at<uint16_t>(page, r + 0), 0);     // accessMode
    EXPECT_EQ(at<uint16_t>(page, r + 4), kDb);   // logicalDbId
    EXPECT_EQ(at<uint16_t>(page, r + 6), 7);     // ocNum
    EXPECT_EQ(at<uint32_t>(page, r + 8), root);  // rootPage
    EXPECT_EQ(at<uint32_t>(page, r + 12), 0u);   // curPage
    EXPECT_EQ(at<uint32_t>(page, r + 16), 0u);   // extentPage
    EXPECT_EQ(at<uint32_t>(page, r + 20), 0u);   // freeMapPage
    EXPECT_EQ(at<uint32_t>(page, r + 24), 10u);  // size
    EXPECT_EQ(at<uint16_t>(page, r + 32), 2);    // hashPages
    EXPECT_EQ(at<uint16_t>(page, r + 34), 1);    // hashDivisor
    EXPECT_EQ(at<uint16_t>(page, r + 36), 10);   // initial
    EXPECT_EQ(at<uint16_t>(page, r + 38), 20);   // incr
    EXPECT_EQ(at<uint32_t>(page, r + 40), 1u);   // vNum
    EXPECT_EQ(at<uint32_t>(page, r + 44), 10u);  // extent {initial, 2}
    EXPECT_EQ(at<uint32_t>(page, r + 48), 2u);
    EXPECT_EQ(at<uint32_t>(page, r + 52), root);  // {root, initial}
    EXPECT_EQ(at<uint32_t>(page, r + 56), 10u);
    EXPECT_EQ(at<uint32_t>(page, r + 208), 9u);  // free map {9, 2}
    EXPECT_EQ(at<uint32_t>(page, r + 212), 2u);
    EXPECT_EQ(at<uint32_t>(page, r + 216), root + 1);  // {root + 1, 9}
    EXPECT_EQ(at<uint32_t>(page, r + 220), 9u);
    EXPECT_EQ(at<uint32_t>(page, r + 372), 3u);  // schema versions
    EXPECT_EQ(at<uint32_t>(page, r + 376), 3u);
    EXPECT_EQ(page[r + 393], 1);                 // versioned
    EXPECT_EQ(at<uint32_t>(page, r + 400), 0u);  // updateTS

    // Slot 2: the map, 10 entries, lPages 2, every entry empty.
    const fsmSlot *s2 = slotOf(page, 2);
    ASSERT_EQ(s2->length, 10 * 4 + 16);
    const size_t m = s2->offset;
    EXPECT_EQ(at<uint32_t>(page, m + 0), 1u);   // vNum
    EXPECT_EQ(at<uint32_t>(page, m + 4), 0u);   // updateTS
    EXPECT_EQ(at<uint16_t>(page, m + 8), 2);    // lPages
    EXPECT_EQ(at<uint16_t>(page, m + 10), 10);  // mapSize
    for (unsigned i = 0; i < 10; i++) EXPECT_EQ(at<uint32_t>(page, m + 16 + 4 * i), 0u) << i;

    // The catalog entry, through the catalog of the reopened file.
    uint32_t found = 0;
    EXPECT_EQ(onFilePage([&](fsmBC *fp) { return fsmLookupCatEntry(fp, 7, &found); }), fsmOK);
    EXPECT_EQ(found, root);
    // The record read back from the disk is the one created.
    xfsmOc *back = fsmContReadRecord(fd, 7, root, 1, flmS);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->pvmap->lPages, 2);
    EXPECT_EQ(back->pvmap->mapSize, 10);
    EXPECT_EQ(back->pvmap->hint, 1);
    EXPECT_EQ(back->ocDisk.freeMap[1].pNum, root + 1);
    fsmContFreeRecord(back);
}

TEST_F(CreateContainer, NoMapFlagStoresOnlyTheRootRecord) {
    xfsmOc *pOc = create(8, 10, 20, 2, fsmCreateNoMap);
    ASSERT_NE(pOc, nullptr);
    EXPECT_EQ(pOc->oldVnum, 0u);
    std::vector<uint8_t> page = disk(pOc->ocDisk.rootPage);
    EXPECT_EQ(hdr(page)->highSlot, 1);
    EXPECT_EQ(hdr(page)->nextPage, 0u);
}

TEST_F(CreateContainer, HashPercentageGivesTheSameCountToRootRecordAndMap) {
    ws->ocHashPercent = 50;
    xfsmOc *pOc = create(9, 10, 20, 2);
    ASSERT_NE(pOc, nullptr);
    EXPECT_EQ(pOc->ocDisk.hashPages, 5);
    EXPECT_EQ(pOc->pvmap->lPages, 5);
    // The first page handed out for objects lies above the hash pages.
    EXPECT_EQ(fsmFindEmptyPage(pOc, pOc->ocDisk.hashPages, 1, 4242, fsmEmptyForObjects), 6u);
}

TEST_F(CreateContainer, Refusals) {
    ASSERT_NE(create(7, 10, 20, 2), nullptr);
    signalled().clear();
    EXPECT_EQ(create(7, 10, 20, 2), nullptr);  // open in the table
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgOcExists));

    signalled().clear();
    EXPECT_EQ(fsmCreateOcPhysical(fd, 11, kDb, 11, 4, 20, 4, 1, 0, 3), nullptr);
    EXPECT_THAT(numbers(), ElementsAre(uint32_t(fsmMsgAssert)));  // initial > hashPages

    signalled().clear();
    tfsmTr *tr = ws->curTran;
    ws->curTran = nullptr;
    EXPECT_EQ(fsmCreateOcPhysical(fd, 12, kDb, 12, 10, 20, 2, 1, 0, 3), nullptr);
    ws->curTran = tr;
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgNoTransaction));
}

/* ---- Map growth -------------------------------------------------------------------- */

class MapGrowth : public ContainerFile {
protected:
    // A container whose map has mapSize entries, all in use.
    xfsmOc full(unsigned mapSize, unsigned incr) {
        xfsmOc oc{};
        oc.ocDisk.incr = uint16_t(incr);
        oc.pvmap = fsmAllocVmap(mapSize);
        oc.pvmap->lPages = uint16_t(mapSize - 1);
        for (unsigned i = 1; i < mapSize; i++) oc.pvmap->entries[i] = 100 + i;
        return oc;
    }
};

TEST_F(MapGrowth, FullMapGrowsByIncrementWithAFloorOfFive) {
    struct Case {
        unsigned size, incr, grown;
    } cases[] = {{10, 20, 15}, {10, 100, 20}, {65530, 50, 65535}};
    for (const Case &c : cases) {
        xfsmOc oc = full(c.size, c.incr);
        uint32_t page = fsmFindEmptyPage(&oc, 0, 1, 4242, fsmEmptyForObjects);
        EXPECT_EQ(page, c.size) << c.size << "/" << c.incr;
        EXPECT_EQ(oc.pvmap->mapSize, c.grown) << c.size << "/" << c.incr;
        EXPECT_EQ(oc.pvmap->entries[c.size] & fsmVmapPageMask, 4242u);
        EXPECT_EQ(oc.pvmap->entries[1], 101u);  // the old entries were kept
        fosFree(oc.pvmap);
    }
}

TEST_F(MapGrowth, AMapOf65535EntriesRefusesTheNextPageAndKeepsLPages) {
    xfsmOc oc = full(0xFFFF, 50);
    oc.pvmap->flag = 0;
    EXPECT_EQ(fsmFindEmptyPage(&oc, 0, 1, 4242, fsmEmptyForObjects), 0u);
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgPageOverflow));
    EXPECT_EQ(oc.pvmap->lPages, 0xFFFE);
    EXPECT_EQ(oc.pvmap->mapSize, 0xFFFF);
    EXPECT_EQ(oc.pvmap->flag, 0);
    fosFree(oc.pvmap);
}

class LargeMap : public ContainerFile {
protected:
    void SetUp() override {
        pageSize = 4096;
        ContainerFile::SetUp();
    }
};

TEST_F(LargeMap, AMapOf1010EntriesIsAnObjectAndOf1011ALargeObject) {
    EXPECT_FALSE(fsmVmapIsLarge(1010, 4096));
    EXPECT_TRUE(fsmVmapIsLarge(1011, 4096));

    xfsmOc *small = create(20, 1010, 20, 0);
    ASSERT_NE(small, nullptr);
    // 4056 bytes fit a page of its own, not the root page beside the root
    // record: the map is an object of the page chained behind the root.
    std::vector<uint8_t> root = disk(small->ocDisk.rootPage);
    EXPECT_EQ(hdr(root)->highSlot, 1);
    ASSERT_NE(hdr(root)->nextPage, 0u);
    std::vector<uint8_t> chained = disk(hdr(root)->nextPage);
    EXPECT_EQ(hdr(chained)->flag & fsmPgLarge, 0);
    EXPECT_EQ(hdr(chained)->prev, small->ocDisk.rootPage);
    ASSERT_EQ(hdr(chained)->highSlot, 1);
    EXPECT_EQ(slotOf(chained, 1)->length, 4056);

    xfsmOc *large = create(21, 1011, 20, 0);
    ASSERT_NE(large, nullptr);
    root = disk(large->ocDisk.rootPage);
    EXPECT_EQ(hdr(root)->highSlot, 1);
    ASSERT_NE(hdr(root)->nextPage, 0u);
    std::vector<uint8_t> first = disk(hdr(root)->nextPage);
    EXPECT_EQ(hdr(first)->flag & fsmPgLarge, fsmPgLarge);
    EXPECT_EQ(at<uint32_t>(first, fsmLgLengthOffset), 1011u * 4 + 16);
    EXPECT_EQ(at<uint32_t>(first, 2048), 1u);         // the map's vNum
    EXPECT_EQ(at<uint16_t>(first, 2048 + 10), 1011);  // its mapSize

    // Both read back from the disk as the current version.
    const uint32_t roots[2] = {small->ocDisk.rootPage, large->ocDisk.rootPage};
    reopen();
    for (unsigned i = 0; i < 2; i++) {
        xfsmOc *back = fsmContReadRecord(fd, 20 + i, roots[i], 1, flmS);
        ASSERT_NE(back, nullptr) << i;
        EXPECT_EQ(back->pvmap->mapSize, 1010 + i);
        fsmContFreeRecord(back);
    }
}

/* ---- Removing a stored map version ------------------------------------------------- */

TEST_F(CreateContainer, RemovingAMapVersionFreesItsSlotOnceAndThenGives4505) {
    xfsmOc *pOc = create(7, 10, 20, 2);
    ASSERT_NE(pOc, nullptr);
    fsmBC *root = fsmGetPage(fd, pOc->ocDisk.rootPage, 7, fsmFetchUpdate, nullptr, ws);
    ASSERT_NE(root, nullptr);
    // A second version beside the first, as a commit stores it.
    pOc->pvmap->vNum = 2;
    fsmHandle h{};
    ASSERT_EQ(fsmCreateMap(pOc, root, &h, 0, nullptr), root);
    EXPECT_EQ(h.slot, 3);
    ASSERT_EQ(fsmDeleteMap(pOc, root, 1, nullptr, 2, 0, nullptr), fsmOK);
    const fsmSlot *s2 = fsmSlotOf(root->pgp, pageSize, 2);
    EXPECT_EQ(s2->flag & fsmSlotStateMask, fsmSlotDel);
    EXPECT_EQ(fsmSlotOf(root->pgp, pageSize, 3)->length, 10 * 4 + 16);
    signalled().clear();
    EXPECT_EQ(fsmDeleteMap(pOc, root, 1, nullptr, 2, 0, nullptr), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgNoVersion));
    root->pinCount--;
}

/* ---- Deleting ------------------------------------------------------------------------ */

class DeleteContainer : public ContainerFile {};

TEST_F(DeleteContainer, DeletingTwiceInOneTransactionGives4517) {
    ASSERT_NE(create(7, 10, 20, 2), nullptr);
    EXPECT_EQ(fsmDeleteOc(7, fd), fsmOK);
    EXPECT_EQ(fsmContTableFind(kDb, 7), nullptr);
    EXPECT_TRUE(fsmInDeletedOClistP(kDb, 7));
    signalled().clear();
    EXPECT_EQ(fsmDeleteOc(7, fd), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgOcDeleted));
    uint32_t root = 1;
    EXPECT_EQ(onFilePage([&](fsmBC *fp) { return fsmLookupCatEntryAny(fp, 7, &root); }),
              fsmFailure);
}

TEST_F(DeleteContainer, MovingAwayLeavesARootZeroEntryAndTheMovedList) {
    ASSERT_NE(create(7, 10, 20, 2), nullptr);
    EXPECT_EQ(fsmDeleteOcPhysical(fd, 7, kDb, 7, nullptr, fsmDeleteKeepEntry | fsmDeleteToMoved),
              fsmOK);
    EXPECT_EQ(ws->curTran->deletedOcs, nullptr);
    ASSERT_NE(ws->curTran->movedOcs, nullptr);
    EXPECT_EQ(ws->curTran->movedOcs->ocDisk.ocNum, 7);
    reopen();
    uint32_t root = 99;
    EXPECT_EQ(onFilePage([&](fsmBC *fp) { return fsmLookupCatEntryAny(fp, 7, &root); }), fsmOK);
    EXPECT_EQ(root, 0u);
    EXPECT_EQ(onFilePage([&](fsmBC *fp) { return fsmLookupCatEntry(fp, 7, &root); }), fsmFailure);
    // Opening it in this file answers that it moved.
    EXPECT_EQ(fsmOpenOc(7, fd, 1), fsmOcReplaced);
}

TEST_F(DeleteContainer, TheExtentGoesBackToTheFileAtCommit) {
    xfsmOc *pOc = create(7, 10, 20, 2);
    ASSERT_NE(pOc, nullptr);
    const uint32_t root = pOc->ocDisk.rootPage;
    ASSERT_NE(create(8, 5, 20, 2), nullptr);  // keeps 7's pages off the file's tail
    // A container read from the disk (not in the table) is deleted the same
    // way as one open in the table.
    fsmContTableRemove(pOc);
    fsmContFreeRecord(pOc);
    ASSERT_EQ(fsmDeleteOc(7, fd), fsmOK);
    auto isFree = [&](uint32_t first, uint32_t n) {
        fileDisk r = record();
        for (uint32_t i = 1; i < r.fpMap[0].size; i++)
            if (r.fpMap[i].pNum <= first && first + n <= r.fpMap[i].pNum + r.fpMap[i].size)
                return true;
        return false;
    };
    EXPECT_FALSE(isFree(root, 1));  // still allocated until the commit
    // What the commit does for each record of the deleted list.
    xfsmOc *deleted = fsmGetNextDelOc(nullptr);
    ASSERT_NE(deleted, nullptr);
    EXPECT_EQ(fsmGetNextDelOc(deleted), nullptr);
    ASSERT_EQ(fsmDelOcExt(deleted), fsmOK);
    EXPECT_TRUE(isFree(root, 10));
}

}  // namespace
