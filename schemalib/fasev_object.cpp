/*
 * fasev_object: the base of the reflective objects, embedding data and
 * Class_Object: binding, copying, destruction, conversions, creation and
 * reopening (see fasev_object.h).
 */
#include <stdint.h>
#include <string.h>

#include <new>

#include "api/fpi_new.h"
#include "api/fpi_obj.h"
#include "fasev_error.h"
#include "fasev_module.h"
#include "fasev_object.h"
#include "objects/fom_ocb.h"
#include "objects/fom_tran.h"
#include "types/ftm.h"

namespace fvas {

// Gives programs access to persistent objects through runtime class descriptions, both whole
// objects and the parts embedded in them. A Class_Object pairs a handle with a class and a memory
// address; a view of a part also carries embeddingData, which records the object it came from and
// the position chain leading to it. Copies and views hang behind their source in a doubly linked
// dependency list. Reopening an object walks that list to refresh addresses and classes after
// memory or shape changes, and destroying one uses it to mark the views that lose their origin.
bool Persistent_Data_Object::_autoUpdate = true;
Persistent_Data_Object Persistent_Data_Object::null;
// An all-ones address that replaces the origin pointer of a view once that origin is destroyed. It
// points at nothing, so compare against it before following a previous pointer, as
// embeddingData::origCOP does.
Class_Object *const fvAsDeletedClassObjectDependency = reinterpret_cast<Class_Object *>(
    ~static_cast<uintptr_t>(0));

/* ---- Errors that read a class object -------------------------------------------------------- */

namespace {

// Accepts a null object, an object without a class and a class without a name, so that building an
// error message cannot itself fail on a half-bound object.
const char *classNameOf(const Class_Object *object) {
    if (object == nullptr || object->dclassP() == nullptr) return "<unknown>";
    const char *name = object->dclassP()->name();
    return name != nullptr ? name : "<unknown>";
}

}  // namespace

FailedToOpenObject::FailedToOpenObject(Class_Object *object, fpiRef<fvObj> &ref, fvMode mode)
    : asException(asErrFailedToOpenObject), _object(object), _mode(mode) {
    char id[32];
    set_text("libas: Failed to open object %s of class %s", asIdText(ref.id, id),
             classNameOf(object));
}

AccessDeletedAttribute::AccessDeletedAttribute(Class_Object &object, const d_Attribute *attribute,
                                               fpiRef<fvObj> &ref)
    : asException(asErrDynRelToManyAsToOne), _object(&object), _attribute(attribute) {
    char id[32];
    const char *name = attribute != nullptr && attribute->name() != nullptr ? attribute->name()
                                                                            : "";
    set_text("libas: Attempt to access deleted attribute %s of class %s in object %s", name,
             classNameOf(&object), asIdText(ref.id, id));
}

/* ---- Persistent_Data_Object ---------------------------------------------------------------- */

void Persistent_Data_Object::reopen(fvMode, unsigned char, linkedLong *) {}

// Serves as a truth value: 0 is reserved for the null object. Only the low bits of the address are
// kept, so an object at 0x100000000 with 32-bit unsigned would give 0 and is reported as 1
// instead.
Persistent_Data_Object::operator unsigned int() const {
    if (this == &null) return 0;
    const unsigned low = static_cast<unsigned>(reinterpret_cast<uintptr_t>(this));
    return low != 0 ? low : 1;
}

// Links q directly behind this object, not at the end. With A alone, inserting B and then C behind
// A gives A, C, B. An object therefore lies before everything taken from it, which destruction and
// reopening rely on. The old links of q are overwritten, so q must not be in a list already.
void Persistent_Data_Object::insertDependency(Persistent_Data_Object *q) {
    q->prevDependsP_ = this;
    q->nextDependsP_ = nextDependsP_;
    if (nextDependsP_ != nullptr) nextDependsP_->prevDependsP_ = q;
    nextDependsP_ = q;
}

// Joins the two neighbours but leaves this object's own links as they were; a caller that goes on
// using the object has to reset them.
void Persistent_Data_Object::removeFromDependencyList() {
    if (prevDependsP_ != nullptr) prevDependsP_->nextDependsP_ = nextDependsP_;
    if (nextDependsP_ != nullptr) nextDependsP_->prevDependsP_ = prevDependsP_;
}

/* ---- Shapes -------------------------------------------------------------------------------- */

unsigned asObjectShapeNumber(const fpiHandle<fvObj> &handle) {
    // A result of 0 means that no shape is known, either because the handle is closed or because
    // its control block has no shape entry.
    if (!handle.isOpen()) return 0;
    const ftmEntry *entry = fomOCBShape(handle.h.ocb);
    return entry != nullptr ? entry->typeN : 0;
}

// Returns cls itself when its shape matches, otherwise the last class of its shape chain.
// Intermediate shapes are not accepted: with a chain 5, 9, 12 starting at 5, shape 5 or 12
// succeeds while 9 signals InvalidShape.
d_Class *asReconcileShape(const d_Class &cls, unsigned shape, const fvId &id,
                          const d_Class &reported) {
    d_Class *c = const_cast<d_Class *>(&cls);
    if (c->shape_number() == shape) return c;
    while (c->nextShapeP() != nullptr) c = c->nextShapeP();
    if (c->shape_number() != shape) {
        fvId copy = id;
        InvalidShape(copy, shape, reported).signal();
    }
    return c;
}

// Rounds the class size up to its alignment to get the distance between array elements. Size 10
// with alignment 4 gives (10 / 4 + 1) * 4 = 12, while size 12 stays 12. Testing align <= 1 first
// also keeps an alignment of 0 out of the modulo.
unsigned asEmbeddedStride(const d_Class &cls) {
    const unsigned size = cls.dimension();
    const unsigned align = cls.align();
    if (align <= 1 || size % align == 0) return size;
    return (size / align + 1) * align;
}

namespace {

// The top-level module's class of the object's shape.
d_Class *classOfShape(unsigned shape) {
    const d_Class &c = d_Module::topLevel().resolve_class(shape);
    // resolve_class returns a reference, so a failed lookup shows up as a class whose unsigned
    // conversion is 0, not as a null pointer.
    if (static_cast<unsigned>(c) == 0) FailedToFindClassByNumberError(shape).signal();
    return const_cast<d_Class *>(&c);
}

fpiRef<fvObj> refOf(const fpiHandle<fvObj> &handle) { return fpiRef<fvObj>(handle.id()); }

}  // namespace

/* ---- embeddingData ------------------------------------------------------------------------- */

embeddingData::embeddingData(d_Class *embeddingClass, unsigned position, Class_Position *next,
                             unsigned arrayIndex, Class_Object *previous, VArray_Object *var,
                             unsigned varIndex)
    : embeddingClass_(embeddingClass), embeddedPos_(position, next), arrayIndex_(arrayIndex),
      previous_(previous), var_(var), varIndex_(varIndex), refCount_(0) {}

embeddingData::~embeddingData() {}  // the position's destructor frees its chain

// Takes over the chain behind p and leaves p with no successor, so destroying p afterwards does
// not free the nodes now held here. The old chain is freed first, so p must not belong to it. A
// null p resets the position to ~0u, meaning no position.
void embeddingData::set_embeddedPosP(Class_Position *p) {
    Class_Position *old = embeddedPos_.nextP();
    embeddedPos_.set_nextP(nullptr);
    delete old;
    if (p == nullptr) {
        embeddedPos_.set_position(~0u);
        return;
    }
    embeddedPos_.set_position(p->position());
    embeddedPos_.set_nextP(p->nextP());
    p->set_nextP(nullptr);
}

// Climbs from view to view until it meets an object without embedding data, which is the whole
// object. For a part C taken from B, itself taken from A, it returns A. The requester is used only
// to report a destroyed origin.
Class_Object *embeddingData::origCOP(Persistent_Data_Object *requester) const {
    const embeddingData *e = this;
    for (;;) {
        // The marker has to be tested before p is used, since it is not a real address.
        Class_Object *p = e->previous_;
        if (p == fvAsDeletedClassObjectDependency)
            DeletedClassObjectDependency(*requester).signal();
        if (p->embeddingDataP() == nullptr) return p;
        e = p->embeddingDataP();
    }
}

/* ---- Class_Object: construction ------------------------------------------------------------ */

Class_Object::Class_Object()
    : class_(nullptr), data_(nullptr), handle_(nullptr), embedding_(nullptr) {
    memset(localHandle_, 0, sizeof localHandle_);
}

// Attaches the handle and, if the object has memory, its address and class. Without a given class
// the shape number selects one from the top-level module; otherwise the given class is reconciled
// with the shape. refId lets the constructors taking a reference report the id they were asked
// for.
void Class_Object::bind(fpiHandle<fvObj> *handle, const d_Class *cls, const fvId *refId) {
    handle_ = handle;
    if (!handle->isValid()) {
        fvId id = refId != nullptr ? *refId : handle->id();
        InvalidHandle(id).signal();
    }
    data_ = handle->get_vm();
    // No memory is not an error here: data_ stays null, which makes prepareRead and prepareWrite
    // call reopen later.
    if (data_ == nullptr) return;
    const unsigned shape = asObjectShapeNumber(*handle);
    if (cls == nullptr) class_ = classOfShape(shape);
    else class_ = asReconcileShape(*cls, shape, handle->id(), *cls);
}

Class_Object::Class_Object(fpiHandle<fvObj> &handle) : Class_Object() {
    // The members are already constructed by the delegated constructor, so if bind throws, the
    // destructor runs as well as the guard. destructClassObject must therefore stand being run
    // twice, which it does by nulling what it releases.
    asAutoCleanClassObject guard(this);
    bind(&handle, nullptr, nullptr);
    guard.cancel();
}

Class_Object::Class_Object(fpiHandle<fvObj> &handle, const d_Class &cls) : Class_Object() {
    asAutoCleanClassObject guard(this);
    // Set before bind because bind returns early when there is no memory; the requested class is
    // then still known to a later reopen.
    class_ = const_cast<d_Class *>(&cls);
    bind(&handle, &cls, nullptr);
    guard.cancel();
}

Class_Object::Class_Object(fpiHandle<fvObj> &handle, unsigned classNumber, const d_Module &module)
    : Class_Object() {
    asAutoCleanClassObject guard(this);
    const d_Class &cls = module.resolve_class(classNumber);
    if (static_cast<unsigned>(cls) == 0) FailedToFindClassByNumberError(classNumber).signal();
    class_ = const_cast<d_Class *>(&cls);
    bind(&handle, &cls, nullptr);
    guard.cancel();
}

Class_Object::Class_Object(const fpiRef<fvObj> &ref) : Class_Object() {
    asAutoCleanClassObject guard(this);
    // Builds the handle inside the object's own buffer, so its lifetime is that of this object and
    // destructClassObject has to call its destructor explicitly.
    fasHandle *local = new (localHandle_) fasHandle(ref.id);
    bind(local, nullptr, &ref.id);
    guard.cancel();
}

Class_Object::Class_Object(fpiRef<fvObj> ref, const d_Class &cls) : Class_Object() {
    asAutoCleanClassObject guard(this);
    class_ = const_cast<d_Class *>(&cls);
    fasHandle *local = new (localHandle_) fasHandle(ref.id);
    bind(local, &cls, &ref.id);
    guard.cancel();
}

// Builds a view of a part of `from`, at an address the caller has already computed. The view
// borrows the handle of `from`, and its embedding data keeps what reopen needs to find the part
// again.
Class_Object::Class_Object(void *data, Class_Object *from, const d_Class &cls,
                           const d_Class &embeddingClass, unsigned position, Class_Position *next,
                           unsigned arrayIndex, VArray_Object *var, unsigned varIndex)
    : Class_Object() {
    class_ = const_cast<d_Class *>(&cls);
    data_ = data;
    handle_ = from->handle_;
    Class_Position *chain = nullptr;
    asAutoCleanClassPosition chainGuard(&chain);
    // The caller keeps its chain; the view works on a copy. The guard frees that copy if
    // allocating the embedding data fails.
    if (position != ~0u && next != nullptr) {
        chain = new (std::nothrow) Class_Position(*next);
        if (chain == nullptr)
            NewFail("Class_Object::Class_Object()", sizeof(Class_Position)).ferravantis_error();
    }
    embedding_ = new (std::nothrow) embeddingData(const_cast<d_Class *>(&embeddingClass), position,
                                                  chain, arrayIndex, from, var, varIndex);
    if (embedding_ == nullptr)
        NewFail("Class_Object::Class_Object()", sizeof(embeddingData)).ferravantis_error();
    chainGuard.cancel();  // the embedding data owns the chain now
    // An array element is linked behind its VArray object, not behind `from`, so a walk along the
    // list refreshes the array before the element that is read through it.
    if (var != nullptr) static_cast<Persistent_Data_Object *>(var)->insertDependency(this);
    else from->insertDependency(this);
}

// Expects an object that is empty, either fresh or just destructed. A local handle is duplicated
// into this object's own buffer, because a pointer to the source's buffer would dangle once the
// source is gone; any other handle is shared by pointer.
void Class_Object::copyFrom(const Class_Object &src) {
    const_cast<Class_Object &>(src).insertDependency(this);
    class_ = src.class_;
    data_ = src.data_;
    if (src.isLocalHandle()) handle_ = new (localHandle_) fasHandle(*src.localHandleP());
    else handle_ = src.handle_;
    embedding_ = src.embedding_;
    // The count holds the additional owners, not all of them. New embedding data has 0, a copy
    // makes it 1, the first destruction brings it back to 0 and the second deletes it.
    if (embedding_ != nullptr) embedding_->inc_refCount();
}

Class_Object::Class_Object(const Class_Object &src) : Class_Object() { copyFrom(src); }

Class_Object &Class_Object::operator=(const Class_Object &src) {
    // Without this test, self-assignment would clear the object and then copy from the emptied
    // source.
    if (&src == this) return *this;
    destructClassObject();
    copyFrom(src);
    return *this;
}

Class_Object::~Class_Object() { destructClassObject(); }

// Takes the object out of the dependency list, marks the views taken from it and releases its
// embedding data and local handle. Everything ends up null, so a second call finds nothing to do.
// Assignment runs this too, so views of the old value lose their origin.
void Class_Object::destructClassObject() {
    Persistent_Data_Object *prev = prevDependsP();
    Persistent_Data_Object *next = nextDependsP();
    if (prev != nullptr) prev->set_nextDependsP(next);
    if (next != nullptr) {
        // Looking forward is enough, since views are inserted behind their origin. The list also
        // holds objects of other kinds, so is_class_object() must be checked before the cast.
        for (Persistent_Data_Object *m = next; m != nullptr; m = m->nextDependsP()) {
            if (!m->is_class_object()) continue;
            embeddingData *e = static_cast<Class_Object *>(m)->embedding_;
            if (e != nullptr && e->prevCOP() == this)
                e->set_prevCOP(fvAsDeletedClassObjectDependency);
        }
        next->set_prevDependsP(prev);
    }
    set_nextDependsP(nullptr);
    set_prevDependsP(nullptr);
    if (embedding_ != nullptr) {
        if (embedding_->refCount() != 0) embedding_->dec_refCount();
        else delete embedding_;
        embedding_ = nullptr;
    }
    if (isLocalHandle()) {
        localHandleP()->~fasHandle();
        memset(localHandle_, 0, sizeof localHandle_);
    }
    handle_ = nullptr;
    data_ = nullptr;
    class_ = nullptr;
}

/* ---- Conversions --------------------------------------------------------------------------- */

Class_Object::operator fpiRef<fvObj>() const {
    if (handle_ == nullptr) {
        fvId none = fvcNullId;
        InvalidHandle(none).signal();
    }
    fpiRef<fvObj> ref = refOf(*handle_);
    if (embedding_ != nullptr)
        NonHandleClassObject(*const_cast<Class_Object *>(this), ref).signal();
    return ref;
}

// The cast selects the const conversion; without it, the non-const one would be chosen again and
// call itself without end.
Class_Object::operator fpiRef<fvObj>() { return static_cast<const Class_Object &>(*this); }

Class_Object::operator fpiHandle<fvObj>() const {
    if (handle_ == nullptr) {
        fvId none = fvcNullId;
        InvalidHandle(none).signal();
    }
    if (embedding_ != nullptr) {
        fpiRef<fvObj> ref = refOf(*handle_);
        NonHandleClassObject(*const_cast<Class_Object *>(this), ref).signal();
    }
    return fpiHandle<fvObj>(*handle_);
}

Class_Object::operator fpiHandle<fvObj>() {
    return static_cast<const Class_Object &>(*this).operator fpiHandle<fvObj>();
}

/* ---- Accessors ----------------------------------------------------------------------------- */

Persistent_Data_Object &Class_Object::contained_in() const {
    // For a nested part this is the outermost object, not the direct parent. A whole object yields
    // the null object, to be tested through its unsigned conversion.
    if (embedding_ == nullptr) return Persistent_Data_Object::null;
    return *embedding_->origCOP(const_cast<Class_Object *>(this));
}

Class_Object *Class_Object::origCOP() const {
    if (embedding_ == nullptr) return const_cast<Class_Object *>(this);
    return embedding_->origCOP(const_cast<Class_Object *>(this));
}

VArray_Object *Class_Object::containingVarP() const {
    return embedding_ != nullptr ? embedding_->containingVarP() : nullptr;
}

d_Class *Class_Object::embeddingDclassP() const {
    return embedding_ != nullptr ? embedding_->embeddingDclassP() : nullptr;
}
Class_Position *Class_Object::embeddedPosP() const {
    return embedding_ != nullptr ? embedding_->embeddedPosP() : nullptr;
}
unsigned Class_Object::arrayIndex() const {
    // A result of 0 can mean either the first element or no embedding at all.
    return embedding_ != nullptr ? embedding_->arrayIndex() : 0;
}
void Class_Object::set_embeddingDclassP(d_Class *c) {
    if (embedding_ != nullptr) embedding_->set_embeddingDclassP(c);
}
void Class_Object::set_embeddedPosP(Class_Position *p) {
    if (embedding_ != nullptr) embedding_->set_embeddedPosP(p);
}

// Needs class_ to be set. A default-constructed object has none, and one bound by handle alone to
// an object without memory gets it only on reopening.
Class_Position Class_Object::position_in_class(const char *name) const {
    return class_->position_in_class(name);
}
const d_Attribute &Class_Object::resolve_attribute(const char *name) const {
    return class_->resolve_attribute(name);
}

/* ---- Access protocol and reopening --------------------------------------------------------- */

void Class_Object::prepareRead() const {
    // Reopens only if the handle's pointer is no longer good or no address was ever set. fvcNoOpen
    // refreshes address and class without asking for update access.
    if (handle_ == nullptr || !handle_->isGoodPTR() || data_ == nullptr)
        const_cast<Class_Object *>(this)->reopen(fvcNoOpen, 0, nullptr);
}

// Reports failure in two ways: a refused update() on a good pointer returns false, while a failure
// in reopen is signalled. With automatic update switched off, a good pointer returns true without
// any change to the open mode.
bool Class_Object::prepareWrite() {
    if (handle_ != nullptr && handle_->isGoodPTR() && data_ != nullptr) {
        if (auto_update_is_enabled() && handle_->get_openMode() != 2) return handle_->update() == 1;
        return true;
    }
    reopen(fvcUpdate, 0, nullptr);
    return true;
}

namespace {

// The object's memory for a reopening (flag 0: by the handle's state).
void *memoryForReopen(fpiHandle<fvObj> &handle, unsigned char flag) {
    // Flag 1 is what reopenDependentMemObjs passes for dependents, so they skip the checks on open
    // mode and transaction that the object starting the reopening goes through.
    if (flag == 1) return handle.get_vm();
    if (handle.get_openMode() > int(fvcNoOpen)) return handle.get_vm();
    // A handle that is not open but has a good id can be activated, which requires an active
    // transaction. Neither open nor a good id ends in InvalidHandle; no return follows, so
    // signal() must not come back.
    if (handle.isGoodOID()) {
        if (!fomIsTransActive()) {
            fvId id = handle.id();
            InactiveTransactionOpen(id).signal();
        }
        return handle.get_vm();
    }
    fvId id = handle.id();
    InvalidHandle(id).signal();
}

}  // namespace

void *asReopenMemory(fpiHandle<fvObj> &handle, unsigned char flag) {
    return memoryForReopen(handle, flag);
}

// Refreshes address and class from the handle, upgrading to update access if asked. A whole object
// takes the handle's memory directly; a view recomputes its address through its position chain.
// Flag 0 also refreshes the related objects in the list, while flag 1 limits the work to this
// object and so keeps dependents from starting walks of their own.
void Class_Object::reopen(fvMode mode, unsigned char flag, linkedLong *exclude) {
    asTmMutexBlock lock;
    if (handle_ == nullptr) {
        fvId none = fvcNullId;
        InvalidHandle(none).signal();
    }
    void *m = memoryForReopen(*handle_, flag);
    if (m == nullptr) {
        fpiRef<fvObj> ref = refOf(*handle_);
        FailedToOpenObject(this, ref, fvcRead).signal();
    }
    if (mode == fvcUpdate && handle_->update() != 1) {
        fpiRef<fvObj> ref = refOf(*handle_);
        FailedToOpenObject(this, ref, fvcUpdate).signal();
    }
    // Fetched again so that the steps below use the address that holds after update().
    m = handle_->get_vm();
    const unsigned s = asObjectShapeNumber(*handle_);
    if (embedding_ == nullptr) {
        if (class_ == nullptr) class_ = classOfShape(s);
        else class_ = asReconcileShape(*class_, s, handle_->id(), *class_);
        data_ = m;
        // The object's memory may have moved: bring every view of it along.
        if (flag == 0) reopenDependentMemObjs(this, this, exclude);
        return;
    }
    d_Class *old = embedding_->embeddingDclassP();
    VArray_Object *var = embedding_->containingVarP();
    d_Class *fresh;
    char *base;
    if (var == nullptr) {
        base = static_cast<char *>(m);
        fresh = asReconcileShape(*old, s, handle_->id(), *class_);
    } else {
        // The VArray's control block moves with each activation: bring the
        // origin and every view before this one up to date first (each
        // view lies behind the one it came from), then read the element.
        if (flag == 0) {
            Class_Object *o = embedding_->origCOP(this);
            reopenDependentMemObjs(o, this, exclude);
        }
        // An element of a VArray starts from the array's current storage and element class, not
        // from the object's memory and shape.
        fresh = var->elementClassP();
        base = static_cast<char *>(var->indexDataStartP(embedding_->varIndex()));
    }
    embedding_->set_embeddingDclassP(fresh);

    // Rebuild the position chain in the newest shapes, summing the offsets.
    ClassPosNoCopy *head = nullptr;
    ClassPosNoCopy *tail = nullptr;
    // The guard watches the variable head, not its present null value, so nodes added later are
    // freed if an error is signalled midway.
    asAutoCleanClassPosition chainGuard(&head);
    unsigned offset = 0;
    unsigned depth = 0;
    d_Class *oldClass = old;
    d_Class *newClass = fresh;
    // Walks the old and the new class side by side. The position finds the attribute in the old
    // shape, and its id finds the same attribute in the new one, where the position may differ.
    // Position 3 with id 17 may thus become position 5, and the new offset is the one added.
    for (Class_Position *p = embedding_->embeddedPosP(); p != nullptr; p = p->nextP(), ++depth) {
        const d_Attribute &a = oldClass->attribute_at_position(p->position());
        const d_Attribute &b = newClass->attribute_with_id(a.id());
        // The attribute no longer exists in the newest shape, so the view has nothing left to
        // refer to.
        if (static_cast<unsigned>(b) == 0) {
            fpiRef<fvObj> ref = refOf(*handle_);
            AccessDeletedAttribute(*this, &a, ref).signal();
        }
        ClassPosNoCopy *node = new (std::nothrow) ClassPosNoCopy(b.position());
        if (node == nullptr)
            NewFail("Class_Object::reopen()", sizeof(ClassPosNoCopy)).ferravantis_error();
        if (tail == nullptr) head = node;
        else tail->set_nextP(node);
        tail = node;
        offset += b.offset();
        if (!a.type_of()->is_class() || !b.type_of()->is_class()) {
            // A chain only descends through embedded classes.
            AttributeTypeError(d_Class_t, b, *newClass).signal();
        }
        oldClass = static_cast<d_Class *>(a.type_of());
        newClass = static_cast<d_Class *>(b.type_of());
        // An array passed on the way is entered at the element the part
        // was taken from, at the stride of the newest shape.
        const unsigned passed = p->nextP() != nullptr ? embedding_->linkIndex(depth) : 0;
        // newClass is already the class of the attribute just entered, so the stride fits its
        // elements. The index of the last link is left out here, because arrayIndex() supplies it
        // after the loop.
        if (passed != 0) offset += asEmbeddedStride(*newClass) * passed;
    }
    chainGuard.cancel();
    if (head != nullptr) {
        // The rebuilt nodes change hands here: set_embeddedPosP detaches them from the local
        // variable, whose destructor would otherwise free them.
        Class_Position rebuilt = Class_Position::fromChain(head);
        embedding_->set_embeddedPosP(&rebuilt);
    } else {
        embedding_->set_embeddedPosP(nullptr);
    }
    const unsigned index = embedding_->arrayIndex();
    // With link offsets 16 and 8, element 2 of stride 12 passed on the way and final index 3 of
    // stride 4, the part lies at 16 + 24 + 8 + 12 = 60 from base. data_ and class_ change only
    // after the whole chain has been resolved.
    data_ = base + offset + (index != 0 ? asEmbeddedStride(*newClass) * index : 0);
    class_ = newClass;
    if (flag == 0 && var == nullptr) {
        Class_Object *o = embedding_->origCOP(this);
        if (o != nullptr) reopenDependentMemObjs(o, this, exclude);
    }
}

// Goes forward from first, so an origin is refreshed before its views. It skips the object that is
// handling itself and those whose addresses are in the exclude list. Passing flag 1 keeps each
// call from walking the list again.
void Class_Object::reopenDependentMemObjs(Persistent_Data_Object *first,
                                          Persistent_Data_Object *except, linkedLong *exclude) {
    for (Persistent_Data_Object *m = first; m != nullptr; m = m->nextDependsP()) {
        if (m == except) continue;
        bool excluded = false;
        for (linkedLong *e = exclude; e != nullptr; e = e->nextP())
            if (*e->number_address() == reinterpret_cast<uintptr_t>(m)) excluded = true;
        if (!excluded) m->reopen(fvcNoOpen, 1, nullptr);
    }
}

/* ---- Creation ------------------------------------------------------------------------------ */

namespace {

// Checks that the class can be persistent and that its category fits the request, creates the
// object and returns it open for update. hash, pages and growth matter only for containers.
Class_Object newObject(const d_Class &cls, bool container, const char *name,
                       const fpiHandle<fvObj> &near, unsigned hash, unsigned pages,
                       unsigned growth) {
    if (!cls.persistent_capable()) NonPersistentClassObject(const_cast<d_Class &>(cls)).signal();
    const bool isContainerClass = cls.has_base_class("fvContObj");
    if (!container && isContainerClass) WrongCategoryOfNewObject("fvContObj", "fvObj").signal();
    if (container && !isContainerClass) WrongCategoryOfNewObject("fvObj", "fvContObj").signal();
    void *data = container ? fpiNewContObj(cls.shape_number(), cls.dimension(),
                                           name != nullptr ? name : "", hash, pages, growth, near)
                           : fpiNewObj(cls.shape_number(), cls.dimension(), near);
    if (data == nullptr) {
        // The kernel refused and signalled its own error; no object exists.
        fpiRef<fvObj> none;
        FailedToOpenObject(nullptr, none, fvcUpdate).signal();
    }
    // The handle takes over the open reference that the creation holds.
    fpiHandle<fvObj> created(static_cast<const fvObj *>(data));
    // Borrows the local handle `created`, so it must not leave this function. Binding it also
    // checks the new object's shape against cls.
    Class_Object t(created, cls);
    if (created.open(fvcUpdate) != 1) {
        fpiRef<fvObj> ref = refOf(created);
        FailedToOpenObject(&t, ref, fvcUpdate).signal();
    }
    // Own a local handle on the object, open for update.
    Class_Object result(fpiRef<fvObj>(created.id()), cls);
    // The result has a handle of its own, which needs its own open; the one on `created` belongs
    // to a handle that ends with this function.
    result.object_handle().open(fvcUpdate);
    return result;
}

}  // namespace

Class_Object Class_Object::new_persistent_object(const d_Class &cls, const fpiHandle<fvObj> &near) {
    // The name and the three zeros are placeholders that the non-container path does not read.
    return newObject(cls, false, nullptr, near, 0, 0, 0);
}

Class_Object Class_Object::new_persistent_container_object(const d_Class &cls, const char *name,
                                                           const fpiHandle<fvObj> &near,
                                                           unsigned hash, unsigned initialPages,
                                                           unsigned percentGrowth) {
    return newObject(cls, true, name, near, hash, initialPages, percentGrowth);
}

}  // namespace fvas
