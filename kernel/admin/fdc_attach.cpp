// Attaching database files, possibly made in another federation, to the
// open federation under a name and number; the renumbering of what they
// hold, their container versions, and the check of an attached file's
// number.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "admin/fdc.h"
#include "admin/fdc_db.h"
#include "admin/fdc_files.h"
#include "fileaccess/fnm_file.h"
#include "fileaccess/fnm_host.h"
#include "objects/fom.h"
#include "objects/fom_attach.h"
#include "objects/fom_boot.h"
#include "objects/fom_cat.h"
#include "objects/fom_catcls.h"
#include "objects/fom_db.h"
#include "objects/fom_index.h"
#include "objects/fom_iter.h"
#include "objects/fom_newdb.h"
#include "objects/fom_oc.h"
#include "objects/fom_ocb.h"
#include "objects/fom_session.h"
#include "storage/containers/fsm_ocset.h"
#include "types/ftm.h"

namespace {

// Brings a database file into the open federation in stages that share one fomDBMap. fdcAttachDB
// settles the number, enters it in newIds, attaches the file, and repairs catalog and objects
// where numbers differ. fdcAttachDB_2 compares newIds with oldIds at the same index, so that entry
// must be filled first; it then repairs indexes and resets container versions. fdcAttachDB_3
// processes the names gathered on the way and releases their list. Apart from these,
// fdcMigrateDBID compares the number stored in a file's root with an expected one, finding the
// root through fdcIsKindOf.
bool given(const char *text) { return text != nullptr && text[0] != '\0'; }

/* Whether host:path and a listed file are one file: their real names
 * agree, or this machine sees both as one. */
bool sameFile(const char *realHost, const char *realPath, const char *host, const char *path) {
    char otherHost[fnmHostNameSize] = "", otherPath[fnmPathNameSize] = "";
    fnmGetRealName(host, path, otherHost, otherPath);
    // Equal real names settle the question without a stat.
    if (strcmp(realHost, otherHost) == 0 && strcmp(realPath, otherPath) == 0) return true;
    char local[fnmPathNameSize] = "", otherLocal[fnmPathNameSize] = "";
    struct stat a, b;
    // Two names can still lead to one file, for instance through a hard link, so device and inode
    // are compared. If either file is not found locally or cannot be read by stat, the two count
    // as different.
    return fnmFindLocal(realHost, realPath, local, 0, 0) == 1 &&
           fnmFindLocal(otherHost, otherPath, otherLocal, 0, 0) == 1 && stat(local, &a) == 0 &&
           stat(otherLocal, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/* The next free number, recorded in the federation root: 2000, or 0 after
 * 2831, 2832, 2833 or 2839. */
int allocateNumber(const fdcErrorHolder *errors, uint16_t *number) {
    fomSessionData *ws = fomGetWS();
    // Opened for update because taking a number changes the root. Each exit below closes it again.
    if (fomOpenCatOC(fomGlobalDB, fomDBModeUpdate) != fomSuccess) {
        fdcErr(errors, fdcErrAttOpenCat, nullptr);
        return fdcFailure;
    }
    fomHandle root;
    if (fomLookupFDRoot(fomGlobalDB, &root, fomDBModeUpdate) != fomSuccess) {
        fdcErr(errors, fdcErrAttReadCat, nullptr);
        fomCloseCatOC(fomGlobalDB, fomDBModeUpdate);
        return fdcFailure;
    }
    // The outcome is kept so that the root is closed on both paths before an error is reported.
    const bool got = fomGetNextDBID(&root, number) == fomSuccess;
    fomCloseObj(&root, 0, ws);
    if (!got) {
        fdcErr(errors, fdcErrAttNoId, nullptr);
        fomCloseCatOC(fomGlobalDB, fomDBModeUpdate);
        return fdcFailure;
    }
    // A failed close fails the whole call although the number is already filled in, so callers
    // must go by the result and not by the number.
    if (fomCloseCatOC(fomGlobalDB, fomDBModeUpdate) != fomSuccess) {
        fdcErr(errors, fdcErrAttCloseCat, nullptr);
        return fdcFailure;
    }
    return fdcSuccess;
}

}  // namespace

extern "C" {

// Each row pairs a code with a printf-style format, and the arguments given to fdcErr must match
// it in order and type: fdcErrAttFileUsed takes host, path, database name and then the number. The
// row with code 0 ends the table.
const fvError fdcAttachDBErrs[] = {
    {fdcErrAttNameTaken, "DC: There is already a Database with the System Name \"%s\"."},
    {fdcErrAttOpenCat, "DC: Unable to open the System Namespace."},
    {fdcErrAttReadCat, "DC: Unable to read the System Namespace."},
    {fdcErrAttNoId, "DC: Unable to select a Database ID. All Database ID's have been allocated."},
    {fdcErrAttInUse,
     "DC: Unable to obtain exclusive access to the Database (ID = %d), it is "
     "probably is use."},
    {fdcErrAttNoFile, "DC: Unable to open the Database File specified (host = %s, path = %s)."},
    {fdcErrAttFileUsed,
     "DC: The Database File specified (host = %s, path = %s) is already being "
     "used by the Database \"%s\" (ID = %d)."},
    {fdcErrAttIdTaken,
     "DC: The Identifier specified (%d) is already being used by the Database \"%s\"."},
    {fdcErrAttTooMany, "DC: There are too many Databases open to complete this operation."},
    {fdcErrAttCloseCat, "DC: Unable to close the System Namespace."},
    {fdcErrAttNewObj,
     "DC: Unable to create a new Database Object in the Federated Database catalog."},
    {fdcErrAttNewObj2,
     "DC: Unable to create a new Database Object in the Federated Database catalog."},
    {0, "****"}};

const fvError fdcMigrateErrs[] = {
    {fdcErrMigOpen, "DC: Unable to open the Database File using the specified identifier (%d)."},
    {fdcErrMigMismatch,
     "DC: A restriction on this software version requires that the new "
     "Database Identifier (ID = %d) exactly match that found in the Database "
     "File being attached (ID = %d)."},
    {0, "****"}};

// A dbId of 0 asks for a free number; another value is used as given and must be unused. Nothing
// is undone here on failure, so a caller that gets fdcFailure may find the map or the federation's
// catalog already changed.
int fdcAttachDB(int, int dbId, const char *name, char *host, const char *path, int, int,
                fomDBMap *map, int index, fomAttachNameFixList *names, int readOnly) {
    fdcErrorHolder errors;
    if (fdcInitErrs(&errors, fdcTableRows(fdcAttachDBErrs), fdcAttachDBErrs) != fdcSuccess)
        return fdcFailure;
    const fomSessionData *ws = fomGetWS();
    // The index is checked against the map's count because newIds and oldIds are used below
    // without another test. These argument failures return without reporting an error; a null host
    // is allowed and becomes an empty string.
    if (ws == nullptr || map == nullptr || names == nullptr || index < 0 ||
        uint32_t(index) >= map->count || !given(name) || !given(path) || dbId < 0 ||
        dbId > fomLastDBID)
        return fdcFailure;
    const char *fileHost = host != nullptr ? host : "";

    // Finding nothing is the good outcome of this lookup, so it is bracketed by fdcShutUp and
    // fdcComplain. The second call must come before this function reports an error of its own.
    fdcShutUp();
    const uint16_t existing = fomGetDBID(ws->fdNumber, name);
    fdcComplain();
    if (existing != 0) {
        fdcErr(&errors, fdcErrAttNameTaken, nullptr, name);
        return fdcFailure;
    }
    fdcFileInfo *list = fdcGetFileInfo(0);
    if (list == nullptr) return fdcFailure;
    if (fnmExists(fileHost, path) != 1) {
        fdcFreeFileInfo(list);
        fdcErr(&errors, fdcErrAttNoFile, nullptr, fileHost, path);
        return fdcFailure;
    }
    /* The catalog keeps real names; the file given may be named otherwise. */
    char realHost[fnmHostNameSize] = "", realPath[fnmPathNameSize] = "";
    fnmGetRealName(fileHost, path, realHost, realPath);
    // Only database images and partition files with both a host and a path are compared. One match
    // is enough to refuse the attachment.
    for (const fdcFileInfo *e = list; e != nullptr; e = e->next) {
        if ((e->kind != fdcDBImageFile && e->kind != fdcPartitionFile) || e->host == nullptr ||
            e->path == nullptr || !sameFile(realHost, realPath, e->host, e->path))
            continue;
        // Reported before the list is freed, since the name and number printed belong to the list
        // entry.
        fdcErr(&errors, fdcErrAttFileUsed, nullptr, fileHost, path,
               e->name != nullptr ? e->name : "", e->number);
        fdcFreeFileInfo(list);
        return fdcFailure;
    }
    fdcFreeFileInfo(list);

    uint16_t number = static_cast<uint16_t>(dbId);
    // A chosen number must be free. If it is not, the owner's name is fetched for the message, and
    // stays empty when that lookup yields nothing.
    if (number != 0) {
        fdcShutUp();
        const bool free = fvCheckDBID(number) == fomSuccess;
        char other[fomCatNameSize] = "";
        if (!free) fomGetDBName(number, other);
        fdcComplain();
        if (!free) {
            fdcErr(&errors, fdcErrAttIdTaken, nullptr, dbId, other);
            return fdcFailure;
        }
    } else if (allocateNumber(&errors, &number) != fdcSuccess) {
        return fdcFailure;
    }
    // Entered before the repairs below, which receive the map and not the number itself.
    map->newIds[index] = number;
    // An old number supplied by the caller is kept; 0 has it looked up. It must be known by now
    // because fomAttachDB takes it as an argument and the next test compares it.
    if (map->oldIds[index] == 0 && fomGetOldDBIDs(number, fileHost, path, map, index) != fomSuccess)
        return fdcFailure;

    const int32_t weight = 1;
    if (fomAttachDB(name, number, fomGetBootLFDID(), fileHost, path, &weight,
                    static_cast<uint16_t>(map->oldIds[index]), readOnly) != fomSuccess)
        return fdcFailure;
    // A file that keeps its number needs no catalog repair: with new 2005 and old 2005 the call is
    // skipped, with new 2005 and old 2001 it runs.
    if (map->newIds[index] != map->oldIds[index] && fomAttachFixCatalog(map, index) != fomSuccess) {
        fprintf(stderr, "Error from fomAttachFixCatalog\n");
        return fdcFailure;
    }
    // This test takes the whole map, so the decision to go through the objects is not tied to this
    // entry's own pair of numbers.
    if (fomAttachDiffDB(map)) {
        if (fomAttachFixObjects(map, index, names) != fomSuccess) {
            fprintf(stderr, "Error on return from fomAttachFixObjects\n");
            return fdcFailure;
        }
    }
    return fdcSuccess;
}

// When the number did not change, the indexes are left alone and only the container versions are
// reset.
int fdcAttachDB_2(unsigned dbId, fomDBMap *map, int index) {
    if (map == nullptr || index < 0 || uint32_t(index) >= map->count) return fdcFailure;
    if (map->newIds[index] == map->oldIds[index]) return fdcUpdateOCVer(int(dbId));
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) return fdcFailure;
    /* The indexes of a database attached in this transaction are its own:
     * nobody else can reach them, and lock requests for them would go to
     * a lock server that does not know the database yet. */
    const uint32_t locking = ws->locking;
    ws->locking = 0;
    const uint16_t db = static_cast<uint16_t>(dbId);
    const char *failed = nullptr;
    // The chain stops at the first repair that fails and remembers its name for the message.
    if (fomAttachFixDBIndexes(db) != fomSuccess) failed = "fomAttachFixDBIndexes";
    else if (fomAttachFixOCIndexes(db) != fomSuccess) failed = "fomAttachFixOCIndexes";
    else if (fomAttachFixFDIndexes(db) != fomSuccess) failed = "fomAttachFixFDIndexes";
    // Restored before the failure test, so that both outcomes leave the session with the locking
    // it came with.
    ws->locking = locking;
    if (failed != nullptr) {
        fprintf(stderr, "Error on return from %s\n", failed);
        return fdcFailure;
    }
    return fdcUpdateOCVer(int(dbId));
}

// The name list is released whether or not processing succeeds, so the caller must not use it
// afterwards. If either argument is null, nothing is released.
int fdcAttachDB_3(fomAttachNameFixList *names, fomDBMap *map) {
    if (names == nullptr || map == nullptr) return fdcFailure;
    const fomResult moved = fomAttachProcessNames(names, map);
    fomAttachFreeNames(names);
    return moved == fomSuccess ? fdcSuccess : fdcFailure;
}

// Resets the version of each container the iterator yields, then that of the catalog container in
// a separate step with the catalog open for update.
int fdcUpdateOCVer(int dbId) {
    const uint16_t db = static_cast<uint16_t>(dbId);
    fomItHandle it;
    fomHandle item;
    fomResult r = fomIterOC(db, fomDBModeUpdate, 1, &it, &item, fomItAllContainers);
    while (r == fomSuccess) {
        if (fsmResetOcVer(db, item.oid.oc) != fsmOK) {
            r = fomFailure;
            break;
        }
        r = fomNextOC(&it, &item);
    }
    fomCloseIterator(&it);
    // Only fomEnd means that the walk was complete; a failed reset or a failed step leaves another
    // code here.
    if (r != fomEnd) return fdcFailure;
    if (fomOpenCatOC(db, fomDBModeUpdate) != fomSuccess) return fdcFailure;
    if (fsmResetOcVer(db, fomCatalogContainer) != fsmOK) {
        fprintf(stderr, "Error from fsmResetOcVer, dbid=%d, ocid=1\n", dbId);
        fomCloseCatOC(db, fomDBModeUpdate);
        return fdcFailure;
    }
    return fomCloseCatOC(db, fomDBModeUpdate) == fomSuccess ? fdcSuccess : fdcFailure;
}

// Serves as the class filter of the iteration in fdcMigrateDBID. A typeN of 0 accepts everything,
// and a nonzero typeNumber is used without looking at the object. If no class can be determined,
// type stays 0 and does not match.
int fdcIsKindOf(const void *object, int isHandle, uint32_t typeN, uint32_t typeNumber) {
    if (typeN == 0) return 1;
    uint32_t type = typeNumber;
    if (type == 0 && object != nullptr) {
        if (isHandle) {
            /* An open object is its copy: its class is its control
             * block's. */
            const fomOCB *ocb = fomFindOCBOfCopy(object);
            const ftmEntry *shape = ocb != nullptr ? fomOCBShape(ocb) : nullptr;
            type = shape != nullptr ? shape->typeN : 0;
        } else {
            // The type number is taken from the object's first four bytes; memcpy lets the object
            // lie at an address not aligned for uint32_t.
            memcpy(&type, object, sizeof type);
        }
    }
    return type != 0 && type == typeN ? 1 : 0;
}

// Only compares and writes nothing to the database: with newId 2005 and a root holding 2001 it
// reports both numbers and fails.
int fdcMigrateDBID(int dbId, unsigned newId) {
    fdcErrorHolder errors;
    if (fdcInitErrs(&errors, fdcTableRows(fdcMigrateErrs), fdcMigrateErrs) != fdcSuccess)
        return fdcFailure;
    const uint16_t db = static_cast<uint16_t>(dbId);
    /* The root is keyed by the number the file was made with, so it is
     * found by its class, not by its key. */
    if (fomOpenCatOC(db, fomDBModeRead) != fomSuccess) {
        fdcErr(&errors, fdcErrMigOpen, nullptr, int(newId));
        return fdcFailure;
    }
    // Names the catalog container as the scope of the search, with no particular object in it.
    const fomHandle start = fomClosedHandle(fsmOID{db, fomCatalogContainer, 0, 0});
    fomItHandle it;
    fomHandle root;
    const fomResult found = fomIterC(&start, fomDBModeRead, 1, &it, &root, fdcIsKindOf,
                                     fomClassDBRoot);
    if (found != fomSuccess) {
        fomCloseIterator(&it);
        fomCloseCatOC(db, fomDBModeRead);
        fdcErr(&errors, fdcErrMigOpen, nullptr, int(newId));
        return fdcFailure;
    }
    // Copied while the root is open, because its data must not be used after the close below.
    const unsigned stored = static_cast<const fomDBRoot2 *>(root.data)->dbId;
    const bool closed = fomCloseObj(&root, 0, fomGetWS()) == fomSuccess;
    fomCloseIterator(&it);
    const bool catalogClosed = fomCloseCatOC(db, fomDBModeRead) == fomSuccess;
    // Tested after everything is closed, so a mismatch leaves nothing open and is reported even
    // when a close failed.
    if (stored != newId) {
        fdcErr(&errors, fdcErrMigMismatch, nullptr, int(newId), int(stored));
        return fdcFailure;
    }
    return closed && catalogClosed ? fdcSuccess : fdcFailure;
}

}  // extern "C"
