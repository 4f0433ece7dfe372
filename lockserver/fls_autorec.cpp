// Automatic recovery: the recovered list, the recovery program and its
// log, the temporary session and the reclaim of the locks named by the
// journals that remain.
#include "lockserver/fls_autorec.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dataserver/diz_error.h"
#include "fileaccess/fnm_host.h"
#include "lockserver/fls_lock.h"
#include "lockserver/fls_trans.h"
#include "names/fns.h"
#include "platform/fcm.h"
#include "platform/feh.h"
#include "platform/fos.h"
#include "transactions/fjm.h"
#include "transactions/flm_proto.h"
#include "transactions/fsm_lock.h"

extern "C" {
const char flsRecoveryProgram[] = "fvlsrec";
const char flsRecoveryOperation[] = "lsrecover";
const char flsRecoveryLogName[] = "fvlsrec.log";
}

namespace {

const char kDefaultSpool[] = "/usr/spool/ferv/";
const char kSeparators[] = "/\\]";

// The state whose reclaim is running: the journal manager's callbacks take
// no context.
flsAutoRec *gReclaiming = nullptr;

std::string timeText() {
    char text[64] = "";
    time_t now = time(nullptr);
    if (ctime_r(&now, text) == nullptr) text[0] = '\0';
    return text;
}

void warnLog(const char *log) { fprintf(stderr, "Warning: Unable to open %s\n", log); }

// The directories, relative to the one this code was loaded from, where
// the recovery program lies beside it: the installed layout (the plug-in in
// lib/, the programs in bin/) and the build tree's (lockserver/ beside
// tools/).
const char *const kBesideModule[] = {"../bin/", "../tools/"};

// The directory (with its final '/') of the file this code was loaded
// from: the plug-in's library, or the program it is linked into. Empty
// when the loader does not say.
std::string moduleDirectory() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&flsAutoRecCreate), &info) == 0 ||
        info.dli_fname == nullptr)
        return "";
    const char *slash = strrchr(info.dli_fname, '/');
    return slash != nullptr ? std::string(info.dli_fname, size_t(slash - info.dli_fname + 1))
                            : std::string();
}

