/*
 * fom_lock: explicit locks on objects and containers (see fom_lock.h).
 */
#include "objects/fom_lock.h"

#include <cstring>

#include "objects/fom_db.h"
#include "objects/fom_later.h"
#include "objects/fom_obj.h"
#include "objects/fom_ocb.h"
#include "objects/fom_session.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/objects/fsm_obj.h"
#include "transactions/flm_proto.h"
#include "transactions/fsm_lock.h"

namespace {

// A request of one entry of level 2: {name words}, mode, flag word 0.
struct OneLock {
    // Room for the request head and one entry behind it in a single block. The alignment lets
    // arg() view the bytes as a flmLockArg.
    alignas(flmLockArg) unsigned char bytes[sizeof(flmLockArg) + sizeof(flmReqEntry)];
    OneLock(uint32_t wait, uint32_t fdNumber, uint32_t db, uint32_t oc, uint32_t page, int mode) {
        // Clears everything first, so the fields not set below, the flag word among them, are 0.
        memset(bytes, 0, sizeof bytes);
        arg()->wait = wait;
        arg()->count = 1;
        flmReqEntry &e = arg()->entries[0];
        e.resource.level = fomLockLevel;
        e.resource.ids[0] = fdNumber;
        e.resource.ids[1] = db;
        e.resource.ids[2] = oc;
        // The container calls pass page 0 here, the object calls the page of the identifier; this
        // is what tells the two kinds of request apart.
        e.resource.ids[3] = page;
        e.mode = uint32_t(mode);
    }
    flmLockArg *arg() { return reinterpret_cast<flmLockArg *>(bytes); }
};

fomSessionData *session() {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) fomErr(fomMsgNoSessionBlock);
    return ws;
}

uint32_t lockWait() { return uint32_t(fsmLockReqCtrl()); }

// The identifier a handle names: a closed handle's, or the open object's.
bool oidOf(const fomHandle *handle, fsmOID *oid) {
    // A closed handle carries its identifier itself. An open one gets it from its ocb, and without
    // an ocb the error is signalled here, so callers just return failure.
    if (handle->kind == fomHandleClosed) {
        *oid = handle->oid;
        return true;
    }
    if (handle->ocb == nullptr) {
        fomErr(fomMsgBadUpgradeHandle);
        return false;
    }
    *oid = fomOCBOid(handle->ocb);
    return true;
}

// The descriptor of db's file for a lock by identifier: opened first when
// the database is not open (update for the modes that change).
fsmFileDesc *openedForLock(uint16_t fileDb, int lockMode) {
    fomDBEntry *e = nullptr;
    if (fomDBOpened(fileDb, &e) != fomSuccess || e->fileDesc == nullptr) {
        // Only flmC and flmX open the database for update; the other modes open it for read.
        const uint8_t mode = lockMode == flmC || lockMode == flmX ? fomDBModeUpdate : fomDBModeRead;
        if (fomOpenDB(fileDb, mode) != fomSuccess) return nullptr;
        // The entry is looked up again because the first lookup did not yield a descriptor; the
        // open is expected to have supplied one.
        if (fomDBOpened(fileDb, &e) != fomSuccess || e->fileDesc == nullptr) {
            fomErr(fomMsgOpenDBMissing);
            return nullptr;
        }
    }
    return e->fileDesc;
}

bool isUpdateLock(int lockMode) {
    return lockMode == flmIC || lockMode == flmC || lockMode == flmIX || lockMode == flmX;
}

// The lock server's code for a failure that was reported before any
// request could be sent (the database could not be opened).
constexpr int kNotRequested = flmRcCannotGrant;

}  // namespace

