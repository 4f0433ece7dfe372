// Adding an image to a database and copying a database file, against real
// data servers: the checks that refuse a new image with nothing changed,
// the first image reopened through its server as a replicated file, the
// new image brought up to date and opened, the image taken back from the
// servers when it cannot be opened, copies from a current image, and
// three images kept in step while one image's server is killed and
// restarted under a writer process's stream of committed writes.
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "storage/base/fsm_debug.h"
#include "storage/containers/fsm_replica.h"
#include "storage/io/fsm_io.h"
#include "vp_fixture.h"

using ::testing::ElementsAre;

namespace {

// The data server's client fails every open of path() (EACCES) while the
// guard lives; the data servers themselves are not touched.
class FailingOpens {
public:
    FailingOpens() {
        fnmInstallFileSystem(fnmFsDiz, nullptr, &real());
        fnmFileAccessFunctions failing = real();
        failing.open = [](const char *host, const char *name, int flags, unsigned mode,
                          unsigned partition, fvpViewId *view, fnmError &error) -> fnmFileBase * {
            if (path() == name) {
                fnmSetLastErrorErrno(EACCES);
                fnmGetLastError(&error);
                return nullptr;
            }
            return real().open(host, name, flags, mode, partition, view, error);
        };
        fnmInstallFileSystem(fnmFsDiz, &failing, nullptr);
    }
    ~FailingOpens() {
        fnmInstallFileSystem(fnmFsDiz, &real(), nullptr);
        path().clear();
    }
    FailingOpens(const FailingOpens &) = delete;
    FailingOpens &operator=(const FailingOpens &) = delete;
    static std::string &path() {
        static std::string p;
        return p;
    }

private:
    static fnmFileAccessFunctions &real() {
        static fnmFileAccessFunctions r{};
        return r;
    }
};

class ImageAdmin : public NegotiationOnServers {
protected:
    // A one-image database on the first server, its image open for update.
    fsmFileDesc *openSingle() {
        fsmFileDesc *fd = database({hosts_[0]});
        openAll(fd);
        return fd;
    }
    // Every image of fd open for update under its view (a single image
    // without one).
    void openAll(fsmFileDesc *fd) {
        fd->openMode = fd->accessMode = fsmOpenUpdate;
        for (fsmFileReplDesc *r = fd->replicas; r != nullptr; r = r->next)
            ASSERT_EQ(fd->numReplicas == 1 ? fsmOpenFileReplDescSimple(r, fsmOpenUpdate)
                                           : fsmOpenFileReplDesc(fd, r, fsmOpenUpdate),
                      fsmOK);
        fd->closest = fsmGetFileReplDescByLFD(fd, 1);
    }
    // A path on server i where no file is yet.
    std::string freshPath(size_t i) {
        return dir_.file("s" + std::to_string(i) + "/root/added.db");
    }
    static bool exists(const std::string &path) { return std::ifstream(path).good(); }
    // Whether the server's log shows an open of path as a replicated file.
    bool openedReplicated(size_t server, const std::string &path) {
        std::istringstream log(servers_[server]->logText());
        for (std::string line; std::getline(log, line);)
            if (line.find("open " + path + " (") != std::string::npos &&
                line.find(", replicated)") != std::string::npos)
                return true;
        return false;
    }
    static void fill(const std::string &path, char byte, size_t pages) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(8192 * pages, byte);
    }
};

// ---- Adding an image --------------------------------------------------------------

