// Database images, tie-breakers and replication through libfvst. The
// database's file lies behind a data server in a process of its own, as
// the kernel copies and votes on images only through data servers; the
// test program starts it and stops it by its process id.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "fvams_process.h"
#include "fileaccess/fnm_host.h"
#include "names/fns.h"
#include "fvst.h"
#include "fvst_storage_fixture.h"

namespace {

using fvststorage::Storage;
using fvsttest::Errors;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

class Served : public Storage {
protected:
    void SetUp() override {
        ams = fvtest::fvamsUnder(dir.file("ams"));
        ASSERT_TRUE(ams->start()) << ams->error();
        ASSERT_NO_FATAL_FAILURE(Storage::SetUp());
        const std::string file = dir.file("ams/root/served.fv");
        db = st.newDB(unsigned(fd), "served", 0, 0, ams->host().c_str(), file.c_str(), 1, 0, ctx);
        ASSERT_NE(db, 0) << text(Errors::take());
    }
    void TearDown() override {
        Storage::TearDown();
        if (ams != nullptr) ams->kill();
    }

    std::unique_ptr<fvtest::FvamsProcess> ams;
    int db = 0;
};

// A free TCP port on loopback (bound once and released).
uint16_t freePort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    uint16_t port = 0;
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

// A partition's lock server in a process of its own (the lock-server
// program of the test support), started from a boot file that names the
// partition's system database and the server's host:port; killed by its
// process id when the test ends.
class PartitionLockServer {
public:
    ~PartitionLockServer() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    void start(const fvsttest::TempDir &dir, const std::string &name, const std::string &sysFile,
               const std::string &lockHost) {
        const std::string boot = dir.file(name + "server.boot"), spool = dir.file(name + "spool");
        ASSERT_EQ(mkdir(spool.c_str(), 0700), 0);
        ASSERT_EQ(fnsSetLfdInfo(lockHost.c_str(), "", sysFile.c_str(), "", dir.path().c_str(), 1, 0,
                                8192, "", boot.c_str(), 0),
                  fnsOk);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        fflush(nullptr);
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            close(ready[0]);
            if (dup2(ready[1], 1) < 0) _exit(127);
            execl(FVTEST_LOCKSERVER_PATH, FVTEST_LOCKSERVER_PATH, boot.c_str(), spool.c_str(),
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        close(ready[1]);
        std::string said;
        char c;
        while (said.find('\n') == std::string::npos && read(ready[0], &c, 1) == 1) said += c;
        close(ready[0]);
        ASSERT_EQ(said, "ready\n") << "the lock server of " << name << " did not start";
    }

private:
    pid_t pid_ = -1;
};

// Partition 0 removes the tie-breaker (the kernel gets a null partition
// handle, not partition 0, which names none); a database without one reads
// 0. The partition that becomes the tie-breaker has its lock server in a
// process of its own, as the kernel asks it for its vote.
TEST_F(Served, TieBreakerIsClearedByZeroAndNoneReadsZero) {
    const std::string lockHost = std::string(fnmLocalHostName()) + ":" + std::to_string(freePort());
    const std::string sys = dir.file("east.FDDB"), eastBoot = dir.file("east.boot");
    const int east = st.newAP(unsigned(fd), "east", lockHost.c_str(), "", sys.c_str(), "",
                              eastBoot.c_str(), "", dir.path().c_str(), ctx);
    ASSERT_NE(east, 0) << text(Errors::take());
    ASSERT_NO_FATAL_FAILURE(commitAndBegin());
    PartitionLockServer server;
    ASSERT_NO_FATAL_FAILURE(server.start(dir, "east", sys, lockHost));

    EXPECT_EQ(st.getTieBreaker(unsigned(db), ctx), 0);
    st.setTieBreaker(unsigned(db), unsigned(east), ctx);
    EXPECT_EQ(st.getTieBreaker(unsigned(db), ctx), east) << text(Errors::take());
    ASSERT_NO_FATAL_FAILURE(commitAndBegin());
    EXPECT_EQ(st.getTieBreaker(unsigned(db), ctx), east);
    st.setTieBreaker(unsigned(db), 0, ctx);
    EXPECT_EQ(st.getTieBreaker(unsigned(db), ctx), 0) << text(Errors::take());
    ASSERT_NO_FATAL_FAILURE(commitAndBegin());
    EXPECT_EQ(st.getTieBreaker(unsigned(db), ctx), 0);
    EXPECT_THAT(Errors::take(), IsEmpty());
}

// Replication through the data server. The explicit form puts the image
// where it is told, with its weight. The second form gives the kernel no
// host and no path: the kernel places the image beside the partition's
// system database, on that file's host, which here is the data server.
TEST_F(Served, ReplicateAndReplicate2PlaceTheirImages) {
    const std::string north = dir.file("ams/root/north.fv");
    const int northAP = newPartition("north");
    const std::string westDir = dir.file("ams/root/westdir");
    ASSERT_EQ(mkdir(westDir.c_str(), 0700), 0);
    const std::string westSys = westDir + "/west.FDDB", westBoot = dir.file("west.boot");
    const int westAP = st.newAP(unsigned(fd), "west", "", ams->host().c_str(), westSys.c_str(), "",
                                westBoot.c_str(), "", dir.path().c_str(), ctx);
    ASSERT_NE(northAP, 0) << text(Errors::take());
    ASSERT_NE(westAP, 0) << text(Errors::take());
    ASSERT_NO_FATAL_FAILURE(commitAndBegin());

    st.replicate(unsigned(db), unsigned(northAP), ams->host().c_str(), north.c_str(), 3, ctx);
    ASSERT_THAT(Errors::take(), IsEmpty());
    ASSERT_NO_FATAL_FAILURE(commitAndBegin());
    EXPECT_EQ(st.numImages(unsigned(db), ctx), 2);
    EXPECT_EQ(st.hasImageIn(unsigned(db), unsigned(northAP), ctx), 1);
    EXPECT_EQ(st.getImageWeight(unsigned(db), unsigned(northAP), ctx), 3);
    EXPECT_EQ(std::string(st.getImageHostName(unsigned(db), unsigned(northAP), ctx)), ams->host());
    EXPECT_THAT(st.getImageFileName(unsigned(db), unsigned(northAP), ctx), HasSubstr(north));

    st.replicate2(unsigned(db), unsigned(westAP), 2, ctx);
    const auto errors = Errors::take();
    ASSERT_THAT(errors, IsEmpty()) << text(errors);
    ASSERT_NO_FATAL_FAILURE(commitAndBegin());
    EXPECT_EQ(st.numImages(unsigned(db), ctx), 3);
    EXPECT_EQ(st.getImageWeight(unsigned(db), unsigned(westAP), ctx), 2);
    EXPECT_EQ(std::string(st.getImageHostName(unsigned(db), unsigned(westAP), ctx)), ams->host());
    EXPECT_THAT(st.getImagePathName(unsigned(db), unsigned(westAP), ctx), HasSubstr(westDir));
    EXPECT_THAT(Errors::take(), IsEmpty());
}

}  // namespace
