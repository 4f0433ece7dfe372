/*
 * fdc_fd: the operations on a whole federated database and the queries
 * around its lock server.
 *
 * Each runs inside the frame of fdc.h (kernel started, transaction begun,
 * the federation open where it needs it), reports through its own table
 * of fdc_err.h and returns 2000, or 0 after signalling.
 */
#ifndef FV_ADMIN_FDC_FD_H
#define FV_ADMIN_FDC_FD_H

#include <stdio.h>

#include "admin/fdc_err.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    fdcHostSize = 257,  /* a host name with its terminator */
    fdcPathSize = 1025  /* a path with its terminator */
};

/* Creates the federation of the boot file fdName, which must name no
 * federation that opens (2790, nothing touched); *fdId gets its number.
 * Needs a begun transaction that has not reached a federation yet. */
int fdcCreateFD(int *fdId, const char *fdName);

/* Deletes the open federation of the boot file fdName: every database
 * and partition with its files, the journals left by dead processes and,
 * unless keepBootFile, the boot file; the transaction ends with it.
 * Refused (2930, nothing deleted) while the exclusive lock cannot be had
 * or a live process of this host holds a journal of the federation. */
int fdcDeleteFD(int ignored, const char *fdName, int keepBootFile);

/* The session's lock-server host into out (fdcHostSize bytes) when fdId
 * is the open federation's number: 2000. Else 0 after 2780 (kernel not
 * started), 2781 (out null) or 2782 (out then holds "!!!"). */
int fdcGetLockServer(int fdId, char *out);

/* Makes a federation usable at the place its files were moved or restored
 * to, in a run of its own: the kernel is started here (without a lock
 * server when noLock; with noLockRequests, lock requests do not wait), and
 * no federation may be open yet. The boot file bootFile (host::path or a
 * path) is rewritten first: the system-database file in the boot file's
 * directory under its old name (or fdHost and fdPath), the journal there
 * (or jnlHost and jnlDir), the number fdId (or the boot file's), the lock
 * server lockServer (or this host). Then the catalog follows: every
 * partition, and unless skipDBFiles every database image, now in dbDir on
 * dbHost (or the boot file's directory; a missing image only warned about
 * with warnOnMissingDBFiles). A boot file without page size, number or
 * lock server is warned about and given 8192, 1 and this host; one without
 * a system-database file is refused (2960, nothing written). A replicated
 * database is refused (2971) before anything is written: the federation is
 * first opened for reading at its new place through a boot file of the new
 * values in a private temporary directory ($TMPDIR or /tmp), removed
 * again. Every failure after the boot file was rewritten aborts the
 * transaction and writes the old values back. out (may be null) gets the
 * progress lines. 2000 or 0. */
int fdcInstallFD(FILE *out, int noLock, int warnOnMissingDBFiles, int noLockRequests,
                 int skipDBFiles, const char *fdHost, const char *fdPath, const char *fdName,
                 const char *dbHost, const char *dbDir, const char *jnlHost, const char *jnlDir,
                 const char *lockServer, int fdId, const char *bootFile);

/* The boot-file values an install read before rewriting them. */
typedef struct fdcBootValues {
    char lockServer[fdcHostSize];
    char fdHost[fdcHostSize];
    char fdFile[fdcPathSize];
    char jnlHost[fdcHostSize];
    char jnlPath[fdcPathSize];
    long fdNumber, partition, pageSize;
    int kind;
} fdcBootValues;
/* Writes old back into the boot file at bootHost and bootPath, as read:
 * 2000, or 0 after the name service's mapped error. */
int _fdcInsResetNS(const fdcBootValues *old, const char *bootHost, const char *bootPath);

/* Changes the open federation's settings: its lock-server host, its
 * number, the file of its system database, its journal directory and its
 * boot file, each when given (non-null and non-empty; the number when not
 * 0). With out, the current values and the new ones are printed first.
 * Without a lock server, a new lock-server host is refused (2745) while a
 * lock server still runs on the current one; with one, the federation is
 * held exclusively for the change. The boot files are rewritten by the
 * commit. 2000 or 0. */
int fdcChangeFD(int ignored, const char *lockServer, int fdId, const char *fdHost,
                const char *fdPath, const char *jnlHost, const char *jnlPath, const char *bootHost,
                const char *bootPath, FILE *out);
