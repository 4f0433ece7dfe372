// The framed transport against a scripted peer on loopback. The peer speaks
// raw bytes built here from the frame layout, so these tests do not lean on
// our own packer for what arrives.
#include <memory>
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fileaccess/fnm_file.h"
#include "error_recorder.h"
#include "fvtest.h"
#include "messaging/fnm_msg.h"
#include "messaging/fnm_transport.h"
#include "platform/fcm.h"
#include "platform/feh.h"
#include "wire_bytes.h"

namespace {

using wire::Bytes;
using wire::u32;

// Plays scripted frames at a real client socket and checks what the transport makes of them. A
// test starts a Peer, whose thread accepts one connection and runs the script, then connects and
// calls the transport on the main thread. The outcome is read from the return value, the last
// error code, whether the socket is still valid, and the numbers gathered in the recorder. Locals
// that a script captures are declared before the Peer, because its destructor joins the thread
// that uses them. The fixture shortens the receive time-out first, so that waiting on a silent
// peer ends quickly.
std::unique_ptr<fvtest::ErrorRecorder> recorder;  // made by the fixture

// Installed as a function, not a value. 200 ms is far below the 5 s bound that the silent-peer
// test puts on a call.
int shortTimeoutMs() { return 200; }

// Most significant byte first, whatever the host's order: 00 00 10 92 gives 4242. The casts come
// before the shifts because a promoted byte is a signed int, and shifting a high bit into its sign
// would go wrong.
uint32_t getU32(const uint8_t *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// A frame: magic 0x17, version 3, two reserved bytes, type, body length,
// twenty reserved bytes, then the body.
Bytes frame(uint32_t type, const Bytes &body, uint32_t announced) {
    // The header adds up to 4 + 4 + 4 + 20 = 32 bytes, the size readFrame takes off the stream.
    // The announced length is a separate argument so that a test can announce more than it sends.
    Bytes b = {0x17, 3, 0, 0};
    u32(b, type);
    u32(b, announced);
    b.insert(b.end(), 20, 0);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}
// Announces the true size; without a body this is a bare 32-byte header with length 0.
Bytes frame(uint32_t type, const Bytes &body = {}) {
    return frame(type, body, static_cast<uint32_t>(body.size()));
}

// Type 1 body: versions, server identity, credential buffer, error pair.
Bytes connectResultBody(uint32_t low, uint32_t high, uint32_t code = 0,
                        const char *text = nullptr) {
    // Strings end in a zero byte and nothing is padded, so later integers may start at odd
    // offsets: 8 bytes of versions and two 12-byte strings put the pid at 32, the credential bytes
    // at 44 and the error code at 47.
    Bytes b;
    u32(b, low);
    u32(b, high);
    wire::str(b, "server-host");
    wire::str(b, "server-user");
    u32(b, 4242);
    u32(b, 23);
    u32(b, 3);  // credential of three bytes
    b.insert(b.end(), {'a', 'b', 'c'});
    u32(b, code);
    // A null text still writes its zero byte, so the error pair is complete when there is no
    // error.
    wire::str(b, text);
    return b;
}

// TCP may hand over a frame in pieces, so this loops until n bytes are in. An error and an orderly
// close by the other side both end it with false, and p may then be partly filled.
bool readFully(int fd, uint8_t *p, size_t n) {
    while (n > 0) {
        ssize_t got = recv(fd, p, n, 0);
        if (got <= 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// The defaults equal a connect request's type, 0, so a frame that was never read passes a check on
// the type alone; the body size is what tells the two apart.
struct Frame {
    uint32_t type = 0;
    Bytes body;
};

// Takes the type from offset 4 and the body length from offset 8. The magic, version and reserved
// bytes are read but not compared with anything.
bool readFrame(int fd, Frame &f) {
    uint8_t header[32];
    if (!readFully(fd, header, sizeof header)) return false;
    f.type = getU32(header + 4);
    f.body.resize(getU32(header + 8));
    return f.body.empty() || readFully(fd, f.body.data(), f.body.size());
}

// Gives up quietly when the client has gone, which some tests provoke. MSG_NOSIGNAL turns that
// case into an error return; a SIGPIPE would otherwise end the whole test process.
void sendAll(int fd, const Bytes &b) {
    size_t done = 0;
    while (done < b.size()) {
        ssize_t n = send(fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// A listening socket on 127.0.0.1 and one peer thread serving the first
// connection with a script.
class Peer {
public:
    // The port is left 0, so the kernel picks a free one and getsockname reads it back. The socket
    // is listening before the constructor returns, so a client can connect even if the thread has
    // not reached accept yet.
    explicit Peer(std::function<void(int)> script) : script_(std::move(script)) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        EXPECT_EQ(listen(listener_, 4), 0);
        // Started last, when the port is known and each member the thread touches, done_ included,
        // has been initialised.
        thread_ = std::thread([this] {
            int fd = accept(listener_, nullptr, nullptr);
            // Reached when the Peer is destroyed before anyone connected: the destructor shuts the
            // listener down, accept fails, and the script is not run.
            if (fd < 0) return;
            script_(fd);
            // Hold the connection until the test is done with it.
            while (!done_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            close(fd);
        });
    }
    // The order matters: done_ ends the holding loop, the shutdown wakes a pending accept, and
    // only then can join return. A script still blocked in recv is not woken by any of this, so
    // the client's end has to be closed before the Peer goes.
    ~Peer() {
        done_.store(true);
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        thread_.join();
    }
    // Both separators that fnmParseName knows can be asked for, so a connect by name can go
    // through either.
    std::string name(char separator = ':') const {
        return "127.0.0.1" + std::string(1, separator) + std::to_string(port_);
    }
    uint16_t port() const { return port_; }
    // Connects without the exchange.
    int connectRaw() const {
        // The caller owns the returned descriptor; the tests hand it to a fnmDizSocket.
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port_);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        return fd;
    }
    // Lets the thread close its end before the destructor runs. It has no effect on a script that
    // is still running.
    void release() { done_.store(true); }

private:
    std::function<void(int)> script_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> done_{false};
};

// Each test gets a fresh, empty recorder, so numbers() holds only what that test caused. TearDown
// passes nullptr so that shortTimeoutMs does not stay installed for tests run later in the same
// process.
class TransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        fehProcessInit();
        recorder.reset(new fvtest::ErrorRecorder);
        recorder->clear();
        fnmDizSetReceiveTimeout(shortTimeoutMs);
    }
    void TearDown() override {
        fnmDizSetReceiveTimeout(nullptr);
        recorder.reset();
    }
    // Offers the range 3..3, the same as connectResultBody(3, 3) answers. Fields not set here stay
    // zero from the value initialisation.
    fnmDizConnectRequest connectRequest() {
        fnmDizConnectRequest r{};
        r.lowVersion = 3;
        r.highVersion = 3;
        r.rpcTimeout = 25;
        fnmSetDizId(r.client);
        return r;
    }
};

TEST_F(TransportTest, ParseNameSplitsAtTheLastColonOrAtSign) {
    struct Case {
        const char *name;
        const char *host;
        int port;  // -1: left as preset
    } cases[] = {
        {"h@6900", "h", 6900},     {"h:6900", "h", 6900},          {"a:b:6900", "a:b", 6900},
        {"a@b:6900", "a@b", 6900}, {"plainhost", "plainhost", -1}, {"host:abc", "host:abc", -1},
        {"host:", "host:", -1},
    };
    // The port travels in network order, hence htons and ntohs. It starts at 6779, so a name
    // without a usable number must leave both the preset and the whole name alone: "host:abc"
    // stays "host:abc". In "a@b:6900" the last separator wins, whichever of the two kinds it is.
    for (const Case &c : cases) {
        unsigned short port = htons(6779);
        char host[fnmHostNameSize];
        fnmParseName(c.name, &port, host);
        EXPECT_STREQ(host, c.host) << c.name;
        EXPECT_EQ(ntohs(port), c.port < 0 ? 6779 : c.port) << c.name;
    }
}

TEST_F(TransportTest, DefaultPortsWithoutServiceEntries) {
    unsigned short port = 0;
    fnmInitDizPort();
    fnmInitLockServerPort();
    // An entry in the services database could supply another port, so the built-in numbers are
    // checked only on machines without one.
    if (getservbyname("fvams-3", "tcp") == nullptr) {
        EXPECT_EQ(ntohs(fnmGetDizPort(&port)), 6779);
        EXPECT_EQ(ntohs(port), 6779);
    }
    if (getservbyname("fvls-13", "tcp") == nullptr) {
        EXPECT_EQ(ntohs(fnmGetLockServerPort(nullptr)), 6780);
    }
}

// Only a server range of exactly 3..3 is taken. 3..4 and 2..3 both contain 3 and are still refused
// with 11021. In the last case the versions match but the reply carries error code 17, which gives
// 11028 instead.
TEST_F(TransportTest, ConnectExchangeChecksTheServersVersionRange) {
    struct Case {
        uint32_t low, high, code;
        const char *text;
        int result;
        uint32_t error;  // 0: none recorder->numbers()
    } cases[] = {
        {3, 3, 0, nullptr, 0, 0},         {3, 4, 0, nullptr, -1, 11021},
        {2, 3, 0, nullptr, -1, 11021},    {4, 4, 0, nullptr, -1, 11021},
        {3, 3, 17, "no room", -1, 11028},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.low) + ".." + std::to_string(c.high));
        recorder->clear();
        Frame request;
        Peer peer([&](int fd) {
            if (readFrame(fd, request))
                sendAll(fd, frame(fnmDizMsgConnectResult,
                                  connectResultBody(c.low, c.high, c.code, c.text)));
        });
        fnmDizConnectResult result{};
        // The script replies only after reading the whole request, so request is filled once this
        // call has the answer.
        int fd = fnmConnectToDiz(peer.name('@').c_str(), &result);
        peer.release();
        EXPECT_EQ(fd >= 0 ? 0 : -1, c.result);
        if (fd >= 0) close(fd);
        std::vector<uint32_t> expected;
        if (c.error) expected.push_back(c.error);
        EXPECT_EQ(recorder->numbers(), expected);
        // What the client offered: 3..3, a time-out, its identity with 23.
        ASSERT_EQ(request.type, 0u);
        ASSERT_GE(request.body.size(), 12u);
        EXPECT_EQ(getU32(&request.body[0]), 3u);
        EXPECT_EQ(getU32(&request.body[4]), 3u);
        // Counted back from the end because the host and user names before these two fields vary
        // in length. The client runs in this process, so its pid is getpid().
        EXPECT_EQ(getU32(&request.body[request.body.size() - 4]), 23u);
        EXPECT_EQ(getU32(&request.body[request.body.size() - 8]), static_cast<uint32_t>(getpid()));
        if (c.result == 0) {
            EXPECT_STREQ(result.server.host, "server-host");
            EXPECT_EQ(result.credential.length, 3u);
        }
        // Run for refused replies too; result was zeroed at the start, so there is something
        // defined to free even if nothing was unpacked.
        fnmFreeMsg(fnmDizMsgConnectResult, &result);
    }
}

TEST_F(TransportTest, HeartbeatsBeforeTheReplyAreSkipped) {
    Peer peer([](int fd) {
        Frame request;
        if (!readFrame(fd, request)) return;
        Bytes out;
        // Three empty frames, 96 bytes, go out in one buffer with the reply, so a single call has
        // to step over each by its length to find the answer.
        for (int i = 0; i < 3; ++i) {
            Bytes hb = frame(fnmDizMsgHeartBeat);
            out.insert(out.end(), hb.begin(), hb.end());
        }
        Bytes reply = frame(fnmDizMsgConnectResult, connectResultBody(3, 3));
        out.insert(out.end(), reply.begin(), reply.end());
        sendAll(fd, out);
    });
    fnmDizSocket socket(peer.connectRaw());
    fnmDizConnectRequest request = connectRequest();
    fnmDizConnectResult result{};
    EXPECT_EQ(fnmServerCall(socket, fnmDizMsgConnect, &request, fnmDizMsgConnectResult, &result),
              0);
    EXPECT_EQ(result.lowVersion, 3u);
    EXPECT_EQ(result.server.pid, 4242u);
    EXPECT_TRUE(recorder->numbers().empty());
    fnmFreeMsg(fnmDizMsgConnectResult, &result);
    socket.disconnect();
}

// The script returns after reading, but Peer keeps the connection open, so the client sees neither
// data nor a close and only the time-out can end the call. Unlike a wrong reply type, this leaves
// the socket invalid.
TEST_F(TransportTest, SilentPeerTimesOutWithErrno110AndDisconnects) {
    Peer peer([](int fd) {
        Frame request;
        readFrame(fd, request);  // and then say nothing
    });
    fnmDizSocket socket(peer.connectRaw());
    fnmDizConnectRequest request = connectRequest();
    fnmDizConnectResult result{};
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fnmServerCall(socket, fnmDizMsgConnect, &request, fnmDizMsgConnectResult, &result),
              -1);
    auto elapsed = std::chrono::steady_clock::now() - start;
    // Looked at before other calls that might change errno. The 110 below is Linux's value for
    // ETIMEDOUT.
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(fnmGetLastErrorCode(), 110);
    EXPECT_FALSE(socket.isValid());
    EXPECT_EQ(recorder->numbers(), std::vector<uint32_t>{11026});
    EXPECT_LT(elapsed, std::chrono::seconds(5));
    fnmFreeMsg(fnmDizMsgConnectResult, &result);
}

TEST_F(TransportTest, WrongReplyTypeGivesEinvalAndKeepsTheStreamInStep) {
    Peer peer([](int fd) {
        Frame request;
        if (!readFrame(fd, request)) return;
        // A well-formed body of 4 + 4 + 1 = 9 bytes, so the type is the only thing wrong with this
        // frame.
        Bytes wrong;  // type 5: u32 handle, error pair
        u32(wrong, 9);
        u32(wrong, 0);
        wire::str(wrong, nullptr);
        Bytes out = frame(fnmDizMsgOpenNoViewResult, wrong);
        Bytes right = frame(fnmDizMsgConnectResult, connectResultBody(3, 3));
        out.insert(out.end(), right.begin(), right.end());
        sendAll(fd, out);
    });
    fnmDizSocket socket(peer.connectRaw());
    fnmDizConnectRequest request = connectRequest();
    fnmDizConnectResult result{};
    EXPECT_EQ(fnmServerCall(socket, fnmDizMsgConnect, &request, fnmDizMsgConnectResult, &result),
              -1);
    EXPECT_EQ(fnmGetLastErrorCode(), EINVAL);
    EXPECT_EQ(recorder->numbers(), std::vector<uint32_t>{11025});
    ASSERT_TRUE(socket.isValid());
    // The whole wrong message was consumed: the next read is the reply.
    EXPECT_EQ(fnmReceiveMsg(socket, fnmDizMsgConnectResult, &result), 0);
    EXPECT_EQ(result.highVersion, 3u);
    EXPECT_STREQ(result.server.user, "server-user");
    fnmFreeMsg(fnmDizMsgConnectResult, &result);
    socket.disconnect();
}

// Only 64 bytes follow a header announcing fnmPackageAreaSize + 1, so the refusal has to come from
// the header alone. A client that waited for the body would time out and report 110, not EMSGSIZE.
// With the body unread, the start of a next frame is unknown, which is why the connection cannot
// be kept.
TEST_F(TransportTest, OversizedBodyIsRefusedAndTheConnectionDropped) {
    Peer peer([](int fd) {
        sendAll(fd, frame(fnmDizMsgConnectResult, Bytes(64, 0), fnmPackageAreaSize + 1));
    });
    fnmDizSocket socket(peer.connectRaw());
    fnmDizConnectResult result{};
    EXPECT_EQ(fnmReceiveMsg(socket, fnmDizMsgConnectResult, &result), -1);
    EXPECT_EQ(fnmGetLastErrorCode(), EMSGSIZE);
    EXPECT_FALSE(socket.isValid());
    EXPECT_EQ(recorder->numbers(), std::vector<uint32_t>{11023});
    fnmFreeMsg(fnmDizMsgConnectResult, &result);
}

TEST_F(TransportTest, PeerClosingIsSignalledToClientsAndSilentForServers) {
    for (int quiet = 0; quiet < 2; ++quiet) {
        recorder->clear();
        // Closing only the sending half gives the client a plain end of stream, which the
        // transport reports as ECONNRESET.
        Peer peer([](int fd) { shutdown(fd, SHUT_WR); });
        fnmDizSocket socket(peer.connectRaw());
        fnmAllPossibleRequests any;
        uint32_t type = fnmDizMsgConnect;
        // The same close is recorded as 11020 by fnmReceiveMsg and not recorded by
        // fnmReceiveAnyMsg; the code and the dropped socket are alike for both.
        int r = quiet ? fnmReceiveAnyMsg(socket, &any, type)
                      : fnmReceiveMsg(socket, fnmDizMsgConnectResult, &any);
        EXPECT_EQ(r, -1);
        EXPECT_EQ(fnmGetLastErrorCode(), ECONNRESET);
        EXPECT_FALSE(socket.isValid());
        EXPECT_EQ(recorder->numbers(),
                  quiet ? std::vector<uint32_t>{} : std::vector<uint32_t>{11020});
    }
}

TEST_F(TransportTest, ReceiveAnyReportsTheTypeAndSendRoundTrips) {
    Frame got;
    Peer peer([&](int fd) {
        readFrame(fd, got);
        sendAll(fd, frame(fnmDizMsgHeartBeat));
        sendAll(fd, frame(fnmDizMsgConnectResult, connectResultBody(3, 3)));
    });
    fnmDizSocket socket(peer.connectRaw());
    EXPECT_EQ(fnmSendHeartBeat(socket), 0);
    fnmAllPossibleRequests any;
    // Preset to a type that is not sent, so the check below shows it was written. The peer's
    // heartbeat comes first and must be skipped, or type would be 153.
    uint32_t type = fnmDizMsgConnect;
    ASSERT_EQ(fnmReceiveAnyMsg(socket, &any, type), 0);
    EXPECT_EQ(type, uint32_t(fnmDizMsgConnectResult));
    EXPECT_EQ(any.connectResult.server.pid, 4242u);
    fnmFreeMsg(fnmDizMsgConnectResult, &any);
    EXPECT_EQ(got.type, 153u);
    EXPECT_TRUE(got.body.empty());
    socket.disconnect();
}

// A type no message has comes back as the number it is (its body is not
// unpacked, 11027): the number never becomes a message type.
TEST_F(TransportTest, ReceiveAnyReportsATypeNoMessageHasAsItsNumber) {
    Peer peer([&](int fd) { sendAll(fd, frame(0x01000000u, Bytes{1, 2, 3, 4})); });
    fnmDizSocket socket(peer.connectRaw());
    fnmAllPossibleRequests any;
    uint32_t type = 0;
    // The result is left unchecked, as only the type and the recorded number matter here. The
    // value also shows byte order: 01 00 00 00 read from the wrong end would be 1.
    fnmReceiveAnyMsg(socket, &any, type);
    EXPECT_EQ(type, 0x01000000u);
    EXPECT_EQ(recorder->numbers(), std::vector<uint32_t>{11027});
    socket.disconnect();
}

// Runs in a child because process clean-up cannot be undone for the tests that follow. The child
// connects from inside a clean-up function, and the call must fail without a byte reaching the
// peer, while the socket stays valid.
TEST_F(TransportTest, NothingIsSentOnceProcessCleanUpHasBegun) {
    std::atomic<size_t> received{0};
    std::atomic<bool> closed{false};
    Peer peer([&](int fd) {
        uint8_t byte;
        ssize_t n;
        while ((n = recv(fd, &byte, 1, 0)) > 0) received += 1;
        closed = true;
    });
    uint16_t port = peer.port();
    fvtest::ChildResult child = fvtest::runInChild([port] {
        // The clean-up function is a lambda without captures, so the port reaches it through a
        // static.
        static uint16_t childPort;
        childPort = port;
        fehProcessInit();
        fvtest::FakeClock clock;  // the refusal's sleep costs nothing
        fcmSpecialCleanupFunctionRegister([] {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(childPort);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return;
            fnmDizSocket socket(fd);
            fnmDizConnectRequest request{};
            request.lowVersion = request.highVersion = 3;
            fnmDizConnectResult result{};
            int r = fnmServerCall(socket, fnmDizMsgConnect, &request, fnmDizMsgConnectResult,
                                  &result);
            printf("call %d valid %d\n", r, socket.isValid() ? 1 : 0);
            fflush(stdout);
            // The refused call left the socket open, so it is closed here; that ends the peer's
            // recv loop.
            close(fd);
        });
        fcmProcessTermAll();
    });
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.exitStatus, 0);
    EXPECT_EQ(child.out, "call -1 valid 1\n") << child.err;
    // Waits up to 200 * 10 ms = 2 s for the peer to see the end of the stream; before that, a
    // count of 0 would prove nothing.
    for (int i = 0; i < 200 && !closed; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(closed);
    EXPECT_EQ(received.load(), 0u);
}

int hostTextCalls = 0;
// Starts at -2 because -1 is the value of a socket that is not connected, so a call with -1 could
// be told from no call.
int disconnectedWith = -2;

TEST_F(TransportTest, SocketObjectsNameThePeerAndDisconnect) {
    char text[fnmHostInfoSize];
    fnmDizSocket none;
    EXPECT_STREQ(none.host_info(text), "unknown socket -1");
    none.disconnect();
    EXPECT_FALSE(none.isValid());

    // The given name is returned even though the descriptor is -1.
    DizSocketKnownHost known(-1, "the-server@7000");
    EXPECT_STREQ(known.host_info(text), "the-server@7000");

    // 57 is just a number here: both operations go to the supplied functions, so no real
    // descriptor is touched. After disconnect the object must hold -1.
    fnmDizSocketDefault wrapped(
        57,
        [](int s, char *t) {
            ++hostTextCalls;
            snprintf(t, fnmHostInfoSize, "conn %d", s);
        },
        [](int s) { disconnectedWith = s; });
    EXPECT_STREQ(wrapped.host_info(text), "conn 57");
    wrapped.disconnect();
    EXPECT_EQ(disconnectedWith, 57);
    EXPECT_EQ(wrapped.getSocket(), -1);

    Peer peer([](int) {});
    fnmDizSocket connected(peer.connectRaw());
    // The text for a live peer depends on how the machine resolves loopback, so the checks ask
    // only that it is not blank and does not begin with "unknown socket".
    connected.host_info(text);
    EXPECT_NE(std::string(text).find_first_not_of(' '), std::string::npos);
    EXPECT_EQ(std::string(text).rfind("unknown socket", 0), std::string::npos) << text;
    connected.disconnect();
}

TEST_F(TransportTest, DownHostSet) {
    char a[] = "alpha", b[] = "beta";
    EXPECT_EQ(fnm_is_diz_host_down(a), 0);
    fnmDownDIZHost("alpha");
    // Marked down twice but up only once below: a host is in the set or not, and repeats are not
    // counted.
    fnmDownDIZHost("alpha");
    EXPECT_EQ(fnm_is_diz_host_down(a), 1);
    EXPECT_EQ(fnm_is_diz_host_down(b), 0);
    EXPECT_EQ(fnm_any_diz_hosts_down(), 1);
    fnmUpDIZHost("alpha");
    EXPECT_EQ(fnm_is_diz_host_down(a), 0);
    EXPECT_EQ(fnm_any_diz_hosts_down(), 0);
}

}  // namespace
