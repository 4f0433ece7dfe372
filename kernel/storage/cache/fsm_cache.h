/*
 * fsm_cache: the storage manager's buffer cache.
 *
 * Each session has a pool of page buffers (one page each) and a pool of
 * large-object buffers (one whole large object each), each buffer
 * described by a control block (fsmBC). Buffers are found through two hash
 * tables keyed by database, container and logical page, kept in two
 * most-recently-used rings and taken from two free lists. When no free
 * buffer is left the pool grows by up to 30 buffers until the maximum;
 * after that the least recently used buffer that the object manager lets
 * go is written (when dirty) and reused.
 *
 * Rings: the anchor is the most recently used buffer; following next from
 * the anchor visits the buffers from the least recently used to the most
 * recently used (the anchor last). New buffers of a grown pool go right
 * after the anchor, so they are the first candidates for reuse.
 *
 * Lists that must tell "not on the list" from "last on the list" (the free
 * lists and the system-page list) end with fsmListEnd, never with null:
 * a buffer is on such a list exactly when its link is not null.
 *
 * Writing a page belongs to the page writer, writing a large object to the
 * large-object code and writing held container system pages to the
 * container code; they register themselves with fsmSetCacheWriters and the
 * cache calls them when it must write a victim.
 *
 * The cache belongs to one session and is used only by the thread in which
 * that session is current; nothing is locked.
 */
#ifndef FV_STORAGE_FSM_CACHE_H
#define FV_STORAGE_FSM_CACHE_H

#include <stddef.h>
#include <stdint.h>
#include <stdbool.h>

#include "storage/base/fsm_err.h"
#include "storage/base/fsm_handle.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fcmSession fcmSession;
typedef struct fsmFileDesc fsmFileDesc;
typedef struct fsmSessionData fsmSessionData;
typedef struct fomOCB fomOCB;
typedef struct fomVCB fomVCB;
typedef struct xfsmOc xfsmOc;

/* Kinds of buffer (the control block's flag). */
enum { fsmBufPage = 0, fsmBufLarge = 0x80 };

enum {
    fsmGrowStep = 30, /* buffers added per growth step */
    fsmUnboundedHashSize = 100003
};

/* End of the free lists and of the system-page list. */
#define fsmListEnd ((fsmBC *)(uintptr_t)1)

/* The buffer control block. */
struct fsmBC {
    uint8_t isNew;     /* formatted in this transaction, not yet written */
    uint8_t flag;      /* fsmBufPage or fsmBufLarge */
    int16_t pinCount;  /* pins of fetch callers and open objects */
    uint16_t updated;  /* dirty count; not 0: the page must be written */
    int32_t changed;   /* set with the dirty count, cleared by the write */
    fsmFileDesc *file; /* null: the buffer holds no page */
    uint8_t *pgp;      /* page memory (large: the object's first page) */
    fsmBC *next;       /* ring */
    fsmBC *prev;
    uint32_t pNum;         /* physical page in the file */
    uint32_t lPage;        /* logical page in the container */
    uint8_t *highPin;      /* objects below it are pinned in place */
    xfsmOc *pOc;           /* owning container, null for none */
    fsmBC *pNextHash;      /* next in the hash chain */
    fsmBC **pLastNextHash; /* the pointer that points to this buffer */
    fsmBC *freeNext;       /* next on the free list; null: not on it */
    fomOCB *pOCB;          /* the object manager's open-object blocks */
    fomVCB *pVCB;          /* the object manager's varray blocks */
    int32_t tranId;
    void *largeMem;      /* allocation of a large object */
    fsmBC *sysPageNext;  /* next on the system-page list; null: not on it */
    fcmSession *session; /* owner */
    fsmBC *filePgNext;   /* next file-page buffer; only on that list */
    uint32_t largePages; /* pages of a large object's runs */
    size_t largeLength;  /* byte length of a large object */
    /* Owned by the cache (see "Free space of cached pages" below). */
    void *roomCounts;  /* the counts the buffer is counted in, or null */
    fsmBC *roomNext;   /* next on the session's out-of-date list */
    uint16_t roomStep; /* the free-space step it is counted under */
    uint8_t roomStale; /* on the out-of-date list */
    uint8_t roomListed; /* 1 on its step's placement list, 2 set aside */
    fsmBC *roomListNext; /* neighbours on that list (or the set-aside list) */
    fsmBC *roomListPrev;
    uint64_t ringStamp; /* ringClock when last made most recently used: of
                           two page buffers holding pages, the larger stamp
                           is the one nearer the anchor */
    uint8_t neverUsed; /* page memory as allocated (zero), never handed out */
    uint8_t zeroed;    /* page memory still zero when fsmGetFreeBuf handed it out */
    /* Owned by the cache (see "Buffers of a container" below). */
    xfsmOc *ownerListed; /* the container whose list holds the buffer, or null */
    uint32_t ownerVisit; /* the last walk of that list that met the buffer */
};

