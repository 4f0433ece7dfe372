// Class descriptions, member descriptors, member tags, integer arrays and
// the handle utilities for the Smalltalk side. The accessors reach a
// description through its class handle (opened for read when it holds only
// an identifier) and never open it for update: the setters write the
// description as reached, as the Smalltalk side has always had them. A
// description that cannot be reached gives the neutral answer (0, "" or
// the invalid member descriptor), after 16000 for a null handle.
#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "api/c/fci_db.h"
#include "api/fpi_err.h"
#include "api/fpi_varray.h"
#include "fvst.h"
#include "fvst_check.h"
#include "fvst_schema.h"
#include "schema/fti_class.h"
#include "schema/fti_member.h"
#include "schema/fti_objref.h"

namespace {

// Supplies a real descriptor for the look-ups to point at when they have no description, so their
// callers get a non-null address even then. It is the kernel's and does not come from makeDesc, so
// it must not be passed to the delete entry points.
ftiMember &invalidMember() { return ftiMember::getInvalidMember(ftiUnknownMemberName); }

// Descriptors the Smalltalk side owns: made and freed here by their exact
// class (the family has no virtual destructor).
template <class D, class... A> void *makeDesc(A... args) {
    // Raw storage with construction in place is the counterpart of freeDesc, which runs the
    // destructor and releases the storage as two steps. ::operator new throws when memory runs
    // out, so the result needs no null test.
    void *memory = ::operator new(sizeof(D));
    return new (memory) D(args...);
}
// D must be the class makeDesc was given: it selects the destructor, and nothing in the object
// could correct a wrong choice.
template <class D> void freeDesc(void *desc) {
    // A delete expression would accept null, but the explicit destructor call below would not, so
    // null has to leave here. No signal is raised for it.
    if (desc == nullptr) return;
    static_cast<D *>(desc)->~D();
    ::operator delete(desc);
}

// Null gives null after checkNull's signal. The cast from void neither checks the class nor
// adjusts the address, so the pointer must lead to a D, and a base class used as D, such as
// ftiMember, must start where the whole descriptor starts.
template <class D> D *descOf(void *desc) {
    return checkNull(desc) ? static_cast<D *>(desc) : nullptr;
}

// An 8-bit flag widened with sign, as the Smalltalk side reads flags.
int flag(unsigned char value) { return int(int8_t(value)); }

/* ---- Member tags ---- */

struct Tag {
    const char *word;  // the word after the colon, compared with its NUL
};
// setTag stores these words inside member names and isTagged looks for them there. Changing a word
// would leave the names already stored with the old one unrecognised.
const Tag kBoolean = {"boolean"};
const Tag kChar = {"char"};

// The whole rest of the name must equal the word: "    3:boolean" carries kBoolean, while "
// 3:booleans" and a name without the number and colon do not. The number itself is not compared
// with the member's position. A null name carries nothing.
bool carries(const char *name, const Tag &tag) {
    const char *word = fvstTagWord(name);
    return word != nullptr && strcmp(word, tag.word) == 0;
}

// The stored member at the position into member and the class's scope
// handle into scope: 2 found, 1 the description has no member there, 0
// no description (none given, or it cannot be reached).
int memberAt(void *classHandle, int position, fpiHandle<ftiMemberPersist> &member,
             fpiHandle<fvObj> &scope) {
    // A null handle ends here without checkNull, so setting or testing a tag on it raises no
    // signal from this function.
    if (classHandle == nullptr) return 0;
    // The handle is treated as a plain object handle and the cast down to ftiClass is unchecked;
    // the caller must pass the handle of a class description.
    ftiClass *description = static_cast<ftiClass *>(
        fvstReach(static_cast<fpiHandle<fvObj> *>(classHandle)));
    if (description == nullptr) return 0;
    // Filled only once the description is reached. Results 1 and 2 therefore both come with a
    // usable scope, which setTag needs for its naming call even when no member was found; result 0
    // leaves it as the caller made it.
    scope = *static_cast<fpiHandle<fvObj> *>(classHandle);
    return description->getMemberPersistByPosition(position, member) == 1 ? 2 : 1;
}

// Answers 0 alike for an unreachable description, a position without a member, a member without a
// name and a member carrying another word, so 0 does not prove that the member exists.
int isTagged(void *classHandle, int position, const Tag &tag) {
    fpiHandle<ftiMemberPersist> member;
    fpiHandle<fvObj> scope;
    if (memberAt(classHandle, position, member, scope) != 2) return 0;
    return carries(member.getObjName(scope), tag) ? 1 : 0;
}

// A member has one name in the class's scope, so setting a tag replaces whatever name was there.
// Setting kChar on a member named "    3:boolean" removes that name and stores "    3:char"; a
// name that is no tag at all is removed in the same way.
void setTag(void *classHandle, int position, const Tag &tag) {
    fpiHandle<ftiMemberPersist> member;
    fpiHandle<fvObj> scope;
    // The three results part here: 0 leaves at once, 2 first clears the old name, and 1 goes
    // straight to the naming call with a null member handle.
    const int found = memberAt(classHandle, position, member, scope);
    if (found == 0) return;
    if (found == 2) {
        const char *old = member.getObjName(scope);
        // A member that already has the wanted word is left untouched, which spares the
        // description an unnaming and a renaming. Setting the same tag twice is therefore
        // harmless.
        if (carries(old, tag)) return;
        if (old != nullptr) {
            // The name lives in the kernel's buffer, which the unnaming
            // may reuse.
            char *previous = strdup(old);
            // Without the copy the old name cannot be passed on reliably, so the function gives up
            // before changing anything and the member keeps its former tag.
            if (previous == nullptr) return;
            member.unnameObj(scope, previous);
            free(previous);
        }
    }
    // "%5ld:" and the word, in a buffer that holds any position. A
    // position without a member ends in the naming's refusal of the null
    // handle, as the kernel reports it.
    char text[32];
    // Position 3 with kBoolean gives "    3:boolean", the number being padded to five places. The
    // longest int takes 11 characters, so with the colon, the seven letters of "boolean" and the
    // NUL at most 20 of the 32 bytes are used. A longer tag word has to fit the same buffer.
    snprintf(text, sizeof text, "%5ld:%s", long(position), tag.word);
    member.nameObj(scope, text);
}

}  // namespace

