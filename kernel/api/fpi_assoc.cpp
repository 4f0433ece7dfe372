// The functions behind the generated association accessors: adding,
// setting, removing, reading and testing links of bidirectional and one-way
// ends, stored in the default array or inline, and their iterators.
#include "api/fpi_assoc.h"

#include <string.h>

#include "api/c/fci_assoc.h"
#include "api/fpi_err.h"
#include "objects/fom_assoc.h"
#include "objects/fom_inline.h"
#include "objects/fom_iter.h"
#include "objects/fom_obj.h"
#include "objects/fom_ocb.h"
#include "objects/fom_session.h"
#include "platform/feh.h"
#include "types/ftm.h"

/* The word is the object manager's and the type manager's. */
static_assert(fpiAssocMatchMask == uint32_t(fomAssocMatchMask), "links match on bits 0-29");
static_assert(fpiAssocPropagates == uint32_t(fomAssocPropagates), "bit 30: this end propagates");
static_assert(fpiAssocEndShift == uint32_t(ftmAssocEndShift), "the end field");
static_assert(fpiAssocIdMask == uint32_t(ftmAssocIdMask), "the association id");
static_assert(fpiAssocOneWay == uint32_t(ftmAssocEndOneWay), "end 3 is one-way");
// The codes are computed here and compared with the object manager's constants, so a change of
// numbering on either side stops the build. For example fpiRelationCode(false, true, false, false)
// starts at 5 for a one-way end, adds 1 for to-many and 6 for short, and gives 12, which must be
// fomRelShortManyNone.
static_assert(fpiRelationCode(true, false, true, false) == fomRelLongOneOne &&
                  fpiRelationCode(true, true, true, false) == fomRelLongManyOne &&
                  fpiRelationCode(true, false, true, true) == fomRelLongOneMany &&
                  fpiRelationCode(true, true, true, true) == fomRelLongManyMany &&
                  fpiRelationCode(true, false, false, false) == fomRelLongOneNone &&
                  fpiRelationCode(true, true, false, false) == fomRelLongManyNone &&
                  fpiRelationCode(false, true, false, false) == fomRelShortManyNone,
              "the object manager's relation codes");

