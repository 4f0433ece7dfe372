// Granting and releasing: level-by-level grants with intention locks,
// conversions and references per partition, undo of failed requests, the
// end of transactions, latches, downgrades, version usage and the view
// check.
#include <unistd.h>

#include <cstring>

#include "fvtest.h"
#include "ls_fixture.h"
#include "storage/format/fvp_viewtable.h"

namespace {

using namespace lstest;

// Exercises granting and releasing against the server state s, reached through the fixture's
// helpers. Most tests begin one or more transactions, request, release, end or downgrade locks,
// and then read back with held() the mode and references a transaction has at level 0, 1 or 2.
// Begin itself leaves one reference at level 0, so counts there run one above the locks taken.
// Where a request may wait, a Destination collects the answer that arrives later. The view tests
// at the end add a view table in a temporary directory, because the lock path compares a request's
// view with it before granting.
class Granting : public LockServerTest {};

TEST_F(Granting, ContainerShareTakesIntentionShareAbove) {
    uint32_t t = begin();
    ASSERT_EQ(lock(t, container(4, flmS)), uint32_t(flmRcOK));
    EXPECT_EQ(held(t, container(4, flmS), 0).mode, uint32_t(flmIS));
    EXPECT_EQ(held(t, container(4, flmS), 0).refs, 2) << "the begin's and the container's";
    EXPECT_EQ(held(t, container(4, flmS), 1).mode, uint32_t(flmIS));
    EXPECT_EQ(held(t, container(4, flmS), 2).mode, uint32_t(flmS));
}

TEST_F(Granting, ShareUpgradedToExclusiveConvertsEveryLevel) {
    uint32_t t = begin();
    uint32_t reader = begin();
    // The two transactions meet only at levels 0 and 1, where the reader's IS must tolerate the
    // other's change to IX. Their containers differ, so S on 9 and X on 4 never collide.
    ASSERT_EQ(lock(reader, container(9, flmS)), uint32_t(flmRcOK));  // IS above, elsewhere
    ASSERT_EQ(lock(t, container(4, flmS)), uint32_t(flmRcOK));
    ASSERT_EQ(lock(t, container(4, flmX)), uint32_t(flmRcOK));
    flmReqEntry c = container(4, flmX);
    EXPECT_EQ(held(t, c, 0).mode, uint32_t(flmIX));
    // A conversion adds a reference instead of replacing the old one: one from begin, one from the
    // S request and one from the X request make 3. Level 1 has no share from begin and so stands
    // at 2.
    EXPECT_EQ(held(t, c, 0).refs, 3);
    EXPECT_EQ(held(t, c, 1).mode, uint32_t(flmIX));
    EXPECT_EQ(held(t, c, 1).refs, 2);
    EXPECT_EQ(held(t, c, 2).mode, uint32_t(flmX));
    EXPECT_EQ(held(t, c, 2).refs, 2);
    EXPECT_EQ(s->tids.slot[flsSlotOf(&s->tids, t)].readOnly, 0);
}

TEST_F(Granting, ConflictWithoutWaitIsRefusedAndTakesNothing) {
    uint32_t updater = begin(), reader = begin();
    ASSERT_EQ(lock(updater, container(4, flmC)), uint32_t(flmRcOK));
    EXPECT_EQ(lock(reader, container(4, flmS)), uint32_t(flmRcOK)) << "readers beside one updater";
    uint32_t other = begin();
    // Whatever was taken on levels 0 and 1 on the way to the refusal has to be returned, which
    // brings level 0 back to 1 reference and level 1 to no lock at all.
    EXPECT_EQ(lock(other, container(4, flmR)), uint32_t(flmRcCannotGrant));
    EXPECT_EQ(held(other, container(4, flmR), 1).mode, 0u) << "its ancestors were given back";
    EXPECT_EQ(held(other, container(4, flmR), 0).refs, 1) << "only the begin's";
    // A request that does not wait must leave nothing in the queue, since its caller has already
    // had the final answer.
    EXPECT_EQ(queued(container(4, flmR), 2), 0u);
}

TEST_F(Granting, LockThroughTwoPartitionsNeedsTwoReleases) {
    uint32_t t = begin(1);
    // Passing t joins partition 2 to the existing transaction instead of starting another one.
    begin(2, t);
    ASSERT_EQ(lock(t, container(4, flmX), 0, nullptr, 1), uint32_t(flmRcOK));
    ASSERT_EQ(lock(t, container(4, flmX), 0, nullptr, 2), uint32_t(flmRcOK));
    // The total covers both partitions, 1 + 1 = 2, even though the question is put for partition
    // 1.
    EXPECT_EQ(held(t, container(4, flmX), 2, 1).total, 2u);
    EXPECT_EQ(unlock(t, container(4, flmX), 1), uint32_t(flmRcOK));
    // References belong to the partition that took them. The transaction still has one here
    // through partition 2, yet partition 1 cannot give it back.
    EXPECT_EQ(unlock(t, container(4, flmX), 1), uint32_t(flmRcCannotUnLock)) << "none left for 1";
    EXPECT_EQ(unlock(t, container(4, flmX), 2), uint32_t(flmRcOK));
    EXPECT_EQ(held(t, container(4, flmX), 2).mode, 0u);
    EXPECT_EQ(unlock(t, container(4, flmX), 2), uint32_t(flmRcCannotUnLock));
    // The cast binds the temporary entry to a reference so that its address can be taken. It lives
    // until the end of the full expression, so the pointer is good for this call but must not be
    // kept.
    EXPECT_EQ(lock_table_find_entry(&s->lockTable,
                                    &static_cast<const flmReqEntry &>(container(4, flmX)), 2),
              nullptr)
        << "the last release removes the entry";
}

TEST_F(Granting, EndingThroughOneOfTwoPartitionsReleasesNothing) {
    uint32_t t = begin(1);
    begin(2, t);
    ASSERT_EQ(lock(t, container(4, flmX), 0, nullptr, 2), uint32_t(flmRcOK));
    // Ending through partition 1 only takes that partition out of the transaction. The transaction
    // and the lock taken through partition 2 last until partition 2 ends as well.
    EXPECT_EQ(end(t, flsEndPlain, 1), uint32_t(flmRcOK));
    EXPECT_TRUE(known(t));
    EXPECT_EQ(held(t, container(4, flmX), 2, 2).mode, uint32_t(flmX));
    EXPECT_EQ(end(t, flsEndPlain, 1), uint32_t(flmRcInvTransId)) << "partition 1 has gone";

    // The slot number is looked up while t is still known, so that the slot's state can be read
    // after the last end.
    int slot = flsSlotOf(&s->tids, t);
    EXPECT_EQ(end(t, flsEndPlain, 2), uint32_t(flmRcOK));
    EXPECT_FALSE(known(t));
    EXPECT_EQ(s->tids.slot[slot].state, uint32_t(flsSlotDeleted));
    EXPECT_EQ(held(t, container(4, flmX), 2).mode, 0u);
    EXPECT_EQ(held(t, container(4, flmX), 0).mode, 0u);
    EXPECT_NE(lock_table_find_entry(&s->lockTable,
                                    &static_cast<const flmReqEntry &>(container(4, flmX)), 2),
              nullptr)
        << "ended transactions leave their entries in the table";
    // The entry left in the table carries no grant any more, so it must not stand in the way of a
    // new exclusive lock.
    uint32_t next = begin();
    EXPECT_EQ(lock(next, container(4, flmX)), uint32_t(flmRcOK));
}

TEST_F(Granting, EndOfUnknownTransactionsIsReportedButOthersEnd) {
    uint32_t a = begin(), b = begin();
    // The unknown id stands between two good ones, which shows that the server carries on past it:
    // b still ends, although the result reports the failure.
    flmTmStmpInfo r = endTrans({a, 0x00990001u, b});
    EXPECT_EQ(r.result, uint32_t(flmRcInvTransId));
    EXPECT_FALSE(known(a));
    EXPECT_FALSE(known(b));
    // The reported time is one behind the clock as read after the call: with 11 on the clock, the
    // end carries 10.
    EXPECT_EQ(r.timestamp[1], tmTime(&s->clock) - 1) << "the clock at the end";
}

TEST_F(Granting, CompatibleNewcomerPassesAQueuedRequest) {
    uint32_t holder = begin(), waiter = begin(), newcomer = begin();
    Destination d(s, 2);
    ASSERT_EQ(lock(holder, container(4, flmS)), uint32_t(flmRcOK));
    ASSERT_EQ(lock(waiter, container(4, flmX), flmWaitForever, &d), uint32_t(flmRcWaiting));
    // The newcomer's S agrees with the S already granted and is not held back by the X in the
    // queue, which goes on waiting.
    EXPECT_EQ(lock(newcomer, container(4, flmS)), uint32_t(flmRcOK));
    EXPECT_EQ(queued(container(4, flmX), 2), 1u);
}

TEST_F(Granting, FailedEntryUndoesTheEarlierEntriesWithTheirConversions) {
    uint32_t t = begin(), other = begin();
    ASSERT_EQ(lock(other, container(8, flmX)), uint32_t(flmRcOK));
    ASSERT_EQ(lock(t, container(4, flmS)), uint32_t(flmRcOK));
    // Entry 0 converts container 4 to X and levels 0 and 1 to IX; entry 1
    // takes container 5; entry 2 conflicts.
    EXPECT_EQ(lock(t, {container(4, flmX), container(5, flmS), container(8, flmS)}),
              uint32_t(flmRcCannotGrant));
    // Dropping references is not enough for the undo: the mode from before the request must return
    // too, here X back to S and IX back to IS.
    EXPECT_EQ(held(t, container(4, flmS), 2).mode, uint32_t(flmS));
    EXPECT_EQ(held(t, container(4, flmS), 2).refs, 1);
    EXPECT_EQ(held(t, container(4, flmS), 1).mode, uint32_t(flmIS));
    EXPECT_EQ(held(t, container(4, flmS), 1).refs, 1);
    EXPECT_EQ(held(t, container(4, flmS), 0).mode, uint32_t(flmIS));
    // Level 0 had 2 references, from begin and the first S. Entries 0 and 1 raise it to 4, and the
    // undo must bring it back to exactly 2.
    EXPECT_EQ(held(t, container(4, flmS), 0).refs, 2);
    EXPECT_EQ(held(t, container(5, flmS), 2).mode, 0u);

    // An invalid entry after granted ones is undone the same way.
    EXPECT_EQ(lock(t, {container(5, flmS), apEntry(3, flmLastX)}), uint32_t(flmRcInvLockMode));
    EXPECT_EQ(held(t, container(5, flmS), 2).mode, 0u);
    EXPECT_EQ(held(t, container(4, flmS), 1).refs, 1);
}

TEST_F(Granting, RequestChecks) {
    uint32_t t = begin(1);
    Destination d(s, 1);
    // Two entries together with a wait of 5 are refused as a bad request; the tests that do wait
    // send a single entry.
    EXPECT_EQ(lock(t, {container(1, flmS), container(2, flmS)}, 5, &d), uint32_t(flmRcInvReqCtrl));
    // The transaction exists but was begun through partition 1 only, so to partition 2 it is
    // unknown.
    EXPECT_EQ(lock(t, container(1, flmS), 0, nullptr, 2), uint32_t(flmRcInvTransId));
    EXPECT_EQ(lock(0x00990001u, container(1, flmS)), uint32_t(flmRcInvTransId));
    flmReqEntry l3 = container(1, flmS);
    l3.resource.level = 3;
    EXPECT_EQ(lock(t, l3), uint32_t(flmRcInvResrcType));
    EXPECT_EQ(lock(t, container(1, 9)), uint32_t(flmRcInvLockMode));
    EXPECT_EQ(lock(t, std::vector<flmReqEntry>{}), uint32_t(flmRcOK));
}

TEST_F(Granting, Lock2HandsTheResultToItsDestination) {
    uint32_t t = begin(), other = begin();
    Destination d(s, 1);
    ASSERT_EQ(lock(other, container(4, flmX)), uint32_t(flmRcOK));
    std::vector<flmReqEntry> e{container(4, flmS)};
    // The argument reaches its entries through a pointer, so the vector is a named local that
    // outlives the calls.
    flmProtLockArg a = request(t, e);
    EXPECT_EQ(flslock2_7sr(s, &a, d.get()), uint32_t(flmRcCannotGrant));
    EXPECT_EQ(d.results, std::vector<uint32_t>{flmRcCannotGrant});
    d.failDelivery = true;
    // When the answer cannot be delivered, the return value reports that failure in place of the
    // lock result.
    EXPECT_EQ(flslock2_7sr(s, &a, d.get()), uint32_t(flmRcCommErr));
}

TEST_F(Granting, ProbeGrantsNothingAndStampsTheContainer) {
    uint32_t t = begin(), other = begin();
    ASSERT_EQ(lock(other, container(4, flmS)), uint32_t(flmRcOK));
    EXPECT_EQ(probe(t, container(4, flmX)), uint32_t(flmRcCannotGrant));
    // The clock is read before the probe because the stamp must equal its value at that moment; a
    // later reading could already have moved on.
    uint32_t before = tmTime(&s->clock);
    EXPECT_EQ(probe(t, container(5, flmX)), uint32_t(flmRcOK));
    EXPECT_EQ(held(t, container(5, flmX), 2).mode, 0u);
    EXPECT_EQ(held(t, container(5, flmX), 1).mode, 0u);
    EXPECT_EQ(held(t, container(5, flmX), 0).refs, 1);
    EXPECT_EQ(stamp(container(5, flmS)), before) << "the probe stamped it";
}

TEST_F(Granting, ReservationOfTheSameUserDoesNotBlockACoveredMode) {
    uint32_t t = begin(1, 0, nullptr, 7);
    // User 7's reservation holds X on container 4 (placed as the owner
    // would place it: the owner locks each level).
    std::vector<flmReqEntry> e{container(4, flmX)};
    // The reservation is entered under the user's number as its transaction id, 7, which is how
    // the granted list shows it below.
    flmProtLockArg owner = request(7, e, 0, 1, 7);
    flsuResrc key = flsKeyOfEntry(&e[0]);
    const uint32_t modes[] = {flmIX, flmIX, flmX};
    // Each level is locked directly, without a begun transaction, so the intention modes for
    // levels 0 and 1 have to be spelled out.
    for (uint32_t l = 0; l <= 2; ++l)
        ASSERT_EQ(flsLockOneLvl(s, &key, l, modes[l], &owner, 0, nullptr, nullptr),
                  uint32_t(flmRcOK));

    std::vector<flmReqEntry> share{container(4, flmS)};
    flmProtLockArg mine = request(t, share, 0, 1, 7);
    // S would normally conflict with the X on this container. It is granted because the X belongs
    // to the same user and covers S.
    EXPECT_EQ(flsDoLock(s, &mine, nullptr, 0), uint32_t(flmRcOK));
    const LkTblEntry *c = lock_table_find(&s->lockTable, &key, 2);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->grantedHead->tid, t) << "the transaction's own request, at the head";
    EXPECT_EQ(c->grantedTail->tid, 7u);

