/*
 * fasev_meta: metaobjects, type descriptors and properties of the schema
 * metaobject library (libfvas, namespace fvas).
 *
 * The stored schema is shown as a read-only graph of metaobjects. Every
 * metaobject (d_Meta_Object) has a name, an optional comment, the scope it
 * is defined in and the links of that scope's list of metaobjects. Types
 * (d_Type) list the collection types, reference types and properties that
 * use them. The descriptors of attribute and relationship types are made
 * on demand while a class builds its properties; each is registered in the
 * top-level module under a synthetic type number, so that every property
 * of the same kind and target shares one descriptor:
 *
 *   descriptor                        bits 27-31  top byte   low bits
 *   Basic_Type                        17          0x88       base type
 *   VArray_Basic_Type                 19          0x98       element base type
 *   VArray_Embedded_Class_Type        20          0xA0       element class
 *   VArray_Ref_Type                   21          0xA8       referenced class
 *   Unidirectional_Relationship_Type  22          0xB0       other class
 *   Bidirectional_Relationship_Type   23          0xB8       other class
 *   d_Ref_Type                        24          0xC0/0xC4  referenced class
 *
 * Bit 26 marks a short reference (0xC4). Base types in the low bits are the
 * schema's (ftiBaseType) numbering.
 *
 * Names of the descriptors: a basic type is the dump-file word of its base
 * type; "fvRef(Class)", "fvShortRef(Class)", "fvHandle(Class)->",
 * "fvHandle(Class)<->", "fvVArray(word)", "fvVArray(Class)",
 * "fvVArray(fvRef(Class))". The name builders always return a new array
 * that the caller frees with delete[], also when the class number resolves
 * to nothing (then the bare word "fvRef", "fvShortRef" or "fvVArray").
 *
 * Ownership: type descriptors belong to the top-level module (pushed on its
 * list of metaobjects); properties belong to their class. A type's lists
 * do not own what they list and are not pruned when a property goes.
 * Destroying a metaobject alone removes it from its module's maps and its
 * scope's list; while its scope is being destroyed (d_Scope::destructing)
 * it leaves them alone.
 *
 * Layout values of attributes (offset, element size, alignment) are those
 * of the in-memory layout of this build; collection types and pointers
 * take 8 bytes.
 *
 * Copying: while the library starts up (asSession::staticInitializersCalled
 * false) a metaobject may be copied; afterwards copying raises AssignToMO
 * (15607). Assignment is always refused: AssignToNullMO (15566) for the
 * null metaobject, AssignToMO otherwise.
 *
 * Concurrency: the graph is process-wide and is built and changed under the
 * type manager's recursive critical section (asTmMutexBlock) held by the
 * callers; nothing here takes a lock. The inverse of a relationship is
 * cached on first demand without a lock.
 */
#ifndef FV_SCHEMALIB_FASEV_META_H
#define FV_SCHEMALIB_FASEV_META_H

#include <stdint.h>

#include <list>
#include <map>
#include <string>

#include "api/fpi_index.h"
#include "fasev_error.h"
#include "fasev_list.h"
#include "fasev_value.h"
#include "schema/fti_member.h"

class ftiMemberPersist;

namespace fvas {

class d_Meta_Object;
class d_Scope;
class d_Module;
class d_Class;
class d_Type;
class d_Collection_Type;
class d_Ref_Type;
class d_Property;
class d_Attribute;
class d_Relationship;

/* Kinds of reference type. */
enum d_Ref_Kind : int32_t { d_REF = 0, d_POINTER = 1 };

/* The name of a metaobject made without one. */
extern const char *const defaultNameStr; /* "<unnamed>" */
/* Words of the descriptor names. */
extern const char *const refStr;   /* "fvRef" */
extern const char *const shRefStr; /* "fvShortRef" */
extern const char *const hanStr;   /* "fvHandle" */
extern const char *const arrStr;   /* "fvVArray" */

/* A new zero-terminated copy of text (delete[]); an allocation failure is
 * NewFail with the place text where, reported fatally. */
char *asCopyText(const char *text, const char *where);

/* Kind codes (bits 27 to 31) of the synthetic type numbers. */
enum : unsigned {
    asTypeCodeBasic = 17,
    asTypeCodeVArrayBasic = 19,
    asTypeCodeVArrayClass = 20,
    asTypeCodeVArrayRef = 21,
    asTypeCodeUniAssoc = 22,
    asTypeCodeBiAssoc = 23,
    asTypeCodeRef = 24,
    asTypeShortRefBit = 1u << 26
};
/* The synthetic type number of a kind code and its low bits. */
inline unsigned asSyntheticTypeNumber(unsigned code, unsigned low) { return (code << 27) | low; }

/* ---- Scope --------------------------------------------------------------------------- */

/* The scope part of a module or class: the member table (name hash ->
 * metaobject, several per hash), the first member and the destructing flag,
 * 0 until its owner's destructor begins. */
class d_Scope {
public:
    typedef std::multimap<uint32_t, hashElementP<d_Meta_Object>> member_table;

