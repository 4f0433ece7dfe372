#include "api/fpi_predef.h"

#include "api/fpi_assoc.h"
#include "schema/ftm.h"


/* ---- fvDefaultContObj ----------------------------------------------------------------------- */

fvDefaultContObj::~fvDefaultContObj() {}
int fvDefaultContObj::fvIsKindOf(unsigned int type) const {
    return type == fpiTypeDefaultContObj || fvContObj::fvIsKindOf(type);
}
unsigned int fvDefaultContObj::fvGetTypeN() const { return fpiTypeDefaultContObj; }
const char *fvDefaultContObj::fvGetTypeName() const { return "fvDefaultContObj"; }
fpiHandle<fvDefaultContObj> fvDefaultContObj::fvThis(fvMode mode) const {
    fpiHandle<fvDefaultContObj> handle;
    return fpiThisInto(this, handle, mode);
}
fpiHandle<fvDefaultContObj> &fvDefaultContObj::fvThis(fpiHandle<fvDefaultContObj> &handle,
                                                      fvMode mode) const {
    return fpiThisInto(this, handle, mode);
}
fpiRef<fvDefaultContObj> &fvDefaultContObj::fvThis(fpiRef<fvDefaultContObj> &ref,
                                                   fvMode mode) const {
    return fpiThisInto(this, ref, mode);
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
    return fpiThisInto(this, handle, mode);
}
fpiHandle<fvGCContObj> &fvGCContObj::fvThis(fpiHandle<fvGCContObj> &handle, fvMode mode) const {
    return fpiThisInto(this, handle, mode);
}
fpiRef<fvGCContObj> &fvGCContObj::fvThis(fpiRef<fvGCContObj> &ref, fvMode mode) const {
    return fpiThisInto(this, ref, mode);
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
    return fpiThisInto(this, handle, mode);
}
fpiHandle<fvGCRootsCont> &fvGCRootsCont::fvThis(fpiHandle<fvGCRootsCont> &handle,
                                                fvMode mode) const {
    return fpiThisInto(this, handle, mode);
}
fpiRef<fvGCRootsCont> &fvGCRootsCont::fvThis(fpiRef<fvGCRootsCont> &ref, fvMode mode) const {
    return fpiThisInto(this, ref, mode);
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
    return fpiThisInto(this, handle, mode);
}
fpiHandle<fvSysIndex> &fvSysIndex::fvThis(fpiHandle<fvSysIndex> &handle, fvMode mode) const {
    return fpiThisInto(this, handle, mode);
}
fpiRef<fvSysIndex> &fvSysIndex::fvThis(fpiRef<fvSysIndex> &ref, fvMode mode) const {
    return fpiThisInto(this, ref, mode);
}

fpiHandle<fvContObj> fvSysIndex::container(fvMode mode) const {
    fpiHandle<fvContObj> h;
    fpiGetAssoc(fvDysoc(), h, container_fvAssocN, mode);
    return h;
}
fpiHandle<fvContObj> &fvSysIndex::container(fpiHandle<fvContObj> &h, fvMode mode) const {
    fpiGetAssoc(fvDysoc(), h, container_fvAssocN, mode);
    return h;
}
fpiRef<fvContObj> &fvSysIndex::container(fpiRef<fvContObj> &ref, fvMode mode) const {
    fpiHandle<fvContObj> h;
    fpiGetAssoc(fvDysoc(), h, container_fvAssocN, mode);
    ref = h;
    return ref;
}
/* The other end (fvContObj::indexes) is to-many. */
int fvSysIndex::set_container(const fpiHandle<fvContObj> &h) {
    const fpiHandle<fvObj> copy(h);
    return fpiSetAssoc(fvDysoc(), copy, container_fvAssocN, 0);
}
int fvSysIndex::del_container() { return fpiDelAssoc_1(fvDysoc(), container_fvAssocN); }
uint8_t fvSysIndex::exist_container(const fpiHandle<fvContObj> &h) const {
    return fpiExistAssoc(fvDysoc(), container_fvAssocN, h);
}
uint8_t fvSysIndex::exist_container() const {
    return fpiExistAssoc(fvDysoc(), container_fvAssocN, fvcNullHandle);
}

/* ---- fvCheckOutInfoObj and fvGeneObj -------------------------------------------------------- */

