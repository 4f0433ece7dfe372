// Stand-ins of the replica view protocol's view retrieval, resynchronisation
// and tie-breaker changes (the negotiation itself is libfv's): each call is
// recorded with the RPC time-out in force at that moment, and answers what
// the test set.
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
    int tieBreakerUp = 1;
    fsmResult newerViewResult = fsmOK;  // fsmGetOneNewerView's answer
    std::vector<VpCall> calls;
};
VpState &Vp();
void resetVp();

}  // namespace fvdouble

#endif
