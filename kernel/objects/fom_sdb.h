/*
 * fom_sdb: the session's system-database cache, the set of databases
 * whose containers the boot partition's system database may hold (the
 * boot partition root's database references). Opening a container asks it
 * before opening the container's own database.
 *
 * The set exists from the FD's first open in the session (or a recovery)
 * until the boot is reset or the session ends. Asking, adding to or
 * resetting an absent set is an internal error (2599).
 */
#ifndef FV_OBJECTS_FOM_SDB_H
#define FV_OBJECTS_FOM_SDB_H

#include <stdint.h>

#include "objects/fom_err.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An empty set when none exists; 2000, or 0 after 2583. */
fomResult fomCreateSDBCache(void);
/* When none exists: a set of every database the boot partition root
 * references (the catalog container of the boot partition must be open). */
fomResult fomInitSDBCache(void);
/* When none exists: a set holding database 1 only (recovery). */
fomResult fomFakeTheSDBCache(void);
/* 2000 when db is in the set, 2001 when not; 0 after 2599 without a set. */
fomResult fomCheckSDBCache(uint16_t db);
/* Adds db when absent; 2000, or 0 after 2599 without a set. */
fomResult fomUpdateSDBCache(uint16_t db);
/* Frees the set; 2000, or 0 after 2599 without a set. */
fomResult fomResetSDBCache(void);

#ifdef __cplusplus
}
#endif

#endif
