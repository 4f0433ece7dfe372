// The server clock and container timestamps.
#include "ls_fixture.h"

namespace {

using namespace lstest;

// Checks how the lock server's clock and its table of container timestamps work together. A
// container without a stamp gets the current clock value when it is first read, and later reads
// return that value until an update is published or an update lock is released or downgraded.
// Update locks on a federation or partition drop the stamps of the containers below, so the next
// read enters them afresh. A change of the clock's sign or a full table also drops stamps. The
// tests share the fixture's server s and compare stamps with clock values, so the order of reads,
// locks and ends matters.
class Timestamps : public LockServerTest {};

TEST_F(Timestamps, FirstReadEntersTheContainerWithTheClock) {
    uint32_t now = tmTime(&s->clock);
    EXPECT_GE(now, 1u);
    EXPECT_EQ(stamp(container(4, flmS)), now);
    EXPECT_EQ(stamp(container(4, flmS)), now) << "nothing changed it";
    EXPECT_EQ(stamp(apEntry(3, flmS)), 0u) << "not a container";
}

// The reader's flmS and the updater's flmC are held on the same container together, so the stamp
// can be read before the grant, after it and after the end.
TEST_F(Timestamps, PublishingEndOfAnUpdaterMovesTheStamp) {
    uint32_t reader = begin(), updater = begin();
    ASSERT_EQ(lock(reader, container(4, flmS)), uint32_t(flmRcOK));
    uint32_t seen = stamp(container(4, flmS));
    ASSERT_EQ(lock(updater, container(4, flmC)), uint32_t(flmRcOK));
    EXPECT_EQ(stamp(container(4, flmS)), seen) << "a grant alone changes nothing";
    // The entry is looked up while both locks are held. The reader never ends here, so the
    // container is still locked when e->updateTime is read after the updater's end.
    const LkTblEntry *e = lock_table_find_entry(
        &s->lockTable, &static_cast<const flmReqEntry &>(container(4, flmC)), 2);
    EXPECT_EQ(end(updater, flsEndPublish), uint32_t(flmRcOK));
    uint32_t after = stamp(container(4, flmS));
    EXPECT_GT(after, seen);
    EXPECT_EQ(e->updateTime, after);
}

TEST_F(Timestamps, PlainEndOfAnUpdaterLeavesTheStamp) {
    uint32_t updater = begin();
    uint32_t seen = stamp(container(4, flmS));
    ASSERT_EQ(lock(updater, container(4, flmC)), uint32_t(flmRcOK));
    EXPECT_EQ(end(updater, flsEndPlain), uint32_t(flmRcOK));
    EXPECT_EQ(stamp(container(4, flmS)), seen);
}

TEST_F(Timestamps, ReleaseAndDowngradeOfAnUpdateLockMoveTheStamp) {
    uint32_t t = begin();
    uint32_t seen = stamp(container(4, flmS));
    ASSERT_EQ(lock(t, container(4, flmX)), uint32_t(flmRcOK));
    ASSERT_EQ(unlock(t, container(4, flmX)), uint32_t(flmRcOK));
    uint32_t released = stamp(container(4, flmS));
    EXPECT_GT(released, seen);

    // The second half measures against the stamp left by the release, so the downgrade from flmC
    // to flmS has to move it once more by itself.
    ASSERT_EQ(lock(t, container(4, flmC)), uint32_t(flmRcOK));
    ASSERT_EQ(downgrade(t, flmS), uint32_t(flmRcOK));
    EXPECT_GT(stamp(container(4, flmS)), released);
}

TEST_F(Timestamps, ExclusiveOnTheFederationForgetsItsContainers) {
    uint32_t t = begin();
    uint32_t a = stamp(container(4, flmS));
    uint32_t b = stamp(container(5, flmS, 9));
    // Same container number under another federation, which shows that the drop goes by federation
    // id and not by container alone.
    flmReqEntry elsewhere = container(4, flmS);
    elsewhere.resource.ids[0] = kFd + 1;
    uint32_t c = stamp(elsewhere);
    ASSERT_EQ(ocCount(&s->clock), 3u);
    ASSERT_EQ(lock(t, fdEntry(flmX)), uint32_t(flmRcOK));
    EXPECT_EQ(ocCount(&s->clock), 1u) << "only the other federation's container is left";
    // The clock is read after the lock was granted and before the next stamp. The dropped
    // container must come back with exactly this value, not with its old one.
    uint32_t now = tmTime(&s->clock);
    EXPECT_EQ(stamp(container(4, flmS)), now);
    EXPECT_GT(now, a);
    EXPECT_GT(stamp(container(5, flmS, 9)), b);
    EXPECT_EQ(stamp(elsewhere), c);
}

TEST_F(Timestamps, UpdateOnAPartitionForgetsOnlyItsContainers) {
    uint32_t t = begin();
    stamp(container(4, flmS, 3));
    stamp(container(4, flmS, 9));
    ASSERT_EQ(lock(t, apEntry(3, flmC)), uint32_t(flmRcOK));
    EXPECT_EQ(ocCount(&s->clock), 1u);
    ASSERT_EQ(lock(t, apEntry(9, flmS)), uint32_t(flmRcOK));
    EXPECT_EQ(ocCount(&s->clock), 1u) << "a read lock forgets nothing";
}

TEST_F(Timestamps, ServerTimeMovesOnlyForward) {
    flmProtEndTransArg a{};
    flmTmStmpInfo r{};
    uint32_t now = tmTime(&s->clock);
    // The requested time travels in the head slot that otherwise holds the kind of end.
    a.head[flsEndKind] = 1000;
    flssetlstime_7s(s, &a, &r);
    EXPECT_EQ(r.result, uint32_t(flmRcOK));
    EXPECT_EQ(r.timestamp[0], 1000u);
    EXPECT_EQ(r.timestamp[1], 1000u);
    a.head[flsEndKind] = now;
    flssetlstime_7s(s, &a, &r);
    EXPECT_EQ(r.timestamp[1], 1000u) << "a value below the clock leaves it";
    flsgetlstime_7s(s, &a, &r);
    EXPECT_EQ(r.timestamp[0], 1000u);
    // The last argument 1 forces the value, so the clock can go back from 1000 to 5, which the
    // request above could not do.
    tmSetTime(&s->clock, 5, 1);
    EXPECT_EQ(tmTime(&s->clock), 5u) << "forced";
}

TEST_F(Timestamps, ChangeOfSignDropsTheStampsOfThePreviousPass) {
    tmSetTime(&s->clock, 0x7FFFFFF0u, 1);
    stamp(container(4, flmS));  // a positive stamp
    tmSetTime(&s->clock, 0xFFFFFFF0u, 1);
    stamp(container(5, flmS));  // a negative stamp, from the old pass
    // The tick takes 0x7FFFFFFF to 0x80000000. On entering the negative half, container 5's stamp
    // 0xFFFFFFF0 is dropped and container 4's 0x7FFFFFF0 stays, hence a count of 1.
    tmSetTime(&s->clock, 0x7FFFFFFFu, 1);
    tmTick(&s->clock);  // now negative
    EXPECT_EQ(ocCount(&s->clock), 1u);
    EXPECT_EQ(stamp(container(5, flmS)), 0x80000000u) << "entered anew";
    tmSetTime(&s->clock, 0xFFFFFFFFu, 1);
    tmTick(&s->clock);  // positive again: 0
    EXPECT_EQ(ocCount(&s->clock), 1u) << "container 4's stamp went";
    stamp(container(4, flmS));
}

TEST_F(Timestamps, FullTableIsFlushedBeforeTheNextInsertion) {
    ASSERT_EQ(flsinitlockserver_7sr(s), uint32_t(flmRcOK));
    // The bound is inclusive, so the table ends up one above flsOcTableMax without a flush. Only
    // the next insertion empties it, which leaves that one container.
    for (uint32_t i = 0; i <= flsOcTableMax; ++i) {
        flsuResrc k{};
        k.level = flmResrcDB;
        k.id[0] = kFd;
        k.id[1] = uint16_t(i >> 16 | 1);
        k.id[2] = uint16_t(i);
        ocOcUpdate(&s->clock, &k, 3);
    }
    EXPECT_EQ(ocCount(&s->clock), uint32_t(flsOcTableMax) + 1);
    stamp(container(4, flmS, 9));
    EXPECT_EQ(ocCount(&s->clock), 1u);
}

TEST_F(Timestamps, ReleaseWithTimestamp) {
    uint32_t t = begin();
    ASSERT_EQ(lock(t, container(4, flmX)), uint32_t(flmRcOK));
    std::vector<flmReqEntry> e{container(4, flmX)};
    flmProtLockArg a = request(t, e);
    flmTmStmpInfo r{};
    uint32_t now = tmTime(&s->clock);
    flsunlockoc_7s(s, &a, &r);
    EXPECT_EQ(r.result, uint32_t(flmRcOK));
    EXPECT_EQ(r.timestamp[1], now) << "stamped by the release of X";
    // The same request again finds the lock already gone. With a transaction id that begin did not
    // return, the answer is about the transaction instead of the lock.
    flsunlockoc_7s(s, &a, &r);
    EXPECT_EQ(r.result, uint32_t(flmRcCannotUnLock));
    a.tranId = 0x00990001u;
    flsunlockoc_7s(s, &a, &r);
    EXPECT_EQ(r.result, uint32_t(flmRcInvTransId));
}

}  // namespace
