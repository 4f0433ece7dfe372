/*
 * Abort-time undo of catalog changes: one handler per logical record kind
 * of the journal, run in the order of the recovery lists, then the index
 * manager's and the storage manager's finish.
 *
 * Each catalog container the handlers change is opened for update once
 * per undo and recorded in the session's undo catalog table; every one of
 * them is closed at the end, whether the undo succeeded or not.
 */
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <map>
#include <set>
#include <vector>

#include "fileaccess/fnm_file.h"
#include "index/fim_session.h"
#include "names/fns.h"
#include "objects/fom_assoc.h"
#include "objects/fom_attach.h"
#include "objects/fom_boot.h"
#include "objects/fom_cat.h"
#include "objects/fom_catcls.h"
#include "objects/fom_db.h"
#include "objects/fom_dbrep.h"
#include "objects/fom_file.h"
#include "objects/fom_index.h"
#include "objects/fom_later.h"
#include "objects/fom_life.h"
#include "objects/fom_name.h"
#include "objects/fom_obj.h"
#include "objects/fom_oc.h"
#include "objects/fom_ocb.h"
#include "objects/fom_pref.h"
#include "objects/fom_session.h"
#include "objects/fom_tran.h"
#include "platform/fst.h"
#include "storage/containers/fsm_cont.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/io/fsm_fail.h"
#include "storage/io/fsm_image.h"
#include "storage/io/fsm_io.h"
#include "storage/containers/fsm_file.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/containers/fsm_replica.h"
#include "storage/containers/fsm_vp.h"
#include "transactions/fsm_log.h"
#include "transactions/fsm_logfmt.h"
#include "transactions/fsm_recover.h"
#include "transactions/fsm_tran.h"
#include "types/ftm.h"

