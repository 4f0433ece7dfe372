// Failure-processing stand-in (storage/fsm_fail.h): reads go to the first
// available image; a failed image of a database with one image and no
// tie-breaker is final, one of a replicated database is dropped, kept or
// refused as the test says (fvdouble::Fail). Like the real module, every
// entry answers 0 while the session's internal-error latch is closed.
#include "doubles.h"
#include "storage/base/fsm_err.h"
#include "storage/io/fsm_fail.h"
#include "storage/containers/fsm_filedesc.h"

namespace fvdouble {
FailState &Fail() {
    static FailState state;
    return state;
}
void resetFail() { Fail() = FailState{}; }
}  // namespace fvdouble

using fvdouble::Fail;
using fvdouble::FailMode;

extern "C" {

fsmResult fsmDoChooseClosest(fsmFileDesc *fileDesc, int) {
    if (fileDesc->closest != nullptr && fileDesc->closest->available) return fsmOK;
    for (fsmFileReplDesc *r = fileDesc->replicas; r != nullptr; r = r->next) {
        if (!r->available) continue;
        fileDesc->closest = r;
        return fsmOK;
    }
    return fsmErr(126001, fsmMsgNoImage, int(fileDesc->dbId), "choose closest");
}

fsmResult fsmChooseClosest(fsmFileDesc *fileDesc) { return fsmDoChooseClosest(fileDesc, 1); }

fsmResult fsmProcessFileFailure(fsmFileDesc *fileDesc, fsmFileReplDesc *image, fsmFailureKind kind,
                                const char *text) {
    if (fsmInternalErrorLatched()) return fsmFailure;
    Fail().fileFailures.push_back({int(kind), text});
    if (fileDesc->numReplicas <= 1 && fileDesc->tieBreaker == nullptr) return fsmFailure;
    switch (Fail().mode) {
    case FailMode::Refuse: return fsmFailure;
    case FailMode::Keep: return fsmOK;
    case FailMode::Drop:
        image->available = 0;
        if (fileDesc->closest == image) fileDesc->closest = nullptr;
        return fsmChooseClosest(fileDesc);
    }
    return fsmFailure;
}

bool fsmIsRenegotiableError(fsmFileDesc *fileDesc, int status) {
    const bool replicated = fileDesc->numReplicas > 1 || fileDesc->tieBreaker != nullptr;
    return replicated && (status == 14 || (status >= 31 && status <= 35));
}

fsmResult fsmProcessLockFailure(fsmFileDesc *fileDesc, fsmFileReplDesc *, fsmFailureKind,
                                const char *text, int status) {
    if (fsmInternalErrorLatched()) return fsmFailure;
    Fail().lockFailures.push_back({status, text ? text : ""});
    if (!fsmIsRenegotiableError(fileDesc, status) || Fail().renegotiations <= 0) return fsmFailure;
    Fail().renegotiations--;
    return fsmOK;
}

// The view is current unless the test says otherwise.
fsmResult fsmCheckView(fsmFileDesc *) {
    if (fsmInternalErrorLatched()) return fsmFailure;
    if (Fail().checkViewResult != fsmOK) return fsmErr(126002, fsmMsgInitialView, 0);
    return fsmOK;
}

}  // extern "C"
