// Lock-server connections over TCP against a scripted lock server on
// loopback: the handshake and its check word, the connection cache, broken
// connections, the RPC time-out around waiting locks, unreachable hosts,
// and the no-op connection of a process that is its own lock server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fileaccess/fnm_host.h"
#include "fileaccess/fnm_rpc.h"
#include "lock_fixture.h"
#include "lock_peer.h"
#include "messaging/fnm_transport.h"
#include "wire_bytes.h"

namespace {

using fvtest::defaultLockAnswer;
using fvtest::LockAction;

// Each test calls the lock client from the test thread and then checks return codes, handle and
// statistics counters, reported errors and the message types the peer recorded. An answer function
// installed on the peer decides, per message, what is put in the reply and whether it is sent or
// the connection closed; messages a test does not care about go to defaultLockAnswer. Connections
// and the RPC time-out outlive a single call, so tests release their handles and the fixture sets
// the time-out afresh each time. The wire test does without the peer and compares raw bytes on a
// plain socket, while the last fixture replaces the connection function and needs no server at
// all.
class LockConnections : public LockSession {
protected:
    void SetUp() override {
        LockSession::SetUp();
        // The expected values in the time-out test build on this 25, and the unreachable-host test
        // lowers it to 1, so it is set again before each test.
        fnmSetRpcTimeout(25);
    }
    void TearDown() override {
        // Removes the hook that the time-out test installs, even when that test stopped early at a
        // failed assertion.
        fnmDizSetReceiveTimeout(nullptr);
        LockSession::TearDown();
    }
    const char *host() const { return peer.host().c_str(); }
    size_t callsOf(uint32_t type) {
        size_t n = 0;
        for (uint32_t t : peer.calls().types()) n += t == type;
        return n;
    }

