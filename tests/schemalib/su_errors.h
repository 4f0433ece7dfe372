// Captures what the dump and upgrade helpers signal: the session's error
// handler is replaced for the fixture's lifetime by one that keeps the
// level, number and text of every record and shows nothing.
#ifndef FV_TESTS_SCHEMALIB_SU_ERRORS_H
#define FV_TESTS_SCHEMALIB_SU_ERRORS_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fv_error.h"
#include "platform/feh.h"

namespace sutest {

struct Signalled {
    int level;
    unsigned number;
    std::string text;
};

inline std::vector<Signalled> &signalled() {
    static std::vector<Signalled> all;
    return all;
}

inline int keepSignal(fvErrorLevel level, const fvError *record, const void *, const char *text) {
    signalled().push_back({level, record->number, text != nullptr ? text : ""});
    return 0;
}

class SuErrorTest : public ::testing::Test {
protected:
    void SetUp() override {
        fehProcessInit();
        block_ = fehSessionDataGetFunction();
        ASSERT_NE(block_, nullptr);
        saved_ = block_->errorHandler;
        block_->errorHandler = keepSignal;
        signalled().clear();
    }
    void TearDown() override {
        if (block_ != nullptr) block_->errorHandler = saved_;
        signalled().clear();
    }
    // The numbers signalled so far, in order.
    static std::vector<unsigned> numbers() {
        std::vector<unsigned> n;
        for (const Signalled &s : signalled()) n.push_back(s.number);
        return n;
    }

private:
    fehSessionData *block_ = nullptr;
    fvErrorHandler saved_ = nullptr;
};

}  // namespace sutest

#endif
