/*
 * The storage manager's debugging switches: options, event trace, debug
 * hook and counter, write-fault injection.
 *
 * All state is file-scope and constant-initialised; it is meant for
 * single-threaded debugging and stays unlocked. The settings read from the
 * environment are read once per process (std::call_once), so the first
 * fsmInit of two threads cannot read them twice.
 */
#include "storage/base/fsm_debug.h"

#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <unistd.h>

#include <mutex>

#include "objects/fom.h"
#include "platform/fcm.h"
#include "platform/fss.h"

extern "C" {

uint16_t fvsmDebugOpt = 0;

}  // extern "C"

namespace {

/* ---- Trace state ---------------------------------------------------------------------- */

FILE *gTraceFile = nullptr;  /* null: standard error */
FILE *gOpenedFile = nullptr; /* the file fsmDebugInit opened, closed by the next one */
long gRingStart = 0;         /* where the ring's events begin in gOpenedFile: after the header */
int gEventCount = 0;
int gRingSize = 0;
fsmObjChecker gChecker = nullptr;

/* ---- Debug counter -------------------------------------------------------------------- */

long gDebugCounter = 0;
long gDebugTarget = 0;

/* ---- Write faults --------------------------------------------------------------------- */

long gWriteCount = 0;
long gWriteTarget = 0;
int gExitAtOnce = 0;
int gHooksEnabled = 0;
/* The count at which fsmWriteHook stops the process: the target while the
 * hooks are on and a target is set, else 0, which a raised count never
 * equals. Kept ready so that the hook tests one word. */
long gStopAt = 0;

void armWriteHook() { gStopAt = gHooksEnabled && gWriteTarget > 0 ? gWriteTarget : 0; }

/* A decimal setting: 1 and *value when the whole text is a number. */
bool decimalSetting(const char *text, long *value) {
    if (text == nullptr) return false;
    char *end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (end == text || errno != 0) return false;
    while (*end == ' ' || *end == '\t' || *end == '\n') ++end;
    if (*end != '\0') return false;
    *value = v;
    return true;
}

/* The header's " Object", " Page", ... for the set bits of `bits`. */
void writeOptionNames(FILE *file, const unsigned *bits, const char *const *names, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (fvsmDebugOpt & bits[i]) fputs(names[i], file);
}

[[noreturn]] void stopAtWrite(const char *kind) {
    const char *what = kind != nullptr ? kind : "";
    if (gExitAtOnce) {
        fprintf(stderr, "_exiting on %ld write (type %s)\n", gWriteCount, what);
        _exit(1);
    }
    fprintf(stderr, "Aborting on %ld write (type %s)\n", gWriteCount, what);
    exit(fomAbortTranSystem(0) != 0 ? 0 : 1);
}

}  // namespace

