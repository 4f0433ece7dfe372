// The federated database from C++: fvFDObj, the federation handle and
// reference (open, close, lock, its settings) and deleting a federation.
#include "api/fpi_fd.h"

#include <stdio.h>
#include <string.h>

#include "admin/fdc_fd.h"
#include "admin/fdc_files.h"
#include "admin/fdc_tidy.h"
#include "api/c/fci_init.h"
#include "api/fpi_ap.h"
#include "api/fpi_err.h"
#include "api/fpi_hlist.h"
#include "api/fpi_index.h"
#include "api/fpi_init.h"
#include "objects/fom_boot.h"
#include "objects/fom_db.h"
#include "objects/fom_file.h"
#include "objects/fom_newfd.h"
#include "objects/fom_session.h"
#include "objects/fom_tran.h"
#include "platform/feh.h"
#include "transactions/fsm_lock.h"
#include "transactions/fsm_tran.h"
#include "types/ftm.h"

// Turns calls on the C++ federation handle into calls to the object manager and the catalog tools,
// and turns their result codes into signalled messages, pending errors and plain return values.
// open() and exist() meet in openFederation(), which resolves the boot file to a number and stores
// it in the handle and in the session data. The sentinel conversions later read that session copy,
// and fpiDeleteFD() clears it. Members that act on a federation mostly test isValidFD() first, so
// a handle has to be opened or given a number before they are used. The recovery callback is kept
// per thread, and only while open() runs recovery.
static_assert(sizeof(fvFDObj) == sizeof(fvObj), "the sentinel is a block of an fvObj's size");

namespace {

/* The sentinel's storage: never constructed, only compared with. */
alignas(fvObj) unsigned char sentinelBlock[sizeof(fvObj)];

/* The texts of the open modes in message 24. Modes 3 to 9 are accepted
 * and passed on; they read as "reading" like every mode but update. */
const char *modeText(fvMode mode) {
    if (mode == fvcNoOpen) return "";
    return mode == fvcUpdate ? "updating" : "reading";
}

/* The prepared-transaction callback of the open in progress: the journal
 * manager asks with the journal's prepare data, which has the layout of
 * an external identifier (a 32-bit type, then the text). */
thread_local fv2PCCallback openCallback = nullptr;

// Adapts the journal manager's question to the application's callback. Without a callback or
// prepare data the transaction is reported as in doubt, so nothing is decided on its behalf. The
// cast drops const only because the callback's parameter type is not const; the bytes are passed
// on in place, not copied.
int resolveThroughCallback(const uint8_t *prepareData) {
    if (openCallback == nullptr || prepareData == nullptr) return fvcTransInDoubt;
    fvExternalTransId *id = reinterpret_cast<fvExternalTransId *>(
        const_cast<uint8_t *>(prepareData));
    return int(openCallback(id));
}

// Builds a federation handle from the session's stored number. The target is reset first, so
// nothing of its earlier value survives, and the kind is set even when there is no session data.
// In that case the identifier stays that of an empty handle.
void copySessionFD(fomHandle *target) {
    fpiSessionData *d = fpiSessionDataGetFunction();
    *target = fomHandle();
    target->kind = fpiKindFD;
    if (d != nullptr) target->oid = d->fdHandle.h.oid;
}

// Declared ahead because exist() and open() call it before its definition. Both unnamed namespaces
// are the same one within this translation unit, so the later definition matches.
int openFederation(fpiHandle<fvFDObj> &handle, const char *bootFile, fvMode mode, bool raise);

/* Fetches the federation's name and, when there is one, signals the record
 * with it; then raises and returns 0. */
int failNaming(const fpiHandle<fvFDObj> &handle, const fvError &record) {
    // A name that cannot be fetched only costs the specific message: the pending errors are raised
    // either way. What the handler answers to the record is dropped, so callers get the result of
    // fpiFail().
    const char *name = handle.name();
    if (name != nullptr && name[0] != '\0') fpiRefuse(record, &handle.h, name);
    return fpiFail();
}

}  // namespace

// The header's extern declaration must be seen before this line: a const pointer at namespace
// scope would otherwise have internal linkage, and other units could not link to it.
fvFDObj *const fpiDummyFDPtr = reinterpret_cast<fvFDObj *>(sentinelBlock);

int fvFDObj::fvValidate() { return 1; }
fvFDObj::~fvFDObj() {}

/* ---- References ----------------------------------------------------------------------- */

