/*
 * fasev_object: reflective persistent objects (namespace fvas): objects of
 * a class known only through its class metaobject, read and changed
 * without generated code.
 *
 * Persistent_Data_Object is the base of every reflective object. A
 * reflective object is a view: it holds the address of the object's memory
 * in the kernel's cache, and that address goes stale when the kernel closes
 * the object (end of the transaction, a closed handle, a newer shape).
 * Every view derived from another one (a copy, an embedded part, a VArray
 * or relationship of it) is linked into a dependency list directly behind
 * the view it came from, so that reopening one member can refresh the
 * others and destroying a Class_Object can mark the parts taken from it.
 *
 * Class_Object stands for one persistent object (an origin, reached through
 * a handle: the caller's, which must outlive it, or its own local handle)
 * or for an embedded part of one (a base-class part, an embedded-class
 * attribute or one element of it, an element of a VArray of embedded
 * class). A part shares its origin's handle and records, in its embedding
 * data, the class and position chain by which it is reached from the
 * origin's class, so that a reopening can recompute its address in the
 * object's newest shape.
 *
 * Access protocol (every reading and writing operation): a read on a
 * handle that holds no open object first reopens the view for read; a
 * write on an open object with auto update enabled opens it for update and
 * returns 0, changing nothing, when that fails; with auto update disabled a
 * write opens nothing (the caller must have opened the object for update:
 * a store into an object open for read changes only the session's copy and
 * reaches storage only when the object is opened for update in the same
 * transaction); a write on a handle that holds no open object first
 * reopens the view for update.
 *
 * Reopening an origin also refreshes every view that depends on it, since
 * the object's memory may move at each activation; reopening a part
 * refreshes its origin and the origin's other dependents.
 *
 * Errors are raised through the library's exception classes (fasev_error.h);
 * allocation failures are fatal (NewFail). Views belong to the thread that
 * uses the session of their handle.
 */
#ifndef FV_SCHEMALIB_FASEV_OBJECT_H
#define FV_SCHEMALIB_FASEV_OBJECT_H

#include <stdint.h>

#include <utility>
#include <vector>

#include "api/fpi_handle.h"
#include "api/fpi_itr.h"
#include "fasev_class.h"
#include "fasev_guard.h"
#include "fasev_list.h"
#include "fasev_meta.h"
#include "fasev_value.h"

struct fomVCB;

namespace fvas {

class Class_Object;
class VArray_Object;
class Relationship_Object;
class embeddingData;

/* ---- Base of the reflective objects ------------------------------------------------------ */

class Persistent_Data_Object {
public:
    Persistent_Data_Object() : nextDependsP_(nullptr), prevDependsP_(nullptr) {}
    virtual bool is_class_object() const { return false; }
    virtual bool is_varray_object() const { return false; }
    virtual bool is_relationship_object() const { return false; }
    virtual ~Persistent_Data_Object() {}
    /* Brings the view's address up to date (nothing in the base). flag 0:
     * a direct call; 1: a refresh by reopenDependentMemObjs. exclude lists
     * (by address) views the caller refreshes itself. */
    virtual void reopen(fvMode mode, unsigned char flag, linkedLong *exclude);

    /* The process-wide auto-update switch, enabled when the library is
     * loaded. */
    static void enable_auto_update() { _autoUpdate = true; }
    static void disable_auto_update() { _autoUpdate = false; }
    static bool auto_update_is_enabled() { return _autoUpdate; }
    static bool _autoUpdate;

    /* The no-object result of contained_in(). */
    static Persistent_Data_Object null;

    /* 0 for null; otherwise non-zero: the low 32 bits of the address, or 1
     * when those are all 0 (a 64-bit address must not read as no object). */
    operator unsigned int() const;

