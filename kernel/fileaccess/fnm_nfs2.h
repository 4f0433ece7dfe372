/*
 * fnm_nfs2: the NFS version 2 client (file-system table Nfs2).
 *
 * Reaches a remote file directly on its server with MOUNT version 1 and
 * NFS version 2 over UDP, without any local NFS mount: the file's directory
 * is mounted to get the directory's handle, and the file is looked up or
 * created by its last name there. Nothing is ever unmounted. An open file
 * keeps one client handle for all its calls; each name operation and
 * handle lookup builds and destroys its own.
 *
 * Offsets and sizes are 32-bit in this protocol: an offset or size of
 * 4 GiB or more records file-access error 16709 and fails.
 *
 * Failures: RPC failures are kind fnmErrorTypeRpc with 10000 plus the RPC
 * status, NFS and MOUNT statuses kind fnmErrorTypeNfs, bad paths and wrong
 * types kind fnmErrorTypeErrno (ENOTDIR, EEXIST, ENOMEM). The file object
 * records its failures as its last error (write failures as write
 * errors); name operations and listings record in the session only.
 *
 * An exclusive create tests for the name and then creates it with size 0;
 * the protocol has no guarded create, so a file made by another client
 * between the two calls is emptied.
 */
#ifndef FV_FILEACCESS_FNM_NFS2_H
#define FV_FILEACCESS_FNM_NFS2_H

#include <rpc/rpc.h>

#include "fileaccess/fnm_file.h"
#include "fileaccess/fnm_rpc.h"

enum { fnmNfs2HandleSize = 32 };

class fnmFileNfs2 : public fnmFileBase {
public:
    fnmFileNfs2();
    ~fnmFileNfs2() override;
    /* 0, or -1 with the last error set. */
    int open(const char *host, const char *path, int flags, unsigned mode);
    int close() override;
    void clear() override;
    int read(const fnmFileOffset &offset, char *buffer, unsigned length) override;
    int write(const fnmFileOffset &offset, const char *buffer, unsigned length) override;
    /* Always 0: version 2 servers write synchronously. */
    int sync() override;
    int getSize(fnmFileOffset &size) override;
    int getMode(unsigned &mode) override;
    int truncate(const fnmFileOffset &size) override;
    int isReplicated() override;

private:
    /* EBADF as the last error when the file is not open. */
    bool isOpen();
    unsigned char handle_[fnmNfs2HandleSize]; /* all zero while not open */
    CLIENT *client_;                          /* null while not open */
};

class fnmNfs2ReadDir : public fnmReadDirBase {
public:
    fnmNfs2ReadDir();
    ~fnmNfs2ReadDir() override;
    int open(const char *host, const char *path) override;
    const char *next() override;
    int close() override;

private:
    void reset();
    CLIENT *client_;
    fnmNfsNameList names_; /* the batch of the last directory read */
    unsigned char handle_[fnmNfs2HandleSize];
    unsigned char cookie_[4];
};

extern "C" {

/* The table's operations (partition and view are not used). */
fnmFileBase *fnmNfs2Open(const char *host, const char *path, int flags, unsigned mode,
                         fnmError &error);
fnmReadDirBase *fnmNfs2OpenDir(const char *host, const char *path);
int fnmNfs2Remove(const char *host, const char *path, ...);
/* Equal paths give 0 without any call. */
int fnmNfs2Rename(const char *host, const char *from, const char *to);
/* 4 directory, 3 regular file, 1 other, 2 absent, 0 the test failed. */
int fnmNfs2Exists(const char *host, const char *path);
/* 0 without a call: the server commits CREATE, REMOVE and RENAME to stable
 * storage before it replies (every name operation of the protocol is
 * synchronous), so a directory has nothing left to sync; COMMIT concerns
 * file data written unstable only. */
int fnmNfs2SyncDir(const char *host, const char *path);

/* Installs the operations above in the front end's Nfs2 table. */
void fnmNfs2Register(void);

} /* extern "C" */

#endif
