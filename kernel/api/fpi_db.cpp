// Databases from C++: fvDBObj and its two-step creation, the database
// handle and reference, the replace allocator, deleting a database and the
// session's default database.
#include "api/fpi_db.h"

#include <stdio.h>
#include <string.h>

#include "admin/fdc_db.h"
#include "admin/fdc_tidy.h"
#include "api/c/fci_init.h"
#include "api/fpi_ap.h"
#include "api/fpi_cont.h"
#include "api/fpi_err.h"
#include "api/fpi_hlist.h"
#include "api/fpi_init.h"
#include "api/fpi_new.h"
#include "objects/fom_boot.h"
#include "objects/fom_db.h"
#include "objects/fom_dbrep.h"
#include "objects/fom_lfd.h"
#include "objects/fom_iter.h"
#include "objects/fom_newdb.h"
#include "objects/fom_oc.h"
#include "objects/fom_session.h"
#include "objects/fom_tran.h"
#include "platform/feh.h"

// Creates, opens, locks, queries, changes and deletes databases on behalf of C++ callers, passing
// the work to the fom and fdc functions by database number. Creation takes two steps: operator new
// stores the federation and partition in the session data and returns a fixed sentinel address,
// then the constructor reads them and makes the database. The new number goes into the session's
// default database, and assigning the sentinel to a handle or reference picks it up there. Because
// the constructor runs on the sentinel block, that block must have the size of an fvDBObj.
static_assert(sizeof(fvDBObj) == sizeof(fvObj), "the sentinel is a block of an fvObj's size");

// getDefaultContObj opens the default container by this name, so it must stay equal to the name
// the container carries inside the database.
const char fpiDefaultContName[] = "_fvDefaultContObj";

