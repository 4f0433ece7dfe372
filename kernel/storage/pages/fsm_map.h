/*
 * fsm_map: free-page and extent maps.
 *
 * Space in a database file is handed out at two levels. The file owns every
 * page below its length; the pages no container owns are in the file's
 * free-page map (the record's inline fpMap, or the chain of map pages that
 * starts at fpMapPage). A container owns a set of file pages, its extent
 * map; those of its pages that hold nothing are in its free-page map. A
 * container takes pages from its free map first; when that is empty it
 * grows by `incr` percent of its size, from the file's free map or else by
 * extending the file. A free tail of more than fsmFileTailCut pages is cut
 * off the file.
 *
 * Every map is a region list (fsmRegion, fsm_filerec.h): entry 0 the header
 * {total pages, entries}, then sorted runs that never overlap and never
 * touch (freed runs are merged with their neighbours). An inline list holds
 * at most fsmInlineRegions entries: the entry that would fill it moves the
 * list out to map pages.
 *
 * Invariants:
 *   - every page of a container's free map lies inside its extent;
 *   - a run handed out by fsmAllocF lies below numPages and is no longer in
 *     the file's free map;
 *   - a freed run that overlaps a free run (4528) changes nothing;
 *   - a failed file allocation leaves the file record as it was (the record
 *     in the page-0 buffer is restored, the journal bracket aborted);
 *   - a container's external extent map never spans a second page.
 *
 * Locking: the file record and the file's free map change only under the
 * exclusive file lock and inside a journal bracket; container maps change
 * only in the session that has the container open for update.
 *
 * Failures are signalled here (4509 out of memory, 4525, 4528, 4529, 4343,
 * 4590, 4606, 4701, internal errors); the calls return 0 (or null).
 */
#ifndef FV_STORAGE_FSM_MAP_H
#define FV_STORAGE_FSM_MAP_H

#include <stdint.h>

#include "storage/base/fsm_err.h"
#include "storage/format/fsm_filerec.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmBC fsmBC;
typedef struct fsmFileDesc fsmFileDesc;
typedef struct xfsmOc xfsmOc;

enum {
    /* A free run at the end of the file longer than this is cut off. */
    fsmFileTailCut = 100,
    /* The session's scratch buffer (fsmSessionData.scratchBuffers) that
     * reads and builds map pages; one page, made on first use. */
    fsmScratchMapPage = 0
};

/* ---- Region lists in memory --------------------------------------------------- */

/* First fit: the first run of at least n pages gives its first n pages (the
 * run shrinks from its start, or goes when emptied; the total drops by n).
 * The first page, or 0 when no run is large enough. */
uint32_t fsmAllocFromRegion(fsmRegion *list, uint32_t n);

/* Merges the freed run [page, page + n) into the list: 0 when it joined a
 * neighbour (both, when it closes the gap between two runs); 1 when a new
 * entry is needed, *position receiving its index; -1 after 4528 when the
 * run overlaps a run of the list (nothing changed). */
int fsmCombineRegion(fsmRegion *list, uint32_t page, uint32_t n, uint32_t *position);

/* Inserts the run at position, shifting the later entries; entries + 1,
 * total + n. The caller guarantees the room. */
void fsmAddRegion(fsmRegion *list, uint32_t position, uint32_t page, uint32_t n);

/* Removes the entry, shifting the later ones; entries - 1 (the total is the
 * caller's). */
void fsmMoveRegionsUp(fsmRegion *entry, fsmRegion *list);

/* 1 when the run lies inside one run of the list, 0 when it overlaps none,
 * -1 when it overlaps in part. */
int inMap(const fsmRegion *list, uint32_t page, uint32_t n);

/* Bytes of memory that hold a list of `entries` entries in whole map pages:
 * (pageSize - 32) * (entries / E + 1), E the entries of one map page. */
uint32_t fsmRegionListBytes(uint32_t entries, unsigned pageSize);

/* ---- Allocation ------------------------------------------------------------------- */

/* First page of a run of `size` file pages, taken from the file's free map
 * (unless noSearch) or from a new end of the file; 0 after a signalled
 * failure (4529 beyond fsmMaxFilePages pages, 4590). With lock the file is
 * locked exclusively for the call. Never 0 on success: page 0 is the file
 * page. */
uint32_t fsmAllocF(fsmFileDesc *fileDesc, uint32_t ocNum, uint32_t size, int noSearch, int lock);

/* First page of a run of `size` container pages, or 0. */
uint32_t fsmAllocContigous(xfsmOc *pOc, uint32_t size);

/* First page of a run of up to `size` container pages (exactly size when
 * count is null; else *count receives the run's length: when no free run
 * is long enough, the last free run is handed out whole), or 0 after a
 * signalled failure. A container that is being tidied is refused with an
 * internal error, which stops every further allocation of the session. */
uint32_t fsmAlloc(xfsmOc *pOc, uint32_t size, uint32_t *count);

