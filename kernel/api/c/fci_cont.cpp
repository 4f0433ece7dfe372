// Containers through the C interface: creation with container objects,
// look-up by name, queries, and control by partitions.
#include "api/c/fci_cont.h"

#include "api/c/fci_handle.h"
#include "api/c/fci_init.h"
#include "api/c/fci_object.h"
#include "api/c/fci_start.h"
#include "api/fpi_err.h"
#include "objects/fom.h"
#include "objects/fom_obj.h"
#include "objects/fom_oc.h"
#include "objects/fom_ocloc.h"
#include "storage/containers/fsm_ocset.h"
#include "transactions/fsm_lock.h"

namespace {

// Passed with the line number to the pointer assertions below.
const char kUnit[] = "fciObject";

// Both conditions must hold: a handle of kind 0 without an ocb has no reference that closeIfOpen
// could give back.
bool isOpen(const fomHandle *handle) { return handle->kind == 0 && handle->ocb != nullptr; }

/* The container a handle names, after the checks every container query
 * makes: a null pointer is the fatal assertion, a handle naming no
 * container 906. */
bool containerOf(const fomHandle *handle, fvId *id) {
    // The pointer is tested first because the next check and the refusal both work on the handle.
    // The identifier is written only on success, so callers must not use it after false; each then
    // returns its own failure value.
    if (handle == nullptr) {
        fciAssertPointer("handle != 0", __LINE__, kUnit);
        return false;
    }
    if (!fciNamesContainer(handle)) {
        fciRefuse(fpieHandleNotValid, handle);
        return false;
    }
    *id = fciGetObjId(handle);
    return true;
}

/* Gives back the open reference of a handle before its container changes
 * place. 1, or 0 when the close failed. */
int closeIfOpen(fomHandle *handle) {
    // A handle that is not open counts as success, so callers need no test of their own.
    if (!isOpen(handle)) return 1;
    return fomCloseObj(handle, 1, fciOM()) == fomSuccess ? 1 : 0;
}

/* The database a clustering place lies in. */
uint16_t databaseOf(const fomHandle &place) { return fciGetObjId(&place).db; }

}  // namespace

