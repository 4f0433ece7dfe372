// Starting the kernel through the C interface, its options, its tables and
// the description of a handle given with an error.
#include "api/c/fci_start.h"

#include <limits.h>
#include <stdio.h>

#include "api/fpi_init.h"
#include "objects/fom_obj.h"
#include "objects/fom_ocb.h"
#include "objects/fom_session.h"
#include "platform/feh.h"
#include "storage/startup/fsm.h"
#include "transactions/fsm_lock.h"
#include "types/ftm.h"

extern "C" {

const char *const fcivModeName[3] = {"fvcNoOpen", "fvcRead", "fvcUpdate"};
const char *const fcivModeSig[3] = {"", "reading", "updating"};
const int32_t fcivLockMode[2] = {3, 7};
// Types 6 and 7 both give 11, so an object manager key type cannot be turned back into a unique
// interface type.
const int32_t fcivKeyType[9] = {1, 2, 3, 4, 5, 6, 11, 11, 9999};
// Only 1 and 2 trade places, while 0 and 3 are their own inverse, so applying the table twice
// gives the first value back.
const int32_t fcivInvAssocDir[4] = {0, 2, 1, 3};
const int32_t fcivInvAssocCar[4] = {0, 2, 1, 3};

// The parameter is unsigned, so a negative mode from a caller arrives as a huge number and gets
// the empty word too.
const char *fciModeSig(unsigned mode) {
    return mode < sizeof fcivModeSig / sizeof fcivModeSig[0] ? fcivModeSig[mode] : "";
}

}  // extern "C"

namespace {

enum {
    kInitFileTable = 12,
    kInitBuffers = 200,
    kInitMaxBuffers = 500,
    kLongestLockWait = 14400 /* seconds; above it a request waits without limit */
};

// Does nothing when the session has no error block, which is why the callers run fpiProcessInit
// first.
void installObjContext() {
    if (fehSessionData *errors = fehSessionDataGetFunction())
        errors->objContextFunc = fciGetObjContext;
}

// The start behind fciInitCache and fciInitOption. The null values are
// constants, always zero, so there is nothing to clear.
int startWith(const char *context, int fileTableSize, int initialBuffers, int maximumBuffers,
              int signalHandler) {
    fpiProcessInit();
    // Context and description function are in place before fomInitCache runs, so an error raised
    // by the start itself can already use them. Only a signalHandler of exactly 1 asks for the
    // handler; 2 or -1 counts as no.
    fciSetContext(context);
    installObjContext();
    return fomInitCache(fileTableSize, initialBuffers, maximumBuffers,
                        static_cast<uint8_t>(signalHandler == 1)) != fomFailure
               ? 1
               : 0;
}

}  // namespace

