// Transactions at the lock server: id allotment, begin, restart,
// registration, the slot search and the partition lists.
#include <cstring>

#include "ls_fixture.h"

namespace {

using namespace lstest;

// Exercises the transaction side of the lock server by calling its entry points on the fixture's
// server state s and reading the server's tables back. Ids, grants and refusals come through the
// helpers begin, lock and end, while a few tests fill the argument block themselves or write
// straight into the slot table s->tids. A transaction id holds a counter in its upper 16 bits and
// the partition in its lower 16, and the counter determines the home slot where a search for the
// id starts. Tests that write to the slot table before a first begin call flsinitlockserver_7sr
// themselves.
class Transactions : public LockServerTest {};

// The counter starts at 1 and goes up by one with each begin. Partition 0 is written as FFFF in
// the low half, so the first id is 0001FFFF, while partition 5 at the third begin gives 00030005.
TEST_F(Transactions, FreshServerAllotsCounterAndPartition) {
    EXPECT_EQ(begin(0), 0x0001FFFFu);
    EXPECT_EQ(begin(0), 0x0002FFFFu);
    EXPECT_EQ(begin(5), 0x00030005u);
}

TEST_F(Transactions, BeginRecordsTheClientAndHoldsFederationShare) {
    uint32_t tid = begin(4);
    int slot = flsSlotOf(&s->tids, tid);
    // The slot number indexes three parallel arrays below, so a negative result must end the test
    // here.
    ASSERT_GE(slot, 0);
    const TidTblEntry &e = s->tids.slot[slot];
    EXPECT_EQ(e.userId, 100u);
    EXPECT_EQ(e.federationId, kFd);
    EXPECT_EQ(e.processId, 4242u);
    EXPECT_EQ(e.machineType, flmMachineType);
    EXPECT_EQ(e.readOnly, 1);
    EXPECT_STREQ(s->tids.fdName[slot], "fed.boot");
    EXPECT_STREQ(s->tids.hostName[slot], "clienthost");
    EXPECT_TRUE(chkTidApid(&s->tids, tid, 4));
    EXPECT_FALSE(chkTidApid(&s->tids, tid, 5));
    // A begin by itself already holds IS on the federated database at level 0. That is why an X
    // held there by another transaction makes a begin fail.
    EXPECT_EQ(held(tid, fdEntry(flmIS), 0, 4).mode, uint32_t(flmIS));
}

// The directory part is dropped before the cut: of /d/a-federated-database-boot-file-name the name
// after the last slash is taken, and its first 19 characters are kept. The argument block is
// filled by hand here because the test needs a boot file name of its own.
TEST_F(Transactions, FileNameIsCutTo19Characters) {
    flmProtBeginTransArg a{};
    a.head[flsBeginPartition] = 1;
    a.head[flsBeginFdId] = kFd;
    a.text1 = const_cast<char *>("/d/a-federated-database-boot-file-name");
    a.text2 = const_cast<char *>("h");
    flmProtBeginTransStat r{};
    flsbegintrans_7s(s, &a, &r);
    ASSERT_EQ(r.result, uint32_t(flmRcOK));
    EXPECT_STREQ(s->tids.fdName[flsSlotOf(&s->tids, r.tranId)], "a-federated-databas");
}

// A new id is allotted only if its own home slot is free; the allotment moves on to the next
// counter value instead of probing for another slot. With slot 2 occupied the ids go from counter
// 1 straight to counter 3.
TEST_F(Transactions, BeginSkipsACounterValueWhoseHomeSlotIsInUse) {
    ASSERT_TRUE(flsinitlockserver_7sr(s) == flmRcOK);
    // Counter value 2 has home slot 2: occupy it with another id.
    uint32_t squatter = (2u + flsTidHashSlots) << 16 | 1;
    ASSERT_EQ(flsHomeSlot(squatter), 2u);
    flsSlotTake(&s->tids, 2, squatter);
    EXPECT_EQ(begin(1), 0x00010001u);
    EXPECT_EQ(begin(1), 0x00030001u);
}

// Each allotted id occupies its home slot, so flsTidHashSlots begins use up the table. The next
// begin finds no counter value with a free home slot and returns id 0 with flmRcTidTblFull.
TEST_F(Transactions, AllotmentFailsWhenEveryHomeSlotIsTaken) {
    for (uint32_t i = 0; i < flsTidHashSlots; ++i) ASSERT_NE(begin(1), 0u) << i;
    uint32_t status = 0;
    EXPECT_EQ(begin(1, 0, &status), 0u);
    EXPECT_EQ(status, uint32_t(flmRcTidTblFull));
}

TEST_F(Transactions, RefusedBeginLeavesNoTrace) {
    uint32_t owner = begin(1);
    // The owner is alone on the federated database, so its own IS can become X. The IS that the
    // next begin needs conflicts with that X.
    ASSERT_EQ(lock(owner, fdEntry(flmX)), uint32_t(flmRcOK));
    uint32_t status = 0;
    uint32_t tid = begin(1, 0, &status);
    EXPECT_EQ(status, uint32_t(flmRcCannotGrant));
    EXPECT_EQ(tid, 0u);
    // This is the id the refused begin would have drawn: counter 2, partition 1.
    EXPECT_FALSE(known(0x00020001u));
    int inUse = 0;
    for (const TidTblEntry &e : s->tids.slot) inUse += e.state == flsSlotInUse;
    EXPECT_EQ(inUse, 1);
    const LkTblEntry *fd = lock_table_find_entry(&s->lockTable,
                                                 &static_cast<const flmReqEntry &>(fdEntry(flmIS)),
                                                 0);
    ASSERT_NE(fd, nullptr);
    EXPECT_EQ(fd->grantedHead->tid, owner);
    // The owner is alone in the grant chain, so the refused begin left no share queued behind it
    // either.
    EXPECT_EQ(fd->grantedHead->grantedNext, nullptr);

    // A given id refused the same way is not entered either.
    EXPECT_EQ(begin(1, 0x00500001u, &status), 0u);
    EXPECT_EQ(status, uint32_t(flmRcCannotGrant));
    EXPECT_FALSE(known(0x00500001u));
}

// Beginning with an id that is already known joins a further partition to that transaction. The
// same partition a second time, or a different federated database, is answered with
// flmRcDupTransId; for the repeated partition the id is still returned.
TEST_F(Transactions, RestartAddsAPartitionOnce) {
    uint32_t tid = begin(1);
    uint32_t status = 0;
    EXPECT_EQ(begin(2, tid, &status), tid);
    EXPECT_EQ(status, uint32_t(flmRcOK));
    EXPECT_TRUE(chkTidApid(&s->tids, tid, 2));
    EXPECT_EQ(begin(2, tid, &status), tid);
    EXPECT_EQ(status, uint32_t(flmRcDupTransId));
    begin(3, tid, &status, 100, kFd + 1);
    EXPECT_EQ(status, uint32_t(flmRcDupTransId)) << "another federated database";
}

TEST_F(Transactions, BeginWithAGivenNewIdEntersIt) {
    EXPECT_EQ(begin(1, 0x00770001u), 0x00770001u);
    EXPECT_TRUE(chkTidApid(&s->tids, 0x00770001u, 1));
}

// An id below 65536 has a zero counter half, a value that allotment, which starts at 1, does not
// hand out on a fresh server.
TEST_F(Transactions, GivenIdsBelow65536AreRefused) {
    uint32_t status = 0;
    EXPECT_EQ(begin(1, 7, &status), 0u);
    EXPECT_EQ(status, uint32_t(flmRcInvTransId));
    EXPECT_FALSE(known(7));
}

TEST_F(Transactions, ShuttingDownRefusesBegins) {
    s->shutdownPending = 1;
    uint32_t status = 0;
    begin(1, 0, &status);
    EXPECT_EQ(status, uint32_t(flmRcShuttingDown));
}

// Context for the recovery hooks. They are plain functions that get this object back through their
// void pointer; ok is the answer ensure gives, and the counters show how often each hook ran.
struct Recovery {
    bool ok = false;
    int asked = 0, marked = 0;
    static int ensure(void *c, uint32_t, uint32_t, const char *) {
        Recovery *r = static_cast<Recovery *>(c);
        r->asked++;
        return r->ok;
    }
    static void mark(void *c, uint32_t, uint32_t) { static_cast<Recovery *>(c)->marked++; }
};

TEST_F(Transactions, FailedAutomaticRecoveryRefusesBeginAndRegister) {
    Recovery rec;
    flsRecoveryHooks hooks{Recovery::ensure, Recovery::mark, &rec};
    flsSetRecoveryHooks(s, &hooks);
    uint32_t status = 0;
    begin(1, 0, &status);
    EXPECT_EQ(status, uint32_t(flmRcFDNotRecovered));

    flmProtBeginTransArg a{};
    a.head[flsBeginFdId] = kFd;
    flmProtBeginTransStat r{};
    flsregisterfd_7s(s, &a, &r);
    EXPECT_EQ(r.result, uint32_t(flmRcFDNotRecovered));
    flsnorecoverfd_7s(s, &a, &r);
    EXPECT_EQ(r.result, uint32_t(flmRcOK));
    EXPECT_EQ(rec.marked, 1);

    s->autorec = 0;
    EXPECT_NE(begin(1), 0u);
    // The refused begin and the refused register each asked once. The call to flsnorecoverfd_7s
    // marked without asking, and with autorec at 0 the last begin did not ask either, so the count
    // stays at 2.
    EXPECT_EQ(rec.asked, 2);
}

TEST_F(Transactions, ProbeAndFreeIds) {
    uint32_t tid = begin(1);
    flmRsrcOwnersArg p{tid};
    flmStat r{};
    flsprobetrans_7s(s, &p, &r);
    EXPECT_EQ(r.result, uint32_t(flmRcOK));
    // Adding 0x10000 raises the counter half by one and keeps the partition, which gives a
    // well-formed id that was not begun.
    p.word = tid + 0x10000;
    flsprobetrans_7s(s, &p, &r);
    EXPECT_EQ(r.result, uint32_t(flmRcInvTransId));

    flmProtBeginTransArg a{};
    a.head[flsBeginPartition] = 1;
    flmProtBeginTransStat id{};
    flsgettransid_7s(s, &a, &id);
    EXPECT_EQ(id.result, uint32_t(flmRcOK));
    // The begin took counter 1 and the probes drew nothing, so the next value is 2.
    EXPECT_EQ(id.tranId, 0x00020001u);
    EXPECT_FALSE(known(id.tranId)) << "nothing is entered";
}

// A client known dead: what it only read goes at once; what guards its
// changes stays for the recovery of its journal.
TEST_F(Transactions, ADeadClientsTransactionKeepsOnlyWhatGuardsItsChanges) {
    Destination gone(s, 1), other(s, 2);
    const uint32_t dead = begin(1);
    ASSERT_EQ(lock(dead, container(1, flmS)), uint32_t(flmRcOK));
    ASSERT_EQ(lock(dead, container(2, flmX)), uint32_t(flmRcOK));
    ASSERT_EQ(lock(dead, container(3, flmR, 4)), uint32_t(flmRcOK));  // database 4: only read
    const uint32_t live = begin(1);
    ASSERT_EQ(lock(live, container(9, flmX)), uint32_t(flmRcOK));
    ASSERT_EQ(lock(live, container(1, flmX), flmWaitForever, &other), uint32_t(flmRcWaiting));
    // The limit of 100 seconds matters: live already waits for dead without a limit, so an
    // unlimited wait in the other direction would be refused as a deadlock instead of being
    // queued.
    ASSERT_EQ(lock(dead, container(9, flmS), 100, &gone), uint32_t(flmRcWaiting));

    EXPECT_EQ(flsSettleDeadTransaction(s, dead), 3u);  // container 1, container 3, database 4
    EXPECT_EQ(gone.results, std::vector<uint32_t>{flmRcCannotGrant}) << "its wait is withdrawn";
    EXPECT_EQ(other.results, std::vector<uint32_t>{flmRcOK}) << "the waiter behind its share";
    EXPECT_TRUE(known(dead));
    EXPECT_EQ(held(dead, container(2, flmX), flmResrcDB).mode, uint32_t(flmX));
    // The X on container 2 rests on IX at the partition and at the federated database. Those two
    // must stay with it, or others could lock the levels above the guarded change.
    EXPECT_EQ(held(dead, container(2, flmX), flmResrcAP).mode, uint32_t(flmIX));
    EXPECT_EQ(held(dead, container(2, flmX), flmResrcFD).mode, uint32_t(flmIX));
    EXPECT_EQ(held(dead, container(1, flmS), flmResrcDB).mode, 0u);
    const flmReqEntry onlyRead = container(3, flmR, 4);
    EXPECT_EQ(lock_table_find_entry(&s->lockTable, &onlyRead, flmResrcDB), nullptr)
        << "an entry left empty leaves the table";
    EXPECT_EQ(lock_table_find_entry(&s->lockTable, &onlyRead, flmResrcAP), nullptr);
    EXPECT_EQ(lock(live, container(2, flmS)), uint32_t(flmRcCannotGrant))
        << "its change stays guarded";
    // Its recovery ends it.
    EXPECT_EQ(end(dead), uint32_t(flmRcOK));
    EXPECT_EQ(lock(live, container(2, flmS)), uint32_t(flmRcOK));

    // A transaction that only read ends at once.
    const uint32_t reader = begin(1);
    ASSERT_EQ(lock(reader, container(5, flmS)), uint32_t(flmRcOK));
    // The three locks are container 5, the partition above it and the federated database. Nothing
    // guarding a change remains, so the transaction itself is ended as well.
    EXPECT_EQ(flsSettleDeadTransaction(s, reader), 3u);
    EXPECT_FALSE(known(reader));
    EXPECT_EQ(lock(live, container(5, flmX)), uint32_t(flmRcOK));
    const uint32_t idle = begin(1);
    EXPECT_EQ(flsSettleDeadTransaction(s, idle), 1u);  // its share of the federation
    EXPECT_FALSE(known(idle));
}

TEST_F(Transactions, SlotSearch) {
    ASSERT_EQ(flsinitlockserver_7sr(s), uint32_t(flmRcOK));
    uint32_t slot = 0;
    // Home slot 5 in use by another id, slot 6 deleted, slot 9 never used:
    // a new id hashing to 5 gets the deleted slot.
    uint32_t tid = 5u << 16 | 1;
    flsSlotTake(&s->tids, 5, (5u + flsTidHashSlots) << 16 | 1);
    s->tids.slot[6].state = flsSlotDeleted;
    // The search for counter 5 visits slots 5, 6 and 9. It has to go past the deleted slot 6,
    // since the id could sit further along, and it falls back to 6 once the never used slot 9
    // proves the id absent.
    EXPECT_EQ(HashTidTbl(&s->tids, tid, &slot), uint32_t(flmRcSfree));
    EXPECT_EQ(slot, 6u);
    // A corrupt state on the probe path.
    s->tids.slot[6].state = 7;
    EXPECT_EQ(HashTidTbl(&s->tids, tid, &slot), uint32_t(flmRcIntnlHashErr));
    EXPECT_EQ(slot, 6u);
}

// A server that has served many more transactions than it has slots
// searches its table as one that has served only those live: the deleted
// marks of ended transactions are given up again.
TEST_F(Transactions, EndedTransactionsLeaveNoDeletedMarksBehind) {
    const uint32_t live[] = {begin(1), begin(1), begin(1)};
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(end(begin(1)), uint32_t(flmRcOK)) << i;
    int deleted = 0;
    for (const TidTblEntry &e : s->tids.slot) deleted += e.state == flsSlotDeleted;
    // Without the purge the 3000 ended transactions would leave far more marks than this, and
    // searches for absent ids would run through them.
    EXPECT_LT(deleted, int(flsTidPurgeInterval));
    for (uint32_t tid : live) {
        EXPECT_TRUE(known(tid)) << tid;
        EXPECT_EQ(end(tid), uint32_t(flmRcOK)) << tid;
    }
}

// Ids sharing a home slot sit along its probe path; once the ids before
// them end, the rebuilt marks must still lead a search to them.
TEST_F(Transactions, RebuiltDeletedMarksStillLeadToIdsFurtherAlongTheirPath) {
    const uint32_t home = 500;
    // The three counters differ by multiples of flsTidHashSlots, so the ids share home slot 500
    // and land in slots 500, 501 and 504.
    const uint32_t a = home << 16 | 1, b = (home + flsTidHashSlots) << 16 | 1,
                   c = (home + 2 * flsTidHashSlots) << 16 | 1;
    for (uint32_t tid : {a, b, c}) ASSERT_EQ(begin(1, tid), tid);
    ASSERT_EQ(flsSlotOf(&s->tids, c), int(home + 4));  // home, home + 1, home + 1 + 3
    ASSERT_EQ(end(a), uint32_t(flmRcOK));
    ASSERT_EQ(end(b), uint32_t(flmRcOK));
    for (int i = 0; i < 3 * int(flsTidPurgeInterval); ++i)
        ASSERT_EQ(end(begin(1)), uint32_t(flmRcOK)) << i;
    EXPECT_EQ(flsSlotOf(&s->tids, c), int(home + 4));
    // Slots 500 and 501 lie before c on its path. Were either reset to never used, a search for c
    // would stop there and c would seem unknown.
    EXPECT_NE(s->tids.slot[home].state, uint32_t(flsSlotNeverUsed));
    EXPECT_NE(s->tids.slot[home + 1].state, uint32_t(flsSlotNeverUsed));
    EXPECT_EQ(lock(c, container(1, flmX)), uint32_t(flmRcOK));
    EXPECT_EQ(end(c), uint32_t(flmRcOK));
    EXPECT_FALSE(known(c));
}

TEST_F(Transactions, PartitionLists) {
    ASSERT_EQ(flsinitlockserver_7sr(s), uint32_t(flmRcOK));
    TidTbl *t = &s->tids;
    for (uint32_t p = 1; p <= 45; ++p) ASSERT_TRUE(ll_lfd_list_insert(t, 3, p)) << p;
    EXPECT_EQ(t->slot[3].lfdCapacity, 80) << "doubled twice";
    EXPECT_FALSE(ll_lfd_list_insert(t, 3, 10)) << "present";
    EXPECT_TRUE(ll_lfd_list_delete(t, 3, 10));
    EXPECT_TRUE(ll_lfd_list_insert(t, 3, 99));
    // Partitions were inserted in the order 1 to 45, so partition 10 sat at index 9. Its deletion
    // leaves a hole that the next insert fills before the list grows.
    EXPECT_EQ(t->slot[3].lfdList[9], 99) << "the freed element is reused";
    EXPECT_EQ(ll_lfd_list_size(t, 3), 45u);

    ASSERT_TRUE(ll_copy_lfd_list(t, 3, 4));
    ll_lfd_list_init_iter(t, 4);
    uint32_t n = 0;
    while (ll_lfd_list_iter_next(t, 4) != 0) ++n;
    EXPECT_EQ(n, 45u);

    // Partition 10 is gone and 99 has its place, so 99 is deleted in that round.
    for (uint32_t p = 1; p <= 45; ++p) ll_lfd_list_delete(t, 3, p == 10 ? 99 : p);
    EXPECT_EQ(t->slot[3].lfdUsed, 0) << "an empty list is cleared";
    // A capacity of 0 is the state this test uses for a list whose growth failed.
    t->slot[3].lfdCapacity = 0;
    EXPECT_FALSE(ll_lfd_list_insert(t, 3, 1)) << "a list that failed to grow refuses";
}

}  // namespace
