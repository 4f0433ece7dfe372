/*
 * fasev_class: class metaobjects, positions of attributes in classes, the
 * library's metaobject iterators and the guards of class references and
 * member attachment (libfvas, namespace fvas).
 *
 * d_Class is the metaobject of one shape of a stored class. A module makes
 * one per shape, chains the shapes of a class oldest first (nextShapeP,
 * previous_shape) and lists the newest in its scope. Attaching the members
 * (attachMembers) turns each stored member into a d_Attribute or
 * d_Relationship held in the class's attribute array, indexed by the
 * member's position, records base-class members as d_Inheritance records
 * and lays the attributes out: offsets, element sizes, the class's size and
 * alignment follow the memory layout of this machine, taken from the type
 * manager's entry of the shape when there is one and otherwise computed from
 * the members in position order.
 *
 * Ownership:
 *   - a class owns its attribute metaobjects (one heap object per slot; the
 *     attributes and relationships lists point at them) and the
 *     inheritance records it made; a newer shape that takes over an older
 *     shape's record takes its ownership too. The destructor frees both.
 *   - a class owns the kernel class reference it holds. The shapes of one
 *     class share one reference: it is released once, by the first
 *     clearFtiClass (or destructor) that reaches it, which clears it in every
 *     shape of the chain.
 *
 * Not-found answers: look-ups return a null object of the class asked for
 * (d_Class::nullClass(), d_Class::nullAttribute(),
 * d_Class::nullRelationship()), whose unsigned value and id are 0; never
 * d_Meta_Object::null cast to a class it is not.
 *
 * Class_Position is a chain of positions: the slot of an attribute in a
 * class, then, for a base-class member or an embedded attribute, the
 * position inside that attribute's class, and so on. Each element owns the
 * elements behind it. Class_Position::null (position all ones, no next) is
 * what searches answer when nothing is found; `pos == 0` tests for it.
 *
 * Iterators (asType): meta_object_iterator 2 (a module's chain of
 * metaobjects, or a class's attributes list), type_iterator 3,
 * attribute_plus_inherited_iterator 4 (a class's attributes with base-class
 * members replaced by the attributes of their class, depth first; the
 * descent happens when the iterator is dereferenced),
 * base_class_plus_inherited_iterator 5 (base classes, each followed by its
 * own base classes once it has been dereferenced). Root classes (the kernel's
 * fvObj, fvContObj, fvFDObj, fvDBObj) are entered only while root descent is
 * enabled (d_Class::enable_root_descent).
 *
 * Locks: the metaobjects are built and changed under the type manager's
 * recursive critical section (asTmMutexBlock), which the module's operations
 * hold; previous_shape() and set_static_ref() take it themselves. Searches
 * and iterators take no lock.
 */
#ifndef FV_SCHEMALIB_FASEV_CLASS_H
#define FV_SCHEMALIB_FASEV_CLASS_H

#include <list>
#include <map>

#include "api/fpi_handle.h"
#include "fasev_guard.h"
#include "fasev_list.h"
#include "fasev_meta.h"
#include "schema/fti_class.h"

namespace fvas {

class d_Class;
class d_Inheritance;
class d_Module;
class ClassPosNoCopy;

/* ---- Positions -------------------------------------------------------------------------- */

class Class_Position {
public:
    /* Takes over next. */
    Class_Position(unsigned position, Class_Position *next) : position_(position), nextP_(next) {}
    /* A new element for every element of the source's chain. */
    Class_Position(const Class_Position &other);
    /* The chain behind the first element is replaced by a copy of other's
     * unless both already share it; assignment to itself changes nothing. */
    Class_Position &operator=(const Class_Position &other);
    ~Class_Position();

    unsigned position() const { return position_; }
    Class_Position *nextP() const { return nextP_; }
    void set_position(unsigned position) { position_ = position; }
    void set_nextP(Class_Position *next) { nextP_ = next; }

