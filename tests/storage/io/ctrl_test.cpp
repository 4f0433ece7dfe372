// Partition controllers: registration and its errors, bringing controllers
// down (the primary never, the last one with replicated databases never
// quietly), the RPC time-out around it, opening controllers of images, the
// down-partition table and tie-breakers.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "diz_peer.h"
#include "fileaccess/fnm_rpc.h"
#include "storage_fixture.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/containers/fsm_filedesc.h"
#include "ipls_server.h"

using ::testing::ElementsAre;

namespace {

int answerYes() { return 1; }

class Controllers : public StorageSession {
protected:
    void SetUp() override {
        StorageSession::SetUp();
        ASSERT_EQ(fsmInit(0, 10, 0, 8192, 3, "fd"), fsmOK);
        ws->noLock = 1;  // with the lock client's bypass: the session's no-lock mode
        fsmSetCtrlModes(nullptr);
    }
    void TearDown() override {
        fsmSetCtrlModes(nullptr);
        fsmCleanControllers(1);
        StorageSession::TearDown();
    }
    fsmControlDesc *registerPrimary(uint32_t lfdId = 1) {
        fsmControlDesc *c = nullptr;
        EXPECT_EQ(fsmDoRegisterServer(lfdId, "lockhost1", "jhost", "/journal", 1, 1, &c), fsmOK);
        return c;
    }
    fsmControlDesc *registerPlain(uint32_t lfdId, const char *lockHost = "lockhost2") {
        fsmControlDesc *c = nullptr;
        EXPECT_EQ(fsmDoRegisterServer(lfdId, lockHost, "jhost", "/journal", 0, 1, &c), fsmOK);
        return c;
    }
    // A database with one image attached to each controller given, of
    // the weights given (1 past their end), its images behind a scripted
    // data server that accepts every invitation, and a view (fetched at
    // the first negotiation, from the data server) in which every image is
    // Up and in step.
    fsmFileDesc *database(uint16_t dbId, std::initializer_list<fsmControlDesc *> images,
                          std::vector<int> weights = {}) {
        fsmFileDesc *fd = fsmAddFileDesc(dbId);
        size_t i = 0;
        for (fsmControlDesc *c : images) {
            std::string path = "/db/" + std::to_string(dbId) + "_" + std::to_string(c->lfdId);
            const int weight = i < weights.size() ? weights[i] : 1;
            i++;
            EXPECT_NE(fsmAddFileReplDesc(fd, diz_.host().c_str(), path.c_str(), c, weight),
                      nullptr);
        }
        giveView(fd);
        return fd;
    }
    void giveView(fsmFileDesc *fd) {
        std::vector<fvpAPDesc> aps;
        for (fsmFileReplDesc *r = fd->replicas; r != nullptr; r = r->next)
            aps.push_back({fsmImageLfdId(r), fvpAPUp, fvpSynced, fvpSynced});
        fvpViewArg view = fd->view;
        view.id.sequence = 1;
        view.numAPs = uint32_t(aps.size());
        view.aps = aps.data();
        fvpViewArg copy;
        fvpInitArg(&copy);
        EXPECT_TRUE(fvpCopyArg(&copy, &view));
        fvpDtorArg(&fd->view);
        fd->view = copy;
        std::lock_guard<std::mutex> lock(servedMutex_);
        std::shared_ptr<fvpViewArg> &held = served_[fd->dbId];
        held.reset(new fvpViewArg, [](fvpViewArg *v) {
            fvpDtorArg(v);
            delete v;
        });
        fvpInitArg(held.get());
        EXPECT_TRUE(fvpCopyArg(held.get(), &fd->view));
    }
    // The data server answers a view fetch with the view the database was
    // given (status 1, no entry, for others), every other request as the
    // accepting server does.
    fvtest::DizAction serveView(fvtest::DizExchange &x) {
        if (x.type != fnmDizMsgVpGetView) return fvtest::defaultDizAnswer(x);
        auto *reply = static_cast<fnmAllPossibleRequests *>(x.reply);
        auto *request = static_cast<const fnmAllPossibleRequests *>(x.request);
        std::lock_guard<std::mutex> lock(servedMutex_);
        auto it = served_.find(request->vpGetView.dbId);
        reply->vpViewReply.status = it == served_.end() ? 1 : 0;
        if (it != served_.end()) fvpCopyArg(&reply->vpViewReply.view, it->second.get());
        return fvtest::DizAction::Reply;
    }
    // Partitions the data server was invited for.
    std::vector<uint32_t> invited() const {
        std::vector<uint32_t> out;
        for (const fvtest::DizCall &c : diz_.calls(fnmDizMsgVpNewInvite)) out.push_back(c.partitionId);
        return out;
    }
    std::mutex servedMutex_;  // the data server's thread reads served_
    std::map<uint32_t, std::shared_ptr<fvpViewArg>> served_;
    fvtest::DizServerPeer diz_{[this](fvtest::DizExchange &x) { return serveView(x); }};
};

TEST_F(Controllers, RegistrationRecordsThePartition) {
    fsmControlDesc *primary = registerPrimary();
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(primary->lfdId, 1u);
    EXPECT_STREQ(primary->lockServer.lockHost, "lockhost1");
    EXPECT_STREQ(primary->journalPath, "/journal");
    EXPECT_EQ(primary->available, 1);
    EXPECT_EQ(primary->upgraded, 0);
    EXPECT_EQ(primary->fdTimestamp, 0u);
    EXPECT_EQ(fsmControllerTranId(primary), -2);  // the no-lock id
    EXPECT_EQ(fsmPrimaryController(), primary);

    fsmControlDesc *second = fsmRegisterServer(2, "lockhost2", "jh2", "/j2", 2);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->upgraded, 1);   // mode 2 upgrades at once
    EXPECT_EQ(primary->upgraded, 1);  // through the primary first
    EXPECT_EQ(fsmGetControllerById(2), second);

