// Counting the syncs the kernel asks of local files, through the
// file-access layer: a local file system whose files count their syncs and
// whose directory syncs are counted apart.
#ifndef FV_TESTS_SUPPORT_SYNC_COUNTER_H
#define FV_TESTS_SUPPORT_SYNC_COUNTER_H

#include "fileaccess/fnm_file.h"
#include "fileaccess/fnm_local.h"

namespace fvtest {

struct SyncCounts {
    long files = 0;
    long directories = 0;
};

// The counts since the program started.
inline SyncCounts &syncCounts() {
    static SyncCounts counts;
    return counts;
}

class SyncCountingFile : public fnmFileUnix {
public:
    int sync() override {
        syncCounts().files++;
        return fnmFileUnix::sync();
    }
};

inline fnmFileBase *syncCountingOpen(const char *, const char *path, int flags, unsigned mode,
                                     unsigned, fvpViewId *, fnmError &error) {
    SyncCountingFile *file = new SyncCountingFile();
    if (file->open(path, flags & ~fnmCopyFlag, mode) != 0) {
        file->getLastError(error);
        delete file;
        return nullptr;
    }
    return file;
}

inline int syncCountingSyncDir(const char *, const char *path) {
    syncCounts().directories++;
    return fnmLocalSyncDir(path);
}

// The local file system's functions with syncs counted.
inline fnmFileAccessFunctions syncCountingFileSystem() {
    fnmFileAccessFunctions ops = LocalFs;
    ops.open = syncCountingOpen;
    ops.syncDir = syncCountingSyncDir;
    return ops;
}

}  // namespace fvtest

#endif
