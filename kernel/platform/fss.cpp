// System services: the FV_ configuration variables, file-name helpers,
// locale and code set, signal-action stacks, process spawning, interval
// timers and the process-existence test.
#include "platform/fss.h"

#include <errno.h>
#include <locale.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/fos.h"

/* ---- Session buffers ----------------------------------------------------- */

static fosSessionData *fssSessionData() {
    return static_cast<fosSessionData *>(fosSessionDataGetFPtr ? fosSessionDataGetFPtr() : nullptr);
}

/* Appends source to the buffer of fosNameBufferSize characters holding *length
 * characters; false, with the buffer cut back to its old length, when the
 * result would not fit. A cut name would name some other file, so callers
 * give up instead of returning it. */
static bool fssAppend(char *buffer, size_t *length, const char *source, size_t count) {
    if (count >= fosNameBufferSize - *length) {
        buffer[*length] = '\0';
        return false;
    }
    memmove(buffer + *length, source, count);
    *length += count;
    buffer[*length] = '\0';
    return true;
}

static bool fssAppend(char *buffer, size_t *length, const char *source) {
    return fssAppend(buffer, length, source, strlen(source));
}

/* A name that points into the result buffer it is about to be written to
 * (a result passed back in) is first copied aside; false when it does not
 * fit the copy either. */
static bool fssUnalias(const char **name, const char *buffer, char *copy) {
    uintptr_t at = reinterpret_cast<uintptr_t>(*name);
    uintptr_t begin = reinterpret_cast<uintptr_t>(buffer);
    if (at < begin || at >= begin + fosNameBufferSize) return true;
    size_t length = strnlen(*name, begin + fosNameBufferSize - at);
    if (length >= fosNameBufferSize) return false;
    memcpy(copy, *name, length);
    copy[length] = '\0';
    *name = copy;
    return true;
}

/* ---- Environment ------------------------------------------------------------ */

enum { fssEnvNameSize = 128 };
static const char fssEnvPrefix[] = "FV_";

const char *fssGetEnv(const char *name) {
    if (name == nullptr) return nullptr;
    char composed[fssEnvNameSize];
    size_t prefixLength = sizeof fssEnvPrefix - 1;
    size_t nameLength = strlen(name);
    if (nameLength >= sizeof composed - prefixLength) return nullptr;
    memcpy(composed, fssEnvPrefix, prefixLength);
    memcpy(composed + prefixLength, name, nameLength + 1);
    return getenv(composed);
}

const char *fssDefaultFDName() { return fssGetEnv("FD_BOOT"); }

const char *fssDefaultPath() { return getenv("PATH"); }

/* ---- File names ----------------------------------------------------------------- */

/* The name copied unchanged into the full-name buffer. */
static char *fssFullNameUnchanged(fosSessionData *d, const char *name) {
    size_t length = 0;
    d->fullName[0] = '\0';
    return fssAppend(d->fullName, &length, name) ? d->fullName : nullptr;
}

char *fssFullName(const char *name) {
    fosSessionData *d = fssSessionData();
    if (d == nullptr || name == nullptr) return nullptr;
    char *buffer = d->fullName;
    char nameCopy[fosNameBufferSize];
    if (!fssUnalias(&name, buffer, nameCopy)) return nullptr;
    size_t length = 0;
    buffer[0] = '\0';

    if (name[0] == '~') {
        const char *rest;
        struct passwd *pw;
        if (name[1] == '\0' || name[1] == '/') {
            rest = name + 1;
            pw = fv_linux_getpwuid_r(getuid());
        } else {
            const char *slash = strchr(name + 1, '/');
            size_t userLength = slash ? static_cast<size_t>(slash - (name + 1)) : strlen(name + 1);
            rest = name + 1 + userLength;
            char user[fosNameBufferSize];
            if (userLength >= sizeof user) return fssFullNameUnchanged(d, name);
            memcpy(user, name + 1, userLength);
            user[userLength] = '\0';
            pw = fv_linux_getpwnam_r(user);
        }
        if (pw == nullptr || pw->pw_dir == nullptr) return fssFullNameUnchanged(d, name);
        if (!fssAppend(buffer, &length, pw->pw_dir) || !fssAppend(buffer, &length, rest))
            return nullptr;
        return buffer;
    }

    if (name[0] == '/') return fssFullNameUnchanged(d, name);

    if (fv_getwd(buffer) == nullptr) {
        buffer[0] = '.';
        buffer[1] = '\0';
    }
    length = strlen(buffer);
    if (!fssAppend(buffer, &length, "/") || !fssAppend(buffer, &length, name)) return nullptr;
    return buffer;
}

