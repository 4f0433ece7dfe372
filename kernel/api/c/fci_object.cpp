// Opening, reading, closing and querying object handles, and closing
// containers, through the C interface.
#include "api/c/fci_object.h"

#include <stdio.h>

#include "api/c/fci_handle.h"
#include "api/fpi_err.h"
#include "objects/fom_obj.h"
#include "objects/fom_oc.h"
#include "objects/fom_ocb.h"
#include "objects/fom_iter.h"
#include "objects/fom_life.h"
#include "objects/fom_lock.h"
#include "objects/fom_prop.h"
#include "objects/fom_tran.h"
#include "objects/fom_vers.h"
#include "api/c/fci_db.h"
#include "api/c/fci_fd.h"
#include "api/c/fci_start.h"
#include "types/ftm.h"

namespace {

// fci_key.cpp passes the same unit text, so an assertion's line number alone does not tell which
// of the two files signalled it.
const char kUnit[] = "fciObject";
/* The class of container objects, whose copy or move would be the
 * container's. */
constexpr uint32_t kContainerClass = 1002;

// Kind 0 alone is not enough: a handle of kind 0 without a control block counts as not open, and
// callers go on to use the control block.
bool isOpen(const fomHandle *handle) { return handle->kind == 0 && handle->ocb != nullptr; }

// A handle that is not open counts as closed already and gives 1, so closing an identifier handle
// succeeds without a call to the object manager.
int closeOpen(fomHandle *handle) {
    if (!isOpen(handle)) return 1;
    return fomCloseObj(handle, 1, fciOM()) == fomSuccess ? 1 : 0;
}

/* The object's class from its handle, for the refusals of copying and
 * moving: the word of the kind of handle, "container" for a container
 * object, null for an object that may be copied or moved. */
const char *unmovableKind(const fomHandle *handle) {
    // The numbered kinds are answered before the validity test, so a database handle is refused
    // with its own word and not with the general 906.
    switch (handle->kind) {
    case 0:
    case fomHandleClosed: break;
    case fciKindFD: return "federated database";
    case fciKindDB: return "database";
    case fciKindAP: return "autonomous partition";
    default: return "unknown";
    }
    // Null here does not mean that the handle is usable. It sends the caller on to checkObject,
    // which signals 906 for the same handle.
    if (!fciIsValidObjHandle(handle)) return nullptr;
    const uint32_t type = fomGetObjType(handle);
    // Type 0 is not looked up in the type table and counts as no container. Class 1002 itself is
    // matched by the comparison, classes derived from it by ftmIsKindOf.
    return type != 0 && (type == kContainerClass || ftmIsKindOf(type, kContainerClass))
               ? "container"
               : nullptr;
}

/* The first target of the association in the open object's association
 * array as an identifier handle; the walk's answer (2000 found, 2001
 * none, 0 the array could not be walked). */
fomResult firstTarget(const fomHandle &open, uint32_t number, fomHandle *target) {
    // The handle must be open, because the walk starts from its control block. One step is enough
    // for the first target, and the iterator is closed whatever that step answered. The target is
    // written only when one was found, so callers can tell the other answers apart by the result
    // alone.
    fomItHandle walk{};
    fomHandle item{};
    const fomResult r = fomIterVia(fomVcbN(open.ocb, 0), number, 0, 0, &walk, &item, fciOM());
    fomCloseIterator(&walk);
    if (r == fomSuccess) *target = item;
    return r;
}

/* The check of an object operation's handle: true to go on; else the
 * fatal assertion of a null pointer or 906 was signalled and *refusal
 * holds what the function returns (the handler's answer to 906), so that
 * a handler answering 1 cannot send an invalid handle on. */
bool checkObject(const fomHandle *handle, int *refusal) {
    if (handle == nullptr) {
        *refusal = fciAssertPointer("handle != 0", __LINE__, kUnit);
        return false;
    }
    // The null test has to come first, since the validity test and the refusal both take the
    // handle itself.
    if (!fciIsValidObjHandle(handle)) {
        *refusal = fciRefuse(fpieHandleNotValid, handle);
        return false;
    }
    return true;
}

}  // namespace

