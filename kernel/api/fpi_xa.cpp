// The XA resource-manager interface: the switch, the per-session branch
// state, the identifiers' external text and the recovery of prepared
// branches from the journals.
#include "api/fpi_xa.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "api/fpi_err.h"
#include "api/fpi_init.h"
#include "api/fvapi.h"
#include "objects/fom_session.h"
#include "objects/fom_tran.h"
#include "platform/fcm.h"
#include "platform/feh.h"
#include "platform/fos.h"
#include "storage/base/fsm_session.h"
#include "storage/io/fsm_ctrl.h"
#include "transactions/fjm.h"
#include "transactions/fsm_tran.h"

namespace {

// Kept apart from the branch state: an ended branch may have no association or a suspended one,
// and a suspended one makes fv_xa_start refuse a new branch.
enum : unsigned { kNoAssociation = 0, kAssociated = 1, kSuspended = 2 };
enum : size_t { kBootFileSize = 1024 };

/* The XA state of a session. It is freed with the session's block as
 * plain memory, so it owns nothing: the boot file's name is kept in it. */
struct XAState {
    unsigned state;
    unsigned association;
    // Points at the caller's object handed to fv_xa_init and is not owned here, so that object
    // must outlive its use by the entry points.
    fvTrans *transaction;
    char bootFile[kBootFileSize];
    XID xid;
    int rmid;
    fvMode mode;
    int wait;
    fvIndexMode indexMode;
    fvHandleMode handleMode;
    // Nonzero from a TMSTARTRSCAN call until the scan ends; the three fields below hold a usable
    // place only while it is set.
    uint8_t scanning;
    /* Where the journals of a recovery scan are. */
    char journalHost[fjmHostSize];
    char journalDir[fjmPathSize];
    uint32_t fdNumber;
};

// The mark is formatID -1 because 0 is an ordinary format number, so zeroed memory alone would not
// read as null.
void makeNull(XID *xid) {
    memset(xid, 0, sizeof *xid);
    xid->formatID = -1;
}

// Null without session data, and also before fv_xa_init has run in this session; entry points must
// test for both through this one result.
XAState *stateOf() {
    fpiSessionData *d = fpiSessionDataGetFunction();
    return d != nullptr ? static_cast<XAState *>(d->xaState) : nullptr;
}

/* The transaction's global flag and the storage manager's suspension,
 * both cleared before the transaction is started, ended or changed. */
void release(XAState *x) {
    // Undoes what earlier calls left behind: a start or prepare leaves global at 1, an end or
    // prepare leaves the session suspended.
    if (x->transaction != nullptr) x->transaction->global = 0;
    fsmSuspendTrans(false);
}

// After a failed commit, prepare or abort this tells whether the transaction survived, which
// decides the next branch state.
bool active(XAState *x) { return x->transaction != nullptr && x->transaction->isActive(); }

/* Runs one transaction operation; an exception counts as a failure, its
 * text given to the message handler. */
template <class F> int guarded(F operation) {
    // Callers compare the result with 1, so the 0 given for an exception takes the same path as an
    // operation that reports failure. Only fvException is caught; anything else passes through.
    try {
        return operation();
    } catch (const fvException &e) {
        swallow_exception(e);
        return 0;
    }
}

bool isAsync(long flags) { return flags < 0; }

const char kHex[] = "0123456789ABCDEF";

// The closing NUL also gives -1, which is what stops the parser at the end of a text with an odd
// number of digits.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

/* One walk of the journals of the boot file's federation for the prepared
 * branches of kind 2, each given to visit (its journal and identifier);
 * visit answers false to pause. fjmOK when paused, fjmEnd at the end,
 * fjmFailure when the scan failed. */
template <class V>
int walkPrepared(const char *journalHost, const char *journalDir, uint32_t fd, V visit) {
    // The place in the journals is not kept here: after a pause, the next call goes on with the
    // entry after the last one visited, until fjmEndScan is called.
    fjmJnlEntry *e = nullptr;
    int rc;
    while ((rc = fjmScanJnl(&e, journalHost, journalDir, fd)) == fjmOK) {
        if (!e->prepared) continue;
        int32_t kind = 0;
        memcpy(&kind, e->prepareData, sizeof kind);
        if (kind != fpiExternalIdXA) continue;
        XID xid;
        copy_xid(&xid, reinterpret_cast<const fvExternalTransId *>(e->prepareData));
        // A text that does not parse comes back as the null identifier, which must not be listed
        // as a branch.
        if (xid.formatID == -1) continue;
        if (!visit(*e, xid)) return fjmOK;
    }
    return rc;
}

/* The journal directory and federation number of the boot file. */
bool journalsOf(const char *bootFile, char *host, char *dir, uint32_t *fd) {
    // The lock host and the federation file's host and path are received only because the call
    // fills them; they are dropped on return.
    char lockHost[fjmHostSize] = "", fdHost[fjmHostSize] = "", fdPath[fjmPathSize] = "";
    return fjmFDInfo(lockHost, fdHost, fdPath, host, dir, fd, nullptr, bootFile, 0) == fjmOK;
}

/* The branch recoverFromJournals looks for, and what became of it. */
struct Recovery {
    XID xid;
    int action;
    bool matched;
    bool finished;
    bool failed;
};
// The callbacks given to fomRecoverLocal have no context argument, so the search is passed through
// this pointer. It is per thread, so that recoveries on different threads do not mix.
thread_local Recovery *tRecovery = nullptr;

// Decides the fate of one prepared branch. Whatever is not the wanted branch stays in doubt, so a
// recovery for one identifier does not settle the others met on the way.
int resolveOne(const uint8_t *prepareData) {
    Recovery *r = tRecovery;
    if (r == nullptr) return fvcTransInDoubt;
    XID xid;
    copy_xid(&xid, reinterpret_cast<const fvExternalTransId *>(prepareData));
    // The null test comes first because is_same_xid holds any two null identifiers equal, and an
    // unreadable entry would otherwise match a null request.
    if (xid.formatID == -1 || !is_same_xid(&xid, &r->xid)) return fvcTransInDoubt;
    r->matched = true;
    return r->action;
}

// State 0 counts as a failure and any other as finished. Both flags can end up set, and
// fpiRecoverXID then lets the failure win.
void reportOne(uint32_t, int state) {
    Recovery *r = tRecovery;
    if (r == nullptr) return;
    if (state == 0) r->failed = true;
    else r->finished = true;
}

}  // namespace

