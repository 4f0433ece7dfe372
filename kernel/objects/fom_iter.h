/*
 * fom_iter: the object manager's iterators. Every walk over the storage
 * hierarchy goes through them: the objects of a container (class filter,
 * predicate, either direction, or through an index scan), the objects of
 * a database or of every database of the federated database, its containers and their container objects, the databases
 * of the federated database or of a partition, the partitions, the
 * containers a partition controls, and the targets of an association.
 *
 * A walk keeps its state in one record owned by the caller (fomItHandle).
 * The start operation fills it and delivers the first item into the
 * caller's handle; the next operation delivers each further one. Results:
 * 2000 an item delivered, 2001 the end, 0 a failure (signalled where it
 * arose; the record's status becomes 0 and no step may follow).
 *
 * Items are object handles: open (opened in the record's item open mode)
 * or, with item open mode 0, closed. Databases and partitions are closed
 * handles {id, 0, 0, 0}, containers closed handles {db, container, 0, 0}.
 *
 * Filters of object scans: the predicate (a type test of the storage scan,
 * fsm_key.h: object bytes, open flag, wanted class, type number) is only
 * stored here and handed to the storage scan with the class filter as its
 * wanted class; the class filter is also applied here: an object is
 * delivered only when its class is the filter's or derives from it.
 *
 * What a walk holds: the last delivered item (until the next step closes
 * it, with close previous set, or the caller does), and for container
 * walks the container they opened. An index scan holds its index until
 * fomCloseIterator.
 */
#ifndef FV_OBJECTS_FOM_ITER_H
#define FV_OBJECTS_FOM_ITER_H

#include <stdint.h>

#include "objects/fom.h"
#include "objects/fom_err.h"
#include "objects/fom_life.h"
#include "storage/base/fsm_handle.h"
#include "storage/objects/fsm_key.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fimIndexDesc fimIndexDesc;
typedef struct fomVCB fomVCB;
typedef struct fomSessionData fomSessionData;

enum {
    /* Phases. */
    fomItPhaseNone = 0,
    fomItPhaseVia = 1,      /* association walk */
    fomItPhaseObjects = 2,  /* database scan: objects of one container */
    fomItPhaseBetween = 3,  /* database scan: between containers */
    fomItPhaseContObjs = 4, /* container objects of a database */
    /* Flags of fomIterCN and fomNextCN. */
    fomItReverse = 1,
    fomItSkipContObj = 2,
    /* Sub-kinds of container walks. */
    fomItAllContainers = 3,
    fomItOwnContainers = 4,   /* only containers that live in their database */
    fomItMovedContainers = 5, /* (any other value) only those a partition controls */
    /* Sub-kinds of database walks. */
    fomItPartitionDBs = 1,
    fomItFDDBs = 2
};

/* An object predicate: the storage scan's type test. */
typedef fsmTypeTest fomPredicate;

typedef struct fomItHandle {
    uint16_t status; /* 2000 items remain, 2001 the end, 0 failed */
    uint16_t phase;
    uint32_t assocNumber;   /* association walks */
    uint32_t nextIndex;     /* association walks: next element to look at */
    uint16_t openMode;      /* items opened in it; 0: delivered closed */
    uint16_t closePrevious; /* 1: each step first closes the last item */
    fomVCB *array;          /* association walks: the array walked */
    fsmOID position;        /* object scans: the current object; catalog
                                walks: the current key {id, sub-id} */
    fsmOID skip;            /* object scans: the container object left out;
                                partition walks: the partition in .db */
    uint32_t classFilter;   /* 0: any class */
    fomPredicate predicate; /* null: every object */
    uint32_t scanWord;      /* object scans: the direction (+1, -1) */
    uint32_t longFlag;      /* inline walks: elements are long OIDs;
                                closed object scans: the last class */
    fimIndexDesc *index;    /* index scans: the scan's open index (its
                                descriptor), closed by fomCloseIterator */
    uint16_t catalogDb;     /* database and partition walks */
    uint16_t subKind;
    /* Kept for the storage scan and the container walks. */
    fsmBC *cursorBuffer; /* the page of the current object */
    uint16_t heldDb;     /* the container this walk opened and holds */
    uint16_t heldOc;
    uint16_t firstDB; /* database walks: no database delivered yet */
    uint16_t level;   /* walks of the federated database's objects: 3 at
                          its databases, 2 at the objects of a database, 6
                          a database exhausted */
} fomItHandle;

/* ---- Objects of a container ------------------------------------------------------ */

/* start: a handle of the container or of an object in it (open or closed);
 * flags fomItReverse, fomItSkipContObj. index: the descriptor of an index
 * scan the index manager positioned (null: the container itself is
 * walked); the record keeps it until fomCloseIterator. */
fomResult fomIterCN(const fomHandle *start, uint8_t openMode, uint16_t closePrevious,
                    fomItHandle *it, fomHandle *item, fomPredicate predicate, uint32_t classFilter,
                    fimIndexDesc *index, int flags);
fomResult fomNextCN(fomItHandle *it, fomHandle *item, int flags, fomSessionData *ws);
/* Flags fomItSkipContObj, forward. */
fomResult fomIterC(const fomHandle *start, uint8_t openMode, uint16_t closePrevious,
                   fomItHandle *it, fomHandle *item, fomPredicate predicate, uint32_t classFilter);
/* Flags 0: the container object too, forward. */
fomResult fomIterC1(const fomHandle *start, uint8_t openMode, uint16_t closePrevious,
                    fomItHandle *it, fomHandle *item, fomPredicate predicate, uint32_t classFilter);
/* Without the container object, direction -1 reverse, else forward. */
fomResult fomIterC2(const fomHandle *start, uint8_t openMode, uint16_t closePrevious,
                    fomItHandle *it, fomHandle *item, fomPredicate predicate, uint32_t classFilter,
                    int direction);