// A second image: the first image's open file is reopened through its data
// server as a replicated file, the new file is made by the
// resynchronisation (same bytes) and opened, and both servers hold the
// first view with both partitions synced.
TEST_F(ImageAdmin, SecondImageIsBroughtUpToDateAndTheFirstBecomesReplicated) {
    startServers(2);
    fill(paths_[0], 'a', 3);
    fsmFileDesc *fd = openSingle();
    EXPECT_FALSE(openedReplicated(0, paths_[0]));
    const std::string added = freshPath(1);
    ASSERT_EQ(fsmCreateReplica(fd, kDb, hosts_[1].c_str(), added.c_str(), controller(2), 1), fd);
    EXPECT_TRUE(numbers().empty());
    EXPECT_EQ(fd->numReplicas, 2);
    EXPECT_TRUE(openedReplicated(0, paths_[0]));
    EXPECT_EQ(fvtest::readWhole(added), fvtest::readWhole(paths_[0]));
    fsmFileReplDesc *image = fsmGetFileReplDescByLFD(fd, 2);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->available, 1);
    EXPECT_EQ(image->open, 1);
    EXPECT_TRUE(openedReplicated(1, added));
    EXPECT_EQ(serverView(hosts_[0], 1), 0u);
    EXPECT_EQ(serverView(hosts_[1], 2), 0u);
    // Writes now reach both images (answered by the sync at the latest).
    std::vector<char> page(8192, 'w');
    ASSERT_EQ(fsmIOPutPages(fd, 1, 1, page.data()), 8192);
    ASSERT_EQ(fsmIOSync(fd), 0);
    EXPECT_EQ(fvtest::readWhole(added), fvtest::readWhole(paths_[0]));
    EXPECT_EQ(fvtest::readWhole(added).substr(8192, 8192), std::string(8192, 'w'));
}

// A third image joins by negotiation: every server holds a view with three
// partitions, the first image's file is left as it was (already
// replicated), and the new one is in step.
TEST_F(ImageAdmin, ThirdImageJoinsTheViewOfAReplicatedDatabase) {
    startServers(3);
    fill(paths_[0], 'b', 2);
    fill(paths_[1], 'b', 2);
    fsmFileDesc *fd = database({hosts_[0], hosts_[1]});
    enterView(fd);
    openAll(fd);
    const std::string added = freshPath(2);
    ASSERT_EQ(fsmCreateReplica(fd, kDb, hosts_[2].c_str(), added.c_str(), controller(3), 2), fd);
    EXPECT_TRUE(numbers().empty());
    EXPECT_EQ(fd->numReplicas, 3);
    EXPECT_EQ(fd->view.numAPs, 3u);
    EXPECT_EQ(fsmGetFileReplDescByLFD(fd, 3)->weight, 2);
    EXPECT_EQ(fvtest::readWhole(added), fvtest::readWhole(paths_[0]));
    for (uint32_t lfd = 1; lfd <= 3; lfd++) EXPECT_EQ(serverView(hosts_[lfd - 1], lfd), 0u) << lfd;
}

// A file already at the new name is refused before anything is changed;
// a descriptor rebuilt from the journal takes the file that is there (the
// undo of a deletion that kept it).
TEST_F(ImageAdmin, ExistingFileIsRefusedUnlessTheDescriptorComesFromTheJournal) {
    startServers(2);
    fsmFileDesc *fd = openSingle();
    const std::string there = paths_[1];  // made by startServers
    const std::string before = fvtest::readWhole(there);
    EXPECT_EQ(fsmCreateReplica(fd, kDb, hosts_[1].c_str(), there.c_str(), controller(2), 1),
              nullptr);
    EXPECT_THAT(numbers(), ElementsAre(4374));
    EXPECT_EQ(fd->numReplicas, 1);
    EXPECT_EQ(fd->view.numAPs, 1u);
    EXPECT_EQ(serverView(hosts_[1], 2), 1u);  // no entry
    EXPECT_EQ(serverView(hosts_[0], 1), 1u);
    EXPECT_FALSE(openedReplicated(0, paths_[0]));
    EXPECT_EQ(fvtest::readWhole(there), before);

    signalled().clear();
    fd->fromLog = 1;
    ASSERT_EQ(fsmCreateReplica(fd, kDb, hosts_[1].c_str(), there.c_str(), controller(2), 1), fd);
    EXPECT_TRUE(numbers().empty());
    EXPECT_EQ(fd->numReplicas, 2);
    EXPECT_EQ(serverView(hosts_[1], 2), 0u);
    EXPECT_EQ(fvtest::readWhole(there), fvtest::readWhole(paths_[0]));
}

