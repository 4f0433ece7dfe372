// Resynchronisation between data servers: whole copies, the target's
// check, its view entry and copies of the logged pages only. Each test starts its own servers on loopback ports.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <set>
#include <string>

#include "fvams_fixture.h"
#include "messaging/fnm_msg.h"

namespace {

using fvtest::commitView;
using fvtest::down;
using fvtest::FvamsProcess;
using fvtest::readWhole;
using fvtest::up;
using fvtest::View;

// Runs two data servers, a with the source image of partition 3 and b with the target image of
// partition 4, and checks what a resync from a to b moves and how the target's view status
// follows. A test prepares image files and views, starts the copy through the client calls or with
// messages of its own, then compares the files and reads the numbers that server a logged. Where a
// test sets views, they must stand before the copy starts, because they decide whether nothing,
// the whole file or the logged pages are sent.
std::string randomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char &b : bytes) b = char(random());
    return bytes;
}

// The stream is a temporary, so it is flushed and closed when the statement ends, and a server
// process that is asked for the file afterwards sees all the bytes.
void writeFile(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The numbers of the last "resync ..." line of a log.
struct ResyncLine {
    // Stays false when no line of the log matches; the numbers below are then still zero and say
    // nothing about a copy.
    bool found = false;
    std::string kind;  // "full" or "by pages"
    unsigned long long bytes = 0;
    unsigned chunks = 0;
    unsigned heartbeats = 0;
};

// Walks over all matches and overwrites the result each time, so the last line in the log wins. A
// log without such a line gives found = false.
ResyncLine lastResync(const std::string &log) {
    static const std::regex line(
        "resync .* done: ([0-9]+) bytes in [0-9.]+ s, (full|by pages), ([0-9]+) "
        "chunks, ([0-9]+) heartbeats");
    ResyncLine result;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator();
         ++it) {
        result.found = true;
        result.bytes = std::stoull((*it)[1]);
        result.kind = (*it)[2];
        result.chunks = unsigned(std::stoul((*it)[3]));
        result.heartbeats = unsigned(std::stoul((*it)[4]));
    }
    return result;
}

// Gives each test two running servers with separate roots. The directory is declared before the
// servers, and members are destroyed in reverse order, so the server objects go before the
// directory their files live in.
class ResyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        fnmProcessInit();
        a_ = fvtest::makeServer(dir_, "a");
        b_ = fvtest::makeServer(dir_, "b");
        ASSERT_TRUE(a_->start()) << a_->error();
        ASSERT_TRUE(b_->start()) << b_->error();
        rootA_ = dir_.file("a/root");
        rootB_ = dir_.file("b/root");
    }
    void TearDown() override { fnmCloseAllFDs(); }

    // Asks server a to copy its image of partition 3 at sourcePath to the
    // image of partition 4 at targetPath on targetHost: the completion's
    // result, with the last error code in code.
    int resync(const std::string &sourcePath, const std::string &targetHost,
               const std::string &targetPath, const fvpViewId &view, int &code) {
        const int socket = fnmDizStartResync(a_->host().c_str(), sourcePath.c_str(), 3,
                                             targetHost.c_str(), targetPath.c_str(), 4, &view);
        // When the request cannot even be started, code keeps the value the caller gave it.
        if (socket < 0) return -1;
        // Cleared between start and completion, so that the code read afterwards belongs to the
        // completion and is not left from an earlier call.
        fnmClearLastError();
        const int result = fnmDizCompleteResync(socket);
        code = fnmGetLastErrorCode();
        return result;
    }

    // Asks the server for the status it holds for image 7.9.partition. The view argument is
    // initialised before the call and released after it, as the call may fill it. In these tests 0
    // is seen for an image in step and 2 for one that is not.
    uint32_t viewStatus(FvamsProcess &server, uint32_t partition) {
        fvpGetViewRetval got;
        fvpInitArg(&got.view);
        EXPECT_EQ(fnmDizVpGetView(server.host().c_str(), 7, 9, partition, &got), 0);
        fvpDtorArg(&got.view);
        return got.status;
    }

    fvtest::TempDir dir_;
    std::unique_ptr<FvamsProcess> a_, b_;
    std::string rootA_, rootB_;
};

