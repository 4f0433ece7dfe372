// The socket loop driven over loopback by real clients: dispatch and
// replies, unknown requests, waits and their expiry, kills, a
// resynchronising client served alone, disconnects, and many clients.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "dataserver/diz_error.h"
#include "fileaccess/fnm_file.h"
#include "fileaccess/fnm_host.h"
#include "fvtest.h"
#include "lockserver/fls_net.h"
#include "lockserver/fls_service.h"
#include "ls_fixture.h"
#include "net_fixture.h"
#include "messaging/fnm_msg.h"
#include "messaging/fnm_pack.h"
#include "messaging/fnm_transport.h"
#include "platform/fcm.h"
#include "storage/format/fvp_viewtable.h"
#include "transactions/flm.h"

namespace {

using lstest::container;
using namespace lstest;

TEST_F(SocketLoop, AMessageTheServerCannotServeIsRefusedAndItsConnectionEnds) {
    start();
    struct Case {
        const char *what;
        std::string bytes;
        bool reported;  // as a request of unknown type
    } cases[] = {
        {"a type the catalogue has, no request of this server", frame(121, ""), true},
        {"a reply type", frame(fnmDizMsgLsInitConnResult, std::string(16, '\0')), true},
        {"type 256", frame(256, "abcd"), true},
        {"the largest type", frame(0xFFFFFFFFu, std::string(100, 'x')), true},
        {"a lock request whose body ends early", frame(fnmDizMsgLsLock2, "abc"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard<std::mutex> lock(gReportsMutex);
            gReports.clear();
        }
        int fd = connectTo(port);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendAll(fd, c.bytes));
        fnmDizSocket s(fd);
        flmStat reply{};
        ASSERT_EQ(fnmReceiveMsg(s, fnmDizMsgLsLock2Result, &reply), 0);
        EXPECT_EQ(reply.result, uint32_t(flmRcInternalInconsistency));
        // The stream can no longer be trusted: the server ends it, and
        // serves the next client.
        EXPECT_TRUE(closedByPeer(fd, 5000));
        close(fd);
        Client next(host);
        EXPECT_EQ(next.hello(), uint32_t(flmRcOK));
        std::lock_guard<std::mutex> lock(gReportsMutex);
        EXPECT_EQ(std::count(gReports.begin(), gReports.end(),
                             "Received request of unknown type.\n"),
                  c.reported ? 1 : 0);
        EXPECT_EQ(std::count_if(gReports.begin(), gReports.end(),
                                [](const std::string &r) {
                                    return r.find("dropped:") != std::string::npos;
                                }),
                  1);
    }
}

TEST_F(SocketLoop, APartialFrameHoldsOnlyItsOwnConnection) {
    start();
    const std::string hello = [] {
        CPackageBuffer b;
        fnmPackInit(&b);
        flmInitConnArg a = {{flmClientLevel, 0, 3}};
        EXPECT_EQ(Package_Msg(b, fnmDizMsgLsInitConn, &a), 0);
        return std::string(reinterpret_cast<char *>(b.data), size_t(b.used));
    }();
    int slow = connectTo(port);
    ASSERT_GE(slow, 0);
    ASSERT_TRUE(sendAll(slow, hello.substr(0, 10)));  // part of the header
    Client other(host);
    auto started = Clock::now();
    EXPECT_EQ(other.hello(), uint32_t(flmRcOK));
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(2)) << "held up by the partial frame";
    ASSERT_TRUE(sendAll(slow, hello.substr(10, 30)));  // the header whole, part of the body
    EXPECT_EQ(other.hello(), uint32_t(flmRcOK));
    ASSERT_TRUE(sendAll(slow, hello.substr(40)));
    fnmDizSocket s(slow);
    flmInitConnStat answer{};
    ASSERT_EQ(fnmReceiveMsg(s, fnmDizMsgLsInitConnResult, &answer), 0);
    EXPECT_EQ(answer.result, uint32_t(flmRcOK));
    close(slow);
}

int shortReceive() { return 600; }

