/*
 * fasev_proposal: proposed classes, base classes and properties, and the
 * number-type tags of basic members (libfvas, namespace fvas).
 *
 * A program that changes the schema at run time describes each new or
 * changed class as a Proposed_Class holding an ordered list of
 * Proposed_Base_Class entries and an ordered list of Proposed_Property
 * entries (one per data member or association). Nothing here is stored:
 * proposals are plain data in memory until the module activates them.
 *
 * Position model of a proposed class: positions 0 to (number of base
 * classes - 1) are the base classes in list order; the properties follow in
 * list order up to (number of attribute positions - 1). Inserting a base
 * class therefore moves every property one position up. position() of an
 * entry that is in no class's list is -1.
 *
 * Names: a proposal's own name and previous name are its own copies, and so
 * are the names it refers to (embedded, referenced, related, inverse and
 * element class names, a base class's previous name): a caller may pass a
 * temporary string. The set_ operations that activation and renaming use
 * replace those copies. A name reader answers null for a name not set.
 *
 * Ownership: a proposed class owns the entries in its two lists. An entry
 * that delete_property, delete_base_class or move_ takes out of a list is
 * not destroyed at once: it goes on the class's retired list and is
 * destroyed with the class, so a pointer the caller still holds stays valid
 * until then. An entry an add_ operation built and then could not attach
 * (bad position) is retired the same way, so the error that names it does
 * not point at freed memory.
 *
 * Results: change_ operations answer 1 when done and 0 when refused (wrong
 * kind, nothing matched). Every other failure raises an error of the
 * asError family (fasev_error.h) before anything changes: a bad position,
 * a null or self-referring base-class name, a default for a class with no
 * previous shape. Look-ups that find nothing answer the null proposal of
 * their class, whose unsigned value is 0.
 *
 * Persistence: persistent_capable() of a class or base class is decided on
 * first demand (a stored class of that name decides; otherwise the root
 * class names, the proposed bases) and then kept, even when the bases
 * change. A proposal with no module asks the top-level module.
 *
 * No locks: the operations here take none; proposals belong to the thread
 * that builds them.
 */
#ifndef FV_SCHEMALIB_FASEV_PROPOSAL_H
#define FV_SCHEMALIB_FASEV_PROPOSAL_H

#include <list>

#include "fdbps.h"
#include "fasev_class.h"
#include "fasev_error.h"
#include "fasev_list.h"
#include "fasev_meta.h"
#include "fasev_value.h"

namespace fvas {

class d_Module;
class Proposed_Class;

/* ---- Number-type tags ---------------------------------------------------------------- */

/* The two base types that have an enumeration type of their own, so that
 * the uint64 and pointer forms of a basic member are chosen by overload. */
enum fvUINT64enum_t { fvUINT64 = fvbUInt64 };
enum fvPTRenum_t { fvPTR = fvbPointer };

/* A base type carried as a value: the argument that selects a basic
 * member's form. */
class fvNumberType {
public:
    fvNumberType(fvBaseType type) : _type(type) {}
    fvNumberType(fvUINT64enum_t) : _type(fvbUInt64) {}
    fvNumberType(fvPTRenum_t) : _type(fvbPointer) {}
    operator fvBaseType() const { return _type; }

private:
    fvBaseType _type;
};

/* Integer forms (any base type but the floats, uint64 and pointer by
 * convention; not checked). */
class fvIntegerType : public fvNumberType {
public:
    explicit fvIntegerType(fvBaseType type) : fvNumberType(type) {}
};

/* Float forms: float32 or float64. */
class fvFloatType : public fvNumberType {
public:
    explicit fvFloatType(fvBaseType type) : fvNumberType(type) {}
};

/* Always uint64. */
class fvUINT64_t : public fvNumberType {
public:
    explicit fvUINT64_t(fvUINT64enum_t e = fvUINT64) : fvNumberType(e) {}
};

/* Always pointer. */
class fvPTR_t : public fvNumberType {
public:
    explicit fvPTR_t(fvPTRenum_t e = fvPTR) : fvNumberType(e) {}
};

/* ---- Proposed properties ------------------------------------------------------------- */

/* Member kinds a property proposal is built with (the kernel's numbering). */
enum : unsigned {
    asProposedBasic = 1,
    asProposedEmbedded = 2,
    asProposedVArrayBasic = 3,
    asProposedVArrayEmbedded = 4,
    asProposedVArrayRef = 5,
    asProposedUniAssoc = 6,
    asProposedBiAssoc = 7,
    asProposedRef = 8
};

class Proposed_Property : public d_Meta_Object {
public:
    /* name copied; array size 0 becomes 1; unattached, no previous name. */
    Proposed_Property(const char *name, unsigned arraySize, d_Access_Kind access,
                      unsigned memberKind);
    Proposed_Property(const Proposed_Property &) = delete;
    Proposed_Property &operator=(const Proposed_Property &) = delete;
    ~Proposed_Property() override;

