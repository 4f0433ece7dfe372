// Databases in the session: the open-database table, opening database
// files, locks, the databases' catalog objects and lookups by name and id.
#include "objects/fom_db.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "fileaccess/fnm_host.h"
#include "objects/fom_boot.h"
#include "objects/fom_cat.h"
#include "objects/fom_catcls.h"
#include "objects/fom_file.h"
#include "objects/fom_later.h"
#include "objects/fom_obj.h"
#include "objects/fom_oc.h"
#include "platform/fos.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/io/fsm_image.h"
#include "storage/containers/fsm_ocset.h"
#include "storage/containers/fsm_replica.h"
#include "storage/base/fsm_session.h"
#include "transactions/flm_proto.h"
#include "transactions/fsm_lock.h"
#include "types/ftm.h"

namespace {

// One flag for the whole process, not part of the session block, so it is atomic. It holds 0 or 1
// and does not count nested deletions: a single fomSetInDeleteDB(0) clears it however often it was
// set.
std::atomic<int> deleteInProgress{0};

// Reports a missing session block as an error before returning null. Functions that should stay
// silent without a session, such as fomIsOrigDBOpen, call fomGetWS directly instead.
fomSessionData *session() {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) fomErr(fomMsgNoSessionBlock);
    return ws;
}

bool fdBooted(const fomSessionData *ws) { return ws->fdShortName[0] != '\0'; }

// A database in created mode counts as open for update wherever modes are compared or shown. The
// entry itself keeps fomDBModeCreated, because fomCloseDB and fomDowngradeDBs treat it differently
// from plain update.
uint8_t effectiveMode(uint8_t mode) {
    return mode == fomDBModeCreated ? uint8_t(fomDBModeUpdate) : mode;
}

// Maps the further open modes onto read and update.
uint8_t mapMode(uint8_t mode) {
    if (mode == 3 || mode == 5) return fomDBModeUpdate;
    if (mode == 4 || mode == 0) return fomDBModeRead;
    return mode;
}

// Walks the blocks from the head of the chain and each block from lastUsed down to 0, so slots
// beyond lastUsed are never looked at. Closed entries inside that range are still visited with
// dbId 0, and fomAddDB uses this to find a free slot. The result points into the block itself, so
// changes made through it change the table.
template <typename F> fomDBEntry *findEntry(fomSessionData *ws, F match) {
    for (fomOpenDBBlock *b = ws->openDBs; b != nullptr; b = b->next)
        for (int i = b->lastUsed; i >= 0; i--)
            if (match(b->entries[i])) return &b->entries[i];
    return nullptr;
}

// Ends a catalog lookup that has already succeeded. The caller's result passes through unchanged
// unless closing the catalog fails, in which case fomFailure replaces it. The catalog must have
// been opened for read.
fomResult closeCatalogAfter(uint16_t db, fomResult result) {
    if (fomCloseCatOC(db, fomDBModeRead) != fomSuccess) {
        fomErr(fomMsgCatClose);
        return fomFailure;
    }
    return result;
}

// A lock or unlock request of one database entry: level 1, (FD number,
// DB id, 0, 0).
struct DBLockRequest {
    // Room for the request header and exactly one entry, which is why count is set to 1. The bytes
    // belong to the object, so it must live until the lock call returns.
    alignas(flmLockArg) unsigned char bytes[sizeof(flmLockArg) + sizeof(flmReqEntry)];
    DBLockRequest(uint32_t fdNumber, uint16_t db, int mode) {
        // Zeroing comes first so that the resource ids not set below stay 0. Lock and unlock
        // requests must name the same resource.
        memset(bytes, 0, sizeof bytes);
        arg()->wait = uint32_t(fsmLockReqCtrl());
        arg()->count = 1;
        flmReqEntry &e = arg()->entries[0];
        e.resource.level = fomDBLockLevel;
        e.resource.ids[0] = fdNumber;
        e.resource.ids[1] = db;
        e.mode = uint32_t(mode);
    }
    flmLockArg *arg() { return reinterpret_cast<flmLockArg *>(bytes); }
};

// The descriptor of a database for its locks: the table's, else one
// chosen among its images.
fsmFileDesc *lockDescriptor(uint16_t db) {
    fomDBEntry *e = nullptr;
    // An open database is locked through the descriptor it was opened with. The fallback allows a
    // lock on a database that is not in the table yet; it can yield null, which the callers check.
    if (fomDBOpened(db, &e) == fomSuccess && e->fileDesc != nullptr) return e->fileDesc;
    return fomGetFileDescFromDBRepls(db, 0);
}

}  // namespace

