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
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "dataserver/diz_error.h"
#include "fileaccess/fnm_host.h"
#include "lockserver/fls_lock.h"
#include "lockserver/fls_trans.h"
#include "messaging/fnm_pack.h"
#include "messaging/fnm_transport.h"
#include "platform/fos.h"
#include "platform/fss.h"
#include "storage/format/fvp_viewtable.h"
#include "transactions/flm.h"

namespace {

// The longest the loop sleeps while a limited wait is pending, so that an
// expiry follows the kernel's clock whatever drives it.
const int kMaxWaitWithTimeoutsMs = 1000;
// Clients accepted per wake-up, so that a flood of connections cannot keep
// the loop from serving the clients it has.
const int kAcceptBatch = 64;
// How long the loop waits for the kill's answer to leave, and then for the
// byte a successful killer sends (or its hang-up), before it closes the
// killer's socket.
const int kKillerByteWaitMs = 2000;
// How often the processes of gone clients that looked alive are looked at,
// and idle clients.
const int kDeadClientLookMs = 1000;
const int kIdleLookMs = 1000;
// A body buffer larger than this is given back after its message.
const size_t kBodyKeep = 4096;
const int kListenBacklog = 64;

// The largest record of a request the server serves: what is cleared
// before each receive, since some requests (71) leave their record as it
// was and another request's words must never be read for them.
constexpr size_t kRequestRecordMax = std::max(
    {sizeof(flmInitConnArg), sizeof(flmRsvOwnersArg), sizeof(flmRsrcOwnersArg),
     sizeof(flmProtLockArg), sizeof(flm_sys_time_arg), sizeof(flmProtTmStmpArg),
     sizeof(flmProtBeginTransArg), sizeof(flmProtEndTransArg), sizeof(flmLockStatArg),
     sizeof(flmProt_kill_ls_arg), sizeof(flmStartResyncArg), sizeof(flmResyncDBArg),
     sizeof(fnmDizVpViewArgRequest), sizeof(fnmDizVpViewIdRequest), sizeof(fnmDizVpGetViewRequest),
     sizeof(flmGetVersionListRequest), sizeof(CFlsEvmnRequest), sizeof(fnmDizAuthAnswer)});

// Milliseconds of a clock that only goes forward.
int64_t monotonicMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

uint32_t bigEndianWord(const unsigned char *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

}  // namespace

// ---- Clients ---------------------------------------------------------------------------

// One client connection. The reading side is the listener's alone; the
// queue is written under the server mutex by whichever thread answers the
// client; what is being written is the listener's again.
struct flsClient {
    int fd = -1;
    bool gone = false;  // closed; freed at the next round
    // The frame being gathered.
    unsigned char header[fnmFrameHeaderSize];
    uint32_t headerGot = 0;
    uint32_t type = 0;
    uint32_t bodyLength = 0;
    uint32_t bodyGot = 0;
    std::vector<unsigned char> body;
    int64_t progressMs = 0;  // when the partial frame last grew
    // Replies: packed into queued under the mutex, moved to sending, which
    // the listener writes from sent on. pending counts both, unsent.
    std::string queued;
    bool dirty = false;     // on the server's dirty list
    bool overflow = false;  // the queue passed its bound: the client goes
    std::string sending;
    size_t sent = 0;
    std::atomic<size_t> pending{0};
    bool broken = false;                // a write failed or the queue overflowed: the client goes
    bool closing = false;               // refused: it goes once its answer has left
    bool proven = false;                // of this host, or it answered the challenge
    bool challenged = false;            // a challenge went out: its answer is due
    fnmAuthChallenge challenge{};       // what it must answer
    flmInitConnArg hello{};             // its hello, served once it has answered
    int64_t lastMs = 0;                 // when its last whole message came (or it connected)
    bool local = false;                 // its peer is on this machine
    in_addr peer{};                     // its peer's IPv4 address (0 when not IPv4)
    std::string peerText;               // the peer's address as text
    std::vector<uint32_t> federations;  // named by its begins and registrations
    std::vector<uint32_t> begun;        // transactions its begins made (some may have ended)

