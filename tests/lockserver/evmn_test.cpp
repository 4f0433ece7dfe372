// The event monitor: its requests, where the server produces its events,
// and the datagrams a monitoring application receives, read back through
// the datagram codec from a UDP socket on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lockserver/fls_evmn.h"
#include "ls_fixture.h"
#include "messaging/fnm_event.h"
#include "net_fixture.h"

namespace {

using lstest::container;
using lstest::Destination;

// A monitoring application's socket: where the datagrams arrive.
class MonitorSink {
public:
    // The port is left 0 in the bind, so the system picks a free one, and getsockname reads back
    // which; tests running side by side do not collide.
    MonitorSink() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &length) != 0)
            ADD_FAILURE() << "no UDP socket";
        port_ = ntohs(a.sin_port);
    }
    ~MonitorSink() { close(fd_); }
    uint16_t port() const { return port_; }

    // Every datagram that arrives until none comes for quietMs.
    std::vector<fvlsEventsMonitorMessage> drain(int quietMs = 150) {
        // quietMs bounds the wait for the next datagram, not the whole drain, so an empty result
        // costs that long. A failed receive ends the loop just as silence does.
        std::vector<fvlsEventsMonitorMessage> got;
        fnmDizSocket s(fd_);
        for (;;) {
            fvlsEventsMonitorMessage m{};
            if (fnmReceiveAnyEvmnMsg(s, m, quietMs) != 0) return got;
            got.push_back(m);
        }
    }
    // Keeps the order of arrival, so comparing with a list checks the order and the number of
    // records together.
    static std::vector<uint32_t> kinds(const std::vector<fvlsEventsMonitorMessage> &ms) {
        std::vector<uint32_t> k;
        for (const auto &m : ms) k.push_back(m.kind);
        return k;
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// value goes into the first word, which the set requests read; port is in host byte order, as
// MonitorSink::port gives it.
CFlsEvmnRequest evmnRequest(uint32_t kind, uint32_t value = 0, const char *host = "127.0.0.1",
                            uint16_t port = 0) {
    CFlsEvmnRequest q{};
    q.kind = kind;
    fv_strcpyn(q.host, host, int(sizeof q.host));
    q.port = port;
    q.words[0] = value;
    return q;
}

const uint32_t kNone = 0xFFFFFFFFu;  // the result -1

// The core driven directly, the monitor attached by a client of this
// machine.
class MonitoredServer : public lstest::LockServerTest {
protected:
    MonitorSink sink;
    // The address matches the host that ask names. An attach naming a host other than the client's
    // own is refused, as the socket loop tests show.
    flsEvmnClient self{1, -1, 1, {htonl(INADDR_LOOPBACK)}};

    void SetUp() override {
        LockServerTest::SetUp();
        // The monitor's state belongs to the process, not to a server, and its switches outlive a
        // detach. Without this a test would start with those of the test before it.
        destroyEvmn();
    }
    void TearDown() override {
        destroyEvmn();
        LockServerTest::TearDown();
    }
    // Calls the request handler directly, without a connection. A read request answers with the
    // switch's value and an accepted set request with kNone, so one return value serves both.
    uint32_t ask(uint32_t kind, uint32_t value = 0) {
        CFlsEvmnRequest q = evmnRequest(kind, value, "127.0.0.1", sink.port());
        CFlsEvmnResult r{};
        flsEvmnProcessRequest(&q, &r, &self);
        return r.result;
    }
    // Attached, with the switches (3 to 7) given turned on.
    void monitor(std::vector<uint32_t> switches) {
        ASSERT_EQ(ask(1), kNone);
        for (uint32_t k : switches) ASSERT_EQ(ask(k, 1), kNone);
    }
};

TEST_F(MonitoredServer, AttachDetachAndTheSwitchesAnswerAsTheirRequestsSay) {
    EXPECT_EQ(ask(13), 0u) << "nothing attached";
    EXPECT_EQ(ask(2), 3u) << "a detach while detached";
    EXPECT_EQ(ask(1), kNone);
    EXPECT_EQ(ask(1), 2u) << "a second attach";
    EXPECT_EQ(ask(13), kNone);
    // Each set request (3 to 7) is read back by its own read request.
    struct Case {
        uint32_t set, read, value;
    } cases[] = {{3, 8, 11}, {4, 9, 12}, {5, 11, 13}, {6, 12, 14}, {7, 10, 15}};
    // All five are set before the first is read, with different values, so a request that touched
    // the wrong switch would show. The read numbers do not follow the set numbers: 5 is read by
    // 11, but 7 by 10.
    for (const Case &c : cases) EXPECT_EQ(ask(c.set, c.value), kNone);
    for (const Case &c : cases) EXPECT_EQ(ask(c.read), c.value) << "read " << c.read;
    EXPECT_EQ(ask(0), kNone) << "an unknown kind";
    EXPECT_EQ(ask(99), kNone) << "an unknown kind";
    // The switches are on by now; whatever they sent is dropped, so that the count below covers
    // the detach alone.
    sink.drain(50);

    // A requested detach sends the stop record, for which there is no switch. A monitor whose
    // connection closes gets none, as a loop test below checks.
    EXPECT_EQ(ask(2), kNone);
    auto got = sink.drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, uint32_t(fvlsEvmnLspmStopped));
    EXPECT_EQ(got[0].body.lspmStopped.word, 1u);
    EXPECT_EQ(ask(13), 0u);
    EXPECT_EQ(ask(2), 3u);
    // The switches keep their values across attachments.
    EXPECT_EQ(ask(1), kNone);
    for (const Case &c : cases) EXPECT_EQ(ask(c.read), c.value) << "read " << c.read;
}

