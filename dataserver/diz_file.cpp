// The data server's file layer over the chosen file-system descriptor.
#include "dataserver/diz_file.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

// Forwards file, directory and name operations to one process-wide file-system descriptor, p_fs,
// and turns its errors into fnmError values for the callers. dizFileSystemInit must succeed before
// anything is opened, removed, renamed or queried, because those calls use p_fs without testing
// it. An open file or listing then works through the object p_fs returned, which its wrapper owns
// and deletes. Failures are kept in the wrapper until a caller asks for them, and CDizFile also
// remembers the first failed write apart from the latest error.
fvfsFileSystemDesc *p_fs = nullptr;

// Failure leaves as a throw rather than a return code, so the caller needs a handler around
// start-up.
void dizFileSystemInit() {
    p_fs = fvfsGetFileSystem(&native_file_system);
    if (p_fs == nullptr) throw DIZ_TEXT_NO_FILE_SYSTEM;
}

void dizFileSystemDestruct() {
    // The cleanup entry is optional in a descriptor, hence the second test.
    if (p_fs != nullptr && p_fs->cleanup != nullptr) p_fs->cleanup();
}

// ---- Files ---------------------------------------------------------------------------------

CDizFile::CDizFile() : file_(nullptr), firstWriteCode_(0) {
    firstWriteText_[0] = '\0';
    fvfsErrorClear(lastError_);
    closeit();
}

CDizFile::~CDizFile() { closeit(); }

// Deletes the file object without calling its close, so a caller that needs the result of closing
// must call close first. Both error records are wiped here, so they have to be read before this.
int CDizFile::closeit() {
    fvfsErrorClear(lastError_);
    if (file_ != nullptr) {
        delete file_;
        file_ = nullptr;
    }
    fvfsErrorClear(lastError_);
    firstWriteCode_ = 0;
    firstWriteText_[0] = '\0';
    return 0;
}

// Gives callers without a file an EBADF record and the -1 they return directly.
int CDizFile::noFile() {
    fvfsErrorSet(lastError_, EBADF, "file not open");
    return -1;
}

// Dereferences file_, so it may be called only after the caller has tested it for null.
void CDizFile::fetchError() { file_->getErrorInfo(lastError_); }

int CDizFile::open(const char *path, int flags, int mode, const fvfsCredentials &credentials,
                   const fvfsBuffer &openInfo) {
    if (file_ != nullptr) closeit();
    // A failed open has no file object to ask, so the descriptor writes its error straight into
    // lastError_.
    file_ = p_fs->openFile(path, flags, mode, lastError_, &credentials, &openInfo);
    return file_ != nullptr ? 0 : -1;
}

// The file object stays in place after closing, so its error can still be fetched; closeit or the
// destructor deletes it.
int CDizFile::close(const fvfsCredentials &credentials) {
    if (file_ == nullptr) return noFile();
    int result = file_->close(&credentials);
    if (result != 0) fetchError();
    return result;
}

int CDizFile::close() {
    // Unlike the form with credentials, having no file counts as success here and leaves
    // lastError_ alone.
    if (file_ == nullptr) return 0;
    int result = file_->close(nullptr);
    if (result != 0) fetchError();
    return result;
}

int CDizFile::sync(const fvfsCredentials &credentials) {
    if (file_ == nullptr) return noFile();
    int result = file_->sync(&credentials);
    if (result != 0) fetchError();
    return result;
}

int CDizFile::truncate(const fnmFileOffset &size, const fvfsCredentials &credentials) {
    if (file_ == nullptr) return noFile();
    int result = file_->truncate(fvfsFileOffset{size.high, size.low}, &credentials);
    if (result != 0) fetchError();
    return result;
}

int CDizFile::read(const fnmFileOffset &offset, char *buffer, unsigned length,
                   const fvfsCredentials &credentials) {
    if (file_ == nullptr) return noFile();
    int count = file_->read(fvfsFileOffset{offset.high, offset.low}, buffer, int(length),
                            &credentials);
    // Only a negative count is an error; a short read is returned as it is.
    if (count < 0) fetchError();
    return count;
}

int CDizFile::write(const fnmFileOffset &offset, const char *buffer, unsigned length,
                    const fvfsCredentials &credentials) {
    if (file_ == nullptr) {
        noFile();
        // A write without an open file counts as a failed write too, and is recorded unless an
        // earlier failure already is.
        if (firstWriteCode_ == 0) {
            firstWriteCode_ = uint32_t(lastError_.code);
            memcpy(firstWriteText_, lastError_.text, sizeof firstWriteText_);
        }
        return -1;
    }
    int count = file_->write(fvfsFileOffset{offset.high, offset.low}, buffer, int(length),
                             &credentials);
    if (count != int(length)) {
        fetchError();
        // A short write is a failed write even when the file names no
        // error: it is recorded as an I/O error so that it is not lost.
        if (lastError_.code == 0) fvfsErrorSet(lastError_, EIO, "short write");
        // Later failures change lastError_ only: after ENOSPC and then EIO, the first-write record
        // still says ENOSPC.
        if (firstWriteCode_ == 0) {
            firstWriteCode_ = uint32_t(lastError_.code);
            memcpy(firstWriteText_, lastError_.text, sizeof firstWriteText_);
        }
    }
    // A short write returns its real count, not -1: 1000 of 4096 bytes returns 1000 with an error
    // recorded, so callers must compare the count with length.
    return count;
}

