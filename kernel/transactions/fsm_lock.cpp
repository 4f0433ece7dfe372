/*
 * Storage-level lock requests: resources, the replicated-file loop, files,
 * containers, system objects, ends of transaction, downgrade and clocks.
 */
#include "transactions/fsm_lock.h"

#include <string.h>

#include <functional>
#include <vector>

#include "platform/fss.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/base/fsm_err.h"
#include "storage/io/fsm_fail.h"
#include "storage/io/fsm_image.h"
#include "storage/io/fsm_io.h"
#include "storage/base/fsm_msg.h"
#include "storage/format/fsm_ocrec.h"
#include "storage/containers/fsm_ocset.h"
#include "storage/base/fsm_session.h"
#include "transactions/fsm_logsess.h"

namespace {

// Location numbers handed to fsmErr as its first argument, so that a report tells which call
// failed. fsmGetVersionUsageList and fsmGetFDMROWVersionUsageList share locNoQuorumVersions.
enum {
    locNoQuorum = 940001,
    locNoQuorumUnlock = 940002,
    locNoQuorumUnlockFile = 940003,
    locNoQuorumBOc = 940004,
    locNoQuorumOc = 940005,
    locNoQuorumUnlockOc = 940006,
    locNoQuorumProbe = 940007,
    locNoQuorumVersions = 940008,
    locDbTimestampAP = 940009,
    locFdMrowUnlock = 940010,
    locGsoUnlock = 940011,
    locSoLock = 940012,
    locSoUnlock = 940013,
    locReplicatedFrom = 940014,
    locReplicatedTo = 940015
};

// The operation texts of message 4876.
const char kLockFailure[] = "Lock failure";
const char kUnlockFailure[] = "Unlock failure";
const char kUnlockFileFailure[] = "Unlock file failure";
const char kLockBOcFailure[] = "Lock BOC failure";
const char kLockOcFailure[] = "Lock OC failure";
const char kUnlockOcFailure[] = "Unlock OC failure";
const char kProbeOcFailure[] = "Probe Oc failure";
const char kVersionListFailure[] = "Get Version List failure";

// Marks "no timestamp known". It differs from the stamp 0 that lockOc gives for a read-only
// database covered by the session's read-only lock.
const uint32_t kNoTimestamp = 0xFFFFFFFFu;

// Whether the session asks for no locking: also outside a session (no
// block). Every public call asks this first, with the block it fetched at
// its entry; past that check the block is never null, and the helpers
// below take it from the call.
bool noLock(const fsmSessionData *s) { return s == nullptr || s->noLock; }

// A request of up to N entries, laid out as the lock client's flmLockArg.
template <unsigned N> class Request {
public:
    // Zeroing the block starts count at 0 and leaves tranId 0. The transaction id differs from one
    // lock server to the next, so the sender fills it in just before each call.
    Request(uint32_t wait) {
        memset(bytes_, 0, sizeof bytes_);
        arg()->wait = wait;
    }
    flmLockArg *arg() { return reinterpret_cast<flmLockArg *>(bytes_); }
    // An entry beyond N is dropped without a report, so N must match what the caller can add. The
    // uses below stay within it: one entry, two entries, or flmBatchSize.
    void add(const flmReqEntry &entry) {
        if (arg()->count < N) arg()->entries[arg()->count++] = entry;
    }

private:
    // flmLockArg ends in a flexible array that adds nothing to its size, so the room for N entries
    // is added by hand. The alignment makes the cast in arg() valid.
    alignas(flmLockArg) unsigned char bytes_[sizeof(flmLockArg) + N * sizeof(flmReqEntry)];
};

// Builds one request entry. ids[0] is the federation for every level used here; the meaning of id1
// and id2 follows from the level. The entry is cleared first so that no field goes out with stack
// contents.
flmReqEntry resource(const fsmSessionData *s, uint32_t level, uint32_t id1, uint32_t id2,
                     uint32_t mode, uint32_t flags = 0) {
    flmReqEntry e;
    memset(&e, 0, sizeof e);
    e.resource.level = level;
    e.resource.ids[0] = uint32_t(s->fdId);
    e.resource.ids[1] = id1;
    e.resource.ids[2] = id2;
    e.mode = mode;
    e.flags = flags;
    return e;
}

flmReqEntry containerEntry(const fsmSessionData *s, uint32_t db, uint32_t oc, uint32_t mode,
                           uint32_t flags = 0) {
    return resource(s, flmResrcDB, db, oc, mode, flags);
}

// The companion is taken exclusively for a container update and for
// reading otherwise.
flmReqEntry companionEntry(const fsmSessionData *s, uint32_t db, uint32_t oc,
                           uint32_t requestedMode) {
    // Only flmC and flmX count as updates here. A request for flmS takes the companion in flmR and
    // one for flmC takes it in flmX; any other mode, flmIX included, also gives flmR.
    uint32_t mode = requestedMode == flmC || requestedMode == flmX ? flmX : flmR;
    // The companion is a resource of its own in the same database, found by shifting the container
    // number. Locking the container therefore does not lock it, and each needs its own entry.
    return resource(s, flmResrcDB, db, oc + fsmCompanionOffset, mode);
}

// System objects use the database-level resource with database id 0, and their number stands where
// a container number would.
flmReqEntry systemObject(const fsmSessionData *s, uint32_t n, uint32_t mode, uint32_t flags = 0) {
    return resource(s, flmResrcDB, 0, n, mode, flags);
}

// The identifier has 16-bit fields, so larger numbers lose their high bits: 65537 becomes 1. The
// result only names an object in an error report and must not be used to build a lock request.
fsmOID objectOf(uint32_t db, uint32_t oc) { return fsmOID{uint16_t(db), uint16_t(oc), 0, 0}; }

void signalWith(int code, uint32_t db, uint32_t oc) {
    fsmOID oid = objectOf(db, oc);
    flmSignalError(code, &oid);
}

// Reports a refused list under the name of its first entry, because the status does not tell which
// entry was refused. An empty list is reported without an object.
void signalFirstEntry(int code, const flmLockArg *arg) {
    if (arg->count == 0) {
        flmSignalError(code, nullptr);
        return;
    }
    signalWith(code, arg->entries[0].resource.ids[1], arg->entries[0].resource.ids[2]);
}

// A tie breaker makes a file replicated even when it has a single replica, and its requests then
// carry the view.
bool isReplicated(const fsmFileDesc *fd) {
    return fd->numReplicas > 1 || fd->tieBreaker != nullptr;
}

uint32_t tranIdOf(const fsmControlDesc *c) { return uint32_t(c->lockServer.tranId); }

// Called after a successful answer, so the timer measures how long the lock server has been quiet.
// fsmPingLSIfNeeded reads it to decide whether a call is due.
void restartTimer(fsmControlDesc *c) {
    if (c->lockServer.timer != nullptr) fssStartTimer(c->lockServer.timer);
}

// The server timestamp of a controller and its partition.
void setServerTimestamp(fsmControlDesc *c, uint32_t timestamp) {
    // fsmLockServerTimestamp hands out both words as a pair, so they must be written together: a
    // stamp means something only beside the partition whose server gave it.
    c->lockServer.lockWords[0] = timestamp;
    c->lockServer.lockWords[1] = c->lfdId;
}

// A release's status. While a dead transaction is recovered, its lock
// servers may already have given back what it held only to read (they do
// so once they see its process gone, and the recovery takes the
// transaction over under the same id): a release refused for a lock not
// held then leaves what a release leaves, and is done.
int released(int status) {
    return status == flmRcCannotUnLock && fsmLogReplaying() ? int(flmRcOK) : status;
}

// Whether requests to this controller are sent at all (a partition whose
// lock server the transaction does not use answers every request itself).
bool silentController(const fsmControlDesc *c) { return c->bypass != 0; }

// ---- The replicated-file loop ------------------------------------------------------------

// One image's request: its controller, and the partition and view to pass
// (both only for a replicated file).
struct Target {
    fsmFileReplDesc *image;
    fsmControlDesc *controller;
    uint32_t partition;
    const fvpViewArg *view;
};

// Sends the request to one image; 0 or the lock status.
using Send = std::function<int(const Target &)>;

enum class Outcome {
    Done,      // every image answered (or, first-answer loops, one did)
    Refused,   // a status that failure processing could not resolve
    NoQuorum,  // ten passes without every image answering
    Signalled  // a controller could not be opened (already reported)
};

// The status has a meaning only with Refused; the other outcomes carry 0.
struct LoopResult {
    Outcome outcome;
    int status;
};

// The first refusal that a forced loop passed over, and whether any image
// granted: a forced request that no image granted reports that refusal.
struct ForceRecord {
    // Set also for an image whose controller is silent, since the loop counts that as a grant.
    bool granted = false;
    int refusal = 0;
};

enum class LoopKind {
    AllImages,   // every available image must answer
    Force,       // unresolvable refusals are passed over
    FirstAnswer  // the first image that answers is enough
};

// The controller of an image, opened for reading when the image has none:
// 0 with *controller set; a lock status for an image that cannot be asked;
// -1 when opening failed (signalled).
int imageController(fsmFileDesc *fd, fsmFileReplDesc *image, fsmControlDesc **controller) {
    // The result -1 cannot be confused with a lock status, as those are 0 or above. The caller
    // stops the whole loop on it without reporting again.
    if (image->controller == nullptr &&
        fsmOpenController(fd, image, fsmCtrlModeRead, 1) == fsmFailure)
        return -1;
    fsmControlDesc *c = image->controller;
    // These two statuses are made up locally, without a message. They let an image that cannot be
    // asked go through the same failure processing as one whose server refused.
    if (c == nullptr) return flmRcInvSrvrHndl;
    if (!c->available) return flmRcCommErr;
    *controller = c;
    return 0;
}

// Sends one request to the file's images in repeated passes. An image that has answered is marked
// through msgSent and skipped later, so a further pass asks only those still open. A failure that
// fsmProcessLockFailure resolves leaves its image unmarked, and the next pass asks it again if it
// is still available. Nothing is undone on a bad outcome: locks granted at earlier images remain
// with the transaction.
LoopResult replicatedLoop(fsmFileDesc *fd, LoopKind kind, const char *text, const Send &send,
                          ForceRecord *forced = nullptr) {
    const bool replicated = isReplicated(fd);
    // The marks live in the image descriptors and outlast a call. Left from an earlier request,
    // they would make the loop skip images and report locks that were not asked for. For the same
    // reason two loops over one file must not be nested.
    fsmClearReplMsgFlags(fd);
    for (int pass = 0; pass < fsmLockPasses; ++pass) {
        bool restart = false;
        for (fsmFileReplDesc *image = fd->replicas; image != nullptr && !restart;
             image = image->next) {
            // With a resolved failure at the second of two images, the first is marked and passed
            // over here in the next pass, so its server does not get the request twice.
            if (!image->available || image->msgSent) continue;
            fsmControlDesc *c = nullptr;
            int status = imageController(fd, image, &c);
            if (status < 0) return {Outcome::Signalled, 0};
            // Opening may have renegotiated the view without this image.
            if (!image->available) continue;
            // With a silent controller the status stays 0 and the image counts as having answered,
            // though no message was sent. A status other than 0 from imageController skips the
            // send and is handled below like a refusal.
            if (status == 0 && !silentController(c)) {
                // The partition the transaction was begun in at this
                // controller's lock server, which grants only in it.
                Target t{image, c, c->lfdId, replicated ? &fd->view : nullptr};
                status = send(t);
            }
            // A status of 0 implies that imageController set c, which is what makes its use here
            // valid.
            if (status == flmRcOK) {
                image->msgSent = 1;
                if (forced != nullptr) forced->granted = true;
                restartTimer(c);
                if (kind == LoopKind::FirstAnswer) return {Outcome::Done, 0};
                continue;
            }
            // A refusal that renegotiating the view cannot cure is final for this image. Marking
            // it as answered lets the loop complete, and the first such status is kept in case no
            // image grants.
            if (kind == LoopKind::Force && !fsmIsRenegotiableError(fd, status)) {
                image->msgSent = 1;
                if (forced != nullptr && forced->refusal == 0) forced->refusal = status;
                continue;
            }
            // A true result means that the failure was dealt with and the loop may go on.
            // Otherwise the status goes back to the caller, which decides whether to signal it.
            if (!fsmProcessLockFailure(fd, image, fsmFailLock, text, status))
                return {Outcome::Refused, status};
            if (kind == LoopKind::Force) {
                // The view changed: every image is asked again.
                fsmClearReplMsgFlags(fd);
                // Ends the walk over the images, which then begins again at the head of the list.
                // The restart uses up one of the fsmLockPasses, so repeated view changes cannot
                // keep the loop running for ever.
                restart = true;
            }
        }
        if (restart) continue;
        // A first-answer loop that gets here had no answer in this pass. Complete marking is not
        // its goal, so it goes straight to the next pass.
        if (kind == LoopKind::FirstAnswer) continue;
        // Tested after a whole pass, since images may have become unavailable while it ran. In a
        // forced loop the images that refused are marked too and do not hold up the end.
        if (fsmAllReplMsgSentP(fd)) return {Outcome::Done, 0};
    }
    return {Outcome::NoQuorum, 0};
}

// Returns what fsmErr returns, so container and file calls can report and fail in one statement.
// The list calls ignore that value and return their own.
int noQuorum(int location, const char *text, uint32_t db) {
    return fsmErr(location, fsmMsgNoQuorum, text, int(db));
}

// ---- Read-only databases --------------------------------------------------------------

// The controller at which the read-only-databases object is taken: the
// primary partition's, else that of the file's first image.
fsmControlDesc *readOnlyController(fsmFileDesc *fd) {
    // The result may be null, when there is no primary controller and the first image is missing
    // or not yet opened. lockReadOnlyDbs then does nothing and the lock counts as not held.
    if (fsmControlDesc *p = fsmPrimaryController()) return p;
    return fd->replicas != nullptr ? fd->replicas->controller : nullptr;
}

// Both conditions are needed: the one session flag covers all read-only databases, but says
// nothing about a file that can be updated.
bool readOnlyHeld(const fsmSessionData *s, const fsmFileDesc *fd) {
    return fd->readOnly && s->readOnlyDbsLocked;
}

// Takes the read-only-databases object at the controller unless the
// session holds it already (below, beside the other system objects).
void lockReadOnlyDbs(fsmSessionData *s, fsmControlDesc *controller, int mode, int wait);

// ---- Lists ----------------------------------------------------------------------------------

// A list's lock at every image; the caller has checked noLock.
int lockArgLoop(fsmSessionData *s, fsmFileDesc *fd, flmLockArg *arg, int signal, LoopKind kind) {
    // The result is 0 when granted, a lock status when refused, and 1 when the request failed for
    // another reason. As flmRcCannotGrant is also 1, the number alone does not tell those two
    // apart; callers should test for 0.
    if (!FSM_CHECK(fd) || !FSM_CHECK(arg)) return 1;
    // The first entry alone decides how the controllers are opened: flmIX opens them for update,
    // any other mode for reading. An empty list counts as flmIS and so opens them for reading.
    const uint32_t firstMode = arg->count > 0 ? arg->entries[0].mode : uint32_t(flmIS);
    if (fsmOpenControllers(fd, firstMode == flmIX ? fsmCtrlModeUpdate : fsmCtrlModeRead) != fsmOK)
        return 1;
    if (fd->readOnly) {
        // The read-only-databases object stands for every lock of the
        // database at every image.
        lockReadOnlyDbs(s, readOnlyController(fd), int(firstMode), int(arg->wait));
        // lockReadOnlyDbs returns nothing, so its success is read from the session flag. Whatever
        // the server's real status was, a failure is answered as flmRcCannotGrant.
        if (s->readOnlyDbsLocked) return 0;
        if (signal) signalFirstEntry(flmRcCannotGrant, arg);
        return flmRcCannotGrant;
    }
    // Comes after the controllers are opened, and before the loop passes the file's view to the
    // lock servers.
    if (fsmCheckView(fd) != fsmOK) return 1;
    ForceRecord forced;
    LoopResult r = replicatedLoop(
        fd, kind, kLockFailure,
        [arg](const Target &t) {
            // One list serves all images, but each lock server knows the transaction under its own
            // id. The id is therefore rewritten before every send; a leftover one would name
            // another server's transaction.
            arg->tranId = tranIdOf(t.controller);
            return flmLockVp(arg, t.controller->lockServer.conn, t.partition, t.view);
        },
        &forced);
    // A forced request passes over refusals for good, but one that every
    // image refused was not granted: its first refusal is the answer.
    if (r.outcome == Outcome::Done && kind == LoopKind::Force && !forced.granted &&
        forced.refusal != 0)
        r = {Outcome::Refused, forced.refusal};
    switch (r.outcome) {
    case Outcome::Done: return 0;
    case Outcome::Refused:
        // The signal argument controls only the reporting of refusals and missing quorum. The
        // returned value is the same either way, and a failure to open a controller has been
        // reported already.
        if (signal) signalFirstEntry(r.status, arg);
        return r.status;
    case Outcome::NoQuorum:
        if (signal) noQuorum(locNoQuorum, kLockFailure, fd->dbId);
        return 1;
    case Outcome::Signalled: break;
    }
    return 1;
}

// A list's lock or unlock at one controller; the caller has checked noLock.
int argOne(flmLockArg *arg, fsmControlDesc *c, int signal, bool lock) {
    if (!FSM_CHECK(arg) || !FSM_CHECK(c)) return fsmFailure;
    if (silentController(c)) return fsmOK;
    arg->tranId = tranIdOf(c);
    int status = lock ? flmLockVp(arg, c->lockServer.conn, c->lfdId, nullptr)
                      : released(flmUnLockVp(arg, c->lockServer.conn, c->lfdId, nullptr));
    // A recovery's lock that the server refuses for an unknown transaction:
    // the server ended the dead transaction it had adopted (it changed
    // nothing there), and it is begun there again under its id.
    if (lock && status == flmRcInvTransId && (fsmLogRecoveryMode() || fsmLogReplaying()) &&
        fsmBeginAgainAt(c) == fsmOK) {
        // The id is read again after the transaction was begun anew, then the lock is tried once
        // more. A second refusal is handled like any other and not repeated.
        arg->tranId = tranIdOf(c);
        status = flmLockVp(arg, c->lockServer.conn, c->lfdId, nullptr);
    }
    if (status == flmRcOK) {
        restartTimer(c);
        return fsmOK;
    }
    if (signal) signalFirstEntry(status, arg);
    return fsmFailure;
}

// The database's timestamp at the controller's lock server into
// *timestamp (left as it is when the server does not answer it); the
// caller has checked noLock and set *timestamp to "none".
int dbTimestamp(const fsmSessionData *s, fsmControlDesc *controller, uint32_t dbId,
                uint32_t *timestamp) {
    // Succeeds with the timestamp still at "none"; a caller must look at the value as well as at
    // the result.
    if (silentController(controller)) return fsmOK;
    // Only the resource part is used, so the mode given here plays no role. The database's stamp
    // is the one kept for its catalog container.
    flmResrc catalog = containerEntry(s, dbId, fsmCatalogResource, flmNL).resource;
    flmTmStmpInfo reply = flmGetOCStat(&catalog, controller->lockServer.conn);
    if (reply.result == flmRcOK) {
        restartTimer(controller);
        *timestamp = reply.timestamp[1];
        return fsmOK;
    }
    // Only a lost connection is a failure, and it takes the controller down. Any other refusal
    // ends in fsmOK with the timestamp left at "none".
    if (reply.result == flmRcCommErr) {
        fsmDownController(controller);
        return fsmFailure;
    }
    return fsmOK;
}

// ---- Containers --------------------------------------------------------------------------

struct OcLock {
    uint32_t db, oc;
    // The kind selects the container, its companion or both.
    int mode, kind;
    fsmOcTimestamp *timestamp;
    // Nonzero takes the session's lockWait for the container; 0 waits without limit. The companion
    // is waited for without limit in either case.
    int useWait;
    // Travels in the entry's flag word, and only for fsmLockKindOc; the other kinds ignore it.
    uint32_t vnum;
    // Turns a plain flmRcCannotGrant into a quiet fsmNotFound. Every other refusal is still
    // signalled and returned as fsmFailure.
    bool noSignal;
};

// Does the work for all the container lock calls below. It first settles the cases that need no
// message (no locking, a read-only database), then locks the container, its companion or both at
// every available image.
int lockOc(fsmFileDesc *fd, const OcLock &op) {
    fsmSessionData *s = fsmGetWS();
    if (noLock(s)) {
        if (op.timestamp != nullptr) *op.timestamp = fsmOcTimestamp{kNoTimestamp, 0};
        return fsmOK;
    }
    if (!FSM_CHECK(fd)) return fsmFailure;
    if (fd->readOnly) {
        // The comparison relies on the order of the modes: flmS (3) and flmR (4) pass, flmC (5)
        // and above are refused. It stands before the check for the held lock, so that lock cannot
        // let an update through.
        if (op.mode > flmR) {
            signalWith(flmRcCannotUpdtReadOnly, op.db, op.oc);
            return fsmFailure;
        }
        // The session-wide lock already covers this container. A read-only file without that lock
        // goes on and locks the container in the usual way.
        if (readOnlyHeld(s, fd)) {
            if (op.timestamp != nullptr) *op.timestamp = fsmOcTimestamp{0, 0};
            return fsmOK;
        }
    }
    if (fsmCheckView(fd) != fsmOK) {
        // Nothing was locked: the caller must not go on as if it were.
        fsmSetAbortFlag(fsmMustAbort);
        return fsmFailure;
    }
    if (op.timestamp != nullptr) *op.timestamp = fsmOcTimestamp{kNoTimestamp, 0};
    // An entry's wait is in seconds, with flmWaitForever for no limit, so lockWait must follow the
    // same convention.
    const uint32_t wait = op.useWait ? uint32_t(s->lockWait) : uint32_t(flmWaitForever);
    const flmReqEntry container = containerEntry(s, op.db, op.oc, uint32_t(op.mode),
                                                 op.kind == fsmLockKindOc ? op.vnum : 0);
    const flmReqEntry companion = companionEntry(s, op.db, op.oc, uint32_t(op.mode));
    LoopResult r = replicatedLoop(fd, LoopKind::AllImages, kLockOcFailure, [&](const Target &t) {
        fsmControlDesc *c = t.controller;
        uint32_t stamp = kNoTimestamp;
        uint32_t *want = op.timestamp != nullptr ? &stamp : nullptr;
        // Set anew for each image asked, so at the end the pair belongs to the last one. If that
        // image refuses, the stamp reads "none" instead of keeping a value from an earlier image.
        // fsmUlockOc2 differs and keeps the first image's stamp.
        if (op.timestamp != nullptr) *op.timestamp = fsmOcTimestamp{kNoTimestamp, c->lfdId};
        int status;
        switch (op.kind) {
        case fsmLockKindVersion:
            status = flmLock1(tranIdOf(c), flmWaitForever, &companion, c->lockServer.conn,
                              t.partition, t.view, want);
            break;
        case fsmLockKindBoth:
            // The container goes first, with the caller's wait; the companion is asked for only
            // once it is granted. The timestamp comes from the container, hence the null in the
            // second call.
            status = flmLock1(tranIdOf(c), wait, &container, c->lockServer.conn, t.partition,
                              t.view, want);
            if (status == flmRcOK)
                status = flmLock1(tranIdOf(c), flmWaitForever, &companion, c->lockServer.conn,
                                  t.partition, t.view, nullptr);
            break;
        default:
            status = flmLock1(tranIdOf(c), wait, &container, c->lockServer.conn, t.partition,
                              t.view, want);
            break;
        }
        // Copied only on success, so a refused request cannot leave a stamp that looks valid.
        if (status == flmRcOK && op.timestamp != nullptr) op.timestamp->timestamp = stamp;
        return status;
    });
    switch (r.outcome) {
    case Outcome::Done: return fsmOK;
    case Outcome::Refused:
        // Callers of the no-signal form must tell three results apart: fsmOK, fsmNotFound for a
        // lock someone else holds, and fsmFailure for the rest.
        if (op.noSignal && r.status == flmRcCannotGrant) return fsmNotFound;
        signalWith(r.status, op.db, op.oc);
        return fsmFailure;
    case Outcome::NoQuorum: return noQuorum(locNoQuorumOc, kLockOcFailure, op.db);
    case Outcome::Signalled: break;
    }
    return fsmFailure;
}

}  // namespace