    fst_generator *gen = nullptr;
    fsmInitControlItr(&gen);
    int seen = 0;
    while (fsmNextAvailableControl(&gen) != nullptr) seen++;
    EXPECT_EQ(seen, 2);
    EXPECT_TRUE(numbers().empty());
}

TEST_F(Controllers, SecondaryBeforePrimaryGives4611) {
    EXPECT_EQ(fsmRegisterServer(2, "lockhost2", "jh", "/j", 1), nullptr);
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgNoPrimary));
    EXPECT_EQ(fsmGetControllerById(2), nullptr);
}

TEST_F(Controllers, SecondRegistrationGives4613OutsideRecoveryMode) {
    registerPrimary();
    fsmControlDesc *first = fsmRegisterServer(2, "lockhost2", "jh", "/j", 1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(fsmRegisterServer(2, "lockhost2", "jh", "/j", 1), nullptr);
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgSecondRegister));

    fsmCtrlModes modes = {answerYes, nullptr, nullptr};
    fsmSetCtrlModes(&modes);
    EXPECT_EQ(fsmRegisterServer(2, "lockhost2", "jh", "/j", 2), first);
    EXPECT_EQ(first->upgraded, 1);
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgSecondRegister));
}

TEST_F(Controllers, ThePrimaryCannotGoDown) {
    fsmControlDesc *primary = registerPrimary();
    fnmSetRpcTimeout(25);
    EXPECT_EQ(fsmDownController(primary), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgPrimaryDown));
    EXPECT_EQ(primary->available, 1);
    EXPECT_EQ(fnmGetRpcTimeout(), 25);
}

TEST_F(Controllers, DownRenegotiatesReplicatedDatabasesUnderAShortRpcTimeout) {
    registerPrimary();
    fsmControlDesc *two = fsmRegisterServer(2, "lockhost2", "jh", "/j", 1);
    fsmControlDesc *three = fsmRegisterServer(3, "lockhost3", "jh", "/j", 1);
    fsmFileDesc *replicated = database(40, {two, three}, {1, 2});
    database(41, {three});  // not replicated: no negotiation
    fnmSetRpcTimeout(25);

    EXPECT_EQ(fsmDownController(two), fsmOK);
    EXPECT_EQ(two->available, 0);
    EXPECT_EQ(fsmControllerLockServerDesc(two), nullptr);
    // The negotiation learns the first view from the data server, then runs
    // without partition 2.
    ASSERT_EQ(diz_.calls(fnmDizMsgVpGetView).size(), 1u);
    EXPECT_EQ(diz_.calls(fnmDizMsgVpGetView)[0].partitionId, 3u);
    EXPECT_THAT(invited(), ElementsAre(3u));
    EXPECT_EQ(fnmGetRpcTimeout(), 25);         // restored
    EXPECT_EQ(replicated->view.id.sequence, 2u);
    EXPECT_EQ(fsmDownController(two), fsmOK);  // already down: nothing more
    EXPECT_EQ(diz_.calls(fnmDizMsgVpNewInvite).size(), 1u);

    // A failed negotiation (image 2, weight 1, is all that is left) fails
    // the call; the time-out still comes back.
    EXPECT_EQ(fsmDownController(three), fsmFailure);
    EXPECT_EQ(fnmGetRpcTimeout(), 25);
    EXPECT_THAT(numbers(), ElementsAre(4646));
}

TEST_F(Controllers, LastControllerDownGives4654) {
    // Without a primary (as while journals are replayed) every controller
    // can go down.
    fsmControlDesc *two = registerPlain(2);
    fsmControlDesc *three = registerPlain(3, "lockhost3");
    database(40, {two, three});
    ws->vpDisabled = 1;  // controllers only: the negotiations agree at once
    fnmSetRpcTimeout(25);
    EXPECT_EQ(fsmDownController(two), fsmOK);
    EXPECT_EQ(fsmDownController(three), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgAllDown));
    EXPECT_EQ(fnmGetRpcTimeout(), 25);
}

