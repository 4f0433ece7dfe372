// Opening, reading, closing and querying object handles, and closing
// containers, through the C interface.
#include "api/c/fci_object.h"

#include "api/c/fci_handle.h"
#include "api/fpi_err.h"
#include "objects/fom_obj.h"
#include "objects/fom_oc.h"
#include "objects/fom_ocb.h"

namespace {

const char kUnit[] = "fciObject";

bool isOpen(const fomHandle *handle) { return handle->kind == 0 && handle->ocb != nullptr; }

/* A handle that can name a container: open, or an identifier with its
 * database and container (a container object's identifier may have page
 * 0). */
bool namesContainer(const fomHandle *handle) {
    if (handle->kind == 0) return handle->ocb != nullptr;
    return handle->kind == fomHandleClosed && handle->oid.db != 0 && handle->oid.oc != 0;
}

int closeOpen(fomHandle *handle) {
    if (!isOpen(handle)) return 1;
    return fomCloseObj(handle, 1, fciOM()) == fomSuccess ? 1 : 0;
}

}  // namespace

extern "C" {

int fciOpenObj(fomHandle *handle, fvMode mode) {
    fciSetContext("fciOpenObj()");
    if (handle == nullptr) return fciAssertPointer("handle != 0", __LINE__, kUnit);
    if (!fciIsValidObjHandle(handle)) return fciRefuse(fpieHandleNotValid, handle);
    return fomOpenObj1(handle, static_cast<uint8_t>(mode), 0, fciOM()) == fomSuccess ? 1 : 0;
}

int fciCloseObj(fomHandle *handle) {
    fciSetContext("fciCloseObj()");
    int result;
    if (handle == nullptr) result = fciAssertPointer("handle != 0", __LINE__, kUnit);
    else if (!fciIsValidObjHandle(handle)) result = fciRefuse(fpieHandleNotValid, handle);
    else result = closeOpen(handle);
    fciSetContext(nullptr);
    return result;
}

void *fciGetObjVM(fomHandle *handle) {
    fciSetContext("fciGetObjPtr()");
    if (handle == nullptr) {
        fciAssertPointer("handle != 0", __LINE__, kUnit);
        return nullptr;
    }
    if (!fciIsValidObjHandle(handle)) {
        fciRefuse(fpieHandleNotValid, handle);
        return nullptr;
    }
    if (handle->kind == fomHandleClosed && fomOpenObj2(handle, fomOpenRead, fciOM()) != fomSuccess)
        return nullptr;
    return handle->data;
}

int fciCreateObj(unsigned typeNumber, fomHandle *nearHandle, fomHandle *out) {
    fciSetContext("fciNewObj()");
    if (out == nullptr) return fciAssertPointer("pResult != 0", __LINE__, kUnit);
    *out = fcivNullHandle;
    if (nearHandle == nullptr) return fciAssertPointer("near != 0", __LINE__, kUnit);
    if (nearHandle->kind == fciKindFD) return fciRefuse(fpieNearFD, nearHandle);
    if (nearHandle->kind == fciKindAP) return fciRefuse(fpieNearAP, nearHandle);
    if (nearHandle->kind != fciKindDB && !namesContainer(nearHandle))
        return fciRefuse(fpieHandleNotValid, nearHandle);
    // A database stands for its default container.
    fomHandle place = *nearHandle;
    if (place.kind == fciKindDB) {
        place.kind = fomHandleClosed;
        place.oid = fsmOID{nearHandle->oid.db, 0, 0, 0};
    }
    if (fomNewObj(typeNumber, &place, out, 0, 0, 1, nullptr) != fomSuccess) {
        *out = fcivNullHandle;
        return 0;
    }
    return 1;
}

unsigned fciGetObjTypeN(const fomHandle *handle) {
    if (handle == nullptr) return 0;
    const bool numberOnly = handle->oid.db != 0 && handle->oid.oc == 0 && handle->oid.page == 0 &&
                            handle->oid.slot == 0;
    switch (handle->kind) {
    case 0:
    case fomHandleClosed: return fomGetObjType(handle);
    case fciKindFD: return numberOnly ? 1003u : 0u;
    case fciKindDB: return numberOnly ? 1004u : 0u;
    case fciKindAP: return numberOnly ? 1009u : 0u;
    default: return 0;
    }
}

int fciGetObjOpenMode(const fomHandle *handle) {
    fciSetContext("fciGetObjOpenMode()");
    if (handle == nullptr || !isOpen(handle)) return 0;
    return fomOCBMode(handle->ocb);
}

int fciCloseContObj(fomHandle *handle, int unlock) {
    fciSetContext("fciCloseContObj()");
    if (handle == nullptr) return fciAssertPointer("handle != 0", __LINE__, kUnit);
    if (fciIsNullHandle(handle)) return 1;
    if (!namesContainer(handle)) return fciRefuse(fpieHandleNotValid, handle);
    const fvId id = fciGetObjId(handle);
    if (!closeOpen(handle)) return 0;
    if (unlock != fciCloseAndUnlock) return 1;
    if (fomCloseOC(id.db, id.oc, 1, nullptr) != fomSuccess) return fciRefuse(fpieCloseOC, handle);
    return 1;
}

}  // extern "C"