    /* Inserts q into the list directly behind this object. */
    void insertDependency(Persistent_Data_Object *q);
    /* Links the previous and the next member to each other; this object's
     * own links stay as they are. */
    void removeFromDependencyList();
    Persistent_Data_Object *nextDependsP() const { return nextDependsP_; }
    Persistent_Data_Object *prevDependsP() const { return prevDependsP_; }
    void set_nextDependsP(Persistent_Data_Object *p) { nextDependsP_ = p; }
    void set_prevDependsP(Persistent_Data_Object *p) { prevDependsP_ = p; }

protected:
    /* A copy starts unlinked: each derived copy links itself. */
    Persistent_Data_Object(const Persistent_Data_Object &) : Persistent_Data_Object() {}
    Persistent_Data_Object &operator=(const Persistent_Data_Object &) { return *this; }

private:
    Persistent_Data_Object *nextDependsP_;
    Persistent_Data_Object *prevDependsP_;
};

/* The base of the collection views (VArray_Object). */
class Collection_Object : public Persistent_Data_Object {};

/* The parent marker of a part whose parent Class_Object was destroyed. */
extern Class_Object *const fvAsDeletedClassObjectDependency;

/* The library's view of a Class_Object's local handle: the handle itself,
 * with setters of its links in the session's handle list. */
class fasHandle : public fpiHandle<fvObj> {
public:
    using fpiHandle<fvObj>::fpiHandle;
    void set_prevP(fvHandleBase *p) { prev = p; }
    void set_nextP(fvHandleBase *p) { next = p; }
};
static_assert(sizeof(fasHandle) == sizeof(fpiHandle<fvObj>), "fasHandle is the handle's layout");

/* ---- Embedding data of a part ------------------------------------------------------------- */

class embeddingData {
public:
    /* Takes over next (the rest of the chain behind position). Reference
     * count 0. */
    embeddingData(d_Class *embeddingClass, unsigned position, Class_Position *next,
                  unsigned arrayIndex, Class_Object *previous, VArray_Object *var,
                  unsigned varIndex);
    /* Destroys the chain behind the embedded position. */
    ~embeddingData();
    embeddingData(const embeddingData &) = delete;
    embeddingData &operator=(const embeddingData &) = delete;

    /* The origin reached through the previous Class_Objects;
     * DeletedClassObjectDependency(*requester) at a deleted marker. */
    Class_Object *origCOP(Persistent_Data_Object *requester) const;

    unsigned refCount() const { return refCount_; }
    void inc_refCount() { ++refCount_; }
    void dec_refCount() { --refCount_; }

    d_Class *embeddingDclassP() const { return embeddingClass_; }
    void set_embeddingDclassP(d_Class *c) { embeddingClass_ = c; }
    /* Null when the position is all ones, else the embedded position. */
    Class_Position *embeddedPosP() {
        return embeddedPos_.position() == ~0u ? nullptr : &embeddedPos_;
    }
    /* Destroys the current chain, then takes p's position and p's chain (p
     * itself is not taken over); null: no position. */
    void set_embeddedPosP(Class_Position *p);
    unsigned arrayIndex() const { return arrayIndex_; }
    void set_arrayIndex(unsigned i) { arrayIndex_ = i; }
    /* The element index entered at link depth of the chain before its last
     * link (0: the embedded position itself); the last link's index is
     * arrayIndex(). A link without a recorded index is entered at 0. */
    unsigned linkIndex(unsigned depth) const {
        return depth < linkIndices_.size() ? linkIndices_[depth] : 0;
    }
    const std::vector<unsigned> &linkIndices() const { return linkIndices_; }
    void set_linkIndices(std::vector<unsigned> indices) { linkIndices_ = std::move(indices); }
    Class_Object *prevCOP() const { return previous_; }
    void set_prevCOP(Class_Object *p) { previous_ = p; }
    VArray_Object *containingVarP() const { return var_; }
    void set_containingVarP(VArray_Object *v) { var_ = v; }
    unsigned varIndex() const { return varIndex_; }
    void set_varIndex(unsigned i) { varIndex_ = i; }

private:
    d_Class *embeddingClass_;
    Class_Position embeddedPos_;
    unsigned arrayIndex_;
    /* A part of a part keeps the element of every array it passes through,
     * so that a reopening lands on the element it was taken from. */
    std::vector<unsigned> linkIndices_;
    Class_Object *previous_;
    VArray_Object *var_;
    unsigned varIndex_;
    unsigned refCount_;
};

/* ---- Class_Object ------------------------------------------------------------------------ */

class Class_Object : public Persistent_Data_Object {
public:
    /* Unbound: a target for assignment. */
    Class_Object();
    /* Linked behind src; a local handle is copied (an open one is opened
     * again through the copy), a caller's handle is shared. */
    Class_Object(const Class_Object &src);
    /* Bound to the caller's handle; the class from the object's shape. An
     * invalid handle raises InvalidHandle; an object that cannot be opened
     * leaves the view without class and data, to be reopened on first use. */
    explicit Class_Object(fpiHandle<fvObj> &handle);
    /* With a given class, reconciled with the object's shape: an older shape
     * of the class gives way to the newest; another class raises
     * InvalidShape. */
    Class_Object(fpiHandle<fvObj> &handle, const d_Class &cls);
    /* With the module's class of that number (FailedToFindClassByNumberError). */
    Class_Object(fpiHandle<fvObj> &handle, unsigned classNumber, const d_Module &module);
    /* Own local handles on the reference's identifier. */
    explicit Class_Object(const fpiRef<fvObj> &ref);
    Class_Object(fpiRef<fvObj> ref, const d_Class &cls);
    /* An embedded part at data, taken from from (or an element of var),
     * reached from embeddingClass through position, the chain next (copied)
     * and arrayIndex. */
    Class_Object(void *data, Class_Object *from, const d_Class &cls, const d_Class &embeddingClass,
                 unsigned position, Class_Position *next, unsigned arrayIndex, VArray_Object *var,
                 unsigned varIndex);
    ~Class_Object() override;
    Class_Object &operator=(const Class_Object &src);
    /* Unlinks the view, marks parts taken from it, releases its share of
     * the embedding data and destroys a local handle. */
    void destructClassObject();

