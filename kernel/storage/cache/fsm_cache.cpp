/*
 * The buffer cache: hash, rings, free lists, growth, eviction, invalidation.
 */
#include "storage/cache/fsm_cache.h"

#include <algorithm>
#include <map>
#include <new>
#include <unordered_map>
#include <vector>

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "objects/fom.h"
#include "platform/fcm.h"
#include "platform/feh.h"
#include "storage/base/fsm_session.h"
#include "storage/format/fsm_ocrec.h"
#include "storage/format/fsm_pgfmt.h"
#include "storage/io/fsm_image.h"

namespace {

/* What fsmInBuf looks an address up in: every range with memory and every
 * large buffer's allocation, by first address. Allocations never overlap,
 * so an address lies in the span that starts last at or below it, or (at
 * an inclusive end that is also the start of the next allocation) in the
 * one before. A large buffer's span is its current object, read from the
 * buffer itself. */
struct AddressSpan {
    const uint8_t *end; /* last address, included (a range) */
    const fsmBC *large; /* or the large buffer whose object it is */
};
struct AddressIndex {
    std::map<const uint8_t *, AddressSpan> spans;
    /* An insertion failed: fsmInBuf walks the ranges and buffers instead. */
    bool incomplete = false;
};

AddressIndex *addressIndex(fsmSessionData *ws) {
    if (ws->addressIndex == nullptr) ws->addressIndex = new (std::nothrow) AddressIndex;
    return static_cast<AddressIndex *>(ws->addressIndex);
}

void indexSpan(fsmSessionData *ws, const uint8_t *first, AddressSpan span) {
    AddressIndex *index = addressIndex(ws);
    if (index == nullptr) {
        // Without an index every lookup walks.
        return;
    }
    try {
        index->spans[first] = span;
    } catch (const std::bad_alloc &) {
        index->incomplete = true;
    }
}

void unindexSpan(fsmSessionData *ws, const uint8_t *first) {
    if (ws->addressIndex != nullptr)
        static_cast<AddressIndex *>(ws->addressIndex)->spans.erase(first);
}

bool spanCovers(const AddressSpan &span, const uint8_t *first, const uint8_t *a, unsigned ps) {
    if (span.large == nullptr) return a >= first && a <= span.end;
    const fsmBC *b = span.large;
    return b->pgp != nullptr && a >= b->pgp && a <= b->pgp + ps / 2 + b->largeLength;
}

/* The lookup before the index, for a session whose index is missing or
 * incomplete. */
bool walkInBuf(const uint8_t *a, const fsmSessionData *session);

}  // namespace

