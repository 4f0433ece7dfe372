// Result codes of the lock protocol: their error records, the level each
// one is reported with, and the signalling of a code.
#include <stddef.h>

#include "platform/feh.h"
#include "platform/fnl.h"
#include "transactions/flm_proto.h"

extern "C" {

// The lock manager's catalog numbers 3000 to 3099; a catalog may replace
// the texts.
const fvError flmeRcOK = {3000, "Lock Manager service completed without errors."};
// A namespace-scope const is private to its file in C++ unless an extern declaration comes first,
// so a new record can be used elsewhere only if a header included here declares it. To be found by
// code it also needs a row in kCodes.
const fvError flmeRcCannotGrant = {
    3001, "Cannot grant the requested lock; conflict with an existing lock."};
const fvError flmeRcInvReqCtrl = {3002, "Internal error; invalid value for the parameter ReqCtrl."};
const fvError flmeRcInvResrcType = {3003,
                                    "Internal error; invalid value for the parameter ResrcType."};
const fvError flmeRcLkTblFull = {3004, "Cannot grant the requested lock; the lock table is full."};
const fvError flmeRcCannotUnLock = {
    3005, "Cannot clear one or more locks; locks possibly not owned by requestor."};
const fvError flmeRcInvRelOp = {3006, "Internal error; invalid value for the parameter RelOp."};
const fvError flmeRcInvCookie = {3007, "Internal error; invalid cookie value."};
const fvError flmeRcTidTblFull = {
    3008, "Cannot grant the requested lock; the transaction ID table is full."};
// One of the two records that kCodes reports as fatal; the other is flmeRcMemAllocErr.
const fvError flmeRcInternalInconsistency = {
    3009, "Internal inconsistency detected by the Lock Manager."};
const fvError flmeRcRsvTblFull = {
    3010, "Cannot grant the requested lock; the reserve lock table is full."};
const fvError flmeRcInvLockMode = {3011, "Internal error; invalid value for lock mode."};
const fvError flmeRcInvSrvrHndl = {3012, "Internal error; invalid value for the server handle."};
// The record and its kCodes row are static data, so looking them up after a failed allocation
// needs no further memory in this file.
const fvError flmeRcMemAllocErr = {
    3013, "Memory allocation error occurred; possible full memory condition."};
const fvError flmeRcCommErr = {3014, "Error communicating with the Lock Server process."};
const fvError flmeRcNotLocked = {3015, "Requested resources are already unlocked, no action taken"};
const fvError flmeRcRsvTblWriteErr = {3017, "Error writing to RsvTbl file."};
const fvError flmeRcInvTransId = {3018, "Invalid value for the transaction ID."};
const fvError flmeRcRsvTblOpenErr = {3019, "Error in open of RsvTbl file."};
const fvError flmeRcCannotUpdtReadOnly = {3021, "Update not permitted to read-only database."};
// The numbers of the hash records don't set their place in kCodes: rows follow the flmRc codes, so
// 3022 to 3025 stand after 3099 there.
const fvError flmeSfnd = {3022, "search found"};
const fvError flmeSfree = {3023, "hash table free"};
const fvError flmeSfull = {3024, "hash table full"};
const fvError flmeRcIntnlHashErr = {3025, "internal inconsistency in hash routines"};
// The fallback for a code without a row. Its %d is filled from the extra argument that
// flmSignalError passes for this record alone, so a replacement text must keep one integer
// placeholder at most.
const fvError flmeRcUnknown = {3026, "Lock Manager error %d occurred."};
const fvError flmeRcIncompatible = {
    3027, "Lock Manager is incompatible with currently running Lock Server."};
const fvError flmeRcDeadlock = {3028, "Lock request caused deadlock - abort transaction."};
const fvError flmeRcNotWaiting = {3033, "Transaction not waiting."};
const fvError flmeRcActTrans = {3034, "Lock Server is processing active transactions."};
// The adjacent literals join into one string, so the space ending each piece is what separates the
// words.
const fvError flmeRcFDNotRecovered = {
    3036,
    "Lock Server cannot auto-recover FD.  Please verify that the account "
    "running the Lock Server has permission to access all the database "
    "files and the journal directory.  You may need to recover this FD "
    "manually.  Please check the Lock Server log file."};
const fvError flmeRcWaiting = {3037, "lock request queued."};
const fvError flmeRcDupTransId = {3038, "Duplicate transaction ID."};
const fvError flmeRcShuttingDown = {
    3039, "Lock Server is shutting down and not accepting any new transactions."};
const fvError flmeRcIPLS = {3040, "Cannot kill in-process lock server."};
const fvError flmeRcNoMoreSockets = {
    3041,
    "The Lock Server is unable to accept any more clients because no more "
    "network sockets are available."};
const fvError flmeRcCannotConnSrvr = {3099, "Lock Manager cannot connect to the Lock Server."};

}  // extern "C"

