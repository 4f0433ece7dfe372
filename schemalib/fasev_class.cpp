/*
 * fasev_class: class metaobjects: construction, shapes and versions, the
 * static-data reference, look-ups, redirection to a newer shape, the kernel
 * class reference and destruction (see fasev_class.h). Member attachment is
 * in fasev_class_attach.cpp, positions and iterators in
 * fasev_class_position.cpp.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "fasev_class.h"
#include "fasev_error.h"
#include "fasev_module.h"
#include "fasev_session.h"

namespace fvas {

// Keeps the in-memory description of a class in step with the kernel's schema record of it. A
// d_Class is filled from an ftiClassRef that it then owns, and it sits in a doubly linked chain of
// shapes running from older to newer. Reading an older shape's members and setting static data
// follow one order: take the mutex, have the module's schema open, obtain the class reference,
// then let guard objects undo this in reverse. Look-ups by name or id that find nothing return
// shared null objects, not null pointers, while hard failures are signalled as errors.
unsigned char d_Class::_rootDescent = 0;
const char *const fvcLockFtiClassName = "__k";

namespace {

// The name of the module whose scope part scope is, or null.
const char *moduleNameOf(d_Scope *scope) {
    // The cast below is unchecked, so a scope that is not null must really be a d_Module.
    if (scope == nullptr) return nullptr;
    return static_cast<d_Module *>(scope)->name();
}

// The null attribute and relationship: value and id 0, whatever the name.
class NullAttribute : public d_Attribute {
public:
    NullAttribute()
        : d_Attribute(nullptr, const_cast<d_Class *>(&d_Class::nullClass()), 0, nullptr, 0, 0, 0, 0,
                      0, 0) {}
    operator unsigned int() const override { return 0; }
};

class NullRelationship : public d_Relationship {
public:
    NullRelationship()
        : d_Relationship(nullptr, const_cast<d_Class *>(&d_Class::nullClass()), 0, nullptr, 0, 0, 0,
                         0, 0, 0, 0, 0, 0, 0, 0, 0, 0) {}
    operator unsigned int() const override { return 0; }
};

}  // namespace

/* ---- Errors that read a class ------------------------------------------------------------ */

AttributeOutOfRange::AttributeOutOfRange(unsigned position, const d_Class &cls)
    : asException(asErrAttributeOutOfRange), _class(&cls), _position(position) {
    set_text(
        "libas: Cannot access the attribute at position %u of class %s; its highest "
        "position is %u",
        position, cls.name(), cls.number_of_attributes() - 1);
}

InvalidShape::InvalidShape(fvId &id, unsigned shape, const d_Class &cls)
    : asException(asErrInvalidShape), _id(id), _shape(shape), _class(&cls) {
    char text[32];
    set_text("libas: Invalid shape number opening %s as class %s; expected %u, saw %u",
             asIdText(id, text), cls.name(), cls.shape_number(), shape);
}

NonPersistentClassObject::NonPersistentClassObject(d_Class &cls)
    : asException(asErrNonPersistentClassObject), _class(&cls) {
    set_text("libas: Attempt to create Class_Object of transient class %s", cls.name());
}

/* ---- Construction ------------------------------------------------------------------------ */

d_Class::d_Class(NullTag)
    : d_Type(nullptr, nullptr, nullptr, 0), d_Scope(), classRef_(nullptr), attrArray_(nullptr),
      attrArrayCount_(0), align_(1), numberOfAttributes_(0), classNumber_(0), shapeNumber_(0),
      nextShape_(nullptr), previousShape_(nullptr), latestVersion_(this), versionNumber_(0),
      staticRef_(), persistent_(0), internal_(0), rootObj_(0), attaching_(0), hasVTable_(0),
      deleted_(0) {}