fomResult fomNextC2(fomItHandle *it, fomHandle *item, int direction);
/* Deletes every object of the container whose shape is to be deleted on
 * access (a deleted shape, or an older shape of a class deleted since):
 * the objects a walk passes over and the object manager otherwise never
 * opens. They are found without being opened, then deleted with all
 * their associations (fomDeleteObj with the still-open callback); *count
 * (when not null) grows by one per object deleted. 2000 at once when the
 * schema holds a single shape per class; 0 at the first failure, after
 * its error. */
fomResult fomDeleteObjsOfDeletedShapes(uint16_t db, uint16_t container, fomStillOpenFn stillOpen,
                                       uint32_t *count);

/* ---- Index scans -------------------------------------------------------------------- */

/* fomIterIndex (declared in objects/fom.h, where the index manager finds
 * it): the objects of an index scan, each delivered as a closed handle
 * and opened in the item open mode when that is not 0. */
fomResult fomNextIObj(fomItHandle *it, fomHandle *item);

/* ---- Objects of a database ------------------------------------------------------------ */

/* start: a handle of the database ({db, 0, 0, 0}) or of an object in it. */
fomResult fomIterD(const fomHandle *start, uint8_t openMode, uint16_t closePrevious,
                   fomItHandle *it, fomHandle *item, fomPredicate predicate, uint32_t classFilter);
fomResult fomNextD(fomItHandle *it, fomHandle *item);

/* ---- Objects of the federated database --------------------------------------------- */

/* The objects of every database of the federated database (the databases
 * fomIterDB walks), each database walked as fomIterD walks it with the
 * predicate and class filter. The databases are delivered to nobody and not
 * opened here. 2000 with the first object, 2001 when no database has one,
 * 0 after a failure (2100 for another federated database). */
fomResult fomIterObjinFD(uint32_t fdId, uint8_t openMode, uint16_t closePrevious, fomItHandle *it,
                         fomHandle *item, fomPredicate predicate, uint32_t classFilter);
fomResult fomNextObjinFD(fomItHandle *it, fomHandle *item);

/* ---- Containers of a database and their container objects --------------------------- */

/* Each container delivered is opened (item open mode, read when 0) and
 * closed again by the next step. */
fomResult fomIterOC(uint16_t db, uint8_t openMode, uint16_t closePrevious, fomItHandle *it,
                    fomHandle *item, uint16_t subKind);
fomResult fomNextOC(fomItHandle *it, fomHandle *item);
/* The container objects of the containers: opened in the item open mode
 * (closed, their containers closed again, when it is 0). A container made
 * without a container object is delivered as itself, {db, container, 0,
 * 0}, closed, with its container open in the item open mode. */
fomResult fomIterCO(uint16_t db, uint8_t openMode, uint16_t closePrevious, fomItHandle *it,
                    fomHandle *item, uint16_t subKind);
fomResult fomNextCO(fomItHandle *it, fomHandle *item);
/* Container entries in the database's catalog; -1 on failure. */
int fomCountOCs(uint16_t db);

/* ---- Databases and partitions ---------------------------------------------------------- */

/* fdId must be the session's (2100). The databases of the federated
 * database, not the partitions' system databases. */
fomResult fomIterDB(uint32_t fdId, uint8_t openMode, uint16_t closePrevious, fomItHandle *it,
                    fomHandle *item);
/* The databases recorded in the partition's catalog. */
fomResult fomIterDBinLFD(uint32_t fdId, uint16_t partition, uint8_t openMode,
                         uint16_t closePrevious, fomItHandle *it, fomHandle *item);
fomResult fomNextDB(fomItHandle *it, fomHandle *item);
fomResult fomIterLFD(uint32_t fdId, uint8_t openMode, uint16_t closePrevious, fomItHandle *it,
                     fomHandle *item);
fomResult fomNextLFD(fomItHandle *it, fomHandle *item);
/* Containers controlled by the partition (each opened), and their
 * container objects (those of database 1 left out; a container made
 * without one is delivered as itself, {db, container, 0, 0}, closed, as
 * fomIterCO does). */
fomResult fomIterOCinLFD(uint16_t partition, uint8_t openMode, uint16_t closePrevious,
                         fomItHandle *it, fomHandle *item);
fomResult fomNextOCinLFD(fomItHandle *it, fomHandle *item);
fomResult fomIterCOinLFD(uint16_t partition, uint8_t openMode, uint16_t closePrevious,
                         fomItHandle *it, fomHandle *item);
fomResult fomNextCOinLFD(fomItHandle *it, fomHandle *item);

/* ---- Association targets ---------------------------------------------------------------- */

/* The targets of the association number (matched on its low 30 bits) in
 * a default association array; 0 without a message when the owner is not
 * open, 2001 for an absent array. */
fomResult fomIterVia(fomVCB *array, uint32_t number, uint8_t openMode, uint16_t closePrevious,
                     fomItHandle *it, fomHandle *item, fomSessionData *ws);
fomResult fomNextVia(fomItHandle *it, fomHandle *item);
/* The targets of an inline to-many array (long elements: 8-byte OIDs;
 * short: {page, slot} in the owner's container); holes are passed over. */
fomResult fomIIterVia(fomVCB *array, uint32_t longFlag, uint8_t openMode, uint16_t closePrevious,
                      fomItHandle *it, fomHandle *item);
fomResult fomINextVia(fomItHandle *it, fomHandle *item);

/* Releases what the walk holds beyond its items: an index scan's index is
 * closed (fimCloseIndex; 0 when that fails); 2000. */
fomResult fomCloseIterator(fomItHandle *it);

#ifdef __cplusplus
}
#endif

#endif
