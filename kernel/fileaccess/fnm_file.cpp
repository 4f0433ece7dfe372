// The file-access front end: settings, routing, the per-session descriptor
// table with its open-file limit, and the descriptor operations.
#include "fileaccess/fnm_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>

#include <rpc/rpc.h>

#include "fileaccess/fnm_file_internal.h"
#include "fileaccess/fnm_rpc.h"
#include "platform/fcm.h"
#include "platform/feh.h"
#include "platform/fos.h"
#include "platform/fss.h"

/* ---- Process-wide settings --------------------------------------------------------- */

namespace {

// The value doubles as the index of its word in fnmInitDizUsage, so the enum order and that word
// list must stay in step; Nfs3_Usage and fnmInitNfs3Usage are tied in the same way.
int Diz_Usage = fnmDizPreferred;
int Nfs3_Usage = fnmNfs3Preferred;
bool dizUsageSetByEnv = false;
bool nfs3UsageSetByEnv = false;
// While true, a nonzero partition goes to the data server whatever Diz_Usage says; see
// fnmFileSystemForRepl.
bool diz_required_for_repl = true;
unsigned Max_Open_Files = fnmDefaultMaxOpenFiles;
// 0 not read yet, 1 "NO_SYNC" absent, 2 present.
int noSyncState = 0;
// Set before the start-up work runs, so a nested fnmProcessInit returns at once.
bool processStarted = false;

}  // namespace

/* ---- Back ends not built into this library ------------------------------------------ */

namespace {

// No NFS client: the host's NFS program cannot be reached.
const int nfsUnavailable = fnmRpcErrorBase + RPC_PROGNOTREGISTERED;

fnmFileBase *nfsOpen(const char *, const char *, int, unsigned, unsigned, fvpViewId *,
                     fnmError &error) {
    // The session's record is filled first because the caller's error is then copied from it; both
    // end up with the same kind, code and text.
    fnmSetLastErrorRpc(nfsUnavailable);
    fnmGetLastError(&error);
    return nullptr;
}
fnmReadDirBase *nfsOpenDir(const char *, const char *) {
    fnmSetLastErrorRpc(nfsUnavailable);
    return nullptr;
}
int nfsRemove(const char *, const char *, unsigned, fvpViewId *) {
    fnmSetLastErrorRpc(nfsUnavailable);
    return -1;
}
int nfsRename(const char *, const char *, const char *) {
    fnmSetLastErrorRpc(nfsUnavailable);
    return -1;
}
int nfsExists(const char *, const char *) {
    fnmSetLastErrorRpc(nfsUnavailable);
    return fnmExistsUnknown;
}
int nfsSyncDir(const char *, const char *) {
    fnmSetLastErrorRpc(nfsUnavailable);
    return -1;
}

fnmFileBase *dizOpen(const char *, const char *, int, unsigned, unsigned partition, fvpViewId *,
                     fnmError &error) {
    fnmSetLastErrorNM(partition != 0 ? fnmNMReplNoDiz : fnmNMDizNotUp);
    fnmGetLastError(&error);
    return nullptr;
}
fnmReadDirBase *dizOpenDir(const char *, const char *) {
    fnmSetLastErrorNM(fnmNMDizNotUp);
    return nullptr;
}
int dizRemove(const char *, const char *, unsigned partition, fvpViewId *) {
    fnmSetLastErrorNM(partition != 0 ? fnmNMReplNoDiz : fnmNMDizNotUp);
    return -1;
}
int dizRename(const char *, const char *, const char *) {
    fnmSetLastErrorNM(fnmNMDizNotUp);
    return -1;
}
int dizExists(const char *, const char *) {
    fnmSetLastErrorNM(fnmNMDizNotUp);
    return fnmExistsUnknown;
}
int dizSyncDir(const char *, const char *) {
    fnmSetLastErrorNM(fnmNMDizNotUp);
    return -1;
}

// With both probes answering 0 and the default settings, a remote host falls through the routing
// to Nfs2.
uint8_t notRunning(const char *) { return 0; }

/* The routing's probes (fnmInstallHostProbe). */
fnmHostProbeFunc dizRunningProbe = notRunning;
fnmHostProbeFunc nfs3RunningProbe = notRunning;

// The failure goes into the session's last error and, when there is a block, into the block too,
// so code that looks only at the block sees -1 and the same reason.
int dizAioUnavailable(fnmFileBase *, fnmAioCb *cb) {
    fnmSetLastErrorNM(fnmNMDizNotUp);
    if (cb != nullptr) {
        cb->result = -1;
        fnmGetLastError(&cb->error);
    }
    return -1;
}
fnmAioCb *dizAioWaitUnavailable(void) {
    fnmSetLastErrorNM(fnmNMDizNotUp);
    return nullptr;
}
void dizAioForgetNothing(fnmAioCb *) {}

}  // namespace

