// Lock-server connections: the connection kinds (TCP, no-op, the local
// hook), the per-session connection cache and server handles, the
// handshake, and the lock client's session block.
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <new>

#include "fileaccess/fnm_file.h"
#include "fileaccess/fnm_host.h"
#include "fileaccess/fnm_rpc.h"
#include "messaging/fnm_auth.h"
#include "messaging/fnm_transport.h"
#include "platform/fcm.h"
#include "platform/feh.h"
#include "platform/fos.h"
#include "transactions/flm_session.h"

namespace {

// The request of every handshake: the client level, then two words the
// server does not examine.
flmInitConnArg gInitConnArg = {{flmClientLevel, 0, 3}};

// Set once by flmProcessInit and not cleared again here, so later calls of it return at once.
bool gProcessStarted = false;

// The RPC time-out of a lock request that waits without limit: a week.
const int kWaitForeverRpcTimeout = 604800;

// The table stores the pointer itself as the key. A string used this way must therefore live,
// unchanged, as long as its entry does; connTable relies on this with the connection's own host
// copy.
fst_key key(const void *p) { return reinterpret_cast<fst_key>(p); }
// Socket numbers are their own keys, which is why socketTable is built with the numeric compare
// and hash instead of the string ones.
fst_key key(int number) { return static_cast<fst_key>(number); }

}  // namespace

// ---- Sessions ---------------------------------------------------------------------

flmSessionData *flmSession(void) {
    // The block is the per-session storage that flmProcessInit registers. The result can be null,
    // and the functions here that use it test for that before touching a field.
    return static_cast<flmSessionData *>(fcmComponentData(fcmComponentFlm));
}

// A handle carries the session it was made in, and that one wins over the current session; without
// a handle the current session is taken.
flmSessionData *flmGetSessionData(flmSrvrHndl *handle) {
    return handle != nullptr ? handle->session : flmSession();
}

// One call raises two counters, the slot and the running total, so flmStatTotal itself must not be
// passed as index: it would go up by two. The index is not range checked.
void flmCount(flmSessionData *session, int index) {
    if (session == nullptr) return;
    session->stats[index]++;
    session->stats[flmStatTotal]++;
}

// ---- Socket table -------------------------------------------------------------------

namespace {

// Null stands alike for no session, no table yet and a socket that was never recorded or is
// already destroyed. Callers read it as "this socket is no longer ours".
flmSocketEntry *socketEntry(flmSessionData *s, int socket) {
    void *value = nullptr;
    if (s == nullptr || s->socketTable == nullptr ||
        !fst_lookup(s->socketTable, key(socket), &value))
        return nullptr;
    return static_cast<flmSocketEntry *>(value);
}

// Records which host an open socket belongs to. The table is made on first use. On any failure -1
// is returned, the partial allocations are released, and the socket itself is left to the caller,
// who must close it.
int rememberSocket(const char *host, int socket, uint32_t partition) {
    flmSessionData *s = flmSession();
    if (s == nullptr) return -1;
    if (s->socketTable == nullptr) s->socketTable = fst_init_table(fst_numcmp, fst_numhash);
    flmSocketEntry *e = static_cast<flmSocketEntry *>(fosMalloc(sizeof(flmSocketEntry)));
    char *copy = fv_strdup(host != nullptr ? host : "");
    // The insert stands last in the condition, so it runs only once the table, the entry and the
    // host copy all exist.
    if (s->socketTable == nullptr || e == nullptr || copy == nullptr ||
        fst_insert(s->socketTable, key(socket), e) < 0) {
        fosFree(e);
        fosFree(copy);
        return -1;
    }
    // Filling the entry after the insert works because the table holds the pointer, not a copy of
    // the struct.
    e->host = copy;
    e->socket = socket;
    e->partition = partition;
    return 0;
}

// Has the shape of a table-walk callback so that flmSessionTerm can hand it to fst_foreach;
// flmLockClntDestroy calls it directly for a single entry. It frees memory only and leaves the
// descriptor open.
int freeSocketEntry(fst_key, void *value, void *) {
    flmSocketEntry *e = static_cast<flmSocketEntry *>(value);
    fosFree(e->host);
    fosFree(e);
    return FST_CONTINUE;
}

// The peer text of a lock-server socket for the message layer's reports.
void lockServerHostText(int socket, char *text) {
    flmSocketEntry *e = socketEntry(flmSession(), socket);
    // The text buffer must hold at least fnmHostInfoSize bytes; a longer message is cut and still
    // terminated.
    snprintf(text, fnmHostInfoSize, "Lock Server on host %s",
             e != nullptr ? e->host : "<unknown host>");
}

// The message layer lost the connection: take it down for its host. A
// connection still used by handles stays cached, closed, until a new handle
// reopens it.
void lockServerDisconnect(int socket) {
    // Runs from inside the message layer, typically while exchange is still on the stack for the
    // same connection. That connection has busy set, so flmNukeConnForce closes it but does not
    // delete it.
    flmSocketEntry *e = socketEntry(flmSession(), socket);
    if (e == nullptr) {
        close(socket);
        return;
    }
    // The host is copied first because closing the connection goes through flmLockClntDestroy,
    // which frees the entry and e->host with it.
    char host[fnmHostNameSize];
    fv_strcpyn(host, e->host, int(sizeof host));
    flmNukeConnForce(host);
    // A socket no cached connection owned is closed all the same.
    if (socketEntry(flmSession(), socket) != nullptr) flmLockClntDestroy(socket);
}

}  // namespace

// ---- The connection base --------------------------------------------------------------