TEST_F(MonitoredServer, NothingIsSentForASwitchThatIsOffOrWithoutAMonitor) {
    ASSERT_EQ(ask(3, 1), kNone);  // lock events on, nothing attached
    const uint32_t t = begin();
    EXPECT_EQ(lock(t, container(9, flmX)), uint32_t(flmRcOK));
    // One bit per event kind to be sent. It stays 0 although the lock switch is on, because
    // nothing is attached.
    EXPECT_EQ(flsEvmnActive, 0u);
    monitor({});
    // The switch set before the attach is still on, so it must be turned off here, or the unlock
    // below would send a record.
    ASSERT_EQ(ask(3, 0), kNone);
    EXPECT_EQ(flsEvmnActive, 1u << fvlsEvmnLspmStopped) << "only the stop is always sent";
    EXPECT_EQ(unlock(t, container(9, flmX)), uint32_t(flmRcOK));
    EXPECT_EQ(end(t), uint32_t(flmRcOK));
    EXPECT_TRUE(sink.drain().empty());
}

TEST_F(MonitoredServer, AWaitThatIsGrantedGivesOneWaitSucceededRecordAndNoLockRecord) {
    monitor({4});  // wait events only
    const uint32_t holder = begin(), waiter = begin();
    ASSERT_EQ(lock(holder, container(9, flmX)), uint32_t(flmRcOK));
    Destination d(s, 7);
    ASSERT_EQ(lock(waiter, container(9, flmS), 30, &d), uint32_t(flmRcWaiting));
    // The release grants the waiting lock within this call, so the answer is in d.results as soon
    // as it returns.
    EXPECT_EQ(unlock(holder, container(9, flmX)), uint32_t(flmRcOK));
    ASSERT_EQ(d.results, std::vector<uint32_t>{flmRcOK});
    auto got = sink.drain();
    ASSERT_EQ(MonitorSink::kinds(got), std::vector<uint32_t>{fvlsEvmnWaitSucceeded});
    const fvlsWaitSucceededMessage &w = got[0].body.waitSucceeded;
    EXPECT_EQ(w.word1, waiter);
    EXPECT_EQ(w.word2, uint32_t(flmS));
    EXPECT_EQ(w.resource.ids[0], uint32_t(flmResrcDB));
    EXPECT_EQ(w.resource.ids[4], 9u);
    EXPECT_STREQ(w.client.name, "clienthost");
    // Numbering starts at 1 with the first record sent. The holder's lock and unlock, whose switch
    // is off, use up no number.
    EXPECT_EQ(got[0].sequence, 1u);
}