// The descriptor records a shape number, not a class number, so the answer is looked up from the
// shape. The stglue form further down relies on the null check made here.
unsigned ftiEmbeddedDesc_embeddedClass(ftiEmbeddedDesc *desc) {
    if (!checkNull(desc)) return 0;
    return fvstClassNumberOfShape(desc->embeddedShape());
}

// Works as the embedded form does, but starts from the shape of the array's elements.
unsigned ftiVArrayStructDesc_elementClass(ftiVArrayStructDesc *desc) {
    if (!checkNull(desc)) return 0;
    return fvstClassNumberOfShape(desc->elementShape());
}

// Builds the descriptor in a record the caller allocated, whose size stglueRecordSize gives for
// fvstRecordOidDesc. Such a record must not go to stglueOidDescDelete, which would release storage
// that makeDesc never obtained.
void ftiOidDesc_create(char *name, unsigned int referencedClass, char isShortOid,
                       unsigned int arraySize, ftiVisibility visibility, unsigned int memberId,
                       char internal, ftiOidDesc *desc) {
    if (!checkNull(desc)) return;
    // Constructs over whatever bytes are there without running a destructor first, so the record
    // should hold no live descriptor.
    new (desc) ftiOidDesc(name, referencedClass, (unsigned char)isShortOid, arraySize, visibility,
                          memberId, (unsigned char)internal);
}

namespace {

// The address of the member's storage in the object of objectRef, or null
// after the signals.
void *memberStorage(ftiObjectRef *objectRef, ftiMemberDesc *memberDesc, const void *value) {
    // The tests stop at the first null, so one call signals at most one missing argument. The
    // value is only tested here; the callers read it after they have the address.
    if (!checkNull(objectRef) || !checkNull(memberDesc) || !checkNull(value)) return nullptr;
    void *address = nullptr;
    // A status other than 1 is signalled by checkStatus. A status of 1 with a null address also
    // ends in null, but without a signal.
    if (!checkStatus(objectRef->value(*memberDesc, address)) || address == nullptr) return nullptr;
    return address;
}

}  // namespace

// Stores by the handle's own assignment rather than by copying bytes, so the member's storage must
// already hold a constructed handle. fvSetId below writes plain words instead.
void fvSetHandle(ftiObjectRef *objectRef, ftiMemberDesc *memberDesc, fpiHandle<fvObj> *handle) {
    void *address = memberStorage(objectRef, memberDesc, handle);
    if (address == nullptr) return;
    *static_cast<fpiHandle<fvObj> *>(address) = *handle;
}

// Skips spaces, one optional minus sign and at least one digit, then requires a colon. "
// 3:boolean" gives "boolean" and "3:" gives an empty word. The result points into the given name
// and is valid only as long as that text is.
const char *fvstTagWord(const char *name) {
    if (name == nullptr) return nullptr;
    const char *p = name;
    while (*p == ' ') ++p;
    // setTag prints the position as a signed number, so a negative one has its sign between the
    // padding and the digits, as in "   -1:char".
    if (*p == '-') ++p;
    const char *digits = p;
    while (*p >= '0' && *p <= '9') ++p;
    // An unmoved pointer means there were no digits, as in ":char" or "-:char". "12char" has
    // digits but stops at the c instead of a colon. Both give null, which carries takes as no tag.
    if (p == digits || *p != ':') return nullptr;
    return p + 1;
}