extern "C" {

int fciInit(void) {
    fpiProcessInit();
    // Unlike startWith, the kernel starts before the context is stored, so a failed start returns
    // with the earlier context text untouched.
    if (fomInitCache(kInitFileTable, kInitBuffers, kInitMaxBuffers, 1) == fomFailure) return 0;
    fciSetContext("fciInit()");
    installObjContext();
    return 1;
}

int fciInitCache(int fileTableSize, int initialBuffers, int maximumBuffers) {
    return startWith("fciInitCache()", fileTableSize, initialBuffers, maximumBuffers, 1);
}

int fciInitOption(int fileTableSize, int initialBuffers, int maximumBuffers, int signalHandler) {
    return startWith("fciInitOption()", fileTableSize, initialBuffers, maximumBuffers,
                     signalHandler);
}

int fciSetLockWait(unsigned seconds) {
    fciSetContext("fciSetLockWait()");
    // A wait of 14400 is passed on as it is, 14401 becomes INT_MAX. The bound also keeps the cast
    // to int from overflowing.
    fsmSetLockReqCtrl(seconds <= kLongestLockWait ? static_cast<int>(seconds) : INT_MAX);
    return 1;
}

// For example, 10 retries at 30 give a wait of 300 seconds, while 200 at 100 give 20000, which is
// above the limit and so waits without one. The context text left behind is that of
// fciSetLockWait.
int fciSetLockRetry(int retries, int interval) {
    // The product of the two counts is a number of seconds, taken as the
    // unsigned value fciSetLockWait expects (a negative product is huge,
    // so it waits without limit).
    return fciSetLockWait(static_cast<unsigned>(retries) * static_cast<unsigned>(interval));
}

int fciNoLock(void) {
    fciSetContext("fciNoLock()");
    return fomNoLock() != fomFailure ? 1 : 0;
}

int fciRunStatus(void) {
    fciSetContext("fciRunStatus");
    fomStatus();
    fsmStatus();
    return 1;
}

// An open handle (kind 0) is described from its ocb, the other known kinds from the identifier in
// the handle itself. Each path writes through snprintf with fvObjContextSize, so a long class name
// is cut and the text stays terminated.
void fciGetObjContext(const void *handleWord, char *text) {
    const fomHandle *handle = static_cast<const fomHandle *>(handleWord);
    const fehSessionData *errors = fehSessionDataGetFunction();
    const char *prefix = errors != nullptr ? errors->indent : "";
    if (handle == nullptr) {
        snprintf(text, fvObjContextSize, "%s- Unknown object handle (state = %d) ?", prefix, -1);
        return;
    }
    if (handle->kind == 0) {
        if (handle->ocb == nullptr) {
            snprintf(text, fvObjContextSize, "%s- context = #0-0-0-0, which is not valid", prefix);
            return;
        }
        const fsmOID id = fomOCBOid(handle->ocb);
        // Any open mode other than update is shown as fvcRead; entry 0 of the name table is not
        // used here.
        const char *mode = fcivModeName[fomOCBMode(handle->ocb) == fomOpenUpdate ? 2 : 1];
        const uint32_t type = fomGetObjType(handle);
        // Type 0 is not looked up. It takes the typeNumber form below, as does a type with no
        // entry or an entry with no name.
        const ftmEntry *entry = type != 0 ? ftmFindEntry(type) : nullptr;
        if (entry != nullptr && entry->id.name != nullptr)
            snprintf(text, fvObjContextSize,
                     "%s- context = #%d-%d-%d-%d, class = %s, openMode = %s", prefix, id.db, id.oc,
                     id.page, id.slot, entry->id.name, mode);
        else
            snprintf(text, fvObjContextSize,
                     "%s- context = #%d-%d-%d-%d, typeNumber = %d, openMode = %s", prefix, id.db,
                     id.oc, id.page, id.slot, static_cast<int>(type), mode);
        return;
    }
    const fsmOID &id = handle->oid;
    // Stays null only for an unknown kind, and that case returns before the final snprintf could
    // hand it to %s.
    const char *classPart = nullptr;
    switch (handle->kind) {
    case fomHandleClosed: classPart = ""; break;
    case fciKindFD: classPart = ", class = fvFDObj"; break;
    case fciKindDB: classPart = ", class = fvDBObj"; break;
    case fciKindAP: classPart = ", class = fvAPObj"; break;
    default:
        snprintf(text, fvObjContextSize, "%s- Unknown object handle (state = %d) ?", prefix,
                 handle->kind);
        return;
    }
    snprintf(text, fvObjContextSize, "%s- context = #%d-%d-%d-%d%s", prefix, id.db, id.oc, id.page,
             id.slot, classPart);
}

}  // extern "C"

// The switch is read before it is cleared. A guard nested in another therefore records false and
// leaves signalling off when it ends, and the outer one turns it on again.
fciQuietObjectManager::fciQuietObjectManager() : wasSignalling_(fomIsSignalErr() != 0) {
    fomClearSignalErr();
}

fciQuietObjectManager::~fciQuietObjectManager() {
    if (wasSignalling_) fomSetSignalErr();
}

// saved_ stays null when the session has no error block, which tells the destructor that nothing
// was replaced. Nested scopes must end in reverse order, since each puts back the handler it
// found.
fciNullHandlerScope::fciNullHandlerScope() : saved_(nullptr) {
    if (fehSessionData *errors = fehSessionDataGetFunction()) {
        saved_ = errors->errorHandler;
        errors->errorHandler = fvNullErrorHandler;
    }
}

fciNullHandlerScope::~fciNullHandlerScope() {
    if (saved_ == nullptr) return;
    // The block is asked for again, not remembered from the constructor, so the handler goes to
    // whatever block the session has now.
    if (fehSessionData *errors = fehSessionDataGetFunction()) errors->errorHandler = saved_;
}
