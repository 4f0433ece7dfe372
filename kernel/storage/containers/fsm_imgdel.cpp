/*
 * Deleting images and database files: one image with or without its file
 * (agreed with the servers when the database is replicated), a whole
 * database file, a file by name, and a cached descriptor.
 */
#include <string.h>

#include "fileaccess/fnm_file.h"
#include "storage/base/fsm_err.h"
#include "storage/base/fsm_msg.h"
#include "storage/base/fsm_session.h"
#include "storage/containers/fsm_cont.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/containers/fsm_replica.h"
#include "storage/containers/fsm_vp.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/io/fsm_fail.h"
#include "storage/io/fsm_io.h"

namespace {

enum {
    locNoDescriptor = 126001,
    locUnavailable = 126003,
    locMarkNonReplicated = 126101,
    locLeftBehind = 126102,
    locCachedInUse = 126103,
    locMoveClosed = 126104,
    locMoveModified = 126105,
    locMoveReopen = 126106,
    locUndoMoveView = 126107
};

// Drops the file's pages and containers, closes its images and frees the
// descriptor; no file is touched. 4000, or 0 when the images could not be
// closed (the descriptor is kept).
fsmResult dropDescriptor(fsmFileDesc *fileDesc) {
    if (fsmCloseFileDesc(fileDesc) != fsmOK) return fsmFailure;
    fsmForgetFileInOcLists(fileDesc);
    fsmFreeFileDesc(fileDesc);
    return fsmOK;
}

// The other image of a database with two.
fsmFileReplDesc *otherImage(fsmFileDesc *fileDesc, fsmFileReplDesc *image) {
    for (fsmFileReplDesc *r = fileDesc->replicas; r != nullptr; r = r->next)
        if (r != image) return r;
    return nullptr;
}

// fsmDeleteFileReplDesc; *fileGone tells a failed deletion whether the
// image's file was removed before it failed.
fsmResult deleteImage(fsmFileDesc *fileDesc, fsmFileReplDesc *image, int keepFile,
                      bool *fileGone) {
    *fileGone = false;
    if (!FSM_CHECK(fileDesc) || !FSM_CHECK(image)) return fsmFailure;
    // A descriptor rebuilt from the journal first settles the servers on a
    // view of its own; with two images and no tie-breaker it counts as
    // unreplicated here, its files then reached directly.
    bool isReplicated = fsmFileIsReplicated(fileDesc);
    if (fileDesc->fromLog) {
        isReplicated = fileDesc->numReplicas > 2 ||
                       (fileDesc->numReplicas == 2 && fileDesc->tieBreaker != nullptr);
        if (isReplicated && fsmForceNewView(fileDesc, 0) != fsmOK) return fsmFailure;
    }
    const int replicatedIO = isReplicated ? 1 : 0;
    if (!keepFile) {
        if (fsmIOCloseRepl(fileDesc, image, replicatedIO) != 0) return fsmFailure;
        if (fsmIORemoveRepl(fileDesc, image, replicatedIO) != 0) return fsmFailure;
        *fileGone = true;
    }
    // The image that will stand alone is told that its file is no longer
    // replicated; a failure there is the database's only when failure
    // processing cannot keep it going.
    if (fileDesc->numReplicas == 2 && fileDesc->tieBreaker == nullptr) {
        fsmFileReplDesc *remaining = otherImage(fileDesc, image);
        if (remaining != nullptr && remaining->open && fnmMarkNonReplicated(remaining->nmFd) < 0) {
            fnmGetLastError(&remaining->lastError);
            const fsmResult processed = fsmProcessFileFailure(fileDesc, remaining, fsmFailLock,
                                                              "fnmMarkNonReplicated");
            fsmErr(locMarkNonReplicated, fsmMsgImageEntryDelete, image->sysName, image->fName,
                   int(fileDesc->dbId), remaining->lastError.message());
            if (processed == fsmFailure) return fsmFailure;
        }
    }
    if (fsmFileIsReplicated(fileDesc) && fsmNegotiateDeleteReplica(fileDesc, image, keepFile) == fsmFailure)
        return fsmFailure;
    if (fsmRemoveFileReplDesc(fileDesc, image) != fsmOK) return fsmFailure;
    if (fileDesc->numReplicas > 0) return fsmOK;
    // The last image went: the file's pages and containers go with the
    // descriptor (its images are closed already).
    fileDesc->isOpen = 0;
    fsmCloseFileDesc(fileDesc);
    fsmForgetFileInOcLists(fileDesc);
    fsmFreeFileDesc(fileDesc);
    return fsmRetry;
}

// The image now in partition dstLfdId: attached to its controller when the
// descriptor is verified or the image was attached, else by number. The
// database's timestamp is read again from the new partition.
void placeImage(fsmFileDesc *fileDesc, fsmFileReplDesc *image, uint32_t dstLfdId,
                fsmControlDesc *controller) {
    if (fileDesc->verified || image->controller != nullptr) {
        image->controller = controller;
        image->lfdId = 0;
    } else {
        image->lfdId = dstLfdId;
    }
    fileDesc->tsLfdId = dstLfdId;
    fileDesc->timestamp = 0xFFFFFFFF;
}

// The image of a replicated database whose move the servers agreed: its
// open file is reopened unreplicated, the image takes its new partition,
// where the view counts its data stale until it is brought up to date
// from a current image, and the file is reopened under the new partition
// and the view. 4000, or 0 (the image is in its new partition all the
// same).
fsmResult moveReplicatedImage(fsmFileDesc *fileDesc, fsmFileReplDesc *image, uint32_t dstLfdId,
                              fsmControlDesc *controller) {
    auto reopenFailed = [&]() {
        fnmGetLastError(&image->lastError);
        return fsmErr(locMoveReopen, fsmMsgFileOpen, image->sysName, image->fName,
                      image->lastError.message());
    };
    const bool wasOpen = image->open != 0;
    const bool unmarked = !wasOpen || fnmMarkNonReplicated(image->nmFd) == 0;
    placeImage(fileDesc, image, dstLfdId, controller);
    if (!unmarked) return reopenFailed();
    if (fsmSetAvailByFileView(fileDesc, image) != fsmOK) return fsmFailure;
    const fvpAPDesc *entry = fsmVpViewEntry(fileDesc, &fileDesc->view, dstLfdId);
    if (entry == nullptr) return fsmFailure;
    if (image->available && entry->dizSync != fvpSynced &&
        fsmResyncReplica(fileDesc, image, 1) == fsmFailure)
        return fsmFailure;
    if (wasOpen && fnmMarkReplicated(image->nmFd, dstLfdId, &fileDesc->view.id) != 0)
        return reopenFailed();
    return fsmOK;
}

}  // namespace

