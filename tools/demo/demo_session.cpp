// The demo's kernel calls.
#include "demo_session.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "admin/fdc_fd.h"
#include "api/c/fci_init.h"
#include "demo_schema.h"
#include "fileaccess/fnm_host.h"
#include "fileaccess/fnm_local.h"
#include "lockserver/fls_ipls.h"
#include "names/fns.h"
#include "objects/fom_tran.h"

namespace demo {
namespace {

// Wraps the demo's kernel calls, so that the steps work with places, transactions and handles, and
// result codes are tested here through check. The cache sizes are state of this file that init
// reads, so they must be set before a kernel start or makeFederation. A second shared state counts
// file operations: countFileOperations installs counting versions of the local file functions, and
// killAtFileOperation then picks the operation before which the process dies.
constexpr long kPageSize = 8192;
constexpr unsigned kFileTable = 64;
CachePages cache;

void init() { check(fvInit(kFileTable, cache.initial, cache.maximum, 0) == 1, "fvInit failed"); }

// A decimal count below 2^31 that ends at end or at the separator; the
// text after it.
const char *count(const char *text, char separator, unsigned &out) {
    // A digit must come first, so an empty text, a sign or a leading blank is refused.
    if (*text < '0' || *text > '9') return nullptr;
    unsigned long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + unsigned(*text - '0');
        // Tested after every digit, so a long run of digits is refused before a 64-bit value could
        // wrap around.
        if (value > 0x7fffffffUL) return nullptr;
    }
    if (*text != '\0' && *text != separator) return nullptr;
    out = unsigned(value);
    return text;
}

}  // namespace

// Accepts "MAX" or "INITIAL,MAX". "200,500" sets both and "500,200" is refused. A single "50" sets
// the maximum and lowers a larger default initial size to 50. A maximum of 0 skips the comparison
// with the initial size, so "200,0" passes while "0,500" does not.
bool CachePages::parse(const char *text) {
    unsigned first = 0, second = 0;
    const char *rest = count(text, ',', first);
    if (rest == nullptr) return false;
    CachePages size;
    if (*rest == '\0') {
        size.maximum = first;
        if (first != 0 && first < size.initial) size.initial = first;
    } else {
        if (count(rest + 1, '\0', second) == nullptr) return false;
        size.initial = first;
        size.maximum = second;
    }
    // The result is built in a local object and assigned only after this test, so a refused text
    // leaves the object as it was.
    if (size.initial == 0 || (size.maximum != 0 && size.maximum < size.initial)) return false;
    *this = size;
    return true;
}

std::string CachePages::text() const {
    return std::to_string(initial) + "," + std::to_string(maximum);
}

// Takes effect at the next init; a kernel already started keeps the sizes it was given.
void setCachePages(const CachePages &pages) { cache = pages; }
const CachePages &cachePages() { return cache; }

namespace {

// The file operations counted since countFileOperations, the count when
// the kill was armed, and the operation before which the process dies (0:
// none).
long fileOperations = 0;
long armedAt = 0;
long killAt = 0;

// The count goes up before the comparison and the kill comes before the caller's real operation,
// so the chosen operation is never carried out. With killAt at 0 nothing matches, because the
// first count is 1.
void fileOperation() {
    if (++fileOperations == killAt) raise(SIGKILL);
}

class CountedFile : public fnmFileUnix {
public:
    int write(const fnmFileOffset &offset, const char *buffer, unsigned length) override {
        fileOperation();
        return fnmFileUnix::write(offset, buffer, length);
    }
    // A gathered write counts as one operation, however many pieces it has.
    int writev(const fnmFileOffset &offset, const struct iovec *pieces, int count) override {
        fileOperation();
        return fnmFileUnix::writev(offset, pieces, count);
    }
    int sync() override {
        fileOperation();
        return fnmFileUnix::sync();
    }
    int truncate(const fnmFileOffset &size) override {
        fileOperation();
        return fnmFileUnix::truncate(size);
    }
};

fnmFileBase *countedOpen(const char *, const char *path, int flags, unsigned mode, unsigned,
                         fvpViewId *, fnmError &error) {
    CountedFile *file = new CountedFile();
    if (file == nullptr) {
        fnmSetLastErrorErrno(ENOMEM);
        fnmGetLastError(&error);
        return nullptr;
    }
    if (file->open(path, flags & ~fnmCopyFlag, mode) != 0) {
        // The error is held by the file object, so it is copied out before the object is deleted.
        file->getLastError(error);
        delete file;
        return nullptr;
    }
    return file;
}

int countedSyncDir(const char *, const char *path) {
    fileOperation();
    return fnmLocalSyncDir(path);
}

}  // namespace

void complain(const char *format, va_list args) {
    fprintf(stderr, "fvdemo: ");
    vfprintf(stderr, format, args);
    fprintf(stderr, "\n");
}