    uint32_t stranger = begin(1, 0, nullptr, 8);
    flmProtLockArg theirs = request(stranger, share, 0, 1, 8);
    // The same request from user 8 fails, so the exemption depends on the user and not on the
    // modes.
    EXPECT_EQ(flsDoLock(s, &theirs, nullptr, 0), uint32_t(flmRcCannotGrant));
}

TEST_F(Granting, UnlockOfUnheldLocksAndUnknownTransactions) {
    uint32_t t = begin();
    EXPECT_EQ(unlock(t, container(4, flmS)), uint32_t(flmRcCannotUnLock));
    EXPECT_EQ(unlock(0x00990001u, container(4, flmS)), uint32_t(flmRcInvTransId));
    flmReqEntry l4 = container(4, flmS);
    l4.resource.level = 4;
    EXPECT_EQ(unlock(t, l4), uint32_t(flmRcInvResrcType));
}

TEST_F(Granting, VersionUsageIsRecordedByLockAndByMode10Release) {
    uint32_t t = begin();
    flmReqEntry e = container(4, flmS);
    e.flags = 12;
    ASSERT_EQ(lock(t, e), uint32_t(flmRcOK));
    const LkTblEntry *c = lock_table_find_entry(&s->lockTable, &e, 2);
    EXPECT_EQ(flsGrantedOf(c, t)->versionUsage, 12u);
    // In this mode the unlock call rewrites the version usage of a lock already held, 12 to 13
    // here, and leaves its references alone. That is why c can still be used afterwards.
    flmReqEntry update = container(4, flmSetVersionMode);
    update.flags = 13;
    EXPECT_EQ(unlock(t, update), uint32_t(flmRcOK));
    EXPECT_EQ(flsGrantedOf(c, t)->versionUsage, 13u);
    EXPECT_EQ(held(t, e, 2).mode, uint32_t(flmS)) << "mode 10 releases nothing";
    EXPECT_EQ(unlock(t, container(5, flmSetVersionMode)), uint32_t(flmRcNotLocked));
}

