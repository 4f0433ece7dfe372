/*
 * The application's transaction object over the object manager's
 * transaction of the current session (objects/fom_tran.h), with the
 * session's handle list kept consistent at every end (fpi_hlist.h).
 */
#include "api/fpi_trans.h"

#include <string.h>

#include "api/fpi_err.h"
#include "api/fpi_hlist.h"
#include "api/fpi_init.h"
#include "api/fvapi.h"
#include "objects/fom_tran.h"
#include "platform/fcm.h"
#include "transactions/fsm_lock.h"

namespace {

/* A refusal: the record at level 2 without a handle; pending errors are
 * raised when the handler gave 0; the handler's result. Nothing changed. */
int refuse(const fvError &record) {
    const int result = fvSignal(fvErrorLevelError, record, nullptr);
    if (result == 0) fpiThrow();
    return result;
}

/* The object manager's answer: 1, or its errors raised and 0. */
int done(fomResult r) {
    if (r == fomSuccess) return 1;
    fpiThrow();
    return 0;
}

/* The object manager writes the transaction's number, -1 and 0 through
 * this address. */
int32_t *feedback(fvTrans *t) { return reinterpret_cast<int32_t *>(&t->omTranId); }

/* Zeroes the session's allocation stack, so that an entry a constructor
 * never consumed does not outlive the transaction; the top stays. */
void clearAllocationStack() {
    fpiSessionData *d = fpiSessionDataGetFunction();
    if (d != nullptr && d->hanStack != nullptr && d->hanStack->base != nullptr)
        memset(static_cast<void *>(d->hanStack->base), 0, size_t(fpivHanStackSize));
}

/* The object manager's notice at the start of every abort, in the
 * aborting session: what the interface holds into the transaction is let
 * go of while it still exists. The application's own abort has emptied
 * or turned the handles already; one the kernel started (a failed write,
 * a step that could not be completed) finds them open, turns them into
 * identifier handles, and is remembered for the fvTrans it ended, whose
 * abort then only applies its handle mode. */
void abortNotice(int32_t *caller, int systemAbort) {
    clearAllocationStack();
    fpiSwizzleHList();
    fpiSessionData *d = fpiSessionDataGetFunction();
    if (d != nullptr) d->abortedBelow = systemAbort != 0 ? caller : nullptr;
}

/* Whether the kernel aborted t's transaction on its own since it started;
 * the record is taken. */
bool takeAbortedBelow(fvTrans *t) {
    fpiSessionData *d = fpiSessionDataGetFunction();
    if (d == nullptr || d->abortedBelow == nullptr || d->abortedBelow != feedback(t)) return false;
    d->abortedBelow = nullptr;
    return true;
}

}  // namespace

void fpiInstallAbortNotice() { fomSetAbortNotice(abortNotice); }

static_assert(sizeof(fvTrans) == 8, "identifier word, state and flag");

bool fvTrans::isActive() {
    if (state == fpiTransPrepared) return true;
    if (!fomIsTransActive()) state = fpiTransNone;
    return state == fpiTransActive || state == fpiTransHeld;
}

int32_t fvTrans::getInternalId() { return fomGetTransId(); }

int32_t fvTrans::getID() const {
    const int32_t id = fomGetTransId();
    return id == -1 ? 0 : id;
}

int fvTrans::start(fvMode mode, int lockWait, fvIndexMode indexMode) {
    const fpiOperationScope inOperation("fvTrans::start()");
    if (state == fpiTransActive) {
        fvSignal(fvErrorLevelError, fpieStartTrans, nullptr);
        fpiThrow();
        return 2;
    }
    if (global) {
        fvSignal(fvErrorLevelError, fpieGlobalTrans, nullptr);
        fpiThrow();
        return 0;
    }
    if (lockWait != fvcKeepLockWait) fsmSetLockReqCtrl(fpiLockWaitFor(lockWait));
    // A transaction aborted from below is over for every fvTrans once the
    // session begins another.
    if (fpiSessionData *d = fpiSessionDataGetFunction()) d->abortedBelow = nullptr;
    const int omMode = mode == fvcUpdate ? fomMrowFD : mode == fvcMROW ? fomMrowType : fomMrowNone;
    if (fomBeginTranWithFeedback(feedback(this), omMode, int(indexMode)) != fomSuccess) {
        fpiThrow();
        return 0;
    }
    state = fpiTransActive;
    return 1;
}

