/*
 * Booting a session into its federated database, the FD table, FD and
 * partition locks, opening the boot partition, re-booting, reset and the
 * name queries.
 */
#include "objects/fom_boot.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "fileaccess/fnm_file.h"
#include "fileaccess/fnm_host.h"
#include "index/fim_session.h"
#include "names/fns.h"
#include "objects/fom_cat.h"
#include "objects/fom_catcls.h"
#include "objects/fom_db.h"
#include "objects/fom_file.h"
#include "objects/fom_later.h"
#include "objects/fom_lfd.h"
#include "objects/fom_obj.h"
#include "objects/fom_oc.h"
#include "objects/fom_ocb.h"
#include "objects/fom_pref.h"
#include "objects/fom_sdb.h"
#include "objects/fom_text.h"
#include "objects/fom_tran.h"
#include "platform/fos.h"
#include "storage/startup/fsm.h"
#include "storage/base/fsm_err.h"
#include "storage/containers/fsm_file.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/containers/fsm_ocset.h"
#include "storage/base/fsm_session.h"
#include "transactions/flm_proto.h"
#include "transactions/fsm_lock.h"
#include "transactions/fsm_tran.h"
#include "types/ftm.h"

namespace {

/* The FD-level lock resources: level 0 names the FD, level 1 a partition
 * as a database of the FD. */
enum { kLevelFD = 0, kLevelPartition = 1 };

/* The placeholders of fomGetFDIDByFile: values no boot file gives. */
constexpr uint32_t kPlaceholderFDNumber = 9014;
// This name is also the mark of a placeholder boot: fomGetFDIDByFile stores it as the session's
// short name and passes it on as the boot path, and fomIsPlaceholderBoot compares against it.
constexpr const char *kPlaceholderName = "bogus_boot_file";
constexpr const char *kPlaceholderLockHost = "bogus_server";
constexpr const char *kPlaceholderBootHost = "bogus_boot_host";
constexpr const char *kPlaceholderBootPath = "/tmp/bogus_boot_path";
constexpr const char *kPlaceholderJournalHost = "bogus_journal_host";
constexpr const char *kPlaceholderJournalPath = "/tmp/bogus_journal_path";

/* The storage manager's last status says the file cannot be reached now. */
bool storageRetry() {
    fsmSessionData *s = fsmGetWS();
    return s != nullptr && s->lastStatus == fsmRetry;
}

// Signals fomMsgNotInitialized itself, so a caller that gets null returns fomFailure without a
// message of its own.
fomSessionData *initialised() {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr || !fomIsOmInitCalled()) {
        fomErr(fomMsgNotInitialized);
        return nullptr;
    }
    return ws;
}

/* One lock or unlock request for a single resource. */
struct OneLock {
    // Storage for the request header with room for one entry behind it. The alignment is that of
    // flmLockArg because arg() reads the bytes as that type.
    alignas(flmLockArg) unsigned char bytes[sizeof(flmLockArg) + sizeof(flmReqEntry)];
    OneLock(uint32_t level, uint32_t id0, uint32_t id1, int mode, uint32_t wait) {
        // Cleared as a whole first, so that any field not set below goes to the lock manager as
        // zero.
        memset(bytes, 0, sizeof bytes);
        arg()->wait = wait;
        arg()->count = 1;
        flmReqEntry &e = arg()->entries[0];
        e.resource.level = level;
        e.resource.ids[0] = id0;
        e.resource.ids[1] = id1;
        e.mode = uint32_t(mode);
    }
    flmLockArg *arg() { return reinterpret_cast<flmLockArg *>(bytes); }
};

/* A partition's system-database file holds the system database of exactly
 * one partition (fomSystemDBOf), whose number its page 0 gives; a partition
 * whose file holds another is one that file's catalog does not hold (a boot
 * file naming a partition of another federation, or one that does not
 * exist). It is refused before the partition is locked or the file opened
 * under its number, which the storage manager could only refuse as an
 * internal error. A file that cannot be read now is left to the open,
 * which reports it. */
fomResult checkPartitionFile(uint16_t partition, const fomFileId *systemDBFile) {
    // The probe reads only the database number, and this is compared with the number the partition
    // implies. Partition 12 needs a file holding 12, while fomNoBootPartition needs one holding
    // fomGlobalDB.
    uint32_t held = 0;
    const fsmResult probed = fsmProbeFileDbId(systemDBFile->host, systemDBFile->path, &held);
    if (probed == fsmRetry) return fomSuccess;
    if (probed != fsmOK) {
        fomErr(fomMsgOpenSysDB);
        return fomFailure;
    }
    if (held == fomSystemDBOf(partition)) return fomSuccess;
    // Without a partition the file must be the federation's own system
    // database; any other number names a partition it does not hold.
    if (partition == fomNoBootPartition) fomErr(fomMsgOpenSysDB);
    else fomErr(fomMsgNoSuchPartition, int(partition));
    return fomFailure;
}

/* Clears the boot values of the session (shared by the resets). */
void clearBootValues(fomSessionData *ws) {
    // The page size, fdBooted and checkFDInfo are not touched here. The empty short name is what
    // makes the next fomGetFDID read a boot file again.
    ws->fdShortName[0] = '\0';
    ws->fdFullName[0] = '\0';
    // fomFDExist takes this default as the sign that the session has no federated database, and
    // then looks at the boot file instead of comparing names.
    ws->fdNumber = fomDefaultFDNumber;
    ws->tranOpenMode = 0;
    ws->bootPartition = 0;
    ws->journalHost[0] = ws->journalPath[0] = '\0';
    memset(&ws->fdFile, 0, sizeof ws->fdFile);
    ws->lockHost[0] = '\0';
    ws->bootHost[0] = ws->bootPath[0] = '\0';
    ws->bootController = nullptr;
    fomClearDBAndLFDTabs();
}

/* The directory part of a path (fnmPathName gives a new string). */
void directoryOf(const char *path, char *out, size_t size) {
    char *dir = fnmPathName(path);
    fomCopyText(out, size, dir);
}

/* Opens the catalog of database 1 and the FD root in mode, revalidates
 * the FD-scope indexes when the schema changed and records the version. */
fomResult validate_fd_indexes(uint8_t mode) {
    // The root's reserved field holds the schema version its indexes were last validated against.
    // A read-mode call cannot bring it up to date, so it only copies the recorded version into the
    // session.
    fomSessionData *ws = fomGetWS();
    fomHandle root;
    if (fomOpenCatFDRoot(fomGlobalDB, &root, mode) != fomSuccess) return fomFailure;
    auto *r = static_cast<fomRoot2 *>(root.data);
    fomResult result = fomSuccess;
    const uint32_t current = ftm_schema_version_number();
    if (mode == fomDBModeUpdate && r->reserved != current) {
        if (fomValidateAllIndexesOfFD() == fomSuccess) {
            // Advanced only after the validation succeeded. After a failure the old version stays
            // in the root, so the next update-mode call finds the difference and validates again.
            r->reserved = current;
        } else {
            fomErr(fomMsgFDIndexUpdate);
            result = fomFailure;
        }
    }
    // Must be read before the root is closed, as r points into the opened object. After a failed
    // validation the session gets the older version.
    ws->indexSchemaVersion = r->reserved;
    // Both closes are attempted even when the validation or the first close failed, so that
    // neither the root nor the catalog is left open by an early return.
    if (fomCloseObj(&root, 0, ws) != fomSuccess) result = fomFailure;
    if (fomCloseCatOC(fomGlobalDB, mode) != fomSuccess) result = fomFailure;
    return result;
}

