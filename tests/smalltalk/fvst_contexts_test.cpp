// Contexts, threads, transactions and settings through libfvst, bound by
// name as a virtual machine binds them. Every test begins with
// initialContext(), so that the first stglueInitThread of the process is
// the same call whichever tests run and in whatever order.
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "fvst_fixture.h"

namespace {

using fvsttest::Errors;

// A second handler, told apart from the recording one by its address.
extern "C" int ignoreError(fvErrorLevel, const fvError *, const void *, const char *) { return 0; }

// The session data the calling thread has current, read from the kernel
// the library loaded (the probe a virtual machine would not need: it only
// shows which session a thread is in).
void *threadSessionData() {
    using Get = void *(*)();
    static Get get = fvsttest::bind<Get>("fehSessionDataGetFunction");
    return get != nullptr ? get() : nullptr;
}

// The first stglueInitThread of the process, with the recording handler
// installed in its session.
void *initialContext() {
    static void *ctx = [] {
        void *c = FVST_BIND(stglueInitThread)(16, 50, 400);
        FVST_BIND(stglueRegErrorHandler)(fvsttest::recordError, c);
        return c;
    }();
    return ctx;
}

// A further context with the recording handler, current in the calling
// thread.
void *newContext() {
    initialContext();
    void *ctx = FVST_BIND(stglueInitThread)(16, 50, 400);
    FVST_BIND(stglueRegErrorHandler)(fvsttest::recordError, ctx);
    FVST_BIND(fvSwitchThread)(ctx);
    Errors::take();
    return ctx;
}

// A context in a thread of its own, which ends before this returns.
void *contextFromAnotherThread() {
    void *ctx = nullptr;
    std::thread([&] {
        ctx = FVST_BIND(stglueInitThread)(16, 50, 400);
        FVST_BIND(stglueRegErrorHandler)(fvsttest::recordError, ctx);
        FVST_BIND(fvSwitchThread)(ctx);
    }).join();
    return ctx;
}

TEST(SmalltalkContexts, FirstInitThreadGivesTheInitialContextLaterOnesNewOnes) {
    void *first = initialContext();
    ASSERT_NE(first, nullptr);
    // fvcInit finds the kernel started and answers its initial context.
    void *initial = nullptr;
    std::thread([&] { initial = FVST_BIND(fvcInit)(16, 50, 400, 0); }).join();
    EXPECT_EQ(initial, first);
    void *second = FVST_BIND(stglueInitThread)(16, 50, 400);
    EXPECT_NE(second, nullptr);
    EXPECT_NE(second, first);
    FVST_BIND(stglueTermThread)(second);
}

TEST(SmalltalkContexts, InitThreadContextsOutliveTheThreadsThatUsedThem) {
    void *first = initialContext();
    // The initial context, current in a thread that ends.
    std::thread([&] { FVST_BIND(fvSwitchThread)(first); }).join();
    void *made = contextFromAnotherThread();
    ASSERT_NE(made, nullptr);
    for (void *ctx : {first, made}) {
        EXPECT_EQ(FVST_BIND(stglueNoLock)(ctx), 1);
        EXPECT_EQ(FVST_BIND(stglueIsTransActive)(ctx), 0);
    }
    EXPECT_TRUE(Errors::take().empty());
    FVST_BIND(stglueTermThread)(made);
}

TEST(SmalltalkContexts, FirstInitThreadRunsOnceWhenThreadsRace) {
    initialContext();
    // Whoever comes first, every caller of a race gets a context of its
    // own once the kernel is up.
    void *got[4] = {};
    std::vector<std::thread> threads;
    for (void *&slot : got)
        threads.emplace_back([&slot] { slot = FVST_BIND(stglueInitThread)(16, 50, 400); });
    for (std::thread &t : threads) t.join();
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(got[i], nullptr);
        EXPECT_NE(got[i], initialContext());
        for (int j = 0; j < i; ++j) EXPECT_NE(got[i], got[j]);
    }
    for (void *ctx : got) FVST_BIND(stglueTermThread)(ctx);
}

TEST(SmalltalkContexts, TermThreadOfNullOnlyDetachesTheThread) {
    void *ctx = newContext();
    ASSERT_NE(threadSessionData(), nullptr);
    FVST_BIND(stglueTermThread)(nullptr);
    EXPECT_EQ(threadSessionData(), nullptr);
    // The context is whole: it becomes current again and works.
    EXPECT_EQ(FVST_BIND(stglueNoLock)(ctx), 1);
    EXPECT_NE(threadSessionData(), nullptr);
    FVST_BIND(stglueTermThread)(ctx);
    EXPECT_EQ(threadSessionData(), nullptr);
}

