// Partition controllers and tie-breakers (see fsm_ctrl.h).
#include "storage/io/fsm_ctrl.h"

#include <string.h>

#include <vector>

#include "fileaccess/fnm_file.h"
#include "fileaccess/fnm_rpc.h"
#include "objects/fom.h"
#include "platform/fos.h"
#include "storage/base/fsm_session.h"
#include "storage/io/fsm_fail.h"
#include "storage/io/fsm_image.h"
#include "storage/format/fsm_ocrec.h"
#include "transactions/fsm_lock.h"
#include "transactions/fsm_log.h"
#include "transactions/fsm_logsess.h"
#include "transactions/fsm_tran.h"

namespace {

/* The installed stand-ins (tests only; see fsmSetCtrlStandIns). */
fsmCtrlStandIns standIns;

}  // namespace

// The replica view protocol (a higher layer: view negotiation and the
// tie-breaker changes are containers/fsm_vp.h's; view retrieval is not
// built yet), reached by name.
extern "C" {
fsmResult fsmNegotiateVP(fsmFileDesc *file, unsigned partitionLeftOut);
fsmResult fsmForceNewView(fsmFileDesc *file, int resync);
fsmResult fsmGetOneView(fsmFileDesc *file, fsmFileReplDesc *image);
fsmResult fsmNegotiateAddTieBreaker(fsmFileDesc *file, fsmControlDesc *controller,
                                    int *tieBreakerUp);
fsmResult fsmNegotiateDeleteTieBreaker(fsmFileDesc *file, int leaveServers);
fsmResult fsmNegotiateChangeTieBreaker(fsmFileDesc *file, fsmControlDesc *newController,
                                       int *tieBreakerUp);
}

