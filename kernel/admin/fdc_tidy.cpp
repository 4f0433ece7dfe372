// Tidying database files: one database, a partition's system database, the
// whole federation.
#include "admin/fdc_tidy.h"

#include <string.h>

#include "admin/fdc.h"
#include "objects/fom.h"
#include "objects/fom_boot.h"
#include "objects/fom_cat.h"
#include "objects/fom_catcls.h"
#include "objects/fom_db.h"
#include "objects/fom_dbrep.h"
#include "objects/fom_lfd.h"
#include "objects/fom_oc.h"
#include "objects/fom_session.h"
#include "platform/fnl.h"
#include "storage/objects/fsm_tidy.h"

extern "C" {

// Both fdcTidyFD and Tidy_LFD_DB load this table, so a code that either of them signals needs its
// row here. The %d of the database message is filled through signalNumber; the two catalog
// messages take no argument and go straight to fdcErr.
const fvError fdcTidyFDErrs[] = {
    {fdcErrTidyFDOpenCat, "Tidy: Unable to open the System Namespace."},
    {fdcErrTidyFDReadCat, "Tidy: Unable to read the System Namespace."},
    {fdcErrTidyFDOpenDB, "Tidy: Unable to open Database ID = %d."},
    {0, "****"}};

// Loaded by fdcTidyDB alone. Each message takes one integer, the database number. The first two
// texts are the same, so only the code tells a database that did not open from one whose file
// descriptor could not be had.
const fvError fdcTidyDBErrs[] = {
    {fdcErrTidyOpenDB, "Tidy: Unable to open Database ID = %d."},
    {fdcErrTidyFileDesc, "Tidy: Unable to open Database ID = %d."},
    {fdcErrTidyIterImages, "Tidy: Unable to iterate over the partitions for Database ID = %d."},
    {fdcErrTidyImageInfo,
     "Tidy: Unable to get the host and path name of the image for Database ID = %d."},
    {fdcErrTidyReplicated,
     "Tidy: Skipping replicated database (Database ID = %d). A replicated database is not "
     "tidied: see \"Replicated databases\" in the administration README (kernel/admin/README.md)."},
    {0, "****"}};

}  // extern "C"

namespace {

FILE *outputOf(FILE *out) { return out != nullptr ? out : stdout; }

/* Tidies the open database db's file under an exclusive lock, which is
 * given back afterwards whatever the tidy did. True when both succeeded. */
int signalNumber(const fdcErrorHolder *errors, int code, int number) {
    // The number fills the %d of the message, which takes an int; the callers' 16-bit numbers are
    // widened by the parameter type.
    return fdcErr(errors, code, nullptr, number);
}

// The descriptor is fetched and used only between the lock and the unlock. fileDescError is the
// caller's own code for a missing descriptor, because the two callers load different error tables.
// A failed lock or a failed storage tidy gives false without a message from here.
bool tidyFile(uint16_t db, const char *scratchHost, const char *scratchDirectory,
              const fdcErrorHolder *errors, int fileDescError) {
    if (fomLockDB(db, fomLockX) != fomSuccess) return false;
    fsmFileDesc *file = nullptr;
    bool tidied = false;
    // Success with a null descriptor is treated as a failure too, so the tidy below is not started
    // without a file.
    if (fomGetFileDesc(db, &file) != fomSuccess || file == nullptr)
        signalNumber(errors, fileDescError, db);
    else tidied = fsmTidyFileNew(file, scratchHost, scratchDirectory) == fsmOK;
    // Kept as a statement of its own: inside the return expression, && would skip the unlock after
    // a failed tidy and leave the database locked.
    const bool unlocked = fomUnlockDB(db) == fomSuccess;
    return tidied && unlocked;
}

}  // namespace

