/*
 * fsm_fetch: page fetch and page placement.
 *
 * Every access to a page of a database goes through these operations: a
 * container's logical page is translated through its page map, looked up
 * in the buffer cache, read and converted when not cached, or formatted
 * when new, marked dirty for update, and pinned. Pages that begin a large
 * object can be brought in whole as a large-object buffer. Page 0 of each
 * file (the file page) lives in buffers of its own that are never hashed
 * and never evicted. The placement operations find a page of a container
 * with room for a new object, or make one, and hand out logical page
 * numbers, growing the page map when it is full.
 *
 * Marking a buffer dirty (every update or new fetch) raises its dirty
 * count and sets its changed flag, the session's changed flag and the
 * dirty mark of its container.
 *
 * Failures are signalled here; the operations return null (or 0), and the
 * buffer taken so far is left free or cached in a consistent state. Every
 * fetch is refused (4594) while the session's transaction is suspended.
 * Everything belongs to the current session; nothing is locked.
 */
#ifndef FV_STORAGE_FSM_FETCH_H
#define FV_STORAGE_FSM_FETCH_H

#include <stdint.h>

#include "storage/base/fsm_err.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmBC fsmBC;
typedef struct fsmFileDesc fsmFileDesc;
typedef struct fsmSessionData fsmSessionData;
typedef struct xfsmOc xfsmOc;

/* Fetch modes; a negative mode is the same without the cache lookup (the
 * caller knows the page is not cached). */
enum { fsmFetchRead = 1, fsmFetchUpdate = 2, fsmFetchNew = 3 };

/* Kinds of fsmGetAnyPage: 4 gives the first page of a large object as an
 * ordinary page buffer (its large-object buffer when the whole object is
 * cached, whose header is then the one that counts), any other kind the
 * whole object. */
enum { fsmKindFirstPageOnly = 4, fsmKindAny = 5 };

/* Kinds of fsmFindEmptyPage: a page for objects (may-have-room and small
 * bits set) or a system or chain page (no bits). */
enum { fsmEmptyForObjects = 0, fsmEmptyNoBits = 128 };

/* File-page modes of fsmGetFilePg. */
enum { fsmFilePgRead = 1, fsmFilePgUpdate = 2, fsmFilePgCreate = 3 };

/* A page-map entry for physicalPage with bit 31 (may have room) when room
 * is 1 and bit 30 (small) when small is 1. */
uint32_t fsmVmapEntry(uint32_t physicalPage, int room, int small);

/* The buffer of a page (a logical page of pOc, or a physical page of no
 * container), pinned once more; null after a signalled failure: 4512
 * (logical page above the map's lPages), 4519 (read of a logical page that
 * has no physical page; other modes allocate one and format it), 4344
 * (the page read is not the one expected), 4594 (suspended). */
fsmBC *fsmGetPage(fsmFileDesc *fileDesc, uint32_t pageNumber, uint32_t oc, int mode, xfsmOc *pOc,
                  fsmSessionData *session);

/* Like fsmGetPage, but the first page of a large object comes as a
 * large-object buffer holding the whole object unless kind is 4. Page
 * number 0 or a null file is a failed assertion. */
fsmBC *fsmGetAnyPage(fsmFileDesc *fileDesc, uint32_t pageNumber, int mode, xfsmOc *pOc, int kind,
                     uint32_t oc, fsmSessionData *session);

/* *out = the page (kind 5) and 4000; a logical page without a physical
 * page gives *out = null and 4020; out of range 4512 and 0. */
fsmResult fsmGetAnyValidPage(fsmBC **out, uint32_t logicalPage, int mode, xfsmOc *pOc);

/* The cached buffer of a logical page, not pinned; null after 4512 (out
 * of range) or 4530 (not cached). */
fsmBC *fsmGetPageBc(fsmFileDesc *fileDesc, uint32_t logicalPage, xfsmOc *pOc);

/* A new page of pOc (or of no container when pOc is null), allocated from
 * pOcOfFile, formatted and pinned; with link set it is put into the page
 * chain right after logical page n. Null after a signalled failure. */
fsmBC *fsmGetFPg(xfsmOc *pOcOfFile, uint32_t n, int link, xfsmOc *pOc);

/* The file-page buffer of a file, pinned once more (mode 1 read, 2 update,
 * 3 create); with lock the file is locked first (4327 on refusal). A page
 * whose version is not 249 is refused with 4608 unless the session's
 * file-page release switch is on. Null after a signalled failure. */
fsmBC *fsmGetFilePg(fsmFileDesc *fileDesc, int mode, int lock);

/* Writes a file page in place (when dirty), raising the file record's
 * write counter; 4000, or 0 after 4328 (not a file-page buffer) or a
 * failed write. */
fsmResult fsmWriteFilePg(fsmBC *pBc, int sync);

