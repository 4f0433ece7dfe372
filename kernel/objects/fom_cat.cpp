// Catalog entries: keys, the core operations on one catalog object and its
// index entry, the families per catalog class and the iterations.
#include "objects/fom_cat.h"

#include <cstdio>
#include <cstring>

#include "index/fim.h"
#include "index/fim_cat.h"
#include "index/fim_rec.h"
#include "objects/fom_assoc.h"
#include "objects/fom_catcls.h"
#include "objects/fom_name.h"
#include "objects/fom_obj.h"
#include "objects/fom_oc.h"
#include "objects/fom_ocb.h"
#include "objects/fom_page.h"
#include "objects/fom_session.h"
#include "objects/fom_var.h"
#include "storage/objects/fsm_obj.h"
#include "storage/containers/fsm_ocset.h"
#include "types/ftm.h"

namespace {

// A third mode, 0, has no constant here: lookups and iterations given it hand back a closed handle
// and open nothing.
constexpr uint8_t kRead = 1;
constexpr uint8_t kUpdate = 2;

// The index stores an object as 32 bits, page in the low half and slot in the high half:
// 0x00030012 is page 0x12, slot 3. The database and container are not stored, so a value has a
// meaning only together with the database whose catalog index held it.
fsmOID catOid(uint16_t db, uint32_t value) {
    return fsmOID{db, fomCatalogContainer, uint16_t(value & 0xFFFF), uint16_t(value >> 16)};
}
uint32_t shortIdOf(const fsmOID &oid) { return uint32_t(oid.page) | (uint32_t(oid.slot) << 16); }

// The OID comes by value, so a caller may pass one taken from the handle that is being cleared.
void setClosedHandle(fomHandle *h, const fsmOID oid) {
    memset(h, 0, sizeof *h);
    h->kind = fomHandleClosed;
    h->oid = oid;
}

// The session's catalog descriptor bound to the catalog index of db; null
// after the signal (2568 when the catalog container is not open).
fimDesc *bindCatalog(uint16_t db) {
    // The session has one catalog descriptor, which each call binds again. Search data or a
    // position left by an earlier call must not be relied on after another catalog operation, so
    // callers set their keys anew after every bind.
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) {
        fomErr(fomMsgNoSessionBlock);
        return nullptr;
    }
    if (fsmOcOpenMode(db, fomCatalogContainer) == 0) {
        fomErr(fomMsgCatNotOpen);
        return nullptr;
    }
    if (ws->catIndexDesc == nullptr && fomInitCacheIndex() != fomSuccess) return nullptr;
    if (!fimFindOMcatIndex(db, fomCatalogContainer, ws->catIndexDesc)) return nullptr;
    return ws->catIndexDesc;
}

// Field 0 is the catalog key, field 1 the object's short id. Only an insertion knows the short id;
// searches, deletions and iterations pass null for it and go by the key alone.
void setSearch(fimDesc *d, uint32_t key, const uint32_t *value) {
    fimSetKeyData(d, 0, fimOpEQ, &key);
    fimSetKeyData(d, 1, fimOpEQ, value);
}

// The OID of an open or closed handle; false for an open handle without
// an object.
bool handleOid(const fomHandle *h, fsmOID *oid) {
    if (h->kind == fomHandleClosed) {
        *oid = h->oid;
        return true;
    }
    if (h->ocb == nullptr) return false;
    *oid = fomOCBOid(h->ocb);
    return true;
}

// Opens a closed handle for read, keeping track of whether it did.
bool openForRead(fomHandle *h, bool *opened) {
    *opened = false;
    // A handle that is already open stays as it is and *opened stays false, so that closeIfOpened
    // does not end an open that belongs to the caller.
    if (h->kind != fomHandleClosed) return h->ocb != nullptr;
    if (fomOpenObj2(h, kRead, fomGetWS()) != fomSuccess) return false;
    *opened = true;
    return true;
}
void closeIfOpened(fomHandle *h, bool opened) {
    if (opened) fomCloseObj(h, 0, fomGetWS());
}

// The cast is unchecked: T must be the object's stored class, and the pointer is good only while
// the handle is open.
template <typename T> T *bytesOf(const fomHandle *h) { return static_cast<T *>(h->data); }

