/*
 * fdc_err: the administration back end's message numbers, its error tables
 * and the way an error is looked up and signalled.
 *
 * Every operation of the back end reports through one table of its own: an
 * array of records {number, text} in strictly ascending order of number,
 * ended by the record {0, "****"}. An operation binds its table to a holder
 * on its stack (fdcInitErrs) before it does anything, so a table out of
 * order stops the operation before it changes anything (2871). Every error
 * is signalled at the error level (2); an operation then returns 0.
 *
 * Every number lies in 2700-2971, the message-catalog range of the back
 * end. The error numbers are named once in enum fdcErrCode; the numbers of
 * the progress lines and labels that operations print through the message
 * catalog (fvfprintf) are named once in enum fdcLine. Three numbers are
 * both an error and a printed line (2780, 2781, 2790): catalogs key on
 * them in both roles, so both are kept.
 */
#ifndef FV_ADMIN_FDC_ERR_H
#define FV_ADMIN_FDC_ERR_H

#include <stdint.h>

#include "fv_error.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The status words of the back end (the object manager's values). */
enum { fdcFailure = 0, fdcSuccess = 2000, fdcEnd = 2001 };

/* The back end's range of message numbers. */
enum { fdcFirstNumber = 2700, fdcLastNumber = 2971 };

/* Every error number of the back end, named once. */
typedef enum fdcErrCode {
    /* Catalog dump */
    fdcErrNoFileInfo = 2730,      /* the file list could not be built */
    fdcErrNoNativeName = 2731,    /* host, path: no native local form */
    fdcErrUnknownFileKind = 2732, /* kind */
    /* Change */
    fdcErrChgOpenCat = 2740,     /* the catalog container did not open */
    fdcErrChgReadCat = 2741,     /* the federation root was not found */
    fdcErrChgCloseRoot = 2742,   /* the root did not close */
    fdcErrChgCloseCat = 2743,    /* the catalog container did not close */
    fdcErrChgLock = 2744,        /* the exclusive lock was refused */
    fdcErrChgLSRunning = 2745,   /* host: a lock server still runs there */
    /* Lock-server name */
    fdcErrLSNotInit = 2780,      /* the kernel is not started */
    fdcErrLSNilPointer = 2781,   /* no output buffer */
    fdcErrLSBadFDId = 2782,      /* not the open federation's number */
    /* Create */
    fdcErrFDExists = 2790,       /* name: a federation opens there already */
    /* Lock and unlock */
    fdcErrLockFile = 2800,       /* the lock file could not be written */
    fdcErrUnlockOpen = 2805,     /* file: the lock file did not open */
    fdcErrUnlockFormat = 2806,   /* file: not four fields that fit */
    fdcErrNotLocked = 2807,      /* the release was refused */
    /* Copy */
    fdcErrCopyFailed = 2850,     /* source host, path, destination host, path, reason */
    fdcErrCopyMissing = 2851,    /* host, path: the source file does not exist */
    fdcErrCopyCatalog = 2852,    /* the copy's catalog was not updated */
    /* Internal */
    fdcErrZeroRows = 2870,       /* fdcInitErrs given no rows */
    fdcErrNotAscending = 2871,   /* index of the row out of order */
    fdcErrUnknownCode = 2872,    /* a code missing from the table */
    /* File list */
    fdcErrFIOpen = 2881,         /* the catalog container did not open */
    fdcErrFIRead = 2882,         /* the catalog could not be read */
    fdcErrFIClose = 2883,        /* the catalog container did not close */
    fdcErrFIPartition = 2884,    /* a partition's information unreadable */
    /* Catalog update after a move */
    fdcErrMvDBEntry = 2900,      /* database name */
    fdcErrMvDBMissing = 2901,    /* host, path */
    fdcErrMvDBClose = 2902,      /* database number */
    fdcErrMvAPUpdate = 2903,     /* partition number */
    fdcErrMvAPRead = 2904,       /* partition number */
    /* Frame (every text begins with the program-name prefix) */
    fdcErrAppInit = 2920,
    fdcErrAppOpenFD = 2921,      /* federation name */
    fdcErrAppCloseFD = 2922,
    fdcErrAppNoLock = 2923,
    fdcErrAppBeginTran = 2924,
    fdcErrAppCommitTran = 2925,
    fdcErrAppLSRunning = 2926,   /* host */
    fdcErrAppNoFDName = 2927,
    fdcErrAppError = 2928,
    fdcErrAppUnknown = 2929,
    /* Delete */
    fdcErrDelLock = 2930,        /* name: exclusive use not obtained */
    /* Name service (the name-service result mapped) */
    fdcErrNsNoFdName = 2940,
    fdcErrNsBadPointer = 2941,
    fdcErrNsPolicyFile = 2942,
    fdcErrNsNoDefaultPolicy = 2943,
    fdcErrNsBadPolicy = 2944,
    fdcErrNsNoAccess = 2945,
    fdcErrNsFDExists = 2946,
    fdcErrNsObjectManager = 2947,
    fdcErrNsBadValue = 2948,
    fdcErrNsManager = 2949,
    fdcErrNsRead = 2950,         /* host, ":", path */
    fdcErrNsWrite = 2951,        /* host, ":", path */
    fdcErrNsAccessMode = 2952,
    /* Install */
    fdcErrInsNoFDFile = 2960,
    /* Catalog update after a move */
    fdcErrMvAPMissing = 2970,    /* host, path */
    fdcErrMvReplicated = 2971    /* database name */
} fdcErrCode;

