// Image and tie-breaker changes agreed through view negotiation, against
// real data servers and, for tie-breakers, a real lock server in a helper
// process: the first two-partition view entered directly, deleting,
// moving and re-hosting images, weight changes, tie-breakers deciding a
// 1-1 split; argument checks and partitions that cannot be reached.
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ipls_server.h"
#include "vp_fixture.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

std::string contents(const std::string &path) { return fvtest::readWhole(path); }

void write(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Status of partition's entry at a lock server (0 synced, 1 unknown, 2 not
// synced), and its committed view when asked.
uint32_t lockServerView(const std::string &host, uint32_t partition, fvpViewArg *view = nullptr) {
    flmSrvrHndl *handle = flmGetConn(host.c_str(), partition);
    EXPECT_NE(handle, nullptr);
    if (handle == nullptr) return 99;
    int status = -1;
    fvpGetViewRetval got = flmVpGetView(7, kDb, partition, handle, &status);
    flmTermConn(handle);
    EXPECT_EQ(status, 0);
    if (view != nullptr) fvpCopyArg(view, &got.view);
    fvpDtorArg(&got.view);
    return got.status;
}

class ImageChanges : public NegotiationOnServers {
protected:
    // The sequence number and partition count of the view committed at a
    // data server for partition (0, 0 without an entry).
    std::pair<uint32_t, uint32_t> committed(const std::string &host, uint32_t partition) {
        fvpViewArg got;
        fvpInitArg(&got);
        serverView(host, partition, &got);
        const std::pair<uint32_t, uint32_t> out{got.id.sequence, got.numAPs};
        fvpDtorArg(&got);
        return out;
    }
    // n new servers in place of the last case's, with no error recorded.
    void freshServers(int n) {
        servers_.clear();
        hosts_.clear();
        paths_.clear();
        signalled().clear();
        startServers(n);
    }
    // Partition lfd's entry in view: present, with status and data sync.
    static void expectEntry(const fvpViewArg &view, uint32_t lfd, uint32_t status,
                            uint32_t dizSync) {
        const fvpAPDesc *e = entry(view, lfd);
        ASSERT_NE(e, nullptr) << lfd;
        EXPECT_EQ(e->status, status) << lfd;
        EXPECT_EQ(e->dizSync, dizSync) << lfd;
    }
    // One image on the first server, its view entered there.
    fsmFileDesc *oneImage() {
        fsmFileDesc *fd = database({hosts_[0]});
        enterView(fd);
        return fd;
    }
};

// ---- A one-image file gains a second partition ----------------------------------

TEST_F(ImageChanges, SecondImageOfAOneImageFileIsEnteredDirectly) {
    startServers(2);
    fsmFileDesc *fd = database({hosts_[0]});  // no entry anywhere: no view yet
    char *host = const_cast<char *>(hosts_[1].c_str());
    ASSERT_EQ(fsmNegotiateCreateReplica(fd, controller(2), host, 1), fsmOK);
    EXPECT_TRUE(numbers().empty());
    EXPECT_EQ(fd->view.id.sequence, 2u);
    ASSERT_EQ(fd->view.numAPs, 2u);
    expectEntry(fd->view, 1, fvpAPUp, 1);
    expectEntry(fd->view, 2, fvpAPUp, 0);
    EXPECT_EQ(entry(fd->view, 2)->lockSync, 0u);
    // The existing image's server holds it synced, the new one's not.
    EXPECT_EQ(serverView(hosts_[0], 1), 0u);
    EXPECT_EQ(serverView(hosts_[1], 2), 2u);
    EXPECT_EQ(committed(hosts_[0], 1), std::make_pair(2u, 2u));
    EXPECT_EQ(committed(hosts_[1], 2), std::make_pair(2u, 2u));

    // Undone and done again from the journal: the entries left behind are
    // deleted and the first view starts over at sequence 1.
    fsmFreeFileDesc(fd);
    fd = database({hosts_[0]});
    fd->fromLog = 1;
    ASSERT_EQ(fsmNegotiateCreateReplica(fd, controller(2), host, 1), fsmOK);
    EXPECT_EQ(fd->view.id.sequence, 1u);
    EXPECT_EQ(committed(hosts_[0], 1), std::make_pair(1u, 2u));
    EXPECT_EQ(committed(hosts_[1], 2), std::make_pair(1u, 2u));
    EXPECT_TRUE(numbers().empty());
}

// A third image negotiated; rebuilt from the journal, a plain forced view
// settles the servers first, and the image joins in the view after it.
TEST_F(ImageChanges, AddedImageJoinsByNegotiationAfterAForcedViewFromTheJournal) {
    for (const bool fromLog : {false, true}) {
        SCOPED_TRACE(fromLog ? "from the journal" : "plain");
        freshServers(3);
        fsmFileDesc *fd = database({hosts_[0], hosts_[1]});
        enterView(fd);
        fd->fromLog = fromLog ? 1 : 0;
        char *host = const_cast<char *>(hosts_[2].c_str());
        ASSERT_EQ(fsmNegotiateCreateReplica(fd, controller(3), host, 2), fsmOK);
        EXPECT_TRUE(numbers().empty());
        const uint32_t sequence = fromLog ? 3u : 2u;
        EXPECT_EQ(fd->view.id.sequence, sequence);
        ASSERT_EQ(fd->view.numAPs, 3u);
        expectEntry(fd->view, 3, fvpAPUp, 0);
        EXPECT_EQ(serverView(hosts_[2], 3), 2u);  // entered, not synced
        EXPECT_EQ(committed(hosts_[2], 3), std::make_pair(sequence, 3u));
        EXPECT_EQ(committed(hosts_[0], 1), std::make_pair(sequence, 3u));
        fsmFreeFileDesc(fd);
    }
}

// A server that cannot be reached fails the change before the file's view
// changes, and leaves no entry behind at the other server.
TEST_F(ImageChanges, SecondImageWithAServerDownLeavesNoEntries) {
    struct Case {
        const char *name;
        size_t killed;
        size_t other;
        uint32_t otherPartition;
    };
    for (const Case &c : {Case{"new image's server down", 1, 0, 1},
                          Case{"existing image's server down", 0, 1, 2}}) {
        SCOPED_TRACE(c.name);
        freshServers(2);
        fsmFileDesc *fd = database({hosts_[0]});
        servers_[c.killed]->kill();
        char *host = const_cast<char *>(hosts_[1].c_str());
        EXPECT_EQ(fsmNegotiateCreateReplica(fd, controller(2), host, 1), fsmFailure);
        EXPECT_THAT(numbers(), ElementsAre(4346));
        EXPECT_EQ(fd->view.id.sequence, 1u);
        EXPECT_EQ(fd->view.numAPs, 1u);
        EXPECT_EQ(serverView(hosts_[c.other], c.otherPartition), 1u);  // unknown
        fsmFreeFileDesc(fd);
    }
}

// ---- Deleting, moving and re-hosting images -----------------------------------------

TEST_F(ImageChanges, DeletingAnImage) {
    struct Case {
        const char *name;
        size_t images;
        int leaveServers;
        bool entryDeleted;  // at the deleted image's server
        uint32_t viewEntries;
    };
    const Case cases[] = {
        // The remaining image will stand alone: the view is renegotiated
        // as it is, with no entry deleted and nothing brought up to date.
        {"one of two", 2, 0, false, 2},
        {"one of three", 3, 0, true, 2},
        {"one of three, servers left alone", 3, 1, false, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        freshServers(int(c.images));
        fsmFileDesc *fd = database(hosts_);
        enterView(fd);
        // The last image is stale, its bytes unlike the others'.
        fsmFileReplDesc *last = fsmGetFileReplDescByLFD(fd, uint32_t(c.images));
        ASSERT_EQ(fsmVpCreateFile(fd, last->sysName, &fd->view, 0, last->controller, 0), fsmOK);
        fd->view.aps[c.images - 1].dizSync = fvpOutOfSync;
        write(paths_.back(), std::string(8192, 'x'));
        const std::string stale = contents(paths_.back());
        fsmFileReplDesc *victim = last;

        ASSERT_EQ(fsmNegotiateDeleteReplica(fd, victim, c.leaveServers), fsmOK);
        EXPECT_TRUE(numbers().empty());
        EXPECT_EQ(fd->view.id.sequence, 2u);
        EXPECT_EQ(fd->view.numAPs, c.viewEntries);
        const uint32_t victimLfd = fsmImageLfdId(victim);
        const std::string &victimHost = hosts_[victimLfd - 1];
        if (c.entryDeleted) {
            EXPECT_EQ(entry(fd->view, victimLfd), nullptr);
            EXPECT_EQ(serverView(victimHost, victimLfd), 1u);
        } else {
            EXPECT_NE(serverView(victimHost, victimLfd), 1u);
        }
        if (c.images == 2) {
            EXPECT_EQ(contents(paths_.back()), stale);
        }
        fsmFreeFileDesc(fd);
    }
}

TEST_F(ImageChanges, HostMoveKeepsThePartitionCountAndMarksTheDataSynced) {
    startServers(3);
    fsmFileDesc *fd = database({hosts_[0], hosts_[1]});
    enterView(fd);
    fsmFileReplDesc *moved = fsmGetFileReplDescByLFD(fd, 2);
    char *newHost = const_cast<char *>(hosts_[2].c_str());
    ASSERT_EQ(fsmNegotiateMoveReplHost(fd, moved, newHost), fsmOK);
    EXPECT_TRUE(numbers().empty());
    EXPECT_EQ(fd->view.id.sequence, 2u);
    ASSERT_EQ(fd->view.numAPs, 2u);
    expectEntry(fd->view, 2, fvpAPUp, 1);
    // The new host holds the partition's entry, synced; the old one none.
    EXPECT_EQ(serverView(hosts_[2], 2), 0u);
    EXPECT_EQ(committed(hosts_[2], 2), std::make_pair(2u, 2u));
    EXPECT_EQ(serverView(hosts_[1], 2), 1u);
    EXPECT_EQ(committed(hosts_[0], 1), std::make_pair(2u, 2u));
}

// The moved image keeps its weight in its new partition: with the first
// image's server down only that weight (2 of 4) and the second image's
// (1) make the quorum.
TEST_F(ImageChanges, MovedImageKeepsItsWeightInItsNewPartition) {
    startServers(3);
    fsmFileDesc *fd = database(hosts_, {1, 1, 2});
    enterView(fd);
    servers_[0]->kill();
    fsmFileReplDesc *moved = fsmGetFileReplDescByLFD(fd, 3);
    ASSERT_EQ(fsmNegotiateMoveReplica(fd, moved, controller(4)), fsmOK);
    EXPECT_TRUE(numbers().empty());
    EXPECT_EQ(fd->view.id.sequence, 2u);
    EXPECT_EQ(fd->view.numAPs, 3u);
    EXPECT_EQ(entry(fd->view, 3), nullptr);
    expectEntry(fd->view, 4, fvpAPUp, 0);
    EXPECT_EQ(entry(fd->view, 1)->status, uint32_t(fvpAPDown));
    // Same data server, other partition: the new entry not synced, the
    // old one gone.
    EXPECT_EQ(serverView(hosts_[2], 4), 2u);
    EXPECT_EQ(serverView(hosts_[2], 3), 1u);
}

TEST_F(ImageChanges, WeightChangeRenegotiatesOnlyWhenTheQuorumWouldBeLost) {
    struct Case {
        const char *name;
        uint32_t image;
        unsigned weight;
        bool negotiated;
    };
    const Case cases[] = {
        {"an Up image heavier", 1, 5, false},
        {"the Down image's weight unchanged", 3, 1, false},
        {"the Down image as heavy as the rest", 3, 2, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        freshServers(3);
        fsmFileDesc *fd = database(hosts_);
        enterView(fd);
        fd->view.aps[2].status = fvpAPDown;  // partition 3 out of the view
        ASSERT_EQ(fsmCheckNewWeight(fd, fsmGetFileReplDescByLFD(fd, c.image), c.weight), fsmOK);
        EXPECT_TRUE(numbers().empty());
        EXPECT_EQ(fd->view.id.sequence, c.negotiated ? 2u : 1u);
        EXPECT_EQ(committed(hosts_[0], 1).first, c.negotiated ? 2u : 1u);
        if (c.negotiated) {
            EXPECT_EQ(entry(fd->view, 3)->status, uint32_t(fvpAPUp));
        }
        fsmFreeFileDesc(fd);
    }
}

// ---- Tie-breakers: a partition with a lock server only --------------------------------

class TieBreakers : public ImageChanges {
protected:
    // The images' lock servers stay bypassed (the session's no-lock
    // switch); the lock client itself talks to the tie-breaker's.
    void SetUp() override {
        ImageChanges::SetUp();
        ASSERT_TRUE(lockServer_.started());
        flmResume();
    }
    // The data servers hold the helper's control pipe: they go first, so
    // that it sees the pipe close.
    void TearDown() override {
        servers_.clear();
        ImageChanges::TearDown();
    }
    fsmControlDesc *tieBreakerPartition(uint32_t lfdId) {
        fsmControlDesc *c = nullptr;
        EXPECT_EQ(fsmDoRegisterServer(lfdId, lockServer_.tcpHost().c_str(), "jhost", "/journal", 0,
                                      1, &c),
                  fsmOK);
        return c;
    }
    fvtest::ForkedLockServer lockServer_;
};

TEST_F(TieBreakers, TieBreakerIsDownWhileTheImagesHoldAMajorityAndDecidesASplit) {
    startServers(2);
    fsmFileDesc *fd = database(hosts_);
    enterView(fd);
    ASSERT_EQ(fsmAddTieBreaker(fd, tieBreakerPartition(3)), fsmOK);
    EXPECT_TRUE(numbers().empty());
    ASSERT_NE(fd->tieBreaker, nullptr);
    EXPECT_EQ(fd->tieBreaker->available, 0);
    EXPECT_EQ(fd->view.id.sequence, 2u);
    ASSERT_NE(entry(fd->view, 3), nullptr);
    EXPECT_EQ(entry(fd->view, 3)->status, uint32_t(fvpAPDown));
    fvpViewArg atLock;
    fvpInitArg(&atLock);
    EXPECT_NE(lockServerView(lockServer_.tcpHost(), 3, &atLock), 1u);
    EXPECT_EQ(atLock.id.sequence, 2u);
    ASSERT_NE(entry(atLock, 3), nullptr);
    EXPECT_EQ(entry(atLock, 3)->status, uint32_t(fvpAPDown));
    fvpDtorArg(&atLock);

    // One image's server gone: 1 against 1, the tie-breaker decides.
    servers_[1]->kill();
    ASSERT_EQ(fsmNegotiateVP(fd, 0), fsmOK);
    EXPECT_TRUE(numbers().empty());
    EXPECT_EQ(fd->view.id.sequence, 3u);
    EXPECT_EQ(entry(fd->view, 3)->status, uint32_t(fvpAPUp));
    EXPECT_EQ(entry(fd->view, 2)->status, uint32_t(fvpAPDown));
    EXPECT_EQ(fd->tieBreaker->available, 1);
    EXPECT_EQ(fd->available, 1);
    EXPECT_EQ(committed(hosts_[0], 1).first, 3u);
}

TEST_F(TieBreakers, ChangedAndDroppedTieBreakerEntriesFollow) {
    startServers(2);
    fsmFileDesc *fd = database(hosts_);
    enterView(fd);
    ASSERT_EQ(fsmAddTieBreaker(fd, tieBreakerPartition(3)), fsmOK);
    servers_[1]->kill();
    ASSERT_EQ(fsmChangeTieBreaker(fd, tieBreakerPartition(4)), fsmOK);
    EXPECT_TRUE(numbers().empty());
    EXPECT_EQ(fd->tieBreaker->lfdId, 4u);
    EXPECT_EQ(fd->tieBreaker->available, 1);  // needed for the 1-1 split
    EXPECT_EQ(entry(fd->view, 3), nullptr);
    EXPECT_EQ(entry(fd->view, 4)->status, uint32_t(fvpAPUp));
    EXPECT_EQ(lockServerView(lockServer_.tcpHost(), 3), 1u);
    EXPECT_NE(lockServerView(lockServer_.tcpHost(), 4), 1u);

    // Dropping it costs the split its quorum: refused, nothing changes.
    EXPECT_EQ(fsmDeleteTieBreaker(fd), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(4646));
    ASSERT_NE(fd->tieBreaker, nullptr);
    EXPECT_NE(lockServerView(lockServer_.tcpHost(), 4), 1u);
}

// With lock servers in use (every partition's on the helper's server), a
// re-hosted image's partition keeps its lock server's entry.
TEST_F(TieBreakers, HostMoveKeepsThePartitionsLockServerEntry) {
    startServers(3);
    fsmFileDesc *fd = fsmAddFileDesc(kDb);
    for (uint32_t lfd = 1; lfd <= 2; lfd++)
        ASSERT_NE(fsmAddFileReplDesc(fd, hosts_[lfd - 1].c_str(), paths_[lfd - 1].c_str(),
                                     tieBreakerPartition(lfd), 1),
                  nullptr);
    fvtest::View first(1, {fvtest::up(1), fvtest::up(2)});
    ASSERT_TRUE(fvpCopyArg(&fd->view, &first.arg));
    fd->viewInitialized = 1;
    ws->noLock = 0;
    for (fsmFileReplDesc *r = fd->replicas; r != nullptr; r = r->next)
        ASSERT_EQ(fsmVpCreateFile(fd, r->sysName, &fd->view, 1, r->controller, 0), fsmOK);

    char *newHost = const_cast<char *>(hosts_[2].c_str());
    ASSERT_EQ(fsmNegotiateMoveReplHost(fd, fsmGetFileReplDescByLFD(fd, 2), newHost), fsmOK);
    EXPECT_TRUE(numbers().empty());
    fvpViewArg atLock;
    fvpInitArg(&atLock);
    EXPECT_EQ(lockServerView(lockServer_.tcpHost(), 2, &atLock), 0u);  // known, in step
    EXPECT_EQ(atLock.id.sequence, 2u);
    fvpDtorArg(&atLock);
    EXPECT_EQ(serverView(hosts_[2], 2), 0u);
    EXPECT_EQ(serverView(hosts_[1], 2), 1u);
    ws->noLock = 1;
}

// A one-image file: adding a tie-breaker enters the first view directly
// (the tie-breaker Up); deleting it deletes the entries of both and the
// file's partition list.
TEST_F(TieBreakers, OneImageFileGainsAndLosesATieBreakerWithoutNegotiation) {
    startServers(1);
    fsmFileDesc *fd = database(hosts_);
    ASSERT_EQ(fsmAddTieBreaker(fd, tieBreakerPartition(3)), fsmOK);
    EXPECT_TRUE(numbers().empty());
    ASSERT_NE(fd->tieBreaker, nullptr);
    EXPECT_EQ(fd->tieBreaker->available, 1);
    EXPECT_EQ(fd->view.id.sequence, 2u);
    EXPECT_EQ(fd->view.numAPs, 2u);
    EXPECT_EQ(serverView(hosts_[0], 1), 0u);
    EXPECT_EQ(lockServerView(lockServer_.tcpHost(), 3), 2u);  // entered, not synced

    ASSERT_EQ(fsmDeleteTieBreaker(fd), fsmOK);
    EXPECT_TRUE(numbers().empty());
    EXPECT_EQ(fd->tieBreaker, nullptr);
    EXPECT_EQ(fd->view.numAPs, 0u);
    EXPECT_EQ(fd->viewInitialized, 0);
    EXPECT_EQ(serverView(hosts_[0], 1), 1u);
    EXPECT_EQ(lockServerView(lockServer_.tcpHost(), 3), 1u);
}

// ---- Arguments and partitions that cannot be reached ----------------------------------

TEST_F(Negotiation, MissingArgumentsAreInternalAssertionFailures) {
    fsmFileDesc *one = database({"host1"});
    fsmFileDesc *two = fsmAddFileDesc(kDb + 1);
    ASSERT_NE(fsmAddFileReplDesc(two, "host1", "/db/a", controller(1), 1), nullptr);
    ASSERT_NE(fsmAddFileReplDesc(two, "host2", "/db/b", controller(2), 1), nullptr);
    fsmFileReplDesc *image = one->replicas;
    fsmControlDesc *c = controller(3);
    char host[] = "host3";
    int up = 0;
    struct Case {
        const char *expression;
        std::function<fsmResult()> call;
    };
    const Case cases[] = {
        {"fileDesc", [&] { return fsmNegotiateCreateReplica(nullptr, c, host, 1); }},
        {"controller", [&] { return fsmNegotiateCreateReplica(one, nullptr, host, 1); }},
        {"sysName", [&] { return fsmNegotiateCreateReplica(one, c, nullptr, 1); }},
        {"controller", [&] { return fsmNegotiateAddTieBreaker(one, nullptr, &up); }},
        {"fileReplDesc", [&] { return fsmNegotiateDeleteReplica(one, nullptr, 0); }},
        {"((fileDesc)->numReplicas > 1 || (fileDesc)->tieBreaker)",
         [&] { return fsmNegotiateDeleteReplica(one, image, 0); }},
        {"fileDesc->tieBreaker", [&] { return fsmNegotiateDeleteTieBreaker(two, 0); }},
        {"fileDesc->tieBreaker", [&] { return fsmNegotiateChangeTieBreaker(two, c, &up); }},
        {"newController", [&] { return fsmNegotiateChangeTieBreaker(two, nullptr, &up); }},
        {"newController", [&] { return fsmNegotiateMoveReplica(two, two->replicas, nullptr); }},
        {"fileReplDesc", [&] { return fsmNegotiateMoveReplHost(two, nullptr, host); }},
        {"sysName", [&] { return fsmNegotiateMoveReplHost(two, two->replicas, nullptr); }},
        {"newWeight > 0", [&] { return fsmCheckNewWeight(two, two->replicas, 0); }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.expression);
        signalled().clear();
        EXPECT_EQ(k.call(), fsmFailure);
        ASSERT_THAT(numbers(), ElementsAre(fsmMsgAssert));
        EXPECT_THAT(signalled()[0].text, HasSubstr(k.expression));
        EXPECT_THAT(signalled()[0].text, HasSubstr("fsmVP"));
    }
    two->tieBreaker = fsmInitTieBreakerWithLFD(4);
    signalled().clear();
    EXPECT_EQ(fsmNegotiateAddTieBreaker(two, c, &up), fsmFailure);
    ASSERT_THAT(numbers(), ElementsAre(fsmMsgAssert));
    EXPECT_THAT(signalled()[0].text, HasSubstr("!fileDesc->tieBreaker"));
}

// With one image there is no view to change: moves and weights are done
// without a server being asked.
TEST_F(Negotiation, OneImageFileMovesAndReweighsWithoutServers) {
    fsmFileDesc *fd = database({"127.0.0.1:1"});
    char host[] = "127.0.0.1:2";
    EXPECT_EQ(fsmNegotiateMoveReplica(fd, fd->replicas, controller(2)), fsmOK);
    EXPECT_EQ(fsmNegotiateMoveReplHost(fd, fd->replicas, host), fsmOK);
    EXPECT_EQ(fsmCheckNewWeight(fd, fd->replicas, 7), fsmOK);
    EXPECT_EQ(fd->view.id.sequence, 1u);
    EXPECT_TRUE(numbers().empty());
}

// An image or tie-breaker whose controller must be opened and whose
// partition is down: 4383 or 4384, with the partition and the database.
TEST_F(Negotiation, PartitionDownWhenItsControllerIsOpened) {
    fsmFileDesc *fd = fsmAddFileDesc(kDb);
    ASSERT_NE(fsmAddFileReplDesc(fd, "host1", "/db/a", controller(1), 1), nullptr);
    fsmFileReplDesc *far = fsmAddFileReplDescWithLFD(fd, "host5", "/db/b", 5, 1);
    ASSERT_NE(far, nullptr);
    fd->tieBreaker = fsmInitTieBreakerWithLFD(6);
    fsmAddToDownLFDTable(5);
    fsmAddToDownLFDTable(6);
    int up = 0;
    EXPECT_EQ(fsmNegotiateMoveReplica(fd, far, controller(2)), fsmFailure);
    EXPECT_EQ(fsmNegotiateChangeTieBreaker(fd, controller(3), &up), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(4383, 4384));
    EXPECT_THAT(signalled()[0].text, HasSubstr("104383"));
    EXPECT_THAT(signalled()[0].text, HasSubstr("AP 5 of DB 9"));
    EXPECT_THAT(signalled()[1].text, HasSubstr("AP 6 of DB 9"));
}

}  // namespace
