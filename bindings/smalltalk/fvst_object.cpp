// Objects, handles and associations for the Smalltalk side: thin entry
// points over the C interface, a few over the C++ interface, each making
// its context current first.
#include "fvst.h"

#include "api/fpi_handle.h"
#include "fvc.h"
#include "fvst_check.h"
#include "objects/fom_ocb.h"
#include "types/ftm.h"

namespace {

/* The C interface's view of a handle record: its first member. */
fomHandle *fomOf(fvstHandle *record) { return record != nullptr ? &record->handle : nullptr; }

/* A record left holding an open object is in the session's handle list,
 * as every open handle of the C++ interface is, so that the end of the
 * transaction reaches it. Records from stglueNewFciHandle are there from
 * the start; one the caller allocated itself (stglueRecordSize) joins
 * here. Its destruction leaves the list again. Returns result. */
int keep(fvstHandle *record, int result) {
    // The test looks at the record as the call left it, not at result. A call that reports failure
    // but leaves an object open still gets its record linked, while a null record, or one holding
    // just an identifier, passes through untouched.
    if (record != nullptr && record->handle.kind == fciKindOpen && record->handle.ocb != nullptr) {
        fpiHandle<fvObj> *h = fvstHandleOf(record);
        // Several entries pass the same record here again and again, for instance an open followed
        // by an update. The isLinked test keeps a record already in the list from being linked a
        // second time.
        if (!h->isLinked()) h->link(h->session());
    }
    return result;
}
// Overload for calls that yield an object pointer, such as fciGetObjVM. The pointer is handed back
// unchanged, null included.
void *keep(fvstHandle *record, void *result) {
    // The literal 0 is an int, so this picks the int overload and does not recurse. It is run for
    // its linking alone, and its return value is dropped.
    keep(record, 0);
    return result;
}

// Upper half of a packed word: 0x0002000A gives 2. With low16 it splits a word into the two 16-bit
// parts of an identifier.
uint16_t high16(uint32_t word) { return uint16_t(word >> 16); }
// Lower half of a word: 0x0002000A gives 10. Bits above the low 16 are dropped silently, so a
// separate page argument of 0x10005 becomes 5.
uint16_t low16(uint32_t word) { return uint16_t(word & 0xFFFFu); }

// The two-step assignment: database and container first, then page and
// slot, each through the handle's identifier assignment (which closes an
// open object). The result equals a one-step assignment of the whole
// identifier.
void assignTwoSteps(fvstHandle *record, uint32_t dbOc, uint32_t page, uint32_t slot) {
    // A reference, not a copy: both assignments below must act on the caller's record.
    fpiHandle<fvObj> &h = *fvstHandleOf(record);
    fvId id = h.id();
    id.db = high16(dbOc);
    id.oc = low16(dbOc);
    // At this point the handle holds the new database and container with the old page and slot.
    // Starting from 1, 1, 9, 9 with dbOc 0x00020003, page 5 and slot 7, it passes through 2, 3, 9,
    // 9 before ending at 2, 3, 5, 7.
    h = id;
    // Read back from the handle, so that the second step builds on what the first assignment
    // stored.
    id = h.id();
    id.page = low16(page);
    id.slot = low16(slot);
    h = id;
}

}  // namespace

extern "C" {

/* ---- Object life and access ---------------------------------------------------------------- */

int stglueCreateObj(unsigned typeN, unsigned dbOc, unsigned pageSlot, fvstHandle *out, void *ctx) {
    // The order of the checks matters: the context is entered first, and the short circuit skips
    // the null check when that fails. The other entries follow the same pattern.
    if (!fvstEnterChecked(ctx) || !checkNull(out)) return 0;
    // A temporary handle built from the two packed words stands in for the neighbour, so the
    // caller needs no record for it. It is gone when the entry returns.
    fpiHandle<fvObj> near(fvstIdOf(dbOc, pageSlot));
    // The creation runs before the body of keep, since it is an argument, so keep sees out already
    // filled in. Any result other than 1 counts as failure.
    if (keep(out, fciCreateObj(typeN, &near.h, fomOf(out))) != 1) return 0;
    // The packed word travels as a signed int. One with its top bit set comes back negative,
    // 0x80000001 as -2147483647, so the caller has to take the bits as unsigned.
    return int32_t(fvstPageSlotOf(fvstHandleOf(out)->id()));
}

// Like stglueCreateObj, but the neighbour is a caller's record and the answer is the new object's
// data pointer, with null for failure.
void *stglueCreateObjPtr(unsigned typeN, fvstHandle *nearHandle, fvstHandle *out, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(nearHandle) || !checkNull(out)) return nullptr;
    if (keep(out, fciCreateObj(typeN, fomOf(nearHandle), fomOf(out))) != 1) return nullptr;
    return out->handle.data;
}

