// Containers, databases and the federated database for the Smalltalk side.
//
// Most entries pass their numbers, texts and the caller's records to the
// C interface. Database creation, deletion and read-only state, the
// catalog change of a database file, container sizes and refresh, and the
// container walk of stglueGetContHandle use the C++ interface on handles
// built on the entry's own stack; the container's map version comes from
// the storage manager.
#include <stdint.h>
#include <stdio.h>

#include "fv.h"
#include "fvc.h"
#include "fvst.h"
#include "fvst_check.h"
#include "fvst_storage.h"
#include "storage/containers/fsm_ocset.h"

namespace {

// A report file opened for writing, closed when the entry returns.
class Report {
public:
    // A null path or a failed fopen both leave file_ null and neither is reported here, so a
    // caller has to test file() before writing. Mode "w" empties an existing file at once, before
    // the kernel is asked for anything.
    explicit Report(const char *path) : file_(path != nullptr ? fopen(path, "w") : nullptr) {}
    ~Report() {
        // fclose must not be given a null pointer, and a Report without a file is a normal state.
        if (file_ != nullptr) fclose(file_);
    }
    // A copy would hold the same FILE, and the second destructor would close it again.
    Report(const Report &) = delete;
    Report &operator=(const Report &) = delete;
    // The pointer is lent: it is good only while the Report lives, so it must not be kept past the
    // entry that made it.
    FILE *file() const { return file_; }

private:
    // Owned by this object; null when no path was given or the open failed.
    FILE *file_;
};

}  // namespace

// The result is found by comparison, not from a status: the session's default database number is
// noted, the creation runs, and the number on the resulting handle is compared with the note. The
// number argument is cut to its low 16 bits on the way to the constructor.
unsigned fvstCreateDatabase(const fpiHandle<fvFDObj> &federation,
                            const fpiHandle<fvAPObj> *partition, const char *name, unsigned pages,
                            unsigned growth, const char *host, const char *path, unsigned weight,
                            unsigned number) {
    // The placement hands the new database over as the session's default
    // database, which a refused or failed creation leaves as it was: the
    // number is only the new database's when it changed.
    const fpiSessionData *session = fpiSessionDataGetFunction();
    // Must be read before the creation, which may replace the default. Without a session the note
    // is 0, so whatever nonzero number comes back counts as new.
    const uint16_t before = session != nullptr ? session->defaultDBHandle.h.oid.db : 0;
    fvDBObj *made = partition != nullptr
                        ? new (federation, *partition)
                              fvDBObj(name, pages, growth, host, path, weight, uint16_t(number))
                        : new (federation)
                              fvDBObj(name, pages, growth, host, path, weight, uint16_t(number));
    const fpiHandle<fvDBObj> database(made);
    // The number is read only from a handle of database kind. Any other kind gives 0, which the
    // return below passes on as 0 whatever the earlier default was.
    const uint16_t after = database.kind() == fpiKindDB ? database.h.oid.db : 0;
    // With 5 as the default before, a handle numbered 7 returns 7, while one still numbered 5
    // means nothing was made and returns 0.
    return after != before ? after : 0;
}

extern "C" {

// ---- The federated database ------------------------------------------------------------------

int stglueLockFD(unsigned fdNumber, int mode, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fciLockFD(fdNumber, mode);
}

const char *stglueGetFDName(unsigned fdNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    return fciGetFDName(fdNumber);
}

const char *stglueGetFDLockServerName(unsigned fdNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    return fciGetFDLockServerName(fdNumber);
}

int stglueGetFDPageSize(unsigned fdNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fciGetFDPageSize(fdNumber);
}

int stglueGetFDOpenMode(unsigned fdNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fciGetFDOpenMode(fdNumber);
}

fvstHandle *stglueSetHandleByFDID(fvstHandle *h, unsigned fdNumber, void *ctx) {
    // The tests run left to right, so the record is looked at only after the context has been
    // accepted. Null is the only sign of refusal, since success hands back the caller's own
    // record.
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return nullptr;
    fciSetHandleByFDID(&h->handle, fdNumber);
    return h;
}

int stglueChangeFD(unsigned fdNumber, const char *text1, const char *text2, unsigned number,
                   const char *reportPath, void *ctx) {
    // The path is required here, unlike in stglueChangeDB, which falls back to standard output.
    if (!fvstEnterChecked(ctx) || !checkNull(reportPath)) return 0;
    // No report file, no change: the kernel is not asked.
    const Report report(reportPath);
    if (report.file() == nullptr) return 0;
    // The return value is computed before report is destroyed, so the file stays open for the
    // whole kernel call and is closed right after it.
    return fciChangeFD(fdNumber, text1, text2, number, report.file());
}

int stglueTidyFD(unsigned fdNumber, const char *reportPath, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(reportPath)) return 0;
    const Report report(reportPath);
    if (report.file() == nullptr) return 0;
    return fciTidyFD(fdNumber, report.file());
}

