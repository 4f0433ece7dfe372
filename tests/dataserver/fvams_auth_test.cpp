// Clients of another host at `fvams`, run against the server in a process
// of its own: it listens on 127.0.0.2 and counts only that address as this
// host, so this process, which reaches it from 127.0.0.1, is a client of
// another host and must prove that it holds the shared key.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "error_recorder.h"
#include "fvams_fixture.h"
#include "messaging/fnm_auth.h"
#include "messaging/fnm_msg.h"
#include "messaging/fnm_transport.h"
#include "server_probes.h"

namespace {

using fvtest::keyFile;

using fvtest::FvamsProcess;
using fvtest::readWhole;

const char kKey[] = "a shared key of thirty-two bytes";

// The setting KEY_FILE for a scope.
class KeyFileSetting {
public:
    explicit KeyFileSetting(const std::string &path) {
        if (path.empty()) unsetenv("FV_KEY_FILE");
        else setenv("FV_KEY_FILE", path.c_str(), 1);
    }
    ~KeyFileSetting() { unsetenv("FV_KEY_FILE"); }
};

class StrangerTest : public ::testing::Test {
protected:
    void SetUp() override {
        fnmProcessInit();
        unsetenv("FV_KEY_FILE");
        key_ = keyFile(dir_, "key", kKey, 0600);
        server_ = fvtest::makeServer(dir_, "a");
        server_->setArguments(
            {"--listen", "127.0.0.2", "--local-addresses", "127.0.0.2", "--key-file", key_});
        ASSERT_TRUE(server_->start()) << server_->error();
        root_ = dir_.file("a/root");
        fvSetDIZUsage(fnmDizLocalAndRemote);
        recorder_ = std::make_unique<fvtest::ErrorRecorder>();
    }
    void TearDown() override {
        recorder_.reset();
        fnmCloseAllFDs();
        fvSetDIZUsage(fnmDizPreferred);
    }
    // Removes path through the server's client (never the front end,
    // which would take a failed probe for no server and remove the file
    // itself): 0, or the last error's code.
    int removeThere(const std::string &path) {
        fnmClearLastError();
        if (fnmDizRemove(server_->host().c_str(), path.c_str(), 0, nullptr) == 0) return 0;
        return fnmGetLastErrorCode() != 0 ? fnmGetLastErrorCode() : -1;
    }
    // Whether the server's log says text within a few seconds.
    bool logged(const std::string &text) {
        for (int i = 0; i < 100; ++i) {
            if (server_->logText().find(text) != std::string::npos) return true;
            usleep(20000);
        }
        return false;
    }