namespace {

/* Bits of a container record's flags: the first byte is the creation's
 * (0x02: the catalog entry existed before), the second the move's (0x08:
 * the location record goes with the container object); the deletion's
 * 0x01 says the container object was not marked deleted. */
enum { kCreateEntryExisted = 0x02, kCreateWithObject = 0x08 << 8, kDeleteNoObject = 0x01 };

/* Opens db's catalog container for update once per undo. */
fomResult open_cat_oc(uint16_t db) {
    fomSessionData *ws = fomGetWS();
    if (ws->undoCatalogs == nullptr) {
        ws->undoCatalogs = fst_init_table(fst_numcmp, fst_numhash);
        if (ws->undoCatalogs == nullptr) {
            fomErr(fomMsgNoWorkspace);
            return fomFailure;
        }
    }
    if (fst_lookup(ws->undoCatalogs, fst_key(db), nullptr)) return fomSuccess;
    if (fomOpenCatOC(db, fomDBModeUpdate) != fomSuccess) {
        fomErr(fomMsgAbortFailed);
        return fomFailure;
    }
    fst_insert(ws->undoCatalogs, fst_key(db), nullptr);
    return fomSuccess;
}

/* Closes every catalog container of the table; 2000, or 0 at the first
 * failure (the rest stay in the table until the session frees it). */
fomResult close_all_cat_ocs() {
    fomSessionData *ws = fomGetWS();
    if (ws->undoCatalogs == nullptr) return fomSuccess;
    fst_generator *g = fst_init_gen(ws->undoCatalogs);
    if (g == nullptr) return fomFailure;
    fomResult r = fomSuccess;
    fst_key key = 0;
    void *value = nullptr;
    while (fst_gen(g, &key, &value)) {
        if (fomAbsolutelyCloseCatOC(uint16_t(key), 1) != fomSuccess) {
            r = fomFailure;
            break;
        }
        fst_key k = key;
        fst_delete(ws->undoCatalogs, &k, nullptr);
    }
    fst_free_gen(g);
    return r;
}

/* Whether a container record names the image of one of database 1's
 * containers in partition 0xFFFF's file, which holds them under their own
 * numbers (physical database 1), in a session booted in another partition:
 * there database 1 is the boot partition's image, and the file of the
 * record is reached as partition 0xFFFF's system database. */
bool imageInFDFile(const fsmLogRecOc &r) {
    const fomSessionData *ws = fomGetWS();
    return r.physDb == fomGlobalDB && ws->bootPartition != fomNoBootPartition;
}

/* Opens the database that holds a container's pages for update. */
fomResult openForUndo(uint16_t db) {
    fomSessionData *ws = fomGetWS();
    if (db == fomSystemDBOf(ws->bootPartition))
        return fomOpenDBDirect(db, ws->bootController, fomDBModeUpdate, &ws->fdFile);
    if (db == fomGlobalDB) return fomOpenLFD(fomNoBootPartition, fomDBModeUpdate);
    return fomOpenDB(db, fomDBModeUpdate);
}

fsmLogOcRec storageRecord(const fsmLogRecOc &r) {
    return fsmLogOcRec{r.db, r.oc, r.physOc, r.physDb, r.flags, r.rootPage, nullptr, nullptr};
}

/* Gives a revived container its name back in its database's catalog
 * scope; 2107 when a live object holds the name. */
fomResult revive_oc_name(uint16_t db, const char *name, fomHandle *entry) {
    fomSessionData *ws = fomGetWS();
    const fsmOID scope = {db, fomCatalogContainer, 0, 0};
    fomHandle scopeHandle{};
    scopeHandle.kind = fomHandleClosed;
    scopeHandle.oid = scope;
    fomHandle named;
    const fomResult found = fomOpenObjByName(&named, &scope, name, fomDBModeRead);
    if (found == fomFailure) return fomFailure;
    if (found == fomSuccess) {
        const auto *other = static_cast<const fomOC2 *>(named.data);
        fsmOID oid;
        fomHanFillOid(&named, &oid);
        fsmOID self;
        fomHanFillOid(entry, &self);
        if (memcmp(&oid, &self, sizeof oid) == 0) {
            fomCloseObj(&named, 0, ws);
            return fomSuccess;
        }
        const bool deletedContainer = other != nullptr && named.ocb != nullptr &&
                                      fomOCBShape(named.ocb)->typeN == fomClassOCObj &&
                                      other->deletingTran != 0;
        if (!deletedContainer) {
            fomErr(fomMsgNameNotUnique);
            fomCloseObj(&named, 0, ws);
            return fomFailure;
        }
        if (fomDeleteName(&named, &scopeHandle) != fomSuccess) {
            fomCloseObj(&named, 0, ws);
            return fomFailure;
        }
        fomCloseObj(&named, 0, ws);
    }
    return fomNameObj(name, entry, &scopeHandle);
}

fomResult undoCreateOC(const fsmLogRecOc &r) {
    const fsmLogOcRec rec = storageRecord(r);
    // The image's file has no location records, and its catalog entries
    // are the image's own: its pages are all there is to undo.
    if (imageInFDFile(r))
        return openForUndo(r.physDb) == fomSuccess && fsmUndoCreateOc(&rec) == fsmOK ? fomSuccess
                                                                                   : fomFailure;
    if (fsmUndoCreateOc(&rec) != fsmOK) return fomFailure;
    if (openForUndo(r.physDb) != fomSuccess) return fomFailure;
    if (r.db != r.physDb) {
        if (open_cat_oc(r.physDb) != fomSuccess) return fomFailure;
        fomHandle loc;
        if (fomProbeOCLoc(&loc, r.physDb, r.db, r.oc, fomDBModeUpdate) == fomSuccess) {
            fomCloseObj(&loc, 0, fomGetWS());
            if (fomUndoCreateOCLoc(r.physDb, r.db, r.oc) != fomSuccess) return fomFailure;
        }
        if (!(r.flags & kCreateWithObject)) return fomSuccess;
    } else if (r.flags & kCreateEntryExisted) {
        return fomSuccess;
    }
    if (r.oc == fomCatalogContainer) return fomSuccess;
    if (open_cat_oc(r.db) != fomSuccess) return fomFailure;
    fomHandle entry;
    const fomResult found = fomProbeOCObj(&entry, r.db, r.oc, fomDBModeUpdate);
    if (found == fomFailure) return fomFailure;
    if (found != fomSuccess) return fomSuccess;
    return fomDeleteOCObj(&entry);
}

fomResult undoDeleteOC(const fsmLogRecOc &r) {
    const fsmLogOcRec rec = storageRecord(r);
    if (imageInFDFile(r))
        return openForUndo(r.physDb) == fomSuccess && fsmUndoDeleteOc(&rec) == fsmOK ? fomSuccess
                                                                                   : fomFailure;
    if (fsmUndoDeleteOc(&rec) != fsmOK) return fomFailure;
    if (openForUndo(r.physDb) != fomSuccess) return fomFailure;
    if (r.db == r.physDb) {
        if (r.flags & kDeleteNoObject) return fomSuccess;
        if (open_cat_oc(r.db) != fomSuccess) return fomFailure;
        fomHandle entry;
        if (fomLookupOCObj(&entry, r.db, r.oc, fomDBModeUpdate) != fomSuccess) return fomFailure;
        static_cast<fomOC2 *>(entry.data)->deletingTran = 0;
        fomResult result = fomSuccess;
        if (r.name != nullptr && r.name[0] != '\0') result = revive_oc_name(r.db, r.name, &entry);
        fomCloseObj(&entry, 0, fomGetWS());
        return result;
    }
    if (open_cat_oc(r.physDb) != fomSuccess) return fomFailure;
    fomHandle loc;
    const fomResult found = fomProbeOCLoc(&loc, r.physDb, r.db, r.oc, fomDBModeRead);
    if (found == fomFailure) return fomFailure;
    if (found != fomSuccess) return fomUndoDeleteOCLoc(r.physDb, r.db, r.oc, r.physOc, r.name);
    const uint32_t stored = static_cast<const fomOCLoc *>(loc.data)->physical;
    fomCloseObj(&loc, 0, fomGetWS());
    if (stored != r.physOc) {
        fomErr(fomMsgRecoveredPhysOc, int(stored), int(r.physOc));
        return fomFailure;
    }
    return fomSuccess;
}

/* ---- Databases and their images ---------------------------------------------------------------- */

/* The catalog of db opened for update, its file first. */
fomResult openCatalogForUndo(uint16_t db) {
    if (openForUndo(fomFileDB(db)) != fomSuccess) return fomFailure;
    return open_cat_oc(db);
}

/* The location of db in the global catalog, opened for update: 2000,
 * 2001 absent (nothing to undo), 0. */
fomResult openLocation(uint16_t db, fomHandle *location) {
    if (openCatalogForUndo(fomGlobalDB) != fomSuccess) return fomFailure;
    return fomProbeCatLocObj(fomGlobalDB, location, db, fomDBModeUpdate);
}

fomDBLocation *locationOf(fomHandle *h) { return static_cast<fomDBLocation *>(h->data); }

/* A database deleted or created: its location goes when present. */
fomResult undoDatabase(const fsmLogRecDB &r, bool created) {
    fomHandle location;
    const fomResult found = openLocation(r.dbId, &location);
    if (found != fomSuccess) return found == fomEnd ? fomSuccess : fomFailure;
    if (fomDeleteLocObj(fomGlobalDB, &location) != fomSuccess) return fomFailure;
    if (created) fomGetWS()->stats[fomStatDBsDeleted]++;
    return fomSuccess;
}

/* The database object of db in partition's catalog, made again with its
 * name and file when it is missing. */
fomResult reviveDBObj(uint16_t db, uint16_t partition, const char *name, const char *host,
                      const char *path) {
    fomSessionData *ws = fomGetWS();
    const uint16_t catalog = fomSystemDBOf(partition);
    if (openCatalogForUndo(catalog) != fomSuccess) return fomFailure;
    fomHandle h;
    const fomResult found = fomProbeCatDBObj(catalog, &h, db, fomDBModeUpdate);
    if (found == fomFailure) return fomFailure;
    if (found == fomSuccess) {
        fomCloseObj(&h, 0, ws);
        return fomSuccess;
    }
    if (fomCreateDBObj(catalog, db, &h) != fomSuccess) return fomFailure;
    auto *object = static_cast<fomDB2 *>(h.data);
    object->dbId = db;
    snprintf(object->name, sizeof object->name, "%s", name != nullptr ? name : "");
    const bool set = fomInitDiskFileId(&object->file) == fomSuccess &&
                     fomSetFileIdByPtr(&object->file, host != nullptr ? host : "",
                                       path != nullptr ? path : "") == fomSuccess;
    fomCloseObj(&h, 0, ws);
    return set ? fomSuccess : fomFailure;
}

/* A database object removed from (1) or made in (2) a partition's
 * catalog, or an image moved to another partition (3). */
/* The servers' view of a replicated database whose image the undone move
 * put in another partition goes back with it: the descriptor, built from
 * the catalog while it still names the image's new partition, is what the
 * servers agreed when the move reached them. A catalog that names the old
 * partition already (the move died before it changed the image object, and
 * so before it asked the servers) needs nothing. */
fomResult undoMovedImageView(const fsmLogRecMoveDB &r) {
    const uint16_t db = r.dbId, from = uint16_t(r.srcLfd), to = uint16_t(r.dstLfd);
    int moved = 0;
    if (fomIsDBReplInLFD(db, to, &moved) != fomSuccess) return fomFailure;
    if (!moved) return fomSuccess;
    uint32_t images = 0;
    if (fomNumDBReplicas(db, &images) != fomSuccess) return fomFailure;
    if (images < 2) return fomSuccess;
    fsmFileDesc *fd = fomGetFileDescFromDBRepls(db, 0);
    if (fd == nullptr || fomOpenLFD(from, fomDBModeUpdate) != fomSuccess) return fomFailure;
    fsmControlDesc *controller = fomGetLFDController(from);
    if (controller == nullptr) {
        fomErr(fomMsgOpenPartitionMissing);
        return fomFailure;
    }
    return fsmUndoMoveReplica(fd, fomSystemDBOf(to), controller) == fsmOK ? fomSuccess
                                                                        : fomFailure;
}

fomResult undoMoveDB(const fsmLogRecMoveDB &r) {
    fomSessionData *ws = fomGetWS();
    switch (r.type) {
    case 1: return reviveDBObj(r.dbId, uint16_t(r.srcLfd), r.dbName, r.sysName, r.fName);
    case 2: {
        const uint16_t catalog = fomSystemDBOf(uint16_t(r.dstLfd));
        if (openCatalogForUndo(catalog) != fomSuccess) return fomFailure;
        fomHandle h;
        const fomResult found = fomProbeCatDBObj(catalog, &h, r.dbId, fomDBModeUpdate);
        if (found != fomSuccess) return found == fomEnd ? fomSuccess : fomFailure;
        return fomDeleteDBObj(catalog, &h);
    }
    case 3: {
        if (undoMovedImageView(r) != fomSuccess) return fomFailure;
        fomHandle location;
        const fomResult found = openLocation(r.dbId, &location);
        if (found != fomSuccess) return found == fomEnd ? fomSuccess : fomFailure;
        fomHandle image;
        fomResult result = fomFindDBRepObj(&location, uint16_t(r.dstLfd), &image, fomDBModeUpdate);
        if (result == fomSuccess) {
            const uint16_t from = uint16_t(r.srcLfd);
            result = fomSetDBRepObj(&image, &from, nullptr);
            fomCloseObj(&image, 0, ws);
        } else if (result == fomEnd) {
            // Not moved yet: the image must still be in the old partition.
            result = fomFindDBRepObj(&location, uint16_t(r.srcLfd), &image, 0);
            if (result == fomEnd) result = fomFailure;
        }
        fomCloseObj(&location, 0, ws);
        if (result == fomFailure) return fomFailure;
        // The descriptor follows the catalog: the image in its old
        // partition again, the view to be fetched anew at the next open.
        if (fsmGetFileDescByDB(r.dbId) != nullptr && fomGetFileDescFromDBRepls(r.dbId, 0) == nullptr)
            return fomFailure;
        return fomSuccess;
    }
    default: fomErr(fomMsgMoveDBKind, int(r.type)); return fomFailure;
    }
}

/* The location of a database a purge removed as a whole: made again when
 * it is missing, with no image or tie-breaker. Their own records, older
 * in the journal, link them to it after this undo. */
fomResult undoDelDBLoc(const fsmLogRecDelDBLoc &r) {
    fomHandle location;
    const fomResult found = openLocation(r.dbId, &location);
    if (found == fomFailure) return fomFailure;
    if (found == fomEnd && fomCreateLocObj(fomGlobalDB, r.dbId, &location) == fomSuccess) {
        fomDBLocation *l = locationOf(&location);
        l->dbId = r.dbId;
        snprintf(l->name, sizeof l->name, "%s", r.name != nullptr ? r.name : "");
        l->flags = uint8_t(r.flags);
        l->isFDDB = 0;
        l->numReplicas = 0;
        l->numTieBreakers = 0;
    } else if (found == fomEnd) {
        return fomFailure;
    }
    fomCloseObj(&location, 0, fomGetWS());
    return fomSuccess;
}

/* An image object created: unlinked and deleted; the count goes back. */
fomResult undoCreateDBRepObj(const fsmLogRecCreateDBRepObj &r) {
    fomHandle location;
    const fomResult found = openLocation(r.dbId, &location);
    if (found != fomSuccess) return found == fomEnd ? fomSuccess : fomFailure;
    fomHandle image;
    fomResult result = fomFindDBRepObj(&location, uint16_t(r.lfdId), &image, fomDBModeUpdate);
    if (result == fomSuccess) {
        if (fomDAssocObj(fomAssocDBRep, fomOCBGroup(location.ocb), &image) != fomSuccess ||
            fomDeleteObj(&image, nullptr, nullptr) != fomSuccess)
            result = fomFailure;
    }
    if (result != fomFailure) {
        locationOf(&location)->numReplicas = uint32_t(r.numReplicas);
        result = fomSuccess;
    }
    fomCloseObj(&location, 0, fomGetWS());
    return result;
}

/* An image object deleted: found or made again, linked, counted. */
fomResult undoDelDBRepObj(const fsmLogRecDelDBRepObj &r) {
    fomHandle location;
    const fomResult found = openLocation(r.dbId, &location);
    if (found != fomSuccess) return found == fomEnd ? fomSuccess : fomFailure;
    const uint16_t partition = uint16_t(r.lfdId);
    const int32_t weight = int32_t(r.weight);
    fomHandle image;
    fomResult result = fomFindDBRepObj(&location, partition, &image, fomDBModeUpdate);
    bool made = false;
    if (result == fomEnd) {
        result = fomNewObj(fomClassDBRepObj, &location, &image, 0, 0, 0, nullptr);
        made = result == fomSuccess;
    }
    if (result == fomSuccess) {
        if (fomSetDBRepObj(&image, &partition, &weight) != fomSuccess ||
            (made && fomAssocObj(fomAssocDBRep, fomOCBGroup(location.ocb), &image) != fomSuccess))
            result = fomFailure;
        fomCloseObj(&image, 0, fomGetWS());
    }
    if (result == fomSuccess) locationOf(&location)->numReplicas = uint32_t(r.numReplicas);
    fomCloseObj(&location, 0, fomGetWS());
    return result;
}

/* The image of db's partition lfdId in a record's replica list, or null
 * (2655). */
const fsmLogReplName *imageEntry(uint16_t db, uint32_t lfdId, const fsmLogReplList &list) {
    for (int i = 0; i < list.numReplicas; i++) {
        const fsmLogReplName *e = list.replicas[i];
        if (e != nullptr && e->lfdId == lfdId) return e;
    }
    fomErr(fomMsgNoImageLogEntry, int(db), int(lfdId));
    return nullptr;
}
const fsmLogReplName *imageEntry(const fsmLogRecDBRepFile &r) {
    return imageEntry(r.dbId, r.lfdId, r.replList);
}

/* An image file created: it is deleted. A file that cannot be deleted,
 * or is gone already, is reported by a warning (2011) and the undo goes
 * on; the descriptor forgets the image either way. */
fomResult undoCreateDBRepFile(const fsmLogRecDBRepFile &r) {
    const fsmLogReplName *e = imageEntry(r);
    if (e == nullptr) return fomFailure;
    const char *host = e->sysName != nullptr ? e->sysName : "";
    const char *path = e->fName != nullptr ? e->fName : "";
    const bool present = fnmExists(host, path) != fnmExistsAbsent;
    const bool described = fsmGetFileDescByDB(r.dbId) != nullptr;
    fsmResult gone = fsmOK;
    if (described) gone = fsmDeleteFileReplByLFD(r.dbId, r.lfdId, present ? 0 : 1);
    else if (present) gone = fsmDeleteFileByName(host, path);
    // 4020: that was the descriptor's last image and it went too.
    if (!present || (gone != fsmOK && gone != fsmRetry)) fomErr(fomMsgFileUndoWarning, host, path);
    return fomSuccess;
}

/* An image file deleted: it is made again in its partition. */
fomResult undoDelDBRepFile(const fsmLogRecDBRepFile &r) {
    const fsmLogReplName *e = imageEntry(r);
    if (e == nullptr) return fomFailure;
    fsmControlDesc *controller = fsmGetControllerById(e->lfdId);
    if (controller == nullptr) {
        fomErr(fomMsgControllerNotReconnected, int(e->lfdId));
        return fomFailure;
    }
    return fsmCreateFileAndReplica(r.dbId, e->sysName, e->fName, controller, int(e->weight), 0) !=
                   nullptr
               ? fomSuccess
               : fomFailure;
}

/* An image's file moved: the database object and the image descriptor
 * name the file of the record's list again, and the file, unless someone
 * else had moved it (the record's already-moved flag), goes back there. */
fomResult undoMvDBRepFile(const fsmLogRecMvDBRepFile &r) {
    const fsmLogReplName *e = imageEntry(r.dbId, r.lfdId, r.replList);
    if (e == nullptr) return fomFailure;
    const char *oldHost = e->sysName != nullptr ? e->sysName : "";
    const char *oldPath = e->fName != nullptr ? e->fName : "";
    const char *newHost = r.sysName != nullptr ? r.sysName : "";
    const char *newPath = r.fName != nullptr ? r.fName : "";
    const uint16_t catalog = uint16_t(r.lfdId);
    if (openCatalogForUndo(catalog) != fomSuccess) return fomFailure;
    fomHandle h;
    const fomResult found = fomProbeCatDBObj(catalog, &h, r.dbId, fomDBModeUpdate);
    if (found == fomFailure) return fomFailure;
    if (found == fomSuccess) {
        const bool set = fomSetFileIdByPtr(&static_cast<fomDB2 *>(h.data)->file, oldHost,
                                           oldPath) == fomSuccess;
        fomCloseObj(&h, 0, fomGetWS());
        if (!set) return fomFailure;
    }
    fsmFileDesc *fd = fsmGetFileDescByDB(r.dbId);
    if (fd == nullptr) {
        fomErr(fomMsgNoFileDesc, int(r.dbId));
        return fomFailure;
    }
    fsmFileReplDesc *image = fsmGetFileReplDescByLFD(fd, r.lfdId);
    if (image == nullptr) {
        fomErr(fomMsgNoImageDesc, int(r.dbId), int(fomPartitionOfController(r.lfdId)));
        return fomFailure;
    }
    if (strlen(oldHost) >= sizeof image->sysName || strlen(oldPath) >= sizeof image->fName) {
        fomErr(fomMsgCatAccess);
        return fomFailure;
    }
    if (fd->numReplicas > 1 && strcasecmp(newHost, oldHost) != 0) {
        char host[sizeof image->sysName];
        memcpy(host, oldHost, strlen(oldHost) + 1);
        if (fsmNegotiateMoveReplHost(fd, image, host) != fsmOK) return fomFailure;
    }
    if (!r.catalogOnly &&
        fsmUndoMoveFileRepl(fd, image, newHost, newPath, oldHost, oldPath) != fsmOK)
        return fomFailure;
    memcpy(image->sysName, oldHost, strlen(oldHost) + 1);
    memcpy(image->fName, oldPath, strlen(oldPath) + 1);
    return fomSuccess;
}

/* ---- Weights and tie-breakers ----------------------------------------------------------------- */

/* An image's weight changed: the image object and the session's image
 * descriptor get the previous weight back. */
fomResult undoChgDBRepWeight(const fsmLogRecChgDBRepWt &r) {
    const uint16_t partition = uint16_t(r.lfdId);
    fomHandle location;
    const fomResult found = openLocation(r.dbId, &location);
    if (found != fomSuccess) return found == fomEnd ? fomSuccess : fomFailure;
    const int32_t weight = int32_t(r.weight);
    fomHandle image;
    fomResult result = fomFindDBRepObj(&location, partition, &image, fomDBModeUpdate);
    if (result == fomSuccess) {
        result = fomSetDBRepObj(&image, nullptr, &weight);
        fomCloseObj(&image, 0, fomGetWS());
    }
    fomCloseObj(&location, 0, fomGetWS());
    if (result == fomFailure) return fomFailure;
    if (fsmFileDesc *fd = fsmGetFileDescByDB(r.dbId))
        if (fsmFileReplDesc *d = fsmGetFileReplDescByLFD(fd, fomSystemDBOf(partition)))
            d->weight = weight;
    return fomSuccess;
}

/* A tie-breaker object created (1), changed (2) or deleted (3). */
fomResult undoTieBkrObj(const fsmLogRecDBTieBkrObj &r, int what) {
    fomSessionData *ws = fomGetWS();
    fomHandle location;
    const fomResult found = openLocation(r.dbId, &location);
    if (found != fomSuccess) return found == fomEnd ? fomSuccess : fomFailure;
    fomVCB *links = fomOCBGroup(location.ocb);
    fomHandle tie{};
    fomResult result = fomFindDBTieBkrObj(&location, &tie, fomDBModeUpdate);
    if (result == fomFailure) {
        fomCloseObj(&location, 0, ws);
        return fomFailure;
    }
    const bool there = result == fomSuccess;
    result = fomSuccess;
    switch (what) {
    case 1:
        if (there && (fomDAssocObj(fomAssocDBTieBreaker, links, &tie) != fomSuccess ||
                      fomDeleteObj(&tie, nullptr, nullptr) != fomSuccess))
            result = fomFailure;
        if (result == fomSuccess) locationOf(&location)->numTieBreakers = 0;
        break;
    case 2:
        if (there) static_cast<fomDBTieBreaker *>(tie.data)->partition = uint16_t(r.lfdId);
        break;
    default: {
        bool made = false;
        if (!there) {
            if (fomNewObj(fomClassDBTieBkrObj, &location, &tie, 0, 0, 0, nullptr) != fomSuccess) {
                result = fomFailure;
                break;
            }
            made = true;
            static_cast<fomDBTieBreaker *>(tie.data)->reserved = 0;
        }
        static_cast<fomDBTieBreaker *>(tie.data)->partition = uint16_t(r.lfdId);
        if (made && fomAssocObj(fomAssocDBTieBreaker, links, &tie) != fomSuccess)
            result = fomFailure;
        if (result == fomSuccess) locationOf(&location)->numTieBreakers = 1;
        break;
    }
    }
    if (tie.kind != fomHandleClosed && tie.data != nullptr) fomCloseObj(&tie, 0, ws);
    fomCloseObj(&location, 0, ws);
    return result;
}

/* The session's descriptor of the record's database gets its previous
 * tie-breaker back; a database without a descriptor here has nothing to
 * undo. A step already undone (the change never reached the descriptor)
 * is left as it is. */
fomResult undoTieBkr(const fsmLogRecDBTieBkr &r) {
    fsmFileDesc *fd = fsmGetFileDescByDB(r.dbId);
    if (fd == nullptr) return fomSuccess;
    const fsmLogTieBkr *old = r.oldTieBkr;
    fsmControlDesc *controller = nullptr;
    if (r.type == fsmTieBkrRemoved || r.type == fsmTieBkrChanged) {
        if (old == nullptr || (fd->tieBreaker != nullptr && fsmImageLfdId(fd->tieBreaker) == old->lfdId))
            return fomSuccess;
        controller = fsmGetControllerById(old->lfdId);
        if (controller == nullptr) {
            fomErr(fomMsgControllerNotReconnected, int(old->lfdId));
            return fomFailure;
        }
    }
    fsmResult done = fsmOK;
    switch (r.type) {
    case fsmTieBkrAdded:
        if (fd->tieBreaker != nullptr) done = fsmDeleteTieBreaker(fd);
        break;
    case fsmTieBkrRemoved: done = fsmAddTieBreaker(fd, controller); break;
    case fsmTieBkrChanged:
        done = fd->tieBreaker != nullptr ? fsmChangeTieBreaker(fd, controller)
                                         : fsmAddTieBreaker(fd, controller);
        break;
    default: fomErr(fomMsgBadTieBkrKind, int(r.type)); return fomFailure;
    }
    return done == fsmOK ? fomSuccess : fomFailure;
}

/* ---- Containers moved, partitions created ------------------------------------------------------- */

/* A container's control moved: the entry names the partition that
 * controlled it before again, and the partition references follow. */
fomResult undoMoveOC(const fsmLogRecMoveOc &r) {
    fomSessionData *ws = fomGetWS();
    if (openCatalogForUndo(r.dbId) != fomSuccess) return fomFailure;
    fomHandle entry;
    const fomResult found = fomProbeOCObj(&entry, r.dbId, r.ocNum, fomDBModeUpdate);
    if (found != fomSuccess) return found == fomEnd ? fomSuccess : fomFailure;
    auto *oc = static_cast<fomOC2 *>(entry.data);
    const uint16_t before = uint16_t(r.oldLfd);
    const uint16_t now = oc->partition;
    fomResult result = fomSuccess;
    if (oc->deletingTran == 0 && now != before) {
        if (before != 0 && fomAddLFDRefToDB(r.dbId, before) != fomSuccess) result = fomFailure;
        if (result == fomSuccess && now != 0 && fomDeleteLFDRefFromDB(r.dbId, now) != fomSuccess)
            result = fomFailure;
        if (result == fomSuccess) oc->partition = before;
    }
    fomCloseObj(&entry, 0, ws);
    return result;
}

/* Whether the boot file at host:path is the one the creation of
 * partition wrote: it names that partition and its system-database file.
 * A boot file someone else wrote there meanwhile is left alone. */
bool bootFileWrittenBy(const fsmLogRecLFD &r) {
    char sysHost[fnsHostMax + 1] = "", sysPath[fnsPathMax + 1] = "";
    long fdNumber = 0, partition = 0, pageSize = 0;
    const char *host = r.bootSysName != nullptr ? r.bootSysName : "";
    const char *path = r.bootFName != nullptr ? r.bootFName : "";
    if (path[0] == '\0') return false;
    if (fnsGetLfdInfo(nullptr, sysHost, sysPath, nullptr, nullptr, &fdNumber, &partition, &pageSize,
                      nullptr, host, path) != fnsOk)
        return false;
    const char *wantedHost = r.sysName != nullptr ? r.sysName : "";
    const char *wantedPath = r.fName != nullptr ? r.fName : "";
    return partition == long(r.dbId) && strcmp(sysPath, wantedPath) == 0 &&
           strcmp(sysHost, wantedHost) == 0;
}

/* A partition created: the location of its system database, its boot
 * file (only the one this creation wrote) and its partition object go. */
fomResult undoCreateLFD(const fsmLogRecLFD &r) {
    fomSessionData *ws = fomGetWS();
    bool removed = false;
    fomHandle location;
    const fomResult found = openLocation(r.dbId, &location);
    if (found == fomFailure) return fomFailure;
    if (found == fomSuccess) {
        if (fomDeleteLocObj(fomGlobalDB, &location) != fomSuccess) return fomFailure;
        removed = true;
    }
    if (bootFileWrittenBy(r)) fnsDelLfdInfo(r.bootSysName, r.bootFName, 1);
    fomHandle lfd;
    const fomResult probed = fomProbeCatLFDObj(fomGlobalDB, &lfd, r.dbId, fomDBModeUpdate);
    if (probed == fomFailure) return fomFailure;
    if (probed == fomSuccess) {
        if (fomDeleteLFDObj(fomGlobalDB, &lfd) != fomSuccess) return fomFailure;
        removed = true;
    }
    fomDropPartition(uint16_t(r.dbId));
    if (removed) ws->stats[fomStatDBsDeleted]++;
    return fomSuccess;
}

/* A partition removed: the partition object, the location of its system
 * database and the partition's image there are made again from the
 * record, each only when it is missing. A record of the first layout
 * holds the partition's number only and puts nothing back. */
fomResult undoRemoveLFD(const fsmLogRecNukeLFD &r) {
    if (!r.catalog) return fomSuccess;
    fomSessionData *ws = fomGetWS();
    const uint16_t partition = uint16_t(r.lfdId);
    if (openCatalogForUndo(fomGlobalDB) != fomSuccess) return fomFailure;
    fomHandle lfd;
    const fomResult had = fomProbeCatLFDObj(fomGlobalDB, &lfd, partition, fomDBModeRead);
    if (had == fomFailure) return fomFailure;
    if (had == fomSuccess) {
        fomCloseObj(&lfd, 0, ws);
    } else {
        if (fomCreateLFDObj(fomGlobalDB, partition, &lfd) != fomSuccess) return fomFailure;
        auto *p = static_cast<fomLFD *>(lfd.data);
        p->flags = r.flags;
        p->weight = r.weight;
        p->info.partitionId = partition;
        snprintf(p->name, sizeof p->name, "%s", r.name != nullptr ? r.name : "");
        snprintf(p->info.lockHost, sizeof p->info.lockHost, "%s",
                 r.lockHost != nullptr ? r.lockHost : "");
        auto text = [](const char *t) { return t != nullptr ? t : ""; };
        const bool set =
            fomSetFileIdByPtr(&p->info.systemDB, text(r.sysHost), text(r.sysPath)) == fomSuccess &&
            fomSetFileIdByPtr(&p->info.journalDir, text(r.journalHost), text(r.journalPath)) ==
                fomSuccess &&
            fomSetFileIdByPtr(&p->bootFile, text(r.bootHost), text(r.bootPath)) == fomSuccess;
        fomCloseObj(&lfd, 0, ws);
        if (!set) return fomFailure;
    }
    if (r.location) {
        fomHandle location;
        const fomResult found = fomProbeCatLocObj(fomGlobalDB, &location, partition,
                                                  fomDBModeUpdate);
        if (found == fomFailure) return fomFailure;
        if (found == fomEnd) {
            if (fomCreateLocObj(fomGlobalDB, partition, &location) != fomSuccess)
                return fomFailure;
            fomDBLocation *l = locationOf(&location);
            l->dbId = partition;
            snprintf(l->name, sizeof l->name, "%s",
                     r.locationName != nullptr ? r.locationName : "");
            l->flags = uint8_t(r.locationFlags);
            l->isFDDB = 1;
            l->numReplicas = 0;
            l->numTieBreakers = 0;
        }
        fomResult result = fomSuccess;
        if (r.imageWeight != 0) {
            fomHandle image;
            result = fomFindDBRepObj(&location, partition, &image, 0);
            if (result == fomEnd) {
                const int32_t weight = int32_t(r.imageWeight);
                result = fomCreateDBRepObj(&location, partition, &weight);
            }
        }
        fomCloseObj(&location, 0, ws);
        if (result != fomSuccess) return fomFailure;
    }
    return fomAddPartition(partition);
}

/* Sets the ignoring of offline partitions for a scope: an undo reaches
 * them all the same. */
struct ReachOffline {
    fomSessionData *ws;
    uint32_t ignored;
    explicit ReachOffline(fomSessionData *session)
        : ws(session), ignored(session->ignoreOffline) {
        ws->ignoreOffline = 1;
    }
    ~ReachOffline() { ws->ignoreOffline = ignored; }
};

/* The first step of the undo of a partition's change: the partition object
 * gets every field the record holds back and the system-database file goes
 * back to its name. The partition is opened through its object, by its
 * file: both name the file as it was again. fomSuccess, or fomEnd when the
 * catalog has no such partition object. */
fomResult undoPartitionObjectAndFile(const fsmLogRecChgLFD &r) {
    auto text = [](const char *t) { return t != nullptr ? t : ""; };
    const uint16_t partition = uint16_t(r.lfdId);
    ReachOffline reach(fomGetWS());
    if (openCatalogForUndo(fomGlobalDB) != fomSuccess) return fomFailure;
    fomHandle lfd;
    const fomResult had = fomProbeCatLFDObj(fomGlobalDB, &lfd, partition, fomDBModeUpdate);
    if (had == fomFailure) return fomFailure;
    if (had == fomSuccess) {
        auto *p = static_cast<fomLFD *>(lfd.data);
        p->flags = r.flags;
        snprintf(p->info.lockHost, sizeof p->info.lockHost, "%s", text(r.lockHost));
        const bool set =
            fomSetFileIdByPtr(&p->info.systemDB, text(r.sysHost), text(r.sysPath)) ==
                fomSuccess &&
            fomSetFileIdByPtr(&p->info.journalDir, text(r.journalHost), text(r.journalPath)) ==
                fomSuccess &&
            fomSetFileIdByPtr(&p->bootFile, text(r.bootHost), text(r.bootPath)) == fomSuccess;
        fomCloseObj(&lfd, 0, fomGetWS());
        if (!set) return fomFailure;
    }
    if (r.moved && fsmUndoMoveLFDFileRepl(fomSystemDBOf(partition), text(r.newSysHost),
                                          text(r.newSysPath), text(r.sysHost),
                                          text(r.sysPath)) != fsmOK)
        return fomFailure;
    return had;
}

/* A partition's information changed: the partition object and the
 * partition's root get every field the record holds back, the
 * system-database file goes back to its name, and the boot file the
 * change wrote is written as it was (or removed when the change made it
 * and it still names the partition). Offline partitions are reached all
 * the same. Running it again finds everything in place. */
fomResult undoChangeLFD(const fsmLogRecChgLFD &r) {
    fomSessionData *ws = fomGetWS();
    auto text = [](const char *t) { return t != nullptr ? t : ""; };
    const uint16_t partition = uint16_t(r.lfdId);
    ReachOffline reach(ws);

    // The partition object first: the partition is opened through it.
    const fomResult had = undoPartitionObjectAndFile(r);
    if (had == fomFailure) return fomFailure;
    const uint16_t catalog = fomSystemDBOf(partition);
    if (had == fomSuccess || catalog == fomGlobalDB) {
        // Another partition is opened by its file, as the catalog names it
        // again, with its controller.
        if (catalog != fomSystemDBOf(ws->bootPartition) &&
            fomOpenLFD(partition, fomDBModeUpdate) != fomSuccess)
            return fomFailure;
        if (openCatalogForUndo(catalog) != fomSuccess) return fomFailure;
        fomHandle root;
        if (fomLookupFDRoot(catalog, &root, fomDBModeUpdate) != fomSuccess) return fomFailure;
        auto *rt = static_cast<fomRoot2 *>(root.data);
        rt->flags = r.rootFlags;
        rt->fdNumber = r.rootFdNumber;
        snprintf(rt->name, sizeof rt->name, "%s", text(r.rootName));
        snprintf(rt->fdName, sizeof rt->fdName, "%s", text(r.rootFdName));
        snprintf(rt->info.lockHost, sizeof rt->info.lockHost, "%s", text(r.rootLockHost));
        const bool set = fomSetFileIdByPtr(&rt->info.systemDB, text(r.rootSysHost),
                                           text(r.rootSysPath)) == fomSuccess &&
                         fomSetFileIdByPtr(&rt->info.journalDir, text(r.rootJournalHost),
                                           text(r.rootJournalPath)) == fomSuccess;
        fomCloseObj(&root, 0, ws);
        if (!set) return fomFailure;
        // The global root's number is the session's FD number.
        if (catalog == fomGlobalDB && r.rootFdNumber != 0) ws->fdNumber = r.rootFdNumber;
    }
    const char *bootHost = text(r.newBootHost), *bootPath = text(r.newBootPath);
    if (bootPath[0] == '\0') return fomSuccess;
    if (r.bootSaved) {
        // A partition number the file did not have is written as none.
        const long named = r.bootPartition == fnsLfdMissing ? 0 : long(r.bootPartition);
        const int written =
            fnsSetLfdInfo(text(r.bootLockHost), text(r.bootSysHost), text(r.bootSysPath),
                          text(r.bootJournalHost), text(r.bootJournalPath), long(r.bootFdNumber),
                          named, long(r.bootPageSize), bootHost, bootPath, int(r.bootKind));
        if (written != fnsOk) {
            fnsSignalError(written, nullptr);
            return fomFailure;
        }
        return fomSuccess;
    }
    // A boot file the change made goes again, unless something else wrote
    // another one there since.
    long named = 0;
    if (fnsGetLfdInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &named, nullptr,
                      nullptr, bootHost, bootPath) == fnsOk &&
        (named == long(partition) || (named == fnsLfdMissing && partition == fomNoBootPartition)))
        fnsDelLfdInfo(bootHost, bootPath, fnsKindBootFile);
    return fomSuccess;
}

