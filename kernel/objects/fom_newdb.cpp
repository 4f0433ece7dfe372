// The stand-alone pieces of creating a database: file name, id allocation
// and check, database root (fom_newdb.h).
#include "objects/fom_newdb.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "fileaccess/fnm_file.h"
#include "fileaccess/fnm_host.h"
#include "index/fim.h"
#include "index/fim_upkeep.h"
#include "objects/fom_boot.h"
#include "objects/fom_cat.h"
#include "objects/fom_catcls.h"
#include "objects/fom_db.h"
#include "objects/fom_dbrep.h"
#include "objects/fom_file.h"
#include "objects/fom_index.h"
#include "objects/fom_iter.h"
#include "objects/fom_lfd.h"
#include "objects/fom_life.h"
#include "objects/fom_obj.h"
#include "objects/fom_oc.h"
#include "objects/fom_session.h"
#include "storage/base/fsm_err.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/containers/fsm_ocset.h"
#include "transactions/fsm_log.h"
#include "types/ftm.h"

namespace {

// Passed to fomNewOC when fomNewDB makes the default container.
constexpr const char *kDefaultContainerName = "_fvDefaultContObj";
// Stand in for a 0 from the caller of fomNewDB: 0 pages means 4, 0 growth means 50 percent.
enum { kDefaultPages = 4, kDefaultGrowth = 50 };

constexpr const char *kDBFileType = "DB";

// Adds the catalog message to a failed close, so that callers only pass the failure on.
fomResult closeCatalog(uint16_t db, uint8_t mode) {
    if (fomCloseCatOC(db, mode) != fomSuccess) {
        fomErr(fomMsgCatClose);
        return fomFailure;
    }
    return fomSuccess;
}

// Owes the system abort after a change that cannot be completed: it runs
// once the creation has let go of its handles and descriptors.
uint16_t abortCreation() {
    // Returns 0, the id that stands for failure, so that fomNewDB can return this call directly.
    fomErr(fomMsgUnrecoverable);
    fsmOweSystemAbort(fomMsgUnrecoverable);
    return 0;
}

// Clears the process-wide deletion flag on every way out of a deletion.
struct InDeleteDB {
    // The flag is set back to 0 rather than to its earlier value, so two of these must not nest.
    InDeleteDB() { fomSetInDeleteDB(1); }
    ~InDeleteDB() { fomSetInDeleteDB(0); }
};

// The session's destructor-deletion flag while the containers go with
// their objects: a propagating delete then leaves the links between the
// database's own containers alone, whose objects are destroyed with
// their containers anyway.
struct DestructorDeletion {
    explicit DestructorDeletion(fomSessionData *session)
        : ws(session), before(ws->destructorDeletion) {
        // The earlier value is saved first and put back by the destructor, so a flag that was
        // already set survives.
        ws->destructorDeletion = 1;
    }
    ~DestructorDeletion() { ws->destructorDeletion = before; }
    // Has to be declared before the saved value: members are initialised in declaration order, and
    // the saved value is read through this pointer.
    fomSessionData *ws;
    uint32_t before;
};

// Hands every object of an open container but its container object to
// the destructor callback, each opened for update as a deletion opens it:
// the container goes as a whole, so its objects are destroyed here. The
// container object is handed over by its own deletion.
fomResult destroyObjects(uint16_t db, uint16_t container, fomBeforeDeleteFn destructor) {
    fomSessionData *ws = fomGetWS();
    // Page 0 and slot 0 name the container as a whole as the starting point.
    const fomHandle start = fomClosedHandle(fsmOID{db, container, 0, 0});
    fomItHandle it{};
    fomHandle item{};
    // On success the first object is already in item, so the loop handles it before moving on.
    fomResult r = fomIterC(&start, fomOpenUpdate, 1, &it, &item, nullptr, 0);
    while (r == fomSuccess) {
        // The callback gets the object's data and runs before the iterator moves on, while that
        // data is still in place.
        if (item.data != nullptr) destructor(item.data);
        r = fomNextCN(&it, &item, 0, ws);
    }
    // Reaching the end is the normal way out, also for a container with nothing to hand over. On
    // any other result the object still open and the iterator are closed here.
    if (r == fomEnd) return fomSuccess;
    if (item.data != nullptr) fomCloseObj(&item, 0, ws);
    fomCloseIterator(&it);
    return fomFailure;
}

// Deletes one container of db: through its container object when it has
// one (the callbacks see it), else the container alone. With a destructor
// callback, the container's objects are destroyed first.
fomResult deleteContainer(uint16_t db, uint16_t container, fomStillOpenFn stillOpen,
                          fomBeforeDeleteFn before) {
    fomSessionData *ws = fomGetWS();
    // Database 7, container 3 gives 0x00030007.
    const uint32_t dbOc = uint32_t(db) | (uint32_t(container) << 16);
    if (fomOpenOC(dbOc, nullptr, fomDBModeUpdate) != fomSuccess) return fomFailure;
    // Comes before the container's deletion, because afterwards there are no objects left to hand
    // over.
    if (before != nullptr && destroyObjects(db, container, before) != fomSuccess) return fomFailure;
    fsmOID oid{};
    if (fsmGetOcOID(db, container, &oid) != fsmOK) return fomFailure;
    // A zero database in the OID means that the container has no container object. It is then
    // deleted directly and stillOpen is not called for it.
    if (oid.db == 0) return fomDeleteOC(db, container);
    fomHandle h;
    if (fomOpenContObj(db, container, &h, fomDBModeUpdate, nullptr) != fomSuccess)
        return fomFailure;
    // The destructor callback is passed on so that the container object itself is destroyed too;
    // destroyObjects has left it out.
    if (fomDeleteObj(&h, stillOpen, before) != fomSuccess) {
        // A failed deletion can leave the handle open; its data pointer tells whether there is
        // something to close.
        if (h.data != nullptr) fomCloseObj(&h, 0, ws);
        return fomFailure;
    }
    return fomSuccess;
}

// Removes db's location from the global catalog (open for update).
fomResult deleteLocation(uint16_t db) {
    // The caller opens the global catalog and closes it again, whatever the result. Only the
    // location's own handle is looked after here.
    fomHandle location;
    if (fomLookupLocObj(fomGlobalDB, &location, db, fomDBModeUpdate) != fomSuccess)
        return fomFailure;
    if (fomDeleteLocObj(fomGlobalDB, &location) != fomSuccess) {
        if (location.data != nullptr) fomCloseObj(&location, 0, fomGetWS());
        return fomFailure;
    }
    return fomSuccess;
}

// Cuts silently at size - 1 characters and takes null as an empty string. Where a cut would name
// another file, the length has to be checked beforehand. With size 0 there is not even room for
// the terminator.
void copyBounded(char *to, size_t size, const char *from) {
    if (size == 0) return;
    snprintf(to, size, "%s", from != nullptr ? from : "");
}

}  // namespace

