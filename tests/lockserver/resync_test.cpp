// Resynchronisation and switchover at the server's core: the start, the
// per-database begin and end, and what a transfer sends, recorded by a
// scripted lock server on loopback. The switchover between two real lock
// servers is in switchover_test.cpp.
#include <arpa/inet.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fvtest.h"
#include "ipls_server.h"
#include "lock_peer.h"
#include "lockserver/fls_resync.h"
#include "ls_fixture.h"
#include "messaging/fnm_transport.h"
#include "storage/format/fvp_viewtable.h"
#include "transactions/flm.h"

namespace {

using lstest::container;
using lstest::kFd;

// Drives a resynchronisation from the side of the server that hands its locks over, and checks
// where the locks are afterwards. A test takes locks through a partition, then calls start() with
// the host that takes over and the images concerned. If the host is this server, the locks move
// between partitions inside it; if it is a LockServerPeer, they are sent there and the peer
// records the requests. Tests that look at an image's state first create it with image() and read
// it back with inStep(). The lower-level parts, the transaction id list and the begin and end for
// one database, are also called directly.
const uint32_t kDb = 3;  // the database of container()
// In network byte order, as the server expects its own port. The number must agree with the one in
// kSelf, or the server would not recognise itself in that address.
const uint16_t kOwnPort = htons(6999);
const std::string kSelf = "127.0.0.1:6999";

class Resync : public lstest::LockServerTest {
protected:
    fvtest::TempDir dir;
    // Both image() and inStep() use this host. It is part of the view id, so a different name in
    // one of them would make the ids differ.
    char viewHost[6] = "hostA";