flmConnectionInfo::flmConnectionInfo(const char *h)
    : refCount(0), protocolLevel(0), initialised(0), host(fv_strdup(h != nullptr ? h : "")),
      busy(0) {}

// connTable uses this string as its key, so a connection has to leave the table before it is
// destroyed, unless the whole table is being torn down.
flmConnectionInfo::~flmConnectionInfo() { fosFree(host); }

// The default reports success, so a connection kind without a transport always counts as open and
// flmCreateConnInt accepts it.
int flmConnectionInfo::open_conn() { return 1; }

void flmConnectionInfo::close_conn() {}

// ---- TCP connections ---------------------------------------------------------------

namespace {

// A connection over one socket. Each request method only picks the message type and the reply
// preset and leaves the work to exchange. Their return value tells whether the exchange took
// place; the server's own verdict is in the reply.
class flmSocketConnectionInfo : public flmConnectionInfo {
public:
    flmSocketConnectionInfo(const char *h, uint32_t partition)
        : flmConnectionInfo(h), socket_(-1), partition_(partition) {}
    // The qualified name makes plain that virtual dispatch plays no part during destruction. After
    // an earlier close_conn this call finds socket_ at -1 and does nothing.
    ~flmSocketConnectionInfo() override { flmSocketConnectionInfo::close_conn(); }

    int open_conn() override {
        // An open socket is kept together with its handshake state, so calling this for every new
        // handle costs nothing.
        if (socket_ != -1) return 1;
        // A new socket needs a new handshake. Clearing both fields makes flmOpenConnAndInit send
        // the hello again after a reconnect, as the server behind the host may have changed its
        // level.
        initialised = 0;
        protocolLevel = 0;
        socket_ = flmLockClntCreate(host, partition_);
        return socket_ != -1 ? 1 : 0;
    }
    void close_conn() override {
        if (socket_ == -1) return;
        int s = socket_;
        // socket_ is cleared before the descriptor is closed, so the object never holds the number
        // of a closed descriptor, and a repeated call returns above.
        socket_ = -1;
        flmLockClntDestroy(s);
    }

    // Replies whose status word is preset to flmRcCommErr, to
    // flmRcInternalInconsistency, or that are cleared whole before the
    // exchange.
    enum Preset { kCommErr, kInconsistent, kZero };

    // Carries out one request and reply. It returns flmRcOK when a reply arrived and flmRcCommErr
    // otherwise, and it does not reopen a closed connection. The reply is preset even when nothing
    // is sent, so a caller that looks only at the status word still finds a defined value.
    template <class Result, class Request> int exchange(fnmDizMsgType type, Result *result,
                                                        Request *request, Preset preset,
                                                        uint32_t wait = 0, int *challenged = nullptr) {
        // The two non-zero presets write just the first 32 bits of the reply, so they suit only
        // reply types that begin with their status word. The other fields then stay undefined
        // until a reply fills them.
        if (preset == kZero) memset(result, 0, sizeof *result);
        else
            *reinterpret_cast<uint32_t *>(result) = preset == kCommErr
                                                        ? uint32_t(flmRcCommErr)
                                                        : uint32_t(flmRcInternalInconsistency);
        if (socket_ == -1) return flmRcCommErr;
        // A request that may wait at the server gets its wait on top of
        // the RPC time-out, for this exchange only.
        int savedTimeout = 0;
        // With an RPC time-out of 60 and a wait of 30 the exchange gets 90. Without this the
        // client would give up while the server is still rightly holding the request.
        if (wait != 0) {
            savedTimeout = fnmGetRpcTimeout();
            // The sum is formed in 64 bits because wait can use the full unsigned range:
            // 4000000000 + 60 does not fit an int and is cut to INT_MAX below.
            long long raised = wait == uint32_t(flmWaitForever) ? kWaitForeverRpcTimeout
                                                                : (long long)savedTimeout + wait;
            fnmSetRpcTimeout(raised > INT_MAX ? INT_MAX : int(raised));
        }
        // Marks the object as in use on the stack. If the exchange fails, the disconnect handler
        // reaches flmNukeConnForce, which would otherwise delete an unreferenced connection while
        // this method still has to use its members.
        busy = 1;
        // Gives the message layer the socket with two callbacks: one that names the peer in its
        // reports and one that takes the connection down when it is lost.
        fnmDizSocketDefault s(socket_, lockServerHostText, lockServerDisconnect);
        // The hello may be answered with a challenge first (a server of
        // another host): fnmHelloCall answers it.
        int rc = challenged != nullptr
                     ? fnmHelloCall(s, type, request, fnmDizMsgType(type + 1), result, challenged)
                     : fnmServerCall(s, type, request, fnmDizMsgType(type + 1), result);
        // Cleared only after the call has returned, when the handler can no longer run for this
        // exchange.
        busy = 0;
        // A failed exchange may have closed the socket (the disconnect
        // handler): it must not be closed a second time, when its number
        // may already belong to another descriptor.
        if (rc != 0 && socket_ != -1 && socketEntry(flmSession(), socket_) == nullptr) socket_ = -1;
        // The time-out set above is not tied to this connection, so it is put back after a failed
        // exchange as well.
        if (wait != 0) fnmSetRpcTimeout(savedTimeout);
        return rc == 0 ? flmRcOK : flmRcCommErr;
    }

