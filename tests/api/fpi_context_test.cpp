// Contexts and threads over the session manager, the interface's settings
// and the session's default transaction; in the session of tests/support's
// SystemDatabase (its own transaction committed first).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "api_fixture.h"
#include "fvtest.h"
#include "sysdb_fixture.h"
#include "fileaccess/fnm_rpc.h"
#include "objects/fom_session.h"
#include "transactions/fsm_lock.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class Contexts : public SystemDatabase {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SystemDatabase::SetUp());
        releaseObjects();
        fsmSetAllowOpenCatalogsAtCommit(1);
        ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
        mine = fcmSessionCurrentGetFunction();
        signalled().clear();
    }
    void TearDown() override {
        fcmSessionCurrentSet(mine);
        SystemDatabase::TearDown();
    }
    std::vector<uint32_t> numbers() const {
        std::vector<uint32_t> n;
        for (const auto &s : signalled()) n.push_back(s.number);
        return n;
    }
    fcmSession *mine = nullptr;
};

// A second thread that runs steps handed to it, one at a time, and waits
// for the next; joined at the end.
class Worker {
public:
    Worker() : thread_([this] { loop(); }) {}
    ~Worker() {
        run(nullptr);
        thread_.join();
    }
    // Runs step in the worker and waits for it (null ends the worker).
    void run(std::function<void()> step) {
        std::unique_lock<std::mutex> lock(mutex_);
        step_ = step ? std::move(step) : [this] { stop_ = true; };
        pending_ = true;
        cv_.notify_all();
        cv_.wait(lock, [this] { return !pending_; });
    }

private:
    void loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            cv_.wait(lock, [this] { return pending_; });
            step_();
            pending_ = false;
            cv_.notify_all();
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::function<void()> step_;
    bool pending_ = false;
    bool stop_ = false;
    std::thread thread_;
};

// ---- Contexts and threads ------------------------------------------------------------------

TEST_F(Contexts, ANewContextHasItsOwnSessionAndIsNotMadeCurrent) {
    fvContext::setCurrentShared(fvInitContext);
    auto *context = new fvContext(20, 40);
    ASSERT_NE(context->session(), nullptr);
    EXPECT_NE(context->session(), fvInitContext->session());
    EXPECT_EQ(fvContext::current(), fvInitContext);
    EXPECT_EQ(fpiSessionDataOf(context->session())->owningContext, context);
    // Its session has a block of its own: a setting made there stays there.
    ASSERT_EQ(fvContext::setCurrent(context), 1);
    EXPECT_EQ(fvContext::current(), context);
    fvUseIndex(1);
    EXPECT_EQ(fpiSessionDataGetFunction()->useIndex, 1);
    fvContext::setCurrentShared(fvInitContext);
    EXPECT_EQ(fpiSessionDataGetFunction()->useIndex, 0);
    delete context;  // ends the session, which deletes nothing more
}

TEST_F(Contexts, SetCurrentOfAContextCurrentInAnotherThreadGives442AndSharedSucceeds) {
    auto *context = new fvContext(20, 40);
    Worker worker;
    int initialised = 0;
    worker.run([&] { initialised = fvInitThread(context); });
    ASSERT_EQ(initialised, 1);

    EXPECT_EQ(fvContext::setCurrent(context), 0);
    EXPECT_THAT(numbers(), ElementsAre(442));
    EXPECT_EQ(fcmSessionCurrentGetFunction(), mine);  // unchanged
    EXPECT_EQ(fvContext::setCurrentShared(context), 1);
    EXPECT_EQ(fvContext::current(), context);
    fcmSessionCurrentSet(mine);

    // The last thread to let go ends the session and deletes the context
    // (the sanitizer sees a leak or a second delete).
    fvContext *seen = nullptr;
    worker.run([&] {
        seen = fvContext::current();
        fvTermThread();
    });
    EXPECT_EQ(seen, context);
}

TEST_F(Contexts, AThreadWithoutASessionHasNoContextAndFvInitThreadMakesOne) {
    Worker worker;
    fvContext *before = fvInitContext;
    fvContext *made = nullptr;
    worker.run([&] {
        fcmThreadInit();
        before = fvContext::current();
        EXPECT_EQ(fvInitThread(), 1);
        made = fvContext::current();
        // Work in it: the session has an object manager of its own.
        EXPECT_EQ(fvSetHotMode(1), fomSuccess);
        EXPECT_EQ(fomIsHotMode(), 1u);
        fvTermThread();
    });
    EXPECT_EQ(before, nullptr);
    EXPECT_NE(made, nullptr);
    EXPECT_NE(made, fvInitContext);
    EXPECT_EQ(fomIsHotMode(), 0u);
}