fomResult runHandler(const fsmOMRecList *e) {
    switch (e->kind) {
    case FSM_LOG_ADDOC: return undoCreateOC(e->record->oc);
    case FSM_LOG_DELOC: return undoDeleteOC(e->record->oc);
    case FSM_LOG_DELDB: return undoDatabase(e->record->db, false);
    case FSM_LOG_CREDB: return undoDatabase(e->record->db, true);
    case FSM_LOG_MOVEOC: return undoMoveOC(e->record->moveOc);
    case FSM_LOG_MOVEDB: return undoMoveDB(e->record->moveDb);
    case FSM_LOG_CRELFD: return undoCreateLFD(e->record->lfd);
    case FSM_LOG_PURGEAPS: return undoRemoveLFD(e->record->nukeLfd);
    case FSM_LOG_CHG_LFD: return undoChangeLFD(e->record->chgLfd);
    case FSM_LOG_DEL_DB_LOC: return undoDelDBLoc(e->record->delDbLoc);
    case FSM_LOG_CREATE_DBREP_OBJ: return undoCreateDBRepObj(e->record->createDbRepObj);
    case FSM_LOG_CREATE_DBREP_FILE: return undoCreateDBRepFile(e->record->dbRepFile);
    case FSM_LOG_DEL_DBREP_OBJ: return undoDelDBRepObj(e->record->delDbRepObj);
    case FSM_LOG_DEL_DBREP_FILE: return undoDelDBRepFile(e->record->dbRepFile);
    case FSM_LOG_MV_DBREP_FILE: return undoMvDBRepFile(e->record->mvDbRepFile);
    case FSM_LOG_CHG_DBREP_WEIGHT: return undoChgDBRepWeight(e->record->chgDbRepWt);
    case FSM_LOG_CRE_DBTIEBKR_OBJ: return undoTieBkrObj(e->record->dbTieBkrObj, 1);
    case FSM_LOG_CHG_DBTIEBKR_OBJ: return undoTieBkrObj(e->record->dbTieBkrObj, 2);
    case FSM_LOG_DEL_DB_TIEBKR_OBJ: return undoTieBkrObj(e->record->dbTieBkrObj, 3);
    case FSM_LOG_DB_TIEBKR: return undoTieBkr(e->record->dbTieBkr);
    case FSM_LOG_CREIDX: return fomUndoIndexCreate(&e->record->newIdx);
    case FSM_LOG_DELIDX: return fomUndoIndexDelete(&e->record->delIdx);
    case FSM_LOG_ATTACHDB: return fomUndoAttachDB(&e->record->attachDb, e->images);
    case FSM_LOG_DEL_DB_OBJ: {
        const fsmLogRecDelDBObj &r = e->record->delDbObj;
        return reviveDBObj(r.dbId, uint16_t(r.lfdId), r.dbName, r.sysName, r.fName);
    }
    default: fomErr(fomMsgBadLogKind, e->kind); return fomFailure;
    }
}