    // As a fixture member the peer exists before SetUp and is destroyed only after TearDown, so it
    // still answers while the session is being taken down.
    fvtest::LockServerPeer peer;
};

// A port on loopback where nobody listens.
uint16_t closedPort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is 0, so the kernel picks a free one and getsockname reads it back.
    // As listen is never called and the socket is closed, a connect to that port is refused.
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

TEST_F(LockConnections, HandshakeAcceptsTheServersLevelAndConnectionsAreShared) {
    std::vector<uint32_t> initWords;
    peer.setAnswer([&](uint32_t t, const void *q, void *r) {
        if (t == fnmDizMsgLsInitConn) {
            auto *a = static_cast<const flmInitConnArg *>(q);
            initWords.assign(a->words, a->words + 3);
        } else if (t == fnmDizMsgLsServerId) {
            auto *id = static_cast<flmServerIDStat *>(r);
            // Sets a bit above the low byte as well: the word is 0x10017, and the check below
            // masks it with 0xFF to get 23.
            id->machine = 23 | (1u << 16);
            id->pid = 4242;
            id->version = fv_strdup("6.1");
            id->program = fv_strdup("/opt/fv/lockserver");
            id->user = fv_strdup("fv");
        }
        // The default answer runs after the fields are filled in and supplies the action to
        // return. A test that alters a default value has to call it first instead.
        return defaultLockAnswer(t, q, r);
    });
    flmConnResult first = flmInitConn(host());
    ASSERT_EQ(first.status, 0);
    ASSERT_NE(first.conn, nullptr);
    // This pointer is borrowed from the shared connection. It stays usable after the first handle
    // is closed because the second still holds a reference, and it is not read after the last
    // close.
    flmConnectionInfo *c = flmGetConnectionInfo(first.conn);
    EXPECT_EQ(c->protocolLevel, 3);
    EXPECT_EQ(c->initialised, 1);
    EXPECT_EQ(initWords, (std::vector<uint32_t>{12, 0, 3}));

    // A second handle shares the connection; the handshake is not repeated.
    flmConnResult second = flmInitConn(host());
    ASSERT_EQ(second.status, 0);
    EXPECT_EQ(flmGetConnectionInfo(second.conn), c);
    EXPECT_EQ(c->refCount, 2);
    EXPECT_EQ(callsOf(fnmDizMsgLsInitConn), 1u);
    EXPECT_EQ(peer.connections(), 1);
    // The statistic counts successful flmInitConn calls, not handshakes: two handles were given
    // out over one exchange.
    EXPECT_EQ(stat(flmStatInit), 2u);

    flmServerIDStat id;
    ASSERT_EQ(flmServerID(&id, first.conn), 0);
    EXPECT_EQ(id.machine & 0xFF, 23u);
    EXPECT_EQ(id.pid, 4242u);
    EXPECT_STREQ(id.program, "/opt/fv/lockserver");
    flmFreeServerID(&id);
    // Freeing also clears the pointers, so the structure holds no stale strings afterwards.
    EXPECT_EQ(id.version, nullptr);

    // The last user closes the connection and takes it out of the cache.
    flmCloseConn(first.conn);
    EXPECT_EQ(c->refCount, 1);
    flmCloseConn(second.conn);
    EXPECT_EQ(openHandles(), 0);
    flmConnResult third = flmInitConn(host());
    ASSERT_EQ(third.status, 0);
    // A second accepted connection and a second handshake prove that the cache entry was gone; a
    // leftover entry would have kept both counts at 1.
    EXPECT_EQ(peer.connections(), 2);
    EXPECT_EQ(callsOf(fnmDizMsgLsInitConn), 2u);
    flmCloseConn(third.conn);
    EXPECT_TRUE(signalled().empty());
}

TEST_F(LockConnections, MismatchedCheckWordLeavesLevelZero) {
    peer.setAnswer([](uint32_t t, const void *q, void *r) {
        LockAction a = defaultLockAnswer(t, q, r);
        // Flipping the lowest bit makes the word wrong whatever the level: 0x6C6B7375 for level 3
        // would become 0x6C6B7374. The default answer must already have written the word.
        if (t == fnmDizMsgLsInitConn) static_cast<flmInitConnStat *>(r)->check ^= 1;
        if (t == fnmDizMsgLsGetOCStat) static_cast<flmTmStmpInfo *>(r)->timestamp[1] = 808;
        return a;
    });
    flmConnResult r = flmInitConn(host());
    ASSERT_EQ(r.status, 0);
    // A wrong check word does not fail the connection. The handle is usable, but calls that need a
    // higher level are turned down on the client side, which is why no server-id message reaches
    // the peer below.
    EXPECT_EQ(flmGetConnectionInfo(r.conn)->protocolLevel, 0);

    flmServerIDStat id;
    EXPECT_EQ(flmServerID(&id, r.conn), flmRcIncompatible);
    EXPECT_EQ(callsOf(fnmDizMsgLsServerId), 0u);

    // A single lock with its timestamp takes two exchanges.
    peer.calls().clear();
    flmReqEntry one = entry(3, flmC);
    uint32_t ts = 0;
    EXPECT_EQ(flmLock1(0x10001, 0, &one, r.conn, 0, nullptr, &ts), 0);
    // At level 0 the lock reply brings no timestamp, so the client asks for it with a second
    // message. The value comes from timestamp[1], set to 808 above, and both statistics go up by
    // one.
    EXPECT_EQ(peer.calls().types(),
              (std::vector<uint32_t>{fnmDizMsgLsLock2, fnmDizMsgLsGetOCStat}));
    EXPECT_EQ(ts, 808u);
    EXPECT_EQ(stat(flmStatLock), 1u);
    EXPECT_EQ(stat(flmStatGetOCStat), 1u);
    flmTermConn(r.conn);
}

TEST_F(LockConnections, HandshakeRefusedForLackOfSocketsLeavesNoHandle) {
    // The flag is held through a shared pointer so that copies of the lambda see the same value,
    // and so that the lambda can change it without being mutable. Only the first handshake is
    // refused.
    auto refused = std::make_shared<bool>(false);
    peer.setAnswer([refused](uint32_t t, const void *q, void *r) {
        if (t == fnmDizMsgLsInitConn && !*refused) {
            *refused = true;
            static_cast<flmInitConnStat *>(r)->result = flmRcNoMoreSockets;
            return LockAction::Reply;
        }
        return defaultLockAnswer(t, q, r);
    });
    flmConnResult r = flmInitConn(host());
    EXPECT_EQ(r.status, flmRcNoMoreSockets);
    EXPECT_EQ(r.conn, nullptr);
    EXPECT_EQ(openHandles(), 0);
    EXPECT_EQ(stat(flmStatInit), 0u);
    // The connection was closed and forgotten: the next one is new.
    r = flmInitConn(host());
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(peer.connections(), 2);
    flmCloseConn(r.conn);
}

TEST_F(LockConnections, AfterADisconnectExchangesFailWithoutTrafficUntilANewHandleReconnects) {
    flmConnResult held = flmInitConn(host());
    ASSERT_EQ(held.status, 0);
    peer.setAnswer([](uint32_t t, const void *q, void *r) {
        // Only the lock message breaks the connection, so the handshake and other exchanges still
        // work.
        return t == fnmDizMsgLsLock2 ? LockAction::Close : defaultLockAnswer(t, q, r);
    });
    LockRequest r = LockRequest::of(1);
    EXPECT_EQ(flmLock(r.get(), held.conn), flmRcCommErr);
    // The message layer reported the loss, naming the lock server.
    ASSERT_FALSE(signalled().empty());
    EXPECT_EQ(signalled().back().level, fvErrorLevelSystemError);
    EXPECT_NE(signalled().back().text.find("Lock Server on host " + peer.host()), std::string::npos)
        << signalled().back().text;

    peer.setAnswer(defaultLockAnswer);
    // The peer answers normally again from here on, so the failures that follow come from the
    // client's own record of the broken connection.
    size_t seen = peer.calls().size();
    EXPECT_EQ(flmLock(r.get(), held.conn), flmRcCommErr);
    EXPECT_EQ(flmUnLock(r.get(), held.conn), flmRcCommErr);
    // Gives a message sent by mistake time to arrive and be counted; comparing at once could pass
    // merely because the peer had not read it yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(peer.calls().size(), seen);
    EXPECT_EQ(peer.connections(), 1);

    // A new handle reconnects and repeats the handshake; the held handle
    // works again through the same connection.
    flmConnResult fresh = flmInitConn(host());
    ASSERT_EQ(fresh.status, 0);
    // The held handle kept the connection record alive, so reconnecting renews that same record
    // rather than making another. That is why the old handle recovers too.
    EXPECT_EQ(flmGetConnectionInfo(fresh.conn), flmGetConnectionInfo(held.conn));
    EXPECT_EQ(peer.connections(), 2);
    EXPECT_EQ(callsOf(fnmDizMsgLsInitConn), 2u);
    EXPECT_EQ(flmLock(r.get(), fresh.conn), 0);
    EXPECT_EQ(flmLock(r.get(), held.conn), 0);
    flmTermConn(held.conn);
    flmTermConn(fresh.conn);
}

// The RPC time-out in force at each wait of the client thread for a reply.
std::vector<int> &timeoutsSeen() {
    static std::vector<int> seen;
    return seen;
}
std::thread::id clientThread;
int recordTimeout() {
    // Waits on other threads are left out, so the list is touched by the test thread alone and
    // needs no lock.
    if (std::this_thread::get_id() == clientThread) timeoutsSeen().push_back(fnmGetRpcTimeout());
    return 10000;
}

TEST_F(LockConnections, AWaitingLockRaisesTheRpcTimeOutForItsExchangeOnly) {
    flmConnResult c = flmInitConn(host());
    ASSERT_EQ(c.status, 0);
    // Must be set before the hook is installed, since the hook compares against it.
    clientThread = std::this_thread::get_id();
    fnmDizSetReceiveTimeout(recordTimeout);
    struct Case {
        uint32_t wait;
        int timeout;
    } cases[] = {{2147483647, 604800}, {10, 35}, {0, 25}};
    for (const Case &w : cases) {
        SCOPED_TRACE(w.wait);
        timeoutsSeen().clear();
        LockRequest r = LockRequest::of(1, 0x10001, w.wait);
        EXPECT_EQ(flmLock(r.get(), c.conn), 0);
        // Without this check an empty list would let the loop below pass without comparing
        // anything.
        ASSERT_FALSE(timeoutsSeen().empty());
        for (int t : timeoutsSeen()) EXPECT_EQ(t, w.timeout);
        // The raised value must be put back once the exchange ends, or later calls would inherit
        // it.
        EXPECT_EQ(fnmGetRpcTimeout(), 25);
    }
    // Unlocking never waits at the server.
    timeoutsSeen().clear();
    // The request carries a wait of 10 as the second case did, yet 25 is expected rather than 35.
    LockRequest r = LockRequest::of(1, 0x10001, 10);
    EXPECT_EQ(flmUnLock(r.get(), c.conn), 0);
    for (int t : timeoutsSeen()) EXPECT_EQ(t, 25);
    flmTermConn(c.conn);
}

TEST_F(LockConnections, UnreachableHostFailsWithinTheRpcTimeOut) {
    // Refused at once.
    std::string refused = "127.0.0.1:" + std::to_string(closedPort());
    // The same refusal is seen at three levels: -1 from the client handle, a null connection, and
    // a status code from the full call.
    EXPECT_EQ(flmLockClntCreate(refused.c_str(), 0), -1);
    EXPECT_EQ(flmCreateConnInt(refused.c_str(), 0), nullptr);
    EXPECT_EQ(flmInitConn(refused.c_str()).status, flmRcCannotConnSrvr);

    // A server that never completes the connect: its queue is full.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
    ASSERT_EQ(listen(listener, 0), 0);
    // The first connect fills the queue; the others make sure it stays full
    // whatever room the system gives a backlog of 0.
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, so that connect returns at once when the queue is full instead of hanging
        // the test. The result of connect is not needed.
        int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(f, reinterpret_cast<sockaddr *>(&a), sizeof a);
        fillers.push_back(f);
    }
    std::string silent = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));

    // Keeps the test short, as the connect below is expected to run into the time-out.
    fnmSetRpcTimeout(1);
    auto start = std::chrono::steady_clock::now();
    flmConnResult r = flmInitConn(silent.c_str());
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                         .count();
    EXPECT_EQ(r.status, flmRcCannotConnSrvr);
    EXPECT_EQ(r.conn, nullptr);
    // The lower bound shows that the client really waited instead of being refused at once; 0.9
    // leaves room for rounding of the one second.
    EXPECT_GE(seconds, 0.9);
    EXPECT_LT(seconds, 10.0);
    // The abandoned socket must not stay registered; a session without a table counts as having no
    // entries.
    EXPECT_EQ(flmSession()->socketTable == nullptr ? 0 : flmSession()->socketTable->num_entries, 0);
    for (int f : fillers) close(f);
    close(listener);
}

