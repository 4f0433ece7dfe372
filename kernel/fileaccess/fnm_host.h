/*
 * fnm_host: file names and hosts.
 *
 * Before a file is opened the front end turns the caller's (host, path)
 * into the pair that really holds the file: pseudo hosts and an empty host
 * mean this machine, a local path is made absolute, and a local path that
 * lies on an NFS mount becomes the NFS server and the path on that server,
 * so that the kernel reaches the file through its own client instead of the
 * local mount. This module holds those rules, the process-wide mount-table
 * cache they use, the host-name helpers and the small string helpers that
 * build and split file names in three path syntaxes (Unix, VMS, DOS).
 *
 * Name resolution never fails: an unknown host keeps its name and a path
 * that is not on an NFS mount stays local. The NFS-name functions signal
 * their error records at level 2 and return 0.
 *
 * Locking: the mount-table cache is shared by every session and thread and
 * guarded by one kernel mutex for every lookup and reload. The canonical
 * host-name cache and the local-host-name cache are per session; the two
 * process-wide host names are written once at process start.
 */
#ifndef FV_FILEACCESS_FNM_HOST_H
#define FV_FILEACCESS_FNM_HOST_H

#include <netdb.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Pseudo hosts (compared case-blind unless said otherwise). */
#define FNM_LOCAL_HOST "fv_local_host"
#define FNM_QT_LOCAL_READ "fv_qt_local_read"
#define FNM_QT_LOCAL_WRITE "fv_qt_local_write"

/* The default mount table. */
#define FNM_MOUNT_TABLE_DEFAULT "/etc/mtab"

enum {
    fnmHostNameSize = 256,  /* host names: at most 255 characters */
    fnmPathNameSize = 1024, /* paths: at most 1023 characters */
    /* A chain of more symbolic links than this is not expanded. */
    fnmSymLinkMaxDepth = 6
};

/* Path syntaxes; a name's syntax is the first of Unix, VMS, DOS whose
 * separator ("/", "]", backslash) occurs in it; Unix when none does. */
typedef enum fnm_File_System {
    fnmUnixFileSystem = 0,
    fnmVmsFileSystem = 1,
    fnmDosFileSystem = 2
} fnm_File_System;

fnm_File_System fnmFileSystemOf(const char *name);

/* ---- Per-session part -------------------------------------------------- */

/* The host/name part of the file-access session block: result buffers of
 * fnmPathName and fnmFileName, the local host name (filled on first use)
 * and the canonical host-name cache (owned string keys and values). */
typedef struct fnmHostSessionData {
    char fileName[fnmPathNameSize];
    char pathName[fnmPathNameSize];
    char localHostName[fnmHostNameSize];
    struct fst_table *canonicalHostCache; /* null until first used */
} fnmHostSessionData;

/* Empties the buffers; no cache yet. */
void fnmHostSessionInit(fnmHostSessionData *data);
/* Frees the canonical host-name cache and its strings. */
void fnmHostSessionTerm(fnmHostSessionData *data);

/* ---- Name strings --------------------------------------------------------- */

/* The directory part, in the session's path-name buffer. */
char *fnmPathName(const char *name);
int fnmHasPath(const char *name);
/* The file part, in the session's file-name buffer. */
char *fnmFileName(const char *name);
/* Whether name is not null. */
int fnmIsValidFileName(const char *host, const char *name, ...);
/* directory + prefix + components (separated when separate) + "." + type;
 * so /d/, {a, b}, separate, "DB" gives /d/a.b.DB. The host is not used.
 * result must hold fnmPathNameSize characters; longer output is cut. */
void fnmCreateName(const char *host, const char *directory, unsigned count, const char **components,
                   int separate, const char *type, char *result);
/* Inserts name before the type suffix of path, in place: /d/f.DB and t2
 * give /d/f.t2.DB. path must hold fnmPathNameSize characters. */
void fnmConcatName(const char *host, char *path, const char *name, int separate);
/* The file part of name under newDirectory (fnmPathNameSize characters). */
void fnmChangeDirName(const char *host, const char *name, const char *newDirectory, char *result);

/* ---- Real names ----------------------------------------------------------- */

/* The (host, path) that really holds the file. realHost holds up to 255
 * characters, realPath up to 1023 (buffers of fnmHostNameSize and
 * fnmPathNameSize). Returns 1. */
int fnmGetRealName(const char *host, const char *path, char *realHost, char *realPath);
int fnmGetRealName2(const char *host, const char *path, char *realHost, char *realPath, int unused);
/* The front end's form: "fv_local_host" and "fv_qt_local_write" first
 * become the empty host. */
int fnmGetRealNameNm(const char *host, const char *path, char *realHost, char *realPath);
/* The path under which this machine sees (host, path); 1 when found. */
int fnmFindLocal(const char *host, const char *path, char *localPath, int noAutomount,
                 int absoluteOnly);
/* NFS server and server path of a local directory / file: 4000, or 0 after
 * signalling (11027 / 11028). A path not on an NFS mount gives an empty
 * host and the path unchanged. */
int fnmMkNfsPath(char *nfsHost, char *nfsPath, const char *path);
int fnmMkNfsFile(char *nfsHost, char *nfsPath, const char *path, int noCheck);
/* The path with its symbolic links expanded (at most fnmSymLinkMaxDepth
 * levels) and ".", ".." and repeated "/" removed lexically. */
void fnmExpandPathName(const char *path, char *out);

#ifdef __cplusplus
}
/* The server host of a local path (a pointer into the mount cache, valid
 * until the cache is emptied, which only the test seams below do) with the server's path in serverPath
 * (fnmPathNameSize characters); null when the path is not on an NFS mount. */
const char *fnmGetNfsHost(const char *path, char *serverPath);
extern "C" {
#endif

/* ---- Mount-table cache seams ----------------------------------------------- */

/* Makes path the mount table read by the cache and by fnmFindLocal (null
 * restores "/etc/mtab") and empties the cache, so that the next lookup
 * loads the new table. For tests. */
void fnmSetMountTablePath(const char *path);
const char *fnmMountTablePath(void);
/* Empties the cache (entries, lengths, the automounter flag). */
void fnmMountCacheReset(void);

/* ---- Hosts ------------------------------------------------------------------ */

/* The local host name into buffer (size characters); 0 or the error of
 * gethostname (recorded as the session's last error). */
int fnmGetHostName(char *buffer, int size);
/* The process-wide local host name. */
const char *fnmLocalHostName(void);
/* Its canonical form. */
const char *fnmCanonLocalHostName(void);
/* Fills the two process-wide names; called once at process start. */
void fnmInitLocalHostNames(void);
int fnmIsLocalHost(const char *host);
int fnmSameHost(const char *host1, const char *host2);
/* gethostbyname; null with the session's last error set from errno. */
struct hostent *fnmGetHostByName(const char *name);
/* The canonical name, a pointer into the session cache, or null. */
const char *fnmGetCanonicalHostName(const char *name);
/* Accepted and ignored; returns flag. */
int fnmSetCompareClusterByName(int flag);
/* Case-blind strcmp accepting nulls: (null, null) 0, (null, x) 1, (x, null) -1. */
int Safe_strcasecmp(const char *a, const char *b);

#ifdef __cplusplus
}
#endif

#endif
