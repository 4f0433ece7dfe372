/*
 * Association arrays of objects (see fom_assoc.h).
 */
#include "objects/fom_assoc.h"
#include "objects/fom_name.h"

#include <string.h>

#include "objects/fom_obj.h"
#include "objects/fom_session.h"
#include "objects/fom_var.h"
#include "storage/objects/fsm_obj.h"
#include "storage/containers/fsm_ocset.h"
#include "types/ftm.h"

namespace {

// The array body is two 32-bit words, the count at byte 0 and the capacity at byte 4, then the
// entries from byte 8. A capacity of 10 therefore takes 10 * 12 + 8 = 128 bytes.
constexpr uint32_t kHeader = 8;
constexpr uint32_t kEntry = 12;
constexpr uint32_t kCatalogContainer = 1;

// One slot of the array. Number 0 marks a cleared slot, so scans must test the number before
// trusting the identifier. Slots are copied whole with memcpy, which is why the size is asserted
// against kEntry.
struct Entry {
    uint32_t number;
    fsmOID oid;
};
static_assert(sizeof(Entry) == kEntry, "association entry");

// The body address is read from the handle at each call and not cached, so the accessors below
// follow the body if a resize gives the handle a new address. The array must be open first.
uint8_t *bytesOf(fomVCB *array) { return static_cast<uint8_t *>(array->handle.pObject); }
uint32_t countOf(fomVCB *array) {
    uint32_t c;
    memcpy(&c, bytesOf(array), sizeof c);
    return c;
}
void setCount(fomVCB *array, uint32_t c) { memcpy(bytesOf(array), &c, sizeof c); }
uint32_t capacityOf(fomVCB *array) {
    uint32_t c;
    memcpy(&c, bytesOf(array) + 4, sizeof c);
    return c;
}
void setCapacity(fomVCB *array, uint32_t c) { memcpy(bytesOf(array) + 4, &c, sizeof c); }
Entry entryAt(fomVCB *array, uint32_t i) {
    Entry e;
    memcpy(&e, bytesOf(array) + kHeader + size_t(i) * kEntry, sizeof e);
    return e;
}
void setEntry(fomVCB *array, uint32_t i, const Entry &e) {
    memcpy(bytesOf(array) + kHeader + size_t(i) * kEntry, &e, sizeof e);
}
bool sameOid(const fsmOID &a, const fsmOID &b) {
    return a.db == b.db && a.oc == b.oc && a.page == b.page && a.slot == b.slot;
}
// Two numbers name the same association when they agree in the bits of fomAssocMatchMask;
// differences in the other bits are ignored by searches and removals.
bool matches(uint32_t a, uint32_t b) { return (a & fomAssocMatchMask) == (b & fomAssocMatchMask); }

fsmOID targetOid(const fomHandle *target) {
    // A closed handle carries the identifier itself, while an open one is asked through its
    // control block; an open handle without a control block gives the zero identifier.
    if (target->kind == fomHandleClosed) return target->oid;
    return target->ocb != nullptr ? fomOCBOid(target->ocb) : fsmOID{};
}

/* The other object of a two-way association, open for update: opened
 * here (on a copy of the caller's handle) when closed, else upgraded. */
struct Other {
    fomHandle handle{};
    bool openedHere = false;

    fomResult open(const fomHandle *target) {
        int here = 0;
        const fomResult r = fomOpenLinkEnd(target, &handle, &here);
        openedHere = here != 0;
        return r;
    }
    // Array 0 of the other object is where the inverse entries are written and removed. Valid only
    // after open succeeded.
    fomVCB *array() const { return fomVcbN(handle.ocb, 0); }
    fomResult close() {
        // An object the caller already had open stays open. The flag is cleared before closing, so
        // a second call does nothing.
        if (!openedHere) return fomSuccess;
        openedHere = false;
        return fomCloseObj(&handle, 0, nullptr);
    }
};

/* The relation code of an inline member when its object is deleted:
 * to-many or to-one, short identifiers (kind 2) or long, and whether the
 * association has an inverse and the inverse end is to-many. */
int inlineCode(const ftmAssocShape *a) {
    const bool shortOids = a->inline_mode == 2;
    int code;
    // The base is 5 without an inverse, 3 when the inverse end is to-many and 1 otherwise; to-many
    // adds 1 and short identifiers add 6. A two-way to-many member with a to-many inverse and
    // short identifiers gives 3 + 1 + 6 = 10.
    if (!a->is_bidirectional) code = 5;
    else if (a->inverse != nullptr && a->inverse->to_many) code = 3;
    else code = 1;
    if (a->to_many) code += 1;
    if (shortOids) code += 6;
    return code;
}

bool sameContainer(const fsmOID &a, const fsmOID &b) { return a.db == b.db && a.oc == b.oc; }

}  // namespace

