// Partitions, database images and replication for the Smalltalk side.
//
// The operations of the C++ interface exist twice: a plain fsg form that
// runs in the session current in the calling thread, and an stglue entry
// that makes its context current first and calls the plain form. The
// plain forms build their partition, database and container handles on
// their own stack from the numbers and the caller's record, so nothing of
// them outlives the call. The other entries pass straight to the C
// interface or the object manager.
#include <stdint.h>
#include <stdio.h>

#include <new>

#include "fv.h"
#include "fvc.h"
#include "fvst.h"
#include "fvst_heapitr.h"
#include "fvst_storage.h"
#include "fvst_check.h"
#include "objects/fom_dbavail.h"

namespace {

// The number a partition handle the kernel filled in names (0 for a null
// handle of any kind).
uint32_t partitionNumber(const fpiHandle<fvAPObj> &partition) {
    return partition.kind() == fpiKindAP ? partition.h.oid.db : 0;
}

// A heap iterator started by start(iterator), or null (and freed) when the
// start did not answer 1.
template <class T, class Start> void *startHeapItr(Start start, bool keepOnRefusal = false) {
    fvstItrOf<T> *heap = new (std::nothrow) fvstItrOf<T>();
    if (heap == nullptr) return nullptr;
    if (start(heap->itr) == 1 || keepOnRefusal) return static_cast<fvstHeapItr *>(heap);
    delete heap;
    return nullptr;
}

}  // namespace

