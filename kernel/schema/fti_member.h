/*
 * fti_member: member descriptors, the transient description of one member
 * of one class version.
 *
 * A descriptor is an attribute of a basic type, an embedded class or base
 * class, an object reference, a VArray of basic values, structs or
 * references, a unidirectional or bidirectional association, or a method.
 * Class descriptions (fti_class.h) hand them out by position, name or
 * member id; whoever builds a new one inserts it into a class description,
 * which asks the descriptor to create its stored counterpart
 * (addThisMember). The stored member objects (ftiBasicPersist and its
 * siblings, fti_class.h) embed a full copy of the descriptor, so these
 * classes are stored layouts too (types 2103 to 2114): their fields are in
 * the stored order and the memory layout of each class equals its type-26
 * entry. ftiMember introduces the virtual-table pointer; no class of the
 * family has a virtual destructor.
 *
 * The name is a pointer to a text the descriptor does not own. In a stored
 * member object it has no meaning at rest: the member object points it at
 * its stored name each time it hands the descriptor out.
 *
 * Failures signal the schema interface's records (ftm_err.h) through
 * fciSignal at the level given and answer 0; addThisMember's failures
 * leave what was already created (the enclosing transaction decides).
 */
#ifndef FV_SCHEMA_FTI_MEMBER_H
#define FV_SCHEMA_FTI_MEMBER_H

#include <stdint.h>

#include "api/fpi_handle.h"

/* Member kinds; stored, so the values never change. */
enum ftiMemberType : int32_t {
    ftiMemberINVALID = 0,
    ftiMemberBASIC = 1,
    ftiMemberEMBEDDED = 2,
    ftiMemberVARRAY_BASIC = 3,
    ftiMemberVARRAY_STRUCT = 4,
    ftiMemberVARRAY_OID = 5,
    ftiMemberUNI_ASSOC = 6,
    ftiMemberBI_ASSOC = 7,
    ftiMemberOID = 8,
    ftiMemberMETHOD = 9
};

/* Types of a basic attribute or VArray element; stored. */
enum ftiBaseType : int32_t {
    ftiTypeUNKNOWN = 0,
    ftiTypeCHAR = 1,
    ftiTypeINT8 = 2,
    ftiTypeUINT8 = 3,
    ftiTypeINT16 = 4,
    ftiTypeUINT16 = 5,
    ftiTypeINT32 = 6,
    ftiTypeUINT32 = 7,
    ftiTypeFLOAT32 = 8,
    ftiTypeFLOAT64 = 9,
    ftiTypeCHAR_PTR = 10,
    ftiTypeFUNCTION_PTR = 11,
    ftiTypeVTABLE_PTR = 12,
    ftiTypePTR = 13,
    ftiTypeVARRAY = 14,
    ftiTypeINT64 = 15,
    ftiTypeUINT64 = 16
};

enum ftiVisibility : int32_t {
    ftiVisUNKNOWN = 0,
    ftiVisPUBLIC = 1,
    ftiVisPRIVATE = 2,
    ftiVisPROTECTED = 3
};

/* Direction of a bidirectional end. */
enum ftiAssocDirection : int32_t {
    ftiDirEND1 = 0,
    ftiDirEND2 = 1,
    ftiDirSELF_INVERSE = 2,
    ftiDirUNDECIDED = 3 /* made end 1 when a provisional word is given */
};

/* Recorded for a method, not interpreted by the kernel. */
typedef int32_t ftiMethodType;

/* The association word of an end (the same bits as the type manager's
 * association entries). */
enum : uint32_t {
    ftiAssocNumberMask = 0x03FFFFFF, /* bits 0-25: the association number */
    ftiAssocEndShift = 26,           /* bits 26-27: 1, 2; 0 own inverse; 3 one-way */
    ftiAssocThisToOne = 0x10000000,
    ftiAssocOtherToOne = 0x20000000,
    ftiAssocThisPropagates = 0x40000000,
    ftiAssocOtherPropagates = 0x80000000
};

/* Inline modes of an association (0: not inline). */
enum : uint8_t { ftiInlineNONE = 0, ftiInlineSHORT = 2, ftiInlineLONG = 3 };

/* The text a descriptor of kind 0 gives as its name. */
extern const char ftiUnknownMemberName[]; /* "<UNKNOWN>" */

class ftiClass;
class ftiMemberPersist;
class ftiBiAssocPersist;

/* How the descriptors reach the class handles (the class lookups by number
 * and shape live above them): the class-handle module registers this
 * record. Without it every lookup answers "not found". */