extern "C" {

/* ---- Trace ------------------------------------------------------------------------------ */

void fsmDebugInit(const char *path, fsmObjChecker checker) {
    long ring = 0;
    const char *ringText = fssGetEnv("DEBUG_RING_BUFFER_SIZE");
    if (ringText != nullptr) {
        if (!decimalSetting(ringText, &ring) || ring <= 0 || ring > 0x7FFFFFFF)
            ring = fsmDebugDefaultRing;
    }
    gRingSize = static_cast<int>(ring);
    gChecker = checker;
    if (path == nullptr) return;

    if (gOpenedFile != nullptr) {
        if (gTraceFile == gOpenedFile) gTraceFile = nullptr;
        fclose(gOpenedFile);
        gOpenedFile = nullptr;
    }
    FILE *file = fopen(path, "w");
    if (file == nullptr) {
        gTraceFile = nullptr;
        return;
    }
    gOpenedFile = gTraceFile = file;
    static const unsigned verifyBits[] = {fsmDebugOptVerifyObject, fsmDebugOptVerifyPage,
                                          fsmDebugOptVerifyContainer, fsmDebugOptVerifyDatabase};
    static const char *const verifyNames[] = {" Object", " Page", " Container", " Database"};
    static const unsigned traceBits[] = {fsmDebugOptTraceObject,    fsmDebugOptTracePage,
                                         fsmDebugOptTraceContainer, fsmDebugOptTraceDatabase,
                                         fsmDebugOptTraceAllocFile, fsmDebugOptTraceAllocOc};
    static const char *const traceNames[] = {" Object",   " Page",          " Container",
                                             " Database", " Allocate File", " Allocate Oc"};
    fputs("Verification options:", file);
    writeOptionNames(file, verifyBits, verifyNames, 4);
    fputs("\nTrace options: ", file);
    writeOptionNames(file, traceBits, traceNames, 6);
    fputs("\n", file);
    fflush(file);
    gRingStart = ftell(file);
    if (gRingStart < 0) gRingStart = 0;
}

void fsmDebugInitFromSwitches(fsmObjChecker checker) {
    static const struct {
        const char *name;
        unsigned bit;
    } switches[] = {
        {"DEBUG_TRACE_OBJECT", fsmDebugOptTraceObject},
        {"DEBUG_TRACE_PAGE", fsmDebugOptTracePage},
        {"DEBUG_TRACE_CONTAINER", fsmDebugOptTraceContainer},
        {"DEBUG_TRACE_DATABASE", fsmDebugOptTraceDatabase},
        {"DEBUG_TRACE_ALLOC_FILE", fsmDebugOptTraceAllocFile},
        {"DEBUG_TRACE_ALLOC_OC", fsmDebugOptTraceAllocOc},
        {"DEBUG_VERIFY_OBJECT", fsmDebugOptVerifyObject},
        {"DEBUG_VERIFY_PAGE", fsmDebugOptVerifyPage},
        {"DEBUG_VERIFY_CONTAINER", fsmDebugOptVerifyContainer},
    };
    unsigned options = 0;
    for (const auto &s : switches)
        if (fssGetEnv(s.name) != nullptr) options |= s.bit;
    fvsmDebugOpt = static_cast<uint16_t>(options);
    fsmDebugInit(fssGetEnv("DEBUG_FILE"), checker);
}

void fsmDebugTraceEvent(const char *name, const char *format, ...) {
    FILE *file = fsmDebugTraceFile();
    ++gEventCount;
    fprintf(file, "%.4d %-15s: ", gEventCount, name != nullptr ? name : "");
    va_list arguments;
    va_start(arguments, format);
    vfprintf(file, format, arguments);
    va_end(arguments);
    fputc('\n', file);
    if (gEventCount % 10 != 0) fflush(file);
    // The ring keeps the last ring-size events: the next one overwrites
    // the first event of the file. The header lines stay, so that a
    // wrapped trace still says what it traces and holds no stale event.
    if (gRingSize != 0 && gEventCount % gRingSize == 0)
        fseek(file, file == gOpenedFile ? gRingStart : 0, SEEK_SET);
}

FILE *fsmDebugTraceFile(void) { return gTraceFile != nullptr ? gTraceFile : stderr; }

FILE *fsmDebugSwapTraceFile(FILE *file) {
    FILE *previous = fsmDebugTraceFile();
    gTraceFile = file;
    return previous;
}

fsmObjChecker fsmDebugChecker(void) { return gChecker; }
int fsmDebugRingSize(void) { return gRingSize; }
int fsmDebugEventCount(void) { return gEventCount; }

/* ---- Debug hook and event counter -------------------------------------------------- */

fsmDebugHook fsmRegisterDebugHook(fsmDebugHook hook) {
    fsmSessionData *ws = fsmGetWS();
    if (ws == nullptr) return nullptr;
    fsmDebugHook previous = ws->debugHook;
    ws->debugHook = hook;
    return previous;
}

void fsmCallDebugHook(fsmSessionData *session) {
    fsmSessionData *ws = fsmSessionOr(session);
    if (++gDebugCounter == gDebugTarget) fsmDebugTrap();
    if (ws != nullptr && ws->debugHook != nullptr) ws->debugHook(fcmSessionCurrentGetFunction());
}

long fsmDebugCounter(void) { return gDebugCounter; }
void fsmSetDebugTarget(long target) { gDebugTarget = target; }

__attribute__((noinline)) void fsmDebugTrap(void) {
    // Kept as a real call so that a breakpoint here is hit.
    __asm__ volatile("");
}

/* ---- Write-fault injection --------------------------------------------------------- */

void fsmDebugReadWriteFaultSettings(void) {
    static std::once_flag once;
    std::call_once(once, [] {
        long value = 0;
        if (decimalSetting(fssGetEnv("SM_IO_DEATH"), &value)) gWriteTarget = value;
        if (decimalSetting(fssGetEnv("SM_DIE_BY_EXIT"), &value)) gExitAtOnce = value != 0;
        armWriteHook();
    });
}

void fsmSetIODeath(int target) {
    gWriteTarget = target;
    armWriteHook();
}

void fsmDieByExit(int atOnce) { gExitAtOnce = atOnce != 0; }

void fsmEnableWriteHooks(int enable) {
    gHooksEnabled = enable != 0;
    armWriteHook();
}

void fsmWriteHook(const char *kind) {
    if (__builtin_expect(++gWriteCount == gStopAt, 0)) stopAtWrite(kind);
}

long fsmWriteCount(void) { return gWriteCount; }
void fsmSetWriteCount(long count) { gWriteCount = count < 0 ? 0 : count; }

}  // extern "C"
