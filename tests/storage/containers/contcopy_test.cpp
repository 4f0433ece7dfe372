// Basic containers, the compact copy of a container into another file,
// moving and replacing a container, and linking a page into a chain behind
// a page made in the same transaction.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cont_fixture.h"
#include "storage/containers/fsm_copy_oc.h"
#include "storage/pages/fsm_large.h"
#include "storage/pages/fsm_map.h"
#include "storage/objects/fsm_obj.h"
#include "storage/containers/fsm_ocset.h"
#include "transactions/fsm_recover.h"
#include "transactions/fsm_tran.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

class CopyFiles : public ContainerFile {
protected:
    static constexpr uint16_t kDb2 = 13;

    void SetUp() override {
        ContainerFile::SetUp();
        file2 = dir.file("two.fv");
        fd2 = fsmCreateFileAndReplica(kDb2, "", file2.c_str(), controller, 1, 0);
        ASSERT_NE(fd2, nullptr);
    }

    // Both files closed and opened again in a new transaction.
    void reopenBoth() {
        reopen();  // frees every file descriptor, fd2's too
        fd2 = fsmOpenFile("", file2.c_str(), fsmOpenUpdate, controller, kDb2);
        ASSERT_NE(fd2, nullptr);
    }

    std::vector<uint8_t> diskOf(const std::string &path, uint32_t page) const {
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> p(pageSize, 0);
        in.seekg(std::streamoff(page) * pageSize);
        in.read(reinterpret_cast<char *>(p.data()), std::streamsize(pageSize));
        return p;
    }

    // The free runs of a file's record as it is on the disk.
    std::vector<fsmRegion> freeRuns(const std::string &path) const {
        std::vector<uint8_t> p0 = diskOf(path, 0);
        fileDisk r;
        memcpy(&r, &p0[fsmFileRecOffset(p0.data(), pageSize)], sizeof r);
        return std::vector<fsmRegion>(r.fpMap + 1, r.fpMap + r.fpMap[0].size);
    }
    static bool covers(const std::vector<fsmRegion> &runs, uint32_t first, uint32_t n) {
        for (const fsmRegion &r : runs)
            if (r.pNum <= first && first + n <= r.pNum + r.size) return true;
        return false;
    }

    // An object of `length` bytes of `fill` (large above a page) on a fresh
    // page of container oc; its identifier.
    fsmOID put(uint32_t oc, int length, uint8_t fill) {
        std::vector<uint8_t> data(size_t(length), fill);
        fsmHandle h{};
        const int sequential = length <= int(pageSize) - fsmLgSmallSlack ? 1 : 0;
        fsmOID o{};
        EXPECT_EQ(fsmCreateVar(1, data.data(), length, &h, kDb | (oc << 16), 0, sequential, 1, ws),
                  fsmOK);
        if (h.pBc == nullptr) return o;
        EXPECT_EQ(fsmHanFillOid(&h, &o), fsmOK);
        EXPECT_EQ(fsmCloseVar(&h, 1, ws), fsmOK);
        return o;
    }
    std::vector<uint8_t> bytesOf(fsmOID oid) {
        fsmHandle h{};
        uint8_t type = 0;
        if (fsmOpenVar(&oid, fsmObjRead, &h, &type, 1, 0, ws) != fsmOK) return {};
        const uint8_t *p = static_cast<const uint8_t *>(h.pObject);
        std::vector<uint8_t> out(p, p + fsmHanObjSize(&h));
        fsmCloseVar(&h, 1, ws);
        return out;
    }
    // The source's page of logical page l as it is in the cache.
    std::vector<uint8_t> cachedPage(xfsmOc *src, uint32_t l) {
        fsmBC *b = fsmGetPage(src->fileDesc, l, src->ocDisk.ocNum, fsmFetchRead, src, ws);
        EXPECT_NE(b, nullptr);
        if (b == nullptr) return {};
        std::vector<uint8_t> out(b->pgp, b->pgp + pageSize);
        b->pinCount--;
        return out;
    }

