// What a client can make `fvams` hold, run against the server in a
// process of its own: frames it does not serve, connections past its
// limit, and connections that stay silent.
#include <errno.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fvams_fixture.h"
#include "messaging/fnm_msg.h"
#include "socket_io.h"
#include "server_probes.h"

namespace {

using fvtest::Footprint;
using fvtest::footprintOf;

using fvtest::connectAs;
using fvtest::FvamsTest;
using fvtest::openOn;

// A frame as a client may send it: header and body bytes, the length
// announced (the body's own unless given).
std::string frame(uint32_t type, const std::string &body, int64_t announced = -1) {
    std::string bytes(fnmFrameHeaderSize, '\0');
    bytes[fnmFrameOffsetMagic] = char(fnmFrameMagic);
    bytes[fnmFrameOffsetVersion] = char(fnmFrameVersion);
    const uint32_t length = announced < 0 ? uint32_t(body.size()) : uint32_t(announced);
    for (int i = 0; i < 4; ++i) {
        bytes[fnmFrameOffsetType + i] = char(type >> (24 - 8 * i));
        bytes[fnmFrameOffsetBodyLength + i] = char(length >> (24 - 8 * i));
    }
    return bytes + body;
}

// The body of a well-formed connect request.
std::string connectBody() {
    fnmDizConnectRequest request;
    memset(&request, 0, sizeof request);
    request.lowVersion = request.highVersion = 3;
    fnmSetDizId(request.client);
    CPackageBuffer buffer;
    fnmPackInit(&buffer);
    EXPECT_EQ(Package_Msg(buffer, fnmDizMsgConnect, &request), 0);
    return std::string(reinterpret_cast<const char *>(buffer.data) + fnmFrameHeaderSize,
                       size_t(buffer.used) - fnmFrameHeaderSize);
}

// Whether the server closes fd within seconds (reading whatever it sent).
bool closedWithin(int fd, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    char buffer[4096];
    while (std::chrono::steady_clock::now() < end) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return true;
    }
    return false;
}

int rawConnection(const fvtest::FvamsProcess &server) {
    return fnmConnectToDiz(server.host().c_str(), nullptr);
}