extern "C" {

uint32_t fomSchemaVersion(void) {
    fomSessionData *ws = fomGetWS();
    return ws != nullptr ? ws->indexSchemaVersion : 0;
}

uint16_t fomFileDB(uint16_t db) {
    fomSessionData *ws = fomGetWS();
    // The global database has no entry of its own in the open table: its requests go to the boot
    // partition's file. Without a session or a boot partition the id comes back unchanged.
    if (db == fomGlobalDB && ws != nullptr && ws->bootPartition != fomNoBootPartition)
        return ws->bootPartition;
    return db;
}

/* ---- The open-database table -------------------------------------------------------- */

fomResult fomAddDB(uint16_t db, fsmFileDesc *fileDesc, uint8_t mode, uint32_t isFDDB) {
    if (db == 0) return fomFailure;
    fomSessionData *ws = session();
    if (ws == nullptr) return fomFailure;
    fomDBEntry *slot = nullptr;
    fomOpenDBBlock *head = ws->openDBs;
    // Room is sought in three steps: the next unused slot of the head block, then a slot freed by
    // fomCloseDB in any block, then a new block. Only the head block grows, so a full head leads
    // to the search for a freed slot before memory is allocated.
    if (head != nullptr && head->lastUsed < fomDBBlockEntries - 1) {
        slot = &head->entries[++head->lastUsed];
    } else {
        slot = findEntry(ws, [](const fomDBEntry &e) { return e.dbId == 0; });
    }
    if (slot == nullptr) {
        auto *b = static_cast<fomOpenDBBlock *>(fosCalloc(1, sizeof(fomOpenDBBlock)));
        if (b == nullptr || fomAddBlock(b) != fomSuccess) {
            if (b != nullptr) fosFree(b);
            fomErr(fomMsgNoWorkspace);
            return fomFailure;
        }
        // The new block goes to the front of the chain, where the next fomAddDB looks for room
        // first. Its lastUsed of 0 covers the one slot taken here.
        b->next = head;
        b->lastUsed = 0;
        ws->openDBs = b;
        slot = &b->entries[0];
    }
    slot->dbId = db;
    slot->fileDesc = fileDesc;
    // Nesting counts the opens beyond the first, so a database opened once has 0.
    slot->nesting = 0;
    slot->mode = mode;
    slot->schemaVersion = fomSchemaVersion();
    slot->isFDDB = isFDDB;
    ws->stats[fomStatDBsOpened]++;
    return fomSuccess;
}

fomResult fomIsOrigDBOpen(uint16_t db, fomDBEntry **out) {
    fomSessionData *ws = fomGetWS();
    // Id 0 must be turned away before the search, since it would match any freed slot. The output
    // is set to null when nothing is found, and callers who only need the answer may pass null for
    // it.
    fomDBEntry *e = (ws == nullptr || db == 0)
                        ? nullptr
                        : findEntry(ws, [db](const fomDBEntry &x) { return x.dbId == db; });
    if (out != nullptr) *out = e;
    return e != nullptr ? fomSuccess : fomFailure;
}

fomResult fomDBOpened(uint16_t db, fomDBEntry **out) { return fomIsOrigDBOpen(db, out); }

// Empties the table without closing files or releasing locks, so it is only for the point where
// the descriptors no longer matter. The blocks stay in the chain, and lastUsed of -1 makes the
// next fomAddDB start at index 0 of the head.
void fomResetOpenDBs(void) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) return;
    for (fomOpenDBBlock *b = ws->openDBs; b != nullptr; b = b->next) {
        memset(b->entries, 0, sizeof b->entries);
        b->lastUsed = -1;
    }
}

fomResult fomCloseDB(uint16_t db, int closeMode) {
    fomSessionData *ws = session();
    if (ws == nullptr) return fomFailure;
    if (db == 0) {
        fomErr(fomMsgInvalidDB);
        return fomFailure;
    }
    if (closeMode != 1) fomErr(fomMsgDBCloseMode);
    fomDBEntry *e = nullptr;
    if (fomDBOpened(db, &e) != fomSuccess) {
        fomErr(fomMsgCloseDBNotOpen);
        return fomFailure;
    }
    // Only the last close reaches the file. After three opens nesting is 2: two closes bring it to
    // 0, and the third goes on below.
    if (e->nesting > 0) {
        e->nesting--;
        ws->stats[fomStatDBsClosed]++;
        return fomSuccess;
    }
    // A created database stays in the table with its file open, and the count of closed databases
    // does not change.
    if (e->mode == fomDBModeCreated) return fomSuccess;
    if (fsmCloseOcsForFile(e->fileDesc) != fsmOK) {
        // A retry status is passed to the caller as success, but the entry stays in the table, so
        // the database still counts as open and can be closed again later.
        if (fsmGetWS()->lastStatus == fsmRetry) return fomSuccess;
        fomErr(fomMsgDBCloseFailed);
        return fomFailure;
    }
    // Id 0 frees the slot for fomAddDB. This must wait until the file is closed, because the
    // descriptor is needed for that. The block's lastUsed is left alone, as higher slots may still
    // be in use.
    e->dbId = 0;
    e->fileDesc = nullptr;
    e->mode = fomDBModeNone;
    e->nesting = 0;
    ws->stats[fomStatDBsClosed]++;
    return fomSuccess;
}

// A database that is not open, or id 0, gives mode 0, and the call still succeeds. A created
// database is shown as open for update.
fomResult fomQueryDBStats(uint16_t db, uint8_t *mode) {
    fomDBEntry *e = nullptr;
    *mode = (db != 0 && fomDBOpened(db, &e) == fomSuccess) ? effectiveMode(e->mode) : 0;
    return fomSuccess;
}

