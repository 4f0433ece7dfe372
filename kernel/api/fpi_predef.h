/*
 * fpi_predef: the kernel's predefined persistent classes, one unit in the
 * generated pattern.
 *
 * fvDefaultContObj (1005) stands for a database's default container,
 * fvGCContObj (8500) and fvGCRootsCont (8501) for garbage-collected
 * containers, fvCheckOutInfoObj (1006) for the check-out record of an
 * object, fvGeneObj (1007) for the genealogy of a versioned object (its
 * versions and its default version), fvSysIndex (1008) is the persistent
 * base of indexes. Their
 * stored layouts are the type manager's built-in ones; the C++ classes
 * match them member for member in memory (type 26), so an activated object
 * is a C++ object of its class.
 *
 * Each class answers its own type number and name and its kind test (its
 * own number, else its base's), has a default and a prototype constructor
 * (T(fvInternalObj): the virtual table only), the fvThis forms typed to it
 * and the persistent operator new forms with its own number; the container
 * classes have the four container forms besides. The typed handles of the
 * container classes are container handles (fpiHandle<fvContObj>), so the
 * container operations apply to them.
 *
 * The unit registers at process start (fpiPredefinedFileInit, called by
 * the interface's process initialisation, as fvObj's and fvContObj's
 * tables are registered there): it calls the classes' fvAssocRegister, all
 * empty, and hands fvInitVTables to the type manager, which queues it until
 * a schema is loaded (or runs it at once when one is); fvInitVTables then
 * registers one prototype per class, in the unit's order.
 */
#ifndef FV_API_FPI_PREDEF_H
#define FV_API_FPI_PREDEF_H

#include <stddef.h>
#include <stdint.h>

#include "api/fpi_cont.h"
#include "api/fpi_new.h"
#include "api/fpi_obj.h"

enum : uint32_t {
    fpiTypeDefaultContObj = 1005,
    fpiTypeCheckOutInfoObj = 1006,
    fpiTypeGeneObj = 1007,
    fpiTypeSysIndex = 1008,
    fpiTypeGCContObj = 8500,
    fpiTypeGCRootsCont = 8501
};

/* fvObj::fvThis into a typed handle or reference: the typed fvThis forms
 * of the predefined and generated classes. */
template <class T>
fpiHandle<T> &fpiThisInto(const fvObj *object, fpiHandle<T> &handle, fvMode mode) {
    object->fvObj::fvThis(handle, mode);
    return handle;
}

template <class T> fpiRef<T> &fpiThisInto(const fvObj *object, fpiRef<T> &ref, fvMode mode) {
    fpiHandle<T> handle;
    object->fvObj::fvThis(handle, mode);
    ref = handle;
    return ref;
}

/* The typed handle of a container class T: a container handle whose object
 * is a T. */
template <class T> class fpiTypedContHandle : public fpiHandle<fvContObj> {
public:
    fpiTypedContHandle() {}
    fpiTypedContHandle(const fvId &id) : fpiHandle<fvContObj>(id) {}
    fpiTypedContHandle(const T *object)
        : fpiHandle<fvContObj>(static_cast<const fvContObj *>(object)) {}
    /* Null, then the identifier after the class check of T (351), as the
     * handles of other classes convert. */
    fpiTypedContHandle(const d_Ref_Any &ref) { fpiHandleFromAny(T::fpiTypeN, this, &ref); }
    fpiTypedContHandle &operator=(const T *object) {
        fpiHandle<fvContObj>::operator=(static_cast<const fvContObj *>(object));
        return *this;
    }
    T *operator*() const { return static_cast<T *>(fpiHandle<fvContObj>::operator*()); }
    T *operator->() const { return **this; }
};

/* The default container of a database. */
class fvDefaultContObj : public fvContObj {
public:
    static const uint32_t fpiTypeN = fpiTypeDefaultContObj;
    fpiPersistentNewForms(fpiTypeDefaultContObj)
    fpiContainerNewForms(fpiTypeDefaultContObj)

    fvDefaultContObj() {}
    explicit fvDefaultContObj(fvInternalObj internal) : fvContObj(internal) {}
    ~fvDefaultContObj() override;
    /* 1005, else fvContObj's test. */
    int fvIsKindOf(unsigned int type) const override;
    unsigned int fvGetTypeN() const override;
    const char *fvGetTypeName() const override;
    static void fvAssocRegister() {}

    using fvContObj::fvThis;
    fpiHandle<fvDefaultContObj> fvThis(fvMode mode) const;
    fpiHandle<fvDefaultContObj> &fvThis(fpiHandle<fvDefaultContObj> &handle, fvMode mode) const;
    fpiRef<fvDefaultContObj> &fvThis(fpiRef<fvDefaultContObj> &ref, fvMode mode) const;

private:
    /* Stored only: kept with the container, read and written by no
     * operation of the interface. */
    char stored0_[32];
    uint16_t stored1_;
    uint16_t stored2_;
    uint32_t stored3_;
    uint32_t stored4_;
};

