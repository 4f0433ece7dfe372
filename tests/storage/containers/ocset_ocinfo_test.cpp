// Queries on the open containers and the per-container words.
#include <set>

#include "ocset_fixture.h"

// Checks what the queries answer for a container that is open, only cached, or not open at all.
// The tests create and commit containers through the fixture, which leaves their records cached
// without a lock, and reopen in a new transaction those that must count as open. Return values are
// checked together with the signalled messages, so the message list is cleared before an expected
// failure.
class OcInfo : public OcSet {};

TEST_F(OcInfo, SetOcInfoKeepsTheLargerWord) {
    makeCommitted(3);
    freeAll();
    ASSERT_EQ(fsmOpenOc(3, fd, fsmOcRead), fsmOK);
    uint32_t word = 0;
    struct Step {
        // The last two steps need an unsigned comparison: read as signed, 0xFFFFFFF0 would be -16
        // and lose to the 10 already stored.
        uint32_t set, expected;
    } steps[] = {{10, 10}, {4, 10}, {0xFFFFFFF0u, 0xFFFFFFF0u}, {11, 0xFFFFFFF0u}};
    for (const Step &s : steps) {
        EXPECT_EQ(fsmSetOcInfo(kDb, 3, s.set), fsmOK);
        ASSERT_EQ(fsmGetOcInfo(kDb, 3, &word), fsmOK);
        EXPECT_EQ(word, s.expected) << "after " << s.set;
    }
    signalled().clear();
    EXPECT_EQ(fsmSetOcInfo(kDb, 99, 1), fsmFailure);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{fsmMsgOcNotOpen});
    EXPECT_EQ(ws->lastStatus, fsmRetry);
}

TEST_F(OcInfo, NextOpenOcVisitsEachOpenRecordOnce) {
    // 3, 103 and 203 share a chain; 250 lies above the chain count; 40 is
    // only cached and must not be visited.
    const uint32_t open[] = {3, 103, 203, 250};
    for (uint32_t oc : open) ASSERT_EQ(fsmCreateOc(fd, oc, kDb, oc, 10, 20, 0, 1, 0, 3), fsmOK);
    ASSERT_EQ(fsmCreateOc(fd, 40, kDb, 40, 10, 20, 0, 1, 0, 3), fsmOK);
    ASSERT_EQ(commit(), fsmOK);
    begin();
    for (uint32_t oc : open) ASSERT_EQ(fsmOpenOc(oc, fd, fsmOcRead), fsmOK);
    // A multiset, because a set would hide a record that the walk returns twice.
    std::multiset<uint32_t> seen;
    for (xfsmOc *p = fsmGetNextOpenOc(nullptr); p != nullptr; p = fsmGetNextOpenOc(p))
        seen.insert(p->ocDisk.ocNum);
    EXPECT_EQ(seen, (std::multiset<uint32_t>{3, 103, 203, 250}));
    EXPECT_TRUE(fsmAnyOcOpenInFile(fd));
    EXPECT_EQ(fsmOcOpenMode(kDb, 40), 0);
    uint32_t v = 0;
    // These two calls answer 1 or 0 for open or not, not a status; the version is checked only
    // after the 1.
    EXPECT_EQ(fsmOcVersionNo(kDb, 40, &v), 0);  // cached only
    EXPECT_EQ(fsmOcVersionNo(kDb, 3, &v), 1);
    EXPECT_EQ(v, rec(3)->ocDisk.vNum);
}

TEST_F(OcInfo, InvalidateCachedDataKeepsOpenContainers) {
    for (uint32_t oc : {3u, 4u}) ASSERT_EQ(fsmCreateOc(fd, oc, kDb, oc, 10, 20, 0, 1, 0, 3), fsmOK);
    ASSERT_EQ(commit(), fsmOK);
    begin();
    ASSERT_EQ(fsmOpenOc(3, fd, fsmOcRead), fsmOK);
    ASSERT_NE(rec(4), nullptr);
    EXPECT_EQ(rec(4)->lockMode, 0u);
    EXPECT_EQ(fsmInvalidateCachedData("elsewhere"), fsmOK);
    EXPECT_NE(rec(3), nullptr);
    EXPECT_EQ(rec(4), nullptr);
    EXPECT_EQ(ws->closedHead, nullptr);
    // The lock client's reconnect reaches the same drop.
    ASSERT_EQ(commit(), fsmOK);
    // The commit took the lock off 3 but left it cached. Without this check the null after the
    // reconnect could come from the commit itself.
    ASSERT_NE(rec(3), nullptr);
    fvdouble::reconnectLockServer();
    EXPECT_EQ(rec(3), nullptr);
}

TEST_F(OcInfo, QueriesOfAContainerNotOpen) {
    makeCommitted(3);
    uint32_t size = 0, incr = 0, div = 0, map = 0, ts[2] = {0, 0};
    signalled().clear();
    EXPECT_EQ(fsmGetOcPages(kDb, 3, &size, &incr, &div, &map), fsmFailure);
    EXPECT_EQ(fsmGetOcTimestamp(kDb, 3, reinterpret_cast<fsmOcTimestamp *>(ts)), fsmFailure);
    // The failed query still writes its output: the first word goes from 0 to all ones.
    EXPECT_EQ(ts[0], 0xFFFFFFFFu);
    EXPECT_EQ(numbers(), (std::vector<uint32_t>{fsmMsgOcNotOpen, fsmMsgOcNotOpen}));
    // The update timestamp comes from the root page; no record is made.
    freeAll();
    // Starts at 1 so that the expected 0 must have been stored by the call.
    uint32_t updateTS = 1;
    ASSERT_EQ(fsmGetOcTS(kDb, 3, &updateTS), fsmOK);
    EXPECT_EQ(updateTS, 0u);
    EXPECT_EQ(rec(3), nullptr);

    ASSERT_EQ(fsmOpenOc(3, fd, fsmOcRead), fsmOK);
    ASSERT_EQ(fsmGetOcPages(kDb, 3, &size, &incr, &div, &map), fsmOK);
    EXPECT_EQ(size, rec(3)->ocDisk.size);
    EXPECT_EQ(map, rec(3)->pvmap->mapSize);
    EXPECT_EQ(fsmResetOcVer(kDb, 3), fsmOK);
    EXPECT_EQ(rec(3)->pvmap->flag, 1);
}
