// runInChild and runTestInNewProcess (fvtest.h): run a test body in a
// forked child, or a test of this program in a new process, and collect
// its exit status and its standard output and error.
#include "fvtest.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

namespace fvtest {

namespace {

void drain(int outFd, int errFd, std::string &out, std::string &err) {
    struct pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    int open = 2;
    char buffer[4096];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? out : err).append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

}  // namespace

namespace {

// The parent's half of a child started with its output on the pipes: reads
// both to their end, then waits for the child.
ChildResult collect(pid_t pid, int outPipe[2], int errPipe[2]) {
    ChildResult result;
    close(outPipe[1]);
    close(errPipe[1]);
    drain(outPipe[0], errPipe[0], result.out, result.err);
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signaled = true;
        result.signal = WTERMSIG(status);
    }
    return result;
}

// In the child: standard output and error onto the pipes.
void redirect(int outPipe[2], int errPipe[2]) {
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    close(outPipe[0]);
    close(outPipe[1]);
    close(errPipe[0]);
    close(errPipe[1]);
}

// Forks a child with its standard output and error on pipes, runs inChild
// there (which must not return), and collects the child's end.
ChildResult forkAndCollect(const std::function<void()> &inChild) {
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) {
        ADD_FAILURE() << "pipe failed";
        return ChildResult();
    }
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return ChildResult();
    }
    if (pid == 0) {
        redirect(outPipe, errPipe);
        inChild();
        _exit(127);
    }
    return collect(pid, outPipe, errPipe);
}

}  // namespace

ChildResult runInChild(const std::function<void()> &body) {
    return forkAndCollect([&] {
        body();
        std::fflush(nullptr);
        _exit(0);
    });
}

ChildResult runTestInNewProcess(const std::string &test, const std::vector<std::string> &settings) {
    // Argument and environment arrays, made before the fork.
    const std::string filter = "--gtest_filter=" + test;
    std::vector<std::string> environment;
    auto overridden = [&](const char *entry) {
        const char *eq = std::strchr(entry, '=');
        const std::string name(entry, eq != nullptr ? size_t(eq - entry) : std::strlen(entry));
        if (name == kChildTestVariable) return true;
        for (const std::string &s : settings)
            if (s.compare(0, name.size() + 1, name + "=") == 0) return true;
        return false;
    };
    for (char **e = environ; e != nullptr && *e != nullptr; ++e)
        if (!overridden(*e)) environment.push_back(*e);
    environment.push_back(std::string(kChildTestVariable) + "=" + test);
    environment.insert(environment.end(), settings.begin(), settings.end());
    std::vector<char *> envp;
    for (std::string &e : environment) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    std::string filterArg = filter;
    char *argv[] = {self, &filterArg[0], nullptr};

    // Only async-signal-safe calls in the child until the exec.
    return forkAndCollect([&] { execve(self, argv, envp.data()); });
}

namespace {

std::string describeExit(int code, const char *(*meaning)(int)) {
    std::string text = "exited " + std::to_string(code);
    const char *why = meaning != nullptr ? meaning(code) : nullptr;
    if (why != nullptr) text += std::string(" (") + why + ")";
    return text;
}

std::string describeSignal(int signal) {
    const char *name = sigabbrev_np(signal);
    return "killed by signal " + std::to_string(signal) +
           (name != nullptr ? std::string(" (SIG") + name + ")" : std::string());
}

}  // namespace

std::string describeChildEnd(int waitStatus, const char *(*meaning)(int)) {
    if (WIFEXITED(waitStatus)) return describeExit(WEXITSTATUS(waitStatus), meaning);
    if (WIFSIGNALED(waitStatus)) return describeSignal(WTERMSIG(waitStatus));
    return "wait status " + std::to_string(waitStatus);
}

std::string describeChildEnd(const ChildResult &child, const char *(*meaning)(int)) {
    if (child.exited) return describeExit(child.exitStatus, meaning);
    if (child.signaled) return describeSignal(child.signal);
    return "no status (the child was not started or not waited for)";
}

}  // namespace fvtest
