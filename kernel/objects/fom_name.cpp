// Names of objects in scopes: the name and OID records and the entry on
// the named object.
#include "objects/fom_name.h"

#include <cstring>

#include "objects/fom_assoc.h"
#include "objects/fom_obj.h"
#include "objects/fom_ocb.h"
#include "objects/fom_oc.h"
#include "objects/fom_session.h"
#include "storage/fsm_key.h"
#include "storage/fsm_obj.h"
#include "storage/fsm_session.h"

namespace {

constexpr int kPrefix = 5;       // scope key word and length byte
constexpr int kOidRecordKey = 12;

uint32_t scopeKey(const fsmOID *scope) { return uint32_t(scope->page) << 16 | scope->slot; }

void putOid(uint8_t *p, const fsmOID &o) {
    const uint16_t w[4] = {o.db, o.oc, o.page, o.slot};
    memcpy(p, w, sizeof w);
}
fsmOID getOid(const uint8_t *p) {
    uint16_t w[4];
    memcpy(w, p, sizeof w);
    return fsmOID{w[0], w[1], w[2], w[3]};
}

// The record's words in the byte order of its page, or back.
void swapWords(uint8_t *record, int oidAt, bool swap) {
    if (!swap) return;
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

bool pageSwapped(const fsmHandle &h) {
    return h.pBc != nullptr && fomPageOtherByteOrder(fomPageArch(h.pBc));
}

int lastStatus() { return fsmGetWS()->lastStatus; }

// Opens the named record of key in the scope's container, opening the
// container once when it is not open.
fsmResult openRecord(const fsmOID *scope, const uint8_t *key, int keyLength, int hashKind,
                     int mode, fsmHandle *h) {
    fsmResult r = fsmOpenHash(scope->oc, scope->db, key, keyLength, h, mode, 0, hashKind,
                              fomNamedRecordKind, nullptr, 0);
    if (r == fsmFailure && lastStatus() == fsmRetry) {
        const uint32_t dbOc = uint32_t(scope->db) | uint32_t(scope->oc) << 16;
        if (fomOpenOC(dbOc, nullptr, uint8_t(mode)) != fomSuccess) return fsmFailure;
        r = fsmOpenHash(scope->oc, scope->db, key, keyLength, h, mode, 0, hashKind,
                        fomNamedRecordKind, nullptr, 0);
    }
    return r;
}

// A record found already open (4001) stays as its opener left it.
void closeRecord(fsmHandle *h, fsmResult opened) {
    if (opened == fsmOK) fsmCloseVar(h, 1, nullptr);
}

fsmResult createRecord(const fsmOID *scope, uint8_t *record, int length, int keyLength,
                       int hashKind, int oidAt) {
    const uint32_t dbOc = uint32_t(scope->db) | uint32_t(scope->oc) << 16;
    fsmHandle h{};
    fsmResult r = fsmCreateHash(fomNamedRecordKind, record, length, &h, dbOc, 0, record, keyLength,
                                0, hashKind);
    if (r != fsmOK && lastStatus() == fsmRetry) {
        if (fomOpenOC(dbOc, nullptr, 2) != fomSuccess) return fsmFailure;
        r = fsmCreateHash(fomNamedRecordKind, record, length, &h, dbOc, 0, record, keyLength, 0,
                          hashKind);
    }
    if (r != fsmOK) return fsmFailure;
    if (pageSwapped(h)) swapWords(static_cast<uint8_t *>(h.pObject), oidAt, true);
    return fsmCloseVar(&h, 1, nullptr);
}

uint8_t *nameBuffer() { return reinterpret_cast<uint8_t *>(fomGetWS()->nameBuffer); }

int buildNameKey(const fsmOID *scope, const char *name, int nameLength, uint8_t *b) {
    const uint32_t k = scopeKey(scope);
    memcpy(b, &k, 4);
    b[4] = uint8_t(nameLength & 0xFF);
    memcpy(b + kPrefix, name, size_t(nameLength));
    return kPrefix + nameLength;
}
void buildOidKey(const fsmOID *scope, const fsmOID &named, uint8_t *b) {
    const uint32_t k = scopeKey(scope);
    memcpy(b, &k, 4);
    putOid(b + 4, named);
}

bool handleOid(const fomHandle *h, fsmOID *oid) {
    if (h->kind == fomHandleClosed) {
        *oid = h->oid;
        return true;
    }
    if (h->ocb == nullptr) return false;
    *oid = fomOCBOid(h->ocb);
    return true;
}

// Opens the object for update (closed) or upgrades it; *opened when this
// call opened it.
bool openForUpdate(fomHandle *object, bool *opened) {
    *opened = false;
    if (object->kind == fomHandleClosed) {
        if (fomOpenObj2(object, 2, fomGetWS()) != fomSuccess) return false;
        *opened = true;
        return true;
    }
    if (object->ocb == nullptr) return false;
    return fomOCBMode(object->ocb) == 2 || fomDoUpdateObj(object->ocb) == fomSuccess;
}

}  // namespace

extern "C" {

fomResult fomCreateName(const fsmOID *scope, int hashKind, const char *name, int nameLength,
                        const fsmOID *named) {
    const int length = kPrefix + nameLength + 8;
    if (length > fomNameRecordMax) return fomFailure;
    fsmOID existing{};
    if (fomGetByName(scope, hashKind, name, nameLength, &existing) == fomSuccess) {
        fomErr(fomMsgNameNotUnique);
        return fomFailure;
    }
    uint16_t len = 0;
    char scratch[fomNameRecordMax];
    if (fomGetName(scope, named, scratch, sizeof scratch, &len) == fomSuccess) {
        fomErr(fomMsgNameHasName);
        return fomFailure;
    }
    uint8_t *b = nameBuffer();
    const int keyLength = buildNameKey(scope, name, nameLength, b);
    putOid(b + keyLength, *named);
    if (createRecord(scope, b, length, keyLength, hashKind, keyLength) != fsmOK) return fomFailure;
    buildOidKey(scope, *named, b);
    memcpy(b + kOidRecordKey, name, size_t(nameLength));
    if (createRecord(scope, b, kOidRecordKey + nameLength, kOidRecordKey, fomOidHashKind, 4) !=
        fsmOK)
        return fomFailure;
    return fomSuccess;
}

fomResult fomGetByName(const fsmOID *scope, int hashKind, const char *name, int nameLength,
                       fsmOID *named) {
    if (kPrefix + nameLength > fomNameRecordMax) return fomFailure;
    uint8_t key[fomNameRecordMax];
    const int keyLength = buildNameKey(scope, name, nameLength, key);
    fsmHandle h{};
    const fsmResult r = openRecord(scope, key, keyLength, hashKind, 1, &h);
    if (r != fsmOK && r != fsmNotFound) return fomFailure;
    const uint8_t *p = static_cast<const uint8_t *>(h.pObject) + keyLength;
    fsmOID oid = getOid(p);
    if (pageSwapped(h)) {
        oid = fsmOID{__builtin_bswap16(oid.db), __builtin_bswap16(oid.oc),
                     __builtin_bswap16(oid.page), __builtin_bswap16(oid.slot)};
    }
    closeRecord(&h, r);
    *named = oid;
    return fomSuccess;
}

fomResult fomGetName(const fsmOID *scope, const fsmOID *named, char *name, int nameSize,
                     uint16_t *nameLength) {
    uint8_t key[kOidRecordKey];
    buildOidKey(scope, *named, key);
    fsmHandle h{};
    const fsmResult r = openRecord(scope, key, kOidRecordKey, fomOidHashKind, 1, &h);
    if (r != fsmOK && r != fsmNotFound) return fomFailure;
    const int length = fsmHanObjSize(&h) - kOidRecordKey;
    const int n = length < nameSize - 1 ? length : nameSize - 1;
    memcpy(name, static_cast<const uint8_t *>(h.pObject) + kOidRecordKey, size_t(n));
    name[n] = '\0';
    *nameLength = uint16_t(length);
    closeRecord(&h, r);
    return fomSuccess;
}

fomResult fomDelNByName(const fsmOID *scope, int hashKind, const char *name, int nameLength) {
    if (nameLength > fomNameValueMax) return fomFailure;
    fsmOID named{};
    if (fomGetByName(scope, hashKind, name, nameLength, &named) != fomSuccess) return fomFailure;
    return fomDelNByOID(scope, fomOidHashKind, &named);
}

fomResult fomDelNByOID(const fsmOID *scope, int, const fsmOID *named) {
    uint8_t key[kOidRecordKey];
    buildOidKey(scope, *named, key);
    fsmHandle h{};
    fsmResult r = openRecord(scope, key, kOidRecordKey, fomOidHashKind, 2, &h);
    if (r != fsmOK) return fomFailure;
    const int nameLength = fsmHanObjSize(&h) - kOidRecordKey;
    char name[fomNameRecordMax];
    memcpy(name, static_cast<const uint8_t *>(h.pObject) + kOidRecordKey, size_t(nameLength));
    const bool first = fsmDeleteVar(&h, 1) == fsmOK;
    uint8_t nameKey[fomNameRecordMax];
    const int keyLength = buildNameKey(scope, name, nameLength, nameKey);
    fsmHandle n{};
    r = openRecord(scope, nameKey, keyLength, fomNameHashKind, 2, &n);
    if (r != fsmOK) return fomFailure;
    const bool second = fsmDeleteVar(&n, 1) == fsmOK;
    return first && second ? fomSuccess : fomFailure;
}

fomResult fomNameObj(const char *name, fomHandle *object, const fsmOID *scope) {
    if (name == nullptr || name[0] == '\0') {
        fomErr(fomMsgEmptyName);
        return fomFailure;
    }
    bool opened = false;
    if (!openForUpdate(object, &opened)) return fomFailure;
    fsmOID named{};
    handleOid(object, &named);
    fomResult r = fomCreateName(scope, fomNameHashKind, name, int(strlen(name)), &named);
    if (r == fomSuccess) {
        fsmMaskHanType(&object->ocb->handle, fomSlotNamed);
        r = fomAssoc1(fomAssocNameOnObject, fomOCBGroup(object->ocb), scope);
    }
    if (opened) fomCloseObj(object, 0, fomGetWS());
    if (r == fomSuccess) fomGetWS()->stats[fomStatObjectsNamed]++;
    return r;
}

fomResult fomOpenObjByName(fomHandle *out, const fsmOID *scope, const char *name, uint8_t mode) {
    fsmOID named{};
    if (name == nullptr || name[0] == '\0' ||
        fomGetByName(scope, fomNameHashKind, name, int(strlen(name)), &named) != fomSuccess)
        return fomEnd;
    memset(out, 0, sizeof *out);
    out->kind = fomHandleClosed;
    out->oid = named;
    if (mode == 0) return fomSuccess;
    return fomOpenObj2(out, mode, fomGetWS()) == fomSuccess ? fomSuccess : fomFailure;
}

fomResult fomDeleteName(fomHandle *object, const fsmOID *scope) {
    bool opened = false;
    if (!openForUpdate(object, &opened)) return fomFailure;
    fsmOID named{};
    handleOid(object, &named);
    fomResult r = fomDelNByOID(scope, fomOidHashKind, &named);
    if (r == fomSuccess) r = fomDAssoc1(fomAssocNameOnObject, fomOCBGroup(object->ocb), scope);
    if (opened) fomCloseObj(object, 0, fomGetWS());
    return r;
}

}  // extern "C"
