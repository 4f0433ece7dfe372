// The in-process lock server plug-in: start and stop, the listener thread,
// and the in-process connection.
#include "lockserver/fls_ipls.h"

#include <arpa/inet.h>
#include <errno.h>
#include <semaphore.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <exception>
#include <new>
#include <string>

#include "dataserver/diz_error.h"
#include "fileaccess/fnm_file.h"
#include "fileaccess/fnm_host.h"
#include "fileaccess/fnm_rpc.h"
#include "lockserver/fls_err.h"
#include "lockserver/fls_lock.h"
#include "lockserver/fls_net.h"
#include "lockserver/fls_service.h"
#include "messaging/fnm_auth.h"
#include "messaging/fnm_transport.h"
#include "names/fns.h"
#include "objects/fom_session.h"
#include "platform/fcm.h"
#include "platform/feh.h"
#include "platform/fos.h"
#include "storage/format/fvp_viewtable.h"
#include "transactions/flm.h"

// ---- Listener thread objects --------------------------------------------------------

namespace {

enum {
    kThreadNotFinished = 0xBADF00D,
    kStatusNoPort = -10,  // the listening socket could not be opened
    kStatusThreadException = -2,
    kStatusStdException = -3,
    kStatusOtherException = -4,
    kStopRetriesForced = 10,  // an in-process kill request's retries
    kStopRetries = 3
};

class CThreadException {
public:
    CThreadException(const char *text, int number) : message(text), errorNumber(number) {}
    std::string message;
    int errorNumber;
};

struct CThreadStartData {
    sem_t semaphore;
    int status = -1;  // until the thread reports
    std::string message;
};

class CThread {
public:
    typedef int (*StartFunc)(CThreadStartData *data);
    explicit CThread(StartFunc start) : start_(start) {}
    pthread_t id{};
    int word = -1;
    CThreadStartData data;
    int finalStatus = kThreadNotFinished;

    static void *our_start_func(void *argument) {
        CThread *t = static_cast<CThread *>(argument);
        t->finalStatus = t->start_(&t->data);
        return nullptr;
    }

private:
    StartFunc start_;
};

// ---- Plug-in state ---------------------------------------------------------------------

// The server mutex: every request of either door runs under it.
pthread_mutex_t m_hLockServerMutex = PTHREAD_MUTEX_INITIALIZER;
// Start and stop run one at a time.
pthread_mutex_t gControl = PTHREAD_MUTEX_INITIALIZER;

struct flsInProcessResult;

struct PluginState {
    char killHost[fnmHostNameSize + 16] = "localhost";
    unsigned short port = 0;  // the boot file's, network order; 0 when none
    flmIPLSThreadHook hook = nullptr;
    flmLocalConnFunc old_conn_func = nullptr;
    CThread *listener = nullptr;
    bool processInitialised = false;
    std::string spool;                   // empty: the default spool directory
    std::vector<std::string> arguments;  // the next start's, program name first
    flsAutoRec *autoRec = nullptr;
    // Under m_hLockServerMutex:
    flsService *service = nullptr;
    LsServer *net = nullptr;
    flsInProcessResult *waiters = nullptr;
};
PluginState gState;
// The listener's id while it runs, readable without the start-and-stop
// mutex (a thread hook may ask while start waits for the listener).
std::atomic<pthread_t> gListenerId{pthread_t(0)};

class MutexGuard {
public:
    explicit MutexGuard(pthread_mutex_t *m) : m_(m) { pthread_mutex_lock(m_); }
    ~MutexGuard() { pthread_mutex_unlock(m_); }
    MutexGuard(const MutexGuard &) = delete;
    MutexGuard &operator=(const MutexGuard &) = delete;

private:
    pthread_mutex_t *m_;
};

const char *spoolDirectory() {
    return gState.spool.empty() ? FLS_DEFAULT_SPOOL_DIRECTORY : gState.spool.c_str();
}

// Server reports become errors of the session that runs into them.
int flsSyslogError(int priority, const char *format, ...) {
    const int kDropped = 6;
    if (priority == kDropped) return 0;
    char text[dizErrorTextSize];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    fvErrorLevel level = priority == dizPriorityError ? fvErrorLevelSystemError
                                                      : fvErrorLevelWarning;
    return fciSignal(level, &flmeIPLSsock, nullptr, text);
}

// ---- In-process waits --------------------------------------------------------------------

// Where an in-process request's result goes: the waiting caller's own
// condition variable. Used only under the server mutex.
struct flsInProcessResult {
    flsLockResultDestination base;  // first: the core sees only this
    pthread_cond_t condition;
    uint32_t result = flmRcInternalInconsistency;
    Req *pending = nullptr;  // a limited wait, recorded by establishTimeout
    uint32_t waitSeconds = flmWaitForever;
    time_t deadline = 0;  // fosClockSeconds() when the limited wait ends
    flsInProcessResult *nextWaiter = nullptr;