    d_Scope() : _first(nullptr), _destructing(0) {}
    /* Copies the table's entries (they point to the same metaobjects), the
     * first member and the flag. */
    d_Scope(const d_Scope &other) = default;
    d_Scope &operator=(const d_Scope &other) = default;
    /* Sets the flag, then drops the table (not the metaobjects). */
    virtual ~d_Scope() { _destructing = 1; }

    member_table &defines() { return _defines; }
    const member_table &defines() const { return _defines; }
    d_Meta_Object *first() const { return _first; }
    void set_first(d_Meta_Object *first) { _first = first; }
    unsigned char destructing() const { return _destructing; }
    /* For the owner's destructor, before it tears anything down. */
    void set_destructing(unsigned char flag) { _destructing = flag; }

private:
    member_table _defines;
    d_Meta_Object *_first;
    unsigned char _destructing;
};

/* ---- Metaobjects ------------------------------------------------------------------- */

class d_Meta_Object {
public:
    /* The designated null metaobject: id 0, unsigned value 0. */
    static d_Meta_Object null;

    /* Name "<unnamed>", no comment, no scope, unlinked. */
    d_Meta_Object();
    /* A null name gives "<unnamed>"; the comment is copied. Unlinked. */
    d_Meta_Object(d_Scope *scope, const char *name, const char *comment = nullptr);
    /* The source's scope, no comment, no links; the source's name during
     * start-up, afterwards AssignToMO for the new metaobject. */
    d_Meta_Object(const d_Meta_Object &other);
    /* Always refused (AssignToNullMO or AssignToMO). */
    d_Meta_Object &operator=(const d_Meta_Object &other);

    /* 0 for the null metaobject, all ones for any other. */
    virtual unsigned id() const;
    virtual bool is_type() const { return false; }
    virtual bool is_class() const { return false; }
    virtual bool is_module() const { return false; }
    virtual fvAsType descriptor_kind() const { return d_Meta_Object_t; }
    /* 0 for the null metaobject, else the hash of the name. */
    virtual operator unsigned int() const;
    /* Deletes the comment; unless its scope is being destroyed, unlinks
     * itself from its neighbours. */
    virtual ~d_Meta_Object();

    const char *name() const { return _name.c_str(); }
    const std::string &namestring() const { return _name; }
    /* The comment, or null. */
    const char *comment() const { return _comment; }
    d_Scope *defined_in() const { return _scopeP; }
    d_Meta_Object *nextP() const { return _nextP; }
    d_Meta_Object *prevP() const { return _prevP; }

    void set_name(const char *name) { _name = name != nullptr ? name : defaultNameStr; }
    /* The old comment is deleted; null leaves none. */
    void set_comment(const char *comment);
    void set_scopeP(d_Scope *scope) { _scopeP = scope; }
    void set_nextP(d_Meta_Object *next) { _nextP = next; }
    void set_prevP(d_Meta_Object *prev) { _prevP = prev; }

private:
    std::string _name;
    char *_comment;
    d_Scope *_scopeP;
    d_Meta_Object *_nextP;
    d_Meta_Object *_prevP;
};

/* ---- Types --------------------------------------------------------------------------- */

class d_Type : public d_Meta_Object {
public:
    typedef std::list<listElementP<d_Collection_Type>> collection_list;
    typedef std::list<listElementP<d_Ref_Type>> ref_list;
    typedef std::list<listElementP<d_Property>> property_list;

    d_Type(d_Scope *scope, const char *name, const char *comment, unsigned size);
    /* Unless its scope is being destroyed, removes its name entry from its
     * module's defined names when that entry is this type. */
    ~d_Type() override;

    bool is_type() const override { return true; }
    virtual unsigned type_number() const { return 0; }
    virtual bool is_basic_type() const { return false; }
    virtual bool is_varray_type() const { return false; }
    virtual bool is_varray_basic_type() const { return false; }
    virtual bool is_varray_embedded_class_type() const { return false; }
    virtual bool is_varray_ref_type() const { return false; }
    virtual bool is_relationship_type() const { return false; }
    virtual bool is_unidirectional_relationship_type() const { return false; }
    virtual bool is_bidirectional_relationship_type() const { return false; }
    virtual bool is_ref_type() const { return false; }
    virtual bool is_string_type() const { return false; }