TEST_F(MonitoredServer, ADeadlockGivesOneFirstRecordThenOnePerTransactionOnThePath) {
    monitor({7});
    const uint32_t a = begin(), b = begin();
    ASSERT_EQ(lock(a, container(1, flmX)), uint32_t(flmRcOK));
    ASSERT_EQ(lock(b, container(2, flmX)), uint32_t(flmRcOK));
    Destination da(s, 1), db(s, 2);
    // a now waits for b, which is no cycle yet, hence the empty drain. With no time limit, only a
    // grant or a deadlock can end the wait.
    ASSERT_EQ(lock(a, container(2, flmX), flmWaitForever, &da), uint32_t(flmRcWaiting));
    EXPECT_TRUE(sink.drain(50).empty());
    // b asks for what a holds and closes the cycle. Only this request is refused; a goes on
    // waiting.
    ASSERT_EQ(lock(b, container(1, flmX), flmWaitForever, &db), uint32_t(flmRcDeadlock));
    auto got = sink.drain();
    ASSERT_EQ(MonitorSink::kinds(got),
              (std::vector<uint32_t>{fvlsEvmnDeadlockFirst, fvlsEvmnDeadlock, fvlsEvmnDeadlock}));
    // The path starts at the transaction that closed the cycle: b, then a, the one it would wait
    // for. Two transactions thus give three records.
    EXPECT_EQ(got[0].body.deadlockFirst.word, b) << "the tid closing the cycle";
    EXPECT_EQ(got[1].body.deadlock.word, b);
    EXPECT_EQ(got[2].body.deadlock.word, a);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].sequence, uint32_t(i + 1));
    // Ending b frees container 2, and the wait of a, untouched by the deadlock, is granted.
    EXPECT_EQ(end(b), uint32_t(flmRcOK));
    EXPECT_EQ(da.results, std::vector<uint32_t>{flmRcOK});
}

TEST_F(MonitoredServer, ANestedReleaseDoesNotOverwriteTheLockRecordBeingBuilt) {
    monitor({3});
    // The holder gets user 200, so that the user 100 checked in the last record can only come from
    // the refused transaction.
    const uint32_t other = begin(/*partition*/ 1, 0, nullptr, /*user*/ 200);
    ASSERT_EQ(lock(other, container(9, flmX)), uint32_t(flmRcOK));
    const uint32_t t = begin();
    // Drops the records of the holder's own lock, so that got[0] is the first one of t.
    sink.drain(50);
    // The first entry is granted, the second conflicts: the first is
    // given back inside the request, then the request ends refused.
    EXPECT_EQ(lock(t, {container(8, flmS), container(9, flmX)}), uint32_t(flmRcCannotGrant));
    auto got = sink.drain();
    ASSERT_GE(got.size(), 2u);
    std::vector<uint32_t> kinds = MonitorSink::kinds(got);
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), uint32_t(fvlsEvmnUnlock)), kinds.end())
        << "the undo reports its releases";
    // The refusal is sent after the releases of the undo, though it describes the conflict that
    // came before them. Had the undo written into the same record, it would name container 8 and
    // mode S instead of container 9 and X.
    const fvlsEventsMonitorMessage &last = got.back();
    ASSERT_EQ(last.kind, uint32_t(fvlsEvmnLock));
    EXPECT_EQ(last.body.lock.word1, t);
    EXPECT_EQ(last.body.lock.word2, uint32_t(flmX));
    EXPECT_EQ(last.body.lock.word3, uint32_t(flsEvmnConflict)) << "refused";
    EXPECT_EQ(last.body.lock.resource.ids[4], 9u);
    EXPECT_EQ(last.body.lock.client.word1, 100u);
    EXPECT_EQ(last.body.lock.client.word2, 4242u);
    EXPECT_STREQ(last.body.lock.client.name, "clienthost");
    // The levels before: the first entry granted at every level.
    ASSERT_EQ(got[0].kind, uint32_t(fvlsEvmnLock));
    EXPECT_EQ(got[0].body.lock.resource.ids[0], uint32_t(flmResrcFD));
    EXPECT_EQ(got[0].body.lock.word3, uint32_t(flsEvmnGranted));
}