/* A purge of partitions took the images and tie-breakers in them out of
 * the servers' view of each database that kept its quorum (their servers
 * were not told) and out of the session's descriptor. Once the handlers
 * have given the catalog their objects back, each comes back into the
 * view and the descriptor by a forced negotiation that accepts the
 * entries the partition's servers still hold: the images first, each
 * brought up to date, then the tie-breaker (a tie-breaker first would
 * enter a view without the images, and their servers, still holding the
 * newer view the purge left them, would leave no image current); one
 * whose partition cannot be reached comes back last, down and out of step
 * (rejoinDown). Without it the catalog would name voters the view lacks,
 * and no process could open the database. */
struct PurgedVoters {
    std::vector<std::pair<uint16_t, int32_t>> images;  // partition, weight
    uint16_t tieBreaker = 0;
};

/* Whether a partition cannot be reached now (its opening's errors
 * dropped). */
bool outOfReach(uint16_t partition) {
    return fomOpenReplController(fomSystemDBOf(partition), fomDBModeRead) == fomPositionSet;
}

/* The controller of a partition, opened for it when needed. */
fsmControlDesc *controllerOf(uint16_t partition) {
    if (fomOpenLFD(partition, fomDBModeRead) != fomSuccess) return nullptr;
    return fsmGetControllerById(fomSystemDBOf(partition));
}

