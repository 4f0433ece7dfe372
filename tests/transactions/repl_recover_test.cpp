// Recovery of the records of replicated databases: a child process writes
// records of image files and tie-breakers into its journal and is killed
// before it commits; a fresh session rolls the transaction back and the
// test reads the file descriptors phase one built, and the records it hands
// to the object manager.
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "doubles.h"
#include "error_recorder.h"
#include "fvtest.h"
#include "seams.h"
#include "storage_session.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/io/fsm_ctrl.h"
#include "transactions/fsm_log.h"
#include "transactions/fsm_logsess.h"
#include "transactions/fsm_recover.h"
#include "transactions/fsm_tran.h"

using ::testing::HasSubstr;

namespace {

constexpr uint32_t kPartition = 1;
constexpr uint16_t kDb = 7;

// The images of database 7 as its records list them: partitions 1, 2, 3.
struct Images {
    char hosts[3][8] = {"hostA", "hostB", "hostC"};
    char paths[3][12] = {"/d/a.DB", "/d/b.DB", "/d/c.DB"};
    char locks[3][8] = {"lockA", "lockB", "lockC"};
    char tieLock[8] = "lockT";
    fsmLogReplName names[3];
    fsmLogReplName *pointers[3];
    fsmLogTieBkr tie{nullptr, nullptr, 0, 4, tieLock};
    fsmLogTieBkr otherTie{nullptr, nullptr, 0, 5, tieLock};
    Images() {
        for (uint32_t i = 0; i < 3; i++) {
            names[i] = fsmLogReplName{hosts[i], paths[i], i + 1, i + 1, locks[i]};
            pointers[i] = &names[i];
        }
    }
    fsmLogReplList list(bool withTie = false) {
        return fsmLogReplList{withTie ? 1 : 0, withTie ? &tie : nullptr, 3, pointers};
    }
};

// An image of a descriptor as the test compares it.
struct Image {
    uint32_t lfdId;
    std::string host, path;
    int weight;
    bool operator==(const Image &o) const {
        return lfdId == o.lfdId && host == o.host && path == o.path && weight == o.weight;
    }
};
std::ostream &operator<<(std::ostream &os, const Image &i) {
    return os << "{" << i.lfdId << " " << i.host << ":" << i.path << " w" << i.weight << "}";
}

std::vector<uint8_t> readAll(const std::string &path) {
    std::vector<uint8_t> bytes;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        uint8_t chunk[4096];
        for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;)
            bytes.insert(bytes.end(), chunk, chunk + n);
        fclose(f);
    }
    return bytes;
}

std::vector<Image> imagesOf(const fsmFileDesc *fd) {
    std::vector<Image> out;
    for (const fsmFileReplDesc *r = fd->replicas; r != nullptr; r = r->next)
        out.push_back(Image{fsmImageLfdId(r), r->sysName, r->fName, r->weight});
    return out;
}

// Recovery opens the controllers of the files the transaction touched
// and retrieves their views from the images' data servers. There are none
// here: each image's partition is opened from the journal's CONNECT record,
// as the real open does during recovery, and the view is taken to describe
// the images as the journal left them.
fsmResult openImagesFromTheJournal(fsmFileDesc *fd, int mode) {
    for (fsmFileReplDesc *r = fd->replicas; r != nullptr; r = r->next) {
        const uint32_t p = fsmImageLfdId(r);
        if (fsmGetControllerById(p) == nullptr && fsmLogOpenReplController(p, mode) != fsmOK)
            return fsmFailure;
        r->controller = fsmGetControllerById(p);
    }
    fd->viewInitialized = 1;
    return fsmOK;
}

class ReplicaRecovery : public ::testing::Test {
protected:
    std::string journal(uint32_t partition = kPartition) const {
        return dir.file(partition == kPartition ? "journal"
                                                : "journal" + std::to_string(partition));
    }