// Counts the indexes while the catalog is held open for read. A catalog that cannot be opened
// counts as having none, so validateIfNeeded then skips the validation and reports success.
int fd_indexes_exist() {
    if (fomOpenCatOC(fomGlobalDB, fomDBModeRead) != fomSuccess) return 0;
    const int count = fomCountIndexesOfFD();
    fomCloseCatOC(fomGlobalDB, fomDBModeRead);
    return count > 0;
}

fomResult validateIfNeeded(uint8_t mode) {
    // The shape test comes first and spares opening the catalog when it already rules the
    // validation out.
    if (!ftmSchemaHasMultipleShapes() || !fd_indexes_exist()) return fomSuccess;
    return validate_fd_indexes(mode);
}

/* FD-MROW: every partition of the FD is stamped in three passes, so that
 * the partitions' timestamps agree: a reader sees in each partition the
 * container versions committed before one moment. A partition the
 * transaction opened later, unstamped, would show it no version at all.
 * One that cannot be reached now is left out (recorded as down): its
 * images are left out as failure processing leaves out any unreachable
 * image, and its stamp lags behind the others'. So the partition whose
 * stamp is highest is stamped first, and every other is found below the
 * new stamp, whichever partitions missed earlier stamps. */
fomResult do_fdmrow_stuff() {
    // Any failing step returns at once without lowering the locks taken so far. The only caller,
    // fomGetFDID, then aborts the transaction it started.
    fomSessionData *ws = fomGetWS();
    if (fomOpenReachablePartitions(fomDBModeRead) != fomSuccess) return fomFailure;
    std::vector<fsmControlDesc *> controllers;
    for (fomFDTab *e = ws->fdTable; e != nullptr; e = e->next)
        controllers.push_back(e->controller);
    // First pass: the global objects of every partition are locked before the first timestamp is
    // read, and they are lowered only after the last partition is stamped.
    for (fsmControlDesc *c : controllers)
        if (fsmLockGlobalObjects(c) != fsmOK) return fomFailure;
    std::vector<std::pair<uint32_t, fsmControlDesc *>> byStamp;
    for (fsmControlDesc *c : controllers) {
        uint32_t stamp = 0;
        if (fsmGetFdHiTimestamp(c, &stamp) != fsmOK) return fomFailure;
        byStamp.emplace_back(stamp, c);
    }
    // Highest stamp first, and equal stamps keep their table order. With stamps 40, 57 and 40 for
    // partitions P, Q and R the order becomes Q, P, R, so Q is stamped with first = 1 and P and R
    // with 0.
    std::stable_sort(byStamp.begin(), byStamp.end(),
                     [](const auto &x, const auto &y) { return x.first > y.first; });
    int first = 1;
    for (const auto &s : byStamp) {
        if (fsmBeginFDMROW(s.second, first) != fsmOK) return fomFailure;
        first = 0;
    }
    for (fsmControlDesc *c : controllers)
        if (fsmDownlockGlobalObjects(c) != fsmOK) return fomFailure;
    // Switched on only when every partition is stamped and its lock lowered, so a failure on the
    // way leaves the session out of this mode.
    fsmSetFDMROWMode();
    return fomSuccess;
}

}  // namespace