    /* The position of a one-element chain; a longer chain raises
     * ConvertDeepPositionToInt. */
    operator unsigned int() const;
    /* Same positions element by element, ending together. */
    bool operator==(const Class_Position &other) const;
    bool operator!=(const Class_Position &other) const { return !(*this == other); }
    /* With a null pointer: whether this is the "no position" (all ones);
     * any other pointer never compares equal. */
    bool operator==(const void *p) const;
    bool operator!=(const void *p) const { return !(*this == p); }
    /* Disambiguates `pos == 0`. */
    bool operator==(int zero) const { return zero == 0 && position_ == ~0u; }
    bool operator!=(int zero) const { return !(*this == zero); }

    /* Position all ones, no next. */
    static const Class_Position null;

    /* Takes over the chain a search built (null: a copy of null). */
    static Class_Position fromChain(ClassPosNoCopy *chain);

private:
    unsigned position_;
    Class_Position *nextP_;
};

/* A chain node that the internal searches build; same two fields as
 * Class_Position. Freeing a node frees only that node (freeChain frees a
 * whole chain). */
class ClassPosNoCopy {
public:
    explicit ClassPosNoCopy(unsigned position) : position_(position), nextP_(nullptr) {}
    unsigned position() const { return position_; }
    ClassPosNoCopy *nextP() const { return nextP_; }
    void set_nextP(ClassPosNoCopy *next) { nextP_ = next; }
    static void freeChain(ClassPosNoCopy *chain);

private:
    unsigned position_;
    ClassPosNoCopy *nextP_;
};

class meta_object_iterator;

/* ---- Iterators -------------------------------------------------------------------------- */

/* A chain of metaobjects (nextP links; null is the end), or a position in a
 * class's attributes list (attribute mode). */
class meta_object_iterator : public asIterator {
public:
    typedef std::list<listElementP<d_Attribute>>::const_iterator position;

    explicit meta_object_iterator(d_Meta_Object *first = nullptr) : object_(first) {}
    meta_object_iterator(const position &current, const position &end);
    meta_object_iterator(const meta_object_iterator &other);
    /* Copies the chain pointer and, in attribute mode, the current position
     * (not the end: assign between iterators over one list). */
    meta_object_iterator &operator=(const meta_object_iterator &other);

    virtual bool operator==(const meta_object_iterator &other) const;
    virtual bool operator!=(const meta_object_iterator &other) const { return !(*this == other); }
    virtual meta_object_iterator &operator++();
    virtual meta_object_iterator operator++(int);
    /* The attribute (attribute mode), the metaobject, or the null
     * metaobject at the end of a chain. */
    virtual const d_Meta_Object &operator*() const;

    bool isAtEnd() const;
    bool is_attr_iterator() const { return object_ == attrMode(); }
    int asType() const override { return 2; }

    d_Meta_Object *metaObjectP() const { return object_; }
    void set_metaObjectP(d_Meta_Object *object) { object_ = object; }
    position *listI() { return &current_; }
    const position *constListI() const { return &current_; }
    position *endListI() { return &end_; }
    const position *constEndListI() const { return &end_; }
    void set_listI(const position &current) { current_ = current; }

private:
    static d_Meta_Object *attrMode() { return reinterpret_cast<d_Meta_Object *>(~uintptr_t(0)); }
    d_Meta_Object *object_;
    position current_;
    position end_;
};

/* The type metaobjects of a chain: advancing skips metaobjects that are no
 * types. isAtEnd() already holds at the last metaobject of the chain. */
class type_iterator : public asIterator {
public:
    explicit type_iterator(d_Type *first) : type_(first) {}
    type_iterator(const type_iterator &other) : asIterator(other), type_(other.type_) {}
    type_iterator &operator=(const type_iterator &other) {
        type_ = other.type_;
        return *this;
    }
    bool operator==(const type_iterator &other) const { return type_ == other.type_; }
    bool operator!=(const type_iterator &other) const { return type_ != other.type_; }
    type_iterator &operator++();
    type_iterator operator++(int);
    /* The type, or the null metaobject past the end. */
    const d_Type &operator*() const;
    bool isAtEnd() const;
    int asType() const override { return 3; }
    d_Type *typeP() const { return type_; }
    void set_typeP(d_Type *type) { type_ = type; }

private:
    d_Type *type_;
};

typedef iteratorStack<d_Attribute, list_iterator<d_Attribute>> attributeStack;
typedef iteratorStack<d_Inheritance, list_iterator<d_Inheritance>> inheritanceStack;

class attribute_plus_inherited_iterator : public asIterator {
public:
    /* The end. */
    attribute_plus_inherited_iterator() : stack_(nullptr) {}
    /* At the first attribute of the list; an empty list gives the end. */
    explicit attribute_plus_inherited_iterator(std::list<listElementP<d_Attribute>> *attributes);
    attribute_plus_inherited_iterator(const attribute_plus_inherited_iterator &other);
    attribute_plus_inherited_iterator &operator=(const attribute_plus_inherited_iterator &other);
    ~attribute_plus_inherited_iterator() override;

