// Variable-size arrays of objects and of transient values: creating,
// opening, resizing and deleting stored arrays, heap arrays, and fvVString.
#include "api/fpi_varray.h"

#include "api/c/fci_init.h"
#include "objects/fom.h"
#include "objects/fom_obj.h"
#include "objects/fom_ocb.h"
#include "objects/fom_var.h"
#include "platform/feh.h"
#include "platform/fos.h"
#include "types/ftm.h"

namespace {

/* A null control block given to the back end is a fatal fault of the
 * caller: the assertion names this module. */
bool assertBlock(const void *controlBlock, int line) {
    if (controlBlock != nullptr) return true;
    fciSignal(fvErrorLevelFatal, &fveAssert, 0, "pVCB != 0", line, "fpiVarray");
    return false;
}

fomVCB *vcbOf(void *controlBlock) { return static_cast<fomVCB *>(controlBlock); }

// A stored array has one count word; elements wider than 4 bytes start at byte 8, leaving a gap
// after it. Ten ints take 10 * 4 + 4 = 44 bytes, ten doubles 10 * 8 + 8 = 88.
uint32_t headerBytes(uint32_t elementSize) { return elementSize > 4 ? 8u : 4u; }

/* Stored and in-memory element sizes of the block's member; elementSize
 * stands for both when the schema does not know the varray. */
void elementSizes(fomVCB *vcb, unsigned elementSize, bool askForSmall, uint32_t *stored,
                  uint32_t *memory) {
    *stored = elementSize;
    *memory = elementSize;
    // Creation skips the schema lookup for one-byte elements and uses elementSize for both sizes;
    // a resize looks them up whatever their size.
    if (!askForSmall && elementSize <= 1) return;
    // Goes in as the caller's element size and is read back as the in-memory size; a 0 there falls
    // back to elementSize.
    uint32_t local = elementSize;
    const uint32_t s = ftmGetVArraySize(vcb, &local);
    if (s == 0) return;
    *stored = s;
    *memory = local != 0 ? local : elementSize;
}

/* Opens the owner for update in the current session: an open handle on the
 * object re-opened in mode 2 without counting. */
bool openOwnerForUpdate(fomVCB *vcb) {
    fomOCB *owner = vcb->owner;
    if (owner == nullptr) return false;
    if (fomOCBMode(owner) == fomOpenUpdate) return true;
    // A temporary handle built from the owner's control block, because the open call takes a
    // handle and the varray block only points at its owner.
    fomHandle h{};
    h.kind = 0;
    h.data = owner->handle.pObject;
    h.ocb = owner;
    return fomOpenObj1(&h, fomOpenUpdate, 0, fomGetWS()) == fomSuccess;
}

// For failures the layer below has already signalled: raises what is pending and adds no record of
// its own.
int fail() {
    fpiThrow();
    return 0;
}

}  // namespace

// Sizes the array twice, in stored and in in-memory elements, each with its own header. The count
// word is not written here: the template calls fpiVArraySetCount afterwards.
int fpiNewVArray(void *controlBlock, unsigned count, unsigned elementSize) {
    if (!assertBlock(controlBlock, __LINE__)) return 0;
    fomVCB *vcb = vcbOf(controlBlock);
    uint32_t stored = 0, memory = 0;
    elementSizes(vcb, elementSize, false, &stored, &memory);
    const uint32_t storedBytes = count * stored + headerBytes(stored);
    const uint32_t memoryBytes = count * memory + headerBytes(memory);
    if (!openOwnerForUpdate(vcb)) return fail();
    if (fomNewVar(vcb, storedBytes, memoryBytes) != fomSuccess) return fail();
    return 1;
}

int fpiOpenVArray(void *controlBlock) {
    if (!assertBlock(controlBlock, __LINE__)) return 0;
    if (fomOpenVar(vcbOf(controlBlock), fomGetWS()) != fomSuccess) return fail();
    return 1;
}

// Touches only the owner, not the array. The templates' iset, resize and extend go through it
// before they change a stored array.
int fpiUpdateVArray(void *controlBlock) {
    if (!assertBlock(controlBlock, __LINE__)) return 0;
    if (!openOwnerForUpdate(vcbOf(controlBlock))) return fail();
    return 1;
}