extern "C" {

/* ---- Class descriptions: fields ---------------------------------------------------------- */

#define FVST_CLASS_FIELD(NAME, TYPE, NEUTRAL, EXPR) \
    TYPE ftiClass_##NAME(void *classHandle) { \
        ftiClass *c = fvstClassOf(classHandle); \
        return c != nullptr ? static_cast<TYPE>(EXPR) : NEUTRAL; \
    }
// Enters the context and then calls the plain function of the same name, so FVST_CLASS_FIELD must
// stand before it for that field. The neutral value is written in both lines and has to agree, or
// a refused context would answer differently from an unreachable description.
#define FVST_CLASS_FIELD_CTX(NAME, TYPE, NEUTRAL) \
    TYPE stglueClass_##NAME(void *classHandle, void *ctx) { \
        if (!fvstEnterChecked(ctx)) return NEUTRAL; \
        return ftiClass_##NAME(classHandle); \
    }

// The text fields hand on the description's pointer without a copy, or a literal "" when there is
// none, so the caller must not free the result. Flags pass through flag, which turns a stored 0xFF
// into -1 and leaves 1 as 1.
FVST_CLASS_FIELD(className, const char *, "", c->className())
FVST_CLASS_FIELD_CTX(className, const char *, "")
FVST_CLASS_FIELD(versionNumber, int, 0, c->versionNumber())
FVST_CLASS_FIELD_CTX(versionNumber, int, 0)
FVST_CLASS_FIELD(fullName, const char *, "", c->fullName())
FVST_CLASS_FIELD(classNumber, unsigned, 0u, c->classNumber())
FVST_CLASS_FIELD_CTX(classNumber, unsigned, 0u)
FVST_CLASS_FIELD(classType, int, 0, c->classType())
FVST_CLASS_FIELD(isUndefined, int, 0, flag(c->isUndefined()))
FVST_CLASS_FIELD_CTX(isUndefined, int, 0)
FVST_CLASS_FIELD(mustBePersistent, int, 0, flag(c->mustBePersistent()))
FVST_CLASS_FIELD_CTX(mustBePersistent, int, 0)
FVST_CLASS_FIELD(highestID, unsigned, 0u, c->highestID())
FVST_CLASS_FIELD_CTX(highestID, unsigned, 0u)
FVST_CLASS_FIELD(memberCount, unsigned, 0u, c->memberCount())
FVST_CLASS_FIELD_CTX(memberCount, unsigned, 0u)
FVST_CLASS_FIELD(alignment, unsigned, 0u, c->alignment())
FVST_CLASS_FIELD_CTX(alignment, unsigned, 0u)

unsigned stglueClass_shapeNumber(void *classHandle, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    ftiClass *c = fvstClassOf(classHandle);
    // A 0 can stand for a refused context or an unreachable description, so the caller cannot tell
    // those two apart by the result.
    return c != nullptr ? c->shapeNumber() : 0;
}

int stglueClass_isPersistent(void *classHandle, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    ftiClass *c = fvstClassOf(classHandle);
    return c != nullptr ? c->isPersistent() : 0;
}

// The remainder keeps the number within 0 to 31: 35 tests flag 3. ftiClass_setFlag and
// ftiClass_resetFlag reduce it in the same way, and the three must stay alike to reach the same
// flag.
int ftiClass_testFlag(void *classHandle, unsigned flagNumber) {
    ftiClass *c = fvstClassOf(classHandle);
    return c != nullptr ? c->testFlag(flagNumber % 32) : 0;
}

unsigned stglueClass_size(void *classHandle, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    ftiClass *c = fvstClassOf(classHandle);
    if (c == nullptr) return 0;
    unsigned size = 0, alignment = 0, mask = 0;
    // The kernel delivers size, alignment and mask in one call, so all three need a variable
    // though only the size is returned. ftiClass_alignmentMask makes the same call for the mask.
    c->sizeAndAlignment(size, alignment, mask);
    return size;
}

unsigned ftiClass_alignmentMask(void *classHandle) {
    ftiClass *c = fvstClassOf(classHandle);
    if (c == nullptr) return 0;
    unsigned size = 0, alignment = 0, mask = 0;
    c->sizeAndAlignment(size, alignment, mask);
    return mask;
}

/* ---- Class descriptions: setters -------------------------------------------------------- */

int ftiClass_setNonPersistent(void *classHandle) {
    // The result is the kernel's own; 0 is also what a description that cannot be reached gives.
    ftiClass *c = fvstClassOf(classHandle);
    return c != nullptr ? c->setNonPersistent() : 0;
}

void ftiClass_setFlag(void *classHandle, unsigned flagNumber) {
    ftiClass *c = fvstClassOf(classHandle);
    if (c != nullptr) c->setFlag(flagNumber % 32);
}

