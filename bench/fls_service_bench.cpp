// The lock service end to end: a lock and its unlock of an uncontended
// container (one round trip each) through the in-process connection and
// over TCP on loopback, with 1 and 8 client threads. Each thread has its own
// session, transaction and container. Items are lock-and-unlock pairs. The
// in-process pair again with an event monitor attached, every event on and
// a UDP socket taking the datagrams; and the switchover of one
// transaction's 10,000 container locks from one partition to another of
// the same server (items are locks).
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "fileaccess/fnm_host.h"
#include "lockserver/fls_ipls.h"
#include "messaging/fnm_msg.h"
#include "messaging/fnm_transport.h"
#include "names/fns.h"
#include "platform/fcm.h"
#include "transactions/flm.h"

namespace {

constexpr uint32_t kFd = 7;
// The partition word of every begin, lock and end. The server refuses a
// lock in a partition its transaction did not begin in (18, invalid
// transaction id), and a begin in a partition first recovers that
// partition's journals, which this benchmark has none of: 0 stands for no
// partition (65535), as in the in-process server's tests.
constexpr uint32_t kPartition = 0;
std::string gTcpHost;
std::string gBootFile;

uint16_t freeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length);
    close(fd);
    return ntohs(a.sin_port);
}

// One client thread: a session, a connection and a transaction.
class ClientThread {
public:
    ClientThread(bool inProcess, int index) {
        // One of the benchmark's threads may be the main thread: its
        // session is put back at the end.
        previous_ = fcmSessionCurrentGetFunction();
        session_ = fcmSessionCreate(fcmComponentParamEnd);
        fcmSessionCurrentSet(session_);
        conn_ = inProcess ? flmNewInProcessConn(fnmLocalHostName())
                          : flmLockClientOpen(gTcpHost.c_str(), 0);
        flmProtBeginTransArg b{};
        b.head[1] = kPartition;
        b.head[2] = kFd;
        b.text1 = const_cast<char *>(gBootFile.c_str());
        b.text2 = const_cast<char *>(fnmLocalHostName());
        b.tail[1] = uint32_t(getpid());
        b.tail[2] = flmMachineType;
        flmProtBeginTransStat began{};
        if (conn_ != nullptr) conn_->begintrans(&began, &b);
        beginStatus_ = began.result;
        entry_.resource.level = flmResrcDB;
        entry_.resource.ids[0] = kFd;
        entry_.resource.ids[1] = 3;
        entry_.resource.ids[2] = uint32_t(100 + index);
        entry_.mode = flmX;
        request_.request = kPartition;
        request_.tranId = began.tranId;
        request_.count = 1;
        request_.entries = &entry_;
        ok_ = conn_ != nullptr && began.result == flmRcOK;
    }
    ~ClientThread() {
        if (conn_ != nullptr) {
            flmProtEndTransArg e{};
            uint32_t id = request_.tranId;
            e.head[0] = 1;
            e.head[3] = kPartition;
            e.count = 1;
            e.words = &id;
            flmTmStmpInfo ended{};
            conn_->endtrans(&ended, &e);
            flmLockClientClose(conn_);
        }
        fcmSessionCurrentSet(previous_);
        fcmSessionDestroy(session_);
    }
    bool ok() const { return ok_; }
    // Why the client is not ready: no connection, or the begin's status.
    std::string why() const {
        if (conn_ == nullptr) return "no connection to the lock server";
        return "the lock server refused the begin (status " + std::to_string(beginStatus_) + ")";
    }
    bool roundTrip() {
        flmStat r{};
        if (conn_->lock2(&r, &request_) != 0 || r.result != flmRcOK) return false;
        return conn_->unlock2(&r, &request_) == 0 && r.result == flmRcOK;
    }

private:
    fcmSession *previous_;
    fcmSession *session_;
    flmConnectionInfo *conn_ = nullptr;
    flmReqEntry entry_{};
    flmProtLockArg request_{};
    bool ok_ = false;
    uint32_t beginStatus_ = 0;
};

