// Member descriptors: the transient description of each member kind of a
// class version, its size and alignment, and the stored member it creates.
#include "schema/fti_member.h"

#include <new>

#include "platform/feh.h"
#include "schema/fti_class.h"
#include "types/ftm.h"
#include "types/ftm_err.h"

// memberName() answers with this text for a descriptor of kind ftiMemberINVALID, whatever name it
// was constructed with.
const char ftiUnknownMemberName[] = "<UNKNOWN>";

namespace {

// The class look-ups of the class handles, registered at library load
// (ftiSetClassLookup) and constant afterwards; null until then.
const ftiClassLookup *classLookup = nullptr;

// Gives 0 when no table is registered or its entry is null, so a caller cannot tell that case from
// a look-up that itself answered 0. The constructors of embedded and struct VArray descriptors
// store the result, so a 0 obtained before registration stays in the descriptor.
unsigned shapeOfClass(unsigned classNumber) {
    const ftiClassLookup *l = classLookup;
    return l != nullptr && l->shapeOfClass != nullptr ? l->shapeOfClass(classNumber) : 0;
}

// The reverse mapping, asked afresh on each call rather than stored, so its answer follows the
// table registered at that moment; 0 without one.
unsigned classOfShape(unsigned shape) {
    const ftiClassLookup *l = classLookup;
    return l != nullptr && l->classOfShape != nullptr ? l->classOfShape(shape) : 0;
}

/* Size and alignment of a layout type on the local architecture. */
void localPair(unsigned layoutType, unsigned *size, unsigned *alignment) {
    *size = unsigned(ftmLocalAligns[layoutType].size);
    *alignment = unsigned(ftmLocalAligns[layoutType].align);
}

/* The size and alignment of a type entry; 0 and 0 without one. */
void entryPair(const ftmEntry *e, unsigned *size, unsigned *alignment) {
    *size = e != nullptr ? e->local_size : 0;
    *alignment = e != nullptr ? e->local_align : 0;
}

// A VArray member takes the size and alignment of the type entry behind ftmVArrayAlign, and 0 for
// both while that entry is null. What the elements are makes no difference here.
void varrayPair(unsigned *size, unsigned *alignment) {
    entryPair(ftmVArrayAlign.struct_ref, size, alignment);
}

/* Object identifiers: the long one is type 5001, the short one 5002. */
enum : uint32_t { kLongIdType = 5001, kShortIdType = 5002 };

// The flag selects the type entry: true looks up 5002, false 5001. An identifier type without an
// entry yields 0 and 0 through entryPair, with no signal.
void referencePair(bool isShort, unsigned *size, unsigned *alignment) {
    entryPair(ftmFindEntry(isShort ? kShortIdType : kLongIdType), size, alignment);
}

// Shared answer of operations that only a concrete member kind can carry out: it signals at error
// level and, if the signal returns, gives 0 as the failure result. Callers that need another
// result, such as isPhysical, ignore the 0.
int refuseAbstract() {
    fciSignal(fvErrorLevelError, &ftieCAN_NOT_USE_FTIMEMBER, nullptr);
    return 0;
}

}  // namespace

// Keeps the pointer, not a copy, so the table must stay alive as long as descriptors are built or
// measured. The previous table is returned so that a caller can put it back; null is accepted and
// makes the helpers above fall back to 0. Nothing here locks, so the exchange has to happen before
// other threads use descriptors.
const ftiClassLookup *ftiSetClassLookup(const ftiClassLookup *lookup) {
    const ftiClassLookup *old = classLookup;
    classLookup = lookup;
    return old;
}

