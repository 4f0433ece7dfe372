// Waiting: queues, upgrades first, withdrawals, time-outs of socket
// clients, deadlock detection, and what a failed wait gives back.
#include "fvtest.h"
#include "ls_fixture.h"

namespace {

using namespace lstest;

// Follows lock requests that cannot be granted at once until they are granted, refused, withdrawn
// or expired. A queued request makes lock return flmRcWaiting, and the code it ends with later
// arrives in the results of its Destination. Locks are taken from the top down, federated database
// at level 0, partition at level 1, container at level 2, so a container request may wait on any
// of these and holds intent modes above it. The tests check the wait queues, the reference counts,
// the deadlock graph s->graph and the time-out list s->timeouts, which ckTimeout works off.
class Waiting : public LockServerTest {
protected:
    // Time moves only when a test advances this clock, so expiries can be hit to the second
    // without real waiting.
    fvtest::FakeClock clock{1000000};
};

// A holds 10 and waits for 20, which gives the edge A to B. B's request for 10 would add B to A
// and close the cycle, so the newcomer is refused and its edges are removed, while the older wait
// and its edge stay.
TEST_F(Waiting, WaitForAWaiterWithoutLimitIsADeadlock) {
    uint32_t a = begin(), b = begin();
    Destination da(s, 1), db(s, 2);
    ASSERT_EQ(lock(a, container(10, flmX)), uint32_t(flmRcOK));
    ASSERT_EQ(lock(b, container(20, flmX)), uint32_t(flmRcOK));
    EXPECT_EQ(lock(a, container(20, flmX), flmWaitForever, &da), uint32_t(flmRcWaiting));
    EXPECT_EQ(lock(b, container(10, flmX), flmWaitForever, &db), uint32_t(flmRcDeadlock));
    EXPECT_EQ(flsDgOutDegree(&s->graph, &s->tids, b), 0u);
    EXPECT_EQ(flsDgOutDegree(&s->graph, &s->tids, a), 1u);
    EXPECT_EQ(queued(container(20, flmX), 2), 1u) << "A keeps waiting";
    EXPECT_TRUE(da.results.empty());

    // B gives up: A gets its lock.
    EXPECT_EQ(end(b), uint32_t(flmRcOK));
    EXPECT_EQ(da.results, std::vector<uint32_t>{flmRcOK});
    EXPECT_EQ(held(a, container(20, flmX), 2).mode, uint32_t(flmX));
    EXPECT_EQ(flsDgOutDegree(&s->graph, &s->tids, a), 0u);
}

// Transaction i holds container 100 + i and the first three each wait for the next one. The fourth
// asks for container 100, which closes the ring 0, 1, 2, 3, 0, so a check of direct pairs would
// not be enough.
TEST_F(Waiting, LongerCyclesAreFoundFromTheNewWaiter) {
    std::vector<uint32_t> t;
    std::vector<std::unique_ptr<Destination>> d;
    for (uint32_t i = 0; i < 4; ++i) {
        t.push_back(begin());
        d.push_back(std::make_unique<Destination>(s, i + 1));
        ASSERT_EQ(lock(t[i], container(100 + i, flmX)), uint32_t(flmRcOK));
    }
    for (uint32_t i = 0; i < 3; ++i)
        ASSERT_EQ(lock(t[i], container(101 + i, flmX), flmWaitForever, d[i].get()),
                  uint32_t(flmRcWaiting));
    EXPECT_EQ(lock(t[3], container(100, flmX), flmWaitForever, d[3].get()),
              uint32_t(flmRcDeadlock));
    // A waiter outside every cycle is not refused.
    uint32_t outsider = begin();
    Destination od(s, 9);
    // The outsider waits for the first transaction, and from there the chain ends at the fourth,
    // which was refused and waits for nobody. No path leads back to the outsider, so it may wait.
    EXPECT_EQ(lock(outsider, container(100, flmS), flmWaitForever, &od), uint32_t(flmRcWaiting));
}

// Edges are also needed when a lock that is already held grows stronger. W asks for IX on
// partition 3, which goes with A's IS but not with B's S, so it starts with one edge; A's
// conversion to S adds the second. Without that edge the final request would be queued and A and W
// would wait for each other without end.
TEST_F(Waiting, ConversionThatBlocksAWaiterJoinsTheGraph) {
    uint32_t a = begin(), b = begin(), w = begin();
    Destination dw(s, 1), da(s, 2);
    ASSERT_EQ(lock(a, container(10, flmS)), uint32_t(flmRcOK));  // IS on partition 3
    ASSERT_EQ(lock(b, apEntry(3, flmS)), uint32_t(flmRcOK));
    // W waits at the partition for B's S only.
    ASSERT_EQ(lock(w, container(11, flmX), flmWaitForever, &dw), uint32_t(flmRcWaiting));
    EXPECT_EQ(flsDgOutDegree(&s->graph, &s->tids, w), 1u);
    // A's IS becomes S: now W waits for A too.
    ASSERT_EQ(lock(a, apEntry(3, flmS)), uint32_t(flmRcOK));
    EXPECT_EQ(flsDgOutDegree(&s->graph, &s->tids, w), 2u);
    // A waiting for W's IX on the federated database closes the cycle.
    EXPECT_EQ(lock(a, fdEntry(flmX), flmWaitForever, &da), uint32_t(flmRcDeadlock));
}

// Both wait for each other, yet neither is refused, because a wait with a limit ends by itself.
// The waits expire at 5 and 8 seconds, and setTimeout tells how long the server may sleep: 5 at
// first, 0 when an expiry is due, -1 when the list is empty.
TEST_F(Waiting, LimitedWaitsNeverDeadlockAndExpireWithRefusal) {
    uint32_t a = begin(), b = begin();
    Destination da(s, 1, true), db(s, 2, true);
    ASSERT_EQ(lock(a, container(10, flmX)), uint32_t(flmRcOK));
    ASSERT_EQ(lock(b, container(20, flmX)), uint32_t(flmRcOK));
    EXPECT_EQ(lock(a, container(20, flmX), 5, &da), uint32_t(flmRcWaiting));
    EXPECT_EQ(lock(b, container(10, flmX), 8, &db), uint32_t(flmRcWaiting));
    EXPECT_EQ(setTimeout(s), 5);

    clock.advance(4);
    ckTimeout(s);
    EXPECT_TRUE(da.results.empty());
    clock.advance(1);
    EXPECT_EQ(setTimeout(s), 0);
    ckTimeout(s);
    EXPECT_EQ(da.results, std::vector<uint32_t>{flmRcCannotGrant});
    EXPECT_TRUE(db.results.empty());
    // Containers 10 and 20 lie in the same partition. The wait had added a second reference to the
    // partition lock on its way down, and expiry takes back just that one.
    EXPECT_EQ(held(a, container(20, flmX), 1).refs, 1) << "the reference of its wait went back";
    EXPECT_EQ(held(a, container(20, flmX), 1).mode, uint32_t(flmIX)) << "container 10's stays";

    clock.advance(3);
    ckTimeout(s);
    EXPECT_EQ(db.results, std::vector<uint32_t>{flmRcCannotGrant});
    EXPECT_EQ(setTimeout(s), -1);
    EXPECT_EQ(queued(container(10, flmX), 2), 0u);
    // The expired request must also leave the transaction's own list of waits, not just the queue
    // of the lock.
    EXPECT_EQ(s->tids.slot[flsSlotOf(&s->tids, b)].waitingHead, nullptr);
}

// A single call of ckTimeout has to work off each entry that is due, not just the head of the
// list.
TEST_F(Waiting, WaitsExpiringInTheSameSecondExpireTogether) {
    uint32_t holder = begin(), a = begin(), b = begin();
    Destination da(s, 1, true), db(s, 2, true);
    ASSERT_EQ(lock(holder, container(10, flmX)), uint32_t(flmRcOK));
    ASSERT_EQ(lock(a, container(10, flmS), 3, &da), uint32_t(flmRcWaiting));
    ASSERT_EQ(lock(b, container(10, flmS), 3, &db), uint32_t(flmRcWaiting));
    clock.advance(3);
    ckTimeout(s);
    EXPECT_EQ(da.results.size(), 1u);
    EXPECT_EQ(db.results.size(), 1u);
    EXPECT_EQ(s->timeouts, nullptr);
}

// Inserting 10, 5, 7 and 20 seconds gives the order 5, 7, 10, 20, so the head is the next to
// expire. Taking out the 7 from the middle must leave 5 linked to 10.
TEST_F(Waiting, TimeOutListIsOrderedByExpiry) {
    Req r[4] = {};
    tlInsert(s, &r[0], 10);
    tlInsert(s, &r[1], 5);
    tlInsert(s, &r[2], 7);
    tlInsert(s, &r[3], 20);
    std::vector<Req *> order;
    for (Req *q = s->timeouts; q; q = q->timeoutNext) order.push_back(q);
    EXPECT_EQ(order, (std::vector<Req *>{&r[1], &r[2], &r[0], &r[3]}));
    tlDel(s, &r[2]);
    EXPECT_EQ(tlDelFirst(s), &r[1]);
    EXPECT_EQ(tlDelFirst(s), &r[0]);
    tlAdjTimeout(&r[3]);
    // tlAdjTimeout sets waitTime to the seconds still left. The clock has not moved since the
    // insert, so the full 20 remain.
    EXPECT_EQ(r[3].request.waitTime, 20u);
    // The requests live in this function's frame, so the last one must be unlinked before the test
    // returns.
    tlDel(s, &r[3]);
    EXPECT_EQ(setTimeout(s), -1);
}

// A already holds S, which blocks C's X. If A's upgrade were queued behind C, each would wait for
// the other; at the head it needs only B to leave.
TEST_F(Waiting, UpgradeIsQueuedAheadAndGrantedFirst) {
    uint32_t a = begin(), b = begin(), c = begin();
    Destination da(s, 1), dc(s, 3);
    ASSERT_EQ(lock(a, container(10, flmS)), uint32_t(flmRcOK));
    ASSERT_EQ(lock(b, container(10, flmS)), uint32_t(flmRcOK));
    ASSERT_EQ(lock(c, container(10, flmX), flmWaitForever, &dc), uint32_t(flmRcWaiting));
    ASSERT_EQ(lock(a, container(10, flmX), flmWaitForever, &da), uint32_t(flmRcWaiting));
    const LkTblEntry *e = lock_table_find_entry(
        &s->lockTable, &static_cast<const flmReqEntry &>(container(10, flmX)), 2);
    EXPECT_EQ(e->waitHead->tid, a);

    EXPECT_EQ(end(b), uint32_t(flmRcOK));
    EXPECT_EQ(da.results, std::vector<uint32_t>{flmRcOK});
    EXPECT_TRUE(dc.results.empty());
    EXPECT_EQ(held(a, container(10, flmX), 2).mode, uint32_t(flmX));
    // One reference comes from the first S and one from the upgrade to X, both on the same granted
    // lock.
    EXPECT_EQ(held(a, container(10, flmX), 2).refs, 2);
    EXPECT_EQ(queued(container(10, flmX), 2), 1u);
}

TEST_F(Waiting, HeadThatStillConflictsHoldsBackTheQueueUntilItLeaves) {
    uint32_t holder = begin(), head = begin(), behind = begin();
    Destination dh(s, 1, true), db(s, 2);
    ASSERT_EQ(lock(holder, container(10, flmX)), uint32_t(flmRcOK));
    // The limit of 5 seconds is what lets the head leave the queue later on without a grant.
    ASSERT_EQ(lock(head, container(10, flmX), 5, &dh), uint32_t(flmRcWaiting));
    ASSERT_EQ(lock(behind, container(10, flmS), flmWaitForever, &db), uint32_t(flmRcWaiting));
    // The holder weakens to S: the head still conflicts, so the S behind it
    // stays queued although it could be granted.
    ASSERT_EQ(downgrade(holder, flmS), uint32_t(flmRcOK));
    EXPECT_TRUE(db.results.empty());
    EXPECT_EQ(queued(container(10, flmS), 2), 2u);
    clock.advance(5);
    ckTimeout(s);
    EXPECT_EQ(dh.results, std::vector<uint32_t>{flmRcCannotGrant});
    // The departure of a waiter triggers a new look at the queue. The holder now has S, so the S
    // that moved to the head is granted.
    EXPECT_EQ(db.results, std::vector<uint32_t>{flmRcOK}) << "granted once the head left";
    EXPECT_EQ(queued(container(10, flmS), 2), 0u);
}

// A transaction's new request ends the wait it still has. Whether the old request is answered
// depends on who asks: the same client has moved on and gets nothing, while a different client
// leaves the first one blocked, so that one is told flmRcCannotGrant.
TEST_F(Waiting, NewRequestWithdrawsTheTransactionsWait) {
    uint32_t holder = begin(), t = begin();
    Destination same(s, 5), other(s, 6);
    ASSERT_EQ(lock(holder, container(10, flmX)), uint32_t(flmRcOK));
    ASSERT_EQ(lock(t, container(10, flmS), flmWaitForever, &same), uint32_t(flmRcWaiting));
    // The same client asks again: its withdrawn request gets no answer.
    ASSERT_EQ(lock(t, container(11, flmS), 0, &same), uint32_t(flmRcOK));
    EXPECT_TRUE(same.results.empty());
    EXPECT_EQ(queued(container(10, flmS), 2), 0u);
    // One reference comes from the withdrawn wait on container 10, the other from the lock on
    // container 11. An expired wait, by contrast, gives its ancestors back.
    EXPECT_EQ(held(t, container(10, flmS), 1).refs, 2) << "a withdrawn wait keeps its ancestors";

    // Another client of the same transaction asks: the waiter gets 1.
    ASSERT_EQ(lock(t, container(10, flmS), flmWaitForever, &same), uint32_t(flmRcWaiting));
    ASSERT_EQ(lock(t, container(12, flmS), 0, &other), uint32_t(flmRcOK));
    EXPECT_EQ(same.results, std::vector<uint32_t>{flmRcCannotGrant});
    EXPECT_EQ(flsDgOutDegree(&s->graph, &s->tids, t), 0u);
}

// A grant at one level lets the request go on to the next, where it may be queued again. The
// client hears nothing until the last level is granted, and then gets a single answer.
TEST_F(Waiting, WaitsAreGrantedLevelByLevel) {
    uint32_t partitionReader = begin(), containerReader = begin(), t = begin();
    Destination d(s, 1);
    ASSERT_EQ(lock(partitionReader, apEntry(3, flmS)), uint32_t(flmRcOK));
    ASSERT_EQ(lock(containerReader, container(10, flmS)), uint32_t(flmRcOK));
    // t waits at level 1 (IX against S), then at level 2 (X against S).
    ASSERT_EQ(lock(t, container(10, flmX), flmWaitForever, &d), uint32_t(flmRcWaiting));
    EXPECT_EQ(queued(apEntry(3, flmS), 1), 1u);
    EXPECT_EQ(unlock(partitionReader, apEntry(3, flmS)), uint32_t(flmRcOK));
    EXPECT_TRUE(d.results.empty());
    EXPECT_EQ(queued(apEntry(3, flmS), 1), 0u);
    EXPECT_EQ(queued(container(10, flmS), 2), 1u) << "queued again at the container";
    EXPECT_EQ(held(t, container(10, flmX), 1).mode, uint32_t(flmIX));
    EXPECT_EQ(unlock(containerReader, container(10, flmS)), uint32_t(flmRcOK));
    EXPECT_EQ(d.results, std::vector<uint32_t>{flmRcOK});
    EXPECT_EQ(held(t, container(10, flmX), 2).mode, uint32_t(flmX));
    // The request waited twice but counts once at the partition.
    EXPECT_EQ(held(t, container(10, flmX), 1).refs, 1);
}

// On its way to container 10 the request turns T's IS on levels 0 and 1 into IX. The expiry must
// restore the weaker mode as well as the counts, or T would go on blocking readers of the
// partition for a change it cannot make.
TEST_F(Waiting, ExpiredWaitGivesBackConvertedAncestorsAndNotOtherLocks) {
    uint32_t owner = begin(), t = begin();
    Destination d(s, 1, true);
    ASSERT_EQ(lock(t, container(9, flmS)), uint32_t(flmRcOK));  // IS on levels 0 and 1
    ASSERT_EQ(lock(owner, container(10, flmS)), uint32_t(flmRcOK));
    ASSERT_EQ(lock(t, container(10, flmX), 4, &d), uint32_t(flmRcWaiting));
    EXPECT_EQ(held(t, container(9, flmS), 1).mode, uint32_t(flmIX)) << "converted while waiting";
    clock.advance(4);
    ckTimeout(s);
    EXPECT_EQ(d.results, std::vector<uint32_t>{flmRcCannotGrant});
    EXPECT_EQ(held(t, container(9, flmS), 1).mode, uint32_t(flmIS));
    EXPECT_EQ(held(t, container(9, flmS), 1).refs, 1);
    EXPECT_EQ(held(t, container(9, flmS), 0).mode, uint32_t(flmIS));
    // The two references are the share taken by begin and the one for container 9.
    EXPECT_EQ(held(t, container(9, flmS), 0).refs, 2);
    EXPECT_EQ(held(t, container(9, flmS), 2).mode, uint32_t(flmS));
}

TEST_F(Waiting, InProcessExpiryEndsTheWaitWithoutAnAnswer) {
    uint32_t owner = begin(), t = begin();
    Destination d(s, 1);  // an in-process caller times its own wait
    ASSERT_EQ(lock(owner, container(10, flmX)), uint32_t(flmRcOK));
    ASSERT_EQ(lock(t, container(10, flmS), 5, &d), uint32_t(flmRcWaiting));
    EXPECT_EQ(d.established, 1);
    EXPECT_EQ(setTimeout(s), -1) << "not on the socket clients' list";
    Req *pending = lock_table_find_entry(&s->lockTable,
                                         &static_cast<const flmReqEntry &>(container(10, flmS)), 2)
                       ->waitHead;
    ASSERT_NE(pending, nullptr);
    // The server still notes the moment of expiry, although the caller watches the clock.
    EXPECT_EQ(pending->expiry, uint32_t(clock.now() + 5));
    // The caller noticed the expiry itself, so the server only cleans up: no answer is sent, the
    // request leaves the queue, and the partition intent taken for it is given back.
    flsExpireWait(s, pending);
    EXPECT_TRUE(d.results.empty());
    EXPECT_EQ(queued(container(10, flmS), 2), 0u);
    EXPECT_EQ(held(t, container(10, flmS), 1).mode, 0u);
}

// The destination records the code and then reports failure. The request must leave the queue all
// the same, or it would stay there with nobody left to take the grant.
TEST_F(Waiting, FailedDeliveryOfAGrantStillFreesTheRequest) {
    uint32_t owner = begin(), t = begin();
    Destination d(s, 1);
    ASSERT_EQ(lock(owner, container(10, flmX)), uint32_t(flmRcOK));
    ASSERT_EQ(lock(t, container(10, flmS), flmWaitForever, &d), uint32_t(flmRcWaiting));
    d.failDelivery = true;
    EXPECT_EQ(end(owner), uint32_t(flmRcOK));
    EXPECT_EQ(d.results, std::vector<uint32_t>{flmRcOK});
    EXPECT_EQ(queued(container(10, flmS), 2), 0u);
}

TEST_F(Waiting, NothingWaitsBehindLastExclusive) {
    // User 7's reservation holds flmLastX on the federated database; the
    // user's transactions get in beside it, but none of them waits.
    std::vector<flmReqEntry> fd{fdEntry(flmLastX)};
    flmProtLockArg owner = request(7, fd, 0, 1, 7);
    flsuResrc key = flsKeyOfEntry(&fd[0]);
    ASSERT_EQ(flsinitlockserver_7sr(s), uint32_t(flmRcOK));
    // The reservation is placed directly at level 0 under id 7. Begin refuses given ids below
    // 65536, so this owner cannot collide with a transaction that was begun.
    ASSERT_EQ(flsLockOneLvl(s, &key, 0, flmLastX, &owner, 0, nullptr, nullptr), uint32_t(flmRcOK));
    uint32_t t = begin(1, 0, nullptr, 7), u = begin(1, 0, nullptr, 7);
    std::vector<flmReqEntry> x{container(10, flmX)}, share{container(10, flmS)};
    flmProtLockArg tx = request(t, x, 0, 1, 7), us = request(u, share, flmWaitForever, 1, 7);
    ASSERT_EQ(flsDoLock(s, &tx, nullptr, 0), uint32_t(flmRcOK));
    Destination d(s, 1);
    // The request has a destination and no time limit, and its S meets an ordinary X on container
    // 10, so it would normally be queued. The flmLastX above turns the wait into an immediate
    // refusal.
    EXPECT_EQ(flsDoLock(s, &us, d.get(), 0), uint32_t(flmRcCannotGrant));
    EXPECT_EQ(queued(container(10, flmS), 2), 0u);
}

// Waiting needs both somewhere to send the later answer and a time other than zero. If either is
// lacking, the conflict is reported at once and nothing is queued.
TEST_F(Waiting, NoWaitWithoutDestinationOrWithZeroSeconds) {
    uint32_t owner = begin(), t = begin();
    Destination d(s, 1);
    ASSERT_EQ(lock(owner, container(10, flmX)), uint32_t(flmRcOK));
    EXPECT_EQ(lock(t, container(10, flmS), flmWaitForever, nullptr), uint32_t(flmRcCannotGrant));
    EXPECT_EQ(lock(t, container(10, flmS), 0, &d), uint32_t(flmRcCannotGrant));
    EXPECT_EQ(queued(container(10, flmS), 2), 0u);
}

}  // namespace