int fvTrans::commit() {
    const fpiOperationScope inOperation("fvTrans::commit()");
    if (global) return refuse(fpieGlobalTrans);
    if (state == fpiTransPrepared) {
        if (fomCommitPreparedTran(omTranId) == fomSuccess) {
            state = fpiTransCommitted;
            return 1;
        }
        if (!fomIsTransActive()) state = fpiTransNone;
        fpiThrow();
        return 0;
    }
    if (!isActive()) return refuse(fpieCommitTrans);
    clearAllocationStack();
    fpiSwizzleHList();
    if (fomCommitTran(omTranId, 0) != fomSuccess) return done(fomFailure);
    state = fpiTransCommitted;
    return 1;
}

int fvTrans::commitAndHold(fvDowngradeMode downgrade) {
    const fpiOperationScope inOperation("fvTrans::commitAndHold()");
    if (!isActive()) return refuse(fpieCommitHoldTrans);
    if (global) return refuse(fpieGlobalTrans);
    if (fomCommitTran(omTranId, downgrade == fvcDowngrade ? 2 : 1) != fomSuccess)
        return done(fomFailure);
    state = fpiTransHeld;
    return 1;
}

int fvTrans::abort(fvHandleMode handleMode) {
    const fpiOperationScope inOperation("fvTrans::abort()");
    fomResult r;
    if (state == fpiTransPrepared) {
        if (global) {
            fvSignal(fvErrorLevelError, fpieGlobalTrans, nullptr);
            fpiThrow();
            return 0;
        }
        state = fpiTransAborted;
        r = fomAbortPreparedTran(omTranId);
    } else {
        if (!isActive()) {
            // Aborted from below: the abort asked for has run, its handles
            // are identifiers; the handle mode still applies.
            if (!takeAbortedBelow(this)) return refuse(fpieAbortTrans);
            clearAllocationStack();
            if (handleMode != fvcKeepHandles) fpiClearHList(fcmSessionCurrentGetFunction());
            state = fpiTransAborted;
            return 1;
        }
        clearAllocationStack();
        if (handleMode == fvcKeepHandles) fpiSwizzleHList();
        else fpiClearHList(fcmSessionCurrentGetFunction());
        state = fpiTransAborted;
        r = fomAbortTran(omTranId);
    }
    return done(r);
}

int fvTrans::prepare(fvExternalTransId *externalId) {
    const fpiOperationScope inOperation("fvTrans::prepare()");
    if (state == fpiTransPrepared || !isActive()) return refuse(fpieCommitTrans);
    if (global) return refuse(fpieGlobalTrans);
    clearAllocationStack();
    fpiSwizzleHList();
    if (fomPrepareTran(omTranId, externalId) != fomSuccess) return done(fomFailure);
    state = fpiTransPrepared;
    return 1;
}

fvTrans::~fvTrans() {
    fcmSession *session = fcmSessionCurrentGetFunction();
    if (session == nullptr) return;
    if (state == fpiTransPrepared) fpiAbandonTrans(this);
    takeAbortedBelow(this);
    if (omTranId != 0) {
        fpiClearHList(session);
        fomAbortTran(omTranId);
    }
}

int fpiAbandonTrans(fvTrans *transaction) {
    if (transaction->state == fpiTransNone) return 1;
    const fomResult r = fomAbandonTran();
    if (r == fomFailure || r == fomPositionSet) return 0;
    transaction->omTranId = 0;
    transaction->state = fpiTransNone;
    transaction->global = 0;
    return 1;
}
