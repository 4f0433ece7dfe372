/*
 * Reaching partitions: journal file names, partition information, opening
 * a partition in a transaction and upgrading it.
 */
#include "objects/fom_lfd.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "fileaccess/fnm_host.h"
#include "objects/fom_boot.h"
#include "objects/fom_cat.h"
#include "objects/fom_catcls.h"
#include "objects/fom_db.h"
#include "objects/fom_file.h"
#include "objects/fom_later.h"
#include "objects/fom_obj.h"
#include "objects/fom_oc.h"
#include "objects/fom_text.h"
#include "platform/fcm.h"
#include "platform/feh.h"
#include "platform/fos.h"
#include "storage/startup/fsm.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/containers/fsm_replica.h"
#include "storage/base/fsm_err.h"

namespace {

// Local autonomy forbids reaching outside whatever ignoreOffline says; an offline boot partition
// does so only while ignoreOffline is clear. With bootPartitionOffline 1 and ignoreOffline 1 the
// result is false, but setting localAutonomy makes it true again.
bool outsideForbidden(const fomSessionData *ws) {
    return ws->localAutonomy || (ws->bootPartitionOffline && !ws->ignoreOffline);
}

void clearFileId(fomFileId *id) {
    if (id != nullptr) memset(id, 0, sizeof *id);
}

}  // namespace

extern "C" {

const char fomJournalType[] = "JNL";

/* ---- Journal file names ------------------------------------------------------------------ */

fomResult fomAssnJnl(const fomFileId *location, const fomFileId *defaultLocation,
                     uint16_t partition, fomFileId *journalFile) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr || journalFile == nullptr) return fomFailure;
    const char *host = nullptr;
    const char *directory = nullptr;
    // Zero means that no move is recorded, so a call for partition 0 cannot pick up the move
    // fields. A recorded move wins even over a location the caller gave.
    if (ws->journalMovePartition != 0 && partition == ws->journalMovePartition) {
        host = ws->journalMoveHost;
        directory = ws->journalMovePath;
    } else if (location != nullptr && location->host[0] != '\0') {
        if (location->path[0] == '\0') {
            fomErr(fomMsgHostWithoutPath);
            return fomFailure;
        }
        host = location->host;
        directory = location->path;
    } else if (location != nullptr && location->path[0] != '\0') {
        // The branch above took the locations with a host, so the host passed on here is an empty
        // string.
        host = location->host;
        directory = location->path;
    } else if (defaultLocation != nullptr) {
        host = defaultLocation->host;
        directory = defaultLocation->path;
    } else {
        fomErr(fomMsgHostWithoutPath);
        return fomFailure;
    }
    char realHost[fnmHostNameSize] = "", realDir[fnmPathNameSize] = "";
    fnmGetRealName(host, directory, realHost, realDir);
    char localHost[fomHostSize] = "";
    fnmGetHostName(localHost, sizeof localHost);
    // Sixteen bytes hold the longest values: "_65535_" needs 8 with its terminator, and a 32-bit
    // process id such as "_4294967295_" needs 13.
    char partitionPart[16], pidPart[16], sessionPart[16];
    snprintf(partitionPart, sizeof partitionPart, "_%u_", unsigned(partition));
    snprintf(pidPart, sizeof pidPart, "_%u_", unsigned(getpid()));
    snprintf(sessionPart, sizeof sessionPart, "_%u",
             unsigned(fcmSessionIdGet(fcmSessionCurrentGetFunction())));
    const char *user = fosGetUserName();
    // The partition, host, process, user and session together keep the journals of concurrent
    // sessions apart. For FD "sales", partition 3, host "alpha", process 4711, user "ann" and
    // session 2 the pieces are fv_, sales, _3_, alpha, _4711_, ann and _2. The count passed to
    // fnmCreateName must be changed along with this list.
    const char *pieces[] = {"fv_",      ws->fdShortName, partitionPart,
                            localHost,  pidPart,         user != nullptr ? user : "",
                            sessionPart};
    char path[fnmPathNameSize] = "";
    fnmCreateName(realHost, realDir, 7, pieces, 0, fomJournalType, path);
    // The output is cleared only now, when location has been resolved into local buffers, so a
    // caller may pass one object as both location and journalFile.
    clearFileId(journalFile);
    fomCopyText(journalFile->host, sizeof journalFile->host, realHost);
    fomCopyText(journalFile->path, fomFDTabJournalPathSize, path);
    return fomSuccess;
}

