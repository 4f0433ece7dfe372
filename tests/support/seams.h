// Scoped installs of the kernel's seams: each puts back what it replaced
// when it goes out of scope.
#ifndef FV_TESTS_SUPPORT_SEAMS_H
#define FV_TESTS_SUPPORT_SEAMS_H

#include "fileaccess/fnm_file.h"
#include "fileaccess/fnm_local.h"
#include "objects/fom.h"
#include "storage/cache/fsm_cache.h"
#include "storage/containers/fsm_catalog.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/pages/fsm_fetch.h"
#include "storage/io/fsm_io.h"
#include "storage/pages/fsm_map.h"
#include "storage/containers/fsm_ocset.h"
#include "storage/pages/fsm_shadow.h"
#include "storage/pages/fsm_slot.h"
#include "types/ftm.h"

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

// Opens path as the local back end opens a file (the copy flag dropped), as
// a File: a class derived from fnmFileUnix that watches or steers what is
// done with the file, for the open of a local file system a test installs.
// The file, or null with the error in error.
template <class File>
File *openLocalFileAs(const char *path, int flags, unsigned mode, fnmError &error) {
    File *file = new File();
    if (file->open(path, flags & ~fnmCopyFlag, mode) != 0) {
        file->getLastError(error);
        delete file;
        return nullptr;
    }
    return file;
}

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

// Installs a host probe of the routing (fnmFsDiz or fnmFsNfs3; null: "not
// running") for the guard's lifetime.
class ScopedHostProbe {
public:
    ScopedHostProbe(int which, fnmHostProbeFunc probe) : which_(which) {
        fnmInstallHostProbe(which, probe, &saved_);
    }
    ~ScopedHostProbe() { fnmInstallHostProbe(which_, saved_, nullptr); }
    ScopedHostProbe(const ScopedHostProbe &) = delete;
    ScopedHostProbe &operator=(const ScopedHostProbe &) = delete;

private:
    int which_;
    fnmHostProbeFunc saved_ = nullptr;
};

// Installs the data server's asynchronous half for the guard's lifetime.
class ScopedDizAio {
public:
    explicit ScopedDizAio(const fnmDizAioFunctions &functions) {
        fnmInstallDizAio(&functions, &saved_);
    }
    ~ScopedDizAio() { fnmInstallDizAio(&saved_, nullptr); }
    ScopedDizAio(const ScopedDizAio &) = delete;
    ScopedDizAio &operator=(const ScopedDizAio &) = delete;
    // The functions that were installed before the guard.
    const fnmDizAioFunctions &previous() const { return saved_; }

private:
    fnmDizAioFunctions saved_{};
};

// Installs the slot code's neighbours (null: none) for the guard's
// lifetime.
class ScopedSlotNeighbours {
public:
    explicit ScopedSlotNeighbours(const fsmSlotNeighbours *neighbours)
        : saved_(*fsmGetSlotNeighbours()) {
        fsmSetSlotNeighbours(neighbours);
    }
    ~ScopedSlotNeighbours() { fsmSetSlotNeighbours(&saved_); }
    ScopedSlotNeighbours(const ScopedSlotNeighbours &) = delete;
    ScopedSlotNeighbours &operator=(const ScopedSlotNeighbours &) = delete;

private:
    fsmSlotNeighbours saved_;
};

// Installs the tidy handlers of container opening (null: none) for the
// guard's lifetime.
class ScopedTidyHandlers {
public:
    explicit ScopedTidyHandlers(const fsmTidyHandlers *handlers) : saved_(fsmGetTidyHandlers()) {
        fsmSetTidyHandlers(handlers);
    }
    ~ScopedTidyHandlers() { fsmSetTidyHandlers(&saved_); }
    ScopedTidyHandlers(const ScopedTidyHandlers &) = delete;
    ScopedTidyHandlers &operator=(const ScopedTidyHandlers &) = delete;

private:
    fsmTidyHandlers saved_;
};

// Installs a module's stand-ins for tests (fsmSetIOStandIns and the like)
// for the guard's lifetime and puts back the record installed before. The
// stand-in doubles of tests/support/doubles hold one at namespace scope, so
// that their stand-ins are in place for the whole test program.
template <typename Record, const Record *(*Get)(void), void (*Set)(const Record *)>
class ScopedStandIns {
public:
    explicit ScopedStandIns(const Record &standIns) : saved_(*Get()) { Set(&standIns); }
    ~ScopedStandIns() { Set(&saved_); }
    ScopedStandIns(const ScopedStandIns &) = delete;
    ScopedStandIns &operator=(const ScopedStandIns &) = delete;

private:
    Record saved_;
};

using ScopedIOStandIns = ScopedStandIns<fsmIOStandIns, fsmGetIOStandIns, fsmSetIOStandIns>;
using ScopedFetchStandIns =
    ScopedStandIns<fsmFetchStandIns, fsmGetFetchStandIns, fsmSetFetchStandIns>;
using ScopedMapStandIns = ScopedStandIns<fsmMapStandIns, fsmGetMapStandIns, fsmSetMapStandIns>;
using ScopedShadowStandIns =
    ScopedStandIns<fsmShadowStandIns, fsmGetShadowStandIns, fsmSetShadowStandIns>;
using ScopedCtrlStandIns = ScopedStandIns<fsmCtrlStandIns, fsmGetCtrlStandIns, fsmSetCtrlStandIns>;
using ScopedCatalogStandIns =
    ScopedStandIns<fsmCatalogStandIns, fsmGetCatalogStandIns, fsmSetCatalogStandIns>;
using ScopedOcSetStandIns =
    ScopedStandIns<fsmOcSetStandIns, fsmGetOcSetStandIns, fsmSetOcSetStandIns>;
using ScopedContainerStandIns =
    ScopedStandIns<fomContainerStandIns, fomGetContainerStandIns, fomSetContainerStandIns>;

// Installs the stored schema's calls of the type manager (null: none) for
// the guard's lifetime.
class ScopedSchemaStore {
public:
    explicit ScopedSchemaStore(const ftmSchemaStore *store) : saved_(ftmGetSchemaStore()) {
        ftmSetSchemaStore(store);
    }
    ~ScopedSchemaStore() { ftmSetSchemaStore(&saved_); }
    ScopedSchemaStore(const ScopedSchemaStore &) = delete;
    ScopedSchemaStore &operator=(const ScopedSchemaStore &) = delete;

private:
    ftmSchemaStore saved_;
};

}  // namespace fvtest

#endif
