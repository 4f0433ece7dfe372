// The data server program for tests (fvams_process.h).
#include "fvams_process.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "messaging/fnm_diz.h"

namespace fvtest {

FvamsProcess::FvamsProcess(std::vector<std::string> roots, std::string state, std::string log)
    : roots_(std::move(roots)), state_(std::move(state)), log_(std::move(log)) {}

FvamsProcess::~FvamsProcess() {
    if (pid_ > 0) kill();
}

std::string FvamsProcess::host() const {
    // The address it listens on, when a test names one.
    std::string address = "127.0.0.1";
    for (size_t i = 0; i + 1 < arguments_.size(); ++i)
        if (arguments_[i] == "--listen" && arguments_[i + 1] != "*") address = arguments_[i + 1];
    return address + ":" + std::to_string(port_);
}

std::string FvamsProcess::logText() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool FvamsProcess::start() {
    error_.clear();
#ifndef FVFS_POWER_DIR
    // Built without the power-loss plug-in (the benchmarks' tree, which
    // builds no tests): a server that should lose its power is not started.
    if (powerLoss_) {
        error_ = "built without the power-loss plug-in";
        return false;
    }
#endif
    int out[2];
    if (pipe(out) != 0) return false;
    // FVTEST_FVAMS runs another build of the program (an older one, to
    // show what a test finds there).
    const char *program = getenv("FVTEST_FVAMS");
    std::vector<std::string> args = {program != nullptr && program[0] != '\0' ? program : FVAMS_PATH};
    for (const std::string &root : roots_) {
        args.push_back("--root");
        args.push_back(root);
    }
    args.insert(args.end(), {"--port", std::to_string(port_), "--state", state_, "--log", log_});
    for (const std::string &a : arguments_)
        if (!(a.empty() && !args.empty() && args.back() == "--user")) args.push_back(a);
        else args.pop_back();
    // Tests that run as root keep the server as root, unless a test names
    // the account itself ("--user" followed by "" names none at all): the
    // server refuses root without one.
    if (geteuid() == 0 &&
        std::find(arguments_.begin(), arguments_.end(), "--user") == arguments_.end())
        args.insert(args.end(), {"--user", "root"});
    std::vector<std::string> settings = environment_;
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        // The server goes with the test process, also when that crashes.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(1);
#ifdef FVFS_POWER_DIR
        if (powerLoss_) setenv("LD_LIBRARY_PATH", FVFS_POWER_DIR, 1);
#endif
        dup2(out[1], 1);
        if (chdir(state_.c_str()) != 0) _exit(126);
        for (std::string &setting : settings) putenv(setting.data());
        ::close(out[0]);
        ::close(out[1]);
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    ::close(out[1]);
    // The server prints "fvams ready on HOST:PORT" once it listens.
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    const size_t colon = line.rfind(':');
    if (line.rfind("fvams ready on ", 0) != 0 || colon == std::string::npos) {
        error_ = "fvams did not start: " + line + "\n" + logText();
        kill();
        return false;
    }
    port_ = unsigned(std::stoul(line.substr(colon + 1)));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        if (fnmDizIsCurrentlyRunning(host().c_str()) != 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    error_ = "fvams does not answer on " + host();
    return false;
}

bool FvamsProcess::waitExit(int seconds) {
    if (pid_ <= 0) return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool FvamsProcess::waitKilled(int seconds) {
    if (pid_ <= 0) return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFSIGNALED(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void FvamsProcess::losePowerAtNextSync() {
    if (pid_ > 0) ::kill(pid_, SIGUSR1);
}

void FvamsProcess::losePowerNow() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGUSR2);
    if (!waitKilled(30)) kill();
}

bool FvamsProcess::stop() {
    if (pid_ <= 0) return false;
    ::kill(pid_, SIGTERM);
    if (waitExit(30)) return true;
    kill();
    return false;
}

void FvamsProcess::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::unique_ptr<FvamsProcess> fvamsUnder(const std::string &base) {
    mkdir(base.c_str(), 0755);
    mkdir((base + "/root").c_str(), 0755);
    mkdir((base + "/state").c_str(), 0755);
    return std::unique_ptr<FvamsProcess>(
        new FvamsProcess({base + "/root"}, base + "/state", base + ".log"));
}

}  // namespace fvtest