// Each frame the server does not serve ends its own connection, with the
// reason in the log; the server goes on serving others. A type no message
// has once ended the whole server.
TEST_F(FvamsTest, AFrameOfAnUnknownTypeOrLengthEndsOnlyItsConnection) {
    const std::string hello = connectBody();
    struct Case {
        const char *what;
        std::string bytes;
    };
    const Case cases[] = {
        {"a type no message has", frame(0x01000000u, "")},
        {"the largest type", frame(0xFFFFFFFFu, std::string(8, 'x'))},
        {"a lock-server request", frame(fnmDizMsgLsBeginTrans, std::string(40, '\0'))},
        {"a reply type", frame(fnmDizMsgConnectResult, std::string(16, '\0'))},
        {"a connect request that ends early", frame(fnmDizMsgConnect, hello.substr(0, 6))},
        {"a connect request with bytes past its layout", frame(fnmDizMsgConnect, hello + "tail")},
        {"a length past every receive area", frame(fnmDizMsgWrite, "", 0x7FFFFFFF)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = rawConnection(*server_);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(fvtest::sendFully(fd, c.bytes.data(), c.bytes.size()));
        EXPECT_TRUE(closedWithin(fd, 5));
        close(fd);
        // The server is there for the next client.
        const int next = connectAs(server_->host(), "vm", unsigned(getpid()));
        ASSERT_GE(next, 0);
        EXPECT_GE(openOn(next, root_ + "/after.fv"), 1);
        close(next);
    }
    const std::string log = server_->logText();
    EXPECT_NE(log.find("a message of type 16777216 is no data-server request"),
              std::string::npos);
    EXPECT_NE(log.find("does not hold its layout"), std::string::npos);
    EXPECT_NE(log.find("announces 2147483647 bytes"), std::string::npos);
}

// Two thousand clients connect at once: 256 are served, every other one is
// told why it is refused, the server's threads stay at its limit and its
// memory flat, and once they go it serves again.
TEST_F(FvamsTest, ConnectionsPastTheLimitAreRefusedAndMemoryStaysFlat) {
    struct rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < 4200 && limit.rlim_max >= 4200) {
        limit.rlim_cur = 4200;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur < 2100) GTEST_SKIP() << "too few descriptors for 2,000 connections";
    // The served clients stay silent: the server must not drop them while
    // the others connect.
    server_->setArguments({"--peer-timeout", "300"});
    ASSERT_TRUE(server_->restart()) << server_->error();
    const int kLimit = 256, kClients = 2000;
    std::vector<int> fds;
    Footprint atLimit;
    for (int i = 0; i < kClients; ++i) {
        const int fd = rawConnection(*server_);
        ASSERT_GE(fd, 0) << i;
        fds.push_back(fd);
        if (i + 1 == kLimit) {
            // The served ones have their threads by now.
            for (int k = 0; k < 100 && footprintOf(server_->pid()).threads < kLimit; ++k)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            atLimit = footprintOf(server_->pid());
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Footprint after = footprintOf(server_->pid());
    EXPECT_LE(after.threads, kLimit + 8);
    EXPECT_LT(after.rssKb - atLimit.rssKb, 32 * 1024)
        << "memory grew past the limit: " << atLimit.rssKb << " kB then " << after.rssKb << " kB";
    // The refused ones are answered, as their connect request's reply.
    int refused = 0;
    for (int i = kLimit; i < kClients; ++i) {
        fnmDizSocket peer(fds[size_t(i)]);
        fnmDizConnectRequest request;
        memset(&request, 0, sizeof request);
        request.lowVersion = request.highVersion = 3;
        fnmSetDizId(request.client);
        fnmDizConnectResult reply;
        memset(&reply, 0, sizeof reply);
        if (fnmServerCall(peer, fnmDizMsgConnect, &request, fnmDizMsgConnectResult, &reply) == 0 &&
            reply.error.code == EUSERS)
            ++refused;
        fnmFreeMsg(fnmDizMsgConnectResult, &reply);
    }
    EXPECT_EQ(refused, kClients - kLimit);
    EXPECT_NE(server_->logText().find("refused: the server serves 256 connections, its limit"),
              std::string::npos);
    for (int fd : fds) close(fd);
    // Once they are gone, clients are served again.
    bool served = false;
    for (int i = 0; i < 100 && !served; ++i) {
        const int fd = connectAs(server_->host(), "vm", unsigned(getpid()));
        served = fd >= 0 && openOn(fd, root_ + "/again.fv") >= 1;
        if (fd >= 0) close(fd);
        if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(served);
}

// A connection that sends nothing is dropped after the peer time-out; one
// that has nothing open and stays silent after the idle time-out; one with
// a file open stays.
TEST_F(FvamsTest, SilentConnectionsTimeOutUnlessTheyHoldAFile) {
    server_->setArguments({"--idle-timeout", "2", "--peer-timeout", "2"});
    ASSERT_TRUE(server_->restart()) << server_->error();
    const int mute = rawConnection(*server_);
    const int idle = connectAs(server_->host(), "vm", unsigned(getpid()));
    const int holding = connectAs(server_->host(), "vm", unsigned(getpid()));
    ASSERT_GE(mute, 0);
    ASSERT_GE(idle, 0);
    ASSERT_GE(holding, 0);
    ASSERT_GE(openOn(holding, root_ + "/held.fv"), 1);
    EXPECT_TRUE(closedWithin(mute, 6));
    EXPECT_TRUE(closedWithin(idle, 6));
    EXPECT_FALSE(closedWithin(holding, 1)) << "a connection with a file open was closed";
    EXPECT_GE(openOn(holding, root_ + "/more.fv"), 1);
    const std::string log = server_->logText();
    EXPECT_NE(log.find("dropped: no request within 2 s"), std::string::npos);
    EXPECT_NE(log.find("closed: idle for 2 s with nothing open"), std::string::npos);
    close(mute);
    close(idle);
    close(holding);
}

}  // namespace
