/*
 * fasev_varray: VArray_Object, the reflective view of one variable-size
 * array member (see fasev_object.h). The member is one pointer-sized word:
 * null, a heap block or the control block of a stored array, which the
 * kernel's back end opens, creates, resizes and deletes.
 */
#include <string.h>

#include <new>

#include "api/fpi_err.h"
#include "api/fpi_varray.h"
#include "fasev_error.h"
#include "fasev_object.h"

namespace fvas {

namespace {

// The kind a VArray's type reports in BadVArrayType.
fvAsType actualKind(const d_Type *type) {
    // The order of the tests does not matter for a plain type, but a null type must be caught
    // first, since the calls below it go through the pointer. A type that is no VArray reports
    // fvAsNoType.
    if (type == nullptr) return fvAsNoType;
    if (type->is_varray_basic_type()) return VArray_Basic_Type_t;
    if (type->is_varray_embedded_class_type()) return VArray_Embedded_Class_Type_t;
    if (type->is_varray_ref_type()) return VArray_Ref_Type_t;
    return fvAsNoType;
}

}  // namespace

/* ---- Errors that read a VArray object ------------------------------------------------------ */

VArrayBoundsError::VArrayBoundsError(unsigned index, unsigned size, const d_Attribute &attribute,
                                     VArray_Object &varray)
    : asException(asErrVArrayBounds), _index(index), _size(size), _varray(&varray),
      _attribute(&attribute) {
    // An attribute without a defining class is reported with an empty class name rather than
    // through a null pointer.
    const d_Class *defining = attribute.defined_in_class();
    set_text("libas: VArray index %d is out of range of %s::%s [0-%u]", int(index),
             defining != nullptr ? defining->name() : "", attribute.name(), size - 1);
}

BadVArrayType::BadVArrayType(VArray_Object *varray, fvAsType requested)
    : asException(asErrBadVArrayType), _varray(varray), _requested(requested) {
    // Both kind words appear in one message, so each needs its own buffer. A null varray is
    // reported as having no type instead of being read.
    char actual[32], wanted[32];
    const d_Type *type = varray != nullptr ? varray->arrayAttr().type_of() : nullptr;
    set_text("libas: Attempting to access a varray of type %s using an accessor intended for %s",
             asKindWord(actualKind(type), actual), asKindWord(requested, wanted));
}

/* ---- Construction -------------------------------------------------------------------------- */

VArray_Object::VArray_Object(void *vcb, const d_Attribute &attribute, Class_Object *classObject,
                             unsigned index)
    : attribute_(&attribute), vcb_(vcb), classObject_(classObject), index_(index) {
    // Registers this view with its class object, so that a reopen of the object can reach it. The
    // destructor undoes the registration.
    classObject->insertDependency(this);
}

// The copy hangs itself on the source view, not on the class object. Collection_Object is
// default-constructed on purpose: the source's place in its dependency list must not be
// duplicated.
VArray_Object::VArray_Object(const VArray_Object &src)
    : Collection_Object(), attribute_(src.attribute_), vcb_(src.vcb_),
      classObject_(src.classObject_), index_(src.index_) {
    const_cast<VArray_Object &>(src).insertDependency(this);
}

VArray_Object &VArray_Object::operator=(const VArray_Object &src) {
    // Without this test a self-assignment would leave its list and then register the view as its
    // own dependent.
    if (&src == this) return *this;
    // The old registration has to go before the fields change, because the view is then entered
    // under src and would otherwise stand in two lists.
    removeFromDependencyList();
    attribute_ = src.attribute_;
    vcb_ = src.vcb_;
    classObject_ = src.classObject_;
    index_ = src.index_;
    const_cast<VArray_Object &>(src).insertDependency(this);
    return *this;
}

// Unlinks the view before its memory goes; an entry left behind would be followed at the next
// reopen.
VArray_Object::~VArray_Object() { removeFromDependencyList(); }

/* ---- Derived values ------------------------------------------------------------------------ */

const d_Collection_Type &VArray_Object::type_of() const {
    // The cast is unchecked: a VArray_Object has to be built on an attribute whose type is a
    // collection type.
    return *static_cast<const d_Collection_Type *>(attribute_->type_of());
}

Class_Object &VArray_Object::contained_in() const {
    // A class object with embedding data is itself a part of another object, so the container is
    // asked of it. Otherwise the class object is the container.
    if (classObject_->embeddingDataP() != nullptr)
        return static_cast<Class_Object &>(classObject_->contained_in());
    return *classObject_;
}

// The element's size in bytes, or 0 when the collection type names no element type.
unsigned VArray_Object::elementSize() const {
    const d_Type *element = type_of().element_type();
    return element != nullptr ? element->dimension() : 0;
}

d_Class *VArray_Object::elementClassP() const {
    // Null for basic and reference elements. Callers either test the result or have checked the
    // kind beforehand.
    if (!type_of().is_varray_embedded_class_type()) return nullptr;
    return static_cast<const VArray_Embedded_Class_Type &>(type_of()).element_class_type();
}

// Turns an index into an address without a bounds check; callers run checkBounds first. Null when
// the array has no data.
void *VArray_Object::indexDataStartP(unsigned i) const {
    const unsigned size = elementSize();
    char *base = static_cast<char *>(fpiVArrayBase(vcb_, size));
    if (base == nullptr) return nullptr;
    unsigned stride = size;
    // Element 0 lies at the base whatever the stride, so the class is looked up only for later
    // ones. Embedded classes step by asEmbeddedStride, other kinds by their size: 4-byte elements
    // put i = 3 at base + 12.
    if (i != 0) {
        const d_Class *cls = elementClassP();
        if (cls != nullptr) stride = asEmbeddedStride(*cls);
    }
    return base + size_t(i) * stride;
}

void **VArray_Object::memberWordP() const {
    // The address is worked out afresh on each call, because a reopen can change the data pointer
    // and the attribute. With offset 16, index 2 and 8-byte pointers the word lies at data + 32.
    char *data = static_cast<char *>(classObject_->dataP());
    return reinterpret_cast<void **>(data + attribute_->offset() + size_t(index_) * sizeof(void *));
}

/* ---- Access protocol ----------------------------------------------------------------------- */

void VArray_Object::prepareRead() const {
    // Reopens only when the handle is missing or no longer good. The reopen can replace vcb_ and
    // attribute_, so readers call this before they touch either.
    fpiHandle<fvObj> *h = classObject_->objHanP();
    if (h == nullptr || !h->isGoodPTR())
        const_cast<VArray_Object *>(this)->reopen(fvcNoOpen, 0, nullptr);
}

bool VArray_Object::prepareWrite() {
    fpiHandle<fvObj> *h = classObject_->objHanP();
    if (h != nullptr && h->isGoodPTR()) {
        // A good handle is upgraded only under automatic update and when its mode is not already
        // 2. A false result means that upgrade failed, and callers then return 0 without writing.
        if (auto_update_is_enabled() && h->get_openMode() != 2) return h->update() == 1;
        return true;
    }
    // A failed reopen raises an error instead of returning, so reaching the next line means
    // success.
    reopen(fvcUpdate, 0, nullptr);
    return true;
}

void VArray_Object::checkKind(bool ok, fvAsType kind) const {
    // signal() throws or ends the process, so code after a checkKind call may rely on the kind and
    // cast accordingly.
    if (!ok) BadVArrayType(const_cast<VArray_Object *>(this), kind).signal();
}

void VArray_Object::checkBounds(unsigned i, unsigned count) const {
    // The valid indexes are 0 to count - 1. With a count of 0 even index 0 is refused.
    if (i >= count)
        VArrayBoundsError(i, count, *attribute_, *const_cast<VArray_Object *>(this)).signal();
}

/* ---- Elements ------------------------------------------------------------------------------ */

unsigned VArray_Object::size() const {
    prepareRead();
    return fpiVArrayCount(vcb_);
}

namespace {

fvBaseType elementBase(const VArray_Object &v) {
    // Valid only for a basic VArray type; the callers run checkKind before they come here.
    return static_cast<const VArray_Basic_Type &>(v.type_of()).element_base_type();
}

bool elementIsShort(const VArray_Object &v) {
    // Valid only for a reference VArray type, again after checkKind. The answer selects the short
    // or the full layout of the stored reference.
    return static_cast<const VArray_Ref_Type &>(v.type_of()).element_ref_type()->is_short() != 0;
}

}  // namespace

Numeric_Value VArray_Object::get(unsigned i) const {
    // The accessors share this order: open the object, check the kind, check the index, then
    // compute the address. Opening comes first because it may refresh the array pointer that the
    // count is read from.
    prepareRead();
    checkKind(type_of().is_varray_basic_type(), VArray_Basic_Type_t);
    checkBounds(i, fpiVArrayCount(vcb_));
    return Numeric_Value(indexDataStartP(i), elementBase(*this));
}

int VArray_Object::set(unsigned i, Numeric_Value value) {
    if (!prepareWrite()) return 0;
    checkKind(type_of().is_varray_basic_type(), VArray_Basic_Type_t);
    checkBounds(i, fpiVArrayCount(vcb_));
    // The value is converted to the element's base type on its way into the array. A conversion
    // that is refused is raised as BasicModifyError naming the attribute and its container.
    if (!asStoreConverted(indexDataStartP(i), elementBase(*this), value))
        BasicModifyError(*attribute_, contained_in()).signal();
    return 1;
}

fpiRef<fvObj> VArray_Object::get_fvref(unsigned i) const {
    prepareRead();
    checkKind(type_of().is_varray_ref_type(), VArray_Ref_Type_t);
    checkBounds(i, fpiVArrayCount(vcb_));
    // The object's own id goes along with the element's address, so that either layout can be
    // turned into a reference.
    return asReadRef(indexDataStartP(i), elementIsShort(*this), objHan().id());
}

int VArray_Object::set_fvref(unsigned i, fpiRef<fvObj> ref) {
    if (!prepareWrite()) return 0;
    checkKind(type_of().is_varray_ref_type(), VArray_Ref_Type_t);
    checkBounds(i, fpiVArrayCount(vcb_));
    asWriteRef(indexDataStartP(i), elementIsShort(*this), ref.id);
    return 1;
}

String_Value VArray_Object::get_string(unsigned i) const {
    prepareRead();
    checkKind(type_of().is_varray_embedded_class_type(), VArray_Embedded_Class_Type_t);
    checkBounds(i, fpiVArrayCount(vcb_));
    // elementClassP() cannot be null here, since checkKind has admitted only embedded class
    // elements.
    return asStringAt(indexDataStartP(i), elementClassP());
}

Class_Object VArray_Object::get_class_obj(unsigned i) const {
    prepareRead();
    VArray_Object *self = const_cast<VArray_Object *>(this);
    // An embedded element becomes a view into the array's own memory, tied to this VArray and its
    // index. A reference element becomes a view of the separate object it refers to.
    if (type_of().is_varray_embedded_class_type()) {
        const d_Class &cls = *elementClassP();
        checkBounds(i, fpiVArrayCount(vcb_));
        return Class_Object(indexDataStartP(i), &contained_in(), cls, cls, ~0u, nullptr, 0, self,
                            i);
    }
    if (type_of().is_varray_ref_type()) {
        checkBounds(i, fpiVArrayCount(vcb_));
        const fpiRef<fvObj> ref = asReadRef(indexDataStartP(i), elementIsShort(*this),
                                            objHan().id());
        const d_Ref_Type *element = static_cast<const VArray_Ref_Type &>(type_of())
                                        .element_ref_type();
        return Class_Object(ref, *static_cast<const d_Class *>(element->referenced_type()));
    }
    // Neither kind fits. No return follows because signal() does not come back.
    BadVArrayType(self, VArray_Class_Type_or_VArray_Ref_Type_t).signal();
}

d_Iterator<fvObj> VArray_Object::create_iterator() const {
    prepareRead();
    const unsigned count = fpiVArrayCount(vcb_);
    // An empty array gives the iterator a null start and a count of 0, so the base address is
    // never asked for.
    void *start = count == 0 ? nullptr : fpiVArrayBase(vcb_, elementSize());
    return d_Iterator<fvObj>(start, 0, int(count));
}

void VArray_Object::replace_element_at(Numeric_Value value, const d_Iterator<fvObj> &it) {
    // A position of -1 or one past the end names no element. Only the position is taken from the
    // iterator; the element replaced is the one at that index in this array.
    if (it.current() == -1 || !it.not_done())
        BadVArrayIterator(*this, const_cast<d_Iterator<fvObj> &>(it)).signal();
    set(unsigned(it.current()), value);
}

void VArray_Object::replace_element_at(fpiRef<fvObj> ref, const d_Iterator<fvObj> &it) {
    if (it.current() == -1 || !it.not_done())
        BadVArrayIterator(*this, const_cast<d_Iterator<fvObj> &>(it)).signal();
    set_fvref(unsigned(it.current()), ref);
}

int VArray_Object::replace_element_at(Numeric_Value value, unsigned i) { return set(i, value); }
int VArray_Object::replace_element_at(fpiRef<fvObj> ref, unsigned i) { return set_fvref(i, ref); }

int VArray_Object::extend(Numeric_Value value) {
    checkKind(type_of().is_varray_basic_type(), VArray_Basic_Type_t);
    // Convert first: a value that cannot be stored changes nothing.
    unsigned char converted[16] = {};
    if (!asStoreConverted(converted, elementBase(*this), value))
        BasicModifyError(*attribute_, contained_in()).signal();
    // The old count is the index of the new element: with 3 elements the array grows to 4 and the
    // value goes to index 3.
    const unsigned k = size();
    if (resize(k + 1) != 1) return 0;
    // The address is computed after the resize, because growing may have moved the block.
    memcpy(indexDataStartP(k), converted, elementSize());
    return 1;
}

int VArray_Object::extend(fpiRef<fvObj> ref) {
    checkKind(type_of().is_varray_ref_type(), VArray_Ref_Type_t);
    // No conversion is needed for a reference, so the array can be grown at once. As above, the
    // old count becomes the new element's index.
    const unsigned k = size();
    if (resize(k + 1) != 1) return 0;
    asWriteRef(indexDataStartP(k), elementIsShort(*this), ref.id);
    return 1;
}

/* ---- Size and update ----------------------------------------------------------------------- */

int VArray_Object::update() {
    if (!prepareWrite()) return 0;
    // A heap array has no stored control block, so making the object writable is enough for it. A
    // stored array must be opened for update itself.
    if (fpiVArrayIsStored(vcb_) && fpiUpdateVArray(vcb_) != 1) {
        fvSignal(fvErrorLevelError, fpieUpdateVArray, nullptr);
        return 0;
    }
    return 1;
}

int VArray_Object::resize(unsigned n) {
    if (!prepareWrite()) return 0;
    const unsigned k = fpiVArrayCount(vcb_);
    const unsigned size = elementSize();
    if (update() != 1) return 0;
    // Tested after update(), so a call that keeps the size still leaves the array ready for
    // writing.
    if (n == k) return 1;
    if (fpiVArrayIsStored(vcb_)) {
        // A stored array of size 0 is deleted rather than shrunk.
        if (n == 0) return fpiDeleteVArray(vcb_) == 1 ? 1 : 0;
        const int done = fpiVArrayState(vcb_) == 0xFFFF ? fpiNewVArray(vcb_, n, size)
                                                        : fpiResizeVArray(vcb_, n, size);
        // Success needs both the kernel's status and a data pointer. The count is set only after
        // that, so a failed call does not record a size the array lacks.
        if (done != 1 || fpiVArrayData(vcb_) == nullptr) return 0;
        fpiVArraySetCount(vcb_, n);
        return 1;
    }
    void *block = fpiResizeHeapVArray(vcb_, k, n, size);
    // A null block is a failure only when elements were asked for; with n = 0 it is the valid
    // empty array.
    if (n > 0 && block == nullptr) return 0;
    if (block != nullptr) fpiVArraySetHeapCount(block, n);
    // The cached pointer and the object's member word must change together. If only vcb_ changed,
    // the next reopen would read the old pointer back from the member.
    vcb_ = block;
    // The member itself follows the new block.
    void *const word = block;
    memcpy(memberWordP(), &word, sizeof word);
    return 1;
}

/* ---- Reopening ----------------------------------------------------------------------------- */

void VArray_Object::reopen(fvMode mode, unsigned char flag, linkedLong *exclude) {
    (void)exclude;
    // Held for the whole refresh, including the class object's own reopen.
    asTmMutexBlock lock;
    if (flag == 0) {
        // The class object refreshes every other view of the object; this
        // one refreshes itself below.
        linkedLong *self = new (std::nothrow) linkedLong(nullptr);
        asAutoCleanLinkedLong guard(self);
        // The entry carries this view's address as its number, which lets the class object tell it
        // from the other views and leave it out.
        self->set_number(reinterpret_cast<uintptr_t>(this));
        classObject_->reopen(mode, 0, self);
    }
    fpiHandle<fvObj> &h = objHan();
    void *m = asReopenMemory(h, 1);
    if (m == nullptr) {
        fpiRef<fvObj> ref(h.id());
        FailedToOpenObject(&contained_in(), ref, fvcRead).signal();
    }
    // Only a class object that is not embedded and has a known class is matched to the object's
    // shape. This must precede the lookup below, which searches that class.
    if (classObject_->embeddingDataP() == nullptr && classObject_->dclassP() != nullptr)
        classObject_->set_dclassP(asReconcileShape(*classObject_->dclassP(), asObjectShapeNumber(h),
                                                   h.id(), *classObject_->dclassP()));
    // The attribute is found again by id, since its description may differ in the reconciled
    // class. A result whose number is 0 means it is gone from that class.
    const d_Attribute &a = classObject_->dclassP()->attribute_with_id(attribute_->id());
    if (static_cast<unsigned>(a) == 0) {
        fpiRef<fvObj> ref(h.id());
        AccessDeletedAttribute(contained_in(), attribute_, ref).signal();
    }
    attribute_ = &a;
    if (index_ >= a.array_size()) ArrayBoundsError(index_, a, contained_in()).signal();
    // Last of all, because memberWordP() uses the offset of the attribute set just above and the
    // data pointer refreshed by the reopen.
    memcpy(&vcb_, memberWordP(), sizeof vcb_);
}

}  // namespace fvas