// Turns the session's update opens into read opens. Created entries are left as they are. The
// first file that cannot be downgraded ends the walk, so entries not yet visited keep update mode.
fomResult fomDowngradeDBs(void) {
    fomSessionData *ws = session();
    if (ws == nullptr) return fomFailure;
    bool bootWasUpdate = false;
    const uint16_t bootSysDb = fomSystemDBOf(ws->bootPartition);
    for (fomOpenDBBlock *b = ws->openDBs; b != nullptr; b = b->next) {
        for (int i = b->lastUsed; i >= 0; i--) {
            fomDBEntry &e = b->entries[i];
            if (e.dbId == 0 || e.mode != fomDBModeUpdate) continue;
            // The boot partition's system database keeps its update mode. It is only noted here,
            // and its IX lock is requested once all the other files have been downgraded.
            if (e.dbId == bootSysDb) {
                bootWasUpdate = true;
                continue;
            }
            e.mode = fomDBModeRead;
            if (fsmDowngradeFile(e.fileDesc) != fsmOK) return fomFailure;
        }
    }
    if (bootWasUpdate &&
        fomLockLFDDirect(ws->bootPartition, fomLockIX, ws->bootController) != fomSuccess)
        return fomFailure;
    return fomSuccess;
}

/* ---- Opening files ------------------------------------------------------------------------- */

fomResult fomOpenDBChecks(uint16_t db, uint8_t mode) {
    fomSessionData *ws = session();
    if (ws == nullptr) return fomFailure;
    if (!fdBooted(ws)) {
        fomErr(fomMsgFDNotOpen);
        return fomFailure;
    }
    if (mode == 0) mode = fomDBModeRead;
    fomDBEntry *e = nullptr;
    if (fomDBOpened(db, &e) != fomSuccess) return fomPositionSet;
    // The tests run from left to right, so the upgrade is tried only when the entry is open for
    // less than update and update is asked for. For example, an entry in read mode asked for
    // update is upgraded first, and only then does its nesting go from 0 to 1.
    if (effectiveMode(e->mode) >= mode || mode != fomDBModeUpdate ||
        fomUpgradeDBMode(db, e) == fomSuccess) {
        e->nesting++;
        return fomSuccess;
    }
    return fomFailure;
}

fomResult fomUpgradeDBMode(uint16_t db, fomDBEntry *entry) {
    // The IX lock is requested only after the old lock has been given up. If the new lock is
    // refused, the old one is therefore gone already, though the entry still says read.
    if (fomUnlockDB(db) != fomSuccess || fomLockDB(db, fomLockIX) != fomSuccess) return fomFailure;
    if (fsmUpgradeFileDesc(entry->fileDesc) != fsmOK) return fomFailure;
    // The mode is raised last, so the table never claims update access that the lock or the
    // descriptor does not have.
    entry->mode = fomDBModeUpdate;
    return fomSuccess;
}

// Opens a file whose place and controller the caller already knows, so no catalog is read. That
// makes it usable for a partition's system database, which must be open before its catalog can be
// searched.
fomResult fomOpenDBDirect(uint16_t db, fsmControlDesc *controller, uint8_t mode,
                          const fomFileId *file) {
    const fomResult checked = fomOpenDBChecks(db, mode);
    if (checked != fomPositionSet) return checked;
    const bool update = mapMode(mode) == fomDBModeUpdate;
    // The lock comes before the file is opened, so no page is read without it. Update takes IX and
    // read takes IS.
    if (fomLockLFDDirect(db, update ? fomLockIX : fomLockIS, controller) != fomSuccess)
        return fomFailure;
    fsmFileDesc *fd = fsmOpenFile(file->host, file->path, update ? fsmOpenUpdate : fsmOpenRead,
                                  controller, db);
    if (fd == nullptr) {
        fomErr(fomMsgDBFileOpen);
        return fomFailure;
    }
    // The final 1 marks the entry as a partition's system database; fomIsDBFDDB later answers from
    // it without a catalog lookup.
    if (fomAddDB(db, fd, update ? fomDBModeUpdate : fomDBModeRead, 1) != fomSuccess) {
        fomErr(fomMsgDBOpenMemory);
        return fomFailure;
    }
    return fomSuccess;
}

fomResult fomDoOpenDB(uint16_t db, uint8_t mode) {
    const fomResult checked = fomOpenDBChecks(db, mode);
    if (checked != fomPositionSet) return checked;
    if (db == fomGlobalDB) {
        fomErr(fomMsgGlobalDBOpen, int(db));
        return fomFailure;
    }
    const bool update = mapMode(mode) == fomDBModeUpdate;
    uint32_t isFDDB = 0;
    if (fomIsDBFDDB(db, &isFDDB) != fomSuccess) return fomFailure;
    if (isFDDB) {
        // The partition has to be open before fomLFDSystemDB is asked for its controller and file.
        // fomOpenDBDirect repeats the open checks, so if opening the partition has already entered
        // db in the table, that call only adds a nesting level.
        if (fomDoOpenLFD(db, mode, nullptr) != fomSuccess) return fomFailure;
        fsmControlDesc *controller = nullptr;
        fomFileId file;
        if (fomLFDSystemDB(db, &controller, &file) != fomSuccess) return fomFailure;
        return fomOpenDBDirect(db, controller, mode, &file);
    }
    fsmFileDesc *fd = fomGetFileDescFromDBRepls(db, update ? fsmOpenUpdate : fsmOpenRead);
    if (fd == nullptr) {
        fomErr(fomMsgNoFileDesc, int(db));
        return fomFailure;
    }
    // The image is chosen first because the lock request goes through its descriptor, and the file
    // is opened only once the lock is held. The lock result is returned as it is.
    const fomResult locked = fomLockDBByFileDesc(fd, update ? fomLockIX : fomLockIS);
    if (locked != fomSuccess) return locked;
    if (fsmOpenFileDesc(fd, update ? fsmOpenUpdate : fsmOpenRead) != fsmOK) return fomFailure;
    if (fomAddDB(db, fd, update ? fomDBModeUpdate : fomDBModeRead, 0) != fomSuccess) {
        fomErr(fomMsgDBOpenMemory);
        return fomFailure;
    }
    return fomSuccess;
}

