/*
 * fim_walk: the walks of the C interface that the index manager uses: the
 * association iteration over a scope's index list (and over an index's
 * key-description link), the scans of the objects of a class in a
 * container or a database that populate a new index, and the iteration of
 * a federated database's databases.
 *
 * Those walks belong to the C interface, above this layer, so the C
 * interface hands them down as one record of functions (fimSetWalkCalls)
 * at library load (api/c/fci_scan.cpp). Without a record every start
 * fails (0) without a message.
 *
 * A walk runs on an iterator record of the C interface's (iteratorSize
 * bytes, owned by the caller, zeroed before the start); its first member is
 * the current element's handle. Protocol: a start returns 1 (positioned on
 * the first element or at the end) or 0 after a signalled failure; each
 * next returns non-zero while an element is in the handle (the first next
 * reports the element the start delivered), 0 at the end.
 */
#ifndef FV_INDEX_FIM_WALK_H
#define FV_INDEX_FIM_WALK_H

#include <stddef.h>
#include <stdint.h>

#include "objects/fom.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fimWalkCalls {
    size_t iteratorSize;
    /* The targets of an association of the source (modes: 0 delivered
     * closed, 1 read, 2 update); next: non-zero while a target is held. */
    int (*assocInit)(fomHandle *source, uint32_t word, int mode, void *iterator);
    int (*assocNext)(void *iterator);
    /* The objects of the class (and its subclasses) in the container of
     * the handle's object. */
    int (*contScanInit)(fomHandle *container, uint32_t type, int mode, void *iterator);
    int (*contScanNext)(void *iterator);
    /* The objects of the class (and its subclasses) in a database. */
    int (*dbScanInit)(unsigned database, uint32_t type, int mode, void *iterator);
    int (*dbScanNext)(void *iterator);
    /* The databases of the federated database (the partitions' system
     * databases and database 1 left out); next gives the database number,
     * 0 at the end. */
    int (*fdInit)(unsigned fd, int mode, void *iterator);
    unsigned (*fdNext)(void *iterator);
} fimWalkCalls;

/* Installs the record (null: none); it must outlive its use. */
void fimSetWalkCalls(const fimWalkCalls *calls);
/* The installed record, or null. */
const fimWalkCalls *fimWalk(void);

#ifdef __cplusplus
}
#endif

#endif
