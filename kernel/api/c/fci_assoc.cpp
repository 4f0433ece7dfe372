// The C interface's association probe and association iterator: the to-one
// end test that never reports, and walks over an object's association ends.
#include "api/c/fci_assoc.h"

#include <string.h>

#include "api/fpi_err.h"
#include "objects/fom_assoc.h"
#include "objects/fom_inline.h"
#include "objects/fom_iter.h"
#include "objects/fom_obj.h"
#include "objects/fom_ocb.h"
#include "types/ftm.h"

namespace {

// Values of a shape's inline_mode. Zero, tested throughout, means that the end is kept in the
// object's default association array.
enum : uint8_t { kShortReferences = 2, kLongReferences = 3 };

/* Bit 29 of a word: the other end holds at most one link. */
const uint32_t kOtherEndToOne = 1u << 29;

// Passed with the line number to fciAssertPointer, as the name of this unit.
const char kUnit[] = "fciAssoc";

// Two shapes match when their numbers agree in every bit of fomAssocMatchMask; differences outside
// the mask do not count. a may be null, which matches only a null b, but a non-null a needs a
// non-null b.
bool sameAssociation(const ftmAssocShape *a, const ftmAssocShape *b) {
    return a == b || (a != nullptr && ((a->number ^ b->number) & fomAssocMatchMask) == 0);
}

/* The local offset of the object's field that holds the inline end: the
 * member of the object's own class, else the field record the schema
 * gave the association. */
bool inlineOffset(const fomOCB *ocb, const ftmAssocShape *shape, uint32_t *offset) {
    // The object's own class comes first, as the same association may lie at another offset there
    // than in the schema's field record. With neither, the function returns false and leaves
    // *offset unset.
    if (const ftmEntry *cls = fomOCBShape(ocb)) {
        for (uint32_t k = 0; k < cls->shape.num_inlines; ++k) {
            if (sameAssociation(cls->shape.inline_assocs[k].assoc, shape)) {
                *offset = cls->shape.inline_assocs[k].offset;
                return true;
            }
        }
    }
    if (shape->inlineField == nullptr) return false;
    *offset = shape->inlineField->offset;
    return true;
}

// An inline reference counts as empty when all its bytes are zero, so this serves as the test for
// a link in both widths.
bool nonZero(const uint8_t *at, size_t size) {
    for (size_t k = 0; k < size; ++k)
        if (at[k] != 0) return true;
    return false;
}

}  // namespace

// Answers 0 both for no link and for anything that stops the test, such as a source that is not
// open or an unknown association. A caller who needs to tell these apart must open the source
// first, as inverseFree does. shape may be null and is then looked up from word.
extern "C" int fciIsToOneAssocExist(const fomHandle *source, uint32_t word, ftmAssocShape *shape) {
    fpiNullHandlerScope quiet;
    if (source == nullptr || source->kind != 0 || source->ocb == nullptr || source->data == nullptr)
        return 0;
    if (shape == nullptr) shape = ftmFindAssocShape(word);
    if (shape == nullptr) return 0;
    if (shape->inline_mode != 0) {
        uint32_t offset = 0;
        if (!inlineOffset(source->ocb, shape, &offset)) return 0;
        // The width must follow the mode: a short field read at the long width would take in bytes
        // of the next member and could report a link that is not there.
        const size_t width = shape->inline_mode == kShortReferences ? size_t(fomInlineShortSize)
                                                                    : size_t(fomInlineLongSize);
        return nonZero(static_cast<const uint8_t *>(source->data) + offset, width) ? 1 : 0;
    }
    return fomDAOne(fomVcbN(source->ocb, 0), word, fomDAOneTest) == 1 ? 1 : 0;
}