void ftiClass_resetFlag(void *classHandle, unsigned flagNumber) {
    ftiClass *c = fvstClassOf(classHandle);
    if (c != nullptr) c->resetFlag(flagNumber % 32);
}

void stglueClass_setUndefined(void *classHandle, int undefined, void *ctx) {
    if (!fvstEnterChecked(ctx)) return;
    ftiClass *c = fvstClassOf(classHandle);
    // Only the low eight bits reach the kernel, so a caller should pass a small value such as 0 or
    // 1; 256 would arrive as 0.
    if (c != nullptr) c->setUndefined((unsigned char)undefined);
}

/* ---- Class descriptions: members -------------------------------------------------------- */

int ftiClass_addMemberBeforeName(void *classHandle, void *member, const char *memberName) {
    ftiClass *c = fvstClassOf(classHandle);
    if (c == nullptr || !checkNull(member)) return 0;
    // The name is first turned into a position, because the insertion works by position only. The
    // new member takes that place, ahead of the named one.
    return c->_insertBefore(c->_findMemberByName(memberName), *static_cast<ftiMember *>(member), 0);
}

int ftiClass_addMemberBeforeID(void *classHandle, void *member, unsigned memberId) {
    ftiClass *c = fvstClassOf(classHandle);
    if (c == nullptr || !checkNull(member)) return 0;
    // An identifier of 0 names no member here but asks for the front of the list, position 0.
    const int position = memberId == 0 ? 0 : c->_findMemberByID(memberId);
    return c->_insertBefore(position, *static_cast<ftiMember *>(member), 0);
}

int ftiClass_addMemberAfterName(void *classHandle, void *member, const char *memberName) {
    ftiClass *c = fvstClassOf(classHandle);
    if (c == nullptr || !checkNull(member)) return 0;
    // Inserting after a member is inserting before the next position: for a name found at position
    // 2 the new member goes in at 3.
    return c->_insertBefore(c->_findMemberByName(memberName) + 1, *static_cast<ftiMember *>(member),
                            0);
}

int stglueClass_addMemberAfterID(void *classHandle, void *member, unsigned memberId, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    ftiClass *c = fvstClassOf(classHandle);
    if (c == nullptr || !checkNull(member)) return 0;
    // An identifier of 0 asks for the end: in a class of five members the insertion position is 5.
    // Any other identifier is looked up and the place behind it taken, so a member found at
    // position 2 gives 3.
    const int position = memberId == 0 ? int(c->memberCount()) : c->_findMemberByID(memberId) + 1;
    return c->_insertBefore(position, *static_cast<ftiMember *>(member), 0);
}

int ftiClass_deleteMemberID(void *classHandle, unsigned memberId) {
    ftiClass *c = fvstClassOf(classHandle);
    if (c == nullptr) return 0;
    // The function returns 0 whether the deletion worked or not. A refusal shows only through the
    // signal checkStatus raises, so a caller has to watch the error handler, not the result.
    checkStatus(c->_deleteMember(c->_findMemberByID(memberId)));
    return 0;
}

int ftiClass_deleteMemberName(void *classHandle, const char *memberName) {
    ftiClass *c = fvstClassOf(classHandle);
    if (c == nullptr) return 0;
    // Reports as the deletion by identifier does: a signal on refusal, and 0 in either case.
    checkStatus(c->_deleteMember(c->_findMemberByName(memberName)));
    return 0;
}

int ftiClass_memberTypePos(void *classHandle, int position) {
    ftiClass *c = fvstClassOf(classHandle);
    return c != nullptr ? c->memberType(position) : 0;
}

int ftiClass_memberTypeName(void *classHandle, const char *memberName) {
    ftiClass *c = fvstClassOf(classHandle);
    if (c == nullptr) return 0;
    // The type is read by position, so the name is resolved to one first; the form by identifier
    // does the same.
    return c->memberType(c->_findMemberByName(memberName));
}

int ftiClass_memberTypeID(void *classHandle, unsigned memberId) {
    ftiClass *c = fvstClassOf(classHandle);
    if (c == nullptr) return 0;
    return c->memberType(c->_findMemberByID(memberId));
}

void *ftiClass_memberPos(void *classHandle, int position) {
    ftiClass *c = fvstClassOf(classHandle);
    // The address is that of the descriptor the kernel refers to, not of a copy made here. The
    // caller does not own it and must not pass it to a delete entry point.
    return c != nullptr ? &c->member(position) : &invalidMember();
}

void *stglueClass_memberPos(void *classHandle, int position, void *ctx) {
    if (!fvstEnterChecked(ctx)) return &invalidMember();
    return ftiClass_memberPos(classHandle, position);
}