// The initializers follow the field order read, write, sync, wait, forget; the first three share
// one signature and so one failing function.
fnmDizAioFunctions fnmDizAio = {dizAioUnavailable, dizAioUnavailable, dizAioUnavailable,
                                dizAioWaitUnavailable, dizAioForgetNothing};

extern "C" {
// Nfs2 and Nfs3 start with the same entries but must stay two objects, because
// fnmUncacheFileSystem recognises version 2 by its table's address.
fnmFileAccessFunctions Nfs2 = {nfsOpen, nfsOpenDir, nfsRemove, nfsRename, nfsExists, nfsSyncDir};
fnmFileAccessFunctions Nfs3 = {nfsOpen, nfsOpenDir, nfsRemove, nfsRename, nfsExists, nfsSyncDir};
fnmFileAccessFunctions Diz = {dizOpen, dizOpenDir, dizRemove, dizRename, dizExists, dizSyncDir};

void fnmInstallFileSystem(int which, const fnmFileAccessFunctions *operations,
                          fnmFileAccessFunctions *previous) {
    // The order must match fnmFsLocal to fnmFsDiz (0 to 3), because `which` is used directly as
    // the index.
    fnmFileAccessFunctions *tables[] = {&LocalFs, &Nfs2, &Nfs3, &Diz};
    if (which < 0 || which >= int(sizeof tables / sizeof tables[0])) return;
    // The old operations are copied out before the table is overwritten. With null operations the
    // call only reports what is installed.
    if (previous != nullptr) *previous = *tables[which];
    if (operations != nullptr) *tables[which] = *operations;
}

void fnmInstallHostProbe(int which, fnmHostProbeFunc probe, fnmHostProbeFunc *previous) {
    // The local and NFS version 2 systems have no probe; for them the slot is null and *previous
    // is left untouched.
    fnmHostProbeFunc *slot = which == fnmFsDiz    ? &dizRunningProbe
                             : which == fnmFsNfs3 ? &nfs3RunningProbe
                                                  : nullptr;
    if (slot == nullptr) return;
    if (previous != nullptr) *previous = *slot;
    *slot = probe != nullptr ? probe : notRunning;
}

void fnmInstallDizAio(const fnmDizAioFunctions *functions, fnmDizAioFunctions *previous) {
    if (previous != nullptr) *previous = fnmDizAio;
    if (functions == nullptr) return;
    // A null field is replaced by its failing function, so the record keeps a callable function in
    // each field and users can call through it without a null test.
    fnmDizAio.read = functions->read != nullptr ? functions->read : dizAioUnavailable;
    fnmDizAio.write = functions->write != nullptr ? functions->write : dizAioUnavailable;
    fnmDizAio.sync = functions->sync != nullptr ? functions->sync : dizAioUnavailable;
    fnmDizAio.wait = functions->wait != nullptr ? functions->wait : dizAioWaitUnavailable;
    fnmDizAio.forget = functions->forget != nullptr ? functions->forget : dizAioForgetNothing;
}
}

bool fnmNoSync(void) {
    // The environment is asked once and the answer kept for the process, so a later change of the
    // variable has no effect.
    if (noSyncState == 0) noSyncState = (fssGetEnv("NO_SYNC") != nullptr) ? 2 : 1;
    return noSyncState == 2;
}

/* ---- Process start and settings ---------------------------------------------------- */

