// Object identifiers, references and handles: fvId and fvShortId, linking a
// handle into its session's list, and the handle's construction,
// assignment, opening, pinning, closing and printing.
#include "api/fpi_handle.h"

#include <string.h>

#include "api/fpi_err.h"
#include "api/fpi_hlist.h"
#include "api/fpi_init.h"
#include "api/fpi_obj.h"
#include "objects/fom_obj.h"
#include "objects/fom_ocb.h"
#include "objects/fom_session.h"
#include "platform/fcm.h"
#include "platform/feh.h"
#include "platform/fnl.h"
#include "platform/fos.h"
#include "storage/objects/fsm_obj.h"
#include "types/ftm.h"

// get_oid() hands out the handle's own h.oid reinterpreted as an fvId, so the two types must agree
// field by field. Moving oc, page or slot in only one of them stops the build here instead of
// corrupting identifiers at run time.
static_assert(sizeof(fvId) == sizeof(fsmOID), "fvId has the identifier's layout");
static_assert(offsetof(fvId, oc) == offsetof(fsmOID, oc), "fvId.oc");
static_assert(offsetof(fvId, page) == offsetof(fsmOID, page), "fvId.page");
static_assert(offsetof(fvId, slot) == offsetof(fsmOID, slot), "fvId.slot");
// With h at offset 0, the address of a handle is also the address of its fomHandle. A field placed
// ahead of h would break that.
static_assert(offsetof(fvHandleBase, h) == 0, "a handle is passed as its fomHandle");

namespace {

/* Storage-manager errors after which a validity probe's pending errors
 * only mean "no such object". */
enum : uint32_t { kUnknownPage = 4500, kPageOutOfRange = 4512, kNoSuchPage = 4519 };

// A null session gives null data instead of a dereference, and callers pass that null on to the
// object manager.
fomSessionData *omOf(fcmSession *session) {
    return session != nullptr ? static_cast<fomSessionData *>(session->data[fcmComponentFom])
                              : nullptr;
}

// Lends out identifier storage that the caller never frees. A slot stays intact until
// fpiIdRingSize further requests have come round to it: at position fpiIdRingSize - 1 the last
// slot is returned and the position wraps to 0. The result is null when there is no session data.
fvId *nextRingSlot() {
    fpiSessionData *d = fpiSessionDataGetFunction();
    if (d == nullptr) return nullptr;
    fvId *slot = &d->idRing[d->idRingPosition];
    d->idRingPosition = (d->idRingPosition + 1) % fpiIdRingSize;
    return slot;
}

// Each form has one buffer per session, so a second sprint(nullptr) of the same form overwrites
// the text of the first. A full and a short identifier can be held side by side.
char *printBuffer(bool shortForm) {
    fpiSessionData *d = fpiSessionDataGetFunction();
    if (d == nullptr) return nullptr;
    return shortForm ? d->shortIdPrint : d->idPrint;
}

// A mode outside 0 to 2 gives an empty string rather than null, so the result can go straight to a
// %s.
const char *modeName(int mode) {
    static const char *const names[] = {"fvcNoOpen", "fvcRead", "fvcUpdate"};
    return mode >= 0 && mode <= 2 ? names[mode] : "";
}

}  // namespace

// Both conversions fill the fields by position, so they rely on db, oc, page, slot being the
// declared order in both types.
fvId fpiIdFromOid(const fsmOID &oid) { return fvId{oid.db, oid.oc, oid.page, oid.slot}; }
fsmOID fpiOidFromId(const fvId &id) { return fsmOID{id.db, id.oc, id.page, id.slot}; }
bool fpiSameId(const fvId &a, const fvId &b) {
    return a.db == b.db && a.oc == b.oc && a.page == b.page && a.slot == b.slot;
}

/* Asks the object manager whether the object exists, with its messages
 * suppressed: the null handler without exceptions; with exceptions, the
 * pending errors of a plain "no such page" are dropped and others raised. */
