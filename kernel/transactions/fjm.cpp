// The journal manager: boot information, the journal-directory scan, the
// recovery lock, recovering dead transactions, lock reclaim for a lock
// server and deleting journals.
#include "transactions/fjm.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "fileaccess/fnm_file.h"
#include "fileaccess/fnm_host.h"
#include "fileaccess/fnm_owner.h"
#include "messaging/fnm_diz.h"
#include "names/fns.h"
#include "platform/feh.h"
#include "platform/fnl.h"
#include "platform/fos.h"
#include "platform/fss.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/base/fsm_err.h"
#include "storage/base/fsm_session.h"
#include "transactions/flm.h"
#include "transactions/fsm_log.h"
#include "transactions/fsm_logdesc.h"
#include "transactions/fsm_logsess.h"
#include "transactions/fsm_tran.h"

extern "C" {

const char fjmLockFileName[] = "fvrecvr";
const char fjmLockFileType[] = "LCK";
const char fjmLockFileLine[] =
    "Ferravantis/DB recovery in progress for transaction %ld by user %s from process %ld on host %s\n";

const fvError fjmErrParms = {3600, "Bad parameters passed to fjmFdInfo()."};
const fvError fjmErrBootInfo = {3601, "Cannot read boot information."};
const fvError fjmErrHostName = {3602, "Cannot determine host name."};
const fvError fjmErrDir = {3603, "Cannot open journal directory."};
const fvError fjmErrMem = {3604, "No memory available."};
const fvError fjmWarnRecovery = {3605, "Running recovery."};
const fvError fjmErrNukeJnl = {3606, "Cannot delete journal."};
const fvError fjmErrProcActive = {3607, "Process is still active."};
const fvError fjmErrRecLockOp = {3608, "Cannot set/clear recovery lock."};
const fvError fjmErrRecLocked = {3609, "Recovery already in progress."};
const fvError fjmErrRecNotLocked = {3610, "No recovery lock set."};
const fvError fjmErrNotReadOnly = {3611, "Transaction not read-only."};
const fvError fjmMsgRecoveredTransaction = {3612, "\nRecovered transaction %u for FD \"%s\".\n"};
const fvError fjmMsgProcActive = {3613, "\nProcess %u executing transaction %u is still active.\n"};
const fvError fjmMsgNotLocal = {3614, "\nTransaction %u is not local.\n"};
const fvError fjmMsgNoActiveTrans = {3615, "\nThere are no active transactions for FD \"%s\".\n"};
const fvError fjmMsgNotResolved = {
    3616, "\nTransaction %u is part of an unresolved global transaction\n"};
const fvError fjmWarnRecLockTakenOver = {
    3617,
    "Recovery lock %s::%s was left by a recovery that ended without releasing it (%s); taking it over."};
const fvError fjmWarnJnlRemoved = {
    3618,
    "Removed journal %s::%s: it holds no transaction (no whole, valid INFO record) and its process has ended."};
const fvError fjmErrJnlUnreadable = {
    3619, "Cannot read journal %s::%s: its transaction can be neither recovered nor locked."};

}  // extern "C"

