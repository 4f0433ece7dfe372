// Containers: numbering, creation, entries and names, opening wherever
// they live, closing, and deletion with the links that leave them.
#include "objects/fom_oc.h"

#include <cstring>

#include "objects/fom_assoc.h"
#include "objects/fom_boot.h"
#include "objects/fom_cat.h"
#include "objects/fom_catcls.h"
#include "objects/fom_db.h"
#include "objects/fom_later.h"
#include "objects/fom_name.h"
#include "objects/fom_obj.h"
#include "objects/fom_ocb.h"
#include "objects/fom_var.h"
#include "platform/fcm.h"
#include "storage/containers/fsm_cont.h"
#include "storage/containers/fsm_copy_oc.h"
#include "storage/base/fsm_err.h"
#include "storage/objects/fsm_iter.h"
#include "storage/objects/fsm_key.h"
#include "storage/objects/fsm_obj.h"
#include "storage/containers/fsm_ocset.h"
#include "storage/base/fsm_session.h"
#include "transactions/fsm_lock.h"
#include "types/ftm.h"

namespace {

/* The installed stand-ins (tests only; see fomSetContainerStandIns). */
fomContainerStandIns standIns;

// The two modes that readOrUpdate reduces an open mode to. They are also compared with
// tranOpenMode and passed to the catalog opens. A catalog opened with one of them is closed with
// the same one.
constexpr uint8_t kRead = 1;
constexpr uint8_t kUpdate = 2;
constexpr char kDefaultContObjName[] = "_fvDefaultContObj";
// The storage manager's argument that stands for the hashed flag: the
// divisor of the hash function, 1 for every container the object manager
// makes.
constexpr uint32_t kHashDivisor = 1;

// Raises fomMsgNoSessionBlock itself when there is no session block, so callers test for null and
// return their own failure value without adding a message.
fomSessionData *session() {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) fomErr(fomMsgNoSessionBlock);
    return ws;
}

// The status the storage manager left in its session block. A call's result says that it failed;
// this tells fsmRetry or fsmOcDeleted apart from other reasons, so it must be read before another
// storage call can replace it.
int lastStatus() { return fsmGetWS()->lastStatus; }

// Database in the low 16 bits, container in the high 16: database 5, container 3 gives 0x00030005.
// fomOpenOC splits its argument the same way.
uint32_t dbOcOf(uint16_t db, uint16_t oc) { return uint32_t(db) | uint32_t(oc) << 16; }

// The scope in which container names of a database are kept: the database and its catalog
// container, with the last two fields zero. Names on location records use a different scope, which
// carries the database id in the last field.
fsmOID catalogScope(uint16_t db) { return fsmOID{db, fomCatalogContainer, 0, 0}; }

// The OID is taken by value, so the clearing cannot wipe it even if it came from this same handle.
// Clearing first leaves ocb and data null, which isOpen depends on.
void setClosed(fomHandle *h, const fsmOID oid) {
    memset(h, 0, sizeof *h);
    h->kind = fomHandleClosed;
    h->oid = oid;
}

// Both tests are needed: a handle can be marked as something other than closed and still have no
// object behind it. closeObject uses this to do nothing on such handles, which lets error paths
// call it without knowing how far an open got.
bool isOpen(const fomHandle *h) { return h->kind != fomHandleClosed && h->ocb != nullptr; }

void closeObject(fomHandle *h) {
    if (isOpen(h)) fomCloseObj(h, 0, fomGetWS());
}

template <typename T> T *bytesOf(const fomHandle *h) { return static_cast<T *>(h->data); }

// Modes 1 and 4 count as reading and every other value, 0 included, as updating. Databases and
// partitions are opened with this reduced mode, while the container itself is opened with the mode
// as given.
uint8_t readOrUpdate(uint8_t mode) { return (mode == 1 || mode == 4) ? kRead : kUpdate; }

// The default container object of (db, container): a keyed object of
// class 1005 whose key is its two ids as it holds them.
fomResult make_default_cont_obj(uint16_t db, uint16_t oc) {
    fomHandle nearH;
    setClosed(&nearH, fsmOID{db, oc, 0, 0});
    fomHandle h;
    // The key is declared at the offset of dbId and is four bytes long, so the dbId and ocId
    // stored further down must agree with it. Database 5 and container 3 give 0x00030005.
    const uint32_t key = uint32_t(db) | uint32_t(oc) << 16;
    if (fomNewKObj(fomClassDefaultContObj, &nearH, &h, &key, offsetof(fomDefaultContObj, dbId),
                   sizeof key, fsmKeyU32) != fomSuccess)
        return fomFailure;
    auto *c = bytesOf<fomDefaultContObj>(&h);
    memset(c->name, 0, sizeof c->name);
    // sizeof takes in the terminating zero. The name field must have room for it, and the memset
    // before it leaves the rest of the field zero.
    memcpy(c->name, kDefaultContObjName, sizeof kDefaultContObjName);
    c->dbId = db;
    c->ocId = oc;
    c->word1 = 0;
    c->word2 = 0;
    fsmMaskHanType(&h.ocb->handle, fomSlotContainerObject);
    // The OID comes from the open object's control block, so it is read and recorded before the
    // close. The outcome is kept in a flag so that the object is closed whether or not the
    // recording worked.
    const fsmOID oid = fomOCBOid(h.ocb);
    const bool recorded = fsmSetOcOID(db, oc, &oid) == fsmOK;
    fomCloseObj(&h, 0, fomGetWS());
    return recorded ? fomSuccess : fomFailure;
}

