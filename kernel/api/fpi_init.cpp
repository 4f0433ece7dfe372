// Bringing the kernel up and down for the C++ interface: fvInit, the
// at-start and on-exit registries, the interface's per-session block and
// its allocator.
#include "api/fpi_init.h"

#include <new>
#include <stdlib.h>
#include <string.h>

#include "admin/fdc.h"
#include "api/c/fci_init.h"
#include "api/fpi_cont.h"
#include "api/fpi_hlist.h"
#include "api/fpi_index.h"
#include "api/fpi_map.h"
#include "api/fpi_obj.h"
#include "api/fpi_predef.h"
#include "api/query/fqr_query.h"
#include "objects/fom_err.h"
#include "objects/fom_session.h"
#include "platform/fcm.h"
#include "platform/feh.h"
#include "platform/fos.h"
#include "platform/fss.h"

namespace {
uint8_t processInitialised = 0;
}  // namespace

/* Static initialisation of this unit, in order: the process start (the
 * header's static object), the null handle, the null identifiers, then
 * the at-start functions. Destruction runs the on-exit functions first,
 * then the null handle's destructor. */
fpiHandle<fvObj> fvcNullHandle;
fvId fvcNullId = {0, 0, 0, 0};
fvShortId fvcNullShortId = {0, 0};
fvContext *fvInitContext = nullptr;
const int32_t fpivHanStackSize = int32_t(fpiHanStackEntries * sizeof(fpiHanStackEntry));
const uint32_t fpiTextBufferSizes[fpiTextBufferCount] = {1024, 256, 1024, 256,  1024, 256,
                                                         256,  255, 256,  1024, 1024};
fpiFuncList fpivAtStartFuncList;
fpiFuncList fpivOnExitFuncList;
uint8_t fpivAtStartFunctionsCalled = 0;
static fpiAtStartOnExit fpiAtStartOnExitVariable;

/* ---- Registries ------------------------------------------------------------------------ */

int fpiFuncListAdd(fpiFuncList *list, fpiVoidFunc function) {
    if (list->index >= fpiRegistrySize) return 0;
    list->functions[list->index++] = function;
    return 1;
}

void fpiFuncListRunForward(const fpiFuncList *list) {
    for (int32_t i = 0; i < list->index; ++i)
        if (list->functions[i] != nullptr) list->functions[i]();
}

void fpiFuncListRunBackward(const fpiFuncList *list) {
    for (int32_t i = list->index - 1; i >= 0; --i)
        if (list->functions[i] != nullptr) list->functions[i]();
}

int fvRegAtStartFunc(void (*function)(void)) {
    if (fpivAtStartFunctionsCalled) {
        if (function != nullptr) function();
        return 1;
    }
    return fpiFuncListAdd(&fpivAtStartFuncList, function);
}

int fvRegOnExitFunc(void (*function)(void)) {
    return fpiFuncListAdd(&fpivOnExitFuncList, function);
}

fpiAtStartOnExit::fpiAtStartOnExit() {
    fpivAtStartFunctionsCalled = 1;
    fpiFuncListRunForward(&fpivAtStartFuncList);
}

fpiAtStartOnExit::~fpiAtStartOnExit() { fpiFuncListRunBackward(&fpivOnExitFuncList); }

/* ---- Process ------------------------------------------------------------------------------- */

void fpiProcessInit() {
    if (processInitialised) return;
    processInitialised = 1;
    fcmProcessInit();
    fehProcessInit();
    fomProcessInit();
    fciProcessInit();
    fqrProcessInit();
    fdcProcessInit();
    fcmComponentRegister(fcmComponentFpi, fpiProcessTerm, sizeof(fpiSessionData), fpiSessionInit,
                         nullptr, fpiSessionTerm);
    fpiRegisterObjVTable();
    fpiRegisterContVTable();
    fpiPredefinedFileInit();
    fpiIndexFileInit();
    fpiMapFileInit();
    fpiInstallAbortNotice();
    fvInitContext = new fvContext(fvContext::internalConstructor, fcmSessionCurrentGetFunction());
}

int fvInit(unsigned int fileTableSize, unsigned int initialPages, unsigned int maximumPages,
           unsigned char installSignalHandler) {
    fssNoInitLocale();
    fpiProcessInit();
    fvContext::setCurrentShared(fvInitContext);
    if (fomIsOmInitCalled()) return 1;
    const fpiOperationScope inOperation("fvInit()");
    /* Bad arguments are refused before anything is put in force, so that
     * a corrected call can still start the kernel; the refusal is kept out
     * of the session's last-error record, which decides that later call's
     * result. */
    const bool badFiles = fileTableSize < 1 || fileTableSize > 65535;
    const bool badPages = initialPages == 0 || (maximumPages != 0 && maximumPages < initialPages);
    if (badFiles || badPages) {
        fehSessionData *errors = fehSessionDataGetFunction();
        const uint32_t *lastBefore = errors != nullptr ? errors->lastNumberPtr : nullptr;
        fomErr(badFiles ? fomMsgFileTableSize : fomMsgBufferCounts);
        if (errors != nullptr) errors->lastNumberPtr = lastBefore;
        return 0;
    }
    fomProcessInitParam(int(fileTableSize), installSignalHandler);
    fomSessionInitParamData pages = {initialPages, maximumPages};
    fcmSessionInitialInitParam(fcmComponentFom, &pages, fcmComponentParamEnd);
    // A federation opened with recovery rolls back dead transactions through
    // the object manager, which undoes their catalog changes; the journal
    // manager's storage-only driver would run before the storage manager
    // has started and leave the journal behind.
    fomInstallRecoveryDriver();
    fehSessionData *errors = fehSessionDataGetFunction();
    const int result = errors != nullptr && errors->lastNumberPtr != nullptr ? 0 : 1;
    atexit(fcmProcessTermAll);
    return result;
}

