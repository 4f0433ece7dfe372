// File-access errors: the fnmError record and its texts, the session's last
// error, and the shared parts of the file and listing interfaces.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <rpc/rpc.h>

#include "fileaccess/fnm_file.h"
#include "platform/fos.h"

extern "C" {
// The texts are printf formats, so the arguments given with one of these errors must match its %s
// conversions in number and order: fnmeMkNfsFileErr takes the file and then the host,
// fnmeMkNfsSetMntErr the mount table and then the reason.
const fvError fnmeGetFdLimitsErr = {11010,
                                    "Network Manager: Unable to get file descriptor limits - %s."};
const fvError fnmeSetSoftFdLimitErr = {
    11011, "Network Manager: Unable to set (soft) file descriptor limit - %s."};
const fvError fnmeMkNfsPathErr = {11027,
                                  "Network Manager: The specified path %s does not exist in NFS"};
const fvError fnmeMkNfsFileErr = {
    11028, "Network Manager: The specified file %s on host %s does not exist"};
const fvError fnmeMkNfsSetMntErr = {11029, "Network Manager: Cannot access mount table %s: %s"};
}

namespace {

// One row of a code-to-text table. The texts are literals, so a pointer found by lookupText stays
// good for the life of the process, whatever happens to the error record.
struct CodeText {
    int code;
    const char *text;
};

// Serves two kinds: it is the only source for NM errors, and a DIZ error without a text of its own
// falls back to it after the errno texts.
const CodeText nmTexts[] = {
    {fnmNMQuorumTooOld, "Quorum view error: too old"},
    {fnmNMQuorumTooNew, "Quorum view error: too new"},
    {fnmNMQuorumOutOfSync, "Quorum view error: out of sync"},
    {fnmNMQuorumNoFile, "Quorum view error: file does not exist"},
    {fnmNMQuorumInternal, "Quorum view error: internal error"},
    {fnmNMReplNoDiz, "Replication operation attempted but DIZ not available"},
    {fnmNMServerResyncing, "Server temporarily unavailable: being resynced"},
    {fnmNMDizNotUp, "DIZ server is not up"},
    {fnmNMLockServerLost, "Write attempted after Lock Server connection loss"},
    {fnmNMOffsetTooLarge, "File offset too large"},
    {fnmNMOffTUnknown, "off_t is unknown size"},
    {fnmNMSimulatedFailure, "Simulated communication failure"},
    {fnmNMInvalidDizRequest, "Invalid DIZ request"},
};

// These are NFS protocol status numbers, not the platform's errno values, though the low ones
// agree. On Linux a stale handle is errno 116 but status 70 here, so an NFS code must not be
// passed to systemText.
const CodeText nfsTexts[] = {
    {0, "no error"},
    {1, "Not owner"},
    {2, "No such file or directory"},
    {5, "I/O error"},
    {6, "No such device or address"},
    {13, "NFS cannot access (could be due to permissions or a symbolic link)"},
    {17, "File exists"},
    {18, "cross-device link"},
    {19, "No such device"},
    {20, "Not a directory"},
    {21, "Is a directory"},
    {22, "Invalid argument"},
    {27, "File too large"},
    {28, "No space left on device"},
    {30, "Read-only file system"},
    {31, "Too many links"},
    {45, "NFS operation not supported"},
    {63, "File name too long"},
    {66, "Directory not empty"},
    {69, "Disc quota exceeded"},
    {70, "Stale NFS file handle"},
    {71, "Too many levels of remote in path"},
    {10001, "Illegal NFS file handle"},
    {10002, "update synch mismatch"},
    {10003, "readdir cookie is stale"},
    {10004, "operation not supported"},
    {10005, "buffer/request too small"},
    {10006, "NFS server I/O error"},
    {10007, "NFS server I/O Error: illegal type"},
    {10008, "NFS server I/O Error:  server busy"},
};

// A linear search in which the first row with the code wins, so a second row for the same code
// would never be found. Null tells the caller to try its next source or build a numbered text.
template <size_t N> const char *lookupText(const CodeText (&table)[N], int code) {
    for (const CodeText &entry : table)
        if (entry.code == code) return entry.text;
    return nullptr;
}

// The system's own text for an errno value, or null when it has none
// (strerror would make one up: "Unknown error N").
const char *systemText(int code) { return strerrordesc_np(code); }

// The RPC library's text for 10000 plus a status, or null when the code is
// below 10000 or the library does not know the status.
const char *rpcText(int code) {
    if (code < fnmRpcErrorBase) return nullptr;
    // The library answers a status it does not know with a generic text instead of null. Asking
    // once for the impossible status -1 captures that text, and a later answer equal to it counts
    // as unknown. Code 10005, for instance, asks for status 5, a timeout, which has a text of its
    // own.
    static const char *unknown = clnt_sperrno((enum clnt_stat) - 1);
    const char *text = clnt_sperrno((enum clnt_stat)(code - fnmRpcErrorBase));
    if (text == nullptr || text[0] == '\0' || (unknown != nullptr && strcmp(text, unknown) == 0))
        return nullptr;
    return text;
}

void setText(fnmError *error, const char *text) {
    fv_strcpyn(error->text, (text != nullptr) ? text : "", fnmErrorTextSize);
}

// Sets all three fields, so no text from an earlier error survives in a reused record; a null text
// is stored as an empty one, which message() takes as "none given" for a DIZ error.
void fillRecord(fnmError *error, fnmErrorType type, int code, const char *text) {
    error->type = type;
    error->code = code;
    setText(error, text);
}

// The text a kind knows for a code, without any fallback; null when it
// knows none. Used by fnmStrError.
const char *knownText(fnmErrorType type, int code) {
    switch (type) {
    case fnmErrorTypeNM: return lookupText(nmTexts, code);
    case fnmErrorTypeRpc: return rpcText(code);
    case fnmErrorTypeErrno: return systemText(code);
    default: return nullptr;
    }
}

}  // namespace