TEST_F(Contexts, DeletingAContextCurrentElsewhereKeepsItsSessionWithoutTheContext) {
    auto *context = new fvContext(20, 40);
    fcmSession *session = context->session();
    Worker worker;
    worker.run([&] { fvInitThread(context); });
    delete context;
    EXPECT_THAT(numbers(), ElementsAre(441));
    // The session still works for its thread, and its end deletes no
    // context that is gone.
    fvContext *seen = context;
    fcmSession *current = nullptr;
    worker.run([&] {
        seen = fvContext::current();
        current = fcmSessionCurrentGetFunction();
        fvTermThread();
    });
    EXPECT_EQ(seen, nullptr);
    EXPECT_EQ(current, session);
}

TEST_F(Contexts, EndingASessionEndsItsOpenDefaultTransactionFirst) {
    auto *context = new fvContext(20, 40);
    ASSERT_EQ(fvContext::setCurrent(context), 1);
    fvTrans &t = fpiSessionDataGetFunction()->defaultTrans;
    ASSERT_EQ(t.start(fvcUpdate), 1);
    ASSERT_TRUE(fomIsTransActive());
    fcmSessionCurrentSet(mine);
    // The object manager, whose end comes after the interface's, finds no
    // transaction left to write back into the freed block (the sanitizer
    // would see it).
    delete context;
    EXPECT_THAT(numbers(), IsEmpty());
}

// ---- Settings ---------------------------------------------------------------------------------

TEST_F(Contexts, LockWaitsAboveTheLimitMeanWaitingWithoutLimit) {
    const struct {
        int asked;
        int stored;
    } waits[] = {
        {0, 0}, {14400, 14400}, {14401, 2147483647}, {-1, 2147483647}, {-12753, 2147483647}};
    for (const auto &w : waits) {
        fvSetLockWait(w.asked);
        EXPECT_EQ(fsmLockReqCtrl(), w.stored) << w.asked;
    }
    const struct {
        unsigned retries, seconds;
        int stored;
    } retries[] = {{10, 30, 300},
                   {0, 30, 0},
                   {480, 30, 14400},
                   {481, 30, 2147483647},
                   // The product past 32 bits is a long wait, not a wrapped short one.
                   {65536, 65536, 2147483647},
                   {65536, 65537, 2147483647}};
    for (const auto &r : retries) {
        fvSetLockRetry(r.retries, r.seconds);
        EXPECT_EQ(fsmLockReqCtrl(), r.stored) << r.retries << " x " << r.seconds;
    }
    EXPECT_THAT(numbers(), IsEmpty());
}

TEST_F(Contexts, SessionSwitchesReachTheirModules) {
    fomSessionData *ws = fomGetWS();
    ASSERT_EQ(fvNoLock(), 1);
    EXPECT_EQ(ws->locking, 0u);
    EXPECT_EQ(fvSetHotMode(7), fomSuccess);
    EXPECT_EQ(fomIsHotMode(), 1u);
    EXPECT_EQ(fvSetHotMode(0), fomSuccess);
    EXPECT_EQ(fomIsHotMode(), 0u);
    fvUseIndex(1);
    EXPECT_EQ(fpiSessionDataGetFunction()->useIndex, 1);
    fvUseIndex(0);
    EXPECT_EQ(fpiSessionDataGetFunction()->useIndex, 0);
    fvSetContObjHashPercent(25);
    EXPECT_EQ(fsmGetWS()->ocHashPercent, 25);
    fvSetContObjHashPercent(0);
    EXPECT_EQ(fvSetCompareClusterByName(1), 1);
    EXPECT_EQ(fvCheckVTablePointer(0), 0);
    fsmGetWS()->noLog = 0;
    fvNoJournal();
    EXPECT_EQ(fsmGetWS()->noLog, 1);
    EXPECT_THAT(numbers(), IsEmpty());
}

