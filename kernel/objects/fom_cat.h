/*
 * fom_cat: catalog entries. The federation catalog's objects live in
 * container 1 of a database, its catalog container, and are found through
 * the object manager's catalog index of that container (index/fim_cat.h):
 * one entry per catalog object, a u32 key and the object's short id.
 *
 * Keys are id << 16 | sub-id:
 *
 *   FD or partition root    0                      catalog of its system DB
 *   database root           db << 16               the database itself
 *   database object         db << 16               a partition's system DB
 *   partition object        partition << 16 | 0xFFFE   database 1
 *   database location       db << 16 | 0xFFFF      database 1
 *   container entry         db << 16 | container   the container's database
 *   container location      db << 16 | container   the controlling partition
 *
 * so a key whose id part is the catalog's own database is its root or one
 * of its containers, any other id part a database object, a location or a
 * partition object. The value is page | slot << 16 of the object in
 * container 1 of the same database. Entries are written in the byte order
 * of the index page and compared in local order (the index manager
 * converts), so a catalog written by the other byte order is found.
 *
 * Every core call needs the catalog container of db open in the session
 * (2568 otherwise, nothing searched). A handle filled by a lookup is a
 * closed handle {db, 1, page, slot}, opened when a mode is given. Results:
 * 2000 done, 2001 not found or end, 0 failure signalled. Lookups signal
 * their own not-found message; probes are silent.
 */
#ifndef FV_OBJECTS_FOM_CAT_H
#define FV_OBJECTS_FOM_CAT_H

#include <stdint.h>

#include "objects/fom.h"
#include "objects/fom_err.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    fomCatalogContainer = 1,
    fomDefaultContainer = 2,
    fomSchemaContainer = 3, /* in database 1 only */
    fomCatSubRoot = 0,
    fomCatSubPartition = 0xFFFE,
    fomCatSubLocation = 0xFFFF
};

/* One entry of a catalog index. */
typedef struct fomCatKey {
    uint32_t key;
    uint32_t value; /* page | slot << 16 */
} fomCatKey;

static inline uint32_t fomCatKeyOf(uint16_t id, uint16_t sub) { return ((uint32_t)id << 16) | sub; }

/* ---- Core ------------------------------------------------------------------------ */

fomResult add_cat_entry(uint16_t db, uint32_t key, const fsmOID *object);
/* Creates an object of the catalog class in container 1 of db and enters
 * it; an entry that cannot be made (2564, a duplicate key among others)
 * deletes the new object again. out is left open for update. */
fomResult make_one_cat_obj(uint16_t db, uint32_t key, uint32_t type, fomHandle *out);
/* Exact search: 2000 (out filled as a closed handle, opened when mode is
 * not 0), 2001 not found, 0 index failure. out may be null. */
fomResult open_one_cat_obj(uint16_t db, uint32_t key, uint8_t mode, fomHandle *out);
/* Enters an existing object under key. */
fomResult index_one_cat_obj(uint16_t db, uint32_t key, const fomHandle *object);
/* Deletes the entry only (2567). */
fomResult remove_one_cat_obj(uint16_t db, uint32_t key);
/* Deletes the entry (2567) and then the object. */
fomResult delete_one_cat_obj(uint16_t db, uint32_t key, fomHandle *object);
/* Deletes a catalog object (open or closed handle): its varrays, then its
 * slot; the handle is left closed. */
fomResult fomCatDeleteObject(fomHandle *object);

/* ---- Families -------------------------------------------------------------------- */

fomResult fomCreateFDRoot(uint16_t db, fomHandle *out);
fomResult fomCreateDBRoot(uint16_t db, fomHandle *out);
fomResult fomCreateDBObj(uint16_t db, uint16_t dbid, fomHandle *out);
fomResult fomCreateLFDObj(uint16_t db, uint16_t partition, fomHandle *out);
fomResult fomCreateLocObj(uint16_t db, uint16_t dbid, fomHandle *out);
fomResult fomCreateOCObj(uint16_t db, uint16_t container, fomHandle *out);
fomResult fomCreateOCLoc(uint16_t db, uint16_t dbid, uint16_t container, fomHandle *out);

fomResult fomLookupFDRoot(uint16_t db, fomHandle *out, uint8_t mode);
/* Opens the catalog container of db in mode and its FD root (key 0). On
 * success both stay open for the caller, who closes the root and then the
 * catalog (fomCloseCatOC); on failure nothing is left open. */
