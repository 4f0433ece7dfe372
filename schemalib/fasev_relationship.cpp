/*
 * fasev_relationship: Relationship_Object, the reflective view of one
 * relationship of an object (see fasev_object.h). Each operation picks the
 * kernel association routine that fits the relationship: inline or in the
 * system association array, bidirectional or not, to-one or to-many,
 * short or long references.
 */
#include <string.h>

#include <new>

#include "api/fpi_assoc.h"
#include "fasev_error.h"
#include "fasev_object.h"

namespace fvas {

/* ---- Errors that read a relationship object ------------------------------------------------ */

namespace {

// Falls back to an empty string when the relationship, its class or the name is null, so the
// result can always fill a %s in the error texts below.
const char *definingName(const d_Relationship *r) {
    const d_Class *c = r != nullptr ? r->defined_in_class() : nullptr;
    return c != nullptr && c->name() != nullptr ? c->name() : "";
}
// Same null rule as definingName, applied to the class at the far end of the relationship.
const char *otherName(const d_Relationship *r) {
    const d_Class *c = r != nullptr ? r->other_class() : nullptr;
    return c != nullptr && c->name() != nullptr ? c->name() : "";
}
const char *relName(const d_Relationship *r) {
    return r != nullptr && r->name() != nullptr ? r->name() : "";
}

// Pairs each access error with its exception number; a value outside the five listed gets
// asErrDynRelUnknown. A new enumerator needs a case here and in dynRelFormat, otherwise number and
// text stop agreeing.
unsigned dynRelCode(fvAsDynRelAccessErrorCode why) {
    switch (why) {
    case fvAsToManyAsToOne: return asErrDynRelToManyAsToOne;
    case fvAsIterateToOne: return asErrDynRelIterateToOne;
    case fvAsSetToManyAsToOne: return asErrDynRelSetToManyAsToOne;
    case fvAsAddToToOne: return asErrDynRelAddToToOne;
    case fvAsSubFromToOne: return asErrDynRelSubFromToOne;
    default: return asErrDynRelUnknown;
    }
}

// Every text, the default included, takes exactly two %s: the defining class first, then the
// relationship. DynRelAccessError passes its arguments in that order without a compiler check, so
// a new text must keep the same two slots.
const char *dynRelFormat(fvAsDynRelAccessErrorCode why) {
    switch (why) {
    case fvAsToManyAsToOne: return "libas: Attempt to access to-many relationship %s::%s as to-one";
    case fvAsIterateToOne: return "libas: Attempt to iterate over to-one relationship %s::%s";
    case fvAsSetToManyAsToOne: return "libas: Attempt to set to-many relationship %s::%s as to-one";
    case fvAsAddToToOne: return "libas: Attempt to add to to-one relationship %s::%s";
    case fvAsSubFromToOne: return "libas: Attempt to sub from to-one relationship %s::%s";
    default: return "libas: <unknown relationship access error> %s::%s";
    }
}

// Read together with directionWord on one code: 0 gives dynamic bidirectional, 1 inline
// bidirectional, 2 dynamic unidirectional, and any other value inline unidirectional. The set, add
// and sub errors all share this reading, so their enumerations have to number the four cases
// alike.
const char *modeWord(int why) { return why == 0 || why == 2 ? "dynamic" : "inline"; }
const char *directionWord(int why) {
    return why == 0 || why == 1 ? "bidirectional" : "unidirectional";
}

}  // namespace

// The exception stores the address of the relationship object, not a copy, so a handler may use it
// only while that object still exists. The message itself is built here from the relationship's
// current names.
DynRelAccessError::DynRelAccessError(fvAsDynRelAccessErrorCode why, Relationship_Object &object)
    : asException(dynRelCode(why)), _object(&object) {
    const d_Relationship *r = &object.relationship();
    // The format is one of the fixed texts above.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    set_text(dynRelFormat(why), definingName(r), relName(r));
#pragma GCC diagnostic pop
}

// Only zero versus nonzero matters in the code: zero is reported as dynamic, everything else as
// inline.
GetAssocError::GetAssocError(fvAsGetAssocErrorCode why, Relationship_Object &object)
    : asException(asErrGetAssoc), _object(&object) {
    const d_Relationship *r = &object.relationship();
    set_text("libas: Access of %s relationship to %s %s::%s failed",
             why != 0 ? "inline" : "dynamic", otherName(r), definingName(r), relName(r));
}

SetAssocError::SetAssocError(fvAsSetAssocErrorCode why, Relationship_Object &object)
    : asException(asErrSetAssoc), _object(&object) {
    const d_Relationship *r = &object.relationship();
    set_text("libas: Set of %s %s relationship to %s %s::%s failed", modeWord(why),
             directionWord(why), otherName(r), definingName(r), relName(r));
}

AddAssocError::AddAssocError(fvAsAddAssocErrorCode why, Relationship_Object &object)
    : asException(asErrAddAssoc), _object(&object) {
    const d_Relationship *r = &object.relationship();
    set_text("libas: Add of %s %s relationship to %s %s::%s failed", modeWord(why),
             directionWord(why), otherName(r), definingName(r), relName(r));
}

SubAssocError::SubAssocError(fvAsSubAssocErrorCode why, Relationship_Object &object)
    : asException(asErrSubAssoc), _object(&object) {
    const d_Relationship *r = &object.relationship();
    set_text("libas: Sub of %s %s relationship to %s %s::%s failed", modeWord(why),
             directionWord(why), otherName(r), definingName(r), relName(r));
}

// These codes are numbered differently from those of set, add and sub, so modeWord and
// directionWord do not apply. Storage and to-one or to-many come from the code, while the
// direction is asked of the relationship. Code 3, for example, is in the to-many list but not in
// the dynamic one and reads "inline ... to-many".
DelAssocError::DelAssocError(fvAsDelAssocErrorCode why, Relationship_Object &object)
    : asException(asErrDelAssoc), _object(&object) {
    const d_Relationship *r = &object.relationship();
    const bool dynamic = why == 0 || why == 1 || why == 4 || why == 5;
    const bool toMany = why == 0 || why == 3 || why == 4;
    set_text("libas: Del of %s %s %s relationship to %s %s::%s failed",
             dynamic ? "dynamic" : "inline",
             r->is_bidirectional() ? "bidirectional" : "unidirectional",
             toMany ? "to-many" : "to-one", otherName(r), definingName(r), relName(r));
}

InitItrError::InitItrError(d_Relationship &relationship)
    : asException(asErrInitItr), _relationship(&relationship) {
    // The inverse's defining class is the class at the other end.
    set_text("libas: Failed to initialize iterator for relationship to %s %s::%s",
             otherName(&relationship), definingName(&relationship), relName(&relationship));
}

/* ---- Construction -------------------------------------------------------------------------- */

Relationship_Object::Relationship_Object(void *inlineData, fomVCB *systemArray,
                                         const d_Relationship &relationship,
                                         Class_Object *classObject)
    : relationship_(&relationship), array_(systemArray), inline_(inlineData),
      classObject_(classObject) {
    // Registers this view with the class object, which must not be null, so that it is among the
    // dependents the class object knows of. The destructor takes it out again.
    classObject->insertDependency(this);
}

// The base is default-constructed instead of copied, so the copy gets its own list state. It is
// then registered with src, not directly with the class object; registering changes src, hence the
// const_cast.
Relationship_Object::Relationship_Object(const Relationship_Object &src)
    : Persistent_Data_Object(), relationship_(src.relationship_), array_(src.array_),
      inline_(src.inline_), classObject_(src.classObject_) {
    const_cast<Relationship_Object &>(src).insertDependency(this);
}

Relationship_Object &Relationship_Object::operator=(const Relationship_Object &src) {
    // Without this test, self-assignment would unhook the object and then insert it into its own
    // dependency list.
    if (&src == this) return *this;
    // The old registration has to go before the new one is made, because this object may now
    // follow a different source.
    removeFromDependencyList();
    relationship_ = src.relationship_;
    array_ = src.array_;
    inline_ = src.inline_;
    classObject_ = src.classObject_;
    const_cast<Relationship_Object &>(src).insertDependency(this);
    return *this;
}

// Unhooks the view so that no dependency list keeps a pointer to a destroyed object.
Relationship_Object::~Relationship_Object() { removeFromDependencyList(); }

/* ---- Access protocol ----------------------------------------------------------------------- */

void Relationship_Object::prepareRead() const {
    // array_ and inline_ are cached addresses belonging to the opened object, so they are used
    // only while the class object's handle is good. Otherwise reopen fetches them again; that
    // alters the cached members, which is why constness is cast away in a read operation.
    fpiHandle<fvObj> *h = classObject_->objHanP();
    if (h == nullptr || !h->isGoodPTR())
        const_cast<Relationship_Object *>(this)->reopen(fvcNoOpen, 0, nullptr);
}

// Returns false only when an update was attempted and failed; add, sub, set and del then return 0
// without touching a link. With auto update off, a good handle is accepted in whatever mode it
// has. Without a good handle the object is reopened for update, and failures there are signalled
// by reopen itself.
bool Relationship_Object::prepareWrite() {
    fpiHandle<fvObj> *h = classObject_->objHanP();
    if (h != nullptr && h->isGoodPTR()) {
        if (auto_update_is_enabled() && h->get_openMode() != 2) return h->update() == 1;
        return true;
    }
    reopen(fvcUpdate, 0, nullptr);
    return true;
}

// Encodes three properties in one number from 1 to 12 for the kernel's inline routines.
// Bidirectional gives 1 or 2 when the inverse is to-one and 3 or 4 when it is to-many,
// unidirectional gives 5 or 6; the even value is the to-many one. Short references add 6, so a
// short bidirectional to-many relationship with a to-one inverse is 2 + 6 = 8.
uint8_t Relationship_Object::inlineKind() const {
    const d_Relationship &r = *relationship_;
    uint8_t kind;
    if (!r.is_bidirectional()) {
        kind = toMany() ? 6 : 5;
    } else {
        // The inverse is looked up only in the bidirectional branch, since its result is
        // dereferenced at once.
        const bool inverseToMany = const_cast<d_Relationship &>(r).inverse()->is_to_many() != 0;
        if (!inverseToMany) kind = toMany() ? 2 : 1;
        else kind = toMany() ? 4 : 3;
    }
    return uint8_t(kind + (r.is_short() ? 6 : 0));
}

namespace {

// An unchecked cast: it fits inline_ only for a to-many relationship, where the member refers to a
// link array. To-one callers pass inline_ on as it is.
fomVCB *asVCB(void *p) { return static_cast<fomVCB *>(p); }

// The object's own address (the kernel finds its control block from it).
void *objectOf(fpiHandle<fvObj> &h) { return h.isGoodPTR() ? h.h.data : nullptr; }

}  // namespace

/* ---- Reading ------------------------------------------------------------------------------- */

bool Relationship_Object::exist(const fpiHandle<fvObj> &h) const {
    prepareRead();
    // Taken after prepareRead on purpose: reopen may point relationship_ at another shape's
    // description, and a reference bound earlier would still describe the old one. The other
    // operations keep the same order.
    const d_Relationship &r = *relationship_;
    if (r.is_inline()) {
        // An inline to-many member holds a link array: its own test.
        if (toMany()) return fpiExistIAssoc(asVCB(inline_), r.is_short() ? 0 : 1, h) != 0;
        // For an inline to-one link the system array goes along only when references are short;
        // long ones pass null. target follows the same rule.
        return fpiExistEAssoc(r.is_short() ? array_ : nullptr, inline_, h) != 0;
    }
    return fpiExistAssoc(array_, r.encoded_assoc_number(), h) != 0;
}

// Runs the same test with the null handle in place of a particular target.
bool Relationship_Object::exist() const { return exist(fvcNullHandle); }

fpiRef<fvObj> Relationship_Object::target() const {
    prepareRead();
    Relationship_Object *self = const_cast<Relationship_Object *>(this);
    // The error classes take a non-const object, hence self. A to-many relationship is refused
    // before any kernel call, as the to-one routines below do not fit it.
    if (toMany()) DynRelAccessError(fvAsToManyAsToOne, *self).signal();
    const d_Relationship &r = *relationship_;
    fpiHandle<fvObj> result;
    if (r.is_inline()) {
        // fvcNoOpen is passed because only the target's identity is wanted; the reference returned
        // is built from the handle's id.
        if (fpiGetEAssoc(r.is_short() ? array_ : nullptr, inline_, result, fvcNoOpen) != 1)
            GetAssocError(fvAsGetInline, *self).signal();
    } else {
        if (fpiGetAssoc(array_, result, r.encoded_assoc_number(), fvcNoOpen) != 1)
            GetAssocError(fvAsGetDynamic, *self).signal();
    }
    return fpiRef<fvObj>(result.id());
}

fpiRef<fvObj> Relationship_Object::get_fvref() const { return target(); }

Class_Object Relationship_Object::get_class_obj() const {
    // Goes through target, so a to-many relationship raises the same access error here.
    const fpiRef<fvObj> ref = target();
    return Class_Object(ref, *other_class());
}

// The counterpart of target: a to-one relationship is refused. Inline links are iterated from the
// member's own array, with a flag of 1 for long references, and the others from the system array
// by association number.
int Relationship_Object::get_iterator(fpiItr<fvObj> &itr, fvMode mode) {
    prepareRead();
    if (!toMany()) DynRelAccessError(fvAsIterateToOne, *this).signal();
    const d_Relationship &r = *relationship_;
    const int result = r.is_inline()
                           ? fpiInitIAssocItr(itr, asVCB(inline_), mode, r.is_short() ? 0 : 1)
                           : fpiInitAssocItr(itr, array_, r.encoded_assoc_number(), mode);
    if (result != 1) InitItrError(*const_cast<d_Relationship *>(relationship_)).signal();
    return result;
}

/* ---- Changing links ------------------------------------------------------------------------ */

int Relationship_Object::add(const fpiHandle<fvObj> &h) {
    if (!prepareWrite()) return 0;
    if (!toMany()) DynRelAccessError(fvAsAddToToOne, *this).signal();
    const d_Relationship &r = *relationship_;
    const uint32_t number = r.encoded_assoc_number();
    const uint8_t isLong = r.is_short() ? 0 : 1;
    if (r.is_inline()) {
        if (r.is_bidirectional()) {
            // The bidirectional inline routine takes the full kind code, which also describes the
            // inverse, whereas the unidirectional one needs only the short or long flag.
            if (fpiAddIAssoc(asVCB(inline_), h, number, inlineKind()) != 1)
                AddAssocError(fvAsAddInlineBi, *this).signal();
        } else if (fpiAddIUssoc(asVCB(inline_), h, number, isLong) != 1) {
            AddAssocError(fvAsAddInlineUni, *this).signal();
        }
    } else if (r.is_bidirectional()) {
        // The dynamic bidirectional routine is told whether the far end is to-one: 1 if the
        // inverse holds a single link, 0 if it is to-many.
        const uint8_t inverseToOne = const_cast<d_Relationship &>(r).inverse()->is_to_many() ? 0
                                                                                             : 1;
        if (fpiAddAssoc(array_, h, number, inverseToOne) != 1)
            AddAssocError(fvAsAddDynamicBi, *this).signal();
    } else if (fpiAddUssoc(array_, h, number) != 1) {
        AddAssocError(fvAsAddDynamicUni, *this).signal();
    }
    return 1;
}

// Chooses among the same four cases as add and hands n unchanged to each kernel routine. The
// unidirectional inline call takes no association number, because the array in inline_ already
// belongs to this one relationship.
int Relationship_Object::sub(const fpiHandle<fvObj> &h, unsigned n) {
    if (!prepareWrite()) return 0;
    if (!toMany()) DynRelAccessError(fvAsSubFromToOne, *this).signal();
    const d_Relationship &r = *relationship_;
    const uint32_t number = r.encoded_assoc_number();
    const uint8_t isLong = r.is_short() ? 0 : 1;
    if (r.is_inline()) {
        if (r.is_bidirectional()) {
            if (fpiSubIAssoc(asVCB(inline_), h, number, inlineKind(), n) != 1)
                SubAssocError(fvAsSubInlineBi, *this).signal();
        } else if (fpiSubIUssoc(asVCB(inline_), h, isLong, n) != 1) {
            SubAssocError(fvAsSubInlineUni, *this).signal();
        }
    } else if (r.is_bidirectional()) {
        if (fpiSubAssoc(array_, h, number, n) != 1) SubAssocError(fvAsSubDynamicBi, *this).signal();
    } else if (fpiSubUssoc(array_, h, number, n) != 1) {
        SubAssocError(fvAsSubDynamicUni, *this).signal();
    }
    return 1;
}

int Relationship_Object::set(const fpiHandle<fvObj> &h) {
    if (!prepareWrite()) return 0;
    if (toMany()) DynRelAccessError(fvAsSetToManyAsToOne, *this).signal();
    const d_Relationship &r = *relationship_;
    const uint32_t number = r.encoded_assoc_number();
    const uint8_t isLong = r.is_short() ? 0 : 1;
    // Fetched after prepareWrite, which may have reopened the object. Only the inline routines use
    // it: they get the member's address and the object's address separately.
    void *object = objectOf(objHan());
    int result;
    if (r.is_inline()) {
        if (r.is_bidirectional()) {
            result = fpiSetEAssoc(object, inline_, h, number, inlineKind());
            if (result != 1) SetAssocError(fvAsSetInlineBi, *this).signal();
        } else {
            result = fpiSetEUssoc(object, inline_, h, isLong);
            if (result != 1) SetAssocError(fvAsSetInlineUni, *this).signal();
        }
    } else if (r.is_bidirectional()) {
        const uint8_t inverseToOne = const_cast<d_Relationship &>(r).inverse()->is_to_many() ? 0
                                                                                             : 1;
        result = fpiSetAssoc(array_, h, number, inverseToOne);
        if (result != 1) SetAssocError(fvAsSetDynamicBi, *this).signal();
    } else {
        result = fpiSetUssoc(array_, h, number);
        if (result != 1) SetAssocError(fvAsSetDynamicUni, *this).signal();
    }
    return result == 1 ? 1 : 0;
}

// Unlike add, sub and set, this accepts both to-one and to-many relationships and picks the
// routine instead of raising an access error. Inline links need only the kind code to tell
// directions apart, while system array links have a separate routine for each of the four
// combinations.
int Relationship_Object::del() {
    if (!prepareWrite()) return 0;
    const d_Relationship &r = *relationship_;
    const uint32_t number = r.encoded_assoc_number();
    int result;
    if (r.is_inline()) {
        if (r.is_to_many()) {
            result = fpiDelIAssoc(asVCB(inline_), number, inlineKind());
            if (result != 1) DelAssocError(fvAsDelInlineToMany, *this).signal();
        } else {
            result = fpiDelEAssoc(objectOf(objHan()), inline_, number, inlineKind());
            if (result != 1) DelAssocError(fvAsDelInlineToOne, *this).signal();
        }
    } else if (r.is_to_many()) {
        if (r.is_bidirectional()) {
            result = fpiDelAssoc(array_, number);
            if (result != 1) DelAssocError(fvAsDelDynamicToMany, *this).signal();
        } else {
            result = fpiDelUssoc(array_, number);
            if (result != 1) DelAssocError(fvAsDelDynamicToManyAll, *this).signal();
        }
    } else if (r.is_bidirectional()) {
        result = fpiDelAssoc_1(array_, number);
        if (result != 1) DelAssocError(fvAsDelDynamicToOne, *this).signal();
    } else {
        result = fpiDelUssoc_1(array_, number);
        if (result != 1) DelAssocError(fvAsDelDynamicToOneAll, *this).signal();
    }
    return result == 1 ? 1 : 0;
}

/* ---- Reopening ----------------------------------------------------------------------------- */

void Relationship_Object::reopen(fvMode mode, unsigned char flag, linkedLong *exclude) {
    (void)exclude;
    // Held until the function returns, so the class object's refresh and the update of this view's
    // pointers happen under one lock.
    asTmMutexBlock lock;
    // A nonzero flag skips the class object and refreshes only this view. With zero, the list
    // holds this object's address as the one to leave out, so it is not refreshed twice.
    if (flag == 0) {
        // The class object refreshes every other view of the object; this
        // one refreshes itself below.
        linkedLong *self = new (std::nothrow) linkedLong(nullptr);
        asAutoCleanLinkedLong guard(self);
        self->set_number(reinterpret_cast<uintptr_t>(this));
        classObject_->reopen(mode, 0, self);
    }
    fpiHandle<fvObj> &h = objHan();
    // Comes after the class object's reopen, since the handle used here is the class object's own.
    // Every address computed below depends on this memory being present.
    void *m = asReopenMemory(h, 1);
    if (m == nullptr) {
        fpiRef<fvObj> ref(h.id());
        FailedToOpenObject(classObject_, ref, fvcRead).signal();
    }
    // The stored object may have a different shape from the class description in hand, so the
    // description is reconciled first; the attribute lookup and offset below rely on it. Class
    // objects with embedding data keep the description they have.
    if (classObject_->embeddingDataP() == nullptr && classObject_->dclassP() != nullptr)
        classObject_->set_dclassP(asReconcileShape(*classObject_->dclassP(), asObjectShapeNumber(h),
                                                   h.id(), *classObject_->dclassP()));
    // The relationship is found again by id because the old pointer may belong to another shape.
    // An attribute that converts to 0, or is no longer a relationship, is reported as deleted.
    const d_Attribute &a = classObject_->dclassP()->attribute_with_id(relationship_->id());
    if (static_cast<unsigned>(a) == 0 || !a.is_relationship()) {
        fpiRef<fvObj> ref(h.id());
        AccessDeletedAttribute(*classObject_, relationship_, ref).signal();
    }
    // The downcast is valid because is_relationship was checked just above.
    relationship_ = static_cast<const d_Relationship *>(&a);
    array_ = asHeaderWord(m);
    // Cleared first so that a relationship kept in the system array never retains an old member
    // address.
    inline_ = nullptr;
    if (relationship_->is_inline()) {
        // The offset comes from the reconciled class: with an offset of 24 the member starts 24
        // bytes into the object's data. For rel_kind 0 that address itself becomes inline_; for
        // other kinds the member contains a pointer, which is loaded. memcpy copies its bytes
        // without assuming alignment or type at that place.
        char *member = static_cast<char *>(classObject_->dataP()) + a.offset();
        if (relationship_->rel_kind() == 0) inline_ = member;
        else memcpy(&inline_, member, sizeof inline_);
    }
}

}  // namespace fvas