extern "C" {

// The flag is set before the work, not after it: fnmSessionDataGet calls this function when the
// session has no block, and such a call made during start-up must not start everything again.
void fnmProcessInit(void) {
    if (processStarted) return;
    processStarted = true;
    fehProcessInit();
    // The registered size is that of the whole fnmSessionData, which fnmSessionInit clears in
    // full; the two must stay in agreement.
    fcmComponentRegister(fcmComponentFnm, nullptr, sizeof(fnmSessionData), fnmSessionInit, nullptr,
                         fnmSessionTerm);
    fnmInitNfsMaxData();
    fnmInitDizUsage();
    fnmInitNfs3Usage();
    fnmInitLocalHostNames();
    fnmNfsRegister();
    // Only the presence of the variable counts; its value is not looked at.
    diz_required_for_repl = (fssGetEnv("DIZ_NOT_REQUIRED") == nullptr);
}

void fnmProcessInitParam(unsigned files) { fnmInitMaxOpenFiles(files); }

// With files 100, a soft limit of 64 and a hard limit of 1024, 100 is within 1016 but above 56, so
// the soft limit is raised to 108 and the result is 100 open files. If raising fails, a warning is
// signalled, the limit becomes 56 and the function returns 0.
int fnmInitMaxOpenFiles(unsigned files) {
    unsigned value = files;
    const char *setting = fssGetEnv("MAX_OPEN_FILES");
    // Text that does not start with a number gives 0 and so ends in the minimum of 8 below.
    if (setting != nullptr) value = (unsigned)strtol(setting, nullptr, 10);
    // Small values return before the descriptor limits are asked for, so no warning can come from
    // this path.
    if (value <= 7) {
        Max_Open_Files = fnmMinMaxOpenFiles;
        return 1;
    }
    int result = 1;
    int soft = 0;
    int hard = 0;
    if (fnmGetFdLimits(&soft, &hard) != 0) {
        fciSignal(fvErrorLevelWarning, &fnmeGetFdLimitsErr, nullptr, strerror(errno));
        result = 0;
    } else {
        // The sign is tested before the cast, because a negative difference converted to unsigned
        // would become a huge cap.
        if (hard - 8 >= 0 && value > (unsigned)(hard - 8)) value = (unsigned)(hard - 8);
        if (soft - 8 < 0 || value > (unsigned)(soft - 8)) {
            // The 8 descriptors held back from the limit are added again here, so they remain
            // available beside the files counted by numOpenFiles.
            if (fnmSetSoftFdLimit((int)value + 8) != 0) {
                // The old soft limit still applies, so the value falls back to what fits under it,
                // or to 0, which the minimum below lifts to 8.
                value = (soft - 8 > 0) ? (unsigned)(soft - 8) : 0;
                fciSignal(fvErrorLevelWarning, &fnmeSetSoftFdLimitErr, nullptr, strerror(errno));
                result = 0;
            }
        }
    }
    // A limit below 8 would make the LRU thrash and refuse opens.
    Max_Open_Files = value < (unsigned)fnmMinMaxOpenFiles ? (unsigned)fnmMinMaxOpenFiles : value;
    return result;
}

unsigned fnmMaxOpenFiles(void) { return Max_Open_Files; }
// Counts open file objects, not descriptors: a descriptor whose file the LRU has closed is not
// included.
unsigned fnmNumOpenFiles(void) { return fnmSessionDataGet()->numOpenFiles; }

void fvSetDIZUsage(int usage) {
    if (!dizUsageSetByEnv) Diz_Usage = usage;
}

void fvSetNFS3Usage(int usage) {
    if (!nfs3UsageSetByEnv) Nfs3_Usage = usage;
}

void fnmInitDizUsage(void) {
    static const char *const words[] = {"DIZPreferred", "DIZOnly", "NoDIZ", "DIZLocalAndRemote"};
    const char *setting = fssGetEnv("DIZ_USAGE");
    if (setting == nullptr) return;
    // The match is exact, including case, and the index becomes the setting: "NoDIZ" stores 2,
    // which is fnmNoDiz.
    for (int i = 0; i < 4; ++i)
        if (strcmp(setting, words[i]) == 0) Diz_Usage = i;
    dizUsageSetByEnv = true;
}

void fnmInitNfs3Usage(void) {
    static const char *const words[] = {"NFS3Preferred", "NFS3Only", "NoNFS3"};
    const char *setting = fssGetEnv("NFS3_USAGE");
    if (setting == nullptr) return;
    // "NoNFS3" stores 2, which matches neither NFS version 3 test in fnmFileSystemFor and so
    // leaves Nfs2.
    for (int i = 0; i < 3; ++i)
        if (strcmp(setting, words[i]) == 0) Nfs3_Usage = i;
    nfs3UsageSetByEnv = true;
}

/* ---- Session block ------------------------------------------------------------------- */

fnmSessionData *fnmSessionDataGet(void) {
    void *data = fcmComponentData(fcmComponentFnm);
    // Without a block the module is started and the block asked for once more. If the process was
    // already started, fnmProcessInit does nothing and the assertion decides.
    if (data == nullptr) {
        fnmProcessInit();
        data = fcmComponentData(fcmComponentFnm);
    }
    FEH_ASSERT(data != nullptr);
    return (fnmSessionData *)data;
}

void fnmSessionInit(void) {
    fnmSessionData *data = (fnmSessionData *)fcmComponentData(fcmComponentFnm);
    if (data == nullptr) return;
    // The whole block is zeroed first; fields for which 0 is a meaningful value, such as
    // descriptors, get their real starting values afterwards.
    memset(data, 0, sizeof *data);
    fnmHostSessionInit(&data->host);
    data->rpcTries = 1;
    data->rpcTimeoutSeconds = 25;
    data->rpcTimeoutMicroseconds = 0;
    data->lastClosedSocket = -1;
    // poll ignores entries with a negative descriptor, whereas the 0 left by memset would stand
    // for standard input.
    for (int i = 0; i < fnmPollSetSize; ++i) {
        data->pollSet[i].fd = -1;
        data->pollSet[i].events = 0;
        data->pollSet[i].revents = 0;
    }
    data->pollHighest = -1;
    data->nextFd = fnmFirstFd;
    data->lruStamp = 0;
    data->connectAttempts = 1;
    data->securityContexts = 1;
    fnmInitRpcTimeout();
}

}  // extern "C"