    std::string file2;
    fsmFileDesc *fd2 = nullptr;
};

/* ---- Basic containers ---------------------------------------------------------------- */

class BasicContainers : public CopyFiles {};

TEST_F(BasicContainers, ARunGetsConsecutiveRootPagesRecordsMapsAndCatalogEntries) {
    struct Case {
        uint32_t first;
        int versioned;
        uint8_t version;
        uint32_t vNum;
    } cases[] = {{10, 1, 1, 0}, {20, 0, 0, 1}};
    uint32_t roots[2][5];
    for (unsigned c = 0; c < 2; c++) {
        ASSERT_EQ(fsmCreateBOc(cases[c].first, fd, 8, 20, cases[c].versioned, 2, 1, 5, 3), fsmOK);
        for (uint32_t i = 0; i < 5; i++) {
            xfsmOc *p = fsmContTableFind(kDb, cases[c].first + i);
            ASSERT_NE(p, nullptr) << i;
            EXPECT_EQ(p->lockMode, uint32_t(flmX));
            EXPECT_EQ(p->openMode, fsmOcUpdate);
            EXPECT_EQ(p->physOcNum, cases[c].first + i);
            EXPECT_EQ(p->oldVnum, cases[c].vNum);
            roots[c][i] = p->ocDisk.rootPage;
            EXPECT_EQ(roots[c][i], roots[c][0] + 8 * i);
        }
        // Container first + 2 starts 16 pages after the run's first page.
        EXPECT_EQ(roots[c][2], roots[c][0] + 16);
    }
    EXPECT_TRUE(signalled().empty());
    const std::vector<fsmRegion> free = freeRuns(file);
    reopen();
    for (unsigned c = 0; c < 2; c++) {
        EXPECT_FALSE(covers(free, roots[c][0], 1)) << c;
        EXPECT_FALSE(covers(free, roots[c][4] + 7, 1)) << c;
        for (uint32_t i = 0; i < 5; i++) {
            const uint32_t oc = cases[c].first + i;
            uint32_t root = 0;
            EXPECT_EQ(onFilePage([&](fsmBC *fp) { return fsmLookupCatEntry(fp, oc, &root); }),
                      fsmOK);
            EXPECT_EQ(root, roots[c][i]);
            xfsmOc *back = fsmContReadRecord(fd, oc, root, 1, flmS);
            ASSERT_NE(back, nullptr) << oc;
            EXPECT_EQ(back->ocDisk.logicalDbId, kDb);
            EXPECT_EQ(back->ocDisk.ocNum, oc);
            EXPECT_EQ(back->ocDisk.version, cases[c].version);
            EXPECT_EQ(back->ocDisk.vNum, cases[c].vNum);
            EXPECT_EQ(back->ocDisk.hashPages, 2);
            EXPECT_EQ(back->ocDisk.initial, 8);
            EXPECT_EQ(back->ocDisk.incr, 20);
            EXPECT_EQ(back->ocDisk.objectSchemaVersion, 3u);
            EXPECT_EQ(back->ocDisk.extent[1].pNum, root);
            EXPECT_EQ(back->ocDisk.extent[1].size, 8u);
            EXPECT_EQ(back->ocDisk.freeMap[1].pNum, root + 1);
            EXPECT_EQ(back->ocDisk.freeMap[1].size, 7u);
            EXPECT_EQ(back->pvmap->vNum, cases[c].vNum);
            EXPECT_EQ(back->pvmap->lPages, 2);
            EXPECT_EQ(back->pvmap->mapSize, 8);
            fsmContFreeRecord(back);
        }
    }
}

