// The socket loop driven over loopback by real clients: dispatch and
// replies, unknown requests, waits and their expiry, kills, a
// resynchronising client served alone, disconnects, and many clients.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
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
#include "messaging/fnm_transport.h"
#include "platform/fcm.h"
#include "transactions/flm.h"

namespace {

using lstest::container;
using Clock = std::chrono::steady_clock;

// A session for the calling thread for the object's lifetime.
class ThreadSession {
public:
    ThreadSession() {
        fcmThreadInit();
        session_ = fcmSessionCreate(fcmComponentParamEnd);
        fcmSessionCurrentSet(session_);
    }
    ~ThreadSession() {
        fcmSessionCurrentSet(nullptr);
        fcmSessionDestroy(session_);
    }

private:
    fcmSession *session_;
};

// What the server reported through its error output.
std::mutex gReportsMutex;
std::vector<std::string> gReports;
int recordReport(int, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    char text[1024];
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    std::lock_guard<std::mutex> lock(gReportsMutex);
    gReports.push_back(text);
    return 0;
}

// A lock-client connection over TCP with the requests the tests send.
class Client {
public:
    explicit Client(const std::string &host) : c_(flmLockClientOpen(host.c_str(), 0)) {}
    ~Client() { flmLockClientClose(c_); }
    bool ok() const { return c_ != nullptr; }
    flmConnectionInfo *conn() { return c_; }

    uint32_t begin(uint32_t pid = uint32_t(getpid())) {
        flmProtBeginTransArg a{};
        a.head[1] = 1;
        a.head[2] = lstest::kFd;
        a.text1 = const_cast<char *>("/dbs/fed.boot");
        a.text2 = const_cast<char *>(fnmLocalHostName());
        a.tail[0] = 100;
        a.tail[1] = pid;
        a.tail[2] = flmMachineType;
        flmProtBeginTransStat r{};
        EXPECT_EQ(c_->begintrans(&r, &a), 0);
        EXPECT_EQ(r.result, uint32_t(flmRcOK));
        return r.tranId;
    }
    uint32_t lock(uint32_t tid, flmReqEntry e, uint32_t wait = 0) {
        flmProtLockArg a{};
        a.request = 1;
        a.tranId = tid;
        a.userId = 100;
        a.waitTime = wait;
        a.count = 1;
        a.entries = &e;
        flmStat r{};
        if (c_->lock2(&r, &a) != 0) return 0xDEAD;
        return r.result;
    }
    uint32_t unlock(uint32_t tid, flmReqEntry e) {
        flmProtLockArg a{};
        a.request = 1;
        a.tranId = tid;
        a.userId = 100;
        a.count = 1;
        a.entries = &e;
        flmStat r{};
        if (c_->unlock2(&r, &a) != 0) return 0xDEAD;
        return r.result;
    }
    uint32_t kill(bool force) {
        flmProt_kill_ls_arg a = {force ? 0xFFFFFFFFu : 0u};
        flmStat r{};
        if (c_->killls(&r, &a) != 0) return 0xDEAD;
        return r.result;
    }
    uint32_t hello() {
        flmInitConnArg a = {{flmClientLevel, 0, 3}};
        flmInitConnStat r{};
        if (c_->initconn(&r, &a) != 0) return 0xDEAD;
        return r.result;
    }

private:
    flmConnectionInfo *c_;
};

// A raw TCP socket on loopback.
int connectTo(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// True when the peer closed fd within ms.
bool closedByPeer(int fd, int ms) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char byte;
    return recv(fd, &byte, 1, 0) == 0;
}

class SocketLoop : public ::testing::Test {
protected:
    fvtest::TempDir dir;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    flsService *service = nullptr;
    LsServer *net = nullptr;
    std::thread listener;
    uint16_t port = 0;
    std::string host;
    fcmSession *session_ = nullptr;

