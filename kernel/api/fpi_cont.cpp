// Containers through handles: fvContObj, opening, testing and closing a
// container by name, its name, mode and sizes, and the container of an
// object and the database and partition of a container.
#include "api/fpi_cont.h"

#include <string.h>

#include "api/c/fci_init.h"
#include "api/fpi_ap.h"
#include "api/fpi_db.h"
#include "api/fpi_err.h"
#include "api/fpi_hlist.h"
#include "objects/fom.h"
#include "objects/fom_err.h"
#include "objects/fom_later.h"
#include "objects/fom_oc.h"
#include "objects/fom_ocb.h"
#include "platform/feh.h"
#include "storage/containers/fsm_ocset.h"
#include "types/ftm.h"

/* ---- The container base class -------------------------------------------------------------- */

int fvContObj::fvIsKindOf(unsigned int type) const {
    // Answers for this class and its base only; a derived class has to override this to add its
    // own number.
    return type == fpiTypeContObj || type == fpiTypeObj;
}
unsigned int fvContObj::fvGetTypeN() const { return fpiTypeContObj; }
const char *fvContObj::fvGetTypeName() const { return "fvContObj"; }

void fpiRegisterContVTable() {
    // The sample exists only to carry the virtual table that the next call takes for type 1002; it
    // is a local and is gone once the registration returns.
    const fvContObj sample(fvcInternalObj);
    ftmStealVtbls(fpiTypeContObj, &sample);
}

namespace {

/* The common refusal: the record with the handle, raised, the handler's
 * result. */
int refuse(const fvError &record, const fvHandleBase *handle) {
    // The handler's result is saved before pending errors are raised, because fpiThrow may leave
    // by an exception. When it does return, the caller gets the handler's value, which need not be
    // 0.
    const int result = fciSignal(fvErrorLevelError, &record,
                                 handle != nullptr ? &handle->h : nullptr);
    fpiThrow();
    return result;
}

/* Kind 3 with a non-zero number and the rest zero. */
bool validDatabase(const fvHandleBase &database) {
    // A database handle is one whose identifier names nothing below the database: #5-0-0-0 passes,
    // while #5-2-0-0, which names a container, and #0-0-0-0 do not.
    const fvId id = database.id();
    return database.kind() == fpiKindDB && id.db != 0 && id.oc == 0 && id.page == 0 && id.slot == 0;
}

/* The storage manager's answers for a container. */
enum class Size { Pages, Growth, Hash, LogicalPages };

}  // namespace

/* ---- Handles and references made from other forms ----------------------------------------- */

fpiHandle<fvContObj>::fpiHandle(const fpiRef<fvContObj> &ref) : fpiHandle<fvObj>(ref.id) {}

fpiHandle<fvContObj>::fpiHandle(const d_Ref_Any &ref) {
    fpiHandleFromAny(fpiTypeContObj, this, &ref);
}

fpiRef<fvContObj>::fpiRef(const d_Ref_Any &ref) : id() { fpiRefFromAny(fpiTypeContObj, &id, &ref); }

/* ---- The container of an object ------------------------------------------------------------ */

int fpiGetContHandle(const fpiHandle<fvObj> &object, fpiHandle<fvContObj> &result) {
    const fpiOperationScope inOperation("fvHandle(fvObj)::containedIn()");
    // The object is tested before result is touched, so a refused call leaves the caller's handle
    // as it was. The value from refuse is dropped and 0 returned, so a handler cannot turn the
    // refusal into success.
    if (!object.isValidObjHandle()) {
        refuse(fpieHandleNotValid, &object);
        return 0;
    }
    // Whatever result held is let go before the object manager fills the raw handle inside it; the
    // link ties the emptied handle to its session first.
    result.nullify();
    result.link(result.session());
    return fomGetCObj(&object.h, &result.h) == fomSuccess ? 1 : 0;
}