namespace {

/* Error contexts: the accessor the application called, by its pattern. */
constexpr const char kAdd[] = "add_<association>()";
constexpr const char kSet[] = "set_<association>()";
constexpr const char kSub[] = "sub_<association>()";
constexpr const char kDel[] = "del_<association>()";
constexpr const char kGet[] = "<association>()";
constexpr const char kExist[] = "exist_<association>()";
constexpr const char kIterate[] = "<association>(<fvItr>)";
constexpr const char kAddUni[] = "add_<uniAssociation>()";
constexpr const char kSetUni[] = "set_<uniAssociation>()";
constexpr const char kSubUni[] = "sub_<uniAssociation>()";
constexpr const char kDelUni[] = "del_<uniAssociation>()";


// Short codes lie above the long ones, so a single comparison gives the width of the stored
// identifiers.
bool isShortCode(uint8_t code) { return code > fomRelShortBase; }
/* Codes whose other end holds at most one link. */
bool otherEndToOne(uint8_t code) {
    // A short code is first brought back to its long counterpart, so one pair of comparisons
    // serves both widths. Code 8 (short many/one) becomes 2 and answers true; code 9 (short
    // one/many) becomes 3 and answers false.
    const int base = isShortCode(code) ? code - fomRelShortBase : code;
    return base == fomRelLongOneOne || base == fomRelLongManyOne;
}
/* Codes of a bidirectional to-one field. */
bool bidirectionalToOne(uint8_t code) {
    // One-way to-one codes (5, and 11 which reduces to 5) answer false here. fpiSetEAssoc relies
    // on that: its tests for an occupied field and for the container apply to bidirectional ends.
    const int base = isShortCode(code) ? code - fomRelShortBase : code;
    return base == fomRelLongOneOne || base == fomRelLongOneMany;
}

/* The null association array: the object is transient. The assertion is
 * fatal; a handler that returns gets 0 and nothing is done. */
int arrayMissing(int line) {
    // The line is the caller's own __LINE__, so the message points at the accessor function that
    // found the problem and not at this helper.
    fciSignal(fvErrorLevelFatal, &fveAssert, nullptr, "pAssocVCB != 0", line, "fpiAssoc");
    return 0;
}

/* The owner of an inline to-one field: the object must be persistent
 * (its control block found from its bytes), as for the array forms. */
bool persistentOwner(const void *objectData) {
    // The null test comes first, so the control block is looked up only for an actual address.
    return objectData != nullptr && fomObjOCB(objectData) != nullptr;
}

/* A refusal: the record at level 2 with the handle, pending errors raised;
 * the handler's result. */
int refuse(const fvError &record, const fomHandle *handle) {
    // The record is signalled before fpiThrow, so that it is among the errors raised. The
    // handler's answer is kept beforehand, because it becomes the accessor's result when nothing
    // is thrown.
    const int result = fciSignal(fvErrorLevelError, &record, handle);
    fpiThrow();
    return result;
}
int refuse(const fvError &record, const fvHandleBase &handle) { return refuse(record, &handle.h); }

/* A failure the object manager signalled: raised, 0. */
int failed() {
    fpiThrow();
    return 0;
}
// Anything but fomSuccess counts as a failure, fomEnd included. A caller for which the end of a
// walk is a normal answer must test for it first, as fpiGetAssoc does.
int outcome(fomResult r) { return r == fomSuccess ? 1 : failed(); }

enum class Target { Null, Valid, Invalid };
Target classify(const fvHandleBase &target) {
    // Null is decided before validity, because a null target has a meaning of its own (nothing to
    // do, or remove the link) and must not end in the 906 refusal.
    if (target.isNullHandle()) return Target::Null;
    return target.isValidObjHandle() ? Target::Valid : Target::Invalid;
}

/* The gate of every change: a null target is nothing to do (result 1), a
 * handle that is no object is refused (906); true when the change goes on. */
bool goesOn(const fpiHandle<fvObj> &target, int *result) {
    // *result is written only when the answer is false. Callers leave their variable uninitialised
    // and may read it only in that case.
    switch (classify(target)) {
    case Target::Null: *result = 1; return false;
    case Target::Invalid: *result = refuse(fpieHandleNotValid, target); return false;
    case Target::Valid: break;
    }
    return true;
}

/* An open handle of the object that owns the array or the data, for
 * messages about this end. */
fomHandle ownerHandle(const fomOCB *owner) {
    // The handle starts zeroed, and stays so for a null owner. Only the data pointer and the
    // control block are filled in; nothing is opened, so the caller has nothing to close.
    fomHandle h{};
    if (owner != nullptr) {
        h.data = owner->handle.pObject;
        h.ocb = const_cast<fomOCB *>(owner);
    }
    return h;
}

/* The target of a link as handed to the object manager: the caller's
 * handle, or a copy opened for update by the inverse check (closed again
 * on every exit). */
class LinkTarget {
public:
    // The low-level handle is copied, so opening it in inverseFree does not turn the caller's
    // identifier handle into an open one.
    explicit LinkTarget(const fvHandleBase &target) : h_(target.h) {}
    ~LinkTarget() { close(); }
    LinkTarget(const LinkTarget &) = delete;
    LinkTarget &operator=(const LinkTarget &) = delete;

    const fomHandle *handle() const { return &h_; }

