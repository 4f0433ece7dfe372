// The data-server client against a scripted data server on loopback
// (tests/support/diz_peer.h): connections, probes, stop and purge,
// directives, files and listings, asynchronous I/O, resynchronisation and
// the view-table calls.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "diz_peer.h"
#include "error_recorder.h"
#include "fileaccess/fnm_file.h"
#include "fileaccess/fnm_rpc.h"
#include "fvtest.h"
#include "messaging/fnm_diz.h"
#include "platform/fos.h"

namespace {

using fvtest::DizAction;
using fvtest::DizExchange;
using fvtest::DizServerPeer;

// Runs the data-server client against DizServerPeer, a scripted server on loopback whose handler
// sees each exchange, may alter the reply and chooses the DizAction that follows. The tests then
// compare what the client returned with what the peer recorded in calls() and connections(). A
// reply whose error text starts with !try or !wait is a directive, which calls such as open and
// purge obey by going to another host or by sleeping and asking again. Last error, RPC time-out,
// receive time-out, hooks and poll set are shared between calls, so the fixture sets the time-outs
// and hooks before each test and puts them back afterwards.
int shortTimeoutMs() { return 2000; }

// A loopback port on which nothing listens.
std::string deadHost() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in a is still 0, so the kernel picks a free one, and getsockname reads back which.
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    // The socket was bound but never listened, and closing it gives the port up. A connect to it
    // is then refused at once, so the tests see ECONNREFUSED without waiting for a time-out.
    close(fd);
    return "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
}

// One type covers the messages of both directions. The caller must use the member that belongs to
// e.type, since nothing here checks it.
fnmAllPossibleRequests &reply(DizExchange &e) { return *static_cast<fnmAllPossibleRequests *>(e.reply); }
const fnmAllPossibleRequests &request(DizExchange &e) {
    return *static_cast<const fnmAllPossibleRequests *>(e.request);
}

// A reply's error record as a data server fills it.
void setText(fnmError &error, int code, const char *text) {
    // The type is set even for code 0, because directives travel as a text with code 0. An
    // overlong text is cut to the size of the record by snprintf.
    error.type = fnmErrorTypeDiz;
    error.code = code;
    snprintf(error.text, sizeof error.text, "%s", text);
}

// F_GETFD changes nothing and fails on a descriptor that is not open.
bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Makes a read reply carry (and claim) extra bytes more than were asked for.
void claimMore(DizExchange &e, uint32_t extra) {
    // Must run after fvtest::defaultDizAnswer has filled the reply, because the buffer found there
    // is freed and replaced. Count, length and the real bytes grow together: a read of 32 with 8
    // extra sends a consistent reply of 40 bytes, so only the comparison with the request can
    // expose it.
    const uint32_t n = request(e).read.count + extra;
    fosFree(reply(e).readResult.data.data);
    reply(e).readResult.data.data = static_cast<char *>(fosMalloc(n));
    memset(reply(e).readResult.data.data, 'x', n);
    reply(e).readResult.data.length = n;
    reply(e).readResult.count = int32_t(n);
}

// The hooks are plain function pointers without a context argument, so what they record has to be
// global. SetUp empties both vectors, which keeps tests from seeing each other's entries.
std::vector<int> hookWaits;
std::vector<std::string> hookHosts;
void recordWait(int seconds) { hookWaits.push_back(seconds); }
void recordTry(const char *host) { hookHosts.push_back(host); }

class DizClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        fnmProcessInit();
        recorder_.reset(new fvtest::ErrorRecorder);
        // Caps a receive at 2 seconds, so that a peer that stays silent fails a test instead of
        // hanging it.
        fnmDizSetReceiveTimeout(shortTimeoutMs);
        fnmSetRpcTimeout(25);
        hookWaits.clear();
        hookHosts.clear();
        // Installing a hook returns the one that was there before; TearDown puts it back.
        previousWait_ = fnmWaitLongerHook(recordWait);
        previousTry_ = fnmTryAnotherHostHook(recordTry);
    }
    void TearDown() override {
        fnmWaitLongerHook(previousWait_);
        fnmTryAnotherHostHook(previousTry_);
        fnmDizSetReceiveTimeout(nullptr);
        fnmSetRpcTimeout(25);
        recorder_.reset();
    }

    // An open file of the peer (not replicated unless partition is set).
    std::unique_ptr<fnmFileDiz> open(DizServerPeer &peer, unsigned partition = 0) {
        auto file = std::unique_ptr<fnmFileDiz>(new fnmFileDiz());
        // The check is an EXPECT because the function returns a value and gtest's ASSERT macros
        // need a void function. A failed open therefore still returns the file object, and the
        // calls that follow on it fail too.
        EXPECT_EQ(file->open(peer.host().c_str(), "/data/f", O_RDWR, 0644, partition,
                             partition != 0 ? &view_ : nullptr),
                  0)
            << fnmGetLastErrorString();
        return file;
    }

    // Passed to open only together with a partition other than 0, which is what makes a file
    // replicated; the resync and view tests use it directly.
    fvpViewId view_{1, 2, nullptr, 3, 4};
    std::unique_ptr<fvtest::ErrorRecorder> recorder_;
    fnmWaitLongerFunc previousWait_ = nullptr;
    fnmTryAnotherHostFunc previousTry_ = nullptr;
};

// ---- Connections, probes, stop, purge -------------------------------------------------------

TEST_F(DizClientTest, TwoProbesOfOneHostMakeOneConnection) {
    DizServerPeer peer;
    // The first probe connects and the second finds that connection again, so the peer counts one.
    EXPECT_EQ(fnmDizRunning(peer.host().c_str()), 1);
    EXPECT_EQ(fnmDizRunning(peer.host().c_str()), 1);
    EXPECT_EQ(peer.connections(), 1);
    EXPECT_EQ(fnmDizIsCurrentlyRunning(peer.host().c_str()), -1);
}