/* The voters the servers' view of fd names, asked of the servers of an
 * image that stays (the purge never touched their entries): the
 * controller numbers of its entries. fsmOK, fsmRetry when no such server
 * gave a view, fsmFailure. */
fsmResult votersInServersView(fsmFileDesc *fd, const std::set<uint32_t> &purged,
                              std::set<uint32_t> *named) {
    fsmResult learned = fsmRetry;
    for (fsmFileReplDesc *r = fd->replicas; r != nullptr && learned == fsmRetry; r = r->next) {
        if (purged.count(fsmImageLfdId(r)) != 0) continue;
        if (fsmOpenController(fd, r, fsmCtrlModeRead, 0) != fsmOK) continue;
        fvpViewArg view;
        fvpInitArg(&view);
        learned = fsmPeekOneView(fd, r, &view);
        for (uint32_t i = 0; learned == fsmOK && i < view.numAPs; i++)
            named->insert(view.aps[i].lfdId);
        fvpDtorArg(&view);
    }
    return learned;
}

/* The session's descriptor of db, built from the catalog (which names the
 * purged voters again), less the purged voters that the servers' view
 * lacks. The purge takes a voter out of that view only after journalling
 * every catalog object it takes: one killed before then (or one that left
 * the view alone) left the voter in the view, and the descriptor keeps it;
 * only the voters the view lacks come back by negotiation. A view that no
 * staying image's servers give leaves every purged voter out. */