extern "C" {

// Works out the file of a database or of one of its images. A path that is a directory gets a file
// name made of the system name, the partition for an image, and the FD name; any other path is
// taken as the file itself. host is input and output and, like pathOut, needs fomDBFileBufSize
// bytes.
fomResult fomNewDBFName(const char *sysName, char *host, const char *path, char *pathOut,
                        uint16_t partition, int imageSuffix) {
    // Leaves an empty path behind on every failure below.
    pathOut[0] = '\0';
    // A database named before names were checked may still name an
    // image's file badly: refused here too.
    if (sysName == nullptr || fomCheckFileNamePart(sysName, fomDBNameMax) != fomSuccess) {
        fomErr(fomMsgInvalidDBName);
        return fomFailure;
    }
    fomFileId sysFile = {};
    char fdName[fomCatNameSize] = "";
    // Supplies the partition's system database file, whose location is the default, and the FD
    // name that becomes part of the file name.
    if (fomGetLFDInfo(partition, &sysFile, nullptr, nullptr, nullptr, nullptr, fdName, nullptr) !=
        fomSuccess)
        return fomFailure;
    // Bounds the path before it is copied, so the copy into directory cannot cut it. The host is
    // not checked in this call.
    if (fomCheckDBFileArgs(nullptr, path) != fomSuccess) {
        fomErr(fomMsgInvalidDBName);
        return fomFailure;
    }
    char directory[fnmPathNameSize] = "";
    if (path == nullptr || path[0] == '\0') {
        // Without a path the new file goes where the partition's system database lives, and any
        // host passed in is replaced by that file's host.
        copyBounded(directory, sizeof directory, fnmPathName(sysFile.path));
        copyBounded(host, fomDBFileBufSize, sysFile.host);
    } else {
        copyBounded(directory, sizeof directory, path);
    }
    char file[fnmPathNameSize] = "";
    if (fnmIsDirectory(host, directory)) {
        // Eight bytes are enough: the largest partition number, 65535, takes five digits and a
        // terminator.
        char partitionPart[8];
        snprintf(partitionPart, sizeof partitionPart, "%d", int(partition));
        // The middle piece is the partition number for an image and null otherwise, which keeps
        // the files of different partitions apart.
        const char *pieces[3] = {sysName, imageSuffix ? partitionPart : nullptr, fdName};
        fnmCreateName(host, directory, 3, pieces, 1, kDBFileType, file);
        // A name that fits exactly looks the same as one that was cut, so both are refused.
        if (strlen(file) >= fnmPathNameSize - 1) {
            // The name filled the buffer: it may have been cut.
            fomErr(fomMsgNameTooLong, int(strlen(file)), int(fomDBFileBufSize - 1));
            fomErr(fomMsgInvalidDBName);
            return fomFailure;
        }
        if (!fnmIsValidFileName(host, file)) {
            fomErr(fomMsgInvalidDBName);
            return fomFailure;
        }
        // The name, partition and FD name make one component: one longer
        // than a file system takes would fail only when the file is made.
        const char *slash = strrchr(file, '/');
        // Only the part behind the last slash counts: "/d/ab" has a component of 2 characters.
        const size_t component = strlen(slash != nullptr ? slash + 1 : file);
        if (component > NAME_MAX) {
            fomErr(fomMsgNameTooLong, int(component), int(NAME_MAX));
            fomErr(fomMsgInvalidDBName);
            return fomFailure;
        }
    } else {
        // The path names a file, so sysName, the partition and the FD name play no part in it.
        copyBounded(file, sizeof file, directory);
    }
    char realHost[fnmHostNameSize] = "", realPath[fnmPathNameSize] = "";
    // The limits below are applied to the resolved names, since these are what is returned and
    // resolving can make a name longer.
    fnmGetRealName(host, file, realHost, realPath);
    // Host and path go into buffers of the same size, so checking the longer one covers both.
    const size_t longest = strlen(realHost) > strlen(realPath) ? strlen(realHost)
                                                               : strlen(realPath);
    if (longest >= fomDBFileBufSize) {
        // The catalog keeps names of at most 256 characters: a longer one
        // would be cut to another file.
        fomErr(fomMsgNameTooLong, int(longest), int(fomDBFileBufSize - 1));
        fomErr(fomMsgInvalidDBName);
        return fomFailure;
    }
    copyBounded(host, fomDBFileBufSize, realHost);
    copyBounded(pathOut, fomDBFileBufSize, realPath);
    return fomSuccess;
}

// Checks lengths only, and null counts as empty. The two limits differ: the host must fit the
// catalog's size at once, while the path may be longer here and is held to that size only after
// fomNewDBFName has resolved it.
fomResult fomCheckDBFileArgs(const char *host, const char *path) {
    const size_t hostLength = host != nullptr ? strlen(host) : 0;
    if (hostLength >= fomDBFileBufSize) {
        fomErr(fomMsgNameTooLong, int(hostLength), int(fomDBFileBufSize - 1));
        return fomFailure;
    }
    const size_t pathLength = path != nullptr ? strlen(path) : 0;
    if (pathLength >= fnmPathNameSize) {
        fomErr(fomMsgNameTooLong, int(pathLength), int(fnmPathNameSize - 1));
        return fomFailure;
    }
    return fomSuccess;
}

// Searches in a circle for an id without a location in the global catalog, beginning after the
// last one handed out. The root must be open for update, as the id found is stored in it.
fomResult fomGetNextDBID(fomHandle *root, uint16_t *id) {
    auto *r = static_cast<fomRoot2 *>(root->data);
    const uint16_t start = r->lastDBID;
    // The search ends after the start itself was tried again, or, from a
    // root that never handed out an id, after the last id.
    const bool inRange = start >= fomFirstDBID && start <= fomLastDBID;
    // With a start in range the search goes once round and ends on the start itself. With a start
    // out of range it runs from the first id to the last.
    const uint16_t stop = inRange ? start : uint16_t(fomLastDBID);
    uint16_t candidate = start;
    for (;;) {
        // Both the last id and a value below the first, such as that of a fresh root, continue at
        // fomFirstDBID.
        candidate = (candidate >= fomLastDBID || candidate < fomFirstDBID)
                        ? uint16_t(fomFirstDBID)
                        : uint16_t(candidate + 1);
        fomHandle probe;
        const fomResult found = fomProbeCatLocObj(fomGlobalDB, &probe, candidate, 0);
        // Three answers are told apart: a failed probe ends the search, fomEnd means that the id
        // is free, and success means that it is taken.
        if (found == fomFailure) return fomFailure;
        if (found == fomEnd) {
            // Remembered so that the next search starts behind it. A lower id freed by a deletion
            // is therefore not found again until the search has wrapped round.
            r->lastDBID = candidate;
            *id = candidate;
            return fomSuccess;
        }
        // Tested after the probe, so the stop id gets its turn as well. If the start is the second
        // id and all are taken, the order is third to last, first, second, and then the error.
        if (candidate == stop) {
            fomErr(fomMsgTooManyDBs, int(fomLastDBID));
            return fomFailure;
        }
    }
}

// Succeeds only when the id is free; a failed probe counts as not free. A taken id gives no
// message here, so the caller signals it.
fomResult fvCheckDBID(uint16_t db) {
    if (fomOpenCatOC(fomGlobalDB, fomDBModeRead) != fomSuccess) return fomFailure;
    fomHandle probe;
    const fomResult found = fomProbeCatLocObj(fomGlobalDB, &probe, db, 0);
    // Pairs with the open above on both outcomes. fomNewDB calls this while it holds the same
    // catalog open for update.
    fomCloseCatOC(fomGlobalDB, fomDBModeRead);
    return found == fomEnd ? fomSuccess : fomFailure;
}

// Needs the database's catalog container to be open for update, as it is in fomNewDB after
// fomCreateCatOC.
fomResult fomCreateAndInitDBRoot(uint16_t db) {
    fomHandle root;
    if (fomCreateDBRoot(db, &root) != fomSuccess) return fomFailure;
    auto *r = static_cast<fomDBRoot2 *>(root.data);
    r->dbId = db;
    // The catalog container is the only one a new database has at this point.
    r->hiOcId = fomCatalogContainer;
    r->indexSchemaVersion = ftm_schema_version_number();
    return fomCloseObj(&root, 0, fomGetWS()) == fomSuccess ? fomSuccess : fomFailure;
}

// Creates a database in stages with different ways back. Until the location is made, a failure
// only closes the global catalog. When the image fails, the location is deleted again. Once the
// file exists, a failure owes the system abort. Returns the new id, or 0 on failure.
uint16_t fomNewDB(uint32_t fdNumber, uint16_t partition, const char *sysName, const char *host,
                  const char *path, fomBeforeDeleteFn replace, int initialPages, int growth,
                  const int32_t *weight, uint16_t requestedId) {
    (void)fdNumber;  // the session's open FD
    // Made before every other local and so destroyed after all of them, when the handles and
    // descriptors of this call have been let go.
    const fsmCallBracket call;
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) {
        fomErr(fomMsgNoSessionBlock);
        return 0;
    }
    // Either sign is enough: no transaction, or no name of an open FD.
    if (ws->tranId == 0 || ws->fdShortName[0] == '\0') {
        fomErr(fomMsgFDNotOpen);
        return 0;
    }
    if (ws->tranOpenMode != fomDBModeUpdate) {
        fomErr(fomMsgFDReadOnly);
        return 0;
    }
    if (sysName == nullptr) {
        fomErr(fomMsgNullSystemName);
        return 0;
    }
    if (sysName[0] == '\0') {
        fomErr(fomMsgEmptyName);
        return 0;
    }
    // The name is a component of the database's file name and is kept
    // whole in the location.
    if (fomCheckFileNamePart(sysName, fomDBNameMax) != fomSuccess) {
        fomErr(fomMsgInvalidDBName);
        return 0;
    }
    if (weight == nullptr || *weight <= 0) {
        // A missing weight is reported as 0.
        fomErr(fomMsgBadWeight, weight != nullptr ? int(*weight) : 0);
        return 0;
    }
    // Null and empty count the same for host and path. A path without a host is allowed, a host
    // without a path is not.
    const bool hasHost = host != nullptr && host[0] != '\0';
    const bool hasPath = path != nullptr && path[0] != '\0';
    if (hasHost && !hasPath) {
        fomErr(fomMsgDBHostWithoutPath);
        return 0;
    }
    if (fomCheckDBFileArgs(host, path) != fomSuccess) return 0;
    fomFDTab *lfd = nullptr;
    if (fomDoOpenLFD(partition, fomDBModeUpdate, &lfd) != fomSuccess) return 0;
    // From here until the second catalog is opened, every early return has to go through
    // failBefore, which closes this one.
    if (fomOpenCatOC(fomGlobalDB, fomDBModeUpdate) != fomSuccess) return 0;
    auto failBefore = [&]() -> uint16_t {
        closeCatalog(fomGlobalDB, fomDBModeUpdate);
        return 0;
    };

    const int signalErrors = ws->signalErrors;
    // Finding no database of this name is the normal case and must not leave an error behind. The
    // setting is restored right after the lookup.
    ws->signalErrors = 0;
    const uint16_t existing = fomGetDBID(ws->fdNumber, sysName);
    ws->signalErrors = signalErrors;
    if (existing != 0) {
        // The callback is also the permission to replace: without it an existing name is an error,
        // with it the old database is deleted and its objects are handed to the callback.
        if (replace == nullptr) {
            fomErr(fomMsgDBNameExists);
            return failBefore();
        }
        if (fomDeleteDBwithDestructor(existing, nullptr, replace) != fomSuccess)
            return failBefore();
    }

    fomHandle root;
    // Opened for update because fomGetNextDBID stores the new id in the root.
    if (fomLookupFDRoot(fomGlobalDB, &root, fomDBModeUpdate) != fomSuccess) {
        fomErr(fomMsgRootOpen);
        return failBefore();
    }
    // A requested id only has to be free. It does not pass through the search and leaves the
    // root's last id as it was.
    uint16_t db = requestedId;
    if (db != 0) {
        if (fvCheckDBID(db) != fomSuccess) {
            fomErr(fomMsgDBIdTaken);
            fomCloseObj(&root, 0, ws);
            return failBefore();
        }
    } else if (fomGetNextDBID(&root, &db) != fomSuccess) {
        fomCloseObj(&root, 0, ws);
        return failBefore();
    }
    fomCloseObj(&root, 0, ws);

    // Taken as soon as the id is known, before the file name is worked out and before anything is
    // made under that id.
    if (fomLockDBRepl(db, partition, fomLockX) != fomSuccess) return failBefore();
    fomFileId file = {};
    // An empty host is passed on when none was given; fomNewDBFName writes the final host into the
    // same field.
    snprintf(file.host, sizeof file.host, "%s", hasHost ? host : "");
    char realPath[fomDBFileBufSize] = "";
    // Suffix 0 leaves the partition number out of the first image's file name.
    if (fomNewDBFName(sysName, file.host, hasPath ? path : nullptr, realPath, partition, 0) !=
        fomSuccess)
        return failBefore();
    snprintf(file.path, sizeof file.path, "%s", realPath);
    // Comes before the location and the file are made, so a failure here has neither to undo.
    if (!fsmLogCreateDB(db)) return failBefore();

    const uint16_t catalog = fomSystemDBOf(partition);
    // The second catalog to be open: from here on failures must close it as well as the global
    // one.
    if (fomOpenCatOC(catalog, fomDBModeUpdate) != fomSuccess) return failBefore();
    fomHandle location;
    if (fomCreateLocObj(fomGlobalDB, db, &location) != fomSuccess) {
        fomErr(fomMsgCatUpdate);
        closeCatalog(catalog, fomDBModeUpdate);
        return failBefore();
    }
    auto *l = static_cast<fomDBLocation *>(location.data);
    l->dbId = db;
    l->flags = 0;
    l->isFDDB = 0;
    // Starts with no images; the first one is made by fomDoNewDBReplica, which is given this
    // location.
    l->numReplicas = 0;
    l->numTieBreakers = 0;
    snprintf(l->name, sizeof l->name, "%s", sysName);

    fsmFileDesc *fd = nullptr;
    const fomResult imaged = fomDoNewDBReplica(db, partition, lfd->controller, &location, weight,
                                               &file, &fd, fomReplNewDBFile);
    // fomFailure means that the transaction still stands and the location can be taken back. The
    // other non-success result leaves nothing to close or undo here.
    if (imaged == fomFailure) {
        // Nothing but the location was made: it goes again.
        const bool undone = fomDeleteLocObj(fomGlobalDB, &location) == fomSuccess;
        closeCatalog(catalog, fomDBModeUpdate);
        closeCatalog(fomGlobalDB, fomDBModeUpdate);
        // If the location could not be removed, the global catalog would keep a database without a
        // file, so the whole transaction has to go.
        return undone ? 0 : abortCreation();
    }
    if (imaged != fomSuccess) return 0;  // the transaction was aborted
    // Closed before the catalog container that holds it.
    fomCloseObj(&location, 0, ws);
    if (closeCatalog(catalog, fomDBModeUpdate) != fomSuccess ||
        closeCatalog(fomGlobalDB, fomDBModeUpdate) != fomSuccess)
        return abortCreation();

    // Enters the database in the session with the descriptor of its new file. The steps below work
    // inside the database and need it open.
    if (fomAddDB(db, fd, fomDBModeCreated, 0) != fomSuccess) return abortCreation();
    if (fomCreateCatOC(db, db) != fomSuccess) {
        fomErr(fomMsgNewCatalog);
        return abortCreation();
    }
    if (fomCreateAndInitDBRoot(db) != fomSuccess) {
        fomErr(fomMsgNewCatalog);
        // The new catalog is open since fomCreateCatOC, so it is closed before the abort is owed.
        closeCatalog(db, fomDBModeUpdate);
        return abortCreation();
    }
    if (closeCatalog(db, fomDBModeUpdate) != fomSuccess) return abortCreation();
    // A negative count asks for no default container at all. With 0 pages and 0 growth it gets 4
    // pages and 50 percent.
    if (initialPages >= 0) {
        const uint32_t pages = initialPages == 0 ? uint32_t(kDefaultPages) : uint32_t(initialPages);
        const uint32_t percent = growth == 0 ? uint32_t(kDefaultGrowth) : uint32_t(growth);
        // Getting some container is not enough: it must have the number fomDefaultContainer,
        // because the deletion recognises the default container by that number.
        if (fomNewOC(db, 0, uint16_t(pages), uint16_t(percent), kDefaultContainerName, 1) !=
            fomDefaultContainer) {
            fomErr(fomMsgCatCreate);
            return abortCreation();
        }
    }
    ws->stats[fomStatDBsCreated]++;
    return db;
}