extern "C" {

static fsmCacheWriters fsmWriters = {nullptr, nullptr, nullptr};

void fsmSetCacheWriters(const fsmCacheWriters *writers) {
    if (writers != nullptr) fsmWriters = *writers;
    else fsmWriters = fsmCacheWriters{nullptr, nullptr, nullptr};
}

fsmCacheWriters fsmGetCacheWriters(void) { return fsmWriters; }

/* Page-header field the cache reads: the physical container number (in
 * local form once read). */
static uint16_t fsmPagePhysOc(const uint8_t *page) {
    uint16_t value;
    memcpy(&value, page + offsetof(fsmPG, physOcNum), sizeof value);
    return value;
}

static fsmBC **fsmTable(fsmSessionData *ws, int kind) {
    return kind == fsmBufLarge ? ws->hashTables + ws->hashSize : ws->hashTables;
}

static fsmBC *&fsmRing(fsmSessionData *ws, int kind) {
    return kind == fsmBufLarge ? ws->largeRing : ws->pageRing;
}

static fsmBC *&fsmFreeHead(fsmSessionData *ws, int kind) {
    return kind == fsmBufLarge ? ws->largeFree : ws->pageFree;
}

uint32_t fsmHash(uint32_t db, uint32_t oc, uint32_t lPage, const fsmSessionData *session) {
    uint32_t base = db == 1 ? static_cast<uint32_t>(session->primaryLfdId) : db;
    return ((base << 22) | ((oc & 0x3FFu) << 12)) + lPage;
}

bool fsmValidateChain(fsmBC *const *head) {
    bool ok = true;
    fsmBC *const *link = head;
    for (fsmBC *b = *head; b != nullptr; link = &b->pNextHash, b = b->pNextHash) {
        if (b->pLastNextHash != link) {
            fprintf(stderr, "fsmValidateChain: validation error in hash chain\n");
            ok = false;
            break;
        }
    }
    return ok;
}

/* The module's own calls below pass their block down to these variants of
 * the public calls; the public calls reach the block once, at their entry. */
static bool fsmValidateChainsWS(const fsmSessionData *ws) {
    if (ws == nullptr || ws->hashTables == nullptr) return true;
    bool ok = true;
    for (size_t i = 0; i < 2 * static_cast<size_t>(ws->hashSize); ++i)
        if (ws->hashTables[i] != nullptr && !fsmValidateChain(&ws->hashTables[i])) ok = false;
    return ok;
}

bool fsmValidateChains(void) { return fsmValidateChainsWS(fsmGetWS()); }

static void fsmUnhash(fsmSessionData *ws, fsmBC *b) {
    if (b->pLastNextHash == nullptr) return;
    if (ws->debugCache) fsmValidateChainsWS(ws);
    *b->pLastNextHash = b->pNextHash;
    if (b->pNextHash != nullptr) b->pNextHash->pLastNextHash = b->pLastNextHash;
    b->pNextHash = nullptr;
    b->pLastNextHash = nullptr;
    if (ws->debugCache) fsmValidateChainsWS(ws);
}

static fsmResult fsmAddToHashTableWS(fsmSessionData *ws, fsmBC *pBc, uint32_t db, uint32_t oc,
                                     uint32_t lPage, int kind) {
    if (!FSM_CHECK(!pBc->pNextHash && !pBc->pLastNextHash)) return fsmFailure;
    if (ws->debugCache) fsmValidateChainsWS(ws);
    pBc->lPage = lPage;
    fsmBC **head = &fsmTable(ws, kind)[fsmHash(db, oc, lPage, ws) % ws->hashSize];
    pBc->pNextHash = *head;
    if (*head != nullptr) (*head)->pLastNextHash = &pBc->pNextHash;
    *head = pBc;
    pBc->pLastNextHash = head;
    if (ws->debugCache) fsmValidateChainsWS(ws);
    return fsmOK;
}

fsmResult fsmAddToHashTable(fsmBC *pBc, uint32_t db, uint32_t oc, uint32_t lPage, int kind) {
    return fsmAddToHashTableWS(fsmGetWS(), pBc, db, oc, lPage, kind);
}

static void fsmRingUnlink(fsmBC *b) {
    b->prev->next = b->next;
    b->next->prev = b->prev;
}

static void fsmRingInsertAfter(fsmBC *anchor, fsmBC *b) {
    b->prev = anchor;
    b->next = anchor->next;
    anchor->next->prev = b;
    anchor->next = b;
}

static void fsmRoomTouched(fsmBC *pBc);

static void fsmMakeMostRecentWS(fsmSessionData *ws, fsmBC *pBc) {
    fsmBC *&anchor = fsmRing(ws, pBc->flag);
    // The anchor keeps the largest stamp; only the first anchor of a new
    // pool has none yet.
    if (anchor == pBc && pBc->ringStamp != 0) return;
    if (anchor != pBc) {
        fsmRingUnlink(pBc);
        fsmRingInsertAfter(anchor, pBc);
        anchor = pBc;
    }
    pBc->ringStamp = ++ws->ringClock;
    if (pBc->roomListed == 1) fsmRoomTouched(pBc);
}

void fsmMakeMostRecent(fsmBC *pBc) { fsmMakeMostRecentWS(fsmGetWS(), pBc); }

fsmBC *fsmSelectBuf(const fsmFileDesc *fileDesc, uint32_t pNum, uint32_t lPage, uint32_t oc,
                    uint32_t db, int kind, fsmSessionData *session) {
    FEH_ASSERT(fileDesc);
    FEH_ASSERT(pNum != 0);
    if (fileDesc == nullptr || pNum == 0) return nullptr;
    fsmBC *anchor = fsmRing(session, kind);
    if (anchor != nullptr && anchor->file == fileDesc && anchor->pNum == pNum) return anchor;
    fsmBC *b = fsmTable(session, kind)[fsmHash(db, oc, lPage, session) % session->hashSize];
    for (; b != nullptr; b = b->pNextHash) {
        if (b->file == fileDesc && b->pNum == pNum) {
            session->stats.cacheHits++;
            fsmMakeMostRecentWS(session, b);
            return b;
        }
    }
    return nullptr;
}

static fsmResult fsmAddToFreeListWS(fsmSessionData *ws, fsmBC *pBc) {
    if (pBc->file != nullptr) return fsmErr(104001, fsmMsgFreeListHeld);
    if (pBc->freeNext != nullptr) return fsmErr(104002, fsmMsgFreeListTwice);
    fsmBC *&head = fsmFreeHead(ws, pBc->flag);
    pBc->freeNext = head;
    head = pBc;
    return fsmOK;
}

fsmResult fsmAddToFreeList(fsmBC *pBc) { return fsmAddToFreeListWS(fsmGetWS(), pBc); }

static fsmBC *fsmTakeFree(fsmSessionData *ws, int kind) {
    fsmBC *&head = fsmFreeHead(ws, kind);
    if (head == fsmListEnd || head == nullptr) return nullptr;
    fsmBC *b = head;
    head = b->freeNext;
    b->freeNext = nullptr;
    return b;
}

static bool fsmOnFilePgList(const fsmSessionData *ws, const fsmBC *pBc) {
    for (const fsmBC *b = ws->filePgBufs; b != nullptr; b = b->filePgNext)
        if (b == pBc) return true;
    return false;
}

static void fsmRoomUncount(fsmSessionData *ws, fsmBC *pBc);

/* Drops the page a buffer holds, leaving the buffer off every list. */
static void fsmDropPage(fsmSessionData *ws, fsmBC *pBc) {
    fsmRoomUncount(ws, pBc);
    pBc->file = nullptr;
    pBc->updated = 0;
    pBc->changed = 0;
    if (pBc->flag == fsmBufLarge && pBc->largeMem != nullptr) {
        ws->largeMemInUse -= static_cast<int>((pBc->largePages + 2) * ws->pageSize);
        fosFree(pBc->largeMem);
        fsmCacheSetLargeMemory(ws, pBc, nullptr, nullptr);
        pBc->largePages = 0;
        pBc->largeLength = 0;
    }
}

static fsmResult fsmInvalidateBufferWS(fsmSessionData *ws, fsmBC *pBc) {
    if (pBc->file == nullptr || fsmOnFilePgList(ws, pBc)) return fsmFailure;
    fsmUnhash(ws, pBc);
    if (pBc->sysPageNext != nullptr) return fsmRetry;
    fsmDropPage(ws, pBc);
    fsmResult result = fsmAddToFreeListWS(ws, pBc);
    if (pBc->flag == fsmBufLarge) {
        /* Free large buffers go to the least recently used end, so that the
         * ones that hold memory come first when the ring is followed
         * backwards from the anchor. */
        fsmBC *&anchor = ws->largeRing;
        if (anchor == pBc) {
            anchor = pBc->prev;
        } else {
            fsmRingUnlink(pBc);
            fsmRingInsertAfter(anchor, pBc);
        }
    }
    return result;
}

fsmResult fsmInvalidateBuffer(fsmBC *pBc) { return fsmInvalidateBufferWS(fsmGetWS(), pBc); }

fsmResult fsmUnpinUnbalanced(fsmBC *pBc, int location) {
    fsmErr(location, fsmMsgUnpin, int(pBc->pNum), int(pBc->lPage));
    pBc->pinCount = 0;
    return fsmFailure;
}

fsmResult fsmUnpinUnowned(fsmBC *pBc, int location) {
    const fsmResult rc = fsmUnpinBuf(pBc, location);
    if (pBc->pinCount == 0 && pBc->pOc == nullptr) fsmInvalidateBuffer(pBc);
    return rc;
}

static fsmResult fsmAddBufWS(fsmSessionData *ws, int kind) {
    int &count = kind == fsmBufLarge ? ws->largeBuffers : ws->pageBuffers;
    unsigned add = fsmGrowStep;
    if (ws->maxBuffers != 0) {
        if (static_cast<unsigned>(count) >= ws->maxBuffers) return fsmFailure;
        if (ws->maxBuffers - static_cast<unsigned>(count) < add)
            add = ws->maxBuffers - static_cast<unsigned>(count);
    }
    const size_t ps = ws->pageSize;
    fsmBC *blocks = static_cast<fsmBC *>(fosCalloc(add, sizeof(fsmBC)));
    if (blocks == nullptr)
        return fsmErr(104010, fsmMsgNoMemory, static_cast<int>(add * sizeof(fsmBC)));
    fsmMemRange *range = static_cast<fsmMemRange *>(fosCalloc(1, sizeof(fsmMemRange)));
    if (range == nullptr) {
        fosFree(blocks);
        return fsmErr(104011, fsmMsgNoMemory, static_cast<int>(sizeof(fsmMemRange)));
    }
    range->blocks = blocks;
    range->location = fsmRangeBlocksOnly;
    if (kind == fsmBufPage) {
        size_t bytes = ps * (add + 1);
        void *memory = fosCalloc(1, bytes);
        if (memory == nullptr) {
            fosFree(range);
            fosFree(blocks);
            return fsmErr(104012, fsmMsgNoMemory, static_cast<int>(bytes));
        }
        range->location = fsmRangeInBufferPool;
        range->allocation = memory;
        range->first = fsmAlignPages(ws, memory, add);
        range->end = range->first + ps * add;
    }
    fsmCacheAddRange(ws, range);

    fcmSession *session = fcmSessionCurrentGetFunction();
    fsmBC *&anchor = fsmRing(ws, kind);
    for (unsigned i = 0; i < add; ++i) {
        fsmBC *b = &blocks[i];
        b->flag = static_cast<uint8_t>(kind);
        b->pgp = kind == fsmBufPage ? range->first + ps * i : nullptr;
        b->highPin = b->pgp;
        b->session = session;
        b->neverUsed = 1;
        if (anchor == nullptr) {
            b->next = b->prev = b;
            anchor = b;
        } else {
            fsmRingInsertAfter(anchor, b);
        }
        fsmAddToFreeListWS(ws, b);
    }
    count += static_cast<int>(add);
    return fsmOK;
}

fsmResult fsmAddBuf(int kind) { return fsmAddBufWS(fsmGetWS(), kind); }

/* Writes a dirty victim; the write puts it on the free list. The write is
 * file I/O, refused while the internal-error latch is closed. */
static fsmResult fsmWriteVictim(fsmSessionData *ws, fsmBC *b) {
    if (ws->internalErrorLatch) return fsmFailure;
    if (b->flag == fsmBufLarge) {
        if (fsmWriters.writeLarge == nullptr) {
            fsmInternalError("no large-object writer to write buffer of page %u", b->pNum);
            return fsmFailure;
        }
        return fsmWriters.writeLarge(b);
    }
    if (fsmWriters.writePage == nullptr) {
        fsmInternalError("no page writer to write buffer of page %u", b->pNum);
        return fsmFailure;
    }
    return fsmWriters.writePage(b, 0, 0);
}

fsmBC *fsmGetFreeBuf(uint32_t db, uint32_t oc, uint32_t lPage, int kind, fsmSessionData *session) {
    fsmSessionData *ws = session;
    fsmBC *pBc = nullptr;
    for (;;) {
        pBc = fsmTakeFree(ws, kind);
        if (pBc == nullptr && fsmAddBufWS(ws, kind)) pBc = fsmTakeFree(ws, kind);
        if (pBc != nullptr) {
            FEH_ASSERT(kind == pBc->flag);
            if (pBc->file != nullptr) {
                fsmErr(104020, fsmMsgFreeListHeld);
                return nullptr;
            }
            break;
        }
        fsmBC *anchor = fsmRing(ws, kind);
        fsmBC *b = anchor != nullptr ? anchor->next : nullptr;
        for (int looked = 0; b != nullptr; b = b->next) {
            /* The anchor is visited last; the walk ends after it. */
            const bool last = b == anchor;
            ++looked;
            if (b->pinCount <= 0 && fomIsPageAvailable(b)) {
                if (!fomSavePage(b, fomSaveReuse)) return nullptr;
                if (b->updated == 0) {
                    ws->stats.cleanReused++;
                    pBc = b;
                    break;
                }
                fsmPinGuard held = fsmPinGuard::take(b, 104021);
                fsmResult written = fsmWriteVictim(ws, b);
                if (held.unpin() != fsmOK) return nullptr;
                if (!written) return nullptr;
                pBc = fsmTakeFree(ws, kind);
                if (pBc == nullptr) {
                    fsmErr(104022, fsmMsgWriteNotFreed);
                    return nullptr;
                }
                break;
            }
            if (last) break;
        }
        if (pBc != nullptr) break;
        if (ws->sysPageList != fsmListEnd && ws->sysPageList != nullptr) {
            if (fsmWriters.writeSysPages == nullptr) {
                fsmInternalError("no writer for the held container system pages");
                return nullptr;
            }
            fsmBC *before = ws->sysPageList;
            if (!fsmWriters.writeSysPages()) return nullptr;
            /* A writer that released nothing would make this loop forever. */
            if (ws->sysPageList == before) {
                fsmErr(104023, fsmMsgNoBuffers);
                return nullptr;
            }
            continue;
        }
        fsmErr(104024, fsmMsgNoBuffers);
        return nullptr;
    }
    if (pBc->pOCB != nullptr || pBc->pVCB != nullptr) {
        fsmErr(104025, fsmMsgUnclosedBuffer);
        return nullptr;
    }
    if (pBc->file != nullptr) {
        fsmUnhash(ws, pBc);
        fsmDropPage(ws, pBc);
    }
    fsmMakeMostRecentWS(ws, pBc);
    if (!fsmAddToHashTableWS(ws, pBc, db, oc, lPage, kind)) return nullptr;
    pBc->zeroed = pBc->neverUsed;
    pBc->neverUsed = 0;
    return pBc;
}

bool fsmCacheTakeZeroed(fsmBC *pBc) {
    const bool zero = pBc->zeroed != 0;
    pBc->zeroed = 0;
    return zero;
}

void fsmAddToSysPageList(fsmBC *pBc) {
    fsmSessionData *ws = fsmGetWS();
    if (pBc->sysPageNext != nullptr) return;
    pBc->sysPageNext = ws->sysPageList;
    ws->sysPageList = pBc;
}

/* Every buffer of a ring, whatever happens to the buffer in fn. */
extern "C++" {
template <typename F> static bool fsmForEachInRing(fsmBC *anchor, F fn) {
    if (anchor == nullptr) return true;
    fsmBC *b = anchor;
    do {
        fsmBC *next = b->next;
        if (!fn(b)) return false;
        b = next;
    } while (b != anchor);
    return true;
}
}

fsmResult fsmRemoveBuf(void) {
    fsmSessionData *ws = fsmGetWS();
    while (ws->sysPageList != fsmListEnd && ws->sysPageList != nullptr) {
        fsmBC *b = ws->sysPageList;
        ws->sysPageList = b->sysPageNext;
        b->sysPageNext = nullptr;
        fsmUnpinBuf(b, 104026);  // the list's pin
        fsmInvalidateBufferWS(ws, b);
    }
    auto drop = [ws](fsmBC *b) {
        if (b->file == nullptr) return true;
        if (!fomAbortPage(b)) return false;
        fsmInvalidateBufferWS(ws, b);
        b->pinCount = 0;
        return true;
    };
    if (!fsmForEachInRing(ws->pageRing, drop)) return fsmFailure;
    if (!fsmForEachInRing(ws->largeRing, drop)) return fsmFailure;
    return fsmOK;
}

bool fsmInBuf(const void *address, const fsmSessionData *session) {
    const uint8_t *a = static_cast<const uint8_t *>(address);
    const auto *index = static_cast<const AddressIndex *>(session->addressIndex);
    if (index == nullptr || index->incomplete) return walkInBuf(a, session);
    auto it = index->spans.upper_bound(a);
    for (int i = 0; i < 2 && it != index->spans.begin(); i++) {
        --it;
        if (spanCovers(it->second, it->first, a, session->pageSize)) return true;
    }
    return false;
}

void fsmCacheAddRange(fsmSessionData *ws, fsmMemRange *range) {
    range->next = ws->ranges;
    ws->ranges = range;
    if (range->location == fsmRangeInBufferPool || range->location == fsmRangeCopySpace)
        indexSpan(ws, range->first, AddressSpan{range->end, nullptr});
}

fsmMemRange *fsmCacheTakeCopyRange(fsmSessionData *ws, const void *first) {
    for (fsmMemRange **r = &ws->ranges; *r != nullptr; r = &(*r)->next) {
        if ((*r)->location == fsmRangeCopySpace && (*r)->first == first) {
            fsmMemRange *gone = *r;
            *r = gone->next;
            unindexSpan(ws, gone->first);
            return gone;
        }
    }
    return nullptr;
}

void fsmCacheSetLargeMemory(fsmSessionData *ws, fsmBC *pBc, void *memory, uint8_t *image) {
    if (pBc->largeMem != nullptr) unindexSpan(ws, static_cast<const uint8_t *>(pBc->largeMem));
    pBc->largeMem = memory;
    pBc->pgp = image;
    if (memory != nullptr)
        indexSpan(ws, static_cast<const uint8_t *>(memory), AddressSpan{nullptr, pBc});
}

}  // extern "C"

