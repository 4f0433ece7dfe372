// Closing containers at commit: map versions beside MROW readers, the
// system-page list, forced closes and data that outlives the process.
#include <unistd.h>

#include <algorithm>

#include "storage_commit.h"
#include "ocset_fixture.h"
#include "storage/base/fsm_debug.h"


class OcClose : public OcSet {
protected:
    // A committed container with one data page; *pageOut its logical page.
    void withPage(uint32_t oc, uint32_t *pageOut) {
        ASSERT_EQ(fsmCreateOc(fd, oc, kDb, oc, 20, 20, 0, 1, 0, 3), fsmOK);
        *pageOut = addPage(rec(oc), 0x11);
        ASSERT_NE(*pageOut, 0u);
        ASSERT_EQ(commit(), fsmOK);
        begin();
    }
    uint32_t physical(xfsmOc *pOc, uint32_t lPage) {
        return pOc->pvmap->entries[lPage] & fsmVmapPageMask;
    }
};

TEST_F(OcClose, UnchangedMapWritesNoVersionAndNoRoot) {
    uint32_t l = 0;
    withPage(3, &l);
    ASSERT_EQ(fsmOpenOc(3, fd, fsmOcUpdate), fsmOK);
    xfsmOc *pOc = rec(3);
    const uint32_t root = pOc->ocDisk.rootPage, vNum = pOc->ocDisk.vNum;
    const std::vector<uint8_t> before = disk(root);
    ASSERT_EQ(commit(), fsmOK);
    EXPECT_EQ(disk(root), before);
    EXPECT_EQ(pOc->ocDisk.vNum, vNum);
    EXPECT_EQ(storedVersions(root), 1u);
}

// The commit's flush writes the dirty pages in ring order, the most recent
// first and then from the least recent on; fresh pages allocated one after
// the other are adjacent, so all but the first go out in one write, each
// page at its own place.
TEST_F(OcClose, AdjacentDirtyPagesGoOutInOneWritePerRun) {
    ASSERT_EQ(fsmCreateOc(fd, 3, kDb, 3, 20, 20, 0, 1, 0, 3), fsmOK);
    ASSERT_EQ(fvtest::commitStorage(), fsmOK);
    begin();
    ASSERT_EQ(fsmOpenOc(3, fd, fsmOcUpdate), fsmOK);
    xfsmOc *pOc = rec(3);
    std::vector<uint32_t> pages;
    for (uint8_t marker = 1; marker <= 6; marker++) pages.push_back(addPage(pOc, marker));
    for (size_t i = 1; i < pages.size(); i++)
        ASSERT_EQ(physical(pOc, pages[i]), physical(pOc, pages[i - 1]) + 1) << "page " << i;

    fsmSetWriteCount(0);
    ASSERT_EQ(fsmWriteAllDirtyPages(fsmCloseCache), fsmOK);
    EXPECT_EQ(fsmWriteCount(), 2);
    for (size_t i = 0; i < pages.size(); i++) {
        const std::vector<uint8_t> p = disk(physical(pOc, pages[i]));
        EXPECT_EQ(p[fsmPageHeaderSize], uint8_t(i + 1)) << "page " << i;
        EXPECT_EQ(hdr(p)->pNum, pages[i]) << "page " << i;
    }
    ASSERT_EQ(fvtest::commitStorage(), fsmOK);
    begin();
}

struct ReaderCase {
    const char *name;
    int probe;          // fsmProbeOc's answer at the commit
    unsigned versions;  // stored map versions after the commit
    uint32_t oldVersions;
    bool oldPageFreed;
};

class OcCloseReaders : public OcClose, public ::testing::WithParamInterface<ReaderCase> {};