extern "C" {

fsmResult fsmDeleteFileReplDesc(fsmFileDesc *fileDesc, fsmFileReplDesc *image, int keepFile) {
    bool fileGone = false;
    return deleteImage(fileDesc, image, keepFile, &fileGone);
}

fsmResult fsmDeleteFileDesc(fsmFileDesc *fileDesc) {
    if (!FSM_CHECK(fileDesc)) return fsmFailure;
    if (fsmCloseFileDesc(fileDesc) != fsmOK) return fsmFailure;
    const int dbId = int(fileDesc->dbId);
    for (fsmFileReplDesc *image = fileDesc->replicas; image != nullptr;) {
        fsmFileReplDesc *next = image->next;
        bool fileGone = false;
        const fsmResult r = deleteImage(fileDesc, image, 0, &fileGone);
        if (r == fsmRetry) return fsmOK;  // the descriptor went with its last image
        // The other files may be gone already: stopping now would lose
        // more than going on. The file left behind is named so that it can
        // be removed by hand.
        if (r != fsmOK && !fileGone)
            fsmErr(locLeftBehind, fsmMsgImageFileLeftBehind, image->sysName, image->fName, dbId);
        image = next;
    }
    fsmForgetFileInOcLists(fileDesc);
    fsmFreeFileDesc(fileDesc);
    return fsmOK;
}

fsmResult fsmDeleteFileReplByLFD(uint32_t dbId, uint32_t lfdId, int keepFile) {
    fsmFileDesc *fileDesc = fsmGetFileDescByDB(dbId);
    if (fileDesc == nullptr) return fsmErr(locNoDescriptor, fsmMsgDbNotOpen, int(dbId));
    fsmFileReplDesc *image = fsmGetFileReplDescByLFD(fileDesc, lfdId);
    if (image == nullptr) {
        fsmInternalError("Can't find image in AP %d in fileDesc for DB %d\n", int(lfdId),
                         int(dbId));
        return fsmFailure;
    }
    if (!keepFile && !image->available)
        return fsmErr(locUnavailable, fsmMsgImageUnavailable, int(dbId), int(lfdId));
    return fsmDeleteFileReplDesc(fileDesc, image, keepFile);
}

fsmResult fsmDeleteFileByName(const char *sysName, const char *fName) {
    if (!FSM_CHECK(sysName) || !FSM_CHECK(fName)) return fsmFailure;
    if (fsmFileDesc *fileDesc = fsmFileDescLookup(sysName, fName)) {
        fsmDeleteFileDesc(fileDesc);
        return fsmOK;
    }
    return fsmIOUnlink(sysName, fName) >= 0 ? fsmOK : fsmFailure;
}

fsmResult fsmDeleteCachedFileDescByDB(uint32_t dbId) {
    fsmFileDesc *fileDesc = fsmGetFileDescByDB(dbId);
    if (fileDesc == nullptr) return fsmOK;
    if (fileDesc->verified) return fsmErr(locCachedInUse, fsmMsgCachedDbInUse, int(dbId));
    // Only the cached descriptor goes: its files may since belong to
    // another database, or be the copy being installed, and stay.
    return dropDescriptor(fileDesc);
}

fsmResult fsmChangeFileController(uint32_t dbId, uint32_t srcLfdId, uint32_t dstLfdId,
                                  fsmControlDesc *controller) {
    fsmFileDesc *fileDesc = fsmGetFileDescByDB(dbId);
    if (fileDesc == nullptr) return fsmOK;  // nothing cached
    if (!fileDesc->isOpen) return fsmErr(locMoveClosed, fsmMsgMoveClosedFile);
    if (fileDesc->accessMode & fsmOpenUpdate) return fsmErr(locMoveModified, fsmMsgMoveModifiedDb);
    fsmFileReplDesc *image = fsmGetFileReplDescByLFD(fileDesc, srcLfdId);
    if (!FSM_EXPECT(controller != nullptr, "controller") ||
        !FSM_EXPECT(image != nullptr, "srcFileReplDesc") ||
        !FSM_EXPECT(fsmGetFileReplDescByLFD(fileDesc, dstLfdId) == nullptr,
                    "fsmGetFileReplDescByLFD(fileDesc, dstLFDID) == 0") ||
        !FSM_EXPECT(fsmControllerLfdId(controller) == dstLfdId, "controller->lfdId == dstLFDID"))
        return fsmFailure;
    if (fileDesc->numReplicas > 1) {
        if (fsmNegotiateMoveReplica(fileDesc, image, controller) != fsmOK) return fsmFailure;
        return moveReplicatedImage(fileDesc, image, dstLfdId, controller);
    }
    placeImage(fileDesc, image, dstLfdId, controller);
    return fsmOK;
}

fsmResult fsmUndoMoveReplica(fsmFileDesc *fileDesc, uint32_t movedTo, fsmControlDesc *controller) {
    if (!FSM_CHECK(fileDesc) || !FSM_CHECK(controller)) return fsmFailure;
    fsmFileReplDesc *image = fsmGetFileReplDescByLFD(fileDesc, movedTo);
    if (image == nullptr || fileDesc->numReplicas < 2) return fsmOK;
    // The servers' view, asked of an image the move left where it was and
    // only looked at: it may still name the image's old partition, which
    // this descriptor no longer has (tolerated while the view is read).
    fsmSessionData *ws = fsmGetWS();
    fsmFileReplDesc *asked = nullptr;
    fvpViewArg view;
    fvpInitArg(&view);
    fsmResult learned = fsmRetry;
    ws->vpToleranceDepth++;
    for (fsmFileReplDesc *r = fileDesc->replicas; r != nullptr && learned != fsmOK; r = r->next) {
        if (r == image) continue;
        if (fsmOpenController(fileDesc, r, fsmCtrlModeRead, 0) != fsmOK) continue;
        learned = fsmPeekOneView(fileDesc, r, &view);
        asked = r;
        if (learned == fsmFailure) break;
    }
    ws->vpToleranceDepth--;
    bool agreed = false;
    for (uint32_t i = 0; learned == fsmOK && i < view.numAPs; i++)
        agreed = agreed || view.aps[i].lfdId == movedTo;
    fvpDtorArg(&view);
    if (learned != fsmOK) return fsmErr(locUndoMoveView, fsmMsgInitialView, int(fileDesc->dbId));
    // A view without the image's new partition was never agreed by the
    // servers: nothing of the move reached them. One with it is this
    // descriptor's, from which the image is negotiated back.
    if (!agreed) return fsmOK;
    if (fsmGetOneView(fileDesc, asked) != fsmOK) return fsmFailure;
    if (image->controller == nullptr &&
        fsmOpenController(fileDesc, image, fsmCtrlModeRead, 0) == fsmFailure)
        return fsmFailure;
    // Back as the move went, tolerating what of it the servers kept in
    // part (entries of the old partition made again, deletions failed).
    fsmNegotiationArgs args;
    fsmClearNegotiationArgs(&args);
    args.forceNewView = 1;
    args.tolerateExisting = 1;
    args.addController = controller;
    args.addHost = image->sysName;
    args.addWeight = uint32_t(image->weight);
    args.delLfdId = movedTo;
    args.delController = image->controller;
    args.delHost = image->sysName;
    return fsmDoNegotiate(fileDesc, &args) == fsmOK ? fsmOK : fsmFailure;
}

}  // extern "C"
