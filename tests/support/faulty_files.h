// Local files whose writes and syncs fail on demand, installed as the local
// back end for the guard's lifetime: every file opened meanwhile asks
// localFileFaults() at each write and sync (and every directory synced
// meanwhile, at its sync), and what reached the file is recorded in order.
// A failed write fails with the error chosen (EIO unless told otherwise)
// or, as a full disk can, writes only the first half of its bytes and
// answers that count; a failed sync fails with its error. Files opened
// before the guard are not affected.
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
    // Asked at every write and sync of a file, and at every sync of a
    // directory: true fails it.
    std::function<bool(const std::string &path)> failWrite, failSync, failSyncDir;
    // How a failed write and a failed sync fail.
    int writeError = EIO;
    bool shortWrite = false;  // half the bytes written and that count answered
    int syncError = EIO;
    // "write <path>" and "sync <path>" of every write and sync that reached
    // its file (or directory), in order.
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
            if (f.shortWrite) return fnmFileUnix::write(offset, buffer, length / 2);
            setWriteError(fnmErrorTypeErrno, f.writeError, nullptr);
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
            fnmSetLastErrorErrno(f.syncError);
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
    static int syncDir(const char *, const char *path) {
        LocalFileFaults &f = localFileFaults();
        if (f.failSyncDir && f.failSyncDir(path)) {
            fnmSetLastErrorErrno(f.syncError);
            return -1;
        }
        f.events.push_back(std::string("sync ") + path);
        return fnmLocalSyncDir(path);
    }
    static fnmFileAccessFunctions operations() {
        fnmFileAccessFunctions ops = LocalFs;
        ops.open = open;
        ops.syncDir = syncDir;
        return ops;
    }
    ScopedFileSystem fs_;
};

}  // namespace fvtest

#endif
