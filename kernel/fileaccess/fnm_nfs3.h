/*
 * fnm_nfs3: the NFS version 3 client (file-system table Nfs3) and the
 * probe that tells the routing whether a host speaks version 3.
 *
 * Works as the version 2 client does (fnm_nfs2.h): MOUNT version 3 of the
 * file's directory, then LOOKUP or CREATE of the last name; one client
 * handle per open file or listing; the same existence codes, error kinds
 * and handle destruction. It differs in its variable-length handles (at
 * most 64 bytes, owned copies), 64-bit offsets and sizes (no 4 GiB limit),
 * the version 3 attributes, and writes that are stable when they return
 * (DATA_SYNC, no COMMIT), so sync has nothing to do.
 *
 * An exclusive create tests for the name first (an existing name of any
 * type gives EEXIST) and then creates with the protocol's guarded create,
 * so that a file made by another client in between is never emptied: the
 * server's "exists" answer is reported as EEXIST. Other creates are
 * unchecked and empty an existing file.
 *
 * A READ reply without data and without end of file, or a WRITE reply that
 * reports no bytes written, ends the transfer with EIO instead of asking
 * again for ever.
 *
 * The probe's answers are cached per session (fnmSessionData's
 * nfs3ProbeCache: owned host names to allocated integers); the front end
 * drops a host after a version 2 open to it fails with an RPC error.
 */
#ifndef FV_FILEACCESS_FNM_NFS3_H
#define FV_FILEACCESS_FNM_NFS3_H

#include <rpc/rpc.h>

#include "fileaccess/fnm_file.h"
#include "fileaccess/fnm_nfs2.h"
#include "fileaccess/fnm_rpc.h"

enum {
    fnmNfs3MaxHandleSize = 64,
    fnmNfs3CookieVerifierSize = 8,
    fnmNfs3ProbeTimeout = 10 /* seconds of the NULL call */
};

/* A version 3 file handle: its length and an owned copy of its bytes. */
typedef struct fnmNfs3Handle {
    uint32_t length;
    unsigned char *bytes; /* null when empty */
} fnmNfs3Handle;

class fnmFileNfs3 : public fnmFileBase {
public:
    fnmFileNfs3();
    ~fnmFileNfs3() override;
    int open(const char *host, const char *path, int flags, unsigned mode);
    int close() override;
    void clear() override;
    int read(const fnmFileOffset &offset, char *buffer, unsigned length) override;
    int write(const fnmFileOffset &offset, const char *buffer, unsigned length) override;
    /* Always 0: every write is stable. */
    int sync() override;
    int getSize(fnmFileOffset &size) override;
    int getMode(unsigned &mode) override;
    int truncate(const fnmFileOffset &size) override;
    int isReplicated() override;

private:
    /* EBADF as the last error when the file is not open. */
    bool isOpen();
    fnmNfs3Handle handle_; /* empty while not open */
    CLIENT *client_;       /* null while not open */
};

class fnmNfs3ReadDir : public fnmReadDirBase {
public:
    fnmNfs3ReadDir();
    ~fnmNfs3ReadDir() override;
    int open(const char *host, const char *path) override;
    const char *next() override;
    int close() override;

private:
    void reset();
    fnmNfs3Handle handle_;
    CLIENT *client_;
    fnmNfsNameList names_; /* the batch of the last directory read */
    fnmFileOffset cookie_;
    unsigned char verifier_[fnmNfs3CookieVerifierSize];
};

extern "C" {

fnmFileBase *fnmNfs3Open(const char *host, const char *path, int flags, unsigned mode,
                         fnmError &error);
fnmReadDirBase *fnmNfs3OpenDir(const char *host, const char *path);
int fnmNfs3Remove(const char *host, const char *path, ...);
int fnmNfs3Rename(const char *host, const char *from, const char *to);
int fnmNfs3Exists(const char *host, const char *path);
/* 0 without a call: the server commits CREATE, REMOVE and RENAME to stable
 * storage before it replies (every name operation of the protocol is
 * synchronous), so a directory has nothing left to sync; COMMIT concerns
 * file data written unstable only. */
int fnmNfs3SyncDir(const char *host, const char *path);

/* 1 when the host answers the NFS version 3 program, else 0; asked once
 * per session and host, the answer cached. */
int fnmNfs3Running(const char *host);

/* Installs the operations above in the front end's Nfs3 table and the
 * probe in its routing. */
void fnmNfs3Register(void);

/* For tests: called by an exclusive open after its existence test and
 * before its CREATE, to stand for another client acting in between. Null
 * (the default) calls nothing. */
typedef void (*fnmNfs3CreateHook)(const char *host, const char *path);
void fnmNfs3SetBeforeCreateHook(fnmNfs3CreateHook hook);

} /* extern "C" */

#endif