    bool is_class_object() const override { return true; }
    void reopen(fvMode mode, unsigned char flag, linkedLong *exclude) override;
    /* Refreshes (flag 1) every member from first to the end of its list but
     * except and the addresses listed in exclude. */
    static void reopenDependentMemObjs(Persistent_Data_Object *first,
                                       Persistent_Data_Object *except, linkedLong *exclude);

    /* The object's reference or a copy of its handle: InvalidHandle without
     * handle, NonHandleClassObject for a part. */
    operator fpiRef<fvObj>();
    operator fpiRef<fvObj>() const;
    operator fpiHandle<fvObj>();
    operator fpiHandle<fvObj>() const;

    /* A new object of cls (not a container class) near near, open for
     * update, owning a local handle. */
    static Class_Object new_persistent_object(const d_Class &cls, const fpiHandle<fvObj> &near);
    /* A new container of a container class. */
    static Class_Object new_persistent_container_object(const d_Class &cls, const char *name,
                                                        const fpiHandle<fvObj> &near, unsigned hash,
                                                        unsigned initialPages,
                                                        unsigned percentGrowth);

    /* The origin of a part, else Persistent_Data_Object::null. */
    Persistent_Data_Object &contained_in() const;
    /* The origin of a part, else this view. */
    Class_Object *origCOP() const;
    VArray_Object *containingVarP() const;

    const d_Class &type_of() const { return *class_; }
    d_Class *dclassP() const { return class_; }
    fpiHandle<fvObj> &object_handle() const { return *handle_; }
    fpiHandle<fvObj> *objHanP() const { return handle_; }
    void *dataP() const { return data_; }
    embeddingData *embeddingDataP() const { return embedding_; }
    bool isLocalHandle() const { return handle_ == localHandleP(); }
    void set_dataP(void *p) { data_ = p; }
    void set_objHanP(fpiHandle<fvObj> *h) { handle_ = h; }
    void set_dclassP(d_Class *c) { class_ = c; }

    d_Class *embeddingDclassP() const;
    Class_Position *embeddedPosP() const;
    unsigned arrayIndex() const;
    void set_embeddingDclassP(d_Class *c);
    void set_embeddedPosP(Class_Position *p);

    Class_Position position_in_class(const char *name) const;
    const d_Attribute &resolve_attribute(const char *name) const;

    /* The access protocol: for a read, reopen when the handle holds no
     * open object; for a write, also open for update (false: nothing may
     * be written). */
    void prepareRead() const;
    bool prepareWrite();

