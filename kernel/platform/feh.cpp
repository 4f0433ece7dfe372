// Error signalling: the process-level report function and handlers, the
// session-level fciSignal with message formatting, the default and null
// handlers, and the saving and re-signalling of errors.
#include "platform/feh.h"

#include <stdlib.h>
#include <string.h>

#include "platform/fcm.h"
#include "platform/fnl.h"
#include "platform/fos.h"

// fvDefErrorHandler recognises this record by its address, not its number: signalled as fatal, it
// is printed and the call returns 0 instead of aborting. That leaves fehSignal free to report the
// original error next, so pass this object itself and not a copy.
const fvError fpieErrHandThrow = {
    380,
    "Application error handler or message handler threw a C++ exception, which is not "
    "allowed in this Ferravantis release.  The error being handled is as follows:"};
const fvError fpieFileWrite = {2, "Can't open the file \"%s\" for writing"};
const fvError fveAssert = {900, "Assertion fails (%s) at line %d in file %s"};

// Chooses between two ways of handling errors. While 0, fehSignal counts them and the handlers
// print; while nonzero, fvDefErrorHandler queues errors and system errors in the session block
// until fvThrowException turns them into a C++ exception.
uint8_t fvException::_enabled = 0;

/* Width of a printed error line. */
static const size_t fehLineWidth = 80;

// Indexed directly by the error level, so the order must follow the level values. Users check the
// range first and fall back to "** Error".
static const char *const fehLevelLabels[] = {"** Message", "** Warning", "** Error",
                                             "** System Error", "** Fatal Error"};

/* Appends to a fixed buffer, dropping what does not fit: an error text may
 * be of any length (a path, a server's answer) and must never overflow. */
namespace {
// length excludes the terminating zero and capacity includes it, so length stays at or below
// capacity - 1 and the buffer remains a valid string after each append.
struct Out {
    char *buffer;
    size_t capacity;
    size_t length;

    void append(const char *text, size_t n) {
        // This test also keeps the subtraction below from wrapping around. With capacity 10 and
        // length 7, room is 2: a five-character text loses its last three characters, length
        // becomes 9 and the zero goes to buffer[9].
        if (length + 1 >= capacity) return;
        size_t room = capacity - 1 - length;
        if (n > room) n = room;
        memcpy(buffer + length, text, n);
        length += n;
        buffer[length] = '\0';
    }
    void append(const char *text) { append(text, strlen(text)); }
};
}  // namespace

/* ---- Process level ------------------------------------------------------------ */

static ferErrorHandler ferHandler = ferErrorHandlerBootstrap;

void ferErrorReportFunction(const ferError *record, unsigned code, const void *data,
                            const char *sourceFile, unsigned line) {
    ferHandler(record, code, data, sourceFile, line);
}

void ferErrorHandlerRegister(ferErrorHandler handler) {
    // Null puts the bootstrap handler back, so ferHandler can be called without a check.
    ferHandler = handler ? handler : ferErrorHandlerBootstrap;
}

static void ferPrintReport(const char *firstLine, const ferError *record, unsigned code,
                           const void *data, const char *sourceFile, unsigned line) {
    fprintf(stderr, "%s", firstLine);
    fprintf(stderr, "    Location: File %s line %u\n", sourceFile, line);
    fprintf(stderr, "    Code: %u\n", record->number);
    fprintf(stderr, "    Fatal: %s\n", record->fatal ? "yes" : "no");
    fprintf(stderr, "    Message: %s\n", record->text);
    fprintf(stderr, "    Other code: %u\n", code);
    fprintf(stderr, "    Data: %lx\n", (unsigned long)(uintptr_t)data);
}

void ferErrorHandlerBootstrap(const ferError *record, unsigned code, const void *data,
                              const char *sourceFile, unsigned line) {
    ferPrintReport("Error reported to Ferravantis bootstrap error handler.\n", record, code, data,
                   sourceFile, line);
    // Only a fatal record ends the process here; after any other the reporting code carries on.
    if (record->fatal) exit(37);
}