extern "C" {

// Gives the number under which the other end stores the same link. The low 26 bits stay, ends 1
// and 2 in bits 26-27 change places, and so do bits 28 with 29 and 30 with 31. For example
// 0x14000005 (end 1, bit 28) becomes 0x28000005 (end 2, bit 29), and a second call gives the first
// number back.
uint32_t fomInverseAssoc(uint32_t number) {
    const uint32_t end = (number >> 26) & 3;
    const uint32_t inverseEnd = end == 1 ? 2 : end == 2 ? 1 : end;
    uint32_t out = number & 0x03FFFFFFu;
    out |= inverseEnd << 26;
    out |= ((number >> 28) & 1) << 29 | ((number >> 29) & 1) << 28;
    out |= ((number >> 30) & 1) << 31 | ((number >> 31) & 1) << 30;
    return out;
}

int fomIsOneWayAssoc(uint32_t number) { return ((number >> 26) & 3) == ftmAssocEndOneWay; }

// Appends one entry to one end of a link, creating or growing the array as needed. The inverse end
// is not touched: fomAssocObj calls this once for each end. Nothing looks for an equal entry
// first, so adding the same link twice stores it twice.
fomResult fomAssoc1(uint32_t number, fomVCB *array, const fsmOID *target) {
    fomSessionData *ws = fomGetWS();
    // Number 0 is the mark of a cleared slot, so an entry stored under it would be invisible to
    // the searches.
    if (number == 0) {
        fomErr(fomMsgPartialAssocType);
        return fomFailure;
    }
    if (fomOwnerForUpdate(array->owner) != fomSuccess) return fomFailure;
    const ftmAssocShape *shape = ftmFindAssocShape(number);
    fomResult result = fomSuccess;
    if (array->handle.slot == fomVarrayAbsent) {
        // The first link creates the array, sized by the association's shape when that gives a
        // size. An initSize of 4 asks for 4 * 12 + 8 = 56 bytes.
        const uint32_t capacity = shape != nullptr && shape->initSize != 0
                                      ? shape->initSize
                                      : uint32_t(fomAssocDefaultCapacity);
        if (fomNewVar(array, capacity * kEntry + kHeader, 0) != fomSuccess) {
            fomErr(fomMsgAssocCreate);
            return fomFailure;
        }
        setCapacity(array, capacity);
        setCount(array, 1);
        setEntry(array, 0, Entry{number, *target});
    } else {
        if (fomOpenVar(array, ws) != fomSuccess) {
            fomErr(fomMsgAssocUpdate);
            return fomFailure;
        }
        const uint32_t count = countOf(array);
        uint32_t capacity = capacityOf(array);
        // The count includes cleared slots in the middle, so an array can grow while it still has
        // holes; they are not refilled here.
        if (count >= capacity) {
            uint32_t growth;
            if (shape != nullptr && shape->growthPercent != 0) {
                // Integer division can give 0 for a small array, and then one slot is added: 50
                // percent of 10 grows by 5, but 50 percent of 1 gives 0 and so grows by 1.
                growth = capacity * shape->growthPercent / 100;
                if (growth == 0) growth = 1;
            } else {
                // Without a percentage the array doubles until its capacity is above
                // fomAssocLargeCapacity, then grows by a fixed step.
                growth = capacity > fomAssocLargeCapacity ? uint32_t(fomAssocLargeGrowth)
                                                          : capacity;
            }
            const uint32_t grown = capacity + growth;
            if (fomResizeVar(array, grown * kEntry + kHeader, 0) != fomSuccess) {
                fomErr(fomMsgAssocUpdate);
                return fomFailure;
            }
            // Clears just the added slots, using the old capacity as the start: growing from 10 to
            // 15 zeroes 60 bytes from byte 128. The capacity word is raised afterwards.
            memset(bytesOf(array) + kHeader + size_t(capacity) * kEntry, 0,
                   size_t(grown - capacity) * kEntry);
            setCapacity(array, grown);
            capacity = grown;
            ws->stats[fomStatAssocsResized]++;
        }
        setEntry(array, count, Entry{number, *target});
        setCount(array, count + 1);
    }
    const fsmOID owner = fomOCBOid(array->owner);
    result = fomNoteLinkTarget(&owner, target);
    // The array's type bits summarise what its entries need. Propagation is added when this number
    // carries it and the array is not yet marked; versioning comes from the shape. An association
    // without a shape leaves the bits alone.
    if (shape != nullptr && result == fomSuccess) {
        uint8_t bits = 0;
        if (!(fsmHanType(&array->handle) & fomAssocTypeHasPropagation) &&
            (number & fomAssocPropagates))
            bits |= fomAssocTypePropagation;
        if (shape->version_mode != 0) bits |= fomAssocTypeVersioning;
        if (bits != 0) fsmMaskHanType(&array->handle, bits);
    }
    return result;
}

// Makes sure the owner is open for update before its array changes, upgrading a read open in
// place. A null owner is a failure, so callers need not test for it.
fomResult fomOwnerForUpdate(fomOCB *owner) {
    if (owner == nullptr) return fomFailure;
    if (fomOCBMode(owner) == fomOpenUpdate) return fomSuccess;
    return fomDoUpdateObj(owner);
}

fomResult fomOpenLinkEnd(const fomHandle *target, fomHandle *out, int *openedHere) {
    *out = *target;
    *openedHere = 0;
    // The caller's handle stays as it was because the open works on the copy. When openedHere
    // comes back 1 the caller must close the copy; an object already open is upgraded and remains
    // the caller's to close.
    if (out->kind == fomHandleClosed) {
        if (fomOpenObj2(out, fomOpenUpdate, nullptr) != fomSuccess) return fomFailure;
        *openedHere = 1;
        return fomSuccess;
    }
    return fomOwnerForUpdate(out->ocb);
}

fomResult fomNoteLinkTarget(const fsmOID *owner, const fsmOID *target) {
    /* Lock and delete propagation read where a container's objects point. */
    if (owner->oc == kCatalogContainer) return fomSuccess;
    fsmResult r = fsmOK;
    // The database is compared first, because container numbers mean something only within one
    // database. From database 5 container 3, a target in database 6 container 3 records another
    // database, and one in database 5 container 4 records another container. A target in the same
    // container records nothing.
    if (target->db != owner->db) r = fsmSetOcInfo(owner->db, owner->oc, fomOcInfoOtherDatabase);
    else if (target->oc != owner->oc)
        r = fsmSetOcInfo(owner->db, owner->oc, fomOcInfoOtherContainer);
    return r == fsmOK ? fomSuccess : fomFailure;
}

// The number of slots in use, cleared ones in the middle included, so it is a loop bound and not a
// count of links. A failed open also gives 0.
uint32_t fomAssocCount(fomVCB *array) {
    if (array == nullptr || array->handle.slot == fomVarrayAbsent) return 0;
    if (fomOpenVar(array, nullptr) != fomSuccess) return 0;
    return countOf(array);
}

// The array must already be open, as fomAssocCount leaves it, and i must be below that count. A
// cleared slot comes back with number 0.
void fomAssocEntryAt(fomVCB *array, uint32_t i, uint32_t *number, fsmOID *target) {
    const Entry e = entryAt(array, i);
    if (number != nullptr) *number = e.number;
    if (target != nullptr) *target = e.oid;
}

// Clears a slot in place so that the other entries keep their indexes; the inverse end is not
// touched. The count drops by one when the slot is the last: with 3 entries, clearing slot 1
// leaves the count at 3, and clearing slot 2 makes it 2.
void fomAssocClearEntry(fomVCB *array, uint32_t i) {
    Entry e = entryAt(array, i);
    e.number = 0;
    e.oid = fsmOID{};
    setEntry(array, i, e);
    const uint32_t count = countOf(array);
    if (i + 1 == count) setCount(array, count - 1);
    // Replaces the tidy field alone and keeps the other type bits, such as propagation and
    // versioning.
    const uint8_t type = fsmHanType(&array->handle);
    fsmSetHanType(&array->handle,
                  static_cast<uint8_t>((type & ~fomTidyMask) | (fomTidyAssoc << fomTidyShift)));
}

fomResult fomAssocObj(uint32_t number, fomVCB *array, const fomHandle *target) {
    fomSessionData *ws = fomGetWS();
    if (fomOwnerForUpdate(array->owner) != fomSuccess) return fomFailure;
    const fsmOID to = targetOid(target);
    const bool oneWay = fomIsOneWayAssoc(number);
    Other other;
    // The other end is opened before either array changes, so a target that can't be opened for
    // update leaves this end unaltered.
    if (!oneWay && other.open(target) != fomSuccess) return fomFailure;
    fomResult r = fomAssoc1(number, array, &to);
    if (r == fomSuccess && !oneWay) {
        const fsmOID from = fomOCBOid(array->owner);
        fomVCB *inverse = other.array();
        if (inverse == nullptr || fomAssoc1(fomInverseAssoc(number), inverse, &from) != fomSuccess)
            r = fomFailure;
    }
    if (r == fomSuccess) ws->stats[fomStatNewAssocs]++;
    // Runs after a failed add too, so an object opened here does not stay open. A failed close
    // turns the whole call into a failure.
    if (other.close() != fomSuccess) {
        fomErr(fomMsgAssocCloseTarget);
        r = fomFailure;
    }
    return r;
}

// The answer is in exists; the result tells only whether the array could be read. An absent array
// is a success with 0.
fomResult fomAssocObjExists(uint32_t number, fomVCB *array, const fomHandle *target,
                            uint32_t *exists) {
    *exists = 0;
    if (array == nullptr || array->handle.slot == fomVarrayAbsent) return fomSuccess;
    if (fomOpenVar(array, nullptr) != fomSuccess) return fomFailure;
    const fsmOID to = targetOid(target);
    const uint32_t count = countOf(array);
    for (uint32_t i = 0; i < count; ++i) {
        const Entry e = entryAt(array, i);
        if (e.number != 0 && matches(e.number, number) && sameOid(e.oid, to)) {
            *exists = 1;
            break;
        }
    }
    return fomSuccess;
}

// Removes up to maximum matching entries from this end alone. A maximum of 0 sets no limit, since
// the running number of removals starts at 1. Finding no match is still a success.
fomResult fomDAssoc(uint32_t number, fomVCB *array, const fsmOID *target, uint32_t maximum) {
    if (fomOwnerForUpdate(array->owner) != fomSuccess) return fomFailure;
    if (array->handle.slot == fomVarrayAbsent) return fomSuccess;
    if (fomOpenVar(array, nullptr) != fomSuccess) return fomFailure;
    uint32_t count = countOf(array);
    uint32_t removed = 0;
    for (uint32_t i = 0; i < count; ++i) {
        Entry e = entryAt(array, i);
        if (e.number == 0 || !matches(e.number, number) || !sameOid(e.oid, *target)) continue;
        e.number = 0;
        e.oid.db = 0;
        setEntry(array, i, e);
        // Lowering the count at the last slot also ends the loop. Removing A from A, B, A clears
        // slot 0 with the count still 3, then slot 2 with the count going to 2.
        if (i + 1 == count) setCount(array, --count);
        if (++removed == maximum) break;
    }
    if (removed != 0) {
        const uint8_t type = fsmHanType(&array->handle);
        fsmSetHanType(&array->handle,
                      static_cast<uint8_t>((type & ~fomTidyMask) | (fomTidyAssoc << fomTidyShift)));
    }
    return fomSuccess;
}

fomResult fomDAssoc1(uint32_t number, fomVCB *array, const fsmOID *target) {
    return fomDAssoc(number, array, target, 1);
}

// Removes the link at both ends with the same maximum; a one-way association has no second end to
// open. The statistic goes up once for each end, so a two-way removal counts 2, while fomAssocObj
// counts a new link once.
fomResult fomDAssocObjAll(uint32_t number, fomVCB *array, const fomHandle *target,
                          uint32_t maximum) {
    fomSessionData *ws = fomGetWS();
    if (array == nullptr || array->handle.slot == fomVarrayAbsent) return fomSuccess;
    if (fomOwnerForUpdate(array->owner) != fomSuccess) return fomFailure;
    const fsmOID to = targetOid(target);
    const bool oneWay = fomIsOneWayAssoc(number);
    Other other;
    if (!oneWay && other.open(target) != fomSuccess) return fomFailure;
    auto fail = [&]() {
        fomErr(fomMsgDisassociate);
        other.close();
        return fomFailure;
    };
    if (fomDAssoc(number, array, &to, maximum) != fomSuccess) return fail();
    ws->stats[fomStatDisassocs]++;
    if (!oneWay) {
        const fsmOID from = fomOCBOid(array->owner);
        fomVCB *inverse = other.array();
        if (inverse == nullptr ||
            fomDAssoc(fomInverseAssoc(number), inverse, &from, maximum) != fomSuccess)
            return fail();
        ws->stats[fomStatDisassocs]++;
    }
    return other.close() == fomSuccess ? fomSuccess : fomFailure;
}

fomResult fomDAssocObj(uint32_t number, fomVCB *array, const fomHandle *target) {
    return fomDAssocObjAll(number, array, target, 1);
}

// Mode 2 only asks, answering 1 at the first match and changing nothing. Mode 1 removes the first
// match, and other modes remove every match.
fomResult fomDAOne(fomVCB *array, uint32_t number, int mode) {
    if (array == nullptr || array->handle.slot == fomVarrayAbsent) return fomSuccess;
    if (fomOpenVar(array, nullptr) != fomSuccess) return fomFailure;
    // The count is read again at each turn because fomDAssocObj may lower it. The stored number is
    // passed on, not the caller's, so the inverse is derived from the bits the link was made with.
    for (uint32_t i = 0; i < countOf(array); ++i) {
        const Entry e = entryAt(array, i);
        if (e.number == 0 || !matches(e.number, number)) continue;
        if (mode == 2) return 1;
        fomHandle other{};
        other.kind = fomHandleClosed;
        other.oid = e.oid;
        if (fomDAssocObj(e.number, array, &other) != fomSuccess) return fomFailure;
        if (mode == 1) break;
    }
    return fomSuccess;
}

// Removes all links of one association, as fomDAOne does with a mode other than 1 and 2, but also
// signals an error when the open or a removal fails.
fomResult fomDAAllT(fomVCB *array, uint32_t number) {
    if (array == nullptr || array->handle.slot == fomVarrayAbsent) return fomSuccess;
    if (fomOpenVar(array, nullptr) != fomSuccess) {
        fomErr(fomMsgAssocUpdate);
        return fomFailure;
    }
    for (uint32_t i = 0; i < countOf(array); ++i) {
        const Entry e = entryAt(array, i);
        if (e.number == 0 || !matches(e.number, number)) continue;
        fomHandle other{};
        other.kind = fomHandleClosed;
        other.oid = e.oid;
        if (fomDAssocObj(e.number, array, &other) != fomSuccess) {
            fomErr(fomMsgDisassociate);
            return fomFailure;
        }
    }
    return fomSuccess;
}

fomResult fomDAAll(fomVCB *array, int mode) {
    fomOCB *owner = array->owner;
    const fsmOID self = fomOCBOid(owner);
    // An open handle for the owner, with its kind left at 0 and not fomHandleClosed, to hand to
    // the name calls as the scope.
    fomHandle selfHandle{};
    selfHandle.data = owner->handle.pObject;
    selfHandle.ocb = owner;
    if (array->handle.slot != fomVarrayAbsent) {
        if (fomOpenVar(array, nullptr) != fomSuccess) return fomFailure;
        /* Removals change the count (only the last entry lowers it) but
         * never move entries: every entry is seen once. */
        for (uint32_t i = 0; i < countOf(array); ++i) {
            const Entry e = entryAt(array, i);
            if (e.number == 0) continue;
            // Links that stay within the boundary being left are kept. For an object in database 5
            // container 3, a link to database 5 container 4 survives leaving the container's
            // database mode but is dropped when leaving the container.
            if (mode == fomDAAllLeavingDatabase && e.oid.db == self.db) continue;
            if (mode == fomDAAllLeavingContainer && sameContainer(e.oid, self)) continue;
            fomHandle other{};
            other.kind = fomHandleClosed;
            other.oid = e.oid;
            if (matches(e.number, fomAssocScopeOfNamed)) {
                if (mode <= 0) continue;
                // Here this object is the scope and the target is the named one. The name is
                // deleted first; if that fails, the entry is not removed by this step.
                if (fomDeleteNameByOID(&selfHandle, &e.oid) != fomSuccess ||
                    fomDAssocObj(e.number, array, &other) != fomSuccess)
                    return fomFailure;
            } else if (matches(e.number, fomAssocNamedInScope)) {
                if (mode <= 0) continue;
                if (e.oid.page == 0) {
                    /* A container-wide scope: the name goes only while the
                     * container is there; the scope has no entry to drop. */
                    const int exists = fomOCExists(e.oid.db, e.oid.oc);
                    // The existence test has three outcomes: a failure stops the work, an existing
                    // container has the name deleted, and a missing one skips that step. The entry
                    // is dropped in both of the last two cases.
                    if (exists == fomFailure) return fomFailure;
                    if (exists == fomSuccess && fomDeleteNameByOID(&other, &self) != fomSuccess)
                        return fomFailure;
                    if (fomDAssoc1(e.number, array, &e.oid) != fomSuccess) return fomFailure;
                } else if (fomDeleteNameByOID(&other, &self) != fomSuccess ||
                           fomDAssocObj(e.number, array, &other) != fomSuccess) {
                    return fomFailure;
                }
            } else {
                if (mode == fomDAAllNamesOnly) continue;
                if (fomDAssocObj(e.number, array, &other) != fomSuccess) return fomFailure;
            }
        }
    }
    if (mode == fomDAAllNamesOnly) return fomSuccess;
    const ftmEntry *shape = fomOCBShape(owner);
    if (shape == nullptr) {
        fomErr(fomMsgAssocCreate);
        return fomFailure;
    }
    uint8_t *bytes = static_cast<uint8_t *>(owner->handle.pObject);
    // Inline associations live in the object's own bytes, not in the association array, so they
    // are found through the type's shape and the member offsets it gives.
    for (uint32_t k = 0; k < shape->shape.num_inlines; ++k) {
        const ftmInlinePair &pair = shape->shape.inline_assocs[k];
        const ftmAssocShape *a = pair.assoc;
        // Members with short identifiers are passed over in both leaving modes and handled in the
        // remaining modes that reach this loop.
        if (a->inline_mode == 2 &&
            (mode == fomDAAllLeavingContainer || mode == fomDAAllLeavingDatabase))
            continue;
        const int code = inlineCode(a);
        int r;
        // A to-many member holds a pointer to its array's control block, which is copied out with
        // memcpy; a to-one member is passed by its address inside the object. Both calls answer 0
        // for failure.
        if (a->to_many) {
            fomVCB *member;
            memcpy(&member, bytes + pair.offset, sizeof member);
            r = fomIDAssocAll_option(a->number, member, code, mode);
        } else {
            r = fomEDAssocAll_option(a->number, bytes, bytes + pair.offset, code, mode);
        }
        if (r == 0) return fomFailure;
    }
    return fomSuccess;
}

}  // extern "C"
