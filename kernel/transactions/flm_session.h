/*
 * flm_session: the lock client's session block and server handles.
 *
 * Internal to the lock client (flm_conn.cpp and flm_client.cpp); other
 * modules reach all of this through flm.h and flm_conn.h.
 */
#ifndef FV_TRANSACTIONS_FLM_SESSION_H
#define FV_TRANSACTIONS_FLM_SESSION_H

#include <stdint.h>

#include "platform/fst.h"
#include "transactions/flm.h"

/* One caller's use of a cached connection. */
struct flmSrvrHndl {
    flmConnectionInfo *conn;
    struct flmSessionData *session;
    uint32_t tranId; /* begun through this handle; 0 until then */
};

/* What the socket table keeps for a socket. */
typedef struct flmSocketEntry {
    char *host; /* owned copy */
    int socket;
    uint32_t partition;
} flmSocketEntry;

/* Session component 6. Query results live here until the next call of
 * the same query; their heap parts are released before it. */
typedef struct flmSessionData {
    fst_table *socketTable; /* socket -> flmSocketEntry; made at the first connect */
    uint8_t bypass;
    int openHandles; /* handles made by flmGetConn and not yet ended */
    flmReconnectCallback reconnect;
    uint32_t stats[flmStatCount];
    char localHost[flmHostSize];
    /* Host, user, process and machine set at session start. */
    flmProtBeginTransArg beginRequest;
    flmProtLockArg reserveRequest;
    flmProtLockArg lockRequest;
    flmLockStat lockStat;
    flmLockStat waiters;
    flmRsvOwners rsvOwners;
    flmRsrcOwnerLst rsrcOwners;
    flmRsrcOwnerLst readOnlyTrans;
    flmRsrcOwnerLst transInfo;
    fst_table *connTable; /* host text -> flmConnectionInfo */
    flmConnectionInfo *lastConn;
} flmSessionData;

/* The current session's block, or null before flmProcessInit. */
flmSessionData *flmSession(void);
/* The handle's block; the current session's for a null handle. */
flmSessionData *flmGetSessionData(flmSrvrHndl *handle);

/* The handshake: a handle on host's connection, initialised. 0 with
 * *handle set, or a code: flmRcCannotConnSrvr without a handle,
 * flmRcCommErr when the exchange failed, or the server's status (on
 * flmRcNoMoreSockets the handle is closed and *handle null). */
int flmOpenConnAndInit(const char *host, uint32_t partition, flmSrvrHndl **handle);
/* The same with the session's error handler silenced. */
int flmOpenConnAndInitQuietly(const char *host, uint32_t partition, flmSrvrHndl **handle);

/* One more call of counter index, and one more request in the total. */
void flmCount(flmSessionData *session, int index);

#endif