    // A child begins a transaction in partition 1, writes the records and
    // is killed before it commits. With joined, the transaction has joined
    // the partitions of the images its records name (2 and 3) for update,
    // as changing a replicated database does: they hold copies of its
    // journal.
    void killedAfter(const std::function<bool()> &write, bool joined = false) {
        const fvtest::ChildResult child = fvtest::runInChild([&] {
            fvtest::StorageSession s;
            uint32_t tid = 0;
            fsmControlDesc *c = nullptr;
            if (!s.ok ||
                fsmBeginTran(&tid, &c, kPartition, "", "", journal().c_str(), 2, 0) != fsmOK)
                _exit(70);
            for (uint32_t p : {2u, 3u})
                if (joined && fsmRegisterServer(p, "", "", journal(p).c_str(),
                                                fsmCtrlModeUpdate) == nullptr)
                    _exit(73);
            if (!write()) {
                fprintf(stderr, "%s", s.messages().c_str());
                _exit(71);
            }
            kill(getpid(), SIGKILL);
            _exit(72);
        });
        ASSERT_TRUE(child.signaled && child.signal == SIGKILL)
            << fvtest::describeChildEnd(child) << "\n" << child.err;
    }

    // This process rolls the dead transaction back as the object manager's
    // recovery does, up to the lists it hands over; 4000 or 0.
    // primary: the transaction's primary partition as the recovery driver
    // gives it.
    int recover(uint32_t primary = kPartition) {
        fsmLogInfo info{};
        if (fsmGetLogInfo("", journal().c_str(), &info) != fsmOK) return fsmFailure;
        fsmSetRecoveryMode();
        if (fsmPreRecovery(primary, kPartition, "", journal().c_str(), info.tranId) != fsmOK)
            return fsmFailure;
        fsmControlDesc *c = nullptr;
        if (fsmDoRegisterServer(kPartition, "", "", journal().c_str(), 1, 1, &c) != fsmOK)
            return fsmFailure;
        return fsmPreAbort(info.tranId, fv2PCAbort, &lists);
    }

    // A case of a table starts from no journal, a new session and no lists.
    void startAgain() {
        for (uint32_t p : {kPartition, 2u, 3u}) unlink(journal(p).c_str());
        session.reset();
        session.reset(new fvtest::StorageSession);
        fsmLogFreeRecoverLists(&lists);
        lists = fsmRecoverLists{};
    }

    std::vector<int> omKinds() const {
        std::vector<int> k;
        for (const fsmOMRecList *e = lists.omList; e != nullptr; e = e->next) k.push_back(e->kind);
        return k;
    }

    void TearDown() override {
        fsmLogFreeRecoverLists(&lists);
        fsmClearRecoveryMode();
    }

    fvtest::TempDir dir;
    Images images;
    std::unique_ptr<fvtest::StorageSession> session;
    fsmRecoverLists lists{};

    void SetUp() override { session.reset(new fvtest::StorageSession); }

    const fsmCtrlStandIns opens{nullptr, nullptr, openImagesFromTheJournal};
    fvtest::ScopedCtrlStandIns opensGuard{opens};
};

const Image kA{1, "hostA", "/d/a.DB", 1};
const Image kB{2, "hostB", "/d/b.DB", 2};
const Image kC{3, "hostC", "/d/c.DB", 3};

// An image file deleted (122): the descriptor rebuilt from the record's
// list lacks the deleted image.
TEST_F(ReplicaRecovery, DeletedImageFileLeavesADescriptorWithoutIt) {
    killedAfter([&] {
        const fsmLogRecDBRepFile deleted{kDb, 2, images.list()};
        return fsmLogDelDBRepFile(&deleted) == fsmOK;
    }, true);
    ASSERT_EQ(recover(), fsmOK) << session->messages();
    fsmFileDesc *fd = fsmGetFileDescByDB(kDb);
    ASSERT_NE(fd, nullptr);
    EXPECT_TRUE(fd->fromLog);
    EXPECT_EQ(imagesOf(fd), (std::vector<Image>{kA, kC}));
    EXPECT_EQ(fd->numReplicas, 2);
    EXPECT_EQ(fd->tieBreaker, nullptr);
    EXPECT_EQ(omKinds(), std::vector<int>{FSM_LOG_DEL_DBREP_FILE});
}

