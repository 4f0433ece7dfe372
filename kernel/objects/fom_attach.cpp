/*
 * Attaching database files of another federated database: the map of old
 * and new ids, the image made from the existing file, and the renumbering
 * of the identifiers stored in the attached databases (fom_attach.h).
 */
#include "objects/fom_attach.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fileaccess/fnm_host.h"
#include "objects/fom_assoc.h"
#include "objects/fom_boot.h"
#include "objects/fom_catcls.h"
#include "objects/fom_db.h"
#include "objects/fom_dbrep.h"
#include "objects/fom_file.h"
#include "objects/fom_iter.h"
#include "objects/fom_lfd.h"
#include "objects/fom_name.h"
#include "objects/fom_newdb.h"
#include "objects/fom_obj.h"
#include "objects/fom_oc.h"
#include "objects/fom_ocb.h"
#include "objects/fom_session.h"
#include "objects/fom_var.h"
#include "platform/fos.h"
#include "storage/base/fsm_err.h"
#include "storage/base/fsm_session.h"
#include "storage/containers/fsm_catalog.h"
#include "storage/containers/fsm_file.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/format/fsm_ocrec.h"
#include "storage/format/fsm_pgfmt.h"
#include "storage/objects/fsm_obj.h"
#include "storage/startup/fsm.h"
#include "transactions/fsm_log.h"
#include "transactions/fsm_logrec.h"
#include "transactions/fsm_recover.h"
#include "types/ftm.h"

namespace {

// These modes go to the open and iterate calls, and forUpdate compares kUpdate with the mode of an
// open object, so the values must stay those the object manager uses.
constexpr uint8_t kRead = 1;
constexpr uint8_t kUpdate = 2;
// Stored numbers may carry the flags in bits 30 and 31, so entries are masked before they are
// compared with this: 0x440003EC and 0x040003EC both match.
constexpr uint32_t kScopeName = fomAssocNamedInScope & fomAssocMatchMask;
constexpr uint32_t kIdBaseClass = 5001; /* fvIdBase: an 8-byte identifier */
/* The association array: count and capacity, then entries of a number and
 * an identifier (fom_assoc.h). */
constexpr size_t kAssocHeader = 8;
// The identifier of entry i lies at kAssocHeader + i * kAssocEntry + 4 because the number comes
// first; for entry 2 that is 8 + 24 + 4 = 36.
constexpr size_t kAssocEntry = 12;
/* A long to-many inline array: its count, then 8-byte identifiers. */
constexpr size_t kInlineHeader = 4;

/* Slot types of the catalog's objects. */
enum : uint8_t {
    kSlotPlain = 0x00,
    kSlotNamed = fomSlotNamed,
    kSlotKeyed = fomSlotKeyed,
    kSlotKeyedNamed = fomSlotKeyed | 0x40,
    kSlotKeyedContainer = fomSlotKeyed | fomSlotContainerObject
};

fomSessionData *session() { return fomGetWS(); }

// All three fields are tested, so closeObject does nothing for a handle that was never opened or
// is only partly filled in.
bool isOpen(const fomHandle *h) {
    return h->kind != fomHandleClosed && h->data != nullptr && h->ocb != nullptr;
}

void closeObject(fomHandle *h) {
    if (isOpen(h)) fomCloseObj(h, 0, session());
}

// A closed handle carries its identifier itself; for an open one it has to come from the control
// block.
fsmOID idOf(const fomHandle *h) {
    return h->kind == fomHandleClosed ? h->oid : fomOCBOid(h->ocb);
}

// The new id of a renumbered database of the map, or 0.
uint16_t renumbered(const fomDBMap *map, uint16_t db) {
    // The 0 stands both for an id outside the map and for one that keeps its value, so callers
    // simply leave the identifier alone. With old ids 5, 7 and new ids 9, 7, the id 5 gives 9,
    // while 7 and 8 give 0. A new id of 0 could therefore not be expressed.
    for (uint32_t i = 0; i < map->count; i++)
        if (map->oldIds[i] == db && map->oldIds[i] != map->newIds[i]) return uint16_t(map->newIds[i]);
    return 0;
}

bool isRenumbered(const fomDBMap *map, int index) {
    return map->oldIds[index] != map->newIds[index];
}

// Makes the object open for update before its first change.
bool forUpdate(fomHandle *object) {
    // Objects are read first and upgraded only when something in them really changes, so an object
    // without renumbered identifiers is never opened for update by this step.
    if (fomOCBMode(object->ocb) == kUpdate) return true;
    return fomOwnerForUpdate(object->ocb) == fomSuccess;
}

// The varray whose control-block pointer lies at offset in the object's
// memory copy, opened; null when the object has none there.
fomVCB *openVarray(void *bytes, uint32_t offset) {
    // The member in memory is a pointer to the control block, copied out with memcpy because it is
    // reached through a byte offset. Null means absent as well as failed to open, so callers ask
    // varrayAbsent first and then treat null as a failure.
    fomVCB *vcb = nullptr;
    memcpy(&vcb, static_cast<uint8_t *>(bytes) + offset, sizeof vcb);
    if (vcb == nullptr || vcb->handle.slot == fomVarrayAbsent) return nullptr;
    if (fomOpenVar(vcb, nullptr) != fomSuccess) return nullptr;
    return vcb;
}

bool varrayAbsent(void *bytes, uint32_t offset) {
    fomVCB *vcb = nullptr;
    memcpy(&vcb, static_cast<uint8_t *>(bytes) + offset, sizeof vcb);
    return vcb == nullptr || vcb->handle.slot == fomVarrayAbsent;
}

// Renumbers an identifier in memory; true when it changed.
bool renumberAt(uint8_t *at, const fomDBMap *map) {
    // Works on a copy and replaces only the database part; container, page and slot stay as they
    // were. It does not upgrade the owner, so the caller must have done that before.
    fsmOID oid;
    memcpy(&oid, at, sizeof oid);
    const uint16_t to = renumbered(map, oid.db);
    if (to == 0) return false;
    oid.db = to;
    memcpy(at, &oid, sizeof oid);
    return true;
}

// The identifiers embedded in one element or object of the shape at base.
bool shapeHasLongOids(const ftmEntry *shape) {
    // Only fields flagged as long are counted, since the callers read and write eight-byte
    // identifiers.
    for (uint32_t k = 0; k < shape->shape.num_oids; k++)
        if (shape->shape.oid_fields[k].align->type & ftmAtLongOid) return true;
    return false;
}

// Runs the object's catalog-container walk: each object of (db, oc) is
// handed to step, opened in mode.
template <typename Step> fomResult eachObject(uint16_t db, uint16_t oc, uint8_t mode, Step step) {
    // Page and slot 0 make the handle stand for the container as a whole. The same item handle is
    // passed back to fomNextCN for each step, so a step must not keep it.
    const fomHandle start = fomClosedHandle(fsmOID{db, oc, 0, 0});
    fomItHandle it{};
    fomHandle item{};
    fomResult r = fomIterC1(&start, mode, 1, &it, &item, nullptr, 0);
    while (r == fomSuccess) {
        // Leaving early skips the end of the iteration, so the current object and the iterator are
        // both closed here.
        if (step(&item) != fomSuccess) {
            closeObject(&item);
            fomCloseIterator(&it);
            return fomFailure;
        }
        r = fomNextCN(&it, &item, 0, session());
    }
    // Running out of objects is the normal end, also for an empty container; any other result that
    // stops the loop is a failure.
    return r == fomEnd ? fomSuccess : fomFailure;
}

}  // namespace

