// The lock service end to end: a lock and its unlock of an uncontended
// container (one round trip each) through the in-process connection and
// over TCP on loopback, with 1 and 8 client threads. Each thread has its own
// session, transaction and container. Items are lock-and-unlock pairs.
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "fileaccess/fnm_host.h"
#include "lockserver/fls_ipls.h"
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

void BM_LockUnlockInProcess(benchmark::State &state) { run(state, true); }
void BM_LockUnlockTcpLoopback(benchmark::State &state) { run(state, false); }

BENCHMARK(BM_LockUnlockInProcess)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_LockUnlockTcpLoopback)->Threads(1)->Threads(8)->UseRealTime();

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