namespace {

// Static storage on which the fvDBObj constructor runs. It holds no database data: only its
// address matters, as the mark for "the session's default database".
alignas(fvObj) unsigned char sentinelBlock[sizeof(fvObj)];

// The result can be null when there is no session data, so the callers here test it before use.
fpiSessionData *block() { return fpiSessionDataGetFunction(); }

/* The numbers of the session's default database as a kind-3 record. */
fomHandle sessionDefaultDB() {
    // Without session data the result is still a database record, but with an all-zero identifier,
    // which isValidDB rejects.
    fomHandle h{};
    h.kind = fpiKindDB;
    if (fpiSessionData *d = block()) h.oid = d->defaultDBHandle.h.oid;
    return h;
}

/* Makes the session's default database the database of number n. */
void setDefaultDB(uint16_t n) {
    if (fpiSessionData *d = block()) d->defaultDBHandle.setNumber(n);
}

/* A handle's identifier as "#a-b-c-d" in the session's print buffer. */
const char *printed(const fvHandleBase &handle) {
    // Used only when there is no session data. Either buffer is overwritten by the next call on
    // the same session or thread, so the text must be consumed first. A handle with only database
    // number 12 prints as "#12-0-0-0".
    static thread_local char fallback[fpiDBIdPrintSize];
    fpiSessionData *d = block();
    char *buffer = d != nullptr ? d->dbIdPrint : fallback;
    const fvId id = fpiIdFromOid(handle.h.oid);
    snprintf(buffer, fpiDBIdPrintSize, "#%d-%d-%d-%d", id.db, id.oc, id.page, id.slot);
    return buffer;
}

// A federation is named by its number alone: the kind must match, the number must not be 0, and
// the other three parts of the identifier must be 0. This tests the form only, not whether the
// federation exists.
bool validFD(const fvHandleBase &federation) {
    return federation.h.kind == fpiKindFD && federation.h.oid.db != 0 && federation.h.oid.oc == 0 &&
           federation.h.oid.page == 0 && federation.h.oid.slot == 0;
}

/* Copies text into the next name string of the ring (cut to its size). */
const char *intoNameString(const char *text) {
    // The text stays valid only until the ring comes round to this buffer again, so callers that
    // keep it must copy it.
    char *buffer = fciGetAvailNameString();
    if (buffer == nullptr) return nullptr;
    snprintf(buffer, fciNameBufferSize, "%s", text);
    return buffer;
}

/* Fetches the database's name and, when there is one, signals the record
 * with it; then raises and returns 0. */
int failNaming(const fpiHandle<fvDBObj> &handle, const fvError &record) {
    const char *name = handle.name();
    if (name != nullptr && name[0] != '\0') fpiRefuse(record, &handle.h, name);
    return fpiFail();
}

// A void check: if the signal returns, the calling method carries on with the handle as it is.
void assertKind(const fvHandleBase &handle) {
    if (handle.h.kind != fpiKindDB)
        fciSignal(fvErrorLevelFatal, &fveAssert, nullptr, "DBhandle.get_state() == 3", __LINE__,
                  "fpi_db.cpp");
}

// Callback that runs an object's destructor. Deletion passes it each time, creation only when it
// replaces a database.
void invokeDestructor(void *object) { fpiInvokeObjDt(static_cast<char *>(object)); }

enum class PathPart { Host, Path, File };

// Fetches host, directory and file in one call and returns the one asked for. On failure the
// answer is null, and the next name string of the ring is made empty as well.
const char *pathPart(uint16_t db, PathPart part) {
    char host[fomHostSize] = "";
    char directory[fomJournalPathSize] = "";
    char file[fomJournalPathSize] = "";
    if (fomGetDBIDPath(db, host, directory, file) != fomSuccess) {
        if (char *buffer = fciGetAvailNameString()) buffer[0] = '\0';
        return nullptr;
    }
    return intoNameString(part == PathPart::Host   ? host
                          : part == PathPart::Path ? directory
                                                   : file);
}

/* Records what fvDBObj::operator new hands to the constructor. */
void *recordCreation(const fomHandle &federation, const fomHandle *partition) {
    // The kinds are forced here because the source may be a handle or a record built from a
    // reference. The partition is nullified first, so that one left from an earlier creation
    // cannot be used when none is given; the constructor then falls back to the boot partition.
    if (fpiSessionData *d = block()) {
        d->creatingDB = 1;
        d->creationFDHandle.h = federation;
        d->creationFDHandle.h.kind = fpiKindFD;
        d->creationAPHandle.nullify();
        if (partition != nullptr) {
            d->creationAPHandle.h = *partition;
            d->creationAPHandle.h.kind = fpiKindAP;
        }
    }
    // No memory is allocated. The sentinel is returned even without session data, in which case
    // the constructor returns at once.
    return fpiDummyDBPtr;
}

// A reference carries only an identifier, so the kind has to be supplied to get a full record.
fomHandle fdRecord(const fpiRef<fvFDObj> &ref) {
    fomHandle h{};
    h.kind = fpiKindFD;
    h.oid = fpiOidFromId(ref.id);
    return h;
}

fomHandle apRecord(const fpiRef<fvAPObj> &ref) {
    fomHandle h{};
    h.kind = fpiKindAP;
    h.oid = fpiOidFromId(ref.id);
    return h;
}

}  // namespace

// Compared by address in the assignments from fvDBObj pointers. A pointer that is neither this one
// nor null is refused there.
fvDBObj *const fpiDummyDBPtr = reinterpret_cast<fvDBObj *>(sentinelBlock);

/* ---- Creation ------------------------------------------------------------------------------ */

void *fvDBObj::operator new(size_t) {
    const fpiOperationScope inOperation("new(<fdH>) fvDBObj()");
    fpiSessionData *d = block();
    fomHandle federation{};
    if (d != nullptr) federation = d->fdHandle.h;
    return recordCreation(federation, nullptr);
}

void *fvDBObj::operator new(size_t, const fpiHandle<fvFDObj> &federation) {
    const fpiOperationScope inOperation("new(<fdH>) fvDBObj()");
    return recordCreation(federation.h, nullptr);
}

void *fvDBObj::operator new(size_t, const fpiRef<fvFDObj> &federation) {
    const fpiOperationScope inOperation("new(<fdH>) fvDBObj()");
    return recordCreation(fdRecord(federation), nullptr);
}

