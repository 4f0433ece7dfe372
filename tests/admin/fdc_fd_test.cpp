// The operations on a whole federated database, each run by a process of
// its own as the tools run them, and checked by new processes: creating
// over an existing federation, deleting (with and without the boot file,
// and refused while another process of this host holds a journal), the
// lock-server host.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "admin/fdc_fd.h"
#include "admin/fdc_files.h"
#include "admin_fixture.h"
#include "api/fpi_fd.h"
#include "captured_output.h"
#include "error_recorder.h"
#include "fvams_process.h"
#include "ipls_server.h"
#include "lock_peer.h"
#include "names/fns.h"
#include "objects/fom_boot.h"
#include "objects/fom_dbrep.h"
#include "objects/fom_lfd.h"
#include "objects/fom_newdb.h"
#include "objects/fom_session.h"
#include "transactions/flm.h"
#include "transactions/fsm_lock.h"

namespace {

using fvadmin::AdminFederation;
using fvadmin::exists;
using fvadmin::readFile;

class FederationOps : public AdminFederation {
protected:
    // A federation with a database in its boot partition and a partition
    // "east" holding another.
    void makeWithPartition() {
        const std::string d = dir.path(), eastSys = dir.file("east.FDDB"),
                          eastBoot = dir.file("east.boot");
        ASSERT_NO_FATAL_FAILURE(makeFederation([&](uint32_t fd) {
            int32_t weight = 1;
            fomFileId sys = {}, bootId = {};
            snprintf(sys.path, sizeof sys.path, "%s", eastSys.c_str());
            snprintf(bootId.path, sizeof bootId.path, "%s", eastBoot.c_str());
            uint16_t east = 0;
            return fomNewDB(fd, fomGetBootLFDID(), "parts", "", d.c_str(), nullptr, 0, 0,
                            &weight, 0) != 0 &&
                   fomNewLFD("east", &sys, nullptr, &bootId, nullptr, 0, 0, &east) ==
                       fomSuccess &&
                   fomNewDB(fd, east, "orders", "", d.c_str(), nullptr, 0, 0, &weight, 0) != 0;
        }));
    }

    // A federation with one database, "parts", in its boot partition.
    void makeWithDatabase() {
        const std::string d = dir.path();
        ASSERT_NO_FATAL_FAILURE(makeFederation([&](uint32_t fd) {
            int32_t weight = 1;
            return fomNewDB(fd, fomGetBootLFDID(), "parts", "", d.c_str(), nullptr, 0, 0,
                            &weight, 0) != 0;
        }));
    }

    // Copies the federation into the new directory copyDir.
    void copyTo(const std::string &copyDir) {
        ASSERT_EQ(mkdir(copyDir.c_str(), 0755), 0);
        fvtest::ChildResult copy = tool([&](int fd) {
            return fdcCopyFD(fd, 0, "", copyDir.c_str(), nullptr) == fdcSuccess;
        });
        ASSERT_TRUE(copy.exited && copy.exitStatus == 0) << copy.err;
    }

    // The catalog dump (file names only) of the federation of bootFile, as
    // a new process reads it, with placeholders; its first line the result.
    std::string dumpedFiles(const std::string &bootFile) {
        fvtest::ChildResult read = tool(
            [&](int fd) {
                fvtest::MemStream dump;
                const int result = fdcDumpCat(fd, dump.file(), 0, 0);
                printf("%d\n%s", result, dump.text().c_str());
                return true;
            },
            true, bootFile);
        EXPECT_TRUE(read.exited && read.exitStatus == 0) << read.err;
        return placeholders(read.out);
    }

    // Runs the fix-up of the copy in copyDir (open by its boot file, the
    // comparison of catalog and boot file off): the result, the errors
    // signalled and the log.
    std::string fixUp(const std::string &copyDir) {
        const std::string copyBoot = copyDir + "/plant.boot";
        fvtest::ChildResult fix = tool(
            [&](int) {
                int fd = 0;
                if (fomSkipFDInfoCheck() != fomSuccess ||
                    fdcGetFDID(copyBoot.c_str(), &fd, 2) != 0)
                    return false;
                fvtest::ErrorRecorder errors;
                fvtest::MemStream log;
                const int result = fdcFixUpCopiedFD(0, fd, "", copyDir.c_str(), "",
                                                    lockHost.c_str(), 0, log.file());
                printf("%d", result);
                for (uint32_t n : errors.numbers()) printf(" %u", n);
                printf("\n%s", log.text().c_str());
                fflush(stdout);
                return result == fdcSuccess;
            },
            false);
        EXPECT_TRUE(fix.exited && fix.exitStatus == 0) << fix.out << fix.err;
        return fix.out;
    }

    std::string lastErrors;

    std::vector<std::string> federationFiles() const {
        return {system(), boot(), dir.file("parts.plant.DB"), dir.file("east.FDDB"),
                dir.file("east.boot"), dir.file("orders.plant.DB")};
    }