    int begintrans(flmProtBeginTransStat *r, flmProtBeginTransArg *q) override {
        return exchange(fnmDizMsgLsBeginTrans, r, q, kZero);
    }
    int killls(flmStat *r, flmProt_kill_ls_arg *q) override {
        return exchange(fnmDizMsgLsKillLS, r, q, kInconsistent);
    }
    int endtrans(flmTmStmpInfo *r, flmProtEndTransArg *q) override {
        return exchange(fnmDizMsgLsEndTrans, r, q, kZero);
    }
    // Only the two lock calls pass a wait, since their request may queue at the server. They are
    // also the ones preset to flmRcCommErr, so an unanswered lock can't be taken for a granted
    // one.
    int lock2(flmStat *r, flmProtLockArg *q) override {
        return exchange(fnmDizMsgLsLock2, r, q, kCommErr, q->waitTime);
    }
    int lock1(flmTmStmpInfo *r, flmProtLockArg *q) override {
        return exchange(fnmDizMsgLsLock1, r, q, kCommErr, q->waitTime);
    }
    int downgrade(flmTmStmpInfo *r, flmProtEndTransArg *q) override {
        return exchange(fnmDizMsgLsDowngrade, r, q, kZero);
    }
    // The requests preset to flmRcInternalInconsistency reply with a plain flmStat. An exchange
    // that fails leaves that word in place, so the status does not look like an answer of the
    // server.
    int unlock2(flmStat *r, flmProtLockArg *q) override {
        return exchange(fnmDizMsgLsUnlock2, r, q, kInconsistent);
    }
    // The only request that may be challenged. The return value still reports the exchange alone:
    // a refused hello gives flmRcOK here with the refusal in r->result, and the signal is raised
    // in addition.
    int initconn(flmInitConnStat *r, flmInitConnArg *q) override {
        int challenged = 0;
        const int rc = exchange(fnmDizMsgLsInitConn, r, q, kZero, 0, &challenged);
        // A server that challenged and then refuses the hello refused the
        // answer (a server past its connection limit refuses before it
        // reads the hello).
        if (rc == flmRcOK && challenged && r->result != flmRcOK)
            fciSignal(fvErrorLevelSystemError, &fnmeAuthRefused, nullptr,
                      host != nullptr ? host : "");
        return rc;
    }
    int setlstime(flmTmStmpInfo *r, flmProtEndTransArg *q) override {
        return exchange(fnmDizMsgLsSetLSTime, r, q, kZero);
    }
    int getlstime(flmTmStmpInfo *r, flmProtEndTransArg *q) override {
        return exchange(fnmDizMsgLsGetLSTime, r, q, kZero);
    }
    int getocstat(flmTmStmpInfo *r, flmProtTmStmpArg *q) override {
        return exchange(fnmDizMsgLsGetOCStat, r, q, kZero);
    }
    int registerfd(flmProtBeginTransStat *r, flmProtBeginTransArg *q) override {
        return exchange(fnmDizMsgLsRegisterFd, r, q, kZero);
    }
    int norecoverfd(flmProtBeginTransStat *r, flmProtBeginTransArg *q) override {
        return exchange(fnmDizMsgLsNoRecoverFd, r, q, kZero);
    }
    int probe(flmStat *r, flmProtLockArg *q) override {
        return exchange(fnmDizMsgLsProbe, r, q, kInconsistent);
    }
    int probetrans(flmStat *r, flmRsrcOwnersArg *q) override {
        return exchange(fnmDizMsgLsProbeTrans, r, q, kInconsistent);
    }
    int getreadonlytransinfo(flmRsrcOwnerLst *r, flmProtBeginTransArg *q) override {
        return exchange(fnmDizMsgLsGetReadOnlyTransInfo, r, q, kZero);
    }
    int startresync(flmStat *r, flmStartResyncArg *q) override {
        return exchange(fnmDizMsgLsStartResync, r, q, kInconsistent);
    }
    int resyncdb(flmStat *r, flmResyncDBArg *q) override {
        return exchange(fnmDizMsgLsResyncDB, r, q, kInconsistent);
    }
    int getlockstat2(flmLockStat *r, flmLockStatArg *q) override {
        return exchange(fnmDizMsgLsGetLockStat2, r, q, kZero);
    }
    int getrsrcowners2(flmRsrcOwnerLst *r, flmRsrcOwnersArg *q) override {
        return exchange(fnmDizMsgLsGetRsrcOwners2, r, q, kZero);
    }
    int releasebyuserid(flmStat *r, flmProtEndTransArg *q) override {
        return exchange(fnmDizMsgLsReleaseByUserId, r, q, kInconsistent);
    }
    int getrsvowners(flmRsvOwners *r, flmRsvOwnersArg *q) override {
        return exchange(fnmDizMsgLsGetRsvOwners, r, q, kZero);
    }
    int gettransinfo2(flmRsrcOwnerLst *r, flmRsrcOwnersArg *q) override {
        return exchange(fnmDizMsgLsGetTransInfo2, r, q, kZero);
    }
    int getwaiters2(flmLockStat *r, flmLockStatArg *q) override {
        return exchange(fnmDizMsgLsGetWaiters2, r, q, kZero);
    }
    int systime(flm_sys_time_t *r, flm_sys_time_arg *q) override {
        return exchange(fnmDizMsgLsSysTime, r, q, kZero);
    }
    int release2(flmStat *r, flmProtLockArg *q) override {
        return exchange(fnmDizMsgLsRelease2, r, q, kInconsistent);
    }
    int reserve2(flmStat *r, flmProtLockArg *q) override {
        return exchange(fnmDizMsgLsReserve2, r, q, kInconsistent);
    }
    int unlockoc(flmTmStmpInfo *r, flmProtLockArg *q) override {
        return exchange(fnmDizMsgLsUnlockOC, r, q, kZero);
    }
    int vpcreatefile(flmVpRetval *r, flmVpCreateFileRequest *q) override {
        return exchange(fnmDizMsgLsVpCreateFile, r, q, kZero);
    }
    int vpdeletefile(flmVpRetval *r, flmVpViewIdRequest *q) override {
        return exchange(fnmDizMsgLsVpDeleteFile, r, q, kZero);
    }
    int vpgetview(flmVpGetViewRetval *r, flmVpGetViewRequest *q) override {
        return exchange(fnmDizMsgLsVpGetView, r, q, kZero);
    }
    int vpnewinvite(flmVpGetViewRetval *r, flmVpViewIdRequest *q) override {
        return exchange(fnmDizMsgLsVpNewInvite, r, q, kZero);
    }
    int vpcommitinvite(flmVpRetval *r, flmVpCommitInviteRequest *q) override {
        return exchange(fnmDizMsgLsVpCommitInvite, r, q, kZero);
    }
    int vpabortinvite(flmVpRetval *r, flmVpViewIdRequest *q) override {
        return exchange(fnmDizMsgLsVpAbortInvite, r, q, kZero);
    }
    int vpcheckviewid(flmVpRetval *r, flmVpViewIdRequest *q) override {
        return exchange(fnmDizMsgLsVpCheckViewId, r, q, kZero);
    }
    int vpupdatesync(flmVpRetval *r, flmVpViewArgRequest *q) override {
        return exchange(fnmDizMsgLsVpUpdateSync, r, q, kZero);
    }
    int getversionlist(flmVersionList *r, flmGetVersionListRequest *q) override {
        return exchange(fnmDizMsgLsGetVersionList, r, q, kZero);
    }
    int serverid(flmServerIDStat *r, flm_sys_time_arg *q) override {
        return exchange(fnmDizMsgLsServerId, r, q, kZero);
    }

private:
    int socket_;          // -1 while closed
    // Kept so that open_conn can pass the same value again when a closed connection is reopened.
    uint32_t partition_;  // recorded with the socket
};

// ---- The no-op connection of a process that is its own lock server --------------

class flmLocalConnectionInfo : public flmConnectionInfo {
public:
    explicit flmLocalConnectionInfo(const char *h) : flmConnectionInfo(h) {}

