// The administration back end's error tables, their look-up, and the
// mapping of name-service results to messages.
#include "admin/fdc_err.h"

#include <stdarg.h>
#include <stddef.h>

#include "objects/fom_err.h"
#include "platform/feh.h"

extern "C" {

// Holds the administration messages as tables sorted by number and turns a number into a signalled
// error. An operation first binds its table with fdcInitErrs, which checks the order; fdcErr then
// finds the record by binary search through fdcErrorId and passes it on with the printf arguments.
// Errors about the tables themselves, and name-service results, bypass the holder and use the
// linear search of fdcErrId. The row with number 0 ends each table, so 0 can never be a message
// number. The arguments given with a code must match the conversions in its text in order and
// type.
const fvError fdcAppHelpErrs[] = {
    {fdcErrAppInit, "%sUnable to initialize the application. Processing terminated."},
    {fdcErrAppOpenFD,
     "%sUnable to open the Federated Database \"%s\". Processing terminated."},
    {fdcErrAppCloseFD, "%sUnable to close the Federated Database. Processing terminated."},
    {fdcErrAppNoLock, "%sUnable to run without a Lock Server. Processing terminated."},
    {fdcErrAppBeginTran, "%sUnable to start transaction. Processing terminated."},
    {fdcErrAppCommitTran, "%sUnable to commit transaction. Processing terminated."},
    {fdcErrAppLSRunning,
     "%sYou must terminate the Lock Server process on host \"%s\" before running this "
     "application without a Lock Server. Processing terminated."},
    {fdcErrAppNoFDName,
     "%sThis application requires a Federated Database name. Processing terminated."},
    {fdcErrAppError, "%sAn error has occurred. Processing terminated."},
    {fdcErrAppUnknown, "%sUnrecognized error code. Processing terminated."},
    {0, "****"}};

// These rows are looked up with fdcErrId and need no holder, so a failed binding or a failed
// look-up can still be reported.
const fvError fdcErrorErrs[] = {
    {fdcErrZeroRows, "DC: Internal Error: zero passed to fdcInitErrs."},
    {fdcErrNotAscending, "DC: Internal Error: error array element %d is not in ascending order."},
    {fdcErrUnknownCode, "DC: Internal Error: unknown error code %d."},
    {0, "****"}};

// The read and write texts take three strings, which fdcNsToDcErr supplies with every code; the
// other texts have no conversions and leave them unused.
const fvError fdcOnsErrs[] = {
    {fdcErrNsNoFdName, "NS: Missing required FD Name parameter."},
    {fdcErrNsBadPointer, "NS: Bad pointer (value=0) passed as argument."},
    {fdcErrNsPolicyFile, "NS: Name Service Policy file problem."},
    {fdcErrNsNoDefaultPolicy, "NS: Unable to determine default Name Service Policy."},
    {fdcErrNsBadPolicy, "NS: Invalid Name Service Policy."},
    {fdcErrNsNoAccess, "NS: Unable to access the Name Service."},
    {fdcErrNsFDExists, "NS: The named Federated Database already exists."},
    {fdcErrNsObjectManager, "NS: Object Manager error encountered."},
    {fdcErrNsBadValue, "NS: Bad (invalid) value for FD information."},
    {fdcErrNsManager, "NS: A Name Service Manager error occurred."},
    {fdcErrNsRead,
     "NS: Unable to read from the Name Service. Check the access rights on file \"%s%s%s\"."},
    {fdcErrNsWrite,
     "NS: Unable to write to the Name Service. Check the access rights on file \"%s%s%s\"."},
    {fdcErrNsAccessMode, "NS: Invalid access mode for Boot File provided."},
    {0, "****"}};

const fvError fdcGetFIErrs[] = {
    {fdcErrFIOpen, "DC: Unable to open the System Namespace."},
    {fdcErrFIRead, "DC: Unable to read the System Namespace."},
    {fdcErrFIClose, "DC: Unable to close the System Namespace."},
    {fdcErrFIPartition, "DC: Unable to get Partition Information."},
    {0, "****"}};

const fvError fdcDumpCatErrs[] = {
    {fdcErrNoFileInfo, "DC: Unable to obtain file information."},
    {fdcErrNoNativeName, "DC: No native OS format available for file %s:%s."},
    {fdcErrUnknownFileKind, "DC: Internal Error - Unknown file type %d."},
    {0, "****"}};

const fvError fdcCreateFDErrs[] = {
    {fdcErrFDExists, "DC: Unable to create the Federated Database \"%s\". A Federated Database "
                     "File already exists."},
    {0, "****"}};

// The first text takes five strings: source host and path, destination host and path, then the
// reason.
const fvError fdcCopyFDErrs[] = {
    {fdcErrCopyFailed,
     "DC: An error occurred attempting to copy the file \"%s:%s\" to \"%s:%s\": %s"},
    {fdcErrCopyMissing, "DC: The file \"%s:%s\" does not exist. Cannot copy the file."},
    {fdcErrCopyCatalog, "DC: Unable to update the System Name Space."},
    {0, "****"}};

// fdcDeleteFD signals this both for a journal owned by a live local process and for a refused
// exclusive lock.
const fvError fdcDelFDErrs[] = {
    {fdcErrDelLock, "DC: Unable to obtain exclusive lock on Federated Database \"%s\"."},
    {0, "****"}};

const fvError fdcInsFDErrs[] = {
    {fdcErrInsNoFDFile, "DC: The Boot File is missing fvFDDBFileName."},
    {0, "****"}};

// Numbers may jump, as from 2904 to 2970, because the check in fdcInitErrs asks only that they
// rise.
const fvError fdcCatMvDBErrs[] = {
    {fdcErrMvDBEntry, "DC: Unable to update the catalog entry for Database \"%s\"."},
    {fdcErrMvDBMissing, "DC: The Database File \"%s:%s\" does not exist."},
    {fdcErrMvDBClose, "DC: Can not close DBID %d."},
    {fdcErrMvAPUpdate, "DC: Unable to update the catalog entry for AP \"%d\"."},
    {fdcErrMvAPRead, "DC: Unable to get the catalog entry for AP \"%d\"."},
    {fdcErrMvAPMissing, "DC: The Partition File \"%s:%s\" does not exist."},
    {fdcErrMvReplicated, "DC: The DB %s is replicated. Running fvinstallfd or fvcopyfd on an FD "
                         "with replicated DBs is not currently supported"},
    {0, "****"}};

// 2742 and 2743 share one text; only the number tells whether the root or the catalog container
// failed to close.
const fvError fdcChangeFDErrs[] = {
    {fdcErrChgOpenCat, "DC: Unable to open the system namespace."},
    {fdcErrChgReadCat, "DC: Unable to read the system namespace."},
    {fdcErrChgCloseRoot, "DC: Unable to close the system namespace."},
    {fdcErrChgCloseCat, "DC: Unable to close the system namespace."},
    {fdcErrChgLock, "DC: Unable to obtain a lock on the Federated Database."},
    {fdcErrChgLSRunning, "DC: You must terminate the Lock Server process on host \"%s\" before "
                         "running this application without a Lock Server."},
    {0, "****"}};

/* The lock file is written in the current directory, which the text names. */
const fvError fdcLockFDErrs[] = {
    {fdcErrLockFile, "DC: Unable to write the temporary lock file in the current directory."},
    {0, "****"}};

const fvError fdcUnlockFDErrs[] = {
    {fdcErrUnlockOpen, "DC: Unable to open the log file %s."},
    {fdcErrUnlockFormat, "DC: Invalid format for the log file %s."},
    {fdcErrNotLocked, "DC: The Federated Database was not previously locked."},
    {0, "****"}};

const fvError fdcGetLSErrs[] = {
    {fdcErrLSNotInit, "DC: The Object Manager has not been initialized."},
    {fdcErrLSNilPointer, "DC: Unable to return string via a nil pointer."},
    {fdcErrLSBadFDId, "DC: Invalid Federated Database ID."},
    {0, "****"}};

// The closing nullptr is the only end mark, so a new table must go before it.
const fvError *const fdcAllErrTables[] = {
    fdcAppHelpErrs, fdcErrorErrs,   fdcOnsErrs,      fdcGetFIErrs,  fdcDumpCatErrs,
    fdcCreateFDErrs, fdcCopyFDErrs, fdcDelFDErrs,    fdcInsFDErrs,  fdcCatMvDBErrs,
    fdcChangeFDErrs, fdcLockFDErrs, fdcUnlockFDErrs, fdcGetLSErrs,  nullptr};

void fdcClearErrorContext(void) {
    // Without a session there is no context to clear, and the call does nothing.
    if (fehSessionData *b = fehSessionDataGetFunction()) b->operation = nullptr;
}

// A null table counts as 0 rows, which fdcInitErrs then refuses. For fdcGetLSErrs the result is 3,
// the terminator left out.
int fdcTableRows(const fvError *table) {
    int rows = 0;
    while (table != nullptr && table[rows].number != 0) ++rows;
    return rows;
}

// The holder is written only on success; after a failure its contents must not be used. Apart from
// the test for 0, rowCount is not used: the rows are counted again here.
int fdcInitErrs(fdcErrorHolder *holder, int rowCount, const fvError *table) {
    if (rowCount == 0 || table == nullptr) {
        fdcClearErrorContext();
        fciSignal(fvErrorLevelError, fdcErrId(fdcErrorErrs, fdcErrZeroRows), nullptr, 0);
        return fdcFailure;
    }
    // Counting starts at 1 because the first row has no predecessor to compare with. A table
    // holding just its terminator gives 0, which skips the loop and binds an empty table.
    int rows = table[0].number == 0 ? 0 : 1;
    for (; rows > 0 && table[rows].number != 0; ++rows) {
        // Equal numbers are refused as well as falling ones, since the binary search needs one row
        // per number. With 2900, 2902, 2901 the check stops at index 2 and signals 2871 with that
        // index.
        if (table[rows].number <= table[rows - 1].number) {
            fdcClearErrorContext();
            fciSignal(fvErrorLevelError, fdcErrId(fdcErrorErrs, fdcErrNotAscending), nullptr,
                      rows);
            return fdcFailure;
        }
    }
    holder->rowCount = rows;
    holder->table = table;
    return fdcSuccess;
}

// The record returned points into the bound table and is not a copy. A null or unbound holder is
// reported like an unknown code, with 2872.
const fvError *fdcErrorId(const fdcErrorHolder *holder, int code) {
    int index = 0;
    // The test for a negative code comes before the cast, which would otherwise turn it into a
    // large unsigned number.
    if (holder != nullptr && holder->table != nullptr && code >= 0 &&
        fomBSrchErr(holder->table, holder->rowCount, static_cast<uint32_t>(code), &index) ==
            fomSuccess)
        return &holder->table[index];
    fciSignal(fvErrorLevelError, fdcErrId(fdcErrorErrs, fdcErrUnknownCode), nullptr, code);
    return nullptr;
}

// Works on an unsorted table too, and stays silent when nothing matches, so fdcErrorId can use it
// for its own report without recursion.
const fvError *fdcErrId(const fvError *table, int code) {
    if (table == nullptr) return nullptr;
    for (; table->number != 0; ++table)
        if (table->number == static_cast<uint32_t>(code)) return table;
    return nullptr;
}

int fdcErr(const fdcErrorHolder *holder, int code, const void *handle, ...) {
    fdcClearErrorContext();
    const fvError *record = fdcErrorId(holder, code);
    // fdcErrorId has already signalled 2872 here, so the caller's arguments are dropped and 0 is
    // returned.
    if (record == nullptr) return 0;
    va_list arguments;
    va_start(arguments, handle);
    const int result = fciSignal_vl(fvErrorLevelError, record, handle, arguments);
    va_end(arguments);
    return result;
}

// The argument travels as a pointer, so this suits a text with a single %s, not one with %d.
int fdcSignal(const fdcErrorHolder *holder, int code, const void *argument) {
    return fdcErr(holder, code, nullptr, argument);
}

int fdcNsToDcErr(int nsResult, const char *host, const char *path) {
    // Indexed by the name-service result. The codes are not a fixed offset from it: 6 gives 2945,
    // 8 gives 2946, and 11 gives 2950 because 2949 is kept for results outside the array.
    static const uint32_t codes[] = {
        0,  fdcErrNsNoFdName, fdcErrNsBadPointer, fdcErrNsPolicyFile, fdcErrNsNoDefaultPolicy,
        fdcErrNsBadPolicy, fdcErrNsNoAccess, 0, fdcErrNsFDExists, fdcErrNsObjectManager,
        fdcErrNsBadValue, fdcErrNsRead, fdcErrNsWrite, fdcErrNsAccessMode};
    // Both results count as success and return before the look-up, so the zero entries at 0 and 7
    // are never signalled.
    if (nsResult == 0 || nsResult == 7) return fdcSuccess;
    // A negative result, or one of 14 and above, becomes the general manager error 2949 instead of
    // indexing outside the array.
    const uint32_t code =
        nsResult > 0 && nsResult < static_cast<int>(sizeof codes / sizeof codes[0])
            ? codes[nsResult]
            : static_cast<uint32_t>(fdcErrNsManager);
    fdcClearErrorContext();
    // The colon appears only between two given parts: host h and path /d/f print as h:/d/f, while
    // a path alone prints as /d/f. A null part is passed as an empty string, since the texts print
    // it with %s.
    const bool both = host != nullptr && path != nullptr;
    fciSignal(fvErrorLevelError, fdcErrId(fdcOnsErrs, static_cast<int>(code)), nullptr,
              host != nullptr ? host : "", both ? ":" : "", path != nullptr ? path : "");
    return fdcFailure;
}

int OnsToDcErr(int nsResult, const char *host, const char *path) {
    return fdcNsToDcErr(nsResult, host, path);
}

}  // extern "C"
