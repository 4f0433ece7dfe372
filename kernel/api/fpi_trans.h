/*
 * fpi_trans: the application's transaction object (fvTrans) and the
 * abandon of a prepared transaction.
 *
 * The object manager keeps one transaction per session; an fvTrans is the
 * application's view of it. From start on, the object manager holds the
 * address of the object's identifier word and writes into it: -1 when the
 * transaction begins, the storage transaction's number once the
 * federation is reached, 0 when the transaction commits, aborts or is
 * abandoned (commit-and-hold leaves it set: the transaction goes on). A
 * non-zero identifier therefore always means "still open in the object
 * manager", which is what the destructor and the session's shortcuts
 * (fvCommit, fvAbort) test. Because the object manager holds that
 * address, an fvTrans is never copied.
 *
 * Every end of a transaction keeps the session's handles consistent:
 * commit and prepare turn open handles into identifier handles
 * (fpiSwizzleHList) before the object manager drops the open objects;
 * abort does that too, or clears them, as asked; commit-and-hold leaves
 * them open. A transaction controlled by a global transaction manager
 * (the global flag) is ended only through that manager.
 *
 * Results: 1 done; a refusal signals its record (11 to 15) at level 2 with
 * no handle, raises the pending errors when the handler answered 0, and
 * returns the handler's result, with nothing changed; a failure of the
 * object manager (already signalled) raises its errors and gives 0. A
 * failed commit leaves the state as it was (the handles already
 * swizzled); whether the object manager's transaction survives it is the
 * object manager's answer, read back by isActive().
 */
#ifndef FV_API_FPI_TRANS_H
#define FV_API_FPI_TRANS_H

#include <stdint.h>

#include "api/fpi_handle.h"

typedef struct fvExternalTransId fvExternalTransId;

/* The transaction mode of start beside fvcRead and fvcUpdate: multiple
 * readers and one writer. Any other mode begins a read transaction. */
constexpr fvMode fvcMROW = fvMode(8);

/* The lock-wait argument of start that keeps the session's lock wait. */
enum : int { fvcKeepLockWait = -12753 };

/* The index manager's mode for the transaction, handed on unchanged. */
enum fvIndexMode : int {
    fvcIndexAtCommit = 1, /* indexes brought up to date at commit */
    fvcIndexEager = 2,    /* also while pages pile up and before index scans */
    fvcIndexExplicit = 3  /* only through explicit update requests */
};

/* commitAndHold: 1 downgrades the held locks to read locks. */
enum fvDowngradeMode : int { fvcNoDowngrade = 0, fvcDowngrade = 1 };

/* abort: 1 keeps the handles as identifier handles, anything else clears
 * them (all but marks). */
enum fvHandleMode : int { fvcClearHandles = 0, fvcKeepHandles = 1 };

/* The states of an fvTrans. */
enum fvTransState : uint8_t {
    fpiTransNone = 0,
    fpiTransActive = 1,
    fpiTransAborted = 2,
    fpiTransCommitted = 3,
    fpiTransHeld = 4, /* committed and held: the transaction goes on */
    fpiTransPrepared = 5
};

class fvTrans {
public:
    fvTrans() : omTranId(0), state(fpiTransNone), global(0) {}
    /* Abandons a prepared transaction; aborts one still open in the
     * object manager after clearing the session's handle list. Nothing
     * without a current session. */
    ~fvTrans();
    fvTrans(const fvTrans &) = delete;
    fvTrans &operator=(const fvTrans &) = delete;

    /* Begins the session's transaction. lockWait other than
     * fvcKeepLockWait becomes the session's lock wait (above 14400, or
     * negative: without limit). 1 started; 2 when this object's
     * transaction is active (11, raised); 0 after 15 or a refusal of the
     * object manager (2104 when the session's transaction is already open
     * through another object). */
    int start(fvMode mode = fvcRead, int lockWait = fvcKeepLockWait,
              fvIndexMode indexMode = fvcIndexAtCommit);
    /* Commits an active, held or prepared transaction; 13 when there is
     * none, 15 under a global manager. */
    int commit();
    /* Commits and goes on with the locks held (or downgraded); open
     * handles stay open. 14 when not active, 15 under a global manager. */
    int commitAndHold(fvDowngradeMode downgrade = fvcNoDowngrade);
    /* Aborts; 12 when not active, 15 for a prepared transaction under a
     * global manager. The state becomes 2 even when the object manager's
     * abort fails. A transaction the kernel aborted on its own since it
     * started (its handles already identifiers) is not refused: the call
     * applies its handle mode and answers 1. */
    int abort(fvHandleMode handleMode = fvcClearHandles);
    /* First phase of a two-phase commit; 13 when already prepared or not
     * active, 15 under a global manager. */
    int prepare(fvExternalTransId *externalId);
    /* Sets the process's schema-upgrade mode (fpi_convert.cpp), before any
     * federated database is opened and outside a transaction: 1; 0 after 9
     * before the kernel is initialised, or after the object manager's 2211
     * once a federated database was opened; the signal's status after 10
     * while this transaction is active. */
    int upgrade();

    /* True for an active, held or prepared transaction; a state the object
     * manager no longer backs falls back to 0 (prepared excepted). */
    bool isActive();
    /* The object manager's transaction number of the session. */
    int32_t getInternalId();
    /* The same, 0 before the storage transaction has begun. */
    int32_t getID() const;

    /* The object manager's feedback word (0: nothing open), the state
     * (fvTransState) and the global-transaction flag, in this order. */
    uint32_t omTranId;
    uint8_t state;
    uint8_t global;
};

/* Gives up a prepared transaction of the session without undo. 1 when
 * nothing was open or it was abandoned (identifier, state and flag 0);
 * 0 when the object manager failed or held no prepared transaction. */
int fpiAbandonTrans(fvTrans *transaction);

/* Hands the object manager the interface's part of every abort
 * (fomSetAbortNotice): before the undo frees the control blocks, the
 * session's open handles become identifier handles and the allocation
 * stack is emptied, as the application's abort that keeps handles leaves
 * them; an abort the kernel started on its own is remembered for the
 * fvTrans whose transaction it ended. Once per process (fpiProcessInit). */
void fpiInstallAbortNotice();

#endif