/* ---- The storage manager's suspension ---- */

extern "C" void fsmSuspendTrans(bool suspend) {
    fsmSessionData *ws = fsmGetWS();
    if (ws != nullptr) ws->suspended = suspend ? 1 : 0;
}

/* ---- Identifiers ---- */

bool fpiIsValidXID(const XID *xid) {
    // The two limits of 64 add up to the 128 bytes of data, so a valid identifier never leads a
    // reader past the array.
    return xid != nullptr && xid->gtrid_length >= 0 && xid->gtrid_length <= MAXGTRIDSIZE &&
           xid->bqual_length >= 0 && xid->bqual_length <= MAXBQUALSIZE;
}

bool is_same_xid(const XID *a, const XID *b) {
    if (a->formatID != b->formatID) return false;
    if (a->formatID == -1) return true;
    // The lengths are compared as well as the bytes: a gtrid AB with bqual C and a gtrid A with
    // bqual BC hold the same data but are different branches. As the lengths are equal by then,
    // checking one identifier covers both.
    return a->gtrid_length == b->gtrid_length && a->bqual_length == b->bqual_length &&
           fpiIsValidXID(a) &&
           memcmp(a->data, b->data, size_t(a->gtrid_length + a->bqual_length)) == 0;
}

void copy_xid(XID *to, const XID *from) {
    if (!fpiIsValidXID(from)) {
        makeNull(to);
        return;
    }
    *to = *from;
}

void copy_xid(fvExternalTransId *to, const XID *from) {
    auto *out = reinterpret_cast<fpiXAExternalId *>(to);
    // Clears the bytes after the text too, so the record holds no leftover memory when it is
    // handed to prepare.
    memset(out, 0, sizeof *out);
    out->type = fpiExternalIdXA;
    if (!fpiIsValidXID(from)) {
        // Without a colon this text does not parse, so reading it back gives the null identifier
        // again.
        snprintf(out->text, sizeof out->text, "-1");
        return;
    }
    // The count returned includes the colon, hence at - 1 below for the formatID alone. A formatID
    // of 9 characters leaves 268 - 9 - 3 = 256, just enough for 128 bytes; one of 10 leaves 255,
    // so 127 bytes fit and the last is dropped.
    int at = snprintf(out->text, sizeof out->text, "%ld:", from->formatID);
    /* The hexadecimal characters that fit: the text less the formatID, the
     * two colons and the closing NUL. */
    int room = fpiExternalIdTextSize - (at - 1) - 3;
    bool truncated = false;
    auto put = [&](long first, long count) {
        for (long i = 0; i < count; i++) {
            if (room < 2) {
                truncated = true;
                return;
            }
            // Made unsigned before the shift, since a negative char would index before kHex. The
            // byte 0xAB gives 'A' and then 'B'.
            const uint8_t byte = uint8_t(from->data[first + i]);
            out->text[at++] = kHex[byte >> 4];
            out->text[at++] = kHex[byte & 15];
            room -= 2;
        }
    };
    // The gtrid fits in full with any formatID, as it needs at most 128 characters; only bqual
    // bytes can be cut off.
    put(0, from->gtrid_length);
    if (from->bqual_length > 0) {
        out->text[at++] = ':';
        put(from->gtrid_length, from->bqual_length);
    }
    out->text[at] = '\0';
    if (truncated)
        fciSignal(fvErrorLevelWarning, &fpieXAtruncID, nullptr, from->formatID, from->gtrid_length,
                  from->bqual_length);
}

