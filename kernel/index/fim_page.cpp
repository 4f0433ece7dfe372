// The index manager's page layer: pin, create, change and free index pages
// through the storage manager's cache, and read header and entry fields.
#include "index/fim_page.h"

#include <cstring>

#include "index/fim_cmp.h"
#include "index/fim_session.h"
#include "objects/fom_err.h"
#include "storage/cache/fsm_cache.h"
#include "storage/base/fsm_err.h"
#include "storage/pages/fsm_fetch.h"
#include "storage/base/fsm_msg.h"
#include "storage/format/fsm_ocrec.h"
#include "storage/pages/fsm_page.h"
#include "storage/pages/fsm_pageconv.h"
#include "storage/base/fsm_session.h"

namespace {

// Index page access goes through the storage manager's cache here: a page is fetched and pinned by
// number, its header is read or changed in the buffer, and the pin is given back by fimPgUnpin.
// The trees' file and container come from the index descriptor, so the container must be open
// before a page can be fetched or created. Header words are copied as they stand, while the update
// counter is converted through the page's machine type. Work is tallied in the session's index
// statistics. The readers at the end decode fields of entries already in local format.
enum { locUnpinned = 90101, locDirtyNotOpen };

// The member pointer selects which statistic to raise; without an index session the count is
// dropped and the caller carries on.
void countStat(int32_t fimStats::*counter) {
    if (fimSessionData *ws = fimGetWS()) ++(ws->stats.*counter);
}

}  // namespace

