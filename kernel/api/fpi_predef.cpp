// The predefined persistent classes' destructors and the registration of
// their prototypes with the type manager.
#include "api/fpi_predef.h"

#include "types/ftm.h"

/* The key functions of the classes' virtual tables. */
fvDefaultContObj::~fvDefaultContObj() {}
fvGCContObj::~fvGCContObj() {}
fvGCRootsCont::~fvGCRootsCont() {}
fvCheckOutInfoObj::~fvCheckOutInfoObj() {}
fvGeneObj::~fvGeneObj() {}
fvSysIndex::~fvSysIndex() {}

/* ---- The unit's registration ----------------------------------------------------------------- */

void fpiPredefinedInitVTables() {
    fpiStealVTable<fvDefaultContObj>();
    fpiStealVTable<fvGCContObj>();
    fpiStealVTable<fvGCRootsCont>();
    fpiStealVTable<fvCheckOutInfoObj>();
    fpiStealVTable<fvGeneObj>();
    fpiStealVTable<fvSysIndex>();
}

int fpiPredefinedFileInit() {
    fvDefaultContObj::fvAssocRegister();
    fvGCContObj::fvAssocRegister();
    fvGCRootsCont::fvAssocRegister();
    fvCheckOutInfoObj::fvAssocRegister();
    fvGeneObj::fvAssocRegister();
    fvSysIndex::fvAssocRegister();
    return ftmAddToVTableInitList(fpiPredefinedInitVTables);
}
