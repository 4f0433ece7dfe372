// The image, tie-breaker and quorum members of the database handle and
// reference, and the walk over the partitions that hold a database's
// images.
#include "api/fpi_dbimage.h"

#include "api/fpi_err.h"
#include "api/fpi_hlist.h"
#include "api/fpi_init.h"
#include "api/fpi_obj.h"
#include "objects/fom_dbavail.h"
#include "objects/fom_dbrep.h"
#include "objects/fom_session.h"

namespace {

/* A partition handle with all its numbers 0 names no partition; so does
 * an object handle without object. */
bool isNullPartition(const fvHandleBase &partition) {
    const fomHandle &h = partition.h;
    // An object handle is judged by its pointers alone: only when both the data pointer and the
    // ocb are missing is it null. With just one of them set it still names something, and
    // setTieBreaker() then sets rather than deletes.
    if (h.kind == fpiKindObject) return h.data == nullptr && h.ocb == nullptr;
    // All four numbers have to be 0. A handle with db 5 and the rest 0 names a partition, and one
    // with db 0 and oc 3 is not null either.
    return h.oid.db == 0 && h.oid.oc == 0 && h.oid.page == 0 && h.oid.slot == 0;
}

// A partition handle keeps its number in the same oid field that holds the database number in a
// database handle, so the field name db does not tell which of the two is meant. A handle with all
// numbers 0 gives 0, which goes to the object manager as it is.
uint16_t partitionOf(const fvHandleBase &partition) { return partition.h.oid.db; }

/* A change's result: 1 done; 0 refused (the pending error raised); any
 * other status (2002: the system aborted the transaction and said so) as
 * it came. */
int changed(fomResult r) {
    if (r == fomSuccess) return 1;
    if (r == fomFailure) return fpiFail();
    // A caller that tests only for nonzero takes 2002 for success; comparing with 1 tells the two
    // apart.
    return int(r);
}

// Adapts fpiInvokeObjDt(), which takes a char pointer, to the void pointer callback that
// deleteImage() hands to fomDeleteDBReplica().
void invokeDestructor(void *object) { fpiInvokeObjDt(static_cast<char *>(object)); }

// Picks which output of fomGetDBRepInfo() is asked for and, with it, the session buffer and size
// that the answer goes to.
enum class NamePart { Host, Directory, File };

/* The image's file name part in its session buffer, or null. */
const char *imageName(uint16_t db, const fvHandleBase &partition, NamePart part,
                      const char *label) {
    // The three name getters open no scope of their own, so their label has to become the
    // operation text here.
    const fpiOperationScope inOperation(label);
    fpiSessionData *d = fpiSessionDataGetFunction();
    // Without a session there is no buffer to hold the result, so the object manager is not even
    // asked.
    if (d == nullptr) return nullptr;
    // The answer lands in these locals first; the session buffer is written only once the outcome
    // is known.
    char host[fomHostSize] = "";
    char directory[fomJournalPathSize] = "";
    char file[fomJournalPathSize] = "";
    // These defaults fit NamePart::Host. The other cases replace buffer, size and value together,
    // and the three must stay in step: a buffer paired with another part's size could be overrun.
    char *buffer = d->imageHost;
    size_t size = fpiImageHostSize;
    const char *value = host;
    fomResult r = fomFailure;
    switch (part) {
    case NamePart::Host:
        // Null is passed for each part that is not wanted; getImageWeight() asks for the weight
        // alone in the same way.
        r = fomGetDBRepInfo(db, partitionOf(partition), host, nullptr, nullptr, nullptr, nullptr,
                            nullptr);
        break;
    case NamePart::Directory:
        buffer = d->imagePath, size = fpiImagePathSize, value = directory;
        r = fomGetDBRepInfo(db, partitionOf(partition), nullptr, directory, nullptr, nullptr,
                            nullptr, nullptr);
        break;
    case NamePart::File:
        buffer = d->imageFile, size = fpiImageFileSize, value = file;
        r = fomGetDBRepInfo(db, partitionOf(partition), nullptr, nullptr, file, nullptr, nullptr,
                            nullptr);
        break;
    }
    if (r != fomSuccess) {
        // Empties the buffer so that a pointer kept from an earlier call does not go on showing
        // the earlier answer.
        buffer[0] = '\0';
        return nullptr;
    }
    // There is one buffer for each part, so a second question about the same part overwrites the
    // first answer: after asking for the host of partition 3 and then of 7, only the host of 7 is
    // left. Callers copy what they want to keep.
    return fpiCopyResult(buffer, size, value, label);
}

}  // namespace

