/*
 * The object manager's transactions: lazy begin, the storage start,
 * commit, commit-and-hold, two-phase commit, abort and abandon.
 */
#include "objects/fom_tran.h"

#include <string.h>

#include "fileaccess/fnm_file.h"
#include "index/fim_open.h"
#include "index/fim_session.h"
#include "objects/fom_boot.h"
#include "objects/fom_db.h"
#include "objects/fom_obj.h"
#include "objects/fom_debug.h"
#include "objects/fom_lfd.h"
#include "objects/fom_session.h"
#include "platform/fos.h"
#include "storage/startup/fsm.h"
#include "storage/base/fsm_err.h"
#include "transactions/fsm_lock.h"
#include "transactions/fsm_log.h"
#include "transactions/fsm_logsess.h"
#include "transactions/fsm_recover.h"
#include "transactions/fsm_tran.h"

namespace {

/* Abort kinds of do_abort. */
enum AbortKind { kUserAbort, kSystemAbort };

/* The layer above's part of every abort (fomSetAbortNotice). */
fomAbortNotice abortNotice = nullptr;

fomSessionData *initialised() {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr || !fomIsOmInitCalled()) {
        fomErr(fomMsgNotInitialized);
        return nullptr;
    }
    return ws;
}

void clearFeedback(fomSessionData *ws) {
    if (ws->tranIdFeedback != nullptr) *ws->tranIdFeedback = 0;
}

/* The transaction has ended: nothing of it stays in the session. */
void ended(fomSessionData *ws) {
    ws->tranId = 0;
    ws->tranOpenMode = 0;
    ws->prepared = 0;
    clearFeedback(ws);
}

/* A commit has ended the transaction: the session forgets it and the
 * partitions and databases it opened. */
fomResult committed(fomSessionData *ws) {
    ended(ws);
    ws->bootController = nullptr;
    ws->stats[fomStatTransCommits]++;
    const fomResult closed = fomCloseAllFD(0);
    fomClearDBAndLFDTabs();
    return closed;
}

bool mustAbort() { return fsmAbortFlag() == fsmMustAbort; }

void systemAbortIfDemanded(fomSessionData *ws) {
    if (!mustAbort()) return;
    fomDisblSig();
    fomAbortTranSystem(ws->tranId);
    fomEnblSig();
}

int do_abort(AbortKind kind) {
    // An abort a message owes is this one: the fatal flag that message set
    // does not refuse it.
    const bool owed = fsmTakeOwedAbort();
    if (fsmFatalFlag() == fsmFatal && !owed) {
        // An abort or a recovery is running: this one is refused.
        if (kind == kUserAbort) fomErr(fomMsgAbortInAbort);
        return fomFailure;
    }
    // The system abort is the kernel's own answer to a fatal error: in a
    // session without an object-manager transaction there is nothing to
    // abort, and a second message would only bury the first.
    if (kind == kSystemAbort) {
        fomSessionData *ws = fomGetWS();
        if (ws == nullptr || !fomIsOmInitCalled() || ws->tranId == 0) return fomFailure;
    }
    fomSessionData *ws = initialised();
    if (ws == nullptr) return fomFailure;
    if (ws->tranId == 0) {
        fomErr(fomMsgAbortNoTranId);
        return fomFailure;
    }
    if (ws->tranId == -1) {
        ws->tranId = 0;
        ws->prepared = 0;
        clearFeedback(ws);
        return fomSuccess;
    }
    if (ws->abortInProgress) {
        fomErr(fomMsgAbortInAbort);
        return fomFailure;
    }
    ws->abortInProgress = 1;
    // Whatever the layer above holds into the transaction is let go of
    // before the undo frees it: an abort from below (a failed write, an
    // unrecoverable step) reaches the caller's handles too.
    if (abortNotice != nullptr)
        abortNotice(ws->tranIdFeedback != &fomDummyTransId ? ws->tranIdFeedback : nullptr,
                    kind == kSystemAbort ? 1 : 0);
    clearFeedback(ws);
    fomForgetCatalogHolds();
    fomClearDBAndLFDTabs();
    fomDisblSig();
    fsmSetFatalFlag(fsmFatal);
    fsmSetRecoveryMode();
    fsmRecoverLists lists;
    memset(&lists, 0, sizeof lists);
    const bool undone = fsmPreAbort(uint32_t(ws->tranId), fv2PCAbort, &lists) == fsmOK;
    const bool ok = undone && fomFinishAbort(&lists) == fomSuccess;
    fomEnblSig();
    fsmLogFreeRecoverLists(&lists);
    fsmClearRecoveryMode();
    fsmClearFatalFlag();
    fomCloseAllFD(0);
    fomClearDBAndLFDTabs();
    ws->abortInProgress = 0;
    ws->tranId = 0;
    ws->tranOpenMode = 0;
    ws->prepared = 0;
    ws->bootController = nullptr;
    ws->stats[kind == kSystemAbort ? fomStatSystemAborts : fomStatTransAborts]++;
    if (!ok) {
        fomErr(fomMsgAbortFailed);
        fsmCleanFailedAbort();
        return fomFailure;
    }
    return fomSuccess;
}