    /* ---- Attributes, by position, by position and element index, or by a
     * position chain from this class through embedded classes (an array on
     * the way is entered at element 0). Reads are const; stores return 1,
     * or 0 when the object could not be opened for update. Errors:
     * AttributeOutOfRange, AttributeTypeError (wrong kind; a chain through
     * an attribute that is not an embedded class), ArrayBoundsError (index
     * at or above the array size), BasicModifyError (a base type that
     * cannot be stored, such as char) and the value conversions' errors.
     * Nothing is written before every check has passed. ---- */
    Numeric_Value get(unsigned pos) const;
    Numeric_Value get(unsigned pos, unsigned index) const;
    Numeric_Value get(const Class_Position &cp, unsigned index = 0) const;
    /* A short reference is completed with this object's database and
     * container. */
    fpiRef<fvObj> get_fvref(unsigned pos) const;
    fpiRef<fvObj> get_fvref(unsigned pos, unsigned index) const;
    fpiRef<fvObj> get_fvref(const Class_Position &cp, unsigned index = 0) const;
    /* fvVString, fvUtf8String, fvSTString: the member's array pointer; an
     * optimized string: the address of the inline string object. */
    String_Value get_string(unsigned pos) const;
    String_Value get_string(unsigned pos, unsigned index) const;
    String_Value get_string(const Class_Position &cp, unsigned index = 0) const;
    /* An embedded class: a part sharing this view's handle, linked behind
     * it; a reference: a new origin on the referenced object. */
    Class_Object get_class_obj(unsigned pos) const;
    Class_Object get_class_obj(unsigned pos, unsigned index) const;
    Class_Object get_class_obj(const Class_Position &cp, unsigned index = 0) const;
    VArray_Object get_varray(unsigned pos) const;
    VArray_Object get_varray(unsigned pos, unsigned index) const;
    VArray_Object get_varray(const Class_Position &cp, unsigned index = 0) const;
    Relationship_Object get_relationship(unsigned pos) const;
    Relationship_Object get_relationship(const Class_Position &cp) const;
    /* Converted to the attribute's base type. */
    int set(unsigned pos, Numeric_Value value);
    int set(unsigned pos, unsigned index, Numeric_Value value);
    int set(const Class_Position &cp, Numeric_Value value);
    int set(const Class_Position &cp, unsigned index, Numeric_Value value);
    /* A short reference stores page and slot only. */
    int set_fvref(unsigned pos, fpiRef<fvObj> ref);
    int set_fvref(unsigned pos, unsigned index, fpiRef<fvObj> ref);
    int set_fvref(const Class_Position &cp, fpiRef<fvObj> ref);
    int set_fvref(const Class_Position &cp, unsigned index, fpiRef<fvObj> ref);

    /* The header word of the object: its system association array. */
    fomVCB *systemArrayP() const;

private:
    /* The attribute and the address of its element index; the chain form
     * when cp is not null. */
    struct Located {
        const d_Attribute *attribute;
        char *address;
    };
    Located locate(unsigned pos, const Class_Position *cp, unsigned index, bool checkBounds,
                   unsigned stride) const;
    Located locateNumber(unsigned pos, const Class_Position *cp, unsigned index, bool bounds) const;
    Located locateRef(unsigned pos, const Class_Position *cp, unsigned index, bool bounds) const;
    String_Value stringAt(unsigned pos, const Class_Position *cp, unsigned index,
                          bool bounds) const;
    Class_Object classObjAt(unsigned pos, const Class_Position *cp, unsigned index,
                            bool bounds) const;
    VArray_Object varrayAt(unsigned pos, const Class_Position *cp, unsigned index,
                           bool bounds) const;
    Relationship_Object relationshipAt(unsigned pos, const Class_Position *cp) const;
    int storeNumber(unsigned pos, const Class_Position *cp, unsigned index, bool bounds,
                    const Numeric_Value &value);
    int storeRef(unsigned pos, const Class_Position *cp, unsigned index, bool bounds,
                 const fpiRef<fvObj> &ref);

    fasHandle *localHandleP() const {
        return reinterpret_cast<fasHandle *>(const_cast<unsigned char *>(localHandle_));
    }
    /* Copy steps 1 to 4 (linking, fields, handle, embedding data). */
    void copyFrom(const Class_Object &src);
    /* Binds to handle, reads the object and, when it opened, finds or
     * reconciles the class (cls null: from the object's shape). */
    void bind(fpiHandle<fvObj> *handle, const d_Class *cls, const fvId *refId);

    d_Class *class_;
    void *data_;
    fpiHandle<fvObj> *handle_;
    embeddingData *embedding_;
    alignas(fasHandle) unsigned char localHandle_[sizeof(fasHandle)];
};

/* ---- VArray_Object ------------------------------------------------------------------------ */

}  // namespace fvas

/* The iterator over a VArray's elements: element base, current position
 * (-1: none) and end. */
