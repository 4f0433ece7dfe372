/*
 * flm: the lock client, as far as the storage manager and the messaging
 * layer call it.
 *
 * Connections to the lock servers of the partitions, transaction begin,
 * the replica view calls against a lock server's view table, lock-server
 * resynchronisation and the records of the lock protocol. Lock-server
 * result codes are the lock client's own: 0 success, 12 no connection, 14
 * communication failure. A connection of a session running without locks
 * bypasses the lock server: view calls answer 0 with no view.
 */
#ifndef FV_TRANSACTIONS_FLM_H
#define FV_TRANSACTIONS_FLM_H

#include <stdint.h>

#include "messaging/fnm_msg.h"
#include "storage/fsm_handle.h"
#include "storage/fvp_viewid.h"
#include "storage/fvp_viewtable.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A lock-server connection handle. */
typedef struct flmConn flmConn;

enum { flmStatusOK = 0, flmNoConnection = 12, flmCommFailure = 14, flmCloseConnection = 39 };

/* Lock modes. */
typedef enum flmLockMode {
    flmNL = 0, flmIS = 1, flmIC = 2, flmS = 3, flmR = 4,
    flmC = 5, flmIX = 6, flmX = 7, flmLastX = 8
} flmLockMode;

/* The lock protocol's request and reply records are the message
 * catalogue's (messaging/fnm_msg.h): one definition of each wire record. */

typedef struct flmBeginTransArg {
    uint32_t tranId;   /* or 0 */
    uint32_t lfdId;
    uint32_t fdId;
    char lockHost[256];
    char fdName[1024];
} flmBeginTransArg;

typedef struct flmBeginTransResult {
    int status;
    uint32_t tranId;
    flmConn *conn;
} flmBeginTransResult;

typedef struct flmInitConnResult {
    int status;
    flmConn *conn;
} flmInitConnResult;

/* Lock-server resynchronisation request. */
typedef struct flmResyncArg {
    uint32_t fdId;
    uint32_t sourceLfdId;
    char targetHost[256];
    uint32_t one;
    uint32_t dbId;
    uint32_t targetLfdId;
} flmResyncArg;

typedef void (*flmReconnectCallback)(void);

flmBeginTransResult flmBeginTransLFD(const flmBeginTransArg *request);
int flmCompleteResync(const flmResyncArg *request, flmConn *handle);
flmConn *flmGetConn(const char *lockServerHost, uint32_t partitionId);
void flmTermConn(flmConn *handle);
flmInitConnResult flmInitConn(const char *lockHost);
void flmRegisterReconnectCallback(flmReconnectCallback callback);
void flmSignalError(int lockServerResult, const fsmOID *objectId);
const char *flmErrorMessage(int status);
int flmStartResync(const flmResyncArg *request, flmConn *handle);
void flmStatus(void);
int flmVpAbortInvite(const fvpViewId *id, unsigned partitionId, flmConn *handle,
                     int *status);
fvpCheckViewIdRetval flmVpCheckViewId(const fvpViewId *viewId, unsigned lfdId,
                                             flmConn *handle, int *status);
int flmVpCommitInvite(const fvpViewArg *view, unsigned partitionId, int synced,
                      flmConn *handle, int *status);
int flmVpCreateFile(const fvpViewArg *view, unsigned partitionId, int synced,
                    flmConn *handle, int *status);
int flmVpDeleteFile(const fvpViewId *id, unsigned partitionId, flmConn *handle,
                    int *status);
fvpGetViewRetval flmVpGetView(unsigned fdId, unsigned dbId, unsigned partitionId,
                                     flmConn *handle, int *status);
fvpNewInviteRetval flmVpNewInvite(const fvpViewId *proposal, unsigned partitionId,
                                         flmConn *handle, int *status);
fvpUpdateSyncRetval flmVpUpdateSync(const fvpViewArg *view, unsigned partitionId,
                                           flmConn *handle, int *status);

#ifdef __cplusplus
}
#endif

#endif