namespace {

// The object manager's message for a recovery that could not be finished;
// the storage-level driver signals it as the object manager's does.
const fvError kRecoveryFailed = {2520,
                                 "Object Manager was unable to abort the existing transaction"};

enum { kLevel = fvErrorLevelSystemError, kJnlSuffix = 4, kProcAlive = 1, kProcGone = 0 };

fjmRecoverManyFunc gDriver = nullptr;

// The scan of the thread: the list, the cursor and whether it must be built.
struct ScanState {
    fjmJnlEntry *head = nullptr;
    fjmJnlEntry *tail = nullptr;
    fjmJnlEntry *cursor = nullptr;
    int count = 0;
    bool needsBuilding = true;
};
thread_local ScanState tScan;

void freeScanList() {
    for (fjmJnlEntry *e = tScan.head; e != nullptr;) {
        fjmJnlEntry *next = e->next;
        fosFree(e);
        e = next;
    }
    tScan = ScanState{};
}

// Prints a message of the journal manager's catalogue on standard output.
void printMsg(const fvError &record, ...) {
    char text[2048];
    va_list arguments;
    va_start(arguments, record);
    vsnprintf(text, sizeof text, fvGetMsg(int32_t(record.number), record.text), arguments);
    va_end(arguments);
    fputs(text, stdout);
    fflush(stdout);
}

std::string joinPath(const char *directory, const char *name) {
    std::string path = directory != nullptr ? directory : "";
    if (!path.empty() && path.back() != '/') path += '/';
    return path + name;
}

bool isJournalName(const char *name) {
    const size_t n = strlen(name);
    return n > kJnlSuffix && strcmp(name + n - kJnlSuffix, ".JNL") == 0;
}

// Boot information without registration: journal host and directory and
// the federation's number.
struct BootInfo {
    char lockHost[fnsHostMax + 1] = "";
    char fdHost[fnmHostNameSize] = "";
    char fdPath[fnmPathNameSize] = "";
    char journalHost[fnmHostNameSize] = "";
    char journalDir[fnmPathNameSize] = "";
    uint32_t fdNumber = 0;
};

int readBoot(BootInfo &b, const char *bootHost, const char *bootFile) {
    return fjmFDInfo(b.lockHost, b.fdHost, b.fdPath, b.journalHost, b.journalDir, &b.fdNumber,
                     bootHost, bootFile, 0);
}

// O1: whether the process that writes the journal at host::path lives, as
// the process check answers (1 alive, 0 gone, 2 a process of another owner).
// The journal's owner lock decides, never the process number in its
// INFO record or its name: a number is reused (a process restarted in a
// new PID namespace gets its predecessor's, and the recovering process may
// be that one), a lock dies with its holder. A live journal is one an open
// file holds, in another process or in another session of this one. Only
// a journal that cannot be locked (a remote journal host) is left to the
// process check. With hold, a journal found gone stays locked by the
// session until its recovery takes the lock over or the caller releases
// it (fsmLogReleaseHeldJournal).
int ownerAlive(const char *host, const char *path, uint32_t pid, bool hold) {
    switch (fsmLogOwnerState(host, path, hold ? 1 : 0)) {
    case fsmLogOwnerLive: return kProcAlive;
    case fsmLogOwnerGone: return kProcGone;
    default: return fssCheckProc(pid_t(pid));
    }
}

void releaseHeld(const fomRecoverEntry *entries) {
    for (const fomRecoverEntry *e = entries; e != nullptr; e = e->next)
        fsmLogReleaseHeldJournal(e->journalHost, e->journalPath);
}

fomRecoverEntry *newRecoverEntry(uint32_t tid, int state, const char *host, const char *path,
                                 uint32_t partition) {
    auto *e = static_cast<fomRecoverEntry *>(fosCalloc(1, sizeof(fomRecoverEntry)));
    if (e == nullptr) return nullptr;
    e->tid = tid;
    e->state = state;
    e->partition = partition;
    e->journalHost = fv_strdup(host != nullptr ? host : "");
    e->journalPath = fv_strdup(path != nullptr ? path : "");
    if (e->journalHost == nullptr || e->journalPath == nullptr) {
        fosFree(e->journalHost);
        fosFree(e->journalPath);
        fosFree(e);
        return nullptr;
    }
    return e;
}

// Frees the entries and lets go of the journals held for them that their
// recovery did not take over.
void freeRecoverEntries(fomRecoverEntry *e) {
    releaseHeld(e);
    while (e != nullptr) {
        fomRecoverEntry *next = e->next;
        fsmLogFreeRecoverLists(&e->lists);
        fosFree(e->journalHost);
        fosFree(e->journalPath);
        fosFree(e);
        e = next;
    }
}

int runDriver(fomRecoverEntry *entries, fjmReportFunc report) {
    fjmRecoverManyFunc driver = gDriver != nullptr ? gDriver : fjmRecoverStorageLogs;
    return driver(entries, report);
}

// The dead process whose state the data server of the journal's host is
// asked to drop before its transaction is rolled back.
struct DeadProcess {
    const char *host;
    uint32_t pid;
};

// Asks the data server on the journal's host to drop what it holds for the
// dead process. Recovery does not depend on it: without a data server (or
// with a local journal named without a host) nothing is purged, and the
// session's last file-access error is left as it was.
void purgeAtDataServer(const char *journalHost, const DeadProcess &dead) {
    fnmError saved;
    fnmGetLastError(&saved);
    fnmDizPurgeProcess(journalHost, dead.host, dead.pid);
    fnmSetLastErrorRecord(&saved);
}

// Takes the lock in the directory of the journal at path, asks the data
// server to purge the dead process (when one is named), runs the driver
// and releases the lock: 2000 or 0.
int recoverLocked(const char *host, const char *directory, fomRecoverEntry *entries,
                  fjmReportFunc report, const DeadProcess *dead = nullptr) {
    if (fjmTakeRecoveryLock(host, directory, entries->tid) != fjmOK) return fjmFailure;
    if (dead != nullptr) purgeAtDataServer(host, *dead);
    const int driven = runDriver(entries, report);
    const int released = fjmReleaseRecoveryLock(host, directory);
    return driven == fjmOK && released == fjmOK ? fjmOK : fjmFailure;
}

std::string directoryOf(const char *path) {
    const char *slash = strrchr(path, '/');
    if (slash == nullptr) return ".";
    if (slash == path) return "/";
    return std::string(path, size_t(slash - path));
}

// Ends a transaction at the lock server of its partition; one that the
// server no longer knows (ended meanwhile) with tolerated set counts as
// ended.
int endTransaction(const char *lockHost, uint32_t tid, uint32_t partition,
                   bool tolerated = false) {
    flmConnResult c = flmInitConn(lockHost);
    if (c.status != flmRcOK) {
        flmSignalError(c.status, nullptr);
        return fjmFailure;
    }
    alignas(flmEndTransArg) unsigned char bytes[sizeof(flmEndTransArg) + sizeof(uint32_t)] = {};
    flmEndTransArg *arg = reinterpret_cast<flmEndTransArg *>(bytes);
    arg->kind = 0;
    arg->partition = partition;
    arg->count = 1;
    arg->ids[0] = tid;
    // The end lets go of the handle.
    flmTmStmpInfo r = flmEndTransLFD(arg, c.conn);
    if (tolerated && r.result == flmRcInvTransId) return fjmOK;
    if (r.result != flmRcOK) {
        flmSignalError(int(r.result), nullptr);
        return fjmFailure;
    }
    return fjmOK;
}

}  // namespace

