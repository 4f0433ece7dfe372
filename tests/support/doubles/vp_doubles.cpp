// Stand-ins of the image and tie-breaker changes of the replica view
// protocol (vp_doubles.h).
#include "vp_doubles.h"

#include "fileaccess/fnm_rpc.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/containers/fsm_vp.h"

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