void *fvDBObj::operator new(size_t, const fpiHandle<fvFDObj> &federation,
                            const fpiHandle<fvAPObj> &partition) {
    const fpiOperationScope inOperation("new(<fdH,apH>) fvDBObj()");
    return recordCreation(federation.h, &partition.h);
}

void *fvDBObj::operator new(size_t, const fpiRef<fvFDObj> &federation,
                            const fpiHandle<fvAPObj> &partition) {
    const fpiOperationScope inOperation("new(<fdH,apH>) fvDBObj()");
    return recordCreation(fdRecord(federation), &partition.h);
}

void *fvDBObj::operator new(size_t, const fpiHandle<fvFDObj> &federation,
                            const fpiRef<fvAPObj> &partition) {
    const fpiOperationScope inOperation("new(<fdH,apH>) fvDBObj()");
    // The local record may go out of scope after the return, because recordCreation copies it into
    // the session data.
    const fomHandle ap = apRecord(partition);
    return recordCreation(federation.h, &ap);
}

void *fvDBObj::operator new(size_t, const fpiRef<fvFDObj> &federation,
                            const fpiRef<fvAPObj> &partition) {
    const fpiOperationScope inOperation("new(<fdH,apH>) fvDBObj()");
    const fomHandle ap = apRecord(partition);
    return recordCreation(fdRecord(federation), &ap);
}

fvDBObj::fvDBObj(const char *name, unsigned int initialPages, unsigned int growth, const char *host,
                 const char *path, unsigned int weight, unsigned short number) {
    fpiSessionData *d = block();
    if (d == nullptr) return;
    /* The target: the default database after operator new, else the entry
     * of the creation macro (the replace macro) on the handle stack. */
    fomHandle *target = nullptr;
    // The flag is consumed at once, so a creation that fails further down does not make the next
    // constructor run take the default database as its target.
    if (d->creatingDB) {
        d->creatingDB = 0;
        target = &d->defaultDBHandle.h;
    } else if (d->hanStack != nullptr && d->hanStack->top != d->hanStack->base) {
        // The replace macro has pushed its entry with fpiReplaceBegin before the constructor runs,
        // so the entry is the topmost one. It is cleared here so that a failure leaves no old
        // value for fpiReplaceEnd to return.
        target = d->hanStack->top - 1;
        *target = fomHandle();
    }
    // Read and reset before the first check that can return, so that a refused replacement does
    // not turn a later plain creation into a replacing one.
    const bool replace = d->replacingDB != 0;
    d->replacingDB = 0;
    if (name == nullptr) {
        fciSignal(fvErrorLevelFatal, &fveAssert, nullptr, "DBname != 0", __LINE__, "fpi_db.cpp");
        return;
    }
    // Fails when no federation was recorded, when its number is 0, or, for the replace macro, when
    // the handle passed was not of the federation kind.
    if (!validFD(d->creationFDHandle)) {
        fpiRefuse(replace ? fpieReplaceDB_FDH : fpieNewDB_FDH, nullptr, name,
                  printed(d->creationFDHandle));
        return;
    }
    /* A target that is the default database keeps its value until a
     * database was made; the macro's entry is a database handle from
     * here on. */
    if (target != nullptr && target != &d->defaultDBHandle.h) target->kind = fpiKindDB;
    // Partition number 0 means that none was given, and the boot partition is taken instead.
    const uint16_t partition = d->creationAPHandle.h.oid.db != 0 ? d->creationAPHandle.h.oid.db
                                                                 : fomGetBootLFDID();
    // Compared while still unsigned, so a value too large for an int is refused here and never
    // reaches the conversion in the fomNewDB call.
    if (initialPages > fpiMaxContainerPages) {
        fpiRefuse(fpieUint16Limit, nullptr, "initial pages requested for the default container",
                  int(initialPages));
        return;
    }
    // 0 means that the caller asks for no particular number and skips the range check. Any other
    // number must lie between the two limits, both included.
    if (number != 0 && (number < fpiFirstDBNumber || number > fpiLastDBNumber)) {
        fpiRefuse(fpieRange, nullptr, int(fpiFirstDBNumber), int(fpiLastDBNumber));
        return;
    }
    // The number must be read before the next line clears it. Once it is cleared, a constructor
    // run for which no federation was recorded anew is stopped by validFD.
    const uint32_t federation = d->creationFDHandle.h.oid.db;
    d->creationFDHandle.setNumber(0);
    const int32_t firstWeight = int32_t(weight);
    // Only a replacement passes the destructor callback; a plain creation passes null.
    const uint16_t made = fomNewDB(federation, partition, name, host, path,
                                   replace ? invokeDestructor : nullptr, int(initialPages),
                                   int(growth), &firstWeight, number);
    // 0 is the failure value. The default database keeps its old number, and a replace entry stays
    // an empty database handle.
    if (made == 0) {
        fpiThrow();
        return;
    }
    if (target != nullptr) {
        *target = fomHandle();
        target->kind = fpiKindDB;
        target->oid.db = made;
    }
    // In a replacement the target is the stack entry, so this call is what makes the new database
    // the session's default too.
    setDefaultDB(made);
}