TEST_F(BasicContainers, Refusals) {
    // A run that would reach the catalog container's number.
    EXPECT_EQ(fsmCreateBOc(0x7FFE, fd, 8, 20, 1, 2, 1, 2, 3), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(uint32_t(fsmMsgAssert)));
    signalled().clear();
    EXPECT_EQ(fsmCreateBOc(10, fd, 2, 20, 1, 2, 1, 5, 3), fsmFailure);  // initial > hashPages
    EXPECT_THAT(numbers(), ElementsAre(uint32_t(fsmMsgAssert)));
    signalled().clear();
    tfsmTr *tr = ws->curTran;
    ws->curTran = nullptr;
    EXPECT_EQ(fsmCreateBOc(10, fd, 8, 20, 1, 2, 1, 5, 3), fsmFailure);
    ws->curTran = tr;
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgNoTransaction));
    EXPECT_EQ(fsmContTableFind(kDb, 10), nullptr);
}

/* ---- Copying ---------------------------------------------------------------------------- */

class CopyContainer : public CopyFiles {};

TEST_F(CopyContainer, TheCopyUsesAsManyPagesAsTheSourceInLogicalOrderAndGivesTheRestBack) {
    struct Case {
        uint32_t initial, objects;  // source
        uint32_t extent, kept;      // copy: pages kept, free pages among them
    } cases[] = {
        {60, 59, 60, 0},   // all 60 pages used: no free page
        {60, 49, 55, 5},   // 50 pages used of 60: a tenth stays free, 5 go back
        {100, 59, 66, 6},  // at least the initial 100 pages: 34 go back
    };
    for (unsigned c = 0; c < 3; c++) {
        const uint32_t oc = 7 + c, phys = 30 + c;
        xfsmOc *src = create(oc, cases[c].initial, 20, 0);
        ASSERT_NE(src, nullptr);
        for (uint32_t i = 0; i < cases[c].objects; i++) put(oc, 100, uint8_t(i + 1));
        ASSERT_EQ(src->pvmap->lPages, cases[c].objects);
        ASSERT_EQ(src->ocDisk.freeMap[0].pNum, cases[c].initial - 1 - cases[c].objects);

        xfsmOc *copy = fsmCopyOcNew(kDb, oc, fd, oc, fd2, phys, 0);
        ASSERT_NE(copy, nullptr) << c;
        EXPECT_EQ(fsmContTableFind(kDb, oc), src);  // the copy is not in the table
        const uint32_t r = copy->ocDisk.rootPage;
        EXPECT_EQ(copy->fileDesc, fd2);
        EXPECT_EQ(copy->physOcNum, phys);
        EXPECT_EQ(copy->ocDisk.extent[0].pNum, cases[c].extent);
        EXPECT_EQ(copy->ocDisk.extent[1].pNum, r);
        EXPECT_EQ(copy->ocDisk.extent[1].size, cases[c].extent);
        EXPECT_EQ(copy->ocDisk.size, cases[c].extent);
        EXPECT_EQ(copy->ocDisk.initial, cases[c].initial);
        EXPECT_EQ(copy->ocDisk.freeMap[0].pNum, cases[c].kept);
        if (cases[c].kept != 0) {
            EXPECT_EQ(copy->ocDisk.freeMap[0].size, 2u);
            EXPECT_EQ(copy->ocDisk.freeMap[1].pNum, r + 1 + cases[c].objects);
            EXPECT_EQ(copy->ocDisk.freeMap[1].size, cases[c].kept);
        } else {
            EXPECT_EQ(copy->ocDisk.freeMap[0].size, 1u);
        }
        // A new version 0 of the whole map, shrunk to one growth step.
        EXPECT_EQ(copy->pvmap->vNum, 0u);
        EXPECT_EQ(copy->pvmap->flag, 1);
        EXPECT_EQ(copy->pvmap->lPages, cases[c].objects);
        EXPECT_EQ(copy->pvmap->mapSize,
                  std::min(cases[c].initial, cases[c].objects + cases[c].objects * 20 / 100 + 1));
        // Logical page l is the l-th page after the root page, written with
        // the source's bytes and the copy's container number.
        for (uint32_t l = 1; l <= cases[c].objects; l++) {
            const uint32_t e = copy->pvmap->entries[l];
            ASSERT_EQ(e & fsmVmapPageMask, r + l) << l;
            EXPECT_TRUE(e & fsmVmapSmall);
            std::vector<uint8_t> written = diskOf(file2, r + l), cached = cachedPage(src, l);
            EXPECT_EQ(hdr(written)->physOcNum, phys);
            EXPECT_EQ(hdr(written)->pNum, l);
            EXPECT_EQ(hdr(cached)->physOcNum, oc);  // the source's buffer is as it was
            EXPECT_TRUE(std::equal(written.begin() + 32, written.end(), cached.begin() + 32)) << l;
        }
        // The surplus is the file's again; the pages kept are not.
        const std::vector<fsmRegion> free = freeRuns(file2);
        const uint32_t end = r + cases[c].extent;
        EXPECT_EQ(covers(free, end, cases[c].initial - cases[c].extent),
                  cases[c].initial != cases[c].extent);
        EXPECT_FALSE(covers(free, end - 1, 1));
        fsmContFreeRecord(copy);
    }
    EXPECT_TRUE(signalled().empty());
}

