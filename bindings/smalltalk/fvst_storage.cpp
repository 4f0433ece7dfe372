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
    explicit Report(const char *path) : file_(path != nullptr ? fopen(path, "w") : nullptr) {}
    ~Report() {
        if (file_ != nullptr) fclose(file_);
    }
    Report(const Report &) = delete;
    Report &operator=(const Report &) = delete;
    FILE *file() const { return file_; }

private:
    FILE *file_;
};

}  // namespace

uint32_t fvstCreateDatabase(const fpiHandle<fvFDObj> &federation,
                            const fpiHandle<fvAPObj> *partition, const char *name, uint32_t pages,
                            uint32_t growth, const char *host, const char *path, uint32_t weight,
                            uint32_t number) {
    // The placement hands the new database over as the session's default
    // database, which a refused or failed creation leaves as it was: the
    // number is only the new database's when it changed.
    const fpiSessionData *session = fpiSessionDataGetFunction();
    const uint16_t before = session != nullptr ? session->defaultDBHandle.h.oid.db : 0;
    fvDBObj *made = partition != nullptr
                        ? new (federation, *partition)
                              fvDBObj(name, pages, growth, host, path, weight, uint16_t(number))
                        : new (federation)
                              fvDBObj(name, pages, growth, host, path, weight, uint16_t(number));
    const fpiHandle<fvDBObj> database(made);
    const uint16_t after = database.kind() == fpiKindDB ? database.h.oid.db : 0;
    return after != before ? after : 0;
}

extern "C" {

// ---- The federated database ------------------------------------------------------------------

int32_t stglueLockFD(uint32_t fdNumber, int32_t mode, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fciLockFD(fdNumber, mode);
}

const char *stglueGetFDName(uint32_t fdNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    return fciGetFDName(fdNumber);
}

const char *stglueGetFDLockServerName(uint32_t fdNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    return fciGetFDLockServerName(fdNumber);
}

int32_t stglueGetFDPageSize(uint32_t fdNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fciGetFDPageSize(fdNumber);
}

int32_t stglueGetFDOpenMode(uint32_t fdNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fciGetFDOpenMode(fdNumber);
}

fvstHandle *stglueSetHandleByFDID(fvstHandle *h, uint32_t fdNumber, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return nullptr;
    fciSetHandleByFDID(&h->handle, fdNumber);
    return h;
}

int32_t stglueChangeFD(uint32_t fdNumber, const char *text1, const char *text2, uint32_t number,
                       const char *reportPath, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(reportPath)) return 0;
    // No report file, no change: the kernel is not asked.
    const Report report(reportPath);
    if (report.file() == nullptr) return 0;
    return fciChangeFD(fdNumber, text1, text2, number, report.file());
}

int32_t stglueTidyFD(uint32_t fdNumber, const char *reportPath, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(reportPath)) return 0;
    const Report report(reportPath);
    if (report.file() == nullptr) return 0;
    return fciTidyFD(fdNumber, report.file());
}

int32_t stglueFDItrInit(uint32_t fdNumber, uint32_t mode, fciIterator *iterator,
                        void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(iterator)) return 0;
    return fciFDItrInit(fdNumber, fvMode(mode), iterator);
}

int32_t stglueFDItrNext(fciIterator *iterator, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(iterator)) return 0;
    return int32_t(fciFDItrNext(iterator) & 0xFFFF);
}

int32_t stglueFDScanItrInit(uint32_t fdNumber, uint32_t typeN, uint32_t mode,
                            fciIterator *iterator, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(iterator)) return 0;
    return fciFDScanItrInit(fdNumber, typeN, fvMode(mode), iterator);
}

int32_t stglueFDScanItrNext(fciIterator *iterator, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(iterator)) return 0;
    return fciFDScanItrNext(iterator);
}

// ---- Databases ---------------------------------------------------------------------------------

int32_t stglueNewDB(uint32_t fdNumber, const char *name, uint32_t defaultContainerPages,
                    uint32_t defaultContainerGrowth, const char *host, const char *path,
                    uint32_t imageWeight, uint32_t dbNumber, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(name)) return 0;
    fpiHandle<fvFDObj> federation;
    federation.setNumber(uint16_t(fdNumber));
    federation.open(nullptr, fvcRead);
    return int32_t(fvstCreateDatabase(federation, nullptr, name, defaultContainerPages,
                                      defaultContainerGrowth, host, path, imageWeight, dbNumber));
}

