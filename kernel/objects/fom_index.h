/*
 * fom_index: the object manager's side of indexes: index objects in their
 * scopes, their creation and deletion inside transactions and the undo of
 * both at abort, the enumeration of a scope's indexes and key
 * descriptions and the check of indexes after schema evolution.
 *
 * Where an index lives, by its scope kind:
 *
 *   scope             index object in             trees in                list owner
 *   5 container       the indexed container       the indexed container   its container object
 *   3 database        the catalog container (1)   a container of its own  object of (db, 1)
 *   2 federation      container 1 of database 1   a container of its own  object of (1, 1)
 *
 * The container of a global index's trees is a new container of class
 * 1002 and kind 2 (no versions of its map), made in the database with its
 * catalog container as placement hint. An index object is linked to its
 * key description (0xD4001002) and to its list owner (0xD80003F0, whose
 * inverse 0xE40003F0 is the scope's list). Index objects re-created by the
 * undo of a deletion are of class 4098.
 *
 * Scope handles: an object (open, or closed by identifier) names the
 * container scope of its container; kind 3 a database (its number in the
 * identifier's database field); kind 2 the federated database ({1,0,0,0}).
 *
 * The trees themselves are the index manager's (index/fim_create.h); a
 * global index's creation and deletion are journaled (records 115, 116)
 * and undone here at abort (fomUndoIndexCreate, fomUndoIndexDelete).
 *
 * Results: 2000, 2001 at the end of an enumeration, 0 after a signalled
 * failure. Creation and deletion signal 2589 on failure and owe the
 * transaction's system abort.
 */
#ifndef FV_OBJECTS_FOM_INDEX_H
#define FV_OBJECTS_FOM_INDEX_H

#include <stdint.h>

#include "objects/fom.h"
#include "objects/fom_err.h"
#include "objects/fom_iter.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmLogRecNewIdx fsmLogRecNewIdx;
typedef struct fsmLogRecDelIdx fsmLogRecDelIdx;

enum {
    /* Association words: index to key description; index to list owner. */
    fomIndexKeyDescLink = 0xD4001002u,
    fomIndexOwnerLink = 0xD80003F0u,
    /* The class of index objects re-created by undo, and of the container
     * of a global index's trees. */
    fomIndexBaseClass = 4098,
    fomIndexContainerClass = 1002,
    /* Container kind of a global index's trees' container. */
    fomIndexContainerKind = 2
};

/* ---- Creation and deletion --------------------------------------------------------- */

/* Creates an index object of the class in the scope (kind 2 federation,
 * 3 database, any other a container scope), linked to the key description
 * and entered in the scope's list, and creates and fills its trees. 2000,
 * or 0 after 2589 (the object deleted again, the system abort owed). */
fomResult fomNewIndex(uint32_t indexClass, int scopeKind, const fomHandle *scope,
                      const fomHandle *keyDesc);
/* The container that receives the index object ({db, container, 0, 0})
 * and the trees' container: the scope's container for a container scope,
 * else container 1 and a new container made here. 2000 or 0. */
fomResult fomSetScopeContainerOID(int scopeKind, const fomHandle *scope, fsmOID *container,
                                  uint16_t *treeContainer);
/* Deletes an index: a global one is journaled first (116), then its trees,
 * the index object and the trees' container go. 2000, or 0 after 2589. */
fomResult fomDeleteIndex(fomHandle *index);
/* Deletes every database-scope index of the database, stopping at the
 * first failure. 2000 or 0. */
fomResult fomDeleteAllIndexesOfDB(uint16_t db);

/* ---- Scopes ------------------------------------------------------------------------ */

/* The list owner of an index (association 0xD80003F0), as a closed
 * handle. 2000, or 0 when the index has none. */
fomResult fomGetContainerOid(fomHandle *index, fomHandle *owner);
/* 1 when the index belongs to the scope, else 0. */
int fomSameDomain(fomHandle *index, const fomHandle *scope);
/* Opens the list owner of the scope for read into out; for a database or
 * federation scope its catalog container is opened for read first (the
 * caller closes both). 2000 or 0. */