    bool operator==(const attribute_plus_inherited_iterator &other) const;
    bool operator!=(const attribute_plus_inherited_iterator &other) const {
        return !(*this == other);
    }
    attribute_plus_inherited_iterator &operator++();
    attribute_plus_inherited_iterator operator++(int);
    /* Descends into base-class members whose class has attributes (a new
     * level per class entered) and answers the attribute reached; the null
     * attribute at the end. */
    const d_Attribute &operator*() const;
    bool isAtEnd() const;
    int asType() const override { return 4; }

    attributeStack *itrStackP() const { return stack_; }
    void set_itrStackP(attributeStack *stack) { stack_ = stack; }

private:
    mutable attributeStack *stack_;
};

class base_class_plus_inherited_iterator : public asIterator {
public:
    /* The end. */
    base_class_plus_inherited_iterator() : stack_(nullptr) {}
    /* At the first base class of the list; an empty list gives the end. */
    explicit base_class_plus_inherited_iterator(std::list<listElementP<d_Inheritance>> *bases);
    base_class_plus_inherited_iterator(const base_class_plus_inherited_iterator &other);
    base_class_plus_inherited_iterator &operator=(const base_class_plus_inherited_iterator &other);
    ~base_class_plus_inherited_iterator() override;

    bool operator==(const base_class_plus_inherited_iterator &other) const;
    bool operator!=(const base_class_plus_inherited_iterator &other) const {
        return !(*this == other);
    }
    base_class_plus_inherited_iterator &operator++();
    base_class_plus_inherited_iterator operator++(int);
    /* The base class at the current position; a class with base classes of
     * its own (entered by the root rule) gets a level over them, so they
     * come next. The null class at the end. */
    const d_Class &operator*() const;
    bool isAtEnd() const;
    int asType() const override { return 5; }

    inheritanceStack *itrStackP() const { return stack_; }
    void set_itrStackP(inheritanceStack *stack) { stack_ = stack; }

private:
    mutable inheritanceStack *stack_;
};

/* ---- Inheritance records ---------------------------------------------------------------- */

/* One direct base class of one class: shared by the derived class's base
 * class list and the base class's subclass list. */
class d_Inheritance {
public:
    d_Inheritance(const d_Class &from, d_Class &to, unsigned position, d_Access_Kind access)
        : from_(&from), to_(&to), position_(position), access_(access) {}
    const d_Class &derives_from() const { return *from_; }
    d_Class &inherits_to() const { return *to_; }
    void set_toDerivedP(d_Class *to) { to_ = to; }
    unsigned position() const { return position_; }
    d_Access_Kind access_kind() const { return access_; }

private:
    const d_Class *from_;
    d_Class *to_;
    unsigned position_;
    d_Access_Kind access_;
};

/* ---- Class metaobjects ------------------------------------------------------------------ */

/* The schema access-lock class of the default schema: its name and its
 * fixed class number (schema "*", below the numbers the schema gives out,
 * used by no other class). It has no static reference and is never loaded
 * as a metaobject. */
extern const char *const fvcLockFtiClassName; /* "__k" */
enum : unsigned { fvcLockTypeNumber = 999900 };

class d_Class : public d_Type, public d_Scope {
public:
    typedef std::list<listElementP<d_Attribute>> attribute_list;
    typedef std::list<listElementP<d_Relationship>> relationship_list;
    typedef std::list<listElementP<d_Inheritance>> inheritance_list;

