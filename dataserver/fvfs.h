/*
 * fvfs: the data server's file-system interface and its native back end.
 *
 * The data server touches files only through a file-system descriptor
 * (fvfsFileSystemDesc) and the file and directory objects it makes
 * (fvfsFile, fvfsDirectory), so that a site can put its own storage behind
 * the server. The outside plug-in libfvfs is handed the native descriptor
 * at start-up (fvfsGetFileSystem) and returns the descriptor to use. The
 * records and the order of the virtual operations below are the contract
 * with that plug-in: their layouts and slot orders are fixed.
 *
 * The native back end works on local files through the file-access layer
 * (fnmLocalFileOpen, fnmLocalOpenDir, fnmLocalExists, ...) and ignores
 * credentials and open information.
 *
 * Failures: no operation throws. Every failure is a result code plus the
 * error record of the object or of the caller; the native back end never
 * fails without filling one.
 *
 * Concurrency: the native objects keep no shared state; each object is
 * used by one thread at a time. The session whose last file-access error
 * the native back end reads is the calling thread's current session.
 */
#ifndef FV_DATASERVER_FVFS_H
#define FV_DATASERVER_FVFS_H

#include <stdint.h>
#include <sys/socket.h>

#include "fileaccess/fnm_file.h"
#include "fvfs_seccl.h"

enum {
    fvfsErrorTextSize = 256,
    /* The native back end's code when it cannot allocate an object. */
    fvfsOutOfMemory = 12
};

/* An error exchanged with the plug-in: code (0 none) and a text. */
typedef struct fvfsError {
    int32_t code;
    char text[fvfsErrorTextSize];
} fvfsError;

/* A 64-bit offset as two words, high first (the form of fnmFileOffset). */
typedef struct fvfsFileOffset {
    uint32_t high;
    uint32_t low;
} fvfsFileOffset;

typedef enum fvfsFileExistence {
    fvfsNotExists = 0,
    fvfsIsFile = 1,
    fvfsIsDirectory = 2
} fvfsFileExistence;

/* The caller's credentials and an opaque open-information buffer: the
 * bytes a request carried (length 0 and null data when none). */
typedef struct fvfsCredentials {
    uint32_t length;
    const char *data;
} fvfsCredentials;

typedef struct fvfsBuffer {
    uint32_t length;
    const char *data;
} fvfsBuffer;

/* Clears an error record (code 0, empty text) and returns it. */
fvfsError &fvfsErrorClear(fvfsError &error);
/* Sets an error record's code and text (cut to 255 characters). */
void fvfsErrorSet(fvfsError &error, int code, const char *text);

class fvfsFile;
class fvfsDirectory;

/* A file system: the clean-up function (null: none), then six operations. */
class fvfsFileSystemDesc {
public:
    typedef void (*CleanupFunc)(void);
    explicit fvfsFileSystemDesc(CleanupFunc cleanup = nullptr) : cleanup(cleanup) {}
    CleanupFunc cleanup;

    /* 1 */ virtual int getSecurityToken(fvfsSecurityStruct &token, sockaddr &peer,
                                         fvfsError &error) = 0;
    /* 2 */ virtual fvfsFile *openFile(const char *path, int flags, int mode, fvfsError &error,
                                       const fvfsCredentials *credentials,
                                       const fvfsBuffer *openInfo) = 0;
    /* 3 */ virtual fvfsDirectory *openDir(const char *path, fvfsError &error,
                                           const fvfsCredentials *credentials) = 0;
    /* 4: 0 with result set, or -1 */
    virtual int exists(const char *path, fvfsFileExistence &result, fvfsError &error,
                       const fvfsCredentials *credentials) = 0;
    /* 5 */ virtual int remove(const char *path, fvfsError &error,
                               const fvfsCredentials *credentials) = 0;
    /* 6 */ virtual int rename(const char *from, const char *to, fvfsError &error,
                               const fvfsCredentials *credentials) = 0;

protected:
    ~fvfsFileSystemDesc() {}
};