    /* The inverse end of a link whose other end is to-one must be free:
     * true when it is; otherwise the refusal's result in *result (102 when
     * the target cannot be opened for update, 101 when it is linked). */
    bool inverseFree(const fvHandleBase &target, uint32_t word, bool inlineEnd, int *result) {
        // Only an identifier handle has to be opened, to reach the target's control block. A
        // handle of another kind is used as it is, and openedHere_ stays false so that close()
        // leaves the caller's open object alone.
        if (h_.kind == fpiKindId) {
            if (fomOpenObj2(&h_, fomOpenUpdate, fomGetWS()) != fomSuccess) {
                *result = refuse(fpieAddAssocUpdate, target);
                // openedHere_ is still false at this point, so the destructor does not close an
                // object whose opening failed.
                return false;
            }
            openedHere_ = true;
        }
        // Seen from the target, the link carries the other end's word. With id 5, end 1 and the
        // other end to-one, 0x24000005 becomes 0x18000005: end 2, with the to-one flag moved from
        // bit 29 to bit 28.
        const uint32_t inverse = fpiInverseAssoc(word);
        bool linked;
        {
            // The block limits the suppression of errors to the test itself. The 101 refusal below
            // is signalled after the scope has ended, so it reaches the handler.
            fpiNullHandlerScope quiet;
            // inlineEnd tells where to look for the inverse link: through the inline to-one test,
            // or in the target's default association array, which is control block 0 of the
            // object.
            linked = inlineEnd ? fciIsToOneAssocExist(&h_, inverse, nullptr) != 0
                               : fomDAOne(fomVcbN(h_.ocb, 0), inverse, fomDAOneTest) == 1;
        }
        // On success a handle opened here stays open, so that the link is made with the same
        // handle. The caller closes it afterwards.
        if (!linked) return true;
        // The target is released before the refusal, since the handler runs and errors may be
        // raised there. The record names the caller's handle, not the copy that has just been
        // reset.
        close();
        *result = refuse(fpieAssocOne, target);
        return false;
    }

    void close() {
        // Calling close() twice is harmless: the flag is cleared before the object is closed, so
        // the destructor does nothing after an explicit call. Once an opened copy is closed,
        // handle() points at an empty handle, so the link must be made before.
        if (!openedHere_) return;
        openedHere_ = false;
        fomCloseObj(&h_, 0, fomGetWS());
        h_ = fomHandle();
    }

private:
    fomHandle h_;
    // True from a successful open in inverseFree until close(); it marks the open that this object
    // has to undo.
    bool openedHere_ = false;
};

/* The identifier a short or long field holds; null when unset. Short
 * fields lie in the owner's database and container. */
fvId fieldId(const fomVCB *defaultArray, const void *field) {
    fvId id{0, 0, 0, 0};
    // A null array is how callers say that the field is long: the full identifier is then copied
    // out of the field as it stands.
    if (defaultArray == nullptr) {
        memcpy(&id, field, sizeof id);
        return id;
    }
    fvShortId s;
    memcpy(&s, field, sizeof s);
    // The unset test must come before the identifier is completed. Otherwise an empty short field
    // would return the owner's database and container with page and slot 0, which is no longer a
    // null identifier.
    if (s.page == 0 && s.slot == 0) return id;
    const fsmOID owner = fomOCBOid(defaultArray->owner);
    // A field holding page 7, slot 2 in an object of database 3, container 5 gives 3-5-7-2.
    return fvId{owner.db, owner.oc, s.page, s.slot};
}

bool fieldSet(const void *field, size_t width) {
    // The field counts as set as soon as one byte differs from 0, whatever its type. The width has
    // to match the relation code: too large a width would take in the bytes of the next member.
    const uint8_t *at = static_cast<const uint8_t *>(field);
    for (size_t k = 0; k < width; ++k)
        if (at[k] != 0) return true;
    return false;
}

/* The start of an iteration over an end: the mode first (the iterator
 * unchanged), then the iterator's walk; a walk that cannot start is
 * reported against this object, unless no state could be had (5 was
 * signalled). */
int startWalk(fvIterator &iterator, int32_t kind, fomVCB *array, uint32_t number, fvMode mode) {
    // The mode is tested before the iterator is touched, so a refused call leaves a walk already
    // in progress as it was.
    if (mode > fpiMaxOpenMode) return refuse(fpieOpenModeNotValid, nullptr);
    fvHandleBase self;
    self.h = ownerHandle(array->owner);
    if (fpiStartLinkWalk(iterator, kind, array, number, mode, &self)) return 1;
    // Without a state the error has already been signalled, so 0 is returned and no second record
    // is added.
    if (iterator.state() == nullptr) return 0;
    return refuse(fpieAssocItrInit, self);
}

}  // namespace