/* ---- The walk over the partitions with an image ------------------------------------------ */

bool partitionsContainingImageItrState::next(fvHandleBase *handle) {
    const fpiOperationScope inOperation("fvItr(fvAPObj)::next()");
    if (ended) {
        handle->h = fomHandle();
        return false;
    }
    uint16_t partition = 0;
    fomResult r = fomFailure;
    if (firstCall) {
        firstCall = 0;
        // The first step does not read the handle, so the caller may pass one that already holds
        // something.
        r = fomIterLFDForDBRep(db, &partition);
    } else {
        // The position is kept in the caller's handle, not in this state. With images in
        // partitions 3 and 7, a handle holding 3 leads to 7. If the caller has put another kind of
        // handle there, the step starts from 0.
        partition = handle->h.kind == fpiKindAP ? handle->h.oid.db : 0;
        r = fomNextLFDForDBRep(db, &partition);
    }
    // Cleared only after the old position was read from it; doing this earlier would lose the
    // place in the walk.
    handle->h = fomHandle();
    if (r != fomSuccess) {
        // Past the end the last partition is no position to step from.
        ended = 1;
        return false;
    }
    // The kind has to be set along with the number, because the next step trusts the number only
    // in a handle of kind fpiKindAP.
    handle->h.kind = fpiKindAP;
    handle->h.oid.db = partition;
    return true;
}

/* ---- Questions ------------------------------------------------------------------------------ */

int fpiHandle<fvDBObj>::isReplicated() const {
    const fpiOperationScope inOperation("fvHandle(fvDBObj)::isReplicated()");
    int replicated = 0;
    // The status is not tested. The flag starts at 0, so a call that leaves it untouched counts as
    // not replicated.
    fomIsDBReplicated(h.oid.db, &replicated);
    return replicated ? 1 : 0;
}

int fpiHandle<fvDBObj>::hasImageIn(const fpiHandle<fvAPObj> &partition) const {
    const fpiOperationScope inOperation("fvHandle(fvDBObj)::hasImageIn()");
    int there = 0;
    // A failed lookup and a missing image both give 0; the return value alone does not tell them
    // apart.
    if (fomIsDBReplInLFD(h.oid.db, partitionOf(partition), &there) != fomSuccess) return 0;
    return there ? 1 : 0;
}

int fpiHandle<fvDBObj>::numImages() const {
    const fpiOperationScope inOperation("fvHandle(fvDBObj)::numImages()");
    uint32_t count = 0;
    // Here too 0 can mean a failed count as well as no images.
    if (fomNumDBReplicas(h.oid.db, &count) != fomSuccess) return 0;
    return int(count);
}

int fpiHandle<fvDBObj>::isAvailable() const {
    const fpiOperationScope inOperation("fvHandle(fvDBObj)::isAvailable()");
    int available = 0;
    // The conditional covers the whole && expression, so 1 needs both a successful call and a
    // nonzero flag.
    return fomIsDBAvailable(h.oid.db, &available) == fomSuccess && available ? 1 : 0;
}

int fpiHandle<fvDBObj>::isImageAvailable(const fpiHandle<fvAPObj> &partition) const {
    const fpiOperationScope inOperation("fvHandle(fvDBObj)::isImageAvailable()");
    int available = 0;
    return fomIsDBRepAvailable(h.oid.db, partitionOf(partition), &available) == fomSuccess &&
                   available
               ? 1
               : 0;
}

/* ---- Adding and deleting images ----------------------------------------------------------- */