/* Gathers pages for `bytes` bytes of a large object (or, with mapFlag, of
 * the container's page map stored as a large object) as a run list in the
 * region-list form, allocated here (*runs; the caller frees it with
 * fosFree). 4000 or 0 (pages gathered before a failure go back to the
 * container's free map). */
fsmResult fsmAllocPg(xfsmOc *pOc, uint32_t bytes, fsmRegion **runs, int mapFlag);

/* ---- Freeing ----------------------------------------------------------------------- */

/* File pages join the container's extent; 4000 or 0 (4525 when an external
 * extent map is full). */
fsmResult fsmFreeOcExt(xfsmOc *pOc, uint32_t page, uint32_t n);

/* Pages of the container's extent join its free-page map; 4000 or 0. */
fsmResult fsmFreeOcFp(xfsmOc *pOc, uint32_t page, uint32_t n);

/* Pages join the file's free map (the loaded external map of the file when
 * fpMapPage is set, loaded here when needed; else the inline fpMap), and a
 * free tail of more than fsmFileTailCut pages is cut off the file (a failed
 * truncation only reports 4883). 4000 or 0 (4343, 4528). The caller writes
 * page 0 and, for an external map, the chain (fsmStoreFileFpMap), then
 * releases the loaded map. */
fsmResult fsmFreeFileFp(fsmFileDesc *fileDesc, fileDisk *record, uint32_t page, uint32_t n);

/* Gives the file back what an aborted transaction added to the container's
 * extent (the in-memory extent against the stored one); 4000 or 0 (4701
 * when a stored run is not in the in-memory extent). */
fsmResult fsmFreeNPage(xfsmOc *pOc);

/* ---- The file's external free map, loaded beside its record ------------------ */

/* Loads the chain at record->fpMapPage for the file (nothing when it is 0
 * or already loaded); 4000 or 0. One file at a time per session. */
fsmResult fsmLoadFileFpMap(fsmFileDesc *fileDesc, const fileDisk *record);
/* The loaded list of the file, or null. */
fsmRegion *fsmLoadedFileFpMap(const fsmFileDesc *fileDesc);
/* Writes the loaded list back to its chain, journalled as fsmUpdateFpMap
 * with skipLastUndo; 4000 (also when nothing is loaded) or 0. */
fsmResult fsmStoreFileFpMap(fsmFileDesc *fileDesc, const fileDisk *record);
/* Frees the loaded list. */
void fsmReleaseFileFpMap(void);

/* ---- Map pages ---------------------------------------------------------------------- */

/* Reads the chain that starts at firstPage into a new list (whole map pages
 * of memory, *bytes receiving the size; the caller frees it with fosFree);
 * 4000 or 0 (4606 when the chain ends early, 4509). */
fsmResult fsmReadFpMap(fsmFileDesc *fileDesc, uint32_t firstPage, fsmRegion **list);
fsmResult fsmReadFpMap2(fsmFileDesc *fileDesc, uint32_t firstPage, fsmRegion **list,
                        uint32_t *bytes);

/* Writes the list to the chain that starts at firstPage (nothing when it is
 * 0: the list is inline), appending pages at the end of the file when the
 * chain is too short. With journal, the old contents of every page are
 * recorded for undo before its write (FPMAP); with skipLastUndo (a file's
 * chain) the last page's are its stored bytes in a PAGE record instead,
 * once while the journal holds it, and none in the system database, whose
 * micro transactions name no file in the journal. bufferList must be null:
 * map pages are written as system pages. 4000 or 0. */
fsmResult fsmUpdateFpMap(fsmFileDesc *fileDesc, uint32_t firstPage, uint32_t ocNum, fsmRegion *list,
                         int skipLastUndo, int journal, fsmBC *bufferList);

/* Links the page of newBc into the chain after the page of pageBc, inside a
 * journal bracket with the change recorded for undo; 4000 or 0. */
fsmResult fsmUpdateLink(fsmBC *pageBc, fsmBC *newBc);

/* ---- File-page buffers ------------------------------------------------------------- */

/* A new file-page buffer (cleared, no file, not pinned, one page of
 * memory) appended to the session's list; null after 4509. */
fsmBC *fsmAllocFilePgBuf(void);

/* ---- Stand-ins for tests -------------------------------------------------- */
/* Page allocation without free-page maps. While a record is installed, each
 * call it names with a non-null member goes to that member instead (the page
 * tests hand out increasing page numbers). Process-wide: installed before
 * the sessions that use it start, and read only afterwards. A null record
 * puts the real calls back; fsmGetMapStandIns gives the installed record
 * (every member null when none), for a guard to put it back. */
typedef struct fsmMapStandIns {
    uint32_t (*alloc)(xfsmOc *pOc, uint32_t size, uint32_t *count);
    fsmResult (*freeOcFp)(xfsmOc *pOc, uint32_t page, uint32_t n);
} fsmMapStandIns;
void fsmSetMapStandIns(const fsmMapStandIns *standIns);
const fsmMapStandIns *fsmGetMapStandIns(void);

#ifdef __cplusplus
}
#endif

#endif
