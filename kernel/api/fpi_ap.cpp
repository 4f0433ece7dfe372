// Autonomous partitions from C++: fvAPObj and its two-step creation, the
// partition handle and reference, deleting a partition, the offline mode
// and the purge of partitions.
#include "api/fpi_ap.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "api/c/fci_init.h"
#include "api/fpi_cont.h"
#include "api/fpi_err.h"
#include "api/fpi_hlist.h"
#include "api/fpi_init.h"
#include "api/fpi_itr.h"
#include "objects/fom_boot.h"
#include "objects/fom_db.h"
#include "objects/fom_iter.h"
#include "objects/fom_lfd.h"
#include "objects/fom_session.h"

// The operator new overloads ignore the requested size and hand out placeholderBlock, so a data
// member added to fvAPObj would make the constructor write past it. Keep per-partition state in
// the session or in handles instead.
static_assert(sizeof(fvAPObj) == sizeof(fvObj), "the placeholder is a block of an fvObj's size");

namespace {

// The address that new fvAPObj yields, whatever partition is being made. It holds no partition
// data: references and handles compare a pointer with this address and then read the session's
// current partition. The alignment lets a constructor run in it.
alignas(fvObj) unsigned char placeholderBlock[sizeof(fvObj)];

// Null when there is no session data, so the callers test the result before use.
fpiSessionData *block() { return fpiSessionDataGetFunction(); }

/* The session's current partition as a kind-4 record. */
fomHandle currentAP() {
    // Just the identifier is taken from the session's handle. Without session data the number
    // stays 0, a record that isValidAP() turns down.
    fomHandle h{};
    h.kind = fpiKindAP;
    if (fpiSessionData *d = block()) h.oid = d->apHandle.h.oid;
    return h;
}

void setCurrentAP(uint16_t id) {
    if (fpiSessionData *d = block()) d->apHandle.setNumber(id);
}

// A form check that asks the manager nothing: the number sits in db and the other three parts must
// be 0. With the federation kind, 12-0-0-0 passes, while 12-3-0-0 and 0-0-0-0 fail.
bool validFD(const fvHandleBase &federation) {
    return federation.h.kind == fpiKindFD && federation.h.oid.db != 0 && federation.h.oid.oc == 0 &&
           federation.h.oid.page == 0 && federation.h.oid.slot == 0;
}

/* A handle's identifier as "#a-b-c-d" in the session's print buffer. */
const char *printed(const fvHandleBase &handle) {
    // Used when there is no session data, one per thread. With either buffer the next call
    // overwrites the text, so two results cannot be used in the same message.
    static thread_local char fallback[fpiDBIdPrintSize];
    fpiSessionData *d = block();
    char *buffer = d != nullptr ? d->dbIdPrint : fallback;
    const fvId id = fpiIdFromOid(handle.h.oid);
    snprintf(buffer, fpiDBIdPrintSize, "#%d-%d-%d-%d", id.db, id.oc, id.page, id.slot);
    return buffer;
}

// First of the two creation steps. Nothing is created or allocated here: the federation and the
// creatingAP mark are left in the session for the constructor, which runs next on the returned
// placeholder and calls fomNewLFD.
void *recordCreation(const fomHandle &federation) {
    if (fpiSessionData *d = block()) {
        d->creatingAP = 1;
        d->creationFDHandle.h = federation;
        d->creationFDHandle.h.kind = federation.kind;
    }
    return fpiDummyAPPtr;
}

// Builds a host and path pair for the manager. A null part becomes empty text, the memset leaves
// zeros behind shorter texts, and snprintf terminates both fields, cutting a text that is longer
// than its field.
fomFileId location(const char *host, const char *path) {
    fomFileId id;
    memset(&id, 0, sizeof id);
    snprintf(id.host, sizeof id.host, "%s", host != nullptr ? host : "");
    snprintf(id.path, sizeof id.path, "%s", path != nullptr ? path : "");
    return id;
}

// Selects one text for information(). A host and its path come from the same fomFileId, so seven
// values need four different queries.
enum class Info { SysHost, SysPath, LockHost, BootHost, BootPath, JnlHost, JnlPath };

// Shared body of the host and path getters. The first switch queries the one output that holds the
// text, the second picks the session buffer and the source. The result points into the session and
// lasts until the same getter is called again; label names both the operation and the text in a
// too-long refusal.
const char *information(const fpiHandle<fvAPObj> &handle, Info which, const char *label) {
    const fpiOperationScope inOperation(label);
    if (!handle.isValidAP()) {
        fpiRefuse(fpieAPHandleNotValid, &handle.h);
        return nullptr;
    }
    fpiSessionData *d = block();
    if (d == nullptr) return nullptr;
    fomFileId file;
    char lockHost[fomHostSize] = "";
    const uint16_t id = handle.h.oid.db;
    fomResult r = fomFailure;
    switch (which) {
    case Info::SysHost:
    case Info::SysPath:
        r = fomGetLFDInfo(id, &file, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        break;
    case Info::LockHost:
        r = fomGetLFDInfo(id, nullptr, nullptr, lockHost, nullptr, nullptr, nullptr, nullptr);
        break;
    case Info::BootHost:
    case Info::BootPath:
        r = fomGetLFDInfo(id, nullptr, nullptr, nullptr, &file, nullptr, nullptr, nullptr);
        break;
    case Info::JnlHost:
    case Info::JnlPath:
        r = fomGetLFDInfo(id, nullptr, &file, nullptr, nullptr, nullptr, nullptr, nullptr);
        break;
    }
    // These are just addresses until the query's result has been checked: file is not initialised,
    // so its text may be read after fomSuccess and not before.
    char *buffer = nullptr;
    size_t size = fpiAPHostSize;
    const char *value = nullptr;
    switch (which) {
    case Info::SysHost: buffer = d->apSysHost, value = file.host; break;
    case Info::SysPath: buffer = d->apSysPath, size = fpiAPPathSize, value = file.path; break;
    case Info::LockHost: buffer = d->apLockHost, value = lockHost; break;
    case Info::BootHost: buffer = d->apBootHost, value = file.host; break;
    case Info::BootPath: buffer = d->apBootPath, size = fpiAPPathSize, value = file.path; break;
    case Info::JnlHost: buffer = d->apJnlHost, value = file.host; break;
    case Info::JnlPath: buffer = d->apJnlPath, size = fpiAPPathSize, value = file.path; break;
    }
    // The buffer is emptied so that a pointer kept from an earlier call does not go on showing the
    // old value.
    if (r != fomSuccess) {
        buffer[0] = '\0';
        return nullptr;
    }
    return fpiCopyResult(buffer, size, value, label);
}

/* Fetches the partition's name and, when there is one, signals the record
 * with it; then raises and returns 0. */
int failNaming(const fpiHandle<fvAPObj> &handle, const fvError &record) {
    // name() can fail itself and return null, or give empty text. The record needs a name to
    // print, so in both cases it is left out and fpiFail() alone ends the operation.
    const char *name = handle.name();
    if (name != nullptr && name[0] != '\0') fpiRefuse(record, &handle.h, name);
    return fpiFail();
}

}  // namespace

// A value that does not fit is refused, not shortened. The size includes the terminator: a buffer
// of 10 takes 9 characters, and a length of 10 empties the buffer and returns null. The value must
// not be null, since strlen reads it at once.
const char *fpiCopyResult(char *buffer, size_t size, const char *value, const char *what) {
    const size_t length = strlen(value);
    if (length >= size) {
        buffer[0] = '\0';
        fpiRefuse(fpieAPValueTooLong, nullptr, what, int(size));
        return nullptr;
    }
    memcpy(buffer, value, length + 1);
    return buffer;
}

fvAPObj *const fpiDummyAPPtr = reinterpret_cast<fvAPObj *>(placeholderBlock);

/* ---- Creation ------------------------------------------------------------------------------ */

void *fvAPObj::operator new(size_t) {
    const fpiOperationScope inOperation("new(<fdH>) fvAPObj()");
    fpiSessionData *d = block();
    fomHandle federation{};
    federation.kind = fpiKindFD;
    // Without a federation argument the new partition goes with the session's current federation.
    if (d != nullptr) federation = d->fdHandle.h;
    return recordCreation(federation);
}

void *fvAPObj::operator new(size_t, const fpiHandle<fvFDObj> &federation) {
    const fpiOperationScope inOperation("new(<fdH>) fvAPObj()");
    return recordCreation(federation.h);
}

void *fvAPObj::operator new(size_t, const fpiRef<fvFDObj> &federation) {
    const fpiOperationScope inOperation("new(<fdH>) fvAPObj()");
    fomHandle h{};
    // A reference carries an identifier but no kind. The kind must be set here, because the
    // constructor's validFD() check compares it.
    h.kind = fpiKindFD;
    h.oid = fpiOidFromId(federation.id);
    return recordCreation(h);
}

// Second creation step. It takes the federation recorded by operator new, has the manager create
// the partition, and stores the resulting number in the session, not in this object. The system
// name and lock server host are required; the file and directory arguments may be null and then go
// on as empty text.
fvAPObj::fvAPObj(const char *systemName, const char *lockServerHost, const char *sysDBFileHost,
                 const char *sysDBFilePath, const char *bootFileHost, const char *bootFilePath,
                 const char *jnlDirHost, const char *jnlDirPath) {
    fpiSessionData *d = block();
    if (d == nullptr) return;
    /* The result: the current partition after operator new, else the
     * creation macro's entry on the handle stack. */
    fomHandle *target = nullptr;
    // The mark is cleared as soon as it is read, so it counts for one constructor run and a later
    // one without operator new looks at the handle stack instead.
    if (d->creatingAP) {
        d->creatingAP = 0;
        target = &d->apHandle.h;
    } else if (d->hanStack != nullptr && d->hanStack->top != d->hanStack->base) {
        // top points one past the last entry, so the entry to fill is top - 1; the test above
        // excludes an empty stack.
        target = d->hanStack->top - 1;
    }
    if (target != nullptr) {
        *target = fomHandle();
        // The target is reset before the checks below, so a refused or failed creation leaves an
        // empty partition handle there and not the previous partition.
        target->kind = fpiKindAP;
    }
    if (!validFD(d->creationFDHandle)) {
        fpiRefuse(fpieNewAP_FDH, nullptr, systemName != nullptr ? systemName : "",
                  printed(d->creationFDHandle));
        return;
    }
    if (systemName == nullptr) {
        fciSignal(fvErrorLevelFatal, &fveAssert, nullptr, "system_name != 0", __LINE__,
                  "fpi_ap.cpp");
        return;
    }
    if (lockServerHost == nullptr) {
        fciSignal(fvErrorLevelFatal, &fveAssert, nullptr, "lock_server_host != 0", __LINE__,
                  "fpi_ap.cpp");
        return;
    }
    // The recorded federation serves one creation. With its number cleared, a constructor run that
    // has recorded no federation of its own is refused by validFD() above.
    d->creationFDHandle.setNumber(0);
    fomFileId sys = location(sysDBFileHost, sysDBFilePath);
    fomFileId boot = location(bootFileHost, bootFilePath);
    const fomFileId journal = location(jnlDirHost, jnlDirPath);
    uint16_t made = 0;
    if (fomNewLFD(systemName, &sys, &journal, &boot, lockServerHost, 0, 0, &made) != fomSuccess) {
        fpiThrow();
        return;
    }
    // The other identifier parts are 0 from the reset, so setting the number alone completes a
    // partition handle.
    if (target != nullptr) target->oid.db = made;
    // Needed for the handle stack case, where target is not the session's current partition; after
    // operator new it repeats the same number.
    setCurrentAP(made);
}

// Ending the object's life does not touch the partition; fpiDeleteAP() is what removes one.
fvAPObj::~fvAPObj() {}

int fvAPObj::fvValidate() { return 1; }

/* ---- References, constructors and assignments ------------------------------------------------ */

fpiRef<fvAPObj>::fpiRef(const fvAPObj *pointer) : id() { *this = pointer; }

// The placeholder is resolved at the moment of assignment. The result of new must therefore be
// assigned before another partition is opened or created, or the reference names that one. A null
// pointer gives the zero identifier; another pointer is refused and leaves the identifier as it
// was.
fpiRef<fvAPObj> &fpiRef<fvAPObj>::operator=(const fvAPObj *pointer) {
    if (pointer == fpiDummyAPPtr) id = fpiIdFromOid(currentAP().oid);
    else if (pointer == nullptr) id = fvId{0, 0, 0, 0};
    else if (fpiRefuse(fpieAPptr, nullptr) == 0) fpiThrow();
    return *this;
}

fpiHandle<fvAPObj>::fpiHandle(const fpiRef<fvAPObj> &ref) { h.oid = fpiOidFromId(ref.id); }

fpiHandle<fvAPObj>::fpiHandle(const fvAPObj *pointer) { *this = pointer; }

fpiHandle<fvAPObj> &fpiHandle<fvAPObj>::operator=(const fpiHandle &source) {
    if (this != &source) copyValue(source);
    return *this;
}

fpiHandle<fvAPObj> &fpiHandle<fvAPObj>::operator=(const fpiRef<fvAPObj> &ref) {
    nullify();
    h.oid = fpiOidFromId(ref.id);
    return *this;
}

// Follows the same three cases as the reference's assignment, but takes a whole record, kind
// included, from the current partition.
fpiHandle<fvAPObj> &fpiHandle<fvAPObj>::operator=(const fvAPObj *pointer) {
    if (pointer == fpiDummyAPPtr) h = currentAP();
    else if (pointer == nullptr) nullify();
    else if (fpiRefuse(fpieAPptr, nullptr) == 0) fpiThrow();
    return *this;
}

// Looks at the form of the handle alone: a deleted partition's old number still passes. isValid()
// goes on to ask the manager.
bool fpiHandle<fvAPObj>::isValidAP() const {
    return h.kind == fpiKindAP && h.oid.db != 0 && h.oid.oc == 0 && h.oid.page == 0 &&
           h.oid.slot == 0;
}

/* ---- Look-up and opening ------------------------------------------------------------------------ */

int fpiHandle<fvAPObj>::exist(const fpiHandle<fvFDObj> &federation, const char *systemName,
                              fvMode mode) {
    const fpiOperationScope inOperation("fvHandle(fvAPObj)::exist()");
    // A missing name is simply a partition that does not exist, answered with 0. open() treats a
    // null name as a fatal assertion instead.
    if (systemName == nullptr || systemName[0] == '\0') return 0;
    int answer = 0;
    {
        const fpiQuietScope quiet;
        fomClearSignalErr();
        link(session());
        const uint16_t found = fomGetLFDID(federation.h.oid.db, systemName);
        // Without opening, the handle and the current partition just take the number found. With
        // another mode open() does the work, so a partition that is found but cannot be opened
        // also answers 0.
        if (found != 0 && mode != fvcNoOpen) {
            answer = open(federation, systemName, mode);
        } else if (found != 0) {
            setNumber(found);
            setCurrentAP(found);
            answer = 1;
        }
        // Pairs with fomClearSignalErr() above. Do not add a return inside this block, as it would
        // skip this call and leave signalling switched off.
        fomSetSignalErr();
    }
    return answer ? 1 : 0;
}

int fpiHandle<fvAPObj>::open(const fpiHandle<fvFDObj> &federation, const char *systemName,
                             fvMode mode) {
    const fpiOperationScope inOperation("fvHandle(fvAPObj)::open()");
    if (systemName == nullptr) {
        fciSignal(fvErrorLevelFatal, &fveAssert, nullptr, "ap_system_name != 0", __LINE__,
                  "fpi_ap.cpp");
        return 0;
    }
    if (mode > fpiMaxOpenMode) return fpiRefuse(fpieOpenModeNotValid, nullptr);
    link(session());
    if (!validFD(federation))
        return fpiReport(fpieOpenAP_FDH, nullptr, systemName, printed(federation));
    // The refusals above leave the handle's identifier alone. From here on, a failed look-up or
    // open leaves the handle empty.
    nullify();
    const uint16_t found = fomGetLFDID(federation.h.oid.db, systemName);
    if (found == 0) return fpiFail();
    if (mode != fvcNoOpen && fomOpenLFD(found, uint8_t(mode)) != fomSuccess) return fpiFail();
    // The handle and the session's current partition change only after the open has succeeded, so
    // a failure keeps the former current partition.
    setNumber(found);
    setCurrentAP(found);
    return 1;
}

int fpiHandle<fvAPObj>::open(fvMode mode) const {
    const fpiOperationScope inOperation("fvHandle(fvAPObj)::open()");
    if (mode > fpiMaxOpenMode) return fpiRefuse(fpieOpenModeNotValid, nullptr);
    // link() is not const, while this method is, hence the cast; the partition the handle names
    // stays the same.
    const_cast<fpiHandle *>(this)->link(session());
    // Succeeds without asking the manager and, unlike the open by name, without making this
    // partition current.
    if (mode == fvcNoOpen) return 1;
    if (fomOpenLFD(h.oid.db, uint8_t(mode)) != fomSuccess) return fpiFail();
    setCurrentAP(h.oid.db);
    return 1;
}

// fvcNoOpen has three meanings here: the partition is not open, the handle was refused, or the
// query failed. The return value alone does not tell them apart.
fvMode fpiHandle<fvAPObj>::openMode() const {
    const fpiOperationScope inOperation("fvHandle(fvAPObj)::openMode()");
    if (!isValidAP()) {
        fpiRefuse(fpieAPHandleNotValid, &h);
        return fvcNoOpen;
    }
    uint8_t mode = 0;
    if (fomQueryLFDStats(h.oid.db, &mode) != fomSuccess) return fvcNoOpen;
    return mode == fomDBModeRead ? fvcRead : mode == fomDBModeUpdate ? fvcUpdate : fvcNoOpen;
}

int fpiHandle<fvAPObj>::close() const {
    const fpiOperationScope inOperation("fvHandle(fvAPObj)::close()");
    if (!isValidAP()) return fpiRefuse(fpieAPHandleNotValid, &h);
    if (fomCloseLFD(h.oid.db, 1) != fomSuccess) return failNaming(*this, fpieCloseAP);
    return 1;
}

/* ---- Information ------------------------------------------------------------------------------- */

const char *fpiHandle<fvAPObj>::name() const {
    fpiSessionData *d = block();
    if (d == nullptr) return nullptr;
    // The manager writes to a local buffer first; fpiCopyResult() then moves the text to the
    // session, where the next call of name() replaces it.
    char name[fomCatNameSize + 1] = "";
    if (fomGetLFDInfo(h.oid.db, nullptr, nullptr, nullptr, nullptr, name, nullptr, nullptr) !=
        fomSuccess) {
        d->apName[0] = '\0';
        fpiThrow();
        return nullptr;
    }
    return fpiCopyResult(d->apName, fpiAPNameSize, name, "fvHandle(fvAPObj)::name()");
}

const char *fpiHandle<fvAPObj>::sysDBFileHost() const {
    return information(*this, Info::SysHost, "fvHandle(fvAPObj)::sysDBFileHost()");
}
const char *fpiHandle<fvAPObj>::sysDBFilePath() const {
    return information(*this, Info::SysPath, "fvHandle(fvAPObj)::sysDBFilePath()");
}
const char *fpiHandle<fvAPObj>::lockServerHost() const {
    return information(*this, Info::LockHost, "fvHandle(fvAPObj)::lockServerHost()");
}
const char *fpiHandle<fvAPObj>::bootFileHost() const {
    return information(*this, Info::BootHost, "fvHandle(fvAPObj)::bootFileHost()");
}
const char *fpiHandle<fvAPObj>::bootFilePath() const {
    return information(*this, Info::BootPath, "fvHandle(fvAPObj)::bootFilePath()");
}
const char *fpiHandle<fvAPObj>::jnlDirHost() const {
    return information(*this, Info::JnlHost, "fvHandle(fvAPObj)::jnlDirHost()");
}
const char *fpiHandle<fvAPObj>::jnlDirPath() const {
    return information(*this, Info::JnlPath, "fvHandle(fvAPObj)::jnlDirPath()");
}

fpiHandle<fvFDObj> &fpiHandle<fvAPObj>::containedIn(fpiHandle<fvFDObj> &federation) const {
    const fpiOperationScope inOperation("fvHandle(fvAPObj)::containedIn()");
    // Cleared first, so that a refusal or a failed query hands back an empty federation and not
    // the caller's old one.
    federation.nullify();
    if (!isValidAP()) {
        fpiReport(fpieAPHandleNotValid, &h);
        return federation;
    }
    uint32_t number = 0;
    if (fomLFDinFD(h.oid.db, &number) == fomSuccess) federation.setNumber(uint16_t(number));
    return federation;
}

fpiHandle<fvFDObj> fpiHandle<fvAPObj>::containedIn() const {
    fpiHandle<fvFDObj> federation;
    containedIn(federation);
    return federation;
}

fpiRef<fvFDObj> &fpiHandle<fvAPObj>::containedIn(fpiRef<fvFDObj> &federation) const {
    // The query fills a handle; the reference then takes its value from it, and becomes empty too
    // if the query fails.
    fpiHandle<fvFDObj> temporary;
    containedIn(temporary);
    federation = temporary;
    return federation;
}

/* ---- Changes ------------------------------------------------------------------------------------ */

int fpiHandle<fvAPObj>::returnAll() const {
    const fpiOperationScope inOperation("fvHandle(fvAPObj)::returnAll()");
    if (!isValidAP()) return fpiRefuse(fpieAPHandleNotValid, &h);
    return fomReturnOCsToDB(h.oid.db) == fomSuccess ? 1 : fpiFail();
}

int fpiHandle<fvAPObj>::isValid() const {
    const fpiOperationScope inOperation("fvHandle(fvAPObj)::isValid()");
    if (!isValidAP()) return 0;
    // A malformed handle or a failed check is an answer of 0 here, not an error, so the query runs
    // in the quiet scope as in exist().
    const fpiQuietScope quiet;
    return fomIsValidLFD(h.oid.db) == fomSuccess ? 1 : 0;
}

int fpiHandle<fvAPObj>::change(const char *lockServerHost, const char *sysDBFileHost,
                               const char *sysDBFilePath, const char *bootFileHost,
                               const char *bootFilePath, const char *jnlDirHost,
                               const char *jnlDirPath) const {
    const fpiOperationScope inOperation("fvHandle(fvAPObj)::change()");
    if (!isValidAP()) return fpiRefuse(fpieAPHandleNotValid, &h);
    // Null arguments are not skipped: they reach the manager as empty texts, together with the
    // others in one call.
    fomFileId sys = location(sysDBFileHost, sysDBFilePath);
    fomFileId boot = location(bootFileHost, bootFilePath);
    fomFileId journal = location(jnlDirHost, jnlDirPath);
    if (fomSetLFDInfo(h.oid.db, lockServerHost != nullptr ? lockServerHost : "", &sys, &boot,
                      &journal, 1) != fomSuccess)
        return fpiFail();
    return 1;
}

int fpiHandle<fvAPObj>::markOffline() const {
    const fpiOperationScope inOperation("fvHandle(fvAPObj)::markOffline()");
    if (!isValidAP()) return fpiRefuse(fpieAPHandleNotValid, &h);
    return fomMarkLFDOffline(h.oid.db) == fomSuccess ? 1 : fpiFail();
}

int fpiHandle<fvAPObj>::markOnline() const {
    const fpiOperationScope inOperation("fvHandle(fvAPObj)::markOnline()");
    if (!isValidAP()) return fpiRefuse(fpieAPHandleNotValid, &h);
    return fomMarkLFDOnline(h.oid.db) == fomSuccess ? 1 : fpiFail();
}

int fpiHandle<fvAPObj>::isOffline() const {
    const fpiOperationScope inOperation("fvHandle(fvAPObj)::isOffline()");
    if (!isValidAP()) return fpiRefuse(fpieAPHandleNotValid, &h) != 0;
    uint32_t offline = 0;
    if (fomGetLFDInfo(h.oid.db, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &offline) !=
        fomSuccess)
        return 0;
    // A non-zero flag of whatever value becomes 1. The 0 returned above for a failed query looks
    // the same as the answer for an online partition.
    return offline != 0;
}

int fpiHandle<fvAPObj>::isAvailable() const {
    const fpiOperationScope inOperation("fvHandle(fvAPObj)::isAvailable()");
    int available = 0;
    // Needs both a successful query and a non-zero flag; a failed query therefore reads as not
    // available.
    return fomIsAPAvailable(h.oid.db, &available) == fomSuccess && available;
}

/* ---- Databases with their image in it ------------------------------------------------------ */

/* Kind 18: the databases whose image the partition holds. A delivered
 * database is a database handle (kind 3). */
class fvItrAPForDBsState : public fvItrOMState {
public:
    bool next(fvHandleBase *handle) override {
        return firstThenStep([&] {
            const fpiOperationScope inOperation("fvItr(fvDBObj)::next()");
            // Just fomFailure finishes the iteration here. Other results pass on to the
            // positioned() test, which decides whether the handle is marked as a database.
            if (fomNextDB(&record, &handle->h) == fomFailure) {
                finish();
                handle->h = fomHandle();
                return false;
            }
            if (positioned()) handle->h.kind = fpiKindDB;
            return true;
        });
    }
};

// The handle and mode are checked before the iterator is touched, so a refusal leaves its earlier
// state in place. A partition without images is no error: 1 is returned and the iterator is simply
// not positioned.
int fpiHandle<fvAPObj>::imagesContainedIn(fpiItr<fvDBObj> &iterator, fvMode mode) const {
    const fpiOperationScope inOperation("fvHandle(fvAPObj)::imagesContainedIn()");
    if (!isValidAP()) return fpiRefuse(fpieAPHandleNotValid, &h);
    if (mode > fpiMaxOpenMode) return fpiRefuse(fpieOpenModeNotValid, nullptr);
    auto *state = fpiPrepareItrState<fvItrAPForDBsState>(iterator, fpiItrAPDatabaseImages, this);
    iterator.takeWalked();
    if (state == nullptr) return 0;
    // A reference to the iterator's own item, so the manager's first database lands directly in
    // it.
    fomHandle &walked = iterator.item().h;
    walked = fomHandle();
    uint32_t federation = 0;
    // The iteration needs the federation's number as well as the partition's. If this look-up
    // fails, r keeps the failure and the block below cleans up for both calls.
    fomResult r = fomLFDinFD(h.oid.db, &federation);
    if (r == fomSuccess)
        r = fomIterDBinLFD(federation, h.oid.db, uint8_t(mode), 1, &state->record, &walked);
    if (r == fomFailure) {
        state->finish();
        walked = fomHandle();
        return fpiReport(fpieAPForDBsItrInit, &h);
    }
    if (state->positioned()) walked.kind = fpiKindDB;
    iterator.takeWalked();
    return 1;
}

/* ---- Containers it controls ---------------------------------------------------------------------- */

/* Kind 19: the containers the partition controls. */
class fvItrAPForContsState : public fvItrOMState {
public:
    bool next(fvHandleBase *handle) override {
        return firstThenStep([&] {
            const fpiOperationScope inOperation("fvItr(fvContObj)::next()");
            // Stricter than the database iterator: a result other than fomSuccess, the end
            // included, finishes the iteration and empties the handle.
            if (fomNextCOinLFD(&record, &handle->h) == fomSuccess) return true;
            finish();
            handle->h = fomHandle();
            return false;
        });
    }
};

int fpiHandle<fvAPObj>::containersControlledBy(fpiItr<fvContObj> &iterator, fvMode mode) const {
    const fpiOperationScope inOperation("fvHandle(fvAPObj)::controls()");
    if (!isValidAP()) return fpiRefuse(fpieAPHandleNotValid, &h);
    if (mode > fpiMaxOpenMode) return fpiRefuse(fpieOpenModeNotValid, nullptr);
    auto *state = fpiPrepareItrState<fvItrAPForContsState>(iterator, fpiItrAPContainers, this);
    if (state == nullptr) return 0;
    iterator.item().h = fomHandle();
    const fomResult r = fomIterCOinLFD(h.oid.db, uint8_t(mode), 1, &state->record,
                                       &iterator.item().h);
    // Only fomFailure is an error. A partition that controls no containers still returns 1, with
    // the end recorded in the state.
    if (r == fomFailure) {
        state->finish();
        return fpiReport(fpieAPForContsItrInit, &h);
    }
    // Reduces the outcome to two values, so whatever the manager returned besides success or
    // failure is kept as fomEnd.
    state->record.status = r == fomSuccess ? fomSuccess : fomEnd;
    return 1;
}

/* ---- Deletion, offline mode, purge --------------------------------------------------------------- */

int fpiDeleteAP(fpiHandle<fvAPObj> &handle) {
    if (!handle.isValidAP()) return fpiRefuse(fpieAPHandleNotValid, &handle.h);
    // Copied because handle may be the session's own current handle, and the number is still
    // compared after the deletion.
    const uint16_t id = handle.h.oid.db;
    // The name for the message is asked before the partition goes.
    if (fomClearLFD(id, 1, 0, nullptr, nullptr) != fomSuccess)
        return failNaming(handle, fpieDeleteAP);
    fpiSessionData *d = block();
    // The current partition is dropped only if it is the one deleted. Other handles that hold this
    // number are not updated and still pass isValidAP().
    if (d != nullptr && d->apHandle.h.oid.db == id) d->apHandle.nullify();
    handle.nullify();
    return 1;
}

int fvSetOfflineMode(fvOfflineMode mode) {
    const fpiOperationScope inOperation("fvSetOfflineMode()");
    switch (mode) {
    case fvcIgnoreOffline: fomSetIgnoreOffline(); return 1;
    case fvcHonorOffline: fomClearIgnoreOffline(); return 1;
    // Reached by a value cast to fvOfflineMode from outside the two modes; the setting then stays
    // unchanged.
    default: return fpiRefuse(fpieOfflineModeNotValid, nullptr);
    }
}

fvOfflineMode fvGetOfflineMode() {
    const fpiOperationScope inOperation("fvGetOfflineMode()");
    return fomIsIgnoreOffline() ? fvcIgnoreOffline : fvcHonorOffline;
}

// Works in two passes: all names are first resolved into a linked list, then one fomNukeLFDs()
// call purges it. One unknown name, or a null one that finds nothing under empty text, returns 0
// before the purge starts.
int fvPurgeAps(char **names, int count) {
    const fpiOperationScope inOperation("fvPurgeAps()");
    fpiSessionData *d = block();
    const uint32_t federation = d != nullptr ? d->fdHandle.h.oid.db : 0;
    std::vector<fomLFDList> nodes;
    // The list links point at the vector's elements, so the vector must not reallocate while it
    // grows. Room for count nodes is enough, as each name adds at most one.
    nodes.reserve(count > 0 ? size_t(count) : 0);
    fomLFDList *list = nullptr;
    for (int i = 0; i < count; i++) {
        const uint16_t id = fomGetLFDID(federation, names[i] != nullptr ? names[i] : "");
        if (id == 0) return 0;
        bool listed = false;
        for (const fomLFDList *n = list; n != nullptr; n = n->next)
            listed = listed || n->partition == id;
        // Two entries may lead to the same partition, which must be listed once. Numbers 4, 7, 4
        // give two nodes, and the third is skipped.
        if (listed) continue;
        // The new node points to the former head and becomes the head, so the list runs in reverse
        // order of the names: 4 then 7 gives 7, 4.
        nodes.push_back({id, list});
        list = &nodes.back();
    }
    // With a count of 0 or less the loop adds nothing and the manager receives a null list.
    if (fomNukeLFDs(list) != fomSuccess) return fpiFail();
    return 1;
}
