// Database tie-breakers and image weights: the tie-breaker object, the
// questions about images, changing a weight, setting, moving and removing
// the tie-breaker, and the tie-breaker records of the journal
// (fom_dbrep.h).
#include <stdio.h>
#include <string.h>

#include "fileaccess/fnm_file.h"
#include "fileaccess/fnm_host.h"
#include "objects/fom_assoc.h"
#include "objects/fom_boot.h"
#include "objects/fom_cat.h"
#include "objects/fom_catcls.h"
#include "objects/fom_db.h"
#include "objects/fom_dbrep.h"
#include "objects/fom_file.h"
#include "objects/fom_lfd.h"
#include "objects/fom_life.h"
#include "objects/fom_obj.h"
#include "objects/fom_tran.h"
#include "platform/fos.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/containers/fsm_replica.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/io/fsm_image.h"
#include "transactions/fsm_log.h"
#include "transactions/fsm_logrec.h"
#include "transactions/fsm_recover.h"

namespace {

// Says that the tie-breaker object was created but not fully attached to its location. It is kept
// apart from fomFailure, which lets the caller simply close up, because here the transaction has
// to be aborted.
enum : fomResult { kIncomplete = 2003 };

enum { kLockHostSize = 257 };

// These three casts check nothing: the handle must be open on an object of the matching class.
// They read h->data at each call, so an expression such as loc(location) written after a reopen
// sees the current bytes.
fomDBLocation *loc(const fomHandle *h) { return static_cast<fomDBLocation *>(h->data); }
fomDBTieBreaker *tie(const fomHandle *h) { return static_cast<fomDBTieBreaker *>(h->data); }
fomDBRep *rep(const fomHandle *h) { return static_cast<fomDBRep *>(h->data); }

// Handles that are closed or have no data are passed over. The result of the close is dropped, so
// a failure here does not alter what the caller returns.
void closeObj(fomHandle *h) {
    if (h->kind != fomHandleClosed && h->data != nullptr) fomCloseObj(h, 0, fomGetWS());
}

// Closes the global catalog opened in mode: result, or 0 (2515).
fomResult closeGlobal(uint8_t mode, fomResult result) {
    // Any result the caller passes, fomEnd included, goes through unchanged when the close
    // succeeds; a failed close replaces it with fomFailure.
    if (fomCloseCatOC(fomGlobalDB, mode) != fomSuccess) {
        fomErr(fomMsgCatClose);
        return fomFailure;
    }
    return result;
}

// A change given up before anything changed: the location and the
// global catalog (open for update) are closed; result.
fomResult unchanged(fomHandle *location, fomResult result) {
    // The location goes before the catalog that contains it. Neither close is checked, since the
    // caller is already returning a result of its own.
    closeObj(location);
    fomCloseCatOC(fomGlobalDB, fomDBModeUpdate);
    return result;
}

// Aborts the transaction after a change that cannot be completed; callers
// pass 2002 on.
fomResult abortAfterChange() {
    // The callers close their object handles first, because the transaction those handles belong
    // to is ended here.
    fomErr(fomMsgUnrecoverable);
    fomAbortTranSystem(fomGetWS()->tranId);
    return fomPositionSet;
}

// A null out means the caller does not want this field. Longer text is cut to size - 1 characters
// and still terminated.
void copyOut(char *out, size_t size, const char *text) {
    if (out != nullptr) snprintf(out, size, "%s", text);
}

// A descriptor made from the catalog without the tie-breaker the catalog
// names gets it, with the database's current view, before the
// tie-breaker is changed through it: the servers know it already.
fomResult knowTieBreaker(uint16_t db, fsmFileDesc *fd) {
    if (fd->tieBreaker != nullptr) return fomSuccess;
    uint16_t partition = 0;
    // Partition 0 is how fomGetDBTieBkrInfo reports a database without a tie-breaker, so the
    // descriptor then stays as it is.
    if (fomGetDBTieBkrInfo(db, &partition) != fomSuccess) return fomFailure;
    if (partition == 0) return fomSuccess;
    fd->tieBreaker = fsmInitTieBreakerWithLFD(fomSystemDBOf(partition));
    if (fd->tieBreaker == nullptr) return fomFailure;
    // The view held so far was made without the tie-breaker, so it is marked uninitialized before
    // fsmGetFilesView is asked for the current one.
    fd->viewInitialized = 0;
    if (fsmGetFilesView(fd, 1) != fsmOK) return fomFailure;
    // A file opened as the only voter is now one of the view's.
    fsmFileReplDesc *image = fd->replicas;
    if (fd->numReplicas == 1 && image != nullptr && image->nmFd >= 0 &&
        fnmMarkReplicated(image->nmFd, fsmImageLfdId(image), &fd->view.id) < 0)
        return fomFailure;
    return fomSuccess;
}

// The database db opened for update and locked exclusively, with its
// storage descriptor: 2000 or 0.
fomResult openForChange(uint16_t db, fsmFileDesc **fd) {
    // The tie-breaker is put into the descriptor before the exclusive lock is taken, and the
    // lock's result is the answer. *fd may therefore already be set when 0 is returned.
    if (fomOpenDB(db, fomDBModeUpdate) != fomSuccess) return fomFailure;
    if (fomGetFileDesc(db, fd) != fomSuccess || knowTieBreaker(db, *fd) != fomSuccess)
        return fomFailure;
    return fomLockDB(db, fomLockX);
}

}  // namespace

