/*
 * Inline associations and the inverses of copied, versioned and moved
 * objects (see fom_inline.h).
 */
#include "objects/fom_inline.h"

#include <string.h>

#include "objects/fom_assoc.h"
#include "objects/fom_obj.h"
#include "objects/fom_session.h"
#include "objects/fom_var.h"
#include "storage/base/fsm_err.h"
#include "storage/objects/fsm_obj.h"
#include "types/ftm.h"

namespace {

// These are counts of elements, not bytes. An array whose shape gives no initSize starts with 6
// slots; without a growth percentage a full one doubles, but one above 31999 slots grows by 3000,
// so 32000 becomes 35000 rather than 64000.
constexpr uint32_t kDefaultInitial = 6;
constexpr uint32_t kLargeCapacity = 31999;
constexpr uint32_t kLargeGrowth = 3000;

// A relation code holds two facts. Codes from 1 to fomRelShortBase store long references, those
// above it short ones with the same base code. Base codes 1, 3 and 5 belong to a to-one owner and
// 2, 4 and 6 to a to-many owner; 3 and 4 expect a to-many inverse, and 5 and 6 have no inverse.
// Code 0 counts as short with base 0, which associate and disassociate refuse.
bool isLongCode(int code) { return code >= 1 && code <= fomRelShortBase; }
int baseCode(int code) { return code > fomRelShortBase ? code - fomRelShortBase : code; }
uint32_t elemSize(int isLong) { return isLong ? fomInlineLongSize : fomInlineShortSize; }

// A null owner passes through as null, so the callers need one test for a missing owner instead of
// two.
fomOCB *ownerOf(void *ownerBytes) {
    return ownerBytes != nullptr ? fomObjOCB(ownerBytes) : nullptr;
}

/* Elements of an open to-many varray. */
uint8_t *bytesOf(fomVCB *array) { return static_cast<uint8_t *>(array->handle.pObject); }
// The count is the 32-bit word at the head of the array. It is the number of slots in use
// including cleared ones, so it can exceed the number of links. The array must be open.
uint32_t countOf(fomVCB *array) {
    uint32_t c;
    memcpy(&c, bytesOf(array), sizeof c);
    return c;
}
void setCount(fomVCB *array, uint32_t c) { memcpy(bytesOf(array), &c, sizeof c); }
// The index is widened before the multiplication, so the offset is not computed in 32 bits. No
// bound is checked here: the caller keeps i below the count or the capacity.
uint8_t *elemAt(fomVCB *array, uint32_t i, int isLong) {
    return bytesOf(array) + fomInlineHeader + size_t(i) * elemSize(isLong);
}
// Capacity is derived from the stored size: the bytes after the header divided by the element
// size, a partial element at the tail being dropped. A size that does not exceed the header yields
// 0 instead of wrapping in the unsigned arithmetic.
uint32_t capacityOf(fomVCB *array, int isLong) {
    const int size = fsmHanObjSize(&array->handle);
    return size <= fomInlineHeader ? 0 : uint32_t(size - fomInlineHeader) / elemSize(isLong);
}

/* A stored element or field as an identifier: short ones lie in the
 * owner's database and container. */
fsmOID readRef(const uint8_t *at, int isLong, const fsmOID &owner) {
    // Starting from zeros leaves no field undefined. A short reference then takes database and
    // container from the owner, so the same four bytes name different objects under owners in
    // different containers.
    fsmOID oid{};
    if (isLong) {
        memcpy(&oid, at, sizeof oid);
    } else {
        oid.db = owner.db;
        oid.oc = owner.oc;
        memcpy(&oid.page, at, sizeof oid.page);
        memcpy(&oid.slot, at + 2, sizeof oid.slot);
    }
    return oid;
}
// The short form drops database and container without a check. The caller must have made sure that
// the target lies in the owner's container, as associate does, or the reference would read back as
// another object.
void writeRef(uint8_t *at, int isLong, const fsmOID &oid) {
    if (isLong) {
        memcpy(at, &oid, sizeof oid);
    } else {
        memcpy(at, &oid.page, sizeof oid.page);
        memcpy(at + 2, &oid.slot, sizeof oid.slot);
    }
}
// A reference of zero bytes throughout is an empty slot. Removal relies on this: it zeroes an
// element in place, and the walks skip it.
bool present(const uint8_t *at, int isLong) {
    for (uint32_t k = 0; k < elemSize(isLong); ++k)
        if (at[k] != 0) return true;
    return false;
}
// A short element can be compared by page and slot alone, since the other two parts are not
// stored. The words are copied out first, so the element needs no particular alignment.
bool matches(const uint8_t *at, int isLong, const fsmOID &target) {
    uint16_t w[4];
    memcpy(w, at, elemSize(isLong));
    if (isLong)
        return w[0] == target.db && w[1] == target.oc && w[2] == target.page && w[3] == target.slot;
    return w[0] == target.page && w[1] == target.slot;
}

// An open handle is identified through its control block, a closed one by the identifier it
// carries. An open handle without a control block gives the zero identifier.
fsmOID handleOid(const fomHandle *h) {
    if (h->kind == fomHandleClosed) return h->oid;
    return h->ocb != nullptr ? fomOCBOid(h->ocb) : fsmOID{};
}
/* The other object of a link, open for update: opened here (on a copy of
 * the caller's handle) when closed, else upgraded. */
struct Other {
    // The handle is this object's own copy, and openedHere records whether closing it is this
    // object's duty. An object the caller already had open is therefore left open.
    fomHandle handle{};
    bool openedHere = false;