// Maps to a layout type that serves only to find size and alignment, so signed and unsigned types
// share one: ftiTypeINT16 and ftiTypeUINT16 both give ftmAtInt16. The result indexes
// ftmLocalAligns directly in localPair.
unsigned ftiTypeToFtmType(unsigned baseType) {
    switch (baseType) {
    case ftiTypeINT16:
    case ftiTypeUINT16: return ftmAtInt16;
    case ftiTypeINT32:
    case ftiTypeUINT32: return ftmAtInt32;
    case ftiTypeFLOAT32: return ftmAtFloat32;
    case ftiTypeFLOAT64: return ftmAtFloat64;
    case ftiTypeCHAR_PTR: return ftmAtCharPtr;
    case ftiTypeFUNCTION_PTR: return ftmAtFunctionPtr;
    case ftiTypeVTABLE_PTR:
    case ftiTypePTR:
    case ftiTypeVARRAY: return ftmAtStructPtr;
    case ftiTypeINT64:
    case ftiTypeUINT64: return ftmAtInt64;
    // Every value not listed above lands here, unknown ones included, and there is no failure
    // result. A new base type wider than a byte needs its own case, or it would be measured as an
    // 8-bit integer.
    default: return ftmAtInt8;
    }
}

/* ---- ftiMember ---------------------------------------------------------------------------- */

ftiMember::ftiMember()
    : name_(nullptr), memberType_(ftiMemberINVALID), visibility_(ftiVisUNKNOWN), memberId_(0),
      position_(-1), isInternal_(0), inserting_(0), reserved0_(0), reserved1_(0) {}

// Stores the name pointer without copying the text, so the text must outlive the descriptor. The
// position starts at -1, meaning none yet, and inserting_ at 1, where the default constructor
// leaves it 0.
ftiMember::ftiMember(const char *name, ftiMemberType kind, ftiVisibility visibility,
                     unsigned memberId, unsigned char isInternal)
    : name_(name), memberType_(kind), visibility_(visibility), memberId_(memberId), position_(-1),
      isInternal_(isInternal), inserting_(1), reserved0_(0), reserved1_(0) {}

// A plain member has no stored counterpart, so adding one signals and returns 0 without touching
// either handle. Concrete kinds override this with ftiCreateStoredMember for their own persistent
// class.
int ftiMember::addThisMember(fpiHandle<ftiClass> &, fpiHandle<ftiMemberPersist> &, unsigned char) {
    return refuseAbstract();
}

// The answer is 1 even though the call signals; the 0 from refuseAbstract is dropped on purpose of
// the result, so a caller cannot detect the refusal from the value.
int ftiMember::isPhysical() {
    refuseAbstract();
    return 1;
}

// The defaults for a kind that does not override them: no space, but an alignment of 4 rather than
// 0.
unsigned ftiMember::size() { return 0; }
unsigned ftiMember::align() { return 4; }
void ftiMember::debugShow() {}

// The kind is tested before the name, so a default-constructed descriptor, whose name_ is null,
// still yields readable text and not a null pointer.
const char *ftiMember::memberName() const {
    return memberType_ == ftiMemberINVALID ? ftiUnknownMemberName : name_;
}

// Gives every caller the same object, built on first use in static storage and never destroyed, so
// the reference stays valid until the process ends. Callers must not modify or delete it.
ftiMember &ftiMember::getInvalidMember(const char *name) {
    alignas(ftiMember) static unsigned char storage[sizeof(ftiMember)];
    static ftiMember *invalid = nullptr;
    // The section covers both the null test and the construction; without it two threads could
    // each see null and construct over the same storage.
    ftmCritSectionRecursiveBegin();
    // Only the first call's name reaches the object and later names are ignored. This does not
    // show through memberName(), which answers the unknown name for this kind.
    if (invalid == nullptr)
        invalid = new (storage) ftiMember(name, ftiMemberINVALID, ftiVisUNKNOWN, 0, 1);
    ftmCritSectionRecursiveEnd();
    return *invalid;
}

/* ---- Basic ---------------------------------------------------------------------------------- */

ftiBasicDesc::ftiBasicDesc(const char *name, ftiBaseType type, unsigned arraySize,
                           ftiVisibility visibility, unsigned memberId, unsigned char isInternal)
    : ftiMember(name, ftiMemberBASIC, visibility, memberId, isInternal), baseType_(type),
      arraySize_(arraySize) {}

int ftiBasicDesc::addThisMember(fpiHandle<ftiClass> &cls, fpiHandle<ftiMemberPersist> &stored,
                                unsigned char) {
    // The template argument ties this kind to its stored class; it must match the kind passed to
    // the ftiMember constructor, since readers cast by memberType().
    return ftiCreateStoredMember<ftiBasicPersist>(*this, cls, stored);
}

