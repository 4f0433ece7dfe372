// Storage-level locks against a scripted lock server: the entries each
// container kind sends, batches of basic containers, the replicated-file
// loop with renegotiation and its quorum, ends of transaction, the
// keep-alive ping, system objects, read-only databases and no-lock mode.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "doubles.h"
#include "error_recorder.h"
#include "fileaccess/fnm_host.h"
#include "fvtest.h"
#include "lock_peer.h"
#include "platform/fcm.h"
#include "platform/feh.h"
#include "index/fim_session.h"
#include "storage/startup/fsm.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/format/fsm_ocrec.h"
#include "transactions/fsm_lock.h"

using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

constexpr uint32_t kFd = 3;
constexpr uint32_t kCompanion = fsmCompanionOffset;

// What an entry asked for, for comparisons.
struct Sent {
    uint32_t type, mode, db, oc, flags;
    bool operator==(const Sent &o) const {
        return type == o.type && mode == o.mode && db == o.db && oc == o.oc && flags == o.flags;
    }
};
std::ostream &operator<<(std::ostream &os, const Sent &s) {
    return os << "{type " << s.type << ", mode " << s.mode << ", " << s.db << "/" << s.oc
              << ", flags " << s.flags << "}";
}

// A one-entry container lock request.
class Request {
public:
    flmLockArg *arg(uint32_t db, uint32_t oc, uint32_t mode) {
        memset(bytes_, 0, sizeof bytes_);
        flmLockArg *a = reinterpret_cast<flmLockArg *>(bytes_);
        a->count = 1;
        a->entries[0].resource.level = flmResrcDB;
        a->entries[0].resource.ids[0] = kFd;
        a->entries[0].resource.ids[1] = db;
        a->entries[0].resource.ids[2] = oc;
        a->entries[0].mode = mode;
        return a;
    }

private:
    alignas(flmLockArg) unsigned char bytes_[sizeof(flmLockArg) + sizeof(flmReqEntry)];
};

// A scripted reply: return true to have replied (reply filled), false for
// the default answer.
using Script = std::function<bool(uint32_t type, const flmProtLockArg *request, void *reply)>;

class StorageLocks : public ::testing::Test {
protected:
    void SetUp() override {
        fehProcessInit();
        flmProcessInit();
        fsmProcessInit();
        fimProcessInit();
        server_.reset(new fvtest::ScopedLocalLockServer(
            [this](uint32_t type, const void *request, void *reply) {
                if (script && script(type, static_cast<const flmProtLockArg *>(request), reply))
                    return fvtest::LockAction::Reply;
                return fvtest::defaultLockAnswer(type, request, reply);
            }));
        session_ = fcmSessionCreate(fcmComponentParamEnd);
        ASSERT_NE(session_, nullptr);
        fcmSessionCurrentSet(session_);
        recorder_.reset(new fvtest::ErrorRecorder);
        fvdouble::resetFom();
        fsmSetCtrlModes(nullptr);
        ws = fsmGetWS();
        ASSERT_EQ(fsmInit(0, 10, 0, 8192, int(kFd), "fd"), fsmOK);
        fsmLock();
        fsmSetLockReqCtrl(30);
    }
    void TearDown() override {
        for (fsmFileDesc *fd : files_) fsmFreeFileDesc(fd);
        // The lock-server transactions end, and with them the handles.
        fsmLock();
        script = nullptr;
        fsmEndTrans(fsmEndAbort, 1);
        fsmCleanControllers(1);
        recorder_.reset();
        fcmSessionCurrentSet(fcmSessionInitialGet());
        fcmSessionDestroy(session_);
        server_.reset();
    }

    // The controller of a partition, its transaction begun at the scripted
    // server (partition 1 is the primary one).
    fsmControlDesc *controller(uint32_t lfdId) {
        if (fsmControlDesc *c = fsmGetControllerById(lfdId)) return c;
        fsmControlDesc *c = nullptr;
        EXPECT_EQ(fsmDoRegisterServer(lfdId, fnmLocalHostName(), "", "", lfdId == 1, 1, &c), fsmOK);
        return c;
    }
    // A database whose images are in the given partitions, in order.
    fsmFileDesc *file(uint16_t dbId, const std::vector<uint32_t> &partitions) {
        fsmFileDesc *fd = fsmAllocFileDesc(dbId);
        for (size_t i = partitions.size(); i-- > 0;)
            fsmAddFileReplDesc(fd, "", ("/db" + std::to_string(i)).c_str(),
                               controller(partitions[i]), 1);
        fd->closest = fd->replicas;
        fd->viewInitialized = 1;  // the view was negotiated when the file was opened
        files_.push_back(fd);
        clear();
        return fd;
    }