void *stglueClass_memberName(void *classHandle, const char *memberName, void *ctx) {
    if (!fvstEnterChecked(ctx)) return &invalidMember();
    ftiClass *c = fvstClassOf(classHandle);
    // The class is tested before the name, so with an unreachable description a null name is not
    // signalled as well.
    if (c == nullptr || !checkNull(memberName)) return &invalidMember();
    return &c->member(memberName);
}

void *stglueClass_memberID(void *classHandle, unsigned memberId, void *ctx) {
    if (!fvstEnterChecked(ctx)) return &invalidMember();
    ftiClass *c = fvstClassOf(classHandle);
    // The argument's type is all that tells this look-up from the one by position: an unsigned is
    // an identifier, an int a position. Declaring memberId as int would silently look up by
    // position instead.
    return c != nullptr ? &c->member(memberId) : &invalidMember();
}

/* The typed look-ups: a name is checked for null before the kernel reads
 * it. */
#define FVST_TYPED(KIND, POS, NAME, ID) \
    void *POS(void *classHandle, int position) { \
        ftiClass *c = fvstClassOf(classHandle); \
        return c != nullptr ? &c->KIND(position) : &invalidMember(); \
    } \
    void *NAME(void *classHandle, const char *memberName) { \
        ftiClass *c = fvstClassOf(classHandle); \
        if (c == nullptr || !checkNull(memberName)) return &invalidMember(); \
        return &c->KIND(memberName); \
    } \
    void *ID(void *classHandle, unsigned memberId) { \
        ftiClass *c = fvstClassOf(classHandle); \
        return c != nullptr ? &c->KIND(memberId) : &invalidMember(); \
    }

// Each line makes three functions that call one kernel method with an int, a text or an unsigned,
// and the type decides between position, name and identifier. The embedded position form has a
// name of its own because stglueEmbeddedAtPos calls it.
FVST_TYPED(basic, ftiClass_basicPos, ftiClass_basicName, ftiClass_basicID)
FVST_TYPED(embedded, fvstEmbeddedAtPos, ftiClass_embeddedName, ftiClass_embeddedID)
FVST_TYPED(biAssoc, ftiClass_biAssocPos, ftiClass_biAssocName, ftiClass_biAssocID)
FVST_TYPED(uniAssoc, ftiClass_uniAssocPos, ftiClass_uniAssocName, ftiClass_uniAssocID)
FVST_TYPED(varrayBasic, ftiClass_varrayBasicPos, ftiClass_varrayBasicName, ftiClass_varrayBasicID)
FVST_TYPED(varrayStruct, ftiClass_varrayStructPos, ftiClass_varrayStructName,
           ftiClass_varrayStructID)
FVST_TYPED(varrayOid, ftiClass_varrayOidPos, ftiClass_varrayOidName, ftiClass_varrayOidID)
FVST_TYPED(oid, ftiClass_oidPos, ftiClass_oidName, ftiClass_oidID)
FVST_TYPED(method, ftiClass_methodPos, ftiClass_methodName, ftiClass_methodID)

void *stglueEmbeddedAtPos(void *classHandle, int position, void *ctx) {
    if (!fvstEnterChecked(ctx)) return &invalidMember();
    return fvstEmbeddedAtPos(classHandle, position);
}

/* ---- Member descriptors ----------------------------------------------------------------- */

void *stglueBasicDesc_create(const char *name, int baseType, unsigned arraySize, int visibility,
                             unsigned memberId, int internal, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    // The integers are cast to the kernel's enumerations without a range check, so the caller must
    // pass valid values. The descriptor belongs to the caller until stglueBasicDescDelete takes it
    // back.
    return makeDesc<ftiBasicDesc>(name, ftiBaseType(baseType), arraySize, ftiVisibility(visibility),
                                  memberId, (unsigned char)internal);
}

void *stglueOidDesc_create(const char *name, unsigned referencedClass, int isShortOid,
                           unsigned arraySize, int visibility, unsigned memberId, int internal,
                           void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    // Unlike ftiOidDesc_create, this allocates the descriptor, so stglueOidDescDelete is the way
    // to free it.
    return makeDesc<ftiOidDesc>(name, referencedClass, (unsigned char)isShortOid, arraySize,
                                ftiVisibility(visibility), memberId, (unsigned char)internal);
}

void *stglueEmbeddedDesc_create(const char *name, unsigned classNumber, int isSuperClass,
                                unsigned arraySize, int visibility, unsigned memberId, int internal,
                                void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    // The kernel's constructor finds the shape of the class's newest
    // version (0 when the class is not found).
    return makeDesc<ftiEmbeddedDesc>(name, classNumber, (unsigned char)isSuperClass, arraySize,
                                     ftiVisibility(visibility), memberId, (unsigned char)internal);
}