fpiRef<fvFDObj>::fpiRef(const fvFDObj *pointer) : id() { *this = pointer; }

fpiRef<fvFDObj> &fpiRef<fvFDObj>::operator=(const fvFDObj *pointer) {
    // Only the address is compared; the sentinel is never dereferenced. With federation 12 in the
    // session, the reference becomes 12-0-0-0.
    if (pointer == fpiDummyFDPtr) {
        fomHandle session;
        copySessionFD(&session);
        id = fpiIdFromOid(session.oid);
    } else if (pointer == nullptr) {
        id = fvId{0, 0, 0, 0};
    } else {
        fpiRefuse(fpieFDptr, nullptr);
    }
    return *this;
}

/* ---- Constructors and assignments -------------------------------------------------------- */

fpiHandle<fvFDObj>::fpiHandle(const fpiRef<fvFDObj> &ref) { h.oid = fpiOidFromId(ref.id); }

// Relies on the handle being default-constructed before the body runs: the assignment leaves a
// handle alone when it refuses a pointer, so a refused pointer ends as the null handle.
fpiHandle<fvFDObj>::fpiHandle(const fvFDObj *pointer) { *this = pointer; }

fpiHandle<fvFDObj> &fpiHandle<fvFDObj>::operator=(const fpiHandle &source) {
    if (this != &source) copyValue(source);
    return *this;
}

fpiHandle<fvFDObj> &fpiHandle<fvFDObj>::operator=(const fpiRef<fvFDObj> &ref) {
    // A reference carries nothing but the identifier, so the rest of the handle's old state has to
    // go before the new number is written.
    nullify();
    h.oid = fpiOidFromId(ref.id);
    return *this;
}

fpiHandle<fvFDObj> &fpiHandle<fvFDObj>::operator=(const fvFDObj *pointer) {
    if (pointer == fpiDummyFDPtr) copySessionFD(&h);
    else if (pointer == nullptr) nullify();
    else fpiRefuse(fpieFDptr, nullptr);
    return *this;
}

// Looks only at the handle and asks the object manager nothing, so a true answer means well
// formed, not open. 12-0-0-0 of the federation kind passes; 12-3-0-0 fails because oc is not 0,
// and 0-0-0-0 fails for lack of a number.
bool fpiHandle<fvFDObj>::isValidFD() const {
    return h.kind == fpiKindFD && h.oid.db != 0 && h.oid.oc == 0 && h.oid.page == 0 &&
           h.oid.slot == 0;
}

/* ---- Members ------------------------------------------------------------------------------ */

const char *fpiHandle<fvFDObj>::name() const {
    char *buffer = fciGetAvailNameString();
    if (buffer == nullptr) return nullptr;
    // The buffer is one of the shared ring's strings. It is emptied on failure so that a caller
    // still holding it does not read leftover text.
    if (fomGetFDName(h.oid.db, buffer) != fomSuccess) {
        buffer[0] = '\0';
        return nullptr;
    }
    return buffer;
}

int fpiHandle<fvFDObj>::exist(const char *bootFile, fvMode mode) {
    const fpiOperationScope inOperation("fvHandle(fvFDObj)::exist()");
    if (bootFile == nullptr || bootFile[0] == '\0') return 0;
    // Must be in place before the first object manager call below, and lasts until the return, so
    // it also covers the open made by the probe.
    const fpiQuietScope quiet;
    fpiSessionData *d = fpiSessionDataGetFunction();
    // The flag is raised for this one call only. No return lies between setting and clearing it;
    // an early exit added here would have to clear it too.
    if (d != nullptr) d->allTransient = 1;
    int answer = fomFDExist(bootFile) == fomSuccess;
    if (d != nullptr) d->allTransient = 0;
    if (answer && mode != fvcNoOpen) {
        /* The open's own checks, answered instead of signalled. */
        answer = mode <= fpiMaxOpenMode && h.kind == fpiKindFD &&
                 openFederation(*this, bootFile, mode, false);
    }
    return answer != 0 ? 1 : 0;
}