TEST_F(Granting, DowngradeTurnsExclusiveIntoShare) {
    uint32_t t = begin();
    ASSERT_EQ(lock(t, container(4, flmX)), uint32_t(flmRcOK));
    EXPECT_EQ(downgrade(t, flmS), uint32_t(flmRcOK));
    flmReqEntry c = container(4, flmX);
    EXPECT_EQ(held(t, c, 2).mode, uint32_t(flmS));
    // The levels above must follow the container down: with IX left there, the transaction would
    // go on announcing updates it can no longer make.
    EXPECT_EQ(held(t, c, 1).mode, uint32_t(flmIS));
    EXPECT_EQ(held(t, c, 0).mode, uint32_t(flmIS));
    uint32_t reader = begin();
    EXPECT_EQ(lock(reader, container(4, flmS)), uint32_t(flmRcOK));
}

TEST_F(Granting, DowngradeToUpdateKeepsIntentionForUpdate) {
    uint32_t t = begin();
    ASSERT_EQ(lock(t, container(4, flmX)), uint32_t(flmRcOK));
    ASSERT_EQ(lock(t, container(5, flmC)), uint32_t(flmRcOK));
    EXPECT_EQ(downgrade(t, flmC), uint32_t(flmRcOK));
    EXPECT_EQ(held(t, container(4, flmX), 2).mode, uint32_t(flmC));
    EXPECT_EQ(held(t, container(4, flmX), 1).mode, uint32_t(flmIC));
    // This lock was already at the target mode and stays as it was, while container 4 comes down
    // from X to C.
    EXPECT_EQ(held(t, container(5, flmC), 2).mode, uint32_t(flmC));
    EXPECT_EQ(downgrade(t, flmX), uint32_t(flmRcInvLockMode));
    EXPECT_EQ(downgrade(0x00990001u, flmS), uint32_t(flmRcInvTransId));
}

