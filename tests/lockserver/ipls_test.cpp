// The plug-in as the kernel uses it: loaded with dlopen, started from a
// boot file naming this host and a loopback port, serving this process
// in-process and a second process over TCP; the refusals of start, a
// remote kill, and stop with retries.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "error_recorder.h"
#include "fileaccess/fnm_host.h"
#include "fvtest.h"
#include "ipls_server.h"
#include "lock_peer.h"
#include "names/fns.h"
#include "platform/fcm.h"
#include "transactions/flm.h"
#include "transactions/flm_conn.h"

namespace {

using Clock = std::chrono::steady_clock;
const uint32_t kFd = 7;

// The plug-in, loaded once for the whole run and never unloaded: the
// sessions' caches keep its connections.
struct Plugin {
    void *handle = nullptr;
    int (*start)(const char *, void (*)(void)) = nullptr;
    int (*stop)(int, int) = nullptr;
    flmLocalConnFunc factory = nullptr;
    void (*setSpool)(const char *) = nullptr;
    pthread_t (*listenerThread)(void) = nullptr;

    Plugin() {
        handle = dlopen(FV_IPLS_PATH, RTLD_NOW);
        if (handle == nullptr) return;
        start = reinterpret_cast<decltype(start)>(dlsym(handle, "flmStartInternalLS"));
        stop = reinterpret_cast<decltype(stop)>(dlsym(handle, "flmStopInternalLS"));
        factory = reinterpret_cast<flmLocalConnFunc>(dlsym(handle, "flmNewInProcessConn"));
        setSpool = reinterpret_cast<decltype(setSpool)>(dlsym(handle, "flmIPLSSetSpoolDirectory"));
        listenerThread = reinterpret_cast<decltype(listenerThread)>(
            dlsym(handle, "flmListenerThread"));
    }
};
Plugin &plugin() {
    static Plugin p;
    return p;
}

using fvtest::ThreadSession;

flmReqEntry container(uint32_t c, uint32_t mode) {
    flmReqEntry e{};
    e.resource.level = flmResrcDB;
    e.resource.ids[0] = kFd;
    e.resource.ids[1] = 3;
    e.resource.ids[2] = c;
    e.mode = mode;
    return e;
}

// A transaction of the calling session at the lock server named host.
struct Transaction {
    flmConnResult begun{};
    explicit Transaction(const std::string &host) {
        flmBeginTransLFDArg a{};
        a.lfdId = 0;
        a.fdId = kFd;
        fv_strcpyn(a.fdName, "/dbs/fed.boot", int(sizeof a.fdName));
        fv_strcpyn(a.lockHost, host.c_str(), int(sizeof a.lockHost));
        begun = flmBeginTransLFD(&a);
    }
    ~Transaction() {
        if (!ended) flmTermConn(begun.conn);
    }
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    bool ended = false;
    int status() const { return begun.status; }
    int lock(flmReqEntry e, uint32_t wait = 0) {
        alignas(flmLockArg) unsigned char storage[sizeof(flmLockArg) + sizeof(flmReqEntry)];
        flmLockArg *a = reinterpret_cast<flmLockArg *>(storage);
        a->tranId = begun.tranId;
        a->wait = wait;
        a->count = 1;
        a->entries[0] = e;
        return flmLock(a, begun.conn);
    }
    int unlock(flmReqEntry e) {
        alignas(flmLockArg) unsigned char storage[sizeof(flmLockArg) + sizeof(flmReqEntry)];
        flmLockArg *a = reinterpret_cast<flmLockArg *>(storage);
        a->tranId = begun.tranId;
        a->wait = 0;
        a->count = 1;
        a->entries[0] = e;
        return flmUnLock(a, begun.conn);
    }
    int end() {
        alignas(flmEndTransArg) unsigned char storage[sizeof(flmEndTransArg) + sizeof(uint32_t)];
        flmEndTransArg *a = reinterpret_cast<flmEndTransArg *>(storage);
        a->kind = 0;
        a->mode = 0;
        a->partition = 0;
        a->count = 1;
        a->ids[0] = begun.tranId;
        ended = true;  // the handle ends with the transaction
        return int(flmEndTrans(a, begun.conn).result);
    }
};

// A byte between the processes, with a bounded wait.
bool sendByte(int fd, char c) { return write(fd, &c, 1) == 1; }
char receiveByte(int fd, int ms = 20000) {
    pollfd p = {fd, POLLIN, 0};
    char c = 0;
    if (poll(&p, 1, ms) == 1 && read(fd, &c, 1) == 1) return c;
    return 0;
}

// A record of size bytes from the other process, with a bounded wait: a
// child that fails before it reports is seen as a failure, not a hang.
bool receiveRecord(int fd, void *to, size_t size, int ms = 60000) {
    char *at = static_cast<char *>(to);
    for (size_t got = 0; got < size;) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, ms) != 1) return false;
        const ssize_t n = read(fd, at + got, size - got);
        if (n <= 0) return false;
        got += size_t(n);
    }
    return true;
}