TEST(SmalltalkContexts, TermThreadOfAContextCurrentElsewhereKeepsIt) {
    void *ctx = newContext();
    std::atomic<int> step{0};
    int stillWorks = -1;
    std::thread other([&] {
        FVST_BIND(fvSwitchThread)(ctx);
        step = 1;
        while (step.load() != 2) std::this_thread::yield();
        // The context survived the other thread's stglueTermThread.
        stillWorks = FVST_BIND(stglueNoLock)(ctx);
        FVST_BIND(fvSwitchThread)(nullptr);
    });
    while (step.load() != 1) std::this_thread::yield();
    FVST_BIND(stglueTermThread)(ctx);
    EXPECT_EQ(threadSessionData(), nullptr);
    // The refusal reaches the session's own handler.
    EXPECT_EQ(Errors::numbers(), std::vector<unsigned>{441});
    step = 2;
    other.join();
    EXPECT_EQ(stillWorks, 1);
    // Nobody has it current now: this time it ends, without a report.
    FVST_BIND(stglueTermThread)(ctx);
    EXPECT_TRUE(Errors::take().empty());
}

TEST(SmalltalkContexts, NewContextIsCurrentAndEndsWithItsLastThread) {
    initialContext();
    void *ctx = nullptr;
    void *data = nullptr;
    std::thread([&] {
        ctx = FVST_BIND(stglueNewContext)(20, 40);
        data = threadSessionData();
    }).join();
    EXPECT_NE(ctx, nullptr);
    EXPECT_NE(data, nullptr);
    // The session ended with the thread (its context with it); the
    // sanitizers would report a context or session left behind or freed
    // twice.
}

TEST(SmalltalkContexts, RegErrorHandlerReturnsThePreviousAndLeavesNoSessionCurrent) {
    void *ctx = newContext();
    auto reg = FVST_BIND(stglueRegErrorHandler);
    fvErrorHandler before = reg(ignoreError, ctx);
    EXPECT_EQ(before, &fvsttest::recordError);
    EXPECT_EQ(threadSessionData(), nullptr);
    // Registering twice gives back the first handler the second time.
    EXPECT_EQ(reg(fvsttest::recordError, ctx), &ignoreError);
    EXPECT_EQ(reg(fvsttest::recordError, ctx), &fvsttest::recordError);
    EXPECT_EQ(threadSessionData(), nullptr);
    FVST_BIND(stglueTermThread)(ctx);
}

TEST(SmalltalkContexts, HandleRecordsAreKernelHandlesOfTheSizeGiven) {
    void *ctx = newContext();
    fvstHandle *record = FVST_BIND(stglueNewFciHandle)(ctx);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(FVST_BIND(stglueRecordSize)(fvstRecordHandle), int(sizeof(fvstHandle)));
    EXPECT_EQ(record->handle.kind, 0);
    EXPECT_EQ(record->handle.data, nullptr);
    FVST_BIND(stglueDeleteFciHandle)(record, ctx);
    FVST_BIND(stglueDeleteFciHandle)(nullptr, ctx);
    EXPECT_TRUE(Errors::take().empty());
    EXPECT_EQ(FVST_BIND(stglueRecordSize)(0), 0);
    FVST_BIND(stglueTermThread)(ctx);
}

TEST(SmalltalkContexts, VersionIsTheKernelsText) {
    initialContext();
    using Text = const char *(*)(int);
    const char *version = FVST_BIND(stglueGetVersion)();
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version, fvsttest::bind<Text>("fvGetPD")(0));
}

// ---- Transactions -----------------------------------------------------------------------------

class SmalltalkTransactions : public ::testing::Test {
protected:
    void SetUp() override {
        boot = fvsttest::makeFederation(dir);
        ctx = newContext();
        ASSERT_EQ(FVST_BIND(stglueNoLock)(ctx), 1);
    }
    void TearDown() override {
        if (FVST_BIND(stglueIsTransActive)(ctx) == 1) FVST_BIND(stglueAbortTrans)(&cell, ctx);
        FVST_BIND(stglueTermThread)(ctx);
        Errors::take();
    }
    int start(const char *path, int openMode = 2) {
        return FVST_BIND(stglueStartTrans)(&cell, 0, 1, openMode, path, 0, ctx);
    }

    fvsttest::TempDir dir;
    std::string boot;
    void *ctx = nullptr;
    int32_t cell = 1234;
};

