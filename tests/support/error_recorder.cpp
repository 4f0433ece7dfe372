// The scoped recorder of the errors signalled in the current session
// (error_recorder.h).
#include "error_recorder.h"

#include <algorithm>

namespace fvtest {

// Collects signalled errors by swapping the session block's handler for a static function, which
// finds the living recorder through this pointer. The constructor saves the old handler before
// replacing it, and the destructor puts it back in the same block.
ErrorRecorder *ErrorRecorder::current_ = nullptr;

ErrorRecorder::ErrorRecorder() : block_(fehSessionDataGetFunction()), saved_(block_->errorHandler) {
    current_ = this;
    block_->errorHandler = handler;
}

ErrorRecorder::~ErrorRecorder() {
    block_->errorHandler = saved_;
    // Cleared only if it still points here, so a recorder made later is not cut off.
    if (current_ == this) current_ = nullptr;
}

std::vector<uint32_t> ErrorRecorder::numbers() const {
    std::vector<uint32_t> n;
    for (const Entry &e : entries_) n.push_back(e.number);
    return n;
}

bool ErrorRecorder::saw(uint32_t number) const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [number](const Entry &e) { return e.number == number; });
}

int ErrorRecorder::handler(fvErrorLevel level, const fvError *record, const void *,
                           const char *text) {
    if (current_ != nullptr)
        current_->entries_.push_back({static_cast<int>(level), record->number, text ? text : ""});
    return 0;
}

}  // namespace fvtest