bool fpiProbeValidObj(const fomHandle *handle) {
    fehSessionData *errors = fehSessionDataGetFunction();
    if (errors == nullptr) return fomIsValidObj(handle) == fomSuccess;
    if (!fvException::_enabled) {
        // The handler is swapped for this one call only. It has to be put back before returning,
        // or later errors of the session would also go to the null handler.
        errors->savedErrorHandler = errors->errorHandler;
        errors->errorHandler = fvNullErrorHandler;
        const bool valid = fomIsValidObj(handle) == fomSuccess;
        errors->errorHandler = errors->savedErrorHandler;
        return valid;
    }
    // Marks where the probe's own errors begin. With 2 errors already pending, before is 2,
    // pending[2] is the first one the probe added, and setting count back to 2 drops the new ones
    // while keeping the earlier two.
    const uint32_t before = errors->count;
    const bool valid = fomIsValidObj(handle) == fomSuccess;
    if (!valid && errors->count > before) {
        // Only the first error the probe added decides between dropping and raising.
        const uint32_t first = errors->pending[before].number;
        if (first != kUnknownPage && first != kPageOutOfRange && first != kNoSuchPage) {
            fvThrowException(errors);
            return false;
        }
    }
    errors->count = before;
    return valid;
}

/* ---- fvId ---------------------------------------------------------------------------- */

fvId &fvId::operator=(const fvObj *object) {
    if (object == nullptr) {
        *this = fvId{0, 0, 0, 0};
        return *this;
    }
    // An object without an OCB leaves the identifier at its previous value; only a null object
    // clears it.
    if (fomOCB *ocb = fpiObjOCB(object)) *this = fpiIdFromOid(fomOCBOid(ocb));
    return *this;
}

fvId &fvId::operator=(const fvHandleBase &handle) {
    *this = handle.id();
    return *this;
}

bool fvId::operator==(const fvObj *object) const {
    if (object == nullptr) return isNull();
    // An object without an OCB equals no identifier, not even the all-zero one.
    fomOCB *ocb = fpiObjOCB(object);
    return ocb != nullptr && fpiSameId(*this, fpiIdFromOid(fomOCBOid(ocb)));
}

bool fvId::operator==(const fvHandleBase &handle) const { return fpiSameId(*this, handle.id()); }

bool fvId::isValid() const {
    // An identifier that fails isOK() is answered without asking the object manager.
    if (!isOK()) return false;
    fomHandle h{};
    h.kind = fpiKindId;
    h.oid = fpiOidFromId(*this);
    return fpiProbeValidObj(&h);
}

int fvId::update() {
    const fsmOID oid = fpiOidFromId(*this);
    if (fomUpdateOid(&oid) != fomSuccess) {
        fpiThrow();
        return 0;
    }
    return 1;
}

// Opens through a local fomHandle and returns the object's address. Nothing here closes it again,
// unlike pin(), whose temporary handle closes itself in its destructor. A refused open gives null
// without a call to fpiThrow().
fvObj *fvId::vm(fvMode mode) {
    if (isNull()) return nullptr;
    const fpiOperationScope inOperation("fvId::vm()");
    fomHandle h{};
    h.kind = fpiKindId;
    h.oid = fpiOidFromId(*this);
    if (fomOpenObj2(&h, static_cast<uint8_t>(mode), fomGetWS()) != fomSuccess) return nullptr;
    return static_cast<fvObj *>(h.data);
}

// The temporary handle opens the object and its pin() adds a second reference. The destructor
// gives back the first on return, so the one from the pin remains and keeps the object open until
// unpin().
fvObj *fvId::pin(fvMode mode) const {
    fpiHandle<fvObj> temporary;
    temporary = *this;
    return temporary.pin(mode);
}

// Opening the temporary supplies the object address that the release needs. Its own reference goes
// in the destructor, so the net effect is one pin fewer.
void fvId::unpin() const {
    fpiHandle<fvObj> temporary;
    temporary = *this;
    temporary.unpin();
}

void fvId::print(FILE *file, unsigned char newline) const {
    fvfprintf(11, file, "#%d-%d-%d-%d%s", db, oc, page, slot, newline ? "\n" : "");
}

