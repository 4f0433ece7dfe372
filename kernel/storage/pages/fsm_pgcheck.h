/*
 * fsm_pgcheck: the checks of what a database file gives the storage
 * manager, made before any of it is used.
 *
 * Database files come from disks, copies and other machines, so every page
 * read from an image is checked once, in the local form, right after it is
 * read and converted (fsmPgCheckRead) and before anything in it steers a
 * read or a write. A page in the cache has passed that check, and the
 * storage code keeps what it checks true while it changes the page, so the
 * readers of a cached page need no check of their own. The stored records
 * read out of pages (the file record of page 0, a container's root record)
 * are checked by the calls of their sections below, which every reader of
 * those records goes through.
 *
 * A damaged page or record is refused with the storage manager's message
 * for it and the operation fails; nothing is written:
 *   4584  slot directory or slot entry outside the page (also the file
 *         record's slot);
 *   4586  free area, free-byte count or hole chain inconsistent;
 *   4583  run list of a large object past its place;
 *   4606  the entry count of a free-page or extent map past its list.
 *
 * Pure functions over page memory and records of the caller; nothing is
 * locked.
 */
#ifndef FV_STORAGE_FSM_PGCHECK_H
#define FV_STORAGE_FSM_PGCHECK_H

#include <stdbool.h>
#include <stdint.h>

#include "storage/base/fsm_err.h"
#include "storage/format/fsm_filerec.h"
#include "storage/format/fsm_ocrec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Pages ----------------------------------------------------------------------- */

/* Where a page was read from, as far as its flags go. A page's flags tell
 * the checks below which form to check it in, so a flag that does not fit
 * the page's place would let a damaged page skip the checks of the form its
 * readers use. */
enum {
    fsmPgPlaceFile = 1,    /* page 0 of a file: a small page, slot 1 the file record */
    fsmPgPlaceRoot = 2,    /* a container's root page: a small page, slot 1 the root record */
    fsmPgPlaceMapChain = 3 /* a page of a root page's chain (stored map versions): a
                            * small page or the first page of a large map */
};

/* The flags of a page against its place: neither fsmPgLarge nor fsmPgIndex
 * on page 0 or a root page, no fsmPgIndex in a root page's chain. The flag
 * byte is the same in every byte order, so this holds before and after
 * conversion. 4000, or 0 after 4584. */
fsmResult fsmPgCheckPlace(const void *page, int place);

/* The header of a small page (neither fsmPgLarge nor fsmPgIndex): the slot
 * directory (6 x highSlot bytes) lies between the header and the end of
 * the page; freeArea is 8-aligned, from the end of the header up to the
 * directory; the free-slot number is at most highSlot. 4000, or 0 after
 * 4584 (directory outside the page or over the objects, free-slot number)
 * or 4586 (free area inside the header or misaligned). Other pages: 4000. */
fsmResult fsmPgCheckHeader(const void *page, unsigned pageSize);

/* One step of a hole chain: a hole at `at` whose record says `size` bytes,
 * following a hole that ended at `previousEnd` (0 for the first): true
 * when it is 8-aligned, at least 8 bytes and a multiple of 8 long, starts
 * past the previous hole's end (holes never touch), and ends at or below
 * `limit` (the page's freeArea). */
bool fsmPgHoleStepOk(unsigned at, unsigned size, unsigned previousEnd, unsigned limit);

/* The whole of a page in the local form: the header as above; for a small
 * page every slot entry (a body in the page lies 8-aligned from the end of
 * the header to freeArea with a length that is not negative; a free entry
 * links to a slot number of the page), the hole chain step by step, and
 * freeBytes equal to the free area plus the holes; for the first page of a
 * large object its run list (entries within half a page, run pages adding
 * up to no more than entry 0's total) and its length (within the capacity
 * of half a page plus entry 0's total pages). Index pages are the index
 * manager's; where a page's place rules out an index or large page, its
 * reader checks the place first (fsmPgCheckPlace). 4000, or 0 after 4584,
 * 4586 or 4583. */
fsmResult fsmPgCheck(const void *page, unsigned pageSize);

/* The run list of a large object's first page (local form), checked
 * before its runs are read behind it: 1 entry at least, no more than fit
 * in half a page, and pages adding up to no more than entry 0's total, so
 * that the runs stay inside an area sized by that total. true with
 * *further = the entries after entry 0, else false (nothing signalled). */
bool fsmLgRunListSane(const uint8_t *page, unsigned pageSize, uint32_t *further);

/* fsmPgCheck for a page just read from an image, which then loses the
 * marks only memory may set (the copied-out marks of its slots, the
 * copied-out bit of a large page): no copy of any of its objects exists
 * yet. */
fsmResult fsmPgCheckRead(void *page, unsigned pageSize);

/* ---- The file record of page 0 --------------------------------------------- */

/* The offset of the file record in page 0 (local form): page 0 is a small
 * page (fsmPgCheckPlace), slot 1 exists, holds a body, and puts the
 * 312-byte record 8-aligned between the end of the header and the slot
 * directory. 4000 with *offset set, or 0 after 4584. */
fsmResult fsmFileRecCheckOffset(const void *page, unsigned pageSize, unsigned *offset);

/* The record in the local form: numPages from 1 to fsmMaxFilePages; while
 * the free-page map is inline (fpMapPage 0) its entry count from 1 to 20,
 * else fpMapPage a page of the file other than page 0. 4000, or 0 after
 * 4606. */
fsmResult fsmFileRecCheck(const fileDisk *record);

/* The checked record of a checked page 0 in the local form, or null after
 * 4584 or 4606: the one way the file record is found in page 0. */
fileDisk *fsmFileRecordOf(void *page, unsigned pageSize);

/* ---- Region lists and the container root record ---------------------------- */

/* A region list's entry count against the room of its list (entries,
 * header included): from 1 to `room`. 4000, or 0 after 4606. */
fsmResult fsmRegionCountCheck(const fsmRegion *list, unsigned room);

/* The root record in the local form: the inline extent map (extentPage 0)
 * and the inline free-page map (freeMapPage 0) have entry counts from 1 to
 * 20. 4000, or 0 after 4606. */
fsmResult fsmOcRecCheck(const ocDisk *record);

/* The root record of a checked root page in the local form: a small page
 * (fsmPgCheckPlace), slot 1 in use and exactly ocDiskSize long, within the
 * page above the slot directory, copied out, converted to the local form when
 * the page's machine type needs it, and checked (fsmOcRecCheck): the one
 * way a root record is read out of its page. 4000, or 0 after 4584, 4606
 * or a conversion failure. */
fsmResult fsmOcRecordOf(const void *page, unsigned pageSize, ocDisk *out);

#ifdef __cplusplus
}
#endif

#endif