/* A file of a file system; the error member comes first. */
class fvfsFile {
public:
    fvfsFile() { fvfsErrorClear(error_); }
    virtual ~fvfsFile();
    virtual int getErrorInfo();
    virtual int getErrorInfo(fvfsError &out);
    virtual int open(const char *path, int flags, int mode, const fvfsCredentials *credentials,
                     const fvfsBuffer *openInfo) = 0;
    virtual int close(const fvfsCredentials *credentials) = 0;
    /* Bytes read, negative on failure. */
    virtual int read(fvfsFileOffset offset, char *buffer, int length,
                     const fvfsCredentials *credentials) = 0;
    /* Bytes written. */
    virtual int write(fvfsFileOffset offset, const char *buffer, int length,
                      const fvfsCredentials *credentials) = 0;
    virtual int sync(const fvfsCredentials *credentials) = 0;
    virtual int truncate(fvfsFileOffset size, const fvfsCredentials *credentials) = 0;
    virtual int getSize(fvfsFileOffset &size, const fvfsCredentials *credentials) = 0;
    virtual int getMode(int &mode, const fvfsCredentials *credentials) = 0;

    fvfsError error_;
};

/* A directory listing of a file system. */
class fvfsDirectory {
public:
    fvfsDirectory() { fvfsErrorClear(error_); }
    virtual ~fvfsDirectory();
    virtual int getErrorInfo();
    virtual int getErrorInfo(fvfsError &out);
    virtual int open(const char *path, const fvfsCredentials *credentials) = 0;
    /* The next name (valid until the next call), or null. */
    virtual const char *nextEntry(const fvfsCredentials *credentials) = 0;
    virtual int close(const fvfsCredentials *credentials) = 0;

    fvfsError error_;
};

/* ---- Native back end ------------------------------------------------------------ */

class nativeFileSystemDesc : public fvfsFileSystemDesc {
public:
    nativeFileSystemDesc() : fvfsFileSystemDesc(nullptr) {}
    int getSecurityToken(fvfsSecurityStruct &token, sockaddr &peer, fvfsError &error) override;
    fvfsFile *openFile(const char *path, int flags, int mode, fvfsError &error,
                       const fvfsCredentials *credentials, const fvfsBuffer *openInfo) override;
    fvfsDirectory *openDir(const char *path, fvfsError &error,
                           const fvfsCredentials *credentials) override;
    int exists(const char *path, fvfsFileExistence &result, fvfsError &error,
               const fvfsCredentials *credentials) override;
    int remove(const char *path, fvfsError &error, const fvfsCredentials *credentials) override;
    int rename(const char *from, const char *to, fvfsError &error,
               const fvfsCredentials *credentials) override;
};

class nativeFile : public fvfsFile {
public:
    nativeFile() : file_(nullptr) {}
    ~nativeFile() override;
    int open(const char *path, int flags, int mode, const fvfsCredentials *credentials,
             const fvfsBuffer *openInfo) override;
    int close(const fvfsCredentials *credentials) override;
    int read(fvfsFileOffset offset, char *buffer, int length,
             const fvfsCredentials *credentials) override;
    int write(fvfsFileOffset offset, const char *buffer, int length,
              const fvfsCredentials *credentials) override;
    int sync(const fvfsCredentials *credentials) override;
    int truncate(fvfsFileOffset size, const fvfsCredentials *credentials) override;
    int getSize(fvfsFileOffset &size, const fvfsCredentials *credentials) override;
    int getMode(int &mode, const fvfsCredentials *credentials) override;

private:
    void takeError();
    fnmFileBase *file_;
};

class nativeDirectory : public fvfsDirectory {
public:
    nativeDirectory() : dir_(nullptr) {}
    ~nativeDirectory() override;
    int open(const char *path, const fvfsCredentials *credentials) override;
    const char *nextEntry(const fvfsCredentials *credentials) override;
    int close(const fvfsCredentials *credentials) override;

private:
    fnmReadDirBase *dir_;
};

/* The native descriptor, built when the library is loaded. */
extern nativeFileSystemDesc native_file_system;

/* The file-access error as an interface error: the code, and the error's
 * message ("unknown error %d" when it has none). */
void convert_nm_to_fs(fnmError &from, fvfsError &to);
/* An interface error as a data-server file-access error (type 2): the code
 * and the text cut to 255 characters. */
void convert_fs_to_nm(fvfsError &from, fnmError &to);

extern "C" {
/* The outside plug-in: given the native descriptor, the one to use. */
fvfsFileSystemDesc *fvfsGetFileSystem(fvfsFileSystemDesc *native);
}

#endif