namespace {

bool walkInBuf(const uint8_t *a, const fsmSessionData *session) {
    for (const fsmMemRange *r = session->ranges; r != nullptr; r = r->next) {
        if (r->location != fsmRangeInBufferPool && r->location != fsmRangeCopySpace) continue;
        if (a >= r->first && a <= r->end) return true;
    }
    bool found = false;
    fsmForEachInRing(session->largeRing, [&](fsmBC *b) {
        if (b->pgp != nullptr && a >= b->pgp &&
            a <= b->pgp + session->pageSize / 2 + b->largeLength)
            found = true;
        return !found;
    });
    return found;
}

}  // namespace

extern "C" {

fsmResult fsmCheckSysBufs2(const fsmBC *except) {
    fsmSessionData *ws = fsmGetWS();
    if (ws == nullptr || !ws->checkSysBufs) return fsmOK;
    fsmResult result = fsmOK;
    auto check = [&](fsmBC *b) {
        if (b != except && b->file != nullptr && b->pOc == nullptr && b->sysPageNext == nullptr &&
            b->pgp != nullptr) {
            fsmInternalError("Found valid system page %d of oc %d:%d on buffer chain\n",
                             static_cast<int>(b->pNum), static_cast<int>(b->file->dbId),
                             static_cast<int>(fsmPagePhysOc(b->pgp)));
            result = fsmFailure;
        }
        return true;
    };
    fsmForEachInRing(ws->pageRing, check);
    fsmForEachInRing(ws->largeRing, check);
    return result;
}

fsmResult fsmCheckSysBufs(void) { return fsmCheckSysBufs2(nullptr); }

static void fsmRoomFree(fsmSessionData *ws);
static void fsmOwnersFree(fsmSessionData *ws);

void fsmCacheFree(fsmSessionData *ws) {
    fsmRoomFree(ws);
    fsmOwnersFree(ws);
    fsmForEachInRing(ws->largeRing, [](fsmBC *b) {
        fosFree(b->largeMem);
        b->largeMem = nullptr;
        return true;
    });
    delete static_cast<AddressIndex *>(ws->addressIndex);
    ws->addressIndex = nullptr;
    for (fsmMemRange *r = ws->ranges; r != nullptr;) {
        fsmMemRange *next = r->next;
        fosFree(r->allocation);
        fosFree(r->blocks);
        fosFree(r);
        r = next;
    }
    ws->ranges = nullptr;
    fosFree(ws->bcArray);
    ws->bcArray = nullptr;
    fosFree(ws->hashTables);
    ws->hashTables = nullptr;
    ws->pageRing = ws->largeRing = nullptr;
    ws->pageFree = ws->largeFree = fsmListEnd;
    ws->sysPageList = fsmListEnd;
}

/* ---- Start ------------------------------------------------------------------------ */

/* An allocation of fsmCacheInit; 4509 with the size asked for on failure. */
static void *cacheAlloc(size_t size, int location) {
    void *p = fosCalloc(1, size ? size : 1);
    if (p == nullptr) fsmErr(location, fsmMsgNoMemory, static_cast<int>(size));
    return p;
}

/* The first page of a block of page memory: the start moved up by a page
 * and cut down by the alignment mask. The mask aligns only for page sizes
 * that are powers of two; for the others the cut could fall before the
 * allocation, and the block then starts at the allocation itself. */
uint8_t *fsmAlignPages(const fsmSessionData *ws, void *allocation, unsigned pages) {
    uintptr_t start = reinterpret_cast<uintptr_t>(allocation);
    uintptr_t first = (start + ws->pageSize) & static_cast<uintptr_t>(ws->alignMask);
    if (first < start || first + static_cast<uintptr_t>(pages) * ws->pageSize >
                             start + static_cast<uintptr_t>(pages + 1) * ws->pageSize)
        first = start;
    return reinterpret_cast<uint8_t *>(first);
}

void fsmCacheSessionInit(fsmSessionData *ws) {
    ws->sysPageList = fsmListEnd;
    ws->pageFree = fsmListEnd;
    ws->largeFree = fsmListEnd;
}

void fsmCacheReset(fsmSessionData *ws) {
    ws->pageBuffers = ws->largeBuffers = 0;
    ws->maxBuffers = 0;
    ws->hashSize = 0;
}

fsmResult fsmCacheInit(fsmSessionData *ws, unsigned initialBuffers, unsigned maximumBuffers) {
    const size_t ps = ws->pageSize;
    ws->alignMask = -static_cast<intptr_t>(ps);
    ws->bcArray = static_cast<fsmBC *>(
        cacheAlloc(2 * static_cast<size_t>(initialBuffers) * sizeof(fsmBC), 101008));
    if (ws->bcArray == nullptr) return fsmFailure;
    ws->pageBuffers = static_cast<int>(initialBuffers);
    ws->largeBuffers = static_cast<int>(initialBuffers);
    ws->maxBuffers = maximumBuffers;
    ws->sysPageList = fsmListEnd;

    {
        const size_t bytes = ps * (static_cast<size_t>(initialBuffers) + 1);
        void *memory = cacheAlloc(bytes, 101009);
        if (memory == nullptr) return fsmFailure;
        fsmMemRange *range = static_cast<fsmMemRange *>(cacheAlloc(sizeof(fsmMemRange), 101010));
        if (range == nullptr) {
            fosFree(memory);
            return fsmFailure;
        }
        range->location = fsmRangeInBufferPool;
        range->allocation = memory;
        range->first = fsmAlignPages(ws, memory, initialBuffers);
        range->end = range->first + ps * initialBuffers;
        fsmCacheAddRange(ws, range);
    }

    ws->hashSize = maximumBuffers != 0
                       ? static_cast<unsigned>(fst_next_prime(static_cast<int>(maximumBuffers)))
                       : static_cast<unsigned>(fsmUnboundedHashSize);
    ws->hashTables = static_cast<fsmBC **>(
        cacheAlloc(2 * static_cast<size_t>(ws->hashSize) * sizeof(fsmBC *), 101011));
    if (ws->hashTables == nullptr) return fsmFailure;

    {
        fcmSession *session = fcmSessionCurrentGetFunction();
        fsmBC *pages = ws->bcArray;
        fsmBC *large = ws->bcArray + initialBuffers;
        for (unsigned k = 0; k < 2; ++k) {
            fsmBC *blocks = k == 0 ? pages : large;
            for (unsigned i = 0; i < initialBuffers; ++i) {
                fsmBC *b = &blocks[i];
                b->flag = k == 0 ? fsmBufPage : fsmBufLarge;
                b->pgp = k == 0 ? ws->ranges->first + ps * i : nullptr;
                b->highPin = b->pgp;
                b->session = session;
                b->neverUsed = 1;
                b->next = &blocks[(i + 1) % initialBuffers];
                b->prev = &blocks[(i + initialBuffers - 1) % initialBuffers];
            }
            /* Pushed backwards, so that the free list runs in array order. */
            for (unsigned i = initialBuffers; i-- > 0;) fsmAddToFreeListWS(ws, &blocks[i]);
            (k == 0 ? ws->pageRing : ws->largeRing) = initialBuffers ? &blocks[0] : nullptr;
        }
    }
    return fsmOK;
}

/* ---- Lookup and iteration ------------------------------------------------------------ */

fsmBC *fsmCacheChain(const fsmSessionData *ws, uint32_t db, uint32_t oc, uint32_t lPage, int kind) {
    if (ws == nullptr || ws->hashTables == nullptr || ws->hashSize == 0) return nullptr;
    fsmBC *const *table = kind == fsmBufLarge ? ws->hashTables + ws->hashSize : ws->hashTables;
    return table[fsmHash(db, oc, lPage, ws) % ws->hashSize];
}

fsmBC *fsmCacheRingAnchor(const fsmSessionData *ws, int kind) {
    if (ws == nullptr) return nullptr;
    return kind == fsmBufLarge ? ws->largeRing : ws->pageRing;
}

fomOCB *fsmNextOCB(uint32_t db, uint32_t oc, fsmBC **cursor) {
    fsmSessionData *ws = fsmGetWS();
    if (cursor == nullptr) return nullptr;
    if (ws == nullptr || ws->hashTables == nullptr || ws->hashSize == 0) {
        *cursor = nullptr;
        return nullptr;
    }
    const auto qualifies = [db, oc](const fsmBC *pBc) {
        if (pBc->file == nullptr || pBc->pOc == nullptr || pBc->pOCB == nullptr) return false;
        if (db == 0 && oc == 0) return true;
        if (pBc->pOc->ocDisk.logicalDbId != db) return false;
        return oc == 0 || pBc->pOc->ocDisk.ocNum == oc;
    };
    fsmBC *pBc;
    if (*cursor == nullptr) {
        ws->ocbWalkTable = 0;
        ws->ocbWalkChain = 0;
        pBc = ws->hashTables[0];
    } else {
        pBc = (*cursor)->pNextHash;
    }
    for (;;) {
        for (; pBc != nullptr; pBc = pBc->pNextHash) {
            if (qualifies(pBc)) {
                *cursor = pBc;
                return pBc->pOCB;
            }
        }
        if (++ws->ocbWalkChain == ws->hashSize) {
            ws->ocbWalkChain = 0;
            if (++ws->ocbWalkTable == 2) break;
        }
        pBc = ws->hashTables[size_t(ws->ocbWalkTable) * ws->hashSize + ws->ocbWalkChain];
    }
    ws->ocbWalkTable = 0;
    ws->ocbWalkChain = 0;
    *cursor = nullptr;
    return nullptr;
}

}  // extern "C"