// Before a container takes a name: a live container of that name refuses
// it (2107); the stale entry of one deleted earlier is removed; one
// deleted in this transaction gives up its name only.
fomResult check_for_old_name(uint16_t db, const char *name) {
    const fsmOID scope = catalogScope(db);
    fomHandle old;
    const fomResult found = fomOpenObjByName(&old, &scope, name, kRead);
    if (found == fomEnd) return fomSuccess;
    if (found != fomSuccess) return fomFailure;
    // The two values are copied out while the entry is open, because e points into the object's
    // data and must not be used after closeObject.
    const fomOC2 *e = bytesOf<fomOC2>(&old);
    const uint32_t deleting = e->deletingTran;
    const uint16_t oc = e->ocId;
    if (deleting == 0) {
        closeObject(&old);
        fomErr(fomMsgNameNotUnique);
        return fomFailure;
    }
    // deletingTran is not zero here, so the container is deleted; the list of containers deleted
    // by this transaction decides which case it is. If it is not listed, the whole entry can go.
    // If it is, the entry has to stay and loses its name further down.
    if (!fsmInDeletedOClistP(db, oc)) {
        closeObject(&old);
        if (fomDeleteOldCObj(&old, db, oc) != fomSuccess) {
            fomErr(fomMsgNameNotUnique);
            return fomFailure;
        }
        return fomSuccess;
    }
    // The entry was opened for reading, but taking its name away changes the catalog, so the
    // catalog is opened for update around the step. This open is paired with its own close, apart
    // from one the caller may hold.
    if (fomOpenCatOC(db, kUpdate) != fomSuccess) {
        closeObject(&old);
        return fomFailure;
    }
    fomHandle scopeHandle{};
    scopeHandle.kind = fomHandleClosed;
    scopeHandle.oid = scope;
    const fomResult r = fomDeleteName(&old, &scopeHandle);
    closeObject(&old);
    fomCloseCatOC(db, kUpdate);
    return r;
}

// Undo of a failed creation; false when a step itself failed.
bool undoCreation(uint16_t db, uint16_t oc, fomHandle *entry, bool entryMade, bool locMade,
                  uint16_t locPartition, fsmFileDesc *fd, uint32_t physical, bool storageMade) {
    // Each step is written as call first, then "&& ok", so a failed step does not keep the later
    // ones from running. With the operands swapped, one failure would leave the location record or
    // the storage behind.
    bool ok = true;
    if (entryMade) {
        closeObject(entry);
        ok = delete_one_cat_obj(db, fomCatKeyOf(db, oc), entry) == fomSuccess && ok;
    }
    if (locMade) ok = fomUndoCreateOCLoc(locPartition, db, oc) == fomSuccess && ok;
    if (storageMade) ok = fsmDeleteOcPhysical(fd, physical, db, oc, nullptr, 0) == fsmOK && ok;
    return ok;
}

// Removes from one object the links that leave its container (option 2)
// or its database (option 3), on both sides.
fomResult dropLeavingLinks(fomHandle *object, uint16_t db, uint16_t oc, int option) {
    // An object with no group, or whose array is absent, has no links to drop and counts as
    // success. An array that exists but is not open yet is opened first, since its bytes are read
    // directly below.
    fomVCB *array = fomOCBGroup(object->ocb);
    if (array == nullptr || array->handle.slot == fomVarrayAbsent) return fomSuccess;
    if (array->handle.slot >= fomVarrayNotOpen && fomOpenVar(array, fomGetWS()) != fomSuccess)
        return fomFailure;
    // Each round removes at most one link and then starts again from a fresh pointer and count.
    // The loop ends with the first round that finds nothing to remove, so a successful removal
    // must take the link out of what the next round sees.
    for (;;) {
        // The array starts with a 4-byte count; entries follow from byte 8, 12 bytes each: a
        // 4-byte association number, then the four 16-bit parts of the target's OID. Entry 2
        // therefore starts at 8 + 24 = 32. The copies through memcpy need no alignment of the
        // bytes.
        const uint8_t *b = static_cast<const uint8_t *>(fomVarBytes(array));
        uint32_t count = 0;
        memcpy(&count, b, 4);
        bool removed = false;
        for (uint32_t i = 0; i < count; i++) {
            const uint8_t *entry = b + 8 + 12 * i;
            uint32_t number = 0;
            uint16_t t[4];
            memcpy(&number, entry, 4);
            memcpy(t, entry + 4, sizeof t);
            // Entries with no association number or no target database are empty places. They are
            // included in count, so they are stepped over, not taken as the end.
            if (number == 0 || t[0] == 0) continue;
            // For an object in database 5, container 3, a link to database 5, container 4 leaves
            // under option 2 but stays under option 3. A link to database 6 leaves under both.
            const bool leaves = option == 3 ? t[0] != db : (t[0] != db || t[1] != oc);
            if (!leaves) continue;
            fomHandle target;
            setClosed(&target, fsmOID{t[0], t[1], t[2], t[3]});
            // A one-way association has nothing to remove at the target, so its OID is enough. The
            // other kind is also recorded on the target, which is why that call gets a handle.
            const fomResult r = fomIsOneWayAssoc(number) ? fomDAssoc1(number, array, &target.oid)
                                                         : fomDAssocObj(number, array, &target);
            if (r != fomSuccess) return fomFailure;
            removed = true;
            break;  // the array may have moved: read it again
        }
        if (!removed) return fomSuccess;
    }
}

fomResult dropLinksOfContainer(uint16_t db, uint16_t oc, int option) {
    fsmSessionData *sws = fsmGetWS();
    fsmOID cursor{db, oc, 0, 0};
    fsmBC *cursorBuf = nullptr;
    // The value 1 goes with the first call, which begins at the container named in the cursor.
    // After that it is 0, and the scan goes on from the position the cursor holds.
    int start = 1;
    for (;;) {
        fsmHandle h{};
        int open = 0;
        const fsmResult r = fsmNextObj(fsmScanFind, &h, nullptr, nullptr, nullptr, 0, &cursorBuf,
                                       &open, &cursor, fsmScanForward, start, sws);
        start = 0;
        if (r == fsmEnd) return fomSuccess;
        // fsmNotFound does not stop the scan: the object is opened by the OID in the cursor, not
        // through h. If that open fails, the whole removal fails.
        if (r != fsmOK && r != fsmNotFound) return fomFailure;
        fomHandle object;
        setClosed(&object, cursor);
        if (fomOpenObj2(&object, kUpdate, fomGetWS()) != fomSuccess) return fomFailure;
        const fomResult dropped = dropLeavingLinks(&object, db, oc, option);
        closeObject(&object);
        if (dropped != fomSuccess) return fomFailure;
    }
}