// Measures one element: arraySize_ is not applied. An ftiTypeINT32 member with array size 3
// answers the size of a single ftmAtInt32, not three times that.
unsigned ftiBasicDesc::size() {
    unsigned s, a;
    localPair(ftiTypeToFtmType(unsigned(baseType_)), &s, &a);
    return s;
}

// Goes through the same table entry as size(), so the two values belong together for the local
// architecture.
unsigned ftiBasicDesc::align() {
    unsigned s, a;
    localPair(ftiTypeToFtmType(unsigned(baseType_)), &s, &a);
    return a;
}

/* ---- Object reference ----------------------------------------------------------------------- */

ftiOidDesc::ftiOidDesc(const char *name, unsigned referencedClass, unsigned char isShortOid,
                       unsigned arraySize, ftiVisibility visibility, unsigned memberId,
                       unsigned char isInternal)
    : ftiMember(name, ftiMemberOID, visibility, memberId, isInternal),
      referencedClass_(referencedClass), isShortOid_(isShortOid), arraySize_(arraySize) {}

// Depends only on the short or long form; neither the referenced class nor arraySize_ enters the
// result, which is the size of one identifier.
unsigned ftiOidDesc::size() {
    unsigned s, a;
    referencePair(isShortOid_ != 0, &s, &a);
    return s;
}

unsigned ftiOidDesc::align() {
    unsigned s, a;
    referencePair(isShortOid_ != 0, &s, &a);
    return a;
}

/* ---- Embedded ------------------------------------------------------------------------------- */

ftiEmbeddedDesc::ftiEmbeddedDesc(const char *name, unsigned classNumber, unsigned char isSuperClass,
                                 unsigned arraySize, ftiVisibility visibility, unsigned memberId,
                                 unsigned char isInternal)
    : ftiMember(name, ftiMemberEMBEDDED, visibility, memberId, isInternal),
      embeddedShape_(shapeOfClass(classNumber)), isSuperClass_(isSuperClass),
      arraySize_(arraySize) {}

// The descriptor holds a shape number, not the class number given to its constructor, so the class
// is mapped back here and is 0 when no look-up is registered.
unsigned ftiEmbeddedDesc::embeddedClass() const { return classOfShape(embeddedShape_); }

namespace {

/* The embedded shape's entry, or the size its class description gives. */
void shapePair(unsigned shape, unsigned *size, unsigned *alignment) {
    // A registered type entry takes precedence; the class description is consulted only for a
    // shape that has none.
    if (const ftmEntry *e = ftmFindEntry(shape)) {
        entryPair(e, size, alignment);
        return;
    }
    *size = 0;
    *alignment = 0;
    const ftiClassLookup *l = classLookup;
    // A failed look-up may already have written to the outputs, so both are set back to 0 and the
    // caller never sees half an answer.
    if (l != nullptr && l->sizeOfShape != nullptr && !l->sizeOfShape(shape, size, alignment)) {
        *size = 0;
        *alignment = 0;
    }
}

}  // namespace

// Measured at each call, so the result can change from 0 to the real size once the shape's entry
// or description becomes available. It covers one embedded object, without arraySize_.
unsigned ftiEmbeddedDesc::size() {
    unsigned s, a;
    shapePair(embeddedShape_, &s, &a);
    return s;
}

// May be 0 when the shape is unknown, unlike the base default of 4, so code that rounds offsets to
// this value has to allow for it.
unsigned ftiEmbeddedDesc::align() {
    unsigned s, a;
    shapePair(embeddedShape_, &s, &a);
    return a;
}

/* ---- VArrays -------------------------------------------------------------------------------- */

ftiVArrayDesc::ftiVArrayDesc(const char *name, ftiMemberType kind, unsigned elementArraySize,
                             unsigned char isLVArray, unsigned varrayArraySize,
                             ftiVisibility visibility, unsigned memberId, unsigned char isInternal)
    : ftiMember(name, kind, visibility, memberId, isInternal), isLVArray_(isLVArray),
      elementArraySize_(elementArraySize), varrayArraySize_(varrayArraySize) {}