uint32_t fpiInverseAssoc(uint32_t word) { return fomInverseAssoc(word); }

/* ---- Default association array, bidirectional --------------------------------------------- */

int fpiAddAssoc(fomVCB *array, const fpiHandle<fvObj> &target, uint32_t word,
                uint8_t inverseToOne) {
    const fpiOperationScope inOperation(kAdd);
    if (array == nullptr) return arrayMissing(__LINE__);
    int gated;
    if (!goesOn(target, &gated)) return gated;
    LinkTarget to(target);
    int refused = 0;
    // The inverse is examined before fomAssocObj changes either object. When the other end is
    // to-many the check is skipped and the target is passed on without being opened here.
    if (inverseToOne != 0 && !to.inverseFree(target, word, false, &refused)) return refused;
    const fomResult r = fomAssocObj(word, array, to.handle());
    // The result is already held in r, so the target can be closed before outcome raises any
    // pending error.
    to.close();
    return outcome(r);
}

int fpiSetAssoc(fomVCB *array, const fpiHandle<fvObj> &target, uint32_t word,
                uint8_t inverseToOne) {
    const fpiOperationScope inOperation(kSet);
    if (array == nullptr) return arrayMissing(__LINE__);
    // The removal runs as fpiDelAssoc_1, which sets its own error context: an error on this path
    // is reported under the del label, not the set label.
    if (target.isNullHandle()) return fpiDelAssoc_1(array, word);
    int gated;
    if (!goesOn(target, &gated)) return gated;
    bool linked;
    {
        fpiNullHandlerScope quiet;
        // This end is tested before the target is looked at, so an occupied end is refused without
        // opening the target. Only the answer 1 means linked.
        linked = fomDAOne(array, word, fomDAOneTest) == 1;
    }
    if (linked) {
        const fomHandle self = ownerHandle(array->owner);
        return refuse(fpieAssocOne, &self);
    }
    LinkTarget to(target);
    int refused = 0;
    if (inverseToOne != 0 && !to.inverseFree(target, word, false, &refused)) return refused;
    const fomResult r = fomAssocObj(word, array, to.handle());
    to.close();
    return outcome(r);
}

int fpiSubAssoc(fomVCB *array, const fpiHandle<fvObj> &target, uint32_t word, unsigned count) {
    const fpiOperationScope inOperation(kSub);
    if (array == nullptr) return arrayMissing(__LINE__);
    int gated;
    if (!goesOn(target, &gated)) return gated;
    // Removing links cannot break a to-one rule, so the inverse is not checked and the caller's
    // own handle is passed without a LinkTarget.
    return outcome(fomDAssocObjAll(word, array, &target.h, count));
}

int fpiDelAssoc(fomVCB *array, uint32_t word) {
    const fpiOperationScope inOperation(kDel);
    if (array == nullptr) return arrayMissing(__LINE__);
    return outcome(fomDAOne(array, word, fomDAOneEvery));
}

int fpiDelAssoc_1(fomVCB *array, uint32_t word) {
    const fpiOperationScope inOperation(kDel);
    if (array == nullptr) return arrayMissing(__LINE__);
    // Same call as fpiDelAssoc but limited to the first link, which is all that a to-one end
    // holds. fpiSetAssoc uses it for a null target.
    return outcome(fomDAOne(array, word, fomDAOneFirst));
}

int fpiGetAssoc(fomVCB *array, fpiHandle<fvObj> &result, uint32_t word, fvMode mode) {
    const fpiOperationScope inOperation(kGet);
    if (array == nullptr) return arrayMissing(__LINE__);
    result.link(result.session());
    // The result is emptied before the walk, so that no earlier object remains in it when the end
    // has no link.
    result.nullify();
    fomItHandle walk{};
    // A zeroed walk handle makes this the first step of a walk. It is local and not stepped again,
    // so at a to-many end only the first target is delivered.
    const fomResult r = fomIterVia(array, word, uint8_t(mode), 1, &walk, &result.h, fomGetWS());
    if (r == fomSuccess) return 1;
    result.h = fomHandle();
    // Reaching the end at once means that there is no link: the answer is 1 with a null handle, so
    // callers must test the handle and not the result. Any other code is a failure and gives 0.
    return r == fomEnd ? 1 : failed();
}

