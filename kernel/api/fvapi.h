/*
 * fvapi: contexts, threads, the session and process settings of the C++
 * interface and the session's transaction shortcuts. Also the suspension
 * of a storage transaction under a global transaction manager.
 *
 * A context is the application's name for a session: everything a thread
 * of work has in the kernel (cache, open objects, transaction, handles,
 * error handlers) lives in the session current for the thread. A context
 * made by the application creates a session of its own; the initial
 * context (fvInitContext) wraps the session process start made. The
 * session's block (fpiSessionData) records its owning context, so that
 * ending the session, in whatever way, deletes the context, and deleting
 * the context ends the session, never both twice.
 *
 * A session may be current in several threads only through
 * setCurrentShared; setCurrent of a session current in another thread is
 * refused by the session manager (442) and changes nothing. A session
 * still current somewhere when its context is deleted is kept (441), but
 * no longer reachable through the context.
 *
 * The settings act on the calling thread's current session, except the
 * process-wide virtual-table check and NFS transfer limits, which are
 * plain stores meant to be made before threads start work.
 */
#ifndef FV_API_FVAPI_H
#define FV_API_FVAPI_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
#include <cstddef>

#include "api/fpi_trans.h"

struct fcmSession;

/* Owns one session. */
class fvContext {
public:
    /* Selects the constructor that wraps an existing session. */
    enum internalConstructorType { internalConstructor };

    /* A new session whose object manager gets the initial and maximum
     * numbers of page buffers; it is not made current. */
    fvContext(unsigned int initialPages, unsigned int maximumPages);
    /* Wraps the session and records the context as its owner. */
    fvContext(internalConstructorType, fcmSession *session);
    /* Ends the session (441 and the session kept while it is current in
     * some thread). */
    ~fvContext();
    fvContext(const fvContext &) = delete;
    fvContext &operator=(const fvContext &) = delete;

    /* The owning context of the thread's current session; null when the
     * thread has none. */
    static fvContext *current();
    /* Makes the context's session current in the calling thread (null:
     * none). 1 done; 0 after 442 when it is current in another thread,
     * the thread's session unchanged. */
    static int setCurrent(fvContext *context);
    /* The same, allowed while the session is current elsewhere; 1. */
    static int setCurrentShared(fvContext *context);

    fcmSession *session() const { return _session; }
    /* Forgets the session (it is being ended elsewhere). */
    void detachSession() { _session = nullptr; }

private:
    fcmSession *_session;
};

/* ---- Threads --------------------------------------------------------------------------- */

/* Prepares the calling thread (no current session), then makes the
 * context current in it; setCurrent's result. */
int fvInitThread(fvContext *context);
/* The same with a new context of 200 and 500 page buffers, which is
 * deleted when its session ends. */
int fvInitThread();
/* Detaches the thread's current session; a session no other thread has
 * current any more is ended (and its context deleted). */
void fvTermThread();

/* ---- Settings ---------------------------------------------------------------------------- */

/* Lock waits above this many seconds (compared unsigned, so every negative
 * value too) mean waiting without limit. */
enum : int { fpiMaxLockWait = 14400, fpiLockWaitForever = 2147483647 };
/* The lock wait stored for a requested number of seconds. */
int fpiLockWaitFor(int seconds);

/* Accepted and passed down; changes nothing. Returns flag. */
unsigned char fvSetCompareClusterByName(unsigned char flag);
/* The session's RPC time-out (seconds above 0). 0 when ignored because
 * the environment's "RPC_TIMEOUT" set it, else 1. */
int fvSetRpcTimeout(long seconds);
/* Hot mode of the session's object manager on (non-zero) or off: objects
 * whose open count drops to zero stay in the cache. 2000, or 0 after 2300
 * without an object-manager block. */
int fvSetHotMode(unsigned char on);
/* Lets the session's predicate scans use indexes. */
void fvUseIndex(unsigned char on);
/* The type manager's process-wide virtual-table check; returns flag. */
unsigned char fvCheckVTablePointer(unsigned char flag);
/* The lock wait becomes retries x seconds (fpiLockWaitFor). */
void fvSetLockRetry(unsigned int retries, unsigned int seconds);
/* The session's lock wait for every later lock request
 * (fpiLockWaitFor). */
void fvSetLockWait(int seconds);
/* The session's object manager stops requesting locks; 1, or 0 after
 * 2117 without an object-manager block. */
int fvNoLock();
/* The session writes no journal; nothing turns it back on. */
void fvNoJournal();
/* Prints the object manager's, then the storage manager's statistics to
 * standard output; 1. */
int fvRunStatus();
/* When not 0, containers created later get initial pages x percent / 100
 * hash pages. */
void fvSetContObjHashPercent(int percent);
/* The process-wide NFS transfer size (1 to 8192, else 8192) and the
 * read-directory limits derived from it; 0 when ignored because the
 * environment's "NFS_MAX_DATA" set them, else 1. */
int fvSetNfsMaxData(unsigned int bytes);

/* ---- The session's default transaction ------------------------------------------------------ */

/* Each acts on the default transaction of the session's block when the
 * object manager still has it open, and answers 1 otherwise. */
int fvCommit();
int fvCommitAndHold(fvDowngradeMode downgrade = fvcNoDowngrade);
/* Aborts with the handles cleared. */
int fvAbort();
/* The object manager forgets the session's federated database (refused
 * with 2117 before fvInit and 2184 inside a transaction); then the
 * session's handle list is cleared. 1, or the errors raised and 0. */
int fvResetFD();

extern "C" {
#endif

/* Set or clear the storage session's suspended-transaction byte; page
 * fetches are refused while it is set. */
void fsmSuspendTrans(bool suspend);

#ifdef __cplusplus
}
#endif

#endif