    // Runs fdcDeleteFD in a tool; its result and the errors it signalled.
    std::string deleteFederation(int keepBootFile) {
        const std::string bootFile = boot();
        fvtest::ChildResult child = tool([&](int) {
            fvtest::ErrorRecorder errors;
            const int result = fdcDeleteFD(0, bootFile.c_str(), keepBootFile);
            printf("%d", result);
            for (uint32_t n : errors.numbers()) printf(" %u", n);
            printf("\n");
            for (const auto &e : errors.entries()) fprintf(stderr, "%s\n", e.text.c_str());
            fflush(stdout);
            return result == fdcSuccess;
        });
        EXPECT_TRUE(child.exited) << fvtest::describeChildEnd(child);
        lastErrors = child.err;
        return child.out;
    }
};

// A federation already there: 2790, and its files stay byte for byte.
TEST_F(FederationOps, CreatingOverAnExistingFederationChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(makeFederation());
    const std::string fdFile = readFile(system()), bootFile = readFile(boot());
    const std::string bootPath = boot();
    fvtest::ChildResult child = tool(
        [&](int) {
            fvtest::ErrorRecorder errors;
            int fd = -1;
            const int result = fdcCreateFD(&fd, bootPath.c_str());
            printf("%d %d", result, fd);
            for (const auto &e : errors.entries()) printf(" %u %s", e.number, e.text.c_str());
            fflush(stdout);
            return false;
        },
        false);
    ASSERT_TRUE(child.exited) << fvtest::describeChildEnd(child);
    EXPECT_EQ(placeholders(child.out),
              "0 -1 2790 DC: Unable to create the Federated Database \"<DIR>/plant.boot\". A "
              "Federated Database File already exists.");
    EXPECT_EQ(readFile(system()), fdFile);
    EXPECT_EQ(readFile(boot()), bootFile);
}

// A deletion leaves no database, partition or boot file, the boot file
// staying when asked to; a new process finds no federation.
TEST_F(FederationOps, DeleteRemovesEveryFileButAKeptBootFile) {
    for (int keep : {0, 1}) {
        ASSERT_NO_FATAL_FAILURE(makeWithPartition());
        for (const std::string &f : federationFiles()) ASSERT_TRUE(exists(f)) << f;
        EXPECT_EQ(deleteFederation(keep), "2000\n") << "keep " << keep << lastErrors;
        for (const std::string &f : federationFiles())
            EXPECT_EQ(exists(f), keep == 1 && f == boot()) << f << " keep " << keep;
        fvtest::ChildResult reopen = tool([](int) { return true; });
        EXPECT_EQ(reopen.exitStatus, 91) << "keep " << keep;
        unlink(boot().c_str());
    }
}

// Without a lock server, a journal of another live process of this host
// refuses the deletion with 2930 and nothing is deleted; once that
// process is gone, its journal goes with the federation.
TEST_F(FederationOps, DeleteIsRefusedWhileALiveLocalProcessHoldsAJournal) {
    ASSERT_NO_FATAL_FAILURE(makeWithPartition());
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const std::string bootFile = boot(), d = dir.path();
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        close(ready[0]);
        fdcAppInit("holder", nullptr);
        int fd = 0;
        int32_t weight = 1;
        const bool held = fdcAppStart(1, 0, 0, 1, bootFile.c_str(), &fd, 2) == 0 &&
                          fomNewDB(uint32_t(fd), fomGetBootLFDID(), "pending", "", d.c_str(),
                                   nullptr, 0, 0, &weight, 0) != 0;
        if (write(ready[1], held ? "1" : "0", 1) != 1) _exit(1);
        for (;;) pause();
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    ASSERT_EQ(byte, '1');

    EXPECT_EQ(deleteFederation(0), "0 2930\n");
    for (const std::string &f : federationFiles()) EXPECT_TRUE(exists(f)) << f;

    kill(holder, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    EXPECT_EQ(deleteFederation(0), "2000\n");
    for (const std::string &f : federationFiles()) EXPECT_FALSE(exists(f)) << f;
    EXPECT_FALSE(exists(dir.file("pending.plant.DB")));
    // The dead process's journals went with the federation (the deleting
    // process's own, ended, stay for it).
    fvtest::ChildResult list = fvtest::runInChild([&] {
        if (execlp("ls", "ls", d.c_str(), (char *)nullptr) != 0) _exit(1);
    });
    EXPECT_EQ(list.out.find("_" + std::to_string(holder) + "_"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find(".JNL"), std::string::npos) << list.out;
}

// The lock-server host: for the open federation's number only; another
// number gives "!!!" and 2782, no buffer 2781, no kernel 2780.
TEST_F(FederationOps, LockServerHostOnlyForTheOpenFederation) {
    ASSERT_NO_FATAL_FAILURE(makeFederation());
    fvtest::ChildResult child = tool([](int fd) {
        fvtest::ErrorRecorder errors;
        char host[fdcHostSize] = "";
        int result = fdcGetLockServer(fd, host);
        printf("%d [%s]\n", result, host);
        result = fdcGetLockServer(fd + 1, host);
        printf("%d [%s]\n", result, host);
        result = fdcGetLockServer(0, host);
        printf("%d [%s]\n", result, host);
        result = fdcGetLockServer(fd, nullptr);
        printf("%d", result);
        for (uint32_t n : errors.numbers()) printf(" %u", n);
        printf("\n");
        return true;
    });
    ASSERT_TRUE(child.exited && child.exitStatus == 0) << child.err;
    EXPECT_EQ(placeholders(child.out), "2000 [<HOST>]\n0 [!!!]\n0 [!!!]\n0 2782 2782 2781\n");

    fvtest::ChildResult early = fvtest::runInChild([] {
        fdcAppInit("tool", nullptr);
        fvtest::ErrorRecorder errors;
        char host[fdcHostSize] = "x";
        const int result = fdcGetLockServer(1, host);
        printf("%d [%s] %u\n", result, host, errors.entries().empty() ? 0 : errors.numbers()[0]);
    });
    EXPECT_EQ(early.out, "0 [x] 2780\n") << early.err;
}

// The lock-server host and the number of a federation, as its boot file
// gives them.
std::string bootValues(const std::string &bootFile) {
    char lockHost[fnsHostMax + 1] = "";
    long number = 0, partition = 0, pageSize = 0;
    if (fnsGetFdInfo(lockHost, nullptr, nullptr, nullptr, nullptr, &number, &partition, &pageSize,
                     nullptr, bootFile.c_str()) != fnsOk)
        return "unreadable";
    return std::string(lockHost) + " " + std::to_string(number);
}

// A change of the lock-server host and the number: the log shows the
// values before and after; the boot file and the catalog (as a new
// process reads them) have the new ones.
TEST_F(FederationOps, ChangedLockServerAndNumberReachBootFileAndCatalog) {
    ASSERT_NO_FATAL_FAILURE(makeFederation());
    fvtest::ChildResult change = tool([](int fd) {
        fvtest::MemStream log;
        const int result = fdcChangeFD(0, "otherhost", 9, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, log.file());
        printf("%d %d\n%s", result, fd, log.text().c_str());
        return result == fdcSuccess;
    });
    ASSERT_TRUE(change.exited && change.exitStatus == 0) << change.err;
    EXPECT_EQ(placeholders(change.out),
              "2000 7\n"
              "The current values are:\n\n"
              "Lock Server Name = <HOST>\n"
              "Federated Database Name = plant\n"
              "Jnl Dir Host = <HOST>\n"
              "Jnl Dir Path = <DIR>\n"
              "Federated Database ID = 7\n"
              "\n\n"
              "The following values will be set:\n"
              "Lock Server Name = otherhost\n"
              "Federated Database ID = 9\n"
              "Verifying that Lock Server Process is not running\n"
              "Lock Server Process not detected. Proceeding.\n"
              "Leaving fvchange (FD) (OK)\n\n");
    EXPECT_EQ(bootValues(boot()), "otherhost 9");
    fvtest::ChildResult read = tool([](int fd) {
        char host[fdcHostSize] = "";
        fdcGetLockServer(fd, host);
        fvtest::MemStream dump;
        fdcDumpCat(fd, dump.file(), 1, 0);
        printf("%d %s\n%s", fd, host, dump.text().c_str());
        return true;
    });
    ASSERT_TRUE(read.exited && read.exitStatus == 0) << read.err;
    EXPECT_EQ(read.out.substr(0, read.out.find('\n')), "9 otherhost");
    EXPECT_NE(read.out.find("FD ID     = 9\n"), std::string::npos) << read.out;
    EXPECT_NE(read.out.find("Lock Host = otherhost\n"), std::string::npos) << read.out;
}

// Without locks, a new lock-server host is refused (2745) while a lock
// server still answers on the current one, and nothing changes; the frame
// refuses to run without locks then too (2926).
TEST_F(FederationOps, LockServerChangeWithoutLocksIsRefusedWhileOneRuns) {
    fvtest::ForkedLockServer server;
    ASSERT_TRUE(server.started());
    lockHost = server.tcpHost();
    ASSERT_NO_FATAL_FAILURE(makeFederation());
    const std::string before = readFile(boot());
    fvtest::ChildResult change = tool([](int) {
        fvtest::ErrorRecorder errors;
        fvtest::MemStream log;
        const int result = fdcChangeFD(0, "otherhost", 0, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, log.file());
        const std::string text = log.text();
        printf("%d", result);
        for (const auto &e : errors.entries()) printf(" %u %s", e.number, e.text.c_str());
        printf("\n%s", text.substr(text.find("Verifying")).c_str());
        return true;
    });
    ASSERT_TRUE(change.exited && change.exitStatus == 0) << change.err;
    EXPECT_EQ(change.out, "0 2745 DC: You must terminate the Lock Server process on host \"" +
                              server.tcpHost() +
                              "\" before running this application without a Lock Server.\n"
                              "Verifying that Lock Server Process is not running\n"
                              "Leaving fvchange (FD) (Failed)\n\n");
    EXPECT_EQ(readFile(boot()), before);

    const std::string bootFile = boot();
    fvtest::ChildResult frame = fvtest::runInChild([&] {
        fdcAppInit("tool", nullptr);
        fvtest::ErrorRecorder errors;
        const int result = fdcInit() == 0 ? fdcNoLock(1, bootFile.c_str()) : -1;
        printf("%d %u\n", result, errors.entries().empty() ? 0 : errors.entries()[0].number);
    });
    EXPECT_EQ(frame.out, "1 2926\n") << frame.err;
}

// A copy: every database and partition file, byte for byte, and a boot
// file of the copy naming the destination; the log lists the files.
TEST_F(FederationOps, CopyWritesEveryFileAndTheCopysBootFile) {
    ASSERT_NO_FATAL_FAILURE(makeWithPartition());
    const std::string copyDir = dir.file("copy");
    ASSERT_EQ(mkdir(copyDir.c_str(), 0755), 0);
    fvtest::ChildResult copy = tool([&](int fd) {
        fvtest::MemStream log;
        const int result = fdcCopyFD(fd, 0, "", copyDir.c_str(), log.file());
        printf("%d\n%s", result, log.text().c_str());
        return true;
    });
    ASSERT_TRUE(copy.exited && copy.exitStatus == 0) << copy.err;
    EXPECT_EQ(placeholders(copy.out),
              "2000\n"
              "Copying the following Federated Database files to the destination directory:\n"
              "<HOST>:<DIR>/plant.fdb\n"
              "<HOST>:<DIR>/parts.plant.DB\n"
              "<HOST>:<DIR>/east.FDDB\n"
              "<HOST>:<DIR>/orders.plant.DB\n"
              "\nCreating new Name Service values...\n");
    for (const char *name : {"plant.fdb", "parts.plant.DB", "east.FDDB", "orders.plant.DB"})
        EXPECT_EQ(readFile(copyDir + "/" + name), readFile(dir.file(name))) << name;
    char lockHost[fnsHostMax + 1] = "", fdHost[fnsHostMax + 1] = "", fdFile[fnsPathMax + 1] = "",
         jnlHost[fnsHostMax + 1] = "", jnlPath[fnsPathMax + 1] = "";
    long number = 0, partition = 0, pageSize = 0;
    ASSERT_EQ(fnsGetFdInfo(lockHost, fdHost, fdFile, jnlHost, jnlPath, &number, &partition,
                           &pageSize, nullptr, (copyDir + "/plant.boot").c_str()),
              fnsOk);
    EXPECT_EQ(placeholders(fdFile), "<DIR>/copy/plant.fdb");
    EXPECT_EQ(placeholders(jnlPath), "<DIR>/copy");
    EXPECT_EQ(number, kFDNumber);
    EXPECT_EQ(pageSize, kPageSize);
    EXPECT_EQ(placeholders(lockHost), "<HOST>");
}

// A copy fixed up: a new process opening the copy's boot file finds every
// file of the copy in the catalog; the original keeps its own files and
// boot file, byte for byte. With a partition besides the boot partition,
// that partition is reached at its new place, and its files too stay.
TEST_F(FederationOps, FixedUpCopyNamesOnlyItsOwnFiles) {
    ASSERT_NO_FATAL_FAILURE(makeWithDatabase());
    const std::string copyDir = dir.file("copy");
    ASSERT_NO_FATAL_FAILURE(copyTo(copyDir));
    const std::string mainBoot = readFile(boot()), mainFile = readFile(system());
    EXPECT_EQ(fixUp(copyDir), "2000\n"
                              "Now updating System Name Space (catalog) values...\n"
                              "Now updating Database File Locations...\n"
                              "\nFederated Database Copy complete.\n");
    EXPECT_EQ(dumpedFiles(copyDir + "/plant.boot"),
              "2000\n<DIR>/copy/plant.fdb\n<DIR>/copy/plant.boot\n<DIR>/copy\n"
              "<DIR>/copy/parts.plant.DB\n");
    EXPECT_EQ(readFile(boot()), mainBoot);
    EXPECT_EQ(readFile(system()), mainFile);
}

TEST_F(FederationOps, FixedUpCopyWithPartitionsNamesOnlyItsOwnFiles) {
    ASSERT_NO_FATAL_FAILURE(makeWithPartition());
    const std::string copyDir = dir.file("copy");
    ASSERT_NO_FATAL_FAILURE(copyTo(copyDir));
    std::vector<std::string> before;
    for (const std::string &f : federationFiles()) before.push_back(readFile(f));
    const std::string fixed = fixUp(copyDir);
    EXPECT_EQ(fixed.substr(0, fixed.find('\n')), "2000");
    const std::vector<std::string> files = federationFiles();
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_TRUE(readFile(files[i]) == before[i]) << files[i] << " changed";
    EXPECT_EQ(dumpedFiles(copyDir + "/plant.boot"),
              "2000\n<DIR>/copy/plant.fdb\n<DIR>/copy/plant.boot\n<DIR>/copy\n"
              "<DIR>/copy/parts.plant.DB\n<DIR>/copy/east.FDDB\n<DIR>/copy/east.boot\n"
              "<DIR>/copy\n<DIR>/copy/orders.plant.DB\n");
}

// Refusals before anything is copied: a destination that holds the source
// files (a copy onto itself would empty them), a missing source file. The sources stay as they were, the destination
// gets nothing.
TEST_F(FederationOps, CopyRefusalsLeaveSourceAndDestinationAsTheyWere) {
    ASSERT_NO_FATAL_FAILURE(makeWithPartition());
    const std::string copyDir = dir.file("copy"), d = dir.path();
    ASSERT_EQ(mkdir(copyDir.c_str(), 0755), 0);
    const std::string parts = readFile(dir.file("parts.plant.DB"));
    auto copyTo = [&](const std::string &to) {
        fvtest::ChildResult copy = tool([&](int fd) {
            fvtest::ErrorRecorder errors;
            const int result = fdcCopyFD(fd, 0, "", to.c_str(), nullptr);
            printf("%d", result);
            for (uint32_t n : errors.numbers()) printf(" %u", n);
            fflush(stdout);
            return false;
        });
        EXPECT_TRUE(copy.exited) << copy.err;
        return copy.out;
    };
    auto destinationEmpty = [&] {
        fvtest::ChildResult list = fvtest::runInChild(
            [&] { execlp("ls", "ls", copyDir.c_str(), (char *)nullptr); });
        return list.out.empty();
    };
    EXPECT_EQ(copyTo(d), "0 2850");
    EXPECT_EQ(copyTo(d + "/."), "0 2850");
    EXPECT_EQ(readFile(dir.file("parts.plant.DB")), parts);

    const std::string orders = dir.file("orders.plant.DB");
    ASSERT_EQ(rename(orders.c_str(), (orders + ".away").c_str()), 0);
    EXPECT_EQ(copyTo(copyDir), "0 2851");
    EXPECT_TRUE(destinationEmpty());
    ASSERT_EQ(rename((orders + ".away").c_str(), orders.c_str()), 0);
}

// An install in a tool of its own (the install starts the kernel and its
// transaction itself): the result, the errors signalled and the log.
struct Installed {
    int result = -1;
    std::string errors, log;
};

Installed install(const std::string &bootFile, const std::string &runDir, bool warnOnly = false) {
    fvtest::ChildResult child = fvtest::runInChild([&] {
        setenv("FV_ERR_NO_LINEBREAK", "1", 1);
        if (chdir(runDir.c_str()) != 0) _exit(90);
        fdcAppInit("test", nullptr);
        fvtest::ErrorRecorder errors;
        fvtest::MemStream log;
        const int result = fdcInstallFD(log.file(), 1, warnOnly, 0, 0, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                        bootFile.c_str());
        printf("%d\n", result);
        for (uint32_t n : errors.numbers()) printf("%u ", n);
        printf("\n%s", log.text().c_str());
        fflush(stdout);
        _exit(fdcExit(0, fdcExitCloseOutput));
    });
    Installed done;
    EXPECT_TRUE(child.exited) << fvtest::describeChildEnd(child) << child.err;
    const size_t first = child.out.find('\n'), second = child.out.find('\n', first + 1);
    if (first == std::string::npos || second == std::string::npos) return done;
    done.result = std::stoi(child.out.substr(0, first));
    done.errors = child.out.substr(first + 1, second - first - 1);
    done.log = child.out.substr(second + 1);
    return done;
}

// A copy moved to another directory and installed there: its catalog
// names only the moved files, a new process opens it by the moved boot
// file and the original stays as it was.
TEST_F(FederationOps, InstallMakesAMovedCopyUsable) {
    ASSERT_NO_FATAL_FAILURE(makeWithDatabase());
    const std::string copyDir = dir.file("copy"), movedDir = dir.file("moved");
    ASSERT_NO_FATAL_FAILURE(copyTo(copyDir));
    ASSERT_EQ(rename(copyDir.c_str(), movedDir.c_str()), 0);
    const std::string mainBoot = readFile(boot()), mainFile = readFile(system());

    const Installed done = install(movedDir + "/plant.boot", dir.path());
    EXPECT_EQ(done.result, fdcSuccess) << done.errors;
    EXPECT_EQ(done.log, "Updating Name Service values...\n"
                        "Now updating System Name Space (catalog) values...\n"
                        "Now updating Database File locations...\n"
                        "\nFederated Database Installation complete.\n");
    EXPECT_EQ(placeholders(bootValues(movedDir + "/plant.boot")), "<HOST> 7");
    EXPECT_EQ(dumpedFiles(movedDir + "/plant.boot"),
              "2000\n<DIR>/moved/plant.fdb\n<DIR>/moved/plant.boot\n<DIR>/moved\n"
              "<DIR>/moved/parts.plant.DB\n");
    EXPECT_EQ(readFile(boot()), mainBoot);
    EXPECT_EQ(readFile(system()), mainFile);
}

// The same for a federation with a partition besides the boot partition:
// the partition is reached and named at the moved place too.
TEST_F(FederationOps, InstallMakesAMovedCopyWithPartitionsUsable) {
    ASSERT_NO_FATAL_FAILURE(makeWithPartition());
    const std::string copyDir = dir.file("copy"), movedDir = dir.file("moved");
    ASSERT_NO_FATAL_FAILURE(copyTo(copyDir));
    ASSERT_EQ(rename(copyDir.c_str(), movedDir.c_str()), 0);
    std::vector<std::string> before;
    for (const std::string &f : federationFiles()) before.push_back(readFile(f));
    const Installed done = install(movedDir + "/plant.boot", dir.path());
    EXPECT_EQ(done.result, fdcSuccess) << done.errors;
    EXPECT_EQ(dumpedFiles(movedDir + "/plant.boot"),
              "2000\n<DIR>/moved/plant.fdb\n<DIR>/moved/plant.boot\n<DIR>/moved\n"
              "<DIR>/moved/parts.plant.DB\n<DIR>/moved/east.FDDB\n<DIR>/moved/east.boot\n"
              "<DIR>/moved\n<DIR>/moved/orders.plant.DB\n");
    const std::vector<std::string> files = federationFiles();
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_TRUE(readFile(files[i]) == before[i]) << files[i] << " changed";
}

// A boot file without a page size is warned about and installed with
// 8192, which the rewritten boot file then names.
TEST_F(FederationOps, InstallAssumesThePageSizeABootFileLacks) {
    ASSERT_NO_FATAL_FAILURE(makeFederation());
    ASSERT_EQ(fnsSetLfdInfo(lockHost.c_str(), "", system().c_str(), "", dir.path().c_str(),
                            kFDNumber, 0, 0, "", boot().c_str(), 0),
              fnsOk);
    const Installed done = install(boot(), dir.path());
    EXPECT_EQ(done.result, fdcSuccess) << done.errors;
    EXPECT_EQ(done.log.substr(0, done.log.find("Now")),
              "Updating Name Service values...\n"
              "WARNING: Boot File missing fvPageSize, assuming 8192\n");
    long pageSize = 0, number = 0, partition = 0;
    ASSERT_EQ(fnsGetFdInfo(nullptr, nullptr, nullptr, nullptr, nullptr, &number, &partition,
                           &pageSize, nullptr, boot().c_str()),
              fnsOk);
    EXPECT_EQ(pageSize, 8192);
    fvtest::ChildResult reopen = tool([](int fd) { return fd == kFDNumber; });
    EXPECT_TRUE(reopen.exited && reopen.exitStatus == 0) << reopen.err;
}

// Refused installs leave the boot file byte for byte: one without a
// system-database file (2960, refused before anything is written), and a
// moved federation whose database file is missing (2901, after the boot
// file was rewritten: its original bytes go back). The second moved copy's
// boot file was written by hand, with a comment and without a partition
// line: writing the values read back would add the partition line and
// drop the comment.
TEST_F(FederationOps, RefusedInstallLeavesTheBootFileAsItWas) {
    ASSERT_NO_FATAL_FAILURE(makeWithDatabase());
    const std::string d = dir.path();
    Installed done;
    for (const bool handWritten : {false, true}) {
        SCOPED_TRACE(handWritten ? "hand-written boot file" : "boot file as copied");
        const std::string copyDir = dir.file("copy"),
                          movedDir = dir.file(handWritten ? "moved2" : "moved"),
                          movedBoot = movedDir + "/plant.boot";
        ASSERT_NO_FATAL_FAILURE(copyTo(copyDir));
        ASSERT_EQ(rename(copyDir.c_str(), movedDir.c_str()), 0);
        ASSERT_EQ(unlink((movedDir + "/parts.plant.DB").c_str()), 0);
        if (handWritten) {
            std::string text = "# plant, restored from tape\n", line;
            std::istringstream lines(readFile(movedBoot));
            while (std::getline(lines, line))
                if (line.compare(0, 12, "fvLFDNumber=") != 0) text += "\t" + line + "\n";
            ASSERT_NE(text.find("fvFDDBFileName"), std::string::npos);
            FILE *f = fopen(movedBoot.c_str(), "w");
            ASSERT_NE(f, nullptr);
            fputs(text.c_str(), f);
            ASSERT_EQ(fclose(f), 0);
        }
        const std::string before = readFile(movedBoot);
        done = install(movedBoot, d);
        EXPECT_EQ(done.result, fdcFailure);
        EXPECT_EQ(done.errors, "2901 ");
        EXPECT_EQ(readFile(movedBoot), before);
    }

    const std::string noFile = dir.file("nofile.boot");
    ASSERT_EQ(fnsSetLfdInfo(lockHost.c_str(), "", "", "", d.c_str(), kFDNumber, 0, kPageSize, "",
                            noFile.c_str(), 0),
              fnsOk);
    const std::string noFileBefore = readFile(noFile);
    done = install(noFile, d);
    EXPECT_EQ(done.result, fdcFailure);
    EXPECT_EQ(done.errors, "2960 ");
    EXPECT_EQ(readFile(noFile), noFileBefore);
}

// A database of two images, on a data server of its own process, the
// first in the boot partition and the second in partition east: copy and
// install both refuse the federation with 2971 before any change. Every
// file (both images too) and both boot files stay byte for byte, the
// copy's directory stays empty and a new process reads the same catalog.
TEST_F(FederationOps, CopyAndInstallRefuseADatabaseWithTwoImages) {
    std::unique_ptr<fvtest::FvamsProcess> ams = fvtest::fvamsUnder(dir.file("ams"));
    ASSERT_TRUE(ams->start()) << ams->error();
    const std::string d = dir.path(), eastSys = dir.file("east.FDDB"),
                      eastBoot = dir.file("east.boot"), served = dir.file("ams/root"),
                      image = served + "/parts.east.DB", amsHost = ams->host();
    ASSERT_NO_FATAL_FAILURE(makeFederation([&](uint32_t fd) {
        int32_t weight = 1;
        fomFileId sys = {}, bootId = {};
        snprintf(sys.path, sizeof sys.path, "%s", eastSys.c_str());
        snprintf(bootId.path, sizeof bootId.path, "%s", eastBoot.c_str());
        uint16_t east = 0;
        const uint32_t parts = fomNewDB(fd, fomGetBootLFDID(), "parts", amsHost.c_str(),
                                        served.c_str(), nullptr, 0, 0, &weight, 0);
        return parts != 0 &&
               fomNewLFD("east", &sys, nullptr, &bootId, nullptr, 0, 0, &east) == fomSuccess &&
               fomNewDBReplica(uint16_t(parts), east, amsHost.c_str(), image.c_str(), 1) ==
                   fomSuccess;
    }));
    const std::vector<std::string> files = {boot(), system(), eastBoot, eastSys,
                                            served + "/parts.plant.DB", image};
    std::vector<std::string> before;
    for (const std::string &f : files) {
        ASSERT_TRUE(exists(f)) << f;
        before.push_back(readFile(f));
    }
    // The catalog as a new process dumps it, the images' files named
    // host::path (they are the data server's).
    auto dumped = [&] {
        fvtest::ChildResult read = tool([](int fd) {
            fvtest::MemStream dump;
            const int result = fdcDumpCat(fd, dump.file(), 1, 1);
            printf("%d\n%s", result, dump.text().c_str());
            return true;
        });
        EXPECT_TRUE(read.exited && read.exitStatus == 0) << read.err;
        return read.out;
    };
    auto listing = [](const std::string &of) {
        return fvtest::runInChild([&] { execlp("ls", "ls", "-A", of.c_str(), (char *)nullptr); })
            .out;
    };
    const std::string catalog = dumped();
    ASSERT_EQ(catalog.rfind("2000\n", 0), 0u) << catalog;
    ASSERT_NE(catalog.find(amsHost + "::" + image), std::string::npos) << catalog;

    const std::string copyDir = dir.file("copy");
    ASSERT_EQ(mkdir(copyDir.c_str(), 0755), 0);
    fvtest::ChildResult copy = tool([&](int fd) {
        fvtest::ErrorRecorder errors;
        fvtest::MemStream log;
        const int result = fdcCopyFD(fd, 0, "", copyDir.c_str(), log.file());
        printf("%d", result);
        for (const auto &e : errors.entries()) printf(" %u %s", e.number, e.text.c_str());
        printf("\n%s", log.text().c_str());
        fflush(stdout);
        return false;
    });
    ASSERT_TRUE(copy.exited) << fvtest::describeChildEnd(copy) << copy.err;
    EXPECT_EQ(copy.out, "0 2971 DC: The DB parts is replicated. Running fvinstallfd or fvcopyfd "
                        "on an FD with replicated DBs is not currently supported\n");
    EXPECT_EQ(listing(copyDir), "");

    // The install leaves no file behind: none in the federation's
    // directory, none in the temporary one.
    const std::string tmp = dir.file("tmp"), beforeInstall = listing(d);
    ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
    Installed done;
    {
        fvtest::ScopedEnv inTmp("TMPDIR", tmp.c_str());
        done = install(boot(), d);
    }
    EXPECT_EQ(listing(d), beforeInstall + "tmp\n");
    EXPECT_EQ(listing(tmp), "");
    EXPECT_EQ(done.result, fdcFailure);
    EXPECT_EQ(done.errors, "2971 ");
    EXPECT_EQ(done.log, "Updating Name Service values...\n");

    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_TRUE(readFile(files[i]) == before[i]) << files[i] << " changed";
    EXPECT_EQ(readFile(boot()), before[0]);
    EXPECT_EQ(dumped(), catalog);
}

// Whether a process of another user (when the test may take another
// user's id) can open the federation for update and make a database in
// it, without waiting for a lock.
int otherUserUpdates(const std::string &bootFile, const std::string &d, const char *database) {
    fvtest::ChildResult child = fvtest::runInChild([&] {
        // The lock server knows a user by the real id; the effective one
        // stays, for the files.
        if (setresuid(65534, 0, 0) != 0) _exit(80);
        fdcAppInit("other", nullptr);
        if (fdcInit() != 0) _exit(81);
        fsmSetLockReqCtrl(0);
        fvtest::ErrorRecorder errors;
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

// Lock and unlock against a lock server of its own process: the lock
// file appears only once the reservation is held, and holds the
// federation's name, lock host, number and page size; meanwhile another
// user cannot update the federation; the unlock releases it and deletes
// the file.
TEST_F(FederationOps, LockFileRecordsTheReservationUntilTheUnlock) {
    fvtest::ForkedLockServer server;
    ASSERT_TRUE(server.started());
    lockHost = server.tcpHost();
    ASSERT_NO_FATAL_FAILURE(makeFederation());
    const std::string lockFile = dir.file("plant.LCK"), bootFile = boot(), d = dir.path();
    // Without a lock server nothing could hold the lock: refused, no file.
    fvtest::ChildResult unlocked = tool([](int fd) {
        fvtest::ErrorRecorder errors;
        printf("%d", fdcLockFD(fd, 0));
        for (uint32_t n : errors.numbers()) printf(" %u", n);
        fflush(stdout);
        return true;
    });
    ASSERT_TRUE(unlocked.exited && unlocked.exitStatus == 0) << unlocked.err;
    EXPECT_EQ(unlocked.out, "0 2539");
    EXPECT_FALSE(exists(lockFile));

    const bool otherUser = getuid() == 0;
    if (otherUser) {
        ASSERT_EQ(otherUserUpdates(bootFile, d, "before"), 0);
    }

    fvtest::ChildResult lock = tool(
        [&](int fd) {
            fvtest::ErrorRecorder errors;
            const bool before = exists(lockFile);
            const int result = fdcLockFD(fd, 0);
            printf("%d %d", before ? 1 : 0, result);
            for (uint32_t n : errors.numbers()) printf(" %u", n);
            fflush(stdout);
            return result == fdcSuccess;
        },
        true, "", true);
    ASSERT_TRUE(lock.exited && lock.exitStatus == 0) << lock.out << lock.err;
    EXPECT_EQ(lock.out, "0 2000");
    EXPECT_EQ(placeholders(readFile(lockFile)), "<HOST>::<DIR>/plant.boot " + server.tcpHost() +
                                      " 7 8192\n\n^fdname lockserver FDID PageSize\n"
                                      "\nThis file was written by fvlockfd.\n");
    if (otherUser) {
        EXPECT_NE(otherUserUpdates(bootFile, d, "during"), 0);
    }

    fvtest::ChildResult unlock = tool(
        [&](int) {
            fvtest::ErrorRecorder errors;
            const int result = fdcUnlockFD(bootFile.c_str(), 0, nullptr);
            printf("%d", result);
            for (uint32_t n : errors.numbers()) printf(" %u", n);
            fflush(stdout);
            return true;
        },
        true, "", true);
    ASSERT_TRUE(unlock.exited && unlock.exitStatus == 0) << unlock.out << unlock.err;
    EXPECT_EQ(unlock.out, "2000");
    EXPECT_FALSE(exists(lockFile));
    if (otherUser) {
        EXPECT_EQ(otherUserUpdates(bootFile, d, "after"), 0);
    }
}

// Lock files the unlock refuses, before anything is sent: none (2805), three
// fields (2806), a field of 5,000 characters (2806, and no overflow under
// the sanitizers); a well-formed file naming no reservation (2807). Each
// file stays.
TEST_F(FederationOps, UnlockRefusesBadLockFiles) {
    fvtest::ForkedLockServer server;
    ASSERT_TRUE(server.started());
    lockHost = server.tcpHost();
    ASSERT_NO_FATAL_FAILURE(makeFederation());
    const std::string lockFile = dir.file("plant.LCK"), bootFile = boot();
    const struct {
        const char *what;
        std::string content;  // empty: no lock file
        std::string expected;
    } cases[] = {
        {"no file", "", "0 2805"},
        {"three fields", bootFile + " " + lockHost + " 7\n", "0 2806"},
        {"long name", std::string(5000, 'n') + " " + lockHost + " 7 8192\n", "0 2806"},
        {"long host", bootFile + " " + std::string(5000, 'h') + " 7 8192\n", "0 2806"},
        {"not locked", bootFile + " " + lockHost + " 7 8192\n", "0 2807"},
    };
    for (const auto &c : cases) {
        unlink(lockFile.c_str());
        if (!c.content.empty()) {
            FILE *f = fopen(lockFile.c_str(), "w");
            ASSERT_NE(f, nullptr);
            fputs(c.content.c_str(), f);
            fclose(f);
        }
        fvtest::ChildResult unlock = tool(
            [&](int) {
                fvtest::ErrorRecorder errors;
                const int result = fdcUnlockFD(bootFile.c_str(), 0, nullptr);
                printf("%d", result);
                for (uint32_t n : errors.numbers()) printf(" %u", n);
                fflush(stdout);
                return true;
            },
            true, "", true);
        ASSERT_TRUE(unlock.exited && unlock.exitStatus == 0) << c.what << unlock.err;
        EXPECT_EQ(unlock.out, c.expected) << c.what;
        if (!c.content.empty()) {
            EXPECT_EQ(readFile(lockFile), c.content) << c.what;
        }
    }
}

// The change's exclusive lock: one request for the federation in the last
// exclusive mode (after which nobody queues for the federation), with the
// wait asked for, as a scripted lock server receives it.
TEST_F(FederationOps, ChangeHoldsTheFederationInTheLastExclusiveMode) {
    // The scripted server runs in a process of its own: the tool runs in
    // forked children, which must not inherit a serving thread's locks.
    fvtest::ForkedLockServerPeer server;
    ASSERT_TRUE(server.started());
    lockHost = server.host();
    ASSERT_NO_FATAL_FAILURE(makeFederation());
    for (int noWait : {1, 0}) {
        server.clearCalls();
        fvtest::ChildResult held = tool(
            [&](int) { return fdcLastXLock(noWait) == fdcSuccess; }, true, "", true);
        ASSERT_TRUE(held.exited && held.exitStatus == 0) << held.out << held.err;
        std::string requests;
        for (const fvtest::LockCall &call : server.calls())
            for (const flmReqEntry &e : call.entries)
                if (e.resource.level == flmResrcFD && e.mode >= flmX)
                    requests += "fd " + std::to_string(e.resource.ids[0]) + " mode " +
                                std::to_string(e.mode) + " wait " + std::to_string(call.wait) +
                                "\n";
        EXPECT_EQ(requests, "fd 7 mode 8 wait " + std::string(noWait ? "0" : "2147483647") + "\n")
            << "noWait " << noWait;
    }
}

// The system name: written into the catalog, read back by new processes
// booted from the federation's boot file and from the partition's.
TEST_F(FederationOps, SystemNameReachesTheCatalog) {
    ASSERT_NO_FATAL_FAILURE(makeWithPartition());
    fvtest::ChildResult name = tool([](int) { return fdcWriteSysName(nullptr, "works") == fdcSuccess; });
    ASSERT_TRUE(name.exited && name.exitStatus == 0) << name.err;
    for (const std::string &bootFile : {boot(), dir.file("east.boot")}) {
        fvtest::ChildResult read = tool(
            [](int fd) {
                fvtest::MemStream dump;
                fdcDumpCat(fd, dump.file(), 1, 0);
                printf("%s", dump.text().c_str());
                return true;
            },
            true, bootFile);
        ASSERT_TRUE(read.exited && read.exitStatus == 0) << bootFile << read.err;
        EXPECT_EQ(read.out.substr(0, read.out.find('\n')), "FD Name   = works") << bootFile;
    }
}

// The C++ change: a null handle is refused with 23; a valid one changes
// the number.
TEST_F(FederationOps, HandleChangeRefusesANullHandle) {
    ASSERT_NO_FATAL_FAILURE(makeFederation());
    fvtest::ChildResult child = tool([](int number) {
        fvtest::ErrorRecorder errors;
        const fpiHandle<fvFDObj> null;
        const int refused = null.change(nullptr, "otherhost", 0, nullptr);
        printf("%d %u\n", refused, errors.entries().empty() ? 0 : errors.entries()[0].number);
        fvId id = {uint16_t(number), 0, 0, 0};
        const fpiHandle<fvFDObj> fd{fpiRef<fvFDObj>(id)};
        printf("%d\n", fd.change(nullptr, nullptr, 11, nullptr));
        return true;
    });
    ASSERT_TRUE(child.exited && child.exitStatus == 0) << child.err;
    EXPECT_EQ(child.out, "0 23\n1\n");
    EXPECT_EQ(placeholders(bootValues(boot())), "<HOST> 11");
}

}  // namespace