TEST_F(Granting, DowngradeWakesTheWaiters) {
    uint32_t t = begin(), reader = begin();
    Destination d(s, 2);
    ASSERT_EQ(lock(t, container(4, flmX)), uint32_t(flmRcOK));
    ASSERT_EQ(lock(reader, container(4, flmS), flmWaitForever, &d), uint32_t(flmRcWaiting));
    EXPECT_EQ(downgrade(t, flmS), uint32_t(flmRcOK));
    // The waiter's lock call returned long before, so the grant reaches it through its
    // destination, exactly once and before downgrade returns.
    EXPECT_EQ(d.results, std::vector<uint32_t>{flmRcOK});
    EXPECT_EQ(held(reader, container(4, flmS), 2).mode, uint32_t(flmS));
}

TEST_F(Granting, EndKindTwoReleasesOnlyLatches) {
    uint32_t t = begin();
    ASSERT_EQ(lock(t, container(0, flmX)), uint32_t(flmRcOK));
    // The second reference on container 0 checks that this kind of end clears a latch completely
    // instead of taking off one reference.
    ASSERT_EQ(lock(t, container(0, flmX)), uint32_t(flmRcOK));
    ASSERT_EQ(lock(t, container(40000, flmX)), uint32_t(flmRcOK));
    ASSERT_EQ(lock(t, container(4, flmX)), uint32_t(flmRcOK));
    EXPECT_EQ(end(t, flsEndLatches), uint32_t(flmRcOK));
    EXPECT_TRUE(known(t));
    EXPECT_EQ(held(t, container(0, flmX), 2).mode, 0u) << "both references went";
    EXPECT_EQ(held(t, container(40000, flmX), 2).mode, 0u);
    EXPECT_EQ(held(t, container(4, flmX), 2).mode, uint32_t(flmX));
    // Four locks gave level 1 four references, and the three on containers 0 and 40000 take theirs
    // along, leaving 1. Level 0 goes from 5 to 2, begin's included.
    EXPECT_EQ(held(t, container(4, flmX), 1).refs, 1);
    EXPECT_EQ(held(t, container(4, flmX), 0).refs, 2);
}