extern "C" {

/* ---- The tie-breaker object ------------------------------------------------------------------ */

fomResult fomFindDBTieBkrObj(fomHandle *location, fomHandle *out, uint8_t mode) {
    // Mode 0 only asks whether there is a tie-breaker: the object is opened for reading and closed
    // again at once. With another mode the caller receives it open and must close it. Having none
    // gives fomEnd, which callers must tell apart from fomFailure. The iterator can be dropped
    // after one step because fomCreateDBTieBkrObj refuses a second tie-breaker.
    fomItHandle it;
    const uint8_t open = mode == 0 ? uint8_t(fomDBModeRead) : mode;
    const fomResult r = fomIterVia(fomOCBGroup(location->ocb), fomAssocDBTieBreaker, open, 1, &it,
                                   out, fomGetWS());
    if (r != fomSuccess || mode != 0) return r;
    return fomCloseObj(out, 0, fomGetWS());
}

fomResult fomGetDBTieBkrPartition(fomHandle *location, uint16_t *partition) {
    fomHandle h;
    // Any result but success, fomEnd included, is passed on with *partition untouched, so callers
    // set their variable beforehand.
    const fomResult r = fomFindDBTieBkrObj(location, &h, fomDBModeRead);
    if (r != fomSuccess) return r;
    *partition = tie(&h)->partition;
    closeObj(&h);
    return fomSuccess;
}

fomResult fomCreateDBTieBkrObj(fomHandle *location, uint16_t partition) {
    // This count is what keeps a database to one tie-breaker. It is tested before anything is
    // created, so the refusal can be a plain fomFailure.
    if (loc(location)->numTieBreakers != 0) {
        fomErr(fomMsgTieBreakerExists, loc(location)->name, int(loc(location)->dbId));
        return fomFailure;
    }
    fomHandle h;
    if (fomNewObj(fomClassDBTieBkrObj, location, &h, 0, 0, 0, nullptr) != fomSuccess)
        return fomFailure;
    tie(&h)->partition = partition;
    tie(&h)->reserved = 0;
    // From here on the new object exists, so a failed association or reopen must not look like a
    // failure that changed nothing. The location is opened for update before its count is raised,
    // as the count is part of its stored bytes.
    fomResult r = kIncomplete;
    if (fomAssocObj(fomAssocDBTieBreaker, fomOCBGroup(location->ocb), &h) == fomSuccess &&
        fomOpenObj(location, fomDBModeUpdate, 0, fomGetWS()) == fomSuccess) {
        loc(location)->numTieBreakers++;
        r = fomSuccess;
    }
    closeObj(&h);
    return r;
}

fomResult fomDeleteDBTieBkrObj2(fomHandle *location, uint16_t *partition) {
    fomHandle h;
    // The object is opened for update because it is about to be deleted. A missing tie-breaker is
    // an error here and gets its own message.
    const fomResult found = fomFindDBTieBkrObj(location, &h, fomDBModeUpdate);
    if (found == fomFailure) return fomFailure;
    if (found != fomSuccess) {
        fomErr(fomMsgNoTieBreaker, loc(location)->name, int(loc(location)->dbId));
        return fomFailure;
    }
    // The partition has to be read now, since the object's data cannot be used once it is deleted.
    if (partition != nullptr) *partition = tie(&h)->partition;
    if (fomDeleteObj(&h, nullptr, nullptr) != fomSuccess) {
        closeObj(&h);
        return fomFailure;
    }
    // The location is opened for update before its count is reset. Zero is right without
    // subtracting, because there is never more than one tie-breaker.
    if (fomOpenObj(location, fomDBModeUpdate, 0, fomGetWS()) != fomSuccess) return fomFailure;
    loc(location)->numTieBreakers = 0;
    return fomSuccess;
}

fomResult fomDeleteDBTieBkrObj(fomHandle *location) {
    return fomDeleteDBTieBkrObj2(location, nullptr);
}

/* ---- Questions ------------------------------------------------------------------------------- */

fomResult fomIsDBReplInLFD(uint16_t db, uint16_t partition, int *inPartition) {
    fomHandle h;
    if (fomOpenLocObj(fomGlobalDB, db, &h, fomDBModeRead) != fomSuccess) return fomFailure;
    fomHandle image;
    const fomResult r = fomFindDBRepObj(&h, partition, &image, 0);
    // An absent image is an answer, not an error: fomEnd gives 0 and success. On a failed search
    // *inPartition is left alone.
    if (r != fomFailure) *inPartition = r == fomSuccess;
    closeObj(&h);
    return closeGlobal(fomDBModeRead, r == fomFailure ? fomFailure : fomSuccess);
}

fomResult fomNextLFDForDBRep(uint16_t db, uint16_t *partition) {
    fomHandle h;
    if (fomOpenLocObj(fomGlobalDB, db, &h, fomDBModeRead) != fomSuccess) return fomFailure;
    fomItHandle it;
    fomHandle image;
    // Each call starts a new search, positions the iterator on the image in *partition and takes
    // one step. If the iterator yields images in 3, 5 and 9, passing 5 gives 9, and passing 9
    // gives fomEnd with *partition still 9. A partition that holds no image is an error, so a loop
    // over the images must start from one that does.
    fomResult r = fomFindDBRepObjItr(&h, *partition, &image, 0, &it);
    if (r == fomEnd) {
        fomErr(fomMsgNoImageThere, loc(&h)->name, int(db), int(*partition));
        r = fomFailure;
    } else if (r == fomSuccess) {
        r = fomNextRepInDB(&it, &image);
        if (r == fomSuccess) {
            *partition = rep(&image)->partition;
            closeObj(&image);
        }
    }
    closeObj(&h);
    return closeGlobal(fomDBModeRead, r);
}

fomResult fomGetDBRepInfo(uint16_t db, uint16_t partition, char *host, char *directory,
                          char *fileName, char *name, char *readOnly, uint32_t *weight) {
    // Works in two stages: the global catalog supplies the name, the read-only flag and the
    // weight, then the partition's own catalog supplies the host and file. Each output may be
    // null. Outputs of the first stage may already be filled when the second one fails.
    fomHandle h;
    if (fomOpenLocObj(fomGlobalDB, db, &h, fomDBModeRead) != fomSuccess) return fomFailure;
    fomHandle image;
    const fomResult found = fomFindDBRepObj(&h, partition, &image, fomDBModeRead);
    if (found != fomSuccess) {
        if (found == fomEnd) fomErr(fomMsgNoImageThere, loc(&h)->name, int(db), int(partition));
        closeObj(&h);
        return closeGlobal(fomDBModeRead, fomFailure);
    }
    copyOut(name, fomCatNameSize, loc(&h)->name);
    copyOut(readOnly, 4, (loc(&h)->flags & 1) ? "yes" : "no");
    if (weight != nullptr) *weight = rep(&image)->weight;
    // Copied out while the location is still open, because it is needed after the handle is
    // closed.
    const bool partitionDB = loc(&h)->isFDDB != 0;
    closeObj(&image);
    closeObj(&h);
    if (closeGlobal(fomDBModeRead, fomSuccess) != fomSuccess) return fomFailure;
    // A caller that wants none of the file fields is done here, without the partition's catalog
    // being opened. It also succeeds for a partition database, which is refused only when its file
    // is asked for.
    if (host == nullptr && directory == nullptr && fileName == nullptr) return fomSuccess;
    if (partitionDB) {
        fomErr(fomMsgPartitionDBFile, int(db));
        return fomFailure;
    }
    const uint16_t catalog = fomSystemDBOf(partition);
    fomHandle object;
    const fomResult probed = fomProbeDBObj(catalog, db, &object, fomDBModeRead);
    if (probed == fomFailure) return fomFailure;
    if (probed != fomSuccess) {
        fomErr(fomMsgNoDBObjThere, int(db), int(partition));
        return fomFailure;
    }
    fomFileId file;
    // The result is kept and tested only after the object and the catalog are closed, so a failed
    // lookup leaves neither open.
    const fomResult got = fomGetFileId(&static_cast<fomDB2 *>(object.data)->file, &file);
    closeObj(&object);
    if (fomCloseCatOC(catalog, fomDBModeRead) != fomSuccess) {
        fomErr(fomMsgCatClose);
        return fomFailure;
    }
    if (got != fomSuccess) return fomFailure;
    copyOut(host, fomHostSize, file.host);
    copyOut(fileName, fomJournalPathSize, file.path);
    copyOut(directory, fomJournalPathSize, fnmPathName(file.path));
    return fomSuccess;
}

fomResult fomGetDBTieBkrInfo(uint16_t db, uint16_t *partition) {
    fomHandle h;
    if (fomOpenLocObj(fomGlobalDB, db, &h, fomDBModeRead) != fomSuccess) return fomFailure;
    uint16_t p = 0;
    const fomResult r = fomGetDBTieBkrPartition(&h, &p);
    // A database without a tie-breaker answers 0 with success, and knowTieBreaker depends on that.
    // *partition is not written when the lookup fails.
    if (r != fomFailure && partition != nullptr) *partition = r == fomSuccess ? p : 0;
    closeObj(&h);
    return closeGlobal(fomDBModeRead, r == fomFailure ? fomFailure : fomSuccess);
}

/* ---- Journal records ------------------------------------------------------------------------- */

fomResult fomSetDBTieBkrReplLog(uint16_t partition, fsmLogTieBkr **entry) {
    *entry = nullptr;
    // Zeroed memory keeps lockHost null until it is allocated, so fsmFreeTieBkr can be given a
    // half-built entry.
    auto *e = static_cast<fsmLogTieBkr *>(fosCalloc(1, sizeof(fsmLogTieBkr)));
    if (e == nullptr) {
        fomErr(fomMsgNoMemoryBytes, int(sizeof(fsmLogTieBkr)));
        return fomFailure;
    }
    e->lfdId = fomSystemDBOf(partition);
    e->lockHost = static_cast<char *>(fosCalloc(1, kLockHostSize));
    if (e->lockHost == nullptr) {
        fomErr(fomMsgNoMemoryBytes, int(kLockHostSize));
        fsmFreeTieBkr(e);
        return fomFailure;
    }
    // Only the lock host is wanted, so every other output is passed as null. *entry is set after
    // this succeeds, which means a caller sees either a complete entry or null.
    if (fomGetLFDInfo(partition, nullptr, nullptr, e->lockHost, nullptr, nullptr, nullptr,
                      nullptr) != fomSuccess) {
        fsmFreeTieBkr(e);
        return fomFailure;
    }
    *entry = e;
    return fomSuccess;
}

// Returns 1 or 0, not a fomResult. The kind decides which entries are built: added has only the
// new one, removed only the old one, changed both. A partition argument the kind does not use is
// ignored, which is why callers pass 0 for it.
int fomSetDBTieBkrLog(fomHandle *location, uint16_t oldPartition, uint16_t newPartition, int kind,
                      fsmLogRecDBTieBkr *record) {
    // Cleared first so that an entry the kind leaves out, or that was not reached before a
    // failure, is null when the record is released.
    memset(record, 0, sizeof *record);
    record->type = uint16_t(kind);
    record->dbId = loc(location)->dbId;
    const bool hasOld = kind == fsmTieBkrRemoved || kind == fsmTieBkrChanged;
    const bool hasNew = kind == fsmTieBkrAdded || kind == fsmTieBkrChanged;
    bool ok = (!hasOld || fomSetDBTieBkrReplLog(oldPartition, &record->oldTieBkr) == fomSuccess) &&
              (!hasNew || fomSetDBTieBkrReplLog(newPartition, &record->newTieBkr) == fomSuccess);
    if (ok) ok = build_repl_list(&record->replList, location, 0, nullptr) != 0;
    if (!ok) {
        // The pointers are set to null after the release because fomSetDBTieBkrHost still passes
        // the record to fsmFreeDBTieBkrLog when this fails; otherwise the entries would be
        // released twice.
        fsmFreeTieBkr(record->oldTieBkr);
        fsmFreeTieBkr(record->newTieBkr);
        record->oldTieBkr = record->newTieBkr = nullptr;
        return 0;
    }
    return 1;
}

/* ---- Changes --------------------------------------------------------------------------------- */

fomResult fomSetDBRepWeight(uint16_t db, uint16_t partition, int32_t weight) {
    // The smallest weight accepted is 1; zero is refused along with negative values, before any
    // lock is taken.
    if (weight <= 0) {
        fomErr(fomMsgBadWeight, int(weight));
        return fomFailure;
    }
    if (fomLockDB(db, fomLockX) != fomSuccess) return fomFailure;
    // The storage manager changes the weight in the database's descriptor,
    // which a database not yet used in this session does not have.
    if (fsmGetFileDescByDB(db) == nullptr && fomGetFileDescFromDBRepls(db, 0) == nullptr)
        return fomFailure;
    fomHandle h;
    if (fomOpenLocObj(fomGlobalDB, db, &h, fomDBModeUpdate) != fomSuccess) return fomFailure;
    fomHandle image;
    fomResult r = fomFindDBRepObj(&h, partition, &image, fomDBModeUpdate);
    if (r == fomSuccess) {
        // The record holds the old weight, so it must be filled before the image object changes.
        // The steps then run in a fixed order, journal, storage manager, catalog object, and the
        // first failure stops the rest. Going from weight 1 to 3, the journal gets 1 and the other
        // two get 3.
        const fsmLogRecChgDBRepWt record = {db, partition, rep(&image)->weight};
        r = fsmLogChgDBRepWeight(&record) &&
                    fsmChangeFileReplWeight(db, fomSystemDBOf(partition), weight) == fsmOK
                ? fomSetDBRepObj(&image, nullptr, &weight)
                : fomFailure;
        closeObj(&image);
    } else if (r == fomEnd) {
        fomErr(fomMsgNoImageThere, loc(&h)->name, int(db), int(partition));
        r = fomFailure;
    }
    closeObj(&h);
    return closeGlobal(fomDBModeUpdate, r);
}

// Creates the tie-breaker when the database has none and otherwise moves it to the partition.
// Until the catalog has changed, failures leave through unchanged and give 0; after that they
// abort the transaction and give 2002.
fomResult fomSetDBTieBkrHost(uint16_t db, uint16_t partition) {
    fsmFileDesc *fd = nullptr;
    if (openForChange(db, &fd) != fomSuccess) return fomFailure;
    if (fomDoOpenLFD(partition, fomDBModeUpdate, nullptr) != fomSuccess) return fomFailure;
    // The new partition is opened for update and its controller found before the global catalog is
    // opened, so an unreachable partition is reported while nothing needs undoing.
    fsmControlDesc *controller = fomGetLFDController(partition);
    if (controller == nullptr) return fomFailure;
    fomHandle h;
    if (fomOpenLocObj(fomGlobalDB, db, &h, fomDBModeUpdate) != fomSuccess) return fomFailure;
    fomHandle image;
    // Mode 0 asks only whether an image is there. A partition that holds an image of the database
    // is refused as the place for its tie-breaker.
    const fomResult imageThere = fomFindDBRepObj(&h, partition, &image, 0);
    if (imageThere == fomFailure) return unchanged(&h, fomFailure);
    if (imageThere == fomSuccess) {
        fomErr(fomMsgTieBreakerOnImage, loc(&h)->name, int(db), int(partition));
        return unchanged(&h, fomFailure);
    }
    fomHandle t;
    const fomResult found = fomFindDBTieBkrObj(&h, &t, fomDBModeUpdate);
    if (found == fomFailure) return unchanged(&h, fomFailure);
    fsmLogRecDBTieBkr change;
    // Cleared here because the error path below releases the record even when fomSetDBTieBkrLog
    // was never reached.
    memset(&change, 0, sizeof change);
    if (found == fomEnd) {
        // The creation is journalled before the object is made, so an abort finds a record for
        // whatever was created.
        const fsmLogRecDBTieBkrObj created = {db, partition};
        if (!fsmLogCreateDBTieBkrObj(&created)) return unchanged(&h, fomFailure);
        const fomResult made = fomCreateDBTieBkrObj(&h, partition);
        // A plain failure means no object was created, so closing up is enough. The incomplete
        // result passes this test and is caught by the next one, which aborts.
        if (made == fomFailure) return unchanged(&h, fomFailure);
        // The storage manager is told last, after the catalog object exists and the journal holds
        // the change.
        if (made != fomSuccess ||
            !fomSetDBTieBkrLog(&h, 0, partition, fsmTieBkrAdded, &change) ||
            !fsmLogDBTieBkr(&change) || fsmAddTieBreaker(fd, controller) != fsmOK) {
            fsmFreeDBTieBkrLog(&change);
            closeObj(&h);
            return abortAfterChange();
        }
    } else {
        const uint16_t old = tie(&t)->partition;
        // Asking for the partition already in use is an error, not a silent success.
        if (old == partition) {
            fomErr(fomMsgTieBreakerThere, int(db), int(partition));
            closeObj(&t);
            return unchanged(&h, fomFailure);
        }
        // Carries the partition being replaced. Moving from 2 to 4 journals 2 here, while the new
        // value 4 is stored in the object below. Both the old partition and this record must be
        // ready before the object is touched.
        const fsmLogRecDBTieBkrObj changed = {db, old};
        if (fomDoOpenLFD(old, fomDBModeUpdate, nullptr) != fomSuccess ||
            !fsmLogChgDBTieBkrObj(&changed)) {
            closeObj(&t);
            return unchanged(&h, fomFailure);
        }
        // The object is changed in place, so the location's count stays at 1 and its association
        // is untouched.
        tie(&t)->partition = partition;
        closeObj(&t);
        if (!fomSetDBTieBkrLog(&h, old, partition, fsmTieBkrChanged, &change) ||
            !fsmLogDBTieBkr(&change) || fsmChangeTieBreaker(fd, controller) != fsmOK) {
            fsmFreeDBTieBkrLog(&change);
            closeObj(&h);
            return abortAfterChange();
        }
    }
    fsmFreeDBTieBkrLog(&change);
    closeObj(&h);
    // The change is already made at this point, so even a failed close of the catalog has to
    // abort.
    if (closeGlobal(fomDBModeUpdate, fomSuccess) != fomSuccess) return abortAfterChange();
    return fomSuccess;
}

fomResult fomDeleteDBTieBkr(uint16_t db) {
    fsmFileDesc *fd = nullptr;
    if (openForChange(db, &fd) != fomSuccess) return fomFailure;
    fomHandle h;
    if (fomOpenLocObj(fomGlobalDB, db, &h, fomDBModeUpdate) != fomSuccess) return fomFailure;
    // Exactly one is required, so a count of 0 is refused here with the count in the message.
    if (loc(&h)->numTieBreakers != 1) {
        fomErr(fomMsgTieBreakerCount, int(loc(&h)->numTieBreakers), loc(&h)->name, int(db));
        return unchanged(&h, fomFailure);
    }
    // The deletion is journalled before it is made, so that an abort
    // always finds its record.
    uint16_t old = 0;
    const fomResult found = fomGetDBTieBkrPartition(&h, &old);
    if (found != fomSuccess) {
        if (found == fomEnd)
            fomErr(fomMsgNoTieBreaker, loc(&h)->name, int(db));
        return unchanged(&h, fomFailure);
    }
    const fsmLogRecDBTieBkrObj deleted = {db, old};
    if (!fsmLogDelDBTieBkrObj(&deleted) || fomDeleteDBTieBkrObj2(&h, nullptr) != fomSuccess)
        return unchanged(&h, fomFailure);
    fsmLogRecDBTieBkr change;
    // Built while the location is still open, because its id and list of images are read from it.
    // A failure is only remembered here and acted on after the location and catalog are closed.
    const bool built = fomSetDBTieBkrLog(&h, old, 0, fsmTieBkrRemoved, &change) != 0;
    closeObj(&h);
    if (closeGlobal(fomDBModeUpdate, fomSuccess) != fomSuccess || !built) {
        // Released only if it was built, as a failed build has already released its two entries.
        if (built) fsmFreeDBTieBkrLog(&change);
        return abortAfterChange();
    }
    // The old partition must be open for update before the removal is journalled; if it cannot be
    // opened, nothing is logged.
    const bool logged = fomDoOpenLFD(old, fomDBModeUpdate, nullptr) == fomSuccess &&
                        fsmLogDBTieBkr(&change);
    fsmFreeDBTieBkrLog(&change);
    // The record is released before this test, so both outcomes are covered. The catalog no longer
    // names a tie-breaker by now, so a failure in the journal or the storage manager can only be
    // answered by an abort.
    if (!logged || fsmDeleteTieBreaker(fd) != fsmOK) return abortAfterChange();
    return fomSuccess;
}

}  // extern "C"
