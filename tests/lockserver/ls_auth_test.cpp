// Clients of another host at a real lock server (the plug-in in a forked
// process of its own): it listens on 127.0.0.2 and counts only that
// address as this host, so this process, which reaches it from 127.0.0.1,
// must prove at its hello that it holds the shared key.
#include <stdlib.h>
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
#include "platform/fcm.h"
#include "transactions/flm.h"
#include "transactions/flm_conn.h"

namespace {

const char kKey[] = "a shared key of thirty-two bytes";

std::string keyFile(const fvtest::TempDir &dir, const std::string &name, const std::string &key,
                    mode_t mode) {
    const std::string path = dir.file(name);
    std::ofstream(path) << key << "\n";
    chmod(path.c_str(), mode);
    return path;
}

class LockServerStranger : public ::testing::Test {
protected:
    void SetUp() override {
        flmProcessInit();
        session_ = fcmSessionCreate(fcmComponentParamEnd);
        fcmSessionCurrentSet(session_);
        unsetenv("FV_KEY_FILE");
        key_ = keyFile(dir_, "key", kKey, 0600);
        server_ = std::make_unique<fvtest::ForkedLockServer>(std::vector<std::string>{
            "FV_LS_LISTEN=127.0.0.2", "FV_LOCAL_ADDRESSES=127.0.0.2", "FV_KEY_FILE=" + key_});
        ASSERT_TRUE(server_->started());
        recorder_ = std::make_unique<fvtest::ErrorRecorder>();
    }
    void TearDown() override {
        recorder_.reset();
        server_.reset();
        unsetenv("FV_KEY_FILE");
        fcmSessionCurrentSet(fcmSessionInitialGet());
        fcmSessionDestroy(session_);
    }
    // A hello with the client's key file (empty: none): its status, or
    // 0xDEAD when the exchange failed.
    uint32_t helloWith(const std::string &keyFile) {
        if (keyFile.empty()) unsetenv("FV_KEY_FILE");
        else setenv("FV_KEY_FILE", keyFile.c_str(), 1);
        flmConnectionInfo *c = flmLockClientOpen(server_->tcpHost().c_str(), 0);
        if (c == nullptr) return 0xDEADu;
        flmInitConnArg a = {{flmClientLevel, 0, 3}};
        flmInitConnStat r{};
        const uint32_t status = c->initconn(&r, &a) == 0 ? r.result : 0xDEADu;
        flmLockClientClose(c);
        return status;
    }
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
    ASSERT_EQ(fvsec_readKey(key_.c_str(), &key, why, sizeof why), 0) << why;
    flmInitConnArg hello = {{flmClientLevel, 0, 3}};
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
            EXPECT_EQ(fvsec_answer(&key, fnmDizMsgLsInitConn,
                                   reinterpret_cast<unsigned char *>(challenge.challenge.data),
                                   challenge.challenge.length, bytes),
                      0);
            memcpy(recorded, bytes, sizeof bytes);
        }
        fnmFreeMsg(fnmDizMsgAuthChallenge, &challenge);
        fnmDizAuthAnswer answer = {fnmAuthMethodHmacSha256,
                                   {fvsecAnswerSize, reinterpret_cast<char *>(bytes)}};
        EXPECT_EQ(fnmSendMsg(peer, fnmDizMsgAuthAnswer, &answer), 0);
        flmInitConnStat result{};
        EXPECT_EQ(fnmReceiveMsg(peer, fnmDizMsgLsInitConnResult, &result), 0);
        flmLockClntDestroy(fd);
        return result.result;
    };
    unsigned char recorded[fvsecAnswerSize];
    EXPECT_EQ(exchange(nullptr, recorded), uint32_t(flmRcOK));
    EXPECT_EQ(exchange(recorded, nullptr), uint32_t(flmRcNoMoreSockets));
    fvsec_clearKey(&key);
}

}  // namespace
