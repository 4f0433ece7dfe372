// Container root record and page maps: the root record on its page, map
// growth, reading and storing map versions.
#include "storage/containers/fsm_oc.h"

#include <cstring>

#include "platform/fos.h"
#include "storage/base/fsm_session.h"
#include "storage/cache/fsm_cache.h"
#include "storage/pages/fsm_fetch.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/io/fsm_io.h"
#include "storage/pages/fsm_map.h"
#include "storage/pages/fsm_page.h"
#include "storage/pages/fsm_pageconv.h"
#include "storage/pages/fsm_pgcheck.h"
#include "storage/pages/fsm_shadow.h"
#include "storage/pages/fsm_slot.h"
#include "transactions/fsm_log.h"

namespace {

// Message locations of this file.
enum {
    locAllocMap = 41101,
    locCreateMap,
    locCreateMapLarge,
    locDeleteMap,
    locDeleteMapUnpin,
    locUnpin,
};

inline fsmPG *pageOf(const fsmBC *pBc) { return reinterpret_cast<fsmPG *>(pBc->pgp); }

// 1 when the page's machine type has another data format than ours; -1
// when it is refused (4571 signalled).
int foreign(const void *page) { return fsmPageConvNeeded(static_cast<const fsmPG *>(page)->arch); }

uint32_t load32(const void *p) {
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

// Unpins a buffer this file pinned and drops it from the cache when no one
// pins or owns it (a page of a chain belongs to no container).
void releaseChainPage(fsmBC *pBc) { fsmUnpinUnowned(pBc, locUnpin); }

// Writes a chain page fetched for update, or hands it to the container
// close through the system-page list. The buffer stays pinned when it is
// put on the list (the list holds pinned pages).
fsmResult flushChainPage(fsmBC *pBc, fsmBC **sysPages) {
    if (sysPages != nullptr) {
        // The list holds one pin per page: a page already on it gives this one back.
        if (pBc->sysPageNext == nullptr) fsmAddToSysPageList(pBc);
        else if (fsmUnpinBuf(pBc, locUnpin) != fsmOK) return fsmFailure;
        return fsmOK;
    }
    fsmResult rc = fsmWritePage(pBc, 0, 1);
    releaseChainPage(pBc);
    return rc;
}

// The stored vNum of the object in a slot, or of a large page's data.
bool storedVnum(const fsmPG *pg, unsigned pageSize, unsigned slot, int conv, uint32_t *vNum) {
    const uint8_t *bytes;
    if (slot == 0) {
        bytes = reinterpret_cast<const uint8_t *>(pg) + pageSize / 2;
    } else {
        fsmSlot *s = fsmSlotOf(const_cast<fsmPG *>(pg), pageSize, slot);
        if ((s->flag & fsmSlotStateMask) != fsmSlotNormal) return false;
        if (s->length < fsmVmapHeaderSize || unsigned(s->offset) + unsigned(s->length) > pageSize)
            return false;
        bytes = reinterpret_cast<const uint8_t *>(pg) + s->offset;
    }
    uint32_t v = load32(bytes);
    if (conv == 1) fsmConvU32(&v, &v, pg->arch, fsmLocalMachType, 1, 1);
    *vNum = v;
    return true;
}

}  // namespace

extern "C" {

/* ---- Maps in memory ---------------------------------------------------------- */

fsmVmap *fsmAllocVmap(unsigned mapSize) {
    size_t bytes = fsmVmapBytes(mapSize);
    fsmVmap *map = static_cast<fsmVmap *>(fosCalloc(1, bytes));
    if (map == nullptr) {
        fsmErr(locAllocMap, fsmMsgNoMemory, static_cast<int>(bytes));
        return nullptr;
    }
    map->mapSize = static_cast<uint16_t>(mapSize);
    return map;
}

/* ---- Reading, storing and printing maps ---------------------------------------- */

fsmVmap *fsmReadVmap(const void *stored, size_t available, int arch) {
    int conv = fsmPageConvNeeded(arch);
    if (conv < 0) return nullptr;
    if (available < fsmVmapHeaderSize) {
        fsmInternalError("stored page map of %zu bytes is shorter than its header", available);
        return nullptr;
    }
    fsmVmap header;
    memcpy(&header, stored, fsmVmapHeaderSize);
    if (conv == 1 && fsmConvVmapFields(&header, &header, arch, fsmLocalMachType) != fsmOK)
        return nullptr;
    if (fsmVmapBytes(header.mapSize) > available || header.mapSize == 0) {
        fsmInternalError("stored page map of %u entries does not fit its %zu bytes",
                         unsigned(header.mapSize), available);
        return nullptr;
    }
    fsmVmap *map = fsmAllocVmap(header.mapSize);
    if (map == nullptr) return nullptr;
    if (conv == 1) {
        if (fsmConvVmap(stored, map, arch, fsmLocalMachType, fsmConvRead) != fsmOK) {
            fosFree(map);
            return nullptr;
        }
    } else {
        memcpy(map, stored, fsmVmapBytes(header.mapSize));
    }
    // What was stored in these two has no meaning for the reader.
    map->hint = 1;
    map->flag = 0;
    return map;
}

fsmResult fsmStoreVmap(const fsmVmap *map, void *dest, int arch) {
    int conv = fsmPageConvNeeded(arch);
    if (conv < 0) return fsmFailure;
    if (conv == 1) return fsmConvVmap(map, dest, fsmLocalMachType, arch, fsmConvWrite);
    memmove(dest, map, fsmVmapBytes(map->mapSize));
    return fsmOK;
}

void fsmDumpVmap(const fsmVmap *map, FILE *out) {
    if (map == nullptr) {
        fprintf(out, "\tno page map\n");
        return;
    }
    fprintf(out, "\tvNum %u updateTS %u lPages %u mapSize %u hint %u flag %u\n", map->vNum,
            map->updateTS, map->lPages, map->mapSize, map->hint, map->flag);
    for (unsigned i = 1; i < map->mapSize; i++) {
        uint32_t e = map->entries[i];
        const char *mark = (e & static_cast<uint32_t>(fsmVmapMayHaveRoom)) ? "*"
                           : (e & fsmVmapSmall)                            ? "s"
                                                                           : "";
        fprintf(out, "\t%u: %u%s\n", i, e & fsmVmapPageMask, mark);
    }
}

/* ---- The root record -------------------------------------------------------------- */

fsmResult fsmGetOcDisk(const void *page, unsigned pageSize, ocDisk *out) {
    return fsmOcRecordOf(page, pageSize, out);
}

fsmResult fsmPutOcDisk(void *page, unsigned pageSize, const ocDisk *record) {
    fsmPG *pg = static_cast<fsmPG *>(page);
    int conv = foreign(page);
    if (conv < 0) return fsmFailure;
    if (!FSM_CHECK(pg->highSlot >= ocDiskSlot)) return fsmFailure;
    const fsmSlot *s = fsmSlotOf(page, pageSize, ocDiskSlot);
    if (!FSM_CHECK((s->flag & fsmSlotStateMask) == fsmSlotNormal && s->length == ocDiskSize &&
                   unsigned(s->offset) + ocDiskSize <= pageSize))
        return fsmFailure;
    ocDisk copy = *record;
    if (conv == 1 && fsmConvOc(&copy, fsmLocalMachType, pg->arch) != fsmOK) return fsmFailure;
    memcpy(static_cast<uint8_t *>(page) + s->offset, &copy, ocDiskSize);
    return fsmOK;
}

/* ---- Storing a map version ------------------------------------------------------- */

// A large map: an empty plain page of the root page's chain (or a new one
// linked behind the root page) becomes the first page of a large object
// holding the map; the object is written at once.
static fsmBC *createLargeMap(fsmSessionData *ws, xfsmOc *pOc, fsmBC *root, fsmHandle *out,
                             uint32_t *follower, uint32_t *holderPage, int journal) {
    const unsigned ps = ws->pageSize;
    fsmFileDesc *fd = pOc->fileDesc;
    fsmVmap *map = pOc->pvmap;
    const size_t len = fsmVmapBytes(map->mapSize);

    fsmBC *first = nullptr;
    for (uint32_t p = pageOf(root)->nextPage; p != 0 && first == nullptr;) {
        fsmBC *b = fsmGetPage(fd, p, pOc->physOcNum, fsmFetchRead, nullptr, ws);
        if (b == nullptr) return nullptr;
        const fsmPG *pg = pageOf(b);
        if (!(pg->flag & fsmPgLarge) && pg->freeBytes == ps - fsmPageHeaderSize) {
            first = b;
        } else {
            p = pg->nextPage;
            releaseChainPage(b);
        }
    }
    if (first == nullptr) {
        first = fsmGetFPg(pOc, root->lPage, 1, nullptr);
        if (first == nullptr) return nullptr;
        *follower = pageOf(first)->nextPage;
    }

    fsmRegion *runs = nullptr;
    if (fsmAllocPg(pOc, static_cast<uint32_t>(len), &runs, 1) != fsmOK || runs == nullptr) {
        releaseChainPage(first);
        return nullptr;
    }
    const uint32_t total = runs[0].pNum, entries = runs[0].size;
    if (entries > fsmLgMaxRunEntries(ps)) {
        fsmErr(locCreateMapLarge, fsmMsgLgTooManyRuns);
        fosFree(runs);
        releaseChainPage(first);
        return nullptr;
    }
    size_t bytes = size_t(total + 1) * ps;
    uint8_t *image = static_cast<uint8_t *>(fosCalloc(1, bytes));
    if (image == nullptr) {
        fsmErr(locCreateMapLarge, fsmMsgNoMemory, static_cast<int>(bytes));
        fosFree(runs);
        releaseChainPage(first);
        return nullptr;
    }
    fsmPG *pg = reinterpret_cast<fsmPG *>(image);
    memcpy(pg, pageOf(first), fsmPageHeaderSize);
    pg->arch = fsmLocalMachType;
    pg->highSlot = pg->freeSlot = 0;
    pg->hole = static_cast<uint16_t>(ps);
    pg->freeArea = fsmPageHeaderSize;
    pg->flag = fsmPgLarge;
    pg->type = 0;
    pg->freeBytes = static_cast<uint16_t>((size_t(total) + 1) * ps - ps / 2 - len);
    uint32_t length = static_cast<uint32_t>(len);
    memcpy(image + fsmLgLengthOffset, &length, sizeof length);
    memcpy(image + fsmLgRunListOffset, runs, size_t(entries) * sizeof(fsmRegion));
    memcpy(image + ps / 2, map, len);

    // The run pages in list order, then the first page. The first page is
    // written in place before any record names it: its stored bytes go to
    // the journal first (T8); the runs are pages the container hands out
    // free, whose bytes no undo reads.
    bool ok = !journal || fsmLogPageImageAll(fd, first->pNum, first->isNew) == fsmOK;
    size_t at = ps;
    for (uint32_t i = 1; ok && i < entries; i++) {
        ok = fsmIOPutPages(fd, runs[i].pNum, runs[i].size, image + at) != 0;
        at += size_t(runs[i].size) * ps;
    }
    const uint32_t firstPage = first->pNum;
    if (ok) ok = fsmIOPutPages(fd, firstPage, 1, image) != 0;
    if (ok) {
        ws->stats.newPagesWritten += total + 1;
        ws->stats.diskBytesWritten += (total + 1) * ps;
    }
    if (first->sysPageNext != nullptr) {
        // The page waits on the system-page list (the removal of an old
        // version emptied it in this close): the list writes it again, so
        // it must carry the new first page, not the empty one.
        if (ok) memcpy(first->pgp, image, ps);
        releaseChainPage(first);
    } else {
        // The cached copy of the first page is stale now: drop it.
        first->pinCount = 0;
        first->updated = 0;
        first->changed = 0;
        fsmInvalidateBuffer(first);
    }
    fosFree(image);
    fosFree(runs);
    if (!ok) return nullptr;
    if (out != nullptr) *out = fsmHandle{0, 0, nullptr, nullptr};
    *holderPage = firstPage;
    return root;
}

fsmBC *fsmCreateMap(xfsmOc *pOc, fsmBC *root, fsmHandle *out, int journal, fsmBC **sysPages) {
    fsmSessionData *ws = fsmGetWS();
    if (!FSM_CHECK(pOc != nullptr && pOc->pvmap != nullptr && root != nullptr)) return nullptr;
    const unsigned ps = ws->pageSize;
    fsmVmap *map = pOc->pvmap;
    const size_t len = fsmVmapBytes(map->mapSize);
    fsmHandle handle{};
    fsmBC *holder = nullptr;
    uint32_t follower = 0, holderPage = 0;
    int slot = 0;

    if (!fsmVmapIsLarge(map->mapSize, ps)) {
        slot = fsmCreateSlot(root, 0, map, static_cast<int>(len), &handle, 0, 0, ws);
        if (slot != 0) {
            holder = root;
        } else {
            holder = fsmFindPage(root, static_cast<unsigned>(len), 0, 1, nullptr, nullptr);
            if (holder == nullptr) return nullptr;
            if (holder->isNew) follower = pageOf(holder)->nextPage;
            slot = fsmCreateSlot(holder, 0, map, static_cast<int>(len), &handle, 0, 0, ws);
            if (slot == 0) {
                fsmErr(locCreateMap, fsmMsgNoSlot, pOc->ocDisk.logicalDbId, 0, holder->pNum,
                       pageOf(holder)->freeBytes, static_cast<int>(len));
                releaseChainPage(holder);
                return nullptr;
            }
        }
        holderPage = holder->pNum;
        // The stored copy takes the format of the page that holds it.
        int conv = foreign(holder->pgp);
        if (conv < 0 ||
            (conv == 1 && fsmStoreVmap(map, handle.pObject, pageOf(holder)->arch) != fsmOK)) {
            if (holder != root) releaseChainPage(holder);
            return nullptr;
        }
    } else {
        holder = createLargeMap(ws, pOc, root, &handle, &follower, &holderPage, journal);
        if (holder == nullptr) return nullptr;
    }
    if (out != nullptr) *out = handle;

    if (journal) {
        // T8: the page that takes the map is written in place: its stored
        // bytes go to the journal before the record that names it.
        fsmLogAddRec rec{pOc->ocDisk.logicalDbId, pOc->ocDisk.ocNum, holderPage,
                         static_cast<uint16_t>(slot)};
        if ((slot != 0 && fsmLogPageImageAll(pOc->fileDesc, holderPage, holder->isNew) != fsmOK) ||
            !fsmLogAddAll(&rec, 0)) {
            if (holder != root) releaseChainPage(holder);
            return nullptr;
        }
    }
    // A plain page of the chain other than the root is written now (or
    // left to the close); the root page is the caller's.
    fsmResult rc = fsmOK;
    if (holder != root) rc = flushChainPage(holder, sysPages);
    if (rc == fsmOK && follower != 0) {
        // The page after a page put into the chain takes its new back link
        // and is written in place too (T8).
        fsmBC *next = fsmGetPage(pOc->fileDesc, follower, pOc->physOcNum, fsmFetchUpdate, nullptr,
                                 ws);
        if (next != nullptr && journal &&
            fsmLogPageImageAll(pOc->fileDesc, follower, next->isNew) != fsmOK) {
            releaseChainPage(next);
            return nullptr;
        }
        rc = next != nullptr ? flushChainPage(next, sysPages) : fsmFailure;
    }
    if (rc != fsmOK) return nullptr;
    return holder;
}

/* ---- Removing a map version ------------------------------------------------------- */

fsmResult fsmDeleteMap(xfsmOc *pOc, fsmBC *root, uint32_t vNum, fsmBC *keep, uint16_t firstSlot,
                       int journal, fsmBC **sysPages) {
    fsmSessionData *ws = fsmGetWS();
    if (!FSM_CHECK(pOc != nullptr && root != nullptr)) return fsmFailure;
    const unsigned ps = ws->pageSize;
    fsmFileDesc *fd = pOc->fileDesc;

    // Find the version along the chain.
    fsmBC *pBc = root;
    unsigned slot = 0;
    bool found = false;
    unsigned from = firstSlot;
    while (!found) {
        const fsmPG *pg = pageOf(pBc);
        int conv = foreign(pBc->pgp);
        // An index page was never checked as a page of slots.
        if (conv < 0 || fsmPgCheckPlace(pBc->pgp, fsmPgPlaceMapChain) != fsmOK) break;
        uint32_t v = 0;
        if (pg->flag & fsmPgLarge) {
            if (storedVnum(pg, ps, 0, conv, &v) && v == vNum) {
                found = true;
                slot = 0;
            }
        } else {
            for (unsigned s = from; s <= pg->highSlot && !found; s++) {
                if (storedVnum(pg, ps, s, conv, &v) && v == vNum) {
                    found = true;
                    slot = s;
                }
            }
        }
        if (found) break;
        uint32_t next = pg->nextPage;
        if (pBc != root && pBc != keep) releaseChainPage(pBc);
        pBc = nullptr;
        if (next == 0) break;
        // A large page comes whole, as a large-object buffer.
        pBc = fsmGetAnyPage(fd, next, fsmFetchRead, nullptr, 5, pOc->physOcNum, ws);
        if (pBc == nullptr) return fsmFailure;
        from = 1;
    }
    if (!found) {
        if (pBc != nullptr && pBc != root && pBc != keep) releaseChainPage(pBc);
        fsmErr(locDeleteMap, fsmMsgNoVersion, vNum, 0, pOc->ocDisk.logicalDbId, pOc->ocDisk.ocNum);
        return fsmFailure;
    }

    fsmPG *pg = pageOf(pBc);
    const uint8_t *stored = slot == 0 ? pBc->pgp + ps / 2
                                      : pBc->pgp + fsmSlotOf(pBc->pgp, ps, slot)->offset;
    size_t available = slot == 0 ? pBc->largeLength : size_t(fsmSlotOf(pBc->pgp, ps, slot)->length);
    if (slot == 0) {
        uint32_t length = load32(pBc->pgp + fsmLgLengthOffset);
        available = length;
    }
    fsmVmap *copy = fsmReadVmap(stored, available, pg->arch);
    fsmResult rc = copy != nullptr ? fsmOK : fsmFailure;

    // T8: the page that loses the map is written in place: its stored
    // bytes go to the journal before the record that names it.
    if (rc == fsmOK && journal && fsmLogPageImageAll(fd, pBc->pNum, pBc->isNew) != fsmOK)
        rc = fsmFailure;
    if (rc == fsmOK && slot == 0) {
        const fsmRegion *runs = reinterpret_cast<const fsmRegion *>(pBc->pgp + fsmLgRunListOffset);
        if (journal) {
            fsmLogDelLargeMapRec rec{pOc->ocDisk.logicalDbId,
                                     pOc->ocDisk.ocNum,
                                     pBc->pNum,
                                     0,
                                     const_cast<fsmRegion *>(runs),
                                     copy};
            if (!fsmLogDelLargeMapAll(&rec, 0)) rc = fsmFailure;
        }
        for (uint32_t i = 1; rc == fsmOK && i < runs[0].size; i++)
            rc = fsmFreeOcFp(pOc, runs[i].pNum, runs[i].size);
        if (rc == fsmOK) {
            // The first page goes back to being an empty plain page.
            fsmBC *plain = pBc;
            if (pBc->flag == fsmBufLarge) {
                fsmPG saved = *pg;
                uint32_t physical = pBc->pNum;
                pBc->pinCount = 0;
                fsmInvalidateBuffer(pBc);
                plain = fsmGetPage(fd, physical, pOc->physOcNum, fsmFetchUpdate, nullptr, ws);
                if (plain == nullptr) {
                    fosFree(copy);
                    return fsmFailure;
                }
                pageOf(plain)->physOcNum = static_cast<uint16_t>(pOc->physOcNum);
                pageOf(plain)->prev = saved.prev;
                pageOf(plain)->nextPage = saved.nextPage;
            }
            fsmPG *p = pageOf(plain);
            p->highSlot = p->freeSlot = 0;
            p->hole = static_cast<uint16_t>(ps);
            p->freeArea = fsmPageHeaderSize;
            p->freeBytes = static_cast<uint16_t>(ps - fsmPageHeaderSize);
            p->flag = p->type = 0;
            p->arch = fsmLocalMachType;
            fsmMarkPageChanged(plain, ws);
            pOc->dirty = 1;
            pBc = plain;
        }
    } else if (rc == fsmOK) {
        if (journal) {
            fsmLogDelMapRec rec{pOc->ocDisk.logicalDbId, pOc->ocDisk.ocNum, pBc->pNum,
                                static_cast<uint16_t>(slot), copy};
            if (!fsmLogDelMapAll(&rec, 0)) rc = fsmFailure;
        }
        if (rc == fsmOK && fsmDeleteSlot(pBc, static_cast<int>(slot)) == fsmFailure)
            rc = fsmFailure;
    }
    fosFree(copy);

    if (pBc == root) return rc;
    if (pBc == keep) {
        // The caller's page: the search's own pin goes, the caller's stays.
        if (fsmUnpinBuf(pBc, locUnpin) != fsmOK) rc = fsmFailure;
        return rc;
    }
    if (rc != fsmOK) {
        releaseChainPage(pBc);
        return rc;
    }
    // The page was pinned by the search; the write or the list takes it.
    if (pBc->pinCount <= 0) {
        fsmErr(locDeleteMapUnpin, fsmMsgUnpin, pBc->lPage);
        return fsmFailure;
    }
    return flushChainPage(pBc, sysPages);
}

}  // extern "C"