namespace {

// Frees the keys of a table whose values are not pointers to owned memory.
int freeKey(fst_key key, void *, void *) {
    // The key is freed during the walk, so the entry must leave the table at the same time;
    // FST_DELETE asks for that and no freed key stays behind.
    fosFree((void *)key);
    return FST_DELETE;
}

}  // namespace

extern "C" void fnmSessionTerm(void) {
    fnmSessionData *data = (fnmSessionData *)fcmComponentData(fcmComponentFnm);
    if (data == nullptr) return;
    // Descriptors are closed first, while fdTable and the rest of the block still exist, because
    // fnmClose finds and removes entries through that table.
    fnmCloseAllFDs();
    fosFree(data->bypass);
    data->bypass = nullptr;
    data->bypassCapacity = data->bypassCount = 0;
    fnmHostSessionTerm(&data->host);
    if (data->dizProbeCache != nullptr) {
        fst_foreach(data->dizProbeCache, freeKey, nullptr);
        fst_free_table(data->dizProbeCache);
        data->dizProbeCache = nullptr;
    }
    if (data->nfs3ProbeCache != nullptr) {
        // This cache owns allocated values as well as its keys, unlike the data-server cache
        // above, whose answers sit in the value word itself.
        fst_free_table_2(data->nfs3ProbeCache);
        data->nfs3ProbeCache = nullptr;
    }
    if (data->dizConnections != nullptr) {
        // Only the table is released here; the connections it refers to belong to the data-server
        // client.
        fst_free_table(data->dizConnections);
        data->dizConnections = nullptr;
    }
    if (data->fdTable != nullptr) {
        fst_free_table(data->fdTable);
        data->fdTable = nullptr;
    }
    data->openInfoOnce = 0;
    data->openInfoLength = 0;
}

/* ---- Routing ----------------------------------------------------------------------------- */

fnmFileAccessFunctions *fnmFileSystemFor(const char *host) {
    // Even under "DIZOnly" a local host is served by LocalFs; only "DIZLocalAndRemote" sends local
    // files to the data server.
    if (fnmIsLocalHost(host)) return (Diz_Usage == fnmDizLocalAndRemote) ? &Diz : &LocalFs;
    if (Diz_Usage == fnmDizOnly || Diz_Usage == fnmDizLocalAndRemote) return &Diz;
    // The probe is asked only in the preferred mode; a host without a running data server goes on
    // to the NFS choice.
    if (Diz_Usage == fnmDizPreferred && dizRunningProbe(host)) return &Diz;
    // Version 3 is used if its probe answers, otherwise version 2; "NFS3Only" below skips the
    // probe.
    if (Nfs3_Usage == fnmNfs3Preferred) return nfs3RunningProbe(host) ? &Nfs3 : &Nfs2;
    if (Nfs3_Usage == fnmNfs3Only) return &Nfs3;
    return &Nfs2;
}

fnmFileAccessFunctions *fnmFileSystemForRepl(const char *host, unsigned partition) {
    // This comes before the local-host test, so a replicated image on the local host goes through
    // the data server as well.
    if (partition != 0 && diz_required_for_repl) return &Diz;
    return fnmFileSystemFor(host);
}

namespace {

void deleteFromTable(fst_table *table, const char *host, bool freeValue) {
    if (table == nullptr) return;
    fst_key key = (fst_key)host;
    void *value = nullptr;
    // The delete returns the stored key through &key, and that copy is freed. The caller's host is
    // only a lookup name and may be a local buffer, as in fnmReplOpen.
    if (fst_delete(table, &key, &value)) {
        fosFree((void *)key);
        if (freeValue) fosFree(value);
    }
}

}  // namespace