    fomResult open(const fomHandle *target) {
        // An open handle must have both its bytes and its control block, because the inverse end
        // is located through the block and changed through the bytes.
        if (target->kind != fomHandleClosed &&
            (target->data == nullptr || target->ocb == nullptr)) {
            fomErr(fomMsgAssocCreate);
            return fomFailure;
        }
        int here = 0;
        const fomResult r = fomOpenLinkEnd(target, &handle, &here);
        openedHere = here != 0;
        return r;
    }
    uint8_t *bytes() const { return static_cast<uint8_t *>(handle.data); }
    // The flag is cleared before the close, so the destructor does not close a second time.
    // Success paths call this explicitly to pass on a failed close; the destructor serves the
    // early returns and discards the result.
    fomResult close() {
        if (!openedHere) return fomSuccess;
        openedHere = false;
        return fomCloseObj(&handle, 0, nullptr);
    }
    ~Other() { close(); }
};

/* Where the inverse end lives in the target: the member of the target's
 * class that holds the inverse association. */
bool inverseOffset(const fomOCB *target, const ftmAssocShape *inverse, uint32_t *offset) {
    // The offset comes from the class of the actual target object, not from the class the
    // association declares, since a derived class may have its own layout.
    const ftmEntry *shape = fomOCBShape(target);
    if (shape == nullptr || inverse == nullptr) return false;
    for (uint32_t k = 0; k < shape->shape.num_inlines; ++k) {
        const ftmInlinePair &p = shape->shape.inline_assocs[k];
        // The same association may be described by another shape record, so equal numbers under
        // ftmAssocKeyMask count as a match too. The exclusive or leaves a bit set wherever the
        // numbers differ, and the mask discards the bits that do not matter.
        if (p.assoc == inverse ||
            (p.assoc != nullptr && ((p.assoc->number ^ inverse->number) & ftmAssocKeyMask) == 0)) {
            *offset = p.offset;
            return true;
        }
    }
    return false;
}

// The inverse linked in the shape is preferred, with a search as the fallback. Null means that the
// number is unknown or that no inverse was found, and callers must test for it.
const ftmAssocShape *inverseOf(uint32_t number) {
    ftmAssocShape *a = ftmFindAssocShape(number);
    if (a == nullptr) return nullptr;
    return a->inverse != nullptr ? a->inverse : ftmFindInverseOfAssoc(a);
}

/* The inverse end in the open target: its to-many varray or its to-one
 * field; false when the target's class has no such member. */
struct InverseEnd {
    // After a successful inverseEnd one of array and field is set, chosen by assoc->to_many. The
    // array pointer may still be null if the member holds none.
    const ftmAssocShape *assoc = nullptr;
    fomVCB *array = nullptr;
    uint8_t *field = nullptr;
};
bool inverseEnd(const Other &other, const ftmAssocShape *inverse, InverseEnd *out) {
    uint32_t offset = 0;
    if (!inverseOffset(other.handle.ocb, inverse, &offset)) return false;
    out->assoc = inverse;
    // A to-many member holds a pointer to the array's control block, so the pointer is copied out
    // of the object. A to-one member is the reference itself, so its address is taken.
    if (inverse->to_many) memcpy(&out->array, other.bytes() + offset, sizeof out->array);
    else out->field = other.bytes() + offset;
    return true;
}

/* A failed removal of an inverse leaves a one-sided link: the transaction
 * must not commit it. */
fomResult disassociateFailed() {
    fomErr(fomMsgDisassociate);
    // At this point the owner's side may already be gone, so returning a failure is not enough.
    // The abort flag makes the transaction undo both halves.
    fsmSetAbortFlag(fsmMustAbort);
    return fomFailure;
}

/* Stores the owner in the inverse end (append to a to-many inverse, write
 * a to-one one); replacing, when given, is taken out of it first. */
fomResult storeInInverse(const InverseEnd &end, void *targetBytes, const fsmOID &owner,
                         const fsmOID *replacing, int isLong) {
    if (end.assoc->to_many) {
        // One occurrence of the old object leaves for the one that is appended, so the number of
        // links stays the same. A to-one inverse needs no such step, because writing the new
        // reference overwrites the old one.
        if (replacing != nullptr && fomIDAssoc1(end.array, replacing, 1, isLong) != fomSuccess)
            return fomFailure;
        return fomIAssoc1(end.assoc->number, end.array, &owner, isLong);
    }
    return fomEAssoc1(targetBytes, end.field, &owner, isLong);
}

/* Calls step for every present element of an open to-many varray. */
template <typename Step> fomResult eachTarget(fomVCB *array, int isLong, Step step) {
    // The owner's identifier completes short references. The count and the element's address are
    // worked out anew in each round and the reference is copied out before step runs, so step does
    // not hold a pointer into the array. The first failing step ends the walk.
    const fsmOID owner = fomOCBOid(array->owner);
    for (uint32_t i = 0; i < countOf(array); ++i) {
        const uint8_t *at = elemAt(array, i, isLong);
        if (!present(at, isLong)) continue;
        if (step(readRef(at, isLong, owner)) != fomSuccess) return fomFailure;
    }
    return fomSuccess;
}

// Callers take false as an empty array, whether the pointer is null, the array was not yet created
// or it could not be opened.
bool openArray(fomVCB *array) {
    return array != nullptr && array->handle.slot != fomVarrayAbsent &&
           fomOpenVar(array, nullptr) == fomSuccess;
}

// A closed handle has no control block to ask, so its type number is fetched and looked up. Null
// stands for an object or a type that could not be resolved.
const ftmEntry *shapeOfHandle(const fomHandle *h) {
    if (h->kind != fomHandleClosed) return h->ocb != nullptr ? fomOCBShape(h->ocb) : nullptr;
    const uint32_t type = fomGetObjType(h);
    return type != 0 ? ftmFindShape(type) : nullptr;
}

fomVCB *memberArray(void *bytes, uint32_t offset) {
    fomVCB *array;
    memcpy(&array, static_cast<uint8_t *>(bytes) + offset, sizeof array);
    return array;
}

}  // namespace

