// Stand-ins for the storage transactions and for the journal records of
// replicated databases, in the no-lock mode: beginning a transaction makes
// a record with the no-lock transaction id and no primary controller,
// cleaning it forgets the record, the FD timestamp is 0, and the records of
// replicated databases succeed and write nothing (0 while the session's
// internal-error latch is closed). The journal writer and the storage-level
// locks are the real modules.
#include "doubles.h"
#include "storage/fsm.h"
#include "transactions/fsm_lock.h"
#include "transactions/fsm_log.h"
#include "transactions/fsm_tran.h"

extern "C" {

/* ---- Transactions ---- */
int fsmBeginFDMROW(fsmControlDesc *) { return fsmInternalErrorLatched() ? 0 : fsmOK; }
int fsmCommitFDMROW(fsmControlDesc *) { return fsmOK; }
int fsmBeginTran(uint32_t *tranId, fsmControlDesc **primary, uint32_t lfdId, const char *,
                 const char *, const char *, int, int mrow) {
    fsmSessionData *ws = fsmGetWS();
    if (ws == nullptr || ws->internalErrorLatch) return 0;
    // One record per thread is enough for the stand-in; it owns no memory,
    // so a session that ends without cleaning leaves nothing behind.
    static thread_local tfsmTr record;
    tfsmTr *tr = &record;
    *tr = tfsmTr{};
    tr->tranId = fvdouble::kNoLockTranId;
    tr->mrow = mrow != 0;
    ws->curTran = tr;
    ws->primaryLfdId = static_cast<int>(lfdId);
    if (tranId) *tranId = tr->tranId;
    if (primary) *primary = nullptr;
    return fsmOK;
}
int fsmClean(int tranType, int endTranFlag) {
    if (tranType == 1 && endTranFlag == 0) return FSM_CHECK(tranType != 1 || endTranFlag);
    fsmSessionData *ws = fsmGetWS();
    if (ws != nullptr && endTranFlag) ws->curTran = nullptr;
    return fsmOK;
}
void fsmClearLists(void) {}
int fsmGetFdHiTimestamp(fsmControlDesc *, uint32_t *ts) {
    if (ts) *ts = 0;
    return fsmOK;
}

/* ---- Journal records of replicated databases; recovery's partitions ---- */
int fsmLogCreateDBRepFileList(fsmFileDesc *, uint32_t, const char *, const char *,
                              fsmControlDesc *, int) {
    return fsmInternalErrorLatched() ? 0 : fsmOK;
}
int fsmLogOpenReplController(uint32_t, int) { return fsmOK; }
int fsmLogUpgradeFilePg(fsmFileDesc *, int, int, int, int) { return 1; }

}  // extern "C"
