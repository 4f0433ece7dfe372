/*
 * fim_cat: the two system catalogs: the storage manager's per-file catalog
 * (container number to root page, in the file's container 0x7FFF) and the
 * object manager's per-database catalog (catalog key to the short
 * identifier of a catalog object, in the database's catalog container).
 *
 * Neither has an index object: each is opened once per session by its
 * reserved identifier, keeps its control block across commits and aborts
 * (fimIcbKeep) and is bound to the file or database at hand before every
 * use. Lookups compare field 0 only. Leaves split at count - 3, so that
 * keys appended in ascending order fill pages to three short of full.
 *
 * The storage manager's calls (fimOpenSMcatIndex, fimFindSMcatIndex,
 * fimCreateSMcatIndex, fimStartICatItr, fimNextICatItr, fimEntryField) are
 * declared in index/fim.h.
 */
#ifndef FV_INDEX_FIM_CAT_H
#define FV_INDEX_FIM_CAT_H

#include <stdint.h>

#include "index/fim_rec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The reserved identifiers: #0-0-0-1 and #0-0-0-2. */
extern const fsmOID fimSMcatOID;
extern const fsmOID fimOMcatOID;

int fimOpenOMcatIndex(fimIndexDesc **descriptor);
/* Binds the object manager's catalog descriptor to (database, container):
 * its open container record, the root page from the object manager. 1 or
 * 0 (2153 unbound or deleted; 4875 no file). */
int fimFindOMcatIndex(uint16_t database, uint16_t container, fimIndexDesc *descriptor);
/* Creates the object manager's catalog of a database in its open catalog
 * container and hands the root page to the object manager; 2000 or 0
 * (2152). */
int fimCreateOMcatIndex(uint16_t database, uint16_t container);

#ifdef __cplusplus
}
#endif

#endif
