// Image and tie-breaker changes of replicated databases, agreed through
// view negotiation (see fsm_vp.h).
#include <string.h>
#include <unistd.h>

#include "fileaccess/fnm_file.h"
#include "fileaccess/fnm_host.h"
#include "platform/fos.h"
#include "storage/base/fsm_session.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/containers/fsm_vp.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/io/fsm_image.h"

namespace {

// Failed checks name this module as "fsmVP", with the expression given.
bool check(bool condition, int line, const char *expression) {
    if (!condition) fsmAssertFailed("fsmVP", line, expression);
    return condition;
}
#define VP_EXPECT(condition, text) check((condition), __LINE__, (text))

enum {
    locImageDown = 104383,
    locTieBreakerDown = 104384,
    locHostName = 110352,
    locMemory = 110047
};
enum {
    msgImageDown = 4383,
    msgTieBreakerDown = 4384,
    msgHostName = 4644,
    msgNoMemory = 4509
};

bool lockBypassed() { return fsmGetWS()->noLock != 0; }

// The controller of an image (or the tie-breaker) that has none yet; its
// partition being down fails the change.
fsmResult openController(fsmFileDesc *file, fsmFileReplDesc *image) {
    const fsmResult r = fsmOpenController(file, image, file->accessMode, 0);
    if (r == fsmRetry) {
        const bool isTieBreaker = image == file->tieBreaker;
        return fsmErr(isTieBreaker ? locTieBreakerDown : locImageDown,
                      isTieBreaker ? msgTieBreakerDown : msgImageDown, int(fsmImageLfdId(image)),
                      int(file->dbId));
    }
    return r == fsmOK ? fsmOK : fsmFailure;
}

fsmResult openControllerIfMissing(fsmFileDesc *file, fsmFileReplDesc *image) {
    return image->controller != nullptr ? fsmOK : openController(file, image);
}

// A record of force new view, tolerating existing entries and failed
// deletions when the descriptor was rebuilt from the journal.
void forcedArgs(const fsmFileDesc *file, fsmNegotiationArgs *args) {
    fsmClearNegotiationArgs(args);
    args->forceNewView = 1;
    args->tolerateExisting = file->fromLog;
}

// A descriptor rebuilt from the journal may stand on a view the servers
// have moved past (the undone change may have reached them in part): a
// forced negotiation tolerating existing entries settles it first.
fsmResult preNegotiateFromLog(fsmFileDesc *file) {
    if (!file->fromLog) return fsmOK;
    fsmNegotiationArgs args;
    forcedArgs(file, &args);
    const fsmResult r = fsmDoNegotiate(file, &args);
    return r == fsmOK ? fsmOK : fsmFailure;
}

// The id one sequence past current, proposed by this process.
fsmResult makeProposedId(const fvpViewId &current, fvpViewId *proposed) {
    char host[fnmHostNameSize + 1];
    if (fnmGetHostName(host, fnmHostNameSize) != 0)
        return fsmErr(locHostName, msgHostName, fnmGetLastErrorString());
    host[fnmHostNameSize] = 0;
    fvpInitId(proposed);
    proposed->host = static_cast<char *>(fosMalloc(strlen(host) + 1));
    if (proposed->host == nullptr) return fsmErr(locMemory, msgNoMemory, int(strlen(host) + 1));
    strcpy(proposed->host, host);
    proposed->fdId = uint32_t(fsmGetWS()->fdId);
    proposed->dbId = current.dbId;
    proposed->pid = uint32_t(getpid());
    proposed->sequence = current.sequence + 1;
    return fsmOK;
}

// The first view of a one-image file gaining a second partition
// (controller; no host for a tie-breaker): the image Up and synced, the
// new partition Up and not synced. The new partition's entries go first:
// the image's then record a view every partition of it knows. When the
// image's entries fail, the new partition's are taken back so that the
// change can be made again.
fsmResult doInitCreateFiles(fsmFileDesc *file, fsmControlDesc *controller, const char *host,
                            bool tolerateExisting = false) {
    if (!VP_EXPECT(file->numReplicas == 1 && file->replicas != nullptr,
                   "fileDesc->numReplicas == 1") ||
        !VP_EXPECT(file->replicas->controller != nullptr, "fileDesc->replicas->controller"))
        return fsmFailure;
    fsmFileReplDesc *image = file->replicas;
    fvpViewArg proposed;
    fvpInitArg(&proposed);
    if (makeProposedId(file->view.id, &proposed.id) != fsmOK) {
        fvpDtorArg(&proposed);
        return fsmFailure;
    }
    image->vpStatus = fsmVpDizAccepted | fsmVpDizSynced | fsmVpLockAccepted;
    if (!lockBypassed()) image->vpStatus |= fsmVpLockSynced;
    fvpAPDesc aps[2] = {
        {fsmImageLfdId(image), fvpAPUp, (image->vpStatus & fsmVpLockSynced) ? 1u : 0u, 1u},
        {controller->lfdId, fvpAPUp, 0u, 0u},
    };
    image->vpStatus = 0;
    proposed.numAPs = 2;
    proposed.aps = static_cast<fvpAPDesc *>(fosMalloc(sizeof aps));
    if (proposed.aps == nullptr) {
        proposed.numAPs = 0;
        fvpDtorArg(&proposed);
        return fsmErr(locMemory, msgNoMemory, int(sizeof aps));
    }
    memcpy(proposed.aps, aps, sizeof aps);

    fsmResult r = fsmVpCreateFile(file, host, &proposed, 0, controller,
                                  file->fromLog || tolerateExisting ? 1 : 0);
    if (r == fsmOK) {
        r = fsmVpCreateFile(file, image->sysName, &proposed, 1, image->controller, 0);
        if (r != fsmOK) fsmVpDeleteFile(file, host, &proposed.id, controller, 1);
    }
    if (r == fsmOK && !fvpCopyArg(&file->view, &proposed)) r = fsmErr(locMemory, msgNoMemory, 0);
    if (r == fsmOK) file->viewInitialized = 1;
    fvpDtorArg(&proposed);
    return r;
}

// Deletes the view entries of a one-image file's image and tie-breaker,
// each when it is available and not kept, and drops the partition list.
// The view's id stays, so that a later first view is proposed past any
// the servers have seen.
fsmResult doDeleteFiles(fsmFileDesc *file, bool keepImage, bool keepTieBreaker) {
    const int ignoreErrors = file->fromLog;
    fsmFileReplDesc *image = file->replicas;
    if (image != nullptr && image->available && !keepImage) {
        if (openControllerIfMissing(file, image) != fsmOK ||
            fsmVpDeleteFile(file, image->sysName, &file->view.id, image->controller,
                            ignoreErrors) != fsmOK)
            return fsmFailure;
    }
    fsmFileReplDesc *tieBreaker = file->tieBreaker;
    if (tieBreaker != nullptr && tieBreaker->available && !keepTieBreaker) {
        if (openControllerIfMissing(file, tieBreaker) != fsmOK ||
            fsmVpDeleteFile(file, nullptr, &file->view.id, tieBreaker->controller, ignoreErrors) !=
                fsmOK)
            return fsmFailure;
    }
    fosFree(file->view.aps);
    file->view.aps = nullptr;
    file->view.numAPs = 0;
    file->viewInitialized = 0;
    return fsmOK;
}

// A one-image file's existing entries and those of the partition being
// added, left by an undone change, are deleted before the first view is
// entered again from sequence 1.
fsmResult clearEntriesFromLog(fsmFileDesc *file, fsmControlDesc *controller, const char *host) {
    if (!file->fromLog) return fsmOK;
    fsmFileReplDesc *image = file->replicas;
    if (image != nullptr && image->controller != nullptr &&
        fsmVpDeleteFile(file, image->sysName, &file->view.id, image->controller, 1) != fsmOK)
        return fsmFailure;
    if (fsmVpDeleteFile(file, host, &file->view.id, controller, 1) != fsmOK) return fsmFailure;
    file->view.id.sequence = 0;
    return fsmOK;
}

}  // namespace

