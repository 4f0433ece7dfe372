// The generated unit of generated_classes.h: its registration with the type
// manager. fv.h's static object has started the kernel before this unit's
// own statics run.
#include "generated_classes.h"

namespace gentest {
namespace {

// Run by the type manager when a schema is loaded (or at once when one
// already is): one prototype per class, in the unit's order.
void fvInitVTables() {
    fpiStealVTable<Workspace>();
    fpiStealVTable<Project>();
    fpiStealVTable<Task>();
    fpiStealVTable<Note>();
}

int fvDoFileInit() {
    Workspace::fvAssocRegister();
    Project::fvAssocRegister();
    Task::fvAssocRegister();
    Note::fvAssocRegister();
    return ftmAddToVTableInitList(fvInitVTables);
}

const int fvInitializer = fvDoFileInit();

}  // namespace

int unitInitializer() { return fvInitializer; }

}  // namespace gentest