extern "C" {

// Only the federation's own boot file, marked fomNoBootPartition, needs translating: its system
// database is fomGlobalDB. For any other partition the partition number and the system database
// number are the same.
uint16_t fomSystemDBOf(uint16_t partition) {
    return partition == fomNoBootPartition ? uint16_t(fomGlobalDB) : partition;
}

// The inverse of fomSystemDBOf, so a controller id of fomGlobalDB stands for the boot without a
// partition.
uint16_t fomPartitionOfController(uint32_t controllerId) {
    return controllerId == fomGlobalDB ? uint16_t(fomNoBootPartition) : uint16_t(controllerId);
}

/* ---- Booting --------------------------------------------------------------------------------- */

fomResult fomBootFD(const char *host, const char *bootPath, char *lockHostOut,
                    fomFileId *fdFileOut) {
    // Reads the boot file into local buffers, checks the values, and writes the names into the
    // session only when all checks passed. Most faults set a flag instead of returning, so that
    // one call reports each of them.
    fomSessionData *ws = initialised();
    if (ws == nullptr) return fomFailure;
    if (fdFileOut != nullptr) memset(fdFileOut, 0, sizeof *fdFileOut);
    char splitHost[fnsHostMax + 1] = "", splitPath[fnsPathMax + 1] = "";
    const char *path = bootPath;
    // A combined host and path is split only when the caller gave no host. An explicit host wins,
    // and the path is then used as it stands.
    if ((host == nullptr || host[0] == '\0') && bootPath != nullptr &&
        fnsCrackNormFdName(splitHost, splitPath, bootPath)) {
        host = splitHost;
        path = splitPath;
    }
    const char *shortName = fnsShortFdName(path);
    if (shortName == nullptr) {
        fomErr(fomMsgBadFDName);
        return fomFailure;
    }
    char shortCopy[fomFDNameSize];
    fomCopyText(shortCopy, sizeof shortCopy, shortName);

    // The defaults go in before the boot file is read, because a page size or FD number of 0 in it
    // means the file gives none and the default has to stand.
    ws->pageSize = fomDefaultPageSize;
    ws->fdNumber = fomDefaultFDNumber;
    char lockHost[fnsHostMax + 1] = "", dbHost[fnsHostMax + 1] = "", dbFile[fnsPathMax + 1] = "";
    char jHost[fnsHostMax + 1] = "", jPath[fnsPathMax + 1] = "";
    long fdNumber = 0, partition = 0, pageSize = 0;
    const int rc = fnsGetLfdInfo(lockHost, dbHost, dbFile, jHost, jPath, &fdNumber, &partition,
                                 &pageSize, nullptr, host, path);
    if (rc != fnsOk) {
        fnsSignalError(rc, nullptr);
        return fomFailure;
    }
    // Partition 0 cannot be used further on, since fomAddFD and fomIsFDOpen refuse it. A boot file
    // without a partition therefore gets the number fomNoBootPartition.
    if (partition == 0) partition = fomNoBootPartition;
    // The caller's buffer must hold fomHostSize characters. It is filled before the checks below,
    // so it may be set even when the boot is refused.
    if (lockHostOut != nullptr) fomCopyText(lockHostOut, fomHostSize, lockHost);

    bool failed = false;
    if (fdNumber != 0) {
        if (fdNumber < 1 || fdNumber > fomMaxFDNumber) {
            fomErr(fomMsgBootFDNumber);
            failed = true;
        } else {
            ws->fdNumber = uint32_t(fdNumber);
        }
    }
    if (pageSize != 0) {
        if (pageSize >= fomMinPageSize && pageSize <= fomMaxPageSize) {
            // Rounds up to a multiple of 8: 8190 becomes 8197 / 8 * 8 = 8192, while 4096 stays
            // 4096 because 4103 / 8 is 512. The range is tested on the value as the boot file
            // gives it.
            ws->pageSize = uint16_t((pageSize + 7) / 8 * 8);
        } else {
            fomErr(fomMsgBootPageSize);
            failed = true;
        }
    }
    ws->bootPartition = uint16_t(partition);
    if (lockHost[0] == '\0') {
        // With locking off, the lock and unlock functions further down succeed without sending a
        // request. The boot itself is still refused by the next test, which requires a lock host.
        ws->locking = 0;
        fomErr(fomMsgNoLockHost);
    }
    if (lockHost[0] == '\0' || dbFile[0] == '\0') {
        fomErr(fomMsgBadBootFile);
        failed = true;
    }
    char localHost[fomHostSize] = "";
    if (fnmGetHostName(localHost, sizeof localHost) != 0) {
        fomErr(fomMsgNoHostName);
        return fomFailure;
    }
    fomFileId fdFile;
    memset(&fdFile, 0, sizeof fdFile);
    // The name is resolved only when there is a file, since fdFile was cleared above and an empty
    // path has to stay empty. A host left empty after that means this machine.
    if (dbFile[0] != '\0') fnmGetRealName(dbHost, dbFile, fdFile.host, fdFile.path);
    if (fdFile.host[0] == '\0') fomCopyText(fdFile.host, sizeof fdFile.host, localHost);
    // Handed out before the outcome is known, so a caller may see the file of a boot that is then
    // refused and must go by the result.
    if (fdFileOut != nullptr) *fdFileOut = fdFile;

    if (!failed) {
        fomCopyText(ws->fdShortName, sizeof ws->fdShortName, shortCopy);
        // Without a host the boot file was found on this machine, so the local host name completes
        // the session's boot location.
        const char *bootHost = host != nullptr && host[0] != '\0' ? host : localHost;
        fnmGetRealName(bootHost, path, ws->bootHost, ws->bootPath);
        // A full name that cannot be built is not a reason to refuse the boot. The session then
        // carries an empty one, which fomGetFullFDName hands out as it is.
        if (fnsBuildNormFdName(ws->bootHost, ws->bootPath, ws->fdFullName, sizeof ws->fdFullName) ==
            nullptr)
            ws->fdFullName[0] = '\0';
        // fomAssnJnl receives two places: the journal location from the boot file, which may be
        // empty, and as a fallback the directory of the system-database file on that file's host.
        fomFileId location, fallback, journal;
        memset(&location, 0, sizeof location);
        memset(&fallback, 0, sizeof fallback);
        fomCopyText(location.host, sizeof location.host, jHost);
        fomCopyText(location.path, sizeof location.path, jPath);
        fomCopyText(fallback.host, sizeof fallback.host, fdFile.host);
        directoryOf(fdFile.path, fallback.path, sizeof fallback.path);
        if (fomAssnJnl(&location, &fallback, ws->bootPartition, &journal) != fomSuccess)
            failed = true;
        else {
            fomCopyText(ws->journalHost, sizeof ws->journalHost, journal.host);
            fomCopyText(ws->journalPath, sizeof ws->journalPath, journal.path);
        }
    }
    if (failed) {
        // Clearing the short name matters most: fomGetFDID takes an empty one as not booted and
        // reads the boot file again, while a name left here would make it skip that.
        ws->fdShortName[0] = '\0';
        ws->journalHost[0] = ws->journalPath[0] = '\0';
        ws->bootHost[0] = ws->bootPath[0] = '\0';
        ws->fdFullName[0] = '\0';
        ws->pageSize = fomDefaultPageSize;
        return fomFailure;
    }
    return fomSuccess;
}

// Boots the session if it has no federated database yet, starts the transaction if one is only
// pending, and opens or upgrades the boot partition. Here tranId 0 means no transaction, which is
// refused, -1 means one that this call has to start, and any other value is one already running.
fomResult fomGetFDID(const char *host, const char *bootPath, uint32_t *fdNumber, uint8_t mode,
                     fcmSession *) {
    fomSessionData *ws = initialised();
    if (ws == nullptr) return fomFailure;
    if (ws->tranId == 0) {
        fomErr(fomMsgNoTransaction);
        return fomFailure;
    }
    if (fdNumber != nullptr) *fdNumber = 0;
    bool booted = false;
    // The session is already booted, so the boot file is not read again and the host argument
    // plays no part. A given path only has to yield the session's short name, and an empty or null
    // path is accepted as meaning the current one.
    if (ws->fdShortName[0] != '\0') {
        if (bootPath != nullptr && bootPath[0] != '\0') {
            char splitHost[fnsHostMax + 1] = "", splitPath[fnsPathMax + 1] = "";
            const char *path = fnsCrackNormFdName(splitHost, splitPath, bootPath) ? splitPath
                                                                                  : bootPath;
            const char *shortName = fnsShortFdName(path);
            if (shortName == nullptr) return fomFailure;
            if (strcmp(shortName, ws->fdShortName) != 0) {
                fomErr(fomMsgBadFDName);
                return fomFailure;
            }
        }
    } else {
        fomFileId file;
        if (fomBootFD(host, bootPath, ws->lockHost, &file) != fomSuccess) {
            fomErr(fomMsgOpenFD);
            return fomFailure;
        }
        ws->fdFile = file;
        booted = true;
        fsmSessionData *storage = fsmGetWS();
        const int storagePageSize = storage != nullptr ? storage->pageSize : 0;
        // A storage manager that has started already works with its own page size, so a boot file
        // asking for another cannot be served. A size of 0 means none is set, and nothing is
        // compared.
        if (ws->storageStarted && storagePageSize != 0 && storagePageSize != ws->pageSize) {
            fomErr(fomMsgPageSizeMismatch, int(ws->pageSize), storagePageSize);
            return fomFailure;
        }
    }
    if (mode == 0) mode = fomDBModeRead;
    bool started = false;
    // The transaction is started only here, after the boot values are known, because opening the
    // partition needs both.
    if (ws->tranId == -1) {
        int32_t id = 0;
        if (fomBeginTranI(&id, mode) != fomSuccess) {
            // Back to -1, so that the next call tries to start the transaction again.
            ws->tranId = -1;
            // The boot names stay set, so the next call will not count as booting. With fdBooted
            // set and the schema not loaded, it still takes the fomOpenFD branch below and loads
            // the schema.
            if (booted) ws->fdBooted = 1;
            return fomFailure;
        }
        started = true;
    }
    if (fdNumber != nullptr) *fdNumber = ws->fdNumber;
    fomResult r = fomSuccess;
    // Three cases follow. A first boot, or a new transaction whose schema was never loaded, goes
    // through fomOpenFD, which also loads the schema; a new transaction with the schema in memory
    // reopens only the file; a running transaction needs at most an upgrade.
    if (booted || (started && ws->fdBooted && !fomSchemaIsLoaded())) {
        r = fomOpenFD(ws->fdNumber, mode);
        if (r == fomSuccess) r = validateIfNeeded(mode);
    } else if (started) {
        // The table entries belong to an earlier transaction and are dropped before the partition
        // is opened again and entered afresh.
        fomClearDBAndLFDTabs();
        r = fomOpenFDFile(ws->bootPartition, ws->bootController, &ws->fdFile, nullptr, ws->lockHost,
                          mode, nullptr);
        // fomPositionSet passes without a message here, because it stands for a file that cannot
        // be reached now and has to arrive at the caller unchanged.
        if (r != fomSuccess && r != fomPositionSet) {
            fomErr(fomMsgOpenSysDB);
            r = fomFailure;
        }
    } else {
        fomFDTab *entry = nullptr;
        // Only a step from read to update does anything. Asking for read while the partition is
        // open for update keeps the stronger mode.
        if (fomIsFDOpen(ws->bootPartition, &entry) == fomSuccess && mode == fomDBModeUpdate &&
            entry->mode != mode) {
            ws->tranOpenMode = fomDBModeUpdate;
            if (fomUpgradeFDMode(entry, mode) != fomSuccess) {
                fomErr(fomMsgOpenSysDB);
                r = fomFailure;
            }
        }
        if (r == fomSuccess) r = validateIfNeeded(mode);
    }
    // Stamped only by the call that started the transaction, so later calls within it keep the
    // moment its readers already work with.
    if (r == fomSuccess && started && ws->mrowMode == 2) r = do_fdmrow_stuff();
    if (r != fomSuccess) {
        // A transaction that was running before this call is left to its owner. One started here
        // is aborted, and tranId returns to -1 so that the caller can try again.
        if (started) {
            fomAbortTran(uint32_t(ws->tranId));
            ws->tranId = -1;
        }
        // The number was handed out before the open, so it is taken back on failure.
        if (fdNumber != nullptr) *fdNumber = 0;
        /* 2002: the system-database file cannot be reached now (nothing
         * signalled), which the interfaces report in their own words. */
        return r == fomPositionSet ? fomPositionSet : fomFailure;
    }
    return fomSuccess;
}

fomResult fomGetFDIDAnother(const char *host, const char *bootPath, uint32_t *fdNumber,
                            uint8_t mode) {
    return fomGetFDID(host, bootPath, fdNumber, mode, nullptr);
}

// The FD number is not used, as a session has one federated database and its boot partition
// decides what is opened. The schema is loaded only when the partition was not open yet.
fomResult fomOpenFD(uint32_t, uint8_t mode) {
    fomSessionData *ws = initialised();
    if (ws == nullptr) return fomFailure;
    fomFDTab *entry = nullptr;
    if (fomIsFDOpen(ws->bootPartition, &entry) == fomSuccess) {
        // Only a change from read to update upgrades. A request for the same or a weaker mode
        // succeeds with the entry as it is.
        if (entry->mode < mode && mode == fomDBModeUpdate) return fomUpgradeTxnMode(entry, mode);
        return fomSuccess;
    }
    const fomResult opened = fomOpenFDFile(ws->bootPartition, ws->bootController, &ws->fdFile,
                                           nullptr, ws->lockHost, mode, nullptr);
    if (opened != fomSuccess) return opened == fomPositionSet ? fomPositionSet : fomFailure;
    // Compared with fomFailure on purpose: fomLoadSchema may hand on another result from closing
    // its container, and the schema is loaded all the same.
    if (fomLoadSchema() == fomFailure) {
        fomErr(fomMsgLoadSchema);
        return fomFailure;
    }
    // Starts from the version of the schema in memory. When the indexes need checking,
    // validate_fd_indexes replaces it with the version recorded in the root.
    ws->indexSchemaVersion = ftm_schema_version_number();
    return fomSuccess;
}

// Takes things in a fixed order: file check, partition lock, database, catalog container, root,
// table entry. The two local failure functions give the catalog and the lock back in reverse, so a
// new step must use the one that matches what is held by then.
fomResult fomOpenFDFile(uint16_t partition, fsmControlDesc *controller,
                        const fomFileId *systemDBFile, const fomFileId *journalFile,
                        const char *lockHost, uint8_t mode, fomFDTab **entryOut) {
    fomSessionData *ws = initialised();
    if (ws == nullptr) return fomFailure;
    if (mode == 0) mode = fomDBModeRead;
    if (entryOut != nullptr) *entryOut = nullptr;
    fomFileId sessionJournal;
    // Callers opening the boot partition pass null and get the session's own journal. The local
    // copy must live as long as journalFile points to it, hence its place outside the block.
    if (journalFile == nullptr) {
        memset(&sessionJournal, 0, sizeof sessionJournal);
        fomCopyText(sessionJournal.host, sizeof sessionJournal.host, ws->journalHost);
        fomCopyText(sessionJournal.path, sizeof sessionJournal.path, ws->journalPath);
        journalFile = &sessionJournal;
    }
    const uint16_t sysDb = fomSystemDBOf(partition);
    const bool update = mode == fomDBModeUpdate;
    if (checkPartitionFile(partition, systemDBFile) != fomSuccess) return fomFailure;
    // Intention locks: IX for update and IS for read let other sessions work in the partition at
    // the same time, while the finer locks below it settle actual conflicts.
    if (fomLockLFDDirect(partition, update ? fomLockIX : fomLockIS, controller) != fomSuccess) {
        fomErr(fomMsgFDLock);
        return fomFailure;
    }
    // For failures while only the partition lock is held. Message 0 means that the step which
    // failed has already signalled, so nothing is added.
    auto failUnlocked = [&](int message) {
        if (message != 0) fomErr(message);
        fomUnlockLFDDirect(partition, controller);
        return fomFailure;
    };
    if (fomOpenDBDirect(sysDb, controller, mode, systemDBFile) != fomSuccess) {
        fomUnlockLFDDirect(partition, controller);
        // A file that cannot be reached now gives fomPositionSet with no message, which the
        // callers up to fomGetFDID pass on. Only other failures are signalled as a system database
        // that does not open.
        if (storageRetry()) return fomPositionSet;
        fomErr(fomMsgOpenSysDB);
        return fomFailure;
    }
    // The catalog and the root are opened for read even when the partition is opened for update,
    // since this function only reads them.
    if (fomOpenCatOC(sysDb, fomDBModeRead) != fomSuccess) return failUnlocked(fomMsgOpenSysDB);
    // For failures once the catalog is open: it closes the catalog first and then goes on as
    // failUnlocked does. An open root has to be closed by the caller before this.
    auto failClosed = [&](int message) {
        fomCloseCatOC(sysDb, fomDBModeRead);
        return failUnlocked(message);
    };
    fomHandle root;
    if (fomCheckAndOpenFDRoot(sysDb, &root, fomDBModeRead) != fomSuccess)
        return failClosed(fomMsgRootOpen);
    fomFDTab *entry = nullptr;
    if (fomAddFD(partition, &entry) != fomSuccess) {
        fomCloseObj(&root, 0, ws);
        return failClosed(fomMsgRootOpen);
    }
    // The entry starts out zeroed from fomAddFD. It must know its controller and system-database
    // file, because fomGetLFDController and fomLFDSystemDB answer from it.
    entry->mode = mode;
    entry->controller = controller;
    fomCopyText(entry->lockHost, sizeof entry->lockHost, lockHost);
    fomCopyText(entry->sysHost, sizeof entry->sysHost, systemDBFile->host);
    fomCopyText(entry->sysPath, sizeof entry->sysPath, systemDBFile->path);
    fomCopyText(entry->journalHost, sizeof entry->journalHost, journalFile->host);
    fomCopyText(entry->journalPath, sizeof entry->journalPath, journalFile->path);
    if (root.data == nullptr) {
        fomCloseObj(&root, 0, ws);
        return failClosed(fomMsgRootOpen);
    }
    // The comparison is made once: it is switched off after it passed and stays on after a
    // mismatch, so that the next attempt is checked again.
    if (ws->checkFDInfo) {
        if (fomCheckFDInfo(&root, lockHost, journalFile, partition) != fomSuccess) {
            fomCloseObj(&root, 0, ws);
            return failClosed(0);
        }
        ws->checkFDInfo = 0;
    }
    // Copied out before the root is closed, since root.data points into the opened object.
    const uint32_t flags = static_cast<const fomRoot2 *>(root.data)->flags;
    fomCloseObj(&root, 0, ws);
    // The session-wide steps belong to the boot partition alone. Other partitions opened through
    // here only gain a table entry.
    if (partition == ws->bootPartition) {
        if (flags & 1u) ws->bootPartitionOffline = 1;
        if (fomInitSDBCache() != fomSuccess) return failClosed(0);
        // Read here, once per transaction, so that the image operations on
        // database 1's containers need not read the global catalog inside
        // the storage manager's open and close of those containers. (With
        // the FD's own boot file the system database's catalog, open
        // here, is the global catalog.)
        if (fomReadPartitions() != fomSuccess) return failClosed(0);
    }
    ws->stats[fomStatFDsOpened]++;
    // The success path closes the catalog itself, so a failure at this point goes through
    // failUnlocked; failClosed would close the catalog a second time.
    if (fomCloseCatOC(sysDb, fomDBModeRead) != fomSuccess) {
        fomErr(fomMsgCatClose);
        return failUnlocked(0);
    }
    if (entryOut != nullptr) *entryOut = entry;
    return fomSuccess;
}

// Compares what the root records about the partition with what the session was booted with. A
// mismatch is signalled and the checks go on, so that one call names every difference found.
fomResult fomCheckFDInfo(const fomHandle *root, const char *lockHost, const fomFileId *journalFile,
                         uint16_t partition) {
    fomSessionData *ws = fomGetWS();
    auto *r = static_cast<fomRoot2 *>(root->data);
    fomResult result = fomSuccess;
    if (r->fdNumber != ws->fdNumber) {
        fomErr(fomMsgFDNumberMismatch, int(r->fdNumber), int(ws->fdNumber));
        result = fomFailure;
    }
    if (r->info.partitionId != partition) {
        fomErr(fomMsgPartitionMismatch, int(r->info.partitionId), int(partition));
        result = fomFailure;
    }
    const char *given = lockHost != nullptr ? lockHost : "";
    if (strcmp(r->info.lockHost, given) != 0) {
        fomErr(fomMsgLockHostMismatch, r->info.lockHost, given);
        result = fomFailure;
    }
    // The journal is not compared for the partition named in journalMovePartition. The second test
    // is needed because 0 in that field means no partition, and partition 0 must not match it by
    // accident.
    if (partition != ws->journalMovePartition || partition == 0) {
        fomFileId registered;
        if (fomGetFileId(&r->info.journalDir, &registered) != fomSuccess) return fomFailure;
        char regHost[fomHostSize] = "", regPath[fnmPathNameSize] = "";
        char givHost[fomHostSize] = "", givPath[fnmPathNameSize] = "";
        // Both locations are turned into real names first, so that two spellings of one directory
        // do not count as a mismatch in the text comparison below.
        fnmGetRealName(registered.host, registered.path, regHost, regPath);
        fnmGetRealName(journalFile->host, journalFile->path, givHost, givPath);
        // The registered location is a directory; the given one names the
        // session's journal file in it.
        char givDir[fnmPathNameSize] = "";
        directoryOf(givPath, givDir, sizeof givDir);
        // Hosts are compared with fnmSameHost because one machine can have several names, while
        // the resolved directories have to agree character for character.
        if (!fnmSameHost(regHost, givHost) || strcmp(regPath, givDir) != 0) {
            fomErr(fomMsgJournalMismatch, regHost, regPath, givHost, givDir);
            result = fomFailure;
        }
    }
    return result;
}

// Each output is optional and skipped when null. The outputs are filled in order, so after a
// failure an earlier one may already be set. lockHost must have room for fomHostSize characters.
fomResult fomGetFdConnectInfo(fomFDInfo *info, fomFileId *systemDBFile, fomFileId *journalDir,
                              char *lockHost) {
    if (systemDBFile != nullptr && fomGetFileId(&info->systemDB, systemDBFile) != fomSuccess)
        return fomFailure;
    if (journalDir != nullptr && fomGetFileId(&info->journalDir, journalDir) != fomSuccess)
        return fomFailure;
    if (lockHost != nullptr) fomCopyText(lockHost, fomHostSize, info->lockHost);
    return fomSuccess;
}

// Looks the root up for read, checks its class, and only then opens it in the wanted mode. The
// caller's handle is set only on success; with mode 0 the call is a mere check and leaves it
// untouched.
fomResult fomCheckAndOpenFDRoot(uint16_t db, fomHandle *root, uint8_t mode) {
    fomHandle found;
    if (fomLookupFDRoot(db, &found, fomDBModeRead) != fomSuccess) return fomFailure;
    const ftmEntry *shape = found.ocb != nullptr ? fomOCBShape(found.ocb) : nullptr;
    if (shape == nullptr) {
        fomCloseObj(&found, 0, fomGetWS());
        fomErr(fomMsgRootTypeUnknown, 0, int(fomClassFDRoot));
        return fomFailure;
    }
    // The type number is saved before the close because shape is reached through the open object.
    if (shape->typeN != fomClassFDRoot) {
        const int type = int(shape->typeN);
        fomCloseObj(&found, 0, fomGetWS());
        fomErr(fomMsgVersionMismatch, type, int(fomClassFDRoot));
        return fomFailure;
    }
    if (mode == 0)
        return fomCloseObj(&found, 0, fomGetWS()) == fomSuccess ? fomSuccess : fomFailure;
    // The root is already open for read, so only update needs a second open, and a root of the
    // wrong class never gets that far.
    if (mode == fomDBModeUpdate && fomOpenObj(&found, mode, 0, fomGetWS()) != fomSuccess) {
        fomCloseObj(&found, 0, fomGetWS());
        return fomFailure;
    }
    *root = found;
    return fomSuccess;
}

fomResult fomLoadSchema(void) {
    fomSessionData *ws = fomGetWS();
    // The database goes in the low 16 bits and the container in the high 16. Database 1 with
    // container 5 would give 0x00050001, which is 327681.
    const uint32_t dbOc = uint32_t(fomGlobalDB) | (uint32_t(fomSchemaContainer) << 16);
    if (fomOpenOC(dbOc, nullptr, fomDBModeRead) != fomSuccess) {
        fomErr(fomMsgSchemaContainerOpen);
        return fomFailure;
    }
    // A closed handle that carries only an identifier. fsmGetOcOID fills in the identifier, and
    // ftmLoadSchema starts from there.
    fomHandle master;
    memset(&master, 0, sizeof master);
    master.kind = fomHandleClosed;
    // The three steps depend on each other and stop at the first that fails. Whichever it is, the
    // container opened above is closed before the failure is reported.
    if (fsmGetOcOID(fomGlobalDB, fomSchemaContainer, &master.oid) != fsmOK ||
        ftmLoadSchema(&master) == 0 || fomDefaultShapes() == 0) {
        fomCloseOC(fomGlobalDB, fomSchemaContainer, 1, nullptr);
        fomErr(fomMsgLoadSchema);
        return fomFailure;
    }
    // Set before the container is closed, because the shapes are in memory by now and a failing
    // close does not take them away.
    set_schemaLoaded();
    const fomResult closed = fomCloseOC(fomGlobalDB, fomSchemaContainer, 1, nullptr);
    if (closed != fomFailure) return closed;
    // A file that became unreachable while closing does not spoil the load, so this counts as
    // success.
    if (storageRetry()) return fomSuccess;
    (void)ws;
    fomErr(fomMsgSchemaContainerClose);
    return fomFailure;
}

/* ---- The FD table ---------------------------------------------------------------------------- */

fomResult fomAddFD(uint16_t partition, fomFDTab **out) {
    // Partition 0 is refused because it stands for no partition throughout the table. The caller
    // checks beforehand that the partition is not entered yet, as no search for a duplicate is
    // made here.
    if (partition == 0 || out == nullptr) return fomFailure;
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) return fomFailure;
    auto *e = static_cast<fomFDTab *>(fosCalloc(1, sizeof(fomFDTab)));
    if (e == nullptr) {
        fomErr(fomMsgNoWorkspace);
        return fomFailure;
    }
    e->partition = partition;
    // New entries go to the front, so the table lists the partitions with the one opened last
    // first.
    e->next = ws->fdTable;
    ws->fdTable = e;
    *out = e;
    return fomSuccess;
}

