// Test support shared by every test executable.
#ifndef FV_TESTS_SUPPORT_FVTEST_H
#define FV_TESTS_SUPPORT_FVTEST_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <atomic>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "platform/fcm.h"

namespace fvtest {

// A session of its own for the calling thread, for the object's lifetime.
class ThreadSession {
public:
    ThreadSession() {
        fcmThreadInit();
        session_ = fcmSessionCreate(fcmComponentParamEnd);
        fcmSessionCurrentSet(session_);
    }
    ~ThreadSession() {
        fcmSessionCurrentSet(nullptr);
        fcmSessionDestroy(session_);
    }
    ThreadSession(const ThreadSession &) = delete;
    ThreadSession &operator=(const ThreadSession &) = delete;

private:
    fcmSession *session_;
};

// Outcome of a function run in a forked child.
struct ChildResult {
    bool exited = false;    // ended through exit/_exit
    int exitStatus = -1;    // valid when exited
    bool signaled = false;  // ended by a signal
    int signal = 0;         // valid when signaled
    std::string out;        // everything the child wrote to standard output
    std::string err;        // everything the child wrote to standard error
};

// Runs body in a forked child with standard output and error captured. When
// body returns, the child exits with status 0 (through _exit, so the
// parent's exit handlers do not run twice). For paths that exit or abort.
ChildResult runInChild(const std::function<void()> &body);

// The variable that registers the child tests runTestInNewProcess runs:
// FVTEST_CHILD_F(Fixture, Name, fvtest::kChildTestVariable) { ... }.
constexpr char kChildTestVariable[] = "FVTEST_CHILD_F";

// Runs the test "Fixture.Name" of this program in a new process: a fork
// followed at once by an exec of this program with that filter and, in its
// environment, this one's with kChildTestVariable naming the test and the
// settings ("NAME=value") added; standard output and error captured. For a
// test that needs another process while threads of this one run (a lock
// server in-process, a serving peer): a forked child that goes on running
// this program's code may find a lock (the allocator's, a kernel mutex)
// held for ever by a thread that does not exist in it. Everything the
// exec needs is made before the fork, and the child calls nothing between
// the two but dup2 and close. Pipes the test opened stay open across the
// exec; pass their numbers in the settings. exitStatus is 0 when the child
// test passed.
ChildResult runTestInNewProcess(const std::string &test,
                                const std::vector<std::string> &settings = {});

// What a child's end means, for a failure message: "exited 0", "exited 74
// (creating an object failed)" when `meaning` knows the code, "killed by
// signal 9 (SIGKILL)". From a wait status, or from a ChildResult.
std::string describeChildEnd(int waitStatus, const char *(*meaning)(int exitStatus) = nullptr);
std::string describeChildEnd(const ChildResult &child,
                             const char *(*meaning)(int exitStatus) = nullptr);

// Registers the child half of a test that runs this program again in a new
// process (exec, with a filter naming the child test), but only in a
// process whose environment holds `variable`, which the parent sets: a
// normal run neither lists nor runs it, so it never shows as a test of
// its own (nor as a disabled one). Used through FVTEST_CHILD_F.
template <class Fixture, class Child> bool registerChildTest(const char *variable,
                                                             const char *suite, const char *name,
                                                             const char *file, int line) {
    if (std::getenv(variable) == nullptr) return false;
    ::testing::RegisterTest(suite, name, nullptr, nullptr, file, line,
                            []() -> Fixture * { return new Child; });
    return true;
}

// A fresh directory under $TMPDIR (or /tmp), removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Fixture giving each test its own temporary directory.
class TempDirTest : public ::testing::Test {
protected:
    TempDir dir;
};

// Replaces the kernel's clock and sleep for its lifetime: sleeping advances
// the fake clock at once and is recorded, so the specified waits (minutes,
// sometimes) cost nothing. Only one may be alive at a time.
class FakeClock {
public:
    explicit FakeClock(std::time_t start = 1000000000);
    ~FakeClock();
    FakeClock(const FakeClock &) = delete;
    FakeClock &operator=(const FakeClock &) = delete;

    std::time_t now() const { return now_.load(); }
    void set(std::time_t t) { now_.store(t); }
    void advance(std::time_t seconds) { now_.fetch_add(seconds); }
    // Every sleep asked for since construction, in seconds.
    std::vector<unsigned> sleeps() const;

private:
    static std::time_t clock();
    static void sleep(unsigned seconds);
    std::atomic<std::time_t> now_;
};

// Sets an environment variable for the scope, restoring it afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string name_;
    bool had_;
    std::string old_;
};

}  // namespace fvtest

// FVTEST_CHILD_F(Fixture, Name, "VARIABLE") { body }: a test of the fixture
// that exists only in a child process started with VARIABLE set (see
// registerChildTest). Its parent names it "Fixture.Name" in the filter.
#define FVTEST_CHILD_F(fixture, name, variable) \
    class fixture##_##name##_ChildTest : public fixture { \
    public: \
        void TestBody() override; \
    }; \
    [[maybe_unused]] static const bool fixture##_##name##_childRegistered = \
        ::fvtest::registerChildTest<fixture, fixture##_##name##_ChildTest>(variable, #fixture, \
                                                                           #name, __FILE__, \
                                                                           __LINE__); \
    void fixture##_##name##_ChildTest::TestBody()

#endif
