// The real in-process lock server for tests (ipls_server.h): the plug-in
// loaded, started from a boot file on a free loopback port, and stopped.
#include "ipls_server.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "fileaccess/fnm_host.h"
#include "names/fns.h"
#include "transactions/flm.h"

namespace fvtest {

namespace {

struct Plugin {
    int (*start)(const char *, void (*)(void)) = nullptr;
    int (*stop)(int, int) = nullptr;
    void (*setSpool)(const char *) = nullptr;
    Plugin() {
        void *handle = dlopen(FV_IPLS_PATH, RTLD_NOW);
        if (handle == nullptr) {
            ADD_FAILURE() << "cannot load the lock-server plug-in: " << dlerror();
            return;
        }
        start = reinterpret_cast<decltype(start)>(dlsym(handle, "flmStartInternalLS"));
        stop = reinterpret_cast<decltype(stop)>(dlsym(handle, "flmStopInternalLS"));
        setSpool = reinterpret_cast<decltype(setSpool)>(dlsym(handle, "flmIPLSSetSpoolDirectory"));
    }
};

Plugin &plugin() {
    static Plugin p;
    return p;
}

}  // namespace

uint16_t freeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) != 0)
        a.sin_port = 0;
    close(fd);
    return ntohs(a.sin_port);
}

ScopedInProcessLockServer::ScopedInProcessLockServer() {
    flmProcessInit();
    fnsProcessInit();
    if (plugin().start == nullptr) return;
    port_ = freeLoopbackPort();
    host_ = fnmLocalHostName();
    boot_ = dir_.file("fed.boot");
    spool_ = dir_.path();
    std::string lockHost = host_ + ":" + std::to_string(port_);
    if (fnsSetFdInfo(lockHost.c_str(), "dbh", "/dbs/sys.FDB", "jh", "/j", 7, 8192, boot_.c_str()) !=
        0) {
        ADD_FAILURE() << "cannot write the boot file";
        return;
    }
    start();
}

ScopedInProcessLockServer::ScopedInProcessLockServer(const std::string &bootFile, uint16_t port,
                                                     const std::string &spool)
    : boot_(bootFile), spool_(spool), port_(port) {
    flmProcessInit();
    fnsProcessInit();
    if (plugin().start == nullptr) return;
    host_ = fnmLocalHostName();
    start();
}

void ScopedInProcessLockServer::start() {
    tcpHost_ = "127.0.0.1:" + std::to_string(port_);
    plugin().setSpool(spool_.c_str());
    started_ = plugin().start(boot_.c_str(), nullptr) == 1;
    if (!started_) ADD_FAILURE() << "the in-process lock server did not start";
}

ScopedInProcessLockServer::~ScopedInProcessLockServer() {
    if (started_ && plugin().stop(0, 1) != 1) ADD_FAILURE() << "the lock server did not stop";
    if (plugin().setSpool != nullptr) plugin().setSpool(nullptr);
    flmNukeConnForce(host_.c_str());
}

ForkedLockServer::ForkedLockServer(std::vector<std::string> settings) {
    int ready[2], control[2];
    if (pipe(ready) != 0) return;
    if (pipe(control) != 0) {
        close(ready[0]);
        close(ready[1]);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        close(ready[0]);
        close(control[1]);
        for (std::string &setting : settings) putenv(setting.data());
        int status = 1;
        {
            ScopedInProcessLockServer server;
            uint16_t port = server.started() ? server.port() : 0;
            if (::write(ready[1], &port, sizeof port) == ssize_t(sizeof port)) {
                close(ready[1]);
                char byte;
                while (::read(control[0], &byte, 1) > 0) {
                }
                status = 0;
            }
        }
        _exit(status);
    }
    close(ready[1]);
    close(control[0]);
    control_ = control[1];
    uint16_t port = 0;
    if (pid_ > 0 && ::read(ready[0], &port, sizeof port) == ssize_t(sizeof port) && port != 0) {
        port_ = port;
        // The address it listens on, when the settings name one.
        std::string address = "127.0.0.1";
        for (const std::string &setting : settings)
            if (setting.rfind("FV_LS_LISTEN=", 0) == 0 && setting != "FV_LS_LISTEN=*")
                address = setting.substr(13);
        tcpHost_ = address + ":" + std::to_string(port);
    } else {
        ADD_FAILURE() << "the second lock server did not start";
    }
    close(ready[0]);
}

ForkedLockServer::~ForkedLockServer() {
    if (control_ != -1) close(control_);
    if (pid_ <= 0) return;
    // Its server stops at once; a child that hangs is killed.
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

}  // namespace fvtest