char *fvId::sprint(char *buffer) const {
    if (buffer == nullptr) buffer = printBuffer(false);
    // A caller's buffer must hold at least fpiIdPrintSize bytes, since that size is assumed here.
    // The identifier {1, 2, 3, 4} gives "#1-2-3-4".
    if (buffer != nullptr) snprintf(buffer, fpiIdPrintSize, "#%d-%d-%d-%d", db, oc, page, slot);
    return buffer;
}

/* ---- fvShortId -------------------------------------------------------------------------- */

fvShortId &fvShortId::operator=(const fvObj *object) {
    if (object == nullptr) {
        page = slot = 0;
        return *this;
    }
    // Without an OCB, page and slot keep their old values.
    if (fomOCB *ocb = fpiObjOCB(object)) {
        const fsmOID oid = fomOCBOid(ocb);
        page = oid.page;
        slot = oid.slot;
    }
    return *this;
}

fvShortId &fvShortId::operator=(const fvHandleBase &handle) {
    const fvId id = handle.id();
    page = id.page;
    slot = id.slot;
    return *this;
}

// Compares page and slot only, so db and oc play no part: objects 1-2-30-4 and 1-5-30-4 both equal
// the short identifier 30-4.
bool fvShortId::operator==(const fvObj *object) const {
    if (object == nullptr) return page == 0 && slot == 0;
    fomOCB *ocb = fpiObjOCB(object);
    if (ocb == nullptr) return false;
    const fsmOID oid = fomOCBOid(ocb);
    return oid.page == page && oid.slot == slot;
}

bool fvShortId::operator==(const fvHandleBase &handle) const {
    const fvId id = handle.id();
    return id.page == page && id.slot == slot;
}

void fvShortId::print(FILE *file, unsigned char newline) const {
    fvfprintf(12, file, "#?-?-%d-%d%s", page, slot, newline ? "\n" : "");
}

char *fvShortId::sprint(char *buffer) const {
    if (buffer == nullptr) buffer = printBuffer(true);
    if (buffer != nullptr) snprintf(buffer, fpiIdPrintSize, "#?-?-%d-%d", page, slot);
    return buffer;
}

/* ---- fvHandleBase ------------------------------------------------------------------------ */

fvHandleBase *fvHandleBase::createHandleStackDummyHead() {
    // The head lives in fosCalloc memory and is constructed in place, so a plain delete must not
    // be used on it.
    void *memory = fosCalloc(1, sizeof(fvHandleBase));
    if (memory == nullptr) return nullptr;
    fvHandleBase *head = new (memory) fvHandleBase();
    head->detach();
    return head;
}

// An object handle is null only when both pointers are null; for other kinds the identifier
// decides.
bool fvHandleBase::isNullHandle() const {
    if (h.kind == fpiKindObject) return h.data == nullptr && h.ocb == nullptr;
    return fpiIdFromOid(h.oid).isNull();
}

// Accepts an open handle, or an identifier that passes isOK(). It makes no lookup, so the object
// need not exist.
bool fvHandleBase::isValidObjHandle() const {
    return isOpen() || (h.kind == fpiKindId && fpiIdFromOid(h.oid).isOK());
}

fvId fvHandleBase::id() const {
    // An object handle takes its identifier from the OCB and does not consult h.oid.
    if (h.kind == fpiKindObject)
        return h.ocb != nullptr ? fpiIdFromOid(fomOCBOid(h.ocb)) : fvId{0, 0, 0, 0};
    return fpiIdFromOid(h.oid);
}

fcmSession *fvHandleBase::session() const { return fcmSessionCurrentGetFunction(); }

void fvHandleBase::link(fcmSession *session) {
    // A non-null prev marks a handle that is already in a list, which makes repeated calls
    // harmless.
    if (prev != nullptr) return;
    fpiSessionData *d = fpiSessionDataOf(session);
    if (d == nullptr || d->handleListHead == nullptr) return;
    fvHandleBase *head = d->handleListHead;
    // Inserts right after the head, so the newest handle comes first: linking B into head, A gives
    // head, B, A. head->next is used unchecked and must not be null even when the head is alone.
    next = head->next;
    prev = head;
    head->next->prev = this;
    head->next = this;
}