int stglueOpenObj(fvstHandle *h, unsigned mode, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return 0;
    // The mode number is cast without a range check, so the caller must pass a valid fvMode value.
    return keep(h, fciOpenObj(fomOf(h), fvMode(mode)));
}

int stglueUpdateObj(fvstHandle *h, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return 0;
    return keep(h, fciUpdateObj(fomOf(h)));
}

int stglueCloseObj(fvstHandle *h, void *ctx) {
    // The context alone is checked here. A null record is an accepted input for this entry and
    // does not go through checkNull.
    if (!fvstEnterChecked(ctx)) return 0;
    // A missing record or one holding only an identifier has nothing to
    // close.
    if (h == nullptr || h->handle.kind != fciKindOpen) return 0;
    return fciCloseObj(fomOf(h));
}

int stglueGetObjOpenMode(fvstHandle *h, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return 0;
    return fciGetObjOpenMode(fomOf(h));
}

int stglueIsObjValid(fvstHandle *h, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return 0;
    return fciIsObjValid(fomOf(h));
}

void *stglueGetObjPtr(fvstHandle *h, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return nullptr;
    // An open record already carries its object pointer, so it is returned without another call.
    if (h->handle.kind == fciKindOpen) return h->handle.data;
    return keep(h, fciGetObjVM(fomOf(h)));
}

void *stglueGetObject(fvstHandle *h, unsigned dbOc, unsigned pageSlot, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return nullptr;
    // The close reports a record that holds nothing; the identifier is
    // opened all the same.
    fciCloseObj(fomOf(h));
    *fvstHandleOf(h) = fvstIdOf(dbOc, pageSlot);
    // The status is dropped on purpose of the next test: the record's kind tells whether the
    // object is open. If it is not, fciGetObjVM gets a second try at producing a pointer.
    fciUpdateObj(fomOf(h));
    if (h->handle.kind == fciKindOpen) return h->handle.data;
    return keep(h, fciGetObjVM(fomOf(h)));
}

// Same sequence as stglueGetObject, with page and slot as separate words. Close, assignment and
// update must stay in this order, because the update works on whatever identifier the record
// holds.
void *stglueGetObject2(fvstHandle *h, unsigned dbOc, unsigned page, unsigned slot, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return nullptr;
    fciCloseObj(fomOf(h));
    assignTwoSteps(h, dbOc, page, slot);
    fciUpdateObj(fomOf(h));
    if (h->handle.kind == fciKindOpen) return h->handle.data;
    return keep(h, fciGetObjVM(fomOf(h)));
}

int stglueDelete(unsigned dbOc, unsigned pageSlot, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    // The handle lives on the stack and serves this one call, so an object can be deleted by its
    // identifier without a record on the caller's side.
    fpiHandle<fvObj> object(fvstIdOf(dbOc, pageSlot));
    return fciDeleteNoPropObj(&object.h);
}

// Takes the same path as stglueDelete: the container is addressed by an identifier of its own and
// goes through the same fciDeleteNoPropObj call.
int stglueDeleteCont(unsigned dbOc, unsigned pageSlot, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    fpiHandle<fvObj> container(fvstIdOf(dbOc, pageSlot));
    return fciDeleteNoPropObj(&container.h);
}

int stglueMoveObj(fvstHandle *h, fvstHandle *nearHandle, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h) || !checkNull(nearHandle)) return 0;
    return keep(h, fciMoveObj(fomOf(h), fomOf(nearHandle)));
}

int stglueCopyObj(fvstHandle *h, fvstHandle *nearHandle, fvstHandle *out, void *ctx) {
    // All three records are needed. Since the return value does not tell a refused copy from a
    // good one, callers have to look at out.
    if (!fvstEnterChecked(ctx) || !checkNull(h) || !checkNull(nearHandle) || !checkNull(out))
        return 0;
    // A refused copy reaches the error handler and leaves out null; the
    // entry answers 1 all the same.
    fvstHandleOf(h)->copy(*fvstHandleOf(nearHandle), *fvstHandleOf(out));
    return 1;
}

