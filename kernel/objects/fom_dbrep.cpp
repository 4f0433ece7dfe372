// Database images: image objects, making and deleting images with their
// files, and the storage manager's file descriptor (fom_dbrep.h).
#include "objects/fom_dbrep.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "fileaccess/fnm_file.h"
#include "objects/fom_assoc.h"
#include "objects/fom_boot.h"
#include "objects/fom_cat.h"
#include "objects/fom_catcls.h"
#include "objects/fom_db.h"
#include "objects/fom_file.h"
#include "objects/fom_lfd.h"
#include "objects/fom_life.h"
#include "objects/fom_obj.h"
#include "objects/fom_oc.h"
#include "platform/fos.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/io/fsm_fail.h"
#include "storage/containers/fsm_file.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/containers/fsm_ocset.h"
#include "storage/io/fsm_image.h"
#include "storage/containers/fsm_replica.h"
#include "transactions/fsm_log.h"
#include "transactions/fsm_logrec.h"
#include "transactions/fsm_tran.h"

namespace {

// Keeps the images of a database in step in three places: the location with its image objects in
// the global catalog, the database object naming the file in a partition's catalog, and the
// storage manager's file descriptor. Log records are written before the catalog changes they
// cover. The methods that make, delete or move one image back out with fomFailure while little has
// happened; later they abort the transaction through abortAfterChange and return fomPositionSet,
// which callers pass up without closing anything. kIncomplete lies between the two: an image
// object was half made or half deleted, so the caller must abort.
enum : fomResult { kIncomplete = 2003 };

enum { kLockHostSize = 257 };

// The casts check nothing, so the handle must be open on an object of the matching class. Write
// through locForUpdate or rep only after the object is open for update, as upgrade() does.
const fomDBLocation *loc(const fomHandle *h) { return static_cast<const fomDBLocation *>(h->data); }
fomDBLocation *locForUpdate(fomHandle *h) { return static_cast<fomDBLocation *>(h->data); }
fomDBRep *rep(const fomHandle *h) { return static_cast<fomDBRep *>(h->data); }

// The link calls, fomIterVia and fomAssocObj, start from this group and not from the handle, so
// the location must be open when it is taken.
fomVCB *arrayOf(const fomHandle *h) { return fomOCBGroup(h->ocb); }

// The location's open mode made update (it is an ordinary object).
fomResult upgrade(fomHandle *h) { return fomOpenObj(h, fomDBModeUpdate, 0, fomGetWS()); }

// Tolerates a handle that an earlier step already closed or that has no data, so error paths can
// call it without tracking how far they got. The handle must have been set by some call or zeroed
// first.
void closeObj(fomHandle *h) {
    if (h->kind != fomHandleClosed && h->data != nullptr) fomCloseObj(h, 0, fomGetWS());
}

// Aborts the transaction after a change that cannot be completed.
fomResult abortAfterChange() {
    // The system abort ends the whole transaction, not just this operation. The returned
    // fomPositionSet tells callers apart from fomFailure: after it they return at once and leave
    // catalogs and handles alone.
    fomErr(fomMsgUnrecoverable);
    fomAbortTranSystem(fomGetWS()->tranId);
    return fomPositionSet;
}

// Passes result through, so a method can end with its own outcome, but a failed close turns even a
// success into fomFailure. The mode must be the one the catalog was opened with.
fomResult closeGlobalCatalog(uint8_t mode, fomResult result) {
    if (fomCloseCatOC(fomGlobalDB, mode) != fomSuccess) {
        fomErr(fomMsgCatClose);
        return fomFailure;
    }
    return result;
}

// Counts the terminator, so a text of 2 characters takes 3 bytes. *ok is only ever cleared, which
// lets build_repl_list chain several copies and test once; the copies end up in its list and go
// with it.
char *copyText(const char *text, bool *ok) {
    const size_t n = strlen(text) + 1;
    char *copy = static_cast<char *>(fosMalloc(n));
    if (copy == nullptr) {
        fomErr(fomMsgNoMemoryBytes, int(n));
        *ok = false;
        return nullptr;
    }
    memcpy(copy, text, n);
    return copy;
}

// The file of db's image in partition, from its database object.
fomResult imageFile(uint16_t db, uint16_t partition, fomFileId *file) {
    // The global catalog only says which partition an image is in; its host and path are in that
    // partition's own catalog. A successful fomOpenDBObj leaves that catalog open, hence the
    // explicit close after the object is closed, and a failed close overrides a good read.
    const uint16_t catalog = fomSystemDBOf(partition);
    fomHandle h;
    if (fomOpenDBObj(catalog, db, &h, fomDBModeRead) != fomSuccess) return fomFailure;
    const fomResult r = fomGetFileId(&static_cast<fomDB2 *>(h.data)->file, file);
    fomCloseObj(&h, 0, fomGetWS());
    if (fomCloseCatOC(catalog, fomDBModeRead) != fomSuccess) {
        fomErr(fomMsgCatClose);
        return fomFailure;
    }
    return r;
}

}  // namespace