fvDBObj::~fvDBObj() {}

int fvDBObj::fvValidate() { return 1; }

void *fpiReplaceDB(unsigned int size, unsigned int typeN, const fvHandleBase &federation) {
    const fpiOperationScope inOperation("fvReplace(fvDBObj, ..)");
    // For another type the refusal is followed by zeroed memory of the requested size, not the
    // sentinel. The result is null if the allocation fails.
    if (typeN != fpiTypeDBObj) {
        fpiRefuse(fpieReplaceObj, nullptr);
        void *memory = fpiMalloc(size);
        if (memory != nullptr) memset(memory, 0, size);
        return memory;
    }
    if (fpiSessionData *d = block()) {
        // creatingDB is not set here, which sends the constructor to the handle stack for its
        // target. The kind is copied from the caller's handle and not forced, so validFD can still
        // refuse a handle of the wrong kind.
        d->replacingDB = 1;
        d->creationFDHandle.h = federation.h;
        d->creationFDHandle.h.kind = federation.h.kind;
    }
    return fpiDummyDBPtr;
}

// Must run before the constructor, which writes its result into the topmost entry. The pointer
// returned is to be given back to fpiReplaceEnd.
fomHandle *fpiReplaceBegin() { return fpiHanStackPush(); }

void fpiReplaceEnd(fomHandle *entry, fvHandleBase &result) {
    fpiSessionData *d = block();
    // Without an entry the constructor had no place of its own for the result, so the session's
    // default database is returned.
    if (entry == nullptr) {
        result.h = sessionDefaultDB();
        return;
    }
    result.h = *entry;
    // An entry without the database kind comes from a creation that stopped early; the caller then
    // gets an empty database handle.
    if (result.h.kind != fpiKindDB) {
        result.h = fomHandle();
        result.h.kind = fpiKindDB;
    }
    *entry = fomHandle();
    // Popped only if the entry is still the topmost one, so entries pushed above it are not
    // dropped.
    if (d != nullptr && d->hanStack != nullptr && d->hanStack->top == entry + 1)
        d->hanStack->top = entry;
}

/* ---- References ------------------------------------------------------------------------------ */

fpiRef<fvDBObj>::fpiRef(const fvDBObj *pointer) : id() { *this = pointer; }

// The sentinel is resolved to the default database at the moment of assignment. The pointer from a
// new expression must therefore be assigned before another creation or an open by name changes the
// default. A refused pointer leaves the reference as it was.
fpiRef<fvDBObj> &fpiRef<fvDBObj>::operator=(const fvDBObj *pointer) {
    if (pointer == fpiDummyDBPtr) id = fpiIdFromOid(sessionDefaultDB().oid);
    else if (pointer == nullptr) id = fvId{0, 0, 0, 0};
    else fpiRefuse(fpieDBptr, nullptr);
    return *this;
}