fomResult fomOpenDB(uint16_t db, uint8_t mode) {
    fomSessionData *ws = session();
    if (ws == nullptr) return fomFailure;
    mode = mapMode(mode);
    // A transaction opened for read can never open a database for update. The test follows mapMode
    // so that modes 3 and 5 are caught as well.
    if (mode == fomDBModeUpdate && ws->tranOpenMode == fomDBModeRead) {
        fomErr(fomMsgFDReadOnly);
        return fomFailure;
    }
    if (db == fomGlobalDB) {
        fomErr(fomMsgGlobalDBOpen, int(db));
        return fomFailure;
    }
    // The session block already holds the boot partition's controller and file, so this open needs
    // no catalog. It also skips the schema version step below.
    if (db == ws->bootPartition) return fomOpenDBDirect(db, ws->bootController, mode, &ws->fdFile);
    const fomResult r = fomDoOpenDB(db, mode);
    if (r != fomSuccess) return r;
    if (!ftmSchemaHasMultipleShapes()) return fomSuccess;
    // With several shapes of some class the root records the schema
    // version its indexes were made with.
    fomHandle root;
    if (fomOpenCatOC(db, mode) != fomSuccess) return fomFailure;
    if (fomLookupDBRoot(&root, db, mode) != fomSuccess) {
        fomCloseCatOC(db, mode);
        return fomFailure;
    }
    auto *r2 = static_cast<fomDBRoot2 *>(root.data);
    const uint32_t current = fomSchemaVersion();
    // Suppose the root says version 4 and the session is at 5. An update open validates the
    // indexes and then writes 5 to the root; a read open leaves the 4. Validation comes first, so
    // a failure keeps the old number and the next update open tries again.
    if (r2->indexSchemaVersion != current && mode == fomDBModeUpdate) {
        if (fomValidateAllIndexesOfDB(db) != fomSuccess) {
            fomCloseObj(&root, 0, ws);
            fomCloseCatOC(db, mode);
            return fomFailure;
        }
        r2->indexSchemaVersion = current;
    }
    fomDBEntry *e = nullptr;
    // fomAddDB stored the session's current version in the entry. It is replaced by the one in the
    // root, so a read open of an outdated database shows that its indexes are older.
    if (fomDBOpened(db, &e) == fomSuccess) e->schemaVersion = r2->indexSchemaVersion;
    fomCloseObj(&root, 0, ws);
    if (fsmOcOpenMode(db, fomCatalogContainer) != 0) fomCloseCatOC(db, mode);
    return fomSuccess;
}

// Returns the table entry of a database, opening or upgrading it if needed, without adding a
// nesting level. For example, an entry in read mode with nesting 0 asked for update is upgraded by
// the open, which raises nesting to 1, and it is handed back with nesting 0. Callers therefore
// have no close to match.
fomResult fomGetDB(uint16_t db, uint8_t minimumMode, fomDBEntry **out) {
    fomSessionData *ws = session();
    if (ws == nullptr) return fomFailure;
    const uint16_t fileDb = fomFileDB(db);
    fomDBEntry *e = nullptr;
    if (fomDBOpened(fileDb, &e) == fomSuccess && effectiveMode(e->mode) >= minimumMode) {
        *out = e;
        return fomSuccess;
    }
    // The boot partition's system database (database 1's file) is opened
    // with its controller; every other through fomOpenDB.
    const fomResult r = fileDb == fomSystemDBOf(ws->bootPartition)
                            ? fomOpenDBDirect(fileDb, ws->bootController, minimumMode, &ws->fdFile)
                            : fomOpenDB(fileDb, minimumMode);
    if (r != fomSuccess) return fomFailure;
    if (fomDBOpened(fileDb, &e) != fomSuccess) {
        fomErr(fomMsgDBEntLost);
        return fomFailure;
    }
    // The open counted one more nesting level that this lookup does not
    // keep.
    if (e->nesting > 0) e->nesting--;
    *out = e;
    return fomSuccess;
}

// Does not open anything: the database must already be in the table. On failure the output is
// null, and the message carries the id the caller passed, not the one mapped by fomFileDB.
fomResult fomGetFileDesc(uint16_t db, fsmFileDesc **out) {
    fomDBEntry *e = nullptr;
    if (fomDBOpened(fomFileDB(db), &e) != fomSuccess || e->fileDesc == nullptr) {
        fomErr(fomMsgNoFileDesc, int(db));
        *out = nullptr;
        return fomFailure;
    }
    *out = e->fileDesc;
    return fomSuccess;
}

/* ---- Locks ------------------------------------------------------------------------------------ */

