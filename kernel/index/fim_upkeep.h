/*
 * fim_upkeep: keeping indexes consistent with the objects they index.
 *
 * Objects change in place, so the index manager re-checks them: per object
 * (fimUpdateIndexes, when the object manager deletes one, or on explicit
 * request in index mode 3) and per page (every object of an updated data
 * page against every index that applies to it). A re-check finds the
 * object's entry through the identifier tree and replaces it only when the
 * key changed; an object without an entry is inserted; an object that can
 * no longer be indexed (a fixed-form string too long, or null) loses its
 * entries. A unique-key conflict at a re-check is signalled (2010) and the
 * object stays out of that index; it does not fail the upkeep.
 *
 * Index modes (session): 1 at commit (the default), 2 as 1 and besides the
 * dirty page table is processed whenever it holds 250 pages, at the next
 * varray creation or opening, and index scans bring their scope up to date
 * first, 3 explicit: nothing at page processing or commit, only
 * fimUpdateIndexes2.
 *
 * Pages: the storage manager calls fimProcessDirtyPage before it writes a
 * page. Such a call only records the page in the session's dirty page
 * table ({database, container, logical page}); the page is checked later,
 * read again from the table (fimProcessDirtyList), at commit, at the due
 * processing of mode 2 or before a scan. A page qualifies when it is no
 * index page, its container is open with a page changed since it was last
 * brought up to date (the storage manager's container `dirty` mark, which
 * serves as its index-pending flag), it does not belong to database 1, and
 * (mode 2 and the buffer is updated) or (mode 1 and the session changed
 * pages and the buffer changed). Versioned and unversioned containers
 * qualify alike.
 *
 * Commit (fimCommitUpkeep, run by fimCommitIndexes): every container the
 * session has open for update and marked dirty is brought up to date: its
 * cached updated pages are added to the table and the table's pages of the
 * container are checked; then the entries of containers deleted in the
 * transaction are removed from the database- and federation-scope indexes.
 * A container of which no index can apply (none of its own, none of its
 * database's, none of the federation's) only forgets its pages. Catalogs
 * are read only when an index may apply: a session that has seen no index
 * object in the transaction and whose federation has none reads no catalog
 * of another database.
 *
 * The index manager opens objects and containers only through the open
 * wrappers, which set the session's in-open switch around the object
 * manager's open; while it is set, fimProcessList does nothing.
 *
 * Results: 2000, 2001 as each call says; 0 after a signalled failure.
 */
#ifndef FV_INDEX_FIM_UPKEEP_H
#define FV_INDEX_FIM_UPKEEP_H

#include <stdint.h>

#include "index/fim_rec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Recorded pages that make the mode-2 processing due. */
enum { fimDuePages = 250 };

/* ---- The dirty page table ------------------------------------------------------- */

typedef struct fimDirtyPage {
    uint16_t database;
    uint16_t container;
    uint32_t page; /* logical page */
} fimDirtyPage;

/* Records a page (once); 2000 or 0 (2574). */
int fimAddDirtyPage(uint16_t database, uint16_t container, uint32_t page);
/* Forgets one; a page not recorded signals 2608 and gives 0. */
int fimRemoveDirtyPage(uint16_t database, uint16_t container, uint32_t page);
/* The session's walk: first (restart 1) or next recorded page of the
 * container (database 0: of every container); 2000 with *out, 2001 at the
 * end. The walk may remove the page it is on. */
int fimNextDirtyPage(uint16_t database, uint16_t container, int restart, fimDirtyPage *out);
int fimDirtyPageCount(void);
/* Forgets the pages of a container (database 0: all). */
void fimRemoveAllDirtyPages(uint16_t database, uint16_t container);
void fimFreeDirtyPages(void);

/* ---- Re-checking objects ---------------------------------------------------------- */

/* Re-checks one open object in one open index (main descriptor with its
 * identifier tree). 2000 (also after a unique conflict, 2010), or 0. */
int fimProcessDirtyObject(fimIndexDesc *descriptor, const fomHandle *object, const fsmOID *oid);
/* The entry of an object found by fimLocateObject (both leaves pinned):
 * kept when equal to the search key, else replaced (notIndexable: both
 * entries removed). 2000, 2001 (the new key is a duplicate: the object is
 * now in neither tree), 0. */
int fimUpdateIdxExistObj(fimIndexDesc *descriptor, int notIndexable, const fomHandle *object,
                         const fsmOID *oid);
/* Deletes the located entry from both trees (2606, 2607). 2000 or 0. */
int fimUpdateIdxDelObj(fimIndexDesc *descriptor, const fsmOID *oid);

/* Every index that applies to the object, for the operation (fim.h:
 * fimOpDeleted, fimOpCreated, fimOpChanged). Objects of catalog containers
 * are never indexed. */
int fimUpdateIndexes(const fomHandle *object, int operation);
/* The explicit request: in index mode 3 only (2000 at once otherwise), with
 * hot mode on for its duration; an object by identifier is opened for
 * update first. */
int fimUpdateIndexes2(fomHandle *object, int operation);

/* ---- Pages ------------------------------------------------------------------------ */

/* Checks every object of a page against its indexes (force: the page was
 * read again from the table and counts as changed). An object whose new
 * key another object's entry holds in a unique index is left out and tried
 * again at the end of the pass (fimProcessDirtyList) and at commit after
 * every container; only a key still taken at commit is signalled (2010).
 * 2000 or 0. */
int fimCheckPage(fsmBC *page, uint16_t database, uint16_t container, int force);
/* Processes the table's pages of a container (database 0: all). 2000 or 0. */
int fimProcessDirtyList(uint16_t database, uint16_t container, int mode);

/* ---- Containers, commit, deleted containers and databases ----------------------------- */

/* Adds the container's updated cached pages to the table and processes
 * them; forScan outside mode 2 also clears the container's mark. */
int fimComBuffPgs(xfsmOc *container, int forScan);
int fimCommitContIndexes(xfsmOc *container);
/* Commit steps 1 and 2: the updated containers, the deleted containers. */
int fimCommitUpkeep(void);
/* The entries of a database deleted in the transaction, from the
 * federation-scope indexes (database-scope indexes of that database go with
 * it). 2000 or 0. */
int fimDelDbEntries(uint16_t database);
/* Removes the entries of (database, container) (container 0: of the whole
 * database) from the indexes of a scope kind (3: the database's, 2: the
 * federation's). 2000 or 0. */
int fimProcessGlobalIndexes(uint16_t database, uint16_t container, int kind);

/* ---- Open wrappers ---------------------------------------------------------------- */

int fimWrapper_fomOpenObj(fomHandle *handle, uint8_t mode, int flags);
int fimWrapper_fomOpenOC(uint32_t dbOc, uint8_t mode);
int fimWrapper_fomOpenContObj(uint16_t database, uint16_t container, fomHandle *out,
                              uint8_t mode);

#ifdef __cplusplus
}
#endif

#endif