// The surplus of a copy goes back to a file whose free map is a chain of
// map pages: the chain's before-image is journalled in a micro transaction
// of the file's own. The abort of the transaction that made the copy then
// rolls back (an image left outside any micro transaction stood after no
// record of its file, and the abort failed with 4803), and the file's free
// map is whole.
TEST_F(CopyContainer, TheSurplusGoesBackToAFreeMapChainInAMicroTransactionOfItsOwn) {
    // The second file's free space in 30 runs: its map moves to a page.
    std::vector<uint32_t> runs;
    for (int i = 0; i < 30; i++) runs.push_back(fsmAllocF(fd2, 0, 2, 1, 1));
    ASSERT_EQ(std::count(runs.begin(), runs.end(), 0u), 0);
    fsmBC *fp = fsmGetFilePg(fd2, fsmFilePgUpdate, 0);
    ASSERT_NE(fp, nullptr);
    fileDisk *r = fsmGetFileRecord(fp->pgp, nullptr);
    ASSERT_EQ(fsmLoadFileFpMap(fd2, r), fsmOK);
    for (uint32_t page : runs) ASSERT_EQ(fsmFreeFileFp(fd2, r, page, 1), fsmOK);
    ASSERT_EQ(fsmStoreFileFpMap(fd2, r), fsmOK);
    ASSERT_EQ(fsmWriteFilePg(fp, 0), fsmOK);
    fsmReleaseFileFpMap();
    fp->pinCount--;
    xfsmOc *src = create(7, 60, 20, 0);
    ASSERT_NE(src, nullptr);
    for (uint32_t i = 0; i < 49; i++) put(7, 100, uint8_t(i + 1));
    ASSERT_EQ(commit(), fsmOK);
    std::vector<uint8_t> p0 = diskOf(file2, 0);
    fileDisk before;
    memcpy(&before, &p0[fsmFileRecOffset(p0.data(), pageSize)], sizeof before);
    ASSERT_NE(before.fpMapPage, 0u);
    const std::vector<uint8_t> mapBefore = diskOf(file2, before.fpMapPage);

    journalOn();
    ASSERT_NO_FATAL_FAILURE(reopenBoth());
    ASSERT_EQ(fsmOpenOc(7, fd, fsmOcUpdate), fsmOK);
    xfsmOc *copy = fsmCopyOcNew(kDb, 7, fd, 7, fd2, 30, 0);
    ASSERT_NE(copy, nullptr) << ::testing::PrintToString(numbers());
    fsmContFreeRecord(copy);
    const std::vector<uint8_t> mapCopied = diskOf(file2, before.fpMapPage);
    EXPECT_NE(mapCopied, mapBefore);  // the surplus went back

    fsmRecoverLists lists{};
    const uint32_t id = ws->curTran->tranId;
    ASSERT_EQ(fsmPreAbort(id, fv2PCAbort, &lists), fsmOK) << ::testing::PrintToString(numbers());
    fsmLogFreeRecoverLists(&lists);
    ASSERT_EQ(fsmFinishAbortTran(id, 0), fsmOK) << ::testing::PrintToString(numbers());
    // The give-back was a micro transaction that ended: it stays.
    EXPECT_EQ(diskOf(file2, before.fpMapPage), mapCopied);
    EXPECT_TRUE(signalled().empty()) << ::testing::PrintToString(numbers());
}