    /* The metaobject of the shape ref designates, in scope (a module's).
     * Takes ownership of ref (heap-allocated by the caller). */
    d_Class(ftiClassRef &ref, d_Scope *scope, unsigned char internal, unsigned char rootObj);
    ~d_Class() override;

    /* The null class: class number 0, unsigned value 0. */
    static const d_Class &nullClass();
    static const d_Attribute &nullAttribute();
    static const d_Relationship &nullRelationship();

    /* ---- d_Meta_Object / d_Type ---- */
    unsigned id() const override { return classNumber_; }
    bool is_class() const override { return true; }
    bool is_module() const override { return false; }
    fvAsType descriptor_kind() const override { return d_Class_t; }
    operator unsigned int() const override { return type_number(); }
    unsigned type_number() const override { return classNumber_; }
    bool is_string_type() const override;

    /* ---- Scope part ---- */
    /* resolve_attribute(name); the number is not used. */
    const d_Attribute &resolve(const char *name, int number) const;
    /* Attribute-mode iterators over the attributes list. */
    meta_object_iterator defines_begin() const;
    meta_object_iterator defines_end() const;

    /* ---- Set-up (the module, under the type manager's section) ---- */
    /* The metaobject of the newest stored version of this class's name:
     * FailedToFindClassByNameError when the name is gone,
     * FailedToFindClassByNumberError when the module has no metaobject for
     * it. A deleted class keeps itself. */
    void connectLatestVersion();
    /* Makes the attributes and inheritance records and lays them out.
     * previous: the older shape whose inheritance records this shape takes
     * over, or null; registerInBases 1 lists new records in the base
     * classes' subclass lists. Nothing while this class is being attached. */
    void attachMembers(d_Class *previous, unsigned char registerInBases);
    /* Brings the attributes up to date with the stored members: the
     * attributes of unchanged leading members stay in place. */
    void adjustNoninlineRels();
    /* Points the reference, collection and relationship types that used
     * oldShape at this class. */
    void updateExternalPointers(d_Class *oldShape);
    /* Opens the class reference by name when none is held. */
    void reestablishFtiClass(const asTmMutexBlock &lock);
    /* Releases the class reference (in every shape that shares it). */
    void clearFtiClass();

    d_Attribute *createAttribute(ftiMember &member, fpiHandle<ftiMemberPersist> &persistent,
                                 ftiClassRef &classRef, unsigned position, d_Attribute **slot,
                                 unsigned &offset, d_Scope &scope);
    bool installInheritance(fpiHandle<ftiMemberPersist> &persistent, ftiClassRef &classRef,
                            unsigned position, d_Class *previous, unsigned char registerInBases);
    /* old receives the current array; slots below keep move to the new one. */
    void replaceAttributeArray(d_Attribute **&old, unsigned count, int keep);

    void set_align(unsigned align) { align_ = align; }
    void set_numberOfAttributes(unsigned count) { numberOfAttributes_ = count; }
    void set_classNumber(unsigned number) { classNumber_ = number; }
    void set_shapeNumber(unsigned number) { shapeNumber_ = number; }
    void set_nextShapeP(d_Class *next) { nextShape_ = next; }
    void set_previousShapeP(d_Class *previous) { previousShape_ = previous; }
    void set_latestVersionCP(d_Class *latest) { latestVersion_ = latest; }
    void set_currentlyAttachingMembers(unsigned char flag) { attaching_ = flag; }
    void set_classRef(ftiClassRef *ref) { classRef_ = ref; }

    /* ---- Queries ---- */
    ftiClassRef *classRef() { return classRef_; }
    const ftiClassRef *classRef() const { return classRef_; }
    attribute_list &attributes() { return attributes_; }
    relationship_list &relationships() { return relationships_; }
    inheritance_list &base_class_list() { return baseClasses_; }
    inheritance_list &sub_class_list() { return subClasses_; }
    const attribute_list &attributes() const { return attributes_; }
    const inheritance_list &base_class_list() const { return baseClasses_; }
    const inheritance_list &sub_class_list() const { return subClasses_; }

