/*
 * fpi_xa: the kernel as a resource manager under an X/Open XA transaction
 * manager.
 *
 * The first part is the XA interface itself, written here from the public
 * X/Open XA definitions (the identifier, the switch record, the flags and
 * the return codes), since no transaction manager's header is at hand.
 *
 * The application binds one fvTrans of each thread's session with
 * fv_xa_init and hands the returned switch (fvvXAswitch) to the
 * transaction manager, which drives the branch through the ten entry
 * points. The per-session XA state (fpiSessionData::xaState) follows the
 * branch: 0 no branch, 1 active, 2 ended (idle), 3 prepared, 4 rollback
 * only, 6 closed; calls out of order answer XAER_PROTO and change no
 * transaction. An identifier whose gtrid or bqual length lies outside 0 to
 * 64 is refused with XAER_INVAL before anything is copied.
 *
 * A prepared branch is kept in its journal under the external identifier
 * of kind 2 whose text is the identifier's: the formatID in decimal, ':',
 * the gtrid bytes in upper-case hexadecimal, ':' and the bqual bytes (the
 * second ':' left out without bqual bytes). fv_xa_recover lists the
 * prepared branches of the federation's journals; fv_xa_commit and
 * fv_xa_rollback of an identifier that is not the session's own finish
 * such a branch of a dead process (fpiRecoverXID).
 */
#ifndef FV_API_FPI_XA_H
#define FV_API_FPI_XA_H

#include <stdint.h>

#include "api/fpi_fd.h"
#include "api/fpi_trans.h"
#include "fv_error.h"

/* ---- The XA interface ---------------------------------------------------------------- */

enum : long { XIDDATASIZE = 128, MAXGTRIDSIZE = 64, MAXBQUALSIZE = 64 };

/* The transaction branch identifier; formatID -1 is the null one. */
struct xid_t {
    long formatID;
    long gtrid_length;
    long bqual_length;
    char data[XIDDATASIZE];
};
typedef struct xid_t XID;

enum : int { RMNAMESZ = 32 };

/* The resource manager's switch. */
struct xa_switch_t {
    char name[RMNAMESZ];
    long flags;
    long version;
    int (*xa_open_entry)(char *, int, long);
    int (*xa_close_entry)(char *, int, long);
    int (*xa_start_entry)(XID *, int, long);
    int (*xa_end_entry)(XID *, int, long);
    int (*xa_rollback_entry)(XID *, int, long);
    int (*xa_prepare_entry)(XID *, int, long);
    int (*xa_commit_entry)(XID *, int, long);
    int (*xa_recover_entry)(XID *, long, int, long);
    int (*xa_forget_entry)(XID *, int, long);
    int (*xa_complete_entry)(int *, int *, int, long);
};

/* Flags. */
enum : long {
    TMNOFLAGS = 0x00000000L,
    TMREGISTER = 0x00000001L,
    TMNOMIGRATE = 0x00000002L,
    TMUSEASYNC = 0x00000004L,
    TMASYNC = 0x80000000L,
    TMONEPHASE = 0x40000000L,
    TMFAIL = 0x20000000L,
    TMNOWAIT = 0x10000000L,
    TMRESUME = 0x08000000L,
    TMSUCCESS = 0x04000000L,
    TMSUSPEND = 0x02000000L,
    TMSTARTRSCAN = 0x01000000L,
    TMENDRSCAN = 0x00800000L,
    TMMULTIPLE = 0x00400000L,
    TMJOIN = 0x00200000L,
    TMMIGRATE = 0x00100000L
};