TEST_F(Granting, LastExclusiveOnTheFederationRefusesWaitersAtOnce) {
    uint32_t t = begin(), other = begin();
    ASSERT_EQ(lock(other, std::vector<flmReqEntry>{}), uint32_t(flmRcOK));
    // The other transaction has to be gone first, because its begin holds a reference at level 0
    // that would conflict with an exclusive lock there.
    ASSERT_EQ(end(other), uint32_t(flmRcOK));
    ASSERT_EQ(lock(t, fdEntry(flmLastX)), uint32_t(flmRcOK));
    const LkTblEntry *fd = lock_table_find_entry(&s->lockTable,
                                                 &static_cast<const flmReqEntry &>(fdEntry(flmIS)),
                                                 0);
    EXPECT_EQ(fd->lastExclusiveOwner, t);
    // The request asks for the last exclusive mode but is held as plain X; what sets it apart is
    // the owner noted in the table entry.
    EXPECT_EQ(held(t, fdEntry(flmIS), 0).mode, uint32_t(flmX));
    uint32_t status = 0;
    // A begin needs its own share of level 0, so it is refused there and reports that through
    // status.
    begin(1, 0, &status);
    EXPECT_EQ(status, uint32_t(flmRcCannotGrant));
}

// ---- The view check against the real view table ---------------------------

