// The NFS peers of the NFS client tests: rpcbind, nfs-ganesha (a real NFS
// version 3 server, VFS back end) and fvnfsd (our own test server), each
// started in the foreground on loopback and stopped by process id.
#ifndef FV_TESTS_FILEACCESS_NFS_PEERS_H
#define FV_TESTS_FILEACCESS_NFS_PEERS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace fvnfstest {

// The host name the tests reach the servers by: a loopback address, which
// the front end does not take for this machine and so sends to NFS.
extern const char *const kHost;

class NfsPeers {
public:
    NfsPeers() = default;
    ~NfsPeers() { stop(); }
    NfsPeers(const NfsPeers &) = delete;
    NfsPeers &operator=(const NfsPeers &) = delete;

    // Starts rpcbind (unless one already answers on loopback, which is then
    // used and left alone) and nfs-ganesha exporting exportDir with NFS and
    // MOUNT version 3 only, its configuration, log and state in workDir.
    // Returns "" when NFS version 3 answers, else why it cannot run here.
    std::string startGanesha(const std::string &exportDir, const std::string &workDir);
    // Starts rpcbind and fvnfsd ("v2" or "v3", with its extra options)
    // serving root and logging its calls to logFile (its output and
    // rpcbind's go beside it).
    std::string startTestServer(const std::string &mode, const std::string &root,
                                const std::string &logFile,
                                const std::vector<std::string> &options = {});
    // Takes the peers' lock only, for tests that need no rpcbind running;
    // "" when no rpcbind answers on loopback, else why the test cannot run.
    std::string lockWithoutRpcbind();
    // Stops the servers started here, newest first, by process id, and
    // lets other test runs have the peers.
    void stop();

private:
    // output: where rpcbind's own output goes.
    std::string startRpcbind(const std::string &output);
    pid_t spawn(const std::vector<std::string> &argv, const std::string &output);
    bool lock();
    void stopServers();
    std::vector<pid_t> started_;
    int lock_ = -1;
};

// The lines of a file.
std::vector<std::string> readLines(const std::string &path);

}  // namespace fvnfstest

#endif
