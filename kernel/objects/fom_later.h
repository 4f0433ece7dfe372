/*
 * fom_later: calls of the catalog, database and container modules into
 * object-manager modules that are built later (booting and partitions,
 * database images, container location records and the partition reference
 * cache, object locks, the object manager's side of indexes). Each is
 * declared here once, in the form its module will export; libfv leaves
 * them unresolved until that module lands, and tests link the stand-ins of
 * tests/support/doubles.
 */
#ifndef FV_OBJECTS_FOM_LATER_H
#define FV_OBJECTS_FOM_LATER_H

#include <stdint.h>

#include "objects/fom_err.h"
#include "objects/fom_session.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmControlDesc fsmControlDesc;
typedef struct fsmFileDesc fsmFileDesc;

/* ---- Booting and partitions ---------------------------------------------------- */

/* 2000 when the partition is open in the session, else 2001. */
fomResult fomIsFDOpen(uint16_t partition);
/* Opens the partition in mode (1 read, 2 update); 2000 or 0. */
fomResult fomOpenLFD(uint16_t partition, uint8_t mode);
fomResult fomDoOpenLFD(uint16_t partition, uint8_t mode);
/* The controller and system-database file of a partition open in the
 * session; 2000 or 0. */
fomResult fomLFDSystemDB(uint16_t partition, fsmControlDesc **controller, fomFileId *file);
/* Locks the partition resource through its controller; 2000 or 0. */
fomResult fomLockLFDDirect(uint16_t partition, int lockMode, fsmControlDesc *controller);

/* ---- Database images ------------------------------------------------------------- */

/* A descriptor of the database chosen among its images (storage mode 0
 * read, 2 update), not opened yet; null when there is none. */
fsmFileDesc *fomGetFileDescFromDBRepls(uint16_t db, int mode);

/* The partition of the only image of db; 2196 for a replicated
 * database. 2000 or 0. */
fomResult fomLFDofDBRep(uint16_t db, uint16_t *partition);

/* ---- Container location records and the partition reference cache -------------- */

/* 2000 when the database is in the boot partition's reference cache,
 * else 2001. */
fomResult fomCheckSDBCache(uint16_t db);
fomResult fomUpdateSDBCache(uint16_t db);
/* A location record of (db, container) in the partition's system
 * database; gives the physical number. 2000 or 0. */
fomResult fomCreateMovedOCEntry(uint16_t partition, uint16_t db, uint16_t container,
                                uint32_t *physical);
fomResult fomUndoCreateOCLoc(uint16_t partition, uint16_t db, uint16_t container);
fomResult fomDeleteMovedOCEntry(uint16_t partition, uint16_t db, uint16_t container,
                                uint32_t *physical);
fomResult fomDeleteGlobalMovedOCEntry(uint16_t db, uint16_t container, uint32_t *physical);
/* The physical number of a moved container in the partition's location
 * record: 2000, 2001 absent, 0. */
fomResult fomGetPhysOcNum(uint16_t partition, uint16_t db, uint16_t container,
                          uint32_t *physical);
/* Deletes the images of a container of database 1 in the other
 * partitions; 2000 or 0. */
fomResult fomDeleteOtherRepls(uint16_t db, uint16_t container);

/* ---- Object locks -------------------------------------------------------------------- */

/* Locks the container object (db, container) in lockMode; unlocks it. */
fomResult fomLockCObj2(uint16_t db, uint16_t container, int lockMode);
fomResult fomUnlockCObj2(uint16_t db, uint16_t container);

/* ---- Indexes --------------------------------------------------------------------------- */

fomResult fomValidateAllIndexesOfDB(uint16_t db);
fomResult fomValidateAllIndexesOfOC(uint16_t db, uint16_t container);

#ifdef __cplusplus
}
#endif

#endif