template <> class d_Iterator<fvObj> {
public:
    d_Iterator(void *base, int current, int end) : base_(base), current_(current), end_(end) {}
    bool not_done() const { return (current_ == -1 && end_ != 0) || current_ != end_; }
    void *baseP() const { return base_; }
    int current() const { return current_; }
    int end() const { return end_; }
    void set_current(int c) { current_ = c; }

private:
    void *base_;
    int current_;
    int end_;
};

namespace fvas {

/* One variable-size array member of an object (or one element of an array
 * attribute of them). The array pointer is the member's word: null, a heap
 * block or the control block of a stored array, opened lazily. Element
 * errors: BadVArrayType (an accessor of another element kind),
 * VArrayBoundsError (an index at or above the count). */
class VArray_Object : public Collection_Object {
public:
    /* Linked behind classObject. */
    VArray_Object(void *vcb, const d_Attribute &attribute, Class_Object *classObject,
                  unsigned index);
    VArray_Object(const VArray_Object &src);
    VArray_Object &operator=(const VArray_Object &src);
    ~VArray_Object() override;

    bool is_varray_object() const override { return true; }
    void reopen(fvMode mode, unsigned char flag, linkedLong *exclude) override;

    unsigned size() const;
    unsigned cardinality() const { return size(); }
    unsigned upper_bound() const { return size(); }
    bool is_empty() const { return size() == 0; }

    Numeric_Value get(unsigned i) const;
    /* Converted to the element base type; 1, or 0 when the object could not
     * be opened for update. */
    int set(unsigned i, Numeric_Value value);
    /* Short references are completed with the containing object's database
     * and container; a store keeps page and slot only. */
    fpiRef<fvObj> get_fvref(unsigned i) const;
    int set_fvref(unsigned i, fpiRef<fvObj> ref);
    String_Value get_string(unsigned i) const;
    /* An element of an embedded class: a part linked behind this view; an
     * element reference: a new origin on the referenced object. */
    Class_Object get_class_obj(unsigned i) const;
    d_Iterator<fvObj> create_iterator() const;
    /* BadVArrayIterator for an iterator without a current element. */
    void replace_element_at(Numeric_Value value, const d_Iterator<fvObj> &it);
    void replace_element_at(fpiRef<fvObj> ref, const d_Iterator<fvObj> &it);
    int replace_element_at(Numeric_Value value, unsigned i);
    int replace_element_at(fpiRef<fvObj> ref, unsigned i);
    int insert_element(Numeric_Value value) { return extend(value); }
    int insert_element(fpiRef<fvObj> ref) { return extend(ref); }
    /* Appends one element, converted to the element type as set does. */
    int extend(Numeric_Value value);
    int extend(fpiRef<fvObj> ref);
    /* Sets the count (0 deletes a stored array); the member itself follows
     * a new heap block. 1, or 0 when the object or the array could not be
     * opened for update or resized. */
    int resize(unsigned n);
    int remove_all() { return resize(0); }
    /* Opens the object and a stored array for update: 1, or 0. */
    int update();

    /* The address of element i (no access protocol). */
    void *indexDataStartP(unsigned i) const;
    /* The element class of a VArray of an embedded class, else null. */
    d_Class *elementClassP() const;

    const d_Attribute &arrayAttr() const { return *attribute_; }
    void *vcbP() const { return vcb_; }
    unsigned index() const { return index_; }
    const d_Collection_Type &type_of() const;
    fpiHandle<fvObj> &objHan() const { return classObject_->object_handle(); }
    Class_Object *origCOP() const { return classObject_->origCOP(); }
    /* The origin of an embedded class object, else the class object. */
    Class_Object &contained_in() const;
    Class_Object *classObjP() const { return classObject_; }
    void set_vcbP(void *vcb) { vcb_ = vcb; }
    void set_dattrP(const d_Attribute *a) { attribute_ = a; }
    void set_classObjP(Class_Object *c) { classObject_ = c; }
    void set_index(unsigned i) { index_ = i; }

private:
    void prepareRead() const;
    bool prepareWrite();
    void checkKind(bool ok, fvAsType kind) const;
    void checkBounds(unsigned i, unsigned count) const;
    unsigned elementSize() const;
    /* The member word in the object. */
    void **memberWordP() const;

