/*
 * Questions about objects: size, type, kind of class, version status,
 * validity, identifier and container object.
 *
 * A closed handle is answered from the page through the storage manager;
 * when the object's container is not open there (last status 4020) the
 * container is opened for read and the question asked once more, and a
 * catalog container opened only for the question is closed again.
 */
#include <string.h>

#include <initializer_list>

#include "objects/fom_ocb.h"
#include "storage/cache/fsm_cache.h"
#include "storage/objects/fsm_obj.h"
#include "storage/containers/fsm_ocset.h"
#include "storage/base/fsm_session.h"
#include "types/ftm.h"

namespace {

enum { catalogContainer = 1, versionStatusShift = 4, versionStatusMask = 3, versionedMark = 99 };

bool containerNotOpen() {
    const fsmSessionData *storage = fsmGetWS();
    return storage != nullptr && storage->lastStatus == fsmRetry;
}

/* Opens the identifier's container for read, runs ask again and closes a
 * catalog container it opened; ask's result, or 0 when the open fails. */
template <class Ask> fsmResult askWithContainerOpen(const fsmOID &oid, Ask ask) {
    if (fomOpenOC(fsmOidDbOc(&oid), nullptr, fomOpenRead) != fomSuccess) return fsmFailure;
    const fsmResult result = ask();
    if (oid.oc == catalogContainer && fomCloseCatOC(oid.db, fomOpenRead) != fomSuccess)
        return fsmFailure;
    return result;
}

uint32_t latestShapeNumber(uint32_t type) {
    ftmEntry *latest = ftmGet_latest_shape(ftmFindEntry(type));
    return latest != nullptr ? latest->typeN : type;
}

uint32_t activeObjectType(const void *object) {
    const fomOCB *ocb = object != nullptr ? fomObjOCB(object) : nullptr;
    const ftmEntry *shape = ocb != nullptr ? fomOCBShape(ocb) : nullptr;
    return shape != nullptr ? shape->typeN : 0;
}

uint32_t objectType(const fomHandle *handle, bool latest) {
    if (handle->kind != fomHandleClosed) {
        if (handle->data == nullptr || handle->ocb == nullptr) return 0;
        const ftmEntry *shape = fomOCBShape(handle->ocb);
        return shape != nullptr ? shape->typeN : 0;
    }
    const fsmOID oid = handle->oid;
    void *address = nullptr;
    uint32_t type = 0;
    const auto ask = [&] { return fsmGetObjType(&oid, &address, &type); };
    fsmResult result = ask();
    if (result == fsmFailure && containerNotOpen()) result = askWithContainerOpen(oid, ask);
    if (result == fsmOK)
        return latest && ftmSchemaHasMultipleShapes() ? latestShapeNumber(type) : type;
    if (result == fsmNotFound) return activeObjectType(address);
    return 0;
}

/* The first control block of an active object of the session's buffers
 * (pages and large objects) that matches; only the kernel's own records
 * are read, never memory an address merely names. */
template <class Match> fomOCB *findActiveOCB(Match match) {
    const fsmSessionData *storage = fsmGetWS();
    if (storage == nullptr) return nullptr;
    for (int kind : {fsmBufPage, fsmBufLarge}) {
        const fsmBC *anchor = fsmCacheRingAnchor(storage, kind);
        if (anchor == nullptr) continue;
        const fsmBC *pBc = anchor;
        do {
            pBc = fsmCacheRingNext(pBc);
            for (fomOCB *ocb = pBc->pOCB; ocb != nullptr; ocb = ocb->link) {
                const ftmEntry *shape = fomOCBShape(ocb);
                if (ocb->handle.pObject == nullptr || shape == nullptr) continue;
                if (match(ocb, shape)) return ocb;
            }
        } while (pBc != anchor);
    }
    return nullptr;
}

}  // namespace

