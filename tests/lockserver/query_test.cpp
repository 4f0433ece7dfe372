// Status and query requests: lock-status pages and their positions, the
// waiter listing's bound, blockers, transaction listings, version lists,
// the handshake, the identity and the kill check.
#include <unistd.h>

#include <cstring>

#include "fileaccess/fnm_host.h"
#include "lockserver/fls_query.h"
#include "ls_fixture.h"

namespace {

using lstest::container;

// Takes locks through the server fixture, asks the status and query handlers about them by direct
// call, and compares the reply structures with what was set up. No network is involved: the
// handlers get the fixture's server s and write their answer into a local structure. The
// lock-status and waiter queries also take the flsLsTbl member, which lives as long as one test.
// The paging tests feed the position word of one reply into the next request. Where the order of
// entries is the server's own choice, the tests sort or add values instead of naming positions.
class Queries : public lstest::LockServerTest {
protected:
    flsLsTbl table;

    // Position 0 starts from the beginning; a later page is fetched by passing the word of the
    // previous reply. The reply is returned by value, so a test can keep several pages side by
    // side, while relOp is left at 0 except where its refusal is tested.
    flmLockStat lockStat(uint32_t wanted, uint32_t position, uint32_t relOp = 0) {
        flmLockStatArg a{};
        a.words[flsLockStatRelOp] = relOp;
        a.words[flsLockStatWanted] = wanted;
        a.words[flsLockStatPosition] = position;
        flmLockStat r{};
        flsgetlockstat2_7s(s, &table, &a, &r);
        return r;
    }
    // Begins a transaction of process pid (the fixture's own is 4242).
    uint32_t beginIn(uint32_t pid, const char *host, uint32_t partition = 1) {
        // The request is filled in by hand because the kill check depends on the process id and
        // host, which differ from call to call here.
        flmProtBeginTransArg a{};
        a.head[flsBeginPartition] = partition;
        a.head[flsBeginFdId] = lstest::kFd;
        a.text1 = const_cast<char *>("/dbs/fed.boot");
        a.text2 = const_cast<char *>(host);
        a.tail[flsBeginUserId] = 100;
        a.tail[flsBeginProcessId] = pid;
        a.tail[flsBeginMachine] = flmMachineType;
        flmProtBeginTransStat r{};
        flsbegintrans_7s(s, &a, &r);
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so
        // cannot stand in a function that returns the transaction id.
        EXPECT_EQ(r.result, uint32_t(flmRcOK));
        return r.tranId;
    }
};

TEST_F(Queries, LockStatusPagesContinueWhereThePreviousPageStopped) {
    uint32_t t = begin();
    // The federated database, the partition and 23 containers: 25 locks.
    for (uint32_t c = 1; c <= 23; ++c) ASSERT_EQ(lock(t, container(c, flmS)), uint32_t(flmRcOK));
    std::vector<uint32_t> seen;
    flmLockStat page = lockStat(10, 0);
    ASSERT_EQ(page.result, uint32_t(flmRcOK));
    ASSERT_EQ(page.count, 10u);
    // The upper half of the position word is the slot and the lower half the number of that slot's
    // locks already delivered, so after ten locks it is slot << 16 | 10.
    const uint32_t slot = page.word >> 16;
    EXPECT_EQ(page.word & 0xFFFF, 10u);
    EXPECT_EQ(page.entries[0].words[flsLsTid], t);
    EXPECT_STREQ(page.entries[0].text1, "fed.boot");
    EXPECT_STREQ(page.entries[0].text2, "clienthost");
    // Level and third id make one key per lock. The container numbers stay below 65536 and so
    // cannot run into the level in the upper half, and the level keeps the two locks above the
    // containers apart from them.
    for (uint32_t i = 0; i < page.count; ++i)
        seen.push_back(page.entries[i].words[flsLsLevel] << 16 |
                       page.entries[i].words[flsLsId0 + 2]);

    page = lockStat(10, page.word);
    ASSERT_EQ(page.count, 10u);
    // The lower half counts from the start of the slot's list and not from the start of the page:
    // 10 + 10 gives 20, with the slot unchanged.
    EXPECT_EQ(page.word, slot << 16 | 20);
    for (uint32_t i = 0; i < page.count; ++i)
        seen.push_back(page.entries[i].words[flsLsLevel] << 16 |
                       page.entries[i].words[flsLsId0 + 2]);
    // Twenty of the 25 locks are delivered, so this page comes back short with five.
    page = lockStat(10, page.word);
    ASSERT_EQ(page.count, 5u);
    EXPECT_EQ(page.word, 0u) << "no slot in use after this one";
    for (uint32_t i = 0; i < page.count; ++i)
        seen.push_back(page.entries[i].words[flsLsLevel] << 16 |
                       page.entries[i].words[flsLsId0 + 2]);

    // Every lock exactly once, in the order of the transaction's list.
    std::vector<uint32_t> sorted = seen;
    // std::unique compares neighbours only, so the keys are sorted first; an unchanged end then
    // proves that no lock came twice, and the size of 25 that none was left out.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
    EXPECT_EQ(seen.size(), 25u);
}

TEST_F(Queries, LockStatusEdges) {
    // With no transaction begun, an empty table is a successful answer with no entries and
    // position 0, not an error.
    flmLockStat page = lockStat(10, 0);
    EXPECT_EQ(page.result, uint32_t(flmRcOK));
    EXPECT_EQ(page.count, 0u);
    EXPECT_EQ(page.word, 0u);
    // Slot 1032 with offset 0 lies outside what the server takes as a position and is refused, as
    // is a relation operator of 1 on the next line.
    EXPECT_EQ(lockStat(10, 1032u << 16).result, uint32_t(flmRcInvCookie));
    EXPECT_EQ(lockStat(10, 0, 1).result, uint32_t(flmRcInvRelOp));
    // A page that ends exactly with a slot's list goes on at the next slot.
    uint32_t a = begin(), b = begin();
    // Two fresh transactions show two entries, one lock each, so a page of one entry ends exactly
    // at the end of a slot's list.
    flmLockStat all = lockStat(50, 0);
    ASSERT_EQ(all.count, 2u);
    flmLockStat first = lockStat(1, 0);
    ASSERT_EQ(first.count, 1u);
    const uint32_t firstTid = first.entries[0].words[flsLsTid];
    // A lower half of 0 means that the position already names the start of the following slot, not
    // the finished one with an offset of 1.
    EXPECT_EQ(first.word & 0xFFFF, 0u);
    flmLockStat second = lockStat(1, first.word);
    ASSERT_EQ(second.count, 1u);
    EXPECT_NE(second.entries[0].words[flsLsTid], firstTid);
    // Which of the two transactions sits in the lower slot is not assumed; the pages just have to
    // cover both.
    EXPECT_TRUE((firstTid == a && second.entries[0].words[flsLsTid] == b) ||
                (firstTid == b && second.entries[0].words[flsLsTid] == a));
    // Fifty at most, whatever is asked.
    uint32_t t = begin();
    for (uint32_t c = 1; c <= 60; ++c) ASSERT_EQ(lock(t, container(c, flmS)), uint32_t(flmRcOK));
    // The 60 container locks alone exceed the bound, so a request for 1000 must be cut to 50.
    EXPECT_EQ(lockStat(1000, 0).count, 50u);
}

TEST_F(Queries, TheWaiterListingHoldsFiftyHowEverManyWait) {
    uint32_t holder = begin();
    ASSERT_EQ(lock(holder, container(9, flmX)), uint32_t(flmRcOK));
    // The lock calls keep a raw pointer to their destination while they wait. Holding each one
    // through a unique_ptr leaves its address unchanged when the vector grows.
    std::vector<std::unique_ptr<lstest::Destination>> destinations;
    for (int i = 0; i < 60; ++i) {
        destinations.push_back(std::make_unique<lstest::Destination>(s, 1000 + i));
        uint32_t t = begin();
        // Each request conflicts with the holder's flmX and is queued, which makes 60 waiters for
        // a listing of 50.
        ASSERT_EQ(lock(t, container(9, flmS), flmWaitForever, destinations.back().get()),
                  uint32_t(flmRcWaiting));
    }
    flmLockStatArg a{};
    flmLockStat r{};
    flsgetwaiters2_7s(s, &table, &a, &r);
    ASSERT_EQ(r.count, 50u);
    EXPECT_EQ(r.entries[0].words[flsLsLevel], uint32_t(flmResrcDB));
    // The mode shown is the one the waiter asks for, flmS, not the flmX that blocks it.
    EXPECT_EQ(r.entries[0].words[flsLsMode], uint32_t(flmS));
    EXPECT_EQ(r.entries[0].words[flsLsVersionUsage], 0u);
    EXPECT_NE(r.entries[0].words[flsLsRequestTime], 0u);
    // Ending the holder lets the waiters go while their destinations still exist; the vector is
    // destroyed after this line.
    ASSERT_EQ(end(holder), uint32_t(flmRcOK));
}

TEST_F(Queries, BlockersAreTheHoldersOfWhatTheTransactionWaitsFor) {
    uint32_t h1 = begin(), h2 = begin(), w = begin();
    ASSERT_EQ(lock(h1, container(9, flmS)), uint32_t(flmRcOK));
    ASSERT_EQ(lock(h2, container(9, flmS)), uint32_t(flmRcOK));
    // The same question is put before and after w starts to wait. A transaction that waits for
    // nothing gets its own status, flmRcNotWaiting, rather than an empty list with flmRcOK.
    flmRsrcOwnersArg a{w};
    flmRsrcOwnerLst r{};
    flsgetrsrcowners2_7s(s, &a, &r);
    EXPECT_EQ(r.words[flsOwnersStatus], uint32_t(flmRcNotWaiting));

    lstest::Destination d(s, 77);
    // The two flmS locks are compatible with each other, but flmX conflicts with both, so w has
    // two blockers at once.
    ASSERT_EQ(lock(w, container(9, flmX), flmWaitForever, &d), uint32_t(flmRcWaiting));
    flsgetrsrcowners2_7s(s, &a, &r);
    ASSERT_EQ(r.words[flsOwnersStatus], uint32_t(flmRcOK));
    EXPECT_EQ(r.words[flsOwnersLevel], uint32_t(flmResrcDB));
    EXPECT_EQ(r.words[flsOwnersId0 + 2], 9u);
    // The head of the reply describes the request that waits, hence flmX, while the entries below
    // it describe the holders.
    EXPECT_EQ(r.words[flsOwnersMode], uint32_t(flmX));
    ASSERT_EQ(r.count, 2u);
    // The order of the holders is not fixed, so both sides are put in ascending order before they
    // are compared.
    std::vector<uint32_t> tids{r.entries[0].word0, r.entries[1].word0};
    std::sort(tids.begin(), tids.end());
    EXPECT_EQ(tids, (std::vector<uint32_t>{std::min(h1, h2), std::max(h1, h2)}));
    EXPECT_EQ(r.entries[0].word20, 100u);
    EXPECT_EQ(r.entries[0].word16, 4242u);
    EXPECT_STREQ(r.entries[0].text12, "clienthost");
    ASSERT_EQ(end(h1), uint32_t(flmRcOK));
    ASSERT_EQ(end(h2), uint32_t(flmRcOK));
    // The waiter is granted once both holders have ended; the destination has then received
    // flmRcOK.
    EXPECT_EQ(d.last(), uint32_t(flmRcOK));
}

TEST_F(Queries, TransactionListingsGiveOneOwnerPerPartition) {
    uint32_t t = begin(1);
    flmProtBeginTransStat restarted{};
    // Passing t as the second argument makes the same transaction begin through partition 2 as
    // well, so it is one transaction with two owner entries.
    begin(2, t);
    (void)restarted;
    uint32_t readOnly = begin(3);
    ASSERT_EQ(lock(t, container(9, flmX)), uint32_t(flmRcOK));  // no longer read-only

    flmRsrcOwnersArg one{t};
    flmRsrcOwnerLst r{};
    flsgettransinfo2_7s(s, &one, &r);
    ASSERT_EQ(r.words[flsOwnersStatus], uint32_t(flmRcOK));
    ASSERT_EQ(r.count, 2u);
    // The partitions may come in either order, so their sum is checked: 1 + 2 = 3.
    EXPECT_EQ(r.entries[0].word4 + r.entries[1].word4, 3u);
    flmRsrcOwnersArg unknown{0x7FFF0001};
    flsgettransinfo2_7s(s, &unknown, &r);
    EXPECT_EQ(r.words[flsOwnersStatus], uint32_t(flmRcNotLocked));
    // Transaction id 0 asks for all of them: two entries for t and one for the read-only
    // transaction make three.
    flmRsrcOwnersArg all{0};
    flsgettransinfo2_7s(s, &all, &r);
    EXPECT_EQ(r.count, 3u);

    flmProtBeginTransArg fd{};
    fd.head[2] = lstest::kFd;
    // With head[0] left at zero the listing leaves out t, whose flmX lock above made it an
    // updating transaction.
    flsgetreadonlytransinfo_7s(s, &fd, &r);
    ASSERT_EQ(r.count, 1u);
    EXPECT_EQ(r.entries[0].word0, readOnly);
    // Every transaction of the federation: the update one through its
    // two partitions and the read-only one.
    fd.head[0] = flmListEveryTrans;
    flsgetreadonlytransinfo_7s(s, &fd, &r);
    ASSERT_EQ(r.count, 3u);
    // Each comparison counts as 0 or 1, so the sum is the number of entries that belong to t,
    // wherever they stand in the list.
    EXPECT_EQ((r.entries[0].word0 == t) + (r.entries[1].word0 == t) + (r.entries[2].word0 == t), 2);
    // Another federated database id matches no transaction here, so both kinds of listing must
    // come back empty.
    fd.head[2] = lstest::kFd + 1;
    flsgetreadonlytransinfo_7s(s, &fd, &r);
    EXPECT_EQ(r.count, 0u);
    fd.head[0] = flmListReadOnlyTrans;
    flsgetreadonlytransinfo_7s(s, &fd, &r);
    EXPECT_EQ(r.count, 0u);
}

TEST_F(Queries, VersionListRunsOnceEachThenZeroForAHolderWithout) {
    const uint32_t versions[] = {5, 5, 7, 0};
    // The asking transaction holds the container too. Its id goes into the request below, so that
    // its own lock adds nothing to the list.
    uint32_t asking = begin();
    ASSERT_EQ(lock(asking, container(9, flmS)), uint32_t(flmRcOK));
    for (uint32_t v : versions) {
        uint32_t t = begin();
        flmReqEntry e = container(9, flmS);
        // The version travels in the flags of the lock entry; 0 stands for a holder without one.
        e.flags = v;
        ASSERT_EQ(lock(t, e), uint32_t(flmRcOK));
    }
    flmGetVersionListRequest q{};
    q.resource = container(9, flmS).resource;
    q.word = asking;
    flmVersionList list{};
    flsGetVersionList_s(s, &q, &list);
    std::vector<uint32_t> got(list.versions, list.versions + list.count);
    // Holders sit newest first on the granted list; the asking
    // transaction (no version) is skipped.
    std::vector<uint32_t> expected{7, 5, 0};
    // Either direction of the granted list is accepted. The two neighbouring fives become one
    // entry, and the zero comes last both ways: 5, 5, 7, 0 gives 7, 5, 0 or 5, 7, 0.
    if (got.size() == 3 && got[0] == 5) expected = {5, 7, 0};
    EXPECT_EQ(got, expected);
    // Nobody holds container 10. The same reply structure is used again, so the count of 3 from
    // before must be overwritten with 0.
    q.resource = container(10, flmS).resource;
    flsGetVersionList_s(s, &q, &list);
    EXPECT_EQ(list.count, 0u);
}

TEST_F(Queries, HandshakeIdentityClockAndKillCheck) {
    flmInitConnArg hello = {{flmClientLevel, 0, 3}};
    flmInitConnStat answer{};
    flsinitconn_7s(s, &hello, &answer);
    EXPECT_EQ(answer.result, uint32_t(flmRcOK));
    EXPECT_EQ(answer.level, 3u);
    // The check word is computed from the level in the answer, so client and server must use the
    // same function for it.
    EXPECT_EQ(answer.check, flmInitConnCheckWord(3));
    hello.words[0] = 11;
    flsinitconn_7s(s, &hello, &answer);
    EXPECT_EQ(answer.result, uint32_t(flmRcIncompatible));

    flm_sys_time_arg none{};
    flmServerIDStat id{};
    flsserverid_7s(s, 1, &none, &id);
    EXPECT_EQ(id.result, uint32_t(flmRcOK));
    EXPECT_EQ(id.machine & 0xFF, 23u);
    // The shift binds tighter than the mask, so this reads bits 16 to 23, the server's state. The
    // second argument of the call, 1 here and 0 below, decides whether it is reported as
    // in-process.
    EXPECT_EQ(id.machine >> 16 & 0xFF, uint32_t(flsServerInProcess));
    EXPECT_EQ(id.pid, uint32_t(getpid()));
    EXPECT_STREQ(id.version, "6.1.0        ");
    EXPECT_EQ(id.program, nullptr);
    s->shutdownPending = 1;
    flsserverid_7s(s, 0, &none, &id);
    EXPECT_EQ(id.machine >> 16 & 0xFF, uint32_t(flsServerStopping));
    // The flag is put back because the kill checks below use the same server.
    s->shutdownPending = 0;

    flm_sys_time_t now{};
    flssystime_7s(s, &none, &now);
    EXPECT_EQ(now.words[0], 0u);
    EXPECT_NEAR(double(now.words[1]), double(time(nullptr)), 5.0);

    // Only transactions of other processes or hosts keep a server alive.
    EXPECT_EQ(flsCanKill(s), uint32_t(flmRcOK));
    // This transaction stays open to the end, so each later flmRcOK also shows that one of the
    // server's own process and host is not counted.
    uint32_t mine = beginIn(uint32_t(getpid()), fnmLocalHostName());
    EXPECT_EQ(flsCanKill(s), uint32_t(flmRcOK));
    uint32_t other = beginIn(uint32_t(getpid()) + 1, fnmLocalHostName());
    EXPECT_EQ(flsCanKill(s), uint32_t(flmRcActTrans));
    ASSERT_EQ(end(other), uint32_t(flmRcOK));
    EXPECT_EQ(flsCanKill(s), uint32_t(flmRcOK));
    // The process id equals the server's but the host does not, so a comparison of process ids
    // alone would wrongly let the server be killed.
    uint32_t remote = beginIn(uint32_t(getpid()), "192.0.2.1");
    EXPECT_EQ(flsCanKill(s), uint32_t(flmRcActTrans));
    ASSERT_EQ(end(remote), uint32_t(flmRcOK));
    ASSERT_EQ(end(mine), uint32_t(flmRcOK));
}

}  // namespace