// Where the program may be, in order: the name itself when it holds a '/';
// else beside the module (rec->besideDirectory), then each directory of
// PATH (an empty one being the working directory; "/bin:/usr/bin" when
// PATH is not set).
std::vector<std::string> programCandidates(const flsAutoRec *rec, const char *program) {
    if (strchr(program, '/') != nullptr) return {program};
    std::vector<std::string> out;
    if (rec->besideDirectory[0] != '\0')
        for (const char *relative : kBesideModule)
            out.push_back(std::string(rec->besideDirectory) + relative + program);
    const char *search = getenv("PATH");
    std::string list = search != nullptr && search[0] != '\0' ? search : "/bin:/usr/bin";
    size_t from = 0;
    for (;;) {
        const size_t colon = list.find(':', from);
        std::string dir = list.substr(from, colon == std::string::npos ? std::string::npos
                                                                       : colon - from);
        out.push_back((dir.empty() ? std::string(".") : dir) + "/" + program);
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    return out;
}

// Appends one line to the recovery log.
void logLine(const flsAutoRec *rec, const std::string &line) {
    if (FILE *f = fopen(rec->logPath, "a")) {
        fprintf(f, "\n%s%s\n", timeText().c_str(), line.c_str());
        fclose(f);
    } else {
        warnLog(rec->logPath);
    }
}

bool listed(const flsAutoRec *rec, uint32_t fdId, uint32_t partition) {
    for (uint32_t i = 0; i < rec->recoveredCount; ++i)
        if (rec->recovered[i].fdId == fdId && rec->recovered[i].partition == partition) return true;
    return false;
}

int ensureRecovered(void *context, uint32_t fdId, uint32_t partition, const char *fdName) {
    // A request without a partition counts as recovered; only the boot
    // files of the start arguments are recovered by their own ids.
    auto *rec = static_cast<flsAutoRec *>(context);
    const char *name = nullptr;
    const bool admitted =
        rcAdmitRecovery(rec, fdId, fdName, rec->server->clientRemote == 0, &name) != 0;
    if (rcIsFDRecovered(rec, fdId, partition)) return 1;
    if (!admitted) {
        logLine(rec, "Refused to recover federation " + std::to_string(fdId) + " partition " +
                         std::to_string(partition) +
                         " for a client of another host: no client of this host named its "
                         "boot file");
        return 0;
    }
    return rcRecoverFD(rec, fdId, partition, name);
}

void markRecovered(void *context, uint32_t fdId, uint32_t partition) {
    rcMarkFDRecovered(static_cast<flsAutoRec *>(context), fdId, partition);
}

// reclaim_trans: the transaction begun again with its own id, then flmIX on
// its partition.
int reclaimTrans(const flmProtBeginTransArg *t) {
    flsAutoRec *rec = gReclaiming;
    if (rec == nullptr) return 0;
    flmProtBeginTransStat begun{};
    flsbegintrans_7s(rec->server, t, &begun);
    if (begun.result != flmRcOK) {
        flmSignalError(int(begun.result), nullptr);
        return 0;
    }
    flmProtLockArg &a = rec->reclaimLockArg;
    flmReqEntry &e = rec->reclaimLockEntry;
    memset(&a, 0, sizeof a);
    memset(&e, 0, sizeof e);
    // A zero view id: the locks of a journal are taken whatever the view.
    a.request = t->head[flsBeginPartition];
    a.tranId = t->head[flsBeginTid];
    a.userId = t->tail[flsBeginUserId];
    a.waitTime = 0;
    a.count = 1;
    a.entries = &e;
    e.resource.ids[0] = t->head[flsBeginFdId];
    e.resource.level = flmResrcAP;
    e.resource.ids[1] = flsPartitionOf(t->head[flsBeginPartition]);
    e.mode = flmIX;
    const uint32_t rc = flsDoLock(rec->server, &a, nullptr, 0);
    if (rc != flmRcOK) {
        flmSignalError(int(rc), nullptr);
        return 0;
    }
    return 1;
}

// reclaim_lock: flmX on {federation, id1, id2} at level for the transaction
// of the last reclaimTrans.
int reclaimLock(uint32_t level, uint32_t id1, uint32_t id2) {
    flsAutoRec *rec = gReclaiming;
    if (rec == nullptr) return 0;
    flmReqEntry &e = rec->reclaimLockEntry;
    e.resource.level = level;
    e.resource.ids[1] = id1;
    e.resource.ids[2] = id2;
    e.mode = flmX;
    const uint32_t rc = flsDoLock(rec->server, &rec->reclaimLockArg, nullptr, 0);
    if (rc != flmRcOK) {
        flmSignalError(int(rc), nullptr);
        return 0;
    }
    return 1;
}

// The temporary session of a recovery: made current with the caller's
// error handler, in no-lock mode; the caller's session comes back at the end.
class RecoverySession {
public:
    RecoverySession() : caller_(fcmSessionCurrentGetFunction()) {
        fehSessionData *errors = fehSessionDataGetFunction();
        fvErrorHandler handler = errors != nullptr ? errors->errorHandler : nullptr;
        session_ = fcmSessionCreate(fcmComponentParamEnd);
        if (session_ == nullptr) return;
        fcmSessionCurrentSet(session_);
        if (fehSessionData *mine = fehSessionDataGetFunction()) mine->errorHandler = handler;
        fsmNoLock();
    }
    ~RecoverySession() {
        if (session_ == nullptr) return;
        fcmSessionCurrentSet(caller_);
        fcmSessionDestroy(session_);
    }
    bool made() const { return session_ != nullptr; }

private:
    fcmSession *caller_;
    fcmSession *session_ = nullptr;
};

}  // namespace

