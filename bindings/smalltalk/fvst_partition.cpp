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
unsigned partitionNumber(const fpiHandle<fvAPObj> &partition) {
    // The kind is tested before h.oid.db is read, so a handle that names something other than a
    // partition gives 0 instead of that object's number.
    return partition.kind() == fpiKindAP ? partition.h.oid.db : 0;
}

// A heap iterator started by start(iterator), or null (and freed) when the
// start did not answer 1.
template <class T, class Start> void *startHeapItr(Start start, bool keepOnRefusal = false) {
    // The nothrow form turns a failed allocation into null, which the extern "C" callers can
    // return; an exception would have to cross the C boundary.
    fvstItrOf<T> *heap = new (std::nothrow) fvstItrOf<T>();
    if (heap == nullptr) return nullptr;
    // The cast to fvstHeapItr comes before the conversion to void *. The receiver gets the address
    // of that base, so whoever turns the void * back must cast it to fvstHeapItr, not to
    // fvstItrOf<T>.
    if (start(heap->itr) == 1 || keepOnRefusal) return static_cast<fvstHeapItr *>(heap);
    delete heap;
    return nullptr;
}

}  // namespace

extern "C" {

// ---- C++ interface operations: plain forms ------------------------------------------------

int fsgAPDelete(unsigned apNumber) {
    // The handle is a local made from the number, and the answer of fvDelete goes back unchanged.
    // The caller holds just the number, which may no longer name a partition afterwards.
    fpiHandle<fvAPObj> partition = fvstPartitionOf(apNumber);
    return fvDelete(partition);
}

int fsgAPClose(unsigned apNumber) { return fvstPartitionOf(apNumber).close(); }

// The answer is cut to one unsigned byte before it widens to int, so a byte of 0xFF arrives as 255
// and not as -1. Callers should test for nonzero unless they know the kernel's exact value.
int fsgAPIsAvailable(unsigned apNumber) { return uint8_t(fvstPartitionOf(apNumber).isAvailable()); }

// This second exported spelling forwards to fsgAPIsAvailable, so the two give the same answer.
// Both names are linked by their exact spelling and have to stay.
int fsgAPIsAvaliable(unsigned apNumber) { return fsgAPIsAvailable(apNumber); }

int fsgAPOpenMode(unsigned apNumber) { return int(fvstPartitionOf(apNumber).openMode()); }

int fsgAPUpdate(unsigned apNumber) { return fvstPartitionOf(apNumber).update(); }

// The database is the one acted on and the partition is its destination. Both arguments are plain
// unsigned numbers, so the compiler does not notice if a caller swaps them.
int fsgDBChangePartition(unsigned dbNumber, unsigned apNumber) {
    return fvstDatabaseOf(dbNumber).changePartition(fvstPartitionOf(apNumber));
}

// The kernel reports through the handle argument, not through a return value used here. If the
// handle does not come back as a partition handle, partitionNumber makes the answer 0.
int fsgDBContainingPartition(unsigned dbNumber) {
    fpiHandle<fvAPObj> partition;
    fvstDatabaseOf(dbNumber).containingPartition(partition);
    return int(partitionNumber(partition));
}

// The null check has to come first because the copy is built from the record behind h. The kernel
// then works on the copy's container, and the controlling partition comes back as a number, or 0
// if none was filled in.
int fsgContControlledBy(fvstHandle *h) {
    if (!checkNull(h)) return 0;
    fvstContainerCopy copy(h);
    fpiHandle<fvAPObj> partition;
    copy.container.controlledBy(partition);
    return int(partitionNumber(partition));
}

int fsgContReturnControl(fvstHandle *h) {
    if (!checkNull(h)) return 0;
    fvstContainerCopy copy(h);
    return copy.container.returnControl();
}

// The transfer is asked of the stack copy, as in fsgContControlledBy. A null h answers 0 before a
// partition handle is made, while apNumber goes on without a check here.
int fsgContTransferControl(fvstHandle *h, unsigned apNumber) {
    if (!checkNull(h)) return 0;
    fvstContainerCopy copy(h);
    return copy.container.transferControl(fvstPartitionOf(apNumber));
}

int fsgDBIsAvailable(unsigned dbNumber) { return uint8_t(fvstDatabaseOf(dbNumber).isAvailable()); }

int fsgDBIsReplicated(unsigned dbNumber) {
    return uint8_t(fvstDatabaseOf(dbNumber).isReplicated());
}

int fsgDBNumImages(unsigned dbNumber) { return fvstDatabaseOf(dbNumber).numImages(); }

// The byte cast works as in fsgAPIsAvailable. This asks whether an image exists in the partition,
// which is a different question from fsgDBIsImageAvailable, so one answer cannot stand in for the
// other.
int fsgDBHasImageIn(unsigned dbNumber, unsigned apNumber) {
    return uint8_t(fvstDatabaseOf(dbNumber).hasImageIn(fvstPartitionOf(apNumber)));
}

int fsgDBIsImageAvailable(unsigned dbNumber, unsigned apNumber) {
    return uint8_t(fvstDatabaseOf(dbNumber).isImageAvailable(fvstPartitionOf(apNumber)));
}

// The kernel's pointer is handed on as it is: no copy is made and nothing is allocated for the
// caller, who therefore has nothing to free.
const char *fsgDBGetImageFileName(unsigned dbNumber, unsigned apNumber) {
    return fvstDatabaseOf(dbNumber).getImageFileName(fvstPartitionOf(apNumber));
}

const char *fsgDBGetImageHostName(unsigned dbNumber, unsigned apNumber) {
    return fvstDatabaseOf(dbNumber).getImageHostName(fvstPartitionOf(apNumber));
}

const char *fsgDBGetImagePathName(unsigned dbNumber, unsigned apNumber) {
    return fvstDatabaseOf(dbNumber).getImagePathName(fvstPartitionOf(apNumber));
}

// The weight is converted to int for the return, although fsgDBSetImageWeight takes it as
// unsigned. Weights up to 2147483647 read back with the same value.
int fsgDBGetImageWeight(unsigned dbNumber, unsigned apNumber) {
    return int(fvstDatabaseOf(dbNumber).getImageWeight(fvstPartitionOf(apNumber)));
}

void fsgDBSetImageWeight(unsigned dbNumber, unsigned apNumber, unsigned weight) {
    fvstDatabaseOf(dbNumber).setImageWeight(fvstPartitionOf(apNumber), weight);
}

// A database whose tie-breaker handle is null reads as 0, which is also the number that
// fsgDBSetTieBreaker takes to remove it. A value read here can therefore be written back
// unchanged.
int fsgDBGetTieBreaker(unsigned dbNumber) {
    return int(partitionNumber(fvstDatabaseOf(dbNumber).getTieBreaker()));
}

void fsgDBSetTieBreaker(unsigned dbNumber, unsigned apNumber) {
    // Partition 0 gives the null partition handle, which removes the
    // tie-breaker.
    fvstDatabaseOf(dbNumber).setTieBreaker(fvstPartitionOf(apNumber));
}

// Host and path go on without a null check on purpose: null is a meaningful value for both, and
// stglueDBReplicate2 relies on passing it.
void fsgDBReplicate(unsigned dbNumber, unsigned apNumber, const char *host, const char *path,
                    unsigned weight) {
    fvstDatabaseOf(dbNumber).replicate(fvstPartitionOf(apNumber), host, path, weight);
}

// Only the low byte of flag reaches the kernel: 1 stays 1, but 256 becomes 0. Pass a small value
// and not a wider bit mask.
void fsgDBDeleteImage(unsigned dbNumber, unsigned apNumber, int flag) {
    fpiHandle<fvDBObj> database = fvstDatabaseOf(dbNumber);
    database.deleteImage(fvstPartitionOf(apNumber), uint8_t(flag));
}

// The filter is cut to 16 bits before it becomes an fvContainsFilter, so 0x10001 would act as 1.
// The lambda may hold the database handle by reference because startHeapItr runs it before this
// function returns; the caller gets null if the start does not answer 1.
void *fsgInitContainerItr(unsigned dbNumber, int mode, int filter) {
    const fpiHandle<fvDBObj> database = fvstDatabaseOf(dbNumber);
    return startHeapItr<fvContObj>([&](fpiItr<fvContObj> &itr) {
        return database.contains(itr, fvMode(mode), fvContainsFilter(uint16_t(filter)));
    });
}

// This walks the databases with an image in the partition. As with the container iterator, a
// refused start frees the iterator and gives null, so a null result does not tell a refusal from a
// failed allocation.
void *fsgInitAPForDBsItr(unsigned apNumber, int mode) {
    const fpiHandle<fvAPObj> partition = fvstPartitionOf(apNumber);
    return startHeapItr<fvDBObj>(
        [&](fpiItr<fvDBObj> &itr) { return partition.imagesContainedIn(itr, fvMode(mode)); });
}

// The containers come from containersControlledBy, so the walk follows control, as reported by
// fsgContControlledBy, and not the place where an image is stored.
void *fsgInitAPForContsItr(unsigned apNumber, int mode) {
    const fpiHandle<fvAPObj> partition = fvstPartitionOf(apNumber);
    return startHeapItr<fvContObj>([&](fpiItr<fvContObj> &itr) {
        return partition.containersControlledBy(itr, fvMode(mode));
    });
}

void *fsgInitDBImageInAPItr(unsigned dbNumber) {
    // The start's answer is not looked at: a refused start still gives the
    // iterator, whose first step ends it.
    const fpiHandle<fvDBObj> database = fvstDatabaseOf(dbNumber);
    // With keepOnRefusal set, null from here means that the allocation failed. Without it a
    // refused start would look to the caller like a lack of memory.
    return startHeapItr<fvAPObj>(
        [&](fpiItr<fvAPObj> &itr) { return database.partitionsContainingImage(itr); }, true);
}

int fsgFvGetOfflineMode(void) { return int(fvGetOfflineMode()); }

// ---- C++ interface operations: entries with a context ----------------------------------------

int stglueAPDelete(unsigned apNumber, void *ctx) {
    // If the context cannot be entered, the entry must stop here. Going on would run the plain
    // form, and so the deletion, in whatever session the thread already had current.
    if (!fvstEnterChecked(ctx)) return 0;
    return fsgAPDelete(apNumber);
}

// A 0 can mean an unavailable partition or a context that was not entered. The number alone does
// not tell the two apart.
int stglueAPIsAvailable(unsigned apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fsgAPIsAvailable(apNumber);
}

int stglueAPOpenMode(unsigned apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fsgAPOpenMode(apNumber);
}

int stglueAPUpdate(unsigned apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fsgAPUpdate(apNumber);
}

// This goes to the partition handle directly instead of through an fsg form. stglueReturnAllAP
// takes the same arguments but passes them to the C interface's fciReturnAllAP.
int stglueAPReturnAll(unsigned apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fvstPartitionOf(apNumber).returnAll();
}

int stglueDBChangePartition(unsigned dbNumber, unsigned apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fsgDBChangePartition(dbNumber, apNumber);
}

// The mask keeps the low 16 bits, so the Smalltalk side receives a value from 0 to 65535: 3 stays
// 3, and -1 would arrive as 65535. The plain form returns its number unmasked.
int stglueDBContainingPartition(unsigned dbNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fsgDBContainingPartition(dbNumber) & 0xFFFF;
}

// The null check on h is left to the plain form, so it runs after the context has become current.
// With a refused context h is not looked at.
int stglueContControlledBy(fvstHandle *h, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fsgContControlledBy(h) & 0xFFFF;
}

int stglueContReturnControl(fvstHandle *h, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fsgContReturnControl(h);
}

int stglueContTransferControl(fvstHandle *h, unsigned apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fsgContTransferControl(h, apNumber);
}

int stglueDBIsAvailable(unsigned dbNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fsgDBIsAvailable(dbNumber);
}

int stglueDBIsReplicated(unsigned dbNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fsgDBIsReplicated(dbNumber);
}

int stglueDBNumImages(unsigned dbNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fsgDBNumImages(dbNumber);
}

int stglueDBHasImageIn(unsigned dbNumber, unsigned apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fsgDBHasImageIn(dbNumber, apNumber);
}

int stglueDBIsImageAvailable(unsigned dbNumber, unsigned apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fsgDBIsImageAvailable(dbNumber, apNumber);
}

// A refused context gives a null pointer here, not an empty string, so the caller has to test the
// pointer before reading text from it.
const char *stglueDBGetImageFileName(unsigned dbNumber, unsigned apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    return fsgDBGetImageFileName(dbNumber, apNumber);
}

const char *stglueDBGetImageHostName(unsigned dbNumber, unsigned apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    return fsgDBGetImageHostName(dbNumber, apNumber);
}

const char *stglueDBGetImagePathName(unsigned dbNumber, unsigned apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    return fsgDBGetImagePathName(dbNumber, apNumber);
}

int stglueDBGetImageWeight(unsigned dbNumber, unsigned apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fsgDBGetImageWeight(dbNumber, apNumber);
}

// There is no return value, so a refused context leaves the weight as it was and the caller cannot
// see that from this call.
void stglueDBSetImageWeight(unsigned dbNumber, unsigned apNumber, unsigned weight, void *ctx) {
    if (!fvstEnterChecked(ctx)) return;
    fsgDBSetImageWeight(dbNumber, apNumber, weight);
}

int stglueDBGetTieBreaker(unsigned dbNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fsgDBGetTieBreaker(dbNumber) & 0xFFFF;
}

// Partition 0 is passed on and not refused, because it is the request to remove the tie-breaker.
void stglueDBSetTieBreaker(unsigned dbNumber, unsigned apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return;
    fsgDBSetTieBreaker(dbNumber, apNumber);
}

// Neither host nor path is checked here, since null is allowed for both. The strings stay the
// caller's and have to remain readable until the call returns.
void stglueDBReplicate(unsigned dbNumber, unsigned apNumber, const char *host, const char *path,
                       unsigned weight, void *ctx) {
    if (!fvstEnterChecked(ctx)) return;
    fsgDBReplicate(dbNumber, apNumber, host, path, weight);
}

void stglueDBReplicate2(unsigned dbNumber, unsigned apNumber, unsigned weight, void *ctx) {
    if (!fvstEnterChecked(ctx)) return;
    // No host and no path: the kernel puts the image's file beside the
    // partition's system database.
    fsgDBReplicate(dbNumber, apNumber, nullptr, nullptr, weight);
}

void stglueDBDeleteImage(unsigned dbNumber, unsigned apNumber, int flag, void *ctx) {
    if (!fvstEnterChecked(ctx)) return;
    fsgDBDeleteImage(dbNumber, apNumber, flag);
}

// Null covers a refused context, a failed allocation and a refused start alike. The session is
// made current first, because the database handle and the iterator's start belong to it.
void *stglueInitContainerItr(unsigned dbNumber, int mode, int filter, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    return fsgInitContainerItr(dbNumber, mode, filter);
}

void *stglueInitAPForDBsItr(unsigned apNumber, int mode, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    return fsgInitAPForDBsItr(apNumber, mode);
}

void *stglueInitAPForContsItr(unsigned apNumber, int mode, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    return fsgInitAPForContsItr(apNumber, mode);
}

// The two refusals differ here: a refused context gives null, but a start that the kernel refuses
// still gives an iterator, which the caller owns and steps as usual.
void *stglueInitDBImageInAPItr(unsigned dbNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    return fsgInitDBImageInAPItr(dbNumber);
}

// ---- Creating partitions and databases in partitions ----------------------------------------

int stglueNewAP(unsigned fdNumber, const char *systemName, const char *lockServerHost,
                const char *sysDBFileHost, const char *sysDBFilePath, const char *bootFileHost,
                const char *bootFilePath, const char *jnlDirHost, const char *jnlDirPath,
                void *ctx) {
    // Only the system name and the lock server host are required. The other six texts go to the
    // constructor as they came, null included. The context is entered first, so checkNull runs
    // with that context current.
    if (!fvstEnterChecked(ctx) || !checkNull(systemName) || !checkNull(lockServerHost)) return 0;
    // The federation is named by its number alone, so its handle is opened for reading before the
    // placement new below uses it as the place for the new partition.
    fpiHandle<fvFDObj> federation = fvstFederationOf(fdNumber);
    federation.open(nullptr, fvcRead);
    // The constructor leaves the session's current partition null before
    // any refusal, so a failed creation gives 0.
    const fpiHandle<fvAPObj> partition = new (federation)
        fvAPObj(systemName, lockServerHost, sysDBFileHost, sysDBFilePath, bootFileHost,
                bootFilePath, jnlDirHost, jnlDirPath);
    return int(partitionNumber(partition));
}

int stglueCreateDBinAP(unsigned fdNumber, unsigned apNumber, const char *name,
                       unsigned defaultContainerPages, unsigned defaultContainerGrowth,
                       const char *host, const char *path, unsigned imageWeight, unsigned dbNumber,
                       void *ctx) {
    // Of the texts only the name is required; host and path are passed on unchecked. Both handles
    // live on this stack frame, and the partition goes by address, so that pointer is good only
    // until fvstCreateDatabase returns.
    if (!fvstEnterChecked(ctx) || !checkNull(name)) return 0;
    const fpiHandle<fvFDObj> federation = fvstFederationOf(fdNumber);
    const fpiHandle<fvAPObj> partition = fvstPartitionOf(apNumber);
    return fvstCreateDatabase(federation, &partition, name, defaultContainerPages,
                              defaultContainerGrowth, host, path, imageWeight, dbNumber);
}

// ---- C interface operations -------------------------------------------------------------------

int stglueOpenAP(unsigned fdNumber, const char *systemName, int mode, void *ctx) {
    // The mode is cast to fvMode without a range check, so the caller must pass a value of that
    // enumeration.
    if (!fvstEnterChecked(ctx) || !checkNull(systemName)) return 0;
    return fciOpenAP(fdNumber, systemName, fvMode(mode));
}

// The plain comparison replaces checkNull here: a null name simply answers 0, like a name that
// does not exist, without going through the binding's null report.
int stglueIsAPExist(unsigned fdNumber, const char *systemName, void *ctx) {
    if (!fvstEnterChecked(ctx) || systemName == nullptr) return 0;
    return fciIsAPExist(fdNumber, systemName);
}

int stglueIsAPValid(unsigned apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fciIsAPValid(apNumber);
}

// Null comes back for a refused context. The name entries that follow keep the same rule and pass
// the C interface's pointer on without copying the text.
const char *stglueGetAPName(unsigned apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    return fciGetAPName(apNumber);
}

const char *stglueGetAPLockServerHost(unsigned apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    return fciGetAPLockServerHost(apNumber);
}

const char *stglueGetAPSysDBFileHost(unsigned apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    return fciGetAPSysDBFileHost(apNumber);
}

const char *stglueGetAPSysDBFilePath(unsigned apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    return fciGetAPSysDBFilePath(apNumber);
}

const char *stglueGetAPBootFileHost(unsigned apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    return fciGetAPBootFileHost(apNumber);
}

const char *stglueGetAPBootFilePath(unsigned apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    return fciGetAPBootFilePath(apNumber);
}

const char *stglueGetAPJnlDirHost(unsigned apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    return fciGetAPJnlDirHost(apNumber);
}

const char *stglueGetAPJnlDirPath(unsigned apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    return fciGetAPJnlDirPath(apNumber);
}

int stglueChangeAP(unsigned apNumber, const char *lockServerHost, const char *sysDBFileHost,
                   const char *sysDBFilePath, const char *bootFileHost, const char *bootFilePath,
                   const char *jnlDirHost, const char *jnlDirPath, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    // All seven texts are required here, unlike in stglueNewAP, where six may be null. The loop
    // stops at the first null, before fciChangeAP is called, so a missing text leaves the
    // partition unchanged.
    for (const char *text : {lockServerHost, sysDBFileHost, sysDBFilePath, bootFileHost,
                             bootFilePath, jnlDirHost, jnlDirPath})
        if (!checkNull(text)) return 0;
    return fciChangeAP(apNumber, lockServerHost, sysDBFileHost, sysDBFilePath, bootFileHost,
                       bootFilePath, jnlDirHost, jnlDirPath);
}

int stglueMarkAPOffline(unsigned apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fciMarkAPOffline(apNumber);
}

int stglueMarkAPOnline(unsigned apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fciMarkAPOnline(apNumber);
}

int stglueIsAPOffline(unsigned apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fciIsAPOffline(apNumber);
}

// The request goes through the C interface by number; stglueAPReturnAll makes the same kind of
// request through a partition handle.
int stglueReturnAllAP(unsigned apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fciReturnAllAP(apNumber);
}

int stglueTransferControlDB(unsigned dbNumber, unsigned apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fciTransferControlDB(dbNumber, apNumber);
}

int stglueReturnControlDB(unsigned dbNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fciReturnControlDB(dbNumber);
}

// The C interface gets the address of the handle inside the caller's record, not a copy as in
// fsgContTransferControl. The record must stay valid for the whole call.
int stglueTransferControlContObj(fvstHandle *h, unsigned apNumber, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return 0;
    return fciTransferControlContObj(&h->handle, apNumber);
}

// extern "C" exports this name exactly as it is spelled, with its sglue prefix. Callers look it up
// by that spelling, so renaming it would break them.
int sglueReturnControlContObj(fvstHandle *h, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return 0;
    return fciReturnControlContObj(&h->handle);
}

// The mask is applied before the conversion to int, which leaves a value from 0 to 65535 and so no
// negative partition number.
int stglueContObjControlledBy(fvstHandle *h, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h)) return 0;
    return int(fciContObjControlledBy(&h->handle) & 0xFFFF);
}

