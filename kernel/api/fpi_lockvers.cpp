/*
 * Locks, check-out and check-in, and versions through handles: the
 * members of fpiHandle<fvObj> and fpiHandle<fvContObj> declared in
 * fpi_handle.h and fpi_cont.h. Each stores its error-context text, checks
 * its arguments (the handle first, then the mode) and calls the object
 * manager (fom_lock.h, fom_prop.h, fom_vers.h); a refusal signals the
 * record with the handle and raises pending errors, a failure of the
 * object manager raises its errors and gives 0.
 */
#include "api/c/fci_init.h"
#include "api/fpi_cont.h"
#include "api/fpi_err.h"
#include "api/fpi_handle.h"
#include "objects/fom.h"
#include "objects/fom_iter.h"
#include "objects/fom_lock.h"
#include "objects/fom_obj.h"
#include "objects/fom_ocb.h"
#include "objects/fom_prop.h"
#include "objects/fom_session.h"
#include "objects/fom_tran.h"
#include "objects/fom_vers.h"
#include "platform/fcm.h"
#include "platform/feh.h"

namespace {

fomSessionData *omOf(fcmSession *session) {
    return session != nullptr ? static_cast<fomSessionData *>(session->data[fcmComponentFom])
                              : nullptr;
}

/* The common refusal: the record with the handle (or none), raised, the
 * handler's result. */
int refuse(const fvError &record, const fvHandleBase *handle) {
    const int result = fciSignal(fvErrorLevelError, &record,
                                 handle != nullptr ? &handle->h : nullptr);
    fpiThrow();
    return result;
}

/* 1 for the object manager's success, else its errors raised and 0. */
int done(bool succeeded) {
    if (succeeded) return 1;
    fpiThrow();
    return 0;
}

/* The object manager's handle of a const member's handle. */
fomHandle *omHandle(const fvHandleBase &handle) { return &const_cast<fvHandleBase &>(handle).h; }

/* The first target of the association from the open handle's object into
 * result (as an identifier handle); the walk's status (2000 found, 2001
 * none, 0 failed). */
fomResult firstTarget(const fomHandle &open, uint32_t number, fvHandleBase &result,
                      fomSessionData *ws) {
    fomItHandle walk;
    fomHandle item{};
    const fomResult r = fomIterVia(fomVcbN(open.ocb, 0), number, 0, 0, &walk, &item, ws);
    fomCloseIterator(&walk);
    if (r == fomSuccess) result.h = item;
    return r;
}

}  // namespace

/* ---- Locks on objects ---------------------------------------------------------------------- */

int fpiHandle<fvObj>::lock(fvLockMode mode) const {
    const fpiOperationScope inOperation("fvHandle(fvObj)::lock()");
    if (!isValidObjHandle()) return refuse(fpieHandleNotValid, this);
    if (mode > fpiMaxLockMode) return refuse(fpieLockModeNotValid, nullptr);
    return done(fomPLockObj(&h, fomConvertMode(int(mode))) == fomSuccess);
}

int fpiHandle<fvObj>::lockNoProp(fvLockMode mode) const {
    const fpiOperationScope inOperation("fvHandle(fvObj)::lockNoProp()");
    if (!isValidObjHandle()) return refuse(fpieHandleNotValid, this);
    if (mode > fpiMaxLockMode) return refuse(fpieLockModeNotValid, nullptr);
    return done(fomLockNObj(&h, fomConvertMode(int(mode))) == fomSuccess);
}

int fpiHandle<fvObj>::unlock() const {
    const fpiOperationScope inOperation("fvHandle(fvObj)::unlock()");
    if (!isValidObjHandle()) return refuse(fpieHandleNotValid, this);
    return done(fomPUnlockObj(&h) == fomSuccess);
}

int fpiHandle<fvObj>::unlockNoProp() const {
    const fpiOperationScope inOperation("fvHandle(fvObj)::unlockNoProp()");
    if (!isValidObjHandle()) return refuse(fpieHandleNotValid, this);
    return done(fomUnlockObj(&h) == fomSuccess);
}

/* ---- Check-out and check-in ------------------------------------------------------------------ */

int fpiHandle<fvObj>::checkin() const {
    const fpiOperationScope inOperation("fvHandle(fvObj)::checkin()");
    if (!isValidObjHandle()) return refuse(fpieHandleNotValid, this);
    return done(fomChkInObj(omHandle(*this)) == fomSuccess);
}

int fpiHandle<fvObj>::checkout(fvMode mode) const {
    const fpiOperationScope inOperation("fvHandle(fvObj)::checkout()");
    if (!isValidObjHandle()) return refuse(fpieHandleNotValid, this);
    if (mode != fvcRead && mode != fvcUpdate) return refuse(fpieOpenModeNotValid, nullptr);
    return done(fomChkOutObj(omHandle(*this), int(mode)) == fomSuccess);
}

