/*
 * fvst.h: the Smalltalk binding (libfvst), its one public header.
 *
 * Flat C entry points that a Smalltalk virtual machine, or any other
 * caller with a foreign-function interface, binds by name. The library
 * owns no database logic: each entry turns its plain arguments into the
 * kernel's C or C++ interface types, makes one or a few kernel calls and
 * returns a plain word.
 *
 * The convention every entry follows:
 *
 * - Words. Numbers (identifier words, type numbers, modes, counts,
 *   statuses) are 32-bit `int` or `unsigned`; 8-bit and 16-bit arguments
 *   take a whole `int` of which only the low bits are used. Addresses
 *   (contexts, handle records, cells, texts, buffers, callbacks) are
 *   pointer-sized.
 *
 * - The context comes last. An entry that works on a session takes the
 *   context (from stglueInitThread, stglueNewContext or fvcInit) as its
 *   last argument and first makes it current in the calling thread, even
 *   when another thread has it current too; it stays current when the
 *   entry returns, so a virtual machine may call from any of its threads.
 *   Entries without a context act on the process, or on whatever session
 *   the calling thread has current. stglueRegErrorHandler and
 *   stglueTermThread leave the thread without a current session.
 *
 * - Identifier word pairs. An object identifier (database, container,
 *   page, slot: four 16-bit numbers) travels as two words, always in this
 *   order: dbOc = database x 65536 + container, pageSlot = page x 65536 +
 *   slot. A database travels as its number in one word.
 *
 * - Handle records. A record from stglueNewFciHandle begins with the C
 *   interface's fomHandle, so the same address is a `fomHandle *` for the
 *   C interface; the kernel links it into the session's handle list while
 *   it holds an open object. The caller frees it with
 *   stglueDeleteFciHandle. stglueRecordSize gives the size of every
 *   record a caller allocates itself.
 *
 * - Results. An operation returns 1 on success and 0 on failure, the
 *   failure having been signalled first to the session's error handler (the
 *   one stglueRegErrorHandler installs); predicates and iterator advances
 *   return 1 or 0; database, partition and federation numbers come back
 *   zero-extended; texts are addresses of NUL-terminated text the kernel
 *   owns.
 *
 * - The binding's own errors, signalled at level 3 (system error) with no
 *   handle before the kernel is called: fvstErrNullPtr when a context,
 *   record, cell or text the entry needs is null, fvstErrStatus when a
 *   kernel status is not success, fvstErrOid when an identifier is not
 *   valid. Kernel refusals reach the handler with their own numbers.
 */
#ifndef FV_FVST_H
#define FV_FVST_H

#include <stddef.h>
#include <stdint.h>

#include "fv_error.h"
#include "fvc.h"

#if defined(__GNUC__)
#define FVST_API __attribute__((visibility("default")))
#else
#define FVST_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Shared pieces -------------------------------------------------------------------------- */

/* The binding's error numbers (their texts: "Null pointer", "fvStatus
 * returned was not fvcSuccess", "oid is not valid"). */
enum { fvstErrNullPtr = 16000, fvstErrStatus = 16001, fvstErrOid = 16002 };

/* A handle record. The kernel's handle-list links follow the fomHandle;
 * they are the kernel's, never written by the caller. */
typedef struct fvstHandle {
    fomHandle handle;
    void *next;
    void *prev;
} fvstHandle;

/* Kinds of record a caller may allocate itself, for stglueRecordSize.
 * Each section of this header numbers its own kinds in its own range:
 * contexts and settings 1-9, objects 10-19, partitions 20-29, indexes
 * 30-39, storage 40-49, arrays and strings 50-59. */
enum {
    fvstRecordHandle = 1,       /* a handle record (fvstHandle) */
    fvstRecordTransCell = 2,    /* the transaction cell of stglueStartTrans */
    fvstRecordId = 3,           /* an identifier (fvId) */
    fvstRecordLockStats = 4,    /* stglueGetStats's buffer */
    fvstRecordStorageStats = 5, /* stglueFsmGetStats's buffer */
    fvstRecordObjectStats = 6   /* stglueFomGetStats's buffer */
};

/* The size in bytes of a record of that kind; 0 for a kind not known. */
FVST_API int stglueRecordSize(int kind);

/* ---- Contexts, threads and transactions ------------------------------------------------------ */

/* The error handler a caller installs: the level (0 message to 4 fatal),
 * the record (number, default text), the handle concerned or null, the
 * formatted text; its result goes back to the code that signalled. */
typedef fvErrorHandler fvstErrorHandler;

/* Starts the kernel (fvInit with these values); the current context, or
 * null when the kernel could not start (invalid sizes). */
FVST_API void *fvcInit(int fileTableSize, int initialPages, int maximumPages,
                       int installSignalHandler);
/* The first call in the process starts the kernel (no signal handler) and
 * returns its initial context; every later call a new context with a
 * session of its own. The context is current in the calling thread,
 * object conversion is off in it, transitional association changes are
 * allowed, and it outlives the threads that use it: only
 * stglueTermThread ends it. */
FVST_API void *stglueInitThread(int fileTableSize, int initialPages, int maximumPages);
/* A new context with a session of those page-buffer counts, made current
 * in the calling thread. Its session ends when the last thread that has
 * it current ends. */