TEST_F(DizClientTest, ProbeOfAHostWithoutServerIsQuiet) {
    const std::string host = deadHost();
    // An old error is planted so that the test can tell a probe that clears the last error from
    // one that merely leaves it alone. A missing server is a normal result of a probe, so nothing
    // may reach the error recorder either.
    fnmSetLastErrorErrno(EIO);
    EXPECT_EQ(fnmDizRunning(host.c_str()), 0);
    fnmError last;
    fnmGetLastError(&last);
    EXPECT_EQ(last.type, fnmErrorTypeNone);
    EXPECT_EQ(last.code, 0);
    EXPECT_STREQ(last.text, "");
    EXPECT_TRUE(recorder_->entries().empty());
    EXPECT_EQ(fnmDizIsCurrentlyRunning(host.c_str()), 0);
}

// Both arguments are refused with EINVAL before the client connects, so the peer sees no
// connection at all.
TEST_F(DizClientTest, PurgeWithoutProcessHostOpensNoConnection) {
    DizServerPeer peer;
    for (const char *processHost : {"", static_cast<const char *>(nullptr)}) {
        EXPECT_EQ(fnmDizPurgeProcess(peer.host().c_str(), processHost, 42), -1);
        EXPECT_EQ(fnmGetLastErrorCode(), EINVAL);
    }
    EXPECT_EQ(peer.connections(), 0);
}

TEST_F(DizClientTest, PurgeFollowsRedirectsAndAddsTheirCounts) {
    // The second peer has to exist first, since its host name goes into the directive of the first
    // one.
    DizServerPeer second([](DizExchange &e) {
        if (e.type == fnmDizMsgPurgeProcess) reply(e).purgeResult.count = 3;
        return fvtest::defaultDizAnswer(e);
    });
    const std::string target = "!try " + second.host();
    DizServerPeer first([&](DizExchange &e) {
        if (e.type == fnmDizMsgPurgeProcess) {
            // The reply carries a count and a directive together. The client keeps the 2, follows
            // !try to the second peer, gets 3 there and returns the sum, 5.
            reply(e).purgeResult.count = 2;
            setText(reply(e).purgeResult.error, 0, target.c_str());
        }
        return fvtest::defaultDizAnswer(e);
    });
    EXPECT_EQ(fnmDizPurgeProcess(first.host().c_str(), "deadhost", 77), 5);
    ASSERT_EQ(second.calls(fnmDizMsgPurgeProcess).size(), 1u);
    // The redirected request must carry the same process host and process id as the first.
    EXPECT_EQ(second.calls(fnmDizMsgPurgeProcess)[0].path, "deadhost");
    EXPECT_EQ(second.calls(fnmDizMsgPurgeProcess)[0].pid, 77u);
    EXPECT_EQ(hookHosts, std::vector<std::string>{second.host()});
}

TEST_F(DizClientTest, ReleaseOfASocketWithoutEntryClosesItAndClearsItsPollSlot) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The poll slot of a descriptor is fd - 1, so a descriptor of 0 would index before the array.
    ASSERT_GT(fd, 0);
    fnmSessionData *session = fnmSessionDataGet();
    // Enters the socket in the poll set by hand, with no connection entry behind it. For
    // descriptor 5 this is slot 4 with pollHighest 4; the release must set the slot's fd to -1,
    // which poll ignores, and lower pollHighest to 3.
    session->pollSet[fd - 1] = {fd, POLLIN, 0};
    session->pollHighest = fd - 1;
    DizConnection::shutdownDizSocket(fd);
    EXPECT_FALSE(isOpen(fd));
    EXPECT_EQ(session->pollSet[fd - 1].fd, -1);
    EXPECT_EQ(session->pollHighest, fd - 2);
}

TEST_F(DizClientTest, ConnectionDroppedByTheTransportIsClosedOnceByItsOwner) {
    // The first file's connection breaks during a read; a file opened
    // afterwards must survive the first file's release.
    DizServerPeer peer([](DizExchange &e) {
        // The peer numbers its connections from 1, so only the first file loses its connection.
        if (e.type == fnmDizMsgRead && e.connection == 1) return DizAction::Close;
        return fvtest::defaultDizAnswer(e);
    });
    auto broken = open(peer);
    char buffer[16];
    EXPECT_EQ(broken->read(fnmFileOffsetMake(0), buffer, sizeof buffer), -1);
    auto healthy = open(peer);
    // The broken file keeps its descriptor open until its own close. Were it closed at the
    // failure, the kernel could give the same number to the second file, and closing the first
    // file would then cut off the second.
    EXPECT_NE(healthy->socket(), broken->socket());
    // The close reports -1 because its connection is gone, but it still releases the descriptor.
    EXPECT_EQ(broken->close(), -1);
    EXPECT_EQ(healthy->read(fnmFileOffsetMake(0), buffer, sizeof buffer), int(sizeof buffer));
    EXPECT_EQ(healthy->close(), 0);
}

TEST_F(DizClientTest, ServerCredentialLongerThanTheRecordRefusesTheConnection) {
    DizServerPeer peer([](DizExchange &e) {
        if (e.type == fnmDizMsgConnect) {
            // The credential really has the claimed 5000 bytes, so the message itself is well
            // formed and the refusal comes from its size alone. It has to be refused before a
            // copy, as the client's record is smaller.
            reply(e).connectResult.credential.length = 5000;
            reply(e).connectResult.credential.data = static_cast<char *>(fosMalloc(5000));
            memset(reply(e).connectResult.credential.data, 'c', 5000);
        }
        return fvtest::defaultDizAnswer(e);
    });
    EXPECT_EQ(DizConnection::getDizSocket(peer.host().c_str()), -1);
    EXPECT_EQ(fnmGetLastErrorCode(), EPROTO);
    EXPECT_NE(strstr(fnmGetLastErrorString(), "Can not connect to Ferravantis DIZ server"),
              nullptr);
}