extern "C" {

/* ---- One end ------------------------------------------------------------------------ */

fomResult fomIAssoc1(uint32_t number, fomVCB *array, const fsmOID *target, int isLong) {
    fomSessionData *ws = fomGetWS();
    if (number == 0 || array == nullptr) {
        fomErr(fomMsgPartialAssocType);
        return fomFailure;
    }
    // The owner is made updatable before its array is touched, as both creating and resizing the
    // array change what the owner holds.
    if (fomOwnerForUpdate(array->owner) != fomSuccess) return fomFailure;
    const ftmAssocShape *shape = ftmFindAssocShape(number);
    const uint32_t es = elemSize(isLong);
    // An array comes into being with its first link. With no initSize it gets room for 6 elements
    // plus the header, and the link goes into slot 0.
    if (array->handle.slot == fomVarrayAbsent) {
        const uint32_t initial = shape != nullptr && shape->initSize != 0 ? shape->initSize
                                                                          : kDefaultInitial;
        const uint32_t size = initial * es + fomInlineHeader;
        if (fomNewVar(array, size, 0) != fomSuccess) {
            fomErr(fomMsgAssocCreate);
            return fomFailure;
        }
        // New storage is cleared as a whole, because a slot with stray bytes would read as a link.
        memset(bytesOf(array), 0, size);
        // The type bits are gathered at creation: propagation from the association number, unless
        // the handle's type already carries it, and versioning from the shape. Later appends do
        // not revisit them.
        uint8_t bits = 0;
        if (!(fsmHanType(&array->handle) & fomAssocTypeHasPropagation) &&
            (number & fomAssocPropagates))
            bits |= fomAssocTypePropagation;
        if (shape != nullptr && shape->version_mode != 0) bits |= fomAssocTypeVersioning;
        if (bits != 0) fsmMaskHanType(&array->handle, bits);
        writeRef(elemAt(array, 0, isLong), isLong, *target);
        setCount(array, 1);
    } else {
        if (fomOpenVar(array, ws) != fomSuccess) {
            fomErr(fomMsgAssocUpdate);
            return fomFailure;
        }
        const uint32_t count = countOf(array);
        const uint32_t capacity = capacityOf(array, isLong);
        // Cleared slots below the count are not reused; a new link goes to the end. An array of 6
        // slots that has seen six appends thus grows at the seventh, even if links in the middle
        // were removed.
        if (count >= capacity) {
            uint32_t growth;
            if (shape != nullptr && shape->growthPercent != 0) {
                // Integer division can give 0 for a small array, and then nothing would be gained:
                // 1 slot at 50 percent is 0, raised to 1. With 6 slots at 50 percent the growth is
                // 3, giving 9.
                growth = capacity * shape->growthPercent / 100;
                if (growth == 0) growth = 1;
            } else {
                // An array with no room for an element still grows by one, since doubling 0 would
                // leave no slot for the write below.
                growth = capacity > kLargeCapacity ? kLargeGrowth : (capacity != 0 ? capacity : 1);
            }
            const uint32_t grown = capacity + growth;
            if (fomResizeVar(array, grown * es + fomInlineHeader, 0) != fomSuccess) {
                fomErr(fomMsgAssocUpdate);
                return fomFailure;
            }
            // The added slots are cleared from the old capacity onward; the existing elements stay
            // as they are.
            memset(elemAt(array, capacity, isLong), 0, size_t(grown - capacity) * es);
            ws->stats[fomStatAssocsResized]++;
        }
        // No search for the same target comes first, so a target linked twice occupies two slots.
        // The removal functions take a count for this reason.
        writeRef(elemAt(array, count, isLong), isLong, *target);
        setCount(array, count + 1);
    }
    // A short target shares the owner's container, so just the long links are passed to
    // fomNoteLinkTarget. Its result becomes the result of the append, which has already taken
    // place.
    if (!isLong) return fomSuccess;
    const fsmOID owner = fomOCBOid(array->owner);
    return fomNoteLinkTarget(&owner, target);
}

fomResult fomEAssoc1(void *ownerBytes, void *field, const fsmOID *target, int isLong) {
    fomOCB *owner = ownerOf(ownerBytes);
    if (owner == nullptr || field == nullptr) {
        fomErr(fomMsgPartialAssocType);
        return fomFailure;
    }
    if (fomOwnerForUpdate(owner) != fomSuccess) return fomFailure;
    // The field is overwritten without reading its former reference, so the inverse end of a
    // former target is not touched here.
    writeRef(static_cast<uint8_t *>(field), isLong, *target);
    if (!isLong) return fomSuccess;
    const fsmOID self = fomOCBOid(owner);
    return fomNoteLinkTarget(&self, target);
}

// The search begins at start, so a caller can continue behind an earlier hit. Returns 1 with the
// slot in *index when index is given, or 0 when nothing matches or the array is absent.
int fomIFindAssoc1(fomVCB *array, const fsmOID *target, int isLong, uint32_t start,
                   uint32_t *index) {
    if (!openArray(array)) return 0;
    const uint32_t count = countOf(array);
    for (uint32_t i = start; i < count; ++i) {
        if (matches(elemAt(array, i, isLong), isLong, *target)) {
            if (index != nullptr) *index = i;
            return 1;
        }
    }
    return 0;
}

// Takes out up to count occurrences, or all of them when count is 0. An absent array or a target
// that is not found is a success, so the call can be repeated without harm to the result.
fomResult fomIDAssoc1(fomVCB *array, const fsmOID *target, uint32_t count, int isLong) {
    if (array == nullptr || array->handle.slot == fomVarrayAbsent) return fomSuccess;
    if (fomOwnerForUpdate(array->owner) != fomSuccess) return fomFailure;
    if (fomOpenVar(array, nullptr) != fomSuccess) {
        fomErr(fomMsgAssocUpdate);
        return fomFailure;
    }
    uint32_t removed = 0, start = 0, index = 0;
    while (fomIFindAssoc1(array, target, isLong, start, &index)) {
        // The element is zeroed in place, so the slots behind it keep their positions.
        memset(elemAt(array, index, isLong), 0, elemSize(isLong));
        ++removed;
        const uint32_t counted = countOf(array);
        // A hit in the last slot shortens the array by one and ends the search, as nothing
        // follows. For A, B, A with count 0, slot 0 is cleared, then slot 2 is found and the count
        // drops from 3 to 2, leaving an empty slot and B. Empty slots before the removed one are
        // not trimmed.
        if (index + 1 == counted) {
            setCount(array, counted - 1);
            break;
        }
        if (count != 0 && removed == count) break;
        start = index + 1;
    }
    // The tidy field of the handle's type records which element size the array with its cleared
    // slots has. The other type bits are kept, and an array that lost nothing is not marked.
    if (removed != 0) {
        const int kind = isLong ? fomTidyLongOids : fomTidyShortOids;
        const uint8_t type = fsmHanType(&array->handle);
        fsmSetHanType(&array->handle,
                      static_cast<uint8_t>((type & ~fomTidyMask) | (kind << fomTidyShift)));
    }
    return fomSuccess;
}

// The target argument is unused: the field is cleared whatever it names, which is why callers may
// pass null for it.
fomResult fomEDAssoc1(void *ownerBytes, void *field, const fsmOID *, int isLong) {
    fomOCB *owner = ownerOf(ownerBytes);
    if (owner == nullptr || field == nullptr) {
        fomErr(fomMsgPartialAssocType);
        return fomFailure;
    }
    if (fomOwnerForUpdate(owner) != fomSuccess) return fomFailure;
    memset(field, 0, elemSize(isLong));
    return fomSuccess;
}

/* ---- Both ends ------------------------------------------------------------------------ */

}  // extern "C"

