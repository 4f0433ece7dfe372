// The data server's client: the session's connections and their security
// contexts, credentials, directives, the probes, the stop and purge
// requests, and the client's installation into the front end.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fileaccess/fnm_rpc.h"
#include "messaging/fnm_diz_internal.h"
#include "platform/feh.h"
#include "platform/fos.h"
#include "platform/fst.h"

namespace {

// Both hooks are plain globals of this file, shared by the sessions of the process, while the
// tables and the probe cache belong to one session. A null hook means nobody is told.
// fnmDizDirective tests for null before each call.
fnmWaitLongerFunc waitLongerHook = nullptr;
fnmTryAnotherHostFunc tryAnotherHostHook = nullptr;

// The first placeholder takes the host, the second the reason. setCannotConnect is the one place
// that fills it, so the order of its arguments must match.
const char *const kCannotConnect = "Can not connect to Ferravantis DIZ server on host \"%s\" - %s";

void setCannotConnect(const char *host, int code, const char *detail) {
    char text[fnmErrorTextSize];
    // A null host or detail becomes an empty string, because passing null for %s is undefined.
    // Text longer than the buffer is cut off by snprintf and stays terminated.
    snprintf(text, sizeof text, kCannotConnect, host != nullptr ? host : "",
             detail != nullptr ? detail : "");
    fnmSetLastErrorDiz(code, text);
}

fst_table *connectionTable(fnmSessionData *session, bool create) {
    // The table is made on the first connection. With create false, or when the table cannot be
    // made, the result is null, which getDizSocket reports as ENOMEM.
    if (session->dizConnections == nullptr && create)
        session->dizConnections = fst_init_table(fst_numcmp, fst_numhash);
    return session->dizConnections;
}

// Releases what the entry owns, its host copy and its security context, and then the entry itself.
// It neither closes the socket nor takes the entry out of the table; shutdownDizSocket does both
// before it calls this.
void freeEntry(DizConnectionEntry *entry) {
    if (entry == nullptr) return;
    fosFree(entry->host);
    fvfs_deleteSecurityContext(entry->security);
    fosFree(entry);
}

// Silences the session's error handler for a scope: the probe must neither
// print nor call the application's handler.
class MutedErrors {
public:
    // Without a session block there is nothing to mute, and both constructor and destructor do
    // nothing. Otherwise the current handler is kept in kept_ for the destructor, and
    // savedErrorHandler receives it as well while the null handler is in force.
    MutedErrors() : block_(fehSessionDataGetFunction()) {
        if (block_ == nullptr) return;
        kept_ = block_->errorHandler;
        block_->savedErrorHandler = block_->errorHandler;
        block_->errorHandler = fvNullErrorHandler;
    }
    // Runs on every way out of the scope, so an early return cannot leave the session muted. The
    // handler put back is the one found by the constructor, even if another was set in between.
    ~MutedErrors() {
        if (block_ == nullptr) return;
        block_->savedErrorHandler = block_->errorHandler;
        block_->errorHandler = kept_;
    }
    // A copy would restore the handler a second time, possibly after a new one had been set, so
    // copying is ruled out.
    MutedErrors(const MutedErrors &) = delete;
    MutedErrors &operator=(const MutedErrors &) = delete;

private:
    fehSessionData *block_;
    fvErrorHandler kept_ = nullptr;
};

// The front end's existence code for the data server's table.
int dizTableExists(const char *host, const char *path) {
    // fnmDizExists returns 0 both for an absent path and for a failed call, so the last error has
    // to tell them apart. It is cleared first, or an old error would turn a plain "absent" into
    // "unknown".
    fnmClearLastError();
    int answer = fnmDizExists(host, path);
    // The data server answers a directory with its existence code (4);
    // any other non-zero answer is a file.
    if (answer == fnmExistsDirectory) return fnmExistsDirectory;
    if (answer != 0) return fnmExistsFile;
    return fnmGetLastErrorCode() == 0 ? fnmExistsAbsent : fnmExistsUnknown;
}

// The three wrappers give the member functions the plain signature the aio table needs. The
// downcast is unchecked: the file passed in must be an fnmFileDiz.
int dizAioRead(fnmFileBase *file, fnmAioCb *cb) {
    return static_cast<fnmFileDiz *>(file)->readAio(cb);
}
int dizAioWrite(fnmFileBase *file, fnmAioCb *cb) {
    return static_cast<fnmFileDiz *>(file)->writeAio(cb);
}
int dizAioSync(fnmFileBase *file, fnmAioCb *cb) {
    return static_cast<fnmFileDiz *>(file)->syncAio(cb);
}

}  // namespace

