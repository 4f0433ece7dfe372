// Debugging-aids stand-in: the write hook counts its calls per kind and
// never stops the process (fvdouble::Debug).
#include <string>

#include "doubles.h"
#include "storage/fsm_debug.h"

namespace fvdouble {
DebugState &Debug() {
    static DebugState state;
    return state;
}
void resetDebug() { Debug() = DebugState{}; }
}  // namespace fvdouble

extern "C" void fsmWriteHook(const char *kind) {
    fvdouble::Debug().writeHooks[kind != nullptr ? kind : ""]++;
}