extern "C" {

// ---- Switches ------------------------------------------------------------------------------

void fsmNoLock(void) {
    // Two switches are thrown together: the session flag stops the calls in this file early, and
    // flmBypass tells the lock client itself. The second happens even without a session block.
    if (fsmSessionData *s = fsmGetWS()) s->noLock = 1;
    flmBypass();
}

void fsmLock(void) {
    // Undoes both halves of fsmNoLock. Locks that were skipped in between are not taken
    // afterwards.
    if (fsmSessionData *s = fsmGetWS()) s->noLock = 0;
    flmResume();
}

void fsmSetLockReqCtrl(int wait) {
    // The value is used for later requests that ask for the session's wait; without a session it
    // is lost. Requests with a wait of their own, such as fsmLockFile, are unaffected.
    if (fsmSessionData *s = fsmGetWS()) s->lockWait = wait;
}

int fsmLockReqCtrl(void) {
    fsmSessionData *s = fsmGetWS();
    // Outside a session the answer is 0, which as a wait means not to wait.
    return s != nullptr ? s->lockWait : 0;
}

// Only the two share modes qualify. The intention mode flmIS and flmNL do not, so a false result
// does not mean that the mode updates.
int fsmIsReadLock(int mode) { return mode == flmS || mode == flmR; }

// ---- Lists -----------------------------------------------------------------------------------

int fsmLockArg(fsmFileDesc *fileDesc, flmLockArg *arg, int signal) {
    fsmSessionData *s = fsmGetWS();
    if (noLock(s)) return 0;
    return lockArgLoop(s, fileDesc, arg, signal, LoopKind::AllImages);
}

// Differs from fsmLockArg in tolerating images that refuse for good. It returns 0 as soon as one
// image granted, so success does not mean that the lock is held at every image.
int fsmLockArgForce(fsmFileDesc *fileDesc, flmLockArg *arg, int signal) {
    fsmSessionData *s = fsmGetWS();
    if (noLock(s)) return 0;
    return lockArgLoop(s, fileDesc, arg, signal, LoopKind::Force);
}

int fsmLockFileForce(fsmFileDesc *fileDesc, int mode) {
    fsmSessionData *s = fsmGetWS();
    if (noLock(s)) return 0;
    if (!FSM_CHECK(fileDesc)) return 1;
    Request<1> request(uint32_t(s->lockWait));
    // Container number 0 stands for the database as a whole; fsmLockFile and fsmUlockFile use the
    // same entry, so the three act on one lock.
    request.add(containerEntry(s, fileDesc->dbId, 0, uint32_t(mode)));
    // Nothing is signalled for a refusal here; the returned status is the caller's only sign of
    // it.
    return lockArgLoop(s, fileDesc, request.arg(), 0, LoopKind::Force);
}

// Returns 0 whatever happens, also when the view check fails or an image refuses. A caller that
// must know of a failure has only the signalled error to go by.
int fsmUnLockArg(fsmFileDesc *fileDesc, flmLockArg *arg, int signal) {
    fsmSessionData *s = fsmGetWS();
    if (noLock(s)) return 0;
    if (!FSM_CHECK(fileDesc) || !FSM_CHECK(arg)) return 0;
    if (fsmCheckView(fileDesc) != fsmOK) return 0;
    LoopResult r = replicatedLoop(fileDesc, LoopKind::AllImages, kUnlockFailure,
                                  [arg](const Target &t) {
                                      arg->tranId = tranIdOf(t.controller);
                                      return released(flmUnLockVp(
                                          arg, t.controller->lockServer.conn, t.partition,
                                          t.view));
                                  });
    if (signal && r.outcome == Outcome::Refused) signalFirstEntry(r.status, arg);
    if (signal && r.outcome == Outcome::NoQuorum)
        noQuorum(locNoQuorumUnlock, kUnlockFailure, fileDesc->dbId);
    return 0;
}

// For a request to one particular lock server; the other images of a file are not asked.
int fsmLockArgOne(flmLockArg *arg, fsmControlDesc *controller, int signal) {
    fsmSessionData *s = fsmGetWS();
    if (noLock(s)) return fsmOK;
    return argOne(arg, controller, signal, true);
}

int fsmUnLockArgOne(flmLockArg *arg, fsmControlDesc *controller, int signal) {
    fsmSessionData *s = fsmGetWS();
    if (noLock(s)) return fsmOK;
    return argOne(arg, controller, signal, false);
}

int fsmLockLFD(uint32_t lfdId, int mode, fsmControlDesc *controller) {
    fsmSessionData *s = fsmGetWS();
    if (noLock(s)) return fsmOK;
    Request<1> request(uint32_t(s->lockWait));
    // The partition being locked and the server being asked are separate arguments: lfdId goes
    // into the resource, while the controller supplies the connection and the transaction id.
    request.add(resource(s, flmResrcAP, lfdId, 0, uint32_t(mode)));
    return argOne(request.arg(), controller, 1, true);
}

// ---- Database files ------------------------------------------------------------------------------

int fsmLockFile(fsmFileDesc *fileDesc, int mode) {
    fsmSessionData *s = fsmGetWS();
    if (noLock(s)) return fsmOK;
    if (!FSM_CHECK(fileDesc)) return fsmFailure;
    // Waits without limit, whatever the session's lockWait says; fsmLockFileForce is the variant
    // that uses the session's wait.
    Request<1> request(flmWaitForever);
    request.add(containerEntry(s, fileDesc->dbId, 0, uint32_t(mode)));
    // Any nonzero answer, lock status or plain 1, becomes fsmFailure. The status itself is visible
    // only in the signalled error.
    return lockArgLoop(s, fileDesc, request.arg(), 1, LoopKind::AllImages) == 0 ? fsmOK
                                                                                : fsmFailure;
}

int fsmUlockFile(fsmFileDesc *fileDesc) {
    fsmSessionData *s = fsmGetWS();
    if (noLock(s)) return fsmOK;
    if (!FSM_CHECK(fileDesc)) return fsmFailure;
    // The session's read-only lock stands for all read-only databases, so closing one of them must
    // not give it up. No per-file lock is released here.
    if (readOnlyHeld(s, fileDesc)) return fsmOK;
    if (fsmCheckView(fileDesc) != fsmOK) return fsmFailure;
    Request<1> request(0);
    request.add(containerEntry(s, fileDesc->dbId, 0, flmNL));
    flmLockArg *arg = request.arg();
    LoopResult r = replicatedLoop(
        fileDesc, LoopKind::AllImages, kUnlockFileFailure, [arg](const Target &t) {
            arg->tranId = tranIdOf(t.controller);
            // This unlock call also returns a timestamp, which is dropped; fsmUlockOc2 is the one
            // that passes it on.
            return released(int(
                flmUnLockOCVp(arg, t.controller->lockServer.conn, t.partition, t.view).result));
        });
    switch (r.outcome) {
    case Outcome::Done: return fsmOK;
    case Outcome::Refused: signalWith(r.status, fileDesc->dbId, 0); return fsmFailure;
    case Outcome::NoQuorum:
        return noQuorum(locNoQuorumUnlockFile, kUnlockFileFailure, fileDesc->dbId);
    case Outcome::Signalled: break;
    }
    return fsmFailure;
}

int fsmGetDBTimestamp(fsmControlDesc *controller, uint32_t dbId, uint32_t *timestamp) {
    if (!FSM_CHECK(controller) || !FSM_CHECK(timestamp)) return fsmFailure;
    *timestamp = kNoTimestamp;
    // The output was set to "none" before this point, so a caller reads a defined value even when
    // no locking is done.
    fsmSessionData *s = fsmGetWS();
    if (noLock(s)) return fsmOK;
    return dbTimestamp(s, controller, dbId, timestamp);
}

int fsmGetDBTimestampById(uint32_t lfdId, uint32_t dbId, uint32_t *timestamp) {
    if (!FSM_CHECK(timestamp)) return fsmFailure;
    *timestamp = kNoTimestamp;
    fsmSessionData *s = fsmGetWS();
    // Partition 0 names no controller and is answered as "no timestamp", not as an error.
    if (noLock(s) || lfdId == 0) return fsmOK;
    fsmControlDesc *c = fsmGetControllerById(lfdId);
    // An id that is not 0 but has no controller is an error. The output already holds "none" by
    // then.
    if (c == nullptr) return fsmErr(locDbTimestampAP, fsmMsgNoControllingAP, int(dbId), int(lfdId));
    return dbTimestamp(s, c, dbId, timestamp);
}

// ---- Containers ----------------------------------------------------------------------------------

int fsmLockOc(fsmFileDesc *fileDesc, uint32_t dbId, uint32_t ocId, int mode, int kind,
              fsmOcTimestamp *timestamp, int wait) {
    return lockOc(fileDesc, OcLock{dbId, ocId, mode, kind, timestamp, wait, 0, false});
}

int fsmLockOcNoSignal(fsmFileDesc *fileDesc, uint32_t dbId, uint32_t ocId, int mode, int kind,
                      fsmOcTimestamp *timestamp, int wait) {
    return lockOc(fileDesc, OcLock{dbId, ocId, mode, kind, timestamp, wait, 0, true});
}

int fsmLockOcVnum(fsmFileDesc *fileDesc, uint32_t dbId, uint32_t ocId, int mode,
                  fsmOcTimestamp *timestamp, int wait, uint32_t versionNumber) {
    // The kind is fixed to fsmLockKindOc because lockOc sends the version number with that kind
    // alone.
    return lockOc(fileDesc,
                  OcLock{dbId, ocId, mode, fsmLockKindOc, timestamp, wait, versionNumber, false});
}

int fsmLockOcExt(fsmFileDesc *fileDesc, uint32_t dbId, uint32_t ocId, int mode) {
    // Locks the container without its companion, waits as the session says and asks for no
    // timestamp.
    return fsmLockOc(fileDesc, dbId, ocId, mode, fsmLockKindOc, nullptr, 1);
}

// Releases a container, its companion or both with a single message per image. An entry with mode
// flmNL stands for the release; versionNumber matters only for fsmUlockKindVersion.
int fsmUlockOc2(fsmFileDesc *fileDesc, uint32_t dbId, uint32_t ocId, int kind,
                fsmOcTimestamp *timestamp, uint32_t versionNumber) {
    fsmSessionData *s = fsmGetWS();
    if (noLock(s)) {
        if (timestamp != nullptr) *timestamp = fsmOcTimestamp{kNoTimestamp, 0};
        return fsmOK;
    }
    if (!FSM_CHECK(fileDesc)) return fsmFailure;
    if (readOnlyHeld(s, fileDesc)) return fsmOK;
    if (fsmCheckView(fileDesc) != fsmOK) {
        // The locks may still be held at this point, so the transaction is marked to abort instead
        // of going on with an unknown lock state.
        fsmSetAbortFlag(fsmMustAbort);
        return fsmFailure;
    }
    Request<2> request(0);
    switch (kind) {
    case fsmUlockKindOc: request.add(containerEntry(s, dbId, ocId, flmNL)); break;
    case fsmUlockKindVersion:
        request.add(resource(s, flmResrcDB, dbId, ocId + fsmCompanionOffset, flmNL));
        // The lock server records the map version the session now uses.
        if (versionNumber != 0)
            request.add(containerEntry(s, dbId, ocId, flmSetVersionMode, versionNumber));
        break;
    default:
        request.add(containerEntry(s, dbId, ocId, flmNL));
        // Both releases travel in one request, so they are answered together with one status.
        request.add(resource(s, flmResrcDB, dbId, ocId + fsmCompanionOffset, flmNL));
        break;
    }
    flmLockArg *arg = request.arg();
    if (timestamp != nullptr) *timestamp = fsmOcTimestamp{kNoTimestamp, 0};
    // Keeps the stamp and partition of the first image that answers. Later images do not overwrite
    // the pair, so both halves come from one server.
    bool stamped = false;
    LoopResult r = replicatedLoop(
        fileDesc, LoopKind::AllImages, kUnlockOcFailure, [&](const Target &t) {
            arg->tranId = tranIdOf(t.controller);
            flmTmStmpInfo reply = flmUnLockOCVp(arg, t.controller->lockServer.conn, t.partition,
                                                t.view);
            // Tests the server's own result, before released() can turn a refusal into success. A
            // release forgiven during recovery thus yields no timestamp.
            if (reply.result == flmRcOK && timestamp != nullptr && !stamped) {
                *timestamp = fsmOcTimestamp{reply.timestamp[1], t.controller->lfdId};
                stamped = true;
            }
            return released(int(reply.result));
        });
    switch (r.outcome) {
    case Outcome::Done: return fsmOK;
    case Outcome::Refused: signalWith(r.status, dbId, ocId); return fsmFailure;
    case Outcome::NoQuorum: return noQuorum(locNoQuorumUnlockOc, kUnlockOcFailure, dbId);
    case Outcome::Signalled: break;
    }
    return fsmFailure;
}

int fsmUnlockOc(fsmFileDesc *fileDesc, uint32_t dbId, uint32_t ocId, fsmOcTimestamp *timestamp) {
    return fsmUlockOc2(fileDesc, dbId, ocId, fsmUlockKindOc, timestamp, 0);
}

// Locks count consecutive containers exclusively at every image, in batches and without waiting.
// With firstOc 10 and count 120 the batches are 10 to 59, 60 to 109 and 110 to 129. An image that
// fails midway and is asked again gets all its batches from the start.
int fsmLockBOc(fsmFileDesc *fileDesc, uint32_t dbId, uint32_t firstOc, uint32_t count,
               fsmOcTimestamp *timestamp) {
    fsmSessionData *s = fsmGetWS();
    if (noLock(s)) {
        if (timestamp != nullptr) *timestamp = fsmOcTimestamp{kNoTimestamp, 0};
        return fsmOK;
    }
    if (!FSM_CHECK(fileDesc)) return fsmFailure;
    if (fsmCheckView(fileDesc) != fsmOK) return fsmFailure;
    // Lives outside the callback so that the report after the loop can name a container near the
    // failure.
    uint32_t failedOc = firstOc;
    bool stamped = false;
    LoopResult r = replicatedLoop(
        fileDesc, LoopKind::AllImages, kLockBOcFailure, [&](const Target &t) {
            fsmControlDesc *c = t.controller;
            for (uint32_t start = 0; start < count; start += flmBatchSize) {
                // A new request for each batch starts with an empty entry list. Reusing a full one
                // would drop the next batch, as add() ignores entries beyond N.
                Request<flmBatchSize> request(0);
                request.arg()->tranId = tranIdOf(c);
                for (uint32_t i = start; i < count && i < start + flmBatchSize; ++i)
                    request.add(containerEntry(s, dbId, firstOc + i, flmX));
                int status = flmLockVp(request.arg(), c->lockServer.conn, t.partition, t.view);
                if (status != flmRcOK) {
                    // Names the first container of the refused batch, which need not be the one
                    // that was refused. In the example above a refusal anywhere from 60 to 109 is
                    // reported as 60.
                    failedOc = firstOc + start;
                    return status;
                }
            }
            // Asked after all batches were granted, so no other transaction can change the first
            // container between the reading of the stamp and its use. Only one image is asked.
            if (timestamp != nullptr && !stamped) {
                flmResrc first = containerEntry(s, dbId, firstOc, flmX).resource;
                flmTmStmpInfo reply = flmGetOCStatVp(&first, c->lockServer.conn, t.partition,
                                                     t.view);
                if (reply.result != flmRcOK) {
                    failedOc = firstOc;
                    return int(reply.result);
                }
                *timestamp = fsmOcTimestamp{reply.timestamp[1], c->lfdId};
                stamped = true;
            }
            return int(flmRcOK);
        });
    switch (r.outcome) {
    case Outcome::Done: return fsmOK;
    case Outcome::Refused: signalWith(r.status, dbId, failedOc); return fsmFailure;
    case Outcome::NoQuorum: return noQuorum(locNoQuorumBOc, kLockBOcFailure, dbId);
    case Outcome::Signalled: break;
    }
    return fsmFailure;
}

// Asks whether the container could be locked exclusively now: fsmOK if so, fsmRetry if another
// holder is in the way, fsmFailure if no answer came. With locking off the answer is fsmOK.
int fsmProbeOc(xfsmOc *pOc) {
    fsmSessionData *s = fsmGetWS();
    if (noLock(s)) return fsmOK;
    if (!FSM_CHECK(pOc) || !FSM_CHECK(pOc->fileDesc)) return fsmFailure;
    fsmFileDesc *fd = pOc->fileDesc;
    const uint32_t db = pOc->ocDisk.logicalDbId, oc = pOc->ocDisk.ocNum;
    Request<1> request(0);
    request.add(containerEntry(s, db, oc, flmX));
    flmLockArg *arg = request.arg();
    int answer = fsmOK;
    LoopResult r = replicatedLoop(fd, LoopKind::FirstAnswer, kProbeOcFailure, [&](const Target &t) {
        arg->tranId = tranIdOf(t.controller);
        int status = flmProbe(arg, t.controller->lockServer.conn, t.partition, t.view);
        if (status == flmRcCannotGrant) {
            // A conflict is a valid answer to a probe. Reporting success to the loop ends it at
            // this image; passing on flmRcCannotGrant would start failure processing. The real
            // answer travels in the captured variable.
            answer = fsmRetry;
            return int(flmRcOK);
        }
        return status;
    });
    switch (r.outcome) {
    case Outcome::Done: return answer;
    case Outcome::Refused: signalWith(r.status, db, oc); return fsmFailure;
    case Outcome::NoQuorum: return noQuorum(locNoQuorumProbe, kProbeOcFailure, db);
    case Outcome::Signalled: break;
    }
    return fsmFailure;
}

int fsmGetVersionUsageList(fsmFileDesc *fileDesc, uint32_t dbId, uint32_t ocId,
                           flmVersionList *list) {
    if (!FSM_CHECK(list)) return fsmFailure;
    // Cleared before any check that can return, so the caller finds an empty list even when
    // locking is off or the call fails.
    memset(list, 0, sizeof *list);
    fsmSessionData *s = fsmGetWS();
    if (noLock(s)) return fsmOK;
    if (!FSM_CHECK(fileDesc)) return fsmFailure;
    if (fsmCheckView(fileDesc) != fsmOK) return fsmFailure;
    // Without this test a file with no available image would run through all passes and end as a
    // missing quorum; the separate message names the real cause.
    bool anyImage = false;
    for (fsmFileReplDesc *r = fileDesc->replicas; r != nullptr; r = r->next)
        anyImage |= r->available != 0;
    if (!anyImage) {
        fsmInternalError("GetVersionUsageList: db %d: no servers found\n", int(dbId));
        return fsmFailure;
    }
    LoopResult r = replicatedLoop(
        fileDesc, LoopKind::FirstAnswer, kVersionListFailure, [&](const Target &t) {
            flmGetVersionListRequest request;
            memset(&request, 0, sizeof request);
            request.resource = containerEntry(s, dbId, ocId, flmNL).resource;
            // The request's extra word carries the transaction id, which again has to be the one
            // known at this image's server.
            request.word = tranIdOf(t.controller);
            return flmGetVersionUsageList(&request, list, t.controller->lockServer.conn);
        });
    switch (r.outcome) {
    case Outcome::Done: return fsmOK;
    // A refusal is reported as a missing quorum as well, so the lock status itself does not appear
    // in the error.
    case Outcome::Refused:
    case Outcome::NoQuorum: return noQuorum(locNoQuorumVersions, kVersionListFailure, dbId);
    case Outcome::Signalled: break;
    }
    return fsmFailure;
}

// Counterpart of fsmGetVersionUsageList for the federation's version object. It asks one
// controller directly, without the image loop or a view.
int fsmGetFDMROWVersionUsageList(fsmControlDesc *controller, flmVersionList *list) {
    if (!FSM_CHECK(list)) return fsmFailure;
    memset(list, 0, sizeof *list);
    fsmSessionData *s = fsmGetWS();
    if (noLock(s)) return fsmOK;
    if (!FSM_CHECK(controller)) return fsmFailure;
    // Success with an empty list: a silent controller is sent nothing.
    if (silentController(controller)) return fsmOK;
    flmGetVersionListRequest request;
    memset(&request, 0, sizeof request);
    request.resource = systemObject(s, fsmFdMrowObject, flmNL).resource;
    request.word = tranIdOf(controller);
    int status = flmGetVersionUsageList(&request, list, controller->lockServer.conn);
    if (status == flmRcOK) {
        restartTimer(controller);
        return fsmOK;
    }
    // Database 0 in the message stands for the federation's object, which belongs to no database.
    return noQuorum(locNoQuorumVersions, kVersionListFailure, 0);
}

// ---- Federation version counter and system objects -----------------------------------------

namespace {
// One system-object request at one controller: 0 or the status.
int systemObjectCall(fsmControlDesc *c, const flmReqEntry *entries, uint32_t n, uint32_t wait,
                     int (*call)(const flmLockArg *, flmSrvrHndl *, uint32_t, const fvpViewArg *)) {
    // Lock, unlock and probe share one signature, so the caller passes the operation as a
    // function. The status is returned unreported; each caller decides what counts as a failure.
    if (silentController(c)) return flmRcOK;
    // Room for two entries, which is the most a caller passes; a third would be dropped by add().
    Request<2> request(wait);
    request.arg()->tranId = tranIdOf(c);
    for (uint32_t i = 0; i < n; ++i) request.add(entries[i]);
    // In the partition the transaction was begun in at this lock server.
    int status = call(request.arg(), c->lockServer.conn, c->lfdId, nullptr);
    if (status == flmRcOK) restartTimer(c);
    return status;
}

// Used for message texts only. Any number other than fsmSysObjCSO gives "JSO"; gsoName has the
// same two-way choice.
const char *soName(int n) { return n == fsmSysObjCSO ? "CSO" : "JSO"; }
const char *gsoName(int n) { return n == fsmSysObjGCSO ? "GCSO" : "GJSO"; }

// A lost lock server of a partition that can be left behind is not a
// failure of the system-object call.
bool downAfterCommErr(fsmControlDesc *c, int status) {
    // The order of the operands matters: fsmDownController changes the controller's state and must
    // run only after a lost connection, not after an ordinary refusal.
    return status == flmRcCommErr && fsmDownController(c) == fsmOK;
}
}  // namespace

// Failure is returned without a signal, so the caller has to report it. The wait is passed
// straight on and uses the lock client's convention.
int fsmLockFDmrow(fsmControlDesc *controller, int mode, int wait) {
    fsmSessionData *s = fsmGetWS();
    if (noLock(s)) return fsmOK;
    if (!FSM_CHECK(controller)) return fsmFailure;
    flmReqEntry e = systemObject(s, fsmFdMrowObject, uint32_t(mode));
    return systemObjectCall(controller, &e, 1, uint32_t(wait), flmLockVp) == flmRcOK ? fsmOK
                                                                                     : fsmFailure;
}

int fsmUnlockFDmrow(fsmControlDesc *controller) {
    fsmSessionData *s = fsmGetWS();
    if (noLock(s)) return fsmOK;
    if (!FSM_CHECK(controller)) return fsmFailure;
    flmReqEntry e = systemObject(s, fsmFdMrowObject, flmNL);
    int status = systemObjectCall(controller, &e, 1, 0, flmUnLockVp);
    if (status == flmRcOK) return fsmOK;
    return fsmErr(locFdMrowUnlock, fsmMsgFdMrowUnlock, int(controller->lfdId),
                  flmErrorMessage(status));
}

int fsmProbeFDmrow(fsmControlDesc *controller) {
    fsmSessionData *s = fsmGetWS();
    if (noLock(s)) return fsmOK;
    if (!FSM_CHECK(controller)) return fsmFailure;
    // Probes with flmX, so a holder in any conflicting mode is noticed.
    flmReqEntry e = systemObject(s, fsmFdMrowObject, flmX);
    int status = systemObjectCall(controller, &e, 1, 0, flmProbe);
    if (status == flmRcOK) return fsmOK;
    // fsmRetry means that the object is in use, and fsmFailure that the question was not answered.
    // Neither is signalled.
    return status == flmRcCannotGrant ? fsmRetry : fsmFailure;
}

// Waits without limit and reports nothing on refusal, whereas fsmUnlockGSO signals its failures.
int fsmLockGSO(fsmControlDesc *controller, int mode, int n) {
    fsmSessionData *s = fsmGetWS();
    if (noLock(s)) return fsmOK;
    if (!FSM_CHECK(controller)) return fsmFailure;
    flmReqEntry e = systemObject(s, uint32_t(n), uint32_t(mode));
    return systemObjectCall(controller, &e, 1, flmWaitForever, flmLockVp) == flmRcOK ? fsmOK
                                                                                     : fsmFailure;
}

int fsmUnlockGSO(fsmControlDesc *controller, int n) {
    fsmSessionData *s = fsmGetWS();
    if (noLock(s)) return fsmOK;
    if (!FSM_CHECK(controller)) return fsmFailure;
    flmReqEntry e = systemObject(s, uint32_t(n), flmNL);
    int status = systemObjectCall(controller, &e, 1, 0, flmUnLockVp);
    if (status == flmRcOK) return fsmOK;
    return fsmErr(locGsoUnlock, fsmMsgSystemObjectUnlock, gsoName(n), int(controller->lfdId),
                  flmErrorMessage(status));
}

int fsmLockGlobalObjects(fsmControlDesc *controller) {
    return fsmLockGSO(controller, flmX, fsmSysObjGCSO);
}

int fsmDownlockGlobalObjects(fsmControlDesc *controller) {
    // Despite the name no weaker lock is kept: the object is released entirely. Only the object of
    // fsmSysObjGCSO is concerned, the same one that fsmLockGlobalObjects takes.
    return fsmUnlockGSO(controller, fsmSysObjGCSO);
}

int fsmLockSO(fsmControlDesc *controller, int mode, int n) {
    fsmSessionData *s = fsmGetWS();
    if (noLock(s)) return fsmOK;
    if (!FSM_CHECK(controller)) return fsmFailure;
    flmReqEntry e = systemObject(s, uint32_t(n), uint32_t(mode));
    int status = systemObjectCall(controller, &e, 1, flmWaitForever, flmLockVp);
    // fsmOK can also mean that the server was lost and its partition taken down. The caller may go
    // on, but then holds no lock there.
    if (status == flmRcOK || downAfterCommErr(controller, status)) return fsmOK;
    return fsmErr(locSoLock, fsmMsgSystemObjectLock, soName(n), int(controller->lfdId),
                  flmErrorMessage(status));
}

int fsmUnlockSO(fsmControlDesc *controller, int n) { return fsmUnlockSOVnum(controller, n, 0); }

// Releases the system object and, with a version number, records that number on the federation
// version object in the same message. The session's lock on that second object stays.
int fsmUnlockSOVnum(fsmControlDesc *controller, int n, uint32_t versionNumber) {
    fsmSessionData *s = fsmGetWS();
    if (noLock(s)) return fsmOK;
    if (!FSM_CHECK(controller)) return fsmFailure;
    flmReqEntry entries[2] = {systemObject(s, uint32_t(n), flmNL),
                              systemObject(s, fsmFdMrowObject, flmSetVersionMode, versionNumber)};
    // Both entries are always built; the count decides whether the second one is sent. Version 0
    // leaves the recorded number as it was.
    int status = systemObjectCall(controller, entries, versionNumber != 0 ? 2 : 1, 0, flmUnLockVp);
    if (status == flmRcOK || downAfterCommErr(controller, status)) return fsmOK;
    return fsmErr(locSoUnlock, fsmMsgSystemObjectUnlock, soName(n), int(controller->lfdId),
                  flmErrorMessage(status));
}

}  // extern "C"