int CDizFile::getSize(fnmFileOffset &size, const fvfsCredentials &credentials) {
    if (file_ == nullptr) return noFile();
    fvfsFileOffset got = {0, 0};
    int result = file_->getSize(got, &credentials);
    // The caller's size is written on success only.
    if (result == 0) {
        size.high = got.high;
        size.low = got.low;
    } else {
        fetchError();
    }
    return result;
}

int CDizFile::getMode(unsigned &mode, const fvfsCredentials &credentials) {
    if (file_ == nullptr) return noFile();
    int got = 0;
    int result = file_->getMode(got, &credentials);
    if (result == 0) mode = unsigned(got);
    else fetchError();
    return result;
}

void CDizFile::getLastError(fnmError &out) { convert_fs_to_nm(lastError_, out); }

void CDizFile::getFirstWriteError(fnmError &out) {
    fvfsError first;
    // With no failed write since the last closeit, this reports code 0 and an empty text.
    first.code = int32_t(firstWriteCode_);
    memcpy(first.text, firstWriteText_, sizeof first.text);
    first.text[sizeof first.text - 1] = '\0';
    convert_fs_to_nm(first, out);
}

// ---- Directory listings ----------------------------------------------------------------------

CDizReadDir::CDizReadDir() : dir_(nullptr) { fvfsErrorClear(error_); }

CDizReadDir::~CDizReadDir() {
    if (dir_ != nullptr) {
        // A listing is closed explicitly before deletion, with null credentials since no request
        // is at hand.
        dir_->close(nullptr);
        delete dir_;
    }
}

int CDizReadDir::open(const char *path, const fvfsCredentials &credentials) {
    if (dir_ != nullptr) {
        dir_->close(nullptr);
        delete dir_;
    }
    dir_ = p_fs->openDir(path, error_, &credentials);
    // Failure is 1 here, not the -1 that CDizFile::open returns.
    return dir_ == nullptr ? 1 : 0;
}

const char *CDizReadDir::nextEntry(const fvfsCredentials &credentials) {
    if (dir_ == nullptr) return nullptr;
    const char *name = dir_->nextEntry(&credentials);
    // Null is the only stop signal a listing gives, so the error information is fetched each time
    // it appears.
    if (name == nullptr) dir_->getErrorInfo(error_);
    return name;
}

void CDizReadDir::getLastError(fnmError &out) { convert_fs_to_nm(error_, out); }

// ---- Names ---------------------------------------------------------------------------------

int dizFileRemove(const char *path, fnmError &error, const fvfsCredentials &credentials) {
    fvfsError e;
    fvfsErrorClear(e);
    int result = p_fs->remove(path, e, &credentials);
    // The caller's error is filled on failure only, so it means nothing after a result of 0.
    if (result != 0) convert_fs_to_nm(e, error);
    return result;
}

int dizFileRename(const char *from, const char *to, fnmError &error,
                  const fvfsCredentials &credentials) {
    fvfsError e;
    fvfsErrorClear(e);
    int result = p_fs->rename(from, to, e, &credentials);
    if (result != 0) convert_fs_to_nm(e, error);
    return result;
}

int dizFileExists(const char *path, fnmError &error, const fvfsCredentials &credentials) {
    fvfsError e;
    fvfsErrorClear(e);
    fvfsFileExistence existence = fvfsNotExists;
    if (p_fs->exists(path, existence, e, &credentials) != 0) {
        convert_fs_to_nm(e, error);
        // A failed query returns 0 with error filled in, whereas an answered one leaves error
        // untouched.
        return 0;
    }
    switch (existence) {
    case fvfsIsFile: return fnmExistsFile;
    case fvfsIsDirectory: return fnmExistsDirectory;
    // Whatever is neither a file nor a directory by the descriptor's answer is reported as absent.
    default: return fnmExistsAbsent;
    }
}

int dizGetSecurityToken(fvfsSecurityStruct &token, sockaddr &peer, fnmError &error) {
    fvfsError e;
    fvfsErrorClear(e);
    int result = p_fs->getSecurityToken(token, peer, e);
    if (result != 0) convert_fs_to_nm(e, error);
    return result;
}
