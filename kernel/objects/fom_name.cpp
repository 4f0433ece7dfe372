// Names of objects in scopes: the name and OID records and the association
// entries between the scope and the named object.
#include "objects/fom_name.h"

#include <cstring>

#include "objects/fom_assoc.h"
#include "objects/fom_obj.h"
#include "objects/fom_ocb.h"
#include "objects/fom_oc.h"
#include "objects/fom_session.h"
#include "storage/objects/fsm_key.h"
#include "storage/objects/fsm_obj.h"
#include "storage/base/fsm_session.h"

namespace {

// Names are bounded by fomNameRecordMax while fomCreateName writes into the session's nameBuffer,
// so the two sizes must stay equal or the bounds no longer protect the buffer.
static_assert(int(fomNameRecordMax) == int(fomNameBufferSize),
              "records are built in the name buffer");
// At the limit this is 5 + 255 + 8 = 268 bytes of the 500.
static_assert(fomNamePrefix + fomNameValueMax + 8 <= fomNameRecordMax, "a name record fits");
// At the limit this is 12 + 255 = 267 bytes.
static_assert(fomOidRecordKey + fomNameValueMax <= fomNameRecordMax, "an OID record fits");

constexpr int kOidAtOfOidRecord = 4;
// Longest name a lookup key can carry.
constexpr int kLookupNameMax = fomNameRecordMax - fomNamePrefix;

// Page 3, slot 7 gives 0x00030007. A container-wide scope has page and slot 0 and so the key word
// 0.
uint32_t scopeKey(const fsmOID &scope) { return uint32_t(scope.page) << 16 | scope.slot; }
// Database low, container high: database 5, container 2 gives 0x00020005.
uint32_t dbOcOf(const fsmOID &scope) { return uint32_t(scope.db) | uint32_t(scope.oc) << 16; }

// Copied bytewise because the target need not be aligned: in a name record the OID starts at 5 +
// name length, which can be odd.
void putOid(uint8_t *p, const fsmOID &o) {
    const uint16_t w[4] = {o.db, o.oc, o.page, o.slot};
    memcpy(p, w, sizeof w);
}
// Gives the words as they are stored. A caller reading from a page has to check pageSwapped and
// swap them itself.
fsmOID getOid(const uint8_t *p) {
    uint16_t w[4];
    memcpy(w, p, sizeof w);
    return fsmOID{w[0], w[1], w[2], w[3]};
}

// The scope key word and the OID half-words of a record, turned into the
// other byte order (the record's page's, or back).
void swapWords(uint8_t *record, int oidAt) {
    // Only the key word and the four OID words are swapped. The name and its length byte are
    // single bytes and read the same in either order.
    uint32_t k;
    memcpy(&k, record, 4);
    k = __builtin_bswap32(k);
    memcpy(record, &k, 4);
    for (int i = 0; i < 4; i++) {
        uint16_t w;
        memcpy(&w, record + oidAt + 2 * i, 2);
        w = __builtin_bswap16(w);
        memcpy(record + oidAt + 2 * i, &w, 2);
    }
}

// A handle without a page counts as local order.
bool pageSwapped(const fsmHandle &h) {
    return h.pBc != nullptr && fomPageOtherByteOrder(fomPageArch(h.pBc));
}

bool tooLong(size_t nameLength) {
    if (nameLength <= size_t(fomNameValueMax)) return false;
    // The reported length is capped at 65535 so that a huge size_t still converts to a sensible
    // int. A name of 255 characters passes, one of 256 is refused.
    fomErr(fomMsgNameTooLong, int(nameLength > 0xFFFF ? 0xFFFF : nameLength), int(fomNameValueMax));
    return true;
}

// Opens the named record of the key in the scope's container, opening the
// container once (in the record's mode) when it is not open. 4000 or 4001
// found (4001: open already, not to be closed here), 0 not found.
fsmResult openRecord(const fsmOID &scope, const uint8_t *key, int keyLength, int hashKind, int mode,
                     fsmHandle *h) {
    // The storage call sits in a lambda so that it can be repeated unchanged, with the same key
    // and handle, once the container is open.
    return fomRetryWithOCOpen(dbOcOf(scope), uint8_t(mode), [&] {
        return fsmOpenHash(scope.oc, scope.db, key, keyLength, h, mode, 0, hashKind,
                           fomNamedRecordKind, nullptr, 0);
    });
}

// Only a record opened by this use is closed. One that was open already belongs to whoever opened
// it and must stay open.
void closeRecord(fsmHandle *h, fsmResult opened) {
    if (opened == fsmOK) fsmCloseVar(h, 1, nullptr);
}

// Deletes the record of the key; true when the storage manager did.
bool deleteRecord(const fsmOID &scope, const uint8_t *key, int keyLength, int hashKind) {
    // The handle goes straight to fsmDeleteVar and is not closed afterwards. A record that cannot
    // be opened gives false, just like a failed deletion.
    fsmHandle h{};
    const fsmResult r = openRecord(scope, key, keyLength, hashKind, fomOpenUpdate, &h);
    if (r != fsmOK && r != fsmNotFound) return false;
    return fsmDeleteVar(&h, 1) == fsmOK;
}

// Creates the record (its key its first keyLength bytes) in the scope's
// container and turns it into the page's byte order.
bool createRecord(const fsmOID &scope, uint8_t *record, int length, int keyLength, int hashKind,
                  int oidAt) {
    const uint32_t dbOc = dbOcOf(scope);
    fsmHandle h{};
    const fsmResult r = fomRetryWithOCOpen(dbOc, fomOpenUpdate, [&] {
        // The same buffer serves as record and as key, which works because both record layouts
        // begin with their key.
        return fsmCreateHash(fomNamedRecordKind, record, length, &h, dbOc, 0, record, keyLength, 0,
                             hashKind);
    });
    if (r != fsmOK) return false;
    // The page's byte order is known only once the record has been placed, so the swap is done on
    // the page and the caller's buffer keeps local order. The OID is at oidAt: the key length in a
    // name record, 4 in an OID record.
    if (pageSwapped(h)) swapWords(static_cast<uint8_t *>(h.pObject), oidAt);
    return fsmCloseVar(&h, 1, nullptr) == fsmOK;
}

// Returns the key length: the name "ab" gives 4 + 1 + 2 = 7. The caller must have bounded
// nameLength so that b holds 5 bytes more than the name. The length byte keeps the low 8 bits
// only, so a lookup name of 300 characters stores 44 in a key of 305 bytes.
int buildNameKey(const fsmOID &scope, const char *name, int nameLength, uint8_t *b) {
    const uint32_t k = scopeKey(scope);
    memcpy(b, &k, 4);
    b[4] = uint8_t(nameLength & 0xFF);
    memcpy(b + fomNamePrefix, name, size_t(nameLength));
    return fomNamePrefix + nameLength;
}
// Fills exactly the 12 bytes of fomOidRecordKey. fomCreateName puts the name right behind them to
// complete the record.
void buildOidKey(const fsmOID &scope, const fsmOID &named, uint8_t *b) {
    const uint32_t k = scopeKey(scope);
    memcpy(b, &k, 4);
    putOid(b + kOidAtOfOidRecord, named);
}

// The OID a handle stands for: a closed handle's, an open one's object's.
bool handleOid(const fomHandle *h, fsmOID *oid) {
    if (h == nullptr) return false;
    if (h->kind == fomHandleClosed) {
        *oid = h->oid;
        return true;
    }
    // A handle that is not closed needs both its data and its control block, as the OID is taken
    // from the block.
    if (h->data == nullptr || h->ocb == nullptr) return false;
    *oid = fomOCBOid(h->ocb);
    return true;
}

// Opens the object for update (closed) or upgrades it; *opened when this
// call opened it.
bool openForUpdate(fomHandle *object, bool *opened) {
    *opened = false;
    // The caller must close the handle again exactly when *opened is true. A handle that came in
    // open stays open, and an upgrade to update mode is not taken back.
    if (object->kind == fomHandleClosed) {
        if (fomOpenObj2(object, 2, fomGetWS()) != fomSuccess) return false;
        *opened = true;
        return true;
    }
    if (object->data == nullptr || object->ocb == nullptr) return false;
    // Mode 2 is update already; any other mode has to be upgraded first.
    return fomOCBMode(object->ocb) == 2 || fomDoUpdateObj(object->ocb) == fomSuccess;
}

// An object scope holds the inverse entry; a container-wide one has no
// association array.
bool objectScope(const fsmOID &scope) { return scope.page != 0; }

}  // namespace

