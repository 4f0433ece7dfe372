// Object-manager stand-in: the calls of modules not built yet (replicas,
// the debugging checker) answer in their simplest modes or as the test says.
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

const char *fomDebugVerifyObj(const void *, uint32_t length, int, int, uint32_t *typeNumber,
                              size_t *size, const char **typeName) {
    if (typeNumber) *typeNumber = 0;
    if (size) *size = length;
    if (typeName) *typeName = "object";
    return nullptr;
}

int fomGetControllerInfo(uint32_t, char *lockHost, char *journalDirectory) {
    if (lockHost) lockHost[0] = '\0';
    if (journalDirectory) journalDirectory[0] = '\0';
    return 2000;
}
int fomLockOtherRepls(uint32_t, uint32_t, uint32_t, int, int) { return 2000; }
// The list of partitions being removed, one per process.
int fomOnNukeLFDList(uint16_t partition) { return Fom().removalList.count(partition) != 0; }
int fomAddToNukeLFDList(uint16_t partition) {
    Fom().removalList.insert(partition);
    return 2000;
}
void fomClearNukeLFDList(void) { Fom().removalList.clear(); }
int fomOpenAllPartitions(void) { return 2000; }

int fomTypeTest(const void *, int, uint32_t wanted, uint32_t typeNumber) {
    return wanted == 0 || wanted == typeNumber;
}
int fomUnlockAllRepls(uint32_t, uint32_t, uint32_t, uint32_t *timestamp) {
    if (timestamp) *timestamp = 0xFFFFFFFFu;
    return 2000;
}
int fomUpdateOtherReplicas(uint32_t, uint32_t, uint32_t) { return 2000; }

}  // extern "C"