/* ---- Versions ---------------------------------------------------------------------------------- */

fvVersMode fpiHandle<fvObj>::getVersStatus() const {
    const fpiOperationScope inOperation("fvHandle(fvObj)::getVersStatus()");
    uint8_t status = 0;
    if (!isValidObjHandle() || fomGetObjVS(omHandle(*this), &status) != fomSuccess ||
        status > fvcBranchVers)
        return fvVersMode(3);
    return fvVersMode(status);
}

int fpiHandle<fvObj>::setVersStatus(fvVersMode mode) const {
    const fpiOperationScope inOperation("fvHandle(fvObj)::setVersStatus()");
    if (!isValidObjHandle()) return refuse(fpieHandleNotValid, this);
    if (mode > fpiMaxVersMode) return refuse(fpieVersModeNotValid, nullptr);
    return done(fomSetObjVS(omHandle(*this), uint8_t(mode), omOf(session())) == fomSuccess);
}

int fpiHandle<fvObj>::setDefaultVers() const {
    const fpiOperationScope inOperation("fvHandle(fvObj)::setDefaultVers()");
    if (!isValidObjHandle()) return refuse(fpieHandleNotValid, this);
    fomHandle genealogy{};
    const fomResult r = fomSetDefV(omHandle(*this), &genealogy);
    if (genealogy.kind != fomHandleClosed && genealogy.ocb != nullptr)
        fomCloseObj(&genealogy, 0, omOf(session()));
    return done(r == fomSuccess || r == fomPositionSet);
}

int fpiHandle<fvObj>::getDefaultVers(fpiHandle &result) const {
    const fpiOperationScope inOperation("fvHandle(fvObj)::getDefaultVers()");
    if (!isValidObjHandle()) return refuse(fpieHandleNotValid, this);
    fcmSession *s = session();
    fomSessionData *ws = omOf(s);
    /* A result that is this handle is written only at the end. */
    if (&result != this) result.nullify();
    fpiHandle found;
    found.link(s);
    fomHandle genealogy{};
    if (fomGetDefV(omHandle(*this), &genealogy) != fomSuccess)
        return refuse(fpieGetDefVersGene, this);
    fomResult r = fomOpenObj2(&genealogy, fomOpenRead, ws);
    if (r == fomSuccess) {
        r = firstTarget(genealogy, fomAssocDefaultVersion, found, ws);
        fomCloseObj(&genealogy, 0, ws);
    }
    if (r != fomSuccess) {
        const int refusal = fciSignal(fvErrorLevelError, &fpieGetDefVersAssoc, nullptr,
                                      fpiIdFromOid(genealogy.oid).sprint());
        fpiThrow();
        return refusal;
    }
    result = found;
    return 1;
}

int fpiHandle<fvObj>::getPrevVers(fpiHandle &result) const {
    const fpiOperationScope inOperation("fvHandle(fvObj)::getPrevVers()");
    if (!isValidObjHandle()) return refuse(fpieHandleNotValid, this);
    fcmSession *s = session();
    fomSessionData *ws = omOf(s);
    /* An identifier handle is read through a copy opened for the call, so
     * this handle stays as it is. */
    if (&result != this) result.nullify();
    fomHandle object = h;
    const bool openHere = !isOpen();
    if (openHere && fomOpenObj2(&object, fomOpenRead, ws) != fomSuccess)
        return refuse(fpieGetPrevVersOpen, this);
    fpiHandle found;
    found.link(s);
    const fomResult r = firstTarget(object, fomAssocPrevVersion, found, ws);
    if (openHere) fomCloseObj(&object, 0, ws);
    if (r == fomFailure) return refuse(fpieGetPrevVersAssoc, this);
    if (r != fomSuccess) {
        fpiThrow();
        return 0;
    }
    result = found;
    return 1;
}

/* ---- Locks on containers --------------------------------------------------------------------- */

int fpiHandle<fvContObj>::lockNoProp(fvLockMode mode) const {
    const fpiOperationScope inOperation("fvHandle(fvContObj)::lockNoProp()");
    if (!isValidObjHandle()) return refuse(fpieHandleNotValid, this);
    if (mode > fpiMaxLockMode) return refuse(fpieLockModeNotValid, nullptr);
    return done(fomLockCObj(&h, fomConvertMode(int(mode))) == fomSuccess);
}

int fpiHandle<fvContObj>::unlockNoProp() const {
    const fpiOperationScope inOperation("fvHandle(fvContObj)::unlockNoProp()");
    if (!isValidObjHandle()) return refuse(fpieHandleNotValid, this);
    return done(fomUnlockCObj(&h) == fomSuccess);
}