extern "C" {

// Opens the database for update, passes over a replicated one, then walks the partitions listed
// for its images, printing a block for each and tidying unless it is read-only. A failure to list
// or describe an image ends the call at once; a failed tidy only turns the result into a failure
// and lets the walk go on.
int fdcTidyDB(int dbId, FILE *out, const char *scratchHost, const char *scratchDirectory) {
    fdcErrorHolder errors;
    if (fdcInitErrs(&errors, fdcTableRows(fdcTidyDBErrs), fdcTidyDBErrs) != fdcSuccess)
        return fdcFailure;
    fdcClearErrorContext();
    out = outputOf(out);
    // The cast drops the high bits, so db means something only after dbId has passed the range
    // test: 65537 would become 1, another database. Both conditions below test the range first and
    // so do not reach a call with a wrapped number.
    const uint16_t db = static_cast<uint16_t>(dbId);
    fomDBEntry *entry = nullptr;
    /* Closing a database closes every container of its file: only an open
     * made here is closed again. */
    const bool wasOpen = dbId > 0 && dbId <= 0xFFFF &&
                         fomDBOpened(fomFileDB(db), &entry) == fomSuccess;
    if (dbId <= 0 || dbId > 0xFFFF || fomGetDB(db, fomDBModeUpdate, &entry) != fomSuccess) {
        signalNumber(&errors, fdcErrTidyOpenDB, dbId);
        return fdcFailure;
    }
    uint32_t images = 0;
    if (fomNumDBReplicas(db, &images) != fomSuccess) {
        signalNumber(&errors, fdcErrTidyIterImages, dbId);
        return fdcFailure;
    }
    if (images >= 2) {
        /* The images of a replicated file would have to be tidied in
         * step; the database is left alone and the run goes on. */
        signalNumber(&errors, fdcErrTidyReplicated, dbId);
        // A database that was open before the call stays open. One opened above is closed, and
        // only a failed close makes the skip a failure.
        return wasOpen || fomCloseDB(db, 1) == fomSuccess ? fdcSuccess : fdcFailure;
    }
    uint16_t partition = 0;
    fomResult r = fomIterLFDForDBRep(db, &partition);
    // fomEnd here means that no partition was listed: the loop is passed over and the call
    // succeeds without printing a block.
    if (r != fomSuccess && r != fomEnd) {
        signalNumber(&errors, fdcErrTidyIterImages, dbId);
        return fdcFailure;
    }
    int result = fdcSuccess;
    for (; r == fomSuccess; r = fomNextLFDForDBRep(db, &partition)) {
        char name[fomCatNameSize] = "", readOnly[4] = "";
        char host[fomHostSize] = "", path[fomJournalPathSize] = "";
        if (fomGetDBRepInfo(db, partition, host, nullptr, path, name, readOnly, nullptr) !=
            fomSuccess) {
            signalNumber(&errors, fdcErrTidyImageInfo, dbId);
            return fdcFailure;
        }
        fvfprintf(fdcLineTidyDB, out,
                  "Database System Name = %s\nDatabase ID          = %d\n"
                  "Database File Host   = %s\nDatabase Read Only   = %s\n"
                  "Database File Path   = %s\n",
                  name, dbId, host, readOnly, path);
        /* A read-only database's file is not to be rewritten: passing it
         * over is what was asked, not a failure. */
        bool tidied = false;
        // Only the exact text "yes" stops the rewrite. tidied then stays false, so "*Not Tidied*"
        // is printed while result is left as it was.
        if (strcmp(readOnly, "yes") != 0) {
            tidied = tidyFile(db, scratchHost, scratchDirectory, &errors, fdcErrTidyFileDesc);
            if (!tidied) result = fdcFailure;
        }
        if (tidied) fvfprintf(fdcLineTidyDBDone, out, "*Tidied*\n\n");
        else fvfprintf(fdcLineTidyDBNotDone, out, "*Not Tidied*\n\n");
    }
    // The loop ends on anything but fomSuccess; only fomEnd says that the list was read to its
    // end.
    if (r != fomEnd) {
        signalNumber(&errors, fdcErrTidyIterImages, dbId);
        return fdcFailure;
    }
    fflush(out);
    return result;
}

// The partition's block is printed before anything is opened, so a failed open still shows which
// partition the "*Not Tidied*" line belongs to. When the partition's description cannot be read,
// the call fails with no block.
int Tidy_LFD_DB(int partitionId, FILE *out, const char *scratchHost, const char *scratchDirectory) {
    fdcErrorHolder errors;
    if (fdcInitErrs(&errors, fdcTableRows(fdcTidyFDErrs), fdcTidyFDErrs) != fdcSuccess)
        return fdcFailure;
    out = outputOf(out);
    const uint16_t partition = static_cast<uint16_t>(partitionId);
    fomFileId system;
    char name[fomCatNameSize] = "";
    if (fomGetLFDInfoGlobal(partition, &system, nullptr, nullptr, nullptr, name, nullptr,
                            nullptr) != fomSuccess)
        return fdcFailure;
    fvfprintf(fdcLineTidyAP, out,
              "AP System Name = %s\nAP ID          = %d\nAP File Host   = %s\n"
              "AP File Path   = %s\n",
              name, partitionId, system.host, system.path);
    const uint16_t db = fomSystemDBOf(partition);
    fomDBEntry *entry = nullptr;
    // Has to be asked before the two opens below, since afterwards the database is open whoever
    // opened it.
    const bool wasOpen = fomDBOpened(db, &entry) == fomSuccess;
    bool tidied = false, opened = false;
    if (fomOpenLFD(partition, fomDBModeUpdate) != fomSuccess ||
        fomGetDB(db, fomDBModeUpdate, &entry) != fomSuccess) {
        signalNumber(&errors, fdcErrTidyFDOpenDB, db);
    } else {
        opened = true;
        tidied = tidyFile(db, scratchHost, scratchDirectory, &errors, fdcErrTidyFDOpenDB);
    }
    if (tidied) fvfprintf(fdcLineTidyAPDone, out, "*Tidied*\n\n");
    else fvfprintf(fdcLineTidyAPNotDone, out, "*Not Tidied*\n\n");
    fflush(out);
    // Only an open made here is undone. A failed close makes the call fail even though "*Tidied*"
    // has already been printed.
    if (opened && !wasOpen && fomCloseDB(db, 1) != fomSuccess) return fdcFailure;
    return tidied ? fdcSuccess : fdcFailure;
}

int next_db(uint16_t *key, unsigned short *dbId, int *isPartitionDB) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr || key == nullptr || fomOpenCatOC(fomGlobalDB, fomDBModeRead) != fomSuccess)
        return fdcFailure;
    fomHandle location;
    // The search works on a copy, so the caller's key moves only when an entry was found.
    uint16_t id = *key;
    const fomResult r = fomCatNextDBEntry(fomGlobalDB, &id, &location, fomDBModeRead, 2);
    if (r == fomSuccess) {
        // Read before the object is closed, because location.data belongs to the open handle.
        const bool system = static_cast<const fomDBLocation *>(location.data)->isFDDB != 0;
        fomCloseObj(&location, 0, ws);
        *key = id;
        if (dbId != nullptr) *dbId = id;
        if (isPartitionDB != nullptr) *isPartitionDB = system ? 1 : 0;
    }
    const bool closed = fomCloseCatOC(fomGlobalDB, fomDBModeRead) == fomSuccess;
    // The end of the catalog is reported as such only if the container closed properly; otherwise
    // the caller gets a failure.
    if (r == fomEnd) return closed ? fdcEnd : fdcFailure;
    return r == fomSuccess && closed ? fdcSuccess : fdcFailure;
}