void fehErrorReportHandler(const ferError *record, unsigned code, const void *data,
                           const char *sourceFile, unsigned line) {
    // Both the session and its feh block must exist before the report can become a session-level
    // signal. During start-up or shutdown either may be absent, and the report is then printed
    // directly.
    if (fcmSessionCurrentGetFunction() != nullptr && fehSessionDataGetFunction() != nullptr) {
        // This record lives only for the duration of the call, so a handler that wants to keep it
        // must copy it, as fehSavingErrorHandler does. The text goes to fehSignal as it stands,
        // without passing through the formatting of fciSignal_vl.
        fvError asError = {record->number, record->text};
        fehSignal(record->fatal ? fvErrorLevelFatal : fvErrorLevelError, &asError, nullptr,
                  record->text);
        return;
    }
    ferPrintReport("Error reported to Ferravantis context-free error handler.\n", record, code,
                   data, sourceFile, line);
}

/* ---- Session block ----------------------------------------------------------------- */

fehSessionData *fehSessionDataGetFunction() {
    return static_cast<fehSessionData *>(fcmComponentData(fcmComponentFeh));
}

// Saved errors are separate heap blocks chained from the session block, so they have to be freed
// while that block can still be reached.
static void fehSessionTerm() { fehFreeSavedErrors(); }

// Fills the block of whichever session is current, so the session being set up must be current at
// the time of the call. lastTextPtr points into the block itself, which means a block cannot be
// duplicated by copying its bytes.
void fehSessionInit() {
    fehSessionData *b = fehSessionDataGetFunction();
    if (b == nullptr) return;
    memset(b, 0, sizeof *b);
    b->msgHandler = fvDefMsgHandler;
    b->errorHandler = fvDefErrorHandler;
    b->objContextFunc = fvDefObjContextFunc;
    b->twoMachineHandler = fvDefTwoMachineHandler;
    b->errorFile = stderr;
    b->lastText[0] = '\0';
    b->lastTextPtr = b->lastText;
    // The indent is kept as a ready string of spaces. fvDefErrorHandler shortens it for a while by
    // writing a zero at the width it needs, so the array needs fehIndentSize + 1 bytes.
    memset(b->indent, ' ', fehIndentSize);
    b->indent[fehIndentSize] = '\0';
}

static uint8_t fehProcessInitDone = 0;

void fehProcessInit() {
    if (fehProcessInitDone) return;
    // Set before the work starts, so that a nested call made by one of the steps below returns at
    // once.
    fehProcessInitDone = 1;
    // Installed before the other steps so that reports they make already reach this handler, which
    // prints them as long as no session exists. Registration comes last because it initialises the
    // component in the current session and relies on the manager being started.
    ferErrorHandlerRegister(fehErrorReportHandler);
    fnlProcessInit();
    fcmProcessInit();
    fcmComponentRegister(fcmComponentFeh, fehProcessTerm, sizeof(fehSessionData), fehSessionInit,
                         nullptr, fehSessionTerm);
}

void fehProcessTerm() { ferErrorHandlerRegister(nullptr); }

/* ---- Signalling ------------------------------------------------------------------- */

int fciSignal(fvErrorLevel level, const fvError *record, const void *handle, ...) {
    va_list arguments;
    va_start(arguments, handle);
    int result = fciSignal_vl(level, record, handle, arguments);
    va_end(arguments);
    return result;
}

/* Without a session there is no handler to call: the error still reaches
 * standard error rather than vanishing. */
static int fehSignalWithoutSession(fvErrorLevel level, const fvError *record, const char *text) {
    const char *label = (level >= 0 && level <= fvErrorLevelFatal) ? fehLevelLabels[level]
                                                                   : "** Error";
    fprintf(stderr, "%s #%u: %s\n", label, record->number, text ? text : "");
    // The handlers share this convention: 1 means the caller may continue, as after a message or
    // warning, and 0 means the operation failed.
    return level <= fvErrorLevelWarning ? 1 : 0;
}

