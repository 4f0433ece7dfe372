// The socket loop: listening, accepting, one request at a time under the
// server mutex, socket destinations of lock results, disconnects and the
// kill request.
#include "lockserver/fls_net.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "dataserver/diz_error.h"
#include "fileaccess/fnm_host.h"
#include "lockserver/fls_lock.h"
#include "messaging/fnm_transport.h"
#include "platform/fos.h"
#include "storage/fvp_viewtable.h"
#include "transactions/flm.h"

namespace {

// The longest the loop sleeps while a limited wait is pending, so that an
// expiry follows the kernel's clock whatever drives it.
const int kMaxWaitWithTimeoutsMs = 1000;
// Clients accepted per wake-up, so that a flood of connections cannot keep
// the loop from serving the clients it has.
const int kAcceptBatch = 64;
// How long the loop waits for the byte a successful killer sends (or its
// hang-up) before it closes the killer's socket.
const int kKillerByteWaitMs = 2000;
const int kListenBacklog = 64;

// The largest record of a request the server serves: what is cleared
// before each receive, since some requests (71) leave their record as it
// was and another request's words must never be read for them.
constexpr size_t kRequestRecordMax =
    std::max({sizeof(flmInitConnArg), sizeof(flmRsvOwnersArg), sizeof(flmRsrcOwnersArg),
              sizeof(flmProtLockArg), sizeof(flm_sys_time_arg), sizeof(flmProtTmStmpArg),
              sizeof(flmProtBeginTransArg), sizeof(flmProtEndTransArg), sizeof(flmLockStatArg),
              sizeof(flmProt_kill_ls_arg), sizeof(flmStartResyncArg), sizeof(flmResyncDBArg),
              sizeof(fnmDizVpViewArgRequest), sizeof(fnmDizVpViewIdRequest),
              sizeof(fnmDizVpGetViewRequest), sizeof(flmGetVersionListRequest),
              sizeof(CFlsEvmnRequest)});

// A client socket as the message layer sees it. A failure never closes the
// descriptor here: only the listener closes client sockets, after telling
// their destinations (LsServer::clientGone). broken, when given, is told
// which socket failed.
class flsClientSocket : public fnmDizSocket {
public:
    flsClientSocket(int socket, int *broken) : fnmDizSocket(socket), broken_(broken) {}
    char *host_info(char (&text)[fnmHostInfoSize]) override {
        snprintf(text, fnmHostInfoSize, "(no connection info for socket %ld)", long(socket_));
        return text;
    }
    void disconnect() override {
        if (broken_ != nullptr && socket_ != -1) *broken_ = socket_;
        socket_ = -1;
    }

private:
    int *broken_;
};

bool setBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) {
        Signal_Error("fcntl(F_GETFL)", errno);
        return false;
    }
    if (fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        Signal_Error("fcntl(F_SETFL)", errno);
        return false;
    }
    return true;
}

}  // namespace

// ---- Destinations of socket clients ------------------------------------------------

struct flsLockResultSocket {
    flsLockResultDestination base;  // first: the core sees only this
    LsServer *owner;
    int socket;                     // -1 once the client has gone
    bool lock1;                     // answers with a timestamp (type 80)
    bool live;
    flsLockResultSocket *nextMade;
    flsLockResultSocket *nextFree;
};

namespace {

flsLockResultSocket *self(const flsLockResultDestination *d) {
    return reinterpret_cast<flsLockResultSocket *>(const_cast<flsLockResultDestination *>(d));
}

int sendLockResult(flsLockResultDestination *d, const flmProtLockArg *request, uint32_t status) {
    flsLockResultSocket *r = self(d);
    LsServer *owner = r->owner;
    int rc = -1;
    if (r->socket != -1) {
        if (r->lock1) {
            flmTmStmpInfo reply = {status, {0, 0xFFFFFFFFu}};
            if (status == flmRcOK && request->count > 0)
                reply.timestamp[1] = ocOcTmStmp(&owner->service()->server->clock, &request->entries[0]);
            flsClientSocket socket(r->socket, nullptr);
            rc = fnmSendMsg(socket, fnmDizMsgLsLock1Result, &reply);
        } else {
            flmStat reply = {status};
            flsClientSocket socket(r->socket, nullptr);
            rc = fnmSendMsg(socket, fnmDizMsgLsLock2Result, &reply);
        }
    }
    owner->releaseDestination(r);
    return rc == 0 ? 0 : -1;
}

uintptr_t socketClient(const flsLockResultDestination *d) {
    return static_cast<uintptr_t>(self(d)->socket);
}

void establishSocketTimeout(flsLockResultDestination *d, Req *request, uint32_t seconds) {
    LsServer *owner = self(d)->owner;
    tlInsert(owner->service()->server, request, seconds);
    // A wait queued by another thread may be due before the loop next wakes.
    if (!owner->inListener()) owner->wake();
}

void cancelSocketTimeout(flsLockResultDestination *d, Req *request) {
    tlDel(self(d)->owner->service()->server, request);
}

}  // namespace