extern "C" {

// ---- C++ interface operations: plain forms ------------------------------------------------

int32_t fsgAPDelete(uint32_t apNumber) {
    fpiHandle<fvAPObj> partition = fvstPartitionOf(apNumber);
    return fvDelete(partition);
}

int32_t fsgAPClose(uint32_t apNumber) { return fvstPartitionOf(apNumber).close(); }

int32_t fsgAPIsAvailable(uint32_t apNumber) {
    return uint8_t(fvstPartitionOf(apNumber).isAvailable());
}

int32_t fsgAPIsAvaliable(uint32_t apNumber) { return fsgAPIsAvailable(apNumber); }

int32_t fsgAPOpenMode(uint32_t apNumber) { return int32_t(fvstPartitionOf(apNumber).openMode()); }

int32_t fsgAPUpdate(uint32_t apNumber) { return fvstPartitionOf(apNumber).update(); }

int32_t fsgDBChangePartition(uint32_t dbNumber, uint32_t apNumber) {
    return fvstDatabaseOf(dbNumber).changePartition(fvstPartitionOf(apNumber));
}

int32_t fsgDBContainingPartition(uint32_t dbNumber) {
    fpiHandle<fvAPObj> partition;
    fvstDatabaseOf(dbNumber).containingPartition(partition);
    return int32_t(partitionNumber(partition));
}

int32_t fsgContControlledBy(fvstHandle *h) {
    if (!checkNull(h)) return 0;
    fvstContainerCopy copy(h);
    fpiHandle<fvAPObj> partition;
    copy.container.controlledBy(partition);
    return int32_t(partitionNumber(partition));
}

int32_t fsgContReturnControl(fvstHandle *h) {
    if (!checkNull(h)) return 0;
    fvstContainerCopy copy(h);
    return copy.container.returnControl();
}

int32_t fsgContTransferControl(fvstHandle *h, uint32_t apNumber) {
    if (!checkNull(h)) return 0;
    fvstContainerCopy copy(h);
    return copy.container.transferControl(fvstPartitionOf(apNumber));
}

int32_t fsgDBIsAvailable(uint32_t dbNumber) { return uint8_t(fvstDatabaseOf(dbNumber).isAvailable()); }

int32_t fsgDBIsReplicated(uint32_t dbNumber) {
    return uint8_t(fvstDatabaseOf(dbNumber).isReplicated());
}

int32_t fsgDBNumImages(uint32_t dbNumber) { return fvstDatabaseOf(dbNumber).numImages(); }

int32_t fsgDBHasImageIn(uint32_t dbNumber, uint32_t apNumber) {
    return uint8_t(fvstDatabaseOf(dbNumber).hasImageIn(fvstPartitionOf(apNumber)));
}

int32_t fsgDBIsImageAvailable(uint32_t dbNumber, uint32_t apNumber) {
    return uint8_t(fvstDatabaseOf(dbNumber).isImageAvailable(fvstPartitionOf(apNumber)));
}

const char *fsgDBGetImageFileName(uint32_t dbNumber, uint32_t apNumber) {
    return fvstDatabaseOf(dbNumber).getImageFileName(fvstPartitionOf(apNumber));
}

const char *fsgDBGetImageHostName(uint32_t dbNumber, uint32_t apNumber) {
    return fvstDatabaseOf(dbNumber).getImageHostName(fvstPartitionOf(apNumber));
}

const char *fsgDBGetImagePathName(uint32_t dbNumber, uint32_t apNumber) {
    return fvstDatabaseOf(dbNumber).getImagePathName(fvstPartitionOf(apNumber));
}

int32_t fsgDBGetImageWeight(uint32_t dbNumber, uint32_t apNumber) {
    return int32_t(fvstDatabaseOf(dbNumber).getImageWeight(fvstPartitionOf(apNumber)));
}

void fsgDBSetImageWeight(uint32_t dbNumber, uint32_t apNumber, uint32_t weight) {
    fvstDatabaseOf(dbNumber).setImageWeight(fvstPartitionOf(apNumber), weight);
}

int32_t fsgDBGetTieBreaker(uint32_t dbNumber) {
    return int32_t(partitionNumber(fvstDatabaseOf(dbNumber).getTieBreaker()));
}

void fsgDBSetTieBreaker(uint32_t dbNumber, uint32_t apNumber) {
    // Partition 0 gives the null partition handle, which removes the
    // tie-breaker.
    fvstDatabaseOf(dbNumber).setTieBreaker(fvstPartitionOf(apNumber));
}

void fsgDBReplicate(uint32_t dbNumber, uint32_t apNumber, const char *host, const char *path,
                    uint32_t weight) {
    fvstDatabaseOf(dbNumber).replicate(fvstPartitionOf(apNumber), host, path, weight);
}

void fsgDBDeleteImage(uint32_t dbNumber, uint32_t apNumber, uint32_t flag) {
    fpiHandle<fvDBObj> database = fvstDatabaseOf(dbNumber);
    database.deleteImage(fvstPartitionOf(apNumber), uint8_t(flag));
}

void *fsgInitContainerItr(uint32_t dbNumber, uint32_t mode, uint32_t filter) {
    const fpiHandle<fvDBObj> database = fvstDatabaseOf(dbNumber);
    return startHeapItr<fvContObj>([&](fpiItr<fvContObj> &itr) {
        return database.contains(itr, fvMode(mode), fvContainsFilter(uint16_t(filter)));
    });
}

void *fsgInitAPForDBsItr(uint32_t apNumber, uint32_t mode) {
    const fpiHandle<fvAPObj> partition = fvstPartitionOf(apNumber);
    return startHeapItr<fvDBObj>(
        [&](fpiItr<fvDBObj> &itr) { return partition.imagesContainedIn(itr, fvMode(mode)); });
}

void *fsgInitAPForContsItr(uint32_t apNumber, uint32_t mode) {
    const fpiHandle<fvAPObj> partition = fvstPartitionOf(apNumber);
    return startHeapItr<fvContObj>([&](fpiItr<fvContObj> &itr) {
        return partition.containersControlledBy(itr, fvMode(mode));
    });
}

void *fsgInitDBImageInAPItr(uint32_t dbNumber) {
    // The start's answer is not looked at: a refused start still gives the
    // iterator, whose first step ends it.
    const fpiHandle<fvDBObj> database = fvstDatabaseOf(dbNumber);
    return startHeapItr<fvAPObj>(
        [&](fpiItr<fvAPObj> &itr) { return database.partitionsContainingImage(itr); }, true);
}

int32_t fsgFvGetOfflineMode(void) { return int32_t(fvGetOfflineMode()); }

// ---- C++ interface operations: entries with a context ----------------------------------------

int32_t stglueAPDelete(uint32_t apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fsgAPDelete(apNumber);
}

int32_t stglueAPIsAvailable(uint32_t apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fsgAPIsAvailable(apNumber);
}

int32_t stglueAPOpenMode(uint32_t apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fsgAPOpenMode(apNumber);
}

int32_t stglueAPUpdate(uint32_t apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fsgAPUpdate(apNumber);
}

int32_t stglueAPReturnAll(uint32_t apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fvstPartitionOf(apNumber).returnAll();
}

int32_t stglueDBChangePartition(uint32_t dbNumber, uint32_t apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fsgDBChangePartition(dbNumber, apNumber);
}

int32_t stglueDBContainingPartition(uint32_t dbNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fsgDBContainingPartition(dbNumber) & 0xFFFF;
}

int32_t stglueContControlledBy(fvstHandle *h, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fsgContControlledBy(h) & 0xFFFF;
}

int32_t stglueContReturnControl(fvstHandle *h, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fsgContReturnControl(h);
}

int32_t stglueContTransferControl(fvstHandle *h, uint32_t apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fsgContTransferControl(h, apNumber);
}

int32_t stglueDBIsAvailable(uint32_t dbNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fsgDBIsAvailable(dbNumber);
}

int32_t stglueDBIsReplicated(uint32_t dbNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fsgDBIsReplicated(dbNumber);
}

int32_t stglueDBNumImages(uint32_t dbNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fsgDBNumImages(dbNumber);
}

int32_t stglueDBHasImageIn(uint32_t dbNumber, uint32_t apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fsgDBHasImageIn(dbNumber, apNumber);
}

int32_t stglueDBIsImageAvailable(uint32_t dbNumber, uint32_t apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fsgDBIsImageAvailable(dbNumber, apNumber);
}

const char *stglueDBGetImageFileName(uint32_t dbNumber, uint32_t apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    return fsgDBGetImageFileName(dbNumber, apNumber);
}

const char *stglueDBGetImageHostName(uint32_t dbNumber, uint32_t apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    return fsgDBGetImageHostName(dbNumber, apNumber);
}

const char *stglueDBGetImagePathName(uint32_t dbNumber, uint32_t apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    return fsgDBGetImagePathName(dbNumber, apNumber);
}

int32_t stglueDBGetImageWeight(uint32_t dbNumber, uint32_t apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fsgDBGetImageWeight(dbNumber, apNumber);
}

void stglueDBSetImageWeight(uint32_t dbNumber, uint32_t apNumber, uint32_t weight,
                            void *ctx) {
    if (!fvstEnterChecked(ctx)) return;
    fsgDBSetImageWeight(dbNumber, apNumber, weight);
}

int32_t stglueDBGetTieBreaker(uint32_t dbNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fsgDBGetTieBreaker(dbNumber) & 0xFFFF;
}

void stglueDBSetTieBreaker(uint32_t dbNumber, uint32_t apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return;
    fsgDBSetTieBreaker(dbNumber, apNumber);
}

void stglueDBReplicate(uint32_t dbNumber, uint32_t apNumber, const char *host, const char *path,
                       uint32_t weight, void *ctx) {
    if (!fvstEnterChecked(ctx)) return;
    fsgDBReplicate(dbNumber, apNumber, host, path, weight);
}

void stglueDBReplicate2(uint32_t dbNumber, uint32_t apNumber, uint32_t weight,
                        void *ctx) {
    if (!fvstEnterChecked(ctx)) return;
    // No host and no path: the kernel puts the image's file beside the
    // partition's system database.
    fsgDBReplicate(dbNumber, apNumber, nullptr, nullptr, weight);
}

void stglueDBDeleteImage(uint32_t dbNumber, uint32_t apNumber, uint32_t flag,
                         void *ctx) {
    if (!fvstEnterChecked(ctx)) return;
    fsgDBDeleteImage(dbNumber, apNumber, flag);
}

void *stglueInitContainerItr(uint32_t dbNumber, uint32_t mode, uint32_t filter,
                             void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    return fsgInitContainerItr(dbNumber, mode, filter);
}

void *stglueInitAPForDBsItr(uint32_t apNumber, uint32_t mode, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    return fsgInitAPForDBsItr(apNumber, mode);
}

void *stglueInitAPForContsItr(uint32_t apNumber, uint32_t mode, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    return fsgInitAPForContsItr(apNumber, mode);
}

void *stglueInitDBImageInAPItr(uint32_t dbNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    return fsgInitDBImageInAPItr(dbNumber);
}

// ---- Creating partitions and databases in partitions ----------------------------------------

int32_t stglueNewAP(uint32_t fdNumber, const char *systemName, const char *lockServerHost,
                    const char *sysDBFileHost, const char *sysDBFilePath,
                    const char *bootFileHost, const char *bootFilePath, const char *jnlDirHost,
                    const char *jnlDirPath, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(systemName) || !checkNull(lockServerHost)) return 0;
    fpiHandle<fvFDObj> federation = fvstFederationOf(fdNumber);
    federation.open(nullptr, fvcRead);
    // The constructor leaves the session's current partition null before
    // any refusal, so a failed creation gives 0.
    const fpiHandle<fvAPObj> partition =
        new (federation) fvAPObj(systemName, lockServerHost, sysDBFileHost, sysDBFilePath,
                                 bootFileHost, bootFilePath, jnlDirHost, jnlDirPath);
    return int32_t(partitionNumber(partition));
}