    flsInProcessResult() {
        base.sendResult = sendResult;
        base.clientID = clientID;
        base.establishTimeout = establishTimeout;
        base.cancelTimeout = cancelTimeout;
        pthread_condattr_t attributes;
        pthread_condattr_init(&attributes);
        pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
        pthread_cond_init(&condition, &attributes);
        pthread_condattr_destroy(&attributes);
    }
    ~flsInProcessResult() { pthread_cond_destroy(&condition); }
    flsInProcessResult(const flsInProcessResult &) = delete;
    flsInProcessResult &operator=(const flsInProcessResult &) = delete;

    static flsInProcessResult *self(const flsLockResultDestination *d) {
        return reinterpret_cast<flsInProcessResult *>(const_cast<flsLockResultDestination *>(d));
    }
    static int sendResult(flsLockResultDestination *d, const flmProtLockArg *, uint32_t status) {
        flsInProcessResult *r = self(d);
        r->result = status;
        pthread_cond_signal(&r->condition);
        return 0;
    }
    static uintptr_t clientID(const flsLockResultDestination *d) { return uintptr_t(self(d)); }
    static void establishTimeout(flsLockResultDestination *d, Req *request, uint32_t seconds) {
        flsInProcessResult *r = self(d);
        r->pending = request;
        r->waitSeconds = seconds;
        r->deadline = fosClockSeconds() + time_t(seconds);
        // A waiter sleeping without limit starts timing.
        pthread_cond_signal(&r->condition);
    }
    static void cancelTimeout(flsLockResultDestination *d, Req *request) {
        flsInProcessResult *r = self(d);
        if (r->pending == request) r->clearTimeout();
    }
    void clearTimeout() {
        pending = nullptr;
        waitSeconds = flmWaitForever;
    }