TEST_F(DizClientTest, UnreachableHostNamesTheHostInTheError) {
    const std::string host = deadHost();
    EXPECT_EQ(DizConnection::getDizSocket(host.c_str()), -1);
    EXPECT_EQ(fnmGetLastErrorCode(), ECONNREFUSED);
    EXPECT_NE(strstr(fnmGetLastErrorString(), host.c_str()), nullptr);
}

// A status of 0 makes the client ask again after a second, any time up to the RPC time-out. With 3
// seconds that is four requests, at 0, 1, 2 and 3, with three sleeps of 1 between them; a status
// of 1 ends the loop after the first request.
TEST_F(DizClientTest, StopKeepsAskingOnceASecondUntilTheRpcTimeOut) {
    fvtest::FakeClock clock;
    struct Case {
        uint32_t status;
        size_t requests;
        std::vector<unsigned> sleeps;
    } cases[] = {{1, 1, {}}, {0, 4, {1, 1, 1}}};
    fnmSetRpcTimeout(3);
    for (const Case &c : cases) {
        DizServerPeer peer([&](DizExchange &e) {
            reply(e).stopResult.status = c.status;
            return DizAction::Reply;
        });
        std::string host = peer.host();
        fnmDizStopResult result{};
        EXPECT_EQ(fnmDizKill(&host[0], 1, result), 0);
        EXPECT_EQ(result.status, c.status);
        // The result may own memory decoded from the reply, so the caller frees it by its message
        // type.
        fnmFreeMsg(fnmDizMsgKillResult, &result);
        ASSERT_EQ(peer.calls(fnmDizMsgKill).size(), c.requests) << c.status;
        EXPECT_EQ(peer.calls(fnmDizMsgKill)[0].mode, 0xFFFFFFFFu);
        EXPECT_EQ(clock.sleeps(), c.sleeps);
    }
    std::string dead = deadHost();
    fnmDizStopResult result{};
    // A value of 9 is planted to show that the call sets the status itself. With no server to
    // reach, the call still counts as a success and reports status 0.
    result.status = 9;
    EXPECT_EQ(fnmDizKill(&dead[0], 0, result), 0);
    EXPECT_EQ(result.status, 0u);
}

// ---- Files ---------------------------------------------------------------------------------

TEST_F(DizClientTest, ReadsGoInChunksAndResumeBehindAShortReply) {
    // A chunk is at most 65536 bytes. 200000 bytes therefore start at 0, 65536, 131072 and 196608,
    // the last with 3392 bytes. If the first reply brings only 1000, the next request starts at
    // 1000 and again asks for a full chunk, which gives 66536, 132072 and 197608, the last with
    // 2392.
    struct Case {
        uint32_t firstReply;  // 0: what was asked
        std::vector<uint64_t> offsets;
    } cases[] = {
        {0, {0, 65536, 131072, 196608}},
        {1000, {0, 1000, 66536, 132072, 197608}},
    };
    for (const Case &c : cases) {
        bool first = true;
        DizServerPeer peer([&](DizExchange &e) {
            // The default answer is produced first, because it fills in the data that is then
            // shortened.
            DizAction action = fvtest::defaultDizAnswer(e);
            if (e.type == fnmDizMsgRead && first && c.firstReply != 0) {
                first = false;
                reply(e).readResult.count = int32_t(c.firstReply);
                reply(e).readResult.data.length = c.firstReply;
            }
            return action;
        });
        auto file = open(peer);
        std::vector<char> buffer(200000);
        ASSERT_EQ(file->read(fnmFileOffsetMake(0), buffer.data(), 200000), 200000);
        // The peer's data follows the file offset modulo 256. A chunk stored at the wrong place in
        // the buffer, or a gap after the short reply, would break the pattern.
        for (size_t i = 0; i < buffer.size(); ++i)
            ASSERT_EQ(uint8_t(buffer[i]), uint8_t(i & 0xFF)) << i;
        std::vector<uint64_t> offsets;
        uint64_t total = 0;
        for (const auto &call : peer.calls(fnmDizMsgRead)) {
            offsets.push_back(call.offset);
            EXPECT_EQ(call.handle, 7u);
            EXPECT_LE(call.count, 65536u);
            total += call.count;
        }
        EXPECT_EQ(offsets, c.offsets);
        EXPECT_EQ(peer.calls(fnmDizMsgRead).back().count, 200000 - c.offsets.back());
        EXPECT_EQ(file->close(), 0);
    }
}

TEST_F(DizClientTest, ReadReplyWithMoreBytesThanAskedCopiesNothing) {
    DizServerPeer peer([](DizExchange &e) {
        DizAction action = fvtest::defaultDizAnswer(e);
        if (e.type == fnmDizMsgRead) {
            claimMore(e, 8);
        }
        return action;
    });
    auto file = open(peer);
    // The buffer is 16 bytes longer than the read, so that a copy running past the 32 bytes asked
    // for would show up. The reply brings 40 bytes; it must be refused before a single one is
    // copied.
    std::vector<char> buffer(48, 'g');
    EXPECT_EQ(file->read(fnmFileOffsetMake(0), buffer.data(), 32), -1);
    EXPECT_EQ(fnmGetLastErrorCode(), EPROTO);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(48, 'g'));
}

// Such writes get no answer, so a return of 100000 only means the data was sent. The sync is
// answered, and as it travels on the same connection behind the writes, its reply shows that both
// have arrived.
TEST_F(DizClientTest, WritesOfANonReplicatedFileAreOneWay) {
    DizServerPeer peer;
    auto file = open(peer);
    std::vector<char> data(100000, 'w');
    EXPECT_EQ(file->write(fnmFileOffsetMake(10), data.data(), 0), 0);
    EXPECT_EQ(file->write(fnmFileOffsetMake(10), data.data(), 100000), 100000);
    EXPECT_EQ(file->sync(), 0);  // answered after both writes arrived
    auto writes = peer.calls(fnmDizMsgWriteNoView);
    // The write of 0 bytes sends no message. The 100000 bytes go out as 65536 at offset 10 and
    // 34464 at offset 65546.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].offset, 10u);
    EXPECT_EQ(writes[0].count, 65536u);
    EXPECT_EQ(writes[1].offset, 10u + 65536u);
    EXPECT_EQ(writes[1].count, 100000u - 65536u);
    EXPECT_TRUE(peer.calls(fnmDizMsgWrite).empty());
    EXPECT_FALSE(file->isReplicated());
}

