// The switchover between two real lock servers: the in-process one of
// this process and a second one in a forked child, each on its own
// loopback port. The lock client's start reaches the server in-process
// and over TCP; the taking-over server then holds the transferred locks
// and the old one no longer does.
#include <string.h>

#include <future>
#include <string>
#include <vector>

#include "fvtest.h"
#include "storage/format/fvp_viewtable.h"
#include "ipls_server.h"
#include "platform/fcm.h"
#include "transactions/flm.h"
#include "transactions/flm_conn.h"
#include "transactions/flm_session.h"

namespace {

const uint32_t kFd = 7;
const uint32_t kDb = 3;

flmReqEntry container(uint32_t c, uint32_t mode) {
    flmReqEntry e{};
    e.resource.level = flmResrcDB;
    e.resource.ids[0] = kFd;
    e.resource.ids[1] = kDb;
    e.resource.ids[2] = c;
    e.mode = mode;
    return e;
}

// One lock-client connection's requests, as the storage manager makes them.
class Requests {
public:
    explicit Requests(flmConnectionInfo *c) : c_(c) {}
    flmConnectionInfo *conn() const { return c_; }

    // Neither server recovers the federation: there is nothing to recover.
    void noRecovery(uint32_t partition) {
        flmProtBeginTransArg a = arg(partition);
        flmProtBeginTransStat r{};
        ASSERT_EQ(c_->norecoverfd(&r, &a), 0);
    }
    uint32_t begin(uint32_t partition) {
        flmProtBeginTransArg a = arg(partition);
        flmProtBeginTransStat r{};
        EXPECT_EQ(c_->begintrans(&r, &a), 0);
        EXPECT_EQ(r.result, uint32_t(flmRcOK)) << "begin";
        return r.tranId;
    }
    uint32_t lock(uint32_t tid, uint32_t partition, flmReqEntry e) {
        flmProtLockArg a{};
        a.request = partition;
        a.tranId = tid;
        a.userId = 100;
        a.count = 1;
        a.entries = &e;
        flmStat r{};
        if (c_->lock2(&r, &a) != 0) return 0xDEAD;
        return r.result;
    }
    // The server's view table knows the image of kDb in partition: only
    // then may a resynchronisation of it begin there.
    void knowImage(uint32_t partition) {
        fvpAPDesc image = {partition, fvpAPUp, fvpSynced, fvpSynced};
        flmVpCreateFileRequest q;
        memset(&q, 0, sizeof q);
        fvpInitArg(&q.view);
        q.view.id.fdId = kFd;
        q.view.id.dbId = kDb;
        q.view.id.sequence = 1;
        q.view.numAPs = 1;
        q.view.aps = &image;
        q.partitionId = partition;
        q.sync = 1;
        flmVpRetval r{};
        ASSERT_EQ(c_->vpcreatefile(&r, &q), 0);
        ASSERT_EQ(r.answer, 0u);
    }
    uint32_t known(uint32_t tid) {
        flmRsrcOwnersArg a = {tid};
        flmStat r{};
        if (c_->probetrans(&r, &a) != 0) return 0xDEAD;
        return r.result;
    }

private:
    flmProtBeginTransArg arg(uint32_t partition) {
        flmProtBeginTransArg a{};
        a.head[1] = partition;
        a.head[2] = kFd;
        a.text1 = const_cast<char *>("/dbs/fed.boot");
        a.text2 = const_cast<char *>("clienthost");
        a.tail[0] = 100;
        a.tail[1] = uint32_t(getpid());
        a.tail[2] = flmMachineType;
        return a;
    }
    flmConnectionInfo *c_;
};

// A start naming host and one image {kDb, partition} through handle.
uint32_t startResync(flmSrvrHndl *handle, uint32_t source, const std::string &host,
                     uint32_t partition) {
    std::vector<char> arg(sizeof(flmResyncArg) + sizeof(flmReplicaDesc));
    auto *a = reinterpret_cast<flmResyncArg *>(arg.data());
    a->fdId = kFd;
    a->sourceLfdId = source;
    fv_strcpyn(a->targetHost, host.c_str(), int(sizeof a->targetHost));
    a->count = 1;
    a->replicas[0] = {kDb, partition};
    return uint32_t(flmStartResync(a, handle));
}

class Switchover : public ::testing::Test {
protected:
    fvtest::ForkedLockServer second;  // forked before this process starts its own
    fvtest::ScopedInProcessLockServer first;
    flmSrvrHndl *handle = nullptr;          // to the first server, in-process
    flmConnectionInfo *toSecond = nullptr;  // to the second, over TCP