void *stglueAssocDesc_createUni(const char *name, unsigned assocNum, unsigned otherClass,
                                int toMany, int inlineMode, int copyMode, int versioning,
                                int propagation, int inhibit, int visibility, unsigned memberId,
                                int internal, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    // Six neighbouring arguments have the same type, unsigned char, and makeDesc takes whatever
    // types it is given. Two of them swapped would still compile, so their order must be checked
    // against the constructor by hand.
    return makeDesc<ftiUniAssocDesc>(name, assocNum, otherClass, (unsigned char)toMany,
                                     (unsigned char)inlineMode, (unsigned char)copyMode,
                                     (unsigned char)versioning, (unsigned char)propagation,
                                     (unsigned char)inhibit, ftiVisibility(visibility), memberId,
                                     (unsigned char)internal);
}

void *stglueAssocDesc_createBi(const char *name, unsigned assocNum, unsigned otherClass,
                               int isDefined, unsigned otherMember, int direction, int toMany,
                               int otherToMany, int inlineMode, int copyMode, int versioning,
                               int propagation, int inhibit, int visibility, unsigned memberId,
                               int internal, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    // Differs from the one-way form in describing the other side too: whether it is defined, its
    // member, the direction and its own to-many flag. toMany and otherToMany stand side by side
    // with the same type, so a swap would go unnoticed.
    return makeDesc<ftiBiAssocDesc>(name, assocNum, otherClass, (unsigned char)isDefined,
                                    otherMember, ftiAssocDirection(direction),
                                    (unsigned char)toMany, (unsigned char)otherToMany,
                                    (unsigned char)inlineMode, (unsigned char)copyMode,
                                    (unsigned char)versioning, (unsigned char)propagation,
                                    (unsigned char)inhibit, ftiVisibility(visibility), memberId,
                                    (unsigned char)internal);
}

// A context that cannot be entered leaves the descriptor allocated, and the missing result does
// not tell the caller so. A null descriptor is passed over quietly by freeDesc.
#define FVST_DESC_DELETE(NAME, D) \
    void NAME(void *desc, void *ctx) { \
        if (!fvstEnterChecked(ctx)) return; \
        freeDesc<D>(desc); \
    }
// Each name must be paired with the class its create function passes to makeDesc; a new kind of
// descriptor needs a line here as well as a create function.
FVST_DESC_DELETE(stglueBasicDescDelete, ftiBasicDesc)
FVST_DESC_DELETE(stglueOidDescDelete, ftiOidDesc)
FVST_DESC_DELETE(stglueEmbeddedDescDelete, ftiEmbeddedDesc)
FVST_DESC_DELETE(stglueAssocDesc_deleteUni, ftiUniAssocDesc)
FVST_DESC_DELETE(stglueAssocDesc_deleteBi, ftiBiAssocDesc)
FVST_DESC_DELETE(stglueVArrayStructDescDelete, ftiVArrayStructDesc)
FVST_DESC_DELETE(stglueVArrayOidDescDelete, ftiVArrayOidDesc)

void stglueVArrayBasicDescDelete(void *desc, void *ctx) {
    // Written out rather than made by the macro because a null descriptor is signalled here, where
    // the other delete functions ignore it.
    if (!fvstEnterChecked(ctx) || !checkNull(desc)) return;
    freeDesc<ftiVArrayBasicDesc>(desc);
}

const char *ftiMember_memberName(void *desc) {
    ftiMember *d = descOf<ftiMember>(desc);
    // A null descriptor gives null here, not the "" of the class text fields, so the caller has to
    // test the result before reading it.
    return d != nullptr ? d->memberName() : nullptr;
}

/* Readers: D the descriptor class, EXPR over d. */
#define FVST_READ(NAME, TYPE, D, EXPR) \
    TYPE NAME(void *desc) { \
        D *d = descOf<D>(desc); \
        return d != nullptr ? static_cast<TYPE>(EXPR) : static_cast<TYPE>(0); \
    }
// Repeats the body instead of calling a plain form, so a reader can exist with a context alone. A
// refused context, a null descriptor and a stored zero all answer 0.
#define FVST_READ_CTX(NAME, TYPE, D, EXPR) \
    TYPE NAME(void *desc, void *ctx) { \
        if (!fvstEnterChecked(ctx)) return static_cast<TYPE>(0); \
        D *d = descOf<D>(desc); \
        return d != nullptr ? static_cast<TYPE>(EXPR) : static_cast<TYPE>(0); \
    }

// A reader for a base class serves the kinds derived from it: those for ftiMember take any member
// descriptor, those for ftiAssocDesc both association kinds. The class is not checked, so the
// ftiBiAssocDesc readers must be given only two-way descriptors.
FVST_READ_CTX(stglueMember_memberType, int, ftiMember, d->memberType())
FVST_READ_CTX(stglueMember_visibility, int, ftiMember, d->visibility())
FVST_READ_CTX(stglueVovMember_memberID, unsigned, ftiMember, d->memberID())
FVST_READ_CTX(stglueVovMember_position, int, ftiMember, d->position())
FVST_READ_CTX(stglueVovMember_isInternal, int, ftiMember, flag(d->isInternal()))
FVST_READ_CTX(stglueMember_isPhysical, int, ftiMember, flag((unsigned char)d->isPhysical()))