TEST_F(MonitoredServer, TransactionEventsReportBeginEndAndDowngrade) {
    monitor({5});
    const uint32_t t = begin();
    ASSERT_EQ(lock(t, container(9, flmX)), uint32_t(flmRcOK));
    EXPECT_EQ(downgrade(t, flmS), uint32_t(flmRcOK));
    EXPECT_EQ(end(t, flsEndPublish), uint32_t(flmRcOK));
    // Ending a transaction that no longer exists is refused but still reported, which is why two
    // end records are expected.
    EXPECT_EQ(end(t), uint32_t(flmRcInvTransId));
    auto got = sink.drain();
    ASSERT_EQ(MonitorSink::kinds(got),
              (std::vector<uint32_t>{fvlsEvmnBeginTransaction, fvlsEvmnDowngrade,
                                     fvlsEvmnEndTransaction, fvlsEvmnEndTransaction}));
    const fvlsBeginTransactionMessage &b = got[0].body.beginTransaction;
    EXPECT_EQ(b.words[0], t);
    EXPECT_EQ(b.words[1], 1u);
    EXPECT_EQ(b.words[2], lstest::kFd);
    EXPECT_STREQ(b.text, "/dbs/fed.boot");
    // The machine type sits in the upper 16 bits, above a 1 in the lower ones.
    EXPECT_EQ(b.word4, uint32_t(flmMachineType) << 16 | 1u);
    EXPECT_EQ(got[1].body.downgrade.words[0], t);
    EXPECT_EQ(got[1].body.downgrade.words[1], 1u);
    // The two ends differ in the first word, how the end was asked for, and in the last, 1 for the
    // transaction that was ended and 0 for the unknown one.
    const uint32_t published[4] = {flsEndPublish, 1, t, 1}, unknown[4] = {flsEndPlain, 1, t, 0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(got[2].body.endTransaction.words[i], published[i]);
        EXPECT_EQ(got[3].body.endTransaction.words[i], unknown[i]);
    }
}

// ---- Over the socket loop ------------------------------------------------------------

class MonitoredLoop : public lstest::SocketLoop {
protected:
    MonitorSink sink;
    void SetUp() override {
        SocketLoop::SetUp();
        destroyEvmn();
    }
    // The loop is torn down before the monitor's state, so that it is not still serving clients
    // while that state is destroyed.
    void TearDown() override {
        SocketLoop::TearDown();
        destroyEvmn();
    }
    // One request of type 156 on the connection fd.
    uint32_t ask(int fd, uint32_t kind, uint32_t value = 0, const char *host = "127.0.0.1") {
        fnmDizSocket s(fd);
        CFlsEvmnRequest q = evmnRequest(kind, value, host, sink.port());
        CFlsEvmnResult r{};
        // A failed call gives a value that is neither 0 nor kNone, so a broken connection cannot
        // pass for "nothing attached" or for success.
        if (fnmServerCall(s, fnmDizMsgLsEventsMonitor, &q, fnmDizMsgLsEventsMonitorResult, &r) != 0)
            return 0xDEAD;
        return r.result;
    }
};