class InProcessServer : public ::testing::Test {
protected:
    fvtest::TempDir dir;
    uint16_t port = 0;
    std::string boot;
    std::string self;  // this host: the in-process door
    std::string tcp;   // loopback with the port: the TCP door
    bool started = false;

    void SetUp() override {
        ASSERT_NE(plugin().handle, nullptr) << dlerror();
        ASSERT_NE(plugin().start, nullptr);
        flmProcessInit();
        fnsProcessInit();
        plugin().setSpool(dir.path().c_str());
        port = fvtest::freeLoopbackPort();
        self = fnmLocalHostName();
        tcp = "127.0.0.1:" + std::to_string(port);
        boot = writeBoot(self + ":" + std::to_string(port));
    }
    void TearDown() override {
        if (started) {
            EXPECT_EQ(plugin().stop(0, 1), 1);
        }
        flmNukeConnForce(self.c_str());
        plugin().setSpool(nullptr);
    }
    std::string writeBoot(const std::string &lockHost) {
        std::string path = dir.file("fed" + std::to_string(port) + ".boot");
        unlink(path.c_str());
        EXPECT_EQ(fnsSetFdInfo(lockHost.c_str(), "dbh", "/dbs/sys.FDB", "jh", "/j", kFd, 8192,
                               path.c_str()),
                  0);
        return path;
    }
    void startServer() {
        ASSERT_EQ(plugin().start(boot.c_str(), nullptr), 1);
        started = true;
        ASSERT_EQ(flmLocalConnFunction, plugin().factory);
    }
    // Runs a test of OtherClient in a new process, reaching the server over
    // TCP and this process through the pipes' ends given (toChild -1: none).
    std::future<fvtest::ChildResult> otherClient(const std::string &test, int toChild,
                                                 int fromChild,
                                                 std::vector<std::string> settings = {}) {
        settings.push_back("FVTEST_IPLS_TCP=" + tcp);
        settings.push_back("FVTEST_IPLS_FROM=" + std::to_string(fromChild));
        if (toChild >= 0) settings.push_back("FVTEST_IPLS_TO=" + std::to_string(toChild));
        return std::async(std::launch::async, [test = "OtherClient." + test, settings] {
            return fvtest::runTestInNewProcess(test, settings);
        });
    }
};

// The other process of the tests of two processes, started as a new one
// by runTestInNewProcess: the server's host over TCP and the pipes' ends
// come in its environment.
class OtherClient : public ::testing::Test {
protected:
    void SetUp() override {
        flmProcessInit();
        fnsProcessInit();
    }
    static std::string setting(const char *name) {
        const char *value = getenv(name);
        return value != nullptr ? value : "";
    }
    static int pipeEnd(const char *name) { return std::atoi(setting(name).c_str()); }
};

