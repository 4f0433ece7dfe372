/*
 * diz_file: the data server's file layer.
 *
 * Binds the file-system descriptor the outside plug-in libfvfs chooses
 * (p_fs, set once by dizFileSystemInit before requests are served and only
 * read afterwards) and wraps its files and directories in server-side
 * objects that keep their errors in the form the protocol sends back
 * (fnmError of type 2, the data-server kind).
 *
 * A CDizFile lives from a client's open to its close and remembers the
 * file's first failed write, which the server reports in its reply to the
 * file's next sync or close. A write that moves fewer bytes than asked is a
 * failed write even when the file reports code 0: it is recorded as EIO.
 *
 * Concurrency: a CDizFile or CDizReadDir is used by one request at a time;
 * the server serialises per file.
 */
#ifndef FV_DATASERVER_DIZ_FILE_H
#define FV_DATASERVER_DIZ_FILE_H

#include <stdint.h>
#include <sys/socket.h>

#include "dataserver/fvfs.h"
#include "fileaccess/fnm_file.h"

/* The descriptor in use; null until dizFileSystemInit. */
extern fvfsFileSystemDesc *p_fs;

/* The text thrown (as a plain character string) when the plug-in returns
 * no descriptor. */
#define DIZ_TEXT_NO_FILE_SYSTEM "fvfsGetFileSystem returned a NIL pointer."

/* Binds the descriptor: fvfsGetFileSystem(&native_file_system). Throws
 * DIZ_TEXT_NO_FILE_SYSTEM (a const char *) when that is null. */
void dizFileSystemInit();
/* Calls the descriptor's clean-up function when it has one. */
void dizFileSystemDestruct();

/* One file opened for a client. */
class CDizFile : public CDizFileBase {
public:
    CDizFile();
    ~CDizFile() override;
    /* Destroys the open file object, if any, and clears both errors; 0. */
    int closeit();
    /* 0 when the descriptor opened the file, -1 (last error set) otherwise. */
    int open(const char *path, int flags, int mode, const fvfsCredentials &credentials,
             const fvfsBuffer &openInfo);
    /* The file's close (the object is kept; only closeit destroys it). */
    int close(const fvfsCredentials &credentials);
    /* The same without credentials; 0 when no file is open. */
    int close() override;
    int sync(const fvfsCredentials &credentials);
    /* The count read, negative on failure. */
    int read(const fnmFileOffset &offset, char *buffer, unsigned length,
             const fvfsCredentials &credentials);
    /* The count written; a count other than length is a failed write. */
    int write(const fnmFileOffset &offset, const char *buffer, unsigned length,
              const fvfsCredentials &credentials);
    int getSize(fnmFileOffset &size, const fvfsCredentials &credentials);
    int truncate(const fnmFileOffset &size, const fvfsCredentials &credentials);
    int getMode(unsigned &mode, const fvfsCredentials &credentials);
    void getLastError(fnmError &out);
    void getFirstWriteError(fnmError &out);
    bool isOpen() const { return file_ != nullptr; }

private:
    int noFile();
    void fetchError();

    fvfsFile *file_;
    uint32_t firstWriteCode_;
    char firstWriteText_[fvfsErrorTextSize];
    fvfsError lastError_;
};

/* One directory listing. */
class CDizReadDir {
public:
    CDizReadDir();
    ~CDizReadDir();
    /* 0 when the listing was opened, 1 otherwise (error set). */
    int open(const char *path, const fvfsCredentials &credentials);
    /* The next name, or null (the listing's error fetched; code 0 at the
     * end). */
    const char *nextEntry(const fvfsCredentials &credentials);
    void getLastError(fnmError &out);

private:
    fvfsDirectory *dir_;
    fvfsError error_;
};

/* The descriptor's remove and rename: 0, or its failure with error set. */
int dizFileRemove(const char *path, fnmError &error, const fvfsCredentials &credentials);
int dizFileRename(const char *from, const char *to, fnmError &error,
                  const fvfsCredentials &credentials);
/* The file-access layer's existence codes: 2 missing, 3 file, 4 directory;
 * 0 when the test failed (error set). */
int dizFileExists(const char *path, fnmError &error, const fvfsCredentials &credentials);
int dizGetSecurityToken(fvfsSecurityStruct &token, sockaddr &peer, fnmError &error);

#endif
