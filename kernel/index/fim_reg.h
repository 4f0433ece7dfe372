/*
 * fim_reg: the session's index registry: which indexes apply to an object.
 *
 * An object may be indexed by indexes of its container, of its database
 * and of the whole federated database. Every scope keeps its index objects
 * in a list held by one container object (association 0xE40003F0): a
 * container scope by the container's own object, a database scope by the
 * object of the database's catalog container (container 1), the federation
 * by that of container 1 of database 1. The federation scope is therefore
 * the scope of database 1: for an object of database 1 the database and
 * federation scopes are one stored list, loaded and applied once.
 *
 * The registry maps (class, database, container) to the identifiers of the
 * indexes registered under it, newest first: (class, database, container)
 * for a container scope, (class, database, 0) for a database scope and
 * (class, 1, 0) for the federation. A scope is loaded from its stored list
 * once per session (until fimCloseIndexes frees the registry at commit and
 * abort); indexes created or deleted in the session are entered and
 * removed at once. The class table maps a class to the indexed classes
 * it is a kind of (itself and its bases that have indexes), so that an
 * index applies to objects of every subclass, also of subclasses the
 * schema gained later in the session.
 *
 * The iteration of the indexes that apply to an object of a class in a
 * container returns the container's indexes first, then the database's,
 * then the federation's (each for the class and its indexed bases); it
 * keeps its pending list in the session, which nested work saves and
 * restores (fimSavePrevList, fimRestorePrevList).
 *
 * Scope handles: an object (open or by identifier) names a container
 * scope through the container's object; kind 3 a database (its number in
 * the identifier's database field); kind 2 the federated database.
 *
 * Results: 2000, 2001 at the end; 0 after a signalled failure.
 */
#ifndef FV_INDEX_FIM_REG_H
#define FV_INDEX_FIM_REG_H

#include <stdint.h>

#include "index/fim_rec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Scope kinds of an index. */
enum { fimScopeFD = 2, fimScopeDB = 3, fimScopeContainer = 5 };
/* Association words: a scope's index list and its inverse, the index's
 * list owner. */
enum { fimIndexListLink = 0xE40003F0u, fimIndexOwnerLink = 0xD80003F0u };
/* Scope handle kinds (beside the object kinds 0 and 1). */
enum { fimScopeHandleFD = 2, fimScopeHandleDB = 3 };
/* The handle that names a scope: the federation (kind fimScopeHandleFD,
 * database ignored) or database db (fimScopeHandleDB). */
fomHandle fimScopeHandle(int kind, uint16_t db);

/* An object's class and container, where fimInitIndexIter2 starts. */
typedef struct fimIterStart {
    uint32_t classType;
    uint16_t database;
    uint16_t container;
} fimIterStart;

/* ---- Loading scopes --------------------------------------------------------------- */

/* Loads the indexes of the container (its container object given), of its
 * database and of the federation, each once per session. */
int fimGetAllIndexesOfOC(fomHandle *containerObject, uint16_t database, uint16_t container);
/* Loads one scope from the list its container object holds: kind 5 under
 * (database, container), 3 under (database, 0), 2 under (1, 0). */
int fimGetAllIndexesAtScope(fomHandle *scopeObject, uint16_t database, uint16_t container,
                            int kind);
int fimGetAllIndexesAtDBScope(uint16_t database);
int fimGetAllIndexesAtFDScope(void);

/* Whether a scope ((database, container); (database, 0); (1, 0)) is loaded;
 * marking it. */
int fimContainersIndexesFound(uint16_t database, uint16_t container);
void fimMarkContainersIndexesFound(uint16_t database, uint16_t container);
/* Creates the registry when the session has none; 2000 or 0 (2574). */
int fimCreateIndexTable(void);
/* Frees the registry and the loaded scopes (commit, abort); the class
 * table and the examined classes are freed at session end. */
void fimIndexesFree(void);
void fimFreeIndexTypeTable(void);
void fimFreeClassesExamined(void);
/* Session end: frees everything of the registry. */
void fimRegistryTerm(void);
/* Prints "Dump of im container table:\n" and "\tdb=%3d oc=%3d\n" for every
 * loaded scope, to standard output. */
void fimDumpContainerTable(void);

/* ---- Classes ------------------------------------------------------------------------ */

/* Enters an indexed class, once per session: the class itself and every
 * subclass the type manager knows get it at the head of their lists. */