    list_iterator<d_Attribute> defines_attribute_begin() const {
        return list_iterator<d_Attribute>(attributes_);
    }
    list_iterator<d_Attribute> defines_attribute_end() const {
        return list_iterator<d_Attribute>(attributes_.end(), attributes_.end());
    }
    list_iterator<d_Relationship> defines_relationship_begin() const {
        return list_iterator<d_Relationship>(relationships_);
    }
    list_iterator<d_Relationship> defines_relationship_end() const {
        return list_iterator<d_Relationship>(relationships_.end(), relationships_.end());
    }
    list_iterator<d_Inheritance> base_class_list_begin() const {
        return list_iterator<d_Inheritance>(baseClasses_);
    }
    list_iterator<d_Inheritance> base_class_list_end() const {
        return list_iterator<d_Inheritance>(baseClasses_.end(), baseClasses_.end());
    }
    list_iterator<d_Inheritance> sub_class_list_begin() const {
        return list_iterator<d_Inheritance>(subClasses_);
    }
    list_iterator<d_Inheritance> sub_class_list_end() const {
        return list_iterator<d_Inheritance>(subClasses_.end(), subClasses_.end());
    }
    attribute_plus_inherited_iterator attributes_plus_inherited_begin() const;
    attribute_plus_inherited_iterator attributes_plus_inherited_end() const {
        return attribute_plus_inherited_iterator();
    }
    base_class_plus_inherited_iterator base_classes_plus_inherited_begin() const;
    base_class_plus_inherited_iterator base_classes_plus_inherited_end() const {
        return base_class_plus_inherited_iterator();
    }

    /* The own attribute of that name (a direct base class's name finds its
     * base-class member), of that member id, or in that slot
     * (AttributeOutOfRange at or past the count); the null attribute when
     * none. */
    const d_Attribute &resolve_attribute(const char *name) const;
    const d_Relationship &resolve_relationship(const char *name) const;
    const d_Attribute &attribute_with_id(unsigned id) const;
    const d_Attribute &attribute_at_position(unsigned position) const;
    /* The attribute a position chain designates: AttributeOutOfRange for a
     * position past a class's count, AttributeTypeError when the chain goes
     * on behind an attribute that is not of class type. */
    const d_Attribute &attribute_at_position(const Class_Position &position) const;

    /* An attribute name, or class names and "::" in front of it; an
     * attribute metaobject. Class_Position::null when not found. */
    Class_Position position_in_class(const char *name) const;
    Class_Position position_in_class(const d_Attribute &attribute) const;
    ClassPosNoCopy *posInClassRecursIntern(const char *name) const;
    ClassPosNoCopy *posInClassRecursIntern(const d_Attribute &attribute) const;
    /* A base class that yields nothing leaves cursor and complete as they
     * were before it was tried. */
    ClassPosNoCopy *positionInClassQualified(const char *attributeName, const char *qualifiedName,
                                             const char *&cursor, unsigned char &complete) const;

    /* The class itself or a base class (at any depth) of that name. */
    bool has_base_class(const char *name) const;

    const d_Class &next_shape() const;
    /* The older shape, its members attached on first use; the null class
     * when there is none or its description is gone. */
    const d_Class &previous_shape() const;
    d_Class *nextShapeP() const { return nextShape_; }
    d_Class *previousShapeP() const { return previousShape_; }
    const d_Class &latest_version() const { return *latestVersion_; }

    /* The newest usable static reference of this shape and the newer ones. */
    fpiRef<fvObj> get_static_ref() const;
    /* 1 when stored in the class and the schema. */
    int set_static_ref(const fpiRef<fvObj> &ref);

    /* "fvString_<n>": n; else NotOptimizedStringType. */
    unsigned stringLength() const;
    bool has_extent() const { return dimension() != 0; }