// ---- Directives -----------------------------------------------------------------------

fnmDizDirectiveOutcome fnmDizDirective(const fnmError &error, unsigned honours,
                                       fnmDizDirectiveState &state) {
    // A directive travels in the error text with a zero code. A non-zero code is a real error,
    // even if its text happens to start with "!", and goes back to the caller as the answer.
    if (error.code != 0 || error.text[0] != '!') return fnmDizAnswer;
    int seconds = 0;
    // The caller chooses which directives it honours, and one it does not honour comes back as
    // fnmDizAnswer. So does a malformed one: "!wait" without a number fails the sscanf, and "!wait
    // -5" fails the range test.
    if ((honours & fnmDizHonourWait) && sscanf(error.text, "!wait %d", &seconds) == 1 &&
        seconds >= 0) {
        // Every wait counts at least a second, so that "!wait 0" cannot
        // keep a request going for ever either.
        state.waited += seconds > 0 ? seconds : 1;
        // waited adds up over all calls that share the state, so the limit covers the whole
        // operation. With a time-out of 60 and repeated "!wait 20", the totals 20, 40 and 60
        // resend, and 80 ends with ETIMEDOUT before any further sleep.
        if (state.waited > fnmGetRpcTimeout()) {
            fnmSetLastErrorErrno(ETIMEDOUT);
            return fnmDizWaitedTooLong;
        }
        // The hook hears of the wait before the sleep starts, and gets the server's own number: 0
        // stays 0 here although it was counted as 1.
        if (waitLongerHook != nullptr) waitLongerHook(seconds);
        fosSleepSeconds(unsigned(seconds));
        return fnmDizResend;
    }
    // The width of 255 leaves room for the terminator, so the host field must hold at least 256
    // bytes. The name ends at the first white space. The caller reads it from the state to
    // reconnect.
    if ((honours & fnmDizHonourTry) && sscanf(error.text, "!try %255s", state.host) == 1) {
        if (tryAnotherHostHook != nullptr) tryAnotherHostHook(state.host);
        return fnmDizRedirect;
    }
    return fnmDizAnswer;
}

// ---- Connection table -------------------------------------------------------------------

DizConnectionEntry *fnmDizEntry(int socket) {
    fnmSessionData *session = fnmSessionDataGet();
    void *value = nullptr;
    // Null is a normal answer: it means the socket has no entry, as with sockets from
    // fnmConnectToDiz directly or those whose entry could not be allocated. Callers then treat the
    // socket as a plain descriptor.
    if (socket < 0 || session->dizConnections == nullptr ||
        !fst_lookup(session->dizConnections, fst_key(intptr_t(socket)), &value))
        return nullptr;
    return static_cast<DizConnectionEntry *>(value);
}

void fnmDizClearPollSlot(fnmSessionData *session, int socket) {
    // Socket n uses slot n - 1, so socket 5 uses index 4. Socket 0 and numbers above
    // fnmPollSetSize have no slot, and the test keeps the index inside the array.
    if (socket < 1 || socket > fnmPollSetSize) return;
    const int index = socket - 1;
    session->pollSet[index].fd = -1;
    session->pollSet[index].events = 0;
    session->pollSet[index].revents = 0;
    if (index == session->pollHighest) session->pollHighest--;
}

