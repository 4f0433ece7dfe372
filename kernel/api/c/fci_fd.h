/*
 * fci_fd: federations and autonomous partitions through the C interface.
 *
 * Federation and partition numbers are unsigned 16-bit values passed in
 * unsigned arguments (only the low 16 bits count); 0 is never valid. A
 * function that takes one refuses 0 (904 for a federation, 340 for a
 * partition, level 2) before the object manager is called, unless its
 * comment says otherwise. A required pointer that is null is signalled as
 * fveAssert at the fatal level; the function then returns 0 (or null)
 * having done nothing.
 *
 * Texts handed back: federation names and the lock-server name live in the
 * session's ring of name buffers (fci_init.h), valid until twelve further
 * names were handed out; the partition getters return their own fixed
 * buffers of the session block, which the next call of the same getter
 * overwrites. A value longer than its buffer is refused with 307 and null.
 *
 * The close, delete, lock and unlock functions add their own record (25 to
 * 28, 304, 305) with the federation's or partition's name after the object
 * manager's failure, when the name can still be read.
 *
 * Every function stores its name followed by "()" as the error-context
 * text, except the offline-mode pair (their names without "()"), and
 * fciRecoverAndOpenFD, fciDumpCatalogOld, fciGetFDName2 and fciGetAPName2,
 * which store none.
 */
#ifndef FV_API_C_FCI_FD_H
#define FV_API_C_FCI_FD_H

#include <stdio.h>

#include "api/c/fci_conv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Federations ---------------------------------------------------------------------- */

/* Creates the federation of the boot file (written beforehand through the
 * name service) in the begun transaction; an existing one is refused by
 * the object manager. Sets the session's storage-manager-initialised flag.
 * The new federation's number, or 0. */
int fciNewFD(const char *bootFile);
/* The same, deleting an existing federation of the boot file first. */
int fciReplaceFD(const char *bootFile);
/* Boots the session from the boot file and opens the federation in mode
 * (1 read, 2 update). A federation file that cannot be opened gives 0 and,
 * for a non-empty boot-file text, 24 with the text and the mode's word
 * ("reading", "updating", empty for any other mode). Success sets the
 * storage-manager-initialised flag. The number, or 0. */
int fciOpenFD(const char *bootFile, fvMode mode);
/* Rolls back the local journals of the boot file's federation, then
 * fciOpenFD; 0 when the recovery fails. */
int fciRecoverAndOpenFD(const char *bootFile, fvMode mode);
/* Close (25), delete (26), lock in lockMode (27, every partition) and
 * unlock (28) the federation: 1 or 0. */
int fciCloseFD(unsigned fd);
int fciDeleteFD(unsigned fd);
int fciLockFD(unsigned fd, int lockMode);
int fciUnlockFD(unsigned fd);
/* 1 when the boot file names a federation whose file exists; null or
 * empty text 0. Signals nothing. */
int fciIsFDExist(const char *bootFile);
/* 1 when fd is the open federation's number; signals nothing. */
int fciIsFDValid(unsigned fd);
/* The open federation's name in a name buffer, or null (the buffer
 * emptied). No number check. */
char *fciGetFDName(unsigned fd);
/* The same without the error-context text. */
char *fciGetFDName2(unsigned fd);
/* The session's lock-server host in a name buffer (cut to the buffer),
 * or null (the buffer emptied). No number check. */
char *fciGetFDLockServerName(unsigned fd);
/* The page size; 0 for fd 0, signalling nothing. */
int fciGetFDPageSize(unsigned fd);
/* 1 read, 2 update, otherwise 0. No number check. */
int fciGetFDOpenMode(unsigned fd);
/* Prints the federation's files to out (null: standard output) in the
 * name format (16 bits), with their labels when labels is not 0. 1 or 0. */
int fciDumpCatalog(unsigned fd, FILE *out, unsigned nameFormat, unsigned char labels);
/* fciDumpCatalog with labels, the stream last; the second argument is not
 * used. */