int stglueDBControlledBy(unsigned dbNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fciDBControlledBy(dbNumber) & 0xFFFF;
}

int stglueFDControlledBy(unsigned fdNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fciFDControlledBy(fdNumber) & 0xFFFF;
}

int stglueGetFDBootAP(unsigned fdNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fciGetFDBootAP(fdNumber) & 0xFFFF;
}

// The iterator record belongs to the caller and is filled in place, in contrast to the void *
// iterators above, which are allocated here. It has to be initialised by this entry before
// stglueFDForAPsItrNext steps it.
int stglueFDForAPsItrInit(unsigned fdNumber, int mode, fciIterator *iterator, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(iterator)) return 0;
    return fciFDForAPsItrInit(fdNumber, fvMode(mode), iterator);
}

// The step returns a partition number in the low 16 bits. A refused context or a null iterator
// gives 0 as well, without moving the iterator.
int stglueFDForAPsItrNext(fciIterator *iterator, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(iterator)) return 0;
    return int(fciFDForAPsItrNext(iterator) & 0xFFFF);
}

int stglueAPForDBsItrInit(unsigned apNumber, int mode, fciIterator *iterator, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(iterator)) return 0;
    return fciAPForDBsItrInit(apNumber, fvMode(mode), iterator);
}

int stglueAPForDBsItrNext(fciIterator *iterator, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(iterator)) return 0;
    return int(fciAPForDBsItrNext(iterator) & 0xFFFF);
}