TEST_F(DizClientTest, ReplicatedWriteErrorBecomesTheFirstWriteError) {
    int code = 28;
    DizServerPeer peer([&](DizExchange &e) {
        // The code goes up with each write, 28 and then 29, so the two failures can be told apart.
        // The first write error must stay at 28 while the last error moves on to 29.
        if (e.type == fnmDizMsgWrite) setText(reply(e).errorResult.error, code++, "no space");
        return fvtest::defaultDizAnswer(e);
    });
    auto file = open(peer, 5);
    EXPECT_TRUE(file->isReplicated());
    char data[100] = {};
    EXPECT_EQ(file->write(fnmFileOffsetMake(0), data, sizeof data), -1);
    EXPECT_EQ(file->write(fnmFileOffsetMake(0), data, sizeof data), -1);
    fnmError first, last;
    file->getFirstWriteError(first);
    file->getLastError(last);
    EXPECT_EQ(first.type, fnmErrorTypeDiz);
    EXPECT_EQ(first.code, 28);
    EXPECT_STREQ(first.text, "no space");
    EXPECT_EQ(last.code, 29);
    EXPECT_EQ(peer.calls(fnmDizMsgWrite)[0].partitionId, 5u);
}

TEST_F(DizClientTest, OpenRedirectedReconnectsWithTheSameOpenInformation) {
    DizServerPeer second;
    const std::string target = "!try " + second.host();
    DizServerPeer first([&](DizExchange &e) {
        if (e.type == fnmDizMsgOpen) {
            setText(reply(e).openResult.error, 0, target.c_str());
            return DizAction::Reply;
        }
        return fvtest::defaultDizAnswer(e);
    });
    // The information is set for one use, yet one open may send more than one request. It must
    // reach both the redirecting and the final host and be dropped only when the open is over.
    ASSERT_EQ(fvfs_set_info("info", 4, fvfsSetInfoUseOnce), 0);
    fnmFileDiz file;
    ASSERT_EQ(file.open(first.host().c_str(), "/data/f", O_RDWR, 0644, 0, nullptr), 0);
    EXPECT_EQ(hookHosts, std::vector<std::string>{second.host()});
    ASSERT_EQ(second.calls(fnmDizMsgOpen).size(), 1u);
    EXPECT_EQ(second.calls(fnmDizMsgOpen)[0].openInfo, "info");
    EXPECT_EQ(first.calls(fnmDizMsgOpen)[0].openInfo, "info");
    // The redirected open works over a single connection to the second host, and the later close
    // goes there too.
    EXPECT_EQ(second.connections(), 1);
    EXPECT_EQ(fnmSessionDataGet()->openInfoLength, 0u);  // used once
    EXPECT_EQ(file.close(), 0);
    EXPECT_EQ(second.calls(fnmDizMsgClose).size(), 1u);
}

TEST_F(DizClientTest, WaitDirectiveSleepsAndResendsOnTheSameConnection) {
    fvtest::FakeClock clock;
    int opens = 0;
    DizServerPeer peer([&](DizExchange &e) {
        // The counter is touched only for open messages, so the connect message does not use up
        // the single !wait answer.
        if (e.type == fnmDizMsgOpen && opens++ == 0) {
            setText(reply(e).openResult.error, 0, "!wait 2");
            return DizAction::Reply;
        }
        return fvtest::defaultDizAnswer(e);
    });
    auto file = open(peer);
    EXPECT_EQ(hookWaits, std::vector<int>{2});
    EXPECT_EQ(clock.sleeps(), std::vector<unsigned>{2});
    auto calls = peer.calls(fnmDizMsgOpen);
    ASSERT_EQ(calls.size(), 2u);
    // The connection is kept during the wait: the open is sent again on it, without a new connect.
    EXPECT_EQ(calls[1].connection, calls[0].connection);
    EXPECT_EQ(peer.connections(), 1);
}

// The waits of one call are added up and held against the RPC time-out of 25 seconds that SetUp
// has set, so a server that keeps saying !wait cannot hold a caller forever. The call goes to
// fnmDizOpen directly because the fixture's open expects success.
TEST_F(DizClientTest, EndlessWaitsEndWithATimeOut) {
    fvtest::FakeClock clock;
    DizServerPeer peer([](DizExchange &e) {
        if (e.type == fnmDizMsgOpen) {
            setText(reply(e).openResult.error, 0, "!wait 2");
            return DizAction::Reply;
        }
        return fvtest::defaultDizAnswer(e);
    });
    fnmError error{};
    EXPECT_EQ(fnmDizOpen(peer.host().c_str(), "/f", O_RDONLY, 0, 0, nullptr, error), nullptr);
    EXPECT_EQ(error.code, ETIMEDOUT);
    unsigned slept = 0;
    for (unsigned s : clock.sleeps()) slept += s;
    EXPECT_EQ(slept, 24u);  // twelve waits of 2 s; the thirteenth passes 25 s
}

// Unlike an open, a read does not follow directives. The error code is 0, so the reply counts as a
// good one, and its count of 0 reaches the caller as end of file.
TEST_F(DizClientTest, ReadTakesARedirectAsAnAnswer) {
    DizServerPeer peer([](DizExchange &e) {
        if (e.type == fnmDizMsgRead) {
            setText(reply(e).readResult.error, 0, "!try elsewhere");
            return DizAction::Reply;  // count 0: end of file
        }
        return fvtest::defaultDizAnswer(e);
    });
    auto file = open(peer);
    char buffer[10];
    EXPECT_EQ(file->read(fnmFileOffsetMake(0), buffer, sizeof buffer), 0);
    EXPECT_TRUE(hookHosts.empty());
    EXPECT_EQ(peer.connections(), 1);
}

