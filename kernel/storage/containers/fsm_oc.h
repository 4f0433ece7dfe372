/*
 * fsm_oc: container root records and page maps on their pages.
 *
 * Operations on the container records of fsm_ocrec.h: allocating,
 * reading and storing page maps, reading and writing root records in the
 * format of their page, creating and deleting stored map versions. Nothing
 * here is locked.
 */
#ifndef FV_STORAGE_FSM_OC_H
#define FV_STORAGE_FSM_OC_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "storage/base/fsm_err.h"
#include "storage/base/fsm_handle.h"
#include "storage/format/fsm_ocrec.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmBC fsmBC;
typedef struct fsmFileDesc fsmFileDesc;

/* A map of mapSize entries, every entry and field zero but mapSize; null
 * after 4509. Freed with fosFree. */
fsmVmap *fsmAllocVmap(unsigned mapSize);

/* Growth of a full map and the hand-out of new logical pages are the
 * empty-page search's (fsmFindEmptyPage, fsmVmapGrownSize: fsm_fetch.h). */

/* A local-form copy of a stored map whose bytes are in the format of
 * machine type arch (a page's `arch`): hint set to 1, flag cleared,
 * whatever was stored. `available` bounds the stored bytes: a mapSize
 * that does not fit them is refused (4505 is the caller's; here 0 with
 * the internal error). Null after a signalled failure. */
fsmVmap *fsmReadVmap(const void *stored, size_t available, int arch);

/* Writes the map's mapSize * 4 + 16 bytes to dest in the format of
 * machine type arch. 4000 or 0. */
fsmResult fsmStoreVmap(const fsmVmap *map, void *dest, int arch);

/* Prints the map's header and every entry from logical page 1 on ("*" for
 * may-have-room, "s" for small only). */
void fsmDumpVmap(const fsmVmap *map, FILE *out);

/* ---- The root record on its page ------------------------------------------------ */

/* Copies slot 1 of a root page (in the local form of its header, as every
 * page in the cache is) into *out and converts it to the local form when
 * the page's `arch` has another data format, and checks it
 * (fsmOcRecordOf, fsm_pgcheck.h). 4000, or 0 after 4584 (slot 1 holds no
 * root record) or 4606 (a map count past its list). */
fsmResult fsmGetOcDisk(const void *page, unsigned pageSize, ocDisk *out);

/* Converts *record to the page's format and copies it into slot 1 of the
 * page (which must hold a root record). 4000 or 0. */
fsmResult fsmPutOcDisk(void *page, unsigned pageSize, const ocDisk *record);

/* ---- Stored map versions ---------------------------------------------------------- */

/* Stores the in-memory map of pOc as a new object: in the root page (root
 * is its pinned buffer) when it fits, else in a page of the root page's
 * chain; a map longer than pageSize - 38 becomes a large object whose
 * first page is in the chain. `out` receives the handle of the new object
 * (slot 0 for a large map). journal not 0 writes an FSM_LOG_ADD record.
 * sysPages not null is the session's system-page list: a page of the
 * chain that had to be rewritten is put on it for the container close to
 * write; otherwise it is written at once. Returns the buffer of the page
 * that holds the map: root when it went there (pinned as before); another
 * plain page comes back written and unpinned (it may have left the cache);
 * for a large map, written at once and dropped from the cache, root. Null
 * after a signalled failure (4604 when a page with room could not take
 * the slot). */
fsmBC *fsmCreateMap(xfsmOc *pOc, fsmBC *root, fsmHandle *out, int journal, fsmBC **sysPages);

/* Removes the stored map version vNum, searching from slot firstSlot of the
 * root page along the chain. The page that held it is written at once (or
 * put on sysPages) unless it is the root page or `keep`. 4000, or 0 after
 * 4505 (no such version) or another signalled failure. */
fsmResult fsmDeleteMap(xfsmOc *pOc, fsmBC *root, uint32_t vNum, fsmBC *keep, uint16_t firstSlot,
                       int journal, fsmBC **sysPages);

#ifdef __cplusplus
}
#endif

#endif