void fomLFDJnlFileChanging(uint16_t partition, const char *host, const char *directory) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) return;
    // One move is held at a time, and a later call replaces it. It affects only names that
    // fomAssnJnl makes afterwards, and a partition of 0 turns the override off.
    ws->journalMovePartition = partition;
    fomCopyText(ws->journalMoveHost, sizeof ws->journalMoveHost, host);
    fomCopyText(ws->journalMovePath, sizeof ws->journalMovePath, directory);
}

/* ---- Partition information ---------------------------------------------------------------- */

fomResult fomOpenLFDObj(uint16_t partition, uint8_t mode, fomHandle *out) {
    // On success the caller holds both the partition object and the catalog container. It must
    // close the object first and then the container, with the same mode as here.
    if (fomOpenCatOC(fomGlobalDB, mode) != fomSuccess) return fomFailure;
    if (fomLookupLFDObj(fomGlobalDB, out, partition, mode) != fomSuccess) {
        fomCloseCatOC(fomGlobalDB, mode);
        return fomFailure;
    }
    return fomSuccess;
}

fomResult fomGetLFDInfoGlobal(uint16_t partition, fomFileId *systemDBFile, fomFileId *journalDir,
                              char *lockHost, fomFileId *bootFile, char *name, char *fdName,
                              uint32_t *offline) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) return fomFailure;
    fomHandle h;
    if (fomOpenLFDObj(partition, fomDBModeRead, &h) != fomSuccess) return fomFailure;
    // This closes the container only; a path that still has an object open closes that object
    // before calling it.
    auto fail = [&]() {
        fomCloseCatOC(fomGlobalDB, fomDBModeRead);
        return fomFailure;
    };
    auto *p = static_cast<fomLFD *>(h.data);
    if (fomGetFdConnectInfo(&p->info, systemDBFile, journalDir, lockHost) != fomSuccess ||
        (bootFile != nullptr && fomGetFileId(&p->bootFile, bootFile) != fomSuccess)) {
        fomCloseObj(&h, 0, ws);
        return fail();
    }
    if (name != nullptr) fomCopyText(name, fomCatNameSize, p->name);
    // Bit 0 of the flags is the offline bit, so flags of 5 give 1 and flags of 4 give 0. Name and
    // flags are taken before the close because p points into the open object.
    if (offline != nullptr) *offline = p->flags & 1u;
    if (fomCloseObj(&h, 0, ws) != fomSuccess) {
        fomErr(fomMsgCatClose);
        return fail();
    }
    // The FD's name comes from the global catalog's root, not from the partition object, and is
    // looked up only when asked for.
    if (fdName != nullptr) {
        fomHandle root;
        if (fomLookupFDRoot(fomGlobalDB, &root, fomDBModeRead) != fomSuccess) {
            fomErr(fomMsgRootOpen);
            return fail();
        }
        fomCopyText(fdName, fomCatNameSize, static_cast<fomRoot2 *>(root.data)->name);
        fomCloseObj(&root, 0, ws);
    }
    // The container's close has just been tried, so a failure here returns directly instead of
    // going through fail(). The outputs are already filled by then and count only when the call
    // succeeds.
    if (fomCloseCatOC(fomGlobalDB, fomDBModeRead) != fomSuccess) {
        fomErr(fomMsgCatClose);
        return fomFailure;
    }
    return fomSuccess;
}

