/*
 * Copy space: size bins of regions tracked by bitmaps, and the marks of
 * copied-out objects.
 */
#include "storage/pages/fsm_copy.h"

#include <stddef.h>
#include <string.h>

#include "platform/fos.h"
#include "storage/base/fsm_session.h"
#include "storage/pages/fsm_page.h"
#include "storage/pages/fsm_slot.h"
#include "storage/cache/fsm_cache.h"

extern "C" {

// The sizes must stay in ascending order, since fsmCopyBinOf takes the first one that is large
// enough. The large bin has no entry here, so callers deal with it before they index the table.
const size_t fsmCopyBinSizes[fsmCopyLargeBin] = {64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384};


// The comparison is strict, so a request equal to a slot size goes one bin up: 63 bytes give bin
// 0, 64 bytes bin 1, 16383 bytes bin 8 and 16384 bytes the large bin.
int fsmCopyBinOf(size_t size) {
    for (int bin = 0; bin < fsmCopyLargeBin; ++bin)
        if (fsmCopyBinSizes[bin] > size) return bin;
    return fsmCopyLargeBin;
}

// Both formulas meet at 1024 bytes, where 128 slots fill 131072 bytes. Above that the byte limit
// decides: 2048 gives 64 slots and 16384 gives 8. Must not be called for the large bin, which has
// no slot size.
static int fsmSlotsOf(int bin) {
    size_t slotSize = fsmCopyBinSizes[bin];
    return slotSize <= 1024 ? fsmCopyRegionSlots : static_cast<int>(fsmCopyRegionBytes / slotSize);
}

/* A new region at the head of its bin and of the session's ranges. */
static fsmCopyRegion *fsmMakeRegion(fsmSessionData *ws, int bin, int slots, size_t slotSize) {
    // The zeroed structure starts with an empty bitmap, so every slot is free until fsmTakeSlot or
    // the caller sets a bit.
    fsmCopyRegion *region = static_cast<fsmCopyRegion *>(fosCalloc(1, sizeof(fsmCopyRegion)));
    if (region == nullptr) {
        fsmErr(108001, fsmMsgNoMemory, static_cast<int>(sizeof(fsmCopyRegion)));
        return nullptr;
    }
    const size_t bytes = static_cast<size_t>(slots) * slotSize;
    region->slotCount = slots;
    region->memory = static_cast<uint8_t *>(fosCalloc(1, bytes));
    if (region->memory == nullptr) {
        fosFree(region);
        fsmErr(108002, fsmMsgNoMemory, static_cast<int>(bytes));
        return nullptr;
    }
    // All three allocations are made before anything is linked, so a failure only has to free what
    // this call obtained and the session's lists stay as they were.
    fsmMemRange *range = static_cast<fsmMemRange *>(fosCalloc(1, sizeof(fsmMemRange)));
    if (range == nullptr) {
        fosFree(region->memory);
        fosFree(region);
        fsmErr(108003, fsmMsgNoMemory, static_cast<int>(sizeof(fsmMemRange)));
        return nullptr;
    }
    region->next = ws->copyBins[bin];
    ws->copyBins[bin] = region;
    range->location = fsmRangeCopySpace;
    // The range starts at the region's memory, and fsmReleaseRegion later uses that same address
    // to find it.
    range->first = region->memory;
    range->end = region->memory + bytes;
    fsmCacheAddRange(ws, range);
    return region;
}

// First free slot in index order, marked in use and cleared; null when the region is full. The
// slot size must be the one the region was made with, because the region itself does not record
// it.
static void *fsmTakeSlot(fsmCopyRegion *region, size_t slotSize) {
    for (int word = 0; word < 4; ++word) {
        if (region->bitmap[word] == 0xFFFFFFFFu) continue;
        for (int bit = 0; bit < 32; ++bit) {
            int index = word * 32 + bit;
            // Bits beyond slotCount are never set, so a small region does not show a full word.
            // With 8 slots all taken, word 0 is 0xFF and the scan stops here at index 8.
            if (index >= region->slotCount) return nullptr;
            if (region->bitmap[word] & (1u << bit)) continue;
            region->bitmap[word] |= 1u << bit;
            uint8_t *block = region->memory + static_cast<size_t>(index) * slotSize;
            // A slot that was used before still holds its old bytes, so the clearing is done at
            // each handout and not left to the region's calloc.
            memset(block, 0, slotSize);
            return block;
        }
    }
    return nullptr;
}

// Small requests try each region of their bin in turn and make a new region only when all are
// full; large ones get a new region at once. Null without a session or without memory.
static void *fsmAllocateCopySpaceWS(fsmSessionData *ws, size_t size) {
    if (ws == nullptr) return nullptr;
    int bin = fsmCopyBinOf(size);
    if (bin == fsmCopyLargeBin) {
        // A large region has exactly one slot of the requested size. A request computed as zero
        // would still be given one byte.
        fsmCopyRegion *region = fsmMakeRegion(ws, bin, 1, size ? size : 1);
        if (region == nullptr) return nullptr;
        region->bitmap[0] = 1;
        return region->memory;
    }
    const size_t slotSize = fsmCopyBinSizes[bin];
    for (fsmCopyRegion *region = ws->copyBins[bin]; region != nullptr; region = region->next) {
        void *block = fsmTakeSlot(region, slotSize);
        if (block != nullptr) return block;
    }
    fsmCopyRegion *region = fsmMakeRegion(ws, bin, fsmSlotsOf(bin), slotSize);
    return region != nullptr ? fsmTakeSlot(region, slotSize) : nullptr;
}

void *fsmAllocateCopySpace(size_t size) { return fsmAllocateCopySpaceWS(fsmGetWS(), size); }

/* Unlinks the region from its bin and from the ranges and frees it. */
static void fsmReleaseRegion(fsmSessionData *ws, int bin, fsmCopyRegion *region) {
    fsmCopyRegion **link = &ws->copyBins[bin];
    while (*link != nullptr && *link != region) link = &(*link)->next;
    // A region that is not in this bin is reported and left alone: neither its memory nor its
    // range is freed.
    if (*link == nullptr) {
        fprintf(stderr,
                "Ferravantis/DB Internal Error: deallocate_region: did not find region to "
                "deallocate\n");
        return;
    }
    *link = region->next;
    // The range goes first and the structure last, because both earlier steps still read
    // region->memory.
    fosFree(fsmCacheTakeCopyRange(ws, region->memory));
    fosFree(region->memory);
    fosFree(region);
}

// The size alone selects the bin to search, so a size that maps to another bin would miss the
// block. A block found in no region of the bin is ignored without a message.
static void fsmDeallocateCopySpaceWS(fsmSessionData *ws, void *block, size_t size) {
    if (ws == nullptr || block == nullptr) return;
    uint8_t *b = static_cast<uint8_t *>(block);
    int bin = fsmCopyBinOf(size);
    if (bin == fsmCopyLargeBin) {
        // A large block is the start of its region, so comparing addresses identifies it and the
        // whole region goes with it.
        for (fsmCopyRegion *region = ws->copyBins[bin]; region != nullptr; region = region->next)
            if (region->memory == b) {
                fsmReleaseRegion(ws, bin, region);
                return;
            }
        return;
    }
    const size_t slotSize = fsmCopyBinSizes[bin];
    for (fsmCopyRegion *region = ws->copyBins[bin]; region != nullptr; region = region->next) {
        uint8_t *end = region->memory + static_cast<size_t>(region->slotCount) * slotSize;
        if (b < region->memory || b >= end) continue;
        // With 128-byte slots, a block 4224 bytes into the region has index 33, which is bit 1 of
        // word 1.
        size_t index = static_cast<size_t>(b - region->memory) / slotSize;
        region->bitmap[index / 32] &= ~(1u << (index % 32));
        /* An emptied region is released unless it is the bin's only one: that
         * one stays for the next block, so objects activated and shut down one
         * at a time do not call the allocator each time. */
        const bool empty = (region->bitmap[0] | region->bitmap[1] | region->bitmap[2] |
                            region->bitmap[3]) == 0;
        const bool onlyOne = ws->copyBins[bin] == region && region->next == nullptr;
        if (empty && !onlyOne) fsmReleaseRegion(ws, bin, region);
        return;
    }
}

void fsmDeallocateCopySpace(void *block, size_t size) {
    fsmDeallocateCopySpaceWS(fsmGetWS(), block, size);
}

// Releasing the head each time makes the loop end, as every call shortens the list by one. Blocks
// still in use go too, so no copied-out object may be used afterwards.
void fsmReleaseCopySpace(fsmSessionData *ws) {
    if (ws == nullptr) return;
    for (int bin = 0; bin < fsmCopyBinCount; ++bin)
        while (ws->copyBins[bin] != nullptr) fsmReleaseRegion(ws, bin, ws->copyBins[bin]);
}

void *fsmGetCopyAddress(const void *place) {
    uintptr_t address;
    memcpy(&address, place, sizeof address);
    return reinterpret_cast<void *>(address);
}

void fsmSetCopyAddress(void *place, const void *copy) {
    uintptr_t address = reinterpret_cast<uintptr_t>(copy);
    memcpy(place, &address, sizeof address);
}

static size_t fsmPageSizeOf(const fsmSessionData *ws) { return ws != nullptr ? ws->pageSize : 0; }

/* The byte that carries the copied-out mark: the slot's flag, or the page
 * header's flag for the large object (slot 0). */
static uint8_t *fsmMarkByte(const fsmBC *pBc, int slot, size_t pageSize) {
    if (slot == 0) return pBc->pgp + offsetof(fsmPG, flag);
    return pBc->pgp +
           fsmSlotEntryOffset(static_cast<unsigned>(pageSize), static_cast<unsigned>(slot)) +
           offsetof(fsmSlot, flag);
}

static uint8_t *fsmPlaceOf(const fsmBC *pBc, int slot, size_t pageSize) {
    // A large object has no slot entry to give an offset; its body starts at the middle of the
    // first page.
    if (slot == 0) return pBc->pgp + pageSize / 2;
    uint16_t offset;
    memcpy(&offset, fsmMarkByte(pBc, slot, pageSize) + offsetof(fsmSlot, offset), sizeof offset);
    return pBc->pgp + offset;
}

void *fsmGetOnPageLocation(const fsmHandle *handle) {
    return fsmPlaceOf(handle->pBc, handle->slot, fsmPageSizeOf(fsmGetWS()));
}

// The address overwrites the first bytes of the body on the page, so the body must already be in
// the copy. The page is not marked changed here.
void fsmMarkCopiedOut(fsmHandle *handle, void *copy) {
    const size_t ps = fsmPageSizeOf(fsmGetWS());
    *fsmMarkByte(handle->pBc, handle->slot, ps) |= fsmCopiedOutMark;
    fsmSetCopyAddress(fsmPlaceOf(handle->pBc, handle->slot, ps), copy);
    handle->pObject = copy;
}

// Only the mark and the handle change. The place still begins with the copy's address until the
// caller writes the body there, and the copy is not freed, so the caller must keep its address
// beforehand.
void *fsmMarkCopiedBack(fsmHandle *handle) {
    const size_t ps = fsmPageSizeOf(fsmGetWS());
    *fsmMarkByte(handle->pBc, handle->slot, ps) &= static_cast<uint8_t>(~fsmCopiedOutMark);
    handle->pObject = fsmPlaceOf(handle->pBc, handle->slot, ps);
    return handle->pObject;
}

int fsmIsObjectCopiedOutP(const fsmHandle *handle, const fsmSessionData *session) {
    return *fsmMarkByte(handle->pBc, handle->slot, session->pageSize) & fsmCopiedOutMark;
}

fsmResult fsmResizeCopyOutRegion(void *object, fsmBC *pBc, int slot, size_t oldSize, size_t newSize,
                                 fsmHandle *handle) {
    // A newSize of 20 becomes 24, and 0 becomes 8, which leaves room for an address when the
    // object is on the page.
    size_t size = (newSize + 7) & ~static_cast<size_t>(7);
    if (size < 8) size = 8;
    fsmSessionData *ws = fsmGetWS();
    void *copy = fsmAllocateCopySpaceWS(ws, size);
    if (copy == nullptr) return fsmErr(108010, fsmMsgNoMemory, static_cast<int>(size));
    // The smaller size keeps the copy inside both blocks. When the object grows, the added bytes
    // are zero because the new block was cleared.
    memcpy(copy, object, oldSize < newSize ? oldSize : newSize);
    const size_t ps = fsmPageSizeOf(ws);
    *fsmMarkByte(pBc, slot, ps) |= fsmCopiedOutMark;
    fsmSetCopyAddress(fsmPlaceOf(pBc, slot, ps), copy);
    handle->pObject = copy;
    // The old block goes last: the body was read from it, and by now page and handle both name the
    // new one.
    fsmDeallocateCopySpaceWS(ws, object, oldSize);
    return fsmOK;
}

// Counting set bits gives the used slots directly, since bits past slotCount stay clear.
static int fsmBitsSet(const fsmCopyRegion *region) {
    int used = 0;
    for (int word = 0; word < 4; ++word) used += __builtin_popcount(region->bitmap[word]);
    return used;
}

void fsmPrintCopySpace(FILE *out) {
    fsmSessionData *ws = fsmGetWS();
    if (ws == nullptr) return;
    for (int bin = 0; bin < fsmCopyBinCount; ++bin) {
        fprintf(out, "bin = %d\n", bin);
        int count = 0;
        for (const fsmCopyRegion *r = ws->copyBins[bin]; r != nullptr; r = r->next) {
            int used = fsmBitsSet(r);
            fprintf(out, "\tnum_chunks = %d\n", r->slotCount);
            fprintf(out, "\tused count = %d, free count = %d\n", used, r->slotCount - used);
            ++count;
        }
        fprintf(out, "\tcount = %d\n", count);
    }
}

}  // extern "C"