// Hosts that cannot serve an image of a replicated database, each refused
// with nothing changed: no descriptor, view entry or file.
TEST_F(ImageAdmin, HostsWithoutADataServerAreRefused) {
    startServers(2);
    // A host that answers nothing: a server killed for good.
    auto gone = fvtest::makeServer(dir_, "gone");
    ASSERT_TRUE(gone->start()) << gone->error();
    const std::string goneHost = gone->host();
    gone->kill();
    struct Case {
        const char *name;
        std::string firstHost;  // of the one image there is
        std::string newHost;
        uint32_t message;
    };
    const Case cases[] = {
        {"new image on the pseudo host", hosts_[0], "fv_local_host", 4372},
        {"pseudo host in another case", hosts_[0], "FV_Local_Host", 4372},
        {"first image on the pseudo host", "Fv_Local_Host", hosts_[1], 4373},
        {"no data server on the new host", hosts_[0], "", 4370},
        // The existence test comes first and fails without a server.
        {"new host not answering", hosts_[0], goneHost, 4377},
        {"no data server on the first image's host", goneHost, hosts_[1], 4371},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        signalled().clear();
        fsmFileDesc *fd = database({c.firstHost});
        const std::string added = freshPath(1);
        EXPECT_EQ(fsmCreateReplica(fd, kDb, c.newHost.c_str(), added.c_str(), controller(2), 1),
                  nullptr);
        EXPECT_THAT(numbers(), ElementsAre(c.message));
        EXPECT_EQ(fd->numReplicas, 1);
        EXPECT_EQ(fd->view.numAPs, 1u);
        EXPECT_EQ(fsmFindFileDesc(kDb), fd);
        EXPECT_EQ(serverView(hosts_[1], 2), 1u);
        EXPECT_FALSE(exists(added));
        fsmFreeFileDesc(fd);
    }
}

// The data server's client opens the new file for the first time after
// its view was committed; when that fails, the servers lose the partition
// again before the descriptor goes, so that a later image there is not
// refused. A second image takes the first view with it; a third is
// negotiated away.
TEST_F(ImageAdmin, NewImageThatCannotBeOpenedIsTakenBackFromTheServers) {
    const FailingOpens guard;

    for (const size_t images : {size_t(1), size_t(2)}) {
        SCOPED_TRACE(images == 1 ? "second image" : "third image");
        servers_.clear();
        hosts_.clear();
        paths_.clear();
        signalled().clear();
        startServers(int(images) + 1);
        std::vector<std::string> hosts(hosts_.begin(), hosts_.begin() + long(images));
        fsmFileDesc *fd = database(hosts);
        if (images > 1) enterView(fd);
        openAll(fd);
        const std::string added = freshPath(images);
        FailingOpens::path() = added;
        const uint32_t lfd = uint32_t(images + 1);
        EXPECT_EQ(fsmCreateReplica(fd, kDb, hosts_[images].c_str(), added.c_str(), controller(lfd),
                                   1),
                  nullptr);
        FailingOpens::path().clear();
        EXPECT_THAT(numbers(), ElementsAre(4301));
        EXPECT_EQ(fsmFindFileDesc(kDb), nullptr);
        EXPECT_EQ(serverView(hosts_[images], lfd), 1u);  // no entry left
        fvpViewArg view;
        fvpInitArg(&view);
        const uint32_t status = serverView(hosts_[0], 1, &view);
        if (images == 1) {
            EXPECT_EQ(status, 1u);  // the first view is gone whole
        } else {
            EXPECT_EQ(view.numAPs, 2u);
            EXPECT_EQ(entry(view, lfd), nullptr);
        }
        fvpDtorArg(&view);
    }
}

// The first image's file cannot be reopened through its data server as a
// replicated file: failure processing cannot make a quorum of the one
// image left, so the addition fails (4301 naming the first image).
TEST_F(ImageAdmin, FirstImageThatCannotBecomeReplicatedFailsTheAddition) {
    startServers(2);
    const FailingOpens guard;
    fsmFileDesc *fd = openSingle();
    FailingOpens::path() = paths_[0];
    const std::string added = freshPath(1);
    EXPECT_EQ(fsmCreateReplica(fd, kDb, hosts_[1].c_str(), added.c_str(), controller(2), 1),
              nullptr);
    ASSERT_FALSE(signalled().empty());
    const std::string text = signalled().back().text;
    EXPECT_EQ(numbers().back(), 4301u);
    EXPECT_NE(text.find(paths_[0]), std::string::npos) << text;
    EXPECT_NE(text.find(strerror(EACCES)), std::string::npos) << text;
}