    // Clears the whole reply, so counts and pointers in it read as empty, and reports a completed
    // call. The template takes the size from the reply's static type, which is why each method can
    // share it.
    template <class Result> static int zero(Result *r) {
        memset(r, 0, sizeof *r);
        return flmRcOK;
    }

    int begintrans(flmProtBeginTransStat *r, flmProtBeginTransArg *) override {
        zero(r);
        // Every transaction gets the same id, as there is no server that would hand out different
        // ones; probetrans below recognises exactly this id.
        r->tranId = flmLocalTranId;
        return flmRcOK;
    }
    int probetrans(flmStat *r, flmRsrcOwnersArg *q) override {
        zero(r);
        // Here word holds the transaction id to test. An unknown id is still a completed call: the
        // method returns flmRcOK and only the result says flmRcInvTransId.
        r->result = q->word == uint32_t(flmLocalTranId) ? flmRcOK : flmRcInvTransId;
        return flmRcOK;
    }
    int serverid(flmServerIDStat *r, flm_sys_time_arg *) override {
        zero(r);
        // The zeroed strings are paired with a failing status, so flmFreeServerID has nothing to
        // release for this reply.
        r->result = flmRcIncompatible;
        return flmRcOK;
    }
    int killls(flmStat *r, flmProt_kill_ls_arg *) override { return zero(r); }
    int endtrans(flmTmStmpInfo *r, flmProtEndTransArg *) override { return zero(r); }
    int lock2(flmStat *r, flmProtLockArg *) override { return zero(r); }
    int lock1(flmTmStmpInfo *r, flmProtLockArg *) override { return zero(r); }
    int downgrade(flmTmStmpInfo *r, flmProtEndTransArg *) override { return zero(r); }
    int unlock2(flmStat *r, flmProtLockArg *) override { return zero(r); }
    // The zeroed reply carries level 0, so flmOpenConnAndInit records protocolLevel 0 whether or
    // not the check word matches, and flmServerID then answers flmRcIncompatible without asking
    // the connection.
    int initconn(flmInitConnStat *r, flmInitConnArg *) override { return zero(r); }
    int setlstime(flmTmStmpInfo *r, flmProtEndTransArg *) override { return zero(r); }
    int getlstime(flmTmStmpInfo *r, flmProtEndTransArg *) override { return zero(r); }
    int getocstat(flmTmStmpInfo *r, flmProtTmStmpArg *) override { return zero(r); }
    int registerfd(flmProtBeginTransStat *r, flmProtBeginTransArg *) override { return zero(r); }
    int norecoverfd(flmProtBeginTransStat *r, flmProtBeginTransArg *) override { return zero(r); }
    int probe(flmStat *r, flmProtLockArg *) override { return zero(r); }
    int getreadonlytransinfo(flmRsrcOwnerLst *r, flmProtBeginTransArg *) override {
        return zero(r);
    }
    int startresync(flmStat *r, flmStartResyncArg *) override { return zero(r); }
    int resyncdb(flmStat *r, flmResyncDBArg *) override { return zero(r); }
    int getlockstat2(flmLockStat *r, flmLockStatArg *) override { return zero(r); }
    int getrsrcowners2(flmRsrcOwnerLst *r, flmRsrcOwnersArg *) override { return zero(r); }
    int releasebyuserid(flmStat *r, flmProtEndTransArg *) override { return zero(r); }
    int getrsvowners(flmRsvOwners *r, flmRsvOwnersArg *) override { return zero(r); }
    int gettransinfo2(flmRsrcOwnerLst *r, flmRsrcOwnersArg *) override { return zero(r); }
    int getwaiters2(flmLockStat *r, flmLockStatArg *) override { return zero(r); }
    int systime(flm_sys_time_t *r, flm_sys_time_arg *) override { return zero(r); }
    int release2(flmStat *r, flmProtLockArg *) override { return zero(r); }
    int reserve2(flmStat *r, flmProtLockArg *) override { return zero(r); }
    int unlockoc(flmTmStmpInfo *r, flmProtLockArg *) override { return zero(r); }
    int vpcreatefile(flmVpRetval *r, flmVpCreateFileRequest *) override { return zero(r); }
    int vpdeletefile(flmVpRetval *r, flmVpViewIdRequest *) override { return zero(r); }
    int vpgetview(flmVpGetViewRetval *r, flmVpGetViewRequest *) override { return zero(r); }
    int vpnewinvite(flmVpGetViewRetval *r, flmVpViewIdRequest *) override { return zero(r); }
    int vpcommitinvite(flmVpRetval *r, flmVpCommitInviteRequest *) override { return zero(r); }
    int vpabortinvite(flmVpRetval *r, flmVpViewIdRequest *) override { return zero(r); }
    int vpcheckviewid(flmVpRetval *r, flmVpViewIdRequest *) override { return zero(r); }
    int vpupdatesync(flmVpRetval *r, flmVpViewArgRequest *) override { return zero(r); }
    int getversionlist(flmVersionList *r, flmGetVersionListRequest *) override { return zero(r); }
};

}  // namespace

