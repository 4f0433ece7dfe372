/*
 * Recovery of dead transactions: the journal manager's recovery driver,
 * a single journal, and the local host's dead transactions of an FD.
 *
 * Two passes over the entries. The first reconnects each journal and
 * undoes its physical records (fsmPreRecovery, fsmPreAbort), keeping the
 * lists it hands over with the entry. The second reconnects each journal
 * again and reads it once more (fsmRescanLogs): when it still needs its
 * logical undo the boot partition's system database and catalog are
 * opened and fomFinishAbort undoes the records from the first pass's
 * lists, the journal continued where that pass left it
 * (fsmReconnectTrans); otherwise the storage transaction is ended at
 * once. The catalog undo
 * needs only the catalog's hard-wired classes, so recovery opens the boot
 * partition without loading the stored schema; the undo of index entries
 * reads keys through user classes' layouts and loads it first, when the
 * process has not loaded it yet.
 */
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fileaccess/fnm_host.h"
#include "objects/fom_boot.h"
#include "objects/fom_cat.h"
#include "objects/fom_db.h"
#include "objects/fom_lfd.h"
#include "objects/fom_oc.h"
#include "objects/fom_sdb.h"
#include "objects/fom_session.h"
#include "objects/fom_tran.h"
#include "index/fim_session.h"
#include "platform/feh.h"
#include "platform/fos.h"
#include "storage/startup/fsm.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/base/fsm_err.h"
#include "transactions/fjm.h"
#include "transactions/flm.h"
#include "transactions/fsm_lock.h"
#include "transactions/fsm_logdesc.h"
#include "transactions/fsm_logsess.h"
#include "transactions/fsm_recover.h"
#include "transactions/fsm_tran.h"