/* Checks and the untouched case shared by commit and prepare: 0 after a
 * signal, 2001 when nothing was touched (done), 2000 to go on. */
fomResult start_commit(fomSessionData *ws, uint8_t hold) {
    if (ws->tranId == 0) {
        fomErr(fomMsgCommitNoTran);
        return fomFailure;
    }
    if (ws->tranId == -1) {
        if (!hold) ended(ws);
        return fomEnd;
    }
    if (fimCommitIndexes() != fimSuccess) return fomFailure;
    if (fomWriteChangedBootFiles() != fomSuccess) return fomFailure;
    fimCloseIndexes(0);
    // Commit-and-hold keeps the objects open, and with them their catalogs.
    if (!hold) fomReleaseCatalogHolds();
    return fomSuccess;
}

}  // namespace

extern "C" {

int32_t fomDummyTransId = 0;

/* ---- Begin ------------------------------------------------------------------------------- */

fomResult fomBeginTran(int32_t *id, int mrowType, int indexMode) {
    fomSessionData *ws = initialised();
    if (ws == nullptr) return fomFailure;
    if (ws->tranId != 0) {
        fomErr(fomMsgNestedTran);
        return fomFailure;
    }
    ws->tranIdFeedback = &fomDummyTransId;
    ws->tranId = -1;
    ws->mrowMode = mrowType == fomMrowFD ? 2 : mrowType == fomMrowType ? 1 : 0;
    if (id != nullptr) *id = -1;
    fimSetIndexMode(indexMode);
    return fomSuccess;
}

fomResult fomBeginTranWithFeedback(int32_t *id, int mrowType, int indexMode) {
    const fomResult r = fomBeginTran(id, mrowType, indexMode);
    if (r == fomSuccess && id != nullptr) fomGetWS()->tranIdFeedback = id;
    return r;
}

fomResult fomBeginTranI(int32_t *id, uint8_t openMode) {
    fomSessionData *ws = initialised();
    if (ws == nullptr) return fomFailure;
    if (ws->tranId != -1) {
        fomErr(fomMsgNestedTran);
        return fomFailure;
    }
    // The placeholders of an open by file name no journal directory: such
    // a session reads until it is booted into the real partition.
    if (openMode == fomDBModeUpdate && fomIsPlaceholderBoot()) {
        fomErr(fomMsgFDReadOnly);
        return fomFailure;
    }
    // The debugging switches are read once per session, before its
    // storage manager first starts.
    if (!ws->storageStarted) fomDebugInit();
    if (fsmInit(ws->fileTableSize, ws->initialBuffers, ws->maximumBuffers, ws->pageSize,
                int(ws->fdNumber), ws->fdFullName) != fsmOK) {
        fomErr(fomMsgStorageInit);
        return fomFailure;
    }
    ws->storageStarted = 1;
    if (!ws->locking) fsmNoLock();
    ws->tranOpenMode = openMode;
    uint32_t newId = 0;
    if (fsmBeginTran(&newId, &ws->bootController, fomSystemDBOf(ws->bootPartition), ws->lockHost,
                     ws->journalHost, ws->journalPath, openMode, int(ws->mrowMode)) != fsmOK) {
        if (id != nullptr) *id = 0;
        ws->tranOpenMode = 0;
        fomErr(fomMsgCannotBegin);
        return fomFailure;
    }
    ws->tranId = int32_t(newId);
    if (id != nullptr) *id = int32_t(newId);
    if (ws->tranIdFeedback != nullptr) *ws->tranIdFeedback = int32_t(newId);
    ws->stats[fomStatTransStarted]++;
    return fomSuccess;
}

int fomIsTransActive(void) {
    fomSessionData *ws = fomGetWS();
    return ws != nullptr && ws->tranId != 0;
}

int32_t fomGetTransId(void) {
    fomSessionData *ws = fomGetWS();
    return ws != nullptr ? ws->tranId : 0;
}

int fomGetTransMROWMode(void) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr || ws->tranId == 0) return 0;
    return ws->mrowMode == 2 ? fomMrowFD : ws->mrowMode == 1 ? fomMrowType : fomMrowNone;
}

uint8_t fomGetTransOpenMode(void) {
    fomSessionData *ws = fomGetWS();
    return ws != nullptr && ws->tranId != 0 ? ws->tranOpenMode : uint8_t(0);
}

uint32_t fomIsLocking(void) {
    fomSessionData *ws = fomGetWS();
    return ws != nullptr && ws->locking ? 1u : 0u;
}

int fomConvertMode(int lockMode) {
    if (lockMode == 1) return 5;  // flmC
    fomSessionData *ws = fomGetWS();
    const bool mrow = ws != nullptr && (ws->mrowMode == 1 || ws->mrowMode == 2);
    return mrow ? 3 : 4;  // flmS, flmR
}

/* ---- Commit -------------------------------------------------------------------------------- */