TEST_F(LockConnections, BeginAndRegisterConnectWithoutReportingErrors) {
    const fvErrorHandler handler = fehSessionDataGetFunction()->errorHandler;
    peer.setAnswer([](uint32_t t, const void *q, void *r) {
        return t == fnmDizMsgLsInitConn ? LockAction::Close : defaultLockAnswer(t, q, r);
    });
    // The same failure through flmInitConn does signal an error, which gives meaning to the
    // silence checked for the begin and register calls.
    EXPECT_EQ(flmInitConn(host()).status, flmRcCommErr);
    EXPECT_FALSE(signalled().empty());

    signalled().clear();
    flmBeginTransLFDArg arg = {};
    fv_strcpyn(arg.lockHost, host(), int(sizeof arg.lockHost));
    EXPECT_EQ(flmBeginTransLFD(&arg).status, flmRcCommErr);
    EXPECT_EQ(flmRegisterFD(&arg).status, flmRcCommErr);
    std::string refused = "127.0.0.1:" + std::to_string(closedPort());
    fv_strcpyn(arg.lockHost, refused.c_str(), int(sizeof arg.lockHost));
    EXPECT_EQ(flmBeginTransLFD(&arg).status, flmRcCannotConnSrvr);
    EXPECT_TRUE(signalled().empty());
    // Whatever the calls do to stay silent, the session's own error handler must be in place again
    // afterwards.
    EXPECT_EQ(fehSessionDataGetFunction()->errorHandler, handler);
    EXPECT_EQ(openHandles(), 0);
}