int fvExitCleanup() {
    fvContext::setCurrentShared(fvInitContext);
    const fpiOperationScope inOperation("fvExitCleanup()");
    fcmProcessTermAll();
    fvInitContext = nullptr;
    return 1;
}

/* ---- Session block ------------------------------------------------------------------------- */

fpiSessionData::fpiSessionData()
    : handleListHead(nullptr), derefListHead(nullptr), useIndex(0), fdFlag1(0), fdFlag2(0),
      owningContext(nullptr), textBuffers(), shortIdPrint(), idPrint(), keyBuffer(), dbIdPrint(),
      ringFlag(0), idRingPosition(0), idRing(), schemaCreation(nullptr), hanStack(nullptr),
      creatingDB(0), replacingDB(0), creatingAP(0), allTransient(0),
      creationAPHandlePtr(&creationAPHandle), creationFDHandlePtr(&creationFDHandle),
      xaState(nullptr), apName(), apLockHost(), apSysHost(), apBootHost(), apJnlHost(), apSysPath(),
      apBootPath(), apJnlPath(), imageHost(), imagePath(), imageFile(), varrayScratch(nullptr), varrayScratchSize(0),
      conversionWrapperSet(0), abortedBelow(nullptr) {}

fpiSessionData *fpiSessionDataGetFunction() {
    return static_cast<fpiSessionData *>(fcmComponentData(fcmComponentFpi));
}

fpiSessionData *fpiSessionDataOf(fcmSession *session) {
    return session != nullptr ? static_cast<fpiSessionData *>(session->data[fcmComponentFpi])
                              : nullptr;
}

void fpiSessionInit() {
    void *block = fcmComponentData(fcmComponentFpi);
    if (block == nullptr) return;
    fpiSessionData *d = new (block) fpiSessionData();
    d->handleListHead = fvHandleBase::createHandleStackDummyHead();
    d->derefListHead = fvDerefBase::createDerefStackDummyHead();
    for (int i = 0; i < fpiTextBufferCount; ++i)
        d->textBuffers[i] = static_cast<char *>(fosCalloc(1, fpiTextBufferSizes[i]));
    d->hanStack = static_cast<fpiHanStack *>(fosCalloc(1, sizeof(fpiHanStack)));
    if (d->hanStack != nullptr) {
        auto *base = static_cast<fpiHanStackEntry *>(fosMalloc(size_t(fpivHanStackSize)));
        if (base == nullptr) {
            fvSignal(fvErrorLevelError, fpieMalloc, nullptr);
        } else {
            d->hanStack->top = d->hanStack->base = base;
            d->hanStack->end = base + fpiHanStackEntries;
        }
    }
}

void fpiSessionTerm() {
    fpiSessionData *d = fpiSessionDataGetFunction();
    if (d == nullptr || d->handleListHead == nullptr) return;
    fvHandleBase *head = d->handleListHead;
    fvDerefBase *derefs = d->derefListHead;
    fvContext *owner = d->owningContext;
    char *buffers[fpiTextBufferCount];
    memcpy(buffers, d->textBuffers, sizeof buffers);
    fpiHanStack *stack = d->hanStack;
    void *xa = d->xaState;
    void *scratch = d->varrayScratch;
    /* Member destruction closes and unlinks the session's own handles,
     * newest field first, and then ends a default transaction still open
     * (which clears the list); the list head is still there for them. */
    d->~fpiSessionData();
    fpiDetachHandleList(head, 0);
    fosFree(head);
    fvDerefUtil::freeHead(derefs);
    if (stack != nullptr) fosFree(stack->base);
    fosFree(stack);
    for (char *b : buffers) fosFree(b);
    fosFree(xa);
    fosFree(scratch);
    /* Zeroed, so that a second end of the session finds no head. */
    memset(static_cast<void *>(d), 0, sizeof *d);
    /* A context whose destructor is ending the session has already let go
     * of it and deletes nothing here. */
    if (owner != nullptr && owner->session() != nullptr) {
        owner->detachSession();
        delete owner;
    }
}

void fpiProcessTerm() {
    fcmSession *initial = fcmSessionInitialGet();
    if (initial == nullptr || fpiSessionDataOf(initial) == nullptr) return;
    fcmSession *previous = fcmSessionCurrentGetFunction();
    fcmSessionCurrentSetShared(initial);
    fpiSimplifyDestructionOfHandlesInHandleList(1);
    fcmSessionCurrentSetShared(previous);
}

void *fpiMalloc(unsigned int size) {
    void *p = fosMalloc(size);
    if (p == nullptr) {
        fvSignal(fvErrorLevelError, fpieMalloc, nullptr);
        fpiThrow();
    }
    return p;
}

void fpiFree(void *memory) { fosFree(memory); }