namespace {

enum {
    locRecordMemory = 125001,
    locTimerMemory,
    locSecondRegister,
    locNoPrimary,
    locPrimaryDown,
    locAllDown,
    locBackUp,
    locNoInitialView,
    locInitConn,
    locBeginTrans
};

enum { omOpened = fomSuccess, omDown = 2002 };
enum { journalNameMax = 257, journalPathMax = 1024 };

fsmCtrlModes gModes = {nullptr, nullptr, nullptr};

// Without a registered query the journal session's own mode answers: an
// abort and a recovery set it, and the abort's undo reopens partitions
// whose controllers the aborting transaction still holds.
bool inRecoveryMode() {
    if (gModes.recoveryMode != nullptr) return gModes.recoveryMode() != 0;
    return fsmLogRecoveryMode() != 0;
}
// Without a registered query, journals are replayed while recovery opens
// the partitions a journal names.
bool replayingJournals() {
    if (gModes.replayingJournals != nullptr) return gModes.replayingJournals() != 0;
    return fsmLogReopeningPartitions() != 0;
}

// Whether the session's journal is a dead transaction's, reconnected by
// the recovery that is running.
bool resumingJournal(const fsmSessionData *s) {
    return fsmLogReplaying() && s->logDesc != nullptr && (s->logDesc->flags & fsmLogFlagBegun);
}

fst_key key(uint32_t lfdId) { return fst_key(uintptr_t(lfdId)); }

// The helpers below take the session's block from their caller, which
// fetched it once at its entry.
bool noLock(const fsmSessionData *s) { return s->noLock != 0; }

uint32_t partitionOf(const fsmFileReplDesc *image) {
    return image->controller != nullptr ? image->controller->lfdId : image->lfdId;
}

// Every file descriptor of the session, copied out so that the loop body may
// change the table.
std::vector<fsmFileDesc *> fileDescs(const fsmSessionData *s) {
    std::vector<fsmFileDesc *> all;
    fst_table *table = s->fileTable;
    if (table == nullptr) return all;
    fst_generator *gen = fst_init_gen(table);
    fst_key k;
    void *value = nullptr;
    while (gen != nullptr && fst_gen(gen, &k, &value))
        all.push_back(static_cast<fsmFileDesc *>(value));
    if (gen != nullptr) fst_free_gen(gen);
    return all;
}

std::vector<fsmControlDesc *> controllers(const fsmSessionData *s) {
    std::vector<fsmControlDesc *> all;
    fst_table *table = s->controllerTable;
    if (table == nullptr) return all;
    fst_generator *gen = fst_init_gen(table);
    fst_key k;
    void *value = nullptr;
    while (gen != nullptr && fst_gen(gen, &k, &value))
        all.push_back(static_cast<fsmControlDesc *>(value));
    if (gen != nullptr) fst_free_gen(gen);
    return all;
}

fsmControlDesc *controllerById(const fsmSessionData *s, uint32_t lfdId) {
    void *value = nullptr;
    if (s == nullptr || s->controllerTable == nullptr ||
        !fst_lookup(s->controllerTable, key(lfdId), &value))
        return nullptr;
    return static_cast<fsmControlDesc *>(value);
}

fsmControlDesc *primaryController(const fsmSessionData *s) {
    for (fsmControlDesc *c : controllers(s))
        if (c->primary) return c;
    return nullptr;
}

// A controller still holding its server handle (its transaction was not
// ended: a failed abort, a recovery or a session that drops it) gives the
// handle back with it. Only the handle goes: the server keeps the
// transaction and its locks, which protect what its journal must still
// undo, until a recovery ends it.
void freeRecord(fsmControlDesc *c) {
    if (c == nullptr) return;
    flmTermConn(c->lockServer.conn);
    c->lockServer.conn = nullptr;
    fosFree(c->lockServer.lockHost);
    fosFree(c->journalHost);
    fosFree(c->journalPath);
    if (c->lockServer.timer != nullptr) fssFreeTimer(c->lockServer.timer);
    fosFree(c);
}

// Begins the transaction at the partition's lock server. 0 on success.
//
// A recovery (or an abort) that begins the transaction record's id and
// hears that the server lists that id in this partition already (36)
// adopts the transaction: it is the same one, registered by the session
// that ran it (still alive when its process ends) or reclaimed by the
// server from its journal. Only a connection is needed; ending it later
// releases what it holds, whereas refusing the begin would leave the
// transaction, its locks and its journal behind. Outside recovery a
// duplicate stays a refusal: the id may be another transaction's that a
// different primary server numbered alike.
int doBeginTrans(const fsmSessionData *s, uint32_t lfdId, const char *lockHost, bool signal,
                 fsmLockServerDesc *ls) {
    flmBeginTransArg request;
    memset(&request, 0, sizeof request);
    request.tranId = s->curTran != nullptr ? s->curTran->tranId : 0;
    request.lfdId = lfdId;
    request.fdId = uint32_t(s->fdId);
    fv_strcpyn(request.lockHost, lockHost, int(sizeof request.lockHost));
    fv_strcpyn(request.fdName, s->fdName, int(sizeof request.fdName));
    flmBeginTransResult result = flmBeginTransLFD(&request);
    if (result.status == flmRcDupTransId && request.tranId != 0 && fsmLogRecoveryMode()) {
        const flmInitConnResult adopted = flmInitConn(lockHost);
        result.status = adopted.status;
        result.tranId = request.tranId;
        result.conn = adopted.conn;
    }
    if (result.status != flmStatusOK) {
        if (signal) {
            fsmOID oid = {0, 0, 0, 0};
            flmSignalError(result.status, &oid);
        }
        return result.status;
    }
    ls->tranId = int32_t(result.tranId);
    ls->conn = result.conn;
    if (ls->timer != nullptr) fssStartTimer(ls->timer);
    return 0;
}

bool journalBegun(const fsmSessionData *s) {
    if (gModes.journalBegun != nullptr) return gModes.journalBegun() != 0;
    fsmControlDesc *primary = primaryController(s);
    return primary != nullptr && primary->upgraded;
}

// 1 when recorded for update, 0 for read, -1 when not recorded.
int loggedState(const fsmSessionData *s, uint32_t lfdId) {
    fst_table *table = s->loggedLfdTable;
    void *value = nullptr;
    if (table == nullptr || !fst_lookup(table, key(lfdId), &value)) return -1;
    return value != nullptr ? 1 : 0;
}

fsmResult markLogged(fsmSessionData *s, uint32_t lfdId, int forUpdate) {
    if (s->loggedLfdTable == nullptr) s->loggedLfdTable = fst_init_table(fst_numcmp, fst_numhash);
    if (s->loggedLfdTable == nullptr) return fsmErr(locRecordMemory, fsmMsgNoMemory, 64);
    void **slot = nullptr;
    if (fst_find_or_add(s->loggedLfdTable, key(lfdId), &slot) < 0 || slot == nullptr)
        return fsmErr(locRecordMemory, fsmMsgNoMemory, 64);
    *slot = reinterpret_cast<void *>(uintptr_t(forUpdate ? 1 : 0));
    return fsmOK;
}

// Records the controller's partition in the journal, once for read and once
// more for update.
fsmResult logController(fsmSessionData *s, fsmControlDesc *c, int upgraded) {
    if (!journalBegun(s)) return fsmOK;
    int state = loggedState(s, c->lfdId);
    if (state == 1 || (state == 0 && !upgraded)) return fsmOK;
    if (fsmLogController(c->lfdId, uint32_t(c->lockServer.tranId), c->lockServer.lockHost,
                         c->journalHost, c->journalPath, upgraded) != fsmOK)
        return fsmFailure;
    return markLogged(s, c->lfdId, upgraded);
}

fsmResult possiblyLogController(fsmSessionData *s, fsmControlDesc *c) {
    return logController(s, c, c->upgraded);
}

fsmResult upgradeInner(fsmSessionData *s, fsmControlDesc *c) {
    if (c->upgraded) return fsmOK;
    fsmResult r;
    if (replayingJournals()) {
        r = c->primary ? fsmOK : fsmLogReconnectFile(s->logDesc, c);
    } else if (c->primary) {
        // While dead transactions are recovered the session's journal is
        // the one recovery reconnected: the primary joins it.
        r = resumingJournal(s) ? fsmOK : fsmLogBegin(s->logDesc, c);
    } else {
        fsmControlDesc *primary = primaryController(s);
        if (primary == nullptr) return fsmErr(locNoPrimary, fsmMsgNoPrimary);
        r = upgradeInner(s, primary);
        // The journal names the partition for update before the partition's
        // copy is made: a process that dies while it makes the copy leaves
        // no copy its journal does not name, and recovery, which reaches
        // the copies through the journal's partitions, removes them all.
        if (r == fsmOK) r = logController(s, c, 1);
        if (r == fsmOK) r = fsmLogAddNewFile(s->logDesc, c);
    }
    if (r != fsmOK) return fsmFailure;
    c->upgraded = 1;
    return possiblyLogController(s, c);
}

void closeFirstImage(fsmFileDesc *fileDesc) {
    fsmFileReplDesc *first = fileDesc->replicas;
    if (first != nullptr && first->nmFd >= 0) {
        fnmClose(first->nmFd);
        first->nmFd = -1;
        first->open = 0;
    }
}

void closeDownAP(const fsmSessionData *s, uint32_t lfdId) {
    for (fsmFileDesc *fd : fileDescs(s)) {
        if (fd->dbId != lfdId) continue;
        fd->isOpen = 0;
        closeFirstImage(fd);
    }
}

// Brings a down controller up again; 4000 or 4020 (still down).
fsmResult upController(fsmSessionData *s, fsmControlDesc *c) {
    if (!noLock(s) && doBeginTrans(s, c->lfdId, c->lockServer.lockHost, false, &c->lockServer) != 0)
        return fsmRetry;
    bool updateHere = false;
    for (fsmFileDesc *fd : fileDescs(s)) {
        if (fd->accessMode != fsmCtrlModeUpdate) continue;
        if (fd->tieBreaker != nullptr && partitionOf(fd->tieBreaker) == c->lfdId) continue;
        for (fsmFileReplDesc *r = fd->replicas; r != nullptr; r = r->next)
            if (partitionOf(r) == c->lfdId) updateHere = true;
    }
    fsmResult r;
    if (updateHere) {
        // Named for update before its copy is made, as at an upgrade.
        r = logController(s, c, 1);
        if (r == fsmOK) r = fsmLogAddNewFile(s->logDesc, c);
        if (r == fsmOK) r = fsmLockLFD(c->lfdId, flmIX, c);
    } else {
        r = fsmLockLFD(c->lfdId, flmIS, c);
    }
    if (r != fsmOK) {
        if (!noLock(s)) {
            flmTermConn(c->lockServer.conn);
            c->lockServer.conn = nullptr;
        }
        return fsmRetry;
    }
    c->available = 1;
    c->lockServer.lockWords[0] = c->lockServer.lockWords[1] = 0;
    return fsmOK;
}

// Whether the partition is in the session's table of partitions found down.
bool inDownTable(const fsmSessionData *s, uint32_t lfdId) {
    void *value = nullptr;
    return s->downPartitions != nullptr && fst_lookup(s->downPartitions, key(lfdId), &value);
}

// Upgrades the controller; when that fails, its journal is checked and the
// files of its partition closed.
fsmResult upgradeController(fsmSessionData *s, fsmControlDesc *controller);

// Opens the partition through the object manager, which registers its
// controller: 4000, 4020 (down) or 0.
fsmResult openThroughObjectManager(fsmSessionData *s, uint32_t lfdId, int mode) {
    if (replayingJournals()) {
        fsmResult r = fsmLogOpenReplController(lfdId, mode);
        return r == fsmOK || r == fsmRetry ? r : fsmFailure;
    }
    // While a dead transaction's journal is resumed, a partition recovery
    // registered is upgraded where it is: it joins that journal (a new
    // registration by the object manager would start another copy).
    if (resumingJournal(s) && mode == fsmCtrlModeUpdate) {
        if (fsmControlDesc *c = controllerById(s, lfdId))
            return upgradeController(s, c) == fsmOK ? fsmOK : fsmFailure;
    }
    if (inDownTable(s, lfdId)) return fsmRetry;
    int r = fomOpenReplController(lfdId, mode);
    if (r == omOpened) return fsmOK;
    if (r == omDown) return fsmRetry;
    return fsmFailure;
}

// Restores the RPC time-out on every exit of fsmDownController.
struct RpcTimeoutGuard {
    int saved;
    RpcTimeoutGuard() : saved(fnmGetRpcTimeout()) { fnmSetRpcTimeout(1); }
    ~RpcTimeoutGuard() { fnmSetRpcTimeout(saved); }
};

void freeTieBreaker(fsmFileReplDesc *tieBreaker) {
    if (tieBreaker == nullptr) return;
    fvpDtorId(&tieBreaker->viewId);
    fosFree(tieBreaker);
}

// A partition of the file's images is down: a replicated database agrees
// on a view without it. A database of one image has no view to agree on,
// so the view protocol is not asked (recovery of such a database runs in
// programs that have no view protocol at all); the caller sees the
// partition down (4020).
fsmResult negotiateWithout(fsmFileDesc *fileDesc, uint32_t partition, int negotiate) {
    if (!negotiate || !fsmFileIsReplicated(fileDesc)) return fsmOK;
    return fsmNegotiateVP(fileDesc, partition);
}

fsmFileReplDesc *soleOpenImage(fsmFileDesc *fileDesc) {
    fsmFileReplDesc *image = fileDesc->replicas;
    return fileDesc->numReplicas == 1 && image != nullptr && image->nmFd >= 0 ? image : nullptr;
}

}  // namespace

