// The member objects of class descriptions: the stored name and, in each
// subclass, the member's descriptor stored whole, with the generated
// definitions of the ten classes.
#include "schema/fti_class.h"
#include "schema/fti_number.h"
#include "types/ftm_err.h"

namespace {

/* The answer of the base class for a value it does not keep. */
constexpr unsigned char kNoValue = 255;

}  // namespace

/* ---- ftiMemberPersist ------------------------------------------------------------------- */

fpiDefineGeneratedMembers(ftiMemberPersist, fvObj)
fpiDefineToOneEnd(ftiMemberPersist, toClass, ftiClass)

ftiMemberPersist::ftiMemberPersist(fvInternalObj internal) : fvObj(internal), name_() {}

ftiMemberPersist::ftiMemberPersist() : name_() {}

// The name is stored without update(): the object is still being constructed here, while rename()
// changes one that already exists and has to announce the change first.
ftiMemberPersist::ftiMemberPersist(const char *name) : name_() { ftiStoreString(name, name_); }

ftiMemberPersist::~ftiMemberPersist() {}

// Never returns null: when ftiGetString() has no text for name_, the answer is the empty string.
// lendName() passes this result straight on, so a descriptor always gets a usable name.
const char *ftiMemberPersist::name() const {
    const char *text = ftiGetString(name_);
    return text != nullptr ? text : "";
}

// update() must come before the store, so that the object is open for writing when its name
// changes. The descriptor needs no separate care: description() lends the name again on each call
// and so hands out the new one.
void ftiMemberPersist::rename(const char *name) {
    update();
    ftiStoreString(name, name_);
}

// The stored name has one home, name_. The kinds call this after copying a descriptor in and again
// before handing it out, so the name seen in the descriptor follows name_.
void ftiMemberPersist::lendName(ftiMember &descriptor) const { descriptor.setName(name()); }

// The base class keeps no descriptor, so it answers with the invalid member, which is given the
// error's text. The kinds define their own common(), which returns their description.
ftiMember &ftiMemberPersist::common() {
    return ftiMember::getInvalidMember(ftieCAN_NOT_USE_FTIMEMBER.text);
}

// In the base class the setters store nothing and return 0, the same answer a kind gives when the
// value was already set. A caller can therefore read 1 as "the object was changed" for any kind.
int ftiMemberPersist::set_visibility(ftiVisibility) { return 0; }
ftiVisibility ftiMemberPersist::visibility() const { return ftiVisUNKNOWN; }
unsigned char ftiMemberPersist::propagation() const { return kNoValue; }
int ftiMemberPersist::set_propagation(unsigned char) { return 0; }
// kNoValue is also what an unsigned association word of 255 would look like, so the answer has
// meaning only for the kinds that define codedNumber() themselves.
unsigned ftiMemberPersist::codedNumber() const { return kNoValue; }
int ftiMemberPersist::set_codedNumber(unsigned) { return 0; }

/* ---- The nine kinds -------------------------------------------------------------------- */

/* What every kind C with descriptor class D defines: identity, the
 * prototype, the constructor from a descriptor (name stored, fields
 * copied, name lent), description/common and the visibility pair. */
#define FTI_DEFINE_MEMBER_PERSIST(C, D) \
    fpiDefineGeneratedMembers(C, ftiMemberPersist) \
    C::C(fvInternalObj internal) : ftiMemberPersist(internal), desc_() {} \
    C::C(D &descriptor) : ftiMemberPersist(descriptor.memberName()), desc_() { \
        desc_ = descriptor; \
        lendName(desc_); \
    } \
    C::~C() {} \
    D &C::description() { \
        lendName(desc_); \
        return desc_; \
    } \
    ftiMember &C::common() { return description(); } \
    ftiVisibility C::visibility() const { return desc_.visibility(); } \
    int C::set_visibility(ftiVisibility v) { \
        if (desc_.visibility() == v) return 0; \
        update(); \
        desc_.setVisibility(v); \
        return 1; \
    }