TEST_F(SocketLoop, AFrameThatStopsHalfWayEndsItsConnectionAfterTheReceiveTimeOut) {
    fnmDizSetReceiveTimeout(shortReceive);
    start();
    int slow = connectTo(port);
    ASSERT_GE(slow, 0);
    ASSERT_TRUE(sendAll(slow, frame(fnmDizMsgLsInitConn, std::string(12, '\0')).substr(0, 20)));
    int idle = connectTo(port);  // no frame begun: not timed
    ASSERT_GE(idle, 0);
    EXPECT_TRUE(closedByPeer(slow, 5000));
    EXPECT_FALSE(closedByPeer(idle, 1000));
    fnmDizSetReceiveTimeout(nullptr);
    fnmDizSocket s(idle);
    flmInitConnArg a = {{flmClientLevel, 0, 3}};
    flmInitConnStat answer{};
    EXPECT_EQ(fnmServerCall(s, fnmDizMsgLsInitConn, &a, fnmDizMsgLsInitConnResult, &answer), 0);
    close(slow);
    close(idle);
}

TEST_F(SocketLoop, AClientThatLeavesItsRepliesUnreadHoldsUpNoOneAndIsClosed) {
    start();
    Client holder(host);
    const uint32_t th = holder.begin();
    ASSERT_EQ(holder.lock(th, container(9, flmX)), uint32_t(flmRcOK));
    // A client with a small receive buffer asks and asks, and never reads.
    int greedy = socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    setsockopt(greedy, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(greedy, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    std::string request;
    {
        CPackageBuffer b;
        fnmPackInit(&b);
        flm_sys_time_arg q = {0};
        ASSERT_EQ(Package_Msg(b, fnmDizMsgLsServerId, &q), 0);
        request.assign(reinterpret_cast<char *>(b.data), size_t(b.used));
    }
    std::atomic<bool> refused{false};
    std::thread asker([&] {
        for (int i = 0; i < 200000 && !refused; ++i)
            if (!sendAll(greedy, request)) refused = true;
    });
    // Meanwhile the others are served, and the server's mutex is free.
    Client other(host);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    bool servedThroughout = true;
    while (!refused && Clock::now() < deadline) {
        auto answer = std::async(std::launch::async, [&] {
            ThreadSession session;
            return other.hello();
        });
        if (answer.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
            servedThroughout = false;
            break;
        }
        EXPECT_EQ(answer.get(), uint32_t(flmRcOK));
        auto held = std::async(std::launch::async, [&] { return waiting(); });
        if (held.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
            servedThroughout = false;
            break;
        }
        held.get();
    }
    EXPECT_TRUE(servedThroughout) << "a client that does not read held the server up";
    EXPECT_TRUE(refused) << "the client that never reads was not closed";
    // Unblocks a server that waits on the greedy client, so that it can stop.
    shutdown(greedy, SHUT_RDWR);
    asker.join();
    close(greedy);
    EXPECT_EQ(holder.unlock(th, container(9, flmX)), uint32_t(flmRcOK));
}

TEST_F(SocketLoop, ARequestActsOnlyOnTransactionsOfTheFederationsItsClientNamed) {
    start();
    Client a(host), b(host);
    const uint32_t t7 = a.begin(uint32_t(getpid()), 7);
    ASSERT_EQ(a.lock(t7, container(9, flmX)), uint32_t(flmRcOK));  // a container of federation 7
    const uint32_t t8 = b.begin(uint32_t(getpid()), 8);
    // A client of federation 8 names federation 7's transaction: refused,
    // and nothing of it changes.
    EXPECT_EQ(b.end(t7), uint32_t(flmRcInvTransId));
    EXPECT_EQ(b.end(t7, flmS), uint32_t(flmRcInvTransId));  // a downgrade
    EXPECT_EQ(b.unlock(t7, container(9, flmX)), uint32_t(flmRcInvTransId));
    EXPECT_EQ(b.lock(t7, container(10, flmX)), uint32_t(flmRcInvTransId));
    EXPECT_EQ(b.lock(t8, container(9, flmX)), uint32_t(flmRcCannotGrant))
        << "federation 7's lock went";
    // The transaction's own client ends it; so may a client that has named
    // no federation (an administration program ending a dead client's
    // read-only transaction).
    const uint32_t second = a.begin(uint32_t(getpid()), 7);
    Client fresh(host);
    EXPECT_EQ(fresh.end(second), uint32_t(flmRcOK));
    EXPECT_EQ(a.end(t7), uint32_t(flmRcOK));
    EXPECT_EQ(b.lock(t8, container(9, flmX)), uint32_t(flmRcOK));
}

int anotherHost(int) { return 0; }

TEST_F(SocketLoop, OnlyAClientOfThisMachineMaySetTheClock) {
    // The client of another host proves itself with the key; it still may
    // not move the clock.
    const std::string keyPath = dir.file("key");
    std::ofstream(keyPath) << "a shared key of thirty-two bytes\n";
    chmod(keyPath.c_str(), 0600);
    fvsecKey key;
    char why[128];
    ASSERT_EQ(fvsec_readKey(keyPath.c_str(), &key, why, sizeof why), 0) << why;
    setenv("FV_KEY_FILE", keyPath.c_str(), 1);
    start(false, anotherHost, nullptr, &key);
    Client remote(host);
    ASSERT_EQ(remote.hello(), uint32_t(flmRcOK));
    const uint32_t before = remote.clock();
    EXPECT_EQ(remote.setClock(before + 1000000), uint32_t(flmRcInternalInconsistency));
    EXPECT_LT(remote.clock(), before + 1000000);
    EXPECT_EQ(remote.hello(), uint32_t(flmRcOK)) << "the connection stays";
    unsetenv("FV_KEY_FILE");
}

TEST_F(SocketLoop, ALoopbackClientSetsTheClock) {
    start();
    Client local(host);
    uint32_t now = 0;
    EXPECT_EQ(local.setClock(local.clock() + 1000000, &now), uint32_t(flmRcOK));
    EXPECT_GE(local.clock(), now);
    EXPECT_GT(now, 1000000u);
}

TEST(PeerAddresses, LoopbackOrTheConnectionsOwnAddressIsThisMachine) {
    auto v4 = [](const char *text) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, text, &a.sin_addr);
        return a;
    };
    auto v6 = [](const char *text) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        inet_pton(AF_INET6, text, &a.sin6_addr);
        return a;
    };
    struct Case {
        sockaddr_storage peer, self;
        bool local;
    };
    auto of = [](const auto &peer, const auto &self, bool local) {
        Case c{};
        memcpy(&c.peer, &peer, sizeof peer);
        memcpy(&c.self, &self, sizeof self);
        c.local = local;
        return c;
    };
    const Case cases[] = {
        of(v4("127.0.0.1"), v4("127.0.0.1"), true),
        of(v4("127.9.8.7"), v4("10.0.0.2"), true),
        of(v4("10.0.0.2"), v4("10.0.0.2"), true),
        of(v4("10.0.0.3"), v4("10.0.0.2"), false),
        of(v4("0.0.0.0"), v4("10.0.0.2"), false),
        of(v6("::1"), v6("fe80::1"), true),
        of(v6("::ffff:127.0.0.1"), v6("::ffff:10.0.0.2"), true),
        of(v6("::ffff:10.0.0.3"), v6("::ffff:10.0.0.2"), false),
        of(v6("fe80::2"), v6("fe80::2"), true),
        of(v6("fe80::3"), v6("fe80::2"), false),
    };
    for (const Case &c : cases)
        EXPECT_EQ(flsAddressIsLocal(reinterpret_cast<const sockaddr *>(&c.peer),
                                    reinterpret_cast<const sockaddr *>(&c.self)) != 0,
                  c.local);
}

