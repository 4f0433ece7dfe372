// The identifier of a handle through the C interface (fciGetObjId).
#include "api/c/fci_handle.h"

#include "objects/fom_obj.h"

extern "C" fvId fciGetObjId(const fomHandle *handle) {
    if (handle == nullptr) return fcivNullId;
    if (handle->kind != 0) return fpiIdFromOid(handle->oid);
    if (handle->ocb == nullptr) return fcivNullId;
    return fpiIdFromOid(fomOCBOid(handle->ocb));
}
