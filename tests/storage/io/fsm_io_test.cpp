// Page I/O on database images: single-image writes that fail or come back
// short, replicated writes in passes and continuations, reads.
#include <algorithm>
#include <cstring>
#include <vector>

#include "file_support.h"
#include "storage/base/fsm_debug.h"
#include "storage/io/fsm_io.h"

using namespace filetest;

namespace {

// Drives page writes, reads, syncs and truncation on image files and checks the returned byte
// count, the bytes left on disk and the messages signalled. A typical test opens a descriptor
// through openImages, plants faults by path, makes the call and then looks at faults(), numbers()
// and the replica list. Replicated failures show up inside the write call only while an
// AwaitedWrites object lives; without one they surface when the answers are collected later.
// Faults stay tied to their path, so the looping tests use new paths for each case.
std::vector<uint8_t> pattern(size_t bytes, uint8_t seed = 3) {
    std::vector<uint8_t> b(bytes);
    // The values repeat every 256 bytes, so all pages cut from one buffer hold the same bytes. A
    // test that must tell pages apart has to give each page its own seed.
    for (size_t i = 0; i < bytes; i++) b[i] = uint8_t(i * 7 + seed);
    return b;
}

class PageIO : public FileSession {};

// The same failing write is run with two system errors, because the error picks the message: EIO
// gives the image write message, ENOSPC the disk-full one. The message about having no image left
// must not appear for a file with one plain image.
TEST_F(PageIO, SingleImageWriteFailureIsReportedAfterOnePass) {
    struct Case {
        int error;
        uint32_t message;
    } cases[] = {{EIO, fsmMsgWriteImage}, {ENOSPC, fsmMsgDiskFull}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        std::string p = path("single" + std::to_string(c.message));
        fsmFileDesc *fd = openImages(7, {p}, false);
        faults().failWrites[p] = c.error;
        // Without this the messages of the first case would still be in the list and could satisfy
        // the checks of the second.
        signalled().clear();
        auto data = pattern(kPageSize);
        // A failed write answers 0 bytes; it is the sync that answers -1.
        EXPECT_EQ(fsmIOPutPages(fd, 3, 1, data.data()), 0);
        EXPECT_EQ(faults().writeLengths[p].size(), 1u);  // one pass, no retry
        EXPECT_THAT(numbers(), ::testing::Contains(c.message));
        EXPECT_THAT(numbers(), ::testing::Not(::testing::Contains(fsmMsgNoImage)));
        ASSERT_FALSE(signalled().empty());
        // offset 3 * 8192 = 0:24576, DB 7, partition 1
        EXPECT_NE(signalled().back().text.find(
                      "8192 bytes at offset 0:24576 in image for DB 7 in AP 1"),
                  std::string::npos)
            << signalled().back().text;
        fsmClearFileDescEntry(fd);
    }
}

TEST_F(PageIO, ShortSingleImageWritesAreContinuedUntilComplete) {
    std::string p = path("short");
    fsmFileDesc *fd = openImages(7, {p}, false);
    // The image now takes less than it is asked to write, so the rest has to be sent again from
    // where the last piece ended.
    faults().shortWrites.insert(p);
    auto data = pattern(2 * kPageSize);
    const long writesBefore = fsmWriteCount();
    EXPECT_EQ(fsmIOPutPages(fd, 1, 2, data.data()), int(2 * kPageSize));
    EXPECT_EQ(fsmWriteCount(), writesBefore + 1);  // one counted write, however many pieces
    EXPECT_GT(faults().writeLengths[p].size(), 1u);
    auto disk = readFile(p);
    // Writing starts at page 1, so the file is (1 + 2) * 8192 = 24576 bytes long although page 0
    // was never written. The data is therefore compared from byte 8192 on.
    ASSERT_EQ(disk.size(), 3 * kPageSize);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), disk.begin() + kPageSize));
    // A completed write only marks the descriptor; the mark stays until fsmIOSync clears it.
    EXPECT_TRUE(fd->needsSync);
    fsmClearFileDescEntry(fd);
}

