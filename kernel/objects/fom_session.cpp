/*
 * The object manager's process start, session life, switches and small
 * services.
 */
#include "objects/fom_session.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "fileaccess/fnm_file.h"
#include "fileaccess/fnm_host.h"
#include "fileaccess/fnm_rpc.h"
#include "index/fim.h"
#include "index/fim_session.h"
#include "names/fns.h"
#include "objects/fom_db.h"
#include "objects/fom_life.h"
#include "objects/fom_ocb.h"
#include "objects/fom_pref.h"
#include "objects/fom_sdb.h"
#include "objects/fom_tran.h"
#include "platform/fcm.h"
#include "platform/feh.h"
#include "platform/fnl.h"
#include "platform/fos.h"
#include "platform/fss.h"
#include "storage/startup/fsm.h"
#include "storage/objects/fsm_obj.h"
#include "storage/pages/fsm_slot.h"
#include "transactions/flm.h"
#include "transactions/flm_proto.h"
#include "types/ftm.h"

namespace {

/* Process-wide words, written only during process start, schema load and
 * signal blocking. */
uint16_t numFiles = fomDefaultFileTableSize;
// Separate from processInitDone: fomProcessInit may run alone, and fomInitCache must still do the
// rest of the start afterwards.
int omInitCalled = 0;
int processInitDone = 0;
int schemaLoaded = 0;
// There is room for one saved mask, so each fomDisblSig needs its fomEnblSig before the next one;
// a second block in a row would save the already blocked mask.
sigset_t oset;

// The largest value numFiles, a uint16_t, can hold.
enum { fomMaxFileTableSize = 65535 };

/* The storage manager reaches the control blocks of a page only through
 * these, when it compacts a page under open objects. */
fomOCB *ocbNext(fomOCB *ocb) { return ocb->link; }
fsmHandle *ocbHandle(fomOCB *ocb) { return &ocb->handle; }
fomVCB *vcbNext(fomVCB *vcb) { return vcb->next; }
fsmHandle *vcbHandle(fomVCB *vcb) { return &vcb->handle; }
fomOCB *vcbOwner(fomVCB *vcb) { return vcb->owner; }

// Handed over by address in fomProcessInit, so it has static storage and lasts as long as the
// process.
const fsmSlotNeighbours slotNeighbours = {ocbNext,   ocbHandle, vcbNext,
                                          vcbHandle, vcbOwner,  nullptr};

/* A lock error names its object to the error handler as a closed handle
 * holding the identifier, the handle every handler understands. */
static_assert(sizeof(fomHandle) <= sizeof(flmObjectHandleSpace) &&
                  alignof(fomHandle) <= alignof(flmObjectHandleSpace),
              "a closed handle fits the lock client's room for one");
// Builds the handle in the caller's space by placement new. Nothing is allocated, so there is
// nothing to free, and the result is valid only as long as that space is.
const void *closedHandleOf(const fsmOID *object, flmObjectHandleSpace *space) {
    fomHandle *h = new (space->bytes) fomHandle();
    h->kind = fomHandleClosed;
    h->oid = *object;
    return h;
}

/* The block of the current session, or null after `message`. */
fomSessionData *blockOrSignal(int message) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) fomErr(message);
    return ws;
}

// The member pointer selects the switch, so one body serves them all. The message is a parameter
// because the locking switches report a missing block with a different error than the others.
fomResult setSwitch(uint32_t fomSessionData::*field, uint32_t value, int message) {
    fomSessionData *ws = blockOrSignal(message);
    if (ws == nullptr) return fomFailure;
    ws->*field = value;
    return fomSuccess;
}

// A missing block reads as 0, the same as a switch that is off; only the signalled error tells
// them apart.
uint32_t readSwitch(uint32_t fomSessionData::*field) {
    fomSessionData *ws = blockOrSignal(fomMsgNoSessionBlock);
    return ws != nullptr ? ws->*field : 0;
}

// Takes the pointer by reference so that the session's own field becomes null; a table already
// freed or never made is skipped.
void freeTable(fst_table *&table) {
    if (table != nullptr) fst_free_table(table);
    table = nullptr;
}

}  // namespace

