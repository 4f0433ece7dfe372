/*
 * Storage transactions: begin, the federation MROW begin, the three-stage
 * commit with its federation timestamp step, prepare and commit-prepared,
 * commit-and-hold, the abort and the clean-up between transactions.
 *
 * The rules of write order (T1-T6) are stated in the transactions README;
 * the line that keeps each names it.
 */
#include "transactions/fsm_tran.h"

#include <string.h>

#include <vector>

#include "index/fim_session.h"
#include "objects/fom.h"
#include "platform/fos.h"
#include "storage/startup/fsm.h"
#include "storage/cache/fsm_cache.h"
#include "storage/containers/fsm_cont.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/base/fsm_debug.h"
#include "storage/base/fsm_err.h"
#include "storage/pages/fsm_fetch.h"
#include "storage/io/fsm_io.h"
#include "storage/containers/fsm_file.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/pages/fsm_map.h"
#include "storage/base/fsm_msg.h"
#include "storage/format/fsm_ocrec.h"
#include "storage/containers/fsm_ocset.h"
#include "storage/base/fsm_session.h"
#include "storage/pages/fsm_shadow.h"
#include "transactions/fsm_lock.h"
#include "transactions/fsm_log.h"
#include "transactions/fsm_logsess.h"
#include "transactions/fsm_recover.h"