// Pages in memory of their own go out as one counted write, each at its
// place; a short write is continued inside a page, for one image and for
// the replicated images' asynchronous requests alike.
TEST_F(PageIO, PagesOfSeparateMemoryAreWrittenOneAfterTheOther) {
    for (bool replicated : {false, true}) {
        SCOPED_TRACE(replicated ? "replicated" : "one image");
        std::vector<std::string> paths = {path(replicated ? "va" : "v")};
        if (replicated) paths.push_back(path("vb"));
        fsmFileDesc *fd = openImages(replicated ? 10 : 9, paths, replicated);
        if (!replicated) faults().shortWrites.insert(paths[0]);
        std::vector<std::vector<uint8_t>> pages;
        // Seeds 40, 41 and 42 make the three pages differ, so a page put at another's place fails
        // the comparison below.
        for (int i = 0; i < 3; i++) pages.push_back(pattern(kPageSize, uint8_t(40 + i)));
        const void *pointers[] = {pages[0].data(), pages[1].data(), pages[2].data()};
        const long writesBefore = fsmWriteCount();
        EXPECT_EQ(fsmIOPutPagesV(fd, 2, 3, pointers), int(3 * kPageSize));
        // The count goes up by one per call, not per page or per image: three pages on two images
        // still count once.
        EXPECT_EQ(fsmWriteCount(), writesBefore + 1);
        for (const auto &p : paths) {
            auto disk = readFile(p);
            // Three pages from page 2 on end at (2 + 3) * 8192 = 40960 bytes.
            ASSERT_EQ(disk.size(), 5 * kPageSize);
            for (size_t i = 0; i < 3; i++)
                EXPECT_TRUE(std::equal(pages[i].begin(), pages[i].end(),
                                       disk.begin() + long((2 + i) * kPageSize)))
                    << p << " page " << i;
        }
        fsmClearFileDescEntry(fd);
    }
}

TEST_F(PageIO, ReplicatedWriteAboveOneRequestGoesInContinuations) {
    std::vector<std::string> paths = {path("a"), path("b"), path("c")};
    fsmFileDesc *fd = openImages(8, paths, true);
    auto data = pattern(10 * kPageSize);  // 81920 bytes: 65536 + 16384
    EXPECT_EQ(fsmIOPutPages(fd, 0, 10, data.data()), int(10 * kPageSize));
    for (const auto &p : paths) {
        SCOPED_TRACE(p);
        // The first request carries eight pages, the second the remaining two, and every image
        // gets both in this order.
        EXPECT_EQ(faults().writeLengths[p], (std::vector<unsigned>{65536, 16384}));
        EXPECT_EQ(readFile(p), data);
    }
    // Two requests for each of three images give 2 * 3 = 6.
    EXPECT_EQ(faults().asyncWrites, 6);
    fsmClearFileDescEntry(fd);
}

// The failures below go through the real failure processing; the views of
// these local images are not negotiated ("SM_DISABLE_VP": every
// negotiation agrees at once).
TEST_F(PageIO, FailedReplicaLeavesTheViewAndTheWriteSucceedsOnTheOthers) {
    // With the answers awaited, the failure is processed before fsmIOPutPages returns, so the
    // replica state can be checked right after the call.
    AwaitedWrites awaited;
    ws->vpDisabled = 1;
    std::vector<std::string> paths = {path("a"), path("b")};
    fsmFileDesc *fd = openImages(8, paths, true);
    faults().failWrites[paths[0]] = EIO;
    auto data = pattern(kPageSize);
    EXPECT_EQ(fsmIOPutPages(fd, 0, 1, data.data()), int(kPageSize));
    EXPECT_FALSE(fd->replicas->available);
    EXPECT_TRUE(fd->replicas->next->available);
    // The closest image must be one that is still in the view, so it has to move to the second
    // image when the first drops out.
    EXPECT_EQ(fd->closest, fd->replicas->next);
    EXPECT_EQ(readFile(paths[1]), data);
    // Losing one replica is not reported to the caller as long as another image took the write.
    EXPECT_TRUE(numbers().empty());
    fsmFreeFileDesc2(fd, 0);
}