namespace {
void lockReadOnlyDbs(fsmSessionData *s, fsmControlDesc *controller, int mode, int wait) {
    // One successful lock serves the session until fsmClearReadOnlyDbsLock, so later calls send
    // nothing, even if they ask for a higher mode.
    if (s->readOnlyDbsLocked || controller == nullptr) return;
    // Raises every mode up to flmS to flmR, which also shuts out flmIC and flmC holders. So flmIS
    // (1) is sent as flmR (4), while flmIX (6) goes out unchanged.
    const uint32_t m = mode <= flmS ? uint32_t(flmR) : uint32_t(mode);
    flmReqEntry e = systemObject(s, fsmSysObjReadOnlyDbs, m);
    // A failure leaves the flag at 0 and is not signalled; callers must look at the flag. A silent
    // controller answers success, so the flag is set for it too.
    if (systemObjectCall(controller, &e, 1, uint32_t(wait), flmLockVp) == flmRcOK)
        s->readOnlyDbsLocked = 1;
}
}  // namespace

extern "C" {

// Gives no result; ask fsmReadOnlyDbsLocked afterwards to learn whether the lock is held.
void fsmLockDBRDO(fsmControlDesc *controller, int mode, int wait) {
    fsmSessionData *s = fsmGetWS();
    if (noLock(s)) return;
    lockReadOnlyDbs(s, controller, mode, wait);
}

int fsmReadOnlyDbsLocked(void) {
    fsmSessionData *s = fsmGetWS();
    return s != nullptr && s->readOnlyDbsLocked;
}

void fsmClearReadOnlyDbsLock(void) {
    // Changes only the session's note and sends nothing to a lock server. Clear it once the lock
    // is gone: while it is set, reads of read-only databases skip locking.
    if (fsmSessionData *s = fsmGetWS()) s->readOnlyDbsLocked = 0;
}

// ---- Transactions, downgrade and clocks ------------------------------------------------------

}  // extern "C"