fomResult fomLockDB(uint16_t db, int lockMode) {
    fomSessionData *ws = session();
    if (ws == nullptr) return fomFailure;
    // A session without locking gets success before any descriptor is looked for. All the lock and
    // unlock functions here follow this rule, so callers need not test the flag.
    if (!ws->locking) return fomSuccess;
    fsmFileDesc *fd = lockDescriptor(db);
    if (fd == nullptr) {
        fomErr(fomMsgNoFileDesc, int(db));
        return fomFailure;
    }
    return fomLockDBByFileDesc(fd, lockMode);
}

fomResult fomLockDBByFileDesc(fsmFileDesc *fileDesc, int lockMode) {
    fomSessionData *ws = session();
    if (ws == nullptr) return fomFailure;
    if (!ws->locking) return fomSuccess;
    // The resource is built from the descriptor's own database id, so whoever locks through this
    // descriptor names the same resource.
    DBLockRequest request(ws->fdNumber, fileDesc->dbId, lockMode);
    if (fsmLockArg(fileDesc, request.arg(), 1) != 0) {
        fomErr(fomMsgDBLock);
        return fomFailure;
    }
    return fomSuccess;
}

// Locks a database through the controller of one given partition instead of through a file
// descriptor. The partition must already be open, since its controller comes from there.
fomResult fomLockDBRepl(uint16_t db, uint16_t partition, int lockMode) {
    fomSessionData *ws = session();
    if (ws == nullptr) return fomFailure;
    if (!ws->locking) return fomSuccess;
    fsmControlDesc *controller = nullptr;
    fomFileId file;
    if (fomIsFDOpen(partition, nullptr) != fomSuccess ||
        fomLFDSystemDB(partition, &controller, &file) != fomSuccess) {
        fomErr(fomMsgFDLock);
        return fomFailure;
    }
    return fomLockDBReplDirect(db, lockMode, controller);
}

fomResult fomLockDBReplDirect(uint16_t db, int lockMode, fsmControlDesc *controller) {
    fomSessionData *ws = session();
    if (ws == nullptr) return fomFailure;
    if (!ws->locking) return fomSuccess;
    DBLockRequest request(ws->fdNumber, db, lockMode);
    return fsmLockArgOne(request.arg(), controller, 1) == fsmOK ? fomSuccess : fomFailure;
}

fomResult fomUnlockDB(uint16_t db) {
    fomSessionData *ws = session();
    if (ws == nullptr) return fomFailure;
    if (!ws->locking) return fomSuccess;
    fsmFileDesc *fd = lockDescriptor(db);
    // A missing descriptor fails without a message here, whereas fomLockDB reports it.
    if (fd == nullptr) return fomFailure;
    DBLockRequest request(ws->fdNumber, db, fomLockX);
    return fsmUnLockArg(fd, request.arg(), 1) == 0 ? fomSuccess : fomFailure;
}

/* ---- Catalog objects of databases ------------------------------------------------------------ */

fomResult fomOpenCatDBObj(uint16_t catalogDb, uint16_t db, fomHandle *out, uint8_t mode, int kind,
                          int probe) {
    if (fomOpenCatOC(catalogDb, mode) != fomSuccess) return fomFailure;
    fomResult r = fomFailure;
    switch (kind) {
    case fomCatKindDBObj:
        r = probe ? fomProbeCatDBObj(catalogDb, out, db, mode)
                  : fomLookupDBObj(catalogDb, out, db, mode);
        break;
    case fomCatKindLocObj:
        r = probe ? fomProbeCatLocObj(catalogDb, out, db, mode)
                  : fomLookupLocObj(catalogDb, out, db, mode);
        break;
    default: r = fomLookupDBRoot(out, db, mode); break;
    }
    // On failure or when nothing is found the catalog is closed here, so callers can return at
    // once without cleaning up.
    if (r == fomFailure || r == fomEnd) fomCloseCatOC(catalogDb, mode);
    return r;
}

fomResult fomOpenDBObj(uint16_t c, uint16_t db, fomHandle *out, uint8_t mode) {
    return fomOpenCatDBObj(c, db, out, mode, fomCatKindDBObj, 0);
}
fomResult fomOpenLocObj(uint16_t c, uint16_t db, fomHandle *out, uint8_t mode) {
    return fomOpenCatDBObj(c, db, out, mode, fomCatKindLocObj, 0);
}
fomResult fomOpenDBRootObj(uint16_t c, uint16_t db, fomHandle *out, uint8_t mode) {
    return fomOpenCatDBObj(c, db, out, mode, fomCatKindDBRoot, 0);
}
fomResult fomProbeDBObj(uint16_t c, uint16_t db, fomHandle *out, uint8_t mode) {
    return fomOpenCatDBObj(c, db, out, mode, fomCatKindDBObj, 1);
}
fomResult fomProbeLocObj(uint16_t c, uint16_t db, fomHandle *out, uint8_t mode) {
    return fomOpenCatDBObj(c, db, out, mode, fomCatKindLocObj, 1);
}

// A database is local when the boot partition's catalog has an object for it. Callers must tell
// fomEnd, meaning no such object, from fomFailure, since only fomEnd justifies looking in the
// global catalog.
fomResult fomIsDBlocal(uint16_t db) {
    fomSessionData *ws = session();
    if (ws == nullptr) return fomFailure;
    const uint16_t catalog = fomSystemDBOf(ws->bootPartition);
    const fomResult r = fomProbeDBObj(catalog, db, nullptr, fomDBModeRead);
    if (r != fomSuccess) return r;
    return closeCatalogAfter(catalog, fomSuccess);
}