extern "C" {

void fsmSetCtrlModes(const fsmCtrlModes *modes) {
    gModes = modes != nullptr ? *modes : fsmCtrlModes{nullptr, nullptr, nullptr};
}

// ---- The table ---------------------------------------------------------------------

fsmResult fsmInitCtrlTbl(void) {
    fsmSessionData *s = fsmGetWS();
    if (s->controllerTable == nullptr) s->controllerTable = fst_init_table(fst_numcmp, fst_numhash);
    if (s->controllerTable == nullptr) return fsmErr(locRecordMemory, fsmMsgNoMemory, 64);
    return fsmOK;
}

void fsmInitControlItr(fst_generator **generator) {
    fst_table *table = fsmGetWS()->controllerTable;
    *generator = table != nullptr ? fst_init_gen(table) : nullptr;
}

fsmControlDesc *fsmNextControl(fst_generator **generator) {
    if (*generator == nullptr) return nullptr;
    fst_key k;
    void *value = nullptr;
    if (fst_gen(*generator, &k, &value)) return static_cast<fsmControlDesc *>(value);
    fsmEndControlItr(generator);
    return nullptr;
}

fsmControlDesc *fsmNextAvailableControl(fst_generator **generator) {
    fsmControlDesc *c;
    while ((c = fsmNextControl(generator)) != nullptr)
        if (c->available) return c;
    return nullptr;
}

void fsmEndControlItr(fst_generator **generator) {
    if (*generator != nullptr) fst_free_gen(*generator);
    *generator = nullptr;
}

fsmControlDesc *fsmGetControllerById(uint32_t lfdId) { return controllerById(fsmGetWS(), lfdId); }

fsmControlDesc *fsmPrimaryController(void) { return primaryController(fsmGetWS()); }

flmConn *fsmControllerLockServerDesc(const fsmControlDesc *controller) {
    return controller->lockServer.conn;
}

int32_t fsmControllerTranId(const fsmControlDesc *controller) {
    return controller->lockServer.tranId;
}

}  // extern "C"