int fpiRef<fvDBObj>::numContObjs() const { return fpiHandle<fvDBObj>(*this).numContObjs(); }
unsigned char fpiRef<fvDBObj>::isReadOnly() const { return fpiHandle<fvDBObj>(*this).isReadOnly(); }
int fpiRef<fvDBObj>::setReadOnly(unsigned char flag) const {
    return fpiHandle<fvDBObj>(*this).setReadOnly(flag);
}

/* ---- Constructors and assignments ---------------------------------------------------------- */

fpiHandle<fvDBObj>::fpiHandle(const fpiRef<fvDBObj> &ref) { h.oid = fpiOidFromId(ref.id); }

fpiHandle<fvDBObj>::fpiHandle(const fvDBObj *pointer) { *this = pointer; }

fpiHandle<fvDBObj> &fpiHandle<fvDBObj>::operator=(const fpiHandle &source) {
    if (this != &source) copyValue(source);
    return *this;
}

fpiHandle<fvDBObj> &fpiHandle<fvDBObj>::operator=(const fpiRef<fvDBObj> &ref) {
    // Must come before the identifier is set, since it would clear it again.
    nullify();
    h.oid = fpiOidFromId(ref.id);
    return *this;
}

// Follows the same three cases as the reference's assignment: sentinel, null, and any other
// pointer, which is refused and leaves the handle unchanged.
fpiHandle<fvDBObj> &fpiHandle<fvDBObj>::operator=(const fvDBObj *pointer) {
    if (pointer == fpiDummyDBPtr) h = sessionDefaultDB();
    else if (pointer == nullptr) nullify();
    else fpiRefuse(fpieDBptr, nullptr);
    return *this;
}

// Tests only the form: the database kind and a number with nothing below it. isValid is the method
// that asks whether the database exists.
bool fpiHandle<fvDBObj>::isValidDB() const {
    return h.kind == fpiKindDB && h.oid.db != 0 && h.oid.oc == 0 && h.oid.page == 0 &&
           h.oid.slot == 0;
}

/* ---- Look-up and opening ------------------------------------------------------------------------ */

const char *fpiHandle<fvDBObj>::name() const {
    char *buffer = fciGetAvailNameString();
    if (buffer == nullptr) return nullptr;
    // Read into a local array first, so that the name string receives text cut to its own size. On
    // failure the string is emptied and the answer is null.
    char name[fomCatNameSize + 1] = "";
    if (fomGetDBName(h.oid.db, name) != fomSuccess) {
        buffer[0] = '\0';
        return nullptr;
    }
    snprintf(buffer, fciNameBufferSize, "%s", name);
    return buffer;
}

int fpiHandle<fvDBObj>::exist(const fpiHandle<fvFDObj> &federation, const char *name, fvMode mode) {
    const fpiOperationScope inOperation("fvHandle(fvDBObj)::exist()");
    // These refusals come before the handle is touched, so it keeps its value. A failed look-up or
    // opening further down clears its identifier instead.
    if (name == nullptr || name[0] == '\0' || federation.h.oid.db == 0) return 0;
    int answer = 0;
    {
        // A missing database is an ordinary answer here, so messages are kept quiet and error
        // signalling is off from fomClearSignalErr to fomSetSignalErr. A new exit between those
        // two calls would leave it off.
        const fpiQuietScope quiet;
        fomClearSignalErr();
        link(session());
        const uint16_t found = fomGetDBID(federation.h.oid.db, name);
        answer = found != 0;
        // A database that is found but cannot be opened in the mode counts as not existing. With
        // fvcNoOpen the look-up alone decides.
        if (answer && mode != fvcNoOpen) answer = fomOpenDB(found, uint8_t(mode)) == fomSuccess;
        fomSetSignalErr();
        h.oid = fsmOID{};
        if (answer) {
            setNumber(found);
            setDefaultDB(found);
        }
    }
    return answer ? 1 : 0;
}