    unsigned dimension() const { return _size; }
    void set_size(unsigned size) { _size = size; }

    list_iterator<d_Collection_Type> used_in_collection_type_begin() const {
        return list_iterator<d_Collection_Type>(_collectionTypes);
    }
    list_iterator<d_Collection_Type> used_in_collection_type_end() const {
        return list_iterator<d_Collection_Type>(_collectionTypes.end(), _collectionTypes.end());
    }
    list_iterator<d_Ref_Type> used_in_ref_type_begin() const {
        return list_iterator<d_Ref_Type>(_refTypes);
    }
    list_iterator<d_Ref_Type> used_in_ref_type_end() const {
        return list_iterator<d_Ref_Type>(_refTypes.end(), _refTypes.end());
    }
    list_iterator<d_Property> used_in_property_begin() const {
        return list_iterator<d_Property>(_properties);
    }
    list_iterator<d_Property> used_in_property_end() const {
        return list_iterator<d_Property>(_properties.end(), _properties.end());
    }

    /* The module whose scope is this type's scope, or null. */
    d_Module *defined_in_module() const;

    /* With unique, a type whose type number is already listed is not added
     * (false); otherwise appended (true). */
    bool insertCollectionType(d_Collection_Type *type, bool unique);
    /* Append; true. The flag has no effect. */
    bool insertProperty(d_Property *property, bool unique = false);
    bool insertRefType(d_Ref_Type *type, bool unique = false);

    /* Name builders: a new array the caller frees with delete[]. The
     * class-number forms resolve the class in the top-level module. */
    static char *refTypeName(unsigned classNumber, unsigned char isShort);
    static char *uniAssocTypeName(d_Class *cls);
    static char *biAssocTypeName(d_Class *cls);
    static char *VArrayBasicTypeName(fvBaseType type);
    static char *VArrayClassTypeName(unsigned classNumber);
    static char *VArrayRefTypeName(unsigned classNumber);

    /* For a relationship type, a VArray of an embedded class or a VArray of
     * references: rebuilds the name from cls when the class name inside it
     * differs from cls's name. Other types are left alone. */
    void renameRootType(d_Class *cls);
    /* A class named "fvString_" and at least one decimal digit. */
    bool isOptimizedStringType() const;

private:
    unsigned _size;
    collection_list _collectionTypes;
    ref_list _refTypes;
    property_list _properties;
};

/* A descriptor registered in the top-level module under its type number
 * when made. */
class Property_Type : public d_Type {
public:
    Property_Type(const char *name, unsigned typeNumber, void *baseData, unsigned size);
    /* Unless its scope is being destroyed, removes its type-number entry
     * from its module's type map when that entry is this type. */
    ~Property_Type() override;

    unsigned id() const override { return _typeNumber; }
    unsigned type_number() const override { return _typeNumber; }
    operator unsigned int() const override { return type_number(); }