/* Memory ranges of the session. */
enum {
    fsmRangeBlocksOnly = 0,   /* control blocks of a grown large pool, no memory */
    fsmRangeInBufferPool = 1, /* page memory of the pool */
    fsmRangeCopySpace = 2     /* a copy-space region */
};

typedef struct fsmMemRange {
    int location;     /* fsmRange* */
    void *allocation; /* what was allocated */
    uint8_t *first;   /* first page (aligned) or region start */
    uint8_t *end;     /* the end of the range */
    struct fsmMemRange *next;
    fsmBC *blocks; /* control blocks made with the range, or null */
} fsmMemRange;

/* Writers the cache calls for a victim. writePage(pBc, 0, 0) writes a page
 * and puts its buffer on the free list; writeLarge writes a large object
 * the same way; writeSysPages writes every held container system page and
 * releases them from the system-page list. Each returns 4000 or 0. */
typedef fsmResult (*fsmWritePageFunc)(fsmBC *pBc, int mode, int flag);
typedef fsmResult (*fsmWriteLargeFunc)(fsmBC *pBc);
typedef fsmResult (*fsmWriteSysPagesFunc)(void);
typedef struct fsmCacheWriters {
    fsmWritePageFunc writePage;
    fsmWriteLargeFunc writeLarge;
    fsmWriteSysPagesFunc writeSysPages;
} fsmCacheWriters;

/* Process-wide; null fields or a null record: no such writer.
 * fsmProcessInit installs the real writers; tests install theirs the same
 * way and put the previous record back (fsmGetCacheWriters). */
void fsmSetCacheWriters(const fsmCacheWriters *writers);
/* The writers installed now (all fields null when none). */
fsmCacheWriters fsmGetCacheWriters(void);

/* The hash key of a page: ((db == 1 ? primary partition : db) << 22) |
 * ((oc & 0x3FF) << 12), plus lPage, in unsigned 32-bit arithmetic. */
uint32_t fsmHash(uint32_t db, uint32_t oc, uint32_t lPage, const fsmSessionData *session);

/* The cached buffer of a page or null; a hit counts and makes the buffer
 * most recently used. Does not pin. */
fsmBC *fsmSelectBuf(const fsmFileDesc *fileDesc, uint32_t pNum, uint32_t lPage, uint32_t oc,
                    uint32_t db, int kind, fsmSessionData *session);

/* A clean, unpinned buffer of the kind, hashed under (db, oc, lPage) and
 * most recently used; null after a signalled failure (4306 when nothing
 * can be had). */
fsmBC *fsmGetFreeBuf(uint32_t db, uint32_t oc, uint32_t lPage, int kind, fsmSessionData *session);

/* Grows the pool of a kind by up to 30 buffers; 4000, or 0 at the maximum
 * or when memory ran out (4509). */
fsmResult fsmAddBuf(int kind);

/* 4000; 0 with 4861 (buffer still holds a page) or 4862 (already free). */
fsmResult fsmAddToFreeList(fsmBC *pBc);

/* Sets lPage and puts the buffer at the head of its chain; 4000, or 0 after
 * the failed assertion of a buffer already in a chain. */
fsmResult fsmAddToHashTable(fsmBC *pBc, uint32_t db, uint32_t oc, uint32_t lPage, int kind);

/* Drops the page from the cache: 0 when the buffer holds no page or a file
 * page, 4020 when it is on the system-page list (kept, unhashed), else the
 * free-list result. */
fsmResult fsmInvalidateBuffer(fsmBC *pBc);

/* Empties the cache (the object manager is told of each page given up);
 * 4000, or 0 when the object manager failed. */
fsmResult fsmRemoveBuf(void);

/* true when the address lies in page memory or copy space of the session
 * (first to end, both included) or in a large-object buffer's memory
 * (its first page to the end of its object, both included). Answers from
 * an index by address, in time logarithmic in the ranges and buffers. */
bool fsmInBuf(const void *address, const fsmSessionData *session);

/* Puts a new range at the head of the session's ranges and indexes it for
 * fsmInBuf; every range is added through here. */