// The size is copied out before the error is looked at, so the caller has to go by the return
// value and not by the number. High word 1 and low word 2 make 4294967298.
TEST_F(DizClientTest, SizeOfAFailedReplyStaysInTheOutValue) {
    DizServerPeer peer([](DizExchange &e) {
        if (e.type == fnmDizMsgGetSize) {
            reply(e).sizeResult.sizeHigh = 1;
            reply(e).sizeResult.sizeLow = 2;
            setText(reply(e).sizeResult.error, 5, "bad");
            return DizAction::Reply;
        }
        return fvtest::defaultDizAnswer(e);
    });
    auto file = open(peer);
    fnmFileOffset size{};
    EXPECT_EQ(file->getSize(size), -1);
    EXPECT_EQ(fnmFileOffsetValue(size), (uint64_t(1) << 32) | 2);
}

// A name may have up to 1024 characters. A single name of 1025 makes the whole listing fail with
// ENAMETOOLONG; the shorter name before it is not handed out either.
TEST_F(DizClientTest, ListingsCopyNamesAndRefuseOverlongOnes) {
    struct Case {
        std::vector<std::string> names;
        bool opens;
    } cases[] = {
        {{"a", "bb", std::string(1024, 'n')}, true},
        {{}, true},
        {{"a", std::string(1025, 'n')}, false},
    };
    for (const Case &c : cases) {
        DizServerPeer peer([&](DizExchange &e) {
            if (e.type == fnmDizMsgListDir) {
                // The tail points to the link to fill next, first the head of the list and then
                // the next field of the newest entry, so the names keep their order without a
                // special case for the first one. Entries and texts are allocated one by one
                // because the reply owns them.
                fnmDizStringListEntry **tail = &reply(e).listDirResult.names.first;
                for (const std::string &n : c.names) {
                    auto *entry = static_cast<fnmDizStringListEntry *>(
                        fosMalloc(sizeof(fnmDizStringListEntry)));
                    entry->text = fv_strdup(n.c_str());
                    entry->next = nullptr;
                    *tail = entry;
                    tail = &entry->next;
                }
                reply(e).listDirResult.names.count = int32_t(c.names.size());
            }
            return fvtest::defaultDizAnswer(e);
        });
        fnmReadDirBase *dir = fnmDizOpenDir(peer.host().c_str(), "/data");
        if (!c.opens) {
            EXPECT_EQ(dir, nullptr);
            EXPECT_EQ(fnmGetLastErrorCode(), ENAMETOOLONG);
            continue;
        }
        ASSERT_NE(dir, nullptr);
        for (const std::string &n : c.names) {
            const char *got = dir->next();
            ASSERT_NE(got, nullptr);
            // The name is a std::string, so this compares the characters and not the pointers.
            EXPECT_EQ(got, n);
        }
        EXPECT_EQ(dir->next(), nullptr);
        EXPECT_EQ(fnmCloseDir(dir), 0);
        EXPECT_EQ(peer.calls(fnmDizMsgListDir)[0].path, "/data");
    }
}

// Calls by name leave no connection behind for the next one, unlike the probes: three calls make
// three connections. The server's own error, code 2 with its text, becomes the client's last
// error.
TEST_F(DizClientTest, NameCallsEachUseAConnectionOfTheirOwn) {
    DizServerPeer peer([](DizExchange &e) {
        if (e.type == fnmDizMsgExists) reply(e).existsResult.answer = 1;
        if (e.type == fnmDizMsgRename) setText(reply(e).errorResult.error, 2, "missing");
        return fvtest::defaultDizAnswer(e);
    });
    const char *host = peer.host().c_str();
    EXPECT_EQ(fnmDizExists(host, "/a"), 1);
    EXPECT_EQ(fnmDizRemove(host, "/a", 0, nullptr), 0);
    EXPECT_EQ(fnmDizRename(host, "/a", "/b"), -1);
    EXPECT_EQ(fnmGetLastErrorCode(), 2);
    EXPECT_STREQ(fnmGetLastErrorString(), "missing");
    EXPECT_EQ(peer.connections(), 3);
    // For a host that cannot be reached the answer is 0, the same as for a file that does not
    // exist.
    EXPECT_EQ(fnmDizExists(deadHost().c_str(), "/a"), 0);
}

// A host that is not local is served through the same front-end calls as a local file. The
// descriptor is the front end's own number, from fnmFirstFd up, and not a socket.
TEST_F(DizClientTest, FrontEndReachesARemoteHostThroughItsDataServer) {
    DizServerPeer peer;
    const int fd = fnmOpen(peer.host().c_str(), "/data/front", O_RDWR, 0644);
    ASSERT_GE(fd, fnmFirstFd) << fnmGetLastErrorString();
    char buffer[300];
    EXPECT_EQ(fnmSeekRead(fd, fnmFileOffsetMake(256), buffer, sizeof buffer), int(sizeof buffer));
    // The byte at offset 256 has the value 0 again in the peer's pattern and the next one 1, which
    // shows that the offset was sent along with the read.
    EXPECT_EQ(uint8_t(buffer[0]), 0);
    EXPECT_EQ(uint8_t(buffer[1]), 1);
    EXPECT_EQ(fnmClose(fd), 0);
    auto opens = peer.calls(fnmDizMsgOpen);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].path, "/data/front");
}

// ---- Asynchronous I/O ----------------------------------------------------------------------------

