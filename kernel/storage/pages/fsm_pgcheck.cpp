// The checks of pages and stored records read from database files (see
// fsm_pgcheck.h). Every bound is computed in 64 bits or from fields already
// checked, so a damaged value can never wrap a comparison.
#include "storage/pages/fsm_pgcheck.h"

#include <string.h>

#include "storage/pages/fsm_copy.h"
#include "storage/pages/fsm_pageconv.h"
#include "storage/pages/fsm_slot.h"

namespace {

// Location numbers printed after the messages, one per call site.
enum {
    // The values count up from 10801 in order, so an entry put in the middle renumbers the
    // messages of every later check; one added at the end leaves them alone.
    locSlotDir = 10801,
    locFreeSlot,
    locFreeArea,
    locSlotBody,
    locSlotLength,
    locSlotFreeLink,
    locHole,
    locFreeBytes,
    locRunList,
    locFileRecSlot,
    locFileRecPages,
    locFileRecMap,
    locRegionCount,
    locOcExtent,
    locOcFreeMap,
    locOcSlot,
    locPlace,
    locLargeLength
};

// Copying the bytes lets p have any alignment. The value is taken in the machine's own byte order,
// so the page must already be in its local form.
uint32_t load32(const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

bool isSmall(const fsmPG *pg) { return (pg->flag & (fsmPgLarge | fsmPgIndex)) == 0; }

fsmResult slotFault(int location, const fsmPG *pg) {
    return fsmErr(location, fsmMsgSlotOutOfRange, int(pg->pNum), int(pg->physOcNum));
}
fsmResult holeFault(int location, const fsmPG *pg) {
    return fsmErr(location, fsmMsgHoleChain, int(pg->pNum), int(pg->physOcNum));
}

// The first byte of the directory; the header check has made sure it lies
// at or above freeArea.
unsigned dirStart(const fsmPG *pg, unsigned pageSize) {
    // highSlot must already be known to fit the page, which is why fsmPgCheckHeader tests the
    // directory's byte count before it calls this.
    return fsmSlotDirOffset(pageSize, pg->highSlot);
}

// Relies on fsmPgCheckHeader having passed: highSlot bounds the loop and freeArea bounds the
// bodies. Slot numbers start at 1, so a page with highSlot 0 passes at once.
fsmResult checkSlots(const void *page, unsigned pageSize) {
    const fsmPG *pg = static_cast<const fsmPG *>(page);
    for (unsigned n = 1; n <= pg->highSlot; n++) {
        const fsmSlot *e = fsmSlotOf(const_cast<void *>(page), pageSize, n);
        switch (e->flag & fsmSlotStateMask) {
        case fsmSlotNormal:
        case fsmSlotRedChild: {
            // The sign is tested first, so that no body size is worked out from a negative length.
            if (e->length < 0) return slotFault(locSlotLength, pg);
            // A body may end exactly at freeArea: with freeArea 1024, one at 1000 of 24 bytes
            // passes and one of 32 bytes is refused.
            const uint64_t end = uint64_t(e->offset) + fsmSlotBodySize(e);
            if (e->offset < fsmPageHeaderSize || e->offset % fsmBodyAlign != 0 ||
                end > pg->freeArea)
                return slotFault(locSlotBody, pg);
            break;
        }
        // A deleted entry keeps its link in length. The sign is tested before the cast, and with
        // highSlot 5 the links 0 to 5 pass.
        case fsmSlotDel:
            // The free chain links slot numbers of this page (0 ends it).
            if (e->length < 0 || unsigned(e->length) > pg->highSlot)
                return slotFault(locSlotFreeLink, pg);
            break;
        default:  // fsmSlotRed: a logical page and a slot elsewhere
            if (e->length < 0) return slotFault(locSlotLength, pg);
            break;
        }
    }
    return fsmOK;
}

// The chain from `hole` in increasing order; the holes' bytes plus the free
// area must be freeBytes. The increasing order bounds the walk.
fsmResult checkHoles(const void *page, unsigned pageSize) {
    const fsmPG *pg = static_cast<const fsmPG *>(page);
    uint64_t holeBytes = 0;
    // A head at or past the page size means the page has no holes; holeBytes then stays 0 and the
    // free area alone must match freeBytes.
    if (pg->hole < pageSize) {
        unsigned at = pg->hole, previousEnd = 0;
        for (;;) {
            // The record is read only once its place is known to be in the
            // object area and aligned.
            if (at % fsmBodyAlign != 0 || at < fsmPageHeaderSize ||
                uint64_t(at) + sizeof(fsmHole) > pg->freeArea)
                return holeFault(locHole, pg);
            const fsmHole *h = fsmHoleAt(const_cast<void *>(page), at);
            // Since each hole must start past the end of the one before, a link back to an earlier
            // hole, or to the same one, fails here instead of looping.
            if (!fsmPgHoleStepOk(at, h->size, previousEnd, pg->freeArea))
                return holeFault(locHole, pg);
            holeBytes += h->size;
            previousEnd = at + h->size;
            // Inside the chain the end mark is 0, unlike the head, where a value of at least
            // pageSize means none.
            if (h->next == 0) break;
            at = h->next;
        }
    }
    // The match must be exact: a free area of 600 bytes with holes of 16 and 24 needs freeBytes
    // 640.
    const uint64_t free = uint64_t(fsmFreeAreaSize(pageSize, pg)) + holeBytes;
    if (free != pg->freeBytes) return holeFault(locFreeBytes, pg);
    return fsmOK;
}

}  // namespace

extern "C" {

// ---- Pages ---------------------------------------------------------------------------

fsmResult fsmPgCheckHeader(const void *page, unsigned pageSize) {
    const fsmPG *pg = static_cast<const fsmPG *>(page);
    if (!isSmall(pg)) return fsmOK;
    // With 6-byte entries, 100 slots take 600 bytes. This test has to precede dirStart, whose
    // result means nothing for a directory larger than the page.
    const uint64_t dirBytes = uint64_t(fsmSlotEntrySize) * pg->highSlot;
    if (dirBytes > pageSize - fsmPageHeaderSize) return slotFault(locSlotDir, pg);
    if (pg->freeSlot > pg->highSlot) return slotFault(locFreeSlot, pg);
    // freeArea equal to the header size passes; it leaves no room for objects below it.
    if (pg->freeArea < fsmPageHeaderSize || pg->freeArea % fsmBodyAlign != 0)
        return holeFault(locFreeArea, pg);
    // A directory reaching below freeArea lies over the objects.
    if (pg->freeArea > dirStart(pg, pageSize)) return slotFault(locSlotDir, pg);
    return fsmOK;
}

bool fsmPgHoleStepOk(unsigned at, unsigned size, unsigned previousEnd, unsigned limit) {
    // After a hole at 200 of 16 bytes, previousEnd is 216: a next hole at 216 is refused, since it
    // touches the first, and one at 224 can pass.
    return at % fsmBodyAlign == 0 && at >= fsmPageHeaderSize && at > previousEnd &&
           size >= fsmBodyAlign && size % fsmBodyAlign == 0 && uint64_t(at) + size <= limit;
}

bool fsmLgRunListSane(const uint8_t *page, unsigned pageSize, uint32_t *further) {
    uint32_t total = load32(page + fsmLgRunListOffset);
    uint32_t entries = load32(page + fsmLgRunListOffset + 4);
    // The count includes entry 0 and steers the reads below, so it is bounded before the loop. On
    // a refusal *further is left unwritten.
    if (entries == 0 || entries > fsmLgMaxRunEntries(pageSize)) return false;
    // In 32 bits two runs of 0x80000000 pages would add up to 0 and pass.
    uint64_t sum = 0;
    for (uint32_t i = 1; i < entries; i++)
        sum += load32(page + fsmLgRunListOffset + i * fsmLgRunEntrySize + 4);
    // With a total of 100, runs of 40 and 60 pass and runs of 40 and 61 do not; a sum below the
    // total is accepted.
    if (sum > total) return false;
    *further = entries - 1;
    return true;
}

fsmResult fsmPgCheckPlace(const void *page, int place) {
    const fsmPG *pg = static_cast<const fsmPG *>(page);
    // Any place other than the map chain gets the stricter mask, an unknown value included.
    const uint8_t refused = place == fsmPgPlaceMapChain ? uint8_t(fsmPgIndex)
                                                        : uint8_t(fsmPgLarge | fsmPgIndex);
    if (pg->flag & refused) return slotFault(locPlace, pg);
    return fsmOK;
}

fsmResult fsmPgCheck(const void *page, unsigned pageSize) {
    const fsmPG *pg = static_cast<const fsmPG *>(page);
    // The large flag is looked at first, so a page with both flags set is checked as a large one.
    if (pg->flag & fsmPgLarge) {
        const uint8_t *bytes = static_cast<const uint8_t *>(page);
        uint32_t further = 0;
        if (!fsmLgRunListSane(bytes, pageSize, &further))
            return fsmErr(locRunList, fsmMsgRunListTooLong);
        // The object's bytes run from half a page through the run pages.
        const uint64_t capacity = pageSize / 2 +
                                  uint64_t(load32(bytes + fsmLgRunListOffset)) * pageSize;
        // With 8192-byte pages and a total of 3, capacity is 4096 + 24576 = 28672: that length
        // passes, 28673 does not.
        if (load32(bytes + fsmLgLengthOffset) > capacity)
            return fsmErr(locLargeLength, fsmMsgRunListTooLong);
        return fsmOK;
    }
    if (pg->flag & fsmPgIndex) return fsmOK;
    // The order matters: the slot and hole walks use highSlot and freeArea as bounds, so they run
    // only after the header has passed. The first failure is the one returned.
    fsmResult rc = fsmPgCheckHeader(page, pageSize);
    if (rc == fsmOK) rc = checkSlots(page, pageSize);
    if (rc == fsmOK) rc = checkHoles(page, pageSize);
    return rc;
}

fsmResult fsmPgCheckRead(void *page, unsigned pageSize) {
    // The marks are cleared only after the check, because the loop below writes to as many slots
    // as highSlot says. A refused page is left unchanged.
    fsmResult rc = fsmPgCheck(page, pageSize);
    if (rc != fsmOK) return rc;
    fsmPG *pg = static_cast<fsmPG *>(page);
    if (pg->flag & fsmPgLarge) {
        pg->flag &= uint8_t(~fsmPgCopiedOut);
    } else if (!(pg->flag & fsmPgIndex)) {
        for (unsigned n = 1; n <= pg->highSlot; n++)
            fsmSlotOf(page, pageSize, n)->flag &= uint8_t(~fsmCopiedOutMark);
    }
    return fsmOK;
}

// ---- The file record ----------------------------------------------------------------

fsmResult fsmFileRecCheckOffset(const void *page, unsigned pageSize, unsigned *offset) {
    const fsmPG *pg = static_cast<const fsmPG *>(page);
    if (fsmPgCheckPlace(page, fsmPgPlaceFile) != fsmOK) return fsmFailure;
    // For an 8192-byte page with 10 slots the record must start at or below 8192 - 312 - 60 =
    // 7820, which alignment lowers to 7816.
    const unsigned at = fsmFileRecOffset(page, pageSize);
    // The record and the directory below it, added up: a directory larger
    // than the page cannot make the bound wrap.
    if (pg->highSlot < fsmFileRecSlot ||
        (fsmSlotOf(const_cast<void *>(page), pageSize, fsmFileRecSlot)->flag & fsmSlotStateMask) !=
            fsmSlotNormal ||
        at % fsmBodyAlign != 0 || at < fsmPageHeaderSize ||
        uint64_t(at) + fsmFileRecSize + fsmSlotEntrySize * uint64_t(pg->highSlot) > pageSize)
        return fsmErr(locFileRecSlot, fsmMsgSlotOutOfRange, 0, 0);
    *offset = at;
    return fsmOK;
}

fsmResult fsmFileRecCheck(const fileDisk *record) {
    if (record->numPages == 0 || record->numPages > fsmMaxFilePages)
        return fsmErr(locFileRecPages, fsmMsgMapChain);
    // A zero fpMapPage means the map is inline, so only then is its count tested.
    if (record->fpMapPage == 0) return fsmRegionCountCheck(record->fpMap, fsmInlineRegions);
    // In a file of 10 pages the map page can be 1 to 9. numPages was checked above, so it can
    // serve as the limit.
    if (record->fpMapPage >= record->numPages) return fsmErr(locFileRecMap, fsmMsgMapChain);
    return fsmOK;
}

fileDisk *fsmFileRecordOf(void *page, unsigned pageSize) {
    unsigned at = 0;
    if (fsmFileRecCheckOffset(page, pageSize, &at) != fsmOK) return nullptr;
    // The pointer leads into the caller's page, not to a copy: writes through it change the page,
    // and it is good only as long as that memory is.
    fileDisk *record = reinterpret_cast<fileDisk *>(static_cast<uint8_t *>(page) + at);
    return fsmFileRecCheck(record) == fsmOK ? record : nullptr;
}

// ---- Region lists and the root record -----------------------------------------------

fsmResult fsmRegionCountCheck(const fsmRegion *list, unsigned room) {
    // Entry 0 is the list's header and its size field holds the count, itself included, so a list
    // without regions has 1 and 0 is damage.
    if (list[0].size == 0 || list[0].size > room) return fsmErr(locRegionCount, fsmMsgMapChain);
    return fsmOK;
}

fsmResult fsmOcRecCheck(const ocDisk *record) {
    static_assert(sizeof(ocDiskRegion) == sizeof(fsmRegion), "inline container regions");
    // Each map is tested on its own, and only while its page number is 0; otherwise the inline
    // entries are not looked at.
    if (record->extentPage == 0 &&
        (record->extent[0].size == 0 || record->extent[0].size > ocDiskInlineRegions))
        return fsmErr(locOcExtent, fsmMsgMapChain);
    if (record->freeMapPage == 0 &&
        (record->freeMap[0].size == 0 || record->freeMap[0].size > ocDiskInlineRegions))
        return fsmErr(locOcFreeMap, fsmMsgMapChain);
    return fsmOK;
}

fsmResult fsmOcRecordOf(const void *page, unsigned pageSize, ocDisk *out) {
    const fsmPG *pg = static_cast<const fsmPG *>(page);
    const int conv = fsmPageConvNeeded(pg->arch);
    if (conv < 0) return fsmFailure;
    if (fsmPgCheckPlace(page, fsmPgPlaceRoot) != fsmOK) return fsmFailure;
    if (pg->highSlot < ocDiskSlot) return slotFault(locOcSlot, pg);
    const fsmSlot *s = fsmSlotOf(const_cast<void *>(page), pageSize, ocDiskSlot);
    // The length must match exactly because the copy below takes ocDiskSize bytes whatever the
    // slot says.
    if ((s->flag & fsmSlotStateMask) != fsmSlotNormal || s->length != ocDiskSize ||
        uint64_t(s->offset) + ocDiskSize + fsmSlotEntrySize * uint64_t(pg->highSlot) > pageSize)
        return slotFault(locOcSlot, pg);
    memcpy(out, static_cast<const uint8_t *>(page) + s->offset, ocDiskSize);
    // The copy is converted, not the page, and before fsmOcRecCheck, which compares counts in
    // local form. A failure here or there comes after out was written, so callers may use out only
    // on fsmOK.
    if (conv == 1 && fsmConvOc(out, pg->arch, fsmLocalMachType) != fsmOK) return fsmFailure;
    return fsmOcRecCheck(out);
}

}  // extern "C"