    void clear() {
        server_->calls().clear();
        recorder_->clear();
    }
    std::vector<fvtest::LockCall> calls() const { return server_->calls().all(); }
    std::vector<uint32_t> types() const { return server_->calls().types(); }
    std::vector<Sent> entries() const {
        std::vector<Sent> out;
        for (const fvtest::LockCall &c : calls())
            for (const flmReqEntry &e : c.entries)
                out.push_back({c.type, e.mode, e.resource.ids[1], e.resource.ids[2], e.flags});
        return out;
    }
    std::vector<uint32_t> numbers() const { return recorder_->numbers(); }
    std::string recorderText() const {
        std::string all;
        for (const auto &e : recorder_->entries()) all += e.text + "\n";
        return all;
    }

    fsmSessionData *ws = nullptr;
    Script script;

private:
    fcmSession *session_ = nullptr;
    std::unique_ptr<fvtest::ScopedLocalLockServer> server_;
    std::unique_ptr<fvtest::ErrorRecorder> recorder_;
    std::vector<fsmFileDesc *> files_;
};

// Every container lock and status answers with this timestamp.
bool stamp(uint32_t type, void *reply, uint32_t value) {
    if (type != fnmDizMsgLsLock1 && type != fnmDizMsgLsGetOCStat && type != fnmDizMsgLsUnlockOC)
        return false;
    static_cast<flmTmStmpInfo *>(reply)->timestamp[1] = value;
    return true;
}

void setStatus(uint32_t type, void *reply, uint32_t status) {
    if (type == fnmDizMsgLsLock1 || type == fnmDizMsgLsUnlockOC || type == fnmDizMsgLsGetOCStat ||
        type == fnmDizMsgLsEndTrans || type == fnmDizMsgLsDowngrade || type == fnmDizMsgLsGetLSTime)
        static_cast<flmTmStmpInfo *>(reply)->result = status;
    else static_cast<flmStat *>(reply)->result = status;
}

// ---- Container kinds ----------------------------------------------------------------------

struct KindCase {
    const char *name;
    bool unlock;
    int kind, mode;
    uint32_t vnum;
    std::vector<Sent> sent;
};

class ContainerKinds : public StorageLocks, public ::testing::WithParamInterface<KindCase> {};

TEST_P(ContainerKinds, SendTheTablesModesAndEntries) {
    const KindCase &c = GetParam();
    fsmFileDesc *fd = file(12, {1});
    script = [](uint32_t type, const flmProtLockArg *, void *reply) {
        return stamp(type, reply, 77);
    };
    fsmOcTimestamp ts = {0, 0};
    if (c.unlock) ASSERT_EQ(fsmUlockOc2(fd, 12, 5, c.kind, &ts, c.vnum), fsmOK);
    else ASSERT_EQ(fsmLockOc(fd, 12, 5, c.mode, c.kind, &ts, 1), fsmOK);
    EXPECT_EQ(entries(), c.sent);
    // The timestamp of the image that answered, with its partition.
    EXPECT_EQ(ts.timestamp, 77u);
    EXPECT_EQ(ts.lfdId, 1u);
    EXPECT_THAT(numbers(), IsEmpty());
}

const uint32_t L1 = fnmDizMsgLsLock1, L2 = fnmDizMsgLsLock2, U = fnmDizMsgLsUnlockOC;

