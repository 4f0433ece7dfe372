// A scoped recorder of the errors signalled in the current session.
#ifndef FV_TESTS_SUPPORT_ERROR_RECORDER_H
#define FV_TESTS_SUPPORT_ERROR_RECORDER_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/feh.h"

namespace fvtest {

// Records every error signalled in the current session instead of printing
// it, for its lifetime; the session's previous handler comes back after.
// One recorder at a time.
class ErrorRecorder {
public:
    struct Entry {
        int level;
        uint32_t number;
        std::string text;
    };
    ErrorRecorder();
    ~ErrorRecorder();
    ErrorRecorder(const ErrorRecorder &) = delete;
    ErrorRecorder &operator=(const ErrorRecorder &) = delete;

    std::vector<Entry> &entries() { return entries_; }
    const std::vector<Entry> &entries() const { return entries_; }
    std::vector<uint32_t> numbers() const;
    bool saw(uint32_t number) const;
    void clear() { entries_.clear(); }
    // The recorder alive now, or null.
    static ErrorRecorder *current() { return current_; }

private:
    static int handler(fvErrorLevel level, const fvError *record, const void *, const char *text);
    static ErrorRecorder *current_;
    fehSessionData *block_;
    fvErrorHandler saved_;
    std::vector<Entry> entries_;
};

}  // namespace fvtest

#endif