int32_t stglueOpenDB(uint32_t fdNumber, const char *name, uint32_t mode, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(name)) return 0;
    return fciOpenDB(fdNumber, name, fvMode(mode));
}

int32_t stglueDeleteDB(uint32_t dbNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    fpiHandle<fvDBObj> database = fvstDatabaseOf(dbNumber);
    return fvDelete(database);
}

int32_t stglueIsDBExist(uint32_t fdNumber, const char *name, void *ctx) {
    if (!fvstEnterChecked(ctx) || name == nullptr || uint16_t(fdNumber) == 0) return 0;
    return fciIsDBExist(fdNumber, name);
}

int32_t stglueIsDBValid(uint32_t dbNumber, void *ctx) {
    if (!fvstEnterChecked(ctx) || uint16_t(dbNumber) == 0) return 0;
    return fciIsDBValid(dbNumber);
}

const char *stglueGetDBName(uint32_t dbNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    return fciGetDBName(dbNumber);
}

const char *stglueGetDBHostName(uint32_t dbNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    return fciGetDBHostName(dbNumber);
}

const char *stglueGetDBFileName(uint32_t dbNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    return fciGetDBFileName(dbNumber);
}

int32_t stglueGetDBOpenMode(uint32_t dbNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fciGetDBOpenMode(dbNumber);
}

int32_t stglueGetDBId(fvstHandle *h, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return 0;
    return int32_t(fciGetDBID(&h->handle) & 0xFFFF);
}

fvstHandle *stglueSetHandleByDBID(fvstHandle *h, uint32_t dbNumber, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return nullptr;
    fciSetHandleByDBID(&h->handle, dbNumber);
    return h;
}

fvstHandle *stglueSetHandleByAPID(fvstHandle *h, uint32_t number, void *ctx) {
    // Kept as the Smalltalk side has always had it: the handle becomes a
    // database handle of the number, as stglueSetHandleByDBID makes it.
    return stglueSetHandleByDBID(h, number, ctx);
}

int32_t stglueIsReadOnly(uint32_t dbNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fvstDatabaseOf(dbNumber).isReadOnly();
}

void stglueSetReadOnly(uint32_t dbNumber, uint32_t flag, void *ctx) {
    if (!fvstEnterChecked(ctx)) return;
    fvstDatabaseOf(dbNumber).setReadOnly(uint8_t(flag));
}

int32_t stglueChangeDB(uint32_t dbNumber, const char *text1, const char *host, const char *path,
                       const char *reportPath, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    // Without a report file (none named, or it cannot be opened) the change
    // still runs and reports to standard output.
    const Report report(reportPath);
    const fpiRef<fvDBObj> ref(fvId{uint16_t(dbNumber), 0, 0, 0});
    const fpiHandle<fvDBObj> database(ref);
    return database.change(text1, host, path, report.file() != nullptr ? report.file() : stdout);
}

int32_t stglueDBItrInit(uint32_t dbNumber, uint32_t mode, fciIterator *iterator,
                        void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(iterator)) return 0;
    return fciDBItrInit(dbNumber, fvMode(mode), iterator);
}

int32_t stglueDBItrNext(fciIterator *iterator, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(iterator)) return 0;
    return fciDBItrNext(iterator);
}

int32_t stglueDBScanItrInit(uint32_t dbNumber, uint32_t typeN, uint32_t mode,
                            fciIterator *iterator, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(iterator)) return 0;
    return fciDBScanItrInit(dbNumber, typeN, fvMode(mode), iterator);
}

int32_t stglueDBScanItrNext(fciIterator *iterator, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(iterator)) return 0;
    return fciDBScanItrNext(iterator);
}

// ---- Containers --------------------------------------------------------------------------------

int32_t stglueCreateContObj(uint32_t typeN, fvstHandle *nearHandle, const char *name,
                            uint32_t hash, uint32_t initialPages, uint32_t percentGrowth,
                            fvstHandle *out, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(nearHandle) || !checkNull(out)) return 0;
    // An empty name is no name.
    const char *named = name != nullptr && name[0] != '\0' ? name : nullptr;
    return fciCreateContObj(typeN, &nearHandle->handle, named, hash, initialPages, percentGrowth,
                            &out->handle);
}

