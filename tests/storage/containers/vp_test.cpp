// View negotiation of replicated databases: weights and the quorum rule,
// the tie-breaker rule, rounds against real data servers (some killed) and
// against scripted ones for the answers no real server gives (a newer view,
// a pending invitation, an answer out of range), and the errors.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "vp_fixture.h"

using fvtest::DizAction;
using fvtest::DizExchange;
using fvtest::DizServerPeer;
using fvtest::FvamsProcess;
using ::testing::ElementsAre;

namespace {

// ---- Weights and the tie-breaker rule --------------------------------------------

struct WeightCase {
    const char *name;
    std::vector<int> weights;        // images in partitions 1, 2, ...
    std::vector<int> up;             // status of each entry
    bool twoMachineHook;
    bool quorum;
};

TEST_F(Negotiation, QuorumRuleOnWeights) {
    const int big = 0x7FFFFFFF;
    const WeightCase cases[] = {
        {"two of three", {1, 1, 1}, {1, 1, 0}, false, true},
        {"one of three", {1, 1, 1}, {1, 0, 0}, false, false},
        {"3 of 5 holds", {3, 1, 1}, {1, 0, 0}, false, true},
        {"2 of 4 does not", {2, 1, 1}, {1, 0, 0}, false, false},
        {"half of two without hook", {1, 1}, {1, 0}, false, false},
        {"half of two with hook", {1, 1}, {1, 0}, true, true},
        {"hook needs exactly two entries", {1, 1, 2}, {1, 1, 0}, true, false},
        // Summed in 32 bits the total would wrap to 1 and one image would
        // hold a "majority".
        {"large weights do not wrap", {big, big, 3}, {0, 0, 1}, false, false},
        {"large weights majority", {big, big, 3}, {1, 1, 0}, false, true},
    };
    for (const WeightCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> hosts(c.weights.size(), "h");
        fsmFileDesc *fd = database(hosts, c.weights);
        for (size_t i = 0; i < c.up.size(); i++) fd->view.aps[i].status = uint32_t(c.up[i]);
        fehSessionDataGetFunction()->twoMachineHandler = c.twoMachineHook ? twoMachineYes : nullptr;
        fsmNegotiationArgs args;
        fsmClearNegotiationArgs(&args);
        uint64_t total = 0, up = 0;
        int quorum = -1;
        ASSERT_EQ(fsmComputeWeights(fd, &fd->view, &args, &total, &up, &quorum), fsmOK);
        EXPECT_EQ(quorum, c.quorum ? 1 : 0);
        // The descriptor's available images answer by the same rule.
        for (size_t i = 0; i < c.up.size(); i++)
            fsmGetFileReplDescByLFD(fd, uint32_t(i + 1))->available = uint8_t(c.up[i]);
        EXPECT_EQ(fsmImagesHoldQuorum(fd), c.quorum ? 1 : 0);
        fsmFreeFileDesc(fd);
    }
    fehSessionDataGetFunction()->twoMachineHandler = nullptr;
    // An available tie-breaker votes 1 beside the images: with one image
    // of two left it decides.
    for (const int tieBreakerUp : {1, 0}) {
        fsmFileDesc *fd = database({"h", "h"});
        fd->tieBreaker = fsmInitTieBreaker(controller(3));
        fd->tieBreaker->available = uint8_t(tieBreakerUp);
        fsmGetFileReplDescByLFD(fd, 2)->available = 0;
        EXPECT_EQ(fsmImagesHoldQuorum(fd), tieBreakerUp);
        fsmFreeFileDesc(fd);
    }
}

TEST_F(Negotiation, WeightsOfChangedImagesAndMissingOnes) {
    fsmFileDesc *fd = database({"h", "h"}, {1, 1});
    fvpAPDesc aps[] = {fvtest::up(1), fvtest::up(2), fvtest::up(5)};
    fvpViewArg view = fd->view;
    view.numAPs = 3;
    view.aps = aps;
    fsmNegotiationArgs args;
    fsmClearNegotiationArgs(&args);
    uint64_t total = 0, up = 0;
    int quorum = 0;
    // Partition 5 has no image: an internal error outside recovery.
    EXPECT_EQ(fsmComputeWeights(fd, &view, &args, &total, &up, &quorum), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgInternal));
    // Tolerated (weight 0, counted) while recovery reopens controllers.
    ws->vpToleranceDepth = 1;
    EXPECT_EQ(fsmComputeWeights(fd, &view, &args, &total, &up, &quorum), fsmOK);
    EXPECT_EQ(total, 2u);
    EXPECT_EQ(ws->vpMismatchCount, 1u);
    ws->vpToleranceDepth = 0;
    // The image being added weighs what the record says, the changed one
    // its new weight.
    args.addController = controller(5);
    args.addWeight = 4;
    args.weightLfdId = 2;
    args.newWeight = 3;
    EXPECT_EQ(fsmComputeWeights(fd, &view, &args, &total, &up, &quorum), fsmOK);
    EXPECT_EQ(total, 8u);
}

