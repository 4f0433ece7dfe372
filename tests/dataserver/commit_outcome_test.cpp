// The outcome a commit reports against what the next open finds, when a
// message of the commit to the data server that holds the federation's
// files and journal is lost: every message a commit sends, each dropped,
// cut short, or its server killed (and started again) when it arrives. A
// commit may fail or succeed, but it is never reported failed when it
// committed, nor succeeded when it did not.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "demo/demo_classes.h"
#include "demo/demo_session.h"
#include "demo_schema_step.h"
#include "fileaccess/fnm_file.h"
#include "fileaccess/fnm_rpc.h"
#include "frame_proxy.h"
#include "fv.h"
#include "fvams_fixture.h"

namespace {

using fvtest::FrameFault;

// What a committing process says of its commit.
enum Reported { kCommitted = 0, kFailed = 1, kBroken = 2 };

// The seconds a client waits for any answer: a dropped message costs one.
const int kRpcSeconds = 3;

class CommitOutcome : public ::testing::Test {
protected:
    void SetUp() override {
        arm_ = fvtest::newSharedArm();
        ASSERT_NE(arm_, nullptr);
        server_ = fvtest::makeServer(dir_, "srv");
        ASSERT_TRUE(server_->start()) << server_->error();
        place_.dir = dir_.file("srv/root");
        ASSERT_TRUE(fvtest::runDemoSchemaStep(FVDEMOSCHEMA_PATH, place_.dir));
        ASSERT_EQ(inProcess(server_->port(), [&] {
                      demo::startKernel(place_, false);
                      demo::Transaction t;
                      t.start();
                      const fpiHandle<fvFDObj> fd = demo::openFederation(place_, fvcUpdate, false);
                      demo::createDatabase(fd, "outcome");
                      t.commit();
                      return kCommitted;
                  }),
                  kCommitted);
        ASSERT_TRUE(server_->stop());
        std::filesystem::copy(place_.dir, dir_.file("snapshot"),
                              std::filesystem::copy_options::recursive);
        ASSERT_TRUE(server_->start()) << server_->error();
    }
    void TearDown() override { fvtest::freeSharedArm(arm_); }

    // Runs body in a new process whose files all go to the data server at
    // port: what it reports (kBroken when it ends otherwise).
    template <typename Body> int inProcess(unsigned port, Body body) {
        fflush(stdout);
        std::unique_lock<std::mutex> quiet;
        if (proxy_ != nullptr) quiet = proxy_->quiet();
        const pid_t child = fork();
        if (child == 0) {
            int status = kBroken;
            try {
                fnmProcessInit();
                fvSetDIZUsage(fnmDizLocalAndRemote);
                fnmSetDizPort(uint16_t(port));
                if (demo::unitInitializer() != 0) status = body();
            } catch (...) {
                status = kFailed;
            }
            _exit(status);
        }
        if (quiet.owns_lock()) quiet.unlock();
        int status = 0;
        if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return kBroken;
        return WEXITSTATUS(status);
    }

    // The federation's files as they were before the first run. The server
    // keeps running and its root stays the directory it opened: only what
    // is in it is replaced (a file the last run's process left open there is
    // the old one, unlinked).
    void restore() {
        for (const auto &entry : std::filesystem::directory_iterator(place_.dir))
            std::filesystem::remove_all(entry.path());
        std::filesystem::copy(dir_.file("snapshot"), place_.dir,
                              std::filesystem::copy_options::recursive);
    }

    // One commit through the proxy with fault at its n-th message: what
    // the committing process reported.
    int commitThrough(fvtest::FrameProxy &proxy, FrameFault fault, int n) {
        proxy.setFault(fault, n, [&] {
            server_->kill();
            // Back before the client has given up on its journal.
            EXPECT_TRUE(server_->start()) << server_->error();
        });
        const int reported = inProcess(proxy.port(), [&] {
            fnmSetRpcTimeout(kRpcSeconds);
            demo::startKernel(place_, false);
            demo::Transaction t;
            t.start();
            {
                const fpiHandle<fvFDObj> fd = demo::openFederation(place_, fvcUpdate, false);
                const fpiHandle<fvDBObj> db = demo::openDatabase(fd, "outcome", fvcUpdate);
                fvContObj *made = new ("made", 0, 0, 0, db) fvContObj;
                if (!fpiIsStorePers(made)) return kBroken;
                arm_->armed = 1;
                try {
                    t.commit();
                } catch (const demo::Failure &) {
                    arm_->armed = 0;
                    return kFailed;
                }
            }
            // The commit ends with the sync of its commit record: a read of
            // what it made, in the next transaction, sends the messages past
            // the commit point. What befalls them says nothing of the
            // commit's outcome.
            if (readAfterCommit_) {
                try {
                    t.start(fvcRead);
                    const fpiHandle<fvFDObj> fd = demo::openFederation(place_, fvcRead, false);
                    const fpiHandle<fvDBObj> db = demo::openDatabase(fd, "outcome", fvcRead);
                    fpiHandle<fvContObj> made;
                    made.open(db, "made", fvcRead);
                    t.commit();
                } catch (...) {
                }
            }
            arm_->armed = 0;
            return kCommitted;
        });
        proxy.closeAll();
        return reported;
    }