// Delivers the first target of an end in *out, opened when mode is not 0. The result is 1 for an
// empty end too, with *out the null handle, so callers must look at the handle as well. Three
// storage forms are read in turn: inline array, inline field and default array.
extern "C" int fciGetAssoc(fomHandle *source, uint32_t word, fomHandle *out, fvMode mode) {
    fciSetContext("fciGetAssoc()");
    if (source == nullptr) return fciAssertPointer("source != 0", __LINE__, kUnit);
    if (out == nullptr) return fciAssertPointer("pResult != 0", __LINE__, kUnit);
    if (!fciIsValidObjHandle(source)) return fciRefuse(fpieHandleNotValid, source);
    const ftmAssocShape *shape = ftmFindAssocShape(word);
    if (shape == nullptr) return fciRefuse(fpieAssocShape, source, "get");
    // Remembered because opening changes the handle's kind; only a source opened here is closed at
    // the end.
    const bool openedHere = source->kind == fomHandleClosed;
    if (openedHere && fomOpenObj2(source, fomOpenRead, fciOM()) != fomSuccess)
        return fciRefuse(fpieGetAssoc, source);
    *out = fcivNullHandle;
    int result = 1;
    if (shape->inline_mode != 0 && shape->to_many != 0) {
        // An inline to-many member holds its array's control block: its
        // first target is delivered, as for the default array.
        uint32_t offset = 0;
        fomVCB *array = nullptr;
        if (inlineOffset(source->ocb, shape, &offset))
            memcpy(&array, static_cast<const uint8_t *>(source->data) + offset, sizeof array);
        if (array != nullptr) {
            fomItHandle walk{};
            const uint32_t longLinks = shape->inline_mode == kShortReferences ? 0 : 1;
            // Two separate outcomes: a failed start makes the result 0, while a walk without a
            // first target only resets *out and leaves the result 1.
            if (fomIIterVia(array, longLinks, 0, 1, &walk, out) == fomFailure) result = 0;
            if (walk.status != fomSuccess) *out = fcivNullHandle;
            fomCloseIterator(&walk);
        }
    } else if (shape->inline_mode != 0) {
        uint32_t offset = 0;
        if (inlineOffset(source->ocb, shape, &offset)) {
            const uint8_t *at = static_cast<const uint8_t *>(source->data) + offset;
            fsmOID target{};
            if (shape->inline_mode == kShortReferences) {
                // A short reference stores just page and slot, so database and container come from
                // the owner. With an owner in database 5, container 3, and a field holding page 7,
                // slot 2, the target is 5, 3, 7, 2.
                const fsmOID owner = fomOCBOid(source->ocb);
                target.db = owner.db;
                target.oc = owner.oc;
                memcpy(&target.page, at, 2);
                memcpy(&target.slot, at + 2, 2);
                // An empty short field must give an identifier that is zero throughout. The
                // owner's database and container filled in above would otherwise pass the test
                // below as a link.
                if (target.page == 0 && target.slot == 0) target = fsmOID{};
            } else {
                memcpy(&target, at, sizeof target);
            }
            if (nonZero(reinterpret_cast<const uint8_t *>(&target), sizeof target)) {
                // The handle is only given the identifier; the object itself is opened further
                // down, if mode asks for it.
                out->kind = fomHandleClosed;
                out->oid = target;
            }
        }
    } else {
        // The walk is started with open mode 0 and closed at once: it serves only to find the
        // first target, which the common code below opens.
        fomItHandle walk{};
        if (fomIterVia(fomVcbN(source->ocb, 0), word, 0, 1, &walk, out, fciOM()) == fomFailure)
            result = 0;
        if (walk.status != fomSuccess) *out = fcivNullHandle;
        fomCloseIterator(&walk);
    }
    // An empty end is passed over here, so a mode on an unlinked object is no failure. When the
    // target does not open, *out is reset, and the caller never sees a handle together with result
    // 0 from this step.
    if (result == 1 && mode != 0 && !fciIsNullHandle(out) &&
        fomOpenObj1(out, static_cast<uint8_t>(mode), 0, fciOM()) != fomSuccess) {
        *out = fcivNullHandle;
        result = 0;
    }
    if (openedHere) fomCloseObj(source, 0, fciOM());
    fciSetContext(nullptr);
    return result;
}

/* ---- The association iterator ------------------------------------------------------------- */

namespace {

// Puts the iterator in its finished form: with status fomEnd, fciAssocItrNext2 returns 0 at once,
// however often it is called.
void endRecord(fciIterator *iterator) {
    iterator->state = fomItHandle();
    iterator->state.status = fomEnd;
    iterator->handle = fcivNullHandle;
}

/* Starts the object manager's walk over the source's end: its inline
 * to-many member (the iterator becomes kind 12) or its default
 * association array. */
fomResult startWalk(fomHandle *source, uint32_t word, const ftmAssocShape *shape, fvMode mode,
                    fciIterator *iterator) {
    const uint8_t openMode = static_cast<uint8_t>(mode);
    if (shape->inline_mode == 0)
        return fomIterVia(fomVcbN(source->ocb, 0), word, openMode, 1, &iterator->state,
                          &iterator->handle, fciOM());
    // The kind is changed because fciAssocItrNext2 picks its step function by it: an inline array
    // must be stepped with fomINextVia, the default array with fomNextVia.
    iterator->kind = fciItrInlineAssoc;
    uint32_t offset = 0;
    if (!inlineOffset(source->ocb, shape, &offset)) return fomFailure;
    fomVCB *array = nullptr;
    // The member holds a pointer to the array's control block. It is copied out bytewise, as the
    // offset into the object's data is not known to be aligned for a pointer.
    memcpy(&array, static_cast<const uint8_t *>(source->data) + offset, sizeof array);
    const uint32_t longLinks = shape->inline_mode == kShortReferences ? 0 : 1;
    return fomIIterVia(array, longLinks, openMode, 1, &iterator->state, &iterator->handle);
}

}  // namespace

