// The file-system interface's base bodies, the conversions and the native
// back end over the file-access layer's local files.
#include "dataserver/fvfs.h"

#include <errno.h>
#include <new>
#include <stdio.h>
#include <string.h>

#include "fileaccess/fnm_local.h"

// Adapts the file-access layer's local files and directories to the file-system interface, turning
// fnmError results into fvfsError ones. The descriptor's openFile and openDir hand out an object
// only after its open succeeded; on failure they copy its error to the caller and delete it. File
// and directory objects own their file-access handle and keep their last failure in error_, while
// exists, remove and rename fill the caller's error from the session's last one. A successful read
// or write leaves an older error_ in place, so callers must test the result first.
fvfsError &fvfsErrorClear(fvfsError &error) {
    error.code = 0;
    error.text[0] = '\0';
    return error;
}

void fvfsErrorSet(fvfsError &error, int code, const char *text) {
    error.code = code;
    // The "%s" format keeps percent signs in the text literal; text too long for the field is cut
    // and still terminated.
    snprintf(error.text, sizeof error.text, "%s", text != nullptr ? text : "");
}

void convert_nm_to_fs(fnmError &from, fvfsError &to) {
    const char *message = from.message();
    // An error without a message still gets a readable text: code 7 becomes "unknown error 7".
    if (message == nullptr || message[0] == '\0') {
        to.code = from.code;
        snprintf(to.text, sizeof to.text, "unknown error %d", int(from.code));
        return;
    }
    fvfsErrorSet(to, from.code, message);
}

void convert_fs_to_nm(fvfsError &from, fnmError &to) {
    to.type = fnmErrorTypeDiz;
    to.code = from.code;
    // strnlen stops at the end of the array even if the text has no terminator; the next line then
    // keeps one byte free for the terminator written below.
    size_t length = strnlen(from.text, sizeof from.text);
    if (length > fnmErrorTextSize - 1) length = fnmErrorTextSize - 1;
    memcpy(to.text, from.text, length);
    to.text[length] = '\0';
}

namespace {

// The session's last file-access error as an interface error.
void takeSessionError(fvfsError &error) {
    fnmError last;
    fnmGetLastError(&last);
    convert_nm_to_fs(last, error);
}

}  // namespace

// ---- Base classes --------------------------------------------------------------------------

fvfsFile::~fvfsFile() {}
int fvfsFile::getErrorInfo() { return error_.code; }
int fvfsFile::getErrorInfo(fvfsError &out) {
    out = error_;
    return error_.code;
}

fvfsDirectory::~fvfsDirectory() {}
int fvfsDirectory::getErrorInfo() { return error_.code; }
int fvfsDirectory::getErrorInfo(fvfsError &out) {
    out = error_;
    return error_.code;
}

// ---- Native descriptor ---------------------------------------------------------------------

nativeFileSystemDesc native_file_system;

int nativeFileSystemDesc::getSecurityToken(fvfsSecurityStruct &token, sockaddr &, fvfsError &error) {
    // The address plays no part: the token is the same for every peer, of kind NONE with no data.
    memcpy(token.kind, "NONE", fvfsSecurityKindSize);
    token.length = 0;
    token.data[0] = '\0';
    fvfsErrorClear(error);
    return 0;
}

fvfsFile *nativeFileSystemDesc::openFile(const char *path, int flags, int mode, fvfsError &error,
                                         const fvfsCredentials *credentials,
                                         const fvfsBuffer *openInfo) {
    // The nothrow form turns a failed allocation into a null pointer, reported as fvfsOutOfMemory
    // instead of an exception.
    nativeFile *file = new (std::nothrow) nativeFile();
    if (file == nullptr) {
        fvfsErrorSet(error, fvfsOutOfMemory, "out of memory");
        return nullptr;
    }
    if (file->open(path, flags, mode, credentials, openInfo) != 0) {
        // The error lives inside the object, so it has to be copied out before the delete.
        file->getErrorInfo(error);
        delete file;
        return nullptr;
    }
    return file;
}

fvfsDirectory *nativeFileSystemDesc::openDir(const char *path, fvfsError &error,
                                             const fvfsCredentials *credentials) {
    nativeDirectory *dir = new (std::nothrow) nativeDirectory();
    if (dir == nullptr) {
        fvfsErrorSet(error, fvfsOutOfMemory, "out of memory");
        return nullptr;
    }
    if (dir->open(path, credentials) != 0) {
        dir->getErrorInfo(error);
        delete dir;
        return nullptr;
    }
    return dir;
}

int nativeFileSystemDesc::exists(const char *path, fvfsFileExistence &result, fvfsError &error,
                                 const fvfsCredentials *) {
    switch (fnmLocalExists(path)) {
    // Whatever exists but is not a directory counts as a file.
    case fnmExistsOther:
    case fnmExistsFile: result = fvfsIsFile; break;
    case fnmExistsDirectory: result = fvfsIsDirectory; break;
    case fnmExistsAbsent: result = fvfsNotExists; break;
    default:
        takeSessionError(error);
        // A failed check also yields fvfsNotExists; only the -1 tells it from a path that is
        // really absent.
        result = fvfsNotExists;
        return -1;
    }
    fvfsErrorClear(error);
    return 0;
}

int nativeFileSystemDesc::remove(const char *path, fvfsError &error, const fvfsCredentials *) {
    int result = fnmLocalRemove(path);
    // On success the caller's error is left untouched, whereas exists clears it.
    if (result != 0) takeSessionError(error);
    return result;
}

