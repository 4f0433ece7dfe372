/*
 * Availability of databases, images and partitions, as the object manager
 * asks for it.
 */
#include "storage/base/fsm_err.h"
#include "storage/base/fsm_msg.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/containers/fsm_replica.h"

namespace {

enum { locAvailNoDescriptor = 126004, locAvailNoImage = 126005 };

}  // namespace

extern "C" {

fsmResult fsmIsDBRepAvailable(uint32_t dbId, uint32_t lfdId, int *available, int force) {
    (void)force;  // a new view is forced only for replicated databases
    if (!FSM_CHECK(available)) return fsmFailure;
    fsmFileDesc *fileDesc = fsmGetFileDescByDB(dbId);
    if (fileDesc == nullptr) return fsmErr(locAvailNoDescriptor, fsmMsgDbNotOpen, int(dbId));
    const fsmFileReplDesc *image = fsmGetFileReplDescByLFD(fileDesc, lfdId);
    if (image == nullptr)
        return fsmErr(locAvailNoImage, fsmMsgNoImageInPartition, int(dbId), int(lfdId));
    *available = image->available;
    return fsmOK;
}

}  // extern "C"
