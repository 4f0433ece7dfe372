/*
 * Contexts and threads over the session manager (platform/fcm.h), the
 * settings of the C++ interface and the session's transaction shortcuts
 * (fvapi.h).
 */
#include <limits.h>
#include <stdint.h>

#include "api/fpi_err.h"
#include "api/fpi_hlist.h"
#include "api/fpi_init.h"
#include "api/fvapi.h"
#include "fileaccess/fnm_rpc.h"
#include "objects/fom_boot.h"
#include "objects/fom_session.h"
#include "platform/fcm.h"
#include "platform/fos.h"
#include "storage/startup/fsm.h"
#include "storage/containers/fsm_ocset.h"
#include "transactions/fsm_lock.h"
#include "transactions/fsm_logsess.h"
#include "types/ftm.h"

namespace {

/* Page buffers of the context fvInitThread() makes. */
enum { kThreadInitialPages = 200, kThreadMaximumPages = 500 };

/* The session current for the calling thread, without the session
 * manager's shortcut that answers the initial session in every thread
 * while it is the only one. */
fcmSession *threadSession() {
    return static_cast<fcmSession *>(fosThreadVariableGet(fcmSessionCurrent));
}

}  // namespace

/* ---- Contexts ------------------------------------------------------------------------------ */

fvContext::fvContext(unsigned int initialPages, unsigned int maximumPages) : _session(nullptr) {
    fomSessionInitParamData pages = {initialPages, maximumPages};
    _session = fcmSessionCreate(fcmComponentFom, &pages, fcmComponentParamEnd);
    if (fpiSessionData *d = fpiSessionDataOf(_session)) d->owningContext = this;
}

fvContext::fvContext(internalConstructorType, fcmSession *session) : _session(session) {
    if (fpiSessionData *d = fpiSessionDataOf(session)) d->owningContext = this;
}

fvContext::~fvContext() {
    /* The initial context may be deleted like any other; fvInit must not
     * make a deleted one current again. */
    if (fvInitContext == this) fvInitContext = nullptr;
    fcmSession *session = _session;
    if (session == nullptr) return;
    _session = nullptr;
    /* A session the manager keeps (441: still current in some thread)
     * must not name this context any more: ending it later would delete
     * a context that no longer exists. */
    if (fpiSessionData *d = fpiSessionDataOf(session))
        if (d->owningContext == this) d->owningContext = nullptr;
    fcmSessionDestroy(session);
}

fvContext *fvContext::current() {
    fpiSessionData *d = fpiSessionDataOf(threadSession());
    return d != nullptr ? d->owningContext : nullptr;
}

int fvContext::setCurrent(fvContext *context) {
    fcmSession *target = context != nullptr ? context->_session : nullptr;
    fcmSessionCurrentSet(target);
    return threadSession() == target ? 1 : 0;
}

int fvContext::setCurrentShared(fvContext *context) {
    fcmSessionCurrentSetShared(context != nullptr ? context->_session : nullptr);
    return 1;
}

/* ---- Threads --------------------------------------------------------------------------------- */

int fvInitThread(fvContext *context) {
    fcmThreadInit();
    return fvContext::setCurrent(context);
}

int fvInitThread() {
    /* Deleted by the end of its session (fpiSessionTerm). */
    fvContext *context = new fvContext(kThreadInitialPages, kThreadMaximumPages);
    return fvInitThread(context);
}

void fvTermThread() { fcmThreadTerm(); }

/* ---- Settings ------------------------------------------------------------------------------- */

int fpiLockWaitFor(int seconds) {
    return unsigned(seconds) > unsigned(fpiMaxLockWait) ? fpiLockWaitForever : seconds;
}

unsigned char fvSetCompareClusterByName(unsigned char flag) {
    fomSetCompareClusterByName(flag);
    return flag;
}

int fvSetRpcTimeout(long seconds) {
    /* A value past the int range is a long wait, not a wrapped one. */
    const int clamped = seconds > long(INT_MAX) ? INT_MAX : seconds < 0 ? 0 : int(seconds);
    return fnmUserSetRpcTimeout(clamped) == 0 ? 0 : 1;
}

int fvSetHotMode(unsigned char on) { return on ? fomSetHotMode() : fomClearHotMode(); }

void fvUseIndex(unsigned char on) {
    if (fpiSessionData *d = fpiSessionDataGetFunction()) d->useIndex = on ? 1 : 0;
}

unsigned char fvCheckVTablePointer(unsigned char flag) {
    ftmCheckVTablePointer(flag);
    return flag;
}

void fvSetLockRetry(unsigned int retries, unsigned int seconds) {
    const fpiOperationScope inOperation("fvSetLockRetry()");
    /* The product in 64 bits: a wrapped one could turn a long wait into
     * none at all. */
    const uint64_t product = uint64_t(retries) * seconds;
    fvSetLockWait(product > uint64_t(INT_MAX) ? fpiLockWaitForever : int(product));
}

void fvSetLockWait(int seconds) {
    const fpiOperationScope inOperation("fvSetLockWait()");
    fsmSetLockReqCtrl(fpiLockWaitFor(seconds));
}

int fvNoLock() {
    const fpiOperationScope inOperation("fvNoLock()");
    return fomNoLock() == fomSuccess ? 1 : 0;
}

void fvNoJournal() { fsmNoLog(); }

int fvRunStatus() {
    const fpiOperationScope inOperation("fvRunStatus");
    fomStatus();
    fsmStatus();
    return 1;
}

void fvSetContObjHashPercent(int percent) { fsmHashFactor(percent); }

int fvSetNfsMaxData(unsigned int bytes) {
    if (Nfs_Max_Data_Set_By_Env_Var) return 0;
    fnmSetNfsMaxData(bytes);
    return 1;
}

/* ---- The session's default transaction ------------------------------------------------------ */

namespace {

/* The default transaction while the object manager has it open, or
 * null. */
fvTrans *openDefaultTrans() {
    fpiSessionData *d = fpiSessionDataGetFunction();
    return d != nullptr && d->defaultTrans.omTranId != 0 ? &d->defaultTrans : nullptr;
}

}  // namespace

int fvCommit() {
    fvTrans *t = openDefaultTrans();
    return t != nullptr ? t->commit() : 1;
}

int fvCommitAndHold(fvDowngradeMode downgrade) {
    fvTrans *t = openDefaultTrans();
    return t != nullptr ? t->commitAndHold(downgrade) : 1;
}

int fvAbort() {
    fvTrans *t = openDefaultTrans();
    if (t != nullptr) return t->abort(fvcClearHandles);
    // Aborted from below: the abort still clears the handles.
    fpiSessionData *d = fpiSessionDataGetFunction();
    if (d != nullptr && d->abortedBelow == reinterpret_cast<int32_t *>(&d->defaultTrans.omTranId))
        return d->defaultTrans.abort(fvcClearHandles);
    return 1;
}

int fvResetFD() {
    const fpiOperationScope inOperation("fvResetFD()");
    if (fomResetMultiFDs() != fomSuccess) {
        fpiThrow();
        return 0;
    }
    fpiClearHList(fcmSessionCurrentGetFunction());
    return 1;
}
