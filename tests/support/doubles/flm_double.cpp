// Lock-client stand-in in no-lock mode: transactions begin with id -2, no
// connection is made, and every view call bypasses the lock server (status
// 0, answer 0, no view).
#include <cstring>

#include "doubles.h"
#include "transactions/flm.h"

// Answers the lock client's calls with fixed values, ignoring the requests and connections passed
// in. The only state is this callback pointer, which flmRegisterReconnectCallback stores and
// reconnectLockServer calls, so a test sees a reconnection only after the code under test has
// registered.
static flmReconnectCallback gReconnect = nullptr;

extern "C" {

flmBeginTransResult flmBeginTransLFD(const flmBeginTransArg *) {
    return flmBeginTransResult{flmStatusOK, fvdouble::kNoLockTranId, nullptr};
}
int flmCompleteResync(const flmResyncArg *, flmConn *) { return 0; }
// The null connection matches the one flmInitConn and flmBeginTransLFD hand out; the functions
// here that take a connection never use it.
flmConn *flmGetConn(const char *, uint32_t) { return nullptr; }
void flmTermConn(flmConn *) {}
flmInitConnResult flmInitConn(const char *) { return flmInitConnResult{flmStatusOK, nullptr}; }
// Holds one callback: a later registration replaces the earlier, and null removes it.
void flmRegisterReconnectCallback(flmReconnectCallback callback) { gReconnect = callback; }
void flmSignalError(int, const fsmOID *) {}
const char *flmErrorMessage(int status) { return status == 0 ? "success" : "lock-server error"; }
int flmStartResync(const flmResyncArg *, flmConn *) { return 0; }
void flmStatus(void) {}
// As in the other view calls, status is optional and is written only when the pointer is not null.
int flmVpAbortInvite(const fvpViewId *, unsigned, flmConn *, int *status) {
    if (status) *status = 0;
    return 0;
}
fvpCheckViewIdRetval flmVpCheckViewId(const fvpViewId *, unsigned, flmConn *, int *status) {
    if (status) *status = 0;
    return fvpCheckViewIdSame;
}
int flmVpCommitInvite(const fvpViewArg *, unsigned, int, flmConn *, int *status) {
    if (status) *status = 0;
    return 0;
}
int flmVpCreateFile(const fvpViewArg *, unsigned, int, flmConn *, int *status) {
    if (status) *status = 0;
    return 0;
}
int flmVpDeleteFile(const fvpViewId *, unsigned, flmConn *, int *status) {
    if (status) *status = 0;
    return 0;
}
fvpGetViewRetval flmVpGetView(unsigned, unsigned, unsigned, flmConn *, int *status) {
    if (status) *status = 0;
    fvpGetViewRetval r;
    // The local record starts uninitialized, so both its status and its view are set before it is
    // returned.
    r.status = 0;
    fvpInitArg(&r.view);
    return r;
}
fvpNewInviteRetval flmVpNewInvite(const fvpViewId *, unsigned, flmConn *, int *status) {
    if (status) *status = 0;
    fvpNewInviteRetval r;
    r.code = 0;
    fvpInitArg(&r.view);
    return r;
}
fvpUpdateSyncRetval flmVpUpdateSync(const fvpViewArg *, unsigned, flmConn *, int *status) {
    if (status) *status = 0;
    return fvpUpdateSyncDone;
}

}  // extern "C"

namespace fvdouble {
// Lets a test play the lock client's reconnect.
void reconnectLockServer() {
    // Does nothing while no callback is registered.
    if (gReconnect) gReconnect();
}
}  // namespace fvdouble
