// View retrieval of replicated databases: the waits on a pending
// invitation, the answers a server's view can give (scripted where no real
// server gives them), learning the view from real data servers, and
// printing a server's view.
#include <string>
#include <vector>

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

}  // namespace
