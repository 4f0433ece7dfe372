// The C interface's calls that the index manager makes, handed down to it
// as its record of object calls (index/fim_obj.h) at library load.
#include "api/c/fci_assoc.h"
#include "api/c/fci_conv.h"
#include "api/c/fci_handle.h"
#include "api/c/fci_object.h"
#include "api/c/fci_varray.h"
#include "index/fim_obj.h"
#include "objects/fom_life.h"

namespace {

// The index manager makes these calls inside operations of other
// interfaces (a C++ index scan, an index creation): each keeps the
// error-context text of the operation that was running (fci_conv.h).
int openObj(fomHandle *handle, int mode) {
    return fciKeepingContext([&] { return fciOpenObj(handle, fvMode(mode)); });
}

int closeObj(fomHandle *handle) {
    return fciKeepingContext([&] { return fciCloseObj(handle); });
}

void *getObjVM(fomHandle *handle) {
    return fciKeepingContext([&] { return fciGetObjVM(handle); });
}

uint32_t getObjTypeN(const fomHandle *handle) {
    return fciKeepingContext([&] { return fciGetObjTypeN(handle); });
}

fsmOID objId(const fomHandle *handle) {
    const fvId id = fciKeepingContext([&] { return fciGetObjId(handle); });
    return fsmOID{id.db, id.oc, id.page, id.slot};
}

int createObj(uint32_t type, const fomHandle *nearHandle, fomHandle *out) {
    fomHandle near = *nearHandle;
    return fciKeepingContext([&] { return fciCreateObj(type, &near, out); });
}

// A string holder goes through the object manager's deletion; its own
// index upkeep applies (holders are indexed by nothing).
int deleteObj(fomHandle *handle) {
    if (handle->kind == fomHandleClosed && openObj(handle, 2) != 1) return 0;
    return fomDeleteObj(handle, nullptr, nullptr) == fomSuccess ? 1 : 0;
}

int getAssoc(fomHandle *source, uint32_t word, fomHandle *out, int mode) {
    return fciKeepingContext([&] { return fciGetAssoc(source, word, out, fvMode(mode)); });
}

unsigned getVArraySize(void *array) {
    return fciKeepingContext([&] { return fciGetVArraySize(array); });
}

void *getVar(void *array, unsigned index, unsigned elementSize) {
    return fciKeepingContext([&] { return fciGetVar(array, index, elementSize); });
}

void *newVar(void *array, unsigned count, unsigned elementSize) {
    return fciKeepingContext([&] { return fciNewVar(array, count, elementSize); });
}

const fimObjectCalls calls = {openObj,   closeObj,  getObjVM, getObjTypeN,   objId,
                              createObj, deleteObj, getAssoc, getVArraySize, getVar,
                              newVar};

int install() {
    fimSetObjectCalls(&calls);
    return 1;
}

const int installed = install();

}  // namespace