int fpiHandle<fvDBObj>::open(const fpiHandle<fvFDObj> &federation, const char *name, fvMode mode) {
    const fpiOperationScope inOperation("fvHandle(fvDBObj)::open()");
    assertKind(*this);
    if (name == nullptr) {
        fciSignal(fvErrorLevelFatal, &fveAssert, nullptr, "DBname != 0", __LINE__, "fpi_db.cpp");
        return 0;
    }
    // Mode and federation are checked before nullify, so a refused call leaves the handle
    // unchanged, while a failed look-up or opening leaves it empty.
    if (mode > fpiMaxOpenMode) return fpiRefuse(fpieOpenModeNotValid, nullptr);
    if (!validFD(federation)) return fpiReport(fpieOpenDB_FDH, nullptr, name, printed(federation));
    nullify();
    link(session());
    const uint16_t found = fomGetDBID(federation.h.oid.db, name);
    if (found == 0) return fpiFail();
    if (mode != fvcNoOpen && fomOpenDB(found, uint8_t(mode)) != fomSuccess) return fpiFail();
    // Reached only after success, so a failed open changes neither the number in the handle nor
    // the session's default database.
    setNumber(found);
    setDefaultDB(found);
    return 1;
}

int fpiHandle<fvDBObj>::open(fvMode mode) {
    const fpiOperationScope inOperation("fvHandle(fvDBObj)::open()");
    if (!isValidDB()) return fpiRefuse(fpieDBHandleNotValid, &h);
    // Opens the database the handle already names. Unlike the open by name, it does not set the
    // session's default database.
    return fomOpenDB(h.oid.db, uint8_t(mode)) == fomSuccess ? 1 : 0;
}

int fpiHandle<fvDBObj>::update() {
    const fpiOperationScope inOperation("fvHandle(fvDBObj)::update()");
    if (!isValidDB()) return fpiRefuse(fpieDBHandleNotValid, &h);
    link(session());
    return fomOpenDB(h.oid.db, fomDBModeUpdate) == fomSuccess ? 1 : 0;
}

fvMode fpiHandle<fvDBObj>::openMode() const {
    const fpiOperationScope inOperation("fvHandle(fvDBObj)::openMode()");
    assertKind(*this);
    uint8_t mode = 0;
    if (fomQueryDBStats(h.oid.db, &mode) != fomSuccess) return fvcNoOpen;
    // Any mode other than read or update is reported as fvcNoOpen, the same answer as for a failed
    // query.
    return mode == fomDBModeRead ? fvcRead : mode == fomDBModeUpdate ? fvcUpdate : fvcNoOpen;
}

int fpiHandle<fvDBObj>::close() const {
    const fpiOperationScope inOperation("fvHandle(fvDBObj)::close()");
    if (!isValidDB()) return fpiRefuse(fpieDBHandleNotValid, &h);
    if (fomCloseDB(h.oid.db, 1) != fomSuccess) return failNaming(*this, fpieCloseDB);
    return 1;
}

const char *fpiHandle<fvDBObj>::hostName() const {
    const fpiOperationScope inOperation("fvHandle(fvDBObj)::hostName()");
    return pathPart(h.oid.db, PathPart::Host);
}

const char *fpiHandle<fvDBObj>::pathName() const {
    const fpiOperationScope inOperation("fvHandle(fvDBObj)::pathName()");
    return pathPart(h.oid.db, PathPart::Path);
}

const char *fpiHandle<fvDBObj>::fileName() const {
    const fpiOperationScope inOperation("fvHandle(fvDBObj)::fileName()");
    return pathPart(h.oid.db, PathPart::File);
}

/* ---- Locks ------------------------------------------------------------------------------------ */

int fpiHandle<fvDBObj>::lock(fvLockMode mode) const {
    const fpiOperationScope inOperation("fvHandle(fvDBObj)::lock()");
    // The mode is checked first, so a call with both a bad mode and a bad handle reports the mode.
    if (mode > fpiMaxLockMode) return fpiRefuse(fpieLockModeNotValid, nullptr);
    if (!isValidDB()) return fpiRefuse(fpieDBHandleNotValid, &h);
    if (fomLockDB(h.oid.db, fomConvertMode(int(mode))) != fomSuccess)
        return failNaming(*this, fpieLockDB);
    return 1;
}