/* ---- Names, existence, ids -------------------------------------------------------------------- */

fomResult fomGetDBObjByName(uint16_t catalogDb, const char *name, fomHandle *out) {
    fomSessionData *ws = session();
    if (ws == nullptr) return fomFailure;
    if (fomOpenCatOC(catalogDb, fomDBModeRead) != fomSuccess) return fomFailure;
    uint16_t position = 0;
    for (;;) {
        const fomResult r = fomCatNextDBEntry(catalogDb, &position, out, fomDBModeRead, 1);
        if (r != fomSuccess) {
            fomCloseCatOC(catalogDb, fomDBModeRead);
            return r;
        }
        if (strcmp(static_cast<const fomDB2 *>(out->data)->name, name) == 0) return fomSuccess;
        // Each entry that does not match is closed before the handle is used for the next one, or
        // it would stay open with nothing referring to it.
        fomCloseObj(out, 0, ws);
    }
}

fomResult fomGetLocObjByName(const char *name, fomHandle *out, uint32_t isFDDB) {
    fomSessionData *ws = session();
    if (ws == nullptr) return fomFailure;
    const uint16_t catalogDb = fomGlobalDB;
    if (fomOpenCatOC(catalogDb, fomDBModeRead) != fomSuccess) return fomFailure;
    uint16_t position = 0;
    for (;;) {
        const fomResult r = fomCatNextDBEntry(catalogDb, &position, out, fomDBModeRead, 2);
        if (r != fomSuccess) {
            fomCloseCatOC(catalogDb, fomDBModeRead);
            return r;
        }
        const auto *l = static_cast<const fomDBLocation *>(out->data);
        // Both flags are reduced to true or false before they are compared, so any nonzero value
        // counts as a partition. This keeps a database and a partition of the same name apart.
        if ((l->isFDDB != 0) == (isFDDB != 0) && strcmp(l->name, name) == 0) return fomSuccess;
        fomCloseObj(out, 0, ws);
    }
}

uint16_t fomGetDBID(uint32_t, const char *name) {
    fomSessionData *ws = session();
    if (ws == nullptr) return 0;
    fomHandle h;
    // The boot partition's own databases come first.
    const uint16_t catalog = fomSystemDBOf(ws->bootPartition);
    fomResult r = fomGetDBObjByName(catalog, name, &h);
    if (r == fomSuccess) {
        // The id is copied out before the object is closed, because the handle's data must not be
        // read afterwards.
        const uint16_t id = static_cast<const fomDB2 *>(h.data)->dbId;
        fomCloseObj(&h, 0, ws);
        return closeCatalogAfter(catalog, fomSuccess) == fomSuccess ? id : 0;
    }
    // Only fomEnd leads on to the global catalog. After a real failure the name might still be a
    // local one, so the search stops with 0, the id that stands for no database.
    if (r == fomFailure) return 0;
    r = fomGetLocObjByName(name, &h, 0);
    if (r == fomSuccess) {
        const uint16_t id = static_cast<const fomDBLocation *>(h.data)->dbId;
        fomCloseObj(&h, 0, ws);
        return closeCatalogAfter(fomGlobalDB, fomSuccess) == fomSuccess ? id : 0;
    }
    if (r == fomEnd && ws->signalErrors) fomErr(fomMsgNoDBName, name);
    return 0;
}

uint16_t fomGetLFDID(uint32_t, const char *name) {
    fomSessionData *ws = session();
    if (ws == nullptr) return 0;
    fomHandle h;
    const fomResult r = fomGetLocObjByName(name, &h, 1);
    if (r == fomSuccess) {
        const uint16_t id = static_cast<const fomDBLocation *>(h.data)->dbId;
        fomCloseObj(&h, 0, ws);
        return closeCatalogAfter(fomGlobalDB, fomSuccess) == fomSuccess ? id : 0;
    }
    // An unknown name is reported only when the session signals errors, but a failed catalog
    // access is always reported.
    if (r == fomEnd) {
        if (ws->signalErrors) fomErr(fomMsgBadPartitionName);
    } else {
        fomErr(fomMsgNoPartitions);
    }
    return 0;
}

// The caller's buffer must hold fomCatNameSize bytes; a longer name is cut. It is emptied first,
// so a failed lookup leaves an empty string and not old contents.
fomResult fomGetDBName(uint16_t db, char *name) {
    name[0] = '\0';
    fomHandle h;
    const fomResult r = fomOpenLocObj(fomGlobalDB, db, &h, fomDBModeRead);
    if (r != fomSuccess) return r;
    snprintf(name, fomCatNameSize, "%s", static_cast<const fomDBLocation *>(h.data)->name);
    fomCloseObj(&h, 0, fomGetWS());
    return closeCatalogAfter(fomGlobalDB, fomSuccess);
}