    /* The null property look-ups answer: unsigned value 0. */
    static Proposed_Property &nullProperty();
    /* 0 for the null property, else the hash of the name. */
    operator unsigned int() const override;

    virtual bool is_basic_type() const { return false; }
    virtual bool is_relationship_type() const { return false; }
    virtual bool is_ref_type() const { return false; }
    virtual bool is_embedded_class_type() const { return false; }
    virtual bool is_varray_type() const { return false; }
    virtual bool is_varray_basic_type() const { return false; }
    virtual bool is_varray_embedded_class_type() const { return false; }
    virtual bool is_varray_ref_type() const { return false; }
    /* Identity: equal only to itself. */
    virtual bool operator==(const Proposed_Property &other) const { return this == &other; }
    virtual bool operator!=(const Proposed_Property &other) const { return this != &other; }

    unsigned member_kind() const { return _memberKind; }
    d_Access_Kind access_kind() const { return _access; }
    unsigned array_size() const { return _arraySize; }
    Proposed_Class *defined_in_class() const { return _classP; }
    /* The name of the stored member this proposal changes, or null. */
    const char *previous_name() const { return _previousName; }

    /* 1 always. */
    int change_access(d_Access_Kind access);
    /* previous name := the current name, then name := name; 1. */
    int rename(const char *name);

    void set_toClass(Proposed_Class &cls) { _classP = &cls; }
    /* Detaches (for a class taking the property out of its list). */
    void clear_toClass() { _classP = nullptr; }
    void set_arraySize(unsigned size) { _arraySize = size; }
    /* Replaces the previous name with a copy of name (null: none). */
    void set_previousName(const char *name);

