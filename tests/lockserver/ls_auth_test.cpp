// Clients of another host at a real lock server (the plug-in in a forked
// process of its own): it listens on 127.0.0.2 and counts only that
// address as this host, so this process, which reaches it from 127.0.0.1,
// must prove at its hello that it holds the shared key.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "error_recorder.h"
#include "fvtest.h"
#include "ipls_server.h"
#include "messaging/fnm_auth.h"
#include "messaging/fnm_msg.h"
#include "messaging/fnm_transport.h"
#include "names/fns.h"
#include "platform/fcm.h"
#include "transactions/flm.h"
#include "transactions/flm_conn.h"
#include "server_probes.h"

namespace {

using fvtest::keyFile;

// The server's key file is written from this text, so a client file with the same contents holds
// the right key and a test can vary just the file's mode or its contents.
const char kKey[] = "a shared key of thirty-two bytes";

// The forked server gets its settings as NAME=value strings, while the tests change FV_KEY_FILE in
// this process. The two sides can therefore hold different keys, or the client none.
class LockServerStranger : public ::testing::Test {
protected:
    void SetUp() override {
        flmProcessInit();
        session_ = fcmSessionCreate(fcmComponentParamEnd);
        fcmSessionCurrentSet(session_);
        // A key file named in the caller's environment would otherwise decide what the client
        // presents.
        unsetenv("FV_KEY_FILE");
        key_ = keyFile(dir_, "key", kKey, 0600);
        server_ = std::make_unique<fvtest::ForkedLockServer>(std::vector<std::string>{
            "FV_LS_LISTEN=127.0.0.2", "FV_LOCAL_ADDRESSES=127.0.0.2", "FV_KEY_FILE=" + key_});
        ASSERT_TRUE(server_->started());
        // The recorder lives in this process, so the numbers it collects are the client's signals
        // and not those of the forked server.
        recorder_ = std::make_unique<fvtest::ErrorRecorder>();
    }
    void TearDown() override {
        // Teardown runs in reverse of SetUp: the recorder and the server go while the session is
        // still current, and the thread is moved back to the initial session before its own is
        // destroyed.
        recorder_.reset();
        server_.reset();
        unsetenv("FV_KEY_FILE");
        fcmSessionCurrentSet(fcmSessionInitialGet());
        fcmSessionDestroy(session_);
    }
    // A hello with the client's key file (empty: none): its status, or
    // 0xDEAD when the exchange failed.
    uint32_t helloWith(const std::string &keyFile) {
        // The variable stays as set after the call; the next call or TearDown replaces it.
        if (keyFile.empty()) unsetenv("FV_KEY_FILE");
        else setenv("FV_KEY_FILE", keyFile.c_str(), 1);
        flmConnectionInfo *c = flmLockClientOpen(server_->tcpHost().c_str(), 0);
        if (c == nullptr) return 0xDEADu;
        flmInitConnArg a = {{flmClientLevel, 0, 3}};
        flmInitConnStat r{};
        // The reply is read only when the exchange itself succeeded. A wrong key therefore gives
        // the server's flmRcNoMoreSockets, whereas a client that cannot use its key file gives
        // 0xDEAD.
        const uint32_t status = c->initconn(&r, &a) == 0 ? r.result : 0xDEADu;
        flmLockClientClose(c);
        return status;
    }
    // True when the number is among those recorded since the last clear, whatever else was
    // signalled with it.
    bool signalled(uint32_t number) const {
        const std::vector<uint32_t> numbers = recorder_->numbers();
        return std::find(numbers.begin(), numbers.end(), number) != numbers.end();
    }

