/*
 * fasev_proposal: proposed properties, base classes and classes (see
 * fasev_proposal.h).
 */
#include "fasev_proposal.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "fasev_module.h"
#include "fasev_session.h"
#include "sutil.h"

namespace fvas {

namespace {

/* The persistence flag's values: decided false or true, not decided, and
 * being decided (a proposed base chain that leads back to a class whose
 * decision is under way). */
const unsigned char asFlagUndecided = 0xFF, asFlagDeciding = 0xFE;

/* The names of the kernel's persistent root classes, persistence-capable
 * even when the stored schema does not list them. */
const char *const rootClassNames[] = {"fvObj", "fvContObj", "fvDBObj", "fvFDObj", "fvGeneObj"};

/* Answers of 0 given because a decision was under way further up the
 * chain (a cycle of proposed bases). A decision that rests on one is not
 * kept, so that the answer does not depend on which class was asked first. */
thread_local unsigned long provisionalAnswers = 0;

// The comparison is exact and case-sensitive, so "fvObj" matches and "fvobj" does not. name must
// not be null because it goes straight into strcmp. Proposed_Base_Class::persistent_capable() asks
// this only after the stored schema has failed to supply the class.
bool isRootClassName(const char *name) {
    for (const char *root : rootClassNames)
        if (strcmp(root, name) == 0) return true;
    return false;
}

// The abort() after the error report keeps the [[noreturn]] promise even if ferravantis_error()
// comes back. make() and copyName() rely on that: neither has a path for going on with a null
// pointer.
[[noreturn]] void allocFailed(const char *where, size_t bytes) {
    NewFail(where, static_cast<unsigned>(bytes)).ferravantis_error();
    abort();
}

// The nothrow form of new turns a lack of memory into a null pointer, which is then reported under
// the caller's name in where. An exception raised by T's own constructor is not caught here and
// passes on to the caller, with the storage already released by the language.
template <class T, class... A> T *make(const char *where, A &&...args) {
    T *p = new (std::nothrow) T(static_cast<A &&>(args)...);
    if (p == nullptr) allocFailed(where, sizeof(T));
    return p;
}

// The result is an array the caller owns and must release with delete[]. A null name gives a null
// copy, which is how "no previous name" is stored. The length counts the terminator, so "abc"
// allocates and copies 4 bytes.
char *copyName(const char *name, const char *where) {
    if (name == nullptr) return nullptr;
    const size_t n = strlen(name) + 1;
    char *copy = new (std::nothrow) char[n];
    if (copy == nullptr) allocFailed(where, n);
    memcpy(copy, name, n);
    return copy;
}

}  // namespace

/* ---- Errors that name proposals -------------------------------------------------------- */

AddProposedPropertyErrorHi::AddProposedPropertyErrorHi(Proposed_Property *property,
                                                       Proposed_Class *cls, unsigned position)
    : asException(asErrAddProposedPropertyHi,
                  "libas: Cannot add proposed attribute %s::%s at position %u; it only has %u "
                  "attributes",
                  cls->name(), property->name(), position, cls->number_of_attribute_positions()),
      _property(property), _class(cls), _position(position) {}

// The message prints the last base class position as the count less one. That cannot wrap below
// zero, because attachProposedAttribute() and move_property() raise this error only when position
// is below the base count, which means there is at least one base class. With 2 base classes,
// position 1 is refused and the text says positions 0 through 1.
AddProposedPropertyErrorLo::AddProposedPropertyErrorLo(Proposed_Property *property,
                                                       Proposed_Class *cls, unsigned position)
    : asException(asErrAddProposedPropertyLo,
                  "libas: Cannot add proposed attribute %s::%s at position %u; positions 0 "
                  "through %u are base classes",
                  cls->name(), property->name(), position, cls->number_of_base_classes() - 1),
      _property(property), _class(cls), _position(position) {}

// The count is read from derived while the message is built, before the refused entry is added.
// With 2 base classes and number 3 the text therefore says that the class only has 2. The error
// also keeps plain pointers to both proposals, so they have to outlive it; add_base_class()
// retires the refused entry for that reason.
AddProposedBaseClassError::AddProposedBaseClassError(Proposed_Base_Class *base,
                                                     Proposed_Class *derived, unsigned number)
    : asException(asErrAddProposedBaseClass,
                  "libas: Cannot add %s as base class number %u of %s; it only has %u base "
                  "classes",
                  base->name(), number, derived->name(), derived->number_of_base_classes()),
      _base(base), _derived(derived), _number(number) {}

// Only the address of value is kept, not its contents, so the caller has to pass something that
// lives longer than the throw. checkDefaultAllowed() does so with a thread-local copy.
DefaultValueForUnevolvedClass::DefaultValueForUnevolvedClass(const char *member,
                                                             Proposed_Class *cls,
                                                             Numeric_Value &value)
    : asException(asErrDefaultValueForUnevolvedClass,
                  "libas: Class %s is unevolved; illegal to supply default value for member %s",
                  cls->name(), member),
      _member(member), _class(cls), _value(&value) {}

// Exactly one of _class and _proposed is set, depending on which constructor ran: this one is for
// a stored class. A handler has to test for null before using either pointer.
InheritsFromSelfError::InheritsFromSelfError(d_Class *cls)
    : asException(asErrInheritsFromSelf, "libas: Class %s inherits from itself", cls->name()),
      _class(cls), _proposed(nullptr) {}

// This is the counterpart for a class that is still a proposal, raised by add_base_class() when
// the base has the name of the class itself.
InheritsFromSelfError::InheritsFromSelfError(Proposed_Class *proposed)
    : asException(asErrInheritsFromSelf, "libas: Class %s inherits from itself", proposed->name()),
      _class(nullptr), _proposed(proposed) {}

/* ---- Proposed_Property ------------------------------------------------------------------ */

Proposed_Property::Proposed_Property(const char *name, unsigned arraySize, d_Access_Kind access,
                                     unsigned memberKind)
    : d_Meta_Object(nullptr, name, nullptr), _memberKind(memberKind), _access(access),
      _arraySize(arraySize == 0 ? 1 : arraySize), _classP(nullptr), _previousName(nullptr) {}

// The destructor does not take the property out of its class. A listed property must therefore not
// be deleted directly, since the class would keep the pointer and delete it again;
// delete_property() unlinks it and leaves the deletion to ~Proposed_Class().
Proposed_Property::~Proposed_Property() { delete[] _previousName; }

// One shared object stands for "no such property", so the look-ups can return a reference in every
// case. Callers recognise it by its conversion to 0, not by its null name. It is shared by the
// whole process and must not be changed or attached to a class.
Proposed_Property &Proposed_Property::nullProperty() {
    static Proposed_Property null(nullptr, 1, d_PUBLIC, 0);
    return null;
}

// The identity test comes first so that the shared null property reads as 0 whatever the base
// class would answer for it. This is what lets callers test a look-up result with
// static_cast<unsigned>.
Proposed_Property::operator unsigned int() const {
    if (this == &nullProperty()) return 0;
    return d_Meta_Object::operator unsigned int();
}

int Proposed_Property::change_access(d_Access_Kind access) {
    _access = access;
    return 1;
}

// The old name has to be saved before set_name() replaces it. Only one step back is remembered:
// renaming a to b and then b to c leaves b as the previous name, and a can no longer be found by
// resolvePropertyByPreviousName().
int Proposed_Property::rename(const char *name) {
    set_previousName(this->name());
    set_name(name);
    return 1;
}

// The copy is made before the old string is released, so the call also works when name points at
// the present _previousName. Passing null clears the previous name.
void Proposed_Property::set_previousName(const char *name) {
    char *copy = copyName(name, "Proposed_Property::set_previousName()");
    delete[] _previousName;
    _previousName = copy;
}

// Base classes and properties share one numbering, with the base classes first. In a class with 2
// base classes, the first property is at position 2 and the third at 4. The number is counted from
// the list on each call, so it follows every insertion, move and deletion. A property that is not
// attached to a class gives -1.
int Proposed_Property::position() const {
    if (_classP == nullptr) return -1;
    int index = 0;
    for (const auto &e : _classP->attributes()) {
        // Entries are matched by address and not by name, so two properties with equal names still
        // report their own positions.
        if (e.elementP() == this)
            return static_cast<int>(_classP->number_of_base_classes()) + index;
        ++index;
    }
    return -1;
}

// Only varrays count as collections here. A fixed array size above 1 or a to-many relationship
// still reports fdbps_PLAIN, and the element type of a varray comes separately from fdbps_type().
fdbps_collection_kind Proposed_Property::collectionKind() const {
    return is_varray_type() ? fdbps_VARRAY_COLLECTION : fdbps_PLAIN;
}

// The kind test before each static_cast is what makes the cast valid, so a new kind of property
// needs its own test here. Null means that no other class is involved, which covers basic
// attributes and also varrays of basic elements, whose _className is null.
const char *Proposed_Property::otherClassName() const {
    if (is_relationship_type())
        return static_cast<const Proposed_Relationship *>(this)->related_class_name();
    if (is_ref_type())
        return static_cast<const Proposed_Ref_Attribute *>(this)->referenced_class_name();
    if (is_embedded_class_type())
        return static_cast<const Proposed_Embedded_Class_Attribute *>(this)->embedded_class_name();
    if (is_varray_type())
        return static_cast<const Proposed_VArray_Attribute *>(this)->_className.c_str();
    return nullptr;
}

const void *Proposed_Property::defaultValueAddress() const {
    if (!is_basic_type()) return nullptr;
    return static_cast<const Proposed_Basic_Attribute *>(this)->default_value().address();
}

// Plain characters and 8-bit signed integers share one kernel type, so the mapping cannot be
// reversed for fdbps_INT8. A type that is not listed does not produce a return value but raises an
// error that carries the whole description of the attribute. If the attribute is not attached yet,
// position() is -1 and the error holds that value converted to unsigned.
fdbps_type_kind Proposed_Property::mapBaseType(fvBaseType type) const {
    switch (type) {
    case fvbChar:
    case fvbInt8: return fdbps_INT8;
    case fvbUInt8: return fdbps_UINT8;
    case fvbInt16: return fdbps_INT16;
    case fvbUInt16: return fdbps_UINT16;
    case fvbInt32: return fdbps_INT32;
    case fvbUInt32: return fdbps_UINT32;
    case fvbInt64: return fdbps_INT64;
    case fvbUInt64: return fdbps_UINT64;
    case fvbFloat32: return fdbps_FLOAT32;
    case fvbFloat64: return fdbps_FLOAT64;
    case fvbPointer: return fdbps_POINTER;
    default: break;
    }
    // Every type refused here has no kernel base type: the word is that of
    // kernel type 0.
    ProposedBasicAttributeTypeError(suBaseTypeString(asSession::toFtiBase(type)), type, _classP,
                                    static_cast<unsigned>(position()), _access, name(), _arraySize)
        .signal();
}

// For a varray the answer describes the elements, while collectionKind() tells that there is a
// collection at all. Relationships match none of the tests and give 0, so a caller has to
// recognise them before using the result as a storage type. An unsupported basic type raises the
// error from mapBaseType().
fdbps_type_kind Proposed_Property::fdbps_type() const {
    if (is_basic_type())
        return mapBaseType(static_cast<const Proposed_Basic_Attribute *>(this)->base_type());
    if (is_ref_type())
        return static_cast<const Proposed_Ref_Attribute *>(this)->is_short() ? fdbps_SHORT_REF
                                                                             : fdbps_REF;
    if (is_varray_type()) {
        const auto *v = static_cast<const Proposed_VArray_Attribute *>(this);
        // A nonzero element type is set only by the constructor for basic elements, so it settles
        // the case before the reference kinds are looked at. The other two constructors store 0
        // here.
        if (v->_elementType != 0) return mapBaseType(v->_elementType);
        if (v->_elementKind == d_Ref_Type_t) return fdbps_REF;
        if (v->_elementKind == Short_Ref_Type_t) return fdbps_SHORT_REF;
        // Basic elements of base type 0 land here too, as embedded ones.
        return fdbps_EMBEDDED;
    }
    if (is_embedded_class_type()) return fdbps_EMBEDDED;
    return 0;
}

int Proposed_Attribute::change_array_size(unsigned size) {
    set_arraySize(size);
    return 1;
}

/* ---- Proposed_Basic_Attribute -------------------------------------------------------------- */

Proposed_Basic_Attribute::Proposed_Basic_Attribute(const char *name, fvIntegerType type,
                                                   d_Access_Kind access, unsigned arraySize)
    : Proposed_Attribute(name, arraySize, access, asProposedBasic), _baseType(type) {}

// The unnamed fvUINT64_t argument serves only to select this overload. Its value is ignored and
// the base type is fixed as fvbUInt64; the fvPTR_t overloads work in the same way.
Proposed_Basic_Attribute::Proposed_Basic_Attribute(const char *name, fvUINT64_t,
                                                   d_Access_Kind access, unsigned arraySize)
    : Proposed_Attribute(name, arraySize, access, asProposedBasic), _baseType(fvbUInt64) {}

Proposed_Basic_Attribute::Proposed_Basic_Attribute(const char *name, fvPTR_t, d_Access_Kind access,
                                                   unsigned arraySize)
    : Proposed_Attribute(name, arraySize, access, asProposedBasic), _baseType(fvbPointer) {}

Proposed_Basic_Attribute::Proposed_Basic_Attribute(const char *name, fvFloatType type,
                                                   d_Access_Kind access, unsigned arraySize)
    : Proposed_Attribute(name, arraySize, access, asProposedBasic), _baseType(type) {}

// The default value is built together with the attribute's own base type, so both start out
// agreeing. The overloads without a value leave _default as its default constructor makes it.
// Whether a default is permitted at all is not checked here but in
// Proposed_Class::checkDefaultAllowed().
Proposed_Basic_Attribute::Proposed_Basic_Attribute(const char *name, fvIntegerType type,
                                                   d_Access_Kind access, unsigned arraySize,
                                                   long long value)
    : Proposed_Attribute(name, arraySize, access, asProposedBasic), _baseType(type),
      _default(value, fvBaseType(type)) {}

Proposed_Basic_Attribute::Proposed_Basic_Attribute(const char *name, fvUINT64_t,
                                                   d_Access_Kind access, unsigned arraySize,
                                                   unsigned long long value)
    : Proposed_Attribute(name, arraySize, access, asProposedBasic), _baseType(fvbUInt64),
      _default(value, fvbUInt64) {}

// The address of the parameter is handed over, not the pointer stored in it. Numeric_Value is thus
// told where a value of type fvbPointer lies, as add_basic_attribute() also does for its own
// check.
Proposed_Basic_Attribute::Proposed_Basic_Attribute(const char *name, fvPTR_t, d_Access_Kind access,
                                                   unsigned arraySize, void *value)
    : Proposed_Attribute(name, arraySize, access, asProposedBasic), _baseType(fvbPointer),
      _default(static_cast<void *>(&value), fvbPointer) {}

Proposed_Basic_Attribute::Proposed_Basic_Attribute(const char *name, fvFloatType type,
                                                   d_Access_Kind access, unsigned arraySize,
                                                   double value)
    : Proposed_Attribute(name, arraySize, access, asProposedBasic), _baseType(type),
      _default(value, fvBaseType(type)) {}

// Only the type changes. A default value given at construction is left as it was, in the form made
// for the earlier type.
int Proposed_Basic_Attribute::change_base_type(fvBaseType type) {
    _baseType = type;
    return 1;
}

/* ---- Embedded and reference members -------------------------------------------------------- */

Proposed_Embedded_Class_Attribute::Proposed_Embedded_Class_Attribute(const char *name,
                                                                     const char *className,
                                                                     d_Access_Kind access,
                                                                     unsigned arraySize)
    : Proposed_Attribute(name, arraySize, access, asProposedEmbedded), _className(className) {}

int Proposed_Embedded_Class_Attribute::change_embedded_class(const char *className) {
    set_embClassName(className);
    return 1;
}

Proposed_Ref_Attribute::Proposed_Ref_Attribute(const char *name, d_Access_Kind access,
                                               unsigned arraySize, const char *className,
                                               fvAsType kind)
    : Proposed_Attribute(name, arraySize, access, asProposedRef), _className(className),
      _kind(kind) {}

int Proposed_Ref_Attribute::change_referenced_class(const char *className) {
    set_referencedClassName(className);
    return 1;
}

// Only the exact value 1 selects a short reference. Any other value, 2 for example, selects an
// ordinary one, so callers must pass 0 or 1 and not just something nonzero. The array,
// add_ref_attribute() and add_varray_attribute() use the same test.
int Proposed_Ref_Attribute::change_short(unsigned char isShort) {
    _kind = isShort == 1 ? Short_Ref_Type_t : d_Ref_Type_t;
    return 1;
}

/* ---- Proposed_VArray_Attribute ------------------------------------------------------------- */

Proposed_VArray_Attribute::Proposed_VArray_Attribute(const char *name, fvBaseType type,
                                                     d_Access_Kind access, unsigned arraySize)
    : Proposed_Collection_Attribute(name, arraySize, access, asProposedVArrayBasic),
      _elementType(type), _className(nullptr), _elementKind(fvAsNoType) {}

// className must not be null. With no element kind set, the name is the only thing that tells
// embedded elements from basic ones, as is_varray_basic_type() shows.
Proposed_VArray_Attribute::Proposed_VArray_Attribute(const char *name, const char *className,
                                                     d_Access_Kind access, unsigned arraySize)
    : Proposed_Collection_Attribute(name, arraySize, access, asProposedVArrayEmbedded),
      _elementType(fvBaseType(0)), _className(className), _elementKind(fvAsNoType) {}

Proposed_VArray_Attribute::Proposed_VArray_Attribute(const char *name, fvAsType kind,
                                                     const char *className, d_Access_Kind access,
                                                     unsigned arraySize)
    : Proposed_Collection_Attribute(name, arraySize, access, asProposedVArrayRef),
      _elementType(fvBaseType(0)), _className(className), _elementKind(kind) {
    // The kind is checked because is_varray_ref_type() accepts anything other than fvAsNoType as a
    // reference. Raising the error inside the constructor means that no attribute with another
    // kind comes into being.
    if (kind != d_Ref_Type_t && kind != Short_Ref_Type_t)
        BadProposedVArrayElementType(name, kind, className, access, arraySize).signal();
}

// The three is_varray tests look at the element kind and then at the class name, never at
// _elementType. They exclude each other and exactly one holds: a kind means references, a name
// without a kind means embedded objects, and neither means basic elements.
bool Proposed_VArray_Attribute::is_varray_basic_type() const {
    return _elementKind == fvAsNoType && _className.c_str() == nullptr;
}

bool Proposed_VArray_Attribute::is_varray_embedded_class_type() const {
    return _elementKind == fvAsNoType && _className.c_str() != nullptr;
}

bool Proposed_VArray_Attribute::is_varray_ref_type() const { return _elementKind != fvAsNoType; }

// The answer is 0 when the elements are not basic, so a caller can tell the cases apart without
// asking is_varray_basic_type() first. The two name getters below return null in the same way.
fvBaseType Proposed_VArray_Attribute::element_base_type() const {
    return is_varray_basic_type() ? _elementType : fvBaseType(0);
}

const char *Proposed_VArray_Attribute::element_embedded_class_name() const {
    return is_varray_embedded_class_type() ? _className.c_str() : nullptr;
}

const char *Proposed_VArray_Attribute::element_referenced_class_name() const {
    return is_varray_ref_type() ? _className.c_str() : nullptr;
}

// The change functions for elements stay within one category: a varray of references cannot be
// turned into one of basic elements. A call for the wrong category returns 0 and changes nothing.
int Proposed_VArray_Attribute::change_element_base_type(fvBaseType type) {
    if (!is_varray_basic_type()) return 0;
    _elementType = type;
    return 1;
}

int Proposed_VArray_Attribute::change_element_short(unsigned char isShort) {
    if (!is_varray_ref_type()) return 0;
    _elementKind = isShort == 1 ? Short_Ref_Type_t : d_Ref_Type_t;
    return 1;
}

int Proposed_VArray_Attribute::change_element_referenced_class(const char *className) {
    if (!is_varray_ref_type()) return 0;
    _className = asKeptName(className);
    return 1;
}

// The new name must not be null, since a null name with no element kind is what marks basic
// elements. The reference variant has no such dependence, because there the element kind alone
// decides.
int Proposed_VArray_Attribute::change_element_embedded_class(const char *className) {
    if (!is_varray_embedded_class_type()) return 0;
    _className = asKeptName(className);
    return 1;
}

/* ---- Proposed_Relationship ----------------------------------------------------------------- */

Proposed_Relationship::Proposed_Relationship(d_Access_Kind access, const char *name,
                                             const char *relatedClassName, unsigned char isInline,
                                             unsigned char isShort, unsigned char toMany,
                                             unsigned char copyMode, unsigned char versioning,
                                             unsigned char propagation, const char *inverseName,
                                             unsigned char inverseIsToMany, unsigned assocNumber)
    : Proposed_Property(name, 1, access,
                        inverseName != nullptr ? asProposedBiAssoc : asProposedUniAssoc),
      _relatedClass(relatedClassName), _inline(isInline), _short(isShort), _toMany(toMany),
      _copyMode(copyMode), _versioning(versioning), _propagation(propagation),
      _inverse(inverseName), _previousInverse(nullptr), _inverseToMany(inverseIsToMany),
      _assocNumber(assocNumber) {}

int Proposed_Relationship::change_inline(unsigned char value) {
    _inline = value;
    return 1;
}

int Proposed_Relationship::change_short(unsigned char value) {
    _short = value;
    return 1;
}

int Proposed_Relationship::change_to_many(unsigned char value) {
    _toMany = value;
    return 1;
}

int Proposed_Relationship::change_copy_mode(unsigned char value) {
    _copyMode = value;
    return 1;
}

int Proposed_Relationship::change_versioning(unsigned char value) {
    _versioning = value;
    return 1;
}

int Proposed_Relationship::change_propagation(unsigned char value) {
    _propagation = value;
    return 1;
}

int Proposed_Relationship::change_related_class(const char *className) {
    set_otherClassName(className);
    return 1;
}

// A relationship that already has an inverse is refused with 0 and keeps all its values;
// change_inverse() is the call for giving it another one. The inverse name, its cardinality and
// the association number are set together because they describe the same pairing.
int Proposed_Relationship::change_to_bidirectional(const char *inverseName,
                                                   unsigned char inverseIsToMany,
                                                   unsigned assocNumber) {
    if (is_bidirectional()) return 0;
    _inverse = asKeptName(inverseName);
    _inverseToMany = inverseIsToMany;
    _assocNumber = assocNumber;
    return 1;
}

// All three values of the inverse side are reset together, so nothing of the old pairing is left
// behind. Unlike its counterpart, this returns 1 even if there was no inverse to remove. The
// removed name is not saved in _previousInverse.
int Proposed_Relationship::change_to_unidirectional() {
    _inverse = asKeptName(nullptr);
    _inverseToMany = 0;
    _assocNumber = 0;
    return 1;
}

// The current name has to move to _previousInverse before it is overwritten. Only the last step is
// kept: changing x to y and then to z leaves y as the previous inverse.
int Proposed_Relationship::change_inverse(const char *inverseName) {
    if (!is_bidirectional()) return 0;
    _previousInverse = _inverse;
    _inverse = asKeptName(inverseName);
    return 1;
}

/* ---- Proposed_Base_Class ------------------------------------------------------------------- */

Proposed_Base_Class::Proposed_Base_Class(const d_Class &cls, d_Access_Kind access)
    : d_Meta_Object(nullptr, cls.name(), nullptr), _access(access), _classP(nullptr),
      _persistent(asFlagUndecided), _previousName(nullptr) {}

Proposed_Base_Class::Proposed_Base_Class(const char *name, d_Access_Kind access,
                                         const char *previousName)
    : d_Meta_Object(nullptr, name, nullptr), _access(access), _classP(nullptr),
      _persistent(asFlagUndecided), _previousName(previousName) {}

// This shared entry is the "not found" answer of resolve_base_class() and converts to 0. Like the
// null property, it must not be attached or changed, since everyone who gets a failed look-up sees
// the same object.
Proposed_Base_Class &Proposed_Base_Class::nullBaseClass() {
    static Proposed_Base_Class null(nullptr, d_PUBLIC, nullptr);
    return null;
}

Proposed_Base_Class::operator unsigned int() const {
    if (this == &nullBaseClass()) return 0;
    return d_Meta_Object::operator unsigned int();
}

int Proposed_Base_Class::change_access(d_Access_Kind access) {
    _access = access;
    return 1;
}

// Base classes take the lowest positions, so the index in the list is already the position and no
// offset is added, unlike for properties. The result is -1 for an entry that is not attached.
int Proposed_Base_Class::position() const {
    if (_classP == nullptr) return -1;
    int index = 0;
    for (const auto &e : _classP->base_class_list()) {
        if (e.elementP() == this) return index;
        ++index;
    }
    return -1;
}

// The sources are asked in a fixed order: the stored schema, then the root class names, then the
// proposals. A stored class therefore wins over a proposal of the same name. A name found in none
// of them counts as not persistent. This call and Proposed_Class::persistent_capable() call each
// other, one step for each level of proposed inheritance.
unsigned char Proposed_Base_Class::persistent_capable() {
    // Coming back to an entry whose decision is still running means the chain is a cycle. The 0
    // given here is only a stopgap, and raising the counter tells the callers further up not to
    // keep a result built on it.
    if (_persistent == asFlagDeciding) {
        ++provisionalAnswers;
        return 0;
    }
    if (_persistent != asFlagUndecided) return _persistent;
    const d_Class &stored = d_Module::topLevel().resolve_class(name(), 0);
    if (static_cast<unsigned>(stored) != 0) {
        // Reducing the answer to 0 or 1 keeps it clear of 0xFE and 0xFF, which would otherwise be
        // read as one of the undecided states.
        _persistent = stored.persistent_capable() ? 1 : 0;
    } else if (isRootClassName(name())) {
        _persistent = 1;
    } else {
        // findProposal() gives a reference in every case, and a missing proposal shows itself by
        // converting to 0. The pointer is only a handle on an object that is not owned here.
        Proposed_Class *p = &d_Module::findProposal(name());
        if (static_cast<unsigned>(*p) == 0) {
            _persistent = 0;
        } else {
            // The counter is compared with its value before the call and not with zero, because it
            // is never reset and may still carry counts from earlier, finished decisions.
            const unsigned long before = provisionalAnswers;
            // The mark has to be in place before the proposal is asked, as the call may lead back
            // to this same entry.
            _persistent = asFlagDeciding;
            const unsigned char answer = p->persistent_capable();
            // A 1 is final even if a cycle was met, because one persistent base class is enough. A
            // 0 is kept only if the counter stood still. Take A based on B and B based on A, both
            // only proposed: asking A reaches A again, the counter goes from 0 to 1, and every
            // entry and class on the way returns 0 but goes back to undecided, so the next
            // question works it out afresh.
            _persistent = answer == 0 && provisionalAnswers != before ? asFlagUndecided : answer;
            return answer;
        }
    }
    return _persistent;
}

/* ---- Proposed_Class: life cycle -------------------------------------------------------------- */

Proposed_Class::Proposed_Class(const char *name, unsigned shapeNumber)
    : d_Meta_Object(nullptr, name, nullptr), _module(nullptr), _positions(0), _baseCount(0),
      _previousShape(nullptr), _currentShape(nullptr), _previousName(nullptr),
      _shapeNumber(shapeNumber), _persistent(asFlagUndecided), _activated(0), _addedVTable(0),
      _internal(0) {}

// The proposal starts from whatever class the module already has under this name, which becomes
// the previous shape. That pointer later decides whether default values are allowed. If nothing is
// found, or the name belongs to something other than a class, _previousShape stays null.
Proposed_Class::Proposed_Class(const char *name, const d_Module &module, unsigned shapeNumber)
    : Proposed_Class(name, shapeNumber) {
    _module = const_cast<d_Module *>(&module);
    _internal = 1;
    // Only a class can be a previous shape: the top-level module also
    // resolves the names of its named modules.
    const d_Meta_Object &found = module.resolve(name, 0);
    if (static_cast<unsigned>(found) != 0 && found.is_class())
        _previousShape = static_cast<const d_Class *>(&found);
}

// The stored class itself becomes the previous shape, without a search by name. Only its address
// is kept and the destructor does not delete it, so cls has to outlive the proposal's use of it.
Proposed_Class::Proposed_Class(const d_Class &cls, unsigned shapeNumber)
    : Proposed_Class(cls.name(), shapeNumber) {
    _module = cls.defined_in_module();
    _previousShape = &cls;
    _internal = 1;
}

Proposed_Class::Proposed_Class(NullTag) : Proposed_Class(nullptr, 0u) {}

// The class owns its listed entries and its retired ones. Each entry must be in exactly one of
// these lists, otherwise it would be deleted twice here; the delete functions therefore unlink an
// entry before they retire it, and a refused new entry goes only to the retired list. The module
// and the shapes are not owned.
Proposed_Class::~Proposed_Class() {
    for (auto &e : _bases) delete e.elementP();
    for (auto &e : _properties) delete e.elementP();
    for (Proposed_Base_Class *b : _retiredBases) delete b;
    for (Proposed_Property *p : _retiredProperties) delete p;
    delete[] _previousName;
}

// The tag selects a private way to build the one nameless proposal that stands for "no such
// class". Look-ups return it by reference and callers detect it through the conversion to 0.
Proposed_Class &Proposed_Class::nullProposal() {
    static Proposed_Class null{NullTag()};
    return null;
}

Proposed_Class::operator unsigned int() const {
    if (this == &nullProposal()) return 0;
    return d_Meta_Object::operator unsigned int();
}

// As for properties, the new copy exists before the old string goes, so name may point at the
// present previous name.
void Proposed_Class::set_previousName(const char *name) {
    char *copy = copyName(name, "Proposed_Class::set_previousName()");
    delete[] _previousName;
    _previousName = copy;
}

int Proposed_Class::rename(const char *name) {
    set_previousName(this->name());
    set_name(name);
    return 1;
}

/* ---- Attaching and detaching --------------------------------------------------------------- */

void Proposed_Class::attachProposedAttribute(Proposed_Property *property, int position) {
    // The value -1 means "at the end" and skips the range checks. Any other negative number
    // becomes a very large unsigned value below and is refused as too high.
    if (position == -1) {
        _properties.push_back(property);
    } else {
        const unsigned p = static_cast<unsigned>(position);
        if (p > _positions) AddProposedPropertyErrorHi(property, this, p).signal();
        // Positions below the base count belong to base classes. With 2 base classes and 3
        // properties, _positions is 5 and the allowed range is 2 through 5, where 5 appends. Both
        // checks come before the list is touched, so a refused property leaves the class
        // unchanged.
        if (p < _baseCount) AddProposedPropertyErrorLo(property, this, p).signal();
        auto at = _properties.begin();
        // The walk starts at the base count because the list holds properties only. With 2 base
        // classes, position 3 takes one step, and the new property goes in front of the one that
        // was second.
        for (unsigned i = _baseCount; i < p; ++i) ++at;
        _properties.insert(at, property);
    }
    // The link back to the class is set only once the entry is listed. position() needs both, and
    // a refused property keeps reporting -1.
    property->set_toClass(*this);
    ++_positions;
}

// Base class positions run from 0 to the present count, where the count itself appends and -1 does
// the same without a check. Each new base class moves every property up by one position, so
// property positions that a caller noted earlier no longer fit.
void Proposed_Class::attachProposedBaseClass(Proposed_Base_Class *base, int position) {
    if (position == -1) {
        _bases.push_back(base);
    } else {
        const unsigned p = static_cast<unsigned>(position);
        if (p > _baseCount) AddProposedBaseClassError(base, this, p).signal();
        auto at = _bases.begin();
        for (unsigned i = 0; i < p; ++i) ++at;
        _bases.insert(at, base);
    }
    base->set_toClass(*this);
    // Both counters go up, since _positions is the total of base classes and properties. The range
    // checks for properties depend on the two staying in step with the lists.
    ++_baseCount;
    ++_positions;
}

// The back link is cleared while the iterator is still valid, since erase() ends its use. The
// entry itself is not deleted: the caller has to have taken its pointer beforehand, and then
// either attaches it again or retires it.
void Proposed_Class::detachProperty(property_list::iterator at) {
    at->elementP()->clear_toClass();
    _properties.erase(at);
    --_positions;
}

// This is the reverse of attachProposedBaseClass(), so both counters drop and every property moves
// down by one position.
void Proposed_Class::detachBaseClass(base_list::iterator at) {
    at->elementP()->clear_toClass();
    _bases.erase(at);
    --_baseCount;
    --_positions;
}

// This takes over the new property in either outcome. On success the class lists it; on refusal it
// goes to the retired list and the exception travels on. The caller must not delete it in either
// case.
int Proposed_Class::attachNew(Proposed_Property *p, int position) {
    // A proposal that cannot be attached is kept (not listed) until the
    // class goes, so that the error naming it stays readable.
    try {
        attachProposedAttribute(p, position);
    } catch (...) {
        _retiredProperties.push_back(p);
        throw;
    }
    return 1;
}

// A default value only has meaning for objects that already exist in an earlier shape, so a class
// without a previous shape refuses it. The callers run this before they create the attribute, and
// a refusal then leaves nothing to unlink or retire.
void Proposed_Class::checkDefaultAllowed(const char *name, Numeric_Value &value) {
    if (_previousShape != nullptr) return;
    // The error keeps the value's address; a thread's last refused value
    // stays readable until its next refusal.
    static thread_local Numeric_Value refused;
    // The value passed in is a local variable of add_basic_attribute() and is gone once the
    // exception leaves that function, hence the copy. It is kept per thread so that refusals in
    // different threads do not overwrite each other.
    refused = value;
    DefaultValueForUnevolvedClass(name, this, refused).signal();
}

/* ---- Adding entries ------------------------------------------------------------------------ */

int Proposed_Class::add_basic_attribute(int position, d_Access_Kind access, const char *name,
                                        unsigned arraySize, fvNumberType type) {
    const char *where = "Proposed_Class::add_basic_attribute()";
    const fvBaseType t = type;
    Proposed_Basic_Attribute *p;
    // The general number type is split up here because the attribute has separate constructors for
    // floating point, unsigned 64-bit and the rest. No default value is involved, so this form
    // also works for a class without a previous shape.
    if (t == fvbFloat32 || t == fvbFloat64)
        p = make<Proposed_Basic_Attribute>(where, name, fvFloatType(t), access, arraySize);
    else if (t == fvbUInt64)
        p = make<Proposed_Basic_Attribute>(where, name, fvUINT64_t(), access, arraySize);
    else p = make<Proposed_Basic_Attribute>(where, name, fvIntegerType(t), access, arraySize);
    return attachNew(p, position);
}

int Proposed_Class::add_basic_attribute(int position, d_Access_Kind access, const char *name,
                                        unsigned arraySize, fvIntegerType type, long long value) {
    Numeric_Value v(value, fvBaseType(type));
    checkDefaultAllowed(name, v);
    return attachNew(make<Proposed_Basic_Attribute>("Proposed_Class::add_basic_attribute()", name,
                                                    type, access, arraySize, value),
                     position);
}

int Proposed_Class::add_basic_attribute(int position, d_Access_Kind access, const char *name,
                                        unsigned arraySize, fvUINT64_t type,
                                        unsigned long long value) {
    Numeric_Value v(value, fvbUInt64);
    checkDefaultAllowed(name, v);
    return attachNew(make<Proposed_Basic_Attribute>("Proposed_Class::add_basic_attribute()", name,
                                                    type, access, arraySize, value),
                     position);
}

int Proposed_Class::add_basic_attribute(int position, d_Access_Kind access, const char *name,
                                        unsigned arraySize, fvPTR_t type, void *value) {
    Numeric_Value v(static_cast<void *>(&value), fvbPointer);
    checkDefaultAllowed(name, v);
    return attachNew(make<Proposed_Basic_Attribute>("Proposed_Class::add_basic_attribute()", name,
                                                    type, access, arraySize, value),
                     position);
}

int Proposed_Class::add_basic_attribute(int position, d_Access_Kind access, const char *name,
                                        unsigned arraySize, fvFloatType type, double value) {
    Numeric_Value v(value, fvBaseType(type));
    checkDefaultAllowed(name, v);
    return attachNew(make<Proposed_Basic_Attribute>("Proposed_Class::add_basic_attribute()", name,
                                                    type, access, arraySize, value),
                     position);
}

int Proposed_Class::add_embedded_class_attribute(int position, d_Access_Kind access,
                                                 const char *name, unsigned arraySize,
                                                 const char *className) {
    return attachNew(
        make<Proposed_Embedded_Class_Attribute>("Proposed_Class::add_embedded_class_attribute()",
                                                name, className, access, arraySize),
        position);
}

// The null inverse name is what makes the new property a unidirectional one: the constructor picks
// the member kind from it. The inverse cardinality and association number are 0, the same values
// change_to_unidirectional() leaves.
int Proposed_Class::add_unidirectional_relationship(int position, d_Access_Kind access,
                                                    const char *name, const char *relatedClassName,
                                                    unsigned char isInline, unsigned char isShort,
                                                    unsigned char toMany, unsigned char copyMode,
                                                    unsigned char versioning,
                                                    unsigned char propagation) {
    return attachNew(
        make<Proposed_Relationship>("Proposed_Class::add_unidirectional_relationship()", access,
                                    name, relatedClassName, isInline, isShort, toMany, copyMode,
                                    versioning, propagation, static_cast<const char *>(nullptr),
                                    static_cast<unsigned char>(0), 0u),
        position);
}

// inverseName has to be given. The constructor chooses the bidirectional member kind only for a
// name that is not null.
int Proposed_Class::add_bidirectional_relationship(
    int position, d_Access_Kind access, const char *name, const char *relatedClassName,
    unsigned char isInline, unsigned char isShort, unsigned char toMany, unsigned char copyMode,
    unsigned char versioning, unsigned char propagation, const char *inverseName,
    unsigned char inverseIsToMany, unsigned assocNumber) {
    return attachNew(make<Proposed_Relationship>("Proposed_Class::add_bidirectional_relationship()",
                                                 access, name, relatedClassName, isInline, isShort,
                                                 toMany, copyMode, versioning, propagation,
                                                 inverseName, inverseIsToMany, assocNumber),
                     position);
}

int Proposed_Class::add_ref_attribute(int position, d_Access_Kind access, const char *name,
                                      unsigned arraySize, const char *className,
                                      unsigned char isShort) {
    return attachNew(make<Proposed_Ref_Attribute>("Proposed_Class::add_ref_attribute()", name,
                                                  access, arraySize, className,
                                                  isShort == 1 ? Short_Ref_Type_t : d_Ref_Type_t),
                     position);
}

int Proposed_Class::add_varray_attribute(int position, d_Access_Kind access, const char *name,
                                         unsigned arraySize, fvNumberType elementType) {
    return attachNew(make<Proposed_VArray_Attribute>("Proposed_Class::add_varray_attribute()", name,
                                                     fvBaseType(elementType), access, arraySize),
                     position);
}

int Proposed_Class::add_varray_attribute(int position, d_Access_Kind access, const char *name,
                                         unsigned arraySize, const char *elementClassName) {
    return attachNew(make<Proposed_VArray_Attribute>("Proposed_Class::add_varray_attribute()", name,
                                                     elementClassName, access, arraySize),
                     position);
}

int Proposed_Class::add_varray_attribute(int position, d_Access_Kind access, const char *name,
                                         unsigned arraySize, unsigned char isShort,
                                         const char *referencedClassName) {
    return attachNew(make<Proposed_VArray_Attribute>("Proposed_Class::add_varray_attribute()", name,
                                                     isShort == 1 ? Short_Ref_Type_t : d_Ref_Type_t,
                                                     referencedClassName, access, arraySize),
                     position);
}

// Only direct inheritance from the class itself is caught, by comparing names. Longer cycles, such
// as A based on B and B based on A, are accepted here, and persistent_capable() has to cope with
// them. The null test must come first because strcmp needs a real string.
int Proposed_Class::add_base_class(int position, d_Access_Kind access, const char *name) {
    if (name == nullptr) UnnamedObjectError("Proposed_Class::add_base_class").signal();
    if (strcmp(name, this->name()) == 0) InheritsFromSelfError(this).signal();
    Proposed_Base_Class *b = make<Proposed_Base_Class>("Proposed_Class::add_base_class()", name,
                                                       access, static_cast<const char *>(nullptr));
    try {
        attachProposedBaseClass(b, position);
    } catch (...) {
        // Ownership passes to the class even on refusal, because the exception carries a pointer
        // to this entry and its message was made for a caller who may still look at it.
        _retiredBases.push_back(b);
        throw;
    }
    return 1;
}

// An existing property is translated into the matching add call, chosen by its type. The result is
// 0, with nothing added, if the type is absent, of no known sort, or lacks the class it refers to.
// A default value is not carried over, so copying works for classes without a previous shape too.
// Range errors from the add calls pass through.
int Proposed_Class::add_property(int position, d_Access_Kind access, const d_Property &property) {
    const d_Type *type = property.type_of();
    if (type == nullptr) return 0;
    const auto *attribute = dynamic_cast<const d_Attribute *>(&property);
    // A property that is not an attribute, such as a relationship, has no array size of its own
    // and counts as a single element.
    const unsigned arraySize = attribute != nullptr ? attribute->array_size() : 1;
    const char *name = property.name();
    if (type->is_basic_type())
        return add_basic_attribute(position, access, name, arraySize,
                                   fvNumberType(
                                       static_cast<const Basic_Type *>(type)->base_type()));
    if (type->is_class()) {
        // A base class shows up among the properties as an attribute of class type, so this has to
        // be tested before the embedded case. Its position is then judged against the base
        // classes: with 2 of them, position 3 is refused, though it could be in range for an
        // embedded attribute.
        if (attribute != nullptr && attribute->is_base_class())
            return add_base_class(position, access, name);
        return add_embedded_class_attribute(position, access, name, arraySize, type->name());
    }
    if (type->is_relationship_type()) {
        auto *rel = const_cast<d_Relationship *>(dynamic_cast<const d_Relationship *>(&property));
        const d_Class *other = static_cast<const Relationship_Type *>(type)->other_class();
        // The type and the property object are checked separately: rel is null if the object is
        // not a d_Relationship although its type says so, and other is null if the type names no
        // class. Either one ends the call before anything is added.
        if (rel == nullptr || other == nullptr) return 0;
        if (type->is_unidirectional_relationship_type())
            return add_unidirectional_relationship(position, access, name, other->name(),
                                                   rel->is_inline(), rel->is_short(),
                                                   rel->is_to_many(), rel->copy_mode(),
                                                   rel->versioning(), rel->propagation());
        if (type->is_bidirectional_relationship_type()) {
            d_Relationship *inverse = rel->inverse();
            return add_bidirectional_relationship(position, access, name, other->name(),
                                                  rel->is_inline(), rel->is_short(),
                                                  rel->is_to_many(), rel->copy_mode(),
                                                  rel->versioning(), rel->propagation(),
                                                  inverse->name(), inverse->is_to_many(),
                                                  rel->encoded_assoc_number());
        }
        return 0;
    }
    if (type->is_ref_type()) {
        const auto *ref = static_cast<const d_Ref_Type *>(type);
        const d_Type *target = ref->referenced_type();
        if (target == nullptr) return 0;
        return add_ref_attribute(position, access, name, arraySize, target->name(),
                                 ref->is_short());
    }
    if (type->is_varray_basic_type())
        return add_varray_attribute(
            position, access, name, arraySize,
            fvNumberType(static_cast<const VArray_Basic_Type *>(type)->element_base_type()));
    if (type->is_varray_embedded_class_type()) {
        const d_Class *element = static_cast<const VArray_Embedded_Class_Type *>(type)
                                     ->element_class_type();
        if (element == nullptr) return 0;
        return add_varray_attribute(position, access, name, arraySize, element->name());
    }
    if (type->is_varray_ref_type()) {
        const d_Ref_Type *ref = static_cast<const VArray_Ref_Type *>(type)->element_ref_type();
        if (ref == nullptr || ref->referenced_type() == nullptr) return 0;
        return add_varray_attribute(position, access, name, arraySize, ref->is_short(),
                                    ref->referenced_type()->name());
    }
    return 0;
}

/* ---- Look-ups and changes ------------------------------------------------------------------ */

Proposed_Property &Proposed_Class::resolve_property(const char *name) const {
    if (name != nullptr)
        for (const auto &e : _properties)
            if (strcmp(e->name(), name) == 0) return *e.elementP();
    return Proposed_Property::nullProperty();
}

Proposed_Property &Proposed_Class::resolvePropertyByPreviousName(const char *name) const {
    if (name != nullptr)
        for (const auto &e : _properties)
            if (e->previous_name() != nullptr && strcmp(e->previous_name(), name) == 0)
                return *e.elementP();
    return Proposed_Property::nullProperty();
}

// The first match in list order wins. Entries that were deleted or refused sit in the retired list
// and are not found. As with the property look-ups, a null name gives the null object and not an
// error.
Proposed_Base_Class &Proposed_Class::resolve_base_class(const char *name) const {
    if (name != nullptr)
        for (const auto &e : _bases)
            if (strcmp(e->name(), name) == 0) return *e.elementP();
    return Proposed_Base_Class::nullBaseClass();
}

int Proposed_Class::change_base_class(const char *oldName, const char *newName) {
    if (oldName == nullptr || newName == nullptr)
        UnnamedObjectError("Proposed_Class::change_base_class").signal();
    Proposed_Base_Class &old = resolve_base_class(oldName);
    if (static_cast<unsigned>(old) == 0) return 0;
    attachProposedBaseClass(make<Proposed_Base_Class>("Proposed_Class::change_base_class()",
                                                      newName, old.access_kind(), oldName),
                            -1);
    return 1;
}

// The position is the one the property will have after the move, counted with the property itself
// already taken out. With 1 base class and properties a, b, c at 1, 2, 3, moving a to 3 gives b,
// c, a. Position 4 would be refused, as the total without a is 3.
int Proposed_Class::move_property(const char *name, unsigned position) {
    if (name == nullptr) return 0;
    auto at = _properties.begin();
    while (at != _properties.end() && strcmp((*at)->name(), name) != 0) ++at;
    if (at == _properties.end()) return 0;
    Proposed_Property *p = at->elementP();
    // The property is listed, so position() cannot be -1 and the conversion to unsigned keeps its
    // value. Leaving early avoids taking the entry out only to put it back.
    if (static_cast<unsigned>(p->position()) == position) return 1;
    // Checked against the counts without the entry before anything moves,
    // so that a refused move leaves the entry where it was.
    if (position > _positions - 1) AddProposedPropertyErrorHi(p, this, position).signal();
    if (position < _baseCount) AddProposedPropertyErrorLo(p, this, position).signal();
    // From here on at is no longer valid, which is why the pointer was read before. The property
    // belongs to no list until the next line attaches it again.
    detachProperty(at);
    // The checks here are the same as those just passed, because detaching has lowered _positions
    // by one. They are therefore met, and the property cannot be lost between the two steps.
    attachProposedAttribute(p, static_cast<int>(position));
    return 1;
}

int Proposed_Class::move_base_class(const char *name, unsigned position) {
    if (name == nullptr) return 0;
    auto at = _bases.begin();
    while (at != _bases.end() && strcmp((*at)->name(), name) != 0) ++at;
    if (at == _bases.end()) return 0;
    Proposed_Base_Class *b = at->elementP();
    if (static_cast<unsigned>(b->position()) == position) return 1;
    // With 3 base classes the highest target is 2. The count is at least 1 because the entry was
    // found, so the subtraction does not wrap. The test stands before the detaching for the same
    // reason as in move_property(): a refusal must not leave the entry unlisted.
    if (position > _baseCount - 1) AddProposedBaseClassError(b, this, position).signal();
    detachBaseClass(at);
    attachProposedBaseClass(b, static_cast<int>(position));
    return 1;
}

// The first property of that name is unlinked but its memory stays until the class is destroyed,
// so references handed out by resolve_property() can still be read. It no longer has a class and
// its position() is -1. The properties behind it move down by one position.
int Proposed_Class::delete_property(const char *name) {
    if (name == nullptr) return 0;
    for (auto at = _properties.begin(); at != _properties.end(); ++at) {
        if (strcmp((*at)->name(), name) != 0) continue;
        Proposed_Property *p = at->elementP();
        detachProperty(at);
        _retiredProperties.push_back(p);
        // The loop has to end here, since the iterator was used up by the erase. A second property
        // of the same name would need another call.
        return 1;
    }
    return 0;
}

// Deletion works as for properties, with the further effect that every property of the class moves
// down by one position, because base classes come first in the numbering.
int Proposed_Class::delete_base_class(const char *name) {
    if (name == nullptr) return 0;
    for (auto at = _bases.begin(); at != _bases.end(); ++at) {
        if (strcmp((*at)->name(), name) != 0) continue;
        Proposed_Base_Class *b = at->elementP();
        detachBaseClass(at);
        _retiredBases.push_back(b);
        return 1;
    }
    return 0;
}

/* ---- Persistence ----------------------------------------------------------------------------- */

unsigned char Proposed_Class::persistent_capable() {
    // A chain of proposed bases that comes back here answers 0 at the point
    // it closes, instead of recursing for ever.
    if (_persistent == asFlagDeciding) {
        // The counter is the same one the base class entries use, so a cycle closed at either
        // level is noticed by every decision waiting above it in this thread.
        ++provisionalAnswers;
        return 0;
    }
    if (_persistent != asFlagUndecided) return _persistent;
    // A class tied to a module is looked up there, any other in the top-level module. The stored
    // answer settles the matter, and the proposed base classes are then not consulted at all.
    const d_Module &module = _module != nullptr ? *_module : d_Module::topLevel();
    const d_Class &stored = module.resolve_class(name(), 0);
    if (static_cast<unsigned>(stored) != 0) {
        _persistent = stored.persistent_capable() ? 1 : 0;
        return _persistent;
    }
    const unsigned long before = provisionalAnswers;
    // The mark must be set before the loop, because a base class may lead back to this object and
    // would otherwise start the same decision again without end.
    _persistent = asFlagDeciding;
    unsigned char decided = 0;
    for (const auto &e : _bases)
        if (e->persistent_capable()) {
            // One persistent base class is enough, so the remaining ones are not asked. This
            // answer holds even if an earlier base class ran into a cycle.
            decided = 1;
            break;
        }
    // The flag may go back to undecided while the caller still receives 0. Only the remembering is
    // withheld: a 0 that rested on an unfinished decision is worked out again on the next call,
    // whereas a 0 reached without any cycle is kept.
    _persistent = decided == 0 && provisionalAnswers != before ? asFlagUndecided : decided;
    return decided;
}

}  // namespace fvas