    /* The fvBaseType of a basic type, the referenced type of a reference,
     * the element type of a collection, null for a relationship. */
    void *baseData() const { return _baseData; }
    void set_baseData(void *data) { _baseData = data; }

private:
    unsigned _typeNumber;
    void *_baseData;
};

class Attribute_Type : public Property_Type {
public:
    Attribute_Type(const char *name, unsigned typeNumber, void *baseData, unsigned size)
        : Property_Type(name, typeNumber, baseData, size) {}
};

class Basic_Type : public Attribute_Type {
public:
    /* Named by the word of type; the size is the type's element size,
     * whatever size says. */
    Basic_Type(fvBaseType type, unsigned typeNumber, unsigned size);
    fvBaseType base_type() const {
        return static_cast<fvBaseType>(reinterpret_cast<intptr_t>(baseData()));
    }
    fvAsType descriptor_kind() const override { return Basic_Type_t; }
    bool is_basic_type() const override { return true; }
};

class d_Ref_Type : public Attribute_Type {
public:
    /* Named refTypeName(classNumber, isShort); 4 bytes short, else 8. */
    d_Ref_Type(d_Ref_Kind kind, d_Type *referenced, unsigned classNumber, unsigned typeNumber,
               unsigned char isShort);
    d_Type *referenced_type() const { return static_cast<d_Type *>(baseData()); }
    void set_referencedType(const d_Type &type) { set_baseData(const_cast<d_Type *>(&type)); }
    d_Ref_Kind ref_kind() const { return _kind; }
    unsigned char is_short() const { return _isShort; }
    fvAsType descriptor_kind() const override { return d_Ref_Type_t; }
    bool is_ref_type() const override { return true; }

private:
    d_Ref_Kind _kind;
    unsigned char _isShort;
};

class d_Collection_Type : public Attribute_Type {
public:
    /* Element as base data; 8 bytes (a VArray word). */
    d_Collection_Type(d_Type *element, const char *name, unsigned typeNumber);
    virtual int kind() const = 0;
    virtual d_Type *element_type() const { return static_cast<d_Type *>(baseData()); }
    void set_elementType(const d_Type &type) { set_baseData(const_cast<d_Type *>(&type)); }
};

class VArray_Basic_Type : public d_Collection_Type {
public:
    VArray_Basic_Type(fvBaseType type, unsigned typeNumber, d_Type *element);
    int kind() const override { return 1; }
    fvBaseType element_base_type() const;
    fvAsType descriptor_kind() const override { return VArray_Basic_Type_t; }
    bool is_varray_type() const override { return true; }
    bool is_varray_basic_type() const override { return true; }
};

class VArray_Embedded_Class_Type : public d_Collection_Type {
public:
    VArray_Embedded_Class_Type(unsigned classNumber, unsigned typeNumber, d_Type *element);
    int kind() const override { return 1; }
    d_Class *element_class_type() const;
    fvAsType descriptor_kind() const override { return VArray_Embedded_Class_Type_t; }
    bool is_varray_type() const override { return true; }
    bool is_varray_embedded_class_type() const override { return true; }
};

class VArray_Ref_Type : public d_Collection_Type {
public:
    VArray_Ref_Type(unsigned classNumber, unsigned typeNumber, d_Type *element);
    int kind() const override { return 1; }
    d_Ref_Type *element_ref_type() const { return static_cast<d_Ref_Type *>(element_type()); }
    fvAsType descriptor_kind() const override { return VArray_Ref_Type_t; }
    bool is_varray_type() const override { return true; }
    bool is_varray_ref_type() const override { return true; }
};

class Relationship_Type : public Property_Type {
public:
    /* Named as unidirectional when bits 27 to 30 of typeNumber hold 6,
     * else as bidirectional; no base data. */
    Relationship_Type(d_Class *other, unsigned typeNumber, unsigned size);
    d_Class *other_class() const { return _otherClassP; }
    void set_otherClassP(d_Class *other) { _otherClassP = other; }
    bool is_relationship_type() const override { return true; }

private:
    d_Class *_otherClassP;
};

class Unidirectional_Relationship_Type : public Relationship_Type {
public:
    Unidirectional_Relationship_Type(d_Class *other, unsigned typeNumber, unsigned size)
        : Relationship_Type(other, typeNumber, size) {}
    fvAsType descriptor_kind() const override { return Unidirectional_Relationship_Type_t; }
    bool is_unidirectional_relationship_type() const override { return true; }
};

class Bidirectional_Relationship_Type : public Relationship_Type {
public:
    Bidirectional_Relationship_Type(d_Class *other, unsigned typeNumber, unsigned size)
        : Relationship_Type(other, typeNumber, size) {}
    fvAsType descriptor_kind() const override { return Bidirectional_Relationship_Type_t; }
    bool is_bidirectional_relationship_type() const override { return true; }
};

/* ---- Properties ---------------------------------------------------------------------- */

class d_Property : public d_Meta_Object {
public:
    /* In cls's scope; its type from findOrCreateMemberType with member (a
     * fpiHandle<ftiMemberPersist>*) and cls's module. */
    d_Property(d_Class *cls, const char *name, const char *comment, unsigned memberKind,
               void *member, unsigned size);

    virtual bool is_relationship() const { return false; }

    d_Type *type_of() const { return _typeP; }
    d_Class *defined_in_class() const { return _classP; }
    d_Access_Kind access_kind() const { return _access; }
    void set_accessKind(d_Access_Kind access) { _access = access; }

