/*
 * fom_vers: versions, genealogy, default version, check-out and check-in
 * (see fom_vers.h).
 */
#include "objects/fom_vers.h"

#include <atomic>
#include <cstring>
#include <ctime>

#include "objects/fom_assoc.h"
#include "objects/fom_catcls.h"
#include "objects/fom_db.h"
#include "objects/fom_iter.h"
#include "objects/fom_life.h"
#include "objects/fom_lock.h"
#include "objects/fom_obj.h"
#include "objects/fom_ocb.h"
#include "objects/fom_session.h"
#include "platform/fos.h"
#include "storage/objects/fsm_obj.h"
#include "transactions/flm_proto.h"
#include "transactions/fsm_lock.h"

namespace {

// Implements versions, default versions and check-outs on top of the object manager's copies,
// associations and slot-type bits. The relations live in varray 0 of the objects concerned, so
// each operation first gets the object open in the mode it needs and, if it opened the object
// itself, closes it again. A check-out takes its locks before it writes its record, and a check-in
// unlinks the record before it gives the locks up. The calls share the session block, and
// check-out and check-in share the replaceable source of the user's name held here.
std::atomic<fomUserNameFn> userNameSource{nullptr};

const char *userName() {
    // The pointer is loaded once, so the test and the call see the same function even if another
    // thread replaces the source in between. A null name becomes an empty one because the callers
    // pass the result straight to strlen and strncmp.
    fomUserNameFn source = userNameSource.load();
    const char *name = source != nullptr ? source() : fosGetUserName();
    return name != nullptr ? name : "";
}

fomSessionData *session() {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) fomErr(fomMsgNoSessionBlock);
    return ws;
}

bool isContainerObject(const fomOCB *ocb) {
    return (fsmHanType(&ocb->handle) & fomSlotContainerObject) != 0;
}

// Replaces the two version bits of the slot type and keeps the others. A status above 3 is cut to
// its low two bits. With the field in bits 4-5, status 2 on type 0x11 gives 0x21.
void setStatus(fomOCB *ocb, uint8_t versionStatus) {
    const uint8_t type = fsmHanType(&ocb->handle);
    fsmSetHanType(&ocb->handle, uint8_t((type & ~fomSlotVersionMask) |
                                        ((versionStatus & 3) << fomSlotVersionShift)));
}

// The request of one check-out lock entry, without waiting.
struct CheckOutLock {
    // Raw storage for a request header and one entry behind it, aligned so that it can be viewed
    // as an flmLockArg. The bytes belong to this object, so a pointer from arg() is good only
    // while the object lives.
    alignas(flmLockArg) unsigned char bytes[sizeof(flmLockArg) + sizeof(flmReqEntry)];
    CheckOutLock(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3, int mode) {
        // Clearing everything first leaves the words of the resource name that are not set below
        // at zero. A lock and its later release must build the same name, so they must not differ
        // in leftover bytes.
        memset(bytes, 0, sizeof bytes);
        arg()->wait = 0;
        arg()->count = 1;
        flmReqEntry &e = arg()->entries[0];
        e.resource.level = fomLockLevel;
        e.resource.ids[0] = w0;
        e.resource.ids[1] = w1;
        e.resource.ids[2] = w2;
        e.resource.ids[3] = w3;
        e.mode = uint32_t(mode);
    }
    flmLockArg *arg() { return reinterpret_cast<flmLockArg *>(bytes); }
};

CheckOutLock objectLock(const fsmOID &oid, int mode) {
    // The mark in the database word keeps this name apart from ordinary object locks: database 3
    // is locked as 0xE003.
    return CheckOutLock(uint32_t(oid.db) | fomChkLockDbMark, oid.oc, oid.page, oid.slot, mode);
}
// The page's name starts with the FD number and has no slot, so check-outs of two objects on one
// page meet on the same page lock.
CheckOutLock pageLock(uint32_t fdNumber, const fsmOID &oid, int mode) {
    return CheckOutLock(fdNumber, fomFileDB(oid.db), oid.oc, oid.page, mode);
}

// Releases both check-out locks; false when either release was refused
// (the refusal is signalled).
bool releaseCheckOutLocks(fsmFileDesc *fd, uint32_t fdNumber, const fsmOID &oid) {
    CheckOutLock object = objectLock(oid, flmX);
    CheckOutLock page = pageLock(fdNumber, oid, flmX);
    // Both releases are made before either result is tested. Joining the calls with && would leave
    // the page lock held whenever the object's release was refused.
    const int o = fsmUnLockArg(fd, object.arg(), 1);
    const int p = fsmUnLockArg(fd, page.arg(), 1);
    return o == flmRcOK && p == flmRcOK;
}

}  // namespace