void copy_xid(XID *to, const fvExternalTransId *from) {
    // Set first so that each early return below leaves the null identifier; the result is copied
    // over only when the whole text has parsed.
    makeNull(to);
    const auto *in = reinterpret_cast<const fpiXAExternalId *>(from);
    if (in->type != fpiExternalIdXA) return;
    // One character longer than the field, because a stored text may fill all 268 characters
    // without a NUL.
    char text[fpiExternalIdTextSize + 1];
    memcpy(text, in->text, fpiExternalIdTextSize);
    text[fpiExternalIdTextSize] = '\0';
    char *end = nullptr;
    // strtol reports overflow through errno but does not clear it on success, so an older error
    // would reject a good number.
    errno = 0;
    const long formatID = strtol(text, &end, 10);
    if (end == text || errno != 0 || *end != ':') return;
    XID result;
    makeNull(&result);
    long bytes = 0, gtrid = -1;
    // For "5:0A0B:0C" the bytes 0A and 0B are stored, the colon sets gtrid to 2, and 0C makes
    // bytes 3: a gtrid of 2 bytes and a bqual of 1. Another colon is no hexadecimal digit and
    // makes the text invalid.
    for (const char *p = end + 1; *p != '\0';) {
        if (*p == ':' && gtrid < 0) {
            gtrid = bytes;
            p++;
            continue;
        }
        const int high = hexValue(p[0]);
        const int low = high >= 0 ? hexValue(p[1]) : -1;
        // The bound is tested before the write, so an overlong text is refused instead of running
        // past data.
        if (low < 0 || bytes >= XIDDATASIZE) return;
        result.data[bytes++] = char(high << 4 | low);
        p += 2;
    }
    // Without a second colon there was no bqual, and all bytes belong to the gtrid.
    if (gtrid < 0) gtrid = bytes;
    if (gtrid > MAXGTRIDSIZE || bytes - gtrid > MAXBQUALSIZE) return;
    result.gtrid_length = gtrid;
    result.bqual_length = bytes - gtrid;
    result.formatID = formatID;
    *to = result;
}

/* ---- Helpers ---- */

void swallow_exception(const fvException &exception) {
    fehSessionData *errors = fehSessionDataGetFunction();
    if (errors != nullptr && errors->msgHandler != nullptr) errors->msgHandler(exception.what());
}

void signal_uninitialized(const char *operation) {
    const fpiOperationScope inOperation(operation);
    fpiRefuse(fpieXAunInit, nullptr);
}