int stglueFDItrInit(unsigned fdNumber, int mode, fciIterator *iterator, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(iterator)) return 0;
    // The iterator belongs to the caller and carries the walk from one entry to the next. It has
    // to be set up here before stglueFDItrNext gets it, because that entry tests only for null.
    return fciFDItrInit(fdNumber, fvMode(mode), iterator);
}

int stglueFDItrNext(fciIterator *iterator, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(iterator)) return 0;
    // Only the low 16 bits are handed back, the width of a database number: 0x10005 would come out
    // as 5.
    return int(fciFDItrNext(iterator) & 0xFFFF);
}

int stglueFDScanItrInit(unsigned fdNumber, unsigned typeN, int mode, fciIterator *iterator,
                        void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(iterator)) return 0;
    return fciFDScanItrInit(fdNumber, typeN, fvMode(mode), iterator);
}

int stglueFDScanItrNext(fciIterator *iterator, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(iterator)) return 0;
    return fciFDScanItrNext(iterator);
}

// ---- Databases ---------------------------------------------------------------------------------

int stglueNewDB(unsigned fdNumber, const char *name, unsigned defaultContainerPages,
                unsigned defaultContainerGrowth, const char *host, const char *path,
                unsigned imageWeight, unsigned dbNumber, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(name)) return 0;
    fpiHandle<fvFDObj> federation;
    // Narrowed to 16 bits, so 65537 would name federation 1.
    federation.setNumber(uint16_t(fdNumber));
    federation.open(nullptr, fvcRead);
    // The null partition selects the form of creation that is placed by the federation alone. The
    // 0 for a failed creation passes through unchanged.
    return int(fvstCreateDatabase(federation, nullptr, name, defaultContainerPages,
                                  defaultContainerGrowth, host, path, imageWeight, dbNumber));
}

int stglueOpenDB(unsigned fdNumber, const char *name, int mode, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(name)) return 0;
    return fciOpenDB(fdNumber, name, fvMode(mode));
}

int stglueDeleteDB(unsigned dbNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    fpiHandle<fvDBObj> database = fvstDatabaseOf(dbNumber);
    return fvDelete(database);
}

int stglueIsDBExist(unsigned fdNumber, const char *name, void *ctx) {
    // A null name or a zero number is simply answered as not existing, without checkNull. The
    // number is tested after narrowing, so 65536 counts as zero too.
    if (!fvstEnterChecked(ctx) || name == nullptr || uint16_t(fdNumber) == 0) return 0;
    return fciIsDBExist(fdNumber, name);
}

int stglueIsDBValid(unsigned dbNumber, void *ctx) {
    if (!fvstEnterChecked(ctx) || uint16_t(dbNumber) == 0) return 0;
    return fciIsDBValid(dbNumber);
}

const char *stglueGetDBName(unsigned dbNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    return fciGetDBName(dbNumber);
}

const char *stglueGetDBHostName(unsigned dbNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    return fciGetDBHostName(dbNumber);
}

const char *stglueGetDBFileName(unsigned dbNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    return fciGetDBFileName(dbNumber);
}

int stglueGetDBOpenMode(unsigned dbNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fciGetDBOpenMode(dbNumber);
}

int stglueGetDBId(fvstHandle *h, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return 0;
    return int(fciGetDBID(&h->handle) & 0xFFFF);
}

fvstHandle *stglueSetHandleByDBID(fvstHandle *h, unsigned dbNumber, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return nullptr;
    fciSetHandleByDBID(&h->handle, dbNumber);
    return h;
}

