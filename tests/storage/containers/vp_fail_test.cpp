// Failure processing of replicated databases: a failed image of a write or
// a read turns into a new view (forced, or negotiated without the image)
// at scripted data servers, the closest image is chosen again, a lost lock
// host takes its controllers down, non-quorum reading ends, and the view
// check asks the tie-breaker's lock server alone.
#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "lock_peer.h"
#include "storage/io/fsm_fail.h"
#include "storage/io/fsm_io.h"
#include "transactions/fsm_lock.h"
#include "vp_fixture.h"

using fvtest::DizAction;
using fvtest::DizExchange;
using fvtest::DizServerPeer;
using ::testing::Contains;
using ::testing::ElementsAre;

namespace {

// A data server that accepts every invitation (synced) and fails the next
// `writeFailures` writes and every read while `failReads` with `code` (a
// file-access code of kind NM from 16700, else an errno).
struct ScriptedImage {
    std::atomic<int> writeFailures{0};
    std::atomic<bool> failReads{false};
    std::atomic<int> code{EIO};
    std::unique_ptr<DizServerPeer> peer;

    ScriptedImage() {
        peer.reset(new DizServerPeer([this](DizExchange &x) {
            auto *reply = static_cast<fnmAllPossibleRequests *>(x.reply);
            auto fail = [&](fnmError &e) {
                e.type = code >= fnmNMQuorumTooOld ? fnmErrorTypeNM : fnmErrorTypeErrno;
                e.code = code;
            };
            if (x.type == fnmDizMsgVpNewInvite) {
                reply->vpViewReply.status = 0;
                return DizAction::Reply;
            }
            if (x.type == fnmDizMsgWrite && writeFailures > 0) {
                writeFailures--;
                fail(reply->errorResult.error);
                return DizAction::Reply;
            }
            if (x.type == fnmDizMsgRead && failReads) {
                reply->readResult.count = -1;
                fail(reply->readResult.error);
                return DizAction::Reply;
            }
            return fvtest::defaultDizAnswer(x);
        }));
    }
    std::string host() const { return peer->host(); }
    size_t writes() const { return peer->calls(fnmDizMsgWrite).size(); }
    size_t reads() const { return peer->calls(fnmDizMsgRead).size(); }
};

class FailureProcessing : public Negotiation {
protected:
    // A database with an open image (for update) at each of n scripted
    // servers, in partitions 1..n; the image of partition 1 is the closest.
    fsmFileDesc *openDatabase(int n) {
        std::vector<std::string> hosts;
        for (int i = 0; i < n; i++) {
            images_.emplace_back(new ScriptedImage);
            hosts.push_back(images_.back()->host());
        }
        fsmFileDesc *fd = database(hosts);
        openForUpdate(fd);
        return fd;
    }
    static fsmFileReplDesc *image(fsmFileDesc *fd, uint32_t lfd) {
        return fsmGetFileReplDescByLFD(fd, lfd);
    }
    ScriptedImage &server(uint32_t lfd) { return *images_[lfd - 1]; }
    size_t commits(uint32_t lfd) {
        return server(lfd).peer->calls(fnmDizMsgVpCommitInvite).size();
    }
    std::vector<std::unique_ptr<ScriptedImage>> images_;
};

// ---- Writes and reads ----------------------------------------------------------------

TEST_F(FailureProcessing, OutOfSyncImageDuringAWriteForcesANewViewAndTheWriteGoesToAll) {
    AwaitedWrites awaited;  // the new view comes inside the write call
    fsmFileDesc *fd = openDatabase(3);
    server(2).code = fnmNMQuorumOutOfSync;
    server(2).writeFailures = 1;
    std::vector<char> page(8192, 'w');
    ASSERT_EQ(fsmIOPutPages(fd, 1, 1, page.data()), 8192);
    // Forced: a view one newer, committed at every server, with
    // resynchronisation; all three images stay.
    EXPECT_EQ(fd->view.id.sequence, 2u);
    for (uint32_t lfd = 1; lfd <= 3; lfd++) {
        SCOPED_TRACE(lfd);
        EXPECT_EQ(commits(lfd), 1u);
        EXPECT_EQ(image(fd, lfd)->available, 1);
        // Sent under the old view, then again to every image of the new one.
        EXPECT_EQ(server(lfd).writes(), 2u);
    }
    // The scripted servers accept the new view in step, so its
    // resynchronisation finds nothing to copy.
    for (uint32_t lfd = 1; lfd <= 3; lfd++)
        EXPECT_TRUE(server(lfd).peer->calls(fnmDizMsgStartResync).empty());
    EXPECT_TRUE(numbers().empty());
    fsmFreeFileDesc(fd);
}

TEST_F(FailureProcessing, ReadFailureOnTheClosestImageDropsItFromTheView) {
    fsmFileDesc *fd = openDatabase(3);
    server(1).failReads = true;
    std::vector<char> page(8192);
    ASSERT_EQ(fsmIOGetPages(fd, 2, 1, page.data()), 8192);
    EXPECT_EQ(uint8_t(page[0]), uint8_t((2 * 8192) & 0xFF));
    EXPECT_EQ(server(1).reads(), 1u);
    EXPECT_EQ(image(fd, 1)->available, 0);
    EXPECT_NE(fd->closest, image(fd, 1));
    // Negotiated without its partition: the other two commit a view in
    // which it is Down; its own server is not asked.
    EXPECT_EQ(fd->view.id.sequence, 2u);
    EXPECT_EQ(entry(fd->view, 1)->status, uint32_t(fvpAPDown));
    EXPECT_EQ(commits(1), 0u);
    EXPECT_EQ(commits(2), 1u);
    EXPECT_EQ(commits(3), 1u);
    EXPECT_TRUE(numbers().empty());
    fsmFreeFileDesc(fd);
}

// The choice after a failure: the image of the transaction's primary
// partition first, else the last available open image, else the last
// available one, which is opened. (Views agree at once here.)
TEST_F(FailureProcessing, ChoosingTheClosestPrefersThePrimaryPartition) {
    struct Case {
        const char *name;
        int primary;
        std::vector<uint32_t> closed;  // partitions whose image is closed first
        uint32_t chosen;
        bool opened;
    } cases[] = {
        {"primary partition", 3, {}, 3, false},
        {"primary partition, opened", 3, {3}, 3, true},
        {"no primary image: last open", 9, {}, 2, false},
        {"last open even when the last is closed", 9, {2}, 3, false},
        {"none open: the last, opened", 9, {2, 3}, 2, true},
    };
    // Images are listed 3, 2, 1.
    const int savedPrimary = ws->primaryLfdId;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fsmFileDesc *fd = openDatabase(3);
        ws->vpDisabled = 1;
        ws->primaryLfdId = c.primary;
        for (uint32_t lfd : c.closed) ASSERT_EQ(fsmIOCloseRepl(fd, image(fd, lfd), 1), 0);
        fsmFileReplDesc *failed = image(fd, 1);
        fnmErrorClear(&failed->lastError);
        failed->lastError.type = fnmErrorTypeErrno;
        failed->lastError.code = EIO;
        ASSERT_EQ(fsmProcessFileFailure(fd, failed, fsmFailRead, "read failure"), fsmOK);
        EXPECT_EQ(failed->available, 0);
        ASSERT_NE(fd->closest, nullptr);
        EXPECT_EQ(fsmImageLfdId(fd->closest), c.chosen);
        EXPECT_EQ(fd->closest->open, 1);
        EXPECT_EQ(server(c.chosen).peer->calls(fnmDizMsgOpen).size(), c.opened ? 2u : 1u);
        EXPECT_TRUE(numbers().empty());
        ws->vpDisabled = 0;
        fsmFreeFileDesc(fd);
        images_.clear();
    }
    ws->primaryLfdId = savedPrimary;
}