extern "C" {

// The factory used for connections to this host. While it is null, createConn opens TCP
// connections for all hosts, the local one included.
flmLocalConnFunc flmLocalConnFunction = nullptr;

// Returns null when the object can't be allocated. A failed copy of the host name shows only as a
// null host, which createConn checks.
flmConnectionInfo *flmNewLocalConn(const char *host) {
    return new (std::nothrow) flmLocalConnectionInfo(host);
}

// Affects connections created from now on. One already in a session's cache keeps its kind, so
// this has to be called before the first local connection is made.
void flmInLockServer(void) { flmLocalConnFunction = flmNewLocalConn; }

// Returns only connections that are already open. The result belongs to the caller and is not in
// any cache yet; createConn adds it there.
flmConnectionInfo *flmLockClientOpen(const char *host, uint32_t partition) {
    flmConnectionInfo *c = new (std::nothrow) flmSocketConnectionInfo(host, partition);
    if (c == nullptr) return nullptr;
    if (c->open_conn() != 1) {
        delete c;
        return nullptr;
    }
    return c;
}

// Meant for a connection taken straight from flmLockClientOpen. One that sits in a session's cache
// must go through flmNukeConnForce or flmCloseConn, or connTable and lastConn would keep pointing
// at freed memory.
void flmLockClientClose(flmConnectionInfo *connection) {
    if (connection == nullptr) return;
    connection->close_conn();
    delete connection;
}

// ---- The TCP connect ------------------------------------------------------------------

namespace {

// One connect to address bounded by the RPC time-out (non-blocking, then
// a wait): the socket, or -1 with errno.
int connectBounded(const sockaddr_in &address) {
    int s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s < 0) return -1;
    int one = 1;
    int size = fnmDizSocketBufferSize;
    // Lock requests are short messages that wait for a reply, so they must go out at once and not
    // be held back to be merged with later data.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The buffer sizes are set before the connect because TCP settles its window scaling while
    // connecting. The results are not checked: if an option can't be set, the socket works with
    // the system's default.
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    // The original flags are kept so that the last step can restore them exactly.
    int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0) {
        fprintf(stderr, "In connectToLockServer: error from fcntl - F_GETFL - set non-blocking\n");
        close(s);
        return -1;
    }
    if (fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0) {
        fprintf(stderr, "In connectToLockServer: error from fcntl - F_SETFL - set non-blocking\n");
        close(s);
        return -1;
    }
    if (connect(s, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS) {
            // close may overwrite errno, and flmLockClntCreate decides by errno whether to try the
            // next address.
            const int e = errno;
            close(s);
            errno = e;
            return -1;
        }
        pollfd p = {s, POLLIN | POLLOUT, 0};
        int ready;
        do {
            // The RPC time-out is in seconds and poll takes milliseconds: 60 becomes 60000. A poll
            // interrupted by a signal starts again with the full time.
            ready = poll(&p, 1, fnmGetRpcTimeout() * 1000);
        } while (ready < 0 && errno == EINTR);
        // Readiness only says that the attempt has ended, not how. The second connect tells the
        // outcome: success or EISCONN means connected, and any other errno is the reason of the
        // failure, such as ECONNREFUSED.
        if (ready <= 0 || (p.revents & (POLLIN | POLLOUT | POLLERR | POLLHUP)) == 0 ||
            (connect(s, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 &&
             errno != EISCONN)) {
            // When poll ran out of time or failed, errno says nothing about the connect, so
            // ETIMEDOUT is reported instead.
            const int e = ready <= 0 ? ETIMEDOUT : errno;
            close(s);
            errno = e;
            return -1;
        }
    }
    // Exchanges after this point use the socket in its original blocking mode; only the connect
    // itself needed the other one.
    if (fcntl(s, F_SETFL, flags) < 0) {
        fprintf(stderr, "In connectToLockServer: error from fcntl - F_SETFL - set blocking\n");
        close(s);
        return -1;
    }
    return s;
}

}  // namespace