int fpiHandle<fvDBObj>::replicate(const fpiHandle<fvAPObj> &partition, const char *host,
                                  const char *path, unsigned int weight) const {
    const fpiOperationScope inOperation("fvHandle(fvDBObj)::replicate()");
    // The weight goes on as a signed 32-bit number, so values up to 2147483647 arrive unchanged.
    return changed(fomNewDBReplica(h.oid.db, partitionOf(partition), host, path, int32_t(weight)));
}

int fpiHandle<fvDBObj>::deleteImage(const fpiHandle<fvAPObj> &partition,
                                    unsigned char deleteDBIfLast) {
    const fpiOperationScope inOperation("fvHandle(fvDBObj)::deleteImage()");
    // Kept aside because setNumber(0) below wipes the handle's own number before the session
    // default is compared with it.
    const uint16_t db = h.oid.db;
    // In contrast to the members that use changed(), any status but fomSuccess ends in fpiFail()
    // here.
    if (fomDeleteDBReplica(db, partitionOf(partition), deleteDBIfLast, 0, fpiClearHandle,
                           invokeDestructor) != fomSuccess)
        return fpiFail();
    // The database went with its last image: nothing may go on naming it,
    // least of all the session's default for unplaced creation.
    if (deleteDBIfLast != 0 && !isValid()) {
        // The flag alone does not show that the database went: if two images existed, one is left
        // and the handle stays valid. This assignment is also why the member is not const.
        setNumber(0);
        fpiSessionData *d = fpiSessionDataGetFunction();
        // Only a default naming the deleted database is reset: after deleting 12, a default of 12
        // becomes 0 while a default of 9 stays.
        if (d != nullptr && d->defaultDBHandle.h.oid.db == db) d->defaultDBHandle.setNumber(0);
    }
    return 1;
}

int fpiHandle<fvDBObj>::partitionsContainingImage(fpiItr<fvAPObj> &iterator) const {
    const fpiOperationScope inOperation("fvHandle(fvDBObj)::partitionsContainingImage()");
    auto *state = fpiPrepareItrState<partitionsContainingImageItrState>(
        iterator, fpiItrDBImagePartitions, this);
    // Comes before the null test, so it is done even when no state could be prepared.
    iterator.takeWalked();
    if (state == nullptr) return 0;
    // Rewinds the state, so an iterator used before begins again at the first image.
    state->start(h.oid.db);
    return 1;
}

/* ---- Weights and file names ------------------------------------------------------------------ */

unsigned int fpiHandle<fvDBObj>::getImageWeight(const fpiHandle<fvAPObj> &partition) const {
    const fpiOperationScope inOperation("fvHandle(fvDBObj)::getImageWeight()");
    uint32_t weight = 0;
    // A result of 0 may be a stored weight or a failed lookup.
    if (fomGetDBRepInfo(h.oid.db, partitionOf(partition), nullptr, nullptr, nullptr, nullptr,
                        nullptr, &weight) != fomSuccess)
        return 0;
    return weight;
}

int fpiHandle<fvDBObj>::setImageWeight(const fpiHandle<fvAPObj> &partition,
                                       unsigned int weight) const {
    const fpiOperationScope inOperation("fvHandle(fvDBObj)::setImageWeight()");
    // Narrowed to signed 32 bits, as in replicate().
    return changed(fomSetDBRepWeight(h.oid.db, partitionOf(partition), int32_t(weight)));
}

const char *fpiHandle<fvDBObj>::getImageHostName(const fpiHandle<fvAPObj> &partition) const {
    return imageName(h.oid.db, partition, NamePart::Host, "fvHandle(fvDBObj)::getImageHostName()");
}

const char *fpiHandle<fvDBObj>::getImagePathName(const fpiHandle<fvAPObj> &partition) const {
    return imageName(h.oid.db, partition, NamePart::Directory,
                     "fvHandle(fvDBObj)::getImagePathName()");
}

const char *fpiHandle<fvDBObj>::getImageFileName(const fpiHandle<fvAPObj> &partition) const {
    return imageName(h.oid.db, partition, NamePart::File, "fvHandle(fvDBObj)::getImageFileName()");
}

/* ---- Tie-breaker and the partition of the only image ------------------------------------------- */