TEST_F(SmalltalkTransactions, StartReturnsTheFederationsNumberAndCommitEndsIt) {
    const int fd = start(boot.c_str());
    EXPECT_GT(fd, 0);
    EXPECT_EQ(cell, -1);
    EXPECT_EQ(FVST_BIND(stglueIsTransActive)(ctx), 1);
    EXPECT_EQ(FVST_BIND(stglueCommitTrans)(&cell, ctx), 1);
    EXPECT_EQ(FVST_BIND(stglueIsTransActive)(ctx), 0);
    // The same federation again, aborted this time.
    EXPECT_EQ(start(boot.c_str(), 1), fd);
    EXPECT_EQ(FVST_BIND(stglueAbortTrans)(&cell, ctx), 1);
    EXPECT_EQ(FVST_BIND(stglueIsTransActive)(ctx), 0);
    EXPECT_TRUE(Errors::take().empty());
}

TEST_F(SmalltalkTransactions, SecondStartIsRefusedWith2104AndLeavesTheCell) {
    ASSERT_GT(start(boot.c_str()), 0);
    Errors::take();
    cell = 77;
    EXPECT_EQ(start(boot.c_str()), 0);
    EXPECT_EQ(Errors::numbers(), std::vector<unsigned>{2104});
    EXPECT_EQ(cell, 77);
    EXPECT_EQ(FVST_BIND(stglueIsTransActive)(ctx), 1);
}

TEST_F(SmalltalkTransactions, UnopenableBootFileLeavesTheTransactionBegun) {
    const std::string missing = dir.file("missing.boot");
    EXPECT_EQ(start(missing.c_str()), 0);
    EXPECT_FALSE(Errors::take().empty());
    EXPECT_EQ(FVST_BIND(stglueIsTransActive)(ctx), 1);
    EXPECT_EQ(FVST_BIND(stglueAbortTrans)(&cell, ctx), 1);
    EXPECT_EQ(FVST_BIND(stglueIsTransActive)(ctx), 0);
}

TEST_F(SmalltalkTransactions, CommitAndHoldKeepTheTransactionForEveryDowngradeButOne) {
    // Downgrade 2 is no downgrade: it holds as a plain hold does.
    struct Case {
        const char *how;
        int downgrade;  // -1: stglueCommitHoldTrans
    } const cases[] = {{"hold", -1}, {"downgrade 0", 0}, {"downgrade 1", 1}, {"downgrade 2", 2}};
    for (const Case &c : cases) {
        ASSERT_GT(start(boot.c_str()), 0) << c.how;
        const int held = c.downgrade < 0
                             ? FVST_BIND(stglueCommitHoldTrans)(&cell, ctx)
                             : FVST_BIND(stglueCommitDowngradeTrans)(&cell, c.downgrade, ctx);
        EXPECT_EQ(held, 1) << c.how;
        EXPECT_EQ(FVST_BIND(stglueIsTransActive)(ctx), 1) << c.how;
        EXPECT_EQ(FVST_BIND(stglueCommitTrans)(&cell, ctx), 1) << c.how;
        EXPECT_EQ(FVST_BIND(stglueIsTransActive)(ctx), 0) << c.how;
    }
    EXPECT_TRUE(Errors::take().empty());
}

TEST_F(SmalltalkTransactions, KernelRefusalsReachTheHandlerWithTheirNumbers) {
    // Nothing to commit or abort: the kernel refuses, and says so.
    EXPECT_EQ(FVST_BIND(stglueCommitTrans)(&cell, ctx), 0);
    EXPECT_EQ(FVST_BIND(stglueAbortTrans)(&cell, ctx), 0);
    const std::vector<fvsttest::Signalled> seen = Errors::take();
    ASSERT_EQ(seen.size(), 2u);
    for (const fvsttest::Signalled &s : seen) {
        EXPECT_LT(s.number, 16000u);
        EXPECT_NE(s.number, 0u);
    }
    EXPECT_NE(seen[0].text.find("fciCommitTrans()"), std::string::npos) << seen[0].text;
}

TEST_F(SmalltalkTransactions, ContextsAreIndependentConnections) {
    // Two contexts, each with its own transaction, from one thread.
    void *other = newContext();
    ASSERT_EQ(FVST_BIND(stglueNoLock)(other), 1);
    int32_t otherCell = 0;
    ASSERT_GT(start(boot.c_str()), 0);
    EXPECT_EQ(FVST_BIND(stglueIsTransActive)(other), 0);
    EXPECT_GT(FVST_BIND(stglueStartTrans)(&otherCell, 0, 1, 1, boot.c_str(), 0, other), 0);
    EXPECT_EQ(FVST_BIND(stglueIsTransActive)(ctx), 1);
    EXPECT_EQ(FVST_BIND(stglueAbortTrans)(&otherCell, other), 1);
    EXPECT_EQ(FVST_BIND(stglueIsTransActive)(ctx), 1);
    EXPECT_EQ(FVST_BIND(stglueIsTransActive)(other), 0);
    FVST_BIND(stglueTermThread)(other);
    EXPECT_TRUE(Errors::take().empty());
}