struct ftiClassLookup {
    /* The shape number of the current version of the class number; 0 when
     * there is none. */
    unsigned (*shapeOfClass)(unsigned classNumber);
    /* The class number of the class version of that shape; 0 when none. */
    unsigned (*classOfShape)(unsigned shapeNumber);
    /* The size and alignment of the class version of that shape from its
     * class description; 0 when there is none. */
    int (*sizeOfShape)(unsigned shapeNumber, unsigned *size, unsigned *alignment);
};
/* Installs the record (null: none); returns the one it replaces. */
const ftiClassLookup *ftiSetClassLookup(const ftiClassLookup *lookup);

/* Set by a schema compiler to ftmDDLActiveValue (ftm.h) while it runs (0
 * otherwise): an association it leaves without a number is then reported
 * (ftieNO_ASSOC_FROM_DDL) before the schema allots one. */
extern uint32_t ftiDDLActiveTest;
/* Non-zero: a plain embedded member may not be of a persistent class
 * (ftieEMBEDDED_IS_PERSISTENT). 0 at load. */
extern uint32_t ftmPerformEmbeddedPersCapClassCheck;

/* ---- The root -------------------------------------------------------------- */

class ftiMember {
public:
    /* Kind 0; every other field zero, position -1. */
    ftiMember();
    /* Position -1, insertion flag 1, reserved words 0. */
    ftiMember(const char *name, ftiMemberType kind, ftiVisibility visibility, unsigned memberId,
              unsigned char isInternal);

    /* Creates the stored member object of this descriptor in the class
     * description cls and sets stored to it: 1, or 0 after a signalled
     * failure. The root refuses (ftieCAN_NOT_USE_FTIMEMBER). noStub is read
     * by bidirectional ends only. */
    virtual int addThisMember(fpiHandle<ftiClass> &cls, fpiHandle<ftiMemberPersist> &stored,
                              unsigned char noStub);
    /* Whether the member occupies room in the object's fixed part. The
     * root signals ftieCAN_NOT_USE_FTIMEMBER and answers 1. */
    virtual int isPhysical();
    /* Element size and alignment on the local architecture; the root's
     * are 0 and 4. */
    virtual unsigned size();
    virtual unsigned align();
    /* Prints nothing. */
    virtual void debugShow();
    void debugMemberInfo() {}
    void debugShowProperties() {}

    /* The name; "<UNKNOWN>" for kind 0 whatever it was built with. */
    const char *memberName() const;
    ftiMemberType memberType() const { return memberType_; }
    ftiVisibility visibility() const { return visibility_; }
    unsigned memberID() const { return memberId_; }
    unsigned char isInternal() const { return isInternal_; }
    int position() const { return position_; }
    /* 1 from construction until a class description inserts the member. */
    unsigned char isBeingInserted() const { return inserting_; }

    /* Kept by the class description and the stored member objects. */
    void setName(const char *name) { name_ = name; }
    void setVisibility(ftiVisibility v) { visibility_ = v; }
    void setMemberID(unsigned id) { memberId_ = id; }
    void setPosition(int position) { position_ = position; }
    void clearInsertionFlag() { inserting_ = 0; }

    /* The one invalid descriptor of the process (kind 0, visibility 0, id
     * 0, internal, position -1), built by the first call with that call's
     * name inside the type manager's critical section; later calls return
     * it unchanged. */
    static ftiMember &getInvalidMember(const char *name);

private:
    friend struct ftiClassLayout;
    const char *name_;
    ftiMemberType memberType_;
    ftiVisibility visibility_;
    uint32_t memberId_;
    int32_t position_;
    uint8_t isInternal_;
    uint8_t inserting_;
    uint32_t reserved0_;
    uint32_t reserved1_;
};

/* ---- Concrete kinds ------------------------------------------------------- */

class ftiBasicDesc : public ftiMember {
public:
    ftiBasicDesc() : baseType_(ftiTypeUNKNOWN), arraySize_(0) {}
    ftiBasicDesc(const char *name, ftiBaseType type, unsigned arraySize, ftiVisibility visibility,
                 unsigned memberId, unsigned char isInternal);
    int addThisMember(fpiHandle<ftiClass> &cls, fpiHandle<ftiMemberPersist> &stored,
                      unsigned char noStub) override;
    int isPhysical() override { return 1; }
    unsigned size() override;
    unsigned align() override;
    void debugShow() override {}

    ftiBaseType baseType() const { return baseType_; }
    unsigned arraySize() const { return arraySize_; }

private:
    friend struct ftiClassLayout;
    ftiBaseType baseType_;
    uint32_t arraySize_;
};