namespace {

/* The owner's side is stored by store(); then the inverse end of the
 * target gets the owner. */
template <typename Store> fomResult associate(uint32_t number, fomOCB *owner,
                                              const fomHandle *target, int code, bool thisToMany,
                                              Store store) {
    // A null owner arrives here from the to-one callers, whose owner bytes may be null; the
    // to-many callers test their array before reading its owner.
    if (number == 0 || owner == nullptr) {
        fomErr(fomMsgPartialAssocType);
        return fomFailure;
    }
    if (target->kind != fomHandleClosed && (target->data == nullptr || target->ocb == nullptr)) {
        fomErr(fomMsgAssocCreate);
        return fomFailure;
    }
    /* Everything that can refuse the link does so before anything changes. */
    const fsmOID self = fomOCBOid(owner);
    const fsmOID to = handleOid(target);
    const int isLong = isLongCode(code);
    const int base = baseCode(code);
    // The code must fit the kind of end the caller holds: even base codes for an array, odd ones
    // for a field.
    const bool valid = thisToMany ? (base == 2 || base == 4 || base == 6)
                                  : (base == 1 || base == 3 || base == 5);
    // A short reference can express page and slot alone. From an owner in database 5, container 3,
    // a target in database 5, container 4 is refused, because it would read back as an object of
    // container 3.
    if (!valid || (!isLong && (to.db != self.db || to.oc != self.oc))) {
        fomErr(fomMsgAssocCreate);
        return fomFailure;
    }
    if (fomOwnerForUpdate(owner) != fomSuccess) return fomFailure;
    const bool oneWay = base == 5 || base == 6;
    Other other;
    // The target is opened before store runs, so one that cannot be opened leaves the owner's side
    // unwritten. A one-way link has no inverse to write, and its target is not opened.
    if (!oneWay && other.open(target) != fomSuccess) return fomFailure;
    if (store(to, isLong) != fomSuccess) return fomFailure;
    if (oneWay) return fomSuccess;
    InverseEnd end;
    const ftmAssocShape *inverse = inverseOf(number);
    // The shape's inverse must be of the kind the code announces: to-many for base codes 3 and 4,
    // to-one for 1 and 2.
    const bool inverseToMany = base == 3 || base == 4;
    if (inverse == nullptr || !inverseEnd(other, inverse, &end) ||
        bool(inverse->to_many) != inverseToMany) {
        fomErr(fomMsgAssocCreate);
        return fomFailure;
    }
    if (storeInInverse(end, other.bytes(), self, nullptr, isLong) != fomSuccess) return fomFailure;
    // A two-way link counts once in this statistic. One-way links have returned above and are not
    // counted, unlike in disassociate.
    fomGetWS()->stats[fomStatNewAssocs]++;
    return other.close();
}

/* The owner's side is removed by remove(); then the owner leaves the
 * target's inverse end (count occurrences of a to-many inverse). */
template <typename Remove> fomResult disassociate(uint32_t number, fomOCB *owner,
                                                  const fomHandle *target, int code,
                                                  bool thisToMany, uint32_t count, Remove remove) {
    if (number == 0 || owner == nullptr) {
        fomErr(fomMsgPartialAssocType);
        return fomFailure;
    }
    // Unlike associate, this does not compare the containers of a short link's ends; the kind of
    // the code is checked below.
    if (fomOwnerForUpdate(owner) != fomSuccess) return fomFailure;
    const int isLong = isLongCode(code);
    const int base = baseCode(code);
    const fsmOID self = fomOCBOid(owner);
    const fsmOID to = handleOid(target);
    const bool oneWay = base == 5 || base == 6;
    const bool valid = thisToMany ? (base == 2 || base == 4 || base == 6)
                                  : (base == 1 || base == 3 || base == 5);
    if (!valid) {
        fomErr(fomMsgDisassociate);
        return fomFailure;
    }
    // The inverse is looked up before either end changes, so an unknown one is refused with both
    // ends intact.
    const ftmAssocShape *inverse = oneWay ? nullptr : inverseOf(number);
    if (!oneWay && inverse == nullptr) {
        fomErr(fomMsgAssocCreate);
        return fomFailure;
    }
    /* The target is opened before this end changes, so that a target that
     * cannot be opened leaves both ends as they were. */
    Other other;
    if (!oneWay && other.open(target) != fomSuccess) return fomFailure;
    if (remove(to, isLong) != fomSuccess) return fomFailure;
    // Removals are counted by end: a two-way link adds 2, one here and one after the inverse has
    // gone, and a one-way link adds 1.
    fomGetWS()->stats[fomStatDisassocs]++;
    if (oneWay) return fomSuccess;
    InverseEnd end;
    if (!inverseEnd(other, inverse, &end)) return disassociateFailed();
    // The same count applies at both ends, so a target linked several times loses as many entries
    // as this side asked for, with 0 meaning all. From here on a failure must force the abort,
    // since this end has already been changed.
    const fomResult r = end.assoc->to_many ? fomIDAssoc1(end.array, &self, count, isLong)
                                           : fomEDAssoc1(other.bytes(), end.field, &self, isLong);
    if (r != fomSuccess) return disassociateFailed();
    fomGetWS()->stats[fomStatDisassocs]++;
    return other.close();
}

}  // namespace

