/*
 * fom_later: calls of the catalog, database and container modules into
 * object-manager modules that are built later (the object manager's side
 * of indexes). Each is declared here once, in the form its module will
 * export; libfv leaves them unresolved until that module lands, and tests
 * link the stand-ins of tests/support/doubles. Booting, partitions, the
 * system-database cache, database images, object locks, container
 * location records and the partition references have landed (fom_boot.h,
 * fom_lfd.h, fom_sdb.h, fom_dbrep.h, fom_lock.h, fom_ocloc.h, fom_pref.h,
 * included here for the callers that name them through this header).
 */
#ifndef FV_OBJECTS_FOM_LATER_H
#define FV_OBJECTS_FOM_LATER_H

#include <stdint.h>

#include "objects/fom_boot.h"
#include "objects/fom_dbrep.h"
#include "objects/fom_err.h"
#include "objects/fom_lfd.h"
#include "objects/fom_lock.h"
#include "objects/fom_ocloc.h"
#include "objects/fom_pref.h"
#include "objects/fom_sdb.h"
#include "objects/fom_session.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmControlDesc fsmControlDesc;
typedef struct fsmFileDesc fsmFileDesc;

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