int nativeFileSystemDesc::rename(const char *from, const char *to, fvfsError &error,
                                 const fvfsCredentials *) {
    int result = fnmLocalRename(from, to);
    if (result != 0) takeSessionError(error);
    return result;
}

// ---- Native file ---------------------------------------------------------------------------

nativeFile::~nativeFile() { close(nullptr); }

// Reads the error from the open handle, so it must run while file_ is not null; close therefore
// calls it before the delete.
void nativeFile::takeError() {
    fnmError last;
    file_->getLastError(last);
    convert_nm_to_fs(last, error_);
}

int nativeFile::open(const char *path, int flags, int mode, const fvfsCredentials *,
                     const fvfsBuffer *) {
    // The object can be opened again: the handle it still holds is closed and freed first,
    // otherwise it would leak.
    if (file_ != nullptr) {
        file_->close();
        delete file_;
        file_ = nullptr;
    }
    fnmError error;
    fnmErrorClear(&error);
    // fnmCopyFlag is masked out of the flags and the other bits pass through. The error comes back
    // through a parameter because a failed open leaves no handle to ask.
    file_ = fnmLocalFileOpen(path, flags & ~fnmCopyFlag, unsigned(mode), error);
    if (file_ == nullptr) {
        convert_nm_to_fs(error, error_);
        return -1;
    }
    return 0;
}

int nativeFile::close(const fvfsCredentials *) {
    // Closing an unopened or already closed file succeeds, which lets the destructor call close
    // unconditionally.
    if (file_ == nullptr) return 0;
    int result = file_->close();
    if (result != 0) takeError();
    // The handle is freed even when its close failed, so a second close returns 0 and does not
    // retry.
    delete file_;
    file_ = nullptr;
    return result;
}

int nativeFile::read(fvfsFileOffset offset, char *buffer, int length, const fvfsCredentials *) {
    if (file_ == nullptr) {
        fvfsErrorSet(error_, EBADF, "file not open");
        return -1;
    }
    const fnmFileOffset at = {offset.high, offset.low};
    // length must not be negative: the cast would turn -1 into 4294967295. A count of 0 is
    // returned as it is, without recording an error.
    int count = file_->read(at, buffer, unsigned(length));
    if (count < 0) takeError();
    return count;
}

int nativeFile::write(fvfsFileOffset offset, const char *buffer, int length,
                      const fvfsCredentials *) {
    if (file_ == nullptr) {
        fvfsErrorSet(error_, EBADF, "file not open");
        return -1;
    }
    const fnmFileOffset at = {offset.high, offset.low};
    int count = file_->write(at, buffer, unsigned(length));
    // Unlike in read, a count of 0 also records the handle's error, though the caller still
    // receives 0 and not -1.
    if (count <= 0) takeError();
    return count;
}

int nativeFile::sync(const fvfsCredentials *) {
    if (file_ == nullptr) {
        fvfsErrorSet(error_, EBADF, "file not open");
        return -1;
    }
    int result = file_->sync();
    if (result != 0) takeError();
    return result;
}

int nativeFile::truncate(fvfsFileOffset size, const fvfsCredentials *) {
    if (file_ == nullptr) {
        fvfsErrorSet(error_, EBADF, "file not open");
        return -1;
    }
    const fnmFileOffset at = {size.high, size.low};
    int result = file_->truncate(at);
    if (result != 0) takeError();
    return result;
}

int nativeFile::getSize(fvfsFileOffset &size, const fvfsCredentials *) {
    // Zeroed before any check, so a failed call leaves a size of 0 and not the caller's old value.
    size.high = size.low = 0;
    if (file_ == nullptr) {
        fvfsErrorSet(error_, EBADF, "file not open");
        return -1;
    }
    fnmFileOffset got = {0, 0};
    int result = file_->getSize(got);
    if (result != 0) {
        takeError();
        return result;
    }
    size.high = got.high;
    size.low = got.low;
    return 0;
}

int nativeFile::getMode(int &mode, const fvfsCredentials *) {
    if (file_ == nullptr) {
        fvfsErrorSet(error_, EBADF, "file not open");
        return -1;
    }
    unsigned got = 0;
    int result = file_->getMode(got);
    // On failure mode keeps the value the caller passed in.
    if (result != 0) takeError();
    else mode = int(got);
    return result;
}

// ---- Native directory ----------------------------------------------------------------------

nativeDirectory::~nativeDirectory() { close(nullptr); }

int nativeDirectory::open(const char *path, const fvfsCredentials *) {
    close(nullptr);
    dir_ = fnmLocalOpenDir(path);
    if (dir_ == nullptr) {
        // No directory handle exists after a failed open, so the error is taken from the session.
        takeSessionError(error_);
        return -1;
    }
    return 0;
}

const char *nativeDirectory::nextEntry(const fvfsCredentials *) {
    // Returns null without touching error_, so a directory that is not open can look like the end
    // of a listing.
    if (dir_ == nullptr) return nullptr;
    const char *name = dir_->next();
    if (name == nullptr) {
        // The end of the listing also ends here, with code 0.
        fnmError last;
        dir_->getLastError(last);
        // Clearing removes any older error; after a null name, code 0 from getErrorInfo means the
        // end and another code a failed read.
        if (last.code == 0) fvfsErrorClear(error_);
        else convert_nm_to_fs(last, error_);
    }
    return name;
}

int nativeDirectory::close(const fvfsCredentials *) {
    if (dir_ == nullptr) return 0;
    int result = dir_->close();
    if (result != 0) {
        fnmError last;
        // The handle holds the error, so it is read before the delete below.
        dir_->getLastError(last);
        convert_nm_to_fs(last, error_);
    }
    delete dir_;
    dir_ = nullptr;
    return result;
}