// Deletes from the inside out: index entries and indexes, containers with the default one last,
// the open database, the images, and finally the location. Both callbacks may be null.
fomResult fomDeleteDBwithDestructor(uint16_t db, fomStillOpenFn clearHandles,
                                    fomBeforeDeleteFn destructor) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) {
        fomErr(fomMsgNoSessionBlock);
        return fomFailure;
    }
    // Set before the first check, so each return below clears it again.
    InDeleteDB deleting;
    if (ws->tranOpenMode != fomDBModeUpdate) {
        fomErr(fomMsgFDReadOnly);
        return fomFailure;
    }
    // The exclusive lock comes before the open, so a refused lock leaves nothing opened here.
    if (fomLockDB(db, fomLockX) != fomSuccess) return fomFailure;
    if (fomDoOpenDB(db, fomDBModeUpdate) != fomSuccess) return fomFailure;
    // The database's objects leave the federation's indexes, and its own
    // indexes go with it.
    if (fimDelDbEntries(db) != fimSuccess || fomDeleteAllIndexesOfDB(db) != fomSuccess)
        return fomFailure;
    if (clearHandles != nullptr) {
        // Only the database is filled in, so the callback is told of the database as a whole. It
        // is passed on again for the single container objects.
        const fsmOID self = {db, 0, 0, 0};
        clearHandles(&self, 0, nullptr);
    }

    // Every container but the default one, then the default one.
    const DestructorDeletion withObjects(ws);
    if (fomOpenCatOC(db, fomDBModeRead) != fomSuccess) return fomFailure;
    bool defaultSeen = false;
    // The scan's cursor: the database and the last container seen, beginning before the first one.
    uint16_t position[2] = {db, 0};
    fomResult r;
    while ((r = fomCatNextOCEntry(position, nullptr, 0, 0)) == fomSuccess) {
        const uint16_t container = position[1];
        // The catalog container is the one being read by this loop, so it cannot be deleted in it.
        if (container == fomCatalogContainer) continue;
        if (container == fomDefaultContainer) {
            // A database created with a negative page count has no default container, so its
            // deletion below depends on having met it.
            defaultSeen = true;
            continue;
        }
        if (deleteContainer(db, container, clearHandles, destructor) != fomSuccess) {
            fomErr(fomMsgDBContainerDelete);
            // Leaves r at fomSuccess, not fomEnd. That is what skips the default container and
            // leads to the failure exit below.
            break;
        }
    }
    if (r == fomFailure) fomErr(fomMsgCatAccess);
    // Only reached with a complete scan, so the default container goes after all the others.
    if (r == fomEnd && defaultSeen &&
        deleteContainer(db, fomDefaultContainer, clearHandles, destructor) != fomSuccess) {
        fomErr(fomMsgDefaultContainerDelete);
        r = fomFailure;
    }
    // The common exit for a broken-off loop, a failed scan and a failed default container. It
    // closes the catalog that was opened for the scan.
    if (r != fomEnd) {
        fomCloseCatOC(db, fomDBModeRead);
        return fomFailure;
    }
    if (closeCatalog(db, fomDBModeRead) != fomSuccess) return fomFailure;
    fomDBEntry *entry = nullptr;
    if (fomDBOpened(db, &entry) == fomSuccess) {
        // Resets the count, so that the close below does not depend on how often the session had
        // opened the database.
        entry->nesting = 0;
        entry->mode = fomDBModeUpdate;
    }
    if (fomCloseDB(db, 1) != fomSuccess) return fomFailure;
    ws->stats[fomStatDBsDeleted]++;

    // When the close has left no descriptor for the database, the call ends with success before
    // the images and the location are touched.
    if (fsmGetFileDescByDB(db) == nullptr) return fomSuccess;
    const fomResult images = fomDeleteAllDBReplicas(db, 0);
    if (images != fomSuccess) return fomFailure;
    if (fomOpenCatOC(fomGlobalDB, fomDBModeUpdate) != fomSuccess) return fomFailure;
    // The location goes last, so a failure with the images leaves the database still listed in the
    // global catalog.
    if (deleteLocation(db) != fomSuccess) {
        fomCloseCatOC(fomGlobalDB, fomDBModeUpdate);
        return fomFailure;
    }
    return closeCatalog(fomGlobalDB, fomDBModeUpdate);
}

// With no destructor the containers are deleted without their objects being visited one by one.
fomResult fomDeleteDB(uint16_t db, fomStillOpenFn clearHandles) {
    return fomDeleteDBwithDestructor(db, clearHandles, nullptr);
}

// Does not open the database: its containers, objects and indexes are not visited, and only the
// images and the location are removed. The 1 passed to fomDeleteAllDBReplicas sets this apart from
// the full deletion, which passes 0.
fomResult fomDeleteDBNoFile(uint16_t db) {
    if (fomLockDB(db, fomLockX) != fomSuccess) return fomFailure;
    if (fomDeleteAllDBReplicas(db, 1) != fomSuccess) return fomFailure;
    if (fomOpenCatOC(fomGlobalDB, fomDBModeUpdate) != fomSuccess) return fomFailure;
    // As in the full deletion, the location follows the images, and the global catalog is closed
    // on both outcomes.
    if (deleteLocation(db) != fomSuccess) {
        fomCloseCatOC(fomGlobalDB, fomDBModeUpdate);
        return fomFailure;
    }
    return closeCatalog(fomGlobalDB, fomDBModeUpdate);
}

}  // extern "C"