// The names of the object go with it: every scope its association array
// names (number 0x040003EC) loses the object's records.
fomResult dropNames(fomOCB *ocb) {
    // The slot's type flag tells whether the object has names at all, which spares unnamed objects
    // the opening of their association array.
    if (!(fsmHanType(&ocb->handle) & fomSlotNamed)) return fomSuccess;
    fomVCB *array = fomOCBGroup(ocb);
    if (array == nullptr || array->handle.slot == fomVarrayAbsent) return fomSuccess;
    if (array->handle.slot >= fomVarrayNotOpen && fomOpenVar(array, fomGetWS()) != fomSuccess)
        return fomFailure;
    const fsmOID named = fomOCBOid(ocb);
    const uint8_t *b = static_cast<const uint8_t *>(fomVarBytes(array));
    uint32_t count = 0;
    // The array starts with its element count; elements follow from byte 8, 12 bytes each: a
    // 4-byte association number, then the OID as four 16-bit parts. Element 2 thus has its number
    // at byte 32 and its OID at byte 36.
    memcpy(&count, b, 4);
    for (uint32_t i = 0; i < count; i++) {
        uint32_t number = 0;
        uint16_t t[4];
        memcpy(&number, b + 8 + 12 * i, 4);
        memcpy(t, b + 12 + 12 * i, sizeof t);
        // Only the bits under the mask are compared, so numbers that differ from the name
        // association outside it still count as names.
        if ((number & fomAssocMatchMask) != (fomAssocNameOnObject & fomAssocMatchMask)) continue;
        const fsmOID scope{t[0], t[1], t[2], t[3]};
        // A failure stops the loop at once; scopes handled before it have already lost their
        // records, and nothing here restores them.
        if (fomDelNByOID(&scope, fomOidHashKind, &named) != fomSuccess) return fomFailure;
    }
    return fomSuccess;
}

// Turns "no such entry" into a signalled failure when a message is given; with message 0 the
// caller gets fomEnd. Other failures pass through without a further signal from here.
fomResult lookupOrProbe(uint16_t db, uint32_t key, uint8_t mode, fomHandle *out, int message,
                        int arg1, int arg2, int arg3) {
    const fomResult r = open_one_cat_obj(db, key, mode, out);
    if (r == fomEnd && message != 0) {
        fomErr(message, arg1, arg2, arg3);
        return fomFailure;
    }
    return r;
}

}  // namespace