fsmFileDesc *withoutPurgedVoters(uint16_t db, const PurgedVoters &voters) {
    fsmFileDesc *fd = fomGetFileDescFromDBRepls(db, 0);
    if (fd == nullptr) return nullptr;
    std::set<uint32_t> purged;
    for (const auto &image : voters.images) purged.insert(fomSystemDBOf(image.first));
    // The images that stay are named and reached through their
    // partitions' controllers.
    for (fsmFileReplDesc *r = fd->replicas; r != nullptr; r = r->next) {
        if (purged.count(fsmImageLfdId(r)) != 0) continue;
        if (r->fName[0] == '\0' && !fomGetReplNames(fsmImageLfdId(r), db, r->sysName, r->fName))
            return nullptr;
        if (r->controller != nullptr) continue;
        r->controller = controllerOf(fomPartitionOfController(fsmImageLfdId(r)));
        if (r->controller == nullptr) return nullptr;
        r->lfdId = 0;
    }
    std::set<uint32_t> named;
    const bool replicated = fsmFileIsReplicated(fd);
    const fsmResult learned = replicated ? votersInServersView(fd, purged, &named) : fsmRetry;
    if (learned == fsmFailure) return nullptr;
    // A voter the view names whose partition cannot be reached now is left
    // out all the same, as failure processing leaves out any voter out of
    // reach.
    auto kept = [&](const fsmFileReplDesc *d, uint16_t partition) {
        return learned == fsmOK && named.count(fsmImageLfdId(d)) != 0 && !outOfReach(partition);
    };
    bool left = false;
    for (const auto &image : voters.images)
        if (fsmFileReplDesc *d = fsmGetFileReplDescByLFD(fd, fomSystemDBOf(image.first)))
            if (!kept(d, image.first)) {
                if (fsmRemoveFileReplDesc(fd, d) != fsmOK) return nullptr;
                left = true;
            }
    if (voters.tieBreaker != 0 && fd->tieBreaker != nullptr &&
        !kept(fd->tieBreaker, voters.tieBreaker)) {
        fsmFreeImageDesc(fd->tieBreaker);
        fd->tieBreaker = nullptr;
        left = true;
    }
    for (fsmFileReplDesc *r = fd->replicas; r != nullptr; r = r->next) {
        if (r->controller != nullptr) continue;
        r->controller = controllerOf(fomPartitionOfController(fsmImageLfdId(r)));
        if (r->controller == nullptr) return nullptr;
        r->lfdId = 0;
    }
    if (fd->closest == nullptr && fsmChooseClosest(fd) != fsmOK) return nullptr;
    if (left && fsmFileIsReplicated(fd) && fsmForceNewView(fd, 0) != fsmOK) return nullptr;
    return fd;
}