// ---- The abstract server --------------------------------------------------------------

int fvNetServer::acceptConnection(int listenSocket) {
    int fd = accept4(listenSocket, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK) Signal_Error("accept", errno);
        return -1;
    }
    int one = 1;
    int size = fnmDizSocketBufferSize;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (!setBlocking(fd)) {
        close(fd);
        return -1;
    }
    return fd;
}

extern "C" int flsGetListenSocket(unsigned short port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Signal_Error("socket", errno);
        return -1;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = port;
    const char *step = nullptr;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) step = "bind";
    else if (listen(fd, kListenBacklog) != 0) step = "listen";
    if (step == nullptr) {
        int flags = fcntl(fd, F_GETFL, 0);
        if (flags < 0) step = "fcntl(F_GETFL)";
        else if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) step = "fcntl(F_SETFL)";
    }
    if (step != nullptr) {
        Signal_Error(step, errno);
        close(fd);
        return -1;
    }
    return fd;
}

// ---- LsServer ------------------------------------------------------------------------

LsServer::LsServer(flsService *service, pthread_mutex_t *mutex)
    : service_(service), mutex_(mutex), listener_() {
    request_ = static_cast<fnmAllPossibleRequests *>(fosCalloc(1, sizeof(fnmAllPossibleRequests)));
    reply_ = static_cast<fnmAllPossibleRequests *>(fosCalloc(1, sizeof(fnmAllPossibleRequests)));
    if (pipe2(wakePipe_, O_NONBLOCK | O_CLOEXEC) != 0) {
        Signal_Error("pipe", errno);
        wakePipe_[0] = wakePipe_[1] = -1;
    }
}

LsServer::~LsServer() {
    destruct();
    closeAll();
    for (int &fd : wakePipe_) {
        if (fd != -1) close(fd);
        fd = -1;
    }
    fosFree(request_);
    fosFree(reply_);
    while (pool_ != nullptr) {
        flsLockResultSocket *next = pool_->nextMade;
        fosFree(pool_);
        pool_ = next;
    }
}

void LsServer::destruct() {
    fosFree(fullName_);
    fullName_ = nullptr;
}

void LsServer::setFullServerName(const char *name) {
    fosFree(fullName_);
    fullName_ = name != nullptr ? fv_strdup(name) : nullptr;
}

unsigned short LsServer::getTcpPort() {
    unsigned short port = 0;
    return fnmGetLockServerPort(&port);
}

void LsServer::lock() {
    if (mutex_ != nullptr) pthread_mutex_lock(mutex_);
}

void LsServer::unlock() {
    if (mutex_ != nullptr) pthread_mutex_unlock(mutex_);
}

bool LsServer::inListener() const { return listening_ && pthread_equal(pthread_self(), listener_); }

int LsServer::getSelectTimeoutValue() {
    lock();
    int seconds = setTimeout(service_->server);
    unlock();
    if (seconds < 0) return -1;
    return std::min(seconds * 1000, kMaxWaitWithTimeoutsMs);
}

int LsServer::isServerActive() { return fvCheckLS(nullptr); }

int LsServer::killServer() {
    char host[fnmHostNameSize];
    if (fnmGetHostName(host, int(sizeof host)) != 0) return -1;
    host[sizeof host - 1] = '\0';
    int rc = flmKillLockServer(host, 1);
    return rc == flmRcOK || rc == flmRcCannotConnSrvr ? 0 : -1;
}

int LsServer::processArguments(int argc, char **argv) {
    if (argc < 2) return 1;
    if (strcmp(argv[1], "-FV_TRACE") == 0) return 1;
    if (strcmp(argv[1], "-FV_NO_AUTOREC") == 0) {
        service_->server->autorec = 0;
        return 1;
    }
    if (autoRec_ == nullptr) return 0;
    lock();
    // Only these arguments start the recovery log anew.
    unixInitRecoveryLog(autoRec_, fullName_ != nullptr ? fullName_ : getPackageName());
    for (int i = 1; i < argc; ++i) rcRecoverFD(autoRec_, 0, 0, argv[i]);
    unlock();
    return 1;
}

