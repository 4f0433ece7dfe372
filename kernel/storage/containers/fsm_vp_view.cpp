// View retrieval, resynchronisation of stale images and the servers' sync
// records of replicated databases (see fsm_vp.h).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fileaccess/fnm_file.h"
#include "messaging/fnm_diz.h"
#include "platform/fos.h"
#include "storage/base/fsm_msg.h"
#include "storage/base/fsm_session.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/containers/fsm_vp.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/io/fsm_image.h"
#include "transactions/flm.h"

namespace {

enum {
    locUnknownFile = 104003,
    locResyncFailed = 104649,
    locUpdateSyncDiz = 164346,
    locViewFile = 114379,
    locUpdateSyncLockConn = 144394,
    locCopyMemory = 104509
};

enum {
    msgUnknownFile = 4003,
    msgCantCall = 4346,
    msgViewFile = 4379,
    msgNoLockConn = 4394,
    msgResyncFailed = 4649
};

// Statuses of a server's view (fvpGetViewRetval) and lock-client codes.
enum { viewSynced = 0, viewUnknownFile = 1, viewPending = 3 };
enum { lockCommFailure = 14 };

fsmSessionData *ws() { return fsmGetWS(); }

bool lockBypassed() { return ws()->noLock != 0; }

uint32_t lfdOf(const fsmFileReplDesc *image) { return fsmImageLfdId(image); }

bool hasHost(const fsmFileDesc *file, const fsmFileReplDesc *image) {
    return image != file->tieBreaker && image->sysName[0] != 0;
}

// ---- Views ------------------------------------------------------------------------

// One server's view of the file into *got. A server that cannot be reached
// or does not answer is 0 without a message: the caller asks another.
fsmResult getView(fsmFileDesc *file, fsmFileReplDesc *image, fvpServerType server,
                  fvpGetViewRetval *got) {
    const uint32_t lfdId = lfdOf(image);
    const unsigned fdId = unsigned(ws()->fdId);
    const char *host;
    if (server == fvpLockServer) {
        host = fsmVpLockHost(image->controller);
        flmSrvrHndl *handle = flmGetConn(host, lfdId);
        if (handle == nullptr) return fsmFailure;
        int status = 0;
        fvpGetViewRetval answer = flmVpGetView(fdId, file->dbId, lfdId, handle, &status);
        flmTermConn(handle);
        if (status != 0) {
            fvpDtorArg(&answer.view);
            return fsmFailure;
        }
        fvpDtorArg(&got->view);
        *got = answer;
    } else {
        if (!hasHost(file, image)) return fsmFailure;  // a tie-breaker has no data server
        host = image->sysName;
        if (fnmDizVpGetView(host, fdId, file->dbId, lfdId, got) != 0) return fsmFailure;
    }
    if (got->status != viewSynced) {
        if (got->status == viewUnknownFile)
            fsmErr(locUnknownFile, msgUnknownFile,
                   server == fvpLockServer ? "lock server" : "DIZ", host, fdId, lfdId,
                   unsigned(file->dbId));
        return fsmOK;
    }
    fsmNegotiationArgs cleared;
    fsmClearNegotiationArgs(&cleared);
    int quorum = 0;
    if (fsmComputeWeights(file, &got->view, &cleared, nullptr, nullptr, &quorum) != fsmOK)
        return fsmFailure;
    // The two-machine exception is part of the quorum rule.
    if (quorum) return fsmOK;
    if (fsmIsNonQuorumReadEnabled(file->dbId)) return fsmRetry;
    return fsmFailure;
}

// One server's settled view: a pending invitation is waited for with
// pauses of 1, 2, 4, ... seconds while the seconds waited stay below the
// negotiation limit.
fsmResult doGetView(fsmFileDesc *file, fsmFileReplDesc *image, fvpServerType server,
                    fvpViewArg *view) {
    const int limit = ws()->viewNegotiationLimit;
    if (limit == 0) return fsmRetry;
    unsigned pause = 1, waited = 0;
    for (;;) {
        fvpGetViewRetval got;
        got.status = viewUnknownFile;
        fvpInitArg(&got.view);
        const fsmResult r = getView(file, image, server, &got);
        const uint32_t status = got.status;
        fsmResult answer = fsmRetry;
        if (r == fsmOK && status == viewSynced)
            answer = fvpCopyArg(view, &got.view) ? fsmOK : fsmErr(locCopyMemory, fsmMsgNoMemory, 0);
        fvpDtorArg(&got.view);
        if (r != fsmOK || status != viewPending) return answer;
        fosSleepSeconds(pause);
        waited += pause;
        pause *= 2;
        if (waited >= unsigned(limit)) return fsmRetry;
    }
}

fsmResult getOneView(fsmFileDesc *file, fsmFileReplDesc *image, bool newer) {
    if (file == nullptr || image == nullptr)
        return fsmAssertFailed("fsmVP", __LINE__, "file && image");
    fvpViewArg view;
    fvpInitArg(&view);
    auto isNewer = [&]() { return fvpViewIdCmp(&view.id, &file->view.id) > 0; };
    fsmResult r = fsmRetry;
    if (!lockBypassed()) {
        r = doGetView(file, image, fvpLockServer, &view);
        if (r == fsmOK && newer && !isNewer()) r = fsmRetry;
    }
    if (r == fsmRetry) r = doGetView(file, image, fvpDataServer, &view);
    if (r == fsmOK) {
        if (newer && !isNewer()) {
            fsmInternalError("Couldn't find newer view for db %d, lfd %d", int(file->dbId),
                             int(lfdOf(image)));
            r = fsmFailure;
        } else {
            fsmNegotiationArgs cleared;
            fsmClearNegotiationArgs(&cleared);
            r = fsmUpdateFileDesc(file, &view, &cleared);
        }
    }
    fvpDtorArg(&view);
    return r;
}

}  // namespace

extern "C" {

fsmResult fsmGetOneView(fsmFileDesc *file, fsmFileReplDesc *image) {
    return getOneView(file, image, false);
}

fsmResult fsmGetOneNewerView(fsmFileDesc *file, fsmFileReplDesc *image) {
    return getOneView(file, image, true);
}

fsmResult fsmDumpView(unsigned fdId, unsigned dbId, unsigned partitionId, char *host,
                      int lockServer) {
    if (host == nullptr) return fsmAssertFailed("fsmVP", __LINE__, "host");
    fvpGetViewRetval got;
    got.status = viewUnknownFile;
    fvpInitArg(&got.view);
    if (lockServer) {
        flmSrvrHndl *handle = flmGetConn(host, partitionId);
        if (handle == nullptr) return fsmFailure;
        int status = 0;
        got = flmVpGetView(fdId, dbId, partitionId, handle, &status);
        flmTermConn(handle);
        if (status != 0) {
            fvpDtorArg(&got.view);
            return fsmFailure;
        }
    } else if (fnmDizVpGetView(host, fdId, dbId, partitionId, &got) != 0) {
        fvpDtorArg(&got.view);
        return fsmFailure;
    }
    if (got.status == viewSynced)
        fvpPrintArg(stdout, &got.view, 1);
    else if (got.status == viewUnknownFile)
        printf("    No file entry found\n");
    else
        printf("    Error %d returned\n", int(got.status));
    fflush(stdout);
    fvpDtorArg(&got.view);
    return fsmOK;
}

}  // extern "C"
