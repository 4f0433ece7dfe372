// The federation tools end to end, each a process of its own on scratch
// directories: fvnewfd's federation used by C++ processes; its refusals;
// the demo's federation dumped, tidied, changed, copied, deleted, restored
// from the copy with fvinstallfd and checked by the demo, its database
// copied, attached, moved and deleted, once without a lock server and once
// with one in its own process; locking for maintenance.
#include <gtest/gtest.h>

#include <errno.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "admin/fdc.h"
#include "admin_tools.h"
#include "demo/demo_session.h"
#include "fileaccess/fnm_host.h"
#include "fvtest.h"
#include "ipls_server.h"
#include "objects/fom_boot.h"
#include "objects/fom_newdb.h"
#include "objects/fom_tran.h"
#include "transactions/fsm_lock.h"

namespace {

using fvtools::contains;
using fvtools::exists;
using fvtools::runTool;
using fvtools::ToolRun;

// Every occurrence of from in text replaced by to.
std::string replaced(std::string text, const std::string &from, const std::string &to) {
    if (from.empty()) return text;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

size_t count(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The value of key in a boot file's text.
std::string bootValue(const std::string &bootFile, const std::string &key) {
    std::smatch m;
    const std::string text = fvtools::readFile(bootFile);
    return std::regex_search(text, m, std::regex(key + "=([^\n]*)")) ? m[1].str() : "";
}

// Runs a program (the demo) as a process; its exit status.
int runProgram(std::vector<std::string> args, std::string *output = nullptr) {
    fvtest::ChildResult child = fvtest::runInChild([&] {
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        setenv("FVLSREC_TEST_NO_WAIT", "1", 1);
        execv(argv[0], argv.data());
        _exit(127);
    });
    if (output != nullptr) *output = child.out + child.err;
    return child.exited ? child.exitStatus : -1;
}

class FederationTools : public fvtest::TempDirTest {
protected:
    ~FederationTools() override { stopLockServer(); }

    // A lock server in a process of its own, started from bootFile (its
    // lock host names this host or loopback and a port).
    void startLockServer(const std::string &bootFile) {
        const std::string spool = dir.file("spool");
        mkdir(spool.c_str(), 0755);
        lockServer = fvtest::startLockServerProcess(bootFile, spool + "/");
        ASSERT_GT(lockServer, 0);
    }
    void stopLockServer() {
        if (lockServer <= 0) return;
        kill(lockServer, SIGTERM);
        waitpid(lockServer, nullptr, 0);
        lockServer = -1;
    }

    // The tool's arguments, with -nolock first when no lock server runs.
    std::vector<std::string> with(std::vector<std::string> args) const {
        if (!withLockServer) args.insert(args.begin(), "-nolock");
        return args;
    }
    ToolRun tool(const std::string &name, const std::vector<std::string> &args) {
        return runTool(name, with(args), dir.path());
    }

    std::string sub(const std::string &name) {
        const std::string path = dir.file(name);
        mkdir(path.c_str(), 0755);
        return path;
    }

    void endToEnd();

    int lockServer = -1;
    bool withLockServer = false;
};

// ---- fvnewfd ------------------------------------------------------------------------------

// A federation made by fvnewfd is one C++ processes use: one makes a
// database in it, another finds it.
TEST_F(FederationTools, NewFederationIsUsedByCxxProcesses) {
    demo::Place place;
    place.dir = dir.path();
    ToolRun made = runTool("fvnewfd",
                           {"-nolock", "-lockserver", "127.0.0.1:1", "-fdnumber", "12", "-pagesize",
                            "16384", "-fdfile", "plant.fdb", place.bootFile()},
                           dir.path());
    ASSERT_EQ(made.status, 0) << made.describe();
    EXPECT_EQ(bootValue(place.bootFile(), "fvFDNumber"), "12");
    EXPECT_EQ(bootValue(place.bootFile(), "fvPageSize"), "16384");
    EXPECT_EQ(bootValue(place.bootFile(), "fvFDDBFileName"), dir.file("plant.fdb"));
    EXPECT_EQ(bootValue(place.bootFile(), "fvJNLPath"), dir.path());
    EXPECT_TRUE(exists(dir.file("plant.fdb")));

    fvtest::ChildResult fill = fvtest::runInChild([&] {
        try {
            demo::startKernel(place, false);
            demo::Transaction t;
            t.start(fvcUpdate);
            fpiHandle<fvFDObj> fd = demo::openFederation(place, fvcUpdate, false);
            demo::createDatabase(fd, "orders");
            t.commit();
        } catch (const demo::Failure &) {
            _exit(1);
        }
        _exit(0);
    });
    ASSERT_TRUE(fill.exited && fill.exitStatus == 0) << fill.err;
    fvtest::ChildResult read = fvtest::runInChild([&] {
        try {
            demo::startKernel(place, false);
            demo::Transaction t;
            t.start(fvcRead);
            fpiHandle<fvFDObj> fd = demo::openFederation(place, fvcRead, false);
            demo::openDatabase(fd, "orders", fvcRead);
            t.commit();
        } catch (const demo::Failure &) {
            _exit(1);
        }
        _exit(0);
    });
    EXPECT_TRUE(read.exited && read.exitStatus == 0) << read.err;
}

// An existing boot file is refused with 2946 and stays as it was; when the
// federation file cannot be written, no boot file is left behind.
TEST_F(FederationTools, NewFederationRefusalsLeaveNoBootFileBehind) {
    const std::string boot = dir.file("plant.boot");
    ASSERT_EQ(
        runTool("fvnewfd", {"-nolock", "-lockserver", "127.0.0.1:1", boot}, dir.path()).status, 0);
    const auto before = fvtools::snapshot(dir.path());
    ToolRun again = runTool("fvnewfd", {"-nolock", "-fdnumber", "3", boot}, dir.path());
    EXPECT_EQ(again.status, 1) << again.describe();
    EXPECT_TRUE(contains(again.err, "fvnewfd : ** Error #2946")) << again.err;
    EXPECT_TRUE(fvtools::snapshot(dir.path()) == before);

    const std::string other = dir.file("other.boot");
    ToolRun unwritable = runTool("fvnewfd",
                                 {"-nolock", "-lockserver", "127.0.0.1:1", "-fdfile",
                                  dir.file("missing/other.FDDB"), other},
                                 dir.path());
    EXPECT_EQ(unwritable.status, 1) << unwritable.describe();
    EXPECT_TRUE(contains(unwritable.err, "fvnewfd : ")) << unwritable.err;
    EXPECT_FALSE(exists(other));
    EXPECT_TRUE(fvtools::snapshot(dir.path()) == before);
}

// ---- End to end -----------------------------------------------------------------------------

// The dump of the demo's federation in directory a, with placeholders.
const char kDemoDump[] =
    "FD Name   = fvdemo\n"
    "FD ID     = <N>\n"
    "FD File   = <DIR>/a/fvdemo.fdb\n"
    "Boot File = <DIR>/a/fvdemo.boot\n"
    "Jnl Dir   = <DIR>/a\n"
    "Lock Host = <LOCKHOST>\n"
    "\n"
    "DB Name   = fvdemo\n"
    "DB ID     = 2\n"
    "DB Read Only = no\n"
    "DB Image  = <DIR>/a/fvdemo.fvdemo.DB\n"
    "\n";

void FederationTools::endToEnd() {
    const std::string a = sub("a"), b = sub("b"), c = dir.file("c"), d = sub("d");
    const std::string bootA = a + "/fvdemo.boot", bootC = c + "/fvdemo.boot";
    std::string said;
    ASSERT_EQ(runProgram({FVDEMO_PATH, a, "--objects", "1000"}, &said), 0) << said;
    const std::string lockHost = bootValue(bootA, "fvLockServerName");
    ASSERT_FALSE(lockHost.empty());
    if (withLockServer) {
        ASSERT_NO_FATAL_FAILURE(startLockServer(bootA));
    }
    auto placeholders = [&](std::string text) {
        text = replaced(text, dir.path(), "<DIR>");
        return replaced(text, lockHost, "<LOCKHOST>");
    };

    ToolRun dump = tool("fvdumpcatalog", {bootA});
    ASSERT_EQ(dump.status, 0) << dump.describe();
    EXPECT_EQ(placeholders(dump.out), replaced(kDemoDump, "<N>", "1"));
    // One partition with its number; names as host::path without labels.
    ToolRun partition = tool("fvdumpcatalog", {"-ap", "fvdemo", bootA});
    std::string withNumber = replaced(kDemoDump, "<N>", "1");
    withNumber.insert(withNumber.size() - 1, "AP ID     = 65535\n");
    EXPECT_EQ(placeholders(partition.out), withNumber);
    ToolRun hostPaths = tool("fvdumpcatalog", {"-hostpath", "-nolabels", bootA});
    const std::string host = std::string(fnmLocalHostName()) + "::<DIR>/a";
    EXPECT_EQ(placeholders(hostPaths.out), host + "/fvdemo.fdb\n" + host + "/fvdemo.boot\n" + host +
                                               "\n" + host + "/fvdemo.fvdemo.DB\n");

    // Every file tidied: the database and the federation's own file.
    ToolRun tidy = tool("fvtidy", {bootA});
    ASSERT_EQ(tidy.status, 0) << tidy.describe();
    EXPECT_EQ(count(tidy.out, "*Tidied*"), 2u) << tidy.out;
    EXPECT_EQ(count(tidy.out, "*Tidied*"), count(tidy.out, "File Path")) << tidy.out;

    ToolRun change = tool("fvchangefd", {"-fdnumber", "7", bootA});
    ASSERT_EQ(change.status, 0) << change.describe();
    dump = tool("fvdumpcatalog", {bootA});
    EXPECT_EQ(placeholders(dump.out), replaced(kDemoDump, "<N>", "7"));

    ToolRun copy = tool("fvcopyfd", {bootA, b});
    ASSERT_EQ(copy.status, 0) << copy.describe();
    EXPECT_TRUE(exists(b + "/fvdemo.boot") && exists(b + "/fvdemo.fdb") &&
                exists(b + "/fvdemo.fvdemo.DB"));

    ToolRun gone = tool("fvdeletefd", {"-force", bootA});
    ASSERT_EQ(gone.status, 0) << gone.describe();
    for (const char *suffix : {".DB", ".boot", ".JNL", ".fdb"})
        EXPECT_EQ(fvtools::filesEndingIn(a, suffix), std::vector<std::string>()) << suffix;

    // The copy, moved to a third directory, made usable there.
    ASSERT_EQ(rename(b.c_str(), c.c_str()), 0);
    std::vector<std::string> install = {bootC};
    if (withLockServer) install = {"-lockserver", lockHost, bootC};
    ToolRun installed = tool("fvinstallfd", install);
    ASSERT_EQ(installed.status, 0) << installed.describe();
    ASSERT_EQ(runProgram({FVDEMO_PATH, c, "--step", "3", "--objects", "1000", "--expect-stage",
                          "2"},
                         &said),
              0)
        << said;
    dump = tool("fvdumpcatalog", {"-nolabels", bootC});
    EXPECT_EQ(placeholders(dump.out),
              "<DIR>/c/fvdemo.fdb\n<DIR>/c/fvdemo.boot\n<DIR>/c\n"
              "<DIR>/c/fvdemo.fvdemo.DB\n");

    // A copy of the database attached under a new name; its file moved by
    // hand and found again; then deleted with its file.
    ToolRun copied = tool("fvcopydb", {bootC, "fvdemo", c + "/second.DB"});
    ASSERT_EQ(copied.status, 0) << copied.describe();
    ToolRun attached = tool("fvattachdb", {"-name", "second", bootC, c + "/second.DB"});
    ASSERT_EQ(attached.status, 0) << attached.describe();
    dump = tool("fvdumpcatalog", {bootC});
    EXPECT_TRUE(contains(dump.out, "DB Name   = second\n")) << dump.out;
    EXPECT_TRUE(contains(placeholders(dump.out), "DB Image  = <DIR>/c/second.DB\n")) << dump.out;

    ASSERT_EQ(rename((c + "/second.DB").c_str(), (d + "/second.DB").c_str()), 0);
    ToolRun lost = tool("fvtidy", {bootC, "second"});
    EXPECT_EQ(lost.status, 1) << lost.describe();
    ToolRun moved = tool("fvchangedb",
                         {"-host", fnmLocalHostName(), "-path", d + "/second.DB", bootC, "second"});
    ASSERT_EQ(moved.status, 0) << moved.describe();
    ToolRun found = tool("fvtidy", {bootC, "second"});
    EXPECT_EQ(found.status, 0) << found.describe();
    EXPECT_EQ(count(found.out, "*Tidied*"), 1u) << found.out;

    ToolRun deleted = tool("fvdeletedb", {"-force", bootC, "second"});
    ASSERT_EQ(deleted.status, 0) << deleted.describe();
    EXPECT_EQ(deleted.err, "");
    EXPECT_FALSE(exists(d + "/second.DB"));
    dump = tool("fvdumpcatalog", {bootC});
    EXPECT_FALSE(contains(dump.out, "second")) << dump.out;
    ASSERT_EQ(runProgram({FVDEMO_PATH, c, "--step", "3", "--objects", "1000", "--expect-stage",
                          "2"},
                         &said),
              0)
        << said;
}

TEST_F(FederationTools, EndToEndWithoutALockServer) {
    withLockServer = false;
    endToEnd();
}

TEST_F(FederationTools, EndToEndWithALockServerProcess) {
    withLockServer = true;
    endToEnd();
}

// ---- Locking for maintenance ----------------------------------------------------------------

// Whether a process of another user (the real user id nobody, the
// effective one kept for the files) can open the federation for update and
// make a database in it, without waiting for a lock: its exit status. The
// lock client takes the user from a session's start, so the child works in
// a session made after it became the other user.
int otherUserUpdates(const std::string &bootFile, const std::string &d, const char *database) {
    fvtest::ChildResult child = fvtest::runInChild([&] {
        if (setresuid(65534, 0, 0) != 0) _exit(80);
        fvtest::ThreadSession session;
        fdcAppInit("other", nullptr);
        if (fdcInit() != 0) _exit(81);
        fsmSetLockReqCtrl(0);
        int fd = 0;
        if (fdcBeginTran(0, 1) != 0 || fdcGetFDID(bootFile.c_str(), &fd, 2) != 0) _exit(1);
        int32_t weight = 1;
        if (fomNewDB(uint32_t(fd), fomGetBootLFDID(), database, "", d.c_str(), nullptr, 0, 0,
                     &weight, 0) == 0) {
            fdcAbortTran();
            _exit(1);
        }
        _exit(fdcAppEnd(1, 0) == 0 ? 0 : 1);
    });
    return child.exited ? child.exitStatus : -1;
}

// fvlockfd reserves the federation at its lock server (a process of its
// own): another user cannot update it until fvunlockfd gives it back; a
// second fvunlockfd finds no lock file (2805). -nolock is refused while
// the lock server answers.
TEST_F(FederationTools, LockKeepsOtherUsersOutUntilTheUnlock) {
    withLockServer = true;
    fvtest::ForkedLockServer server;
    ASSERT_TRUE(server.started());
    const std::string boot = dir.file("plant.boot");
    ASSERT_EQ(runTool("fvnewfd", {"-fdnumber", "7", "-lockserver", server.tcpHost(), boot},
                      dir.path())
                  .status,
              0);
    // Running without the lock server is refused while it answers.
    ToolRun noLock = runTool("fvdumpcatalog", {"-nolock", boot}, dir.path());
    EXPECT_EQ(noLock.status, 1) << noLock.describe();
    EXPECT_TRUE(contains(noLock.err, "#2926: fvdumpcatalog : You must terminate the Lock Server"))
        << noLock.err;
    EXPECT_EQ(noLock.out, "");

    const bool otherUser = getuid() == 0;
    if (otherUser) {
        ASSERT_EQ(otherUserUpdates(boot, dir.path(), "before"), 0);
    }

    ToolRun lock = tool("fvlockfd", {boot});
    ASSERT_EQ(lock.status, 0) << lock.describe();
    EXPECT_TRUE(exists(dir.file("plant.LCK")));
    if (otherUser) {
        EXPECT_NE(otherUserUpdates(boot, dir.path(), "during"), 0);
    }

    ToolRun unlock = tool("fvunlockfd", {boot});
    ASSERT_EQ(unlock.status, 0) << unlock.describe();
    EXPECT_FALSE(exists(dir.file("plant.LCK")));
    if (otherUser) {
        EXPECT_EQ(otherUserUpdates(boot, dir.path(), "after"), 0);
    }

    ToolRun again = tool("fvunlockfd", {boot});
    EXPECT_EQ(again.status, 1) << again.describe();
    EXPECT_TRUE(contains(again.err, "fvunlockfd : ** Error #2805")) << again.err;
}

// ---- Deleting without a terminal -------------------------------------------------------------

// Without a terminal and without -force, fvdeletefd and fvdeletedb refuse
// (exit 1) and delete nothing.
TEST_F(FederationTools, DeletionWithoutATerminalNeedsForce) {
    const std::string boot = dir.file("plant.boot");
    ASSERT_EQ(
        runTool("fvnewfd", {"-nolock", "-lockserver", "127.0.0.1:1", boot}, dir.path()).status, 0);
    const auto before = fvtools::snapshot(dir.path());
    for (const auto &line : std::vector<std::vector<std::string>>{{"fvdeletefd", boot},
                                                                  {"fvdeletefd", "-keepboot", boot},
                                                                  {"fvdeletedb", boot, "plant"}}) {
        ToolRun refused = tool(line[0], std::vector<std::string>(line.begin() + 1, line.end()));
        EXPECT_EQ(refused.status, 1) << line[0] << refused.describe();
        EXPECT_TRUE(contains(refused.err, "-force")) << refused.err;
        EXPECT_TRUE(fvtools::snapshot(dir.path()) == before) << line[0];
    }
}

// Runs tool with args on a terminal of its own (a pseudo-terminal as its
// standard input, output and error) in directory cwd, answering its
// question with answer: its exit status and everything it wrote.
int onTerminal(const std::string &tool, std::vector<std::string> args, const std::string &cwd,
               const std::string &answer, std::string *said) {
    const std::string path = fvtools::toolPath(tool);
    args.insert(args.begin(), path);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const std::string tmp = "TMPDIR=" + cwd;
    fflush(nullptr);
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0) return -1;
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        putenv(const_cast<char *>(tmp.c_str()));
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    bool answered = false;
    char buffer[512];
    for (;;) {
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EIO once the tool has closed the terminal
        said->append(buffer, size_t(n));
        if (!answered && said->find("(y/n)? ") != std::string::npos) {
            answered = write(terminal, answer.data(), answer.size()) == ssize_t(answer.size());
        }
    }
    close(terminal);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// On a terminal the deleting tools ask first: "n" deletes nothing (exit
// 1), "y" deletes without -force.
TEST_F(FederationTools, DeletionOnATerminalAsksFirst) {
    const std::string boot = dir.file("plant.boot"), d = dir.path();
    ASSERT_EQ(runTool("fvnewfd", {"-nolock", "-lockserver", "127.0.0.1:1", boot}, d).status, 0);
    const auto before = fvtools::snapshot(d);
    std::string said;
    EXPECT_EQ(onTerminal("fvdeletefd", {"-nolock", boot}, d, "n\n", &said), 1) << said;
    EXPECT_TRUE(contains(said, "fvdeletefd : delete the federated database")) << said;
    EXPECT_TRUE(fvtools::snapshot(d) == before);

    said.clear();
    EXPECT_EQ(onTerminal("fvdeletefd", {"-nolock", boot}, d, "y\n", &said), 0) << said;
    EXPECT_FALSE(exists(boot)) << said;
    EXPECT_FALSE(exists(dir.file("plant.FDDB"))) << said;
}

// ---- Recovery first --------------------------------------------------------------------------

// A tool that changes the federation first rolls back what a killed
// process left: the killed process's database is not there afterwards and
// its journal is gone.
TEST_F(FederationTools, ChangingToolsRollBackDeadTransactionsFirst) {
    const std::string boot = dir.file("plant.boot"), d = dir.path();
    ASSERT_EQ(runTool("fvnewfd", {"-nolock", "-lockserver", "127.0.0.1:1", boot}, d).status, 0);
    fvtest::ChildResult killed = fvtest::runInChild([&] {
        fdcAppInit("killed", nullptr);
        int fd = 0;
        if (fdcAppStart(1, 0, 0, 1, boot.c_str(), &fd, 2) != 0) _exit(1);
        int32_t weight = 1;
        if (fomNewDB(uint32_t(fd), fomGetBootLFDID(), "half", "", d.c_str(), nullptr, 0, 0, &weight,
                     0) == 0)
            _exit(2);
        kill(getpid(), SIGKILL);
    });
    ASSERT_TRUE(killed.signaled) << fvtest::describeChildEnd(killed) << killed.err;
    ASSERT_EQ(fvtools::filesEndingIn(d, ".JNL").size(), 1u);

    ToolRun change = tool("fvchangefd", {"-fdnumber", "5", boot});
    ASSERT_EQ(change.status, 0) << change.describe();
    ToolRun dump = tool("fvdumpcatalog", {boot});
    EXPECT_TRUE(contains(dump.out, "FD ID     = 5\n")) << dump.out;
    EXPECT_FALSE(contains(dump.out, "half")) << dump.out;
    EXPECT_EQ(fvtools::filesEndingIn(d, ".JNL"), std::vector<std::string>());
    EXPECT_EQ(fvtools::filesEndingIn(d, ".DB"), std::vector<std::string>());
}

}  // namespace