// Walks the table for the partition. The output is cleared first, so it is null after any failure,
// and callers that only want the answer may pass null for it.
fomResult fomIsFDOpen(uint16_t partition, fomFDTab **out) {
    fomSessionData *ws = fomGetWS();
    if (out != nullptr) *out = nullptr;
    if (ws == nullptr || partition == 0) return fomFailure;
    for (fomFDTab *e = ws->fdTable; e != nullptr; e = e->next) {
        if (e->partition == partition) {
            if (out != nullptr) *out = e;
            return fomSuccess;
        }
    }
    return fomFailure;
}

// Null can mean that the partition is not open or that its entry has no controller, so fomIsFDOpen
// is the one to ask when the difference matters.
fsmControlDesc *fomGetLFDController(uint16_t partition) {
    fomFDTab *e = nullptr;
    return fomIsFDOpen(partition, &e) == fomSuccess ? e->controller : nullptr;
}

// Copies the system-database location out of the table entry, so the caller's copy outlives the
// entry. Either output may be null.
fomResult fomLFDSystemDB(uint16_t partition, fsmControlDesc **controller, fomFileId *file) {
    fomFDTab *e = nullptr;
    if (fomIsFDOpen(partition, &e) != fomSuccess) return fomFailure;
    if (controller != nullptr) *controller = e->controller;
    if (file != nullptr) {
        memset(file, 0, sizeof *file);
        fomCopyText(file->host, sizeof file->host, e->sysHost);
        fomCopyText(file->path, sizeof file->path, e->sysPath);
    }
    return fomSuccess;
}