int stglueLockNoPropObj(fvstHandle *h, int lockMode, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return 0;
    return keep(h, fciLockNoPropObj(fomOf(h), lockMode));
}

int stglueLockObj2(unsigned dbOc, unsigned pageSlot, int lockMode, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    const fpiHandle<fvObj> object(fvstIdOf(dbOc, pageSlot));
    // Goes through the C++ handle's lock, which takes an fvLockMode, hence the cast.
    // stglueLockNoPropObj passes its number to the C interface as it is.
    return object.lock(fvLockMode(lockMode));
}

int stglueCheckInObj(fvstHandle *h, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return 0;
    return fciCheckInObj(fomOf(h));
}

int stglueCheckOutObj(fvstHandle *h, int mode, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return 0;
    return keep(h, fciCheckOutObj(fomOf(h), mode));
}

int stglueObjContainedIn(fvstHandle *h, fvstHandle *out, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h) || !checkNull(out)) return 0;
    // The record that may end up open is out, not h, so out is the one passed to keep.
    return keep(out, fciObjContainedIn(fomOf(h), fomOf(out)));
}

int stglueReplaceObjType(unsigned typeN, fvstHandle *h, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return 0;
    return keep(h, fciReplaceObjType(typeN, fomOf(h)));
}

int stglueReplaceObjType2(unsigned typeN, unsigned dbOc, unsigned pageSlot, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    fpiHandle<fvObj> object(fvstIdOf(dbOc, pageSlot));
    // The handle is a local one, not a caller's record, so there is nothing to pass to keep,
    // unlike in stglueReplaceObjType.
    return fciReplaceObjType(typeN, &object.h);
}

/* ---- Class of an object --------------------------------------------------------------------- */

unsigned stglueGetObjTypeN(fvstHandle *h, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return 0;
    return fomGetObjPhysicalType(fomOf(h));
}

int stglueIsKindOf(unsigned typeN, unsigned dbOc, unsigned pageSlot, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    const fpiHandle<fvObj> object(fvstIdOf(dbOc, pageSlot));
    // Read once and used for both tests below.
    const uint32_t type = object.typeN();
    // An exact match is answered here, without consulting ftmIsKindOf.
    if (type == typeN) return 1;
    // The object's own type goes first and the type asked about second. Swapping them would ask
    // the reverse question, whether the given type is a kind of the object's.
    return ftmIsKindOf(type, typeN) ? 1 : 0;
}

const char *stglueTypeName(unsigned dbOc, unsigned pageSlot, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    const fpiHandle<fvObj> object(fvstIdOf(dbOc, pageSlot));
    return object.typeName();
}

const char *stglueTypeName2(unsigned dbOc, unsigned page, unsigned slot, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    // Packs page and slot into one word: page 3 and slot 4 give 0x00030004. The masks keep each
    // part within its half; without the one on slot, a slot of 0x10004 would turn page 2 into page
    // 3.
    const fpiHandle<fvObj> object(fvstIdOf(dbOc, (page & 0xFFFFu) << 16 | (slot & 0xFFFFu)));
    return object.typeName();
}

/* ---- Identifier parts ----------------------------------------------------------------------- */

fvstHandle *stglueSetHandleOidByParts(fvstHandle *h, unsigned dbOc, unsigned pageSlot, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return nullptr;
    *fvstHandleOf(h) = fvstIdOf(dbOc, pageSlot);
    // The caller's own record is returned, not a new one. Null means that a check failed and the
    // record was left as it was.
    return h;
}

unsigned stglueSetHandleOidByPartsPlus(fvstHandle *h, unsigned dbOc, unsigned pageSlot, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return 0;
    *fvstHandleOf(h) = fvstIdOf(dbOc, pageSlot);
    // The type is asked for after the assignment, so it belongs to the new identifier and not to
    // the one the record held before.
    return fomGetObjPhysicalType(fomOf(h));
}

fvstHandle *stglueSetHandleOidByParts2(fvstHandle *h, unsigned dbOc, unsigned page, unsigned slot,
                                       void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return nullptr;
    assignTwoSteps(h, dbOc, page, slot);
    return h;
}