extern "C" {

fomOCB *fomObjOCB(const void *object) {
    fomVCB *varray0;
    memcpy(&varray0, static_cast<const uint8_t *>(object) + ftmDefaultVarrayOffset, sizeof varray0);
    return varray0 != nullptr ? varray0->owner : nullptr;
}

fsmOID fomGetObjOID(const void *address) {
    const fomOCB *ocb = address != nullptr ? fomObjOCB(address) : nullptr;
    return ocb != nullptr ? fsmHanOid(&ocb->handle, nullptr) : fsmOID{0, 0, 0, 0};
}

fsmOID fomGetEnclosingOidOrNull(const void *address) {
    if (address == nullptr) return fsmOID{0, 0, 0, 0};
    const uintptr_t a = reinterpret_cast<uintptr_t>(address);
    const fomOCB *found = findActiveOCB([a](const fomOCB *ocb, const ftmEntry *shape) {
        const uintptr_t begin = reinterpret_cast<uintptr_t>(ocb->handle.pObject);
        return a >= begin && a < begin + shape->local_size;
    });
    return found != nullptr ? fsmHanOid(&found->handle, nullptr) : fsmOID{0, 0, 0, 0};
}

fomOCB *fomFindOCBOfCopy(const void *address) {
    if (address == nullptr) return nullptr;
    return findActiveOCB(
        [address](const fomOCB *ocb, const ftmEntry *) { return ocb->handle.pObject == address; });
}

int fomIsDeletedType(uint32_t typeNumber) {
    const ftmEntry *entry = ftmFindEntry(typeNumber);
    return entry != nullptr && entry->deleted ? 1 : 0;
}

int fomTypeTest(const void *typeWord, int open, uint32_t wanted, uint32_t typeNumber) {
    /* No class asked for: every object is accepted. */
    if (wanted == 0) return 1;
    uint32_t type = typeNumber;
    if (type == 0 && typeWord != nullptr) {
        /* An open object is its copy, whose first word is no type number:
         * its class is its control block's shape. */
        if (open)
            type = activeObjectType(typeWord);
        else
            memcpy(&type, typeWord, sizeof type);
    }
    if (type == 0) return 0;
    return type == wanted || ftmIsKindOf(type, wanted) ? 1 : 0;
}

int fomGetObjSize(const fomHandle *handle) {
    if (handle->kind == fomHandleClosed || handle->data == nullptr || handle->ocb == nullptr)
        return 0;
    return fsmHanObjSize(&handle->ocb->handle);
}

uint32_t fomGetObjType(const fomHandle *handle) { return objectType(handle, true); }

uint32_t fomGetObjPhysicalType(const fomHandle *handle) { return objectType(handle, false); }

fomResult fomGetObjVS(fomHandle *handle, uint8_t *versionStatus) {
    if (handle->kind != fomHandleClosed) {
        if (handle->data == nullptr || handle->ocb == nullptr) return fomFailure;
        *versionStatus = static_cast<uint8_t>(
            (fsmHanType(&handle->ocb->handle) >> versionStatusShift) & versionStatusMask);
        return fomSuccess;
    }
    /* Opened through a copy: the caller's handle stays closed. */
    fomSessionData *ws = fomGetWS();
    fomHandle open = *handle;
    if (fomOpenObj(&open, fomOpenRead, 0, ws) != fomSuccess) {
        *versionStatus = 0;
        return fomFailure;
    }
    *versionStatus = static_cast<uint8_t>((fsmHanType(&open.ocb->handle) >> versionStatusShift) &
                                          versionStatusMask);
    return fomCloseObj(&open, 0, ws);
}

fomResult fomIsValidObj3(const fomHandle *handle) {
    if (handle->kind != fomHandleClosed) {
        if (handle->kind != 0) return fomFailure;
        return handle->data == nullptr || handle->ocb == nullptr ? fomEnd : fomSuccess;
    }
    const fsmOID oid = handle->oid;
    uint32_t type = 0;
    const auto ask = [&] { return fsmIsValid(&oid, &type); };
    fsmResult result = ask();
    if (result == fsmFailure && containerNotOpen()) {
        const int exists = fomOCExists(oid.db, oid.oc);
        if (exists != fomSuccess) return exists;
        result = askWithContainerOpen(oid, ask);
    }
    if (result != fsmOK) return fomFailure;
    if (type != 0 && fomIsDeletedType(type)) return fomFailure;
    return fomSuccess;
}

fomResult fomIsValidObj(const fomHandle *handle) {
    return fomIsValidObj3(handle) == fomSuccess ? fomSuccess : fomFailure;
}

fomResult fomGetCObj(const fomHandle *handle, fomHandle *out) {
    fsmOID object;
    if (handle->kind == fomHandleClosed) {
        object = handle->oid;
    } else {
        /* Null data and control block is a deleted object; without a
         * control block there is no buffer to ask either. */
        if (handle->ocb == nullptr) {
            fomErr(fomMsgDeletedObject);
            memset(out, 0, sizeof *out);
            return fomFailure;
        }
        object = fsmHanOid(&handle->ocb->handle, nullptr);
    }
    const fsmOID container = {object.db, object.oc, 0, 0};
    memset(out, 0, sizeof *out);
    out->kind = fomHandleClosed;
    const auto ask = [&] { return fsmGetOcOID(object.db, object.oc, &out->oid); };
    fsmResult result = ask();
    if (result == fsmFailure && containerNotOpen()) {
        if (fomOpenOC(fsmOidDbOc(&container), nullptr, fomOpenRead) != fomSuccess)
            return fomFailure;
        result = ask();
    }
    return result == fsmOK ? fomSuccess : result;
}

int fomVersioned(const fomHandle *handle) {
    if (handle->kind == fomHandleClosed || handle->data == nullptr) return 0;
    uint32_t first;
    memcpy(&first, handle->data, sizeof first);
    return first == versionedMark ? 1 : 0;
}

}  // extern "C"
