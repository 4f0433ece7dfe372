// The generated unit of demo_classes.h: its registration with the type
// manager. fv.h's static object has started the kernel before this unit's
// own statics run.
#include "demo_classes.h"

namespace demo {
namespace {

// Run by the type manager when a schema is loaded (or at once when one
// already is): one prototype per class, in the unit's order.
void fvInitVTables() {
    fpiStealVTable<DemoSupplier>();
    fpiStealVTable<DemoPart>();
}

int fvDoFileInit() {
    DemoSupplier::fvAssocRegister();
    DemoPart::fvAssocRegister();
    return ftmAddToVTableInitList(fvInitVTables);
}

const int fvInitializer = fvDoFileInit();

}  // namespace

int unitInitializer() { return fvInitializer; }

}  // namespace demo
