// View retrieval of replicated databases: the waits on a pending
// invitation, the answers a server's view can give (scripted where no real
// server gives them), learning the view from real data servers, and
// printing a server's view. Resynchronisation: a data server killed and
// restarted has its image brought up to date from another through the
// data servers, and every server is told. Non-quorum reads: a read-only
// file that lost its quorum is read from one image, and refuses updates
// and negotiations.
#include <regex>
#include <string>
#include <vector>

#include "ipls_server.h"
#include "transactions/flm.h"
#include "transactions/flm_conn.h"
#include "vp_fixture.h"

using fvtest::DizAction;
using fvtest::DizExchange;
using fvtest::DizServerPeer;
using ::testing::ElementsAre;

namespace {

// A data server that answers every view fetch with status and, when given,
// the view `held`; any other request as the accepting server does.
fvtest::DizAnswer viewAnswer(uint32_t status, const fvtest::View *held) {
    return [status, held](DizExchange &x) {
        if (x.type != fnmDizMsgVpGetView) return fvtest::defaultDizAnswer(x);
        auto *reply = static_cast<fnmAllPossibleRequests *>(x.reply);
        reply->vpViewReply.status = status;
        if (held != nullptr) fvpCopyArg(&reply->vpViewReply.view, &held->arg);
        return DizAction::Reply;
    };
}

fsmFileReplDesc *image(fsmFileDesc *fd, uint32_t lfd) { return fsmGetFileReplDescByLFD(fd, lfd); }

// Lines of a data server's log that match pattern.
size_t logCount(const fvtest::FvamsProcess &server, const char *pattern) {
    const std::string text = server.logText();
    const std::regex re(pattern);
    return size_t(std::distance(std::sregex_iterator(text.begin(), text.end(), re),
                                std::sregex_iterator()));
}

// ---- Scripted servers -----------------------------------------------------------

TEST_F(Negotiation, APendingViewIsAskedFourTimesThenGivesUp) {
    DizServerPeer a(viewAnswer(3, nullptr));
    fsmFileDesc *fd = database({a.host(), "h"});
    fvtest::FakeClock clock;
    // Pauses 1, 2 and 4 between the asks; the 8 after the fourth reaches
    // 15 seconds against the limit of 12, so there is no fifth.
    EXPECT_EQ(fsmGetOneView(fd, image(fd, 1)), fsmRetry);
    EXPECT_EQ(a.calls(fnmDizMsgVpGetView).size(), 4u);
    EXPECT_EQ(clock.sleeps(), (std::vector<unsigned>{1, 2, 4, 8}));
    EXPECT_EQ(fd->view.id.sequence, 1u);
    EXPECT_TRUE(numbers().empty());
    // Without a negotiation limit nobody is asked.
    ws->viewNegotiationLimit = 0;
    EXPECT_EQ(fsmGetOneView(fd, image(fd, 1)), fsmRetry);
    EXPECT_EQ(a.calls(fnmDizMsgVpGetView).size(), 4u);
}

TEST_F(Negotiation, AServersViewIsAppliedOnlyWhenSettledWithQuorumAndNewEnough) {
    struct Case {
        const char *name;
        uint32_t status;
        uint32_t sequence;               // of the view the server holds
        std::vector<fvpAPDesc> entries;  // of that view (none: no view)
        bool newerForm;
        bool dropConnection;
        fsmResult result;
        std::vector<uint32_t> messages;
        uint32_t sequenceAfter;
    };
    const std::vector<fvpAPDesc> oneDown = {fvtest::up(1), fvtest::down(2)};
    const Case cases[] = {
        {"settled view with quorum", 0, 5, oneDown, false, false, fsmOK, {}, 5},
        {"newer form, newer view", 0, 5, oneDown, true, false, fsmOK, {}, 5},
        {"newer form, the same view", 0, 1, oneDown, true, false, fsmFailure, {fsmMsgInternal}, 1},
        {"server has no entry", 1, 0, {}, false, false, fsmRetry, {4003}, 1},
        {"server not in step", 2, 5, oneDown, false, false, fsmRetry, {}, 1},
        {"view without quorum", 0, 5, {fvtest::down(1), fvtest::up(2)}, false, false, fsmRetry, {}, 1},
        // The transport reports the broken connection; no view is taken.
        {"server drops the connection", 0, 0, {}, false, true, fsmRetry, {11020}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fvtest::View held(c.sequence, c.entries);
        held.arg.id.dbId = kDb;
        DizServerPeer a(c.dropConnection ? fvtest::DizAnswer([](DizExchange &x) {
            return x.type == fnmDizMsgVpGetView ? DizAction::Close : fvtest::defaultDizAnswer(x);
        })
                                         : viewAnswer(c.status, &held));
        fsmFileDesc *fd = database({a.host(), "h"}, {2, 1});
        signalled().clear();
        const fsmResult r =
            c.newerForm ? fsmGetOneNewerView(fd, image(fd, 1)) : fsmGetOneView(fd, image(fd, 1));
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(numbers(), c.messages);
        EXPECT_EQ(fd->view.id.sequence, c.sequenceAfter);
        // Image 2 follows the view only when it was applied.
        EXPECT_EQ(image(fd, 2)->available, c.sequenceAfter == 1 ? 1 : 0);
        fsmFreeFileDesc(fd);
    }
}

// ---- Real data servers ------------------------------------------------------------

TEST_F(NegotiationOnServers, TheViewIsLearntFromTheDataServerOfAnImage) {
    startServers(3);
    fsmFileDesc *fd = database(hosts_);
    enterView(fd);
    servers_[2]->kill();
    ASSERT_EQ(fsmNegotiateVP(fd, 0), fsmOK);
    ASSERT_EQ(fd->view.id.sequence, 2u);
    fsmFreeFileDesc(fd);

    // Another descriptor of the database, still on the first view.
    fd = database(hosts_);
    EXPECT_EQ(fsmGetOneView(fd, image(fd, 2)), fsmOK);
    EXPECT_EQ(fd->view.id.sequence, 2u);
    EXPECT_EQ(image(fd, 3)->available, 0);
    EXPECT_EQ(image(fd, 1)->available, 1);
    // Nothing newer than that at image 1; the killed image's server gives
    // no view at all.
    EXPECT_EQ(fsmGetOneNewerView(fd, image(fd, 1)), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgInternal));
    EXPECT_EQ(fsmGetOneView(fd, image(fd, 3)), fsmRetry);
}

TEST_F(NegotiationOnServers, DumpViewPrintsWhatAServerHolds) {
    startServers(1);
    fsmFileDesc *fd = database(hosts_);
    enterView(fd);
    char *host = const_cast<char *>(hosts_[0].c_str());
    testing::internal::CaptureStdout();
    EXPECT_EQ(fsmDumpView(7, kDb, 1, host, 0), fsmOK);
    EXPECT_EQ(fsmDumpView(7, kDb, 2, host, 0), fsmOK);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("num_APs = 1"), std::string::npos) << printed;
    EXPECT_NE(printed.find("    No file entry found\n"), std::string::npos) << printed;
    // A server that is not running cannot be asked.
    servers_[0]->kill();
    EXPECT_EQ(fsmDumpView(7, kDb, 1, host, 0), fsmFailure);
}