TEST_F(DizClientTest, AsynchronousReadsAreBoundedAndWritesCapped) {
    DizServerPeer peer;
    auto file = open(peer);
    std::vector<char> buffer(100000, 'a');
    struct Case {
        uint32_t length;
        int sent;
        int err;
    } reads[] = {{65536, 0, 0}, {65537, -1, E2BIG}};
    for (const Case &c : reads) {
        fnmAioCb cb{};
        cb.buffer = buffer.data();
        cb.length = c.length;
        EXPECT_EQ(file->readAio(&cb), c.sent) << c.length;
        if (c.sent != 0) {
            EXPECT_EQ(fnmGetLastErrorCode(), c.err);
            continue;
        }
        // The wait returns the address of the finished block, so the block must stay in place
        // until then.
        EXPECT_EQ(fnmDizAioWait(), &cb);
        EXPECT_EQ(cb.result, int(c.length));
    }
    EXPECT_EQ(peer.calls(fnmDizMsgRead).size(), 1u);

    fnmAioCb write{};
    write.buffer = buffer.data();
    write.length = 100000;
    ASSERT_EQ(file->writeAio(&write), 0);
    EXPECT_EQ(write.lengthSent, 65536u);
    EXPECT_EQ(fnmDizAioWait(), &write);
    EXPECT_EQ(write.result, 65536);
    // An asynchronous write uses the answered message even on a file that is not replicated, since
    // its completion is the answer; the synchronous write of such a file is one-way.
    EXPECT_EQ(peer.calls(fnmDizMsgWrite)[0].count, 65536u);
}

TEST_F(DizClientTest, AnswersInReverseOrderCompleteLowestSocketFirst) {
    DizServerPeer peer([](DizExchange &e) {
        DizAction action = fvtest::defaultDizAnswer(e);
        return e.type == fnmDizMsgSync ? DizAction::Hold : action;
    });
    auto a = open(peer);
    auto b = open(peer);
    fnmAioCb ca{}, cb{};
    ASSERT_EQ(a->syncAio(&ca), 0);
    ASSERT_EQ(b->syncAio(&cb), 0);
    // Both requests must have reached the peer before it can answer them in reverse.
    ASSERT_TRUE(peer.waitHeld(2));
    peer.releaseHeld(true);
    pollfd both[] = {{a->socket(), POLLIN, 0}, {b->socket(), POLLIN, 0}};
    // Loops until both sockets are readable in the same round. If the first wait ran with only one
    // answer there, it would return that one, and the order would depend on timing instead of on
    // the socket numbers. Polling does not read, so a socket once ready stays ready.
    while (!(both[0].revents & POLLIN) || !(both[1].revents & POLLIN)) {
        both[0].revents = both[1].revents = 0;
        poll(both, 1, 100);
        poll(both + 1, 1, 100);
    }
    // Which file got the lower descriptor is looked up and not assumed.
    fnmAioCb *lower = a->socket() < b->socket() ? &ca : &cb;
    fnmAioCb *higher = lower == &ca ? &cb : &ca;
    EXPECT_EQ(fnmDizAioWait(), lower);
    EXPECT_EQ(fnmDizAioWait(), higher);
    EXPECT_EQ(ca.result, 0);
    EXPECT_EQ(cb.result, 0);
}

// Requests outstanding together on one connection are answered in the
// order sent; a synchronous call on the connection reads the answers ahead
// of its reply into their blocks, and the wait hands them out afterwards.
TEST_F(DizClientTest, OutstandingRequestsOfOneConnectionCompleteInOrderAlsoAcrossACall) {
    DizServerPeer peer;
    auto file = open(peer);
    std::vector<char> data(100, 'w');
    fnmAioCb writes[3] = {};
    for (int i = 0; i < 3; i++) {
        writes[i].buffer = data.data();
        // Lengths of 10, 11 and 12 give each write a result of its own, so an answer stored in the
        // wrong block would be noticed.
        writes[i].length = uint32_t(10 + i);
        writes[i].offset = fnmFileOffsetMake(uint64_t(i) * 100);
        ASSERT_EQ(file->writeAio(&writes[i]), 0) << i;
    }
    fnmFileOffset size = {0, 0};
    // Three write answers lie on the connection ahead of the size reply. The call has to store
    // them in their blocks before it can take its own, or it would mistake a write's answer for
    // the size.
    EXPECT_EQ(file->getSize(size), 0) << fnmGetLastErrorString();
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(fnmDizAioWait(), &writes[i]) << i;
        EXPECT_EQ(writes[i].result, 10 + i);
    }
    fnmAioCb sync{};
    // A further request shows that the connection is still in step after the mixed answers.
    ASSERT_EQ(file->syncAio(&sync), 0);
    EXPECT_EQ(fnmDizAioWait(), &sync);
    EXPECT_EQ(sync.result, 0);
    EXPECT_EQ(peer.calls(fnmDizMsgWrite).size(), 3u);
}