// No checks are made here because the entry called below makes them on the same record and
// context.
fvstHandle *stglueSetHandleByAPID(fvstHandle *h, unsigned number, void *ctx) {
    // Kept as the Smalltalk side has always had it: the handle becomes a
    // database handle of the number, as stglueSetHandleByDBID makes it.
    return stglueSetHandleByDBID(h, number, ctx);
}

int stglueIsReadOnly(unsigned dbNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fvstDatabaseOf(dbNumber).isReadOnly();
}

// Nothing is returned, so a refused entry looks the same to the caller as a completed one. Only
// the low 8 bits of flag are passed on: 1 arrives as 1, but 256 would arrive as 0.
void stglueSetReadOnly(unsigned dbNumber, int flag, void *ctx) {
    if (!fvstEnterChecked(ctx)) return;
    fvstDatabaseOf(dbNumber).setReadOnly(uint8_t(flag));
}

int stglueChangeDB(unsigned dbNumber, const char *text1, const char *host, const char *path,
                   const char *reportPath, void *ctx) {
    // reportPath is left out of the checks on purpose, since null is a valid choice here.
    if (!fvstEnterChecked(ctx)) return 0;
    // Without a report file (none named, or it cannot be opened) the change
    // still runs and reports to standard output.
    const Report report(reportPath);
    // The number enters through an identifier whose other three fields are 0, and the handle is
    // then built from that reference.
    const fpiRef<fvDBObj> ref(fvId{uint16_t(dbNumber), 0, 0, 0});
    const fpiHandle<fvDBObj> database(ref);
    // Standard output is passed directly and never held by report, so the destructor does not
    // close it.
    return database.change(text1, host, path, report.file() != nullptr ? report.file() : stdout);
}

int stglueDBItrInit(unsigned dbNumber, int mode, fciIterator *iterator, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(iterator)) return 0;
    return fciDBItrInit(dbNumber, fvMode(mode), iterator);
}

int stglueDBItrNext(fciIterator *iterator, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(iterator)) return 0;
    return fciDBItrNext(iterator);
}

int stglueDBScanItrInit(unsigned dbNumber, unsigned typeN, int mode, fciIterator *iterator,
                        void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(iterator)) return 0;
    return fciDBScanItrInit(dbNumber, typeN, fvMode(mode), iterator);
}

int stglueDBScanItrNext(fciIterator *iterator, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(iterator)) return 0;
    return fciDBScanItrNext(iterator);
}

// ---- Containers --------------------------------------------------------------------------------

int stglueCreateContObj(unsigned typeN, fvstHandle *nearHandle, const char *name, unsigned hash,
                        unsigned initialPages, unsigned percentGrowth, fvstHandle *out, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(nearHandle) || !checkNull(out)) return 0;
    // An empty name is no name.
    const char *named = name != nullptr && name[0] != '\0' ? name : nullptr;
    return fciCreateContObj(typeN, &nearHandle->handle, named, hash, initialPages, percentGrowth,
                            &out->handle);
}

int stglueOpenContObj(unsigned dbNumber, const char *name, int mode, fvstHandle *out, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(name) || !checkNull(out)) return 0;
    return fciOpenContObj(dbNumber, name, fvMode(mode), &out->handle);
}

int stglueCloseContObj(fvstHandle *h, int closeMode, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return 0;
    return fciCloseContObj(&h->handle, closeMode);
}

int stglueIsContObjExist(unsigned dbNumber, const char *name, void *ctx) {
    if (!fvstEnterChecked(ctx) || name == nullptr || uint16_t(dbNumber) == 0) return 0;
    return fciIsContObjExist(dbNumber, name);
}

int stglueIsContObjExistOpen(unsigned dbNumber, const char *name, int mode, fvstHandle *out,
                             void *ctx) {
    // These cases return before out is checked, so a lookup without a name or database answers 0
    // even when out is null.
    if (!fvstEnterChecked(ctx) || name == nullptr || uint16_t(dbNumber) == 0) return 0;
    if (!checkNull(out)) return 0;
    return fciIsContObjExistOpen(dbNumber, name, fvMode(mode), &out->handle);
}