namespace {

/* The buffers given to each container record (fsmCacheSetOwner); see
 * "Buffers of a container" in the header. */
struct OwnerIndex {
    std::unordered_map<const xfsmOc *, std::vector<fsmBC *>> byOc;
    uint32_t visit = 0; /* stamp of the last walk of a list */
};

OwnerIndex *ownerIndex(const fsmSessionData *ws) {
    return static_cast<OwnerIndex *>(ws->ownerIndex);
}

bool ownedBy(const fsmBC *b, const xfsmOc *pOc) { return b->file != nullptr && b->pOc == pOc; }

/* Keeps of the list the buffers the container owns, each once, in the
 * order they were listed; the others leave it (and forget they were on
 * it, so that a later fsmCacheSetOwner lists them again). */
void cutBack(OwnerIndex *index, const xfsmOc *pOc, std::vector<fsmBC *> &list) {
    if (++index->visit == 0) index->visit = 1;
    size_t kept = 0;
    for (fsmBC *b : list) {
        if (ownedBy(b, pOc)) {
            if (b->ownerVisit == index->visit) continue;  // listed twice
            b->ownerVisit = index->visit;
            b->ownerListed = const_cast<xfsmOc *>(pOc);
            list[kept++] = b;
        } else if (b->ownerListed == pOc) {
            b->ownerListed = nullptr;
        }
    }
    list.resize(kept);
}

/* The buffers of the kind the container owns, collected from its list;
 * false when the session has lost track and must walk the ring. */
bool ownedFromList(const fsmSessionData *ws, int kind, const xfsmOc *pOc,
                   std::vector<fsmBC *> &found) {
    if (ws->ownersLost) return false;
    OwnerIndex *index = ownerIndex(ws);
    if (index == nullptr) return true;  // nothing was ever given to a container
    auto it = index->byOc.find(pOc);
    if (it == index->byOc.end()) return true;
    cutBack(index, pOc, it->second);
    for (fsmBC *b : it->second)
        if (b->flag == kind) found.push_back(b);
    if (it->second.empty()) index->byOc.erase(it);
    return true;
}

void ownedFromRing(const fsmSessionData *ws, int kind, const xfsmOc *pOc,
                   std::vector<fsmBC *> &found) {
    fsmBC *anchor = fsmCacheRingAnchor(ws, kind);
    if (anchor == nullptr) return;
    fsmBC *b = anchor;
    do {
        if (b->file != nullptr && (pOc == nullptr || b->pOc == pOc)) found.push_back(b);
        b = b->next;
    } while (b != anchor);
}

}  // namespace