/* Every catalog number of a printed line or label, named once. */
typedef enum fdcLine {
    fdcLineDBFileMissing = 2700, /* warning of the catalog update, on standard error */
    fdcLineChgCurrent = 2710,
    fdcLineChgCurLockServer = 2711,
    fdcLineChgCurName = 2712,
    fdcLineChgCurJnlHost = 2713,
    fdcLineChgCurJnlPath = 2714,
    fdcLineChgCurNumber = 2715,
    fdcLineChgWillSet = 2716,
    fdcLineChgNewLockServer = 2717,
    fdcLineChgNewName = 2718,
    fdcLineChgNewNumber = 2719,
    fdcLineChgNewFDHost = 2720,
    fdcLineChgNewFDPath = 2721,
    fdcLineChgNewJnlHost = 2722,
    fdcLineChgNewJnlPath = 2723,
    fdcLineChgVerifyLS = 2724,
    fdcLineChgNoLS = 2725,
    fdcLineChgLeaving = 2726,
    fdcLineChgOK = 2727,
    fdcLineChgFailed = 2728,
    fdcLineCopyFiles = 2750,
    fdcLineCopyNames = 2751,
    fdcLineCopyDBFiles = 2752,
    fdcLineCopyCatalog = 2753,
    fdcLineCopyDone = 2754,
    fdcLineDumpFDMulti = 2770,   /* FD name and number, once for several partitions */
    fdcLineDumpFDSingle = 2771,  /* FD name, number and file label */
    fdcLineDumpDBMulti = 2772,   /* a database image with its weight */
    fdcLineDumpDBSingle = 2773,  /* a database image */
    fdcLineDumpAPId = 2774,
    fdcLineDumpBoot = 2775,
    fdcLineDumpLockHost = 2776,
    fdcLineDumpAPName = 2778,
    fdcLineDumpJnlDir = 2780,
    fdcLineDumpOffline = 2781,
    fdcLineInsUpdating = 2790,
    fdcLineInsCatalog = 2791,
    fdcLineInsDBFiles = 2792,
    fdcLineInsDone = 2793,
    fdcLineInsNoPageSize = 2794,
    fdcLineInsNoNumber = 2795,
    fdcLineInsNoLockServer = 2796,
    fdcLineInsSkipDBFiles = 2797
} fdcLine;

/* One operation's bound table: its rows before the terminator, and the
 * table. Lives on the operation's stack. */
typedef struct fdcErrorHolder {
    int rowCount;
    const fvError *table;
} fdcErrorHolder;

/* ---- The tables ------------------------------------------------------------ */

extern const fvError fdcAppHelpErrs[];    /* frame: 2920-2929 */
extern const fvError fdcErrorErrs[];      /* internal: 2870-2872 */
extern const fvError fdcOnsErrs[];        /* name service: 2940-2952 */
extern const fvError fdcGetFIErrs[];      /* file list */
extern const fvError fdcDumpCatErrs[];    /* catalog dump */
extern const fvError fdcCreateFDErrs[];   /* create */
extern const fvError fdcCopyFDErrs[];     /* copy */
extern const fvError fdcDelFDErrs[];      /* delete */
extern const fvError fdcInsFDErrs[];      /* install */
extern const fvError fdcCatMvDBErrs[];    /* catalog update after a move */
extern const fvError fdcChangeFDErrs[];   /* change */
extern const fvError fdcLockFDErrs[];     /* lock */
extern const fvError fdcUnlockFDErrs[];   /* unlock */
extern const fvError fdcGetLSErrs[];      /* lock-server name */

/* Every table above, null-ended: for the checks of the tables. */
extern const fvError *const fdcAllErrTables[];

/* The rows of a table before its terminator: the row count an operation
 * passes to fdcInitErrs (which refuses only 0 and itself counts the rows
 * up to the terminator). */
int fdcTableRows(const fvError *table);

/* ---- Look-up and signalling ------------------------------------------------- */

/* Binds table to holder: 2000; 0 after 2870 (rowCount 0) or 2871 (a row
 * not above the one before it, with the row's index). */
int fdcInitErrs(fdcErrorHolder *holder, int rowCount, const fvError *table);
/* The holder's record of code by binary search, or null after 2872. */
const fvError *fdcErrorId(const fdcErrorHolder *holder, int code);
/* The record of code by linear search up to the terminator, or null (no
 * signal). */
const fvError *fdcErrId(const fvError *table, int code);
/* Clears the session's error context and signals the holder's record of
 * code (2872 with the code when missing) with handle and the printf
 * arguments; the error handler's result. */
int fdcErr(const fdcErrorHolder *holder, int code, const void *handle, ...);
/* fdcErr without handle, with one argument. */
int fdcSignal(const fdcErrorHolder *holder, int code, const void *argument);
/* Clears the session's error context (the name of the operation running). */
void fdcClearErrorContext(void);

/* ---- Name-service results ----------------------------------------------------- */

/* 2000 for the name service's results 0 and 7; else the mapped message of
 * fdcOnsErrs (host, ":" when both are given, path) signalled, and 0. */
int fdcNsToDcErr(int nsResult, const char *host, const char *path);
/* The same mapping. */
int OnsToDcErr(int nsResult, const char *host, const char *path);

#ifdef __cplusplus
}
#endif

#endif
