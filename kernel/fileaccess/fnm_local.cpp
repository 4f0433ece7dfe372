// The local back end: POSIX files and directories behind LocalFs.
#include "fileaccess/fnm_local.h"

#include <algorithm>
#include <vector>

#include <errno.h>
#include <limits.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/fos.h"

// Offsets go to the system unchanged up to the largest off_t; the 32-bit
// platforms that needed the 4 GiB limit are not built.
static_assert(sizeof(off_t) == 8, "the local back end needs a 64-bit off_t");

namespace {

// Calls a system call again while a signal interrupts it; its last result.
template <typename Call> int retryOnEintr(Call call) {
    int result;
    do {
        // The result is an int, so this suits calls that return a status or descriptor. The pread,
        // pwrite and pwritev loops test EINTR themselves, since they count bytes as ssize_t. On
        // failure errno is still that of the last call, so callers read it straight afterwards.
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
}

const uint64_t maxOffset = (uint64_t)INT64_MAX;

// Whether [offset, offset + length) lies within what off_t can address.
bool offsetFits(const fnmFileOffset &offset, unsigned length) {
    uint64_t start = fnmFileOffsetValue(offset);
    // Subtracting instead of adding start + length avoids any wraparound, and the first test keeps
    // the subtraction from going below zero. With start = maxOffset - 10, a length of 10 fits and
    // 11 does not.
    return start <= maxOffset && maxOffset - start >= length;
}

// The table entries adapt the local functions to the common signatures. The unnamed parameters,
// such as the leading string and the view id, play no part in local access.
fnmFileBase *localOpen(const char *, const char *path, int flags, unsigned mode, unsigned,
                       fvpViewId *, fnmError &error) {
    return fnmLocalFileOpen(path, flags, mode, error);
}
fnmReadDirBase *localOpenDir(const char *, const char *path) { return fnmLocalOpenDir(path); }
int localRemove(const char *, const char *path, unsigned, fvpViewId *) {
    return fnmLocalRemove(path);
}
int localRename(const char *, const char *from, const char *to) { return fnmLocalRename(from, to); }
int localExists(const char *, const char *path) { return fnmLocalExists(path); }
int localSyncDir(const char *, const char *path) { return fnmLocalSyncDir(path); }

}  // namespace

extern "C" {
// The initializer is positional, so its order must match the member order of
// fnmFileAccessFunctions.
fnmFileAccessFunctions LocalFs = {localOpen,   localOpenDir, localRemove,
                                  localRename, localExists,  localSyncDir};
}

/* ---- Files ----------------------------------------------------------------------- */

fnmFileUnix::fnmFileUnix() : fd_(-1) {}

// Closes a descriptor that is still open but drops the result. A caller that needs to learn of a
// close error must call close() first, which sets fd_ to -1 on success so that nothing is closed
// twice here.
fnmFileUnix::~fnmFileUnix() {
    if (fd_ >= 0) ::close(fd_);
}

int fnmFileUnix::open(const char *path, int flags, unsigned mode) {
    bool copy = (flags & fnmCopyFlag) != 0;
    // fnmCopyFlag is this layer's own bit and must be removed before the flags reach the system
    // call.
    flags &= ~fnmCopyFlag;
    int fd = retryOnEintr([&] { return ::open(path, flags, (mode_t)mode); });
    if (fd < 0) {
        setLastError(fnmErrorTypeErrno, errno, nullptr);
        return -1;
    }
    // A copy reproduces an existing file's mode, which the umask already
    // shaped when that file was made.
    if (copy && (flags & O_CREAT) != 0 && fchmod(fd, (mode_t)(mode & 07777)) != 0) {
        // Saved first because the close below may overwrite errno.
        int e = errno;
        ::close(fd);
        setLastError(fnmErrorTypeErrno, e, nullptr);
        return -1;
    }
    // Set only once every step has succeeded, so a failed open leaves fd_ as it was.
    fd_ = fd;
    return 0;
}

int fnmFileUnix::close() {
    if (fd_ < 0) return 0;
    if (retryOnEintr([&] { return ::close(fd_); }) != 0) {
        setLastError(fnmErrorTypeErrno, errno, nullptr);
        return -1;
    }
    fd_ = -1;
    return 0;
}

// Returns the number of bytes read, which is below length only when the file ends first; reading
// at or past the end gives 0. An error gives -1 even if earlier rounds already filled part of the
// buffer. The range test up front keeps at + done within off_t for the whole loop.
int fnmFileUnix::read(const fnmFileOffset &offset, char *buffer, unsigned length) {
    if (!offsetFits(offset, length)) {
        setLastError(fnmErrorTypeNM, fnmNMOffsetTooLarge, nullptr);
        return -1;
    }
    uint64_t at = fnmFileOffsetValue(offset);
    unsigned done = 0;
    while (done < length) {
        ssize_t n = ::pread(fd_, buffer + done, length - done, (off_t)(at + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            setLastError(fnmErrorTypeErrno, errno, nullptr);
            return -1;
        }
        if (n == 0) break;
        done += (unsigned)n;
    }
    return (int)done;
}

// Works like read, but reports through setWriteError. A short count is possible when pwrite
// returns 0, so the result has to be compared with length.
int fnmFileUnix::write(const fnmFileOffset &offset, const char *buffer, unsigned length) {
    if (!offsetFits(offset, length)) {
        setWriteError(fnmErrorTypeNM, fnmNMOffsetTooLarge, nullptr);
        return -1;
    }
    uint64_t at = fnmFileOffsetValue(offset);
    unsigned done = 0;
    while (done < length) {
        ssize_t n = ::pwrite(fd_, buffer + done, length - done, (off_t)(at + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            setWriteError(fnmErrorTypeErrno, errno, nullptr);
            return -1;
        }
        if (n == 0) break;
        done += (unsigned)n;
    }
    return (int)done;
}

// Writes the pieces back to back from offset. Unlike write, an error after some progress returns
// the bytes already written, with the error recorded; -1 means that nothing was written.
int fnmFileUnix::writev(const fnmFileOffset &offset, const struct iovec *pieces, int count) {
    uint64_t length = 0;
    for (int i = 0; i < count; i++) length += pieces[i].iov_len;
    // The total is returned as an int, hence the 2 GiB - 1 cap. It is tested first, so the cast to
    // unsigned cannot lose bits.
    if (length > 0x7FFFFFFFu || !offsetFits(offset, (unsigned)length)) {
        setWriteError(fnmErrorTypeNM, fnmNMOffsetTooLarge, nullptr);
        return -1;
    }
    const uint64_t at = fnmFileOffsetValue(offset);
    // A private copy, because the loop below trims pieces after a partial write and the caller's
    // array is const.
    std::vector<struct iovec> left(pieces, pieces + count);
    size_t first = 0;
    uint64_t done = 0;
    while (first < left.size()) {
        // The system rejects more than IOV_MAX pieces in one call, so longer lists go out in
        // batches.
        const int batch = (int)std::min<size_t>(left.size() - first, IOV_MAX);
        ssize_t n = ::pwritev(fd_, &left[first], batch, (off_t)(at + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            setWriteError(fnmErrorTypeErrno, errno, nullptr);
            return done != 0 ? (int)done : -1;
        }
        if (n == 0) break;
        done += (uint64_t)n;
        // Skips what was written, cutting into a piece written in part.
        for (size_t rest = (size_t)n; rest != 0 && first < left.size();) {
            // With pieces of 10, 20 and 30 bytes and n = 25, the first is skipped, leaving rest =
            // 15; the second then advances by 15 and keeps 5 bytes. The next call starts at offset
            // + 25. The >= also steps over empty pieces while rest is not zero.
            if (rest >= left[first].iov_len) {
                rest -= left[first].iov_len;
                first++;
            } else {
                left[first].iov_base = static_cast<char *>(left[first].iov_base) + rest;
                left[first].iov_len -= rest;
                rest = 0;
            }
        }
    }
    return (int)done;
}

int fnmFileUnix::sync() {
    if (retryOnEintr([&] { return ::fsync(fd_); }) != 0) {
        // fnmSetLastError takes the code before the type, the reverse of the member setLastError.
        fnmSetLastError(errno, fnmErrorTypeErrno, nullptr);
        return -1;
    }
    return 0;
}

int fnmFileUnix::getSize(fnmFileOffset &size) {
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
        fnmSetLastError(errno, fnmErrorTypeErrno, nullptr);
        return -1;
    }
    size = fnmFileOffsetMake((uint64_t)st.st_size);
    return 0;
}

int fnmFileUnix::getMode(unsigned &mode) {
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
        fnmSetLastError(errno, fnmErrorTypeErrno, nullptr);
        return -1;
    }
    // The whole st_mode, file type bits included; open masks with 07777 before it applies a mode.
    mode = (unsigned)st.st_mode;
    return 0;
}

int fnmFileUnix::truncate(const fnmFileOffset &size) {
    // Length 0, because the size is itself the end of the file: INT64_MAX is still accepted.
    if (!offsetFits(size, 0)) {
        fnmSetLastErrorNM(fnmNMOffsetTooLarge);
        return -1;
    }
    if (retryOnEintr([&] { return ::ftruncate(fd_, (off_t)fnmFileOffsetValue(size)); }) != 0) {
        fnmSetLastError(errno, fnmErrorTypeErrno, nullptr);
        return -1;
    }
    return 0;
}

int fnmFileUnix::isReplicated() { return 0; }

/* ---- Listings -------------------------------------------------------------------- */

fnmUnixReadDir::fnmUnixReadDir() : dir_(nullptr) {}

fnmUnixReadDir::~fnmUnixReadDir() {
    if (dir_ != nullptr) ::closedir(dir_);
}

void fnmUnixReadDir::clear() {
    fnmReadDirBase::clear();
    dir_ = nullptr;
}

int fnmUnixReadDir::open(const char *path) {
    DIR *dir;
    do {
        dir = ::opendir(path);
    } while (dir == nullptr && errno == EINTR);
    if (dir == nullptr) {
        setLastError(fnmErrorTypeErrno, errno);
        return -1;
    }
    dir_ = dir;
    return 0;
}

int fnmUnixReadDir::open(const char *, const char *path) { return open(path); }

const char *fnmUnixReadDir::next() {
    if (dir_ == nullptr) {
        setLastError(fnmErrorTypeErrno, EBADF);
        return nullptr;
    }
    int saved = errno;
    // Cleared so that a null entry can be told apart: a code still 0 means that no error was
    // reported, as at the end of the listing. The caller's errno is put back afterwards.
    errno = 0;
    struct dirent *entry = fv_linux_readdir_r(dir_);
    int seen = errno;
    errno = saved;
    if (entry == nullptr) {
        setLastError(fnmErrorTypeErrno, seen);
        return nullptr;
    }
    return entry->d_name;
}

int fnmUnixReadDir::close() {
    if (dir_ == nullptr) return 0;
    if (::closedir(dir_) != 0) {
        setLastError(fnmErrorTypeErrno, errno);
        return -1;
    }
    dir_ = nullptr;
    return 0;
}

/* ---- Table entries ----------------------------------------------------------------- */

extern "C" {

fnmFileBase *fnmLocalFileOpen(const char *path, int flags, unsigned mode, fnmError &error) {
    fnmFileUnix *file = new fnmFileUnix();
    if (file == nullptr) {
        fnmSetLastErrorErrno(ENOMEM);
        fnmGetLastError(&error);
        return nullptr;
    }
    if (file->open(path, flags, mode) != 0) {
        // The error lives in the file object, so it must be copied out before the delete.
        file->getLastError(error);
        delete file;
        return nullptr;
    }
    return file;
}

fnmReadDirBase *fnmLocalOpenDir(const char *path) {
    fnmUnixReadDir *dir = new fnmUnixReadDir();
    if (dir == nullptr) {
        fnmSetLastErrorErrno(ENOMEM);
        return nullptr;
    }
    if (dir->open(path) != 0) {
        delete dir;
        return nullptr;
    }
    return dir;
}

// Removes a name with unlink, so an open descriptor keeps the file's data reachable until it is
// closed.
int fnmLocalRemove(const char *path) {
    if (retryOnEintr([&] { return ::unlink(path); }) != 0) {
        fnmSetLastError(errno, fnmErrorTypeErrno, nullptr);
        return -1;
    }
    return 0;
}

// An existing file at the target is replaced atomically. Both names must be on the same file
// system, otherwise rename fails with EXDEV.
int fnmLocalRename(const char *from, const char *to) {
    if (retryOnEintr([&] { return ::rename(from, to); }) != 0) {
        fnmSetLastError(errno, fnmErrorTypeErrno, nullptr);
        return -1;
    }
    return 0;
}

int fnmLocalExists(const char *path) {
    struct stat st;
    if (retryOnEintr([&] { return ::stat(path, &st); }) != 0) {
        int e = errno;
        fnmSetLastError(e, fnmErrorTypeErrno, nullptr);
        // Only ENOENT proves absence; a failure such as EACCES leaves the answer unknown. Since
        // stat follows symbolic links, a dangling link counts as absent. The last error is set in
        // both cases.
        return (e == ENOENT) ? fnmExistsAbsent : fnmExistsUnknown;
    }
    return S_ISDIR(st.st_mode) ? fnmExistsDirectory : fnmExistsFile;
}

// Flushes the directory itself, which makes created, renamed or removed entries durable; syncing a
// file alone need not do that. O_DIRECTORY makes the open fail when path is something else.
int fnmLocalSyncDir(const char *path) {
    const int fd = retryOnEintr([&] { return ::open(path, O_RDONLY | O_DIRECTORY); });
    if (fd < 0) {
        fnmSetLastError(errno, fnmErrorTypeErrno, nullptr);
        return -1;
    }
    const int result = retryOnEintr([&] { return ::fsync(fd); });
    // Taken before the close, which could change errno; it is used only when fsync failed.
    const int e = errno;
    ::close(fd);
    if (result != 0) {
        fnmSetLastError(e, fnmErrorTypeErrno, nullptr);
        return -1;
    }
    return 0;
}

}  // extern "C"