extern "C" {

static void fsmOwnersFree(fsmSessionData *ws) {
    delete ownerIndex(ws);
    ws->ownerIndex = nullptr;
    ws->ownersLost = 0;
}

void fsmCacheSetOwner(fsmSessionData *ws, fsmBC *pBc, xfsmOc *pOc) {
    pBc->pOc = pOc;
    if (pOc == nullptr || pBc->ownerListed == pOc || ws->ownersLost) return;
    try {
        OwnerIndex *index = ownerIndex(ws);
        if (index == nullptr) ws->ownerIndex = index = new OwnerIndex;
        std::vector<fsmBC *> &list = index->byOc[pOc];
        list.push_back(pBc);
        pBc->ownerListed = pOc;
        // Entries of buffers that left are cut once the list outgrows the
        // pools, so that it stays within them.
        const size_t bound = 2 * size_t(ws->pageBuffers + ws->largeBuffers) + 64;
        if (list.size() > bound) cutBack(index, pOc, list);
    } catch (const std::bad_alloc &) {
        ws->ownersLost = 1;
    }
}

void fsmCacheCollect(const fsmSessionData *ws, int kind, const xfsmOc *pOc, fsmCacheVisit visit,
                     void *argument) {
    if (ws == nullptr) return;
    std::vector<fsmBC *> found;
    if (pOc == nullptr || !ownedFromList(ws, kind, pOc, found)) {
        found.clear();
        ownedFromRing(ws, kind, pOc, found);
    }
#ifndef NDEBUG
    else {
        // The list holds every buffer the ring shows as the container's.
        std::vector<fsmBC *> onRing;
        ownedFromRing(ws, kind, pOc, onRing);
        if (onRing.size() != found.size())
            fsmInternalError("container %p owns %d buffers of kind %d, its list names %d\n",
                             static_cast<const void *>(pOc), static_cast<int>(onRing.size()),
                             kind, static_cast<int>(found.size()));
    }
#endif
    for (fsmBC *f : found)
        if (!visit(f, argument)) return;
}

bool fsmCacheIsHashed(const fsmBC *b) { return b->pLastNextHash != nullptr; }
bool fsmCacheIsFree(const fsmBC *b) { return b->freeNext != nullptr; }

void fsmCacheUnhash(fsmBC *b) {
    if (b->pLastNextHash == nullptr) return;
    *b->pLastNextHash = b->pNextHash;
    if (b->pNextHash != nullptr) b->pNextHash->pLastNextHash = b->pLastNextHash;
    b->pNextHash = nullptr;
    b->pLastNextHash = nullptr;
}

}  // extern "C"