// ---- Bad input --------------------------------------------------------------------------------

// Every entry with a context, called with a null one (or a null cell,
// text or buffer), signals 16000 in the session the thread has, returns
// its failure value and starts no transaction.
TEST(SmalltalkBadInput, NullContextsCellsTextsAndBuffersSignal16000) {
    void *ctx = newContext();
    int32_t cell = 5;
    char buffer[256] = {};
    struct Case {
        const char *what;
        std::function<intptr_t()> call;
    } const cases[] = {
        {"RegErrorHandler",
         [] { return intptr_t(FVST_BIND(stglueRegErrorHandler)(fvsttest::recordError, nullptr)); }},
        {"NewFciHandle", [] { return intptr_t(FVST_BIND(stglueNewFciHandle)(nullptr)); }},
        {"StartTrans ctx",
         [&] { return intptr_t(FVST_BIND(stglueStartTrans)(&cell, 0, 1, 2, "x", 0, nullptr)); }},
        {"StartTrans cell",
         [&] { return intptr_t(FVST_BIND(stglueStartTrans)(nullptr, 0, 1, 2, "x", 0, ctx)); }},
        {"StartTrans path",
         [&] { return intptr_t(FVST_BIND(stglueStartTrans)(&cell, 0, 1, 2, nullptr, 0, ctx)); }},
        {"CommitTrans", [&] { return intptr_t(FVST_BIND(stglueCommitTrans)(nullptr, ctx)); }},
        {"CommitHoldTrans",
         [&] { return intptr_t(FVST_BIND(stglueCommitHoldTrans)(&cell, nullptr)); }},
        {"CommitDowngradeTrans",
         [&] { return intptr_t(FVST_BIND(stglueCommitDowngradeTrans)(nullptr, 1, ctx)); }},
        {"AbortTrans", [&] { return intptr_t(FVST_BIND(stglueAbortTrans)(nullptr, ctx)); }},
        {"IsTransActive", [] { return intptr_t(FVST_BIND(stglueIsTransActive)(nullptr)); }},
        {"NoLock", [] { return intptr_t(FVST_BIND(stglueNoLock)(nullptr)); }},
        {"SetLockWait", [] { return intptr_t(FVST_BIND(stglueSetLockWait)(5, nullptr)); }},
        {"SetHotMode", [] { return intptr_t(FVST_BIND(stglueSetHotMode)(1, nullptr)); }},
        {"SetRpcTimeout", [] { return intptr_t(FVST_BIND(stglueSetRpcTimeout)(5, nullptr)); }},
        {"GetStats", [&] { return intptr_t(FVST_BIND(stglueGetStats)(nullptr, ctx)); }},
        {"FsmGetStats", [&] { return intptr_t(FVST_BIND(stglueFsmGetStats)(buffer, nullptr)); }},
        {"FomGetStats", [&] { return intptr_t(FVST_BIND(stglueFomGetStats)(nullptr, ctx)); }},
        {"RunStatus", [] { return intptr_t(FVST_BIND(stglueRunStatus)(0, 0, nullptr)); }},
        {"FciRunStatus", [] { return intptr_t(FVST_BIND(stglueFciRunStatus)(nullptr)); }},
    };
    for (const Case &c : cases) {
        FVST_BIND(fvSwitchThread)(ctx);
        Errors::take();
        EXPECT_EQ(c.call(), 0) << c.what;
        const std::vector<fvsttest::Signalled> seen = Errors::take();
        ASSERT_EQ(seen.size(), 1u) << c.what;
        EXPECT_EQ(seen[0].number, 16000u) << c.what;
        EXPECT_EQ(seen[0].level, 3) << c.what;
        EXPECT_EQ(FVST_BIND(stglueIsTransActive)(ctx), 0) << c.what;
    }
    EXPECT_EQ(cell, 5);
    FVST_BIND(stglueTermThread)(ctx);
}

// ---- Settings, statistics and the lock server -------------------------------------------------