extern "C" {

void fjmSetRecoveryDriver(fjmRecoverManyFunc driver) { gDriver = driver; }

int fjmRecoverStorageLogs(fomRecoverEntry *entries, fjmReportFunc report) {
    int result = fjmOK;
    for (fomRecoverEntry *e = entries; e != nullptr; e = e->next) {
        // Recovery mode: registering the journal's partition below reuses
        // the controller that recovery's reopening of partitions finds.
        const bool wasRecovering = fsmLogRecoveryMode() != 0;
        if (!wasRecovering) fsmSetRecoveryMode();
        bool ok = fsmPreRecovery(e->partition, e->partition, e->journalHost, e->journalPath,
                                 e->tid) == fsmOK;
        // Without a lock server the journal's partition is opened here, as
        // the object manager's reopening of the journal's partitions opens
        // it: the files the journal names bind to its controller instead of
        // being opened through the object manager.
        fsmControlDesc *controller = nullptr;
        if (ok && fsmGetWS()->noLock)
            ok = fsmDoRegisterServer(e->partition, "", e->journalHost, e->journalPath, 1,
                                     fsmCtrlModeRead, &controller) == fsmOK;
        ok = ok && fsmPreAbort(e->tid, e->state, &e->lists) == fsmOK;
        // Logical records are the object manager's to undo: without it the
        // journal stays for a later recovery that has one.
        if (ok && e->lists.omList != nullptr) ok = false;
        if (ok) ok = fsmFinishAbortTran(e->tid, 1) == fsmOK;
        else fsmCleanFailedAbort();
        if (!wasRecovering) fsmClearRecoveryMode();
        if (report != nullptr)
            report(e->tid, ok ? (e->lists.committed && e->state == fv2PCCommit ? 2 : 1) : 0);
        if (!ok) result = fjmFailure;
    }
    if (result != fjmOK) fciSignal(fvErrorLevelError, &kRecoveryFailed, nullptr);
    return result;
}

int fjmErr(int level, const fvError *record) {
    fciSignal(fvErrorLevel(level), record, nullptr);
    return fjmFailure;
}

int fjmFDInfo(char *lockHost, char *fdHost, char *fdPath, char *journalHost, char *journalDir,
              uint32_t *fdNumber, const char *bootHost, const char *bootFile, int registerFd) {
    if (lockHost == nullptr || fdHost == nullptr || fdPath == nullptr || journalHost == nullptr ||
        journalDir == nullptr || fdNumber == nullptr)
        return fjmErr(kLevel, &fjmErrParms);
    char dbHost[fnsHostMax + 1] = "", dbFile[fnsPathMax + 1] = "";
    char jHost[fnsHostMax + 1] = "", jPath[fnsPathMax + 1] = "";
    long fd = 0, lfd = 0, pageSize = 0;
    int kind = 0;
    int rc = bootHost != nullptr && bootHost[0] != '\0'
                 ? fnsGetLfdInfo(lockHost, dbHost, dbFile, jHost, jPath, &fd, &lfd, &pageSize,
                                 &kind, bootHost, bootFile)
                 : fnsGetFdInfo(lockHost, dbHost, dbFile, jHost, jPath, &fd, &lfd, &pageSize, &kind,
                                bootFile);
    if (rc != fnsOk) {
        fnsSignalError(rc, nullptr);
        return fjmErr(kLevel, &fjmErrBootInfo);
    }
    fnmGetRealName(dbHost, dbFile, fdHost, fdPath);
    if (jHost[0] == '\0') fv_strcpyn(jHost, fdHost, int(sizeof jHost));
    if (jPath[0] == '\0') fv_strcpyn(jPath, directoryOf(fdPath).c_str(), int(sizeof jPath));
    fnmGetRealName(jHost, jPath, journalHost, journalDir);
    *fdNumber = uint32_t(fd);
    if (!registerFd || !flmActive()) return fjmOK;

    const char *norm = fnsNormFdName(bootFile);
    if (norm == nullptr) return fjmErr(kLevel, &fjmErrBootInfo);
    flmBeginTransLFDArg request{};
    request.lfdId = uint32_t(lfd);
    request.fdId = uint32_t(fd);
    fv_strcpyn(request.fdName, norm, int(sizeof request.fdName));
    fv_strcpyn(request.lockHost, lockHost, int(sizeof request.lockHost));
    flmConnResult r = flmRegisterFD(&request);
    if (r.status == flmRcOK) {
        flmCloseConn(r.conn);
        return fjmOK;
    }
    if (r.status == flmRcCannotConnSrvr) return fjmOK;  // no lock server runs
    flmSignalError(r.status, nullptr);
    return fjmFailure;
}

}  // extern "C"