TEST_F(Negotiation, TieBreakerStaysUpOnlyWhenTheImagesHaveNoMajority) {
    struct Case {
        std::vector<int> up;  // tie-breaker (partition 3), image 1, image 2
        uint32_t tieBreakerAfter;
    } cases[] = {
        {{1, 1, 1}, fvpAPDown},  // 3 - 1 = 2 > 3 / 2: not needed
        {{1, 1, 0}, fvpAPUp},    // 2 - 1 = 1: decides the split
        {{0, 1, 1}, fvpAPDown},  // already Down stays Down
    };
    for (const Case &c : cases) {
        fsmFileDesc *fd = database({"h", "h"});
        fd->tieBreaker = fsmInitTieBreaker(controller(3));
        fvpAPDesc aps[] = {{3, uint32_t(c.up[0]), 1, 0}, fvtest::up(1), fvtest::up(2)};
        aps[1].status = uint32_t(c.up[1]);
        aps[2].status = uint32_t(c.up[2]);
        fvpViewArg view = fd->view;
        view.numAPs = 3;
        view.aps = aps;
        fsmNegotiationArgs args;
        fsmClearNegotiationArgs(&args);
        ASSERT_EQ(fsmPossiblyDropTieBreaker(fd, &view, &args), fsmOK);
        EXPECT_EQ(aps[0].status, c.tieBreakerAfter);
        // An added tie-breaker reports whether it stayed Up.
        fsmFreeImageDesc(fd->tieBreaker);
        fd->tieBreaker = nullptr;
        aps[0].status = uint32_t(c.up[0]);
        args.addTbController = controller(3);
        ASSERT_EQ(fsmPossiblyDropTieBreaker(fd, &view, &args), fsmOK);
        EXPECT_EQ(args.addTbUp, c.tieBreakerAfter == fvpAPUp ? 1u : 0u);
        fsmFreeFileDesc(fd);
    }
    // A tie-breaker missing from the view is an internal error.
    fsmFileDesc *fd = database({"h", "h"});
    fd->tieBreaker = fsmInitTieBreaker(controller(3));
    fsmNegotiationArgs args;
    fsmClearNegotiationArgs(&args);
    EXPECT_EQ(fsmPossiblyDropTieBreaker(fd, &fd->view, &args), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgInternal));
}

// ---- Against real data servers ---------------------------------------------------

struct QuorumCase {
    const char *name;
    std::vector<int> weights;
    std::vector<int> killed;  // server indexes
    bool quorum;
};

