/*
 * Availability of databases, images and partitions, as the object manager
 * asks for it. With force, an unavailable database or image of a
 * replicated database is given a new view first, so that an image whose
 * servers came back is seen again.
 */
#include "storage/base/fsm_err.h"
#include "storage/base/fsm_msg.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/containers/fsm_replica.h"
#include "storage/containers/fsm_vp.h"
#include "storage/io/fsm_ctrl.h"

namespace {

enum { locAvailNoDescriptor = 126004, locAvailNoImage = 126005 };

}  // namespace

extern "C" {

fsmResult fsmIsDBAvailable(uint32_t dbId, int *available, int force) {
    if (!FSM_CHECK(available)) return fsmFailure;
    fsmFileDesc *fileDesc = fsmGetFileDescByDB(dbId);
    // A database the session never opened has nothing that could be down.
    if (fileDesc == nullptr) {
        *available = 1;
        return fsmOK;
    }
    if (!fileDesc->available && force && fsmForceNewView(fileDesc, 1) != fsmOK) return fsmFailure;
    *available = fileDesc->available;
    return fsmOK;
}

fsmResult fsmIsDBRepAvailable(uint32_t dbId, uint32_t lfdId, int *available, int force) {
    if (!FSM_CHECK(available)) return fsmFailure;
    fsmFileDesc *fileDesc = fsmGetFileDescByDB(dbId);
    if (fileDesc == nullptr) return fsmErr(locAvailNoDescriptor, fsmMsgDbNotOpen, int(dbId));
    const fsmFileReplDesc *image = fsmGetFileReplDescByLFD(fileDesc, lfdId);
    if (image == nullptr)
        return fsmErr(locAvailNoImage, fsmMsgNoImageInPartition, int(dbId), int(lfdId));
    if (!image->available && force && fsmFileIsReplicated(fileDesc)) {
        if (fsmForceNewView(fileDesc, 1) != fsmOK) return fsmFailure;
        // The negotiation may have rebuilt the image list.
        image = fsmGetFileReplDescByLFD(fileDesc, lfdId);
        if (image == nullptr)
            return fsmErr(locAvailNoImage, fsmMsgNoImageInPartition, int(dbId), int(lfdId));
    }
    *available = image->available;
    return fsmOK;
}

fsmResult fsmIsAPAvailable(uint32_t lfdId, int *available) {
    if (!FSM_CHECK(available)) return fsmFailure;
    const fsmControlDesc *controller = fsmGetControllerById(lfdId);
    // No controller: the storage manager does not know; no message.
    if (controller == nullptr) return fsmFailure;
    *available = controller->available;
    return fsmOK;
}

}  // extern "C"