namespace {

// O3: removes a journal that holds no transaction (its information scan finds
// no whole, valid INFO record and answers 4020) once its owner is known to
// be gone, with a level-1 message naming it: a process killed while it
// created its journal, or a journal whose first record power loss took,
// left it, and nothing in it protected a page (rule T1). It is read again
// while its owner lock is held: the journal found unreadable may have been
// one being created, whose maker locked it before writing to it. A journal
// that cannot be locked stays (its owner cannot be known to be gone: no
// INFO record names its process).
void removeUnreadable(const char *host, const char *path) {
    if (fsmLogOwnerState(host, path, 1) != fsmLogOwnerGone) return;
    fsmLogInfo info{};
    const bool removed = fnmExists(host, path) == 1 &&
                         fsmGetLogInfo(host, path, &info) == fsmLogEndOfJournal &&
                         fnmRemove(host, path) == 0;
    fsmLogReleaseHeldJournal(host, path);
    if (removed) fciSignal(fvErrorLevelWarning, &fjmWarnJnlRemoved, nullptr, host, path);
}

// How a scan treats a journal whose information cannot be read.
enum class Unreadable {
    Skip,        // left out; the other journals are listed
    RemoveDead,  // as Skip, and one that holds no transaction of a dead
                 // process is removed (an open with recovery)
    Fail         // the scan fails (a lock server's recovery and reclaim)
};

// Builds the thread's scan of a journal directory. A journal that holds no
// transaction (its information scan answers the end of the journal) is
// passed over in every mode; one gone since the directory was read too.
int buildScan(const char *journalHost, const char *journalDir, uint32_t fdNumber,
              Unreadable unreadable) {
    freeScanList();
    fnmReadDirBase *dir = fnmOpenDir(journalHost, journalDir);
    if (dir == nullptr) return fjmErr(kLevel, &fjmErrDir);
    bool ok = true;
    for (const char *name; ok && (name = fnmReadDir(dir)) != nullptr;) {
        if (!isJournalName(name)) continue;
        const std::string path = joinPath(journalDir, name);
        fsmLogInfo info{};
        const int read = fsmGetLogInfo(journalHost, path.c_str(), &info);
        if (read == fsmLogEndOfJournal && unreadable == Unreadable::RemoveDead)
            removeUnreadable(journalHost != nullptr ? journalHost : "", path.c_str());
        // A lock server that passed over a journal it cannot read would
        // report the directory recovered and hand the journal's
        // transaction id to the next begin: it fails instead.
        if (read != fsmOK && read != fsmLogEndOfJournal && unreadable == Unreadable::Fail &&
            fnmExists(journalHost, path.c_str()) != 2) {
            fciSignal(fvErrorLevelSystemError, &fjmErrJnlUnreadable, nullptr,
                      journalHost != nullptr ? journalHost : "", path.c_str());
            ok = false;
            break;
        }
        if (read != fsmOK) continue;
        if (fdNumber != 0 && info.fdId != fdNumber) continue;
        auto *e = static_cast<fjmJnlEntry *>(fosCalloc(1, sizeof(fjmJnlEntry)));
        if (e == nullptr) {
            fjmErr(kLevel, &fjmErrMem);
            ok = false;
            break;
        }
        fv_strcpyn(e->host, journalHost != nullptr ? journalHost : "", int(sizeof e->host));
        fv_strcpyn(e->path, path.c_str(), int(sizeof e->path));
        e->tid = info.tranId;
        e->fdNumber = info.fdId;
        e->partition = info.lfdId;
        e->uid = info.uid;
        e->pid = info.pid;
        e->machineType = uint32_t(info.machineType);
        fv_strcpyn(e->transHost, info.host, int(sizeof e->transHost));
        e->committed = uint32_t(info.committed);
        e->prepared = uint32_t(info.prepared);
        memcpy(e->prepareData, info.prepareData, sizeof e->prepareData);
        e->severalPartitions = uint32_t(info.severalPartitions);
        e->next = tScan.head;
        tScan.head = e;
        if (tScan.tail == nullptr) tScan.tail = e;
        tScan.count++;
    }
    fnmCloseDir(dir);
    if (!ok) {
        freeScanList();
        return fjmFailure;
    }
    tScan.cursor = tScan.head;
    tScan.needsBuilding = false;
    return fjmOK;
}

// The transaction ids that the journals of a directory name, whatever
// their federation; *unsure is set when a journal could not be read (it may
// name any id). A journal that holds no transaction names none.
bool journalTransactions(const char *journalHost, const char *journalDir,
                         std::set<uint32_t> *named, bool *unsure) {
    *unsure = false;
    fnmReadDirBase *dir = fnmOpenDir(journalHost, journalDir);
    if (dir == nullptr) return false;
    for (const char *name; (name = fnmReadDir(dir)) != nullptr;) {
        if (!isJournalName(name)) continue;
        const std::string path = joinPath(journalDir, name);
        fsmLogInfo info{};
        const int read = fsmGetLogInfo(journalHost, path.c_str(), &info);
        if (read == fsmOK) named->insert(info.tranId);
        else if (read != fsmLogEndOfJournal && fnmExists(journalHost, path.c_str()) != 2)
            *unsure = true;
    }
    fnmCloseDir(dir);
    return true;
}

// A journal directory whose journals may name a dead transaction.
struct JournalDirectory {
    std::string host, directory;
};

// Ends at the lock server at lockHost every transaction of the federation
// whose process was of this host and is gone and that no journal of the
// directories names: what was recovered, its recovery ended; what is left
// no journal guards. A read-only transaction changed nothing. An update
// transaction that no journal names changed no page (its journal held no
// INFO record when its process died, rule T1), or committed: a commit
// record written with the label of its journal's next use leaves a
// journal that names no transaction (C4), and a process killed after it
// and before its transaction ended at the lock servers leaves the
// transaction holding the locks it kept for its changes, which the lock
// server keeps for a dead update transaction until its recovery ends it
// (and nothing would). The process is known gone before the journals are
// read, since a process that lives may still write its INFO record. While
// a journal cannot be read, only read-only transactions are ended, as its
// transaction may be any. *ended is set when one was.
// The boot partition's server (quiet false) must answer and its journal
// directory be read, or the call fails. Another partition's (quiet true)
// that cannot be reached is passed over without a signal, and a journal
// directory that cannot be read counts as a journal that cannot be read.
int endDeadTransactions(const char *lockHost, uint32_t fdNumber,
                        const std::vector<JournalDirectory> &directories, bool quiet, bool print,
                        fjmReportFunc report, bool *ended) {
    flmConnResult c = flmInitConn(lockHost);
    if (c.status != flmRcOK) {
        if (quiet) return fjmOK;
        flmSignalError(c.status, nullptr);
        return fjmFailure;
    }
    // Every transaction of the federation, and which of them are read-only
    // (a server that lists only those answers them to both).
    std::set<uint32_t> readOnly;
    struct Dead {
        uint32_t tid, partition;
    };
    std::vector<Dead> dead;
    bool listed = true;
    for (const bool every : {false, true}) {
        flmRsrcOwnerLst *list = every ? flmGetFederationTransInfo(&fdNumber, c.conn)
                                      : flmGetReadOnlyTransInfo(&fdNumber, c.conn);
        if (list == nullptr || list->words[0] != flmRcOK) {
            flmSignalError(list != nullptr ? int(list->words[0]) : flmRcCommErr, nullptr);
            flmFreeRsrcOwnerLst(list);
            listed = false;
            break;
        }
        std::set<uint32_t> seen;
        for (uint32_t i = 0; i < list->count; ++i) {
            const flmRsrcOwnerEntry &o = list->entries[i];
            if (!every) {
                readOnly.insert(o.word0);
                continue;
            }
            if (o.word0 <= uint32_t(flmMaxUserId) || !seen.insert(o.word0).second) continue;
            if (!fnmIsLocalHost(o.text12)) {
                if (print) printMsg(fjmMsgNotLocal, o.word0);
                continue;
            }
            if (fssCheckProc(pid_t(o.word16)) != kProcGone) {
                if (print) printMsg(fjmMsgProcActive, o.word16, o.word0);
                continue;
            }
            dead.push_back({o.word0, o.word4});
        }
        flmFreeRsrcOwnerLst(list);
    }
    flmCloseConn(c.conn);
    if (!listed) return fjmFailure;
    if (dead.empty()) return fjmOK;
    std::set<uint32_t> named;
    bool unsure = false;
    for (const JournalDirectory &d : directories) {
        bool unreadable = false;
        if (!journalTransactions(d.host.c_str(), d.directory.c_str(), &named, &unreadable)) {
            if (!quiet) return fjmErr(kLevel, &fjmErrDir);
            unreadable = true;
        }
        unsure = unsure || unreadable;
    }
    for (const Dead &d : dead) {
        if (named.count(d.tid) != 0 || (unsure && readOnly.count(d.tid) == 0)) continue;
        // Ended meanwhile by a recovery of its own is as good.
        if (endTransaction(lockHost, d.tid, d.partition, true) != fjmOK) return fjmFailure;
        *ended = true;
        if (report != nullptr) report(d.tid, 0);
    }
    return fjmOK;
}

}  // namespace

