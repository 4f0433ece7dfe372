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

// Places handed to fsmErr as its first argument. locCopyMemory serves two spots: a failed copy of
// a view passes size 0, a failed allocation of a lock request passes the byte count, so the size
// tells them apart.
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
// The status of an exchange that failed, as opposed to an answer from the lock server.
// doOneLockResync starts from it and may turn it into a retry.
enum { lockCommFailure = 14 };

// The result is dereferenced directly by the code below, so a session must exist before a view is
// fetched or an image resynchronised.
fsmSessionData *ws() { return fsmGetWS(); }

// With noLock set, view retrieval goes straight to the data server and the resynchronisation of
// locks is left out.
bool lockBypassed() { return ws()->noLock != 0; }

uint32_t lfdOf(const fsmFileReplDesc *image) { return fsmImageLfdId(image); }

// An image has a data server to talk to only if it is not the tie-breaker and its host name is
// filled in; an image known by partition alone fails the second test.
bool hasHost(const fsmFileDesc *file, const fsmFileReplDesc *image) {
    return image != file->tieBreaker && image->sysName[0] != 0;
}

// A delLfdId of 0 means that no partition is being removed, so it must not match an image whose
// partition is also 0.
bool isDeleted(const fsmNegotiationArgs *args, const fsmFileReplDesc *image) {
    return args->delLfdId != 0 && args->delLfdId == lfdOf(image);
}

// The status concerns the whole database, so the OID carries the database id and zeros elsewhere.
void signalLockStatus(const fsmFileDesc *file, int status) {
    fsmOID oid = {file->dbId, 0, 0, 0};
    flmSignalError(status, &oid);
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
            // The answer may hold storage even when the exchange failed, so it is released on this
            // path too.
            fvpDtorArg(&answer.view);
            return fsmFailure;
        }
        // The caller initialised got->view. It is released before the structure assignment, which
        // then hands the contents of answer to *got; answer must not be released afterwards.
        fvpDtorArg(&got->view);
        *got = answer;
    } else {
        if (!hasHost(file, image)) return fsmFailure;  // a tie-breaker has no data server
        host = image->sysName;
        if (fnmDizVpGetView(host, fdId, file->dbId, lfdId, got) != 0) return fsmFailure;
    }
    if (got->status != viewSynced) {
        // An unknown file is reported here but still counts as an answer. doGetView finds a status
        // other than viewSynced and returns fsmRetry, which lets the other server be asked.
        if (got->status == viewUnknownFile)
            fsmErr(locUnknownFile, msgUnknownFile,
                   server == fvpLockServer ? "lock server" : "DIZ", host, fdId, lfdId,
                   unsigned(file->dbId));
        return fsmOK;
    }
    // A synced view is accepted only if its images make a quorum. The weights are computed with
    // cleared arguments because no negotiation is under way.
    fsmNegotiationArgs cleared;
    fsmClearNegotiationArgs(&cleared);
    int quorum = 0;
    if (fsmComputeWeights(file, &got->view, &cleared, nullptr, nullptr, &quorum) != fsmOK)
        return fsmFailure;
    // The two-machine exception is part of the quorum rule.
    if (quorum) return fsmOK;
    // Without a quorum the two results differ only for a direct caller: doGetView answers fsmRetry
    // for either, since it uses a view only after fsmOK.
    if (fsmIsNonQuorumReadEnabled(file->dbId)) return fsmRetry;
    return fsmFailure;
}

// One server's settled view: a pending invitation is waited for with
// pauses of 1, 2, 4, ... seconds while the seconds waited stay below the
// negotiation limit.
fsmResult doGetView(fsmFileDesc *file, fsmFileReplDesc *image, fvpServerType server,
                    fvpViewArg *view) {
    // A limit of 0 switches retrieval off: no server is asked and the answer is fsmRetry.
    const int limit = ws()->viewNegotiationLimit;
    if (limit == 0) return fsmRetry;
    unsigned pause = 1, waited = 0;
    for (;;) {
        fvpGetViewRetval got;
        // The status is preset to a value other than viewSynced, which is 0, so an answer that was
        // never filled in cannot pass for a valid view.
        got.status = viewUnknownFile;
        fvpInitArg(&got.view);
        const fsmResult r = getView(file, image, server, &got);
        const uint32_t status = got.status;
        fsmResult answer = fsmRetry;
        // The view is copied out because got is released at the end of each round. A failed copy
        // is the one case that yields fsmFailure; the callers then stop instead of asking the
        // other server.
        if (r == fsmOK && status == viewSynced)
            answer = fvpCopyArg(view, &got.view) ? fsmOK : fsmErr(locCopyMemory, fsmMsgNoMemory, 0);
        fvpDtorArg(&got.view);
        if (r != fsmOK || status != viewPending) return answer;
        fosSleepSeconds(pause);
        waited += pause;
        pause *= 2;
        // The limit is tested after the pause, so the total can exceed it. With a limit of 10 the
        // server is asked after 0, 1, 3 and 7 seconds; the next pause of 8 brings the sum to 15
        // and the loop ends without asking again.
        if (waited >= unsigned(limit)) return fsmRetry;
    }
}

