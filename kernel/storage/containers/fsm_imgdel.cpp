/*
 * Deleting images and database files: one image with or without its file,
 * a whole database file, a file by name.
 */
#include <string.h>

#include "storage/containers/fsm_cont.h"
#include "storage/base/fsm_err.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/io/fsm_io.h"
#include "storage/base/fsm_msg.h"
#include "storage/containers/fsm_replica.h"

namespace {

enum {
    locNoDescriptor = 126001,
    locNoImage = 126002,
    locUnavailable = 126003,
    locMoveNoImage = 126006
};

bool replicated(const fsmFileDesc *fileDesc) {
    return fileDesc->numReplicas > 1 || fileDesc->tieBreaker != nullptr;
}

}  // namespace

extern "C" {

fsmResult fsmDeleteFileReplDesc(fsmFileDesc *fileDesc, fsmFileReplDesc *image, int keepFile) {
    if (!FSM_CHECK(fileDesc) || !FSM_CHECK(image)) return fsmFailure;
    // Deleting an image of a replicated database is agreed with the other
    // images' servers; that negotiation is not built.
    if (!FSM_CHECK(!replicated(fileDesc))) return fsmFailure;
    if (!keepFile) {
        if (fsmIOCloseRepl(fileDesc, image, 1) != 0) return fsmFailure;
        if (fsmIORemoveRepl(fileDesc, image, 0) != 0) return fsmFailure;
    }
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

fsmResult fsmDeleteFileDesc(fsmFileDesc *fileDesc) {
    if (!FSM_CHECK(fileDesc)) return fsmFailure;
    if (fsmCloseFileDesc(fileDesc) != fsmOK) return fsmFailure;
    while (fileDesc->replicas != nullptr) {
        // A failed deletion is reported by it; the others still go.
        const fsmResult r = fsmDeleteFileReplDesc(fileDesc, fileDesc->replicas, 0);
        if (r == fsmRetry) return fsmOK;
        if (r != fsmOK) break;
    }
    fsmForgetFileInOcLists(fileDesc);
    fsmFreeFileDesc(fileDesc);
    return fsmOK;
}

fsmResult fsmDeleteFileReplByLFD(uint32_t dbId, uint32_t lfdId, int keepFile) {
    fsmFileDesc *fileDesc = fsmGetFileDescByDB(dbId);
    if (fileDesc == nullptr) return fsmErr(locNoDescriptor, fsmMsgDbNotOpen, int(dbId));
    fsmFileReplDesc *image = fsmGetFileReplDescByLFD(fileDesc, lfdId);
    if (!FSM_CHECK(image != nullptr)) return fsmFailure;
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

fsmResult fsmChangeFileController(fsmFileDesc *fileDesc, uint32_t fromLfdId,
                                  fsmControlDesc *controller) {
    if (!FSM_CHECK(fileDesc) || !FSM_CHECK(controller)) return fsmFailure;
    fsmFileReplDesc *image = fsmGetFileReplDescByLFD(fileDesc, fromLfdId);
    if (image == nullptr)
        return fsmErr(locMoveNoImage, fsmMsgNoImageInPartition, int(fileDesc->dbId),
                      int(fromLfdId));
    image->controller = controller;
    image->lfdId = controller->lfdId;
    return fsmOK;
}

}  // extern "C"