extern "C" {

void buildFullPath(char *out, size_t size, const char *fileName, const char *referencePath,
                   const char *separators) {
    size_t keep = 0;
    if (referencePath != nullptr)
        for (size_t i = 0; referencePath[i] != '\0'; ++i)
            if (strchr(separators, referencePath[i]) != nullptr) keep = i + 1;
    snprintf(out, size, "%.*s%s", int(keep), referencePath != nullptr ? referencePath : "",
             fileName);
}

flsAutoRec *flsAutoRecCreate(flsServer *server, const char *spoolDirectory,
                             const char *programName) {
    auto *rec = static_cast<flsAutoRec *>(fosCalloc(1, sizeof(flsAutoRec)));
    if (rec == nullptr) return nullptr;
    rec->server = server;
    buildFullPath(rec->program, sizeof rec->program, flsRecoveryProgram, programName, kSeparators);
    // Without a server program to stand beside (the plug-in), the program
    // is looked for beside this code before the search path.
    if (programName == nullptr)
        snprintf(rec->besideDirectory, sizeof rec->besideDirectory, "%s",
                 moduleDirectory().c_str());
    std::string spool = spoolDirectory != nullptr && spoolDirectory[0] != '\0' ? spoolDirectory
                                                                               : kDefaultSpool;
    if (spool.back() != '/') spool += '/';
    snprintf(rec->logPath, sizeof rec->logPath, "%s%s", spool.c_str(), flsRecoveryLogName);
    flsRecoveryHooks hooks = {ensureRecovered, markRecovered, rec};
    flsSetRecoveryHooks(server, &hooks);
    return rec;
}

void flsAutoRecDestroy(flsAutoRec *rec) {
    if (rec == nullptr) return;
    if (rec->server != nullptr && rec->server->recovery.context == rec)
        flsSetRecoveryHooks(rec->server, nullptr);
    fosFree(rec->served);
    fosFree(rec->recovered);
    fosFree(rec);
}

int rcAdmitRecovery(flsAutoRec *rec, uint32_t fdId, const char *fdName, int fromThisHost,
                    const char **name) {
    flsServedBootFile *known = nullptr;
    for (uint32_t i = 0; i < rec->servedCount && known == nullptr; ++i)
        if (rec->served[i].fdId == fdId) known = &rec->served[i];
    if (fromThisHost) {
        if (known == nullptr) {
            if (rec->served == nullptr)
                rec->served = static_cast<flsServedBootFile *>(
                    fosCalloc(flsRecoveredMax, sizeof(flsServedBootFile)));
            if (rec->served != nullptr && rec->servedCount < flsRecoveredMax)
                known = &rec->served[rec->servedCount++];
        }
        if (known != nullptr) {
            known->fdId = fdId;
            fv_strcpyn(known->name, fdName != nullptr ? fdName : "", int(sizeof known->name));
        }
        *name = fdName;
        return 1;
    }
    if (known == nullptr) return 0;
    *name = known->name;
    return 1;
}

int rcIsFDRecovered(const flsAutoRec *rec, uint32_t fdId, uint32_t partition) {
    return partition == 0 || listed(rec, fdId, partition);
}

void rcMarkFDRecovered(flsAutoRec *rec, uint32_t fdId, uint32_t partition) {
    if (partition == 0 || listed(rec, fdId, partition)) return;
    if (rec->recovered == nullptr) {
        rec->recovered = static_cast<flsRecoveredPair *>(
            fosCalloc(flsRecoveredMax, sizeof(flsRecoveredPair)));
        if (rec->recovered == nullptr) return;
    }
    if (rec->recoveredCount >= flsRecoveredMax) {
        rec->server->autorec = 0;
        return;
    }
    rec->recovered[rec->recoveredCount++] = {uint16_t(fdId), uint16_t(partition)};
}

void unixInitRecoveryLog(flsAutoRec *rec, const char *serverName) {
    FILE *log = fopen(rec->logPath, "w");
    if (log == nullptr) {
        warnLog(rec->logPath);
        return;
    }
    fprintf(log, "%sFile initialized by %s\n", timeText().c_str(), serverName);
    fclose(log);
}

int UNIX_recover(flsAutoRec *rec, const char *program, const char *operation, const char *host,
                 const char *path, uint32_t partition) {
    const char *log = rec->logPath;
    if (FILE *f = fopen(log, "a")) {
        fprintf(f, "\n%sRecovery of %s\n", timeText().c_str(), path);
        fclose(f);
    } else {
        warnLog(log);
    }
    int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) warnLog(log);

    // Everything the child says or runs is made before the fork: between
    // fork and exec a child of a threaded process may only make system
    // calls.
    char partitionText[16];
    snprintf(partitionText, sizeof partitionText, "%ld", long(partition));
    char execError[4 * flsRecoveryPathSize];
    const int execErrorLength = snprintf(execError, sizeof execError,
                                         "Error: execl(%s, %s, %s, %s, %s, %s)\n", program, program,
                                         operation, host, path, partitionText);
    char stdoutError[flsRecoveryPathSize + 64], stderrError[flsRecoveryPathSize + 64];
    const int stdoutLength = snprintf(stdoutError, sizeof stdoutError,
                                      "Warning: Failed to redirect stdout to %s\n", log);
    const int stderrLength = snprintf(stderrError, sizeof stderrError,
                                      "Warning: Failed to redirect stderr to %s\n", log);
    // The program is run directly, never through a shell: its candidates
    // are tried in turn, and a file that is no program is passed over
    // rather than handed to a shell to read.
    std::vector<std::string> candidates = programCandidates(rec, program);
    std::vector<const char *> paths;
    for (const std::string &c : candidates) paths.push_back(c.c_str());
    const char *argv[] = {program, operation, host, path, partitionText, nullptr};
    // The child tells through this pipe why no candidate could be executed;
    // an exec that succeeds closes it unwritten.
    int started[2] = {-1, -1};
    if (pipe2(started, O_CLOEXEC) != 0) {
        const int error = errno;
        if (fd >= 0) close(fd);
        errno = error;
        return 0;
    }
    fflush(stdout);
    fflush(stderr);

    const pid_t child = fork();
    if (child == 0) {
        close(started[0]);
        if (fd >= 0) {
            if (dup2(fd, 1) < 0) (void)!write(2, stdoutError, size_t(stdoutLength));
            if (dup2(fd, 2) < 0) (void)!write(2, stderrError, size_t(stderrLength));
            if (fd > 2) close(fd);
        }
        int error = ENOENT;
        for (const char *candidate : paths) {
            execve(candidate, const_cast<char *const *>(argv), environ);
            // The most telling reason: a file there that could not be run
            // rather than the last directory's missing one.
            if (errno != ENOENT && errno != ENOTDIR) error = errno;
        }
        (void)!write(1, execError,
                     size_t(execErrorLength < int(sizeof execError) ? execErrorLength
                                                                    : int(sizeof execError) - 1));
        (void)!write(started[1], &error, sizeof error);
        _exit(127);
    }
    close(started[1]);
    int error = 0;
    if (child < 0) {
        error = errno;
    } else {
        ssize_t n;
        do {
            n = read(started[0], &error, sizeof error);
        } while (n < 0 && errno == EINTR);
        if (n != ssize_t(sizeof error)) error = 0;
        int status = 0;
        pid_t ended;
        do {
            ended = waitpid(child, &status, 0);
        } while (ended < 0 && errno == EINTR);
        if (ended != child) fprintf(stderr, "Error: wait %s\n", program);
    }
    close(started[0]);
    if (fd >= 0) close(fd);
    errno = error;
    return error == 0 ? 1 : 0;
}

