// Adding and deleting a database's images on request: the checks, locks
// and catalog opens around fomDoNewDBReplica and fomDoDeleteDBReplica, and
// the journal record of an image's file (fom_dbrep.h).
#include <stdio.h>
#include <string.h>

#include "objects/fom_boot.h"
#include "objects/fom_catcls.h"
#include "objects/fom_db.h"
#include "objects/fom_dbrep.h"
#include "objects/fom_lfd.h"
#include "objects/fom_newdb.h"
#include "objects/fom_obj.h"
#include "objects/fom_oc.h"
#include "objects/fom_tran.h"
#include "transactions/fsm_logrec.h"

namespace {

const fomDBLocation *loc(const fomHandle *h) { return static_cast<const fomDBLocation *>(h->data); }

void closeObj(fomHandle *h) {
    if (h->kind != fomHandleClosed && h->data != nullptr) fomCloseObj(h, 0, fomGetWS());
}

// The session's transaction may change the federation: 2000, else 0
// (2111, or the missing session's message).
fomResult mayUpdate() {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) {
        fomErr(fomMsgNoSessionBlock);
        return fomFailure;
    }
    if (ws->tranOpenMode != fomDBModeUpdate) {
        fomErr(fomMsgFDReadOnly);
        return fomFailure;
    }
    return fomSuccess;
}

// db open for update and locked exclusively at its images' lock servers,
// and not a partition's system database (refused with refusal and the
// id). 2000 or 0.
fomResult openForImageChange(uint16_t db, int refusal) {
    if (fomOpenDB(db, fomDBModeUpdate) != fomSuccess) return fomFailure;
    if (fomLockDB(db, fomLockX) != fomSuccess) return fomFailure;
    uint32_t partitionDB = 0;
    if (fomIsDBFDDB(db, &partitionDB) != fomSuccess) return fomFailure;
    if (partitionDB != 0) {
        fomErr(refusal, int(db));
        return fomFailure;
    }
    return fomSuccess;
}

}  // namespace

extern "C" {

int fomSetDBRepFileLogEntry(uint16_t db, uint16_t partition, fomHandle *location,
                            const fomFileId *file, fsmLogRecDBRepFile *record) {
    memset(record, 0, sizeof *record);
    record->dbId = db;
    // The storage manager knows the image by its partition's controller.
    record->lfdId = fomSystemDBOf(partition);
    return build_repl_list(&record->replList, location, partition, file);
}

fomResult fomNewDBReplica(uint16_t db, uint16_t partition, const char *host, const char *path,
                          int32_t weight) {
    if (mayUpdate() != fomSuccess) return fomFailure;
    // Refused before anything is journalled or opened.
    if (weight <= 0) {
        fomErr(fomMsgBadWeight, int(weight));
        return fomFailure;
    }
    const bool hasHost = host != nullptr && host[0] != '\0';
    const bool hasPath = path != nullptr && path[0] != '\0';
    if (hasHost && !hasPath) {
        fomErr(fomMsgDBHostWithoutPath);
        return fomFailure;
    }
    if (fomCheckDBFileArgs(host, path) != fomSuccess) return fomFailure;
    if (openForImageChange(db, fomMsgPartitionImage) != fomSuccess) return fomFailure;

    fomFDTab *lfd = nullptr;
    if (fomDoOpenLFD(partition, fomDBModeUpdate, &lfd) != fomSuccess) return fomFailure;
    const uint16_t catalog = fomSystemDBOf(partition);
    if (fomOpenCatOC(catalog, fomDBModeUpdate) != fomSuccess) return fomFailure;
    fomHandle location;
    if (fomOpenLocObj(fomGlobalDB, db, &location, fomDBModeUpdate) != fomSuccess) {
        fomCloseCatOC(catalog, fomDBModeUpdate);
        return fomFailure;
    }
    auto unchanged = [&]() {
        closeObj(&location);
        fomCloseCatOC(fomGlobalDB, fomDBModeUpdate);
        fomCloseCatOC(catalog, fomDBModeUpdate);
        return fomFailure;
    };
    if (loc(&location)->numReplicas == 0) {
        fomErr(fomMsgNoImage, loc(&location)->name, int(db));
        return unchanged();
    }
    uint16_t tiePartition = 0;
    const fomResult hasTie = fomGetDBTieBkrPartition(&location, &tiePartition);
    if (hasTie == fomFailure) return unchanged();
    if (hasTie == fomSuccess && tiePartition == partition) {
        fomErr(fomMsgImageOnTieBreaker, loc(&location)->name, int(db), int(partition));
        return unchanged();
    }

    // The image's file: "<name>.<partition>.<fdname>.DB" beside the
    // partition's system database unless a path is given.
    fomFileId file = {};
    snprintf(file.host, sizeof file.host, "%s", hasHost ? host : "");
    char realPath[fomDBFileBufSize] = "";
    if (fomNewDBFName(loc(&location)->name, file.host, hasPath ? path : nullptr, realPath,
                      partition, 1) != fomSuccess)
        return unchanged();
    snprintf(file.path, sizeof file.path, "%s", realPath);

    const fomResult made = fomDoNewDBReplica(db, partition, lfd->controller, &location, &weight,
                                             &file, nullptr, fomReplNewImageFile);
    if (made == fomPositionSet) return fomFailure;  // the transaction was aborted
    if (made != fomSuccess) return unchanged();
    closeObj(&location);
    const bool closed = fomCloseCatOC(catalog, fomDBModeUpdate) == fomSuccess &&
                        fomCloseCatOC(fomGlobalDB, fomDBModeUpdate) == fomSuccess;
    if (!closed) {
        fomErr(fomMsgCatClose);
        fomErr(fomMsgUnrecoverable);
        fomAbortTranSystem(fomGetWS()->tranId);
        return fomFailure;
    }
    return fomSuccess;
}

fomResult fomDeleteDBReplica(uint16_t db, uint16_t partition, int deleteDBIfLast, int keepFile,
                             fomStillOpenFn clearHandles, fomBeforeDeleteFn destructor) {
    if (mayUpdate() != fomSuccess) return fomFailure;
    if (openForImageChange(db, fomMsgDeletePartitionDB) != fomSuccess) return fomFailure;
    int there = 0;
    if (fomIsDBReplInLFD(db, partition, &there) != fomSuccess) return fomFailure;
    if (!there) {
        // The name only dresses the message: one that cannot be read
        // signals nothing of its own.
        fomSessionData *ws = fomGetWS();
        char name[fomCatNameSize] = "";
        const int signalErrors = ws->signalErrors;
        ws->signalErrors = 0;
        if (fomGetDBName(db, name) != fomSuccess || name[0] == '\0')
            snprintf(name, sizeof name, "%s", "<Unknown name>");
        ws->signalErrors = signalErrors;
        fomErr(fomMsgNoImageThere, name, int(db), int(partition));
        return fomFailure;
    }
    uint32_t images = 0;
    if (fomNumDBReplicas(db, &images) != fomSuccess) return fomFailure;
    if (images > 1) {
        const fomResult r = fomDoDeleteDBReplica(db, partition, keepFile, 0);
        return r == fomSuccess ? fomSuccess : fomFailure;
    }
    if (!deleteDBIfLast) {
        fomErr(fomMsgLastImage, int(db));
        return fomFailure;
    }
    return fomDeleteDBwithDestructor(db, clearHandles, destructor);
}

}  // extern "C"