int fpiRecoverXID(const char *operation, const char *bootFile, const XID *xid,
                  fv2PCTransState action) {
    // The boot file is what leads to the journals; the name is empty when fv_xa_init was never
    // given one.
    if (bootFile == nullptr || bootFile[0] == '\0') return XAER_RMERR;
    Recovery recovery{};
    copy_xid(&recovery.xid, xid);
    recovery.action = action;

    /* A session of its own, with the caller's handlers and error
     * context, so that the caller's transaction is left alone. */
    fcmSession *caller = fcmSessionCurrentGetFunction();
    // Fetched while the caller's session is still current; after the switch the same function
    // answers for the temporary session.
    fehSessionData *callerErrors = fehSessionDataGetFunction();
    fvContext temporary(50, 300);
    if (temporary.session() == nullptr) return XAER_RMERR;
    fvContext::setCurrentShared(&temporary);
    fehSessionData *errors = fehSessionDataGetFunction();
    if (errors != nullptr && callerErrors != nullptr) {
        errors->errorHandler = callerErrors->errorHandler;
        errors->msgHandler = callerErrors->msgHandler;
    }
    int result;
    {
        // The inner block ends this scope while the temporary session is still current, before the
        // caller's is put back.
        const fpiOperationScope inOperation(operation);
        if (caller != nullptr) {
            // The temporary session follows the caller's choice: when the caller works without
            // locks, so does the recovery.
            fomSessionData *callerOM = static_cast<fomSessionData *>(caller->data[fcmComponentFom]);
            if (callerOM != nullptr && !callerOM->locking) fomNoLock();
        }
        tRecovery = &recovery;
        const fomResult r = fomRecoverLocal(nullptr, bootFile, resolveOne, reportOne);
        // Cleared because it points at a local variable of this call.
        tRecovery = nullptr;
        if (fomIsTransActive()) fomAbortTran(0);
        // Not found is answered only after a recovery that succeeded; if it failed, the branch may
        // exist unseen, so the answer is XAER_RMERR.
        if (!recovery.matched) result = r == fomSuccess ? XAER_NOTA : XAER_RMERR;
        else result = recovery.finished && !recovery.failed ? XA_OK : XAER_RMERR;
    }
    // The caller's session becomes current again before temporary is destroyed at the return.
    fcmSessionCurrentSetShared(caller);
    return result;
}

/* ---- The switch ---- */