    unsigned char persistent_capable() const { return persistent_; }
    unsigned char is_internal() const { return internal_; }
    unsigned char isRootObj() const { return rootObj_; }
    unsigned char is_deleted() const { return deleted_; }
    unsigned char has_virtual_table() const { return hasVTable_; }
    unsigned align() const { return align_; }
    unsigned number_of_attributes() const { return numberOfAttributes_; }
    bool areMembersAttached() const { return numberOfAttributes_ != ~0u; }
    unsigned classNumber() const { return classNumber_; }
    unsigned shape_number() const { return shapeNumber_; }
    unsigned version_number() const { return versionNumber_; }
    unsigned char currentlyAttachingMembers() const { return attaching_; }

    static void enable_root_descent() { _rootDescent = 1; }
    static void disable_root_descent() { _rootDescent = 0; }
    static bool root_descent_is_enabled() { return _rootDescent != 0; }
    static unsigned char _rootDescent;

private:
    /* The module chains the shapes it installs and hands a shape without a
     * static reference of its own the previous shape's. */
    friend class d_Module;
    struct NullTag {};
    explicit d_Class(NullTag);
    /* Frees the attribute metaobjects of an array of count slots. */
    static void freeAttributeArray(d_Attribute **array, unsigned count);
    /* The layout steps shared by attachMembers and adjustNoninlineRels. */
    void layoutMember(d_Attribute *a, unsigned p, bool known, unsigned knownOffset,
                      unsigned &offset, unsigned &classAlign);
    /* Clears ref in every shape of the chain that holds it. */
    void forgetClassRef(ftiClassRef *ref);
    bool enters(const d_Class &base) const;

    ftiClassRef *classRef_;
    d_Attribute **attrArray_;
    unsigned attrArrayCount_;
    unsigned oldArrayCount_ = 0; /* slots of the array replaceAttributeArray handed out */
    attribute_list attributes_;
    relationship_list relationships_;
    inheritance_list baseClasses_;
    inheritance_list subClasses_;
    inheritance_list ownedInheritances_;
    unsigned align_;
    unsigned numberOfAttributes_;
    unsigned classNumber_;
    unsigned shapeNumber_;
    d_Class *nextShape_;
    d_Class *previousShape_;
    d_Class *latestVersion_;
    unsigned versionNumber_;
    fpiRef<fvObj> staticRef_;
    unsigned char persistent_;
    unsigned char internal_;
    unsigned char rootObj_;
    unsigned char attaching_;
    unsigned char hasVTable_;
    unsigned char deleted_;
};

/* ---- Guards ----------------------------------------------------------------------------- */

/* Saves the class reference when destroyed unless cancelled. */
class asAutoCleanFtiClassSave : public asAutoClean {
public:
    explicit asAutoCleanFtiClassSave(ftiClassRef &ref) : ref_(&ref) {}
    ~asAutoCleanFtiClassSave();

private:
    ftiClassRef *ref_;
};

/* Unless cancelled: destroys the reference (when not null), then sets the
 * class's reference to none (when the class is not null). */
class asAutoCleanFtiClassDelete : public asAutoClean {
public:
    asAutoCleanFtiClassDelete(ftiClassRef *ref, d_Class *cls) : ref_(ref), class_(cls) {}
    ~asAutoCleanFtiClassDelete();

private:
    ftiClassRef *ref_;
    d_Class *class_;
};

/* Marks the class as being attached; always clears the mark when
 * destroyed, cancelled or not. */
class asAutoCleanCurrentlyAttaching : public asAutoClean {
public:
    explicit asAutoCleanCurrentlyAttaching(d_Class *cls) : class_(cls) {
        class_->set_currentlyAttachingMembers(1);
    }
    ~asAutoCleanCurrentlyAttaching() { class_->set_currentlyAttachingMembers(0); }

private:
    d_Class *class_;
};

/* Unless cancelled: destroys the Class_Position chain *position designates,
 * or frees the one ClassPosNoCopy node *node designates. The address is read
 * when the guard acts. */
class asAutoCleanClassPosition : public asAutoClean {
public:
    explicit asAutoCleanClassPosition(Class_Position **position)
        : position_(position), node_(nullptr) {}
    explicit asAutoCleanClassPosition(ClassPosNoCopy **node) : position_(nullptr), node_(node) {}
    ~asAutoCleanClassPosition();

private:
    Class_Position **position_;
    ClassPosNoCopy **node_;
};

}  // namespace fvas

#endif
