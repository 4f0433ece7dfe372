/*
 * fom_session: the object manager's session block, the process start of the
 * kernel, the per-session switches, statistics and small services.
 *
 * All object-manager state of a thread lives in one block per session,
 * fomSessionData, in session component 10. fomProcessInit starts the kernel
 * modules in their fixed order and registers the component; fomInitCache
 * (behind fvInit) then marks the object manager initialised and hands the
 * initial session its buffer counts. A session's block is filled by
 * fomSessionInit when the session is made and emptied by fomSessionTerm
 * when it ends.
 *
 * The switches and queries need the block: without one they signal 2300
 * (2117 for the locking switches) and answer 0. The block is used only by
 * the thread in which its session is current; nothing in it is locked. The
 * process-wide words (the file-table size, the initialised flag, the
 * schema-loaded flag, the saved signal mask) are written only during
 * process start, schema load and signal blocking.
 */
#ifndef FV_OBJECTS_FOM_SESSION_H
#define FV_OBJECTS_FOM_SESSION_H

#include <signal.h>
#include <stddef.h>
#include <stdint.h>

#include "objects/fom.h"
#include "objects/fom_err.h"
#include "platform/fst.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fimIndexDesc fimDesc;
typedef struct fsmBC fsmBC;
typedef struct fsmControlDesc fsmControlDesc;
/* Records of the catalog and transaction code, owned there. */
typedef struct fomOpenDBBlock fomOpenDBBlock;
typedef struct fomFDTab fomFDTab;
typedef struct fsmRecoverLists fsmRecoverLists;
typedef struct fomLockedRepl fomLockedRepl;

enum {
    fomHostSize = 257,    /* a host name and its terminator */
    fomFDNameSize = 1025, /* FD short and full names */
    fomJournalPathSize = 1026,
    fomBootPathSize = 1027,
    fomMoveJournalPathSize = 257,
    fomBlockListSize = 1000, /* entries of the block list held inline */
    fomNameBufferSize = 500,
    fomPropagationCapacity = 10,
    fomVCBListCount = 11, /* free lists of varray groups, by size 1..10 */
    fomStatCount = 36,
    fomDefaultFileTableSize = 12,
    fomDefaultFDNumber = 1,
    fomDefaultPageSize = 8192,
    fomNoBootPartition = 0xFFFF
};

/* Host and path of a file. */
typedef struct fomFileId {
    char host[fomHostSize];
    char path[fomJournalPathSize];
} fomFileId;

/* Positions of the counters in the statistics block; words 0, 1, 2, 23
 * and 30 carry no counter. */
enum fomStat {
    fomStatFDsCreated = 3,
    fomStatPartitionsCreated = 4,
    fomStatDBsCreated = 5,
    fomStatOCsCreated = 6,
    fomStatObjectsCreated = 7,
    fomStatNewVersions = 8,
    fomStatFDsOpened = 9,
    fomStatDBsOpened = 10,
    fomStatOCsOpened = 11,
    fomStatObjectsOpened = 12,
    fomStatFDsClosed = 13,
    fomStatDBsClosed = 14,
    fomStatOCsClosed = 15,
    fomStatObjectsClosed = 16,
    fomStatMultipleCloses = 17,
    fomStatFDsDeleted = 18,
    fomStatPartitionsDeleted = 19,
    fomStatDBsDeleted = 20,
    fomStatOCsDeleted = 21,
    fomStatObjectsDeleted = 22,
    fomStatMultipleOpens = 24,
    fomStatObjectsNamed = 25,
    fomStatNewOCBs = 26,
    fomStatNewAssocs = 27,
    fomStatDisassocs = 28,
    fomStatAssocsResized = 29,
    fomStatTransStarted = 31,
    fomStatTransCommits = 32,
    fomStatCommitAndHolds = 33,
    fomStatTransAborts = 34,
    fomStatSystemAborts = 35
};

/* A stack of varray control blocks, grown in blocks of 120 entries that
 * link to the block below; an empty stack has no block. */
enum { fomVCBStackBlockEntries = 120 };
typedef struct fomVCBStackBlock {
    struct fomVCBStackBlock *previous;
    fomVCB *entries[fomVCBStackBlockEntries];
} fomVCBStackBlock;
typedef struct fomVCBStack {
    fomVCBStackBlock *current;
    fomVCB **next; /* next free entry of the current block */
} fomVCBStack;

/* The memory blocks freed at session end: 1000 inline entries, then a
 * growing overflow array (a block is never dropped). */
typedef struct fomBlockList {
    void *inlineBlocks[fomBlockListSize];
    uint32_t count;
    void **overflow;
    uint32_t overflowCapacity;
} fomBlockList;

/* The object manager's block of a session (component 10). */

