// A lock service behind its socket loop on a loopback port, driven by
// lock-client connections over TCP, with the server's error output
// recorded.
#ifndef FV_TESTS_LOCKSERVER_NET_FIXTURE_H
#define FV_TESTS_LOCKSERVER_NET_FIXTURE_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdarg.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dataserver/diz_error.h"
#include "fileaccess/fnm_host.h"
#include "fvtest.h"
#include "lockserver/fls_net.h"
#include "lockserver/fls_service.h"
#include "ls_fixture.h"
#include "messaging/fnm_msg.h"
#include "messaging/fnm_pack.h"
#include "messaging/fnm_transport.h"
#include "platform/fcm.h"
#include "transactions/flm.h"
#include "socket_io.h"

namespace lstest {

using Clock = std::chrono::steady_clock;

using fvtest::ThreadSession;

// What the server reported through its error output.
inline std::mutex gReportsMutex;
// Guarded by gReportsMutex, because the listener thread can add reports while the test thread
// reads them.
inline std::vector<std::string> gReports;
// Formats before taking the lock, so the mutex is held only for the append. Text past 1023
// characters is cut off.
inline int recordReport(int, const char *format, ...) {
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

    // Both expectations are non-fatal, so a refused begin still returns whatever id the reply
    // holds. Here fd is the federated database's id, not a descriptor; a foreign pid makes the
    // transaction look like another process's.
    uint32_t begin(uint32_t pid = uint32_t(getpid()), uint32_t fd = lstest::kFd) {
        flmProtBeginTransArg a{};
        a.head[1] = 1;
        a.head[2] = fd;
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
    // Blocks until the server answers: with wait 0 a conflicting lock is refused at once,
    // otherwise the reply may come only after a grant or the expiry. 0xDEAD marks a call that
    // failed, as opposed to one the server refused.
    uint32_t lock(uint32_t tid, flmReqEntry e, uint32_t wait = 0) {
        flmProtLockArg a{};
        a.request = 1;
        a.tranId = tid;
        a.userId = 100;
        a.waitTime = wait;
        a.count = 1;
        // Points at the by-value parameter, which lives until the call has returned.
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
    // End (or downgrade to mode) the transaction in partition 1.
    uint32_t end(uint32_t tid, uint32_t downgradeTo = 0) {
        flmProtEndTransArg a{};
        a.head[0] = 1;
        a.head[1] = 0;
        a.head[2] = downgradeTo;
        a.head[3] = 1;
        a.count = 1;
        a.words = &tid;
        flmTmStmpInfo r{};
        // Mode 0 selects a plain end, so end(t) ends the transaction while end(t, flmS) sends a
        // downgrade.
        int rc = downgradeTo != 0 ? c_->downgrade(&r, &a) : c_->endtrans(&r, &a);
        return rc != 0 ? 0xDEAD : r.result;
    }
    // Sets the server clock (forward only); the status, the clock in *now.
    uint32_t setClock(uint32_t value, uint32_t *now = nullptr) {
        flmProtEndTransArg a{};
        a.head[1] = value;
        flmTmStmpInfo r{};
        if (c_->setlstime(&r, &a) != 0) return 0xDEAD;
        // Written whenever a reply arrives, even one that refuses the change; left alone when the
        // call fails.
        if (now != nullptr) *now = r.timestamp[1];
        return r.result;
    }
    uint32_t clock() {
        flmProtEndTransArg a{};
        flmTmStmpInfo r{};
        if (c_->getlstime(&r, &a) != 0) return 0xDEAD;
        return r.timestamp[1];
    }
    uint32_t kill(bool force) {
        flmProt_kill_ls_arg a = {force ? 0xFFFFFFFFu : 0u};
        flmStat r{};
        if (c_->killls(&r, &a) != 0) return 0xDEAD;
        return r.result;
    }
    // The smallest round trip, which the tests use to probe whether the server still serves this
    // connection.
    uint32_t hello() {
        flmInitConnArg a = {{flmClientLevel, 0, 3}};
        flmInitConnStat r{};
        if (c_->initconn(&r, &a) != 0) return 0xDEAD;
        return r.result;
    }

private:
    // Owned: closed by the destructor, so a pointer from conn() must not outlive the Client.
    flmConnectionInfo *c_;
};

using fvtest::connectTo;

// True when the peer closed fd within ms.
inline bool closedByPeer(int fd, int ms) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char byte;
    // A readable socket means either data or an orderly close, and only the close makes recv
    // return 0. Pending data makes the result false and loses one byte, so read expected replies
    // first.
    return recv(fd, &byte, 1, 0) == 0;
}

// Each test calls start() itself, because the server's options differ between tests. The loop then
// runs on the listener thread and shares the service with the test thread under mutex.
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
        // The list is global, so reports of an earlier test would otherwise be counted in this
        // one.
        gReports.clear();
    }
    // Peer check, limits and key are all set before the listener thread exists, so the loop never
    // sees them change. A null limits or key leaves the server's own setting.
    void start(bool inProcess = false, int (*peerCheck)(int) = nullptr,
               const flsNetLimits *limits = nullptr, const fvsecKey *key = nullptr) {
        service = flsServiceCreate(dir.path().c_str(), inProcess);
        ASSERT_NE(service, nullptr);
        ASSERT_EQ(flsServiceStart(service), uint32_t(flmRcOK));
        net = new LsServer(service, &mutex);
        net->setPeerCheck(peerCheck);
        if (limits != nullptr) net->setLimits(*limits);
        if (key != nullptr) net->setKey(*key);
        // Port 0 lets the system pick a free port; getsockname then reads back which one the
        // clients must use.
        int listenSocket = flsGetListenSocket("127.0.0.1", 0);
        ASSERT_GE(listenSocket, 0);
        sockaddr_in a{};
        socklen_t length = sizeof a;
        getsockname(listenSocket, reinterpret_cast<sockaddr *>(&a), &length);
        port = ntohs(a.sin_port);
        host = "127.0.0.1:" + std::to_string(port);
        // The descriptor is captured by value because start() returns while the loop still runs.
        listener = std::thread([this, listenSocket] {
            ThreadSession session;
            net->handleRequests(listenSocket);
        });
    }
    void TearDown() override {
        if (net != nullptr) {
            net->requestStop();
            // The loop must have ended before the service and server it uses are destroyed. Tests
            // that kill the server join the thread themselves, hence the joinable check.
            if (listener.joinable()) listener.join();
            flsServiceDestroy(service);
            delete net;
        }
        flsSyslogFunction = flsDefaultSyslog;
        // Makes another session current first, so that the one being destroyed is not still in use
        // by this thread.
        fcmSessionCurrentSet(fcmSessionInitialGet());
        fcmSessionDestroy(session_);
    }
    // Waiting requests at the server, read under its mutex.
    size_t waiting() {
        pthread_mutex_lock(&mutex);
        size_t n = 0;
        // Counts requests, not transactions: every hash slot's chain is walked to its end.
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
        // One last check, for a condition that came true during the final sleep. The condition may
        // run many times, so it must bear repetition.
        return condition();
    }
};

// A frame built by hand: any type, any body.
inline std::string frame(uint32_t type, const std::string &body, uint32_t announced = 0xFFFFFFFFu) {
    unsigned char header[32] = {0x17, 3};
    // The default of announced means the body's real size; any other value lets the header
    // disagree with the body.
    const uint32_t length = announced != 0xFFFFFFFFu ? announced : uint32_t(body.size());
    for (int i = 0; i < 4; ++i) {
        // Type and length go out most significant byte first: type 256 becomes 00 00 01 00, its
        // third byte being 256 >> 8 = 1.
        header[4 + i] = uint8_t(type >> (24 - 8 * i));
        header[8 + i] = uint8_t(length >> (24 - 8 * i));
    }
    return std::string(reinterpret_cast<char *>(header), sizeof header) + body;
}

inline bool sendAll(int fd, const std::string &bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        // send may take only part of the bytes, so the loop resumes at the offset reached.
        // MSG_NOSIGNAL turns a closed peer into a false result instead of a SIGPIPE that would end
        // the test program.
        ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += size_t(n);
    }
    return true;
}

}  // namespace lstest

#endif