TEST_F(SocketLoop, LocksAreAnsweredAtOnceOrWhenTheQueueGrantsThem) {
    start();
    Client a(host), b(host);
    uint32_t ta = a.begin(), tb = b.begin();
    ASSERT_EQ(a.lock(ta, container(9, flmX)), uint32_t(flmRcOK));
    EXPECT_EQ(b.lock(tb, container(9, flmS)), uint32_t(flmRcCannotGrant));
    auto waiter = std::async(std::launch::async, [&] {
        ThreadSession session;
        return b.lock(tb, container(9, flmS), flmWaitForever);
    });
    ASSERT_TRUE(eventually([&] { return waiting() == 1; }));
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    ASSERT_EQ(a.unlock(ta, container(9, flmX)), uint32_t(flmRcOK));
    EXPECT_EQ(waiter.get(), uint32_t(flmRcOK));
}

TEST_F(SocketLoop, ALimitedWaitWakesTheLoopWhenItIsDue) {
    fvtest::FakeClock clock;
    start();
    Client a(host), b(host);
    uint32_t ta = a.begin(), tb = b.begin();
    ASSERT_EQ(a.lock(ta, container(9, flmX)), uint32_t(flmRcOK));
    auto waiter = std::async(std::launch::async, [&] {
        ThreadSession session;
        return b.lock(tb, container(9, flmS), 5);
    });
    ASSERT_TRUE(eventually([&] { return waiting() == 1; }));
    // Four seconds on: not yet due.
    clock.advance(4);
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(1500)), std::future_status::timeout);
    clock.advance(1);
    auto due = Clock::now();
    ASSERT_EQ(waiter.wait_for(std::chrono::milliseconds(2500)), std::future_status::ready)
        << "the loop did not wake for the expiry";
    EXPECT_EQ(waiter.get(), uint32_t(flmRcCannotGrant));
    EXPECT_LT(Clock::now() - due, std::chrono::milliseconds(2500));
    EXPECT_EQ(waiting(), 0u);
    // The expired request left nothing: the holder's release grants others.
    ASSERT_EQ(a.unlock(ta, container(9, flmX)), uint32_t(flmRcOK));
    EXPECT_EQ(b.lock(tb, container(9, flmX)), uint32_t(flmRcOK));
}