namespace {

fomResult announceNoRecovery(const fomSessionData *ws, uint16_t partition) {
    flmBeginTransLFDArg request;
    memset(&request, 0, sizeof request);
    request.lfdId = partition;
    request.fdId = ws->fdNumber;
    fv_strcpyn(request.lockHost, ws->lockHost, int(sizeof request.lockHost));
    const flmConnResult r = flmNoRecoverFD(&request);
    if (r.status == flmRcOK) {
        flmCloseConn(r.conn);
        return fomSuccess;
    }
    if (r.status == flmRcCannotConnSrvr) return fomSuccess;  // the begin reports it
    flmSignalError(r.status, nullptr);
    return fomFailure;
}

// Reconnects the entry's journal in a new storage transaction of the
// dead transaction's id and opens the journal's partition again, so that
// the files its records name are bound to its controller. The boot
// partition's controller becomes the boot controller.
fomResult reconnect(fomSessionData *ws, const fomRecoverEntry *e, uint16_t primary,
                    uint16_t partition) {
    ws->tranId = int32_t(e->tid);
    if (fsmPreRecovery(primary, partition, e->journalHost, e->journalPath, e->tid) != fsmOK)
        return fomFailure;
    fsmControlDesc *controller = nullptr;
    if (fsmDoRegisterServer(partition, ws->lockHost, e->journalHost, e->journalPath, 1, 1,
                            &controller) != fsmOK)
        return fomFailure;
    ws->bootController = fsmGetControllerById(primary);
    if (ws->bootController == nullptr) {
        fomErr(fomMsgControllerNotReconnected, int(ws->bootPartition));
        return fomFailure;
    }
    return fomSuccess;
}

uint16_t primaryOf(const fomSessionData *ws) { return fomSystemDBOf(ws->bootPartition); }

uint16_t partitionOf(const fomSessionData *ws, const fomRecoverEntry *e) {
    return e->partition != 0 ? uint16_t(e->partition) : primaryOf(ws);
}

// First pass: the physical undo of the entry's journal (its pages back,
// the journal cut at its logical end); the lists it hands over stay with
// the entry for the second pass.
fomResult undoPhysical(fomSessionData *ws, fomRecoverEntry *e) {
    const uint16_t primary = primaryOf(ws), partition = partitionOf(ws, e);
    // This process recovers the partition itself, holding the recovery
    // lock: the lock server is told not to recover it automatically, which
    // the begin below would otherwise set off; its recovery would find the
    // lock taken, fail, and hold the dead transaction's locks against this
    // one (3038 on the begin).
    ws->tranId = int32_t(e->tid);
    if (ws->locking && announceNoRecovery(ws, partition) != fomSuccess) return fomFailure;
    if (reconnect(ws, e, primary, partition) != fomSuccess) return fomFailure;
    memset(&e->lists, 0, sizeof e->lists);
    if (fsmPreAbort(e->tid, e->state, &e->lists) != fsmOK) return fomFailure;
    // The latches of a transaction still to be undone logically are let
    // go, so that the undo of the other entries is not kept waiting.
    if (!e->lists.committed && fsmReleaseLatches() != fsmOK) return fomFailure;
    fomClearDBAndLFDTabs();
    return fomSuccess;
}

// The undo of an index entry finds it by its key, read through the indexed
// class's layout: a user class, which the type tables know only once the
// stored schema is loaded. A process whose first act is a recovery has
// loaded none (the catalog's undo needs only the hard-wired classes); it
// is loaded here, once for the process, as opening the federation would,
// after the journal's pages were put back.
fomResult loadSchemaForIndexes() {
    if (fomSchemaIsLoaded()) return fomSuccess;
    return fomLoadSchema();
}

// Second pass: the journal is read again to see whether it still needs
// its logical undo; the object manager carries that out from the lists of
// the first pass, with the journal continued where that pass left it.
fomResult finishOne(fomSessionData *ws, fomRecoverEntry *e, int *reported) {
    const uint16_t primary = primaryOf(ws), partition = partitionOf(ws, e);
    if (reconnect(ws, e, primary, partition) != fomSuccess) return fomFailure;
    int noUndo = 0;
    if (fsmRescanLogs(&noUndo) != fsmOK) return fomFailure;
    // Index entry records of a transaction that did not commit are undone
    // by the object manager's end of the abort (phase three) too, though
    // no other logical record needs it.
    const bool indexEntries = e->lists.indexEntries && !e->lists.committed;
    if (fsmReconnectTrans(&e->lists) != fsmOK) return fomFailure;
    if (noUndo || (e->lists.omList == nullptr && !indexEntries)) {
        if (fsmFinishAbortTran(e->tid, 1) != fsmOK) return fomFailure;
    } else {
        fomClearDBAndLFDTabs();
        if (fomOpenFDFile(ws->bootPartition, ws->bootController, &ws->fdFile, nullptr, ws->lockHost,
                          fomDBModeUpdate, nullptr) != fomSuccess ||
            (indexEntries && loadSchemaForIndexes() != fomSuccess) ||
            fomFinishAbort(&e->lists) != fomSuccess)
            return fomFailure;
    }
    *reported = e->lists.committed && e->state == fv2PCCommit ? 2 : 1;
    fomClearDBAndLFDTabs();
    return fomSuccess;
}

// The entries to recover, one per transaction. A transaction that
// reached several partitions left a copy of its journal in each, each
// listed on its own; it is recovered once, from the copy of the partition
// this process booted in when there is one (the copies of the other
// partitions are reached through it, as the storage manager reopens the
// transaction's partitions). A copy of another partition recovered on
// its own would make that partition the primary one, without this
// process's boot controller.
// Copies of one transaction carry its id and the process and host that
// wrote them, each in a partition of its own; two journals in the same
// partition are two transactions (transactions without locks share one
// id, and one process may run several sessions). A journal whose
// information cannot be read is recovered on its own, as listed.
std::vector<fomRecoverEntry *> oneCopyEach(const fomSessionData *ws, fomRecoverEntry *list) {
    struct Transaction {
        fomRecoverEntry *entry;
        fsmLogInfo info;
        std::vector<uint32_t> partitions;
    };
    const uint16_t primary = primaryOf(ws);
    std::vector<Transaction> chosen;
    for (fomRecoverEntry *e = list; e != nullptr; e = e->next) {
        fsmLogInfo info{};
        if (fsmGetLogInfo(e->journalHost, e->journalPath, &info) != fsmOK) {
            chosen.push_back({e, info, {}});
            continue;
        }
        auto same = std::find_if(chosen.begin(), chosen.end(), [&](const Transaction &t) {
            return !t.partitions.empty() && t.entry->tid == e->tid && t.info.pid == info.pid &&
                   strcmp(t.info.host, info.host) == 0 &&
                   std::find(t.partitions.begin(), t.partitions.end(), info.lfdId) ==
                       t.partitions.end();
        });
        if (same == chosen.end()) {
            chosen.push_back({e, info, {info.lfdId}});
            continue;
        }
        same->partitions.push_back(info.lfdId);
        if (partitionOf(ws, e) == primary) same->entry = e;
    }
    std::vector<fomRecoverEntry *> entries;
    for (const Transaction &t : chosen) entries.push_back(t.entry);
    return entries;
}

// The lock server and journal directory of a partition other than the
// boot partition.
struct PartitionServer {
    std::string lockHost, journalHost, journalDir;
};

// The partitions of the FD with a lock server of their own (its lock host
// is neither empty nor the boot partition's), one entry per lock host, read
// from the global catalog of the transaction's open FD. A partition whose
// information cannot be read is left out.
void readPartitionServers(fomSessionData *ws, std::vector<PartitionServer> *out) {
    std::vector<uint16_t> ids;
    if (fomOpenCatOC(fomGlobalDB, fomDBModeRead) != fomSuccess) return;
    for (uint16_t p = 0;;) {
        fomHandle h;
        if (fomCatNextLFDEntry(&p, &h, 0) != fomSuccess) break;
        ids.push_back(p);
    }
    fomCloseCatOC(fomGlobalDB, fomDBModeRead);
    for (uint16_t p : ids) {
        if (p == ws->bootPartition) continue;
        fomFileId systemDB, journalDir;
        memset(&systemDB, 0, sizeof systemDB);
        memset(&journalDir, 0, sizeof journalDir);
        char lockHost[fomHostSize] = "";
        if (fomGetLFDInfoGlobal(p, &systemDB, &journalDir, lockHost, nullptr, nullptr, nullptr,
                                nullptr) != fomSuccess)
            continue;
        if (lockHost[0] == '\0' || strcmp(lockHost, ws->lockHost) == 0) continue;
        if (std::any_of(out->begin(), out->end(),
                        [&](const PartitionServer &s) { return s.lockHost == lockHost; }))
            continue;
        // Without a journal directory of its own the partition's journals
        // lie beside its system database, as when the partition is opened.
        PartitionServer server;
        server.lockHost = lockHost;
        if (journalDir.path[0] != '\0') {
            server.journalHost = journalDir.host;
            server.journalDir = journalDir.path;
        } else {
            server.journalHost = systemDB.host;
            server.journalDir = fnmPathName(systemDB.path);
        }
        out->push_back(server);
    }
}

// The ending of dead transactions that no journal names, which the journal
// manager carries out at the boot partition's lock server, at the lock
// server of every other partition of the FD: a process killed between the
// ends of its transaction at two servers (the commit ends it at one after
// the other), or before its journal held it, leaves the transaction and
// its locks at the servers it had not reached, which no journal leads a
// recovery to. The partitions are read from the catalog in a read
// transaction of their own, ended before the servers are asked. The step
// is done only outside a transaction that has begun (one begun lazily is
// begun again the same way), and nothing in it fails the open: a catalog
// that cannot be read, a server that cannot be reached or that refuses,
// leave the dead transactions there as they were, their errors dropped.
// 2000, or 0 when the read transaction could not be ended.
fomResult endDeadAtPartitions(fomSessionData *ws, const char *host, const char *bootPath) {
    if (!ws->locking || !flmActive() || ws->tranId > 0) return fomSuccess;
    const int32_t begun = ws->tranId;
    int32_t *feedback = ws->tranIdFeedback;
    const int mrowType = ws->mrowMode == 2 ? fomMrowFD : ws->mrowMode == 1 ? fomMrowType : 0;
    const int indexMode = fimGetIndexMode();

    fehSessionData *errors = fehSessionDataGetFunction();
    if (errors == nullptr) return fomSuccess;
    // The errors the caller kept saved stay out of the ones dropped here.
    const fvErrorHandler handler = errors->errorHandler;
    fehSavedError *savedHead = errors->savedHead, *savedTail = errors->savedTail;
    errors->savedHead = errors->savedTail = nullptr;
    errors->errorHandler = fehSavingErrorHandler;
    auto restoreErrors = [&] {
        fehFreeSavedErrors();
        errors->errorHandler = handler;
        errors->savedHead = savedHead;
        errors->savedTail = savedTail;
    };

    std::vector<PartitionServer> servers;
    ws->tranId = 0;
    int32_t id = 0;
    if (fomBeginTran(&id, mrowType, indexMode) != fomSuccess) {
        restoreErrors();
        ws->tranId = begun;
        return fomSuccess;
    }
    uint32_t fdNumber = 0;
    const fomResult opened = fomGetFDID(host, bootPath, &fdNumber, fomDBModeRead, nullptr);
    if (opened == fomSuccess || opened == fomPositionSet) readPartitionServers(ws, &servers);
    restoreErrors();
    if (ws->tranId != 0 && fomAbortTran(0) != fomSuccess) return fomFailure;
    ws->tranId = 0;

    errors->savedHead = errors->savedTail = nullptr;
    errors->errorHandler = fehSavingErrorHandler;
    for (const PartitionServer &s : servers)
        fjmEndDeadTransactionsAt(host, bootPath, s.lockHost.c_str(), s.journalHost.c_str(),
                                 s.journalDir.c_str());
    restoreErrors();
    if (begun == -1) return fomBeginTranWithFeedback(feedback, mrowType, indexMode);
    return fomSuccess;
}

}  // namespace