namespace {

// Ends the controller's lock-server transaction (kind 2: latches only).
int endOne(fsmControlDesc *c, int type, int silent) {
    // A null connection means that nothing is open at this server. This makes a second end
    // harmless, since the first one clears the connection.
    if (silentController(c) || c->lockServer.conn == nullptr) return fsmOK;
    // Room for the fixed part plus exactly one id, matching the count of 1 set below.
    alignas(flmEndTransArg) unsigned char bytes[sizeof(flmEndTransArg) + sizeof(uint32_t)];
    flmEndTransArg *arg = reinterpret_cast<flmEndTransArg *>(bytes);
    // Translates the storage level's end types into the protocol's: 2 for latches, 1 after a
    // commit, 0 for any other end.
    arg->kind = type == fsmEndLatches ? 2u : type == fsmEndCommit ? 1u : 0u;
    arg->mode = 0;
    arg->partition = c->lfdId;
    arg->count = 1;
    arg->ids[0] = tranIdOf(c);
    flmTmStmpInfo reply = flmEndTransLFD(arg, c->lockServer.conn);
    // The call ended the handle.
    c->lockServer.conn = nullptr;
    if (reply.result == flmRcOK) {
        restartTimer(c);
        // Keeps the server's clock value at the end of the transaction, for fsmLockServerTimestamp
        // to hand out later without a call.
        setServerTimestamp(c, reply.timestamp[1]);
        return fsmOK;
    }
    // A silent end hides every failure: nothing is signalled, the controller is not taken down and
    // the old timestamp stays.
    if (silent) return fsmOK;
    // A transaction the server no longer knows is over already, except at
    // commit, where its locks may have gone before the commit was safe.
    if ((reply.result == flmRcInvTransId && type != fsmEndCommit) ||
        downAfterCommErr(c, int(reply.result))) {
        // The server gave no clock value for this end, so the old one is replaced by "none" to
        // keep it from passing for a fresh stamp.
        setServerTimestamp(c, kNoTimestamp);
        return fsmOK;
    }
    flmSignalError(int(reply.result), nullptr);
    return fsmFailure;
}

// Collects the controllers before anything is done to them. Ending a transaction may take a
// controller down, and this way that does not happen while the iterator is open.
std::vector<fsmControlDesc *> availableControllers() {
    std::vector<fsmControlDesc *> all;
    fst_generator *gen = nullptr;
    fsmInitControlItr(&gen);
    while (fsmControlDesc *c = fsmNextAvailableControl(&gen)) all.push_back(c);
    fsmEndControlItr(&gen);
    return all;
}

}  // namespace

