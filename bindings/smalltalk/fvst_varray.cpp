// Variable-size arrays, the persistent strings and the string hash for the
// Smalltalk side. Every operation that adds elements zero-fills them: the
// Smalltalk side reads new elements as nil and 0, never as the bytes a page
// happened to hold.
#include <string.h>

#include "api/c/fci_conv.h"
#include "api/fpi_java.h"
#include "api/fpi_varray.h"
#include "fvc.h"
#include "fvst.h"
#include "fvst_check.h"
#include "objects/fom_ocb.h"
#include "types/ftm.h"

namespace {

/* Resizes an existing or missing array to count elements; the elements
 * added are zero. The address of element 0, or null. */
void *resizeZeroing(void *array, uint32_t count, uint32_t elementSize) {
    const uint32_t old = fciGetVArraySize(array);
    void *result = fciResizeVar(array, count, elementSize);
    if (old < count) stVArray_clear(array, elementSize, int32_t(old), int32_t(count) - 1);
    return result;
}

void *handleVArray(void *array, uint32_t count, uint32_t elementSize, int32_t *existed) {
    if (fsgIsVArrayExist(array)) {
        if (existed != nullptr) *existed = 1;
        // A refusal here shows again in the resize, which reports it.
        fciUpdateVArray(array);
        return resizeZeroing(array, count, elementSize);
    }
    if (existed != nullptr) *existed = 0;
    // Nothing to make: a missing array stays missing.
    if (count == 0) return nullptr;
    void *result = fciNewVar(array, count, elementSize);
    stVArray_clear(array, elementSize, 0, int32_t(count) - 1);
    return result;
}

/* The string object of the handle record, opened for read into object
 * when the record holds only an identifier. Null after 16001 when it
 * cannot be opened or is no persistent string. */
fvSTString *openString(fvstHandle *h, fpiHandle<fvObj> &object) {
    object = *fvstHandleOf(h);
    if (object.kind() == fpiKindId) object.open(fvcRead);
    const unsigned type = object.isOpen() ? object.typeN() : 0;
    if (type == 0 || (type != fpiTypeSTString && !ftmIsKindOf(type, fpiTypeSTString))) {
        checkStatus(0);
        return nullptr;
    }
    return static_cast<fvSTString *>(*object);
}

int32_t hashBytes(const unsigned char *bytes, size_t length) {
    // Computed in unsigned arithmetic: the wrap modulo 2^32 is the value.
    uint32_t h = 0;
    for (size_t i = 0; i < length; ++i) h = h * 997u + uint32_t(int32_t(int8_t(bytes[i])));
    if (int32_t(h) < 0) h = 0u - h;
    return int32_t(h);
}

}  // namespace

extern "C" {

void stVArray_clear(void *array, unsigned elementSize, int first, int last) {
    if (!checkNull(array)) return;
    const uint32_t count = fciGetVArraySize(array);
    if (first < 0 || last < 0 || uint32_t(last) > count) {
        checkStatus(0);
        return;
    }
    char *base = static_cast<char *>(fciGetVar(array, uint32_t(first), elementSize));
    if (base == nullptr || fciGetVar(array, uint32_t(last), elementSize) == nullptr) {
        checkStatus(0);
        return;
    }
    if (last < first) return;
    memset(base + size_t(elementSize) * size_t(first), 0,
           size_t(last - first + 1) * size_t(elementSize));
}

void stglueVArray_clear(void *array, unsigned elementSize, int first, int last, void *ctx) {
    if (!fvstEnterChecked(ctx)) return;
    stVArray_clear(array, elementSize, first, last);
}

void *stglueNewVar(void *array, unsigned count, unsigned elementSize, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(array)) return nullptr;
    void *result = fciNewVar(array, count, elementSize);
    stVArray_clear(array, elementSize, 0, int32_t(count) - 1);
    return result;
}

void *stglueResizeVar(void *array, unsigned count, unsigned elementSize, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(array)) return nullptr;
    if (fciUpdateVArray(array) != 1) return nullptr;
    return resizeZeroing(array, count, elementSize);
}

void *stglueHandleVArray(void *array, unsigned count, unsigned elementSize, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(array)) return nullptr;
    return handleVArray(array, count, elementSize, nullptr);
}

void *stglueHandleVArray2(void *array, unsigned count, unsigned elementSize, int *existed,
                          void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(array) || !checkNull(existed)) return nullptr;
    return handleVArray(array, count, elementSize, existed);
}

void *stglueGetVar(void *array, unsigned index, unsigned elementSize, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(array)) return nullptr;
    return fciGetVar(array, index, elementSize);
}

unsigned stglueGetVArraySize(void *array, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(array)) return 0;
    return fciGetVArraySize(array);
}

int stglueUpdateVArray(void *array, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(array)) return 0;
    return fciUpdateVArray(array);
}

int fsgIsVArrayExist(void *array) {
    if (!checkNull(array)) return 0;
    // A heap block (first byte 0) always holds its elements; a control
    // block says whether its array was ever allocated.
    if (!fpiVArrayIsStored(array)) return 1;
    return fpiVArrayState(array) != fomVarrayAbsent ? 1 : 0;
}

int stglueIsVArrayExist(void *array, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fsgIsVArrayExist(array);
}

int stglueGetVString(void *array, char **head, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(array) || !checkNull(head)) return 0;
    if (!fsgIsVArrayExist(array)) {
        *head = nullptr;
        return 0;
    }
    *head = static_cast<char *>(fciGetVar(array, 0, 1));
    return int32_t(fciGetVArraySize(array)) - 1;
}

char *stglueGetVStringNew(void *array, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(array)) return nullptr;
    if (!fsgIsVArrayExist(array)) return nullptr;
    fciSetContext("fciGetVArray()");
    return static_cast<char *>(fciGetVar(array, 0, 1));
}

int stglueGetFvSTString(fvstHandle *h, char **head, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h) || !checkNull(head)) return 0;
    fpiHandle<fvObj> object;
    fvSTString *string = openString(h, object);
    if (string == nullptr) return 0;
    const unsigned count = string->value.size();
    if (count < 1) {
        *head = nullptr;
        return 0;
    }
    *head = string->value.head();
    return int32_t(count - 1);
}

void stglueResizeFvSTString(fvstHandle *h, char **head, unsigned count, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(h) || !checkNull(head)) return;
    fpiHandle<fvObj> object;
    fvSTString *string = openString(h, object);
    if (string == nullptr) return;
    string->value.resize(count);
    *head = count > 0 ? string->value.head() : nullptr;
}

int fsgStringHash(const char *text) {
    if (!checkNull(text)) return 0;
    return hashBytes(reinterpret_cast<const unsigned char *>(text), strlen(text));
}

int fsgStringHashWithSize(const char *bytes, int length) {
    if (length <= 0) return 0;
    if (!checkNull(bytes)) return 0;
    return hashBytes(reinterpret_cast<const unsigned char *>(bytes), size_t(length));
}

}  // extern "C"