extern "C" {

// The entries are positional, with rollback before prepare and commit. Several share one
// signature, so the compiler would not notice two of them swapped.
struct xa_switch_t fvvXAswitch = {"Ferravantis/DB", TMNOMIGRATE,    0,
                                  fv_xa_open,       fv_xa_close,    fv_xa_start,
                                  fv_xa_end,        fv_xa_rollback, fv_xa_prepare,
                                  fv_xa_commit,     fv_xa_recover,  fv_xa_forget,
                                  fv_xa_complete};

// Succeeds even before fv_xa_init has made a state, and leaves a state that is not closed
// untouched, so repeated opens do no harm to a running branch.
int fv_xa_open(char *, int rmid, long) {
    XAState *x = stateOf();
    if (x != nullptr && x->state == fpiXAClosed) {
        x->state = fpiXANone;
        x->rmid = rmid;
    }
    return XA_OK;
}

int fv_xa_close(char *, int, long) {
    XAState *x = stateOf();
    if (x == nullptr) return XA_OK;
    if (x->state == fpiXAActive || x->association == kAssociated) return XAER_PROTO;
    x->state = fpiXAClosed;
    release(x);
    return XA_OK;
}

int fv_xa_start(XID *xid, int rmid, long flags) {
    XAState *x = stateOf();
    if (x == nullptr || x->transaction == nullptr) {
        signal_uninitialized("xa_start");
        return XAER_PROTO;
    }
    if (!fpiIsValidXID(xid)) return XAER_INVAL;
    const bool joining = (flags & (TMJOIN | TMRESUME)) != 0;
    /* A prepared branch stays in its journal for recovery when a new one
     * starts. */
    if (x->state == fpiXAPrepared && !joining && x->association == kNoAssociation &&
        fpiAbandonTrans(x->transaction)) {
        // With the identifier forgotten, a later commit or rollback of the prepared branch no
        // longer matches this session and goes through fpiRecoverXID.
        makeNull(&x->xid);
        x->state = fpiXANone;
    }
    if (x->state != fpiXANone && x->state != fpiXAEnded) return XAER_PROTO;
    if (joining) {
        if (!is_same_xid(xid, &x->xid)) return XAER_NOTA;
        if (x->state == fpiXANone) return XAER_PROTO;
        fsmSuspendTrans(false);
        // The transaction may have ended since fv_xa_end. Then there is nothing to rejoin, and the
        // branch can only be rolled back.
        if (active(x)) {
            x->association = kAssociated;
            x->state = fpiXAActive;
            return XA_OK;
        }
        x->state = fpiXARollbackOnly;
        if (flags & TMRESUME) x->association = kNoAssociation;
        x->transaction->global = 0;
        return XA_RBROLLBACK;
    }
    if (x->state == fpiXAEnded && is_same_xid(xid, &x->xid)) return XAER_DUPID;
    if (x->association != kNoAssociation) return XAER_PROTO;
    // An ended branch whose transaction still runs must be committed or rolled back first; if the
    // transaction is gone, a new branch may take its place.
    if (x->state == fpiXAEnded && active(x)) return XAER_PROTO;
    // Reached only when the session's own branch is out of the way, so an active transaction here
    // was begun outside XA.
    if (fomIsTransActive()) return XAER_OUTSIDE;
    copy_xid(&x->xid, xid);
    x->rmid = rmid;
    release(x);
    if (guarded([&] { return x->transaction->start(x->mode, x->wait, x->indexMode); }) == 1) {
        x->association = kAssociated;
        x->state = fpiXAActive;
        // Set after the start because release has just cleared it.
        x->transaction->global = 1;
        return XA_OK;
    }
    x->state = fpiXANone;
    return XAER_RMERR;
}

int fv_xa_end(XID *xid, int, long flags) {
    XAState *x = stateOf();
    if (x == nullptr) return XAER_PROTO;
    if (!fpiIsValidXID(xid)) return XAER_INVAL;
    if (!is_same_xid(xid, &x->xid)) return XAER_NOTA;
    if (isAsync(flags)) return XAER_ASYNC;
    if (x->state != fpiXAActive) return XAER_PROTO;
    if (flags & TMFAIL) {
        x->transaction->global = 0;
        // The abort's outcome is not taken from its result or exception but from active below: a
        // transaction that is gone gives XA_RBROLLBACK, one that survived is treated as ended.
        try {
            x->transaction->abort(x->handleMode);
        } catch (...) {
        }
    }
    if (active(x)) {
        // A suspended association lets only a join or resume of the same identifier through
        // fv_xa_start.
        x->association = (flags & TMSUSPEND) ? kSuspended : kNoAssociation;
        x->state = fpiXAEnded;
        fsmSuspendTrans(true);
        return XA_OK;
    }
    x->association = kNoAssociation;
    x->state = fpiXARollbackOnly;
    x->transaction->global = 0;
    return XA_RBROLLBACK;
}

int fv_xa_prepare(XID *xid, int, long flags) {
    XAState *x = stateOf();
    if (x == nullptr) return XAER_PROTO;
    if (!fpiIsValidXID(xid)) return XAER_INVAL;
    if (!is_same_xid(xid, &x->xid)) return XAER_NOTA;
    if (x->state != fpiXAEnded || x->transaction == nullptr) return XAER_PROTO;
    if (isAsync(flags)) return XAER_ASYNC;
    if (flags != TMNOFLAGS) return XAER_INVAL;
    release(x);
    /* A branch that changed nothing is committed at once. */
    if (!fsmIsUpdateTran() && guarded([&] { return x->transaction->commit(); }) == 1) {
        // The branch is finished here, so no commit is to follow; one for the same identifier
        // would get XAER_PROTO. If the early commit fails, the code goes on to the ordinary
        // prepare.
        x->state = fpiXANone;
        return XA_RDONLY;
    }
    fpiXAExternalId external;
    copy_xid(reinterpret_cast<fvExternalTransId *>(&external), xid);
    if (guarded([&] {
            return x->transaction->prepare(reinterpret_cast<fvExternalTransId *>(&external));
        }) == 1) {
        x->transaction->global = 1;
        x->state = fpiXAPrepared;
        fsmCleanControllers(0);
        fsmSuspendTrans(true);
        return XA_OK;
    }
    // A failed prepare that left the transaction running returns to the ended state, so the branch
    // can still be rolled back or prepared again.
    if (active(x)) {
        x->state = fpiXAEnded;
        return XAER_RMERR;
    }
    x->state = fpiXANone;
    return XA_RBROLLBACK;
}

int fv_xa_commit(XID *xid, int, long flags) {
    XAState *x = stateOf();
    if (x == nullptr) return XAER_PROTO;
    if (!fpiIsValidXID(xid)) return XAER_INVAL;
    if (isAsync(flags)) return XAER_ASYNC;
    if (!is_same_xid(xid, &x->xid))
        return fpiRecoverXID("xa_commit", x->bootFile, xid, fvcTransCommit);
    if ((x->state != fpiXAEnded && x->state != fpiXAPrepared) || x->transaction == nullptr)
        return XAER_PROTO;
    release(x);
    if (guarded([&] { return x->transaction->commit(); }) == 1) {
        x->state = fpiXANone;
        return XA_OK;
    }
    // The transaction is gone although the commit failed. In one phase that is reported as a
    // rollback; after a prepare it is an error.
    if (!active(x)) {
        x->state = fpiXANone;
        return (flags & TMONEPHASE) ? XA_RBROLLBACK : XAER_RMERR;
    }
    // The prepared transaction is still there and its state is unchanged, so the same commit can
    // be called again.
    if (x->state == fpiXAPrepared && !(flags & TMONEPHASE)) return XA_RETRY;
    return XAER_RMERR;
}

int fv_xa_rollback(XID *xid, int, long flags) {
    XAState *x = stateOf();
    if (x == nullptr) {
        signal_uninitialized("xa_rollback");
        return XAER_PROTO;
    }
    if (!fpiIsValidXID(xid)) return XAER_INVAL;
    if (!is_same_xid(xid, &x->xid))
        return fpiRecoverXID("xa_rollback", x->bootFile, xid, fvcTransAbort);
    if (x->state == fpiXANone || x->state == fpiXAClosed || x->transaction == nullptr)
        return XAER_PROTO;
    if (isAsync(flags)) return XAER_ASYNC;
    release(x);
    // A rollback-only branch whose transaction has already ended needs no abort, only the reset of
    // its state.
    if (!(x->state == fpiXARollbackOnly && !active(x))) {
        const int aborted = guarded([&] { return x->transaction->abort(x->handleMode); });
        if (aborted != 1) {
            x->state = fpiXANone;
            return XAER_RMERR;
        }
    }
    x->state = fpiXANone;
    return XA_OK;
}

int fv_xa_recover(XID *xids, long count, int, long flags) {
    XAState *x = stateOf();
    if (x == nullptr) {
        signal_uninitialized("xa_recover");
        return XAER_PROTO;
    }
    if ((xids == nullptr && count > 0) || count < 0) return XAER_INVAL;
    const fpiOperationScope inOperation("xa_recover");
    if (flags & TMSTARTRSCAN) {
        // A new scan drops the place of an unfinished one, so the listing begins again at the
        // first journal entry.
        fjmEndScan();
        x->scanning = 0;
        if (!journalsOf(x->bootFile, x->journalHost, x->journalDir, &x->fdNumber))
            return XAER_RMERR;
        x->scanning = 1;
    } else if (!x->scanning) {
        // Ending a scan that is not open is accepted and lists nothing; going on with one is an
        // error.
        return (flags & TMENDRSCAN) ? 0 : XAER_INVAL;
    }
    long found = 0;
    int rc = fjmOK;
    if (count > 0) {
        rc = walkPrepared(x->journalHost, x->journalDir, x->fdNumber,
                          [&](const fjmJnlEntry &, const XID &xid) {
                              xids[found++] = xid;
                              // False once the array is full, which pauses the walk. With three
                              // branches and a count of 2, the first call returns 2 and keeps the
                              // scan open; the next returns 1, meets the end and closes it.
                              return found < count;
                          });
    }
    if (rc != fjmOK || (flags & TMENDRSCAN)) {
        fjmEndScan();
        x->scanning = 0;
    }
    // Branches found before a failure are still returned; the error is reported only when there
    // are none.
    if (rc == fjmFailure && found == 0) return XAER_RMERR;
    return int(found);
}

int fv_xa_forget(XID *, int, long) { return XAER_PROTO; }

int fv_xa_complete(int *, int *, int, long) { return XAER_PROTO; }

}  // extern "C"