// Opens a new connection on each call and enters it in the session's table with its host and
// security context. It returns the socket, or -1 with the last error set. The caller gives the
// socket back through shutdownDizSocket, which knows about the entry; a bare close would leave the
// entry behind.
int DizConnection::getDizSocket(const char *host) {
    fnmSessionData *session = fnmSessionDataGet();
    fst_table *table = connectionTable(session, true);
    if (table == nullptr) {
        fnmSetLastErrorErrno(ENOMEM);
        return -1;
    }
    fnmDizConnectResult connect;
    // Every path after the connect hands this record to fnmFreeMsg, also when the connect failed
    // before filling it, so its pointers must start as null.
    memset(&connect, 0, sizeof connect);
    const int socket = fnmConnectToDiz(host, &connect);
    if (socket < 0) {
        // The code of the failed connect is kept, while its text is wrapped in the longer message
        // with the host name. It must be fetched before setCannotConnect overwrites the last
        // error.
        fnmError last;
        fnmGetLastError(&last);
        setCannotConnect(host, last.code, last.message());
        fnmFreeMsg(fnmDizMsgConnectResult, &connect);
        return -1;
    }
    // The credential record holds 4096 bytes: a longer server credential
    // cannot be handed to the security library, so the connection is
    // refused rather than made with a record that disagrees with its data.
    if (connect.credential.length > uint32_t(fnmDizCredentialMax)) {
        // A credential of 5000 bytes gives the detail "server credential of 5000 bytes exceeds
        // 4096". The socket is closed directly, as it has no table entry yet.
        char detail[96];
        snprintf(detail, sizeof detail, "server credential of %u bytes exceeds %d",
                 unsigned(connect.credential.length), int(fnmDizCredentialMax));
        close(socket);
        setCannotConnect(host, EPROTO, detail);
        fnmFreeMsg(fnmDizMsgConnectResult, &connect);
        return -1;
    }

    auto *entry = static_cast<DizConnectionEntry *>(fosMalloc(sizeof(DizConnectionEntry)));
    char *hostCopy = fv_strdup(host != nullptr ? host : "");
    if (entry == nullptr || hostCopy == nullptr) {
        // Such a socket works, without credentials; its release closes it.
        fosFree(entry);
        fosFree(hostCopy);
        fnmFreeMsg(fnmDizMsgConnectResult, &connect);
        return socket;
    }
    memset(entry, 0, sizeof *entry);
    entry->host = hostCopy;
    entry->socket = socket;
    // The one reference belongs to the caller, and the first shutdownDizSocket without further
    // holders closes the socket.
    entry->refCount = 1;

    fvfsSecurityStruct credential;
    fnmDizCredentialInit(credential);
    credential.length = connect.credential.length;
    if (credential.length > 0 && connect.credential.data != nullptr)
        memcpy(credential.data, connect.credential.data, credential.length);
    struct sockaddr_in peer;
    socklen_t peerLength = sizeof peer;
    memset(&peer, 0, sizeof peer);
    // A failed lookup does not give up the connection. The address is zeroed again, since its
    // content is not to be relied on after an error, and the context is created with that empty
    // address.
    if (getpeername(socket, reinterpret_cast<struct sockaddr *>(&peer), &peerLength) != 0) {
        perror("getpeername");
        memset(&peer, 0, sizeof peer);
    }
    entry->security =
        fvfs_createSecurityContext(reinterpret_cast<struct sockaddr *>(&peer), &credential);

    // A failed insert ends like a failed allocation: the entry and its context go, and the caller
    // still gets a working socket that is later closed plainly.
    if (fst_insert(table, fst_key(intptr_t(socket)), entry) < 0) {
        freeEntry(entry);
        fnmFreeMsg(fnmDizMsgConnectResult, &connect);
        return socket;
    }
    fnmFreeMsg(fnmDizMsgConnectResult, &connect);
    return socket;
}