// Found by the network fuzz target: the loop's wait for a limited wait of
// almost 2^31 seconds overflowed when made milliseconds.
TEST_F(SocketLoop, AWaitOfAnyLengthIsTimedWithoutOverflow) {
    start();
    Client a(host), b(host);
    uint32_t ta = a.begin(), tb = b.begin();
    ASSERT_EQ(a.lock(ta, container(9, flmX)), uint32_t(flmRcOK));
    auto waiter = std::async(std::launch::async, [&] {
        ThreadSession session;
        return b.lock(tb, container(9, flmS), 0x7FEFFFFFu);
    });
    ASSERT_TRUE(eventually([&] { return waiting() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the loop times its wait
    ASSERT_EQ(a.unlock(ta, container(9, flmX)), uint32_t(flmRcOK));
    EXPECT_EQ(waiter.get(), uint32_t(flmRcOK));
}

TEST_F(SocketLoop, KillIsRefusedWhileOtherProcessesHaveTransactions) {
    start();
    Client other(host);
    other.begin(uint32_t(getpid()) + 1);
    Client killer(host);
    EXPECT_EQ(killer.kill(false), uint32_t(flmRcActTrans));
    EXPECT_EQ(Client(host).hello(), uint32_t(flmRcOK)) << "the server keeps running";
    EXPECT_EQ(killer.kill(true), uint32_t(flmRcOK));
    listener.join();  // the loop ended by itself
    EXPECT_EQ(connectTo(port), -1) << "the listening socket is closed";
}

TEST_F(SocketLoop, AnInProcessServerRefusesARemoteKill) {
    start(true);
    Client killer(host);
    EXPECT_EQ(killer.kill(true), uint32_t(flmRcIPLS));
    pthread_mutex_lock(&mutex);
    service->server->shutdownPending = 1;  // its own stop has begun
    pthread_mutex_unlock(&mutex);
    EXPECT_EQ(killer.kill(false), uint32_t(flmRcOK));
    listener.join();
}

// A resynchronisation makes its client the only one served: only one of
// an image the view table knows begins, and none lasts past its time.
TEST_F(SocketLoop, AResynchronisingClientIsServedAloneForABoundedTime) {
    flsNetLimits limits = {256, 512, 131072, 300, 2};
    start(false, nullptr, &limits);
    ASSERT_EQ(fvpInitLS("fvls", dir.path().c_str(), 0), 1);
    fvpAPDesc image = {1, fvpAPUp, fvpSynced, fvpSynced};
    fvpViewArg view;
    fvpInitArg(&view);
    view.id.fdId = lstest::kFd;
    view.id.dbId = 3;
    view.id.sequence = 1;
    view.numAPs = 1;
    view.aps = &image;
    ASSERT_EQ(fvpCreateFile(&view, 1, 1), 0);
    auto helloMeanwhile = [&](Client &other) {
        return std::async(std::launch::async, [&] {
            ThreadSession session;
            return other.hello();
        });
    };
    flmStat r{};

    // An image the view table does not know: refused, nobody waits.
    Client stranger(host), bystander(host);
    flmResyncDBArg unknown = {{lstest::kFd, 99, 1, 0}};
    ASSERT_EQ(stranger.conn()->resyncdb(&r, &unknown), 0);
    EXPECT_EQ(r.result, uint32_t(flmRcViewUnknown));
    EXPECT_EQ(bystander.hello(), uint32_t(flmRcOK));

    // A known image: others wait for its end.
    Client resync(host), other(host);
    flmResyncDBArg startArg = {{lstest::kFd, 3, 1, 0}};
    ASSERT_EQ(resync.conn()->resyncdb(&r, &startArg), 0);
    ASSERT_EQ(r.result, uint32_t(flmRcOK));
    auto answer = helloMeanwhile(other);
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "another client was served during the resynchronisation";
    flmResyncDBArg endArg = {{lstest::kFd, 3, 1, 1}};
    ASSERT_EQ(resync.conn()->resyncdb(&r, &endArg), 0);
    EXPECT_EQ(answer.get(), uint32_t(flmRcOK));

    // One that never ends: its client is dropped after the limit.
    Client stays(host), waiter(host);
    ASSERT_EQ(stays.conn()->resyncdb(&r, &startArg), 0);
    const auto began = Clock::now();
    auto late = helloMeanwhile(waiter);
    EXPECT_EQ(late.get(), uint32_t(flmRcOK));
    const double waited = std::chrono::duration<double>(Clock::now() - began).count();
    EXPECT_GE(waited, 1.5);
    EXPECT_LT(waited, 5);
    EXPECT_NE(stays.hello(), uint32_t(flmRcOK)) << "the resynchronising client stayed";
    fvpTerminate();
}

// The limits: connections past the limit are answered 39 and closed; a
// host's begins past its transactions and lock requests past its locks are
// refused, each reported; a connection that names no federated database
// and stays silent is closed, one with a transaction stays.
TEST_F(SocketLoop, ClientsAreHeldToTheServersLimits) {
    flsNetLimits limits = {3, 2, 5, 1, 60};
    start(false, nullptr, &limits);
    auto reported = [](const char *what) {
        std::lock_guard<std::mutex> lock(gReportsMutex);
        return std::count_if(gReports.begin(), gReports.end(), [&](const std::string &r) {
                   return r.find(what) != std::string::npos;
               }) > 0;
    };
    auto begin = [](Client &c) {
        flmProtBeginTransArg a{};
        a.head[1] = 1;
        a.head[2] = lstest::kFd;
        a.text1 = const_cast<char *>("/dbs/fed.boot");
        a.text2 = const_cast<char *>(fnmLocalHostName());
        a.tail[0] = 100;
        a.tail[1] = uint32_t(getpid());
        a.tail[2] = flmMachineType;
        flmProtBeginTransStat r{};
        EXPECT_EQ(c.conn()->begintrans(&r, &a), 0);
        return std::make_pair(r.result, r.tranId);
    };
    {
        SCOPED_TRACE("transactions and locks of a host");
        Client a(host), b(host);
        const auto t1 = begin(a), t2 = begin(b);
        ASSERT_EQ(t1.first, uint32_t(flmRcOK));
        ASSERT_EQ(t2.first, uint32_t(flmRcOK));
        EXPECT_EQ(begin(a).first, uint32_t(flmRcTidTblFull));
        EXPECT_TRUE(reported("its host has 2 transactions, the limit"));
        std::vector<flmReqEntry> six;
        for (uint32_t i = 0; i < 6; ++i) six.push_back(container(10 + i, flmX));
        flmProtLockArg many{};
        many.request = 1;
        many.tranId = t1.second;
        many.userId = 100;
        many.count = 6;
        many.entries = six.data();
        flmStat r{};
        ASSERT_EQ(a.conn()->lock2(&r, &many), 0);
        EXPECT_EQ(r.result, uint32_t(flmRcLkTblFull));
        EXPECT_TRUE(reported("the limit is 5"));
        // One container at a time (each lock holds its ancestors' too)
        // until the host's locks reach the limit, by either transaction.
        uint32_t granted = 0, status = flmRcOK;
        for (uint32_t i = 0; i < 10 && status == flmRcOK; ++i) {
            status = a.lock(t1.second, container(20 + i, flmX));
            if (status == flmRcOK) ++granted;
        }
        EXPECT_GE(granted, 1u);
        EXPECT_EQ(status, uint32_t(flmRcLkTblFull));
        EXPECT_EQ(b.lock(t2.second, container(40, flmX)), uint32_t(flmRcLkTblFull));
        // Ended transactions count no more.
        EXPECT_EQ(a.end(t1.second), uint32_t(flmRcOK));
        const auto t3 = begin(a);
        EXPECT_EQ(t3.first, uint32_t(flmRcOK));
        EXPECT_EQ(b.lock(t2.second, container(40, flmX)), uint32_t(flmRcOK));
        EXPECT_EQ(a.end(t3.second), uint32_t(flmRcOK));
        EXPECT_EQ(b.end(t2.second), uint32_t(flmRcOK));
    }
    {
        SCOPED_TRACE("connections and idle ones");
        // The server lets go of the clients above on its own thread: until
        // it has, a new client may be past the limit, answered 39 and
        // closed (a refused connection never counts), so each of the three
        // is tried anew until served.
        auto served = [&](std::unique_ptr<Client> &client) {
            return eventually([&] {
                client = std::make_unique<Client>(host);
                return client->hello() == uint32_t(flmRcOK);
            });
        };
        std::unique_ptr<Client> first, second, third;
        ASSERT_TRUE(served(first));
        ASSERT_TRUE(served(second));
        EXPECT_EQ(begin(*second).first, uint32_t(flmRcOK));
        ASSERT_TRUE(served(third));
        Client fourth(host);
        EXPECT_EQ(fourth.hello(), uint32_t(flmRcNoMoreSockets));
        EXPECT_TRUE(eventually([&] { return reported("3 connections, its limit"); }));
        // After a second of silence the ones without a transaction go;
        // the one with a transaction stays.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        EXPECT_TRUE(eventually([&] { return reported("closed: idle for 1 s"); }));
        EXPECT_EQ(second->hello(), uint32_t(flmRcOK));
        EXPECT_NE(first->hello(), uint32_t(flmRcOK));
    }
}

TEST_F(SocketLoop, AGoneWaitersLateResultNeverReachesTheClientAfterIt) {
    start();
    Client holder(host);
    uint32_t th = holder.begin();
    ASSERT_EQ(holder.lock(th, container(9, flmX)), uint32_t(flmRcOK));
    {
        Client gone(host);
        uint32_t tg = gone.begin();
        // Sent raw, so that the client can leave without its answer.
        flmReqEntry e = container(9, flmS);
        flmProtLockArg a{};
        a.request = 1;
        a.tranId = tg;
        a.userId = 100;
        a.waitTime = flmWaitForever;
        a.count = 1;
        a.entries = &e;
        int fd = connectTo(port);
        fnmDizSocket s(fd);
        ASSERT_EQ(fnmSendMsg(s, fnmDizMsgLsLock2, &a), 0);
        ASSERT_TRUE(eventually([&] { return waiting() == 1; }));
        close(fd);
    }
    // New clients take the descriptors the gone ones had at the server.
    std::vector<std::unique_ptr<Client>> fresh;
    for (int i = 0; i < 4; ++i) {
        fresh.push_back(std::make_unique<Client>(host));
        ASSERT_EQ(fresh.back()->hello(), uint32_t(flmRcOK));
    }
    ASSERT_EQ(holder.unlock(th, container(9, flmX)), uint32_t(flmRcOK));  // grants the gone waiter
    for (auto &c : fresh) EXPECT_EQ(c->hello(), uint32_t(flmRcOK)) << "a stray reply came first";
}

TEST_F(SocketLoop, ElevenHundredClientsAtOnceAreServedOrRefusedCleanly) {
    struct rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < 2400 && limit.rlim_max >= 2400) {
        limit.rlim_cur = 2400;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    const int kClients = 1100;
    flsNetLimits limits = {kClients + 10, 512, 131072, 300, 60};
    start(false, nullptr, &limits);
    std::vector<int> fds;
    for (int i = 0; i < kClients; ++i) {
        int fd = connectTo(port);
        ASSERT_GE(fd, 0) << i;
        fds.push_back(fd);
    }
    flmInitConnArg hello = {{flmClientLevel, 0, 3}};
    for (int fd : fds) {
        fnmDizSocket s(fd);
        ASSERT_EQ(fnmSendMsg(s, fnmDizMsgLsInitConn, &hello), 0);
    }
    int served = 0, refused = 0;
    for (int fd : fds) {
        flmInitConnStat answer{};
        fnmDizSocket s(fd);
        // A refused client sees its connection closed, never silence.
        if (fnmReceiveMsg(s, fnmDizMsgLsInitConnResult, &answer) == 0 && answer.result == flmRcOK)
            ++served;
        else ++refused;
        if (s.isValid()) close(fd);
    }
    EXPECT_EQ(served + refused, kClients);
    EXPECT_GT(served, 1024) << "descriptors above 1023 are served";
    Client after(host);
    EXPECT_EQ(after.hello(), uint32_t(flmRcOK));
}

}  // namespace
