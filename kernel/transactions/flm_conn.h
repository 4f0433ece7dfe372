/*
 * flm_conn: lock-server connections.
 *
 * Every request of the lock client goes through a connection object, one
 * per lock-server host and session, cached by host text. A connection
 * carries the 38 protocol operations; each takes a result record and a
 * request record (the message catalogue's, flm_proto.h) and returns 0 when
 * the exchange took place or flmRcCommErr when it did not; the server's own
 * answer is the result record's status.
 *
 * Kinds: over TCP to a lock-server process (flmLockClientOpen); the no-op
 * kind of a process that is itself the lock server (flmNewLocalConn); and
 * whatever flmLocalConnFunction makes for the local host, the hook through
 * which an in-process lock server installs its own.
 *
 * Callers use a connection through server handles (flmGetConn in flm.h);
 * the handle counts as one use of the connection.
 *
 * Concurrency: everything is per session except flmLocalConnFunction,
 * written only at process start and when an in-process lock server starts
 * or stops.
 */
#ifndef FV_TRANSACTIONS_FLM_CONN_H
#define FV_TRANSACTIONS_FLM_CONN_H

#include <stdint.h>

#include "transactions/flm_proto.h"

/* A server handle: one caller's use of a cached connection. */
typedef struct flmSrvrHndl flmSrvrHndl;

/* One lock-server host as seen by one session. The protocol operations are
 * pure here; open_conn answers 1 (usable) and close_conn does nothing. */
class flmConnectionInfo {
public:
    /* Copies host (null is kept as ""). */
    explicit flmConnectionInfo(const char *host);
    virtual ~flmConnectionInfo();
    flmConnectionInfo(const flmConnectionInfo &) = delete;
    flmConnectionInfo &operator=(const flmConnectionInfo &) = delete;

    /* 1 when the connection is usable. */
    virtual int open_conn();
    virtual void close_conn();

    virtual int begintrans(flmProtBeginTransStat *result, flmProtBeginTransArg *request) = 0;
    virtual int killls(flmStat *result, flmProt_kill_ls_arg *request) = 0;
    virtual int endtrans(flmTmStmpInfo *result, flmProtEndTransArg *request) = 0;
    virtual int lock2(flmStat *result, flmProtLockArg *request) = 0;
    virtual int lock1(flmTmStmpInfo *result, flmProtLockArg *request) = 0;
    virtual int downgrade(flmTmStmpInfo *result, flmProtEndTransArg *request) = 0;
    virtual int unlock2(flmStat *result, flmProtLockArg *request) = 0;
    virtual int initconn(flmInitConnStat *result, flmInitConnArg *request) = 0;
    virtual int setlstime(flmTmStmpInfo *result, flmProtEndTransArg *request) = 0;
    virtual int getlstime(flmTmStmpInfo *result, flmProtEndTransArg *request) = 0;
    virtual int getocstat(flmTmStmpInfo *result, flmProtTmStmpArg *request) = 0;
    virtual int registerfd(flmProtBeginTransStat *result, flmProtBeginTransArg *request) = 0;
    virtual int norecoverfd(flmProtBeginTransStat *result, flmProtBeginTransArg *request) = 0;
    virtual int probe(flmStat *result, flmProtLockArg *request) = 0;
    virtual int probetrans(flmStat *result, flmRsrcOwnersArg *request) = 0;
    virtual int getreadonlytransinfo(flmRsrcOwnerLst *result, flmProtBeginTransArg *request) = 0;
    virtual int startresync(flmStat *result, flmStartResyncArg *request) = 0;
    virtual int resyncdb(flmStat *result, flmResyncDBArg *request) = 0;
    virtual int getlockstat2(flmLockStat *result, flmLockStatArg *request) = 0;
    virtual int getrsrcowners2(flmRsrcOwnerLst *result, flmRsrcOwnersArg *request) = 0;
    virtual int releasebyuserid(flmStat *result, flmProtEndTransArg *request) = 0;
    virtual int getrsvowners(flmRsvOwners *result, flmRsvOwnersArg *request) = 0;
    virtual int gettransinfo2(flmRsrcOwnerLst *result, flmRsrcOwnersArg *request) = 0;
    virtual int getwaiters2(flmLockStat *result, flmLockStatArg *request) = 0;
    virtual int systime(flm_sys_time_t *result, flm_sys_time_arg *request) = 0;
    virtual int release2(flmStat *result, flmProtLockArg *request) = 0;
    virtual int reserve2(flmStat *result, flmProtLockArg *request) = 0;
    virtual int unlockoc(flmTmStmpInfo *result, flmProtLockArg *request) = 0;
    virtual int vpcreatefile(flmVpRetval *result, flmVpCreateFileRequest *request) = 0;
    virtual int vpdeletefile(flmVpRetval *result, flmVpViewIdRequest *request) = 0;
    virtual int vpgetview(flmVpGetViewRetval *result, flmVpGetViewRequest *request) = 0;
    virtual int vpnewinvite(flmVpGetViewRetval *result, flmVpViewIdRequest *request) = 0;
    virtual int vpcommitinvite(flmVpRetval *result, flmVpCommitInviteRequest *request) = 0;
    virtual int vpabortinvite(flmVpRetval *result, flmVpViewIdRequest *request) = 0;
    virtual int vpcheckviewid(flmVpRetval *result, flmVpViewIdRequest *request) = 0;
    virtual int vpupdatesync(flmVpRetval *result, flmVpViewArgRequest *request) = 0;
    virtual int getversionlist(flmVersionList *result, flmGetVersionListRequest *request) = 0;
    virtual int serverid(flmServerIDStat *result, flm_sys_time_arg *request) = 0;