void fvHandleBase::unlink() {
    if (prev == nullptr) return;
    prev->next = next;
    next->prev = prev;
}

// A handle that is not open counts as success, so destructors and assignments can call this
// unconditionally. It reports failure only through its result and never calls fpiThrow() itself.
int fvHandleBase::closeObject() {
    if (!isOpen()) return 1;
    return fomCloseObj(&h, 0, omOf(session())) == fomSuccess ? 1 : 0;
}

/* ---- fpiHandle<fvObj> ------------------------------------------------------------------ */

fpiHandle<fvObj>::fpiHandle(const fpiHandle &source) : fvHandleBase() {
    copyValue(source);
    if (source.isOpen()) {
        fcmSession *s = source.session();
        link(s);
        /* Each open handle owns one open reference; a refused reopen
         * leaves an identifier handle that owns none. */
        if (fomOpenObj2(&h, static_cast<uint8_t>(source.get_openMode()), omOf(s)) != fomSuccess) {
            // The identifier comes from source, because this handle's own h has just been through
            // a failed open.
            const fvId id = source.id();
            h = fomHandle();
            h.kind = fpiKindId;
            h.oid = fpiOidFromId(id);
        }
    }
}

// An identifier with only db set makes a database handle: {3, 0, 0, 0} becomes fpiKindDB, while
// {3, 5, 0, 0} and the all-zero identifier become fpiKindId.
fpiHandle<fvObj>::fpiHandle(const fvId &id) {
    const bool databaseOnly = id.db != 0 && id.oc == 0 && id.page == 0 && id.slot == 0;
    h.kind = databaseOnly ? fpiKindDB : fpiKindId;
    h.oid = fpiOidFromId(id);
}

// Takes over the object's address and OCB without an open call, so no reference is added here, yet
// the destructor still goes through closeObject(). A null object, or one without an OCB, leaves
// the handle as default-constructed.
fpiHandle<fvObj>::fpiHandle(const fvObj *object) {
    if (object == nullptr) return;
    fomOCB *ocb = fpiObjOCB(object);
    if (ocb == nullptr) return;
    h.kind = fpiKindObject;
    h.data = const_cast<fvObj *>(object);
    h.ocb = ocb;
    link(fcmSessionCurrentGetFunction());
}

fpiHandle<fvObj>::fpiHandle(const d_Ref_Any &ref) {
    h.kind = fpiKindId;
    h.oid = fpiOidFromId(ref.id);
}

fpiHandle<fvObj>::~fpiHandle() {
    closeObject();
    // The handle must leave the list before its memory goes, or its neighbours would point at a
    // dead handle.
    unlink();
}

fpiHandle<fvObj> &fpiHandle<fvObj>::operator=(const fpiHandle &source) {
    // Self-assignment would otherwise close the very object that is about to be copied.
    if (this == &source) return *this;
    fcmSession *remembered = nullptr;
    if (isOpen()) {
        remembered = session();
        closeObject();
    }
    copyValue(source);
    if (source.isOpen()) {
        // A remembered session means this handle was open before, so linking is skipped; otherwise
        // the source's session is used and the handle joins its list.
        if (remembered == nullptr) {
            remembered = source.session();
            link(remembered);
        }
        if (fomOpenObj2(&h, static_cast<uint8_t>(source.get_openMode()), omOf(remembered)) !=
            fomSuccess) {
            const fvId id = source.id();
            h = fomHandle();
            h.kind = fpiKindId;
            h.oid = fpiOidFromId(id);
        }
    } else {
        link(remembered != nullptr ? remembered : fcmSessionCurrentGetFunction());
    }
    return *this;
}

fpiHandle<fvObj> &fpiHandle<fvObj>::operator=(const fvId &id) {
    closeObject();
    // Resetting h first keeps object pointers from the previous value out of the new identifier
    // handle.
    h = fomHandle();
    h.kind = fpiKindId;
    h.oid = fpiOidFromId(id);
    return *this;
}