int ftiVArrayDesc::addThisMember(fpiHandle<ftiClass> &, fpiHandle<ftiMemberPersist> &,
                                 unsigned char) {
    // Without an element kind there is no stored class to create, so the common VArray base
    // refuses as ftiMember does.
    return refuseAbstract();
}

int ftiVArrayDesc::isPhysical() {
    refuseAbstract();
    return 1;
}

// The same for all VArray kinds: elementArraySize_ and varrayArraySize_ are kept as description
// and do not scale the result.
unsigned ftiVArrayDesc::size() {
    unsigned s, a;
    varrayPair(&s, &a);
    return s;
}

unsigned ftiVArrayDesc::align() {
    unsigned s, a;
    varrayPair(&s, &a);
    return a;
}

ftiVArrayBasicDesc::ftiVArrayBasicDesc(const char *name, ftiBaseType elementType,
                                       unsigned elementArraySize, unsigned char isLVArray,
                                       unsigned varrayArraySize, ftiVisibility visibility,
                                       unsigned memberId, unsigned char isInternal)
    : ftiVArrayDesc(name, ftiMemberVARRAY_BASIC, elementArraySize, isLVArray, varrayArraySize,
                    visibility, memberId, isInternal),
      elementType_(elementType) {}

int ftiVArrayBasicDesc::addThisMember(fpiHandle<ftiClass> &cls, fpiHandle<ftiMemberPersist> &stored,
                                      unsigned char) {
    return ftiCreateStoredMember<ftiVArrayBasicPersist>(*this, cls, stored);
}

// The element class is turned into its shape once, here, so the class look-up must be registered
// before such a descriptor is built.
ftiVArrayStructDesc::ftiVArrayStructDesc(const char *name, unsigned elementClass,
                                         unsigned elementArraySize, unsigned char isLVArray,
                                         unsigned varrayArraySize, ftiVisibility visibility,
                                         unsigned memberId, unsigned char isInternal)
    : ftiVArrayDesc(name, ftiMemberVARRAY_STRUCT, elementArraySize, isLVArray, varrayArraySize,
                    visibility, memberId, isInternal),
      elementShape_(shapeOfClass(elementClass)) {}

int ftiVArrayStructDesc::addThisMember(fpiHandle<ftiClass> &cls,
                                       fpiHandle<ftiMemberPersist> &stored, unsigned char) {
    return ftiCreateStoredMember<ftiVArrayStructPersist>(*this, cls, stored);
}

unsigned ftiVArrayStructDesc::elementClass() const { return classOfShape(elementShape_); }

// The referenced class is kept as the number given, with no mapping to a shape, so this kind can
// be built before any look-up is registered.
ftiVArrayOidDesc::ftiVArrayOidDesc(const char *name, unsigned referencedClass,
                                   unsigned char isShortOid, unsigned elementArraySize,
                                   unsigned char isLVArray, unsigned varrayArraySize,
                                   ftiVisibility visibility, unsigned memberId,
                                   unsigned char isInternal)
    : ftiVArrayDesc(name, ftiMemberVARRAY_OID, elementArraySize, isLVArray, varrayArraySize,
                    visibility, memberId, isInternal),
      referencedClass_(referencedClass), isShortOid_(isShortOid) {}

/* ---- Associations --------------------------------------------------------------------------- */

ftiAssocDesc::ftiAssocDesc()
    : isDefined_(0), assocNum_(0), encodedAssocNum_(0), otherClass_(0), toMany_(0), inlineMode_(0),
      copyMode_(0), versioning_(0), propagation_(0), inhibit_(0) {}

// encodedAssocNum_ starts at 0 whatever assocNum is; the constructor does not derive one from the
// other.
ftiAssocDesc::ftiAssocDesc(const char *name, unsigned assocNum, ftiMemberType kind,
                           unsigned otherClass, unsigned char isDefined, unsigned char toMany,
                           unsigned char inlineMode, unsigned char copyMode,
                           unsigned char versioning, unsigned char propagation,
                           unsigned char inhibit, ftiVisibility visibility, unsigned memberId,
                           unsigned char isInternal)
    : ftiMember(name, kind, visibility, memberId, isInternal), isDefined_(isDefined),
      assocNum_(assocNum), encodedAssocNum_(0), otherClass_(otherClass), toMany_(toMany),
      inlineMode_(inlineMode), copyMode_(copyMode), versioning_(versioning),
      propagation_(propagation), inhibit_(inhibit) {}

