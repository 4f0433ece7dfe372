// Moving an image's file to another host and path (fom_dbrep.h): the
// database object in the image's partition names the new file, the
// storage manager renames the file (or, when someone else moved it
// already, only learns its new names), and the journal's record lets an
// abort or recovery put file, catalog and descriptor back.
#include <string.h>

#include "fileaccess/fnm_file.h"
#include "fileaccess/fnm_host.h"
#include "objects/fom_boot.h"
#include "objects/fom_cat.h"
#include "objects/fom_catcls.h"
#include "objects/fom_db.h"
#include "objects/fom_dbrep.h"
#include "objects/fom_file.h"
#include "objects/fom_lfd.h"
#include "objects/fom_life.h"
#include "objects/fom_obj.h"
#include "objects/fom_oc.h"
#include "storage/containers/fsm_replica.h"
#include "transactions/fsm_log.h"
#include "transactions/fsm_logrec.h"

namespace {

// After a change that cannot be completed the transaction is aborted, so
// that nothing half-moved can be committed.
fomResult abortAfterChange() {
    fomErr(fomMsgUnrecoverable);
    fomAbortTranSystem(fomGetWS()->tranId);
    return fomFailure;
}

}  // namespace

extern "C" {

fomResult fomSetMvDBRepFileLog(uint16_t db, uint16_t partition, const char *host,
                               const char *path, int alreadyMoved,
                               struct fsmLogRecMvDBRepFile *record) {
    memset(record, 0, sizeof *record);
    fomHandle location;
    if (fomOpenLocObj(fomGlobalDB, db, &location, fomDBModeRead) != fomSuccess) return fomFailure;
    record->dbId = db;
    // The journal knows an image by its partition's controller.
    record->lfdId = fomSystemDBOf(partition);
    record->catalogOnly = alreadyMoved ? 1 : 0;
    record->sysName = const_cast<char *>(host);
    record->fName = const_cast<char *>(path);
    // The list holds every image with the file it has now: for the moved
    // image that is the file an undo goes back to.
    bool ok = build_repl_list(&record->replList, &location, 0, nullptr) != 0;
    fomCloseObj(&location, 0, fomGetWS());
    if (fomCloseCatOC(fomGlobalDB, fomDBModeRead) != fomSuccess) {
        fomErr(fomMsgCatClose);
        if (ok) fsmFreeReplList(&record->replList);
        ok = false;
    }
    return ok ? fomSuccess : fomFailure;
}

fomResult fomDoMoveDBRepFile(uint16_t db, uint16_t partition, const char *host, const char *path,
                             int alreadyMoved, int controllingOnly) {
    if (host == nullptr) host = "";
    if (path == nullptr) path = "";
    const fomResult locked = fomLockDB(db, fomLockX);
    if (locked != fomSuccess) return locked;
    if (controllingOnly) {
        uint16_t actual = 0;
        if (fomLFDofDBRep(db, &actual) != fomSuccess) return fomFailure;
        if (actual != partition) {
            fomErr(fomMsgImageMovedAway, int(db), int(partition), int(actual));
            return fomFailure;
        }
    }
    if (!alreadyMoved && fomOpenDB(db, fomDBModeUpdate) != fomSuccess) return fomFailure;
    char realHost[fnmHostNameSize] = "", realPath[fnmPathNameSize] = "";
    fnmGetRealName(host, path, realHost, realPath);
    // A rename onto an existing file would destroy it: the move is refused
    // before anything changes. A file moved already is where it should be.
    if (!alreadyMoved && fnmExists(realHost, realPath) != fnmExistsAbsent) {
        fomErr(fomMsgFileCreate);
        fomErr(fomMsgFileExists, realHost, realPath);
        return fomFailure;
    }

    fsmLogRecMvDBRepFile record;
    if (fomSetMvDBRepFileLog(db, partition, realHost, realPath, alreadyMoved, &record) !=
        fomSuccess)
        return fomFailure;
    const uint16_t catalog = fomSystemDBOf(partition);
    if (fomOpenLFD(partition, fomDBModeUpdate) != fomSuccess ||
        fomOpenCatOC(catalog, fomDBModeUpdate) != fomSuccess) {
        fsmFreeReplList(&record.replList);
        return fomFailure;
    }
    auto failBefore = [&]() {
        fsmFreeReplList(&record.replList);
        fomCloseCatOC(catalog, fomDBModeUpdate);
        return fomFailure;
    };
    fomHandle object;
    const fomResult probed = fomProbeCatDBObj(catalog, &object, db, fomDBModeUpdate);
    if (probed == fomFailure) return failBefore();
    if (probed != fomSuccess) {
        fomErr(fomMsgNoDBObjThere, int(db), int(partition));
        return failBefore();
    }
    // Journalled before the database object changes: an abort then finds
    // the record of every change made.
    if (!fsmLogMvDBRepFile(&record)) {
        fomCloseObj(&object, 0, fomGetWS());
        return failBefore();
    }
    fsmFreeReplList(&record.replList);
    const bool stored =
        fomSetFileIdByPtr(&static_cast<fomDB2 *>(object.data)->file, realHost, realPath) ==
        fomSuccess;
    fomCloseObj(&object, 0, fomGetWS());
    if (fomCloseCatOC(catalog, fomDBModeUpdate) != fomSuccess) {
        fomErr(fomMsgCatClose);
        return abortAfterChange();
    }
    if (!stored) return abortAfterChange();
    // The catalog names the new file now: a file that could not be moved
    // there must not be committed that way.
    if (fsmMoveFileRepl(db, catalog, realHost, realPath, alreadyMoved) != fsmOK)
        return abortAfterChange();
    return fomSuccess;
}

fomResult fomMoveDBRepFile(uint16_t db, uint16_t partition, const char *host, const char *path,
                           int alreadyMoved) {
    return fomDoMoveDBRepFile(db, partition, host, path, alreadyMoved, 0);
}

}  // extern "C"
