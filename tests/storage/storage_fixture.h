// A fresh session per test, with the storage component started and every
// signalled error recorded instead of printed.
#ifndef FV_TESTS_STORAGE_FIXTURE_H
#define FV_TESTS_STORAGE_FIXTURE_H

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles.h"
#include "platform/fcm.h"
#include "platform/feh.h"
#include "storage/fsm.h"
#include "transactions/flm.h"

struct Signalled {
    int level;
    uint32_t number;
    std::string text;
};

inline std::vector<Signalled> &signalled() {
    static std::vector<Signalled> all;
    return all;
}

inline int recordingHandler(fvErrorLevel level, const fvError *record, const void *,
                            const char *text) {
    signalled().push_back({static_cast<int>(level), record->number, text ? text : ""});
    return 0;
}

class StorageSession : public ::testing::Test {
protected:
    void SetUp() override {
        fehProcessInit();
        flmProcessInit();
        fsmProcessInit();
        session_ = fcmSessionCreate(fcmComponentParamEnd);
        ASSERT_NE(session_, nullptr);
        fcmSessionCurrentSet(session_);
        flmBypass();  // no lock server: the lock client's no-lock mode
        fehSessionDataGetFunction()->errorHandler = recordingHandler;
        signalled().clear();
        fvdouble::resetFom();
        fvdouble::resetLog();
        fvdouble::resetFail();
        fvdouble::resetDebug();
        ws = fsmGetWS();
        ASSERT_NE(ws, nullptr);
    }
    void TearDown() override {
        fcmSessionCurrentSet(fcmSessionInitialGet());
        fcmSessionDestroy(session_);
        fsmSetCacheWriters(nullptr);
    }
    // Numbers of the errors signalled so far.
    std::vector<uint32_t> numbers() const {
        std::vector<uint32_t> n;
        for (const auto &s : signalled()) n.push_back(s.number);
        return n;
    }

    fsmSessionData *ws = nullptr;

private:
    fcmSession *session_ = nullptr;
};

#endif
