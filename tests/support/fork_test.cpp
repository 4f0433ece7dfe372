// Starting another process while a thread of this one holds a lock: a
// child forked from this process inherits the lock, held for ever by a
// thread that does not exist there; a test run by runTestInNewProcess
// starts clean, with the settings it was given.
#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "fvtest.h"

namespace {

pthread_mutex_t held = PTHREAD_MUTEX_INITIALIZER;

// A thread holds `held` for the whole test.
class HeldByAThread : public ::testing::Test {
protected:
    void SetUp() override {
        holder_ = std::thread([this] {
            pthread_mutex_lock(&held);
            std::unique_lock<std::mutex> lock(mutex_);
            locked_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return release_; });
            pthread_mutex_unlock(&held);
        });
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return locked_; });
    }
    void TearDown() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            release_ = true;
        }
        changed_.notify_all();
        holder_.join();
    }

private:
    std::thread holder_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool locked_ = false, release_ = false;
};

// The test the new process runs: the lock is free there, and the setting
// arrived.
class FreshProcess : public ::testing::Test {};

FVTEST_CHILD_F(FreshProcess, FindsTheLockFree, fvtest::kChildTestVariable) {
    EXPECT_EQ(pthread_mutex_trylock(&held), 0);
    const char *setting = getenv("FVTEST_FORK_SETTING");
    EXPECT_STREQ(setting != nullptr ? setting : "(none)", "42");
    printf("child test ran\n");
}

TEST_F(HeldByAThread, AForkedChildInheritsTheLockANewProcessDoesNot) {
    const fvtest::ChildResult forked =
        fvtest::runInChild([] { _exit(pthread_mutex_trylock(&held) == EBUSY ? 0 : 1); });
    EXPECT_TRUE(forked.exited && forked.exitStatus == 0) << fvtest::describeChildEnd(forked);

    const fvtest::ChildResult fresh =
        fvtest::runTestInNewProcess("FreshProcess.FindsTheLockFree", {"FVTEST_FORK_SETTING=42"});
    EXPECT_TRUE(fresh.exited && fresh.exitStatus == 0) << fresh.out << fresh.err;
    EXPECT_NE(fresh.out.find("child test ran"), std::string::npos) << fresh.out;
    EXPECT_NE(fresh.out.find("[       OK ] FreshProcess.FindsTheLockFree"), std::string::npos)
        << fresh.out;
}

// A child test that fails makes the process's exit status nonzero, and a
// name that matches no test is not taken for a pass.
FVTEST_CHILD_F(FreshProcess, Fails, fvtest::kChildTestVariable) { ADD_FAILURE() << "as asked"; }

TEST(RunTestInNewProcess, AFailingChildTestFailsTheProcess) {
    const fvtest::ChildResult failed = fvtest::runTestInNewProcess("FreshProcess.Fails");
    EXPECT_TRUE(failed.exited) << fvtest::describeChildEnd(failed);
    EXPECT_NE(failed.exitStatus, 0);
    const fvtest::ChildResult none = fvtest::runTestInNewProcess("FreshProcess.NoSuchTest");
    EXPECT_EQ(none.out.find("[       OK ]"), std::string::npos) << none.out;
}

}  // namespace