// Formats the message and passes it to the session's handler. The argument list can be read only
// once; each path through here formats at most once, so no va_copy is needed.
int fciSignal_vl(fvErrorLevel level, const fvError *record, const void *handle, va_list arguments) {
    const char *format = fvGetSigMsg(static_cast<int32_t>(record->number), record->text);
    fehSessionData *b = fehSessionDataGetFunction();
    if (b == nullptr) {
        char text[fehMessageBufferSize];
        if (format) vsnprintf(text, sizeof text, format, arguments);
        return fehSignalWithoutSession(level, record, format ? text : nullptr);
    }

    const char *text = nullptr;
    b->msgBuffer[0] = '\0';
    if (format != nullptr) {
        size_t used = 0;
        // The current operation's name is put in front only for record numbers up to 4999; higher
        // numbers appear without it.
        if (b->operation != nullptr && record->number <= 4999) {
            int n = snprintf(b->msgBuffer, sizeof b->msgBuffer, "%s: ", b->operation);
            // snprintf returns the length it wanted to write, which may exceed the buffer.
            // Clamping to size - 1 leaves one byte, so the next call writes just the terminator
            // instead of starting past the end.
            used = n < 0 ? 0
                         : (static_cast<size_t>(n) < sizeof b->msgBuffer ? static_cast<size_t>(n)
                                                                         : sizeof b->msgBuffer - 1);
        }
        vsnprintf(b->msgBuffer + used, sizeof b->msgBuffer - used, format, arguments);
        text = b->msgBuffer;
    }
    // This shortcut skips fehSignal, so errors silenced by the null handler leave the error count
    // and the last-error fields unchanged.
    if (b->errorHandler == fvNullErrorHandler)
        return fvNullErrorHandler(level, record, handle, text);
    return fehSignal(level, record, handle, text);
}

int fehSignal(fvErrorLevel level, const fvError *record, const void *handle, const char *text) {
    fehSessionData *b = fehSessionDataGetFunction();
    if (b == nullptr) return fehSignalWithoutSession(level, record, text);

    // With exceptions enabled, fvDefErrorHandler raises the count when it queues the record;
    // counting here as well would count the error twice.
    if (!fvException::_enabled) ++b->count;
    b->lastLevel = level;
    b->lastNumber = record->number;
    b->lastNumberPtr = &b->lastNumber;
    // A caller may pass lastText itself to signal the last error again, and the buffer must not be
    // copied onto itself.
    if (text != b->lastText) fv_strcpyn(b->lastText, text ? text : "", sizeof b->lastText);
    b->lastTextPtr = b->lastText;

    try {
        // The handler gets lastText and not the caller's pointer, which may be msgBuffer:
        // fvDefErrorHandler builds its output in msgBuffer and would overwrite the text while
        // reading it.
        return b->errorHandler(level, record, handle, b->lastText);
    } catch (...) {
    }

    /* The application's handler let an exception escape: report that and
     * the original error through the default handler instead. */
    int remembered = 0;
    // The first attempt still uses the application's message handler. If that throws too, the
    // catch block installs the default one and the second attempt prints through it; if both fail,
    // remembered stays 0.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            fvDefErrorHandler(fvErrorLevelFatal, &fpieErrHandThrow, nullptr, fpieErrHandThrow.text);
            remembered = fvDefErrorHandler(level, record, handle, b->lastText);
            break;
        } catch (...) {
            b->msgHandler = fvDefMsgHandler;
        }
    }
    // Only a message or warning gives 1 here. Any error whose handler threw ends the process,
    // because the application can no longer be trusted to react to it.
    if (remembered != 1) fehAbort();
    return 1;
}

/* ---- Handlers ---------------------------------------------------------------------- */

