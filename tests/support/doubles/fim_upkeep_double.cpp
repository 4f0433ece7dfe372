// Index-manager stand-in for the container upkeep an index scan asks for
// in index mode 2 (bringing an open container's indexes up to date,
// removing a deleted container's entries from global indexes): there is
// nothing to bring up to date.
#include "index/fim.h"

extern "C" {

int fimUpdateIndexesofOC(xfsmOc *) { return fimSuccess; }
int fimDelOcEntries(xfsmOc *) { return fimSuccess; }

}  // extern "C"