uint8_t fpiExistAssoc(fomVCB *array, uint32_t word, const fpiHandle<fvObj> &target) {
    const fpiOperationScope inOperation(kExist);
    if (array == nullptr) return uint8_t(arrayMissing(__LINE__));
    // Suppression starts after the null array test, so a call on a transient object is still
    // signalled as a usage error.
    fpiNullHandlerScope quiet;
    if (target.isNullHandle()) return fomDAOne(array, word, fomDAOneTest) == 1 ? 1 : 0;
    // An unusable handle simply answers 0 here, where the changing functions refuse it with 906.
    if (!target.isValidObjHandle()) return 0;
    uint32_t exists = 0;
    if (fomAssocObjExists(word, array, &target.h, &exists) != fomSuccess) return 0;
    return exists != 0 ? 1 : 0;
}

int fpiInitAssocItr(fvIterator &iterator, fomVCB *array, uint32_t word, fvMode mode) {
    const fpiOperationScope inOperation(kIterate);
    if (array == nullptr) return arrayMissing(__LINE__);
    return startWalk(iterator, fpiItrAssoc, array, word, mode);
}

/* ---- Default association array, one-way --------------------------------------------------- */

int fpiAddUssoc(fomVCB *array, const fpiHandle<fvObj> &target, uint32_t word) {
    const fpiOperationScope inOperation(kAddUni);
    if (array == nullptr) return arrayMissing(__LINE__);
    int gated;
    if (!goesOn(target, &gated)) return gated;
    // A one-way link has no inverse, so the target's identifier is enough: the target is not
    // opened and its links are not examined.
    const fsmOID to = fpiOidFromId(target.id());
    return outcome(fomAssoc1(word, array, &to));
}

int fpiSetUssoc(fomVCB *array, const fpiHandle<fvObj> &target, uint32_t word) {
    const fpiOperationScope inOperation(kSetUni);
    if (array == nullptr) return arrayMissing(__LINE__);
    if (target.isNullHandle()) return fpiDelUssoc_1(array, word);
    int gated;
    if (!goesOn(target, &gated)) return gated;
    const fsmOID to = fpiOidFromId(target.id());
    // The old link goes first, so that the to-one end does not hold two. If the removal fails the
    // function stops with 0 and adds nothing.
    if (!fpiDelUssoc_1(array, word)) return 0;
    return outcome(fomAssoc1(word, array, &to));
}

int fpiSubUssoc(fomVCB *array, const fpiHandle<fvObj> &target, uint32_t word, unsigned count) {
    const fpiOperationScope inOperation(kSubUni);
    if (array == nullptr) return arrayMissing(__LINE__);
    int gated;
    if (!goesOn(target, &gated)) return gated;
    const fsmOID to = fpiOidFromId(target.id());
    // Here the links are matched by the target's identifier, whereas fpiSubAssoc passes a handle
    // because the inverse links have to go too.
    return outcome(fomDAssoc(word, array, &to, count));
}

int fpiDelUssoc(fomVCB *array, uint32_t word) {
    const fpiOperationScope inOperation(kDelUni);
    if (array == nullptr) return arrayMissing(__LINE__);
    // The same object manager call as for bidirectional ends; the end field in the word tells the
    // two apart. The separate function gives errors the one-way label.
    return outcome(fomDAOne(array, word, fomDAOneEvery));
}

int fpiDelUssoc_1(fomVCB *array, uint32_t word) {
    const fpiOperationScope inOperation(kDelUni);
    if (array == nullptr) return arrayMissing(__LINE__);
    return outcome(fomDAOne(array, word, fomDAOneFirst));
}

/* ---- Inline to-many members ------------------------------------------------------------------ */