extern "C" {

/* ---- The map ------------------------------------------------------------------------------- */

fomResult fomGetOldDBIDs(uint16_t openAs, const char *host, const char *path, fomDBMap *map,
                         int index) {
    fomSessionData *ws = session();
    fsmSessionData *sm = fsmGetWS();
    if (ws == nullptr || sm == nullptr) return fomFailure;
    // The page size first: a file of another size cannot even be read.
    int filePageSize = 0;
    if (fsmGetFilePageSize(host, path, &filePageSize) != fsmOK) return fomFailure;
    if (filePageSize != int(sm->pageSize)) {
        fomErr(fomMsgFilePageSize, filePageSize, path, int(sm->pageSize));
        return fomFailure;
    }
    // Opened by its real names, under which the attach finds it again.
    fomFileId file = {};
    fnmGetRealName(host != nullptr ? host : "", path, file.host, file.path);
    // The attach mode is a switch outside this function, so it is set back right after the open
    // and before the result is tested; otherwise a failed open would leave it on for later opens.
    fsmSetAttachMode(1);
    fsmFileDesc *fd = fsmOpenFile(file.host, file.path, fsmOpenUpdate, ws->bootController, openAs);
    fsmSetAttachMode(0);
    if (fd == nullptr) {
        fomErr(fomMsgDBFileOpen);
        return fomFailure;
    }
    // The id comes from the file itself, not from openAs, which is only the number the file is
    // opened under. It becomes the old id that the renumbering searches for.
    uint32_t old = 0;
    if (fsmGetFileInfo(fd, &old) != fsmOK) return fomFailure;
    map->oldIds[index] = old;
    return fomSuccess;
}

// One differing pair is enough; 0 means that every database keeps its id and no stored identifier
// has to change.
int fomAttachDiffDB(const fomDBMap *map) {
    for (uint32_t i = 0; i < map->count; i++)
        if (map->oldIds[i] != map->newIds[i]) return 1;
    return 0;
}

// Both columns are searched, so a database counts as attached under its old id and under its new
// one. With 5 becoming 9, both 5 and 9 give 0, and 8 gives 1.
int fomAttachFDScope(const fomDBMap *map, uint32_t db) {
    for (uint32_t i = 0; i < map->count; i++)
        if (map->oldIds[i] == db || map->newIds[i] == db) return 0;
    return 1;
}

/* ---- One database ------------------------------------------------------------------------- */

fomResult fomAttachDB(const char *sysName, uint16_t newId, uint16_t partition, const char *host,
                      const char *path, const int32_t *weight, uint16_t oldId, int readOnly) {
    fomSessionData *ws = session();
    if (ws == nullptr) return fomFailure;
    // The name names the files of the images made later.
    if (fomCheckFileNamePart(sysName, fomDBNameMax) != fomSuccess) {
        fomErr(fomMsgInvalidDBName);
        return fomFailure;
    }
    fomFDTab *lfd = nullptr;
    if (fomDoOpenLFD(partition, kUpdate, &lfd) != fomSuccess) return fomFailure;
    // The exclusive lock on the new id and the log entry both come before the first catalog
    // change.
    if (fomLockDBRepl(newId, partition, fomLockX) != fomSuccess) return fomFailure;
    if (!fsmLogCreateDB(newId)) return fomFailure;
    if (fomOpenCatOC(fomGlobalDB, kUpdate) != fomSuccess) return fomFailure;

    fomHandle location;
    if (fomCreateLocObj(fomGlobalDB, newId, &location) != fomSuccess) {
        fomCloseCatOC(fomGlobalDB, kUpdate);
        return fomFailure;
    }
    // The location is filled in before it is handed to fomDoNewDBReplica. It starts without
    // replicas, and snprintf cuts the name to the field and always terminates it.
    auto *l = static_cast<fomDBLocation *>(location.data);
    l->dbId = newId;
    l->flags = uint8_t(readOnly ? 1 : 0);
    l->isFDDB = 0;
    l->numReplicas = 0;
    l->numTieBreakers = 0;
    snprintf(l->name, sizeof l->name, "%s", sysName);

    const uint16_t catalog = fomSystemDBOf(partition);
    if (fomOpenCatOC(catalog, kUpdate) != fomSuccess) {
        fomCloseObj(&location, 0, ws);
        fomCloseCatOC(fomGlobalDB, kUpdate);
        return fomFailure;
    }
    fomFileId file = {};
    fnmGetRealName(host != nullptr ? host : "", path, file.host, file.path);

    fsmFileDesc *fd = nullptr;
    fsmSetAttachMode(1);
    // The image is made from the file that is already there, not from a new one. The open file
    // comes back in fd, which the root page renumbering and fomAddDB need later.
    const fomResult imaged = fomDoNewDBReplica(newId, partition, lfd->controller, &location, weight,
                                               &file, &fd, fomReplExistingFile);
    fsmSetAttachMode(0);
    // The result has three cases: fomFailure leaves the location to be taken back here, success
    // goes on, and any other value means the transaction is already aborted, so nothing is closed
    // or undone.
    if (imaged == fomFailure) {
        // Only the location was made: it goes again.
        const bool undone = fomDeleteLocObj(fomGlobalDB, &location) == fomSuccess;
        fomCloseCatOC(catalog, kUpdate);
        fomCloseCatOC(fomGlobalDB, kUpdate);
        // If the location cannot be deleted, the catalog would keep a database without an image,
        // so the transaction is made to owe an abort.
        if (!undone) {
            fomErr(fomMsgUnrecoverable);
            fsmOweSystemAbort(fomMsgUnrecoverable);
        }
        return fomFailure;
    }
    if (imaged != fomSuccess) return fomFailure;  // the transaction was aborted
    fomCloseObj(&location, 0, ws);

    // From here on the image exists and cannot simply be taken back by hand, so every later
    // failure is signalled and leaves the cleanup to a system abort.
    auto unrecoverable = []() {
        fomErr(fomMsgUnrecoverable);
        fsmOweSystemAbort(fomMsgUnrecoverable);
        return fomFailure;
    };
    if (fomCloseCatOC(catalog, kUpdate) != fomSuccess) {
        fomCloseCatOC(fomGlobalDB, kUpdate);
        return unrecoverable();
    }
    // A file that keeps its id needs no new root pages. Otherwise the attach record is logged
    // before the pages are rewritten; it holds both ids and the real file name, which
    // fomUndoAttachDB uses to open the file and restore the old id.
    if (oldId != newId) {
        bool renumberedRoots = fsmLogAttachDB(oldId, newId, file.host, file.path);
        if (renumberedRoots) {
            fsmSetAttachMode(1);
            renumberedRoots = fsmAttachRootPages(fd, newId, 1, nullptr) == fsmOK;
            fsmSetAttachMode(0);
        }
        if (!renumberedRoots) {
            fomCloseCatOC(fomGlobalDB, kUpdate);
            return unrecoverable();
        }
    }
    if (fomCloseCatOC(fomGlobalDB, kUpdate) != fomSuccess) return unrecoverable();
    // The database is added to the session last, when its root pages carry the new id and both
    // catalogs are closed.
    if (fomAddDB(newId, fd, fomDBModeCreated, 0) != fomSuccess) return unrecoverable();
    return fomSuccess;
}

fomResult fomAttachFixCatalog(const fomDBMap *map, int index) {
    const uint16_t oldId = uint16_t(map->oldIds[index]);
    const uint16_t newId = uint16_t(map->newIds[index]);
    if (fomOpenCatOC(newId, kUpdate) != fomSuccess) {
        fputs("Can't open DB catalog - first time\n", stderr);
        return fomFailure;
    }
    // Opened twice: the second open lasts until commit.
    fsmSetAllowOpenCatalogsAtCommit(1);
    if (fomOpenCatOC(newId, kUpdate) != fomSuccess) {
        fputs("Can't open DB catalog - second time\n", stderr);
        fomCloseCatOC(newId, kUpdate);
        return fomFailure;
    }
    // The names are looked up in the catalog container itself, addressed by the new id because the
    // database is already open under it.
    const fsmOID catalogScope = {newId, fomCatalogContainer, 0, 0};
    // The re-index runs before dbId is overwritten, so it still sees the old value in the object;
    // the reverse order would hide it. The entries of rekeyEntry follow the same order.
    auto rekeyRoot = [&](fomHandle *item) {
        if (fomAttachReIndexDBRoot(item, map, index) != fomSuccess) {
            fputs("Can't re-index fomDBRoot\n", stderr);
            return fomFailure;
        }
        static_cast<fomDBRoot2 *>(item->data)->dbId = newId;
        return fomSuccess;
    };
    auto rekeyEntry = [&](fomHandle *item) {
        if (fomAttachReIndexOC(item, map, index) != fomSuccess) {
            fputs("Can't re-index fomOC \n", stderr);
            return fomFailure;
        }
        static_cast<fomOC2 *>(item->data)->dbId = newId;
        return fomSuccess;
    };
    // The walk opens its objects for update, so the steps write dbId directly without calling
    // forUpdate.
    const fomResult r =
        eachObject(newId, fomCatalogContainer, kUpdate, [&](fomHandle *item) -> fomResult {
            // The slot type is looked at before the class, because it tells whether an object also
            // has a name to be moved.
            const uint8_t type = fsmHanType(&item->ocb->handle);
            const uint32_t cls = fomOCBShape(item->ocb)->typeN;
            switch (type) {
            case kSlotPlain:
                if (cls == fomClassDBRoot) return rekeyRoot(item);
                if (cls == fomClassOCObj) return rekeyEntry(item);
                return fomSuccess;
            case kSlotNamed:
                if (cls == fomClassOCObj) {
                    // The open handle reports the new database id, but the name is still filed
                    // under the old one, so the old identifier is rebuilt before the name is
                    // changed.
                    fsmOID old = idOf(item);
                    old.db = oldId;
                    if (fomAttachFixNames(&old, &catalogScope, oldId, newId) != fomSuccess) {
                        fputs("Error from fomAttachFixNames\n", stderr);
                        return fomFailure;
                    }
                    return rekeyEntry(item);
                }
                return fomSuccess;
            case kSlotKeyedContainer:
                if (cls == fomClassDefaultContObj)
                    static_cast<fomDefaultContObj *>(item->data)->dbId = newId;
                return fomSuccess;
            case kSlotKeyed:
            case kSlotKeyedNamed: return fomSuccess;
            // An unknown slot type is reported and skipped; it does not stop the attach.
            default: fprintf(stderr, "Found a strange object of type - %x\n", type); return fomSuccess;
            }
        });
    // This close matches the first open only, and it runs even when the walk failed; the walk's
    // own result is returned afterwards.
    if (fomCloseCatOC(newId, kUpdate) != fomSuccess) {
        fputs("Can't close DB catalog\n", stderr);
        return fomFailure;
    }
    return r;
}

// The catalog container goes first, with the catalog flag set, and then each other container.
// Objects are walked in read mode and upgraded one by one where an identifier changes.
fomResult fomAttachFixObjects(const fomDBMap *map, int index, fomAttachNameFixList *names) {
    const uint16_t db = uint16_t(map->newIds[index]);
    auto fix = [&](int catalog) {
        // The inner function captures by value because it outlives the call that made it; a
        // reference to the catalog parameter would dangle.
        return [=](fomHandle *item) -> fomResult {
            if (fomAttachFixAssoc(item, map, index, catalog, names) != fomSuccess) {
                fputs("Error on returning from fomAttachFixAssoc\n", stderr);
                return fomFailure;
            }
            return fomSuccess;
        };
    };
    if (fomOpenCatOC(db, kUpdate) != fomSuccess) {
        fputs("Can't open DB catalog\n", stderr);
        return fomFailure;
    }
    const fomResult catalog = eachObject(db, fomCatalogContainer, kRead, fix(1));
    // The catalog is closed before the walk's result is tested, so that it does not stay open
    // after a failed walk.
    if (fomCloseCatOC(db, kUpdate) != fomSuccess) {
        fputs("Can't close DB catalog\n", stderr);
        return fomFailure;
    }
    if (catalog != fomSuccess) return fomFailure;

    fomItHandle it{};
    fomHandle item{};
    fomResult r = fomIterOC(db, kRead, 1, &it, &item, fomItAllContainers);
    while (r == fomSuccess) {
        // The iterator holds the number of the current container. The catalog container is left
        // out here because it was handled above with the other flag.
        const uint16_t container = it.heldOc;
        if (container != fomCatalogContainer &&
            eachObject(db, container, kRead, fix(0)) != fomSuccess) {
            fomCloseIterator(&it);
            return fomFailure;
        }
        r = fomNextOC(&it, &item);
    }
    return r == fomEnd ? fomSuccess : fomFailure;
}

/* ---- One object -------------------------------------------------------------------------------- */

fomResult fomAttachCheckAssoc(fomHandle *object, const fomDBMap *map, fsmOID *place, int kind) {
    (void)kind;  // every place holds the identifier the same way in memory
    fsmOID oid;
    memcpy(&oid, place, sizeof oid);
    const uint16_t to = renumbered(map, oid.db);
    if (to == 0) return fomSuccess;
    // The upgrade comes before the write and only when the id changes. The address in place is
    // used again after it, so this relies on the upgrade leaving the object's memory where it is.
    if (!forUpdate(object)) {
        fputs("Can't update object\n", stderr);
        return fomFailure;
    }
    oid.db = to;
    memcpy(place, &oid, sizeof oid);
    return fomSuccess;
}

// Identifiers are found in three places: fields of the object, varrays whose elements are
// identifiers, and varrays whose elements contain identifier fields. The association array and
// inline members are left to fomAttachFixAssoc.
fomResult fomAttachFixEmbeddedOIDs(const ftmEntry *shape, fomHandle *object, const fomDBMap *map) {
    uint8_t *bytes = static_cast<uint8_t *>(object->data);
    // Renumbering needs the object for update before the first write; the
    // identifiers are looked at first so that an object without one stays
    // as it was read.
    auto renumberIn = [&](uint8_t *at) -> bool {
        fsmOID oid;
        memcpy(&oid, at, sizeof oid);
        if (renumbered(map, oid.db) == 0) return true;
        if (!forUpdate(object)) return false;
        renumberAt(at, map);
        return true;
    };
    for (uint32_t k = 0; k < shape->shape.num_oids; k++) {
        const ftmOidPair &p = shape->shape.oid_fields[k];
        if (!(p.align->type & ftmAtLongOid)) continue;
        if (!renumberIn(bytes + p.offset)) return fomFailure;
    }
    for (uint32_t k = 0; k < shape->shape.nVArray; k++) {
        const ftmVArrayAlignData &v = shape->varrays[k];
        const uint32_t offset = shape->shape.offset[k];
        // These arrays begin with a header or count of their own, so reading them as plain
        // elements would take the wrong bytes for identifiers.
        if (offset == offsetof(fomObjHead, assocs) || (v.align.type & ftmAtInline)) continue;
        const ftmEntry *element = v.align.oidBase;
        // Elements count as identifiers either by the long flag or by their class, number 5001.
        // Other elements are searched only if their shape has at least one long identifier, which
        // avoids opening arrays that cannot change.
        const bool ids = (v.align.type & ftmAtLongOid) ||
                         (element != nullptr && element->typeN == kIdBaseClass);
        const bool embeds = !ids && element != nullptr && shapeHasLongOids(element);
        if (!ids && !embeds) continue;
        if (varrayAbsent(bytes, offset)) continue;
        fomVCB *vcb = openVarray(bytes, offset);
        if (vcb == nullptr) {
            fprintf(stderr, "Error in opening VCB %d", int(k));
            return fomFailure;
        }
        uint32_t count = 0, elementSize = 0;
        fomCalculateVarraySize(vcb, &count, nullptr, nullptr, &elementSize, nullptr, 1);
        uint8_t *first = static_cast<uint8_t *>(ftmGetVArrayHead(vcb));
        if (first == nullptr || count == 0) continue;
        for (uint32_t e = 0; e < count; e++) {
            // Elements are stepped by the size the varray reports: with 24 bytes each and a field
            // at offset 8, the identifier in element 3 lies at 72 + 8 = 80.
            uint8_t *at = first + size_t(e) * elementSize;
            if (ids) {
                if (!renumberIn(at)) return fomFailure;
                continue;
            }
            for (uint32_t j = 0; j < element->shape.num_oids; j++) {
                const ftmOidPair &p = element->shape.oid_fields[j];
                if ((p.align->type & ftmAtLongOid) && !renumberIn(at + p.offset))
                    return fomFailure;
            }
        }
    }
    return fomSuccess;
}

// Works through one object in order: its own database id, the association array with its names,
// the embedded identifiers, then the inline members. An object opened here is closed here on
// success and on failure; one the caller opened stays open.
fomResult fomAttachFixAssoc(fomHandle *object, const fomDBMap *map, int index, int catalog,
                            fomAttachNameFixList *names) {
    const bool openedHere = object->kind == fomHandleClosed;
    if (openedHere && fomOpenObj(object, kRead, 0, session()) != fomSuccess) return fomFailure;
    auto failed = [&]() {
        if (openedHere) closeObject(object);
        return fomFailure;
    };
    const ftmEntry *shape = fomOCBShape(object->ocb);
    const uint16_t oldId = uint16_t(map->oldIds[index]);
    const uint16_t newId = uint16_t(map->newIds[index]);
    const bool ownRenumbered = isRenumbered(map, index);

    if (shape->typeN == fomClassDefaultContObj && ownRenumbered) {
        auto *c = static_cast<fomDefaultContObj *>(object->data);
        // An object that already carries the new id, for instance because fomAttachFixCatalog
        // wrote it, is not upgraded for nothing.
        if (c->dbId != newId) {
            if (!forUpdate(object)) return failed();
            c->dbId = newId;
        }
    }

    // The association array, from its last entry to its first.
    uint8_t *bytes = static_cast<uint8_t *>(object->data);
    if (!varrayAbsent(bytes, offsetof(fomObjHead, assocs))) {
        fomVCB *array = openVarray(bytes, offsetof(fomObjHead, assocs));
        if (array == nullptr) return failed();
        const fsmOID self = idOf(object);
        // Going downwards matters because clearing the last entry lowers the count. With three
        // entries, clearing entry 2 leaves entries 1 and 0 at their places, still to be visited.
        for (uint32_t i = fomAssocCount(array); i-- > 0;) {
            uint32_t number = 0;
            fsmOID target{};
            fomAssocEntryAt(array, i, &number, &target);
            // A hole has no target, so there is nothing to renumber.
            if (number == 0 && target.db == 0) continue;
            fsmOID renamed = target;
            const uint16_t to = renumbered(map, target.db);
            if (to != 0) {
                if (!forUpdate(object)) {
                    fputs("Error fomAttachCheckAssoc - non-inlines \n", stderr);
                    return failed();
                }
                renamed.db = to;
                // The array address is fetched after the upgrade, and only the identifier is
                // overwritten; the four bytes of the number before it stay.
                uint8_t *entries = static_cast<uint8_t *>(fomVarBytes(array)) + kAssocHeader;
                memcpy(entries + size_t(i) * kAssocEntry + sizeof number, &renamed,
                       sizeof renamed);
            }
            // Names of catalog objects are moved by fomAttachFixCatalog, and other associations
            // need no more than the new target id.
            if (catalog || (number & fomAssocMatchMask) != kScopeName) continue;
            // The test uses the target as it was stored, while the branches below use the
            // renumbered scope.
            if (fomAttachFDScope(map, target.db)) {
                // A scope of a database that is not attached: the name goes.
                if (!forUpdate(object)) {
                    fputs("FD scope - can't update object\n", stderr);
                    return failed();
                }
                fomAssocClearEntry(array, i);
            } else if (renamed.db == newId && ownRenumbered) {
                // The scope lies in this same database, so its names can be changed at once. If 5
                // becomes 9, object 9-2-3-4 is looked up as 5-2-3-4 in the scope's new identifier.
                // When the object's own id stays, its name entry stays valid and no branch
                // applies.
                fsmOID old = self;
                old.db = oldId;
                if (fomAttachFixNames(&old, &renamed, oldId, newId) != fomSuccess) {
                    fputs("Error from fomAttachFixNames\n", stderr);
                    return failed();
                }
            } else if (ownRenumbered) {
                // The scope's database may not be renumbered yet.
                if (fomAttachSaveNames(names, &self, &renamed, uint32_t(index)) != fomSuccess) {
                    fputs("Error from fomAttachSaveNames\n", stderr);
                    return failed();
                }
            }
        }
    }

    if (fomAttachFixEmbeddedOIDs(shape, object, map) != fomSuccess) {
        fputs("Error from fomAttachFixEmbeddedOIDs\n", stderr);
        return failed();
    }

    for (uint32_t k = 0; k < shape->shape.num_inlines; k++) {
        const ftmInlinePair &p = shape->shape.inline_assocs[k];
        const ftmAssocShape *a = p.assoc;
        if (a == nullptr || a->inline_mode == 2) continue;  // short identifiers
        if (!a->to_many) {
            // A to-one member holds its identifier directly in the object, so the place is passed
            // as it is.
            if (fomAttachCheckAssoc(object, map, reinterpret_cast<fsmOID *>(bytes + p.offset),
                                    fomAttachPlaceToOne) != fomSuccess) {
                fputs("Error - fomAttachCheckAssoc - to-one inlines\n", stderr);
                return failed();
            }
            continue;
        }
        if (varrayAbsent(bytes, p.offset)) continue;
        fomVCB *vcb = openVarray(bytes, p.offset);
        if (vcb == nullptr) return failed();
        uint8_t *head = static_cast<uint8_t *>(fomVarBytes(vcb));
        uint32_t count = 0;
        memcpy(&count, head, sizeof count);
        // The identifiers follow the four-byte count without gaps, so number 2 lies at 4 + 16 =
        // 20. An empty array has count 0 and the loop does not run.
        for (uint32_t e = count; e-- > 0;) {
            if (fomAttachCheckAssoc(object, map,
                                    reinterpret_cast<fsmOID *>(head + kInlineHeader + size_t(e) * sizeof(fsmOID)),
                                    fomAttachPlaceToMany) != fomSuccess) {
                fputs("Error - fomAttachCheckAssoc - long to-many inlines\n", stderr);
                return failed();
            }
        }
    }
    if (openedHere) closeObject(object);
    return fomSuccess;
}

/* ---- Names ------------------------------------------------------------------------------------ */

fomResult fomAttachFixNames(const fsmOID *object, const fsmOID *scope, uint16_t oldId,
                            uint16_t newId) {
    // The database part is replaced in both copies, so callers may pass the object under either
    // id. The scope is used as given and must already be reachable under that identifier.
    fsmOID old = *object;
    old.db = oldId;
    fsmOID renamed = *object;
    renamed.db = newId;
    char name[1024];
    uint16_t length = 0;
    // The name has to be read first, since the next step deletes the only entry it is read from
    // here.
    if (fomGetName(scope, &old, name, int(sizeof name), &length) != fomSuccess) {
        fprintf(stderr, "Error from fomGetName for %d-%d-%d-%d\n", old.db, old.oc, old.page,
                old.slot);
        return fomFailure;
    }
    // The old entry goes before the new one is made, so the scope does not hold the same name
    // twice. A failure in between leaves the object without a name, and the caller has to give up
    // the attach.
    if (fomDelNByOID(scope, fomNameHashKind, &old) != fomSuccess) {
        fprintf(stderr, "Could not delete named object - %s\n", name);
        return fomFailure;
    }
    if (fomCreateName(scope, fomNameHashKind, name, int(length), &renamed) != fomSuccess) {
        fprintf(stderr, "Error from fomCreateName for %d-%d-%d-%d\n", renamed.db, renamed.oc,
                renamed.page, renamed.slot);
        return fomFailure;
    }
    return fomSuccess;
}

fomResult fomAttachSaveNames(fomAttachNameFixList *names, const fsmOID *object,
                             const fsmOID *scope, uint32_t index) {
    // The list is full when the count equals the room of its blocks, which also holds for a new
    // list (0 = 0), so the first call allocates. The old block is freed only after copying, and a
    // failed allocation leaves the list as it was.
    if (names->count == names->blocks * fomAttachNameFixBlock) {
        const size_t room = size_t(names->blocks + 1) * fomAttachNameFixBlock;
        auto *grown = static_cast<fomAttachNameFix *>(fosMalloc(room * sizeof(fomAttachNameFix)));
        if (grown == nullptr) {
            fputs("fomAttachSaveNames:  error from fosMalloc\n", stderr);
            return fomFailure;
        }
        if (names->entries != nullptr) {
            memcpy(grown, names->entries, names->count * sizeof(fomAttachNameFix));
            fosFree(names->entries);
        }
        names->entries = grown;
        names->blocks++;
    }
    // Object and scope are stored by value because the caller passes its own local variables; the
    // index leads back to the pair of ids in the map.
    names->entries[names->count++] = fomAttachNameFix{*object, *scope, index};
    return fomSuccess;
}

// To be called once the databases of the saved scopes have been renumbered, because the scopes
// were stored with their new ids. It stops at the first failure and does not free the list.
fomResult fomAttachProcessNames(fomAttachNameFixList *names, const fomDBMap *map) {
    for (uint32_t i = 0; i < names->count; i++) {
        const fomAttachNameFix &e = names->entries[i];
        if (fomAttachFixNames(&e.object, &e.scope, uint16_t(map->oldIds[e.index]),
                              uint16_t(map->newIds[e.index])) != fomSuccess) {
            fputs("Error from fomAttachFixNames\n", stderr);
            return fomFailure;
        }
    }
    return fomSuccess;
}

// The list is set back to empty, so it can be filled again or freed a second time without harm.
void fomAttachFreeNames(fomAttachNameFixList *names) {
    if (names->entries != nullptr) fosFree(names->entries);
    *names = fomAttachNameFixList{};
}

/* ---- Undo ------------------------------------------------------------------------------------- */

fomResult fomUndoAttachDB(const fsmLogRecAttachDB *record, const fsmOMRecList *images) {
    fomSessionData *ws = session();
    const char *host = record->host != nullptr ? record->host : "";
    const char *path = record->path != nullptr ? record->path : "";
    fsmSetAttachMode(1);
    // The file is opened under the new id, as the attach left it, while the id to be restored
    // comes from the log record.
    fsmFileDesc *fd = fsmOpenFile(host, path, fsmOpenUpdate, ws->bootController, record->newDbId);
    fsmSetAttachMode(0);
    if (fd == nullptr) {
        fomErr(fomMsgDBFileOpen);
        return fomFailure;
    }
    std::vector<ocDisk> roots;
    fsmAttachImages before{nullptr, nullptr, 0};
    // Container records are copied, but the file page is kept as a pointer, so the images must
    // live until fsmAttachRootPages has returned. If several pages qualify, the last one in the
    // list is used.
    for (const fsmOMRecList *i = images; i != nullptr; i = i->next) {
        if (i->kind == FSM_LOG_UPDATE_OC && i->record->update.oc != nullptr) {
            roots.push_back(*i->record->update.oc);
        } else if (i->kind == FSM_LOG_FPMAP && i->record->fpmap.page != nullptr) {
            // Page 0 is written back as journalled, so only a journal of
            // this machine's form holds it as the file had it (a reader of
            // another form converts the image as a map page).
            const auto *page = static_cast<const fsmPG *>(i->record->fpmap.page);
            if (page->pNum == 0 && page->arch == fsmLocalMachType) before.filePage = page;
        }
    }
    // The address is taken after the loop because adding to the vector can move its storage.
    before.roots = roots.data();
    before.rootCount = uint32_t(roots.size());
    const bool imaged = before.filePage != nullptr || !roots.empty();
    // Without images the file is rewritten only when it still carries the
    // new id (the page undo has normally put its pages back already).
    uint32_t carried = 0;
    if (fsmGetFileInfo(fd, &carried) != fsmOK) return fomFailure;
    // With the old id in the file and no images there is nothing left to undo. If images exist,
    // the root pages are rewritten from them even when the id is already the old one.
    if (carried == record->oldDbId && !imaged) return fomSuccess;
    fsmSetAttachMode(1);
    const fsmResult r = fsmAttachRootPages(fd, record->oldDbId, 0, imaged ? &before : nullptr);
    fsmSetAttachMode(0);
    return r == fsmOK ? fomSuccess : fomFailure;
}

}  // extern "C"