// Forgets the probe answers held for a host after an NFS version 2 open failed with an RPC error;
// other tables and other kinds of error leave the caches alone.
void fnmUncacheFileSystem(fnmFileAccessFunctions *table, const char *host) {
    if (table != &Nfs2) return;
    fnmSessionData *data = fnmSessionDataGet();
    // The decision rests on the session's last error, so the call must follow the failed open
    // before anything else replaces that error.
    if (data->lastError.type != fnmErrorTypeRpc) return;
    deleteFromTable(data->dizProbeCache, host, false);
    deleteFromTable(data->nfs3ProbeCache, host, true);
}

/* ---- Descriptor table ------------------------------------------------------------------ */

fnmFdEntry *fnmFdLookup(int fd) {
    fnmSessionData *data = fnmSessionDataGet();
    void *value = nullptr;
    if (data->fdTable == nullptr || !fst_lookup(data->fdTable, (fst_key)(intptr_t)fd, &value)) {
        fnmSetLastErrorErrno(EBADF);
        return nullptr;
    }
    fnmFdEntry *entry = (fnmFdEntry *)value;
    // Each successful lookup marks the entry as most recently used, even when the caller only
    // seeks or asks for a flag. fnmCloseFileIfNeeded relies on this to step past pinned entries.
    entry->stamp = data->lruStamp++;
    return entry;
}

namespace {

struct LruScan {
    fnmFdEntry *best;
};

int lruVisit(fst_key, void *value, void *argument) {
    fnmFdEntry *entry = (fnmFdEntry *)value;
    LruScan *scan = (LruScan *)argument;
    // Entries without an open file are passed over, since closing them would gain nothing; among
    // the rest the lowest stamp, the least recently used, wins.
    if (entry->info.file != nullptr && (scan->best == nullptr || entry->stamp < scan->best->stamp))
        scan->best = entry;
    return FST_CONTINUE;
}

// Closes and destroys the entry's file object; the close result.
int closeFileObject(fnmSessionData *data, fnmFdEntry *entry) {
    fnmFileBase *file = entry->info.file;
    // The LRU may already have closed the file, in which case there is nothing left to do and the
    // close counts as successful.
    if (file == nullptr) return 0;
    int result = file->close();
    // The object is destroyed whatever close returned. Clearing the pointer marks the entry as
    // closed, so the next operation that needs the file reopens it.
    delete file;
    entry->info.file = nullptr;
    if (data->numOpenFiles > 0) data->numOpenFiles--;
    return result;
}

}  // namespace

// Makes room for one more file and must run before an open. With a limit of 8 and 8 files open it
// closes one, leaving 7, so the coming open brings the count back to 8.
int fnmCloseFileIfNeeded(void) {
    fnmSessionData *data = fnmSessionDataGet();
    if (data->numOpenFiles < Max_Open_Files) return 0;
    if (data->fdTable != nullptr) {
        // The number of tries is bounded because pinned entries are skipped rather than closed; if
        // every open file is pinned, the loop must end and report EMFILE.
        for (unsigned tries = 0; tries < Max_Open_Files; ++tries) {
            LruScan scan = {nullptr};
            fst_foreach(data->fdTable, lruVisit, &scan);
            if (scan.best == nullptr) break;
            // The lookup gives the candidate a fresh stamp. If a pinned entry has stamp 5 and an
            // unpinned one 6, the first round moves the pinned one to the newest stamp and the
            // second round finds and closes the other.
            fnmFdEntry *entry = fnmFdLookup(scan.best->fd);
            if (entry == nullptr) break;
            if (entry->info.pinned) continue;
            return closeFileObject(data, entry);
        }
    }
    fnmSetLastErrorErrno(EMFILE);
    return -1;
}

int fnmReopenFileIfNeeded(fnmFdEntry *entry) {
    if (entry->info.file != nullptr) return 0;
    // This can close another descriptor's file but not this entry's, whose file is null at this
    // point.
    if (fnmCloseFileIfNeeded() != 0) return -1;
    fnmError error;
    fnmErrorClear(&error);
    // The stored table and resolved names are used, so routing is not repeated and a later change
    // of settings does not move an open descriptor. Mode 0 is enough because the stored flags no
    // longer contain O_CREAT.
    fnmFileBase *file = entry->info.fileSystem->open(entry->info.host, entry->info.path,
                                                     entry->info.flags, 0, entry->info.partition,
                                                     entry->info.view, error);
    if (file == nullptr) {
        if (error.type != fnmErrorTypeNone) fnmSetLastErrorRecord(&error);
        return -1;
    }
    // Position and syncNeeded live in the entry, not in the file object, so they carry over a
    // close by the LRU and the reopen here.
    entry->info.file = file;
    fnmSessionDataGet()->numOpenFiles++;
    return 0;
}