// A session of its own reaching the server over TCP only: the parent's
// lock refuses it, a lock of its own is granted, then it queues behind the
// parent's lock until that goes. Exit status: the step that failed.
FVTEST_CHILD_F(OtherClient, HoldsOneLockAndQueuesBehindTheOther, fvtest::kChildTestVariable) {
    const int toChild = pipeEnd("FVTEST_IPLS_TO"), fromChild = pipeEnd("FVTEST_IPLS_FROM");
    ThreadSession session;
    flmLocalConnFunction = nullptr;
    Transaction theirs(setting("FVTEST_IPLS_TCP"));
    if (theirs.status() != flmRcOK) _exit(10);
    if (theirs.lock(container(1, flmS)) != flmRcCannotGrant) _exit(11);
    if (theirs.lock(container(2, flmX)) != flmRcOK) _exit(12);
    sendByte(fromChild, 'L');
    if (theirs.lock(container(1, flmS), flmWaitForever) != flmRcOK) _exit(13);
    sendByte(fromChild, 'G');
    if (receiveByte(toChild) != 'E') _exit(14);
    _exit(theirs.end() == flmRcOK ? 0 : 15);
}

TEST_F(InProcessServer, ThisProcessInProcessAndAnotherOverTcpSeeEachOthersLocks) {
    startServer();
    Transaction mine(self);
    ASSERT_EQ(mine.status(), flmRcOK);
    ASSERT_EQ(mine.lock(container(1, flmX)), flmRcOK);

    int toChild[2], fromChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    // The other process is a new one (the server's threads run in this one).
    auto child = otherClient("HoldsOneLockAndQueuesBehindTheOther", toChild[0], fromChild[1]);
    ASSERT_EQ(receiveByte(fromChild[0]), 'L');
    EXPECT_EQ(mine.lock(container(2, flmS)), flmRcCannotGrant) << "the other process's lock";
    // The child is queued at the server; the release grants it.
    flmLockStatArg none{};
    auto until = Clock::now() + std::chrono::seconds(10);
    while (flmGetWaiters(&none, mine.begun.conn)->count == 0 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(flmGetWaiters(&none, mine.begun.conn)->count, 1u);
    ASSERT_EQ(mine.unlock(container(1, flmX)), flmRcOK);
    EXPECT_EQ(receiveByte(fromChild[0]), 'G');
    EXPECT_EQ(mine.lock(container(1, flmX)), flmRcCannotGrant);
    sendByte(toChild[1], 'E');
    fvtest::ChildResult r = child.get();
    EXPECT_TRUE(r.exited && r.exitStatus == 0) << "child " << fvtest::describeChildEnd(r) << "\n"
                                               << r.out << r.err;
    EXPECT_EQ(mine.lock(container(1, flmX)), flmRcOK);
    EXPECT_EQ(mine.end(), flmRcOK);
    for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) close(fd);
}

pthread_t gHookThread;
int gHookSession = 0;
void listenerHook() {
    gHookThread = pthread_self();
    gHookSession = fcmSessionCurrentGetFunction() != nullptr;
}

TEST_F(InProcessServer, TheHookRunsInTheListenerWithItsSession) {
    ASSERT_EQ(plugin().start(boot.c_str(), listenerHook), 1);
    started = true;
    EXPECT_TRUE(pthread_equal(plugin().listenerThread(), gHookThread));
    EXPECT_FALSE(pthread_equal(gHookThread, pthread_self()));
    EXPECT_EQ(gHookSession, 1);
    EXPECT_EQ(plugin().start(boot.c_str(), nullptr), 1) << "a second start changes nothing";
    EXPECT_EQ(plugin().stop(0, 0), 1);
    started = false;
    EXPECT_EQ(plugin().listenerThread(), pthread_t(0));
    EXPECT_EQ(plugin().stop(0, 0), 1) << "nothing to stop";
}

