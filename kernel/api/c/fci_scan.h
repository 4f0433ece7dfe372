/*
 * fci_scan: the C interface's iterators other than the association
 * iterator (fci_assoc.h): the contents of a container (kind 2), the
 * objects of a class (and of its subclasses) in a container (kind 3), a
 * database (kind 7) or the whole federated database (kind 5), the
 * databases of a federation (kind 4) or of a partition (kind 18), the
 * partitions of a federation (kind 17), the containers of a database
 * (kind 6) or of a partition (kind 19), the scopes an object is named in
 * (kind 9), the objects named in a scope (kind 10) and the next versions
 * of an object (kind 11).
 *
 * Each is a pair of an Init that positions the caller's record on the
 * first element and a Next that hands the elements out, with the protocol
 * of fci_conv.h: the first Next reports the element the Init delivered;
 * at the end (or when the object manager fails) the status becomes 2001,
 * the handle null and Next returns 0. A Next given a record of a kind it
 * does not step signals its own "iterator type is wrong" record, returns
 * 0 and leaves the record as it was. Every Next clears the error-context
 * text on its way out. A null record pointer is fveAssert ("pIterator !=
 * 0").
 *
 * The index manager populates new indexes through these walks (and
 * reaches a scope's index list through the association iterator); this
 * module hands them down to it at library load (fimSetWalkCalls,
 * index/fim_walk.h).
 */
#ifndef FV_API_C_FCI_SCAN_H
#define FV_API_C_FCI_SCAN_H

#include <stdint.h>

#include "api/c/fci_conv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The class test the container and federation scans hand to the object
 * manager's storage scan: 1 when the candidate (its type word, an open
 * object's copy, or typeNumber when not 0) is of class wanted or derives
 * from it; every candidate passes for wanted 0 or 1001 (the persistent
 * base class). */
int fciIsKindOf2(const void *typeWord, int open, uint32_t wanted, uint32_t typeNumber);

/* Every object of the container of the handle's object (a container
 * object, or any object in it; valid, else 906), opened in mode (0:
 * delivered closed); 112 when the walk cannot start. 1 or the refusal's
 * result. */
int fciContItrInit(fomHandle *container, fvMode mode, fciIterator *iterator);
/* Steps a record of kind 2 or 3 (another kind: 154 and 0); 1 while an
 * object is in the handle. */
int fciContItrNext(fciIterator *iterator);

/* The objects of class typeNumber and its subclasses (1001: every object;
 * the class test fciIsKindOf2 otherwise) in the container of the handle's
 * object (a container object, or any object in it; valid,
 * else 906), opened in mode (0: delivered closed); 112 when the walk
 * cannot start. 1 or the refusal's result. */
int fciContScanItrInit(fomHandle *container, unsigned typeNumber, fvMode mode,
                       fciIterator *iterator);
/* fciContItrNext. */
int fciContScanItrNext(fciIterator *iterator);

/* The containers of database db (0: 905): each container's container
 * object opened in mode (closed for 0), or the container itself as
 * #db-container-0-0 when it has none; 152 with db when the walk cannot
 * start. The class filter is 0. 1 or the refusal's result. */
int fciDBItrInit(unsigned db, fvMode mode, fciIterator *iterator);
/* Steps a record of kind 6 or 7 (another kind: 156 and 0): as the
 * containers of fciDBItrInit when the class filter is 0, else as
 * fciDBScanItrNext. 1 or 0. */
int fciDBItrNext(fciIterator *iterator);

/* Type number 1002: the containers of database db, as fciDBItrInit.
 * Otherwise the objects of class typeNumber and its subclasses in
 * database db (1001 or 0: every object; the class filter is then 1001);
 * 0 is refused with 905, and 152 with db when the walk cannot start. 1
 * or the refusal's result. */