// Never returns: callers such as journalsIn rely on the throw and use their pointer afterwards
// without another test.
void fail(const char *format, ...) {
    va_list args;
    va_start(args, format);
    complain(format, args);
    va_end(args);
    throw Failure();
}

void writeBootFile(const Place &place) {
    const std::string lockHost = std::string(fnmLocalHostName()) + ":" +
                                 std::to_string(place.lockPort);
    check(fnsSetLfdInfo(lockHost.c_str(), "", place.systemFile().c_str(), "", place.dir.c_str(), 1,
                        0, kPageSize, "", place.bootFile().c_str(), 0) == fnsOk,
          "the boot file could not be written");
}

unsigned makeFederation(const Place &place) {
    writeBootFile(place);
    init();
    check(fvNoLock() == 1, "locking could not be switched off");
    int32_t id = 0;
    check(fomBeginTran(&id, 0, 1) == fomSuccess, "the transaction did not start");
    // The boot file must name no federation that opens yet (the back end
    // refuses one with its message); the probe also boots the session.
    int fdNumber = 0;
    check(fdcCreateFD(&fdNumber, place.bootFile().c_str()) == fdcSuccess,
          "the federation was not created");
    // Set before the classes are defined, since demoDefineSchema needs a federation whose schema
    // is initialised in this process.
    fciSetIsSMInit(1);
    check(demoDefineSchema() == 1, "the demo's classes were not defined");
    check(fomCommitTran(uint32_t(id), 0) == fomSuccess, "the schema's commit failed");
    return unsigned(fdNumber);
}

unsigned journalsIn(const Place &place) {
    DIR *dir = opendir(place.dir.c_str());
    if (dir == nullptr) fail("the directory %s could not be read", place.dir.c_str());
    unsigned count = 0;
    while (const dirent *entry = readdir(dir)) {
        const size_t n = strlen(entry->d_name);
        // The name must be longer than the suffix: "a.JNL" counts, a file named just ".JNL" does
        // not.
        if (n > 4 && strcmp(entry->d_name + n - 4, ".JNL") == 0) ++count;
    }
    closedir(dir);
    return count;
}

void startKernel(const Place &place, bool lockServer) {
    init();
    if (lockServer) {
        // The spool directory is set before the server starts, and ends in a slash.
        flmIPLSSetSpoolDirectory((place.dir + "/").c_str());
        check(fvStartInternalLS(place.bootFile().c_str(), nullptr) == 1,
              "the in-process lock server did not start");
    } else {
        check(fvNoLock() == 1, "locking could not be switched off");
    }
}

// Unlike startKernel, it neither starts a lock server in this process nor switches locking off.
void startKernelAtLockServers() { init(); }

// Pass the same flag as to startKernel; with false there is no server to stop.
void stopKernel(bool lockServer) {
    if (lockServer) check(fvStopInternalLS(0, 1) == 1, "the lock server did not stop");
}

void Transaction::start(fvMode mode) {
    check(trans_.start(mode) == 1, "the transaction did not start");
}

void Transaction::commit() { check(trans_.commit() == 1, "the commit failed"); }

void countFileOperations() {
    // Starts from a copy of the local table, so every entry except open and syncDir keeps its
    // function.
    fnmFileAccessFunctions local = LocalFs;
    local.open = countedOpen;
    local.syncDir = countedSyncDir;
    fnmInstallFileSystem(fnmFsLocal, &local, nullptr);
}

// Counts from now: after 40 operations, n = 3 sets killAt to 43, so two more complete and the
// third dies. With n = 0 the count has already passed killAt, so nothing is killed and only the
// starting point for fileOperationsSinceArmed is set.
void killAtFileOperation(long n) {
    armedAt = fileOperations;
    killAt = fileOperations + n;
}

long fileOperationsSinceArmed() { return fileOperations - armedAt; }

fpiHandle<fvFDObj> openFederation(const Place &place, fvMode mode, bool recover) {
    fpiHandle<fvFDObj> fd;
    check(fd.open(place.bootFile().c_str(), mode, recover ? 1 : 0) == 1,
          "the federation did not open");
    return fd;
}

fpiHandle<fvDBObj> createDatabase(const fpiHandle<fvFDObj> &fd, const char *name) {
    const fpiHandle<fvDBObj> db = new (fd) fvDBObj(name);
    check(db.isValid() == 1, "the database was not created");
    return db;
}

fpiHandle<fvDBObj> openDatabase(const fpiHandle<fvFDObj> &fd, const char *name, fvMode mode) {
    fpiHandle<fvDBObj> db;
    check(db.open(fd, name, mode) == 1, "the database did not open by its name");
    return db;
}

}  // namespace demo
