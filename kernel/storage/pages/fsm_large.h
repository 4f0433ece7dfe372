/*
 * fsm_large: large objects.
 *
 * An object whose 8-aligned length exceeds the page size minus 38 bytes
 * does not fit a slot. It lives on a first page of its container (a
 * logical page whose header flag has fsmPgLarge) and on runs of physical
 * pages listed in that first page:
 *
 *   0 .. 31            page header; `type` is the object's type byte,
 *                      `freeBytes` the unused bytes at the end of the data
 *   32 .. 35           u32 object length (fsmLgLengthOffset)
 *   36 .. ps/2 - 1     run list (fsmRegion entries): entry 0 {total run
 *                      pages, entries including entry 0}, then
 *                      {first physical page, page count} per run
 *   ps/2 ..            the first half page of the data; the data goes on
 *                      in the run pages in list order
 *
 * Capacity = ps/2 + total x ps; freeBytes = capacity - the bytes the object
 * reserves: its 8-aligned length, or for a moved body of a redirected
 * object (flag fsmPgRedChild) (length + 11) & ~7, whose last 4 bytes hold
 * the home page and slot (fsmRedTrailer). That trailer always lies inside
 * the capacity. A run list holds at most fsmLgMaxRunEntries entries (507
 * with 8192-byte pages).
 *
 * In memory a large object is held whole in a large buffer (fsmBufLarge):
 * a heap block of (largePages + 2) pages whose image (first page, then the
 * run pages) starts at the first page boundary of the block. The session
 * counts the bytes of every block (largeMemInUse) against its large-object
 * memory limit (largeMemLimit); fsmFreeLgSpace writes and drops large
 * buffers to keep under it, and lets an allocation overrun the limit when
 * nothing can be dropped.
 *
 * Disk space: a large object made in the current transaction gives its
 * pages back to the container at once when it is deleted or shrunk; the
 * pages of an older one are recorded on the transaction's deleted-page
 * list and released at commit. The first write of an older large object
 * in a transaction moves all its pages (first page and runs) to new pages.
 *
 * Everything here belongs to the current session; nothing is locked.
 */
#ifndef FV_STORAGE_FSM_LARGE_H
#define FV_STORAGE_FSM_LARGE_H

#include <stddef.h>
#include <stdint.h>

#include "storage/base/fsm_err.h"
#include "storage/format/fsm_filerec.h"
#include "storage/base/fsm_handle.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmBC fsmBC;
typedef struct fsmSessionData fsmSessionData;
typedef struct xfsmOc xfsmOc;

enum {
    fsmLgSmallSlack = 38 /* an object is large above page size - 38 */
};

/* true when an object whose body takes `bodyBytes` bytes must be large. */
static inline bool fsmIsLargeSize(unsigned bodyBytes, unsigned pageSize) {
    return bodyBytes > pageSize - fsmLgSmallSlack;
}

/* ---- Building, deleting, writing ------------------------------------------ */

/* Builds a large object on the first page held by `first` (a pinned small
 * buffer of a fresh page) with the runs of `runs` (a run list with entry
 * 0): a large buffer for the same page gets a block of (total + 2) pages,
 * the header of the first page, the length, `freeBytes` = capacity -
 * length, `type`, flag fsmPgLarge only, the run list and, when data is
 * given, its `length` bytes followed by zeros (else the data area is left
 * as allocated). The buffer is new and changed. The handle becomes (slot
 * 0, buffer, data address); pin 1 pins the buffer and raises its highPin
 * to the data. `first` is left to the caller. db and oc name the page in
 * the cache. 0 on success; 1 after a signalled failure (4502 too many
 * runs, 4509, or the cache's failure), nothing held. */
int fsmCreateLg(fsmBC *first, uint8_t type, const void *data, uint32_t length, fsmHandle *handle,
                const fsmRegion *runs, int pin, uint32_t db, uint32_t oc, fsmSessionData *ws);

/* Deletes the large object of a large buffer, or of a small buffer that
 * holds its first page: every run and the first page are released (at
 * once when the object was made in this transaction, else at commit); a
 * first page on a hash chain becomes an empty small page and leaves the
 * chain. An open object lowers the objects-still-open count. The buffer
 * is given up. 4001, or 0 after a signalled failure (4503 when the page
 * is not large). */
