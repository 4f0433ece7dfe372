#include "fasev_guard.h"

#include "fasev_error.h"
#include "fasev_session.h"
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

asAutoCleanLinkedLong::asAutoCleanLinkedLong(linkedLong *cell) : head_(nullptr), cell_(cell) {
    // The cell form guards a cell its caller has just allocated: a null
    // cell is that allocation's failure.
    if (cell == nullptr)
        NewFail("linkedLong::linkedLong()", unsigned(sizeof(linkedLong))).ferravantis_error();
}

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

asAutoCleanFdbpsClasses::~asAutoCleanFdbpsClasses() {
    if (cleanup_is_cancelled()) return;
    // The cache is the session's, not the module's: the whole of it goes
    // (the module name is not used).
    asSession::root.delete_fdbpsClasses(nullptr);
}

}  // namespace fvas