void fomFreeFDTab(fomFDTab *entry) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr || entry == nullptr) return;
    // p points at the link that leads to the entry rather than at the entry, so the head of the
    // list and a later entry are unlinked in the same way. An entry that is not in the table is
    // not freed.
    for (fomFDTab **p = &ws->fdTable; *p != nullptr; p = &(*p)->next) {
        if (*p == entry) {
            *p = entry->next;
            fosFree(entry);
            return;
        }
    }
}

// Only forgets the table entry and counts the close: the partition lock and the database are not
// touched here. Pointers to the entry are invalid afterwards.
fomResult fomCloseLFD(uint16_t partition, uint8_t) {
    fomFDTab *e = nullptr;
    if (fomIsFDOpen(partition, &e) != fomSuccess) {
        fomErr(fomMsgFDNotOpen);
        return fomFailure;
    }
    fomGetWS()->stats[fomStatFDsClosed]++;
    fomFreeFDTab(e);
    return fomSuccess;
}

fomResult fomCloseAllFD(uint8_t how) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) return fomFailure;
    // Always closes the head. Each close removes that entry, so the loop ends when the table is
    // empty, and a failure stops it with the rest still entered.
    while (ws->fdTable != nullptr)
        if (fomCloseLFD(ws->fdTable->partition, how) != fomSuccess) return fomFailure;
    return fomSuccess;
}