TEST_F(CopyContainer, ALargeObjectOfSeveralRunsBecomesOneRunAfterItsFirstPage) {
    xfsmOc *src = create(7, 12, 20, 0);
    ASSERT_NE(src, nullptr);
    // Small objects on all 11 pages, then the pages of logical 2, 4, 6 and
    // 8 given back: the free map holds four single pages, so a large object
    // of a first page and three run pages takes three runs.
    std::vector<fsmOID> small;
    for (uint32_t i = 0; i < 11; i++) small.push_back(put(7, 100, uint8_t(0x10 + i)));
    for (uint32_t l : {2u, 4u, 6u, 8u}) {
        fsmBC *b = fsmGetPage(fd, l, 7, fsmFetchUpdate, src, ws);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(fsmDeletePg(b), fsmOK);
    }
    const int length = int(pageSize / 2 + 2 * pageSize + 100);
    fsmOID large = put(7, length, 0x77);
    ASSERT_EQ(large.slot, 0);
    fsmBC *lb = nullptr;
    ASSERT_EQ(fsmGetAnyValidPage(&lb, large.page, fsmFetchRead, src), fsmOK);
    const fsmRegion *runs = fsmLgRunList(lb->pgp);
    ASSERT_EQ(runs[0].pNum, 3u);
    ASSERT_GT(runs[0].size, 2u) << "the source's object must have several runs";
    const uint32_t srcEntries = runs[0].size;
    std::vector<uint8_t> image(lb->pgp, lb->pgp + 4 * pageSize);
    lb->pinCount--;

    xfsmOc *copy = fsmCopyOcNew(kDb, 7, fd, 7, fd2, 9, 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(runs[0].size, srcEntries);  // the source's list is its own again
    const uint32_t first = copy->pvmap->entries[large.page] & fsmVmapPageMask;
    EXPECT_FALSE(copy->pvmap->entries[large.page] & fsmVmapSmall);
    std::vector<uint8_t> copied;
    for (uint32_t p = 0; p < 4; p++) {
        std::vector<uint8_t> page = diskOf(file2, first + p);
        copied.insert(copied.end(), page.begin(), page.end());
    }
    EXPECT_TRUE(hdr(copied)->flag & fsmPgLarge);
    EXPECT_EQ(at<uint32_t>(copied, fsmLgLengthOffset), uint32_t(length));
    EXPECT_EQ(at<uint32_t>(copied, fsmLgRunListOffset), 3u);  // {3 pages, 2 entries}
    EXPECT_EQ(at<uint32_t>(copied, fsmLgRunListOffset + 4), 2u);
    EXPECT_EQ(at<uint32_t>(copied, fsmLgRunListOffset + 8), first + 1);
    EXPECT_EQ(at<uint32_t>(copied, fsmLgRunListOffset + 12), 3u);
    // The object's bytes, across all four pages.
    EXPECT_TRUE(std::equal(copied.begin() + pageSize / 2, copied.begin() + pageSize / 2 + length,
                           image.begin() + pageSize / 2));
    // Every page of the source is used: the copy keeps no free page.
    EXPECT_EQ(copy->ocDisk.extent[1].size, 12u);
    EXPECT_EQ(copy->ocDisk.freeMap[0].size, 1u);
    fsmContFreeRecord(copy);
    EXPECT_TRUE(signalled().empty());
}

/* ---- Moving and replacing ----------------------------------------------------------------- */

class MoveContainer : public CopyFiles {};

TEST_F(MoveContainer, TheObjectsMoveWithTheirBytesAndTheOldFileKeepsAMovedEntry) {
    xfsmOc *src = create(7, 20, 20, 2);
    ASSERT_NE(src, nullptr);
    const fsmOID a = put(7, 300, 0xA1), b = put(7, 5000, 0xB2);
    const fsmOID c = put(7, int(pageSize * 2), 0xC3);  // a large object
    const std::vector<uint8_t> bytesA = bytesOf(a), bytesB = bytesOf(b), bytesC = bytesOf(c);
    ASSERT_EQ(bytesC.size(), pageSize * 2);

    ASSERT_EQ(fsmMoveOc(kDb, 7, fd, 7, fd2, 9, nullptr, fsmDeleteKeepEntry | fsmDeleteToMoved),
              fsmOK);
    xfsmOc *moved = fsmContTableFind(kDb, 7);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->fileDesc, fd2);
    EXPECT_EQ(moved->physOcNum, 9u);
    EXPECT_EQ(moved->ocDisk.hashPages, 2);
    ASSERT_EQ(ws->curTran->movedOcs, src);  // the old record
    EXPECT_EQ(ws->curTran->deletedOcs, nullptr);
    uint32_t root = 99;
    EXPECT_EQ(onFilePage([&](fsmBC *fp) { return fsmLookupCatEntryAny(fp, 7, &root); }), fsmOK);
    EXPECT_EQ(root, 0u);
    // The objects are read from the new file in this transaction ...
    EXPECT_EQ(bytesOf(a), bytesA);
    EXPECT_EQ(bytesOf(b), bytesB);
    EXPECT_EQ(bytesOf(c), bytesC);

    // ... and after the commit.
    ASSERT_EQ(fsmCloseOc(moved, fsmCloseFree, 1, nullptr, 0, ws), fsmOK);
    reopenBoth();
    ASSERT_EQ(fsmOpenOcPhysical(fd2, 9, kDb, 7, fsmOcRead), fsmOK);
    EXPECT_EQ(bytesOf(a), bytesA);
    EXPECT_EQ(bytesOf(b), bytesB);
    EXPECT_EQ(bytesOf(c), bytesC);
    dropTable();
    // The old file answers that the container moved, and it cannot be
    // copied from there any more.
    EXPECT_EQ(fsmOpenOc(7, fd, fsmOcRead), fsmOcReplaced);
    signalled().clear();
    EXPECT_EQ(fsmCopyOcNew(kDb, 7, fd, 7, fd2, 10, 0), nullptr);
    EXPECT_THAT(numbers(), Contains(fsmMsgCopyMoved));
}