int stglueGetDefaultContObj(unsigned dbNumber, fvstHandle *out, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(out)) return 0;
    return fciGetDefaultContObj(dbNumber, &out->handle);
}

int stglueGetDefaultContObjOpen(unsigned dbNumber, int mode, fvstHandle *out, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(out)) return 0;
    return fciGetDefaultContObjOpen(dbNumber, fvMode(mode), &out->handle);
}

const char *stglueGetContObjName(fvstHandle *h, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return nullptr;
    return fciGetContObjName(&h->handle);
}

int stglueContObjContainedIn(fvstHandle *h, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return 0;
    return int(fciContObjContainedIn(&h->handle) & 0xFFFF);
}

int stglueIsContObjUpdated(fvstHandle *h, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return 0;
    return fciIsContObjUpdated(&h->handle);
}

int stglueContScanItrInit(fvstHandle *h, unsigned typeN, int mode, fciIterator *iterator,
                          void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h) || !checkNull(iterator)) return 0;
    return fciContScanItrInit(&h->handle, typeN, fvMode(mode), iterator);
}

int stglueContScanItrNext(fciIterator *iterator, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(iterator)) return 0;
    return fciContScanItrNext(iterator);
}

int stglueRefreshOpen(fvstHandle *h, int mode, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return 0;
    // Working on a copy leaves the caller's record as it was; a reference taken by the copy is
    // given back on return.
    const fvstContainerCopy copy(h);
    // Starts at 0 so that the answer is 0 if refreshOpen leaves it unwritten. The entry returns
    // this flag, not the outcome of the call.
    unsigned char changed = 0;
    copy.container.refreshOpen(fvMode(mode), &changed, 0);
    return changed;
}

int stglueContNumPhysicalPages(fvstHandle *h, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return 0;
    fvstContainerCopy copy(h);
    return copy.container.nPage();
}

int stglueContNumLogicalPages(fvstHandle *h, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return 0;
    fvstContainerCopy copy(h);
    return copy.container.numLogicalPages();
}

int stglueGetContObjTimestamp(fvstHandle *h, void *ctx) {
    // Failure is -1 here, not 0 as in the neighbouring entries, so that it cannot be mistaken for
    // a version of 0.
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return -1;
    const fvstContainerCopy copy(h);
    copy.container.open(fvcRead);
    // Declared after copy and therefore destroyed before it: the operation ends first, then the
    // copy gives up its container reference.
    const fpiOperationScope inOperation("stglueGetContObjTimestamp");
    const fvId id = copy.container.id();
    unsigned version = 0;
    // version is used only when the call answers exactly 1; any other answer is a failure.
    if (fsmOcVersionNo(id.db, id.oc, &version) != 1) return -1;
    return int(version);
}

int stglueGetContHandle(unsigned dbOc, void *word, void *ctx) {
    // The second argument is one word of the caller's, received by value:
    // the container found is not stored anywhere, least of all in a record
    // the word might name.
    (void)word;
    if (!fvstEnterChecked(ctx)) return 0;
    // The upper half of the word is the database and the lower half the container: 0x00020005 asks
    // for container 5 of database 2.
    const uint16_t db = uint16_t(dbOc >> 16);
    const uint16_t oc = uint16_t(dbOc & 0xFFFF);
    const fpiHandle<fvDBObj> database = fvstDatabaseOf(db);
    fpiItr<fvContObj> itr;
    // Stays all zero when the walk cannot start or finds no match, which makes the result 0.
    fvId found{0, 0, 0, 0};
    if (database.contains(itr, fvcNoOpen, fvcAllContObjs) == 1) {
        while (itr.next()) {
            const fvId id = itr.id();
            // Comparing the container field is enough, because the walk covers a single database.
            // The walk stops at the first match.
            if (id.oc == oc) {
                found = id;
                break;
            }
        }
    }
    // Page and slot share one word: page 3 and slot 1 give 0x00030001, or 196609. The cast keeps
    // the shift unsigned, so a page of 32768 or more can reach the top bit; the int returned is
    // then negative and should be read as a bit pattern.
    return int((unsigned(found.page) << 16) | found.slot);
}

}  // extern "C"
