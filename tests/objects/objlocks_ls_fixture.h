// Two processes at the real in-process lock server, which runs in a
// process of its own: a holder process takes a lock and keeps its
// transaction open until told to commit, while the test process asks for a
// conflicting one. Used by the object-lock tests of the object manager and
// of the handles.
#ifndef FV_TESTS_OBJECTS_OBJLOCKS_LS_FIXTURE_H
#define FV_TESTS_OBJECTS_OBJLOCKS_LS_FIXTURE_H

#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "ipls_server.h"
#include "objlocks_fixture.h"
#include "fileaccess/fnm_host.h"
#include "transactions/fsm_lock.h"

namespace objlocks {

// A forked process, killed and reaped when the test ends early.
struct Child {
    pid_t pid = -1;
    int toChild = -1, fromChild = -1;
    void kill() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            int status;
            waitpid(pid, &status, 0);
            pid = -1;
        }
        for (int *fd : {&toChild, &fromChild})
            if (*fd >= 0) close(*fd), *fd = -1;
    }
    ~Child() { kill(); }
    // Waits for one byte from the child (at most ms); 0 when none came.
    char receive(int ms) const {
        struct pollfd p = {fromChild, POLLIN, 0};
        if (poll(&p, 1, ms) != 1) return 0;
        char c = 0;
        return read(fromChild, &c, 1) == 1 ? c : 0;
    }
    void send(char c) const { ASSERT_EQ(write(toChild, &c, 1), 1); }
    int exitStatus() {
        int status = 0;
        if (waitpid(pid, &status, 0) != pid) return -1;
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

// In a forked server process: it is killed when the test process ends,
// also when that one crashes before its fixture could stop it.
inline void endWithParent() {
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
}

inline const char *holderName() { return "holder"; }

// Base (a fixture with a system database) with the in-process lock server
// running in a process of its own and a holder process that takes locks
// in a transaction it keeps open until told to commit.
template <class Base> class WithLockServer : public Base {
protected:
    WithLockServer() {
        port = fvtest::freeLoopbackPort();
        this->lockHost = std::string(fnmLocalHostName()) + ":" + std::to_string(port);
    }
    void TearDown() override {
        holder.kill();
        Base::TearDown();
        server.kill();
    }

    void startServer() {
        // A server started again keeps the spool directory of the last.
        const std::string spool = this->dir.file("spool");
        ASSERT_TRUE(mkdir(spool.c_str(), 0755) == 0 || errno == EEXIST);
        if (serverAlone) {
            server.pid = fvtest::startLockServerProcess(this->bootFile, spool, serverProgram);
            ASSERT_GT(server.pid, 0) << "the lock server did not start";
            return;
        }
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        fflush(nullptr);
        server.pid = fork();
        ASSERT_GE(server.pid, 0);
        if (server.pid == 0) {
            endWithParent();
            close(ready[0]);
            fvtest::ScopedInProcessLockServer s(this->bootFile, port, spool, serverProgram);
            const char answer = s.started() ? 'R' : 'F';
            if (write(ready[1], &answer, 1) != 1) _exit(1);
            for (;;) pause();
        }
        close(ready[1]);
        server.fromChild = ready[0];
        ASSERT_EQ(server.receive(20000), 'R') << "the lock server did not start";
    }

    // Set before startServer: the server runs in a process that does
    // nothing else (fvtest::startLockServerProcess) rather than in a child
    // of this one; its recovery program is the one beside serverProgram
    // when that is given, else the one beside the plug-in.
    bool serverAlone = false;
    std::string serverProgram;

    // The holder: boots with locking on, runs take in a transaction, says
    // 'H' (or 'F' when take failed), waits for 'G', waits a moment; when
    // then is given runs it and says 'I' (or 'F'); says 'B' and commits.
    void startHolder(const std::function<bool()> &take,
                     const std::function<bool()> &then = nullptr) {
        int down[2], up[2];
        ASSERT_EQ(pipe(down), 0);
        ASSERT_EQ(pipe(up), 0);
        fflush(nullptr);
        holder.pid = fork();
        ASSERT_GE(holder.pid, 0);
        if (holder.pid == 0) {
            close(down[1]);
            close(up[0]);
            auto say = [&](char c) {
                if (c == 'F') fprintf(stderr, "holder:\n%s", this->errors().c_str());
                if (write(up[1], &c, 1) != 1) _exit(3);
            };
            fomLock();
            fsmLock();
            fsmSetLockReqCtrl(30);
            int32_t id = 0;
            uint32_t fd = 0;
            if (fomBeginTran(&id, 0, 0) != fomSuccess ||
                fomGetFDID(nullptr, this->bootFile.c_str(), &fd, fomDBModeUpdate, nullptr) !=
                    fomSuccess) {
                say('F');
                _exit(2);
            }
            signalled().clear();
            say(take() ? 'H' : 'F');
            char go = 0;
            if (read(down[0], &go, 1) != 1) _exit(4);
            usleep(300 * 1000);
            if (then) say(then() ? 'I' : 'F');
            say('B');
            this->releaseObjects();
            if (fomCommitTran(0, 0) == fomSuccess) _exit(0);
            fprintf(stderr, "holder's end:\n%s", this->errors().c_str());
            _exit(5);
        }
        close(down[0]);
        close(up[1]);
        holder.toChild = down[1];
        holder.fromChild = up[0];
        ASSERT_EQ(holder.receive(20000), 'H') << "the holder did not take its lock";
    }

    // This process's transaction at the lock server.
    void beginHere() {
        this->locking = true;
        ASSERT_NO_FATAL_FAILURE(this->bootAndBegin(fomDBModeUpdate));
        fsmSetLockReqCtrl(30);
    }

    uint16_t port = 0;
    Child server, holder;
};

class TwoProcesses : public WithLockServer<ObjectsFixture> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ObjectsFixture::SetUp());
        object = create();
        ASSERT_NO_FATAL_FAILURE(commit());
        // No transaction of this process is open while others start.
        releaseObjects();
        ASSERT_EQ(fomAbortTran(0), fomSuccess) << errors();
        ASSERT_NO_FATAL_FAILURE(startServer());
    }

    fsmOID object{};
};

}  // namespace objlocks

#endif