/* The purged voters whose partitions cannot be reached enter the view
 * down and out of step, as failure processing leaves any voter it cannot
 * reach: the view then names every voter the catalog names, so that the
 * database opens, and the image is brought up to date by the first
 * negotiation its servers answer (a voter that enters a view down is
 * never counted in step). Their servers are not asked: the entries they
 * still hold from before the purge are taken up again then. A database
 * that the purge left with one image and no tie-breaker has no view to
 * enter them in; they stay out. */
fomResult rejoinDown(fsmFileDesc *fd, const std::vector<std::pair<uint16_t, int32_t>> &images,
                     uint16_t tieBreaker) {
    if (images.empty() && tieBreaker == 0) return fomSuccess;
    if (!fsmFileIsReplicated(fd)) return fomSuccess;
    // A controller the session kept from before the partition went away
    // still counts as up: it is taken down, so that the negotiation leaves
    // the partition out as it leaves out any partition it cannot reach.
    auto takeDown = [](uint16_t partition) {
        fsmControlDesc *c = fsmGetControllerById(fomSystemDBOf(partition));
        return c == nullptr || !c->available || fsmDownController(c) == fsmOK;
    };
    for (const auto &image : images)
        if (!takeDown(image.first)) return fomFailure;
    if (tieBreaker != 0 && !takeDown(tieBreaker)) return fomFailure;
    for (auto it = images.rbegin(); it != images.rend(); ++it) {
        fsmFileReplDesc *image =
            fsmAddFileReplDescWithLFD(fd, "", "", fomSystemDBOf(it->first), it->second);
        if (image == nullptr) return fomFailure;
        image->available = 0;
    }
    if (tieBreaker != 0) {
        fsmFileReplDesc *tie = fsmInitTieBreakerWithLFD(fomSystemDBOf(tieBreaker));
        if (tie == nullptr) return fomFailure;
        tie->available = 0;
        fd->tieBreaker = tie;
    }
    return fsmForceNewView(fd, 0) == fsmOK ? fomSuccess : fomFailure;
}