// ref must be allocated with new: the object keeps its address, and the destructor deletes it
// unless it has been forgotten before then.
d_Class::d_Class(ftiClassRef &ref, d_Scope *scope, unsigned char internal, unsigned char rootObj)
    : d_Type(scope, ref.description()->className(), moduleNameOf(scope), 0), d_Scope(),
      classRef_(&ref), attrArray_(nullptr), attrArrayCount_(0), align_(1), numberOfAttributes_(~0u),
      classNumber_(0), shapeNumber_(0), nextShape_(nullptr), previousShape_(nullptr),
      latestVersion_(this), versionNumber_(0), staticRef_(), persistent_(0), internal_(internal),
      rootObj_(rootObj), attaching_(0), hasVTable_(0), deleted_(0) {
    ftiClass *c = ref.description();
    classNumber_ = c->classNumber();
    shapeNumber_ = c->shapeNumber();
    versionNumber_ = static_cast<unsigned>(c->versionNumber());
    persistent_ = c->isPersistent() ? 1 : 0;
    deleted_ = c->is_deleted() ? 1 : 0;
    /* Flag 0: the class has a virtual-table pointer of its own (flag 1
     * only says that a base or embedded class has one). */
    hasVTable_ = c->testFlag(0) ? 1 : 0;
    // A record without a class number goes by its shape number: class number 0 and shape number
    // 1203 give 1203. connectLatestVersion applies the same rule to the record it finds.
    if (classNumber_ == 0) classNumber_ = shapeNumber_;
    // For the lock class staticRef_ stays empty; get_static_ref and set_static_ref turn that class
    // away as well.
    if (classNumber_ != fvcLockTypeNumber) staticRef_ = fpiRef<fvObj>(c->getStaticData().id);
}

const d_Class &d_Class::nullClass() {
    // Held through a pointer, so no destructor runs at program exit and references handed out stay
    // valid during static destruction.
    static d_Class *null = new d_Class(NullTag());
    return *null;
}

const d_Attribute &d_Class::nullAttribute() {
    static NullAttribute *null = new NullAttribute();
    return *null;
}

const d_Relationship &d_Class::nullRelationship() {
    static NullRelationship *null = new NullRelationship();
    return *null;
}

d_Class::~d_Class() {
    set_destructing(1);
    if (classRef_ != nullptr) {
        ftiClassRef *ref = classRef_;
        // Other shapes may hold the same reference, so it is cleared from the whole chain before
        // the delete; otherwise one of them would keep a dangling pointer.
        forgetClassRef(ref);
        delete ref;  // saves itself first
    }
    d_Scope *scope = defined_in();
    // When the scope itself is being destroyed, the module's table, the base classes and the
    // neighbouring shapes are not touched, since they may already be gone.
    if (scope != nullptr && !scope->destructing()) {
        d_Module *m = defined_in_module();
        // The entry is erased only when it is this very object, so another shape registered under
        // the same number stays findable.
        if (m != nullptr && &m->findInHashTable(type_number()) == this)
            m->types().erase(type_number());
        // Records this class made leave the subclass lists of their base
        // classes, which may outlive it (a purge destroys older shapes).
        for (const auto &e : ownedInheritances_) {
            d_Class *base = const_cast<d_Class *>(&e->derives_from());
            base->subClasses_.remove(e.elementP());
            // The record can stand in the subclass list of any shape of the base, so the chain is
            // walked both ways, newer shapes here and older ones below.
            for (d_Class *n = base->nextShape_; n != nullptr; n = n->nextShape_)
                n->subClasses_.remove(e.elementP());
            for (d_Class *o = base->previousShape_; o != nullptr; o = o->previousShape_)
                o->subClasses_.remove(e.elementP());
        }
        // Other shapes keep their links consistent.
        if (previousShape_ != nullptr && previousShape_->nextShape_ == this)
            previousShape_->nextShape_ = nextShape_;
        // With shapes A, B and C, destroying B makes A's next shape C and C's previous shape A.
        // Each link is changed only if it still points to this object.
        if (nextShape_ != nullptr && nextShape_->previousShape_ == this)
            nextShape_->previousShape_ = previousShape_;
    }
    // Deleted only after the loop above has taken the records out of the base classes' lists,
    // which would otherwise point to freed memory.
    for (const auto &e : ownedInheritances_) delete e.elementP();
    freeAttributeArray(attrArray_, attrArrayCount_);
    attrArray_ = nullptr;
    attributes_.clear();
    relationships_.clear();
    baseClasses_.clear();
    subClasses_.clear();
    ownedInheritances_.clear();
}