TEST_F(Negotiation, AvailabilityFollowsTheImagesEntryInTheView) {
    fsmFileDesc *fd = database({"h", "h"});
    fd->view.aps[1].status = fvpAPDown;
    fsmFileReplDesc *two = image(fd, 2);
    fd->closest = two;
    EXPECT_EQ(fsmSetAvailByFileView(fd, two), fsmOK);
    EXPECT_EQ(two->available, 0);
    EXPECT_EQ(fd->closest, nullptr);
    fd->view.aps[1].status = fvpAPUp;
    EXPECT_EQ(fsmSetAvailByFileView(fd, two), fsmOK);
    EXPECT_EQ(two->available, 1);
    // An image the view does not name is an internal error.
    fd->view.numAPs = 1;
    EXPECT_EQ(fsmSetAvailByFileView(fd, two), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgInternal));
}

// ---- Resynchronisation on real data servers -------------------------------------

class Resync : public NegotiationOnServers {
protected:
    // Writes bytes at offset 0 of the image through its data server under
    // the file's view, as the storage manager writes.
    void writeImage(fsmFileDesc *fd, fsmFileReplDesc *img, const std::string &bytes) {
        ASSERT_EQ(fsmOpenFileReplDesc(fd, img, fsmOpenUpdate), fsmOK);
        ASSERT_EQ(fnmSeekWrite(img->nmFd, fnmFileOffsetMake(0), bytes.data(), unsigned(bytes.size())),
                  int(bytes.size()));
        ASSERT_EQ(fsmIOCloseRepl(fd, img, 1), 0);
    }
    // Every server's committed view: sequence, every entry Up and in step.
    void expectEveryServerInStep(uint32_t sequence) {
        for (size_t i = 0; i < servers_.size(); i++) {
            SCOPED_TRACE(hosts_[i]);
            fvpViewArg got;
            fvpInitArg(&got);
            EXPECT_EQ(serverView(hosts_[i], uint32_t(i + 1), &got), 0u);
            EXPECT_EQ(got.id.sequence, sequence);
            ASSERT_EQ(got.numAPs, servers_.size());
            for (uint32_t k = 0; k < got.numAPs; k++) {
                EXPECT_EQ(got.aps[k].status, uint32_t(fvpAPUp)) << got.aps[k].lfdId;
                EXPECT_EQ(got.aps[k].dizSync, uint32_t(fvpSynced)) << got.aps[k].lfdId;
            }
            fvpDtorArg(&got);
        }
    }
};