    // Sleeps until the queued request is decided, with the server mutex
    // (held on entry) released meanwhile. A limited wait that runs out
    // ends the request here and gives 1.
    uint32_t waitForResult(flsServer *server) {
        result = flmRcWaiting;
        nextWaiter = gState.waiters;
        gState.waiters = this;
        while (result == flmRcWaiting) {
            if (pending == nullptr) {
                pthread_cond_wait(&condition, &m_hLockServerMutex);
                continue;
            }
            if (fosClockSeconds() >= deadline) {
                flsExpireWait(server, pending);
                pending = nullptr;
                result = flmRcCannotGrant;
                break;
            }
            // At most a second at a time: the deadline is on the kernel's
            // clock, which need not be the one the condition variable uses.
            timespec until;
            clock_gettime(CLOCK_MONOTONIC, &until);
            until.tv_sec += 1;
            pthread_cond_timedwait(&condition, &m_hLockServerMutex, &until);
        }
        for (flsInProcessResult **link = &gState.waiters; *link != nullptr;
             link = &(*link)->nextWaiter) {
            if (*link == this) {
                *link = nextWaiter;
                break;
            }
        }
        nextWaiter = nullptr;
        clearTimeout();
        return result;
    }
};

// ---- Deep copies of replies that point into server memory ------------------------------

void copyOwners(flmRsrcOwnerLst *list) {
    for (uint32_t i = 0; i < list->count && i < uint32_t(fnmOwnerListMax); ++i) {
        list->entries[i].text8 = fv_strdup(list->entries[i].text8);
        list->entries[i].text12 = fv_strdup(list->entries[i].text12);
    }
}

void copyLockStat(flmLockStat *stat) {
    if (stat->count == 0) {
        stat->entries = nullptr;
        return;
    }
    auto *copy = static_cast<flmLockStatEntry *>(fosMalloc(stat->count * sizeof(flmLockStatEntry)));
    if (copy == nullptr) {
        stat->result = flmRcMemAllocErr;
        stat->count = 0;
        stat->entries = nullptr;
        return;
    }
    for (uint32_t i = 0; i < stat->count; ++i) {
        copy[i] = stat->entries[i];
        copy[i].text1 = fv_strdup(stat->entries[i].text1);
        copy[i].text2 = fv_strdup(stat->entries[i].text2);
    }
    stat->entries = copy;
}

void copyRsvOwners(flmRsvOwners *owners) {
    if (owners->count == 0) {
        owners->userIds = nullptr;
        return;
    }
    auto *copy = static_cast<uint32_t *>(fosMalloc(owners->count * sizeof(uint32_t)));
    if (copy != nullptr) memcpy(copy, owners->userIds, owners->count * sizeof(uint32_t));
    else {
        owners->result = flmRcMemAllocErr;
        owners->count = 0;
    }
    owners->userIds = copy;
}

void copyServerId(flmServerIDStat *id) {
    if (id->result != flmRcOK) return;
    id->version = fv_strdup(id->version);
    id->program = fv_strdup(id->program);
    id->user = fv_strdup(id->user);
    id->fourth = fv_strdup(id->fourth);
}

void copyView(flmVpGetViewRetval *reply) {
    fvpViewArg copy;
    fvpInitArg(&copy);
    if (!fvpCopyArg(&copy, &reply->view)) fvpInitArg(&copy);
    reply->view = copy;
}

void noCopy(void *) {}

}  // namespace

// ---- The in-process connection -------------------------------------------------------------

class flmIPLSConnectionInfo : public flmConnectionInfo, private flsInProcessResult {
public:
    explicit flmIPLSConnectionInfo(const char *host) : flmConnectionInfo(host) {}
    ~flmIPLSConnectionInfo() override {
        // A monitor this connection attached goes with it.
        MutexGuard guard(&m_hLockServerMutex);
        if (gState.service != nullptr) flsEvmnClientGone(clientID(&base), -1);
    }

    // How a result is preset before the call.
    enum Preset { kNone, kZero, kStatus9 };

    // One request under the server mutex: the caller is the current
    // client, the clock ticks after, and what the reply points at in
    // server memory is copied before the mutex goes.
    template <class Result, class Request, class Copy>
    int call(uint32_t type, Result *r, Request *q, Preset preset, Copy copy) {
        if (preset == kZero) memset(r, 0, sizeof *r);
        else if (preset == kStatus9) *reinterpret_cast<uint32_t *>(r) = flmRcInternalInconsistency;
        MutexGuard guard(&m_hLockServerMutex);
        flsService *service = gState.service;
        if (service == nullptr) return flmRcCommErr;
        flsSetCurrentClient(service->server, clientID(&base));
        flsEvmnClient origin;
        origin.id = clientID(&base);
        origin.socket = -1;
        origin.local = 1;
        origin.peer.s_addr = htonl(INADDR_LOOPBACK);
        flsServeRequest(service, type, q, r, &origin);
        if (type == fnmDizMsgLsInitConn && flsEvmnOn(fvlsEvmnConnect))
            flsEvmnConnect(fnmLocalHostName(), -1);
        tmTick(&service->server->clock);
        copy(r);
        return flmRcOK;
    }

    // lock2 and lock1: a queued request is waited for here.
    uint32_t lockNow(flsServer *server, flmProtLockArg *q) {
        clearTimeout();
        flsSetCurrentClient(server, clientID(&base));
        uint32_t rc = flsDoLock(server, q, &base, 0);
        tmTick(&server->clock);
        if (rc == flmRcWaiting) rc = waitForResult(server);
        return rc;
    }