void d_Class::freeAttributeArray(d_Attribute **array, unsigned count) {
    if (array == nullptr) return;
    // Slots may be null, as attribute_at_position also expects; deleting a null pointer does
    // nothing.
    for (unsigned i = 0; i < count; ++i) delete array[i];
    delete[] array;
}

/* ---- Versions and shapes ----------------------------------------------------------------- */

void d_Class::connectLatestVersion() {
    // A deleted class keeps the value set at construction, where it is its own latest version.
    if (deleted_) return;
    d_Module *m = defined_in_module();
    ftiClassRef found;
    if (m == nullptr || m->schemaRef() == nullptr ||
        found.find(name(), *m->schemaRef(), 0, ftiAccessREAD) != 1) {
        // Relies on signal() not returning, because the next line dereferences m.
        if (m == nullptr) FailedToFindClassByNumberError(classNumber_).signal();
        FailedToFindClassByNameError(name(), *m).signal();
    }
    // The look-up by name yields the class now in the schema, and its number decides. If this
    // object has number 1200 and the record says 1200, this is the latest version; if it says
    // 1207, the object registered as 1207 in the module's table is.
    unsigned n = found.description()->classNumber();
    if (n == 0) n = found.description()->shapeNumber();
    if (n == type_number()) {
        latestVersion_ = this;
        return;
    }
    const d_Meta_Object &c = m->findInHashTable(n);
    // A miss in the table comes back as an object that converts to 0, not as a null pointer. The
    // is_class() test has to precede the downcast below.
    if (static_cast<unsigned>(c) == 0 || !c.is_class()) {
        found.save();
        FailedToFindClassByNumberError(n).signal();
    }
    latestVersion_ = const_cast<d_Class *>(static_cast<const d_Class *>(&c));
}

const d_Class &d_Class::next_shape() const {
    if (nextShape_ == nullptr) return nullClass();
    return *nextShape_;
}

const d_Class &d_Class::previous_shape() const {
    d_Class *prev = previousShape_;
    if (prev == nullptr) return nullClass();
    // Members are attached on first request; later calls return here without taking the mutex or
    // opening the schema.
    if (prev->areMembersAttached()) return *prev;

    asTmMutexBlock lock;
    d_Module *m = defined_in_module();
    bool opened = false;
    // An already open schema is used as it is. Only one opened here is left to the guard below;
    // otherwise the guard is cancelled so that the schema stays open for whoever opened it.
    if (m != nullptr && m->schemaRef() == nullptr) {
        if (m->reestablishSchemaP(fvcRead, lock) != 1) return nullClass();
        opened = true;
    }
    asAutoCleanFtiSchema schemaGuard(m);
    if (!opened) schemaGuard.cancel();

    ftiClassRef *ref = new (std::nothrow) ftiClassRef();
    if (ref == nullptr) {
        NewFail("d_Class::previous_shape()", sizeof(ftiClassRef)).ferravantis_error();
    }
    // Searched by shape number because a search by name leads to the current class, as
    // connectLatestVersion relies on.
    if (ref->findShape(prev->shape_number()) != 1) {
        delete ref;
        return nullClass();
    }
    ref->save();
    // The older shape borrows the reference for its attachment only.
    ftiClassRef *held = prev->classRef_;
    prev->classRef_ = ref;
    // Puts the old reference back even if attachMembers throws. Being declared after the lock and
    // the schema guard, it is destroyed first, so the borrowed reference is gone before the schema
    // is cleaned up and the mutex released.
    struct Restore {
        d_Class *cls;
        ftiClassRef *held;
        ftiClassRef *ref;
        ~Restore() {
            cls->classRef_ = held;
            delete ref;
        }
    } restore{prev, held, ref};
    prev->attachMembers(nullptr, 0);
    return *prev;
}

/* ---- Static data ------------------------------------------------------------------------- */

fpiRef<fvObj> d_Class::get_static_ref() const {
    if (classNumber_ == fvcLockTypeNumber) return fpiRef<fvObj>();
    fpiRef<fvObj> result = staticRef_;
    // Walks towards the newest shape and lets the last usable reference win. If the next shape has
    // a null id and the one after it a valid one, the latter is returned; if no newer shape
    // qualifies, this shape's own reference is.
    for (const d_Class *n = nextShape_; n != nullptr; n = n->nextShape_) {
        const fvId &id = n->staticRef_.id;
        if (id.isNull()) continue;
        fpiHandle<fvObj> h(id);
        // A reference counts only if its handle reports kind 1 and the database, container and
        // page parts of its id are all non-zero.
        if (h.kind() == 1 && id.db != 0 && id.oc != 0 && id.page != 0) result = n->staticRef_;
    }
    return result;
}