TEST_F(Controllers, DownByLockHostAndById) {
    registerPrimary();
    fsmControlDesc *two = fsmRegisterServer(2, "shared", "jh", "/j", 1);
    fsmControlDesc *three = fsmRegisterServer(3, "shared", "jh", "/j", 1);
    fsmControlDesc *four = fsmRegisterServer(4, "other", "jh", "/j", 1);
    EXPECT_EQ(fsmDownControllerByLockHost("shared"), fsmOK);
    EXPECT_EQ(two->available, 0);
    EXPECT_EQ(three->available, 0);
    EXPECT_EQ(four->available, 1);
    EXPECT_EQ(fsmDownControllerById(4), fsmOK);
    EXPECT_EQ(four->available, 0);
    EXPECT_EQ(fsmDownControllerById(9), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgInternal));
}

TEST_F(Controllers, DownClosesThePartitionsSystemDatabase) {
    registerPrimary();
    fsmControlDesc *two = fsmRegisterServer(2, "lockhost2", "jh", "/j", 1);
    fsmFileDesc *system = database(2, {two});
    system->isOpen = 1;
    EXPECT_EQ(fsmDownController(two), fsmOK);
    EXPECT_EQ(system->isOpen, 0);
}

TEST_F(Controllers, OpeningAnImageOfADownPartition) {
    fsmControlDesc *primary = registerPrimary();
    fsmControlDesc *two = fsmRegisterServer(2, "lockhost2", "jh", "/j", 1);
    fsmFileDesc *fd = database(40, {two, primary}, {1, 2});
    fsmFileReplDesc *imageTwo = fd->replicas->next;  // images are added at the head
    ASSERT_EQ(imageTwo->controller, two);
    ASSERT_EQ(fsmDownController(two), fsmOK);

    // The stand-in lock client answers, so the controller comes back up.
    EXPECT_EQ(fsmOpenController(fd, imageTwo, 1, 1), fsmOK);
    EXPECT_EQ(two->available, 1);

    // The primary partition cannot come back within the transaction.
    primary->available = 0;
    EXPECT_EQ(fsmOpenController(fd, fd->replicas, 1, 0), fsmRetry);
    EXPECT_EQ(fsmOpenController(fd, fd->replicas, 1, 1), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgBackUp));
    primary->available = 1;
}

TEST_F(Controllers, PartitionKnownDownIsRenegotiatedWithoutAndGives4020) {
    registerPrimary();
    fsmFileDesc *fd = fsmAddFileDesc(40);
    fsmFileReplDesc *image = fsmAddFileReplDescWithLFD(fd, diz_.host().c_str(), "/db/40_6", 6, 1);
    ASSERT_NE(image, nullptr);
    ASSERT_NE(fsmAddFileReplDescWithLFD(fd, diz_.host().c_str(), "/db/40_7", 7, 2), nullptr);
    giveView(fd);
    fsmAddToDownLFDTable(6);
    EXPECT_EQ(fsmOpenController(fd, image, 1, 0), fsmRetry);
    EXPECT_TRUE(invited().empty());
    EXPECT_EQ(fsmOpenController(fd, image, 1, 1), fsmRetry);
    EXPECT_THAT(invited(), ElementsAre(7u));
    EXPECT_EQ(fd->view.id.sequence, 2u);
    EXPECT_TRUE(numbers().empty());
    // Without a quorum the negotiation fails, and so does the opening.
    fsmGetFileReplDescByLFD(fd, 7)->weight = 1;
    fsmAddToDownLFDTable(6);
    EXPECT_EQ(fsmOpenController(fd, image, 1, 1), fsmFailure);
    EXPECT_EQ(image->controller, nullptr);
    EXPECT_EQ(image->lfdId, 6u);
}

// A database of one image has no view: its partition found down gives 4020
// without asking the view protocol, also when the caller would negotiate
// (recovery reopens the partitions of the files it undoes that way, in
// programs that link no view protocol).
TEST_F(Controllers, PartitionOfASingleImageDatabaseDownGives4020WithoutNegotiation) {
    registerPrimary();
    fsmFileDesc *fd = fsmAddFileDesc(41);
    fsmFileReplDesc *image = fsmAddFileReplDescWithLFD(fd, "host", "/db/41_6", 6, 1);
    ASSERT_NE(image, nullptr);
    fsmAddToDownLFDTable(6);
    EXPECT_EQ(fsmOpenController(fd, image, 1, 1), fsmRetry);

    EXPECT_TRUE(numbers().empty());
}