// The result is either a constant text or this record's own buffer, so it must be used before the
// record is changed or destroyed. Kinds with a numbered fallback print it into text, which is why
// the method is not const.
const char *fnmError::message() {
    const char *found;
    switch (type) {
    case fnmErrorTypeNone:
        if (code == 0) return "no error";
        snprintf(text, sizeof text, "no error type, error=%d", code);
        return text;
    case fnmErrorTypeErrno:
        found = systemText(code);
        return (found != nullptr) ? found : "unknown errno value";
    case fnmErrorTypeDiz:
        // The text given with the error comes first, as it can say more than the code. Without one
        // the code is tried as an errno value, then as an NM code, and only then printed as a
        // number.
        if (text[0] != '\0') return text;
        if ((found = systemText(code)) != nullptr) return found;
        if ((found = lookupText(nmTexts, code)) != nullptr) return found;
        snprintf(text, sizeof text, "DIZ error %d", code);
        return text;
    case fnmErrorTypeNfs:
        if ((found = lookupText(nfsTexts, code)) != nullptr) return found;
        snprintf(text, sizeof text, "NFS error %d", code);
        return text;
    case fnmErrorTypeNM:
        found = lookupText(nmTexts, code);
        return (found != nullptr) ? found : "unknown NM error";
    case fnmErrorTypeRpc:
        found = rpcText(code);
        return (found != nullptr) ? found : "unknown RPC error";
    default: snprintf(text, sizeof text, "unknown error type, error=%d", code); return text;
    }
}

/* ---- Session's last error ------------------------------------------------------ */

extern "C" {

// errno receives the code whatever the type, so after an NFS or RPC error it may hold a number
// that is no errno value. It is assigned last because the calls before it could change it.
void fnmSetLastError(int code, fnmErrorType type, const char *text) {
    fillRecord(&fnmSessionDataGet()->lastError, type, code, text);
    errno = code;
}

// The text is stored in the record but message() ignores it for this type: the wording comes from
// the system's text for the code.
void fnmSetLastErrorErrno(int e) { fnmSetLastError(e, fnmErrorTypeErrno, "errno type"); }
void fnmSetLastErrorNet(int e) { fnmSetLastError(e, fnmErrorTypeErrno, nullptr); }
void fnmSetLastErrorDiz(int code, const char *text) {
    fnmSetLastError(code, fnmErrorTypeDiz, text);
}
void fnmSetLastErrorNFS(int code) { fnmSetLastError(code, fnmErrorTypeNfs, nullptr); }
void fnmSetLastErrorNM(int code) { fnmSetLastError(code, fnmErrorTypeNM, nullptr); }
void fnmSetLastErrorRpc(int code) { fnmSetLastError(code, fnmErrorTypeRpc, nullptr); }

// Copies a whole record into the session, with null meaning "clear". Unlike fnmSetLastError it
// does not assign errno. The record may be the session's own, in which case only the terminator is
// written.
void fnmSetLastErrorRecord(const fnmError *error) {
    fnmError *last = &fnmSessionDataGet()->lastError;
    if (error == nullptr) {
        fnmErrorClear(last);
        return;
    }
    if (error != last) *last = *error;
    last->text[fnmErrorTextSize - 1] = '\0';
}

void fnmGetLastError(fnmError *error) {
    if (error != nullptr) *error = fnmSessionDataGet()->lastError;
}

int fnmGetLastErrorCode(void) { return fnmSessionDataGet()->lastError.code; }

// The pointer may lead into the session's record, so the next error set in the session can
// overwrite the text.
const char *fnmGetLastErrorString(void) { return fnmSessionDataGet()->lastError.message(); }

void fnmClearLastError(void) { fnmErrorClear(&fnmSessionDataGet()->lastError); }

fnmError *fnmErrorClear(fnmError *error) {
    if (error != nullptr) fillRecord(error, fnmErrorTypeNone, 0, nullptr);
    return error;
}

const char *fnmErrorString(fnmError *error) {
    return (error != nullptr) ? error->message() : nullptr;
}

// Codes of different kinds overlap, so the last error is asked first: its record knows the kind.
// After NFS error 70 the answer is "Stale NFS file handle"; otherwise 70 is looked up as NM, RPC
// and errno, in that order. The result may lie in session storage that a later call reuses.
const char *fnmStrError(int code) {
    fnmSessionData *data = fnmSessionDataGet();
    if (code == data->lastError.code) return data->lastError.message();
    fnmError *scratch = &data->scratchError;
    static const fnmErrorType kinds[] = {fnmErrorTypeNM, fnmErrorTypeRpc, fnmErrorTypeErrno};
    for (fnmErrorType kind : kinds) {
        fillRecord(scratch, kind, code, nullptr);
        if (knownText(kind, code) != nullptr) return scratch->message();
    }
    // No kind knows the code, so message() prints the bare number, as in "no error type,
    // error=123456".
    fillRecord(scratch, fnmErrorTypeNone, code, nullptr);
    return scratch->message();
}

}  // extern "C"

