/*
 * Shared between the source files of the file-access front end only; not
 * part of its interface.
 */
#ifndef FV_FILEACCESS_FNM_FILE_INTERNAL_H
#define FV_FILEACCESS_FNM_FILE_INTERNAL_H

#include "fileaccess/fnm_file.h"

/* The table that serves a resolved host. */
fnmFileAccessFunctions *fnmFileSystemFor(const char *host);
/* The same, sending a replicated file (nonzero partition) to the data
 * server unless "DIZ_NOT_REQUIRED" is set. */
fnmFileAccessFunctions *fnmFileSystemForRepl(const char *host, unsigned partition);
/* After a failed NFS version 2 open with an RPC error: forget the host's
 * probe answers so that the next routing asks again. */
void fnmUncacheFileSystem(fnmFileAccessFunctions *table, const char *host);
/* The installed data-server half of asynchronous I/O (fnmInstallDizAio). */
extern fnmDizAioFunctions fnmDizAio;
/* The descriptor's entry (stamp refreshed), or null with EBADF. */
fnmFdEntry *fnmFdLookup(int fd);
/* Closes the least recently used unpinned file when the limit is reached;
 * 0, the close result, or -1 with EMFILE. */
int fnmCloseFileIfNeeded(void);
/* Reopens an entry whose file the LRU closed; 0 or -1. */
int fnmReopenFileIfNeeded(fnmFdEntry *entry);
/* Whether "NO_SYNC" is set (read at the first call of the process). */
bool fnmNoSync(void);

#endif