#define FPI_OBJECT_CLASS(C, TYPE, NAME)                                                        \
    C::~C() {}                                                                                 \
    int C::fvIsKindOf(unsigned int type) const { return type == TYPE || fvObj::fvIsKindOf(type); } \
    unsigned int C::fvGetTypeN() const { return TYPE; }                                        \
    const char *C::fvGetTypeName() const { return NAME; }                                      \
    fpiHandle<C> C::fvThis(fvMode mode) const {                                                \
        fpiHandle<C> handle;                                                                   \
        return fpiThisInto(this, handle, mode);                                                   \
    }                                                                                          \
    fpiHandle<C> &C::fvThis(fpiHandle<C> &handle, fvMode mode) const {                         \
        return fpiThisInto(this, handle, mode);                                                   \
    }                                                                                          \
    fpiRef<C> &C::fvThis(fpiRef<C> &ref, fvMode mode) const { return fpiThisInto(this, ref, mode); }

/* A to-one end: get, set (inverseToOne: the other end's kind), del,
 * exist. */
#define FPI_TO_ONE_END(C, X, INVERSE_TO_ONE)                                                   \
    fpiHandle<fvObj> &C::X(fpiHandle<fvObj> &h, fvMode mode) const {                           \
        fpiGetAssoc(fvDysoc(), h, X##_fvAssocN, mode);                                         \
        return h;                                                                              \
    }                                                                                          \
    fpiHandle<fvObj> C::X(fvMode mode) const {                                                 \
        fpiHandle<fvObj> h;                                                                    \
        fpiGetAssoc(fvDysoc(), h, X##_fvAssocN, mode);                                         \
        return h;                                                                              \
    }                                                                                          \
    int C::set_##X(const fpiHandle<fvObj> &h) {                                                \
        const fpiHandle<fvObj> copy(h);                                                        \
        return fpiSetAssoc(fvDysoc(), copy, X##_fvAssocN, INVERSE_TO_ONE);                     \
    }                                                                                          \
    int C::del_##X() { return fpiDelAssoc_1(fvDysoc(), X##_fvAssocN); }                        \
    uint8_t C::exist_##X(const fpiHandle<fvObj> &h) const {                                    \
        return fpiExistAssoc(fvDysoc(), X##_fvAssocN, h);                                      \
    }                                                                                          \
    uint8_t C::exist_##X() const { return fpiExistAssoc(fvDysoc(), X##_fvAssocN, fvcNullHandle); }

FPI_OBJECT_CLASS(fvCheckOutInfoObj, fpiTypeCheckOutInfoObj, "fvCheckOutInfoObj")
FPI_TO_ONE_END(fvCheckOutInfoObj, checkout, 0)

FPI_OBJECT_CLASS(fvGeneObj, fpiTypeGeneObj, "fvGeneObj")
FPI_TO_ONE_END(fvGeneObj, defaultVers, 1)

int fvGeneObj::allVers(fpiItr<fvObj> &itr, fvMode mode) const {
    return fpiInitAssocItr(itr, fvDysoc(), allVers_fvAssocN, mode);
}
int fvGeneObj::add_allVers(const fpiHandle<fvObj> &h) {
    const fpiHandle<fvObj> copy(h);
    return fpiAddAssoc(fvDysoc(), copy, allVers_fvAssocN, 1);
}
int fvGeneObj::sub_allVers(const fpiHandle<fvObj> &h) {
    return fpiSubAssoc(fvDysoc(), h, allVers_fvAssocN, 1);
}
int fvGeneObj::del_allVers() { return fpiDelAssoc(fvDysoc(), allVers_fvAssocN); }
uint8_t fvGeneObj::exist_allVers(const fpiHandle<fvObj> &h) const {
    return fpiExistAssoc(fvDysoc(), allVers_fvAssocN, h);
}
uint8_t fvGeneObj::exist_allVers() const {
    return fpiExistAssoc(fvDysoc(), allVers_fvAssocN, fvcNullHandle);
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
        const fvCheckOutInfoObj prototype(fvcInternalObj);
        ftmStealVtbls(fpiTypeCheckOutInfoObj, &prototype);
    }
    {
        const fvGeneObj prototype(fvcInternalObj);
        ftmStealVtbls(fpiTypeGeneObj, &prototype);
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
    fvCheckOutInfoObj::fvAssocRegister();
    fvGeneObj::fvAssocRegister();
    fvSysIndex::fvAssocRegister();
    return ftmAddToVTableInitList(fpiPredefinedInitVTables);
}