TEST_F(MoveContainer, AReplicaCopyIsStoredAtOnceWithTheSourcesVersionAndLeavesNoRecord) {
    xfsmOc *src = create(7, 20, 20, 0, fsmCreateNotVersioned);
    ASSERT_NE(src, nullptr);
    const fsmOID a = put(7, 300, 0xA1);
    src->pvmap->vNum = src->ocDisk.vNum = 3;
    src->pvmap->updateTS = src->ocDisk.updateTS = 777;

    ASSERT_EQ(fsmReplOc(kDb, 7, fd, 7, fd2, 7, fsmCopyReadOnly), fsmOK);
    EXPECT_EQ(fsmContTableFind(kDb, 7), src);
    uint32_t root = 0;
    fsmBC *fp = fsmGetFilePg(fd2, fsmFilePgRead, 0);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(fsmLookupCatEntry(fp, 7, &root), fsmOK);
    fp->pinCount--;
    xfsmOc *back = fsmContReadRecord(fd2, 7, root, 1, flmS);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->ocDisk.version, 0);
    EXPECT_EQ(back->ocDisk.vNum, 3u);
    EXPECT_EQ(back->ocDisk.updateTS, 777u);
    EXPECT_EQ(back->ocDisk.accessMode, ocDiskReadOnly);
    EXPECT_EQ(back->pvmap->vNum, 3u);
    EXPECT_EQ(back->pvmap->updateTS, 777u);
    EXPECT_EQ(back->pvmap->lPages, 1);
    const uint32_t page = back->pvmap->entries[a.page] & fsmVmapPageMask;
    EXPECT_EQ(page, root + 1);
    std::vector<uint8_t> written = diskOf(file2, page), cached = cachedPage(src, a.page);
    EXPECT_TRUE(std::equal(written.begin() + 32, written.end(), cached.begin() + 32));
    fsmContFreeRecord(back);
    EXPECT_TRUE(signalled().empty());
}