TEST_P(OcCloseReaders, UpdateKeepsOrRemovesTheOldVersion) {
    const ReaderCase &c = GetParam();
    uint32_t l = 0;
    withPage(3, &l);
    ASSERT_EQ(fsmOpenOc(3, fd, fsmOcUpdate), fsmOK);
    xfsmOc *pOc = rec(3);
    const uint32_t root = pOc->ocDisk.rootPage, vNum = pOc->ocDisk.vNum;
    const uint32_t oldPage = physical(pOc, l);
    setMarker(pOc, l, 0x22);
    locks.probeOc = c.probe == fsmRetry ? flmRcCannotGrant : flmRcOK;
    ASSERT_EQ(commit(), fsmOK);
    const uint32_t newPage = physical(pOc, l);
    EXPECT_NE(newPage, oldPage);  // written to a shadow page
    EXPECT_EQ(pOc->ocDisk.vNum, vNum + 1);
    EXPECT_EQ(storedVersions(root), c.versions);
    EXPECT_EQ(pOc->ocDisk.oldVersions, c.oldVersions);
    EXPECT_EQ(inRegions(pOc->ocDisk.freeMap, oldPage), c.oldPageFreed);
    EXPECT_EQ(ws->curTran, nullptr);  // the transaction ended
    // The root record on disk names the new version.
    std::vector<uint8_t> p = disk(root);
    ocDisk stored;
    ASSERT_EQ(fsmGetOcDisk(p.data(), pageSize, &stored), fsmOK);
    EXPECT_EQ(stored.vNum, vNum + 1);
    EXPECT_EQ(disk(newPage)[fsmPageHeaderSize], 0x22);
    EXPECT_EQ(disk(oldPage)[fsmPageHeaderSize], 0x11);
}

INSTANTIATE_TEST_SUITE_P(Readers, OcCloseReaders,
                         ::testing::Values(ReaderCase{"MrowReaderKeeps", fsmRetry, 2, 1, false},
                                           ReaderCase{"NoReaderRemoves", fsmOK, 1, 0, true}),
                         [](const ::testing::TestParamInfo<ReaderCase> &i) {
                             return std::string(i.param.name);
                         });

TEST_F(OcClose, TimestampsGoingBackwardsAreRefused) {
    uint32_t l = 0;
    withPage(3, &l);
    ASSERT_EQ(fsmOpenOc(3, fd, fsmOcUpdate), fsmOK);
    xfsmOc *pOc = rec(3);
    pOc->pvmap->updateTS = 50;
    setMarker(pOc, l, 0x33);
    ASSERT_EQ(fsmWriteAllDirtyPages(fsmCloseCache), fsmOK);
    signalled().clear();
    ws->sysPageList = fsmListEnd;
    EXPECT_EQ(fsmCloseOc(pOc, fsmCloseCache, 40, &ws->sysPageList, 0, ws), fsmFailure);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{fsmMsgUpdateTs});
    fsmFreeSysPages(&ws->sysPageList);
}

TEST_F(OcClose, SystemPagesAreWrittenInTheOrderAdded) {
    for (uint32_t oc : {3u, 4u, 5u})
        ASSERT_EQ(fsmCreateOc(fd, oc, kDb, oc, 10, 20, 0, 1, 0, 3), fsmOK);
    ASSERT_EQ(commit(), fsmOK);
    begin();
    // The root pages of three containers, fetched for update (pin 1 each).
    fsmBC *b[3];
    uint32_t pages[3] = {rec(4)->ocDisk.rootPage, rec(3)->ocDisk.rootPage, rec(5)->ocDisk.rootPage};
    fsmBC *list = fsmListEnd;
    for (int i = 0; i < 3; i++) {
        b[i] = fsmGetPage(fd, pages[i], 3, fsmFetchUpdate, nullptr, ws);
        ASSERT_NE(b[i], nullptr) << ::testing::PrintToString(numbers());
        ASSERT_EQ(fsmAdd_pBc_Sys_pages(b[i], &list), fsmOK);
    }
    // Fetched again while listed: the extra pin is dropped.
    b[1]->pinCount++;
    EXPECT_EQ(fsmAdd_pBc_Sys_pages(b[1], &list), fsmOK);
    EXPECT_EQ(b[1]->pinCount, 1);
    b[2]->pinCount = 3;
    signalled().clear();
    EXPECT_EQ(fsmAdd_pBc_Sys_pages(b[2], &list), fsmFailure);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{fsmMsgWritePin});
    b[2]->pinCount = 1;

    ASSERT_EQ(fsmWriteAllOcSysPgs(&list), fsmOK);
    EXPECT_EQ(list, fsmListEnd);
    // Each written buffer is pushed on the free list: the last written is
    // its head.
    EXPECT_EQ(ws->pageFree, b[2]);
    EXPECT_EQ(b[2]->freeNext, b[1]);
    EXPECT_EQ(b[1]->freeNext, b[0]);
    for (fsmBC *x : b) EXPECT_EQ(x->pinCount, 0);
}