// ---- Single images, lost lock hosts, non-quorum reading ---------------------------------

TEST_F(FailureProcessing, SingleImageFailureIsFinal) {
    fsmFileDesc *fd = fsmAddFileDesc(kDb);
    fsmFileReplDesc *only = fsmAddFileReplDesc(fd, "h", "/db/1", controller(1), 1);
    only->lastError.code = fnmNMQuorumOutOfSync;
    EXPECT_EQ(fsmProcessFileFailure(fd, only, fsmFailWrite, "Write Failure"), fsmFailure);
    EXPECT_EQ(fsmProcessLockFailure(fd, only, fsmFailLock, "lock", flmRcViewNewer), fsmFailure);
    EXPECT_EQ(only->available, 1);
    EXPECT_FALSE(fsmIsRenegotiableError(fd, flmRcCommErr));
    EXPECT_TRUE(numbers().empty());
    // Arguments are checked.
    EXPECT_EQ(fsmProcessFileFailure(fd, nullptr, fsmFailRead, "read"), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgAssert));
}

TEST_F(FailureProcessing, RenegotiableLockStatuses) {
    fsmFileDesc *fd = database({"h", "h"});
    for (int status = 0; status < 40; status++) {
        const bool expected = status == flmRcCommErr || (status >= 31 && status <= 35);
        EXPECT_EQ(fsmIsRenegotiableError(fd, status), expected) << status;
    }
}

