// Lock client services: the operations the kernel, the administration
// programs and the lock servers call, each checking its arguments, filling
// the session's request, running its exchanges on the handle's connection
// and counting what it sent.
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "fileaccess/fnm_host.h"
#include "platform/fos.h"
#include "transactions/flm_session.h"

namespace {

// What an operation checks of its entries: the mode against a ceiling, or
// only the level; whether the transaction id and the wait are checked.
struct Checks {
    // When mode is false maxMode is not read, so kLevelChecks can leave it at 0.
    bool mode;
    uint32_t maxMode;
    // Asks for the test that the transaction id lies above the user id range. Operations that act
    // without one, such as reservations, leave it off and still send the caller's tranId as it
    // stands.
    bool tranId;
    bool wait;
};
// Only the lock operations check the wait. A probe has the same mode ceiling and transaction test,
// but its wait goes to the server unchecked.
const Checks kLockChecks = {true, flmMaxLockMode, true, true};
const Checks kProbeChecks = {true, flmMaxLockMode, true, false};
// Reservations have a mode ceiling of their own and belong to the session's user, not to a
// transaction, so neither the id nor the wait is tested.
const Checks kReserveChecks = {true, flmMaxReserveMode, false, false};
// Shared by unlock, release and unlockoc: what is given back is named by its resource, so only the
// level is tested and an entry's mode may hold anything.
const Checks kLevelChecks = {false, 0, false, false};

// The answer of a check that lets the request go.
const int kGo = -1;

// The first checks of every operation that sends locks: kGo, or the code
// to return (flmRcOK in bypass: success without a message).
int checkHandle(flmSrvrHndl *handle) {
    // This test has to come first because the next line reads handle->session, and because callers
    // use handle->conn without another test once they see kGo.
    if (flmGetConnectionInfo(handle) == nullptr) return flmRcInvSrvrHndl;
    flmSessionData *s = handle->session;
    // Bypass is tested before the handle count, so a session in no-lock mode succeeds even with no
    // handle open. Callers must treat this 0 as a finished call, which is why kGo is -1 and not 0.
    if (s->bypass) return flmRcOK;
    // Handles made with flmCreateConnInt are not in this count, so a session that holds nothing
    // else is turned away here although its connection is good.
    if (s->openHandles == 0) return flmRcInvTransId;
    return kGo;
}

// The checks common to the operations that send locks, in their order:
// kGo, or the code to return (flmRcOK: success without a message).
int checkRequest(flmSrvrHndl *handle, const Checks &checks, uint32_t tranId, uint32_t wait,
                 const flmReqEntry *entries, uint32_t count) {
    int rc = checkHandle(handle);
    if (rc != kGo) return rc;
    // Ids up to flmMaxUserId are user ids, not transactions: 65535 is refused and 65536 passes.
    if (checks.tranId && tranId <= uint32_t(flmMaxUserId)) return flmRcInvTransId;
    // The whole list is checked before anything is sent, so a bad entry far down the list cannot
    // leave earlier batches locked. The first bad entry decides the code, and within an entry the
    // mode is tested before the level.
    for (uint32_t i = 0; i < count; ++i) {
        if (checks.mode && entries[i].mode > checks.maxMode) return flmRcInvLockMode;
        if (entries[i].resource.level > uint32_t(flmMaxResrcType)) return flmRcInvResrcType;
    }
    // Placed between the other checks on purpose of their order: an empty list with a bad
    // transaction id still fails, while an empty list with a wait out of range succeeds because
    // the wait is not looked at.
    if (count == 0) return flmRcOK;
    // Zero and flmWaitForever are exempt from the ceiling. The constants are cast so that the
    // comparison with the unsigned wait is made in one type.
    if (checks.wait && wait != 0 && wait != uint32_t(flmWaitForever) && wait > uint32_t(flmMaxWait))
        return flmRcInvReqCtrl;
    return kGo;
}

// The lock request of the session for one call: the view id (zeros
// without a view), the partition, the transaction and the wait. The view
// id is borrowed for the call.
flmProtLockArg &lockRequest(flmProtLockArg &r, const fvpViewArg *view, uint32_t partition,
                            uint32_t tranId, uint32_t wait) {
    // The user id, count and entries are not set here. The session's request keeps the user id it
    // already holds, while count and entries must be set by the caller before each exchange.
    if (view != nullptr) r.viewId = view->id;
    else fvpInitId(&r.viewId);
    r.request = partition;
    r.tranId = tranId;
    r.waitTime = wait;
    return r;
}

// The request's entry pointer is not const, so the caller's list is passed with the qualifier
// removed instead of being copied.
flmReqEntry *mutableEntries(const flmReqEntry *entries) {
    return const_cast<flmReqEntry *>(entries);
}

// Sends entries [from, to) in batches with op; stops at a failed exchange
// (flmRcCommErr) or, when stopAtRefusal, at the first non-zero status.
// Otherwise the status of the last batch. *failedAt gets the first entry
// of the batch that stopped the loop.
template <class Op> int sendBatches(flmProtLockArg &r, const flmReqEntry *entries, uint32_t from,
                                    uint32_t to, bool stopAtRefusal, Op op, uint32_t *failedAt) {
    // An empty range sends nothing and gives flmRcOK. flmLockVp relies on this when its first
    // batch is refused and there is nothing to release.
    int last = flmRcOK;
    // For a range of 2 * flmBatchSize + 1 entries the loop sends three messages, the last with a
    // single entry, because min cuts the count to what remains.
    for (uint32_t i = from; i < to; i += flmBatchSize) {
        r.count = std::min<uint32_t>(flmBatchSize, to - i);
        // Each batch is a window into the caller's array, so the array has to stay in place until
        // the loop ends.
        r.entries = mutableEntries(entries + i);
        flmStat status;
        // A failed exchange ends the loop whatever stopAtRefusal says, and status is not read then
        // because the reply may not have been filled in.
        if (op(&status, &r) != flmRcOK) {
            if (failedAt) *failedAt = i;
            return flmRcCommErr;
        }
        last = int(status.result);
        // Because i is the start of the refused batch, the range from the first entry up to
        // *failedAt holds exactly the entries of the batches accepted before it.
        if (stopAtRefusal && last != flmRcOK) {
            if (failedAt) *failedAt = i;
            return last;
        }
    }
    return last;
}

// A zero result is flmRcOK, so this stands for success with no time known, as returned in bypass
// and for empty lists.
flmTmStmpInfo zeroStamp() {
    flmTmStmpInfo t;
    memset(&t, 0, sizeof t);
    return t;
}
flmTmStmpInfo stampStatus(int status) {
    flmTmStmpInfo t = zeroStamp();
    t.result = uint32_t(status);
    return t;
}

// An end-transaction request over the caller's list.
flmProtEndTransArg endTransRequest(uint32_t kind, uint32_t mode, uint32_t partition, uint32_t count,
                                   const uint32_t *ids) {
    flmProtEndTransArg r;
    // The count travels twice, in head[0] and as the length of the word array, and the two must
    // agree. The ids are borrowed, so they have to outlive the exchange that uses the request.
    r.head[0] = count;
    r.head[1] = kind;
    r.head[2] = mode;
    r.head[3] = partition;
    r.count = count;
    r.words = const_cast<uint32_t *>(ids);
    return r;
}

// The begin-transaction request of the session for a federation, partition
// and transaction; host, user, process and machine were set at session
// start.
flmProtBeginTransArg &beginRequest(flmSessionData *s, uint32_t tranId, uint32_t partition,
                                   uint32_t fdId, const char *fdName) {
    // This is the session's own block, changed in place, so a second call overwrites the first
    // request. Both texts are borrowed pointers; a caller that passes a name of limited lifetime
    // must clear text1 after the exchange.
    flmProtBeginTransArg &r = s->beginRequest;
    r.head[0] = tranId;
    r.head[1] = partition;
    r.head[2] = fdId;
    r.text1 = const_cast<char *>(fdName);
    r.text2 = s->localHost;
    return r;
}

flmConnResult connResult(int status, uint32_t tranId, flmSrvrHndl *handle) {
    flmConnResult r;
    r.status = status;
    r.tranId = tranId;
    r.conn = handle;
    return r;
}

// Begin and register: the silenced handshake, then one exchange whose
// status decides. The handle goes back to the caller only with status 0;
// otherwise it is ended here, so that no failure leaves a handle nobody
// holds.
enum RegisterKind { kBegin, kRegister, kNoRecover };

// The kind selects the exchange and what goes into it: only kBegin passes the caller's transaction
// id and takes one from the reply, the two register kinds send 0, and kNoRecover also sends no
// database name.
flmConnResult beginOrRegister(const flmBeginTransLFDArg *arg, RegisterKind kind) {
    flmSrvrHndl *handle = nullptr;
    int rc = flmOpenConnAndInitQuietly(arg->lockHost, arg->lfdId, &handle);
    if (rc != flmRcOK) {
        // The failed handshake may or may not have left a handle. flmTermConn ignores null, so one
        // call covers both cases.
        flmTermConn(handle);
        return connResult(rc, 0, nullptr);
    }
    flmSessionData *s = handle->session;
    flmProtBeginTransStat stat;
    int exchanged;
    if (kind == kBegin) {
        flmProtBeginTransArg &r = beginRequest(s, arg->tranId, arg->lfdId, arg->fdId, arg->fdName);
        exchanged = handle->conn->begintrans(&stat, &r);
    } else if (kind == kRegister) {
        flmProtBeginTransArg &r = beginRequest(s, 0, arg->lfdId, arg->fdId, arg->fdName);
        exchanged = handle->conn->registerfd(&stat, &r);
    } else {
        flmProtBeginTransArg &r = beginRequest(s, 0, arg->lfdId, arg->fdId, nullptr);
        exchanged = handle->conn->norecoverfd(&stat, &r);
    }
    // text1 points at the name inside the caller's argument, which for flmBeginTrans is a local
    // variable. Clearing it keeps the session's block from holding a pointer to memory that is
    // gone after the return.
    s->beginRequest.text1 = nullptr;
    flmCount(s, flmStatInit);
    s->stats[flmStatTotal]++;  // the handshake counts too
    // stat.result is meaningful only after a completed exchange, so the exchange is tested first
    // and a failure becomes flmRcCommErr.
    int status = exchanged != flmRcOK ? int(flmRcCommErr) : int(stat.result);
    if (status != flmRcOK) {
        flmTermConn(handle);
        return connResult(status, 0, nullptr);
    }
    uint32_t tranId = 0;
    if (kind == kBegin) {
        // The id that counts is the one in the server's reply, not the one requested. It is kept
        // in the handle as well as returned.
        tranId = stat.tranId;
        handle->tranId = tranId;
    }
    return connResult(flmRcOK, tranId, handle);
}

// Queries: 12 without a connection, 14 on a failed exchange, in the
// record's status word; the previous answer's heap parts are released
// first.
template <class Record, class Request, class Op> Record *query(flmSrvrHndl *handle, Record *record,
                                                               void (*release)(Record *), int index,
                                                               Request *request, Op op) {
    // The release must precede the memset, which would otherwise wipe the only pointers to the old
    // answer's memory. From here on, pointers a caller kept from the previous answer of this query
    // are dead.
    release(record);
    memset(record, 0, sizeof *record);
    flmConnectionInfo *c = flmGetConnectionInfo(handle);
    // This relies on each record type used here beginning with a 32-bit status word. A new query
    // record with another first field would have that field overwritten.
    uint32_t &status = *reinterpret_cast<uint32_t *>(record);
    if (c == nullptr) {
        status = flmRcInvSrvrHndl;
        return record;
    }
    // On a completed exchange the status is whatever the reply put there. The query is counted in
    // either case, and bypass is not consulted, so queries go out in no-lock mode too.
    if (op(c, record, request) != flmRcOK) status = flmRcCommErr;
    flmCount(handle->session, index);
    return record;
}

// A record that no session owns, for a query asked before the lock client
// was started: the status says why.
template <class Record> Record *noSession(Record *record) {
    // The record has no heap parts to lose: it is filled only here, with zeros and the status.
    memset(record, 0, sizeof *record);
    *reinterpret_cast<uint32_t *>(record) = flmRcInvSrvrHndl;
    return record;
}

// View protocol: true with the reply's status in *status when the exchange
// took place; otherwise false with *status 0 in bypass (*bypassed set),
// flmRcInvSrvrHndl without a connection, flmRcCommErr on a failed exchange.
template <class Reply, class Request, class Op> bool vpCall(flmSrvrHndl *handle, int *status,
                                                            Reply *reply, Request *request, Op op,
                                                            bool *bypassed) {
    // Clearing the reply first lets the view operations hand reply.view to fvpDtorArg after a
    // false return, even when no exchange was tried and nothing was decoded into it.
    memset(reply, 0, sizeof *reply);
    // Bypass is tested before the connection here, the reverse of checkHandle: a view operation in
    // no-lock mode succeeds even when the handle has no connection. The session may be null, which
    // counts as no bypass.
    flmSessionData *s = flmGetSessionData(handle);
    *bypassed = s != nullptr && s->bypass;
    int code;
    bool exchanged = false;
    if (*bypassed) {
        code = flmRcOK;
    } else if (flmGetConnectionInfo(handle) == nullptr) {
        code = flmRcInvSrvrHndl;
    } else {
        // The return value says only that the exchange took place. A reply with a non-zero status
        // still gives true, so the caller returns the reply's answer and the refusal shows in
        // *status.
        exchanged = op(handle->conn, reply, request) == flmRcOK;
        code = exchanged ? int(reply->status) : int(flmRcCommErr);
        // View operations have no counter of their own; an attempted exchange adds to the total
        // alone, whether it succeeds or not.
        handle->session->stats[flmStatTotal]++;
    }
    if (status != nullptr) *status = code;
    return exchanged;
}

}  // namespace