char *fssPathName(const char *path) {
    fosSessionData *d = fssSessionData();
    if (d == nullptr || path == nullptr) return nullptr;
    char *buffer = d->pathName;
    char pathCopy[fosNameBufferSize];
    if (!fssUnalias(&path, buffer, pathCopy)) return nullptr;
    const char *slash = strrchr(path, '/');
    size_t length = 0;
    buffer[0] = '\0';
    if (slash == nullptr) return buffer;
    if (slash == path) return fssAppend(buffer, &length, "/") ? buffer : nullptr;
    return fssAppend(buffer, &length, path, static_cast<size_t>(slash - path)) ? buffer : nullptr;
}

const char *fssFileName(const char *path) {
    if (path == nullptr) return nullptr;
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

char *fssFileSearch(const char *name, const char *pathList, unsigned requiredModeBits,
                    unsigned excludedModeBits) {
    fosSessionData *d = fssSessionData();
    if (d == nullptr || name == nullptr || pathList == nullptr) return nullptr;
    char *buffer = d->searchName;
    char nameCopy[fosNameBufferSize], listCopy[fosNameBufferSize];
    if (!fssUnalias(&name, buffer, nameCopy) || !fssUnalias(&pathList, buffer, listCopy))
        return nullptr;
    const char *file = fssFileName(name);
    for (const char *p = pathList; *p != '\0';) {
        const char *colon = strchr(p, ':');
        size_t dirLength = colon ? static_cast<size_t>(colon - p) : strlen(p);
        if (dirLength > 0) {
            size_t length = 0;
            buffer[0] = '\0';
            /* A directory whose composed name does not fit is passed over. */
            bool fits = fssAppend(buffer, &length, p, dirLength) &&
                        (buffer[length - 1] == '/' || fssAppend(buffer, &length, "/")) &&
                        fssAppend(buffer, &length, file);
            struct stat st;
            if (fits && stat(buffer, &st) == 0) {
                unsigned mode = static_cast<unsigned>(st.st_mode);
                if ((mode & requiredModeBits) != 0 && (mode & excludedModeBits) == 0) return buffer;
            }
        }
        if (colon == nullptr) break;
        p = colon + 1;
    }
    return nullptr;
}

char *fssPathSearch(const char *name) { return fssFileSearch(name, fssDefaultPath(), 1, 0x4000); }

/* ---- Locale and code set ---------------------------------------------------------- */

static bool fssLocaleDone = false;

void fssInitLocale() {
    if (fssLocaleDone) return;
    fssLocaleDone = true;
    setlocale(LC_ALL, "");
}

void fssNoInitLocale() { fssLocaleDone = true; }

int fssGetCodeSet() {
    static const struct {
        const char *name;
        int codeSet;
    } codeSets[] = {{"ascii", fssCodeSetAscii}, {"binary", fssCodeSetBinary},
                    {"ujis", fssCodeSetUjis},   {"sjis", fssCodeSetSjis},
                    {"jis7", fssCodeSetJis7},   {"jis8", fssCodeSetJis8}};
    const char *value = fssGetEnv("STRING_CODESET");
    if (value == nullptr) return fssCodeSetNone;
    for (const auto &entry : codeSets)
        if (strcmp(value, entry.name) == 0) return entry.codeSet;
    return fssCodeSetNone;
}

int fssCheckLocale(const char *text) { return text != nullptr && strcmp(text, "ascii") == 0; }

/* ---- Signals ------------------------------------------------------------------------ */

typedef struct fssSignalStack {
    struct sigaction saved[fssSignalStackDepth];
    int count;
} fssSignalStack;

/* Indexed by signal number 0..32; zero (empty) from process start. */
static fssSignalStack fssSignalStacks[fssMaxSignal + 1];
static sigset_t fssDefaultSignalSet;
static bool fssDefaultSignalSetBuilt = false;

static const sigset_t *fssSignalSetOrDefault(const sigset_t *set) {
    if (set != nullptr) return set;
    if (!fssDefaultSignalSetBuilt) {
        static const int defaults[] = {SIGHUP,  SIGINT, SIGQUIT, SIGILL,  SIGTRAP,
                                       SIGABRT, SIGBUS, SIGFPE,  SIGSEGV, SIGTERM};
        sigemptyset(&fssDefaultSignalSet);
        for (int s : defaults) sigaddset(&fssDefaultSignalSet, s);
        fssDefaultSignalSetBuilt = true;
    }
    return &fssDefaultSignalSet;
}

static void fssPushOne(int signal, fssSignalHandler handler) {
    fssSignalStack *stack = &fssSignalStacks[signal];
    if (stack->count >= fssSignalStackDepth) return;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    /* Counted only when installed: a signal that cannot be caught (KILL,
     * STOP, those the thread library keeps) leaves no slot whose later pop
     * would reinstall an action that was never read. */
    if (sigaction(signal, &action, &stack->saved[stack->count]) == 0) ++stack->count;
}

static void fssPopOne(int signal) {
    fssSignalStack *stack = &fssSignalStacks[signal];
    if (stack->count <= 0) return;
    --stack->count;
    sigaction(signal, &stack->saved[stack->count], nullptr);
}

void fssPushSignalHandler(const sigset_t *set, fssSignalHandler handler) {
    const sigset_t *signals = fssSignalSetOrDefault(set);
    for (int s = 1; s <= fssMaxSignal; ++s)
        if (sigismember(signals, s) == 1) fssPushOne(s, handler);
}

void fssPopSignalHandler(const sigset_t *set) {
    const sigset_t *signals = fssSignalSetOrDefault(set);
    for (int s = 1; s <= fssMaxSignal; ++s)
        if (sigismember(signals, s) == 1) fssPopOne(s);
}

void fssRestoreOldHandler(int signal) {
    if (signal < 0 || signal > fssMaxSignal) return;
    fssPopOne(signal);
}

static const sigset_t *fssSignalSetOrAll(const sigset_t *set, sigset_t *all) {
    if (set != nullptr) return set;
    sigfillset(all);
    return all;
}

void fssBlockSignals(const sigset_t *set, sigset_t *oldSet) {
    sigset_t all;
    sigprocmask(SIG_BLOCK, fssSignalSetOrAll(set, &all), oldSet);
}

void fssSetBlockedSignals(const sigset_t *set) {
    sigset_t all;
    sigprocmask(SIG_SETMASK, fssSignalSetOrAll(set, &all), nullptr);
}

void fssUnBlockSignals(const sigset_t *set) {
    sigset_t all;
    sigprocmask(SIG_UNBLOCK, fssSignalSetOrAll(set, &all), nullptr);
}

void fssKill(int signal) { kill(getpid(), signal); }

/* ---- Processes --------------------------------------------------------------------- */

int fssCheckProc(pid_t pid) {
    /* kill() reads 0 and negative numbers as process groups, which always
     * hold someone; none of them is a process. */
    if (pid <= 0) return 0;
    if (kill(pid, 0) == 0) return 1;
    if (errno == ESRCH) return 0;
    if (errno == EPERM) return 2;
    return 1;
}

int fssSpawnProc(char *const argv[], int options) {
    (void)options;
    if (argv == nullptr || argv[0] == nullptr) return -1;
    char program[fosNameBufferSize];
    size_t length = strlen(argv[0]);
    if (length >= sizeof program) return -1;
    memcpy(program, argv[0], length + 1);

    /* Two forks: the intermediate child ends at once and is reaped here, so
     * the program runs as an orphan adopted by init and never becomes a
     * zombie of the caller. Only async-signal-safe calls follow the forks. */
    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        pid_t grandchild = fork();
        if (grandchild < 0) _exit(1);
        if (grandchild == 0) {
            execvp(program, argv);
            _exit(127);
        }
        _exit(0);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        /* ECHILD: the caller ignores SIGCHLD and the child reaped itself;
         * its status is lost, so the spawn counts as started. */
        if (errno != EINTR) return 0;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

/* ---- Timers ------------------------------------------------------------------------- */

static time_t fssClockNow() {
    time_t now = fosClockSeconds();
    return now < 0 ? 0 : now;
}

fss_timer_t *fssAllocTimer() {
    return static_cast<fss_timer_t *>(fosCalloc(1, sizeof(fss_timer_t)));
}

void fssStartTimer(fss_timer_t *timer) {
    if (timer != nullptr) timer->start = fssClockNow();
}

void fssStopTimer(fss_timer_t *timer) {
    if (timer != nullptr) timer->stop = fssClockNow();
}

time_t fssCompESec(fss_timer_t *timer) {
    if (timer == nullptr) return 0;
    timer->elapsed = timer->stop < timer->start ? 0 : timer->stop - timer->start;
    return timer->elapsed;
}

void fssFreeTimer(fss_timer_t *timer) {
    if (timer != nullptr) fosFree(timer);
}

/* ---- Miscellaneous ---------------------------------------------------------------------- */

char *fssNewString(const char *string) { return fv_strdup(string); }

int fssInternal() { return 0; }