int fpiAddIAssoc(fomVCB *inlineArray, const fpiHandle<fvObj> &target, uint32_t word, uint8_t code) {
    const fpiOperationScope inOperation(kAdd);
    if (inlineArray == nullptr) return arrayMissing(__LINE__);
    int gated;
    if (!goesOn(target, &gated)) return gated;
    LinkTarget to(target);
    int refused = 0;
    // The relation code replaces the inverseToOne flag of the default array functions. Code 2 or 8
    // leads to the check; with code 4 or 10 the other end is to-many and the link is made
    // directly.
    if (otherEndToOne(code) && !to.inverseFree(target, word, true, &refused)) return refused;
    const fomResult r = fomIAssocObj(word, inlineArray, to.handle(), code);
    to.close();
    return outcome(r);
}

int fpiSubIAssoc(fomVCB *inlineArray, const fpiHandle<fvObj> &target, uint32_t word, uint8_t code,
                 unsigned count) {
    const fpiOperationScope inOperation(kSub);
    if (inlineArray == nullptr) return arrayMissing(__LINE__);
    int gated;
    if (!goesOn(target, &gated)) return gated;
    return outcome(fomIDAssocObj(word, inlineArray, &target.h, count, code));
}

int fpiDelIAssoc(fomVCB *inlineArray, uint32_t word, uint8_t code) {
    const fpiOperationScope inOperation(kDel);
    if (inlineArray == nullptr) return arrayMissing(__LINE__);
    return outcome(fomIDAssocAll(word, inlineArray, code));
}

uint8_t fpiExistIAssoc(fomVCB *inlineArray, uint8_t isLong, const fpiHandle<fvObj> &target) {
    const fpiOperationScope inOperation(kExist);
    if (inlineArray == nullptr) return uint8_t(arrayMissing(__LINE__));
    fpiNullHandlerScope quiet;
    // No association word is needed, because an inline array belongs to one association. isLong
    // gives the width of the identifiers stored in it.
    if (target.isNullHandle()) return fomIAssocPresent(inlineArray, isLong) ? 1 : 0;
    if (!target.isValidObjHandle()) return 0;
    return fomIAssocExists(inlineArray, &target.h, isLong) ? 1 : 0;
}

int fpiInitIAssocItr(fvIterator &iterator, fomVCB *inlineArray, fvMode mode, uint8_t isLong) {
    const fpiOperationScope inOperation(kIterate);
    if (inlineArray == nullptr) return arrayMissing(__LINE__);
    // The number that carries the association word in a default array walk carries the width here,
    // reduced to exactly 1 or 0.
    return startWalk(iterator, fpiItrInlineAssoc, inlineArray, isLong != 0 ? 1 : 0, mode);
}

int fpiAddIUssoc(fomVCB *inlineArray, const fpiHandle<fvObj> &target, uint32_t word,
                 uint8_t isLong) {
    const fpiOperationScope inOperation(kAddUni);
    if (inlineArray == nullptr) return arrayMissing(__LINE__);
    int gated;
    if (!goesOn(target, &gated)) return gated;
    const fsmOID to = fpiOidFromId(target.id());
    return outcome(fomIAssoc1(word, inlineArray, &to, isLong));
}

int fpiSubIUssoc(fomVCB *inlineArray, const fpiHandle<fvObj> &target, uint8_t isLong,
                 unsigned count) {
    const fpiOperationScope inOperation(kSubUni);
    if (inlineArray == nullptr) return arrayMissing(__LINE__);
    int gated;
    if (!goesOn(target, &gated)) return gated;
    const fsmOID to = fpiOidFromId(target.id());
    // As in fpiExistIAssoc, the array itself identifies the association, so no word is passed.
    return outcome(fomIDAssoc1(inlineArray, &to, count, isLong));
}

/* ---- Inline to-one members --------------------------------------------------------------------- */