extern "C" {

int fjmScanJnl(fjmJnlEntry **entry, const char *journalHost, const char *journalDir,
               uint32_t fdNumber) {
    if (entry == nullptr || journalDir == nullptr) return fjmErr(kLevel, &fjmErrParms);
    if (tScan.needsBuilding &&
        buildScan(journalHost, journalDir, fdNumber, Unreadable::Skip) != fjmOK)
        return fjmFailure;
    if (tScan.cursor == nullptr) {
        freeScanList();
        *entry = nullptr;
        return fjmEnd;
    }
    *entry = tScan.cursor;
    tScan.cursor = tScan.cursor->next;
    return fjmOK;
}

void fjmEndScan(void) { freeScanList(); }

int fjmScanJnlByName(char *host, char *path, uint32_t *tid, uint32_t *fdNumberOut,
                     uint32_t *partition, uint32_t *uid, uint32_t *pid, char *transHost,
                     const char *journalHost, const char *journalDir, uint32_t fdNumber,
                     uint32_t *committed) {
    if (host == nullptr || path == nullptr || tid == nullptr || fdNumberOut == nullptr ||
        partition == nullptr || uid == nullptr || pid == nullptr || transHost == nullptr ||
        committed == nullptr || journalDir == nullptr)
        return fjmErr(kLevel, &fjmErrParms);
    fjmJnlEntry *e = nullptr;
    const int rc = fjmScanJnl(&e, journalHost, journalDir, fdNumber);
    if (rc != fjmOK) return rc;
    strcpy(host, e->host);
    strcpy(path, e->path);
    strcpy(transHost, e->transHost);
    *tid = e->tid;
    *fdNumberOut = e->fdNumber;
    *partition = e->partition;
    *uid = e->uid;
    *pid = e->pid;
    *committed = e->committed;
    return fjmOK;
}

int fjmScanJnlByFdid(char *host, char *path, const char *journalHost, const char *journalDir,
                     uint32_t fdNumber) {
    if (host == nullptr || path == nullptr || journalDir == nullptr)
        return fjmErr(kLevel, &fjmErrParms);
    fjmJnlEntry *e = nullptr;
    const int rc = fjmScanJnl(&e, journalHost, journalDir, fdNumber);
    if (rc != fjmOK) return rc;
    strcpy(host, e->host);
    strcpy(path, e->path);
    return fjmOK;
}

// ---- The recovery lock ------------------------------------------------------------------------

}  // extern "C"

namespace {

// The recovery locks this thread holds: a journal directory and the owner
// lock of its lock file.
struct HeldRecoveryLock {
    std::string host, directory;
    int lock;
};
thread_local std::vector<HeldRecoveryLock> tRecoveryLocks;

std::vector<HeldRecoveryLock>::iterator heldRecoveryLock(const char *host, const char *directory) {
    const std::string h = host != nullptr ? host : "", d = directory != nullptr ? directory : "";
    for (auto i = tRecoveryLocks.begin(); i != tRecoveryLocks.end(); ++i)
        if (i->host == h && i->directory == d) return i;
    return tRecoveryLocks.end();
}

std::string lockLine(uint32_t tid) {
    char line[1024];
    const int n = snprintf(line, sizeof line, fjmLockFileLine, long(tid), fosGetUserName(),
                           long(getpid()), fnmLocalHostName());
    return std::string(line, size_t(n < int(sizeof line) ? n : int(sizeof line) - 1));
}

// The line a lock file holds, without its newline ("empty" for none).
std::string previousLine(int fd) {
    char text[1024];
    const int n = fnmSeekRead(fd, fnmFileOffsetMake(0), text, sizeof text - 1);
    std::string line(text, size_t(n > 0 ? n : 0));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\0')) line.pop_back();
    return line.empty() ? "empty" : line;
}

// Writes the lock file's line over whatever it held and syncs it; false
// after the file-access error was recorded.
bool writeLine(int fd, const std::string &line) {
    return fnmTruncate(fd, fnmFileOffsetMake(0)) == 0 &&
           fnmSeekWrite(fd, fnmFileOffsetMake(0), line.data(), unsigned(line.size())) ==
               int(line.size()) &&
           fnmSync(fd) == 0;
}

// The process a lock file's line names is alive on this host (or the line
// cannot be read): the lock stands.
bool lineOwnerAlive(const std::string &line) {
    const char *process = strstr(line.c_str(), " from process ");
    const char *host = strstr(line.c_str(), " on host ");
    if (process == nullptr || host == nullptr) return true;
    const long pid = strtol(process + strlen(" from process "), nullptr, 10);
    const std::string name = host + strlen(" on host ");
    return !fnmIsLocalHost(name.c_str()) || fssCheckProc(pid_t(pid)) != kProcGone;
}

// O2 where the lock file cannot be locked (a remote journal host): the
// file made exclusively is the recovery lock. A file whose process the
// process check finds gone on this host is taken over.
int takeRecoveryLockFile(const char *host, const std::string &path, uint32_t tid) {
    if (fnmExists(host, path.c_str()) != 2) {
        const int fd = fnmOpen(host, path.c_str(), O_RDONLY, 0);
        const std::string line = fd >= 0 ? previousLine(fd) : "";
        if (fd >= 0) fnmClose(fd);
        if (fd < 0 || lineOwnerAlive(line)) return fjmErr(kLevel, &fjmErrRecLocked);
        fciSignal(fvErrorLevelWarning, &fjmWarnRecLockTakenOver, nullptr,
                  host != nullptr ? host : "", path.c_str(), line.c_str());
        if (fnmRemove(host, path.c_str()) != 0) return fjmErr(kLevel, &fjmErrRecLockOp);
    }
    const int fd = fnmOpen(host, path.c_str(), O_CREAT | O_EXCL | O_RDWR, 0644);
    if (fd < 0) return fjmErr(kLevel, &fjmErrRecLockOp);
    const bool written = writeLine(fd, lockLine(tid));
    const bool closed = fnmClose(fd) == 0;
    if (!written || !closed) {
        // A lock file that says nothing true must not block later recoveries.
        fnmRemove(host, path.c_str());
        return fjmErr(kLevel, &fjmErrRecLockOp);
    }
    return fjmOK;
}

}  // namespace