    /* The defining class's number of base classes plus the index in its
     * property list; -1 when unattached or not in that list. */
    int position() const;
    /* 1 (VArray) for a VArray proposal, else 0. */
    fdbps_collection_kind collectionKind() const;
    /* The related, referenced, embedded or element class name; null for a
     * basic member or basic VArray elements. */
    const char *otherClassName() const;
    /* The default value's bytes for a basic member, else null. */
    const void *defaultValueAddress() const;
    /* The back end's member type kind: basic types and basic VArray
     * elements by the base-type table (ProposedBasicAttributeTypeError for
     * a type the table lacks), 19/20 references, 18 embedded, 0 an
     * association. */
    fdbps_type_kind fdbps_type() const;

protected:
    /* The back-end kind of a base type; raises for one without. */
    fdbps_type_kind mapBaseType(fvBaseType type) const;

private:
    uint32_t _memberKind;
    d_Access_Kind _access;
    uint32_t _arraySize;
    Proposed_Class *_classP;
    char *_previousName;
};

class Proposed_Attribute : public Proposed_Property {
public:
    Proposed_Attribute(const char *name, unsigned arraySize, d_Access_Kind access,
                       unsigned memberKind)
        : Proposed_Property(name, arraySize, access, memberKind) {}
    /* array size := size (0 stays 0); 1. */
    int change_array_size(unsigned size);
};

class Proposed_Basic_Attribute : public Proposed_Attribute {
public:
    Proposed_Basic_Attribute(const char *name, fvIntegerType type, d_Access_Kind access,
                             unsigned arraySize);
    Proposed_Basic_Attribute(const char *name, fvUINT64_t type, d_Access_Kind access,
                             unsigned arraySize);
    Proposed_Basic_Attribute(const char *name, fvPTR_t type, d_Access_Kind access,
                             unsigned arraySize);
    Proposed_Basic_Attribute(const char *name, fvFloatType type, d_Access_Kind access,
                             unsigned arraySize);
    /* With a default value tagged with the base type (uint64, pointer). */
    Proposed_Basic_Attribute(const char *name, fvIntegerType type, d_Access_Kind access,
                             unsigned arraySize, long long value);
    Proposed_Basic_Attribute(const char *name, fvUINT64_t type, d_Access_Kind access,
                             unsigned arraySize, unsigned long long value);
    Proposed_Basic_Attribute(const char *name, fvPTR_t type, d_Access_Kind access,
                             unsigned arraySize, void *value);
    Proposed_Basic_Attribute(const char *name, fvFloatType type, d_Access_Kind access,
                             unsigned arraySize, double value);

    fvAsType descriptor_kind() const override { return Proposed_Basic_Attribute_t; }
    bool is_basic_type() const override { return true; }

    fvBaseType base_type() const { return _baseType; }
    bool defaultValueIsValid() const { return _default.is_valid(); }
    bool has_default_value() const { return _default.is_valid(); }
    /* Invalid (type 0) when there is no default. */
    const Numeric_Value &default_value() const { return _default; }
    /* 1 always. */
    int change_base_type(fvBaseType type);

private:
    fvBaseType _baseType;
    Numeric_Value _default;
};

class Proposed_Embedded_Class_Attribute : public Proposed_Attribute {
public:
    Proposed_Embedded_Class_Attribute(const char *name, const char *className, d_Access_Kind access,
                                      unsigned arraySize);

    fvAsType descriptor_kind() const override { return Proposed_Embedded_Class_Attribute_t; }
    bool is_embedded_class_type() const override { return true; }

    const char *embedded_class_name() const { return _className.c_str(); }
    /* 1 always. */
    int change_embedded_class(const char *className);
    void set_embClassName(const char *className) { _className = asKeptName(className); }

private:
    asKeptName _className;
};

class Proposed_Ref_Attribute : public Proposed_Attribute {
public:
    /* kind: d_Ref_Type_t long, Short_Ref_Type_t short; stored unchecked. */
    Proposed_Ref_Attribute(const char *name, d_Access_Kind access, unsigned arraySize,
                           const char *className, fvAsType kind);

    fvAsType descriptor_kind() const override { return Proposed_Ref_Attribute_t; }
    bool is_ref_type() const override { return true; }

    const char *referenced_class_name() const { return _className.c_str(); }
    fvAsType reference_kind() const { return _kind; }
    bool is_short() const { return _kind == Short_Ref_Type_t; }
    /* 1 always. */
    int change_referenced_class(const char *className);
    /* Short only for 1, long for any other value; 1 always. */
    int change_short(unsigned char isShort);
    void set_referencedClassName(const char *className) { _className = asKeptName(className); }

private:
    asKeptName _className;
    fvAsType _kind;
};

class Proposed_Collection_Attribute : public Proposed_Attribute {
public:
    Proposed_Collection_Attribute(const char *name, unsigned arraySize, d_Access_Kind access,
                                  unsigned memberKind)
        : Proposed_Attribute(name, arraySize, access, memberKind) {}
    virtual int kind() const = 0;
};

class Proposed_VArray_Attribute : public Proposed_Collection_Attribute {
public:
    /* Basic elements of type. */
    Proposed_VArray_Attribute(const char *name, fvBaseType type, d_Access_Kind access,
                              unsigned arraySize);
    /* Embedded elements of className. */
    Proposed_VArray_Attribute(const char *name, const char *className, d_Access_Kind access,
                              unsigned arraySize);
    /* References to className; kind d_Ref_Type_t or Short_Ref_Type_t, any
     * other raises BadProposedVArrayElementType. */
    Proposed_VArray_Attribute(const char *name, fvAsType kind, const char *className,
                              d_Access_Kind access, unsigned arraySize);