namespace {

void freeController(fsmSessionData *s, fsmControlDesc *controller) {
    if (controller == nullptr) return;
    if (s->controllerTable != nullptr) {
        fst_key k = key(controller->lfdId);
        void *value = nullptr;
        fst_delete(s->controllerTable, &k, &value);
    }
    // Images keep the partition by number, so no image points at freed
    // memory.
    for (fsmFileDesc *fd : fileDescs(s)) {
        for (fsmFileReplDesc *r = fd->replicas; r != nullptr; r = r->next) {
            if (r->controller != controller) continue;
            r->controller = nullptr;
            r->lfdId = controller->lfdId;
        }
        if (fd->tieBreaker != nullptr && fd->tieBreaker->controller == controller) {
            fd->tieBreaker->controller = nullptr;
            fd->tieBreaker->lfdId = controller->lfdId;
        }
    }
    freeRecord(controller);
}

void clearLoggedTable(const fsmSessionData *s);

}  // namespace

extern "C" {

void fsmFreeController(fsmControlDesc *controller) {
    if (controller == nullptr) return;
    freeController(fsmGetWS(), controller);
}

fsmResult fsmCleanControllers(int freeThem) {
    fsmSessionData *s = fsmGetWS();
    clearLoggedTable(s);
    if (freeThem) {
        for (fsmControlDesc *c : controllers(s)) freeController(s, c);
        s->primaryLfdId = 0;
        fsmFreeLogDescFields(s->logDesc);
        fsmLogInitDesc(&s->logDesc);
        fsmTranMove(s, fsmTranJournalDrop, "fsmCleanControllers");
        return fsmOK;
    }
    return fsmLogClose(s->logDesc) == fsmOK ? fsmOK : fsmFailure;
}

// ---- Registration ------------------------------------------------------------------

fsmResult fsmDoRegisterServer(uint32_t lfdId, const char *lockHost, const char *journalHost,
                              const char *journalPath, int isPrimary, int mode,
                              fsmControlDesc **controller) {
    fsmSessionData *s = fsmGetWS();
    if (fsmInitCtrlTbl() != fsmOK) return fsmFailure;
    fsmControlDesc *existing = controllerById(s, lfdId);
    if (existing != nullptr) {
        if (!inRecoveryMode()) return fsmErr(locSecondRegister, fsmMsgSecondRegister, int(lfdId));
        if ((mode == fsmCtrlModeUpdate || mode == fsmCtrlModeUpdateNew) &&
            upgradeController(s, existing) != fsmOK)
            return fsmFailure;
        *controller = existing;
        return fsmOK;
    }

    fsmControlDesc *c = static_cast<fsmControlDesc *>(fosCalloc(1, sizeof(fsmControlDesc)));
    if (c == nullptr) return fsmErr(locRecordMemory, fsmMsgNoMemory, int(sizeof(fsmControlDesc)));
    c->lockServer.timer = fssAllocTimer();
    if (c->lockServer.timer == nullptr) {
        fosFree(c);
        return fsmErr(locTimerMemory, fsmMsgNoMemory, int(sizeof(fss_timer_t)));
    }
    bool begun = false;
    bool reached = true;
    // A connection only, under the session's transaction, which the lock
    // server already knows.
    auto connectOnly = [&]() {
        flmInitConnResult r = flmInitConn(lockHost);
        if (r.status != flmStatusOK) {
            fsmOID oid = {0, 0, 0, 0};
            flmSignalError(r.status, &oid);
            return false;
        }
        c->lockServer.conn = r.conn;
        c->lockServer.tranId = s->curTran != nullptr ? int32_t(s->curTran->tranId) : 0;
        return true;
    };
    if (noLock(s)) {
        c->lockServer.tranId = fsmNoLockTranId;
    } else if (replayingJournals()) {
        reached = connectOnly();
    } else {
        const int status = doBeginTrans(s, lfdId, lockHost, false, &c->lockServer);
        if (status != 0) {
            fsmOID oid = {0, 0, 0, 0};
            flmSignalError(status, &oid);
            reached = false;
        } else {
            begun = true;
        }
    }
    if (!reached) {
        s->partitionDown = 1;
        freeRecord(c);
        return fsmFailure;
    }

    c->lfdId = lfdId;
    c->available = 1;
    c->primary = isPrimary ? 1 : 0;
    c->lockServer.lockHost = fsmStrSave(lockHost);
    c->journalHost = fsmStrSave(journalHost);
    c->journalPath = fsmStrSave(journalPath);
    if (!c->lockServer.lockHost || !c->journalHost || !c->journalPath ||
        fst_insert(s->controllerTable, key(lfdId), c) < 0) {
        if (begun) fsmUnlockTranId(c);
        freeRecord(c);
        return fsmFailure;
    }

    if (mode == fsmCtrlModeUpdate || mode == fsmCtrlModeUpdateNew) {
        if (upgradeInner(s, c) != fsmOK) {
            if (begun) fsmUnlockTranId(c);
            fsmCheckIfLogIsDisconnected(lfdId, c->journalHost, c->journalPath);
            closeDownAP(s, lfdId);
            freeController(s, c);
            return fsmFailure;
        }
    }
    *controller = c;
    return fsmOK;
}

fsmControlDesc *fsmRegisterServer(uint32_t lfdId, const char *lockHost, const char *journalHost,
                                  const char *journalPath, int mode) {
    if (fsmPrimaryController() == nullptr) {
        fsmErr(locNoPrimary, fsmMsgNoPrimary);
        return nullptr;
    }
    fsmControlDesc *c = nullptr;
    fsmResult r = fsmDoRegisterServer(lfdId, lockHost, journalHost, journalPath, 0, mode, &c);
    if (r == fsmRetry) {
        fsmInternalError("fsmDoRegisterServer returned warn for non-primary controller %d",
                         int(lfdId));
        return nullptr;
    }
    return r == fsmOK ? c : nullptr;
}

uint32_t fsmFDHiTimestamp(xfsmOc *pOc) {
    fsmFileDesc *fd = pOc->fileDesc;
    if (fd->closest == nullptr) fsmChooseClosest(fd);
    if (fd->closest == nullptr) {
        fsmAssertFailed(__FILE__, __LINE__, "pOc->fileDesc->closest");
        return 0;
    }
    fsmControlDesc *c = fd->closest->controller != nullptr
                            ? fd->closest->controller
                            : fsmGetControllerById(fd->closest->lfdId);
    return c != nullptr ? c->fdTimestamp : 0;
}

// ---- Transaction -------------------------------------------------------------------

}  // extern "C"