int fciDumpCatalogOld(unsigned fd, FILE *ignored, unsigned nameFormat, FILE *out);
/* Changes the lock-server host, the federation's number and the boot
 * file's path where given (null or empty texts and the number 0 leave a
 * value); the name stays. The boot files are rewritten by the commit. out
 * (null: standard output) gets the old and new values. 1 or 0. */
int fciChangeFD(unsigned fd, const char *bootPath, const char *lockServer, unsigned newNumber,
                FILE *out);
/* Tidies every file of the federation, reporting to out (null: standard
 * output); the New form passes two scratch options on. 1 or 0. */
int fciTidyFD(unsigned fd, FILE *out);
int fciTidyFDNew(unsigned fd, FILE *out, const char *option1, const char *option2);
/* The boot partition's number (0xFFFF for a federation without
 * partitions). */
int fciFDControlledBy(unsigned fd);
int fciGetFDBootAP(unsigned fd);

/* ---- Partitions ----------------------------------------------------------------------- */

/* Creates the partition name of the open federation. Every location text
 * must be given (an empty text takes the default) and fit the session
 * block: hosts at most 256 characters, paths at most 1024; a null or
 * longer one is refused with 307 before anything is copied or created.
 * The new partition's number, or 0. */
int fciNewAP(unsigned fd, const char *name, const char *lockServerHost, const char *sysDBHost,
             const char *sysDBPath, const char *bootHost, const char *bootPath,
             const char *journalHost, const char *journalPath);
/* The number of the partition of that name (0, signalling nothing, when
 * there is none); with a mode other than 0 the partition is opened, and a
 * failed open gives 0. */
int fciOpenAP(unsigned fd, const char *name, fvMode mode);
/* Opens the partition for update: 1 or 0. */
int fciUpdateAP(unsigned ap);
/* Closes the partition (304): 1 or 0. */
int fciCloseAP(unsigned ap);
/* Gives the partition's moved containers back, drops its images and
 * tie-breakers and removes it (305); fciReturnAllAP does the same but
 * keeps the partition. 1 or 0. */
int fciDeleteAP(unsigned ap);
int fciReturnAllAP(unsigned ap);
/* Probes, signalling nothing: a partition of that name exists (fd 0,
 * null or empty name: 0); the number is a partition's. */
int fciIsAPExist(unsigned fd, const char *name);
int fciIsAPValid(unsigned ap);
/* 1 read, 2 update, otherwise 0; 0 for ap 0. */
int fciGetAPOpenMode(unsigned ap);
/* The partition's name and locations, each in its own buffer of the
 * session block; null after a failure. */
char *fciGetAPName(unsigned ap);
char *fciGetAPLockServerHost(unsigned ap);
char *fciGetAPSysDBFileHost(unsigned ap);
char *fciGetAPSysDBFilePath(unsigned ap);
char *fciGetAPBootFileHost(unsigned ap);
char *fciGetAPBootFilePath(unsigned ap);
char *fciGetAPJnlDirHost(unsigned ap);
char *fciGetAPJnlDirPath(unsigned ap);
/* fciGetAPName without the error-context text and the number check. */
char *fciGetAPName2(unsigned ap);
/* The open federation's number, or 0. */
int fciAPContainedIn(unsigned ap);
/* Changes the partition's lock-server host and locations (the checks of
 * fciNewAP; empty texts leave a value); the system-database file is moved
 * when its location changes. 1 or 0. */
int fciChangeAP(unsigned ap, const char *lockServerHost, const char *sysDBHost,
                const char *sysDBPath, const char *bootHost, const char *bootPath,
                const char *journalHost, const char *journalPath);
int fciMarkAPOffline(unsigned ap);
int fciMarkAPOnline(unsigned ap);
/* The partition's offline flag, 0 after a failure. */
int fciIsAPOffline(unsigned ap);
/* 0: offline partitions are ignored; 1: they are not. 1, or 0 for any
 * other value (nothing changes). */
int fciSetOfflineMode(int mode);
/* 0 while offline partitions are ignored, else 1. */
int fciGetOfflineMode(void);

#ifdef __cplusplus
}
#endif

#endif