TEST_F(OcClose, ForcedCloseOfAContainerOpenedTwice) {
    uint32_t l = 0;
    withPage(3, &l);
    ASSERT_EQ(fsmOpenOc(3, fd, fsmOcRead), fsmOK);
    ASSERT_EQ(fsmOpenOc(3, fd, fsmOcRead), fsmOK);
    const size_t unlocks = unlockRequests();
    EXPECT_EQ(fsmCloseOcForce(kDb, 3, 0, ws), fsmOK);
    ASSERT_NE(rec(3), nullptr);
    EXPECT_NE(rec(3)->lockMode, 0u);
    EXPECT_EQ(rec(3)->openCount, 0);
    EXPECT_EQ(unlockRequests(), unlocks);

    // The last level: closed (cached, as catalogs are cached) and unlocked.
    EXPECT_EQ(fsmCloseOcForce(kDb, 3, 0, ws), fsmOK);
    EXPECT_EQ(rec(3)->lockMode, 0u);
    EXPECT_EQ(unlockRequests(), unlocks + 1);
    signalled().clear();
    EXPECT_EQ(fsmCloseOcForce(kDb, 3, 0, ws), fsmFailure);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{fsmMsgOcNotOpen});
    EXPECT_EQ(ws->lastStatus, fsmRetry);
}

TEST_F(OcClose, EarlyReleaseOfAReadContainer) {
    uint32_t l = 0;
    withPage(3, &l);
    ASSERT_EQ(fsmOpenOc(3, fd, fsmOcUpdate), fsmOK);
    EXPECT_EQ(fsmCloseOcNonF(kDb, 3, ws), fsmFailure);
    EXPECT_EQ(ws->lastStatus, fsmRetry);
    freeAll();
    ASSERT_EQ(fsmOpenOc(3, fd, fsmOcRead), fsmOK);
    fsmBC *b = fsmGetPage(fd, l, 3, fsmFetchRead, rec(3), ws);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(fsmCloseOcNonF(kDb, 3, ws), fsmFailure);  // pinned
    EXPECT_EQ(ws->lastStatus, fsmRetry);
    b->pinCount--;
    EXPECT_EQ(fsmCloseOcNonF(kDb, 3, ws), fsmOK);
    EXPECT_EQ(rec(3)->lockMode, 0u);
    EXPECT_EQ(rec(3)->savedSmall, b);
}