int fvDefErrorHandler(fvErrorLevel level, const fvError *record, const void *handle,
                      const char *text) {
    fehSessionData *b = fehSessionDataGetFunction();
    if (b == nullptr) return fehSignalWithoutSession(level, record, text);

    const char *label = (level >= 0 && level <= fvErrorLevelFatal) ? fehLevelLabels[level]
                                                                   : "** Error";
    label = fvGetMsg(static_cast<int32_t>(level) + 1, label);
    // The output goes into msgBuffer, so text must not point there. A direct caller has to respect
    // this; fehSignal does so by passing lastText.
    Out out = {b->msgBuffer, sizeof b->msgBuffer, 0};
    b->msgBuffer[0] = '\0';
    char header[fehMessageBufferSize];
    snprintf(header, sizeof header, "%s #%d: ", label, static_cast<int>(record->number));
    out.append(header);
    const size_t maxHeader = fehIndentSize;
    // Capped so that the index used to cut the indent stays inside the array, however long the
    // label is.
    size_t headerLength = out.length < maxHeader ? out.length : maxHeader;

    if (text != nullptr && *text != '\0') {
        // Cutting the indent to the header's width lines up continuation lines under the start of
        // the text. The object context function runs while the cut is in place, and
        // fvDefObjContextFunc relies on it for its own alignment.
        b->indent[headerLength] = '\0';
        // A 17-character header such as "** Warning #105: " leaves 63 characters per line,
        // provided the cap is not lower.
        const size_t width = fehLineWidth > headerLength ? fehLineWidth - headerLength : 1;
        size_t length = strlen(text);
        if (length > width && getenv("FV_ERR_NO_LINEBREAK") == nullptr) {
            // Rounded up, this bounds the number of breaks: 150 characters at width 63 give 3
            // lines, so at most 2 breaks. Breaking at words can leave more than one width over,
            // and that tail is appended whole.
            size_t lines = (length + width - 1) / width;
            const char *rest = text;
            for (size_t line = 0; line + 1 < lines; ++line) {
                /* A remainder that fits needs no break (and has no character
                 * at the width to look at). */
                if (strlen(rest) <= width) break;
                // at ends up on the space that the line break replaces. With width 10 and "open
                // the file now", position 10 is inside "file"; the search goes back to the space
                // at 8, "open the" is written and the rest starts at "file now".
                size_t at = width;
                if (rest[at] != ' ') {
                    while (at > 0 && rest[at - 1] != ' ') --at;
                    // No space within the width, as in a long path: the remainder is then written
                    // unbroken.
                    if (at == 0) break;
                    --at;
                }
                out.append(rest, at);
                out.append("\n");
                out.append(b->indent);
                rest += at + 1;
            }
            out.append(rest);
        } else {
            out.append(text);
        }
        if (handle != nullptr) {
            // The callback receives no size, so it must keep within fvObjContextSize bytes. The
            // last byte is set to zero afterwards in case it filled the buffer without a
            // terminator.
            char context[fvObjContextSize];
            context[0] = '\0';
            b->objContextFunc(handle, context);
            context[sizeof context - 1] = '\0';
            out.append("\n");
            out.append(context);
        }
        b->indent[headerLength] = ' ';
    }

    // Messages, warnings and fatal errors are not queued and go on to the message handler even
    // with exceptions enabled.
    if (fvException::_enabled && (level == fvErrorLevelError || level == fvErrorLevelSystemError)) {
        /* The count may still hold the number of errors signalled while
         * exceptions were off; past the last record, every error takes the
         * last one. */
        if (b->count < fehMaxPending) ++b->count;
        else b->count = fehMaxPending;
        // The count is at least 1 by now. The first error goes to slot 0; once the array is full,
        // each new one replaces the last slot, so the earliest errors survive. The queued text is
        // the bare message without header or line breaks.
        fehPendingError *p = &b->pending[b->count - 1];
        p->number = record->number;
        fv_strcpyn(p->text, text ? text : "", sizeof p->text);
        p->level = level;
        // Only the pointer is kept, so the operation name must stay valid as long as the pending
        // record is in use.
        p->operation = b->operation;
        return 0;
    }

    b->msgHandler(b->msgBuffer);
    switch (level) {
    case fvErrorLevelMessage:
    case fvErrorLevelWarning: return 1;
    case fvErrorLevelFatal:
        // Returning for this one record lets fehSignal go on to print the error that was being
        // handled.
        if (record != &fpieErrHandThrow) fehAbort();
        return 0;
    default: return 0;
    }
}

