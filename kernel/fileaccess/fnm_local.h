/*
 * fnm_local: the local file-system back end (the table LocalFs).
 *
 * Maps the file and listing interfaces of fnm_file.h onto POSIX calls for
 * the files the front end routes to this machine; the host, partition
 * number and view id of the table entries are ignored. Every call that a
 * signal interrupts is repeated. Offsets and sizes are 64-bit end to end, so
 * files beyond 2 GiB and 4 GiB read, write, size and truncate correctly.
 *
 * New files are created under the process umask. A file created by a copy
 * (open flags with fnmCopyFlag) gets the exact mode asked for, because it
 * reproduces the mode of an existing file.
 *
 * Failures are recorded with kind fnmErrorTypeErrno and the POSIX number,
 * except an offset that does not fit the system's off_t (fnmErrorTypeNM,
 * 16709). Open, close, read, write and the listing record in the object
 * and through it in the session; sync, size, mode, truncate, remove, rename,
 * exists and the directory sync record in the session only.
 */
#ifndef FV_FILEACCESS_FNM_LOCAL_H
#define FV_FILEACCESS_FNM_LOCAL_H

#include <dirent.h>

#include "fileaccess/fnm_file.h"

class fnmFileUnix : public fnmFileBase {
public:
    fnmFileUnix();
    /* Closes a descriptor that is still open (nothing recorded). */
    virtual ~fnmFileUnix();
    /* 0, or -1 with the errno recorded; mode applies only with O_CREAT. */
    int open(const char *path, int flags, unsigned mode);
    virtual int close();
    virtual int read(const fnmFileOffset &offset, char *buffer, unsigned length);
    virtual int write(const fnmFileOffset &offset, const char *buffer, unsigned length);
    /* pwritev, repeated for what a short write or IOV_MAX left. */
    virtual int writev(const fnmFileOffset &offset, const struct iovec *pieces, int count);
    virtual int sync();
    virtual int getSize(fnmFileOffset &size);
    /* The whole st_mode word (type and permission bits). */
    virtual int getMode(unsigned &mode);
    virtual int truncate(const fnmFileOffset &size);
    virtual int isReplicated();
    /* The operating-system descriptor, -1 while not open. */
    int descriptor() const { return fd_; }

private:
    int fd_;
};

class fnmUnixReadDir : public fnmReadDirBase {
public:
    fnmUnixReadDir();
    virtual ~fnmUnixReadDir();
    virtual void clear();
    int open(const char *path);
    virtual int open(const char *host, const char *path);
    virtual int close();
    /* Every entry, "." and ".." included. */
    virtual const char *next();

private:
    DIR *dir_;
};

extern "C" {

/* A new open file, or null with the error copied into error (ENOMEM in the
 * session when the object cannot be had). */
fnmFileBase *fnmLocalFileOpen(const char *path, int flags, unsigned mode, fnmError &error);
/* A new open listing, or null. */
fnmReadDirBase *fnmLocalOpenDir(const char *path);
int fnmLocalRemove(const char *path);
/* rename; EXDEV across file systems (the front end then copies). */
int fnmLocalRename(const char *from, const char *to);
/* 4 directory, 3 other existing file, 2 absent (ENOENT recorded), 0 when
 * stat failed otherwise (recorded). */
int fnmLocalExists(const char *path);
/* Opens the directory (O_RDONLY | O_DIRECTORY) and fsyncs it, which makes
 * the entries created, renamed and removed in it durable; 0, or -1 with
 * the errno recorded. */
int fnmLocalSyncDir(const char *path);
}

#endif
