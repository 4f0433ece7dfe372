/*
 * feh / fer: error signalling, handlers and exceptions.
 *
 * Two levels. Below the session level the operating-system layer and the
 * session manager report through one process-wide report function with
 * process-level records (ferError). At the session level every module
 * signals an fvError with a level through fciSignal: the text is looked up
 * in the message catalogs, formatted once with the caller's arguments
 * (bounded to the 1024-character message buffer) and handed to the session's
 * error handler. Text that has been formatted is never used as a format
 * again, so a '%' inside a path or a server's text prints literally.
 *
 * Component 4 (fehSessionData) is the per-session error block.
 */
#ifndef FV_PLATFORM_FEH_H
#define FV_PLATFORM_FEH_H

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include "fv_error.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Process level -------------------------------------------------------- */

/* A process-level record; its first two fields have the layout of an
 * fvError so that it can be signalled as one. */
typedef struct ferError {
    uint32_t number;
    const char *text;
    uint8_t fatal;
} ferError;

typedef void (*ferErrorHandler)(const ferError *record, unsigned code, const void *data,
                                const char *sourceFile, unsigned line);

/* Calls the registered process-level handler. */
void ferErrorReportFunction(const ferError *record, unsigned code, const void *data,
                            const char *sourceFile, unsigned line);
/* Registers a process-level handler; null registers the bootstrap handler. */
void ferErrorHandlerRegister(ferErrorHandler handler);
/* Prints the seven-line report to standard error; exits with status 37 on a
 * fatal record. */
void ferErrorHandlerBootstrap(const ferError *record, unsigned code, const void *data,
                              const char *sourceFile, unsigned line);
/* Signals the record in the current session (level 4 when fatal, else 2,
 * with its own text); without a session prints the report and returns. */
void fehErrorReportHandler(const ferError *record, unsigned code, const void *data,
                           const char *sourceFile, unsigned line);

#define FER_REPORT(record, code, data) \
    ferErrorReportFunction(&(record), (code), (data), __FILE__, __LINE__)

/* ---- Records owned here --------------------------------------------------- */

extern const fvError fpieErrHandThrow; /* 380 */
extern const fvError fpieFileWrite;    /* 2 */
extern const fvError fveAssert;        /* 900 */

/* ---- Session block (component 4) ------------------------------------------ */

enum { fehMessageBufferSize = 1024, fehMaxPending = 7, fehIndentSize = 50 };

typedef struct fehSavedError {
    int level;
    fvError record;
    char *text;
    struct fehSavedError *next;
} fehSavedError;

struct fehSessionData {
    fvMsgHandler msgHandler;
    fvMsgHandler savedMsgHandler;
    fvErrorHandler errorHandler;
    fvErrorHandler savedErrorHandler;
    fvObjContextFunc objContextFunc;
    int lastLevel;
    /* Null until an error is signalled; interfaces test it for success. */
    const uint32_t *lastNumberPtr;
    /* Name of the public operation in progress, or null. */
    const char *operation;
    /* Pending exception records while exceptions are enabled; otherwise the
     * number of errors signalled. */
    uint32_t count;
    char msgBuffer[fehMessageBufferSize];
    FILE *errorFile;
    char lastText[fehMessageBufferSize];
    uint32_t lastNumber;
    const char *lastTextPtr;
    fehPendingError pending[fehMaxPending];
    fehSavedError *savedTail;
    fehSavedError *savedHead;
    char indent[fehIndentSize + 1];
    fvTwoMachineHandler twoMachineHandler;
};

struct fehSessionData *fehSessionDataGetFunction(void);

/* ---- Signalling ------------------------------------------------------------ */

int fciSignal(fvErrorLevel level, const fvError *record, const void *handle, ...);
int fciSignal_vl(fvErrorLevel level, const fvError *record, const void *handle, va_list arguments);
/* Records the error in the block and calls the session's error handler;
 * text is finished (never used as a format). */
int fehSignal(fvErrorLevel level, const fvError *record, const void *handle, const char *text);

int fehSavingErrorHandler(fvErrorLevel level, const fvError *record, const void *handle,
                          const char *text);
void fehFreeSavedErrors(void);
int fehResignalSavedErrors(void);

uint8_t fehTwoMachine(void);
/* Resets the handler, runs process end and aborts. */
void fehAbort(void) __attribute__((noreturn));

void fehProcessInit(void);
void fehProcessTerm(void);
void fehSessionInit(void);

/* Signals fveAssert at the fatal level when the expression is false. */
#define FEH_ASSERT(expression) \
    ((expression) \
         ? (void)0 \
         : (void)fciSignal(fvErrorLevelFatal, &fveAssert, 0, #expression, __LINE__, __FILE__))

#ifdef __cplusplus
}
#endif

#endif
