/*
 * fom_pref: partition references, the removal list and the images of
 * database 1's containers in every partition.
 *
 * Two counted lists of {u16 id, u32 count} (8 bytes), each a user varray
 * (fom_ocloc.h) sorted by id without duplicates: a partition's root (FD
 * root of its system database) counts, per database, the containers of
 * that database the partition controls (database references); a
 * database's root counts, per partition, its containers that partition
 * controls (partition references). Counting up creates an entry with
 * count 1 (the list with room for 3 when absent); counting down removes
 * the entry at 0; counting down an absent entry is an internal error
 * (2579 database references, 2580 partition references).
 *
 * The removal list is the session's set of partitions being removed; the
 * image operations and opening a partition pass over them.
 *
 * The image operations walk the FD's partitions in ascending order,
 * skipping partitions being removed and, during an undo, the partitions
 * whose system database the undone transaction added; the first failure
 * stops the walk. An FD without partitions has only its boot partition,
 * which holds database 1 itself.
 *
 * The partitions walked are the session's list of the FD's partitions,
 * read from the global catalog when the boot partition is opened (each
 * transaction) and kept up to date as the session creates, removes and
 * puts back partitions. The walk runs inside the storage manager's open
 * and close of database 1's containers, the global catalog's among them,
 * where that catalog cannot be read again; the list is why it need not
 * be. Until the list is read (no FD open yet) database 1 has one image.
 */
#ifndef FV_OBJECTS_FOM_PREF_H
#define FV_OBJECTS_FOM_PREF_H

#include <stdint.h>
#include <stdio.h>

#include "objects/fom.h"
#include "objects/fom_err.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fomItHandle fomItHandle;

/* One entry of a reference list. */
typedef struct fomSDBEnt {
    uint16_t id;
    uint32_t count;
} fomSDBEnt;

/* ---- Reference lists --------------------------------------------------------------------- */

fomResult fomAddDBRefToLFD(uint16_t partition, uint16_t db);
fomResult fomDeleteDBRefFromLFD(uint16_t partition, uint16_t db);
fomResult fomAddLFDRefToDB(uint16_t db, uint16_t partition);
fomResult fomDeleteLFDRefFromDB(uint16_t db, uint16_t partition);
/* The count of id in a list (0 when absent), for the dumps and tests. */
uint32_t fomRefCount(fomVCB *list, uint16_t id);

/* The partitions a database references, the databases a partition
 * references, ascending; closed handles {id, 0, 0, 0}; 2000, 2001 at the
 * end, 0. */
fomResult fomIterLFDforDB(uint16_t db, fomItHandle *it, fomHandle *item);
fomResult fomNextLFDforDB(fomItHandle *it, fomHandle *item);
fomResult fomIterSDBforLFD(uint16_t partition, fomItHandle *it, fomHandle *item);
fomResult fomNextSDBforLFD(fomItHandle *it, fomHandle *item);

/* ---- The removal list ------------------------------------------------------------------- */

fomResult fomAddToNukeLFDList(uint16_t partition);
void fomClearNukeLFDList(void);
/* fomOnNukeLFDList: fom.h. */

/* ---- The session's partitions ------------------------------------------------------------ */

/* Reads the partition objects of the global catalog (opened for read and
 * closed again) into the session's list, replacing it. 2000 or 0 (the
 * list is then unknown). */
fomResult fomReadPartitions(void);
/* A partition the session created or put back joins the list; one it
 * removed leaves it. Nothing while the list is unknown. 2000, or 0 when
 * memory runs out (2700; the list is then unknown). */
fomResult fomAddPartition(uint16_t partition);
void fomDropPartition(uint16_t partition);
/* Forgets the list (the boot is reset or the session ends). */
void fomForgetPartitions(void);
/* Opens every partition of the list in mode (those being removed left
 * out). One that cannot be reached is recorded as down in the storage
 * manager's table and passed over, its errors dropped. 2000, or 0 when a
 * partition fails otherwise. */
fomResult fomOpenReachablePartitions(uint8_t mode);

/* ---- Images of database 1's containers (fom.h has the storage manager's calls) -------- */

fomResult fomDeleteOtherRepls(uint16_t db, uint16_t container);
fomResult fomLockAllReplsIndex(uint16_t db, uint16_t container, uint32_t unused,
                               uint32_t resourceId, int lockMode);
fomResult fomUnlockAllReplsIndex(uint16_t db, uint16_t container, uint32_t resourceId);
/* Restricts image locking to one partition (the administration rewriting
 * partition catalogs) or lifts it (0). */
void fomSetImageLockingOnePartition(int on);
/* The number of partitions of the FD; 0 on failure. */
uint32_t fomNumAPs(void);

/* ---- Dumps ------------------------------------------------------------------------------- */

void fomDoPrintDBRefs(FILE *stream, fomVCB *list, int indent);
void fomPrintDBRefs(fomVCB *list);
void fomDoPrintLFDRefs(FILE *stream, fomVCB *list, int indent);
void fomPrintLFDRefs(fomVCB *list);

#ifdef __cplusplus
}
#endif

#endif
