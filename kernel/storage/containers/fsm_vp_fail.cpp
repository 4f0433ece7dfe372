// Failure processing of replicated databases (see storage/io/fsm_fail.h).
//
// A failed image of a replicated database (several images, or a
// tie-breaker) is turned into a view action: the image leaves the view, or
// a newer view is fetched or forced through the negotiation (fsm_vp.h), a
// new closest image is chosen and the caller goes on. A database with one
// image and no tie-breaker has no view to change: its failure is final.
#include <string.h>

#include "objects/fom.h"
#include "storage/base/fsm_msg.h"
#include "storage/base/fsm_session.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/containers/fsm_vp.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/io/fsm_fail.h"
#include "storage/io/fsm_image.h"
#include "storage/io/fsm_io.h"
#include "transactions/flm.h"

namespace {

enum {
    locNonQuorumLost = 126010,
    locNonQuorumResynced = 126011,
    locNoImageSingle = 126012,
    locNoImageAvailable = 126013,
    locNoImageOpen = 126014
};

enum { msgNonQuorumLost = 4386, msgNonQuorumResynced = 4387 };

// View actions: what the failure of one image asks of the view.
enum ViewAction {
    actionNone = 0,
    actionFetchNewer = 1, // the file's view is older than the server's
    actionForceNewer = 2, // the file's view is newer than the server's
    actionOutOfSync = 3,
    actionUnknownFile = 4,
    actionDropImage = 5   // any other failure
};

// The catalog's journal host and path (fomGetControllerInfo).
enum { journalHostSize = 257, journalPathSize = 1024 };

const char *const kChooseClosest = "choose closest";

// The action of a file-access error code of an image.
int actionOfFileError(int code) {
    switch (code) {
    case fnmNMQuorumTooOld: return actionFetchNewer;
    case fnmNMQuorumTooNew: return actionForceNewer;
    case fnmNMQuorumOutOfSync: return actionOutOfSync;
    case fnmNMQuorumNoFile: return actionUnknownFile;
    default: return actionDropImage;
    }
}

// The action of a lock-server status (14, a failed exchange, is handled
// apart by the callers).
int actionOfLockStatus(int status) {
    switch (status) {
    case 0: return actionNone;
    case flmRcViewOlder: return actionFetchNewer;
    case flmRcViewNewer: return actionForceNewer;
    case flmRcViewNotSynced: return actionOutOfSync;
    case flmRcViewUnknown: return actionUnknownFile;
    default: return actionDropImage;
    }
}

// Carries out one view action for image (null: none) of fd. A successful
// action of code 2 and above during a write clears every image's pass
// flags, so that the write goes again to every image of the new view.
fsmResult processVp(fsmFileDesc *fd, fsmFileReplDesc *image, int code, bool wasWrite) {
    const uint32_t partition = image != nullptr ? fsmImageLfdId(image) : 0;
    fsmResult r;
    switch (code) {
    case actionNone: return fsmOK;
    case actionFetchNewer:
        if (fd->nonQuorumRead)
            return fsmErr(locNonQuorumResynced, msgNonQuorumResynced, int(fd->dbId));
        r = fsmGetOneNewerView(fd, image);
        if (r == fsmOK) r = fsmOpenNewlyAvailableFileReplDescs(fd);
        return r;
    case actionForceNewer:
    case actionOutOfSync:
    case actionUnknownFile:
        r = fsmForceNewView(fd, 1);
        break;
    default:
        if (partition == 0) return fsmFailure;
        image->available = 0;
        if (fd->closest == image) fd->closest = nullptr;
        r = fsmNegotiateVP(fd, partition);
        break;
    }
    if (r == fsmOK && wasWrite) fsmClearReplMsgFlags(fd);
    return r;
}

// The lock host of an image's partition: its controller's, else the
// catalog's (empty when unknown).
void lockHostOf(const fsmFileReplDesc *image, char *host, size_t size) {
    host[0] = '\0';
    if (image->controller != nullptr) {
        if (image->controller->lockServer.lockHost != nullptr) {
            strncpy(host, image->controller->lockServer.lockHost, size - 1);
            host[size - 1] = '\0';
        }
        return;
    }
    if (image->lfdId == 0) return;
    char journal[journalHostSize + journalPathSize];
    if (fomGetControllerInfo(image->lfdId, host, journal) != fomSuccess) host[0] = '\0';
    host[size - 1] = '\0';
}

// Status 14: every controller of the image's lock host goes down.
fsmResult downLockHost(const fsmFileReplDesc *image) {
    char host[fsmLockHostMax + 2];
    lockHostOf(image, host, sizeof host);
    if (host[0] == '\0') return fsmOK;
    return fsmDownControllerByLockHost(host);
}

// Step 4 of choosing: the image of the session's primary partition first,
// then the last available open image, then the last available image.
fsmFileReplDesc *pickAvailable(const fsmFileDesc *fd, bool *mustOpen) {
    const fsmSessionData *ws = fsmGetWS();
    const uint32_t primary = ws != nullptr && ws->primaryLfdId > 0 ? uint32_t(ws->primaryLfdId) : 0;
    fsmFileReplDesc *lastOpen = nullptr, *last = nullptr;
    for (fsmFileReplDesc *r = fd->replicas; r != nullptr; r = r->next) {
        if (!r->available) continue;
        if (primary != 0 && fsmImageLfdId(r) == primary) {
            *mustOpen = !r->open;
            return r;
        }
        if (r->open) lastOpen = r;
        last = r;
    }
    if (lastOpen != nullptr) {
        *mustOpen = false;
        return lastOpen;
    }
    *mustOpen = last != nullptr && !last->open;
    return last;
}

}  // namespace