int fdcExitTidyFD(int how, FILE *out) {
    // fdcTidyFD passes 2 only while it has the catalog container open, and 1 when the container
    // did not open or has been given up.
    if (how == 2) fomCloseCatOC(fomGlobalDB, fomDBModeRead);
    /* The output file is the caller's: flushed, never closed. */
    fflush(outputOf(out));
    return how == 0 ? fdcSuccess : fdcFailure;
}

// Control runs in three stages: the federation's name from the catalog root, the walk over the
// catalog entries, and the boot partition's system database last. A catalog failure ends the run
// before that last file is touched.
int fdcTidyFD(int fdId, FILE *out, const char *scratchHost, const char *scratchDirectory) {
    fdcErrorHolder errors;
    if (fdcInitErrs(&errors, fdcTableRows(fdcTidyFDErrs), fdcTidyFDErrs) != fdcSuccess)
        return fdcFailure;
    fdcClearErrorContext();
    out = outputOf(out);
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr || fomOpenCatOC(fomGlobalDB, fomDBModeRead) != fomSuccess) {
        fdcErr(&errors, fdcErrTidyFDOpenCat, nullptr);
        return fdcExitTidyFD(1, out);
    }
    fomHandle root;
    if (fomLookupFDRoot(fomGlobalDB, &root, fomDBModeRead) != fomSuccess) {
        fdcErr(&errors, fdcErrTidyFDReadCat, nullptr);
        return fdcExitTidyFD(2, out);
    }
    {
        // record points into the open root object, so the line is printed before the handle is
        // closed.
        const auto *record = static_cast<const fomRoot2 *>(root.data);
        fvfprintf(fdcLineTidyFD, out, "FD System Name = %s\nFD ID          = %d\n\n",
                  record->fdName[0] != '\0' ? record->fdName : record->name, fdId);
    }
    fomCloseObj(&root, 0, ws);
    // next_db opens the container anew for each entry, so this open must not last into the loop.
    if (fomCloseCatOC(fomGlobalDB, fomDBModeRead) != fomSuccess) return fdcExitTidyFD(1, out);

    /* The boot partition's system database is the federation's own file,
     * tidied last; in a federation without partitions the catalog may
     * list it under the partition's number. */
    const uint16_t bootPartition = fomGetBootLFDID();
    const uint16_t ownDB = fomSystemDBOf(bootPartition);
    bool allTidied = true;
    uint16_t key = 0;
    int r;
    for (;;) {
        unsigned short id = 0;
        int isPartition = 0;
        r = next_db(&key, &id, &isPartition);
        if (r != fdcSuccess) break;
        if (id == ownDB || id == bootPartition) continue;
        // For a partition's entry the number is handed on as a partition number, and Tidy_LFD_DB
        // works out the database with fomSystemDBOf.
        const int one = isPartition ? Tidy_LFD_DB(id, out, scratchHost, scratchDirectory)
                                    : fdcTidyDB(id, out, scratchHost, scratchDirectory);
        if (one != fdcSuccess) allTidied = false;
    }
    if (r != fdcEnd) {
        fdcErr(&errors, fdcErrTidyFDReadCat, nullptr);
        return fdcExitTidyFD(1, out);
    }

    fomFileId system;
    fsmFileDesc *file = nullptr;
    // The lock is the last condition, so when this test fails there is no lock to give back.
    if (fomGetLFDInfo(bootPartition, &system, nullptr, nullptr, nullptr, nullptr, nullptr,
                      nullptr) != fomSuccess ||
        fomLockDB(ownDB, fomLockX) != fomSuccess) {
        signalNumber(&errors, fdcErrTidyFDOpenDB, ownDB);
        return fdcExitTidyFD(1, out);
    }
    if (fomGetFileDesc(ownDB, &file) != fomSuccess || file == nullptr) {
        signalNumber(&errors, fdcErrTidyFDOpenDB, ownDB);
        fomUnlockDB(ownDB);
        return fdcExitTidyFD(1, out);
    }
    fvfprintf(fdcLineTidyFDFile, out, "FD File Host = %s\nFD File Path = %s\n", system.host,
              system.path);
    const bool tidied = fsmTidyFileNew(file, scratchHost, scratchDirectory) == fsmOK;
    // The unlock runs whether or not the tidy worked. The final result needs this file's tidy, its
    // unlock and all the earlier files to have succeeded.
    const bool unlocked = fomUnlockDB(ownDB) == fomSuccess;
    if (tidied) fvfprintf(fdcLineTidyFDDone, out, "*Tidied*\n\n");
    else fvfprintf(fdcLineTidyFDNotDone, out, "*Not Tidied*\n\n");
    return fdcExitTidyFD(tidied && unlocked && allTidied ? 0 : 1, out);
}

}  // extern "C"