struct ftmEntry;
/* Runs an application conversion function on an object just brought up to
 * the latest shape of its class (activation, fom_obj.h): the object's
 * identifier, the function the latest shape names (its real signature is
 * the application's), the new and the old bytes (memory layout) and the
 * two shapes. The new bytes are the object's from then on. */
typedef void (*fomConversionWrapper)(const fsmOID *oid, void (*function)(void), void *newBytes,
                                     void *oldBytes, const struct ftmEntry *latest,
                                     const struct ftmEntry *old);

typedef struct fomSessionData {
    uint32_t stats[fomStatCount];
    uint32_t storageStarted; /* the session's storage manager has been started */
    uint32_t locking;        /* 1: locks are requested from the lock server */
    int32_t tranId;          /* 0 none, -1 begun but storage not started, else the id */
    uint32_t mrowMode;       /* 0 none, 1 MROW, 2 FD-MROW */
    fomOpenDBBlock *openDBs; /* blocks of eight open-DB entries; cleared at transaction end */
    uint32_t fdNumber;
    uint32_t indexSchemaVersion;
    char fdShortName[fomFDNameSize]; /* empty: no FD booted */
    char fdFullName[fomFDNameSize];  /* "host::path" of the boot file */
    uint8_t tranOpenMode;            /* 0 none, 1 read, 2 update */
    uint16_t bootPartition;          /* 0xFFFF: the boot file names none */
    fomFileId fdFile;                /* the boot partition's system database file */
    char lockHost[fomHostSize];
    char journalHost[fomHostSize];
    char journalPath[fomJournalPathSize];
    fsmControlDesc *bootController;
    char bootHost[fomHostSize];
    char bootPath[fomBootPathSize];
    fomFDTab *fdTable;      /* open partitions, newest first */
    uint32_t localAutonomy; /* the session may not leave its boot partition */
    uint32_t bootPartitionOffline;
    uint32_t ignoreOffline;
    fomOCB *ocbFree;                  /* free object control blocks */
    fomVCB *vcbFree[fomVCBListCount]; /* free varray groups by size (0 unused) */
    uint16_t fileTableSize;
    uint16_t pageSize;
    uint32_t initialBuffers;
    uint32_t maximumBuffers; /* 0: unbounded */
    uint32_t destructorDeletion;
    uint32_t signalErrors; /* 1: a name lookup that finds nothing signals */
    uint32_t hotMode;      /* objects stay active after their last close */
    uint32_t checkAllPages;
    fomConversionWrapper conversionWrapper;
    uint8_t activationFlag;
    /* A deletion activates the object: a shape to be deleted on access is
     * then activated as stored (fom_life.h). */
    uint8_t activatingForDeletion;
    uint32_t checkFDInfo; /* the next FD open compares the catalog with the boot file */
    fst_table *containerCache;
    fimDesc *catIndexDesc; /* catalog index descriptor; null until opened */
    uint32_t partitionUnavailable;
    uint32_t abortInProgress;
    fsmRecoverLists *abortRecoveryLists; /* the lists of the undo in progress */
    fomLockedRepl *lockedReplicas;
    uint32_t imageLockOnePartition; /* image locks only at the given partition */
    uint16_t journalMovePartition;
    char journalMoveHost[fomHostSize];
    char journalMovePath[fomMoveJournalPathSize];
    fomBlockList blocks;
    int32_t *tranIdFeedback; /* the caller's copy of the transaction id */
    char nameBuffer[fomNameBufferSize];
    char *nameBufferInUse; /* initially nameBuffer */
    void *propagationList;
    uint32_t propagationCapacity;
    uint32_t propagationCount;
    uint8_t objectConversion; /* automatic object conversion on (1) */
    uint8_t objectConversionForced;
    uint8_t prepared;       /* between a successful prepare and the transaction's end */
    fsmBC *heldBuffer;      /* the page held for a write (fomHoldPage), or null */
    fomVCBStack *heldStack; /* varray blocks of the held page */
    fst_table *copySpaces;  /* copies kept during a hold, by control block; made on first use */
    fst_table *catalogHolds; /* catalog levels open objects hold, by database: their count */
    uint32_t fdBooted;
    fst_table *undoCatalogs;
    fst_table *removalList;
    fst_table *furtherTable;
    void *pendingRemovals; /* files of partitions removed in the transaction (fom_lfdchg) */
    void *partitions;      /* the FD's partitions (fom_pref); null until the boot partition opens */
} fomSessionData;

/* Start parameters of component 10 (fcmSessionCreate, fcmSessionInitialInitParam). */
typedef struct fomSessionInitParamData {
    uint32_t initialBuffers;
    uint32_t maximumBuffers; /* 0: unbounded */
} fomSessionInitParamData;

/* ---- Process and session life ---------------------------------------------- */

/* Starts the kernel modules in their order and registers component 10;
 * once per process (later calls return at once). */