// Replaces only page and slot, so db and oc carry over: an identifier handle for 1-2-30-4 assigned
// the short identifier 31-5 becomes 1-2-31-5. A handle still of object kind after the close is
// reset first.
fpiHandle<fvObj> &fpiHandle<fvObj>::operator=(const fvShortId &id) {
    closeObject();
    if (h.kind == fpiKindObject) h = fomHandle();
    h.kind = fpiKindId;
    h.oid.page = id.page;
    h.oid.slot = id.slot;
    return *this;
}

fpiHandle<fvObj> &fpiHandle<fvObj>::operator=(const fvObj *object) {
    closeObject();
    if (object == nullptr) {
        makeNull();
        return *this;
    }
    fomOCB *ocb = fpiObjOCB(object);
    if (ocb == nullptr) return *this;
    h = fomHandle();
    h.kind = fpiKindObject;
    h.data = const_cast<fvObj *>(object);
    h.ocb = ocb;
    link(session());
    return *this;
}

void fpiHandle<fvObj>::nullify() {
    closeObject();
    makeNull();
}

// Keeps only the container part of the argument's identifier, so 1-2-30-4 yields a handle for
// 1-2-0-0. Kinds other than object and identifier are refused, and the caller receives what
// fvSignal() returned.
int fpiHandle<fvObj>::set_container(const fpiHandle &container) {
    if (container.kind() != fpiKindObject && container.kind() != fpiKindId) {
        const fpiOperationScope inOperation("fvHandle(fvObj):set_container()");
        const int r = fvSignal(fvErrorLevelError, fpieSetCont, &container);
        if (r == 0) fpiThrow();
        return r;
    }
    // Read before closing and resetting, because container may be this same handle.
    const fvId of = container.id();
    closeObject();
    h = fomHandle();
    h.kind = fpiKindId;
    h.oid = fsmOID{of.db, of.oc, 0, 0};
    return 1;
}

// Compares identity only: an open handle equals a closed one for the same object, whatever the
// open mode.
bool fpiHandle<fvObj>::operator==(const fpiHandle &other) const {
    return fpiSameId(id(), other.id());
}

bool fpiHandle<fvObj>::operator==(const fvObj *object) const {
    if (object == nullptr) return isNullHandle();
    fomOCB *ocb = fpiObjOCB(object);
    return ocb != nullptr && fpiSameId(id(), fpiIdFromOid(fomOCBOid(ocb)));
}

fvObj *fpiHandle<fvObj>::operator*() const {
    // Dereferencing an identifier handle opens it for reading, which changes the handle although
    // the method is const, and it stays open afterwards.
    if (h.kind == fpiKindId) return open(fvcRead) == 1 ? static_cast<fvObj *>(h.data) : nullptr;
    if (h.kind == fpiKindObject) return static_cast<fvObj *>(h.data);
    return nullptr;
}

// The result has two lifetimes. For an open handle it is a ring copy, which later requests
// overwrite and which does not affect the handle. Otherwise it points into the handle itself, so
// writing through it changes the handle and it dies with it.
fvId *fpiHandle<fvObj>::get_oid() const {
    if (isOpen()) {
        fvId *slot = nextRingSlot();
        if (slot != nullptr) *slot = id();
        return slot;
    }
    return reinterpret_cast<fvId *>(&const_cast<fpiHandle *>(this)->h.oid);
}

fpiHandle<fvObj>::operator fvId &() const {
    fvId *slot = nextRingSlot();
    *slot = id();
    return *slot;
}

int fpiHandle<fvObj>::get_openMode() const { return isOpen() ? fomOCBMode(h.ocb) : 0; }

// Only identifier handles cause a probe. An object handle is judged by being open, and the FD, DB
// and AP kinds merely need a nonzero db.
int fpiHandle<fvObj>::isValid() const {
    switch (h.kind) {
    case fpiKindObject: return isOpen();
    case fpiKindId: return isValidObjHandle() && fpiProbeValidObj(&h);
    case fpiKindFD:
    case fpiKindDB:
    case fpiKindAP: return h.oid.db != 0;
    default: return 0;
    }
}