TEST_F(MonitoredLoop, AnAttachNamingAnotherHostIsRefusedAndReported) {
    start();
    int fd = lstest::connectTo(port);
    ASSERT_GE(fd, 0);
    // The address is one reserved for documentation, so it cannot be the host this connection
    // comes from.
    EXPECT_EQ(ask(fd, 1, 0, "192.0.2.1"), uint32_t(flsEvmnOtherHost));
    EXPECT_EQ(ask(fd, 13), 0u) << "nothing attached";
    {
        // The reports are shared with the server's side, hence the mutex. The block releases it
        // before the next request, which may report too.
        std::lock_guard<std::mutex> lock(lstest::gReportsMutex);
        ASSERT_EQ(lstest::gReports.size(), 1u);
        EXPECT_NE(lstest::gReports[0].find("192.0.2.1"), std::string::npos);
    }
    EXPECT_EQ(ask(fd, 1), kNone) << "its own host is accepted";
    close(fd);
}

TEST_F(MonitoredLoop, ClientsComingAndGoingAreReportedAndTheMonitorsOwnClosingDetachesIt) {
    start();
    int fd = lstest::connectTo(port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ask(fd, 1), kNone);
    ASSERT_EQ(ask(fd, 6, 1), kNone);  // connect events
    {
        // The block's end destroys the client and closes its connection, which gives the
        // disconnect record.
        lstest::Client other(host);
        EXPECT_EQ(other.hello(), uint32_t(flmRcOK));
    }
    auto got = sink.drain(300);
    std::vector<uint32_t> kinds = MonitorSink::kinds(got);
    ASSERT_GE(kinds.size(), 2u);
    EXPECT_EQ(kinds[0], uint32_t(fvlsEvmnConnect));
    EXPECT_STREQ(got[0].body.connect.client.name, "127.0.0.1");
    EXPECT_EQ(kinds[1], uint32_t(fvlsEvmnDisconnect));
    EXPECT_EQ(got[1].body.disconnect.word, got[0].body.connect.word1) << "the same socket";

    // The attaching connection closes: detached, without a stop record.
    close(fd);
    // The old connection is gone, so the question needs a new one. The server notices the closing
    // in its own time, so it is asked until the answer is 0.
    int other = lstest::connectTo(port);
    ASSERT_TRUE(eventually([&] { return ask(other, 13) == 0; }));
    for (uint32_t k : MonitorSink::kinds(sink.drain())) EXPECT_NE(k, uint32_t(fvlsEvmnLspmStopped));
    close(other);
}

TEST_F(MonitoredLoop, AMonitorThatTakesNoDatagramsCostsTheServerNothing) {
    start();
    int fd = lstest::connectTo(port);
    ASSERT_GE(fd, 0);
    {
        // Nobody listens at the port the attach names.
        MonitorSink gone;
        // ask would name the fixture's sink, so the request is built here with the port of gone,
        // whose socket closes at the end of the block, before the switches go on.
        fnmDizSocket s(fd);
        CFlsEvmnRequest q = evmnRequest(1, 0, "127.0.0.1", gone.port());
        CFlsEvmnResult r{};
        ASSERT_EQ(
            fnmServerCall(s, fnmDizMsgLsEventsMonitor, &q, fnmDizMsgLsEventsMonitorResult, &r), 0);
        ASSERT_EQ(r.result, kNone);
    }
    for (uint32_t k = 3; k <= 7; ++k) ASSERT_EQ(ask(fd, k, 1), kNone);
    lstest::Client c(host);
    // With all five switches on, these begins, locks and ends produce records that nobody takes,
    // and every call must still succeed.
    for (int i = 0; i < 20; ++i) {
        const uint32_t t = c.begin();
        EXPECT_EQ(c.lock(t, container(uint32_t(i), flmX)), uint32_t(flmRcOK));
        EXPECT_EQ(c.end(t), uint32_t(flmRcOK));
    }
    // Datagrams that go nowhere do not detach the monitor; that takes a request or the closing of
    // its connection.
    EXPECT_EQ(ask(fd, 13), kNone) << "still attached";
    close(fd);
}

}  // namespace