namespace {

enum {
    locTranMemory = 910001,
    locBadTranId = 910002,
    locLostBootLs = 910003,
    locNotInit = 910004,
    locOcLeftOpen = 910005,
    locWriteFailed = 910006,
    locCommitRecord = 910007,
    locFinishFailed = 910009,
    locStampFailed = 910010,
    locFdMrowWrite = 910011,
    locHoldBadId = 910012,
    locHoldFailed = 910013,
    locNoTran = 910014,
    locAbortBadId = 910015,
    locAbortLostLs = 910016,
    locPreAbortBadId = 910017,
    locPreAbortPages = 910018,
    locRecoveryMemory = 910019,
    locNoBootFile = 910020,
    locPrepareFailed = 910021,
    locHoldPages = 910022,
    locMarkedForAbort = 910023,
    locFilePgUnpin = 910024,
    locCommittedThenFailed = 910025,
};

// The hook kinds: abort, commit, commit-and-hold.
enum { hookAbort = 0, hookCommit = 1, hookHold = 2 };

// Containers 1 and 0x7FFF of a file are its catalogs.
bool isCatalog(uint32_t oc) { return oc == 1 || oc == fsmCatalogOcNum; }

bool latched(const fsmSessionData *ws) { return ws->internalErrorLatch != 0; }

// Every container record of the open-container table, collected so that
// the loop body may free or move records.
std::vector<xfsmOc *> openContainers() {
    std::vector<xfsmOc *> all;
    for (xfsmOc *p = fsmGetNextOpenOc(nullptr); p != nullptr; p = fsmGetNextOpenOc(p))
        all.push_back(p);
    return all;
}

std::vector<fsmControlDesc *> availableControllers() {
    std::vector<fsmControlDesc *> all;
    fst_generator *gen = nullptr;
    fsmInitControlItr(&gen);
    for (fsmControlDesc *c; (c = fsmNextAvailableControl(&gen)) != nullptr;) all.push_back(c);
    fsmEndControlItr(&gen);
    return all;
}

std::vector<fsmFileDesc *> fileDescs() {
    std::vector<fsmFileDesc *> all;
    fsmFileDescItr *itr = nullptr;
    if (!fsmInitFileDescItr(&itr)) return all;
    for (fsmFileDesc *fd; (fd = fsmNextFileDesc(&itr)) != nullptr;) all.push_back(fd);
    return all;
}

bool journalBegun(const fsmSessionData *ws) { return fsmTranJournalled(ws) != 0; }

// Every commit step's failure: the transaction must now be aborted.
int mustAbort(fsmSessionData *ws, int location) {
    fsmErr(location, fsmMsgCommitFailed);
    fsmTranMove(ws, fsmTranMark, "a failed commit step");
    return fsmFailure;
}

void freeRecordLists(tfsmTr *tr) {
    for (tfsmSP **list : {&tr->shadowPages, &tr->deletedPages})
        while (*list != nullptr) fsmDeleteSP(*list, list);
    fsmFreeOcLists(tr);
}

void endTransHooks(fsmSessionData *ws, int kind) {
    fimEndTrans();
    fsmClearNonQuorumTable();
    if (kind != hookHold && ws->endTransHook != nullptr) ws->endTransHook(kind == hookCommit);
}

void freeTranRecord(fsmSessionData *ws) {
    if (ws->curTran == nullptr) return;
    freeRecordLists(ws->curTran);
    fosFree(ws->curTran);
    ws->curTran = nullptr;
}

// The system database of a partition: the database whose number is the
// partition's.
fsmFileDesc *systemDb(const fsmControlDesc *c) { return fsmGetFileDescByDB(c->lfdId); }

bool updatedController(const fsmControlDesc *c) { return c->available && c->upgraded; }

// The system databases a federation-MROW begin stamped and nothing synced
// since.
int syncStampedSystemDbs() {
    for (fsmControlDesc *c : availableControllers()) {
        fsmFileDesc *sys = systemDb(c);
        if (sys != nullptr && sys->isOpen && sys->needsSync && fsmIOSync(sys) != 0)
            return fsmFailure;
    }
    return fsmOK;
}

// Releases the timestamp step's "GCSO" when it is held.
void releaseGcso(fsmSessionData *ws) {
    tfsmTr *tr = ws->curTran;
    if (tr == nullptr || !tr->gcsoLocked) return;
    if (fsmControlDesc *primary = fsmPrimaryController()) fsmUnlockGSO(primary, fsmSysObjGCSO);
    tr->gcsoLocked = 0;
}

// The federation timestamp step: every updated partition's FD timestamp is
// read under its "CSO" (and "GCSO" when several are updated), and every
// container and file open for update is stamped with it.
int timestampStep(fsmSessionData *ws) {
    if (latched(ws)) return fsmFailure;
    fsmControlDesc *primary = fsmPrimaryController();
    if (!FSM_CHECK(primary != nullptr && "ws_ptr->primaryController")) return fsmFailure;
    tfsmTr *tr = ws->curTran;
    auto fail = [&]() {
        releaseGcso(ws);
        return mustAbort(ws, locStampFailed);
    };
    if (fsmUpdatedControllerCount() > 1) {
        if (fsmLockGSO(primary, flmR, fsmSysObjGCSO) != fsmOK) return fail();
        tr->gcsoLocked = 1;
    }
    fsmFileDesc *primaryDb = systemDb(primary);
    if (primaryDb == nullptr || !primaryDb->isOpen) return fsmOK;
    for (fsmControlDesc *c : availableControllers()) {
        fsmFileDesc *sys = systemDb(c);
        if (!c->upgraded || sys == nullptr || !sys->isOpen) continue;
        if (fsmLockSO(c, flmR, fsmSysObjCSO) != fsmOK) {
            if (fsmDownController(c) != fsmOK) return fail();
            continue;
        }
        c->commitObjectLocked = 1;
        uint32_t stamp = 0;
        if (fsmGetFdHiTimestamp(c, &stamp) != fsmOK && fsmDownController(c) != fsmOK) return fail();
    }
    for (xfsmOc *p : openContainers()) {
        if (p->openMode != fsmOcUpdate) continue;
        p->ocDisk.updateTS = fsmFDHiTimestamp(p);
        if (p->fileDesc != nullptr) p->fileDesc->updateTSPending = 1;
    }
    for (fsmFileDesc *fd : fileDescs())
        if (fd->verified && fd->updateTSPending && fsmWriteUpdateTS(fd) != fsmOK) return fail();
    return fsmOK;
}

// Names in the journal, at level 0, each replicated file open for update:
// the commit writes its page 0 in place to one image after the other (the
// timestamp step, a growth while the pages are written), and a process that
// dies between two of those writes leaves images that differ there with no
// record to undo. Named, the file is opened by the rollback of the journal,
// which writes page 0 to every image of the view (T9). A file the
// transaction's micro transactions already named is not named again. No
// sync of its own: the journal's syncs before the commit record take it.
int namePageZeroWrites(fsmSessionData *ws) {
    if (!journalBegun(ws)) return fsmOK;
    for (fsmFileDesc *fd : fileDescs())
        if (fd->verified && (fd->accessMode & fsmOpenUpdate) && fsmLogPageZeroInPlace(fd) != fsmOK)
            return fsmFailure;
    return fsmOK;
}

// The container's timestamp read again from its file's lock server, for a
// cached container to be checked against in the next transaction.
void takeServerTimestamp(xfsmOc *p) {
    if (p->fileDesc == nullptr) return;
    const fsmServerTimestamp ts = fsmLockServerTimestamp(p->fileDesc);
    p->timestamp[0] = ts.timestamp;
    p->timestamp[1] = ts.lfdId;
}

// Whether a non-versioned container may stay open over the commit.
bool mayStayOpen(const fsmSessionData *ws, const xfsmOc *p) {
    return isCatalog(p->ocDisk.ocNum) ? ws->allowOpenCatalogs : ws->allowOpenIndices;
}

// What the writing stage is for. Commit and commit-and-hold write the same
// way and differ, on purpose, in how they close the containers (see
// closeAtCommit) and in how they report failures.
struct Writing {
    bool hold;      // commit-and-hold: the transaction and its containers go on
    int downgrade;  // commit-and-hold: the locks go back to read
    int location;   // the call site that a failed step's 4591 names
};

// Closes one container at the commit, its changed system pages queued on
// the session's list. A commit ends the containers' use: with cache
// buffers each that holds a lock is cached with its pages (one without a
// lock already is), otherwise every one is freed. Commit-and-hold keeps
// them: a versioned container stays open (back to read when downgrading);
// any other is cached without a timestamp of its own and released in full
// at the lock server once the commit record is written.
fsmResult closeAtCommit(fsmSessionData *ws, xfsmOc *p, const Writing &w) {
    if (!w.hold && !ws->cacheBuffers)
        return fsmCloseOc(p, fsmCloseFree, fsmFDHiTimestamp(p), &ws->sysPageList, 1, ws);
    if (p->lockMode == flmNL) return fsmOK;
    if (!w.hold) {
        if (p->openMode == fsmOcUpdate) p->refreshTimestamp = 1;
        return fsmCloseOc(p, fsmCloseCache, fsmFDHiTimestamp(p), &ws->sysPageList, 1, ws);
    }
    if (p->ocDisk.version) {
        const int kind = w.downgrade ? fsmCloseHoldRead : fsmCloseHold;
        return fsmCloseOc(p, kind, fsmFDHiTimestamp(p), &ws->sysPageList, 1, ws);
    }
    if (p->lockMode == flmX) p->refreshTimestamp = 1;
    const fsmResult rc = fsmCloseOc(p, fsmCloseCache, 1, &ws->sysPageList, 1, ws);
    p->fullRelease = 1;
    return rc;
}

// Stage 1 past the caller's checks: the data pages, the containers' maps
// and roots, the files' system pages, each durable before what points to
// it. Every failure marks the transaction for abort.
int writeChanges(fsmSessionData *ws, const Writing &w) {
    auto failed = [&]() {
        fsmFreeSysPages(&ws->sysPageList);
        return mustAbort(ws, w.location);
    };
    // T9: every replicated file open for update is named in the journal
    // before the timestamp step and the growth of the writing below write
    // its page 0 in place, image after image.
    if (ws->curTran->updating && namePageZeroWrites(ws) != fsmOK) return failed();
    // The timestamp step has reported its failure (4591); commit-and-hold
    // reports it once more as a failure of its own.
    if (ws->curTran->updating && timestampStep(ws) != fsmOK) return w.hold ? failed() : fsmFailure;
    const int pagesKind = !w.hold ? fsmCloseCache : w.downgrade ? fsmCloseHoldRead : fsmCloseHold;
    // T2: data pages go to their shadow pages before any map names them.
    if (fsmWriteAllDirtyPages(pagesKind) != fsmOK) return mustAbort(ws, w.location);
    ws->sysPageList = fsmListEnd;
    // The containers open for update are checked before any is closed, so
    // that a refused commit (4506) has queued nothing and lost nothing.
    for (xfsmOc *p : openContainers()) {
        if (p->lockMode != flmNL && !p->ocDisk.version && !mayStayOpen(ws, p)) {
            fsmErr(locOcLeftOpen, fsmMsgOcLeftOpen, int(p->ocDisk.logicalDbId),
                   int(p->ocDisk.ocNum));
            // Commit-and-hold reports this refusal as every failure of its
            // steps, a failed commit (4591): its caller reports none of its
            // own. A commit stops with 4506 alone; the object manager's
            // commit reports the failed commit.
            if (w.hold) return failed();
            fsmTranMove(ws, fsmTranMark, "writeChanges");
            return fsmFailure;
        }
    }
    for (xfsmOc *p : openContainers())
        if (closeAtCommit(ws, p, w) != fsmOK) return failed();
    // T3: the roots and maps are written after the pages they name, and
    // the files synced before the commit record: every file written, with
    // the writes no record protects (T7) and a federation-MROW stamp.
    if (fsmWriteAllOcSysPgs(&ws->sysPageList) != fsmOK) return failed();
    if (fsmSyncWrittenFiles() != fsmOK) return mustAbort(ws, w.location);
    return fsmOK;
}

// Stage 1 of commit and prepare: its checks refuse without marking the
// transaction, then the changes are written.
int writingStage(fsmSessionData *ws, uint32_t tid) {
    if (ws == nullptr || !ws->initialized) return fsmErr(locNotInit, fsmMsgNotInitialized);
    tfsmTr *tr = ws->curTran;
    if (tr == nullptr || tid != tr->tranId) return fsmErr(locBadTranId, fsmMsgBadTranId, int(tid));
    // A change the object manager could not complete on both sides marked
    // the transaction: it may only be aborted.
    if (ws->tranState.outcome == fsmTranMustAbort) return mustAbort(ws, locMarkedForAbort);
    fsmControlDesc *primary = fsmPrimaryController();
    if (primary != nullptr && !primary->available) return fsmErr(locLostBootLs, fsmMsgLostBootLs);
    return writeChanges(ws, Writing{false, 0, locWriteFailed});
}

// Stage 2: the commit record; the transaction is durable once it is
// written and synced (T4).
int commitRecordStage(fsmSessionData *ws) {
    if (!journalBegun(ws)) return fsmOK;
    // C4: the next use's label goes with the commit record unless pages of
    // deleted containers are given back after it, in brackets of this use
    // that recovery must still read (T5).
    const tfsmTr *tr = ws->curTran;
    const bool pagesAfter = tr->deletedOcs != nullptr || tr->movedOcs != nullptr;
    if ((pagesAfter ? fsmLogCommit() : fsmLogCommitEnding()) != fsmOK)
        return mustAbort(ws, locCommitRecord);
    return fsmOK;
}

// Gives the pages of the deleted and moved containers back to their files.
int returnContainerPages(fsmSessionData *ws, int location) {
    tfsmTr *tr = ws->curTran;
    for (xfsmOc *list : {tr->deletedOcs, tr->movedOcs}) {
        for (xfsmOc *p = list; p != nullptr; p = p->next) {
            if (fsmDelOcExt(p) != fsmOK) {
                fsmErr(location, fsmMsgReturnPages,
                       int(p->fileDesc != nullptr ? p->fileDesc->dbId : p->ocDisk.logicalDbId));
                return mustAbort(ws, location);
            }
        }
    }
    return fsmOK;
}

// Stage 3: after the commit record the transaction has committed (T4) and
// nothing here can undo it. A step that fails is a warning and the commit
// is reported as what it is, done: what the step leaves (pages of deleted
// containers not given back, the lock server's transaction, files not
// closed) is ended by the recovery that finds the commit record (T5). No
// step marks the transaction for abort: that mark would outlive it.
int finishingStage(fsmSessionData *ws) {
    const char *failed = nullptr;
    auto note = [&](bool ok, const char *step) {
        if (!ok && failed == nullptr) failed = step;
    };
    tfsmTr *tr = ws->curTran;
    for (xfsmOc *list : {tr->deletedOcs, tr->movedOcs})
        for (xfsmOc *p = list; p != nullptr; p = p->next)
            note(fsmDelOcExt(p) == fsmOK, "giving back the pages of deleted or moved containers");
    note(fsmLogEnd(1) == fsmOK, "ending the journal");
    note(fsmEndTrans(fsmEndCommit, 0) == fsmOK, "ending the transaction at its lock server");
    fsmLogClearCommitLock();
    fsmClearReadOnlyDbsLock();
    if (ws->curTran != nullptr) ws->curTran->gcsoLocked = 0;
    for (fsmControlDesc *c : availableControllers()) c->commitObjectLocked = 0;
    if (ws->cacheBuffers) {
        for (xfsmOc *p : openContainers()) {
            if (!p->refreshTimestamp || p->fileDesc == nullptr) continue;
            takeServerTimestamp(p);
            p->refreshTimestamp = 0;
        }
    }
    note(fsmClean(1, 1) == fsmOK, "closing the transaction's files");
    freeTranRecord(ws);
    endTransHooks(ws, hookCommit);
    if (failed != nullptr) fsmErr(locCommittedThenFailed, fsmMsgCommittedThenFailed, failed);
    return fsmOK;
}

// The final clean-up of an abort (and of a failed or abandoned one).
int finalAbortCleanup(fsmSessionData *ws, int forget) {
    if (ws->curTran == nullptr) return fsmOK;
    if (forget) fsmDeleteCachedLogFiles();
    endTransHooks(ws, hookAbort);
    const int cleaned = fsmClean(0, 1);
    freeTranRecord(ws);
    fsmTranMove(ws, fsmTranEnd, "finalAbortCleanup");
    fsmClearReadOnlyDbsLock();
    return cleaned == fsmOK ? fsmOK : fsmFailure;
}

}  // namespace