extern "C" {

/* ---- Image objects --------------------------------------------------------------------------- */

fomResult fomIterRepInDB(fomHandle *location, uint8_t mode, uint16_t closePrevious, fomItHandle *it,
                         fomHandle *image) {
    // Returns fomEnd when the location has no linked image. The iterator and the image handle
    // carry the walk between them, so fomNextRepInDB must be given the same pair.
    return fomIterVia(arrayOf(location), fomAssocDBRep, mode, closePrevious, it, image, fomGetWS());
}

fomResult fomNextRepInDB(fomItHandle *it, fomHandle *image) { return fomNextVia(it, image); }

fomResult fomFindDBRepObjItr(fomHandle *location, uint16_t partition, fomHandle *image,
                             uint8_t mode, fomItHandle *it) {
    // The walk itself reads, even when an update is wanted, so that only the matching image is
    // opened for update. Images passed over are not closed here; closePrevious is 1 for that. When
    // the links run out the result is fomEnd.
    fomResult r = fomIterRepInDB(location, fomDBModeRead, 1, it, image);
    for (; r == fomSuccess; r = fomNextRepInDB(it, image)) {
        if (rep(image)->partition != partition) continue;
        if (mode == fomDBModeUpdate) return fomOpenObj(image, fomDBModeUpdate, 0, fomGetWS());
        // Mode 0 is a pure test for presence: the image is closed again, and the caller learns
        // only that it exists.
        if (mode == 0) return fomCloseObj(image, 0, fomGetWS());
        return fomSuccess;
    }
    return r;
}

// For callers that want one image and no further walk. On success the image is left open, unless
// mode is 0, and the caller closes it.
fomResult fomFindDBRepObj(fomHandle *location, uint16_t partition, fomHandle *image, uint8_t mode) {
    fomItHandle it;
    return fomFindDBRepObjItr(location, partition, image, mode, &it);
}

// A null partition or weight leaves that field as it is; moving an image passes only the
// partition. The weight is checked before the upgrade, so a refused one (0 or negative) leaves the
// object untouched.
fomResult fomSetDBRepObj(fomHandle *image, const uint16_t *partition, const int32_t *weight) {
    if (weight != nullptr && *weight <= 0) {
        fomErr(fomMsgBadWeight, int(*weight));
        return fomFailure;
    }
    if (upgrade(image) != fomSuccess) return fomFailure;
    if (partition != nullptr) rep(image)->partition = *partition;
    if (weight != nullptr) rep(image)->weight = uint32_t(*weight);
    return fomSuccess;
}

// Works in two phases. Refusals before the object is made return fomFailure; once it exists, a
// failure to fill it, link it or count it returns kIncomplete, and fomDoNewDBReplica answers that
// with an abort.
fomResult fomCreateDBRepObj(fomHandle *location, uint16_t partition, const int32_t *weight) {
    fomHandle existing;
    const fomResult found = fomFindDBRepObj(location, partition, &existing, 0);
    if (found == fomFailure) return fomFailure;
    if (found == fomSuccess) {
        fomErr(fomMsgImageExists, loc(location)->name, int(loc(location)->dbId), int(partition));
        return fomFailure;
    }
    // Checked here although fomSetDBRepObj checks it too: there the object would already exist,
    // and a bad weight would cost the transaction. It also guarantees later code a weight that is
    // not null.
    if (weight == nullptr || *weight <= 0) {
        fomErr(fomMsgBadWeight, weight != nullptr ? int(*weight) : 0);
        return fomFailure;
    }
    fomHandle image;
    if (fomNewObj(fomClassDBRepObj, location, &image, 0, 0, 0, nullptr) != fomSuccess)
        return fomFailure;
    rep(&image)->reserved = 0;
    // Pessimistic start: only when the image is filled, linked and the location is open for update
    // does the count rise and the result become success. numReplicas must match the number of
    // links, since build_repl_list sizes its array by it.
    fomResult r = kIncomplete;
    if (fomSetDBRepObj(&image, &partition, weight) == fomSuccess &&
        fomAssocObj(fomAssocDBRep, arrayOf(location), &image) == fomSuccess &&
        upgrade(location) == fomSuccess) {
        locForUpdate(location)->numReplicas++;
        r = fomSuccess;
    }
    fomCloseObj(&image, 0, fomGetWS());
    return r;
}

// The mirror of fomCreateDBRepObj. fomFailure means the image was not found or could not be
// opened; kIncomplete means the deletion was started, so the links and numReplicas may no longer
// agree.
fomResult fomDeleteDBRepObj(fomHandle *location, uint16_t partition) {
    fomHandle image;
    const fomResult found = fomFindDBRepObj(location, partition, &image, fomDBModeUpdate);
    if (found == fomFailure) return fomFailure;
    if (found != fomSuccess) {
        fomErr(fomMsgNoImageInPartition, loc(location)->name, int(loc(location)->dbId),
               int(partition));
        return fomFailure;
    }
    if (fomDeleteObj(&image, nullptr, nullptr) != fomSuccess) {
        closeObj(&image);
        return kIncomplete;
    }
    // The count is lowered only after the object is gone. Callers may read numReplicas straight
    // after this call and get the images that remain, as fomDoDeleteDBReplica does.
    if (upgrade(location) != fomSuccess) return kIncomplete;
    locForUpdate(location)->numReplicas--;
    return fomSuccess;
}

/* ---- Questions ------------------------------------------------------------------------------- */

fomResult fomNumDBReplicas(uint16_t db, uint32_t *count) {
    // Reads the stored counter and does not walk the links. If the location cannot be opened,
    // *count is left as the caller set it.
    fomHandle h;
    if (fomOpenLocObj(fomGlobalDB, db, &h, fomDBModeRead) != fomSuccess) return fomFailure;
    *count = loc(&h)->numReplicas;
    fomCloseObj(&h, 0, fomGetWS());
    return closeGlobalCatalog(fomDBModeRead, fomSuccess);
}

// *replicated is written even on failure, and is 0 if the count could not be read, so the result
// must be checked first. One image gives 0, two give 1; a tie-breaker does not count.
fomResult fomIsDBReplicated(uint16_t db, int *replicated) {
    uint32_t count = 0;
    const fomResult r = fomNumDBReplicas(db, &count);
    *replicated = count > 1;
    return r;
}

// Gives the partition of the first linked image only. fomEnd, with *partition untouched, means
// there is none; fomDeleteAllDBReplicas uses that as the end of its loop.
fomResult fomIterLFDForDBRep(uint16_t db, uint16_t *partition) {
    fomHandle h;
    if (fomOpenLocObj(fomGlobalDB, db, &h, fomDBModeRead) != fomSuccess) return fomFailure;
    fomItHandle it;
    fomHandle image;
    fomResult r = fomIterRepInDB(&h, fomDBModeRead, 1, &it, &image);
    if (r == fomSuccess) {
        *partition = rep(&image)->partition;
        fomCloseObj(&image, 0, fomGetWS());
    }
    fomCloseObj(&h, 0, fomGetWS());
    return closeGlobalCatalog(fomDBModeRead, r);
}

// Meant for databases with exactly one image, where "the" partition is unambiguous. Unlike
// fomIterLFDForDBRep it never reports fomEnd: a count of 1 with no linked image is signalled and
// becomes fomFailure.
fomResult fomLFDofDBRep(uint16_t db, uint16_t *partition) {
    fomHandle h;
    if (fomOpenLocObj(fomGlobalDB, db, &h, fomDBModeRead) != fomSuccess) return fomFailure;
    fomResult r = fomFailure;
    if (loc(&h)->numReplicas != 1) {
        fomErr(fomMsgManyImages, loc(&h)->name, int(db));
    } else {
        fomItHandle it;
        fomHandle image;
        r = fomIterRepInDB(&h, fomDBModeRead, 1, &it, &image);
        if (r == fomSuccess) {
            *partition = rep(&image)->partition;
            fomCloseObj(&image, 0, fomGetWS());
        } else if (r == fomEnd) {
            fomErr(fomMsgNoImage, loc(&h)->name, int(db));
            r = fomFailure;
        }
    }
    fomCloseObj(&h, 0, fomGetWS());
    return closeGlobalCatalog(fomDBModeRead, r);
}

int build_repl_list(fsmLogReplList *list, fomHandle *location, uint16_t partition,
                    const fomFileId *file) {
    // Builds the list of all images, with files, weights and lock hosts, for a log record. Returns
    // 1 with a list the caller frees through fsmFreeReplList, or 0 with the list freed and zeroed.
    // The location must be open and still link the images.
    memset(list, 0, sizeof *list);
    const uint32_t count = loc(location)->numReplicas;
    const size_t bytes = size_t(count) * sizeof(fsmLogReplName *);
    // With no images the size would be 0, so one byte is asked for; a null result then always
    // means lack of memory.
    list->replicas = static_cast<fsmLogReplName **>(fosCalloc(1, bytes > 0 ? bytes : 1));
    if (list->replicas == nullptr) {
        fomErr(fomMsgNoMemoryBytes, int(bytes));
        return 0;
    }
    uint16_t tiePartition = 0;
    const fomResult hasTie = fomGetDBTieBkrPartition(location, &tiePartition);
    if (hasTie == fomSuccess) {
        list->hasTieBkr = 1;
        if (fomSetDBTieBkrReplLog(tiePartition, &list->tieBkr) != fomSuccess) list->hasTieBkr = 0;
    }
    fomItHandle it;
    fomHandle image{};
    fomResult r = fomFailure;
    // The images are visited only if the tie-breaker question was settled: there is none, or its
    // entry was built. Otherwise r stays fomFailure and the list is given up, so a record never
    // silently lacks its tie-breaker.
    if (hasTie != fomFailure && (hasTie == fomEnd || list->tieBkr != nullptr))
        r = fomIterRepInDB(location, fomDBModeRead, 1, &it, &image);
    bool ok = r != fomFailure;
    for (; ok && r == fomSuccess; r = fomNextRepInDB(&it, &image)) {
        // The array has room for numReplicas pointers. With a count of 2 and a third linked image,
        // the third stops here instead of being written past the end.
        if (uint32_t(list->numReplicas) >= count) {
            fomErr(fomMsgCatAccess);
            ok = false;
            break;
        }
        auto *name = static_cast<fsmLogReplName *>(fosCalloc(1, sizeof(fsmLogReplName)));
        if (name == nullptr) {
            fomErr(fomMsgNoMemoryBytes, int(sizeof(fsmLogReplName)));
            ok = false;
            break;
        }
        // Entered in the list while still empty, so that the cleanup below reaches it if a later
        // step for this image fails.
        list->replicas[list->numReplicas++] = name;
        const uint16_t p = rep(&image)->partition;
        name->lfdId = fomSystemDBOf(p);
        name->weight = rep(&image)->weight;
        fomFileId own = {};
        // The caller may supply the file of one image, which saves reading that partition's
        // catalog; partition 0 means none is supplied. Every other image's file is looked up
        // through its database object.
        if (partition != 0 && p == partition) own = *file;
        else if (imageFile(uint16_t(loc(location)->dbId), p, &own) != fomSuccess) ok = false;
        char lockHost[kLockHostSize] = "";
        if (ok && fomGetLFDInfo(p, nullptr, nullptr, lockHost, nullptr, nullptr, nullptr,
                                nullptr) != fomSuccess)
            ok = false;
        if (ok) {
            name->sysName = copyText(own.host, &ok);
            if (ok) name->fName = copyText(own.path, &ok);
            if (ok) name->lockHost = copyText(lockHost, &ok);
        }
    }
    if (ok && r == fomFailure) ok = false;
    // The image handle was zeroed at its declaration, so closing it is harmless even if the walk
    // never opened one. Zeroing the list after the free keeps a second free by the caller from
    // finding old pointers.
    if (!ok) {
        closeObj(&image);
        fsmFreeReplList(list);
        memset(list, 0, sizeof *list);
        return 0;
    }
    return 1;
}

/* ---- Making and deleting images -------------------------------------------------------------- */

fomResult fomDoNewDBReplica(uint16_t db, uint16_t partition, fsmControlDesc *controller,
                            fomHandle *location, const int32_t *weight, const fomFileId *file,
                            fsmFileDesc **fileDescOut, int way) {
    // The order is image object, file, then database object, each catalog change logged first. The
    // caller keeps the location open; controller is used only when a new file is made.
    // *fileDescOut is null until the file is open, and may be set even though a later step fails.
    fomSessionData *ws = fomGetWS();
    if (fileDescOut != nullptr) *fileDescOut = nullptr;
    // Any answer other than a definite absence is refused, before anything is logged or changed.
    // An existing file being attached is of course expected to be there and skips the test.
    if (way != fomReplExistingFile) {
        const int exists = fnmExists(file->host, file->path);
        if (exists != fnmExistsAbsent) {
            fomErr(fomMsgFileCreate);
            fomErr(fomMsgFileExists, file->host, file->path);
            return fomFailure;
        }
    }
    // Carries the number of images before this one is added: for a database with 2 images it says
    // 2, and fomCreateDBRepObj then makes it 3.
    fsmLogRecCreateDBRepObj created = {db, partition, int32_t(loc(location)->numReplicas)};
    if (!fsmLogCreateDBRepObj(&created)) return fomFailure;
    const fomResult made = fomCreateDBRepObj(location, partition, weight);
    if (made == fomFailure) return fomFailure;
    if (made != fomSuccess) return abortAfterChange();

    fsmFileDesc *fd = nullptr;
    // From here on the catalog already names the new image, so a file that cannot be opened or
    // created ends in an abort and not in a plain failure.
    if (way == fomReplExistingFile) {
        fd = fsmOpenFile(file->host, file->path, fsmOpenUpdate, ws->bootController, db);
        if (fd == nullptr) fomErr(fomMsgDBFileOpen);
    } else {
        fd = fsmCreateFileAndReplica(db, file->host, file->path, controller, *weight, 0);
        if (fd == nullptr) fomErr(fomMsgFileCreate);
    }
    if (fd == nullptr) return abortAfterChange();
    if (fileDescOut != nullptr) *fileDescOut = fd;

    // The same kind 2 record that a move writes when it makes the database object in the target
    // partition. There is no from-partition, hence the 0.
    fsmLogRecMoveDB moved = {2, db, 0, partition, nullptr, nullptr, nullptr};
    if (!fsmLogMoveDB(&moved)) return abortAfterChange();
    fomHandle h;
    if (fomCreateDBObj(fomSystemDBOf(partition), db, &h) != fomSuccess) {
        fomErr(fomMsgCatUpdate);
        return abortAfterChange();
    }
    auto *object = static_cast<fomDB2 *>(h.data);
    object->dbId = db;
    snprintf(object->name, sizeof object->name, "%s", loc(location)->name);
    // The file identity must be initialised before host and path are set in it. The object is
    // closed whether or not this worked, since the abort comes after.
    const bool set = fomInitDiskFileId(&object->file) == fomSuccess &&
                     fomSetFileIdByPtr(&object->file, file->host, file->path) == fomSuccess;
    fomCloseObj(&h, 0, ws);
    return set ? fomSuccess : abortAfterChange();
}

// Takes one image out of the global catalog, the partition's catalog and the descriptor, in that
// order. With keepFile the file's deletion is not logged. deletingDB says the whole database is
// going, which matters only for the last image.
fomResult fomDoDeleteDBReplica(uint16_t db, uint16_t partition, int keepFile, int deletingDB) {
    fomSessionData *ws = fomGetWS();
    int available = 0;
    // The storage manager knows the image by its partition's controller.
    const uint16_t controllerId = fomSystemDBOf(partition);
    if (fsmIsDBRepAvailable(db, controllerId, &available, 1) != fsmOK) return fomFailure;
    if (!available) {
        fomErr(fomMsgImageUnavailable, int(db), int(partition));
        return fomFailure;
    }
    fomHandle location;
    if (fomOpenLocObj(fomGlobalDB, db, &location, fomDBModeUpdate) != fomSuccess) return fomFailure;
    // Copied because the location is closed before the name goes into the database object's log
    // record.
    char name[fomCatNameSize];
    snprintf(name, sizeof name, "%s", loc(&location)->name);
    // Valid only while the location and the global catalog are open. After a step that aborts, or
    // once the location is closed, fail(abortAfterChange()) takes its place.
    auto failBefore = [&](fomResult r) {
        closeObj(&location);
        fomCloseCatOC(fomGlobalDB, fomDBModeUpdate);
        return r;
    };
    fomHandle image;
    const fomResult found = fomFindDBRepObj(&location, partition, &image, fomDBModeRead);
    if (found != fomSuccess) {
        if (found == fomEnd) fomErr(fomMsgNoImageInPartition, name, int(db), int(partition));
        return failBefore(fomFailure);
    }
    // Weight and count are taken before the deletion, so the record describes the state to return
    // to: with 3 images it holds 3.
    fsmLogRecDelDBRepObj deleted = {db, partition, rep(&image)->weight,
                                    int32_t(loc(&location)->numReplicas)};
    fomCloseObj(&image, 0, ws);
    if (!fsmLogDelDBRepObj(&deleted)) return failBefore(fomFailure);

    // The image's file and the record of its deletion, built while the
    // location still links the image.
    const uint16_t catalog = fomSystemDBOf(partition);
    fomHandle dbObject;
    if (fomOpenDBObj(catalog, db, &dbObject, fomDBModeUpdate) != fomSuccess)
        return failBefore(fomFailure);
    fomFileId file = {};
    fsmLogRecDBRepFile fileRecord;
    memset(&fileRecord, 0, sizeof fileRecord);
    if (fomGetFileId(&static_cast<fomDB2 *>(dbObject.data)->file, &file) != fomSuccess ||
        !fomSetDBRepFileLogEntry(db, partition, &location, &file, &fileRecord)) {
        fomCloseObj(&dbObject, 0, ws);
        fomCloseCatOC(catalog, fomDBModeUpdate);
        return failBefore(fomFailure);
    }
    // fileRecord owns the allocated image list from this point, so each later exit has to go
    // through here or free the list itself.
    auto fail = [&](fomResult r) {
        fsmFreeReplList(&fileRecord.replList);
        return r;
    };

    // fomFailure still allows an orderly retreat, closing both catalogs. Any other result short of
    // success means the image object was touched, and is handled below by an abort.
    const fomResult gone = fomDeleteDBRepObj(&location, partition);
    if (gone == fomFailure) {
        fomCloseObj(&dbObject, 0, ws);
        fomCloseCatOC(catalog, fomDBModeUpdate);
        return fail(failBefore(fomFailure));
    }
    // Must be read before the location is closed. Deleting a database with 2 images gives 1 on the
    // first call and 0 on the second, and only the second logs the deletion of the database.
    const uint32_t remaining = loc(&location)->numReplicas;
    fomCloseObj(&location, 0, ws);
    if (gone != fomSuccess || closeGlobalCatalog(fomDBModeUpdate, fomSuccess) != fomSuccess)
        return fail(abortAfterChange());

    fsmLogRecDelDBObj objectRecord = {db, partition, name, file.host, file.path};
    if (!fsmLogDelDBObj(&objectRecord) || fomDeleteDBObj(catalog, &dbObject) != fomSuccess) {
        closeObj(&dbObject);
        return fail(abortAfterChange());
    }
    if (fomCloseCatOC(catalog, fomDBModeUpdate) != fomSuccess) {
        fomErr(fomMsgCatClose);
        return fail(abortAfterChange());
    }
    // With the files kept, neither the file's deletion nor that of the database is logged here,
    // even for the last image.
    if (!keepFile) {
        if (!fsmLogDelDBRepFile(&fileRecord)) return fail(abortAfterChange());
        if (deletingDB && remaining == 0 && !fsmLogDeleteDB(db)) return fail(abortAfterChange());
    }
    fsmFreeReplList(&fileRecord.replList);
    // The descriptor changes last, when catalogs and log already agree. The list was freed just
    // above, so the abort below needs no fail().
    const fsmResult dropped = fsmDeleteFileReplByLFD(db, controllerId, keepFile);
    // 4020: that was the last image, and the descriptor went with it.
    if (dropped != fsmOK && dropped != fsmRetry) return abortAfterChange();
    if (dropped == fsmRetry) {
        // The database's entry among the open databases (it is open again
        // when its tie-breaker went first, or when it was opened in the
        // transaction before its files were let go) must not keep the
        // freed descriptor: the commit's index upkeep would open
        // containers through it.
        fomDBEntry *entry = nullptr;
        if (fomDBOpened(db, &entry) == fomSuccess) {
            entry->dbId = 0;
            entry->fileDesc = nullptr;
            entry->mode = fomDBModeNone;
            entry->nesting = 0;
        }
    }
    return fomSuccess;
}

// Holds the global catalog open for update over the whole loop; the calls inside open and close it
// again for themselves. A fomPositionSet from any of them is returned at once, without closing,
// because the transaction is already gone.
fomResult fomDeleteAllDBReplicas(uint16_t db, int keepFiles) {
    // The storage manager deletes images through the database's descriptor,
    // which a database never opened in this session does not have yet.
    if (fsmGetFileDescByDB(db) == nullptr &&
        fomGetFileDescFromDBRepls(db, fsmOpenUpdate) == nullptr)
        return fomFailure;
    if (fomOpenCatOC(fomGlobalDB, fomDBModeUpdate) != fomSuccess) return fomFailure;
    // The tie-breaker goes first: the images are then deleted as those of
    // a database without one.
    uint16_t tiePartition = 0;
    if (fomGetDBTieBkrInfo(db, &tiePartition) != fomSuccess)
        return closeGlobalCatalog(fomDBModeUpdate, fomFailure);
    if (tiePartition != 0) {
        const fomResult r = fomDeleteDBTieBkr(db);
        if (r == fomPositionSet) return fomPositionSet;
        if (r != fomSuccess) return closeGlobalCatalog(fomDBModeUpdate, fomFailure);
    }
    bool any = false;
    // Asks for the first image anew each round instead of keeping an iterator, because the
    // deletion removes the very link an iterator would stand on. The loop ends because each
    // successful round leaves one image fewer.
    for (;;) {
        uint16_t partition = 0;
        const fomResult first = fomIterLFDForDBRep(db, &partition);
        if (first == fomFailure) return closeGlobalCatalog(fomDBModeUpdate, fomFailure);
        if (first == fomEnd) break;
        any = true;
        const fomResult r = fomDoDeleteDBReplica(db, partition, keepFiles, 1);
        if (r == fomPositionSet) return fomPositionSet;
        if (r != fomSuccess) {
            fomCloseCatOC(fomGlobalDB, fomDBModeUpdate);
            return fomFailure;
        }
    }
    if (!any) {
        char name[fomCatNameSize] = "???";
        fomHandle h;
        if (fomOpenLocObj(fomGlobalDB, db, &h, fomDBModeRead) == fomSuccess) {
            snprintf(name, sizeof name, "%s", loc(&h)->name);
            fomCloseObj(&h, 0, fomGetWS());
            fomCloseCatOC(fomGlobalDB, fomDBModeRead);
        }
        fomErr(fomMsgNoImage, name, int(db));
        fomCloseCatOC(fomGlobalDB, fomDBModeUpdate);
        return fomFailure;
    }
    return closeGlobalCatalog(fomDBModeUpdate, fomSuccess);
}

/* ---- Tie-breakers and the images of removed partitions ------------------------------------- */

// The partitions of the location's images, in link order.
fomResult imagePartitions(fomHandle *location, std::vector<uint16_t> *partitions) {
    // A copy of the partition numbers lets callers delete image objects without walking links that
    // change under them. Results are appended, and reaching the end of the links, even at once,
    // counts as success.
    fomItHandle it;
    fomHandle image;
    fomResult r = fomIterRepInDB(location, fomDBModeRead, 1, &it, &image);
    for (; r == fomSuccess; r = fomNextRepInDB(&it, &image)) {
        partitions->push_back(rep(&image)->partition);
        closeObj(&image);
    }
    return r == fomEnd ? fomSuccess : fomFailure;
}

fomResult fomDoPartialNukeOfDB(fomHandle *location) {
    // The images and the tie-breaker in removed partitions leave the
    // catalog. A database that stays replicated first agrees a view
    // without them with the servers of the images that stay (the removed
    // partitions' servers are left alone: they may be unreachable, and
    // their files stay); without that, the view the servers keep would
    // still name a removed image, and no process could open the database
    // again. A database left with one image and no tie-breaker needs no
    // view, and is not opened for this.
    const uint16_t db = loc(location)->dbId;
    std::vector<uint16_t> partitions, removed;
    if (imagePartitions(location, &partitions) != fomSuccess) return fomFailure;
    for (uint16_t p : partitions)
        if (fomOnNukeLFDList(p)) removed.push_back(p);
    uint16_t tie = 0;
    const fomResult hasTie = fomGetDBTieBkrPartition(location, &tie);
    if (hasTie == fomFailure) return fomFailure;
    const bool tieGoes = hasTie == fomSuccess && fomOnNukeLFDList(tie);
    // Examples: 3 images with 1 removed leave 2, so a view is needed. 2 images with 1 removed
    // leave 1, which needs a view only if a tie-breaker stays.
    const size_t staying = partitions.size() - removed.size();
    const bool staysReplicated = staying > 1 || (hasTie == fomSuccess && !tieGoes);
    // Every catalog object the purge takes is journalled before anything
    // changes, with the count of images it had then, so that the undo
    // (newest first) gives each back and ends at the count before.
    int32_t images = int32_t(loc(location)->numReplicas);
    for (uint16_t p : removed) {
        fomHandle image;
        if (fomFindDBRepObj(location, p, &image, fomDBModeRead) != fomSuccess) return fomFailure;
        // With 3 images and 2 removed, the records carry 3 and then 2. Undone newest first, the
        // count goes back to 2 and ends at 3.
        const fsmLogRecDelDBRepObj deleted = {db, p, rep(&image)->weight, images--};
        closeObj(&image);
        if (!fsmLogDelDBRepObj(&deleted)) return fomFailure;
    }
    if (tieGoes) {
        const fsmLogRecDBTieBkrObj deleted = {db, tie};
        if (!fsmLogDelDBTieBkrObj(&deleted)) return fomFailure;
    }
    fsmFileDesc *fd = fsmGetFileDescByDB(db);
    // Made from the catalog while it still lists the removed images.
    if (fd == nullptr && staysReplicated && (fd = fomGetFileDescFromDBRepls(db, 0)) == nullptr)
        return fomFailure;
    if (fd != nullptr) {
        // The descriptor loses its removed voters before the catalog does. If the storage manager
        // refuses, the catalog objects have not been deleted yet.
        if (tieGoes && fd->tieBreaker != nullptr && fsmDeleteTieBreakerNoFile(fd) != fsmOK)
            return fomFailure;
        for (uint16_t p : removed) {
            // An image the descriptor does not have needs no work there, and counts as done.
            fsmFileReplDesc *image = fsmGetFileReplDescByLFD(fd, fomSystemDBOf(p));
            const fsmResult r = image != nullptr ? fsmDeleteFileReplDesc(fd, image, 1) : fsmOK;
            if (r == fsmFailure) return fomFailure;
            // 4020: that was the descriptor's last image, and the
            // descriptor went with it.
            if (r == fsmRetry) {
                // Clearing fd keeps the freed descriptor out of the rest of the loop and makes the
                // final refresh below skip it.
                fd = nullptr;
                break;
            }
        }
    }
    for (uint16_t p : removed)
        if (fomDeleteDBRepObj(location, p) != fomSuccess) return fomFailure;
    if (tieGoes && fomDeleteDBTieBkrObj(location) != fomSuccess) return fomFailure;
    // Run again now that the catalog lists only what stays, so that the descriptor's images,
    // weights and tie-breaker are brought level with it.
    if (fd != nullptr && fomGetFileDescFromDBRepls(db, 0) == nullptr) return fomFailure;
    return fomSuccess;
}

// A database that goes as a whole journals every catalog object it loses
// before anything changes, so that an abort or a recovery gives it back
// whole (newest first): its database objects in the partitions that stay,
// its images (the last first, each with the count it makes, so that the
// undo links them in their order), its tie-breaker, then its location,
// which the undo makes first.
static fomResult journalCompleteNuke(fomHandle *location, const std::vector<uint16_t> &partitions) {
    // Only reads the catalogs and writes log records; the deletions follow in
    // fomDoCompleteNukeOfDB. The partitions must be in link order, as imagePartitions returns
    // them.
    fomSessionData *ws = fomGetWS();
    const uint16_t db = loc(location)->dbId;
    char name[fomCatNameSize];
    snprintf(name, sizeof name, "%s", loc(location)->name);
    for (uint16_t p : partitions) {
        // Catalogs of removed partitions are neither read here nor changed by the deletion. The
        // two methods must skip the same partitions, or a deleted object would have no record.
        if (fomOnNukeLFDList(p)) continue;
        const uint16_t catalog = fomSystemDBOf(p);
        if (fomOpenLFD(p, fomDBModeUpdate) != fomSuccess ||
            fomOpenCatOC(catalog, fomDBModeRead) != fomSuccess)
            return fomFailure;
        fomHandle object;
        const fomResult found = fomProbeCatDBObj(catalog, &object, db, fomDBModeRead);
        fomFileId file = {};
        // A partition without the database object has nothing to record, so fomEnd counts as
        // logged. A failed probe leaves this false, and the method fails once the catalog is
        // closed.
        bool logged = found == fomEnd;
        if (found == fomSuccess) {
            logged = fomGetFileId(&static_cast<fomDB2 *>(object.data)->file, &file) == fomSuccess;
            fomCloseObj(&object, 0, ws);
            const fsmLogRecDelDBObj record = {db, p, name, file.host, file.path};
            logged = logged && fsmLogDelDBObj(&record);
        }
        if (fomCloseCatOC(catalog, fomDBModeRead) != fomSuccess || !logged) return fomFailure;
    }
    // For images in partitions A, B, C the records are C with 3, B with 2, A with 1. Undone newest
    // first, A is linked first and makes 1, then B makes 2 and C makes 3.
    for (size_t i = partitions.size(); i-- > 0;) {
        fomHandle image;
        if (fomFindDBRepObj(location, partitions[i], &image, fomDBModeRead) != fomSuccess)
            return fomFailure;
        const fsmLogRecDelDBRepObj deleted = {db, partitions[i], rep(&image)->weight,
                                              int32_t(i + 1)};
        closeObj(&image);
        if (!fsmLogDelDBRepObj(&deleted)) return fomFailure;
    }
    uint16_t tie = 0;
    const fomResult hasTie = fomGetDBTieBkrPartition(location, &tie);
    if (hasTie == fomFailure) return fomFailure;
    if (hasTie == fomSuccess) {
        const fsmLogRecDBTieBkrObj deleted = {db, tie};
        if (!fsmLogDelDBTieBkrObj(&deleted)) return fomFailure;
    }
    // Logged last so that the undo meets it first: the images and the tie-breaker can only be
    // linked to a location that exists.
    const fsmLogRecDelDBLoc gone = {db, loc(location)->flags, name};
    return fsmLogDelDBLoc(&gone) ? fomSuccess : fomFailure;
}

// Journals everything first, then deletes the database objects in the staying partitions, the
// image objects, the tie-breaker and finally the location. It reports plain fomFailure when a step
// fails and does not abort by itself.
fomResult fomDoCompleteNukeOfDB(fomHandle *location) {
    const uint16_t db = loc(location)->dbId;
    std::vector<uint16_t> partitions;
    if (imagePartitions(location, &partitions) != fomSuccess) return fomFailure;
    if (journalCompleteNuke(location, partitions) != fomSuccess) return fomFailure;
    for (uint16_t p : partitions) {
        if (!fomOnNukeLFDList(p)) {
            const uint16_t catalog = fomSystemDBOf(p);
            if (fomOpenLFD(p, fomDBModeUpdate) != fomSuccess ||
                fomOpenCatOC(catalog, fomDBModeUpdate) != fomSuccess)
                return fomFailure;
            fomHandle object;
            // The database object may already be absent, which is as good as deleted. The catalog
            // is closed before the outcome is judged, so a failed deletion does not leave it open.
            const fomResult found = fomProbeCatDBObj(catalog, &object, db, fomDBModeUpdate);
            const bool gone = found == fomEnd || (found == fomSuccess &&
                                                  fomDeleteDBObj(catalog, &object) == fomSuccess);
            if (fomCloseCatOC(catalog, fomDBModeUpdate) != fomSuccess || !gone) return fomFailure;
        }
        if (fomDeleteDBRepObj(location, p) != fomSuccess) return fomFailure;
    }
    uint16_t tie = 0;
    const fomResult hasTie = fomGetDBTieBkrPartition(location, &tie);
    if (hasTie == fomFailure) return fomFailure;
    if (hasTie == fomSuccess && !fomOnNukeLFDList(tie) &&
        fomDeleteDBTieBkrObj(location) != fomSuccess)
        return fomFailure;
    return fomDeleteLocObj(fomGlobalDB, location);
}

/* ---- Moving an image to another partition ------------------------------------------------- */

fomResult fomDoMoveLFDofDBRep(uint16_t db, uint16_t from, uint16_t to, int controllingOnly) {
    // Moves only the catalog entry and the controlling partition; the file keeps its host and
    // path. Everything up to the first log record is checking, then come the database object, the
    // image object and the descriptor. From the close of the from-catalog on, each failure aborts.
    if (from == to) return fomSuccess;
    if (from == db) {
        fomErr(fomMsgMovePartitionDB);
        return fomFailure;
    }
    fomDBEntry *entry = nullptr;
    if (fomGetDB(db, fomDBModeRead, &entry) != fomSuccess) return fomFailure;
    // Modes compare by number, so this also refuses a database created or attached in this
    // transaction (11).
    if (entry->mode >= fomDBModeUpdate) {
        fomErr(fomMsgMoveUpdatedDB);
        return fomFailure;
    }
    if (entry->fileDesc != nullptr && fsmFileHasOpenOcs(entry->fileDesc)) {
        fomErr(fomMsgMoveDBOpenOCs);
        return fomFailure;
    }
    // The exclusive lock comes before the catalog is examined, so that the images found below are
    // still the ones being moved.
    if (fomLockDB(db, fomLockX) != fomSuccess) return fomFailure;
    char name[fomCatNameSize] = "";
    {
        fomHandle h;
        if (fomOpenLocObj(fomGlobalDB, db, &h, fomDBModeRead) != fomSuccess) return fomFailure;
        snprintf(name, sizeof name, "%s", loc(&h)->name);
        fomHandle image;
        // Mode 0 only tests for presence and leaves no image open. The second search is skipped if
        // the first failed, and that failure is carried over in inTo.
        const fomResult inFrom = fomFindDBRepObj(&h, from, &image, 0);
        const fomResult inTo = inFrom == fomFailure ? fomFailure
                                                    : fomFindDBRepObj(&h, to, &image, 0);
        closeObj(&h);
        if (closeGlobalCatalog(fomDBModeRead, fomSuccess) != fomSuccess || inTo == fomFailure)
            return fomFailure;
        if (inFrom != fomSuccess) {
            fomErr(fomMsgNoImageThere, name, int(db), int(from));
            return fomFailure;
        }
        if (inTo == fomSuccess) {
            fomErr(fomMsgImageExists, name, int(db), int(to));
            return fomFailure;
        }
    }
    if (controllingOnly) {
        // fomLFDofDBRep refuses a database with several images, so with controllingOnly the move
        // goes on only if the sole image is in the from-partition.
        uint16_t actual = 0;
        if (fomLFDofDBRep(db, &actual) != fomSuccess) return fomFailure;
        if (actual != from) {
            fomErr(fomMsgImageMovedAway, int(db), int(from), int(actual));
            return fomFailure;
        }
    }

    // The database object leaves the from-partition's catalog.
    const uint16_t fromCatalog = fomSystemDBOf(from), toCatalog = fomSystemDBOf(to);
    if (fomOpenLFD(from, fomDBModeUpdate) != fomSuccess ||
        fomOpenCatOC(fromCatalog, fomDBModeUpdate) != fomSuccess)
        return fomFailure;
    auto closeFrom = [&]() {
        fomCloseCatOC(fromCatalog, fomDBModeUpdate);
        return fomFailure;
    };
    fomHandle object;
    const fomResult probed = fomProbeCatDBObj(fromCatalog, &object, db, fomDBModeUpdate);
    if (probed == fomFailure) return closeFrom();
    if (probed != fomSuccess) {
        fomErr(fomMsgNoDBObjThere, int(db), int(from));
        return closeFrom();
    }
    fomFileId file;
    char objectName[fomCatNameSize] = "";
    // Name and file are copied out now, because the object they come from is deleted before its
    // successor is made in the other partition.
    snprintf(objectName, sizeof objectName, "%s", static_cast<const fomDB2 *>(object.data)->name);
    if (fomGetFileId(&static_cast<fomDB2 *>(object.data)->file, &file) != fomSuccess) {
        closeObj(&object);
        return closeFrom();
    }
    // A move writes three records: 1 for the database object leaving, with name and file so it can
    // be made again, 2 for the one made in the target, and 3 for the image object changing
    // partition.
    fsmLogRecMoveDB record{1, db, from, to, objectName, file.host, file.path};
    if (!fsmLogMoveDB(&record)) {
        closeObj(&object);
        return closeFrom();
    }
    if (fomDeleteDBObj(fromCatalog, &object) != fomSuccess) return closeFrom();
    if (fomCloseCatOC(fromCatalog, fomDBModeUpdate) != fomSuccess) return abortAfterChange();

    // ... and is made in the to-partition's.
    if (fomOpenLFD(to, fomDBModeUpdate) != fomSuccess ||
        fomOpenCatOC(toCatalog, fomDBModeUpdate) != fomSuccess)
        return abortAfterChange();
    record = fsmLogRecMoveDB{2, db, 0, to, nullptr, nullptr, nullptr};
    fomHandle made;
    bool ok = fsmLogMoveDB(&record) && fomCreateDBObj(toCatalog, db, &made) == fomSuccess;
    if (ok) {
        auto *o = static_cast<fomDB2 *>(made.data);
        o->dbId = db;
        snprintf(o->name, sizeof o->name, "%s", objectName);
        ok = fomInitDiskFileId(&o->file) == fomSuccess &&
             fomSetFileIdByPtr(&o->file, file.host, file.path) == fomSuccess;
        closeObj(&made);
    }
    if (fomCloseCatOC(toCatalog, fomDBModeUpdate) != fomSuccess) ok = false;
    if (!ok) return abortAfterChange();

    // The image object names the to-partition (journalled first: the undo
    // copes with the image in either partition).
    record = fsmLogRecMoveDB{3, db, from, to, nullptr, nullptr, nullptr};
    if (!fsmLogMoveDB(&record) || fomOpenCatOC(fomGlobalDB, fomDBModeUpdate) != fomSuccess)
        return abortAfterChange();
    fomHandle location, image;
    // This lookup runs on the catalog opened just above, so the location is closed here and the
    // catalog once, after it. The image keeps its weight: only the partition is passed.
    ok = fomLookupLocObj(fomGlobalDB, &location, db, fomDBModeUpdate) == fomSuccess;
    if (ok) {
        ok = fomFindDBRepObj(&location, from, &image, fomDBModeUpdate) == fomSuccess &&
             fomSetDBRepObj(&image, &to, nullptr) == fomSuccess;
        closeObj(&image);
        closeObj(&location);
    }
    if (fomCloseCatOC(fomGlobalDB, fomDBModeUpdate) != fomSuccess) ok = false;
    if (!ok) return abortAfterChange();

    // The storage manager's descriptor follows: the to-partition's FD
    // timestamp is raised to the from-partition's, and the image is the
    // to-partition's controller's.
    fsmFileDesc *fd = fsmGetFileDescByDB(db);
    // Without a descriptor there is nothing to adjust. Otherwise the old controller must be named
    // along with the new one, since the storage manager identifies an image by its controller.
    if (fd != nullptr) {
        fsmFileDesc *fromSys = fsmGetFileDescByDB(fromCatalog);
        fsmFileDesc *toSys = fsmGetFileDescByDB(toCatalog);
        fsmControlDesc *controller = fomGetLFDController(to);
        if ((fromSys != nullptr && toSys != nullptr && !fsmUpdateFDTimestamp(fromSys, toSys)) ||
            controller == nullptr ||
            fsmChangeFileController(db, fromCatalog, toCatalog, controller) != fsmOK)
            return abortAfterChange();
    }
    return fomSuccess;
}

// Passing 0 for controllingOnly lets one image of a replicated database move while the others
// stay.
fomResult fomMoveLFDofDBRep(uint16_t db, uint16_t from, uint16_t to) {
    return fomDoMoveLFDofDBRep(db, from, to, 0);
}

/* ---- The storage manager's file descriptor --------------------------------------------------- */

fsmFileDesc *fomGetFileDescFromDBRepls(uint16_t db, int mode) {
    // Makes or refreshes the descriptor from the catalog: images and tie-breaker are added, kept
    // or dropped until both name the same voters. For example, a descriptor with A and B against a
    // catalog with B and C keeps B, adds C and removes A. It returns nullptr on any failure,
    // possibly with the descriptor partly updated.
    fsmFileDesc *fd = fsmGetFileDescByDB(db);
    // The images of an existing descriptor the catalog no longer names go.
    std::vector<fsmFileReplDesc *> unseen;
    if (fd != nullptr)
        for (fsmFileReplDesc *r = fd->replicas; r != nullptr; r = r->next) unseen.push_back(r);
    fomHandle location;
    if (fomOpenLocObj(fomGlobalDB, db, &location, fomDBModeRead) != fomSuccess) return nullptr;
    auto fail = [&]() -> fsmFileDesc * {
        closeObj(&location);
        fomCloseCatOC(fomGlobalDB, fomDBModeRead);
        return nullptr;
    };
    // Whether an existing descriptor gains or loses an image or its
    // tie-breaker here: its view then names other voters than the
    // catalog, and is fetched again from the servers at the next open.
    bool votersChanged = false;
    if (fd == nullptr) {
        fd = fsmAddFileDesc(db);
        if (fd == nullptr) return fail();
        fd->openMode = mode;
    }
    fd->accessMode = mode;
    fd->readOnly = loc(&location)->flags & 1;
    // The tie-breaker follows the catalog: one in another partition is
    // replaced, one the catalog no longer has goes.
    uint16_t tiePartition = 0;
    // fomEnd stands for "no tie-breaker". With a count of 0 the link is not read at all.
    fomResult hasTie = fomEnd;
    if (loc(&location)->numTieBreakers != 0) {
        hasTie = fomGetDBTieBkrPartition(&location, &tiePartition);
        if (hasTie == fomFailure) return fail();
    }
    const uint32_t tieController = hasTie == fomSuccess ? fomSystemDBOf(tiePartition) : 0;
    // tieController is meaningful only when hasTie is success, which is why that is tested first.
    // Freeing the old one here also clears the way for the replacement made below.
    if (fd->tieBreaker != nullptr &&
        (hasTie != fomSuccess || fsmImageLfdId(fd->tieBreaker) != tieController)) {
        fsmFreeImageDesc(fd->tieBreaker);
        fd->tieBreaker = nullptr;
        votersChanged = true;
    }
    if (hasTie == fomSuccess && fd->tieBreaker == nullptr) {
        fd->tieBreaker = fsmInitTieBreakerWithLFD(tieController);
        if (fd->tieBreaker == nullptr) return fail();
        votersChanged = true;
    }
    fomItHandle it;
    fomHandle image;
    fomResult r = fomIterRepInDB(&location, fomDBModeRead, 1, &it, &image);
    for (; r == fomSuccess; r = fomNextRepInDB(&it, &image)) {
        const uint16_t controllerId = fomSystemDBOf(rep(&image)->partition);
        // Images are matched by controller id. A match is struck from unseen, so what remains
        // there after the loop is exactly what the catalog no longer names.
        if (fsmFileReplDesc *known = fsmGetFileReplDescByLFD(fd, controllerId)) {
            for (auto &u : unseen)
                if (u == known) u = nullptr;
            // Every process votes with the catalog's weights: a weight
            // kept from an earlier transaction could let two processes
            // each count a quorum of their own.
            known->weight = int32_t(rep(&image)->weight);
            continue;
        }
        if (fsmAddFileReplDescWithLFD(fd, "", "", controllerId, int(rep(&image)->weight)) ==
            nullptr) {
            closeObj(&image);
            return fail();
        }
        votersChanged = true;
    }
    if (r == fomFailure) return fail();
    fomCloseObj(&location, 0, fomGetWS());
    if (closeGlobalCatalog(fomDBModeRead, fomSuccess) != fomSuccess) return nullptr;
    // Done only after the whole catalog was read without failure; an interrupted walk would
    // otherwise make images look dropped that are still listed.
    for (fsmFileReplDesc *u : unseen) {
        if (u == nullptr) continue;
        if (fsmRemoveFileReplDesc(fd, u) != fsmOK) return nullptr;
        votersChanged = true;
    }
    // A mere change of weight does not count, only voters gained or lost. A descriptor made here
    // with images gets this too, as each of them was added.
    if (votersChanged) fd->viewInitialized = 0;
    if (fd->closest == nullptr && fsmChooseClosest(fd) != fsmOK) return nullptr;
    return fd;
}

// The refresh comes before every open, so the file is opened with the catalog's current voters and
// weights. nullptr means that either step failed.
fsmFileDesc *fomOpenReplFile(uint16_t db, int mode) {
    fsmFileDesc *fd = fomGetFileDescFromDBRepls(db, mode);
    if (fd == nullptr) return nullptr;
    return fsmOpenFileDesc(fd, mode) == fsmOK ? fd : nullptr;
}

// Answers 1 or 0, not a fomResult. lfdId is a controller id and is turned back into a partition,
// the reverse of fomSystemDBOf. On 0, host and path are left untouched.
int fomGetReplNames(uint32_t lfdId, uint32_t dbId, char *host, char *path) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) return 0;
    // The boot controller is looked up on first need and kept in the session, so later calls skip
    // this.
    if (ws->bootController == nullptr) {
        ws->bootController = fsmGetControllerById(fomSystemDBOf(ws->bootPartition));
        if (ws->bootController == nullptr) {
            fomErr(fomMsgNoBootController, int(ws->bootPartition));
            return 0;
        }
    }
    fomFileId file = {};
    if (imageFile(uint16_t(dbId), fomPartitionOfController(lfdId), &file) != fomSuccess) return 0;
    // The comparison includes equality because the terminator needs a byte: the longest host
    // accepted has fsmHostNameMax - 1 characters. The caller's buffers must hold that much, since
    // the copies below are not bounded otherwise.
    if (strlen(file.host) >= fsmHostNameMax || strlen(file.path) >= fsmPathNameMax) {
        fomErr(fomMsgCatAccess);
        return 0;
    }
    memcpy(host, file.host, strlen(file.host) + 1);
    memcpy(path, file.path, strlen(file.path) + 1);
    return 1;
}

}  // extern "C"