bool fpiHandle<fvObj>::isGoodOID() const {
    return h.kind == fpiKindId && fpiIdFromOid(h.oid).isOK();
}

fvObj *fpiHandle<fvObj>::get_vm() const {
    if (h.kind == fpiKindObject) return static_cast<fvObj *>(h.data);
    if (h.kind == fpiKindId) return open(fvcRead) == 1 ? static_cast<fvObj *>(h.data) : nullptr;
    return nullptr;
}

// Leaves two references behind: the handle's own from open() and one added for the pin. Closing
// the handle gives back only its own, so the object stays open until unpin().
fvObj *fpiHandle<fvObj>::pin(fvMode mode) const {
    if (open(mode) != 1) return nullptr;
    if (fomIncObjOpenCount(h.ocb) < 0) return nullptr;
    return static_cast<fvObj *>(h.data);
}

void fpiHandle<fvObj>::unpin() const {
    // The release works on the object's address, which an identifier handle has only once it is
    // opened.
    if (h.kind == fpiKindId && open(fvcRead) != 1) return;
    if (!isOpen()) return;
    fvDerefUtil::giveBack(static_cast<fvObj *>(h.data));
}

void fpiHandle<fvObj>::print(FILE *file) const { id().print(file, 1); }

void fpiHandle<fvObj>::print1(FILE *file) const {
    const fvId i = id();
    switch (h.kind) {
    case fpiKindObject:
        if (isOpen()) {
            const uint32_t type = fomGetObjType(&h);
            const char *name = ftmGetTypeName(type);
            fvfprintf(13, file, "OID = #%d-%d-%d-%d, class = %s, openMode = %s\n", i.db, i.oc,
                      i.page, i.slot, name != nullptr ? name : "", modeName(get_openMode()));
        } else if (h.data == nullptr) {
            fvfprintf(14, file, "OID = #0-0-0-0, which is not valid\n");
        } else {
            fvfprintf(15, file, "Invalid handle: pObject = 0x%lx, pOCB = 0x%lx\n",
                      (unsigned long)(uintptr_t)h.data, (unsigned long)(uintptr_t)h.ocb);
        }
        break;
    case fpiKindId:
        // isValid() probes the object manager, so printing an identifier handle is more than
        // formatting.
        if (isValid()) fvfprintf(16, file, "OID = #%d-%d-%d-%d\n", i.db, i.oc, i.page, i.slot);
        else
            fvfprintf(17, file, "Invalid handle: OID = #%d-%d-%d-%d\n", i.db, i.oc, i.page, i.slot);
        break;
    case fpiKindFD:
        fvfprintf(18, file, "OID = #%d-%d-%d-%d, class = fvFDObj\n", i.db, i.oc, i.page, i.slot);
        break;
    case fpiKindDB:
        fvfprintf(19, file, "OID = #%d-%d-%d-%d, class = fvDBObj\n", i.db, i.oc, i.page, i.slot);
        break;
    case fpiKindAP:
        fvfprintf(40, file, "OID = #%d-%d-%d-%d, class = fvAPObj\n", i.db, i.oc, i.page, i.slot);
        break;
    default:
        fvfprintf(20, file, "Invalid handle (state = %d): OID = #%d-%d-%d-%d\n", h.kind, i.db, i.oc,
                  i.page, i.slot);
        break;
    }
}

void fpiHandle<fvObj>::print2(FILE *file) const {
    // The details below are read through the OCB, so a handle that is not open prints just its
    // identifier.
    if (!isOpen()) {
        print(file);
        return;
    }
    fprintf(file, "pObject = 0x%lx, pOCB = 0x%lx\n    ", (unsigned long)(uintptr_t)h.data,
            (unsigned long)(uintptr_t)h.ocb);
    print(file);
    const ftmEntry *shape = fomOCBShape(h.ocb);
    fprintf(file, "    typeN = %d, openCount = %d, nVCB = %d, size = %d\n", int(fomGetObjType(&h)),
            int(h.ocb->handle.openCount), shape != nullptr ? int(shape->shape.nVArray) : 0,
            fsmHanObjSize(&h.ocb->handle));
}

