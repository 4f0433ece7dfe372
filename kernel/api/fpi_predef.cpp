#include "api/fpi_predef.h"

#include "schema/ftm.h"

namespace {

/* fvObj::fvThis into a typed handle. */
template <class T> fpiHandle<T> &thisInto(const fvObj *object, fpiHandle<T> &handle, fvMode mode) {
    object->fvObj::fvThis(handle, mode);
    return handle;
}

template <class T> fpiRef<T> &thisInto(const fvObj *object, fpiRef<T> &ref, fvMode mode) {
    fpiHandle<T> handle;
    object->fvObj::fvThis(handle, mode);
    ref = handle;
    return ref;
}

}  // namespace

/* ---- fvDefaultContObj ----------------------------------------------------------------------- */

fvDefaultContObj::~fvDefaultContObj() {}
int fvDefaultContObj::fvIsKindOf(unsigned int type) const {
    return type == fpiTypeDefaultContObj || fvContObj::fvIsKindOf(type);
}
unsigned int fvDefaultContObj::fvGetTypeN() const { return fpiTypeDefaultContObj; }
const char *fvDefaultContObj::fvGetTypeName() const { return "fvDefaultContObj"; }
fpiHandle<fvDefaultContObj> fvDefaultContObj::fvThis(fvMode mode) const {
    fpiHandle<fvDefaultContObj> handle;
    return thisInto(this, handle, mode);
}
fpiHandle<fvDefaultContObj> &fvDefaultContObj::fvThis(fpiHandle<fvDefaultContObj> &handle,
                                                      fvMode mode) const {
    return thisInto(this, handle, mode);
}
fpiRef<fvDefaultContObj> &fvDefaultContObj::fvThis(fpiRef<fvDefaultContObj> &ref,
                                                   fvMode mode) const {
    return thisInto(this, ref, mode);
}

/* ---- fvGCContObj ----------------------------------------------------------------------------- */

fvGCContObj::~fvGCContObj() {}
int fvGCContObj::fvIsKindOf(unsigned int type) const {
    return type == fpiTypeGCContObj || fvContObj::fvIsKindOf(type);
}
unsigned int fvGCContObj::fvGetTypeN() const { return fpiTypeGCContObj; }
const char *fvGCContObj::fvGetTypeName() const { return "fvGCContObj"; }
fpiHandle<fvGCContObj> fvGCContObj::fvThis(fvMode mode) const {
    fpiHandle<fvGCContObj> handle;
    return thisInto(this, handle, mode);
}
fpiHandle<fvGCContObj> &fvGCContObj::fvThis(fpiHandle<fvGCContObj> &handle, fvMode mode) const {
    return thisInto(this, handle, mode);
}
fpiRef<fvGCContObj> &fvGCContObj::fvThis(fpiRef<fvGCContObj> &ref, fvMode mode) const {
    return thisInto(this, ref, mode);
}

/* ---- fvGCRootsCont --------------------------------------------------------------------------- */

fvGCRootsCont::~fvGCRootsCont() {}
int fvGCRootsCont::fvIsKindOf(unsigned int type) const {
    return type == fpiTypeGCRootsCont || fvGCContObj::fvIsKindOf(type);
}
unsigned int fvGCRootsCont::fvGetTypeN() const { return fpiTypeGCRootsCont; }
const char *fvGCRootsCont::fvGetTypeName() const { return "fvGCRootsCont"; }
fpiHandle<fvGCRootsCont> fvGCRootsCont::fvThis(fvMode mode) const {
    fpiHandle<fvGCRootsCont> handle;
    return thisInto(this, handle, mode);
}
fpiHandle<fvGCRootsCont> &fvGCRootsCont::fvThis(fpiHandle<fvGCRootsCont> &handle,
                                                fvMode mode) const {
    return thisInto(this, handle, mode);
}
fpiRef<fvGCRootsCont> &fvGCRootsCont::fvThis(fpiRef<fvGCRootsCont> &ref, fvMode mode) const {
    return thisInto(this, ref, mode);
}

/* ---- fvSysIndex ------------------------------------------------------------------------------ */

fvSysIndex::~fvSysIndex() {}
int fvSysIndex::fvIsKindOf(unsigned int type) const {
    return type == fpiTypeSysIndex || type == fpiTypeObj;
}
unsigned int fvSysIndex::fvGetTypeN() const { return fpiTypeSysIndex; }
const char *fvSysIndex::fvGetTypeName() const { return "fvSysIndex"; }
fpiHandle<fvSysIndex> fvSysIndex::fvThis(fvMode mode) const {
    fpiHandle<fvSysIndex> handle;
    return thisInto(this, handle, mode);
}
fpiHandle<fvSysIndex> &fvSysIndex::fvThis(fpiHandle<fvSysIndex> &handle, fvMode mode) const {
    return thisInto(this, handle, mode);
}
fpiRef<fvSysIndex> &fvSysIndex::fvThis(fpiRef<fvSysIndex> &ref, fvMode mode) const {
    return thisInto(this, ref, mode);
}

/* ---- The unit's registration ----------------------------------------------------------------- */

void fpiPredefinedInitVTables() {
    {
        const fvDefaultContObj prototype(fvcInternalObj);
        ftmStealVtbls(fpiTypeDefaultContObj, &prototype);
    }
    {
        const fvGCContObj prototype(fvcInternalObj);
        ftmStealVtbls(fpiTypeGCContObj, &prototype);
    }
    {
        const fvGCRootsCont prototype(fvcInternalObj);
        ftmStealVtbls(fpiTypeGCRootsCont, &prototype);
    }
    {
        const fvSysIndex prototype(fvcInternalObj);
        ftmStealVtbls(fpiTypeSysIndex, &prototype);
    }
}

int fpiPredefinedFileInit() {
    fvDefaultContObj::fvAssocRegister();
    fvGCContObj::fvAssocRegister();
    fvGCRootsCont::fvAssocRegister();
    fvSysIndex::fvAssocRegister();
    return ftmAddToVTableInitList(fpiPredefinedInitVTables);
}
