/*
 * Image descriptors: making and freeing them, tie-breakers, partitions.
 */
#include "storage/io/fsm_image.h"

#include <string.h>

#include "platform/fos.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/base/fsm_err.h"

extern "C" {

// Both length checks come before the allocation, so a refused name leaves nothing to free and each
// strcpy fits with its terminator: a host name of 63 characters passes, one of 64 is refused.
fsmFileReplDesc *fsmNewImageDesc(const char *sysName, const char *fName, int location) {
    if (strlen(sysName) >= fsmHostNameMax) {
        fsmErr(location, fsmMsgHostTooLong, sysName, static_cast<int>(fsmHostNameMax));
        return nullptr;
    }
    if (strlen(fName) >= fsmPathNameMax) {
        fsmErr(location + 1, fsmMsgPathTooLong, fName, static_cast<int>(fsmPathNameMax));
        return nullptr;
    }
    // Zeroed memory leaves weight at 0, so the caller must set it.
    fsmFileReplDesc *r = static_cast<fsmFileReplDesc *>(fosCalloc(1, sizeof(fsmFileReplDesc)));
    if (r == nullptr) {
        fsmErr(location + 2, fsmMsgNoMemory, static_cast<int>(sizeof(fsmFileReplDesc)));
        return nullptr;
    }
    // Zero could be a real descriptor, so closed needs -1.
    r->nmFd = -1;
    strcpy(r->sysName, sysName);
    strcpy(r->fName, fName);
    r->available = 1;
    fvpInitId(&r->viewId);
    return r;
}

// Frees the record alone: an open nmFd is not closed, and the caller must unlink it from any list
// first.
void fsmFreeImageDesc(fsmFileReplDesc *r) {
    if (r == nullptr) return;
    fvpDtorId(&r->viewId);
    fosFree(r);
}

static fsmFileReplDesc *fsmNewTieBreaker(fsmControlDesc *controller, uint32_t lfdId) {
    // Empty names pass both length checks, so only the allocation can fail, signalled at 122042.
    fsmFileReplDesc *r = fsmNewImageDesc("", "", 122040);
    if (r == nullptr) return nullptr;
    r->controller = controller;
    // An attached controller overrides this field in fsmImageLfdId.
    r->lfdId = controller != nullptr ? 0 : lfdId;
    r->weight = 1;
    return r;
}

fsmFileReplDesc *fsmInitTieBreaker(fsmControlDesc *controller) {
    return fsmNewTieBreaker(controller, 0);
}

fsmFileReplDesc *fsmInitTieBreakerWithLFD(uint32_t lfdId) {
    return fsmNewTieBreaker(nullptr, lfdId);
}

static uint32_t fsmControllerLfd(const fsmControlDesc *c) { return c->lfdId; }

uint32_t fsmControllerLfdId(const fsmControlDesc *controller) {
    return controller != nullptr ? fsmControllerLfd(controller) : 0;
}

// One image plus a tie-breaker already counts as replicated.
int fsmFileIsReplicated(const fsmFileDesc *fileDesc) {
    return fileDesc->numReplicas > 1 || fileDesc->tieBreaker != nullptr;
}

uint32_t fsmImageLfdId(const fsmFileReplDesc *image) {
    if (image == nullptr) return 0;
    return image->controller != nullptr ? fsmControllerLfd(image->controller) : image->lfdId;
}

}  // extern "C"