extern "C" {

// Checks the arguments and sets the kind for a default array, which startWalk changes for an
// inline one. The start itself already fetches the first target; fciAssocItrNext then hands it
// out.
int fciAssocItrInit(fomHandle *source, uint32_t word, fvMode mode, fciIterator *iterator) {
    fciSetContext("fciAssocItrInit()");
    if (iterator == nullptr) return fciAssertPointer("pIterator != 0", __LINE__, kUnit);
    if (source == nullptr) return fciAssertPointer("source != 0", __LINE__, kUnit);
    if (!fciIsValidObjHandle(source)) return fciRefuse(fpieHandleNotValid, source);
    iterator->kind = fciItrAssoc;
    iterator->firstDelivered = 0;
    return fciAssocItrInit2(source, word, mode, iterator, &fpieAssocItrInit);
}

// Expects checked, non-null arguments and an iterator whose kind is already fciItrAssoc, since
// only the inline case sets the kind further on. record is the error reported when the walk cannot
// be started.
int fciAssocItrInit2(fomHandle *source, uint32_t word, fvMode mode, fciIterator *iterator,
                     const fvError *record) {
    // Done before the first possible refusal, so that an iterator whose start failed steps to its
    // end instead of using old state.
    endRecord(iterator);
    iterator->firstDelivered = 0;
    const ftmAssocShape *shape = ftmFindAssocShape(word);
    if (shape == nullptr) return fciRefuse(fpieAssocShape, source, "initialize the iterator for");
    const bool openedHere = source->kind == fomHandleClosed;
    if (openedHere && fomOpenObj2(source, fomOpenRead, fciOM()) != fomSuccess)
        return fciRefuse(fpieGetAssoc, source);
    const fomResult started = startWalk(source, word, shape, mode, iterator);
    // With a first target in hand the call returns before the close below, so a source opened here
    // stays open while the walk goes over its array.
    if (started == fomSuccess && iterator->state.status == fomSuccess) return 1;
    /* Nothing is held beyond the start: the source goes back as it came. */
    if (openedHere) fomCloseObj(source, 0, fciOM());
    // An end without links is a successful start: the result is 1 with a null handle, and only
    // fomFailure goes on to the refusal.
    if (started != fomFailure) {
        iterator->handle = fcivNullHandle;
        return 1;
    }
    endRecord(iterator);
    return fciRefuse(*record, source);
}

int fciAssocItrNext2(fciIterator *iterator) {
    if (iterator->state.status != fomSuccess) return 0;
    // The start has already put the first target in the handle. The first call only marks it as
    // delivered; stepping here would lose it. With targets A and B, the start fetches A, the first
    // call keeps A, the second steps to B and the third ends.
    if (!iterator->firstDelivered) {
        iterator->firstDelivered = 1;
        return 1;
    }
    const fomResult stepped = iterator->kind == fciItrInlineAssoc
                                  ? fomINextVia(&iterator->state, &iterator->handle)
                                  : fomNextVia(&iterator->state, &iterator->handle);
    if (stepped == fomSuccess && iterator->state.status == fomSuccess) return 1;
    // The end of the walk and a failed step are treated alike: the record is finished and the
    // caller gets 0.
    endRecord(iterator);
    return 0;
}

// The checked entry to fciAssocItrNext2: it refuses iterators of other kinds, whose state the
// association step functions must not be given.
int fciAssocItrNext(fciIterator *iterator) {
    fciSetContext("fciAssocItrNext()");
    int result;
    if (iterator == nullptr) result = fciAssertPointer("pIterator != 0", __LINE__, kUnit);
    else if (iterator->kind == fciItrAssoc || iterator->kind == fciItrInlineAssoc)
        result = fciAssocItrNext2(iterator);
    else {
        /* The handler's answer does not make a step of another walk. */
        fciRefuse(fpieAssocItrMode, nullptr);
        result = 0;
    }
    fciSetContext(nullptr);
    return result;
}

}  // extern "C"