    int lock2(flmStat *r, flmProtLockArg *q) override {
        MutexGuard guard(&m_hLockServerMutex);
        if (gState.service == nullptr) {
            r->result = flmRcCommErr;
            return flmRcCommErr;
        }
        r->result = lockNow(gState.service->server, q);
        return flmRcOK;
    }
    int lock1(flmTmStmpInfo *r, flmProtLockArg *q) override {
        r->result = 0;
        r->timestamp[0] = 0;
        r->timestamp[1] = 0xFFFFFFFFu;
        MutexGuard guard(&m_hLockServerMutex);
        if (gState.service == nullptr) {
            r->result = flmRcCommErr;
            return flmRcCommErr;
        }
        r->result = lockNow(gState.service->server, q);
        // A stop while waiting answers 14, so the service is still there.
        if (r->result == flmRcOK && q->count > 0)
            r->timestamp[1] = ocOcTmStmp(&gState.service->server->clock, &q->entries[0]);
        return flmRcOK;
    }
    int killls(flmStat *r, flmProt_kill_ls_arg *q) override {
        // Not under the mutex: the kill travels to the listener.
        bool force = q->force != 0;
        int stopped = flmStopInternalLS(force ? kStopRetriesForced : kStopRetries, force);
        r->result = stopped ? flmRcOK : flmRcActTrans;
        return flmRcOK;
    }
    int getversionlist(flmVersionList *r, flmGetVersionListRequest *q) override {
        memset(r, 0, sizeof *r);
        MutexGuard guard(&m_hLockServerMutex);
        if (gState.service == nullptr) return flmRcCommErr;
        flsGetVersionList_s(gState.service->server, q, r);
        return flmRcOK;
    }