int d_Class::set_static_ref(const fpiRef<fvObj> &ref) {
    if (classNumber_ == fvcLockTypeNumber) return 0;
    asTmMutexBlock lock;
    d_Module *m = defined_in_module();
    // The schema is needed for update here, unlike in previous_shape. Each failure returns 0 and
    // leaves staticRef_ unchanged.
    if (m == nullptr || m->reestablishSchemaP(fvcUpdate, lock) != 1) return 0;
    asAutoCleanFtiSchema schemaGuard(m);
    reestablishFtiClass(lock);
    // reestablishFtiClass reports nothing when the class is not found, so the pointer itself has
    // to be tested.
    if (classRef_ == nullptr) return 0;
    // The reference is saved, destroyed and forgotten on every way out.
    struct Release {
        d_Class *cls;
        ~Release() {
            ftiClassRef *r = cls->classRef_;
            if (r == nullptr) return;
            r->save();
            cls->forgetClassRef(r);
            delete r;
        }
    } release{this};
    classRef_->description()->setStaticData(ref);
    // The cached copy is updated along with the record, so get_static_ref sees the new value
    // without going back to the schema.
    staticRef_ = ref;
    return 1;
}

/* ---- Kernel class reference -------------------------------------------------------------- */

void d_Class::reestablishFtiClass(const asTmMutexBlock &) {
    if (classRef_ != nullptr) return;
    d_Module *m = defined_in_module();
    if (m == nullptr || m->schemaRef() == nullptr) return;
    ftiClassRef *ref = new (std::nothrow) ftiClassRef();
    if (ref == nullptr)
        NewFail("d_Class::reestablishFtiClass()", sizeof(ftiClassRef)).ferravantis_error();
    if (ref->find(name(), *m->schemaRef(), 0, ftiAccessREAD) != 1) {
        delete ref;
        return;
    }
    classRef_ = ref;
}

void d_Class::forgetClassRef(ftiClassRef *ref) {
    if (ref == nullptr) return;
    // Goes back to the oldest shape and then forward through all newer ones, clearing each pointer
    // equal to ref. It deletes nothing; that is left to the caller.
    d_Class *c = this;
    while (c->previousShape_ != nullptr) c = c->previousShape_;
    for (; c != nullptr; c = c->nextShape_)
        if (c->classRef_ == ref) c->classRef_ = nullptr;
    // Covers this object even if its neighbours' links do not lead back to it.
    if (classRef_ == ref) classRef_ = nullptr;
}

void d_Class::clearFtiClass() {
    ftiClassRef *ref = classRef_;
    if (ref == nullptr) return;
    // The handle is closed while the reference still exists; the pointers to it are cleared next,
    // and the delete comes last.
    ref->handle().close();
    forgetClassRef(ref);
    delete ref;
}

/* ---- Look-ups ---------------------------------------------------------------------------- */

bool d_Class::is_string_type() const {
    unsigned n = type_number();
    if (n == 5005 || n == 5013 || n == 8508) return true;
    return isOptimizedStringType();
}

unsigned d_Class::stringLength() const {
    const char *n = name();
    // "fvString_32" gives 32. Requiring a digit at index 9 keeps strtol from accepting a sign or
    // leading blanks, and text after the digits is ignored, so "fvString_32x" gives 32 too.
    if (strncmp(n, "fvString_", 9) == 0 && n[9] >= '0' && n[9] <= '9') {
        // strtol sets errno on overflow but does not reset it on success, so an old value would
        // make a good number look like a failure.
        errno = 0;
        long length = strtol(n + 9, nullptr, 10);
        if (errno == 0 && length >= 0) return static_cast<unsigned>(length);
    }
    NotOptimizedStringType(this).signal();
}

const d_Attribute &d_Class::resolve_attribute(const char *name) const {
    if (name == nullptr) return nullAttribute();
    for (const auto &e : attributes_)
        if (strcmp(e->name(), name) == 0) return *e.elementP();
    return nullAttribute();
}