// There is nothing to do for the federated database as a whole, because the open state is kept per
// partition in the table.
fomResult fomCloseFD(uint32_t) { return fomSuccess; }

// A mode of 0 means not open, which also covers a number that is not the session's. The result is
// fomSuccess in either case, so callers have to look at the mode.
fomResult fomQueryFDStats(uint32_t fdNumber, uint8_t *mode) {
    fomSessionData *ws = fomGetWS();
    fomFDTab *e = nullptr;
    *mode = 0;
    if (ws != nullptr && fdNumber == ws->fdNumber &&
        fomIsFDOpen(ws->bootPartition, &e) == fomSuccess)
        *mode = e->mode;
    return fomSuccess;
}

fomResult fomQueryLFDStats(uint16_t partition, uint8_t *mode) {
    fomFDTab *e = nullptr;
    *mode = fomIsFDOpen(partition, &e) == fomSuccess ? e->mode : 0;
    return fomSuccess;
}

/* ---- Locks --------------------------------------------------------------------------------------- */

fomResult fomLockFDDirect(int lockMode, fsmControlDesc *controller) {
    // Takes the controller as an argument and does not use the FD table. The resource is level 0
    // with the FD number, and with locking off the call succeeds without a request.
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) return fomFailure;
    if (!ws->locking) return fomSuccess;
    OneLock request(kLevelFD, ws->fdNumber, 0, lockMode, uint32_t(fsmLockReqCtrl()));
    return fsmLockArgOne(request.arg(), controller, 1) == fsmOK ? fomSuccess : fomFailure;
}

fomResult fomLockFD(int lockMode) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) return fomFailure;
    if (!ws->locking) return fomSuccess;
    // One request goes to each open partition's controller, in table order. The first refusal ends
    // the loop, and the locks already granted are not given back here.
    for (fomFDTab *e = ws->fdTable; e != nullptr; e = e->next)
        if (fomLockFDDirect(lockMode, e->controller) != fomSuccess) return fomFailure;
    return fomSuccess;
}