TEST_F(Contexts, NfsTransferLimitsAreClampedAndTheDefaultComesBack) {
    if (Nfs_Max_Data_Set_By_Env_Var) GTEST_SKIP() << "FV_NFS_MAX_DATA is set";
    const struct {
        unsigned asked, data, dir3, dir2;
    } cases[] = {{100, 100, 312, 304},
                 {0, 8192, 2800, 2720},
                 {10000, 8192, 2800, 2720},
                 {2750, 2750, 2750, 2720},
                 {8192, 8192, 2800, 2720}};
    for (const auto &c : cases) {
        EXPECT_EQ(fvSetNfsMaxData(c.asked), 1);
        EXPECT_EQ(fnmNfs3MaxData(), c.data) << c.asked;
        EXPECT_EQ(fnmNfs2MaxData(), c.data) << c.asked;
        EXPECT_EQ(fnmNfs3ReadDirMaxBytes(), c.dir3) << c.asked;
        EXPECT_EQ(fnmNfs2ReadDirMaxBytes(), c.dir2) << c.asked;
    }
}

TEST_F(Contexts, TheRpcTimeOutIsTheSessionsUnlessTheEnvironmentSetIt) {
    if (Rpc_Timeout_Set_By_Env_Var) GTEST_SKIP() << "FV_RPC_TIMEOUT is set";
    EXPECT_EQ(fvSetRpcTimeout(40), 1);
    EXPECT_EQ(fnmGetRpcTimeout(), 40);
    EXPECT_EQ(fvSetRpcTimeout(0), 1);  // not above 0: ignored
    EXPECT_EQ(fnmGetRpcTimeout(), 40);
    // A long past the int range is a long time-out, not a wrapped one.
    EXPECT_EQ(fvSetRpcTimeout((1L << 32) + 5), 1);
    EXPECT_EQ(fnmGetRpcTimeout(), 2147483647);
    Rpc_Timeout_Set_By_Env_Var = 1;
    EXPECT_EQ(fvSetRpcTimeout(60), 0);
    Rpc_Timeout_Set_By_Env_Var = 0;
    EXPECT_EQ(fnmGetRpcTimeout(), 2147483647);
}

TEST_F(Contexts, RunStatusPrintsTheObjectManagersReportThenTheStorageManagers) {
    auto child = fvtest::runInChild([] {
        const int result = fvRunStatus();
        fflush(stdout);
        _exit(result == 1 ? 0 : 1);
    });
    EXPECT_EQ(child.exitStatus, 0);
    const size_t objects = child.out.find("Object Manager Statistics");
    const size_t storage = child.out.find("Storage Manager Statistics");
    ASSERT_NE(objects, std::string::npos) << child.out;
    ASSERT_NE(storage, std::string::npos) << child.out;
    EXPECT_LT(objects, storage);
}

// ---- The session's default transaction ----------------------------------------------------------

TEST_F(Contexts, TheShortcutsActOnTheDefaultTransactionOnlyWhileItIsOpen) {
    fvTrans &t = fpiSessionDataGetFunction()->defaultTrans;
    ASSERT_EQ(t.start(fvcUpdate), 1) << errors();
    uint32_t fd = 0;
    ASSERT_EQ(fomGetFDID(nullptr, bootFile.c_str(), &fd, fomDBModeUpdate, nullptr), fomSuccess);
    fsmSetAllowOpenCatalogsAtCommit(1);
    const fpiHandle<fvObj> source(fvId{kSysDb, 2, 1, 0});
    fpiHandle<fvObj> byId;
    byId = source;  // a copy links the handle
    // fvResetFD is refused inside a transaction and leaves the handles.
    EXPECT_EQ(fvResetFD(), 0);
    EXPECT_THAT(numbers(), ElementsAre(2184));
    EXPECT_FALSE(byId.isNullHandle());
    EXPECT_EQ(fvCommitAndHold(), 1) << errors();
    EXPECT_EQ(t.state, fpiTransHeld);
    EXPECT_EQ(fvAbort(), 1) << errors();
    EXPECT_EQ(t.state, fpiTransAborted);
    EXPECT_TRUE(byId.isNullHandle());  // fvAbort clears the handles
    EXPECT_EQ(fvCommit(), 1);          // nothing open: nothing done
    EXPECT_EQ(t.state, fpiTransAborted);
    // Outside a transaction the federation is forgotten and the handles
    // cleared.
    byId = source;
    EXPECT_EQ(fvResetFD(), 1) << errors();
    EXPECT_TRUE(byId.isNullHandle());
}

}  // namespace
