#include "api/fpi_cont.h"

#include "schema/ftm.h"

/* ---- The container base class -------------------------------------------------------------- */

int fvContObj::fvIsKindOf(unsigned int type) const {
    return type == fpiTypeContObj || type == fpiTypeObj;
}
unsigned int fvContObj::fvGetTypeN() const { return fpiTypeContObj; }
const char *fvContObj::fvGetTypeName() const { return "fvContObj"; }

void fpiRegisterContVTable() {
    const fvContObj sample(fvcInternalObj);
    ftmStealVtbls(fpiTypeContObj, &sample);
}