// Works before the partition has a table entry, which fomOpenFDFile relies on: it takes the lock
// first and enters the partition only after the root is open.
fomResult fomLockLFDDirect(uint16_t partition, int lockMode, fsmControlDesc *controller) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) return fomFailure;
    if (!ws->locking) return fomSuccess;
    return fomLockDBReplDirect(partition, lockMode, controller);
}

// For partitions that are already open, as the controller comes from the table. A partition
// without one is signalled, but only when locking is on.
fomResult fomLockLFD(uint16_t partition, int lockMode) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) return fomFailure;
    if (!ws->locking) return fomSuccess;
    fsmControlDesc *c = fomGetLFDController(partition);
    if (c == nullptr) {
        fomErr(fomMsgOpenPartitionMissing);
        return fomFailure;
    }
    return fomLockDBReplDirect(partition, lockMode, c);
}

fomResult fomUnlockLFDDirect(uint16_t partition, fsmControlDesc *controller) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) return fomFailure;
    if (!ws->locking) return fomSuccess;
    // The resource names the partition as a database of the FD: for FD 7 and partition 3 it is
    // level 1 with the ids 7 and 3.
    OneLock request(kLevelPartition, ws->fdNumber, partition, fomLockX, 0);
    return fsmUnLockArgOne(request.arg(), controller, 1) == fsmOK ? fomSuccess : fomFailure;
}

fomResult fomUnlockLFD(uint16_t partition) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) return fomFailure;
    if (!ws->locking) return fomSuccess;
    fsmControlDesc *c = fomGetLFDController(partition);
    if (c == nullptr) {
        fomErr(fomMsgOpenPartitionMissing);
        return fomFailure;
    }
    return fomUnlockLFDDirect(partition, c);
}

fomResult fomUnlockFD(void) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) return fomFailure;
    if (!ws->locking) return fomSuccess;
    // Releases partition by partition through each entry's controller, so it must run while the
    // table still has its entries, before fomCloseAllFD.
    for (fomFDTab *e = ws->fdTable; e != nullptr; e = e->next)
        if (fomUnlockLFDDirect(e->partition, e->controller) != fomSuccess) return fomFailure;
    return fomSuccess;
}

/* ---- Re-booting, opening by file, reset ---------------------------------------------------------- */

fomResult fomSkipFDInfoCheck(void) {
    fomSessionData *ws = initialised();
    if (ws == nullptr) return fomFailure;
    // The next fomOpenFDFile then takes the root as it is, without comparing it with the session's
    // lock host, journal and numbers.
    ws->checkFDInfo = 0;
    return fomSuccess;
}

// Moves the session to another partition of the same federated database. The order is strict: read
// the partition's locations, end the transaction, reset, begin a new transaction, fill in the boot
// values by hand, and open through fomGetFDID.
fomResult fomRebootPartition(uint16_t partition, uint8_t mode) {
    fomSessionData *ws = initialised();
    if (ws == nullptr) return fomFailure;
    fomFileId sysFile, journalDir, bootFile;
    char lockHost[fomHostSize] = "";
    // Has to come before the reset, which forgets the partitions and the boot values this lookup
    // may depend on.
    fomResult r = fomGetLFDInfoGlobal(partition, &sysFile, &journalDir, lockHost, &bootFile,
                                      nullptr, nullptr, nullptr);
    if (r != fomSuccess) return r;
    // Saved across the reset, since fomResetBoot puts the FD number back to its default and the
    // new transaction has to run in the same mode as the old one.
    const uint32_t mrow = ws->mrowMode;
    const uint32_t fdNumber = ws->fdNumber;
    if (ws->tranId != 0 && (r = fomAbortTran(uint32_t(ws->tranId))) != fomSuccess) return r;
    // fomResetBoot refuses to work while tranId is anything but 0.
    ws->tranId = 0;
    if ((r = fomResetBoot()) != fomSuccess) return r;
    int32_t id = 0;
    if ((r = fomBeginTran(&id, 0, fimGetIndexMode())) != fomSuccess) return r;
    ws->mrowMode = mrow;
    const char *shortName = fnsShortFdName(bootFile.path);
    // With the short name set, fomGetFDID takes the session as booted and does not read the boot
    // file. The path passed to it below gives the same short name and so passes its comparison.
    fomCopyText(ws->fdShortName, sizeof ws->fdShortName, shortName);
    ws->fdNumber = fdNumber;
    ws->bootPartition = partition;
    fomFileId journal;
    // No fallback is offered here: the journal directory comes from the partition's registered
    // information.
    if (fomAssnJnl(&journalDir, nullptr, partition, &journal) != fomSuccess) return fomFailure;
    fomCopyText(ws->journalHost, sizeof ws->journalHost, journal.host);
    fomCopyText(ws->journalPath, sizeof ws->journalPath, journal.path);
    ws->fdFile = sysFile;
    fomCopyText(ws->lockHost, sizeof ws->lockHost, lockHost);
    fomCopyText(ws->bootHost, sizeof ws->bootHost, bootFile.host);
    fomCopyText(ws->bootPath, sizeof ws->bootPath, bootFile.path);
    uint32_t number = 0;
    if ((r = fomGetFDID(nullptr, bootFile.path, &number, mode, nullptr)) != fomSuccess) return r;
    // A last check that it is really the requested partition that ended up in the table.
    return fomIsFDOpen(partition, nullptr) == fomSuccess ? fomSuccess : fomFailure;
}

