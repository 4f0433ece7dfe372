// Page I/O, free-page map, page-record and fetch stand-ins for the page
// tests (see page_doubles.h).
#include "page_doubles.h"

#include <cstring>

#include "platform/fos.h"
#include "seams.h"
#include "storage/startup/fsm.h"
#include "storage/pages/fsm_fetch.h"
#include "storage/io/fsm_io.h"
#include "storage/pages/fsm_map.h"
#include "storage/pages/fsm_shadow.h"
#include "transactions/fsm_tran.h"

namespace fvdouble {
namespace {
unsigned gPageSize = 8192;
}
PageState &Pages() {
    static PageState state;
    return state;
}
void resetPages(unsigned pageSize) {
    Pages() = PageState{};
    gPageSize = pageSize;
}
}  // namespace fvdouble

using fvdouble::Pages;

namespace {

// One missing page fails the whole read, though pages before it are already copied: reading 5 to 7
// without page 6 fills in page 5 and answers 0.
int ioGetPages(fsmFileDesc *, uint32_t firstPage, uint32_t numPages, void *buffer) {
    auto &s = Pages();
    s.ioReads++;
    if (s.failReads) return 0;
    for (uint32_t i = 0; i < numPages; i++) {
        auto it = s.disk.find(firstPage + i);
        if (it == s.disk.end()) return 0;
        memcpy(static_cast<uint8_t *>(buffer) + size_t(i) * fvdouble::gPageSize, it->second.data(),
               fvdouble::gPageSize);
    }
    return int(numPages * fvdouble::gPageSize);
}

int ioPutPages(fsmFileDesc *, uint32_t firstPage, uint32_t numPages, const void *buffer) {
    auto &s = Pages();
    s.ioWrites++;
    if (s.failWrites) return 0;
    for (uint32_t i = 0; i < numPages; i++) {
        const uint8_t *p = static_cast<const uint8_t *>(buffer) + size_t(i) * fvdouble::gPageSize;
        s.disk[firstPage + i].assign(p, p + fvdouble::gPageSize);
    }
    return int(numPages * fvdouble::gPageSize);
}

// Hands out runs of consecutive pages: from 1000, a request for 3 answers 1000 and the next one
// starts at 1003. Freed pages are not given out again.
uint32_t alloc(xfsmOc *, uint32_t n, uint32_t *count) {
    uint32_t first = Pages().nextAlloc;
    Pages().nextAlloc += n;
    if (count) *count = n;
    return first;
}

fsmResult freeOcFp(xfsmOc *, uint32_t page, uint32_t n) {
    Pages().freed.push_back({page, n});
    return fsmOK;
}

// The zeroed allocation leaves prev null, which deleteSP relies on to recognise the head of the
// list. New records go in at the front.
tfsmSP *createSP(uint32_t logicalPage, uint32_t oldPage, uint32_t newPage, xfsmOc *pOc,
                 tfsmSP **list, int) {
    tfsmSP *r = static_cast<tfsmSP *>(fosCalloc(1, sizeof(tfsmSP)));
    r->lPage = logicalPage;
    r->oldPage = oldPage;
    r->newPage = newPage;
    r->pOc = pOc;
    if (pOc) {
        r->db = pOc->ocDisk.logicalDbId;
        r->oc = pOc->ocDisk.ocNum;
    }
    r->next = *list;
    if (*list) (*list)->prev = r;
    *list = r;
    return r;
}

tfsmSP *findSP(fsmBC *pBc) {
    fsmSessionData *ws = fsmGetWS();
    if (ws->curTran == nullptr) return nullptr;
    for (tfsmSP *r = ws->curTran->shadowPages; r; r = r->next)
        if (r->newPage == pBc->pNum && r->pOc == pBc->pOc) return r;
    return nullptr;
}

// The list must be the one holding the record, since removing a head record rewrites *list. The
// record is freed here.
fsmResult deleteSP(tfsmSP *record, tfsmSP **list) {
    if (record->prev) record->prev->next = record->next;
    else *list = record->next;
    if (record->next) record->next->prev = record->prev;
    fosFree(record);
    return fsmOK;
}

int frshw(fsmBC *pBc) {
    tfsmSP *r = findSP(pBc);
    if (r == nullptr) return 0;
    // Worked out before deleteSP frees the record: 1 if there was an old page, -1 if there was
    // none.
    int result = r->oldPage != 0 ? 1 : -1;
    deleteSP(r, &fsmGetWS()->curTran->shadowPages);
    return result;
}

fsmBC *getPage(fsmFileDesc *, uint32_t pageNumber, uint32_t, int mode, xfsmOc *, fsmSessionData *) {
    auto &s = Pages();
    // Noted before the lookup, so requests for unregistered pages are recorded too.
    s.fetched.push_back(pageNumber);
    auto it = s.fetchable.find(pageNumber);
    if (it == s.fetchable.end()) return nullptr;
    fsmBC *b = it->second;
    b->pinCount++;
    if (mode == 2) {
        b->updated++;
        b->changed = 1;
    }
    return b;
}

uint32_t findEmptyPage(xfsmOc *pOc, uint32_t hashPages, uint32_t start, uint32_t physicalPage,
                       int kind) {
    fsmVmap *map = pOc->pvmap;
    // Moves the search past the hash pages: with 4 of them, a start of 2 becomes 5.
    if (hashPages != 0 && start <= hashPages) start = hashPages + 1;
    // Entry 0 is skipped because 0 is the answer for a full map. The search does not wrap round to
    // entries below the start.
    for (uint32_t i = start == 0 ? 1 : start; i < map->mapSize; i++) {
        if (map->entries[i] != 0) continue;
        // Kind 0 sets the top two bits: physical page 0x10 is stored as 0xC0000010.
        map->entries[i] = physicalPage | (kind == 0 ? 0xC0000000u : 0u);
        if (i > map->lPages) map->lPages = uint16_t(i);
        map->hint = uint16_t(i);
        map->flag = 1;
        return i;
    }
    return 0;
}

// In place for the whole test program.
const fvtest::ScopedIOStandIns ioStandIns({ioGetPages, ioPutPages, nullptr, nullptr});
const fvtest::ScopedMapStandIns mapStandIns({alloc, freeOcFp});
const fvtest::ScopedShadowStandIns shadowStandIns({createSP, findSP, deleteSP, frshw});
const fvtest::ScopedFetchStandIns fetchStandIns({getPage, nullptr, nullptr, findEmptyPage});

}  // namespace