class ftiOidDesc : public ftiMember {
public:
    ftiOidDesc() : referencedClass_(0), isShortOid_(0), arraySize_(0) {}
    ftiOidDesc(const char *name, unsigned referencedClass, unsigned char isShortOid,
               unsigned arraySize, ftiVisibility visibility, unsigned memberId,
               unsigned char isInternal);
    /* Creates the stored member and adds the referenced class (found by
     * class number) to cls's referenced classes; an unknown class:
     * ftieCLASS_NOT_FOUND_BY_NUM, 0, the stored member stays. */
    int addThisMember(fpiHandle<ftiClass> &cls, fpiHandle<ftiMemberPersist> &stored,
                      unsigned char noStub) override;
    int isPhysical() override { return 1; }
    unsigned size() override;
    unsigned align() override;
    void debugShow() override {}

    unsigned referencedClass() const { return referencedClass_; }
    unsigned char isShortOid() const { return isShortOid_; }
    unsigned arraySize() const { return arraySize_; }
    void setReferencedClass(unsigned c) { referencedClass_ = c; }

private:
    friend struct ftiClassLayout;
    uint32_t referencedClass_;
    uint8_t isShortOid_;
    uint32_t arraySize_;
};

class ftiEmbeddedDesc : public ftiMember {
public:
    ftiEmbeddedDesc() : embeddedShape_(0), isSuperClass_(0), arraySize_(0) {}
    /* Stores the shape number of the current version of classNumber (0
     * when none is found). */
    ftiEmbeddedDesc(const char *name, unsigned classNumber, unsigned char isSuperClass,
                    unsigned arraySize, ftiVisibility visibility, unsigned memberId,
                    unsigned char isInternal);
    /* Checks the embedded class (found by shape; not a database,
     * federation or partition; a base class: no array, at most one
     * persistent base once cls has members, cls takes an unknown or
     * non-persistent type from it; a plain member: not persistent while
     * ftmPerformEmbeddedPersCapClassCheck is set), adds it to cls's base
     * and embedded classes, then creates the stored member. */
    int addThisMember(fpiHandle<ftiClass> &cls, fpiHandle<ftiMemberPersist> &stored,
                      unsigned char noStub) override;
    int isPhysical() override { return 1; }
    unsigned size() override;
    unsigned align() override;
    void debugShow() override {}

    unsigned embeddedShape() const { return embeddedShape_; }
    unsigned char isSuperClass() const { return isSuperClass_; }
    unsigned arraySize() const { return arraySize_; }
    /* The class number of the embedded shape (0 when unknown). */
    unsigned embeddedClass() const;
    void setEmbeddedShape(unsigned s) { embeddedShape_ = s; }

private:
    friend struct ftiClassLayout;
    uint32_t embeddedShape_;
    uint8_t isSuperClass_;
    uint32_t arraySize_;
};

/* The VArray kinds' common part; not used on its own. */
class ftiVArrayDesc : public ftiMember {
public:
    ftiVArrayDesc() : isLVArray_(0), elementArraySize_(0), varrayArraySize_(0) {}
    ftiVArrayDesc(const char *name, ftiMemberType kind, unsigned elementArraySize,
                  unsigned char isLVArray, unsigned varrayArraySize, ftiVisibility visibility,
                  unsigned memberId, unsigned char isInternal);
    /* Refused (ftieCAN_NOT_USE_FTIMEMBER) at this level. */
    int addThisMember(fpiHandle<ftiClass> &cls, fpiHandle<ftiMemberPersist> &stored,
                      unsigned char noStub) override;
    int isPhysical() override;
    /* The VArray header's. */
    unsigned size() override;
    unsigned align() override;
    void debugShow() override {}
    void debugVArrayInfo() {}

    unsigned char isLVArray() const { return isLVArray_; }
    unsigned elementArraySize() const { return elementArraySize_; }
    unsigned varrayArraySize() const { return varrayArraySize_; }

private:
    friend struct ftiClassLayout;
    uint8_t isLVArray_;
    uint32_t elementArraySize_;
    uint32_t varrayArraySize_;
};

class ftiVArrayBasicDesc : public ftiVArrayDesc {
public:
    ftiVArrayBasicDesc() : elementType_(ftiTypeUNKNOWN) {}
    ftiVArrayBasicDesc(const char *name, ftiBaseType elementType, unsigned elementArraySize,
                       unsigned char isLVArray, unsigned varrayArraySize, ftiVisibility visibility,
                       unsigned memberId, unsigned char isInternal);
    int addThisMember(fpiHandle<ftiClass> &cls, fpiHandle<ftiMemberPersist> &stored,
                      unsigned char noStub) override;
    int isPhysical() override { return 1; }