FVST_READ(ftiBasicDesc_baseType, int, ftiBasicDesc, d->baseType())
FVST_READ(ftiBasicDesc_arraySize, unsigned, ftiBasicDesc, d->arraySize())
FVST_READ(ftiOidDesc_referencedClass, unsigned, ftiOidDesc, d->referencedClass())
FVST_READ(ftiOidDesc_isShortOid, int, ftiOidDesc, flag(d->isShortOid()))
FVST_READ(ftiOidDesc_arraySize, unsigned, ftiOidDesc, d->arraySize())
FVST_READ_CTX(stglueEmbeddedDesc_embeddedShape, unsigned, ftiEmbeddedDesc, d->embeddedShape())
FVST_READ_CTX(stglueEmbeddedDesc_isSuperclass, int, ftiEmbeddedDesc, flag(d->isSuperClass()))
FVST_READ(ftiEmbeddedDesc_arraySize, unsigned, ftiEmbeddedDesc, d->arraySize())
FVST_READ_CTX(stglueAssocDesc_assocNum, unsigned, ftiAssocDesc, d->assocNum())
FVST_READ_CTX(stglueAssocDesc_encodedAssocNum, unsigned, ftiAssocDesc, d->encodedAssocNum())
FVST_READ_CTX(stglueAssocDesc_otherClass, unsigned, ftiAssocDesc, d->otherClass())
FVST_READ_CTX(stglueAssocDesc_isDefined, int, ftiAssocDesc, flag(d->isDefined()))
FVST_READ_CTX(stglueAssocDesc_toMany, int, ftiAssocDesc, flag(d->toMany()))
FVST_READ_CTX(stglueAssocDesc_inlineMode, int, ftiAssocDesc, d->inlineMode())
FVST_READ_CTX(stglueAssocDesc_copyMode, int, ftiAssocDesc, d->copyMode())
FVST_READ_CTX(stglueAssocDesc_versioning, int, ftiAssocDesc, d->versioning())
FVST_READ(ftiAssocDesc_propagation, int, ftiAssocDesc, d->propagation())
FVST_READ(ftiAssocDesc_inhibit, int, ftiAssocDesc, d->inhibit())
FVST_READ(ftiBiAssocDesc_direction, int, ftiBiAssocDesc, d->direction())
FVST_READ_CTX(stglueBiAssocDesc_otherMember, unsigned, ftiBiAssocDesc, d->otherMember())
FVST_READ_CTX(stglueBiAssocDesc_otherToMany, int, ftiBiAssocDesc, flag(d->otherToMany()))

unsigned stglueEmbeddedDesc_embeddedClass(void *desc, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return ftiEmbeddedDesc_embeddedClass(static_cast<ftiEmbeddedDesc *>(desc));
}

/* ---- VArray descriptors ----------------------------------------------------------------- */

void *stglueVArrayBasicDesc_create(const char *name, int elementType, unsigned elementArraySize,
                                   int isLVArray, unsigned varrayArraySize, int visibility,
                                   unsigned memberId, int internal, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    // The two sizes lie on either side of isLVArray: first the array size of an element, then that
    // of the varray member itself. Both are unsigned, so exchanging them would compile.
    return makeDesc<ftiVArrayBasicDesc>(name, ftiBaseType(elementType), elementArraySize,
                                        (unsigned char)isLVArray, varrayArraySize,
                                        ftiVisibility(visibility), memberId,
                                        (unsigned char)internal);
}

void *stglueVArrayStructDesc_create(const char *name, unsigned classNumber,
                                    unsigned elementArraySize, int isLVArray,
                                    unsigned varrayArraySize, int visibility, unsigned memberId,
                                    int internal, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    // Takes a class number, while ftiVArrayStructDesc_elementShape reads back a shape number;
    // stglueVArrayStructDesc_elementClass leads from the shape to a class number again.
    return makeDesc<ftiVArrayStructDesc>(name, classNumber, elementArraySize,
                                         (unsigned char)isLVArray, varrayArraySize,
                                         ftiVisibility(visibility), memberId,
                                         (unsigned char)internal);
}

void *stglueVArrayOidDesc_create(const char *name, unsigned referencedClass, int isShortOid,
                                 unsigned elementArraySize, int isLVArray, unsigned varrayArraySize,
                                 int visibility, unsigned memberId, int internal, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    return makeDesc<ftiVArrayOidDesc>(name, referencedClass, (unsigned char)isShortOid,
                                      elementArraySize, (unsigned char)isLVArray, varrayArraySize,
                                      ftiVisibility(visibility), memberId, (unsigned char)internal);
}