// Closing a read container sets aside exactly its own buffers, however
// they came and went: those it reads again after a restore, and not a
// buffer that it gave up and another container took meanwhile.
TEST_F(OcClose, ClosingSetsAsideEveryBufferOfTheContainerAndNoOther) {
    for (uint32_t oc : {3u, 4u}) {
        ASSERT_EQ(fsmCreateOc(fd, oc, kDb, oc, 20, 20, 0, 1, 0, 3), fsmOK);
        for (uint8_t m = 1; m <= 4; m++) ASSERT_NE(addPage(rec(oc), uint8_t(oc * 16 + m)), 0u);
    }
    ASSERT_EQ(commit(), fsmOK);
    begin();
    auto readAll = [&](uint32_t oc) {
        std::vector<fsmBC *> read;
        xfsmOc *pOc = rec(oc);
        for (uint32_t l = 1; l <= pOc->pvmap->lPages; l++) {
            if ((pOc->pvmap->entries[l] & fsmVmapPageMask) == 0) continue;
            fsmBC *b = fsmGetPage(fd, l, oc, fsmFetchRead, pOc, ws);
            EXPECT_NE(b, nullptr);
            if (b == nullptr) return read;
            b->pinCount--;
            read.push_back(b);
        }
        return read;
    };
    auto setAside = [](const xfsmOc *pOc) {
        std::vector<fsmBC *> saved;
        for (fsmBC *b = pOc->savedSmall; b != nullptr; b = b->filePgNext) saved.push_back(b);
        std::sort(saved.begin(), saved.end());
        return saved;
    };
    ASSERT_EQ(fsmOpenOc(3, fd, fsmOcRead), fsmOK);
    ASSERT_EQ(fsmOpenOc(4, fd, fsmOcRead), fsmOK);
    std::vector<fsmBC *> three = readAll(3);
    ASSERT_GE(three.size(), 4u);
    // One buffer of 3 goes back to the cache; 4's pages come in after it,
    // so one of them takes it.
    fsmBC *given = three.back();
    three.pop_back();
    ASSERT_EQ(fsmInvalidateBuffer(given), fsmOK);
    const std::vector<fsmBC *> four = readAll(4);
    ASSERT_NE(std::find(four.begin(), four.end(), given), four.end());

    ASSERT_EQ(fsmCloseOcNonF(kDb, 3, ws), fsmOK);
    std::sort(three.begin(), three.end());
    EXPECT_EQ(setAside(rec(3)), three);
    for (fsmBC *b : four) {
        EXPECT_EQ(b->pOc, rec(4));
        EXPECT_TRUE(fsmCacheIsHashed(b));
    }

    // Opened again and read again, 3 sets aside what it holds then.
    ASSERT_EQ(fsmOpenOc(3, fd, fsmOcRead), fsmOK);
    EXPECT_EQ(rec(3)->savedSmall, nullptr);
    std::vector<fsmBC *> again = readAll(3);
    ASSERT_EQ(again.size(), three.size() + 1);
    std::sort(again.begin(), again.end());
    ASSERT_EQ(fsmCloseOcNonF(kDb, 3, ws), fsmOK);
    EXPECT_EQ(setAside(rec(3)), again);
    ASSERT_EQ(fsmCloseOcNonF(kDb, 4, ws), fsmOK);
    std::vector<fsmBC *> sortedFour = four;
    std::sort(sortedFour.begin(), sortedFour.end());
    EXPECT_EQ(setAside(rec(4)), sortedFour);
    EXPECT_FALSE(fsmInternalErrorLatched());
}

TEST_F(OcClose, CommittedPagesSurviveTheProcess) {
    const fvtest::ChildResult child = fvtest::runInChild([&] {
        if (fsmCreateOc(fd, 7, kDb, 7, 20, 20, 0, 1, 0, 3) != fsmOK) _exit(2);
        xfsmOc *pOc = fsmFindOcHash(kDb, 7);
        for (uint8_t m = 1; m <= 3; m++) {
            fsmBC *b = fsmFindPageS(0, pOc, 0);
            if (b == nullptr) _exit(3);
            b->pgp[fsmPageHeaderSize] = uint8_t(0x40 + m);
            b->pinCount--;
        }
        if (commit() != fsmOK) _exit(4);
        _exit(0);
    });
    ASSERT_TRUE(child.exited) << child.err;
    ASSERT_EQ(child.exitStatus, 0) << child.err;

    // This process knows nothing of the child's work: read it from disk.
    dropConnection();
    reopen();
    if (ws->curTran == nullptr) begin();
    ASSERT_EQ(fsmOpenOc(7, fd, fsmOcRead), fsmOK)
        << ::testing::PrintToString(numbers()) << (signalled().empty() ? "" : signalled()[0].text);
    xfsmOc *pOc = rec(7);
    ASSERT_NE(pOc, nullptr);
    std::vector<uint8_t> markers;
    for (uint32_t l = 1; l <= pOc->pvmap->lPages; l++) {
        fsmBC *b = fsmGetPage(fd, l, 7, fsmFetchRead, pOc, ws);
        ASSERT_NE(b, nullptr);
        markers.push_back(b->pgp[fsmPageHeaderSize]);
        b->pinCount--;
    }
    EXPECT_EQ(markers, (std::vector<uint8_t>{0x41, 0x42, 0x43}));
}