extern "C" {

/* ---- Creation -------------------------------------------------------------------------------- */

int fciCreateContObj(unsigned typeNumber, fomHandle *nearHandle, const char *name, unsigned hash,
                     unsigned initialPages, unsigned percentGrowth, fomHandle *out) {
    fciSetContext("fciNewContObj()");
    if (out == nullptr) return fciAssertPointer("pResult != 0", __LINE__, kUnit);
    *out = fcivNullHandle;
    fomHandle place{};
    int refusal = 0;
    // When no place can be derived, the result that fciNearPlace left in refusal is passed on
    // unchanged.
    if (!fciNearPlace(nearHandle, &place, &refusal)) return refusal;
    // An empty name is treated like no name, so fomNewObj gets either null or at least one
    // character.
    if (name != nullptr && name[0] == '\0') name = nullptr;
    // Pages, growth and hash are cut to 16 bits here: 65537 initial pages are passed as 1.
    if (fomNewObj(typeNumber, &place, out, uint16_t(initialPages), uint16_t(percentGrowth),
                  uint16_t(hash), name) != fomSuccess) {
        *out = fcivNullHandle;
        return 0;
    }
    return 1;
}

// Works in two stages: fomNewBOC delivers the first number of a run of count containers, then the
// loop makes one container object in each. With first 12 and count 3 the objects go into
// containers 12, 13 and 14, in the order of out.
int fciCreateContObjs(unsigned typeNumber, unsigned count, fomHandle *nearHandle, unsigned hash,
                      unsigned initialPages, unsigned percentGrowth, int keepOpen, fomHandle *out) {
    fciSetContext("fciNewContObjs()");
    if (out == nullptr) return fciAssertPointer("pResult != 0", __LINE__, kUnit);
    // Done before the place is worked out, so that each later refusal leaves the whole array null.
    for (unsigned i = 0; i < count; ++i) out[i] = fcivNullHandle;
    fomHandle place{};
    int refusal = 0;
    if (!fciNearPlace(nearHandle, &place, &refusal)) return refusal;
    const uint16_t db = databaseOf(place);
    // The hash passes through 16 bits before it becomes an int, so the value handed over lies in 0
    // to 65535 and is never negative.
    const int first = fomNewBOC(typeNumber, db, uint16_t(initialPages), uint16_t(percentGrowth),
                                int(uint16_t(hash)), count);
    if (first == 0) return 0;
    unsigned made = 0;
    for (; made < count; ++made) {
        fomHandle container{};
        container.kind = fomHandleClosed;
        container.oid = fsmOID{db, uint16_t(first + made), 0, 0};
        // A break leaves made at the index of the failing element, which both the success test and
        // the clean-up below depend on.
        if (fomNewCObj(typeNumber, &container, &out[made]) != fomSuccess) break;
        // Without keepOpen each object is closed before the next one is made, so at most one is
        // open at a time. If this close fails, out[made] may still be open.
        if (!keepOpen && fomCloseObj(&out[made], 1, fciOM()) != fomSuccess) break;
    }
    if (made == count) return 1;
    // Every output made null, none left holding an open reference.
    for (unsigned i = 0; i <= made && i < count; ++i) {
        // The loop runs up to and including made, because the element whose close failed may still
        // hold a reference. The result is ignored, as the call already ends with 0.
        closeIfOpen(&out[i]);
        out[i] = fcivNullHandle;
    }
    return 0;
}

/* ---- Finding and opening by name ----------------------------------------------------------- */

int fciIsContObjExist(unsigned db, const char *name) {
    fciSetContext("fciIsContObjExist()");
    // The number is tested after the cut to 16 bits, so 65536 counts as database 0.
    if (name == nullptr || uint16_t(db) == 0) return 0;
    // Stays in force until the return, so it covers both the open and the close of the probe: a
    // failed open is the answer here, not an error.
    const fciNullHandlerScope quiet;
    fomHandle probe{};
    if (fomOpenCObj(&probe, uint16_t(db), 0, name) != fomSuccess) return 0;
    closeIfOpen(&probe);
    return 1;
}

// Unlike fciIsContObjExist this keeps the object open for the caller, and unlike fciOpenContObj it
// answers a null pointer or a failed open with a silent 0.
int fciIsContObjExistOpen(unsigned db, const char *name, fvMode mode, fomHandle *out) {
    fciSetContext("fciIsContObjExistOpen()");
    if (out == nullptr) return 0;
    *out = fcivNullHandle;
    if (name == nullptr || uint16_t(db) == 0) return 0;
    const fciNullHandlerScope quiet;
    if (fomOpenCObj(out, uint16_t(db), int(mode), name) != fomSuccess) {
        *out = fcivNullHandle;
        return 0;
    }
    return 1;
}

// No null handler is set here, so errors of the open are left to be reported. The name is checked
// before out, which therefore stays untouched when the name is null.
int fciOpenContObj(unsigned db, const char *name, fvMode mode, fomHandle *out) {
    fciSetContext("fciOpenContObj()");
    if (name == nullptr) return fciAssertPointer("contName != 0", __LINE__, kUnit);
    if (out == nullptr) return fciAssertPointer("pResult != 0", __LINE__, kUnit);
    *out = fcivNullHandle;
    // The refusal carries the number as the caller gave it, not its 16-bit form.
    if (uint16_t(db) == 0) return fciRefuse(fpieDBIDNotValid, nullptr, int(db));
    if (fomOpenCObj(out, uint16_t(db), int(mode), name) != fomSuccess) {
        *out = fcivNullHandle;
        return 0;
    }
    return 1;
}

/* ---- Queries ----------------------------------------------------------------------------------- */

const char *fciGetContObjName(const fomHandle *handle) {
    fciSetContext("fciGetContObjName()");
    // Avoids containerOf on purpose of result: a null or unsuitable handle gives null without an
    // assertion or a 906.
    if (handle == nullptr || !fciNamesContainer(handle)) return nullptr;
    char *text = fciGetAvailNameString();
    if (text == nullptr) return nullptr;
    const fciNullHandlerScope quiet;
    uint16_t length = 0;
    if (fomGetCName(handle, text, fciNameBufferSize, &length) != fomSuccess) return nullptr;
    // The terminator goes right after the name, or into the last byte when the reported length
    // reaches the buffer size, so the write stays inside the buffer.
    text[length < fciNameBufferSize ? length : fciNameBufferSize - 1] = '\0';
    return text;
}

int fciGetContObjOpenMode(const fomHandle *handle) {
    fciSetContext("fciGetContObjOpenMode()");
    fvId id{};
    if (!containerOf(handle, &id)) return 0;
    return fsmOcOpenMode(id.db, id.oc);
}

int fciIsContObjUpdated(const fomHandle *handle) {
    fciSetContext("fciIsContObjUpdated()");
    fvId id{};
    if (!containerOf(handle, &id)) return 0;
    return fsmOcIsUpdated(id.db, id.oc) ? 1 : 0;
}

// Failure is -1 here rather than 0, for a refused handle as well as for a stamp that cannot be
// read.
long fciGetContObjTimestamp(const fomHandle *handle) {
    fciSetContext("fciGetContObjTimestamp");
    fvId id{};
    if (!containerOf(handle, &id)) return -1;
    fsmOcTimestamp stamp{};
    if (fsmGetOcTimestamp(id.db, id.oc, &stamp) != fsmOK) return -1;
    return long(stamp.timestamp);
}

unsigned fciContObjContainedIn(const fomHandle *handle) {
    fciSetContext("fciContObjcontainedIn()");
    fvId id{};
    if (!containerOf(handle, &id)) return 0;
    return id.db;
}

int fciSetContObjHandle(fomHandle *out, unsigned db, unsigned container) {
    fciSetContext("fciSetContObjHandle()");
    if (out == nullptr) return fciAssertPointer("pResult != 0", __LINE__, kUnit);
    *out = fcivNullHandle;
    if (uint16_t(db) == 0) return fciRefuse(fpieDBIDNotValid, nullptr, int(db));
    // Database in the low half, container in the high half: database 3 and container 5 give
    // 0x00050003.
    const uint32_t dbOc = uint32_t(uint16_t(db)) | (uint32_t(uint16_t(container)) << 16);
    // The container is opened for read only when its open mode is 0; one already open keeps its
    // mode. It is not closed again here.
    if (fsmOcOpenMode(uint16_t(db), uint16_t(container)) == 0 &&
        fomOpenOC(dbOc, nullptr, fomOpenRead) != fomSuccess)
        return 0;
    // Read into a local first, so that out is still the null handle if the look-up fails.
    fsmOID oid{};
    if (fsmGetOcOID(uint16_t(db), uint16_t(container), &oid) != fsmOK) return 0;
    out->kind = fomHandleClosed;
    out->oid = oid;
    return 1;
}

/* ---- Control by partitions ------------------------------------------------------------------- */

unsigned fciContObjControlledBy(const fomHandle *handle) {
    fciSetContext("fciContObjControlledBy()");
    fvId id{};
    if (!containerOf(handle, &id)) return 0;
    uint16_t partition = 0;
    // 0 stands for a failed look-up or a refused handle.
    return fomOCLocation(id.db, id.oc, &partition) == fomSuccess ? partition : 0;
}

int fciTransferControlContObj(fomHandle *handle, unsigned ap) {
    fciSetContext("fciTransferControlContObj()");
    fvId id{};
    if (!containerOf(handle, &id)) return 0;
    // Checked before the close, so a refused partition number leaves the handle as it was.
    if (uint16_t(ap) == 0) return fciRefuse(fpieAPIDNotValid, handle, int(ap));
    if (!closeIfOpen(handle)) return 0;
    // Uses the identifier taken before the close. If the move fails, the handle's reference has
    // already been given back.
    return fomMoveOC(id.db, id.oc, uint16_t(ap)) == fomSuccess ? 1 : 0;
}

int fciReturnControlContObj(fomHandle *handle) {
    fciSetContext("fciReturnControlContObj()");
    fvId id{};
    if (!containerOf(handle, &id)) return 0;
    // Same order as in the transfer: identifier first, then the close, and no return of control
    // when the close fails.
    if (!closeIfOpen(handle)) return 0;
    return fomReturnOC(id.db, id.oc) == fomSuccess ? 1 : 0;
}

}  // extern "C"