fomResult fomGetDBIDPath(uint16_t db, char *host, char *directory, char *fileName) {
    host[0] = '\0';
    fileName[0] = '\0';
    if (directory != nullptr) directory[0] = '\0';
    uint16_t partition = 0;
    // The lookup takes two steps: find the partition that holds an image of the database, then
    // read the database object in that partition's own catalog.
    if (fomLFDofDBRep(db, &partition) != fomSuccess) return fomFailure;
    // The database object is in the catalog of the image's partition.
    const uint16_t catalog = fomSystemDBOf(partition);
    fomHandle h;
    if (fomOpenDBObj(catalog, db, &h, fomDBModeRead) != fomSuccess) {
        fomErr(fomMsgCatAccess);
        return fomFailure;
    }
    fomFileId file;
    // The file id is resolved while the object is still open, as it is read from the object's
    // data. The result is tested only after both closes, so an error leaves nothing open.
    const fomResult r = fomGetFileId(&static_cast<fomDB2 *>(h.data)->file, &file);
    fomCloseObj(&h, 0, fomGetWS());
    fomCloseCatOC(catalog, fomDBModeRead);
    if (r != fomSuccess) {
        fomErr(fomMsgCatAccess);
        return fomFailure;
    }
    // The host and file name buffers must be as large as the matching members of fomFileId, since
    // the copies have no length limit. The directory is optional and is cut at fomJournalPathSize.
    strcpy(host, file.host);
    strcpy(fileName, file.path);
    if (directory != nullptr) {
        const char *dirPart = fnmPathName(file.path);
        snprintf(directory, fomJournalPathSize, "%s", dirPart != nullptr ? dirPart : "");
    }
    return fomSuccess;
}

fomResult fomCopyDB(uint16_t db, const char *host, const char *path) {
    fomDBEntry *entry = nullptr;
    // Opening for update first puts the database in the table, so the exclusive lock goes through
    // its open descriptor. The lock is not released here.
    if (fomGetDB(db, fomDBModeUpdate, &entry) != fomSuccess) return fomFailure;
    // Nobody may change the file while it is read.
    if (fomLockDB(db, fomLockX) != fomSuccess) return fomFailure;
    return fsmCopyDB(db, host, path) == fsmOK ? fomSuccess : fomFailure;
}

void fomCanonicalPath(char *host, char *path) {
    char realHost[fnmPathNameSize], realPath[fnmPathNameSize];
    // The real names go into local buffers, so the input is not overwritten while it is still
    // being read. A real name of 300 characters is then stored as its first 256 and a terminator.
    fnmGetRealName(host, path, realHost, realPath);
    // Both buffers hold 257 bytes; a longer real name is cut there.
    const size_t h = strnlen(realHost, fomHostSize - 1), p = strnlen(realPath, fomHostSize - 1);
    memcpy(host, realHost, h);
    host[h] = '\0';
    memcpy(path, realPath, p);
    path[p] = '\0';
}

fomResult fomDBExists(uint16_t db) {
    fomSessionData *ws = session();
    if (ws == nullptr) return fomFailure;
    if (!fdBooted(ws)) {
        fomErr(fomMsgFDNotOpen);
        return fomFailure;
    }
    // The checks go from cheap to costly: the open table, then the boot partition's catalog, then
    // the global one. A database found in none of them gives the probe's own result.
    if (db == fomGlobalDB || fomDBOpened(db, nullptr) == fomSuccess) return fomSuccess;
    const fomResult local = fomIsDBlocal(db);
    if (local != fomEnd) return local;
    const fomResult r = fomProbeLocObj(fomGlobalDB, db, nullptr, fomDBModeRead);
    if (r != fomSuccess) return r;
    return closeCatalogAfter(fomGlobalDB, fomSuccess);
}

fomResult fomIsDBFDDB(uint16_t db, uint32_t *isFDDB) {
    fomSessionData *ws = session();
    if (ws == nullptr) return fomFailure;
    // This case is settled before any catalog is touched. fomIsDBlocal below reads this very
    // database's catalog.
    if (db == fomSystemDBOf(ws->bootPartition)) {
        *isFDDB = 1;
        return fomSuccess;
    }
    fomDBEntry *e = nullptr;
    if (fomDBOpened(db, &e) == fomSuccess) {
        *isFDDB = e->isFDDB;
        return fomSuccess;
    }
    // A database object in the boot partition's catalog means an ordinary database, so the flag is
    // 0. Only databases not found there need the flag from their location object.
    const fomResult local = fomIsDBlocal(db);
    if (local == fomSuccess) {
        *isFDDB = 0;
        return fomSuccess;
    }
    if (local == fomFailure) return fomFailure;
    fomHandle h;
    if (fomOpenLocObj(fomGlobalDB, db, &h, fomDBModeRead) != fomSuccess) return fomFailure;
    *isFDDB = static_cast<const fomDBLocation *>(h.data)->isFDDB;
    fomCloseObj(&h, 0, ws);
    return closeCatalogAfter(fomGlobalDB, fomSuccess);
}

// Accepts ordinary databases only; a partition's system database is rejected although it exists.
// Every negative answer is fomFailure, so callers cannot tell a missing database from a failed
// lookup.
fomResult fomIsValidDB(uint16_t db) {
    if (fomDBExists(db) != fomSuccess) return fomFailure;
    uint32_t isFDDB = 0;
    if (fomIsDBFDDB(db, &isFDDB) != fomSuccess) return fomFailure;
    return isFDDB ? fomFailure : fomSuccess;
}