fomResult fomGetLFDInfo(uint16_t partition, fomFileId *systemDBFile, fomFileId *journalDir,
                        char *lockHost, fomFileId *bootFile, char *name, char *fdName,
                        uint32_t *offline) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) return fomFailure;
    // Only the global catalog can answer for the boot file, so the request is refused when the
    // session may not reach outside its boot partition.
    if (bootFile != nullptr && outsideForbidden(ws)) {
        fomErr(fomMsgOutsideOffline);
        return fomFailure;
    }
    // The boot partition is answered from the session and, for names, from its own system
    // database. That keeps this path usable while the global catalog is out of reach.
    if (partition != ws->bootPartition || bootFile != nullptr)
        return fomGetLFDInfoGlobal(partition, systemDBFile, journalDir, lockHost, bootFile, name,
                                   fdName, offline);
    if (name != nullptr || fdName != nullptr) {
        const uint16_t sysDb = fomSystemDBOf(partition);
        if (fomOpenCatOC(sysDb, fomDBModeRead) != fomSuccess) {
            fomErr(fomMsgOpenSysDB);
            return fomFailure;
        }
        fomHandle root;
        if (fomLookupFDRoot(sysDb, &root, fomDBModeRead) != fomSuccess) {
            fomCloseCatOC(sysDb, fomDBModeRead);
            fomErr(fomMsgRootOpen);
            return fomFailure;
        }
        const auto *r = static_cast<const fomRoot2 *>(root.data);
        if (name != nullptr) fomCopyText(name, fomCatNameSize, r->name);
        // A root written before it kept the FD's name apart holds it as
        // its own name (the root of an FD without partitions).
        if (fdName != nullptr)
            fomCopyText(fdName, fomCatNameSize, r->fdName[0] != '\0' ? r->fdName : r->name);
        fomCloseObj(&root, 0, ws);
        if (fomCloseCatOC(sysDb, fomDBModeRead) != fomSuccess) {
            fomErr(fomMsgCatClose);
            return fomFailure;
        }
    }
    if (systemDBFile != nullptr) *systemDBFile = ws->fdFile;
    // The session keeps the path of its journal, so journalDir gets what fnmPathName takes from it
    // rather than the path itself.
    if (journalDir != nullptr) {
        clearFileId(journalDir);
        fomCopyText(journalDir->host, sizeof journalDir->host, ws->journalHost);
        char *dir = fnmPathName(ws->journalPath);
        fomCopyText(journalDir->path, sizeof journalDir->path, dir);
    }
    if (lockHost != nullptr) fomCopyText(lockHost, fomHostSize, ws->lockHost);
    if (offline != nullptr) *offline = ws->bootPartitionOffline;
    return fomSuccess;
}

/* ---- Opening partitions ------------------------------------------------------------------- */

fomResult fomDoOpenLFD(uint16_t partition, uint8_t mode, fomFDTab **entryOut) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) return fomFailure;
    // Cleared first, so that a caller who passed entryOut finds null after any later failure.
    if (entryOut != nullptr) *entryOut = nullptr;
    // The removal list is checked before the table of open partitions: a partition being removed
    // is refused even when it is already open.
    if (fomOnNukeLFDList(partition)) {
        ws->partitionUnavailable = 1;
        fomErr(fomMsgNukedPartition, int(partition));
        return fomFailure;
    }
    fomFDTab *entry = nullptr;
    // A failure of fomIsFDOpen means here that the partition is not open yet, which leads to
    // opening it and is not an error.
    if (fomIsFDOpen(partition, &entry) != fomSuccess) {
        fomFileId sysFile, journalDir;
        char lockHost[fomHostSize] = "";
        uint32_t offline = 0;
        if (fomGetLFDInfo(partition, &sysFile, &journalDir, lockHost, nullptr, nullptr, nullptr,
                          &offline) != fomSuccess)
            return fomFailure;
        // ignoreOffline lets a caller through to an offline partition; marking one online depends
        // on this, since its root must be updated while the bit is still set.
        if (offline && !ws->ignoreOffline) {
            fomErr(fomMsgOfflinePartition, int(partition));
            ws->partitionUnavailable = 1;
            return fomFailure;
        }
        if (fomOpenPartition(&sysFile, lockHost, &journalDir, mode, partition, &entry) !=
            fomSuccess)
            return fomFailure;
    } else if (entry->mode < mode) {
        if (fomUpgradeFDMode(entry, mode) != fomSuccess) return fomFailure;
    }
    if (entryOut != nullptr) *entryOut = entry;
    return fomSuccess;
}

fomResult fomOpenLFD(uint16_t partition, uint8_t mode) {
    return fomDoOpenLFD(partition, mode, nullptr);
}

