/*
 * fom_later: the headers of the object-manager modules that the catalog,
 * database and container modules once reached before those modules were
 * built. All of them have landed (booting, partitions, the system-database
 * cache, database images, object locks, container location records, the
 * partition references, the index objects: fom_boot.h, fom_lfd.h,
 * fom_sdb.h, fom_dbrep.h, fom_lock.h, fom_ocloc.h, fom_pref.h,
 * fom_index.h); they are included here for the callers that name them
 * through this header.
 */
#ifndef FV_OBJECTS_FOM_LATER_H
#define FV_OBJECTS_FOM_LATER_H

#include <stdint.h>

#include "objects/fom_boot.h"
#include "objects/fom_dbrep.h"
#include "objects/fom_err.h"
#include "objects/fom_index.h"
#include "objects/fom_lfd.h"
#include "objects/fom_lock.h"
#include "objects/fom_ocloc.h"
#include "objects/fom_pref.h"
#include "objects/fom_sdb.h"
#include "objects/fom_session.h"

typedef struct fsmControlDesc fsmControlDesc;
typedef struct fsmFileDesc fsmFileDesc;

#endif