void fsmCacheAddRange(fsmSessionData *ws, fsmMemRange *range);
/* Takes the copy-space range that starts at first out of the ranges and
 * the index, and gives it to the caller to free (null when there is none). */
fsmMemRange *fsmCacheTakeCopyRange(fsmSessionData *ws, const void *first);
/* Gives a large-object buffer its memory: the allocation and the object's
 * first page in it (both null when it gives the memory up; freeing the old
 * allocation is the caller's). Every change of a large buffer's memory
 * goes through here, so that fsmInBuf sees it. */
void fsmCacheSetLargeMemory(fsmSessionData *ws, fsmBC *pBc, void *memory, uint8_t *image);

/* With the check-system-buffers switch on: 0 (after an internal error)
 * when a buffer other than except holds a page of no container and is not
 * on the system-page list; else 4000. */
fsmResult fsmCheckSysBufs(void);
fsmResult fsmCheckSysBufs2(const fsmBC *except);

/* true when every link of the chain points back correctly; a mismatch is
 * reported on standard error and gives false. */
bool fsmValidateChain(fsmBC *const *head);
bool fsmValidateChains(void);

/* Makes the buffer the most recently used of its ring. */
void fsmMakeMostRecent(fsmBC *pBc);

/* Puts a buffer on the session's system-page list (it must hold a pinned
 * container system page). */
void fsmAddToSysPageList(fsmBC *pBc);

/* The first page of a block of page memory allocated with one page more
 * than it holds (see fsmInit). */
uint8_t *fsmAlignPages(const fsmSessionData *session, void *allocation, unsigned pages);

/* Frees everything the cache owns in the session; used by session end. */
void fsmCacheFree(fsmSessionData *session);

/* ---- Start ------------------------------------------------------------------------ */

/* Session start: empty free lists and system-page list (fsmListEnd). */
void fsmCacheSessionInit(fsmSessionData *session);
/* After a failed start: no buffers counted, no bound, no hash tables. */
void fsmCacheReset(fsmSessionData *session);

/* Makes the session's pools: initialBuffers control blocks of each kind
 * (page buffers with their aligned page memory), both free lists in array
 * order, both rings, and two hash tables of a prime number of chains not
 * below maximumBuffers (100003 without a maximum). session->pageSize is
 * set. 4000, or 0 after 4509; what was made stays for fsmCacheFree. */
fsmResult fsmCacheInit(fsmSessionData *session, unsigned initialBuffers, unsigned maximumBuffers);

/* ---- Lookup and iteration for the other modules -------------------------------------
 * The only way other modules reach the cache's hash tables and rings. None
 * of these calls counts a hit, pins, or reorders anything; each may be
 * called at any time in the session (before fsmInit they find nothing). */

/* The first buffer of the hash chain that a buffer of (db, oc, lPage) and
 * kind would be on, then fsmCacheChainNext: a chain also holds buffers of
 * other keys, so the caller matches the buffer's fields. Null at the end. */
fsmBC *fsmCacheChain(const fsmSessionData *session, uint32_t db, uint32_t oc, uint32_t lPage,
                     int kind);
/* Inline: walks over every cached page (placement, lookups) take one step
 * per buffer. */
static inline fsmBC *fsmCacheChainNext(const fsmBC *pBc) { return pBc->pNextHash; }

/* The ring of a kind: its anchor (the most recently used buffer, null when
 * the pool is empty); fsmCacheRingNext from the anchor visits the buffers
 * from the least recently used to the most recently used, ending at the
 * anchor again; fsmCacheRingPrev goes the other way. Every buffer of the
 * kind is on the ring, holding a page or not. The ring changes when a
 * buffer is used, reused or dropped: a caller that does any of these while
 * walking collects the buffers first (fsmCacheCollect). */
fsmBC *fsmCacheRingAnchor(const fsmSessionData *session, int kind);
static inline fsmBC *fsmCacheRingNext(const fsmBC *pBc) { return pBc->next; }
static inline fsmBC *fsmCacheRingPrev(const fsmBC *pBc) { return pBc->prev; }

/* Walks the buffers that hold a page of a container and carry the object
 * manager's open-object blocks: every container when db and oc are 0,
 * every container of db when oc is 0, else container db:oc. Page chains
 * first, then large-object chains. A null *cursor starts the walk over;
 * each call leaves the buffer in *cursor and answers its first control
 * block (pOCB); at the end *cursor is null and so is the answer. The
 * position is the session's, so one walk runs at a time per session, and
 * the cache must not change while it runs (the walk follows the hash
 * chains). */
