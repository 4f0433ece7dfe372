// The operations on single databases of the open federation: deleting a
// database and pointing the catalog at a moved database file.
#include "admin/fdc_db.h"

#include <stdio.h>
#include <string.h>

#include "admin/fdc.h"
#include "fileaccess/fnm_file.h"
#include "fileaccess/fnm_host.h"
#include "objects/fom.h"
#include "objects/fom_boot.h"
#include "objects/fom_catcls.h"
#include "objects/fom_db.h"
#include "objects/fom_dbrep.h"
#include "objects/fom_file.h"
#include "objects/fom_newdb.h"
#include "objects/fom_session.h"
#include "platform/fnl.h"

namespace {

bool given(const char *text) { return text != nullptr && text[0] != '\0'; }

}  // namespace

extern "C" {

const fvError fdcChangeDBErrs[] = {
    {fdcErrChgDBName, "DC: The Database name cannot be changed."},
    {fdcErrChgDBNoId, "DC: A non-zero Database ID is required."},
    {fdcErrChgDBNoFile, "DC: Both Host and File Path arguments are required."},
    {fdcErrChgDBCloseCat, "DC: Unable to close the System Namespace."},
    {fdcErrChgDBClose, "DC: Unable to close the Database."},
    {0, "****"}};

const fvError fdcDelDBErrs[] = {
    {fdcErrDelDBInfo,
     "DC: Unable to obtain information about the Database (ID = %d) due to an error."},
    {fdcErrDelDBCatalog,
     "DC: Unable to remove the Database (ID = %d) from the catalog due to an error."},
    {fdcErrDelDBNoFile, "DC: Unable to remove the Database (ID = %d) because the corresponding "
                        "file (host = %s, path = %s) could not be found."},
    {fdcErrDelDB, "DC: Unable to remove the Database (ID = %d) due to an error."},
    {0, "****"}};

/* ---- Delete ------------------------------------------------------------------------------- */

int fdcDeleteDBwithDestructor(int dbId, int catalogOnly, FILE *out, void (*destructor)(void *)) {
    fdcErrorHolder errors;
    if (fdcInitErrs(&errors, fdcTableRows(fdcDelDBErrs), fdcDelDBErrs) != fdcSuccess)
        return fdcFailure;
    const uint16_t db = static_cast<uint16_t>(dbId);
    char name[fomCatNameSize] = "";
    if (dbId <= 0 || dbId > fomLastDBID || fomGetDBName(db, name) != fomSuccess) {
        fdcErr(&errors, fdcErrDelDBInfo, nullptr, dbId);
        return fdcFailure;
    }
    if (catalogOnly) {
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
    const bool oneFile = fomGetDBIDPath(db, host, nullptr, path) == fomSuccess;
    fdcComplain();
    if (oneFile && fnmExists(host, path) == 2) {
        fdcErr(&errors, fdcErrDelDBNoFile, nullptr, dbId, host, path);
        return fdcFailure;
    }
    if (fomDeleteDBwithDestructor(db, nullptr, destructor) != fomSuccess) {
        fdcErr(&errors, fdcErrDelDB, nullptr, dbId);
        return fdcFailure;
    }
    if (out != nullptr)
        fvfprintf(fdcLineDelDB, out, "Deleted the Database \"%s\" (ID = %d).\n\n", name, dbId);
    return fdcSuccess;
}

int fdcDeleteDB(unsigned dbId, unsigned char catalogOnly, FILE *out) {
    return fdcDeleteDBwithDestructor(static_cast<int>(dbId), catalogOnly, out, nullptr);
}

/* ---- Change --------------------------------------------------------------------------------- */

int fdcChangeDB(int dbId, const char *newName, const char *host, const char *path, FILE *out) {
    fdcErrorHolder errors;
    if (fdcInitErrs(&errors, fdcTableRows(fdcChangeDBErrs), fdcChangeDBErrs) != fdcSuccess)
        return fdcFailure;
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
    fnmGetRealName(host, path, file.host, file.path);

    const uint16_t db = static_cast<uint16_t>(dbId);
    uint16_t partition = 0;
    if (fomLFDofDBRep(db, &partition) != fomSuccess) return fdcFailure;
    const uint16_t catalog = fomSystemDBOf(partition);
    fomHandle object;
    if (fomOpenDBObj(catalog, db, &object, fomDBModeUpdate) != fomSuccess) return fdcFailure;
    fnmDiskFileId *id = &static_cast<fomDB2 *>(object.data)->file;
    bool ok = true;
    if (out != nullptr) {
        fomFileId old;
        memset(&old, 0, sizeof old);
        fomGetFileId(id, &old);
        fvfprintf(fdcLineChgDBMapping, out, "Changing mapping of Database ID = %d\n", dbId);
        fvfprintf(fdcLineChgDBOldHost, out, "  Old host name = %s\n", old.host);
        fvfprintf(fdcLineChgDBNewHost, out, "  New host name = %s\n", host);
        fvfprintf(fdcLineChgDBOldPath, out, "  Old file path = %s\n", old.path);
        fvfprintf(fdcLineChgDBNewPath, out, "  New file path = %s\n", path);
    }
    if (fomSetFileIdByPtr(id, file.host, file.path) != fomSuccess) ok = false;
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