/* ---- Free space of cached pages ---------------------------------------------------- */

namespace {

/* The page buffers of one container record by free space: count[step] is
 * the number of its buffers whose free space is 2 x step or 2 x step + 1
 * bytes (capped at the page size), and bit step of `used` is set exactly
 * when count[step] is not 0. */
struct RoomCounts {
    const xfsmOc *owner = nullptr;
    uint32_t total = 0;
    std::vector<uint32_t> count;
    std::vector<uint64_t> used;
    /* Placement's lists (fsmCacheRoomSearch): head[step] the most recently
     * used buffer of the step not set aside (from kFirstListedStep on),
     * the others behind it through roomListNext in ring order; bit step of
     * `listed` set exactly when head[step] is not null; top[g] the largest
     * stamp of the heads of steps 64 g to 64 g + 63 (0: none). */
    std::vector<fsmBC *> head;
    std::vector<uint64_t> listed;
    std::vector<uint64_t> top;
    fsmBC *aside = nullptr; /* the buffers set aside, through roomListNext */
};

/* The least room an object needs is 14 bytes (fsmRoomNeeded): buffers of
 * smaller steps are counted but never listed. */
constexpr unsigned kFirstListedStep = 7;

/* The session's counts, by container record. A record is known only by
 * its address, as the placement walk knows it; counts with no buffer left
 * are dropped, so a record freed without the cache knowing leaves
 * nothing behind. */
struct RoomIndex {
    std::unordered_map<const xfsmOc *, RoomCounts *> byOc;
    std::vector<RoomCounts *> spare;
    ~RoomIndex() {
        for (auto &entry : byOc) delete entry.second;
        for (RoomCounts *c : spare) delete c;
    }
};

RoomIndex *roomIndex(fsmSessionData *ws) { return static_cast<RoomIndex *>(ws->roomIndex); }

/* The free-space step of a page: half the larger of its free area and its
 * free bytes, at most half the page size; 0 for pages placement never
 * uses. */
unsigned roomStepOf(const fsmSessionData *ws, const uint8_t *page) {
    fsmPG pg;
    memcpy(&pg, page, sizeof pg);
    if (pg.flag & (fsmPgLarge | fsmPgIndex)) return 0;
    const int area = fsmFreeAreaSize(ws->pageSize, &pg);
    unsigned space = pg.freeBytes;
    if (area > 0 && unsigned(area) > space) space = unsigned(area);
    if (space > ws->pageSize) space = ws->pageSize;
    return space >> 1;
}

void roomAdd(RoomCounts *c, unsigned step) {
    if (c->count[step]++ == 0) c->used[step >> 6] |= uint64_t(1) << (step & 63);
    c->total++;
}

void roomRemove(RoomCounts *c, unsigned step) {
    if (--c->count[step] == 0) c->used[step >> 6] &= ~(uint64_t(1) << (step & 63));
    c->total--;
}

/* Sets the group's top from the heads of its listed steps. */
void roomRetop(RoomCounts *c, size_t group) {
    uint64_t best = 0;
    for (uint64_t bits = c->listed[group]; bits != 0; bits &= bits - 1) {
        const fsmBC *h = c->head[group * 64 + size_t(__builtin_ctzll(bits))];
        if (h->ringStamp > best) best = h->ringStamp;
    }
    c->top[group] = best;
}

/* Puts the buffer on the list of its step, behind the buffers used more
 * recently (a buffer whose page just changed was mostly just used: the
 * walk from the head is short). */
void roomList(RoomCounts *c, fsmBC *b) {
    const unsigned step = b->roomStep;
    fsmBC *before = nullptr;
    fsmBC *after = c->head[step];
    while (after != nullptr && after->ringStamp > b->ringStamp) {
        before = after;
        after = after->roomListNext;
    }
    b->roomListPrev = before;
    b->roomListNext = after;
    if (after != nullptr) after->roomListPrev = b;
    if (before != nullptr) {
        before->roomListNext = b;
    } else {
        c->head[step] = b;
        c->listed[step >> 6] |= uint64_t(1) << (step & 63);
        if (b->ringStamp > c->top[step >> 6]) c->top[step >> 6] = b->ringStamp;
    }
    b->roomListed = 1;
}

void roomUnlist(RoomCounts *c, fsmBC *b) {
    const unsigned step = b->roomStep;
    if (b->roomListNext != nullptr) b->roomListNext->roomListPrev = b->roomListPrev;
    if (b->roomListPrev != nullptr) {
        b->roomListPrev->roomListNext = b->roomListNext;
    } else {
        c->head[step] = b->roomListNext;
        if (c->head[step] == nullptr) c->listed[step >> 6] &= ~(uint64_t(1) << (step & 63));
        roomRetop(c, step >> 6);
    }
    b->roomListNext = b->roomListPrev = nullptr;
    b->roomListed = 0;
}

void roomSetAside(RoomCounts *c, fsmBC *b) {
    roomUnlist(c, b);
    b->roomListNext = c->aside;
    if (c->aside != nullptr) c->aside->roomListPrev = b;
    c->aside = b;
    b->roomListed = 2;
}

void roomUnsetAside(RoomCounts *c, fsmBC *b) {
    if (b->roomListNext != nullptr) b->roomListNext->roomListPrev = b->roomListPrev;
    if (b->roomListPrev != nullptr) b->roomListPrev->roomListNext = b->roomListNext;
    else c->aside = b->roomListNext;
    b->roomListNext = b->roomListPrev = nullptr;
    b->roomListed = 0;
}

/* Brings the counts of every buffer on the out-of-date list up to date. */
void roomRefresh(fsmSessionData *ws) {
    while (fsmBC *b = ws->roomStale) {
        ws->roomStale = b->roomNext;
        b->roomNext = nullptr;
        b->roomStale = 0;
        fsmRoomUncount(ws, b);
        if (b->file == nullptr || b->pOc == nullptr || b->pgp == nullptr || b->flag != fsmBufPage)
            continue;
        RoomIndex *index = roomIndex(ws);
        if (index == nullptr) ws->roomIndex = index = new RoomIndex;
        RoomCounts *&c = index->byOc[b->pOc];
        if (c == nullptr) {
            if (!index->spare.empty()) {
                c = index->spare.back();
                index->spare.pop_back();
            } else {
                c = new RoomCounts;
                const size_t steps = ws->pageSize / 2u + 1;
                c->count.assign(steps, 0);
                c->used.assign((steps + 63) / 64, 0);
                c->head.assign(steps, nullptr);
                c->listed.assign((steps + 63) / 64, 0);
                c->top.assign((steps + 63) / 64, 0);
            }
            c->owner = b->pOc;
        }
        const unsigned step = roomStepOf(ws, b->pgp);
        roomAdd(c, step);
        b->roomCounts = c;
        b->roomStep = uint16_t(step);
        if (step >= kFirstListedStep) roomList(c, b);
    }
}

}  // namespace