fomOCB *fsmNextOCB(uint32_t db, uint32_t oc, fsmBC **cursor);

/* Calls visit for every buffer of the kind that holds a page (and, when
 * pOc is not null, belongs to that container), until visit answers 0:
 * without a container from the anchor on, with one in the order the
 * container took them. The buffers are collected before the first call,
 * so visit may write, drop or reuse buffers; a buffer that stops holding
 * a page of the container meanwhile is still visited (visit checks). */
typedef int (*fsmCacheVisit)(fsmBC *pBc, void *argument);
void fsmCacheCollect(const fsmSessionData *session, int kind, const xfsmOc *pOc,
                     fsmCacheVisit visit, void *argument);

/* ---- Buffers of a container -------------------------------------------------------
 * Closing a container, caching it away or dropping it visits the buffers
 * that hold its pages (pOc names it and file is set). Walking the rings
 * for them would cost the whole cache for every close, however little the
 * container holds. The cache therefore keeps, per container record (known
 * by its address), a list of the buffers given to it: every buffer that
 * gets a container gets it through fsmCacheSetOwner, which lists it. The
 * list may also hold buffers that went to another container or dropped
 * their page since; fsmCacheCollect skips and forgets those, and lists
 * are cut back whenever they outgrow the pools, so a list costs what the
 * container holds and the pools bound it. A buffer counts as the
 * container's exactly as on the rings: a record freed and made again at
 * the same address inherits what buffers still name it. When memory for a
 * list runs out, the session walks the rings from then on. */

/* Gives the buffer to the container (null: to none), as its pOc. */
void fsmCacheSetOwner(fsmSessionData *session, fsmBC *pBc, xfsmOc *pOc);

/* ---- Free space of cached pages ---------------------------------------------------
 * Page placement looks for a cached page of a container with room for an
 * object by walking the ring (fsm_fetch.h). In a bulk load no cached page
 * has room, and the walk would visit every cached page each time a page
 * fills. The cache therefore counts, per container record, its cached
 * pages by their free space: the larger of the free area and the free
 * bytes of the header, in 2-byte steps, 0 for large-object and index
 * pages; this bounds what the room check of the walk can accept. A page
 * buffer is counted under the record its pOc names while it holds a page.
 *
 * Whoever changes a page's free space, its flags or the buffer's owner
 * calls fsmCacheRoomChanged (marking a page changed does); the buffer
 * goes on an out-of-date list, and the counts are brought up to date at
 * the next question. A dropped page leaves the counts at once. */

/* The buffer's page may have changed its free space, flags or owner. */
void fsmCacheRoomChanged(fsmSessionData *session, fsmBC *pBc);

/* false when no cached page buffer of pOc has free space of at least room
 * bytes (so no page of pOc passes the walk's room check); true when one
 * may have. */
bool fsmCacheMayHaveRoom(fsmSessionData *session, const xfsmOc *pOc, unsigned room);

/* Placement's search without the walk. Beside the counts, the cache keeps
 * for each container record, per free-space step from 7 (14 bytes, the
 * least room an object needs) on, the list of its counted page buffers of
 * that step, most recently used first (a buffer made most recently used
 * goes to the head of its list), and per 64 steps the most recent of those
 * heads. fsmCacheRoomSearch offers accept the buffers of pOc whose free
 * space may hold room bytes, in the order of the ring from the anchor on
 * (most recently used first), each once, until accept answers 1: it then
 * gives that buffer and answers 1; with none left it answers 0. Buffers
 * whose free space is too small for room are never offered, so the cost is
 * that of the buffers offered, not of the pages cached. accept answers 0
 * to pass a buffer over, or -1 to set it aside: a buffer set aside is
 * offered to no search until its page changes (fsmCacheRoomChanged) or
 * fsmCacheRoomReturnAside; placement sets aside the pages it may never
 * take (hash pages and pages of overflow chains). accept must not change
 * the cache (no fetch, pin change that drops a page, or ring move). */
typedef int (*fsmRoomAccept)(fsmBC *pBc, void *argument);
int fsmCacheRoomSearch(fsmSessionData *session, const xfsmOc *pOc, unsigned room,
                       fsmRoomAccept accept, void *argument, fsmBC **found);

/* Offers the buffers of pOc set aside to searches again (the record was
 * closed, or another map version read: its pages may be others now). */
void fsmCacheRoomReturnAside(fsmSessionData *session, const xfsmOc *pOc);

/* Whether the page memory of a buffer fsmGetFreeBuf just handed out is all
 * zero (memory never used since the pool allocated it); answers once,
 * later calls answer false. */
