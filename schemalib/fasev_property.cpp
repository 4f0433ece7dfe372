/*
 * fasev_property: type descriptors and properties, the parts that work
 * with modules and classes: registration of descriptors in the top-level
 * module and their removal, the names built from classes, renaming after a
 * class was replaced, and the properties with their shared descriptors.
 */
#include <string.h>

#include <new>
#include <string>

#include "fasev_class.h"
#include "fasev_meta.h"
#include "fasev_module.h"
#include "fasev_session.h"

namespace fvas {

namespace {

// Turns the stored descriptions of class members into type descriptors that many properties share.
// Building a d_Property picks a findOrCreate method by member kind; that method derives a number
// from the kind and the class or basic type, looks it up in the top-level module and makes a
// descriptor only on a miss. The Property_Type constructor enters the new descriptor in the
// module's tables, and the destructors take the entries out again. Descriptors and classes also
// keep lists of the properties that use them. A class must be registered before a property that
// refers to it is built, or the look-up signals an error.
d_Module &topModule() { return d_Module::topLevel(); }

// The registered type of a number in module, or null. The look-ups hand
// out the graph read-only; the descriptors change their own use lists.
d_Type *registeredType(const d_Module &module, unsigned number) {
    const d_Meta_Object &found = module.findInHashTable(number);
    // The look-up returns a reference even on a miss, so a miss shows as an object that converts
    // to 0. A number that belongs to something other than a type also gives null, which keeps the
    // downcast below valid.
    if (static_cast<unsigned>(found) == 0 || !found.is_type()) return nullptr;
    return const_cast<d_Type *>(static_cast<const d_Type *>(&found));
}

// The class of a number in module (without following its shapes), or null.
d_Class *registeredClass(const d_Module &module, unsigned number) {
    const d_Meta_Object &found = module.findInHashTable(number);
    if (static_cast<unsigned>(found) == 0 || !found.is_class()) return nullptr;
    return const_cast<d_Class *>(static_cast<const d_Class *>(&found));
}

// The class that the top-level module resolves for a class number, or null.
d_Class *topLevelClass(unsigned classNumber) {
    const d_Class &found = topModule().resolve_class(classNumber);
    if (static_cast<unsigned>(found) == 0) return nullptr;
    return const_cast<d_Class *>(&found);
}

// A built name: word "(" inner ")" tail, as a new array.
char *buildName(const char *word, const char *inner, const char *tail, const char *where) {
    std::string name = std::string(word) + "(" + inner + ")" + tail;
    return asCopyText(name.c_str(), where);
}

// Owns a built name for the length of one full expression.
struct BuiltName {
    // Takes ownership of an array made with new[], as the name builders return it. Copying is
    // deleted because two owners would delete the same array twice.
    explicit BuiltName(char *text) : text(text) {}
    ~BuiltName() { delete[] text; }
    BuiltName(const BuiltName &) = delete;
    BuiltName &operator=(const BuiltName &) = delete;
    char *text;
};

// A new descriptor; an allocation failure is fatal with the place text.
template <class T> T *checkedNew(T *made, const char *where) {
    // The callers use new (std::nothrow), so a failed allocation arrives here as null instead of
    // as std::bad_alloc.
    if (made == nullptr) NewFail(where, sizeof(T)).ferravantis_error();
    return made;
}

}  // namespace

/* ---- d_Type ------------------------------------------------------------------------------ */

d_Type::d_Type(d_Scope *scope, const char *name, const char *comment, unsigned size)
    : d_Meta_Object(scope, name, comment), _size(size) {}

d_Type::~d_Type() {
    d_Scope *scope = defined_in();
    // A scope that is itself being destroyed is left alone, and so is a type without a scope. Only
    // a type that goes while its scope lives on has to be unhooked from it.
    if (scope == nullptr || scope->destructing()) return;
    // The module's chain must not end at a type that is gone.
    d_Module *module = defined_in_module();
    // The chain runs backwards through prevP(). If A, B and C were pushed in that order and C is
    // destroyed, the module's last object becomes B.
    if (module != nullptr && module->lastScopeObjP() == this) module->set_lastScopeObjP(prevP());
    // Only the entry that points at this type goes: another metaobject
    // whose name has the same hash keeps its own.
    d_Scope::member_table &names = scope->defines();
    const uint32_t hash = static_cast<uint32_t>(asSession::stringHashObj()(namestring()));
    // Several metaobjects can sit under one hash, so the whole range is searched and the pointers
    // are compared. Erasing by key would drop the others as well.
    auto range = names.equal_range(hash);
    for (auto entry = range.first; entry != range.second; ++entry) {
        if (static_cast<d_Meta_Object *>(entry->second) == this) {
            names.erase(entry);
            // The erase invalidates entry, so the loop has to end here and must not advance it.
            break;
        }
    }
}

// With unique set, a collection type whose number is already listed is refused and the result is
// false. The callers below pass false, since they insert only a descriptor they have just made
// after the look-up by number found none.
bool d_Type::insertCollectionType(d_Collection_Type *type, bool unique) {
    if (unique) {
        const unsigned number = type->type_number();
        for (const listElementP<d_Collection_Type> &listed : _collectionTypes) {
            if (listed.elementP()->type_number() == number) return false;
        }
    }
    _collectionTypes.push_back(type);
    return true;
}

// Gives null both for a type without a scope and for one whose scope is not a module, so callers
// have to check the result.
d_Module *d_Type::defined_in_module() const { return dynamic_cast<d_Module *>(defined_in()); }

// The class is resolved through the top-level module. If it is not found, the name is the bare
// word without parentheses. Either way the result is a new array that the caller must delete[],
// which the constructors below leave to BuiltName.
char *d_Type::refTypeName(unsigned classNumber, unsigned char isShort) {
    const char *word = isShort ? shRefStr : refStr;
    d_Class *cls = topLevelClass(classNumber);
    if (cls == nullptr) return asCopyText(word, "d_Type::refTypeName()");
    return buildName(word, cls->name(), "", "d_Type::refTypeName()");
}

// The tail after the parenthesis is what tells the two relationship names apart: a class Person
// gives a name ending in "(Person)->" here and in "(Person)<->" in biAssocTypeName().
char *d_Type::uniAssocTypeName(d_Class *cls) {
    if (cls == nullptr) return asCopyText(hanStr, "d_Type::uniAssocTypeName()");
    return buildName(hanStr, cls->name(), "->", "d_Type::uniAssocTypeName()");
}

char *d_Type::biAssocTypeName(d_Class *cls) {
    if (cls == nullptr) return asCopyText(hanStr, "d_Type::biAssocTypeName()");
    return buildName(hanStr, cls->name(), "<->", "d_Type::biAssocTypeName()");
}

char *d_Type::VArrayClassTypeName(unsigned classNumber) {
    d_Class *cls = topLevelClass(classNumber);
    if (cls == nullptr) return asCopyText(arrStr, "d_Type::VArrayClassTypeName()");
    return buildName(arrStr, cls->name(), "", "d_Type::VArrayClassTypeName()");
}

// Nests two words, so for a class Person the name has the form fvVArray(fvRef(Person)). The inner
// word is refStr in every case, and renameRootType() relies on this fixed prefix length.
char *d_Type::VArrayRefTypeName(unsigned classNumber) {
    d_Class *cls = topLevelClass(classNumber);
    if (cls == nullptr) return asCopyText(arrStr, "d_Type::VArrayRefTypeName()");
    const std::string inner = std::string(refStr) + "(" + cls->name() + ")";
    return buildName(arrStr, inner.c_str(), "", "d_Type::VArrayRefTypeName()");
}

// Brings the name of a relationship or array descriptor in line with cls. It first cuts the class
// name out of the current name and compares it, and rebuilds the name only if they differ. The
// offsets are the lengths of the fixed prefixes, so a change to one of those words must be made
// here too.
void d_Type::renameRootType(d_Class *cls) {
    if (cls == nullptr) return;
    size_t start;
    if (is_unidirectional_relationship_type() || is_bidirectional_relationship_type() ||
        is_varray_embedded_class_type()) {
        start = 9;  // "fvHandle(" or "fvVArray("
    } else if (is_varray_ref_type()) {
        start = 15;  // "fvVArray(fvRef("
    } else {
        // Other descriptors, references among them, keep the name they have.
        return;
    }
    const std::string &current = namestring();
    // A bare word, as the builders give for an unresolved class, is shorter than the prefix:
    // "fvHandle" has 8 characters and start is 9. The comparison is then skipped and the name is
    // rebuilt. The check also keeps substr() from throwing for a start beyond the end.
    if (current.size() >= start) {
        // For "fvHandle(Person)->" start is 9 and the closing parenthesis is at 15, so substr(9,
        // 6) gives "Person". Without a closing parenthesis the rest of the name is taken.
        const size_t close = current.find(')', start);
        const std::string inner = current.substr(start, close == std::string::npos
                                                            ? std::string::npos
                                                            : close - start);
        if (inner == cls->namestring()) return;
    }
    char *rebuilt;
    if (is_unidirectional_relationship_type()) {
        rebuilt = uniAssocTypeName(cls);
    } else if (is_bidirectional_relationship_type()) {
        rebuilt = biAssocTypeName(cls);
    } else if (is_varray_embedded_class_type()) {
        // The array builders take a number and resolve the class again, so the new name comes from
        // the class that the top-level module holds under that number. The replacing class must be
        // resolvable there before this call. The relationship builders read cls directly.
        rebuilt = VArrayClassTypeName(cls->type_number());
    } else {
        rebuilt = VArrayRefTypeName(cls->type_number());
    }
    set_name(rebuilt);
    delete[] rebuilt;
}

/* ---- Descriptors ----------------------------------------------------------------------- */

Property_Type::Property_Type(const char *name, unsigned typeNumber, void *baseData, unsigned size)
    : d_Type(&static_cast<d_Scope &>(topModule()), name, nullptr, size), _typeNumber(typeNumber),
      _baseData(baseData) {
    // Registers the descriptor under its name hash, under its number and at the end of the scope
    // chain. This runs before the derived constructors have set their own fields, so nothing
    // called from here may read them or count on overrides of the derived classes.
    d_Module &top = topModule();
    const uint32_t hash = static_cast<uint32_t>(asSession::stringHashObj()(namestring()));
    top.defines().insert(std::make_pair(hash, hashElementP<d_Meta_Object>(this)));
    top.types().insert(std::make_pair(typeNumber, hashElementP<d_Type>(this)));
    top.pushOnScope(this);
}

// Takes back the entry by number; ~d_Type() runs after this and handles the name entry and the end
// of the chain.
Property_Type::~Property_Type() {
    d_Scope *scope = defined_in();
    if (scope == nullptr || scope->destructing()) return;
    d_Module *module = defined_in_module();
    if (module == nullptr) return;
    // The entry is erased only if it leads to this descriptor. Erasing by number alone could
    // remove another one registered under the same number.
    if (registeredType(*module, _typeNumber) == this) module->types().erase(_typeNumber);
}

// The base type travels in the base data pointer as an integer value, not as an address, so that
// pointer must not be dereferenced for a basic type.
Basic_Type::Basic_Type(fvBaseType type, unsigned typeNumber, unsigned size)
    : Attribute_Type(asBaseTypeWord(type), typeNumber,
                     reinterpret_cast<void *>(static_cast<intptr_t>(type)), size) {
    // The size of a basic value is its type's, whatever the caller says.
    set_size(asSession::elementSizeOf(type));
}

// The temporary BuiltName lives until the base constructor has returned, so the name stays valid
// throughout the registration and is freed right after it. A short reference has size 4, any other
// 8.
d_Ref_Type::d_Ref_Type(d_Ref_Kind kind, d_Type *referenced, unsigned classNumber,
                       unsigned typeNumber, unsigned char isShort)
    : Attribute_Type(BuiltName(refTypeName(classNumber, isShort)).text, typeNumber, referenced,
                     isShort ? 4 : 8),
      _kind(kind), _isShort(isShort) {}

d_Collection_Type::d_Collection_Type(d_Type *element, const char *name, unsigned typeNumber)
    : Attribute_Type(name, typeNumber, element, 8) {}

VArray_Basic_Type::VArray_Basic_Type(fvBaseType type, unsigned typeNumber, d_Type *element)
    : d_Collection_Type(element, BuiltName(VArrayBasicTypeName(type)).text, typeNumber) {}

// An element that is missing or not basic gives the value 0, so the downcast is reached only for a
// Basic_Type.
fvBaseType VArray_Basic_Type::element_base_type() const {
    d_Type *element = element_type();
    if (element == nullptr || !element->is_basic_type()) return fvBaseType(0);
    return static_cast<Basic_Type *>(element)->base_type();
}

VArray_Embedded_Class_Type::VArray_Embedded_Class_Type(unsigned classNumber, unsigned typeNumber,
                                                       d_Type *element)
    : d_Collection_Type(element, BuiltName(VArrayClassTypeName(classNumber)).text, typeNumber) {}

d_Class *VArray_Embedded_Class_Type::element_class_type() const {
    d_Type *element = element_type();
    if (element == nullptr || !element->is_class()) return nullptr;
    return static_cast<d_Class *>(element);
}

VArray_Ref_Type::VArray_Ref_Type(unsigned classNumber, unsigned typeNumber, d_Type *element)
    : d_Collection_Type(element, BuiltName(VArrayRefTypeName(classNumber)).text, typeNumber) {}

// Four bits of the number, from bit 27 up, choose the form of the name. 0x30000005 shifted by 27
// is 6 and gives the unidirectional name; 0x38000005 gives 7 and so the bidirectional one. A null
// class is allowed and yields the bare word.
Relationship_Type::Relationship_Type(d_Class *other, unsigned typeNumber, unsigned size)
    : Property_Type(BuiltName(((typeNumber >> 27) & 0xFu) == 6 ? uniAssocTypeName(other)
                                                               : biAssocTypeName(other))
                        .text,
                    typeNumber, nullptr, size),
      _otherClassP(other) {}

/* ---- d_Property ----------------------------------------------------------------------- */

d_Property::d_Property(d_Class *cls, const char *name, const char *comment, unsigned memberKind,
                       void *member, unsigned size)
    : d_Meta_Object(cls != nullptr ? cls->defined_in() : nullptr, name, comment), _typeP(nullptr),
      _classP(cls), _access(d_ACCESS_UNKNOWN) {
    // A method or a kind this library does not know has no type; nothing
    // of the member or the module is read for it.
    if (member == nullptr || memberKind < ftiMemberBASIC || memberKind > ftiMemberOID) return;
    // A property without a class, or whose class is not defined directly in a module, starts its
    // class look-up in the top-level module.
    d_Module *module = cls != nullptr ? cls->defined_in_module() : nullptr;
    // The findOrCreate methods put this into use lists while only the d_Property part is being
    // built. Code reached from here must not read the fields of d_Attribute or d_Relationship,
    // which are set later.
    _typeP = findOrCreateMemberType(static_cast<ftiMemberType>(memberKind),
                                    *static_cast<fpiHandle<ftiMemberPersist> *>(member), size,
                                    module != nullptr ? *module : topModule());
}

// Each case casts the common part to the description that belongs to its kind, so kind must match
// what the member really holds. An embedded member gets the class itself as its type; the other
// handled kinds get a descriptor from the top-level module.
d_Type *d_Property::findOrCreateMemberType(ftiMemberType kind, fpiHandle<ftiMemberPersist> &member,
                                           unsigned size, const d_Module &module) {
    ftiMember &described = member->common();
    switch (kind) {
    case ftiMemberBASIC:
        return findOrCreateBasic(static_cast<ftiBasicDesc &>(described).baseType(), size);
    case ftiMemberEMBEDDED: {
        ftiEmbeddedDesc &embedded = static_cast<ftiEmbeddedDesc &>(described);
        unsigned number = embedded.embeddedClass();
        // With no class number recorded, the number of the embedded shape is used for the look-up.
        if (number == 0) number = embedded.embeddedShape();
        // For a base class the flag reaches findClassType() as dontRecord, so the class does not
        // list this property among its uses.
        return findClassType(number, embedded.isSuperClass(), module);
    }
    case ftiMemberVARRAY_BASIC:
        return findOrCreateVArrayBasic(static_cast<ftiVArrayBasicDesc &>(described).elementType(),
                                       size);
    case ftiMemberVARRAY_STRUCT:
        return findOrCreateVArrayClass(static_cast<ftiVArrayStructDesc &>(described).elementClass(),
                                       module);
    case ftiMemberVARRAY_OID: {
        ftiVArrayOidDesc &refs = static_cast<ftiVArrayOidDesc &>(described);
        return findOrCreateVArrayRef(refs.referencedClass(), refs.isShortOid(), module);
    }
    case ftiMemberUNI_ASSOC: {
        ftiUniAssocDesc &assoc = static_cast<ftiUniAssocDesc &>(described);
        return findOrCreateUniAssoc(assoc.otherClass(), assoc.inlineMode(), assoc.toMany(), size,
                                    module);
    }
    case ftiMemberBI_ASSOC: {
        ftiBiAssocDesc &assoc = static_cast<ftiBiAssocDesc &>(described);
        return findOrCreateBiAssoc(assoc.otherClass(), assoc.inlineMode(), assoc.toMany(),
                                   assoc.otherToMany(), assoc.otherMember(), size, module);
    }
    case ftiMemberOID: {
        ftiOidDesc &ref = static_cast<ftiOidDesc &>(described);
        return findOrCreateRef(ref.referencedClass(), ref.isShortOid(), module);
    }
    default:
        // A method or a kind this library does not know has no type.
        return nullptr;
    }
}

// Makes at most one descriptor per basic type as long as it stays registered. The size counts for
// nothing in the end, because Basic_Type replaces it with the size of its type.
d_Type *d_Property::findOrCreateBasic(ftiBaseType type, unsigned size) {
    const unsigned number = asSyntheticTypeNumber(asTypeCodeBasic, static_cast<unsigned>(type));
    d_Type *found = registeredType(topModule(), number);
    if (found == nullptr) {
        found = checkedNew(new (std::nothrow)
                               Basic_Type(asSession::fromFtiBase(type), number, size),
                           "d_Property::findOrCreateBasic()");
    }
    // Done for a found descriptor as well as for a new one, so that its use list names each
    // property that shares it.
    found->insertProperty(this);
    return found;
}

// Looks first in the given module and there moves on to the newest shape through nextShapeP().
// Failing that, it tries the top-level module and then the named modules in order, and takes the
// first hit as it stands. If nothing is found it signals an error with the class number.
d_Class *d_Property::findClassType(unsigned classNumber, unsigned char dontRecord,
                                   const d_Module &module) {
    d_Class *cls = registeredClass(module, classNumber);
    if (cls != nullptr) {
        while (cls->nextShapeP() != nullptr) cls = cls->nextShapeP();
    } else {
        d_Module &top = topModule();
        cls = registeredClass(top, classNumber);
        for (list_iterator<d_Module> named = top.named_modules_begin(),
                                     end = top.named_modules_end();
             cls == nullptr && named != end; ++named) {
            cls = registeredClass(*named, classNumber);
        }
    }
    if (cls == nullptr) FailedToFindClassByNumberError(classNumber).signal();
    if (!dontRecord) cls->insertProperty(this);
    return cls;
}

d_Type *d_Property::findOrCreateRef(unsigned classNumber, unsigned char isShort,
                                    const d_Module &module) {
    d_Class *cls = findClassType(classNumber, 0, module);
    // The short bit is part of the number, so short and long references to one class get separate
    // descriptors, with their different names and sizes.
    const unsigned number = asSyntheticTypeNumber(asTypeCodeRef, classNumber) |
                            (isShort ? static_cast<unsigned>(asTypeShortRefBit) : 0u);
    d_Type *found = registeredType(topModule(), number);
    if (found == nullptr) {
        d_Ref_Type *made = checkedNew(new (std::nothrow)
                                          d_Ref_Type(d_REF, cls, classNumber, number, isShort),
                                      "d_Property::findOrCreateRef()");
        // The class learns of its reference type once, when the descriptor is made. The property
        // is recorded twice over: by findClassType() on the class and below on the reference type.
        cls->insertRefType(made);
        found = made;
    }
    found->insertProperty(this);
    return found;
}

// The number depends only on the class, so all unidirectional relationships to one class share a
// descriptor. The inline mode and the to-many flag are not used here; d_Relationship keeps them
// for each property. The size matters only when the descriptor is first made.
d_Type *d_Property::findOrCreateUniAssoc(unsigned classNumber, unsigned char, unsigned char,
                                         unsigned size, const d_Module &module) {
    d_Class *cls = findClassType(classNumber, 0, module);
    const unsigned number = asSyntheticTypeNumber(asTypeCodeUniAssoc, classNumber);
    d_Type *found = registeredType(topModule(), number);
    if (found == nullptr) {
        found = checkedNew(new (std::nothrow) Unidirectional_Relationship_Type(cls, number, size),
                           "d_Property::findOrCreateUniAssoc()");
    }
    found->insertProperty(this);
    return found;
}

// Works as findOrCreateUniAssoc() does, under a different type code, so one class can have both
// kinds of descriptor side by side. The member at the other end plays no part here;
// d_Relationship::inverse() finds it later.
d_Type *d_Property::findOrCreateBiAssoc(unsigned classNumber, unsigned char, unsigned char,
                                        unsigned char, unsigned, unsigned size,
                                        const d_Module &module) {
    d_Class *cls = findClassType(classNumber, 0, module);
    const unsigned number = asSyntheticTypeNumber(asTypeCodeBiAssoc, classNumber);
    d_Type *found = registeredType(topModule(), number);
    if (found == nullptr) {
        found = checkedNew(new (std::nothrow) Bidirectional_Relationship_Type(cls, number, size),
                           "d_Property::findOrCreateBiAssoc()");
    }
    found->insertProperty(this);
    return found;
}

d_Type *d_Property::findOrCreateVArrayBasic(ftiBaseType type, unsigned size) {
    // The element type is fetched first because the array descriptor needs it on creation. This
    // call also records the property on the basic type, so the property appears in the use lists
    // of both element and array.
    d_Type *element = findOrCreateBasic(type, size);
    const unsigned number = asSyntheticTypeNumber(asTypeCodeVArrayBasic,
                                                  static_cast<unsigned>(type));
    d_Type *found = registeredType(topModule(), number);
    if (found == nullptr) {
        VArray_Basic_Type *made = checkedNew(new (std::nothrow)
                                                 VArray_Basic_Type(asSession::fromFtiBase(type),
                                                                   number, element),
                                             "d_Property::findOrCreateVArrayBasic()");
        element->insertCollectionType(made, false);
        found = made;
    }
    found->insertProperty(this);
    return found;
}

d_Type *d_Property::findOrCreateVArrayClass(unsigned classNumber, const d_Module &module) {
    d_Class *cls = findClassType(classNumber, 0, module);
    const unsigned number = asSyntheticTypeNumber(asTypeCodeVArrayClass, classNumber);
    d_Type *found = registeredType(topModule(), number);
    if (found == nullptr) {
        cls->insertProperty(this);
        VArray_Embedded_Class_Type *made = checkedNew(new (std::nothrow)
                                                          VArray_Embedded_Class_Type(classNumber,
                                                                                     number, cls),
                                                      "d_Property::findOrCreateVArrayClass()");
        // Links the array type to its element class, so that the collection types of a class can
        // be reached from the class.
        cls->insertCollectionType(made, false);
        found = made;
    }
    found->insertProperty(this);
    return found;
}

d_Type *d_Property::findOrCreateVArrayRef(unsigned classNumber, unsigned char isShort,
                                          const d_Module &module) {
    // The elements are references, so this goes through findOrCreateRef(), which may itself make
    // and register a descriptor. The array type is then attached to the reference type, not to the
    // class.
    d_Type *element = findOrCreateRef(classNumber, isShort, module);
    const unsigned number = asSyntheticTypeNumber(asTypeCodeVArrayRef, classNumber);
    d_Type *found = registeredType(topModule(), number);
    if (found == nullptr) {
        VArray_Ref_Type *made = checkedNew(new (std::nothrow)
                                               VArray_Ref_Type(classNumber, number, element),
                                           "d_Property::findOrCreateVArrayRef()");
        element->insertCollectionType(made, false);
        found = made;
    }
    found->insertProperty(this);
    return found;
}

/* ---- d_Attribute and d_Relationship --------------------------------------------------- */

d_Attribute::d_Attribute(const char *name, d_Class *cls, unsigned memberKind, void *member,
                         unsigned offset, unsigned position, unsigned id, unsigned elementSize,
                         unsigned arraySize, unsigned align)
    : d_Property(cls, name, nullptr, memberKind, member, elementSize), _memberKind(memberKind),
      _offset(offset), _position(position), _memberId(id), _elementSize(elementSize),
      _arraySize(arraySize), _align(align), _isBaseClass(0), _assocNumber(0), _inverseP(nullptr),
      _inlineMode(0), _copyMode(0), _versioning(0), _propagation(0), _toMany(0) {}

// Attributes are equal if their member ids and the type numbers of their classes agree, so two
// separate objects can compare equal. If either class is missing, they are equal only if both are.
bool d_Attribute::operator==(const d_Attribute &other) const {
    if (id() != other.id()) return false;
    const d_Class *mine = defined_in_class();
    const d_Class *theirs = other.defined_in_class();
    if (mine == nullptr || theirs == nullptr) return mine == theirs;
    return mine->type_number() == theirs->type_number();
}

// The stored default counts only for an attribute of basic type; for any other type, or none, the
// answer is false even if a value is held.
bool d_Attribute::has_default_value() const {
    return type_of() != nullptr && type_of()->is_basic_type() && _defaultValue.is_valid();
}

// The check comes first, so an attribute whose type is not a class signals an error. The attribute
// must have a class, because defined_in_class() is dereferenced for the error text.
d_Type *d_Attribute::class_type_of() const {
    assertAttributeType(d_Class_t, *defined_in_class());
    return type_of();
}

// An attribute without a type fails each of the listed requirements. A requirement that is not
// listed passes, even without a type.
void d_Attribute::assertAttributeType(fvAsType required, const d_Class &cls) const {
    const d_Type *type = type_of();
    bool passes;
    switch (required) {
    case d_Class_t: passes = type != nullptr && type->is_class(); break;
    case d_Ref_Type_t: passes = type != nullptr && type->is_ref_type(); break;
    case Basic_Type_t: passes = type != nullptr && type->is_basic_type(); break;
    case Unidirectional_Relationship_Type_t:
        passes = type != nullptr && type->is_unidirectional_relationship_type();
        break;
    case Bidirectional_Relationship_Type_t:
        passes = type != nullptr && type->is_bidirectional_relationship_type();
        break;
    case VArray_Basic_Type_t: passes = type != nullptr && type->is_varray_basic_type(); break;
    case VArray_Embedded_Class_Type_t:
        passes = type != nullptr && type->is_varray_embedded_class_type();
        break;
    case VArray_Ref_Type_t: passes = type != nullptr && type->is_varray_ref_type(); break;
    case d_Class_or_d_Ref_Type_t:
        passes = type != nullptr && (type->is_ref_type() || type->is_class());
        break;
    default: passes = true; break;
    }
    if (!passes) AttributeTypeError(required, *this, cls).signal();
}

d_Relationship::d_Relationship(const char *name, d_Class *cls, unsigned memberKind, void *member,
                               unsigned long offset, unsigned position, unsigned id,
                               unsigned elementSize, unsigned arraySize, unsigned align,
                               unsigned assocNumber, unsigned char inlineMode,
                               unsigned char copyMode, unsigned char versioning,
                               unsigned char propagation, unsigned char toMany, unsigned)
    : d_Attribute(name, cls, memberKind, member, static_cast<unsigned>(offset), position, id,
                  elementSize, arraySize, align) {
    // These fields belong to d_Attribute, whose constructor has set them to 0. A derived class
    // cannot name them in its initialiser list, so they are assigned here.
    _assocNumber = assocNumber;
    _inlineMode = inlineMode;
    _copyMode = copyMode;
    _versioning = versioning;
    _propagation = propagation;
    _toMany = toMany;
}

// The downcast needs the check before it: only a relationship type has another class, and a
// missing or different type gives null.
d_Class *d_Relationship::other_class() const {
    d_Type *type = type_of();
    if (type == nullptr || !type->is_relationship_type()) return nullptr;
    return static_cast<Relationship_Type *>(type)->other_class();
}

bool d_Relationship::is_bidirectional() const {
    return type_of() != nullptr && type_of()->is_bidirectional_relationship_type();
}

// Finds the relationship at the other end by comparing association numbers, and caches the result
// on both sides so that a later call from either end returns at once. The search covers the
// relationships of the other class, which must therefore be defined before the first call. If none
// matches, a CantFindRelInverse error is raised.
d_Relationship *d_Relationship::inverse() {
    if (inverseP() != nullptr) return inverseP();
    // The low 26 bits identify the association and the two bits above them the end. 0x04000005 is
    // association 5 with end 1, and 0x08000005 is association 5 with end 2.
    const unsigned id = _assocNumber & 0x3FFFFFFu;
    const unsigned end = (_assocNumber >> 26) & 3u;
    d_Class *other = other_class();
    if (other != nullptr) {
        for (list_iterator<d_Relationship> r = other->defines_relationship_begin(),
                                           last = other->defines_relationship_end();
             r != last; ++r) {
            d_Relationship *candidate = r.elementP();
            const unsigned word = candidate->encoded_assoc_number();
            const unsigned candidateEnd = (word >> 26) & 3u;
            // Both must have the same association and different ends, so 0x04000005 matches
            // 0x08000005 but not itself. This matters when a class is related to itself and the
            // search also meets this relationship. A candidate with end 0 is accepted whatever the
            // end on this side is.
            if ((word & 0x3FFFFFFu) == id && (candidateEnd != end || candidateEnd == 0)) {
                set_inverseP(candidate);
                candidate->set_inverseP(this);
                return candidate;
            }
        }
    }
    CantFindRelInverse(this).ferravantis_error();
}

/* ---- Errors that read classes --------------------------------------------------------- */

AttributeTypeError::AttributeTypeError(fvAsType required, const d_Attribute &attribute,
                                       const d_Class &cls)
    : _attribute(&attribute), _class(&cls), _required(required) {
    // The error keeps pointers to the attribute and the class, so both must outlive it.
    set_code(asErrAttributeType);
    // Both words go into the same text, so each has its own buffer. A missing type is reported as
    // kind 0.
    char requiredWord[32], actualWord[32];
    const d_Type *type = attribute.type_of();
    set_text("libas: %s::%s is not %s but %s", cls.name(), attribute.name(),
             asKindWord(required, requiredWord),
             asKindWord(type != nullptr ? type->descriptor_kind() : 0, actualWord));
}

}  // namespace fvas