int32_t stglueOpenContObj(uint32_t dbNumber, const char *name, uint32_t mode, fvstHandle *out,
                          void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(name) || !checkNull(out)) return 0;
    return fciOpenContObj(dbNumber, name, fvMode(mode), &out->handle);
}

int32_t stglueCloseContObj(fvstHandle *h, int32_t closeMode, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return 0;
    return fciCloseContObj(&h->handle, closeMode);
}

int32_t stglueIsContObjExist(uint32_t dbNumber, const char *name, void *ctx) {
    if (!fvstEnterChecked(ctx) || name == nullptr || uint16_t(dbNumber) == 0) return 0;
    return fciIsContObjExist(dbNumber, name);
}

int32_t stglueIsContObjExistOpen(uint32_t dbNumber, const char *name, uint32_t mode,
                                 fvstHandle *out, void *ctx) {
    if (!fvstEnterChecked(ctx) || name == nullptr || uint16_t(dbNumber) == 0) return 0;
    if (!checkNull(out)) return 0;
    return fciIsContObjExistOpen(dbNumber, name, fvMode(mode), &out->handle);
}

int32_t stglueGetDefaultContObj(uint32_t dbNumber, fvstHandle *out, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(out)) return 0;
    return fciGetDefaultContObj(dbNumber, &out->handle);
}

int32_t stglueGetDefaultContObjOpen(uint32_t dbNumber, uint32_t mode, fvstHandle *out,
                                    void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(out)) return 0;
    return fciGetDefaultContObjOpen(dbNumber, fvMode(mode), &out->handle);
}

const char *stglueGetContObjName(fvstHandle *h, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return nullptr;
    return fciGetContObjName(&h->handle);
}

int32_t stglueContObjContainedIn(fvstHandle *h, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return 0;
    return int32_t(fciContObjContainedIn(&h->handle) & 0xFFFF);
}

int32_t stglueIsContObjUpdated(fvstHandle *h, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return 0;
    return fciIsContObjUpdated(&h->handle);
}

int32_t stglueContScanItrInit(fvstHandle *h, uint32_t typeN, uint32_t mode,
                              fciIterator *iterator, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h) || !checkNull(iterator)) return 0;
    return fciContScanItrInit(&h->handle, typeN, fvMode(mode), iterator);
}

int32_t stglueContScanItrNext(fciIterator *iterator, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(iterator)) return 0;
    return fciContScanItrNext(iterator);
}

int32_t stglueRefreshOpen(fvstHandle *h, uint32_t mode, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return 0;
    const fvstContainerCopy copy(h);
    unsigned char changed = 0;
    copy.container.refreshOpen(fvMode(mode), &changed, 0);
    return changed;
}

int32_t stglueContNumPhysicalPages(fvstHandle *h, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return 0;
    fvstContainerCopy copy(h);
    return copy.container.nPage();
}

int32_t stglueContNumLogicalPages(fvstHandle *h, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return 0;
    fvstContainerCopy copy(h);
    return copy.container.numLogicalPages();
}

int32_t stglueGetContObjTimestamp(fvstHandle *h, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return -1;
    const fvstContainerCopy copy(h);
    copy.container.open(fvcRead);
    const fpiOperationScope inOperation("stglueGetContObjTimestamp");
    const fvId id = copy.container.id();
    uint32_t version = 0;
    if (fsmOcVersionNo(id.db, id.oc, &version) != 1) return -1;
    return int32_t(version);
}

int32_t stglueGetContHandle(uint32_t dbOc, void *word, void *ctx) {
    // The second argument is one word of the caller's, received by value:
    // the container found is not stored anywhere, least of all in a record
    // the word might name.
    (void)word;
    if (!fvstEnterChecked(ctx)) return 0;
    const uint16_t db = uint16_t(dbOc >> 16);
    const uint16_t oc = uint16_t(dbOc & 0xFFFF);
    const fpiHandle<fvDBObj> database = fvstDatabaseOf(db);
    fpiItr<fvContObj> itr;
    fvId found{0, 0, 0, 0};
    if (database.contains(itr, fvcNoOpen, fvcAllContObjs) == 1) {
        while (itr.next()) {
            const fvId id = itr.id();
            if (id.oc == oc) {
                found = id;
                break;
            }
        }
    }
    return int32_t((uint32_t(found.page) << 16) | found.slot);
}

}  // extern "C"