INSTANTIATE_TEST_SUITE_P(
    Table, ContainerKinds,
    ::testing::Values(
        KindCase{"ContainerAlone", false, fsmLockKindOc, flmX, 0, {{L1, flmX, 12, 5, 0}}},
        KindCase{"CompanionForUpdate",
                 false,
                 fsmLockKindVersion,
                 flmC,
                 0,
                 {{L1, flmX, 12, 5 + kCompanion, 0}}},
        KindCase{"CompanionForReading",
                 false,
                 fsmLockKindVersion,
                 flmS,
                 0,
                 {{L1, flmR, 12, 5 + kCompanion, 0}}},
        KindCase{"BothForUpdate",
                 false,
                 fsmLockKindBoth,
                 flmC,
                 0,
                 {{L1, flmC, 12, 5, 0}, {L2, flmX, 12, 5 + kCompanion, 0}}},
        KindCase{"BothForReading",
                 false,
                 fsmLockKindBoth,
                 flmS,
                 0,
                 {{L1, flmS, 12, 5, 0}, {L2, flmR, 12, 5 + kCompanion, 0}}},
        KindCase{"UnlockContainer", true, fsmUlockKindOc, 0, 0, {{U, flmNL, 12, 5, 0}}},
        KindCase{"UnlockCompanion",
                 true,
                 fsmUlockKindVersion,
                 0,
                 0,
                 {{U, flmNL, 12, 5 + kCompanion, 0}}},
        KindCase{"UnlockCompanionRecordingVersion17",
                 true,
                 fsmUlockKindVersion,
                 0,
                 17,
                 {{U, flmNL, 12, 5 + kCompanion, 0}, {U, flmSetVersionMode, 12, 5, 17}}},
        KindCase{"UnlockBoth",
                 true,
                 fsmUlockKindBoth,
                 0,
                 0,
                 {{U, flmNL, 12, 5, 0}, {U, flmNL, 12, 5 + kCompanion, 0}}}),
    [](const ::testing::TestParamInfo<KindCase> &i) { return std::string(i.param.name); });

TEST_F(StorageLocks, VersionNumberTravelsInTheContainerEntryOnly) {
    fsmFileDesc *fd = file(12, {1});
    ASSERT_EQ(fsmLockOcVnum(fd, 12, 5, flmS, nullptr, 0, 9), fsmOK);
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].wait, uint32_t(flmWaitForever));  // useWait 0: no limit
    EXPECT_EQ(entries(), (std::vector<Sent>{{L2, flmS, 12, 5, 9}}));
}

TEST_F(StorageLocks, RefusalIsSignalledOrAnswered4001) {
    fsmFileDesc *fd = file(12, {1});
    script = [](uint32_t type, const flmProtLockArg *, void *reply) {
        if (type != L1) return false;
        setStatus(type, reply, flmRcCannotGrant);
        return true;
    };
    fsmOcTimestamp ts;
    EXPECT_EQ(fsmLockOcNoSignal(fd, 12, 5, flmX, fsmLockKindOc, &ts, 0), fsmNotFound);
    EXPECT_THAT(numbers(), IsEmpty());
    EXPECT_EQ(calls().back().wait, uint32_t(flmWaitForever));
    EXPECT_EQ(fsmLockOc(fd, 12, 5, flmX, fsmLockKindOc, &ts, 1), fsmFailure);
    EXPECT_EQ(calls().back().wait, 30u);  // the session's lock wait
    EXPECT_THAT(numbers(), ElementsAre(3001u));
}

// ---- Basic containers -----------------------------------------------------------------------

TEST_F(StorageLocks, BasicContainersGoInFiftiesToEveryImage) {
    fsmFileDesc *fd = file(12, {1, 2});
    script = [](uint32_t type, const flmProtLockArg *, void *reply) {
        return stamp(type, reply, 9);
    };
    fsmOcTimestamp ts = {0, 0};
    ASSERT_EQ(fsmLockBOc(fd, 12, 100, 120, &ts), fsmOK);
    std::vector<std::pair<uint32_t, size_t>> sent;  // (partition, entries) of each lock
    for (const fvtest::LockCall &c : calls())
        if (c.type == L2) sent.push_back({c.partition, c.entries.size()});
    EXPECT_THAT(sent, ElementsAre(std::make_pair(1u, size_t(50)), std::make_pair(1u, size_t(50)),
                                  std::make_pair(1u, size_t(20)), std::make_pair(2u, size_t(50)),
                                  std::make_pair(2u, size_t(50)), std::make_pair(2u, size_t(20))));
    // Every entry exclusive with wait 0; the third request starts at 200.
    for (const fvtest::LockCall &c : calls())
        if (c.type == L2) {
            EXPECT_EQ(c.wait, 0u);
            for (const flmReqEntry &e : c.entries) EXPECT_EQ(e.mode, uint32_t(flmX));
        }
    EXPECT_EQ(calls()[2].entries[0].resource.ids[2], 200u);
    // The first container's timestamp, asked once, of the first image.
    const std::vector<uint32_t> sentTypes = types();
    EXPECT_EQ(std::count(sentTypes.begin(), sentTypes.end(), uint32_t(fnmDizMsgLsGetOCStat)), 1);
    EXPECT_EQ(ts.timestamp, 9u);
    EXPECT_EQ(ts.lfdId, 1u);
}