extern "C" {

/* ---- Process ------------------------------------------------------------------ */

void fomProcessInit() {
    if (processInitDone) return;
    // Set before the modules start, so a call made from within their start returns at once instead
    // of starting them again.
    processInitDone = 1;
    fcmProcessInit();
    fehProcessInit();
    fnlProcessInit();
    fnmProcessInit();
    fnsProcessInit();
    flmProcessInit();
    fsmProcessInit();
    fimProcessInit();
    ftmProcessInit();
    // Gives the component manager the block's size and the three hooks that fill the block, take
    // its parameters and empty it.
    fcmComponentRegister(fcmComponentFom, nullptr, sizeof(fomSessionData), fomSessionInit,
                         fomSessionInitParam, fomSessionTerm);
    fsmSetSlotNeighbours(&slotNeighbours);
    flmSetObjectHandleMaker(closedHandleOf);
    fomInitErr();
    fomReadIndexSwitchSetting();
    fcmSpecialCleanupFunctionRegister(process_cleanup);
}

void fomProcessInitParam(int fileTableSize, int installSignalHandler) {
    // Set before the size is checked, so a rejected file-table size still counts as initialised
    // and a later fomInitCache returns success at once.
    omInitCalled = 1;
    if (installSignalHandler) fssPushSignalHandler(nullptr, fvSigHndlr);
    // Checked as an int before narrowing: 65536 would turn into 0 in a uint16_t. A rejected size
    // leaves numFiles as it was.
    if (fileTableSize >= 1 && fileTableSize <= fomMaxFileTableSize) {
        numFiles = static_cast<uint16_t>(fileTableSize);
        fnmProcessInitParam(static_cast<unsigned>(fileTableSize));
    } else {
        fomErr(fomMsgFileTableSize);
    }
}

void fomInstallRecoveryDriver() { fjmSetRecoveryDriver(fomRecoverManyLogs); }

fomResult fomInitCache(int fileTableSize, int initialBuffers, int maximumBuffers,
                       uint8_t installSignalHandler) {
    if (omInitCalled) return fomSuccess;
    // The order matters: this registers the component, the next call sets numFiles, and only then
    // can the parameter hook copy numFiles into the session.
    fomProcessInit();
    fomProcessInitParam(fileTableSize, installSignalHandler);
    fomSessionInitParamData parameters = {static_cast<uint32_t>(initialBuffers),
                                          static_cast<uint32_t>(maximumBuffers)};
    fcmSessionInitialInitParam(fcmComponentFom, &parameters, fcmComponentParamEnd);
    // Covers a process that ends by returning from main or calling exit without going through
    // fv_exit.
    atexit(fcmProcessTermAll);
    fomInstallRecoveryDriver();
    // The steps above return nothing, so a failure in them shows only as an error recorded in the
    // session. An error signalled earlier in the same session also gives fomFailure.
    fehSessionData *errors = fehSessionDataGetFunction();
    return errors != nullptr && errors->lastNumberPtr != nullptr ? fomFailure : fomSuccess;
}

fomResult fomInit() { return fomInitCache(64, 200, 500, 1); }

int fomIsOmInitCalled() { return omInitCalled; }

uint16_t fomNumFiles() { return numFiles; }

// Runs process end before any exit handler, and does so even when fomInitCache never registered it
// with atexit.
void fv_exit(int code) {
    fcmProcessTermAll();
    exit(code);
}

/* Process end takes kernel mutexes; run from a signal that interrupted a
 * thread holding one, it could deadlock inside the handler. Then the
 * journals are left for recovery and the signal proceeds at once. */
void fvSigHndlr(int signal) {
    if (!fosMutexAnyLocked()) fcmProcessTermAll();
    // The old handler has to be back before the signal is raised again; otherwise the signal would
    // return to this handler.
    fssRestoreOldHandler(signal);
    fssKill(signal);
}

/* ---- Session -------------------------------------------------------------------- */

fomSessionData *fomGetWS() {
    return static_cast<fomSessionData *>(fcmComponentData(fcmComponentFom));
}

void fomSessionInit() {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) return;
    // Each field not set below starts as 0 or null. This must come first, since it would wipe any
    // value or allocation stored earlier.
    memset(ws, 0, sizeof *ws);
    fomInitStats();
    ws->locking = 1;
    ws->fdNumber = fomDefaultFDNumber;
    ws->pageSize = fomDefaultPageSize;
    ws->signalErrors = 1;
    ws->checkFDInfo = 1;
    ws->objectConversion = 1;
    ws->objectConversionForced = 0;
    // Points into the block itself, so a bytewise copy of the block would still refer to the
    // original's buffer.
    ws->nameBufferInUse = ws->nameBuffer;
    ws->propagationCapacity = fomPropagationCapacity;
    // Zeroed memory is already a valid empty stack: current is null, and the first push allocates
    // a block.
    ws->heldStack = static_cast<fomVCBStack *>(fosCalloc(1, sizeof(fomVCBStack)));
    if (ws->heldStack == nullptr) fomErr(fomMsgNoCacheMemory);

    /* Only presence counts; "OM_NO_HOT_MODE" is read after "OM_HOT_MODE" so
     * that it wins. */
    if (fssGetEnv("OM_HOT_MODE") != nullptr) ws->hotMode = 1;
    if (fssGetEnv("OM_NO_HOT_MODE") != nullptr) ws->hotMode = 0;
    if (fssGetEnv("CHECK_ALL_PAGES") != nullptr) ws->checkAllPages = 1;
    if (fssGetEnv("LOCAL_AUTONOMY") != nullptr) ws->localAutonomy = 1;
    if (fssGetEnv("OM_IGNORE_OFFLINE") != nullptr) ws->ignoreOffline = 1;
}