// Reads the messages of a start-resync request on a connection of its own,
// counting the heartbeats before the answer: the answer's error code.
int resyncCountingHeartbeats(const std::string &server, fnmDizStartResyncRequest &request,
                             unsigned &heartbeats) {
    const int socket = fnmConnectToDiz(server.c_str(), nullptr);
    EXPECT_GE(socket, 0);
    fnmDizSocket peer(socket);
    fnmDizConnectRequest hello;
    memset(&hello, 0, sizeof hello);
    // Offering the same number as lowest and highest version leaves the server no other version to
    // choose.
    hello.lowVersion = hello.highVersion = 3;
    fnmSetDizId(hello.client);
    fnmDizConnectResult welcome;
    memset(&welcome, 0, sizeof welcome);
    EXPECT_EQ(fnmServerCall(peer, fnmDizMsgConnect, &hello, fnmDizMsgConnectResult, &welcome), 0);
    fnmFreeMsg(fnmDizMsgConnectResult, &welcome);
    EXPECT_EQ(fnmSendMsg(peer, fnmDizMsgStartResync, &request), 0);
    heartbeats = 0;
    for (;;) {
        // The frame header is read by hand, because heartbeats and the answer arrive on the same
        // connection and only the header's type tells them apart. It has to be unpacked before
        // type and bodyLength are compared.
        uint8_t header[fnmFrameHeaderSize];
        if (Receive_Raw_Bytes(peer, 0, header, sizeof header) != 0) return -1;
        fnmDizMsgHeader h;
        memcpy(&h, header, sizeof h);
        Unpackage_Header(h);
        // A heartbeat has no body, so the next bytes on the connection are already the next header
        // and the loop can go straight on.
        if (h.type == fnmDizMsgHeartBeat && h.bodyLength == 0) {
            ++heartbeats;
            continue;
        }
        fnmDizErrorResult reply;
        memset(&reply, 0, sizeof reply);
        EXPECT_EQ(h.type, uint32_t(fnmDizMsgStartResyncResult));
        EXPECT_EQ(fnmReceiveMessageBody(peer, h, &reply), 0);
        // The code is copied out before the message is freed.
        const int code = reply.error.code;
        fnmFreeMsg(fnmDizMsgStartResyncResult, &reply);
        peer.disconnect();
        return code;
    }
}

TEST_F(ResyncTest, AWholeCopyMovesTheFileInChunksWithHeartbeats) {
    const std::string bytes = randomBytes(10 << 20, 1);
    writeFile(rootA_ + "/image.fv", bytes);
    // The target starts 2 MiB longer than the source, so equal contents at the end also prove that
    // the tail was cut off.
    writeFile(rootB_ + "/image.fv", std::string(12 << 20, 'z'));  // longer: cut to the copy
    fnmDizStartResyncRequest request;
    memset(&request, 0, sizeof request);
    const std::string source = rootA_ + "/image.fv", target = rootB_ + "/image.fv";
    const std::string targetHost = b_->host();
    // The request's fields are plain char pointers into these strings, so the strings must live
    // until the request has been sent.
    request.sourcePath = const_cast<char *>(source.c_str());
    request.targetHost = const_cast<char *>(targetHost.c_str());
    request.targetPath = const_cast<char *>(target.c_str());
    request.targetPartition = 4;
    request.partitionId = 0;
    unsigned heartbeats = 0;
    EXPECT_EQ(resyncCountingHeartbeats(a_->host(), request, heartbeats), 0);
    // 10 MiB in pieces of 4096 bytes makes 2560 chunks; 10 heartbeats for them is one per 256
    // chunks, or one per MiB.
    EXPECT_EQ(heartbeats, 10u);
    EXPECT_TRUE(readWhole(target) == bytes);
    const ResyncLine line = lastResync(a_->logText());
    ASSERT_TRUE(line.found) << a_->logText();
    EXPECT_EQ(line.kind, "full");
    EXPECT_EQ(line.chunks, 2560u);
    EXPECT_EQ(line.heartbeats, 10u);
    EXPECT_EQ(line.bytes, 10ull << 20);
}

TEST_F(ResyncTest, TheTargetsCheckDecidesWhetherAnythingIsSent) {
    const std::string source = rootA_ + "/image.fv", target = rootB_ + "/image.fv";
    writeFile(source, "source bytes");
    View first(1, {up(3), up(4)});
    uint32_t answer = 9;
    ASSERT_EQ(fnmDizVpCreateFile(a_->host().c_str(), &first.arg, 3, 1, &answer), 0);
    ASSERT_EQ(fnmDizVpCreateFile(b_->host().c_str(), &first.arg, 4, 1, &answer), 0);

    // In step already (2): nothing sent, done.
    int code = 0;
    EXPECT_EQ(resync(source, b_->host(), target, first.arg.id, code), 0);
    // The target file was never created by the test, so its absence shows that the check ended the
    // resync before any write.
    EXPECT_FALSE(access(target.c_str(), F_OK) == 0) << "nothing was written to the target";

    // The target's view is newer (3): refused with 16700.
    View second(2, {up(3), up(4)});
    // View 2 goes to server b alone; the resync still names view 1, which makes the source the
    // older side.
    commitView(b_->host(), second, 4);
    EXPECT_NE(resync(source, b_->host(), target, first.arg.id, code), 0);
    EXPECT_EQ(code, int(fnmNMQuorumTooOld));
    EXPECT_FALSE(access(target.c_str(), F_OK) == 0);

    // A source path outside the source's roots is refused before anything.
    EXPECT_NE(resync(dir_.file("a/state/fvams.VPL"), b_->host(), target, first.arg.id, code), 0);
    EXPECT_EQ(code, EACCES);
}