int fciDBScanItrInit(unsigned db, unsigned typeNumber, fvMode mode, fciIterator *iterator);
/* Steps a record of kind 7 (another kind: 156 and 0), passing over the
 * objects whose class is not the filter's or derived from it. */
int fciDBScanItrNext(fciIterator *iterator);

/* The objects of class typeNumber (1001: every object) and its subclasses
 * in every database of the federated database fd (0: 904), opened in mode
 * (0: delivered closed); 151 with fd when the walk cannot start. 1 or the
 * refusal's result. */
int fciFDScanItrInit(unsigned fd, unsigned typeNumber, fvMode mode, fciIterator *iterator);
/* Steps a record of kind 5 (another kind: 155 and 0); 1 while an object is
 * in the handle. */
int fciFDScanItrNext(fciIterator *iterator);

/* The databases of the federated database fd (0: 904; 151 with fd when the
 * walk cannot start), opened in mode (0: not opened). 1 or the refusal's
 * result. */
int fciFDItrInit(unsigned fd, fvMode mode, fciIterator *iterator);
/* Steps a record of kind 4 (another kind: 155 and 0): the database's
 * number, 0 at the end. */
unsigned fciFDItrNext(fciIterator *iterator);

/* The partitions of the federated database fd (0: 904; 326 with fd when
 * the walk cannot start). 1 or the refusal's result. */
int fciFDForAPsItrInit(unsigned fd, fvMode mode, fciIterator *iterator);
/* Steps a record of kind 17 (another kind: 327 and 0): the partition's
 * number, 0 at the end. */
unsigned fciFDForAPsItrNext(fciIterator *iterator);

/* The databases recorded in partition ap's catalog (0: 340; 329 with ap
 * when the walk cannot start). 1 or the refusal's result. */
int fciAPForDBsItrInit(unsigned ap, fvMode mode, fciIterator *iterator);
/* Steps a record of kind 18 (another kind: 330 and 0): the database's
 * number, 0 at the end. */
unsigned fciAPForDBsItrNext(fciIterator *iterator);

/* The containers partition ap controls, delivered as fciDBItrInit
 * delivers them (0: 340; 332 with ap when the walk cannot start). 1 or
 * the refusal's result. */
int fciAPForContsItrInit(unsigned ap, fvMode mode, fciIterator *iterator);
/* Steps a record of kind 19 (another kind: 333 and 0); 1 while a
 * container is in the handle. */
int fciAPForContsItrNext(fciIterator *iterator);

/* The scopes the object (valid, else 906) is named in. A kind-1 handle is
 * opened for read here (106 when it cannot be) and stays open while the
 * walk holds a scope; it is closed again when there is none or the walk
 * cannot start (118 with the object). Scopes are delivered as callers
 * name them: a partition as a partition handle (kind 4), the federation
 * as a federation handle (kind 2) with the open federation's number, a
 * database as a database handle (kind 3), an object as its identifier
 * (kind 1). 1 or the refusal's result. */
int fciNameScopeItrInit(fomHandle *object, fciIterator *iterator);
/* Steps a record of kind 9 (another kind: 157 and 0); 1 while a scope is
 * in the handle. */
int fciNameScopeItrNext(fciIterator *iterator);

/* The objects named in the scope object (valid, else 906), delivered
 * closed, as the association iterator walks (fciAssocItrInit2; 120 when
 * the walk cannot start). 1 or the refusal's result. */
int fciNameObjItrInit(fomHandle *scope, fciIterator *iterator);
/* Steps a record of kind 10 (another kind: 158 and 0). */
int fciNameObjItrNext(fciIterator *iterator);

/* The versions made from the object (valid, else 906), opened in mode
 * (119 when the walk cannot start). 1 or the refusal's result. */
int fciNextVersItrInit(fomHandle *object, fvMode mode, fciIterator *iterator);
/* Steps a record of kind 11 (another kind: 159 and 0). */
int fciNextVersItrNext(fciIterator *iterator);

#ifdef __cplusplus
}
#endif

#endif
