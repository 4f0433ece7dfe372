/*
 * fls_net: the lock server's socket loop and request dispatch.
 *
 * One listening TCP socket, one thread (the listener) that waits with poll
 * over the listening socket and every client, serves one request at a time
 * under the server mutex, and expires the limited waits of socket clients
 * between requests. poll has no descriptor ceiling, so any number of
 * clients the process may open is served; when the process runs out of
 * descriptors a new client is accepted and closed at once (a spare
 * descriptor is kept for that), so the loop never spins on it.
 *
 * A lock request's result goes back through a socket destination: at once
 * when it is granted or refused, later when its queue grants it, withdraws
 * it or its wait expires. A queued request keeps no part of the received
 * message (the core copies what it keeps), so the message is freed after
 * every request. A client that disconnects is forgotten by its
 * destinations first, under the mutex: a late result is then a failed
 * delivery (14), never a reply into a descriptor that a new client got.
 *
 * Waits: with no limited wait pending the loop waits without time-out;
 * with one, it wakes when the first is due and at least once a second, so
 * the expiry follows the kernel's clock (fosClockSeconds) even when that
 * clock is not the wall clock. Another thread that makes a socket client's
 * wait limited wakes the loop through its wake pipe.
 *
 * Failures of system calls are reported through the server error output
 * (dataserver/diz_error.h) and the loop goes on.
 */
#ifndef FV_LOCKSERVER_FLS_NET_H
#define FV_LOCKSERVER_FLS_NET_H

#include <pthread.h>
#include <stdint.h>

#include <atomic>
#include <vector>

#include "lockserver/fls_autorec.h"
#include "lockserver/fls_service.h"
#include "messaging/fnm_msg.h"

/* The abstract network server: what a server program asks of any
 * server it runs. */
class fvNetServer {
public:
    fvNetServer() {}
    virtual void destruct() {}
    virtual ~fvNetServer() {}
    fvNetServer(const fvNetServer &) = delete;
    fvNetServer &operator=(const fvNetServer &) = delete;

    /* Accepts one client: TCP_NODELAY, 32768-byte buffers, blocking. The
     * descriptor, or -1 (nothing waiting, or a failure reported). */
    virtual int acceptConnection(int listenSocket);
    virtual const char *getLogName() = 0;
    virtual const char *getPackageName() = 0;
    virtual const char *getRegValueArgName() = 0;
    /* Milliseconds the loop may wait; -1 without limit. */
    virtual int getSelectTimeoutValue() { return -1; }
    virtual const char *getServiceName() = 0;
    /* The port to listen on, in network byte order. */
    virtual unsigned short getTcpPort() = 0;
    /* Serves until a kill request succeeds (or stop asks); 0. */
    virtual int handleRequests(int listenSocket) = 0;
    virtual int isServerActive() = 0;
    virtual int killServer() = 0;
    virtual int processArguments(int argc, char **argv) = 0;
    virtual void setFullServerName(const char *) {}
    virtual int vpInit() = 0;
    virtual void postNetProcessingRoutine() = 0;
    virtual void reset_resync_flags() = 0;
    virtual int processIncomingMsg(int socket) = 0;
};

struct flsLockResultSocket;

/* The lock server over its service. The mutex, when given, is taken for
 * every request and every due expiry; without one the loop owns the
 * service alone. */
class LsServer : public fvNetServer {
public:
    LsServer(flsService *service, pthread_mutex_t *mutex);
    ~LsServer() override;

    void destruct() override;
    const char *getLogName() override { return "fvls"; }
    const char *getPackageName() override { return "LockServer"; }
    const char *getRegValueArgName() override { return "fvls_args"; }
    const char *getServiceName() override { return nullptr; }
    unsigned short getTcpPort() override;
    int getSelectTimeoutValue() override;
    int handleRequests(int listenSocket) override;
    int isServerActive() override;
    int killServer() override;
    /* "-FV_TRACE" first: nothing; "-FV_NO_AUTOREC" first: automatic
     * recovery off. Otherwise the recovery log is started anew and every
     * argument is a boot file recovered at once (federation and partition
     * read from it); 0 when there is no automatic recovery to run them, 1
     * otherwise. */
    int processArguments(int argc, char **argv) override;
    void setFullServerName(const char *name) override;
    int vpInit() override;
    void postNetProcessingRoutine() override;
    void reset_resync_flags() override;
    int processIncomingMsg(int socket) override;

    /* Ends handleRequests from another thread (after its current request);
     * safe to call at any time. */
    void requestStop();
    /* Wakes the loop so that it recomputes its time-out. */
    void wake();
    /* Destinations of socket clients, from a pool the server owns: the pool
     * outlives every queued request, so free it only after the service. */
    flsLockResultSocket *newDestination(int socket, bool lock1);
    void releaseDestination(flsLockResultSocket *destination);
    flsService *service() const { return service_; }
    /* The automatic recovery that start arguments naming boot files use
     * (null: such arguments are refused). */
    void setAutoRecovery(flsAutoRec *rec) { autoRec_ = rec; }
    bool inListener() const;

    /* The request dispatch of one received message (Process_Request):
     * answers it, or queues a lock request; *closeListener is set by a
     * kill that succeeded. Runs under the mutex. */
    void processRequest(int socket, uint32_t type, fnmAllPossibleRequests *request,
                        bool *closeListener);
    /* Sends a reply record on a client socket; 0 or -1. */
    int sendResult(int socket, uint32_t type, void *record);

private:
    void lock();
    void unlock();
    /* The client has gone: its destinations forget it, its socket closes. */
    void clientGone(int socket);
    void killRequest(int socket, const flmProt_kill_ls_arg *request, bool *closeListener);
    void acceptClients();
    void dropFailingClients();
    void closeAll();

    flsService *service_;
    pthread_mutex_t *mutex_;
    char *fullName_ = nullptr;
    flsAutoRec *autoRec_ = nullptr;
    int listenSocket_ = -1;
    int wakePipe_[2] = {-1, -1};
    int spare_ = -1;              /* opened on /dev/null; given up to refuse a client */
    std::vector<int> clients_;
    bool resyncActive_ = false;
    int resyncSocket_ = -1;
    int brokenClient_ = -1;       /* a reply to it failed; closed after the request */
    bool killed_ = false;         /* a kill request succeeded */
    std::atomic<bool> stop_{false};
    pthread_t listener_;
    bool listening_ = false;
    /* The listener's message records, made once: an unpack clears the
     * record of its type, a reply clears the record of its type. */
    fnmAllPossibleRequests *request_ = nullptr;
    fnmAllPossibleRequests *reply_ = nullptr;
    flsLockResultSocket *pool_ = nullptr;  /* every destination made */
    flsLockResultSocket *free_ = nullptr;
};

extern "C" {

/* The listening socket at port (network byte order) on every local
 * address: SO_REUSEADDR, a backlog of 64, non-blocking. -1 after reporting
 * the failing step. */
int flsGetListenSocket(unsigned short port);

}  // extern "C"

#endif
