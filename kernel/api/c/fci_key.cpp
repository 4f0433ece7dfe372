// Keyed objects and names of objects through the C interface, and the
// scope a handle stands for.
#include "api/c/fci_key.h"

#include <string.h>

#include "api/c/fci_handle.h"
#include "api/c/fci_init.h"
#include "api/c/fci_object.h"
#include "api/c/fci_start.h"
#include "api/fpi_err.h"
#include "api/fpi_obj.h"
#include "objects/fom_name.h"
#include "objects/fom_obj.h"
#include "platform/fcm.h"

extern "C" const int32_t fcivKeyType[9];

namespace {

const char kUnit[] = "fciObject";

/* The catalog objects of the scopes: the default container of a
 * database, page 0; slot 1 for a partition's. */
enum : uint16_t { kScopeContainer = 2, kFederationScopeDb = 1, kPartitionScopeSlot = 1 };

fomHandle idHandle(uint16_t db, uint16_t oc, uint16_t page, uint16_t slot) {
    fomHandle h{};
    h.kind = fomHandleClosed;
    h.oid = fsmOID{db, oc, page, slot};
    return h;
}

/* Reads a key's type test: the object (or its stored type number) is of
 * the class wanted or of a class derived from it. */
int keyTypeTest(const void *typeWord, int open, uint32_t wanted, uint32_t typeNumber) {
    return fpiIsKindOf(static_cast<char *>(const_cast<void *>(typeWord)),
                       static_cast<unsigned char>(open), wanted, typeNumber);
}

/* The checks every key takes before its scope is looked at: the three
 * required parts, then a type the table holds and an offset the object
 * manager can take (it keeps 16 bits and would write the key elsewhere).
 * False with *refusal the handler's answer. */
bool checkKey(const fciKey *key, int *refusal) {
    const char *missing = key == nullptr          ? "pKey != 0"
                          : key->size == 0        ? "pKey->size != 0"
                          : key->value == nullptr ? "pKey->value != 0"
                                                  : nullptr;
    if (missing != nullptr) {
        *refusal = fciAssertPointer(missing, __LINE__, kUnit);
        return false;
    }
    if (key->type > fciMaxKeyType || key->attribute < 0 || key->attribute > UINT16_MAX) {
        *refusal = fciRefuse(fpieKeyTypeNotValid, nullptr);
        return false;
    }
    return true;
}

/* The bytes the object manager is given for the key: a string key is
 * padded into the session's key buffer, after the length test and the
 * buffer's bound, so that a refused key copies nothing. Null when the
 * string does not fit. */
const void *keyBytes(const fciKey *key) {
    if (key->type != fciKeyString) return key->value;
    auto *block = static_cast<fciSessionData *>(fcmComponentData(fcmComponentFci));
    const size_t length = strnlen(static_cast<const char *>(key->value), size_t(key->size) + 1);
    if (block == nullptr || length > key->size || key->size > sizeof block->keyBuffer)
        return nullptr;
    memset(block->keyBuffer, 0, key->size);
    memcpy(block->keyBuffer, key->value, length);
    return block->keyBuffer;
}

/* The place of keys a handle stands for: a scope, or a container named by
 * its identifier {database, container, 0, 0} as creation takes it. */
bool keyScope(const fomHandle *scope, fomHandle *near) {
    if ((scope->kind == 0 || scope->kind == fomHandleClosed) && fciNamesContainer(scope)) {
        *near = *scope;
        return true;
    }
    return fciScopeHandle(scope, near);
}

/* A scope for naming: the object must be a valid object handle (906), the
 * scope must stand for something (907). False with *refusal the
 * handler's answer. */
bool namingScope(const fomHandle *handle, const fomHandle *scope, fomHandle *system, int *refusal) {
    if (handle == nullptr || scope == nullptr) {
        *refusal = fciAssertPointer(handle == nullptr ? "handle != 0" : "scope != 0", __LINE__,
                                    kUnit);
        return false;
    }
    if (!fciIsValidObjHandle(handle)) {
        *refusal = fciRefuse(fpieHandleNotValid, handle);
        return false;
    }
    if (!fciScopeHandle(scope, system)) {
        *refusal = fciRefuse(fpieScopeHandleNotValid, scope);
        return false;
    }
    return true;
}

}  // namespace

bool fciScopeHandle(const fomHandle *scope, fomHandle *out) {
    *out = fcivNullHandle;
    if (scope == nullptr || fciIsNullHandle(scope)) return false;
    const uint16_t number = scope->oid.db;
    switch (scope->kind) {
    case 0:
    case fomHandleClosed:
        if (!fciIsValidObjHandle(scope)) return false;
        *out = *scope;
        return true;
    case fciKindFD: *out = idHandle(kFederationScopeDb, kScopeContainer, 0, 0); return true;
    case fciKindDB: *out = idHandle(number, kScopeContainer, 0, 0); return number != 0;
    case fciKindAP:
        *out = idHandle(number, kScopeContainer, 0, kPartitionScopeSlot);
        return number != 0;
    default: return false;
    }
}