int fimUpdateIndexTypeTable(uint32_t classType);
/* 1 when the class was entered. */
int fimIsTypeExamined(uint32_t classType);

/* ---- The indexes of an object ----------------------------------------------------- */

/* Starts the iteration for an object (opened for read when closed, and
 * closed again): its class and its container. */
int fimInitIndexIter(fomHandle *object);
int fimInitIndexIter2(const fimIterStart *start);
/* The next index that applies: 2000 with *index, 2001 at the end. */
int fimNextIndexIter(uint16_t database, uint16_t container, fsmOID *index);

/* Saves the pending list (and the position of its class walk) of the
 * iteration in progress and empties it; restores a saved one (freeing the
 * list in use). */
void fimSavePrevList(void **list, void **position);
void fimRestorePrevList(void *list, void *position);

/* ---- Keeping the registry current -------------------------------------------------- */

/* Registers an index of a class in its scope kind (the index identifier
 * names its database and, for a container scope, the container); a
 * registry that does not exist yet is created. 2000 or 0. */
int fimAddHashEntry(uint32_t classType, const fsmOID *index, int kind);
/* Removes it; 2000, or 2001 when it was not registered. */
int fimDeleteHashEntry(uint32_t classType, const fsmOID *index, int kind);
/* Loads the registry of the index's scopes before its deletion. */
int fimBuildHashEntryForDel(fomHandle *index);

/* ---- Counting and enumerating a scope --------------------------------------------- */

/* The number of indexes of a scope, or -1 after a signalled failure. */
int fimScopeIndexN(fomHandle *scope);
int fimContIndexN(fomHandle *scopeObject);
int fimDBScopeIndexN(uint16_t database);
int fimFDScopeIndexN(void);
/* 1 when an index can apply to the object: its container has one, or its
 * database or the federation has database- or federation-scope ones. */
int fimAnyIndexN(fomHandle *object);

/* Whether the loaded registry holds an index that can apply to an object
 * of (database, container): of the container, its database or the
 * federation; the second form only database- and federation-scope ones. */
int fimAnyIndexRegistered(uint16_t database, uint16_t container);
int fimAnyGlobalIndexRegistered(uint16_t database);

/* The class type number of the index's key description; 2000, or 0 after
 * 2156 when it has none. */
int fimGetIndexType(fomHandle *index, uint32_t *classType);

/* Enumerates the index objects of a scope (mode: their open mode, 0
 * delivered closed): 2000 started, 0. */
int fimInitIterIndex(fomHandle *scope, int mode);
/* 2000 with the next index's handle, 2001 at the end. */
int fimGetNextIndexObj(fomHandle *index);
/* Enumerates the key descriptions of the scope's indexes whose class the
 * given class is a kind of (indexes without a description are passed
 * over). */
int fimInitIterKeyDesc(fomHandle *scope, uint32_t classType, int mode);
int fimGetNextKeyDesc(uint32_t classType, fomHandle *keyDesc, int mode);

/* Opens the owner of a scope's index list from a scope handle: a container
 * scope's object as given (opened for read when closed), or the object of
 * a database's or the federation's catalog container (that container
 * opened). *catalogDb names the catalog container opened (0 none),
 * *openedHere whether the owner was opened here; fimCloseScopeOwner gives
 * both back. 2000 or 0. */
int fimOpenScopeOwner(fomHandle *scope, fomHandle *owner, uint16_t *catalogDb, int *openedHere);
void fimCloseScopeOwner(fomHandle *owner, uint16_t catalogDb, int openedHere);

/* An enumeration of a scope's index list on the caller's record. */
typedef struct fimIndexIter {
    void *walk; /* the C interface's iterator record, owned */
    uint8_t started;
} fimIndexIter;
/* The next index of the list of the scope's container object, with its
 * class (0 when it has no key description); 2000, 2001 at the end (the
 * record's walk freed), 0. */
int fimGetNextIndex(fomHandle *scopeObject, fimIndexIter *iterator, fsmOID *index,
                    uint32_t *classType, int mode);
/* The same, only indexes whose class the given class is a kind of. */
int fimNextIndex(fomHandle *scopeObject, uint32_t classType, fimIndexIter *iterator,
                 fsmOID *index);
/* Frees what a record still holds. */
void fimEndIndexIter(fimIndexIter *iterator);

#ifdef __cplusplus
}
#endif

#endif