/* The association kinds: their word, propagation and other class. */
#define FTI_DEFINE_ASSOC_PERSIST(C) \
    unsigned char C::propagation() const { return desc_.propagation(); } \
    int C::set_propagation(unsigned char p) { \
        if (desc_.propagation() == p) return 0; \
        update(); \
        desc_.setPropagation(p); \
        return 1; \
    } \
    unsigned C::codedNumber() const { return desc_.encodedAssocNum(); } \
    int C::set_codedNumber(unsigned word) { \
        if (desc_.encodedAssocNum() == word) return 0; \
        update(); \
        desc_.setEncodedAssocNum(word); \
        return 1; \
    } \
    int C::set_otherClass(unsigned classNumber) { \
        if (desc_.otherClass() == classNumber) return 0; \
        update(); \
        desc_.setOtherClass(classNumber); \
        return 1; \
    }

FTI_DEFINE_MEMBER_PERSIST(ftiBasicPersist, ftiBasicDesc)

FTI_DEFINE_MEMBER_PERSIST(ftiOidPersist, ftiOidDesc)
int ftiOidPersist::set_referencedClass(unsigned classNumber) {
    // An equal number returns before update(), so setting the same class again does not turn a
    // read into a write of the object.
    if (desc_.referencedClass() == classNumber) return 0;
    update();
    desc_.setReferencedClass(classNumber);
    return 1;
}

// The embedded kind has a link to the class object it embeds next to its descriptor. The link's
// accessors come from the to-one macro, and the descriptor is not touched by them.
FTI_DEFINE_MEMBER_PERSIST(ftiEmbeddedPersist, ftiEmbeddedDesc)
fpiDefineToOneEnd(ftiEmbeddedPersist, toEmbeddedClass, ftiClass)

FTI_DEFINE_MEMBER_PERSIST(ftiUniAssocPersist, ftiUniAssocDesc)
FTI_DEFINE_ASSOC_PERSIST(ftiUniAssocPersist)
fpiDefineToOneEnd(ftiUniAssocPersist, toUndefinedClass, ftiClass)

FTI_DEFINE_MEMBER_PERSIST(ftiBiAssocPersist, ftiBiAssocDesc)
FTI_DEFINE_ASSOC_PERSIST(ftiBiAssocPersist)
fpiDefineToOneEnd(ftiBiAssocPersist, toUndefBiAssoc, ftiBiAssocPersist)
fpiDefineToOneEnd(ftiBiAssocPersist, toDefBiAssoc, ftiBiAssocPersist)
fpiDefineToOneEnd(ftiBiAssocPersist, toInverse, ftiBiAssocPersist)
fpiDefineToOneEnd(ftiBiAssocPersist, toOwner, ftiBiAssocPersist)
fpiDefineToOneEnd(ftiBiAssocPersist, toSibling, ftiBiAssocPersist)

FTI_DEFINE_MEMBER_PERSIST(ftiVArrayBasicPersist, ftiVArrayBasicDesc)

FTI_DEFINE_MEMBER_PERSIST(ftiVArrayStructPersist, ftiVArrayStructDesc)
int ftiVArrayStructPersist::set_elementClass(unsigned classNumber) {
    // The element class is kept in the descriptor as its element shape, so both the comparison and
    // the store go through elementShape.
    if (desc_.elementShape() == classNumber) return 0;
    update();
    desc_.setElementShape(classNumber);
    return 1;
}

FTI_DEFINE_MEMBER_PERSIST(ftiVArrayOidPersist, ftiVArrayOidDesc)
int ftiVArrayOidPersist::set_referencedClass(unsigned classNumber) {
    // Follows the same order as the single reference: compare, update(), then store, with 1
    // returned only after a real change.
    if (desc_.referencedClass() == classNumber) return 0;
    update();
    desc_.setReferencedClass(classNumber);
    return 1;
}

FTI_DEFINE_MEMBER_PERSIST(ftiMethodPersist, ftiMethodDesc)