    ftiBaseType elementType() const { return elementType_; }

private:
    friend struct ftiClassLayout;
    ftiBaseType elementType_;
};

class ftiVArrayStructDesc : public ftiVArrayDesc {
public:
    ftiVArrayStructDesc() : elementShape_(0) {}
    /* Stores the shape number of the current version of elementClass (0
     * when none is found). */
    ftiVArrayStructDesc(const char *name, unsigned elementClass, unsigned elementArraySize,
                        unsigned char isLVArray, unsigned varrayArraySize, ftiVisibility visibility,
                        unsigned memberId, unsigned char isInternal);
    int addThisMember(fpiHandle<ftiClass> &cls, fpiHandle<ftiMemberPersist> &stored,
                      unsigned char noStub) override;
    int isPhysical() override { return 1; }

    unsigned elementShape() const { return elementShape_; }
    /* The class number of the element shape (0 when unknown). */
    unsigned elementClass() const;
    void setElementShape(unsigned s) { elementShape_ = s; }

private:
    friend struct ftiClassLayout;
    uint32_t elementShape_;
};

class ftiVArrayOidDesc : public ftiVArrayDesc {
public:
    ftiVArrayOidDesc() : referencedClass_(0), isShortOid_(0) {}
    ftiVArrayOidDesc(const char *name, unsigned referencedClass, unsigned char isShortOid,
                     unsigned elementArraySize, unsigned char isLVArray, unsigned varrayArraySize,
                     ftiVisibility visibility, unsigned memberId, unsigned char isInternal);
    /* As ftiOidDesc's. */
    int addThisMember(fpiHandle<ftiClass> &cls, fpiHandle<ftiMemberPersist> &stored,
                      unsigned char noStub) override;
    int isPhysical() override { return 1; }

    unsigned referencedClass() const { return referencedClass_; }
    unsigned char isShortOid() const { return isShortOid_; }
    void setReferencedClass(unsigned c) { referencedClass_ = c; }

private:
    friend struct ftiClassLayout;
    uint32_t referencedClass_;
    uint8_t isShortOid_;
};

/* The association kinds' common part; not used on its own. */
class ftiAssocDesc : public ftiMember {
public:
    ftiAssocDesc();
    /* Encoded number 0. */
    ftiAssocDesc(const char *name, unsigned assocNum, ftiMemberType kind, unsigned otherClass,
                 unsigned char isDefined, unsigned char toMany, unsigned char inlineMode,
                 unsigned char copyMode, unsigned char versioning, unsigned char propagation,
                 unsigned char inhibit, ftiVisibility visibility, unsigned memberId,
                 unsigned char isInternal);
    /* Refused (ftieCAN_NOT_USE_FTIMEMBER) at this level; isPhysical is the
     * root's (refused) too. */
    int addThisMember(fpiHandle<ftiClass> &cls, fpiHandle<ftiMemberPersist> &stored,
                      unsigned char noStub) override;
    /* Inline mode 0: 0 and 0; to-many inline: the VArray header's; to-one
     * inline: the long reference's for mode 3, else the short one's. */
    unsigned size() override;
    unsigned align() override;

    unsigned char isDefined() const { return isDefined_; }
    unsigned assocNum() const { return assocNum_; }
    unsigned encodedAssocNum() const { return encodedAssocNum_; }
    unsigned otherClass() const { return otherClass_; }
    unsigned char toMany() const { return toMany_; }
    unsigned char inlineMode() const { return inlineMode_; }
    unsigned char copyMode() const { return copyMode_; }
    unsigned char versioning() const { return versioning_; }
    unsigned char propagation() const { return propagation_; }
    unsigned char inhibit() const { return inhibit_; }

    void setDefined(unsigned char d) { isDefined_ = d; }
    void setAssocNum(unsigned n) { assocNum_ = n; }
    void setEncodedAssocNum(unsigned w) { encodedAssocNum_ = w; }
    void setOtherClass(unsigned c) { otherClass_ = c; }
    void setPropagation(unsigned char p) { propagation_ = p; }

    /* Makes sure the descriptor has an association number: the schema of
     * cls records a given number or allots the next free one. Answers the
     * number, 0 on failure. */
    unsigned getAssocNum(fpiHandle<ftiClass> &cls);

private:
    friend struct ftiClassLayout;
    uint8_t isDefined_;
    uint32_t assocNum_;
    uint32_t encodedAssocNum_;
    uint32_t otherClass_;
    uint8_t toMany_;
    uint8_t inlineMode_;
    uint8_t copyMode_;
    uint8_t versioning_;
    uint8_t propagation_;
    uint8_t inhibit_;
};

