// Index-manager stand-in for index upkeep and index scans: no container
// has indexes to bring up to date, and every index scan ends at once.
#include "index/fim.h"

extern "C" {

int fimProcessDirtyPage(fsmBC *, int) { return fimSuccess; }
int fimProcessList(fcmSession *) { return 1; }
int fimSrchNextObj(fimICB *icb, int) {
    if (icb == nullptr) return 0;
    return fimEnd;
}

}  // extern "C"