fpiHandle<fvAPObj> fpiHandle<fvDBObj>::getTieBreaker() const {
    const fpiOperationScope inOperation("fvHandle(fvDBObj)::getTieBreaker()");
    uint16_t partition = 0;
    // Set back to 0 so that nothing a failed call may have written is taken for a partition
    // number.
    if (fomGetDBTieBkrInfo(h.oid.db, &partition) != fomSuccess) partition = 0;
    fpiHandle<fvAPObj> tieBreaker;
    tieBreaker.set_APID(partition);
    return tieBreaker;
}

int fpiHandle<fvDBObj>::setTieBreaker(const fpiHandle<fvAPObj> &partition) const {
    const fpiOperationScope inOperation("fvHandle(fvDBObj)::setTieBreaker()");
    // A null partition asks for removal. The test must come before partitionOf(), which would turn
    // it into a request to make partition 0 the tie-breaker.
    if (isNullPartition(partition)) return changed(fomDeleteDBTieBkr(h.oid.db));
    return changed(fomSetDBTieBkrHost(h.oid.db, partitionOf(partition)));
}

fpiHandle<fvAPObj> &fpiHandle<fvDBObj>::containingPartition(fpiHandle<fvAPObj> &partition) const {
    const fpiOperationScope inOperation("fvHandle(fvDBObj)::containingPartition()");
    // Drops whatever the caller's handle held, so no part of it survives beside the new number.
    partition.nullify();
    uint16_t number = 0;
    if (fomLFDofDBRep(h.oid.db, &number) != fomSuccess) number = 0;
    partition.set_APID(number);
    return partition;
}

fpiHandle<fvAPObj> fpiHandle<fvDBObj>::containingPartition() const {
    fpiHandle<fvAPObj> partition;
    containingPartition(partition);
    return partition;
}

fpiRef<fvAPObj> &fpiHandle<fvDBObj>::containingPartition(fpiRef<fvAPObj> &partition) const {
    // The lookup fills a handle, so the reference form goes through a temporary one and converts
    // it by assignment.
    fpiHandle<fvAPObj> temporary;
    containingPartition(temporary);
    partition = temporary;
    return partition;
}

/* ---- Reading without a quorum --------------------------------------------------------------- */

int fpiHandle<fvDBObj>::setAllowNonQuorumRead(unsigned char allow) const {
    const fpiOperationScope inOperation("fvHandle(fvDBObj)::setAllowNonQuorumRead()");
    // The switch is read first. Asking for the setting already in force calls neither function
    // below and returns 1.
    const bool allowed = fomIsNonQuorumReadEnabled(h.oid.db) != 0;
    bool done = true;
    if (allowed && allow == 0) done = fomDisableNonQuorumRead(h.oid.db) == fomSuccess;
    // An enabling the storage manager could not record is a failure too,
    // not a switch silently left off.
    else if (!allowed && allow != 0) done = fomEnableNonQuorumRead(h.oid.db) == fomSuccess;
    return done ? 1 : fpiFail();
}

int fpiHandle<fvDBObj>::getAllowNonQuorumRead() const {
    const fpiOperationScope inOperation("fvHandle(fvDBObj)::getAllowNonQuorumRead()");
    return fomIsNonQuorumReadEnabled(h.oid.db) ? 1 : 0;
}

// Opens no operation scope, so the text of an enclosing operation stays in place.
int fpiHandle<fvDBObj>::isNonQuorumRead() const { return fomReadingNonQuorum(h.oid.db) ? 1 : 0; }

int fpiHandle<fvDBObj>::negotiateQuorum(fvMode mode) const {
    const fpiOperationScope inOperation("fvHandle(fvDBObj)::negotiateQuorum()");
    // The mode is cut to 8 bits. Only fomFailure gives 0; the questions above want fomSuccess for
    // a positive answer.
    return fomNegotiateDBView(h.oid.db, uint8_t(mode)) != fomFailure ? 1 : 0;
}

/* ---- The reference forms ------------------------------------------------------------------ */

