// Stand-ins of the replica view protocol's view retrieval and
// resynchronisation (the negotiation and the image changes are libfv's):
// each call is recorded with the RPC time-out in force at that moment, and
// answers what the test set.
#ifndef FV_TESTS_SUPPORT_VP_DOUBLES_H
#define FV_TESTS_SUPPORT_VP_DOUBLES_H

#include <cstdint>
#include <vector>

#include "storage/base/fsm_err.h"

typedef struct fsmFileDesc fsmFileDesc;

namespace fvdouble {

struct VpCall {
    const char *what;
    fsmFileDesc *file;
    unsigned partition;
    int rpcTimeout;
};

struct VpState {
    fsmResult negotiateResult = fsmOK;
    fsmResult getViewResult = fsmOK;
    std::vector<VpCall> calls;
};
VpState &Vp();
void resetVp();

}  // namespace fvdouble

#endif