TEST_F(InProcessServer, AnInProcessWaitRunsOutAfterItsSecondsAndLeavesNoWaiter) {
    fvtest::FakeClock clock;
    startServer();
    Transaction holder(self);
    ASSERT_EQ(holder.lock(container(1, flmX)), flmRcOK);
    auto waiter = std::async(std::launch::async, [&] {
        ThreadSession session;
        Transaction t(self);
        int rc = t.lock(container(1, flmS), 5);
        t.end();
        return rc;
    });
    flmLockStatArg none{};
    auto until = Clock::now() + std::chrono::seconds(10);
    while (flmGetWaiters(&none, holder.begun.conn)->count == 0 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(flmGetWaiters(&none, holder.begun.conn)->count, 1u);
    clock.advance(4);
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(1500)), std::future_status::timeout);
    clock.advance(1);
    ASSERT_EQ(waiter.wait_for(std::chrono::milliseconds(3000)), std::future_status::ready);
    EXPECT_EQ(waiter.get(), flmRcCannotGrant);
    EXPECT_EQ(flmGetWaiters(&none, holder.begun.conn)->count, 0u);
    EXPECT_EQ(holder.end(), flmRcOK);
}

TEST_F(InProcessServer, StopWakesAnInProcessWaiterWithACommunicationFailure) {
    startServer();
    Transaction holder(self);
    ASSERT_EQ(holder.lock(container(1, flmX)), flmRcOK);
    auto waiter = std::async(std::launch::async, [&] {
        ThreadSession session;
        Transaction t(self);
        return t.lock(container(1, flmS), flmWaitForever);
    });
    flmLockStatArg none{};
    auto until = Clock::now() + std::chrono::seconds(10);
    while (flmGetWaiters(&none, holder.begun.conn)->count == 0 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(plugin().stop(0, 1), 1);
    started = false;
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(waiter.get(), flmRcCommErr);
    // The stopped server's connections answer 14 and touch nothing.
    EXPECT_EQ(holder.lock(container(2, flmX)), flmRcCommErr);
}

TEST_F(InProcessServer, InProcessRepliesAreTheCallersOwnCopies) {
    startServer();
    Transaction t(self);
    ASSERT_EQ(t.status(), flmRcOK);
    ASSERT_EQ(t.lock(container(1, flmS)), flmRcOK);
    // Each answer is released by the lock client before the next and at
    // session end: answers pointing into server memory would be freed there.
    flmLockStatArg all{};
    all.words[3] = 50;
    for (int round = 0; round < 2; ++round) {
        flmLockStat *stat = flmGetLockStat(&all, t.begun.conn);
        ASSERT_EQ(stat->result, uint32_t(flmRcOK));
        ASSERT_EQ(stat->count, 3u);
        EXPECT_STREQ(stat->entries[0].text1, "fed.boot");
        flmRsrcOwnersArg mine = {t.begun.tranId};
        flmRsrcOwnerLst *info = flmGetTransInfo(&mine, t.begun.conn);
        ASSERT_EQ(info->count, 1u);
        EXPECT_STREQ(info->entries[0].text12, self.c_str());
    }
    alignas(flmLockArg) unsigned char storage[sizeof(flmLockArg) + sizeof(flmReqEntry)];
    flmLockArg *reserve = reinterpret_cast<flmLockArg *>(storage);
    reserve->tranId = t.begun.tranId;
    reserve->wait = 0;
    reserve->count = 1;
    reserve->entries[0] = container(5, flmS);
    ASSERT_EQ(flmReserve(reserve, t.begun.conn), flmRcOK);
    flmRsvOwnersArg owners{};
    owners.resource = container(5, flmS).resource;
    owners.wanted = 10;
    flmRsvOwners *listed = flmGetRsvOwners(&owners, t.begun.conn);
    ASSERT_EQ(listed->count, 1u);
    EXPECT_EQ(listed->userIds[0], uint32_t(getuid()));
    ASSERT_EQ(flmRelease(reserve, t.begun.conn), flmRcOK);
    flmServerIDStat id{};
    ASSERT_EQ(flmServerID(&id, t.begun.conn), flmRcOK);
    EXPECT_EQ(id.machine >> 16 & 0xFF, 1u) << "in process";
    EXPECT_STREQ(id.version, "6.1.0        ");
    flmFreeServerID(&id);
    EXPECT_EQ(t.end(), flmRcOK);
}

TEST_F(InProcessServer, ViewRequestsReachTheServersViewTableThroughBothDoors) {
    startServer();
    Transaction t(self);
    ASSERT_EQ(t.status(), flmRcOK);
    fvpAPDesc aps[2] = {{2, fvpAPUp, fvpSynced, fvpSynced}, {3, fvpAPUp, fvpSynced, fvpSynced}};
    fvpViewArg view{};
    view.id.fdId = kFd;
    view.id.dbId = 4;
    view.id.host = const_cast<char *>("proposer");
    view.id.pid = 77;
    view.id.sequence = 5;
    view.numAPs = 2;
    view.aps = aps;
    int status = -1;
    EXPECT_EQ(flmVpCreateFile(&view, 2, 1, t.begun.conn, &status), 0);
    EXPECT_EQ(status, flmRcOK);
    fvpGetViewRetval got = flmVpGetView(kFd, 4, 2, t.begun.conn, &status);
    EXPECT_EQ(status, flmRcOK);
    EXPECT_EQ(got.status, 0u);
    EXPECT_EQ(got.view.id.sequence, 5u);
    EXPECT_STREQ(got.view.id.host, "proposer");
    ASSERT_EQ(got.view.numAPs, 2u);
    EXPECT_EQ(got.view.aps[1].lfdId, 3u);
    fvpDtorArg(&got.view);  // the caller's own copy
    EXPECT_EQ(flmVpCheckViewId(&view.id, 2, t.begun.conn, &status), fvpCheckViewIdSame);

    // The same table answers over TCP.
    flmConnectionInfo *c = flmLockClientOpen(tcp.c_str(), 0);
    ASSERT_NE(c, nullptr);
    flmVpGetViewRequest q = {kFd, 4, 2};
    flmVpGetViewRetval reply{};
    ASSERT_EQ(c->vpgetview(&reply, &q), 0);
    EXPECT_EQ(reply.answer, 0u);
    EXPECT_EQ(reply.view.id.sequence, 5u);
    fvpDtorArg(&reply.view);
    flmVpGetViewRequest unknown = {kFd, 9, 2};
    ASSERT_EQ(c->vpgetview(&reply, &unknown), 0);
    EXPECT_EQ(reply.answer, 1u);
    EXPECT_EQ(reply.view.numAPs, 0u);
    fvpDtorArg(&reply.view);
    flmLockClientClose(c);
    EXPECT_EQ(t.end(), flmRcOK);
}

TEST_F(InProcessServer, ABootFileNamingAnotherHostIsRefused) {
    fvtest::ErrorRecorder errors;
    flmLocalConnFunc before = flmLocalConnFunction;
    EXPECT_EQ(plugin().start(writeBoot("192.0.2.1:" + std::to_string(port)).c_str(), nullptr), 0);
    EXPECT_TRUE(errors.saw(3907));
    EXPECT_EQ(flmLocalConnFunction, before);
    errors.clear();
    EXPECT_EQ(plugin().start(dir.file("absent.boot").c_str(), nullptr), 0);
    EXPECT_TRUE(errors.saw(3908));
    EXPECT_EQ(flmLocalConnFunction, before);
}

TEST_F(InProcessServer, AServerAnsweringHereIsNotStartedOver) {
    fvtest::LockServerPeer peer;
    fvtest::ErrorRecorder errors;
    EXPECT_EQ(plugin().start(writeBoot(self + ":" + std::to_string(peer.port())).c_str(), nullptr),
              0);
    EXPECT_TRUE(errors.saw(3900));
    EXPECT_NE(flmLocalConnFunction, plugin().factory);
}

TEST_F(InProcessServer, ATakenPortFailsTheStart) {
    int blocker = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    fvtest::ErrorRecorder errors;
    EXPECT_EQ(plugin().start(boot.c_str(), nullptr), 0);
    ASSERT_TRUE(errors.saw(3909));
    bool text = false;
    for (const auto &e : errors.entries())
        text |= e.number == 3909 && e.text.find("Couldn't open port") != std::string::npos &&
                e.text.find("-10") != std::string::npos;
    EXPECT_TRUE(text);
    EXPECT_NE(flmLocalConnFunction, plugin().factory);
    close(blocker);
    // Nothing of the failed start stays: the next one succeeds.
    startServer();
}

TEST_F(InProcessServer, ARemoteKillIsRefusedAndStopIsTheOnlyWay) {
    startServer();
    flmConnectionInfo *c = flmLockClientOpen(tcp.c_str(), 0);
    ASSERT_NE(c, nullptr);
    flmProt_kill_ls_arg force = {0xFFFFFFFFu};
    flmStat r{};
    ASSERT_EQ(c->killls(&r, &force), 0);
    EXPECT_EQ(r.result, uint32_t(flmRcIPLS));
    flmLockClientClose(c);
    EXPECT_EQ(fvCheckLS(tcp.c_str()), 1) << "still serving";
}

// What a client process tells its parent once its locks are held.
struct ClientTold {
    pid_t pid;
    uint32_t tid;
};

// A client over TCP that takes read locks on COUNT containers from FIRST
// and, with UPDATES=1, the exclusive locks that guard changes (containers
// 9000 and 9001), tells its process and transaction, then waits for the
// parent to kill it. Exit status: the step that failed.
FVTEST_CHILD_F(OtherClient, HoldsReadLocksAndMaybeChangesThenWaitsToBeKilled,
               fvtest::kChildTestVariable) {
    const int fromChild = pipeEnd("FVTEST_IPLS_FROM");
    const uint32_t first = uint32_t(pipeEnd("FVTEST_IPLS_FIRST")),
                   count = uint32_t(pipeEnd("FVTEST_IPLS_COUNT"));
    const bool updates = setting("FVTEST_IPLS_UPDATES") == "1";
    ThreadSession session;
    flmLocalConnFunction = nullptr;
    Transaction theirs(setting("FVTEST_IPLS_TCP"));
    if (theirs.status() != flmRcOK) _exit(10);
    for (uint32_t c = first; c < first + count; ++c)
        if (theirs.lock(container(c, flmS)) != flmRcOK) _exit(11);
    if (updates && (theirs.lock(container(9000, flmX)) != flmRcOK ||
                    theirs.lock(container(9001, flmX)) != flmRcOK))
        _exit(12);
    ClientTold told = {getpid(), theirs.begun.tranId};
    if (write(fromChild, &told, sizeof told) != ssize_t(sizeof told)) _exit(13);
    for (;;) pause();
}

// A client over a connection of its own that it closes after taking a
// read lock on container 7000 while its process lives on; told to return
// ('R'), it opens a connection again, locks container 7001 in the same
// transaction and ends it. Exit status: the step that failed.
FVTEST_CHILD_F(OtherClient, LeavesItsConnectionAndReturnsToItsTransaction,
               fvtest::kChildTestVariable) {
    const int toChild = pipeEnd("FVTEST_IPLS_TO"), fromChild = pipeEnd("FVTEST_IPLS_FROM");
    const std::string tcp = setting("FVTEST_IPLS_TCP");
    ThreadSession session;
    flmConnectionInfo *first = flmLockClientOpen(tcp.c_str(), 0);
    if (first == nullptr) _exit(10);
    flmProtBeginTransArg b{};
    b.head[2] = kFd;
    b.text1 = const_cast<char *>("/dbs/fed.boot");
    b.text2 = const_cast<char *>(fnmLocalHostName());
    b.tail[0] = 100;
    b.tail[1] = uint32_t(getpid());
    b.tail[2] = flmMachineType;
    flmProtBeginTransStat begun{};
    if (first->begintrans(&begun, &b) != 0 || begun.result != flmRcOK) _exit(11);
    flmReqEntry e = container(7000, flmS);
    flmProtLockArg a{};
    a.tranId = begun.tranId;
    a.userId = 100;
    a.count = 1;
    a.entries = &e;
    flmStat r{};
    if (first->lock2(&r, &a) != 0 || r.result != flmRcOK) _exit(12);
    flmLockClientClose(first);
    sendByte(fromChild, 'D');
    if (receiveByte(toChild) != 'R') _exit(13);
    flmConnectionInfo *again = flmLockClientOpen(tcp.c_str(), 0);
    if (again == nullptr) _exit(14);
    e = container(7001, flmS);
    if (again->lock2(&r, &a) != 0 || r.result != flmRcOK) _exit(15);
    uint32_t tid = begun.tranId;
    flmProtEndTransArg end{};
    end.head[0] = 1;
    end.count = 1;
    end.words = &tid;
    flmTmStmpInfo ended{};
    if (again->endtrans(&ended, &end) != 0 || ended.result != flmRcOK) _exit(16);
    flmLockClientClose(again);
    _exit(0);
}

// A client over TCP whose transaction is open while the parent tries to
// stop the server: begun ('B'), it ends it when told ('E'), says so ('D')
// and exits once the parent is done with it. Exit status: the step that
// failed.
FVTEST_CHILD_F(OtherClient, HoldsATransactionUntilTold, fvtest::kChildTestVariable) {
    const int toChild = pipeEnd("FVTEST_IPLS_TO"), fromChild = pipeEnd("FVTEST_IPLS_FROM");
    ThreadSession session;
    flmLocalConnFunction = nullptr;
    Transaction theirs(setting("FVTEST_IPLS_TCP"));
    if (theirs.status() != flmRcOK) _exit(10);
    sendByte(fromChild, 'B');
    if (receiveByte(toChild) != 'E') _exit(11);
    if (theirs.end() != flmRcOK) _exit(12);
    sendByte(fromChild, 'D');
    receiveByte(toChild);
    _exit(0);
}

// A client process that dies: what it only read goes at once, what guards
// its changes stays for the recovery of its journal (the server cannot
// undo them), and a transaction that only read ends. The server notices
// the death when the connection goes, or soon after when the process had
// not yet been reaped.
TEST_F(InProcessServer, ADeadClientProcessKeepsOnlyWhatGuardsItsChanges) {
    startServer();
    const uint32_t kLocks = 1000;
    int fromChild[2];
    ASSERT_EQ(pipe(fromChild), 0);
    auto client = [&](uint32_t first, bool updates) {
        return otherClient("HoldsReadLocksAndMaybeChangesThenWaitsToBeKilled", -1, fromChild[1],
                           {"FVTEST_IPLS_FIRST=" + std::to_string(first),
                            "FVTEST_IPLS_COUNT=" + std::to_string(kLocks),
                            std::string("FVTEST_IPLS_UPDATES=") + (updates ? "1" : "0")});
    };
    auto reader = client(1000, false);
    ClientTold readerTold{}, updaterTold{};
    ASSERT_TRUE(receiveRecord(fromChild[0], &readerTold, sizeof readerTold));
    auto updater = client(3000, true);
    ASSERT_TRUE(receiveRecord(fromChild[0], &updaterTold, sizeof updaterTold));

    Transaction mine(self);
    ASSERT_EQ(mine.status(), flmRcOK);
    ASSERT_EQ(mine.lock(container(1000, flmX)), flmRcCannotGrant);
    kill(readerTold.pid, SIGKILL);
    kill(updaterTold.pid, SIGKILL);
    EXPECT_TRUE(reader.get().signaled);
    EXPECT_TRUE(updater.get().signaled);

    // Both deaths seen: the reader's transaction gone, the updater's share
    // given back.
    auto until = Clock::now() + std::chrono::seconds(10);
    while ((flmProbeTrans(readerTold.tid, mine.begun.conn) != flmRcInvTransId ||
            mine.lock(container(3000, flmX)) != flmRcOK) &&
           Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    uint32_t free = 0;
    for (uint32_t first : {1000u, 3000u})
        for (uint32_t c = first; c < first + kLocks; ++c)
            free += mine.lock(container(c, flmX)) == flmRcOK;
    EXPECT_EQ(free, 2 * kLocks) << "a dead client's read locks stayed";
    EXPECT_EQ(mine.lock(container(9000, flmX)), flmRcCannotGrant)
        << "a dead client's change lost its guard";
    EXPECT_EQ(flmProbeTrans(readerTold.tid, mine.begun.conn), flmRcInvTransId);
    EXPECT_EQ(flmProbeTrans(updaterTold.tid, mine.begun.conn), flmRcOK);
    EXPECT_EQ(mine.end(), flmRcOK);
    for (int fd : fromChild) close(fd);
}

// A client whose connection goes while its process lives keeps its
// transaction: it opens a connection again and carries on.
TEST_F(InProcessServer, AClientWhoseConnectionGoesKeepsItsTransactionForItsReturn) {
    startServer();
    int toChild[2], fromChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    auto child = otherClient("LeavesItsConnectionAndReturnsToItsTransaction", toChild[0], fromChild[1]);
    ASSERT_EQ(receiveByte(fromChild[0]), 'D');
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // past a look at its process
    Transaction mine(self);
    ASSERT_EQ(mine.status(), flmRcOK);
    EXPECT_EQ(mine.lock(container(7000, flmX)), flmRcCannotGrant) << "kept while its process lives";
    sendByte(toChild[1], 'R');
    fvtest::ChildResult r = child.get();
    EXPECT_TRUE(r.exited && r.exitStatus == 0) << r.exitStatus << r.err;
    EXPECT_EQ(mine.lock(container(7000, flmX)), flmRcOK);
    EXPECT_EQ(mine.end(), flmRcOK);
    for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) close(fd);
}

TEST_F(InProcessServer, StopWaitsOutAnotherProcessesTransactionThenStops) {
    fvtest::FakeClock clock;
    startServer();
    int toChild[2], fromChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    auto child = otherClient("HoldsATransactionUntilTold", toChild[0], fromChild[1]);
    ASSERT_EQ(receiveByte(fromChild[0]), 'B');
    EXPECT_EQ(plugin().stop(3, 0), 0);
    EXPECT_EQ(clock.sleeps(), (std::vector<unsigned>{1, 1, 1})) << "four attempts, a second apart";
    EXPECT_EQ(flmLocalConnFunction, plugin().factory) << "still running";
    Transaction refused(self);
    EXPECT_EQ(refused.status(), flmRcShuttingDown);
    sendByte(toChild[1], 'E');
    ASSERT_EQ(receiveByte(fromChild[0]), 'D');
    EXPECT_EQ(plugin().stop(3, 0), 1);
    started = false;
    EXPECT_NE(flmLocalConnFunction, plugin().factory);
    sendByte(toChild[1], 'X');
    fvtest::ChildResult r = child.get();
    EXPECT_TRUE(r.exited && r.exitStatus == 0) << r.exitStatus << r.err;
    // Once the child (which inherited the listening socket) is gone too.
    EXPECT_EQ(fvCheckLS(tcp.c_str()), 0);
    for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) close(fd);
}

}  // namespace
