// The frame of an administration tool run: its process-wide state,
// session component 11, the kernel start, the transaction and the
// federation of the run, the frame's messages and the exit; the file-name
// helpers.
#include "admin/fdc.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "admin/fdc_fd.h"
#include "api/fpi_init.h"
#include "objects/fom_boot.h"
#include "objects/fom_session.h"
#include "objects/fom_tran.h"
#include "platform/fcm.h"
#include "platform/feh.h"
#include "platform/fss.h"

namespace {

/* The run's state; one tool per process, one thread: not guarded. */
struct RunState {
    char prefix[fdcPrefixSize];   /* program name and " : ", or empty */
    FILE *output;                 /* the tool's output file, or null */
    int currentFD;                /* the open federation, 0 none */
    fvMsgHandler savedMsgHandler; /* the handler silenced by fdcShutUp */
    bool errorFlag;               /* a fatal condition: fdcExit reports it */
    int32_t tranId;               /* the transaction of the run */
    bool exiting;                 /* fdcExit running: an inner exit only returns */
};
RunState run = {{0}, nullptr, 0, nullptr, false, 0, false};

uint8_t processInitialised = 0;

/* The longest program name that still gets " : " after it. */
constexpr size_t kLongestSeparatedName = 1018;

}  // namespace

extern "C" {

/* ---- Process and session ------------------------------------------------------- */

void fdcProcessInit(void) {
    if (processInitialised) return;
    processInitialised = 1;
    fcmComponentRegister(fcmComponentFdc, nullptr, sizeof(fdcSessionData), fdcSessionInit,
                         nullptr, nullptr);
}

void fdcSessionInit(void) {
    fdcSessionData *b = fdcSessionBlock();
    if (b == nullptr) return;
    b->iterErrRows = 0;
    b->iterErrTable = nullptr;
    b->firstListedDB = 0;
    b->journalListUnopened = 1;
    b->lockBypass = 0;
}

fdcSessionData *fdcSessionBlock(void) {
    return static_cast<fdcSessionData *>(fcmComponentData(fcmComponentFdc));
}

/* ---- The frame ----------------------------------------------------------------- */

int fdcAppInit(const char *programName, FILE *outputFile) {
    run.currentFD = 0;
    run.output = outputFile;
    run.errorFlag = false;
    run.prefix[0] = '\0';
    if (programName != nullptr) {
        /* The name is cut to the buffer; only a name that leaves room for
         * the separator gets it. */
        size_t length = strnlen(programName, sizeof run.prefix - 1);
        memcpy(run.prefix, programName, length);
        run.prefix[length] = '\0';
        if (length >= 1 && length <= kLongestSeparatedName) memcpy(run.prefix + length, " : ", 4);
    }
    return 0;
}

int fdcStartKernel(void) {
    /* A tool that links no C++ unit still needs the interfaces' process
     * start, which registers component 11 among the others. */
    fpiProcessInit();
    int initial = fdcDefaultInitialBuffers, maximum = fdcDefaultMaximumBuffers;
    if (const char *setting = fssGetEnv("CACHE_SIZE")) {
        /* Anything but a whole positive number that fits becomes 0, which
         * the kernel start refuses with its own message. */
        errno = 0;
        char *end = nullptr;
        const long value = strtol(setting, &end, 10);
        const bool good = errno == 0 && end != setting && *end == '\0' && value > 0 &&
                          value <= INT_MAX;
        initial = maximum = good ? static_cast<int>(value) : 0;
    }
    return fomInitCache(fdcFileTableSize, initial, maximum, 1) == fomSuccess ? fdcSuccess
                                                                              : fdcFailure;
}

int fdcInit(void) {
    if (fdcStartKernel() == fdcSuccess) return 0;
    fdcSignalError(fdcKindInit, nullptr);
    return fdcExit(1, fdcExitCloseOutput);
}

int fdcNoLock(unsigned char check, const char *fdName) {
    char host[fdcHostSize] = "";
    if (check && fdcCheckLS(fdName, host)) {
        fdcSignalError(fdcKindLSRunning, host);
        return fdcExit(1, fdcExitCloseOutput);
    }
    if (fomNoLock() == fomSuccess) return 0;
    fdcSignalError(fdcKindNoLock, nullptr);
    return fdcExit(1, fdcExitCloseOutput);
}

int fdcBeginTran(int mode, int indexMode) {
    if (fomBeginTran(&run.tranId, mode, indexMode) == fomSuccess) return 0;
    fdcSignalError(fdcKindBeginTran, nullptr);
    return fdcExit(1, fdcExitCloseOutput);
}

int fdcCommitTran(unsigned char hold) {
    if (fomCommitTran(static_cast<uint32_t>(run.tranId), hold) == fomSuccess) return 0;
    fdcSignalError(fdcKindCommitTran, nullptr);
    return fdcExit(1, fdcExitCloseOutput);
}

int fdcAbortTran(void) { return fomAbortTran(static_cast<uint32_t>(run.tranId)); }

int fdcGetFDID(const char *fdName, int *fdId, int openMode) {
    if (fdName == nullptr || *fdName == '\0') {
        fdcSignalError(fdcKindNoFDName, nullptr);
        return fdcExit(1, fdcExitAbort);
    }
    uint32_t number = 0;
    if (fomGetFDID(nullptr, fdName, &number, static_cast<uint8_t>(openMode),
                   fcmSessionCurrentGetFunction()) == fomSuccess) {
        if (fdId != nullptr) *fdId = static_cast<int>(number);
        run.currentFD = static_cast<int>(number);
        return 0;
    }
    fdcSignalError(fdcKindOpenFD, fdName);
    return fdcExit(1, fdcExitAbort);
}

int fdcCloseFD(int fdId, unsigned char) {
    if (fomCloseFD(static_cast<uint32_t>(fdId)) == fomSuccess) return 0;
    fdcSignalError(fdcKindCloseFD, nullptr);
    return fdcExit(1, fdcExitAbort);
}

int fdcAppStart(unsigned char noLock, unsigned char checkLockServer, int mode, int indexMode,
                const char *fdName, int *fdId, int openMode) {
    if (int result = fdcInit()) return result;
    if (noLock)
        if (int result = fdcNoLock(checkLockServer, fdName)) return result;
    if (int result = fdcBeginTran(mode, indexMode)) return result;
    return fdcGetFDID(fdName, fdId, openMode);
}

int fdcAppEnd(unsigned char closeMode, unsigned char hold) {
    if (int result = fdcCloseFD(run.currentFD, closeMode)) return result;
    return fdcCommitTran(hold);
}

int fdcCurrentFDID(void) { return run.currentFD; }

FILE *fdcOutputFile(void) { return run.output; }

int32_t *fdcTranId(void) { return &run.tranId; }

int fdcSignalError(unsigned kind, const char *text) {
    static const uint32_t codes[] = {fdcErrAppInit,      fdcErrAppOpenFD,    fdcErrAppCloseFD,
                                     fdcErrAppNoFDName,  fdcErrAppNoLock,    fdcErrAppLSRunning,
                                     fdcErrAppBeginTran, fdcErrAppCommitTran, fdcErrAppError};
    const uint32_t code =
        kind < sizeof codes / sizeof codes[0] ? codes[kind] : uint32_t(fdcErrAppUnknown);
    fdcClearErrorContext();
    return fciSignal(fvErrorLevelError, fdcErrId(fdcAppHelpErrs, static_cast<int>(code)), nullptr,
                     run.prefix, text != nullptr ? text : "");
}

int fdcExit(int exitCode, int flags) {
    /* A close inside the exit that fails exits itself: that inner exit
     * only aborts; the outer one reports and closes the output file. */
    if (run.exiting) {
        if (flags & fdcExitAbort) fdcAbortTran();
        return exitCode;
    }
    run.exiting = true;
    if (flags & fdcExitError) run.errorFlag = true;
    if (flags & fdcExitCloseFD) fdcCloseFD(run.currentFD, 1);
    if (flags & fdcExitAbort) fdcAbortTran();
    if (run.errorFlag) fdcSignalError(fdcKindError, nullptr);
    /* The tool's output file is closed once; a standard stream is the
     * process's, not the run's, and stays open. */
    if (run.output != nullptr && run.output != stdout && run.output != stderr &&
        run.output != stdin)
        fclose(run.output);
    run.output = nullptr;
    run.exiting = false;
    return exitCode;
}

void fdcSilentMsgHandler(const char *) {}

void fdcShutUp(void) {
    fehSessionData *b = fehSessionDataGetFunction();
    if (b == nullptr) return;
    b->savedMsgHandler = b->msgHandler;
    run.savedMsgHandler = b->msgHandler;
    b->msgHandler = fdcSilentMsgHandler;
}

void fdcComplain(void) {
    fehSessionData *b = fehSessionDataGetFunction();
    if (b == nullptr || run.savedMsgHandler == nullptr) return;
    b->savedMsgHandler = b->msgHandler;
    b->msgHandler = run.savedMsgHandler;
    run.savedMsgHandler = nullptr;
}

/* ---- Helpers ------------------------------------------------------------------- */

int fdcFileIs(const char *path) {
    if (path == nullptr) return fdcUnixFile;
    if (strchr(path, '/') != nullptr) return fdcUnixFile;
    const bool driveLetter = ((path[0] >= 'A' && path[0] <= 'Z') ||
                              (path[0] >= 'a' && path[0] <= 'z')) &&
                             path[1] == ':';
    if (strchr(path, '\\') != nullptr || driveLetter) return fdcDosFile;
    if (strchr(path, '[') != nullptr && strchr(path, ']') != nullptr) return fdcVmsFile;
    return fdcUnixFile;
}

char *fdcMakeFileName(const char *directory, const char *name, char *out) {
    if (directory == nullptr) directory = "";
    if (name == nullptr) name = "";
    const int style = fdcFileIs(directory);
    const char *separator = style == fdcDosFile ? "\\" : style == fdcVmsFile ? "" : "/";
    const size_t length = strlen(directory) + strlen(separator) + strlen(name);
    if (out == nullptr || length >= fdcFileNameSize) return nullptr;
    snprintf(out, fdcFileNameSize, "%s%s%s", directory, separator, name);
    return out;
}

void fdcWrap(const char *text, FILE *first, FILE *second) {
    if (text == nullptr) text = "";
    if (first != nullptr) fprintf(first, strlen(text) <= 52 ? " %s\n" : "\n%s\n", text);
    if (second != nullptr) fprintf(second, "%s\n", text);
}

}  // extern "C"