    int begintrans(flmProtBeginTransStat *r, flmProtBeginTransArg *q) override {
        return call(fnmDizMsgLsBeginTrans, r, q, kZero, noCopy);
    }
    int endtrans(flmTmStmpInfo *r, flmProtEndTransArg *q) override {
        return call(fnmDizMsgLsEndTrans, r, q, kZero, noCopy);
    }
    int downgrade(flmTmStmpInfo *r, flmProtEndTransArg *q) override {
        return call(fnmDizMsgLsDowngrade, r, q, kZero, noCopy);
    }
    int unlock2(flmStat *r, flmProtLockArg *q) override {
        return call(fnmDizMsgLsUnlock2, r, q, kStatus9, noCopy);
    }
    int initconn(flmInitConnStat *r, flmInitConnArg *q) override {
        return call(fnmDizMsgLsInitConn, r, q, kZero, noCopy);
    }
    int setlstime(flmTmStmpInfo *r, flmProtEndTransArg *q) override {
        return call(fnmDizMsgLsSetLSTime, r, q, kZero, noCopy);
    }
    int getlstime(flmTmStmpInfo *r, flmProtEndTransArg *q) override {
        return call(fnmDizMsgLsGetLSTime, r, q, kZero, noCopy);
    }
    int getocstat(flmTmStmpInfo *r, flmProtTmStmpArg *q) override {
        return call(fnmDizMsgLsGetOCStat, r, q, kZero, noCopy);
    }
    int registerfd(flmProtBeginTransStat *r, flmProtBeginTransArg *q) override {
        return call(fnmDizMsgLsRegisterFd, r, q, kZero, noCopy);
    }
    int norecoverfd(flmProtBeginTransStat *r, flmProtBeginTransArg *q) override {
        return call(fnmDizMsgLsNoRecoverFd, r, q, kZero, noCopy);
    }
    int probe(flmStat *r, flmProtLockArg *q) override {
        return call(fnmDizMsgLsProbe, r, q, kStatus9, noCopy);
    }
    int probetrans(flmStat *r, flmRsrcOwnersArg *q) override {
        return call(fnmDizMsgLsProbeTrans, r, q, kStatus9, noCopy);
    }
    int getreadonlytransinfo(flmRsrcOwnerLst *r, flmProtBeginTransArg *q) override {
        return call(fnmDizMsgLsGetReadOnlyTransInfo, r, q, kZero, copyOwners);
    }
    int startresync(flmStat *r, flmStartResyncArg *q) override {
        return call(fnmDizMsgLsStartResync, r, q, kStatus9, noCopy);
    }
    int resyncdb(flmStat *r, flmResyncDBArg *q) override {
        return call(fnmDizMsgLsResyncDB, r, q, kStatus9, noCopy);
    }
    int getlockstat2(flmLockStat *r, flmLockStatArg *q) override {
        return call(fnmDizMsgLsGetLockStat2, r, q, kZero, copyLockStat);
    }
    int getrsrcowners2(flmRsrcOwnerLst *r, flmRsrcOwnersArg *q) override {
        return call(fnmDizMsgLsGetRsrcOwners2, r, q, kZero, copyOwners);
    }
    int releasebyuserid(flmStat *r, flmProtEndTransArg *q) override {
        return call(fnmDizMsgLsReleaseByUserId, r, q, kStatus9, noCopy);
    }
    int getrsvowners(flmRsvOwners *r, flmRsvOwnersArg *q) override {
        return call(fnmDizMsgLsGetRsvOwners, r, q, kZero, copyRsvOwners);
    }
    int gettransinfo2(flmRsrcOwnerLst *r, flmRsrcOwnersArg *q) override {
        return call(fnmDizMsgLsGetTransInfo2, r, q, kZero, copyOwners);
    }
    int getwaiters2(flmLockStat *r, flmLockStatArg *q) override {
        return call(fnmDizMsgLsGetWaiters2, r, q, kZero, copyLockStat);
    }
    int systime(flm_sys_time_t *r, flm_sys_time_arg *q) override {
        return call(fnmDizMsgLsSysTime, r, q, kZero, noCopy);
    }
    int release2(flmStat *r, flmProtLockArg *q) override {
        return call(fnmDizMsgLsRelease2, r, q, kStatus9, noCopy);
    }
    int reserve2(flmStat *r, flmProtLockArg *q) override {
        return call(fnmDizMsgLsReserve2, r, q, kStatus9, noCopy);
    }
    int unlockoc(flmTmStmpInfo *r, flmProtLockArg *q) override {
        return call(fnmDizMsgLsUnlockOC, r, q, kZero, noCopy);
    }
    int vpcreatefile(flmVpRetval *r, flmVpCreateFileRequest *q) override {
        return call(fnmDizMsgLsVpCreateFile, r, q, kZero, noCopy);
    }
    int vpdeletefile(flmVpRetval *r, flmVpViewIdRequest *q) override {
        return call(fnmDizMsgLsVpDeleteFile, r, q, kZero, noCopy);
    }
    int vpgetview(flmVpGetViewRetval *r, flmVpGetViewRequest *q) override {
        return call(fnmDizMsgLsVpGetView, r, q, kZero, copyView);
    }
    int vpnewinvite(flmVpGetViewRetval *r, flmVpViewIdRequest *q) override {
        return call(fnmDizMsgLsVpNewInvite, r, q, kZero, copyView);
    }
    int vpcommitinvite(flmVpRetval *r, flmVpCommitInviteRequest *q) override {
        return call(fnmDizMsgLsVpCommitInvite, r, q, kZero, noCopy);
    }
    int vpabortinvite(flmVpRetval *r, flmVpViewIdRequest *q) override {
        return call(fnmDizMsgLsVpAbortInvite, r, q, kZero, noCopy);
    }
    int vpcheckviewid(flmVpRetval *r, flmVpViewIdRequest *q) override {
        return call(fnmDizMsgLsVpCheckViewId, r, q, kZero, noCopy);
    }
    int vpupdatesync(flmVpRetval *r, flmVpViewArgRequest *q) override {
        return call(fnmDizMsgLsVpUpdateSync, r, q, kZero, noCopy);
    }
    int serverid(flmServerIDStat *r, flm_sys_time_arg *q) override {
        return call(fnmDizMsgLsServerId, r, q, kZero, copyServerId);
    }
};

// ---- The listener ------------------------------------------------------------------------------