// An image file moved (125): the moved image has its new names, the others
// their listed ones, and the tie-breaker of the list is kept.
TEST_F(ReplicaRecovery, MovedImageFileHasItsNewNames) {
    killedAfter([&] {
        char host[] = "hostN", path[] = "/n/b.DB";
        const fsmLogRecMvDBRepFile moved{kDb, 2, 0, host, path, images.list(true)};
        return fsmLogMvDBRepFile(&moved) == fsmOK;
    }, true);
    ASSERT_EQ(recover(), fsmOK) << session->messages();
    fsmFileDesc *fd = fsmGetFileDescByDB(kDb);
    ASSERT_NE(fd, nullptr);
    EXPECT_EQ(imagesOf(fd), (std::vector<Image>{kA, Image{2, "hostN", "/n/b.DB", 2}, kC}));
    ASSERT_NE(fd->tieBreaker, nullptr);
    EXPECT_EQ(fsmImageLfdId(fd->tieBreaker), 4u);
    EXPECT_EQ(omKinds(), std::vector<int>{FSM_LOG_MV_DBREP_FILE});
}

// A tie-breaker added (130, type 1) to a database without one; changed
// (type 3) and then removed (type 2) in one transaction.
TEST_F(ReplicaRecovery, TieBreakerAddedToADatabaseWithoutOne) {
    killedAfter([&] {
        const fsmLogRecDBTieBkr added{fsmTieBkrAdded, kDb, nullptr, &images.tie, images.list()};
        return fsmLogDBTieBkr(&added) == fsmOK;
    }, true);
    ASSERT_EQ(recover(), fsmOK) << session->messages();
    fsmFileDesc *fd = fsmGetFileDescByDB(kDb);
    ASSERT_NE(fd, nullptr);
    EXPECT_EQ(imagesOf(fd), (std::vector<Image>{kA, kB, kC}));
    ASSERT_NE(fd->tieBreaker, nullptr);
    EXPECT_EQ(fsmImageLfdId(fd->tieBreaker), 4u);
}

TEST_F(ReplicaRecovery, TieBreakerChangedThenRemoved) {
    killedAfter([&] {
        const fsmLogRecDBTieBkr changed{fsmTieBkrChanged, kDb, &images.tie, &images.otherTie,
                                        images.list(true)};
        const fsmLogRecDBTieBkr removed{fsmTieBkrRemoved, kDb, &images.otherTie, nullptr,
                                        images.list(true)};
        return fsmLogDBTieBkr(&changed) == fsmOK && fsmLogDBTieBkr(&removed) == fsmOK;
    }, true);
    ASSERT_EQ(recover(), fsmOK) << session->messages();
    fsmFileDesc *fd = fsmGetFileDescByDB(kDb);
    ASSERT_NE(fd, nullptr);
    EXPECT_EQ(fd->tieBreaker, nullptr);
    EXPECT_EQ(omKinds(), (std::vector<int>{FSM_LOG_DB_TIEBKR, FSM_LOG_DB_TIEBKR}));
}

// A tie-breaker added (type 1) to a descriptor that has one already breaks
// the record's rule: an internal assertion, and the recovery fails.
TEST_F(ReplicaRecovery, TieBreakerAddedTwiceIsAnInternalAssertion) {
    killedAfter([&] {
        const fsmLogRecDBTieBkr changed{fsmTieBkrChanged, kDb, &images.tie, &images.otherTie,
                                        images.list(true)};
        const fsmLogRecDBTieBkr added{fsmTieBkrAdded, kDb, nullptr, &images.tie, images.list()};
        return fsmLogDBTieBkr(&changed) == fsmOK && fsmLogDBTieBkr(&added) == fsmOK;
    }, true);
    EXPECT_EQ(recover(), fsmFailure);
    EXPECT_THAT(session->messages(), HasSubstr("4875"));
    EXPECT_THAT(session->messages(), HasSubstr("!fileDesc->tieBreaker"));
    fsmFileDesc *fd = fsmGetFileDescByDB(kDb);
    ASSERT_NE(fd, nullptr);
    ASSERT_NE(fd->tieBreaker, nullptr);
    EXPECT_EQ(fsmImageLfdId(fd->tieBreaker), 5u);  // as the first record left it
}

