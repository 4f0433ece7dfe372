/*
 * fsm_lock: storage-level lock requests, as the storage manager uses them.
 *
 * Database, container, partition and federation locks at the lock servers
 * of every image's partition, timestamps and version lists. In a session
 * running without locks every request succeeds at once and timestamps are
 * 0xFFFFFFFF. Results are 4000, 4001 (conflict, no message), 4020 (busy) or
 * 0 (failure signalled).
 */
#ifndef FV_TRANSACTIONS_FSM_LOCK_H
#define FV_TRANSACTIONS_FSM_LOCK_H

#include <stdint.h>

#include "transactions/flm.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmControlDesc fsmControlDesc;
typedef struct fsmFileDesc fsmFileDesc;
typedef struct xfsmOc xfsmOc;
/* A container timestamp as the lock server returns it. */
typedef struct fsmOcTimestamp fsmOcTimestamp;

/* Kinds of fsmLockOc and fsmUlockOc2. */
enum {
    fsmLockKindOc = 1, fsmLockKindVersion = 2, fsmLockKindBoth = 3,
    fsmUlockKindOc = 4, fsmUlockKindVersion = 5, fsmUlockKindBoth = 6
};

int fsmDownGradeLocks(fsmControlDesc *controller, int mode);
int fsmGetDBTimestamp(fsmControlDesc *controller, uint32_t dbId, uint32_t *timestamp);
int fsmGetDBTimestampById(uint32_t lfdId, uint32_t dbId, uint32_t *timestamp);
int fsmGetFdHiTimestamp(fsmControlDesc *controller, uint32_t *timestamp);
int fsmGetFDMROWVersionUsageList(fsmControlDesc *primary, flmVersionList *list);
int fsmGetVersionUsageList(fsmFileDesc *fileDesc, uint32_t dbId, uint32_t ocId,
                           flmVersionList *list);
int fsmLockBOc(fsmFileDesc *fileDesc, uint32_t dbId, uint32_t firstOc, uint32_t count,
               fsmOcTimestamp *timestamp);
int fsmLockFile(fsmFileDesc *fileDesc, int mode);
int fsmLockLFD(uint32_t lfdId, int mode, fsmControlDesc *controller);
int fsmLockOc(fsmFileDesc *fileDesc, uint32_t dbId, uint32_t ocId, int mode, int kind,
              fsmOcTimestamp *timestamp, int wait);
int fsmLockOcNoSignal(fsmFileDesc *fileDesc, uint32_t dbId, uint32_t ocId, int mode,
                      int kind, fsmOcTimestamp *timestamp, int wait);
int fsmLockOcVnum(fsmFileDesc *fileDesc, uint32_t dbId, uint32_t ocId, int mode,
                  fsmOcTimestamp *timestamp, int wait, uint32_t versionNumber);
int fsmPingLSIfNeeded(fsmControlDesc *lockServerDesc, int signal);
int fsmProbeFDmrow(fsmControlDesc *controller);
int fsmProbeOc(xfsmOc *pOc);
int fsmUlockFile(fsmFileDesc *fileDesc);
int fsmUlockOc2(fsmFileDesc *fileDesc, uint32_t dbId, uint32_t ocId, int kind,
                fsmOcTimestamp *timestamp, uint32_t versionNumber);
int fsmUnlockTranId(fsmControlDesc *controller);

#ifdef __cplusplus
}
#endif

#endif