    fvAsType descriptor_kind() const override { return Proposed_VArray_Attribute_t; }
    bool is_varray_type() const override { return true; }
    bool is_varray_basic_type() const override;
    bool is_varray_embedded_class_type() const override;
    bool is_varray_ref_type() const override;
    /* 1: a VArray. */
    int kind() const override { return 1; }

    /* 0 unless the elements are basic. */
    fvBaseType element_base_type() const;
    /* Null unless the elements are embedded instances. */
    const char *element_embedded_class_name() const;
    /* Null unless the elements are references. */
    const char *element_referenced_class_name() const;
    /* 0 for basic and embedded elements, else the reference kind. */
    fvAsType element_ref_kind() const { return _elementKind; }
    bool element_is_short() const { return _elementKind == Short_Ref_Type_t; }

    /* Refused (0) unless the elements are basic. */
    int change_element_base_type(fvBaseType type);
    /* Refused unless the elements are references; short only for 1. */
    int change_element_short(unsigned char isShort);
    /* Refused unless the elements are references. */
    int change_element_referenced_class(const char *className);
    /* Refused unless the elements are embedded. */
    int change_element_embedded_class(const char *className);
    void set_otherClassName(const char *className) { _className = asKeptName(className); }

private:
    friend class Proposed_Property;
    fvBaseType _elementType;
    asKeptName _className;
    fvAsType _elementKind;
};

class Proposed_Relationship : public Proposed_Property {
public:
    /* Bidirectional when inverseName is not null; array size 1, no previous
     * inverse. */
    Proposed_Relationship(d_Access_Kind access, const char *name, const char *relatedClassName,
                          unsigned char isInline, unsigned char isShort, unsigned char toMany,
                          unsigned char copyMode, unsigned char versioning,
                          unsigned char propagation, const char *inverseName,
                          unsigned char inverseIsToMany, unsigned assocNumber);

    fvAsType descriptor_kind() const override { return Proposed_Relationship_t; }
    bool is_relationship_type() const override { return true; }

    const char *related_class_name() const { return _relatedClass.c_str(); }
    unsigned char is_inline() const { return _inline; }
    unsigned char is_short() const { return _short; }
    unsigned char is_to_many() const { return _toMany; }
    unsigned char copy_mode() const { return _copyMode; }
    unsigned char versioning() const { return _versioning; }
    unsigned char propagation() const { return _propagation; }
    const char *inverse_name() const { return _inverse.c_str(); }
    const char *previousInverseName() const { return _previousInverse.c_str(); }
    unsigned char inverse_is_to_many() const { return _inverseToMany; }
    unsigned specified_assoc_number() const { return _assocNumber; }
    bool is_bidirectional() const { return _inverse.c_str() != nullptr; }

    /* Each stores its argument; 1. */
    int change_inline(unsigned char value);
    int change_short(unsigned char value);
    int change_to_many(unsigned char value);
    int change_copy_mode(unsigned char value);
    int change_versioning(unsigned char value);
    int change_propagation(unsigned char value);
    int change_related_class(const char *className);
    /* Refused when already bidirectional. The member kind stays. */
    int change_to_bidirectional(const char *inverseName, unsigned char inverseIsToMany,
                                unsigned assocNumber);
    /* No inverse, inverse-is-to-many 0, number 0; 1. The member kind stays. */
    int change_to_unidirectional();
    /* previous inverse := the current inverse, then inverse := name;
     * refused when unidirectional. */
    int change_inverse(const char *inverseName);