extern "C" {

int fciCreateKeyObj(unsigned typeNumber, fomHandle *nearHandle, fciKey *key, fomHandle *out) {
    fciSetContext("fciNewKeyObj()");
    if (out == nullptr) return fciAssertPointer("pResult != 0", __LINE__, kUnit);
    *out = fcivNullHandle;
    int refusal = 0;
    if (!checkKey(key, &refusal)) return refusal;
    if (nearHandle == nullptr) return fciAssertPointer("near != 0", __LINE__, kUnit);
    switch (nearHandle->kind) {
    case fciKindFD: return fciRefuse(fpieNewKeyFDScope, nearHandle);
    case fciKindAP: return fciRefuse(fpieNewKeyAPScope, nearHandle);
    case fciKindDB:
    case 0:
    case fomHandleClosed: break;
    default: return fciRefuse(fpieNewKeyScope, nearHandle);
    }
    if (fciIsNullHandle(nearHandle)) return fciRefuse(fpieNewKeyScope, nearHandle);
    if (nearHandle->kind != fciKindDB && !fciNamesContainer(nearHandle))
        return fciRefuse(fpieHandleNotValid, nearHandle);
    fomHandle place{};
    keyScope(nearHandle, &place);
    const void *value = keyBytes(key);
    if (value == nullptr) return fciRefuse(fpieNewKeyStr, nearHandle);
    if (fomNewKObj(typeNumber, &place, out, value, uint16_t(key->attribute), int(key->size),
                   fcivKeyType[key->type]) != fomSuccess) {
        *out = fcivNullHandle;
        return 0;
    }
    return 1;
}

int fciLookupKeyObj(fomHandle *scope, fciKey *key, fvMode mode, fomHandle *out,
                    unsigned typeNumber) {
    fciSetContext("fciLookupKeyObj()");
    if (scope == nullptr || fciIsNullHandle(scope))
        return fciRefuse(fpieLookupScope, scope, "keyed");
    int refusal = 0;
    if (!checkKey(key, &refusal)) return refusal;
    if (out == nullptr) return fciAssertPointer("pResult != 0", __LINE__, kUnit);
    fomHandle near{};
    if (!keyScope(scope, &near)) return fciRefuse(fpieLookupScope, scope, "keyed");
    const void *value = keyBytes(key);
    if (value == nullptr) return fciRefuse(fpieLookupKeyStr, scope);
    *out = fcivNullHandle;
    if (fomOpenKObj(out, &near, int(mode), value, uint16_t(key->attribute), int(key->size),
                    fcivKeyType[key->type], keyTypeTest, typeNumber) != fomSuccess) {
        *out = fcivNullHandle;
        return 0;
    }
    return 1;
}

int fciNameObj(fomHandle *handle, fomHandle *scope, const char *name) {
    fciSetContext("fciNameObj()");
    fomHandle system{};
    int refusal = 0;
    if (!namingScope(handle, scope, &system, &refusal)) return refusal;
    if (name == nullptr) return fciAssertPointer("name != 0", __LINE__, kUnit);
    return fomNameObj(name, handle, &system) == fomSuccess ? 1 : 0;
}

const char *fciGetObjName(fomHandle *handle, fomHandle *scope) {
    fciSetContext("fciGetObjName()");
    fomHandle system{};
    if (handle == nullptr || !fciIsValidObjHandle(handle) || !fciScopeHandle(scope, &system))
        return nullptr;
    char *text = fciGetAvailNameString();
    if (text == nullptr) return nullptr;
    const fciNullHandlerScope quiet;
    uint16_t length = 0;
    if (fomGetObjName(&system, handle, text, fciNameBufferSize, &length) != fomSuccess)
        return nullptr;
    text[length < fciNameBufferSize ? length : fciNameBufferSize - 1] = '\0';
    return text;
}

int fciUnnameObj(fomHandle *handle, fomHandle *scope, const char *name) {
    fciSetContext("fciUnnameObj()");
    fomHandle system{};
    int refusal = 0;
    if (!namingScope(handle, scope, &system, &refusal)) return refusal;
    /* Removing a name removes the object's entry for the scope: a name
     * given that is not this object's would take another's name away. */
    if (name != nullptr) {
        fomHandle named{};
        const fvId self = fciGetObjId(handle);
        if (fomOpenNObj(name, &system, &named, 0) != fomSuccess || named.oid.db != self.db ||
            named.oid.oc != self.oc || named.oid.page != self.page || named.oid.slot != self.slot)
            return 0;
    }
    return fomDeleteName(handle, &system) == fomSuccess ? 1 : 0;
}

int fciLookupObj(fomHandle *scope, const char *name, fvMode mode, fomHandle *out) {
    fciSetContext("fciLookupObj()");
    if (scope == nullptr || fciIsNullHandle(scope))
        return fciRefuse(fpieLookupScope, scope, "named");
    if (name == nullptr) return fciAssertPointer("name != 0", __LINE__, kUnit);
    if (out == nullptr) return fciAssertPointer("pResult != 0", __LINE__, kUnit);
    *out = fcivNullHandle;
    fomHandle system{};
    if (!fciScopeHandle(scope, &system)) return fciRefuse(fpieLookupScope, scope, "named");
    if (fomOpenNObj(name, &system, out, static_cast<uint8_t>(mode)) != fomSuccess) {
        *out = fcivNullHandle;
        return 0;
    }
    return 1;
}

}  // extern "C"