extern "C" {

bool fsmIsRenegotiableError(fsmFileDesc *fileDesc, int status) {
    if (fileDesc == nullptr || !fsmFileIsReplicated(fileDesc)) return false;
    return status == flmRcCommErr || (status >= flmRcViewOlder && status <= flmRcViewOther);
}

fsmResult fsmDoChooseClosest(fsmFileDesc *fileDesc, int processFailures) {
    if (!FSM_CHECK(fileDesc)) return fsmFailure;
    if (fileDesc->closest != nullptr && fileDesc->closest->available) return fsmOK;
    if (fileDesc->nonQuorumRead)
        return fsmErr(locNonQuorumLost, msgNonQuorumLost, int(fileDesc->dbId));
    if (fileDesc->numReplicas == 1) {
        fileDesc->closest = fileDesc->replicas;
        if (fileDesc->closest == nullptr || !fileDesc->closest->available)
            return fsmErr(locNoImageSingle, fsmMsgNoImage, int(fileDesc->dbId), kChooseClosest);
        return fsmOK;
    }
    bool mustOpen = false;
    fsmFileReplDesc *chosen = pickAvailable(fileDesc, &mustOpen);
    if (chosen == nullptr)
        return fsmErr(locNoImageAvailable, fsmMsgNoImage, int(fileDesc->dbId), kChooseClosest);
    fileDesc->closest = chosen;
    // An image known by partition alone has no file name yet: opening its
    // controller fetches the names, and its file is opened then.
    if (mustOpen && fileDesc->isOpen && chosen->fName[0] != '\0' &&
        !fsmOpenFileReplDescNoSignal(fileDesc, chosen, fileDesc->accessMode)) {
        fileDesc->closest = nullptr;
        if (!processFailures ||
            !fsmProcessFileFailure(fileDesc, chosen, fsmFailOpen, kChooseClosest))
            return fsmErr(locNoImageOpen, fsmMsgNoImage, int(fileDesc->dbId), kChooseClosest);
    }
    if (!FSM_CHECK(fileDesc->closest)) return fsmFailure;
    return fsmOK;
}

fsmResult fsmChooseClosest(fsmFileDesc *fileDesc) { return fsmDoChooseClosest(fileDesc, 1); }

fsmResult fsmProcessFileFailure(fsmFileDesc *fileDesc, fsmFileReplDesc *fileReplDesc,
                                fsmFailureKind kind, const char *msg) {
    if (fsmInternalErrorLatched()) return fsmFailure;
    if (!FSM_CHECK(fileDesc) || !FSM_CHECK(fileReplDesc) || !FSM_CHECK(msg)) return fsmFailure;
    if (!fsmFileIsReplicated(fileDesc)) return fsmFailure;
    const int code = actionOfFileError(fileReplDesc->lastError.code);
    if (processVp(fileDesc, fileReplDesc, code, kind == fsmFailWrite) != fsmOK) return fsmFailure;
    return fsmChooseClosest(fileDesc);
}

fsmResult fsmProcessLockFailure(fsmFileDesc *fileDesc, fsmFileReplDesc *fileReplDesc,
                                fsmFailureKind, const char *msg, int status) {
    if (fsmInternalErrorLatched()) return fsmFailure;
    if (!FSM_CHECK(fileDesc) || !FSM_CHECK(fileReplDesc) || !FSM_CHECK(msg)) return fsmFailure;
    if (!fsmFileIsReplicated(fileDesc)) {
        if (status == flmRcCommErr) downLockHost(fileReplDesc);
        return fsmFailure;
    }
    if (!fsmIsRenegotiableError(fileDesc, status)) return fsmFailure;
    const fsmResult r = status == flmRcCommErr
                            ? downLockHost(fileReplDesc)
                            : processVp(fileDesc, fileReplDesc, actionOfLockStatus(status), false);
    if (r != fsmOK) return fsmFailure;
    return fsmChooseClosest(fileDesc);
}

fsmResult fsmCheckView(fsmFileDesc *fileDesc) {
    if (fsmInternalErrorLatched()) return fsmFailure;
    if (!FSM_CHECK(fileDesc)) return fsmFailure;
    fsmFileReplDesc *tb = fileDesc->tieBreaker;
    if (fileDesc->numReplicas <= 1 || tb == nullptr || !tb->available || tb->controller == nullptr)
        return fsmOK;
    const uint32_t partition = fsmImageLfdId(tb);
    const char *lockHost =
        tb->controller->lockServer.lockHost != nullptr ? tb->controller->lockServer.lockHost : "";
    int status = 0;
    fvpCheckViewIdRetval answer = fvpCheckViewIdSame;
    flmSrvrHndl *handle = flmGetConn(lockHost, partition);
    if (handle == nullptr) {
        status = flmRcCommErr;
    } else {
        answer = flmVpCheckViewId(&fileDesc->view.id, partition, handle, &status);
        flmTermConn(handle);
    }
    if (status != 0)
        return fsmProcessLockFailure(fileDesc, tb, fsmFailLock, "check view", status) ? fsmOK
                                                                                      : fsmFailure;
    if (answer != fvpCheckViewIdSame)
        return processVp(fileDesc, tb, int(answer), false) == fsmOK ? fsmOK : fsmFailure;
    return fsmOK;
}

}  // extern "C"