namespace {

fsmResult upgradeController(fsmSessionData *s, fsmControlDesc *controller) {
    if (upgradeInner(s, controller) == fsmOK) return fsmOK;
    fsmCheckIfLogIsDisconnected(controller->lfdId, controller->journalHost,
                                controller->journalPath);
    closeDownAP(s, controller->lfdId);
    return fsmFailure;
}

}  // namespace

extern "C" {

fsmResult fsmUpgradeController(fsmControlDesc *controller) {
    if (!FSM_CHECK(controller)) return fsmFailure;
    return upgradeController(fsmGetWS(), controller);
}

fsmResult fsmDowngradeControllers(int kind) {
    fsmSessionData *s = fsmGetWS();
    int mode = flmC;
    if (kind == 1) mode = s->curTran != nullptr && s->curTran->mrow ? flmS : flmR;
    for (fsmControlDesc *c : controllers(s))
        if (c->available && fsmDownGradeLocks(c, mode) != fsmOK) return fsmFailure;
    if (kind == 1) {
        for (fsmControlDesc *c : controllers(s)) {
            if (!c->upgraded || c->primary) continue;
            fsmLogRemoveFileEntry(s->logDesc, c->lfdId, 1);
            c->upgraded = 0;
        }
    }
    return fsmOK;
}

void fsmCloseDownAP(uint32_t lfdId) { closeDownAP(fsmGetWS(), lfdId); }

fsmResult fsmMarkLFDLogged(uint32_t lfdId, int forUpdate) {
    return markLogged(fsmGetWS(), lfdId, forUpdate);
}

}  // extern "C"