    void SetUp() override {
        flmProcessInit();
        session_ = fcmSessionCreate(fcmComponentParamEnd);
        fcmSessionCurrentSet(session_);
        flsSyslogFunction = recordReport;
        std::lock_guard<std::mutex> lock(gReportsMutex);
        gReports.clear();
    }
    void start(bool inProcess = false) {
        service = flsServiceCreate(dir.path().c_str(), inProcess);
        ASSERT_NE(service, nullptr);
        ASSERT_EQ(flsServiceStart(service), uint32_t(flmRcOK));
        net = new LsServer(service, &mutex);
        int listenSocket = flsGetListenSocket(0);
        ASSERT_GE(listenSocket, 0);
        sockaddr_in a{};
        socklen_t length = sizeof a;
        getsockname(listenSocket, reinterpret_cast<sockaddr *>(&a), &length);
        port = ntohs(a.sin_port);
        host = "127.0.0.1:" + std::to_string(port);
        listener = std::thread([this, listenSocket] {
            ThreadSession session;
            net->handleRequests(listenSocket);
        });
    }
    void TearDown() override {
        if (net != nullptr) {
            net->requestStop();
            if (listener.joinable()) listener.join();
            flsServiceDestroy(service);
            delete net;
        }
        flsSyslogFunction = flsDefaultSyslog;
        fcmSessionCurrentSet(fcmSessionInitialGet());
        fcmSessionDestroy(session_);
    }
    // Waiting requests at the server, read under its mutex.
    size_t waiting() {
        pthread_mutex_lock(&mutex);
        size_t n = 0;
        for (uint32_t i = 0; i < flsTidHashSlots; ++i)
            for (const Req *q = service->server->tids.slot[i].waitingHead; q; q = q->transNext) ++n;
        pthread_mutex_unlock(&mutex);
        return n;
    }
    bool eventually(const std::function<bool()> &condition, int ms = 5000) {
        auto until = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < until) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return condition();
    }
};

TEST_F(SocketLoop, AnUnknownRequestGetsStatus9AndTheClientIsDropped) {
    start();
    int fd = connectTo(port);
    ASSERT_GE(fd, 0);
    fnmDizSocket s(fd);
    ASSERT_EQ(fnmSendMsg(s, fnmDizMsgType(121), nullptr), 0);
    flmStat reply{};
    ASSERT_EQ(fnmReceiveMsg(s, fnmDizMsgLsLock2Result, &reply), 0);
    EXPECT_EQ(reply.result, uint32_t(flmRcInternalInconsistency));
    EXPECT_TRUE(closedByPeer(fd, 2000));
    close(fd);
    std::lock_guard<std::mutex> lock(gReportsMutex);
    EXPECT_NE(std::find(gReports.begin(), gReports.end(), "Received request of unknown type.\n"),
              gReports.end());
    // The server goes on serving others.
    Client c(host);
    EXPECT_EQ(c.hello(), uint32_t(flmRcOK));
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

TEST_F(SocketLoop, AResynchronisingClientIsServedAlone) {
    start();
    Client resync(host), other(host);
    flmResyncDBArg startArg = {{lstest::kFd, 3, 1, 0}};
    flmStat r{};
    ASSERT_EQ(resync.conn()->resyncdb(&r, &startArg), 0);
    auto answer = std::async(std::launch::async, [&] {
        ThreadSession session;
        return other.hello();
    });
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "another client was served during the resynchronisation";
    flmResyncDBArg endArg = {{lstest::kFd, 3, 1, 1}};
    ASSERT_EQ(resync.conn()->resyncdb(&r, &endArg), 0);
    EXPECT_EQ(answer.get(), uint32_t(flmRcOK));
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
    start();
    const int kClients = 1100;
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
        else
            ++refused;
        if (s.isValid()) close(fd);
    }
    EXPECT_EQ(served + refused, kClients);
    EXPECT_GT(served, 1024) << "descriptors above 1023 are served";
    Client after(host);
    EXPECT_EQ(after.hello(), uint32_t(flmRcOK));
}

}  // namespace