int stglueAPForContsItrInit(unsigned apNumber, int mode, fciIterator *iterator, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(iterator)) return 0;
    return fciAPForContsItrInit(apNumber, fvMode(mode), iterator);
}

// The answer is passed on whole. The steps over partitions and databases mask theirs to 16 bits
// because those answers are numbers.
int stglueAPForContsItrNext(fciIterator *iterator, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(iterator)) return 0;
    return fciAPForContsItrNext(iterator);
}

int stglueDumpCatalog(unsigned fdNumber, const char *reportPath, unsigned fileNameFormat, int flag,
                      void *ctx) {
    // The path is checked before fopen, which must not be given null. The context is entered even
    // earlier, so a refused context leaves the file untouched.
    if (!fvstEnterChecked(ctx) || !checkNull(reportPath)) return 0;
    // A report file that cannot be opened is answered 0 with nothing
    // signalled: the kernel is not asked.
    FILE *report = fopen(reportPath, "w");
    if (report == nullptr) return 0;
    // Opening with "w" has already emptied an existing report, so a dump that fails here does not
    // bring the old contents back. The flag is cut to its low byte.
    const int r = fciDumpCatalog(fdNumber, report, fileNameFormat, uint8_t(flag));
    // The kernel only borrows the stream. It is closed here whatever the dump answered, which also
    // flushes the text, and the answer is kept in r until then.
    fclose(report);
    return r;
}