const d_Relationship &d_Class::resolve_relationship(const char *name) const {
    if (name == nullptr) return nullRelationship();
    // Searches the attribute list, where relationships stand among the plain attributes;
    // is_relationship() must be tested before the downcast. A plain attribute of the same name is
    // passed over.
    for (const auto &e : attributes_)
        if (e->is_relationship() && strcmp(e->name(), name) == 0)
            return *static_cast<const d_Relationship *>(e.elementP());
    return nullRelationship();
}

const d_Attribute &d_Class::resolve(const char *name, int) const { return resolve_attribute(name); }

const d_Attribute &d_Class::attribute_with_id(unsigned id) const {
    for (const auto &e : attributes_)
        if (e->id() == id) return *e.elementP();
    return nullAttribute();
}

const d_Attribute &d_Class::attribute_at_position(unsigned position) const {
    // Both tests are needed: numberOfAttributes_ starts as ~0u, so on a class not yet attached the
    // range test alone would let almost any position through.
    if (!areMembersAttached() || position >= numberOfAttributes_)
        AttributeOutOfRange(position, *this).signal();
    // A position in range but without an entry is no error. With 5 attributes, position 5 is
    // signalled above, while position 3 with an empty slot returns the null attribute.
    if (attrArray_ == nullptr || position >= attrArrayCount_ || attrArray_[position] == nullptr)
        return nullAttribute();
    return *attrArray_[position];
}

bool d_Class::has_base_class(const char *name) const {
    if (name == nullptr) return false;
    // A class counts as its own base. The bases are then searched recursively: if C derives from B
    // and B from A, asking C for "A" succeeds through B.
    if (strcmp(this->name(), name) == 0) return true;
    for (const auto &e : baseClasses_)
        if (e->derives_from().has_base_class(name)) return true;
    return false;
}

/* ---- Redirection to a newer shape -------------------------------------------------------- */

void d_Class::updateExternalPointers(d_Class *oldShape) {
    // Called on the newer shape: types built on oldShape are pointed at this object first and then
    // renamed after it.
    if (oldShape == nullptr) return;
    for (auto it = oldShape->used_in_ref_type_begin(); !it.isAtEnd(); ++it) {
        d_Ref_Type *r = it.elementP();
        r->set_referencedType(*this);
        r->renameRootType(this);
    }
    for (auto it = oldShape->used_in_collection_type_begin(); !it.isAtEnd(); ++it) {
        d_Collection_Type *c = it.elementP();
        c->set_elementType(*this);
        c->renameRootType(this);
    }
    // The flags let each of the three kinds of property type be handled once, at the first
    // property that has it; later properties of that kind are passed over.
    bool uni = false, bi = false, varrayRef = false;
    for (auto it = oldShape->used_in_property_begin(); !it.isAtEnd(); ++it) {
        d_Type *t = it.elementP()->type_of();
        if (t == nullptr) continue;
        if (t->is_unidirectional_relationship_type() && !uni) {
            static_cast<Relationship_Type *>(t)->set_otherClassP(this);
            t->renameRootType(this);
            uni = true;
        } else if (t->is_bidirectional_relationship_type() && !bi) {
            static_cast<Relationship_Type *>(t)->set_otherClassP(this);
            t->renameRootType(this);
            bi = true;
        } else if (t->is_varray_ref_type() && !varrayRef) {
            // Unlike the two relationship kinds, this one is only renamed; no other class is set
            // on it.
            t->renameRootType(this);
            varrayRef = true;
        }
    }
}

/* ---- Guards ------------------------------------------------------------------------------ */

asAutoCleanFtiClassSave::~asAutoCleanFtiClassSave() {
    if (!cleanup_is_cancelled() && ref_ != nullptr) ref_->save();
}

asAutoCleanFtiClassDelete::~asAutoCleanFtiClassDelete() {
    if (cleanup_is_cancelled()) return;
    delete ref_;
    // The class must not go on pointing to the reference just deleted. A cancelled guard leaves
    // both the reference and the class untouched.
    if (class_ != nullptr) class_->set_classRef(nullptr);
}

}  // namespace fvas