TEST_F(Resync, ARestartedImageIsCopiedFromACurrentOneAndEveryServerIsTold) {
    startServers(3);
    fsmFileDesc *fd = database(hosts_);
    enterView(fd);
    servers_[2]->kill();
    ASSERT_EQ(fsmNegotiateVP(fd, 0), fsmOK);  // view 2, without image 3
    std::string pages(3 * 8192, '\0');
    for (size_t i = 0; i < pages.size(); i++) pages[i] = char((i * 7 + i / 8192) & 0xFF);
    writeImage(fd, image(fd, 1), pages);
    writeImage(fd, image(fd, 2), pages);

    ASSERT_TRUE(servers_[2]->start()) << servers_[2]->error();
    signalled().clear();
    ASSERT_EQ(fsmForceNewView(fd, 1), fsmOK);
    EXPECT_EQ(fd->view.id.sequence, 3u);
    for (uint32_t lfd = 1; lfd <= 3; lfd++) {
        EXPECT_EQ(entry(fd->view, lfd)->dizSync, uint32_t(fvpSynced)) << lfd;
        EXPECT_EQ(image(fd, lfd)->available, 1) << lfd;
    }
    EXPECT_TRUE(fvtest::readWhole(paths_[2]) == pages);
    EXPECT_TRUE(fvtest::readWhole(paths_[0]) == pages);
    // Copied once, by the first current image in list order (images are
    // listed newest first).
    fsmFileReplDesc *source = fd->replicas;
    while (fsmImageLfdId(source) == 3) source = source->next;
    const size_t bySource = fsmImageLfdId(source) - 1;
    EXPECT_EQ(logCount(*servers_[bySource], "resync .* done"), 1u);
    EXPECT_EQ(logCount(*servers_[1 - bySource], "resync .* done"), 0u);
    for (auto &server : servers_) EXPECT_EQ(logCount(*server, "view table update sync"), 1u);
    expectEveryServerInStep(3);
    EXPECT_TRUE(numbers().empty());

    // Nothing stale any more: a forced view copies nothing and tells nobody.
    ASSERT_EQ(fsmForceNewView(fd, 1), fsmOK);
    EXPECT_EQ(fd->view.id.sequence, 4u);
    EXPECT_EQ(logCount(*servers_[bySource], "resync .* done"), 1u);
    for (auto &server : servers_) EXPECT_EQ(logCount(*server, "view table update sync"), 1u);
    expectEveryServerInStep(4);

    // A current image for a copy: the first in list order (no closest one).
    EXPECT_EQ(fsmGetInSyncReplFile(fd), fd->replicas);
    EXPECT_EQ(fd->view.id.sequence, 5u);
    EXPECT_TRUE(numbers().empty());
}

