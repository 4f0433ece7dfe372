// What clients can make a real lock server hold, run against the plug-in
// in a forked process of its own: connections past its limit, the
// transactions and locks of clients that go, and a resynchronisation of
// an image the server does not know.
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "fvtest.h"
#include "ipls_server.h"
#include "messaging/fnm_msg.h"
#include "messaging/fnm_transport.h"
#include "platform/fcm.h"
#include "transactions/flm.h"
#include "transactions/flm_conn.h"
#include "server_probes.h"
#include "socket_io.h"

namespace {

using fvtest::connectTo;
using fvtest::Footprint;
using fvtest::footprintOf;

const uint32_t kFd = 7;

uint32_t hello(flmConnectionInfo *c) {
    flmInitConnArg a = {{flmClientLevel, 0, 3}};
    flmInitConnStat r{};
    return c->initconn(&r, &a) == 0 ? r.result : 0xDEADu;
}

// A begin of federation kFd through partition 1 naming this process.
std::pair<uint32_t, uint32_t> begin(flmConnectionInfo *c) {
    flmProtBeginTransArg a{};
    a.head[1] = 1;
    a.head[2] = kFd;
    a.text1 = const_cast<char *>("/dbs/fed.boot");
    a.text2 = const_cast<char *>(fnmLocalHostName());
    a.tail[0] = 100;
    a.tail[1] = uint32_t(getpid());
    a.tail[2] = flmMachineType;
    flmProtBeginTransStat r{};
    if (c->begintrans(&r, &a) != 0) return {0xDEADu, 0};
    return {r.result, r.tranId};
}

// The federation needs no recovery at this server.
void noRecovery(flmConnectionInfo *c) {
    flmProtBeginTransArg a{};
    a.head[1] = 1;
    a.head[2] = kFd;
    a.text1 = const_cast<char *>("/dbs/fed.boot");
    a.text2 = const_cast<char *>(fnmLocalHostName());
    flmProtBeginTransStat r{};
    ASSERT_EQ(c->norecoverfd(&r, &a), 0);
}

// flmX on count containers of database 1, in one request.
uint32_t lockContainers(flmConnectionInfo *c, uint32_t tid, uint32_t first, uint32_t count) {
    std::vector<flmReqEntry> entries(count);
    for (uint32_t i = 0; i < count; ++i) {
        entries[i].resource.level = flmResrcDB;
        entries[i].resource.ids[0] = kFd;
        entries[i].resource.ids[1] = 1;
        entries[i].resource.ids[2] = first + i;
        entries[i].mode = flmX;
    }
    flmProtLockArg a{};
    a.request = 1;
    a.tranId = tid;
    a.userId = 100;
    a.count = count;
    a.entries = entries.data();
    flmStat r{};
    return c->lock2(&r, &a) == 0 ? r.result : 0xDEADu;
}

class LockServerLimits : public ::testing::Test {
protected:
    void SetUp() override {
        flmProcessInit();
        session_ = fcmSessionCreate(fcmComponentParamEnd);
        fcmSessionCurrentSet(session_);
    }
    void TearDown() override {
        fcmSessionCurrentSet(fcmSessionInitialGet());
        fcmSessionDestroy(session_);
    }
    fcmSession *session_ = nullptr;
};

// Two thousand clients: 256 are served, every other one is told 39 as the
// answer to its hello, and the server's memory stays flat.
TEST_F(LockServerLimits, ConnectionsPastTheLimitAreRefusedAndMemoryStaysFlat) {
    struct rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < 4200 && limit.rlim_max >= 4200) {
        limit.rlim_cur = 4200;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur < 2100) GTEST_SKIP() << "too few descriptors for 2,000 connections";
    fvtest::ForkedLockServer server;
    ASSERT_TRUE(server.started());
    const int kLimit = 256, kClients = 2000;
    std::vector<int> fds;
    Footprint atLimit;
    for (int i = 0; i < kClients; ++i) {
        const int fd = connectTo(server.port());
        ASSERT_GE(fd, 0) << i;
        fds.push_back(fd);
        if (i + 1 == kLimit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            atLimit = footprintOf(server.pid());
        }
    }
    int served = 0, refused = 0;
    flmInitConnArg request = {{flmClientLevel, 0, 3}};
    for (int fd : fds) {
        fnmDizSocket s(fd);
        flmInitConnStat answer{};
        if (fnmServerCall(s, fnmDizMsgLsInitConn, &request, fnmDizMsgLsInitConnResult, &answer) ==
            0) {
            if (answer.result == flmRcOK) ++served;
            else if (answer.result == flmRcNoMoreSockets) ++refused;
        }
    }
    const Footprint after = footprintOf(server.pid());
    EXPECT_EQ(served, kLimit);
    EXPECT_EQ(refused, kClients - kLimit);
    EXPECT_LT(after.rssKb - atLimit.rssKb, 32 * 1024)
        << atLimit.rssKb << " kB at the limit, " << after.rssKb << " kB after";
    for (int fd : fds) close(fd);
    // Once they are gone, clients are served again.
    bool again = false;
    for (int i = 0; i < 100 && !again; ++i) {
        flmConnectionInfo *c = flmLockClientOpen(server.tcpHost().c_str(), 0);
        again = c != nullptr && hello(c) == flmRcOK;
        flmLockClientClose(c);
        if (!again) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(again);
}

// Clients that begin, lock a thousand containers each and go leave their
// transactions for their return; past the host's limits further begins
// and locks are refused, and the server's memory stops growing.
TEST_F(LockServerLimits, ClientsThatLockAndGoCannotGrowTheServerWithoutBound) {
    fvtest::ForkedLockServer server({"FV_LS_HOST_LOCKS=20000", "FV_LS_HOST_TRANSACTIONS=100"});
    ASSERT_TRUE(server.started());
    {
        flmConnectionInfo *c = flmLockClientOpen(server.tcpHost().c_str(), 0);
        ASSERT_NE(c, nullptr);
        noRecovery(c);
        flmLockClientClose(c);
    }
    const Footprint before = footprintOf(server.pid());
    int lockedClients = 0, refusedLocks = 0, refusedBegins = 0;
    for (int i = 0; i < 200; ++i) {
        flmConnectionInfo *c = flmLockClientOpen(server.tcpHost().c_str(), 0);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(hello(c), uint32_t(flmRcOK));
        const auto t = begin(c);
        if (t.first == flmRcTidTblFull) {
            ++refusedBegins;
        } else if (t.first == flmRcOK) {
            uint32_t status = flmRcOK;
            for (uint32_t k = 0; k < 1000 && status == flmRcOK; k += 50)
                status = lockContainers(c, t.second, uint32_t(i) * 1000 + k, 50);
            if (status == flmRcOK) ++lockedClients;
            else if (status == flmRcLkTblFull) ++refusedLocks;
        } else {
            ADD_FAILURE() << "begin answered " << t.first;
        }
        flmLockClientClose(c);
    }
    const Footprint after = footprintOf(server.pid());
    EXPECT_LE(lockedClients, 20);
    EXPECT_GT(refusedLocks + refusedBegins, 150);
    EXPECT_EQ(refusedBegins, 100);
    EXPECT_LT(after.rssKb - before.rssKb, 40 * 1024)
        << before.rssKb << " kB before, " << after.rssKb << " kB after";
}

// A resynchronisation of an image the server's view table does not know
// is refused, and the other clients are served at once.
TEST_F(LockServerLimits, AResynchronisationOfAnUnknownImageIsRefused) {
    fvtest::ForkedLockServer server;
    ASSERT_TRUE(server.started());
    flmConnectionInfo *resync = flmLockClientOpen(server.tcpHost().c_str(), 0);
    flmConnectionInfo *other = flmLockClientOpen(server.tcpHost().c_str(), 0);
    ASSERT_NE(resync, nullptr);
    ASSERT_NE(other, nullptr);
    flmResyncDBArg begin = {{kFd, 4242, 1, 0}};
    flmStat r{};
    ASSERT_EQ(resync->resyncdb(&r, &begin), 0);
    EXPECT_EQ(r.result, uint32_t(flmRcViewUnknown));
    auto answer = std::async(std::launch::async, [&] {
        fvtest::ThreadSession session;
        return hello(other);
    });
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "another client waited for the resynchronisation";
    EXPECT_EQ(answer.get(), uint32_t(flmRcOK));
    flmLockClientClose(resync);
    flmLockClientClose(other);
}

}  // namespace