int32_t stglueCreateDBinAP(uint32_t fdNumber, uint32_t apNumber, const char *name,
                           uint32_t defaultContainerPages, uint32_t defaultContainerGrowth,
                           const char *host, const char *path, uint32_t imageWeight,
                           uint32_t dbNumber, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(name)) return 0;
    const fpiHandle<fvFDObj> federation = fvstFederationOf(fdNumber);
    const fpiHandle<fvAPObj> partition = fvstPartitionOf(apNumber);
    return fvstCreateDatabase(federation, &partition, name, defaultContainerPages,
                              defaultContainerGrowth, host, path, imageWeight, dbNumber);
}

// ---- C interface operations -------------------------------------------------------------------

int32_t stglueOpenAP(uint32_t fdNumber, const char *systemName, uint32_t mode,
                     void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(systemName)) return 0;
    return fciOpenAP(fdNumber, systemName, fvMode(mode));
}

int32_t stglueIsAPExist(uint32_t fdNumber, const char *systemName, void *ctx) {
    if (!fvstEnterChecked(ctx) || systemName == nullptr) return 0;
    return fciIsAPExist(fdNumber, systemName);
}

int32_t stglueIsAPValid(uint32_t apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fciIsAPValid(apNumber);
}

const char *stglueGetAPName(uint32_t apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    return fciGetAPName(apNumber);
}