/* Return codes. */
enum : int {
    XA_RBBASE = 100,
    XA_RBROLLBACK = XA_RBBASE,
    XA_RBCOMMFAIL = XA_RBBASE + 1,
    XA_RBDEADLOCK = XA_RBBASE + 2,
    XA_RBINTEGRITY = XA_RBBASE + 3,
    XA_RBOTHER = XA_RBBASE + 4,
    XA_RBPROTO = XA_RBBASE + 5,
    XA_RBTIMEOUT = XA_RBBASE + 6,
    XA_RBTRANSIENT = XA_RBBASE + 7,
    XA_RBEND = XA_RBTRANSIENT,
    XA_NOMIGRATE = 9,
    XA_HEURHAZ = 8,
    XA_HEURCOM = 7,
    XA_HEURRB = 6,
    XA_HEURMIX = 5,
    XA_RETRY = 4,
    XA_RDONLY = 3,
    XA_OK = 0,
    XAER_ASYNC = -2,
    XAER_RMERR = -3,
    XAER_NOTA = -4,
    XAER_INVAL = -5,
    XAER_PROTO = -6,
    XAER_RMFAIL = -7,
    XAER_DUPID = -8,
    XAER_OUTSIDE = -9
};

/* ---- The kernel's side ----------------------------------------------------------------- */

/* The external identifier of a prepared branch as the journal keeps it:
 * the kind (2 for an XA identifier), then a text of 268 characters. */
enum : int32_t { fpiExternalIdXA = 2 };
enum : int { fpiExternalIdTextSize = 268 };
struct fpiXAExternalId {
    int32_t type;
    char text[fpiExternalIdTextSize];
};

/* The per-session states of a branch. */
enum fpiXABranchState : unsigned {
    fpiXANone = 0,
    fpiXAActive = 1,
    fpiXAEnded = 2,
    fpiXAPrepared = 3,
    fpiXARollbackOnly = 4,
    fpiXAClosed = 6
};

extern "C" {
/* The switch: "Ferravantis/DB" padded with NULs to 32, TMNOMIGRATE,
 * version 0, the ten entry points below in order. */
extern struct xa_switch_t fvvXAswitch;

int fv_xa_open(char *info, int rmid, long flags);
int fv_xa_close(char *info, int rmid, long flags);
int fv_xa_start(XID *xid, int rmid, long flags);
int fv_xa_end(XID *xid, int rmid, long flags);
int fv_xa_rollback(XID *xid, int rmid, long flags);
int fv_xa_prepare(XID *xid, int rmid, long flags);
int fv_xa_commit(XID *xid, int rmid, long flags);
int fv_xa_recover(XID *xids, long count, int rmid, long flags);
/* Always XAER_PROTO: no branch is completed heuristically, none is
 * asynchronous. */
int fv_xa_forget(XID *xid, int rmid, long flags);
int fv_xa_complete(int *handle, int *retval, int rmid, long flags);
}

/* Binds the transaction (and the boot file of its federation, the start's
 * mode, lock wait and index mode, and the abort's handle mode) to the XA
 * interface of the calling thread's session, making the session's XA
 * state when it has none; the switch for the transaction manager (null
 * without a session). */
xa_switch_t *fv_xa_init(fvTrans &transaction, const char *bootFile, fvMode mode, int wait,
                        fvIndexMode indexMode, fvHandleMode handleMode);

/* Whether two identifiers are the same branch. */
bool is_same_xid(const XID *a, const XID *b);
/* Copies an identifier (lengths outside 0 to 64 give the null one). */
void copy_xid(XID *to, const XID *from);
/* The external identifier of kind 2 of an identifier; bytes that do not
 * fit the text are left out (whole bytes) after warning 393. */
void copy_xid(fvExternalTransId *to, const XID *from);
/* The identifier of an external identifier of kind 2; the null identifier
 * for any other kind or a text that does not parse. */
void copy_xid(XID *to, const fvExternalTransId *from);
/* Whether the identifier's lengths are those XA allows (0 to 64 each). */
bool fpiIsValidXID(const XID *xid);

/* Commits or rolls back (action) the prepared branch of a dead process
 * whose journal of the boot file's federation holds the identifier, in a
 * session of its own: XA_OK, XAER_NOTA when no such branch is found,
 * XAER_RMERR when it cannot be finished. */
int fpiRecoverXID(const char *operation, const char *bootFile, const XID *xid,
                  fv2PCTransState action);
/* Gives the exception's text to the session's message handler. */
void swallow_exception(const fvException &exception);
/* Signals 391 with the operation's name as the error context. */
void signal_uninitialized(const char *operation);

#endif