class ViewCheck : public Granting {
protected:
    void SetUp() override {
        Granting::SetUp();
        // The view table is opened after the base fixture is ready and closed before it is torn
        // down; success is 1 here, unlike the 0 of fvpCreateFile.
        ASSERT_EQ(fvpInitLS("fvls", dir.path().c_str(), 0), 1);
    }
    void TearDown() override {
        fvpTerminate();
        Granting::TearDown();
    }
    fvpViewArg view(uint32_t sequence) {
        fvpViewArg v;
        fvpInitArg(&v);
        v.id.fdId = kFd;
        v.id.dbId = 3;
        v.id.sequence = sequence;
        v.id.pid = 1;
        v.id.host = host;
        return v;
    }
    uint32_t lockInView(uint32_t tid, uint32_t sequence, uint32_t partition, Destination *d) {
        std::vector<flmReqEntry> e{container(4, flmS)};
        flmProtLockArg a = request(tid, e, 0, partition);
        a.viewId = view(sequence).id;
        return flsDoLock(s, &a, d->get(), 0);
    }
    fvtest::TempDir dir;
    // Views keep a pointer to this array, not a copy, so it is a member that lasts as long as the
    // test. Its 6 bytes hold five letters and the terminator.
    char host[6] = "hostA";
};

TEST_F(ViewCheck, RequestsOfAnotherViewAreRefused) {
    fvpViewArg v = view(5);
    ASSERT_EQ(fvpCreateFile(&v, 2, 1), 0);
    uint32_t t = begin(2);
    Destination d(s, 1);
    // The table has sequence 5 for partition 2, so 4 is older, 6 is newer and only 5 goes on to
    // the lock itself.
    EXPECT_EQ(lockInView(t, 4, 2, &d), uint32_t(flmRcViewOlder));
    EXPECT_EQ(lockInView(t, 6, 2, &d), uint32_t(flmRcViewNewer));
    EXPECT_EQ(held(t, container(4, flmS), 2, 2).mode, 0u);
    EXPECT_EQ(lockInView(t, 5, 2, &d), uint32_t(flmRcOK));

    uint32_t u = begin(3);
    // Views are kept per partition: sequence 5 is on file for partition 2 but not yet for 3.
    EXPECT_EQ(lockInView(u, 5, 3, &d), uint32_t(flmRcViewUnknown));
    fvpViewArg w = view(5);
    // With 0 as the last argument the view is on file but not synced, so even the matching
    // sequence is refused.
    ASSERT_EQ(fvpCreateFile(&w, 3, 0), 0);
    EXPECT_EQ(lockInView(u, 5, 3, &d), uint32_t(flmRcViewNotSynced));

    // No partition word: no check.
    uint32_t none = begin(0);
    EXPECT_EQ(lockInView(none, 1, 0, &d), uint32_t(flmRcOK));
}

}  // namespace
