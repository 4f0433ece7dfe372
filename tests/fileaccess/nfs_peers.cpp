// Starting and stopping the NFS peers of the tests.
#include "nfs_peers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace fvnfstest {

// Brings up the servers the NFS client tests talk to and takes them down again. A start call gets
// rpcbind answering first, which also takes the machine-wide lock, then spawns its server and
// polls with rpcinfo until the wanted version replies. It returns an empty string on success, else
// a reason that may quote the end of the server's output. Spawned process ids collect in started_,
// and stop() ends those servers before it gives up the lock.
const char *const kHost = "127.0.0.1";

namespace {

const char *const kRpcbind = "/usr/sbin/rpcbind";
const char *const kRpcinfo = "/usr/sbin/rpcinfo";
const char *const kGanesha = "/usr/bin/ganesha.nfsd";

void sleepMs(int ms) { usleep((useconds_t)ms * 1000); }

// Runs a command quietly; its exit status, or -1.
int run(const std::vector<std::string> &argv) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char *> args;
        // execv takes pointers to non-const characters but does not write through them; the
        // strings live in argv, which outlasts the call.
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached only if execv failed. _exit avoids flushing the stdio buffers copied from the
        // parent, and 127 reads as an ordinary failure to the caller.
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // A command ended by a signal has no exit status and counts as -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool alive(pid_t pid) {
    int status = 0;
    // With WNOHANG, 0 means the child still runs; its own id (ended) or -1 (no such child) both
    // count as not alive.
    return waitpid(pid, &status, WNOHANG) == 0;
}

// Waits until rpcinfo reaches (program, version) over UDP on loopback, or
// the server died, or the time is up.
bool waitFor(pid_t server, const char *program, const char *version, int seconds) {
    // Ten rounds a second: 30 seconds make 300 rounds. The time rpcinfo itself takes comes on top,
    // so the real wait can be longer.
    for (int i = 0; i < seconds * 10; ++i) {
        if (run({kRpcinfo, "-T", "udp", kHost, program, version}) == 0) return true;
        // Only a positive id is checked, because waitpid reads zero and negative ones as a group
        // of children or any child.
        if (server > 0 && !alive(server)) return false;
        sleepMs(100);
    }
    return false;
}

std::string tail(const std::string &path) {
    std::vector<std::string> lines = readLines(path);
    std::string text;
    // Starts at the fifth line from the end, so 8 lines start at index 3. The size test keeps the
    // unsigned subtraction from wrapping for shorter files.
    for (size_t i = lines.size() > 5 ? lines.size() - 5 : 0; i < lines.size(); ++i)
        text += "\n  " + lines[i];
    return text;
}

}  // namespace

std::vector<std::string> readLines(const std::string &path) {
    std::vector<std::string> lines;
    // A file that cannot be opened yields no lines rather than an error, so tail() then adds
    // nothing to a message.
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Returns as soon as the child is forked. A program that cannot be executed still gives a valid id
// here and shows up later as a child that ended, so callers have to poll for an answer.
pid_t NfsPeers::spawn(const std::vector<std::string> &argv, const std::string &output) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int null = open("/dev/null", O_RDONLY);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        // Standard input is replaced so that a server cannot read from the test run's terminal.
        if (null >= 0) dup2(null, 0);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    // Recorded before any caller waits for an answer, so a server that never replies is still
    // known to stopServers().
    started_.push_back(pid);
    return pid;
}

bool NfsPeers::lock() {
    // rpcbind, its registrations and the NFS port are one per machine, and
    // test runs of other build trees may be under way: they take turns,
    // holding a lock on the rpcbind program itself (nothing is written).
    if (lock_ < 0) {
        // A flock belongs to the open file, which forked children share. Without O_CLOEXEC a
        // spawned server would keep the lock held after this process closed its descriptor.
        lock_ = open(kRpcbind, O_RDONLY | O_CLOEXEC);
        // Blocks until another run lets go. A second call on this object skips all this, as lock_
        // is already set.
        if (lock_ >= 0 && flock(lock_, LOCK_EX) != 0) {
            close(lock_);
            lock_ = -1;
        }
    }
    return lock_ >= 0;
}

std::string NfsPeers::lockWithoutRpcbind() {
    if (access(kRpcbind, X_OK) != 0 || access(kRpcinfo, X_OK) != 0)
        return "rpcbind is not installed (scripts/install-deps installs it)";
    if (!lock()) return "cannot lock " + std::string(kRpcbind);
    // Probing only after the lock is held means that another run's rpcbind is not mistaken for the
    // machine's own, and that none of them starts one during the test.
    if (run({kRpcinfo, "-p", kHost}) == 0) return "an rpcbind of this machine is running";
    return "";
}