fomResult fomGetIndexContH(const fomHandle *scope, fomHandle *out);
/* *exists := 1 when the index object is in its scope's list. 2000 or 0. */
fomResult does_index_obj_exist(const fsmOID *index, int *exists);

/* ---- Undo at abort ----------------------------------------------------------------- */

/* Record 115: an index object still listed is unlinked from its key
 * description and deleted. */
fomResult fomUndoIndexCreate(const fsmLogRecNewIdx *record);
/* Record 116: unless its database was deleted, or the index object is
 * listed again, an index object of class 4098 is made near the recorded
 * place, linked to the recorded key description and list owner, with the
 * recorded scope kind, trees' container and roots. */
fomResult fomUndoIndexDelete(const fsmLogRecDelIdx *record);
/* Clears the first key-description link (0xD4001002) of the object's
 * association array, without its inverse; 2125 when it cannot be opened
 * for update. */
fomResult fomPatchUpAssoc(fomHandle *object);

/* ---- Enumerations ------------------------------------------------------------------ */

/* An enumeration of a scope's key descriptions or index objects. */
typedef struct fomIndexItr {
    uint16_t status; /* 2000 while items follow, 2001 at the end */
    uint16_t mode;   /* the open mode of the items (0: closed handles) */
    uint32_t classType;
} fomIndexItr;

/* The key descriptions of the scope's indexes whose class the given class
 * is a kind of; the next one into *handle (the previous one closed first
 * when open), a closed null handle at the end. 2000 or 0. */
fomResult fomIterKeyDesc(const fomHandle *scope, int mode, fomIndexItr *iterator, fomHandle *handle,
                         uint32_t classType);
fomResult fomNextKeyDesc(fomIndexItr *iterator, fomHandle *handle);
/* The index objects of the scope, in the same way. */
fomResult fomIterIndexObj(const fomHandle *scope, int mode, fomIndexItr *iterator);
fomResult fomNextIndex(fomIndexItr *iterator, fomHandle *handle);
/* The identifiers of the scope's indexes: *count and a new array the
 * caller frees with free() (null for none). 2000 or 0. */
fomResult fomGetIndexAllIndexesInScope(uint32_t *count, fsmOID **indexes, const fomHandle *scope);
/* The number of indexes of federation scope, -1 after a failure. */
int fomCountIndexesOfFD(void);

/* ---- Checks after schema evolution ------------------------------------------------- */

/* For every index of the scope: an index whose key description no longer
 * holds is deleted; the entries of the others are checked. 2000 or 0. */
fomResult fomValidateAllIndexesOfDB(uint16_t db);
fomResult fomValidateAllIndexesOfFD(void);
fomResult fomValidateAllIndexesOfOC(uint16_t db, uint16_t container);
/* Drops the entries whose object is gone or no longer of the class, and
 * stamps the index with the current schema version. 2000, or 0 after 2205
 * for a walk that failed. */
fomResult fomValidateIndexEntries(const fomHandle *scope, fomHandle *index, uint32_t classType);

/* ---- Indexes of an attached database file (fom_attach.h) ---------------------------------- */

/* The database-scope indexes of db, attached under its new id, name its
 * objects by the new id in both trees. Failures are reported on standard
 * error; 2000 or 0. */
fomResult fomAttachFixDBIndexes(uint16_t db);
/* The same for the indexes of every container of db. */
fomResult fomAttachFixOCIndexes(uint16_t db);
/* Every federation-scope index gains the entries of db's objects. */
fomResult fomAttachFixFDIndexes(uint16_t db);
/* The entries of one index (open or by identifier) name their objects in
 * db: when an entry names another id, both trees are made again and
 * filled from the index's scope. */
fomResult fomAttachZapIndexOIDs(const fomHandle *scope, fomHandle *index, uint16_t db);

#ifdef __cplusplus
}
#endif

#endif
