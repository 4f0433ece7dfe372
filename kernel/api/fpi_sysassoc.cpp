// The generated accessors of fvObj's system associations between fvObj
// objects: each passes the object's association array (the header word)
// and the end's word to the association routines.
#include "api/fpi_assoc.h"
#include "api/fpi_obj.h"

namespace {

// The other end of nextVers is to-one: an add refuses (101) a target that
// already has a previous version.
constexpr uint8_t kInverseToOne = 1;

}  // namespace

#define FPI_TO_MANY_END(X, TOONE)                                                              \
    int fvObj::X(fpiItr<fvObj> &itr, fvMode mode) const {                                     \
        return fpiInitAssocItr(itr, fvDysoc(), X##_fvAssocN, mode);                            \
    }                                                                                          \
    int fvObj::add_##X(const fpiHandle<fvObj> &h) {                                            \
        const fpiHandle<fvObj> copy(h);                                                        \
        return fpiAddAssoc(fvDysoc(), copy, X##_fvAssocN, TOONE);                              \
    }                                                                                          \
    int fvObj::del_##X() { return fpiDelAssoc(fvDysoc(), X##_fvAssocN); }                      \
    uint8_t fvObj::exist_##X(const fpiHandle<fvObj> &h) const {                                \
        return fpiExistAssoc(fvDysoc(), X##_fvAssocN, h);                                      \
    }                                                                                          \
    uint8_t fvObj::exist_##X() const { return fpiExistAssoc(fvDysoc(), X##_fvAssocN, fvcNullHandle); }

#define FPI_TO_MANY_SUB(X)                                                                     \
    int fvObj::sub_##X(const fpiHandle<fvObj> &h, unsigned count) {                            \
        return fpiSubAssoc(fvDysoc(), h, X##_fvAssocN, count);                                 \
    }

FPI_TO_MANY_END(nextVers, kInverseToOne)
FPI_TO_MANY_END(nameScope, 0)
FPI_TO_MANY_SUB(nameScope)
FPI_TO_MANY_END(nameObj, 0)
FPI_TO_MANY_SUB(nameObj)
FPI_TO_MANY_END(derivatives, 0)
FPI_TO_MANY_SUB(derivatives)
FPI_TO_MANY_END(derivedFrom, 0)
FPI_TO_MANY_SUB(derivedFrom)

int fvObj::sub_nextVers(const fpiHandle<fvObj> &h) {
    return fpiSubAssoc(fvDysoc(), h, nextVers_fvAssocN, 1);
}

fpiHandle<fvObj> &fvObj::prevVers(fpiHandle<fvObj> &h, fvMode mode) const {
    fpiGetAssoc(fvDysoc(), h, prevVers_fvAssocN, mode);
    return h;
}

fpiHandle<fvObj> fvObj::prevVers(fvMode mode) const {
    fpiHandle<fvObj> h;
    fpiGetAssoc(fvDysoc(), h, prevVers_fvAssocN, mode);
    return h;
}

int fvObj::set_prevVers(const fpiHandle<fvObj> &h) {
    const fpiHandle<fvObj> copy(h);
    return fpiSetAssoc(fvDysoc(), copy, prevVers_fvAssocN, 0);
}

int fvObj::del_prevVers() { return fpiDelAssoc_1(fvDysoc(), prevVers_fvAssocN); }

uint8_t fvObj::exist_prevVers(const fpiHandle<fvObj> &h) const {
    return fpiExistAssoc(fvDysoc(), prevVers_fvAssocN, h);
}

uint8_t fvObj::exist_prevVers() const {
    return fpiExistAssoc(fvDysoc(), prevVers_fvAssocN, fvcNullHandle);
}