const char *stglueGetAPLockServerHost(uint32_t apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    return fciGetAPLockServerHost(apNumber);
}

const char *stglueGetAPSysDBFileHost(uint32_t apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    return fciGetAPSysDBFileHost(apNumber);
}

const char *stglueGetAPSysDBFilePath(uint32_t apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    return fciGetAPSysDBFilePath(apNumber);
}

const char *stglueGetAPBootFileHost(uint32_t apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    return fciGetAPBootFileHost(apNumber);
}

const char *stglueGetAPBootFilePath(uint32_t apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    return fciGetAPBootFilePath(apNumber);
}

const char *stglueGetAPJnlDirHost(uint32_t apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    return fciGetAPJnlDirHost(apNumber);
}

const char *stglueGetAPJnlDirPath(uint32_t apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    return fciGetAPJnlDirPath(apNumber);
}

int32_t stglueChangeAP(uint32_t apNumber, const char *lockServerHost, const char *sysDBFileHost,
                       const char *sysDBFilePath, const char *bootFileHost,
                       const char *bootFilePath, const char *jnlDirHost, const char *jnlDirPath,
                       void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    for (const char *text : {lockServerHost, sysDBFileHost, sysDBFilePath, bootFileHost,
                             bootFilePath, jnlDirHost, jnlDirPath})
        if (!checkNull(text)) return 0;
    return fciChangeAP(apNumber, lockServerHost, sysDBFileHost, sysDBFilePath, bootFileHost,
                       bootFilePath, jnlDirHost, jnlDirPath);
}

int32_t stglueMarkAPOffline(uint32_t apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fciMarkAPOffline(apNumber);
}

