/*
 * fci_db: databases of the open federation through the C interface.
 *
 * Database numbers are unsigned 16-bit values passed in unsigned arguments
 * (only the low 16 bits count); 0 is never valid and is refused with 905
 * (a federation number 0 with 904, a partition number 0 with 340) before
 * the object manager is called. A required pointer that is null is
 * signalled as fveAssert at the fatal level; the function then returns 0
 * having done nothing. Names, hosts and paths are handed back in the
 * session's ring of name buffers (fci_init.h).
 *
 * The close, delete, lock and unlock functions add their own record (40 to
 * 43) with the database's name after the object manager's failure, when
 * the name can still be read.
 *
 * Creation asks the object manager for a database with its first image
 * (weight 1) in a partition (the boot partition unless given), its file
 * on host and path (null: the partition's system-database directory) and
 * its default container of sizeA initial pages growing by sizeB percent (0:
 * the object manager's defaults). The replacing forms delete an existing
 * database of the name first; the session's handles to its objects are
 * emptied as they go, since C objects have no destructors to run.
 *
 * Every function stores its name followed by "()" as the error-context
 * text, except fciNewCustomDBInAP2 and fciGetDBName2, which store none.
 */
#ifndef FV_API_C_FCI_DB_H
#define FV_API_C_FCI_DB_H

#include <stdio.h>

#include "api/c/fci_conv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Creation: the new database's number, or 0. */
int fciNewDB(unsigned fd, const char *name);
int fciReplaceDB(unsigned fd, const char *name);
int fciNewCustomDB(unsigned fd, const char *name, unsigned sizeA, unsigned sizeB, const char *host,
                   const char *path);
int fciReplaceCustomDB(unsigned fd, const char *name, unsigned sizeA, unsigned sizeB,
                       const char *host, const char *path);
/* In partition ap (not checked here: the object manager refuses a
 * partition that is not there). */
int fciNewCustomDBInAP(unsigned fd, unsigned short ap, char *name, unsigned sizeA, unsigned sizeB,
                       char *host, char *path);
/* The same without the error-context text and the number check. */
int fciNewCustomDBInAP2(unsigned fd, unsigned short ap, char *name, unsigned sizeA, unsigned sizeB,
                        char *host, char *path);

/* The number of the database of that name; with a mode other than 0 it is
 * also opened. 0 when it is not found or not opened. */
int fciOpenDB(unsigned fd, const char *name, fvMode mode);
/* Close (40), delete (41) with its containers and file, lock in lockMode
 * (42) and unlock (43): 1 or 0. */
int fciCloseDB(unsigned db);
int fciDeleteDB(unsigned db);
int fciLockDB(unsigned db, int lockMode);
int fciUnlockDB(unsigned db);
/* Probes, signalling nothing: a database of that name exists (fd 0, null
 * or empty name: 0); the number is an ordinary database's. */
int fciIsDBExist(unsigned fd, const char *name);
int fciIsDBValid(unsigned db);

/* The database's name, and the host, directory and full path of its file,
 * each in a name buffer (cut to it); null after a failure (the buffer
 * emptied). */
char *fciGetDBName(unsigned db);
char *fciGetDBName2(unsigned db);
char *fciGetDBHostName(unsigned db);
char *fciGetDBPathName(unsigned db);
char *fciGetDBFileName(unsigned db);

/* The database's default container: fciGetDefaultContObj leaves its
 * identifier (kind 1) in out; fciGetDefaultContObjOpen leaves it open in
 * mode (1 read, 2 update), or its identifier for mode 0. 1, or 0 with out
 * made null. */
int fciGetDefaultContObj(unsigned db, fomHandle *out);
int fciGetDefaultContObjOpen(unsigned db, fvMode mode, fomHandle *out);

/* The open federation's number; 0 for db 0 (signalling nothing) or when
 * none is open. */
int fciDBContainedIn(unsigned db);
/* 1 read, 2 update, otherwise 0. No number check. */
int fciGetDBOpenMode(unsigned db);

/* The database's file now lies at host:path (both required; a new name is
 * refused by the back end). out (null: standard output) gets the old and
 * new values. 1 or 0. */
int fciChangeDB(unsigned db, const char *newName, const char *host, const char *path, FILE *out);
/* Tidies the database's file, reporting to out (null: standard output);
 * the New form passes two scratch options on. 1 or 0. */
int fciTidyDB(unsigned db, FILE *out);
int fciTidyDBNew(unsigned db, FILE *out, const char *option1, const char *option2);

/* The partition that controls the database (holds its only image), or 0. */
int fciDBControlledBy(unsigned db);
/* Moves control of the database to partition ap, or back to the boot
 * partition. 1 or 0. */
int fciTransferControlDB(unsigned db, unsigned ap);
int fciReturnControlDB(unsigned db);

#ifdef __cplusplus
}
#endif

#endif
