// The data server program `fvams` behind the file-access front end: files,
// listings and names, root confinement, view checks of replicated images,
// failed writes, a server that dies, the stop request and the purge of a
// dead process. Each test starts its own server on a loopback port.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fvams_fixture.h"
#include "messaging/fnm_msg.h"
#include "storage/format/fvp_viewtable.h"

namespace {

using fvtest::commitView;
using fvtest::connectAs;
using fvtest::openOn;
using fvtest::FvamsTest;
using fvtest::up;
using fvtest::View;
using fvtest::readWhole;

// Drives a live server process from two sides and checks what comes of it on disk, in the last
// error and in the server's log. Calls with an empty host go through the front end of this
// process, which the fixture has pointed at the server's port. Tests that need a second client, or
// a process id of their choosing, use connectAs and openOn instead, which speak the message
// protocol on a socket of their own. Expected file contents are read straight from the root
// directory, so a server that merely answers well does not pass. The function here is the receive
// time-out, in milliseconds, that the killed-server test installs.
int shortTimeoutMs() { return 3000; }

// Uses lstat, so a symbolic link counts as existing even when its target is gone. Any lstat
// failure, not just a missing name, reads as absent.
bool pathExists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

TEST_F(FvamsTest, FilesThroughTheFrontEndLandInTheRoot) {
    const std::string path = root_ + "/data.fv";
    const int fd = fnmOpen("", path.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0) << fnmGetLastErrorString();

    // 1 MiB written in pieces at random offsets of a 2 MiB range.
    std::vector<char> model(2 << 20, 0);
    // The fixed seed gives the same pieces and offsets on every run, so a failure can be repeated.
    std::mt19937 random(64);
    size_t end = 0;
    // Counts bytes sent, not bytes covered: pieces that overlap count twice, and the loop ends
    // with the first piece that brings the sum to 1 MiB or more.
    for (size_t written = 0; written < (1u << 20);) {
        const size_t length = 1 + random() % 70000;
        // The offset stays below the model size minus the length, so a piece of 1 to 70000 bytes
        // always ends inside the 2 MiB model and the copy below cannot run past it.
        const size_t offset = random() % (model.size() - length);
        std::vector<char> piece(length);
        for (char &b : piece) b = char(random());
        ASSERT_EQ(fnmSeekWrite(fd, fnmFileOffsetMake(offset), piece.data(), unsigned(length)),
                  int(length));
        // The model takes the pieces in the order they were sent, so where two overlap the later
        // one must win on the server too. Ranges no piece touches stay zero, as holes in the file
        // read.
        std::copy(piece.begin(), piece.end(), model.begin() + long(offset));
        // The highest end of any piece is the size the file must have.
        end = std::max(end, offset + length);
        written += length;
    }
    // A write can return its full length before the server has dealt with it; the sync is where a
    // failure among them would show.
    ASSERT_EQ(fnmSync(fd), 0) << fnmGetLastErrorString();
    const size_t cut = end - 12345;
    ASSERT_EQ(fnmTruncate(fd, fnmFileOffsetMake(cut)), 0);
    model.resize(cut);
    fnmFileOffset size;
    ASSERT_EQ(fnmGetSize(fd, &size), 0);
    EXPECT_EQ(fnmFileOffsetValue(size), cut);
    // Asks for 100 bytes more than the file holds. The read must stop at the end of the file and
    // return cut, not fail or report the longer length.
    std::vector<char> back(cut + 100, 'x');
    ASSERT_EQ(fnmSeekRead(fd, fnmFileOffsetMake(0), back.data(), unsigned(back.size())), int(cut));
    back.resize(cut);
    EXPECT_TRUE(back == model);
    unsigned mode = 0;
    ASSERT_EQ(fnmGetMode(fd, &mode), 0);
    EXPECT_EQ(mode & 0777, 0644u);
    ASSERT_EQ(fnmClose(fd), 0);
    // Reads the file by its path without the server, after the close, to show that the bytes are
    // in the root and not just held by the server.
    EXPECT_EQ(readWhole(path), std::string(model.begin(), model.end()));

    // Listing, exists, rename and remove.
    mkdir((root_ + "/sub").c_str(), 0755);
    fnmReadDirBase *dir = fnmOpenDir("", root_.c_str());
    ASSERT_NE(dir, nullptr) << fnmGetLastErrorString();
    std::set<std::string> names;
    while (const char *name = fnmReadDir(dir)) names.insert(name);
    fnmCloseDir(dir);
    EXPECT_TRUE(names.count("data.fv") == 1 && names.count("sub") == 1);
    EXPECT_EQ(fnmExists("", path.c_str()), 1);
    EXPECT_EQ(fnmPathExists("", path.c_str()), int(fnmExistsFile));
    EXPECT_EQ(fnmPathExists("", (root_ + "/sub").c_str()), int(fnmExistsDirectory));
    EXPECT_EQ(fnmPathExists("", (root_ + "/none").c_str()), int(fnmExistsAbsent));
    const std::string renamed = root_ + "/sub/moved.fv";
    ASSERT_EQ(fnmRename("", path.c_str(), "", renamed.c_str()), 0) << fnmGetLastErrorString();
    EXPECT_FALSE(pathExists(path));
    EXPECT_TRUE(pathExists(renamed));
    ASSERT_EQ(fnmRemove("", renamed.c_str()), 0);
    EXPECT_FALSE(pathExists(renamed));
    EXPECT_NE(server_->logText().find("open " + path), std::string::npos);
}

TEST_F(FvamsTest, PathsOutsideTheRootsAreRefusedAndCreateNothing) {
    const std::string outside = dir_.file("outside");
    mkdir(outside.c_str(), 0755);
    // The link lies inside the root but leads out of it, so a check of the path's text alone would
    // let it through.
    symlink(outside.c_str(), (root_ + "/escape").c_str());
    const std::string victim = outside + "/victim";
    {
        // The unnamed stream is closed at the end of the statement, so the text is on disk before
        // the server is asked to touch the file.
        std::ofstream(victim) << "keep";
    }
    struct Case {
        const char *what;
        std::string path;
    };
    // The root is a/root under the test directory, so two steps up and then outside reach the same
    // directory as the first case. The link leads there as well, which is why one look at
    // outside/new.fv after the loop covers three cases.
    const std::vector<Case> cases = {
        {"a sibling directory", outside + "/new.fv"},
        {"dot-dot out of the root", root_ + "/../../outside/new.fv"},
        {"a symbolic link out of the root", root_ + "/escape/new.fv"},
        {"the root's parent", dir_.file("a/new.fv")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the error of the case before, so the EACCES checked below must come from this
        // open.
        fnmClearLastError();
        EXPECT_LT(fnmOpen("vm", c.path.c_str(), O_RDWR | O_CREAT, 0644), 0);
        EXPECT_EQ(fnmGetLastErrorCode(), EACCES);
    }
    EXPECT_FALSE(pathExists(outside + "/new.fv"));
    EXPECT_FALSE(pathExists(dir_.file("a/new.fv")));
    EXPECT_NE(fnmRemove("", victim.c_str()), 0);
    EXPECT_EQ(fnmGetLastErrorCode(), EACCES);
    // A rename has two paths and both are confined: this one would bring an outside file in, the
    // next would carry an entry of the root out.
    EXPECT_NE(fnmRename("", victim.c_str(), "", (root_ + "/stolen").c_str()), 0);
    EXPECT_NE(fnmRename("", (root_ + "/escape").c_str(), "", (outside + "/x").c_str()), 0);
    EXPECT_EQ(readWhole(victim), "keep");
    EXPECT_EQ(fnmOpenDir("", outside.c_str()), nullptr);
    EXPECT_EQ(fnmGetLastErrorCode(), EACCES);
}

TEST_F(FvamsTest, ReplicatedRequestsAreCheckedAgainstTheViewTable) {
    const std::string host = server_->host();
    const std::string path = root_ + "/image.fv";
    View first(1, {up(3), up(4)});
    fvpViewId firstId = first.arg.id;

    // Unknown to the table: 16703, and no file is made.
    EXPECT_LT(fnmReplOpen("", path.c_str(), O_RDWR | O_CREAT, 0644, 3, &firstId), 0);
    EXPECT_EQ(fnmGetLastErrorCode(), int(fnmNMQuorumNoFile));
    // The open asked for O_CREAT, so the view check has to come before the file is created.
    EXPECT_FALSE(pathExists(path));

    // Starts at a value that is not the expected answer, so a call that returns 0 without filling
    // it in fails the next check.
    uint32_t answer = 99;
    ASSERT_EQ(fnmDizVpCreateFile(host.c_str(), &first.arg, 3, 1, &answer), 0);
    ASSERT_EQ(answer, 0u);
    // The same open as the refused one above; only the table entry made in between lets it
    // through.
    const int fd = fnmReplOpen("", path.c_str(), O_RDWR | O_CREAT, 0644, 3, &firstId);
    ASSERT_GE(fd, 0) << fnmGetLastErrorString();
    ASSERT_EQ(fnmSeekWrite(fd, fnmFileOffsetMake(0), "abcd", 4), 4);

    // A newer view committed: the old id is too old, for every request.
    View second(2, {up(3), up(4)});
    commitView(host, second, 3);
    char buffer[4];
    // The descriptor was opened while the first view was current. It still carries that view's id,
    // so the check is made on each request and not just at the open.
    EXPECT_LT(fnmSeekRead(fd, fnmFileOffsetMake(0), buffer, 4), 0);
    EXPECT_EQ(fnmGetLastErrorCode(), int(fnmNMQuorumTooOld));
    EXPECT_LT(fnmSeekWrite(fd, fnmFileOffsetMake(0), "efgh", 4), 0);
    EXPECT_EQ(fnmGetLastErrorCode(), int(fnmNMQuorumTooOld));
    // The refused write must leave the bytes of the accepted one in place.
    EXPECT_EQ(readWhole(path), "abcd");
    EXPECT_LT(fnmReplOpen("", path.c_str(), O_RDWR, 0, 3, &firstId), 0);
    EXPECT_EQ(fnmGetLastErrorCode(), int(fnmNMQuorumTooOld));
    fvpViewId secondId = second.arg.id;
    const int again = fnmReplOpen("", path.c_str(), O_RDWR, 0, 3, &secondId);
    EXPECT_GE(again, 0) << fnmGetLastErrorString();
    fnmClose(again);
    fnmClose(fd);

    // The table outlives the server.
    ASSERT_TRUE(server_->restart()) << server_->error();
    // The front end keeps the port number it was last given, so it is told the port of the
    // restarted server.
    fnmSetDizPort(uint16_t(server_->port()));
    fvpGetViewRetval got;
    fvpInitArg(&got.view);
    ASSERT_EQ(fnmDizVpGetView(server_->host().c_str(), 7, 9, 3, &got), 0);
    // Sequence 2 is the view committed through the invitation, so the commit was stored as well as
    // the entry first created.
    EXPECT_EQ(got.view.id.sequence, 2u);
    fvpDtorArg(&got.view);
}

TEST_F(FvamsTest, AFailedWriteFailsTheNextSyncAndClose) {
    const std::string path = root_ + "/limit.fv";
    const int fd = fnmOpen("", path.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fnmSeekWrite(fd, fnmFileOffsetMake(0), "ok", 2), 2);
    // A clean sync first, so the failure seen later can only come from the writes after it.
    ASSERT_EQ(fnmSync(fd), 0);
    // Past any file-size limit: the one-way write itself seems to work.
    EXPECT_EQ(fnmSeekWrite(fd, fnmFileOffsetMake(uint64_t(1) << 62), "no", 2), 2);
    // A good write after the failed one must neither hide the failure nor be lost because of it.
    ASSERT_EQ(fnmSeekWrite(fd, fnmFileOffsetMake(2), "ok", 2), 2);
    EXPECT_NE(fnmSync(fd), 0);
    const int code = fnmGetLastErrorCode();
    // Which of the two codes comes back for an offset of 2 to the power 62 depends on the system
    // and file system under the server.
    EXPECT_TRUE(code == EFBIG || code == EINVAL) << code;
    EXPECT_NE(fnmSync(fd), 0) << "the first failed write is kept until the file closes";
    EXPECT_NE(fnmClose(fd), 0);
    EXPECT_EQ(readWhole(path), "okok");
}

TEST_F(FvamsTest, AKilledServerFailsTheClientWithinTheRpcTimeOut) {
    // Installed before the file is opened and the server killed, so the wait for a dead server is
    // 3 s.
    fnmDizSetReceiveTimeout(shortTimeoutMs);
    const int fd = fnmOpen("", (root_ + "/dying.fv").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    std::vector<char> block(65536, 'd');
    ASSERT_EQ(fnmSeekWrite(fd, fnmFileOffsetMake(0), block.data(), unsigned(block.size())),
              int(block.size()));
    server_->kill();
    const auto start = std::chrono::steady_clock::now();
    bool failed = false;
    // Starts at 1 because block 0 is already written; i << 16 is i times 65536, so the blocks
    // follow one another. A write may still seem to work after the kill, since it waits for no
    // answer, so each is followed by a sync, which does.
    for (int i = 1; i < 100 && !failed; ++i)
        failed = fnmSeekWrite(fd, fnmFileOffsetMake(uint64_t(i) << 16), block.data(),
                              unsigned(block.size())) < 0 ||
                 fnmSync(fd) != 0;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(failed);
    // 3000 ms plus 2 s of slack allows 5 s for the whole loop, not for each call.
    EXPECT_LT(seconds, shortTimeoutMs() / 1000.0 + 2);
    // The fixture's TearDown does not touch this setting, so it is taken back here for the tests
    // that follow in this process.
    fnmDizSetReceiveTimeout(nullptr);
}

TEST_F(FvamsTest, StopRequestsArePoliteOrForced) {
    // TearDown puts the saved time-out back.
    fnmSetRpcTimeout(1);
    const int socket = connectAs(server_->host(), "vm", unsigned(getpid()));
    ASSERT_GE(socket, 0);
    ASSERT_GE(openOn(socket, root_ + "/open.fv"), 1);
    fnmDizStopResult result;
    // The 0 asks for a polite stop, which an open file holds off; the 1 further down forces it.
    ASSERT_EQ(fnmDizKill(const_cast<char *>(server_->host().c_str()), 0, result), 0);
    EXPECT_EQ(result.status, 0u) << "a polite stop waits for the open file";
    fnmFreeMsg(fnmDizMsgKillResult, &result);

    // A client that goes away leaves no file open: now the polite stop works.
    close(socket);
    bool stopped = false;
    // The server learns of the closed socket in its own time, so the polite stop is asked for
    // again, up to 50 times, until the status is 1.
    for (int i = 0; i < 50 && !stopped; ++i) {
        ASSERT_EQ(fnmDizKill(const_cast<char *>(server_->host().c_str()), 0, result), 0);
        stopped = result.status == 1;
        fnmFreeMsg(fnmDizMsgKillResult, &result);
    }
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(server_->waitExit(10));

    ASSERT_TRUE(server_->start()) << server_->error();
    const int again = connectAs(server_->host(), "vm", unsigned(getpid()));
    ASSERT_GE(openOn(again, root_ + "/open.fv"), 1);
    // The file opened on the connection above is still open, so status 1 here shows that a forced
    // stop does not wait for it.
    ASSERT_EQ(fnmDizKill(const_cast<char *>(server_->host().c_str()), 1, result), 0);
    EXPECT_EQ(result.status, 1u);
    fnmFreeMsg(fnmDizMsgKillResult, &result);
    EXPECT_TRUE(server_->waitExit(10));
    close(again);
    EXPECT_NE(server_->logText().find("view table stored"), std::string::npos);
}

TEST_F(FvamsTest, APurgeClosesTheFilesOfADeadProcessOnly) {
    // Gives a process id that was real on this host and is now gone. The child leaves by _exit so
    // that it runs none of the test program's exit handlers.
    const pid_t child = fork();
    if (child == 0) _exit(0);
    // Without the wait the child would stay a zombie, and its id would still belong to an existing
    // process.
    waitpid(child, nullptr, 0);  // a process of this host that is gone
    // The socket belongs to this living process; it is the id claimed in the connect request that
    // ties its files to the dead one.
    const int dead = connectAs(server_->host(), "vm", unsigned(child));
    ASSERT_GE(dead, 0);
    ASSERT_GE(openOn(dead, root_ + "/one.fv"), 1);
    ASSERT_GE(openOn(dead, root_ + "/two.fv"), 1);
    const int living = connectAs(server_->host(), "vm", unsigned(getpid()));
    ASSERT_GE(openOn(living, root_ + "/three.fv"), 1);

    // This process is alive, so its files must not be purged: the call fails with EBUSY and closes
    // nothing.
    EXPECT_EQ(fnmDizPurgeProcess(server_->host().c_str(), "vm", unsigned(getpid())), -1);
    EXPECT_EQ(fnmGetLastErrorCode(), EBUSY);
    // The result is the number of files closed: one.fv and two.fv make 2, and a second purge finds
    // 0 left.
    EXPECT_EQ(fnmDizPurgeProcess(server_->host().c_str(), "vm", unsigned(child)), 2);
    EXPECT_EQ(fnmDizPurgeProcess(server_->host().c_str(), "vm", unsigned(child)), 0);
    const std::string log = server_->logText();
    EXPECT_NE(log.find("purge: close " + root_ + "/one.fv"), std::string::npos);
    EXPECT_EQ(log.find("purge: close " + root_ + "/three.fv"), std::string::npos);
    close(dead);
    close(living);
}

}  // namespace

namespace {

TEST_F(FvamsTest, HandlesBelongToTheirConnection) {
    // Both connections claim the same host and process id, so only the connection itself can tell
    // their handles apart.
    const int owner = connectAs(server_->host(), "vm", unsigned(getpid()));
    const int other = connectAs(server_->host(), "vm", unsigned(getpid()));
    ASSERT_GE(owner, 0);
    ASSERT_GE(other, 0);
    const int32_t handle = openOn(owner, root_ + "/mine.fv");
    ASSERT_GE(handle, 1);
    struct Case {
        const char *what;
        uint32_t handle;
    };
    for (const Case &c : {Case{"another connection's handle", uint32_t(handle)},
                          Case{"an unknown handle", 999u}}) {
        SCOPED_TRACE(c.what);
        fnmDizHandleRequest request;
        memset(&request, 0, sizeof request);
        request.handle = c.handle;
        fnmDizResultWordReply reply;
        memset(&reply, 0, sizeof reply);
        fnmDizSocket peer(other);
        // The call returns 0 because a reply arrived; the refusal is in the reply's own error
        // code.
        ASSERT_EQ(fnmServerCall(peer, fnmDizMsgClose, &request, fnmDizMsgCloseResult, &reply), 0);
        EXPECT_EQ(reply.error.code, EBADF);
        fnmFreeMsg(fnmDizMsgCloseResult, &reply);
    }
    // The owner's file is still open and usable.
    fnmDizWriteRequest write;
    memset(&write, 0, sizeof write);
    write.handle = uint32_t(handle);
    write.data.length = 3;
    write.data.data = const_cast<char *>("own");
    fnmDizSocket peer(owner);
    // This message has no reply. The close that follows on the same connection is what confirms
    // it, and the file is read only after that answer.
    ASSERT_EQ(fnmSendMsg(peer, fnmDizMsgWriteNoView, &write), 0);
    // This name hides the close function for the rest of the test, hence the ::close calls at the
    // end.
    fnmDizHandleRequest close;
    memset(&close, 0, sizeof close);
    close.handle = uint32_t(handle);
    fnmDizResultWordReply reply;
    memset(&reply, 0, sizeof reply);
    ASSERT_EQ(fnmServerCall(peer, fnmDizMsgClose, &close, fnmDizMsgCloseResult, &reply), 0);
    EXPECT_EQ(reply.error.code, 0);
    fnmFreeMsg(fnmDizMsgCloseResult, &reply);
    EXPECT_EQ(readWhole(root_ + "/mine.fv"), "own");
    ::close(owner);
    ::close(other);
}

// The rmdir works only while the state directory is empty, so it has to come before the first
// request that stores a view.
TEST_F(FvamsTest, AViewFileThatCannotBeWrittenIsAnsweredAndLogged) {
    // The state directory goes away under the running server.
    ASSERT_EQ(rmdir(dir_.file("a/state").c_str()), 0);
    View first(1, {up(3), up(4)});
    uint32_t answer = 99;
    // The call itself returns 0, since the server did answer; the failed store shows only in the
    // answer value of 2.
    ASSERT_EQ(fnmDizVpCreateFile(server_->host().c_str(), &first.arg, 3, 1, &answer), 0);
    EXPECT_EQ(answer, 2u) << "created, but the view file was not written";
    EXPECT_NE(server_->logText().find("could not be written"), std::string::npos);
    // The entry is kept in memory all the same.
    fvpGetViewRetval got;
    fvpInitArg(&got.view);
    ASSERT_EQ(fnmDizVpGetView(server_->host().c_str(), 7, 9, 3, &got), 0);
    EXPECT_EQ(got.status, 0u);
    fvpDtorArg(&got.view);
}

}  // namespace