TEST_F(NegotiationOnServers, QuorumWithServersKilled) {
    const QuorumCase cases[] = {
        {"all up", {1, 1, 1}, {}, true},
        {"one of three killed", {1, 1, 1}, {2}, true},
        {"two of three killed", {1, 1, 1}, {1, 2}, false},
        {"only the weight-3 image up", {3, 1, 1}, {1, 2}, true},
    };
    for (const QuorumCase &c : cases) {
        SCOPED_TRACE(c.name);
        servers_.clear();
        hosts_.clear();
        paths_.clear();
        startServers(3);
        fsmFileDesc *fd = database(hosts_, c.weights);
        enterView(fd);
        for (int k : c.killed) servers_[size_t(k)]->kill();
        signalled().clear();

        const fsmResult r = fsmNegotiateVP(fd, 0);
        if (c.quorum) {
            ASSERT_EQ(r, fsmOK);
            EXPECT_EQ(fd->view.id.sequence, 2u);
            EXPECT_EQ(fd->available, 1);
            for (size_t i = 0; i < 3; i++) {
                const bool killed =
                    std::find(c.killed.begin(), c.killed.end(), int(i)) != c.killed.end();
                const uint32_t lfd = uint32_t(i + 1);
                ASSERT_NE(entry(fd->view, lfd), nullptr);
                EXPECT_EQ(entry(fd->view, lfd)->status, killed ? 0u : 1u) << lfd;
                EXPECT_EQ(fsmGetFileReplDescByLFD(fd, lfd)->available, killed ? 0 : 1);
                if (killed) continue;
                fvpViewArg got;
                fvpInitArg(&got);
                EXPECT_EQ(serverView(hosts_[i], lfd, &got), 0u);  // committed and synced
                EXPECT_EQ(got.id.sequence, 2u);
                EXPECT_EQ(got.numAPs, 3u);
                fvpDtorArg(&got);
            }
            EXPECT_TRUE(numbers().empty());
        } else {
            EXPECT_EQ(r, fsmFailure);
            EXPECT_THAT(numbers(), ElementsAre(4646));
            EXPECT_EQ(fd->available, 0);
            EXPECT_EQ(fd->isOpen, 0);
            EXPECT_EQ(fd->view.id.sequence, 1u);
            // The survivor keeps the last committed view and holds no
            // pending invitation (it was aborted).
            fvpViewArg got;
            fvpInitArg(&got);
            EXPECT_EQ(serverView(hosts_[0], 1, &got), 0u);
            EXPECT_EQ(got.id.sequence, 1u);
            fvpDtorArg(&got);
        }
        for (fsmFileReplDesc *r2 = fd->replicas; r2 != nullptr; r2 = r2->next)
            EXPECT_EQ(r2->vpStatus, 0u);
        fsmFreeFileDesc(fd);
    }
}

TEST_F(NegotiationOnServers, TwoImagesOneDownNeedsTheTwoMachineHook) {
    startServers(2);
    fsmFileDesc *fd = database(hosts_);
    enterView(fd);
    servers_[1]->kill();
    EXPECT_EQ(fsmNegotiateVP(fd, 0), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(4646));

    fd->isOpen = 1;
    fehSessionDataGetFunction()->twoMachineHandler = twoMachineYes;
    signalled().clear();
    EXPECT_EQ(fsmNegotiateVP(fd, 0), fsmOK);
    EXPECT_EQ(fd->view.id.sequence, 2u);
    EXPECT_EQ(entry(fd->view, 2)->status, 0u);
    EXPECT_TRUE(numbers().empty());
}

TEST_F(NegotiationOnServers, PartitionLeftOutAndResyncRequests) {
    startServers(3);
    fsmFileDesc *fd = database(hosts_);
    enterView(fd);
    // Left out: its server is not invited, its entry Down; the stale images
    // are brought up to date unless the forced form says not to.
    ASSERT_EQ(fsmNegotiateVP(fd, 3), fsmOK);
    EXPECT_EQ(entry(fd->view, 3)->status, 0u);
    EXPECT_EQ(serverView(hosts_[2], 3), 0u);
    fvpViewArg got;
    fvpInitArg(&got);
    serverView(hosts_[2], 3, &got);
    EXPECT_EQ(got.id.sequence, 1u);
    fvpDtorArg(&got);

    // Back, but stale: its server commits the view as not in step and
    // refuses to open the image until it is brought up to date. Opening it
    // fails "out of sync", and failure processing forces one more view, with
    // resynchronisation: the image is copied and the view puts it in step.
    EXPECT_EQ(fsmForceNewView(fd, 0), fsmOK);
    EXPECT_TRUE(numbers().empty());
    EXPECT_EQ(fd->view.id.sequence, 4u);
    EXPECT_EQ(entry(fd->view, 3)->status, 1u);
    EXPECT_EQ(entry(fd->view, 3)->dizSync, 1u);
    EXPECT_EQ(entry(fd->view, 1)->dizSync, 1u);
    EXPECT_EQ(serverView(hosts_[2], 3), 0u);
    // A forced view with resynchronisation finds nothing stale.
    ASSERT_EQ(fsmForceNewView(fd, 1), fsmOK);
    EXPECT_EQ(fd->view.id.sequence, 5u);
    EXPECT_EQ(entry(fd->view, 3)->dizSync, 1u);
    EXPECT_EQ(serverView(hosts_[2], 3), 0u);
}