void run(benchmark::State &state, bool inProcess) {
    ClientThread client(inProcess, state.thread_index());
    if (!client.ok()) {
        const std::string why = client.why();
        state.SkipWithError(why.c_str());
        return;
    }
    for (auto _ : state) {
        if (!client.roundTrip()) {
            state.SkipWithError("lock or unlock refused");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// A monitoring application for the benchmark's length: a UDP socket that
// takes every datagram, attached over a connection of its own with every
// event on.
class Monitor {
public:
    Monitor() {
        udp_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        bind(udp_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        getsockname(udp_, reinterpret_cast<sockaddr *>(&a), &length);
        timeval slice = {0, 100000};
        setsockopt(udp_, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice);
        sink_ = std::thread([this] {
            char datagram[2048];
            while (!stop_)
                if (recv(udp_, datagram, sizeof datagram, 0) > 0) ++received_;
        });
        const size_t colon = gTcpHost.find(':');
        tcp_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        server.sin_port = htons(uint16_t(std::stoi(gTcpHost.substr(colon + 1))));
        ok_ = connect(tcp_, reinterpret_cast<sockaddr *>(&server), sizeof server) == 0 &&
              ask(1, 0, ntohs(a.sin_port)) == 0xFFFFFFFFu;
        for (uint32_t kind = 3; kind <= 7 && ok_; ++kind) ok_ = ask(kind, 1, 0) == 0xFFFFFFFFu;
    }
    ~Monitor() {
        if (ok_) ask(2, 0, 0);
        close(tcp_);
        stop_ = true;
        sink_.join();
        close(udp_);
    }
    bool ok() const { return ok_; }
    uint64_t received() const { return received_; }

private:
    uint32_t ask(uint32_t kind, uint32_t value, uint16_t port) {
        CFlsEvmnRequest q{};
        q.kind = kind;
        std::snprintf(q.host, sizeof q.host, "127.0.0.1");
        q.port = port;
        q.words[0] = value;
        CFlsEvmnResult r{};
        fnmDizSocket s(tcp_);
        if (fnmServerCall(s, fnmDizMsgLsEventsMonitor, &q, fnmDizMsgLsEventsMonitorResult, &r) != 0)
            return 0;
        return r.result;
    }
    int udp_ = -1, tcp_ = -1;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> received_{0};
    std::thread sink_;
};

void BM_LockUnlockInProcess(benchmark::State &state) { run(state, true); }

void BM_LockUnlockInProcessMonitored(benchmark::State &state) {
    Monitor monitor;
    if (!monitor.ok()) {
        state.SkipWithError("the monitor could not attach");
        return;
    }
    run(state, true);
    state.counters["datagrams"] = double(monitor.received());
}

// 10,000 container locks of one transaction handed from partition 1 to
// partition 2 of this server and back, one switchover per iteration.
void BM_Switchover10000(benchmark::State &state) {
    constexpr int kLocks = 10000;
    fcmSession *previous = fcmSessionCurrentGetFunction();
    fcmSession *session = fcmSessionCreate(fcmComponentParamEnd);
    fcmSessionCurrentSet(session);
    flmConnectionInfo *c = flmNewInProcessConn(fnmLocalHostName());
    flmProtBeginTransArg b{};
    b.head[2] = kFd;
    b.text1 = const_cast<char *>(gBootFile.c_str());
    b.text2 = const_cast<char *>(fnmLocalHostName());
    b.tail[1] = uint32_t(getpid());
    b.tail[2] = flmMachineType;
    flmProtBeginTransStat began{};
    for (uint32_t p : {1u, 2u}) {
        b.head[1] = p;
        c->norecoverfd(&began, &b);  // nothing to recover
    }
    b.head[1] = 1;
    c->begintrans(&began, &b);
    std::vector<flmReqEntry> entries(flmBatchSize);
    flmProtLockArg lock{};
    lock.request = 1;
    lock.tranId = began.tranId;
    bool ok = began.result == flmRcOK;
    for (int at = 0; at < kLocks && ok; at += flmBatchSize) {
        for (int i = 0; i < flmBatchSize; ++i) {
            flmReqEntry &e = entries[size_t(i)];
            e = flmReqEntry{};
            e.resource.level = flmResrcDB;
            e.resource.ids[0] = kFd;
            e.resource.ids[1] = 4;
            e.resource.ids[2] = uint32_t(at + i);
            e.mode = flmS;
        }
        lock.count = flmBatchSize;
        lock.entries = entries.data();
        flmStat r{};
        ok = c->lock2(&r, &lock) == 0 && r.result == flmRcOK;
    }
    if (!ok) state.SkipWithError("the locks were not granted");
    uint32_t from = 1, to = 2;
    for (auto _ : state) {
        if (!ok) break;
        flmReplicaDesc image = {4, to};
        flmStartResyncArg start{};
        start.word1 = kFd;
        start.word2 = from;
        start.text = const_cast<char *>(gTcpHost.c_str());
        start.count = 1;
        start.pairs = &image;
        flmStat r{};
        if (c->startresync(&r, &start) != 0 || r.result != flmRcOK) {
            state.SkipWithError("the switchover failed");
            break;
        }
        std::swap(from, to);
    }
    state.SetItemsProcessed(state.iterations() * kLocks);
    flmProtEndTransArg e{};
    uint32_t id = began.tranId;
    e.head[0] = 1;
    e.count = 1;
    e.words = &id;
    flmTmStmpInfo ended{};
    for (uint32_t p : {1u, 2u}) {
        e.head[3] = p;
        c->endtrans(&ended, &e);
    }
    flmLockClientClose(c);
    fcmSessionCurrentSet(previous);
    fcmSessionDestroy(session);
}
void BM_LockUnlockTcpLoopback(benchmark::State &state) { run(state, false); }

BENCHMARK(BM_LockUnlockInProcess)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_LockUnlockTcpLoopback)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_LockUnlockInProcessMonitored)->Threads(1)->UseRealTime();
BENCHMARK(BM_Switchover10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    flmProcessInit();
    fnsProcessInit();
    char spool[] = "/tmp/fvlsbench-XXXXXX";
    if (mkdtemp(spool) == nullptr) return 1;
    const uint16_t port = freeLoopbackPort();
    const std::string boot = std::string(spool) + "/bench.boot";
    gBootFile = boot;
    const std::string lockHost = std::string(fnmLocalHostName()) + ":" + std::to_string(port);
    gTcpHost = "127.0.0.1:" + std::to_string(port);
    flmIPLSSetSpoolDirectory(spool);
    int status = 1;
    if (fnsSetFdInfo(lockHost.c_str(), "dbh", "/dbs/sys.FDB", "jh", "/j", kFd, 8192,
                     boot.c_str()) == 0 &&
        flmStartInternalLS(boot.c_str(), nullptr) == 1) {
        const unsigned failed = fvbench::runBenchmarks();
        flmStopInternalLS(0, 1);
        status = failed == 0 ? 0 : 1;
    } else {
        std::fprintf(stderr, "the lock server did not start\n");
    }
    benchmark::Shutdown();
    std::string cleanup = std::string("rm -rf ") + spool;
    if (std::system(cleanup.c_str()) != 0) status = 1;
    return status;
}
