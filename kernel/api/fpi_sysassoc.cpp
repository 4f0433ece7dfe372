// The generated members of fvObj and fvContObj: the accessors of their
// system associations, each passing the object's association array (the
// header word) and the end's word to the association routines, and the
// typed fvThis forms.
#include "api/fpi_assoc.h"
#include "api/fpi_cont.h"
#include "api/fpi_obj.h"
#include "api/fpi_predef.h"

/* The predicate forms of a system to-many end of class C, targets T. */
#define FPI_PREDICATE_FORMS(C, X, T) \
    int C::X(fpiItr<T> &itr, const char *predicate) const { \
        return fpiInitAssocVPredItr(itr, fvDysoc(), X##_fvAssocN, predicate, fvcDefaultAccess, \
                                    fvcNoOpen); \
    } \
    int C::X(fpiItr<T> &itr, fvMode mode, fvAccessMode access, const char *predicate) const { \
        return fpiInitAssocVPredItr(itr, fvDysoc(), X##_fvAssocN, predicate, access, mode); \
    }

namespace {

// The other end of nextVers (prevVers) and of indexes (fvSysIndex's
// container) is to-one: an add refuses (101) a target already linked there.
constexpr uint8_t kInverseToOne = 1;

}  // namespace

// Generates the members of one to-many end; token pasting ties each to its association word, so
// nameScope yields add_nameScope() using nameScope_fvAssocN. TOONE tells the add whether the other
// end holds a single link. del removes by end alone, without naming a target, and exist without an
// argument passes the null handle in place of a target.
#define FPI_TO_MANY_END(X, TOONE) \
    int fvObj::X(fpiItr<fvObj> &itr, fvMode mode) const { \
        return fpiInitAssocItr(itr, fvDysoc(), X##_fvAssocN, mode); \
    } \
    FPI_PREDICATE_FORMS(fvObj, X, fvObj) \
    int fvObj::add_##X(const fpiHandle<fvObj> &h) { \
        const fpiHandle<fvObj> copy(h); \
        return fpiAddAssoc(fvDysoc(), copy, X##_fvAssocN, TOONE); \
    } \
    int fvObj::del_##X() { return fpiDelAssoc(fvDysoc(), X##_fvAssocN); } \
    uint8_t fvObj::exist_##X(const fpiHandle<fvObj> &h) const { \
        return fpiExistAssoc(fvDysoc(), X##_fvAssocN, h); \
    } \
    uint8_t fvObj::exist_##X() const { \
        return fpiExistAssoc(fvDysoc(), X##_fvAssocN, fvcNullHandle); \
    }

// Kept apart from FPI_TO_MANY_END because the count form does not suit every end: nextVers and the
// ends with a to-one inverse have their own sub with a fixed count.
#define FPI_TO_MANY_SUB(X) \
    int fvObj::sub_##X(const fpiHandle<fvObj> &h, unsigned count) { \
        return fpiSubAssoc(fvDysoc(), h, X##_fvAssocN, count); \
    }

// Version chains may branch but not merge: once B follows A, C.add_nextVers(B) is refused, because
// B already has a previous version. The ends below pass 0, so their targets may be linked from
// several objects.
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
    // The other end is to-one, so there is at most one link to the given version and the count is
    // fixed at 1.
    return fpiSubAssoc(fvDysoc(), h, nextVers_fvAssocN, 1);
}

// The caller's handle is filled and returned by reference, so the call can be chained; the form
// below returns a handle of its own by value.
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
    // The 0 says that the other end, nextVers, is to-many: setting the same previous version for
    // several objects is allowed.
    return fpiSetAssoc(fvDysoc(), copy, prevVers_fvAssocN, 0);
}

// To-one ends are cleared with fpiDelAssoc_1(), to-many ends with fpiDelAssoc(); the choice has to
// match the kind of end.
int fvObj::del_prevVers() { return fpiDelAssoc_1(fvDysoc(), prevVers_fvAssocN); }

uint8_t fvObj::exist_prevVers(const fpiHandle<fvObj> &h) const {
    return fpiExistAssoc(fvDysoc(), prevVers_fvAssocN, h);
}

uint8_t fvObj::exist_prevVers() const {
    return fpiExistAssoc(fvDysoc(), prevVers_fvAssocN, fvcNullHandle);
}

/* ---- The ends towards genealogy and check-out records ---------------------------------------- */

