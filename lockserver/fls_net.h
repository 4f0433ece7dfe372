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
 * One client cannot hold the others up:
 * - Reading is per connection: client sockets do not block, each client
 *   gathers its frame as its bytes come, and a frame that is still partial
 *   holds only its own connection. A partial frame that makes no progress
 *   for the receive time-out (fnmDizReceiveTimeoutMs) ends its connection.
 *   Each round serves at most one message of each client.
 * - Writing is per connection: a reply is packed into its client's queue
 *   under the mutex, and only the listener writes it, when the socket
 *   takes it, never under the mutex. A client whose queued replies pass
 *   flsReplyQueueMax bytes is closed.
 * - A message of a type the server does not serve, or whose body does not
 *   unpack, is refused with the server's error reply (type 82, status 9),
 *   and its connection ends once that reply has left. A type is read as a
 *   number and compared as one, never held in the message-type
 *   enumeration.
 * - What clients can make the server hold is bounded (flsNetLimits): the
 *   clients served at once, one host's transactions and lock requests, a
 *   connection that names no federated database and stays silent, and
 *   the time one client is served alone while it resynchronises.
 *
 * What a client may ask (no client is authenticated: a lock server serving
 * other hosts cannot ask that of them):
 * - A client's federations are those its begins and registrations named
 *   on its connection. A request naming a transaction (lock, release,
 *   reserve, probe, end, downgrade) acts only on a transaction of one of
 *   them, else it is refused with 18; a client that has named none yet (a
 *   connection opened again after a failure, an administration program
 *   ending a dead client's read-only transaction) is not restricted. The
 *   partition a request names must be one its transaction is active in
 *   (the core checks it where a request carries one).
 * - Only a client of this machine (a loopback peer, or a peer whose
 *   address is this end's own) may set the server clock; others get 9.
 *
 * A client that goes keeps its transactions: the lock client opens its
 * connection again after a failure and carries on under the same ids.
 * When its process is known dead (its begin named this host, and its
 * process id no longer exists), the transactions its connection began are
 * settled (flsSettleDeadTransaction): a read-only one ends, an update one
 * keeps only the locks that guard its changes until its journal's
 * recovery ends it. A process that looks alive when its connection goes is
 * looked at again once a second until it is seen dead or its transaction
 * ends.
 *
 * A lock request's result goes back through a socket destination: at once
 * when it is granted or refused, later when its queue grants it, withdraws
 * it or its wait expires. A queued request keeps no part of the received
 * message (the core copies what it keeps), so the message is freed after
 * every request. A client that disconnects is forgotten by its
 * destinations first, under the mutex: a late result is then a failed
 * delivery (14), never a reply to another client.
 *
 * Waits: with no limited wait pending the loop waits without time-out;
 * with one, it wakes when the first is due and at least once a second, so
 * the expiry follows the kernel's clock (fosClockSeconds) even when that
 * clock is not the wall clock. Another thread that queues a reply or makes
 * a socket client's wait limited wakes the loop through its wake pipe.
 *
 * Failures of system calls are reported through the server error output
 * (dataserver/diz_error.h) and the loop goes on.
 */
#ifndef FV_LOCKSERVER_FLS_NET_H
#define FV_LOCKSERVER_FLS_NET_H

#include <pthread.h>
#include <stdint.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "lockserver/fls_autorec.h"
#include "lockserver/fls_service.h"
#include "messaging/fnm_auth.h"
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

    /* Accepts one client: TCP_NODELAY, 32768-byte buffers, non-blocking.
     * The descriptor, or -1 (nothing waiting, or a failure reported). */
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
struct flsClient;

/* What clients may make the server hold: one place per limit. A host is
 * a peer's address; transactions and locks begun over the in-process
 * connection are not counted. */
typedef struct flsNetLimits {
    /* Clients served at once; one past it is answered 39 and closed. */
    uint32_t maxConnections;
    /* Live transactions begun over connections from one host; a begin
     * past it is refused with 8. */
    uint32_t hostTransactions;
    /* Lock requests (granted or waiting) of one host's transactions; a
     * lock request that could pass it is refused with 4. */
    uint32_t hostLocks;
    /* Seconds a connection that has named no federated database and has
     * nothing queued may stay silent (0: no limit). */
    uint32_t idleSeconds;
    /* Seconds one client may be served alone while it resynchronises. */
    uint32_t resyncSeconds;
} flsNetLimits;

enum {
    flsDefaultMaxConnections = 256,
    flsDefaultHostTransactions = 512,
    flsDefaultHostLocks = 131072,
    flsDefaultIdleSeconds = 300,
    flsDefaultResyncSeconds = 60
};

/* The defaults above, each replaced by its setting when present
 * ("LS_MAX_CONNECTIONS", "LS_HOST_TRANSACTIONS", "LS_HOST_LOCKS",
 * "LS_IDLE_TIMEOUT", "LS_RESYNC_TIMEOUT": a decimal number). false with
 * the setting's name in *bad (and its text in *text) when one is not a
 * number in range. */
bool flsNetLimitsFromSettings(flsNetLimits *limits, const char **bad, const char **text);

/* Bytes of replies a client may leave unread before it is closed: room for
 * several of the largest replies, while a client that reads what it asks
 * for has one or two queued. */
enum { flsReplyQueueMax = 256 * 1024 };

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
    flsLockResultSocket *newDestination(flsClient *client, bool lock1);
    void releaseDestination(flsLockResultSocket *destination);
    flsService *service() const { return service_; }
    /* The automatic recovery that start arguments naming boot files use
     * (null: such arguments are refused). */
    void setAutoRecovery(flsAutoRec *rec) { autoRec_ = rec; }
    bool inListener() const;
    /* Whether the peer of a client socket is on this machine; tests stand
     * in a client of another host. Null restores flsPeerIsLocal. */
    void setPeerCheck(int (*check)(int socket));
    /* Replaces the limits (before handleRequests). */
    void setLimits(const flsNetLimits &limits) { limits_ = limits; }
    /* The shared key a client of another host must prove it holds (before
     * handleRequests); without one such clients are refused. */
    void setKey(const fvsecKey &key) { key_ = key; }

    /* The request dispatch of one received message (Process_Request):
     * answers it, or queues a lock request; *closeListener is set by a
     * kill that succeeded. Runs under the mutex. */
    void processRequest(flsClient *client, uint32_t type, fnmAllPossibleRequests *request,
                        bool *closeListener);
    /* Packs a reply record into the client's queue (under the mutex); the
     * listener writes it. 0, or -1 when the client has gone, the record
     * could not be packed, or the queue would pass flsReplyQueueMax (the
     * client is then closed). */
    int queueReply(flsClient *client, uint32_t type, void *record);

private:
    /* 0 when the client may make the request; otherwise the status it is
     * refused with (the federations a begin or registration names are
     * remembered here). Under the mutex. */
    uint32_t admit(flsClient *client, uint32_t type, const fnmAllPossibleRequests *request);
    /* Whether the client may act on or list the transaction: of one of the
     * federations it named; with none named, of this host, or begun from
     * the client's own address. */
    bool ownTransaction(const flsClient *client, uint32_t tid) const;
    /* Whether the client may list what belongs to the federation: one it
     * named; with none named, a client of this host. */
    bool ownFederation(const flsClient *client, uint32_t fdId) const;
    /* Drops the lock-status entries of other federations from a listing,
     * except for a client of this host that named no federation. */
    void filterListing(const flsClient *client, flmLockStat *stat) const;
    /* Remembers a transaction the client began. */
    void remember(flsClient *client, uint32_t tid);
    void refuseWith(flsClient *client, uint32_t type, uint32_t status);
    void lock();
    void unlock();
    flsClient *clientOf(int socket) const;
    /* The client has gone: its destinations forget it and its queue goes
     * (under the mutex), its socket closes. The record itself is freed at
     * the start of the next round (reap). */
    void clientGone(flsClient *client);
    void reap();
    /* Reads what the socket holds of the client's frame: 1 a frame is
     * whole, 0 more is to come, -1 the client has gone or sent a frame no
     * receive area holds. */
    int readFrame(flsClient *client);
    void serveClient(flsClient *client);
    void dispatchFrame(flsClient *client);
    /* Answers a message the server does not serve (type 82, status 9) and
     * ends the connection once the answer has left: the client and the
     * server no longer agree on the stream. */
    void refuse(flsClient *client, bool unknownType);
    /* A client past the connection limit: answered 39 at once, closed. */
    void refuseConnection(int fd);
    /* A message of a client of another host that has not proved itself:
     * its hello is answered with a challenge, the answer checked and the
     * hello then served; anything else ends the connection. true when the
     * message was taken care of here. Under the mutex. */
    bool authenticating(flsClient *client, uint32_t type, fnmAllPossibleRequests *request,
                        bool unpacked);
    /* The per-host limits (under the mutex): 0 when the request may go on,
     * else the status it is refused with, reported. */
    uint32_t withinHostLimits(const flsClient *client, uint32_t type,
                              const fnmAllPossibleRequests *request);
    /* After a request of a transaction: its count of lock requests. */
    void recount(uint32_t tid);
    /* Drops the ended transactions from the per-host counts. */
    void pruneHosts();
    /* Closes idle clients and a resynchronisation past its time. */
    void dropIdleClients();
    /* Under the mutex: what the client's queue holds joins what the
     * listener is writing. */
    void takeQueued(flsClient *client);
    void collectQueued();
    /* Writes what the socket takes without waiting (listener only). */
    void flush(flsClient *client);
    void flushAll();
    void dropBroken();
    /* Milliseconds the next wait may last: the next expiry, the next
     * partial frame's time-out; -1 without either. */
    int waitTimeout();
    void dropStalledFrames();
    /* Settles the suspects whose processes are dead, drops those that need
     * no more looking at (under the mutex). */
    void settleDeadClients();
    void markDirty(flsClient *client);
    void killRequest(flsClient *client, const flmProt_kill_ls_arg *request, bool *closeListener);
    void finishKill(flsClient *killer);
    void acceptClients();
    /* The resynchronising client has gone: normal service again. */
    void resyncClientGone();
    /* Records the peer's address of a new client. */
    void notePeer(flsClient *client);
    void dropFailingClients();
    void closeAll();

    flsService *service_;
    pthread_mutex_t *mutex_;
    char *fullName_ = nullptr;
    flsAutoRec *autoRec_ = nullptr;
    int listenSocket_ = -1;
    int wakePipe_[2] = {-1, -1};
    int spare_ = -1;                   /* opened on /dev/null; given up to refuse a client */
    std::vector<flsClient *> clients_; /* the listener's */
    std::vector<flsClient *> dirty_;   /* clients with queued replies, under the mutex */
    /* Transactions begun by clients that have gone, whose processes were
     * alive when they went (under the mutex). */
    std::vector<uint32_t> suspects_;
    bool lookNow_ = false; /* a client with transactions went */
    int64_t lastLookMs_ = 0;
    std::string hostName_; /* what this host's clients call it */
    bool resyncActive_ = false;
    flsClient *resyncClient_ = nullptr;
    bool killed_ = false; /* a kill request succeeded */
    std::atomic<bool> stop_{false};
    int (*peerCheck_)(int socket) = nullptr;
    fvsecKey key_{};
    flsNetLimits limits_ = {flsDefaultMaxConnections, flsDefaultHostTransactions,
                            flsDefaultHostLocks, flsDefaultIdleSeconds, flsDefaultResyncSeconds};
    /* The transactions begun over each host's connections and their lock
     * requests, by the host's IPv4 address (under the mutex). */
    std::map<uint32_t, std::map<uint32_t, uint32_t>> hostTids_;
    std::map<uint32_t, uint32_t> tidHost_;
    int64_t resyncSinceMs_ = 0; /* when the resynchronising client began */
    int64_t lastIdleLookMs_ = 0;
    pthread_t listener_;
    bool listening_ = false;
    /* The listener's message records, made once: an unpack clears the
     * record of its type, a reply clears the record of its type. */
    fnmAllPossibleRequests *request_ = nullptr;
    fnmAllPossibleRequests *reply_ = nullptr;
    fnmAllPossibleRequests *helloRequest_ = nullptr; /* a proven client's hello, served late */
    /* Where a received body is unpacked (the listener's) and where a reply
     * is packed (under the mutex). */
    CPackageBufferIn *unpackBuffer_ = nullptr;
    CPackageBuffer *packBuffer_ = nullptr;
    flsLockResultSocket *pool_ = nullptr; /* every destination made */
    flsLockResultSocket *free_ = nullptr;
};

extern "C" {

enum {
    flsClientFederationsMax = 64 /* federations one connection may name */
};

/* 1 when peer names this machine seen from self, the local end of the same
 * connection (fnmAuthAddressIsThisHost: the addresses of the setting
 * LOCAL_ADDRESSES, else a loopback address or self's own address). */
int flsAddressIsLocal(const struct sockaddr *peer, const struct sockaddr *self);
/* flsAddressIsLocal for a connected socket's two ends; 0 when they cannot
 * be read. */
int flsPeerIsLocal(int socket);

/* The listening socket at address (an IPv4 address; "*" every local
 * address) and port (network byte order): SO_REUSEADDR, a backlog of 64,
 * non-blocking. -1 after reporting the failing step. */
int flsGetListenSocket(const char *address, unsigned short port);

/* The address the lock server listens on: the setting "LS_LISTEN", or
 * 127.0.0.1 without it. */
const char *flsListenAddress(void);

}  // extern "C"

#endif