extern "C" {

fomResult fomIAssocObj(uint32_t number, fomVCB *array, const fomHandle *target, int code) {
    // The array is tested here because its owner is read to make the call, before associate could
    // refuse it.
    if (array == nullptr) {
        fomErr(fomMsgPartialAssocType);
        return fomFailure;
    }
    return associate(number, array->owner, target, code, true,
                     [&](const fsmOID &to, int isLong) -> fomResult {
                         return fomIAssoc1(number, array, &to, isLong);
                     });
}

fomResult fomEAssocObj(uint32_t number, void *ownerBytes, void *field, const fomHandle *target,
                       int code) {
    // Just the field is tested here; null owner bytes become a null owner, which associate
    // refuses.
    if (field == nullptr) {
        fomErr(fomMsgPartialAssocType);
        return fomFailure;
    }
    return associate(number, ownerOf(ownerBytes), target, code, false,
                     [&](const fsmOID &to, int isLong) -> fomResult {
                         return fomEAssoc1(ownerBytes, field, &to, isLong);
                     });
}

fomResult fomIDAssocObj(uint32_t number, fomVCB *array, const fomHandle *target, uint32_t count,
                        int code) {
    if (array == nullptr) {
        fomErr(fomMsgPartialAssocType);
        return fomFailure;
    }
    return disassociate(number, array->owner, target, code, true, count,
                        [&](const fsmOID &to, int isLong) -> fomResult {
                            return fomIDAssoc1(array, &to, count, isLong);
                        });
}

fomResult fomEDAssocObj(uint32_t number, void *ownerBytes, void *field, const fomHandle *target,
                        int code) {
    if (field == nullptr) {
        fomErr(fomMsgPartialAssocType);
        return fomFailure;
    }
    // A field holds one reference, so a single occurrence of the owner is taken out of a to-many
    // inverse.
    return disassociate(number, ownerOf(ownerBytes), target, code, false, 1,
                        [&](const fsmOID &to, int isLong) -> fomResult {
                            return fomEDAssoc1(ownerBytes, field, &to, isLong);
                        });
}

// Unlinks the owner from its targets' inverse ends and then deletes the array as a whole, which
// saves clearing it slot by slot. An absent array is a success.
int fomIDAssocAll_option(uint32_t number, fomVCB *array, int code, int option) {
    if (array == nullptr || array->handle.slot == fomVarrayAbsent) return fomSuccess;
    if (fomOwnerForUpdate(array->owner) != fomSuccess) return fomFailure;
    const int base = baseCode(code);
    // One-way links have no inverse ends to visit, so deleting the array is the whole task.
    if (base == 6) return fomDeleteVar(array);
    if (fomOpenVar(array, nullptr) != fomSuccess) {
        fomErr(fomMsgAssocUpdate);
        return fomFailure;
    }
    const int isLong = isLongCode(code);
    const ftmAssocShape *inverse = inverseOf(number);
    if (inverse == nullptr) {
        fomErr(fomMsgAssocCreate);
        return fomFailure;
    }
    const fsmOID self = fomOCBOid(array->owner);
    const fomResult walked = eachTarget(array, isLong, [&](const fsmOID &to) -> fomResult {
        // The options pass over targets in the owner's own database or container, whose inverse
        // ends stay as they are. The array is still deleted afterwards, including the entries of
        // the skipped targets.
        if (option == fomInlineSkipDatabase && to.db == self.db) return fomSuccess;
        if (option == fomInlineSkipContainer && to.db == self.db && to.oc == self.oc)
            return fomSuccess;
        Other other;
        const fomHandle closed = fomClosedHandle(to);
        if (other.open(&closed) != fomSuccess) return fomFailure;
        InverseEnd end;
        if (!inverseEnd(other, inverse, &end)) return disassociateFailed();
        // One occurrence goes for each element visited, so a target that stands twice in the array
        // loses the owner twice.
        const fomResult r = end.assoc->to_many
                                ? fomIDAssoc1(end.array, &self, 1, isLong)
                                : fomEDAssoc1(other.bytes(), end.field, &self, isLong);
        if (r != fomSuccess) return disassociateFailed();
        return other.close();
    });
    if (walked != fomSuccess) return fomFailure;
    // The array goes last, since the walk reads the targets from it; after a failed walk it is
    // kept.
    return fomDeleteVar(array);
}

int fomEDAssocAll_option(uint32_t number, void *ownerBytes, void *field, int code, int option) {
    fomOCB *owner = ownerOf(ownerBytes);
    if (owner == nullptr || field == nullptr) {
        fomErr(fomMsgPartialAssocType);
        return fomFailure;
    }
    const int isLong = isLongCode(code);
    const int base = baseCode(code);
    // Without an inverse end the field is just cleared, and the options play no part.
    if (base == 5) return fomEDAssoc1(ownerBytes, field, nullptr, isLong);
    const fsmOID self = fomOCBOid(owner);
    const uint8_t *at = static_cast<const uint8_t *>(field);
    if (!present(at, isLong)) return fomSuccess;
    const fsmOID to = readRef(at, isLong, self);
    // A skipped target leaves this field as it is too, whereas the to-many form deletes its array
    // even when it skips targets.
    if (option == fomInlineSkipDatabase && to.db == self.db) return fomSuccess;
    if (option == fomInlineSkipContainer && to.db == self.db && to.oc == self.oc) return fomSuccess;
    const fomHandle closed = fomClosedHandle(to);
    return fomEDAssocObj(number, ownerBytes, field, &closed, code);
}

fomResult fomIDAssocAll(uint32_t number, fomVCB *array, int code) {
    return fomIDAssocAll_option(number, array, code, fomInlineAllTargets);
}

fomResult fomEDAssocAll(uint32_t number, void *owner, void *field, int code) {
    return fomEDAssocAll_option(number, owner, field, code, fomInlineAllTargets);
}

/* ---- Tests ------------------------------------------------------------------------------ */

int fomIAssocExists(fomVCB *array, const fomHandle *target, int isLong) {
    // An open handle lacking its bytes or control block cannot name a target. The error is
    // signalled, and the 0 returned is the same as for a link that does not exist.
    if (target->kind != fomHandleClosed && (target->data == nullptr || target->ocb == nullptr)) {
        fomErr(fomMsgAssocCreate);
        return 0;
    }
    const fsmOID to = handleOid(target);
    return fomIFindAssoc1(array, &to, isLong, 0, nullptr);
}

int fomIAssocPresent(fomVCB *array, int isLong) {
    if (!openArray(array)) return 0;
    // A count above 0 does not prove that a link exists, because removal leaves cleared slots
    // below it. The walk stops at the first slot in use.
    const uint32_t count = countOf(array);
    for (uint32_t i = 0; i < count; ++i)
        if (present(elemAt(array, i, isLong), isLong)) return 1;
    return 0;
}

/* ---- Copy, versioning and move ------------------------------------------------------------ */

fomResult fomIECpMvOK(const fomHandle *source, const fomHandle *nearHandle) {
    const fsmOID from = handleOid(source);
    // With no near handle the place is the zero identifier, which differs from the source's
    // container, so the associations are examined.
    const fsmOID near = nearHandle != nullptr ? handleOid(nearHandle) : fsmOID{};
    if (from.db == near.db && from.oc == near.oc) return fomSuccess;
    // A near place that names the database but no container is accepted for a source in container
    // 2: a source in {7, 2} with near {7, 0} passes without a look at its associations.
    if (from.db == near.db && from.oc == 2 && (near.oc == 0 || near.oc == 2)) return fomSuccess;
    const ftmEntry *shape = shapeOfHandle(source);
    if (shape == nullptr) {
        fomErr(fomMsgAssocCreate);
        return fomFailure;
    }
    for (uint32_t k = 0; k < shape->shape.num_inlines; ++k) {
        const ftmAssocShape *a = shape->shape.inline_assocs[k].assoc;
        // Inline mode 2 marks short references. They stand in the way just when the copy mode
        // carries the links along; dropped ones do not travel, so they do not prevent a change of
        // container.
        if (a != nullptr && a->inline_mode == 2 &&
            (a->copy_mode == ftmAssocMove || a->copy_mode == ftmAssocCopy)) {
            /* Short links cannot leave their container. */
            fomErr(fomMsgAssocCreate);
            return fomFailure;
        }
    }
    return fomSuccess;
}

// Deletes this end without visiting the targets. It fits a fresh copy, which no inverse names yet,
// and a source whose targets have already been turned to the copy.
fomResult fomIDrop(const ftmAssocShape *, fomVCB *array) {
    if (array == nullptr || array->handle.slot == fomVarrayAbsent) return fomSuccess;
    return fomDeleteVar(array);
}

// The counterpart for a field: it is cleared at the element size that the inline mode implies, and
// the target is left alone.
fomResult fomEDrop(const ftmAssocShape *assoc, void *owner, void *field) {
    return fomEDAssoc1(owner, field, nullptr, assoc->inline_mode != 2);
}

}  // extern "C"