    bool partial() const { return headerGot > 0; }
    void nextFrame() {
        headerGot = bodyGot = bodyLength = type = 0;
        if (body.capacity() > kBodyKeep) std::vector<unsigned char>().swap(body);
    }
};

// ---- Destinations of socket clients ------------------------------------------------

struct flsLockResultSocket {
    flsLockResultDestination base;  // first: the core sees only this
    LsServer *owner;
    flsClient *client;  // null once the client has gone
    bool lock1;         // answers with a timestamp (type 80)
    bool live;
    flsLockResultSocket *nextMade;
    flsLockResultSocket *nextFree;
};

namespace {

flsLockResultSocket *self(const flsLockResultDestination *d) {
    return reinterpret_cast<flsLockResultSocket *>(const_cast<flsLockResultDestination *>(d));
}

// Called under the mutex, from whichever thread decides the request: the
// answer joins the client's queue, and the listener writes it.
int sendLockResult(flsLockResultDestination *d, const flmProtLockArg *request, uint32_t status) {
    flsLockResultSocket *r = self(d);
    LsServer *owner = r->owner;
    int rc = -1;
    if (r->client != nullptr) {
        if (r->lock1) {
            flmTmStmpInfo reply = {status, {0, 0xFFFFFFFFu}};
            if (status == flmRcOK && request->count > 0)
                reply.timestamp[1] = ocOcTmStmp(&owner->service()->server->clock,
                                                &request->entries[0]);
            rc = owner->queueReply(r->client, fnmDizMsgLsLock1Result, &reply);
        } else {
            flmStat reply = {status};
            rc = owner->queueReply(r->client, fnmDizMsgLsLock2Result, &reply);
        }
    }
    owner->releaseDestination(r);
    return rc == 0 ? 0 : -1;
}

uintptr_t socketClient(const flsLockResultDestination *d) {
    return reinterpret_cast<uintptr_t>(self(d)->client);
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
    int fd = accept4(listenSocket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EMFILE && errno != ENFILE)
            Signal_Error("accept", errno);
        return -1;
    }
    int one = 1;
    int size = fnmDizSocketBufferSize;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    return fd;
}

extern "C" int flsAddressIsLocal(const sockaddr *peer, const sockaddr *self) {
    return fnmAuthAddressIsThisHost(peer, self);
}

extern "C" int flsPeerIsLocal(int socket) {
    sockaddr_storage peer, self;
    socklen_t peerLength = sizeof peer, selfLength = sizeof self;
    if (getpeername(socket, reinterpret_cast<sockaddr *>(&peer), &peerLength) != 0 ||
        getsockname(socket, reinterpret_cast<sockaddr *>(&self), &selfLength) != 0)
        return 0;
    return flsAddressIsLocal(reinterpret_cast<sockaddr *>(&peer),
                             reinterpret_cast<sockaddr *>(&self));
}

extern "C" const char *flsListenAddress(void) {
    const char *address = fssGetEnv("LS_LISTEN");
    return address != nullptr && address[0] != '\0' ? address : "127.0.0.1";
}

extern "C" int flsGetListenSocket(const char *address, unsigned short port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Signal_Error("socket", errno);
        return -1;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in where;
    memset(&where, 0, sizeof where);
    where.sin_family = AF_INET;
    where.sin_port = port;
    const char *step = nullptr;
    if (address == nullptr || strcmp(address, "*") == 0) {
        where.sin_addr.s_addr = htonl(INADDR_ANY);
    } else if (inet_pton(AF_INET, address, &where.sin_addr) != 1) {
        errno = EINVAL;
        step = "inet_pton";
    }
    if (step == nullptr && bind(fd, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0)
        step = "bind";
    if (step == nullptr && listen(fd, kListenBacklog) != 0) step = "listen";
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

// ---- Limits ------------------------------------------------------------------------

bool flsNetLimitsFromSettings(flsNetLimits *limits, const char **bad, const char **text) {
    *limits = {flsDefaultMaxConnections, flsDefaultHostTransactions, flsDefaultHostLocks,
               flsDefaultIdleSeconds, flsDefaultResyncSeconds};
    struct Setting {
        const char *name;
        uint32_t *value;
        uint32_t low;
    } settings[] = {
        {"LS_MAX_CONNECTIONS", &limits->maxConnections, 1},
        {"LS_HOST_TRANSACTIONS", &limits->hostTransactions, 1},
        {"LS_HOST_LOCKS", &limits->hostLocks, 1},
        {"LS_IDLE_TIMEOUT", &limits->idleSeconds, 0},
        {"LS_RESYNC_TIMEOUT", &limits->resyncSeconds, 1},
    };
    for (const Setting &setting : settings) {
        const char *value = fssGetEnv(setting.name);
        if (value == nullptr || value[0] == '\0') continue;
        char *end = nullptr;
        errno = 0;
        const unsigned long long n = strtoull(value, &end, 10);
        if (value[0] == '-' || *end != '\0' || errno != 0 || n < setting.low || n > UINT32_MAX) {
            *bad = setting.name;
            *text = value;
            return false;
        }
        *setting.value = uint32_t(n);
    }
    return true;
}

// ---- LsServer ------------------------------------------------------------------------

LsServer::LsServer(flsService *service, pthread_mutex_t *mutex)
    : service_(service), mutex_(mutex), listener_() {
    request_ = static_cast<fnmAllPossibleRequests *>(fosCalloc(1, sizeof(fnmAllPossibleRequests)));
    helloRequest_ =
        static_cast<fnmAllPossibleRequests *>(fosCalloc(1, sizeof(fnmAllPossibleRequests)));
    reply_ = static_cast<fnmAllPossibleRequests *>(fosCalloc(1, sizeof(fnmAllPossibleRequests)));
    unpackBuffer_ = static_cast<CPackageBufferIn *>(fosMalloc(sizeof(CPackageBufferIn)));
    packBuffer_ = static_cast<CPackageBuffer *>(fosMalloc(sizeof(CPackageBuffer)));
    if (pipe2(wakePipe_, O_NONBLOCK | O_CLOEXEC) != 0) {
        Signal_Error("pipe", errno);
        wakePipe_[0] = wakePipe_[1] = -1;
    }
}

LsServer::~LsServer() {
    destruct();
    closeAll();
    reap();
    for (int &fd : wakePipe_) {
        if (fd != -1) close(fd);
        fd = -1;
    }
    fosFree(request_);
    fosFree(helloRequest_);
    fosFree(reply_);
    fosFree(unpackBuffer_);
    fosFree(packBuffer_);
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

void LsServer::setPeerCheck(int (*check)(int socket)) { peerCheck_ = check; }

int LsServer::getSelectTimeoutValue() {
    lock();
    int seconds = setTimeout(service_->server);
    unlock();
    if (seconds < 0) return -1;
    // A client may wait any number of seconds; the loop wakes at least
    // once a second meanwhile.
    return seconds >= kMaxWaitWithTimeoutsMs / 1000 ? kMaxWaitWithTimeoutsMs : seconds * 1000;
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
    resyncClient_ = nullptr;
}

void LsServer::resyncClientGone() {
    reset_resync_flags();
    // The server's own state goes with its client (under the mutex).
    fls_reset_resync_flags(service_->server);
    clear_cleanup_tid_list(service_->server);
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

flsLockResultSocket *LsServer::newDestination(flsClient *client, bool lock1) {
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
    d->client = client;
    d->lock1 = lock1;
    d->live = true;
    d->nextFree = nullptr;
    return d;
}

void LsServer::releaseDestination(flsLockResultSocket *d) {
    d->live = false;
    d->client = nullptr;
    d->nextFree = free_;
    free_ = d;
}

flsClient *LsServer::clientOf(int socket) const {
    for (flsClient *c : clients_)
        if (!c->gone && c->fd == socket) return c;
    return nullptr;
}

void LsServer::markDirty(flsClient *c) {
    if (!c->dirty) {
        c->dirty = true;
        dirty_.push_back(c);
    }
    if (!inListener()) wake();
}

int LsServer::queueReply(flsClient *c, uint32_t type, void *record) {
    if (c == nullptr || c->gone || c->overflow || packBuffer_ == nullptr) return -1;
    CPackageBuffer &b = *packBuffer_;
    fnmPackInit(&b);
    if (Package_Msg(b, fnmDizMsgType(type), record) != 0 || b.overflow) {
        Signal_Error("pack", EMSGSIZE);
        return -1;
    }
    const size_t n = size_t(b.used);
    if (c->pending.load() + n > size_t(flsReplyQueueMax)) {
        // A client that leaves its replies unread goes: what it was sent
        // is not kept for it without bound.
        c->overflow = true;
        markDirty(c);
        return -1;
    }
    c->queued.append(reinterpret_cast<const char *>(b.data), n);
    c->pending += n;
    markDirty(c);
    return 0;
}

void LsServer::takeQueued(flsClient *c) {
    if (c->queued.empty()) return;
    c->sending.append(c->queued);
    c->queued.clear();
    c->queued.shrink_to_fit();
}

void LsServer::collectQueued() {
    lock();
    for (flsClient *c : dirty_) {
        c->dirty = false;
        takeQueued(c);
        if (c->overflow) c->broken = true;
    }
    dirty_.clear();
    unlock();
}

void LsServer::flush(flsClient *c) {
    while (!c->gone && !c->broken && c->sent < c->sending.size()) {
        ssize_t n = send(c->fd, c->sending.data() + c->sent, c->sending.size() - c->sent,
                         MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c->sent += size_t(n);
            c->pending -= size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // A client that left is no failure of the server's.
        if (n < 0 && errno != EPIPE && errno != ECONNRESET) Signal_Error("send", errno);
        c->broken = true;
        return;
    }
    if (c->sent == c->sending.size()) {
        c->sending.clear();
        c->sent = 0;
        if (c->sending.capacity() > kBodyKeep) c->sending.shrink_to_fit();
    }
}

void LsServer::flushAll() {
    for (flsClient *c : clients_)
        if (!c->gone && c->sent < c->sending.size()) flush(c);
}

void LsServer::dropBroken() {
    for (flsClient *c : clients_) {
        if (c->gone) continue;
        // A refused client goes once its answer has left.
        if (c->broken || (c->closing && c->pending.load() == 0)) clientGone(c);
    }
}

void LsServer::dropIdleClients() {
    const int64_t now = monotonicMs();
    if (resyncActive_ && resyncClient_ != nullptr && !resyncClient_->gone &&
        limits_.resyncSeconds > 0 && now - resyncSinceMs_ >= int64_t(limits_.resyncSeconds) * 1000) {
        // Its going ends the resynchronisation's state: others are served.
        Signal_Refusal("resynchronising client %s dropped: served alone for %u s, the limit "
                       "(setting LS_RESYNC_TIMEOUT)",
                       resyncClient_->peerText.c_str(), unsigned(limits_.resyncSeconds));
        clientGone(resyncClient_);
    }
    if (limits_.idleSeconds == 0 || now - lastIdleLookMs_ < kIdleLookMs) return;
    lastIdleLookMs_ = now;
    std::vector<flsClient *> idle;
    lock();
    for (flsClient *c : clients_) {
        if (c->gone || c->closing || c->partial() || !c->federations.empty() ||
            now - c->lastMs < int64_t(limits_.idleSeconds) * 1000)
            continue;
        bool waiting = false;
        for (flsLockResultSocket *d = pool_; d != nullptr && !waiting; d = d->nextMade)
            waiting = d->live && d->client == c;
        if (!waiting) idle.push_back(c);
    }
    unlock();
    for (flsClient *c : idle) {
        Signal_Refusal("connection from %s closed: idle for %u s without naming a federated "
                       "database (setting LS_IDLE_TIMEOUT)",
                       c->peerText.c_str(), unsigned(limits_.idleSeconds));
        clientGone(c);
    }
}

void LsServer::clientGone(flsClient *c) {
    if (c->gone) return;
    lock();
    for (flsLockResultSocket *d = pool_; d != nullptr; d = d->nextMade)
        if (d->live && d->client == c) d->client = nullptr;
    dirty_.erase(std::remove(dirty_.begin(), dirty_.end(), c), dirty_.end());
    c->dirty = false;
    c->gone = true;
    c->queued.clear();
    if (resyncActive_ && resyncClient_ == c) resyncClientGone();
    // A monitor it attached is detached without a word; otherwise the
    // monitor may hear of its going.
    flsEvmnClientGone(reinterpret_cast<uintptr_t>(c), c->fd);
    // Its transactions stay for its return; they are looked at now and
    // while their process may be alive.
    for (uint32_t tid : c->begun)
        if (std::find(suspects_.begin(), suspects_.end(), tid) == suspects_.end())
            suspects_.push_back(tid);
    if (!c->begun.empty()) lookNow_ = true;
    c->begun.clear();
    unlock();
    if (close(c->fd) != 0) Signal_Error("close", errno);
    c->fd = -1;
}

void LsServer::reap() {
    auto gone = std::stable_partition(clients_.begin(), clients_.end(),
                                      [](const flsClient *c) { return !c->gone; });
    for (auto i = gone; i != clients_.end(); ++i) delete *i;
    clients_.erase(gone, clients_.end());
}

void LsServer::dropFailingClients() {
    // Each client alone, without waiting: one that poll refuses goes.
    for (flsClient *c : clients_) {
        if (c->gone) continue;
        pollfd p = {c->fd, POLLIN, 0};
        if (poll(&p, 1, 0) < 0 || (p.revents & POLLNVAL) != 0) clientGone(c);
    }
}

void LsServer::closeAll() {
    for (flsClient *c : clients_) clientGone(c);
    if (listenSocket_ != -1) close(listenSocket_);
    listenSocket_ = -1;
    if (spare_ != -1) close(spare_);
    spare_ = -1;
}

void LsServer::notePeer(flsClient *c) {
    sockaddr_storage peer;
    socklen_t length = sizeof peer;
    if (getpeername(c->fd, reinterpret_cast<sockaddr *>(&peer), &length) != 0) return;
    char text[INET6_ADDRSTRLEN] = "";
    if (peer.ss_family == AF_INET) {
        c->peer = reinterpret_cast<sockaddr_in *>(&peer)->sin_addr;
        inet_ntop(AF_INET, &c->peer, text, sizeof text);
    } else if (peer.ss_family == AF_INET6) {
        const in6_addr &a = reinterpret_cast<sockaddr_in6 *>(&peer)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&a)) memcpy(&c->peer, a.s6_addr + 12, 4);
        inet_ntop(AF_INET6, &a, text, sizeof text);
    }
    c->peerText = text;
}

void LsServer::acceptClients() {
    for (int i = 0; i < kAcceptBatch; ++i) {
        int fd = acceptConnection(listenSocket_);
        if (fd >= 0) {
            const size_t served = size_t(std::count_if(
                clients_.begin(), clients_.end(), [](const flsClient *c) { return !c->gone; }));
            if (served >= limits_.maxConnections) {
                refuseConnection(fd);
                continue;
            }
            flsClient *c = new (std::nothrow) flsClient;
            if (c == nullptr) {
                close(fd);
                return;
            }
            c->fd = fd;
            c->lastMs = monotonicMs();
            c->local = (peerCheck_ != nullptr ? peerCheck_ : flsPeerIsLocal)(fd) != 0;
            c->proven = c->local;
            notePeer(c);
            clients_.push_back(c);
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

int LsServer::readFrame(flsClient *c) {
    for (;;) {
        unsigned char *into;
        size_t wanted;
        if (c->headerGot < uint32_t(fnmFrameHeaderSize)) {
            into = c->header + c->headerGot;
            wanted = fnmFrameHeaderSize - c->headerGot;
        } else if (c->bodyGot < c->bodyLength) {
            into = c->body.data() + c->bodyGot;
            wanted = c->bodyLength - c->bodyGot;
        } else {
            return 1;
        }
        ssize_t n = recv(c->fd, into, wanted, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        if (n <= 0) {
            // The client closed or reset its end: nothing to report.
            if (n < 0 && errno != ECONNRESET) Signal_Error("recv", errno);
            return -1;
        }
        c->progressMs = monotonicMs();
        if (c->headerGot < uint32_t(fnmFrameHeaderSize)) {
            c->headerGot += uint32_t(n);
            if (c->headerGot < uint32_t(fnmFrameHeaderSize)) continue;
            c->type = bigEndianWord(c->header + fnmFrameOffsetType);
            c->bodyLength = bigEndianWord(c->header + fnmFrameOffsetBodyLength);
            if (c->bodyLength > uint32_t(fnmPackageAreaSize)) {
                // No receive area holds it, and reading it away would cost
                // as much as the client likes: the connection goes.
                Signal_Error("recv", EMSGSIZE);
                return -1;
            }
            if (c->type == fnmDizMsgHeartBeat && c->bodyLength == 0) {
                c->nextFrame();
                continue;
            }
            c->body.resize(c->bodyLength);
        } else {
            c->bodyGot += uint32_t(n);
        }
    }
}

void LsServer::refuse(flsClient *c, bool unknownType) {
    if (unknownType) Signal_Error(dizMsgUnknownRequest, DIZ_TEXT_UNKNOWN_REQUEST);
    Signal_Refusal("connection from %s dropped: %s of type %u", c->peerText.c_str(),
                   unknownType ? "a message it does not serve" : "a body that does not unpack",
                   unsigned(c->type));
    flmStat refusal = {flmRcInternalInconsistency};
    queueReply(c, fnmDizMsgLsLock2Result, &refusal);
    c->closing = true;
}

bool LsServer::authenticating(flsClient *c, uint32_t type, fnmAllPossibleRequests *q,
                              bool unpacked) {
    // A refusal is the reply its hello gets; the connection then ends.
    auto deny = [&](const char *why) {
        Signal_Refusal("connection from %s refused: %s", c->peerText.c_str(), why);
        flmInitConnStat refusal = {flmRcNoMoreSockets, 0, 0, 0};
        queueReply(c, fnmDizMsgLsInitConnResult, &refusal);
        c->closing = true;
        return true;
    };
    if (!c->challenged) {
        if (!unpacked || type != fnmDizMsgLsInitConn)
            return deny("a client of another host must begin with its hello");
        if (key_.length == 0)
            return deny("a client of another host is served only with a key, and this server "
                        "has no key file (setting KEY_FILE)");
        fnmDizAuthChallenge message;
        if (fnmAuthMakeChallenge(fnmDizMsgLsInitConn, c->challenge, message) != 0)
            return deny("no random bytes for a challenge");
        c->hello = q->lsInitConn;
        c->challenged = true;
        queueReply(c, fnmDizMsgAuthChallenge, &message);
        return true;
    }
    if (!unpacked || type != fnmDizMsgAuthAnswer ||
        fnmAuthCheck(key_, c->challenge, q->authAnswer) != 1)
        return deny("authentication failed: a wrong answer to the challenge");
    c->proven = true;
    c->challenged = false;
    // The hello it sent is served now, as if it had just come.
    memset(helloRequest_, 0, sizeof helloRequest_->lsInitConn);
    helloRequest_->lsInitConn = c->hello;
    bool closeListener = false;
    processRequest(c, fnmDizMsgLsInitConn, helloRequest_, &closeListener);
    return true;
}

void LsServer::refuseConnection(int fd) {
    // The answer its hello will get, sent before it asks: the socket is new
    // and empty, so the frame leaves at once; then the connection closes.
    char text[INET6_ADDRSTRLEN] = "?";
    sockaddr_storage peer;
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) == 0 &&
        peer.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(&peer)->sin_addr, text, sizeof text);
    if (packBuffer_ != nullptr) {
        flmInitConnStat refusal = {flmRcNoMoreSockets, 0, 0, 0};
        fnmPackInit(packBuffer_);
        if (Package_Msg(*packBuffer_, fnmDizMsgLsInitConnResult, &refusal) == 0)
            (void)!send(fd, packBuffer_->data, size_t(packBuffer_->used),
                        MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    shutdown(fd, SHUT_WR);
    close(fd);
    Signal_Refusal("connection from %s refused: the server serves %u connections, its limit "
                   "(setting LS_MAX_CONNECTIONS)",
                   text, unsigned(limits_.maxConnections));
}

void LsServer::killRequest(flsClient *c, const flmProt_kill_ls_arg *request, bool *closeListener) {
    flsServer *s = service_->server;
    flmStat reply;
    if (!c->local) {
        // Only this host may stop its server.
        Signal_Refusal("kill request from %s refused: not a client of this host",
                       c->peerText.c_str());
        reply.result = flmRcInternalInconsistency;
    } else if (service_->inProcess && !s->shutdownPending)
        reply.result = flmRcIPLS;  // only its stop may
    else if (request->force != 0) reply.result = flmRcOK;
    else reply.result = flsCanKill(s);
    if (reply.result == flmRcOK) {
        *closeListener = true;
        flsEvmnServerStopped();
    }
    queueReply(c, fnmDizMsgLsKillLSResult, &reply);
}

void LsServer::remember(flsClient *c, uint32_t tid) {
    std::vector<uint32_t> &begun = c->begun;
    if (std::find(begun.begin(), begun.end(), tid) != begun.end()) return;
    // Only transactions still in the table are kept: at most the table's.
    const flsServer *s = service_->server;
    if (begun.size() >= 64)
        begun.erase(std::remove_if(begun.begin(), begun.end(),
                                   [s](uint32_t t) { return !chkTid(&s->tids, t); }),
                    begun.end());
    begun.push_back(tid);
}

bool LsServer::ownTransaction(const flsClient *c, uint32_t tid) const {
    if (tid <= uint32_t(flmMaxUserId)) return true;
    const flsServer *s = service_->server;
    const int slot = s->initialised ? flsSlotOf(&s->tids, tid) : -1;
    // An unknown transaction is the core's to refuse.
    if (slot < 0) return true;
    if (!c->federations.empty()) {
        const uint32_t fdId = s->tids.slot[slot].federationId;
        return std::find(c->federations.begin(), c->federations.end(), fdId) !=
               c->federations.end();
    }
    // A connection that named none: the lock client's own connection
    // opened again, a recovery ending a dead client's transaction. Of this
    // host it is taken at its word; of another host it reaches only a
    // transaction begun from its own address.
    if (c->local) return true;
    auto begun = tidHost_.find(tid);
    return begun != tidHost_.end() && begun->second == c->peer.s_addr;
}

bool LsServer::ownFederation(const flsClient *c, uint32_t fdId) const {
    if (c->federations.empty()) return c->local;
    return std::find(c->federations.begin(), c->federations.end(), fdId) != c->federations.end();
}

void LsServer::filterListing(const flsClient *c, flmLockStat *stat) const {
    // Only the entries of the client's federations; a client of this host
    // that named none sees every entry. An entry's federation is its
    // transaction's: its first id is the federation's only for the locks
    // of containers and databases, a resource lock's is the resource.
    if (c->federations.empty() && c->local) return;
    const flsServer *s = service_->server;
    const std::vector<uint32_t> &named = c->federations;
    auto listed = [&](const uint32_t *w) {
        const uint32_t tid = w[flsLsTid];
        if (named.empty()) {
            auto begun = tidHost_.find(tid);
            return begun != tidHost_.end() && begun->second == c->peer.s_addr;
        }
        const int slot = s->initialised ? flsSlotOf(&s->tids, tid) : -1;
        const uint32_t fdId = slot >= 0 ? s->tids.slot[slot].federationId : w[flsLsId0];
        return std::find(named.begin(), named.end(), fdId) != named.end();
    };
    uint32_t kept = 0;
    for (uint32_t i = 0; i < stat->count; ++i)
        if (listed(stat->entries[i].words)) stat->entries[kept++] = stat->entries[i];
    stat->count = kept;
}

uint32_t LsServer::admit(flsClient *c, uint32_t type, const fnmAllPossibleRequests *q) {
    switch (type) {
    case fnmDizMsgLsBeginTrans:
    case fnmDizMsgLsRegisterFd:
    case fnmDizMsgLsNoRecoverFd: {
        const uint32_t fdId = q->lsBeginTrans.head[flsBeginFdId];
        std::vector<uint32_t> &named = c->federations;
        if (std::find(named.begin(), named.end(), fdId) != named.end()) return flmRcOK;
        if (named.size() >= size_t(flsClientFederationsMax)) return flmRcInternalInconsistency;
        named.push_back(fdId);
        return flmRcOK;
    }
    case fnmDizMsgLsLock1:
    case fnmDizMsgLsLock2:
    case fnmDizMsgLsUnlock2:
    case fnmDizMsgLsUnlockOC:
    case fnmDizMsgLsReserve2:
    case fnmDizMsgLsRelease2:
    case fnmDizMsgLsProbe:
        return ownTransaction(c, q->lsLock.tranId) ? uint32_t(flmRcOK) : uint32_t(flmRcInvTransId);
    case fnmDizMsgLsEndTrans:
    case fnmDizMsgLsDowngrade:
        for (uint32_t i = 0; i < q->lsEndTrans.count; ++i)
            if (!ownTransaction(c, q->lsEndTrans.words[i])) return flmRcInvTransId;
        return flmRcOK;
    // The listings name owners' boot files and hosts: a transaction's only
    // to its owner or its federation's connections, every transaction's
    // only to a client of this host that named no federation.
    case fnmDizMsgLsGetRsrcOwners2:
    case fnmDizMsgLsProbeTrans:
        return ownTransaction(c, q->lsRsrcOwnersArg.word) ? uint32_t(flmRcOK)
                                                            : uint32_t(flmRcInvTransId);
    case fnmDizMsgLsGetTransInfo2:
        if (q->lsRsrcOwnersArg.word != 0)
            return ownTransaction(c, q->lsRsrcOwnersArg.word) ? uint32_t(flmRcOK)
                                                                : uint32_t(flmRcInvTransId);
        return c->local && c->federations.empty() ? uint32_t(flmRcOK)
                                                  : uint32_t(flmRcInternalInconsistency);
    case fnmDizMsgLsGetReadOnlyTransInfo:
        return ownFederation(c, q->lsBeginTrans.head[flsBeginFdId])
                   ? uint32_t(flmRcOK)
                   : uint32_t(flmRcInternalInconsistency);
    case fnmDizMsgLsSetLSTime:
        // The clock orders every container's updates: only this machine
        // may move it.
        return c->local ? uint32_t(flmRcOK) : uint32_t(flmRcInternalInconsistency);
    case fnmDizMsgLsResyncDB: {
        // A resynchronisation makes its client the only one served: only an
        // image the view table knows may begin one.
        const uint32_t *w = q->lsResyncDB.words;
        if (w[flsResyncEnd] != 0) return flmRcOK;
        fvpViewArg view;
        fvpInitArg(&view);
        const int known = fvpGetViewInternal(w[flsResyncFdId], w[flsResyncDbId],
                                             w[flsResyncPartition], &view);
        fvpDtorArg(&view);
        if (known) return flmRcOK;
        Signal_Refusal("resynchronisation of database %u.%u through partition %u refused for %s: "
                       "the image is not in the view table",
                       unsigned(w[flsResyncFdId]), unsigned(w[flsResyncDbId]),
                       unsigned(w[flsResyncPartition]), c->peerText.c_str());
        return flmRcViewUnknown;
    }
    default: return flmRcOK;
    }
}

void LsServer::refuseWith(flsClient *c, uint32_t type, uint32_t status) {
    // Every reply record of these requests begins with its status word; the
    // rest of the record of the reply's type is cleared (a lock1 refusal
    // carries no timestamp: all ones).
    const fnmMsgInfo *info = fnmMsgCatalogue(type + 1);
    memset(reply_, 0, info != nullptr && info->recordSize != 0 ? info->recordSize : sizeof *reply_);
    *reinterpret_cast<uint32_t *>(reply_) = status;
    if (type == fnmDizMsgLsLock1) reply_->lsTmStmpInfo.timestamp[1] = 0xFFFFFFFFu;
    queueReply(c, type + 1, reply_);
}

void LsServer::processRequest(flsClient *c, uint32_t type, fnmAllPossibleRequests *request,
                              bool *closeListener) {
    *closeListener = false;
    flsServer *s = service_->server;
    flsSetCurrentClient(s, reinterpret_cast<uintptr_t>(c));
    flsSetCurrentClientRemote(s, c->local ? 0 : 1);
    if (uint32_t refusal = admit(c, type, request)) {
        refuseWith(c, type, refusal);
        return;
    }
    if (uint32_t refusal = withinHostLimits(c, type, request)) {
        refuseWith(c, type, refusal);
        return;
    }
    switch (type) {
    case fnmDizMsgLsLock1:
    case fnmDizMsgLsLock2: {
        const bool lock1 = type == fnmDizMsgLsLock1;
        flsLockResultSocket *d = newDestination(c, lock1);
        if (d == nullptr) {
            flmTmStmpInfo reply = {flmRcMemAllocErr, {0, 0xFFFFFFFFu}};
            queueReply(c, type + 1, &reply);  // both replies begin with the status
            return;
        }
        // Granted or refused now, the destination answers at once; queued,
        // it answers when the queue decides.
        flslock2_7sr(s, &request->lsLock, &d->base);
        recount(request->lsLock.tranId);
        return;
    }
    case fnmDizMsgLsKillLS: killRequest(c, &request->lsKill, closeListener); return;
    default: break;
    }
    fnmAllPossibleRequests *reply = reply_;
    // Every reply type of the table is a catalogue type: its record is
    // cleared, not the whole union.
    const fnmMsgInfo *info = fnmMsgCatalogue(type + 1);
    memset(reply, 0, info != nullptr && info->recordSize != 0 ? info->recordSize : sizeof *reply);
    flsEvmnClient origin;
    origin.id = reinterpret_cast<uintptr_t>(c);
    origin.socket = c->fd;
    origin.local = c->local ? 1 : 0;
    origin.peer = c->peer;
    uint32_t replyType = flsServeRequest(service_, type, request, reply, &origin);
    if (type == fnmDizMsgLsGetLockStat2 || type == fnmDizMsgLsGetWaiters2)
        filterListing(c, &reply->lsLockStat);
    if (replyType != 0) queueReply(c, replyType, reply);
    else refuse(c, true);
    if (type == fnmDizMsgLsInitConn && flsEvmnOn(fvlsEvmnConnect))
        flsEvmnConnect(c->peerText.c_str(), c->fd);
    if (type == fnmDizMsgLsBeginTrans && reply->lsBeginTransStat.result == flmRcOK) {
        const uint32_t tid = reply->lsBeginTransStat.tranId;
        remember(c, tid);
        hostTids_[c->peer.s_addr][tid] = 0;
        tidHost_[tid] = c->peer.s_addr;
    }
    switch (type) {
    case fnmDizMsgLsUnlock2:
    case fnmDizMsgLsUnlockOC:
    case fnmDizMsgLsReserve2:
    case fnmDizMsgLsRelease2: recount(request->lsLock.tranId); break;
    case fnmDizMsgLsDowngrade:
        for (uint32_t i = 0; i < request->lsEndTrans.count; ++i)
            recount(request->lsEndTrans.words[i]);
        break;
    case fnmDizMsgLsResyncDB:
        if (reply->lsStat.result == flmRcOK && request->lsResyncDB.words[flsResyncEnd] == 0) {
            // Only the resynchronising client is served until it ends, goes,
            // or runs out of time.
            resyncActive_ = true;
            resyncClient_ = c;
            resyncSinceMs_ = monotonicMs();
        }
        break;
    default: break;
    }
}

uint32_t LsServer::withinHostLimits(const flsClient *c, uint32_t type,
                                    const fnmAllPossibleRequests *q) {
    const flsServer *s = service_->server;
    switch (type) {
    case fnmDizMsgLsBeginTrans: {
        auto it = hostTids_.find(c->peer.s_addr);
        if (it == hostTids_.end()) return flmRcOK;
        pruneHosts();
        it = hostTids_.find(c->peer.s_addr);
        if (it == hostTids_.end() || it->second.size() < limits_.hostTransactions) return flmRcOK;
        Signal_Refusal("begin refused for %s: its host has %u transactions, the limit (setting "
                       "LS_HOST_TRANSACTIONS)",
                       c->peerText.c_str(), unsigned(limits_.hostTransactions));
        return flmRcTidTblFull;
    }
    case fnmDizMsgLsLock1:
    case fnmDizMsgLsLock2: {
        auto host = tidHost_.find(q->lsLock.tranId);
        if (host == tidHost_.end()) return flmRcOK;
        if (!s->initialised || !chkTid(&s->tids, q->lsLock.tranId)) return flmRcOK;
        uint64_t held = 0;
        for (const auto &t : hostTids_[host->second]) held += t.second;
        if (held + q->lsLock.count <= limits_.hostLocks) return flmRcOK;
        char address[INET_ADDRSTRLEN] = "?";
        in_addr a;
        a.s_addr = host->second;
        inet_ntop(AF_INET, &a, address, sizeof address);
        Signal_Refusal("lock request refused for %s: its host holds %llu locks, the limit is %u "
                       "(setting LS_HOST_LOCKS)",
                       address, (unsigned long long)held, unsigned(limits_.hostLocks));
        return flmRcLkTblFull;
    }
    default: return flmRcOK;
    }
}

void LsServer::recount(uint32_t tid) {
    auto host = tidHost_.find(tid);
    if (host == tidHost_.end()) return;
    const flsServer *s = service_->server;
    const int slot = s->initialised ? flsSlotOf(&s->tids, tid) : -1;
    if (slot < 0) {
        hostTids_[host->second].erase(tid);
        tidHost_.erase(host);
        return;
    }
    uint32_t n = 0;
    for (const Req *r = s->tids.slot[slot].grantedHead; r != nullptr; r = r->transNext) ++n;
    for (const Req *r = s->tids.slot[slot].waitingHead; r != nullptr; r = r->transNext) ++n;
    hostTids_[host->second][tid] = n;
}

void LsServer::pruneHosts() {
    const flsServer *s = service_->server;
    for (auto t = tidHost_.begin(); t != tidHost_.end();) {
        if (s->initialised && chkTid(&s->tids, t->first)) {
            ++t;
            continue;
        }
        auto h = hostTids_.find(t->second);
        if (h != hostTids_.end()) {
            h->second.erase(t->first);
            if (h->second.empty()) hostTids_.erase(h);
        }
        t = tidHost_.erase(t);
    }
}

void LsServer::dispatchFrame(flsClient *c) {
    const uint32_t type = c->type;
    fnmAllPossibleRequests *request = request_;
    memset(request, 0, kRequestRecordMax);
    // Only a type of the catalogue has a body layout; any other is refused
    // unread (its bytes were taken off the connection with its frame).
    const bool catalogued = type < uint32_t(fnmDizMsgTypeCount);
    bool unpacked = false;
    if (catalogued) {
        fnmUnpackInit(unpackBuffer_, type, c->bodyLength);
        if (c->bodyLength > 0) memcpy(unpackBuffer_->body, c->body.data(), c->bodyLength);
        unpacked = Unpackage_Msg(*unpackBuffer_, request) == 0;
        if (!unpacked) Signal_Error("unpack", EINVAL);
    }
    if (unpacked && type == fnmDizMsgLsResyncDB && request->lsResyncDB.words[flsResyncEnd] != 0)
        reset_resync_flags();
    c->lastMs = monotonicMs();
    bool closeListener = false;
    lock();
    if (!c->proven) authenticating(c, type, request, unpacked);
    else if (unpacked) processRequest(c, type, request, &closeListener);
    else refuse(c, !catalogued);
    tmTick(&service_->server->clock);
    takeQueued(c);
    unlock();
    if (catalogued) fnmFreeMsg(fnmDizMsgType(type), request);
    c->nextFrame();
    if (closeListener) killed_ = true;
    flush(c);
}

void LsServer::serveClient(flsClient *c) {
    const int r = readFrame(c);
    if (r < 0) clientGone(c);
    else if (r > 0) dispatchFrame(c);
}

int LsServer::processIncomingMsg(int socket) {
    flsClient *c = clientOf(socket);
    if (c == nullptr || request_ == nullptr || reply_ == nullptr || unpackBuffer_ == nullptr ||
        packBuffer_ == nullptr || helloRequest_ == nullptr)
        return -1;
    serveClient(c);
    return c->gone ? -1 : 0;
}

int LsServer::waitTimeout() {
    int timeout = getSelectTimeoutValue();
    lock();
    const bool watching = !suspects_.empty();
    unlock();
    if (watching && (timeout < 0 || timeout > kDeadClientLookMs)) timeout = kDeadClientLookMs;
    // Idle clients and a resynchronisation past its time are looked at
    // once a second while there may be any.
    bool mayIdle = false;
    for (const flsClient *c : clients_) mayIdle = mayIdle || (!c->gone && c->federations.empty());
    if (((mayIdle && limits_.idleSeconds > 0) || resyncActive_) &&
        (timeout < 0 || timeout > kIdleLookMs))
        timeout = kIdleLookMs;
    const int64_t receiveMs = fnmDizReceiveTimeoutMs();
    const int64_t now = monotonicMs();
    for (const flsClient *c : clients_) {
        if (c->gone || !c->partial()) continue;
        int64_t left = std::max<int64_t>(0, c->progressMs + receiveMs - now);
        if (timeout < 0 || left < timeout) timeout = int(std::min<int64_t>(left, INT32_MAX));
    }
    return timeout;
}

void LsServer::dropStalledFrames() {
    const int64_t receiveMs = fnmDizReceiveTimeoutMs();
    const int64_t now = monotonicMs();
    for (flsClient *c : clients_) {
        if (c->gone || !c->partial() || now - c->progressMs < receiveMs) continue;
        // A frame that stopped half-way holds only its own connection,
        // and only for the receive time-out.
        Signal_Error("recv", ETIMEDOUT);
        clientGone(c);
    }
}

void LsServer::settleDeadClients() {
    const int64_t now = monotonicMs();
    if (!lookNow_ && now - lastLookMs_ < kDeadClientLookMs) return;
    lookNow_ = false;
    lastLookMs_ = now;
    lock();
    flsServer *s = service_->server;
    std::vector<uint32_t> &watch = suspects_;
    watch.erase(std::remove_if(watch.begin(), watch.end(),
                               [&](uint32_t tid) {
                                   const int slot = s->initialised ? flsSlotOf(&s->tids, tid) : -1;
                                   if (slot < 0) return true;  // ended
                                   // A process of another host cannot be looked
                                   // at: its transaction waits for it or for its
                                   // recovery.
                                   if (strcmp(s->tids.hostName[slot], hostName_.c_str()) != 0)
                                       return true;
                                   const pid_t pid = pid_t(s->tids.slot[slot].processId);
                                   if (pid == getpid() || fssCheckProc(pid) != 0) return false;
                                   flsSettleDeadTransaction(s, tid);
                                   return true;
                               }),
                watch.end());
    unlock();
}

void LsServer::finishKill(flsClient *killer) {
    // The killer's answer leaves first; then the killer closes its end
    // (or a short wait passes) before its socket goes.
    close(listenSocket_);
    listenSocket_ = -1;
    const int64_t until = monotonicMs() + kKillerByteWaitMs;
    while (!killer->gone && !killer->broken && killer->sent < killer->sending.size()) {
        pollfd p = {killer->fd, POLLOUT, 0};
        int64_t left = until - monotonicMs();
        if (left <= 0 || poll(&p, 1, int(left)) <= 0) break;
        flush(killer);
    }
    if (!killer->gone) {
        pollfd p = {killer->fd, POLLIN, 0};
        int64_t left = std::max<int64_t>(0, until - monotonicMs());
        if (poll(&p, 1, int(left)) > 0) {
            char byte;
            (void)!recv(killer->fd, &byte, 1, MSG_DONTWAIT);
        }
    }
    clientGone(killer);
}

int LsServer::handleRequests(int listenSocket) {
    listenSocket_ = listenSocket;
    listener_ = pthread_self();
    listening_ = true;
    killed_ = false;
    reset_resync_flags();
    {
        // A start of a resynchronisation tells this server by its port.
        sockaddr_in self{};
        socklen_t length = sizeof self;
        lock();
        if (getsockname(listenSocket, reinterpret_cast<sockaddr *>(&self), &length) == 0 &&
            self.sin_family == AF_INET)
            service_->port = self.sin_port;
        unlock();
    }
    spare_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    char name[fnmHostNameSize] = "";
    if (fnmGetHostName(name, int(sizeof name)) == 0) name[sizeof name - 1] = '\0';
    hostName_ = name;
    std::vector<pollfd> polled;
    std::vector<flsClient *> polledClients;
    while (!stop_ && !killed_) {
        reap();
        collectQueued();
        flushAll();
        dropBroken();
        const int timeout = waitTimeout();
        polled.clear();
        polledClients.clear();
        polled.push_back({wakePipe_[0], POLLIN, 0});
        polledClients.push_back(nullptr);
        // New clients are taken on during a resynchronisation too; they are
        // read once it ends.
        polled.push_back({listenSocket_, POLLIN, 0});
        polledClients.push_back(nullptr);
        for (flsClient *c : clients_) {
            if (c->gone) continue;
            short events = 0;
            if ((!resyncActive_ || c == resyncClient_) && !c->closing) events |= POLLIN;
            if (c->sent < c->sending.size()) events |= POLLOUT;
            if (events == 0) continue;
            polled.push_back({c->fd, events, 0});
            polledClients.push_back(c);
        }
        int ready = poll(polled.data(), nfds_t(polled.size()), timeout);
        if (ready < 0) {
            if (errno != EINTR) {
                Signal_Error("poll", errno);
                dropFailingClients();
            }
            continue;
        }
        for (size_t i = 0; i < polled.size() && !killed_; ++i) {
            const pollfd &p = polled[i];
            if (p.revents == 0) continue;
            flsClient *c = polledClients[i];
            if (c == nullptr) {
                if (p.fd == wakePipe_[0]) {
                    char drain[64];
                    while (read(p.fd, drain, sizeof drain) > 0) {
                    }
                } else if (p.fd == listenSocket_) {
                    acceptClients();
                }
                continue;
            }
            if (c->gone) continue;
            if (p.revents & POLLNVAL) {
                clientGone(c);
                continue;
            }
            if (p.revents & POLLOUT) flush(c);
            if ((p.revents & (POLLIN | POLLHUP | POLLERR)) &&
                (!resyncActive_ || c == resyncClient_) && !c->closing)
                serveClient(c);
            if (killed_) finishKill(c);
        }
        if (killed_) break;
        dropStalledFrames();
        dropIdleClients();
        settleDeadClients();
        postNetProcessingRoutine();
    }
    closeAll();
    reap();
    listening_ = false;
    return 0;
}