fsmResult fsmDeleteLg(fsmBC *pBc);

/* Writes a large buffer pinned exactly once: the runs in list order, then
 * the first page in its stored form. The first write of an older object in
 * a transaction moves the first page and every run to new pages and
 * records the moves. sync 1 syncs the file afterwards (mode 0 only). mode
 * 0 drops the buffer afterwards; 1, 2 or 3 keep it, converted back to the
 * local form. An unchanged buffer is only dropped (mode 0). 4000; 0 after a
 * signalled failure (the buffer stays changed; with mode 0 the records of
 * this write are removed again); -1 when no page could be allocated. */
fsmResult fsmWriteLg(fsmBC *pBc, int sync, int mode);

/* The cache's victim writer for large buffers (fsmWriteLargeFunc): pins,
 * writes with sync 0 and mode 0, which drops the buffer. 4000 or 0. */
fsmResult fsmWriteLgVictim(fsmBC *pBc);

/* Makes room for `bytes` more bytes of large buffers under the session's
 * limit, writing and dropping buffers that the object manager gives up.
 * 4000: go ahead (also when the limit could not be kept; the overrun is
 * then counted in failedLargeFrees); 0 after a signalled failure. */
fsmResult fsmFreeLgSpace(int bytes);

/* ---- Run lists -------------------------------------------------------------- */

/* Cuts the list after its first `keep` pages. Nothing changes when keep is
 * at least the total (*tail null). Otherwise the list ends with the run
 * that reaches keep (shortened when it goes beyond) and *tail receives a
 * new list (fosFree) of the pages cut off, or null when none. 4000; 0
 * after 4708 (the runs add up to less than the total) or 4509. */
fsmResult fsmMapTruncate(fsmRegion *list, uint32_t keep, fsmRegion **tail);

/* A new run list (fosFree) of the `count` runs with entry 0 in front;
 * NOneMore appends `extra` as well. Null after 4509. */
fsmRegion *fsmMapAddHdr(const fsmRegion *runs, uint32_t count);
fsmRegion *fsmMapAddHdrNOneMore(const fsmRegion *runs, uint32_t count, fsmRegion extra);

/* The sum of the page counts of `count` runs. */
uint32_t fsmMapComputePageCnt(const fsmRegion *runs, uint32_t count);

/* Returns every run of a run list (with entry 0) to the container's
 * free-page map. 4000, or 0 on the first failure. */
fsmResult fsmOcAddMapToFp(xfsmOc *pOc, const fsmRegion *list);

/* Shrinks the runs of a large object to what `length` needs (with the room
 * of the home trailer for a moved body) and gives the rest to the
 * container's free-page map at once; a length within half a page empties
 * the run list but keeps the object large. Sets the length word and
 * freeBytes and marks the buffer changed. 4000; 0 after a signalled
 * failure (4621 when the runs could not be given back). */
fsmResult fsmLargePageTruncateMap(xfsmOc *pOc, fsmBC *pBc, uint32_t length);

/* true when the large object of pBc was made in the current transaction
 * (new, or written only as a new page), so that its pages may be given
 * back at once. */
bool fsmLgMadeInTran(fsmBC *pBc);

/* Gives the runs of a run list (with entry 0) back: at once for an object
 * made in this transaction, else as deleted-page records released at
 * commit (until then they still hold the committed object). 4000 or 0. */
fsmResult fsmLgReleaseRuns(fsmBC *pBc, const fsmRegion *list);

/* Prints the large buffers (bufferNumber -1: the most recently used one
 * is the subject) to standard output. */
void fsmDumpLg(int bufferNumber);

/* ---- Access to the first page ---------------------------------------------- */

/* The length word, the run list and the data start of a large page image. */
uint32_t fsmLgLength(const uint8_t *page);
void fsmLgSetLength(uint8_t *page, uint32_t length);
fsmRegion *fsmLgRunList(uint8_t *page);
uint8_t *fsmLgData(uint8_t *page, unsigned pageSize);

/* Bytes a large object of that length reserves: (length + 7) & ~7, or
 * (length + 11) & ~7 for a moved body. */
uint32_t fsmLgReserved(uint32_t length, int movedBody);

#ifdef __cplusplus
}
#endif

#endif
