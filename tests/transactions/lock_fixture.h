// A fresh session per test with the lock client started and every
// signalled error recorded instead of printed, and helpers that build lock
// requests.
#ifndef FV_TESTS_TRANSACTIONS_LOCK_FIXTURE_H
#define FV_TESTS_TRANSACTIONS_LOCK_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "error_recorder.h"
#include "platform/fcm.h"
#include "platform/feh.h"
#include "transactions/flm.h"
#include "transactions/flm_session.h"

using Signalled = fvtest::ErrorRecorder::Entry;

// The errors the fixture's recorder has seen.
inline std::vector<Signalled> &signalled() {
    // Returned when no recorder exists, so callers can hold a reference either way. It is static
    // because the reference outlives the call.
    static std::vector<Signalled> none;
    fvtest::ErrorRecorder *recorder = fvtest::ErrorRecorder::current();
    return recorder != nullptr ? recorder->entries() : none;
}

// A container at level 2 of federation 7, database 1.
inline flmReqEntry entry(uint32_t container, uint32_t mode = flmX, uint32_t level = flmResrcDB) {
    flmReqEntry e;
    // Clears the fields and ids that are not set below, so that requests do not carry stack
    // garbage.
    memset(&e, 0, sizeof e);
    e.resource.level = level;
    e.resource.ids[0] = 7;
    e.resource.ids[1] = 1;
    e.resource.ids[2] = container;
    e.mode = mode;
    return e;
}

// An flmLockArg with its entries inline.
class LockRequest {
public:
    LockRequest(uint32_t tranId, uint32_t wait, const std::vector<flmReqEntry> &entries)
        : words_((sizeof(flmLockArg) + entries.size() * sizeof(flmReqEntry)) / 8 + 1) {
        flmLockArg *a = get();
        a->tranId = tranId;
        a->wait = wait;
        a->count = uint32_t(entries.size());
        for (size_t i = 0; i < entries.size(); ++i) a->entries[i] = entries[i];
    }
    // count entries for containers 0, 1, ... in mode X.
    static LockRequest of(uint32_t count, uint32_t tranId = 0x10001, uint32_t wait = 0) {
        std::vector<flmReqEntry> e;
        for (uint32_t i = 0; i < count; ++i) e.push_back(entry(i));
        return LockRequest(tranId, wait, e);
    }
    // Points into words_, so it is valid only while this object lives and keeps its buffer. It is
    // worked out anew on each call, so a copied request yields its own buffer.
    flmLockArg *get() { return reinterpret_cast<flmLockArg *>(words_.data()); }

private:
    std::vector<uint64_t> words_;
};

class LockSession : public ::testing::Test {
protected:
    void SetUp() override {
        fehProcessInit();
        flmProcessInit();
        session_ = fcmSessionCreate(fcmComponentParamEnd);
        ASSERT_NE(session_, nullptr);
        fcmSessionCurrentSet(session_);
        // Created once the test's session is current; errors signalled earlier in SetUp are not in
        // its list.
        recorder_.reset(new fvtest::ErrorRecorder);
    }
    // The recorder goes first, and the initial session becomes current before the test's own is
    // destroyed.
    void TearDown() override {
        recorder_.reset();
        fcmSessionCurrentSet(fcmSessionInitialGet());
        fcmSessionDestroy(session_);
    }
    // Sized before the call because flmGetStats fills it through a bare pointer. The result is a
    // snapshot, so a test that wants a change must read before and after.
    static std::vector<uint32_t> stats() {
        std::vector<uint32_t> s(flmStatCount);
        flmGetStats(s.data());
        return s;
    }
    // Takes a new snapshot on every call. The index is not checked and must lie from 0 to
    // flmStatCount - 1.
    static uint32_t stat(int index) { return stats()[size_t(index)]; }
    static int openHandles() { return flmSession()->openHandles; }

private:
    fcmSession *session_ = nullptr;
    std::unique_ptr<fvtest::ErrorRecorder> recorder_;
};

#endif
