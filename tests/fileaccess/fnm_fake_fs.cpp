// The recording fake file system that tests install in place of a remote
// file-system table (fnm_fake_fs.h).
#include "fnm_fake_fs.h"

#include <errno.h>

namespace fnmtest {

// A loopback address other than the usual one: not this host's name, and
// any stray packet would stay on this machine.
const char *const remoteHost = "127.0.0.2";

// The list is created on the first call and lives until the process ends. Callers get a reference
// to that one list, so a clear() in a test empties it for all three fake tables.
std::vector<FakeCall> &fakeCalls() {
    static std::vector<FakeCall> calls;
    return calls;
}

int CountingFile::syncs = 0;
bool CountingFile::failWrites = false;
bool CountingFile::failSyncs = false;

// Counts before it looks at failSyncs, so a refused sync shows up in the counter too. Otherwise
// the real local sync does the work.
int CountingFile::sync() {
    ++syncs;
    if (failSyncs) {
        fnmSetLastErrorErrno(EIO);
        return -1;
    }
    return fnmFileUnix::sync();
}

int CountingFile::write(const fnmFileOffset &offset, const char *buffer, unsigned length) {
    if (failWrites) {
        // Goes through setWriteError, not just the session's last error, so the file also
        // remembers the failure as a write error.
        setWriteError(fnmErrorTypeErrno, EIO, nullptr);
        return -1;
    }
    return fnmFileUnix::write(offset, buffer, length);
}

bool FakeRemoteFs::dizRunning = false;
bool FakeRemoteFs::nfs3Running = false;
std::string FakeRemoteFs::failOpensOf;

namespace {

// The table entries are plain functions without an object, so the template parameter carries the
// identity: Ops<0>, Ops<1> and Ops<2> are separate sets of functions that record themselves as
// nfs2, nfs3 and diz.
template <int Which> struct Ops {
    static const char *name() { return Which == 0 ? "nfs2" : Which == 1 ? "nfs3" : "diz"; }
    // Null host or path is stored as an empty string, since a std::string cannot be built from
    // null.
    static void record(const char *op, const char *host, const char *path, int flags = 0,
                       unsigned mode = 0, unsigned partition = 0) {
        FakeCall call;
        call.table = name();
        call.op = op;
        call.host = host ? host : "";
        call.path = path ? path : "";
        call.flags = flags;
        call.mode = mode;
        call.partition = partition;
        fakeCalls().push_back(call);
    }
    // The call is recorded before anything can fail, so refused opens are listed as well. On
    // success the caller owns the returned file; on failure the result is null and error is filled
    // in.
    static fnmFileBase *open(const char *host, const char *path, int flags, unsigned mode,
                             unsigned partition, fvpViewId *, fnmError &error) {
        record("open", host, path, flags, mode, partition);
        if (FakeRemoteFs::failOpensOf == name()) {
            fnmSetLastErrorRpc(10005);
            fnmGetLastError(&error);
            return nullptr;
        }
        CountingFile *file = new CountingFile();
        if (file->open(path, flags, mode) != 0) {
            // The error lives in the file object and must be copied out before the delete.
            file->getLastError(error);
            delete file;
            return nullptr;
        }
        return file;
    }
    static fnmReadDirBase *openDir(const char *host, const char *path) {
        record("openDir", host, path);
        return fnmLocalOpenDir(path);
    }
    static int remove(const char *host, const char *path, unsigned partition, fvpViewId *) {
        record("remove", host, path, 0, 0, partition);
        return fnmLocalRemove(path);
    }
    static int rename(const char *host, const char *from, const char *to) {
        record("rename", host, from);
        return fnmLocalRename(from, to);
    }
    static int exists(const char *host, const char *path) {
        record("exists", host, path);
        return fnmLocalExists(path);
    }
    static int syncDir(const char *host, const char *path) {
        record("syncDir", host, path);
        return fnmLocalSyncDir(path);
    }
    static fnmFileAccessFunctions table() {
        // Filled by position, so the order here has to follow the order of the members of
        // fnmFileAccessFunctions.
        return {open, openDir, remove, rename, exists, syncDir};
    }
};

uint8_t dizProbe(const char *) { return FakeRemoteFs::dizRunning ? 1 : 0; }
uint8_t nfs3Probe(const char *) { return FakeRemoteFs::nfs3Running ? 1 : 0; }

}  // namespace

// The guards install the tables and probes before the body runs; the body then resets the answers
// and empties the call list. The switches of CountingFile are not touched here but in the
// destructor.
FakeRemoteFs::FakeRemoteFs()
    : nfs2_(fnmFsNfs2, Ops<0>::table()), nfs3_(fnmFsNfs3, Ops<1>::table()),
      diz_(fnmFsDiz, Ops<2>::table()), dizProbe_(fnmFsDiz, dizProbe),
      nfs3Probe_(fnmFsNfs3, nfs3Probe) {
    dizRunning = false;
    nfs3Running = false;
    failOpensOf.clear();
    fakeCalls().clear();
}

// Resets the counter and the failure switches, so they do not reach the next test. The guards are
// destroyed after this body and put the real tables and probes back.
FakeRemoteFs::~FakeRemoteFs() {
    CountingFile::syncs = 0;
    CountingFile::failWrites = false;
    CountingFile::failSyncs = false;
}

}  // namespace fnmtest
