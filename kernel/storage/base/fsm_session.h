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
#include "transactions/fsm_tran.h"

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
typedef struct fsmSentWrites fsmSentWrites;
typedef struct tfsmTr tfsmTr;
typedef struct xfsmOc xfsmOc;

enum {
    fsmComponentIndex = 7,
    fsmLocalMachType = 23, /* machine type written into new pages */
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
    uint32_t cacheHits;   /* pages found in the cache */
    uint32_t cleanReused; /* clean buffers reused */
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
    uint8_t scratchInUse; /* the scratch file exists and is not yet in place */
    char *sourceHost;
    char *sourcePath;
    char *scratchHost;
    char *scratchPath;
} fsmTidyRecovery;

/* Run at the end of a transaction: 1 after a commit, 0 after an abort. */
typedef void (*fsmEndTransHook)(int committed);
typedef void (*fsmDebugHook)(fcmSession *session);

/* Grouped by the module that owns each field: only that module writes it
 * (others read it through the module's calls, except where a comment says
 * otherwise). Guard: the block is used by the thread in which its session
 * is current, so no field is locked; the one other thread that reaches it
 * is the end-of-process clean-up (objects/fom_cleanup.cpp), which walks the
 * sessions under the session manager's ring walk and reads the transaction
 * state (curTran, tranState) and the journal's records of each. */
struct fsmSessionData {
    /* ---- Start-up and settings (fsm.cpp): set by fsmInit and the
     * settings calls, constant while a transaction runs. */
    uint8_t initialized;                  /* fsmInit succeeded in this session */
    uint16_t pageSize;                    /* page size of the federation's files */
    int fdId;                             /* the federation's number */
    char *fdName;                         /* the federation's boot file name; the block's copy */
    int pageMachType;                     /* machine type written into new pages */
    int checkAllPages;                    /* "CHECK_ALL_PAGES": verify every page fetched */
    uint8_t cacheBuffers;                 /* keep page buffers and container records over commits */
    uint8_t cacheCatalogs;                /* keep catalog containers over commits */
    uint8_t debugCache;                   /* "DEBUG_CACHE": check the cache's lists */
    uint8_t checkSysBufs;                 /* "CHECK_SYS_BUFS": check system-page buffers */
    uint8_t checkOc;                      /* "CHECK_OC": check a container's maps at close */
    uint8_t blockUnlink;                  /* shown by the status print; never set */
    uint8_t allowDownLockservers;         /* a lock server may be declared down */
    uint8_t allowOpenIndices;             /* index containers may stay open over a commit */
    uint8_t allowOpenCatalogs;            /* catalog containers may stay open over a commit */
    uint8_t attachMode;                   /* a file may be opened under a database id other
                                  * than its file record's (attaching a file) */
    int viewNegotiationLimit;             /* seconds a replica view negotiation may take */
    uint8_t vpDisabled;                   /* "SM_DISABLE_VP": views are not negotiated */
    int lastStatus;                       /* last status word of a call that answers 0 silently
                                  * (4020 and the like); set by the module answering */
    uint32_t baselines[fsmBaselineCount]; /* counter values at the last status print */
    fsmEndTransHook endTransHook; /* run at the end of each transaction (fsmSetEndTransHook) */
    uint8_t suspended;            /* page fetches refused (4594); set by the XA interface */
    int accessMode;               /* mode bits of the next file created, 0 the default
                                  * (fsm_io.cpp, used once and cleared) */
    fsmSentWrites *sentWrites;    /* writes to several images whose answers are
                                  * outstanding (fsm_io.cpp; freed at the session's end) */
    flmProtLockArg lockWork[fsmLockWorkAreas]; /* view ids of the federation's lock requests */

    /* ---- Results and errors (fsm_err.cpp). */
    int fatalFlag;              /* 4022 after a message from 4700 on; 0 when the object
                                  * manager clears it (fsmFatalFlag) */
    int abortOwed;              /* message whose system abort is owed; 0 none */
    int callDepth;              /* bracketed calls under way (fsmEnterCall) */
    uint8_t internalErrorLatch; /* closed by a failed internal check; opens only with a
                                  * new block */
    fsmCounters stats;          /* raised by the module doing the counted work */

    /* ---- Debugging (fsm_debug.cpp, fsm_verify.cpp). */
    int verifyDb, verifyOc, verifyPage; /* verification levels switched on */
    fsmDebugHook debugHook;             /* called at container and object events */