class ftiUniAssocDesc : public ftiAssocDesc {
public:
    ftiUniAssocDesc() {}
    /* Defined flag 0, encoded number 0. */
    ftiUniAssocDesc(const char *name, unsigned assocNum, unsigned otherClass, unsigned char toMany,
                    unsigned char inlineMode, unsigned char copyMode, unsigned char versioning,
                    unsigned char propagation, unsigned char inhibit, ftiVisibility visibility,
                    unsigned memberId, unsigned char isInternal);
    /* The owner must be persistent (or transitional changes allowed); the
     * target joins the referenced classes; the word is number | end 3 |
     * bit 28 for to-one | bit 30 for propagation or inhibit flags. An
     * undefined target is marked must-be-persistent and the member stays
     * undefined until the target's last save. */
    int addThisMember(fpiHandle<ftiClass> &cls, fpiHandle<ftiMemberPersist> &stored,
                      unsigned char noStub) override;
    /* Exactly when the inline mode is non-zero. */
    int isPhysical() override { return inlineMode() != 0; }
};

class ftiBiAssocDesc : public ftiAssocDesc {
public:
    ftiBiAssocDesc()
        : otherMember_(0), direction_(ftiDirEND1), isSelfInverse_(0), otherToMany_(0) {}
    /* Encoded number 0; the self-inverse flag is left to addThisMember. */
    ftiBiAssocDesc(const char *name, unsigned assocNum, unsigned otherClass,
                   unsigned char isDefined, unsigned otherMember, ftiAssocDirection direction,
                   unsigned char toMany, unsigned char otherToMany, unsigned char inlineMode,
                   unsigned char copyMode, unsigned char versioning, unsigned char propagation,
                   unsigned char inhibit, ftiVisibility visibility, unsigned memberId,
                   unsigned char isInternal);
    /* Its own inverse: end 0, both to-one and both propagation bits
     * alike. Otherwise, once the inverse member exists in the other class,
     * both ends get one number (ftieOTHER_END_DISAGREES when they already
     * carry different ones), ends 1 and 2 and crossed to-one and
     * propagation bits; without it, a provisional word (unless noStub). */
    int addThisMember(fpiHandle<ftiClass> &cls, fpiHandle<ftiMemberPersist> &stored,
                      unsigned char noStub) override;
    int isPhysical() override { return inlineMode() != 0; }

    ftiAssocDirection direction() const { return direction_; }
    unsigned otherMember() const { return otherMember_; }
    unsigned char otherToMany() const { return otherToMany_; }
    unsigned char isSelfInverse() const { return isSelfInverse_; }
    void setOtherMember(unsigned id) { otherMember_ = id; }

    /* A provisional number and word for an end whose inverse cannot be
     * fixed yet, set in the descriptor and its stored copy: end 2 for
     * direction END2, else end 1 (an undecided direction becomes END1),
     * the to-one bits, no propagation bits. */
    int createAssocStub(fpiHandle<ftiClass> &cls, fpiHandle<ftiBiAssocPersist> &stored);

private:
    friend struct ftiClassLayout;
    uint32_t otherMember_;
    ftiAssocDirection direction_;
    uint8_t isSelfInverse_;
    uint8_t otherToMany_;
};

class ftiMethodDesc : public ftiMember {
public:
    ftiMethodDesc() : methodType_(0) {}
    ftiMethodDesc(const char *name, ftiMethodType type, ftiVisibility visibility, unsigned memberId,
                  unsigned char isInternal);
    int addThisMember(fpiHandle<ftiClass> &cls, fpiHandle<ftiMemberPersist> &stored,
                      unsigned char noStub) override;
    int isPhysical() override { return 0; }
    unsigned size() override { return 0; }
    unsigned align() override { return 0; }
    void debugShow() override {}

    ftiMethodType methodType() const { return methodType_; }

private:
    friend struct ftiClassLayout;
    ftiMethodType methodType_;
};

/* The layout type (ftm.h's ftmAlignType) that gives the size and alignment
 * of a base type: int16/uint16 INT16, int32/uint32 INT32, FLOAT32,
 * FLOAT64, char pointer CHAR_PTR, function pointer FUNCTION_PTR,
 * virtual-table pointer, pointer and VArray STRUCT_PTR, int64/uint64
 * INT64; anything else INT8. */
unsigned ftiTypeToFtmType(unsigned baseType);

#endif
