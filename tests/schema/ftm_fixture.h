// A started type manager and a fresh session per test, with every signalled
// error recorded instead of printed.
#ifndef FV_TESTS_SCHEMA_FTM_FIXTURE_H
#define FV_TESTS_SCHEMA_FTM_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fcm.h"
#include "platform/feh.h"
#include "schema/ftm.h"
#include "schema/ftm_err.h"

// SetUp points the new session's error handler at recordingHandler, which appends a Signalled to
// the list signalled() returns, where a test reads it.
struct Signalled {
    int level;
    uint32_t number;
    std::string text;
};

inline std::vector<Signalled> &signalled() {
    // Being static in an inline function, the list is one object shared by all source files that
    // include this header.
    static std::vector<Signalled> all;
    return all;
}

inline int recordingHandler(fvErrorLevel level, const fvError *record, const void *,
                            const char *text) {
    // A null text becomes an empty string, since std::string must not be built from a null
    // pointer.
    signalled().push_back({static_cast<int>(level), record->number, text ? text : ""});
    return 0;
}

class TypeManager : public ::testing::Test {
protected:
    void SetUp() override {
        fehProcessInit();
        ASSERT_EQ(ftmProcessInit(), ftmOK);
        session_ = fcmSessionCreate(fcmComponentParamEnd);
        ASSERT_NE(session_, nullptr);
        fcmSessionCurrentSet(session_);
        fehSessionDataGetFunction()->errorHandler = recordingHandler;
        // The list outlives each test, so an earlier test's entries are dropped here.
        signalled().clear();
    }
    void TearDown() override {
        // Another session becomes current first, so the destroyed one is not left current.
        fcmSessionCurrentSet(fcmSessionInitialGet());
        fcmSessionDestroy(session_);
    }
    fcmSession *session() const { return session_; }

private:
    fcmSession *session_ = nullptr;
};

#endif