TEST_F(ResyncTest, TheTargetIsInStepOnlyAfterACompletedClose) {
    View first(1, {up(3), up(4)});
    uint32_t answer = 9;
    ASSERT_EQ(fnmDizVpCreateFile(b_->host().c_str(), &first.arg, 4, 0, &answer), 0);
    ASSERT_EQ(viewStatus(*b_, 4), 2u);
    const std::string target = rootB_ + "/image.fv";
    // The unfinished close runs first: it leaves status 2, so the second pass again starts from an
    // image that is not in step and gets the answer for a full copy.
    for (int done : {0, 1}) {
        SCOPED_TRACE(done);
        fnmDizResync connection;
        connection.socket = -1;
        connection.handle = -1;
        // Starts at the opposite of the expected answer, so that the value for a full copy can
        // only come from open.
        fvpCheckResyncRetval check = fvpCheckResyncSynced;
        std::string host = b_->host();
        ASSERT_EQ(connection.open(const_cast<char *>(host.c_str()), const_cast<char *>(target.c_str()),
                                  7, 9, 4, &first.arg.id, &first.arg, 0, check),
                  0);
        EXPECT_EQ(check, fvpCheckResyncFull);
        ASSERT_EQ(connection.write(fnmFileOffsetMake(0), "copied", 6, 4, &first.arg.id), 6);
        EXPECT_EQ(viewStatus(*b_, 4), 2u) << "not in step while the copy runs";
        ASSERT_EQ(connection.closeit(done, 7, 9, 4), 0);
        EXPECT_EQ(viewStatus(*b_, 4), done ? 0u : 2u);
    }
    EXPECT_EQ(readWhole(target), "copied");
}

TEST_F(ResyncTest, ADiffSendsOnlyTheLoggedPages) {
    // 1024 pages of 4096 bytes make an image of 4 MiB, and 1024 / 100 gives 10 pages to change.
    const size_t pages = 1024;
    const std::string initial = randomBytes(pages * 4096, 3);
    const std::string source = rootA_ + "/image.fv", target = rootB_ + "/image.fv";
    writeFile(source, initial);
    writeFile(target, initial);

    // Both images in step at view 1; view 2 leaves partition 4 down, which
    // starts the page log of partition 3's image on server a.
    View first(1, {up(3), up(4)});
    uint32_t answer = 9;
    ASSERT_EQ(fnmDizVpCreateFile(a_->host().c_str(), &first.arg, 3, 1, &answer), 0);
    ASSERT_EQ(fnmDizVpCreateFile(b_->host().c_str(), &first.arg, 4, 1, &answer), 0);
    View second(2, {up(3), down(4)});
    commitView(a_->host(), second, 3);
    EXPECT_NE(a_->logText().find("page log of image 7.9.3 started"), std::string::npos);

    // 1% of the pages change through the server.
    fvSetDIZUsage(fnmDizLocalAndRemote);
    fnmSetDizPort(uint16_t(a_->port()));
    fvpViewId secondId = second.arg.id;
    const int fd = fnmReplOpen("", source.c_str(), O_RDWR, 0, 3, &secondId);
    ASSERT_GE(fd, 0) << fnmGetLastErrorString();
    std::mt19937 random(4);
    // A set drops repeated picks, so its size is the number of different pages and can be compared
    // with the chunk count below.
    std::set<size_t> changed;
    while (changed.size() < pages / 100) changed.insert(random() % pages);
    for (size_t page : changed) {
        const std::string bytes = randomBytes(100, unsigned(page));
        // The 100 bytes start 1000 bytes into the page and end at 1100, well short of 4096, so a
        // write touches exactly one page.
        ASSERT_EQ(fnmSeekWrite(fd, fnmFileOffsetMake(page * 4096 + 1000), bytes.data(), 100), 100);
    }
    ASSERT_EQ(fnmSync(fd), 0);
    fnmClose(fd);
    fvSetDIZUsage(fnmDizPreferred);
    fnmSetDizPort(0);
    // The images have to differ here, or their equality after the resync would prove nothing.
    ASSERT_FALSE(readWhole(source) == readWhole(target));

    int code = 0;
    ASSERT_EQ(resync(source, b_->host(), target, second.arg.id, code), 0) << code;
    EXPECT_TRUE(readWhole(source) == readWhole(target));
    const ResyncLine line = lastResync(a_->logText());
    ASSERT_TRUE(line.found);
    EXPECT_EQ(line.kind, "by pages");
    // One chunk per changed page: a page sent twice, or an unchanged page sent along, would make
    // the counts differ.
    EXPECT_EQ(line.chunks, changed.size());
    EXPECT_EQ(viewStatus(*b_, 4), 0u) << "the target is in step with view 2";

    // Once every image is in step, the log goes.
    View third(3, {up(3), up(4)});
    commitView(a_->host(), third, 3);
    EXPECT_NE(a_->logText().find("page log of image 7.9.3 deleted"), std::string::npos);
}

}  // namespace