// Looser than an object handle's test: page and slot are not looked at, so #5-3-0-0 names
// container 3 of database 5. An open handle qualifies through its control block, and numbered
// handles do not qualify.
bool fciNamesContainer(const fomHandle *handle) {
    if (handle == nullptr) return false;
    if (handle->kind == 0) return handle->ocb != nullptr;
    return handle->kind == fomHandleClosed && handle->oid.db != 0 && handle->oid.oc != 0;
}

// Turns the near handle of a creation, copy or move into the place given to the object manager.
// The place is cleared before the near handle is read, so the two must be different handles. The
// refusal is written only when the result is false, and callers return it as their own result.
bool fciNearPlace(const fomHandle *nearHandle, fomHandle *place, int *refusal) {
    *place = fcivNullHandle;
    const fvError *record = nullptr;
    if (nearHandle == nullptr) {
        *refusal = fciAssertPointer("near != 0", __LINE__, kUnit);
        return false;
    }
    switch (nearHandle->kind) {
    case fciKindFD: record = &fpieNearFD; break;
    case fciKindAP: record = &fpieNearAP; break;
    case fciKindDB:
        // A database stands for its default container.
        if (nearHandle->oid.db == 0) {
            record = &fpieNearHandle;
            break;
        }
        // Database 7 becomes #7-0-0-0: container 0 stands for the default container, so its number
        // need not be known here.
        place->kind = fomHandleClosed;
        place->oid = fsmOID{nearHandle->oid.db, 0, 0, 0};
        return true;
    default:
        // The null handle ends up here too: it has neither a control block nor container numbers,
        // and is refused like any other unusable handle.
        if (!fciNamesContainer(nearHandle)) {
            record = &fpieNearHandle;
            break;
        }
        *place = *nearHandle;
        return true;
    }
    *refusal = fciRefuse(*record, nearHandle);
    return false;
}