extern "C" {

// Ends the transaction at each available lock server in turn and stops at the first failure;
// servers after it are not told. A repeated call skips those already ended, because their
// connection is null.
int fsmEndTrans(int type, int silent) {
    fsmSessionData *s = fsmGetWS();
    if (noLock(s)) return fsmOK;
    for (fsmControlDesc *c : availableControllers())
        if (endOne(c, type, silent) != fsmOK) return fsmFailure;
    // Reached only when every server succeeded. Clearing the mode matters because a cached
    // container that still claimed a lock would be used without one.
    if (s->cacheBuffers) {
        // The locks are gone: every cached container is locked again at
        // its next use.
        for (xfsmOc *p = fsmGetNextOpenOc(nullptr); p != nullptr; p = fsmGetNextOpenOc(p))
            p->lockMode = 0;
    }
    return fsmOK;
}

int fsmReleaseLatches(void) {
    fsmSessionData *s = fsmGetWS();
    if (noLock(s)) return fsmOK;
    for (fsmControlDesc *c : availableControllers())
        if (endOne(c, fsmEndLatches, 0) != fsmOK) return fsmFailure;
    return fsmOK;
}

int fsmUnlockTranId(fsmControlDesc *controller) {
    fsmSessionData *s = fsmGetWS();
    if (noLock(s)) return fsmOK;
    if (!FSM_CHECK(controller)) return fsmFailure;
    // As a silent abort this succeeds whatever the server answers; only a missing controller makes
    // the call fail.
    return endOne(controller, fsmEndAbort, 1);
}

// Lowers the transaction's locks at one server to the given mode. The connection is kept, unlike
// in endOne, because the transaction goes on. Failure is returned without a signal.
int fsmDownGradeLocks(fsmControlDesc *controller, int mode) {
    fsmSessionData *s = fsmGetWS();
    if (noLock(s)) return fsmOK;
    if (!FSM_CHECK(controller)) return fsmFailure;
    if (silentController(controller)) return fsmOK;
    alignas(flmEndTransArg) unsigned char bytes[sizeof(flmEndTransArg) + sizeof(uint32_t)];
    flmEndTransArg *arg = reinterpret_cast<flmEndTransArg *>(bytes);
    arg->kind = 1;
    arg->mode = uint32_t(mode);
    arg->partition = controller->lfdId;
    arg->count = 1;
    arg->ids[0] = tranIdOf(controller);
    flmTmStmpInfo reply = flmDownGrade(arg, controller->lockServer.conn);
    if (reply.result == flmRcOK) {
        restartTimer(controller);
        setServerTimestamp(controller, reply.timestamp[1]);
        return fsmOK;
    }
    // A lost server whose partition can be left behind counts as success, and the stamp is set to
    // "none" as in endOne.
    if (downAfterCommErr(controller, int(reply.result))) {
        setServerTimestamp(controller, kNoTimestamp);
        return fsmOK;
    }
    return fsmFailure;
}

}  // extern "C"