/* ---- Interfaces -------------------------------------------------------------------- */

void *CDizFileBase::operator new(size_t size) noexcept { return fosMalloc(size); }
// Must stay paired with operator new above, which takes the memory from fosMalloc.
void CDizFileBase::operator delete(void *pointer) noexcept { fosFree(pointer); }
CDizFileBase::~CDizFileBase() {}

fnmFileBase::fnmFileBase() {
    fnmErrorClear(&firstWriteError_);
    fnmErrorClear(&lastError_);
}

fnmFileBase::~fnmFileBase() {}

// Writes the pieces one after another through write(). With pieces of 100 and 50 bytes, a failure
// on the second returns 100, not -1; -1 means that nothing was written before the failure. A count
// of 0 returns 0.
int fnmFileBase::writev(const fnmFileOffset &offset, const struct iovec *pieces, int count) {
    fnmFileOffset at = offset;
    unsigned done = 0;
    for (int i = 0; i < count; i++) {
        const unsigned length = (unsigned)pieces[i].iov_len;
        int n = write(at, static_cast<const char *>(pieces[i].iov_base), length);
        if (n < 0) return done != 0 ? (int)done : -1;
        done += (unsigned)n;
        fnmFileOffset_add32(&at, (unsigned)n);
        // Stop at a short write: the next piece would otherwise land where the rest of this one
        // belongs.
        if ((unsigned)n != length) break;
    }
    return (int)done;
}

// Also lets a new first write error be recorded; the session's last error is left alone.
void fnmFileBase::clear() {
    fnmErrorClear(&firstWriteError_);
    fnmErrorClear(&lastError_);
}

void fnmFileBase::setLastError(const fnmError &error) {
    if (&error != &lastError_) lastError_ = error;
    lastError_.text[fnmErrorTextSize - 1] = '\0';
    fnmSetLastErrorRecord(&lastError_);
}

void fnmFileBase::setLastError(fnmErrorType type, int code, const char *text) {
    fillRecord(&lastError_, type, code, text);
    fnmSetLastErrorRecord(&lastError_);
}

// The first write error sticks until clear(), while the last error follows each call: after codes
// 28 and then 5, the first is 28 and the last is 5. Code 0 marks the slot as free.
void fnmFileBase::setWriteError(fnmError &error) {
    if (firstWriteError_.code == 0) {
        firstWriteError_ = error;
        firstWriteError_.text[fnmErrorTextSize - 1] = '\0';
    }
    setLastError(error);
}

void fnmFileBase::setWriteError(fnmErrorType type, int code, const char *text) {
    if (firstWriteError_.code == 0) fillRecord(&firstWriteError_, type, code, text);
    setLastError(type, code, text);
}

void fnmFileBase::getLastError(fnmError &error) { error = lastError_; }
void fnmFileBase::getFirstWriteError(fnmError &error) { error = firstWriteError_; }

// Being noexcept, a null result makes the new expression yield null without running the
// constructor, so callers must test the pointer.
void *fnmReadDirBase::operator new(size_t size) noexcept { return fosMalloc(size); }
void fnmReadDirBase::operator delete(void *pointer) noexcept { fosFree(pointer); }

fnmReadDirBase::fnmReadDirBase() { fnmErrorClear(&lastError_); }
fnmReadDirBase::~fnmReadDirBase() {}

void fnmReadDirBase::clear() { fnmErrorClear(&lastError_); }

// Keeps the error in the object and copies it to the session, so it can be read from either. The
// terminator is forced because the caller's record may lack one.
void fnmReadDirBase::setLastError(const fnmError &error) {
    if (&error != &lastError_) lastError_ = error;
    lastError_.text[fnmErrorTextSize - 1] = '\0';
    fnmSetLastErrorRecord(&lastError_);
}

void fnmReadDirBase::setLastError(fnmErrorType type, int code) {
    fillRecord(&lastError_, type, code, nullptr);
    fnmSetLastErrorRecord(&lastError_);
}

void fnmReadDirBase::getLastError(fnmError &error) { error = lastError_; }