namespace {

// Looks the descriptor up and makes sure its file object is open.
fnmFdEntry *openEntry(int fd) {
    // The returned entry stays valid until the descriptor is closed, but its file may be closed by
    // a later call that makes room for another.
    fnmFdEntry *entry = fnmFdLookup(fd);
    if (entry == nullptr) return nullptr;
    if (fnmReopenFileIfNeeded(entry) != 0) return nullptr;
    return entry;
}

// A new descriptor number and its empty entry; -1 with EMFILE or ENOMEM.
int allocFd(fnmSessionData *data, fnmFdEntry **out) {
    if (data->fdTable == nullptr) {
        data->fdTable = fst_init_table_with_params(fst_numcmp, fst_numhash, 65, 5, 2.0, 0);
        if (data->fdTable == nullptr) {
            fnmSetLastErrorErrno(ENOMEM);
            return -1;
        }
    }
    int fd = data->nextFd;
    // The addition is done unsigned to avoid signed overflow: after 2147483647 the sum turns
    // negative as int32_t, falls below 2000 and numbering restarts there. Until then a closed
    // descriptor's number is not handed out again.
    int32_t next = (int32_t)((uint32_t)data->nextFd + 1u);
    data->nextFd = (next < fnmFirstFd) ? fnmFirstFd : next;
    void *existing = nullptr;
    // After a restart the number may still be in use. This call then fails, but nextFd has already
    // moved on, so another attempt tries the following number.
    if (fst_lookup(data->fdTable, (fst_key)(intptr_t)fd, &existing)) {
        fnmSetLastErrorErrno(EMFILE);
        return -1;
    }
    fnmFdEntry *entry = (fnmFdEntry *)fosCalloc(1, sizeof(fnmFdEntry));
    if (entry == nullptr) {
        fnmSetLastErrorErrno(ENOMEM);
        return -1;
    }
    entry->stamp = data->lruStamp++;
    entry->fd = fd;
    if (fst_insert(data->fdTable, (fst_key)(intptr_t)fd, entry) < 0) {
        // The entry did not get into the table, so nothing else would free it.
        fosFree(entry);
        fnmSetLastErrorErrno(ENOMEM);
        return -1;
    }
    *out = entry;
    return fd;
}

// The file object must already be closed, because only the names and the entry are released here;
// the entry pointer is invalid afterwards.
void removeEntry(fnmSessionData *data, fnmFdEntry *entry) {
    fst_key key = (fst_key)(intptr_t)entry->fd;
    void *value = nullptr;
    fst_delete(data->fdTable, &key, &value);
    fosFree(entry->info.host);
    fosFree(entry->info.path);
    fosFree(entry);
}

int storedFlags(int flags) {
    // O_RDWR with O_CREAT, O_EXCL and O_TRUNC is stored as plain O_RDWR. Otherwise a reopen after
    // an LRU close would fail because the file exists, or would empty it.
    if (flags & O_CREAT) flags &= ~(O_CREAT | O_EXCL);
    return flags & ~O_TRUNC;
}

}  // namespace

/* ---- Descriptor operations ------------------------------------------------------------- */