// A connection that breaks fails every request outstanding on it, each
// handed out once; a forgotten request's answer is read and dropped.
TEST_F(DizClientTest, BrokenConnectionFailsEveryOutstandingRequestAndForgottenAnswersAreDropped) {
    {
        DizServerPeer peer([](DizExchange &e) {
            DizAction action = fvtest::defaultDizAnswer(e);
            // The writes are held without an answer and the sync then cuts the connection, so
            // three requests are outstanding when it breaks.
            if (e.type == fnmDizMsgWrite) return DizAction::Hold;
            return e.type == fnmDizMsgSync ? DizAction::Close : action;
        });
        auto file = open(peer);
        char byte = 'b';
        fnmAioCb cbs[3] = {};
        for (int i = 0; i < 2; i++) {
            cbs[i].buffer = &byte;
            cbs[i].length = 1;
            ASSERT_EQ(file->writeAio(&cbs[i]), 0);
        }
        // The sync may go out only when both writes have arrived, or the connection could close
        // before the peer has them.
        ASSERT_TRUE(peer.waitHeld(2));
        ASSERT_EQ(file->syncAio(&cbs[2]), 0);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(fnmDizAioWait(), &cbs[i]) << i;
            EXPECT_EQ(cbs[i].result, -1) << i;
            EXPECT_EQ(cbs[i].error.code, ECONNRESET) << i;
        }
        // The three failed blocks have each been handed out, so a further wait finds nothing and
        // ends with ETIMEDOUT.
        EXPECT_EQ(fnmDizAioWait(), nullptr);
        EXPECT_EQ(fnmGetLastErrorCode(), ETIMEDOUT);
    }
    DizServerPeer peer([](DizExchange &e) {
        DizAction action = fvtest::defaultDizAnswer(e);
        return e.type == fnmDizMsgWrite ? DizAction::Hold : action;
    });
    auto file = open(peer);
    char byte = 'f';
    fnmAioCb forgotten{};
    forgotten.buffer = &byte;
    forgotten.length = 1;
    // The value 77 is planted in the block; any later store of the answer would overwrite it.
    forgotten.result = 77;
    ASSERT_EQ(file->writeAio(&forgotten), 0);
    ASSERT_TRUE(peer.waitHeld(1));
    // After this call the client no longer touches the block, which the caller could then give up.
    // The answer still arrives and has to be read and dropped, because the sync's answer comes
    // behind it on the same connection.
    fnmDizAioForget(&forgotten);
    peer.releaseHeld(false);
    fnmAioCb sync{};
    ASSERT_EQ(file->syncAio(&sync), 0);
    EXPECT_EQ(fnmDizAioWait(), &sync);
    EXPECT_EQ(sync.result, 0);
    EXPECT_EQ(forgotten.result, 77);
}

TEST_F(DizClientTest, BrokenOrOversizedAnswersFailTheirBlock) {
    struct Case {
        bool close;
        int code;
    } cases[] = {{true, ECONNRESET}, {false, EPROTO}};
    for (const Case &c : cases) {
        DizServerPeer peer([&](DizExchange &e) {
            DizAction action = fvtest::defaultDizAnswer(e);
            if (e.type != fnmDizMsgRead) return action;
            if (c.close) return DizAction::Close;
            // One byte more than asked, 33 for 32. The reply is refused with EPROTO, and the
            // connection cut in the other case gives ECONNRESET.
            claimMore(e, 1);
            return action;
        });
        auto file = open(peer);
        std::vector<char> buffer(64, 'g');
        fnmAioCb cb{};
        cb.buffer = buffer.data();
        cb.length = 32;
        cb.result = 99;
        ASSERT_EQ(file->readAio(&cb), 0);
        EXPECT_EQ(fnmDizAioWait(), &cb);
        EXPECT_EQ(cb.result, -1);
        EXPECT_EQ(cb.error.code, c.code);
        // Neither failure may leave part of the data in the caller's buffer, nor write behind the
        // 32 bytes asked for.
        EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(64, 'g'));
    }
}

// With no request under way the wait must come back with a null block and an error, not block
// forever.
TEST_F(DizClientTest, WaitWithNothingOutstandingTimesOut) {
    EXPECT_EQ(fnmDizAioWait(), nullptr);
    EXPECT_EQ(fnmGetLastErrorCode(), ETIMEDOUT);
}

// ---- Resynchronisation and view calls ------------------------------------------------------------

long observedRpcTimeout = 0;
int observingTimeoutMs() {
    // The client calls this function when it is about to receive, which makes it a way to see the
    // RPC time-out in force at that moment, even if it is put back right afterwards.
    observedRpcTimeout = fnmGetRpcTimeout();
    return 2000;
}

// A resynchronisation may take far longer than a normal call, so its completion runs under a
// time-out of its own: 300 seconds when nothing is set. A setting counts only if it is above the
// RPC time-out, so with 25 in force a setting of 10 still gives 25, and 40 gives 40.
TEST_F(DizClientTest, CompletionWaitsForTheResyncTimeOutAndSkipsHeartbeats) {
    struct Case {
        const char *setting;  // null: unset
        long rpc;
        long expected;
    } cases[] = {{nullptr, 25, 300}, {"", 25, 300}, {"10", 25, 25}, {"40", 25, 40}};
    for (const Case &c : cases) {
        fvtest::ScopedEnv env("FV_RESYNC_TIMEOUT", c.setting);
        DizServerPeer peer([](DizExchange &e) {
            // Three heartbeats come ahead of the reply, and the completion has to pass over them
            // to reach it.
            if (e.type == fnmDizMsgStartResync) e.heartbeats = 3;
            return fvtest::defaultDizAnswer(e);
        });
        fnmSetRpcTimeout(int(c.rpc));
        fnmDizSetReceiveTimeout(observingTimeoutMs);
        // Each receive overwrites the value, so what remains in the end comes from the last one,
        // that of the completion.
        observedRpcTimeout = 0;
        const int socket =
            fnmDizStartResync(peer.host().c_str(), "/src", 2, "target", "/dst", 3, &view_);
        ASSERT_GE(socket, 0);
        EXPECT_EQ(fnmDizCompleteResync(socket), 0);
        EXPECT_EQ(observedRpcTimeout, c.expected) << (c.setting ? c.setting : "unset");
        // The longer time-out is for the completion alone; the caller's value must be back
        // afterwards.
        EXPECT_EQ(fnmGetRpcTimeout(), c.rpc);
        EXPECT_EQ(peer.calls(fnmDizMsgStartResync)[0].path, "/src");
    }
}

// The time-out has to be restored on the error path too, or later calls would go on waiting with
// the long one. The socket is also given up, as its host name is no longer known.
TEST_F(DizClientTest, CompletionPutsTheRpcTimeOutBackWhenTheReceiveFails) {
    DizServerPeer peer([](DizExchange &e) {
        if (e.type == fnmDizMsgStartResync) return DizAction::Close;
        return fvtest::defaultDizAnswer(e);
    });
    const int socket = fnmDizStartResync(peer.host().c_str(), "/src", 2, "t", "/dst", 3, &view_);
    ASSERT_GE(socket, 0);
    EXPECT_NE(fnmDizCompleteResync(socket), 0);
    EXPECT_EQ(fnmGetRpcTimeout(), 25);
    EXPECT_STREQ(Host_Name(socket), "<unknown host>");  // released
}