// Boots from a system-database file without a boot file. Placeholder names make the session look
// booted, the file is opened for read, the true FD number is taken from its root, and
// fomRebootPartition then replaces the placeholders with the registered values.
fomResult fomGetFDIDByFile(const char *host, const char *path, uint16_t pageSize,
                           uint16_t partition, uint8_t mode, uint32_t *fdNumber) {
    fomSessionData *ws = initialised();
    if (ws == nullptr) return fomFailure;
    if (fdNumber != nullptr) *fdNumber = 0;
    ws->pageSize = pageSize;
    ws->fdNumber = kPlaceholderFDNumber;
    ws->bootPartition = partition;
    fomCopyText(ws->fdShortName, sizeof ws->fdShortName, kPlaceholderName);
    fomCopyText(ws->fdFullName, sizeof ws->fdFullName, kPlaceholderName);
    fomCopyText(ws->lockHost, sizeof ws->lockHost, kPlaceholderLockHost);
    fomCopyText(ws->bootHost, sizeof ws->bootHost, kPlaceholderBootHost);
    fomCopyText(ws->bootPath, sizeof ws->bootPath, kPlaceholderBootPath);
    fomCopyText(ws->journalHost, sizeof ws->journalHost, kPlaceholderJournalHost);
    fomCopyText(ws->journalPath, sizeof ws->journalPath, kPlaceholderJournalPath);
    memset(&ws->fdFile, 0, sizeof ws->fdFile);
    // Besides the page size and partition from the caller, this location is the only real value at
    // this point, and it is what fomGetFDID will open.
    fomCopyText(ws->fdFile.host, sizeof ws->fdFile.host, host);
    fomCopyText(ws->fdFile.path, sizeof ws->fdFile.path, path);
    // The root's recorded lock host and number could not match the placeholders, so the comparison
    // is off for this first open. The saved setting is put back on each way out and before the
    // re-boot, which is then checked against real values.
    const uint32_t check = ws->checkFDInfo;
    ws->checkFDInfo = 0;
    uint32_t number = 0;
    // The placeholders name no journal on disk: the file is only read
    // until the re-boot into the real partition.
    if (fomGetFDID(nullptr, kPlaceholderName, &number, fomDBModeRead, nullptr) != fomSuccess ||
        fomOpenCatOC(fomGlobalDB, fomDBModeRead) != fomSuccess) {
        ws->checkFDInfo = check;
        return fomFailure;
    }
    fomHandle root;
    if (fomLookupFDRoot(fomGlobalDB, &root, fomDBModeRead) != fomSuccess) {
        fomCloseCatOC(fomGlobalDB, fomDBModeRead);
        ws->checkFDInfo = check;
        return fomFailure;
    }
    const auto *r = static_cast<const fomRoot2 *>(root.data);
    // Must be set before the re-boot, because fomRebootPartition carries the session's FD number
    // across its reset.
    ws->fdNumber = r->fdNumber;
    ws->indexSchemaVersion = r->reserved;
    if (fdNumber != nullptr) *fdNumber = r->fdNumber;
    ws->checkFDInfo = check;
    // r points into this object, so nothing may be read through it after this close.
    fomCloseObj(&root, 0, ws);
    fomCloseCatOC(fomGlobalDB, fomDBModeRead);
    return fomRebootPartition(partition, mode);
}

// True from the start of fomGetFDIDByFile until the re-boot or a reset replaces the short name,
// and so also after a first open that failed.
int fomIsPlaceholderBoot(void) {
    fomSessionData *ws = fomGetWS();
    return ws != nullptr && strcmp(ws->fdShortName, kPlaceholderName) == 0;
}

/* Forgets the session's boot values and its system-database cache; refused
 * (2000 or 0) while a transaction is open. */
static fomResult forgetBoot(void) {
    fomSessionData *ws = initialised();
    if (ws == nullptr) return fomFailure;
    // A tranId of -1, a transaction not started yet, counts as open here too.
    if (ws->tranId != 0) {
        fomErr(fomMsgResetInTransaction);
        return fomFailure;
    }
    clearBootValues(ws);
    // The cache is built only when a boot partition is opened, so there may be none to reset.
    if (ws->containerCache != nullptr) fomResetSDBCache();
    fomForgetPartitions();
    return fomSuccess;
}

fomResult fomResetBoot(void) {
    // The boot values go first because that step refuses an open transaction, and the storage
    // manager's cached data must not be invalidated in that case.
    if (forgetBoot() != fomSuccess) return fomFailure;
    fsmInvalidateCachedData("");
    return fomSuccess;
}

// Goes further than fomResetBoot: through fomClearCache it also clears the storage cache and
// empties the FD table.
fomResult fomResetMultiFDs(void) {
    if (forgetBoot() != fomSuccess) return fomFailure;
    return fomClearCache();
}

fomResult fomClearCache(void) {
    fomClearDBAndLFDTabs();
    // When the storage manager cannot clear its cache, the FD table keeps its entries, whose
    // controllers are then still on record.
    if (fsmClearCache() != fsmOK) return fomFailure;
    fomCloseAllFD(0);
    return fomSuccess;
}

void fomSetFDBooted(void) {
    if (fomSessionData *ws = fomGetWS()) ws->fdBooted = 1;
}

int is_fd_booted(void) {
    fomSessionData *ws = fomGetWS();
    return ws != nullptr && ws->fdBooted;
}

/* ---- Names --------------------------------------------------------------------------------------- */

fomResult fomGetFDName(uint32_t fdNumber, char *out) {
    // The session knows only its own federated database, so any other number is refused. The name
    // itself comes from the registered information of the boot partition.
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr || fdNumber != ws->fdNumber) {
        fomErr(fomMsgBadFDId);
        return fomFailure;
    }
    return fomGetLFDInfo(ws->bootPartition, nullptr, nullptr, nullptr, nullptr, nullptr, out,
                         nullptr);
}

fomResult fomGetFullFDName(uint32_t fdNumber, char *out) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr || fdNumber != ws->fdNumber) {
        fomErr(fomMsgBadFDId);
        return fomFailure;
    }
    // No size is passed, so the caller's buffer must be as large as the session's fdFullName.
    strcpy(out, ws->fdFullName);
    return fomSuccess;
}

// Gives the directory of the system-database file. The buffer must hold fomJournalPathSize
// characters; on failure it is an empty string and nothing is signalled.
fomResult fomGetFDPath(uint32_t fdNumber, char *out) {
    fomSessionData *ws = fomGetWS();
    out[0] = '\0';
    if (ws == nullptr || fdNumber != ws->fdNumber || ws->fdFile.path[0] == '\0') return fomFailure;
    directoryOf(ws->fdFile.path, out, fomJournalPathSize);
    return fomSuccess;
}

// An exact byte comparison, so names that differ only in case are different. The result has the
// sign strcmp gives, with 0 for equal.
int fomCmpFDName(const char *a, const char *b) { return strcmp(a, b); }

// 0 means that there is no session or that its boot values were cleared.
uint16_t fomGetBootLFDID(void) {
    fomSessionData *ws = fomGetWS();
    return ws != nullptr ? ws->bootPartition : 0;
}

uint16_t fomGetGlobalLFDID(void) { return fomGlobalDB; }

fomResult fomFDExist(const char *bootPath) {
    fomSessionData *ws = initialised();
    if (ws == nullptr) return fomFailure;
    // A session that already has a federated database answers by comparing short names and reads
    // no file, so any other database counts as not existing.
    if (ws->fdNumber != fomDefaultFDNumber) {
        const char *shortName = fnsShortFdName(bootPath);
        return shortName != nullptr && strcmp(shortName, ws->fdShortName) == 0 ? fomSuccess
                                                                               : fomFailure;
    }
    char host[fnsHostMax + 1] = "", file[fnsPathMax + 1] = "";
    long fd = 0, lfd = 0, pageSize = 0;
    // Without a session database the boot file itself is read, and only the host and path of the
    // system-database file matter. The numbers are fetched because the call returns them too.
    if (fnsGetFdInfo(nullptr, host, file, nullptr, nullptr, &fd, &lfd, &pageSize, nullptr,
                     bootPath) != fnsOk)
        return fomFailure;
    // An empty file name or a host or path of more than 128 characters counts as no database: 128
    // characters still pass, 129 do not.
    if (strlen(host) > 128 || strlen(file) > 128 || file[0] == '\0') return fomFailure;
    // Only an answer of exactly 1 counts as existing, so any other result from fnmExists gives
    // fomFailure.
    return fnmExists(host, file) == 1 ? fomSuccess : fomFailure;
}

}  // extern "C"