// An image that stays out of sync forces a new view in every pass; each new
// view sends the write again to every image, and the tenth pass gives up.
TEST_F(PageIO, TenFailedPassesGive4878) {
    AwaitedWrites awaited;
    ws->vpDisabled = 1;
    std::vector<std::string> paths = {path("a"), path("b")};
    fsmFileDesc *fd = openImages(9, paths, true);
    faults().failWrites[paths[1]] = fnmNMQuorumOutOfSync;
    auto data = pattern(kPageSize);
    EXPECT_EQ(fsmIOPutPages(fd, 0, 1, data.data()), 0);
    EXPECT_EQ(faults().writeLengths[paths[1]].size(), 10u);
    EXPECT_EQ(faults().writeLengths[paths[0]].size(), 10u);
    // Unlike EIO, this error does not take the image out of the view. That is why the passes go on
    // until the limit instead of ending with the write done on the other image.
    EXPECT_TRUE(fd->replicas->next->available);
    ASSERT_FALSE(signalled().empty());
    EXPECT_EQ(signalled().back().number, fsmMsgNoImage);
    EXPECT_NE(signalled().back().text.find("DB 9 (Write Failure)"), std::string::npos);
    fsmFreeFileDesc2(fd, 0);
}

// With both images refusing the write there is none left to carry it, so the call answers 0. Two
// messages are expected: the cause (disk full) and the outcome (no image).
TEST_F(PageIO, ReplicatedWriteFailsWhenEveryImageFails) {
    AwaitedWrites awaited;
    ws->vpDisabled = 1;
    std::vector<std::string> paths = {path("a"), path("b")};
    fsmFileDesc *fd = openImages(9, paths, true);
    faults().failWrites[paths[0]] = ENOSPC;
    faults().failWrites[paths[1]] = ENOSPC;
    auto data = pattern(kPageSize);
    EXPECT_EQ(fsmIOPutPages(fd, 0, 1, data.data()), 0);
    EXPECT_THAT(numbers(), ::testing::Contains(fsmMsgNoImage));
    EXPECT_THAT(numbers(), ::testing::Contains(fsmMsgDiskFull));
    fsmFreeFileDesc2(fd, 0);
}