TEST_F(LockConnections, ServerChecksAndShutDown) {
    peer.setAnswer([](uint32_t t, const void *q, void *r) {
        // Only a force word of all ones is accepted, so the second kill call below succeeds only
        // if its argument 1 is sent as 0xFFFFFFFF. A force of 0 gets flmRcActTrans.
        if (t == fnmDizMsgLsKillLS)
            static_cast<flmStat *>(r)->result = static_cast<const flmProt_kill_ls_arg *>(q)
                                                            ->force == 0xFFFFFFFFu
                                                    ? 0
                                                    : flmRcActTrans;
        if (t == fnmDizMsgLsSysTime) static_cast<flm_sys_time_t *>(r)->words[1] = 1234567;
        return defaultLockAnswer(t, q, r);
    });
    EXPECT_EQ(fvCheckLS(host()), 1);
    std::string refused = "127.0.0.1:" + std::to_string(closedPort());
    EXPECT_EQ(fvCheckLS(refused.c_str()), 0);
    EXPECT_EQ(flmKillLockServer(host(), 0), flmRcActTrans);
    EXPECT_EQ(flmKillLockServer(host(), 1), 0);
    flmConnResult c = flmInitConn(host());
    EXPECT_EQ(flmSysTime(c.conn), 1234567u);
    // A null handle gives time 0 instead of a failure code.
    EXPECT_EQ(flmSysTime(nullptr), 0u);
    flmCloseConn(c.conn);
    EXPECT_EQ(openHandles(), 0);
}