extern "C" {

int fnmOpen(const char *host, const char *path, int flags, unsigned mode) {
    return fnmReplOpen(host, path, flags, mode, 0, nullptr);
}

int fnmReplOpen(const char *host, const char *path, int flags, unsigned mode, unsigned partition,
                fvpViewId *view) {
    if (path == nullptr || path[0] == '\0') {
        fnmSetLastErrorErrno(ENOENT);
        return -1;
    }
    // O_RDONLY is 0 on POSIX systems and cannot be tested as a bit, so the access mode is masked
    // out and compared as a value.
    int access = flags & O_ACCMODE;
    // Opening through this host name for writing is refused unless the file is to be created;
    // reading passes.
    if (host != nullptr && strcmp(host, FNM_QT_LOCAL_READ) == 0 && !(flags & O_CREAT) &&
        (access == O_WRONLY || access == O_RDWR)) {
        fnmSetLastErrorErrno(EACCES);
        return -1;
    }
    // Room is made before the back end opens anything, so the count does not go above the limit. A
    // file closed here is reopened when its descriptor is next used.
    if (fnmCloseFileIfNeeded() != 0) return -1;
    char realHost[fnmHostNameSize];
    char realPath[fnmPathNameSize];
    fnmGetRealNameNm(host, path, realHost, realPath);
    fnmFileAccessFunctions *table = fnmFileSystemForRepl(realHost, partition);
    fnmError error;
    fnmErrorClear(&error);
    fnmFileBase *file = table->open(realHost, realPath, flags, mode, partition, view, error);
    if (file == nullptr) {
        fnmUncacheFileSystem(table, realHost);
        // The local error record is not copied to the session here, so a back end's open has to
        // set the session's last error itself, as nfsOpen and dizOpen do.
        return -1;
    }
    fnmSessionData *data = fnmSessionDataGet();
    fnmFdEntry *entry = nullptr;
    char *hostCopy = fv_strdup(realHost);
    char *pathCopy = fv_strdup(realPath);
    // A descriptor number is taken only when both names have been copied, so a failed copy leaves
    // the table and nextFd unchanged.
    int fd = (hostCopy != nullptr && pathCopy != nullptr) ? allocFd(data, &entry) : -1;
    if (fd < 0) {
        if (hostCopy == nullptr || pathCopy == nullptr) fnmSetLastErrorErrno(ENOMEM);
        fnmError saved;
        // Closing the file may replace the session's last error, so the reason for the failure is
        // saved before and put back after.
        fnmGetLastError(&saved);
        file->close();
        delete file;
        fnmSetLastErrorRecord(&saved);
        fosFree(hostCopy);
        fosFree(pathCopy);
        return -1;
    }
    fnmFileDescInfo *info = &entry->info;
    info->fileSystem = table;
    info->file = file;
    info->position = fnmFileOffsetMake(0);
    // An open that truncated an existing file changed it: the truncation is
    // durable only after a sync, so the next sync must not be skipped.
    info->syncNeeded = (flags & O_TRUNC) ? 1 : 0;
    info->pinned = 0;
    info->host = hostCopy;
    info->path = pathCopy;
    info->flags = storedFlags(flags);
    info->partition = partition;
    // Reopens pass this pointer again, so for a nonzero partition the caller must keep the view
    // alive as long as the descriptor.
    info->view = (partition != 0) ? view : nullptr;
    data->numOpenFiles++;
    return fd;
}

int fnmClose(int fd) {
    fnmFdEntry *entry = fnmFdLookup(fd);
    if (entry == nullptr) return -1;
    fnmSessionData *data = fnmSessionDataGet();
    // The object is closed before the entry is removed, since removal frees the entry that points
    // to it. A close error is returned, but the descriptor is gone all the same.
    int result = closeFileObject(data, entry);
    removeEntry(data, entry);
    return result;
}

int fnmReplClose(int fd, unsigned, fvpViewId *) { return fnmClose(fd); }

}  // extern "C"

namespace {

// The argument points to the caller's cursor, so the advance is kept from one visit to the next
// and the cursor ends just past the last number stored.
int collectFd(fst_key key, void *, void *argument) {
    int **cursor = (int **)argument;
    *(*cursor)++ = (int)(intptr_t)key;
    return FST_CONTINUE;
}

}  // namespace