void fvDefMsgHandler(const char *text) {
    fehSessionData *b = fehSessionDataGetFunction();
    FILE *file = stderr;
    if (b != nullptr) {
        // fvSetErrorFile leaves a null here when it cannot open its file, and output then returns
        // to standard error.
        if (b->errorFile == nullptr) b->errorFile = stderr;
        file = b->errorFile;
    }
    fprintf(file, "%s\n", text);
    // Flushed each time because abort may follow at once and need not write out buffered output.
    fflush(file);
}

void fvDefObjContextFunc(const void *, char *buffer) {
    fehSessionData *b = fehSessionDataGetFunction();
    snprintf(buffer, fvObjContextSize, "%s- context = #?-?-?-?", b ? b->indent : "");
}

uint8_t fvDefTwoMachineHandler() { return 0; }

int fvNullErrorHandler(fvErrorLevel level, const fvError *, const void *, const char *text) {
    switch (level) {
    case fvErrorLevelMessage:
    case fvErrorLevelWarning: return 1;
    case fvErrorLevelFatal: {
        fehSessionData *b = fehSessionDataGetFunction();
        if (b != nullptr) b->msgHandler(text ? text : "");
        // fehAbort does not return, so control never reaches the default case.
        fehAbort();
    }
    default: return 0;
    }
}

void fvNullMsgHandler(const char *) {}

int fvSetErrorFile(const char *path) {
    fehSessionData *b = fehSessionDataGetFunction();
    FILE *file = fopen(path, "w");
    if (b == nullptr) {
        if (file) fclose(file);
        return 0;
    }
    if (file == nullptr) {
        // Cleared before signalling so that, with the default message handler, the complaint about
        // the new file goes to standard error and not to the previous file.
        b->errorFile = nullptr;
        return fciSignal(fvErrorLevelError, &fpieFileWrite, nullptr, path);
    }
    b->errorFile = file;
    return 1;
}

/* ---- Saved errors ----------------------------------------------------------------- */

int fehSavingErrorHandler(fvErrorLevel level, const fvError *record, const void *,
                          const char *text) {
    fehSessionData *b = fehSessionDataGetFunction();
    /* Plain malloc: an exhausted allocation here drops the error silently
     * instead of reporting through this very handler again. */
    fehSavedError *e = b ? static_cast<fehSavedError *>(malloc(sizeof(fehSavedError))) : nullptr;
    // The text must be duplicated because it normally points to the session's lastText, which the
    // next signal overwrites.
    char *copy = e ? strdup(text ? text : "") : nullptr;
    if (copy == nullptr) {
        free(e);
    } else {
        e->level = level;
        e->record = *record;
        e->text = copy;
        e->next = nullptr;
        // Appending at the tail keeps the errors in the order they were signalled, which is the
        // order fehResignalSavedErrors replays them in.
        if (b->savedTail) b->savedTail->next = e;
        else b->savedHead = e;
        b->savedTail = e;
    }
    return level <= fvErrorLevelWarning ? 1 : 0;
}

void fehFreeSavedErrors() {
    fehSessionData *b = fehSessionDataGetFunction();
    if (b == nullptr) return;
    fehSavedError *e = b->savedHead;
    b->savedHead = b->savedTail = nullptr;
    while (e != nullptr) {
        fehSavedError *next = e->next;
        free(e->text);
        free(e);
        e = next;
    }
}

int fehResignalSavedErrors() {
    fehSessionData *b = fehSessionDataGetFunction();
    // With the saving handler still installed, a replay would only save the errors again, so the
    // caller has to set another handler first.
    if (b == nullptr || b->errorHandler == fehSavingErrorHandler) return 0;
    int result = 0;
    fehSavedError *e = b->savedHead;
    // The list is detached first, so errors saved during the replay start a new list instead of
    // joining the one being walked and freed.
    b->savedHead = b->savedTail = nullptr;
    while (e != nullptr) {
        fehSavedError *next = e->next;
        // Calls the handler directly, so the count and last-error fields are not updated by
        // fehSignal. The handle is null because it was not saved. The caller gets the result of
        // the last error, or 0 if there were none.
        result = b->errorHandler(static_cast<fvErrorLevel>(e->level), &e->record, nullptr, e->text);
        free(e->text);
        free(e);
        e = next;
    }
    return result;
}