int fpiHandle<fvDBObj>::unlock() const {
    const fpiOperationScope inOperation("fvHandle(fvDBObj)::unlock()");
    if (!isValidDB()) return fpiRefuse(fpieDBHandleNotValid, &h);
    if (fomUnlockDB(h.oid.db) != fomSuccess) return failNaming(*this, fpieUnlockDB);
    return 1;
}

/* ---- Federation and default container -------------------------------------------------------- */

fpiHandle<fvFDObj> &fpiHandle<fvDBObj>::containedIn(fpiHandle<fvFDObj> &federation) const {
    const fpiOperationScope inOperation("fvHandle(fvDBObj)::containedIn()");
    if (!isValidDB()) {
        fpiReport(fpieDBHandleNotValid, &h);
        federation.nullify();
        return federation;
    }
    uint32_t number = 0;
    // A failed query becomes number 0, so the caller sees the failure as a federation handle
    // without a number. The other two forms rely on this one.
    if (fomDBinFD(h.oid.db, &number) != fomSuccess) number = 0;
    federation.setNumber(uint16_t(number));
    return federation;
}

fpiHandle<fvFDObj> fpiHandle<fvDBObj>::containedIn() const {
    fpiHandle<fvFDObj> federation;
    containedIn(federation);
    return federation;
}

fpiRef<fvFDObj> &fpiHandle<fvDBObj>::containedIn(fpiRef<fvFDObj> &federation) const {
    fpiHandle<fvFDObj> temporary;
    containedIn(temporary);
    federation = temporary;
    return federation;
}

fpiHandle<fvContObj> &fpiHandle<fvDBObj>::getDefaultContObj(fpiHandle<fvContObj> &container,
                                                            fvMode mode) const {
    const fpiOperationScope inOperation("fvHandle(fvDBObj)::getDefaultContObj()");
    // An invalid database leaves the caller's container handle untouched, whereas a failed opening
    // below leaves it nullified.
    if (!isValidDB()) {
        fpiReport(fpieDBHandleNotValid, &h);
        return container;
    }
    container.nullify();
    container.link(container.session());
    // The container is found by opening it, so fvcNoOpen has to open for reading first and close
    // the handle afterwards. Another mode is passed on as it is, and the container stays open.
    const int openIn = mode == fvcNoOpen ? int(fvcRead) : int(mode);
    if (fomOpenCObj(&container.h, h.oid.db, openIn, fpiDefaultContName) != fomSuccess) {
        container.nullify();
        fpiThrow();
        return container;
    }
    /* Without a mode the handle keeps only the container's identifier. */
    if (mode == fvcNoOpen) container.close(fvcCloseHandle);
    return container;
}

fpiHandle<fvContObj> fpiHandle<fvDBObj>::getDefaultContObj(fvMode mode) const {
    fpiHandle<fvContObj> container;
    getDefaultContObj(container, mode);
    return container;
}

fpiRef<fvContObj> &fpiHandle<fvDBObj>::getDefaultContObj(fpiRef<fvContObj> &container,
                                                         fvMode mode) const {
    fpiHandle<fvContObj> temporary;
    getDefaultContObj(temporary, mode);
    // Assigned in every case, so the reference loses its old value even when the database is
    // invalid, unlike the handle passed to the first form.
    container = temporary;
    return container;
}

/* ---- Containers, read-only flag, validity ------------------------------------------------------ */

int fpiHandle<fvDBObj>::numContObjs() const { return fomCountOCs(h.oid.db); }

unsigned char fpiHandle<fvDBObj>::isReadOnly() const {
    uint8_t flag = 0;
    // A flag that cannot be read also gives 0, so 0 alone does not prove that the database can be
    // written. tidy and change read the flag themselves and fail in that case.
    if (!fomGetDbReadMode(h.oid.db, &flag)) return 0;
    return flag;
}

