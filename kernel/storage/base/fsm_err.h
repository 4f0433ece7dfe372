/*
 * fsm_err: result words and error reporting of the storage manager.
 *
 * Every storage operation answers with a result word (fsmResult) and
 * reports every failure as a numbered message of one table (sm_rc) through
 * fsmErr, which prints the number of the call site after the text. The
 * number decides the level: up to 4199 warning, to 4599 error, to 4699
 * system error, from 4700 system error after which the current transaction
 * must end by the system abort, and the session's fatal flag (4022).
 *
 * The system abort frees the file descriptors, page buffers, controllers
 * and container records that the failing call and its callers still hold,
 * so it never runs inside the signal: the signal marks the transaction
 * (abort flag 4021, the abort owed) and the outermost bracketed call
 * (fsmEnterCall/fsmLeaveCall), once everything under it has returned, runs
 * the abort before it returns its failure. Until then the transaction
 * refuses to commit; a commit or an abort asked for meanwhile runs it.
 *
 * Failed internal checks (message 4875) and internal errors (4643) also
 * close the session's internal-error latch; while it is closed file I/O,
 * journal writes, transaction steps and failure processing refuse to run
 * and return their failure at once, without a further message. Only a new
 * storage block (a new session) opens it again.
 *
 * Texts are formatted exactly once, into a bounded buffer; a '%' inside an
 * argument (a path, a server's text) prints literally.
 */
#ifndef FV_STORAGE_FSM_ERR_H
#define FV_STORAGE_FSM_ERR_H

#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>

#include "storage/base/fsm_msg.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int fsmResult;

enum {
    fsmFailure = 0,      /* failed; the cause was signalled already */
    fsmOK = 4000,        /* success */
    fsmNotFound = 4001,  /* nothing found or nothing done */
    fsmEnd = 4002,       /* end of an iteration */
    fsmRetry = 4020,     /* not possible now */
    fsmMustAbort = 4021, /* the transaction must abort */
    fsmFatal = 4022,     /* a fatal-level message was signalled */
    fsmOcDeleted = 4023, /* container on the transaction's deleted list */
    fsmOcStale = 4024,   /* catalog entry missing or cached copy stale */
    fsmOcReplaced = 4025 /* container record replaced while opening */
};

/* One row of the message table: the code and its default text, a printf
 * format that the storage catalog (4000 to 4999) may replace. */
typedef struct fsmRcRow {
    int32_t code;
    const char *text;
} fsmRcRow;

enum {
    fsmRcRowCount = 280,        /* rows, not counting the end row */
    fsmErrBufferSize = 4096,    /* bound of a formatted message */
    fsmInternalTextSize = 1024, /* bound of an internal-error text */
    /* Number under which message 4509 reaches the handler: the interface's
     * out-of-memory error, so that handlers treat it as exhausted memory. */
    fsmNoMemoryNumber = 5
};

/* Sorted by code, ended by a row whose code is -1. */
extern const fsmRcRow sm_rc[fsmRcRowCount + 1];

/* The text printed for a code without a row. */
extern const char fsmNoMessageText[];

/* The row of code, or null. */
const fsmRcRow *fsmFindRc(int code);

/* Signals message code with printf arguments; location names the call
 * site (0 for assertions) and is printed as " (location)" after the text.
 * Always returns fsmFailure: callers report and then return their failure. */
fsmResult fsmErr(int location, int code, ...);
fsmResult fsmErr_vl(int location, int code, va_list arguments);

/* Brackets a storage or object-manager call that a caller outside the
 * kernel makes: calls nest, and leaving the outermost one with runOwed
 * set runs the system abort a message from 4700 on owes
 * (fsmRunOwedAbort); without it the abort stays owed. */
void fsmEnterCall(void);
void fsmLeaveCall(bool runOwed);

/* Owes the system abort for reason (a message number), as a message
 * from 4700 on does: the transaction is marked for abort (4021) and the
 * fatal flag set; without a storage transaction it runs at once, having
 * nothing to free. Nothing is owed while an abort or a recovery runs
 * (recovery mode). */
void fsmOweSystemAbort(int reason);

/* Runs the owed system abort now, when one is owed: the caller holds
 * nothing the abort frees. Afterwards the fatal flag holds 4022. */
void fsmRunOwedAbort(void);

/* true while a system abort is owed. */
bool fsmSystemAbortOwed(void);

/* Takes the owed abort over: true when one was owed, which is then no
 * longer owed (an abort about to run itself). */
bool fsmTakeOwedAbort(void);

/* Formats a text of at most 1023 characters, signals message 4643 with it
 * and closes the internal-error latch. */
void fsmInternalError(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* Signals message 4875 with the file, line and condition text and closes
 * the latch; returns fsmFailure. */
fsmResult fsmAssertFailed(const char *file, int line, const char *condition);

/* true when the condition holds; otherwise reports the failed assertion
 * and gives false, so that callers write:
 * if (!FSM_CHECK(pBc)) return fsmFailure; */
#define FSM_CHECK(condition) \
    ((condition) ? true : (fsmAssertFailed(__FILE__, __LINE__, #condition), false))
/* As FSM_CHECK, reporting text in place of the condition's own spelling. */
#define FSM_EXPECT(condition, text) \
    ((condition) ? true : (fsmAssertFailed(__FILE__, __LINE__, (text)), false))

/* true while the current session's internal-error latch is closed. */
bool fsmInternalErrorLatched(void);

/* The current transaction's outcome as a word (transactions/fsm_tran.h):
 * 0 it may commit, 4021 (fsmMustAbort) only the abort may end it, 4022
 * (fsmFatal) its abort runs. fsmSetAbortFlag makes the matching move: 4021
 * marks the transaction, 0 takes the mark back. */
int fsmAbortFlag(void);
void fsmSetAbortFlag(int value);
/* The session's fatal flag: 4022 from a message from 4700 on (and while
 * the object manager aborts or recovers) until the object manager clears
 * it; 0 otherwise. */
int fsmFatalFlag(void);
void fsmSetFatalFlag(int value);
void fsmClearFatalFlag(void);

#ifdef __cplusplus
}

/* fsmEnterCall for the scope's lifetime. Left by an exception, it does
 * not run the owed abort (an abort may signal, and a handler that throws
 * must not do so while one is already in flight): the transaction stays
 * marked, and its commit or abort runs it. */
class fsmCallBracket {
public:
    fsmCallBracket();
    ~fsmCallBracket();
    fsmCallBracket(const fsmCallBracket &) = delete;
    fsmCallBracket &operator=(const fsmCallBracket &) = delete;

private:
    int exceptions_; /* exceptions in flight on entry */
};
#endif

#endif