namespace {

/* Gives every target of the object's end the object in its inverse end;
 * replacing, when given, leaves it. */
fomResult pointInversesAt(const ftmAssocShape *assoc, const fsmOID &self, const fsmOID *replacing,
                          const fsmOID &to, bool copying) {
    const int isLong = assoc->inline_mode != 2;
    // The linked inverse is preferred to the search. The cast is needed because the search takes a
    // shape that is not const.
    const ftmAssocShape *inverse = assoc->inverse != nullptr
                                       ? assoc->inverse
                                       : ftmFindInverseOfAssoc(const_cast<ftmAssocShape *>(assoc));
    if (inverse == nullptr || (copying && !inverse->to_many)) {
        /* A to-one inverse cannot hold the source and its copy. */
        fomErr(fomMsgAssocCreate);
        return fomFailure;
    }
    Other other;
    const fomHandle closed = fomClosedHandle(to);
    if (other.open(&closed) != fomSuccess) return fomFailure;
    InverseEnd end;
    if (!inverseEnd(other, inverse, &end)) {
        fomErr(fomMsgAssocCreate);
        return fomFailure;
    }
    // With replacing given, the old object leaves a to-many inverse before the new one enters.
    // Without it the inverse gains an entry if to-many, or is overwritten if to-one.
    if (storeInInverse(end, other.bytes(), self, replacing, isLong) != fomSuccess)
        return fomFailure;
    return other.close();
}

fomResult arrayInverses(const ftmAssocShape *assoc, fomVCB *array, const fsmOID *replacing,
                        bool copying) {
    // One-way associations and absent arrays have no inverse ends to adjust, which counts as
    // success.
    if (!assoc->is_bidirectional || array == nullptr || array->handle.slot == fomVarrayAbsent)
        return fomSuccess;
    if (fomOpenVar(array, nullptr) != fomSuccess) {
        fomErr(fomMsgAssocUpdate);
        return fomFailure;
    }
    // The array's owner is the object to be entered at the targets. In a copy or move this is the
    // new object, so the function must be given the new object's array.
    const fsmOID self = fomOCBOid(array->owner);
    return eachTarget(array, assoc->inline_mode != 2, [&](const fsmOID &to) -> fomResult {
        return pointInversesAt(assoc, self, replacing, to, copying);
    });
}

fomResult fieldInverse(const ftmAssocShape *assoc, void *ownerBytes, void *field,
                       const fsmOID *replacing, bool copying) {
    fomOCB *owner = ownerOf(ownerBytes);
    if (owner == nullptr || field == nullptr) {
        fomErr(fomMsgPartialAssocType);
        return fomFailure;
    }
    const int isLong = assoc->inline_mode != 2;
    const uint8_t *at = static_cast<const uint8_t *>(field);
    if (!assoc->is_bidirectional || !present(at, isLong)) return fomSuccess;
    const fsmOID self = fomOCBOid(owner);
    // A short reference is completed with the new owner's database and container, which holds as
    // long as short links stay within one container.
    return pointInversesAt(assoc, self, replacing, readRef(at, isLong, self), copying);
}

}  // namespace