namespace {

// One row ties a protocol code to its record and reporting level. The record is held by address
// because flmSignalError recognises the fallback by comparing pointers.
struct CodeRecord {
    int code;
    const fvError *record;
    fvErrorLevel level;
};

// Sorted by code. A code missing here (16, 20, 23 to 26, 29, the view-check
// refusals 31 to 35, 199, anything unknown) is reported as flmeRcUnknown.
const CodeRecord kCodes[] = {
    {flmRcOK, &flmeRcOK, fvErrorLevelWarning},
    {flmRcCannotGrant, &flmeRcCannotGrant, fvErrorLevelSystemError},
    {flmRcInvReqCtrl, &flmeRcInvReqCtrl, fvErrorLevelSystemError},
    {flmRcInvResrcType, &flmeRcInvResrcType, fvErrorLevelSystemError},
    {flmRcLkTblFull, &flmeRcLkTblFull, fvErrorLevelSystemError},
    {flmRcCannotUnLock, &flmeRcCannotUnLock, fvErrorLevelWarning},
    {flmRcInvRelOp, &flmeRcInvRelOp, fvErrorLevelSystemError},
    {flmRcInvCookie, &flmeRcInvCookie, fvErrorLevelSystemError},
    {flmRcTidTblFull, &flmeRcTidTblFull, fvErrorLevelSystemError},
    {flmRcInternalInconsistency, &flmeRcInternalInconsistency, fvErrorLevelFatal},
    {flmRcRsvTblFull, &flmeRcRsvTblFull, fvErrorLevelSystemError},
    {flmRcInvLockMode, &flmeRcInvLockMode, fvErrorLevelSystemError},
    {flmRcInvSrvrHndl, &flmeRcInvSrvrHndl, fvErrorLevelSystemError},
    {flmRcMemAllocErr, &flmeRcMemAllocErr, fvErrorLevelFatal},
    {flmRcCommErr, &flmeRcCommErr, fvErrorLevelSystemError},
    {flmRcNotLocked, &flmeRcNotLocked, fvErrorLevelWarning},
    {flmRcRsvTblWriteErr, &flmeRcRsvTblWriteErr, fvErrorLevelSystemError},
    {flmRcInvTransId, &flmeRcInvTransId, fvErrorLevelSystemError},
    {flmRcRsvTblOpenErr, &flmeRcRsvTblOpenErr, fvErrorLevelSystemError},
    {flmRcIncompatible, &flmeRcIncompatible, fvErrorLevelSystemError},
    {flmRcDeadlock, &flmeRcDeadlock, fvErrorLevelSystemError},
    {flmRcNotWaiting, &flmeRcNotWaiting, fvErrorLevelWarning},
    {flmRcActTrans, &flmeRcActTrans, fvErrorLevelWarning},
    {flmRcFDNotRecovered, &flmeRcFDNotRecovered, fvErrorLevelSystemError},
    {flmRcDupTransId, &flmeRcDupTransId, fvErrorLevelSystemError},
    {flmRcShuttingDown, &flmeRcShuttingDown, fvErrorLevelSystemError},
    {flmRcIPLS, &flmeRcIPLS, fvErrorLevelSystemError},
    {flmRcNoMoreSockets, &flmeRcNoMoreSockets, fvErrorLevelSystemError},
    {flmRcCannotConnSrvr, &flmeRcCannotConnSrvr, fvErrorLevelSystemError},
    {flmRcCannotUpdtReadOnly, &flmeRcCannotUpdtReadOnly, fvErrorLevelSystemError},
    {flmRcSfnd, &flmeSfnd, fvErrorLevelSystemError},
    {flmRcSfree, &flmeSfree, fvErrorLevelSystemError},
    {flmRcSfull, &flmeSfull, fvErrorLevelSystemError},
    {flmRcIntnlHashErr, &flmeRcIntnlHashErr, fvErrorLevelSystemError},
};

// Binary search over the half-open range low to high, null when the code has no row. It relies on
// kCodes being sorted: a row out of order can hide itself or others. With 34 rows the first probe
// is index 17, flmRcInvTransId; a smaller code leads next to index 8, a larger one to index 26,
// and six probes are the most needed.
const CodeRecord *find(int code) {
    size_t low = 0, high = sizeof kCodes / sizeof kCodes[0];
    while (low < high) {
        size_t mid = (low + high) / 2;
        if (kCodes[mid].code == code) return &kCodes[mid];
        // The row at mid has been ruled out, so low must step past it; setting low to mid would
        // loop forever once a single row is left. high is exclusive and can become mid itself.
        if (kCodes[mid].code < code) low = mid + 1;
        else high = mid;
    }
    // Reached when the range is empty; flmErrorRecord turns this null into the fallback record.
    return nullptr;
}

}  // namespace

