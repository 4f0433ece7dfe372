/*
 * diz_error: the data server library's error output.
 *
 * Every error report of a server (the data server, the lock server) leaves
 * through one hook, flsSyslogFunction, as a finished text with a priority
 * (3 for errors). The default hook writes priority-3 texts to standard
 * error and drops the rest; a server replaces it with its own writer (the
 * in-process lock server turns the texts into signalled errors).
 *
 * The texts are catalog messages: a message catalog may replace the
 * default format of each number. Formatting happens once, into a bounded
 * buffer; the hook is handed the result as an argument of "%s", so a '%'
 * inside a path or a system text is printed literally.
 *
 * Concurrency: the hook is written while no server thread runs (at a
 * server's start and stop) and only read afterwards.
 */
#ifndef FV_DATASERVER_DIZ_ERROR_H
#define FV_DATASERVER_DIZ_ERROR_H

#include <stdint.h>

extern "C" {

enum {
    /* "Error returned by %s - %s.\n": a system call and its system text. */
    dizMsgErrorReturnedBy = 11100,
    /* "Received request of unknown type.\n" */
    dizMsgUnknownRequest = 11108,
    /* The priority of an error report. */
    dizPriorityError = 3,
    /* The priority of a refusal: a client's request or connection the
     * server turned away, not a failure of the server. */
    dizPriorityRefusal = 4,
    /* The buffer one report is formatted into (with its terminating zero). */
    dizErrorTextSize = 1024
};

#define DIZ_TEXT_ERROR_RETURNED_BY "Error returned by %s - %s.\n"
#define DIZ_TEXT_UNKNOWN_REQUEST "Received request of unknown type.\n"
/* The system text of an error number the system has no text for. */
#define DIZ_TEXT_UNKNOWN_ERRNO "unknown errno value"

typedef int (*flsSyslogFunc)(int priority, const char *format, ...);

/* The hook every report goes through; flsDefaultSyslog at load. */
extern flsSyslogFunc flsSyslogFunction;

/* Priority 3: the text to standard error, with the count written; any
 * other priority is dropped and 0 returned. */
int flsDefaultSyslog(int priority, const char *format, ...) __attribute__((format(printf, 2, 3)));

}  // extern "C"

/* Message 11100 with what and the system's text for errorNumber ("unknown
 * errno value" when it has none), at priority 3. */
void Signal_Error(const char *what, int errorNumber);
/* Message messageNumber (format its default text), at priority 3. */
void Signal_Error(int messageNumber, const char *format);
/* The same with the system's text for errorNumber as its one argument. */
void Signal_Error(int messageNumber, const char *format, int errorNumber);
/* A refusal, formatted once, at priority 4: what was refused, for whom,
 * and the limit or rule that refused it. */
void Signal_Refusal(const char *format, ...) __attribute__((format(printf, 1, 2)));

#endif