int fpiHandle<fvFDObj>::open(const char *bootFile, fvMode mode, unsigned char recover,
                             fv2PCCallback callback) {
    const fpiOperationScope inOperation("fvHandle(fvFDObj)::open()");
    if (recover != 0) {
        // The resolver is a plain function and gets only the prepare data, so the application's
        // callback reaches it through this thread-local. It is cleared right after recovery,
        // before the result is tested, so the failure return does not leave it set either.
        openCallback = callback;
        const fomResult r = fomRecoverLocal(nullptr, bootFile,
                                            callback != nullptr ? resolveThroughCallback : nullptr,
                                            nullptr);
        openCallback = nullptr;
        if (r != fomSuccess) return fpiFail();
    }
    if (h.kind != fpiKindFD) {
        // A handle of the wrong kind is treated as a failed assertion, not as a refusal: the
        // signal is fatal, and if the handler returns, the result is 0 whatever it answered.
        fciSignal(fvErrorLevelFatal, &fveAssert, nullptr, "FDhandle.get_state() == 2", __LINE__,
                  "fpi_fd.cpp");
        return 0;
    }
    if (mode > fpiMaxOpenMode) return fpiRefuse(fpieOpenModeNotValid, nullptr);
    return openFederation(*this, bootFile, mode, true);
}

namespace {

/* A federated database whose schema was made before the index classes
 * entered new schemas takes them once it is open for update. The process
 * that loaded a schema holding them has their stored descriptions in place
 * of the type manager's built-in rows, and asks nothing; otherwise the
 * schema is looked at within the transaction, so that an abort leaves the
 * next update open to enter them again. */
int takeIndexClasses() {
    // The result 1 means that nothing is left to do, not that classes were entered. The type entry
    // is consulted only once the schema load status is ftmOK.
    if (ftmSchemaLoadStatus != ftmOK) return 1;
    const ftmEntry *e = ftmFindEntry(fpiTypeKeyDesc);
    // An entry without the hardwired flag came from a stored schema, so that schema already has
    // the index classes. A missing or hardwired entry proves nothing, and the schema itself is
    // asked.
    if (e != nullptr && !(e->flags & ftmFlagHardwired)) return 1;
    return fpiIndexEnterSchema();
}

/* The open itself, after the checks; raise is false for exist's probe,
 * whose failures are answers. */
int openFederation(fpiHandle<fvFDObj> &handle, const char *bootFile, fvMode mode, bool raise) {
    // With raise false, a failure is a bare 0 and no pending errors are raised, which is what the
    // probe in exist() needs.
    auto fail = [raise]() { return raise ? fpiFail() : 0; };
    /* A reader in a multiple-readers transaction waits for the writer's
     * commit as long as it takes. */
    if (fomGetTransMROWMode() == fomMrowType && mode == fvcRead)
        fsmSetLockReqCtrl(fsmFdMrowWaitForever);
    // Done before anything can fail, so an unsuccessful lookup does not leave the handle naming
    // the federation it held before.
    handle.nullify();
    fpiSessionData *d = fpiSessionDataGetFunction();
    uint32_t number = 0;
    if (d != nullptr) d->allTransient = 1;
    const fomResult r = fomGetFDID(nullptr, bootFile, &number, uint8_t(mode), nullptr);
    if (d != nullptr) d->allTransient = 0;
    // fomPositionSet is let through here because it gets its own message below, with the boot file
    // and the mode in it. Every other failure has already been recorded by the object manager and
    // is only raised.
    if (r != fomSuccess && r != fomPositionSet) return fail();
    if (r == fomPositionSet) {
        // The message needs a file name to print, so a null or empty one takes the general failure
        // path.
        if (bootFile == nullptr || bootFile[0] == '\0') return fail();
        const int answer = fpiRefuse(fpieOpenFDfile, nullptr, bootFile, modeText(mode));
        // A handler's nonzero answer becomes the caller's result; only an answer of 0 goes on to
        // raise the pending errors.
        return answer == 0 ? fail() : answer;
    }
    handle.link(handle.session());
    handle.setNumber(uint16_t(number));
    if (d != nullptr) {
        // From here on the sentinel conversions resolve to this federation. The garbage-collection
        // database is set together with it, and fpiDeleteFD() likewise clears the two as a pair.
        d->fdHandle = handle;
        d->gcDBHandle.setNumber(fomGlobalDB);
    }
    fciSetIsSMInit(1);
    // Only fvcUpdate enters the index classes. Read mode and the accepted modes 3 to 9 skip the
    // step, and update() repeats it for a federation that was first opened in such a mode.
    if (mode == fvcUpdate && takeIndexClasses() != 1) return fail();
    return 1;
}

}  // namespace