extern "C" {

// Never returns null. An unlisted code such as 16 yields flmeRcUnknown at system error level.
// level may be null when the caller wants only the record.
const fvError *flmErrorRecord(int code, fvErrorLevel *level) {
    const CodeRecord *c = find(code);
    if (level != nullptr) *level = c != nullptr ? c->level : fvErrorLevelSystemError;
    return c != nullptr ? c->record : &flmeRcUnknown;
}

// The handle the error handlers understand is the object manager's, a layer
// above this one: it registers how one is made from an identifier.
static flmObjectHandleMaker objectHandleMaker = nullptr;

// Each call replaces the previous maker, and null makes later signals go out without a handle. The
// pointer is stored without locking.
void flmSetObjectHandleMaker(flmObjectHandleMaker maker) { objectHandleMaker = maker; }

// Returns whatever fciSignal returns. Success isn't filtered out: flmRcOK signals record 3000 as a
// warning, so a caller that wants silence on success must test the code first.
int flmSignalError(int code, const fsmOID *object) {
    fvErrorLevel level;
    const fvError *record = flmErrorRecord(code, &level);
    // Storage for the maker to build the handle in. It lives on this stack frame, so a handle
    // pointing into it is valid only until this function returns.
    flmObjectHandleSpace space;
    const void *handle = nullptr;
    // The handle stays null when no object is given or no maker is registered yet; the error is
    // still signalled.
    if (object != nullptr && objectHandleMaker != nullptr)
        handle = objectHandleMaker(object, &space);
    // Only the fallback text has a placeholder, so only it gets the code as an argument: code 16
    // gives "Lock Manager error 16 occurred." with the built-in text.
    if (record == &flmeRcUnknown) return fciSignal(level, record, handle, code);
    return fciSignal(level, record, handle);
}

// Looks up the text without signalling anything. The code isn't passed on to fvGetMsg, so for an
// unlisted code the built-in text goes there with its %d still in place.
const char *flmErrorMessage(int code) {
    const fvError *record = flmErrorRecord(code, nullptr);
    return fvGetMsg(int32_t(record->number), record->text);
}

}  // extern "C"