    // The base class comes first because it provides the server; the view table is then opened in
    // a directory of this test's own, so images of one test are not seen by another.
    void SetUp() override {
        LockServerTest::SetUp();
        flmProcessInit();
        ASSERT_EQ(fvpInitLS("fvls", dir.path().c_str(), 0), 1);
    }
    // Reverse order of SetUp. The directory is a member and is removed after this, when the view
    // table is already closed.
    void TearDown() override {
        fvpTerminate();
        LockServerTest::TearDown();
    }
    // The partition argument is the image this server works with, and the pairs name the database
    // and partition to bring in step. The request points into host and images, which stay alive
    // until the call has returned. The clock is ticked before the result is handed back, so the
    // tests look at the locks after that tick.
    uint32_t start(const std::string &host, std::vector<flmReplicaDesc> images,
                   uint32_t partition = 1) {
        flmStartResyncArg a{};
        a.word1 = kFd;
        a.word2 = partition;
        a.text = const_cast<char *>(host.c_str());
        a.count = uint32_t(images.size());
        a.pairs = images.data();
        flmStat r{};
        flsstartresync_7s(s, kOwnPort, &a, &r);
        tmTick(&s->clock);
        return r.result;
    }
    // An end of 0 opens the resynchronisation of the database in that partition and 1 closes it.
    uint32_t resyncDb(uint32_t db, uint32_t partition, uint32_t end) {
        flmResyncDBArg a = {{kFd, db, partition, end}};
        flmStat r{};
        flsresyncdb_7s(s, &a, &r);
        return r.result;
    }
    // An image of database kDb in partition p, in step or not.
    void image(uint32_t p, int synced) {
        fvpViewArg v;
        // The defaults are set first, since the fields assigned below would otherwise be
        // overwritten.
        fvpInitArg(&v);
        v.id.fdId = kFd;
        v.id.dbId = kDb;
        v.id.sequence = 1;
        v.id.pid = 1;
        v.id.host = viewHost;
        ASSERT_EQ(fvpCreateFile(&v, p, synced), 0);
    }
    // The id must repeat the values given in image(), field by field. An image created with synced
    // 0 does not compare as the same until the server marks it in step.
    bool inStep(uint32_t p) {
        fvpViewId id{};
        id.fdId = kFd;
        id.dbId = kDb;
        id.sequence = 1;
        id.pid = 1;
        id.host = viewHost;
        return fvpCheckViewId(&id, p) == fvpCheckViewIdSame;
    }
};

TEST_F(Resync, TheTidListGrowsAndRefusesDuplicates) {
    ASSERT_EQ(tl_init_resync_tid_list(s), 1);
    // The counter goes into the upper half of the id, so 200 different ids are inserted, and the
    // look-ups below show that they survive the growth of the list.
    for (uint32_t t = 1; t <= 200; ++t) ASSERT_EQ(tl_resync_tid_list_insert(s, t << 16 | 1), 1);
    // A duplicate also returns 1, so the return value cannot tell it from a new entry; the count
    // can.
    EXPECT_EQ(tl_resync_tid_list_insert(s, 7u << 16 | 1), 1);
    EXPECT_EQ(s->resyncTids.count, 200u) << "a duplicate is not added";
    EXPECT_EQ(tl_resync_tid_list_member(s, 200u << 16 | 1), 1);
    EXPECT_EQ(tl_resync_tid_list_member(s, 201u << 16 | 1), 0);
    // Resetting the flags must empty the list too, or ids from one resynchronisation would be
    // taken as begun again in the next.
    fls_reset_resync_flags(s);
    EXPECT_EQ(tl_resync_tid_list_member(s, 7u << 16 | 1), 0);
}

TEST_F(Resync, TheTakingOverServerIsThisOneOnlyAtThisMachineAndPort) {
    unsigned short lockPort = 0;
    // The port is used below just as it is returned, without htons, unlike the literal 6999.
    fnmGetLockServerPort(&lockPort);
    // Address and port must both match. The third case has the right address with the wrong port,
    // and the last one the right port at a foreign address.
    struct Case {
        std::string host;
        uint16_t ownPort;
        int self;
    } cases[] = {
        {"127.0.0.1:6999", htons(6999), 1},
        {std::string(fnmLocalHostName()) + ":6999", htons(6999), 1},
        {"127.0.0.1:7000", htons(6999), 0},
        {"127.0.0.1", lockPort, 1},  // no port: the lock-server port
        {"127.0.0.1", htons(6999), 0},
        {"192.0.2.1:6999", htons(6999), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(flsResyncHostIsSelf(c.host.c_str(), c.ownPort), c.self) << c.host;
}

TEST_F(Resync, ALocalSwitchoverMovesTheLocksAndEndsOnlyTheTransactionsThatDidNotBeginAgain) {
    // t holds a container three times through partition 1.
    const uint32_t t = begin(1);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(lock(t, container(5, flmX)), uint32_t(flmRcOK));
    // stale holds locks of the image being brought back (partition 2),
    // and a container of another database, which its publishing end stamps.
    const uint32_t stale = begin(2);
    ASSERT_EQ(lock(stale, container(6, flmX), 0, nullptr, 2), uint32_t(flmRcOK));
    ASSERT_EQ(lock(stale, container(1, flmX, 4), 0, nullptr, 2), uint32_t(flmRcOK));
    // both is in both partitions: its locks through 2 are dropped, but it
    // begins again through 2 when transferred.
    const uint32_t both = begin(1);
    uint32_t status = 0;
    // The second begin, with an existing id, adds partition 2 to the same transaction.
    begin(2, both, &status);
    ASSERT_EQ(status, uint32_t(flmRcOK));
    ASSERT_EQ(lock(both, container(7, flmS), 0, nullptr, 2), uint32_t(flmRcOK));
    ASSERT_EQ(lock(both, container(8, flmS), 0, nullptr, 1), uint32_t(flmRcOK));
    // The image starts out of step, so that inStep(2) below can become true through the switchover
    // alone.
    image(2, 0);
    // Taken before the start, to show that ending the stale transaction stamps its flmX container
    // of database 4.
    const uint32_t before = stamp(container(1, flmX, 4));

    ASSERT_EQ(start(kSelf, {{kDb, 2}}), uint32_t(flmRcOK));
    EXPECT_TRUE(inStep(2));
    // t's three references moved from partition 1 to partition 2.
    EXPECT_EQ(held(t, container(5, flmX), 2, 2).refs, 3);
    EXPECT_EQ(held(t, container(5, flmX), 2, 1).refs, 0);
    EXPECT_EQ(held(t, container(5, flmX), 2, 2).mode, uint32_t(flmX));
    EXPECT_TRUE(known(both));
    // Container 8 was locked through partition 1, so it moves to partition 2 with its one
    // reference.
    EXPECT_EQ(held(both, container(8, flmS), 2, 2).refs, 1);
    EXPECT_FALSE(known(stale)) << "ended";
    EXPECT_GT(stamp(container(1, flmX, 4)), before) << "a publishing end";
    // A zero here means that no resynchronisation is still marked as running.
    EXPECT_EQ(s->resyncFlag.fdId, 0u);
    // Another transaction still finds t's container taken.
    const uint32_t other = begin(2);
    // The request comes through the new partition and does not wait, so the refusal shows that the
    // moved flmX lock still excludes others.
    EXPECT_EQ(lock(other, container(5, flmS), 0, nullptr, 2), uint32_t(flmRcCannotGrant));
}

TEST_F(Resync, AStartNamingThisServersOwnImageOnlyMarksItInStep) {
    const uint32_t t = begin(1);
    ASSERT_EQ(lock(t, container(5, flmX)), uint32_t(flmRcOK));
    image(1, 0);
    ASSERT_FALSE(inStep(1));
    // The image named lies in partition 1, which is also the default partition of start(), so
    // source and target are the same and there is nothing to move.
    ASSERT_EQ(start(kSelf, {{kDb, 1}}), uint32_t(flmRcOK));
    EXPECT_TRUE(inStep(1));
    // The lock keeps its single reference in partition 1; a move onto itself could have doubled or
    // dropped it.
    EXPECT_EQ(held(t, container(5, flmX), 2, 1).refs, 1);
    EXPECT_EQ(s->resyncFlag.fdId, 0u);
}

TEST_F(Resync, BadInputIsAnsweredAndLosesNothing) {
    const uint32_t t = begin(1);
    ASSERT_EQ(lock(t, container(5, flmX)), uint32_t(flmRcOK));
    // Nobody listens there.
    const std::string closed = "127.0.0.1:" + std::to_string(fvtest::freeLoopbackPort());
    EXPECT_EQ(start(closed, {{kDb, 2}}), uint32_t(flmRcCannotConnSrvr));
    errors->clear();  // the failed connection is reported
    // A database no transaction uses: nothing moves, the end is clean.
    EXPECT_EQ(start(kSelf, {{9, 2}}), uint32_t(flmRcOK));
    // An end without a begin.
    EXPECT_EQ(resyncDb(kDb, 2, 1), uint32_t(flmRcOK));
    // Checked after all three requests: neither the failed connection, the unused database nor the
    // unmatched end may touch the lock in partition 1.
    EXPECT_EQ(held(t, container(5, flmX), 2, 1).refs, 1);
    EXPECT_EQ(held(t, container(5, flmX), 2, 2).refs, 0);
    EXPECT_TRUE(known(t));
}

TEST_F(Resync, BeginsThroughThePartitionAreRecordedOnlyWhileItsResynchronisationRuns) {
    ASSERT_EQ(resyncDb(kDb, 2, 0), uint32_t(flmRcOK));
    // The ids are chosen by the test so that they can be looked up in the list afterwards.
    begin(2, 0x50002);
    begin(1, 0x60001);
    EXPECT_EQ(tl_resync_tid_list_member(s, 0x50002), 1);
    EXPECT_EQ(tl_resync_tid_list_member(s, 0x60001), 0) << "another partition";
    ASSERT_EQ(resyncDb(kDb, 2, 1), uint32_t(flmRcOK));
    // After the end a begin through the same partition is an ordinary one and must leave no entry.
    begin(2, 0x70002);
    EXPECT_EQ(tl_resync_tid_list_member(s, 0x70002), 0);
}

// ---- What is sent to the taking-over server ----------------------------------------

TEST_F(Resync, ATransferSendsOneEntryPerReferenceInRequestsOfAtMostFifty) {
    fvtest::LockServerPeer peer;
    const uint32_t three = begin(1);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(lock(three, container(5, flmX)), uint32_t(flmRcOK));
    const uint32_t many = begin(1);
    // Containers 100 to 219 are 120 locks, enough for two full requests and a partial one.
    for (uint32_t c = 100; c < 220; ++c)
        ASSERT_EQ(lock(many, container(c, flmS)), uint32_t(flmRcOK));
    // Not on the database: not transferred.
    ASSERT_EQ(lock(many, container(1, flmX, 4)), uint32_t(flmRcOK));

    ASSERT_EQ(start(peer.host(), {{kDb, 2}}), uint32_t(flmRcOK));
    // The order is fixed at both ends: the handshake, the begin for the database, the
    // transactions, and last the end for the database with 1 in the fourth word.
    std::vector<fvtest::LockCall> calls = peer.calls().all();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().type, uint32_t(fnmDizMsgLsInitConn));
    ASSERT_EQ(calls[1].type, uint32_t(fnmDizMsgLsResyncDB));
    EXPECT_EQ(calls[1].words, (std::vector<uint32_t>{kFd, kDb, 2, 0}));
    EXPECT_EQ(calls.back().type, uint32_t(fnmDizMsgLsResyncDB));
    EXPECT_EQ(calls.back().words, (std::vector<uint32_t>{kFd, kDb, 2, 1}));
    // Per transaction: its begin through partition 2, flmIS on the
    // federated database, then its locks.
    std::vector<size_t> sizes;
    for (uint32_t tid : {three, many}) {
        SCOPED_TRACE(tid);
        // Each transaction is looked up by its begin, so the test does not depend on which of the
        // two is sent first.
        auto first = std::find_if(calls.begin(), calls.end(), [&](const fvtest::LockCall &c) {
            return c.type == fnmDizMsgLsBeginTrans && c.words[0] == tid;
        });
        ASSERT_NE(first, calls.end());
        EXPECT_EQ((*first).words[1], 2u);
        EXPECT_EQ((*first).words[2], kFd);
        auto is = first + 1;
        ASSERT_EQ(is->type, uint32_t(fnmDizMsgLsLock2));
        ASSERT_EQ(is->entries.size(), 1u);
        EXPECT_EQ(is->entries[0].resource.level, uint32_t(flmResrcFD));
        EXPECT_EQ(is->entries[0].mode, uint32_t(flmIS));
        sizes.clear();
        // The run of lock requests stops at the next call of another type, which is the begin of
        // the other transaction or the end of the database.
        for (auto c = is + 1; c != calls.end() && c->type == fnmDizMsgLsLock2; ++c) {
            EXPECT_EQ(c->tranId, tid);
            EXPECT_EQ(c->partition, 2u);
            EXPECT_EQ(c->wait, 0u);
            // The second id is the database, so this also shows that the lock on database 4 was
            // not sent.
            for (const flmReqEntry &e : c->entries) EXPECT_EQ(e.resource.ids[1], kDb);
            sizes.push_back(c->entries.size());
        }
        if (tid == three) {
            // Three references to one container travel as three entries of one request, not as one
            // entry with a count.
            EXPECT_EQ(sizes, std::vector<size_t>{3});
            EXPECT_EQ(is[1].entries[0].mode, uint32_t(flmX));
        } else {
            // 120 entries at no more than 50 each make 50, 50 and 20.
            EXPECT_EQ(sizes, (std::vector<size_t>{50, 50, 20}));
        }
    }
    // Handed over: this server no longer holds them.
    EXPECT_EQ(held(three, container(5, flmX), 2).refs, 0);
    EXPECT_EQ(held(many, container(150, flmS), 2).refs, 0);
    // The transaction itself stays known here, because its lock on database 4 was not part of the
    // transfer.
    EXPECT_EQ(held(many, container(1, flmX, 4), 2).refs, 1);
}

TEST_F(Resync, AFailedTransferStillEndsTheResynchronisationThere) {
    // Lock requests are refused and everything else gets the usual answer, so the transfer fails
    // after the resynchronisation has begun at the peer.
    fvtest::LockServerPeer peer([](uint32_t type, const void *q, void *r) {
        if (type == fnmDizMsgLsLock2) {
            static_cast<flmStat *>(r)->result = flmRcCannotGrant;
            return fvtest::LockAction::Reply;
        }
        return fvtest::defaultLockAnswer(type, q, r);
    });
    const uint32_t t = begin(1);
    ASSERT_EQ(lock(t, container(5, flmX)), uint32_t(flmRcOK));
    EXPECT_EQ(start(peer.host(), {{kDb, 2}}), uint32_t(flmRcCannotGrant));
    EXPECT_EQ(peer.calls().types().back(), uint32_t(fnmDizMsgLsResyncDB));
    // The closing request with 1 is sent in spite of the refusal; without it the peer would go on
    // treating the database as being resynchronised.
    EXPECT_EQ(peer.calls().all().back().words[3], 1u);
    EXPECT_EQ(held(t, container(5, flmX), 2).refs, 1) << "not handed over: kept";

    // A peer that drops the connection: a communication failure.
    peer.setAnswer([](uint32_t type, const void *q, void *r) {
        if (type == fnmDizMsgLsResyncDB) return fvtest::LockAction::Close;
        return fvtest::defaultLockAnswer(type, q, r);
    });
    EXPECT_EQ(start(peer.host(), {{kDb, 2}}), uint32_t(flmRcCommErr));
    errors->clear();  // the broken exchange is reported
    // Two failed transfers later the lock still has its one reference, so a failure neither loses
    // it nor counts it twice.
    EXPECT_EQ(held(t, container(5, flmX), 2).refs, 1);
}

}  // namespace