extern "C" {

// The source keeps its links, so nothing is replaced: a to-many inverse ends up naming both
// objects, and a to-one inverse is refused.
fomResult fomICopyInv(const ftmAssocShape *assoc, fomVCB *array) {
    return arrayInverses(assoc, array, nullptr, true);
}

fomResult fomECopyInv(const ftmAssocShape *assoc, void *owner, void *field) {
    return fieldInverse(assoc, owner, field, nullptr, true);
}

// No old object is named, so a to-many inverse is appended to without a removal, while a to-one
// inverse is overwritten and thereby names the object's present identifier.
fomResult fomIMoveInv(const ftmAssocShape *assoc, fomVCB *array) {
    return arrayInverses(assoc, array, nullptr, false);
}

fomResult fomEMoveInv(const ftmAssocShape *assoc, void *owner, void *field) {
    return fieldInverse(assoc, owner, field, nullptr, false);
}

// Settles the inline members after a copy (which is 1) or a new version (other values), by the
// mode of each association. Both objects must be open. The offsets come from the copy's class and
// are applied to the source as well, so the two must share one layout.
fomResult fomIECopyInv(const fomHandle *source, const fomHandle *copy, int which) {
    if (source->kind == fomHandleClosed || source->ocb == nullptr ||
        copy->kind == fomHandleClosed || copy->ocb == nullptr)
        return fomFailure;
    const ftmEntry *shape = fomOCBShape(copy->ocb);
    uint8_t *sourceBytes = static_cast<uint8_t *>(source->data);
    uint8_t *copyBytes = static_cast<uint8_t *>(copy->data);
    // The source's identifier is what the moved links' to-many inverses still contain; it is
    // handed down as the entry to replace.
    const fsmOID from = fomOCBOid(source->ocb);
    fomResult result = fomSuccess;
    for (uint32_t k = 0; k < shape->shape.num_inlines; ++k) {
        const ftmInlinePair &p = shape->shape.inline_assocs[k];
        const ftmAssocShape *a = p.assoc;
        if (a == nullptr) continue;
        const int mode = which == 1 ? a->copy_mode : a->version_mode;
        const int isLong = a->inline_mode != 2;
        fomResult r = fomSuccess;
        // The copy's bytes still hold the source's references. Under the drop mode they are
        // removed from the copy alone, and the source and its targets stay linked.
        if (mode == ftmAssocDrop) {
            r = a->to_many ? fomIDrop(a, memberArray(copyBytes, p.offset))
                           : fomEDrop(a, copyBytes, copyBytes + p.offset);
        } else if (mode == ftmAssocMove) {
            /* The source gives its links up: each target's inverse names
             * the copy instead of the source. */
            if (a->to_many) {
                // The inverses are turned to the copy first, and the source gives up its array
                // after that has succeeded. In the other order a failure would leave the source
                // without links its targets still record.
                r = arrayInverses(a, memberArray(copyBytes, p.offset), &from, false);
                if (r == fomSuccess) r = fomIDrop(a, memberArray(sourceBytes, p.offset));
            } else {
                r = fieldInverse(a, copyBytes, copyBytes + p.offset, &from, false);
                if (r == fomSuccess)
                    r = fomEDAssoc1(sourceBytes, sourceBytes + p.offset, nullptr, isLong);
            }
        } else if (mode == ftmAssocCopy) {
            r = a->to_many ? fomICopyInv(a, memberArray(copyBytes, p.offset))
                           : fomECopyInv(a, copyBytes, copyBytes + p.offset);
        }
        // A failure is remembered and the remaining members are still processed, so the result
        // speaks for the whole object and not for the last member.
        if (r == fomFailure) result = fomFailure;
    }
    return result;
}

// Enters the object, under its present identifier, in the inverse ends of its inline members. It
// must be open. As in fomIECopyInv, one member's failure does not stop the others.
fomResult fomIEMoveInv(const fomHandle *object) {
    if (object->kind == fomHandleClosed || object->ocb == nullptr) return fomFailure;
    const ftmEntry *shape = fomOCBShape(object->ocb);
    uint8_t *bytes = static_cast<uint8_t *>(object->data);
    fomResult result = fomSuccess;
    for (uint32_t k = 0; k < shape->shape.num_inlines; ++k) {
        const ftmInlinePair &p = shape->shape.inline_assocs[k];
        const ftmAssocShape *a = p.assoc;
        if (a == nullptr || !a->is_bidirectional) continue;
        const fomResult r = a->to_many ? fomIMoveInv(a, memberArray(bytes, p.offset))
                                       : fomEMoveInv(a, bytes, bytes + p.offset);
        if (r == fomFailure) result = fomFailure;
    }
    return result;
}

/* ---- Reference validation ------------------------------------------------------------------ */

fomResult fomOidInAssocDomain(const fsmOID *oid, const ftmEntry *cls) {
    if (cls == nullptr) return fomFailure;
    const fomHandle closed = fomClosedHandle(*oid);
    const uint32_t type = fomGetObjType(&closed);
    if (type == 0) return fomFailure;
    return type == cls->typeN || ftmIsKindOf(type, cls->typeN) ? fomSuccess : fomFailure;
}

}  // extern "C"