    const d_Attribute *attribute_;
    void *vcb_;
    Class_Object *classObject_;
    unsigned index_;
};

/* ---- Relationship_Object ------------------------------------------------------------------- */

/* One relationship of an object: its links lie in the object's system
 * association array or, for an inline relationship, in the member (a
 * to-one reference, or the control block of an inline link array).
 * Cardinality errors: DynRelAccessError; a refused kernel operation raises
 * the Get/Set/Add/Sub/DelAssocError of its kind after the kernel's own. */
class Relationship_Object : public Persistent_Data_Object {
public:
    /* Linked behind classObject. */
    Relationship_Object(void *inlineData, fomVCB *systemArray, const d_Relationship &relationship,
                        Class_Object *classObject);
    Relationship_Object(const Relationship_Object &src);
    Relationship_Object &operator=(const Relationship_Object &src);
    ~Relationship_Object() override;

    bool is_relationship_object() const override { return true; }
    void reopen(fvMode mode, unsigned char flag, linkedLong *exclude) override;

    /* Whether h is linked; without h whether any link exists. */
    bool exist(const fpiHandle<fvObj> &h) const;
    bool exist() const;
    /* The object at the other end of a to-one relationship. */
    Class_Object get_class_obj() const;
    fpiRef<fvObj> get_fvref() const;
    /* Starts itr over a to-many relationship: the kernel's result. */
    int get_iterator(fpiItr<fvObj> &itr, fvMode mode = fvcRead);
    int add(const fpiHandle<fvObj> &h);
    int sub(const fpiHandle<fvObj> &h, unsigned n = 1);
    int set(const fpiHandle<fvObj> &h);
    int del();

    /* The kernel's inline association kind (1 to 12). */
    uint8_t inlineKind() const;

    const d_Relationship &relationship() const { return *relationship_; }
    void *dataP() const { return inline_; }
    fomVCB *dynamicVarrayP() const { return array_; }
    Class_Object &contained_in() const { return *classObject_; }
    fpiHandle<fvObj> &objHan() const { return classObject_->object_handle(); }
    Class_Object *origCOP() const { return classObject_->origCOP(); }
    d_Class *other_class() const { return relationship_->other_class(); }
    void set_relP(const d_Relationship *r) { relationship_ = r; }
    void set_dataP(void *p) { inline_ = p; }
    void set_dynVarrP(fomVCB *a) { array_ = a; }
    void set_classObjP(Class_Object *c) { classObject_ = c; }

private:
    void prepareRead() const;
    bool prepareWrite();
    bool toMany() const { return relationship_->rel_kind() != 0; }
    fpiRef<fvObj> target() const;

    const d_Relationship *relationship_;
    fomVCB *array_;
    void *inline_;
    Class_Object *classObject_;
};

/* Runs destructClassObject() on a partly built Class_Object unless
 * cancelled. */
class asAutoCleanClassObject : public asAutoClean {
public:
    explicit asAutoCleanClassObject(Class_Object *object) : object_(object) {}
    ~asAutoCleanClassObject() {
        if (!cleanup_is_cancelled()) object_->destructClassObject();
    }

private:
    Class_Object *object_;
};

/* The shape number of an open object (the type number of its stored
 * class version); 0 when the handle holds no open object. */
unsigned asObjectShapeNumber(const fpiHandle<fvObj> &handle);
/* cls, or its newest shape, when it matches shape; else InvalidShape(id,
 * shape, reported). */
d_Class *asReconcileShape(const d_Class &cls, unsigned shape, const fvId &id,
                          const d_Class &reported);
/* The distance between elements of an array of an embedded class: its size
 * rounded up to its alignment. */
unsigned asEmbeddedStride(const d_Class &cls);
/* The object's memory for a reopening: flag 1 opens unconditionally;
 * flag 0 by the handle's state (InvalidHandle, InactiveTransactionOpen). */
void *asReopenMemory(fpiHandle<fvObj> &handle, unsigned char flag);
/* Stores value converted to a base type with its width; false for a base
 * type that cannot be stored (char, strings). */
bool asStoreConverted(void *address, fvBaseType type, const Numeric_Value &value);
/* A stored reference; a short one is completed with holder's database and
 * container. */
fpiRef<fvObj> asReadRef(const void *address, bool isShort, const fvId &holder);
/* Stores a reference: page and slot only when short. */
void asWriteRef(void *address, bool isShort, const fvId &id);
/* The header word of a persistent object (its system association array). */
fomVCB *asHeaderWord(const void *object);
/* The string member at address, of its kind by the type. */
String_Value asStringAt(void *address, const d_Type *type);

}  // namespace fvas

#endif