extern "C" {

int fomRecoverManyLogs(fomRecoverEntry *list, fjmReportFunc callback) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr || !fomIsOmInitCalled()) {
        fomErr(fomMsgNotInitialized);
        return fomFailure;
    }
    fsmSetFatalFlag(fsmFatal);
    ws->abortInProgress = 1;
    ws->tranOpenMode = fomDBModeUpdate;
    fomClearDBAndLFDTabs();
    bool recoveryMode = false;
    bool cleaned = false;
    fomRecoverEntry *current = list;
    bool ok = fsmInit(ws->fileTableSize, ws->initialBuffers, ws->maximumBuffers, ws->pageSize,
                      int(ws->fdNumber), ws->fdFullName) == fsmOK;
    if (!ok) fomErr(fomMsgStorageInit);
    if (ok) {
        ws->storageStarted = 1;
        ok = fomFakeTheSDBCache() == fomSuccess;
    }
    if (ok) {
        if (!ws->locking) fsmNoLock();
        fsmSetRecoveryMode();
        fsmLogBeginReplay();
        recoveryMode = true;
        // First every journal's pages are put back, then each
        // transaction's catalog changes are undone. An entry that fails
        // ends the recovery, after the ones before it were finished.
        const std::vector<fomRecoverEntry *> chosen = oneCopyEach(ws, list);
        size_t failed = chosen.size();
        for (size_t i = 0; i < chosen.size(); i++) {
            if (undoPhysical(ws, chosen[i]) == fomSuccess) continue;
            // The failed entry's storage transaction goes before the others
            // are finished.
            failed = i;
            fsmCleanFailedAbort();
            cleaned = true;
            break;
        }
        for (size_t i = 0; i < failed; i++) {
            fomRecoverEntry *e = chosen[i];
            int state = 0;
            if (finishOne(ws, e, &state) != fomSuccess) {
                failed = i;
                cleaned = false;
                break;
            }
            if (callback != nullptr) callback(e->tid, state);
        }
        ok = failed == chosen.size();
        current = ok ? nullptr : chosen[failed];
    }
    if (recoveryMode) fsmLogEndReplay();
    if (ok) {
        fsmDeleteCachedLogFiles();
        fsmClearRecoveryMode();
        fsmClearFatalFlag();
    } else {
        if (!cleaned) fsmCleanFailedAbort();
        if (recoveryMode) fsmClearRecoveryMode();
        fsmClearFatalFlag();
        fomErr(fomMsgAbortFailed);
        if (callback != nullptr) callback(current != nullptr ? current->tid : 0, 0);
    }
    fomClearDBAndLFDTabs();
    ws->abortInProgress = 0;
    ws->tranId = 0;
    ws->prepared = 0;
    ws->tranOpenMode = 0;
    ws->bootController = nullptr;
    return ok ? fomSuccess : fomFailure;
}

