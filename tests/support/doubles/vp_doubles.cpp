// Stand-ins of view retrieval, resynchronisation and the image and
// tie-breaker changes of the replica view protocol (vp_doubles.h).
#include "vp_doubles.h"

#include "fileaccess/fnm_rpc.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/containers/fsm_vp.h"

namespace fvdouble {
// Answers the view protocol's calls with results the test chose and logs each call in order. The
// extern "C" functions share this state; those that change tie-breakers or resynchronise go
// through record and give negotiateResult, while the two view fetches log for themselves because
// each has its own result.
VpState &Vp() {
    static VpState state;
    return state;
}
void resetVp() { Vp() = VpState{}; }
}  // namespace fvdouble

using fvdouble::Vp;

namespace {
// The time-out is read at the moment of the call, so a test can check what the caller had set
// around it.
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
fsmResult fsmGetOneNewerView(fsmFileDesc *file, fsmFileReplDesc *image) {
    Vp().calls.push_back({"newerview", file, fsmImageLfdId(image), fnmGetRpcTimeout()});
    return Vp().newerViewResult;
}
fsmResult fsmNegotiateAddTieBreaker(fsmFileDesc *file, fsmControlDesc *c, int *up) {
    *up = Vp().tieBreakerUp;
    return record("addtb", file, c->lfdId);
}
fsmResult fsmNegotiateDeleteTieBreaker(fsmFileDesc *file, int leaveServers) {
    // The partition field carries the leaveServers argument here, not a partition.
    return record("deletetb", file, unsigned(leaveServers));
}
fsmResult fsmNegotiateChangeTieBreaker(fsmFileDesc *file, fsmControlDesc *c, int *up) {
    *up = Vp().tieBreakerUp;
    return record("changetb", file, c->lfdId);
}
}  // extern "C"