extern "C" {

// ---- Bypass and statistics ---------------------------------------------------------

void flmBypass(void) {
    // Without a session there is no flag to set and the call does nothing.
    flmSessionData *s = flmSession();
    if (s != nullptr) s->bypass = 1;
}

void flmResume(void) {
    flmSessionData *s = flmSession();
    if (s != nullptr) s->bypass = 0;
}

int flmActive(void) {
    flmSessionData *s = flmSession();
    // A thread without a session counts as active, since no-lock mode exists only where flmBypass
    // has set it.
    return s == nullptr || !s->bypass;
}

void flmGetStats(uint32_t counters[flmStatCount]) {
    flmSessionData *s = flmSession();
    // The caller's array is filled in full even without a session, with zeros, so it need not be
    // initialised.
    for (int i = 0; i < flmStatCount; ++i) counters[i] = s != nullptr ? s->stats[i] : 0;
}

void flmStatus(void) {
    // Indexed by the flmStat constants: each line must stand at the position of its counter. An
    // operation added before flmStatTotal needs its line at the same place, or the numbers print
    // under the wrong text.
    static const char *const kLines[flmStatTotal] = {
        "number of flslock_7 calls made:             %4d\n",
        "number of flsunlock_7 calls made:           %4d\n",
        "number of flsgetlockstat_7 calls made:      %4d\n",
        "number of flsgetwaiters_7 calls made:      %4d\n",
        "number of flsendtrans_7 calls made:  %4d\n",
        "number of flsreserve_7 calls made:          %4d\n",
        "number of flsrelease_7 calls made:          %4d\n",
        "number of flsinitlm_7 calls made:           %4d\n",
        "number of flsgetrsvowners_7 calls made:     %4d\n",
        "number of flsgetrsrcowners_7 calls made:      %4d\n",
        "number of flsgettransinfo_7 calls made:      %4d\n",
        "number of flsgetocstat_7 calls made:      %4d\n",
        "number of flsunlockoc_7 calls made:      %4d\n",
        "number of flsendtrans_7 calls made:      %4d\n",
        "number of flsdowngrade_7 calls made:      %4d\n",
        "number of flsprobetrans_7 calls made:      %4d\n",
        "number of flsprobe_7 calls made:      %4d\n",
    };
    uint32_t counters[flmStatCount];
    flmGetStats(counters);
    time_t now = fosClockSeconds();
    printf("\n");
    printf("***************************************************\n");
    printf(" Lock Manager Statistics %s\n", fv_linux_ctime_r(&now));
    for (int i = 0; i < flmStatTotal; ++i) printf(kLines[i], int(counters[i]));
    // flmStatVersionList lies behind flmStatTotal, outside the table and its loop, so it is
    // printed separately.
    printf("total number of flsgetversionlist_7 calls made:          %4d\n",
           int(counters[flmStatVersionList]));
    printf("total number of rpc calls made:          %4d\n", int(counters[flmStatTotal]));
    printf("***************************************************\n\n");
    fflush(stdout);
}

// ---- Connections ----------------------------------------------------------------------

flmConnResult flmInitConn(const char *host) {
    flmSrvrHndl *handle = nullptr;
    int rc = flmOpenConnAndInit(host, 0, &handle);
    if (rc != flmRcOK) {
        // A handshake can fail after the handle was made, so the handle is ended here and the
        // caller gets null with the code. Only a successful handshake reaches the counter below.
        flmTermConn(handle);
        return connResult(rc, 0, nullptr);
    }
    flmCount(handle->session, flmStatInit);
    return connResult(flmRcOK, 0, handle);
}

int flmIsLSActive(const char *host) {
    flmConnResult r = flmInitConn(host);
    if (r.status != flmRcOK) return 0;
    // Closing rather than ending the handle means that the check leaves no cached connection
    // behind, unless another handle still uses it.
    flmCloseConn(r.conn);
    return 1;
}

int fvCheckLS(const char *host) {
    // As a public entry this may be the first call into the kernel, and the handshake below needs
    // the session block that this registers.
    flmProcessInit();
    char local[fnmHostNameSize + 2];
    if (host == nullptr) {
        if (fnmGetHostName(local, int(sizeof local)) != 0) return 0;
        // Terminates the name whatever the length written into the buffer, because it is used as a
        // C string from here on.
        local[sizeof local - 1] = '\0';
        host = local;
    }
    return flmIsLSActive(host) ? 1 : 0;
}

int flmKillLockServer(const char *host, int force) {
    flmConnResult r = flmInitConn(host);
    if (r.status != flmRcOK) return r.status;
    // The handle is closed whether or not the server agreed to stop; the caller gets the code of
    // the shutdown request.
    int rc = flmKillLS2(r.conn, force);
    flmCloseConn(r.conn);
    return rc;
}

int flmKillLS2(flmSrvrHndl *handle, int force) {
    flmConnectionInfo *c = flmGetConnectionInfo(handle);
    if (c == nullptr) return flmRcInvSrvrHndl;
    // Any non-zero force is sent as a word with all bits set, so the caller's own value does not
    // reach the server.
    flmProt_kill_ls_arg request = {force ? 0xFFFFFFFFu : 0u};
    flmStat status;
    if (c->killls(&status, &request) != flmRcOK) return flmRcCommErr;
    return int(status.result);
}

uint32_t flmSysTime(flmSrvrHndl *handle) {
    flmConnectionInfo *c = flmGetConnectionInfo(handle);
    if (c == nullptr) return 0;
    flm_sys_time_arg request = {0};
    flm_sys_time_t reply;
    // Zero is the only failure sign, so a caller cannot tell a missing connection from a failed
    // exchange. The seconds are in the second word of the reply.
    if (c->systime(&reply, &request) != flmRcOK) return 0;
    return reply.words[1];
}

// ---- Transactions -----------------------------------------------------------------------

flmConnResult flmBeginTrans(const flmBeginTransFDArg *request) {
    flmBeginTransLFDArg arg;
    // A federation-wide begin is the partition form with id 0 and flmNoPartition in place of a
    // partition. The names are copied into a local argument, bounded by the size of its fields,
    // and it lives until the begin has returned.
    arg.tranId = 0;
    arg.lfdId = flmNoPartition;
    arg.fdId = request->fdId;
    fv_strcpyn(arg.fdName, request->fdName, int(sizeof arg.fdName));
    fv_strcpyn(arg.lockHost, request->lockHost, int(sizeof arg.lockHost));
    return flmBeginTransLFD(&arg);
}

flmConnResult flmBeginTransLFD(const flmBeginTransLFDArg *request) {
    return beginOrRegister(request, kBegin);
}

flmConnResult flmRegisterFD(const flmBeginTransLFDArg *request) {
    return beginOrRegister(request, kRegister);
}

flmConnResult flmNoRecoverFD(const flmBeginTransLFDArg *request) {
    return beginOrRegister(request, kNoRecover);
}

flmTmStmpInfo flmEndTrans(flmEndTransArg *arg, flmSrvrHndl *handle) {
    // Writes into the caller's argument, which is why arg is not const here: the partition it held
    // is lost after the call.
    arg->partition = flmNoPartition;
    return flmEndTransLFD(arg, handle);
}

flmTmStmpInfo flmEndTransLFD(const flmEndTransArg *arg, flmSrvrHndl *handle) {
    int rc = checkHandle(handle);
    if (rc != kGo) return rc == flmRcOK ? zeroStamp() : stampStatus(rc);
    if (arg->count == 0) return zeroStamp();
    // Ending a transaction has no target mode, so that word is 0, while the partition comes from
    // the argument. flmDownGrade does the opposite.
    flmProtEndTransArg r = endTransRequest(arg->kind, 0, arg->partition, arg->count, arg->ids);
    flmTmStmpInfo reply;
    if (handle->conn->endtrans(&reply, &r) != flmRcOK) reply = stampStatus(flmRcCommErr);
    // Counting must come before flmTermConn, which ends the handle whose session is read here.
    // Once the exchange has been tried the handle is gone, even if it failed, and the caller must
    // not use it again.
    flmCount(handle->session, flmStatEndTrans);
    flmTermConn(handle);
    return reply;
}

flmTmStmpInfo flmDownGrade(const flmEndTransArg *arg, flmSrvrHndl *handle) {
    int rc = checkHandle(handle);
    if (rc != kGo) return rc == flmRcOK ? zeroStamp() : stampStatus(rc);
    if (arg->count == 0) return zeroStamp();
    flmProtEndTransArg r = endTransRequest(arg->kind, arg->mode, 0, arg->count, arg->ids);
    flmTmStmpInfo reply;
    if (handle->conn->downgrade(&reply, &r) != flmRcOK) reply = stampStatus(flmRcCommErr);
    // Unlike the end of a transaction, a downgrade leaves the handle open, because the transaction
    // goes on with its lowered locks.
    flmCount(handle->session, flmStatDownGrade);
    return reply;
}

// The server clock: no handle-count check; bypass applies.
static flmTmStmpInfo lsTime(const flmLSTimeArg *arg, flmSrvrHndl *handle, bool set) {
    flmConnectionInfo *c = flmGetConnectionInfo(handle);
    if (c == nullptr) return stampStatus(flmRcInvSrvrHndl);
    if (handle->session->bypass) return zeroStamp();
    // The request wants a pointer to a list of ids, so the single id is copied to a local that
    // lasts through the exchange.
    uint32_t id = arg->tranId;
    // The clock operations reuse the end-transaction layout: the time travels in the word for the
    // kind, so the head is 1, time, 0, 0 and the list holds the one id.
    flmProtEndTransArg r = endTransRequest(arg->time, 0, 0, 1, &id);
    flmTmStmpInfo reply;
    int rc = set ? c->setlstime(&reply, &r) : c->getlstime(&reply, &r);
    if (rc != flmRcOK) reply = stampStatus(flmRcCommErr);
    handle->session->stats[flmStatTotal]++;
    return reply;
}

flmTmStmpInfo flmGetLSTime(const flmLSTimeArg *arg, flmSrvrHndl *handle) {
    return lsTime(arg, handle, false);
}

flmTmStmpInfo flmSetLSTime(const flmLSTimeArg *arg, flmSrvrHndl *handle) {
    return lsTime(arg, handle, true);
}

// Neither bypass nor the range of the id is tested: the question goes to the server in no-lock
// mode as well. Only a completed exchange is counted.
int flmProbeTrans(uint32_t tranId, flmSrvrHndl *handle) {
    flmConnectionInfo *c = flmGetConnectionInfo(handle);
    if (c == nullptr) return flmRcInvSrvrHndl;
    flmRsrcOwnersArg request = {tranId};
    flmStat status;
    if (c->probetrans(&status, &request) != flmRcOK) return flmRcCommErr;
    flmCount(handle->session, flmStatProbeTrans);
    return int(status.result);
}

// ---- Locks ------------------------------------------------------------------------------

int flmLock(const flmLockArg *arg, flmSrvrHndl *handle) {
    return flmLockVp(arg, handle, 0, nullptr);
}

int flmLockVp(const flmLockArg *arg, flmSrvrHndl *handle, uint32_t partition,
              const fvpViewArg *view) {
    int rc = checkRequest(handle, kLockChecks, arg->tranId, arg->wait, arg->entries, arg->count);
    if (rc != kGo) return rc;
    flmSessionData *s = handle->session;
    flmConnectionInfo *c = handle->conn;
    flmProtLockArg &r = lockRequest(s->lockRequest, view, partition, arg->tranId, arg->wait);
    // Set by sendBatches when a batch stops the loop, and used below only after a refusal.
    uint32_t refusedAt = 0;
    // The lock is all or nothing for the caller. If the third batch is refused, refusedAt is 2 *
    // flmBatchSize and the two batches before it are released in two unlock messages; if the first
    // is refused, the range is empty and nothing is sent.
    rc = sendBatches(
        r, arg->entries, 0, arg->count, true,
        [c](flmStat *st, flmProtLockArg *q) { return c->lock2(st, q); }, &refusedAt);
    if (rc == flmRcOK || rc == flmRcCommErr) {
        // The call is counted once, however many batches it took.
        flmCount(s, flmStatLock);
        return rc;
    }
    // A refused batch: the batches granted before it are released (their
    // statuses do not matter); the refused batch itself holds nothing.
    sendBatches(
        r, arg->entries, 0, refusedAt, false,
        [c](flmStat *st, flmProtLockArg *q) { return c->unlock2(st, q); }, nullptr);
    return rc;
}

int flmLock1(uint32_t tranId, uint32_t wait, const flmReqEntry *entry, flmSrvrHndl *handle,
             uint32_t partition, const fvpViewArg *view, uint32_t *timestamp) {
    // One exchange is enough when the server is above protocol level 1 and a timestamp is wanted.
    // All other cases take the path below, including a missing connection, which flmLockVp then
    // reports with the proper code.
    flmConnectionInfo *c = flmGetConnectionInfo(handle);
    if (c != nullptr && c->protocolLevel > 1 && timestamp != nullptr) {
        int rc = checkRequest(handle, kLockChecks, tranId, wait, entry, 1);
        if (rc != kGo) return rc;
        flmSessionData *s = handle->session;
        // A local request, not the session's, so the user id that the session's block already
        // carries has to be copied in by hand.
        flmProtLockArg r;
        lockRequest(r, view, partition, tranId, wait);
        r.userId = s->lockRequest.userId;
        r.count = 1;
        r.entries = mutableEntries(entry);
        flmTmStmpInfo reply;
        if (c->lock1(&reply, &r) != flmRcOK) return flmRcCommErr;
        flmCount(s, flmStatLock);
        // The timestamp is stored only when the lock was granted; after a refusal the caller's
        // variable keeps its old value.
        if (reply.result == flmRcOK) *timestamp = reply.timestamp[1];
        return int(reply.result);
    }
    // Without a one-exchange server: the lock, then the timestamp.
    alignas(flmLockArg) unsigned char storage[sizeof(flmLockArg) + sizeof(flmReqEntry)];
    // flmLockArg ends in its entry array, so the buffer has room for the structure plus one entry
    // and is aligned for it. This lets the single entry go through the same batch path without an
    // allocation.
    flmLockArg *one = reinterpret_cast<flmLockArg *>(storage);
    one->tranId = tranId;
    one->wait = wait;
    one->count = 1;
    one->entries[0] = *entry;
    int rc = flmLockVp(one, handle, partition, view);
    if (rc != flmRcOK || timestamp == nullptr) return rc;
    flmTmStmpInfo t = flmGetOCStatVp(&entry->resource, handle, partition, view);
    if (t.result == flmRcOK) *timestamp = t.timestamp[1];
    return int(t.result);
}

int flmUnLock(const flmLockArg *arg, flmSrvrHndl *handle) {
    return flmUnLockVp(arg, handle, 0, nullptr);
}

int flmUnLockVp(const flmLockArg *arg, flmSrvrHndl *handle, uint32_t partition,
                const fvpViewArg *view) {
    int rc = checkRequest(handle, kLevelChecks, arg->tranId, 0, arg->entries, arg->count);
    if (rc != kGo) return rc;
    flmSessionData *s = handle->session;
    flmConnectionInfo *c = handle->conn;
    flmProtLockArg &r = lockRequest(s->lockRequest, view, partition, arg->tranId, arg->wait);
    // Refusals do not stop the loop, so one refused batch does not keep the locks of later batches
    // from being released. Only a failed exchange ends it early.
    rc = sendBatches(
        r, arg->entries, 0, arg->count, false,
        [c](flmStat *st, flmProtLockArg *q) { return c->unlock2(st, q); }, nullptr);
    flmCount(s, flmStatUnlock);
    return rc;
}

int flmProbe(const flmLockArg *arg, flmSrvrHndl *handle, uint32_t partition,
             const fvpViewArg *view) {
    int rc = checkRequest(handle, kProbeChecks, arg->tranId, arg->wait, arg->entries, arg->count);
    if (rc != kGo) return rc;
    flmSessionData *s = handle->session;
    flmConnectionInfo *c = handle->conn;
    flmProtLockArg &r = lockRequest(s->lockRequest, view, partition, arg->tranId, arg->wait);
    // Stops at the first batch that could not be granted, since that already answers the question.
    // A probe takes no locks, so there is nothing to undo and the position is not asked for.
    rc = sendBatches(
        r, arg->entries, 0, arg->count, true,
        [c](flmStat *st, flmProtLockArg *q) { return c->probe(st, q); }, nullptr);
    flmCount(s, flmStatProbe);
    return rc;
}

// Reservations and releases: partition 0, no view, all entries in one
// message.
static int reservation(const flmLockArg *arg, flmSrvrHndl *handle, bool reserve) {
    int rc = checkRequest(handle, reserve ? kReserveChecks : kLevelChecks, arg->tranId, arg->wait,
                          arg->entries, arg->count);
    if (rc != kGo) return rc;
    flmSessionData *s = handle->session;
    // Reservations have a request block separate from that of the locks. The list is not split, so
    // count may exceed flmBatchSize here.
    flmProtLockArg &r = lockRequest(s->reserveRequest, nullptr, 0, arg->tranId, arg->wait);
    r.count = arg->count;
    r.entries = mutableEntries(arg->entries);
    flmStat status;
    int exchanged = reserve ? handle->conn->reserve2(&status, &r)
                            : handle->conn->release2(&status, &r);
    flmCount(s, reserve ? flmStatReserve : flmStatRelease);
    return exchanged != flmRcOK ? int(flmRcCommErr) : int(status.result);
}

int flmReserve(const flmLockArg *arg, flmSrvrHndl *handle) {
    return reservation(arg, handle, true);
}

int flmRelease(const flmLockArg *arg, flmSrvrHndl *handle) {
    return reservation(arg, handle, false);
}

int flmReleaseByUserId(const flmIdList *users, flmSrvrHndl *handle) {
    int rc = checkHandle(handle);
    if (rc != kGo) return rc;
    if (users->count == 0) return flmRcOK;
    // The user ids travel in the end-transaction layout, with the count and three zeros as its
    // head.
    flmProtEndTransArg r = endTransRequest(0, 0, 0, users->count, users->ids);
    flmStat status;
    int exchanged = handle->conn->releasebyuserid(&status, &r);
    flmCount(handle->session, flmStatReleaseByUserId);
    return exchanged != flmRcOK ? int(flmRcCommErr) : int(status.result);
}

flmTmStmpInfo flmGetOCStat(const flmResrc *resource, flmSrvrHndl *handle) {
    return flmGetOCStatVp(resource, handle, 0, nullptr);
}

flmTmStmpInfo flmGetOCStatVp(const flmResrc *resource, flmSrvrHndl *handle, uint32_t partition,
                             const fvpViewArg *view) {
    int rc = checkHandle(handle);
    if (rc != kGo) return rc == flmRcOK ? zeroStamp() : stampStatus(rc);
    // There is no entry list here, so checkRequest does not apply and the level test is repeated
    // for the single resource.
    if (resource->level > uint32_t(flmMaxResrcType)) return stampStatus(flmRcInvResrcType);
    flmProtTmStmpArg r;
    // The request is a local and starts out unset, so the view id needs a value in both cases;
    // without a view it is the initialised id.
    if (view != nullptr) r.viewId = view->id;
    else fvpInitId(&r.viewId);
    r.word = partition;
    r.resource = *resource;
    flmTmStmpInfo reply;
    if (handle->conn->getocstat(&reply, &r) != flmRcOK) reply = stampStatus(flmRcCommErr);
    flmCount(handle->session, flmStatGetOCStat);
    return reply;
}

flmTmStmpInfo flmUnLockOC(const flmLockArg *arg, flmSrvrHndl *handle) {
    return flmUnLockOCVp(arg, handle, 0, nullptr);
}

flmTmStmpInfo flmUnLockOCVp(const flmLockArg *arg, flmSrvrHndl *handle, uint32_t partition,
                            const fvpViewArg *view) {
    int rc = checkRequest(handle, kLevelChecks, arg->tranId, 0, arg->entries, arg->count);
    if (rc != kGo) return rc == flmRcOK ? zeroStamp() : stampStatus(rc);
    flmSessionData *s = handle->session;
    flmProtLockArg &r = lockRequest(s->lockRequest, view, partition, arg->tranId, arg->wait);
    // The whole list goes in one message because the reply has room for one timestamp only, which
    // belongs to the first entry.
    r.count = arg->count;
    r.entries = mutableEntries(arg->entries);
    flmTmStmpInfo reply;
    if (handle->conn->unlockoc(&reply, &r) != flmRcOK) reply = stampStatus(flmRcCommErr);
    flmCount(s, flmStatUnlockOC);
    return reply;
}

int flmGetVersionUsageList(const flmGetVersionListRequest *request, flmVersionList *list,
                           flmSrvrHndl *handle) {
    flmConnectionInfo *c = flmGetConnectionInfo(handle);
    if (c == nullptr) return flmRcInvSrvrHndl;
    flmSessionData *s = handle->session;
    // The number of open handles is not tested here, unlike in the lock operations. In bypass the
    // list keeps what the caller had in it.
    if (s->bypass) return flmRcOK;
    flmGetVersionListRequest r = *request;
    int exchanged = c->getversionlist(list, &r);
    s->stats[flmStatVersionList]++;
    s->stats[flmStatTotal]++;
    // The code tells only whether the exchange took place; what the server answered has to be read
    // from list.
    return exchanged != flmRcOK ? int(flmRcCommErr) : int(flmRcOK);
}

// ---- Queries -----------------------------------------------------------------------------

flmLockStat *flmGetLockStat(const flmLockStatArg *arg, flmSrvrHndl *handle) {
    // The answer normally lives in the session's block, so without a session a record per thread
    // takes its place. The caller can then read a status through the pointer instead of having to
    // test for null.
    static thread_local flmLockStat orphan;
    flmSessionData *s = flmGetSessionData(handle);
    if (s == nullptr) return noSession(&orphan);
    flmLockStatArg r = *arg;
    return query(handle, &s->lockStat, flmFreeLockStat, flmStatGetLockStat, &r,
                 [](flmConnectionInfo *c, flmLockStat *rec, flmLockStatArg *q) {
                     return c->getlockstat2(rec, q);
                 });
}

flmLockStat *flmGetWaiters(const flmLockStatArg *arg, flmSrvrHndl *handle) {
    static thread_local flmLockStat orphan;
    flmSessionData *s = flmGetSessionData(handle);
    if (s == nullptr) return noSession(&orphan);
    flmLockStatArg r = *arg;
    // Waiters have a record of their own, so this call leaves the last answer of flmGetLockStat
    // valid.
    return query(handle, &s->waiters, flmFreeLockStat, flmStatGetWaiters, &r,
                 [](flmConnectionInfo *c, flmLockStat *rec, flmLockStatArg *q) {
                     return c->getwaiters2(rec, q);
                 });
}

flmRsrcOwnerLst *flmGetRsrcOwners(const flmRsrcOwnersArg *arg, flmSrvrHndl *handle) {
    static thread_local flmRsrcOwnerLst orphan;
    flmSessionData *s = flmGetSessionData(handle);
    if (s == nullptr) return noSession(&orphan);
    flmRsrcOwnersArg r = *arg;
    return query(handle, &s->rsrcOwners, flmFreeRsrcOwnerLst, flmStatGetRsrcOwners, &r,
                 [](flmConnectionInfo *c, flmRsrcOwnerLst *rec, flmRsrcOwnersArg *q) {
                     return c->getrsrcowners2(rec, q);
                 });
}

flmRsrcOwnerLst *flmGetTransInfo(const flmRsrcOwnersArg *arg, flmSrvrHndl *handle) {
    static thread_local flmRsrcOwnerLst orphan;
    flmSessionData *s = flmGetSessionData(handle);
    if (s == nullptr) return noSession(&orphan);
    flmRsrcOwnersArg r = *arg;
    return query(handle, &s->transInfo, flmFreeRsrcOwnerLst, flmStatTransInfo, &r,
                 [](flmConnectionInfo *c, flmRsrcOwnerLst *rec, flmRsrcOwnersArg *q) {
                     return c->gettransinfo2(rec, q);
                 });
}

namespace {

flmRsrcOwnerLst *federationTransInfo(uint32_t listing, const uint32_t *fdId,
                                     flmSrvrHndl *handle) {
    static thread_local flmRsrcOwnerLst orphan;
    flmSessionData *s = flmGetSessionData(handle);
    if (s == nullptr) return noSession(&orphan);
    // The listing selector takes the word that otherwise carries the transaction id, so the head
    // is listing, 0, federation. The request is copied from the session's block and only the copy
    // is sent.
    flmProtBeginTransArg r = beginRequest(s, listing, 0, *fdId, nullptr);
    // Both listings fill the same record, so a call of one ends the life of the other's answer.
    // They also share their counter with flmGetTransInfo.
    return query(handle, &s->readOnlyTrans, flmFreeRsrcOwnerLst, flmStatTransInfo, &r,
                 [](flmConnectionInfo *c, flmRsrcOwnerLst *rec, flmProtBeginTransArg *q) {
                     return c->getreadonlytransinfo(rec, q);
                 });
}

}  // namespace

flmRsrcOwnerLst *flmGetReadOnlyTransInfo(const uint32_t *fdId, flmSrvrHndl *handle) {
    return federationTransInfo(flmListReadOnlyTrans, fdId, handle);
}

flmRsrcOwnerLst *flmGetFederationTransInfo(const uint32_t *fdId, flmSrvrHndl *handle) {
    return federationTransInfo(flmListEveryTrans, fdId, handle);
}

flmRsvOwners *flmGetRsvOwners(const flmRsvOwnersArg *arg, flmSrvrHndl *handle) {
    static thread_local flmRsvOwners orphan;
    flmSessionData *s = flmGetSessionData(handle);
    if (s == nullptr) return noSession(&orphan);
    flmRsvOwnersArg r = *arg;
    return query(handle, &s->rsvOwners, flmFreeRsvOwners, flmStatGetRsvOwners, &r,
                 [](flmConnectionInfo *c, flmRsvOwners *rec, flmRsvOwnersArg *q) {
                     return c->getrsvowners(rec, q);
                 });
}

void flmFreeLockStat(flmLockStat *stat) {
    if (stat == nullptr) return;
    if (stat->entries != nullptr) {
        // The parts held by each entry go first, then the array itself. The pointer and count are
        // reset so that a second call finds nothing to release; the record itself belongs to the
        // session and stays.
        for (uint32_t i = 0; i < stat->count; ++i) fnmFreeLockStatEntry(&stat->entries[i]);
        fosFree(stat->entries);
        stat->entries = nullptr;
    }
    stat->count = 0;
}

void flmFreeRsrcOwnerLst(flmRsrcOwnerLst *list) {
    if (list == nullptr) return;
    // The owners are walked in an array that is not freed here, so the count from the reply is
    // capped at fnmOwnerListMax and a larger one cannot lead past its end.
    uint32_t n = std::min<uint32_t>(list->count, fnmOwnerListMax);
    for (uint32_t i = 0; i < n; ++i) {
        free_string2(&list->entries[i].text8);
        free_string2(&list->entries[i].text12);
    }
}

void flmFreeRsvOwners(flmRsvOwners *owners) {
    if (owners == nullptr) return;
    // The pointer is cleared because query releases the same record again before its next use.
    fosFree(owners->userIds);
    owners->userIds = nullptr;
}

// ---- Resynchronisation ------------------------------------------------------------------

int flmStartResync(const flmResyncArg *request, flmSrvrHndl *handle) {
    flmConnectionInfo *c = flmGetConnectionInfo(handle);
    if (c == nullptr) return flmRcInvSrvrHndl;
    // The host name and the replica list are borrowed from the caller, with const removed only
    // because the request's pointers lack it.
    flmStartResyncArg r;
    r.word1 = request->fdId;
    r.word2 = request->sourceLfdId;
    r.text = const_cast<char *>(request->targetHost);
    r.count = request->count;
    r.pairs = const_cast<flmReplicaDesc *>(request->replicas);
    flmStat status;
    int exchanged = c->startresync(&status, &r);
    // Resynchronisation has no counter of its own and is added to that of the transaction queries.
    flmCount(handle->session, flmStatTransInfo);
    return exchanged != flmRcOK ? int(flmRcCommErr) : int(status.result);
}

int flmCompleteResync(const flmResyncArg *, flmSrvrHndl *) { return flmRcOK; }

// ---- View tables ---------------------------------------------------------------------------

int flmVpCreateFile(const fvpViewArg *view, unsigned partitionId, int synced, flmSrvrHndl *handle,
                    int *status) {
    // The request holds a copy of *view that is not passed to fvpDtorArg here, so releasing the
    // view stays with the caller.
    flmVpCreateFileRequest r = {*view, partitionId, uint32_t(synced)};
    flmVpRetval reply;
    bool bypassed;
    if (vpCall(
            handle, status, &reply, &r,
            [](flmConnectionInfo *c, flmVpRetval *p, flmVpCreateFileRequest *q) {
                return c->vpcreatefile(p, q);
            },
            &bypassed))
        return int(reply.answer);
    // Without an exchange the answer is made up: 0 in bypass, otherwise this operation's failure
    // answer. The server can send an answer of its own, so a caller must read *status to tell the
    // cases apart.
    return bypassed ? 0 : 3;
}

int flmVpDeleteFile(const fvpViewId *id, unsigned partitionId, flmSrvrHndl *handle, int *status) {
    flmVpViewIdRequest r = {*id, partitionId};
    flmVpRetval reply;
    bool bypassed;
    if (vpCall(
            handle, status, &reply, &r,
            [](flmConnectionInfo *c, flmVpRetval *p, flmVpViewIdRequest *q) {
                return c->vpdeletefile(p, q);
            },
            &bypassed))
        return int(reply.answer);
    return bypassed ? 0 : 2;
}

fvpNewInviteRetval flmVpNewInvite(const fvpViewId *proposal, unsigned partitionId,
                                  flmSrvrHndl *handle, int *status) {
    flmVpViewIdRequest r = {*proposal, partitionId};
    flmVpGetViewRetval reply;
    bool bypassed;
    fvpNewInviteRetval out;
    // Gives the result a valid empty view before anything can fail, so the caller can treat
    // out.view alike on each path.
    fvpInitArg(&out.view);
    if (vpCall(
            handle, status, &reply, &r,
            [](flmConnectionInfo *c, flmVpGetViewRetval *p, flmVpViewIdRequest *q) {
                return c->vpnewinvite(p, q);
            },
            &bypassed)) {
        out.code = reply.answer;
        out.view = reply.view;  // the caller owns it now
        return out;
    }
    // A failed exchange may have decoded part of the view, which is released here. On success this
    // must not happen, because out.view then shares the reply's memory.
    fvpDtorArg(&reply.view);
    out.code = bypassed ? 0 : 5;
    return out;
}

int flmVpAbortInvite(const fvpViewId *id, unsigned partitionId, flmSrvrHndl *handle, int *status) {
    flmVpViewIdRequest r = {*id, partitionId};
    flmVpRetval reply;
    bool bypassed;
    if (vpCall(
            handle, status, &reply, &r,
            [](flmConnectionInfo *c, flmVpRetval *p, flmVpViewIdRequest *q) {
                return c->vpabortinvite(p, q);
            },
            &bypassed))
        return int(reply.answer);
    return bypassed ? 0 : 4;
}

fvpUpdateSyncRetval flmVpUpdateSync(const fvpViewArg *view, unsigned partitionId,
                                    flmSrvrHndl *handle, int *status) {
    flmVpViewArgRequest r = {*view, partitionId, 0};
    flmVpRetval reply;
    bool bypassed;
    if (vpCall(
            handle, status, &reply, &r,
            [](flmConnectionInfo *c, flmVpRetval *p, flmVpViewArgRequest *q) {
                return c->vpupdatesync(p, q);
            },
            &bypassed))
        return fvpUpdateSyncRetval(reply.answer);
    // In bypass the synchronisation counts as done, so the caller carries on as if the server had
    // recorded it.
    return bypassed ? fvpUpdateSyncDone : fvpUpdateSyncNoPartition;
}

int flmVpCommitInvite(const fvpViewArg *view, unsigned partitionId, int synced, flmSrvrHndl *handle,
                      int *status) {
    flmVpCommitInviteRequest r = {*view, partitionId, uint32_t(synced)};
    flmVpRetval reply;
    bool bypassed;
    if (vpCall(
            handle, status, &reply, &r,
            [](flmConnectionInfo *c, flmVpRetval *p, flmVpCommitInviteRequest *q) {
                return c->vpcommitinvite(p, q);
            },
            &bypassed))
        return int(reply.answer);
    return bypassed ? 0 : 6;
}

fvpGetViewRetval flmVpGetView(unsigned fdId, unsigned dbId, unsigned partitionId,
                              flmSrvrHndl *handle, int *status) {
    flmVpGetViewRequest r = {fdId, dbId, partitionId};
    flmVpGetViewRetval reply;
    bool bypassed;
    fvpGetViewRetval out;
    fvpInitArg(&out.view);
    if (vpCall(
            handle, status, &reply, &r,
            [](flmConnectionInfo *c, flmVpGetViewRetval *p, flmVpGetViewRequest *q) {
                return c->vpgetview(p, q);
            },
            &bypassed)) {
        out.status = reply.answer;
        out.view = reply.view;  // the caller owns it now
        return out;
    }
    // As in flmVpNewInvite, the reply's view is released only when it was not handed over to the
    // caller.
    fvpDtorArg(&reply.view);
    out.status = bypassed ? 0 : 4;
    return out;
}

fvpCheckViewIdRetval flmVpCheckViewId(const fvpViewId *viewId, unsigned partitionId,
                                      flmSrvrHndl *handle, int *status) {
    flmVpViewIdRequest r = {*viewId, partitionId};
    flmVpRetval reply;
    bool bypassed;
    if (vpCall(
            handle, status, &reply, &r,
            [](flmConnectionInfo *c, flmVpRetval *p, flmVpViewIdRequest *q) {
                return c->vpcheckviewid(p, q);
            },
            &bypassed))
        return fvpCheckViewIdRetval(reply.answer);
    // In no-lock mode the caller's view id counts as current. The other value is this operation's
    // failure answer, given as a number and explained by the code in *status.
    return bypassed ? fvpCheckViewIdSame : fvpCheckViewIdRetval(5);
}

}  // extern "C"
