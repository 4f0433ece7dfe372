#include "fasev_guard.h"

#include "fv.h"
#include "types/ftm.h"

namespace fvas {

asTmMutexBlock::asTmMutexBlock() { ftmCritSectionRecursiveBegin(); }

asTmMutexBlock::~asTmMutexBlock() { ftmCritSectionRecursiveEnd(); }

asAutoCleanCommit::~asAutoCleanCommit() { commit_now(); }

bool asAutoCleanCommit::commit_now() {
    if (done_ || cleanup_is_cancelled()) return committed_;
    done_ = true;
    committed_ = transaction_ != nullptr && transaction_->commit() == 1;
    return committed_;
}

asAutoCleanLinkedLong::asAutoCleanLinkedLong(linkedLong **head)
    : head_(head), cell_(head != nullptr ? *head : nullptr) {}

asAutoCleanLinkedLong::asAutoCleanLinkedLong(linkedLong *cell) : head_(nullptr), cell_(cell) {}

asAutoCleanLinkedLong::~asAutoCleanLinkedLong() {
    if (cleanup_is_cancelled()) return;
    // The head is read now, not when the guard was made: cells put in
    // front of it meanwhile belong to the list that is destroyed.
    if (head_ != nullptr) {
        delete *head_;
        *head_ = nullptr;
    } else {
        delete cell_;
    }
}

}  // namespace fvas