/* Takes the buffer out of the counts it is in; counts left with no buffer
 * go back to the spares. */
static void fsmRoomUncount(fsmSessionData *ws, fsmBC *pBc) {
    RoomCounts *c = static_cast<RoomCounts *>(pBc->roomCounts);
    if (c == nullptr) return;
    if (pBc->roomListed == 1) roomUnlist(c, pBc);
    else if (pBc->roomListed == 2) roomUnsetAside(c, pBc);
    pBc->roomCounts = nullptr;
    roomRemove(c, pBc->roomStep);
    if (c->total != 0) return;
    RoomIndex *index = roomIndex(ws);
    index->byOc.erase(c->owner);
    index->spare.push_back(c);
}

/* The buffer was made most recently used: it goes to the head of its list,
 * and its stamp is the largest of all. */
static void fsmRoomTouched(fsmBC *pBc) {
    RoomCounts *c = static_cast<RoomCounts *>(pBc->roomCounts);
    if (pBc->roomListPrev == nullptr) {
        c->top[pBc->roomStep >> 6] = pBc->ringStamp;
        return;
    }
    roomUnlist(c, pBc);
    roomList(c, pBc);
}

static void fsmRoomFree(fsmSessionData *ws) {
    delete roomIndex(ws);
    ws->roomIndex = nullptr;
    ws->roomStale = nullptr;
}