TEST_F(StorageLocks, RefusedBasicBatchIsSignalledWithItsFirstContainer) {
    fsmFileDesc *fd = file(12, {1});
    int lock2 = 0;
    script = [&](uint32_t type, const flmProtLockArg *, void *reply) {
        if (type != L2 || ++lock2 != 2) return false;
        setStatus(type, reply, flmRcDeadlock);
        return true;
    };
    EXPECT_EQ(fsmLockBOc(fd, 12, 100, 120, nullptr), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(3028u));
}

// ---- The replicated-file loop ------------------------------------------------------------------

// The view refusals below force a new view, which these images without data
// servers agree at once ("SM_DISABLE_VP").
TEST_F(StorageLocks, ViewRefusalIsRenegotiatedAndTheImageAskedAgain) {
    fsmFileDesc *fd = file(12, {1, 2});
    ws->vpDisabled = 1;
    int refusals = 1;
    script = [&](uint32_t type, const flmProtLockArg *r, void *reply) {
        if (type != L2 || r->request != 2 || refusals-- <= 0) return false;
        setStatus(type, reply, flmRcViewNewer);
        return true;
    };
    ASSERT_EQ(fsmLockOc(fd, 12, 5, flmX, fsmLockKindOc, nullptr, 0), fsmOK);
    EXPECT_EQ(fsmGetFileReplDescByLFD(fd, 2)->available, 1);
    std::vector<uint32_t> partitions;
    for (const fvtest::LockCall &c : calls())
        if (c.type == L2) partitions.push_back(c.partition);
    EXPECT_THAT(partitions, ElementsAre(1u, 2u, 2u));  // the second pass asks image 2 only
    EXPECT_THAT(numbers(), IsEmpty());
}

TEST_F(StorageLocks, TenPassesWithoutAQuorumFail) {
    fsmFileDesc *fd = file(12, {1, 2});
    ws->vpDisabled = 1;
    script = [&](uint32_t type, const flmProtLockArg *r, void *reply) {
        if ((type != L2 && type != U) || r->request != 2) return false;
        setStatus(type, reply, flmRcViewNewer);
        return true;
    };
    EXPECT_EQ(fsmLockOc(fd, 12, 5, flmX, fsmLockKindOc, nullptr, 0), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(uint32_t(fsmMsgNoQuorum)));
    EXPECT_NE(recorderText().find("Lock OC failure on DB 12"), std::string::npos);
    std::vector<uint32_t> partitions;
    for (const fvtest::LockCall &c : calls())
        if (c.type == L2) partitions.push_back(c.partition);
    EXPECT_EQ(std::count(partitions.begin(), partitions.end(), 2u), 10);
    clear();
    EXPECT_EQ(fsmUlockOc2(fd, 12, 5, fsmUlockKindOc, nullptr, 0), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(uint32_t(fsmMsgNoQuorum)));
    // A lock list reports 1 and signals only when asked to.
    clear();
    Request one;
    EXPECT_EQ(fsmLockArg(fd, one.arg(12, 0, flmS), 0), 1);
    EXPECT_THAT(numbers(), IsEmpty());
}