extern "C" {

// O2: the recovery lock is the owner lock of "fvrecvr.LCK" (fnm_owner.h), held
// from here to its release: the operating system drops it when the
// recovering process dies, however it dies, so a recovery killed partway
// blocks no later one. A later recovery finds the file it left, takes the
// lock over with a message naming the line the file held, and resumes the
// undo (recovery may run again from any point, rule T6). A live recovery
// holds the lock: a second one, of this process or another, is refused
// (3609). The file's line says who holds it, for people; only the lock
// decides.
int fjmTakeRecoveryLock(const char *host, const char *directory, uint32_t tid) {
    const std::string path = joinPath(directory, "fvrecvr.LCK");
    int lock = -1, created = 0;
    const int owner = fnmOwnerLock(host, path.c_str(), 1, 0644, &lock, &created);
    if (owner == fnmOwnerBusy) return fjmErr(kLevel, &fjmErrRecLocked);
    if (owner == fnmOwnerNoLocks) return takeRecoveryLockFile(host, path, tid);
    if (owner != fnmOwnerTaken) return fjmErr(kLevel, &fjmErrRecLockOp);
    const int fd = fnmOpen(host, path.c_str(), O_RDWR, 0);
    bool ok = fd >= 0;
    if (ok && !created) {
        const std::string line = previousLine(fd);
        fciSignal(fvErrorLevelWarning, &fjmWarnRecLockTakenOver, nullptr,
                  host != nullptr ? host : "", path.c_str(), line.c_str());
    }
    ok = ok && writeLine(fd, lockLine(tid));
    if (fd >= 0 && fnmClose(fd) != 0) ok = false;
    if (!ok) {
        // Removed while still held: a file that says nothing true is left
        // to no one.
        fnmRemove(host, path.c_str());
        fnmOwnerUnlock(lock);
        return fjmErr(kLevel, &fjmErrRecLockOp);
    }
    tRecoveryLocks.push_back(
        {host != nullptr ? host : "", directory != nullptr ? directory : "", lock});
    return fjmOK;
}

int fjmReleaseRecoveryLock(const char *host, const char *directory) {
    const std::string path = joinPath(directory, "fvrecvr.LCK");
    auto held = heldRecoveryLock(host, directory);
    if (held != tRecoveryLocks.end()) {
        // O2: the file goes while the lock is held, so that a recovery starting
        // now never takes it for one left by a dead recovery.
        const bool removed = fnmRemove(host, path.c_str()) == 0;
        fnmOwnerUnlock(held->lock);
        tRecoveryLocks.erase(held);
        return removed ? fjmOK : fjmErr(kLevel, &fjmErrRecLockOp);
    }
    if (fnmExists(host, path.c_str()) != 1) {
        fjmErr(kLevel, &fjmErrRecNotLocked);
        return fjmEnd;
    }
    if (fnmRemove(host, path.c_str()) != 0) return fjmErr(kLevel, &fjmErrRecLockOp);
    return fjmOK;
}

int fjmResetRecLock(const char *bootHost, const char *bootFile) {
    BootInfo b;
    if (readBoot(b, bootHost, bootFile) != fjmOK) return fjmFailure;
    return fjmReleaseRecoveryLock(b.journalHost, b.journalDir);
}

// ---- Transactions ------------------------------------------------------------------------------

int fjmIsTransLocal(const char *bootHost, const char *bootFile, uint32_t tid) {
    BootInfo b;
    if (readBoot(b, bootHost, bootFile) != fjmOK) return fjmFailure;
    bool found = false, local = false;
    fjmJnlEntry *e = nullptr;
    int rc;
    while ((rc = fjmScanJnl(&e, b.journalHost, b.journalDir, b.fdNumber)) == fjmOK) {
        if (e->tid != tid) continue;
        found = true;
        local = fnmIsLocalHost(e->transHost) != 0;
    }
    if (rc != fjmEnd || !found) return fjmFailure;
    return local ? fjmOK : fjmNotLocalTrans;
}

int fjmIsTransReadOnly(int *isLocal, uint32_t *pid, char *host, const char *bootHost,
                       const char *bootFile, uint32_t tid) {
    BootInfo b;
    if (readBoot(b, bootHost, bootFile) != fjmOK) return 0;
    bool update = false;
    fjmJnlEntry *e = nullptr;
    int rc;
    while ((rc = fjmScanJnl(&e, b.journalHost, b.journalDir, b.fdNumber)) == fjmOK)
        if (e->tid == tid) update = true;
    if (update || rc != fjmEnd || !flmActive()) return 0;
    flmConnResult c = flmInitConn(b.lockHost);
    if (c.status != flmRcOK) {
        flmSignalError(c.status, nullptr);
        return 0;
    }
    int result = 0;
    flmRsrcOwnerLst *list = flmGetReadOnlyTransInfo(&b.fdNumber, c.conn);
    if (list != nullptr && list->words[0] != flmRcOK) {
        flmSignalError(int(list->words[0]), nullptr);
    } else if (list != nullptr) {
        for (uint32_t i = 0; i < list->count; ++i) {
            const flmRsrcOwnerEntry &o = list->entries[i];
            if (o.word0 != tid) continue;
            if (isLocal != nullptr) *isLocal = fnmIsLocalHost(o.text12) != 0;
            if (pid != nullptr) *pid = o.word16;
            if (host != nullptr) strcpy(host, o.text12 != nullptr ? o.text12 : "");
            result = int(o.word4);
            break;
        }
    }
    flmFreeRsrcOwnerLst(list);
    flmCloseConn(c.conn);
    return result;
}

int fjmRecoverTrans(const char *journalHost, const char *journalPath, uint32_t tid,
                    uint32_t partition, const char *lockHost, const char *transHost, uint32_t pid,
                    int force, const char *bootFile, int state) {
    const bool update = (journalHost != nullptr && journalHost[0] != '\0') ||
                        (journalPath != nullptr && journalPath[0] != '\0');
    const bool check = (force & 0xFF) == 0 && fnmIsLocalHost(transHost);
    if (update) {
        const char *host = journalHost != nullptr ? journalHost : "";
        const char *path = journalPath != nullptr ? journalPath : "";
        if (check && ownerAlive(host, path, pid, true) == kProcAlive)
            return fjmErr(kLevel, &fjmErrProcActive);
        fsmLogInfo info{};
        const int read = fsmGetLogInfo(journalHost, journalPath, &info);
        // A journal left by a process that died creating it holds no
        // transaction: nothing to recover.
        if (read != fsmOK) fsmLogReleaseHeldJournal(host, path);
        if (read == fsmLogEndOfJournal) return fjmEnd;
        if (read != fsmOK) return fjmFailure;
        fomRecoverEntry *entry = newRecoverEntry(tid, state, journalHost, journalPath, partition);
        if (entry == nullptr) {
            fsmLogReleaseHeldJournal(host, path);
            return fjmErr(kLevel, &fjmErrMem);
        }
        const DeadProcess dead = {transHost, pid};
        const int rc =
            recoverLocked(journalHost, directoryOf(journalPath).c_str(), entry, nullptr, &dead);
        freeRecoverEntries(entry);
        return rc;
    }
    if (check && fssCheckProc(pid_t(pid)) == kProcAlive) return fjmErr(kLevel, &fjmErrProcActive);
    if (!flmActive()) return fjmOK;
    if (fjmIsTransReadOnly(nullptr, nullptr, nullptr, nullptr, bootFile, tid) == 0)
        return fjmErr(kLevel, &fjmErrNotReadOnly);
    return endTransaction(lockHost, tid, partition);
}

int fjmRecoverLocalMsg(const char *bootHost, const char *bootFile, int listOnly,
                       fjmResolveFunc resolve, fjmReportFunc report, int *several) {
    BootInfo b;
    if (fjmFDInfo(b.lockHost, b.fdHost, b.fdPath, b.journalHost, b.journalDir, &b.fdNumber,
                  bootHost, bootFile, 1) != fjmOK)
        return fjmFailure;
    if (several != nullptr) *several = 0;
    const bool print = report != nullptr;
    fomRecoverEntry *entries = nullptr;
    fjmJnlEntry *e = nullptr;
    // An open with recovery removes the journals that hold no transaction
    // of a dead process: they would never leave otherwise.
    int rc = buildScan(b.journalHost, b.journalDir, b.fdNumber, Unreadable::RemoveDead);
    if (rc != fjmOK) return fjmFailure;
    while ((rc = fjmScanJnl(&e, b.journalHost, b.journalDir, b.fdNumber)) == fjmOK) {
        if (several != nullptr) *several |= int(e->severalPartitions);
        if (!fnmIsLocalHost(e->transHost)) {
            if (print) printMsg(fjmMsgNotLocal, e->tid);
            continue;
        }
        // The journals to recover stay held from here to their recovery.
        if (ownerAlive(e->host, e->path, e->pid, !listOnly) != kProcGone) {
            if (print) printMsg(fjmMsgProcActive, e->pid, e->tid);
            continue;
        }
        int state = fv2PCInDoubt;
        if (e->prepared && !listOnly) {
            if (resolve != nullptr) state = resolve(e->prepareData);
            if (state == fv2PCInDoubt) {
                fsmLogReleaseHeldJournal(e->host, e->path);
                if (print) printMsg(fjmMsgNotResolved, e->tid);
                continue;
            }
        }
        fomRecoverEntry *r = newRecoverEntry(e->tid, state, e->host, e->path, e->partition);
        if (r == nullptr) {
            fsmLogReleaseHeldJournal(e->host, e->path);
            fjmEndScan();
            freeRecoverEntries(entries);
            return fjmErr(kLevel, &fjmErrMem);
        }
        r->next = entries;
        entries = r;
        // The data servers' purge of the dead process: files reached
        // locally or over NFS hold nothing of it.
    }
    if (rc != fjmEnd) {
        freeRecoverEntries(entries);
        return fjmFailure;
    }
    int result = fjmEnd;
    const bool collected = entries != nullptr;
    if (collected) {
        if (!listOnly && recoverLocked(b.journalHost, b.journalDir, entries, report) != fjmOK) {
            freeRecoverEntries(entries);
            return fjmFailure;
        }
        result = fjmOK;
        freeRecoverEntries(entries);
    }

    bool ended = false;
    if (flmActive() &&
        endDeadTransactions(b.lockHost, b.fdNumber, {{b.journalHost, b.journalDir}}, false, print,
                            report, &ended) != fjmOK)
        return fjmFailure;
    if (!collected && !ended && print)
        printMsg(fjmMsgNoActiveTrans, bootFile != nullptr ? bootFile : "");
    return result;
}

int fjmEndDeadTransactionsAt(const char *bootHost, const char *bootFile, const char *lockHost,
                             const char *journalHost, const char *journalDir) {
    if (lockHost == nullptr || lockHost[0] == '\0') return fjmErr(kLevel, &fjmErrParms);
    if (!flmActive()) return fjmEnd;
    BootInfo b;
    if (readBoot(b, bootHost, bootFile) != fjmOK) return fjmFailure;
    std::vector<JournalDirectory> directories = {{b.journalHost, b.journalDir}};
    if (journalDir != nullptr && journalDir[0] != '\0') {
        char host[fnmHostNameSize] = "", directory[fnmPathNameSize] = "";
        fnmGetRealName(journalHost != nullptr ? journalHost : "", journalDir, host, directory);
        if (host != directories[0].host || directory != directories[0].directory)
            directories.push_back({host, directory});
    }
    bool ended = false;
    if (endDeadTransactions(lockHost, b.fdNumber, directories, true, false, nullptr, &ended) !=
        fjmOK)
        return fjmFailure;
    return ended ? fjmOK : fjmEnd;
}

int fjmRecoverLocal(const char *bootHost, const char *bootFile, int listOnly,
                    fjmResolveFunc resolve) {
    return fjmRecoverLocalMsg(bootHost, bootFile, listOnly, resolve, nullptr, nullptr);
}

int fjmServerRecoverFD(const char *bootHost, const char *bootFile, uint32_t partition, int force) {
    BootInfo b;
    if (readBoot(b, bootHost, bootFile) != fjmOK) return fjmFailure;
    fomRecoverEntry *entries = nullptr;
    fjmJnlEntry *e = nullptr;
    int rc = buildScan(b.journalHost, b.journalDir, b.fdNumber, Unreadable::Fail);
    if (rc != fjmOK) return fjmFailure;
    while ((rc = fjmScanJnl(&e, b.journalHost, b.journalDir, b.fdNumber)) == fjmOK) {
        if (partition != 0 && e->partition != partition) continue;
        int32_t prepareType = 0;
        memcpy(&prepareType, e->prepareData, sizeof prepareType);
        if (e->prepared && prepareType != 0) continue;
        if (!force) {
            // O1: a journal whose owner lock a live process holds (its
            // transaction, or the ended journal its session keeps for the
            // next one) is that process's to end, whatever partitions it
            // spans; the reclaim then holds what it names. One found gone
            // stays held for its recovery.
            const int owner = fsmLogOwnerState(e->host, e->path, 1);
            bool skip = owner == fsmLogOwnerLive;
            if (!skip && e->severalPartitions)
                skip = !fnmIsLocalHost(e->transHost) ||
                       (owner != fsmLogOwnerGone && fssCheckProc(pid_t(e->pid)) == kProcAlive);
            if (skip) {
                fsmLogReleaseHeldJournal(e->host, e->path);
                continue;
            }
        }
        fomRecoverEntry *r = newRecoverEntry(e->tid, fv2PCInDoubt, e->host, e->path, e->partition);
        if (r == nullptr) {
            fsmLogReleaseHeldJournal(e->host, e->path);
            fjmEndScan();
            freeRecoverEntries(entries);
            return fjmErr(kLevel, &fjmErrMem);
        }
        r->next = entries;
        entries = r;
    }
    if (rc != fjmEnd) {
        freeRecoverEntries(entries);
        return fjmFailure;
    }
    if (entries == nullptr) return fjmEnd;
    // Gives the processes whose servers went down with this one the time
    // to notice and end first.
    fosSleepSeconds(fjmServerRecoverDelay);
    const int result = recoverLocked(b.journalHost, b.journalDir, entries, nullptr);
    freeRecoverEntries(entries);
    return result;
}

int fjmServerReclaimLocks(const char *bootHost, const char *bootFile, uint32_t partition,
                          fjmLockFunc lock, fjmBeginFunc begin) {
    BootInfo b;
    if (readBoot(b, bootHost, bootFile) != fjmOK) return fjmFailure;
    fjmJnlEntry *e = nullptr;
    int rc = buildScan(b.journalHost, b.journalDir, b.fdNumber, Unreadable::Fail);
    if (rc != fjmOK) return fjmFailure;
    while ((rc = fjmScanJnl(&e, b.journalHost, b.journalDir, b.fdNumber)) == fjmOK) {
        if (e->partition != partition) continue;
        // A transaction run without locks held none at any lock server and
        // has no id of one: begun again under the no-lock id, it would hold
        // locks nobody ever ends, and a second such journal would be
        // refused as a duplicate and fail the whole reclaim.
        if (e->tid == uint32_t(fsmNoLockTranId)) continue;
        flmProtBeginTransArg t{};
        t.head[0] = e->tid;
        t.head[1] = e->partition;
        t.head[2] = e->fdNumber;
        t.text1 = const_cast<char *>(bootFile != nullptr ? bootFile : "");
        t.text2 = e->transHost;
        t.tail[0] = e->uid;
        t.tail[1] = e->pid;
        t.tail[2] = e->machineType;
        if (!begin(&t) || fsmLogLockReclaim(e->host, e->path, partition, lock) == fsmFailure) {
            fjmEndScan();
            return fjmFailure;
        }
    }
    return rc == fjmEnd ? fjmEnd : fjmFailure;
}

int fjmNukeJournals(const char *bootHost, const char *bootFile) {
    BootInfo b;
    if (readBoot(b, bootHost, bootFile) != fjmOK) return fjmFailure;
    bool failed = false;
    fjmJnlEntry *e = nullptr;
    int rc;
    while ((rc = fjmScanJnl(&e, b.journalHost, b.journalDir, b.fdNumber)) == fjmOK) {
        // D2: a journal removed without recovery stays removed; one that a
        // power loss brought back would be rolled back after all.
        if (fnmRemove(e->host, e->path) != 0 || fnmSyncDirectoryOf(e->host, e->path) != 0) {
            fjmErr(kLevel, &fjmErrNukeJnl);
            failed = true;
        }
    }
    return failed || rc != fjmEnd ? fjmFailure : fjmOK;
}

// ---- The resources a journal names -----------------------------------------------------------

int fsmLogLockReclaim(const char *journalHost, const char *journalPath, uint32_t partition,
                      fjmLockFunc lock) {
    fsmLogPrivateRead scan;
    if (fsmLogOpenPrivate(&scan, partition, journalHost, journalPath) != fsmOK) return fsmFailure;
    fsmLogDesc *d = scan.desc;
    auto finish = [&](int rc) { return fsmLogClosePrivate(&scan, rc); };
    fsmLogRewindDesc(d);
    fsmLogRecInfo info{};
    fsmLogRecLabel label{};
    int rc = start_reading_log(d, &info, &label);
    free_log_info_fields(&info);
    if (rc == fsmLogEndOfJournal) return finish(fsmOK);
    if (rc != fsmOK) return finish(fsmFailure);
    auto inPartition = [partition](const fsmLogReplList &l) {
        if (partition == 0) return true;
        for (int32_t i = 0; i < l.numReplicas; ++i)
            if (l.replicas[i] != nullptr && l.replicas[i]->lfdId == partition) return true;
        return false;
    };
    for (;;) {
        fsmLogVerified v;
        rc = fsmLogReadRecord(d, &v);
        if (rc != fsmOK) break;
        const int kind = v.header.type;
        const bool container = kind == FSM_LOG_COC || kind == FSM_LOG_ADDOC ||
                               kind == FSM_LOG_DELOC;
        const bool database = kind == FSM_LOG_CREATE_DBREP_FILE || kind == FSM_LOG_DEL_DBREP_FILE ||
                              kind == FSM_LOG_MV_DBREP_FILE || kind == FSM_LOG_DB_TIEBKR;
        if (!container && !database) continue;
        fsmLogRecord r{};
        rc = fsmLogDecodePayload(&v.payload, kind, &r);
        if (rc != fsmOK) break;
        uint32_t level = 0, id1 = 0;
        const fsmLogReplList *list = nullptr;
        if (container) {
            level = 2;
            id1 = r.oc.db;
            list = &r.oc.replList;
        } else if (kind == FSM_LOG_MV_DBREP_FILE) {
            level = 1;
            id1 = r.mvDbRepFile.dbId;
            list = &r.mvDbRepFile.replList;
        } else if (kind == FSM_LOG_DB_TIEBKR) {
            level = 1;
            id1 = r.dbTieBkr.dbId;
            list = &r.dbTieBkr.replList;
        } else {
            level = 1;
            id1 = r.dbRepFile.dbId;
            list = &r.dbRepFile.replList;
        }
        const uint32_t id2 = container ? r.oc.oc : 0;
        const bool report = inPartition(*list);
        fsmLogFreeRecord(kind, &r);
        if (report && !lock(level, id1, id2)) return finish(fsmFailure);
    }
    return finish(fsmLogJournalEnds(rc) ? fsmLogEndOfJournal : rc);
}

}  // extern "C"