    fvtest::TempDir dir_;
    std::string key_;
    std::unique_ptr<FvamsProcess> server_;
    std::string root_;
    std::unique_ptr<fvtest::ErrorRecorder> recorder_;
};

// Without the key nothing is served (once, a client of another address
// removed a served file); with it, everything; a wrong key, or a key file
// others may read, is refused.
TEST_F(StrangerTest, AClientOfAnotherHostIsServedOnlyWithTheKey) {
    struct Case {
        const char *what;
        std::string keyFile;  // the client's setting
        bool served;
        uint32_t signalled;  // the client's error record, 0 for none expected
        const char *logged;  // what the server's log says
    };
    const Case cases[] = {
        {"no key file set", "", false, 11030, "left without answering the challenge"},
        {"a wrong key", keyFile(dir_, "wrong", "another key, also of 32 bytes..", 0600), false,
         11028, "authentication failed: a wrong answer to the challenge"},
        {"a key file others may read", keyFile(dir_, "open", kKey, 0644), false, 11031, ""},
        {"the key", key_, true, 0, "authenticated"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string victim = root_ + "/victim" + std::to_string(n++) + ".fv";
        std::ofstream(victim) << "keep";
        recorder_->clear();
        KeyFileSetting setting(c.keyFile);
        const int code = removeThere(victim);
        EXPECT_EQ(code == 0, c.served) << code;
        struct stat st;
        EXPECT_EQ(stat(victim.c_str(), &st) != 0, c.served);
        if (c.signalled != 0) {
            const std::vector<uint32_t> numbers = recorder_->numbers();
            EXPECT_NE(std::find(numbers.begin(), numbers.end(), c.signalled), numbers.end());
        }
        if (c.logged[0] != '\0') {
            EXPECT_TRUE(logged(c.logged)) << server_->logText();
        }
    }
}

// An answer is worth one connection: one recorded on a connection that
// was served answers no other challenge.
TEST_F(StrangerTest, AReplayedAnswerIsRefused) {
    fvsecKey key;
    char why[128];
    ASSERT_EQ(fvsec_readKey(key_.c_str(), &key, why, sizeof why), 0) << why;
    fnmDizConnectRequest hello;
    memset(&hello, 0, sizeof hello);
    hello.lowVersion = hello.highVersion = 3;
    fnmSetDizId(hello.client);
    // One exchange: the challenge received, and the answer sent (recorded
    // from the first connection, or made for this one).
    auto exchange = [&](const unsigned char *replay, unsigned char *recorded,
                        fnmDizAuthChallenge *seen) {
        const int fd = fnmConnectToDiz(server_->host().c_str(), nullptr);
        EXPECT_GE(fd, 0);
        fnmDizSocket peer(fd);
        EXPECT_EQ(fnmSendMsg(peer, fnmDizMsgConnect, &hello), 0);
        fnmDizAuthChallenge challenge;
        memset(&challenge, 0, sizeof challenge);
        EXPECT_EQ(fnmReceiveMsg(peer, fnmDizMsgAuthChallenge, &challenge), 0);
        EXPECT_EQ(challenge.challenge.length, uint32_t(fvsecChallengeSize));
        unsigned char bytes[fvsecAnswerSize];
        if (replay != nullptr) {
            memcpy(bytes, replay, sizeof bytes);
        } else {
            EXPECT_EQ(fvsec_answer(&key, fnmDizMsgConnect,
                                   reinterpret_cast<unsigned char *>(challenge.challenge.data),
                                   challenge.challenge.length, bytes),
                      0);
            memcpy(recorded, bytes, sizeof bytes);
        }
        *seen = challenge;
        seen->challenge.data = nullptr;
        fnmDizAuthAnswer answer = {fnmAuthMethodHmacSha256, {fvsecAnswerSize,
                                                             reinterpret_cast<char *>(bytes)}};
        EXPECT_EQ(fnmSendMsg(peer, fnmDizMsgAuthAnswer, &answer), 0);
        fnmDizConnectResult result;
        memset(&result, 0, sizeof result);
        EXPECT_EQ(fnmReceiveMsg(peer, fnmDizMsgConnectResult, &result), 0);
        const int code = result.error.code;
        fnmFreeMsg(fnmDizMsgConnectResult, &result);
        fnmFreeMsg(fnmDizMsgAuthChallenge, &challenge);
        peer.disconnect();
        return code;
    };
    unsigned char recorded[fvsecAnswerSize];
    fnmDizAuthChallenge first, second;
    EXPECT_EQ(exchange(nullptr, recorded, &first), 0);
    EXPECT_EQ(exchange(recorded, nullptr, &second), EACCES);
    fvsec_clearKey(&key);
}

// A server refuses to start with a key file others may read, and takes no
// client of another host without a key file at all.
TEST_F(StrangerTest, AServerKeepsItsKeyToItself) {
    const std::string open = keyFile(dir_, "open", kKey, 0640);
    auto other = fvtest::makeServer(dir_, "b");
    other->setArguments({"--listen", "127.0.0.2", "--local-addresses", "127.0.0.2", "--key-file",
                         open});
    EXPECT_FALSE(other->start());
    EXPECT_NE(other->logText().find("permissions 0640 are too open"), std::string::npos)
        << other->logText();

    auto keyless = fvtest::makeServer(dir_, "c");
    keyless->setArguments({"--listen", "127.0.0.2", "--local-addresses", "127.0.0.2"});
    ASSERT_TRUE(keyless->start()) << keyless->error();
    const std::string victim = dir_.file("c/root/victim.fv");
    std::ofstream(victim) << "keep";
    KeyFileSetting setting(key_);
    fnmClearLastError();
    EXPECT_NE(fnmDizRemove(keyless->host().c_str(), victim.c_str(), 0, nullptr), 0);
    EXPECT_TRUE(readWhole(victim) == "keep");
    // The refusal is logged by the server's own thread, maybe after the
    // client has its answer.
    bool logged = false;
    for (int i = 0; i < 100 && !logged; ++i) {
        logged = keyless->logText().find("this server has no key file") != std::string::npos;
        if (!logged) usleep(50000);
    }
    EXPECT_TRUE(logged) << keyless->logText();
}

}  // namespace

namespace {

// Started as root, the server refuses to run unless told the account to
// serve as, and then serves as that account: the files it makes are that
// account's.
TEST(FvamsAccount, AServerStartedAsRootServesAsTheAccountItIsTold) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    struct passwd *nobody = getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no account nobody";
    fnmProcessInit();
    fvtest::TempDir dir;
    auto refused = fvtest::makeServer(dir, "a");
    refused->setArguments({"--user", ""});
    EXPECT_FALSE(refused->start());
    EXPECT_NE(refused->error().find("refusing to run as root"), std::string::npos)
        << refused->error();