// The tie-breaker's lock server finds the view of a file read without a
// quorum older than its own: 4387, and nothing is locked.
TEST_F(StorageLocks, FailedViewCheckLocksNothingAndMarksTheAbort) {
    fsmFileDesc *fd = file(12, {1, 2});
    fd->tieBreaker = fsmInitTieBreaker(controller(3));
    fd->nonQuorumRead = 1;
    clear();
    script = [](uint32_t type, const flmProtLockArg *, void *reply) {
        if (type != fnmDizMsgLsVpCheckViewId) return false;
        static_cast<flmVpRetval *>(reply)->answer = fvpCheckViewIdOlder;
        return true;
    };
    fsmOcTimestamp ts;
    EXPECT_EQ(fsmLockOc(fd, 12, 5, flmX, fsmLockKindOc, &ts, 0), fsmFailure);
    EXPECT_EQ(fsmAbortFlag(), fsmMustAbort);
    fsmSetAbortFlag(0);
    EXPECT_EQ(fsmUlockOc2(fd, 12, 5, fsmUlockKindOc, &ts, 0), fsmFailure);
    EXPECT_EQ(fsmAbortFlag(), fsmMustAbort);
    EXPECT_EQ(fsmLockFile(fd, flmS), fsmFailure);
    EXPECT_THAT(types(), Each(uint32_t(fnmDizMsgLsVpCheckViewId)));
    EXPECT_THAT(numbers(), Each(4387u));
}

TEST_F(StorageLocks, ForcedLockPassesOverImagesThatRefuseForGood) {
    fsmFileDesc *fd = file(12, {1, 2});
    script = [&](uint32_t type, const flmProtLockArg *r, void *reply) {
        if (type != L2 || r->request != 1) return false;
        setStatus(type, reply, flmRcCannotGrant);
        return true;
    };
    Request one;
    EXPECT_EQ(fsmLockArgForce(fd, one.arg(12, 0, flmS), 1), 0);
    EXPECT_EQ(fsmLockArg(fd, one.arg(12, 0, flmS), 1), int(flmRcCannotGrant));
    EXPECT_THAT(numbers(), ElementsAre(3001u));
}

// A forced request that every image refused was not granted: the first
// refusal is the answer (recovery tells so whether any lock server still
// knows a dead transaction).
TEST_F(StorageLocks, ForcedLockRefusedByEveryImageAnswersTheRefusal) {
    fsmFileDesc *fd = file(12, {1, 2});
    script = [&](uint32_t type, const flmProtLockArg *, void *reply) {
        if (type != L2) return false;
        setStatus(type, reply, flmRcInvTransId);
        return true;
    };
    Request one;
    EXPECT_EQ(fsmLockArgForce(fd, one.arg(12, 0, flmS), 0), int(flmRcInvTransId));
    EXPECT_EQ(fsmLockFileForce(fd, flmIS), int(flmRcInvTransId));
    EXPECT_EQ(entries().back().mode, uint32_t(flmIS));
    EXPECT_TRUE(numbers().empty());
}

// ---- Ends of transaction and downgrade ---------------------------------------------------------

TEST_F(StorageLocks, CommitEndAnswered18IsSignalledAbortEndIsRecorded) {
    struct Case {
        int type;
        int result;
        std::vector<uint32_t> signalled;
        uint32_t timestamp;
    } cases[] = {{fsmEndCommit, fsmFailure, {3018u}, 0u}, {fsmEndAbort, fsmOK, {}, 0xFFFFFFFFu}};
    for (const Case &c : cases) {
        fsmControlDesc *primary = controller(1);
        clear();
        script = [](uint32_t type, const flmProtLockArg *, void *reply) {
            if (type != fnmDizMsgLsEndTrans) return false;
            setStatus(type, reply, flmRcInvTransId);
            return true;
        };
        EXPECT_EQ(fsmEndTrans(c.type, 0), c.result) << c.type;
        EXPECT_EQ(numbers(), c.signalled) << c.type;
        ASSERT_FALSE(calls().empty());
        // One transaction id, the kind, the partition, the id.
        EXPECT_EQ(calls()[0].words,
                  (std::vector<uint32_t>{1u, c.type == fsmEndCommit ? 1u : 0u, 0u, 1u,
                                         uint32_t(primary->lockServer.tranId)}));
        EXPECT_EQ(primary->lockServer.conn, nullptr);  // the end ended the handle
        if (c.result == fsmOK) {
            EXPECT_EQ(primary->lockServer.lockWords[0], c.timestamp);
        }
        script = nullptr;
        fsmCleanControllers(1);
    }
}

