// Commits the session's storage transaction through the storage manager's
// own commit, for tests and tools that began it and keep no id of their own.
#ifndef FV_TESTS_SUPPORT_STORAGE_COMMIT_H
#define FV_TESTS_SUPPORT_STORAGE_COMMIT_H

#include <cstdint>

#include "storage/io/fsm_ctrl.h"
#include "storage/base/fsm_err.h"
#include "storage/io/fsm_image.h"
#include "storage/format/fsm_ocrec.h"
#include "storage/containers/fsm_ocset.h"
#include "storage/base/fsm_session.h"
#include "transactions/fsm_tran.h"

namespace fvtest {

// Commits and ends the session's storage transaction; 4000 or 0. A
// fdTimestamp other than 0 becomes the federation timestamp of every open
// container's controller first, as a partition's system database would give
// it, so that tests choose the timestamps their map versions carry (files
// without a system database keep the controller's value through the commit).
inline fsmResult commitStorage(uint32_t fdTimestamp = 0) {
    fsmSessionData *ws = fsmGetWS();
    if (fdTimestamp != 0) {
        for (xfsmOc *p = fsmGetNextOpenOc(nullptr); p != nullptr; p = fsmGetNextOpenOc(p)) {
            fsmFDHiTimestamp(p);  // chooses the closest image
            fsmFileDesc *fd = p->fileDesc;
            if (fd == nullptr || fd->closest == nullptr) continue;
            fsmControlDesc *c = fd->closest->controller != nullptr
                                    ? fd->closest->controller
                                    : fsmGetControllerById(fd->closest->lfdId);
            if (c != nullptr) c->fdTimestamp = fdTimestamp;
        }
    }
    return fsmCommitTran(ws->curTran != nullptr ? ws->curTran->tranId : 0) == fsmOK ? fsmOK : 0;
}

}  // namespace fvtest

#endif