xa_switch_t *fv_xa_init(fvTrans &transaction, const char *bootFile, fvMode mode, int wait,
                        fvIndexMode indexMode, fvHandleMode handleMode) {
    fpiSessionData *d = fpiSessionDataGetFunction();
    if (d == nullptr) return nullptr;
    auto *x = static_cast<XAState *>(d->xaState);
    if (x == nullptr) {
        // The block must come zeroed: bootFile is compared as a string below, and scanning must
        // start at 0.
        x = static_cast<XAState *>(fosCalloc(1, sizeof(XAState)));
        if (x == nullptr) {
            fpiRefuse(fpieMalloc, nullptr);
            return nullptr;
        }
        x->state = fpiXANone;
        x->association = kNoAssociation;
        makeNull(&x->xid);
        x->rmid = -1;
        d->xaState = x;
    }
    // A repeated call rebinds the transaction and the modes but keeps the branch state,
    // association and identifier.
    x->transaction = &transaction;
    // A null name keeps the earlier one. The comparison also avoids copying the buffer onto itself
    // when the caller passes the stored name.
    if (bootFile != nullptr && strcmp(bootFile, x->bootFile) != 0)
        snprintf(x->bootFile, sizeof x->bootFile, "%s", bootFile);
    x->mode = mode;
    x->wait = wait;
    x->indexMode = indexMode;
    x->handleMode = handleMode;
    return &fvvXAswitch;
}