void fomSessionInitParam(void *parameter) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr || parameter == nullptr) return;
    const auto *p = static_cast<const fomSessionInitParamData *>(parameter);
    // Taken before the buffer counts are checked, so it is stored even when they are rejected.
    ws->fileTableSize = numFiles;
    // A maximum of 0 means unbounded and is exempt from the comparison. Initial 200 passes with
    // maximum 500 or 0, but fails with maximum 100; an initial count of 0 always fails.
    if (p->initialBuffers == 0 ||
        (p->maximumBuffers != 0 && p->maximumBuffers < p->initialBuffers)) {
        fomErr(fomMsgBufferCounts);
        return;
    }
    ws->initialBuffers = p->initialBuffers;
    ws->maximumBuffers = p->maximumBuffers;
    ws->ocbFree = nullptr;
    fomInitCacheIndex();
}

fomResult fomInitCacheIndex() {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) return fomFailure;
    // Turns the index manager's true or false into a fomResult; the descriptor is stored straight
    // into the session block.
    return fimOpenOMcatIndex(&ws->catIndexDesc) ? fomSuccess : fomFailure;
}

void fomSessionTerm() {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) return;
    // A prepared transaction is left to the transaction manager; any other
    // transaction still open is rolled back.
    if (ws->prepared) fomAbandonTran();
    // Any id other than 0 counts as open, including the -1 of a transaction begun before storage
    // was started, which is passed on as 4294967295.
    if (ws->tranId != 0) fomAbortTran(uint32_t(ws->tranId));
    fomClearDBAndLFDTabs();
    // Guarded because resetting an absent set signals an error. The reset nulls the pointer, so
    // the freeTable call for it below then finds nothing to do.
    if (ws->containerCache != nullptr) fomResetSDBCache();
    // Releases the memory the free control blocks live in and empties their lists, so no pointer
    // to such a block may be used after this.
    fomFreeBlocks();
    // Frees only the stack's head. The entry blocks are freed by fomVCBStackPop as each one
    // empties.
    fosFree(ws->heldStack);
    ws->heldStack = nullptr;
    freeTable(ws->containerCache);
    freeTable(ws->copySpaces);
    freeTable(ws->catalogHolds);
    freeTable(ws->undoCatalogs);
    freeTable(ws->removalList);
    freeTable(ws->furtherTable);
    fomForgetPartitions();
}