/* ---- Two machines and abort -------------------------------------------------------- */

uint8_t fehTwoMachine() {
    fehSessionData *b = fehSessionDataGetFunction();
    return b && b->twoMachineHandler ? b->twoMachineHandler() : 0;
}

void fehAbort() {
    fehSessionData *b = fehSessionDataGetFunction();
    if (b != nullptr) {
        // Errors signalled during shutdown go to the default handler from here on, not to
        // application code. Those numbered up to 4999 carry the prefix "fehAbort: ".
        b->errorHandler = fvDefErrorHandler;
        b->operation = "fehAbort";
    }
    // Must come before abort, which does not run the exit handlers.
    fcmProcessTermAll();
    abort();
}

/* ---- Exceptions -------------------------------------------------------------------- */

fvException::~fvException() noexcept {}
// Points into the selected record and makes no copy, so the text is good only while that record
// stays unchanged.
const char *fvException::what() const noexcept { return _records[_index].text; }

// Each derived class takes its text from the base class; its separate type is what lets a catch
// clause select it.
#define FV_EXCEPTION_DEFINE(name) \
    name::~name() noexcept {} \
    const char *name::what() const noexcept { return fvException::what(); }

FV_EXCEPTION_DEFINE(fvOutOfException)
FV_EXCEPTION_DEFINE(fvOutOfMememoryException)
FV_EXCEPTION_DEFINE(fvCacheFullException)
FV_EXCEPTION_DEFINE(fvOutOfContainerIDsException)
FV_EXCEPTION_DEFINE(fvOutOfDbIDsException)
FV_EXCEPTION_DEFINE(fvOutOfContainerPagesException)
FV_EXCEPTION_DEFINE(fvOutOfDiskSpaceException)
FV_EXCEPTION_DEFINE(fvFileOverflowException)
FV_EXCEPTION_DEFINE(fvCommitFailedException)
FV_EXCEPTION_DEFINE(fvObjectNameNotUniqueException)
FV_EXCEPTION_DEFINE(fvNotFoundException)
FV_EXCEPTION_DEFINE(fvContainerNotFoundException)
FV_EXCEPTION_DEFINE(fvDatabaseNotFoundException)
FV_EXCEPTION_DEFINE(fvAttemptToAccessOfflinePartitionException)
FV_EXCEPTION_DEFINE(fvLockConflictException)
FV_EXCEPTION_DEFINE(fvDeadlockException)
FV_EXCEPTION_DEFINE(fvCannotUpgradeLockException)
FV_EXCEPTION_DEFINE(fvNetworkException)

#undef FV_EXCEPTION_DEFINE