int LsServer::vpInit() {
    return fvpInitLS("fvls-13", FLS_DEFAULT_SPOOL_DIRECTORY, int(getTcpPort()));
}

void LsServer::reset_resync_flags() {
    resyncActive_ = false;
    resyncSocket_ = -1;
}

void LsServer::postNetProcessingRoutine() {
    lock();
    if (setTimeout(service_->server) == 0) ckTimeout(service_->server);
    unlock();
}

void LsServer::requestStop() {
    stop_ = true;
    wake();
}

void LsServer::wake() {
    if (wakePipe_[1] == -1) return;
    char byte = 1;
    // A full pipe already holds a wake-up.
    (void)!write(wakePipe_[1], &byte, 1);
}

flsLockResultSocket *LsServer::newDestination(int socket, bool lock1) {
    flsLockResultSocket *d = free_;
    if (d != nullptr) {
        free_ = d->nextFree;
    } else {
        d = static_cast<flsLockResultSocket *>(fosCalloc(1, sizeof(flsLockResultSocket)));
        if (d == nullptr) return nullptr;
        d->nextMade = pool_;
        pool_ = d;
    }
    d->base.sendResult = sendLockResult;
    d->base.clientID = socketClient;
    d->base.establishTimeout = establishSocketTimeout;
    d->base.cancelTimeout = cancelSocketTimeout;
    d->owner = this;
    d->socket = socket;
    d->lock1 = lock1;
    d->live = true;
    d->nextFree = nullptr;
    return d;
}

void LsServer::releaseDestination(flsLockResultSocket *d) {
    d->live = false;
    d->socket = -1;
    d->nextFree = free_;
    free_ = d;
}

void LsServer::clientGone(int socket) {
    lock();
    for (flsLockResultSocket *d = pool_; d != nullptr; d = d->nextMade)
        if (d->live && d->socket == socket) d->socket = -1;
    if (resyncActive_ && resyncSocket_ == socket) reset_resync_flags();
    unlock();
    if (close(socket) != 0) Signal_Error("close", errno);
    clients_.erase(std::remove(clients_.begin(), clients_.end(), socket), clients_.end());
}

void LsServer::dropFailingClients() {
    // Each client alone, without waiting: one that poll refuses goes.
    std::vector<int> failing;
    for (int c : clients_) {
        pollfd p = {c, POLLIN, 0};
        if (poll(&p, 1, 0) < 0 || (p.revents & POLLNVAL) != 0) failing.push_back(c);
    }
    for (int c : failing) clientGone(c);
}

void LsServer::closeAll() {
    while (!clients_.empty()) clientGone(clients_.back());
    if (listenSocket_ != -1) close(listenSocket_);
    listenSocket_ = -1;
    if (spare_ != -1) close(spare_);
    spare_ = -1;
}

int LsServer::sendResult(int socket, uint32_t type, void *record) {
    flsClientSocket s(socket, &brokenClient_);
    return fnmSendMsg(s, fnmDizMsgType(type), record);
}

void LsServer::acceptClients() {
    for (int i = 0; i < kAcceptBatch; ++i) {
        int fd = acceptConnection(listenSocket_);
        if (fd >= 0) {
            clients_.push_back(fd);
            continue;
        }
        if ((errno != EMFILE && errno != ENFILE) || spare_ == -1) return;
        // Out of descriptors: the spare one makes room to take the client
        // off the queue and close it, so that it is refused rather than
        // left waiting while the loop wakes for it again and again.
        close(spare_);
        int refused = accept4(listenSocket_, nullptr, nullptr, SOCK_CLOEXEC);
        if (refused >= 0) close(refused);
        spare_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (refused < 0) return;
    }
}

void LsServer::killRequest(int socket, const flmProt_kill_ls_arg *request, bool *closeListener) {
    flsServer *s = service_->server;
    flmStat reply;
    if (service_->inProcess && !s->shutdownPending) reply.result = flmRcIPLS;  // only its stop may
    else if (request->force != 0) reply.result = flmRcOK;
    else reply.result = flsCanKill(s);
    if (reply.result == flmRcOK) *closeListener = true;
    sendResult(socket, fnmDizMsgLsKillLSResult, &reply);
}

