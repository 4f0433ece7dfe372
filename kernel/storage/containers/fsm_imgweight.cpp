/*
 * Changing the quorum weight of one image of a database.
 */
#include "storage/containers/fsm_filedesc.h"
#include "storage/containers/fsm_replica.h"
#include "storage/containers/fsm_vp.h"

extern "C" {

fsmResult fsmChangeFileReplWeight(uint32_t dbId, uint32_t lfdId, int weight) {
    if (!FSM_CHECK(weight > 0)) return fsmFailure;
    fsmFileDesc *fileDesc = fsmGetFileDescByDB(dbId);
    if (!FSM_CHECK(fileDesc != nullptr)) return fsmFailure;
    fsmFileReplDesc *image = fsmGetFileReplDescByLFD(fileDesc, lfdId);
    if (!FSM_CHECK(image != nullptr)) return fsmFailure;
    // The view protocol renegotiates when the new weight would cost the
    // current view its quorum; the weight changes only once it agrees.
    if (fsmCheckNewWeight(fileDesc, image, unsigned(weight)) != fsmOK) return fsmFailure;
    image->weight = weight;
    return fsmOK;
}

}  // extern "C"
