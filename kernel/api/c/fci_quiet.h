/*
 * fci_quiet: suppressing the session's errors for the span of a probe.
 *
 * The probing functions of both interfaces answer yes or no and must not
 * report what they find missing: for their duration the session's error
 * handler is the null handler, which records nothing (not even a pending
 * exception record) and answers 0 for errors. The previous handler comes
 * back when the guard ends, on every path. Nesting is safe: each guard
 * restores what it replaced.
 */
#ifndef FV_API_C_FCI_QUIET_H
#define FV_API_C_FCI_QUIET_H

#include "fv_error.h"
#include "platform/feh.h"

class fciQuietErrors {
public:
    fciQuietErrors() : block_(fehSessionDataGetFunction()) {
        if (block_ == nullptr) return;
        handler_ = block_->errorHandler;
        block_->errorHandler = fvNullErrorHandler;
    }
    ~fciQuietErrors() {
        if (block_ != nullptr) block_->errorHandler = handler_;
    }
    fciQuietErrors(const fciQuietErrors &) = delete;
    fciQuietErrors &operator=(const fciQuietErrors &) = delete;

private:
    fehSessionData *block_;
    fvErrorHandler handler_ = nullptr;
};

#endif