/* A garbage-collected container. */
class fvGCContObj : public fvContObj {
public:
    static const uint32_t fpiTypeN = fpiTypeGCContObj;
    fpiPersistentNewForms(fpiTypeGCContObj)
    fpiContainerNewForms(fpiTypeGCContObj)

    fvGCContObj() {}
    explicit fvGCContObj(fvInternalObj internal) : fvContObj(internal) {}
    ~fvGCContObj() override;
    /* 8500, else fvContObj's test. */
    int fvIsKindOf(unsigned int type) const override;
    unsigned int fvGetTypeN() const override;
    const char *fvGetTypeName() const override;
    static void fvAssocRegister() {}

    using fvContObj::fvThis;
    fpiHandle<fvGCContObj> fvThis(fvMode mode) const;
    fpiHandle<fvGCContObj> &fvThis(fpiHandle<fvGCContObj> &handle, fvMode mode) const;
    fpiRef<fvGCContObj> &fvThis(fpiRef<fvGCContObj> &ref, fvMode mode) const;
};

/* The garbage-collected container of roots. */
class fvGCRootsCont : public fvGCContObj {
public:
    static const uint32_t fpiTypeN = fpiTypeGCRootsCont;
    fpiPersistentNewForms(fpiTypeGCRootsCont)
    fpiContainerNewForms(fpiTypeGCRootsCont)

    fvGCRootsCont() {}
    explicit fvGCRootsCont(fvInternalObj internal) : fvGCContObj(internal) {}
    ~fvGCRootsCont() override;
    /* 8501, else fvGCContObj's test. */
    int fvIsKindOf(unsigned int type) const override;
    unsigned int fvGetTypeN() const override;
    const char *fvGetTypeName() const override;
    static void fvAssocRegister() {}

    using fvGCContObj::fvThis;
    fpiHandle<fvGCRootsCont> fvThis(fvMode mode) const;
    fpiHandle<fvGCRootsCont> &fvThis(fpiHandle<fvGCRootsCont> &handle, fvMode mode) const;
    fpiRef<fvGCRootsCont> &fvThis(fpiRef<fvGCRootsCont> &ref, fvMode mode) const;
};

/* The check-out record of an object. Its end `checkout` (to-one, word
 * 0x180003EB) is the inverse of fvObj::checkoutInfo. */
class fvCheckOutInfoObj : public fvObj {
public:
    static const uint32_t fpiTypeN = fpiTypeCheckOutInfoObj;
    fpiPersistentNewForms(fpiTypeCheckOutInfoObj)

    fvCheckOutInfoObj() {}
    explicit fvCheckOutInfoObj(fvInternalObj internal) : fvObj(internal) {}
    ~fvCheckOutInfoObj() override;
    /* 1006, 1001. */
    int fvIsKindOf(unsigned int type) const override;
    unsigned int fvGetTypeN() const override;
    const char *fvGetTypeName() const override;
    static void fvAssocRegister() {}

    using fvObj::fvThis;
    fpiHandle<fvCheckOutInfoObj> fvThis(fvMode mode) const;
    fpiHandle<fvCheckOutInfoObj> &fvThis(fpiHandle<fvCheckOutInfoObj> &handle,
                                         fvMode mode) const;
    fpiRef<fvCheckOutInfoObj> &fvThis(fpiRef<fvCheckOutInfoObj> &ref, fvMode mode) const;

    static constexpr uint32_t checkout_fvAssocN = 0x180003EBu;
    fpiHandle<fvObj> &checkout(fpiHandle<fvObj> &h, fvMode mode) const;
    fpiHandle<fvObj> checkout(fvMode mode) const;
    int set_checkout(const fpiHandle<fvObj> &h);
    int del_checkout();
    uint8_t exist_checkout(const fpiHandle<fvObj> &h) const;
    uint8_t exist_checkout() const;

private:
    /* Stored only: read and written by no operation of the interface. */
    uint8_t stored0_;
    char stored1_[32];
    int32_t stored2_;
};

/* The genealogy of a versioned object: all its versions (allVers, the
 * inverse of fvObj::geneObj) and its default version (defaultVers, one to
 * one with fvObj::defaultToGeneObj). */
class fvGeneObj : public fvObj {
public:
    static const uint32_t fpiTypeN = fpiTypeGeneObj;
    fpiPersistentNewForms(fpiTypeGeneObj)