// ---- Object manager and C++ interface settings ------------------------------------------------

int stglueFvGetOfflineMode(void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fsgFvGetOfflineMode();
}

// The number is cast to fvOfflineMode without a range check, so a caller should pass a value
// obtained from stglueFvGetOfflineMode or another value of the enumeration.
int stglueFvSetOfflineMode(int mode, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fvSetOfflineMode(fvOfflineMode(mode));
}

// The object manager takes 16-bit database numbers, so higher bits are dropped: 65541 would reach
// it as 5. The caller has to pass a number that fits, because the wrap is not reported.
int stglueEnableNonQuorumRead(unsigned dbNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fomEnableNonQuorumRead(uint16_t(dbNumber));
}

int stglueDisableNonQuorumRead(unsigned dbNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fomDisableNonQuorumRead(uint16_t(dbNumber));
}

int stglueIsNonQuorumReadEnabled(unsigned dbNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fomIsNonQuorumReadEnabled(uint16_t(dbNumber));
}

// Both arguments are narrowed, the database number to 16 bits and the flag to 8, so a flag of 256
// would count as 0.
int stglueNegotiateDBView(unsigned dbNumber, int flag, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fomNegotiateDBView(uint16_t(dbNumber), uint8_t(flag));
}

}  // extern "C"
