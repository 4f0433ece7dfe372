/*
 * fsm_session: the session's storage block and the one way to reach it.
 *
 * The storage manager keeps all of its state per session, in one block
 * (fsmSessionData) that the session manager allocates for component 7 of
 * every session, zero-filled, and that fsmSessionInit gives its defaults.
 * The block is uninitialised until the first fsmInit succeeds in the
 * session. Each layer keeps its part of the state here; a field is read
 * and written only by the module that owns it (the buffer cache's tables,
 * rings and free lists only by fsm_cache.cpp).
 *
 * Reaching the block: a public call that takes no session reaches it with
 * fsmGetWS() once, at its entry; a call whose signature carries an
 * optional `fsmSessionData *` (null meaning the current session) resolves
 * it once, at its entry, with fsmSessionOr(). Internal calls that need the
 * block get it passed down, never null.
 *
 * The block belongs to one session and is used by the thread in which that
 * session is current; nothing in it is locked.
 */
#ifndef FV_STORAGE_FSM_SESSION_H
#define FV_STORAGE_FSM_SESSION_H

#include <stddef.h>
#include <stdint.h>

#include "platform/fst.h"
#include "transactions/flm.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fcmSession fcmSession;
typedef struct fimIndexDesc fimDesc;
typedef struct fsmBC fsmBC;
typedef struct fsmCopyRegion fsmCopyRegion;
typedef struct fsmLogArray fsmLogArray;
typedef struct fsmLogSession fsmLogSession;
typedef struct fsmLogDesc fsmLogDesc;
typedef struct fsmMemRange fsmMemRange;
typedef struct fsmRecoverLists fsmRecoverLists;
typedef struct fsmSessionData fsmSessionData;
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
    fsmLockWorkAreas = 2,
    fsmCopyBinCount = 10 /* copy-space bins: 0 to 8 of fixed sizes, 9 any size */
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

/* The tidy recovery record of a file tidy (fsm_tidy.h): which scratch
 * file it writes and for which source file; all zero outside a file tidy.
 * The names are the tidy's own copies. */
typedef struct fsmTidyRecovery {
    uint8_t scratchInUse;        /* the scratch file exists and is not yet in place */
    char *sourceHost;
    char *sourcePath;
    char *scratchHost;
    char *scratchPath;
} fsmTidyRecovery;

/* Run at the end of a transaction: 1 after a commit, 0 after an abort. */
typedef void (*fsmEndTransHook)(int committed);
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
    void *addressIndex;          /* the cache's: ranges and large buffers by address */
    fsmBC *largeRing;
    fsmBC *pageFree;             /* free lists; fsmListEnd when empty */
    fsmBC *largeFree;
    int largeBuffers;
    void *roomIndex;             /* the cache's free-space counts per container */
    fsmBC *roomStale;            /* buffers whose counts are out of date; null ends */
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
    int abortOwed;               /* message whose system abort is owed; 0 none */
    int callDepth;               /* bracketed calls under way (fsmEnterCall) */
    int accessMode;
    fimDesc *catIndex;           /* the catalog index's descriptor */
    fst_table *shadowTable;
    int viewNegotiationLimit;
    uint8_t initialized;
    uint8_t vpDisabled;
    uint8_t internalErrorLatch;
    fsmBC *sysPageList;          /* fsmListEnd when empty */
    uint8_t traceTidy;
    fsmTidyRecovery tidyRecovery;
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
    /* Storage-level locks (transactions/fsm_lock.h). */
    int lockWait;                /* seconds a lock request may wait (fsmSetLockReqCtrl) */
    uint8_t readOnlyDbsLocked;   /* the read-only-databases object is held */
    /* Storage transactions and recovery (transactions/fsm_tran.h, fsm_recover.h). */
    uint32_t fdMrowStart;        /* the federation MROW read's start timestamp */
    fsmRecoverLists *recoverLists; /* recovery's lists; made on first use */
};

/* The current session's storage block, or null outside a session. */
fsmSessionData *fsmGetWS(void);

/* The given block, or the current session's when session is null. */
static inline fsmSessionData *fsmSessionOr(fsmSessionData *session) {
    return session != NULL ? session : fsmGetWS();
}

/* A copy in kernel memory; null after 4509. */
char *fsmStrSave(const char *string);

#ifdef __cplusplus
}
#endif

#endif
