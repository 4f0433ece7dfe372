/*
 * fsm: the storage manager's session data and start-up.
 *
 * The storage manager keeps all of its state per session, in one block
 * (fsmSessionData) that the session manager allocates for component 7 of
 * every session, zero-filled, and that fsmSessionInit gives its defaults.
 * The block is uninitialised until the first fsmInit succeeds in the
 * session; fsmInit sizes the buffer pool, the hash tables and the tables
 * of the session. The pool grows later but never shrinks; everything is
 * freed when the session ends.
 *
 * The block belongs to one session and is used by the thread in which that
 * session is current; nothing in it is locked. The null-page mutex is
 * process-wide.
 */
#ifndef FV_STORAGE_FSM_H
#define FV_STORAGE_FSM_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "platform/fos.h"
#include "platform/fst.h"
#include "storage/fsm_cache.h"
#include "storage/fsm_copy.h"
#include "storage/fsm_err.h"
#include "storage/fsm_filedesc.h"
#include "storage/fsm_handle.h"
#include "transactions/flm.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fimDesc fimDesc;
typedef struct fsmLogDesc fsmLogDesc;
typedef struct fsmLogArray fsmLogArray;
typedef struct fsmLogSession fsmLogSession;
typedef struct tfsmTr tfsmTr;
typedef struct xfsmOc xfsmOc;

enum {
    fsmComponentIndex = 7,
    fsmLocalMachType = 23,   /* machine type written into new pages */
    fsmOcHashChains = 100,
    fsmScratchPageCount = 3,
    fsmScratchBufferCount = 5,
    fsmBaselineCount = 18,
    fsmViewNegotiationSeconds = 12,
    fsmLockWorkAreas = 2
};

/* Counters raised by the Parts that do the counted work. */
typedef struct fsmCounters {
    uint32_t objectsOpened;
    uint32_t objectsCreated;
    uint32_t objectsOpen;
    uint32_t keyedLookups;
    uint32_t hashOverflows;
    uint32_t cacheHits;       /* pages found in the cache */
    uint32_t cleanReused;     /* clean buffers reused */
    uint32_t largeDropped;
    uint32_t diskReads;
    uint32_t diskBytesRead;
    uint32_t oldPagesWritten;
    uint32_t newPagesWritten;
    uint32_t diskBytesWritten;
    uint32_t diskSyncs;
    uint32_t logReads;
    uint32_t logBytesRead;
    uint32_t logWrites;
    uint32_t logBytesWritten;
    uint32_t logSyncs;
    uint32_t logCreates;
    uint32_t logUnlinks;
    uint32_t ocExtensions;
    uint32_t ocPagesAdded;
    uint32_t objectsResized;
} fsmCounters;

/* What fsmGetStats fills: the buffer counts, then the counters in order. */
typedef struct fsmStats {
    uint32_t pageBuffers;
    uint32_t largeBuffers;
    fsmCounters counters;
} fsmStats;

typedef struct fsmOcHash {
    int count;
    xfsmOc *chains[fsmOcHashChains];
} fsmOcHash;

typedef void (*fsmEndTransHook)(void);
typedef void (*fsmDebugHook)(fcmSession *session);