// Gives up one holder's claim on a socket. With an entry, the last holder closes the descriptor
// and removes the entry. Without one, the socket is closed here unless the disconnect callback has
// already done so. A negative socket is ignored.
void DizConnection::shutdownDizSocket(int socket) {
    if (socket < 0) return;
    fnmSessionData *session = fnmSessionDataGet();
    DizConnectionEntry *entry = fnmDizEntry(socket);
    if (entry != nullptr) {
        if (entry->refCount > 1) {
            entry->refCount--;
        } else {
            // A connection the transport took down was shut down, not
            // closed: this is the one close of its descriptor.
            close(socket);
            // The entry must leave the table along with the descriptor. The system hands the
            // number out again, and fnmDizEntry would otherwise find the old host and context for
            // a new connection. The entry is freed last because the table still points to it until
            // the delete.
            fst_key key = fst_key(intptr_t(socket));
            fst_delete(session->dizConnections, &key, nullptr);
            freeEntry(entry);
        }
    } else if (session->lastClosedSocket == socket) {
        // Closed by the disconnect callback already; the number may name
        // another descriptor by now.
        session->lastClosedSocket = -1;
    } else {
        close(socket);
    }
    fnmDizClearPollSlot(session, socket);
}

// Sets the empty credential: a length of 0 and a terminator in the first byte. The rest of the
// data is left as it was, so readers must go by length.
void fnmDizCredentialInit(fvfsSecurityStruct &credential) {
    memcpy(credential.kind, "NONE", fvfsSecurityKindSize);
    credential.length = 0;
    credential.data[0] = '\0';
}

int getSecurityCredential(fnmSessionData *session, DizConnection &connection, const char *path,
                          int operation, fvfsSecurityStruct &credential) {
    // These early returns leave the credential untouched, so the caller must have run
    // fnmDizCredentialInit on it first. Both count as success, since working without security
    // contexts is a normal case.
    if (session == nullptr || !session->securityContexts || session->dizConnections == nullptr)
        return 0;
    DizConnectionEntry *entry = fnmDizEntry(connection.socket());
    // A connection without a context sends an empty credential; the
    // session's other connections keep theirs.
    if (entry == nullptr || entry->security == nullptr) return 0;
    if (entry->security->getCredential(operation, path, credential) != 0 ||
        credential.length > uint32_t(fnmDizCredentialMax)) {
        // After a failure the record may be half filled or carry a length beyond its buffer. It is
        // emptied so that a caller that ignores the result still sends a consistent record.
        fnmDizCredentialInit(credential);
        return -1;
    }
    return 0;
}

// ---- Socket callbacks ------------------------------------------------------------------------