TEST_F(Resync, OneImageIsBroughtUpToDateAndACopyThatFailsIsReported) {
    startServers(2);
    fsmFileDesc *fd = database(hosts_);
    // Image 2 is new: its entries say it is behind, as after its creation.
    fd->view.aps[1].dizSync = fvpOutOfSync;
    for (uint32_t lfd : {1u, 2u}) {
        fsmFileReplDesc *img = image(fd, lfd);
        ASSERT_EQ(fsmVpCreateFile(fd, img->sysName, &fd->view, lfd == 1, img->controller, 0), fsmOK);
    }
    const std::string bytes(8192, 'x');
    std::ofstream(paths_[0], std::ios::binary) << bytes;
    EXPECT_EQ(fsmResyncReplica(fd, image(fd, 2), 1), fsmOK);
    EXPECT_TRUE(fvtest::readWhole(paths_[1]) == bytes);
    EXPECT_EQ(entry(fd->view, 2)->dizSync, uint32_t(fvpSynced));
    for (auto &server : servers_) EXPECT_EQ(logCount(*server, "view table update sync"), 1u);
    EXPECT_TRUE(numbers().empty());

    // The target's data server is gone: 4649, and nobody is told.
    fd->view.aps[1].dizSync = fvpOutOfSync;
    servers_[1]->kill();
    EXPECT_EQ(fsmResyncReplica(fd, image(fd, 2), 1), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(4649));
    EXPECT_EQ(entry(fd->view, 2)->dizSync, uint32_t(fvpOutOfSync));
    EXPECT_EQ(logCount(*servers_[0], "view table update sync"), 1u);

    // No image holds current data: 4399.
    signalled().clear();
    fd->view.aps[0].dizSync = fvpOutOfSync;
    EXPECT_EQ(fsmResyncReplica(fd, image(fd, 2), 1), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(4399));
}

// The locks through the lock servers: partition 1's is this process's
// in-process server, partition 2's one in a forked child.
TEST_F(Resync, TheLocksOfAStaleImageComeThroughTheLockServers) {
    fvtest::ForkedLockServer second;  // forked before this process starts its own
    fvtest::ScopedInProcessLockServer first;
    ASSERT_TRUE(second.started());
    ASSERT_TRUE(first.started());
    // The partitions are registered without a lock transaction; the view
    // calls and the resynchronisation then reach the lock servers.
    fsmControlDesc *c = nullptr;
    ASSERT_EQ(fsmDoRegisterServer(1, first.host().c_str(), "jhost", "/journal", 1, 1, &c), fsmOK);
    ASSERT_EQ(fsmDoRegisterServer(2, second.tcpHost().c_str(), "jhost", "/journal", 0, 1, &c),
              fsmOK);
    ws->noLock = 0;
    // Bypassed again and the cached connections closed before the servers
    // stop, so that neither they nor the fixture's clean-up wait.
    struct Bypass {
        fsmSessionData *ws;
        std::vector<std::string> hosts;
        ~Bypass() {
            ws->noLock = 1;
            for (const std::string &h : hosts) flmNukeConnForce(h.c_str());
        }
    } bypassAtEnd{ws, {first.host(), second.tcpHost()}};
    startServers(2);
    fsmFileDesc *fd = database(hosts_);
    // Image 2 is new: behind in data and locks at all its servers.
    fd->view.aps[1].dizSync = fvpOutOfSync;
    fd->view.aps[1].lockSync = fvpOutOfSync;
    for (uint32_t lfd : {1u, 2u}) {
        fsmFileReplDesc *img = image(fd, lfd);
        ASSERT_EQ(fsmVpCreateFile(fd, img->sysName, &fd->view, lfd == 1, img->controller, 0), fsmOK);
    }
    // This process reaches every lock server of its own host in-process:
    // partition 2's server is told of its image over TCP, as a process
    // that is no lock server would tell it.
    {
        flmConnectionInfo *toSecond = flmLockClientOpen(second.tcpHost().c_str(), 2);
        ASSERT_NE(toSecond, nullptr);
        flmVpCreateFileRequest q;
        memset(&q, 0, sizeof q);
        q.view = fd->view;
        q.partitionId = 2;
        flmVpRetval r{};
        EXPECT_EQ(toSecond->vpcreatefile(&r, &q), 0);
        EXPECT_EQ(r.answer, 0u);
        flmLockClientClose(toSecond);
    }
    auto lockServerStatus = [&](const std::string &host, uint32_t lfd) {
        flmSrvrHndl *handle = flmGetConn(host.c_str(), lfd);
        EXPECT_NE(handle, nullptr);
        if (handle == nullptr) return 99u;
        int status = 0;
        fvpGetViewRetval got = flmVpGetView(7, kDb, lfd, handle, &status);
        flmTermConn(handle);
        EXPECT_EQ(status, 0);
        fvpDtorArg(&got.view);
        return got.status;
    };

    EXPECT_EQ(fsmResyncReplica(fd, image(fd, 2), 1), fsmOK) << ::testing::PrintToString(numbers());
    EXPECT_EQ(entry(fd->view, 2)->lockSync, uint32_t(fvpSynced));
    EXPECT_EQ(entry(fd->view, 2)->dizSync, uint32_t(fvpSynced));
    // Both lock servers were told: partition 2's now holds its locks in step.
    EXPECT_EQ(lockServerStatus(second.tcpHost(), 2), 0u);
    EXPECT_EQ(lockServerStatus(first.host(), 1), 0u);
    EXPECT_TRUE(numbers().empty());
}