/* The same, with the federation's name (not changed by fdcChangeFD) and
 * the lock-server check switchable. */
int fdcChangeFDInt(int ignored, const char *fdName, const char *lockServer, int fdId,
                   const char *fdHost, const char *fdPath, const char *jnlHost,
                   const char *jnlPath, const char *bootHost, const char *bootPath, FILE *out,
                   int check, int ignored2);
/* The end of a change: how 2 closes root (may be null) first, any how
 * not 0 closes the catalog container; prints the closing line with out;
 * lock requests come back on when a change bypassed them. how 0: 2000,
 * else 0. */
int fvExitChangeFD(int how, void *root, FILE *out);

/* Locks the open federation (number fdId) for maintenance: its lock
 * server reserves it exclusively for this user (flag goes with the
 * reservation), and the lock file "<short name>.LCK" of the current
 * directory records it: name, lock-server host, number and page size, a
 * legend and the writer. The file is written only once the reservation
 * is held. 2000, or 0 after the lock server's refusal (then 2539), 2539
 * alone in a session without a lock server, or 2800 (the reservation
 * given back). */
int fdcLockFD(int fdId, int flag);
/* Releases the reservation that the lock file of the boot file fdName
 * records, at lockServerHost when given (else the file's host), and
 * deletes the file. 2000, or 0 after 2805 (no file), 2806 (not four
 * fields, or a field longer than the lock server takes; nothing sent), the
 * lock server's refusal to begin, or 2807 (no such reservation, or a
 * session without a lock server). */
int fdcUnlockFD(const char *fdName, int flag, const char *lockServerHost);

/* Holds the federation in the last exclusive mode at its lock server for
 * the session's transaction (nobody queues behind it: other requests are
 * refused at once), waiting for it without limit unless noWait, and
 * bypasses the session's later lock requests (component 11 records it).
 * 2000, or 0 after the lock's refusal (signalled). */
int fdcLastXLock(int noWait);

/* Copies every database and partition file of the open federation to
 * destDir on destHost and writes the copy's boot file there (named as the
 * federation's own), with out listing the files. Refused before anything
 * is copied when a database is replicated (2971), a source file is
 * missing (2851) or the destination directory holds a source file
 * (2850). fdcFixUpCopiedFD then points the copy's catalog at its files.
 * 2000 or 0. */
int fdcCopyFD(int fdId, int ignored, const char *destHost, const char *destDir, FILE *out);

/* Points the catalog of a copy (open in the session, by the copy's boot
 * file) at its files in dir on host: partitions, journals, databases. The
 * number and name are set when given. 2000, or 0 after 2852 or the
 * update's own error. */
int fdcFixUpCopiedFD(int ignored, int fdId, const char *host, const char *dir,
                     const char *fdName, const char *lockServer, int ignored2, FILE *out);
/* Every database image of the open federation now lies in newDir on
 * newHost under its own file name: the catalog says so. A missing file is
 * refused (2901), or with warnOnly only warned about on standard error.
 * Refused for a replicated database (2971). 2000 or 0. */
int fdcUpdateDbCatalogs(int ignored, const char *newHost, const char *newDir, int warnOnly);
/* Every partition's system-database file and boot file now lie in newDir
 * on bootHost under their own names, its journal in jnlDir on jnlHost (the
 * old one when not given), its lock server is lockServer; the number and
 * name when given. A missing system-database file is refused (2970). 2000
 * or 0. */
int fdcUpdateLfdCatalogs(const char *bootHost, const char *newDir, const char *lockServer,
                         const char *jnlHost, const char *jnlDir, int fdId, const char *fdName);

/* 2000 when no database of the open federation has more than one image or
 * a tie-breaker; else 0 after 2971 naming the first. */
int fdcComplainAboutReplicas(void);

/* Names the open federation name: its global root and every partition's
 * root (root, the federation root the caller may hold open, is not
 * needed). 2000 or 0. */
int fdcWriteSysName(void *root, const char *name);

/* Whether a lock server answers on the lock-server host of the boot file
 * fdName (0 when the boot file gives none or cannot be read, its error
 * signalled); hostOut (fdcHostSize bytes, may be null) gets the host. */
int fdcCheckLS(const char *fdName, char *hostOut);

#ifdef __cplusplus
}
#endif

#endif