namespace {

fsmResult possiblyLogLFD(fsmSessionData *s, uint32_t lfdId, int forUpdate) {
    if (s->curTran == nullptr) return fsmAssertFailed(__FILE__, __LINE__, "ws_ptr->pTr");
    // As for a controller: a transaction whose journal has not begun (a
    // read) records nothing; a partition it meets is recorded the next time
    // its images are reached once the journal has begun.
    if (!journalBegun(s)) return fsmOK;
    int state = loggedState(s, lfdId);
    if (lfdId == 0 || state == 1 || (state == 0 && !forUpdate)) return fsmOK;
    char lockHost[journalNameMax];
    char journal[journalNameMax + journalPathMax];
    memset(lockHost, 0, sizeof lockHost);
    memset(journal, 0, sizeof journal);
    if (fomGetControllerInfo(lfdId, lockHost, journal) != omOpened) return fsmFailure;
    lockHost[sizeof lockHost - 1] = '\0';
    journal[journalNameMax - 1] = '\0';
    journal[sizeof journal - 1] = '\0';
    if (fsmLogController(lfdId, s->curTran->tranId, lockHost, journal, journal + journalNameMax,
                         forUpdate) != fsmOK)
        return fsmFailure;
    return markLogged(s, lfdId, forUpdate);
}

}  // namespace

extern "C" {

fsmResult fsmPossiblyLogLFD(uint32_t lfdId, int forUpdate) {
    return possiblyLogLFD(fsmGetWS(), lfdId, forUpdate);
}

fsmResult fsmRelogLFDs(int readOnly, int primaryAlreadyRecorded) {
    fsmSessionData *s = fsmGetWS();
    clearLoggedTable(s);
    fsmControlDesc *primary = primaryController(s);
    if (primary != nullptr) {
        fsmResult r = primaryAlreadyRecorded ? markLogged(s, primary->lfdId, primary->upgraded)
                                             : possiblyLogController(s, primary);
        if (r != fsmOK) return fsmFailure;
    }
    for (fsmFileDesc *fd : fileDescs(s)) {
        for (fsmFileReplDesc *image = fd->replicas; image != nullptr; image = image->next) {
            fsmResult r = image->controller != nullptr
                              ? possiblyLogController(s, image->controller)
                              : possiblyLogLFD(s, image->lfdId,
                                               !readOnly && fd->accessMode == fsmCtrlModeUpdate);
            if (r != fsmOK) return fsmFailure;
        }
    }
    return fsmOK;
}

// ---- Up and down -------------------------------------------------------------------

fsmResult fsmOpenController(fsmFileDesc *fileDesc, fsmFileReplDesc *image, int mode,
                            int negotiate) {
    if (standIns.openController != nullptr)
        return standIns.openController(fileDesc, image, mode, negotiate);
    if (!FSM_CHECK(fileDesc) || !FSM_CHECK(image)) return fsmFailure;
    fsmSessionData *s = fsmGetWS();
    fsmFileReplDesc *fileReplDesc = image;
    const uint32_t p = partitionOf(image);
    fsmControlDesc *controller = controllerById(s, p);
    bool needOpen = controller == nullptr;
    if (controller != nullptr) {
        if (!FSM_CHECK(!fileReplDesc->controller || fileReplDesc->controller == controller))
            return fsmFailure;
        if (!controller->available) {
            if (controller->primary) {
                if (negotiate) return fsmErr(locBackUp, fsmMsgBackUp, int(p));
                return fsmRetry;
            }
            if (upController(s, controller) != fsmOK) {
                if (negotiateWithout(fileDesc, p, negotiate) != fsmOK) return fsmFailure;
                return fsmRetry;
            }
        }
        needOpen = mode == fsmCtrlModeUpdate && !controller->upgraded;
    }
    if (needOpen) {
        fsmResult r = openThroughObjectManager(s, p, mode);
        if (r == fsmFailure) return fsmFailure;
        if (r == fsmRetry) {
            if (negotiateWithout(fileDesc, p, negotiate) != fsmOK) return fsmFailure;
            return fsmRetry;
        }
    }
    if (image != fileDesc->tieBreaker && image->fName[0] == '\0' &&
        fomGetReplNames(p, fileDesc->dbId, image->sysName, image->fName) != 1)
        return fsmFailure;
    if (image->controller == nullptr) {
        fsmControlDesc *registered = controllerById(s, p);
        if (registered != nullptr) {
            image->controller = registered;
            image->lfdId = 0;
        }
    }
    return fsmOK;
}

fsmResult fsmOpenTieBreakerController(fsmFileDesc *fileDesc, int negotiate) {
    if (standIns.openTieBreakerController != nullptr)
        return standIns.openTieBreakerController(fileDesc, negotiate);
    if (!FSM_CHECK(fileDesc) || !FSM_CHECK(fileDesc->tieBreaker)) return fsmFailure;
    return fsmOpenController(fileDesc, fileDesc->tieBreaker, fsmCtrlModeRead, negotiate);
}

fsmResult fsmGetFilesView(fsmFileDesc *fileDesc, int mode) {
    auto tryImage = [&](fsmFileReplDesc *image) {
        fsmResult r = fsmOpenController(fileDesc, image, mode, 0);
        if (r == fsmOK) r = fsmGetOneView(fileDesc, image);
        return r;
    };
    if (fileDesc->closest != nullptr) {
        fsmResult r = tryImage(fileDesc->closest);
        if (r != fsmRetry) return r;
    }
    if (fileDesc->tieBreaker != nullptr) {
        fsmResult r = tryImage(fileDesc->tieBreaker);
        if (r != fsmRetry) return r;
    }
    for (fsmFileReplDesc *image = fileDesc->replicas; image != nullptr; image = image->next) {
        fsmResult r = tryImage(image);
        if (r != fsmRetry) return r;
    }
    fileDesc->available = 0;
    return fsmErr(locNoInitialView, fsmMsgInitialView, int(fileDesc->dbId));
}

fsmResult fsmOpenControllers(fsmFileDesc *fileDesc, int mode) {
    if (standIns.openControllers != nullptr) return standIns.openControllers(fileDesc, mode);
    if (!FSM_CHECK(fileDesc)) return fsmFailure;
    fsmSessionData *s = fsmGetWS();
    if (fsmFileIsReplicated(fileDesc) && !fileDesc->viewInitialized &&
        fsmGetFilesView(fileDesc, mode) != fsmOK)
        return fsmFailure;
    fsmFileReplDesc *tieBreaker = fileDesc->tieBreaker;
    if (tieBreaker != nullptr && tieBreaker->available) {
        fsmResult r = fsmOpenController(fileDesc, tieBreaker, fsmCtrlModeRead, 1);
        if (r == fsmFailure) return fsmFailure;
        if (r == fsmOK) {
            fsmResult logged = tieBreaker->controller != nullptr
                                   ? possiblyLogController(s, tieBreaker->controller)
                                   : possiblyLogLFD(s, partitionOf(tieBreaker), 0);
            if (logged != fsmOK) return fsmFailure;
        }
    }
    for (fsmFileReplDesc *image = fileDesc->replicas; image != nullptr; image = image->next)
        if (image->available && fsmOpenController(fileDesc, image, mode, 1) == fsmFailure)
            return fsmFailure;
    for (fsmFileReplDesc *image = fileDesc->replicas; image != nullptr; image = image->next) {
        fsmResult r = image->controller != nullptr
                          ? possiblyLogController(s, image->controller)
                          : possiblyLogLFD(s, image->lfdId, mode == fsmCtrlModeUpdate);
        if (r != fsmOK) return fsmFailure;
    }
    return fsmOK;
}

}  // extern "C"