// Does not open the owner for update itself; the templates have done so through fpiUpdateVArray.
// An absent array goes to fpiNewVArray instead, and the new count word is again left to the
// caller.
int fpiResizeVArray(void *controlBlock, unsigned count, unsigned elementSize) {
    if (!assertBlock(controlBlock, __LINE__)) return 0;
    fomVCB *vcb = vcbOf(controlBlock);
    uint32_t stored = 0, memory = 0;
    elementSizes(vcb, elementSize, true, &stored, &memory);
    if (fomResizeVar(vcb, count * stored + headerBytes(stored),
                     count * memory + headerBytes(memory)) != fomSuccess)
        return fail();
    return 1;
}

int fpiDeleteVArray(void *controlBlock) {
    if (!assertBlock(controlBlock, __LINE__)) return 0;
    fomVCB *vcb = vcbOf(controlBlock);
    if (!openOwnerForUpdate(vcb)) {
        fomHandle owner{};
        if (vcb->owner != nullptr) {
            owner.kind = 0;
            owner.data = vcb->owner->handle.pObject;
            owner.ocb = vcb->owner;
        }
        // Without an owner the handle passed here stays zeroed. The handler's result is returned
        // as it is, and pending errors are raised only when it is 0.
        const int result = fciSignal(fvErrorLevelError, &fpieDeleteVArray, &owner);
        if (result == 0) fpiThrow();
        return result;
    }
    if (fomDeleteVar(vcb) != fomSuccess) return fail();
    return 1;
}

// An oldCount of 0 means there is no block to reuse or free, so the caller must pass the real old
// count.
void *fpiResizeHeapVArray(void *block, unsigned oldCount, unsigned count, unsigned elementSize) {
    if (count == 0) {
        if (oldCount != 0 && block != nullptr) fosFree(block);
        return nullptr;
    }
    // Widened before multiplying, so the product is formed in size_t; five 4-byte elements need 5
    // * 4 + 8 = 28 bytes.
    const size_t bytes = size_t(count) * elementSize + 8;
    void *fresh = oldCount != 0 && block != nullptr ? fosRealloc(block, bytes) : fosMalloc(bytes);
    if (fresh == nullptr) {
        fvSignal(fvErrorLevelError, fpieMalloc, nullptr);
        fpiThrow();
    }
    return fresh;
}

/* ---- Helpers of the templates ------------------------------------------------------ */

unsigned fpiVArrayState(const void *controlBlock) {
    return static_cast<const fomVCB *>(controlBlock)->handle.slot;
}

void *fpiVArrayData(const void *controlBlock) {
    const fomVCB *vcb = static_cast<const fomVCB *>(controlBlock);
    // The two unopened states are the highest slot values, so one comparison rules out both.
    return vcb->handle.slot >= fomVarrayNotOpen ? nullptr : vcb->handle.pObject;
}

namespace {

/* The open data of a stored array, opening it when it is not opened. */
void *openData(const void *block) {
    // Opening changes the control block, so constness is dropped to let read accesses open the
    // array lazily.
    fomVCB *vcb = static_cast<fomVCB *>(const_cast<void *>(block));
    // An absent array is simply empty: null without a signal, which fpiVArrayCount turns into 0.
    if (vcb->handle.slot == fomVarrayAbsent) return nullptr;
    if (vcb->handle.slot == fomVarrayNotOpen && !fpiOpenVArray(vcb)) return nullptr;
    return fpiVArrayData(vcb);
}

}  // namespace

unsigned fpiVArrayCount(const void *block) {
    if (block == nullptr) return 0;
    uint32_t count = 0;
    if (fpiVArrayIsStored(block)) {
        const void *data = openData(block);
        if (data != nullptr) memcpy(&count, data, sizeof count);
    } else {
        // In a heap block the count is the second word; in an open stored array it is the first.
        memcpy(&count, static_cast<const char *>(block) + 4, sizeof count);
    }
    return count;
}

// The element size matters only for stored arrays: element 0 of an int array is at byte 4 there,
// but at byte 8 in a heap block.
void *fpiVArrayBase(const void *block, unsigned elementSize) {
    if (block == nullptr) return nullptr;
    if (!fpiVArrayIsStored(block)) return const_cast<char *>(static_cast<const char *>(block)) + 8;
    void *data = openData(block);
    return data != nullptr ? static_cast<char *>(data) + headerBytes(elementSize) : nullptr;
}

void fpiVArraySetCount(void *controlBlock, unsigned count) {
    const uint32_t c = count;
    void *data = fpiVArrayData(controlBlock);
    if (data != nullptr) memcpy(data, &c, sizeof c);
}

