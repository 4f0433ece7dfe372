// Stand-ins for the object-manager modules the catalog calls and that are
// built later (objects/fom_later.h): there are no indexes of federation
// scope, and index revalidation succeeds.
#include "doubles.h"
#include "objects/fom_later.h"

using fvdouble::Fom;

extern "C" {

fomResult fomValidateAllIndexesOfDB(uint16_t) {
    Fom().validateDBCalls++;
    return 2000;
}
fomResult fomValidateAllIndexesOfOC(uint16_t, uint16_t) {
    Fom().validateOCCalls++;
    return 2000;
}
fomResult fomValidateAllIndexesOfFD(void) { return 2000; }
int fomCountIndexesOfFD(void) { return 0; }

}  // extern "C"
