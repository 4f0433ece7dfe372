// The real in-process lock server for tests that need one: the built
// plug-in loaded as the kernel loads it, started from a boot file naming
// this host and a free loopback port, its files in a temporary spool
// directory. This process reaches it in-process through the lock client's
// local host (host()); other processes, or explicit TCP connections, at
// tcpHost(). One at a time per process.
#ifndef FV_TESTS_SUPPORT_IPLS_SERVER_H
#define FV_TESTS_SUPPORT_IPLS_SERVER_H

#include <cstdint>
#include <string>
#include <vector>

#include "fvtest.h"

namespace fvtest {

//
// Automatic recovery's program runs without its wait (FVLSREC_TEST_NO_WAIT
// is set in this process's environment).
class ScopedInProcessLockServer {
public:
    ScopedInProcessLockServer();
    // Started from the caller's boot file, whose lock host names this host
    // and port, with its files (reservations, the recovery log) in spool.
    // With serverProgram, its automatic recovery runs the recovery program
    // beside that name (as a stand-alone server named so finds it) instead
    // of the one beside the plug-in.
    ScopedInProcessLockServer(const std::string &bootFile, uint16_t port, const std::string &spool,
                              const std::string &serverProgram = "");
    // Stops the server (forced) and puts the previous local-connection
    // factory back. The plug-in stays loaded: sessions keep its connections.
    ~ScopedInProcessLockServer();
    ScopedInProcessLockServer(const ScopedInProcessLockServer &) = delete;
    ScopedInProcessLockServer &operator=(const ScopedInProcessLockServer &) = delete;

    bool started() const { return started_; }
    // This host's name: connections to it are in-process.
    const std::string &host() const { return host_; }
    // "127.0.0.1:port": a TCP connection to the listener.
    const std::string &tcpHost() const { return tcpHost_; }
    const std::string &bootFile() const { return boot_; }
    uint16_t port() const { return port_; }
    const std::string &spoolDirectory() const { return spool_; }

private:
    void start();

    TempDir dir_;
    std::string host_, tcpHost_, boot_, spool_, serverProgram_;
    uint16_t port_ = 0;
    bool started_ = false;
};

// A second lock server: the in-process one of a forked child of this
// process, on a loopback port and in a temporary directory of its own,
// for as long as the object lives. Make it before this process starts its
// own server: a child must not inherit a running one.
class ForkedLockServer {
public:
    // settings: "NAME=value" put into the child's environment before its
    // server starts (FV_LS_MAX_CONNECTIONS=16, ...).
    explicit ForkedLockServer(std::vector<std::string> settings = {});
    // Tells the child to stop its server and waits for it.
    ~ForkedLockServer();
    ForkedLockServer(const ForkedLockServer &) = delete;
    ForkedLockServer &operator=(const ForkedLockServer &) = delete;

    bool started() const { return port_ != 0; }
    uint16_t port() const { return port_; }
    int pid() const { return pid_; }
    // "127.0.0.1:port"
    const std::string &tcpHost() const { return tcpHost_; }

private:
    int pid_ = -1;
    int control_ = -1;  // the child stops when this closes
    uint16_t port_ = 0;
    std::string tcpHost_;
};

// A lock server in a process whose only work is the server (the test
// program fvtest_lockserver, which loads the plug-in and starts it, and no
// other kernel module): started from the boot file (its port the boot
// file's), its files in spool, its recovery program beside serverProgram
// when given. The process dies with this one and stops its server on
// SIGTERM. Its process id once it serves; -1 after a test failure.
int startLockServerProcess(const std::string &bootFile, const std::string &spool,
                           const std::string &serverProgram = "");

// A free TCP port on loopback (bound once and released).
uint16_t freeLoopbackPort();

}  // namespace fvtest

#endif