extern "C" {

void fomSetUserNameSource(fomUserNameFn source) { userNameSource.store(source); }

/* ---- Versions ----------------------------------------------------------------------------- */

fomResult do_version(fomHandle *handle, fomSessionData *ws) {
    if (ws == nullptr) ws = fomGetWS();
    fomHandle next{};
    // The copy is made while the old version is still open, since the old handle is the source of
    // the copy and also its neighbour. If copying fails, the caller's handle is untouched and
    // still open.
    if (fomCopyObj(handle, handle, &next, fomCopyModeVersion) != fomSuccess) return fomFailure;
    // From here on the handle denotes the new version even when closing the old one fails, so a
    // result of 0 does not tell which version the handle holds.
    const fomResult closed = fomCloseObj(handle, 0, ws);
    *handle = next;
    ws->stats[fomStatNewVersions]++;
    return closed;
}

// Works on three kinds of handle: one open for update is changed directly and stays open, one open
// in another mode is served through a copy of the handle, and a closed one is opened and closed
// here. fomOpenObj2 is used because the ordinary opening calls would make a new version of a
// versioned object.
fomResult fomSetObjVS(fomHandle *handle, uint8_t versionStatus, fomSessionData *ws) {
    if (ws == nullptr) ws = session();
    if (ws == nullptr) return fomFailure;
    if (handle->kind != fomHandleClosed) {
        if (handle->data == nullptr || handle->ocb == nullptr) {
            fomErr(fomMsgHandleNoObject);
            return fomFailure;
        }
        if (isContainerObject(handle->ocb)) {
            fomErr(fomMsgContainerVersion);
            return fomFailure;
        }
        if (fomOCBMode(handle->ocb) == fomOpenUpdate) {
            setStatus(handle->ocb, versionStatus);
            return fomSuccess;
        }
        // Opening a copy leaves the caller's handle as it was. The close below then balances the
        // open made here, not the caller's.
        fomHandle copy = *handle;
        if (fomOpenObj2(&copy, fomOpenUpdate, ws) != fomSuccess) return fomFailure;
        setStatus(copy.ocb, versionStatus);
        return fomCloseObj(&copy, 0, ws);
    }
    fomHandle h = *handle;
    if (fomOpenObj2(&h, fomOpenUpdate, ws) != fomSuccess) return fomFailure;
    // Whether a closed handle names a container object shows only in the slot type, which is at
    // hand once the object is open. Hence the test comes after the open and has to close again.
    if (isContainerObject(h.ocb)) {
        fomCloseObj(&h, 0, ws);
        fomErr(fomMsgContainerVersion);
        return fomFailure;
    }
    setStatus(h.ocb, versionStatus);
    return fomCloseObj(&h, 0, ws) == fomSuccess ? fomSuccess : fomFailure;
}

/* ---- Genealogy and default version --------------------------------------------------------- */

fomResult fomGetDefV(fomHandle *object, fomHandle *genealogy) {
    fomSessionData *ws = session();
    if (ws == nullptr) return fomFailure;
    int openedHere = 0;
    if (!fomOpenOrUpgrade(object, fomOpenRead, &openedHere, ws)) return fomFailure;
    fomItHandle it;
    // Despite the name, this looks up the genealogy and not the default version. The open mode of
    // 0 gives the item back as a closed handle, so there is nothing to close for it here.
    fomHandle item{};
    const fomResult r = fomIterVia(fomVcbN(object->ocb, 0), fomAssocGenealogy, 0, 0, &it, &item,
                                   ws);
    // The output is written only on success. With 2001 or 0 the caller's genealogy handle keeps
    // its former contents.
    if (r == fomSuccess) *genealogy = item;
    const fomResult closed = openedHere ? fomCloseObj(object, 0, ws) : fomSuccess;
    if (r == fomFailure || closed != fomSuccess) return fomFailure;
    return r;
}

fomResult fomSetDefV(fomHandle *object, fomHandle *genealogy) {
    fomSessionData *ws = session();
    if (ws == nullptr) return fomFailure;
    int openedHere = 0;
    if (!fomOpenOrUpgrade(object, fomOpenUpdate, &openedHere, ws)) return fomFailure;
    // Undoes the open of the object if it was made here, then yields 0. The genealogy is not
    // covered, so paths that have it open close it before calling this.
    auto fail = [&]() {
        if (openedHere) fomCloseObj(object, 0, ws);
        return fomFailure;
    };
    if (isContainerObject(object->ocb)) {
        fail();
        fomErr(fomMsgContainerVersion);
        return fomFailure;
    }
    bool created = false;
    fomHandle gene{};
    // The object is already open for update here, and the genealogy comes back closed, so it is
    // opened for update separately before its associations change.
    const fomResult found = fomGetDefV(object, &gene);
    if (found == fomFailure) return fail();
    if (found == fomSuccess) {
        if (fomOpenObj2(&gene, fomOpenUpdate, ws) != fomSuccess) return fail();
        fomItHandle it;
        fomHandle former{};
        // A genealogy names one default version, so the former one must be unlinked before the new
        // link is made. It is opened for update too, because the association has an inverse on the
        // version. If the object is already the default, it is unlinked and linked again.
        const fomResult r = fomIterVia(fomVcbN(gene.ocb, 0), fomAssocDefaultVersion, fomOpenUpdate,
                                       0, &it, &former, ws);
        if (r == fomFailure) {
            fomCloseObj(&gene, 0, ws);
            return fail();
        }
        if (r == fomSuccess) {
            // The former default is closed whether or not the removal worked, and both results are
            // tested afterwards, so that it is not left open on failure.
            const fomResult removed = fomDAssocObj(fomAssocDefaultVersion, fomVcbN(gene.ocb, 0),
                                                   &former);
            const fomResult closed = fomCloseObj(&former, 0, ws);
            if (removed != fomSuccess || closed != fomSuccess) {
                fomCloseObj(&gene, 0, ws);
                return fail();
            }
        }
    } else {
        // First default for this object: the new genealogy is placed near it and must list it as a
        // version. That link is what lets the next fomGetDefV find the genealogy.
        if (fomNewObj(fomClassGeneObj, object, &gene, 0, 0, 0, nullptr) != fomSuccess)
            return fail();
        if (fomAssocObj(fomAssocVersions, fomVcbN(gene.ocb, 0), object) != fomSuccess) {
            fomCloseObj(&gene, 0, ws);
            return fail();
        }
        created = true;
    }
    const fomResult linked = fomAssocObj(fomAssocDefaultVersion, fomVcbN(gene.ocb, 0), object);
    if (openedHere) fomCloseObj(object, 0, ws);
    *genealogy = gene;
    if (linked != fomSuccess) return fomFailure;
    return created ? fomPositionSet : linked;
}

/* ---- Check-out and check-in ------------------------------------------------------------------ */

fomResult fomChkOutObj(fomHandle *handle, int mode) {
    fomSessionData *ws = session();
    if (ws == nullptr) return fomFailure;
    // The identifier is copied out before anything else because the locks are named by it and may
    // have to be released after the handle has been closed again.
    fsmOID oid{};
    if (handle->kind == fomHandleClosed) {
        oid = handle->oid;
    } else if (handle->ocb != nullptr) {
        oid = fomOCBOid(handle->ocb);
    } else {
        fomErr(fomMsgHandleNoObject);
        return fomFailure;
    }
    const char *user = userName();
    // Tested before any lock is taken or record made, so a refusal leaves nothing to undo. A name
    // of 31 characters fits with its terminator; one of 32 is refused.
    if (strlen(user) > fomChkUserMax) {
        fomErr(fomMsgCheckOutRecord);
        return fomFailure;
    }
    const int lockMode = mode == fomChkWrite ? flmX : flmS;
    fsmFileDesc *fd = nullptr;
    if (ws->locking) {
        if (fomLockFileOf(oid.db, &fd) != fomSuccess) return fomFailure;
        CheckOutLock object = objectLock(oid, lockMode);
        if (fsmLockArg(fd, object.arg(), 0) != flmRcOK) {
            fomErr(fomMsgCheckOutLock);
            return fomFailure;
        }
        CheckOutLock page = pageLock(ws->fdNumber, oid, lockMode);
        if (fsmLockArg(fd, page.arg(), 0) != flmRcOK) {
            // The object lock was already granted, so it is given back when the page lock is
            // refused; otherwise a failed check-out would go on blocking others.
            CheckOutLock release = objectLock(oid, flmX);
            fsmUnLockArg(fd, release.arg(), 1);
            fomErr(fomMsgCheckOutLock);
            return fomFailure;
        }
    }
    // Failure is the starting value, so a failed open or a failed record creation reaches the lock
    // release below without setting anything.
    fomResult result = fomFailure;
    int openedHere = 0;
    if (!fomOpenOrUpgrade(handle, fomOpenUpdate, &openedHere, ws)) {
        fomErr(fomMsgCheckOutOpen);
    } else {
        fomHandle record{};
        if (fomNewObj(fomClassCheckOutInfo, handle, &record, 0, 0, 0, nullptr) == fomSuccess) {
            auto *r = static_cast<fomCheckOutInfo *>(record.data);
            r->mode = uint8_t(mode);
            // Zero-filling the whole field supplies the terminator and makes the later comparison
            // in fomChkInObj independent of old bytes.
            memset(r->user, 0, sizeof r->user);
            memcpy(r->user, user, strlen(user));
            r->time = int32_t(time(nullptr));
            const fsmOID recordOid = fomOCBOid(record.ocb);
            // Linked from the object's side alone, by identifier. Check-in accordingly removes it
            // with the one-sided fomDAssoc1.
            result = fomAssoc1(fomAssocCheckOuts, fomVcbN(handle->ocb, 0), &recordOid);
            if (fomCloseObj(&record, 0, ws) != fomSuccess) {
                fomErr(fomMsgCheckOutRecord);
                result = fomFailure;
            }
        }
        if (openedHere && fomCloseObj(handle, 0, ws) != fomSuccess) {
            fomErr(fomMsgCheckOutClose);
            result = fomFailure;
        }
    }
    // Reached with both locks held when locking is on, so every failure after the locks ends here
    // and releases the pair.
    if (result != fomSuccess && ws->locking) releaseCheckOutLocks(fd, ws->fdNumber, oid);
    return result == fomSuccess ? fomSuccess : fomFailure;
}

fomResult fomChkInObj(fomHandle *handle) {
    fomSessionData *ws = session();
    if (ws == nullptr) return fomFailure;
    const char *user = userName();
    int openedHere = 0;
    if (!fomOpenOrUpgrade(handle, fomOpenUpdate, &openedHere, ws)) return fomFailure;
    const fsmOID oid = fomOCBOid(handle->ocb);
    auto closeObject = [&]() {
        if (openedHere && fomCloseObj(handle, 0, ws) != fomSuccess) {
            fomErr(fomMsgCheckInClose);
            return false;
        }
        return true;
    };
    fomVCB *array = fomVcbN(handle->ocb, 0);
    fomItHandle it;
    fomHandle record{};
    fomResult r = fomIterVia(array, fomAssocCheckOuts, fomOpenUpdate, 1, &it, &record, ws);
    while (r == fomSuccess) {
        const auto *rec = static_cast<const fomCheckOutInfo *>(record.data);
        // The comparison covers the whole field including the terminator: "ann" does not match a
        // record for "anna", because the fourth bytes are 0 and 'a'. A name too long to have been
        // recorded matches nothing.
        if (strncmp(rec->user, user, sizeof rec->user) == 0 && strlen(user) <= fomChkUserMax) break;
        r = fomNextVia(&it, &record);
    }
    if (r != fomSuccess) {
        // The end of the list means that the user has no check-out, which is signalled here. Any
        // other result is a failure of the iteration itself.
        if (r == fomEnd) fomErr(fomMsgNotCheckedOut);
        closeObject();
        return fomFailure;
    }
    const fsmOID recordOid = fomOCBOid(record.ocb);
    fomResult result;
    // The record is unlinked before it is deleted, so the object does not keep a reference to a
    // deleted record. If unlinking fails, the record is only closed and the locks stay, as the
    // check-out still stands.
    if (fomDAssoc1(fomAssocCheckOuts, array, &recordOid) != fomSuccess) {
        fomCloseObj(&record, 0, ws);
        fomErr(fomMsgCheckInFailed);
        result = fomFailure;
    } else {
        result = fomDeleteObj(&record, nullptr, nullptr);
        // The locks are released even when deleting the record failed, since the object no longer
        // lists the check-out.
        if (ws->locking) {
            fsmFileDesc *fd = nullptr;
            if (fomLockFileOf(oid.db, &fd) != fomSuccess ||
                !releaseCheckOutLocks(fd, ws->fdNumber, oid))
                result = fomFailure;
        }
    }
    if (!closeObject()) result = fomFailure;
    return result;
}

// Counts the records of all users in the given mode. A result of 0 can also mean that there was no
// session or that the object could not be opened.
int fomQueryObjChk(fomHandle *handle, int mode) {
    fomSessionData *ws = session();
    if (ws == nullptr) return 0;
    int openedHere = 0;
    if (!fomOpenOrUpgrade(handle, fomOpenRead, &openedHere, ws)) return 0;
    int count = 0;
    fomItHandle it;
    fomHandle record{};
    fomResult r = fomIterVia(fomVcbN(handle->ocb, 0), fomAssocCheckOuts, fomOpenRead, 1, &it,
                             &record, ws);
    while (r == fomSuccess) {
        if (static_cast<const fomCheckOutInfo *>(record.data)->mode == mode) ++count;
        r = fomNextVia(&it, &record);
    }
    if (openedHere) fomCloseObj(handle, 0, ws);
    return count;
}

}  // extern "C"