FVST_READ(ftiVArrayDesc_isLVArray, int, ftiVArrayDesc, flag(d->isLVArray()))
FVST_READ(ftiVArrayDesc_elementArraySize, unsigned, ftiVArrayDesc, d->elementArraySize())
FVST_READ(ftiVArrayDesc_varrayArraySize, unsigned, ftiVArrayDesc, d->varrayArraySize())
FVST_READ(ftiVArrayBasicDesc_elementType, int, ftiVArrayBasicDesc, d->elementType())
FVST_READ(ftiVArrayStructDesc_elementShape, unsigned, ftiVArrayStructDesc, d->elementShape())
FVST_READ_CTX(stglueVArrayOidDesc_referencedClass, unsigned, ftiVArrayOidDesc, d->referencedClass())
FVST_READ_CTX(stglueVArrayOidDesc_isShortOid, int, ftiVArrayOidDesc, flag(d->isShortOid()))

unsigned stglueVArrayStructDesc_elementClass(void *desc, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return ftiVArrayStructDesc_elementClass(static_cast<ftiVArrayStructDesc *>(desc));
}

/* ---- Member tags ------------------------------------------------------------------------ */

void ftiSetMemberBoolean(void *classHandle, int position) {
    setTag(classHandle, position, kBoolean);
}
void stglueSetMemberBoolean(void *classHandle, int position, void *ctx) {
    // With a refused context the member's name stays as it was, and no result tells the caller.
    if (!fvstEnterChecked(ctx)) return;
    setTag(classHandle, position, kBoolean);
}
void ftiSetMemberChar(void *classHandle, int position) { setTag(classHandle, position, kChar); }
void stglueSetMemberChar(void *classHandle, int position, void *ctx) {
    if (!fvstEnterChecked(ctx)) return;
    setTag(classHandle, position, kChar);
}
int ftiIsMemberBoolean(void *classHandle, int position) {
    return isTagged(classHandle, position, kBoolean);
}
int stglueIsMemberBoolean(void *classHandle, int position, void *ctx) {
    // A refused context answers 0, the same as a member without the tag.
    if (!fvstEnterChecked(ctx)) return 0;
    return isTagged(classHandle, position, kBoolean);
}
int ftiIsMemberChar(void *classHandle, int position) {
    return isTagged(classHandle, position, kChar);
}
int stglueIsMemberChar(void *classHandle, int position, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return isTagged(classHandle, position, kChar);
}

/* ---- Integer arrays --------------------------------------------------------------------- */

void *stglueInitIntVArray(void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    // The array is made with new and belongs to the caller, unlike the one fti_initIntVArray
    // builds in storage the caller already has.
    return new fpiVArray<unsigned>();
}

void fti_initIntVArray(void *array) {
    if (array == nullptr) return;
    // Constructs an empty array in the caller's record, which must have the size stglueRecordSize
    // gives for fvstRecordIntVArray. Running it on a record in use would overwrite the array there
    // without ending it.
    new (array) fpiVArray<unsigned>();
}

unsigned fti_fetchIntVArray(void *array, unsigned index) {
    if (!checkNull(array)) return 0;
    // The index goes to the array's own operator as it stands, so keeping it in range is the
    // caller's task. An element may itself be 0, the answer for a null array.
    return (*static_cast<fpiVArray<unsigned> *>(array))[index];
}

/* ---- Handle utilities ------------------------------------------------------------------- */

void fvSetId(void *objectRef, void *memberDesc, void *id) {
    void *address = memberStorage(static_cast<ftiObjectRef *>(objectRef),
                                  static_cast<ftiMemberDesc *>(memberDesc), id);
    if (address == nullptr) return;
    const fvId *source = static_cast<const fvId *>(id);
    // The identifier is laid out as four 16-bit words in this fixed order, eight bytes in all,
    // whatever the layout of fvId. The member must have room for them; memcpy puts no alignment
    // demand on its address.
    const uint16_t words[4] = {source->db, source->oc, source->page, source->slot};
    memcpy(address, words, sizeof words);
}

const char *fvHandleString(void *handle) {
    if (!checkNull(handle)) return "";
    const char *text = static_cast<fpiHandle<fvObj> *>(handle)->sprint();
    // A null handle and a handle without text both give "", so the result can be read untested.
    // The text is passed on uncopied and is not the caller's to free.
    return text != nullptr ? text : "";
}

int fvciIsHandleExist(unsigned fd, const char *name) {
    // Each call writes two lines to the standard error stream, this one before the query and one
    // with its result. A null name is replaced for printing only, since %s may not be given null;
    // fciIsDBExist receives the name unchanged.
    fprintf(stderr, "isHandleExist(%d, %s)\n", int(fd), name != nullptr ? name : "(null)");
    const int result = fciIsDBExist(fd, name);
    fprintf(stderr, "result is %d\n", result);
    return result;
}

}  // extern "C"