extern "C" {

// Checks both directions before writing: the name must be free in the scope and the OID must have
// no name there. Then the name record is made and after it the OID record, with the first removed
// again if the second fails.
fomResult fomCreateName(const fsmOID *scope, int hashKind, const char *name, int nameLength,
                        const fsmOID *named) {
    // A negative length fails without a message, a name that is too long with one from tooLong.
    if (nameLength < 0 || tooLong(size_t(nameLength))) return fomFailure;
    fsmOID existing{};
    if (fomGetByName(scope, hashKind, name, nameLength, &existing) == fomSuccess) {
        fomErr(fomMsgNameNotUnique);
        return fomFailure;
    }
    uint16_t len = 0;
    // Only whether a name exists matters here; the text read into scratch is not used.
    char scratch[fomNameRecordMax];
    if (fomGetName(scope, named, scratch, sizeof scratch, &len) == fomSuccess) {
        fomErr(fomMsgNameHasName);
        return fomFailure;
    }
    // The buffer is shared by the whole session, so its content counts only until its next use.
    // The lookups above build their keys in arrays of their own.
    uint8_t *b = reinterpret_cast<uint8_t *>(fomGetWS()->nameBuffer);
    const int keyLength = buildNameKey(*scope, name, nameLength, b);
    // The OID follows the key directly: for "ab" the key takes bytes 0 to 6 and the OID bytes 7 to
    // 14, a record of 15 bytes.
    putOid(b + keyLength, *named);
    if (!createRecord(*scope, b, keyLength + 8, keyLength, hashKind, keyLength)) return fomFailure;
    // The name record is stored by now, so the buffer is reused. For "ab" the OID record is 12 + 2
    // = 14 bytes, keyed by its first 12.
    buildOidKey(*scope, *named, b);
    memcpy(b + fomOidRecordKey, name, size_t(nameLength));
    if (!createRecord(*scope, b, fomOidRecordKey + nameLength, fomOidRecordKey, fomOidHashKind,
                      kOidAtOfOidRecord)) {
        // No name without its OID record: the first record goes again.
        uint8_t key[fomNameRecordMax];
        // The shared buffer holds the OID record at this point, so the name's key is built again
        // in a local array.
        const int n = buildNameKey(*scope, name, nameLength, key);
        deleteRecord(*scope, key, n, hashKind);
        return fomFailure;
    }
    return fomSuccess;
}

// Finds the name record by its key and reads the OID stored behind that key. On failure *named is
// left unchanged.
fomResult fomGetByName(const fsmOID *scope, int hashKind, const char *name, int nameLength,
                       fsmOID *named) {
    // Wider than the limit for creating: up to 500 - 5 = 495 characters fit the key buffer. A
    // longer name fails quietly, as it could not be stored anyway.
    if (nameLength < 0 || nameLength > kLookupNameMax) return fomFailure;
    uint8_t key[fomNameRecordMax];
    const int keyLength = buildNameKey(*scope, name, nameLength, key);
    fsmHandle h{};
    const fsmResult r = openRecord(*scope, key, keyLength, hashKind, fomOpenRead, &h);
    if (r != fsmOK && r != fsmNotFound) return fomFailure;
    // Read before closeRecord, since pObject points into the open record.
    fsmOID oid = getOid(static_cast<const uint8_t *>(h.pObject) + keyLength);
    if (pageSwapped(h)) {
        oid = fsmOID{__builtin_bswap16(oid.db), __builtin_bswap16(oid.oc),
                     __builtin_bswap16(oid.page), __builtin_bswap16(oid.slot)};
    }
    closeRecord(&h, r);
    *named = oid;
    return fomSuccess;
}

// Finds the OID record by scope and OID. It does not store the name's length, which follows from
// the record's size.
fomResult fomGetName(const fsmOID *scope, const fsmOID *named, char *name, int nameSize,
                     uint16_t *nameLength) {
    uint8_t key[fomOidRecordKey];
    buildOidKey(*scope, *named, key);
    fsmHandle h{};
    const fsmResult r = openRecord(*scope, key, fomOidRecordKey, fomOidHashKind, fomOpenRead, &h);
    if (r != fsmOK && r != fsmNotFound) return fomFailure;
    // A record of 14 bytes holds a name of 14 - 12 = 2 characters.
    const int length = fsmHanObjSize(&h) - fomOidRecordKey;
    // A length equal to nameSize is refused too, because the terminator needs a byte: 256 bytes of
    // room take at most 255 characters.
    if (length < 0 || length >= nameSize) {
        closeRecord(&h, r);
        fomErr(fomMsgNameTooLong, length, nameSize - 1);
        return fomFailure;
    }
    memcpy(name, static_cast<const uint8_t *>(h.pObject) + fomOidRecordKey, size_t(length));
    name[length] = '\0';
    *nameLength = uint16_t(length);
    closeRecord(&h, r);
    return fomSuccess;
}

// The name record leads to the OID record: the OID it holds gives the key of the other one.
// hashKind applies to the name record only.
fomResult fomDelNByName(const fsmOID *scope, int hashKind, const char *name, int nameLength) {
    if (nameLength < 0 || tooLong(size_t(nameLength))) return fomFailure;
    uint8_t key[fomNameRecordMax];
    const int keyLength = buildNameKey(*scope, name, nameLength, key);
    fsmHandle h{};
    const fsmResult r = openRecord(*scope, key, keyLength, hashKind, fomOpenUpdate, &h);
    if (r != fsmOK && r != fsmNotFound) return fomFailure;
    fsmOID named = getOid(static_cast<const uint8_t *>(h.pObject) + keyLength);
    if (pageSwapped(h)) {
        named = fsmOID{__builtin_bswap16(named.db), __builtin_bswap16(named.oc),
                       __builtin_bswap16(named.page), __builtin_bswap16(named.slot)};
    }
    // The OID was copied out above because the record is gone after this. The second deletion is
    // attempted even when this one fails, and success needs both.
    const bool first = fsmDeleteVar(&h, 1) == fsmOK;
    uint8_t oidKey[fomOidRecordKey];
    buildOidKey(*scope, named, oidKey);
    const bool second = deleteRecord(*scope, oidKey, fomOidRecordKey, fomOidHashKind);
    return first && second ? fomSuccess : fomFailure;
}

// Works the other way round from fomDelNByName: the OID record yields the name. The hash kind
// argument is ignored; the name record is looked up under fomNameHashKind.
fomResult fomDelNByOID(const fsmOID *scope, int, const fsmOID *named) {
    uint8_t key[fomOidRecordKey];
    buildOidKey(*scope, *named, key);
    fsmHandle h{};
    const fsmResult r = openRecord(*scope, key, fomOidRecordKey, fomOidHashKind, fomOpenUpdate, &h);
    if (r != fsmOK && r != fsmNotFound) return fomFailure;
    const int nameLength = fsmHanObjSize(&h) - fomOidRecordKey;
    // Keeps the key built below within the 500 bytes of nameKey: 5 + 495 at most.
    if (nameLength < 0 || nameLength > kLookupNameMax) {
        closeRecord(&h, r);
        fomErr(fomMsgInternal);
        return fomFailure;
    }
    // The name key is built before the record goes: the name is its rest.
    uint8_t nameKey[fomNameRecordMax];
    const int keyLength = buildNameKey(*scope,
                                       static_cast<const char *>(h.pObject) + fomOidRecordKey,
                                       nameLength, nameKey);
    const bool first = fsmDeleteVar(&h, 1) == fsmOK;
    const bool second = deleteRecord(*scope, nameKey, keyLength, fomNameHashKind);
    return first && second ? fomSuccess : fomFailure;
}

// Makes the records first, then marks the object's slot and adds the association entries. If the
// entries fail, the records are deleted again. The arguments are checked before the object is
// opened, so the early returns have nothing to close.
fomResult fomNameObj(const char *name, fomHandle *object, const fomHandle *scope) {
    if (name == nullptr || name[0] == '\0') {
        fomErr(fomMsgEmptyName);
        return fomFailure;
    }
    const size_t length = strlen(name);
    if (tooLong(length)) return fomFailure;
    fsmOID scopeOid{};
    if (!handleOid(scope, &scopeOid)) return fomFailure;
    bool opened = false;
    if (!openForUpdate(object, &opened)) return fomFailure;
    // Taken from the control block, which is there whether the handle came in open or was opened
    // just now.
    const fsmOID named = fomOCBOid(object->ocb);
    fomResult r = fomCreateName(&scopeOid, fomNameHashKind, name, int(length), &named);
    if (r == fomSuccess) {
        fsmMaskHanType(&object->ocb->handle, fomSlotNamed);
        fomVCB *array = fomOCBGroup(object->ocb);
        // An object scope is passed as a handle, so that its own side can get the inverse entry. A
        // container-wide scope has only its OID to give.
        r = objectScope(scopeOid) ? fomAssocObj(fomAssocNameOnObject, array, scope)
                                  : fomAssoc1(fomAssocNameOnObject, array, &scopeOid);
        // No records without the entries that remove them with either side.
        if (r != fomSuccess) fomDelNByOID(&scopeOid, fomOidHashKind, &named);
    }
    // A handle that came in open is left open for its owner.
    if (opened) fomCloseObj(object, 0, fomGetWS());
    if (r == fomSuccess) fomGetWS()->stats[fomStatObjectsNamed]++;
    return r;
}

// Only the two OIDs are needed, so closed handles will do and neither object is opened.
fomResult fomGetObjName(const fomHandle *scope, const fomHandle *object, char *name, int nameSize,
                        uint16_t *nameLength) {
    fsmOID scopeOid{}, named{};
    if (!handleOid(scope, &scopeOid) || !handleOid(object, &named)) return fomFailure;
    return fomGetName(&scopeOid, &named, name, nameSize, nameLength);
}

// A null or empty name is answered like one that is not found, with fomEnd. fomFailure is left for
// a named object that could not be opened.
fomResult fomOpenObjByName(fomHandle *out, const fsmOID *scope, const char *name, uint8_t mode) {
    fsmOID named{};
    if (name == nullptr || name[0] == '\0' ||
        fomGetByName(scope, fomNameHashKind, name, int(strlen(name)), &named) != fomSuccess)
        return fomEnd;
    // The handle is built as a closed one carrying the OID, the form that fomOpenObj2 then opens.
    // Up to here out is untouched.
    memset(out, 0, sizeof *out);
    out->kind = fomHandleClosed;
    out->oid = named;
    if (mode == 0) return fomSuccess;
    // Every other result becomes fomFailure, so that fomEnd can only mean that the name was not
    // found.
    return fomOpenObj2(out, mode, fomGetWS()) == fomSuccess ? fomSuccess : fomFailure;
}

// Unlike fomOpenObjByName it takes the scope as a handle and answers fomFailure for a name that is
// not found as well.
fomResult fomOpenNObj(const char *name, const fomHandle *scope, fomHandle *out, uint8_t mode) {
    fsmOID scopeOid{}, named{};
    if (name == nullptr || name[0] == '\0' || !handleOid(scope, &scopeOid)) return fomFailure;
    const size_t length = strlen(name);
    // Checked as size_t before the length is narrowed to int for the lookup.
    if (length > size_t(kLookupNameMax) ||
        fomGetByName(&scopeOid, fomNameHashKind, name, int(length), &named) != fomSuccess)
        return fomFailure;
    memset(out, 0, sizeof *out);
    out->kind = fomHandleClosed;
    out->oid = named;
    if (mode == 0) return fomSuccess;
    return fomOpenObj2(out, mode, fomGetWS());
}

fomResult fomDeleteNameByName(const fomHandle *scope, const char *name) {
    fsmOID scopeOid{};
    if (name == nullptr || !handleOid(scope, &scopeOid)) return fomFailure;
    const size_t length = strlen(name);
    if (tooLong(length)) return fomFailure;
    return fomDelNByName(&scopeOid, fomNameHashKind, name, int(length));
}

// The named object is given by OID alone and is not opened, so only the two records go.
int fomDeleteNameByOID(const fomHandle *scope, const fsmOID *named) {
    fsmOID scopeOid{};
    if (!handleOid(scope, &scopeOid)) return fomFailure;
    return fomDelNByOID(&scopeOid, fomOidHashKind, named);
}

// Undoes fomNameObj: the records go first, and the association entries only once both records are
// deleted. The object must be open for update because its association array changes.
fomResult fomDeleteName(fomHandle *object, const fomHandle *scope) {
    fsmOID scopeOid{};
    if (!handleOid(scope, &scopeOid)) return fomFailure;
    bool opened = false;
    if (!openForUpdate(object, &opened)) return fomFailure;
    const fsmOID named = fomOCBOid(object->ocb);
    fomResult r = fomDelNByOID(&scopeOid, fomOidHashKind, &named);
    if (r == fomSuccess) {
        fomVCB *array = fomOCBGroup(object->ocb);
        // The same choice as in fomNameObj, so each kind of scope loses the entries it was given
        // there.
        r = objectScope(scopeOid) ? fomDAssocObj(fomAssocNameOnObject, array, scope)
                                  : fomDAssoc1(fomAssocNameOnObject, array, &scopeOid);
    }
    if (opened) fomCloseObj(object, 0, fomGetWS());
    return r;
}

}  // extern "C"
