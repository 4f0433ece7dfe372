/*
 * fom_prop: propagation of locks and deletes along associations.
 *
 * An association propagates in a mode when the end's propagation flag is
 * set in the stored number (bit 30, fomAssocPropagates) and the
 * association's shape has the mode's propagation bit (ftmAssocPropLock for
 * lock and unlock, ftmAssocPropDelete for delete). An object's association
 * array is searched only when its slot type carries the mode's bit (0x08
 * lock and unlock, 0x10 delete), which fomAssoc1 sets with the first
 * propagating entry; inline association members are searched by their
 * shapes. A container object brings in the targets of every object of its
 * container when the container's information word says they leave it (3
 * another database; 2 another container, unless destructors delete).
 *
 * The closure is the propagation list of the session (fomSessionData):
 * each object once, in the order found, the starting object first; an
 * object whose container no longer exists is left out. It lives from the
 * start of a closure to the request built from it.
 *
 * Lock and unlock send the closure per database in ascending database
 * order, one request per database, every entry a page lock {FD number,
 * database, container, page, 0} in the lock mode (unlock: mode 3 in the
 * entry, released), so the closure names the same resources as
 * fomLockObj; a container object's entry names its container. A lock
 * server waits only for a request of one entry, so with a lock wait the
 * entries of a database go one request each, in the same order. Without a propagating array the object alone is locked
 * (fom_lock.h); a container object locks or unlocks its container at the
 * lock server. Delete deletes the closure in list order; objects after the
 * first are deleted silently, and one whose container was deleted in this
 * transaction already (storage status 4023) is passed over.
 *
 * Results: 2000, or 0 after a signalled failure; objects opened for the
 * exploration are closed again on every path. A delete that fails part way
 * leaves the objects already deleted deleted: the transaction decides.
 */
#ifndef FV_OBJECTS_FOM_PROP_H
#define FV_OBJECTS_FOM_PROP_H

#include <stdint.h>

#include "objects/fom.h"
#include "objects/fom_err.h"
#include "objects/fom_life.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct flmLockArg flmLockArg;
typedef struct fst_table fst_table;

/* Propagation modes. */
enum { fomPropLock = 1, fomPropUnlock = 2, fomPropDelete = 3 };

/* Computes the closure from the open handle's object and builds its lock
 * request (entries in lockMode) into *out, which the caller frees with
 * fosFree. 2000 or 0. */
fomResult fomExplObj(int mode, const fomHandle *handle, flmLockArg **out, void *unused,
                     int lockMode);
/* The closure as a list of identifiers (the caller frees it with
 * fosFree); 2000 or 0. */
fomResult fomExplList(int mode, const fomHandle *handle, fsmOID **list, uint32_t *count);
/* Walks the session's propagation list, including what it appends on the
 * way; 1 or 0. */
int fomExplInternal(int mode);
/* Appends the targets of every object of the container object's
 * container when its information word asks for it; 1 or 0. */
int fomExplContainer(fomOCB *container, int mode);
/* Appends the propagating targets of the object's association array or
 * inline association members; skip leaves out targets in the object's own
 * container. 1 or 0. */
int fomExplDefaultAssociation(fomOCB *object, int mode, int skip);
int fomExplInlineAssociations(fomOCB *object, int mode, int skip);
/* Appends the identifier unless it is in the list or its container is
 * gone; 1, or 0 when memory ran out (2700). */
int fomAddToPropagationArray(const fsmOID *oid);
/* Builds the request from the session's list and frees the list; 1 or 0. */
int fomBuildPropVArray(flmLockArg **out, int lockMode);

/* Lock with propagation; 2000 or 0. */
fomResult fomPLockObj(const fomHandle *handle, int lockMode);
/* Unlock with propagation; 2000 or 0. */
fomResult fomPUnlockObj(const fomHandle *handle);
/* Delete with propagation; the handle becomes the null open handle. The
 * starting object is deleted through the caller's handle, which stays open
 * until then: when its deletion (or the exploration before it) fails, the
 * handle is left as the caller passed it (an open made here is closed
 * again) and nothing has been deleted. 2000 or 0. */
fomResult fomPDelObj(fomHandle *handle, fomStillOpenFn stillOpen, fomBeforeDeleteFn before,
                     fomSessionData *ws);
/* Closes absolutely the catalog containers of the databases in now that
 * are not in before (tables of database numbers); 2000 or 0. */
fomResult fomCloseOpenCatalogs(fst_table *before, fst_table *now);
/* qsort order of lock entries: database, then container, page and slot. */
int dbCompare(const void *a, const void *b);

#ifdef __cplusplus
}
#endif

#endif
