// A started type manager and a fresh session per test, with every signalled
// error recorded instead of printed.
#ifndef FV_TESTS_TYPES_FTM_FIXTURE_H
#define FV_TESTS_TYPES_FTM_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "error_recorder.h"
#include "platform/fcm.h"
#include "platform/feh.h"
#include "types/ftm.h"
#include "types/ftm_err.h"

using Signalled = fvtest::ErrorRecorder::Entry;

// The errors the fixture's recorder has seen.
inline std::vector<Signalled> &signalled() {
    static std::vector<Signalled> none;
    fvtest::ErrorRecorder *recorder = fvtest::ErrorRecorder::current();
    return recorder != nullptr ? recorder->entries() : none;
}

class TypeManager : public ::testing::Test {
protected:
    void SetUp() override {
        fehProcessInit();
        ASSERT_EQ(ftmProcessInit(), ftmOK);
        session_ = fcmSessionCreate(fcmComponentParamEnd);
        ASSERT_NE(session_, nullptr);
        fcmSessionCurrentSet(session_);
        recorder_.reset(new fvtest::ErrorRecorder);
    }
    void TearDown() override {
        recorder_.reset();
        fcmSessionCurrentSet(fcmSessionInitialGet());
        fcmSessionDestroy(session_);
    }
    fcmSession *session() const { return session_; }

private:
    fcmSession *session_ = nullptr;
    std::unique_ptr<fvtest::ErrorRecorder> recorder_;
};

#endif