// Opens a socket to the lock server of host and records it in the socket table. Returns the
// socket, or -1 with nothing left open.
int flmLockClntCreate(const char *host, uint32_t partition) {
    unsigned short port = 0;
    // The default port is fetched first, and fnmParseName then gets its address so that a port
    // given within the host name can replace it.
    fnmGetLockServerPort(&port);
    char name[fnmHostNameSize];
    fnmParseName(host != nullptr ? host : "", &port, name);
    in_addr candidates[2];
    const int count = fnmServerAddresses(name, candidates);
    int s = -1;
    // Stops at the first address that connects. If the first refuses, the second is tried; if the
    // first times out, the function gives up at once, so a dead host costs one time-out and not
    // two. No address at all skips the loop and returns -1.
    for (int i = 0; i < count && s < 0; ++i) {
        sockaddr_in address;
        memset(&address, 0, sizeof address);
        address.sin_family = AF_INET;
        // Stored without conversion: sin_port holds network byte order, so port has to be in that
        // order already.
        address.sin_port = port;
        address.sin_addr = candidates[i];
        s = connectBounded(address);
        // A server of this host that refuses its name's address may listen
        // on loopback alone: the next candidate.
        if (s < 0 && errno != ECONNREFUSED) return -1;
    }
    if (s < 0) return -1;
    // An unrecorded socket can't be used: after a failed call exchange looks it up here and takes
    // a missing entry to mean that the socket was closed. So it is closed again when it can't be
    // recorded.
    if (rememberSocket(host, s, partition) != 0) {
        close(s);
        errno = ENOMEM;
        return -1;
    }
    return s;
}

int flmLockClntDestroy(int socket) {
    flmSessionData *s = flmSession();
    if (s != nullptr && s->socketTable != nullptr) {
        fst_key k = key(socket);
        void *value = nullptr;
        // The entry goes before the descriptor is closed. The system may hand out the same number
        // for the next socket, which must not find the old host under it.
        if (fst_delete(s->socketTable, &k, &value)) freeSocketEntry(k, value, nullptr);
    }
    // Reached for sockets without an entry too, so the function closes whatever descriptor it is
    // given, exactly once per call.
    return close(socket);
}

}  // extern "C"

// ---- Cache and handles ------------------------------------------------------------------

namespace {

// Looks at the connection found last before searching the table, since requests tend to name the
// same host in a row. A hit in the table becomes the new lastConn; a miss leaves it as it was.
flmConnectionInfo *lookupConn(flmSessionData *s, const char *host) {
    if (s->lastConn != nullptr && strcmp(s->lastConn->host, host) == 0) return s->lastConn;
    void *value = nullptr;
    if (s->connTable == nullptr || !fst_lookup(s->connTable, key(host), &value)) return nullptr;
    s->lastConn = static_cast<flmConnectionInfo *>(value);
    return s->lastConn;
}

// Makes a connection and puts it into the cache. The caller must have found no entry for the host
// before, and the cache owns the result afterwards.
flmConnectionInfo *createConn(flmSessionData *s, const char *host, uint32_t partition) {
    flmConnectionInfo *c = (flmLocalConnFunction != nullptr && fnmIsLocalHost(host))
                               ? flmLocalConnFunction(host)
                               : flmLockClientOpen(host, partition);
    if (c == nullptr) return nullptr;
    // The key is the connection's own copy of the name, since the caller's string may not outlive
    // this call. If the insert fails, deleting the object also closes its socket.
    if (c->host == nullptr || fst_insert(s->connTable, key(c->host), c) < 0) {
        delete c;
        return nullptr;
    }
    return c;
}

// The order matters: the table key points into c->host, so the entry is taken out while the object
// still exists, and lastConn is cleared before it could dangle.
void removeConn(flmSessionData *s, flmConnectionInfo *c) {
    fst_key k = key(c->host);
    void *value = nullptr;
    fst_delete(s->connTable, &k, &value);
    if (s->lastConn == c) s->lastConn = nullptr;
    delete c;
}

// Used for tearing down the whole cache, so refCount is ignored. Handles that still point at these
// connections must not be used afterwards.
int deleteConn(fst_key, void *value, void *) {
    flmConnectionInfo *c = static_cast<flmConnectionInfo *>(value);
    c->close_conn();
    delete c;
    return FST_CONTINUE;
}

// On failure connTable stays null, which the functions that use the cache check for;
// flmCreateConnInt then simply returns no handle.
int initConnPkg(flmSessionData *s) {
    s->lastConn = nullptr;
    s->connTable = fst_init_table(fst_strcmp, fst_strhash);
    return s->connTable != nullptr ? flmRcOK : flmRcMemAllocErr;
}

// The table is freed straight after the walk, so the entries need not be deleted one by one, and
// the null pointer makes a second call harmless.
void nukeConnPkg(flmSessionData *s) {
    if (s->connTable == nullptr) return;
    fst_foreach(s->connTable, deleteConn, nullptr);
    fst_free_table(s->connTable);
    s->connTable = nullptr;
    s->lastConn = nullptr;
}

// Silences the session's error handler for a scope: the handshake of begin
// and register must not print while connecting.
class QuietErrors {
public:
    // Without an error-handling block there is nothing to silence, and the destructor tests the
    // same pointer.
    QuietErrors() : block_(fehSessionDataGetFunction()) {
        if (block_ == nullptr) return;
        handler_ = block_->errorHandler;
        saved_ = block_->savedErrorHandler;
        // The real handler stays reachable as the saved one while the null handler is in place.
        // Both previous values are kept here, so nested scopes unwind correctly.
        block_->savedErrorHandler = handler_;
        block_->errorHandler = fvNullErrorHandler;
    }
    ~QuietErrors() {
        if (block_ == nullptr) return;
        block_->errorHandler = handler_;
        block_->savedErrorHandler = saved_;
    }
    // A copy would restore the handlers a second time, at the end of a different scope.
    QuietErrors(const QuietErrors &) = delete;
    QuietErrors &operator=(const QuietErrors &) = delete;

private:
    fehSessionData *block_;
    fvErrorHandler handler_ = nullptr;
    fvErrorHandler saved_ = nullptr;
};

}  // namespace