TEST(SmalltalkSettings, StatisticsFillBuffersOfTheRecordSizes) {
    void *ctx = newContext();
    // Each buffer exactly the size the library gives: the sanitizers catch
    // a copy past its end.
    struct Case {
        const char *what;
        int kind;
        int (*get)(void *, void *);
    } const cases[] = {
        {"lock client", fvstRecordLockStats, FVST_BIND(stglueGetStats)},
        {"storage manager", fvstRecordStorageStats, FVST_BIND(stglueFsmGetStats)},
        {"object manager", fvstRecordObjectStats, FVST_BIND(stglueFomGetStats)},
    };
    for (const Case &c : cases) {
        const int size = FVST_BIND(stglueRecordSize)(c.kind);
        ASSERT_GT(size, 0) << c.what;
        std::vector<unsigned char> buffer(size_t(size), 0xEE);
        c.get(buffer.data(), ctx);
        EXPECT_NE(std::vector<unsigned char>(size_t(size), 0xEE), buffer) << c.what;
    }
    EXPECT_EQ(FVST_BIND(stglueRecordSize)(fvstRecordObjectStats), 144);
    EXPECT_TRUE(Errors::take().empty());
    FVST_BIND(stglueTermThread)(ctx);
}

TEST(SmalltalkSettings, LocalHostNameIsThisHostsInABufferPerThread) {
    void *ctx = newContext();
    char expected[256] = {};
    ASSERT_EQ(gethostname(expected, sizeof expected - 1), 0);
    const char *mine = FVST_BIND(stglueLocalHostName)(ctx);
    ASSERT_NE(mine, nullptr);
    EXPECT_STREQ(mine, expected);
    const char *theirs = nullptr;
    std::string theirText;
    std::thread([&] {
        theirs = FVST_BIND(stglueLocalHostName)(ctx);
        theirText = theirs;
    }).join();
    EXPECT_EQ(theirText, expected);
    EXPECT_NE(static_cast<const void *>(theirs), static_cast<const void *>(mine));
    EXPECT_TRUE(Errors::take().empty());
    FVST_BIND(stglueTermThread)(ctx);
}

TEST(SmalltalkSettings, FdBootIsReadByItsOwnNameOnly) {
    initialContext();
    auto fdBoot = FVST_BIND(stglueFV_FD_BOOT);
    const char *old = getenv("FV_FD_BOOT");
    const std::string kept = old != nullptr ? old : "";
    unsetenv("FV_FD_BOOT");
    EXPECT_EQ(fdBoot(), nullptr);
    setenv("FV_FD_BOOT", "/somewhere/fd.boot", 1);
    ASSERT_NE(fdBoot(), nullptr);
    EXPECT_STREQ(fdBoot(), "/somewhere/fd.boot");
    if (old != nullptr) setenv("FV_FD_BOOT", kept.c_str(), 1);
    else unsetenv("FV_FD_BOOT");
}

TEST(SmalltalkSettings, SessionSettingsTakeEffectInTheContextsSession) {
    void *ctx = newContext();
    EXPECT_EQ(FVST_BIND(stglueNoLock)(ctx), 1);
    FVST_BIND(stglueSetLockWait)(20, ctx);
    EXPECT_EQ(FVST_BIND(stglueSetRpcTimeout)(30, ctx), 1);
    EXPECT_NE(FVST_BIND(stglueSetHotMode)(1, ctx), 0);
    EXPECT_NE(FVST_BIND(stglueSetHotMode)(0, ctx), 0);
    FVST_BIND(stglueSetDIZUsage)(2);
    EXPECT_TRUE(Errors::take().empty());
    FVST_BIND(stglueTermThread)(ctx);
}

// The in-process lock server answers on this host; stglueCheckLS(0) asks
// this host. Skipped when another lock server holds the port already.
TEST(SmalltalkLockServer, CheckLSWithNoHostAsksThisHost) {
    void *ctx = newContext();
    auto check = FVST_BIND(stglueCheckLS);
    if (check(nullptr) == 1) GTEST_SKIP() << "a lock server already runs on this host";
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(check(host), 0);
    fvsttest::TempDir spool;
    ASSERT_TRUE(fvsttest::lockServerSpoolIn(spool));
    const int started = FVST_BIND(stglueStartInternalLS)();
    for (const fvsttest::Signalled &s : Errors::take()) ADD_FAILURE() << s.number << " " << s.text;
    ASSERT_EQ(started, 1);
    EXPECT_EQ(check(nullptr), 1);
    EXPECT_EQ(check(host), 1);
    EXPECT_EQ(FVST_BIND(stglueStopInternalLS)(5, 0), 1);
    EXPECT_EQ(check(nullptr), 0);
    FVST_BIND(stglueTermThread)(ctx);
}

}  // namespace