extern "C" {

void fsmCacheRoomChanged(fsmSessionData *ws, fsmBC *pBc) {
    // A buffer of no container that is not counted has nothing to bring up
    // to date (the file-page buffers, which live apart from the pool).
    if (pBc->roomStale || pBc->flag != fsmBufPage) return;
    if (pBc->pOc == nullptr && pBc->roomCounts == nullptr) return;
    pBc->roomStale = 1;
    pBc->roomNext = ws->roomStale;
    ws->roomStale = pBc;
}

bool fsmCacheMayHaveRoom(fsmSessionData *ws, const xfsmOc *pOc, unsigned room) {
    roomRefresh(ws);
    RoomIndex *index = roomIndex(ws);
    if (index == nullptr) return false;
    auto found = index->byOc.find(pOc);
    if (found == index->byOc.end()) return false;
    const RoomCounts *c = found->second;
    if (room > ws->pageSize) room = ws->pageSize;
    const unsigned step = room >> 1;
    size_t word = step >> 6;
    uint64_t bits = c->used[word] & (~uint64_t(0) << (step & 63));
    while (bits == 0 && ++word < c->used.size()) bits = c->used[word];
    return bits != 0;
}

int fsmCacheRoomSearch(fsmSessionData *ws, const xfsmOc *pOc, unsigned room,
                       fsmRoomAccept accept, void *argument, fsmBC **found) {
    *found = nullptr;
    roomRefresh(ws);
    RoomIndex *index = roomIndex(ws);
    if (index == nullptr) return 0;
    auto it = index->byOc.find(pOc);
    if (it == index->byOc.end()) return 0;
    RoomCounts *c = it->second;
    if (room > ws->pageSize) room = ws->pageSize;
    const size_t first = std::max<size_t>(room >> 1, kFirstListedStep);
    const size_t groups = c->top.size();
    if (first >= c->head.size()) return 0;
    // Buffers passed over leave their lists while the search goes on, and
    // come back at its end; each was the head of its list when taken off.
    std::vector<fsmBC *> passed;
    int answer = 0;
    for (;;) {
        // The most recent head of the steps from `first` on: the group of
        // `first` step by step, the groups above it by their tops.
        fsmBC *best = nullptr;
        const size_t g0 = first >> 6;
        for (uint64_t bits = c->listed[g0] & (~uint64_t(0) << (first & 63)); bits != 0;
             bits &= bits - 1) {
            fsmBC *h = c->head[g0 * 64 + size_t(__builtin_ctzll(bits))];
            if (best == nullptr || h->ringStamp > best->ringStamp) best = h;
        }
        size_t bestGroup = groups;
        for (size_t g = g0 + 1; g < groups; g++)
            if (c->top[g] != 0 && (best == nullptr || c->top[g] > best->ringStamp) &&
                (bestGroup == groups || c->top[g] > c->top[bestGroup]))
                bestGroup = g;
        if (bestGroup != groups) {
            for (uint64_t bits = c->listed[bestGroup]; bits != 0; bits &= bits - 1) {
                fsmBC *h = c->head[bestGroup * 64 + size_t(__builtin_ctzll(bits))];
                if (h->ringStamp == c->top[bestGroup]) best = h;
            }
        }
        if (best == nullptr) break;
        const int verdict = accept(best, argument);
        if (verdict > 0) {
            *found = best;
            answer = 1;
            break;
        }
        if (verdict < 0) {
            roomSetAside(c, best);
        } else {
            roomUnlist(c, best);
            passed.push_back(best);
        }
    }
    for (size_t i = passed.size(); i-- > 0;) roomList(c, passed[i]);
    return answer;
}

void fsmCacheRoomReturnAside(fsmSessionData *ws, const xfsmOc *pOc) {
    if (ws == nullptr) return;
    RoomIndex *index = roomIndex(ws);
    if (index == nullptr) return;
    auto it = index->byOc.find(pOc);
    if (it == index->byOc.end()) return;
    RoomCounts *c = it->second;
    while (fsmBC *b = c->aside) {
        roomUnsetAside(c, b);
        roomList(c, b);
    }
}

}  // extern "C"