TEST_F(Controllers, DownPartitionTable) {
    EXPECT_FALSE(fsmIsInDownLFDTable(7));
    fsmAddToDownLFDTable(7);
    fsmAddToDownLFDTable(7);
    EXPECT_TRUE(fsmIsInDownLFDTable(7));
    EXPECT_FALSE(fsmIsInDownLFDTable(8));
    fsmClearDownLFDTable();
    EXPECT_FALSE(fsmIsInDownLFDTable(7));
}

// The tie-breaker partitions have a real lock server (in a helper process)
// and no data server; the images are behind the scripted data server. The
// helper is forked while no thread of this process runs (a fixture's
// scripted server has one).
class TieBreakers : public Controllers {
protected:
    static void SetUpTestSuite() { lockServer_ = new fvtest::ForkedLockServer; }
    static void TearDownTestSuite() {
        delete lockServer_;
        lockServer_ = nullptr;
    }
    static fvtest::ForkedLockServer *lockServer_;
};
fvtest::ForkedLockServer *TieBreakers::lockServer_ = nullptr;

TEST_F(TieBreakers, TieBreakerIsAddedChangedAndDeleted) {
    ASSERT_TRUE(lockServer_->started());
    const char *tieHost = lockServer_->tcpHost().c_str();
    fsmControlDesc *primary = registerPrimary();
    fsmControlDesc *two = fsmRegisterServer(2, "lockhost2", "jh", "/j", 1);
    fsmControlDesc *three = fsmRegisterServer(3, tieHost, "jh", "/j", 1);
    fsmControlDesc *four = fsmRegisterServer(4, tieHost, "jh", "/j", 1);
    fsmFileDesc *fd = database(40, {primary, two});
    flmResume();  // the lock client talks to the tie-breaker's lock server
    // Both images up: the tie-breaker is not needed, and is Down.
    ASSERT_EQ(fsmAddTieBreaker(fd, three), fsmOK);
    ASSERT_NE(fd->tieBreaker, nullptr);
    EXPECT_EQ(fd->tieBreaker->controller, three);
    EXPECT_EQ(fd->tieBreaker->available, 0);

    // The second image's data server fails its invitations: the new
    // tie-breaker is Up and makes the quorum.
    diz_.setAnswer([](fvtest::DizExchange &x) {
        const auto *q = static_cast<const fnmAllPossibleRequests *>(x.request);
        if (x.type == fnmDizMsgVpNewInvite && q->vpViewId.partitionId == 2) {
            static_cast<fnmAllPossibleRequests *>(x.reply)->vpViewReply.status = 5;
            return fvtest::DizAction::Reply;
        }
        return fvtest::defaultDizAnswer(x);
    });
    ASSERT_EQ(fsmChangeTieBreaker(fd, four), fsmOK);
    EXPECT_EQ(fd->tieBreaker->controller, four);
    EXPECT_EQ(fd->tieBreaker->lfdId, 4u);
    EXPECT_EQ(fd->tieBreaker->available, 1);

    // Freeing a controller leaves no image pointing at it.
    fsmFreeController(four);
    EXPECT_EQ(fd->tieBreaker->controller, nullptr);
    EXPECT_EQ(fd->tieBreaker->lfdId, 4u);
    four = fsmRegisterServer(4, tieHost, "jh", "/j", 1);

    // "No file": the tie-breaker's lock server keeps its entry.
    diz_.setAnswer(fvtest::defaultDizAnswer);
    ASSERT_EQ(fsmDeleteTieBreakerNoFile(fd), fsmOK);
    EXPECT_EQ(fd->tieBreaker, nullptr);
    flmSrvrHndl *handle = flmGetConn(tieHost, 4);
    ASSERT_NE(handle, nullptr);
    int status = -1;
    fvpGetViewRetval got = flmVpGetView(fd->view.id.fdId, 40, 4, handle, &status);
    flmTermConn(handle);
    EXPECT_EQ(status, 0);
    EXPECT_NE(got.status, 1u);  // known
    fvpDtorArg(&got.view);
    EXPECT_TRUE(numbers().empty());

    fd->tieBreaker = fsmInitTieBreaker(three);
    EXPECT_EQ(fsmAddTieBreaker(fd, four), fsmFailure);  // already has one
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgAssert));
}

TEST_F(Controllers, CleaningFreesEveryControllerAndThePrimary) {
    registerPrimary(4);
    fsmRegisterServer(5, "lockhost5", "jh", "/j", 1);
    ws->primaryLfdId = 4;
    ASSERT_EQ(fsmCleanControllers(1), fsmOK);
    EXPECT_EQ(fsmGetControllerById(4), nullptr);
    EXPECT_EQ(fsmGetControllerById(5), nullptr);
    EXPECT_EQ(fsmPrimaryController(), nullptr);
    EXPECT_EQ(ws->primaryLfdId, 0);
}

}  // namespace