unsigned stglueSetHandleOidByPartsPlus2(fvstHandle *h, unsigned dbOc, unsigned page, unsigned slot,
                                        void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return 0;
    assignTwoSteps(h, dbOc, page, slot);
    // As in stglueSetHandleOidByPartsPlus, the record keeps the new identifier whatever type
    // number comes back.
    return fomGetObjPhysicalType(fomOf(h));
}

fvstHandle *stglueSetHandleObjectNumber(fvstHandle *h, unsigned pageSlot, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return nullptr;
    // Starts from the current identifier, so database and container survive and just page and slot
    // are replaced.
    fvId id = fvstHandleOf(h)->id();
    // A packed word of 0x00050007 sets page 5 here and slot 7 on the next line.
    id.page = high16(pageSlot);
    id.slot = low16(pageSlot);
    *fvstHandleOf(h) = id;
    return h;
}

fvstHandle *stglueSetHandlePageSlot(fvstHandle *h, unsigned page, unsigned slot, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return nullptr;
    fvId id = fvstHandleOf(h)->id();
    // Page and slot arrive in words of their own, so both use low16, where the packed form takes
    // the page from the upper half.
    id.page = low16(page);
    id.slot = low16(slot);
    *fvstHandleOf(h) = id;
    return h;
}

unsigned stglueGetHandleContainerNumber(fvstHandle *h, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return 0;
    return fvstDbOcOf(fvstHandleOf(h)->id());
}

unsigned stglueGetHandleObjectNumber(fvstHandle *h, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return 0;
    return fvstPageSlotOf(fvstHandleOf(h)->id());
}

unsigned stglueGetHandlePageNumber(fvstHandle *h, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return 0;
    // A page of 0 and a failed check both give 0, so the caller cannot tell them apart from the
    // result alone.
    return fvstHandleOf(h)->id().page;
}

unsigned stglueGetHandleSlotNumber(fvstHandle *h, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return 0;
    return fvstHandleOf(h)->id().slot;
}

unsigned stglueGetOC(fvstHandle *h, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return 0;
    // The oc part by itself; stglueGetHandleContainerNumber returns it packed together with the
    // database.
    return fvstHandleOf(h)->id().oc;
}

unsigned stglueGetOidContainerNumber(const fvId *idRecord, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(idRecord)) return 0;
    // Works on a bare identifier record in the caller's memory, with no handle involved.
    return fvstDbOcOf(*idRecord);
}

unsigned stglueGetOidObjectNumber(const fvId *idRecord, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(idRecord)) return 0;
    return fvstPageSlotOf(*idRecord);
}

void stglueSetOidObjectNumber(fvId *idRecord, unsigned pageSlot, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(idRecord)) return;
    // Writes straight into the caller's identifier, leaving db and oc alone. No handle assignment
    // takes place, so no open object is closed, as it would be in stglueSetHandleObjectNumber.
    idRecord->page = high16(pageSlot);
    idRecord->slot = low16(pageSlot);
}

/* ---- Names, keys and versions --------------------------------------------------------------- */

int stglueNameObj(fvstHandle *h, fvstHandle *scopeHandle, const char *name, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h) || !checkNull(scopeHandle) || !checkNull(name))
        return 0;
    return fciNameObj(fomOf(h), fomOf(scopeHandle), name);
}

int stglueUnnameObj(fvstHandle *h, fvstHandle *scopeHandle, const char *name, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h) || !checkNull(scopeHandle) || !checkNull(name))
        return 0;
    return fciUnnameObj(fomOf(h), fomOf(scopeHandle), name);
}

const char *stglueGetObjName(fvstHandle *h, fvstHandle *scopeHandle, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h) || !checkNull(scopeHandle)) return nullptr;
    return fciGetObjName(fomOf(h), fomOf(scopeHandle));
}

int stglueLookupObj(fvstHandle *scopeHandle, const char *name, unsigned mode, fvstHandle *out,
                    void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(scopeHandle) || !checkNull(name) || !checkNull(out))
        return 0;
    // The scope is just read from here; the found object lands in out, which is therefore the
    // record passed to keep.
    return keep(out, fciLookupObj(fomOf(scopeHandle), name, fvMode(mode), fomOf(out)));
}

