/*
 * fdc: the frame of an administration tool run, and two small helpers.
 *
 * A tool runs one operation per process in one thread and one session:
 * fdcAppInit (program name and output file), fdcAppStart (kernel started,
 * optionally without a lock server, transaction begun, federation opened),
 * the operation, fdcAppEnd (federation closed, transaction committed) and
 * fdcExit, whose result becomes the process's exit code. Every failure of
 * the frame signals one message of the frame's table (2920-2929, each
 * beginning with the program-name prefix) and goes through fdcExit to the
 * exit code 1. The frame functions return 0 on success.
 *
 * The process-wide state of the run (prefix, output file, the number of
 * the open federation, the saved message handler, the error flag, the
 * transaction id) is not guarded: one tool per process, one thread.
 *
 * Session component 11 (fdcSessionData) holds what the back end's
 * operations keep between calls of one session.
 */
#ifndef FV_ADMIN_FDC_H
#define FV_ADMIN_FDC_H

#include <stdint.h>
#include <stdio.h>

#include "admin/fdc_err.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    fdcPrefixSize = 1024,   /* the program-name prefix, with its terminator */
    fdcFileNameSize = 1024, /* every caller's buffer for fdcMakeFileName */
    fdcDefaultInitialBuffers = 200,
    fdcDefaultMaximumBuffers = 500,
    fdcFileTableSize = 64
};

/* The kinds of fdcSignalError, each one frame message. */
typedef enum fdcAppKind {
    fdcKindInit = 0,        /* 2920 */
    fdcKindOpenFD = 1,      /* 2921, text: the federation's name */
    fdcKindCloseFD = 2,     /* 2922 */
    fdcKindNoFDName = 3,    /* 2927 */
    fdcKindNoLock = 4,      /* 2923 */
    fdcKindLSRunning = 5,   /* 2926, text: the lock-server host */
    fdcKindBeginTran = 6,   /* 2924 */
    fdcKindCommitTran = 7,  /* 2925 */
    fdcKindError = 8        /* 2928; any other kind gives 2929 */
} fdcAppKind;

/* The flags of fdcExit. */
enum {
    fdcExitCloseOutput = 1, /* (always done) */
    fdcExitAbort = 2,       /* abort the transaction */
    fdcExitCloseFD = 4,     /* close the open federation first */
    fdcExitError = 8        /* a fatal condition was met: report it */
};

/* The block of session component 11. */
typedef struct fdcSessionData {
    int32_t iterErrRows;          /* rows of the backup/restore iteration's table */
    const fvError *iterErrTable;  /* that table */
    int32_t firstListedDB;        /* first database in the object lists, 0 none */
    int32_t journalListUnopened;  /* 1 until the journal list is opened for reading */
    uint8_t lockBypass;           /* lock requests bypassed while a change holds the FD */
} fdcSessionData;

/* Once per process (later calls return at once): registers component 11.
 * Run from the interfaces' process start. */
void fdcProcessInit(void);
/* Component 11's session start: 0, 0, 0, 1, 0. */
void fdcSessionInit(void);
/* The current session's block, or null. */
fdcSessionData *fdcSessionBlock(void);

/* ---- The frame ------------------------------------------------------------- */

/* Remembers the output file (may be null) and the prefix: the program name
 * cut to its buffer, followed by " : " when it has 1 to 1018 characters.
 * The open federation's number becomes 0. 0. */
int fdcAppInit(const char *programName, FILE *outputFile);
/* Starts the kernel: the setting CACHE_SIZE gives both the initial and the
 * maximum number of page buffers (else 200 and 500), 64 files, the signal
 * handler installed. 0, or 1 after 2920. */
int fdcInit(void);
/* The kernel start of fdcInit alone, for an operation that starts the
 * kernel itself: 2000, or 0 (the kernel's own message signalled, the run
 * not ended). */
int fdcStartKernel(void);
/* Runs without a lock server; with check set, refuses (2926) while a lock
 * server runs on the federation's lock-server host. 0, or 1 after 2923. */
int fdcNoLock(unsigned char check, const char *fdName);
int fdcBeginTran(int mode, int indexMode);      /* 0, or 1 after 2924 */
int fdcCommitTran(unsigned char hold);           /* 0, or 1 after 2925 */
int fdcAbortTran(void);                          /* the object manager's result */
/* Opens the federation of the boot file fdName; it becomes the current
 * one. 0; 1 after 2927 (no name) or 2921 (the transaction aborted). */
int fdcGetFDID(const char *fdName, int *fdId, int openMode);
int fdcCloseFD(int fdId, unsigned char closeMode); /* 0, or 1 after 2922 */
/* fdcInit, fdcNoLock (when noLock), fdcBeginTran, fdcGetFDID: the first
 * non-zero result. */
int fdcAppStart(unsigned char noLock, unsigned char checkLockServer, int mode, int indexMode,
                const char *fdName, int *fdId, int openMode);
/* fdcCloseFD of the current federation, then fdcCommitTran. */
int fdcAppEnd(unsigned char closeMode, unsigned char hold);
/* The open federation's number (0 none). */
int fdcCurrentFDID(void);
/* The output file given to fdcAppInit, or null. */
FILE *fdcOutputFile(void);
/* The frame's transaction id. */
int32_t *fdcTranId(void);

/* Signals the frame message of kind with the prefix and text (empty when
 * null): the error handler's result. */
int fdcSignalError(unsigned kind, const char *text);
/* Ends the run as flags say (fdcExit... above), then closes the output
 * file unless it is a standard stream; returns exitCode. */
int fdcExit(int exitCode, int flags);

/* Silences messages: the session's message handler is saved and
 * fdcSilentMsgHandler put in its place. fdcComplain puts it back. */
void fdcShutUp(void);
void fdcComplain(void);
void fdcSilentMsgHandler(const char *text);

/* ---- Helpers --------------------------------------------------------------- */

/* The style of a path: 0 Unix (a "/" in it, or nothing else fits), 1 DOS
 * (a backslash, or a drive letter and colon), 2 VMS ("[" and "]"). */
typedef enum fdcFileStyle { fdcUnixFile = 0, fdcDosFile = 1, fdcVmsFile = 2 } fdcFileStyle;
int fdcFileIs(const char *path);
/* out ← directory, its style's separator, name; out (fdcFileNameSize
 * bytes). Null with out untouched when the result does not fit. */
char *fdcMakeFileName(const char *directory, const char *name, char *out);
/* Writes text on first (after a blank when it has at most 52 characters,
 * else on a line of its own) and on second ("%s\n"); either may be null. */
void fdcWrap(const char *text, FILE *first, FILE *second);

#ifdef __cplusplus
}
#endif

#endif