// Status 14 (no answer from a lock server) takes down every controller of
// that lock host: those of a replicated file's images are negotiated out of
// its view and the file goes on; a file of one image fails, its lock host
// being found through its controller (or, without one, the catalog, which
// a session without a booted federation does not have).
TEST_F(FailureProcessing, LostLockHostBringsItsControllersDown) {
    fsmFileDesc *fd = openDatabase(3);  // partitions 1..3
    auto registerAt = [&](uint32_t lfd, const char *lockHost) {
        fsmControlDesc *c = nullptr;
        EXPECT_EQ(fsmDoRegisterServer(lfd, lockHost, "jhost", "/journal", 0, 1, &c), fsmOK);
        return c;
    };
    // Partition 2's lock host also serves partition 5.
    fsmControlDesc *shared = registerAt(5, "lockhost2");
    ASSERT_EQ(fsmProcessLockFailure(fd, image(fd, 2), fsmFailLock, "lock", flmRcCommErr), fsmOK);
    EXPECT_EQ(controller(2)->available, 0);
    EXPECT_EQ(shared->available, 0);
    EXPECT_EQ(controller(1)->available, 1);
    EXPECT_EQ(controller(3)->available, 1);
    EXPECT_EQ(image(fd, 2)->available, 0);
    EXPECT_EQ(entry(fd->view, 2)->status, uint32_t(fvpAPDown));
    ASSERT_NE(fd->closest, nullptr);
    EXPECT_TRUE(fd->closest->available);

    // One image, attached to a controller, or known by partition only.
    fsmFileDesc *single = fsmAddFileDesc(kDb + 1);
    fsmControlDesc *six = registerAt(6, "lockhost6");
    fsmFileReplDesc *attached = fsmAddFileReplDesc(single, "h", "/db/6", six, 1);
    fsmControlDesc *sixToo = registerAt(7, "lockhost6");
    EXPECT_EQ(fsmProcessLockFailure(single, attached, fsmFailLock, "lock", flmRcCommErr),
              fsmFailure);
    EXPECT_EQ(six->available, 0);
    EXPECT_EQ(sixToo->available, 0);

    fsmFileDesc *byPartition = fsmAddFileDesc(kDb + 2);
    fsmFileReplDesc *recorded = fsmAddFileReplDescWithLFD(byPartition, "h", "/db/8", 8, 1);
    fsmControlDesc *other = registerAt(12, "lockhost8");
    // Without a booted federation there is no catalog to name the image's
    // lock host: nothing else goes down.
    EXPECT_EQ(fsmProcessLockFailure(byPartition, recorded, fsmFailLock, "lock", flmRcCommErr),
              fsmFailure);
    EXPECT_EQ(other->available, 1);
    EXPECT_EQ(controller(1)->available, 1);
    fsmFreeFileDesc(byPartition);
    fsmFreeFileDesc(single);
    fsmFreeFileDesc(fd);
}

TEST_F(FailureProcessing, NonQuorumReadingEndsWith4386Or4387) {
    struct Case {
        const char *name;
        int fileError;   // the failed image's error (0: a lock status instead)
        int lockStatus;
        uint32_t message;
    } cases[] = {
        {"image lost", EIO, 0, 4386},
        {"view older than the server's", fnmNMQuorumTooOld, 0, 4387},
        {"lock server's view newer", 0, flmRcViewOlder, 4387},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fsmFileDesc *fd = openDatabase(2);
        fd->nonQuorumRead = 1;
        fsmFileReplDesc *read = image(fd, 1);
        read->lastError.code = c.fileError;
        signalled().clear();
        const fsmResult r =
            c.fileError != 0 ? fsmProcessFileFailure(fd, read, fsmFailRead, "read failure")
                             : fsmProcessLockFailure(fd, read, fsmFailLock, "lock", c.lockStatus);
        EXPECT_EQ(r, fsmFailure);
        EXPECT_THAT(numbers(), Contains(c.message));
        EXPECT_EQ(fd->view.id.sequence, 1u);  // nothing negotiated
        EXPECT_EQ(commits(1) + commits(2), 0u);
        fsmFreeFileDesc(fd);
        images_.clear();
    }
    // Choosing again when the image read has gone.
    fsmFileDesc *fd = database({"h", "h"});
    fd->nonQuorumRead = 1;
    fd->closest = image(fd, 1);
    fd->closest->available = 0;
    signalled().clear();
    EXPECT_EQ(fsmChooseClosest(fd), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(4386));
}