extern "C" {

int fciOpenObj(fomHandle *handle, fvMode mode) {
    fciSetContext("fciOpenObj()");
    if (handle == nullptr) return fciAssertPointer("handle != 0", __LINE__, kUnit);
    if (!fciIsValidObjHandle(handle)) return fciRefuse(fpieHandleNotValid, handle);
    // A refusal above returns the handler's answer, while a failure of the object manager gives 0.
    return fomOpenObj1(handle, static_cast<uint8_t>(mode), 0, fciOM()) == fomSuccess ? 1 : 0;
}

// All paths run to the one exit at the end, because the context text is cleared there after a
// refusal as well as after a close.
int fciCloseObj(fomHandle *handle) {
    fciSetContext("fciCloseObj()");
    int result;
    if (handle == nullptr) result = fciAssertPointer("handle != 0", __LINE__, kUnit);
    else if (!fciIsValidObjHandle(handle)) result = fciRefuse(fpieHandleNotValid, handle);
    else result = closeOpen(handle);
    fciSetContext(nullptr);
    return result;
}

void *fciGetObjVM(fomHandle *handle) {
    fciSetContext("fciGetObjPtr()");
    if (handle == nullptr) {
        fciAssertPointer("handle != 0", __LINE__, kUnit);
        return nullptr;
    }
    // The handler's answer is dropped here: whatever it is, the caller gets a null pointer.
    if (!fciIsValidObjHandle(handle)) {
        fciRefuse(fpieHandleNotValid, handle);
        return nullptr;
    }
    // An identifier handle is opened for reading through the caller's own handle and is not closed
    // here, so the caller has to close it. A handle of kind 0 is not opened again and its data
    // pointer is returned as it stands.
    if (handle->kind == fomHandleClosed && fomOpenObj2(handle, fomOpenRead, fciOM()) != fomSuccess)
        return nullptr;
    return handle->data;
}

int fciCreateObj(unsigned typeNumber, fomHandle *nearHandle, fomHandle *out) {
    fciSetContext("fciNewObj()");
    if (out == nullptr) return fciAssertPointer("pResult != 0", __LINE__, kUnit);
    *out = fcivNullHandle;
    // The result handle has been cleared by now, so a caller passing one handle as both near and
    // result would have its near handle refused as null.
    fomHandle place{};
    int refusal = 0;
    if (!fciNearPlace(nearHandle, &place, &refusal)) return refusal;
    if (fomNewObj(typeNumber, &place, out, 0, 0, 1, nullptr) != fomSuccess) {
        *out = fcivNullHandle;
        return 0;
    }
    return 1;
}

unsigned fciGetObjTypeN(const fomHandle *handle) {
    if (handle == nullptr) return 0;
    // A numbered handle has a type only when nothing but its number is set: database handle
    // #5-0-0-0 gives 1004, while the same kind with page 3 gives 0. No context text is set in this
    // function, so callers keep theirs.
    const bool numberOnly = handle->oid.db != 0 && handle->oid.oc == 0 && handle->oid.page == 0 &&
                            handle->oid.slot == 0;
    switch (handle->kind) {
    case 0:
    case fomHandleClosed: return fomGetObjType(handle);
    case fciKindFD: return numberOnly ? 1003u : 0u;
    case fciKindDB: return numberOnly ? 1004u : 0u;
    case fciKindAP: return numberOnly ? 1009u : 0u;
    default: return 0;
    }
}

int fciGetObjOpenMode(const fomHandle *handle) {
    fciSetContext("fciGetObjOpenMode()");
    // An identifier handle and a null pointer give 0 without a signal.
    if (handle == nullptr || !isOpen(handle)) return 0;
    return fomOCBMode(handle->ocb);
}

int fciCloseContObj(fomHandle *handle, int unlock) {
    fciSetContext("fciCloseContObj()");
    if (handle == nullptr) return fciAssertPointer("handle != 0", __LINE__, kUnit);
    // Tested before fciNamesContainer, which would turn the null handle into a refusal; closing
    // nothing counts as done.
    if (fciIsNullHandle(handle)) return 1;
    if (!fciNamesContainer(handle)) return fciRefuse(fpieHandleNotValid, handle);
    // Read before the close, because for an open handle the identifier comes from the control
    // block that the close gives back. The container is closed by these numbers further down.
    const fvId id = fciGetObjId(handle);
    if (!closeOpen(handle)) return 0;
    // With any other value of unlock only the handle is closed, and the container itself is left
    // alone.
    if (unlock != fciCloseAndUnlock) return 1;
    if (fomCloseOC(id.db, id.oc, 1, nullptr) != fomSuccess) return fciRefuse(fpieCloseOC, handle);
    return 1;
}

/* ---- Updating, deleting, locking ------------------------------------------------------------ */

int fciUpdateObj(fomHandle *handle) {
    fciSetContext("fciUpdateObj()");
    int refusal = 0;
    if (!checkObject(handle, &refusal)) return refusal;
    // The same call as in fciOpenObj with the mode fixed to update, so a handle that is already
    // open is passed on as well.
    return fomOpenObj1(handle, fomOpenUpdate, 0, fciOM()) == fomSuccess ? 1 : 0;
}

int fciDeleteObj(fomHandle *handle) {
    fciSetContext("fciDeleteObj()");
    if (handle == nullptr) return fciAssertPointer("handle != 0", __LINE__, kUnit);
    // The null handle must be caught before checkObject, which would signal an error for it. Here
    // it is a warning and the result is 1 whatever the handler answers; fciDeleteNoPropObj returns
    // the handler's answer instead.
    if (fciIsNullHandle(handle)) {
        fciSignal(fvErrorLevelWarning, &fpieDelObjNullH, handle);
        return 1;
    }
    int refusal = 0;
    if (!checkObject(handle, &refusal)) return refusal;
    return fomPDelObj(handle, nullptr, nullptr, fciOM()) == fomSuccess ? 1 : 0;
}

int fciDeleteNoPropObj(fomHandle *handle) {
    fciSetContext("fciDeleteNoPropObj()");
    if (handle == nullptr) return fciAssertPointer("handle != 0", __LINE__, kUnit);
    if (fciIsNullHandle(handle))
        return fciSignal(fvErrorLevelWarning, &fpieDelNoPropObjNullH, handle);
    int refusal = 0;
    if (!checkObject(handle, &refusal)) return refusal;
    return fomDeleteObj(handle, nullptr, nullptr) == fomSuccess ? 1 : 0;
}

int fciLockObj(fomHandle *handle, int lockMode) {
    fciSetContext("fciLockObj()");
    int refusal = 0;
    if (!checkObject(handle, &refusal)) return refusal;
    // The caller's lock mode goes through fomConvertMode first, here and in fciLockNoPropObj. The
    // two functions differ only in the object manager's call, so a change to the checks belongs in
    // both.
    return fomPLockObj(handle, fomConvertMode(lockMode)) == fomSuccess ? 1 : 0;
}

int fciLockNoPropObj(fomHandle *handle, int lockMode) {
    fciSetContext("fciLockNoPropObj()");
    int refusal = 0;
    if (!checkObject(handle, &refusal)) return refusal;
    return fomLockObj(handle, fomConvertMode(lockMode)) == fomSuccess ? 1 : 0;
}

int fciUnlockObj(fomHandle *handle) {
    fciSetContext("fciUnlockObj()");
    int refusal = 0;
    if (!checkObject(handle, &refusal)) return refusal;
    return fomPUnlockObj(handle) == fomSuccess ? 1 : 0;
}

int fciUnlockNoPropObj(fomHandle *handle) {
    fciSetContext("fciUnlockNoPropObj()");
    int refusal = 0;
    if (!checkObject(handle, &refusal)) return refusal;
    return fomUnlockObj(handle) == fomSuccess ? 1 : 0;
}

int fciCheckInObj(fomHandle *handle) {
    fciSetContext("fciCheckInObj()");
    int refusal = 0;
    if (!checkObject(handle, &refusal)) return refusal;
    return fomChkInObj(handle) == fomSuccess ? 1 : 0;
}

int fciCheckOutObj(fomHandle *handle, int mode) {
    fciSetContext("fciCheckOutObj()");
    int refusal = 0;
    if (!checkObject(handle, &refusal)) return refusal;
    // Unlike the lock modes, this mode is handed on unconverted.
    return fomChkOutObj(handle, mode) == fomSuccess ? 1 : 0;
}

/* ---- Copying, moving, changing the class ------------------------------------------------- */

int fciCopyObj(fomHandle *handle, fomHandle *nearHandle, fomHandle *out) {
    fciSetContext("fciCopyObj()");
    if (out == nullptr) return fciAssertPointer("pResult != 0", __LINE__, kUnit);
    *out = fcivNullHandle;
    if (handle == nullptr) return fciAssertPointer("handle != 0", __LINE__, kUnit);
    // Asked before checkObject, so that a database handle is refused as a "database" that cannot
    // be copied. An invalid object handle gives null here and gets its 906 from the next check.
    if (const char *kind = unmovableKind(handle)) return fciRefuse(fpieCopyObj, handle, kind);
    int refusal = 0;
    if (!checkObject(handle, &refusal)) return refusal;
    fomHandle place{};
    if (!fciNearPlace(nearHandle, &place, &refusal)) return refusal;
    if (fomCopyObj(handle, &place, out, fomCopyModeCopy) != fomSuccess) {
        *out = fcivNullHandle;
        return 0;
    }
    return 1;
}

int fciMoveObj(fomHandle *handle, fomHandle *nearHandle) {
    fciSetContext("fciMoveObj()");
    if (handle == nullptr) return fciAssertPointer("handle != 0", __LINE__, kUnit);
    if (const char *kind = unmovableKind(handle)) return fciRefuse(fpieMoveObj, handle, kind);
    int refusal = 0;
    if (!checkObject(handle, &refusal)) return refusal;
    fomHandle place{};
    if (!fciNearPlace(nearHandle, &place, &refusal)) return refusal;
    // The handle at the new place is received apart and replaces the caller's only after success;
    // after a failure that assignment is not reached.
    fomHandle moved{};
    if (fomMoveObj(handle, &place, &moved, nullptr) != fomSuccess) return 0;
    *handle = moved;
    return 1;
}

int fciReplaceObjType(unsigned typeNumber, fomHandle *handle) {
    fciSetContext("fciReplaceObj()");
    int refusal = 0;
    if (!checkObject(handle, &refusal)) return refusal;
    // After a failure the caller's handle is made null, unlike in fciMoveObj, so a caller who
    // wants to go on with the object must keep its identifier beforehand.
    if (fomMigrateObj(typeNumber, handle) != fomSuccess) {
        *handle = fcivNullHandle;
        return 0;
    }
    return 1;
}

/* ---- Queries ------------------------------------------------------------------------------- */

const char *fciGetObjTypeName(const fomHandle *handle) {
    fciSetContext("fciGetObjTypeName()");
    const uint32_t type = fciGetObjTypeN(handle);
    // Type 0 stands for a null pointer or a handle without a type, and gives null without asking
    // the type table.
    return type != 0 ? ftmGetTypeName(type) : nullptr;
}

// Numbered handles answer too: a plain database handle is of kind 1004. A handle without a type
// gives 0 even when typeNumber is 0.
int fciIsKindOf(const fomHandle *handle, unsigned typeNumber) {
    const uint32_t type = fciGetObjTypeN(handle);
    if (type == 0) return 0;
    if (type == typeNumber) return 1;
    return ftmIsKindOf(type, typeNumber) ? 1 : 0;
}

int fciGetObjSize(const fomHandle *handle) {
    fciSetContext("fciGetObjSize()");
    if (handle == nullptr || fciIsNullHandle(handle)) return 0;
    int refusal = 0;
    // The handler's answer is not returned, because an answer of 1 would read as a size of one
    // byte.
    if (!checkObject(handle, &refusal)) return 0;
    if (isOpen(handle)) {
        const int size = fomGetObjSize(handle);
        return size > 0 ? size : 0;
    }
    // Measured through an open of its own, given back at once.
    fomHandle probe = *handle;
    // The copy is opened, not the caller's handle, which therefore stays an identifier handle. The
    // size has to be taken before the copy is closed.
    if (fomOpenObj2(&probe, fomOpenRead, fciOM()) != fomSuccess) return 0;
    const int size = fomGetObjSize(&probe);
    fomCloseObj(&probe, 1, fciOM());
    return size >= 0 ? size : 0;
}

int fciIsObjValid(const fomHandle *handle) {
    fciSetContext("fciIsObjValid()");
    if (handle == nullptr || fciIsNullHandle(handle)) return 0;
    switch (handle->kind) {
    // An open handle is judged by its control block alone; the object manager is asked only about
    // identifier handles.
    case 0: return handle->ocb != nullptr ? 1 : 0;
    case fomHandleClosed: {
        if (!fciIsValidObjHandle(handle)) return 0;
        // Has to be a named object: it lasts to the closing brace and so covers the call below,
        // whereas an unnamed temporary would be gone before it.
        const fciQuietObjectManager quiet;
        return fomIsValidObj(handle) == fomSuccess ? 1 : 0;
    }
    // For numbered handles only the number is checked; a page or slot set beside it does not
    // matter here, though it does in fciGetObjTypeN.
    case fciKindFD: return fciIsFDValid(handle->oid.db);
    case fciKindDB: return fciIsDBValid(handle->oid.db);
    case fciKindAP: return fciIsAPValid(handle->oid.db);
    default: return 0;
    }
}

int fciObjContainedIn(const fomHandle *handle, fomHandle *out) {
    fciSetContext("fciObjContainedIn()");
    if (out == nullptr) return fciAssertPointer("pResult != 0", __LINE__, kUnit);
    *out = fcivNullHandle;
    int refusal = 0;
    if (!checkObject(handle, &refusal)) return refusal;
    if (fomGetCObj(handle, out) != fomSuccess) {
        *out = fcivNullHandle;
        return 0;
    }
    return 1;
}

/* ---- Versions -------------------------------------------------------------------------------- */

int fciGetObjVersStatus(fomHandle *handle) {
    fciSetContext("fciGetObjVersStatus()");
    int refusal = 0;
    // Statuses run from 0 to 2, so 3 can only mean failure. The handler's answer is dropped
    // because 0 or 1 would pass for a status.
    if (!checkObject(handle, &refusal)) return 3;
    uint8_t status = 0;
    if (fomGetObjVS(handle, &status) != fomSuccess || status > 2) return 3;
    return status;
}

int fciSetObjVersStatus(fomHandle *handle, unsigned status) {
    fciSetContext("fciSetObjVersStatus()");
    int refusal = 0;
    if (!checkObject(handle, &refusal)) return refusal;
    return fomSetObjVS(handle, static_cast<uint8_t>(status), fciOM()) == fomSuccess ? 1 : 0;
}

int fciGetObjDefaultVers(fomHandle *handle, fomHandle *out) {
    fciSetContext("fciGetObjDefaultVers()");
    if (out == nullptr) return fciAssertPointer("pResult != 0", __LINE__, kUnit);
    int refusal = 0;
    if (!checkObject(handle, &refusal)) return refusal;
    // A result that is the handle itself is written only when found.
    if (out != handle) *out = fcivNullHandle;
    fomHandle genealogy{};
    // The default version is found in two steps: this call gives the object's genealogy, and the
    // genealogy's default-version association then leads to the version.
    if (fomGetDefV(handle, &genealogy) != fomSuccess) return fciRefuse(fpieGetDefVersGene, handle);
    // Kept for the refusal text below, which is built after the genealogy's handle has been opened
    // and closed.
    const fsmOID genealogyId = genealogy.oid;
    fomHandle found{};
    fomResult r = fomOpenObj2(&genealogy, fomOpenRead, fciOM());
    if (r == fomSuccess) {
        r = firstTarget(genealogy, fomAssocDefaultVersion, &found);
        // Closed whatever the walk answered. The target found is an identifier handle and does not
        // need the genealogy to stay open.
        fomCloseObj(&genealogy, 1, fciOM());
    }
    // Reached when the genealogy could not be opened, when it has no default version and when its
    // associations could not be walked.
    if (r != fomSuccess) {
        // With four numbers of up to 65535 the text takes at most 24 characters and the
        // terminator, so it is not cut.
        char text[48];
        snprintf(text, sizeof text, "#%d-%d-%d-%d", genealogyId.db, genealogyId.oc,
                 genealogyId.page, genealogyId.slot);
        return fciRefuse(fpieGetDefVersAssoc, handle, text);
    }
    *out = found;
    return 1;
}

int fciSetObjDefaultVers(fomHandle *handle) {
    fciSetContext("fciSetObjDefaultVers()");
    int refusal = 0;
    if (!checkObject(handle, &refusal)) return refusal;
    fomHandle genealogy{};
    const fomResult r = fomSetDefV(handle, &genealogy);
    // The genealogy may come back open even when the call failed, so its reference is given back
    // before the result is judged.
    if (genealogy.kind == 0 && genealogy.ocb != nullptr) fomCloseObj(&genealogy, 1, fciOM());
    // Either answer counts as success; fomPositionSet is not treated as a failure.
    return r == fomSuccess || r == fomPositionSet ? 1 : 0;
}

int fciGetObjPrevVers(fomHandle *handle, fomHandle *out) {
    fciSetContext("fciGetObjPrevVers()");
    if (out == nullptr) return fciAssertPointer("pResult != 0", __LINE__, kUnit);
    int refusal = 0;
    if (!checkObject(handle, &refusal)) return refusal;
    // An identifier handle is read through an open of its own, given back
    // afterwards, so the caller's handle stays as it was.
    fomHandle object = *handle;
    // Remembers who opened the object: only a reference taken here is given back, and a handle
    // that came in open stays open.
    const bool openHere = !isOpen(handle);
    if (openHere && fomOpenObj2(&object, fomOpenRead, fciOM()) != fomSuccess) {
        if (out != handle) *out = fcivNullHandle;
        return fciRefuse(fpieGetPrevVersOpen, handle);
    }
    fomHandle found{};
    const fomResult r = firstTarget(object, fomAssocPrevVersion, &found);
    if (openHere) fomCloseObj(&object, 1, fciOM());
    if (r == fomSuccess) {
        *out = found;
        return 1;
    }
    // Only a walk that failed is refused. An object without a previous version falls through to a
    // null result and 0 without a signal, and there the result is cleared even if it is the handle
    // itself. A loop that passes one handle as both thus ends with the null handle after the
    // oldest version.
    if (r == fomFailure) {
        if (out != handle) *out = fcivNullHandle;
        return fciRefuse(fpieGetPrevVersAssoc, handle);
    }
    *out = fcivNullHandle;
    return 0;
}

}  // extern "C"
