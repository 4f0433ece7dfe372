// Commits the session's storage transaction through the storage manager's
// own commit, for tests and tools that began it and keep no id of their own.
#ifndef FV_TESTS_SUPPORT_STORAGE_COMMIT_H
#define FV_TESTS_SUPPORT_STORAGE_COMMIT_H

#include "storage/fsm_err.h"
#include "storage/fsm_session.h"
#include "transactions/fsm_tran.h"

namespace fvtest {

// Commits and ends the session's storage transaction; 4000 or 0.
inline fsmResult commitStorage() {
    fsmSessionData *ws = fsmGetWS();
    return fsmCommitTran(ws->curTran != nullptr ? ws->curTran->tranId : 0) == fsmOK ? fsmOK : 0;
}

}  // namespace fvtest

#endif