fomResult fomIsValidLFD(uint16_t partition) {
    if (fomIsFDOpen(partition, nullptr) == fomSuccess) return fomSuccess;
    fomHandle h;
    if (fomOpenCatOC(fomGlobalDB, fomDBModeRead) != fomSuccess) return fomFailure;
    const fomResult r = fomLookupLFDObj(fomGlobalDB, &h, partition, fomDBModeRead);
    // fomOpenCatOC was called directly here, so unlike after fomOpenLocObj the catalog must be
    // closed on this path too.
    if (r != fomSuccess) {
        fomCloseCatOC(fomGlobalDB, fomDBModeRead);
        return r;
    }
    fomCloseObj(&h, 0, fomGetWS());
    return closeCatalogAfter(fomGlobalDB, fomSuccess);
}

// Gives the session's federation number for any nonzero id and does not check that the database
// exists. The number is 0 on every failure.
fomResult fomDBinFD(uint16_t db, uint32_t *fdNumber) {
    *fdNumber = 0;
    if (db == 0) {
        fomErr(fomMsgInvalidDB);
        return fomFailure;
    }
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr || !fdBooted(ws)) return fomFailure;
    *fdNumber = ws->fdNumber;
    return fomSuccess;
}

fomResult fomLFDinFD(uint16_t partition, uint32_t *fdNumber) {
    return fomDBinFD(partition, fdNumber);
}

int fomInDeleteDB(void) { return deleteInProgress.load(); }
void fomSetInDeleteDB(int flag) { deleteInProgress.store(flag != 0); }

// Returns 1 on success. The flag receives the masked bit itself, so callers should test it for
// nonzero and not for 1.
int fomGetDbReadMode(uint16_t db, uint8_t *flag) {
    fomHandle h;
    const fomResult r = fomOpenLocObj(fomGlobalDB, db, &h, fomDBModeRead);
    if (r != fomSuccess) return r;
    *flag = static_cast<const fomDBLocation *>(h.data)->flags & fomReadOnlyFlag;
    fomCloseObj(&h, 0, fomGetWS());
    return closeCatalogAfter(fomGlobalDB, 1) == 1 ? 1 : fomFailure;
}

int fomSetReadMode(uint16_t db, uint8_t flag) {
    // The exclusive lock is taken before the location object is opened for update, so the mode
    // does not change while others hold the database. It is not released here.
    const fomResult locked = fomLockDB(db, fomLockX);
    if (locked != fomSuccess) return locked;
    fomHandle h;
    const fomResult r = fomOpenLocObj(fomGlobalDB, db, &h, fomDBModeUpdate);
    if (r != fomSuccess) return r;
    auto *l = static_cast<fomDBLocation *>(h.data);
    // Only the read-only bit changes; the other flags of the location stay as they were.
    l->flags = flag ? uint8_t(l->flags | fomReadOnlyFlag) : uint8_t(l->flags & ~fomReadOnlyFlag);
    fomCloseObj(&h, 0, fomGetWS());
    if (fomCloseCatOC(fomGlobalDB, fomDBModeUpdate) != fomSuccess) {
        fomErr(fomMsgCatClose);
        return fomFailure;
    }
    return 1;
}

// Returns 1 when every shape is registered. The first one refused ends the loop with 0, and those
// before it stay registered. Most sizes follow their structs through sizeof, but the two literal
// sizes have to be kept right by hand.
int fomDefaultShapes(void) {
    struct Shape {
        uint32_t type, size, varrays;
    };
    // Local sizes of this build's memory layout and the varray words.
    static const Shape shapes[] = {
        {fomClassFDRoot, sizeof(fomRoot2), 9},
        {fomClassLFDObj, sizeof(fomLFD), 10},
        {fomClassLocObj, sizeof(fomDBLocation), 1},
        {fomClassDBObj, sizeof(fomDB2), 4},
        {fomClassOCObj, sizeof(fomOC2), 1},
        {fomClassDBRoot, sizeof(fomDBRoot2), 3},
        {fomClassDBRepObj, sizeof(fomDBRep), 1},
        {fomClassDBTieBkrObj, sizeof(fomDBTieBreaker), 1},
        {fomClassCheckOutInfo, 56, 1},
        {fomClassGeneObj, 24, 1},
        {fomClassDefaultContObj, sizeof(fomDefaultContObj), 1},
    };
    for (const Shape &s : shapes)
        if (ftmAddOmShape(s.type, s.size, 0, 0, 0, s.varrays) == nullptr) return 0;
    return 1;
}

}  // extern "C"

extern "C" fomResult fomOCExists(uint16_t db, uint16_t oc) {
    if (const auto ocExists = fomGetContainerStandIns()->ocExists) return ocExists(db, oc);
    const fomResult exists = fomDBExists(db);
    if (exists != fomSuccess) return exists;
    // Every existing database has its catalog container, so no entry is looked up for it.
    if (oc == fomCatalogContainer) return fomSuccess;
    if (fomOpenCatOC(db, fomDBModeRead) != fomSuccess) return fomFailure;
    fomHandle entry;
    fomResult r = fomProbeOCObj(&entry, db, oc, fomDBModeRead);
    if (r == fomSuccess) {
        // A deleted container keeps its entry, marked, until it is reused.
        if (static_cast<const fomOC2 *>(entry.data)->deletingTran != 0) r = fomEnd;
        fomCloseObj(&entry, 0, fomGetWS());
    }
    // The catalog is closed whatever the probe found, because fomProbeOCObj leaves that to its
    // caller here. A failed close outweighs the answer already found.
    if (fomCloseCatOC(db, fomDBModeRead) != fomSuccess) {
        fomErr(fomMsgCatClose);
        return fomFailure;
    }
    return r;
}