// An invitation of another process left pending at a server (as by a
// process killed between its invitations and their commit) makes the
// negotiation pause a second and retry; once it lapses (10 s) the
// negotiation succeeds. Real time: the negotiation's limit is raised from
// its 12 seconds, which a loaded machine can overrun by the time the
// invitation lapses.
TEST_F(NegotiationOnServers, PendingInvitationOfAnotherProcessLapses) {
    startServers(2);
    fsmFileDesc *fd = database(hosts_);
    enterView(fd);
    ws->viewNegotiationLimit = 60;
    fvpViewId other = fd->view.id;
    other.host = const_cast<char *>("~other-host");  // orders after any host name
    other.sequence = 2;
    fvpNewInviteRetval answer;
    fvpInitArg(&answer.view);
    ASSERT_EQ(fnmDizVpNewInvite(hosts_[0].c_str(), &other, 1, &answer), 0);
    fvpDtorArg(&answer.view);
    const time_t start = time(nullptr);
    ASSERT_EQ(fsmNegotiateVP(fd, 0), fsmOK);
    EXPECT_GE(time(nullptr) - start, 8);
    EXPECT_EQ(fd->view.id.sequence, 2u);
    EXPECT_EQ(entry(fd->view, 1)->status, 1u);
    EXPECT_TRUE(numbers().empty());
}

// ---- Scripted servers -----------------------------------------------------------

TEST_F(Negotiation, NewerViewAtAServerIsAdoptedWith4024) {
    fvtest::View newer(5, {fvtest::up(1), fvtest::down(2)});
    newer.arg.id.dbId = kDb;
    DizServerPeer a(inviteAnswer(4, &newer));
    DizServerPeer b(inviteAnswer(1, nullptr));
    fsmFileDesc *fd = database({a.host(), b.host()});
    EXPECT_EQ(fsmNegotiateVP(fd, 0), fsmVpNewerView);
    EXPECT_EQ(fd->view.id.sequence, 5u);
    EXPECT_EQ(fsmGetFileReplDescByLFD(fd, 2)->available, 0);
    EXPECT_EQ(fsmGetFileReplDescByLFD(fd, 1)->available, 1);
    // Nothing committed; the invitations made were aborted.
    EXPECT_TRUE(a.calls(fnmDizMsgVpCommitInvite).empty());
    EXPECT_TRUE(b.calls(fnmDizMsgVpCommitInvite).empty());
    EXPECT_EQ(a.calls(fnmDizMsgVpAbortInvite).size(), 1u);
    EXPECT_EQ(b.calls(fnmDizMsgVpAbortInvite).size(), 1u);
    EXPECT_TRUE(numbers().empty());
}

TEST_F(Negotiation, ForcedNegotiationProposesPastANewerView) {
    fvtest::View newer(5, {fvtest::up(1), fvtest::up(2)});
    newer.arg.id.dbId = kDb;
    bool told = false;
    DizServerPeer a([&](DizExchange &x) {
        auto *reply = static_cast<fnmAllPossibleRequests *>(x.reply);
        auto *request = static_cast<const fnmAllPossibleRequests *>(x.request);
        if (x.type == fnmDizMsgVpNewInvite) {
            // The newer view once; afterwards accept proposals past it.
            const bool past = request->vpViewId.viewId.sequence > 5;
            reply->vpViewReply.status = past ? 0 : 4;
            fvpCopyArg(&reply->vpViewReply.view, &newer.arg);
            told = told || !past;
            return DizAction::Reply;
        }
        return fvtest::defaultDizAnswer(x);
    });
    DizServerPeer b(inviteAnswer(0, nullptr));
    fsmFileDesc *fd = database({a.host(), b.host()});
    EXPECT_EQ(fsmForceNewView(fd, 0), fsmOK);
    EXPECT_TRUE(told);
    EXPECT_EQ(fd->view.id.sequence, 6u);
    ASSERT_EQ(a.calls(fnmDizMsgVpCommitInvite).size(), 1u);
    EXPECT_EQ(a.calls(fnmDizMsgVpCommitInvite)[0].sequence, 6u);
}