// For an open handle this uses up one ring slot, bringing forward the reuse of earlier get_oid()
// results.
char *fpiHandle<fvObj>::sprint(char *buffer) const { return get_oid()->sprint(buffer); }

// Returns 1 on success. Callers compare with 1 because a refusal returns whatever fvSignal()
// answered, not necessarily 0. The three refusals share the exit at the end, while a failed
// fomOpenObj1() leaves early with 0.
int fpiHandle<fvObj>::open(fvMode mode) const {
    fpiHandle *self = const_cast<fpiHandle *>(this);
    const fpiOperationScope inOperation("fvHandle(fvObj)::open()");
    // Linking comes first, so the handle is in the session's list even if the open is then
    // refused.
    self->link(session());
    int refusal = 0;
    if (mode > fpiMaxOpenMode) {
        refusal = fvSignal(fvErrorLevelError, fpieOpenModeNotValid, this);
    } else if (h.kind == fpiKindFD || h.kind == fpiKindDB || h.kind == fpiKindAP) {
        refusal = fvSignal(fvErrorLevelError, fpieOpenObjHandle, this,
                           mode == fvcUpdate ? "updating" : "reading");
    } else if (!isValidObjHandle()) {
        refusal = fvSignal(fvErrorLevelError, fpieHandleNotValid, this);
    } else {
        // Recorded before the open, which can change h.kind. It limits the fvNewVersInit() step to
        // handles that were identifiers on entry, so an already open object that is reopened for
        // update skips it.
        const bool wasId = h.kind == fpiKindId;
        if (fomOpenObj1(&self->h, static_cast<uint8_t>(mode), 0, omOf(session())) != fomSuccess) {
            fpiThrow();
            return 0;
        }
        uint8_t versionStatus = 0;
        if (wasId && mode == fvcUpdate && fomGetObjVS(&self->h, &versionStatus) == fomSuccess &&
            versionStatus != 0) {
            fvObj *object = static_cast<fvObj *>(h.data);
            uintptr_t vptr = 0;
            // Copies out the object's first word, where common C++ ABIs keep the virtual table
            // pointer. If it is zero, a virtual call would crash, so a warning is signalled
            // instead and the open still counts as successful.
            memcpy(&vptr, object, sizeof vptr);
            if (vptr == 0) {
                fvSignal(fvErrorLevelWarning, fpieVTable, this,
                         "call the virtual function fvNewVersInit()");
                return 1;
            }
            if (!object->fvNewVersInit()) {
                const int r = fvSignal(fvErrorLevelError, fpieNewVersInit, this);
                fpiThrow();
                return r;
            }
        }
        return 1;
    }
    fpiThrow();
    return refusal;
}

// Opens directly through fomOpenObj2(), without the kind checks and the fvNewVersInit() step of
// open(). A refused open returns 0 without fpiThrow(), and the handle is linked only after
// success.
int fpiHandle<fvObj>::sysOpen(fvMode mode) {
    if (mode > fpiMaxOpenMode) {
        const int r = fvSignal(fvErrorLevelError, fpieOpenModeNotValid, this);
        fpiThrow();
        return r;
    }
    if (fomOpenObj2(&h, static_cast<uint8_t>(mode), omOf(session())) != fomSuccess) return 0;
    link(session());
    return 1;
}

int fpiHandle<fvObj>::openMode() const {
    const fpiOperationScope inOperation("fvHandle(fvObj)::openMode()");
    return get_openMode();
}

int fpiHandle<fvObj>::close() const {
    const fpiOperationScope inOperation("fvHandle(fvObj)::close()");
    if (!isOpen()) return 1;
    // Adds the fpiThrow() that closeObject() leaves out. The handle is not unlinked, so it stays
    // in the session's list and can be opened again.
    if (!const_cast<fpiHandle *>(this)->closeObject()) {
        fpiThrow();
        return 0;
    }
    return 1;
}