#define FPI_TO_ONE_GENE_END(X, INVERSE_TO_ONE) \
    fpiHandle<fvGeneObj> &fvObj::X(fpiHandle<fvGeneObj> &h, fvMode mode) const { \
        fpiGetAssoc(fvDysoc(), h, X##_fvAssocN, mode); \
        return h; \
    } \
    int fvObj::set_##X(const fpiHandle<fvGeneObj> &h) { \
        const fpiHandle<fvObj> copy(h); \
        return fpiSetAssoc(fvDysoc(), copy, X##_fvAssocN, INVERSE_TO_ONE); \
    } \
    int fvObj::del_##X() { return fpiDelAssoc_1(fvDysoc(), X##_fvAssocN); } \
    uint8_t fvObj::exist_##X(const fpiHandle<fvGeneObj> &h) const { \
        return fpiExistAssoc(fvDysoc(), X##_fvAssocN, h); \
    } \
    uint8_t fvObj::exist_##X() const { \
        return fpiExistAssoc(fvDysoc(), X##_fvAssocN, fvcNullHandle); \
    }

// Many versions share one genealogy, so the inverse of geneObj is to-many and gets 0. A genealogy
// has one default version, so defaultToGeneObj gets 1 and is one to one.
FPI_TO_ONE_GENE_END(geneObj, 0)
FPI_TO_ONE_GENE_END(defaultToGeneObj, 1)

FPI_PREDICATE_FORMS(fvObj, checkoutInfo, fvCheckOutInfoObj)
FPI_PREDICATE_FORMS(fvContObj, indexes, fvSysIndex)

int fvObj::checkoutInfo(fpiItr<fvCheckOutInfoObj> &itr, fvMode mode) const {
    return fpiInitAssocItr(itr, fvDysoc(), checkoutInfo_fvAssocN, mode);
}
int fvObj::add_checkoutInfo(const fpiHandle<fvCheckOutInfoObj> &h) {
    // The association routine takes a handle of the base class, so the typed handle is converted
    // into a local one first.
    const fpiHandle<fvObj> copy(h);
    // A check-out record belongs to one object, so a record already linked elsewhere is refused,
    // while the object itself may have several records.
    return fpiAddAssoc(fvDysoc(), copy, checkoutInfo_fvAssocN, kInverseToOne);
}
int fvObj::sub_checkoutInfo(const fpiHandle<fvCheckOutInfoObj> &h) {
    return fpiSubAssoc(fvDysoc(), h, checkoutInfo_fvAssocN, 1);
}
int fvObj::del_checkoutInfo() { return fpiDelAssoc(fvDysoc(), checkoutInfo_fvAssocN); }
uint8_t fvObj::exist_checkoutInfo(const fpiHandle<fvCheckOutInfoObj> &h) const {
    return fpiExistAssoc(fvDysoc(), checkoutInfo_fvAssocN, h);
}
uint8_t fvObj::exist_checkoutInfo() const {
    return fpiExistAssoc(fvDysoc(), checkoutInfo_fvAssocN, fvcNullHandle);
}

/* ---- fvThis by value and into a reference ---------------------------------------------------- */


fpiHandle<fvObj> fvObj::fvThis(fvMode mode) const {
    fpiHandle<fvObj> handle;
    // fpiThisInto() returns a reference to the local handle; the return by value copies it out
    // before the local goes away.
    return fpiThisInto(this, handle, mode);
}
fpiRef<fvObj> &fvObj::fvThis(fpiRef<fvObj> &ref, fvMode mode) const {
    return fpiThisInto(this, ref, mode);
}

// Same steps as in fvObj, but with the container's own handle type, so the caller can use
// container operations without converting.
fpiHandle<fvContObj> &fvContObj::fvThis(fpiHandle<fvContObj> &handle, fvMode mode) const {
    return fpiThisInto(this, handle, mode);
}
fpiHandle<fvContObj> fvContObj::fvThis(fvMode mode) const {
    fpiHandle<fvContObj> handle;
    return fpiThisInto(this, handle, mode);
}
fpiRef<fvContObj> &fvContObj::fvThis(fpiRef<fvContObj> &ref, fvMode mode) const {
    return fpiThisInto(this, ref, mode);
}

/* ---- fvContObj::indexes ---------------------------------------------------------------------- */

int fvContObj::indexes(fpiItr<fvSysIndex> &itr, fvMode mode) const {
    // Starts an iteration over the container's indexes in the given mode; the predicate forms
    // generated above restrict the same end.
    return fpiInitAssocItr(itr, fvDysoc(), indexes_fvAssocN, mode);
}
int fvContObj::add_indexes(const fpiHandle<fvSysIndex> &h) {
    const fpiHandle<fvObj> copy(h);
    // An index belongs to one container. To hand it to another, its link has to be removed from
    // the first, for example with sub_indexes(), before this add can succeed.
    return fpiAddAssoc(fvDysoc(), copy, indexes_fvAssocN, kInverseToOne);
}
int fvContObj::sub_indexes(const fpiHandle<fvSysIndex> &h) {
    return fpiSubAssoc(fvDysoc(), h, indexes_fvAssocN, 1);
}
// Takes no target: it works on the whole end, where sub_indexes() removes the link to one given
// index.
int fvContObj::del_indexes() { return fpiDelAssoc(fvDysoc(), indexes_fvAssocN); }
uint8_t fvContObj::exist_indexes(const fpiHandle<fvSysIndex> &h) const {
    return fpiExistAssoc(fvDysoc(), indexes_fvAssocN, h);
}
uint8_t fvContObj::exist_indexes() const {
    // The null handle stands for no particular index, in contrast to the form above, which tests
    // for the given one.
    return fpiExistAssoc(fvDysoc(), indexes_fvAssocN, fvcNullHandle);
}
