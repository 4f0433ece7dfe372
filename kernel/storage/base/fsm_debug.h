/*
 * fsm_debug: the storage manager's process-wide debugging switches: the
 * debug options, the event trace, the object checker, the debug hook with
 * its event counter, and the write-fault injector.
 *
 * Everything here is process-wide state for single-threaded debugging and
 * is not locked; all of it is constant-initialised (options 0, no trace
 * file, no ring, no target, hooks off), so a second thread never reads it
 * uninitialised. Nothing here changes stored data.
 *
 * Verification and dumps of pages, buffers and containers are fsm_verify's;
 * the calls by number and by id are fsm_debugid's.
 */
#ifndef FV_STORAGE_FSM_DEBUG_H
#define FV_STORAGE_FSM_DEBUG_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "storage/base/fsm_session.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Debug options ---------------------------------------------------------------- */

/* The process-wide option set, 0 at start; set by the object manager from
 * the "DEBUG_*" switches (fsmDebugInitFromSwitches) or by a debugger. */
extern uint16_t fvsmDebugOpt;

enum {
    fsmDebugOptVerifyObject = 0x01,
    fsmDebugOptVerifyPage = 0x02,
    fsmDebugOptVerifyContainer = 0x04,
    fsmDebugOptVerifyDatabase = 0x08,
    fsmDebugOptTraceObject = 0x10,
    fsmDebugOptTracePage = 0x20,
    fsmDebugOptTraceContainer = 0x40,
    fsmDebugOptTraceDatabase = 0x80,
    fsmDebugOptTraceAllocFile = 0x0200,
    fsmDebugOptTraceAllocOc = 0x0400
};

/* 1 when any of the option bits is set. */
static inline int fsmDebugOn(unsigned bits) { return (fvsmDebugOpt & bits) != 0; }

/* ---- Trace -------------------------------------------------------------------------- */

/* The object checker: null when the object at `object` (length bytes,
 * stored in machine type machineType, open or not) is valid, else a text
 * saying what is wrong; gives back its type number, size and type name. */
typedef const char *(*fsmObjChecker)(const void *object, uint32_t length, int machineType, int open,
                                     uint32_t *typeNumber, size_t *size, const char **typeName);

enum { fsmDebugDefaultRing = 10000 }; /* "DEBUG_RING_BUFFER_SIZE" of 0 or not a number */

/* Sets the ring size from "DEBUG_RING_BUFFER_SIZE" (unset: no ring), stores
 * the checker, and with a path opens it for writing (replacing a trace file
 * opened before) and writes the header lines naming the options set; a
 * path that cannot be opened, or none, leaves the trace on standard error. */
void fsmDebugInit(const char *path, fsmObjChecker checker);

/* Sets fvsmDebugOpt from the switches "DEBUG_TRACE_OBJECT",
 * "DEBUG_TRACE_PAGE", "DEBUG_TRACE_CONTAINER", "DEBUG_TRACE_DATABASE",
 * "DEBUG_TRACE_ALLOC_FILE", "DEBUG_TRACE_ALLOC_OC", "DEBUG_VERIFY_OBJECT",
 * "DEBUG_VERIFY_PAGE", "DEBUG_VERIFY_CONTAINER", then calls fsmDebugInit
 * with the value of "DEBUG_FILE". Called by the object manager at the
 * first transaction of a session. */
void fsmDebugInitFromSwitches(fsmObjChecker checker);

/* Writes one event, "%.4d %-15s: " (the new event count and name), the
 * text and a new line; flushed unless the count is a multiple of 10; with
 * a ring, after every ring-size events the file goes back to its first
 * event (the header lines of fsmDebugInit stay), so that it holds the last
 * ring-size events, overwritten in place. */
void fsmDebugTraceEvent(const char *name, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

/* Where traces and verification reports go: the trace file, or standard
 * error when none is open. */
FILE *fsmDebugTraceFile(void);
/* Sends traces to file (null: standard error) until the next swap;
 * returns the stream used before, for putting it back. */
FILE *fsmDebugSwapTraceFile(FILE *file);
/* The checker stored by fsmDebugInit, or null. */
fsmObjChecker fsmDebugChecker(void);
/* The ring size (0: no ring) and the events traced so far. */
int fsmDebugRingSize(void);
int fsmDebugEventCount(void);

/* ---- Debug hook and event counter ---------------------------------------------- */

/* Installs the current session's debug hook (null: none); returns the
 * previous one. */
fsmDebugHook fsmRegisterDebugHook(fsmDebugHook hook);

/* Called when a container is created, opened, closed, deleted, moved or
 * upgraded for update and when an object is opened or closed: raises the
 * process-wide debug counter, calls fsmDebugTrap when it reaches the
 * target, then the session's hook (session null: the current one). */
void fsmCallDebugHook(fsmSessionData *session);

/* The debug counter and its target (0: none). */
long fsmDebugCounter(void);
void fsmSetDebugTarget(long target);
/* Empty: a place for a debugger's breakpoint. */
void fsmDebugTrap(void);

/* ---- Write-fault injection -------------------------------------------------------- */

/* Reads "SM_IO_DEATH" (the target write; negative disables) and
 * "SM_DIE_BY_EXIT" (exit at once), decimal; the first call of the process
 * does it (the first fsmInit), later calls nothing. */
void fsmDebugReadWriteFaultSettings(void);

/* The target write (0 or negative: none), the exit-at-once switch and the
 * hooks switch (off at start). */
void fsmSetIODeath(int target);
void fsmDieByExit(int atOnce);
void fsmEnableWriteHooks(int enable);

/* Called right before every page write to the images ("Data") and every
 * journal record write or truncation (the journal's kinds): counts the
 * write, and at the target write with the hooks on ends the process:
 * "_exiting on %d write (type %s)" and status 1 at once under exit-at-once,
 * else "Aborting on %d write (type %s)", the system abort of the
 * transaction, and status 0 when it succeeded (else 1). Off, the cost is
 * one increment and one branch. */
void fsmWriteHook(const char *kind);

/* The writes counted so far; settable so that a test can aim at the n-th
 * write from now. */
long fsmWriteCount(void);
void fsmSetWriteCount(long count);

#ifdef __cplusplus
}
#endif

#endif
