/*
 * fci_object: objects and containers through the C interface: opening,
 * reading the data of, closing and querying object handles, and closing
 * containers.
 *
 * A handle passed by address is the caller's: opening a kind-1 handle
 * turns it into an open handle (kind 0) that owns one open reference of
 * the object, and closing gives that reference back and turns the handle
 * into the object's identifier handle again. Opening an open handle only
 * upgrades it (update) and takes no further reference, so one close always
 * balances however often a handle was opened.
 *
 * Refusals (fpi_err.h records, level 2): 906 for a handle that fails the
 * validity test of object operations (fci_conv.h), 68 when a container
 * cannot be closed and unlocked; a clustering (near) handle that is a
 * federation, a partition or names no place 53, 320, 54; the copy or move
 * of a federation, database, partition, handle of unknown kind or
 * container 141 or 142 with that word; 81 to 85 when a version cannot be
 * reached. The object manager's own failures are signalled there; the
 * functions then return 0 or null. A refusal changes nothing: no handle,
 * no open count.
 */
#ifndef FV_API_C_FCI_OBJECT_H
#define FV_API_C_FCI_OBJECT_H

#include "api/c/fci_conv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Creates an object of the class near the near handle (an object, a
 * container (its identifier, or {database, container, 0, 0}) or a
 * database by kind 3; 53 for a federation handle, 320 for a partition
 * handle, 54 for another that names no place); out becomes the new
 * object's open handle (update). 1, or 0 with out made null. Context text
 * "fciNewObj()". */
int fciCreateObj(unsigned typeNumber, fomHandle *nearHandle, fomHandle *out);
/* The class type number of the handle: 1003, 1004 and 1009 for federation,
 * database and partition handles (whose identifier holds only the
 * number; else 0), the object's class for kinds 0 and 1, 0 for others. */
unsigned fciGetObjTypeN(const fomHandle *handle);

/* Values of fciCloseContObj's unlock argument. */
enum { fciCloseHandleOnly = 0, fciCloseAndUnlock = 1 };

/* Opens a kind-1 handle in the mode (1 read, 2 update), or upgrades an
 * open one to update; 1, or 0. */
int fciOpenObj(fomHandle *handle, fvMode mode);
/* Gives an open handle's reference back (the handle becomes kind 1); a
 * kind-1 handle is left as it is. 1, or 0. The error-context text is
 * cleared on the way out. */
int fciCloseObj(fomHandle *handle);
/* The object's data: a kind-1 handle is opened for read first (into the
 * handle itself, which the caller closes again). Null after a refusal or
 * a failed open. Context text "fciGetObjPtr()". */
void *fciGetObjVM(fomHandle *handle);
/* 1 read or 2 update for an open handle; 0 for any other (a closed or
 * null handle, or a null pointer). */
int fciGetObjOpenMode(const fomHandle *handle);
/* Closes a container object's handle and, with fciCloseAndUnlock, its
 * container in storage (which gives up its lock): 1. A null handle is
 * nothing to do (1). A handle that names no container (not an open
 * handle nor a kind-1 handle with database and container numbers) is
 * refused with 906. A container open for update, or with objects still
 * open in it, is refused with 68 after the handle was closed and stays
 * open. */
int fciCloseContObj(fomHandle *handle, int unlock);


/* Opens the object for update (an open handle is upgraded). 1, or 0. */
int fciUpdateObj(fomHandle *handle);
/* Deletes the object and what its associations propagate deletion to;
 * the handle becomes the null handle. A null handle is a warning (56)
 * and 1. */
int fciDeleteObj(fomHandle *handle);
/* Deletes the object alone (its associations are removed). A null handle
 * is the warning 61 and gives the handler's result. */
int fciDeleteNoPropObj(fomHandle *handle);
/* Locks (lock mode 1 update, any other read) and unlocks the object, with
 * and without propagation along associations. 1, or 0. */
int fciLockObj(fomHandle *handle, int lockMode);
int fciLockNoPropObj(fomHandle *handle, int lockMode);
int fciUnlockObj(fomHandle *handle);
int fciUnlockNoPropObj(fomHandle *handle);
/* Checks the object out (mode 1 read, 2 write) and the user's check-out
 * back in. 1, or 0. */
int fciCheckInObj(fomHandle *handle);
int fciCheckOutObj(fomHandle *handle, int mode);
/* Copies the object near the near handle (as fciCreateObj's); out becomes
 * the copy's open handle, or null. 1, or 0. */
int fciCopyObj(fomHandle *handle, fomHandle *nearHandle, fomHandle *out);
/* Moves the object near the near handle; the handle then holds the moved
 * object (open). 1, or 0 with the handle as it was. */
int fciMoveObj(fomHandle *handle, fomHandle *nearHandle);
/* Changes the object's class in place (its bytes start cleared in the new
 * shape). 1, or 0 with the handle made null after the object manager's
 * failure. Context text "fciReplaceObj()". */
int fciReplaceObjType(unsigned typeNumber, fomHandle *handle);

/* The class name of the handle's type (fciGetObjTypeN), or null. */
const char *fciGetObjTypeName(const fomHandle *handle);
/* 1 when the handle's class is typeNumber or derived from it. Stores no
 * context text. */
int fciIsKindOf(const fomHandle *handle, unsigned typeNumber);
/* The object's stored size; 0 for the null handle. An identifier handle
 * is measured through an open of its own. */
int fciGetObjSize(const fomHandle *handle);
/* 1 when the handle names an object, database, federation or partition
 * that exists; signals nothing. */
int fciIsObjValid(const fomHandle *handle);
/* out becomes the identifier handle of the object's container object.
 * 1, or 0 with out null. */
int fciObjContainedIn(const fomHandle *handle, fomHandle *out);

/* The version status: 0, 1 or 2; 3 when it cannot be read. */
int fciGetObjVersStatus(fomHandle *handle);
/* Sets the version status (low 8 bits). 1, or 0. */
int fciSetObjVersStatus(fomHandle *handle, unsigned status);
/* out becomes the identifier handle of the default version of the
 * object's genealogy: 1; else 0 with out null (unless out is the handle
 * itself), after 81 (no genealogy) or 83 (no default version). */
int fciGetObjDefaultVers(fomHandle *handle, fomHandle *out);
/* Makes the object its genealogy's default version (a genealogy is made
 * when there is none). 1, or 0. */
int fciSetObjDefaultVers(fomHandle *handle);
/* out becomes the identifier handle of the object's previous version: 1.
 * A first version has none: 0 with out null and nothing signalled; 84
 * when the object cannot be opened, 85 when its associations cannot be
 * read (out then left alone when it is the handle). */
int fciGetObjPrevVers(fomHandle *handle, fomHandle *out);

#ifdef __cplusplus
}

/* A handle that can name a container: open, or an identifier with its
 * database and container (a container object's identifier may have page
 * 0). */
bool fciNamesContainer(const fomHandle *handle);
/* The place a clustering handle stands for: an object or container as it
 * is, a database as its default container. False after 53 (federation),
 * 320 (partition), 54 (no place) or the assertion of a null pointer, with
 * place made null and *refusal the handler's answer for the caller to
 * return. */
bool fciNearPlace(const fomHandle *nearHandle, fomHandle *place, int *refusal);
#endif

#endif