extern "C" {

// Finds or makes the connection for host and hangs a new handle on it. All handles of a session
// for one host share a single connection; partition counts only when that connection is first
// made.
flmSrvrHndl *flmCreateConnInt(const char *host, uint32_t partition) {
    flmSessionData *s = flmSession();
    if (s == nullptr || s->connTable == nullptr) return nullptr;
    if (host == nullptr) host = "";
    flmConnectionInfo *c = lookupConn(s, host);
    if (c == nullptr) c = createConn(s, host, partition);
    // For a cached connection this is the point where one that was closed after a failure gets its
    // socket back. If that fails, the closed connection stays cached and the next call tries
    // again.
    if (c == nullptr || c->open_conn() != 1) return nullptr;
    flmSrvrHndl *h = static_cast<flmSrvrHndl *>(fosMalloc(sizeof(flmSrvrHndl)));
    if (h == nullptr) return nullptr;
    h->conn = c;
    h->session = s;
    h->tranId = 0;
    // Counted last, when nothing can fail any more, so each reference belongs to a handle that
    // exists.
    c->refCount++;
    return h;
}

// Adds the session's openHandles count to the plain handle. Such a handle must end through
// flmTermConn or flmCloseConn, which take the count back; flmNukeConn alone would not.
flmSrvrHndl *flmGetConn(const char *host, uint32_t partition) {
    flmSrvrHndl *h = flmCreateConnInt(host, partition);
    if (h != nullptr) h->session->openHandles++;
    return h;
}

flmConnectionInfo *flmGetConnectionInfo(flmSrvrHndl *handle) {
    return handle != nullptr ? handle->conn : nullptr;
}

// Gives up the handle and its reference but leaves the connection open in the cache, even at
// refCount 0, so that the next handle for the host can use it without a new connect and handshake.
void flmNukeConn(flmSrvrHndl *handle) {
    if (handle == nullptr) return;
    if (handle->conn != nullptr && handle->conn->refCount > 0) handle->conn->refCount--;
    handle->conn = nullptr;
    fosFree(handle);
}

void flmTermConn(flmSrvrHndl *handle) {
    if (handle == nullptr) return;
    // The session count is lowered first because flmNukeConn frees the handle from which the
    // session is read.
    if (handle->session != nullptr && handle->session->openHandles > 0)
        handle->session->openHandles--;
    flmNukeConn(handle);
}

// The handle's use ends once: the last user closes the connection and takes
// it out of the cache, and the handle is then ended without a connection.
void flmCloseConn(flmSrvrHndl *handle) {
    if (handle == nullptr) return;
    flmConnectionInfo *c = handle->conn;
    // Detached here because the reference is dropped by hand below. Otherwise flmNukeConn, reached
    // through flmTermConn, would lower refCount a second time.
    handle->conn = nullptr;
    if (c != nullptr) {
        if (c->refCount > 0) c->refCount--;
        // With two handles on a host the first close takes refCount from 2 to 1 and the socket
        // stays open; the second takes it to 0 and the connection is closed and removed.
        if (c->refCount == 0) {
            c->close_conn();
            flmSessionData *s = handle->session;
            // The cache is asked whether it holds this very object, so that a different connection
            // of the same host name is not removed in its place. After the call c may be deleted
            // and must not be touched.
            if (s != nullptr && lookupConn(s, c->host) == c) flmNukeConnForce(c->host);
        }
    }
    flmTermConn(handle);
}

// Closes the host's connection no matter who uses it, but deletes it only when no handle refers to
// it and no exchange is running on it. host may be the connection's own string, as it is not read
// after the lookup.
void flmNukeConnForce(const char *host) {
    flmSessionData *s = flmSession();
    if (s == nullptr || s->connTable == nullptr) return;
    flmConnectionInfo *c = lookupConn(s, host != nullptr ? host : "");
    if (c == nullptr) return;
    c->close_conn();
    if (c->refCount == 0 && !c->busy) removeConn(s, c);
}

}  // extern "C"

// ---- Handshake ------------------------------------------------------------------------------

int flmOpenConnAndInit(const char *host, uint32_t partition, flmSrvrHndl **handle) {
    *handle = flmGetConn(host, partition);
    // From here on every return except the one after flmRcNoMoreSockets leaves the handle set,
    // even with an error code, and the caller has to end it.
    if (*handle == nullptr) return flmRcCannotConnSrvr;
    flmConnectionInfo *c = (*handle)->conn;
    if (c == nullptr) return flmRcInvSrvrHndl;
    // One handshake serves all handles of an open connection. open_conn clears the flag whenever
    // it makes a new socket.
    if (c->initialised) return flmRcOK;
    flmInitConnStat stat;
    if (c->initconn(&stat, &gInitConnArg) != flmRcOK) return flmRcCommErr;
    // The level is believed only if the check word computed from it matches and it fits the 16
    // bits of protocolLevel; 65536 would otherwise be stored as 0. An unproven level becomes 0 but
    // does not fail the handshake.
    bool proven = stat.level <= 0xFFFF && stat.check == flmInitConnCheckWord(stat.level);
    c->protocolLevel = proven ? uint16_t(stat.level) : 0;
    if (stat.result == flmRcOK) {
        c->initialised = 1;
    } else if (stat.result == flmRcNoMoreSockets) {
        // With this answer the connection is of no use, so the handle is closed at once, and the
        // connection too if this was its last user.
        flmCloseConn(*handle);
        *handle = nullptr;
    }
    return int(stat.result);
}