    /* Number of server handles using the connection. */
    uint16_t refCount;
    /* The server's level accepted at the handshake; 0 before it or when
     * the check word did not match. */
    uint16_t protocolLevel;
    /* 1 once the handshake succeeded. */
    uint8_t initialised;
    /* The host text the connection is cached under (owned). */
    char *host;
    /* Set while an exchange runs, so that a disconnect inside it closes
     * the connection but never deletes it under the caller. */
    uint8_t busy;
};

extern "C" {

/* Makes a new connection for the local host; the cache owns it and deletes
 * it through its virtual destructor. Null when none can be made. */
typedef flmConnectionInfo *(*flmLocalConnFunc)(const char *host);

/* Consulted when a session creates a connection to a local host; null at
 * load. An in-process lock server saves the value at its start and puts it
 * back at its stop. Connections already cached keep their kind. */
extern flmLocalConnFunc flmLocalConnFunction;

/* A new no-op connection: every operation answers 0 with a zeroed result,
 * except begintrans (transaction flmLocalTranId), probetrans (0 for
 * flmLocalTranId, flmRcInvTransId otherwise) and serverid
 * (flmRcIncompatible). */
flmConnectionInfo *flmNewLocalConn(const char *host);
enum { flmLocalTranId = 0x1FFFF };
/* Makes every later connection of this process to the local host a no-op
 * one; a stand-alone lock-server program calls it at start. */
void flmInLockServer(void);

/* A TCP connection to the lock server on host ("host", "host:port" or
 * "host@port"), opened; null when it cannot be opened. */
flmConnectionInfo *flmLockClientOpen(const char *host, uint32_t partition);
/* Closes and deletes; null is ignored. */
void flmLockClientClose(flmConnectionInfo *connection);
/* The connect: a socket, or -1 after at most the session's RPC time-out. */
int flmLockClntCreate(const char *host, uint32_t partition);
/* Forgets the socket's host and closes it; what close returns. */
int flmLockClntDestroy(int socket);

/* The handle's connection; null for a null handle. */
flmConnectionInfo *flmGetConnectionInfo(flmSrvrHndl *handle);
/* Closes the connection cached for host; removes and deletes it when no
 * handle uses it, else leaves it cached, closed, until a new handle
 * reopens it. */
void flmNukeConnForce(const char *host);

/* The lock server's switchover forwards transactions and locks to another
 * lock server through these: the connection's operation, its result. */
int flsbegintrans_7(flmProtBeginTransStat *result, flmProtBeginTransArg *request,
                    flmConnectionInfo *connection);
int flslock2_7(flmStat *result, flmProtLockArg *request, flmConnectionInfo *connection);
int flsunlock2_7(flmStat *result, flmProtLockArg *request, flmConnectionInfo *connection);
int flsendtrans_7(flmTmStmpInfo *result, flmProtEndTransArg *request,
                  flmConnectionInfo *connection);
int flsinitconn_7(flmInitConnStat *result, flmInitConnArg *request, flmConnectionInfo *connection);
int flsresyncdb_7(flmStat *result, flmResyncDBArg *request, flmConnectionInfo *connection);

} /* extern "C" */

#endif