int ftiAssocDesc::addThisMember(fpiHandle<ftiClass> &, fpiHandle<ftiMemberPersist> &,
                                unsigned char) {
    return refuseAbstract();
}

namespace {

// Storage follows the inline mode first and the cardinality second. With ftiInlineNONE the member
// takes no space of its own, whichever cardinality it has.
void assocPair(unsigned char inlineMode, unsigned char toMany, unsigned *size,
               unsigned *alignment) {
    if (inlineMode == ftiInlineNONE) {
        *size = 0;
        *alignment = 0;
    } else if (toMany) {
        // Tested before the identifier form, so a to-many end occupies a VArray whether its inline
        // mode is long or not.
        varrayPair(size, alignment);
    } else {
        // The argument asks for the short form, so ftiInlineLONG passes false and gets type 5001,
        // while any other remaining mode gets 5002.
        referencePair(inlineMode != ftiInlineLONG, size, alignment);
    }
}

}  // namespace

unsigned ftiAssocDesc::size() {
    unsigned s, a;
    assocPair(inlineMode_, toMany_, &s, &a);
    return s;
}

// An end with ftiInlineNONE answers 0 here along with its size of 0, so layout code must not
// divide by it.
unsigned ftiAssocDesc::align() {
    unsigned s, a;
    assocPair(inlineMode_, toMany_, &s, &a);
    return a;
}

// Fixes the kind to ftiMemberUNI_ASSOC and isDefined to 0; everything else passes to the common
// association part unchanged.
ftiUniAssocDesc::ftiUniAssocDesc(const char *name, unsigned assocNum, unsigned otherClass,
                                 unsigned char toMany, unsigned char inlineMode,
                                 unsigned char copyMode, unsigned char versioning,
                                 unsigned char propagation, unsigned char inhibit,
                                 ftiVisibility visibility, unsigned memberId,
                                 unsigned char isInternal)
    : ftiAssocDesc(name, assocNum, ftiMemberUNI_ASSOC, otherClass, 0, toMany, inlineMode, copyMode,
                   versioning, propagation, inhibit, visibility, memberId, isInternal) {}

// isSelfInverse_ starts at 0 and is not worked out from otherClass and otherMember, even where
// they would name this same member.
ftiBiAssocDesc::ftiBiAssocDesc(const char *name, unsigned assocNum, unsigned otherClass,
                               unsigned char isDefined, unsigned otherMember,
                               ftiAssocDirection direction, unsigned char toMany,
                               unsigned char otherToMany, unsigned char inlineMode,
                               unsigned char copyMode, unsigned char versioning,
                               unsigned char propagation, unsigned char inhibit,
                               ftiVisibility visibility, unsigned memberId,
                               unsigned char isInternal)
    : ftiAssocDesc(name, assocNum, ftiMemberBI_ASSOC, otherClass, isDefined, toMany, inlineMode,
                   copyMode, versioning, propagation, inhibit, visibility, memberId, isInternal),
      otherMember_(otherMember), direction_(direction), isSelfInverse_(0),
      otherToMany_(otherToMany) {}

/* ---- Method --------------------------------------------------------------------------------- */

ftiMethodDesc::ftiMethodDesc(const char *name, ftiMethodType type, ftiVisibility visibility,
                             unsigned memberId, unsigned char isInternal)
    : ftiMember(name, ftiMemberMETHOD, visibility, memberId, isInternal), methodType_(type) {}

int ftiMethodDesc::addThisMember(fpiHandle<ftiClass> &cls, fpiHandle<ftiMemberPersist> &stored,
                                 unsigned char) {
    // A method goes through the same creation step as a data member, with ftiMethodPersist as its
    // stored class.
    return ftiCreateStoredMember<ftiMethodPersist>(*this, cls, stored);
}