extern "C" {

fsmResult fsmNegotiateCreateReplica(fsmFileDesc *file, fsmControlDesc *controller, char *host,
                                    unsigned weight) {
    if (!VP_EXPECT(file != nullptr, "fileDesc") ||
        !VP_EXPECT(controller != nullptr, "controller") || !VP_EXPECT(host != nullptr, "sysName"))
        return fsmFailure;
    if (!fsmFileIsReplicated(file)) {
        if (clearEntriesFromLog(file, controller, host) != fsmOK) return fsmFailure;
        return doInitCreateFiles(file, controller, host);
    }
    if (preNegotiateFromLog(file) != fsmOK) return fsmFailure;
    fsmNegotiationArgs args;
    forcedArgs(file, &args);
    args.addController = controller;
    args.addHost = host;
    args.addWeight = weight;
    return fsmDoNegotiate(file, &args);
}

fsmResult fsmNegotiateAddTieBreaker(fsmFileDesc *file, fsmControlDesc *controller,
                                    int *tieBreakerUp) {
    if (!VP_EXPECT(file != nullptr, "fileDesc") ||
        !VP_EXPECT(controller != nullptr, "controller") ||
        !VP_EXPECT(!file->tieBreaker, "!fileDesc->tieBreaker"))
        return fsmFailure;
    if (!fsmFileIsReplicated(file)) {
        if (clearEntriesFromLog(file, controller, nullptr) != fsmOK ||
            doInitCreateFiles(file, controller, nullptr) != fsmOK)
            return fsmFailure;
        if (tieBreakerUp != nullptr) *tieBreakerUp = 1;
        return fsmOK;
    }
    if (preNegotiateFromLog(file) != fsmOK) return fsmFailure;
    fsmNegotiationArgs args;
    forcedArgs(file, &args);
    args.addTbController = controller;
    const fsmResult r = fsmDoNegotiate(file, &args);
    if (r == fsmOK && tieBreakerUp != nullptr) *tieBreakerUp = int(args.addTbUp);
    return r;
}

fsmResult fsmNegotiateRejoin(fsmFileDesc *file, fsmControlDesc *controller, char *host,
                             unsigned weight, int *tieBreakerUp) {
    if (!VP_EXPECT(file != nullptr, "fileDesc") || !VP_EXPECT(controller != nullptr, "controller"))
        return fsmFailure;
    // A file left with one image has no view: the first is entered again.
    if (!fsmFileIsReplicated(file)) {
        if (doInitCreateFiles(file, controller, host, true) != fsmOK) return fsmFailure;
        if (tieBreakerUp != nullptr) *tieBreakerUp = 1;
        return fsmOK;
    }
    fsmNegotiationArgs args;
    forcedArgs(file, &args);
    // The partition's servers still hold the entries of the view it left.
    args.tolerateExisting = 1;
    if (host != nullptr) {
        args.addController = controller;
        args.addHost = host;
        args.addWeight = weight;
    } else {
        args.addTbController = controller;
    }
    const fsmResult r = fsmDoNegotiate(file, &args);
    if (r == fsmOK && tieBreakerUp != nullptr) *tieBreakerUp = int(args.addTbUp);
    return r;
}

fsmResult fsmNegotiateDeleteReplica(fsmFileDesc *file, fsmFileReplDesc *image, int leaveServers) {
    if (!VP_EXPECT(file != nullptr, "fileDesc") || !VP_EXPECT(image != nullptr, "fileReplDesc") ||
        !VP_EXPECT(fsmFileIsReplicated(file), "((fileDesc)->numReplicas > 1 || (fileDesc)->tieBreaker)"))
        return fsmFailure;
    if (!leaveServers && openControllerIfMissing(file, image) != fsmOK) return fsmFailure;
    fsmNegotiationArgs args;
    fsmClearNegotiationArgs(&args);
    if (file->numReplicas == 2 && file->tieBreaker == nullptr) {
        // The remaining image will stand alone, without a view: nothing to
        // bring up to date and no entries to delete.
        args.noResync = 1;
        return fsmDoNegotiate(file, &args);
    }
    forcedArgs(file, &args);
    args.delLfdId = fsmImageLfdId(image);
    args.delHost = image->sysName;
    args.delController = leaveServers ? nullptr : image->controller;
    return fsmDoNegotiate(file, &args);
}

fsmResult fsmNegotiateDeleteTieBreaker(fsmFileDesc *file, int leaveServers) {
    if (!VP_EXPECT(file != nullptr, "fileDesc") ||
        !VP_EXPECT(file->tieBreaker != nullptr, "fileDesc->tieBreaker"))
        return fsmFailure;
    fsmFileReplDesc *tieBreaker = file->tieBreaker;
    if (file->numReplicas <= 1) return doDeleteFiles(file, false, leaveServers != 0);
    if (!leaveServers && openControllerIfMissing(file, tieBreaker) != fsmOK) return fsmFailure;
    fsmNegotiationArgs args;
    forcedArgs(file, &args);
    args.dropTbLfdId = fsmImageLfdId(tieBreaker);
    args.dropTbController = leaveServers ? nullptr : tieBreaker->controller;
    return fsmDoNegotiate(file, &args);
}

fsmResult fsmNegotiateMoveReplica(fsmFileDesc *file, fsmFileReplDesc *image,
                                  fsmControlDesc *newController) {
    if (!VP_EXPECT(file != nullptr, "fileDesc") || !VP_EXPECT(image != nullptr, "fileReplDesc") ||
        !VP_EXPECT(newController != nullptr, "newController"))
        return fsmFailure;
    if (file->numReplicas <= 1) return fsmOK;
    if (openControllerIfMissing(file, image) != fsmOK) return fsmFailure;
    fsmNegotiationArgs args;
    fsmClearNegotiationArgs(&args);
    args.forceNewView = 1;
    // The image keeps its weight in its new partition; without it the
    // moved image would count for nothing in this negotiation's quorum.
    args.addController = newController;
    args.addHost = image->sysName;
    args.addWeight = uint32_t(image->weight);
    args.delLfdId = fsmImageLfdId(image);
    args.delController = image->controller;
    args.delHost = image->sysName;
    return fsmDoNegotiate(file, &args);
}

fsmResult fsmNegotiateChangeTieBreaker(fsmFileDesc *file, fsmControlDesc *newController,
                                       int *tieBreakerUp) {
    if (!VP_EXPECT(file != nullptr, "fileDesc") ||
        !VP_EXPECT(newController != nullptr, "newController") ||
        !VP_EXPECT(file->tieBreaker != nullptr, "fileDesc->tieBreaker"))
        return fsmFailure;
    fsmFileReplDesc *tieBreaker = file->tieBreaker;
    if (openControllerIfMissing(file, tieBreaker) != fsmOK) return fsmFailure;
    fsmNegotiationArgs args;
    fsmClearNegotiationArgs(&args);
    args.forceNewView = 1;
    args.addTbController = newController;
    args.dropTbLfdId = fsmImageLfdId(tieBreaker);
    args.dropTbController = tieBreaker->controller;
    const fsmResult r = fsmDoNegotiate(file, &args);
    if (r == fsmOK && tieBreakerUp != nullptr) *tieBreakerUp = int(args.addTbUp);
    return r;
}

fsmResult fsmNegotiateMoveReplHost(fsmFileDesc *file, fsmFileReplDesc *image, char *newHost) {
    if (!VP_EXPECT(file != nullptr, "fileDesc") || !VP_EXPECT(image != nullptr, "fileReplDesc") ||
        !VP_EXPECT(newHost != nullptr, "sysName"))
        return fsmFailure;
    if (file->numReplicas <= 1) return fsmOK;
    if (openControllerIfMissing(file, image) != fsmOK) return fsmFailure;
    if (preNegotiateFromLog(file) != fsmOK) return fsmFailure;
    fsmNegotiationArgs args;
    forcedArgs(file, &args);
    // The same partition leaves with its old host and comes back with the
    // new one, whose copy of the data is current.
    args.addController = image->controller;
    args.addHost = newHost;
    args.addWeight = uint32_t(image->weight);
    args.addSynced = 1;
    args.delLfdId = fsmImageLfdId(image);
    args.delController = image->controller;
    args.delHost = image->sysName;
    // The partition's lock server sees its entry made for the new host and
    // then deleted for the old one; the partition and its locks stay, so
    // it is entered again under the committed view, as in step as before.
    const fvpAPDesc *before = nullptr;
    for (uint32_t i = 0; i < file->view.numAPs; i++)
        if (file->view.aps[i].lfdId == args.delLfdId) before = &file->view.aps[i];
    const int lockSynced = before == nullptr || before->lockSync == fvpSynced;
    const fsmResult r = fsmDoNegotiate(file, &args);
    if (r != fsmOK || lockBypassed()) return r;
    return fsmVpCreateFile(file, nullptr, &file->view, lockSynced, image->controller, 1);
}

fsmResult fsmCheckNewWeight(fsmFileDesc *file, fsmFileReplDesc *image, unsigned newWeight) {
    if (!VP_EXPECT(file != nullptr, "fileDesc") || !VP_EXPECT(image != nullptr, "fileReplDesc") ||
        !VP_EXPECT(newWeight > 0, "newWeight > 0"))
        return fsmFailure;
    if (file->numReplicas <= 1 && file->tieBreaker == nullptr) return fsmOK;
    fsmNegotiationArgs args;
    fsmClearNegotiationArgs(&args);
    args.weightLfdId = fsmImageLfdId(image);
    args.newWeight = newWeight;
    int quorum = 0;
    if (fsmComputeWeights(file, &file->view, &args, nullptr, nullptr, &quorum) != fsmOK)
        return fsmFailure;
    if (quorum) return fsmOK;
    args.forceNewView = 1;
    return fsmDoNegotiate(file, &args);
}

}  // extern "C"