    /* ---- Buffer cache (fsm_cache.cpp): only the cache walks its tables,
     * rings and free lists; the others use its calls. */
    int pageBuffers;     /* page buffers in the pool */
    unsigned maxBuffers; /* 0: no bound */
    unsigned hashSize;   /* chains of each buffer hash table */
    intptr_t alignMask;  /* the negated page size */
    fsmBC *pageRing;     /* anchor: most recently used page buffer */
    fsmBC *filePgBufs;   /* buffers of page 0 of files (pinned through the
                                  * file-page fetch, fsm_fetch.cpp) */
    fsmBC *bcArray;      /* first page then first large control blocks */
    fsmBC **hashTables;  /* page chains, then large chains */
    fsmMemRange *ranges; /* page memory and copy-space regions */
    void *addressIndex;  /* ranges and large buffers by address */
    fsmBC *largeRing;    /* anchor: most recently used large buffer */
    fsmBC *pageFree;     /* free lists; fsmListEnd when empty */
    fsmBC *largeFree;
    int largeBuffers;      /* large buffers made */
    void *roomIndex;       /* free-space counts per container */
    fsmBC *roomStale;      /* buffers whose counts are out of date; null ends */
    void *ownerIndex;      /* the buffers given to each container */
    uint8_t ownersLost;    /* ownerIndex ran out of memory: walk the rings */
    int ocbWalkTable;      /* fsmNextOCB: 0 page chains, 1 large chains */
    unsigned ocbWalkChain; /* fsmNextOCB: the chain its cursor is in */
    uint64_t ringClock;    /* stamp of the last page buffer made most recently used */

    /* ---- Pages, copy space and large objects (fsm_page.cpp, fsm_copy.cpp,
     * fsm_shadow.cpp, fsm_large.cpp, fsm_fetch.cpp). */
    fsmCopyRegion *copyBins[fsmCopyBinCount];    /* copy space by size */
    void *scratchPages[fsmScratchPageCount];     /* page-sized work areas, made on first use */
    void *scratchBuffers[fsmScratchBufferCount]; /* map-page and open work areas */
    fst_table *shadowTable;                      /* shadow-page records by physical page */
    int changed;                                 /* set whenever a page is marked changed */
    uint8_t filePgRelease;                       /* page 0 of an older file version may be read */
    int failedLargeFrees;                        /* large buffers the limit could not free */
    int largeMemInUse;                           /* bytes of large buffers */
    int largeMemLimit;                           /* bound of largeMemInUse; 0 none */
    uint32_t placementReads; /* cached page headers placement's cache search read */
    uint8_t placementWalks;  /* set (by tests): the cache search walks the whole ring,
                                 with no help from the cache's free-space counts */

    /* ---- Files, images and controllers (fsm_filedesc.cpp, fsm_ctrl.cpp). */
    fst_table *fileTable;       /* DB id to file descriptor */
    fst_table *controllerTable; /* partition to controller */
    int primaryLfdId;           /* the partition the transaction was begun in */
    uint8_t partitionDown;      /* a controller could not be opened; the journal reads it */
    fst_table *downPartitions;  /* partitions declared down */
    fst_table *nonQuorumTable;  /* files whose images lost their quorum */
    fst_table *loggedLfdTable;  /* partitions recorded in the journal (read, update) */
    int vpToleranceDepth;       /* raised by journal recovery while it reopens controllers:
                                  * view entries without an image are tolerated */
    uint32_t vpMismatchCount;   /* such entries met (fsm_vp.cpp) */

    /* ---- Containers and the catalog (fsm_oc.cpp, fsm_open.cpp,
     * fsm_close.cpp, fsm_cont.cpp, fsm_catalog.cpp). */
    fsmOcHash *ocHash;  /* open containers */
    xfsmOc *closedHead; /* closed-container queue, oldest first */
    xfsmOc *closedTail;
    int closedCount;
    uint16_t ocHashPercent; /* hash pages of new containers, percent; 0 unset */
    fimDesc *catIndex;      /* the catalog index's descriptor */

    /* ---- Tidying (fsm_tidy.cpp). */
    uint8_t traceTidy; /* "TRACE_TIDY_OC" */
    fsmTidyRecovery tidyRecovery;

    /* ---- Storage-level locks (transactions/fsm_lock.h). */
    uint8_t noLock;            /* no lock server: every lock succeeds (fsmNoLock) */
    int lockWait;              /* seconds a lock request may wait (fsmSetLockReqCtrl) */
    uint8_t readOnlyDbsLocked; /* the read-only-databases object is held */

    /* ---- Storage transactions (transactions/fsm_tran.h). */
    tfsmTr *curTran;        /* the transaction record; null between transactions */
    fsmTranState tranState; /* the transaction's and journal's state machine (diagram
                                  * in fsm_tran.h), moved only by fsmTranMove */
    uint32_t fdMrowStart;   /* the federation MROW read's start timestamp */
    fsmBC *sysPageList;     /* system pages of a commit, each pinned once, queued by
                                  * the containers' close and written and freed by the
                                  * cache in the order added; fsmListEnd when empty */

    /* ---- The journal and recovery (transactions/fsm_log.h, fsm_logsess.h,
     * fsm_recover.h). */
    fsmLogDesc *logDesc;           /* the session's journal descriptor */
    fsmLogArray *logArray;         /* the buffer every record is encoded into */
    fsmLogSession *logSession;     /* the journal's session state; made on first use */
    uint8_t noLog;                 /* no journal: every journal call succeeds (fsmNoLog) */
    uint8_t queueLogSyncs;         /* journal syncs deferred ("NO_QUEUE_LOG_SYNCS" absent) */
    uint8_t logPrintMode;          /* trace journal records and recovery steps */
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