TEST_F(DizClientTest, ResyncCopyWritesInChunks) {
    DizServerPeer peer([](DizExchange &e) {
        if (e.type == fnmDizMsgResyncOpen) {
            reply(e).resyncOpenResult.handle = 11;
            reply(e).resyncOpenResult.checkResult = fvpCheckResyncFull;
        }
        return fvtest::defaultDizAnswer(e);
    });
    fnmDizResync copy{-1, -1};
    std::string host = peer.host(), path = "/img";
    fvpViewArg arg{};
    // Starts with a different value from the one the peer sends, so the result must have come from
    // the reply.
    fvpCheckResyncRetval check = fvpCheckResyncSynced;
    ASSERT_EQ(copy.open(&host[0], &path[0], 1, 2, 3, &view_, &arg, 0, check), 0);
    EXPECT_EQ(check, fvpCheckResyncFull);
    std::vector<char> data(131072, 'r');
    // 131072 bytes are exactly two chunks of 65536, with no empty third message, and the write of
    // 0 bytes sends nothing. Both writes carry handle 11 from the open reply.
    EXPECT_EQ(copy.write(fnmFileOffsetMake(0), data.data(), 131072, 3, &view_), 131072);
    EXPECT_EQ(copy.write(fnmFileOffsetMake(0), data.data(), 0, 3, &view_), 0);
    auto writes = peer.calls(fnmDizMsgResyncWrite);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].count, 65536u);
    EXPECT_EQ(writes[1].offset, 65536u);
    EXPECT_EQ(writes[1].handle, 11u);
    EXPECT_EQ(copy.closeit(1, 1, 2, 3), 0);
    // The close resets the socket to -1, as it was before the open.
    EXPECT_EQ(copy.socket, -1);
}

TEST_F(DizClientTest, ViewCallsReturnTheServersAnswers) {
    fvpAPDesc aps[2] = {{1, 1, 1, 1}, {2, 0, 0, 0}};
    DizServerPeer peer([&](DizExchange &e) {
        // These two messages are answered with a whole view, the others with a single number. The
        // descriptors are copied to allocated memory because the reply owns them and aps is a
        // local array.
        if (e.type == fnmDizMsgVpGetView || e.type == fnmDizMsgVpNewInvite) {
            reply(e).vpViewReply.status = 2;
            reply(e).vpViewReply.view.id.sequence = 9;
            reply(e).vpViewReply.view.numAPs = 2;
            reply(e).vpViewReply.view.aps =
                static_cast<fvpAPDesc *>(fosMalloc(sizeof aps));
            memcpy(reply(e).vpViewReply.view.aps, aps, sizeof aps);
        } else if (e.type != fnmDizMsgConnect) {
            // The peer sends the message type back as the answer. Each case below can then check
            // that its function sent its own message and passed the number through.
            reply(e).vpAnswer.answer = e.type;
        }
        return fvtest::defaultDizAnswer(e);
    });
    const char *host = peer.host().c_str();
    fvpViewArg view{};
    view.id = view_;
    struct Case {
        std::function<int(uint32_t *)> call;
        uint32_t type;
    } cases[] = {
        {[&](uint32_t *a) { return fnmDizVpCreateFile(host, &view, 1, 1, a); },
         fnmDizMsgVpCreateFile},
        {[&](uint32_t *a) { return fnmDizVpDeleteFile(host, &view_, 1, a); },
         fnmDizMsgVpDeleteFile},
        {[&](uint32_t *a) { return fnmDizVpAbortInvite(host, &view_, 1, a); },
         fnmDizMsgVpAbortInvite},
        {[&](uint32_t *a) { return fnmDizVpCommitInvite(host, &view, 1, 0, a); },
         fnmDizMsgVpCommitInvite},
        {[&](uint32_t *a) { return fnmDizVpUpdateSync(host, &view, 1, a); },
         fnmDizMsgVpUpdateSync},
    };
    for (const Case &c : cases) {
        uint32_t answer = 0;
        EXPECT_EQ(c.call(&answer), 0);
        EXPECT_EQ(answer, c.type);
    }
    fvpGetViewRetval got{};
    ASSERT_EQ(fnmDizVpGetView(host, 1, 2, 3, &got), 0);
    EXPECT_EQ(got.status, 2u);
    ASSERT_EQ(got.view.numAPs, 2u);
    EXPECT_EQ(got.view.aps[1].lfdId, 2u);
    // The view came back with allocated descriptors that now belong to the caller, so each result
    // is released with fvpDtorArg.
    fvpDtorArg(&got.view);
    fvpNewInviteRetval invite{};
    ASSERT_EQ(fnmDizVpNewInvite(host, &view_, 3, &invite), 0);
    // The status of the reply arrives here in the field code, while the view is taken over as it
    // is.
    EXPECT_EQ(invite.code, 2u);
    EXPECT_EQ(invite.view.id.sequence, 9u);
    fvpDtorArg(&invite.view);
    // Five calls in the table and the two that return a view, each with a connection of its own.
    EXPECT_EQ(peer.connections(), 7);
}

// The result is filled only from a reply. Without one the planted values 0xABCD and 77 must
// survive, and the caller learns of the failure from the return value and the last error.
TEST_F(DizClientTest, ViewCallToAnUnreachableHostLeavesTheResult) {
    fvpGetViewRetval result{};
    result.status = 0xABCD;
    result.view.numAPs = 77;
    EXPECT_EQ(fnmDizVpGetView(deadHost().c_str(), 1, 2, 3, &result), -1);
    EXPECT_EQ(result.status, 0xABCDu);
    EXPECT_EQ(result.view.numAPs, 77u);
    EXPECT_EQ(fnmGetLastErrorCode(), ECONNREFUSED);
}

}  // namespace