    void set_otherClassName(const char *className) { _relatedClass = asKeptName(className); }
    void set_inverseName(const char *name) { _inverse = asKeptName(name); }
    void set_previousInverseName(const char *name) { _previousInverse = asKeptName(name); }

private:
    asKeptName _relatedClass;
    unsigned char _inline;
    unsigned char _short;
    unsigned char _toMany;
    unsigned char _copyMode;
    unsigned char _versioning;
    unsigned char _propagation;
    asKeptName _inverse;
    asKeptName _previousInverse;
    unsigned char _inverseToMany;
    uint32_t _assocNumber;
};

/* ---- Proposed base classes ----------------------------------------------------------- */

class Proposed_Base_Class : public d_Meta_Object {
public:
    /* The class's name, no previous name. */
    Proposed_Base_Class(const d_Class &cls, d_Access_Kind access);
    /* name and previousName copied (previousName may be null). */
    Proposed_Base_Class(const char *name, d_Access_Kind access, const char *previousName);
    Proposed_Base_Class(const Proposed_Base_Class &) = delete;
    Proposed_Base_Class &operator=(const Proposed_Base_Class &) = delete;

    static Proposed_Base_Class &nullBaseClass();
    operator unsigned int() const override;
    fvAsType descriptor_kind() const override { return Proposed_Base_Class_t; }
    virtual bool operator==(const Proposed_Base_Class &other) const { return this == &other; }
    virtual bool operator!=(const Proposed_Base_Class &other) const { return this != &other; }

    d_Access_Kind access_kind() const { return _access; }
    /* 1 always. */
    int change_access(d_Access_Kind access);
    Proposed_Class *defined_in_class() const { return _classP; }
    void set_toClass(Proposed_Class &cls) { _classP = &cls; }
    void clear_toClass() { _classP = nullptr; }
    /* The base class this entry replaces, or null. */
    const char *previous_name() const { return _previousName.c_str(); }
    /* Index in the defining class's base-class list, -1 when not there. */
    int position() const;

    /* Decided on first demand and kept: a stored class of the top-level
     * module decides; else a root class name is 1; else a proposal of that
     * name decides; else 0. */
    unsigned char persistent_capable();
    void set_persistentCapable(unsigned char flag) { _persistent = flag; }

private:
    d_Access_Kind _access;
    Proposed_Class *_classP;
    unsigned char _persistent;
    asKeptName _previousName;
};

/* ---- Proposed classes ---------------------------------------------------------------- */

class Proposed_Class : public d_Meta_Object {
public:
    typedef std::list<listElementP<Proposed_Base_Class>> base_list;
    typedef std::list<listElementP<Proposed_Property>> property_list;

    /* No module, no previous shape; the application's to destroy. */
    Proposed_Class(const char *name, unsigned shapeNumber);
    /* In module; the previous shape is the stored class of that name in
     * the module, when there is one. Library-made. */
    Proposed_Class(const char *name, const d_Module &module, unsigned shapeNumber);
    /* A new shape of cls, in cls's module, named like it. Library-made. */
    Proposed_Class(const d_Class &cls, unsigned shapeNumber);
    Proposed_Class(const Proposed_Class &) = delete;
    Proposed_Class &operator=(const Proposed_Class &) = delete;
    /* Destroys the entries of both lists and the retired entries. */
    ~Proposed_Class() override;

    static Proposed_Class &nullProposal();
    operator unsigned int() const override;
    fvAsType descriptor_kind() const override { return Proposed_Class_t; }
    virtual bool operator==(const Proposed_Class &other) const { return this == &other; }
    virtual bool operator!=(const Proposed_Class &other) const { return this != &other; }

