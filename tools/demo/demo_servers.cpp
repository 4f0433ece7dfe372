// The server processes of the demo's replicated run (demo_servers.h).
#include "demo_servers.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <random>

namespace demo {
namespace {

// The process ids of the running servers, for the signal handler: a slot
// holds 0 when free.
constexpr int kSlots = 32;
volatile sig_atomic_t running[kSlots];

void remember(pid_t pid) {
    for (int i = 0; i < kSlots; ++i)
        if (running[i] == 0) {
            running[i] = pid;
            return;
        }
}

void forget(pid_t pid) {
    for (int i = 0; i < kSlots; ++i)
        if (running[i] == pid) running[i] = 0;
}

void killRunningAndExit(int signal) {
    for (int i = 0; i < kSlots; ++i)
        if (running[i] > 0) ::kill(pid_t(running[i]), SIGKILL);
    for (int i = 0; i < kSlots; ++i)
        if (running[i] > 0) waitpid(pid_t(running[i]), nullptr, 0);
    _exit(128 + signal);
}

long long nowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// Waits for the child to end, at most ms: true with its status when it did.
bool waitFor(pid_t pid, long long ms, int *status) {
    const long long end = nowMs() + ms;
    for (;;) {
        const pid_t done = waitpid(pid, status, WNOHANG);
        if (done == pid) return true;
        if (done < 0 && errno != EINTR) return true;  // not ours any more
        if (nowMs() >= end) return false;
        usleep(10 * 1000);
    }
}

}  // namespace

ServerProcess::ServerProcess(std::string name, std::vector<std::string> args, std::string ready)
    : name_(std::move(name)), args_(std::move(args)), ready_(std::move(ready)) {}

ServerProcess::~ServerProcess() { kill(); }

bool ServerProcess::start(int seconds) {
    error_.clear();
    readyLine_.clear();
    if (pid_ > 0) {
        error_ = name_ + " runs already";
        return false;
    }
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        error_ = std::string("no pipe for ") + name_ + ": " + strerror(errno);
        return false;
    }
    std::vector<char *> argv;
    for (std::string &a : args_) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    fflush(nullptr);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) {
        error_ = std::string("cannot start ") + name_ + ": " + strerror(errno);
        close(out[0]);
        close(out[1]);
        pid_ = -1;
        return false;
    }
    if (pid_ == 0) {
        // A server must not outlive the run that started it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        dup2(out[1], 1);
        execv(argv[0], argv.data());
        fprintf(stderr, "fvdemo: cannot run %s: %s\n", argv[0], strerror(errno));
        _exit(127);
    }
    remember(pid_);
    close(out[1]);
    // The ready line, read a byte at a time so that nothing after it is
    // taken from the pipe; the pipe is closed afterwards and the server's
    // further output goes nowhere.
    const long long end = nowMs() + (long long)seconds * 1000;
    std::string line;
    bool ended = false;
    while (!ended) {
        const long long left = end - nowMs();
        if (left <= 0) break;
        pollfd p = {out[0], POLLIN, 0};
        const int n = poll(&p, 1, int(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        char c;
        const ssize_t got = read(out[0], &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (c != '\n') {
            line += c;
            continue;
        }
        if (line.compare(0, ready_.size(), ready_) == 0) {
            readyLine_ = line;
            ended = true;
        }
        line.clear();
    }
    close(out[0]);
    if (!readyLine_.empty()) return true;
    error_ = name_ + " did not say it was ready within " + std::to_string(seconds) + " s";
    kill();
    return false;
}

bool ServerProcess::stop(int seconds) {
    if (pid_ <= 0) return false;
    ::kill(pid_, SIGTERM);
    int status = 0;
    if (!waitFor(pid_, (long long)seconds * 1000, &status)) {
        kill();
        return false;
    }
    forget(pid_);
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void ServerProcess::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    forget(pid_);
    pid_ = -1;
}

void stopServersOnSignals() {
    struct sigaction action {};
    action.sa_handler = killRunningAndExit;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
}

int runProgram(std::vector<std::string> args, const std::function<void()> &paused) {
    fflush(nullptr);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) return 127;
    if (child == 0) {
        execv(argv[0], argv.data());
        fprintf(stderr, "fvdemo: cannot run %s\n", argv[0]);
        _exit(127);
    }
    // Ended with the servers when this process is stopped by a signal.
    remember(child);
    struct Forget {
        pid_t pid;
        ~Forget() { forget(pid); }
    } forgotten{child};
    for (;;) {
        int status = 0;
        if (waitpid(child, &status, WUNTRACED) < 0) {
            if (errno == EINTR) continue;
            return 127;
        }
        if (WIFSTOPPED(status)) {
            if (paused) paused();
            fflush(nullptr);
            ::kill(child, SIGCONT);
            continue;
        }
        if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
        return WEXITSTATUS(status);
    }
}

std::string besideThisProgram(const char *name) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return name;
    self[n] = '\0';
    std::string path = self;
    const size_t slash = path.rfind('/');
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + name;
}

// A port drawn at random below the kernel's ephemeral range (32768 and up):
// a port the kernel handed out and took back could next go to some other
// process's outgoing connection before the lock server binds it.
int freeLoopbackPort() {
    static std::mt19937 draw(static_cast<unsigned>(getpid()) * 2654435761u ^
                             static_cast<unsigned>(
                                 std::chrono::steady_clock::now().time_since_epoch().count()));
    std::uniform_int_distribution<int> ports(20000, 32767);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int port = ports(draw);
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0) return 0;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        const bool free = bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        close(s);
        if (free) return port;
    }
    return 0;
}

}  // namespace demo
