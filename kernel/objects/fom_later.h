/*
 * fom_later: calls of the catalog, database and container modules into
 * object-manager modules that are built later (container location
 * records and the partition reference cache, the object manager's side of
 * indexes). Each is declared here once, in the form its module will export;
 * libfv leaves them unresolved until that module lands, and tests link the
 * stand-ins of tests/support/doubles. Booting, partitions, the
 * system-database cache, database images and object locks have landed
 * (fom_boot.h, fom_lfd.h, fom_sdb.h, fom_dbrep.h, fom_lock.h, included here
 * for the callers that name them through this
 * header).
 */
#ifndef FV_OBJECTS_FOM_LATER_H
#define FV_OBJECTS_FOM_LATER_H

#include <stdint.h>

#include "objects/fom_boot.h"
#include "objects/fom_dbrep.h"
#include "objects/fom_err.h"
#include "objects/fom_lfd.h"
#include "objects/fom_lock.h"
#include "objects/fom_sdb.h"
#include "objects/fom_session.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmControlDesc fsmControlDesc;
typedef struct fsmFileDesc fsmFileDesc;

/* ---- Container location records and the partition reference cache -------------- */

/* A location record of (db, container) in the partition's system
 * database; gives the physical number. 2000 or 0. */
fomResult fomCreateMovedOCEntry(uint16_t partition, uint16_t db, uint16_t container,
                                uint32_t *physical);
fomResult fomUndoCreateOCLoc(uint16_t partition, uint16_t db, uint16_t container);
/* Recreates the location record of a moved container whose deletion is
 * undone; 2000 or 0. */
fomResult fomUndoDeleteOCLoc(uint16_t partition, uint16_t db, uint16_t container, uint32_t physical,
                             const char *name);
fomResult fomDeleteMovedOCEntry(uint16_t partition, uint16_t db, uint16_t container,
                                uint32_t *physical);
fomResult fomDeleteGlobalMovedOCEntry(uint16_t db, uint16_t container, uint32_t *physical);
/* The physical number of a moved container in the partition's location
 * record: 2000, 2001 absent, 0. */
fomResult fomGetPhysOcNum(uint16_t partition, uint16_t db, uint16_t container, uint32_t *physical);
/* Deletes the images of a container of database 1 in the other
 * partitions; 2000 or 0. */
fomResult fomDeleteOtherRepls(uint16_t db, uint16_t container);
/* Locks (lockMode) or unlocks the resource {resourceId, db, container} at
 * every partition; 2000 or 0. */
fomResult fomLockAllReplsIndex(uint16_t db, uint16_t container, uint32_t unused,
                               uint32_t resourceId, int lockMode);
fomResult fomUnlockAllReplsIndex(uint16_t db, uint16_t container, uint32_t resourceId);

/* Copies container (db, container), open, into partition's system
 * database as that partition's image; 2000 or 0 (2589: the transaction
 * was aborted). */
fomResult fomReplOC(uint16_t db, uint16_t container, uint16_t partition);
/* Moves control of a container to partition (0: back to its database);
 * 2000 or 0. */
fomResult fomMoveOC(uint16_t db, uint16_t container, uint16_t partition);
/* Gives control of a container back to its database; 2000 or 0. */
fomResult fomReturnOC(uint16_t db, uint16_t container);
/* Counts partition up or down in db's partition references; 2000 or 0
 * (2580 counting down an absent entry). */
fomResult fomAddLFDRefToDB(uint16_t db, uint16_t partition);
fomResult fomDeleteLFDRefFromDB(uint16_t db, uint16_t partition);
/* The session's list of partitions being removed (fomOnNukeLFDList,
 * fom.h, asks it): add one (0 without a message when the list cannot be
 * made), empty it. */
fomResult fomAddToNukeLFDList(uint16_t partition);
void fomClearNukeLFDList(void);

/* ---- Indexes --------------------------------------------------------------------------- */

fomResult fomValidateAllIndexesOfDB(uint16_t db);
fomResult fomValidateAllIndexesOfOC(uint16_t db, uint16_t container);
/* Revalidates every index of federation scope; 2000 or 0. */
fomResult fomValidateAllIndexesOfFD(void);
/* The number of indexes of federation scope (the catalog container of
 * database 1 is open). */
int fomCountIndexesOfFD(void);

#ifdef __cplusplus
}
#endif

#endif