    /* ---- Fields ---- */
    d_Module *proposed_in_module() const { return _module; }
    const base_list &base_class_list() const { return _bases; }
    const property_list &attributes() const { return _properties; }
    unsigned number_of_attribute_positions() const { return _positions; }
    unsigned number_of_base_classes() const { return _baseCount; }
    const d_Class *previousShapeP() const { return _previousShape; }
    void set_previousShapeP(const d_Class *shape) { _previousShape = shape; }
    const d_Class *currentShapeP() const { return _currentShape; }
    void set_currentShapeP(const d_Class *shape) { _currentShape = shape; }
    const char *previous_name() const { return _previousName; }
    /* Replaces the previous name with a copy of name (null: none). */
    void set_previousName(const char *name);
    unsigned specified_shape_number() const { return _shapeNumber; }
    unsigned char isActivated() const { return _activated; }
    void set_isActivated(unsigned char flag) { _activated = flag; }
    unsigned char has_added_virtual_table() const { return _addedVTable; }
    /* Sets the added-virtual-table mark. */
    void add_virtual_table() { _addedVTable = 1; }
    unsigned char isInternallyHeapAllocated() const { return _internal; }

    /* ---- Adding entries: build, attach at position (-1 appends), 1 ---- */
    /* Floats 8/9 get the float form, 24 the uint64 form, any other the
     * integer form with that base type. */
    int add_basic_attribute(int position, d_Access_Kind access, const char *name,
                            unsigned arraySize, fvNumberType type);
    /* With a default: DefaultValueForUnevolvedClass when the class has no
     * previous shape. */
    int add_basic_attribute(int position, d_Access_Kind access, const char *name,
                            unsigned arraySize, fvIntegerType type, long long value);
    int add_basic_attribute(int position, d_Access_Kind access, const char *name,
                            unsigned arraySize, fvUINT64_t type, unsigned long long value);
    int add_basic_attribute(int position, d_Access_Kind access, const char *name,
                            unsigned arraySize, fvPTR_t type, void *value);
    int add_basic_attribute(int position, d_Access_Kind access, const char *name,
                            unsigned arraySize, fvFloatType type, double value);
    int add_embedded_class_attribute(int position, d_Access_Kind access, const char *name,
                                     unsigned arraySize, const char *className);
    int add_unidirectional_relationship(int position, d_Access_Kind access, const char *name,
                                        const char *relatedClassName, unsigned char isInline,
                                        unsigned char isShort, unsigned char toMany,
                                        unsigned char copyMode, unsigned char versioning,
                                        unsigned char propagation);
    int add_bidirectional_relationship(int position, d_Access_Kind access, const char *name,
                                       const char *relatedClassName, unsigned char isInline,
                                       unsigned char isShort, unsigned char toMany,
                                       unsigned char copyMode, unsigned char versioning,
                                       unsigned char propagation, const char *inverseName,
                                       unsigned char inverseIsToMany, unsigned assocNumber);
    /* Short when isShort is 1. */
    int add_ref_attribute(int position, d_Access_Kind access, const char *name, unsigned arraySize,
                          const char *className, unsigned char isShort);
    int add_varray_attribute(int position, d_Access_Kind access, const char *name,
                             unsigned arraySize, fvNumberType elementType);
    int add_varray_attribute(int position, d_Access_Kind access, const char *name,
                             unsigned arraySize, const char *elementClassName);
    /* References, short when isShort is 1. */
    int add_varray_attribute(int position, d_Access_Kind access, const char *name,
                             unsigned arraySize, unsigned char isShort,
                             const char *referencedClassName);
    /* UnnamedObjectError for a null name, InheritsFromSelfError for the
     * class's own name, before anything is built. */
    int add_base_class(int position, d_Access_Kind access, const char *name);
    /* A proposal copying a stored property (kind by its type); 0 when the
     * type is of no kind a proposal can describe. */
    int add_property(int position, d_Access_Kind access, const d_Property &property);