/* ---- Changing and reading the links of an end ------------------------------------------- */

namespace {

// The verbs that complete the fpieAssocShape message, naming what was being done when the
// association's shape was not found.
const char *const kAdd = "add";
const char *const kSet = "set";
const char *const kSubtract = "subtract";
const char *const kDelete = "delete";

bool isOneWay(uint32_t word) { return fomIsOneWayAssoc(word) != 0; }

/* The identifier a target handle names: its own (kind 1) or its open
 * object's. */
fsmOID targetOid(const fomHandle *target) {
    return target->kind == fomHandleClosed ? target->oid : fomOCBOid(target->ocb);
}

/* An object handle as a function uses it: a kind-1 handle is opened here
 * (in the caller's record, which gets its identifier back when closed),
 * an open one is used as it is. Closed again on every path. */
class Opened {
public:
    // Only notes the handle; nothing is opened until open() is called. The handle must outlive
    // this object, whose destructor may close it.
    explicit Opened(fomHandle *h) : h_(h) {}
    ~Opened() { close(); }
    Opened(const Opened &) = delete;
    Opened &operator=(const Opened &) = delete;

    // A handle that is already open is accepted whatever mode it was opened in, and openedHere_
    // stays false, so the caller's own open is left alone.
    bool open(uint8_t mode) {
        if (h_->kind != fomHandleClosed) return true;
        if (fomOpenObj2(h_, mode, fciOM()) != fomSuccess) return false;
        openedHere_ = true;
        return true;
    }
    void close() {
        if (!openedHere_) return;
        // Cleared before the close, so that the destructor does nothing after an explicit close().
        openedHere_ = false;
        fomCloseObj(h_, 0, fciOM());
    }
    fomHandle *get() const { return h_; }

private:
    fomHandle *h_;
    bool openedHere_ = false;
};

/* Where an open object keeps an end: its inline field (to-one) or the
 * control block of its inline array (to-many), or its default array. */
struct End {
    // Filled by locate and valid only while the source is open, since data, field and array point
    // into the open object or its arrays.
    const ftmAssocShape *shape = nullptr;
    bool isInline = false;
    bool toMany = false;
    // Width of an inline link, 1 for long; stays 0 for the default array, as does code.
    int isLong = 0;
    // The relation code from fciGetInlineRelation, which the two-way inline functions take.
    int code = 0;
    void *data = nullptr;    /* the object's bytes */
    void *field = nullptr;   /* inline: the member */
    fomVCB *array = nullptr; /* inline to-many: its varray; else the default array */
};

// The source must be open, because its ocb and data are read here. Returns false only for an
// inline end whose field has no offset in this object.
bool locate(const fomHandle *source, const ftmAssocShape *shape, End *end) {
    end->shape = shape;
    end->data = source->data;
    end->isInline = shape->inline_mode != 0;
    end->toMany = shape->to_many != 0;
    if (!end->isInline) {
        end->array = fomVcbN(source->ocb, 0);
        return true;
    }
    unsigned char isLong = 0;
    end->code = fciGetInlineRelation(const_cast<ftmAssocShape *>(shape), &isLong);
    end->isLong = isLong;
    uint32_t offset = 0;
    if (!inlineOffset(source->ocb, shape, &offset)) return false;
    end->field = static_cast<uint8_t *>(source->data) + offset;
    // This is a copy of the member's value. An operation that replaces the array's block makes it
    // stale, and locate must then be called again, as fciSetUssoc does.
    if (end->toMany) memcpy(&end->array, end->field, sizeof end->array);
    return true;
}

/* 1 when the end of the open source holds a link (to target, when given). */
bool endHolds(const fomHandle *source, uint32_t word, const End &end, const fomHandle *target) {
    // Each storage form has its own test, and each has two variants: any link at all when target
    // is null, or a link to that one object. The source must be open and end filled by locate.
    if (!end.isInline) {
        if (target == nullptr) return fomDAOne(end.array, word, fomDAOneTest) == 1;
        uint32_t found = 0;
        return fomAssocObjExists(word, end.array, target, &found) == fomSuccess && found != 0;
    }
    if (end.toMany) {
        // A null control block means that the inline array has no links yet.
        if (end.array == nullptr) return false;
        return target == nullptr ? fomIAssocPresent(end.array, end.isLong) == 1
                                 : fomIAssocExists(end.array, target, end.isLong) == 1;
    }
    const uint8_t *at = static_cast<const uint8_t *>(end.field);
    if (target == nullptr)
        return nonZero(at, end.isLong ? size_t(fomInlineLongSize) : size_t(fomInlineShortSize));
    const fsmOID want = targetOid(target);
    if (end.isLong) {
        // A long field holds the full identifier, so the four parts are compared directly.
        fsmOID stored{};
        memcpy(&stored, at, sizeof stored);
        return stored.db == want.db && stored.oc == want.oc && stored.page == want.page &&
               stored.slot == want.slot;
    }
    // A short field can only name an object in the owner's container, so the target's database and
    // container are compared with the owner's. For an owner in 5, 3 holding page 7, slot 2, a
    // target 5, 4, 7, 2 does not match although page and slot agree.
    const fsmOID owner = fomOCBOid(source->ocb);
    uint16_t page = 0, slot = 0;
    memcpy(&page, at, 2);
    memcpy(&slot, at + 2, 2);
    return owner.db == want.db && owner.oc == want.oc && page == want.page && slot == want.slot;
}

/* A short inline to-one link holds only page and slot: its target must lie
 * in the owner's container. */
bool shortLinkFits(const fomHandle *source, const End &end, const fomHandle *target) {
    // Default arrays, inline arrays and long fields are not limited here. For a short to-one
    // field, an owner in database 5, container 3 can link to a target in 5, 3 but not to one in 5,
    // 4, whose container number would be lost.
    if (!end.isInline || end.toMany || end.isLong) return true;
    const fsmOID mine = fomOCBOid(source->ocb);
    const fsmOID theirs = targetOid(target);
    return mine.db == theirs.db && mine.oc == theirs.oc;
}

/* The checks every changing function makes first: the source valid, a
 * null target ends the call with 1, a target otherwise valid. True to go
 * on; *result holds the answer when not. */
bool goesOn(fomHandle *source, fomHandle *target, int *result) {
    if (source == nullptr) {
        *result = fciAssertPointer("source != 0", __LINE__, kUnit);
        return false;
    }
    if (target == nullptr) {
        *result = fciAssertPointer("target != 0", __LINE__, kUnit);
        return false;
    }
    // The source is checked before a null target is let through, so an invalid source is refused
    // even when there is nothing to link.
    if (!fciIsValidObjHandle(source)) {
        *result = fciRefuse(fpieHandleNotValid, source);
        return false;
    }
    if (fciIsNullHandle(target)) {
        *result = 1;
        return false;
    }
    if (!fciIsValidObjHandle(target)) {
        *result = fciRefuse(fpieHandleNotValid, target);
        return false;
    }
    return true;
}

/* The other end of a link whose inverse is to-one must be free: a kind-1
 * target is opened for update for the test (a copy of the caller's
 * handle, closed again). True when it is free; else the refusal (102 when
 * it cannot be opened, 101 with the target when it is linked). */
bool inverseFree(fomHandle *target, uint32_t word, int *result) {
    fomHandle copy = *target;
    Opened other(&copy);
    // The open is needed for a true answer: fciIsToOneAssocExist returns 0 for a handle that is
    // not open, which would read as free.
    if (!other.open(fomOpenUpdate)) {
        *result = fciRefuse(fpieAddAssocUpdate, target);
        return false;
    }
    // The test goes from the target's side, hence the inverse word; with a null shape the shape is
    // looked up from that word.
    if (fciIsToOneAssocExist(&copy, fomInverseAssoc(word), nullptr) == 0) return true;
    other.close();
    *result = fciRefuse(fpieAssocOne, target);
    return false;
}

// Only fomSuccess becomes 1; every other result, fomEnd included, becomes 0.
int outcome(fomResult r) { return r == fomSuccess ? 1 : 0; }

/* Adds (set false) or sets (true) a bidirectional link. */
int linkBoth(fomHandle *source, uint32_t word, fomHandle *target, bool set) {
    // All the checks come before the first change, so a refusal leaves both ends as they were:
    // first room at this end, then the reach of a short link, then room at the other end. The link
    // is then made by the function for the end's storage form.
    const ftmAssocShape *shape = ftmFindAssocShape(word);
    if (shape == nullptr) return fciRefuse(fpieAssocShape, source, set ? kSet : kAdd);
    Opened self(source);
    if (!self.open(fomOpenUpdate)) return fciRefuse(fpieAddAssocUpdate, source);
    End end;
    if (!locate(source, shape, &end)) return 0;
    // Set refuses an end that is linked already; so does add on an inline
    // to-one field, which has room for one link only (writing over it
    // would leave the old target's inverse pointing here).
    if (set || (end.isInline && !end.toMany)) {
        // The inner block limits the quiet handler to the test. The refusal after it must reach
        // the caller's handler, so it stays outside.
        bool linked;
        {
            fpiNullHandlerScope quiet;
            linked = endHolds(source, word, end, nullptr);
        }
        if (linked) {
            const fomHandle said = *source;
            self.close();
            return fciRefuse(fpieAssocOne, &said);
        }
    }
    if (!shortLinkFits(source, end, target)) {
        // The source is closed before the refusal, so the handler sees the handle in the state in
        // which the caller passed it.
        self.close();
        return fciRefuse(fpieShortAssocOutsideContainer, source);
    }
    int refused = 0;
    // The target is opened for this test only when the word says that the other end is to-one; a
    // to-many inverse always has room.
    if ((word & kOtherEndToOne) != 0 && !inverseFree(target, word, &refused)) return refused;
    if (!end.isInline) return outcome(fomAssocObj(word, end.array, target));
    if (end.toMany) return outcome(fomIAssocObj(word, end.array, target, end.code));
    return outcome(fomEAssocObj(word, end.data, end.field, target, end.code));
}

}  // namespace