// ---- Non-quorum reads -------------------------------------------------------------

TEST_F(NegotiationOnServers, AReadOnlyFileWithoutQuorumIsReadFromOneImage) {
    struct Case {
        const char *name;
        std::vector<int> weights;
        std::vector<int> killed;  // server indexes
        int primary;              // the transaction's partition (0: none)
        uint32_t chosen;
    };
    // Images are listed newest first: 3, 2, 1.
    const Case cases[] = {
        {"two of three killed", {1, 1, 1}, {0, 2}, 0, 2},
        {"the primary partition's image first", {3, 1, 1}, {0}, 3, 3},
        {"else the last available in list order", {3, 1, 1}, {0}, 0, 2},
    };
    fsmEnableNonQuorumRead(kDb);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        servers_.clear();
        hosts_.clear();
        paths_.clear();
        startServers(3);
        for (size_t i = 0; i < paths_.size(); i++)
            std::ofstream(paths_[i], std::ios::binary) << std::string(8192, char('a' + i));
        fsmFileDesc *fd = database(hosts_, c.weights);
        enterView(fd);
        fd->accessMode = fsmOpenRead;
        ws->primaryLfdId = c.primary;
        for (int k : c.killed) servers_[size_t(k)]->kill();
        signalled().clear();

        ASSERT_EQ(fsmNegotiateVP(fd, 0), fsmOK) << ::testing::PrintToString(numbers());
        EXPECT_EQ(fd->nonQuorumRead, 1u);
        EXPECT_TRUE(numbers().empty());
        fsmFileReplDesc *chosen = image(fd, c.chosen);
        EXPECT_EQ(fd->closest, chosen);
        for (uint32_t lfd = 1; lfd <= 3; lfd++)
            EXPECT_EQ(image(fd, lfd)->available, lfd == c.chosen ? 1 : 0) << lfd;
        ASSERT_EQ(chosen->open, 1);
        char got[4] = {};
        ASSERT_EQ(fnmSeekRead(chosen->nmFd, fnmFileOffsetMake(100), got, 4), 4);
        EXPECT_EQ(std::string(got, 4), std::string(4, char('a' + c.chosen - 1)));

        // Updates and negotiations are refused while it is read so.
        EXPECT_EQ(fsmOpenFileDescWritable(fd), fsmFailure);
        EXPECT_EQ(fsmNegotiateVP(fd, 0), fsmFailure);
        EXPECT_THAT(numbers(), ElementsAre(4388, 4386));
        EXPECT_EQ(fd->nonQuorumRead, 1u);
        EXPECT_EQ(fsmIOCloseRepl(fd, chosen, 1), 0);
        fsmFreeFileDesc(fd);
        EXPECT_THAT(numbers(), ElementsAre(4388, 4386));
    }
}

}  // namespace
