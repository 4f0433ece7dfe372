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
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fileaccess/fnm_host.h"
#include "names/fns.h"
#include "transactions/flm.h"

namespace fvtest {

namespace {

// Runs real lock servers for tests in this process through a plug-in, in a forked child, or in a
// separate program started by exec. Plugin looks up the entry points once per process;
// ScopedInProcessLockServer sets the spool directory and arguments before start, and withdraws
// them only after stop. The forked variant builds that same object in its child and uses two
// pipes: one brings the port back, the closing of the other ends the server. A server that does
// not start throws nothing, so callers check started() or the returned process id.
struct Plugin {
    int (*start)(const char *, void (*)(void)) = nullptr;
    int (*stop)(int, int) = nullptr;
    void (*setSpool)(const char *) = nullptr;
    void (*setArguments)(int, const char *const *) = nullptr;
    Plugin() {
        void *handle = dlopen(FV_IPLS_PATH, RTLD_NOW);
        if (handle == nullptr) {
            ADD_FAILURE() << "cannot load the lock-server plug-in: " << dlerror();
            return;
        }
        start = reinterpret_cast<decltype(start)>(dlsym(handle, "flmStartInternalLS"));
        stop = reinterpret_cast<decltype(stop)>(dlsym(handle, "flmStopInternalLS"));
        setSpool = reinterpret_cast<decltype(setSpool)>(dlsym(handle, "flmIPLSSetSpoolDirectory"));
        setArguments = reinterpret_cast<decltype(setArguments)>(
            dlsym(handle, "flmIPLSSetStartArguments"));
    }
};

// The static is built on first use, so the plug-in is loaded only when a test needs it, and one
// load serves the whole process. The library is not closed again, which keeps the function
// pointers good.
Plugin &plugin() {
    static Plugin p;
    return p;
}

}  // namespace

// A port for a server a test starts later. It is drawn at random below the
// kernel's ephemeral range (32768 and up): a port the kernel handed out and
// took back would soon be handed to some other test's outgoing connection,
// and the server started on it would find it taken.
uint16_t freeLoopbackPort() {
    // Process id and clock together make test processes running side by side draw different ports;
    // the multiplication spreads neighbouring ids apart. Being static, the generator goes on with
    // its sequence at the next call.
    static std::mt19937 draw(static_cast<unsigned>(getpid()) * 2654435761u ^
                             static_cast<unsigned>(
                                 std::chrono::steady_clock::now().time_since_epoch().count()));
    std::uniform_int_distribution<int> ports(20000, 32767);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const uint16_t port = static_cast<uint16_t>(ports(draw));
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        // Binding is the probe: it fails when the port is taken. The socket is closed before the
        // port is returned, or the server could not bind it.
        const bool free = fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        if (fd >= 0) close(fd);
        if (free) return port;
    }
    ADD_FAILURE() << "no free loopback port below the ephemeral range";
    return 0;
}

ScopedInProcessLockServer::ScopedInProcessLockServer() {
    flmProcessInit();
    fnsProcessInit();
    // Without the plug-in the object stays unstarted; Plugin has already recorded a failed load.
    if (plugin().start == nullptr) return;
    port_ = freeLoopbackPort();
    host_ = fnmLocalHostName();
    boot_ = dir_.file("fed.boot");
    spool_ = dir_.path();
    std::string lockHost = host_ + ":" + std::to_string(port_);
    // The boot file has to exist before start(), which hands the plug-in only its path. The port
    // reaches the server through the lock host written here, as "host:port".
    if (fnsSetFdInfo(lockHost.c_str(), "dbh", "/dbs/sys.FDB", "jh", "/j", 7, 8192, boot_.c_str()) !=
        0) {
        ADD_FAILURE() << "cannot write the boot file";
        return;
    }
    start();
}

// port is used only for tcpHost_; the server is given just the boot file, so the two must name the
// same port.
ScopedInProcessLockServer::ScopedInProcessLockServer(const std::string &bootFile, uint16_t port,
                                                     const std::string &spool,
                                                     const std::string &serverProgram)
    : boot_(bootFile), spool_(spool), serverProgram_(serverProgram), port_(port) {
    flmProcessInit();
    fnsProcessInit();
    if (plugin().start == nullptr) return;
    host_ = fnmLocalHostName();
    start();
}