TEST_F(StorageLocks, EndRecordsTheServerTimeAndUnlocksCachedContainers) {
    fsmControlDesc *primary = controller(1);
    fsmFileDesc *fd = file(12, {1});
    script = [](uint32_t type, const flmProtLockArg *, void *reply) {
        if (type != fnmDizMsgLsEndTrans) return false;
        static_cast<flmTmStmpInfo *>(reply)->timestamp[1] = 4242;
        return true;
    };
    EXPECT_EQ(fsmEndTrans(fsmEndCommit, 0), fsmOK);
    EXPECT_EQ(primary->lockServer.lockWords[0], 4242u);
    EXPECT_EQ(primary->lockServer.lockWords[1], 1u);
    fd->closest->available = 1;
    fsmServerTimestamp t = fsmLockServerTimestamp(fd);
    EXPECT_EQ(t.timestamp, 4242u);
    EXPECT_EQ(t.lfdId, 1u);
}

TEST_F(StorageLocks, DowngradeLostServerCountsAsDone) {
    fsmControlDesc *secondary = controller(2);
    controller(1);
    clear();
    script = [](uint32_t type, const flmProtLockArg *, void *reply) {
        if (type != fnmDizMsgLsDowngrade) return false;
        setStatus(type, reply, flmRcCommErr);
        return true;
    };
    EXPECT_EQ(fsmDownGradeLocks(secondary, flmR), fsmOK);
    EXPECT_EQ(secondary->available, 0);
    EXPECT_EQ(secondary->lockServer.lockWords[0], 0xFFFFFFFFu);
}

// ---- Keep-alive ---------------------------------------------------------------------------------

TEST_F(StorageLocks, PingAsksTheServerTimeOnlyAfterTenIdleSeconds) {
    fvtest::FakeClock clock;
    fsmControlDesc *c = controller(1);
    fssStartTimer(c->lockServer.timer);
    clear();
    clock.advance(9);
    EXPECT_EQ(fsmPingLSIfNeeded(c, 1), fsmOK);
    EXPECT_THAT(types(), IsEmpty());
    clock.advance(1);
    EXPECT_EQ(fsmPingLSIfNeeded(c, 1), fsmOK);
    EXPECT_THAT(types(), ElementsAre(uint32_t(fnmDizMsgLsGetLSTime)));
    // The answer restarted the timer.
    EXPECT_EQ(fsmPingLSIfNeeded(c, 1), fsmOK);
    EXPECT_EQ(types().size(), 1u);
    // A failed ping is signalled when asked.
    clock.advance(10);
    script = [](uint32_t type, const flmProtLockArg *, void *reply) {
        if (type != fnmDizMsgLsGetLSTime) return false;
        setStatus(type, reply, flmRcCommErr);
        return true;
    };
    EXPECT_EQ(fsmPingLSIfNeeded(c, 1), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(3014u));
}

// ---- System objects, read-only databases, timestamps -----------------------------------------

TEST_F(StorageLocks, SystemObjectsAndTheirFailures) {
    fsmControlDesc *c = controller(1);
    clear();
    EXPECT_EQ(fsmUnlockSOVnum(c, fsmSysObjCSO, 17), fsmOK);
    EXPECT_EQ(entries(),
              (std::vector<Sent>{{fnmDizMsgLsUnlock2, flmNL, 0, fsmSysObjCSO, 0},
                                 {fnmDizMsgLsUnlock2, flmSetVersionMode, 0, fsmFdMrowObject, 17}}));
    script = [](uint32_t type, const flmProtLockArg *, void *reply) {
        if (type != L2 && type != fnmDizMsgLsUnlock2) return false;
        setStatus(type, reply, flmRcDeadlock);
        return true;
    };
    clear();
    EXPECT_EQ(fsmLockSO(c, flmR, fsmSysObjCSO), fsmFailure);
    EXPECT_EQ(fsmUnlockGSO(c, fsmSysObjGJSO), fsmFailure);
    EXPECT_EQ(fsmLockGSO(c, flmS, fsmSysObjGJSO), fsmFailure);  // not signalled
    EXPECT_THAT(numbers(),
                ElementsAre(uint32_t(fsmMsgSystemObjectLock), uint32_t(fsmMsgSystemObjectUnlock)));
    EXPECT_NE(recorderText().find("Cannot lock CSO for AP 1"), std::string::npos);
    EXPECT_NE(recorderText().find("Cannot unlock GJSO for AP 1"), std::string::npos);
}