/* ---- Switches and queries -------------------------------------------------------- */

fomResult fomSetHotMode() { return setSwitch(&fomSessionData::hotMode, 1, fomMsgNoSessionBlock); }
fomResult fomClearHotMode() { return setSwitch(&fomSessionData::hotMode, 0, fomMsgNoSessionBlock); }
uint32_t fomIsHotMode() { return readSwitch(&fomSessionData::hotMode); }

fomResult fomSetIgnoreOffline() {
    return setSwitch(&fomSessionData::ignoreOffline, 1, fomMsgNoSessionBlock);
}
fomResult fomClearIgnoreOffline() {
    return setSwitch(&fomSessionData::ignoreOffline, 0, fomMsgNoSessionBlock);
}
uint32_t fomIsIgnoreOffline() { return readSwitch(&fomSessionData::ignoreOffline); }

fomResult fomSetSignalErr() {
    return setSwitch(&fomSessionData::signalErrors, 1, fomMsgNoSessionBlock);
}
fomResult fomClearSignalErr() {
    return setSwitch(&fomSessionData::signalErrors, 0, fomMsgNoSessionBlock);
}
uint32_t fomIsSignalErr() { return readSwitch(&fomSessionData::signalErrors); }

uint16_t fomGetPgSize() {
    fomSessionData *ws = blockOrSignal(fomMsgNoSessionBlock);
    return ws != nullptr ? ws->pageSize : 0;
}

int32_t fomGetTranId() {
    fomSessionData *ws = blockOrSignal(fomMsgNoSessionBlock);
    // 0 stands both for no transaction and, after the error, for no session block.
    return ws != nullptr ? ws->tranId : 0;
}

uint32_t fomGetFDNumber() { return readSwitch(&fomSessionData::fdNumber); }

// Reads the block through fomGetWS directly, so asking without a session answers 0 and signals
// nothing, unlike fomIsMROW. All three must hold: a transaction, an MROW mode of 1 or 2, and read
// as the open mode.
int fomIsMROWReader() {
    const fomSessionData *ws = fomGetWS();
    return ws != nullptr && ws->tranId != 0 && (ws->mrowMode == 1 || ws->mrowMode == 2) &&
                   ws->tranOpenMode == fomDBModeRead
               ? 1
               : 0;
}

uint32_t fomIsMROW() {
    const uint32_t mode = readSwitch(&fomSessionData::mrowMode);
    return mode == 1 || mode == 2 ? 1 : 0;
}

fomResult fomLock() { return setSwitch(&fomSessionData::locking, 1, fomMsgNotInitialized); }
fomResult fomNoLock() { return setSwitch(&fomSessionData::locking, 0, fomMsgNotInitialized); }

fomResult fomSetConversionWrapper(fomConversionWrapper callback) {
    fomSessionData *ws = blockOrSignal(fomMsgNoSessionBlock);
    if (ws == nullptr) return fomFailure;
    ws->conversionWrapper = callback;
    return fomSuccess;
}

void fomSetCompareClusterByName(uint8_t flag) { fnmSetCompareClusterByName(flag); }

void fomSetRpcTimeout(int seconds) { fnmUserSetRpcTimeout(seconds); }

/* ---- Block list ------------------------------------------------------------------ */

fomResult fomAddBlock(void *block) {
    // Answered before the session is looked up, so null succeeds even without a block.
    if (block == nullptr) return fomSuccess;
    fomSessionData *ws = blockOrSignal(fomMsgNoSessionBlock);
    if (ws == nullptr) return fomFailure;
    fomBlockList &list = ws->blocks;
    if (list.count < fomBlockListSize) {
        list.inlineBlocks[list.count++] = block;
        return fomSuccess;
    }
    /* Past the inline entries the list grows: a block that is not recorded
     * would never be freed. */
    const uint32_t extra = list.count - fomBlockListSize;
    // The overflow array is full, or not yet made. With count 1000, extra and capacity are both 0
    // and 64 entries are allocated; at count 1064, extra is 64 and the capacity doubles to 128.
    if (extra == list.overflowCapacity) {
        const uint32_t capacity = list.overflowCapacity ? list.overflowCapacity * 2 : 64;
        void *grown = fosRealloc(list.overflow, capacity * sizeof(void *));
        // The list keeps its old array, capacity and count, so the blocks already recorded are
        // still freed later. The new block is not recorded and remains the caller's to free.
        if (grown == nullptr) {
            fomErr(fomMsgNoCacheMemory);
            return fomFailure;
        }
        list.overflow = static_cast<void **>(grown);
        list.overflowCapacity = capacity;
    }
    list.overflow[extra] = block;
    // count covers inline and overflow entries together; fomFreeBlocks relies on this to tell
    // which array an index belongs to.
    ++list.count;
    return fomSuccess;
}