// A record that cannot say which image it changed (its list holds no
// image, or not the partition it names) fails the recovery with the
// descriptors as the records before it left them: no image is guessed.
TEST_F(ReplicaRecovery, RecordWhoseListLacksItsImageFailsWithoutChangingADescriptor) {
    struct Case {
        const char *name;
        std::function<bool(Images &)> bad;
    };
    const Case cases[] = {
        {"deletion naming an unlisted partition",
         [](Images &i) {
             const fsmLogRecDBRepFile deleted{kDb, 9, i.list()};
             return fsmLogDelDBRepFile(&deleted) == fsmOK;
         }},
        {"deletion with no images listed",
         [](Images &) {
             const fsmLogRecDBRepFile deleted{kDb, 2, fsmLogReplList{0, nullptr, 0, nullptr}};
             return fsmLogDelDBRepFile(&deleted) == fsmOK;
         }},
        {"move of an unlisted partition",
         [](Images &i) {
             char host[] = "hostN", path[] = "/n/x.DB";
             const fsmLogRecMvDBRepFile moved{kDb, 9, 0, host, path, i.list()};
             return fsmLogMvDBRepFile(&moved) == fsmOK;
         }},
        {"tie-breaker with no images listed",
         [](Images &i) {
             const fsmLogRecDBTieBkr changed{fsmTieBkrChanged, kDb, nullptr, &i.tie,
                                             fsmLogReplList{0, nullptr, 0, nullptr}};
             return fsmLogDBTieBkr(&changed) == fsmOK;
         }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        startAgain();
        killedAfter([&] {
            char host[] = "hostM", path[] = "/m/a.DB";
            const fsmLogRecMvDBRepFile moved{kDb, 1, 0, host, path, images.list()};
            return fsmLogMvDBRepFile(&moved) == fsmOK && k.bad(images);
        });
        EXPECT_EQ(recover(), fsmFailure);
        EXPECT_THAT(session->messages(), HasSubstr("4875"));
        fsmFileDesc *fd = fsmGetFileDescByDB(kDb);
        ASSERT_NE(fd, nullptr);
        EXPECT_EQ(imagesOf(fd), (std::vector<Image>{Image{1, "hostM", "/m/a.DB", 1}, kB, kC}));
        EXPECT_EQ(fd->tieBreaker, nullptr);
    }
}

// A transaction is joined to a partition by its CONNECT record. One whose
// journal lacks the CONNECT record of its primary partition (or of the
// partition whose copy is read) was never joined there: an orphan, which
// is not undone. With both records it is undone.
TEST_F(ReplicaRecovery, TransactionWithoutTheConnectRecordOfItsPrimaryIsAnOrphan) {
    struct Case {
        const char *name;
        uint32_t primary;
        bool orphan;
    };
    const Case cases[] = {{"primary partition 1, connected", kPartition, false},
                          {"primary partition 5, never connected", 5, true}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        startAgain();
        killedAfter([] { return fsmLogCreateDB(6) == fsmOK; });
        ASSERT_EQ(recover(k.primary), fsmOK) << session->messages();
        EXPECT_EQ(lists.committed, k.orphan ? 1 : 0);
        EXPECT_EQ(omKinds(), k.orphan ? std::vector<int>{} : std::vector<int>{FSM_LOG_CREDB});
    }
}

// The recovery driver's second pass: after the first pass, the journal is
// reconnected and read again only to classify it (an orphan needs no undo,
// an uncommitted transaction still needs its logical undo); the
// descriptor is then put back where the first pass left it, and only a
// snapshot of the same transaction is accepted.
TEST_F(ReplicaRecovery, ASecondPassRescansTheJournalAndContinuesItWhereTheFirstLeftIt) {
    struct Case {
        const char *name;
        uint32_t primary;
        int noUndo;
    };
    const Case cases[] = {{"undone", kPartition, 0}, {"orphan", 5, 1}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        startAgain();
        killedAfter([] { return fsmLogCreateDB(6) == fsmOK; });
        fsmLogInfo info{};
        ASSERT_EQ(fsmGetLogInfo("", journal().c_str(), &info), fsmOK);
        ASSERT_EQ(recover(k.primary), fsmOK) << session->messages();
        ASSERT_EQ(fsmPreRecovery(k.primary, kPartition, "", journal().c_str(), info.tranId), fsmOK)
            << session->messages();
        fsmControlDesc *c = nullptr;
        ASSERT_EQ(fsmDoRegisterServer(kPartition, "", "", journal().c_str(), 1, 1, &c), fsmOK);
        int noUndo = -1;
        ASSERT_EQ(fsmRescanLogs(&noUndo), fsmOK) << session->messages();
        EXPECT_EQ(noUndo, k.noUndo);
        // The first pass's lists are untouched by the rescan.
        EXPECT_EQ(omKinds(), k.noUndo ? std::vector<int>{} : std::vector<int>{FSM_LOG_CREDB});

        fsmRecoverLists other = lists;
        other.snapshot.tid++;
        EXPECT_EQ(fsmReconnectTrans(&other), fsmFailure);
        EXPECT_THAT(session->messages(), HasSubstr("4875"));
        // The failed rule latched the session: a fresh one continues.
        const fsmLogDescSnapshot &was = lists.snapshot;
        session.reset();
        session.reset(new fvtest::StorageSession);
        fsmSetRecoveryMode();
        ASSERT_EQ(fsmPreRecovery(k.primary, kPartition, "", journal().c_str(), info.tranId), fsmOK);
        ASSERT_EQ(fsmReconnectTrans(&lists), fsmOK) << session->messages();
        const fsmLogDesc *d = fsmGetWS()->logDesc;
        EXPECT_EQ(d->position, was.position);
        EXPECT_EQ(d->lastLogicalStart, was.lastLogicalStart);
        EXPECT_EQ(d->lastLogicalId, was.lastLogicalId);
        EXPECT_EQ(d->currentId, was.currentId);
        EXPECT_EQ(d->phaseThreeStart, was.lastLogicalStart);
    }
}

// A partition whose journal copy is in the unreachable table is left out
// of the recovery without its copy being touched, and the transaction is
// undone from the copy it reads; reachable, the partition is opened on its
// copy.
TEST_F(ReplicaRecovery, UnreachablePartitionIsLeftOutWithoutTouchingItsCopy) {
    const std::string second = dir.file("journal2");
    for (bool unreachable : {true, false}) {
        SCOPED_TRACE(unreachable ? "unreachable" : "reachable");
        unlink(journal().c_str());
        unlink(second.c_str());
        session.reset();
        session.reset(new fvtest::StorageSession);
        fsmLogFreeRecoverLists(&lists);
        lists = fsmRecoverLists{};
        killedAfter([&] {
            return fsmRegisterServer(2, "", "", second.c_str(), fsmCtrlModeUpdate) != nullptr &&
                   fsmLogCreateDB(6) == fsmOK;
        });
        const std::vector<uint8_t> before = readAll(second);
        ASSERT_FALSE(before.empty());
        if (unreachable) fsmDownLogForLFD(2);
        ASSERT_EQ(recover(), fsmOK) << session->messages();
        fsmUpLogForLFD(2);
        EXPECT_EQ(fsmGetControllerById(2) != nullptr, !unreachable);
        EXPECT_EQ(lists.committed, 0);
        EXPECT_EQ(omKinds(), std::vector<int>{FSM_LOG_CREDB});
        if (unreachable) {
            EXPECT_EQ(readAll(second), before);
        }
    }
}

}  // namespace