fpiHandle<fvContObj> &fpiHandle<fvObj>::containedIn(fpiHandle<fvContObj> &result) const {
    // fpiGetContHandle returns 0 without raising when the object manager fails, so pending errors
    // are raised here. If nothing is raised, the caller still gets its own handle back and has to
    // test it.
    if (!fpiGetContHandle(*this, result)) fpiThrow();
    return result;
}

fpiHandle<fvContObj> fpiHandle<fvObj>::containedIn() const {
    fpiHandle<fvContObj> result;
    containedIn(result);
    return result;
}

fpiRef<fvContObj> &fpiHandle<fvObj>::containedIn(fpiRef<fvContObj> &result) const {
    fpiHandle<fvContObj> temporary;
    containedIn(temporary);
    // The reference takes only the identifier of the temporary handle.
    result = temporary;
    return result;
}

/* ---- Opening by name ------------------------------------------------------------------------ */

int fpiHandle<fvContObj>::exist(const fpiHandle<fvDBObj> &database, const char *name, fvMode mode) {
    const fpiOperationScope inOperation("fvHandle(fvContObj)::exist()");
    // A null name or an unsuitable database is answered with a plain 0 and no error record,
    // whereas open reports both. These tests come before nullify, so the handle keeps its object
    // when they fail.
    if (name == nullptr || !validDatabase(database)) return 0;
    if (mode > fpiMaxOpenMode) return refuse(fpieOpenModeNotValid, nullptr);
    // From here on the handle's earlier object is given up, even if the container turns out not to
    // exist.
    nullify();
    link(session());
    // With exceptions disabled, the null handler scope covers the open and every failure becomes
    // 0, whether the container is missing or something else went wrong.
    if (!fvException::_enabled) {
        const fpiNullHandlerScope quiet;
        return fomOpenCObj(&h, database.id().db, int(mode), name) == fomSuccess ? 1 : 0;
    }
    fehSessionData *errors = fehSessionDataGetFunction();
    // Errors may already be pending from earlier work, so the count marks where those of this open
    // begin.
    const uint32_t before = errors != nullptr ? errors->count : 0;
    if (fomOpenCObj(&h, database.id().db, int(mode), name) == fomSuccess) return 1;
    if (errors != nullptr && errors->count > before) {
        /* A missing container is the answer, not an error. */
        const uint32_t first = errors->pending[before].number;
        // Only the first new error decides. With 2 errors pending before, the open's first is
        // pending[2]; if it says the container is missing, the count goes back to 2, which drops
        // all the new ones and keeps the older two. Any other number is raised.
        if (first == fomMsgNoSuchContainerName || first == fomMsgNoSuchContainer)
            errors->count = before;
        else fpiThrow();
    }
    return 0;
}

int fpiHandle<fvContObj>::open(const fpiHandle<fvDBObj> &database, const char *name, fvMode mode) {
    const fpiOperationScope inOperation("fvHandle(fvContObj)::open()");
    link(session());
    if (name == nullptr) {
        // A null name is reported as a failed assertion at the fatal level, and the result is 0
        // whatever the handler answers.
        fciSignal(fvErrorLevelFatal, &fveAssert, nullptr, "contName != 0", __LINE__, "fpiObject");
        return 0;
    }
    if (mode > fpiMaxOpenMode) return refuse(fpieOpenModeNotValid, nullptr);
    if (!validDatabase(database)) {
        // Signalled here instead of through refuse, because this record also takes the container
        // name and the printed database identifier.
        const int r = fciSignal(fvErrorLevelError, &fpieOpenCont_DBH, nullptr, name,
                                database.id().sprint());
        fpiThrow();
        return r;
    }
    // The earlier object is released only after all arguments have passed, so a refused open
    // leaves it in place.
    nullify();
    if (fomOpenCObj(&h, database.id().db, int(mode), name) != fomSuccess) {
        // The raw handle is reset before raising, so that an exception cannot leave a partly
        // filled handle behind.
        h = fomHandle();
        fpiThrow();
        return 0;
    }
    return 1;
}