struct fsmSessionData {
    fst_table *fileTable;        /* DB id to file descriptor */
    fsmOcHash *ocHash;           /* open containers */
    int pageBuffers;             /* page buffers in the pool */
    unsigned maxBuffers;         /* 0: no bound */
    unsigned hashSize;           /* chains of each buffer hash table */
    uint16_t pageSize;
    intptr_t alignMask;          /* the negated page size */
    fsmBC *pageRing;             /* anchor: most recently used page buffer */
    fsmBC *filePgBufs;           /* buffers of page 0 of files */
    fsmBC *bcArray;              /* first page then first large control blocks */
    fsmBC **hashTables;          /* page chains, then large chains */
    fsmMemRange *ranges;         /* page memory and copy-space regions */
    fsmBC *largeRing;
    fsmBC *pageFree;             /* free lists; fsmListEnd when empty */
    fsmBC *largeFree;
    int largeBuffers;
    fsmCounters stats;
    int verifyDb, verifyOc, verifyPage;
    int checkAllPages;
    tfsmTr *curTran;
    uint8_t logPrintMode;
    uint8_t noLock;
    uint8_t noLock2;
    uint8_t noLog;
    uint8_t blockUnlink;
    uint8_t queueLogSyncs;
    uint8_t cacheBuffers;
    uint8_t cacheCatalogs;
    uint8_t debugCache;
    int fdId;
    char *fdName;
    int pageMachType;
    fsmCopyRegion *copyBins[fsmCopyBinCount];
    int changed;
    fsmLogDesc *logDesc;         /* the journal's record */
    int primaryLfdId;
    fst_table *controllerTable;
    int failedLargeFrees;
    int largeMemInUse;
    int largeMemLimit;
    flmProtLockArg lockWork[fsmLockWorkAreas];
    int abortFlag;
    int fatalFlag;
    int accessMode;
    fimDesc *catIndex;           /* the catalog index's descriptor */
    fst_table *shadowTable;
    int viewNegotiationLimit;
    uint8_t initialized;
    uint8_t vpDisabled;
    uint8_t internalErrorLatch;
    fsmBC *sysPageList;          /* fsmListEnd when empty */
    uint8_t traceTidy;
    uint8_t checkSysBufs;
    uint8_t allowDownLockservers;
    uint8_t attachFlag;
    uint8_t partitionDown;
    fst_table *downPartitions;
    int recoveryDepth;
    int recoveryMismatches;
    fst_table *nonQuorumTable;
    fsmEndTransHook endTransHook;
    fsmDebugHook debugHook;
    void *scratchPages[fsmScratchPageCount];
    int iterTable;               /* buffer iteration state */
    unsigned iterChain;
    fsmBC *iterBuffer;
    fsmLogArray *logArray;       /* the journal's record */
    fsmLogSession *logSession;   /* the journal's session state */
    int lastStatus;
    uint8_t checkOc;
    uint8_t filePgRelease;
    uint8_t allowOpenIndices;
    uint8_t allowOpenCatalogs;
    uint8_t suspended;
    fst_table *loggedLfdTable;
    void *scratchBuffers[fsmScratchBufferCount];
    uint32_t baselines[fsmBaselineCount];
    xfsmOc *closedHead;          /* closed-container queue */
    xfsmOc *closedTail;
    int closedCount;
    uint16_t ocHashPercent;      /* hash pages of new containers, percent; 0 unset */
};

/* ---- Start and end ------------------------------------------------------- */

/* Once per process: starts sessions and error handling, makes the null-page
 * mutex and registers component 7. */
void fsmProcessInit(void);
void fsmProcessTerm(void);
void fsmSessionInit(void);
void fsmSessionTerm(void);
/* Per-session start on first use; 4000 or 0. fileTableSize is not used. */
fsmResult fsmInit(int fileTableSize, unsigned initialBuffers, unsigned maximumBuffers,
                  int pageSize, int fdId, const char *fdName);
/* The current session's storage block, or null. */
fsmSessionData *fsmGetWS(void);
/* The process-wide null-page mutex. */
fosMutex *fsmNullPageMutex(void);

/* The container code's reaction to a lock-server reconnect: it invalidates
 * cached containers and file descriptors. fsmInit registers the storage
 * manager with the lock client, which calls it through this hook. */
typedef void (*fsmReconnectHandler)(void);
void fsmSetReconnectHandler(fsmReconnectHandler handler);

/* ---- Flags and settings --------------------------------------------------- */

int fsmAllowDownLockservers(void);
int fsmSetAllowDownLockservers(int allow);
void fsmEnableNonQuorumRead(uint32_t dbId);
int fsmIsNonQuorumReadEnabled(uint32_t dbId);
fsmResult fsmDisableNonQuorumRead(uint32_t dbId);
void fsmClearNonQuorumTable(void);
void fsmClearLogLFDTable(void);
fsmEndTransHook fsmRegisterEndTransHook(fsmEndTransHook hook);
void fvSetLargeObjectMemoryLimit(int bytes);
void fsmSetAllowOpenIndicesAtCommit(int allow);
void fsmSetAllowOpenCatalogsAtCommit(int allow);
/* A copy in kernel memory; null after 4509. */
char *fsmStrSave(const char *string);

/* ---- Status ------------------------------------------------------------------ */

int fsmGetStats(fsmStats *stats);
void fsmStatus(void);
void fsmiStatus(void);

#ifdef __cplusplus
}
#endif

#endif
