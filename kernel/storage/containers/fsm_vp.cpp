// Negotiation of the views of replicated databases (see fsm_vp.h).
#include "storage/containers/fsm_vp.h"

#include <string.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "fileaccess/fnm_file.h"
#include "fileaccess/fnm_host.h"
#include "messaging/fnm_diz.h"
#include "objects/fom.h"
#include "platform/feh.h"
#include "platform/fos.h"
#include "storage/base/fsm_handle.h"
#include "storage/base/fsm_session.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/io/fsm_image.h"
#include "storage/io/fsm_io.h"
#include "transactions/flm.h"

// Failed checks name this module as "fsmVP".
#define VP_CHECK(condition) \
    ((condition) ? true : (fsmAssertFailed("fsmVP", __LINE__, #condition), false))

namespace {

// The location codes go to fsmErr as its first argument, ahead of the message number. They tell
// apart places that raise the same message: msgNoLockConn comes from commit, abort, create and
// delete, each with its own code. A new error site that reuses a message should therefore get its
// own location.
enum {
    locGetHostName = 100352,
    locTimeout = 101103,
    locNoQuorum = 123293,
    locSingleImage = 123294,
    locNonQuorum = 11436,
    locBuildMemory = 100047,
    locCommitDiz = 154346,
    locAbortDiz = 144346,
    locCreateDiz = 114346,
    locDeleteDiz = 124346,
    locViewFile = 104379,
    locCreateDizAnswer = 104347,
    locDeleteDizAnswer = 104348,
    locCreateLockAnswer = 104349,
    locDeleteLockAnswer = 104350,
    locCommitLockConn = 134394,
    locAbortLockConn = 124394,
    locCreateLockConn = 104394,
    locDeleteLockConn = 114394,
    locNoDataSource = 104382,
    locNoImageToRead = 10439,
    locLocalNotAvailable = 11439
};

enum {
    msgCantCall = 4346,
    msgCreateDiz = 4347,
    msgDeleteDiz = 4348,
    msgCreateLock = 4349,
    msgDeleteLock = 4350,
    msgViewFile = 4379,
    msgNonQuorumNegotiation = 4386,
    msgLocalNotAvailable = 4389,
    msgNoLockConn = 4394,
    msgNoDataSource = 4399,
    msgNoMemory = 4509,
    msgHostName = 4644,
    msgNoQuorum = 4646,
    msgTimeout = 4651,
    msgNoImageToRead = 4877
};

// Answers of the lock client and of the view tables.
enum { lockCommFailure = 14, inviteFailed = 5, entryExists = 1, dizViewFileUnwritten = 5 };
// An unwritten view file is reported as 2 by the create call but as 5 by the commit call, so the
// two constants cannot be merged. The callers also treat them differently: a commit goes on after
// the report, a create fails.
enum { createViewFileUnwritten = 2 };

fsmSessionData *ws() { return fsmGetWS(); }

bool lockBypassed() { return ws()->noLock != 0; }

uint32_t lfdOf(const fsmFileReplDesc *image) { return fsmImageLfdId(image); }

// The result is never null. A missing controller or host name becomes the empty string, so it can
// go straight to flmGetConn and into error messages.
const char *lockHostOf(const fsmControlDesc *controller) {
    return controller != nullptr && controller->lockServer.lockHost != nullptr
               ? controller->lockServer.lockHost
               : "";
}

// The lock client's status is signalled against an object id that carries only the database; the
// other parts stay zero because the failure concerns the whole file, not one object in it.
void signalLockStatus(const fsmFileDesc *file, int status) {
    fsmOID oid = {file->dbId, 0, 0, 0};
    flmSignalError(status, &oid);
}

// The entry of partition lfdId in view. A missing entry is the internal
// error only where it is not allowed.
fvpAPDesc *apDescForLfd(const fsmFileDesc *file, const fvpViewArg *view, uint32_t lfdId,
                        bool mustExist) {
    // Partition 0 fails the check instead of being searched for, as zero stands for "no partition"
    // throughout this code.
    if (!VP_CHECK(view) || !VP_CHECK(lfdId)) return nullptr;
    for (uint32_t i = 0; i < view->numAPs; i++)
        if (view->aps[i].lfdId == lfdId) return &view->aps[i];
    // Callers that pass mustExist as false handle the null themselves. An image being deleted, for
    // instance, has no entry in the proposed view, and commitInvite looks it up all the same.
    if (mustExist)
        fsmInternalError("ap_desc_for_lfd: no APDesc found for lfd %d in db %d", int(lfdId),
                         int(file->dbId));
    return nullptr;
}

// A zero delLfdId means that nothing is being deleted, so it must not match an image whose own
// partition id is zero.
bool isDeleted(const fsmNegotiationArgs *args, uint32_t lfdId) {
    return args->delLfdId != 0 && args->delLfdId == lfdId;
}

// Available in this negotiation: the tie-breaker when its lock server
// accepted; an image when its data server accepted and, unless lock
// servers are bypassed, its lock server too.
bool availableInNegotiation(const fsmFileDesc *file, const fsmFileReplDesc *image) {
    if (image == file->tieBreaker) return (image->vpStatus & fsmVpLockAccepted) != 0;
    if (lockBypassed()) return (image->vpStatus & fsmVpDizAccepted) != 0;
    // The comparison is with the full mask, since a test for non-zero would pass an image with
    // just one of its two servers. An image whose data server accepted while its lock server could
    // not be reached counts as down, and commitInvite later aborts the half it did get.
    return (image->vpStatus & (fsmVpDizAccepted | fsmVpLockAccepted)) ==
           (fsmVpDizAccepted | fsmVpLockAccepted);
}

// Clears every status bit and releases the view ids that lock servers reported. It runs at the
// start of each round and once more when the negotiation ends, so acceptances from an earlier
// proposal can never count towards a later one. Whoever needs the bits must read them before that.
void resetNegotiationState(fsmFileDesc *file) {
    if (file->tieBreaker != nullptr) {
        file->tieBreaker->vpStatus = 0;
        fvpDtorId(&file->tieBreaker->viewId);
    }
    for (fsmFileReplDesc *r = file->replicas; r != nullptr; r = r->next) {
        r->vpStatus = 0;
        fvpDtorId(&r->viewId);
    }
}

// Can be called on an image that is already closed, because the descriptor is closed only when the
// open flag is set and the number is valid. The closest pointer is dropped as well, so that later
// reads do not pick an image without an open file.
void closeImage(fsmFileDesc *file, fsmFileReplDesc *image) {
    if (image->open && image->nmFd >= 0) fnmClose(image->nmFd);
    image->nmFd = -1;
    image->open = 0;
    if (file->closest == image) file->closest = nullptr;
}

// ---- Invitations ------------------------------------------------------------------

// Interprets one server's answer to an invitation; isLock names the kind.
fsmResult processNewInviteRetval(fsmFileReplDesc *image, bool isLock,
                                 const char *host, fvpNewInviteRetval *answer,
                                 fvpViewArg *working, const fsmNegotiationArgs *args) {
    const uint32_t accepted = isLock ? fsmVpLockAccepted : fsmVpDizAccepted;
    // Replaces the working view with the newer one a server reported. A normal negotiation then
    // stops with fsmVpNewerView and takes that view over. With forceNewView the caller insists on
    // a view of its own, so the round is retried, and the next proposal is numbered above the view
    // just learned.
    auto adoptNewer = [&]() -> fsmResult {
        if (!fvpCopyArg(working, &answer->view)) return fsmErr(locBuildMemory, msgNoMemory, 0);
        return args->forceNewView ? fsmResult(fsmRetry) : fsmResult(fsmVpNewerView);
    };
    switch (answer->code) {
    case 0:
    case 1:
    case 2:
        // The accepted bit is set before anything here can fail or end the round. abortInvite
        // contacts only servers whose bit is set, so a server marked too late would be left
        // holding its invitation.
        image->vpStatus |= accepted;
        if (answer->code == 0) image->vpStatus |= isLock ? fsmVpLockSynced : fsmVpDizSynced;
        if (answer->code == 2 && isLock) image->vpStatus |= fsmVpNewEntry;
        // The id is kept for lock servers only. possiblyHandleLockUnsync compares these ids later
        // to find the images that hold the latest lock information.
        if (isLock && !fvpCopyId(&image->viewId, &answer->view.id))
            return fsmErr(locBuildMemory, msgNoMemory, 0);
        // Even an accepting server may know a later view than the one this session started from.
        // Building on the older working view would lose what that later view recorded, so it is
        // adopted first.
        if (fvpViewIdCmp(&answer->view.id, &working->id) > 0) return adoptNewer();
        return fsmOK;
    case 3:
        // The server accepted but wants the round repeated. The second of sleep keeps the loop in
        // fsmDoNegotiate from inviting everyone again at once. The accepted bit makes sure that
        // this invitation is aborted before the next try.
        image->vpStatus |= accepted;
        fosSleepSeconds(1);
        return fsmRetry;
    case 4:
        image->vpStatus |= accepted;
        return adoptNewer();
    // No bit is set and the round goes on. The image simply ends up as down in the proposed view,
    // and the weights decide whether the rest is enough.
    case inviteFailed:
        return fsmOK;
    default:
        fsmInternalError("Unknown return value %d from invite to %s server on host %s for db %d:%d\n",
                         int(answer->code), isLock ? "Lock" : "DIZ", host,
                         int(working->id.dbId), int(lfdOf(image)));
        return fsmFailure;
    }
}

// Invites the data server of an image first and then its lock server; a tie-breaker has only the
// lock server. A server that cannot be reached does not fail the round, it just leaves its
// accepted bit unset. Anything but fsmOK from an answer ends the round at once, without asking the
// remaining servers.
fsmResult doNewInvite(fsmFileDesc *file, fsmFileReplDesc *image, const fvpViewId *proposal,
                      fvpViewArg *working, const fsmNegotiationArgs *args) {
    const bool isTieBreaker = image == file->tieBreaker;
    // A tie-breaker has no data file, so an empty sysName is normal for it, whereas an image
    // without one still has to be opened before its data server can be called.
    const bool needsOpen = image->controller == nullptr || !image->controller->available ||
                           (!isTieBreaker && image->sysName[0] == 0);
    if (needsOpen) {
        const fsmResult r = fsmOpenController(file, image, file->accessMode, 0);
        if (r == fsmRetry) return fsmOK;  // its partition is down: no part in the round
        if (r != fsmOK) return fsmFailure;
    }
    if (!VP_CHECK(isTieBreaker || image->sysName[0] != 0)) return fsmFailure;
    const uint32_t lfdId = lfdOf(image);

    if (!isTieBreaker) {
        fvpNewInviteRetval answer;
        // The answer starts out as a failed invitation, so that it never holds an undefined code.
        // When the call itself fails, the answer is not looked at and the data server counts as
        // not having accepted.
        answer.code = inviteFailed;
        fvpInitArg(&answer.view);
        if (fnmDizVpNewInvite(image->sysName, proposal, lfdId, &answer) == 0) {
            const fsmResult r =
                processNewInviteRetval(image, false, image->sysName, &answer, working, args);
            fvpDtorArg(&answer.view);
            if (r != fsmOK) return r;
        }
    }
    // The tie-breaker is asked even when lock servers are bypassed, because its lock server is its
    // only voice. Without this call availableInNegotiation could never find it up.
    if (!lockBypassed() || isTieBreaker) {
        const char *lockHost = lockHostOf(image->controller);
        flmSrvrHndl *handle = flmGetConn(lockHost, lfdId);
        if (handle != nullptr) {
            int status = 0;
            fvpNewInviteRetval answer = flmVpNewInvite(proposal, lfdId, handle, &status);
            flmTermConn(handle);
            // Only a communication failure is taken as the server being away, and it becomes a
            // failed invitation below. Any other status is a real error of the lock client, which
            // is signalled and fails the whole round.
            if (status != 0 && status != lockCommFailure) {
                fvpDtorArg(&answer.view);
                signalLockStatus(file, status);
                return fsmFailure;
            }
            if (status == lockCommFailure) answer.code = inviteFailed;
            const fsmResult r =
                processNewInviteRetval(image, true, lockHost, &answer, working, args);
            fvpDtorArg(&answer.view);
            if (r != fsmOK) return r;
        }
    }
    return fsmOK;
}

// Withdraws the proposal from just those servers that accepted it. An error at the data server is
// remembered but does not keep the lock server from being told. The bits are cleared whatever the
// outcome, so a second abort of the same image sends nothing.
fsmResult abortInvite(fsmFileDesc *file, fsmFileReplDesc *image, const fvpViewId *proposal) {
    fsmResult result = fsmOK;
    const uint32_t lfdId = lfdOf(image);
    if (image->vpStatus & fsmVpDizAccepted) {
        uint32_t answer = 0;
        if (fnmDizVpAbortInvite(image->sysName, proposal, lfdId, &answer) != 0)
            result = fsmErr(locAbortDiz, msgCantCall, "fvpAbortInvite", image->sysName,
                            fnmGetLastErrorString());
    }
    if (image->vpStatus & fsmVpLockAccepted) {
        const char *lockHost = lockHostOf(image->controller);
        flmSrvrHndl *handle = flmGetConn(lockHost, lfdId);
        if (handle == nullptr) {
            result = fsmErr(locAbortLockConn, msgNoLockConn, lockHost);
        } else {
            int status = 0;
            flmVpAbortInvite(proposal, lfdId, handle, &status);
            flmTermConn(handle);
            if (status != 0) {
                signalLockStatus(file, status);
                result = fsmFailure;
            }
        }
    }
    // Aborted: the image holds no invitation of this proposal any more.
    image->vpStatus &= ~uint32_t(fsmVpDizAccepted | fsmVpDizSynced | fsmVpLockAccepted |
                                 fsmVpLockSynced | fsmVpNewEntry);
    return result;
}

// Goes through all images even after a failure, since stopping at the first one would leave the
// servers behind it waiting on a proposal that nobody will commit.
fsmResult abortAllInvites(fsmFileDesc *file, const fvpViewId *proposal) {
    fsmResult result = fsmOK;
    if (file->tieBreaker != nullptr && abortInvite(file, file->tieBreaker, proposal) != fsmOK)
        result = fsmFailure;
    for (fsmFileReplDesc *r = file->replicas; r != nullptr; r = r->next)
        if (abortInvite(file, r, proposal) != fsmOK) result = fsmFailure;
    return result;
}

fsmResult commitInvite(fsmFileDesc *file, fsmFileReplDesc *image, const fvpViewArg *proposed,
                       const fsmNegotiationArgs *args) {
    const uint32_t lfdId = lfdOf(image);
    const fvpAPDesc *entry = apDescForLfd(file, proposed, lfdId, false);
    // An image that is down in the proposed view may still hold an invitation. That happens when
    // only one of its servers accepted, or when fsmPossiblyDropTieBreaker has marked the
    // tie-breaker down after it had accepted. Such invitations are aborted rather than committed.
    if (entry != nullptr && entry->status != fvpAPUp) return abortInvite(file, image, &proposed->id);
    int dataSync = 0, lockSync = 0;
    // An image or tie-breaker on its way out still gets the commit, but with both sync values at
    // 0, so its servers do not record it as a synced copy.
    const bool leaving = isDeleted(args, lfdId) || (args->dropTbLfdId != 0 && args->dropTbLfdId == lfdId);
    if (!leaving && entry != nullptr) {
        dataSync = int(entry->dizSync);
        lockSync = int(entry->lockSync);
    }
    if (image->vpStatus & fsmVpDizAccepted) {
        uint32_t answer = 0;
        if (fnmDizVpCommitInvite(image->sysName, proposed, lfdId, dataSync, &answer) != 0)
            return fsmErr(locCommitDiz, msgCantCall, "fvpCommitInvite", image->sysName,
                          fnmGetLastErrorString());
        // The unwritten view file is only reported here. The lock server must still get its
        // commit, or the two servers of this image would disagree about the view.
        if (answer == dizViewFileUnwritten) fsmErr(locViewFile, msgViewFile, image->sysName);
    }
    if (image->vpStatus & fsmVpLockAccepted) {
        const char *lockHost = lockHostOf(image->controller);
        flmSrvrHndl *handle = flmGetConn(lockHost, lfdId);
        if (handle == nullptr) return fsmErr(locCommitLockConn, msgNoLockConn, lockHost);
        int status = 0;
        flmVpCommitInvite(proposed, lfdId, lockSync, handle, &status);
        flmTermConn(handle);
        if (status != 0) {
            signalLockStatus(file, status);
            return fsmFailure;
        }
    }
    return fsmOK;
}

// ---- The proposed view ------------------------------------------------------------

fsmResult buildView(fsmFileDesc *file, fvpViewArg *proposed, const fvpViewArg *current,
                    const fsmNegotiationArgs *args) {
    // This is the exact number of entries the new view will hold. With a tie-breaker, two images
    // and one image being added it is 1 + 2 + 1 = 4; deleting one of the two images instead gives
    // 1 + 2 - 1 = 2. The sum is signed, so a deletion with no images cannot wrap round to a huge
    // size. put checks each entry against it.
    int64_t count = file->tieBreaker != nullptr ? 1 : 0;
    for (fsmFileReplDesc *r = file->replicas; r != nullptr; r = r->next) count++;
    if (args->addController != nullptr) count++;
    if (args->delLfdId != 0) count--;
    if (args->addTbController != nullptr) count++;
    if (args->dropTbLfdId != 0) {
        if (!VP_CHECK(file->tieBreaker)) return fsmFailure;
        count--;
    }
    if (count < 0) count = 0;
    fvpAPDesc *aps = nullptr;
    if (count > 0) {
        aps = static_cast<fvpAPDesc *>(fosCalloc(size_t(count), sizeof(fvpAPDesc)));
        if (aps == nullptr)
            return fsmErr(locBuildMemory, msgNoMemory, int(size_t(count) * sizeof(fvpAPDesc)));
    }
    const uint32_t addLfd = fsmControllerLfdId(args->addController);
    const uint32_t addTbLfd = fsmControllerLfdId(args->addTbController);
    bool deletedMet = false, droppedMet = false;
    uint32_t n = 0;
    // The entry array belongs to this function until the very end, so each failure after the
    // allocation has to go through here. The entries of the proposal stay untouched until the new
    // array is complete.
    auto fail = [&]() {
        fosFree(aps);
        return fsmFailure;
    };
    auto put = [&](const fvpAPDesc &entry) -> bool {
        if (int64_t(n) >= count) return VP_CHECK(int64_t(n) < count);
        aps[n++] = entry;
        return true;
    };
    // Tells whether the current view already had the image up and synced. The server's own answer
    // is not enough: an image that was down in the current view has missed changes, even if its
    // server reports itself synced. An image missing from the view counts as unsynced, while
    // having no view at all rules nothing out.
    auto syncedIn = [&](uint32_t lfdId, bool data) -> bool {
        if (current == nullptr) return true;
        for (uint32_t i = 0; i < current->numAPs; i++) {
            const fvpAPDesc &e = current->aps[i];
            if (e.lfdId == lfdId) return e.status == fvpAPUp && (data ? e.dizSync : e.lockSync) != 0;
        }
        return false;
    };
    if (fsmFileReplDesc *tb = file->tieBreaker) {
        const uint32_t lfdId = lfdOf(tb);
        if (addTbLfd != 0 && lfdId == addTbLfd) {
            fsmInternalError("addRepl: lfd %d already in file desc for %d", int(addTbLfd),
                             int(file->dbId));
            return fail();
        }
        if (args->dropTbLfdId != 0 && lfdId == args->dropTbLfdId) {
            droppedMet = true;
        } else {
            const fvpAPDesc e = {lfdId, availableInNegotiation(file, tb) ? uint32_t(fvpAPUp) : 0u,
                                 1u, 0u};
            if (!put(e)) return fail();
        }
    }
    for (fsmFileReplDesc *r = file->replicas; r != nullptr; r = r->next) {
        const uint32_t lfdId = lfdOf(r);
        // Adding an image to a partition that already has one is refused, unless the old one is
        // deleted in the same negotiation. In that case the old entry is skipped in this loop and
        // the new one is appended after it, so the partition still appears once.
        if (addLfd != 0 && lfdId == addLfd && !isDeleted(args, lfdId)) {
            fsmInternalError("addRepl: lfd %d already in file desc for %d", int(lfdId),
                             int(file->dbId));
            return fail();
        }
        // A deleted image gets no entry, and so its weight counts neither in the total nor among
        // those up. The quorum is thus worked out for the set of images as it will be after the
        // change.
        if (isDeleted(args, lfdId)) {
            deletedMet = true;
            continue;
        }
        fvpAPDesc e = {lfdId, 0, 0, 0};
        e.status = availableInNegotiation(file, r) ? fvpAPUp : fvpAPDown;
        e.dizSync = (r->vpStatus & fsmVpDizSynced) && syncedIn(lfdId, true) ? 1 : 0;
        e.lockSync = (r->vpStatus & fsmVpLockSynced) && syncedIn(lfdId, false) ? 1 : 0;
        if (!put(e)) return fail();
    }
    if (args->delLfdId != 0 && !deletedMet) {
        fsmInternalError("delRepl: lfd %d not found in file desc for %d", int(args->delLfdId),
                         int(file->dbId));
        return fail();
    }
    if (args->dropTbLfdId != 0 && !droppedMet) {
        fsmInternalError("delRepl: tie Breaker lfd %d not found in file desc for %d",
                         int(args->dropTbLfdId), int(file->dbId));
        return fail();
    }
    if (addLfd != 0) {
        const fvpAPDesc e = {addLfd, fvpAPUp, 0u, args->addSynced ? 1u : 0u};
        if (!put(e)) return fail();
    }
    if (addTbLfd != 0) {
        const fvpAPDesc e = {addTbLfd, fvpAPUp, 1u, 0u};
        if (!put(e)) return fail();
    }
    // From here the proposal owns the array, and fsmDoNegotiate releases it together with the view
    // id.
    fosFree(proposed->aps);
    proposed->aps = aps;
    proposed->numAPs = n;
    return fsmOK;
}

// ---- Checks before the commit -----------------------------------------------------

// Among the images other than the deleted one, those whose lock servers
// reported the greatest view id become lock-synced when one of them is, or
// when every one of them made its entry just now. true when it changed
// anything.
bool possiblyHandleLockUnsync(fsmFileDesc *file, fvpViewArg *view, const fsmNegotiationArgs *args) {
    // Points into the viewId of one of the images, not to a copy, so nothing in this function may
    // reset or replace those ids while it is in use.
    const fvpViewId *greatest = nullptr;
    for (fsmFileReplDesc *r = file->replicas; r != nullptr; r = r->next) {
        if (isDeleted(args, lfdOf(r)) || !(r->vpStatus & fsmVpLockAccepted)) continue;
        if (greatest == nullptr || fvpViewIdCmp(&r->viewId, greatest) > 0) greatest = &r->viewId;
    }
    if (greatest == nullptr) return false;
    bool anySynced = false, allNew = true;
    for (fsmFileReplDesc *r = file->replicas; r != nullptr; r = r->next) {
        if (isDeleted(args, lfdOf(r)) || !(r->vpStatus & fsmVpLockAccepted)) continue;
        if (fvpViewIdCmp(&r->viewId, greatest) != 0) continue;
        if (r->vpStatus & fsmVpLockSynced) anySynced = true;
        if (!(r->vpStatus & fsmVpNewEntry)) allNew = false;
    }
    // When none of the latest images is synced and at least one of them had its entry before,
    // there may be lock information that nobody here holds in full, so nothing is promoted. Two
    // images that both made their entries just now have no older locks to lose, and both become
    // synced.
    if (!anySynced && !allNew) return false;
    bool changed = false;
    for (fsmFileReplDesc *r = file->replicas; r != nullptr; r = r->next) {
        if (isDeleted(args, lfdOf(r)) || !(r->vpStatus & fsmVpLockAccepted)) continue;
        if (fvpViewIdCmp(&r->viewId, greatest) != 0) continue;
        fvpAPDesc *desc = apDescForLfd(file, view, lfdOf(r), false);
        if (!VP_CHECK(desc)) return false;
        // The result tells doGetResyncSrc whether a second search is worthwhile. If entries and
        // status bits were all set already, searching again would find the same thing.
        if (desc->lockSync != 1 || !(r->vpStatus & fsmVpLockSynced)) changed = true;
        desc->lockSync = 1;
        r->vpStatus |= fsmVpLockSynced;
    }
    return changed;
}

// An image whose data (server 0) or locks (server 1) are synced in view.
fsmFileReplDesc *doGetResyncSrc(fsmFileDesc *file, fvpViewArg *view, fvpServerType server,
                                const fsmNegotiationArgs *args) {
    // The second pass exists for lock servers only. If the first finds no synced one,
    // possiblyHandleLockUnsync may promote some entries, and the search is repeated over the
    // changed view. Data has no such way out: without a synced copy there is nothing to copy from.
    for (int attempt = 0; attempt < 2; attempt++) {
        auto synced = [&](fsmFileReplDesc *r, bool &missing) {
            const fvpAPDesc *e = apDescForLfd(file, view, lfdOf(r), true);
            missing = e == nullptr;
            if (missing) return false;
            return (server == fvpDataServer ? e->dizSync : e->lockSync) == fvpSynced;
        };
        bool missing = false;
        fsmFileReplDesc *closest = file->closest;
        // The closest image is preferred when it is synced. If the view has no entry for it, the
        // descriptor and the view do not fit together, and the search gives up instead of trying
        // the others.
        if (closest != nullptr && closest->available && !isDeleted(args, lfdOf(closest))) {
            if (synced(closest, missing)) return closest;
            if (missing) return nullptr;
        }
        for (fsmFileReplDesc *r = file->replicas; r != nullptr; r = r->next) {
            if (isDeleted(args, lfdOf(r))) continue;
            const fvpAPDesc *e = apDescForLfd(file, view, lfdOf(r), false);
            if (e != nullptr && (server == fvpDataServer ? e->dizSync : e->lockSync) == fvpSynced)
                return r;
        }
        if (server == fvpDataServer) {
            fsmErr(locNoDataSource, msgNoDataSource, int(file->dbId));
            return nullptr;
        }
        if (attempt > 0 || !possiblyHandleLockUnsync(file, view, args)) return nullptr;
    }
    return nullptr;
}

// Holding a quorum is not enough to commit, as the images up must also include a source for the
// data and, unless bypassed, for the locks. The lock search may set lockSync in the view, so this
// has to run before commitInvite, which sends those values to the servers.
fsmResult syncedServerAvail(fsmFileDesc *file, fvpViewArg *view, const fsmNegotiationArgs *args) {
    if (doGetResyncSrc(file, view, fvpDataServer, args) == nullptr) return fsmFailure;
    if (!lockBypassed() && doGetResyncSrc(file, view, fvpLockServer, args) == nullptr)
        return fsmFailure;
    return fsmOK;
}

// A read-only file without quorum, whose DB the session may read without
// one, goes on reading its closest image alone.
fsmResult possiblyDoNonQuorum(fsmFileDesc *file, const fsmNegotiationArgs *args) {
    // The outcome is in this flag, not in the result. fsmOK with the flag still at 0 means that no
    // such reading was set up, and doOneRound then closes the images and reports the missing
    // quorum.
    file->nonQuorumRead = 0;
    if (file->accessMode != fsmOpenRead || !fsmIsNonQuorumReadEnabled(file->dbId)) return fsmOK;
    // A session without quorum must not change which images exist, so a request to add or remove
    // one is an error on this path.
    if (args->addController != nullptr || args->delLfdId != 0 || args->addTbController != nullptr ||
        args->dropTbLfdId != 0) {
        fsmInternalError("DB %d: Negotiating a image/tie-breaker change on a file open for read",
                         int(file->dbId));
        return fsmFailure;
    }
    fsmFileReplDesc *chosen = file->closest;
    // The current closest image is kept if its servers answered in this round. Otherwise the image
    // in the session's primary partition is taken, and failing that the last one available in the
    // list, since the loop overwrites its choice until it meets the primary. This relies on the
    // status bits that doOneRound puts back after the aborts.
    if (chosen == nullptr || !availableInNegotiation(file, chosen)) {
        chosen = nullptr;
        for (fsmFileReplDesc *r = file->replicas; r != nullptr; r = r->next) {
            if (r == file->tieBreaker || !availableInNegotiation(file, r)) continue;
            chosen = r;
            if (int(lfdOf(r)) == ws()->primaryLfdId) break;
        }
    }
    if (chosen == nullptr) return fsmErr(locNoImageToRead, msgNoImageToRead, int(file->dbId));
    const fsmResult r = fsmGetOneView(file, chosen);
    if (r == fsmFailure) return fsmFailure;
    if (r == fsmRetry) {
        fsmErr(locLocalNotAvailable, msgLocalNotAvailable, int(file->dbId));
        return fsmOK;
    }
    // All the others are marked unavailable, so that reads cannot move to an image whose state was
    // never agreed on.
    for (fsmFileReplDesc *other = file->replicas; other != nullptr; other = other->next)
        if (other != chosen) other->available = 0;
    if (file->tieBreaker != nullptr) file->tieBreaker->available = 0;
    chosen->available = 1;
    file->closest = chosen;
    if (chosen->open || fsmOpenFileReplDesc(file, chosen, fsmOpenRead) == fsmOK)
        file->nonQuorumRead = 1;
    return fsmOK;
}

// ---- One round ----------------------------------------------------------------------

bool takesPart(const fsmFileReplDesc *image, const fsmNegotiationArgs *args) {
    const uint32_t lfdId = lfdOf(image);
    if (args->partitionLeftOut != 0 && lfdId == args->partitionLeftOut) return false;
    return fomOnNukeLFDList(uint16_t(lfdId)) == 0;
}

// Runs one proposal from invitation to commit. The invitations leave their answers as bits in
// vpStatus; buildView turns these into entries, the weights decide on the quorum, and the sync and
// tie-breaker checks may still adjust entries. Only then are the invitations committed. Each way
// out before the commit aborts them first. fsmRetry asks fsmDoNegotiate for another round, and
// working carries any newer view over to it.
fsmResult doOneRound(fsmFileDesc *file, fvpViewArg *proposed, fvpViewArg *working,
                     fsmNegotiationArgs *args) {
    resetNegotiationState(file);
    fsmFileReplDesc *order[1] = {file->tieBreaker};
    auto invite = [&](fsmFileReplDesc *image) -> fsmResult {
        if (image == nullptr || !takesPart(image, args)) return fsmOK;
        return doNewInvite(file, image, &proposed->id, working, args);
    };
    fsmResult r = invite(order[0]);
    for (fsmFileReplDesc *image = file->replicas; r == fsmOK && image != nullptr;
         image = image->next)
        r = invite(image);
    if (r == fsmRetry || r == fsmFailure) {
        abortAllInvites(file, &proposed->id);
        return r;
    }
    // Another session has already agreed on a later view, so this one is applied in place of the
    // proposal. A change asked for in args has not been carried out then: no tables were created
    // or deleted, and the caller sees fsmVpNewerView rather than fsmOK.
    if (r == fsmVpNewerView) {
        abortAllInvites(file, &proposed->id);
        if (fsmUpdateFileDesc(file, working, args) != fsmOK) return fsmFailure;
        if (fsmOpenNewlyAvailableFileReplDescs(file) != fsmOK) return fsmFailure;
        return fsmVpNewerView;
    }

    uint64_t total = 0, up = 0;
    int quorum = 0;
    // Both steps come before any abort, because buildView reads the accepted and synced bits that
    // abortInvite clears.
    if (buildView(file, proposed, working, args) != fsmOK ||
        fsmComputeWeights(file, proposed, args, &total, &up, &quorum) != fsmOK) {
        abortAllInvites(file, &proposed->id);
        return fsmFailure;
    }
    if (!quorum) {
        // Which images took part decides where a read-only file may still be
        // read; the aborts clear those flags, so they are kept aside.
        std::vector<std::pair<fsmFileReplDesc *, uint32_t>> tookPart;
        if (file->tieBreaker != nullptr)
            tookPart.emplace_back(file->tieBreaker, file->tieBreaker->vpStatus);
        for (fsmFileReplDesc *image = file->replicas; image != nullptr; image = image->next)
            tookPart.emplace_back(image, image->vpStatus);
        abortAllInvites(file, &proposed->id);
        for (const auto &flags : tookPart) flags.first->vpStatus = flags.second;
        if (possiblyDoNonQuorum(file, args) != fsmOK) {
            file->available = 0;
            return fsmFailure;
        }
        if (file->nonQuorumRead) {
            // The image chosen is read: the file is usable, if only so.
            file->available = 1;
            return fsmOK;
        }
        for (fsmFileReplDesc *image = file->replicas; image != nullptr; image = image->next)
            closeImage(file, image);
        file->isOpen = 0;
        file->available = 0;
        return fsmErr(locNoQuorum, msgNoQuorum, int(file->dbId));
    }
    file->nonQuorumRead = 0;
    if (syncedServerAvail(file, proposed, args) != fsmOK ||
        fsmPossiblyDropTieBreaker(file, proposed, args) != fsmOK) {
        abortAllInvites(file, &proposed->id);
        return fsmFailure;
    }
    // From here on the view is decided. The entries must not change any more, since servers that
    // have already committed hold them as they are now.
    if (file->tieBreaker != nullptr) commitInvite(file, file->tieBreaker, proposed, args);
    for (fsmFileReplDesc *image = file->replicas; image != nullptr; image = image->next)
        commitInvite(file, image, proposed, args);
    // The tables of an added image are created after the commit, with the agreed view, so the new
    // member starts from the same view as the old ones. It was not invited in this round, hence
    // the separate call.
    if (args->addController != nullptr &&
        fsmVpCreateFile(file, args->addHost, proposed, args->addSynced, args->addController,
                        args->tolerateExisting) != fsmOK)
        return fsmFailure;
    if (args->delLfdId != 0 && args->delController != nullptr &&
        fsmVpDeleteFile(file, args->delHost, &proposed->id, args->delController,
                        args->tolerateExisting) != fsmOK)
        return fsmFailure;
    // The tie-breaker has no data server, so no host is given and only its lock server gets the
    // tables.
    if (args->addTbController != nullptr &&
        fsmVpCreateFile(file, nullptr, proposed, 1, args->addTbController,
                        args->tolerateExisting) != fsmOK)
        return fsmFailure;
    if (args->dropTbLfdId != 0 && args->dropTbController != nullptr &&
        fsmVpDeleteFile(file, nullptr, &proposed->id, args->dropTbController,
                        args->tolerateExisting) != fsmOK)
        return fsmFailure;
    // The local descriptor follows only after the servers have the view. It marks the images that
    // have just come up; resynchronisation runs next, and they are opened last.
    if (fsmUpdateFileDesc(file, proposed, args) != fsmOK) return fsmFailure;
    if (!args->noResync && fsmResyncAfterView(file, args) != fsmOK) return fsmFailure;
    if (fsmOpenNewlyAvailableFileReplDescs(file) != fsmOK) return fsmFailure;
    file->available = 1;
    return fsmOK;
}

// A file with a single image has no other members to agree with. Losing it means losing the file,
// so the image is marked unavailable and the missing quorum is reported at once.
fsmResult negotiateOrDropSingle(fsmFileDesc *file, fsmNegotiationArgs *args) {
    if (!VP_CHECK(file)) return fsmFailure;
    if (fsmFileIsReplicated(file)) return fsmDoNegotiate(file, args);
    if (file->replicas != nullptr) file->replicas->available = 0;
    return fsmErr(locSingleImage, msgNoQuorum, int(file->dbId));
}

// The quorum rule on weights: the voters up hold more than half of all
// the weight; of two voters, exactly half when this is a two-machine
// set-up. 1 or 0.
int holdsQuorum(uint64_t sumAll, uint64_t sumUp, unsigned voters) {
    const uint64_t half = sumAll / 2;
    // The comparison is strict. With weights 2 and 1 and a tie-breaker of 1 the total is 4 and
    // half is 2: the first image alone has 2 and fails, but together with the tie-breaker it has 3
    // and passes. Two images of weight 1 with one up reach exactly half, which is enough only in a
    // two-machine set-up.
    if (sumUp > half) return 1;
    return voters == 2 && sumUp == half && fehTwoMachine() == 1 ? 1 : 0;
}

}  // namespace

extern "C" {

// Zero means "not asked for" in every field: a partition id of 0 or a null controller switches
// that change off. Callers clear the structure first and then set only what they need.
void fsmClearNegotiationArgs(fsmNegotiationArgs *args) { memset(args, 0, sizeof *args); }

// Adds up the weights of all entries and of those that are up. The order of the cases matters: an
// image being added has its weight only in args, and a weight being changed must already count
// with its new value, so both come before the weight in the descriptor. Each of the three result
// pointers may be null.
fsmResult fsmComputeWeights(fsmFileDesc *file, const fvpViewArg *view,
                            const fsmNegotiationArgs *args, uint64_t *total, uint64_t *up,
                            int *quorum) {
    if (!VP_CHECK(file) || !VP_CHECK(view) || !VP_CHECK(args)) return fsmFailure;
    const uint32_t addLfd = fsmControllerLfdId(args->addController);
    const uint32_t addTbLfd = fsmControllerLfdId(args->addTbController);
    const uint32_t tbLfd = file->tieBreaker != nullptr ? lfdOf(file->tieBreaker) : 0;
    uint64_t sumAll = 0, sumUp = 0;
    for (uint32_t i = 0; i < view->numAPs; i++) {
        const fvpAPDesc &e = view->aps[i];
        uint64_t weight = 0;
        if (addLfd != 0 && e.lfdId == addLfd) {
            weight = args->addWeight;
        } else if (args->weightLfdId != 0 && e.lfdId == args->weightLfdId) {
            weight = args->newWeight;
        } else if ((addTbLfd != 0 && e.lfdId == addTbLfd) || (tbLfd != 0 && e.lfdId == tbLfd)) {
            weight = 1;
        } else if (fsmFileReplDesc *image = fsmGetFileReplDescByLFD(file, e.lfdId)) {
            // A negative weight counts as 0, as the conversion to unsigned would otherwise turn it
            // into a huge one that outvotes everybody.
            weight = image->weight > 0 ? uint64_t(image->weight) : 0;
        } else if (ws()->vpToleranceDepth != 0) {
            // While mismatches are tolerated, an unknown partition is counted as a mismatch and
            // adds no weight. It still counts as a voter, because the number of voters is the
            // number of entries.
            ws()->vpMismatchCount++;
        } else {
            fsmInternalError("Can't find replDesc for lfd %d in db %d\n", int(e.lfdId),
                             int(file->dbId));
            return fsmFailure;
        }
        sumAll += weight;
        if (e.status == fvpAPUp) sumUp += weight;
    }
    const int ok = holdsQuorum(sumAll, sumUp, view->numAPs);
    if (total != nullptr) *total = sumAll;
    if (up != nullptr) *up = sumUp;
    if (quorum != nullptr) *quorum = ok;
    return fsmOK;
}

// Applies the same rule to the images currently marked available, without asking any server. It
// gives the state as last recorded in the descriptor, and 0 for a null file.
int fsmImagesHoldQuorum(const fsmFileDesc *file) {
    if (file == nullptr) return 0;
    uint64_t sumAll = 0, sumUp = 0;
    unsigned voters = 0;
    auto count = [&](const fsmFileReplDesc *image, uint64_t weight) {
        sumAll += weight;
        if (image->available) sumUp += weight;
        voters++;
    };
    for (const fsmFileReplDesc *r = file->replicas; r != nullptr; r = r->next)
        count(r, r->weight > 0 ? uint64_t(r->weight) : 0);
    if (file->tieBreaker != nullptr) count(file->tieBreaker, 1);
    return holdsQuorum(sumAll, sumUp, voters);
}

fsmResult fsmPossiblyDropTieBreaker(fsmFileDesc *file, fvpViewArg *view, fsmNegotiationArgs *args) {
    if (!VP_CHECK(file) || !VP_CHECK(view) || !VP_CHECK(args)) return fsmFailure;
    uint32_t tbLfd = fsmControllerLfdId(args->addTbController);
    const bool adding = tbLfd != 0;
    // A tie-breaker being added goes before the existing one. An existing one that is being
    // dropped is left alone here, since buildView has given it no entry.
    if (!adding && file->tieBreaker != nullptr) {
        tbLfd = lfdOf(file->tieBreaker);
        if (args->dropTbLfdId != 0 && args->dropTbLfdId == tbLfd) tbLfd = 0;
    }
    if (tbLfd == 0) return fsmOK;
    fvpAPDesc *entry = apDescForLfd(file, view, tbLfd, true);
    if (entry == nullptr) return fsmFailure;
    if (adding) args->addTbUp = entry->status == fvpAPUp ? 1 : 0;
    if (entry->status != fvpAPUp) return fsmOK;
    uint64_t total = 0, up = 0;
    if (fsmComputeWeights(file, view, args, &total, &up, nullptr) != fsmOK) return fsmFailure;
    // The 1 taken off is the tie-breaker's own weight, so this asks whether the images have a
    // majority without it. Two images of weight 1 and the tie-breaker, all up, give 3 - 1 = 2
    // against 3 / 2 = 1, and the tie-breaker is marked down. With one image down it is 2 - 1 = 1,
    // not more than 1, and the tie-breaker stays up.
    if (up - 1 > total / 2) {
        entry->status = fvpAPDown;
        if (adding) args->addTbUp = 0;
    }
    return fsmOK;
}

fsmResult fsmUpdateFileDesc(fsmFileDesc *file, const fvpViewArg *view,
                            const fsmNegotiationArgs *args) {
    if (!VP_CHECK(file) || !VP_CHECK(view) || !VP_CHECK(args)) return fsmFailure;
    const uint32_t addLfd = fsmControllerLfdId(args->addController);
    const uint32_t addTbLfd = fsmControllerLfdId(args->addTbController);
    const bool tolerant = ws()->vpToleranceDepth != 0;
    auto find = [&](uint32_t lfdId) -> fsmFileReplDesc * {
        if (file->tieBreaker != nullptr && lfdOf(file->tieBreaker) == lfdId) return file->tieBreaker;
        return fsmGetFileReplDescByLFD(file, lfdId);
    };
    // Members being added are not in the descriptor yet, so their entries are passed over instead
    // of being taken for mismatches.
    auto skipped = [&](uint32_t lfdId) {
        return (addLfd != 0 && lfdId == addLfd) || (addTbLfd != 0 && lfdId == addTbLfd);
    };
    // A view naming a partition the descriptor lacks is refused before
    // anything of it is applied.
    if (!tolerant) {
        for (uint32_t i = 0; i < view->numAPs; i++) {
            const uint32_t lfdId = view->aps[i].lfdId;
            if (skipped(lfdId) || find(lfdId) != nullptr) continue;
            fsmInternalError(
                "update_desc: tie breaker or replica for db %d in lfd %d in new view, but not in "
                "fsmFileDesc",
                int(file->dbId), int(lfdId));
            return fsmFailure;
        }
    }
    if (!fvpCopyArg(&file->view, view)) return fsmErr(locBuildMemory, msgNoMemory, 0);
    file->viewInitialized = 1;
    // Both marks describe the view being applied and must not survive from an earlier one. After
    // the loop over the entries, an image without fsmVpInView is one that the view does not
    // mention.
    auto clearMark = [](fsmFileReplDesc *image) {
        image->vpStatus &= ~uint32_t(fsmVpInView);
        image->newlyAvailable = 0;
    };
    if (file->tieBreaker != nullptr) clearMark(file->tieBreaker);
    for (fsmFileReplDesc *r = file->replicas; r != nullptr; r = r->next) clearMark(r);

    for (uint32_t i = 0; i < view->numAPs; i++) {
        const fvpAPDesc &e = view->aps[i];
        if (skipped(e.lfdId)) continue;
        fsmFileReplDesc *image = find(e.lfdId);
        if (image == nullptr) {
            ws()->vpMismatchCount++;
            continue;
        }
        if (e.status != fvpAPUp) {
            image->available = 0;
            closeImage(file, image);
        } else if (!image->available) {
            image->available = 1;
            image->msgSent = 0;
            const bool leaving =
                isDeleted(args, e.lfdId) || (args->dropTbLfdId != 0 && args->dropTbLfdId == e.lfdId);
            if (!leaving) image->newlyAvailable = 1;
        }
        image->vpStatus |= fsmVpInView;
    }
    if (fsmFileReplDesc *tb = file->tieBreaker) {
        const bool dropping = args->dropTbLfdId != 0 && args->dropTbLfdId == lfdOf(tb);
        if (!(tb->vpStatus & fsmVpInView) && !dropping) {
            if (!tolerant) {
                fsmInternalError(
                    "update_desc: tie breaker for db %d in lfd %d in fsmFileDesc, but not in new "
                    "view",
                    int(file->dbId), int(lfdOf(tb)));
                return fsmFailure;
            }
            ws()->vpMismatchCount++;
            tb->available = 0;
        }
    }
    for (fsmFileReplDesc *r = file->replicas; r != nullptr; r = r->next) {
        // A deleted image is expected to be missing from the view. For any other, the absence is
        // an internal error, or a counted mismatch when tolerated, and the image is then no longer
        // used.
        if ((r->vpStatus & fsmVpInView) || isDeleted(args, lfdOf(r))) continue;
        if (!tolerant) {
            fsmInternalError("update_desc: db %d image in lfd %d in fsmFileDesc, but not in new view",
                             int(file->dbId), int(lfdOf(r)));
            return fsmFailure;
        }
        r->available = 0;
        if (file->closest == r) file->closest = nullptr;
        ws()->vpMismatchCount++;
    }
    return fsmOK;
}

fsmResult fsmVpCreateFile(fsmFileDesc *file, const char *host, const fvpViewArg *view, int synced,
                          fsmControlDesc *controller, int tolerateExisting) {
    if (!VP_CHECK(file) || !VP_CHECK(view) || !VP_CHECK(controller)) return fsmFailure;
    const uint32_t lfdId = controller->lfdId;
    const bool hasHost = host != nullptr && host[0] != 0;
    if (hasHost) {
        uint32_t answer = 0;
        if (fnmDizVpCreateFile(host, view, lfdId, synced, &answer) != 0)
            return fsmErr(locCreateDiz, msgCantCall, "fvpCreateFile", host, fnmGetLastErrorString());
        // An unwritten view file is fatal here, unlike in commitInvite: the new image would start
        // without the view it was created with.
        if (answer == createViewFileUnwritten) return fsmErr(locViewFile, msgViewFile, host);
        if (answer != 0 && !(answer == entryExists && tolerateExisting))
            return fsmErr(locCreateDizAnswer, msgCreateDiz, host, int(lfdId), int(file->dbId),
                          int(answer));
        // The bypass applies only after a data server has been served. A tie-breaker comes without
        // a host and goes on to its lock server in any case, as it does in doNewInvite.
        if (lockBypassed()) return fsmOK;
    }
    const char *lockHost = lockHostOf(controller);
    flmSrvrHndl *handle = flmGetConn(lockHost, lfdId);
    if (handle == nullptr) return fsmErr(locCreateLockConn, msgNoLockConn, lockHost);
    int status = 0;
    const int answer = flmVpCreateFile(view, lfdId, synced, handle, &status);
    flmTermConn(handle);
    if (status != 0) {
        signalLockStatus(file, status);
        return fsmFailure;
    }
    if (answer != 0 && !(answer == entryExists && tolerateExisting))
        return fsmErr(locCreateLockAnswer, msgCreateLock, lockHost, int(lfdId), int(file->dbId),
                      answer);
    return fsmOK;
}

// With ignoreErrors set both servers are still called, but no outcome of theirs is reported. This
// lets a partition that cannot be reached be removed all the same. doOneRound passes its
// tolerateExisting setting for this.
fsmResult fsmVpDeleteFile(fsmFileDesc *file, const char *host, const fvpViewId *viewId,
                          fsmControlDesc *controller, int ignoreErrors) {
    if (!VP_CHECK(file) || !VP_CHECK(viewId) || !VP_CHECK(controller)) return fsmFailure;
    const uint32_t lfdId = controller->lfdId;
    const bool hasHost = host != nullptr && host[0] != 0;
    if (hasHost) {
        uint32_t answer = 0;
        const int called = fnmDizVpDeleteFile(host, viewId, lfdId, &answer);
        if (!ignoreErrors && called != 0)
            return fsmErr(locDeleteDiz, msgCantCall, "fvpDeleteFile", host, fnmGetLastErrorString());
        if (!ignoreErrors && answer != 0)
            return fsmErr(locDeleteDizAnswer, msgDeleteDiz, host, int(lfdId), int(file->dbId),
                          int(answer));
        if (lockBypassed()) return fsmOK;
    }
    const char *lockHost = lockHostOf(controller);
    flmSrvrHndl *handle = flmGetConn(lockHost, lfdId);
    int status = 0, answer = 0;
    if (handle != nullptr) {
        answer = flmVpDeleteFile(viewId, lfdId, handle, &status);
        flmTermConn(handle);
    }
    // The test comes after the call to the lock server, so ignoring errors does not mean skipping
    // the deletion there.
    if (ignoreErrors) return fsmOK;
    if (handle == nullptr) return fsmErr(locDeleteLockConn, msgNoLockConn, lockHost);
    if (status != 0) {
        signalLockStatus(file, status);
        return fsmFailure;
    }
    if (answer != 0)
        return fsmErr(locDeleteLockAnswer, msgDeleteLock, lockHost, int(lfdId), int(file->dbId),
                      answer);
    return fsmOK;
}

// Repeats rounds until one gives something other than fsmRetry or the session's time limit is
// reached. Working starts as a copy of the file's view and collects newer views between rounds, so
// a failed negotiation does not disturb the original by way of that copy. The result may also be
// fsmVpNewerView, when a view from elsewhere was taken over.
fsmResult fsmDoNegotiate(fsmFileDesc *file, fsmNegotiationArgs *args) {
    if (!VP_CHECK(file) || !VP_CHECK(args)) return fsmFailure;
    fsmSessionData *s = ws();
    if (s->vpDisabled) return fsmOK;
    // A file read without quorum has no agreed view to start from, so negotiating on it is refused
    // until that state has been cleared.
    if (file->nonQuorumRead) return fsmErr(locNonQuorum, msgNonQuorumNegotiation, int(file->dbId));
    if (!file->viewInitialized && fsmFileIsReplicated(file)) {
        if (fsmGetFilesView(file, 1) != fsmOK) return fsmAssertFailed("fsmVP", __LINE__, "0");
        file->viewInitialized = 1;
    }
    fsmClearDownLFDTable();
    fvpViewArg working, proposed;
    fvpInitArg(&working);
    fvpInitArg(&proposed);
    if (!fvpCopyArg(&working, &file->view)) return fsmErr(locBuildMemory, msgNoMemory, 0);
    const time_t start = fosClockSeconds();
    // The extra byte holds the terminator set after the call, since a host name that fills the
    // buffer may come back without one.
    char host[fnmHostNameSize + 1];
    fsmResult r = fsmFailure;
    for (;;) {
        if (fnmGetHostName(host, fnmHostNameSize) != 0) {
            r = fsmErr(locGetHostName, msgHostName, fnmGetLastErrorString());
            break;
        }
        host[fnmHostNameSize] = 0;
        // Releases the host name and entries of the previous round before a new proposal is filled
        // in; each round builds its own.
        fvpDtorArg(&proposed);
        proposed.id.fdId = uint32_t(s->fdId);
        proposed.id.dbId = working.id.dbId;
        proposed.id.host = static_cast<char *>(fosMalloc(strlen(host) + 1));
        if (proposed.id.host == nullptr) {
            r = fsmErr(locBuildMemory, msgNoMemory, int(strlen(host) + 1));
            break;
        }
        strcpy(proposed.id.host, host);
        proposed.id.pid = uint32_t(getpid());
        // The number is always one above the latest view known. If working is at 7 the proposal is
        // 8; if a server then reports view 9 and the round is retried, working has moved to 9 and
        // the next proposal is 10.
        proposed.id.sequence = working.id.sequence + 1;
        r = doOneRound(file, &proposed, &working, args);
        if (r != fsmRetry) break;
        const time_t now = fosClockSeconds();
        // The limit is checked only between rounds, so at least one round runs even with a limit
        // of 0. If the clock is set back, the difference is negative and becomes a very large
        // unsigned number, which normally ends the loop instead of prolonging it. The result is
        // still fsmRetry then and becomes the timeout error below.
        if (static_cast<unsigned>(now - start) >= static_cast<unsigned>(s->viewNegotiationLimit))
            break;
    }
    resetNegotiationState(file);
    fvpDtorArg(&proposed);
    fvpDtorArg(&working);
    if (r == fsmRetry) return fsmErr(locTimeout, msgTimeout);
    return r;
}

// The partition left out is not invited, so the new view shows its image as down. Passing 0 leaves
// nobody out.
fsmResult fsmNegotiateVP(fsmFileDesc *file, unsigned partitionLeftOut) {
    fsmNegotiationArgs args;
    fsmClearNegotiationArgs(&args);
    args.partitionLeftOut = partitionLeftOut;
    return negotiateOrDropSingle(file, &args);
}

// Unlike fsmNegotiateVP, this does not settle for a newer view found on the way: it retries with a
// higher number until its own proposal is decided or time runs out. With resync at 0 the
// resynchronisation after the commit is skipped.
fsmResult fsmForceNewView(fsmFileDesc *file, int resync) {
    fsmNegotiationArgs args;
    fsmClearNegotiationArgs(&args);
    args.forceNewView = 1;
    args.noResync = resync == 0;
    return negotiateOrDropSingle(file, &args);
}

}  // extern "C"

// ---- Shared with view retrieval and resynchronisation (fsm_vp_view.cpp) ------------

extern "C" {

// The view is not const because a search for a lock source may set lockSync in its entries. That
// promotion needs the status bits of a running negotiation; once they are reset, only entries
// already marked as synced are found.
fsmFileReplDesc *fsmVpGetResyncSrc(fsmFileDesc *file, fvpViewArg *view, fvpServerType server,
                                   const fsmNegotiationArgs *args) {
    if (!VP_CHECK(file) || !VP_CHECK(view) || !VP_CHECK(args)) return nullptr;
    return doGetResyncSrc(file, view, server, args);
}

// Meant for partitions that must be in the view: a missing entry is reported as an internal error
// besides returning null.
fvpAPDesc *fsmVpViewEntry(fsmFileDesc *file, const fvpViewArg *view, uint32_t lfdId) {
    return apDescForLfd(file, view, lfdId, true);
}

const char *fsmVpLockHost(const fsmControlDesc *controller) { return lockHostOf(controller); }

}  // extern "C"