    void SetUp() override {
        ASSERT_TRUE(second.started());
        ASSERT_TRUE(first.started());
        handle = flmGetConn(first.host().c_str(), 1);
        ASSERT_NE(handle, nullptr);
        toSecond = flmLockClientOpen(second.tcpHost().c_str(), 0);
        ASSERT_NE(toSecond, nullptr);
        a().noRecovery(1);
        b().noRecovery(2);
        a().knowImage(1);
        b().knowImage(2);
    }
    void TearDown() override {
        flmLockClientClose(toSecond);
        if (handle != nullptr) flmTermConn(handle);
    }
    Requests a() { return Requests(flmGetConnectionInfo(handle)); }
    Requests b() { return Requests(toSecond); }
};

TEST_F(Switchover, InProcessStartHandsTheLocksToTheSecondServer) {
    const uint32_t t = a().begin(1);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(a().lock(t, 1, container(5, flmX)), uint32_t(flmRcOK));

    EXPECT_EQ(startResync(handle, 1, second.tcpHost(), 2), uint32_t(flmRcOK));
    // The second server holds t's lock: another transaction is refused.
    EXPECT_EQ(b().known(t), uint32_t(flmRcOK));
    const uint32_t u = b().begin(2);
    EXPECT_EQ(b().lock(u, 2, container(5, flmS)), uint32_t(flmRcCannotGrant));
    // The first one no longer holds it.
    const uint32_t v = a().begin(1);
    EXPECT_EQ(a().lock(v, 1, container(5, flmX)), uint32_t(flmRcOK));
}

TEST_F(Switchover, AStartOverTcpHandsTheLocksToThisProcesssServer) {
    const uint32_t t = b().begin(2);
    ASSERT_EQ(b().lock(t, 2, container(9, flmX)), uint32_t(flmRcOK));

    // The lock client's start, sent over TCP to the second server, which
    // hands over to this process's server through its listener.
    flmSrvrHndl tcp{toSecond, nullptr, 0};
    EXPECT_EQ(startResync(&tcp, 2, first.tcpHost(), 1), uint32_t(flmRcOK));
    EXPECT_EQ(a().known(t), uint32_t(flmRcOK));
    const uint32_t u = a().begin(1);
    EXPECT_EQ(a().lock(u, 1, container(9, flmS)), uint32_t(flmRcCannotGrant));
    const uint32_t v = b().begin(2);
    EXPECT_EQ(b().lock(v, 2, container(9, flmX)), uint32_t(flmRcOK));
}

TEST_F(Switchover, WhileItResynchronisesTheServerServesOnlyItsResynchronisingClient) {
    flmConnectionInfo *resync = flmLockClientOpen(second.tcpHost().c_str(), 0);
    flmConnectionInfo *other = flmLockClientOpen(second.tcpHost().c_str(), 0);
    ASSERT_NE(resync, nullptr);
    ASSERT_NE(other, nullptr);
    flmResyncDBArg begin = {{kFd, kDb, 2, 0}};
    flmStat r{};
    ASSERT_EQ(resync->resyncdb(&r, &begin), 0);
    ASSERT_EQ(r.result, uint32_t(flmRcOK));
    auto answer = std::async(std::launch::async, [&] {
        fcmThreadInit();
        fcmSession *session = fcmSessionCreate(fcmComponentParamEnd);
        fcmSessionCurrentSet(session);
        flmInitConnArg hello = {{flmClientLevel, 0, 3}};
        flmInitConnStat stat{};
        int rc = other->initconn(&stat, &hello);
        fcmSessionCurrentSet(nullptr);
        fcmSessionDestroy(session);
        return rc == 0 ? stat.result : 0xDEADu;
    });
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "another client was served during the resynchronisation";
    // The resynchronising client goes: normal service again.
    flmLockClientClose(resync);
    EXPECT_EQ(answer.get(), uint32_t(flmRcOK));
    flmLockClientClose(other);
}

}  // namespace