bool fsmCacheTakeZeroed(fsmBC *pBc);

/* Whether the buffer is in a hash chain; whether it is on a free list. */
bool fsmCacheIsHashed(const fsmBC *pBc);
bool fsmCacheIsFree(const fsmBC *pBc);

/* Takes a buffer out of its hash chain, keeping its page (a container
 * cached away keeps its buffers on its own saved lists). */
void fsmCacheUnhash(fsmBC *pBc);

/* ---- Pins ------------------------------------------------------------------------------------
 *
 * A fetch (fsmGetPage, fsmGetFilePg, ...) answers its buffer pinned once;
 * opening an object pins its page once more; a caller that must keep a
 * buffer in place across a call that may evict (a write of another page,
 * a victim's write) pins it for that call. Every pin is given back exactly
 * once: by fsmUnpinBuf, or by an fsmPinGuard that holds it for a scope.
 * A buffer given up with its page (fsmInvalidateBuffer and the page
 * deletions) loses its pins with it; whoever gave it up holds none.
 *
 * Taking back a pin the buffer does not hold is a fault of the caller's
 * balance, never a thing to pass over: it is signalled (4600, with the
 * buffer's physical and logical page, at the caller's location) and the
 * count stays 0. */

/* Signals the unbalanced unpin of a buffer not pinned and sets its count
 * to 0; answers 0. */
fsmResult fsmUnpinUnbalanced(fsmBC *pBc, int location);

/* Takes back one pin; 4000, or 0 after 4600 when the buffer held none. */
static inline fsmResult fsmUnpinBuf(fsmBC *pBc, int location) {
    if (pBc->pinCount <= 0) return fsmUnpinUnbalanced(pBc, location);
    pBc->pinCount--;
    return fsmOK;
}

/* Takes back one pin of a buffer this caller fetched outside any container
 * (a file page, a chain or root page read for the catalog) and gives the
 * buffer up when no one else pins it and no container owns it; 4000, or 0
 * after 4600. */
fsmResult fsmUnpinUnowned(fsmBC *pBc, int location);

#ifdef __cplusplus
}

/* One pin of a buffer, held for a scope: the destructor gives it back on
 * every path (fsmUnpinBuf, or fsmUnpinUnowned for a guard made with
 * fsmPinGuard::Unowned). A guard adopts the pin a fetch took, or takes
 * one of its own (fsmPinGuard::take) to keep a buffer in place across a
 * call. release() hands the pin on to whoever keeps the buffer pinned
 * (a list, an open object, the caller), and the call says so; given()
 * records that the buffer was given up with its page, its pins with it;
 * unpin() gives the pin back early and answers the result. A guard of a
 * null buffer holds nothing. */
class fsmPinGuard {
public:
    enum Release { Plain, Unowned };
    fsmPinGuard(fsmBC *pBc, int location, Release how = Plain) noexcept
        : pBc_(pBc), location_(location), how_(how) {}
    static fsmPinGuard take(fsmBC *pBc, int location) noexcept {
        pBc->pinCount++;
        return fsmPinGuard(pBc, location);
    }
    ~fsmPinGuard() { unpin(); }
    fsmPinGuard(fsmPinGuard &&other) noexcept
        : pBc_(other.pBc_), location_(other.location_), how_(other.how_) {
        other.pBc_ = nullptr;
    }
    fsmPinGuard(const fsmPinGuard &) = delete;
    fsmPinGuard &operator=(const fsmPinGuard &) = delete;
    fsmPinGuard &operator=(fsmPinGuard &&) = delete;

    fsmBC *get() const noexcept { return pBc_; }
    fsmBC *operator->() const noexcept { return pBc_; }
    explicit operator bool() const noexcept { return pBc_ != nullptr; }

    /* The pin goes on with the buffer to whoever keeps it. */
    fsmBC *release() noexcept {
        fsmBC *b = pBc_;
        pBc_ = nullptr;
        return b;
    }
    /* The buffer was given up with its page; no pin is left to give back. */
    void given() noexcept { pBc_ = nullptr; }
    /* Gives the pin back now; 4000, or 0 after 4600. */
    fsmResult unpin() noexcept {
        fsmBC *b = release();
        if (b == nullptr) return fsmOK;
        return how_ == Unowned ? fsmUnpinUnowned(b, location_) : fsmUnpinBuf(b, location_);
    }

private:
    fsmBC *pBc_;
    int location_;
    Release how_;
};
#endif

#endif
