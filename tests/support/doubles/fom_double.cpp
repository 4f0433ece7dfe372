// The object manager's state the stand-ins of its modules not built yet
// (fom_container_double.cpp) read, and the tests steer.
#include "doubles.h"

namespace fvdouble {
FomState &Fom() {
    static FomState state;
    return state;
}
void resetFom() { Fom() = FomState{}; }
}  // namespace fvdouble