fvMode fpiHandle<fvFDObj>::openMode() const {
    const fpiOperationScope inOperation("fvHandle(fvFDObj)::openMode()");
    if (h.kind != fpiKindFD) {
        fciSignal(fvErrorLevelFatal, &fveAssert, nullptr, "FDhandle.get_state() == 2", __LINE__,
                  "fpi_fd.cpp");
        return fvcNoOpen;
    }
    uint8_t mode = 0;
    // Asks about the handle's own number. A failed query is reported as not open, and so is any
    // mode other than read or update.
    if (fomQueryFDStats(h.oid.db, &mode) != fomSuccess) return fvcNoOpen;
    return mode == fomDBModeRead ? fvcRead : mode == fomDBModeUpdate ? fvcUpdate : fvcNoOpen;
}

int fpiHandle<fvFDObj>::close() {
    const fpiOperationScope inOperation("fvHandle(fvFDObj)::close()");
    if (!isValidFD()) return fpiRefuse(fpieFDHandleNotValid, &h);
    fpiSessionData *d = fpiSessionDataGetFunction();
    if (d != nullptr && d->hanStack != nullptr && d->hanStack->base != nullptr) {
        // Each slot is overwritten with an empty handle; the stack's own bounds do not move. This
        // and the conversion of the open handles come before the close, and are not undone if the
        // close then fails.
        for (fpiHanStackEntry *e = d->hanStack->base; e != d->hanStack->end; ++e) *e = fomHandle();
    }
    fpiSwizzleHList();
    if (fomCloseFD(h.oid.db) != fomSuccess) return failNaming(*this, fpieCloseFD);
    return 1;
}

int fpiHandle<fvFDObj>::lock(fvLockMode mode) const {
    const fpiOperationScope inOperation("fvHandle(fvFDObj)::lock()");
    if (!isValidFD()) return fpiRefuse(fpieFDHandleNotValid, &h);
    if (mode > fpiMaxLockMode) return fpiRefuse(fpieLockModeNotValid, nullptr);
    // The range check has to come before the conversion, which turns the interface's lock mode
    // into the object manager's. The call takes no federation number.
    if (fomLockFD(fomConvertMode(int(mode))) != fomSuccess) return failNaming(*this, fpieLockFD);
    return 1;
}

int fpiHandle<fvFDObj>::unlock() const {
    const fpiOperationScope inOperation("fvHandle(fvFDObj)::unlock()");
    if (!isValidFD()) return fpiRefuse(fpieFDHandleNotValid, &h);
    if (fomUnlockFD() != fomSuccess) return failNaming(*this, fpieUnlockFD);
    return 1;
}

const char *fpiHandle<fvFDObj>::lockServerName() const {
    const fpiOperationScope inOperation("fvHandle(fvFDObj)::lockServerName()");
    char *buffer = fciGetAvailNameString();
    if (buffer == nullptr) return nullptr;
    // Emptied before the checks, so the refusal below leaves an empty string behind.
    buffer[0] = '\0';
    const fomSessionData *om = fomGetWS();
    // The test for 0 is needed separately: a null handle would otherwise match a session whose
    // fdNumber is 0.
    if (om == nullptr || h.oid.db == 0 || h.oid.db != om->fdNumber) {
        fpiReport(fpieFDHandleNotValid, &h);
        return nullptr;
    }
    /* A host name has at most 255 characters: the name string holds it. */
    snprintf(buffer, fciNameBufferSize, "%.*s", int(fciNameBufferSize - 1), om->lockHost);
    return buffer;
}

int fpiHandle<fvFDObj>::dumpCatalog(FILE *stream, fvFileNameFormat format,
                                    unsigned char labels) const {
    const fpiOperationScope inOperation("fvHandle(fvFDObj)::dumpCatalog()");
    if (!isValidFD()) return fpiRefuse(fpieFDHandleNotValid, &h);
    if (fdcDumpCat(int(h.oid.db), stream != nullptr ? stream : stdout, labels, int(format)) !=
        fdcSuccess)
        return fpiFail();
    return 1;
}

int fpiHandle<fvFDObj>::dumpCatalog(FILE *, fvFileNameFormat format, FILE *second) const {
    // The cast selects the overload that takes labels, whose third parameter is an unsigned char.
    return dumpCatalog(second, format, static_cast<unsigned char>(1));
}