int32_t stglueMarkAPOnline(uint32_t apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fciMarkAPOnline(apNumber);
}

int32_t stglueIsAPOffline(uint32_t apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fciIsAPOffline(apNumber);
}

int32_t stglueReturnAllAP(uint32_t apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fciReturnAllAP(apNumber);
}

int32_t stglueTransferControlDB(uint32_t dbNumber, uint32_t apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fciTransferControlDB(dbNumber, apNumber);
}

int32_t stglueReturnControlDB(uint32_t dbNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fciReturnControlDB(dbNumber);
}

int32_t stglueTransferControlContObj(fvstHandle *h, uint32_t apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return 0;
    return fciTransferControlContObj(&h->handle, apNumber);
}

int32_t sglueReturnControlContObj(fvstHandle *h, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return 0;
    return fciReturnControlContObj(&h->handle);
}

int32_t stglueContObjControlledBy(fvstHandle *h, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return 0;
    return int32_t(fciContObjControlledBy(&h->handle) & 0xFFFF);
}

int32_t stglueDBControlledBy(uint32_t dbNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fciDBControlledBy(dbNumber) & 0xFFFF;
}

int32_t stglueFDControlledBy(uint32_t fdNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fciFDControlledBy(fdNumber) & 0xFFFF;
}

int32_t stglueGetFDBootAP(uint32_t fdNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fciGetFDBootAP(fdNumber) & 0xFFFF;
}

int32_t stglueFDForAPsItrInit(uint32_t fdNumber, uint32_t mode, fciIterator *iterator,
                              void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(iterator)) return 0;
    return fciFDForAPsItrInit(fdNumber, fvMode(mode), iterator);
}

int32_t stglueFDForAPsItrNext(fciIterator *iterator, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(iterator)) return 0;
    return int32_t(fciFDForAPsItrNext(iterator) & 0xFFFF);
}

int32_t stglueAPForDBsItrInit(uint32_t apNumber, uint32_t mode, fciIterator *iterator,
                              void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(iterator)) return 0;
    return fciAPForDBsItrInit(apNumber, fvMode(mode), iterator);
}

int32_t stglueAPForDBsItrNext(fciIterator *iterator, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(iterator)) return 0;
    return int32_t(fciAPForDBsItrNext(iterator) & 0xFFFF);
}

int32_t stglueAPForContsItrInit(uint32_t apNumber, uint32_t mode, fciIterator *iterator,
                                void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(iterator)) return 0;
    return fciAPForContsItrInit(apNumber, fvMode(mode), iterator);
}

int32_t stglueAPForContsItrNext(fciIterator *iterator, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(iterator)) return 0;
    return fciAPForContsItrNext(iterator);
}

int32_t stglueDumpCatalog(uint32_t fdNumber, const char *reportPath, uint32_t fileNameFormat,
                          uint32_t flag, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(reportPath)) return 0;
    // A report file that cannot be opened is answered 0 with nothing
    // signalled: the kernel is not asked.
    FILE *report = fopen(reportPath, "w");
    if (report == nullptr) return 0;
    const int r = fciDumpCatalog(fdNumber, report, fileNameFormat, uint8_t(flag));
    fclose(report);
    return r;
}

// ---- Object manager and C++ interface settings ------------------------------------------------

int32_t stglueFvGetOfflineMode(void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fsgFvGetOfflineMode();
}

int32_t stglueFvSetOfflineMode(int32_t mode, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fvSetOfflineMode(fvOfflineMode(mode));
}

int32_t stglueEnableNonQuorumRead(uint32_t dbNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fomEnableNonQuorumRead(uint16_t(dbNumber));
}

int32_t stglueDisableNonQuorumRead(uint32_t dbNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fomDisableNonQuorumRead(uint16_t(dbNumber));
}

int32_t stglueIsNonQuorumReadEnabled(uint32_t dbNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fomIsNonQuorumReadEnabled(uint16_t(dbNumber));
}

int32_t stglueNegotiateDBView(uint32_t dbNumber, uint32_t flag, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fomNegotiateDBView(uint16_t(dbNumber), uint8_t(flag));
}

}  // extern "C"