// By default a write to several images does not await the answers: a
// failed image is found when they are collected, at the latest by the
// file's sync, and goes through failure processing then; a write that no
// image took fails the sync.
TEST_F(PageIO, AnswersAreCollectedLaterAndAFailureFoundThenIsProcessedAsForAnAwaitedWrite) {
    ws->vpDisabled = 1;
    struct Case {
        const char *name;
        bool bothFail;
    } cases[] = {{"one image fails", false}, {"every image fails", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        signalled().clear();
        std::vector<std::string> paths = {path(std::string(c.name) + "a"),
                                          path(std::string(c.name) + "b")};
        fsmFileDesc *fd = openImages(9, paths, true);
        faults().failWrites[paths[0]] = c.bothFail ? ENOSPC : EIO;
        if (c.bothFail) faults().failWrites[paths[1]] = ENOSPC;
        auto data = pattern(kPageSize);
        // The full count comes back even when both images fail, since no answer has been looked at
        // yet. Here the count means that the write was sent, not that it is on disk.
        EXPECT_EQ(fsmIOPutPages(fd, 0, 1, data.data()), int(kPageSize));
        EXPECT_TRUE(fd->replicas->available) << "no answer taken yet";
        EXPECT_TRUE(numbers().empty());
        if (c.bothFail) {
            // The sync has to take the outstanding answers first; as neither image holds the page,
            // it must fail.
            EXPECT_EQ(fsmIOSync(fd), -1);
            EXPECT_THAT(numbers(), ::testing::Contains(fsmMsgNoImage));
            EXPECT_THAT(numbers(), ::testing::Contains(fsmMsgDiskFull));
        } else {
            // The second image has the page, so the sync succeeds, and the first image leaves the
            // view during this call.
            EXPECT_EQ(fsmIOSync(fd), 0);
            EXPECT_FALSE(fd->replicas->available);
            EXPECT_TRUE(fd->replicas->next->available);
            EXPECT_EQ(readFile(paths[1]), data);
            EXPECT_TRUE(numbers().empty());
        }
        fsmFreeFileDesc2(fd, 0);
    }
}

// The answers are collected when the window of outstanding writes is full,
// before a read of the file and before a write to another file; after a
// failure every outstanding write is sent again, in order.
TEST_F(PageIO, AnswersAreCollectedAtAFullWindowAReadAndAnotherFilesWrite) {
    ws->vpDisabled = 1;
    // With room for two, the first write stays outstanding and the second fills the window. The
    // Read and OtherFile cases send just one write to the file, so there the trigger is what
    // collects the answer.
    WriteWindow window(2);
    enum Trigger { FullWindow, Read, OtherFile };
    for (Trigger trigger : {FullWindow, Read, OtherFile}) {
        SCOPED_TRACE(trigger);
        const std::string tag = std::to_string(int(trigger));
        std::vector<std::string> paths = {path("a" + tag), path("b" + tag)};
        fsmFileDesc *fd = openImages(9, paths, true);
        fsmFileDesc *other = openImages(10, {path("c" + tag), path("d" + tag)}, true);
        faults().failWrites[paths[0]] = EIO;
        auto first = pattern(kPageSize, 1), second = pattern(kPageSize, 2);
        ASSERT_EQ(fsmIOPutPages(fd, 0, 1, first.data()), int(kPageSize));
        // The write has already failed on the first image, but nobody has taken the answer, so the
        // image still counts as available.
        EXPECT_TRUE(fd->replicas->available);
        std::vector<uint8_t> back(kPageSize);
        switch (trigger) {
        case FullWindow:
            ASSERT_EQ(fsmIOPutPages(fd, 1, 1, second.data()), int(kPageSize));
            // Sent once, then again with the first after the failure.
            EXPECT_EQ(faults().writeLengths[paths[1]].size(), 4u);
            break;
        case Read:
            // The answers are collected before the read, so the image that missed the write is out
            // of the view by the time the page is fetched.
            EXPECT_EQ(fsmIOGetPages(fd, 0, 1, back.data()), int(kPageSize));
            EXPECT_EQ(back, first);
            break;
        case OtherFile:
            // A write to one file settles the writes of the other: the checks below look at fd,
            // not at the file written here.
            ASSERT_EQ(fsmIOPutPages(other, 0, 1, second.data()), int(kPageSize));
            break;
        }
        EXPECT_FALSE(fd->replicas->available);
        EXPECT_TRUE(fd->replicas->next->available);
        std::vector<uint8_t> disk = readFile(paths[1]);
        // One page is on disk for Read and OtherFile, two for FullWindow, hence the lower bound
        // here and the exact size below.
        ASSERT_GE(disk.size(), kPageSize);
        EXPECT_TRUE(std::equal(first.begin(), first.end(), disk.begin()));
        if (trigger == FullWindow) {
            ASSERT_EQ(disk.size(), 2 * kPageSize);
            EXPECT_TRUE(std::equal(second.begin(), second.end(), disk.begin() + kPageSize));
        }
        // The failed image is already out and the other took everything, so nothing is left that
        // could fail the sync.
        EXPECT_EQ(fsmIOSync(fd), 0);
        EXPECT_EQ(fsmIOSync(other), 0);
        fsmFreeFileDesc2(fd, 0);
        fsmFreeFileDesc2(other, 0);
    }
}

TEST_F(PageIO, ReadsReturnTheBytesAndAMissingPageIsAnError) {
    std::string p = path("r");
    fsmFileDesc *fd = openImages(7, {p}, false);
    auto data = pattern(2 * kPageSize);
    ASSERT_EQ(fsmIOPutPages(fd, 0, 2, data.data()), int(2 * kPageSize));
    std::vector<uint8_t> back(2 * kPageSize);
    EXPECT_EQ(fsmIOGetPages(fd, 0, 2, back.data()), int(2 * kPageSize));
    EXPECT_EQ(back, data);
    signalled().clear();
    // Page 5 would start at 5 * 8192 = 40960, past the 16384 bytes of the file. The read answers 0
    // and signals, rather than returning an empty page.
    EXPECT_EQ(fsmIOGetPages(fd, 5, 1, back.data()), 0);
    EXPECT_THAT(numbers(), ::testing::Contains(fsmMsgReadPage));
    fsmClearFileDescEntry(fd);
}

TEST_F(PageIO, ReplicatedSyncAndTruncateReachEveryImage) {
    std::vector<std::string> paths = {path("a"), path("b")};
    fsmFileDesc *fd = openImages(8, paths, true);
    auto data = pattern(4 * kPageSize);
    ASSERT_EQ(fsmIOPutPages(fd, 0, 4, data.data()), int(4 * kPageSize));
    EXPECT_EQ(fsmIOSync(fd), 0);
    // One sync request goes to each of the two images.
    EXPECT_EQ(faults().asyncSyncs, 2);
    EXPECT_FALSE(fd->needsSync);
    // The argument is the number of pages to keep: each image shrinks from 32768 to 8192 bytes.
    EXPECT_EQ(fsmIOTruncatePages(fd, 1), 0);
    for (const auto &p : paths) EXPECT_EQ(readFile(p).size(), kPageSize);
    EXPECT_EQ(fsmIOClose(fd), 0);
    for (fsmFileReplDesc *r = fd->replicas; r; r = r->next) {
        EXPECT_FALSE(r->open);
        EXPECT_EQ(r->nmFd, -1);
    }
    // The images were closed by fsmIOClose above, so the descriptor is marked closed to match
    // before its entry is cleared.
    fd->isOpen = 0;
    fsmClearFileDescEntry(fd);
}

TEST_F(PageIO, ExtendNeverTouchesTheFileAndTheLatchStopsEverything) {
    std::string p = path("x");
    fsmFileDesc *fd = openImages(7, {p}, false);
    // Extending by 100 pages succeeds without growing the file; its size changes only when pages
    // are written.
    EXPECT_EQ(fsmIOExtend(fd, 100), fsmOK);
    EXPECT_EQ(readFile(p).size(), 0u);
    // From here on the latch is set: writes and reads answer 0 and the sync answers -1.
    fsmAssertFailed(__FILE__, __LINE__, "test");
    auto data = pattern(kPageSize);
    // Drops whatever was signalled up to here, so the empty list checked below speaks of the
    // refused calls alone.
    signalled().clear();
    EXPECT_EQ(fsmIOPutPages(fd, 0, 1, data.data()), 0);
    EXPECT_EQ(fsmIOGetPages(fd, 0, 1, data.data()), 0);
    EXPECT_EQ(fsmIOSync(fd), -1);
    EXPECT_TRUE(faults().writeLengths.empty());
    EXPECT_TRUE(signalled().empty());
    fsmFreeFileDesc2(fd, 0);  // the latch refuses the close too
}

TEST(PageOffset, PageOffsetsKeepEveryBit) {
    // The product needs 46 bits, so an offset worked out in 32 bits would lose its upper part.
    fnmFileOffset o = fsmCalcOffset(0x3FFFFFFF, 65528);
    EXPECT_EQ(fnmFileOffsetValue(o), uint64_t(0x3FFFFFFF) * 65528);
    EXPECT_EQ(fnmFileOffsetValue(fsmCalcOffset(3, 8192)), 24576u);
}

}  // namespace
