/*
 * fci_scan: the C interface's class scans and the walk of a federated
 * database's databases: the objects of a class (and of its subclasses) in
 * a container (kind 3), a database (kind 7) or the whole federated database
 * (kind 5), and the databases of a federation (kind 4). Each is a pair of an Init that positions the
 * caller's record on the first element and a Next that hands the elements
 * out, with the protocol of fci_conv.h: the first Next reports the element
 * the Init delivered; at the end (or when the object manager fails) the
 * status becomes 2001, the handle null and Next returns 0.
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

/* The objects of class typeNumber (1001: every object) in the container of
 * the handle's object (a container object, or any object in it; valid,
 * else 906), opened in mode (0: delivered closed); 112 when the walk
 * cannot start. 1 or the refusal's result. */
int fciContScanItrInit(fomHandle *container, unsigned typeNumber, fvMode mode,
                       fciIterator *iterator);
/* Steps a record of kind 2 or 3 (another kind: 154 and 0); 1 while an
 * object is in the handle. */
int fciContScanItrNext(fciIterator *iterator);

/* The objects of class typeNumber and its subclasses in database db (0:
 * 905); 152 with db when the walk cannot start. 1 or the refusal's result. */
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

#ifdef __cplusplus
}
#endif

#endif
