// Object-manager stand-in: the calls of modules not built yet answer in
// their simplest modes or as the test says.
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

extern "C" {

int fomTypeTest(const void *, int, uint32_t wanted, uint32_t typeNumber) {
    return wanted == 0 || wanted == typeNumber;
}

}  // extern "C"