fomResult fomRecoverLog(uint32_t id, const char *journalHost, const char *journalPath) {
    fomRecoverEntry entry;
    memset(&entry, 0, sizeof entry);
    entry.tid = id;
    entry.state = 0;
    entry.journalHost = const_cast<char *>(journalHost != nullptr ? journalHost : "");
    entry.journalPath = const_cast<char *>(journalPath != nullptr ? journalPath : "");
    const fomResult r = fomRecoverManyLogs(&entry, nullptr);
    fsmLogFreeRecoverLists(&entry.lists);
    return r;
}

fomResult fomRecoverLocal(const char *host, const char *bootPath, fjmResolveFunc resolve,
                          fjmReportFunc report) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr || !fomIsOmInitCalled()) {
        fomErr(fomMsgNotInitialized);
        return fomFailure;
    }
    // In no-lock mode the lock client is bypassed before the journal
    // manager runs: it would otherwise register the FD with a lock server
    // and ask one for read-only transactions, though the storage manager,
    // which bypasses the client when it starts, has not started yet.
    if (!ws->locking) fsmNoLock();
    int rc = fjmRecoverLocalMsg(host, bootPath, 1, resolve, nullptr, nullptr);
    if (rc == fjmFailure) return fomFailure;
    if (rc == fjmEnd) return endDeadAtPartitions(ws, host, bootPath);
    const int mrowType = ws->mrowMode == 2 ? fomMrowFD : ws->mrowMode == 1 ? fomMrowType : 0;
    const int indexMode = fimGetIndexMode();
    int32_t *feedback = ws->tranIdFeedback;
    // The recovery runs outside the caller's lazily begun transaction.
    const int32_t begun = ws->tranId;
    if (begun == -1) ws->tranId = 0;
    fomFileId file;
    if (ws->fdShortName[0] == '\0') {
        if (fomBootFD(host, bootPath, ws->lockHost, &file) != fomSuccess) return fomFailure;
        ws->fdFile = file;
    }
    ws->fdBooted = 1;
    rc = fjmRecoverLocalMsg(host, bootPath, 0, resolve, report, nullptr);
    if (rc == fjmFailure) return fomFailure;
    if (rc == fjmEnd) {
        ws->tranId = begun;
        return endDeadAtPartitions(ws, host, bootPath);
    }
    // The session keeps where the new transaction's id goes until the
    // transaction begins: never a local of this call.
    if (fomBeginTranWithFeedback(feedback, mrowType, indexMode) != fomSuccess) return fomFailure;
    return endDeadAtPartitions(ws, host, bootPath);
}

fomResult fomGetLogInfo(const char *host, const char *path, fsmLogInfo *info) {
    const int r = fsmGetLogInfo(host, path, info);
    if (r == fsmFailure) return fomFailure;
    return r == fsmRetry ? fomPositionSet : fomSuccess;
}

}  // extern "C"