namespace {

enum ExceptionKind {
    // Returned for numbers not in the table; raise also uses it to throw a plain fvException.
    kNone,
    kPlainBefore, /* 2114, 2117: a plain exception for the record before */
    kOutOfMemory,
    kCacheFull,
    kOutOfContainerIDs,
    kOutOfDbIDs,
    kOutOfContainerPages,
    kOutOfDiskSpace,
    kFileOverflow,
    kCommitFailed,
    kNameNotUnique,
    kNotFound,
    kContainerNotFound,
    kDatabaseNotFound,
    kOfflinePartition,
    kLockConflict,
    kDeadlock,
    kCannotUpgradeLock,
    kNetwork
};

struct NumberKind {
    uint32_t number;
    ExceptionKind kind;
};

// Numbers occur once each, so the order of the rows does not matter. Adding a number here makes
// its error take part in choosing the exception type.
const NumberKind exceptionTable[] = {
    {4, kOutOfMemory},
    {5, kOutOfMemory},
    {202, kOutOfMemory},
    {1101, kOutOfMemory},
    {4509, kOutOfMemory},
    {4645, kOutOfMemory},
    {11105, kOutOfMemory},
    {11106, kOutOfMemory},
    {11107, kOutOfMemory},
    {4306, kCacheFull},
    {2142, kOutOfContainerIDs},
    {2143, kOutOfDbIDs},
    {4511, kOutOfContainerPages},
    {4523, kOutOfDiskSpace},
    {4529, kFileOverflow},
    {13, kCommitFailed},
    {14, kCommitFailed},
    {4591, kCommitFailed},
    {2107, kNameNotUnique},
    {4308, kNotFound},
    {4309, kNotFound},
    {2126, kContainerNotFound},
    {2164, kDatabaseNotFound},
    {2180, kOfflinePartition},
    {3001, kLockConflict},
    {4327, kLockConflict},
    {4335, kLockConflict},
    {4577, kLockConflict},
    {3028, kDeadlock},
    {4576, kCannotUpgradeLock},
    {11020, kNetwork},
    {11022, kNetwork},
    {11023, kNetwork},
    {11026, kNetwork},
    {2114, kPlainBefore},
    {2117, kPlainBefore},
};

ExceptionKind kindOf(uint32_t number) {
    for (const NumberKind &e : exceptionTable)
        if (e.number == number) return e.kind;
    return kNone;
}

// r is the array of pending records, n their count and i the record the exception stands for. The
// two kinds without a class of their own leave the switch for the plain throw at the end, so no
// path returns, as noreturn demands.
[[noreturn]] void raise(ExceptionKind kind, fehPendingError *r, unsigned n, unsigned i) {
    switch (kind) {
    case kOutOfMemory: throw fvOutOfMememoryException(r, n, i);
    case kCacheFull: throw fvCacheFullException(r, n, i);
    case kOutOfContainerIDs: throw fvOutOfContainerIDsException(r, n, i);
    case kOutOfDbIDs: throw fvOutOfDbIDsException(r, n, i);
    case kOutOfContainerPages: throw fvOutOfContainerPagesException(r, n, i);
    case kOutOfDiskSpace: throw fvOutOfDiskSpaceException(r, n, i);
    case kFileOverflow: throw fvFileOverflowException(r, n, i);
    case kCommitFailed: throw fvCommitFailedException(r, n, i);
    case kNameNotUnique: throw fvObjectNameNotUniqueException(r, n, i);
    case kNotFound: throw fvNotFoundException(r, n, i);
    case kContainerNotFound: throw fvContainerNotFoundException(r, n, i);
    case kDatabaseNotFound: throw fvDatabaseNotFoundException(r, n, i);
    case kOfflinePartition: throw fvAttemptToAccessOfflinePartitionException(r, n, i);
    case kLockConflict: throw fvLockConflictException(r, n, i);
    case kDeadlock: throw fvDeadlockException(r, n, i);
    case kCannotUpgradeLock: throw fvCannotUpgradeLockException(r, n, i);
    case kNetwork: throw fvNetworkException(r, n, i);
    case kNone:
    case kPlainBefore: break;
    }
    throw fvException(r, n, i);
}

}  // namespace

// Throws one exception for all queued errors; the first record whose number is in the table
// decides its type. For pending numbers 700, 3028 and 2107, 700 is not listed, so
// fvDeadlockException is thrown with index 1 and count 3.
void fvThrowException(fehSessionData *block) {
    if (!fvException::_enabled || block == nullptr || block->count == 0) return;
    /* A count left from signals made while exceptions were off may exceed
     * the records kept. */
    unsigned count = block->count < fehMaxPending ? block->count : unsigned(fehMaxPending);
    // Cleared before the throw so that the same errors are not raised again by the next call. The
    // records themselves stay in place for the exception, until newly queued errors overwrite them
    // from slot 0.
    block->count = 0;
    for (unsigned i = 0; i < count; ++i) {
        ExceptionKind kind = kindOf(block->pending[i].number);
        if (kind == kNone) continue;
        // For 2114 or 2117 at index 2 the exception points to record 1; at index 0 nothing comes
        // before it, so it points to itself.
        if (kind == kPlainBefore) raise(kNone, block->pending, count, i == 0 ? 0 : i - 1);
        raise(kind, block->pending, count, i);
    }
    // No number was listed, so a plain exception stands for the latest record. The count is at
    // least 1 here because zero returned at the top.
    raise(kNone, block->pending, count, count - 1);
}