fomResult rejoinOne(uint16_t db, const PurgedVoters &voters) {
    fsmFileDesc *fd = fsmGetFileDescByDB(db);
    // The abort dropped the session's descriptor: it is built from the
    // catalog, less the voters coming back, on the view its servers agree.
    if (fd == nullptr && (fd = withoutPurgedVoters(db, voters)) == nullptr) return fomFailure;
    std::vector<std::pair<uint16_t, int32_t>> down;
    // Newest first in the journal: the images come back in their order.
    for (auto it = voters.images.rbegin(); it != voters.images.rend(); ++it) {
        const uint16_t controllerId = fomSystemDBOf(it->first);
        if (fsmGetFileReplDescByLFD(fd, controllerId) != nullptr) continue;
        // An image whose partition cannot be reached comes back down,
        // after the others.
        if (outOfReach(it->first)) {
            down.insert(down.begin(), *it);
            continue;
        }
        fsmControlDesc *controller = controllerOf(it->first);
        if (controller == nullptr) return fomFailure;
        char host[fsmHostNameMax] = "", path[fsmPathNameMax] = "";
        if (!fomGetReplNames(controllerId, db, host, path)) return fomFailure;
        if (fsmNegotiateRejoin(fd, controller, host, unsigned(it->second), nullptr) != fsmOK)
            return fomFailure;
        fsmFileReplDesc *image = fsmAddFileReplDesc(fd, host, path, controller, it->second);
        if (image == nullptr || fsmSetAvailByFileView(fd, image) != fsmOK) return fomFailure;
        if (image->available && fsmResyncReplica(fd, image, 1) == fsmFailure) return fomFailure;
        if (image->available && fd->isOpen &&
            fsmOpenFileReplDesc(fd, image, fd->openMode) != fsmOK)
            return fomFailure;
    }
    uint16_t tieDown = 0;
    if (voters.tieBreaker != 0 && fd->tieBreaker == nullptr && outOfReach(voters.tieBreaker)) {
        tieDown = voters.tieBreaker;
    } else if (voters.tieBreaker != 0 && fd->tieBreaker == nullptr) {
        fsmControlDesc *controller = controllerOf(voters.tieBreaker);
        if (controller == nullptr) return fomFailure;
        int up = 0;
        if (fsmNegotiateRejoin(fd, controller, nullptr, 0, &up) != fsmOK) return fomFailure;
        fsmFileReplDesc *tie = fsmInitTieBreaker(controller);
        if (tie == nullptr) return fomFailure;
        tie->available = up ? 1 : 0;
        fd->tieBreaker = tie;
    }
    return rejoinDown(fd, down, tieDown);
}

/* A partition whose system-database file the transaction moved gets its
 * file and its partition object back before anything else is undone,
 * newest change first: the undo of a later change in that partition
 * opens it by the file its object names, and a process killed between
 * the object's change and the file's rename left them apart. The
 * change's own undo finds them in place later. */
fomResult putMovedPartitionFilesBack(const fsmRecoverLists *lists) {
    for (const fsmOMRecList *e = lists->omList; e != nullptr; e = e->next)
        if (e->kind == FSM_LOG_CHG_LFD && e->record->chgLfd.moved &&
            undoPartitionObjectAndFile(e->record->chgLfd) == fomFailure)
            return fomFailure;
    return fomSuccess;
}

fomResult rejoinPurgedImages(const fsmRecoverLists *lists) {
    bool purged = false;
    std::map<uint16_t, PurgedVoters> dbs;
    // A database that went as a whole never left its servers' view: the
    // catalog it gets back names the voters that view still holds.
    std::set<uint16_t> whole;
    // So did one whose purge was cut short before its location's record:
    // the image it journals last, with a count of one, is the first of
    // a database that goes whole (a database that keeps its quorum keeps
    // an image, and each of its records counts at least two).
    for (const fsmOMRecList *e = lists->omList; e != nullptr; e = e->next) {
        if (e->kind == FSM_LOG_DEL_DB_LOC) whole.insert(e->record->delDbLoc.dbId);
        if (e->kind == FSM_LOG_DEL_DBREP_OBJ && e->record->delDbRepObj.numReplicas == 1)
            whole.insert(e->record->delDbRepObj.dbId);
    }
    for (const fsmOMRecList *e = lists->omList; e != nullptr; e = e->next) {
        if (e->kind == FSM_LOG_PURGEAPS) {
            purged = true;
        } else if (e->kind == FSM_LOG_DEL_DBREP_OBJ) {
            const fsmLogRecDelDBRepObj &r = e->record->delDbRepObj;
            dbs[uint16_t(r.dbId)].images.emplace_back(uint16_t(r.lfdId), int32_t(r.weight));
        } else if (e->kind == FSM_LOG_DEL_DB_TIEBKR_OBJ) {
            const fsmLogRecDBTieBkrObj &r = e->record->dbTieBkrObj;
            dbs[uint16_t(r.dbId)].tieBreaker = uint16_t(r.lfdId);
        }
    }
    if (!purged) return fomSuccess;
    for (const auto &d : dbs)
        if (whole.count(d.first) == 0 && rejoinOne(d.first, d.second) != fomSuccess)
            return fomFailure;
    return fomSuccess;
}

}  // namespace

extern "C" {

fomResult fomFinishAbort(fsmRecoverLists *lists) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) return fomFailure;
    ws->abortRecoveryLists = lists;
    fomResult r = putMovedPartitionFilesBack(lists);
    for (const fsmOMRecList *e = lists->omList; e != nullptr && r == fomSuccess; e = e->next)
        r = runHandler(e);
    if (close_all_cat_ocs() != fomSuccess) r = fomFailure;
    if (r == fomSuccess) r = rejoinPurgedImages(lists);
    if (r == fomSuccess) {
        if (fsmLogRecoverIndexOp() != fsmOK) r = fomFailure;
        fimCloseIndexes(0);
        fimAbortTran();
        if (r == fomSuccess && fsmFinishAbortTran(uint32_t(ws->tranId), lists->committed) != fsmOK)
            r = fomFailure;
    }
    ws->abortRecoveryLists = nullptr;
    return r;
}

int fomIsDBOnAddDBList(uint16_t db) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr || ws->abortRecoveryLists == nullptr) return 0;
    for (const fsmRecDbNode *n = ws->abortRecoveryLists->created; n != nullptr; n = n->next)
        if (n->id == db) return 1;
    return 0;
}

}  // extern "C"
