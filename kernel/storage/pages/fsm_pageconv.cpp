// Conversion of pages and storage records between machine types. Every
// byte-order and number-format step goes through fvcv; this file only knows
// which words of a page are the storage manager's and where they are.
#include "storage/pages/fsm_pageconv.h"

#include <string.h>

#include "storage/base/fsm_session.h"
#include "storage/format/fsm_filerec.h"
#include "storage/format/fsm_ocrec.h"
#include "storage/pages/fsm_page.h"
#include "storage/pages/fsm_pgcheck.h"
#include "storage/pages/fsm_slot.h"

namespace {

// Location numbers printed after the messages, one per call site.
enum {
    locConvData = 10701,
    locSlotDir,
    locSlotTrailer,
    locHoleStart,
    locHoleNext,
    locRunList,
    locLgTrailer,
    locMachType
};

unsigned pageSize() {
    fsmSessionData *ws = fsmGetWS();
    return ws != nullptr && ws->pageSize != 0 ? ws->pageSize : unsigned(fsmDefaultPageSize);
}

uint8_t *bytes(void *page) { return static_cast<uint8_t *>(page); }

uint16_t load16(const uint8_t *p) {
    uint16_t v;
    memcpy(&v, p, sizeof v);
    return v;
}
uint32_t load32(const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

// The two machine types of a page conversion: the page's own and the local
// one, in the order of the direction.
void pageTypes(const void *page, int direction, int *from, int *to) {
    int arch = static_cast<const fsmPG *>(page)->arch;
    if (direction == fsmConvWrite) {
        *from = fsmLocalMachType;
        *to = arch;
    } else {
        *from = arch;
        *to = fsmLocalMachType;
    }
}

// n consecutive values of one command, count records of that many values.
fsmResult convRun(int command, int width, const void *source, void *dest, int fromType, int toType,
                  int count, int n) {
    if (count <= 0 || n <= 0) return fsmOK;
    const fcvConvCmdEntry program[2] = {
        {command, 0, 0, n, width, width},
        {fcvEndCmdList, 0, 0, 0, 0, 0},
    };
    return fsmConvData(fvcvDataConvArray, fromType, toType, program, count, width * n, width * n,
                       source, dest);
}

fsmResult conv16At(void *record, unsigned offset, int n, int from, int to) {
    return fsmConvU16(bytes(record) + offset, bytes(record) + offset, from, to, 1, n);
}
fsmResult conv32At(void *record, unsigned offset, int n, int from, int to) {
    return fsmConvU32(bytes(record) + offset, bytes(record) + offset, from, to, 1, n);
}

// ---- Slot directory and trailers ------------------------------------------------

// The directory as highSlot records of 6 bytes: flag and type stay, the
// offset and length words are converted.
fsmResult convSlotEntries(void *page, unsigned dirStart, unsigned highSlot, int from, int to) {
    const fcvConvCmdEntry program[2] = {
        {fcvConvUInt16, int(offsetof(fsmSlot, offset)), int(offsetof(fsmSlot, offset)), 2, 2, 2},
        {fcvEndCmdList, 0, 0, 0, 0, 0},
    };
    return fsmConvData(fvcvDataConvArray, from, to, program, int(highSlot), fsmSlotEntrySize,
                       fsmSlotEntrySize, bytes(page) + dirStart, bytes(page) + dirStart);
}

// The trailers of the redirection children, with the directory in the
// local form. A trailer must lie inside the object area: a damaged entry
// never makes the conversion write outside its page.
fsmResult convSlotTrailers(void *page, unsigned size, unsigned dirStart, unsigned highSlot,
                           int from, int to) {
    const fsmPG *pg = static_cast<const fsmPG *>(page);
    for (unsigned n = 1; n <= highSlot; n++) {
        const fsmSlot *slot = fsmSlotOf(page, size, n);
        if ((slot->flag & fsmSlotStateMask) != fsmSlotRedChild) continue;
        long at = long(slot->offset) + long(fsmRedTrailerOffset(slot->length));
        if (slot->length < 0 || slot->offset < fsmPageHeaderSize ||
            at + fsmRedTrailerSize > long(dirStart))
            return fsmErr(locSlotTrailer, fsmMsgSlotOutOfRange, int(pg->pNum), int(pg->physOcNum));
        fsmResult rc = conv16At(page, unsigned(at), 2, from, to);
        if (rc != fsmOK) return rc;
    }
    return fsmOK;
}

fsmResult slotDirStart(const void *page, unsigned size, unsigned *dirStart) {
    const fsmPG *pg = static_cast<const fsmPG *>(page);
    long start = long(size) - long(fsmSlotEntrySize) * long(pg->highSlot);
    if (start <= fsmPageHeaderSize)
        return fsmErr(locSlotDir, fsmMsgSlotOutOfRange, int(pg->pNum), int(pg->physOcNum));
    *dirStart = unsigned(start);
    return fsmOK;
}

// ---- Hole chain -------------------------------------------------------------------

// Each hole is checked (fsm_pgcheck.h) before its record is converted and
// again, with the size it names, before the chain is followed: a damaged
// chain is refused instead of looping or converting outside the object area.
// The limit is the free area, read in the local form (the header is
// converted first when reading and last when writing).
bool holePlaceOk(unsigned at, unsigned previousEnd, unsigned limit) {
    return fsmPgHoleStepOk(at, fsmPageAlign, previousEnd, limit);
}

fsmResult convHoles(void *page, int direction, int from, int to) {
    const fsmPG *pg = static_cast<const fsmPG *>(page);
    const unsigned limit = pg->freeArea;
    unsigned at = pg->hole;
    unsigned previousEnd = 0;
    if (!holePlaceOk(at, previousEnd, limit))
        return fsmErr(locHoleStart, fsmMsgHoleChain, int(pg->pNum), int(pg->physOcNum));
    for (;;) {
        fsmHole *hole = fsmHoleAt(page, at);
        unsigned next = 0, length = 0;
        if (direction == fsmConvWrite) next = hole->next, length = hole->size;  // still local
        fsmResult rc = fsmConvU16(hole, hole, from, to, 1, 2);
        if (rc != fsmOK) return rc;
        if (direction != fsmConvWrite) next = hole->next, length = hole->size;  // now local
        if (!fsmPgHoleStepOk(at, length, previousEnd, limit))
            return fsmErr(locHoleNext, fsmMsgHoleChain, int(pg->pNum), int(pg->physOcNum));
        if (next == 0) return fsmOK;
        previousEnd = at + length;
        at = next;
        if (!holePlaceOk(at, previousEnd, limit))
            return fsmErr(locHoleNext, fsmMsgHoleChain, int(pg->pNum), int(pg->physOcNum));
    }
}

// ---- Large objects ----------------------------------------------------------------

// The length word, entry 0 and the further entries of the run list; the
// number of entries is read in the local form.
fsmResult convRunList(void *page, unsigned size, int direction, int from, int to) {
    uint8_t *p = bytes(page);
    fsmResult rc = fsmConvData(fcvConvSInt32, from, to, nullptr, 1, 4, 4, p + fsmLgLengthOffset,
                               p + fsmLgLengthOffset);
    if (rc != fsmOK) return rc;
    uint32_t entries = 0;
    if (direction == fsmConvWrite) entries = load32(p + fsmLgRunListOffset + 4);
    rc = conv32At(page, fsmLgRunListOffset, 2, from, to);
    if (rc != fsmOK) return rc;
    if (direction != fsmConvWrite) entries = load32(p + fsmLgRunListOffset + 4);
    uint32_t further = entries - 1;  // 0 entries wraps: refused below
    if (further > fsmLgMaxRunEntries(size)) return fsmErr(locRunList, fsmMsgRunListTooLong);
    return fsmConvU32(p + fsmLgRunFurtherOffset, p + fsmLgRunFurtherOffset, from, to, int(further),
                      2);
}

}  // namespace

extern "C" {

fsmResult fsmConvData(int kind, int fromType, int toType, const fcvConvCmdEntry *program, int count,
                      int sourceStride, int destStride, const void *source, void *dest) {
    int rc = fvcvDataConv(kind, fromType, toType, program, count, sourceStride, destStride, source,
                          dest);
    switch (rc) {
    case fvcvOk: return fsmOK;
    case fvcvErrKind: return fsmErr(locConvData, fsmMsgConvKind);
    case fvcvErrMachType: return fsmErr(locConvData, fsmMsgConvMachType);
    default: return fsmErr(locConvData, fsmMsgConvGeneral);
    }
}

fsmResult fsmConvU16(const void *source, void *dest, int fromType, int toType, int count, int n) {
    return convRun(fcvConvUInt16, 2, source, dest, fromType, toType, count, n);
}

fsmResult fsmConvU32(const void *source, void *dest, int fromType, int toType, int count, int n) {
    return convRun(fcvConvUInt32, 4, source, dest, fromType, toType, count, n);
}

fsmResult fsmConv16(const void *source, void *dest, int fromType, int toType, int count, int n) {
    return convRun(fcvConvSInt16, 2, source, dest, fromType, toType, count, n);
}

int fsmPageConvNeeded(int arch) {
    if (arch < 0 || arch > fsmMaxStoredMachType) {
        fsmErr(locMachType, fsmMsgConvMachType);
        return -1;
    }
    return fvcvDataFormatArray[arch] != fvcvDataFormatArray[fsmLocalMachType] ? 1 : 0;
}

fsmResult fsmConvPageHdr(void *page, int direction) {
    if (page == nullptr) return fsmAssertFailed(__FILE__, __LINE__, "pgp != 0");
    int from, to;
    pageTypes(page, direction, &from, &to);
    fsmResult rc = conv16At(page, fsmPgHdr16Offset, fsmPgHdr16Count, from, to);
    if (rc != fsmOK) return rc;
    return conv32At(page, fsmPgHdr32Offset, fsmPgHdr32Count, from, to);
}

fsmResult fsmConvPage(void *page, int direction) {
    if (page == nullptr) return fsmAssertFailed(__FILE__, __LINE__, "pgp != 0");
    const unsigned size = pageSize();
    const fsmPG *pg = static_cast<const fsmPG *>(page);
    int from, to;
    pageTypes(page, direction, &from, &to);
    fsmResult rc;

    if (direction != fsmConvWrite) {
        if ((rc = fsmConvPageHdr(page, direction)) != fsmOK) return rc;
        if ((rc = fsmPgCheckHeader(page, size)) != fsmOK) return rc;
        if (pg->flag & fsmPgLarge) return convRunList(page, size, direction, from, to);
        if (pg->flag & fsmPgIndex) return fsmOK;
        if (pg->highSlot != 0) {
            unsigned dirStart = 0;
            if ((rc = slotDirStart(page, size, &dirStart)) != fsmOK) return rc;
            if ((rc = convSlotEntries(page, dirStart, pg->highSlot, from, to)) != fsmOK) return rc;
            if ((rc = convSlotTrailers(page, size, dirStart, pg->highSlot, from, to)) != fsmOK)
                return rc;
        }
        if (pg->hole < size && (rc = convHoles(page, direction, from, to)) != fsmOK) return rc;
        return fsmOK;
    }

    if ((rc = fsmPgCheckHeader(page, size)) != fsmOK) return rc;
    if (pg->flag & fsmPgLarge) {
        if ((rc = fsmConvLgRed(page, direction)) != fsmOK) return rc;
        if ((rc = convRunList(page, size, direction, from, to)) != fsmOK) return rc;
    } else if (!(pg->flag & fsmPgIndex)) {
        if (pg->highSlot != 0) {
            unsigned dirStart = 0;
            if ((rc = slotDirStart(page, size, &dirStart)) != fsmOK) return rc;
            if ((rc = convSlotTrailers(page, size, dirStart, pg->highSlot, from, to)) != fsmOK)
                return rc;
            if ((rc = convSlotEntries(page, dirStart, pg->highSlot, from, to)) != fsmOK) return rc;
        }
        if (pg->hole < size && (rc = convHoles(page, direction, from, to)) != fsmOK) return rc;
    }
    return fsmConvPageHdr(page, direction);
}

fsmResult fsmConvMapOnly(void *page, int direction) {
    if (page == nullptr) return fsmAssertFailed(__FILE__, __LINE__, "pgp != 0");
    int from, to;
    pageTypes(page, direction, &from, &to);
    return fsmConvU32(bytes(page) + fsmPageHeaderSize, bytes(page) + fsmPageHeaderSize, from, to,
                      int(fsmSPagePairCount(pageSize())), 2);
}

fsmResult fsmConvMapPg(void *page, int direction) {
    fsmResult rc = fsmConvPage(page, direction);
    if (rc != fsmOK) return rc;
    return fsmConvMapOnly(page, direction);
}

fsmResult fsmConvLgRed(void *page, int direction) {
    if (page == nullptr) return fsmAssertFailed(__FILE__, __LINE__, "pgp != 0");
    const fsmPG *pg = static_cast<const fsmPG *>(page);
    if (!(pg->flag & fsmPgLarge) || !(pg->flag & fsmPgRedChild)) return fsmOK;
    const unsigned size = pageSize();
    uint8_t *p = bytes(page);
    int from, to;
    pageTypes(page, direction, &from, &to);
    // The length and the run pages in the local form: the page has been
    // converted on reading, and has not been yet on writing.
    uint64_t length = load32(p + fsmLgLengthOffset);
    uint64_t runPages = load32(p + fsmLgRunListOffset);
    uint64_t objectBytes = (runPages + 1) * size;
    uint64_t end = size / 2 + ((length + 11) & ~uint64_t(7));
    if (end > objectBytes || end < size / 2 + fsmRedTrailerSize)
        return fsmErr(locLgTrailer, fsmMsgSlotOutOfRange, int(pg->pNum), int(pg->physOcNum));
    return fsmConvU16(p + end - fsmRedTrailerSize, p + end - fsmRedTrailerSize, from, to, 1, 2);
}

// The file record: its length word, its DB id, and the 45 words from the
// catalog roots to the timestamps. The write counter between them is not
// converted.
fsmResult fsmConvFile(void *record, int fromType, int toType) {
    fsmResult rc = conv32At(record, offsetof(fileDisk, numPages), 1, fromType, toType);
    if (rc == fsmOK) rc = conv16At(record, offsetof(fileDisk, dbId), 1, fromType, toType);
    if (rc == fsmOK)
        rc = conv32At(record, fsmFileRecConvOffset, fsmFileRecConvWords, fromType, toType);
    return rc;
}

// The container root record, group by group in the stored order of
// conversion; its reserved words stay as they are.
fsmResult fsmConvOc(void *record, int fromType, int toType) {
    struct Group {
        unsigned offset;
        int width;  // 2 or 4
        int count;
    };
    static const Group groups[] = {
        {offsetof(ocDisk, accessMode), 2, 4},  // accessMode, reserved, logicalDbId, ocNum
        {offsetof(ocDisk, rootPage), 4, 6},    // rootPage .. oldVersions
        {offsetof(ocDisk, hashPages), 2, 4},   // hashPages, hashDivisor, initial, incr
        {offsetof(ocDisk, vNum), 4, 1},
        {offsetof(ocDisk, extent), 4, 2 * ocDiskInlineRegions},
        {offsetof(ocDisk, freeMap), 4, 2 * ocDiskInlineRegions},
        {offsetof(ocDisk, ocInfo), 4, 1},
        {offsetof(ocDisk, ocOID), 2, 4},
        {offsetof(ocDisk, updateTS), 4, 1},
        {offsetof(ocDisk, indexSchemaVersion), 4, 1},
        {offsetof(ocDisk, objectSchemaVersion), 4, 1},
    };
    for (const Group &g : groups) {
        fsmResult rc = g.width == 2 ? conv16At(record, g.offset, g.count, fromType, toType)
                                    : conv32At(record, g.offset, g.count, fromType, toType);
        if (rc != fsmOK) return rc;
    }
    return fsmOK;
}

// Page-map header: vNum and updateTS, then lPages, mapSize, hint and flag.
enum {
    vmapWords32 = offsetof(fsmVmap, vNum),
    vmapWords16 = offsetof(fsmVmap, lPages),
    vmapMapSize = offsetof(fsmVmap, mapSize),
    vmapEntries = fsmVmapHeaderSize
};

fsmResult fsmConvVmapFields(const void *source, void *dest, int fromType, int toType) {
    const uint8_t *s = static_cast<const uint8_t *>(source);
    uint8_t *d = static_cast<uint8_t *>(dest);
    fsmResult rc = fsmConvU32(s + vmapWords32, d + vmapWords32, fromType, toType, 1, 2);
    if (rc != fsmOK) return rc;
    return fsmConvU16(s + vmapWords16, d + vmapWords16, fromType, toType, 1, 4);
}

fsmResult fsmConvVmap(const void *source, void *dest, int fromType, int toType, int direction) {
    const uint8_t *s = static_cast<const uint8_t *>(source);
    uint8_t *d = static_cast<uint8_t *>(dest);
    uint16_t mapSize = 0;
    if (direction == fsmConvWrite) mapSize = load16(s + vmapMapSize);
    fsmResult rc = fsmConvVmapFields(source, dest, fromType, toType);
    if (rc != fsmOK) return rc;
    if (direction != fsmConvWrite) mapSize = load16(d + vmapMapSize);
    return fsmConvU32(s + vmapEntries, d + vmapEntries, fromType, toType, mapSize, 1);
}

}  // extern "C"
