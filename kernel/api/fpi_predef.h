/*
 * fpi_predef: the kernel's predefined persistent classes, one unit in the
 * generated pattern.
 *
 * fvDefaultContObj (1005) stands for a database's default container,
 * fvGCContObj (8500) and fvGCRootsCont (8501) for garbage-collected
 * containers, fvCheckOutInfoObj (1006) for the check-out record of an
 * object, fvGeneObj (1007) for the genealogy of a versioned object (its
 * versions and its default version), fvSysIndex (1008) is the persistent
 * base of indexes. Their stored layouts are the type manager's built-in ones; the C++ classes
 * match them member for member in memory (type 26), so an activated object
 * is a C++ object of its class.
 *
 * Each class has the generated members of the pattern (fpi_gen.h): its
 * own type number and name and its kind test (its own number, else its
 * base's), a default and a prototype constructor (T(fvInternalObj): the
 * virtual table only), the fvThis forms typed to it, the persistent
 * operator new forms with its own number (the container classes with the
 * four container forms besides) and the accessors of its association
 * ends. The typed handles of the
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
#include "api/fpi_gen.h"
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

class fvDefaultContObj;
class fvGCContObj;
class fvGCRootsCont;

/* The typed handles of the container classes are container handles. */
fpiDeclareContainerHandle(fvDefaultContObj);
fpiDeclareContainerHandle(fvGCContObj);
fpiDeclareContainerHandle(fvGCRootsCont);

/* Each class's generated members (fpi_gen.h): its type number and name,
 * its kind test (its own number, else its base's), the typed fvThis forms
 * and the operator new forms; the destructors are the key functions that
 * keep the virtual tables in the library. */

/* The default container of a database. */
class fvDefaultContObj : public fvContObj {
    fpiGeneratedContainerMembers(fvDefaultContObj, fvContObj, fpiTypeDefaultContObj)

    fvDefaultContObj() {}
    explicit fvDefaultContObj(fvInternalObj internal) : fvContObj(internal) {}
    ~fvDefaultContObj() override;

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
    fpiGeneratedContainerMembers(fvGCContObj, fvContObj, fpiTypeGCContObj)

    fvGCContObj() {}
    explicit fvGCContObj(fvInternalObj internal) : fvContObj(internal) {}
    ~fvGCContObj() override;
};

/* The garbage-collected container of roots. */
class fvGCRootsCont : public fvGCContObj {
    fpiGeneratedContainerMembers(fvGCRootsCont, fvGCContObj, fpiTypeGCRootsCont)

    fvGCRootsCont() {}
    explicit fvGCRootsCont(fvInternalObj internal) : fvGCContObj(internal) {}
    ~fvGCRootsCont() override;
};

/* The check-out record of an object. Its end `checkout` (to-one) is the
 * inverse of fvObj::checkoutInfo. */
class fvCheckOutInfoObj : public fvObj {
    fpiGeneratedMembers(fvCheckOutInfoObj, fvObj, fpiTypeCheckOutInfoObj)

    fvCheckOutInfoObj() {}
    explicit fvCheckOutInfoObj(fvInternalObj internal) : fvObj(internal) {}
    ~fvCheckOutInfoObj() override;

    static constexpr uint32_t checkout_fvAssocN = 0x180003EBu;
    fpiToOneEnd(checkout, fvObj)

private:
    /* Stored only: read and written by no operation of the interface. */
    uint8_t stored0_;
    char stored1_[32];
    int32_t stored2_;
};

/* The genealogy of a versioned object: all its versions (allVers, the
 * inverse of fvObj::geneObj, whose end is to-one: add refuses (101) a
 * version that has a genealogy and sub removes one link) and its default
 * version (defaultVers, one to one with fvObj::defaultToGeneObj). */
class fvGeneObj : public fvObj {
    fpiGeneratedMembers(fvGeneObj, fvObj, fpiTypeGeneObj)

    fvGeneObj() : versionId_() {}
    explicit fvGeneObj(fvInternalObj internal) : fvObj(internal), versionId_() {}
    ~fvGeneObj() override;

    static constexpr uint32_t allVers_fvAssocN = 0x280003E9u;
    static constexpr uint32_t defaultVers_fvAssocN = 0x380003EAu;
    fpiToManyEndInverseToOne(allVers, fvObj)
    fpiToOneEnd(defaultVers, fvObj)

    /* Null after either constructor. */
    const fvId &versionId() const { return versionId_; }

private:
    fvId versionId_;
};

/* The persistent base of indexes. Its association end `container` (to-one,
 * the inverse of fvContObj::indexes; the type manager's built-in layout
 * keeps it) names the container the index belongs to. */
class fvSysIndex : public fvObj {
    fpiGeneratedMembers(fvSysIndex, fvObj, fpiTypeSysIndex)

    fvSysIndex() {}
    explicit fvSysIndex(fvInternalObj internal) : fvObj(internal) {}
    ~fvSysIndex() override;

    static constexpr uint32_t container_fvAssocN = 0xD80003F0u;
    fpiToOneEnd(container, fvContObj)
};

/* The unit's registration: the classes' fvAssocRegister in the unit's
 * order, then fvInitVTables handed to the type manager; its result. */
int fpiPredefinedFileInit();
/* Registers a prototype of each class with the type manager, in the
 * unit's order: 1005, 8500, 8501, 1006, 1007, 1008. */
void fpiPredefinedInitVTables();

#endif