/* ---- Closing -------------------------------------------------------------------------------- */

int fpiHandle<fvContObj>::close(fvCloseMode mode) const {
    const fpiOperationScope inOperation("fvHandle(fvContObj)::close()");
    // Closing alters the handle although the method is const, so that const members such as
    // refreshOpen can call it.
    fpiHandle *self = const_cast<fpiHandle *>(this);
    if (mode != fvcCloseAndUnlock) {
        if (self->closeObject()) return 1;
        fpiThrow();
        return 0;
    }
    if (!isValidObjHandle()) return refuse(fpieHandleNotValid, this);
    // The identifier is copied while the handle is still open; the steps after closeObject need
    // the database and container numbers.
    const fvId id = this->id();
    if (!self->closeObject()) {
        fpiThrow();
        return 0;
    }
    // The session's remaining handles into the container are closed before the container itself is
    // closed and unlocked.
    fpiCloseCHandles(id.db, id.oc);
    if (fomCloseOC(id.db, id.oc, 1, session()) != fomSuccess) {
        const int r = fciSignal(fvErrorLevelError, &fpieCloseOC, &h);
        // Pending errors are raised only when the handler answered 0; any other answer goes back
        // to the caller as the result.
        if (r == 0) fpiThrow();
        return r;
    }
    return 1;
}

/* ---- Name and storage state ----------------------------------------------------------------- */

const char *fpiHandle<fvContObj>::name() const {
    const fpiOperationScope inOperation("fvHandle(fvContObj)::name()");
    if (!isValidObjHandle()) return nullptr;
    const fpiNullHandlerScope quiet;
    char *text = fciGetAvailNameString();
    if (text == nullptr) return nullptr;
    uint16_t length = 0;
    if (fomGetCName(&h, text, fciNameBufferSize, &length) != fomSuccess) return nullptr;
    // The terminator is kept inside the buffer: a length of 5 puts it at text[5], while a length
    // of fciNameBufferSize or more overwrites the last byte and cuts the name short.
    text[length < fciNameBufferSize ? length : fciNameBufferSize - 1] = '\0';
    return text;
}

int fpiHandle<fvContObj>::openMode() const {
    const fpiOperationScope inOperation("fvHandle(fvContObj)::openMode()");
    // A null handle gives 0, the same answer as a container that is not open, and no error is
    // signalled.
    if (isNullHandle()) return 0;
    const fvId id = this->id();
    return fsmOcOpenMode(id.db, id.oc);
}

int fpiHandle<fvContObj>::isUpdated() const {
    const fpiOperationScope inOperation("fvHandle(fvContObj)::isUpdated()");
    if (isNullHandle()) return 0;
    const fvId id = this->id();
    return fsmOcIsUpdated(id.db, id.oc) ? 1 : 0;
}

/* ---- Refreshing ----------------------------------------------------------------------------- */

int fpiHandle<fvContObj>::refreshOpen(fvMode mode, unsigned char *changed,
                                      unsigned char force) const {
    /* The open and close calls below run as operations of their own; the
     * name comes back when each returns. */
    const fpiOperationScope inOperation("fvHandle(fvContObj)::refreshOpen()");
    // Cleared before any test, so each early return leaves the caller with "not changed".
    if (changed != nullptr) *changed = 0;
    if (!isValidObjHandle()) return refuse(fpieHandleNotValid, this);
    if (mode > fpiMaxOpenMode) return refuse(fpieOpenModeNotValid, nullptr);
    const fvId id = this->id();

    /* Other open handles into the container would keep stale pages. */
    while (fvHandleBase *other = fpiFindOpenCHandle(id.db, id.oc, this)) {
        // The search starts afresh on each pass and skips this handle. Without force the first
        // other handle found ends the call; with force each one is closed until none is left. If
        // one fails to close, those closed before it stay closed.
        if (!force) {
            const int r = fciSignal(fvErrorLevelError, &fpieRefreshOpenHandle, &other->h);
            if (r == 0) fpiThrow();
            return r;
        }
        if (!static_cast<fpiHandle<fvObj> *>(other)->close()) return 0;
    }

    const auto failed = [] {
        fpiThrow();
        return 0;
    };
    // The container has to be open before its version number can be read.
    if (!isOpen()) {
        if (!open(fvcRead)) return failed();
    }
    // A container open for update is left as it is: success, with *changed still 0.
    if (fsmOcOpenMode(id.db, id.oc) == fsmOcUpdate) return 1;
    // The version is read on both sides of a full close and reopen: 7 then 9 sets *changed to 1, 7
    // then 7 leaves 0. The first reading must come before the close, and if the reopening fails
    // the container is already closed.
    uint32_t before = 0, after = 0;
    if (!fsmOcVersionNo(id.db, id.oc, &before)) return failed();
    if (!close(fvcCloseAndUnlock)) return failed();
    if (!open(mode) || !fsmOcVersionNo(id.db, id.oc, &after)) return failed();
    if (changed != nullptr) *changed = after > before ? 1 : 0;
    return 1;
}