namespace {

// The process start of the kernel's modules (file access, the name service,
// the lock client, the storage, index and object managers; each once per
// process): the automatic recovery's reclaim reads the journals through the
// storage manager's session block, which a session made before the storage
// manager's start lacks, and would then find none to read. The host
// application's choice of cache sizes is left alone (it makes them when it
// starts the kernel, before or after this server). The listener's session
// never asks a lock server for locks (no-lock mode), so recovery run by it
// later cannot wait on the server it runs in.
void getAndInitServer() {
    fomProcessInit();
    flmBypass();
}

int listenerMain(CThreadStartData *data) {
    fcmThreadInit();
    fcmSession *session = fcmSessionCreate(fcmComponentParamEnd);
    fcmSessionCurrentSet(session);
    bool posted = false;
    int status = 0;
    LsServer *net = nullptr;
    {
        MutexGuard guard(&m_hLockServerMutex);
        net = gState.net;
    }
    try {
        getAndInitServer();
        struct rlimit limit;
        if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
            limit.rlim_cur = limit.rlim_max;
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        int timeout = fnmGetRpcTimeout() / 2;
        fnmSetRpcTimeout(timeout > 0 ? timeout : 1);
        if (gState.hook != nullptr) gState.hook();
        unsigned short port = gState.port != 0 ? gState.port : net->getTcpPort();
        int listenSocket = flsGetListenSocket(flsListenAddress(), port);
        if (listenSocket < 0) {
            status = kStatusNoPort;
            data->message = "Couldn't open port";
        } else {
            data->status = 0;
            sem_post(&data->semaphore);
            posted = true;
            net->handleRequests(listenSocket);
        }
    } catch (const CThreadException &e) {
        fciSignal(fvErrorLevelSystemError, &flmeIPLSthrow, nullptr, e.message.c_str(),
                  e.errorNumber);
        status = kStatusThreadException;
    } catch (const std::exception &e) {
        fciSignal(fvErrorLevelSystemError, &flmeIPLSthrow, nullptr, e.what(), 0);
        status = kStatusStdException;
    } catch (...) {
        fciSignal(fvErrorLevelSystemError, &flmeIPLSthrow, nullptr, "", 0);
        status = kStatusOtherException;
    }
    net->destruct();
    if (!posted) {
        data->status = status;
        sem_post(&data->semaphore);
    }
    fcmSessionCurrentSet(nullptr);
    fcmSessionDestroy(session);
    return status;
}

// Starts the listener and waits until it listens or has failed. The
// creation's status; a failure the thread reported is thrown.
int fls_start_IPLS_listener_thread(pthread_mutex_t *, unsigned short port, flmIPLSThreadHook hook) {
    flsSyslogFunction = flsSyslogError;
    gState.port = port;
    gState.hook = hook;
    CThread *thread = new (std::nothrow) CThread(listenerMain);
    if (thread == nullptr) return ENOMEM;
    if (sem_init(&thread->data.semaphore, 0, 0) != 0) {
        int error = errno;
        delete thread;
        throw CThreadException("sem_init() failed", error);
    }
    int status = pthread_create(&thread->id, nullptr, CThread::our_start_func, thread);
    if (status != 0) {
        sem_destroy(&thread->data.semaphore);
        delete thread;
        return status;
    }
    gState.listener = thread;
    gListenerId = thread->id;
    while (sem_wait(&thread->data.semaphore) != 0) {
        if (errno != EINTR) throw CThreadException("sem_wait() failed", errno);
    }
    if (thread->data.status != 0)
        throw CThreadException(thread->data.message.c_str(), thread->data.status);
    return 0;
}

// Joins the listener; its final status.
int joinListener() {
    CThread *thread = gState.listener;
    if (thread == nullptr) return 0;
    pthread_join(thread->id, nullptr);
    gListenerId = pthread_t(0);
    int status = thread->finalStatus;
    sem_destroy(&thread->data.semaphore);
    delete thread;
    gState.listener = nullptr;
    return status;
}

// Frees what a start made: in-process waiters are woken with 14 first,
// since their requests go with the service.
void dismantle() {
    {
        MutexGuard guard(&m_hLockServerMutex);
        for (flsInProcessResult *w = gState.waiters; w != nullptr; w = w->nextWaiter) {
            w->result = flmRcCommErr;
            w->clearTimeout();
            pthread_cond_signal(&w->condition);
        }
        flsAutoRecDestroy(gState.autoRec);
        gState.autoRec = nullptr;
        flsServiceDestroy(gState.service);
        gState.service = nullptr;
        delete gState.net;  // after the service: queued requests point into its pool
        gState.net = nullptr;
    }
    fvpTerminate();
    flsSyslogFunction = flsDefaultSyslog;
}

// The automatic recovery of the server being started, with the start
// arguments given for it (a stand-alone server's): false when memory ran
// out.
bool startAutoRecovery() {
    const char *program = gState.arguments.empty() ? nullptr : gState.arguments[0].c_str();
    {
        MutexGuard guard(&m_hLockServerMutex);
        gState.autoRec = flsAutoRecCreate(gState.service->server, spoolDirectory(), program);
    }
    if (gState.autoRec == nullptr) return false;
    gState.net->setAutoRecovery(gState.autoRec);
    if (gState.arguments.size() > 1) {
        std::vector<char *> argv;
        for (std::string &a : gState.arguments) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        gState.net->processArguments(int(gState.arguments.size()), argv.data());
    }
    return true;
}

}  // namespace

