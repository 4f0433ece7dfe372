// A fresh session per test, with the storage component started and every
// signalled error recorded instead of printed.
#ifndef FV_TESTS_STORAGE_FIXTURE_H
#define FV_TESTS_STORAGE_FIXTURE_H

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "doubles.h"
#include "error_recorder.h"
#include "seams.h"
#include "platform/fcm.h"
#include "platform/feh.h"
#include "index/fim_session.h"
#include "storage/io/fsm_io.h"
#include "storage/startup/fsm.h"
#include "transactions/flm.h"
#include "transactions/fsm_lock.h"
#include "transactions/fsm_logsess.h"

using Signalled = fvtest::ErrorRecorder::Entry;

// The errors the fixture's recorder has seen.
inline std::vector<Signalled> &signalled() {
    static std::vector<Signalled> none;
    fvtest::ErrorRecorder *recorder = fvtest::ErrorRecorder::current();
    return recorder != nullptr ? recorder->entries() : none;
}

class StorageSession : public ::testing::Test {
protected:
    void SetUp() override {
        fehProcessInit();
        flmProcessInit();
        fsmProcessInit();
        fimProcessInit();
        session_ = fcmSessionCreate(fcmComponentParamEnd);
        ASSERT_NE(session_, nullptr);
        fcmSessionCurrentSet(session_);
        // No lock server and no journal: the storage-level locks and the
        // lock client in no-lock mode, the journal in no-journal mode.
        fsmNoLock();
        fsmNoLog();
        cacheWriters_.reset(new fvtest::ScopedCacheWriters);
        recorder_.reset(new fvtest::ErrorRecorder);
        fvdouble::resetFom();
        ws = fsmGetWS();
        ASSERT_NE(ws, nullptr);
    }
    void TearDown() override {
        recorder_.reset();
        fcmSessionCurrentSet(fcmSessionInitialGet());
        fcmSessionDestroy(session_);
        cacheWriters_.reset();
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
    std::unique_ptr<fvtest::ScopedCacheWriters> cacheWriters_;
    std::unique_ptr<fvtest::ErrorRecorder> recorder_;
};

// The window of outstanding writes to several images set for the life of
// the object; AwaitedWrites (a window of 1) is for tests of what failure
// handling does inside one write call.
class WriteWindow {
public:
    explicit WriteWindow(int writes) : saved_(fsmGetIOWriteWindow()) { fsmSetIOWriteWindow(writes); }
    ~WriteWindow() { fsmSetIOWriteWindow(saved_); }
    WriteWindow(const WriteWindow &) = delete;
    WriteWindow &operator=(const WriteWindow &) = delete;

private:
    int saved_;
};
class AwaitedWrites : public WriteWindow {
public:
    AwaitedWrites() : WriteWindow(1) {}
};

#endif