    fvGeneObj() : versionId_() {}
    explicit fvGeneObj(fvInternalObj internal) : fvObj(internal), versionId_() {}
    ~fvGeneObj() override;
    /* 1007, 1001. */
    int fvIsKindOf(unsigned int type) const override;
    unsigned int fvGetTypeN() const override;
    const char *fvGetTypeName() const override;
    static void fvAssocRegister() {}

    using fvObj::fvThis;
    fpiHandle<fvGeneObj> fvThis(fvMode mode) const;
    fpiHandle<fvGeneObj> &fvThis(fpiHandle<fvGeneObj> &handle, fvMode mode) const;
    fpiRef<fvGeneObj> &fvThis(fpiRef<fvGeneObj> &ref, fvMode mode) const;

    static constexpr uint32_t allVers_fvAssocN = 0x280003E9u;
    static constexpr uint32_t defaultVers_fvAssocN = 0x380003EAu;
    /* allVers: the other end is to-one, so add refuses (101) a version that
     * has a genealogy and sub removes one link. */
    int allVers(fpiItr<fvObj> &itr, fvMode mode) const;
    int add_allVers(const fpiHandle<fvObj> &h);
    int sub_allVers(const fpiHandle<fvObj> &h);
    int del_allVers();
    uint8_t exist_allVers(const fpiHandle<fvObj> &h) const;
    uint8_t exist_allVers() const;
    fpiHandle<fvObj> &defaultVers(fpiHandle<fvObj> &h, fvMode mode) const;
    fpiHandle<fvObj> defaultVers(fvMode mode) const;
    int set_defaultVers(const fpiHandle<fvObj> &h);
    int del_defaultVers();
    uint8_t exist_defaultVers(const fpiHandle<fvObj> &h) const;
    uint8_t exist_defaultVers() const;

    /* Null after either constructor. */
    const fvId &versionId() const { return versionId_; }

private:
    fvId versionId_;
};

/* The persistent base of indexes. Its end `container` (to-one, word
 * 0xD80003F0) names the container whose index list holds it; the other end
 * is fvContObj::indexes. */
class fvSysIndex : public fvObj {
public:
    static const uint32_t fpiTypeN = fpiTypeSysIndex;
    fpiPersistentNewForms(fpiTypeSysIndex)

    fvSysIndex() {}
    explicit fvSysIndex(fvInternalObj internal) : fvObj(internal) {}
    ~fvSysIndex() override;
    /* 1008, 1001. */
    int fvIsKindOf(unsigned int type) const override;
    unsigned int fvGetTypeN() const override;
    const char *fvGetTypeName() const override;
    static void fvAssocRegister() {}

    using fvObj::fvThis;
    fpiHandle<fvSysIndex> fvThis(fvMode mode) const;
    fpiHandle<fvSysIndex> &fvThis(fpiHandle<fvSysIndex> &handle, fvMode mode) const;
    fpiRef<fvSysIndex> &fvThis(fpiRef<fvSysIndex> &ref, fvMode mode) const;

    static constexpr uint32_t container_fvAssocN = 0xD80003F0u;
    fpiHandle<fvContObj> container(fvMode mode) const;
    fpiHandle<fvContObj> &container(fpiHandle<fvContObj> &h, fvMode mode) const;
    fpiRef<fvContObj> &container(fpiRef<fvContObj> &ref, fvMode mode) const;
    int set_container(const fpiHandle<fvContObj> &h);
    int del_container();
    uint8_t exist_container(const fpiHandle<fvContObj> &h) const;
    uint8_t exist_container() const;
};

/* The typed handles of the container classes are container handles. */
template <> class fpiHandle<fvDefaultContObj> : public fpiTypedContHandle<fvDefaultContObj> {
public:
    using fpiTypedContHandle<fvDefaultContObj>::fpiTypedContHandle;
    using fpiTypedContHandle<fvDefaultContObj>::operator=;
};
template <> class fpiHandle<fvGCContObj> : public fpiTypedContHandle<fvGCContObj> {
public:
    using fpiTypedContHandle<fvGCContObj>::fpiTypedContHandle;
    using fpiTypedContHandle<fvGCContObj>::operator=;
};
template <> class fpiHandle<fvGCRootsCont> : public fpiTypedContHandle<fvGCRootsCont> {
public:
    using fpiTypedContHandle<fvGCRootsCont>::fpiTypedContHandle;
    using fpiTypedContHandle<fvGCRootsCont>::operator=;
};

/* The unit's registration: the classes' fvAssocRegister in the unit's
 * order, then fvInitVTables handed to the type manager; its result. */
int fpiPredefinedFileInit();
/* Registers a prototype of each class with the type manager, in the
 * unit's order: 1005, 8500, 8501, 1006, 1007, 1008. */
void fpiPredefinedInitVTables();

#endif
