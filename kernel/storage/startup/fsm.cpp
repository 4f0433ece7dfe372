/*
 * Storage-manager session data, start-up, settings and status reports.
 */
#include "storage/startup/fsm.h"

#include <string.h>
#include <time.h>

#include <mutex>

#include "index/fim.h"
#include "platform/fcm.h"
#include "platform/feh.h"
#include "platform/fnl.h"
#include "platform/fss.h"
#include "storage/cache/fsm_cache.h"
#include "storage/base/fsm_debug.h"
#include "storage/pages/fsm_large.h"
#include "storage/containers/fsm_ocset.h"
#include "storage/io/fsm_io.h"
#include "storage/pages/fsm_shadow.h"
#include "storage/objects/fsm_tidy.h"
#include "storage/pages/fsm_verify.h"
#include "transactions/flm.h"
#include "transactions/fsm_log.h"
#include "transactions/fsm_recover.h"
#include "transactions/fsm_tran.h"

extern "C" {

// Set by the first fsmProcessInit and left set by fsmProcessTerm, so the process-wide set-up runs
// once in the life of the process.
static uint8_t fsmProcessInitDone = 0;
// Constructed in fsmProcessInit and destructed in fsmProcessTerm; the address from
// fsmNullPageMutex may be locked only between the two.
static fosMutex fsmNullPgMutex;

fosMutex *fsmNullPageMutex(void) { return &fsmNullPgMutex; }

/* What the lock client calls after it reconnected to a lock server: every
 * cached container and file descriptor is invalid. */
static void fsmOnLockServerReconnect(void) { fsmInvalidateCachedData(""); }

/* The cache's writer of held container system pages: the session's
 * system-page list, written in the order the pages were added. */
static fsmResult fsmWriteHeldSysPages(void) {
    fsmSessionData *ws = fsmGetWS();
    // Without a session there is no list to write, and the answer is 0, the same value a failed
    // write gives the cache.
    return ws != nullptr ? fsmWriteAllOcSysPgs(&ws->sysPageList) : 0;
}

void fsmProcessInit(void) {
    if (fsmProcessInitDone) return;
    // Set before the work below, so a nested call made during initialization returns at once.
    fsmProcessInitDone = 1;
    fcmProcessInit();
    fehProcessInit();
    fosMutexConstruct(&fsmNullPgMutex);
    // Hands over the size of the session block together with the process-end, session-start and
    // session-end functions. The mutex is constructed first, since fsmProcessTerm destructs it.
    fcmComponentRegister(fcmComponentFsm, fsmProcessTerm, sizeof(fsmSessionData), fsmSessionInit,
                         nullptr, fsmSessionTerm);
    // Static, so the address given to the cache stays valid after this function returns.
    static const fsmCacheWriters writers = {fsmWritePage, fsmWriteLgVictim, fsmWriteHeldSysPages};
    fsmSetCacheWriters(&writers);
    fsmTidyInstall();
}


void fsmProcessTerm(void) { fosMutexDestruct(&fsmNullPgMutex); }

// Only the presence of the variable counts, not its value: NO_CACHE_BUFFERS=0 turns buffer caching
// off just as NO_CACHE_BUFFERS=1 does.
static bool fsmSwitchSet(const char *name) { return fssGetEnv(name) != nullptr; }

// Prepares what a session needs before the storage manager is started: switches, lock work areas
// and the journal array. Buffers, tables and the container hash come later, from fsmInit, which is
// why fsmSessionTerm tears the two groups down separately.
void fsmSessionInit(void) {
    fsmSessionData *ws = fsmGetWS();
    if (ws == nullptr) return;
    /* Every field not set below starts at zero (null, empty, off). */
    memset(ws, 0, sizeof *ws);
    const int noCacheBuffers = fsmSwitchSet("NO_CACHE_BUFFERS");
    ws->checkAllPages = fsmSwitchSet("CHECK_ALL_PAGES");
    ws->queueLogSyncs = !fsmSwitchSet("NO_QUEUE_LOG_SYNCS");
    ws->cacheBuffers = !noCacheBuffers;
    // Catalog caching depends on buffer caching: NO_CACHE_BUFFERS alone turns both off, while
    // NO_CACHE_CATALOGS leaves the buffers cached.
    ws->cacheCatalogs = !(noCacheBuffers || fsmSwitchSet("NO_CACHE_CATALOGS"));
    ws->debugCache = fsmSwitchSet("DEBUG_CACHE");
    ws->pageMachType = fsmLocalMachType;
    ws->viewNegotiationLimit = fsmViewNegotiationSeconds;
    ws->vpDisabled = fsmSwitchSet("SM_DISABLE_VP");
    // Has to follow the memset above, which would wipe whatever the cache stores in the block.
    fsmCacheSessionInit(ws);
    ws->traceTidy = fsmSwitchSet("TRACE_TIDY_OC");
    ws->checkSysBufs = fsmSwitchSet("CHECK_SYS_BUFS");
    ws->checkOc = fsmSwitchSet("CHECK_OC");
    // Each id made here is paired with the fvpDtorId at the end of fsmSessionTerm; fsmInit later
    // writes the fdId into it.
    for (int i = 0; i < fsmLockWorkAreas; ++i) fvpInitId(&ws->lockWork[i].viewId);
    fsmLogArrayInit(&ws->logArray);
}

// Takes the address of the field so that it can null it. A second call on the same field then does
// nothing, which fsmSessionTerm relies on for controllerTable.
static void fsmFreeTable(fst_table **table) {
    if (*table != nullptr) fst_free_table(*table);
    *table = nullptr;
}

/* Frees everything fsmInit made; safe on a partly made block. */
static void fsmFreeSessionParts(fsmSessionData *ws) {
    for (int i = 0; i < fsmScratchBufferCount; ++i) {
        fosFree(ws->scratchBuffers[i]);
        ws->scratchBuffers[i] = nullptr;
    }
    fosFree(ws->ocHash);
    ws->ocHash = nullptr;
    for (fsmBC *b = ws->filePgBufs; b != nullptr;) {
        // The link is read before the buffer is freed, because it lies inside that buffer. The
        // page memory at pgp belongs to the buffer and goes first for the same reason.
        fsmBC *next = b->filePgNext;
        fosFree(b->pgp);
        fosFree(b);
        b = next;
    }
    ws->filePgBufs = nullptr;
    for (int i = 0; i < fsmScratchPageCount; ++i) {
        fosFree(ws->scratchPages[i]);
        ws->scratchPages[i] = nullptr;
    }
    fsmReleaseCopySpace(ws);
    fsmCacheFree(ws);
    fsmFreeTable(&ws->fileTable);
    fsmFreeTable(&ws->controllerTable);
    fsmFreeTable(&ws->nonQuorumTable);
    fsmFreeTable(&ws->loggedLfdTable);
    fsmFreeTable(&ws->downPartitions);
    fsmFreeTable(&ws->shadowTable);
}

// Works in two stages: what fsmInit built is released only if the session was started, then what
// can exist without a start is released in either case. The loop over the hash rereads the chain
// head each time, so it ends only because fsmFreeOcHash takes the container out of its chain.
void fsmSessionTerm(void) {
    fsmSessionData *ws = fsmGetWS();
    if (ws == nullptr) return;
    if (ws->initialized) {
        fsmClean(0, 1);
        /* The containers kept cached past the session's last transaction
         * (fsmClean gives back only those still locked) go with it, before
         * the buffers their saved pages point into. */
        if (ws->ocHash != nullptr)
            for (int i = 0; i < ws->ocHash->count; ++i)
                while (xfsmOc *p = ws->ocHash->chains[i]) fsmFreeOcHash(p);
        fsmDeleteCachedLogFiles();
        fsmIOEndSession();
        fsmFreeFileDescs();
        // Frees the hash and the cache buffers, so it must come after the loop that empties the
        // chains and after the file descriptors are released.
        fsmFreeSessionParts(ws);
        fosFree(ws->fdName);
        ws->fdName = nullptr;
        ws->initialized = 0;
    }
    /* A transaction left open goes with the session: its controllers (a
     * transaction may begin before the storage manager is started), its
     * record and recovery's lists. */
    fsmCleanControllers(1);
    // Already null if fsmFreeSessionParts ran above; there is work here only when the table exists
    // in a session that was never started.
    fsmFreeTable(&ws->controllerTable);
    // The lists are cleared while the recoverLists block still exists; the block itself is freed
    // next.
    fsmClearLists();
    fosFree(ws->recoverLists);
    ws->recoverLists = nullptr;
    fosFree(ws->curTran);
    ws->curTran = nullptr;
    /* The journal array was made at session start, so it goes whether or
     * not the storage manager was ever started in the session. */
    fsmLogArrayFreeFields(&ws->logArray);
    fsmLogSessionTerm();
    for (int i = 0; i < fsmLockWorkAreas; ++i) fvpDtorId(&ws->lockWork[i].viewId);
}

/* The debug hook "HOOK_CHECK_BUFS_PGS" asks for: every call checks that
 * each cached page is the page its buffer names. */
static void fsmCheckBufPgsHook(fcmSession *) { fsmCheckBufPgs(); }

/* What the first storage start-up of the process does once: read the
 * write-fault settings and, with "HOOK_CHECK_BUFS_PGS", install the buffer
 * check as the starting session's debug hook. */
static void fsmFirstStartUp(void) {
    // Sessions starting at the same moment wait in call_once until the first has finished, so none
    // goes on with the fault settings half read.
    static std::once_flag once;
    std::call_once(once, [] {
        fsmDebugReadWriteFaultSettings();
        if (fsmSwitchSet("HOOK_CHECK_BUFS_PGS")) fsmRegisterDebugHook(fsmCheckBufPgsHook);
    });
}

/* An allocation of fsmInit; 4509 with the size asked for on failure. */
static void *fsmInitAlloc(size_t size, int location) {
    // A size of 0 asks for one byte, so that null can only mean failure. The memory must come back
    // zeroed: fsmInit sets neither the chain heads of ocHash nor filePgNext and counts on them
    // being null.
    void *p = fosCalloc(1, size ? size : 1);
    if (p == nullptr) fsmErr(location, fsmMsgNoMemory, static_cast<int>(size));
    return p;
}

// Starts the storage manager in the session, or, if it is already started, accepts a repeated call
// with the same page size. A repeated call may still change the fdId and name, but its buffer
// counts are not looked at. fileTableSize has no effect.
fsmResult fsmInit(int fileTableSize, unsigned initialBuffers, unsigned maximumBuffers, int pageSize,
                  int fdId, const char *fdName) {
    (void)fileTableSize;
    fsmSessionData *ws = fsmGetWS();
    if (ws == nullptr) return fsmErr(101002, fsmMsgNotInitialized);

    if (!ws->initialized || fdId != ws->fdId) {
        // The copy is made before anything changes, so a failure here leaves the old fdId and name
        // in place. In a started session a new name is taken only along with a new fdId.
        char *copy = fsmStrSave(fdName);
        if (copy == nullptr) return fsmFailure;
        ws->fdId = fdId;
        fosFree(ws->fdName);
        ws->fdName = copy;
        for (int i = 0; i < fsmLockWorkAreas; ++i)
            ws->lockWork[i].viewId.fdId = static_cast<uint32_t>(fdId);
    }
    if (ws->initialized) {
        // Buffers and pages are laid out for the first page size, so it cannot change later: after
        // a start with 4096, a call with 8192 ends in error 101003 carrying both sizes.
        if (pageSize == ws->pageSize) return fsmOK;
        return fsmErr(101003, fsmMsgPageSizeChanged, static_cast<int>(ws->pageSize), pageSize);
    }
    // A maximum of 0 passes with any initial count; otherwise it must not be below the initial
    // one, so 100 initial with 50 maximum is refused.
    if (maximumBuffers != 0 && maximumBuffers < initialBuffers)
        return fsmErr(101004, fsmMsgInitBuffers, maximumBuffers, initialBuffers);

    // The field has 16 bits, so the page size must not exceed 65535.
    ws->pageSize = static_cast<uint16_t>(pageSize);
    ws->lastStatus = 0;
    fsmFirstStartUp();
    // The last step that may simply return on failure; from the ocHash allocation on, failures go
    // to the label failed, which frees the parts made so far.
    if (!fimOpenSMcatIndex(&ws->catIndex)) return fsmFailure;
    fsmLogInitDesc(&ws->logDesc);

    const size_t ps = ws->pageSize;
    ws->ocHash = static_cast<fsmOcHash *>(fsmInitAlloc(sizeof(fsmOcHash), 101005));
    if (ws->ocHash == nullptr) goto failed;
    ws->ocHash->count = fsmOcHashChains;
    ws->closedHead = ws->closedTail = nullptr;
    ws->closedCount = -1;
    {
        // The enclosing braces end the scope of filePg before the label: C++ does not let the
        // later and earlier gotos jump over an initialized variable that is still in scope there.
        fsmBC *filePg = static_cast<fsmBC *>(fsmInitAlloc(sizeof(fsmBC), 101006));
        if (filePg == nullptr) goto failed;
        filePg->pgp = static_cast<uint8_t *>(fsmInitAlloc(ps, 101007));
        if (filePg->pgp == nullptr) {
            // The buffer is not yet linked into filePgBufs, so fsmFreeSessionParts would not find
            // it and it has to be freed here.
            fosFree(filePg);
            goto failed;
        }
        filePg->highPin = filePg->pgp;
        filePg->session = fcmSessionCurrentGetFunction();
        ws->filePgBufs = filePg;
    }

    // Starts the large-object limit at the size of the bigger buffer count: pages of 4096 with 100
    // initial buffers and a maximum of 0 give 409600 bytes.
    ws->largeMemLimit = static_cast<int>(
        ps * (maximumBuffers > initialBuffers ? maximumBuffers : initialBuffers));
    if (!fsmCacheInit(ws, initialBuffers, maximumBuffers)) goto failed;

    ws->controllerTable = fst_init_table(fst_numcmp, fst_numhash);
    ws->fileTable = fst_init_table(fst_numcmp, fst_numhash);
    ws->nonQuorumTable = fst_init_table(fst_numcmp, fst_numhash);
    ws->loggedLfdTable = fst_init_table(fst_numcmp, fst_numhash);
    // Checked once for all four tables; on failure fsmFreeTable skips the null ones and frees the
    // rest.
    if (!ws->controllerTable || !ws->fileTable || !ws->nonQuorumTable || !ws->loggedLfdTable) {
        fsmErr(101012, fsmMsgNoMemory, static_cast<int>(sizeof(fst_table)));
        goto failed;
    }
    flmRegisterReconnectCallback(fsmOnLockServerReconnect);
    // Set only when every part exists, because fsmSessionTerm and later fsmInit calls take it as
    // proof of a complete block.
    ws->initialized = 1;
    return fsmOK;

failed:
    /* Leave the block as a later fsmInit can start it again. */
    fsmFreeSessionParts(ws);
    // Comes after the buffers are freed; initialized is still 0, so the next fsmInit goes through
    // the whole start again.
    fsmCacheReset(ws);
    return fsmFailure;
}

/* ---- Flags and settings ------------------------------------------------------- */

int fsmAllowDownLockservers(void) {
    fsmSessionData *ws = fsmGetWS();
    return ws ? ws->allowDownLockservers : 0;
}

int fsmSetAllowDownLockservers(int allow) {
    fsmSessionData *ws = fsmGetWS();
    if (ws == nullptr) return 0;
    int previous = ws->allowDownLockservers;
    // Compared with 0 before the cast, since the field has 8 bits: 256 cast directly would store 0
    // and read as off. The setters below do the same.
    ws->allowDownLockservers = static_cast<uint8_t>(allow != 0);
    return previous;
}


// Returns the hook it replaces, so that the caller can put it back; null means either that none
// was set or that there is no session.
fsmEndTransHook fsmRegisterEndTransHook(fsmEndTransHook hook) {
    fsmSessionData *ws = fsmGetWS();
    if (ws == nullptr) return nullptr;
    fsmEndTransHook previous = ws->endTransHook;
    ws->endTransHook = hook;
    return previous;
}

// Replaces the limit fsmInit computed. A value set before the first start is overwritten by that
// start.
void fvSetLargeObjectMemoryLimit(int bytes) {
    fsmSessionData *ws = fsmGetWS();
    if (ws != nullptr) ws->largeMemLimit = bytes;
}

void fsmSetAllowOpenIndicesAtCommit(int allow) {
    fsmSessionData *ws = fsmGetWS();
    if (ws != nullptr) ws->allowOpenIndices = static_cast<uint8_t>(allow != 0);
}

void fsmSetAllowOpenCatalogsAtCommit(int allow) {
    fsmSessionData *ws = fsmGetWS();
    if (ws != nullptr) ws->allowOpenCatalogs = static_cast<uint8_t>(allow != 0);
}

void fsmSetAttachMode(int on) {
    fsmSessionData *ws = fsmGetWS();
    if (ws != nullptr) ws->attachMode = static_cast<uint8_t>(on != 0);
}

/* ---- Status ----------------------------------------------------------------------- */

int fsmGetStats(fsmStats *stats) {
    fsmSessionData *ws = fsmGetWS();
    // Cleared before the session is tested, so a caller without a session gets zeros, and the
    // result is 1 in both cases.
    memset(stats, 0, sizeof *stats);
    if (ws == nullptr) return 1;
    stats->pageBuffers = static_cast<uint32_t>(ws->pageBuffers);
    stats->largeBuffers = static_cast<uint32_t>(ws->largeBuffers);
    stats->counters = ws->stats;
    return 1;
}

static const char *fsmNowText(void) {
    time_t now = fosClockSeconds();
    const char *text = fv_linux_ctime_r(&now);
    return text ? text : "";
}

static void fsmStars(int count) {
    for (int i = 0; i < count; ++i) putchar('*');
    putchar('\n');
}

/* The nine detailed counters: disk bytes written, syncs and the journal. */
static void fsmDetailedValues(const fsmCounters &s, uint32_t values[9]) {
    // The order is shared with the texts in fsmDetailedLines and the nine slots from
    // fsmBaseDetailed on; a change here must be made in both.
    const uint32_t v[9] = {s.diskBytesWritten, s.diskSyncs,  s.logReads,
                           s.logBytesRead,     s.logWrites,  s.logBytesWritten,
                           s.logSyncs,         s.logCreates, s.logUnlinks};
    memcpy(values, v, sizeof v);
}

static void fsmDetailedLines(const uint32_t *values) {
    static const char *const texts[9] = {"** Number of disk bytes written    =>  %d\n",
                                         "** Number of disk syncs            =>  %d\n",
                                         "** Number of log reads             =>  %d\n",
                                         "** Number of log bytes read        =>  %d\n",
                                         "** Number of log writes            =>  %d\n",
                                         "** Number of log bytes written     =>  %d\n",
                                         "** Number of log syncs             =>  %d\n",
                                         "** Number of log creates           =>  %d\n",
                                         "** Number of log unlinks           =>  %d\n"};
    for (int i = 0; i < 9; ++i) printf(texts[i], static_cast<int>(values[i]));
}

// Prints totals since the session began and changes no counter or baseline, so it can be mixed
// freely with fsmiStatus.
void fsmStatus(void) {
    fsmSessionData *ws = fsmGetWS();
    const bool detailed = fssGetEnv("DETAILED_STATS") != nullptr;
    printf("\n");
    fsmStars(51);
    fvprintf(4901, "Storage Manager Statistics %s\n", fsmNowText());
    if (ws == nullptr) {
        fvprintf(4902, "The Storage Manager has not been called\n");
        return;
    }
    const fsmCounters &s = ws->stats;
    fvprintf(4903, "** Page size                       =>  %d\n", ws->pageSize);
    fvprintf(4904, "** Number of buffers used          =>  %d\n", ws->pageBuffers);
    fvprintf(4905, "** Number of large buffer entries  =>  %d\n", ws->largeBuffers);
    fvprintf(4906, "** Number of SM objects opened     =>  %d\n", s.objectsOpened);
    fvprintf(4907, "** Number of SM objects created    =>  %d\n", s.objectsCreated);
    fvprintf(4908, "** Number of objects still opened  =>  %d\n", s.objectsOpen);
    fvprintf(4909, "** Number of buffers read          =>  %d\n", s.cacheHits);
    fvprintf(4910, "** Number of disk reads            =>  %d\n", s.diskReads);
    if (detailed) printf("** Number of disk bytes read       =>  %d\n", s.diskBytesRead);
    fvprintf(4911, "** Number of old pages written     =>  %d\n", s.oldPagesWritten);
    fvprintf(4912, "** Number of new pages written     =>  %d\n", s.newPagesWritten);
    if (detailed) {
        uint32_t values[9];
        fsmDetailedValues(s, values);
        fsmDetailedLines(values);
    }
    fvprintf(4914, "** Number of openHash calls        =>  %d\n", s.keyedLookups);
    fvprintf(4915, "** Number of hash overflows        =>  %d\n", s.hashOverflows);
    fvprintf(4916, "** Number of times OCs extended    =>  %d\n", s.ocExtensions);
    fvprintf(4917, "** Number of Pages added to OCs    =>  %d\n", s.ocPagesAdded);
    fvprintf(4918, "** Number of SM objects resized    =>  %d\n", s.objectsResized);
    fsmStars(48);
    if (!detailed) return;
    flmStatus();
    fimStatus();
    printf("Enhancement Status:\n");
    printf("\tBlock Unlink:\t%s\n", ws->blockUnlink ? "on" : "off");
    printf("\tQueue Log Syncs:\t%s\n", ws->queueLogSyncs ? "on" : "off");
    printf("\tCache Buffers:\t%s\n", ws->cacheBuffers ? "on" : "off");
    printf("\tCache Catalogs:\t%s\n", ws->cacheCatalogs ? "on" : "off");
    printf("Large Object Space:\n");
    printf("\tCurrent Space Used by Large Objects:\t%d\n", ws->largeMemInUse);
    printf("\tMax Space Allowed for Large Objects:\t%d\n", ws->largeMemLimit);
    printf("\tNumber of Large Buffers Dropped:\t%d\n", s.largeDropped);
    printf("\tNumber of Failed Large Object Frees:\t%d\n", ws->failedLargeFrees);
    fsmStars(48);
}

/* Baseline slots of the incremental report, in counter order. */
enum {
    // These index ws->baselines. fsmBaseDetailed is 7 and takes slots 7 to 15, so fsmBaseKeyed is
    // 16 and fsmBaseOverflows 17. The count of objects still open has no slot because it is shown
    // as it stands, not as growth.
    fsmBaseOpened,
    fsmBaseCreated,
    fsmBaseHits,
    fsmBaseReads,
    fsmBaseBytesRead,
    fsmBaseOldWritten,
    fsmBaseNewWritten,
    fsmBaseDetailed, /* nine slots */
    fsmBaseKeyed = fsmBaseDetailed + 9,
    fsmBaseOverflows
};
// fsmGrowth does not check its slot, so a slot added without enlarging the array has to stop the
// build here.
static_assert(fsmBaseOverflows + 1 == fsmBaselineCount, "one baseline per counter shown");

/* Growth of a counter since the last incremental report; takes the new
 * baseline. */
static int fsmGrowth(fsmSessionData *ws, int slot, uint32_t value) {
    // The subtraction is unsigned and stays right when a counter wraps: from a baseline of
    // 4294967290 to a value of 5 the growth is 11.
    int growth = static_cast<int>(value - ws->baselines[slot]);
    ws->baselines[slot] = value;
    return growth;
}

// Shows the growth since the previous call and moves the baselines on. They start at zero with the
// session, so the first report shows the totals so far.
void fsmiStatus(void) {
    fsmSessionData *ws = fsmGetWS();
    if (ws == nullptr) return;
    const bool detailed = fssGetEnv("DETAILED_STATS") != nullptr;
    const fsmCounters &s = ws->stats;
    fvprintf(4919, "Incremental Storage Manager Statistics %s\n", fsmNowText());
    fvprintf(4920, "** Number of objects Opened        =>  %d\n",
             fsmGrowth(ws, fsmBaseOpened, s.objectsOpened));
    fvprintf(4921, "** Number of objects Created       =>  %d\n",
             fsmGrowth(ws, fsmBaseCreated, s.objectsCreated));
    fvprintf(4922, "** Number of objects still opened  =>  %d\n", s.objectsOpen);
    fvprintf(4923, "** Number of cache read            =>  %d\n",
             fsmGrowth(ws, fsmBaseHits, s.cacheHits));
    fvprintf(4924, "** Number of disk read             =>  %d\n",
             fsmGrowth(ws, fsmBaseReads, s.diskReads));
    // Taken even when it is not printed, so that the baseline keeps up; otherwise a later detailed
    // report would show the growth of several intervals as one.
    int bytesRead = fsmGrowth(ws, fsmBaseBytesRead, s.diskBytesRead);
    if (detailed) printf("** Number of disk bytes read       =>  %d\n", bytesRead);
    fvprintf(4925, "** Number of old page write        =>  %d\n",
             fsmGrowth(ws, fsmBaseOldWritten, s.oldPagesWritten));
    fvprintf(4926, "** Number of new page write        =>  %d\n",
             fsmGrowth(ws, fsmBaseNewWritten, s.newPagesWritten));
    uint32_t grown[9], current[9];
    fsmDetailedValues(s, current);
    // Runs for all nine whether or not they are printed, for the same reason as the bytes read;
    // index 4, the log writes, uses slot 11.
    for (int i = 0; i < 9; ++i)
        grown[i] = static_cast<uint32_t>(fsmGrowth(ws, fsmBaseDetailed + i, current[i]));
    if (detailed) fsmDetailedLines(grown);
    fvprintf(4927, "** Number of openHash calls        =>  %d\n",
             fsmGrowth(ws, fsmBaseKeyed, s.keyedLookups));
    fvprintf(4928, "** Number of hash in overflow page =>  %d\n",
             fsmGrowth(ws, fsmBaseOverflows, s.hashOverflows));
}

}  // extern "C"
