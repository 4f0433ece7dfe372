// Deleting, copying, moving and retyping objects (fom_life.h).
#include "objects/fom_life.h"

namespace {
int suppressIndexUpdateOnDelete = 0;
}  // namespace

extern "C" {

fomResult fomDeleteObj(fomHandle *handle, fomStillOpenFn stillOpen, fomBeforeDeleteFn before) {
    return fomDeleteObj_internal(handle, stillOpen, before, fomDeleteAllAssocs);
}
fomResult fomDeleteObj_internal(fomHandle *, fomStillOpenFn, fomBeforeDeleteFn, int) {
    return 0;
}
fomResult fomDelIndxVarObj(fomHandle *, int) { return 0; }
void fomSetSuppressIndexUpdateOnDelete(int value) { suppressIndexUpdateOnDelete = value != 0; }
int fomSuppressIndexUpdateOnDelete(void) { return suppressIndexUpdateOnDelete; }
int fomPClean(fomHandle *, int, fsmHandle *) { return 0; }
fomResult fomCopyObj(fomHandle *, const fomHandle *, fomHandle *, int) { return 0; }
fomResult lock_other(fomOCB *, int) { return 0; }
fomResult fomMoveObj(fomHandle *, const fomHandle *, fomHandle *, fomMoveStillOpenFn) {
    return 0;
}
fomResult fomMigrateObj(uint32_t, fomHandle *) { return 0; }

}  // extern "C"