// Asks the lock server first and the data server second, then installs the view found in the file
// descriptor. With newer set, a view must have a higher id than the file's present one. The result
// is fsmRetry when neither server gave a usable view, and the descriptor is then left as it was.
fsmResult getOneView(fsmFileDesc *file, fsmFileReplDesc *image, bool newer) {
    if (file == nullptr || image == nullptr)
        return fsmAssertFailed("fsmVP", __LINE__, "file && image");
    fvpViewArg view;
    fvpInitArg(&view);
    auto isNewer = [&]() { return fvpViewIdCmp(&view.id, &file->view.id) > 0; };
    fsmResult r = fsmRetry;
    if (!lockBypassed()) {
        r = doGetView(file, image, fvpLockServer, &view);
        // A lock server that knows only the present or an older view is no final answer here;
        // fsmRetry sends the question on to the data server.
        if (r == fsmOK && newer && !isNewer()) r = fsmRetry;
    }
    if (r == fsmRetry) r = doGetView(file, image, fvpDataServer, &view);
    if (r == fsmOK) {
        // The data server was the last one to ask, so a view that is still not newer is an
        // internal error and is not installed.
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

// ---- Resynchronisation ------------------------------------------------------------

// Copies the file from source's data server to target's image.
fsmResult doOneDizResync(fsmFileDesc *file, fsmFileReplDesc *target, fvpAPDesc *entry,
                         fsmFileReplDesc *source, int noRetry) {
    const int socket =
        fnmDizStartResync(source->sysName, source->fName, lfdOf(source), target->sysName,
                          target->fName, lfdOf(target), &file->view.id);
    if (socket >= 0) {
        if (fnmDizCompleteResync(socket) == 0) {
            // The mark is set in the view in memory only. The servers learn of it when
            // doUpdateSyncs sends them that view.
            entry->dizSync = fvpSynced;
            return fsmOK;
        }
        // Only a copy that started and then broke off with a network error recorded on the target
        // can be retried. A copy that could not start is reported at once, as is a failure under
        // noRetry.
        if (target->lastError.type == fnmErrorTypeNM && !noRetry) return fsmRetry;
    }
    return fsmErr(locResyncFailed, msgResyncFailed, target->sysName, target->fName,
                  int(file->dbId), int(lfdOf(target)), int(lfdOf(source)), source->sysName,
                  source->fName, fnmGetLastErrorString());
}

// Has the lock server of source's partition hand the file's locks to the
// lock server of target's partition.
fsmResult doOneLockResync(fsmFileDesc *file, fsmFileReplDesc *target, fvpAPDesc *entry,
                          fsmFileReplDesc *source, int noRetry) {
    if (lockBypassed()) return fsmOK;
    // The request carries one image to bring up to date.
    flmResyncArg *request =
        static_cast<flmResyncArg *>(fosCalloc(1, sizeof(flmResyncArg) + sizeof(flmReplicaDesc)));
    if (request == nullptr)
        return fsmErr(locCopyMemory, fsmMsgNoMemory,
                      int(sizeof(flmResyncArg) + sizeof(flmReplicaDesc)));
    request->fdId = uint32_t(ws()->fdId);
    request->sourceLfdId = lfdOf(source);
    // The request was allocated zeroed and one byte is held back, so the host name stays
    // terminated even when it is cut.
    strncpy(request->targetHost, fsmVpLockHost(target->controller), sizeof request->targetHost - 1);
    request->count = 1;
    request->replicas[0].first = file->dbId;
    request->replicas[0].second = lfdOf(target);
    // No connection to the source's lock server is a failed exchange.
    int status = lockCommFailure;
    if (flmSrvrHndl *handle = flmGetConn(fsmVpLockHost(source->controller), lfdOf(source))) {
        status = flmStartResync(request, handle);
        // Completion is asked for only after a successful start, and over the same connection,
        // which is closed after both steps.
        if (status == 0) status = flmCompleteResync(request, handle);
        flmTermConn(handle);
    }
    fosFree(request);
    if (status == 0) {
        entry->lockSync = fvpSynced;
        return fsmOK;
    }
    // A failed exchange is left to the caller as fsmRetry without a message; a refusal by the
    // server, or any failure under noRetry, is signalled and final.
    if (status == lockCommFailure && !noRetry) return fsmRetry;
    signalLockStatus(file, status);
    return fsmFailure;
}

// Tells the servers of every available image and of the tie-breaker which
// partitions view counts as current. Every one is told even after a
// failure; the answer is then 0.
fsmResult doUpdateSyncs(fsmFileDesc *file, const fvpViewArg *view) {
    fsmResult result = fsmOK;
    auto tell = [&](fsmFileReplDesc *image) {
        // The tie-breaker may be absent, which is why null is accepted here.
        if (image == nullptr || !image->available) return;
        const uint32_t lfdId = lfdOf(image);
        const bool dataServer = hasHost(file, image);
        if (dataServer) {
            uint32_t answer = 0;
            // A failed call makes the whole result a failure, while an answer of
            // fvpUpdateSyncNotWritten is only reported and leaves the result alone.
            if (fnmDizVpUpdateSync(image->sysName, view, lfdId, &answer) != 0)
                result = fsmErr(locUpdateSyncDiz, msgCantCall, "fvpUpdateSync", image->sysName,
                                fnmGetLastErrorString());
            else if (answer == fvpUpdateSyncNotWritten)
                fsmErr(locViewFile, msgViewFile, image->sysName);
            if (lockBypassed()) return;
        }
        const char *lockHost = fsmVpLockHost(image->controller);
        flmSrvrHndl *handle = flmGetConn(lockHost, lfdId);
        if (handle == nullptr) {
            result = fsmErr(locUpdateSyncLockConn, msgNoLockConn, lockHost);
            return;
        }
        int status = 0;
        flmVpUpdateSync(view, lfdId, handle, &status);
        flmTermConn(handle);
        if (status != 0) {
            signalLockStatus(file, status);
            result = fsmFailure;
        }
    };
    tell(file->tieBreaker);
    for (fsmFileReplDesc *image = file->replicas; image != nullptr; image = image->next)
        tell(image);
    return result;
}

// One kind (data or locks) of every available stale image, from an image
// the view counts as current; *count grows by the images done.
fsmResult resyncStale(fsmFileDesc *file, fsmNegotiationArgs *args, fvpServerType server,
                      int *count) {
    fvpViewArg *view = &file->view;
    // One source serves the whole pass. If the view offers none, the pass fails even when no image
    // is stale.
    fsmFileReplDesc *source = fsmVpGetResyncSrc(file, view, server, args);
    if (source == nullptr) return fsmFailure;
    for (fsmFileReplDesc *image = file->replicas; image != nullptr; image = image->next) {
        if (!image->available || isDeleted(args, image)) continue;
        fvpAPDesc *entry = fsmVpViewEntry(file, view, lfdOf(image));
        if (entry == nullptr) return fsmFailure;
        // The source needs no test of its own: being current in this kind, it is skipped here like
        // every other synced image.
        if ((server == fvpDataServer ? entry->dizSync : entry->lockSync) == fvpSynced) continue;
        const fsmResult r = server == fvpDataServer
                                ? doOneDizResync(file, image, entry, source, 0)
                                : doOneLockResync(file, image, entry, source, 0);
        if (r == fsmFailure) return fsmFailure;
        // An image that answered fsmRetry is not counted and stays stale in the view, but the pass
        // goes on with the next one and can still end in fsmOK.
        if (r == fsmOK) ++*count;
    }
    return fsmOK;
}

}  // namespace

extern "C" {

// Installs the view found whatever its id, even if it equals the file's present one.
fsmResult fsmGetOneView(fsmFileDesc *file, fsmFileReplDesc *image) {
    return getOneView(file, image, false);
}

// Fails with an internal error when the servers offer only a view that is not newer, so call it
// when a newer one is known to exist.
fsmResult fsmGetOneNewerView(fsmFileDesc *file, fsmFileReplDesc *image) {
    return getOneView(file, image, true);
}

// Asks in the same order as getOneView but hands the view to the caller and does not install it in
// the file descriptor. The result is fsmRetry when neither server had a usable view.
fsmResult fsmPeekOneView(fsmFileDesc *file, fsmFileReplDesc *image, fvpViewArg *view) {
    if (file == nullptr || image == nullptr || view == nullptr)
        return fsmAssertFailed("fsmVP", __LINE__, "file && image && view");
    fsmResult r = fsmRetry;
    if (!lockBypassed()) r = doGetView(file, image, fvpLockServer, view);
    if (r == fsmRetry) r = doGetView(file, image, fvpDataServer, view);
    return r;
}

// Prints a server's view as it stands, with no quorum test and no waiting for a pending one. A
// server that answers with a bad status still gives fsmOK, since the status itself is printed.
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



// Brings the stale images up to date after a view was agreed, data first and locks second. Both
// passes add to one count, so an image stale in both kinds counts twice; at 0 nothing changed and
// no server needs telling.
fsmResult fsmResyncAfterView(fsmFileDesc *file, fsmNegotiationArgs *args) {
    if (file == nullptr || args == nullptr) return fsmAssertFailed("fsmVP", __LINE__, "file && args");
    int count = 0;
    if (resyncStale(file, args, fvpDataServer, &count) != fsmOK) return fsmFailure;
    if (!lockBypassed() && resyncStale(file, args, fvpLockServer, &count) != fsmOK)
        return fsmFailure;
    if (count > 0 && doUpdateSyncs(file, &file->view) != fsmOK) return fsmFailure;
    return fsmOK;
}

// Brings one image up to date in both kinds, locks first. With noRetry set, the result is fsmOK or
// fsmFailure, as neither copy step then answers fsmRetry.
fsmResult fsmResyncReplica(fsmFileDesc *file, fsmFileReplDesc *image, int noRetry) {
    if (file == nullptr || image == nullptr)
        return fsmAssertFailed("fsmVP", __LINE__, "file && image");
    fvpViewArg *view = &file->view;
    fvpAPDesc *entry = fsmVpViewEntry(file, view, lfdOf(image));
    if (entry == nullptr) return fsmFailure;
    fsmNegotiationArgs cleared;
    fsmClearNegotiationArgs(&cleared);
    // An image that is its own source is already up to date.
    auto one = [&](fvpServerType server) -> fsmResult {
        fsmFileReplDesc *source = fsmVpGetResyncSrc(file, view, server, &cleared);
        if (source == nullptr) return fsmFailure;
        if (source == image) return fsmOK;
        return server == fvpDataServer ? doOneDizResync(file, image, entry, source, noRetry)
                                       : doOneLockResync(file, image, entry, source, noRetry);
    };
    fsmResult locks = fsmOK;
    if (!lockBypassed() && (locks = one(fvpLockServer)) == fsmFailure) return fsmFailure;
    const fsmResult data = one(fvpDataServer);
    if (data == fsmFailure) return fsmFailure;
    // If both kinds must be retried, nothing changed and the servers are not told. If locks
    // succeeded and data must be retried, the servers are told of the progress and the caller
    // still gets fsmRetry.
    if (locks == fsmRetry && data == fsmRetry) return fsmRetry;
    if (doUpdateSyncs(file, view) != fsmOK) return fsmFailure;
    return locks == fsmOK && data == fsmOK ? fsmOK : fsmRetry;
}

// Forces a new view before choosing, so the image returned is current by a fresh agreement and not
// by the view the descriptor held before. Null means that the negotiation failed or that no source
// was found.
fsmFileReplDesc *fsmGetInSyncReplFile(fsmFileDesc *file) {
    if (file == nullptr) {
        fsmAssertFailed("fsmVP", __LINE__, "file");
        return nullptr;
    }
    if (fsmForceNewView(file, 1) != fsmOK) return nullptr;
    fsmNegotiationArgs cleared;
    fsmClearNegotiationArgs(&cleared);
    return fsmVpGetResyncSrc(file, &file->view, fvpDataServer, &cleared);
}

// Takes the image's availability from the file's view. An image without an entry there is a
// failure and keeps its old flag.
fsmResult fsmSetAvailByFileView(fsmFileDesc *file, fsmFileReplDesc *image) {
    if (file == nullptr || image == nullptr)
        return fsmAssertFailed("fsmVP", __LINE__, "file && image");
    const fvpAPDesc *entry = fsmVpViewEntry(file, &file->view, lfdOf(image));
    if (entry == nullptr) return fsmFailure;
    image->available = entry->status == fvpAPUp ? 1 : 0;
    // The closest image must not be one that is down; clearing it makes the next choice pick
    // another.
    if (!image->available && file->closest == image) file->closest = nullptr;
    return fsmOK;
}

}  // extern "C"
