/*
 * Varrays of objects (see fom_var.h), and the type manager's sizes of the
 * varray a control block stands for.
 */
#include "objects/fom_var.h"

#include <string.h>

#include "objects/fom_obj.h"
#include "objects/fom_page.h"
#include "platform/fvcv.h"
#include "storage/cache/fsm_cache.h"
#include "storage/pages/fsm_copy.h"
#include "storage/base/fsm_err.h"
#include "storage/objects/fsm_obj.h"
#include "storage/pages/fsm_pageconv.h"
#include "storage/objects/fsm_resize.h"
#include "storage/base/fsm_session.h"
#include "types/ftm.h"

namespace {

// Creates, opens, resizes, deletes and converts the variable-length arrays an object owns, each
// reached through a control block whose slot tells open, not open and absent apart. An open
// array's bytes lie either on the page or in a separate memory copy, whose address then fills the
// first 8 bytes of the page place. Opening checks the stored counts, converts to local form, fixes
// vtables and links the block to its buffer. Array number 0 is the association array, with a fixed
// layout; other numbers take their element sizes from the owner's type record. Sizes are worked
// out from the count held in the bytes, so its byte order matters throughout.
constexpr uint32_t kPointerBits = ftmMaskBit(ftmAtStructPtr) | ftmMaskBit(ftmAtFunctionPtr) |
                                  ftmMaskBit(ftmAtCharPtr);
/* An association array: count and capacity, then entries of a 32-bit
 * number and an identifier of four 16-bit words. */
constexpr uint32_t kAssocHeader = 8;
// The 12 bytes are 4 for the number plus 4 × 2 for the identifier, with no padding, so an entry
// has the same size on the page and in memory.
constexpr uint32_t kAssocEntry = 12;

const ftmEntry *ownerShape(const fomVCB *vcb) { return fomOCBShape(vcb->owner); }

// Gives null when the owner has no shape, the number is out of range or the shape has no varray
// table. Callers must test for that before using the record.
const ftmVArrayAlignData *memberRecord(const fomVCB *vcb) {
    const ftmEntry *shape = ownerShape(vcb);
    const uint32_t n = fomVarVNum(vcb);
    if (shape == nullptr || n >= shape->shape.nVArray || shape->varrays == nullptr) return nullptr;
    return &shape->varrays[n];
}

// The header depends on the element size, so page form and memory form of one varray can differ:
// an element of 4 bytes stored and 8 in memory gets the small header on the page and the large one
// in memory, unless it is inline.
uint32_t headerFor(uint32_t elementSize, bool isInline) {
    return isInline || elementSize <= 4 ? fomVarrayHeaderSmall : fomVarrayHeaderLarge;
}

// The record must not be null. For a struct element the answer comes from the type mask of the
// embedded struct, so a pointer inside it counts as well as an element that is itself a pointer.
bool elementHasPointer(const ftmVArrayAlignData *record) {
    // The type word also carries flags such as ftmAtInline, so they are masked off before the
    // codes are compared.
    const uint32_t code = record->align.type & ftmAtTypeMask;
    if (code == ftmAtStruct)
        return record->align.struct_ref != nullptr &&
               (ftmEntryMask(record->align.struct_ref) & kPointerBits) != 0;
    return code == ftmAtStructPtr || code == ftmAtFunctionPtr || code == ftmAtCharPtr;
}

// Valid while the block is not open, when pObject holds a number instead of an address: page in
// the upper 16 bits, slot in the lower. A reference of 0x00120003 gives page 0x12 and slot 3; the
// other identifier fields are the owner's.
fsmOID varrayOid(const fomVCB *vcb) {
    fsmOID oid = fomOCBOid(vcb->owner);
    const uintptr_t ref = reinterpret_cast<uintptr_t>(vcb->handle.pObject);
    oid.page = static_cast<uint16_t>(ref >> 16);
    oid.slot = static_cast<uint16_t>(ref & 0xFFFF);
    return oid;
}

/* Takes the slot, buffer and bytes of an open storage handle; the number
 * bytes stay the block's. */
void takeHandle(fomVCB *vcb, const fsmHandle &h) {
    vcb->handle.slot = h.slot;
    vcb->handle.pBc = h.pBc;
    vcb->handle.pObject = h.pObject;
}

// Puts the reference where the byte address was, so pObject must not be dereferenced until the
// varray is opened again. varrayOid reads the reference back.
void setNotOpened(fomVCB *vcb, uintptr_t ref) {
    vcb->handle.slot = fomVarrayNotOpen;
    vcb->handle.pBc = nullptr;
    vcb->handle.pObject = reinterpret_cast<void *>(ref);
}

bool ownerUpdatable(const fomVCB *vcb) { return fomOCBMode(vcb->owner) == fomOpenUpdate; }

/* A 32-bit word of a varray's stored header, in the local byte order. */
uint32_t storedWord(const void *bytes, size_t at, int arch) {
    uint32_t v = 0;
    memcpy(&v, static_cast<const uint8_t *>(bytes) + at, sizeof v);
    fvcvConvInt32Array(arch, fsmLocalMachType, 1, &v, &v);
    return v;
}

/* Whether the counts in a varray's stored header (still in the page's
 * form) fit the object that holds it: an association array's capacity,
 * and its count within that capacity; another varray's elements of their
 * stored size. Every reader of the varray, its conversion first, walks as
 * far as these counts say, so a damaged count must not pass. Computed in
 * 64 bits: no count can wrap the bound. */
bool storedCountsFit(const fomVCB *vcb, int arch) {
    // A negative length becomes 0, which then fails the header test instead of turning into a huge
    // unsigned size.
    const int length = fsmHanObjSize(&vcb->handle);
    const uint64_t size = length > 0 ? uint64_t(length) : 0;
    const void *bytes = vcb->handle.pObject;
    if (fomVarVNum(vcb) == 0) {
        if (size < kAssocHeader) return false;
        const uint64_t count = storedWord(bytes, 0, arch);
        const uint64_t capacity = storedWord(bytes, 4, arch);
        // With capacity 4 the array needs 8 + 4 × 12 = 56 bytes. In a 56-byte object a capacity of
        // 5 needs 68 and is refused, and so is a count of 5 with capacity 4.
        return count <= capacity && kAssocHeader + capacity * kAssocEntry <= size;
    }
    uint32_t local = 0;
    int isInline = 0;
    const uint64_t stored = ftmGetVArraySizeInline(const_cast<fomVCB *>(vcb), &local, &isInline);
    // The bytes are still in page form here, so the header is chosen by the stored element size,
    // not the local one.
    const uint64_t header = headerFor(uint32_t(stored), isInline != 0);
    if (size < header) return false;
    return header + stored * storedWord(bytes, 0, arch) <= size;
}

}  // namespace

