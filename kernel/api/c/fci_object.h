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
 * cannot be closed and unlocked. The object manager's own failures are
 * signalled there; the functions then return 0 or null.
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
 * handle, 906 for another invalid one); out becomes the new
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

#ifdef __cplusplus
}
#endif

#endif