// Storage tracing names the new image.
TEST_F(ImageAdmin, TracingNamesTheNewImage) {
    startServers(2);
    fsmFileDesc *fd = openSingle();
    const std::string added = freshPath(1);
    const uint16_t saved = fvsmDebugOpt;
    fvsmDebugOpt = uint16_t(fvsmDebugOpt | fsmDebugOptTraceDatabase);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    fsmFileDesc *got = fsmCreateReplica(fd, kDb, hosts_[1].c_str(), added.c_str(), controller(2),
                                        1);
    const std::string out = testing::internal::GetCapturedStdout() +
                            testing::internal::GetCapturedStderr();
    fvsmDebugOpt = saved;
    ASSERT_EQ(got, fd);
    EXPECT_NE(out.find("created " + hosts_[1] + ":" + added + " as db 9"), std::string::npos)
        << out;
}

// ---- Copying a database file --------------------------------------------------------

TEST_F(ImageAdmin, CopyTakesAnImageWhoseDataIsCurrent) {
    startServers(3);
    fill(paths_[0], 'c', 2);
    fill(paths_[1], 'c', 2);
    fill(paths_[2], 'x', 2);  // stale
    fsmFileDesc *fd = database(hosts_);
    enterView(fd);
    // The closest image is the stale one: its server holds it out of step.
    fsmFileReplDesc *stale = fsmGetFileReplDescByLFD(fd, 3);
    ASSERT_EQ(fsmVpCreateFile(fd, stale->sysName, &fd->view, 0, stale->controller, 0), fsmOK);
    fd->view.aps[2].dizSync = fvpOutOfSync;
    fd->closest = stale;
    const std::string copy = dir_.file("copy.db");
    ASSERT_EQ(fsmCopyDB(kDb, "", copy.c_str()), fsmOK);
    EXPECT_TRUE(numbers().empty());
    EXPECT_EQ(fvtest::readWhole(copy), std::string(2 * 8192, 'c'));

    // A database of one image is copied from it, with no view asked for.
    fsmFreeFileDesc(fd);
    fill(paths_[0], 'y', 3);
    fd = database({hosts_[0]});
    servers_[1]->kill();
    servers_[2]->kill();
    ASSERT_EQ(fsmCopyDB(kDb, nullptr, copy.c_str()), fsmOK);
    EXPECT_EQ(fvtest::readWhole(copy), std::string(3 * 8192, 'y'));
}

TEST_F(ImageAdmin, CopyFailures) {
    startServers(2);
    fsmFileDesc *fd = database(hosts_);
    enterView(fd);
    // No image current: every server holds its image out of step.
    for (fsmFileReplDesc *r = fd->replicas; r != nullptr; r = r->next)
        ASSERT_EQ(fsmVpCreateFile(fd, r->sysName, &fd->view, 0, r->controller, 0), fsmOK);
    const std::string copy = dir_.file("copy.db");
    EXPECT_EQ(fsmCopyDB(kDb, "", copy.c_str()), fsmFailure);
    EXPECT_EQ(numbers().back(), 4380u);
    EXPECT_FALSE(exists(copy));

    // A target that cannot be made.
    fsmFreeFileDesc(fd);
    signalled().clear();
    fd = database({hosts_[0]});
    EXPECT_EQ(fsmCopyDB(kDb, nullptr, dir_.file("no/such/dir/copy.db").c_str()), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(4381));
}

// ---- Three images under a stream of commits while one server dies ------------------

// What the writer process tells the test while it runs and when it ends
// (shared memory).
struct WriterReport {
    std::atomic<int> committed{0};  // transactions committed so far
    std::atomic<int> restarted{0};  // set by the test: the third server is back
    std::atomic<int> done{0};       // set by the writer at its end
    int setUp = 0, failed = 0, underTwo = 0, thirdDownAtEnd = 0, thirdStale = 0;
    int forced = 0, thirdBack = 0, thirdSynced = 0;
};

