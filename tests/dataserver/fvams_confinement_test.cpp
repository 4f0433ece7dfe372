// The data server's confinement to its roots, run against `fvams` in a
// process of its own: a directory swapped for a link while clients create
// files, modes a client asks for, and the resynchronisation requests whose
// target or size would make the server write where, or as much as, a
// client likes; a target that never answers holds up no other client.
#include <errno.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fvams_fixture.h"
#include "messaging/fnm_msg.h"
#include "messaging/fnm_resync.h"
#include "socket_io.h"

namespace {

using fvtest::commitView;
using fvtest::connectAs;
using fvtest::FvamsProcess;
using fvtest::FvamsTest;
using fvtest::openOn;
using fvtest::readWhole;
using fvtest::up;
using fvtest::View;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<std::string> entries(const std::string &directory) {
    std::vector<std::string> names;
    if (DIR *d = opendir(directory.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Two attackers race the server's path handling for ten seconds: one
// swaps a directory of the root with a link out of it, the other puts a
// link out of the root where a client is about to create a file. A client
// creates files under both meanwhile; nothing may appear outside.
TEST_F(FvamsTest, ALinkSwappedInDuringACreateNeverLeadsOutOfTheRoot) {
    const std::string outside = dir_.file("outside");
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root_ + "/d").c_str(), 0755), 0);
    ASSERT_EQ(symlink(outside.c_str(), (root_ + "/swap").c_str()), 0);
    ASSERT_EQ(mkdir((root_ + "/e").c_str(), 0755), 0);
    const std::string planted = root_ + "/e/new.fv";

    std::atomic<bool> done{false};
    std::thread swapper([&] {
        while (!done)
            syscall(SYS_renameat2, AT_FDCWD, (root_ + "/d").c_str(), AT_FDCWD,
                    (root_ + "/swap").c_str(), RENAME_EXCHANGE);
    });
    std::thread planter([&] {
        const std::string target = outside + "/planted.fv";
        while (!done) {
            symlink(target.c_str(), planted.c_str());
            unlink(planted.c_str());
        }
    });
    const auto start = std::chrono::steady_clock::now();
    unsigned attempts = 0, made = 0;
    while (secondsSince(start) < 10) {
        const std::string viaDirectory = root_ + "/d/f" + std::to_string(attempts % 50) + ".fv";
        for (const std::string &path : {viaDirectory, planted}) {
            ++attempts;
            const int fd = fnmOpen("", path.c_str(), O_RDWR | O_CREAT, 0644);
            if (fd < 0) continue;
            ++made;
            fnmClose(fd);
            fnmRemove("", path.c_str());
        }
    }
    done = true;
    swapper.join();
    planter.join();
    EXPECT_GT(attempts, 20u);
    EXPECT_GT(made, 0u) << "no create succeeded: the race was not run";
    EXPECT_TRUE(entries(outside).empty()) << "a file was made outside the root: "
                                          << entries(outside)[0];
}

// A created file keeps only read and write bits of the mode asked for:
// never set-id, sticky or execute bits, also for a copy (whose mode the
// file layer sets after the open).
TEST_F(FvamsTest, ACreatedFileGetsNoSetIdStickyOrExecuteBits) {
    const int socket = connectAs(server_->host(), "vm", unsigned(getpid()));
    ASSERT_GE(socket, 0);
    struct Case {
        uint32_t mode;
        uint32_t extraFlags;
    };
    const Case cases[] = {{04755, 0}, {02755, 0}, {01777, 0}, {06777, 0},
                          {04755, fnmCopyFlag}, {02777, fnmCopyFlag}, {0640, 0}};
    int n = 0;
    for (const Case &c : cases) {
        const std::string path = root_ + "/mode" + std::to_string(n++) + ".fv";
        SCOPED_TRACE(path);
        int code = 0;
        ASSERT_GE(openOn(socket, path, O_RDWR | O_CREAT | c.extraFlags, c.mode, &code), 1) << code;
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07111, 0u) << std::oct << (st.st_mode & 07777);
        EXPECT_EQ(st.st_mode & 0666 & ~c.mode, 0u) << std::oct << (st.st_mode & 07777);
    }
    close(socket);
}

