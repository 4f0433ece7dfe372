/*
 * fom_life: the end of an object's life and its moves. Deleting an object
 * (its index entries, associations with their inverses, varrays, copy space
 * and slot), copying it (also the basis of new versions), moving it to
 * another place, and changing its type in place.
 *
 * Copy and move carry the object's associations over according to each
 * association's declared behaviour (none, drop, move, copy); the name
 * associations (fomAssocNamedInScope, fomAssocScopeOfNamed) never follow.
 *
 * Results: 2000 success, 0 failure already signalled.
 */
#ifndef FV_OBJECTS_FOM_LIFE_H
#define FV_OBJECTS_FOM_LIFE_H

#include <stdint.h>

#include "objects/fom.h"
#include "objects/fom_err.h"
#include "storage/base/fsm_handle.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Called when the deleted object was open more than once: its identifier,
 * the number of further opens and the handle given to the delete. The
 * other opens' handles must not be used afterwards. */
typedef void (*fomStillOpenFn)(const fsmOID *oid, uint32_t furtherOpens, fomHandle *handle);
/* Called when the moved object was open more than once: its identifier,
 * the number of further opens, the old handle and the new object's. */
typedef void (*fomMoveStillOpenFn)(const fsmOID *oid, uint32_t furtherOpens, fomHandle *oldHandle,
                                   fomHandle *newHandle);
/* Called with the object's bytes before anything of a deletion changes. */
typedef void (*fomBeforeDeleteFn)(void *object);

enum {
    /* Association modes of fomDeleteObj_internal and fomDelIndxVarObj. */
    fomDeleteNamesOnly = 0,
    fomDeleteAllAssocs = 1,
    /* Copy modes of fomCopyObj and lock_other. */
    fomCopyModeCopy = 1,
    fomCopyModeVersion = 2
};

/* Deletes the object with all its associations (fomDeleteObj_internal,
 * mode 1). On success the handle becomes the null open handle. */
fomResult fomDeleteObj(fomHandle *handle, fomStillOpenFn stillOpen, fomBeforeDeleteFn before);
/* Deletes the object; association mode 1 removes every association, 0
 * only its names. A container object deletes its container. */
fomResult fomDeleteObj_internal(fomHandle *handle, fomStillOpenFn stillOpen,
                                fomBeforeDeleteFn before, int assocMode);
/* Removes an open object's index entries (unless suppressed), its
 * associations (mode as above) and its varrays. */
fomResult fomDelIndxVarObj(fomHandle *handle, int assocMode);
/* The index switch: non-zero leaves index entries of deleted objects. */
void fomSetSuppressIndexUpdateOnDelete(int value);
/* Turns the switch on when the setting "OM_SUPPRESS_INDEX_UPDATE_ON_DELETE"
 * is present (read with the "FV_" prefix); process start calls it. */
void fomReadIndexSwitchSetting(void);
int fomSuppressIndexUpdateOnDelete(void);
/* Closes the handle when closeFlag is set; deletes the storage handle's
 * slot when it has data and returns the storage manager's answer, else
 * the close's result (2000 when nothing was closed). */
int fomPClean(fomHandle *handle, int closeFlag, fsmHandle *storage);

/* Copies the source near the near handle (mode 1 copy, 2 new version);
 * out becomes the open handle of the copy. */
fomResult fomCopyObj(fomHandle *source, const fomHandle *nearHandle, fomHandle *out, int mode);
/* Opens for update, and closes again, every object reached through an
 * association whose behaviour for the mode is move or copy. */
fomResult lock_other(fomOCB *ocb, int mode);
/* Moves the object near the near handle: the copy takes its place in every
 * association and the source is deleted; out is the moved object. */
fomResult fomMoveObj(fomHandle *source, const fomHandle *nearHandle, fomHandle *out,
                     fomMoveStillOpenFn stillOpen);
/* Changes the object's type in place: its index entries, associations and
 * varrays go, its bytes start cleared in the new shape. */
fomResult fomMigrateObj(uint32_t type, fomHandle *handle);

#ifdef __cplusplus
}
#endif

#endif