TEST_F(StorageLocks, ReadOnlyDatabaseLocksTheSharedObjectOnceAndRefusesUpdates) {
    fsmFileDesc *fd = file(12, {1});
    fd->readOnly = 1;
    EXPECT_EQ(fsmLockFile(fd, flmS), fsmOK);
    EXPECT_EQ(fsmLockFile(fd, flmS), fsmOK);
    EXPECT_EQ(entries(), (std::vector<Sent>{{L2, flmR, 0, fsmSysObjReadOnlyDbs, 0}}));
    EXPECT_TRUE(fsmReadOnlyDbsLocked());
    fsmOcTimestamp ts;
    EXPECT_EQ(fsmLockOc(fd, 12, 5, flmS, fsmLockKindBoth, &ts, 1), fsmOK);
    EXPECT_EQ(ts.timestamp, 0u);
    EXPECT_EQ(fsmUlockFile(fd), fsmOK);
    EXPECT_EQ(calls().size(), 1u);  // nothing more was sent
    EXPECT_EQ(fsmLockOc(fd, 12, 5, flmC, fsmLockKindOc, &ts, 1), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(3021u));
}

TEST_F(StorageLocks, DatabaseTimestampAndALostServer) {
    fsmControlDesc *primary = controller(1);
    fsmControlDesc *other = controller(2);
    clear();
    script = [](uint32_t type, const flmProtLockArg *, void *reply) {
        return stamp(type, reply, 55);
    };
    uint32_t ts = 0;
    EXPECT_EQ(fsmGetDBTimestampById(1, 12, &ts), fsmOK);
    EXPECT_EQ(ts, 55u);
    EXPECT_EQ(fsmGetDBTimestampById(0, 12, &ts), fsmOK);
    EXPECT_EQ(ts, 0xFFFFFFFFu);
    EXPECT_EQ(fsmGetDBTimestampById(7, 12, &ts), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(uint32_t(fsmMsgNoControllingAP)));
    script = [](uint32_t type, const flmProtLockArg *, void *reply) {
        if (type != fnmDizMsgLsGetOCStat) return false;
        setStatus(type, reply, flmRcCommErr);
        return true;
    };
    EXPECT_EQ(fsmGetDBTimestamp(other, 12, &ts), fsmFailure);
    EXPECT_EQ(ts, 0xFFFFFFFFu);
    EXPECT_EQ(other->available, 0);
    EXPECT_EQ(primary->available, 1);
}

TEST_F(StorageLocks, NoLockModeSendsNothing) {
    fsmFileDesc *fd = file(12, {1});
    fsmControlDesc *c = controller(1);
    fsmNoLock();
    fsmOcTimestamp ts = {0, 0};
    uint32_t dbTs = 0;
    flmVersionList list;
    EXPECT_EQ(fsmLockFile(fd, flmX), fsmOK);
    EXPECT_EQ(fsmUlockFile(fd), fsmOK);
    EXPECT_EQ(fsmLockOc(fd, 12, 5, flmX, fsmLockKindBoth, &ts, 1), fsmOK);
    EXPECT_EQ(ts.timestamp, 0xFFFFFFFFu);
    EXPECT_EQ(fsmUlockOc2(fd, 12, 5, fsmUlockKindBoth, &ts, 3), fsmOK);
    EXPECT_EQ(fsmLockBOc(fd, 12, 1, 120, &ts), fsmOK);
    EXPECT_EQ(fsmGetDBTimestamp(c, 12, &dbTs), fsmOK);
    EXPECT_EQ(dbTs, 0xFFFFFFFFu);
    EXPECT_EQ(fsmGetVersionUsageList(fd, 12, 5, &list), fsmOK);
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(fsmLockSO(c, flmR, fsmSysObjCSO), fsmOK);
    EXPECT_EQ(fsmLockGSO(c, flmS, fsmSysObjGJSO), fsmOK);
    EXPECT_EQ(fsmEndTrans(fsmEndCommit, 0), fsmOK);
    EXPECT_EQ(fsmDownGradeLocks(c, flmR), fsmOK);
    EXPECT_EQ(fsmPingLSIfNeeded(c, 1), fsmOK);
    EXPECT_THAT(types(), IsEmpty());
    EXPECT_THAT(numbers(), IsEmpty());
}

}  // namespace