int fpiHandle<fvDBObj>::setReadOnly(unsigned char flag) const {
    return fomSetReadMode(h.oid.db, flag);
}

int fpiHandle<fvDBObj>::isValid() const {
    if (h.kind != fpiKindDB) return 0;
    // Only a yes or no is wanted, so a database that does not exist must not produce messages.
    const fpiQuietScope quiet;
    return fomIsValidDB(h.oid.db) == fomSuccess ? 1 : 0;
}

int fpiHandle<fvDBObj>::tidy(FILE *log, const char *scratchHost,
                             const char *scratchDirectory) const {
    const fpiOperationScope inOperation("fvHandle(fvDBObj)::tidy()");
    if (!isValidDB()) return fpiRefuse(fpieDBHandleNotValid, &h);
    /* A read-only database's file is not to be rewritten: the member
     * fails without a message of its own. */
    uint8_t readOnly = 0;
    // A flag that cannot be read is treated like a set one: the file is rewritten only when the
    // database is known to be writable.
    if (fomGetDbReadMode(h.oid.db, &readOnly) != 1 || readOnly != 0) return fpiFail();
    if (fdcTidyDB(int(h.oid.db), log, scratchHost, scratchDirectory) != fdcSuccess)
        return fpiFail();
    return 1;
}

int fpiHandle<fvDBObj>::changePartition(const fpiHandle<fvAPObj> &partition) const {
    const fpiOperationScope inOperation("fvHandle(fvDBObj)::changePartition()");
    if (!isValidDB()) return fpiRefuse(fpieDBHandleNotValid, &h);
    if (!partition.isValidAP()) return fpiRefuse(fpieAPHandleNotValid, &partition.h);
    uint16_t current = 0;
    // The move needs both the old and the new partition, so the current one is looked up first. If
    // that fails, the second call is not made.
    if (fomLFDofDBRep(h.oid.db, &current) != fomSuccess ||
        fomLogMoveDB(h.oid.db, current, partition.h.oid.db) != fomSuccess)
        return fpiFail();
    return 1;
}

int fpiHandle<fvDBObj>::change(const char *newName, const char *host, const char *path,
                               FILE *log) const {
    const fpiOperationScope inOperation("fvHandle(fvDBObj)::change()");
    if (!isValidDB()) return fpiRefuse(fpieDBHandleNotValid, &h);
    /* A read-only database keeps its mapping; the refusal has no message
     * of its own. */
    uint8_t readOnly = 0;
    if (!fomGetDbReadMode(h.oid.db, &readOnly) || readOnly) return fpiFail();
    if (fdcChangeDB(int(h.oid.db), newName, host, path, log) != fdcSuccess) return fpiFail();
    return 1;
}

/* ---- Deletion ------------------------------------------------------------------------------------ */

int fpiDeleteDB(fpiHandle<fvDBObj> &handle) {
    if (!handle.isValidDB()) return fpiRefuse(fpieDBHandleNotValid, &handle.h);
    // Copied because the handle's number is cleared after the deletion, while the comparison with
    // the default database still needs it.
    const uint16_t number = handle.h.oid.db;
    /* The name goes with the database: fetch it for the message first. */
    const char *name = handle.name();
    // If the deletion fails, the handle and the session's default database are not changed by the
    // code below.
    if (fomDeleteDBwithDestructor(number, fpiClearHandle, invokeDestructor) != fomSuccess) {
        if (name != nullptr && name[0] != '\0') fpiRefuse(fpieDeleteDB, &handle.h, name);
        return fpiFail();
    }
    handle.setNumber(0);
    fpiSessionData *d = block();
    // The default must not go on naming a deleted database. Deleting 12 while the default is 12
    // sets it to 0; a default of 15 stays.
    if (d != nullptr && d->defaultDBHandle.h.oid.db == number) d->defaultDBHandle.setNumber(0);
    return 1;
}