void fomProcessInit(void);
/* Marks the object manager initialised; installs fvSigHndlr for the
 * default signal set when installSignalHandler is not 0; a file-table size
 * of 1 to 65535 becomes the process's, any other signals 2118. */
void fomProcessInitParam(int fileTableSize, int installSignalHandler);
/* Makes the object manager the journal manager's recovery driver: dead
 * transactions whose journals hold catalog changes are the object
 * manager's to roll back, so every kernel start (fomInitCache, fvInit)
 * installs it before a first open can recover. */
void fomInstallRecoveryDriver(void);
/* The kernel start behind fvInit: 2000 at once when already initialised;
 * else process start, the parameters, the initial session's buffers and
 * process end among the exit handlers; 0 when any error was signalled in
 * the current session so far, else 2000. */
fomResult fomInitCache(int fileTableSize, int initialBuffers, int maximumBuffers,
                       uint8_t installSignalHandler);
/* fomInitCache(64, 200, 500, 1). */
fomResult fomInit(void);
/* 1 once the object manager has been initialised. */
int fomIsOmInitCalled(void);
/* The file-table size given to sessions (12 until set). */
uint16_t fomNumFiles(void);

void fomSessionInit(void);
/* Component 10's parameter hook (a fomSessionInitParamData): takes the
 * process's file-table size; with initial buffers not 0 and a maximum of 0
 * or at least the initial count, stores both, empties the control-block
 * free list and opens the catalog index descriptor; else signals 2120 and
 * stores nothing. */
void fomSessionInitParam(void *parameter);
void fomSessionTerm(void);
/* Opens the session's catalog index descriptor; 2000 or 0. */
fomResult fomInitCacheIndex(void);

/* Process end, then exit(code). */
void fv_exit(int code) __attribute__((noreturn));
/* The handler fomProcessInitParam installs: runs process end when no
 * kernel mutex is held, then puts the previous handler back and raises the
 * signal again. */
void fvSigHndlr(int signal);

/* ---- Switches and queries (2000, or 0 after 2300 without a block) ---------- */

fomResult fomSetHotMode(void);
fomResult fomClearHotMode(void);
uint32_t fomIsHotMode(void);
fomResult fomSetIgnoreOffline(void);
fomResult fomClearIgnoreOffline(void);
uint32_t fomIsIgnoreOffline(void);
fomResult fomSetSignalErr(void);
fomResult fomClearSignalErr(void);
uint32_t fomIsSignalErr(void);
uint16_t fomGetPgSize(void);
/* fomGetTranId and fomGetFDNumber: in fom.h. */
/* 1 when the MROW mode is 1 or 2. */
uint32_t fomIsMROW(void);
/* Set or clear the locking switch; 2000, or 0 after 2117 without a block. */
fomResult fomLock(void);
fomResult fomNoLock(void);
/* Stores the callback through which activation runs a class's application
 * conversion function; 2000. */
fomResult fomSetConversionWrapper(fomConversionWrapper callback);
void fomSetCompareClusterByName(uint8_t flag);
void fomSetRpcTimeout(int seconds);
/* The current session's block, or null. */
fomSessionData *fomGetWS(void);

/* ---- Statistics ---------------------------------------------------------------- */

/* Zeroes counters 2 to 35 (words 0 and 1 stay). */
void fomInitStats(void);
/* Copies the 36 counters (144 bytes) to destination: 1, or 0 without a
 * block. */
int fomGetStats(void *destination);
/* Prints the statistics report to standard output (catalog messages 2001
 * to 2038); without a block signals 2117 and prints nothing. */
void fomStatus(void);
/* Prints the object control blocks of the session's page buffers to
 * standard output; 2000, or 0 after 2117 when not initialised. */
fomResult fomPrintOCBs(void);

/* ---- Small services ---------------------------------------------------------- */

/* Records a block to free at session end (null is ignored); 2000, or 0
 * after 2700 when the list cannot grow. */
fomResult fomAddBlock(void *block);
/* Frees every recorded block. */
void fomFreeBlocks(void);
/* 1, or 0 when no block could be allocated. */
int fomVCBStackPush(fomVCBStack *stack, fomVCB *vcb);
/* 0 on an empty stack; else 1 with the top entry. */
int fomVCBStackPop(fomVCBStack *stack, fomVCB **out);
/* The process-wide schema-loaded flag; set once, never cleared. */
void set_schemaLoaded(void);
int fomSchemaIsLoaded(void);
/* Block all signals, keeping the old mask; restore it. */
void fomDisblSig(void);
void fomEnblSig(void);
/* Page and slot of an open object's identifier (the handle must be open,
 * with its control block). */
uint16_t fomObjPN(const fomHandle *handle);
uint16_t fomObjSN(const fomHandle *handle);

#ifdef __cplusplus
}
#endif

#endif