void ScopedInProcessLockServer::start() {
    // Set before the server starts and left set afterwards, for the whole process.
    setenv("FVLSREC_TEST_NO_WAIT", "1", 1);
    tcpHost_ = "127.0.0.1:" + std::to_string(port_);
    plugin().setSpool(spool_.c_str());
    const char *program = serverProgram_.c_str();
    // An empty serverProgram_ is passed as a count of 0, the same as the destructor's reset.
    plugin().setArguments(serverProgram_.empty() ? 0 : 1, &program);
    started_ = plugin().start(boot_.c_str(), nullptr) == 1;
    if (!started_) ADD_FAILURE() << "the in-process lock server did not start";
}

ScopedInProcessLockServer::~ScopedInProcessLockServer() {
    // stop is called only after a successful start, so an object whose server failed does not
    // report a second failure here.
    if (started_ && plugin().stop(0, 1) != 1) ADD_FAILURE() << "the lock server did not stop";
    // These pointers are null when the plug-in could not be loaded, and the destructor runs even
    // then.
    if (plugin().setSpool != nullptr) plugin().setSpool(nullptr);
    if (plugin().setArguments != nullptr) plugin().setArguments(0, nullptr);
    flmNukeConnForce(host_.c_str());
}

int startLockServerProcess(const std::string &bootFile, const std::string &spool,
                           const std::string &serverProgram) {
    int ready[2];
    if (pipe(ready) != 0) {
        ADD_FAILURE() << "no pipe for the lock-server process";
        return -1;
    }
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(ready[0]);
        close(ready[1]);
        ADD_FAILURE() << "the lock-server process could not be made";
        return -1;
    }
    if (pid == 0) {
        close(ready[0]);
        // The program's standard output becomes the pipe, on which the parent waits for its
        // "ready" line.
        if (dup2(ready[1], 1) < 0) _exit(127);
        close(ready[1]);
        std::vector<const char *> argv = {FVTEST_LOCKSERVER_PATH, bootFile.c_str(), spool.c_str()};
        if (!serverProgram.empty()) argv.push_back(serverProgram.c_str());
        argv.push_back(nullptr);
        execv(FVTEST_LOCKSERVER_PATH, const_cast<char *const *>(argv.data()));
        // Reached only when exec failed. The exit closes the pipe, so the parent reads end of file
        // and reports the failure.
        _exit(127);
    }
    // The parent must give up its own write end, or the read below would never see end of file
    // after the child died.
    close(ready[1]);
    std::string said;
    char c;
    while (said.find('\n') == std::string::npos && ::read(ready[0], &c, 1) == 1) said += c;
    close(ready[0]);
    // Anything but exactly this line counts as a failed start, including silence. The child is
    // then killed and also waited for, so that no zombie stays behind.
    if (said != "ready\n") {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        ADD_FAILURE() << "the lock-server process did not start: " << said;
        return -1;
    }
    return pid;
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
        // The child's copy of the write end must go, or its read on control would never end when
        // the parent closes its own.
        close(control[1]);
        // putenv keeps the pointer and makes no copy. settings is this constructor's own vector
        // and lives until the child's _exit, so the strings stay valid.
        for (std::string &setting : settings) putenv(setting.data());
        int status = 1;
        {
            ScopedInProcessLockServer server;
            // Port 0 tells the parent that the server did not start.
            uint16_t port = server.started() ? server.port() : 0;
            if (::write(ready[1], &port, sizeof port) == ssize_t(sizeof port)) {
                close(ready[1]);
                char byte;
                // Blocks until the parent closes its end, in its destructor or by dying.
                while (::read(control[0], &byte, 1) > 0) {
                }
                status = 0;
            }
        }
        // _exit runs no destructors, which is why the server sits in an inner block: it has been
        // stopped by the time this is reached.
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
        // The last such setting wins, and "*" keeps the loopback address. 13 is the length of
        // "FV_LS_LISTEN=".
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
        // WNOHANG returns 0 while the child still runs; 200 rounds of 50 ms give it about 10
        // seconds.
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

}  // namespace fvtest