fomResult fomOpenPartition(const fomFileId *systemDBFile, const char *lockHost,
                           const fomFileId *journalDir, uint8_t mode, uint16_t partition,
                           fomFDTab **entryOut) {
    fomSessionData *ws = fomGetWS();
    // Uninitialised and without a transaction alike: nothing to open a
    // partition in.
    if (ws == nullptr || !fomIsOmInitCalled() || ws->tranId == 0) {
        fomErr(fomMsgNotInitialized);
        return fomFailure;
    }
    if (outsideForbidden(ws)) {
        fomErr(fomMsgOutsideOffline);
        return fomFailure;
    }
    // A boot partition of 0 means that the session has not booted.
    if (ws->bootPartition == 0) {
        fomErr(fomMsgConnectBeforeBoot);
        return fomFailure;
    }
    fomFDTab *entry = nullptr;
    // This function can be called directly, so it makes its own check for an open partition. When
    // one is found by its id, the file names and lock host passed in are not used.
    if (fomIsFDOpen(partition, &entry) == fomSuccess) {
        if (entry->mode < mode && fomUpgradeFDMode(entry, mode) != fomSuccess) return fomFailure;
        if (entryOut != nullptr) *entryOut = entry;
        return fomSuccess;
    }
    return fomConnectFD(systemDBFile, lockHost, journalDir, partition, mode, entryOut);
}

fomResult fomConnectFD(const fomFileId *systemDBFile, const char *lockHost,
                       const fomFileId *journalDir, uint16_t partition, uint8_t mode,
                       fomFDTab **entryOut) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr || !fomIsOmInitCalled()) {
        fomErr(fomMsgNotInitialized);
        return fomFailure;
    }
    if (entryOut != nullptr) *entryOut = nullptr;
    // Every failure from here on counts as the partition being unreachable. fomOpenReplController
    // reads this flag to return fomPositionSet instead of resignalling the errors.
    auto unavailable = [&]() {
        ws->partitionUnavailable = 1;
        return fomFailure;
    };
    // Without a journal location of its own the partition's journal goes beside its system
    // database: for /data/p3/p3.FDDB the fallback directory is /data/p3. systemDBFile must
    // therefore not be null.
    fomFileId fallback, journal;
    clearFileId(&fallback);
    fomCopyText(fallback.host, sizeof fallback.host, systemDBFile->host);
    char *dir = fnmPathName(systemDBFile->path);
    fomCopyText(fallback.path, sizeof fallback.path, dir);
    // The order is fixed by what each step needs: the controller is registered under the journal's
    // name, and the file is opened through the controller.
    if (fomAssnJnl(journalDir, &fallback, partition, &journal) != fomSuccess) return unavailable();
    fsmControlDesc *controller = nullptr;
    if (fomGetController(partition, lockHost, &journal, mode, &controller) != fomSuccess)
        return unavailable();
    fomFDTab *entry = nullptr;
    if (fomOpenFDFile(partition, controller, systemDBFile, &journal, lockHost, mode, &entry) !=
        fomSuccess)
        return unavailable();
    if (entryOut != nullptr) *entryOut = entry;
    return fomSuccess;
}

// A null lock host is passed on as an empty string, while journalFile and out must not be null.
// After a failure *out is null.
fomResult fomGetController(uint16_t partition, const char *lockHost, const fomFileId *journalFile,
                           uint8_t mode, fsmControlDesc **out) {
    *out = fsmRegisterServer(partition, lockHost != nullptr ? lockHost : "", journalFile->host,
                             journalFile->path, mode);
    return *out != nullptr ? fomSuccess : fomFailure;
}

/* Opens the partition of a database image for the storage manager, which
 * names it by its controller's id; an unreachable partition is not an
 * error for the caller (2002, the saved errors dropped). */
int fomOpenReplController(uint32_t controllerId, int mode) {
    fomSessionData *ws = fomGetWS();
    fehSessionData *errors = fehSessionDataGetFunction();
    // A session that works below the object manager (a recovery program,
    // the storage tools) has no partition to open through it: the storage
    // manager goes on with the controller it has.
    if (ws == nullptr || ws->fdShortName[0] == '\0') return fomSuccess;
    if (errors == nullptr) return fomFailure;
    // Errors are held back until the outcome is known, since an unreachable partition must leave
    // none behind.
    const fvErrorHandler previous = errors->errorHandler;
    errors->errorHandler = fehSavingErrorHandler;
    // Cleared before the attempt: a flag left by an earlier failure would make a real error look
    // like an unreachable partition, and its messages would be dropped.
    ws->partitionUnavailable = 0;
    const fomResult r = fomOpenLFD(fomPartitionOfController(controllerId), uint8_t(mode));
    // The caller's handler is put back before the saved errors are signalled again below;
    // otherwise they would only be saved once more.
    errors->errorHandler = previous;
    if (r == fomSuccess) {
        fehFreeSavedErrors();
        return fomSuccess;
    }
    if (ws->partitionUnavailable) {
        fehFreeSavedErrors();
        return fomPositionSet;
    }
    fehResignalSavedErrors();
    return fomFailure;
}

