// The operations on single databases of the open federation: copying a
// database's file, deleting a database and pointing the catalog at a moved
// database file.
#include "admin/fdc_db.h"

#include <stdio.h>
#include <string.h>

#include "admin/fdc.h"
#include "admin/fdc_files.h"
#include "fileaccess/fnm_file.h"
#include "fileaccess/fnm_host.h"
#include "index/fim.h"
#include "index/fim_upkeep.h"
#include "objects/fom.h"
#include "objects/fom_boot.h"
#include "objects/fom_catcls.h"
#include "objects/fom_db.h"
#include "objects/fom_dbrep.h"
#include "objects/fom_file.h"
#include "objects/fom_iter.h"
#include "objects/fom_newdb.h"
#include "objects/fom_session.h"
#include "objects/fom_assoc.h"
#include "platform/fnl.h"
#include "storage/containers/fsm_ocset.h"

#include <sys/stat.h>

namespace {

// Null and the empty string both count as "not given". The null test has to come first, since the
// second operand reads through the pointer.
bool given(const char *text) { return text != nullptr && text[0] != '\0'; }

/* Whether host:path names the file otherHost:otherPath: their real names
 * agree, or this machine sees both as one file. */
bool sameFile(const char *host, const char *path, const char *otherHost, const char *otherPath) {
    char realHost[fnmHostNameSize] = "", realPath[fnmPathNameSize] = "";
    char otherRealHost[fnmHostNameSize] = "", otherRealPath[fnmPathNameSize] = "";
    // A null host is passed on as the empty string, so a caller may leave it out on either side.
    // The names are compared only after both pairs went through fnmGetRealName, so two spellings
    // with the same real name already match as text.
    fnmGetRealName(host != nullptr ? host : "", path, realHost, realPath);
    fnmGetRealName(otherHost != nullptr ? otherHost : "", otherPath, otherRealHost, otherRealPath);
    if (strcmp(realHost, otherRealHost) == 0 && strcmp(realPath, otherRealPath) == 0) return true;
    char local[fnmPathNameSize] = "", otherLocal[fnmPathNameSize] = "";
    struct stat a, b;
    // Differing names may still reach one file, through a hard link for instance, so device and
    // inode are compared; both are needed because inode numbers repeat across devices. The operand
    // order matters: a and b are uninitialised until both stat calls have succeeded. A file this
    // machine cannot find locally makes the chain false, which leaves the comparison by name as
    // the only evidence.
    return fnmFindLocal(realHost, realPath, local, 0, 0) == 1 &&
           fnmFindLocal(otherRealHost, otherRealPath, otherLocal, 0, 0) == 1 &&
           stat(local, &a) == 0 && stat(otherLocal, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

/* Whether host:path is one of the files of the open federation; false
 * also when the list cannot be built (its error signalled). */
bool isFederationFile(const char *host, const char *path, bool *listed) {
    // Set before the walk so that the caller can tell "no match" from "no list to compare with";
    // both return false.
    fdcFileInfo *list = fdcGetFileInfo(0);
    *listed = list != nullptr;
    bool found = false;
    // Journal directory entries and entries lacking a host or path take no part. The walk ends at
    // the first match, through found in the loop condition.
    for (const fdcFileInfo *e = list; e != nullptr && !found; e = e->next)
        if (e->kind != fdcJournalDir && e->host != nullptr && e->path != nullptr)
            found = sameFile(host, path, e->host, e->path);
    fdcFreeFileInfo(list);
    return found;
}

}  // namespace

extern "C" {

// In this table and the two below, the conversions in a text must agree in order and type with the
// arguments of the fdcErr calls that signal the number. The row with number 0 ends each table.
const fvError fdcChangeDBErrs[] = {
    {fdcErrChgDBName, "DC: The Database name cannot be changed."},
    {fdcErrChgDBNoId, "DC: A non-zero Database ID is required."},
    {fdcErrChgDBNoFile, "DC: Both Host and File Path arguments are required."},
    {fdcErrChgDBCloseCat, "DC: Unable to close the System Namespace."},
    {fdcErrChgDBClose, "DC: Unable to close the Database."},
    {0, "****"}};

// 2812 shows the agreement: its %d, %s, %s are filled by dbId, host and path in
// fdcDeleteDBwithDestructor, while the other rows take the number alone.
const fvError fdcDelDBErrs[] = {
    {fdcErrDelDBInfo,
     "DC: Unable to obtain information about the Database (ID = %d) due to an error."},
    {fdcErrDelDBCatalog,
     "DC: Unable to remove the Database (ID = %d) from the catalog due to an error."},
    {fdcErrDelDBNoFile,
     "DC: Unable to remove the Database (ID = %d) because the corresponding "
     "file (host = %s, path = %s) could not be found."},
    {fdcErrDelDB, "DC: Unable to remove the Database (ID = %d) due to an error."},
    {0, "****"}};

const fvError fdcCopyDBErrs[] = {
    {fdcErrCopyDBNoName,
     "DC: Unable to locate the Database \"%s\". It is likely that a Database "
     "with this name does not exist."},
    {fdcErrCopyDBNoId,
     "DC: Unable to obtain the System Name for the Database (ID = %d). It is "
     "likely that a Database with this ID does not exist."},
    {fdcErrCopyDBMismatch,
     "DC: The ID specified (%d) does not match the Database specified "
     "(\"%s\")."},
    {fdcErrCopyDBOpen, "DC: Unable to open the Database \"%s\" (ID = %d)."},
    {fdcErrCopyDBFileName,
     "DC: Unable to get the Database File name for Database \"%s\" (ID = %d)."},
    {fdcErrCopyDBLocalName,
     "DC: Unable to determine the local file name for the Database File "
     "(host = %s, path = %s)."},
    {fdcErrCopyDBExternal,
     "DC: Cannot copy the Database \"%s\" (ID = %d) because it contains "
     "external associations."},
    {fdcErrCopyDBInUse,
     "DC: Unable to obtain required access to the Database \"%s\" (ID = %d), "
     "it is currently in use."},
    {fdcErrCopyDBFailed, "DC: Unable to copy the Database File to \"%s:%s\"."},
    {0, "****"}};

/* ---- Copy ------------------------------------------------------------------------------------ */

int fdcCheckExt(int dbId) {
    const uint16_t db = static_cast<uint16_t>(dbId);
    fomItHandle it;
    fomHandle item;
    /* Each container is open while it is delivered; the walk closes it on
     * its next step, and the one it stops at goes with the transaction. */
    fomResult r = fomIterOC(db, 0, 1, &it, &item, fomItAllContainers);
    // The value of r on leaving the loop carries the answer: still fomSuccess means the walk
    // stopped at a container with external associations, fomEnd means all were seen without one,
    // and anything else is a failure.
    while (r == fomSuccess) {
        uint32_t kind = 0;
        // r must be overwritten before this break; left at fomSuccess, an unreadable container
        // would be returned as 1, a container found.
        if (fsmGetOcInfo(db, item.oid.oc, &kind) != fsmOK) {
            r = fomFailure;
            break;
        }
        if (kind == fomOcInfoOtherDatabase) break;
        r = fomNextOC(&it, &item);
    }
    // Reached from every exit of the loop, and also when fomIterOC itself failed. Its result is
    // not looked at, so r still decides the return value.
    fomCloseIterator(&it);
    if (r == fomSuccess) return 1;
    return r == fomEnd ? 0 : -1;
}

// Works in stages: settle number and name, open the database, look for external associations,
// check the destination, copy. A failing stage returns at once, so the destination is not touched
// until fomCopyDB runs.
int fdcCopyDB(int dbId, const char *name, char *destHost, const char *destPath,
              int evenWithExternalAssociations, FILE *out) {
    fdcErrorHolder errors;
    if (fdcInitErrs(&errors, fdcTableRows(fdcCopyDBErrs), fdcCopyDBErrs) != fdcSuccess)
        return fdcFailure;
    fdcClearErrorContext();
    const fomSessionData *ws = fomGetWS();
    if (ws == nullptr) return fdcFailure;
    char dbName[fomCatNameSize] = "";
    int number = dbId;
    // Three cases: name alone, number alone, or both. Each leaves number and dbName filled for the
    // later messages, with number above 0 and within 16 bits, so the cast to db below loses
    // nothing.
    if (number == 0) {
        fdcShutUp();
        // With neither number nor name given, number stays 0 and the call ends with 2820 and an
        // empty name. Past the test below, name is known to be non-null, which the snprintf relies
        // on.
        number = given(name) ? fomGetDBID(ws->fdNumber, name) : 0;
        fdcComplain();
        if (number == 0) {
            fdcErr(&errors, fdcErrCopyDBNoName, nullptr, name != nullptr ? name : "");
            return fdcFailure;
        }
        snprintf(dbName, sizeof dbName, "%s", name);
    } else if (!given(name)) {
        fdcShutUp();
        // The range test must precede the cast: 65537 cut to 16 bits would be 1 and would pick
        // another database.
        const bool known = number > 0 && number <= fomLastDBID &&
                           fomGetDBName(static_cast<uint16_t>(number), dbName) == fomSuccess;
        fdcComplain();
        if (!known) {
            fdcErr(&errors, fdcErrCopyDBNoId, nullptr, number);
            return fdcFailure;
        }
    } else {
        fdcShutUp();
        // An unknown name yields 0, which differs from the non-zero number, so it is reported as a
        // mismatch (2822) and not as a missing name (2820).
        const uint16_t named = fomGetDBID(ws->fdNumber, name);
        fdcComplain();
        if (named != number) {
            fdcErr(&errors, fdcErrCopyDBMismatch, nullptr, number, name);
            return fdcFailure;
        }
        snprintf(dbName, sizeof dbName, "%s", name);
    }
    const uint16_t db = static_cast<uint16_t>(number);
    fomDBEntry *entry = nullptr;
    if (fomGetDB(db, fomDBModeUpdate, &entry) != fomSuccess) {
        fdcErr(&errors, fdcErrCopyDBOpen, nullptr, dbName, number);
        return fdcFailure;
    }
    if (out != nullptr)
        fvfprintf(fdcLineCopyDBChecking, out,
                  "Checking the Database for external associations...\n");
    const int external = fdcCheckExt(number);
    if (external < 0) return fdcFailure;
    if (out != nullptr) {
        if (external)
            fvfprintf(fdcLineCopyDBHasExt, out, "The Database has external associations.\n");
        else
            fvfprintf(fdcLineCopyDBNoExt, out,
                      "The Database does not have any external associations.\n");
    }
    if (external && !evenWithExternalAssociations) {
        fdcErr(&errors, fdcErrCopyDBExternal, nullptr, dbName, number);
        return fdcFailure;
    }
    const char *host = destHost != nullptr ? destHost : "";
    const char *path = destPath != nullptr ? destPath : "";
    /* The copy empties its destination first: onto a file of the
     * federation (the database's own above all) it would destroy it. */
    bool listed = false;
    // Evaluated left to right: isFederationFile fills listed before !listed reads it. When the
    // file list cannot be built the destination is refused as well, because it cannot be ruled out
    // as a file of the federation.
    if (!given(path) || isFederationFile(host, path, &listed) || !listed) {
        fdcErr(&errors, fdcErrCopyDBFailed, nullptr, host, path);
        return fdcFailure;
    }
    if (out != nullptr) fvfprintf(fdcLineCopyDBCopying, out, "Now copying the Database File...\n");
    if (fomCopyDB(db, host, path) != fomSuccess) {
        fdcErr(&errors, fdcErrCopyDBFailed, nullptr, host, path);
        return fdcFailure;
    }
    if (out != nullptr)
        fvfprintf(fdcLineCopyDBDone, out, "The Database File has been copied to \"%s:%s\".\n", host,
                  path);
    return fdcSuccess;
}

/* ---- Delete ------------------------------------------------------------------------------- */

int fdcDeleteDBwithDestructor(int dbId, int catalogOnly, FILE *out, void (*destructor)(void *)) {
    fdcErrorHolder errors;
    if (fdcInitErrs(&errors, fdcTableRows(fdcDelDBErrs), fdcDelDBErrs) != fdcSuccess)
        return fdcFailure;
    const uint16_t db = static_cast<uint16_t>(dbId);
    char name[fomCatNameSize] = "";
    // The name is fetched before anything is deleted because the closing lines print it. The range
    // test comes first, so fomGetDBName is not called with a number that the cast to 16 bits has
    // changed.
    if (dbId <= 0 || dbId > fomLastDBID || fomGetDBName(db, name) != fomSuccess) {
        fdcErr(&errors, fdcErrDelDBInfo, nullptr, dbId);
        return fdcFailure;
    }
    if (catalogOnly) {
        // This branch returns before the test for the file, which is what lets the entry of a
        // database with a missing file be removed.
        if (fomDeleteDBNoFile(db) != fomSuccess) {
            fdcErr(&errors, fdcErrDelDBCatalog, nullptr, dbId);
            return fdcFailure;
        }
        if (out != nullptr)
            fvfprintf(fdcLineDelDBCatalog, out,
                      "Deleted the Database \"%s\" (ID = %d) from the Federated Database "
                      "catalog.\n\n",
                      name, dbId);
        return fdcSuccess;
    }
    /* A database of one image whose file is gone cannot be deleted whole:
     * refused before anything goes, so that its catalog entry can still be
     * removed alone. A replicated database has no single file to test; its
     * images are the storage manager's to delete. */
    char host[fomHostSize] = "", path[fomJournalPathSize] = "";
    fdcShutUp();
    // Failure here is an expected answer, not an error: it marks a database without a single file,
    // and the existence test below is then skipped. That is why the call runs between fdcShutUp
    // and fdcComplain.
    const bool oneFile = fomGetDBIDPath(db, host, nullptr, path) == fomSuccess;
    fdcComplain();
    // Only the answer 2 refuses the deletion; any other result of fnmExists lets it go on.
    if (oneFile && fnmExists(host, path) == 2) {
        fdcErr(&errors, fdcErrDelDBNoFile, nullptr, dbId, host, path);
        return fdcFailure;
    }
    if (fomDeleteDBwithDestructor(db, nullptr, destructor) != fomSuccess) {
        fdcErr(&errors, fdcErrDelDB, nullptr, dbId);
        return fdcFailure;
    }
    /* Deleting the objects wrote pages that the index upkeep of the commit
     * would re-check, reopening their containers: in a database that is
     * gone, each reopening would report the database missing. */
    fimDirtyPage page{};
    // The third argument is 1 on the call that starts the walk and 0 on those that continue it.
    // Pages of other databases stay listed, as their indexes still need the upkeep at commit.
    for (int r = fimNextDirtyPage(0, 0, 1, &page); r == fimSuccess;
         r = fimNextDirtyPage(0, 0, 0, &page))
        if (page.database == db) fimRemoveDirtyPage(page.database, page.container, page.page);
    if (out != nullptr)
        fvfprintf(fdcLineDelDB, out, "Deleted the Database \"%s\" (ID = %d).\n\n", name, dbId);
    return fdcSuccess;
}

// Passes no destructor, so the database goes without a call for each object.
int fdcDeleteDB(unsigned dbId, unsigned char catalogOnly, FILE *out) {
    return fdcDeleteDBwithDestructor(static_cast<int>(dbId), catalogOnly, out, nullptr);
}

/* ---- Change --------------------------------------------------------------------------------- */

int fdcChangeDB(int dbId, const char *newName, const char *host, const char *path, FILE *out) {
    fdcErrorHolder errors;
    if (fdcInitErrs(&errors, fdcTableRows(fdcChangeDBErrs), fdcChangeDBErrs) != fdcSuccess)
        return fdcFailure;
    // The argument checks stop at the first that fails: number 0 together with a new name signals
    // 2751, not 2750. A null or empty newName passes as "keep the name".
    if (dbId == 0) {
        fdcErr(&errors, fdcErrChgDBNoId, nullptr);
        return fdcFailure;
    }
    if (given(newName)) {
        fdcErr(&errors, fdcErrChgDBName, nullptr);
        return fdcFailure;
    }
    if (!given(host) || !given(path)) {
        fdcErr(&errors, fdcErrChgDBNoFile, nullptr);
        return fdcFailure;
    }
    /* The catalog keeps the names that really hold a file, as every other
     * writer of a file identity does. */
    fomFileId file;
    memset(&file, 0, sizeof file);
    // The names stored are these real names, whereas the progress lines below print host and path
    // as the caller gave them, so the two may differ.
    fnmGetRealName(host, path, file.host, file.path);

    const uint16_t db = static_cast<uint16_t>(dbId);
    uint16_t partition = 0;
    // The object describing a database lies in the catalog of its partition, so the partition is
    // looked up first and its system database derived from it. Failures of this lookup and of the
    // open add no number from fdcChangeDBErrs.
    if (fomLFDofDBRep(db, &partition) != fomSuccess) return fdcFailure;
    const uint16_t catalog = fomSystemDBOf(partition);
    fomHandle object;
    if (fomOpenDBObj(catalog, db, &object, fomDBModeUpdate) != fomSuccess) return fdcFailure;
    // Points into the opened object, so it may be used only until fomCloseObj below.
    fnmDiskFileId *id = &static_cast<fomDB2 *>(object.data)->file;
    bool ok = true;
    if (out != nullptr) {
        // The old names must be copied out before fomSetFileIdByPtr overwrites them in place.
        fomFileId old;
        memset(&old, 0, sizeof old);
        fomGetFileId(id, &old);
        fvfprintf(fdcLineChgDBMapping, out, "Changing mapping of Database ID = %d\n", dbId);
        fvfprintf(fdcLineChgDBOldHost, out, "  Old host name = %s\n", old.host);
        fvfprintf(fdcLineChgDBNewHost, out, "  New host name = %s\n", host);
        fvfprintf(fdcLineChgDBOldPath, out, "  Old file path = %s\n", old.path);
        fvfprintf(fdcLineChgDBNewPath, out, "  New file path = %s\n", path);
    }
    // From here a failure is noted in ok instead of returning, because the object and the catalog
    // container still have to be closed.
    if (fomSetFileIdByPtr(id, file.host, file.path) != fomSuccess) ok = false;
    // The close stands before && ok so that it runs even after a failure; ok merely keeps a second
    // message from being signalled on top of the first. The object is closed before the catalog
    // container that holds it.
    if (fomCloseObj(&object, 0, fomGetWS()) != fomSuccess && ok) {
        fdcErr(&errors, fdcErrChgDBClose, nullptr);
        ok = false;
    }
    if (fomCloseCatOC(catalog, fomDBModeUpdate) != fomSuccess && ok) {
        fdcErr(&errors, fdcErrChgDBCloseCat, nullptr);
        ok = false;
    }
    return ok ? fdcSuccess : fdcFailure;
}

}  // extern "C"