FVST_API void *stglueNewContext(int initialPages, int maximumPages);
/* Makes ctx current in the calling thread. */
FVST_API void fvSwitchThread(void *ctx);
/* Detaches the calling thread from its session; then, when ctx is not
 * null, ends ctx and its session. A context that another thread still has
 * current is not ended: 441 is reported and the context stays valid. */
FVST_API void stglueTermThread(void *ctx);
/* The kernel's end-of-process clean-up (once per process). */
FVST_API void stglueExitCleanup(void);
/* The kernel's version text. */
FVST_API const char *stglueGetVersion(void);
/* Allows transitional association changes process-wide. */
FVST_API void stglueAllowTransitionalAssocChanges(void);
/* Installs handler as ctx's error handler; returns the handler it had.
 * The calling thread is left with no current session. */
FVST_API fvstErrorHandler stglueRegErrorHandler(fvstErrorHandler handler, void *ctx);
/* A new null handle record; null (16000) without a context. */
FVST_API fvstHandle *stglueNewFciHandle(void *ctx);
/* Closes the record's object if open and frees the record; null does
 * nothing. */
FVST_API void stglueDeleteFciHandle(fvstHandle *handle, void *ctx);
/* Begins a transaction (transMode 8: many readers, one writer; indexMode
 * to the index manager) and opens the federation of bootFilePath in
 * openMode, recovering it first when recover is not 0. The cell holds -1
 * until the kernel numbers the transaction. Returns the federation's
 * number; 0 when the begin is refused (cell untouched) or the open fails
 * (the transaction stays begun). */
FVST_API int stglueStartTrans(int32_t *transCell, int transMode, int indexMode, int openMode,
                              const char *bootFilePath, int recover, void *ctx);
/* Commit; commit keeping the locks and cache; the same with the update
 * locks downgraded to read when downgrade is 1 (any other value holds
 * them); abort. 1 or 0. */
FVST_API int stglueCommitTrans(int32_t *transCell, void *ctx);
FVST_API int stglueCommitHoldTrans(int32_t *transCell, void *ctx);
FVST_API int stglueCommitDowngradeTrans(int32_t *transCell, int downgrade, void *ctx);
FVST_API int stglueAbortTrans(int32_t *transCell, void *ctx);
/* 1 while ctx's session has a transaction, else 0. */
FVST_API int stglueIsTransActive(void *ctx);

/* ---- Settings, statistics and the lock server --------------------------------------------- */

/* The session runs without a lock server. 1 or 0. */
FVST_API int stglueNoLock(void *ctx);
/* The lock wait in seconds for later requests (above 14400: for ever). */
FVST_API int stglueSetLockWait(int wait, void *ctx);
/* Hot mode on (non-zero) or off; the kernel's result. */
FVST_API int stglueSetHotMode(int flag, void *ctx);
/* The remote-call time-out in seconds; 0 when the environment set it. */
FVST_API int stglueSetRpcTimeout(int seconds, void *ctx);
/* The local host name, in a buffer of the calling thread that the next
 * call from the same thread overwrites (16001 when it cannot be had). */
FVST_API const char *stglueLocalHostName(void *ctx);
/* Copy the lock client's, the storage manager's and the object manager's
 * counters into buffer (their sizes: stglueRecordSize). */
FVST_API int stglueGetStats(void *buffer, void *ctx);
FVST_API int stglueFsmGetStats(void *buffer, void *ctx);
FVST_API int stglueFomGetStats(void *buffer, void *ctx);
/* Print the object and storage managers' statistics to standard output;
 * stglueRunStatus ignores its two numbers. */
FVST_API int stglueRunStatus(int unused1, int unused2, void *ctx);
FVST_API int stglueFciRunStatus(void *ctx);
/* Data-server usage: 0 preferred, 1 only, 2 none, 3 local and remote
 * (the environment's setting wins). */
FVST_API int stglueSetDIZUsage(int usage);
/* The environment variable FV_FD_BOOT, or null when it is not set. */
FVST_API const char *stglueFV_FD_BOOT(void);
/* 1 when a lock server answers on host (null: this host), else 0. */
FVST_API int stglueCheckLS(const char *host);
/* Loads and starts the in-process lock server; 0 when the plug-in
 * cannot be loaded. */
FVST_API int stglueStartInternalLS(void);
/* Stops the in-process lock server (waiting up to code seconds, forcing
 * when flag is not 0) and unloads it when it stopped. */
FVST_API int stglueStopInternalLS(int code, int flag);

/* ---- Objects, handles and associations ---------------------------------------------------- */
/* (this section's declarations go here) */

/* ---- Partitions, images and replication --------------------------------------------------- */
/* (this section's declarations go here) */

/* ---- Indexes and scans -------------------------------------------------------------------- */
/* (this section's declarations go here) */

/* ---- Containers, databases and the federated database -------------------------------------- */
/* (this section's declarations go here) */

/* ---- Variable-size arrays, strings and string hashes ----------------------------------------- */
/* (this section's declarations go here) */

#ifdef __cplusplus
}
#endif

#endif