int fpiSetEAssoc(void *objectData, void *field, const fpiHandle<fvObj> &target, uint32_t word,
                 uint8_t code) {
    const fpiOperationScope inOperation(kSet);
    if (!persistentOwner(objectData)) return arrayMissing(__LINE__);
    if (target.isNullHandle()) return fpiDelEAssoc(objectData, field, word, code);
    int gated;
    if (!goesOn(target, &gated)) return gated;
    const fomOCB *self = fomObjOCB(objectData);
    // An occupied bidirectional field is refused and not overwritten, since the object it names
    // still holds the inverse link. The code also selects how many bytes of the field are
    // examined.
    if (bidirectionalToOne(code) &&
        fieldSet(field, isShortCode(code) ? fomInlineShortSize : fomInlineLongSize)) {
        const fomHandle owner = ownerHandle(self);
        return refuse(fpieAssocOne, &owner);
    }
    LinkTarget to(target);
    int refused = 0;
    // This check and the container check below both come before fomEAssocObj, so a refusal leaves
    // the field and the target's links unchanged.
    if (otherEndToOne(code) && !to.inverseFree(target, word, true, &refused)) return refused;
    if (isShortCode(code) && bidirectionalToOne(code)) {
        /* The identifier is the handle's own (an identifier handle names
         * its container), so the caller's handle is not opened for it. */
        const fsmOID mine = fomOCBOid(self);
        const fvId theirs = target.id();
        // A short field keeps only page and slot. If an object in 3-5 were linked to 3-6-7-2,
        // fieldId would read the field back as 3-5-7-2, a different object, so the link is
        // refused.
        if (mine.db != theirs.db || mine.oc != theirs.oc) {
            to.close();
            return refuse(fpieShortAssocOutsideContainer, target);
        }
    }
    const fomResult r = fomEAssocObj(word, objectData, field, to.handle(), code);
    to.close();
    return outcome(r);
}

int fpiDelEAssoc(void *objectData, void *field, uint32_t word, uint8_t code) {
    const fpiOperationScope inOperation(kDel);
    if (!persistentOwner(objectData)) return arrayMissing(__LINE__);
    return outcome(fomEDAssocAll(word, objectData, field, code));
}

int fpiGetEAssoc(fomVCB *defaultArray, const void *field, fpiHandle<fvObj> &result, fvMode mode) {
    const fpiOperationScope inOperation(kGet);
    const fvId id = fieldId(defaultArray, field);
    // An unset field is a normal answer: 1 with a null handle, as fpiGetAssoc gives for an end
    // without a link.
    if (id.isNull()) {
        result.nullify();
        return 1;
    }
    result = id;
    // With fvcNoOpen the caller gets a handle that merely names the object. The object is not
    // looked up, so this result does not show that it exists.
    if (mode == fvcNoOpen) return 1;
    // The handle joins the session's list before the object is opened through it.
    result.link(result.session());
    if (fomOpenObj(&result.h, uint8_t(mode), 0, fomGetWS()) != fomSuccess) return failed();
    return 1;
}

uint8_t fpiExistEAssoc(fomVCB *defaultArray, const void *field, const fpiHandle<fvObj> &target) {
    const fpiOperationScope inOperation(kExist);
    fpiNullHandlerScope quiet;
    // A null defaultArray is no usage error here, unlike in the array functions: it marks a long
    // field.
    const fvId id = fieldId(defaultArray, field);
    if (target.isNullHandle()) return id.isNull() ? 0 : 1;
    // An unset field is ruled out first; after that the complete identifiers must be equal. The
    // target is not opened.
    return !id.isNull() && id == target ? 1 : 0;
}

int fpiSetEUssoc(void *objectData, void *field, const fpiHandle<fvObj> &target, uint8_t isLong) {
    const fpiOperationScope inOperation(kSetUni);
    if (!persistentOwner(objectData)) return arrayMissing(__LINE__);
    // Clearing goes through the general removal with a one-way code, 5 for long or 11 for short.
    // The word is 0 because there is no inverse link to find by it.
    if (target.isNullHandle())
        return fpiDelEAssoc(objectData, field, 0, isLong ? fomRelLongOneNone : fomRelShortOneNone);
    int gated;
    if (!goesOn(target, &gated)) return gated;
    const fsmOID to = fpiOidFromId(target.id());
    // The field is written without first testing whether it is set: a one-way end has no inverse
    // to keep in step, so the previous identifier is just replaced.
    return outcome(fomEAssoc1(objectData, field, &to, isLong));
}