extern "C" {

// Gives fomLockNObj the mode in which to open an object before locking it.
uint8_t fomLockOpenMode(int lockMode) {
    return isUpdateLock(lockMode) ? fomOpenUpdate : fomOpenRead;
}

// Unlike openedForLock this never opens the database: one that is not open is an error, and *out
// is then null.
fomResult fomLockFileOf(uint16_t db, fsmFileDesc **out) {
    fomDBEntry *e = nullptr;
    if (fomDBOpened(fomFileDB(db), &e) != fomSuccess || e->fileDesc == nullptr) {
        fomErr(fomMsgOpenDBMissing);
        *out = nullptr;
        return fomFailure;
    }
    *out = e->fileDesc;
    return fomSuccess;
}

/* ---- Objects -------------------------------------------------------------------------------- */

int fomDoLockObjByID(uint32_t fdNumber, const fsmOID *oid, int lockMode, int conditional) {
    fomSessionData *ws = session();
    if (ws == nullptr) return kNotRequested;
    // With locking off for the session the request counts as granted, and the database is not even
    // opened.
    if (!ws->locking) return flmRcOK;
    const uint16_t fileDb = fomFileDB(oid->db);
    fsmFileDesc *fd = openedForLock(fileDb, lockMode);
    if (fd == nullptr) return kNotRequested;
    // A refusal is the caller's to report: fomLockObj names the object, a
    // conditional lock's refusal is an answer, not an error.
    OneLock request(conditional ? 0 : lockWait(), fdNumber, fileDb, oid->oc, oid->page, lockMode);
    // The final 0 keeps a refusal unsignalled. Only after this lock is granted are the other
    // partitions asked, and a failure there turns the result into kNotRequested.
    int result = fsmLockArg(fd, request.arg(), 0);
    // The images of database 1's containers in the other partitions: every
    // partition but the one whose file was just locked.
    if (result == flmRcOK && fdNumber <= 32766 && oid->db == fomGlobalDB &&
        isUpdateLock(lockMode) && fomLockOtherRepls(oid->db, oid->oc, fd->dbId, lockMode, 0) == 0)
        result = kNotRequested;
    return result;
}

// Adds the session's own fdNumber; the result is a lock code, not a fomResult, so compare it with
// flmRcOK.
int fomLockObjByID(const fsmOID *oid, int lockMode, int conditional) {
    fomSessionData *ws = session();
    if (ws == nullptr) return kNotRequested;
    return fomDoLockObjByID(ws->fdNumber, oid, lockMode, conditional);
}

static int conditionalMode(int mode) {
    // Every mode other than fomLockModeUpdate is treated as a read, whose lock depends on whether
    // fomIsMROW() holds.
    if (mode == fomLockModeUpdate) return flmC;
    return fomIsMROW() ? flmS : flmR;
}

// A conditional request carries a wait of 0; fomLockUnconditional sends the same lock with the
// session's wait.
int fomLockConditional(const fsmOID *oid, int mode) {
    return fomLockObjByID(oid, conditionalMode(mode), 1);
}

int fomLockUnconditional(const fsmOID *oid, int mode) {
    return fomLockObjByID(oid, conditionalMode(mode), 0);
}

// Takes flmR whatever fomIsMROW() says, unlike a read through conditionalMode.
int fomLockKeyRead(const fsmOID *oid, int conditional) {
    return fomLockObjByID(oid, flmR, conditional);
}

fomResult fomLockObj(const fomHandle *handle, int lockMode) {
    fomSessionData *ws = session();
    if (ws == nullptr) return fomFailure;
    if (!ws->locking) return fomSuccess;
    fsmOID oid{};
    if (!oidOf(handle, &oid)) return fomFailure;
    const int result = fomLockObjByID(&oid, lockMode, 0);
    if (result != flmRcOK) {
        // The layers below return only the code, so the refusal is signalled here, together with
        // the object's identifier.
        flmSignalError(result, &oid);
        return fomFailure;
    }
    return fomSuccess;
}

fomResult fomLockNObj(const fomHandle *handle, int lockMode) {
    fomSessionData *ws = session();
    if (ws == nullptr) return fomFailure;
    if (!ws->locking) return fomSuccess;
    // The work is done on a copy, so the caller's handle stays closed even when the object is
    // opened here.
    fomHandle h = *handle;
    const bool openedHere = handle->kind == fomHandleClosed;
    if (openedHere && fomOpenObj2(&h, fomLockOpenMode(lockMode), ws) != fomSuccess)
        return fomFailure;
    if (!openedHere && h.ocb == nullptr) {
        fomErr(fomMsgBadUpgradeHandle);
        return fomFailure;
    }
    const fsmOID oid = fomOCBOid(h.ocb);
    fomResult result = fomFailure;
    fsmFileDesc *fd = nullptr;
    // The object is open by now, so its database is expected to be open too and is only looked up.
    // The request is sent with signalling on, so a refusal needs no flmSignalError here.
    if (fomLockFileOf(oid.db, &fd) == fomSuccess) {
        OneLock request(lockWait(), ws->fdNumber, fomFileDB(oid.db), oid.oc, oid.page, lockMode);
        if (fsmLockArg(fd, request.arg(), 1) == flmRcOK) result = fomSuccess;
    }
    if (openedHere) {
        const fomResult closed = fomCloseObj(&h, 0, ws);
        // The object is closed whether or not the lock was granted, but the close result counts
        // only after a granted lock; an earlier failure is kept.
        if (result == fomSuccess) result = closed;
    }
    return result;
}

int fomDoUnlockObjByID(uint32_t fdNumber, const fsmOID *oid) {
    fomSessionData *ws = session();
    if (ws == nullptr) return kNotRequested;
    if (!ws->locking) return flmRcOK;
    fsmFileDesc *fd = nullptr;
    if (fomLockFileOf(oid->db, &fd) != fomSuccess) return kNotRequested;
    // The request names flmX whatever mode was locked; the caller does not say which lock is held.
    OneLock request(lockWait(), fdNumber, fomFileDB(oid->db), oid->oc, oid->page, flmX);
    return fsmUnLockArg(fd, request.arg(), 0);
}

// Returns the lock code without signalling a refusal; fomUnlockObj does that for its callers.
int fomUnlockObjByID(const fsmOID *oid) {
    fomSessionData *ws = session();
    if (ws == nullptr) return kNotRequested;
    return fomDoUnlockObjByID(ws->fdNumber, oid);
}

fomResult fomUnlockObj(const fomHandle *handle) {
    fomSessionData *ws = session();
    if (ws == nullptr) return fomFailure;
    if (!ws->locking) return fomSuccess;
    fsmOID oid{};
    if (!oidOf(handle, &oid)) return fomFailure;
    const int result = fomUnlockObjByID(&oid);
    if (result != flmRcOK) {
        flmSignalError(result, &oid);
        return fomFailure;
    }
    return fomSuccess;
}

/* ---- Containers ------------------------------------------------------------------------------ */

fomResult fomLockCObj2(uint16_t db, uint16_t container, int lockMode, int wait, int signal) {
    fomSessionData *ws = session();
    if (ws == nullptr) return fomFailure;
    if (!ws->locking) return fomSuccess;
    fsmFileDesc *fd = nullptr;
    if (fomLockFileOf(db, &fd) != fomSuccess) return fomFailure;
    // Page 0 stands for the container as a whole: container 7 gives the name words fdNumber, file
    // database, 7, 0. The wait goes through as given, and signal decides whether a refusal is
    // reported.
    OneLock request(uint32_t(wait), ws->fdNumber, fomFileDB(db), container, 0, lockMode);
    return fsmLockArg(fd, request.arg(), signal) == flmRcOK ? fomSuccess : fomFailure;
}

fomResult fomUnlockCObj2(uint16_t db, uint16_t container) {
    fomSessionData *ws = session();
    if (ws == nullptr) return fomFailure;
    if (!ws->locking) return fomSuccess;
    fsmFileDesc *fd = nullptr;
    if (fomLockFileOf(db, &fd) != fomSuccess) return fomFailure;
    // Uses the same name words as fomLockCObj2, page 0 included, so that both calls mean the same
    // resource.
    OneLock request(lockWait(), ws->fdNumber, fomFileDB(db), container, 0, flmX);
    return fsmUnLockArg(fd, request.arg(), 1) == flmRcOK ? fomSuccess : fomFailure;
}

// Works for closed and open handles alike. On failure the outputs are left unwritten and the
// error, if any, has been signalled by oidOf.
static bool containerOf(const fomHandle *handle, uint16_t *db, uint16_t *container) {
    fsmOID oid{};
    if (!oidOf(handle, &oid)) return false;
    *db = oid.db;
    *container = oid.oc;
    return true;
}

fomResult fomLockCObj(const fomHandle *handle, int lockMode) {
    uint16_t db = 0, container = 0;
    if (!containerOf(handle, &db, &container)) return fomFailure;
    // Uses the session's wait and signals a refusal; callers who want either to differ use
    // fomLockCObj2.
    return fomLockCObj2(db, container, lockMode, int(lockWait()), 1);
}

fomResult fomUnlockCObj(const fomHandle *handle) {
    uint16_t db = 0, container = 0;
    if (!containerOf(handle, &db, &container)) return fomFailure;
    return fomUnlockCObj2(db, container);
}

/* ---- End of an index -------------------------------------------------------------------------- */

int fomEOFIndexLock(uint32_t resourceId, uint32_t dbOc, void *, int kind) {
    // Any kind other than fomEOFLockUpdate locks for read with flmR.
    const int lockMode = kind == fomEOFLockUpdate ? flmC : flmR;
    // The low half of dbOc is the database and the high half the container: 0x00070002 means
    // database 2, container 7. The result is 0 for success and 1 for failure, not a fomResult.
    return fomLockAllReplsIndex(uint16_t(dbOc & 0xFFFF), uint16_t(dbOc >> 16), 0, resourceId,
                                lockMode) == fomSuccess
               ? 0
               : 1;
}

int fomEOFIndexUnlock(uint32_t resourceId, uint32_t dbOc) {
    // Splits dbOc as fomEOFIndexLock does, so the same pair of arguments releases what it locked.
    // The answer is 0 in every case.
    fomUnlockAllReplsIndex(uint16_t(dbOc & 0xFFFF), uint16_t(dbOc >> 16), resourceId);
    return 0;
}

}  // extern "C"