int stglueLookupKeyObj(fvstHandle *scopeHandle, fciKey *keyRecord, unsigned mode, fvstHandle *out,
                       unsigned typeN, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(scopeHandle) || !checkNull(keyRecord) ||
        !checkNull(out))
        return 0;
    return keep(out,
                fciLookupKeyObj(fomOf(scopeHandle), keyRecord, fvMode(mode), fomOf(out), typeN));
}

int stglueNameScopeItrInit(fvstHandle *h, fciIterator *iterator, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h) || !checkNull(iterator)) return 0;
    // The iterator is storage supplied by the caller and carries the position between calls, so it
    // must be initialised here before stglueNameScopeItrNext is called, and stay in place until
    // the walk is over.
    return fciNameScopeItrInit(fomOf(h), iterator);
}

int stglueNameScopeItrNext(fciIterator *iterator, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(iterator)) return 0;
    return fciNameScopeItrNext(iterator);
}

int stglueNameObjItrInit(fvstHandle *scopeHandle, fciIterator *iterator, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(scopeHandle) || !checkNull(iterator)) return 0;
    // Pairs with stglueNameObjItrNext in the same way: the scope is given once, here, and later
    // steps need the iterator alone.
    return fciNameObjItrInit(fomOf(scopeHandle), iterator);
}

int stglueNameObjItrNext(fciIterator *iterator, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(iterator)) return 0;
    return fciNameObjItrNext(iterator);
}

int stglueGetObjDefaultVers(fvstHandle *h, fvstHandle *out, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h) || !checkNull(out)) return 0;
    return fciGetObjDefaultVers(fomOf(h), fomOf(out));
}

int stglueSetObjDefaultVers(fvstHandle *h, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return 0;
    return fciSetObjDefaultVers(fomOf(h));
}

int stglueGetObjPrevVers(fvstHandle *h, fvstHandle *out, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h) || !checkNull(out)) return 0;
    return fciGetObjPrevVers(fomOf(h), fomOf(out));
}

int stglueSetObjVersStatus(fvstHandle *h, unsigned status, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return 0;
    return fciSetObjVersStatus(fomOf(h), status);
}

/* ---- Associations --------------------------------------------------------------------------- */

int stglueAddAssoc(fvstHandle *h, unsigned assoc, fvstHandle *target, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h) || !checkNull(target)) return 0;
    return fciAddAssoc(fomOf(h), assoc, fomOf(target));
}

int stglueSetAssoc(fvstHandle *h, unsigned assoc, fvstHandle *target, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h) || !checkNull(target)) return 0;
    return fciSetAssoc(fomOf(h), assoc, fomOf(target));
}

int stglueSubAssoc(fvstHandle *h, unsigned assoc, fvstHandle *target, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h) || !checkNull(target)) return 0;
    return fciSubAssoc(fomOf(h), assoc, fomOf(target));
}

int stglueDelAssoc(fvstHandle *h, unsigned assoc, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return 0;
    // No target is taken: the call names the object and the association, where stglueSubAssoc also
    // names one linked object.
    return fciDelAssoc(fomOf(h), assoc);
}

int stglueFindAssoc(fvstHandle *h, unsigned assoc, fvstHandle *out, unsigned mode, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h) || !checkNull(out)) return 0;
    return keep(out, fciFindAssoc(fomOf(h), assoc, fomOf(out), fvMode(mode)));
}

int stglueIsAssocExist(fvstHandle *h, unsigned assoc, fvstHandle *target, void *ctx) {
    // A null target asks for any link.
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return 0;
    // fomOf turns a null record into a null handle, which is how the missing target reaches the C
    // interface.
    return fciIsAssocExist(fomOf(h), assoc, fomOf(target));
}

int stglueAssocItrInit(fvstHandle *h, unsigned assoc, unsigned mode, fciIterator *iterator,
                       void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h) || !checkNull(iterator)) return 0;
    // The open mode is fixed here for the whole walk, since stglueAssocItrNext has no mode
    // argument.
    return fciAssocItrInit(fomOf(h), assoc, fvMode(mode), iterator);
}

int stglueAssocItrNext(fciIterator *iterator, void *ctx) {
    // The context is made current again on each step, so a walk can go on after calls made under
    // another context.
    if (!fvstEnterChecked(ctx) || !checkNull(iterator)) return 0;
    return fciAssocItrNext(iterator);
}

}  // extern "C"