// Opens a container controlled by a partition: 2001 when it is not there.
fomResult open_moved_oc(uint16_t partition, uint16_t db, uint16_t oc, uint8_t mode) {
    // Tries the quick open first and looks up the physical number only when that reports
    // fsmOcStale. Callers must tell fomEnd from fomFailure: fomEnd, from the lookup or from a
    // retry status, means the container was not opened here but may be reached another way or on
    // another round.
    fomSessionData *ws = fomGetWS();
    const uint8_t partitionMode = readOrUpdate(mode);
    if (fomOpenLFD(partition, partitionMode) != fomSuccess) return fomFailure;
    const fsmResult quick = fsmQuickOpenOC(db, oc, partitionMode);
    if (quick == fsmOK) {
        ws->stats[fomStatOCsOpened]++;
        return fomSuccess;
    }
    if (quick != fsmOcStale) return lastStatus() == fsmRetry ? fomEnd : fomFailure;
    uint32_t physical = 0;
    const fomResult found = fomGetPhysOcNum(partition, db, oc, &physical);
    if (found != fomSuccess) return found;
    fsmFileDesc *fd = nullptr;
    if (fomGetFileDesc(fomSystemDBOf(partition), &fd) != fomSuccess) return fomFailure;
    const fsmResult r = fsmOpenOcPhysical(fd, physical, db, oc, mode);
    // The physical number was read from the location record just before, so a container that is
    // replaced even there is reported as an error instead of being followed further.
    if (r == fsmOcReplaced) {
        fomErr(fomMsgMovedAgain, int(db), int(oc), int(partition), int(physical));
        return fomFailure;
    }
    if (r != fsmOK) return fomFailure;
    // Notes that this database has a container controlled by the boot partition. fomCheckSDBCache
    // consults that cache before the local lookups in fomOpenOC, fomLocalGetCName and
    // fomLocalOCLookup.
    if (partition == ws->bootPartition) fomUpdateSDBCache(db);
    ws->stats[fomStatOCsOpened]++;
    return fomSuccess;
}

// One attempt in the database's own file: 2000, 2002 moved, 0.
fomResult try_open_in_db(uint16_t db, uint16_t oc, uint8_t mode) {
    fomSessionData *ws = fomGetWS();
    if (ws->fdShortName[0] == '\0') {
        fomErr(fomMsgFDNotOpen);
        return fomFailure;
    }
    fomDBEntry *e = nullptr;
    if (fomGetDB(db, readOrUpdate(mode), &e) != fomSuccess) return fomFailure;
    const fsmResult r = fsmOpenOc(oc, e->fileDesc, mode);
    if (r == fsmOK) {
        ws->stats[fomStatOCsOpened]++;
        return fomSuccess;
    }
    // fomPositionSet is borrowed as the signal for a moved container. do_normal_open treats it as
    // a reason to look up the location, and hands every other result straight back.
    if (r == fsmOcReplaced) return fomPositionSet;
    if (lastStatus() == fsmOcDeleted) return fomFailure;
    // A container that is gone leaves its stale entry to the first
    // updater who looks for it.
    if (db != fomGlobalDB && oc != fomCatalogContainer && ws->tranOpenMode == kUpdate) {
        fomHandle entry;
        if (fomOpenCatOC(db, kUpdate) == fomSuccess) {
            if (fomProbeOCObj(&entry, db, oc, kUpdate) == fomSuccess) {
                const uint32_t deleting = bytesOf<fomOC2>(&entry)->deletingTran;
                closeObject(&entry);
                // An entry marked by the current transaction is left alone, since that deletion is
                // not yet final. The result of the cleaning is not looked at: the open fails in
                // either case.
                if (deleting != 0 && deleting != uint32_t(ws->tranId))
                    fomDeleteOldCObj(&entry, db, oc);
            }
            fomCloseCatOC(db, kUpdate);
        }
    }
    return fomFailure;
}

fomResult do_normal_open(uint16_t db, uint16_t oc, uint8_t mode) {
    // Between reading the location and opening there, the container can move again, so the two
    // steps are repeated up to fomMoveRounds times. A fomEnd from open_moved_oc starts another
    // round; success or failure ends the loop.
    for (int round = 0; round < fomMoveRounds; round++) {
        const fomResult r = try_open_in_db(db, oc, mode);
        if (r != fomPositionSet) return r;
        uint16_t partition = 0;
        if (fomOCLocation(db, oc, &partition) == fomFailure) {
            fomErr(fomMsgRelocateEntry);
            return fomFailure;
        }
        // Partition 0 in the entry means the container is in the database's own file, so the next
        // round tries there again.
        if (partition == 0) continue;
        const fomResult moved = open_moved_oc(partition, db, oc, mode);
        if (moved != fomEnd) return moved;
    }
    fomErr(fomMsgMovedOCLost);
    return fomFailure;
}

}  // namespace