/* ---- Linking behind a page made in this transaction ------------------------------------ */

class LinkPages : public CopyFiles {
protected:
    // A page of no container at physical page p, formatted anew.
    fsmBC *fresh(uint32_t p) {
        fsmBC *b = fsmGetPage(fd, p, 5, fsmFetchNew, nullptr, ws);
        EXPECT_NE(b, nullptr);
        if (b != nullptr) hdr(b)->physOcNum = 5;
        return b;
    }
    static fsmPG *hdr(fsmBC *b) { return reinterpret_cast<fsmPG *>(b->pgp); }
    using ContainerFile::hdr;
};

TEST_F(LinkPages, ANewChainHeadIsLinkedInItsBufferAndTheChainIsWholeOnceWritten) {
    const uint32_t a = fsmAllocF(fd, 5, 4, 0, 1);
    ASSERT_NE(a, 0u);
    fsmBC *head = fresh(a), *second = fresh(a + 1), *third = fresh(a + 2);
    ASSERT_TRUE(head && second && third);
    // The head is still zeros on the disk.
    ASSERT_EQ(fsmUpdateLink(head, second), fsmOK);
    ASSERT_EQ(fsmUpdateLink(head, third), fsmOK);  // between the head and second
    EXPECT_TRUE(signalled().empty());
    EXPECT_EQ(hdr(head)->nextPage, a + 2);
    EXPECT_EQ(hdr(third)->prev, a);
    EXPECT_EQ(hdr(third)->nextPage, a + 1);
    EXPECT_EQ(hdr(second)->prev, a + 2);  // the cached copy follows
    for (fsmBC *b : {head, second, third}) ASSERT_EQ(fsmWritePage(b, 0, 0), fsmOK);
    const std::vector<uint8_t> pa = disk(a), pb = disk(a + 1), pc = disk(a + 2);
    EXPECT_EQ(hdr(pa)->nextPage, a + 2);
    EXPECT_EQ(hdr(pc)->prev, a);
    EXPECT_EQ(hdr(pc)->nextPage, a + 1);
    EXPECT_EQ(hdr(pb)->prev, a + 2);
    EXPECT_EQ(hdr(pb)->nextPage, 0u);

    // A head that is on the disk already is patched there at once.
    fsmBC *again = fsmGetPage(fd, a, 5, fsmFetchUpdate, nullptr, ws);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->isNew, 0);
    fsmBC *fourth = fresh(a + 3);
    ASSERT_NE(fourth, nullptr);
    ASSERT_EQ(fsmUpdateLink(again, fourth), fsmOK);
    EXPECT_EQ(hdr(disk(a))->nextPage, a + 3);
    EXPECT_EQ(hdr(disk(a + 3))->nextPage, a + 2);
    EXPECT_EQ(hdr(disk(a + 2))->prev, a + 3);
    for (fsmBC *b : {again, fourth}) ASSERT_EQ(fsmWritePage(b, 0, 0), fsmOK);
    EXPECT_TRUE(signalled().empty());
}

}  // namespace