void LsServer::processRequest(int socket, uint32_t type, fnmAllPossibleRequests *request,
                              bool *closeListener) {
    *closeListener = false;
    flsServer *s = service_->server;
    flsSetCurrentClient(s, uintptr_t(socket));
    switch (type) {
    case fnmDizMsgLsLock1:
    case fnmDizMsgLsLock2: {
        const bool lock1 = type == fnmDizMsgLsLock1;
        flsLockResultSocket *d = newDestination(socket, lock1);
        if (d == nullptr) {
            flmTmStmpInfo reply = {flmRcMemAllocErr, {0, 0xFFFFFFFFu}};
            sendResult(socket, type + 1, &reply);  // both replies begin with the status
            return;
        }
        // Granted or refused now, the destination answers at once; queued,
        // it answers when the queue decides.
        flslock2_7sr(s, &request->lsLock, &d->base);
        return;
    }
    case fnmDizMsgLsKillLS:
        killRequest(socket, &request->lsKill, closeListener);
        return;
    default:
        break;
    }
    fnmAllPossibleRequests *reply = reply_;
    // Every reply type of the table is a catalogue type: its record is
    // cleared, not the whole union.
    const fnmMsgInfo *info = fnmMsgCatalogue(type + 1);
    memset(reply, 0, info != nullptr && info->recordSize != 0 ? info->recordSize : sizeof *reply);
    uint32_t replyType = flsServeRequest(service_, type, request, reply);
    if (replyType != 0) {
        sendResult(socket, replyType, reply);
    } else {
        Signal_Error(dizMsgUnknownRequest, DIZ_TEXT_UNKNOWN_REQUEST);
        flmStat refusal = {flmRcInternalInconsistency};
        sendResult(socket, fnmDizMsgLsLock2Result, &refusal);
        brokenClient_ = socket;
    }
}

int LsServer::processIncomingMsg(int socket) {
    fnmAllPossibleRequests *request = request_;
    if (request == nullptr || reply_ == nullptr) {
        clientGone(socket);  // no memory to serve anyone with
        return -1;
    }
    memset(request, 0, kRequestRecordMax);
    flsClientSocket s(socket, &brokenClient_);
    fnmDizMsgType type = fnmDizMsgType(0);
    int rc = fnmReceiveAnyMsg(s, request, type);
    if (rc == 0) {
        if (type == fnmDizMsgLsResyncDB) {
            // Only the resynchronising client is served until it ends or
            // goes.
            if (request->lsResyncDB.words[3] != 0) {
                reset_resync_flags();
            } else {
                resyncActive_ = true;
                resyncSocket_ = socket;
            }
        }
        bool closeListener = false;
        lock();
        processRequest(socket, type, request, &closeListener);
        tmTick(&service_->server->clock);
        unlock();
        if (closeListener) killed_ = true;
    }
    fnmFreeMsg(type, request);
    if (brokenClient_ == socket) {
        brokenClient_ = -1;
        clientGone(socket);
    }
    return rc;
}

int LsServer::handleRequests(int listenSocket) {
    listenSocket_ = listenSocket;
    listener_ = pthread_self();
    listening_ = true;
    killed_ = false;
    reset_resync_flags();
    spare_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::vector<pollfd> polled;
    while (!stop_ && !killed_) {
        const int timeout = getSelectTimeoutValue();
        polled.clear();
        polled.push_back({wakePipe_[0], POLLIN, 0});
        if (resyncActive_) {
            polled.push_back({resyncSocket_, POLLIN, 0});
        } else {
            polled.push_back({listenSocket_, POLLIN, 0});
            for (int c : clients_) polled.push_back({c, POLLIN, 0});
        }
        int ready = poll(polled.data(), nfds_t(polled.size()), timeout);
        if (ready < 0) {
            if (errno != EINTR) {
                Signal_Error("poll", errno);
                dropFailingClients();
            }
            continue;
        }
        for (const pollfd &p : polled) {
            if (p.revents == 0 || killed_) continue;
            if (p.fd == wakePipe_[0]) {
                char drain[64];
                while (read(p.fd, drain, sizeof drain) > 0) {
                }
            } else if (p.fd == listenSocket_) {
                acceptClients();
            } else if (std::find(clients_.begin(), clients_.end(), p.fd) != clients_.end()) {
                if (p.revents & POLLNVAL) clientGone(p.fd);
                else processIncomingMsg(p.fd);
                if (killed_) {
                    // The killer closes its end after the answer; its socket
                    // goes once it has (or after a short wait).
                    close(listenSocket_);
                    listenSocket_ = -1;
                    pollfd killer = {p.fd, POLLIN, 0};
                    if (poll(&killer, 1, kKillerByteWaitMs) > 0) {
                        char byte;
                        (void)!read(p.fd, &byte, 1);
                    }
                    clientGone(p.fd);
                }
            }
        }
        if (!killed_) postNetProcessingRoutine();
    }
    closeAll();
    listening_ = false;
    return 0;
}