int flmOpenConnAndInitQuietly(const char *host, uint32_t partition, flmSrvrHndl **handle) {
    // Lives until the function returns, so the handlers come back on each path, after the result
    // has been computed.
    QuietErrors quiet;
    return flmOpenConnAndInit(host, partition, handle);
}

// ---- Process and session ------------------------------------------------------------

namespace {

void flmSessionInit(void) {
    flmSessionData *s = flmSession();
    if (s == nullptr) return;
    // Has to come first: later code takes null tables and pointers in this block to mean "not made
    // yet".
    memset(s, 0, sizeof *s);
    // The result is not needed, since a missing table shows as a null connTable.
    initConnPkg(s);
    fnmGetHostName(s->localHost, int(sizeof s->localHost));
    s->localHost[sizeof s->localHost - 1] = '\0';
    uint32_t uid = uint32_t(getuid());
    // Points into the session block itself, so it is valid as long as the session and must not be
    // freed on its own.
    s->beginRequest.text2 = s->localHost;
    // The user, process and machine type go with each begin request built from this template, so
    // they are filled in once per session.
    s->beginRequest.tail[0] = uid;
    s->beginRequest.tail[1] = uint32_t(getpid());
    s->beginRequest.tail[2] = flmMachineType;
    s->lockRequest.userId = uid;
    s->reserveRequest.userId = uid;
}

void flmSessionTerm(void) {
    flmSessionData *s = flmSession();
    if (s == nullptr) return;
    // Closing the connections first takes their entries out of socketTable, so the walk below
    // meets only entries that no cached connection owned.
    nukeConnPkg(s);
    if (s->socketTable != nullptr) {
        fst_foreach(s->socketTable, freeSocketEntry, nullptr);
        fst_free_table(s->socketTable);
        s->socketTable = nullptr;
    }
    flmFreeLockStat(&s->lockStat);
    flmFreeLockStat(&s->waiters);
    flmFreeRsvOwners(&s->rsvOwners);
    flmFreeRsrcOwnerLst(&s->rsrcOwners);
    flmFreeRsrcOwnerLst(&s->readOnlyTrans);
    flmFreeRsrcOwnerLst(&s->transInfo);
}

}  // namespace

extern "C" {

void flmProcessInit(void) {
    if (gProcessStarted) return;
    // Set before the other layers start, so that a nested call coming from one of them returns
    // instead of running the start again.
    gProcessStarted = true;
    fcmProcessInit();
    fehProcessInit();
    fnmProcessInit();
    // Registered last, after the layers that flmSessionInit builds on, such as the host name
    // lookup. The size given here is that of the block flmSession returns.
    fcmComponentRegister(fcmComponentFlm, nullptr, sizeof(flmSessionData), flmSessionInit, nullptr,
                         flmSessionTerm);
}

// The callback is kept per session, not per process; without a session the call has no effect.
void flmRegisterReconnectCallback(flmReconnectCallback callback) {
    flmSessionData *s = flmSession();
    if (s != nullptr) s->reconnect = callback;
}

int flmServerID(flmServerIDStat *result, flmSrvrHndl *handle) {
    flmConnectionInfo *c = flmGetConnectionInfo(handle);
    if (c == nullptr) return flmRcInvSrvrHndl;
    // Levels 0 to 2 are turned away and 3 is the first to pass. A connection without a proven
    // handshake has level 0 and is turned away too. On this return result has not been written, so
    // only flmRcOK makes it readable.
    if (c->protocolLevel <= 2) return flmRcIncompatible;
    flm_sys_time_arg request = {0};
    if (c->serverid(result, &request) != flmRcOK) return flmRcCommErr;
    return int(result->result);
}

void flmFreeServerID(flmServerIDStat *result) {
    // The strings are released only for a reply with a good status, so result must have been
    // filled or cleared before.
    if (result == nullptr || result->result != flmRcOK) return;
    free_string2(&result->version);
    free_string2(&result->program);
    free_string2(&result->user);
    free_string2(&result->fourth);
}

// ---- Forwarding for the lock server's switchover ---------------------------------

int flsbegintrans_7(flmProtBeginTransStat *result, flmProtBeginTransArg *request,
                    flmConnectionInfo *connection) {
    // These forwarders work on a bare connection without a handle and reach either kind through
    // its virtual methods. A null connection reads as a failed exchange, and the result is then
    // left untouched.
    return connection != nullptr ? connection->begintrans(result, request) : flmRcCommErr;
}
int flslock2_7(flmStat *result, flmProtLockArg *request, flmConnectionInfo *connection) {
    return connection != nullptr ? connection->lock2(result, request) : flmRcCommErr;
}
int flsunlock2_7(flmStat *result, flmProtLockArg *request, flmConnectionInfo *connection) {
    return connection != nullptr ? connection->unlock2(result, request) : flmRcCommErr;
}
int flsendtrans_7(flmTmStmpInfo *result, flmProtEndTransArg *request,
                  flmConnectionInfo *connection) {
    return connection != nullptr ? connection->endtrans(result, request) : flmRcCommErr;
}
int flsinitconn_7(flmInitConnStat *result, flmInitConnArg *request, flmConnectionInfo *connection) {
    return connection != nullptr ? connection->initconn(result, request) : flmRcCommErr;
}
int flsresyncdb_7(flmStat *result, flmResyncDBArg *request, flmConnectionInfo *connection) {
    return connection != nullptr ? connection->resyncdb(result, request) : flmRcCommErr;
}

}  // extern "C"