// Must run on a fresh block before anything asks fpiVArrayIsStored about it: the zeroed first byte
// is what marks it as a heap block.
void fpiVArraySetHeapCount(void *block, unsigned count) {
    const uint32_t c = count;
    memset(block, 0, 4);
    memcpy(static_cast<char *>(block) + 4, &c, sizeof c);
}

int fpiVArrayCheckIndex(unsigned count, unsigned index) {
    // Tested first because count - 1, the highest valid index reported below, would wrap for 0.
    // With count 5, index 5 is reported with the bounds 4 and 5.
    if (count == 0) fvSignal(fvErrorLevelError, fpieVArraySizeZero, nullptr, index);
    else if (index >= count)
        fvSignal(fvErrorLevelError, fpieVArrayBound, nullptr, count - 1, index);
    else return 1;
    fpiThrow();
    return 0;
}

// The buffer is shared by the whole session and zeroed on every call, so a scratch element keeps
// its value only until the next request, and growing may move it.
void *fpiVArrayScratch(size_t size) {
    /* Used only when the session has no block or no memory to spare: large
     * enough for every element type of the kernel's instances. */
    alignas(16) static unsigned char fallback[64];
    fpiSessionData *d = fpiSessionDataGetFunction();
    if (d != nullptr && d->varrayScratchSize < size) {
        // Kept apart until it is known to be non-null, so a failed growth loses neither the old
        // buffer nor its size.
        void *grown = fosRealloc(d->varrayScratch, size);
        if (grown != nullptr) {
            d->varrayScratch = grown;
            d->varrayScratchSize = size;
        }
    }
    if (d != nullptr && d->varrayScratchSize >= size) {
        memset(d->varrayScratch, 0, d->varrayScratchSize);
        return d->varrayScratch;
    }
    memset(fallback, 0, sizeof fallback);
    return fallback;
}

/* ---- fvVString --------------------------------------------------------------------------- */

fvVString::fvVString(const char *text) : fpiVArray<char>(0u) { assign(text); }

// Copies the text up to its first NUL; a source without elements has a null head, and the copy
// stays empty.
fvVString::fvVString(const fvVString &other) : fpiVArray<char>(0u) { assign(other.head()); }

// Adds room for the terminator: length 4 gives 5 characters, while 0 gives no array at all.
int fvVString::resize(unsigned length) {
    return fpiVArray<char>::resize(length == 0 ? 0 : length + 1);
}

void fvVString::assign(const char *text) {
    if (text == nullptr) return;
    const size_t length = strlen(text);
    /* An empty text still gets an array (of two characters). */
    if (!resize(length == 0 ? 1u : unsigned(length))) return;
    char *h = head();
    if (h != nullptr) memmove(h, text, length + 1);
}

fvVString &fvVString::operator=(const char *text) {
    if (text == nullptr) {
        resize(0);
        return *this;
    }
    // Assigning the array's own text must stop here, since the resize in assign could move the
    // block text points into.
    if (text == head()) return *this;
    assign(text);
    return *this;
}

fvVString &fvVString::operator+=(const char *text) {
    if (text == nullptr) return *this;
    const char *h = head();
    // Appending starts at the first NUL, not at size(), so the old terminator is overwritten.
    const size_t start = h != nullptr ? strlen(h) : 0;
    const size_t length = strlen(text);
    /* The text may lie in this very array, which the resize moves. */
    char *copy = static_cast<char *>(fosMalloc(length + 1));
    if (copy == nullptr) {
        fvSignal(fvErrorLevelError, fpieMalloc, nullptr);
        fpiThrow();
        return *this;
    }
    memcpy(copy, text, length + 1);
    // head() is read again because the resize may have moved the array. For "ab" += "cd", 3 bytes,
    // terminator included, go to offset 2. If the resize fails nothing is appended, and the copy
    // is freed either way.
    if (resize(unsigned(start + length + 1))) memcpy(head() + start, copy, length + 1);
    fosFree(copy);
    return *this;
}

// These definitions back the extern template declarations in the header, which keep other units
// from instantiating the same types implicitly; the two lists must match.
template class fpiVArray<char>;
template class fpiVArray<signed char>;
template class fpiVArray<unsigned char>;
template class fpiVArray<short>;
template class fpiVArray<unsigned short>;
template class fpiVArray<int>;
template class fpiVArray<unsigned int>;
template class fpiVArray<float>;
template class fpiVArray<long long>;
template class fpiVArray<double>;
template class fpiVArray<fpiRef<fvObj>>;
template class fpiTVArray<unsigned int>;
