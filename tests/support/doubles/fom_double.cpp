// Object-manager stand-in: the calls of modules not built yet answer in
// their simplest modes or as the test says.
#include <cstdio>
#include <cstring>

#include "doubles.h"
#include "objects/fom.h"
#include "objects/fom_assoc.h"
#include "storage/startup/fsm.h"
#include "storage/objects/fsm_obj.h"

namespace fvdouble {
FomState &Fom() {
    static FomState state;
    return state;
}
void resetFom() { Fom() = FomState{}; }
}  // namespace fvdouble

using fvdouble::Fom;

extern "C" {

// The lock host (257 characters) and the journal host (257 characters)
// followed by its path, from the table the test filled.
int fomGetControllerInfo(uint32_t lfdId, char *lockHost, char *journalDirectory) {
    enum { nameSize = 257, pathSize = 1024 };
    if (lockHost) lockHost[0] = '\0';
    if (journalDirectory) memset(journalDirectory, 0, nameSize + pathSize);
    const auto found = Fom().controllers.find(lfdId);
    if (found == Fom().controllers.end()) return 2000;
    const auto &info = found->second;
    if (lockHost) snprintf(lockHost, nameSize, "%s", info.lockHost.c_str());
    if (journalDirectory) {
        snprintf(journalDirectory, nameSize, "%s", info.journalHost.c_str());
        snprintf(journalDirectory + nameSize, pathSize, "%s", info.journalPath.c_str());
    }
    return 2000;
}

int fomTypeTest(const void *, int, uint32_t wanted, uint32_t typeNumber) {
    return wanted == 0 || wanted == typeNumber;
}

}  // extern "C"