/* ---- Sizes ---------------------------------------------------------------------------------- */

namespace {

int containerSize(fpiHandle<fvContObj> &container, Size which) {
    // The hash setting uses -1 so that a failed read differs from a setting of 0; for the other
    // sizes a failure and a true 0 look alike.
    const int unavailable = which == Size::Hash ? -1 : 0;
    if (container.isNullHandle()) return unavailable;
    // Asking for a size opens a closed container for read, and it stays open afterwards.
    if (container.openMode() == 0 && !container.open(fvcRead)) return unavailable;
    const fvId id = container.id();
    uint32_t pages = 0, growth = 0, hash = 0, logical = 0;
    // One storage call delivers all four values; the switch picks the one asked for.
    if (fsmGetOcPages(id.db, id.oc, &pages, &growth, &hash, &logical) != fsmOK) return unavailable;
    switch (which) {
    case Size::Pages: return int(pages);
    case Size::Growth: return int(growth);
    case Size::Hash: return int(hash);
    case Size::LogicalPages: return int(logical);
    }
    return unavailable;
}

}  // namespace

int fpiHandle<fvContObj>::hash() { return containerSize(*this, Size::Hash); }
int fpiHandle<fvContObj>::nPage() { return containerSize(*this, Size::Pages); }
int fpiHandle<fvContObj>::percentGrow() { return containerSize(*this, Size::Growth); }
int fpiHandle<fvContObj>::numLogicalPages() { return containerSize(*this, Size::LogicalPages); }

/* ---- Database and partition of a container -------------------------------------------------- */

int fpiGetDBHandle(const fpiHandle<fvContObj> &container, fpiHandle<fvDBObj> &result) {
    const fpiOperationScope inOperation("fvHandle(fvContObj)::containedIn()");
    if (!container.isValidObjHandle()) return refuse(fpieHandleNotValid, &container);
    // Only the database number is used: a container object in #7-4-1-3 gives #7-0-0-0.
    result.setNumber(container.id().db);
    return 1;
}

fpiHandle<fvDBObj> &fpiHandle<fvContObj>::containedIn(fpiHandle<fvDBObj> &result) const {
    // The return code is dropped, so after a refusal that raises nothing, result comes back
    // unchanged.
    fpiGetDBHandle(*this, result);
    return result;
}

fpiHandle<fvDBObj> fpiHandle<fvContObj>::containedIn() const {
    fpiHandle<fvDBObj> result;
    fpiGetDBHandle(*this, result);
    return result;
}

fpiRef<fvDBObj> &fpiHandle<fvContObj>::containedIn(fpiRef<fvDBObj> &result) const {
    fpiHandle<fvDBObj> temporary;
    fpiGetDBHandle(*this, temporary);
    result = temporary;
    return result;
}

