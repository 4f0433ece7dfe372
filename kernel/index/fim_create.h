/*
 * fim_create: creating the trees of a new index and filling them,
 * deleting an index's trees, and inserting one new object into both trees
 * of an index.
 *
 * The object manager makes and deletes the index objects themselves: it
 * creates the index object in its scope (with the scope kind and the
 * trees' container) before fimCreateIndex, and deletes it, and for a
 * global index its trees' container, after fimDeleteIndex. Trees created
 * in a transaction are flagged so (0x02): they take no next-key locks and
 * write no journal records, and a global index's container stays open
 * until commit.
 *
 * Population inserts every object of the indexed class and its subclasses
 * in the scope: a container-scope index's container, a database-scope
 * index's database, a federation-scope index's whole federated database
 * (database 1 and every database). An object whose key cannot be indexed
 * is left out with its message; a duplicate key of a unique index is
 * signalled (2010) and that object left out. The first other failure ends
 * the creation.
 *
 * Results: 2000, or 0 after a signalled failure (2149 and 2154 for
 * creation, 2150 and 2152 for deletion, 2156 for an index without a key
 * description, 2574 for memory).
 */
#ifndef FV_INDEX_FIM_CREATE_H
#define FV_INDEX_FIM_CREATE_H

#include <stdint.h>

#include "index/fim_rec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Creates both trees of the index object, fills them and registers the
 * index in the session. */
int fimCreateIndex(fomHandle *index);
/* Fills the open index (main descriptor with its identifier tree) from
 * the objects of its scope; the scope's own forms. */
int fimPopulateIndex(fimIndexDesc *descriptor, fomHandle *index);
int fimPopulateOCWideIndex(fimIndexDesc *descriptor, fomHandle *index, uint32_t classType);
int fimPopulateDBWideIndex(fimIndexDesc *descriptor, uint16_t database, uint32_t classType);
int fimPopulateFDWideIndex(fimIndexDesc *descriptor, uint32_t classType);

/* Visits every object of the indexed class and its subclasses in the
 * scope of the index (its container, its database, or database 1 and every
 * database of the federation), as the class scans deliver them, each open
 * for read in the scan's handle. A visit that does not answer 2000 ends
 * the walk with its answer. 2000, that answer, or 0 after a signalled
 * failure of a scan. */
typedef int (*fimScopeVisitor)(void *context, const fomHandle *object, const fsmOID *oid);
int fimVisitScopeObjects(const fimIShape *shape, fomHandle *index, fimScopeVisitor visit,
                         void *context);

/* Deletes both trees of the index object and removes it from the session's
 * registry: a container-scope index's pages are freed at once; a global
 * index's container is closed and left to its deletion by the object
 * manager. */
int fimDeleteIndex(fomHandle *index);
/* Frees every page of the tree whose root is given, following the tree
 * chain from the root (the descriptor names the tree's container). */
int fimComDelBTree(fimIndexDesc *descriptor, uint32_t root);
/* Both trees of a container-scope index. */
int fimComDelIndex(fimIndexDesc *descriptor);

/* Inserts an open object into the index (main descriptor with its
 * identifier tree): its key is filled from the object; an object that
 * cannot be indexed is left out (2000); a duplicate key of a unique index
 * signals 2010 with the object's identifier and leaves it out (2000). */
int fimProcessNewObject(fimIndexDesc *descriptor, const fomHandle *object, const fsmOID *oid);
/* The insertion of the search key's entry into the main tree and of the
 * object's entry into the identifier tree; notIndexable leaves the object
 * out (2000). 2000, 2001 (an equal key in a unique index: nothing
 * inserted), 0. */
int fimUpdateIdxNewObj(fimIndexDesc *descriptor, int notIndexable, const fsmOID *oid);

/* Removes one object (open or by identifier; only its identifier is
 * used, so it may be gone) from one index: both entries are deleted when
 * the identifier tree has it (2606, 2607 when a deletion fails); an
 * object that is not in the index gives 2000. The index is opened here
 * with its identifier tree and closed on every path. 2000 or 0. */
int fimDropFromIndex(const fomHandle *object, fomHandle *index);

#ifdef __cplusplus
}
#endif

#endif