fomResult fomCommitTran(uint32_t, uint8_t hold) {
    fomSessionData *ws = initialised();
    if (ws == nullptr) return fomFailure;
    const fomResult started = start_commit(ws, hold);
    if (started != fomSuccess) return started == fomEnd ? fomSuccess : fomFailure;
    if (!hold) {
        fomDisblSig();
        const int r = fsmCommitTran(uint32_t(ws->tranId));
        fomEnblSig();
        if (r != fsmOK) {
            fomErr(fomMsgCommitFailed);
            systemAbortIfDemanded(ws);
            return fomFailure;
        }
        return committed(ws);
    }
    fomDisblSig();
    const fomResult r = fomCommitH(uint32_t(ws->tranId), hold);
    fomEnblSig();
    if (r == fomFailure) {
        systemAbortIfDemanded(ws);
        return fomFailure;
    }
    return fomSuccess;
}

fomResult fomCommitH(uint32_t, uint8_t hold) {
    fomSessionData *ws = initialised();
    if (ws == nullptr) return fomFailure;
    const int r = fsmComAndHold(uint32_t(ws->tranId), hold == 2);
    if (r == fsmFailure) {
        if (mustAbort()) fomAbortTranSystem(ws->tranId);
        return fomFailure;
    }
    // Databases created in the transaction are ordinary update opens now.
    for (fomOpenDBBlock *b = ws->openDBs; b != nullptr; b = b->next)
        for (fomDBEntry &e : b->entries)
            if (e.dbId != 0 && e.mode == fomDBModeCreated) e.mode = fomDBModeUpdate;
    if (hold == 2 && fomDowngradeDBs() != fomSuccess) return fomFailure;
    ws->stats[fomStatCommitAndHolds]++;
    return r == fsmOK ? fomSuccess : r;
}

fomResult fomPrepareTran(uint32_t, void *xaData) {
    fomSessionData *ws = initialised();
    if (ws == nullptr) return fomFailure;
    const fomResult started = start_commit(ws, 0);
    if (started != fomSuccess) return started == fomEnd ? fomSuccess : fomFailure;
    ws->prepared = 1;
    fomDisblSig();
    const int r = fsmPrepareTran(uint32_t(ws->tranId), static_cast<fvExternalTransId *>(xaData));
    fomEnblSig();
    if (r != fsmOK) {
        ws->prepared = 0;
        fomErr(fomMsgCommitFailed);
        systemAbortIfDemanded(ws);
        return fomFailure;
    }
    return fomSuccess;
}

fomResult fomCommitPreparedTran(uint32_t) {
    fomSessionData *ws = initialised();
    if (ws == nullptr) return fomFailure;
    if (ws->tranId == 0 && ws->tranOpenMode == 0) return fomSuccess;
    fomDisblSig();
    const int r = fsmCommitPreparedTran();
    fomEnblSig();
    if (r != fsmOK) {
        fomErr(fomMsgCommitFailed);
        systemAbortIfDemanded(ws);
        return fomFailure;
    }
    return committed(ws);
}

fomResult fomAbortPreparedTran(uint32_t id) {
    fomDisblSig();
    fomAbortTranSystem(int(id));
    fomEnblSig();
    return fomSuccess;
}

/* ---- Abort and abandon --------------------------------------------------------------------- */

fomResult fomAbortTran(uint32_t) { return do_abort(kUserAbort); }

void fomSetAbortNotice(fomAbortNotice notice) { abortNotice = notice; }

int fomAbortTranSystem(int) { return do_abort(kSystemAbort); }

int fomNextJournalName(char *path, size_t size) {
    char *dot = strrchr(path, '.');
    const char *slash = strrchr(path, '/');
    if (dot == nullptr || dot == path || (slash != nullptr && dot < slash)) return 1;
    char *p = dot - 1;
    while (p >= path && *p == 'z' && (slash == nullptr || p > slash)) {
        *p = 'a';
        p--;
    }
    if (p >= path && (slash == nullptr || p > slash) && *p >= 'a') {
        (*p)++;
        return 1;
    }
    // Insert an 'a' after the character reached: the rest moves right.
    const size_t length = strlen(path);
    if (length + 2 > size) return 0;
    char *at = p + 1;
    memmove(at + 1, at, length - size_t(at - path) + 1);
    *at = 'a';
    return 1;
}

fomResult fomAbandonTran(void) {
    fomSessionData *ws = initialised();
    if (ws == nullptr) return fomFailure;
    if (!ws->prepared) return fomPositionSet;
    fomClearDBAndLFDTabs();
    fsmAbandonTran();
    ws->bootController = nullptr;
    fomCloseAllFD(0);
    ended(ws);
    if (fnmExists(ws->journalHost, ws->journalPath) == 2) return fomSuccess;
    // The journal stays for the transaction manager; the next transaction
    // writes a new one.
    fomNextJournalName(ws->journalPath, sizeof ws->journalPath);
    return fomSuccess;
}

void fomClearDBAndLFDTabs(void) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) return;
    fomResetOpenDBs();
    while (ws->fdTable != nullptr) fomFreeFDTab(ws->fdTable);
}

}  // extern "C"