extern "C" {

// ---- Begin -------------------------------------------------------------------------------

int fsmBeginTran(uint32_t *tranId, fsmControlDesc **primaryController, uint32_t lfdId,
                 const char *lockHost, const char *journalHost, const char *journalPath, int mode,
                 int mrow) {
    fsmSessionData *ws = fsmGetWS();
    FSM_TRAN_CHECK(ws, "fsmBeginTran");
    if (ws == nullptr || latched(ws)) return fsmFailure;
    if (!FSM_CHECK(tranId != nullptr && "pTranId") ||
        !FSM_CHECK(primaryController != nullptr && "ppController") ||
        !FSM_CHECK(lockHost != nullptr && "lockHost") ||
        !FSM_CHECK(journalPath != nullptr && "logName"))
        return fsmFailure;
    tfsmTr *tr = static_cast<tfsmTr *>(fosCalloc(1, sizeof(tfsmTr)));
    if (tr == nullptr) return fsmErr(locTranMemory, fsmMsgNoMemory, int(sizeof(tfsmTr)));
    tr->mrow = mrow != 0;
    // A record left by a transaction that was dropped without its end is
    // replaced, never leaked.
    freeTranRecord(ws);
    ws->curTran = tr;
    if (ws->logSession != nullptr) ws->logSession->directMode = 0;
    fsmControlDesc *c = nullptr;
    if (fsmDoRegisterServer(lfdId, lockHost, journalHost != nullptr ? journalHost : "", journalPath,
                            1, mode, &c) != fsmOK) {
        ws->curTran = nullptr;
        fosFree(tr);
        return fsmFailure;
    }
    ws->primaryLfdId = int(lfdId);
    tr->tranId = uint32_t(c->lockServer.tranId);
    *tranId = tr->tranId;
    *primaryController = c;
    return fsmOK;
}

int fsmBeginFDMROW(fsmControlDesc *controller, int first) {
    fsmSessionData *ws = fsmGetWS();
    FSM_TRAN_CHECK(ws, "fsmBeginFDMROW");
    if (ws == nullptr || latched(ws) || !FSM_CHECK(controller)) return fsmFailure;
    if (fsmLockFDmrow(controller, flmR, fsmFdMrowWaitForever) != fsmOK) return fsmFailure;
    if (fsmLockSO(controller, flmX, fsmSysObjCSO) != fsmOK) {
        fsmUnlockFDmrow(controller);
        return fsmFailure;
    }
    auto release = [&]() {
        fsmUnlockSO(controller, fsmSysObjCSO);
        fsmUnlockFDmrow(controller);
        return fsmFailure;
    };
    fsmFileDesc *sys = systemDb(controller);
    if (sys == nullptr) return release();
    // A reader stamps the partition too: a system database opened for read
    // has its images reopened writable first, or the write below would go
    // through a read-only descriptor.
    if (fsmOpenFileDescWritable(sys) != fsmOK) return release();
    fsmPinGuard page(fsmGetFilePg(sys, fsmFilePgUpdate, 1), locFilePgUnpin);
    if (!page) return release();
    fileDisk *rec = fsmGetFileRecord(page->pgp, sys);
    uint32_t stamp;
    if (first) {
        stamp = rec->fdHiTS + 1;
        ws->fdMrowStart = stamp;
    } else {
        if (rec->fdHiTS >= ws->fdMrowStart) {
            fsmInternalError("Found timestamp %d in LFD %d when incremented inital was %d\n",
                             int(rec->fdHiTS), int(controller->lfdId), int(ws->fdMrowStart));
            page.unpin();
            fsmUlockFile(sys);
            return release();
        }
        stamp = ws->fdMrowStart;
    }
    rec->fdHiTS = stamp;
    controller->fdTimestamp = stamp;
    if (ws->logPrintMode)
        fsmDebugTraceEvent("fsmBeginFDMROW", "Starting FDMROW read on lfd %d: timestamp %d",
                           int(controller->lfdId), int(stamp));
    // T3: the stamp is made durable by the commit's sync of the files (or
    // at the end of an abort), not by a sync of its own.
    if (fsmWriteFilePg(page.get(), 0) != fsmOK) {
        fsmErr(locFdMrowWrite, fsmMsgCommitFailed);
        fsmTranMove(ws, fsmTranMark, "fsmBeginFDMROW");
        page.unpin();
        fsmUlockFile(sys);
        return release();
    }
    const fsmResult unpinned = page.unpin();
    if (fsmUlockFile(sys) != fsmOK || unpinned != fsmOK) return release();
    // The "CSO" release records the new stamp as the version the partition's
    // federation MROW readers use; the MROW lock stays to the end.
    if (fsmUnlockSOVnum(controller, fsmSysObjCSO, stamp) != fsmOK) {
        fsmUnlockFDmrow(controller);
        return fsmFailure;
    }
    return fsmOK;
}

int fsmSetFDMROWMode(void) {
    fsmSessionData *ws = fsmGetWS();
    FSM_TRAN_CHECK(ws, "fsmSetFDMROWMode");
    if (ws != nullptr && ws->curTran != nullptr) ws->curTran->fdMrow = 1;
    return 1;
}

// ---- Commit ------------------------------------------------------------------------------

int fsmCommitTran(uint32_t tranId) {
    fsmSessionData *ws = fsmGetWS();
    FSM_TRAN_CHECK(ws, "fsmCommitTran");
    if (writingStage(ws, tranId) != fsmOK) return fsmFailure;
    if (commitRecordStage(ws) != fsmOK) return fsmFailure;
    return finishingStage(ws);
}

int fsmPrepareTran(uint32_t tranId, const fvExternalTransId *externalTransId) {
    fsmSessionData *ws = fsmGetWS();
    FSM_TRAN_CHECK(ws, "fsmPrepareTran");
    if (writingStage(ws, tranId) != fsmOK) return fsmFailure;
    if (journalBegun(ws) && fsmLogPrepare(externalTransId) != fsmOK)
        return mustAbort(ws, locPrepareFailed);
    return fsmOK;
}

int fsmCommitPreparedTran(void) {
    fsmSessionData *ws = fsmGetWS();
    FSM_TRAN_CHECK(ws, "fsmCommitPreparedTran");
    if (ws == nullptr || ws->curTran == nullptr) return fsmFailure;
    if (journalBegun(ws) &&
        (fsmLogReopenNoRewind(ws->logDesc) != fsmOK || fsmLogCommitPrepared() != fsmOK))
        return mustAbort(ws, locPrepareFailed);
    return finishingStage(ws);
}

int fsmComAndHold(uint32_t tranId, int downgrade) {
    fsmSessionData *ws = fsmGetWS();
    FSM_TRAN_CHECK(ws, "fsmComAndHold");
    if (ws == nullptr || !ws->initialized || latched(ws)) return fsmFailure;
    tfsmTr *tr = ws->curTran;
    auto failed = [&]() {
        if (ws->sysPageList != fsmListEnd) fsmFreeSysPages(&ws->sysPageList);
        return mustAbort(ws, locHoldFailed);
    };
    ws->sysPageList = fsmListEnd;
    if (tr == nullptr || tranId != tr->tranId) {
        fsmErr(locHoldBadId, fsmMsgBadTranId, int(tranId));
        return failed();
    }
    if (ws->tranState.outcome == fsmTranMustAbort) return mustAbort(ws, locMarkedForAbort);
    fsmControlDesc *primary = fsmPrimaryController();
    if (primary != nullptr && !primary->available) return fsmErr(locLostBootLs, fsmMsgLostBootLs);
    if (writeChanges(ws, Writing{true, downgrade, locHoldFailed}) != fsmOK) return fsmFailure;
    if (ws->filePgBufs != nullptr) ws->filePgBufs->pinCount = 0;
    // T4: durable once the commit record is written.
    if (journalBegun(ws) && fsmLogCommit() != fsmOK) return failed();
    if (fsmDowngradeControllers(downgrade) != fsmOK) return failed();
    for (xfsmOc *p : openContainers()) {
        if (p->lockMode == flmX) {
            p->lockMode = flmC;
            takeServerTimestamp(p);
            if (downgrade) {
                p->lockMode = flmR;
                p->openMode = fsmOcRead;
            }
        } else if (p->lockMode == flmC) {
            takeServerTimestamp(p);
            if (downgrade) {
                p->lockMode = flmS;
                p->openMode = fsmOcRead;
            }
        }
        if (p->fullRelease) {
            fsmOcTimestamp ts;
            if (fsmDoFullUnlockOc(p, &ts) != fsmOK) return failed();
            p->fullRelease = 0;
        }
        if (p->refreshTimestamp) {
            takeServerTimestamp(p);
            p->refreshTimestamp = 0;
        }
    }
    if (tr->updating) releaseGcso(ws);
    for (fsmControlDesc *c : availableControllers()) {
        if (!c->commitObjectLocked) continue;
        if (fsmUnlockSO(c, fsmSysObjCSO) != fsmOK) return failed();
        c->commitObjectLocked = 0;
    }
    if (fsmLogCommitLocked()) {
        if (primary != nullptr && fsmUnlockGSO(primary, fsmSysObjGJSO) != fsmOK) return failed();
        fsmLogClearCommitLock();
    }
    if (returnContainerPages(ws, locHoldPages) != fsmOK) return fsmFailure;
    if (fsmLogReset(downgrade) != fsmOK) return failed();
    while (tr->shadowPages != nullptr) fsmDeleteSP(tr->shadowPages, &tr->shadowPages);
    fsmFreeOcLists(tr);
    endTransHooks(ws, hookHold);
    return fsmOK;
}

// ---- Abort -------------------------------------------------------------------------------

int fsmPreAbort(uint32_t tranId, int state, fsmRecoverLists *lists) {
    fsmSessionData *ws = fsmGetWS();
    FSM_TRAN_CHECK(ws, "fsmPreAbort");
    if (ws == nullptr || !ws->initialized || latched(ws)) return fsmFailure;
    if (!FSM_CHECK(lists != nullptr && "pLists")) return fsmFailure;
    tfsmTr *tr = ws->curTran;
    if (tr == nullptr) return fsmErr(locNoTran, fsmMsgNoTransaction);
    fsmControlDesc *primary = fsmPrimaryController();
    if (primary != nullptr && !primary->available) return fsmErr(locAbortLostLs, fsmMsgLostBootLs);
    fsmClearLists();
    fsmClearRecoveryLists(lists);
    if (tranId != tr->tranId) return fsmErr(locPreAbortBadId, fsmMsgBadTranId, int(tranId));
    fimCloseIndexes(0);
    // T9: a replicated file that lost its quorum here may hold page 0
    // written in place on some of its images only; named in the journal,
    // its rollback cannot end before every image of the view has it.
    if (journalBegun(ws))
        for (fsmFileDesc *fd : fileDescs())
            if (fd->verified && (fd->accessMode & fsmOpenUpdate) && !fd->available &&
                fsmLogPageZeroInPlace(fd) != fsmOK)
                return fsmFailure;
    if (fsmClean(0, 0) != fsmOK) return fsmFailure;
    if (journalBegun(ws) || (ws->logDesc != nullptr && (ws->logDesc->flags & fsmLogFlagBegun))) {
        if (fsmLogRecover(state, lists) != fsmOK) return fsmFailure;
        for (fsmOMRecList *e = lists->omList; e != nullptr; e = e->next)
            if (e->kind == FSM_LOG_ADDOC || e->kind == FSM_LOG_DELOC)
                fsmFreeOcEntry(e->record->oc.db, e->record->oc.oc);
    }
    // fsmClean(0, 0) has emptied the table; containers that the undo
    // reopened are given back in the same way.
    for (xfsmOc *p : openContainers()) {
        if (ws->cacheBuffers) {
            p->timestamp[0] = 0xFFFFFFFFu;
            p->timestamp[1] = 0;
        }
        if (p->openMode == fsmOcUpdate && p->fileDesc != nullptr &&
            (fsmOpenFileDesc(p->fileDesc, fsmOpenUpdate) != fsmOK || fsmFreeNPage(p) != fsmOK))
            fsmErr(locPreAbortPages, fsmMsgReturnPages, int(p->fileDesc->dbId));
        fsmFreeOcHash(p);
    }
    return fsmOK;
}

int fsmFinishAbortTran(uint32_t tranId, int tolerate) {
    fsmSessionData *ws = fsmGetWS();
    FSM_TRAN_CHECK(ws, "fsmFinishAbortTran");
    if (ws == nullptr || !ws->initialized || latched(ws)) return fsmFailure;
    if (ws->curTran == nullptr) return fsmOK;
    // A second abort of the transaction, inside the first, fails.
    int result = ws->tranState.outcome == fsmTranAborting ? fsmFailure : fsmOK;
    fsmTranMove(ws, fsmTranAbortBegin, "fsmFinishAbortTran");
    if (tranId != ws->curTran->tranId) {
        fsmErr(locAbortBadId, fsmMsgBadTranId, int(tranId));
        result = fsmFailure;
    } else {
        // T3: a federation-MROW stamp is durable when its transaction ends,
        // rolled back as committed.
        if (ws->curTran->fdMrow && syncStampedSystemDbs() != fsmOK) result = fsmFailure;
        const int ended = fsmLogEnd(0);
        const int unlocked = fsmEndTrans(fsmEndAbort, tolerate);
        if (ended == fsmOK && unlocked == fsmOK) fsmClearReadOnlyDbsLock();
        else result = fsmFailure;
    }
    fsmLogClearCommitLock();
    return finalAbortCleanup(ws, result != fsmOK) == fsmOK ? result : fsmFailure;
}

int fsmAbortTran(uint32_t tranId) { return fsmFinishAbortTran(tranId, 0); }

int fsmCleanFailedAbort(void) {
    fsmSessionData *ws = fsmGetWS();
    FSM_TRAN_CHECK(ws, "fsmCleanFailedAbort");
    return ws != nullptr ? finalAbortCleanup(ws, 1) : fsmFailure;
}

int fsmAbandonTran(void) {
    fsmSessionData *ws = fsmGetWS();
    FSM_TRAN_CHECK(ws, "fsmAbandonTran");
    if (ws == nullptr) return fsmFailure;
    fsmCleanFileDescsNoSignal();
    fsmClearCache();
    return finalAbortCleanup(ws, 0);
}

// ---- Between transactions ----------------------------------------------------------------

int fsmClean(int tranType, int endTranFlag) {
    if (!FSM_CHECK(!(tranType == 1 && !endTranFlag))) return fsmFailure;
    fsmSessionData *ws = fsmGetWS();
    FSM_TRAN_CHECK(ws, "fsmClean");
    if (ws == nullptr) return fsmFailure;
    // Every step runs even when one before it failed, so that nothing of
    // the transaction outlives it; the result says whether all succeeded.
    int result = fsmOK;
    if (tranType == 1 && ws->cacheBuffers) {
        fsmUnVerifyFileDescs();
    } else {
        if (fsmRemoveBuf() != fsmOK) result = fsmFailure;
        const fsmResult cleaned = (tranType || endTranFlag) ? fsmCleanFileDescs(1)
                                                            : fsmCleanFileDescsNoSignal();
        if (cleaned != fsmOK) result = fsmFailure;
        // The file descriptors are gone: no container record may outlive
        // them, the closed ones kept in the table included (a later open
        // would read the freed descriptor through them).
        if (ws->ocHash != nullptr)
            for (int c = 0; c < ws->ocHash->count; c++)
                while (xfsmOc *p = ws->ocHash->chains[c]) fsmFreeOcHash(p);
        ws->closedHead = ws->closedTail = nullptr;
        ws->closedCount = 0;
    }
    if (fsmCleanControllers(endTranFlag) != fsmOK) result = fsmFailure;
    if (ws->filePgBufs != nullptr) {
        ws->filePgBufs->pinCount = 0;
        ws->filePgBufs->highPin = nullptr;
    }
    if (ws->curTran != nullptr) freeRecordLists(ws->curTran);
    for (fsmFileDesc *fd : fileDescs()) fd->updateTSPending = 0;
    return result;
}

int fsmPreRecovery(uint32_t primaryLfdId, uint32_t lfdId, const char *journalHost,
                   const char *journalPath, uint32_t tid) {
    fsmSessionData *ws = fsmGetWS();
    FSM_TRAN_CHECK(ws, "fsmPreRecovery");
    if (ws == nullptr || latched(ws)) return fsmFailure;
    if (lfdId == 0) {
        fsmInternalError("fsmPreRecovery being called with a 0 lfdId");
        return fsmFailure;
    }
    if (ws->curTran == nullptr) {
        ws->curTran = static_cast<tfsmTr *>(fosCalloc(1, sizeof(tfsmTr)));
        if (ws->curTran == nullptr)
            return fsmErr(locRecoveryMemory, fsmMsgNoMemory, int(sizeof(tfsmTr)));
    }
    ws->curTran->tranId = tid;
    fsmCleanFileDescsNoSignal();
    fsmCleanControllers(1);
    if (fsmLogReconnect(ws->logDesc, lfdId, journalHost != nullptr ? journalHost : "",
                        journalPath != nullptr ? journalPath : "", tid) != fsmOK)
        return fsmFailure;
    ws->primaryLfdId = int(primaryLfdId);
    return fsmOK;
}

// ---- Timestamps and queries ----------------------------------------------------------------

int fsmGetFdHiTimestamp(fsmControlDesc *controller, uint32_t *timestamp) {
    if (!FSM_CHECK(controller != nullptr && "controller") ||
        !FSM_CHECK(timestamp != nullptr && "pStamp"))
        return fsmFailure;
    fsmFileDesc *sys = systemDb(controller);
    if (sys == nullptr || !sys->isOpen) {
        fomOpenDB(controller->lfdId, 1);
        sys = systemDb(controller);
    }
    if (sys == nullptr) return fsmErr(locNoBootFile, fsmMsgNoBootFile);
    fsmPinGuard page(fsmGetFilePg(sys, fsmFilePgRead, 1), locFilePgUnpin);
    if (!page) return fsmFailure;
    const uint32_t stamp = fsmGetFileRecord(page->pgp, sys)->fdHiTS;
    const fsmResult unpinned = page.unpin();
    fsmUlockFile(sys);
    if (unpinned != fsmOK) return fsmFailure;
    controller->fdTimestamp = stamp;
    *timestamp = stamp;
    return fsmOK;
}

int fsmUpdateFDTimestamp(fsmFileDesc *source, fsmFileDesc *target) {
    if (!FSM_CHECK(source) || !FSM_CHECK(target)) return fsmFailure;
    fsmPinGuard from(fsmGetFilePg(source, fsmFilePgRead, 1), locFilePgUnpin);
    if (!from) return fsmFailure;
    const uint32_t stamp = fsmGetFileRecord(from->pgp, source)->updateTS;
    const fsmResult fromUnpinned = from.unpin();
    fsmUlockFile(source);
    if (fromUnpinned != fsmOK) return fsmFailure;
    fsmPinGuard to(fsmGetFilePg(target, fsmFilePgUpdate, 1), locFilePgUnpin);
    if (!to) return fsmFailure;
    fileDisk *rec = fsmGetFileRecord(to->pgp, target);
    if (rec->updateTS < stamp) rec->updateTS = stamp;
    const fsmResult written = fsmWriteFilePg(to.get(), 1);
    const fsmResult toUnpinned = to.unpin();
    fsmUlockFile(target);
    if (written != fsmOK || toUnpinned != fsmOK) return fsmFailure;
    return fsmUpdateServerTimestamps(source, target) == fsmOK ? fsmOK : fsmFailure;
}

int fsmEndBackupJnl(void) {
    for (fsmControlDesc *c : availableControllers())
        if (fsmUnlockGSO(c, fsmSysObjGJSO) != fsmOK) return fsmFailure;
    return fsmOK;
}

int fsmIsUpdateTran(void) {
    fsmSessionData *ws = fsmGetWS();
    FSM_TRAN_CHECK(ws, "fsmIsUpdateTran");
    return ws != nullptr && journalBegun(ws) ? 1 : 0;
}

int fsmUpdatedControllerCount(void) {
    int n = 0;
    for (fsmControlDesc *c : availableControllers()) n += updatedController(c);
    return n;
}

fsmFileDesc *fsmGetFileDescFromController(fsmControlDesc *controller) {
    return controller != nullptr ? systemDb(controller) : nullptr;
}

int fsmIsAnLFDFileDescP(const uint16_t *dbId) {
    if (dbId == nullptr) return 0;
    fst_generator *gen = nullptr;
    fsmInitControlItr(&gen);
    int found = 0;
    for (fsmControlDesc *c; (c = fsmNextControl(&gen)) != nullptr;)
        if (c->lfdId == *dbId) found = 1;
    fsmEndControlItr(&gen);
    return found;
}

}  // extern "C"