int rcReclaimLocksForFD(flsAutoRec *rec, uint32_t partition, const char *host, const char *path) {
    const uint8_t autorec = rec->server->autorec;
    rec->server->autorec = 0;  // the reclaim's begins must not recover again
    flsAutoRec *outer = gReclaiming;
    gReclaiming = rec;
    const int rc = fjmServerReclaimLocks(host, path, partition, reclaimLock, reclaimTrans);
    gReclaiming = outer;
    rec->server->autorec = autorec;
    return rc != fjmFailure;
}

int rcRecoverFD(flsAutoRec *rec, uint32_t fdId, uint32_t partition, const char *fdName) {
    char host[fnsHostMax + 1] = "", path[fnsPathMax + 1] = "";
    const char *name = fdName != nullptr ? fdName : "";
    if (fnsIsNormFdName(name)) {
        if (!fnsCrackNormFdName(host, path, name)) {
            fnsSignalError(fnsBadNormFdName, nullptr);
            return 0;
        }
    } else {
        char realHost[fnmHostNameSize] = "", realPath[fnmPathNameSize] = "";
        fnmGetRealName(nullptr, name, realHost, realPath);
        fv_strcpyn(host, realHost, int(sizeof host));
        fv_strcpyn(path, realPath, int(sizeof path));
    }
    // A client names the boot file: nothing is run for a name that is not
    // an existing boot file of the federation the request names.
    long fd = 0, lfd = 0;
    if (path[0] == '\0' ||
        fnsGetLfdInfo(nullptr, nullptr, nullptr, nullptr, nullptr, &fd, &lfd, nullptr, nullptr,
                      host, path) != fnsOk ||
        fd <= 0 || (fdId != 0 && uint32_t(fd) != fdId)) {
        logLine(rec, "Refused to recover " + std::string(path) +
                         ": it is not a boot file of federation " + std::to_string(fdId));
        return 0;
    }
    if (fdId == 0 || partition == 0) {
        fdId = uint32_t(fd);
        partition = uint32_t(lfd);
    }
    if (rcIsFDRecovered(rec, fdId, partition)) return 1;

    RecoverySession session;
    if (!session.made()) return 0;
    // A program that cannot be started recovers nothing: the begin that
    // needed it fails, and the next one tries again.
    if (!UNIX_recover(rec, rec->program, flsRecoveryOperation, host, path, partition)) {
        const int error = errno;
        char reason[128];
        const std::string line = "Error: the recovery program " + std::string(rec->program) +
                                 " could not be started (" +
                                 strerror_r(error, reason, sizeof reason) + "); " + path +
                                 " is not recovered";
        logLine(rec, line);
        flsSyslogFunction(dizPriorityError, "%s", line.c_str());
        return 0;
    }
    // The reclaim reads every journal left: one it cannot read fails it,
    // rather than leave that transaction's locks untaken and its id free.
    if (!rcReclaimLocksForFD(rec, partition, host, path)) {
        logLine(rec, "Error: the locks named by the journals of " + std::string(path) +
                         " could not be taken; it is not recovered");
        return 0;
    }
    rcMarkFDRecovered(rec, fdId, partition);
    return 1;
}

}  // extern "C"