extern "C" {

/* ---- Core ------------------------------------------------------------------------ */

fomResult add_cat_entry(uint16_t db, uint32_t key, const fsmOID *object) {
    fimDesc *d = bindCatalog(db);
    if (d == nullptr) return fomFailure;
    const uint32_t value = shortIdOf(*object);
    setSearch(d, key, &value);
    const int r = fimNewIObj(d);
    // The descriptor is unpinned before the result is looked at, so the failure path releases it
    // too.
    fimUnpinDesc(d);
    if (r != fimSuccess) {
        fomErr(fomMsgCatEntryCreate);
        return fomFailure;
    }
    return fomSuccess;
}

fomResult make_one_cat_obj(uint16_t db, uint32_t key, uint32_t type, fomHandle *out) {
    // Tested before the object is made; add_cat_entry would find the closed container only after
    // the object had been created.
    if (fsmOcOpenMode(db, fomCatalogContainer) == 0) {
        fomErr(fomMsgCatNotOpen);
        return fomFailure;
    }
    // Page 0 and slot 0 name no particular neighbour: the handle only tells fomNewObj which
    // container the object belongs in.
    fomHandle nearH;
    setClosedHandle(&nearH, fsmOID{db, fomCatalogContainer, 0, 0});
    if (fomNewObj(type, &nearH, out, 0, 0, 0, nullptr) != fomSuccess) {
        fomErr(fomMsgCatEntryCreate);
        return fomFailure;
    }
    const fsmOID oid = fomOCBOid(out->ocb);
    if (add_cat_entry(db, key, &oid) != fomSuccess) {
        // Nothing is half made: the object goes with its entry.
        fomCatDeleteObject(out);
        // The handle still carries the OID of the object just deleted; it is cleared so the caller
        // cannot open that OID later. On success the handle comes back open instead.
        setClosedHandle(out, fsmOID{0, 0, 0, 0});
        return fomFailure;
    }
    return fomSuccess;
}

fomResult open_one_cat_obj(uint16_t db, uint32_t key, uint8_t mode, fomHandle *out) {
    fimDesc *d = bindCatalog(db);
    if (d == nullptr) return fomFailure;
    setSearch(d, key, nullptr);
    const int r = fimSrchBTree(d, 0);
    uint32_t value = 0;
    // The value is copied out before the unpin, since the entry field belongs to the position the
    // descriptor holds.
    if (r == fimSuccess) value = fimGetUint32(fimEntryField(d, 1));
    fimUnpinDesc(d);
    // Three outcomes are kept apart: 0 is a failed search, fimSuccess a hit, and anything else
    // means the key is not there, which is reported as fomEnd without a signal.
    if (r == 0) return fomFailure;
    if (r != fimSuccess) return fomEnd;
    // A null handle makes the call a pure test for the entry.
    if (out == nullptr) return fomSuccess;
    setClosedHandle(out, catOid(db, value));
    if (mode == 0) return fomSuccess;
    return fomOpenObj2(out, mode, fomGetWS()) == fomSuccess ? fomSuccess : fomFailure;
}

// Only page and slot go into the entry, so the object must lie in the catalog container of db
// itself; an object from elsewhere would be looked up at the wrong place.
fomResult index_one_cat_obj(uint16_t db, uint32_t key, const fomHandle *object) {
    fsmOID oid{};
    if (!handleOid(object, &oid)) {
        fomErr(fomMsgHandleNoObject);
        return fomFailure;
    }
    return add_cat_entry(db, key, &oid);
}

// Takes out the entry only; the object stays in its container and can be indexed again under
// another key, as the re-indexing at attach does.
fomResult remove_one_cat_obj(uint16_t db, uint32_t key) {
    fimDesc *d = bindCatalog(db);
    if (d == nullptr) return fomFailure;
    // An entry that is not there is a refused deletion, not a success.
    setSearch(d, key, nullptr);
    int r = fimSrchBTree(d, 0);
    fimUnpinDesc(d);
    if (r == fimSuccess) {
        // The search has used the descriptor and it was unpinned since, so the key is set again
        // for the deletion.
        setSearch(d, key, nullptr);
        r = fimDelIObj(d);
        fimUnpinDesc(d);
        // fimPositionSet also counts as a completed deletion.
        if (r == fimSuccess || r == fimPositionSet) return fomSuccess;
    }
    fomErr(fomMsgCatEntryDelete);
    return fomFailure;
}

fomResult delete_one_cat_obj(uint16_t db, uint32_t key, fomHandle *object) {
    // The entry goes first: when the key is not in the index, the object is left untouched. If the
    // object's deletion fails afterwards, the entry is not put back here.
    if (remove_one_cat_obj(db, key) != fomSuccess) return fomFailure;
    return fomCatDeleteObject(object);
}

fomResult fomCatDeleteObject(fomHandle *object) {
    fomSessionData *ws = fomGetWS();
    // Whatever state the handle comes in, the object must be open for update from here on: a
    // closed handle is opened so, and an object open in another mode is upgraded.
    if (object->kind == fomHandleClosed) {
        if (fomOpenObj2(object, kUpdate, ws) != fomSuccess) return fomFailure;
    } else if (object->ocb == nullptr) {
        fomErr(fomMsgHandleNoObject);
        return fomFailure;
    } else if (fomOCBMode(object->ocb) != kUpdate && fomDoUpdateObj(object->ocb) != fomSuccess) {
        return fomFailure;
    }
    fomOCB *ocb = object->ocb;
    // Names go while the association array can still be read; the loop below deletes the object's
    // variable arrays.
    if (dropNames(ocb) != fomSuccess) return fomFailure;
    const ftmEntry *shape = fomOCBShape(ocb);
    for (uint32_t i = 0; i < shape->shape.nVArray; i++) {
        fomVCB *v = fomVcbN(ocb, i);
        if (v != nullptr && v->handle.slot != fomVarrayAbsent && fomDeleteVar(v) != fomSuccess)
            return fomFailure;
    }
    // Every open of the object ends here: it is shut down to its disk form
    // (also in hot mode) before its slot goes.
    const fsmOID oid = fomOCBOid(ocb);
    ocb->handle.openCount = 0;
    fsmObjUnpin(ocb->handle.pBc);
    // The caller's handle is closed before the shutdown, so it no longer points at the control
    // block being shut down. The OID was copied beforehand for the same reason.
    setClosedHandle(object, oid);
    if (fomShutdownObject(ocb, ws, nullptr) != fomSuccess) return fomFailure;
    fsmOID target = oid;
    fsmHandle sh{};
    uint8_t type = 0;
    // The object manager has let go of the object, so the slot is opened again by OID at the
    // storage level and deleted there.
    if (fsmOpenVar(&target, kUpdate, &sh, &type, 1, 0, nullptr) != fsmOK ||
        fsmDeleteVar(&sh, 1) != fsmOK)
        return fomFailure;
    ws->stats[fomStatObjectsDeleted]++;
    return fomSuccess;
}

/* ---- Create ------------------------------------------------------------------------ */

fomResult fomCreateFDRoot(uint16_t db, fomHandle *out) {
    // Key 0 belongs to the FD root. Other keys have a database or partition id in the high half
    // and a sub-part in the low half, so container 9 of database 5 is 0x00050009.
    return make_one_cat_obj(db, 0, fomClassFDRoot, out);
}
fomResult fomCreateDBRoot(uint16_t db, fomHandle *out) {
    return make_one_cat_obj(db, fomCatKeyOf(db, 0), fomClassDBRoot, out);
}
fomResult fomCreateDBObj(uint16_t db, uint16_t dbid, fomHandle *out) {
    // The high half is the described database, not the catalog's own. With dbid equal to db the
    // key would be that of the database root.
    return make_one_cat_obj(db, fomCatKeyOf(dbid, 0), fomClassDBObj, out);
}
fomResult fomCreateLFDObj(uint16_t db, uint16_t partition, fomHandle *out) {
    return make_one_cat_obj(db, fomCatKeyOf(partition, fomCatSubPartition), fomClassLFDObj, out);
}
fomResult fomCreateLocObj(uint16_t db, uint16_t dbid, fomHandle *out) {
    return make_one_cat_obj(db, fomCatKeyOf(dbid, fomCatSubLocation), fomClassLocObj, out);
}
fomResult fomCreateOCObj(uint16_t db, uint16_t container, fomHandle *out) {
    return make_one_cat_obj(db, fomCatKeyOf(db, container), fomClassOCObj, out);
}
fomResult fomCreateOCLoc(uint16_t db, uint16_t dbid, uint16_t container, fomHandle *out) {
    // Differs from a container object's key only in the high half, which names the database that
    // owns the container rather than the one holding this catalog.
    return make_one_cat_obj(db, fomCatKeyOf(dbid, container), fomClassOCLoc, out);
}

/* ---- Lookup and probe ---------------------------------------------------------------- */

fomResult fomLookupFDRoot(uint16_t db, fomHandle *out, uint8_t mode) {
    return lookupOrProbe(db, 0, mode, out, fomMsgNoFDRoot, db, 0, 0);
}
fomResult fomOpenCatFDRoot(uint16_t db, fomHandle *out, uint8_t mode) {
    // On success the catalog container stays open and the caller has to close it; only a failed
    // lookup closes it here.
    if (fomOpenCatOC(db, mode) != fomSuccess) return fomFailure;
    if (fomLookupFDRoot(db, out, mode) != fomSuccess) {
        fomCloseCatOC(db, mode);
        return fomFailure;
    }
    return fomSuccess;
}
fomResult fomLookupDBRoot(fomHandle *out, uint16_t db, uint8_t mode) {
    return lookupOrProbe(db, fomCatKeyOf(db, 0), mode, out, fomMsgNoDBRoot, db, 0, 0);
}
fomResult fomLookupDBObj(uint16_t db, fomHandle *out, uint16_t dbid, uint8_t mode) {
    // Id 0 must not reach the index: its key would be 0, which finds the FD root instead of a
    // database object.
    if (dbid == 0) return fomErr(fomMsgNoSuchDB, 0), fomFailure;
    return lookupOrProbe(db, fomCatKeyOf(dbid, 0), mode, out, fomMsgNoSuchDB, dbid, 0, 0);
}
fomResult fomLookupLocObj(uint16_t db, fomHandle *out, uint16_t dbid, uint8_t mode) {
    if (dbid == 0) return fomErr(fomMsgNoSuchDB, 0), fomFailure;
    return lookupOrProbe(db, fomCatKeyOf(dbid, fomCatSubLocation), mode, out, fomMsgNoSuchDB, dbid,
                         0, 0);
}
fomResult fomLookupLFDObj(uint16_t db, fomHandle *out, uint16_t partition, uint8_t mode) {
    if (partition == 0) return fomErr(fomMsgNoSuchPartition, 0), fomFailure;
    return lookupOrProbe(db, fomCatKeyOf(partition, fomCatSubPartition), mode, out,
                         fomMsgNoSuchPartition, partition, 0, 0);
}
fomResult fomLookupOCObj(fomHandle *out, uint16_t db, uint16_t container, uint8_t mode) {
    // Container 0 would form the key of the database root, so it is refused before the search.
    if (container == 0) return fomErr(fomMsgNoSuchContainer, db, 0), fomFailure;
    return lookupOrProbe(db, fomCatKeyOf(db, container), mode, out, fomMsgNoSuchContainer, db,
                         container, 0);
}
fomResult fomLookupOCLoc(fomHandle *out, uint16_t db, uint16_t dbid, uint16_t container,
                         uint8_t mode) {
    if (container == 0) return fomErr(fomMsgNoOCLoc, dbid, 0, db), fomFailure;
    return lookupOrProbe(db, fomCatKeyOf(dbid, container), mode, out, fomMsgNoOCLoc, dbid,
                         container, db);
}

fomResult fomProbeCatDBObj(uint16_t db, fomHandle *out, uint16_t dbid, uint8_t mode) {
    // Database 0 counts as simply not there and signals nothing. The partition probe below treats
    // id 0 as a signalled failure, and the container probes fail on it silently.
    if (dbid == 0) return fomEnd;
    return open_one_cat_obj(db, fomCatKeyOf(dbid, 0), mode, out);
}
fomResult fomProbeCatLocObj(uint16_t db, fomHandle *out, uint16_t dbid, uint8_t mode) {
    if (dbid == 0) return fomEnd;
    return open_one_cat_obj(db, fomCatKeyOf(dbid, fomCatSubLocation), mode, out);
}
fomResult fomProbeCatLFDObj(uint16_t db, fomHandle *out, uint16_t partition, uint8_t mode) {
    if (partition == 0) return fomErr(fomMsgNoSuchPartition, 0), fomFailure;
    return open_one_cat_obj(db, fomCatKeyOf(partition, fomCatSubPartition), mode, out);
}
fomResult fomProbeOCObj(fomHandle *out, uint16_t db, uint16_t container, uint8_t mode) {
    if (container == 0) return fomFailure;
    return open_one_cat_obj(db, fomCatKeyOf(db, container), mode, out);
}
fomResult fomProbeOCLoc(fomHandle *out, uint16_t db, uint16_t dbid, uint16_t container,
                        uint8_t mode) {
    if (container == 0) return fomFailure;
    return open_one_cat_obj(db, fomCatKeyOf(dbid, container), mode, out);
}

/* ---- Index an existing object --------------------------------------------------------- */

fomResult fomIndexFDRoot(uint16_t db, const fomHandle *o) { return index_one_cat_obj(db, 0, o); }
fomResult fomIndexDBRoot(uint16_t db, const fomHandle *o) {
    return index_one_cat_obj(db, fomCatKeyOf(db, 0), o);
}
// The ids given here should equal those stored in the object: deletion later builds the key from
// the object's own fields and would miss an entry made under other ids.
fomResult fomIndexDBObj(uint16_t db, uint16_t dbid, const fomHandle *o) {
    return index_one_cat_obj(db, fomCatKeyOf(dbid, 0), o);
}
fomResult fomIndexLocObj(uint16_t db, uint16_t dbid, const fomHandle *o) {
    return index_one_cat_obj(db, fomCatKeyOf(dbid, fomCatSubLocation), o);
}
fomResult fomIndexLFDObj(uint16_t db, uint16_t partition, const fomHandle *o) {
    return index_one_cat_obj(db, fomCatKeyOf(partition, fomCatSubPartition), o);
}
fomResult fomIndexOCObj(uint16_t db, uint16_t container, const fomHandle *o) {
    return index_one_cat_obj(db, fomCatKeyOf(db, container), o);
}
fomResult fomIndexOCLoc(uint16_t db, uint16_t dbid, uint16_t container, const fomHandle *o) {
    return index_one_cat_obj(db, fomCatKeyOf(dbid, container), o);
}

/* ---- Delete and remove --------------------------------------------------------------- */

namespace {

// The key a catalog object carries, read from the object itself.
enum KeyFrom { kFromDB, kFromLoc, kFromLFD, kFromOCLoc };

// The value of from must fit the object's class, as the bytes are read through that class without
// a check. The key is complete before the handle is closed again, so it stays usable after the
// object is gone.
bool keyOfObject(fomHandle *object, KeyFrom from, uint32_t *key) {
    bool opened = false;
    if (!openForRead(object, &opened)) return false;
    switch (from) {
    case kFromDB: *key = fomCatKeyOf(bytesOf<fomDB2>(object)->dbId, 0); break;
    case kFromLoc:
        *key = fomCatKeyOf(bytesOf<fomDBLocation>(object)->dbId, fomCatSubLocation);
        break;
    case kFromLFD:
        *key = fomCatKeyOf(bytesOf<fomLFD>(object)->info.partitionId, fomCatSubPartition);
        break;
    case kFromOCLoc: {
        const fomOCLoc *l = bytesOf<fomOCLoc>(object);
        *key = fomCatKeyOf(l->dbId, l->ocId);
        break;
    }
    }
    closeIfOpened(object, opened);
    return true;
}

// db names the catalog to search, while the key comes from the object: deleting the location of
// database 7 from database 1's catalog looks up id 7 in the index of database 1.
fomResult deleteByObjectKey(uint16_t db, fomHandle *object, KeyFrom from) {
    uint32_t key = 0;
    if (!keyOfObject(object, from, &key)) return fomFailure;
    return delete_one_cat_obj(db, key, object);
}

}  // namespace

fomResult fomDeleteDBObj(uint16_t db, fomHandle *o) { return deleteByObjectKey(db, o, kFromDB); }
fomResult fomDeleteLFDObj(uint16_t db, fomHandle *o) { return deleteByObjectKey(db, o, kFromLFD); }
fomResult fomDeleteLocObj(uint16_t db, fomHandle *o) { return deleteByObjectKey(db, o, kFromLoc); }
fomResult fomDeleteOCLoc(uint16_t db, fomHandle *o) { return deleteByObjectKey(db, o, kFromOCLoc); }

fomResult fomDeleteOCObj(fomHandle *object) {
    bool opened = false;
    if (!openForRead(object, &opened)) return fomFailure;
    const fomOC2 *e = bytesOf<fomOC2>(object);
    // Both ids are copied while the object is open; the entry pointer must not be used after the
    // close. The catalog searched is that of the object's own database.
    const uint16_t db = e->dbId;
    const uint32_t key = fomCatKeyOf(db, e->ocId);
    closeIfOpened(object, opened);
    const fomResult probe = open_one_cat_obj(db, key, 0, nullptr);
    // fomFailure means the index could not be searched, and then the object is deleted alone. A
    // missing entry gives fomEnd and goes on to the normal deletion, which refuses it.
    if (probe == fomFailure) return fomCatDeleteObject(object);
    return delete_one_cat_obj(db, key, object);
}

// The object itself stays; only its location key leaves the index.
fomResult fomRemoveLocObj(uint16_t db, fomHandle *object) {
    uint32_t key = 0;
    if (!keyOfObject(object, kFromLoc, &key)) return fomFailure;
    return remove_one_cat_obj(db, key);
}

fomResult fomRemoveOCObj(fomHandle *) { return fomSuccess; }

/* ---- Iterations ------------------------------------------------------------------------ */

namespace {

// The entry at or after key (sub-part 0) or after it; 2000 with the entry's
// key and value, 2001 at the end, 0 failure.
fomResult nextEntry(uint16_t db, uint32_t key, bool after, uint32_t *foundKey,
                    uint32_t *foundValue) {
    // No position survives between calls: each step binds the descriptor again and starts from the
    // key. Callers may therefore open objects or run other catalog operations between two steps.
    fimDesc *d = bindCatalog(db);
    if (d == nullptr) return fomFailure;
    setSearch(d, key, nullptr);
    const int r = after ? fimNextICatItr(d) : fimStartICatItr(d);
    if (r == 0) return fomFailure;
    if (r != fimSuccess) return fomEnd;
    const void *k = fimEntryField(d, 0);
    const void *v = fimEntryField(d, 1);
    if (k == nullptr || v == nullptr) return fomEnd;
    *foundKey = fimGetUint32(k);
    *foundValue = fimGetUint32(v);
    return fomSuccess;
}

fomResult deliver(uint16_t db, uint32_t value, fomHandle *out, uint8_t mode) {
    if (out == nullptr) return fomSuccess;
    setClosedHandle(out, catOid(db, value));
    if (mode == 0) return fomSuccess;
    return fomOpenObj2(out, mode, fomGetWS()) == fomSuccess ? fomSuccess : fomFailure;
}

// These low halves mark roots, database objects, partitions and locations, so an entry carrying
// one of them is not a container.
bool isSpecialSub(uint16_t sub) {
    return sub == fomCatSubRoot || sub == fomCatSubPartition || sub == fomCatSubLocation;
}

}  // namespace

// position holds the database and the last container delivered, with 0 to start. In database 3,
// key 0x00030000 is skipped as the root, 0x00030009 sets the position to 9, and 0x00040000 ends
// the iteration.
fomResult fomCatNextOCEntry(uint16_t position[2], fomHandle *out, uint8_t mode, uint8_t skip) {
    const uint16_t db = position[0];
    uint32_t key = fomCatKeyOf(db, position[1]);
    bool after = position[1] != 0;
    for (;;) {
        uint32_t k = 0, v = 0;
        const fomResult r = nextEntry(db, key, after, &k, &v);
        if (r != fomSuccess) return r;
        key = k;
        after = true;
        const uint16_t id = uint16_t(k >> 16), sub = uint16_t(k & 0xFFFF);
        if (id > db) return fomEnd;  // past this database's containers
        if (id != db || isSpecialSub(sub)) continue;
        fomHandle h;
        setClosedHandle(&h, catOid(db, v));
        // Whether a container is being deleted, and its kind, stand only in the object, so each
        // candidate is opened for a short read even when the caller wants a closed handle.
        if (fomOpenObj2(&h, kRead, fomGetWS()) != fomSuccess) return fomFailure;
        const fomOC2 *e = bytesOf<fomOC2>(&h);
        const bool deleted = e->deletingTran != 0;
        const bool kind2 = e->kind == 2;
        fomCloseObj(&h, 0, fomGetWS());
        if (deleted || (skip && kind2)) continue;
        // The position moves only for an entry that is delivered, and before the open in deliver:
        // if that open fails, a repeated call goes on to the next container.
        position[1] = sub;
        return deliver(db, v, out, mode);
    }
}

fomResult fomCatNextOCLocEntry(uint16_t db, uint16_t position[2], fomHandle *out, uint8_t mode) {
    uint32_t key = fomCatKeyOf(position[0], position[1]);
    bool after = position[1] != 0;
    for (;;) {
        uint32_t k = 0, v = 0;
        const fomResult r = nextEntry(db, key, after, &k, &v);
        if (r != fomSuccess) return r;
        key = k;
        after = true;
        const uint16_t id = uint16_t(k >> 16), sub = uint16_t(k & 0xFFFF);
        // Entries under the catalog's own id are its container objects, not locations. Unlike the
        // container iteration, this one does not stop when the id changes but runs on through the
        // other databases.
        if (id == db || isSpecialSub(sub)) continue;
        position[0] = id;
        position[1] = sub;
        return deliver(db, v, out, mode);
    }
}

// With which 1 the database objects are listed, with any other value the locations. In the catalog
// of database 1, keys 0, 0x00010000 and 0x00010009 are passed over and 0x00020000 is delivered
// with *dbid set to 2.
fomResult fomCatNextDBEntry(uint16_t db, uint16_t *dbid, fomHandle *out, uint8_t mode, int which) {
    const uint16_t wantSub = which == 1 ? fomCatSubRoot : fomCatSubLocation;
    uint32_t key = fomCatKeyOf(*dbid, wantSub);
    // Position 0 starts at the first entry; a position continues after it.
    bool after = *dbid != 0;
    for (;;) {
        uint32_t k = 0, v = 0;
        const fomResult r = nextEntry(db, key, after, &k, &v);
        if (r != fomSuccess) return r;
        key = k;
        after = true;
        const uint16_t id = uint16_t(k >> 16), sub = uint16_t(k & 0xFFFF);
        // Keys below 0x10000 have id 0; among them is the FD root, whose low half looks like that
        // of a database object.
        if (k < 0x10000 || sub != wantSub) continue;
        // The catalog's own root has the key form of a database object.
        if (which == 1 && id == db) continue;
        *dbid = id;
        return deliver(db, v, out, mode);
    }
}

// Partitions are read from the catalog of database 1, whichever partition the caller works in.
// Start with *partition 0; each delivery stores the id from which the next call continues.
fomResult fomCatNextLFDEntry(uint16_t *partition, fomHandle *out, uint8_t mode) {
    const uint16_t db = 1;
    uint32_t key = fomCatKeyOf(*partition, fomCatSubPartition);
    bool after = *partition != 0;
    for (;;) {
        uint32_t k = 0, v = 0;
        const fomResult r = nextEntry(db, key, after, &k, &v);
        if (r != fomSuccess) return r;
        key = k;
        after = true;
        if (k < 0x10000 || (k & 0xFFFF) != fomCatSubPartition) continue;
        *partition = uint16_t(k >> 16);
        return deliver(db, v, out, mode);
    }
}

/* ---- Index plumbing ---------------------------------------------------------------------- */

fomResult fomCreateCatIndex(uint16_t db) {
    return fimCreateOMcatIndex(db, fomCatalogContainer) == fimSuccess ? fomSuccess : fomFailure;
}

// The root page of the catalog index is kept as the catalog container's info value, so reading or
// setting it goes through the container and not through the index.
int fomGetIndexRootPage(uint16_t db, uint32_t *rootPage) {
    return fsmGetOcInfo(db, fomCatalogContainer, rootPage) == fsmOK ? fomSuccess : fomFailure;
}

int fomSetIndexRootPage(uint16_t db, uint32_t rootPage) {
    return fsmSetOcInfo(db, fomCatalogContainer, rootPage) == fsmOK ? fomSuccess : fomFailure;
}

fomResult fomAttachReIndexDBRoot(fomHandle *root, const fomDBMap *map, int index) {
    const uint16_t oldId = uint16_t(map->oldIds[index]);
    const uint16_t newId = uint16_t(map->newIds[index]);
    // The catalog is reached under the new id while its keys still carry the old one. With old id
    // 5 and new id 9, key 0x00050000 is removed from database 9's index and 0x00090000 is added
    // for the same object.
    if (remove_one_cat_obj(newId, fomCatKeyOf(oldId, 0)) != fomSuccess) {
        fputs("Can't remove indexed object - fomDBRoot\n", stderr);
        return fomFailure;
    }
    // The old entry is already gone here, so after a failure the root has no entry under either
    // id.
    if (index_one_cat_obj(newId, fomCatKeyOf(newId, 0), root) != fomSuccess) {
        fputs("Can't re-index object - fomDBRoot\n", stderr);
        return fomFailure;
    }
    return fomSuccess;
}

fomResult fomAttachReIndexOC(fomHandle *entry, const fomDBMap *map, int index) {
    const uint16_t oldId = uint16_t(map->oldIds[index]);
    const uint16_t newId = uint16_t(map->newIds[index]);
    bool opened = false;
    if (!openForRead(entry, &opened)) {
        fputs("Can't remove indexed object - fomOC\n", stderr);
        return fomFailure;
    }
    // The container keeps its number and only the high half of the key changes: container 9 moves
    // from 0x00050009 to 0x00090009. The number is read from the object, as the map holds database
    // ids only.
    const uint16_t oc = bytesOf<fomOC2>(entry)->ocId;
    closeIfOpened(entry, opened);
    if (remove_one_cat_obj(newId, fomCatKeyOf(oldId, oc)) != fomSuccess) {
        fputs("Can't remove indexed object - fomOC\n", stderr);
        return fomFailure;
    }
    // The handle may be closed again by now, which is enough: indexing needs only its OID.
    if (index_one_cat_obj(newId, fomCatKeyOf(newId, oc), entry) != fomSuccess) {
        fputs("Can't re-index object - fomOC\n", stderr);
        return fomFailure;
    }
    return fomSuccess;
}

}  // extern "C"