fpiHandle<fvAPObj> &fpiHandle<fvContObj>::controlledBy(fpiHandle<fvAPObj> &result) {
    const fpiOperationScope inOperation("fvHandle(fvContObj)::controlledBy()");
    // Cleared before the validity test, unlike the database form, so null stands for an invalid
    // handle as well as for a partition that could not be found.
    result.nullify();
    if (!isValidObjHandle()) {
        refuse(fpieHandleNotValid, this);
        return result;
    }
    const fvId id = this->id();
    uint16_t partition = 0;
    // A failed look-up is not raised here; result simply stays null.
    if (fomOCLocation(id.db, id.oc, &partition) == fomSuccess) result.set_APID(partition);
    return result;
}

fpiHandle<fvAPObj> fpiHandle<fvContObj>::controlledBy() {
    fpiHandle<fvAPObj> result;
    controlledBy(result);
    return result;
}

fpiRef<fvAPObj> &fpiHandle<fvContObj>::controlledBy(fpiRef<fvAPObj> &result) {
    fpiHandle<fvAPObj> temporary;
    controlledBy(temporary);
    result = temporary;
    return result;
}

int fpiHandle<fvContObj>::transferControl(const fpiHandle<fvAPObj> &partition) {
    const fpiOperationScope inOperation("fvHandle(fvContObj)::transferControl()");
    if (!isValidObjHandle()) return refuse(fpieHandleNotValid, this);
    // Both handles are tested before anything is closed, so a refused transfer leaves the
    // session's handles open.
    if (!partition.isValidAP()) return refuse(fpieAPHandleNotValid, &partition);
    // Copied first, since the handle is closed before the move and the numbers are still needed
    // for it.
    const fvId id = this->id();
    close();
    fpiCloseCHandles(id.db, id.oc);
    // A partition handle carries its number in the database field of its identifier.
    if (fomMoveOC(id.db, id.oc, partition.h.oid.db) != fomSuccess) return fpiFail();
    return 1;
}

int fpiHandle<fvContObj>::returnControl() {
    const fpiOperationScope inOperation("fvHandle(fvContObj)::returnControl()");
    if (!isValidObjHandle()) return refuse(fpieHandleNotValid, this);
    // Same order as transferControl: keep the identifier, close this handle, close the others into
    // the container, then hand control back.
    const fvId id = this->id();
    close();
    fpiCloseCHandles(id.db, id.oc);
    if (fomReturnOC(id.db, id.oc) != fomSuccess) return fpiFail();
    return 1;
}

/* ---- Reference forms of a container --------------------------------------------------------- */

fpiHandle<fvDBObj> &fpiRef<fvContObj>::containedIn(fpiHandle<fvDBObj> &result) const {
    // The reference forms build a handle on the stored identifier and rely on the handle form for
    // validity tests and refusals.
    const fpiHandle<fvContObj> temporary(id);
    return temporary.containedIn(result);
}

fpiHandle<fvDBObj> fpiRef<fvContObj>::containedIn() const {
    const fpiHandle<fvContObj> temporary(id);
    return temporary.containedIn();
}

fpiRef<fvDBObj> &fpiRef<fvContObj>::containedIn(fpiRef<fvDBObj> &result) const {
    const fpiHandle<fvContObj> temporary(id);
    return temporary.containedIn(result);
}

fpiHandle<fvAPObj> &fpiRef<fvContObj>::controlledBy(fpiHandle<fvAPObj> &result) const {
    // Not const, unlike the temporaries above, because the handle's controlledBy is a non-const
    // method.
    fpiHandle<fvContObj> temporary(id);
    return temporary.controlledBy(result);
}

fpiHandle<fvAPObj> fpiRef<fvContObj>::controlledBy() const {
    fpiHandle<fvContObj> temporary(id);
    return temporary.controlledBy();
}

fpiRef<fvAPObj> &fpiRef<fvContObj>::controlledBy(fpiRef<fvAPObj> &result) const {
    fpiHandle<fvContObj> temporary(id);
    return temporary.controlledBy(result);
}
