// Reading variable-size arrays through the C interface: an element by index
// and the element count, of stored and of transient arrays.
#include "api/c/fci_varray.h"

#include <string.h>

#include "api/fpi_err.h"
#include "objects/fom_ocb.h"
#include "objects/fom_obj.h"
#include "objects/fom_var.h"

namespace {

const char kUnit[] = "fciVarray";

/* Byte offsets of a heap block's count and elements. */
enum : size_t { kHeapCount = 4, kHeapElements = 8 };

bool isStored(const void *array) { return *static_cast<const unsigned char *>(array) != 0; }

size_t storedHeader(unsigned elementSize) {
    return elementSize > 4 ? size_t(fomVarrayHeaderLarge) : size_t(fomVarrayHeaderSmall);
}

uint32_t countAt(const void *bytes) {
    uint32_t count = 0;
    memcpy(&count, bytes, sizeof count);
    return count;
}

/* The open bytes of a stored array (count first), opening it when it
 * exists but is not opened; null when it does not exist (absent) or
 * cannot be opened. */
void *openBytes(fomVCB *vcb, bool *absent) {
    *absent = vcb->handle.slot == fomVarrayAbsent;
    if (*absent) return nullptr;
    if (vcb->handle.slot == fomVarrayNotOpen && fomOpenVar(vcb, fciOM()) != fomSuccess)
        return nullptr;
    return fomVarBytes(vcb);
}

/* 1 when index names one of count elements, else the refusal (91 for an
 * empty array, whose highest index does not exist, 92 otherwise). */
bool indexInRange(uint32_t count, unsigned index) {
    if (count == 0) {
        fciRefuse(fpieVArraySizeZero, nullptr, index);
        return false;
    }
    if (index >= count) {
        fciRefuse(fpieVArrayBound, nullptr, unsigned(count - 1), index);
        return false;
    }
    return true;
}

/* The stored and in-memory lengths of count elements: the type manager's
 * element sizes for the array's member, the caller's where it has none. */
void lengthsFor(fomVCB *vcb, unsigned count, unsigned elementSize, uint32_t *stored,
                uint32_t *local) {
    uint32_t localSize = 0;
    uint32_t storedSize = ftmGetVArraySize(vcb, &localSize);
    if (storedSize == 0) storedSize = elementSize;
    if (localSize == 0) localSize = elementSize;
    *stored = count * storedSize + uint32_t(storedHeader(storedSize));
    *local = count * localSize + uint32_t(storedHeader(localSize));
}

/* Writes the count into the open array; its element storage. */
void *writeCount(fomVCB *vcb, unsigned count, unsigned elementSize) {
    char *bytes = static_cast<char *>(fomVarBytes(vcb));
    if (bytes == nullptr) return nullptr;
    const uint32_t n = count;
    memcpy(bytes, &n, sizeof n);
    return bytes + storedHeader(elementSize);
}

}  // namespace

extern "C" {

void *fciGetVar(void *array, unsigned index, unsigned elementSize) {
    if (array == nullptr) {
        fciAssertPointer("header != 0", __LINE__, kUnit);
        return nullptr;
    }
    if (!isStored(array)) {
        char *block = static_cast<char *>(array);
        return indexInRange(countAt(block + kHeapCount), index) ? block + kHeapElements : nullptr;
    }
    bool absent = false;
    char *bytes = static_cast<char *>(openBytes(static_cast<fomVCB *>(array), &absent));
    if (absent) {
        fciRefuse(fpieVArraySizeZero, nullptr, index);
        return nullptr;
    }
    if (bytes == nullptr || !indexInRange(countAt(bytes), index)) return nullptr;
    return bytes + storedHeader(elementSize);
}

unsigned fciGetVArraySize(void *array) {
    fciSetContext("fciGetVArraySize()");
    if (array == nullptr) return 0;
    if (!isStored(array)) return countAt(static_cast<const char *>(array) + kHeapCount);
    bool absent = false;
    const void *bytes = openBytes(static_cast<fomVCB *>(array), &absent);
    return bytes != nullptr ? countAt(bytes) : 0;
}

int fciUpdateVArray(void *array) {
    if (array == nullptr) return fciAssertPointer("header != 0", __LINE__, kUnit);
    // A transient array has no owner to update.
    if (!isStored(array)) return 1;
    fomVCB *vcb = static_cast<fomVCB *>(array);
    fomOCB *owner = vcb->owner;
    if (owner != nullptr && fomOCBMode(owner) == fomOpenUpdate) return 1;
    fomHandle h{};
    if (owner != nullptr) {
        h.data = owner->handle.pObject;
        h.ocb = owner;
        if (fomOpenObj1(&h, fomOpenUpdate, 0, fciOM()) == fomSuccess) return 1;
    }
    return fciRefuse(fpieUpdateVArray, owner != nullptr ? &h : nullptr);
}

int fciOpenVar(void *array) {
    if (array == nullptr) return fciAssertPointer("header != 0", __LINE__, kUnit);
    if (!isStored(array)) return 1;
    return fomOpenVar(static_cast<fomVCB *>(array), fciOM()) == fomSuccess ? 1 : 0;
}

int fciDeleteVArray(void *array) {
    if (array == nullptr) return fciAssertPointer("header != 0", __LINE__, kUnit);
    if (!isStored(array)) return 0;
    if (fciUpdateVArray(array) != 1) return 0;
    return fomDeleteVar(static_cast<fomVCB *>(array)) == fomSuccess ? 1 : 0;
}

void *fciNewVar(void *array, unsigned count, unsigned elementSize) {
    if (array == nullptr) {
        fciAssertPointer("header != 0", __LINE__, kUnit);
        return nullptr;
    }
    if (count == 0 || !isStored(array)) return nullptr;
    fomVCB *vcb = static_cast<fomVCB *>(array);
    uint32_t stored = 0, local = 0;
    lengthsFor(vcb, count, elementSize, &stored, &local);
    if (fciUpdateVArray(array) != 1) return nullptr;
    // An array that exists gives its slot up first: the new one replaces it.
    if (vcb->handle.slot != fomVarrayAbsent && fomDeleteVar(vcb) != fomSuccess) return nullptr;
    if (fomNewVar(vcb, stored, local) != fomSuccess) return nullptr;
    return writeCount(vcb, count, elementSize);
}

void *fciResizeVar(void *array, unsigned count, unsigned elementSize) {
    if (array == nullptr) {
        fciAssertPointer("header != 0", __LINE__, kUnit);
        return nullptr;
    }
    // A transient array belongs to the C++ interface, which sizes it.
    if (!isStored(array)) return nullptr;
    fomVCB *vcb = static_cast<fomVCB *>(array);
    bool absent = false;
    char *bytes = static_cast<char *>(openBytes(vcb, &absent));
    if (!absent && bytes == nullptr) return nullptr;
    const uint32_t current = bytes != nullptr ? countAt(bytes) : 0;
    // The same count changes nothing: the owner is not opened for update.
    if (count == current) return count == 0 ? nullptr : bytes + storedHeader(elementSize);
    if (fciUpdateVArray(array) != 1) return nullptr;
    if (count == 0) {
        fciDeleteVArray(array);
        return nullptr;
    }
    if (absent) return fciNewVar(array, count, elementSize);
    uint32_t stored = 0, local = 0;
    lengthsFor(vcb, count, elementSize, &stored, &local);
    if (fomResizeVar(vcb, stored, local) != fomSuccess) return nullptr;
    return writeCount(vcb, count, elementSize);
}

}  // extern "C"