std::string NfsPeers::startRpcbind(const std::string &output) {
    if (access(kRpcbind, X_OK) != 0 || access(kRpcinfo, X_OK) != 0)
        return "rpcbind is not installed (scripts/install-deps installs it)";
    if (!lock()) return "cannot lock " + std::string(kRpcbind);
    if (run({kRpcinfo, "-p", kHost}) == 0) return "";  // one runs already: use it
    // Asked only now, so that a user without root can still use an rpcbind that is already
    // running.
    if (geteuid() != 0) return "starting rpcbind needs root";
    // The directory may well exist already, so the result is not checked.
    mkdir("/run/rpcbind", 0755);
    // rpcbind's address option is broken in this release (it aborts), so
    // it listens on every interface; the NFS servers bind loopback only.
    pid_t pid = spawn({kRpcbind, "-f"}, output);
    // Up to 100 rounds with 100 ms between them, about ten seconds or more, cut short when rpcbind
    // exits.
    for (int i = 0; i < 100; ++i) {
        if (run({kRpcinfo, "-p", kHost}) == 0) return "";
        if (!alive(pid)) break;
        sleepMs(100);
    }
    return "rpcbind did not start:" + tail(output);
}

std::string NfsPeers::startGanesha(const std::string &exportDir, const std::string &workDir) {
    if (access(kGanesha, X_OK) != 0)
        return "nfs-ganesha is not installed (scripts/install-deps installs it)";
    if (geteuid() != 0) return "nfs-ganesha's VFS back end needs root";
    // rpcbind has to answer before the server starts, because the server registers there and
    // waitFor() finds it through that registration.
    std::string reason = startRpcbind(workDir + "/rpcbind.out");
    if (!reason.empty()) return reason;
    std::string recovery = workDir + "/recovery";
    mkdir(recovery.c_str(), 0700);
    std::string config = workDir + "/ganesha.conf";
    FILE *file = fopen(config.c_str(), "w");
    if (file == nullptr) return "cannot write " + config;
    // The arguments fill Bind_addr, RecoveryRoot, Path and Pseudo in this order; exportDir appears
    // twice because the last two are the same. UDP has to stay enabled, as waitFor() probes over
    // it.
    fprintf(file,
            "NFS_CORE_PARAM {\n"
            "  Protocols = 3;\n"
            "  Bind_addr = %s;\n"
            "  Enable_NLM = false;\n"
            "  Enable_RQUOTA = false;\n"
            "  Enable_UDP = true;\n"
            "}\n"
            "NFSV4 {\n"
            "  RecoveryRoot = \"%s\";\n"
            "  Graceless = true;\n"
            "}\n"
            "EXPORT {\n"
            "  Export_Id = 1;\n"
            "  Path = \"%s\";\n"
            "  Pseudo = \"%s\";\n"
            "  Access_Type = RW;\n"
            "  Squash = No_Root_Squash;\n"
            "  Protocols = 3;\n"
            "  Transports = UDP, TCP;\n"
            "  SecType = sys;\n"
            "  FSAL { Name = VFS; }\n"
            "}\n",
            kHost, recovery.c_str(), exportDir.c_str(), exportDir.c_str());
    // Closing writes out the buffered text, which must be on disk before the server reads it.
    fclose(file);
    std::string log = workDir + "/ganesha.log";
    // -F keeps the server in the foreground. If it went into the background, the recorded id would
    // be that of a process that had already ended.
    pid_t pid = spawn({kGanesha, "-F", "-f", config, "-L", log, "-p", workDir + "/ganesha.pid",
                       "-N", "NIV_EVENT"},
                      workDir + "/ganesha.out");
    // A bad configuration keeps the process alive with nothing registered,
    // so only an answer of NFS version 3 counts.
    if (waitFor(pid, "100003", "3", 30) && waitFor(pid, "100005", "3", 5)) return "";
    return "nfs-ganesha did not answer NFS version 3:" + tail(log) + tail(workDir + "/ganesha.out");
}

std::string NfsPeers::startTestServer(const std::string &mode, const std::string &root,
                                      const std::string &logFile,
                                      const std::vector<std::string> &options) {
    std::string reason = startRpcbind(logFile + ".rpcbind");
    if (!reason.empty()) return reason;
    std::vector<std::string> argv = {FVNFSD_PATH, mode, root, logFile};
    // Extra options follow the three fixed arguments: mode, root and log file.
    argv.insert(argv.end(), options.begin(), options.end());
    std::string output = logFile + ".out";
    pid_t pid = spawn(argv, output);
    // Any mode other than "v3" is polled as version 2.
    const char *version = mode == "v3" ? "3" : "2";
    if (waitFor(pid, "100003", version, 10)) return "";
    return "fvnfsd did not start:" + tail(output);
}

void NfsPeers::stop() {
    // The servers go first: with the lock released earlier, another run could find this run's
    // rpcbind still answering and rely on it.
    stopServers();
    if (lock_ >= 0) {
        close(lock_);  // releases the lock
        // Marks the lock as given up, so the destructor's stop() after an explicit one does not
        // close the descriptor again.
        lock_ = -1;
    }
}

void NfsPeers::stopServers() {
    while (!started_.empty()) {
        // Going from the back ends an NFS server while the rpcbind started before it still runs.
        pid_t pid = started_.back();
        started_.pop_back();
        kill(pid, SIGTERM);
        int status = 0;
        bool gone = false;
        // Allows 150 rounds of 100 ms, about 15 seconds, for an orderly exit before SIGKILL, which
        // a process cannot catch or ignore.
        for (int i = 0; i < 150 && !gone; ++i) {
            gone = waitpid(pid, &status, WNOHANG) == pid;
            if (!gone) sleepMs(100);
        }
        if (!gone) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
}

}  // namespace fvnfstest