/* Whether the partition can be reached now: the controller the storage
 * manager knows says so; otherwise its opening is tried, and a partition
 * that cannot be reached is recorded as down. The attempt's errors are
 * dropped. */
fomResult fomIsAPAvailable(uint16_t partition, int *available) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr || available == nullptr) return fomFailure;
    *available = 0;
    const uint16_t id = fomSystemDBOf(partition);
    // When the storage manager can answer, its answer is reduced to 0 or 1. Success then means
    // only that the state is known: the result can be 2000 with *available 0.
    if (fsmIsAPAvailable(id, available) == fsmOK) {
        *available = *available != 0;
        return fomSuccess;
    }
    fehSessionData *errors = fehSessionDataGetFunction();
    if (errors == nullptr) return fomFailure;
    const fvErrorHandler previous = errors->errorHandler;
    // fomOpenReplController installs a saving handler of its own and then restores this one. The
    // errors it signals again after a real failure are thus caught here and dropped below.
    errors->errorHandler = fehSavingErrorHandler;
    const int r = fomOpenReplController(id, fomDBModeUpdate);
    errors->errorHandler = previous;
    fehFreeSavedErrors();
    // Any result other than success records the partition as down, a real failure as well as 2002,
    // and r still tells the caller which it was.
    if (r == fomSuccess) *available = 1;
    else fsmAddToDownLFDTable(id);
    return r;
}

/* ---- Upgrading ------------------------------------------------------------------------------- */

fomResult fomUpgradeFDMode(fomFDTab *entry, uint8_t mode) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr || entry == nullptr) return fomFailure;
    // A partition cannot be raised to update in a transaction that is not itself open for update.
    // fomUpgradeTxnMode raises the transaction first for this reason.
    if (mode == fomDBModeUpdate && ws->tranOpenMode != fomDBModeUpdate) {
        fomErr(fomMsgFDReadOnly);
        return fomFailure;
    }
    // The controller is upgraded before the entry is touched, so a failure here leaves the entry's
    // mode as it was.
    if (fsmUpgradeController(entry->controller) != fsmOK) {
        ws->partitionUnavailable = 1;
        return fomFailure;
    }
    const uint8_t old = entry->mode;
    entry->mode = mode;
    // The entry holds the host and path of its system database, so the upgrade needs no catalog
    // lookup to open it again in the new mode.
    fomFileId file;
    clearFileId(&file);
    fomCopyText(file.host, sizeof file.host, entry->sysHost);
    fomCopyText(file.path, sizeof file.path, entry->sysPath);
    if (fomOpenDBDirect(fomSystemDBOf(entry->partition), entry->controller, mode, &file) !=
        fomSuccess) {
        // The old mode goes back so that the entry does not claim a mode in which its system
        // database was not opened; a later request for update then tries the upgrade again.
        entry->mode = old;
        return fomFailure;
    }
    return fomSuccess;
}

fomResult fomUpgradeTxnMode(fomFDTab *entry, uint8_t mode) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr || entry == nullptr) return fomFailure;
    // An entry that already has the mode ends the call before the transaction's own mode is
    // changed.
    if (entry->mode >= mode) return fomSuccess;
    // This must come before the upgrade, which would otherwise refuse update with 2111 in a
    // transaction opened for reading.
    ws->tranOpenMode = mode;
    return fomUpgradeFDMode(entry, mode);
}

fomResult fomUpgradeLFD(uint16_t partition, uint8_t mode) {
    fomFDTab *entry = nullptr;
    // Unlike fomOpenLFD, this does not open a partition that is not open yet but fails.
    if (fomIsFDOpen(partition, &entry) != fomSuccess) return fomFailure;
    // The mode is passed on without being compared with the entry's, so callers should ask for one
    // higher than the partition already has.
    return fomUpgradeFDMode(entry, mode);
}

}  // extern "C"
