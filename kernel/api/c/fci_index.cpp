// The C interface's calls that the index manager makes, handed down to it
// as its record of object calls (index/fim_obj.h) at library load.
#include "api/c/fci_assoc.h"
#include "api/c/fci_handle.h"
#include "api/c/fci_object.h"
#include "api/c/fci_varray.h"
#include "index/fim_obj.h"
#include "objects/fom_life.h"

namespace {

int openObj(fomHandle *handle, int mode) { return fciOpenObj(handle, fvMode(mode)); }

fsmOID objId(const fomHandle *handle) {
    const fvId id = fciGetObjId(handle);
    return fsmOID{id.db, id.oc, id.page, id.slot};
}

int createObj(uint32_t type, const fomHandle *nearHandle, fomHandle *out) {
    fomHandle near = *nearHandle;
    return fciCreateObj(type, &near, out);
}

// A string holder goes through the object manager's deletion; its own
// index upkeep applies (holders are indexed by nothing).
int deleteObj(fomHandle *handle) {
    if (handle->kind == fomHandleClosed && fciOpenObj(handle, fvMode(2)) != 1) return 0;
    return fomDeleteObj(handle, nullptr, nullptr) == fomSuccess ? 1 : 0;
}

int getAssoc(fomHandle *source, uint32_t word, fomHandle *out, int mode) {
    return fciGetAssoc(source, word, out, fvMode(mode));
}

const fimObjectCalls calls = {openObj,   fciCloseObj, fciGetObjVM, fciGetObjTypeN,   objId,
                              createObj, deleteObj,   getAssoc,    fciGetVArraySize, fciGetVar,
                              fciNewVar};

int install() {
    fimSetObjectCalls(&calls);
    return 1;
}

const int installed = install();

}  // namespace