// ---- Wire form -------------------------------------------------------------------------

bool readAll(int fd, uint8_t *p, size_t n) {
    while (n > 0) {
        // TCP may deliver a frame in pieces, so reading goes on until n bytes are in. End of
        // stream or an error part way gives false.
        ssize_t got = recv(fd, p, n, 0);
        if (got <= 0) return false;
        p += got;
        n -= size_t(got);
    }
    return true;
}

// One frame: its type and body.
struct Frame {
    uint32_t type = 0;
    wire::Bytes body;
};

bool readFrame(int fd, Frame &f) {
    uint8_t h[32];
    if (!readAll(fd, h, sizeof h)) return false;
    // The header is 32 bytes, with the type at offset 4 and the body length at offset 8, both
    // big-endian: 0, 0, 0, 67 reads as 67. The casts come before the shifts because a byte
    // promoted to int could overflow when shifted by 24.
    f.type = (uint32_t(h[4]) << 24) | (uint32_t(h[5]) << 16) | (uint32_t(h[6]) << 8) | h[7];
    uint32_t n = (uint32_t(h[8]) << 24) | (uint32_t(h[9]) << 16) | (uint32_t(h[10]) << 8) | h[11];
    f.body.resize(n);
    return n == 0 || readAll(fd, f.body.data(), n);
}

void sendFrame(int fd, uint32_t type, const wire::Bytes &body) {
    wire::Bytes b = {0x17, 3, 0, 0};
    wire::u32(b, type);
    wire::u32(b, uint32_t(body.size()));
    // Pads the header to its full size: 4 lead bytes, 4 of type, 4 of length and these 20 make 32.
    b.insert(b.end(), 20, 0);
    b.insert(b.end(), body.begin(), body.end());
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // could end the whole test process.
    ASSERT_EQ(send(fd, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size()));
}