    /* The shared descriptor of a member's type; null for a method or an
     * unknown kind. */
    d_Type *findOrCreateMemberType(ftiMemberType kind, fpiHandle<ftiMemberPersist> &member,
                                   unsigned size, const d_Module &module);
    d_Type *findOrCreateBasic(ftiBaseType type, unsigned size);
    /* The class of classNumber (newest shape when found in module, else as
     * found in the top-level module or its named modules), recorded unless
     * dontRecord; FailedToFindClassByNumberError when found nowhere. */
    d_Class *findClassType(unsigned classNumber, unsigned char dontRecord, const d_Module &module);
    d_Type *findOrCreateRef(unsigned classNumber, unsigned char isShort, const d_Module &module);
    d_Type *findOrCreateUniAssoc(unsigned classNumber, unsigned char inlineMode,
                                 unsigned char toMany, unsigned size, const d_Module &module);
    d_Type *findOrCreateBiAssoc(unsigned classNumber, unsigned char inlineMode,
                                unsigned char toMany, unsigned char otherToMany,
                                unsigned otherMember, unsigned size, const d_Module &module);
    d_Type *findOrCreateVArrayBasic(ftiBaseType type, unsigned size);
    d_Type *findOrCreateVArrayClass(unsigned classNumber, const d_Module &module);
    d_Type *findOrCreateVArrayRef(unsigned classNumber, unsigned char isShort,
                                  const d_Module &module);

private:
    d_Type *_typeP;
    d_Class *_classP;
    d_Access_Kind _access;
};

class d_Attribute : public d_Property {
public:
    d_Attribute(const char *name, d_Class *cls, unsigned memberKind, void *member, unsigned offset,
                unsigned position, unsigned id, unsigned elementSize, unsigned arraySize,
                unsigned align);

    unsigned id() const override { return _memberId; }
    fvAsType descriptor_kind() const override { return d_Attribute_t; }

    /* Same member id and defining classes of the same type number. */
    bool operator==(const d_Attribute &other) const;

    unsigned member_kind() const { return _memberKind; }
    unsigned offset() const { return _offset; }
    void set_offset(unsigned offset) { _offset = offset; }
    unsigned position() const { return _position; }
    unsigned element_size() const { return _elementSize; }
    void set_elementSize(unsigned size) { _elementSize = size; }
    unsigned array_size() const { return _arraySize; }
    unsigned dimension() const { return _elementSize * _arraySize; }
    unsigned align() const { return _align; }
    unsigned char is_base_class() const { return _isBaseClass; }
    void set_isBaseClass(unsigned char flag) { _isBaseClass = flag; }
    d_Relationship *inverseP() const { return _inverseP; }
    void set_inverseP(d_Relationship *inverse) { _inverseP = inverse; }

    /* A basic type and a valid default value. */
    bool has_default_value() const;
    const Numeric_Value &default_value() const { return _defaultValue; }
    void set_defaultValue(const Numeric_Value &value) { _defaultValue = value; }

    /* The type, after assertAttributeType(d_Class_t, defining class). */
    d_Type *class_type_of() const;
    /* AttributeTypeError(required, *this, cls) when the type is not of the
     * required kind (3, 11, 18, 20 to 24, 30; any other kind passes). */
    void assertAttributeType(fvAsType required, const d_Class &cls) const;

protected:
    friend class d_Relationship;
    uint32_t _memberKind;
    uint32_t _offset;
    uint32_t _position;
    uint32_t _memberId;
    uint32_t _elementSize;
    uint32_t _arraySize;
    uint32_t _align;
    unsigned char _isBaseClass;
    uint32_t _assocNumber;
    d_Relationship *_inverseP;
    unsigned char _inlineMode;
    unsigned char _copyMode;
    unsigned char _versioning;
    unsigned char _propagation;
    unsigned char _toMany;
    Numeric_Value _defaultValue;
};

class d_Relationship : public d_Attribute {
public:
    /* The last argument is not used. */
    d_Relationship(const char *name, d_Class *cls, unsigned memberKind, void *member,
                   unsigned long offset, unsigned position, unsigned id, unsigned elementSize,
                   unsigned arraySize, unsigned align, unsigned assocNumber,
                   unsigned char inlineMode, unsigned char copyMode, unsigned char versioning,
                   unsigned char propagation, unsigned char toMany, unsigned unused);

    bool is_relationship() const override { return true; }
    fvAsType descriptor_kind() const override { return d_Relationship_t; }

    unsigned encoded_assoc_number() const { return _assocNumber; }
    bool is_inline() const { return _inlineMode == 2 || _inlineMode == 3; }
    bool is_short() const { return _inlineMode == 2; }
    unsigned char copy_mode() const { return _copyMode; }
    unsigned char versioning() const { return _versioning; }
    unsigned char propagation() const { return _propagation; }
    unsigned char is_to_many() const { return _toMany; }
    int rel_kind() const { return _toMany == 1 ? 2 : 0; }
    d_Class *other_class() const;
    bool is_bidirectional() const;

    /* The relationship at the other end: the first relationship of the
     * other class with the same association id and another end (or end 0);
     * cached on both. None is fatal (CantFindRelInverse). */
    d_Relationship *inverse();
};

}  // namespace fvas

#endif