// A writer process commits 1,000 transactions (one page each, then the
// sync that makes it durable) on a database with three images; the third
// image's data server is killed with SIGKILL while writes are in flight
// and started again later. Each commit must succeed and reach at least two
// images (no page may be missing from the two images whose servers
// lived); after the restart one forced view brings the third image back
// in step, and the three files then hold the same pages.
TEST_F(ImageAdmin, ThreeImagesStayInStepThroughAKilledAndRestartedServer) {
    startServers(3);
    constexpr int kCommits = 1000;
    void *shared = mmap(nullptr, sizeof(WriterReport), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    WriterReport *report = new (shared) WriterReport();
    std::fflush(nullptr);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        fsmFileDesc *fd = database(hosts_);
        enterView(fd);
        openAll(fd);
        report->setUp = !HasFatalFailure() && numbers().empty();
        std::vector<char> page(8192);
        for (int t = 1; t <= kCommits && report->setUp; t++) {
            snprintf(page.data(), page.size(), "transaction %d", t);
            if (fsmIOPutPages(fd, uint32_t(t), 1, page.data()) != 8192 || fsmIOSync(fd) != 0)
                report->failed++;
            int available = 0;
            for (fsmFileReplDesc *r = fd->replicas; r != nullptr; r = r->next)
                available += r->available;
            if (available < 2) report->underTwo++;
            report->committed = t;
        }
        for (int waited = 0; !report->restarted && waited < 60000; waited++) usleep(1000);
        report->thirdDownAtEnd = !fsmGetFileReplDescByLFD(fd, 3)->available;
        report->thirdStale = fvtest::readWhole(paths_[2]) != fvtest::readWhole(paths_[0]);
        report->forced = fsmForceNewView(fd, 1) == fsmOK;
        report->thirdBack = fsmGetFileReplDescByLFD(fd, 3)->available;
        const fvpAPDesc *third = entry(fd->view, 3);
        report->thirdSynced = third != nullptr && third->dizSync == fvpSynced;
        report->done = 1;
        _exit(0);
    }
    // The kill lands wherever the writer is.
    bool killed = false, restarted = false;
    int status = 0;
    pid_t ended = 0;
    for (int waited = 0; ended == 0 && waited < 300000; waited++) {
        ended = waitpid(writer, &status, WNOHANG);
        if (!killed && report->committed >= 300) {
            servers_[2]->kill();
            killed = true;
        }
        if (killed && !restarted && report->committed >= 700) {
            restarted = servers_[2]->start();
            if (!restarted) ADD_FAILURE() << servers_[2]->error();
            report->restarted = 1;
        }
        if (ended == 0) usleep(1000);
    }
    if (ended == 0) {
        kill(writer, SIGKILL);
        waitpid(writer, &status, 0);
        FAIL() << "the writer did not end";
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << fvtest::describeChildEnd(status);
    ASSERT_TRUE(report->setUp);
    ASSERT_TRUE(report->done);
    EXPECT_TRUE(killed);
    EXPECT_TRUE(restarted);
    EXPECT_EQ(report->committed, kCommits);
    EXPECT_EQ(report->failed, 0);
    EXPECT_EQ(report->underTwo, 0);
    EXPECT_TRUE(report->thirdDownAtEnd);
    EXPECT_TRUE(report->thirdStale);
    // The two images whose servers lived hold every committed page.
    for (size_t i = 0; i < 2; i++) {
        const std::string bytes = fvtest::readWhole(paths_[i]);
        ASSERT_EQ(bytes.size(), size_t(kCommits + 1) * 8192) << i;
        int missing = 0;
        for (int t = 1; t <= kCommits; t++) {
            const std::string stamp = "transaction " + std::to_string(t);
            if (bytes.compare(size_t(t) * 8192, stamp.size(), stamp) != 0) missing++;
        }
        EXPECT_EQ(missing, 0) << i;
    }
    EXPECT_TRUE(report->forced);
    EXPECT_TRUE(report->thirdBack);
    EXPECT_TRUE(report->thirdSynced);
    const std::string first = fvtest::readWhole(paths_[0]);
    EXPECT_EQ(fvtest::readWhole(paths_[1]), first);
    EXPECT_EQ(fvtest::readWhole(paths_[2]), first);
    munmap(shared, sizeof(WriterReport));
}

}  // namespace
