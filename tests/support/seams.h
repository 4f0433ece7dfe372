// Scoped installs of the kernel's seams: each puts back what it replaced
// when it goes out of scope.
#ifndef FV_TESTS_SUPPORT_SEAMS_H
#define FV_TESTS_SUPPORT_SEAMS_H

#include "fileaccess/fnm_file.h"
#include "storage/fsm_cache.h"

namespace fvtest {

// Installs file-system operations (fnmFsLocal, fnmFsNfs2, ...) through the
// front end's install call for the guard's lifetime.
class ScopedFileSystem {
public:
    ScopedFileSystem(int which, const fnmFileAccessFunctions &operations) : which_(which) {
        fnmInstallFileSystem(which, &operations, &saved_);
    }
    ~ScopedFileSystem() { fnmInstallFileSystem(which_, &saved_, nullptr); }
    ScopedFileSystem(const ScopedFileSystem &) = delete;
    ScopedFileSystem &operator=(const ScopedFileSystem &) = delete;
    // The operations that were installed before the guard.
    const fnmFileAccessFunctions &previous() const { return saved_; }

private:
    int which_;
    fnmFileAccessFunctions saved_{};
};

// Installs the buffer cache's writers (null: none) for the guard's lifetime;
// made without writers it only puts back, at its end, the writers installed
// when it was made (whatever the test installed meanwhile).
class ScopedCacheWriters {
public:
    ScopedCacheWriters() : saved_(fsmGetCacheWriters()) {}
    explicit ScopedCacheWriters(const fsmCacheWriters *writers) : saved_(fsmGetCacheWriters()) {
        fsmSetCacheWriters(writers);
    }
    ~ScopedCacheWriters() { fsmSetCacheWriters(&saved_); }
    ScopedCacheWriters(const ScopedCacheWriters &) = delete;
    ScopedCacheWriters &operator=(const ScopedCacheWriters &) = delete;

private:
    fsmCacheWriters saved_;
};

}  // namespace fvtest

#endif
