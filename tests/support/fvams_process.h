// The data server program for tests: starts `fvams` as a process of its
// own on a free loopback port, waits until it answers, and stops, kills or
// restarts it by its process id. Its log goes to a file the test can read;
// its working directory is its state directory.
// Used by the tests and the benchmarks (it needs no test framework).
#ifndef FV_TESTS_SUPPORT_FVAMS_PROCESS_H
#define FV_TESTS_SUPPORT_FVAMS_PROCESS_H

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace fvtest {

class FvamsProcess {
public:
    // roots: the served directories; state: the view table's directory;
    // log: the log file (appended to across restarts).
    FvamsProcess(std::vector<std::string> roots, std::string state, std::string log);
    ~FvamsProcess(); // kills a server still running
    FvamsProcess(const FvamsProcess &) = delete;
    FvamsProcess &operator=(const FvamsProcess &) = delete;

    // Starts the server (on a free port the first time, on the same port
    // after that) and waits until it accepts connections: true when ready,
    // else false with the reason in error().
    bool start();
    const std::string &error() const { return error_; }
    // SIGTERM and wait: true when it exited with status 0.
    bool stop();
    // SIGKILL and wait.
    void kill();
    bool restart() { return stop() && start(); }
    // Waits (up to seconds) for the process to end by itself: true when it
    // ended with status 0.
    bool waitExit(int seconds);

    // Options added to the command line of every later start, and
    // settings ("NAME=value") put into the server's environment.
    void setArguments(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }
    void setEnvironment(std::vector<std::string> settings) { environment_ = std::move(settings); }

    // Power loss: the server serves its files through the plug-in of
    // tests/support/fvfs_power.cpp (from its next start on), which keeps
    // what each write since a file's last sync replaced. Losing the power
    // puts every file back to its synced bytes and ends the process
    // (SIGKILL): at the next sync request it gets, or now (and waited for).
    void usePowerLossPlugin() { powerLoss_ = true; }
    void losePowerAtNextSync();
    void losePowerNow();
    // Waits (up to seconds) for the process to end by itself: true when a
    // signal ended it (as a power loss does).
    bool waitKilled(int seconds);

    pid_t pid() const { return pid_; }
    unsigned port() const { return port_; }
    // "127.0.0.1:port", the name clients reach it by.
    std::string host() const;
    std::string logText() const;

private:
    std::vector<std::string> roots_;
    std::string state_;
    std::string log_;
    std::vector<std::string> arguments_;
    std::vector<std::string> environment_;
    pid_t pid_ = -1;
    unsigned port_ = 0;
    bool powerLoss_ = false;
    std::string error_;
};

// A server (not started) of its own under the directory base: it serves
// base/root, keeps its view table in base/state and logs to base.log; the
// two directories are made.
std::unique_ptr<FvamsProcess> fvamsUnder(const std::string &base);

}  // namespace fvtest

#endif