extern "C" {

// The name belongs to the table entry and is valid until shutdownDizSocket frees that entry. A
// socket without an entry gets the fixed text, so the result can go straight to a %s.
const char *Host_Name(int socket) {
    DizConnectionEntry *entry = fnmDizEntry(socket);
    return entry != nullptr && entry->host != nullptr ? entry->host : "<unknown host>";
}

// The caller's buffer must hold fnmHostInfoSize bytes, because no size is passed in.
void Socket_Info(int socket, char *text) {
    snprintf(text, fnmHostInfoSize, "DIZ on host %s", Host_Name(socket));
}

void Socket_Disconnect_Handler(int socket) {
    if (socket < 0) return;
    DizConnectionEntry *entry = fnmDizEntry(socket);
    if (entry != nullptr) {
        // Its owner releases it later; until then the number stays taken.
        shutdown(socket, SHUT_RDWR);
        entry->disconnected = 1;
        return;
    }
    // With no entry, nobody else is recorded as holding the socket, so it is closed at once. The
    // number is noted so that a later shutdownDizSocket on it does not close it again.
    close(socket);
    fnmSessionDataGet()->lastClosedSocket = socket;
}

// ---- Probes, stop, purge ---------------------------------------------------------------------

uint8_t fnmDizRunning(const char *host) {
    fnmSessionData *session = fnmSessionDataGet();
    if (session->dizProbeCache == nullptr)
        session->dizProbeCache = fst_init_table(fst_strcmp, fst_strhash);
    // Null and the empty string share one cache slot, as a string table cannot hash a null key.
    const char *key = host != nullptr ? host : "";
    void *cached = nullptr;
    // The return value of the lookup tells "not cached" from a cached 0; the answer itself is
    // stored in the pointer value. Nothing here expires it, so the first answer for a host serves
    // later calls. fnmDizIsCurrentlyRunning asks anew each time.
    if (session->dizProbeCache != nullptr &&
        fst_lookup(session->dizProbeCache, fst_key(key), &cached))
        return uint8_t(intptr_t(cached));

    uint8_t answer = 0;
    {
        // The inner scope ends the muting as soon as the connection attempt is over, so the cache
        // work below runs with the session's own handler.
        MutedErrors muted;
        fnmDizConnectResult connect;
        memset(&connect, 0, sizeof connect);
        const int socket = fnmConnectToDiz(key, &connect);
        fnmFreeMsg(fnmDizMsgConnectResult, &connect);
        if (socket >= 0) {
            answer = 1;
            close(socket);
        }
    }
    if (session->dizProbeCache != nullptr) {
        // The table keeps the key pointer, and the caller's string may not live that long, so a
        // copy goes in. When the insert fails, the copy has no owner and is freed; the answer is
        // still returned, just not remembered.
        char *copy = fv_strdup(key);
        if (copy != nullptr &&
            fst_insert(session->dizProbeCache, fst_key(copy), (void *)intptr_t(answer)) < 0)
            fosFree(copy);
    }
    // A host without a server is a valid answer here, so the failed connect must not show up as
    // the session's last error.
    fnmClearLastError();
    return answer;
}

// Tries a real connection without using the cache. It returns -1 for a running server and 0
// otherwise, so callers should test for non-zero. Unlike fnmDizRunning it neither mutes the error
// handler nor clears the last error.
int fnmDizIsCurrentlyRunning(const char *host) {
    const int socket = fnmConnectToDiz(host, nullptr);
    if (socket < 0) return 0;
    close(socket);
    return -1;
}

int fnmDizKill(char *host, int mode, fnmDizStopResult &result) {
    // Set before the first connect, so that the caller can look at the text even when no server
    // was reached.
    result.text = nullptr;
    int socket = fnmConnectToDiz(host, nullptr);
    if (socket < 0) {
        result.status = 0;
        return 0;
    }
    fnmDizKillRequest request;
    memset(&request, 0, sizeof request);
    // Any non-zero mode goes out as all bits set, and zero as 0, so the caller's exact value does
    // not reach the server.
    request.mode = mode != 0 ? 0xFFFFFFFFu : 0;
    fnmSetDizId(request.requester);
    // Tries once a second until the server agrees to stop, for at most
    // the session's RPC time-out.
    long waited = 0;
    for (;;) {
        // No entry in the table: the socket is closed plainly.
        fnmDizSocketDefault peer(socket, Socket_Info, nullptr);
        const int rc =
            fnmServerCall(peer, fnmDizMsgKill, &request, fnmDizMsgKillResult, &result);
        // Each attempt uses a connection of its own, and it is dropped before the result is looked
        // at, so that none of the returns below leaves it open.
        peer.disconnect();
        if (rc != 0) return rc;
        // At the time limit the function also returns 0, with the server's last reply in result,
        // so the caller must check result.status. That reply is not freed here. With a limit of
        // 60, replies arrive with waited at 0 to 60, which makes 61 calls at most.
        if (result.status == 1 || waited >= fnmGetRpcTimeout()) return 0;
        // The reply to a refused attempt is released before the next call fills the same record.
        fnmFreeMsg(fnmDizMsgKillResult, &result);
        fosSleepSeconds(1);
        ++waited;
        socket = fnmConnectToDiz(host, nullptr);
        if (socket < 0) return 0;
    }
}

int fnmDizPurgeProcess(const char *host, const char *processHost, unsigned pid) {
    if (host == nullptr || host[0] == '\0' || processHost == nullptr || processHost[0] == '\0') {
        fnmSetLastErrorNM(EINVAL);
        return -1;
    }
    int socket = DizConnection::getDizSocket(host);
    if (socket < 0) return -1;
    fnmDizDirectiveState directives;
    int total = 0;
    // Stays -1 unless a final reply without an error arrives, so a failed call can leave the loop
    // without setting it.
    int result = -1;
    for (;;) {
        fnmDizPurgeProcessRequest request;
        memset(&request, 0, sizeof request);
        request.host = const_cast<char *>(processHost);
        request.pid = pid;
        fnmDizPurgeProcessResult reply;
        memset(&reply, 0, sizeof reply);
        fnmDizSocketDefault peer = fnmDizWrap(socket);
        if (fnmServerCall(peer, fnmDizMsgPurgeProcess, &request, fnmDizMsgPurgeProcessResult,
                          &reply) != 0) {
            fnmFreeMsg(fnmDizMsgPurgeProcessResult, &reply);
            break;
        }
        // The count is taken before the directive is examined, because a redirecting server may
        // have purged something itself. If the first host reports 3 and redirects, and the second
        // reports 2, the result is 5.
        if (int32_t(reply.count) > 0) total += int32_t(reply.count);
        if (fnmDizDirective(reply.error, fnmDizHonourTry, directives) == fnmDizRedirect) {
            fnmFreeMsg(fnmDizMsgPurgeProcessResult, &reply);
            DizConnection::shutdownDizSocket(socket);
            socket = DizConnection::getDizSocket(directives.host);
            // The old socket has already been released and there is no new one, so this returns
            // directly instead of passing the release below.
            if (socket < 0) return -1;
            continue;
        }
        // An error in the final reply discards the total: the caller gets -1 and the server's code
        // and text as the last error.
        if (reply.error.code != 0) fnmSetLastErrorDiz(reply.error.code, reply.error.text);
        else result = total;
        fnmFreeMsg(fnmDizMsgPurgeProcessResult, &reply);
        break;
    }
    DizConnection::shutdownDizSocket(socket);
    return result;
}

// Returns the earlier hook so that a caller can put it back later. Passing null switches the
// notice off.
fnmWaitLongerFunc fnmWaitLongerHook(fnmWaitLongerFunc hook) {
    fnmWaitLongerFunc previous = waitLongerHook;
    waitLongerHook = hook;
    return previous;
}

fnmTryAnotherHostFunc fnmTryAnotherHostHook(fnmTryAnotherHostFunc hook) {
    fnmTryAnotherHostFunc previous = tryAnotherHostHook;
    tryAnotherHostHook = hook;
    return previous;
}

// ---- Installation and session end ------------------------------------------------------

void fnmDizRegister(void) {
    // The tables are static because the installers receive their addresses and the front end uses
    // them after this function has returned. The existence entry is dizTableExists, which
    // translates the server's answer, and not the raw fnmDizExists.
    static const fnmFileAccessFunctions operations = {
        fnmDizOpen, fnmDizOpenDir, fnmDizRemove, fnmDizRename, dizTableExists,
        // The data server's name operations are its own to make durable.
        nullptr};
    fnmInstallFileSystem(fnmFsDiz, &operations, nullptr);
    fnmInstallHostProbe(fnmFsDiz, fnmDizRunning, nullptr);
    static const fnmDizAioFunctions aio = {dizAioRead, dizAioWrite, dizAioSync, fnmDizAioWait,
                                                fnmDizAioForget};
    fnmInstallDizAio(&aio, nullptr);
}

}  // extern "C"

namespace {
// The front end lies below this layer: the client installs itself when the
// library is loaded.
[[maybe_unused]] const bool registered = (fnmDizRegister(), true);
}  // namespace