    // Whether the next open (with recovery) finds the committed container:
    // kCommitted or kFailed, kBroken when the open itself fails.
    int found() {
        return inProcess(server_->port(), [&] {
            demo::startKernel(place_, false);
            demo::Transaction t;
            t.start(fvcRead);
            const fpiHandle<fvFDObj> fd = demo::openFederation(place_, fvcRead, true);
            const fpiHandle<fvDBObj> db = demo::openDatabase(fd, "outcome", fvcRead);
            fpiHandle<fvContObj> made;
            const bool there = made.open(db, "made", fvcRead) == 1;
            t.commit();
            return there ? kCommitted : kFailed;
        });
    }

    fvtest::TempDir dir_;
    std::unique_ptr<fvtest::FvamsProcess> server_;
    demo::Place place_;
    fvtest::FrameProxyArm *arm_ = nullptr;
    // The proxy the commits go through, held still at every fork.
    fvtest::FrameProxy *proxy_ = nullptr;
    int outcomes_[3] = {0, 0, 0};
    // Whether the committing process reads in a next transaction.
    bool readAfterCommit_ = false;
};

// The faults, each over a share of a commit's messages (so that the shares
// run side by side): which share of how many.
struct Slice {
    FrameFault fault;
    int share, shares;
};

class CommitOutcomeSlice : public CommitOutcome, public ::testing::WithParamInterface<Slice> {};

TEST_P(CommitOutcomeSlice, AMessageOfTheCommitLostIsReportedAsTheNextOpenFindsIt) {
    const Slice slice = GetParam();
    fvtest::FrameProxy proxy(uint16_t(server_->port()), arm_);
    proxy_ = &proxy;
    // A commit without a fault: how many messages it sends. The faults fall
    // on each of them and on the first messages past the commit point, so
    // that every share meets both sides of it.
    ASSERT_EQ(commitThrough(proxy, FrameFault::None, 0), kCommitted);
    const int messages = proxy.counted();
    ASSERT_GT(messages, 2);
    ASSERT_EQ(found(), kCommitted);
    readAfterCommit_ = true;
    const int last = messages + slice.shares;
    for (int n = 1 + slice.share; n <= last; n += slice.shares) {
        SCOPED_TRACE(std::string("message ") + std::to_string(n) + " of " +
                     std::to_string(messages) + " and the next transaction's, " +
                     fvtest::frameFaultName(slice.fault));
        restore();
        const int reported = commitThrough(proxy, slice.fault, n);
        EXPECT_TRUE(proxy.faulted());
        ASSERT_NE(reported, kBroken) << "the committing process ended without an outcome";
        const int there = found();
        ASSERT_NE(there, kBroken) << "the next open failed";
        EXPECT_EQ(reported, there) << (reported == kCommitted ? "reported committed"
                                                               : "reported failed");
        outcomes_[reported]++;
    }
    EXPECT_GT(outcomes_[kFailed], 0);
    EXPECT_GT(outcomes_[kCommitted], 0);
}

const Slice kSlices[] = {
    {FrameFault::Drop, 0, 3},       {FrameFault::Drop, 1, 3},       {FrameFault::Drop, 2, 3},
    {FrameFault::Cut, 0, 2},        {FrameFault::Cut, 1, 2},        {FrameFault::KillServer, 0, 4},
    {FrameFault::KillServer, 1, 4}, {FrameFault::KillServer, 2, 4}, {FrameFault::KillServer, 3, 4},
};

INSTANTIATE_TEST_SUITE_P(, CommitOutcomeSlice, ::testing::ValuesIn(kSlices),
                         [](const ::testing::TestParamInfo<Slice> &info) {
                             const char *name = info.param.fault == FrameFault::Drop ? "Dropped"
                                                : info.param.fault == FrameFault::Cut
                                                    ? "CutShort"
                                                    : "ServerKilled";
                             return std::string(name) + std::to_string(info.param.share);
                         });

}  // namespace