void fomFreeBlocks() {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) return;
    fomBlockList &list = ws->blocks;
    // Index 999 is the last inline entry; index 1000 is overflow[0].
    for (uint32_t i = 0; i < list.count; ++i)
        fosFree(i < fomBlockListSize ? list.inlineBlocks[i] : list.overflow[i - fomBlockListSize]);
    // Only the overflow array is allocated separately; the inline entries are part of the session
    // block. With the fields reset below, the list can be filled again.
    fosFree(list.overflow);
    list.overflow = nullptr;
    list.overflowCapacity = 0;
    list.count = 0;
    /* Everything on the free lists lived in those blocks. */
    ws->ocbFree = nullptr;
    // Iterates by reference so that the list heads themselves are cleared, not copies of them.
    for (fomVCB *&head : ws->vcbFree) head = nullptr;
}

/* ---- Varray block stack --------------------------------------------------------- */

int fomVCBStackPush(fomVCBStack *stack, fomVCB *vcb) {
    // A new block is needed when there is none or when next has moved past entry 119, the last of
    // the current block.
    if (stack->current == nullptr ||
        stack->next == stack->current->entries + fomVCBStackBlockEntries) {
        auto *block = static_cast<fomVCBStackBlock *>(fosMalloc(sizeof(fomVCBStackBlock)));
        // Nothing has been changed at this point, so a failed push leaves the stack and its
        // entries intact.
        if (block == nullptr) return 0;
        block->previous = stack->current;
        stack->current = block;
        stack->next = block->entries;
    }
    *stack->next++ = vcb;
    return 1;
}

int fomVCBStackPop(fomVCBStack *stack, fomVCB **out) {
    // An empty stack has no block, so a null current is the whole test; out is left untouched.
    if (stack->current == nullptr) return 0;
    *out = *--stack->next;
    // An emptied block is freed at once, which keeps a null current equal to an empty stack. The
    // block below is full, because push adds a block only then, so next goes to its end. After 121
    // pushes, the first pop frees the second block and sets next to entries + 120 of the first.
    if (stack->next == stack->current->entries) {
        fomVCBStackBlock *empty = stack->current;
        stack->current = empty->previous;
        stack->next = stack->current ? stack->current->entries + fomVCBStackBlockEntries : nullptr;
        fosFree(empty);
    }
    return 1;
}

/* ---- Schema flag, signals, identifiers ---------------------------------------- */

void set_schemaLoaded() { schemaLoaded = 1; }
int fomSchemaIsLoaded() { return schemaLoaded; }

// The old mask goes to the process-wide oset, from which fomEnblSig restores it.
void fomDisblSig() { fssBlockSignals(nullptr, &oset); }
void fomEnblSig() { fssSetBlockedSignals(&oset); }

// The identifier is derived from the control block's storage handle, not read from the handle's
// own oid field. A closed handle, which carries only the oid, therefore cannot be used here.
uint16_t fomObjPN(const fomHandle *handle) {
    const fsmOID oid = fsmHanOid(&handle->ocb->handle, nullptr);
    return oid.page;
}

// Needs an open handle for the same reason as fomObjPN; each call derives the full identifier and
// keeps one part of it.
uint16_t fomObjSN(const fomHandle *handle) {
    const fsmOID oid = fsmHanOid(&handle->ocb->handle, nullptr);
    return oid.slot;
}

}  // extern "C"