extern "C" {

/* ---- The type manager's view of a varray block ---------------------------------------- */

uint32_t ftmGetVArraySizeInline(fomVCB *vcb, uint32_t *localSize, int *isInline) {
    const ftmVArrayAlignData *record = memberRecord(vcb);
    if (record == nullptr) return 0;
    if (isInline != nullptr) *isInline = (record->align.type & ftmAtInline) != 0;
    return ftmGetVArrayEntrySize(const_cast<ftmVArrayAlignData *>(record), localSize);
}

uint32_t ftmGetVArraySize(fomVCB *vcb, uint32_t *localSize) {
    return ftmGetVArraySizeInline(vcb, localSize, nullptr);
}

void *ftmGetVArrayHead(fomVCB *vcb) {
    // This test has to come first: at fomVarrayNotOpen and above, pObject is a packed reference or
    // null, and adding a header to it would give a meaningless address.
    if (vcb->handle.slot >= fomVarrayNotOpen) return nullptr;
    uint32_t local = 0;
    int isInline = 0;
    if (ftmGetVArraySizeInline(vcb, &local, &isInline) == 0) return nullptr;
    return static_cast<uint8_t *>(vcb->handle.pObject) + headerFor(local, isInline != 0);
}

/* ---- Sizes ------------------------------------------------------------------------------ */

void fomVarraySizesFor(const fomVCB *vcb, uint32_t count, uint32_t *storedSize, uint32_t *memSize) {
    uint32_t local = 0;
    int isInline = 0;
    const uint32_t stored = ftmGetVArraySizeInline(const_cast<fomVCB *>(vcb), &local, &isInline);
    if (storedSize != nullptr) *storedSize = stored * count + headerFor(stored, isInline != 0);
    if (memSize != nullptr) *memSize = local * count + headerFor(local, isInline != 0);
}

// Takes the count from the varray itself, so the handle must be open. Pass countIsLocal as nonzero
// once the bytes are in local form, as for a memory copy; with 0 the count is converted from the
// page's byte order. Any output pointer may be null.
void fomCalculateVarraySize(const fomVCB *vcb, uint32_t *count, uint32_t *storedElemSize,
                            uint32_t *storedSize, uint32_t *memElemSize, uint32_t *memSize,
                            int countIsLocal) {
    uint32_t c = 0;
    memcpy(&c, vcb->handle.pObject, sizeof c);
    if (!countIsLocal && vcb->handle.pBc != nullptr)
        fvcvConvInt32Array(fomPageArch(vcb->handle.pBc), fsmLocalMachType, 1, &c, &c);
    if (fomVarVNum(vcb) == 0) {
        /* The association array is sized by its capacity, alike everywhere. */
        uint32_t capacity = 0;
        memcpy(&capacity, static_cast<const uint8_t *>(vcb->handle.pObject) + 4, sizeof capacity);
        if (!countIsLocal && vcb->handle.pBc != nullptr)
            fvcvConvInt32Array(fomPageArch(vcb->handle.pBc), fsmLocalMachType, 1, &capacity,
                               &capacity);
        // Capacity sets the size, not the count: room for 10 entries with 3 in use still gives 10
        // × 12 + 8 = 128 bytes.
        const uint32_t size = capacity * kAssocEntry + kAssocHeader;
        if (count) *count = c;
        if (storedElemSize) *storedElemSize = kAssocEntry;
        if (memElemSize) *memElemSize = kAssocEntry;
        if (storedSize) *storedSize = size;
        if (memSize) *memSize = size;
        return;
    }
    uint32_t local = 0;
    int isInline = 0;
    const uint32_t stored = ftmGetVArraySizeInline(const_cast<fomVCB *>(vcb), &local, &isInline);
    if (count) *count = c;
    if (storedElemSize) *storedElemSize = stored;
    if (memElemSize) *memElemSize = local;
    if (storedSize) *storedSize = stored * c + headerFor(stored, isInline != 0);
    if (memSize) *memSize = local * c + headerFor(local, isInline != 0);
}

// Decides whether the page bytes can double as the memory form. That needs a memory size no larger
// than the stored one, elements without pointers and a place on an 8-byte boundary; failing any of
// these, callers make a copy. The association array passes outright, since its layout is the same
// in both forms.
int fomVarrayInPlace(const fomVCB *vcb, uint32_t storedSize, uint32_t memSize, const void *place) {
    if (fomVarVNum(vcb) == 0) return 1;
    const ftmVArrayAlignData *record = memberRecord(vcb);
    if (record == nullptr) return 0;
    return memSize <= storedSize && !elementHasPointer(record) &&
           (reinterpret_cast<uintptr_t>(place) & 7) == 0;
}

void *fomVarBytes(const fomVCB *vcb) { return vcb->handle.pObject; }

// The tidy kind shares the handle's type byte with other bits, so it is masked out and then
// shifted down to a small number.
int fomVarrayTidyKind(const fomVCB *vcb) {
    return (fsmHanType(&vcb->handle) & fomTidyMask) >> fomTidyShift;
}

// The block must be open, since its buffer is read for the page number. Page and slot are packed
// the way varrayOid unpacks them: page 0x12 and slot 3 become 0x00120003. This has to happen
// before setNotOpened overwrites the slot and the buffer. No copy is freed and no bytes are
// converted here.
void fomVarMarkNotOpen(fomVCB *vcb) {
    fsmBC *pBc = vcb->handle.pBc;
    const uintptr_t ref = (uintptr_t(pBc->lPage) << 16) | vcb->handle.slot;
    fomUnlinkVCB2(vcb, pBc);
    setNotOpened(vcb, ref);
}

/* ---- Conversion ---------------------------------------------------------------------- */

fomResult do_convert_assoc(void *bytes, int fromMachType, int toMachType, int direction) {
    uint8_t *b = static_cast<uint8_t *>(bytes);
    uint32_t count = 0;
    // The count is needed in local order to drive the entry loop, so it is read before the header
    // is converted on the way to the page and after it on the way in. Read in the wrong order, a
    // count of 3 would become 50331648.
    if (direction == fomToPage) memcpy(&count, b, sizeof count);
    if (fsmConvU32(b, b, fromMachType, toMachType, 1, 2) != fsmOK) return fomFailure;
    if (direction != fomToPage) memcpy(&count, b, sizeof count);
    if (count == 0) return fomSuccess;
    static const fcvConvCmdEntry entry[] = {
        {fcvConvUInt32, 0, 0, 1, 4, 4},
        {fcvConvUInt16, 4, 4, 4, 2, 2},
        {fcvEndCmdList, 0, 0, 0, 0, 0},
    };
    return fvcvDataConv(fvcvDataConvArray, fromMachType, toMachType, entry, int(count),
                        int(kAssocEntry), int(kAssocEntry), b + kAssocHeader,
                        b + kAssocHeader) == fvcvOk
               ? fomSuccess
               : fomFailure;
}

fomResult fomConvAssoc(const void *, void *bytes, int fromMachType, int toMachType, int direction) {
    return do_convert_assoc(bytes, fromMachType, toMachType, direction);
}

// Converts between page form and local form, and returns ftmOK on success and 0 when a copy cannot
// be made, filled or saved. Going to local form it may move the block to a new copy; going to the
// page it brings a copied-out varray back, then frees the copy or, with keepCopy, hands it to
// fomSaveCopySpace.
int fomConvVarKeep(fomVCB *vcb, int fromMachType, int toMachType, int keepCopy) {
    const uint32_t type = ownerShape(vcb)->typeN;
    const uint32_t number = fomVarVNum(vcb);
    void *bytes = vcb->handle.pObject;
    if (toMachType == ftmLocalMachType) {
        uint32_t storedSize = 0, memSize = 0;
        fomCalculateVarraySize(vcb, nullptr, nullptr, &storedSize, nullptr, &memSize, 0);
        // Source and destination are the same bytes here, which works because the memory form is
        // no larger than the stored one.
        if (fomVarrayInPlace(vcb, storedSize, memSize, bytes))
            return ftmConvertVarray(type, number, bytes, bytes, fromMachType, toMachType);
        const size_t copySize = fomCopySize(memSize);
        void *copy = fsmAllocateCopySpace(copySize);
        if (copy == nullptr) return 0;
        // Conversion must finish before the varray is marked copied out, because marking writes
        // the copy's address over the first 8 bytes of the source. A failure here therefore leaves
        // the page bytes as they were.
        if (ftmConvertVarray(type, number, bytes, copy, fromMachType, toMachType) != ftmOK) {
            fsmDeallocateCopySpace(copy, copySize);
            return 0;
        }
        fsmMarkCopiedOut(&vcb->handle, copy);
        return ftmOK;
    }
    if (!fsmIsObjectCopiedOutP(&vcb->handle, fsmGetWS()))
        return ftmConvertVarray(type, number, bytes, bytes, fromMachType, toMachType);
    /* Zero the place first: padding and dropped pointer halves are 0 on
     * the page. */
    uint32_t memSize = 0;
    // The size is taken while the block still points at the copy, whose count is in local order.
    // It is needed further down to free the copy.
    fomCalculateVarraySize(vcb, nullptr, nullptr, nullptr, nullptr, &memSize, 1);
    void *place = fsmGetOnPageLocation(&vcb->handle);
    memset(place, 0, size_t(fsmHanObjSize(&vcb->handle)));
    if (ftmConvertVarray(type, number, bytes, place, fromMachType, toMachType) != ftmOK) {
        // Clearing the place also wiped the copy's address from it, so the address is written back
        // and the block stays validly copied out.
        fsmSetCopyAddress(place, bytes);
        return 0;
    }
    if (keepCopy) {
        if (fomSaveCopySpace(vcb, bytes) != fomSuccess) {
            fsmSetCopyAddress(place, bytes);
            return 0;
        }
    } else {
        fsmDeallocateCopySpace(bytes, fomCopySize(memSize));
    }
    // The block is switched back to the page only after everything that can fail has succeeded.
    fsmMarkCopiedBack(&vcb->handle);
    return ftmOK;
}

int fomConvVar(fomVCB *vcb, int fromMachType, int toMachType) {
    return fomConvVarKeep(vcb, fromMachType, toMachType, 0);
}

/* ---- Creation, opening, resizing, deletion ---------------------------------------------- */

fomResult fomNewVar(fomVCB *vcb, uint32_t storedSize, uint32_t memSize) {
    // A memory size of 0 means the two forms are equally large. The count is not written here, yet
    // later sizing reads it from the bytes, so the caller has to set it.
    if (memSize == 0) memSize = storedSize;
    const fsmOID owner = fomOCBOid(vcb->owner);
    // Creation works on a duplicate handle, so a failure leaves the block unchanged.
    fsmHandle h = vcb->handle;
    if (fsmCreateVar(fomVarrayKind, nullptr, int(storedSize), &h, fsmOidDbOc(&owner),
                     fsmOidPageSlot(&owner), 0, 0, nullptr) != fsmOK) {
        fomErr(fomMsgVarrayCreate);
        return fomFailure;
    }
    const int arch = fomPageArch(h.pBc);
    // A page already in local form cannot take a varray whose memory form is larger than its
    // stored one, so the object just created is deleted again.
    if (!fomPageNeedsConversion(arch) && memSize > storedSize) {
        fomErr(fomMsgNativeVarrayCopyOut, int(fomVarVNum(vcb)), ownerShape(vcb)->id.name, arch);
        fsmDeleteVar(&h, 0);
        return fomFailure;
    }
    // The block must hold the new slot and buffer before fsmMarkCopiedOut below, which works on
    // the block's own handle.
    takeHandle(vcb, h);
    if (!fomVarrayInPlace(vcb, storedSize, memSize, h.pObject)) {
        void *copy = fsmAllocateCopySpace(fomCopySize(memSize));
        if (copy == nullptr) {
            fsmDeleteVar(&h, 0);
            // The block already took over the handle, so it is reset to absent; otherwise it would
            // go on pointing at the deleted object.
            vcb->handle.slot = fomVarrayAbsent;
            vcb->handle.pBc = nullptr;
            vcb->handle.pObject = nullptr;
            return fomFailure;
        }
        fsmMarkCopiedOut(&vcb->handle, copy);
    }
    fomLinkVCB2(vcb, vcb->handle.pBc);
    return fomSuccess;
}

// An open varray succeeds at once and an absent one is an error. Otherwise the stored reference
// leads to the object, which is checked, converted and linked; on failure the block returns to its
// not-open state.
fomResult fomOpenVar(fomVCB *vcb, fomSessionData *) {
    if (vcb->handle.slot < fomVarrayNotOpen) return fomSuccess;
    if (vcb->handle.slot == fomVarrayAbsent) {
        fomErr(fomMsgNoSuchVarray);
        return fomFailure;
    }
    // takeHandle overwrites pObject, so the reference is saved now for the failure path to
    // restore.
    const uintptr_t ref = reinterpret_cast<uintptr_t>(vcb->handle.pObject);
    fsmOID oid = varrayOid(vcb);
    fsmHandle h{};
    uint8_t type = 0;
    const int mode = ownerUpdatable(vcb) ? fomOpenUpdate : fomOpenRead;
    const fsmResult r = fsmOpenVar(&oid, mode, &h, &type, 0, 0, nullptr);
    if (r == fsmFailure) return fomFailure;
    if (r == fsmNotFound) {
        /* Open in memory form already: only its block is taken over. */
        takeHandle(vcb, h);
        fomLinkVCB2(vcb, h.pBc);
        return fomSuccess;
    }
    if (r != fsmOK) {
        fsmAssertFailed("fomOpenVar", 50, "status == 4000");
        return fomFailure;
    }
    takeHandle(vcb, h);
    /* The first 8 bytes of the place receive a copy's address: kept so
     * that a failure leaves the page as it was. */
    uint8_t placeHead[8];
    memcpy(placeHead, h.pObject, sizeof placeHead);
    auto fail = [&]() {
        if (fsmIsObjectCopiedOutP(&vcb->handle, fsmGetWS())) {
            uint32_t memSize = 0;
            // The size must be read before the copy is freed, since the count lies in the copy.
            // Marking back returns the page place, whose first 8 bytes are then restored over the
            // copy's address.
            fomCalculateVarraySize(vcb, nullptr, nullptr, nullptr, nullptr, &memSize, 1);
            fsmDeallocateCopySpace(vcb->handle.pObject, fomCopySize(memSize));
            memcpy(fsmMarkCopiedBack(&vcb->handle), placeHead, sizeof placeHead);
        }
        fsmCloseVar(&vcb->handle, 0, nullptr);
        setNotOpened(vcb, ref);
        return fomFailure;
    };
    const int arch = fomPageArch(h.pBc);
    const uint32_t number = fomVarVNum(vcb);
    // This has to precede any conversion, because conversion loops as far as the counts say.
    if (!storedCountsFit(vcb, arch)) {
        fomErr(fomMsgVarrayOpen);
        return fail();
    }
    // The association array differs between machines in byte order alone, so a page that needs
    // conversion for another reason leaves it untouched. Other varrays go through the full
    // conversion.
    if (number == 0) {
        if (fomPageOtherByteOrder(arch) &&
            fomConvAssoc(nullptr, h.pObject, arch, fsmLocalMachType, fomFromPage) != fomSuccess)
            return fail();
    } else if (fomPageNeedsConversion(arch) && fomConvVar(vcb, arch, ftmLocalMachType) != ftmOK) {
        return fail();
    }
    // Done after conversion, because the pointers must be set in the elements' local layout, which
    // may be in a copy. The association array has no such elements.
    if (number > 0 && ftmFixVarrayVTables(const_cast<ftmEntry *>(ownerShape(vcb)), number,
                                          vcb->handle.pObject) != ftmOK)
        return fail();
    // Linking comes last, so the failure path has no link to undo.
    fomLinkVCB2(vcb, vcb->handle.pBc);
    return fomSuccess;
}

// Needs an owner open for update and an open varray. The count in the bytes must still be the old
// one, because the size of an existing copy is worked out from it.
fomResult fomResizeVar(fomVCB *vcb, uint32_t storedSize, uint32_t memSize) {
    if (!ownerUpdatable(vcb)) {
        fomErr(fomMsgVarrayOwnerRead);
        return fomFailure;
    }
    if (vcb->handle.slot >= fomVarrayNotOpen) {
        fomErr(fomMsgVarrayResize);
        return fomFailure;
    }
    const bool copied = fsmIsObjectCopiedOutP(&vcb->handle, fsmGetWS()) != 0;
    fsmBC *oldBuffer = vcb->handle.pBc;
    // The resize runs on a duplicate handle, so the block keeps its old slot and buffer if the
    // storage manager refuses.
    fsmHandle h = vcb->handle;
    if (!copied) {
        /* In place: the storage manager keeps the bytes. */
        const fsmResult r = fsmResizeVar(h.pObject, int(storedSize), &h, 0, nullptr);
        if (r != fsmOK && r != fsmEnd) {
            fomErr(fomMsgVarrayResize);
            return fomFailure;
        }
        takeHandle(vcb, h);
    } else {
        /* The copy has the memory size, which the storage manager does not
         * know: the slot is resized as a plain body (the copy's address
         * moves with its first 8 bytes, or is written again at a new
         * place), and the copy then goes from its old memory size to the
         * new one. */
        uint32_t oldMem = 0;
        fomCalculateVarraySize(vcb, nullptr, nullptr, nullptr, nullptr, &oldMem, 1);
        void *copy = vcb->handle.pObject;
        // Only the duplicate is marked back, so it points at the page place while the block still
        // points at the copy.
        fsmMarkCopiedBack(&h);
        const fsmResult r = fsmResizeVar(nullptr, int(storedSize), &h, 0, nullptr);
        if (r != fsmOK && r != fsmEnd) {
            /* Nothing moved: the slot is copied out again as it was. */
            fsmMarkCopiedOut(&vcb->handle, copy);
            fomErr(fomMsgVarrayResize);
            return fomFailure;
        }
        // The slot may now lie elsewhere, so the copy's address is attached to the new place
        // before the block takes the handle over.
        fsmMarkCopiedOut(&h, copy);
        takeHandle(vcb, h);
        if (fsmResizeCopyOutRegion(copy, vcb->handle.pBc, vcb->handle.slot, fomCopySize(oldMem),
                                   memSize != 0 ? memSize : storedSize, &vcb->handle) != fsmOK) {
            fomErr(fomMsgVarrayResize);
            return fomFailure;
        }
    }
    // Blocks are linked per buffer, so a varray that moved to another one has its link moved too.
    // If it stayed, the existing link still holds.
    if (vcb->handle.pBc != oldBuffer) {
        fomUnlinkVCB2(vcb, oldBuffer);
        fomLinkVCB2(vcb, vcb->handle.pBc);
    }
    return fomSuccess;
}

// Deleting an absent varray succeeds without doing anything, so a repeated call does no harm. One
// that is not open is opened just far enough to be deleted, with no conversion, as its contents
// are about to go.
fomResult fomDeleteVar(fomVCB *vcb) {
    if (!ownerUpdatable(vcb)) {
        fomErr(fomMsgVarrayOwnerRead);
        fomErr(fomMsgVarrayDelete);
        return fomFailure;
    }
    if (vcb->handle.slot == fomVarrayAbsent) return fomSuccess;
    if (vcb->handle.slot == fomVarrayNotOpen) {
        fsmOID oid = varrayOid(vcb);
        fsmHandle h{};
        uint8_t type = 0;
        if (fsmOpenVar(&oid, fomOpenUpdate, &h, &type, 0, 0, nullptr) != fsmOK) {
            fomErr(fomMsgVarrayOpenUpdate);
            fomErr(fomMsgVarrayDelete);
            return fomFailure;
        }
        takeHandle(vcb, h);
        // Linked even for this short time, so that the unlink after deletion applies alike to
        // varrays opened here and earlier.
        fomLinkVCB2(vcb, h.pBc);
    }
    if (fsmIsObjectCopiedOutP(&vcb->handle, fsmGetWS())) {
        uint32_t memSize = 0;
        // The copy's size comes from the count inside it, so it is worked out before the copy is
        // freed. Marking back then returns the block to the page place for the delete.
        fomCalculateVarraySize(vcb, nullptr, nullptr, nullptr, nullptr, &memSize, 1);
        fsmDeallocateCopySpace(vcb->handle.pObject, fomCopySize(memSize));
        fsmMarkCopiedBack(&vcb->handle);
    }
    // The buffer is remembered here because the unlink comes after the delete.
    fsmBC *pBc = vcb->handle.pBc;
    fsmHandle h = vcb->handle;
    if (fsmDeleteVar(&h, 0) != fsmOK) {
        fomErr(fomMsgVarrayDelete);
        return fomFailure;
    }
    fomUnlinkVCB2(vcb, pBc);
    vcb->handle.slot = fomVarrayAbsent;
    vcb->handle.pBc = nullptr;
    vcb->handle.pObject = nullptr;
    return fomSuccess;
}

/* ---- Compaction ------------------------------------------------------------------------ */

void tidy_assocs(fomVCB *vcb, int kind) {
    uint8_t *b = static_cast<uint8_t *>(vcb->handle.pObject);
    uint32_t count = 0;
    memcpy(&count, b, sizeof count);
    uint32_t header = 0, size = 0;
    // Each kind has its own layout: associations have an 8-byte header and 12-byte entries, while
    // identifier lists have a 4-byte count followed directly by entries of 4 or 8 bytes. Any other
    // kind leaves size at 0 and the entries untouched.
    switch (kind) {
    case fomTidyAssoc:
        header = kAssocHeader;
        size = kAssocEntry;
        break;
    case fomTidyShortOids:
        header = 4;
        size = 4;
        break;
    case fomTidyLongOids:
        header = 4;
        size = 8;
        break;
    default: break;
    }
    if (size != 0) {
        static const uint8_t zero[kAssocEntry] = {};
        uint32_t kept = 0;
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t *entry = b + header + size_t(i) * size;
            /* An association hole has number 0; an identifier hole is all
             * zero (a short one {0, 0}). */
            const bool hole = kind == fomTidyAssoc ? memcmp(entry, zero, 4) == 0
                                                   : memcmp(entry, zero, size) == 0;
            if (hole) continue;
            // kept cannot exceed i, so an entry moves only towards the front and no unread entry
            // is overwritten. Until the first hole the two are equal and nothing is moved.
            if (kept != i) memmove(b + header + size_t(kept) * size, entry, size);
            ++kept;
        }
        /* Vacated entries are zeroed so that nothing stale reaches the page. */
        memset(b + header + size_t(kept) * size, 0, size_t(count - kept) * size);
        memcpy(b, &kept, sizeof kept);
    }
    // The tidy bits are cleared even when the kind was not recognised, so the same request is not
    // found again; the other type bits stay.
    fsmSetHanType(&vcb->handle, static_cast<uint8_t>(fsmHanType(&vcb->handle) & ~fomTidyMask));
}

}  // extern "C"