fomResult fomOpenCatFDRoot(uint16_t db, fomHandle *out, uint8_t mode);
fomResult fomLookupDBRoot(fomHandle *out, uint16_t db, uint8_t mode);
fomResult fomLookupDBObj(uint16_t db, fomHandle *out, uint16_t dbid, uint8_t mode);
fomResult fomLookupLocObj(uint16_t db, fomHandle *out, uint16_t dbid, uint8_t mode);
fomResult fomLookupLFDObj(uint16_t db, fomHandle *out, uint16_t partition, uint8_t mode);
fomResult fomLookupOCObj(fomHandle *out, uint16_t db, uint16_t container, uint8_t mode);
fomResult fomLookupOCLoc(fomHandle *out, uint16_t db, uint16_t dbid, uint16_t container,
                         uint8_t mode);

fomResult fomProbeCatDBObj(uint16_t db, fomHandle *out, uint16_t dbid, uint8_t mode);
fomResult fomProbeCatLocObj(uint16_t db, fomHandle *out, uint16_t dbid, uint8_t mode);
/* Partition 0 signals 2172, unlike the other probes. */
fomResult fomProbeCatLFDObj(uint16_t db, fomHandle *out, uint16_t partition, uint8_t mode);
/* Container 0 gives 0. */
fomResult fomProbeOCObj(fomHandle *out, uint16_t db, uint16_t container, uint8_t mode);
fomResult fomProbeOCLoc(fomHandle *out, uint16_t db, uint16_t dbid, uint16_t container,
                        uint8_t mode);

fomResult fomIndexFDRoot(uint16_t db, const fomHandle *object);
fomResult fomIndexDBRoot(uint16_t db, const fomHandle *object);
fomResult fomIndexDBObj(uint16_t db, uint16_t dbid, const fomHandle *object);
fomResult fomIndexLocObj(uint16_t db, uint16_t dbid, const fomHandle *object);
fomResult fomIndexLFDObj(uint16_t db, uint16_t partition, const fomHandle *object);
fomResult fomIndexOCObj(uint16_t db, uint16_t container, const fomHandle *object);
fomResult fomIndexOCLoc(uint16_t db, uint16_t dbid, uint16_t container, const fomHandle *object);

/* The key comes from the object (a closed handle is opened for read). */
fomResult fomDeleteDBObj(uint16_t db, fomHandle *object);
fomResult fomDeleteLFDObj(uint16_t db, fomHandle *object);
fomResult fomDeleteLocObj(uint16_t db, fomHandle *object);
fomResult fomDeleteOCLoc(uint16_t db, fomHandle *object);
/* Catalog and key from the container entry's own ids; when the probe for
 * the entry fails only the object is deleted. */
fomResult fomDeleteOCObj(fomHandle *object);
fomResult fomRemoveLocObj(uint16_t db, fomHandle *object);
/* Does nothing: 2000. */
fomResult fomRemoveOCObj(fomHandle *object);

/* ---- Iterations (the position is the caller's; no state between calls) ----------- */

/* Containers of position[0] in its own catalog, from after position[1]
 * (0: from the first). Deleted containers are skipped, and with skip set
 * containers of kind 2. */
fomResult fomCatNextOCEntry(uint16_t position[2], fomHandle *out, uint8_t mode, uint8_t skip);
/* Container locations {dbid, container} in the catalog of db. */
fomResult fomCatNextOCLocEntry(uint16_t db, uint16_t position[2], fomHandle *out, uint8_t mode);
/* which 1: database objects; else database locations. */
fomResult fomCatNextDBEntry(uint16_t db, uint16_t *dbid, fomHandle *out, uint8_t mode, int which);
/* Partition objects in the catalog of database 1. */
fomResult fomCatNextLFDEntry(uint16_t *partition, fomHandle *out, uint8_t mode);

/* ---- Index plumbing ---------------------------------------------------------------- */

fomResult fomCreateCatIndex(uint16_t db);
/* fomInitCacheIndex (fom_session.h) opens the session's descriptor;
 * fomGetIndexRootPage / fomSetIndexRootPage (fom.h) keep the root page. */

/* The databases attached together: at each index the id the file carries
 * (old) and the id it gets in this federated database (new). A database is
 * renumbered when the two differ. */
typedef struct fomDBMap {
    uint32_t count;
    uint32_t *oldIds;
    uint32_t *newIds;
} fomDBMap;
/* The entry of the map's database at index keyed by its old id moves to
 * the key of its new id, in the catalog of the new id. */
fomResult fomAttachReIndexDBRoot(fomHandle *root, const fomDBMap *map, int index);
fomResult fomAttachReIndexOC(fomHandle *entry, const fomDBMap *map, int index);

#ifdef __cplusplus
}
#endif

#endif