TEST_F(Negotiation, PendingInvitationRetriesEverySecondUntilTheLimit) {
    DizServerPeer a(inviteAnswer(3, nullptr));
    DizServerPeer b(inviteAnswer(1, nullptr));
    fsmFileDesc *fd = database({a.host(), b.host()});
    fvtest::FakeClock clock;
    EXPECT_EQ(fsmNegotiateVP(fd, 0), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(4651));
    EXPECT_EQ(clock.sleeps(), std::vector<unsigned>(12, 1u));
    EXPECT_TRUE(a.calls(fnmDizMsgVpCommitInvite).empty());
    EXPECT_EQ(fd->view.id.sequence, 1u);
}

TEST_F(Negotiation, AnswerOutOfRangeAppliesNothing) {
    DizServerPeer a(inviteAnswer(9, nullptr));
    DizServerPeer b(inviteAnswer(1, nullptr));
    fsmFileDesc *fd = database({a.host(), b.host()});
    EXPECT_EQ(fsmNegotiateVP(fd, 0), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgInternal));
    EXPECT_EQ(fd->view.id.sequence, 1u);
    EXPECT_TRUE(a.calls(fnmDizMsgVpCommitInvite).empty());
    EXPECT_TRUE(b.calls(fnmDizMsgVpCommitInvite).empty());
}

TEST_F(Negotiation, NewerViewNamingAnUnknownPartitionAppliesNothing) {
    fvtest::View newer(5, {fvtest::up(1), fvtest::up(2), fvtest::up(8)});
    newer.arg.id.dbId = kDb;
    DizServerPeer a(inviteAnswer(4, &newer));
    DizServerPeer b(inviteAnswer(1, nullptr));
    fsmFileDesc *fd = database({a.host(), b.host()});
    fsmGetFileReplDescByLFD(fd, 2)->available = 0;
    EXPECT_EQ(fsmNegotiateVP(fd, 0), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgInternal));
    EXPECT_EQ(fd->view.id.sequence, 1u);
    EXPECT_EQ(fsmGetFileReplDescByLFD(fd, 2)->available, 0);
}

// ---- Errors and the single image -------------------------------------------------

TEST_F(Negotiation, SingleImageAndNullFileAndDisabledProtocol) {
    fsmFileDesc *fd = fsmAddFileDesc(kDb);
    fsmFileReplDesc *image = fsmAddFileReplDesc(fd, "h", "/db/1", controller(1), 1);
    EXPECT_EQ(fsmNegotiateVP(fd, 0), fsmFailure);
    EXPECT_EQ(fsmForceNewView(fd, 1), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(4646, 4646));
    EXPECT_EQ(image->available, 0);

    signalled().clear();
    EXPECT_EQ(fsmNegotiateVP(nullptr, 0), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(4875));

    // Off: nothing is asked of any server.
    DizServerPeer a(inviteAnswer(1, nullptr));
    fsmFileDesc *two = fsmAddFileDesc(kDb + 1);
    fsmAddFileReplDesc(two, a.host().c_str(), "/db/a", controller(1), 1);
    fsmAddFileReplDesc(two, a.host().c_str(), "/db/b", controller(2), 1);
    two->viewInitialized = 1;
    ws->vpDisabled = 1;
    EXPECT_EQ(fsmNegotiateVP(two, 0), fsmOK);
    EXPECT_TRUE(a.calls().empty());
    ws->vpDisabled = 0;

    // A file read without a quorum refuses negotiations.
    two->nonQuorumRead = 1;
    signalled().clear();
    EXPECT_EQ(fsmNegotiateVP(two, 0), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(4386));
    EXPECT_TRUE(a.calls().empty());
}

}  // namespace