extern "C" {

// Computes the relation code from three facts. The base is 5 for a one-way association, 3 when the
// other end is to-many and 1 when it is to-one; 1 is added when this end is to-many and 6 when its
// links are short. The codes thus run from 1 to 12.
int fciGetInlineRelation(ftmAssocShape *shape, unsigned char *isLong) {
    const bool longLinks = shape->inline_mode == kLongReferences;
    if (isLong != nullptr) *isLong = longLinks ? 1 : 0;
    const bool toMany = shape->to_many != 0;
    int code;
    if (isOneWay(shape->number)) {
        code = 5;
    } else {
        // The shape's own inverse pointer is preferred; the lookup by number serves shapes where
        // it is not set.
        const ftmAssocShape *inverse = shape->inverse != nullptr
                                           ? shape->inverse
                                           : ftmFindInverseAssoc(shape->number);
        // Without the other end's shape its cardinality is in the word.
        const bool otherToMany = inverse != nullptr ? inverse->to_many != 0
                                                    : (shape->number & kOtherEndToOne) == 0;
        code = otherToMany ? 3 : 1;
    }
    // A long to-one end with a to-one inverse gives 1 + 0 + 0 = 1; a short to-many end with a
    // to-many inverse gives 3 + 1 + 6 = 10; a short one-way to-many end gives 5 + 1 + 6 = 12.
    return code + (toMany ? 1 : 0) + (longLinks ? 0 : 6);
}

// Checks both handles, then splits by direction: a one-way association stores only the target's
// identifier, a two-way one goes through linkBoth, which also minds the other end. A null target
// handle leaves the result 1 and changes nothing.
int fciAddAssoc(fomHandle *source, uint32_t word, fomHandle *target) {
    fciSetContext("fciAddAssoc()");
    int result = 0;
    if (goesOn(source, target, &result))
        result = isOneWay(word) ? fciAddUssoc(source, word, target)
                                : linkBoth(source, word, target, false);
    fciSetContext(nullptr);
    return result;
}

// The two directions differ when the end is already linked: a one-way end has its old links
// removed and replaced, while a two-way end is refused by linkBoth and keeps its link.
int fciSetAssoc(fomHandle *source, uint32_t word, fomHandle *target) {
    fciSetContext("fciSetAssoc()");
    int result = 0;
    if (goesOn(source, target, &result))
        result = isOneWay(word) ? fciSetUssoc(source, word, target)
                                : linkBoth(source, word, target, true);
    fciSetContext(nullptr);
    return result;
}

// count is handed on to the array functions; an inline to-one field holds one link at most, so it
// is not used there.
int fciSubAssocAll(fomHandle *source, uint32_t word, fomHandle *target, unsigned count) {
    fciSetContext("fciSubAssoc()");
    int result = 0;
    if (goesOn(source, target, &result)) {
        if (isOneWay(word)) {
            result = fciSubUssocAll(source, word, target, count);
        } else if (const ftmAssocShape *shape = ftmFindAssocShape(word); shape == nullptr) {
            result = fciRefuse(fpieAssocShape, source, kSubtract);
        } else {
            // The source is closed by the destructor at the end of this block, after the result
            // has been worked out and before the context is cleared.
            Opened self(source);
            End end;
            if (!self.open(fomOpenUpdate)) result = fciRefuse(fpieSubAssocUpdate, source);
            else if (!locate(source, shape, &end)) result = 0;
            else if (!end.isInline)
                result = outcome(fomDAssocObjAll(word, end.array, target, count));
            else if (end.toMany)
                result = outcome(fomIDAssocObj(word, end.array, target, count, end.code));
            else result = outcome(fomEDAssocObj(word, end.data, end.field, target, end.code));
        }
    }
    fciSetContext(nullptr);
    return result;
}

int fciSubAssoc(fomHandle *source, uint32_t word, fomHandle *target) {
    return fciSubAssocAll(source, word, target, 1);
}

// Removes every link of the end. A one-way association goes to fciDelIUssoc with a null shape,
// which makes that function look up the shape and open the source itself.
int fciDelAssoc(fomHandle *source, uint32_t word) {
    fciSetContext("fciDelAssoc()");
    int result = 0;
    if (source == nullptr) {
        result = fciAssertPointer("source != 0", __LINE__, kUnit);
    } else if (!fciIsValidObjHandle(source)) {
        result = fciRefuse(fpieHandleNotValid, source);
    } else if (isOneWay(word)) {
        result = fciDelIUssoc(source, word, nullptr);
    } else if (const ftmAssocShape *shape = ftmFindAssocShape(word); shape == nullptr) {
        result = fciRefuse(fpieAssocShape, source, kDelete);
    } else {
        Opened self(source);
        End end;
        if (!self.open(fomOpenUpdate)) result = fciRefuse(fpieSubAssocUpdate, source);
        else if (!locate(source, shape, &end)) result = 0;
        else if (!end.isInline) result = outcome(fomDAOne(end.array, word, fomDAOneEvery));
        else if (end.toMany)
            result = end.array == nullptr ? 1 : outcome(fomIDAssocAll(word, end.array, end.code));
        else result = outcome(fomEDAssocAll(word, end.data, end.field, end.code));
    }
    fciSetContext(nullptr);
    return result;
}

// The quiet form of fciGetAssoc: apart from a null out, which is asserted, each failure is just 0.
// Unlike fciGetAssoc, it returns 1 only with a target in *out.
int fciFindAssoc(fomHandle *source, uint32_t word, fomHandle *out, fvMode mode) {
    if (out == nullptr) return fciAssertPointer("pResult != 0", __LINE__, kUnit);
    *out = fcivNullHandle;
    if (source == nullptr || !fciIsValidObjHandle(source)) return 0;
    fpiNullHandlerScope quiet;
    const ftmAssocShape *shape = ftmFindAssocShape(word);
    if (shape == nullptr) return 0;
    // fciGetAssoc opens and closes the source and answers 1 also when the
    // end is empty: only a delivered target counts.
    const int read = fciGetAssoc(source, word, out, mode);
    // fciGetAssoc sets the context and its early refusals return without clearing it, so it is
    // cleared here for all outcomes.
    fciSetContext(nullptr);
    if (read != 1 || fciIsNullHandle(out)) {
        *out = fcivNullHandle;
        return 0;
    }
    return 1;
}

// Handle errors of the source are reported, but the test itself runs under the null handler, so an
// unknown association or a source that does not open is simply 0.
int fciIsAssocExist(fomHandle *source, uint32_t word, fomHandle *target) {
    fciSetContext("fciIsAssocExist()");
    int result = 0;
    if (source == nullptr) {
        result = fciAssertPointer("source != 0", __LINE__, kUnit);
    } else if (!fciIsValidObjHandle(source)) {
        result = fciRefuse(fpieHandleNotValid, source);
    } else {
        fpiNullHandlerScope quiet;
        // A null, empty or invalid target widens the question to whether the end holds any link at
        // all.
        const fomHandle *to = target != nullptr && !fciIsNullHandle(target) &&
                                      fciIsValidObjHandle(target)
                                  ? target
                                  : nullptr;
        const ftmAssocShape *shape = ftmFindAssocShape(word);
        Opened self(source);
        End end;
        if (shape != nullptr && self.open(fomOpenRead) && locate(source, shape, &end))
            result = endHolds(source, word, end, to) ? 1 : 0;
    }
    fciSetContext(nullptr);
    return result;
}

/* ---- One-way ends: no inverse, the target's identifier is stored ------------------------- */

int fciAddUssoc(fomHandle *source, uint32_t word, fomHandle *target) {
    // There is no test for an existing link and no look at the other end, as in linkBoth: a
    // one-way link has no inverse to keep in step.
    const ftmAssocShape *shape = ftmFindAssocShape(word);
    if (shape == nullptr) return fciRefuse(fpieAssocShape, source, kAdd);
    Opened self(source);
    if (!self.open(fomOpenUpdate)) return fciRefuse(fpieAddAssocUpdate, source);
    End end;
    if (!locate(source, shape, &end)) return 0;
    if (!shortLinkFits(source, end, target)) {
        self.close();
        return fciRefuse(fpieShortAssocOutsideContainer, source);
    }
    // Only the identifier is needed, so a closed target is linked without being opened.
    const fsmOID id = targetOid(target);
    if (!end.isInline) return outcome(fomAssoc1(word, end.array, &id));
    if (end.toMany) return outcome(fomIAssoc1(word, end.array, &id, end.isLong));
    return outcome(fomEAssoc1(end.data, end.field, &id, end.isLong));
}

int fciSetUssoc(fomHandle *source, uint32_t word, fomHandle *target) {
    ftmAssocShape *shape = ftmFindAssocShape(word);
    if (shape == nullptr) return fciRefuse(fpieAssocShape, source, kSet);
    Opened self(source);
    if (!self.open(fomOpenUpdate)) return fciRefuse(fpieAddAssocUpdate, source);
    End end;
    if (!locate(source, shape, &end)) return 0;
    // Must come before the removal below: a target that a short field cannot name is refused while
    // the old links are still in place.
    if (!shortLinkFits(source, end, target)) {
        self.close();
        return fciRefuse(fpieShortAssocOutsideContainer, source);
    }
    // The shape is passed to say that the source is already open for update; fciDelIUssoc then
    // neither opens nor closes it. If the removal fails, no new link is stored.
    if (fciDelIUssoc(source, word, shape) != 1) return 0;
    // Removing the links may have replaced the inline array's block.
    if (!locate(source, shape, &end)) return 0;
    const fsmOID id = targetOid(target);
    if (!end.isInline) return outcome(fomAssoc1(word, end.array, &id));
    if (end.toMany) return outcome(fomIAssoc1(word, end.array, &id, end.isLong));
    return outcome(fomEAssoc1(end.data, end.field, &id, end.isLong));
}

// Removing a link that is not there is no error for an inline end without an array or a to-one
// field holding another target: both return 1 unchanged.
int fciSubUssocAll(fomHandle *source, uint32_t word, fomHandle *target, unsigned count) {
    const ftmAssocShape *shape = ftmFindAssocShape(word);
    if (shape == nullptr) return fciRefuse(fpieAssocShape, source, kSubtract);
    Opened self(source);
    if (!self.open(fomOpenUpdate)) return fciRefuse(fpieSubAssocUpdate, source);
    End end;
    if (!locate(source, shape, &end)) return 0;
    const fsmOID id = targetOid(target);
    if (!end.isInline) return outcome(fomDAssoc(word, end.array, &id, count));
    if (end.toMany)
        return end.array == nullptr ? 1 : outcome(fomIDAssoc1(end.array, &id, count, end.isLong));
    // A to-one field is cleared only when it holds the target.
    if (!endHolds(source, word, end, target)) return 1;
    return outcome(fomEDAssoc1(end.data, end.field, &id, end.isLong));
}

// Removes with a count of 1, as fciSubAssoc does for its own direction.
int fciSubUssoc(fomHandle *source, uint32_t word, fomHandle *target) {
    return fciSubUssocAll(source, word, target, 1);
}

// A null shape means that the caller has opened nothing: the shape is looked up and the source
// opened here, then closed on return. With a shape given, the source must already be open for
// update, because locate reads the open object.
int fciDelIUssoc(fomHandle *source, uint32_t word, ftmAssocShape *shape) {
    Opened self(source);
    if (shape == nullptr) {
        shape = ftmFindAssocShape(word);
        if (shape == nullptr) return fciRefuse(fpieAssocShape, source, kDelete);
        if (!self.open(fomOpenUpdate)) return fciRefuse(fpieSubAssocUpdate, source);
    }
    End end;
    if (!locate(source, shape, &end)) return 0;
    // fomDAOneEvery removes all links of this association from the default array, where
    // fomDAOneTest elsewhere only asks whether there is one.
    if (!end.isInline) return outcome(fomDAOne(end.array, word, fomDAOneEvery));
    if (end.toMany)
        return end.array == nullptr ? 1 : outcome(fomIDAssocAll(word, end.array, end.code));
    return outcome(fomEDAssocAll(word, end.data, end.field, end.code));
}

}  // extern "C"