    auto server = fvtest::makeServer(dir, "b");
    chmod(dir.path().c_str(), 0755);
    for (const char *sub : {"b", "b/root", "b/state"})
        ASSERT_EQ(chown(dir.file(sub).c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    server->setArguments({"--user", "nobody"});
    ASSERT_TRUE(server->start()) << server->error();
    std::ifstream status("/proc/" + std::to_string(server->pid()) + "/status");
    std::string key;
    unsigned real = 1, effective = 1;
    while (status >> key)
        if (key == "Uid:") status >> real >> effective;
    EXPECT_EQ(real, nobody->pw_uid);
    EXPECT_EQ(effective, nobody->pw_uid);
    const int fd = fvtest::connectAs(server->host(), "vm", unsigned(getpid()));
    ASSERT_GE(fd, 0);
    EXPECT_GE(fvtest::openOn(fd, dir.file("b/root/made.fv")), 1);
    close(fd);
    struct stat st;
    ASSERT_EQ(stat(dir.file("b/root/made.fv").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody->pw_uid);
}

}  // namespace

namespace {

// A connection from source (a loopback address) claiming to be process
// pid of host, its hello answered with the key of the setting KEY_FILE.
int connectFrom(const char *source, const FvamsProcess &server, const char *host, unsigned pid) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(server.port()));
    inet_pton(AF_INET, server.host().substr(0, server.host().find(':')).c_str(), &to.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    fnmDizConnectRequest request;
    memset(&request, 0, sizeof request);
    request.lowVersion = request.highVersion = 3;
    request.client.host = const_cast<char *>(host);
    request.client.user = const_cast<char *>("test");
    request.client.pid = pid;
    request.client.arch = 23;
    fnmDizConnectResult result;
    memset(&result, 0, sizeof result);
    fnmDizSocket peer(fd);
    const int rc = fnmHelloCall(peer, fnmDizMsgConnect, &request, fnmDizMsgConnectResult, &result,
                                nullptr);
    const int code = result.error.code;
    fnmFreeMsg(fnmDizMsgConnectResult, &result);
    if (rc != 0 || code != 0) {
        if (peer.isValid()) close(fd);
        return -1;
    }
    return fd;
}

// Purges process pid of host on a connection: the count, or minus the
// error code.
int purgeOn(int fd, const char *host, unsigned pid) {
    fnmDizPurgeProcessRequest request;
    memset(&request, 0, sizeof request);
    request.host = const_cast<char *>(host);
    request.pid = pid;
    fnmDizPurgeProcessResult reply;
    memset(&reply, 0, sizeof reply);
    fnmDizSocket peer(fd);
    if (fnmServerCall(peer, fnmDizMsgPurgeProcess, &request, fnmDizMsgPurgeProcessResult,
                      &reply) != 0)
        return -9999;
    const int result = reply.error.code != 0 ? -reply.error.code : int(reply.count);
    fnmFreeMsg(fnmDizMsgPurgeProcessResult, &reply);
    return result;
}

// A process's files are purged only for a client of its own host: another
// host's client naming it is refused and the files stay open; one from the
// same address purges them.
TEST_F(StrangerTest, APurgeIsOnlyForAClientOfTheProcesssOwnHost) {
    KeyFileSetting setting(key_);
    const int owner = connectFrom("127.0.0.1", *server_, "clienthost", 4242);
    const int stranger = connectFrom("127.0.0.3", *server_, "otherhost", 77);
    ASSERT_GE(owner, 0);
    ASSERT_GE(stranger, 0);
    ASSERT_GE(fvtest::openOn(owner, root_ + "/owned.fv"), 1);
    EXPECT_EQ(purgeOn(stranger, "clienthost", 4242), -EPERM);
    // The owner's file is still open: its connection still answers.
    EXPECT_GE(fvtest::openOn(owner, root_ + "/more.fv"), 1);
    const int sameHost = connectFrom("127.0.0.1", *server_, "clienthost", 99);
    ASSERT_GE(sameHost, 0);
    EXPECT_EQ(purgeOn(sameHost, "clienthost", 4242), 2);
    close(owner);
    close(stranger);
    close(sameHost);
}

}  // namespace