namespace {

fsmResult downController(fsmSessionData *s, fsmControlDesc *controller) {
    if (!FSM_CHECK(controller)) return fsmFailure;
    if (controller->primary) return fsmErr(locPrimaryDown, fsmMsgPrimaryDown);
    if (!controller->available) return fsmOK;

    const uint32_t p = controller->lfdId;
    // Whatever happens below, the caller gets its time-out back.
    RpcTimeoutGuard timeout;
    flmTermConn(controller->lockServer.conn);
    controller->lockServer.conn = nullptr;
    controller->available = 0;

    fsmResult disconnected = fsmLogMarkedDeletedInLogList(controller)
                                 ? fsmFinishDisconnectingLog(s->logDesc, controller)
                                 : fsmDisconnectLog(s->logDesc, p);
    if (disconnected != fsmOK) return fsmFailure;

    bool allNegotiated = true;
    bool replicatedUsed = false;
    for (fsmFileDesc *fd : fileDescs(s)) {
        if (fd->tieBreaker != nullptr && partitionOf(fd->tieBreaker) == p) {
            replicatedUsed = true;
            if (fsmNegotiateVP(fd, p) != fsmOK) allNegotiated = false;
            continue;
        }
        if (fd->dbId == p) {
            fd->isOpen = 0;
            closeFirstImage(fd);
            continue;
        }
        bool attached = false;
        for (fsmFileReplDesc *r = fd->replicas; r != nullptr; r = r->next)
            if (r->controller == controller) attached = true;
        if (attached && fsmFileIsReplicated(fd)) {
            replicatedUsed = true;
            if (fsmNegotiateVP(fd, p) != fsmOK) allNegotiated = false;
        }
    }
    bool someUp = false;
    for (fsmControlDesc *c : controllers(s))
        if (c->available) someUp = true;
    if (!someUp && replicatedUsed) return fsmErr(locAllDown, fsmMsgAllDown);
    return allNegotiated ? fsmOK : fsmFailure;
}

}  // namespace

