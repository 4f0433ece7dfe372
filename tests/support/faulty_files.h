// Local files whose writes and syncs fail on demand (EIO), installed as the
// local back end for the guard's lifetime: every file opened meanwhile asks
// localFileFaults() at each write and sync, and what reached the file is
// recorded in order. Files opened before the guard are not affected.
#ifndef FV_TESTS_SUPPORT_FAULTY_FILES_H
#define FV_TESTS_SUPPORT_FAULTY_FILES_H

#include <errno.h>

#include <functional>
#include <string>
#include <vector>

#include "fileaccess/fnm_file.h"
#include "fileaccess/fnm_local.h"
#include "seams.h"

namespace fvtest {

struct LocalFileFaults {
    // Asked at every write and sync of a file: true fails it.
    std::function<bool(const std::string &path)> failWrite, failSync;
    // "write <path>" and "sync <path>" of every write and sync that reached
    // its file, in order.
    std::vector<std::string> events;
};

inline LocalFileFaults &localFileFaults() {
    static LocalFileFaults faults;
    return faults;
}

class FaultyLocalFile : public fnmFileUnix {
public:
    std::string path;
    int write(const fnmFileOffset &offset, const char *buffer, unsigned length) override {
        LocalFileFaults &f = localFileFaults();
        if (f.failWrite && f.failWrite(path)) {
            setWriteError(fnmErrorTypeErrno, EIO, nullptr);
            return -1;
        }
        f.events.push_back("write " + path);
        return fnmFileUnix::write(offset, buffer, length);
    }
    // Vectored writes go piece by piece through write.
    int writev(const fnmFileOffset &offset, const struct iovec *pieces, int count) override {
        return fnmFileBase::writev(offset, pieces, count);
    }
    int sync() override {
        LocalFileFaults &f = localFileFaults();
        if (f.failSync && f.failSync(path)) {
            fnmSetLastErrorErrno(EIO);
            return -1;
        }
        f.events.push_back("sync " + path);
        return fnmFileUnix::sync();
    }
};

class ScopedFaultyLocalFiles {
public:
    ScopedFaultyLocalFiles() : fs_(fnmFsLocal, operations()) {
        localFileFaults() = LocalFileFaults{};
    }
    ~ScopedFaultyLocalFiles() { localFileFaults() = LocalFileFaults{}; }
    ScopedFaultyLocalFiles(const ScopedFaultyLocalFiles &) = delete;
    ScopedFaultyLocalFiles &operator=(const ScopedFaultyLocalFiles &) = delete;

private:
    static fnmFileBase *open(const char *, const char *path, int flags, unsigned mode, unsigned,
                             fvpViewId *, fnmError &error) {
        auto *file = new FaultyLocalFile();
        file->path = path;
        if (file->open(path, flags & ~fnmCopyFlag, mode) != 0) {
            file->getLastError(error);
            delete file;
            return nullptr;
        }
        return file;
    }
    static fnmFileAccessFunctions operations() {
        fnmFileAccessFunctions ops = LocalFs;
        ops.open = open;
        return ops;
    }
    ScopedFileSystem fs_;
};

}  // namespace fvtest

#endif
