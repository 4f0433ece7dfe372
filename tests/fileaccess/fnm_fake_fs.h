// A file system for tests of the front end: installed in place of one of
// the remote tables (NFS version 2 or 3, data server), it serves the given
// paths from the local disk and records every call, so that routing,
// reopening and copying can be watched without any server.
#ifndef FV_TESTS_FILEACCESS_FNM_FAKE_FS_H
#define FV_TESTS_FILEACCESS_FNM_FAKE_FS_H

#include <string>
#include <vector>

#include "fileaccess/fnm_file.h"
#include "fileaccess/fnm_local.h"
#include "seams.h"

namespace fnmtest {

struct FakeCall {
    std::string table;  // "nfs2", "nfs3" or "diz"
    std::string op;     // "open", "openDir", "remove", "rename", "exists", "syncDir"
    std::string host;
    std::string path;
    int flags = 0;
    unsigned mode = 0;
    unsigned partition = 0;
};

// Calls made through any installed fake, in order.
std::vector<FakeCall> &fakeCalls();

// A local file that counts its syncs and can be told to fail its writes
// and its syncs (a failed sync is counted too).
class CountingFile : public fnmFileUnix {
public:
    int sync() override;
    int write(const fnmFileOffset &offset, const char *buffer, unsigned length) override;
    static int syncs;
    static bool failWrites;
    static bool failSyncs;
};

// Replaces the six operations of Nfs2, Nfs3 and Diz with fakes and both
// probes with the given answers; restores everything when destroyed.
class FakeRemoteFs {
public:
    FakeRemoteFs();
    ~FakeRemoteFs();
    FakeRemoteFs(const FakeRemoteFs &) = delete;
    FakeRemoteFs &operator=(const FakeRemoteFs &) = delete;

    static bool dizRunning;
    static bool nfs3Running;
    // When set, opens of that table fail with the RPC error 10005.
    static std::string failOpensOf;

private:
    fvtest::ScopedFileSystem nfs2_, nfs3_, diz_;
    fvtest::ScopedHostProbe dizProbe_, nfs3Probe_;
};

// A host that is never this machine; nothing is ever sent to it.
extern const char *const remoteHost;

}  // namespace fnmtest

#endif