int fpiHandle<fvFDObj>::change(const char *bootPath, const char *lockServer,
                               unsigned int newNumber, FILE *log) const {
    const fpiOperationScope inOperation("fvHandle(fvFDObj)::change()");
    if (!isValidFD()) return fpiRefuse(fpieFDHandleNotValid, &h);
    // The argument order differs from this member's: the lock server and number come early, the
    // boot path next to last. Both strings have the same type, so the compiler would not notice a
    // swap.
    if (fdcChangeFD(int(h.oid.db), lockServer, int(newNumber), nullptr, nullptr, nullptr, nullptr,
                    nullptr, bootPath, log) != fdcSuccess)
        return fpiFail();
    return 1;
}

int fpiHandle<fvFDObj>::tidy(FILE *log, const char *scratchHost,
                             const char *scratchDirectory) const {
    const fpiOperationScope inOperation("fvHandle(fvFDObj)::tidy()");
    if (!isValidFD()) return fpiRefuse(fpieFDHandleNotValid, &h);
    if (fdcTidyFD(int(h.oid.db), log, scratchHost, scratchDirectory) != fdcSuccess)
        return fpiFail();
    return 1;
}

// Reads the field without checking the handle, so a null handle gives 0.
unsigned int fpiHandle<fvFDObj>::number() const {
    const fpiOperationScope inOperation("fvHandle(fvFDObj)::number()");
    return h.oid.db;
}

// The handle is not consulted: the value belongs to the session, whichever federation this handle
// names.
uint16_t fpiHandle<fvFDObj>::pageSize() const {
    const fpiOperationScope inOperation("fvHandle(fvFDObj)::pageSize()");
    return fomGetPageSize();
}

int fpiHandle<fvFDObj>::update() const {
    const fpiOperationScope inOperation("fvHandle(fvFDObj)::update()");
    if (!isValidFD()) return fpiRefuse(fpieFDHandleNotValid, &h);
    // Opens by number, without a boot file, and leaves the session's stored handles as they are.
    // The index classes follow, as after an open for update, and either step failing makes the
    // result 0.
    if (fomOpenFD(h.oid.db, fomDBModeUpdate) != fomSuccess) return fpiFail();
    if (takeIndexClasses() != 1) return fpiFail();
    return 1;
}

int fpiHandle<fvFDObj>::isValid() const {
    if (h.kind != fpiKindFD) return 0;
    const fpiQuietScope quiet;
    uint32_t federation = 0;
    // Asks which federation the session's database fomGlobalDB belongs to and compares numbers. If
    // that is 12, a handle on 12 gives 1 and a handle on 15 gives 0; a failed query gives 0 as
    // well.
    return fomDBinFD(fomGlobalDB, &federation) == fomSuccess && federation == h.oid.db ? 1 : 0;
}

fpiHandle<fvAPObj> &fpiHandle<fvFDObj>::bootAP(fpiHandle<fvAPObj> &partition) const {
    const fpiOperationScope inOperation("fvHandle(fvFDObj)::bootAP()");
    // Cleared first, so each return without a boot partition hands back a null handle and not the
    // caller's old value.
    partition.nullify();
    if (!isValidFD()) {
        fpiReport(fpieFDHandleNotValid, &h);
        return partition;
    }
    // The boot partition comes from the session, not from this handle's number; 0 means there is
    // none.
    if (const uint16_t boot = fomGetBootLFDID()) partition.set_APID(boot);
    return partition;
}

fpiHandle<fvAPObj> fpiHandle<fvFDObj>::bootAP() const {
    fpiHandle<fvAPObj> partition;
    bootAP(partition);
    return partition;
}

/* ---- Deletion ------------------------------------------------------------------------------ */

int fpiDeleteFD(fpiHandle<fvFDObj> &handle) {
    if (!handle.isValidFD()) return fpiRefuse(fpieFDHandleNotValid, &handle.h);
    // Kept in a local because the handle's own number is zeroed below, before the comparison with
    // the session's federation.
    const uint16_t number = handle.h.oid.db;
    /* The name goes with the federation: fetch it for the message first. */
    const char *name = handle.name();
    if (fomDeleteFD(number) != fomSuccess) {
        if (name != nullptr && name[0] != '\0') fpiRefuse(fpieDeleteFD, &handle.h, name);
        return fpiFail();
    }
    handle.setNumber(0);
    fpiSessionData *d = fpiSessionDataGetFunction();
    // Only the session's own federation is forgotten. Deleting 12 while the session holds 15
    // leaves both session handles untouched.
    if (d != nullptr && d->fdHandle.h.oid.db == number) {
        d->fdHandle.setNumber(0);
        d->gcDBHandle.setNumber(0);
    }
    return 1;
}