int fpiRef<fvDBObj>::isReplicated() const { return fpiHandle<fvDBObj>(*this).isReplicated(); }
// The forwarding forms build a temporary handle from the reference, and the handle's member opens
// the scope. Error text therefore names fvHandle(fvDBObj) even for a call made through a
// reference.
int fpiRef<fvDBObj>::hasImageIn(const fpiHandle<fvAPObj> &partition) const {
    return fpiHandle<fvDBObj>(*this).hasImageIn(partition);
}
int fpiRef<fvDBObj>::numImages() const { return fpiHandle<fvDBObj>(*this).numImages(); }
int fpiRef<fvDBObj>::isAvailable() const { return fpiHandle<fvDBObj>(*this).isAvailable(); }
int fpiRef<fvDBObj>::isImageAvailable(const fpiHandle<fvAPObj> &partition) const {
    return fpiHandle<fvDBObj>(*this).isImageAvailable(partition);
}
int fpiRef<fvDBObj>::replicate(const fpiHandle<fvAPObj> &partition, const char *host,
                               const char *path, unsigned int weight) const {
    return fpiHandle<fvDBObj>(*this).replicate(partition, host, path, weight);
}
int fpiRef<fvDBObj>::partitionsContainingImage(fpiItr<fvAPObj> &iterator) const {
    return fpiHandle<fvDBObj>(*this).partitionsContainingImage(iterator);
}
unsigned int fpiRef<fvDBObj>::getImageWeight(const fpiHandle<fvAPObj> &partition) const {
    return fpiHandle<fvDBObj>(*this).getImageWeight(partition);
}
int fpiRef<fvDBObj>::setImageWeight(const fpiHandle<fvAPObj> &partition,
                                    unsigned int weight) const {
    return fpiHandle<fvDBObj>(*this).setImageWeight(partition, weight);
}
// The temporary handle is gone after the return, but the string is not: it lies in the session's
// buffer.
const char *fpiRef<fvDBObj>::getImageHostName(const fpiHandle<fvAPObj> &partition) const {
    return fpiHandle<fvDBObj>(*this).getImageHostName(partition);
}
const char *fpiRef<fvDBObj>::getImagePathName(const fpiHandle<fvAPObj> &partition) const {
    return fpiHandle<fvDBObj>(*this).getImagePathName(partition);
}
const char *fpiRef<fvDBObj>::getImageFileName(const fpiHandle<fvAPObj> &partition) const {
    return fpiHandle<fvDBObj>(*this).getImageFileName(partition);
}
fpiHandle<fvAPObj> fpiRef<fvDBObj>::getTieBreaker() const {
    return fpiHandle<fvDBObj>(*this).getTieBreaker();
}
int fpiRef<fvDBObj>::setTieBreaker(const fpiHandle<fvAPObj> &partition) const {
    return fpiHandle<fvDBObj>(*this).setTieBreaker(partition);
}
// The reference returned is the caller's own argument, not part of the temporary handle, so it
// stays usable.
fpiHandle<fvAPObj> &fpiRef<fvDBObj>::containingPartition(fpiHandle<fvAPObj> &partition) const {
    return fpiHandle<fvDBObj>(*this).containingPartition(partition);
}
fpiHandle<fvAPObj> fpiRef<fvDBObj>::containingPartition() const {
    return fpiHandle<fvDBObj>(*this).containingPartition();
}
fpiRef<fvAPObj> &fpiRef<fvDBObj>::containingPartition(fpiRef<fvAPObj> &partition) const {
    return fpiHandle<fvDBObj>(*this).containingPartition(partition);
}
int fpiRef<fvDBObj>::setAllowNonQuorumRead(unsigned char allow) const {
    return fpiHandle<fvDBObj>(*this).setAllowNonQuorumRead(allow);
}
int fpiRef<fvDBObj>::getAllowNonQuorumRead() const {
    return fpiHandle<fvDBObj>(*this).getAllowNonQuorumRead();
}
// Takes the number straight from the id without building a handle; the handle's member would make
// the same call.
int fpiRef<fvDBObj>::isNonQuorumRead() const { return fomReadingNonQuorum(id.db) ? 1 : 0; }
int fpiRef<fvDBObj>::negotiateQuorum(fvMode mode) const {
    return fpiHandle<fvDBObj>(*this).negotiateQuorum(mode);
}
