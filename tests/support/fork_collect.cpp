// runInChild (fvtest.h): runs a test body in a forked child and collects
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

ChildResult runInChild(const std::function<void()> &body) {
    ChildResult result;
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) {
        ADD_FAILURE() << "pipe failed";
        return result;
    }
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return result;
    }
    if (pid == 0) {
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        close(outPipe[0]);
        close(outPipe[1]);
        close(errPipe[0]);
        close(errPipe[1]);
        body();
        std::fflush(nullptr);
        _exit(0);
    }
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