extern "C" {

void flmIPLSSetStartArguments(int argc, const char *const *argv) {
    MutexGuard control(&gControl);
    gState.arguments.clear();
    for (int i = 0; i < argc; ++i) gState.arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
}

flmConnectionInfo *flmNewInProcessConn(const char *host) {
    return new (std::nothrow) flmIPLSConnectionInfo(host);
}

pthread_t flmListenerThread(void) { return gListenerId.load(); }

void flmIPLSSetSpoolDirectory(const char *directory) {
    MutexGuard control(&gControl);
    gState.spool = directory != nullptr ? directory : "";
}

int flmStartInternalLS(const char *bootFile, flmIPLSThreadHook hook) {
    MutexGuard control(&gControl);
    if (flmLocalConnFunction == flmNewInProcessConn) return 1;
    if (!gState.processInitialised) {
        flmProcessInit();
        fnsProcessInit();
        gState.processInitialised = true;
    }
    gState.port = 0;
    fv_strcpyn(gState.killHost, "localhost", int(sizeof gState.killHost));
    if (bootFile != nullptr) {
        char lockHost[fnsHostMax + 1] = "";
        int rc = fnsGetFdInfo(lockHost, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, bootFile);
        if (rc != fnsOk) {
            fnsSignalError(rc, nullptr);
            fciSignal(fvErrorLevelError, &flmeIPLSbootfile, nullptr, bootFile);
            return 0;
        }
        unsigned short port = 0;
        char host[fnmHostNameSize];
        fnmParseName(lockHost, &port, host);
        if (!fnmIsLocalHost(host)) {
            char self[fnmHostNameSize] = "";
            fnmGetHostName(self, int(sizeof self));
            self[sizeof self - 1] = '\0';
            fciSignal(fvErrorLevelError, &flmeIPLSnotLocal, nullptr, host, self);
            return 0;
        }
        gState.port = port;
    }
    {
        // The server is this host's: it is asked at the address it listens
        // on, over loopback unless that is another one, whatever address
        // the host's name resolves to.
        const char *listen = flsListenAddress();
        const bool loopback = strcmp(listen, "*") == 0 || strncmp(listen, "127.", 4) == 0;
        const char *at = loopback ? "localhost" : listen;
        if (gState.port != 0)
            snprintf(gState.killHost, sizeof gState.killHost, "%s:%u", at,
                     unsigned(ntohs(gState.port)));
        else
            fv_strcpyn(gState.killHost, at, int(sizeof gState.killHost));
    }
    if (fvCheckLS(gState.killHost)) {
        fciSignal(fvErrorLevelError, &flmeIPLSrunning, nullptr);
        return 0;
    }
    flsNetLimits limits;
    const char *badSetting = nullptr, *badText = nullptr;
    if (!flsNetLimitsFromSettings(&limits, &badSetting, &badText)) {
        fciSignal(fvErrorLevelError, &flmeIPLSsetting, nullptr, badSetting, badText,
                  "a whole number in range");
        return 0;
    }
    in_addr listenAddress;
    if (strcmp(flsListenAddress(), "*") != 0 &&
        inet_pton(AF_INET, flsListenAddress(), &listenAddress) != 1) {
        fciSignal(fvErrorLevelError, &flmeIPLSsetting, nullptr, "LS_LISTEN", flsListenAddress(),
                  "an IPv4 address or *");
        return 0;
    }
    // A client of another host must prove it holds this key.
    fvsecKey key{};
    if (const char *keyFile = fnmAuthKeyFile()) {
        char why[256] = "";
        if (fvsec_readKey(keyFile, &key, why, sizeof why) != 0) {
            fciSignal(fvErrorLevelError, &fnmeAuthKeyFile, nullptr, keyFile, why);
            return 0;
        }
    }

    // initialize_lock_server: the service with its tables, reservations and
    // view table. None of its failures may end the host process.
    flsService *service = flsServiceCreate(spoolDirectory(), 1);
    uint32_t rc = service != nullptr ? flsServiceStart(service) : uint32_t(flmRcMemAllocErr);
    if (rc == flmRcOK && !fvpInitLS("fvls-13", spoolDirectory(), int(gState.port)))
        rc = flmRcMemAllocErr;
    if (rc != flmRcOK) {
        if (rc == flmRcMemAllocErr) fciSignal(fvErrorLevelSystemError, &flmeRcMemAllocErr, nullptr);
        flsServiceDestroy(service);
        fvpTerminate();
        return 0;
    }
    service->server->shutdownPending = 0;
    {
        MutexGuard guard(&m_hLockServerMutex);
        gState.service = service;
        gState.net = new (std::nothrow) LsServer(service, &m_hLockServerMutex);
        if (gState.net != nullptr) {
            gState.net->setLimits(limits);
            gState.net->setKey(key);
        }
        fvsec_clearKey(&key);
    }
    if (gState.net == nullptr || !startAutoRecovery()) {
        fciSignal(fvErrorLevelSystemError, &flmeRcMemAllocErr, nullptr);
        dismantle();
        return 0;
    }

    int status;
    try {
        status = fls_start_IPLS_listener_thread(&m_hLockServerMutex, gState.port, hook);
    } catch (const CThreadException &e) {
        fciSignal(fvErrorLevelSystemError, &flmeIPLSlistener, nullptr, e.message.c_str(),
                  e.errorNumber);
        joinListener();
        dismantle();
        return 0;
    }
    if (status != 0) {
        char reason[64];
        const char *text = strerror_r(status, reason, sizeof reason);
        std::string message = text != nullptr && text[0] != '\0'
                                  ? text
                                  : "status = " + std::to_string(status);
        fciSignal(fvErrorLevelSystemError, &flmeIPLScreateThread, nullptr, message.c_str());
        dismantle();
        return 0;
    }
    gState.old_conn_func = flmLocalConnFunction;
    flmLocalConnFunction = flmNewInProcessConn;
    return 1;
}

int flmStopInternalLS(int retries, int force) {
    MutexGuard control(&gControl);
    if (flmLocalConnFunction != flmNewInProcessConn) return 1;
    {
        MutexGuard guard(&m_hLockServerMutex);
        gState.service->server->shutdownPending = 1;
    }
    int answer;
    for (;;) {
        flmConnectionInfo *c = flmLockClientOpen(gState.killHost, 0);
        if (c == nullptr) {
            answer = flmRcInvSrvrHndl;
        } else {
            flmProt_kill_ls_arg request = {force && retries == 0 ? 0xFFFFFFFFu : 0u};
            flmStat status;
            answer = c->killls(&status, &request) == flmRcOK ? int(status.result)
                                                             : int(flmRcCommErr);
            flmLockClientClose(c);
        }
        if (answer != flmRcActTrans) break;
        if (retries == 0) return 0;
        --retries;
        fosSleepSeconds(1);
    }
    if (answer != flmRcOK && answer != flmRcInvSrvrHndl)
        fciSignal(fvErrorLevelWarning, &flmeIPLSkill, nullptr, flmErrorMessage(answer));
    // A listener the kill did not reach is told directly: it must be gone
    // before the service it serves.
    if (answer != flmRcOK) gState.net->requestStop();
    int status = joinListener();
    if (status != 0) fciSignal(fvErrorLevelWarning, &flmeIPLSthreadDied, nullptr, status);
    flmLocalConnFunction = gState.old_conn_func;
    gState.old_conn_func = nullptr;
    dismantle();
    return 1;
}

}  // extern "C"