    fvtest::TempDir dir_;
    std::string key_;
    std::unique_ptr<fvtest::ForkedLockServer> server_;
    std::unique_ptr<fvtest::ErrorRecorder> recorder_;
    fcmSession *session_ = nullptr;
};

TEST_F(LockServerStranger, AClientOfAnotherHostIsServedOnlyWithTheKey) {
    struct Case {
        const char *what;
        std::string keyFile;
        uint32_t status;
        // The error number this process must signal; 0 leaves that check out.
        uint32_t signalled;
    };
    const Case cases[] = {
        {"no key file set", "", 0xDEADu, 11030},
        {"a key file others may read", keyFile(dir_, "open", kKey, 0644), 0xDEADu, 11031},
        {"a wrong key", keyFile(dir_, "wrong", "another key, also of 32 bytes..", 0600),
         flmRcNoMoreSockets, 11032},
        {"the key", key_, flmRcOK, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Without this a number signalled by an earlier case could satisfy the check of a later
        // one.
        recorder_->clear();
        EXPECT_EQ(helloWith(c.keyFile), c.status);
        if (c.signalled != 0) {
            EXPECT_TRUE(signalled(c.signalled));
        }
    }
}

// An answer is worth one connection: one recorded on a connection that
// was served answers no other challenge.
TEST_F(LockServerStranger, AReplayedAnswerIsRefused) {
    fvsecKey key;
    char why[128];
    // The key is read here directly because this test builds the answer itself, which lets it keep
    // the bytes and send them a second time.
    ASSERT_EQ(fvsec_readKey(key_.c_str(), &key, why, sizeof why), 0) << why;
    flmInitConnArg hello = {{flmClientLevel, 0, 3}};
    // One hello on a new connection. With replay null the answer is computed and copied to
    // recorded; otherwise the replay bytes are sent as they are and recorded is not touched, so it
    // may be null.
    auto exchange = [&](const unsigned char *replay, unsigned char *recorded) {
        const int fd = flmLockClntCreate(server_->tcpHost().c_str(), 0);
        EXPECT_GE(fd, 0);
        fnmDizSocket peer(fd);
        EXPECT_EQ(fnmSendMsg(peer, fnmDizMsgLsInitConn, &hello), 0);
        fnmDizAuthChallenge challenge;
        memset(&challenge, 0, sizeof challenge);
        EXPECT_EQ(fnmReceiveMsg(peer, fnmDizMsgAuthChallenge, &challenge), 0);
        unsigned char bytes[fvsecAnswerSize];
        if (replay != nullptr) {
            memcpy(bytes, replay, sizeof bytes);
        } else {
            // The answer is computed over the hello's message type and this connection's
            // challenge, which ties it to the one connection.
            EXPECT_EQ(fvsec_answer(&key, fnmDizMsgLsInitConn,
                                   reinterpret_cast<unsigned char *>(challenge.challenge.data),
                                   challenge.challenge.length, bytes),
                      0);
            memcpy(recorded, bytes, sizeof bytes);
        }
        // The answer is already in bytes, so the challenge is no longer needed.
        fnmFreeMsg(fnmDizMsgAuthChallenge, &challenge);
        // The answer only points at the local array, which must stay in place until the send
        // returns; it is not released with fnmFreeMsg.
        fnmDizAuthAnswer answer = {fnmAuthMethodHmacSha256,
                                   {fvsecAnswerSize, reinterpret_cast<char *>(bytes)}};
        EXPECT_EQ(fnmSendMsg(peer, fnmDizMsgAuthAnswer, &answer), 0);
        flmInitConnStat result{};
        // A refusal also arrives as an ordinary result message, so the receive must succeed in
        // both exchanges and only the status differs.
        EXPECT_EQ(fnmReceiveMsg(peer, fnmDizMsgLsInitConnResult, &result), 0);
        flmLockClntDestroy(fd);
        return result.result;
    };
    unsigned char recorded[fvsecAnswerSize];
    // This must come first: it fills recorded, and its flmRcOK shows that the bytes were a valid
    // answer when they were fresh.
    EXPECT_EQ(exchange(nullptr, recorded), uint32_t(flmRcOK));
    EXPECT_EQ(exchange(recorded, nullptr), uint32_t(flmRcNoMoreSockets));
    fvsec_clearKey(&key);
}

}  // namespace

namespace {

// A lock-client connection from source (a loopback address) to the
// server, its hello answered with the key of KEY_FILE; requests are sent
// as the lock client packs them.
class RawClient {
public:
    RawClient(const char *source, const std::string &server) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in from{}, to{};
        from.sin_family = to.sin_family = AF_INET;
        inet_pton(AF_INET, source, &from.sin_addr);
        const size_t colon = server.find(':');
        inet_pton(AF_INET, server.substr(0, colon).c_str(), &to.sin_addr);
        to.sin_port = htons(uint16_t(std::stoul(server.substr(colon + 1))));
        // Binding before connecting fixes the address the server sees as the peer, which decides
        // whether it counts this client as its own host. The source port stays 0, so the system
        // picks a free one.
        if (bind(fd_, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0 ||
            connect(fd_, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
            close(fd_);
            fd_ = -1;
            return;
        }
        flmInitConnArg hello = {{flmClientLevel, 0, 3}};
        flmInitConnStat r{};
        fnmDizSocket s(fd_);
        if (fnmHelloCall(s, fnmDizMsgLsInitConn, &hello, fnmDizMsgLsInitConnResult, &r,
                         nullptr) != 0 ||
            r.result != flmRcOK) {
            // The failed call may have left the socket object invalid, and then the descriptor is
            // not closed here.
            if (s.isValid()) close(fd_);
            fd_ = -1;
        }
    }
    ~RawClient() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

    // Relies on two layout rules: a request's reply type is its own number plus one, and a reply
    // begins with its 32-bit status. A Reply without a leading status cannot be used here. A
    // failed exchange gives 0xDEAD.
    template <class Request, class Reply>
    uint32_t call(fnmDizMsgType type, Request &request, Reply &reply) {
        fnmDizSocket s(fd_);
        if (fnmServerCall(s, type, &request, fnmDizMsgType(type + 1), &reply) != 0) return 0xDEAD;
        return *reinterpret_cast<uint32_t *>(&reply);
    }
    // Returns the status and the transaction id; the id is of use only when the status is flmRcOK.
    std::pair<uint32_t, uint32_t> begin(uint32_t fd) {
        flmProtBeginTransArg a{};
        a.head[1] = 1;
        a.head[2] = fd;
        a.text1 = const_cast<char *>("/dbs/fed.boot");
        a.text2 = const_cast<char *>("clienthost");
        a.tail[0] = 100;
        a.tail[1] = 4242;
        a.tail[2] = flmMachineType;
        flmProtBeginTransStat r{};
        const uint32_t status = call(fnmDizMsgLsBeginTrans, a, r);
        return {status, r.tranId};
    }
    // Must precede begin for a federation the server has not seen recovered, as such a begin is
    // answered with flmRcFDNotRecovered.
    uint32_t noRecovery(uint32_t fd) {
        flmProtBeginTransArg a{};
        a.head[1] = 1;
        a.head[2] = fd;
        a.text1 = const_cast<char *>("/dbs/fed.boot");
        a.text2 = const_cast<char *>("clienthost");
        flmProtBeginTransStat r{};
        return call(fnmDizMsgLsNoRecoverFd, a, r);
    }
    // Asks for flmX on one container of database 1, with the same user 100 that begin gives. The
    // wait time stays 0.
    uint32_t lock(uint32_t tid, uint32_t fd, uint32_t container) {
        flmReqEntry e{};
        e.resource.level = flmResrcDB;
        e.resource.ids[0] = fd;
        e.resource.ids[1] = 1;
        e.resource.ids[2] = container;
        e.mode = flmX;
        flmProtLockArg a{};
        a.request = 1;
        a.tranId = tid;
        a.userId = 100;
        a.count = 1;
        a.entries = &e;
        flmStat r{};
        return call(fnmDizMsgLsLock2, a, r);
    }
    // The count of ids goes in both head[0] and count; words points at the parameter, which lives
    // until the call returns.
    uint32_t end(uint32_t tid) {
        flmProtEndTransArg a{};
        a.head[0] = 1;
        a.head[3] = 1;
        a.count = 1;
        a.words = &tid;
        flmTmStmpInfo r{};
        return call(fnmDizMsgLsEndTrans, a, r);
    }
    // The entries of the first page of every transaction's locks.
    uint32_t listedLocks(uint32_t *count) {
        flmLockStatArg a{};
        a.words[3] = 50;
        flmLockStat r{};
        const uint32_t status = call(fnmDizMsgLsGetLockStat2, a, r);
        *count = r.count;
        // The count is copied out before the reply's contents are released.
        fnmFreeMsg(fnmDizMsgLsGetLockStat2Result, &r);
        return status;
    }
    uint32_t everyTransaction() {
        flmRsrcOwnersArg a = {0};
        flmRsrcOwnerLst r{};
        const uint32_t status = call(fnmDizMsgLsGetTransInfo2, a, r);
        fnmFreeMsg(fnmDizMsgLsGetTransInfo2Result, &r);
        return status;
    }
    uint32_t setClock(uint32_t value) {
        flmProtEndTransArg a{};
        a.head[1] = value;
        flmTmStmpInfo r{};
        return call(fnmDizMsgLsSetLSTime, a, r);
    }
    uint32_t kill() {
        flmProt_kill_ls_arg a = {0xFFFFFFFFu};
        flmStat r{};
        return call(fnmDizMsgLsKillLS, a, r);
    }

private:
    int fd_ = -1;
};

// A transaction belongs to its client: a client of another host that
// named none of its federations neither ends it, nor locks for it, nor
// lists its locks or every transaction, nor moves the clock, nor stops
// the server. A client of this host may end it (a recovery of a dead
// client's transaction).
TEST_F(LockServerStranger, AClientActsOnlyOnWhatItsOwn) {
    setenv("FV_KEY_FILE", key_.c_str(), 1);
    const uint32_t kFd = 7;
    RawClient owner("127.0.0.1", server_->tcpHost());
    ASSERT_TRUE(owner.ok());
    ASSERT_EQ(owner.noRecovery(kFd), uint32_t(flmRcOK));
    const auto t = owner.begin(kFd);
    ASSERT_EQ(t.first, uint32_t(flmRcOK));
    ASSERT_EQ(owner.lock(t.second, kFd, 5), uint32_t(flmRcOK));
    uint32_t listed = 0;
    EXPECT_EQ(owner.listedLocks(&listed), uint32_t(flmRcOK));
    // A non-zero count here gives the stranger's zero below its meaning: there are locks to list.
    EXPECT_GT(listed, 0u) << "the owner sees its own locks";

    RawClient stranger("127.0.0.3", server_->tcpHost());
    ASSERT_TRUE(stranger.ok());
    EXPECT_EQ(stranger.end(t.second), uint32_t(flmRcInvTransId));
    // Container 6 has not been locked by the owner, so the refusal concerns the transaction id and
    // not a lock conflict.
    EXPECT_EQ(stranger.lock(t.second, kFd, 6), uint32_t(flmRcInvTransId));
    EXPECT_EQ(stranger.listedLocks(&listed), uint32_t(flmRcOK));
    // The listing is not refused; it succeeds with the owner's entries left out.
    EXPECT_EQ(listed, 0u) << "another host's client read the owner's locks";
    EXPECT_EQ(stranger.everyTransaction(), uint32_t(flmRcInternalInconsistency));
    EXPECT_EQ(stranger.setClock(0x7FFFFFF0u), uint32_t(flmRcInternalInconsistency));
    EXPECT_EQ(stranger.kill(), uint32_t(flmRcInternalInconsistency));

    // Being served on a new connection also shows that the stranger's kill did not stop the
    // server.
    RawClient local("127.0.0.2", server_->tcpHost());
    ASSERT_TRUE(local.ok());
    // flmRcOK also shows that the transaction outlived the stranger's attempt to end it.
    EXPECT_EQ(local.end(t.second), uint32_t(flmRcOK));
}

}  // namespace

namespace {

// A client of another host that begins a transaction naming a partition
// and an existing boot file makes the server run no recovery program on
// it: only a boot file a client of this host named is ever recovered.
TEST(LockServerRecovery, AClientOfAnotherHostChoosesNoFederationToRecover) {
    // This test does not use the fixture, because its server needs a PATH of its own and must be
    // forked after the files below exist.
    flmProcessInit();
    fnsProcessInit();
    fvtest::ThreadSession session;
    fvtest::TempDir dir;
    const std::string key = keyFile(dir, "key", kKey, 0600);
    // A boot file of federation 9, and a recovery program that leaves a mark.
    ASSERT_EQ(mkdir(dir.file("jnl").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("bin").c_str(), 0755), 0);
    const std::string boot = dir.file("victim.boot");
    ASSERT_EQ(fnsSetLfdInfo("localhost", "", dir.file("victim.FDDB").c_str(), "",
                            dir.file("jnl").c_str(), 9, 3, 8192, nullptr, boot.c_str(),
                            fnsKindBootFile),
              fnsOk);
    const std::string mark = dir.file("recovered");
    // The script appends its arguments to the mark file, so the existence of that file is the
    // evidence that it ran.
    std::ofstream(dir.file("bin/fvlsrec")) << "#!/bin/sh\necho \"$*\" >> " << mark << "\n";
    // If the script were not executable it could leave no mark, and the check at the end would
    // pass for the wrong reason.
    ASSERT_EQ(chmod(dir.file("bin/fvlsrec").c_str(), 0755), 0);
    // The directory with the script goes in front of the inherited PATH, so that a lookup of
    // fvlsrec finds it first; the system directories stay reachable for what the script itself
    // uses.
    const char *path = getenv("PATH");
    fvtest::ForkedLockServer server(
        {"FV_LS_LISTEN=127.0.0.2", "FV_LOCAL_ADDRESSES=127.0.0.2", "FV_KEY_FILE=" + key,
         "PATH=" + dir.file("bin") + ":" + (path != nullptr ? path : "/usr/bin:/bin")});
    ASSERT_TRUE(server.started());
    setenv("FV_KEY_FILE", key.c_str(), 1);
    RawClient stranger("127.0.0.1", server.tcpHost());
    ASSERT_TRUE(stranger.ok());
    flmProtBeginTransArg a{};
    // The begin names partition 3 and federation 9, the federation the boot file was written for,
    // so the request and the file agree.
    a.head[1] = 3;
    a.head[2] = 9;
    a.text1 = const_cast<char *>(boot.c_str());
    a.text2 = const_cast<char *>("clienthost");
    a.tail[0] = 100;
    a.tail[1] = 4242;
    a.tail[2] = flmMachineType;
    flmProtBeginTransStat r{};
    EXPECT_EQ(stranger.call(fnmDizMsgLsBeginTrans, a, r), uint32_t(flmRcFDNotRecovered));
    struct stat st;
    // stat fails as long as the script has not created the mark.
    EXPECT_NE(stat(mark.c_str(), &st), 0) << "the recovery program ran";
    unsetenv("FV_KEY_FILE");
}

}  // namespace
