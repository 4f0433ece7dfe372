// Transaction, journal-writing and lock-request stand-ins in the no-lock and
// no-journal modes: locks are granted at once, timestamps are 0xFFFFFFFF,
// journal brackets and records succeed and write nothing; journal writes
// refuse (0) while the session's internal-error latch is closed. Beginning
// the journal switches the session to the journal's no-journal mode, so
// that the real journal module (copies, disconnections) touches no file.
#include <cstring>

#include "doubles.h"
#include "storage/fsm.h"
#include "transactions/fsm_lock.h"
#include "transactions/fsm_log.h"
#include "transactions/fsm_tran.h"

namespace fvdouble {
LogState &Log() {
    static LogState state;
    return state;
}
void resetLog() { Log() = LogState{}; }
LockState &Locks() {
    static LockState state;
    return state;
}
void resetLocks() { Locks() = LockState{}; }
}  // namespace fvdouble

using fvdouble::Locks;

// Records a container lock call and hands out the scripted timestamp.
static void fsmLockCall(char op, uint32_t db, uint32_t oc, int mode, int kind, uint32_t vNum,
                        fsmOcTimestamp *ts) {
    Locks().calls.push_back({op, db, oc, mode, kind, vNum});
    if (ts != nullptr) memcpy(ts, Locks().timestamp, sizeof Locks().timestamp);
}

using fvdouble::Log;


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
    Log().cleanCalls++;
    if (tranType == 1 && endTranFlag == 0) return FSM_CHECK(tranType != 1 || endTranFlag);
    fsmSessionData *ws = fsmGetWS();
    if (ws != nullptr && endTranFlag) ws->curTran = nullptr;
    return fsmOK;
}
void fsmClearLists(void) {}

/* ---- Journal ---- */
// The images of a file as an empty list that needs no release: the real
// list is built by the journal writer.
int fsmConvertFileDescToLogReplList(fsmFileDesc *, fsmLogReplList **list) {
    static thread_local fsmLogReplList empty;
    empty = fsmLogReplList{};
    if (list) *list = &empty;
    return 1;
}
static int fsmLogWrite(void) { return fsmInternalErrorLatched() ? 0 : fsmOK; }
int fsmLogAddAll(const fsmLogAddRec *, int) { return fsmLogWrite(); }
int fsmLogController(uint32_t, uint32_t, const char *, const char *, const char *, int) {
    return fsmLogWrite();
}
int fsmLogBegin(fsmLogDesc *d, fsmControlDesc *) {
    fsmNoLog();
    if (d) d->flags |= fsmLogFlagBegun | fsmLogFlagOpen;
    return fsmOK;
}
int fsmLogCreateDBRepFileList(fsmFileDesc *, uint32_t, const char *, const char *,
                              fsmControlDesc *, int) {
    return fsmLogWrite();
}
int fsmLogDelLargeMapAll(const fsmLogDelLargeMapRec *, int) { return fsmLogWrite(); }
int fsmLogDelMapAll(const fsmLogDelMapRec *, int) { return fsmLogWrite(); }
int fsmLogFPMapAll(const void *, int) { return fsmLogWrite(); }
int fsmLogLinkAll(const fsmLogLinkRec *, int) { return fsmLogWrite(); }
int fsmLogOcAll(int, const fsmLogOcRec *, int) { return fsmLogWrite(); }
int fsmLogOcUpdateAll(const void *, int) { return fsmLogWrite(); }
int fsmLogOpenReplController(uint32_t, int) { return fsmOK; }
int fsmLogStartXact(fsmFileDesc *, int *bracket) {
    if (Log().depth >= fsmLogMaxXactDepth) return fsmErr(900001, fsmMsgXactDepth, Log().depth + 1);
    Log().startXact++;
    if (bracket) *bracket = ++Log().depth;
    return fsmOK;
}
int fsmLogEndXact(int) {
    Log().endXact++;
    if (Log().depth > 0) Log().depth--;
    return fsmOK;
}
int fsmLogAbortXact(int) {
    Log().abortXact++;
    if (Log().depth > 0) Log().depth--;
    return 0;
}
int fsmLogUpgradeFilePg(fsmFileDesc *, int, int, int, int) { return 1; }
/* ---- Lock requests ---- */
int fsmDownGradeLocks(fsmControlDesc *, int) { return fsmOK; }
int fsmGetDBTimestamp(fsmControlDesc *, uint32_t, uint32_t *ts) {
    if (ts) *ts = 0xFFFFFFFFu;
    return fsmOK;
}
int fsmGetDBTimestampById(uint32_t, uint32_t, uint32_t *ts) {
    if (ts) *ts = 0xFFFFFFFFu;
    return fsmOK;
}
int fsmGetFdHiTimestamp(fsmControlDesc *, uint32_t *ts) {
    if (ts) *ts = Locks().fdHiTimestamp;
    return fsmOK;
}
int fsmGetFDMROWVersionUsageList(fsmControlDesc *, flmVersionList *list) {
    if (list) memset(list, 0, sizeof *list);
    return fsmOK;
}
int fsmGetVersionUsageList(fsmFileDesc *, uint32_t, uint32_t, flmVersionList *list) {
    if (list) memset(list, 0, sizeof *list);
    return fsmOK;
}
int fsmLockBOc(fsmFileDesc *, uint32_t, uint32_t, uint32_t, fsmOcTimestamp *) { return fsmOK; }
int fsmLockFile(fsmFileDesc *, int) { return fsmOK; }
int fsmLockLFD(uint32_t, int, fsmControlDesc *) { return fsmOK; }
int fsmLockOc(fsmFileDesc *, uint32_t db, uint32_t oc, int mode, int kind, fsmOcTimestamp *ts,
              int) {
    fsmLockCall('L', db, oc, mode, kind, 0, ts);
    return Locks().lockResult;
}
int fsmLockOcNoSignal(fsmFileDesc *, uint32_t db, uint32_t oc, int mode, int kind,
                      fsmOcTimestamp *ts, int) {
    fsmLockCall('N', db, oc, mode, kind, 0, ts);
    return Locks().noSignalResult;
}
int fsmLockOcVnum(fsmFileDesc *, uint32_t db, uint32_t oc, int mode, fsmOcTimestamp *ts, int,
                  uint32_t vNum) {
    fsmLockCall('V', db, oc, mode, 1, vNum, ts);
    return Locks().lockResult;
}
int fsmPingLSIfNeeded(fsmControlDesc *, int) { return fsmOK; }
int fsmProbeFDmrow(fsmControlDesc *) { return Locks().probeFDmrowResult; }
int fsmProbeOc(xfsmOc *) { return Locks().probeOcResult; }
int fsmUlockFile(fsmFileDesc *) { return fsmOK; }
int fsmUlockOc2(fsmFileDesc *, uint32_t db, uint32_t oc, int kind, fsmOcTimestamp *ts,
                uint32_t vNum) {
    fsmLockCall('U', db, oc, 0, kind, vNum, ts);
    return fsmOK;
}
int fsmUnlockTranId(fsmControlDesc *) { return fsmOK; }

}  // extern "C"