TEST_F(LockSession, TheHandshakeAndALockRequestOnTheWire) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
    // Listening starts before the thread does, so the client's connect is queued even if accept
    // has not been reached yet.
    ASSERT_EQ(listen(listener, 1), 0);
    Frame init, lock;
    std::thread server([&] {
        int c = accept(listener, nullptr, nullptr);
        if (c < 0) return;
        wire::Bytes reply;
        // Level 3 and its check word: 3 exclusive-or the constant 0x6C6B7376.
        wire::u32s(reply, {0, 3, 0x6C6B7375, 0});
        // Each reply type is its request type plus one: 67 is answered by 68, and 81 by 82.
        if (readFrame(c, init)) sendFrame(c, 68, reply);
        if (readFrame(c, lock)) sendFrame(c, 82, wire::Bytes{0, 0, 0, 0});
        close(c);
    });
    std::string host = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    flmConnResult c = flmInitConn(host.c_str());
    // A non-fatal check on purpose of flow: returning here would destroy a thread that has not
    // been joined, which terminates the process.
    EXPECT_EQ(c.status, 0);
    fvpViewArg view;
    fvpInitArg(&view);
    view.id = fvpViewId{7, 1, const_cast<char *>("hostA"), 4711, 3};
    LockRequest r(0x10001, 30, {entry(5, flmC)});
    r.get()->entries[0].flags = 9;
    EXPECT_EQ(flmLockVp(r.get(), c.conn, 2, &view), 0);
    // The server thread writes both frames, so they may be read only after the join.
    server.join();
    close(listener);
    flmTermConn(c.conn);

    EXPECT_EQ(init.type, 67u);
    EXPECT_EQ(init.body, (wire::Bytes{0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 3}));
    wire::Bytes expected;
    wire::viewId(expected, 7, 1, "hostA", 4711, 3);
    // The transaction 0x10001 and the wait of 30 come from the request. The user id is that of the
    // running process, so the expected bytes have to be built at run time.
    wire::u32s(expected, {2, 0x10001, uint32_t(getuid()), 30, 1});
    // The final word is the flags value 9 set on the entry above.
    wire::u32s(expected, {2, 7, 1, 5, 0, 0, 5, 9});
    EXPECT_EQ(lock.type, 81u);
    EXPECT_EQ(lock.body, expected);
}

// ---- The process that is its own lock server ----------------------------------------

class OwnLockServer : public LockSession {
protected:
    void SetUp() override {
        // Taken before flmInLockServer is called, so that TearDown can put back the earlier
        // function; otherwise later tests in this process would not reach their peer.
        saved_ = flmLocalConnFunction;
        LockSession::SetUp();
        flmInLockServer();
    }
    void TearDown() override {
        // The session is taken down before the function is restored, so its clean-up still runs
        // with the local one in place.
        LockSession::TearDown();
        flmLocalConnFunction = saved_;
    }

private:
    flmLocalConnFunc saved_ = nullptr;
};

TEST_F(OwnLockServer, EveryRequestSucceedsWithoutMessages) {
    flmBeginTransLFDArg arg = {};
    fv_strcpyn(arg.lockHost, fnmLocalHostName(), int(sizeof arg.lockHost));
    flmConnResult begun = flmBeginTransLFD(&arg);
    ASSERT_EQ(begun.status, 0);
    // Begin hands out the id 131071, which is 0x1FFFF. The probe below accepts that id and rejects
    // 0x20001 as invalid.
    EXPECT_EQ(begun.tranId, 131071u);
    LockRequest r = LockRequest::of(120, begun.tranId);
    EXPECT_EQ(flmLock(r.get(), begun.conn), 0);
    EXPECT_EQ(flmUnLock(r.get(), begun.conn), 0);
    EXPECT_EQ(flmProbeTrans(131071, begun.conn), 0);
    EXPECT_EQ(flmProbeTrans(0x20001, begun.conn), flmRcInvTransId);
    flmServerIDStat id;
    // Asking for the server's identity is turned down here just as on a level 0 connection.
    EXPECT_EQ(flmServerID(&id, begun.conn), flmRcIncompatible);
    flmTermConn(begun.conn);
}

}  // namespace
