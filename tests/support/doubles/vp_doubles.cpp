// Stand-ins of view retrieval and resynchronisation of the replica view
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
// The stale images' resynchronisation after a negotiated view.
fsmResult fsmResyncAfterView(fsmFileDesc *file, fsmNegotiationArgs *) {
    return record("resync", file, 0);
}
fsmResult fsmGetOneView(fsmFileDesc *file, fsmFileReplDesc *) {
    Vp().calls.push_back({"getview", file, 0, fnmGetRpcTimeout()});
    return Vp().getViewResult;
}
}  // extern "C"
