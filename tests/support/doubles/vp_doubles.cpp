// View negotiation stand-ins of the controller tests (vp_doubles.h).
#include "vp_doubles.h"

#include "fileaccess/fnm_rpc.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/containers/fsm_filedesc.h"

namespace fvdouble {
VpState &Vp() {
    static VpState state;
    return state;
}
void resetVp() { Vp() = VpState{}; }
}  // namespace fvdouble

using fvdouble::Vp;

namespace {
fsmResult record(const char *what, fsmFileDesc *file, unsigned partition) {
    Vp().calls.push_back({what, file, partition, fnmGetRpcTimeout()});
    return Vp().negotiateResult;
}
}  // namespace

extern "C" {
fsmResult fsmNegotiateVP(fsmFileDesc *file, unsigned partitionLeftOut) {
    return record("negotiate", file, partitionLeftOut);
}
fsmResult fsmForceNewView(fsmFileDesc *file, int) { return record("force", file, 0); }
fsmResult fsmGetOneView(fsmFileDesc *file, fsmFileReplDesc *) {
    Vp().calls.push_back({"getview", file, 0, fnmGetRpcTimeout()});
    return Vp().getViewResult;
}
fsmResult fsmNegotiateAddTieBreaker(fsmFileDesc *file, fsmControlDesc *c, int *up) {
    *up = Vp().tieBreakerUp;
    return record("addtb", file, c->lfdId);
}
fsmResult fsmNegotiateDeleteTieBreaker(fsmFileDesc *file, int leaveServers) {
    return record("deletetb", file, unsigned(leaveServers));
}
fsmResult fsmNegotiateChangeTieBreaker(fsmFileDesc *file, fsmControlDesc *c, int *up) {
    *up = Vp().tieBreakerUp;
    return record("changetb", file, c->lfdId);
}
}  // extern "C"