    /* ---- Attaching existing entries ---- */
    /* -1 appends; above the number of attribute positions
     * AddProposedPropertyErrorHi, below the number of base classes
     * AddProposedPropertyErrorLo (unsigned comparisons). */
    void attachProposedAttribute(Proposed_Property *property, int position);
    /* -1 appends; above the number of base classes AddProposedBaseClassError. */
    void attachProposedBaseClass(Proposed_Base_Class *base, int position);

    /* ---- Look-ups: the first match, else the null entry ---- */
    Proposed_Property &resolve_property(const char *name) const;
    Proposed_Property &resolvePropertyByPreviousName(const char *name) const;
    Proposed_Base_Class &resolve_base_class(const char *name) const;

    /* ---- Changes: 1 done, 0 nothing matched ---- */
    /* Appends a base class newName with the old entry's access and oldName
     * as previous name; the old entry stays. UnnamedObjectError for a null
     * name. */
    int change_base_class(const char *oldName, const char *newName);
    /* Moving to the position the entry has is 1 and changes nothing. */
    int move_property(const char *name, unsigned position);
    int move_base_class(const char *name, unsigned position);
    /* The entry goes to the retired list (destroyed with this class). */
    int delete_property(const char *name);
    int delete_base_class(const char *name);
    /* previous name := the current name, then name := name; 1. */
    int rename(const char *name);

    list_iterator<Proposed_Base_Class> base_class_list_begin() const {
        return list_iterator<Proposed_Base_Class>(_bases);
    }
    list_iterator<Proposed_Base_Class> base_class_list_end() const {
        return list_iterator<Proposed_Base_Class>(_bases.end(), _bases.end());
    }
    list_iterator<Proposed_Property> defines_property_begin() const {
        return list_iterator<Proposed_Property>(_properties);
    }
    list_iterator<Proposed_Property> defines_property_end() const {
        return list_iterator<Proposed_Property>(_properties.end(), _properties.end());
    }

    /* Decided on first demand and kept: the stored class of this name in
     * the module (the top-level module without one) decides; else 1 when a
     * base class is persistence-capable. */
    unsigned char persistent_capable();
    void set_persistentCapable(unsigned char flag) { _persistent = flag; }

    /* ---- Member positions ---- */
    /* The deep position of a plain or qualified member name through
     * proposed and stored bases; Class_Position::null when not found.
     * FailedToFindClassByNameError for a base class that is neither stored
     * nor proposed, when the search reaches it. */
    Class_Position position_in_class(const char *name) const;
    /* The chain for a plain name, or null. */
    ClassPosNoCopy *posInClassRecursIntern(const char *name) const;
    /* The chain for the member part of a qualified name, checking the
     * qualifiers on the way up; or null. */
    ClassPosNoCopy *positionInClassQualified(const char *attributeName, const char *qualifiedName,
                                             const char *&cursor, unsigned char &complete) const;

private:
    struct NullTag {};
    explicit Proposed_Class(NullTag);
    /* Takes an attached entry out of its list (counters down), or retires
     * an entry a failed attach left over. */
    void detachProperty(property_list::iterator at);
    void detachBaseClass(base_list::iterator at);
    /* Attaches p, retiring it when attaching raises. */
    int attachNew(Proposed_Property *p, int position);
    void checkDefaultAllowed(const char *name, Numeric_Value &value);

    d_Module *_module;
    base_list _bases;
    property_list _properties;
    uint32_t _positions;
    uint32_t _baseCount;
    const d_Class *_previousShape;
    const d_Class *_currentShape;
    char *_previousName;
    uint32_t _shapeNumber;
    unsigned char _persistent;
    unsigned char _activated;
    unsigned char _addedVTable;
    unsigned char _internal;
    /* Entries taken out of the lists; destroyed with the class. */
    std::list<Proposed_Property *> _retiredProperties;
    std::list<Proposed_Base_Class *> _retiredBases;
};

}  // namespace fvas

#endif