/* Rewrites the version and release bytes of page 0 (a file-format
 * upgrade), journalled first when journal is set; the old values go to
 * the out words. 4000 or 0. */
fsmResult fsmChangeFilePgRelease(fsmFileDesc *fileDesc, int version, int release, int *oldVersion,
                                 int *oldRelease, int journal);

/* Room an object of size bytes needs on a page, slot entry included: 14
 * under 8 bytes, else the size rounded up to a multiple of 8 plus 6. */
unsigned fsmRoomNeeded(unsigned size);

/* true when the page can take room bytes: not a large-object or index page,
 * and either the free area holds them, or freeBytes do and compaction can
 * reach the holes (nothing pinned at or above the first hole). */
bool fsmPageHasRoom(fsmBC *pBc, unsigned room);
/* The same with the session's block given (placement walks call it once per
 * cached page). */
bool fsmPageHasRoomWS(fsmBC *pBc, unsigned room, const fsmSessionData *session);

/* A pinned page of pOc with room for an object of size bytes. hashPages
 * is the container's number of hash pages (0: none); linked asks for a
 * page of the chain that starts at pBc's page (a new page goes right
 * behind it); *hint (may be null) is the position of the cache search,
 * left before the page returned. Null after a signalled failure.
 * The cache search from the anchor (no hint, or the hint at the anchor)
 * reads only the headers of the container's cached pages whose free space
 * may hold the object (fsmCacheRoomSearch), and of each hash or chain page
 * once until it changes, whatever the number of pages cached; it takes the
 * page the walk of the ring would take. The session's placementReads
 * counts the headers the cache search reads.
 * A linked walk of pOc's chain that finds no room remembers that the
 * pages it passed are full, and the next walk from the same page stops
 * where they begin until a page of the container gains room or the
 * container is closed (fsmPlacementForget): a new object of the chain then costs a step or
 * two however long the chain is. The memory only ever makes a new page
 * sooner; every page a walk hands out is still one of the chain. */
fsmBC *fsmFindPage(fsmBC *pBc, unsigned size, uint32_t hashPages, int linked, xfsmOc *pOc,
                   fsmBC **hint);

/* Placement forgets the chains of pOc it remembered full, which are walked
 * again: a page of pOc gained room (an object deleted, shrunk or moved off
 * it), or its pages may have changed under the record (closed, another
 * map version read). */
void fsmPlacementForget(xfsmOc *pOc);

/* A fresh page of the container above start (and above its hash pages
 * when hashPages is not 0), new, dirty and pinned once. */
fsmBC *fsmFindPageS(uint32_t hashPages, xfsmOc *pOc, uint32_t start);

/* A free logical page of the container (from start on, above the hash
 * pages when hashPages is not 0) given the physical page, with the
 * may-have-room and small bits for kind 0 and none for kind 128. When no
 * entry is free, lPages grows by one and the map grows when it is full;
 * 0 after a signalled failure (4511 when the map already has 0xFFFF
 * entries; lPages and the changed flag are then as before; 4509). */
uint32_t fsmFindEmptyPage(xfsmOc *pOc, uint32_t hashPages, uint32_t start, uint32_t physicalPage,
                          int kind);

/* The map's growth when it is full: incr percent of mapSize, at least 5,
 * up to 0xFFFF entries in all. The new size, or 0 when the map already
 * has 0xFFFF entries. */
uint32_t fsmVmapGrownSize(uint32_t mapSize, uint32_t incr);

/* Prints the page's slots when it has no free slot and its space does not
 * add up. */
void fsmCheckPage(fsmBC *pBc);

/* ---- Stand-ins for tests -------------------------------------------------- */
/* Page and file-page fetches without a cache behind them. While a record is
 * installed, each call it names with a non-null member goes to that member
 * instead (the page and free-map tests hand out buffers they made).
 * Process-wide: installed before the sessions that use it start, and read
 * only afterwards. A null record puts the real calls back;
 * fsmGetFetchStandIns gives the installed record (every member null when
 * none), for a guard to put it back. */
typedef struct fsmFetchStandIns {
    fsmBC *(*getPage)(fsmFileDesc *fileDesc, uint32_t pageNumber, uint32_t oc, int mode,
                      xfsmOc *pOc, fsmSessionData *session);
    fsmBC *(*getFilePg)(fsmFileDesc *fileDesc, int mode, int lock);
    fsmResult (*writeFilePg)(fsmBC *pBc, int sync);
    uint32_t (*findEmptyPage)(xfsmOc *pOc, uint32_t hashPages, uint32_t start,
                              uint32_t physicalPage, int kind);
} fsmFetchStandIns;
void fsmSetFetchStandIns(const fsmFetchStandIns *standIns);
const fsmFetchStandIns *fsmGetFetchStandIns(void);

#ifdef __cplusplus
}
#endif

#endif