// ---- The view check -------------------------------------------------------------------

TEST_F(FailureProcessing, ViewCheckAsksTheTieBreakersLockServerOnly) {
    fsmFileDesc *fd = openDatabase(2);
    fvtest::LockServerPeer lockServer;
    fsmLock();  // the lock client talks to servers again
    // Two images and no tie-breaker: nothing to ask.
    const size_t before = server(1).peer->calls().size() + server(2).peer->calls().size();
    EXPECT_EQ(fsmCheckView(fd), fsmOK);
    EXPECT_EQ(lockServer.calls().size(), 0u);
    EXPECT_EQ(server(1).peer->calls().size() + server(2).peer->calls().size(), before);

    fsmControlDesc *tbController = nullptr;
    ASSERT_EQ(fsmDoRegisterServer(3, lockServer.host().c_str(), "jhost", "/journal", 0, 1,
                                  &tbController),
              fsmOK);
    fd->tieBreaker = fsmInitTieBreaker(tbController);
    struct Case {
        const char *name;
        uint32_t answer;  // of the check
        int nonQuorum;
        fsmResult result;
        std::vector<uint32_t> messages;
    } cases[] = {
        {"same view", 0, 0, fsmOK, {}},
        {"older, read without a quorum", 1, 1, fsmFailure, {4387}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        lockServer.calls().clear();
        lockServer.setAnswer([&c](uint32_t type, const void *request, void *reply) {
            if (type != fnmDizMsgLsVpCheckViewId)
                return fvtest::defaultLockAnswer(type, request, reply);
            static_cast<flmVpRetval *>(reply)->answer = c.answer;
            return fvtest::LockAction::Reply;
        });
        fd->nonQuorumRead = uint32_t(c.nonQuorum);
        signalled().clear();
        EXPECT_EQ(fsmCheckView(fd), c.result);
        EXPECT_EQ(numbers(), c.messages);
        const std::vector<uint32_t> types = lockServer.calls().types();
        EXPECT_EQ(std::count(types.begin(), types.end(), uint32_t(fnmDizMsgLsVpCheckViewId)), 1);
    }
    fd->nonQuorumRead = 0;
    // An unavailable tie-breaker is not asked.
    lockServer.calls().clear();
    fd->tieBreaker->available = 0;
    EXPECT_EQ(fsmCheckView(fd), fsmOK);
    EXPECT_EQ(lockServer.calls().size(), 0u);
    fsmFreeFileDesc(fd);
    fsmNoLock();
}

// ---- Closing and truncating with an image out of the view -------------------------------

// An image that a negotiation left out (and closed), or that failure
// processing made unavailable while it was still open, owes nothing to the
// file's close or truncation: it is passed over (a descriptor it still
// holds is released quietly) and the others are closed or truncated.
TEST_F(FailureProcessing, CloseAndTruncatePassOverAnImageOutOfTheView) {
    for (bool stillOpen : {false, true}) {
        SCOPED_TRACE(stillOpen ? "made unavailable while open" : "left out by a negotiation");
        fsmFileDesc *fd = openDatabase(3);
        if (stillOpen) image(fd, 3)->available = 0;
        else ASSERT_EQ(fsmNegotiateVP(fd, 3), fsmOK);
        EXPECT_EQ(fsmIOTruncatePages(fd, 1), 0);
        EXPECT_EQ(fsmIOClose(fd), 0);
        for (uint32_t lfd = 1; lfd <= 3; lfd++) {
            SCOPED_TRACE(lfd);
            EXPECT_EQ(image(fd, lfd)->open, 0);
            EXPECT_EQ(image(fd, lfd)->nmFd, -1);
            EXPECT_EQ(server(lfd).peer->calls(fnmDizMsgClose).size(), 1u);
            EXPECT_EQ(server(lfd).peer->calls(fnmDizMsgTruncate).size(), lfd == 3 ? 0u : 1u);
        }
        EXPECT_TRUE(numbers().empty());
        EXPECT_FALSE(fsmInternalErrorLatched());
        fsmFreeFileDesc(fd);
        images_.clear();
    }
}

}  // namespace
