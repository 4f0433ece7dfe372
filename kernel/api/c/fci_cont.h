/*
 * fci_cont: containers through the C interface: creating them with their
 * container objects, finding and opening them by name, their names, open
 * modes, timestamps and databases, a handle for a container by number, and
 * moving control of a container to a partition and back.
 *
 * A container is named by the handle of its container object: open, or an
 * identifier whose database and container are set (page and slot may be
 * 0). Functions that change a container's place first close an open
 * handle, so that no open reference survives into a container that moved.
 * Closing and unlocking a container is fciCloseContObj (fci_object.h).
 *
 * Refusals (fpi_err.h records, level 2): the clustering refusals of
 * fciCreateObj (53, 320, 54), 905 for database 0, 906 for a handle that
 * names no container, 340 for partition 0. The probes
 * (fciIsContObjExist, fciIsContObjExistOpen, fciGetContObjName) signal
 * nothing.
 */
#ifndef FV_API_C_FCI_CONT_H
#define FV_API_C_FCI_CONT_H

#include "api/c/fci_conv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Creates a container with its container object of the class (fvContObj
 * or derived) in the database of the near handle (fciCreateObj's), named
 * (null or empty: unnamed), hashed when hash is non-zero, with its initial
 * pages and growth percent (each the low 16 bits). out becomes the
 * container object's open handle (update). 1, or 0 with out null. Context
 * text "fciNewContObj()". */
int fciCreateContObj(unsigned typeNumber, fomHandle *nearHandle, const char *name, unsigned hash,
                     unsigned initialPages, unsigned percentGrowth, fomHandle *out);
/* Creates count containers with consecutive numbers in the near handle's
 * database, each with a container object of the class; out[i] is the
 * i-th container object's handle, open (update) with keepOpen and an
 * identifier handle otherwise. On failure every out[i] is null and the
 * container objects opened here are closed; containers already made stay
 * for the transaction to keep or drop. 1, or 0. Context text
 * "fciNewContObjs()". */
int fciCreateContObjs(unsigned typeNumber, unsigned count, fomHandle *nearHandle, unsigned hash,
                      unsigned initialPages, unsigned percentGrowth, int keepOpen, fomHandle *out);

/* 1 when the database has a container of that name (null name or
 * database 0: 0); signals nothing and leaves no object open (the
 * container stays open for read in the transaction). */
int fciIsContObjExist(unsigned db, const char *name);
/* The same, opening the container object into out in the mode (out null
 * when there is none). */
int fciIsContObjExistOpen(unsigned db, const char *name, fvMode mode, fomHandle *out);
/* Opens the container of that name and its container object in the mode
 * (0 reads) into out. 1, or 0 with out null. */
int fciOpenContObj(unsigned db, const char *name, fvMode mode, fomHandle *out);
/* The container's name in the next name buffer (fci_init.h), or null;
 * signals nothing. */
const char *fciGetContObjName(const fomHandle *handle);
/* The mode the container is open in in the session: 0, 1 read, 2 update. */
int fciGetContObjOpenMode(const fomHandle *handle);
/* 1 when the container was updated in the transaction, else 0. */
int fciIsContObjUpdated(const fomHandle *handle);
/* The container's timestamp, or -1 (an invalid handle is refused with
 * 906). Context text "fciGetContObjTimestamp". */
long fciGetContObjTimestamp(const fomHandle *handle);
/* The number of the container's database, 0 after a refusal. Context
 * text "fciContObjcontainedIn()". */
unsigned fciContObjContainedIn(const fomHandle *handle);
/* out becomes the identifier handle of the container object of container
 * (db, container), the container being opened for read when the session
 * has not opened it. 1, or 0 with out null. */
int fciSetContObjHandle(fomHandle *out, unsigned db, unsigned container);
/* The partition controlling the container, 0 when its database's own file
 * holds it (or after a refusal). */
unsigned fciContObjControlledBy(const fomHandle *handle);
/* Moves control of the container to the partition (an open handle is
 * closed first). 1, or 0. */
int fciTransferControlContObj(fomHandle *handle, unsigned ap);
/* Gives control of the container back to its database's own file (an
 * open handle is closed first). 1, or 0. */
int fciReturnControlContObj(fomHandle *handle);

#ifdef __cplusplus
}
#endif

#endif