extern "C" {

fsmResult fsmDownController(fsmControlDesc *controller) {
    return downController(fsmGetWS(), controller);
}

fsmResult fsmDownControllerById(uint32_t lfdId) {
    fsmSessionData *s = fsmGetWS();
    fsmControlDesc *c = controllerById(s, lfdId);
    if (c == nullptr) {
        fsmInternalError("fsmDownControllerById: could not find controller for AP %d", int(lfdId));
        return fsmFailure;
    }
    return downController(s, c);
}

fsmResult fsmDownControllerByLockHost(const char *lockHost) {
    if (!FSM_CHECK(lockHost)) return fsmFailure;
    fsmSessionData *s = fsmGetWS();
    for (fsmControlDesc *c : controllers(s)) {
        if (c->lockServer.lockHost == nullptr || strcmp(c->lockServer.lockHost, lockHost) != 0)
            continue;
        if (downController(s, c) != fsmOK) return fsmFailure;
    }
    return fsmOK;
}

fsmResult fsmProbeController(uint32_t *lfdId) {
    int r = fomOpenReplController(*lfdId, fsmCtrlModeRead);
    if (r == omOpened) return fsmOK;
    if (r == omDown) return fsmRetry;
    return fsmFailure;
}

void fsmAddToDownLFDTable(uint32_t lfdId) {
    fsmSessionData *s = fsmGetWS();
    if (s->downPartitions == nullptr) s->downPartitions = fst_init_table(fst_numcmp, fst_numhash);
    if (s->downPartitions == nullptr) {
        fsmErr(locRecordMemory, fsmMsgNoMemory, 64);
        return;
    }
    void **slot = nullptr;
    fst_find_or_add(s->downPartitions, key(lfdId), &slot);
}

bool fsmIsInDownLFDTable(uint32_t lfdId) { return inDownTable(fsmGetWS(), lfdId); }

void fsmClearDownLFDTable(void) {
    fsmSessionData *s = fsmGetWS();
    if (s->downPartitions != nullptr) fst_free_table(s->downPartitions);
    s->downPartitions = nullptr;
}

}  // extern "C"

namespace {

int deleteEntry(fst_key, void *, void *) { return FST_DELETE; }

void clearLoggedTable(const fsmSessionData *s) {
    if (s != nullptr && s->loggedLfdTable != nullptr)
        fst_foreach(s->loggedLfdTable, deleteEntry, nullptr);
}

}  // namespace

extern "C" {

void fsmClearLogLFDTable(void) { clearLoggedTable(fsmGetWS()); }

// ---- Tie-breakers --------------------------------------------------------------------

fsmResult fsmAddTieBreaker(fsmFileDesc *fileDesc, fsmControlDesc *controller) {
    if (!FSM_CHECK(fileDesc) || !FSM_CHECK(controller)) return fsmFailure;
    // A one-image file has no view to force: its first view is entered
    // with the tie-breaker's.
    if (fileDesc->fromLog && fileDesc->numReplicas > 1 && fsmForceNewView(fileDesc, 0) != fsmOK)
        return fsmFailure;
    if (!FSM_CHECK(!fileDesc->tieBreaker)) return fsmFailure;
    int up = 0;
    if (fsmNegotiateAddTieBreaker(fileDesc, controller, &up) != fsmOK) return fsmFailure;
    fsmFileReplDesc *tieBreaker = fsmInitTieBreaker(controller);
    if (tieBreaker == nullptr) return fsmFailure;
    tieBreaker->available = up ? 1 : 0;
    fileDesc->tieBreaker = tieBreaker;
    if (fsmFileReplDesc *image = soleOpenImage(fileDesc))
        if (fnmMarkReplicated(image->nmFd, partitionOf(image), &fileDesc->view.id) < 0)
            return fsmFailure;
    return fsmOK;
}

fsmResult fsmChangeTieBreaker(fsmFileDesc *fileDesc, fsmControlDesc *controller) {
    if (!FSM_CHECK(fileDesc) || !FSM_CHECK(controller)) return fsmFailure;
    if (fileDesc->fromLog && fsmForceNewView(fileDesc, 0) != fsmOK) return fsmFailure;
    if (!FSM_CHECK(fileDesc->tieBreaker)) return fsmFailure;
    int up = 0;
    if (fsmNegotiateChangeTieBreaker(fileDesc, controller, &up) != fsmOK) return fsmFailure;
    fileDesc->tieBreaker->controller = controller;
    fileDesc->tieBreaker->lfdId = controller->lfdId;
    fileDesc->tieBreaker->available = up ? 1 : 0;
    return fsmOK;
}

static fsmResult deleteTieBreaker(fsmFileDesc *fileDesc, int noFile) {
    if (!FSM_CHECK(fileDesc)) return fsmFailure;
    if (fileDesc->fromLog && fsmForceNewView(fileDesc, 0) != fsmOK) return fsmFailure;
    if (!FSM_CHECK(fileDesc->tieBreaker)) return fsmFailure;
    if (fsmNegotiateDeleteTieBreaker(fileDesc, noFile) != fsmOK) return fsmFailure;
    freeTieBreaker(fileDesc->tieBreaker);
    fileDesc->tieBreaker = nullptr;
    if (fsmFileReplDesc *image = soleOpenImage(fileDesc))
        if (fnmMarkNonReplicated(image->nmFd) < 0) return fsmFailure;
    return fsmOK;
}

fsmResult fsmDeleteTieBreaker(fsmFileDesc *fileDesc) { return deleteTieBreaker(fileDesc, 0); }

fsmResult fsmDeleteTieBreakerNoFile(fsmFileDesc *fileDesc) { return deleteTieBreaker(fileDesc, 1); }

}  // extern "C"

extern "C" {

void fsmSetCtrlStandIns(const fsmCtrlStandIns *installed) {
    standIns = installed != nullptr ? *installed : fsmCtrlStandIns{};
}

const fsmCtrlStandIns *fsmGetCtrlStandIns(void) { return &standIns; }

}  // extern "C"