extern "C" {

/* ---- Header fields ---------------------------------------------------------------- */

uint16_t fimPgGet16(const uint8_t *page, int offset) {
    uint16_t v;
    // The copy needs no alignment of the offset and swaps no bytes, so it suits only fields
    // already in local order, not the update counter.
    memcpy(&v, page + offset, sizeof v);
    return v;
}
void fimPgSet16(uint8_t *page, int offset, uint16_t value) {
    memcpy(page + offset, &value, sizeof value);
}
uint32_t fimPgGet32(const uint8_t *page, int offset) {
    uint32_t v;
    memcpy(&v, page + offset, sizeof v);
    return v;
}
void fimPgSet32(uint8_t *page, int offset, uint32_t value) {
    memcpy(page + offset, &value, sizeof value);
}
int fimPgMach(const uint8_t *page) { return page[fimPgMachType]; }
int fimPgLevelOf(const uint8_t *page) { return page[fimPgLevel]; }

uint32_t fimPageU32(const uint8_t *page, const uint8_t *at) {
    uint32_t v = 0;
    fimConvertlPage(at, &v, fimPgMach(page), fsmLocalMachType);
    return v;
}
void fimSetPageU32(const uint8_t *page, uint8_t *at, uint32_t value) {
    // This is the reverse of fimPageU32: the page supplies only its machine type, and the
    // converted value goes to the given address.
    fimConvertlPage(&value, at, fsmLocalMachType, fimPgMach(page));
}
uint32_t fimPgUpdCounter(const uint8_t *page) { return fimPageU32(page, page + fimPgUpdCount); }

// Recomputes where the packed entries must end and compares that with the stored offsets. A leaf
// of three 12-byte entries must end at 40 + 36 = 76; with a page size of 4096 its free bytes must
// then be 4020.
int fimPgSane(const fimIShape *shape, const fsmBC *page) {
    const fsmSessionData *sws = fsmGetWS();
    const uint8_t *p = page != nullptr ? page->pgp : nullptr;
    if (!FSM_CHECK(p != nullptr && shape != nullptr && sws != nullptr)) return 0;
    const unsigned size = sws->pageSize;
    const unsigned level = fimPgLevelOf(p);
    const unsigned count = fimPgGet16(p, fimPgCount);
    const unsigned freeArea = fimPgGet16(p, fimPgFreeArea);
    const unsigned freeBytes = fimPgGet16(p, fimPgFreeBytes);
    const unsigned len = level == 0 ? shape->leafLen : shape->interiorLen;
    unsigned used;
    if (level == 0) used = fimPgHeaderSize + len * count;
    else used = count == 0 ? unsigned(fimPgHeaderSize) : fimPgFirstInterior + len * (count - 1);
    // The order matters: freeArea <= size is tested before size - freeArea, so the unsigned
    // subtraction cannot wrap. The string in the check below is non-null and does not affect the
    // result.
    const bool ok = (p[fimPgFlags] & fimPgIndexFlag) && fimPgGet16(p, fimPgPageSize) == size &&
                    level < fimMaxLevels && len != 0 && freeArea == used && freeArea <= size &&
                    freeBytes == size - freeArea;
    return FSM_CHECK(ok && "index page header consistent");
}

/* ---- Pages ------------------------------------------------------------------------ */

uint8_t *fimInitBTreePage(fsmBC *page, int level, int machType) {
    uint8_t *p = page->pgp;
    const fsmSessionData *sws = fsmGetWS();
    const uint16_t size = sws->pageSize;
    memset(p + fimPgHeaderSize, 0, size - fimPgHeaderSize);
    p[fimPgMachType] = uint8_t(machType);
    fimPgSet16(p, fimPgCount, 0);
    fimPgSet16(p, fimPgPageSize, size);
    // An interior page also starts at 40; adding its leftmost child as 4 bytes and one entry
    // brings it to 44, as fimPgSane expects for count 1.
    fimPgSet16(p, fimPgFreeArea, fimPgHeaderSize);
    fimPgSet16(p, fimPgFreeBytes, uint16_t(size - fimPgHeaderSize));
    p[fimPgLevel] = uint8_t(level);
    p[fimPgReserved37] = 0;
    p[fimPgReserved38] = 0;
    p[fimPgFlags] |= fimPgIndexFlag;
    return p;
}

void fimUpdBTreePgHdr(fsmBC *page, int operation, int bytes, int entries) {
    uint8_t *p = page->pgp;
    // The counter is raised in the page's own byte order and wraps to 0 after the largest 32-bit
    // value.
    fimSetPageU32(p, p + fimPgUpdCount, fimPgUpdCounter(p) + 1);
    // Whatever is not fimHdrRemoved counts as an addition. Removing two 12-byte entries from a
    // leaf of three moves the free area from 76 to 52, adds 24 free bytes and leaves count 1; the
    // sum of free area and free bytes stays the page size.
    const int sign = operation == fimHdrRemoved ? -1 : 1;
    fimPgSet16(p, fimPgFreeBytes, uint16_t(fimPgGet16(p, fimPgFreeBytes) - sign * bytes));
    fimPgSet16(p, fimPgFreeArea, uint16_t(fimPgGet16(p, fimPgFreeArea) + sign * bytes));
    fimPgSet16(p, fimPgCount, uint16_t(fimPgGet16(p, fimPgCount) + sign * entries));
}

void fimClearReserved(fsmBC *page) {
    page->pgp[fimPgReserved37] = 0;
    page->pgp[fimPgReserved38] = 0;
}

namespace {

// The file the trees' pages lie in: the open container's. A container
// moved into a partition lives in the partition's system-database file,
// not in its database's own file, which the shape names.
fsmFileDesc *pagesFile(const fimIndexDesc *d) {
    if (d == nullptr || d->icb == nullptr || d->icb->shape == nullptr) return nullptr;
    if (d->pOc != nullptr && d->pOc->fileDesc != nullptr) return d->pOc->fileDesc;
    return d->icb->shape->fileDesc;
}

fsmBC *fetchPage(fimIndexDesc *d, uint32_t pageNumber, int mode, bool countRead) {
    fsmFileDesc *file = pagesFile(d);
    // pagesFile returns null for a null descriptor, so this test must precede the use of d->pOc
    // below.
    if (!FSM_CHECK(file != nullptr)) return nullptr;
    if (!FSM_CHECK(d->pOc != nullptr)) return nullptr;
    // Counted before the fetch, so a read that fails is included.
    if (countRead) countStat(&fimStats::pagesRead);
    fsmBC *b = fsmGetPage(file, pageNumber, d->pOc->physOcNum,
                          mode == fimPgUpdate ? fsmFetchUpdate : fsmFetchRead, d->pOc, nullptr);
    if (b != nullptr && mode == fimPgUpdate && b->updated == 1) countStat(&fimStats::pagesDirtied);
    return b;
}

}  // namespace

fsmBC *fimGetPage(fimIndexDesc *d, uint32_t pageNumber, int mode) {
    return fetchPage(d, pageNumber, mode, true);
}

int fimUpgradePage(fimIndexDesc *d, fsmBC **page) {
    if (!FSM_CHECK(page != nullptr && *page != nullptr && (*page)->pgp != nullptr)) return 0;
    // The update pin is taken before the read pin is released, so a failure leaves the caller's
    // page pinned and unchanged. The page number comes from the header, and no second read is
    // counted.
    fsmBC *u = fetchPage(d, fimPgGet32((*page)->pgp, fimPgNumber), fimPgUpdate, false);
    if (u == nullptr) return 0;
    fimPgUnpin(*page);
    *page = u;
    return 1;
}

fsmBC *fimGetNewPg(fimIndexDesc *d) {
    fsmFileDesc *file = pagesFile(d);
    if (!FSM_CHECK(file != nullptr)) return nullptr;
    if (!FSM_CHECK(d->pOc != nullptr)) return nullptr;
    countStat(&fimStats::pagesCreated);
    fsmBC *b = fsmGetNewPg(file, d->pOc);
    if (b != nullptr) {
        fimInitBTreePage(b, 0, fsmLocalMachType);
        // This must follow the initialisation, which sets the machine type that the conversion
        // uses.
        fimSetPageU32(b->pgp, b->pgp + fimPgUpdCount, 0);
        countStat(&fimStats::pagesDirtied);
    }
    return b;
}

int fimDeletePg(fsmBC *page) {
    countStat(&fimStats::pagesDeleted);
    return fsmDeletePg(page);
}

int fimGetDirtyPage(fimIndexDesc *d, fsmBC **out, uint32_t pageNumber, int mode) {
    *out = nullptr;
    // The attempt is counted even when the container is not open and the call returns fsmRetry
    // with a null page.
    countStat(&fimStats::pagesRead);
    if (d == nullptr || d->pOc == nullptr) return fsmRetry;
    return fsmGetAnyValidPage(out, pageNumber, mode == fimPgUpdate ? fsmFetchUpdate : fsmFetchRead,
                              d->pOc);
}

int fimPgUnpin(fsmBC *page) {
    if (!FSM_CHECK(page != nullptr && page->pgp != nullptr)) return 0;
    const uint32_t named = fimPgGet32(page->pgp, fimPgNumber);
    // A header naming another page means the buffer and its contents disagree; the pin count is
    // left untouched and both numbers are reported.
    if (named != page->lPage) {
        const xfsmOc *pOc = page->pOc;
        fomErr(fomMsgIdxUnpinWrongPage, int(page->lPage), int(named),
               pOc ? int(pOc->ocDisk.logicalDbId) : 0, pOc ? int(pOc->ocDisk.ocNum) : 0);
        return 0;
    }
    if (page->pinCount <= 0) {
        fsmErr(locUnpinned, fsmMsgUnpin);
        return 0;
    }
    page->pinCount--;
    return fimSuccess;
}

int fimPgUnpinBypNum(fimIndexDesc *d, uint32_t pageNumber) {
    if (d == nullptr || d->pOc == nullptr || d->icb == nullptr || d->icb->shape == nullptr)
        return 0;
    fsmBC *b = fsmGetPageBc(pagesFile(d), pageNumber, d->pOc);
    // A page that is not in the cache yields 0 here, whereas fimAttachPgUnpin takes a missing or
    // unpinned buffer as success.
    return b != nullptr ? fimPgUnpin(b) : 0;
}

int fimAttachPgUnpin(fimIndexDesc *d, uint32_t pageNumber) {
    if (d == nullptr || d->pOc == nullptr || d->icb == nullptr || d->icb->shape == nullptr)
        return 0;
    fsmBC *b = fsmGetPageBc(pagesFile(d), pageNumber, d->pOc);
    return b != nullptr && b->pinCount > 0 ? fimPgUnpin(b) : fimSuccess;
}

// Adds a pin to a buffer the caller already holds, without checks; it needs its own fimPgUnpin.
void fimPgpin(fsmBC *page) { page->pinCount++; }
int fimPgLatch(fsmBC *) { return fimSuccess; }
int fimPgUnlatch(fsmBC *) { return fimSuccess; }
int fimLockTree(fimIndexDesc *) { return fimSuccess; }
int fimUnlockTree(fimIndexDesc *) { return fimSuccess; }

void fimBackMove(const uint8_t *source, uint8_t *destination, size_t length) {
    // Copying from the end reads each source byte before it is overwritten. Moving "abcd" up by
    // two from the front would give "abab", since c and d would be lost first.
    while (length > 0) {
        --length;
        destination[length] = source[length];
    }
}

/* ---- Entry readers ----------------------------------------------------------------- */

uint32_t fimGetUint32(const void *field) {
    uint32_t v;
    memcpy(&v, field, sizeof v);
    return v;
}
uint16_t fimGetUint16(const void *field) {
    uint16_t v;
    memcpy(&v, field, sizeof v);
    return v;
}
// The bits come back unsigned: a stored -1 reads as 65535 until the caller casts it to int16_t.
uint16_t fimGetInt16(const void *field) { return fimGetUint16(field); }
void fimGetLongOID(const void *field, fsmOID *out) { memcpy(out, field, sizeof *out); }
void fimGetShortOID(const void *field, uint16_t *page, uint16_t *slot) {
    *page = fimGetUint16(field);
    *slot = fimGetUint16(static_cast<const uint8_t *>(field) + 2);
}

fsmOID fimGetOID(const fimIndexDesc *d) {
    fsmOID oid{0, 0, 0, 0};
    // An all-zero identifier stands for no valid entry, and is also the result when the shape has
    // no fimKeyLongOid field.
    if (d == nullptr || !d->entryValid || d->icb == nullptr || d->icb->shape == nullptr) return oid;
    const fimIShape *s = d->icb->shape;
    for (int i = 0; i < s->nFields; i++)
        if (s->fields[i].code == fimKeyLongOid) {
            // Reads the descriptor's converted copy, so the page need not be pinned; the first
            // field with this code wins.
            fimGetLongOID(d->entry + s->fields[i].entryOffset, &oid);
            break;
        }
    return oid;
}

// An index scan's entry reference names the identifier field of its entry;
// its class type number follows it.
fsmOID fimGetObjOID(const void *objectRef, fimDesc *) {
    fsmOID oid{0, 0, 0, 0};
    if (objectRef != nullptr) fimGetLongOID(objectRef, &oid);
    return oid;
}
uint32_t fimGetObjType(const void *objectRef) {
    // The offset 8 skips the identifier's four 16-bit parts; a null reference gives type 0.
    return objectRef != nullptr ? fimGetUint32(static_cast<const uint8_t *>(objectRef) + 8) : 0;
}

}  // extern "C"
