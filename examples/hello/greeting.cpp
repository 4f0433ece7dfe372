// The generated unit of greeting.h: registers the class's virtual table
// with the type manager, which installs it when the schema is loaded.
#include "greeting.h"

namespace hello {
namespace {

void fvInitVTables() { fpiStealVTable<Greeting>(); }

int fvDoFileInit() {
    Greeting::fvAssocRegister();
    return ftmAddToVTableInitList(fvInitVTables);
}

const int fvInitializer = fvDoFileInit();

}  // namespace

int unitInitializer() { return fvInitializer; }

}  // namespace hello