extern "C" {

void fnmCloseAllFDs(void) {
    // The block is fetched directly, not through fnmSessionDataGet, so closing does not start the
    // module in a session that has no block.
    fnmSessionData *data = (fnmSessionData *)fcmComponentData(fcmComponentFnm);
    if (data == nullptr || data->fdTable == nullptr) return;
    // Collect first: fnmClose removes entries from the table being walked.
    int count = data->fdTable->num_entries;
    if (count == 0) return;
    int *fds = (int *)fosMalloc(sizeof(int) * (size_t)count);
    if (fds == nullptr) return;
    int *cursor = fds;
    fst_foreach(data->fdTable, collectFd, &cursor);
    for (int *fd = fds; fd < cursor; ++fd) fnmClose(*fd);
    fosFree(fds);
}

int fnmSeekRead(int fd, fnmFileOffset offset, char *buffer, unsigned length) {
    fnmFdEntry *entry = openEntry(fd);
    if (entry == nullptr) return -1;
    int count = entry->info.file->read(offset, buffer, length);
    if (count < 0) return -1;
    // The position is set only after a successful read and from the offset given, not from the old
    // position: offset 8192 with 100 bytes read gives 8292.
    entry->info.position = offset;
    fnmFileOffset_add32(&entry->info.position, (unsigned)count);
    return count;
}

int fnmSeekWrite(int fd, fnmFileOffset offset, const char *buffer, unsigned length) {
    // This test comes before the lookup, so a refused write changes neither the LRU order nor the
    // sync flag and does not reopen the file.
    if (fcmSessionProcessCleanupDisableCheck()) return -1;
    fnmFdEntry *entry = openEntry(fd);
    if (entry == nullptr) return -1;
    // Set before the write, because a write that fails may still have changed part of the file,
    // and that part needs a sync too.
    entry->info.syncNeeded = 1;
    int count = entry->info.file->write(offset, buffer, length);
    if (count < 0) return -1;
    entry->info.position = offset;
    fnmFileOffset_add32(&entry->info.position, (unsigned)count);
    return count;
}

int fnmSeekWriteV(int fd, fnmFileOffset offset, const struct iovec *pieces, int count) {
    if (fcmSessionProcessCleanupDisableCheck()) return -1;
    fnmFdEntry *entry = openEntry(fd);
    if (entry == nullptr) return -1;
    entry->info.syncNeeded = 1;
    int written = entry->info.file->writev(offset, pieces, count);
    if (written < 0) return -1;
    // After a short write the position moves by what was really written, so a following fnmWrite
    // continues right behind it.
    entry->info.position = offset;
    fnmFileOffset_add32(&entry->info.position, (unsigned)written);
    return written;
}

int fnmRead(int fd, char *buffer, unsigned length) {
    fnmFdEntry *entry = fnmFdLookup(fd);
    if (entry == nullptr) return -1;
    // The position is handed over by value, and fnmSeekRead does the reopening and moves the
    // position on; the entry is looked up again there.
    return fnmSeekRead(fd, entry->info.position, buffer, length);
}

int fnmWrite(int fd, const char *buffer, unsigned length) {
    fnmFdEntry *entry = fnmFdLookup(fd);
    if (entry == nullptr) return -1;
    return fnmSeekWrite(fd, entry->info.position, buffer, length);
}

int fnmSeek(int fd, fnmFileOffset position) {
    fnmFdEntry *entry = fnmFdLookup(fd);
    if (entry == nullptr) return -1;
    // Only the entry changes: a file closed by the LRU stays closed, and the position is not
    // compared with the file's size.
    entry->info.position = position;
    return 0;
}

int fnmSync(int fd) {
    const bool noSync = fnmNoSync();
    // The file is opened again even when the flag turns out to be clear, so a failed reopen is
    // reported as -1 in that case too.
    fnmFdEntry *entry = openEntry(fd);
    if (entry == nullptr) return -1;
    if (!entry->info.syncNeeded) return 0;
    if (noSync) {
        // With "NO_SYNC" the flag is cleared as after a real sync, so fnmSyncNeeded then reports
        // 0.
        entry->info.syncNeeded = 0;
        return 0;
    }
    // Only a sync that succeeded makes the writes durable: after a failed
    // one the next sync of the file must still reach it.
    int result = entry->info.file->sync();
    if (result == 0) entry->info.syncNeeded = 0;
    return result;
}

int fnmSyncNeeded(int fd) {
    fnmFdEntry *entry = fnmFdLookup(fd);
    return (entry == nullptr) ? -1 : (int)entry->info.syncNeeded;
}

int fnmGetSize(int fd, fnmFileOffset *size) {
    *size = fnmFileOffsetMake(0);
    // The size was zeroed first, so it reads 0 when the descriptor is unknown or its file cannot
    // be reopened.
    fnmFdEntry *entry = openEntry(fd);
    if (entry == nullptr) return -1;
    return entry->info.file->getSize(*size);
}

int fnmGetMode(int fd, unsigned *mode) {
    *mode = 0;
    fnmFdEntry *entry = openEntry(fd);
    if (entry == nullptr) return -1;
    return entry->info.file->getMode(*mode);
}

int fnmTruncate(int fd, fnmFileOffset size) {
    if (fcmSessionProcessCleanupDisableCheck()) return -1;
    fnmFdEntry *entry = openEntry(fd);
    if (entry == nullptr) return -1;
    // Like a write, a truncation reaches the disk only with the next sync.
    entry->info.syncNeeded = 1;
    // The descriptor's position is not adjusted, so after shrinking the file it may lie beyond the
    // new end.
    return entry->info.file->truncate(size);
}

// The sum is formed in 64 bits, which does the carry: high 0 and low 0xFFFFFFF0 plus 0x20 gives
// high 1 and low 0x10.
void fnmFileOffset_add32(fnmFileOffset *offset, unsigned count) {
    *offset = fnmFileOffsetMake(fnmFileOffsetValue(*offset) + count);
}

// The error is kept per session, so it must be fetched before an operation on another descriptor
// replaces it.
int fnmFileGetError(int, fnmError *error) {
    fnmGetLastError(error);
    return 0;
}

const char *fnmFileGetErrorString(void) { return fnmGetLastErrorString(); }

}  // extern "C"