extern "C" {

fomOcSizes compute_sizes(uint32_t initialPages, uint32_t growthPercent, int hashed) {
    // The initial size is raised to the minimum for its kind, then a hashed container gets seven
    // tenths of it as hash pages, rounded down: 100 pages give 70, and 15 give 105 / 10 = 10,
    // where the minimum does not raise them first. Unhashed containers get 0 hash pages.
    const uint32_t minimum = hashed ? fomMinPagesHashed : fomMinPagesUnhashed;
    fomOcSizes s;
    s.initialPages = initialPages < minimum ? minimum : initialPages;
    s.hashPages = hashed ? s.initialPages * 7 / 10 : 0;
    s.growthPercent = growthPercent;
    return s;
}

/* ---- Creation -------------------------------------------------------------------------- */

int fomNewOC2(uint16_t fileDb, uint16_t db, uint8_t kind, uint32_t initialPages,
              uint32_t growthPercent, const char *name, int hashed) {
    // Works in the order entry, location record, storage, default container object. entryMade,
    // locMade and storageMade record how far it got, and undoCreation takes back just those parts.
    // The result is the new container's number, or 0 on failure.
    const fsmCallBracket call;
    fomSessionData *ws = session();
    if (ws == nullptr) return 0;
    const fomOcSizes sizes = compute_sizes(initialPages, growthPercent, hashed);
    fomDBEntry *fileEntry = nullptr;
    if (fomGetDB(fileDb, kUpdate, &fileEntry) != fomSuccess) return 0;
    fsmFileDesc *fd = fileEntry->fileDesc;

    // A catalog container has a fixed number and gets neither an entry nor a name here, as it is
    // itself the place where entries are kept. The other kinds take their number from the database
    // root below.
    uint16_t oc = fomCatalogContainer;
    fomHandle entry;
    setClosed(&entry, fsmOID{0, 0, 0, 0});
    bool entryMade = false;
    if (kind != fomOcKindCatalog) {
        if (fomOpenCatOC(db, kUpdate) != fomSuccess) return 0;
        fomHandle root;
        if (fomLookupDBRoot(&root, db, kUpdate) != fomSuccess) {
            fomCloseCatOC(db, kUpdate);
            return 0;
        }
        auto *r = bytesOf<fomDBRoot2>(&root);
        // Numbers are handed out in rising order from the counter in the root: with hiOcId at 7
        // the new container is 8. The limit is tested before anything is created, so this failure
        // has nothing to undo.
        if (r->hiOcId >= fomMaxContainerId) {
            closeObject(&root);
            fomCloseCatOC(db, kUpdate);
            fomErr(fomMsgNoContainerIds);
            return 0;
        }
        oc = uint16_t(r->hiOcId + 1);
        bool ok = fomCreateOCObj(db, oc, &entry) == fomSuccess;
        if (ok) {
            entryMade = true;
            auto *e = bytesOf<fomOC2>(&entry);
            e->deletingTran = 0;
            e->partition = 0;
            e->dbId = db;
            e->ocId = oc;
            e->kind = kind;
            if (name != nullptr && name[0] != '\0') {
                fomHandle scope{};
                scope.kind = fomHandleClosed;
                scope.oid = catalogScope(db);
                // The old name has to be cleared before the new entry can take it, and the &&
                // keeps that order. If the check refuses, fomNameObj is not called and the entry
                // just made is removed below.
                ok = check_for_old_name(db, name) == fomSuccess &&
                     fomNameObj(name, &entry, &scope) == fomSuccess;
            }
        }
        if (!ok) {
            closeObject(&root);
            // Neither a location record nor storage exists yet, so the last arguments are empty
            // and only the entry is deleted. The root was closed with its counter unchanged.
            if (entryMade) undoCreation(db, oc, &entry, true, false, 0, nullptr, 0, false);
            fomCloseCatOC(db, kUpdate);
            return 0;
        }
        // The counter moves only with an entry that stays.
        r->hiOcId = oc;
        closeObject(&root);
    }

    // In the database's own file the physical number equals the container number. When the
    // container is to live in another database's file, fomCreateMovedOCEntry supplies the number
    // used there.
    uint32_t physical = oc;
    uint32_t flags = kind != 0 ? fomOcFlagKind : 0;
    bool locMade = false;
    if (fileDb != db) {
        if (fomCreateMovedOCEntry(fileDb, db, oc, &physical) != fomSuccess) {
            // The entry and the raised counter are already in the catalog at this point. This path
            // does not take them back step by step but owes a system abort for the whole
            // transaction.
            fomErr(fomMsgUnrecoverable);
            fsmOweSystemAbort(fomMsgUnrecoverable);
            return 0;
        }
        locMade = true;
        flags = kind != 0 ? (fomOcFlagKind | fomOcFlagMoved) : fomOcFlagMoved;
    }

    bool storageMade = false;
    bool ok = fsmCreateOc(fd, physical, db, oc, sizes.initialPages, sizes.growthPercent,
                          sizes.hashPages, kHashDivisor, flags, fomSchemaVersion()) == fsmOK;
    if (ok) {
        storageMade = true;
        // Other containers start without a default container object; here only the default
        // container and the catalog container get one.
        if (oc == fomDefaultContainer || kind == fomOcKindCatalog)
            ok = make_default_cont_obj(db, oc) == fomSuccess;
    }
    if (!ok) {
        // The abort runs once this call has let go of the entry and the
        // root (the bracket above).
        if (!undoCreation(db, oc, &entry, entryMade, locMade, fileDb, fd, physical, storageMade)) {
            fomErr(fomMsgUnrecoverable);
            fsmOweSystemAbort(fomMsgUnrecoverable);
        }
        if (entryMade) {
            // The counter goes back with the entry.
            fomHandle root;
            if (fomLookupDBRoot(&root, db, kUpdate) == fomSuccess) {
                auto *r = bytesOf<fomDBRoot2>(&root);
                // The counter is lowered only if it still stands at this container's number, for
                // example from 8 back to 7. If it has gone further, lowering it would let a number
                // already in use be given out again.
                if (r->hiOcId == oc) r->hiOcId = uint32_t(oc - 1);
                closeObject(&root);
            }
            fomCloseCatOC(db, kUpdate);
        }
        return 0;
    }
    if (entryMade) {
        closeObject(&entry);
        fsmCloseOcForce(db, fomCatalogContainer, 1, nullptr);
    }
    // A journal write refused on the way (the closes' included) owes the
    // abort, which takes the container with it.
    if (fsmSystemAbortOwed()) return 0;
    ws->stats[fomStatOCsCreated]++;
    return oc;
}

int fomNewOC(uint16_t db, uint8_t kind, uint32_t initialPages, uint32_t growthPercent,
             const char *name, int hashed) {
    if (standIns.newOC != nullptr)
        return standIns.newOC(db, kind, initialPages, growthPercent, name, hashed);
    return fomNewOC2(fomFileDB(db), db, kind, initialPages, growthPercent, name, hashed);
}

fomResult fomCreateCatOC(uint16_t fileDb, uint16_t db) {
    // Success is recognised by the number returned: a catalog container can only come back as
    // fomCatalogContainer, and a failure comes back as 0. The index is created last because it
    // needs the container to exist.
    if (fomNewOC2(fileDb, db, fomOcKindCatalog, fomCatalogPages, fomCatalogGrowth, nullptr, 1) !=
        fomCatalogContainer) {
        fomErr(fomMsgCatCreate);
        return fomFailure;
    }
    return fomCreateCatIndex(db);
}

int fomNewBOC(uint32_t type, uint16_t db, uint32_t initialPages, uint32_t growthPercent, int hashed,
              uint32_t count) {
    // Creates a run of containers with consecutive numbers, all in the database's own file and
    // without names. The type must have a shape that is the latest and is not deleted. The result
    // is the first number, or 0 on failure; the caller derives the others by counting up.
    fomSessionData *ws = session();
    if (ws == nullptr) return 0;
    const ftmEntry *shape = ftmFindShape(type);
    if (shape == nullptr) {
        fomErr(fomMsgUnknownType, type);
        return 0;
    }
    if (!shape->latest) {
        fomErr(fomMsgShapeEvolved, type);
        return 0;
    }
    if (shape->deleted) {
        fomErr(fomMsgShapeDeleted, type);
        return 0;
    }
    // Zero means "not given" for both sizes, and the shape's own values take their place. This
    // must come before compute_sizes, which would otherwise raise a zero page count to the minimum
    // and hide the shape's value.
    if (initialPages == 0) initialPages = shape->shape.initPages;
    if (growthPercent == 0) growthPercent = shape->shape.extPages;
    const fomOcSizes sizes = compute_sizes(initialPages, growthPercent, hashed);
    fomDBEntry *e = nullptr;
    if (fomGetDB(db, kUpdate, &e) != fomSuccess) return 0;
    if (fomOpenCatOC(db, kUpdate) != fomSuccess) return 0;
    fomHandle root;
    if (fomLookupDBRoot(&root, db, kUpdate) != fomSuccess) {
        fomCloseCatOC(db, kUpdate);
        return 0;
    }
    auto *r = bytesOf<fomDBRoot2>(&root);
    const uint32_t first = r->hiOcId + 1;
    // Shared exit for failures while the root and the catalog are open. The root's counter is
    // still unchanged on each path that comes here.
    auto fail = [&]() {
        closeObject(&root);
        if (fomCloseCatOC(db, kUpdate) != fomSuccess) fomErr(fomMsgCatClose);
        return 0;
    };
    // With hiOcId at 7 and a count of 3 the containers are 8, 9 and 10, and the last of them may
    // not exceed fomMaxContainerId. A count of zero is refused with the same message.
    if (count == 0 || r->hiOcId + count > fomMaxContainerId) {
        fomErr(fomMsgNoContainerIds);
        return fail();
    }
    if (fsmCreateBOc(first, e->fileDesc, sizes.initialPages, sizes.growthPercent, 1,
                     sizes.hashPages, kHashDivisor, count, fomSchemaVersion()) != fsmOK)
        return fail();
    for (uint32_t id = first; id < first + count; id++) {
        fomHandle entry;
        if (fomCreateOCObj(db, uint16_t(id), &entry) != fomSuccess) return fail();
        auto *oc = bytesOf<fomOC2>(&entry);
        oc->dbId = db;
        oc->ocId = uint16_t(id);
        oc->partition = 0;
        oc->deletingTran = 0;
        oc->kind = 0;
        closeObject(&entry);
    }
    // The counter moves once, after the last entry has been made, from 7 to 10 in a run of three.
    // The root must still be open, since r points into its data.
    r->hiOcId += count;
    closeObject(&root);
    if (fomCloseCatOC(db, kUpdate) != fomSuccess) {
        fomErr(fomMsgCatClose);
        return 0;
    }
    ws->stats[fomStatOCsCreated] += count;
    return int(first);
}

// The result OID is zeroed first, so a caller sees zeros on every failure. The probe with mode 0
// is used for the OID in the handle alone; the entry's data is not read.
fomResult fomOIDofOC(uint16_t db, uint16_t oc, fsmOID *oid) {
    *oid = fsmOID{0, 0, 0, 0};
    fomHandle entry;
    if (fomOpenCatOC(db, kRead) != fomSuccess) return fomFailure;
    const fomResult r = fomProbeOCObj(&entry, db, oc, 0);
    if (r == fomSuccess) *oid = entry.oid;
    fomCloseCatOC(db, kRead);
    return r;
}

// A closed handle carries the OID itself, while an open one has it in its control block. A handle
// that is neither closed nor has a control block is refused with a message, and *oid is then left
// as it was.
fomResult fomHanFillOid(const fomHandle *handle, fsmOID *oid) {
    if (handle->kind == fomHandleClosed) {
        *oid = handle->oid;
        return fomSuccess;
    }
    if (handle->ocb == nullptr) {
        fomErr(fomMsgHandleNoObject);
        return fomFailure;
    }
    *oid = fomOCBOid(handle->ocb);
    return fomSuccess;
}

// Gives back an empty string, length 0 and fomEnd when no name can be read, so callers can treat a
// container without a name as an ordinary case. fomFailure is kept for a handle that yields no
// OID.
fomResult fomGetOCObjName(const fomHandle *entry, char *name, int nameSize, uint16_t *length) {
    fsmOID oid{};
    if (fomHanFillOid(entry, &oid) != fomSuccess) return fomFailure;
    const fsmOID scope = catalogScope(oid.db);
    name[0] = '\0';
    *length = 0;
    return fomGetName(&scope, &oid, name, nameSize, length) == fomSuccess ? fomSuccess : fomEnd;
}

fomResult fomLocalGetCName(const fsmOID *oid, char *name, int nameSize, uint16_t *length) {
    // Containers controlled by the boot partition are named on their
    // location records in its system database; only databases in its
    // reference cache have any.
    if (fomCheckSDBCache(oid->db) != fomSuccess) return fomEnd;
    const uint16_t boot = fomSystemDBOf(fomGetWS()->bootPartition);
    if (fomOpenCatOC(boot, kRead) != fomSuccess) return fomFailure;
    fomHandle loc;
    fomResult r = fomProbeOCLoc(&loc, boot, oid->db, oid->oc, 0);
    if (r == fomSuccess) {
        // The database id in the last field gives each database its own set of names within this
        // one catalog, so containers of two databases may have the same name there.
        const fsmOID scope{boot, fomCatalogContainer, 0, oid->db};
        r = fomGetName(&scope, &loc.oid, name, nameSize, length) == fomSuccess ? fomSuccess
                                                                               : fomEnd;
    }
    fomCloseCatOC(boot, kRead);
    return r;
}

fomResult fomGetCName(const fomHandle *container, char *name, int nameSize, uint16_t *length) {
    fsmOID oid{};
    if (fomHanFillOid(container, &oid) != fomSuccess) return fomFailure;
    // fomEnd from the local lookup means no name was found there, and only then is the database's
    // own catalog opened. Success and failure are both final.
    const fomResult local = fomLocalGetCName(&oid, name, nameSize, length);
    if (local != fomEnd) return local;
    fomHandle entry;
    if (fomOpenOCObj(oid.db, oid.oc, &entry, kRead) != fomSuccess) return fomFailure;
    const fomResult r = fomGetOCObjName(&entry, name, nameSize, length);
    closeObject(&entry);
    fomCloseCatOC(oid.db, kRead);
    return r;
}

// A database outside the reference cache gives fomSuccess with both results 0. Callers must
// therefore test *container and not rely on the result alone.
fomResult fomLocalOCLookup(uint16_t *container, uint32_t *physical, uint16_t db, const char *name) {
    *container = 0;
    *physical = 0;
    if (fomCheckSDBCache(db) != fomSuccess) return fomSuccess;
    const uint16_t boot = fomSystemDBOf(fomGetWS()->bootPartition);
    if (fomOpenCatOC(boot, kRead) != fomSuccess) return fomFailure;
    const fsmOID scope{boot, fomCatalogContainer, 0, db};
    fomHandle loc;
    const fomResult r = fomOpenObjByName(&loc, &scope, name, kRead);
    if (r == fomSuccess) {
        const fomOCLoc *l = bytesOf<fomOCLoc>(&loc);
        *container = l->ocId;
        *physical = l->physical;
        closeObject(&loc);
    }
    fomCloseCatOC(boot, kRead);
    return r;
}

fomResult fomOCLookupByName(uint16_t db, const char *name, uint16_t *container) {
    fomSessionData *ws = session();
    if (ws == nullptr) return fomFailure;
    *container = 0;
    if (fomOpenCatOC(db, kRead) != fomSuccess) return fomFailure;
    const fsmOID scope = catalogScope(db);
    fomHandle entry;
    const fomResult r = fomOpenObjByName(&entry, &scope, name, kRead);
    if (r == fomSuccess) {
        const fomOC2 *e = bytesOf<fomOC2>(&entry);
        // An entry marked by a deletion can still hold its name. Leaving *container at 0 makes
        // such a container look the same as one that was never there.
        if (e->deletingTran == 0) *container = e->ocId;
        closeObject(&entry);
    }
    fomCloseCatOC(db, kRead);
    if (r == fomFailure) return fomFailure;
    if (*container == 0) {
        if (ws->signalErrors) fomErr(fomMsgNoSuchContainerName);
        return fomFailure;
    }
    return fomSuccess;
}

// Answers yes with fomSuccess and no with fomFailure. The handle must be open, because the ids are
// read from the entry's data.
fomResult fomOcDeletedInThisTrans(const fomHandle *entry) {
    const fomOC2 *e = bytesOf<fomOC2>(entry);
    return fsmInDeletedOClistP(e->dbId, e->ocId) ? fomSuccess : fomFailure;
}

fomResult fomDeleteOldCObj(fomHandle *entry, uint16_t db, uint16_t oc) {
    // The exclusive lock on the container comes before the catalog is opened and is given up after
    // the catalog is closed. The three results are collected first and judged at the end, so a
    // failed deletion still closes and unlocks.
    if (fomLockCObj2(db, oc, flmX, fsmLockReqCtrl(), 1) != fomSuccess) return fomFailure;
    if (fomOpenCatOC(db, kUpdate) != fomSuccess) {
        fomUnlockCObj2(db, oc);
        return fomFailure;
    }
    const fomResult deleted = fomDeleteOCObj(entry);
    const fomResult closed = fomCloseCatOC(db, kUpdate);
    const fomResult unlocked = fomUnlockCObj2(db, oc);
    if (deleted != fomSuccess) return fomFailure;
    return closed == fomSuccess && unlocked == fomSuccess ? fomSuccess : fomFailure;
}

fomResult fomSysOC(int kind, uint16_t db, uint16_t *id) {
    if (db == 0) fomErr(fomMsgInvalidDB);
    if (kind >= fomCatalogContainer && kind <= fomSchemaContainer) {
        *id = uint16_t(kind);
        return fomSuccess;
    }
    *id = 0;
    return fomFailure;
}

/* ---- Opening and closing ---------------------------------------------------------------- */

int fomOpenOC(uint32_t dbOc, void *unused, uint8_t mode) {
    if (standIns.openOC != nullptr) return standIns.openOC(dbOc, unused, mode);
    fomSessionData *ws = session();
    if (ws == nullptr) return fomFailure;
    const uint16_t db = uint16_t(dbOc & 0xFFFF);
    const uint16_t oc = uint16_t(dbOc >> 16);
    if (ws->fdShortName[0] == '\0') {
        fomErr(fomMsgFDNotOpen);
        return fomFailure;
    }
    // A session booted in a partition other than the FD's first one
    // reaches database 1 through the images in its boot partition's system
    // database, each found by its location record there: the container
    // numbers of that file are not database 1's.
    const bool image = db == fomGlobalDB && fomFileDB(db) != fomGlobalDB;
    if (image) {
        const fomResult r = open_moved_oc(ws->bootPartition, db, oc, mode);
        // For an image there is no other place to look, so fomEnd becomes an error here. The
        // branch below treats the same result as permission to go on with the normal open.
        if (r == fomEnd) fomErr(fomMsgMovedOCLost);
        if (r != fomSuccess) return fomFailure;
    } else if (fomDBOpened(fomFileDB(db), nullptr) != fomSuccess) {
        // The database's file is not open yet. A container controlled by the boot partition can be
        // reached without it, so that is tried first; only fomEnd leads on to opening the
        // database.
        if (fomCheckSDBCache(db) == fomSuccess) {
            const fomResult local = open_moved_oc(ws->bootPartition, db, oc, mode);
            if (local != fomEnd) return local;
        }
        // The boot partition's system database holds the catalog through
        // which every other database is found. It is open from the FD's
        // open on, except after an abort emptied the table for its undo:
        // it is opened again as the FD's open opens it, through the boot
        // controller (fomOpenDB refuses database 1).
        const fomResult opened = fomFileDB(db) == fomSystemDBOf(ws->bootPartition) &&
                                         ws->bootController != nullptr
                                     ? fomOpenDBDirect(fomFileDB(db), ws->bootController,
                                                       readOrUpdate(mode), &ws->fdFile)
                                     : fomOpenDB(db, readOrUpdate(mode));
        if (opened != fomSuccess) return opened;
    }
    if (!image) {
        const fomResult r = do_normal_open(db, oc, mode);
        if (r != fomSuccess) return r;
    }
    // Indexes may have been built under an earlier schema version. Before a container is used for
    // update they are validated if the versions differ, and the result of that validation becomes
    // the result of the open. Without multiple shapes, and for the catalog, the check is skipped.
    if (mode == kUpdate && oc != fomCatalogContainer && ftmSchemaHasMultipleShapes() &&
        fsmOCIndexSchemaVersion(db, oc) != fomSchemaVersion())
        return fomValidateAllIndexesOfOC(db, oc);
    return fomSuccess;
}

fomResult fomOpenOCForRetry(uint32_t dbOc, uint8_t mode) {
    // Must be called right after the storage call that failed, while its status still stands.
    // fomEnd says the failure was not of the retry kind and nothing was opened.
    if (lastStatus() != fsmRetry) return fomEnd;
    return fomOpenOC(dbOc, nullptr, mode) == fomSuccess ? fomSuccess : fomFailure;
}

fomResult fomOpenCatOC(uint16_t db, uint8_t mode) {
    return fomOpenOC(dbOcOf(db, fomCatalogContainer), nullptr, mode);
}

// The catalog container goes through the forced close and all others through the ordinary one. The
// closed count rises only when the storage manager accepts the close, and the session argument is
// not used.
fomResult fomCloseOC(uint16_t db, uint16_t oc, int closeMode, fcmSession *) {
    fomSessionData *ws = session();
    if (ws == nullptr) return fomFailure;
    if (closeMode != 1) fomErr(fomMsgOCCloseMode);
    const fsmResult r = oc == fomCatalogContainer
                            ? fsmCloseOcForce(db, fomCatalogContainer, 0, nullptr)
                            : fsmCloseOcNonF(db, oc, nullptr);
    if (r != fsmOK) return fomFailure;
    ws->stats[fomStatOCsClosed]++;
    return fomSuccess;
}

// Only raises the count and closes nothing, for closes that do not go through fomCloseOC.
void fomCountOCClosed(void) {
    if (fomSessionData *ws = session()) ws->stats[fomStatOCsClosed]++;
}

int fomCloseCatOC(uint16_t db, uint8_t mode) {
    if (standIns.closeCatOC != nullptr) return standIns.closeCatOC(db, mode);
    return fomCloseOC(db, fomCatalogContainer, 1, nullptr);
}

// A close that fails ends the loop with fomFailure. Without that exit the open mode could stay
// above 0 and the loop would not end.
fomResult fomAbsolutelyCloseCatOC(uint16_t db, uint8_t mode) {
    // Every level, however many opens are outstanding.
    while (fsmOcOpenMode(db, fomCatalogContainer) != 0)
        if (fomCloseCatOC(db, mode) != fomSuccess) return fomFailure;
    return fomSuccess;
}

fomResult fomCloseOCH(uint32_t word1, uint32_t word2) {
    if (!fomIsOmInitCalled()) {
        fomErr(fomMsgNotInitialized);
        return fomFailure;
    }
    // Each result other than fsmFailure counts as success here. After a failure that has set the
    // must-abort flag, the transaction is aborted before returning, with id 0 if there is no
    // session block; the caller still gets fomFailure.
    if (fsmCloseHOneOc(word1, word2) != fsmFailure) return fomSuccess;
    if (fsmAbortFlag() == fsmMustAbort) {
        fomSessionData *ws = fomGetWS();
        fomAbortTranSystem(ws != nullptr ? ws->tranId : 0);
    }
    return fomFailure;
}

// On success both the entry and the catalog stay open, and the caller must close the entry first
// and then the catalog with the same mode. On failure the catalog has already been closed again,
// so the caller has nothing to close.
fomResult fomOpenOCObj(uint16_t db, uint16_t oc, fomHandle *out, uint8_t mode) {
    if (fomOpenCatOC(db, mode) != fomSuccess) return fomFailure;
    const fomResult r = fomLookupOCObj(out, db, oc, mode);
    if (r != fomSuccess) fomCloseCatOC(db, mode);
    return r;
}

fomResult fomOpenContObj(uint16_t db, uint16_t oc, fomHandle *out, uint8_t mode, fcmSession *) {
    return fomOpenCObjById(out, db, oc, mode);
}

fomResult fomOpenCObj(fomHandle *out, uint16_t db, int mode, const char *name) {
    uint16_t oc = 0;
    if (fomOCLookupByName(db, name, &oc) != fomSuccess) return fomFailure;
    // Mode 0 stands for reading; other modes are passed on unchanged.
    return fomOpenCObjById(out, db, oc, mode != 0 ? mode : kRead);
}

fomResult fomLocalCObjOpen(fomHandle *out, uint16_t db, uint16_t oc, uint32_t physical,
                           uint8_t mode) {
    // Opens the storage by its physical number in the file of the boot partition's system
    // database, then opens the container object through the OID recorded for the container. The
    // storage must come first, as the OID is asked for by container and the object lies inside it.
    fomSessionData *ws = session();
    if (ws == nullptr) return fomFailure;
    fsmFileDesc *fd = nullptr;
    if (fomGetFileDesc(fomSystemDBOf(ws->bootPartition), &fd) != fomSuccess) return fomFailure;
    if (fsmOpenOcPhysical(fd, physical, db, oc, mode) != fsmOK) return fomFailure;
    fsmOID oid{};
    if (fsmGetOcOID(db, oc, &oid) != fsmOK) return fomFailure;
    setClosed(out, oid);
    return fomOpenObj2(out, mode, fomGetWS());
}

// Three answers: fomSuccess with the controlling partition, fomEnd with 0 when the container is in
// its database's own file, and fomFailure when the entry cannot be opened. do_normal_open relies
// on the last two being different.
fomResult fomOCLocation(uint16_t db, uint16_t oc, uint16_t *partition) {
    *partition = 0;
    fomHandle entry;
    if (fomOpenOCObj(db, oc, &entry, kRead) != fomSuccess) return fomFailure;
    *partition = bytesOf<fomOC2>(&entry)->partition;
    closeObject(&entry);
    fomCloseCatOC(db, kRead);
    return *partition != 0 ? fomSuccess : fomEnd;
}

fomResult fomOCFullLocation(uint16_t db, uint16_t oc, uint16_t *partition, uint32_t *physical) {
    *physical = 0;
    const fomResult r = fomOCLocation(db, oc, partition);
    if (r != fomSuccess) return r;
    // The entry names a partition, so a location record is expected there. Failing to find it is
    // an error with a message, unlike the fomEnd passed on above for a container that has not
    // moved.
    if (fomGetPhysOcNum(*partition, db, oc, physical) != fomSuccess) {
        fomErr(fomMsgMovedOCLost);
        return fomFailure;
    }
    return fomSuccess;
}

/* ---- Deleting and locks ------------------------------------------------------------------ */

fomResult fomDeleteOC(uint16_t db, uint16_t oc) {
    // The catalog container is not deleted here; the request is answered with success and changes
    // nothing.
    if (oc == fomCatalogContainer) return fomSuccess;
    fomSessionData *ws = session();
    if (ws == nullptr) return fomFailure;
    fomHandle entry;
    if (fomOpenOCObj(db, oc, &entry, kUpdate) != fomSuccess) return fomFailure;
    // Used for failures before the location record, the storage or the entry is touched. It closes
    // what is open and leaves the transaction to the caller.
    auto fail = [&]() {
        closeObject(&entry);
        fomCloseCatOC(db, kUpdate);
        return fomFailure;
    };
    // Used once the parts of the container may no longer agree with each other, for example a
    // location record gone but its storage still there. Closing is not enough then, so the
    // transaction is aborted after the entry and the catalog are let go.
    auto inconsistent = [&]() {
        fomErr(fomMsgInconsistent);
        closeObject(&entry);
        fomCloseCatOC(db, kUpdate);
        fomAbortTranSystem(ws->tranId);
        return fomFailure;
    };
    char name[fomNameRecordMax];
    uint16_t nameLength = 0;
    // The name is read while the entry is still there, because the deletion of the storage takes
    // it as an argument. A container without a name passes null instead of the empty buffer.
    const bool named = fomGetOCObjName(&entry, name, sizeof name, &nameLength) == fomSuccess;

    uint32_t info = 0;
    if (fomRetryWithOCOpen(dbOcOf(db, oc), kUpdate, [&] { return fsmGetOcInfo(db, oc, &info); }) !=
        fsmOK)
        return fail();
    const bool inDbDeletion = fomInDeleteDB() != 0;
    // When the whole database is being deleted, links between its own containers go with it, and
    // only those to other databases are removed. Deleting database 5 thus leaves a link from
    // container 3 to container 4 alone but drops one to database 6.
    if (info == fomOcInfoOtherDatabase || (info == fomOcInfoOtherContainer && !inDbDeletion)) {
        const int option = inDbDeletion ? fomOcInfoOtherDatabase : fomOcInfoOtherContainer;
        if (dropLinksOfContainer(db, oc, option) != fomSuccess) return fail();
    }

    fsmFileDesc *fd = nullptr;
    uint32_t physical = oc;
    uint32_t flags = 0;
    const uint16_t partition = bytesOf<fomOC2>(&entry)->partition;
    // Three cases settle which file holds the storage and under what number: an image of the
    // global database, a container in its own database's file, whose physical number stays equal
    // to oc, and one controlled by a partition. In the last case the database's own file also has
    // an entry for the container, which must go too.
    if (db == fomGlobalDB && fomFileDB(db) != fomGlobalDB) {
        if (fomGetFileDesc(fomFileDB(db), &fd) != fomSuccess) return fail();
        if (fomDeleteGlobalMovedOCEntry(db, oc, &physical) != fomSuccess) return inconsistent();
        flags = fomOcDeleteFlagGlobal;
    } else if (partition == 0) {
        if (fomGetFileDesc(db, &fd) != fomSuccess) return fail();
    } else {
        fsmFileDesc *dbFd = nullptr;
        if (fomGetFileDesc(db, &dbFd) != fomSuccess) return fail();
        if (fomDeleteMovedOCEntry(partition, db, oc, &physical) != fomSuccess ||
            fomGetFileDesc(fomSystemDBOf(partition), &fd) != fomSuccess ||
            !fsmDeleteOcEntry(dbFd, oc))
            return inconsistent();
    }
    if (fsmDeleteOcPhysical(fd, physical, db, oc, named ? name : nullptr, flags) != fsmOK)
        return inconsistent();
    // The mark is set before the entry is removed, while its data can still be written.
    // check_for_old_name and try_open_in_db read it to tell a deleted container from a live one
    // and to see which transaction deleted it.
    bytesOf<fomOC2>(&entry)->deletingTran = uint32_t(ws->tranId);
    if (fomRemoveOCObj(&entry) != fomSuccess) return inconsistent();
    closeObject(&entry);
    if (db == fomGlobalDB && fomDeleteOtherRepls(db, oc) != fomSuccess) return inconsistent();
    if (fomCloseCatOC(db, kUpdate) != fomSuccess) return fomFailure;
    ws->stats[fomStatOCsDeleted]++;
    return fomSuccess;
}

// Takes a real exclusive lock on the container through the file descriptor of its database, unlike
// fomLockOC and fomUnlockOC below.
fomResult fomXLockOC(uint16_t db, uint16_t oc) {
    fsmFileDesc *fd = nullptr;
    if (fomGetFileDesc(db, &fd) != fomSuccess) return fomFailure;
    return fsmLockOcExt(fd, db, oc, flmX) ? fomSuccess : fomFailure;
}

// This and fomUnlockOC do nothing and report success, so a caller gets no exclusion from them.
fomResult fomLockOC(uint16_t, uint16_t) { return fomSuccess; }
fomResult fomUnlockOC(uint16_t, uint16_t) { return fomSuccess; }

}  // extern "C"

extern "C" {

// The structure is copied, so the caller's own need not outlive the call. Null puts back an empty
// set, after which the real functions run again.
void fomSetContainerStandIns(const fomContainerStandIns *installed) {
    standIns = installed != nullptr ? *installed : fomContainerStandIns{};
}

// Points at the live set and not at a copy: a later fomSetContainerStandIns changes what the
// caller sees through it. To restore a set afterwards, copy it first.
const fomContainerStandIns *fomGetContainerStandIns(void) { return &standIns; }

}  // extern "C"
