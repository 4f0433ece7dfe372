// The server processes of the demo's replicated run: a program started as
// a process of its own that prints a line once it serves, stopped,
// killed or restarted by its process id. Every server started is kept in
// one table of the driving process, so that a failed run, or a run ended
// by a signal, stops every one of them before it exits.
#ifndef FV_TOOLS_DEMO_DEMO_SERVERS_H
#define FV_TOOLS_DEMO_DEMO_SERVERS_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace demo {

class ServerProcess {
public:
    // args[0] is the program's path. The server is ready once it prints a
    // line that starts with ready on its standard output; its further
    // output is dropped.
    ServerProcess(std::string name, std::vector<std::string> args, std::string ready);
    ~ServerProcess();  // kills a server still running
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    // Starts the program and waits (at most seconds) for its ready line:
    // true when it came; else the process is killed and error() says why.
    bool start(int seconds = 30);
    // SIGTERM, then waits (at most seconds) for the process to end, and
    // SIGKILL when it did not: true when it ended with status 0.
    bool stop(int seconds = 30);
    // SIGKILL and wait.
    void kill();

    const std::string &name() const { return name_; }
    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }
    // The ready line, without its end.
    const std::string &readyLine() const { return readyLine_; }
    const std::string &error() const { return error_; }
    // Replaces the program's arguments for its next start.
    void setArgs(std::vector<std::string> args) { args_ = std::move(args); }

private:
    std::string name_;
    std::vector<std::string> args_;
    std::string ready_;
    pid_t pid_ = -1;
    std::string readyLine_;
    std::string error_;
};

// Makes this process kill every running server, and the program
// runProgram waits for, with SIGKILL and end when SIGINT, SIGTERM or
// SIGHUP reaches it.
void stopServersOnSignals();

// Runs a program (args[0] its path) as a new process and waits for it to
// end: its exit status, or 128 + the signal that ended it (127 when it
// could not be run). When the process stops itself (SIGSTOP), paused runs
// and the process is continued.
int runProgram(std::vector<std::string> args, const std::function<void()> &paused = nullptr);

// The path of the program name beside this one.
std::string besideThisProgram(const char *name);

// A TCP port on the loopback interface that nothing listens on now (0
// when none could be had).
int freeLoopbackPort();

}  // namespace demo

#endif