// ---- Resynchronisation --------------------------------------------------------------------

// A second server beside the fixture's; the fixture's one is the source.
class FvamsResyncTest : public FvamsTest {
protected:
    void SetUp() override {
        FvamsTest::SetUp();
        if (HasFatalFailure()) return;
        target_ = fvtest::makeServer(dir_, "b");
        ASSERT_TRUE(target_->start()) << target_->error();
        rootB_ = dir_.file("b/root");
        outside_ = dir_.file("outside");
        mkdir(outside_.c_str(), 0755);
    }

    // Asks the source server to copy path (partition 3) to targetPath
    // (partition 4) at targetHost: the answer's error code (0 done).
    int resync(const std::string &path, const std::string &targetHost,
               const std::string &targetPath, const fvpViewId &view) {
        const int socket = fnmDizStartResync(server_->host().c_str(), path.c_str(), 3,
                                             targetHost.c_str(), targetPath.c_str(), 4, &view);
        if (socket < 0) return fnmGetLastErrorCode();
        fnmClearLastError();
        const int result = fnmDizCompleteResync(socket);
        return result == 0 ? 0 : fnmGetLastErrorCode();
    }

    std::unique_ptr<FvamsProcess> target_;
    std::string rootB_, outside_;
};

// The target path of a copy is the target server's to confine, also when
// the target is this very server: a path outside its roots or a relative
// one is refused. No file is made or changed outside the roots.
TEST_F(FvamsResyncTest, ACopyWritesNothingOutsideTheTargetsRoots) {
    const std::string source = root_ + "/image.fv";
    std::ofstream(source, std::ios::binary) << std::string(10000, 's');
    const std::string victim = outside_ + "/victim.fv";
    std::ofstream(victim) << "keep";
    View view(1, {up(3), up(4)});
    struct Case {
        const char *what;
        std::string host, path;
    };
    const std::vector<Case> cases = {
        {"this server, a path outside its roots", server_->host(), outside_ + "/made.fv"},
        {"this server, an existing file outside", server_->host(), victim},
        {"this server, a relative path", server_->host(), "relative.fv"},
        {"another server, a path outside its roots", target_->host(), outside_ + "/made.fv"},
        {"another server, an existing file outside", target_->host(), victim},
        {"another server, a relative path", target_->host(), "relative.fv"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(resync(source, c.host, c.path, view.arg.id), 0);
    }
    EXPECT_TRUE(readWhole(victim) == "keep");
    EXPECT_FALSE(exists(outside_ + "/made.fv"));
    EXPECT_FALSE(exists(dir_.file("a/state/relative.fv")));
    EXPECT_FALSE(exists(dir_.file("b/state/relative.fv")));
    // A target inside the target's root is copied, on another server and on
    // this one.
    EXPECT_EQ(resync(source, target_->host(), rootB_ + "/copy.fv", view.arg.id), 0);
    EXPECT_TRUE(readWhole(rootB_ + "/copy.fv") == readWhole(source));
    EXPECT_EQ(resync(source, server_->host(), root_ + "/copy.fv", view.arg.id), 0);
    EXPECT_TRUE(readWhole(root_ + "/copy.fv") == readWhole(source));
}

// A file past the administrator's limit is not copied: a sparse source a
// client made by one truncation would otherwise fill the target's disk.
TEST_F(FvamsResyncTest, AFileLargerThanTheLimitIsNotCopied) {
    server_->setArguments({"--max-resync-size", "1048576"});
    ASSERT_TRUE(server_->restart()) << server_->error();
    const std::string source = root_ + "/sparse.fv";
    const int fd = fnmOpen("", source.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fnmTruncate(fd, fnmFileOffsetMake(8u << 20)), 0);
    fnmClose(fd);
    View view(1, {up(3), up(4)});
    EXPECT_EQ(resync(source, target_->host(), rootB_ + "/copy.fv", view.arg.id), EFBIG);
    EXPECT_FALSE(exists(rootB_ + "/copy.fv"));
    EXPECT_NE(server_->logText().find("exceed the resynchronisation limit of 1048576 bytes"),
              std::string::npos);
    ASSERT_EQ(truncate(source.c_str(), 1048576), 0);
    EXPECT_EQ(resync(source, target_->host(), rootB_ + "/copy.fv", view.arg.id), 0);
}

// A target that accepts the copy's connection and never answers: the copy
// fails after the peer time-out, a write to another image is not held up
// at all, and a write to the image being copied waits no longer than the
// copy's time-out.
TEST_F(FvamsResyncTest, ATargetThatNeverAnswersHoldsUpNoOtherWrite) {
    server_->setArguments({"--peer-timeout", "2"});
    ASSERT_TRUE(server_->restart()) << server_->error();
    fvtest::PeerListener silent("127.0.0.1");
    std::atomic<bool> stop{false};
    std::vector<int> accepted;
    std::thread acceptor([&] {
        while (!stop) {
            pollfd p = {silent.fd(), POLLIN, 0};
            if (poll(&p, 1, 50) > 0) accepted.push_back(accept(silent.fd(), nullptr, nullptr));
        }
    });

    // Two replicated images on the server: partition 3 (copied) and 5.
    View view(1, {up(3), up(5)});
    uint32_t answer = 9;
    ASSERT_EQ(fnmDizVpCreateFile(server_->host().c_str(), &view.arg, 3, 1, &answer), 0);
    ASSERT_EQ(fnmDizVpCreateFile(server_->host().c_str(), &view.arg, 5, 1, &answer), 0);
    const std::string copied = root_ + "/copied.fv", other = root_ + "/other.fv";
    std::ofstream(copied, std::ios::binary) << std::string(1 << 20, 'c');
    std::ofstream(other, std::ios::binary) << std::string(4096, 'o');
    fvpViewId id = view.arg.id;
    const int toCopied = fnmReplOpen("", copied.c_str(), O_RDWR, 0, 3, &id);
    const int toOther = fnmReplOpen("", other.c_str(), O_RDWR, 0, 5, &id);
    ASSERT_GE(toCopied, 0) << fnmGetLastErrorString();
    ASSERT_GE(toOther, 0) << fnmGetLastErrorString();

    const auto start = std::chrono::steady_clock::now();
    int resyncCode = 0;
    double resyncSeconds = 0;
    std::thread copier([&] {
        fvtest::ThreadSession session;
        resyncCode = resync(copied, silent.host(), "/nowhere/copy.fv", view.arg.id);
        resyncSeconds = secondsSince(start);
    });
    while (accepted.empty() && secondsSince(start) < 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(accepted.empty()) << "the copy never reached its target";

    auto timedWrite = [&](int fd) {
        const auto at = std::chrono::steady_clock::now();
        EXPECT_EQ(fnmSeekWrite(fd, fnmFileOffsetMake(0), "written", 7), 7);
        return secondsSince(at);
    };
    EXPECT_LT(timedWrite(toOther), 0.5) << "a write to another image waited for the copy";
    EXPECT_LT(timedWrite(toCopied), 2 + 1.5) << "a write to the copied image outwaited the copy";
    copier.join();
    EXPECT_NE(resyncCode, 0);
    EXPECT_LT(resyncSeconds, 2 + 1.5);
    fnmClose(toCopied);
    fnmClose(toOther);
    stop = true;
    acceptor.join();
    for (int fd : accepted) close(fd);
}

}  // namespace
