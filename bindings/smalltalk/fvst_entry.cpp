// The binding's start-up, contexts and threads, its error records and
// checks, its handle records and the sizes of the records a caller
// allocates (fvst.h).
#include <stddef.h>

#include <mutex>

#include "fvst_check.h"
#include "objects/fom_session.h"
#include "platform/fcm.h"
#include "platform/feh.h"
#include "platform/fnl.h"
#include "schema/fti_class.h"
#include "schema/fti_ext.h"
#include "storage/base/fsm_session.h"
#include "transactions/flm.h"

// A handle record is the kernel's object handle: the caller's layout must
// be the kernel's, with the C interface's handle first.
static_assert(sizeof(fvstHandle) == sizeof(fpiHandle<fvObj>), "handle record size");
static_assert(offsetof(fvstHandle, handle) == 0, "the fomHandle comes first");
static_assert(offsetof(fvstHandle, next) == offsetof(fvHandleBase, next), "handle links");

const fvError nullPtrError = {fvstErrNullPtr, "Null pointer"};
const fvError statusError = {fvstErrStatus, "fvStatus returned was not fvcSuccess"};
const fvError oidError = {fvstErrOid, "oid is not valid"};

int checkNull(const void *pointer) {
    if (pointer != nullptr) return 1;
    fvSignal(fvErrorLevelSystemError, nullPtrError, nullptr);
    return 0;
}

int checkStatus(int status) {
    if (status == 1) return 1;
    fvSignal(fvErrorLevelSystemError, statusError, nullptr);
    return 0;
}

namespace {

// The first stglueInitThread of the process starts the kernel and takes
// its initial context; the flag keeps two first calls in two threads from
// both doing so.
std::once_flag firstInitThread;

}  // namespace

int stglueRecordSize(int kind) {
    switch (kind) {
    // Contexts, transactions and settings.
    case fvstRecordHandle: return int(sizeof(fvstHandle));
    case fvstRecordTransCell: return int(sizeof(int32_t));
    case fvstRecordId: return int(sizeof(fvId));
    case fvstRecordLockStats: return int(sizeof(uint32_t) * flmStatCount);
    case fvstRecordStorageStats: return int(sizeof(fsmStats));
    case fvstRecordObjectStats: return int(sizeof(uint32_t) * fomStatCount);

    // Objects, handles and associations.
    case fvstRecordIterator: return int(sizeof(fciIterator));
    case fvstRecordKey: return int(sizeof(fciKey));

    // Partitions, images and replication.

    // Indexes and scans.

    // Containers, databases and the federated database: the iteration
    // records are the objects section's.

    // Variable-size arrays, strings and string hashes.
    case fvstRecordTextCell: return int(sizeof(char *));
    case fvstRecordExistedCell: return int(sizeof(int));

    // Schemas, classes and members.
    case fvstRecordClassRef: return int(sizeof(ftiClassRef));
    case fvstRecordSchemaRef: return int(sizeof(ftiSchemaRef));
    case fvstRecordUpdateList: return int(sizeof(UpdateList));
    case fvstRecordMemberDesc: return int(sizeof(ftiMemberDesc));
    case fvstRecordOidDesc: return int(sizeof(ftiOidDesc));
    case fvstRecordIntVArray: return int(sizeof(fpiVArray<unsigned>));

    default: return 0;
    }
}

void *fvcInit(int fileTableSize, int initialPages, int maximumPages, int installSignalHandler) {
    if (fvInit(unsigned(fileTableSize), unsigned(initialPages), unsigned(maximumPages),
               (unsigned char)installSignalHandler) != 1)
        return nullptr;
    return fvContext::current();
}

void *stglueInitThread(int fileTableSize, int initialPages, int maximumPages) {
    bool first = false;
    std::call_once(firstInitThread, [&] {
        // The result is not examined: a kernel that fvcInit started
        // already only makes its initial context current here.
        (void)fvInit(unsigned(fileTableSize), unsigned(initialPages), unsigned(maximumPages), 0);
        first = true;
    });
    if (!first) stglueNewContext(initialPages, maximumPages);
    stglueAllowTransitionalAssocChanges();
    fciDisableObjectConversion();
    fvContext *context = fvContext::current();
    // The context lives until stglueTermThread, not until the last thread
    // that used it ends: a virtual machine's threads come and go under the
    // Smalltalk process that holds the context.
    if (context != nullptr && context->session() != nullptr) context->session()->autoDestroy = 0;
    return context;
}

void *stglueNewContext(int initialPages, int maximumPages) {
    fvContext *context = new fvContext(unsigned(initialPages), unsigned(maximumPages));
    fvContext::setCurrentShared(context);
    return context;
}

void fvSwitchThread(void *ctx) { fvstEnter(ctx); }

void stglueTermThread(void *ctx) {
    fvContext::setCurrentShared(nullptr);
    if (ctx == nullptr) return;
    auto *context = static_cast<fvContext *>(ctx);
    fcmSession *session = context->session();
    if (session != nullptr && session->attachCount != 0) {
        // Another thread still works in the session: ending it now would
        // leave that thread a dangling context. Report it in the session
        // itself, so that its handler hears of it, and keep the context.
        fvContext::setCurrentShared(context);
        FER_REPORT(fcmErrorSessionDestructAttached, 0, session);
        fvContext::setCurrentShared(nullptr);
        return;
    }
    delete context;
}

void stglueExitCleanup(void) { fcmProcessTermAll(); }

const char *stglueGetVersion(void) { return fvGetPD(0); }

void stglueAllowTransitionalAssocChanges(void) { ftiClass::setAllowTransitionalAssocChanges(1); }

fvstErrorHandler stglueRegErrorHandler(fvstErrorHandler handler, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    fvstErrorHandler previous = nullptr;
    if (fehSessionData *errors = fehSessionDataGetFunction()) {
        errors->savedErrorHandler = errors->errorHandler;
        errors->errorHandler = handler;
        previous = errors->savedErrorHandler;
    }
    fvContext::setCurrentShared(nullptr);
    return previous;
}

fvstHandle *stglueNewFciHandle(void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    static_assert(alignof(fpiHandle<fvObj>) <= alignof(std::max_align_t), "record alignment");
    void *record = ::operator new(sizeof(fpiHandle<fvObj>));
    fpiHandle<fvObj> *h = new (record) fpiHandle<fvObj>();
    // In the session's handle list from the start, so that whatever opens
    // an object into it, the end of the transaction, a move or a deletion
    // reaches it as it reaches the C++ interface's handles.
    h->link(h->session());
    return static_cast<fvstHandle *>(record);
}

void stglueDeleteFciHandle(fvstHandle *handle, void *ctx) {
    if (!fvstEnterChecked(ctx) || handle == nullptr) return;
    fpiHandle<fvObj> *h = fvstHandleOf(handle);
    h->~fpiHandle<fvObj>();
    ::operator delete(static_cast<void *>(h));
}