namespace {

// The controller of an unreplicated file's image, opened when needed.
fsmControlDesc *firstImageController(fsmFileDesc *fd) {
    // Looks at the head of the replica list alone, so callers must rule out replicated files
    // first. Null means failure, and the caller passes it on as such.
    fsmFileReplDesc *image = fd->replicas;
    if (!FSM_CHECK(image)) return nullptr;
    if (image->controller == nullptr && fsmOpenController(fd, image, fsmCtrlModeRead, 1) != fsmOK)
        return nullptr;
    if (!FSM_CHECK(image->controller)) return nullptr;
    return image->controller;
}

}  // namespace

extern "C" {

// Copies the lock-server clock value of one file's server to the other's, in two calls: read at
// the source, then set at the target. If the second fails, the target was not confirmed to have
// the new value.
int fsmUpdateServerTimestamps(fsmFileDesc *fromFile, fsmFileDesc *toFile) {
    fsmSessionData *s = fsmGetWS();
    if (noLock(s)) return fsmOK;
    fsmFileDesc *fromFileDesc = fromFile, *toFileDesc = toFile;
    if (!FSM_CHECK(fromFileDesc) || !FSM_CHECK(toFileDesc)) return fsmFailure;
    // A replicated file has several lock servers and so no single clock to read or set; both files
    // are checked before any message is sent.
    if (isReplicated(fromFile))
        return fsmErr(locReplicatedFrom, fsmMsgReplicatedOp, "fsmUpdateServerTimestamps (from)",
                      int(fromFile->dbId));
    if (isReplicated(toFile))
        return fsmErr(locReplicatedTo, fsmMsgReplicatedOp, "fsmUpdateServerTimestamps (to)",
                      int(toFile->dbId));
    fsmControlDesc *from = firstImageController(fromFile);
    // The target is opened only if the source could be, so a failure at the source leaves the
    // target untouched.
    fsmControlDesc *to = from != nullptr ? firstImageController(toFile) : nullptr;
    if (from == nullptr || to == nullptr) return fsmFailure;
    // When reading, the time field is unused input and goes out as 0; the transaction id is the
    // source server's own.
    flmLSTimeArg get = {0, tranIdOf(from)};
    flmTmStmpInfo now = flmGetLSTime(&get, from->lockServer.conn);
    if (now.result != flmRcOK) {
        flmSignalError(int(now.result), nullptr);
        return fsmFailure;
    }
    restartTimer(from);
    // The value just read travels with the target's transaction id, since each server knows the
    // transaction under its own number.
    flmLSTimeArg set = {now.timestamp[1], tranIdOf(to)};
    flmTmStmpInfo done = flmSetLSTime(&set, to->lockServer.conn);
    if (done.result != flmRcOK) {
        flmSignalError(int(done.result), nullptr);
        return fsmFailure;
    }
    restartTimer(to);
    return fsmOK;
}

// Returns the stamp last stored by an end of transaction or a downgrade at the closest image's
// controller. No server is asked. If the image or controller is missing or unavailable, the result
// is {0, 0}.
fsmServerTimestamp fsmLockServerTimestamp(fsmFileDesc *fileDesc) {
    const fsmServerTimestamp none = {0, 0};
    if (!FSM_CHECK(fileDesc)) return none;
    fsmFileReplDesc *fileReplDesc = fileDesc->closest;
    if (!FSM_CHECK(fileReplDesc) || !FSM_CHECK(fileReplDesc->available) ||
        !FSM_CHECK(fileReplDesc->controller) || !FSM_CHECK(fileReplDesc->controller->available))
        return none;
    const fsmLockServerDesc &ls = fileReplDesc->controller->lockServer;
    return fsmServerTimestamp{ls.lockWords[0], ls.lockWords[1]};
}

// Checks that a quiet lock server still answers. If it answered within fsmPingSeconds nothing is
// sent; otherwise its clock is read and only the result code is used.
int fsmPingLSIfNeeded(fsmControlDesc *lockServerDesc, int signal) {
    fsmSessionData *s = fsmGetWS();
    if (noLock(s)) return fsmOK;
    fsmControlDesc *server_desc = lockServerDesc;
    if (!FSM_CHECK(server_desc)) return fsmFailure;
    if (silentController(server_desc)) return fsmOK;
    fss_timer_t *timer = server_desc->lockServer.timer;
    // Without a timer the quiet time is unknown, so the server is asked on every call.
    if (timer != nullptr) {
        fssStopTimer(timer);
        if (fssCompESec(timer) < fsmPingSeconds) return fsmOK;
    }
    flmLSTimeArg arg = {0, tranIdOf(server_desc)};
    // A missing connection is treated as a communication error without making a call, so both
    // cases share the handling below.
    flmTmStmpInfo reply = server_desc->lockServer.conn != nullptr
                              ? flmGetLSTime(&arg, server_desc->lockServer.conn)
                              : flmTmStmpInfo{flmRcCommErr, {0, 0}};
    if (reply.result == flmRcOK) {
        restartTimer(server_desc);
        return fsmOK;
    }
    // The signal argument affects only the report. The failure is returned in either case, and the
    // controller is not taken down here.
    if (signal) flmSignalError(int(reply.result), nullptr);
    return fsmFailure;
}

}  // extern "C"