namespace {

bool validTarget(const fsmOID &oid) {
    const fomHandle closed = fomClosedHandle(oid);
    return fomIsValidObj3(&closed) == fomSuccess;
}

/* Clears the entries of the default array that keep() refuses. The owner
 * is made updatable only when an entry goes: an array with nothing to
 * clear is left as it is, also in an object that is only read. */
template <typename Keep> fomResult clearEntries(fomVCB *array, Keep keep) {
    // This first count lets an empty array return early. The loop asks for the count again in each
    // round and moves on after a clear, so it relies on clearing not to shift later entries.
    const uint32_t count = fomAssocCount(array);
    if (count == 0) return fomSuccess;
    for (uint32_t i = 0; i < fomAssocCount(array); ++i) {
        uint32_t number;
        fsmOID to;
        fomAssocEntryAt(array, i, &number, &to);
        if (number == 0 || keep(number, to)) continue;
        if (fomOwnerForUpdate(array->owner) != fomSuccess) return fomFailure;
        fomAssocClearEntry(array, i);
    }
    return fomSuccess;
}

/* A reference at `at` of a member whose other end is cls: false when it
 * names something outside cls. */
bool referenceValid(const uint8_t *at, int isLong, const fsmOID &self, const ftmEntry *cls) {
    // With no class to check against, a reference is accepted without looking at its object.
    if (cls == nullptr) return true;
    const fsmOID to = readRef(at, isLong, self);
    // An empty reference is valid, as there is nothing to clear. A short one is empty when its
    // page is 0, a long one when database, container or page is 0; the slot is not consulted.
    if (isLong ? (to.db == 0 || to.oc == 0 || to.page == 0) : to.page == 0) return true;
    return fomOidInAssocDomain(&to, cls) == fomSuccess;
}

}  // namespace

extern "C" {

// An entry stays if its object is valid, its association is still known and the object is of the
// association's target class. An association without a target class accepts objects of any class.
fomResult fomMakeDAssocValid(fomVCB *array) {
    return clearEntries(array, [](uint32_t number, const fsmOID &to) {
        if (!validTarget(to)) return false;
        const ftmAssocShape *a = ftmFindAssocShape(number);
        if (a == nullptr) return false;
        return a->target == nullptr || fomOidInAssocDomain(&to, a->target) == fomSuccess;
    });
}

// The milder test: an entry goes when its object is not valid, but an unknown association number
// or a changed class does not matter here.
fomResult fomPurgeAssoc(fomVCB *array) {
    return clearEntries(array, [](uint32_t, const fsmOID &to) { return validTarget(to); });
}

// Checks the default array first and then the reference members laid out in the shape. Just this
// object's side is cleared; the inverse ends of the cleared references are not visited.
fomResult fomValidateRefs(fomOCB *ocb, const ftmEntry *shape) {
    if (ocb == nullptr || shape == nullptr) return fomFailure;
    if (fomMakeDAssocValid(fomVcbN(ocb, 0)) != fomSuccess) return fomFailure;
    uint8_t *bytes = static_cast<uint8_t *>(ocb->handle.pObject);
    const fsmOID self = fomOCBOid(ocb);
    for (uint32_t m = 1; m < shape->nAligns; ++m) {
        const ftmAlignData &a = shape->aligns[m];
        const bool isLong = (a.type & ftmAtLongOid) != 0;
        if (!isLong && !(a.type & ftmAtShortOid)) continue;
        if (!(a.type & ftmAtVArray)) {
            uint8_t *at = bytes + a.offset;
            if (!referenceValid(at, isLong, self, a.target)) {
                // Update access is requested when a reference has to go and not earlier, so an
                // object with nothing to clear is not made updatable by this walk.
                if (fomOwnerForUpdate(ocb) != fomSuccess) return fomFailure;
                memset(at, 0, elemSize(isLong));
            }
            continue;
        }
        fomVCB *array = memberArray(bytes, a.offset);
        // An array that is absent or cannot be opened is passed over, and the remaining members
        // are still checked.
        if (!openArray(array)) continue;
        uint32_t count = 0;
        fomCalculateVarraySize(array, &count, nullptr, nullptr, nullptr, nullptr, 1);
        uint8_t *head = static_cast<uint8_t *>(ftmGetVArrayHead(array));
        if (head == nullptr) continue;
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t *at = head + size_t(i) * elemSize(isLong);
            if (referenceValid(at, isLong, self, a.target)) continue;
            if (fomOwnerForUpdate(ocb) != fomSuccess) return fomFailure;
            // The element is zeroed where it stands and the count is unchanged, so the other
            // elements keep their positions.
            memset(at, 0, elemSize(isLong));
        }
    }
    return fomSuccess;
}

}  // extern "C"
