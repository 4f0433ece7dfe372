/*
 * fasev_object_attr: attribute access of Class_Object by position, by
 * position and element index, and by position chain (see fasev_object.h).
 * Every access reads or writes the object's converted copy in the cache at
 * the attribute's local offset: a VArray member and an inline to-many
 * relationship are one pointer-sized word, references are fvId or
 * fvShortId.
 */
#include <string.h>

#include <utility>
#include <vector>

#include "api/fpi_varray.h"
#include "fasev_error.h"
#include "fasev_object.h"

namespace fvas {

/* ---- Errors that read an attribute --------------------------------------------------------- */

ArrayBoundsError::ArrayBoundsError(unsigned index, const d_Attribute &attribute,
                                   Class_Object &object)
    : asException(asErrArrayBounds), _index(index), _object(&object), _attribute(&attribute) {
    // The defining class may be null, in which case the text carries an empty class name. The
    // index is printed as signed, so an index passed as -1 (4294967295 unsigned) shows as -1. With
    // an array size of 4, index 4 gives the range [0-3].
    const d_Class *defining = attribute.defined_in_class();
    set_text("libas: Array index %d is out of range of %s::%s [0-%u]", int(index),
             defining != nullptr ? defining->name() : "", attribute.name(),
             attribute.array_size() - 1);
}

BasicModifyError::BasicModifyError(const d_Attribute &attribute, Class_Object &object)
    : asException(asErrBasicModify), _object(&object), _attribute(&attribute) {
    const d_Type *type = attribute.type_of();
    // The downcast holds only for a basic type, so a null or non-basic type falls back to base
    // type 0 before the word is looked up.
    const fvBaseType base = type != nullptr && type->is_basic_type()
                                ? static_cast<const Basic_Type *>(type)->base_type()
                                : fvBaseType(0);
    set_text("libas: Attempt to modify member of basic type %s", asBaseTypeWord(base));
}

fomVCB *asHeaderWord(const void *object) {
    // The word after the virtual-table pointer; read as bytes, since an
    // object made without its class's code has no virtual table.
    fomVCB *word;
    // The offset is one pointer, so on a 64-bit platform this copies bytes 8 to 15 of the object.
    // The argument must be the start of a whole persistent object, not of an embedded part.
    memcpy(&word, static_cast<const char *>(object) + sizeof(void *), sizeof word);
    return word;
}

/* ---- Shared stores ------------------------------------------------------------------------- */

bool asStoreConverted(void *address, fvBaseType type, const Numeric_Value &value) {
    // Each conversion completes (or raises) before a byte is written.
    switch (type) {
    // In each case the declared type of v selects the conversion operator of Numeric_Value and,
    // through sizeof, the number of bytes written. The two must stay matched to the case label, or
    // the store would spill into the neighbouring member. memcpy also puts no alignment demand on
    // the address.
    case fvbInt8: {
        const signed char v = value;
        memcpy(address, &v, sizeof v);
        return true;
    }
    case fvbUInt8: {
        const unsigned char v = value;
        memcpy(address, &v, sizeof v);
        return true;
    }
    case fvbInt16: {
        const short v = value;
        memcpy(address, &v, sizeof v);
        return true;
    }
    case fvbUInt16: {
        const unsigned short v = value;
        memcpy(address, &v, sizeof v);
        return true;
    }
    case fvbInt32: {
        const int v = value;
        memcpy(address, &v, sizeof v);
        return true;
    }
    case fvbUInt32: {
        const unsigned int v = value;
        memcpy(address, &v, sizeof v);
        return true;
    }
    case fvbFloat32: {
        const float v = value;
        memcpy(address, &v, sizeof v);
        return true;
    }
    case fvbFloat64: {
        const double v = value;
        memcpy(address, &v, sizeof v);
        return true;
    }
    case fvbPointer: {
        void *const v = value;
        memcpy(address, &v, sizeof v);
        return true;
    }
    case fvbInt64: {
        const long long v = value;
        memcpy(address, &v, sizeof v);
        return true;
    }
    case fvbUInt64: {
        const unsigned long long v = value;
        memcpy(address, &v, sizeof v);
        return true;
    }
    // Nothing has been written here. storeNumber turns this false into a BasicModifyError, so a
    // new caller must check the result as well.
    default: return false;
    }
}

fpiRef<fvObj> asReadRef(const void *address, bool isShort, const fvId &holder) {
    fvId id;
    if (isShort) {
        fvShortId s;
        memcpy(&s, address, sizeof s);
        // The holder's whole identifier is copied first and then page and slot are overwritten, so
        // database and container remain the holder's. A holder 2-5-10-3 with a stored page 40 and
        // slot 7 yields 2-5-40-7.
        id = holder;
        id.page = s.page;
        id.slot = s.slot;
    } else {
        // A full reference carries its own database and container, so the holder plays no part.
        memcpy(&id, address, sizeof id);
    }
    return fpiRef<fvObj>(id);
}

void asWriteRef(void *address, bool isShort, const fvId &id) {
    // The database and container of id are dropped without a check. The reference reads back as
    // the same object only if its target lies in the holder's database and container, since
    // asReadRef fills those two in from the holder.
    if (isShort) {
        fvShortId s;
        s.page = id.page;
        s.slot = id.slot;
        memcpy(address, &s, sizeof s);
    } else {
        memcpy(address, &id, sizeof id);
    }
}

String_Value asStringAt(void *address, const d_Type *type) {
    fvAsStringType kind = fvAsNotString;
    const unsigned number = type != nullptr ? type->type_number() : 0;
    // These three type numbers are tested before isOptimizedStringType, and stringAt repeats the
    // same order to choose its element stride. A string kind added here must be added there too,
    // or elements above index 0 would be looked up at the wrong distance.
    if (number == 5005) kind = fvAsVString;
    else if (number == 5013) kind = fvAsUtf8String;
    else if (number == 8508) kind = fvAsSTString;
    else if (type != nullptr && type->isOptimizedStringType())
        return String_Value(address, fvAsOptimizedString,
                            static_cast<const d_Class *>(type)->stringLength());
    // Only the pointer kinds get this far: their member is a single word holding the array
    // pointer. An optimized string has returned above with its own address, because its characters
    // lie inline and must not be read as a pointer.
    void *word;
    memcpy(&word, address, sizeof word);
    // The state is looked at only for a stored array, since a null word or a heap block has no
    // control block to ask. The array is opened before the word is handed to String_Value.
    if (fpiVArrayIsStored(word) && fpiVArrayState(word) == 0xFFFE) fpiOpenVArray(word);
    return String_Value(word, kind, 0);
}

/* ---- Locating ------------------------------------------------------------------------------ */

namespace {

// The attribute a position or chain designates from cls, and its offset.
const d_Attribute *resolveAttr(const d_Class *cls, unsigned pos, const Class_Position *cp,
                               unsigned &offset) {
    // Without a chain, pos alone designates the attribute; with one, pos is ignored and the chain
    // forms pass 0 for it.
    if (cp == nullptr) {
        const d_Attribute *a = &cls->attribute_at_position(pos);
        offset = a->offset();
        return a;
    }
    const d_Class *c = cls;
    const d_Attribute *a = &c->attribute_at_position(cp->position());
    offset = a->offset();
    // Each step looks up the next position in the embedded class of the current attribute and adds
    // its offset, so the sum is relative to the start of cls. Offsets 24 and then 8 give 32. No
    // element index enters the sum, which is why an array on the way is entered at its first
    // element.
    for (const Class_Position *n = cp->nextP(); n != nullptr; n = n->nextP()) {
        // A chain only descends through embedded classes.
        if (a->type_of() == nullptr || !a->type_of()->is_class())
            AttributeTypeError(d_Class_t, *a, *cls).signal();
        c = static_cast<const d_Class *>(a->type_of());
        a = &c->attribute_at_position(n->position());
        offset += a->offset();
    }
    return a;
}

// The number of links of a position chain.
unsigned chainLength(const Class_Position *p) {
    // A null chain has length 0; the callers that subtract 1 pass a chain with at least one link.
    unsigned n = 0;
    for (; p != nullptr; p = p->nextP()) ++n;
    return n;
}

}  // namespace

Class_Object::Located Class_Object::locate(unsigned pos, const Class_Position *cp, unsigned index,
                                           bool checkBounds, unsigned stride) const {
    unsigned offset = 0;
    // The offset is relative to class_ and is added to data_, so both must be current: callers run
    // prepareRead or prepareWrite first, as a reopening can move the object's memory.
    const d_Attribute *a = resolveAttr(class_, pos, cp, offset);
    (void)checkBounds;
    // The index is widened before the multiplication so that a large index times the stride does
    // not wrap at 32 bits.
    return Located{a, static_cast<char *>(data_) + offset + size_t(index) * stride};
}

namespace {

void checkIndex(bool bounds, unsigned index, const d_Attribute &a, Class_Object &object) {
    // The position-only accessors pass bounds as false and always use index 0, so they reach the
    // first element of an array attribute without a check. In the other forms the index must be
    // below the array size: for a size of 4, index 3 passes and 4 raises.
    if (bounds && index >= a.array_size()) ArrayBoundsError(index, a, object).signal();
}

}  // namespace

/* ---- Numbers ------------------------------------------------------------------------------- */

Class_Object::Located Class_Object::locateNumber(unsigned pos, const Class_Position *cp,
                                                 unsigned index, bool bounds) const {
    // The attribute is located at element 0 first, because the element size may be used only after
    // the kind and index checks. With an element size of 4, index 3 then moves the address on by
    // 12 bytes.
    Located l = locate(pos, cp, 0, false, 0);
    l.attribute->assertAttributeType(Basic_Type_t, *class_);
    checkIndex(bounds, index, *l.attribute, *const_cast<Class_Object *>(this));
    l.address += size_t(index) * l.attribute->element_size();
    return l;
}

namespace {

fvBaseType baseOf(const d_Attribute &a) {
    // The cast is unchecked and relies on locateNumber having asserted a basic type beforehand.
    return static_cast<const Basic_Type *>(a.type_of())->base_type();
}

}  // namespace

Numeric_Value Class_Object::get(unsigned pos) const {
    // This must precede the locating: a reopening may change data_, and an address computed
    // earlier would point into the old memory.
    prepareRead();
    const Located l = locateNumber(pos, nullptr, 0, false);
    return Numeric_Value(l.address, baseOf(*l.attribute));
}

Numeric_Value Class_Object::get(unsigned pos, unsigned index) const {
    prepareRead();
    const Located l = locateNumber(pos, nullptr, index, true);
    return Numeric_Value(l.address, baseOf(*l.attribute));
}

Numeric_Value Class_Object::get(const Class_Position &cp, unsigned index) const {
    prepareRead();
    // The chain form checks the index even when it is left at its default of 0, unlike the form
    // that takes a position alone.
    const Located l = locateNumber(0, &cp, index, true);
    return Numeric_Value(l.address, baseOf(*l.attribute));
}

int Class_Object::storeNumber(unsigned pos, const Class_Position *cp, unsigned index, bool bounds,
                              const Numeric_Value &value) {
    // A refused update ends here with 0, before the attribute is examined, so a wrong position or
    // kind raises nothing in that case.
    if (!prepareWrite()) return 0;
    const Located l = locateNumber(pos, cp, index, bounds);
    // A conversion that raises leaves the member unchanged, since asStoreConverted converts fully
    // before copying. Its false result means the base type has no store, and that becomes an
    // exception rather than a return of 0.
    if (!asStoreConverted(l.address, baseOf(*l.attribute), value))
        BasicModifyError(*l.attribute, *this).signal();
    return 1;
}

int Class_Object::set(unsigned pos, Numeric_Value value) {
    return storeNumber(pos, nullptr, 0, false, value);
}
int Class_Object::set(unsigned pos, unsigned index, Numeric_Value value) {
    return storeNumber(pos, nullptr, index, true, value);
}
int Class_Object::set(const Class_Position &cp, Numeric_Value value) {
    return storeNumber(0, &cp, 0, true, value);
}
int Class_Object::set(const Class_Position &cp, unsigned index, Numeric_Value value) {
    return storeNumber(0, &cp, index, true, value);
}

/* ---- References ---------------------------------------------------------------------------- */

Class_Object::Located Class_Object::locateRef(unsigned pos, const Class_Position *cp,
                                              unsigned index, bool bounds) const {
    // This follows the same order as locateNumber, but asserts a reference type, which isShortRef
    // depends on for its cast. The element size steps over either width of reference.
    Located l = locate(pos, cp, 0, false, 0);
    l.attribute->assertAttributeType(d_Ref_Type_t, *class_);
    checkIndex(bounds, index, *l.attribute, *const_cast<Class_Object *>(this));
    l.address += size_t(index) * l.attribute->element_size();
    return l;
}

namespace {

bool isShortRef(const d_Attribute &a) {
    return static_cast<const d_Ref_Type *>(a.type_of())->is_short() != 0;
}

}  // namespace

fpiRef<fvObj> Class_Object::get_fvref(unsigned pos) const {
    prepareRead();
    const Located l = locateRef(pos, nullptr, 0, false);
    // The handle's identifier serves as the holder. A part shares its origin's handle, so a short
    // reference inside an embedded part is completed from the persistent object that contains it.
    return asReadRef(l.address, isShortRef(*l.attribute), handle_->id());
}
fpiRef<fvObj> Class_Object::get_fvref(unsigned pos, unsigned index) const {
    prepareRead();
    const Located l = locateRef(pos, nullptr, index, true);
    return asReadRef(l.address, isShortRef(*l.attribute), handle_->id());
}
fpiRef<fvObj> Class_Object::get_fvref(const Class_Position &cp, unsigned index) const {
    prepareRead();
    const Located l = locateRef(0, &cp, index, true);
    return asReadRef(l.address, isShortRef(*l.attribute), handle_->id());
}

int Class_Object::storeRef(unsigned pos, const Class_Position *cp, unsigned index, bool bounds,
                           const fpiRef<fvObj> &ref) {
    if (!prepareWrite()) return 0;
    const Located l = locateRef(pos, cp, index, bounds);
    // The attribute's type, not the reference passed in, decides whether the short or the full
    // form is written.
    asWriteRef(l.address, isShortRef(*l.attribute), ref.id);
    return 1;
}

int Class_Object::set_fvref(unsigned pos, fpiRef<fvObj> ref) {
    return storeRef(pos, nullptr, 0, false, ref);
}
int Class_Object::set_fvref(unsigned pos, unsigned index, fpiRef<fvObj> ref) {
    return storeRef(pos, nullptr, index, true, ref);
}
int Class_Object::set_fvref(const Class_Position &cp, fpiRef<fvObj> ref) {
    return storeRef(0, &cp, 0, true, ref);
}
int Class_Object::set_fvref(const Class_Position &cp, unsigned index, fpiRef<fvObj> ref) {
    return storeRef(0, &cp, index, true, ref);
}

/* ---- Strings ------------------------------------------------------------------------------- */

String_Value Class_Object::stringAt(unsigned pos, const Class_Position *cp, unsigned index,
                                    bool bounds) const {
    prepareRead();
    Located l = locate(pos, cp, 0, false, 0);
    checkIndex(bounds, index, *l.attribute, *const_cast<Class_Object *>(this));
    const d_Type *type = l.attribute->type_of();
    // The three pointer-kind numbers are excluded first so that this choice agrees with
    // asStringAt.
    const bool optimized = type != nullptr && type->type_number() != 5005 &&
                           type->type_number() != 5013 && type->type_number() != 8508 &&
                           type->isOptimizedStringType();
    // Optimized strings lie inline, one every dimension() bytes, while the other kinds take one
    // pointer each. On a 64-bit platform element 2 of an fvVString array is therefore 16 bytes in.
    const unsigned stride = optimized ? type->dimension() : unsigned(sizeof(void *));
    return asStringAt(l.address + size_t(index) * stride, type);
}

String_Value Class_Object::get_string(unsigned pos) const {
    return stringAt(pos, nullptr, 0, false);
}
String_Value Class_Object::get_string(unsigned pos, unsigned index) const {
    return stringAt(pos, nullptr, index, true);
}
String_Value Class_Object::get_string(const Class_Position &cp, unsigned index) const {
    return stringAt(0, &cp, index, true);
}

/* ---- Embedded parts and referenced objects ------------------------------------------------- */

Class_Object Class_Object::classObjAt(unsigned pos, const Class_Position *cp, unsigned index,
                                      bool bounds) const {
    prepareRead();
    Class_Object *self = const_cast<Class_Object *>(this);
    Located l = locate(pos, cp, 0, false, 0);
    // Both kinds are accepted here, and the branch below separates them: a reference leads to
    // another persistent object with a handle of its own, an embedded class to a part inside this
    // one.
    l.attribute->assertAttributeType(d_Class_or_d_Ref_Type_t, *class_);
    checkIndex(bounds, index, *l.attribute, *self);
    const d_Type *type = l.attribute->type_of();
    if (!type->is_class()) {
        // The reference is read from this object's memory and completed with its identifier, but
        // the result is an independent origin: it is neither linked behind this view nor given
        // embedding data.
        const fpiRef<fvObj> ref = asReadRef(l.address + size_t(index) * l.attribute->element_size(),
                                            isShortRef(*l.attribute), handle_->id());
        const d_Type *target = static_cast<const d_Ref_Type *>(type)->referenced_type();
        return Class_Object(ref, *static_cast<const d_Class *>(target));
    }
    const d_Class &partClass = *static_cast<const d_Class *>(type);
    // Elements are spaced by the class size rounded up to its alignment, so a class of size 20 and
    // alignment 8 puts element 2 at byte 48. Element 0 needs no stride.
    const unsigned stride = index != 0 ? asEmbeddedStride(partClass) : 0;
    char *address = l.address + size_t(index) * stride;
    // The part records its chain from the origin's class (or from the
    // element class of the VArray whose element the origin part is), and
    // the element of every array the chain passes through, so that it
    // reopens like any part. A caller's chain enters its arrays at 0.
    Class_Position chain = cp != nullptr ? *cp : Class_Position(pos, nullptr);
    std::vector<unsigned> passed;
    // This is null for an origin and also for a view whose embedding data holds no position; in
    // both cases the new chain starts with the caller's.
    Class_Position *own = embedding_ != nullptr ? embedding_->embeddedPosP() : nullptr;
    if (own != nullptr) {
        passed = embedding_->linkIndices();
        // The recorded indices are brought to exactly one per link before the last, with 0 for
        // those not recorded. The last link's index is kept apart in arrayIndex(), so it is
        // appended next.
        passed.resize(chainLength(own) - 1, 0);
        passed.push_back(embedding_->arrayIndex());
    }
    // The caller's links except the last are entered at 0; the last one's index goes to the part's
    // constructor instead. Example: element 2 of position 3 gives a part with no link indices and
    // array index 2. Taking chain 1, 5 at index 4 from it gives the full chain 3, 1, 5, link
    // indices 2, 0 and array index 4.
    passed.resize(passed.size() + chainLength(&chain) - 1, 0);
    Class_Position full = own != nullptr ? *own : chain;
    if (own != nullptr) {
        Class_Position *tail = &full;
        while (tail->nextP() != nullptr) tail = tail->nextP();
        // The caller's chain is appended as a new heap copy, because the link is owned by the
        // chain it joins while chain itself is a local.
        tail->set_nextP(new Class_Position(chain));
    }
    // The full chain starts at the class this view's own chain starts from, so that class is
    // passed on. Passing class_ for a part would resolve the first position in the wrong class.
    const d_Class &embeddingClass = embedding_ != nullptr ? *embedding_->embeddingDclassP()
                                                          : *class_;
    Class_Object part(address, self, partClass, embeddingClass, full.position(), full.nextP(),
                      index, nullptr, 0);
    // The constructor takes only the last link's index, so the indices of the earlier links are
    // added afterwards. Without them a reopening would enter those arrays at element 0.
    part.embeddingDataP()->set_linkIndices(std::move(passed));
    if (embedding_ != nullptr && embedding_->containingVarP() != nullptr) {
        // A part of an element of a VArray stays an element part.
        part.embeddingDataP()->set_containingVarP(embedding_->containingVarP());
        part.embeddingDataP()->set_varIndex(embedding_->varIndex());
    }
    return part;
}

Class_Object Class_Object::get_class_obj(unsigned pos) const {
    return classObjAt(pos, nullptr, 0, false);
}
Class_Object Class_Object::get_class_obj(unsigned pos, unsigned index) const {
    return classObjAt(pos, nullptr, index, true);
}
Class_Object Class_Object::get_class_obj(const Class_Position &cp, unsigned index) const {
    return classObjAt(0, &cp, index, true);
}

/* ---- VArrays ------------------------------------------------------------------------------- */

VArray_Object Class_Object::varrayAt(unsigned pos, const Class_Position *cp, unsigned index,
                                     bool bounds) const {
    prepareRead();
    Class_Object *self = const_cast<Class_Object *>(this);
    Located l = locate(pos, cp, 0, false, 0);
    if (l.attribute->type_of() == nullptr || !l.attribute->type_of()->is_varray_type())
        AttributeTypeError(d_Collection_Type_t, *l.attribute, *class_).signal();
    checkIndex(bounds, index, *l.attribute, *self);
    // The member's word is copied out, and a null word is valid: it is an array without storage.
    // The element index goes along so that the view can tell which element of an array attribute
    // it stands for.
    void *word;
    memcpy(&word, l.address + size_t(index) * sizeof(void *), sizeof word);
    return VArray_Object(word, *l.attribute, self, index);
}

VArray_Object Class_Object::get_varray(unsigned pos) const {
    return varrayAt(pos, nullptr, 0, false);
}
VArray_Object Class_Object::get_varray(unsigned pos, unsigned index) const {
    return varrayAt(pos, nullptr, index, true);
}
VArray_Object Class_Object::get_varray(const Class_Position &cp, unsigned index) const {
    return varrayAt(0, &cp, index, true);
}

/* ---- Relationships ------------------------------------------------------------------------- */

fomVCB *Class_Object::systemArrayP() const {
    // A handle without an open object has no memory to read, so the result is null instead of a
    // stale word.
    if (handle_ == nullptr || !handle_->isGoodPTR()) return nullptr;
    // The word is read from the handle's object, not from data_: for a part, data_ points inside
    // the object, where no header lies.
    return asHeaderWord(handle_->h.data);
}

Relationship_Object Class_Object::relationshipAt(unsigned pos, const Class_Position *cp) const {
    // Opening first serves both the member read below and systemArrayP(), which returns null while
    // the handle holds no open object.
    prepareRead();
    Located l = locate(pos, cp, 0, false, 0);
    if (l.attribute->type_of() == nullptr || !l.attribute->type_of()->is_relationship_type())
        AttributeTypeError(Relationship_Type_t, *l.attribute, *class_).signal();
    const d_Relationship &r = *static_cast<const d_Relationship *>(l.attribute);
    void *inlineData = nullptr;
    if (r.is_inline()) {
        // An inline to-one relationship is the reference itself, so the member's address is passed
        // on. An inline to-many one is a pointer, so the word is loaded. One that is not inline
        // keeps null here and has its links in the system association array.
        if (r.rel_kind() == 0) inlineData = l.address;
        else memcpy(&inlineData, l.address, sizeof inlineData);
    }
    return Relationship_Object(inlineData, systemArrayP(), r, const_cast<Class_Object *>(this));
}

Relationship_Object Class_Object::get_relationship(unsigned pos) const {
    return relationshipAt(pos, nullptr);
}
Relationship_Object Class_Object::get_relationship(const Class_Position &cp) const {
    return relationshipAt(0, &cp);
}

}  // namespace fvas
