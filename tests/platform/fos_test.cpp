// The operating-system layer: the mutex ring, reported allocation failures
// and the string helpers.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "fvtest.h"
#include "platform/fcm.h"
#include "platform/feh.h"
#include "platform/fos.h"

namespace {

// Exercises the fos calls with real threads, real allocation failures and a child process. The
// fixture runs fehProcessInit before each test body. Error reports reach the file-level vector
// `reported` through `capture`, so the allocation test clears the vector, registers the handler
// and puts fehErrorReportHandler back before it ends. The test that expects a fatal signal runs in
// a child, because the signal would otherwise end the test runner.
class FosTest : public ::testing::Test {
protected:
    void SetUp() override { fehProcessInit(); }
};

TEST_F(FosTest, AnyLockedSeesMutexesHeldByAnyThreadAndLeavesThemAsTheyWere) {
    fosMutex m;
    fosMutexConstruct(&m);
    EXPECT_FALSE(fosMutexAnyLocked());

    fosMutexLock(&m);
    EXPECT_TRUE(fosMutexAnyLocked());
    EXPECT_TRUE(fosMutexAnyLocked());  // still held: the probe released nothing
    fosMutexUnlock(&m);
    EXPECT_FALSE(fosMutexAnyLocked());

    // Held by another thread.
    struct Shared {
        fosMutex *m;
        pthread_mutex_t gate = PTHREAD_MUTEX_INITIALIZER;
        pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
        // Guarded by gate: 1 means the thread holds the fos mutex, 2 means the main thread has
        // finished probing.
        int phase = 0;
    } shared{&m};
    pthread_t t;
    pthread_create(
        &t, nullptr,
        [](void *p) -> void * {
            auto *s = static_cast<Shared *>(p);
            // Taken before phase becomes 1, so a main thread that sees 1 knows the mutex is held.
            fosMutexLock(s->m);
            pthread_mutex_lock(&s->gate);
            s->phase = 1;
            pthread_cond_broadcast(&s->cond);
            while (s->phase != 2) pthread_cond_wait(&s->cond, &s->gate);
            pthread_mutex_unlock(&s->gate);
            fosMutexUnlock(s->m);
            return nullptr;
        },
        &shared);
    pthread_mutex_lock(&shared.gate);
    while (shared.phase != 1) pthread_cond_wait(&shared.cond, &shared.gate);
    // The main thread still owns gate here, so the worker cannot get past its wait and unlock
    // during the two probes.
    EXPECT_TRUE(fosMutexAnyLocked());
    EXPECT_FALSE(fosMutexTryLock(&m));
    shared.phase = 2;
    pthread_cond_broadcast(&shared.cond);
    pthread_mutex_unlock(&shared.gate);
    // The worker unlocks the fos mutex after it leaves gate, so without the join the next probe
    // could still see it held. The join also keeps `shared` alive for as long as the thread uses
    // it.
    pthread_join(t, nullptr);

    EXPECT_FALSE(fosMutexAnyLocked());
    fosMutexDestruct(&m);
}

std::vector<uint32_t> reported;
void capture(const ferError *r, unsigned, const void *, const char *, unsigned) {
    reported.push_back(r->number);
}

TEST_F(FosTest, ExhaustedAllocationsAreReportedAndReturnNull) {
    reported.clear();
    ferErrorHandlerRegister(capture);
    const size_t huge = SIZE_MAX / 2;
    EXPECT_EQ(fosMalloc(huge), nullptr);
    // The product of huge and 4 does not fit in size_t, so this also covers a calloc whose byte
    // count overflows.
    EXPECT_EQ(fosCalloc(huge, 4), nullptr);
    void *small = fosMalloc(8);
    // A failed realloc leaves the old block allocated, which is why small is still freed below.
    EXPECT_EQ(fosRealloc(small, huge), nullptr);
    fosFree(small);
    ferErrorHandlerRegister(fehErrorReportHandler);
    EXPECT_EQ(reported, (std::vector<uint32_t>{401, 403, 402}));
}

TEST_F(FosTest, ExhaustedMallocSignalsFatalThroughTheSession) {
    auto r = fvtest::runInChild([] { fosMalloc(SIZE_MAX / 2); });
    EXPECT_TRUE(r.signaled);
    // The sanitizer may warn first; the session's report comes last.
    const std::string report = "** Fatal Error #401: malloc failed.\n";
    // Must stop the test here: with shorter output the subtraction below would wrap and substr
    // would throw.
    ASSERT_GE(r.err.size(), report.size());
    EXPECT_EQ(r.err.substr(r.err.size() - report.size()), report);
}

TEST_F(FosTest, StrcpynTerminatesAndHonoursTheSize) {
    char buffer[8];
    memset(buffer, 'z', sizeof buffer);
    // The size counts the terminator, so 4 leaves room for three characters.
    fv_strcpyn(buffer, "abcdef", 4);
    EXPECT_STREQ(buffer, "abc");
    fv_strcpyn(buffer, nullptr, 4);
    EXPECT_STREQ(buffer, "");
    memset(buffer, 'z', sizeof buffer);
    fv_strcpyn(buffer, "abc", 0);
    fv_strcpyn(buffer, "abc", -1);
    EXPECT_EQ(buffer[0], 'z');
}

TEST_F(FosTest, StrncollComparesPrefixesAndRestoresBothStrings) {
    char a[] = "abcX-long";
    char b[] = "abcY";
    EXPECT_EQ(fv_strncoll(a, b, 3), 0);
    EXPECT_LT(fv_strncoll(a, b, 4), 0);
    EXPECT_STREQ(a, "abcX-long");
    EXPECT_STREQ(b, "abcY");
}

TEST_F(FosTest, StrdupAndUserName) {
    EXPECT_EQ(fv_strdup(nullptr), nullptr);
    char *copy = fv_strdup("text");
    EXPECT_STREQ(copy, "text");
    fosFree(copy);
    const char *name = fosGetUserName();
    // Compares addresses, not text: both calls must hand back the same stored name.
    EXPECT_EQ(fosGetUserName(), name);
}

TEST_F(FosTest, WrappersUseTheSessionBuffers) {
    time_t t = 0;
    EXPECT_STREQ(fv_linux_ctime_r(&t) + 20, "1970\n");
    EXPECT_EQ(fv_linux_gmtime_r(&t)->tm_year, 70);
    // An array, not a literal, because strtok overwrites each delimiter it finds.
    char text[] = "a,b";
    EXPECT_STREQ(fv_linux_strtok_r(text, ","), "a");
    EXPECT_STREQ(fv_linux_strtok_r(nullptr, ","), "b");
    EXPECT_EQ(fv_linux_strtok_r(nullptr, ","), nullptr);
    EXPECT_EQ(fv_getmntent(nullptr), nullptr);
    ASSERT_NE(fv_linux_getpwuid_r(0), nullptr);
    EXPECT_STREQ(fv_linux_getpwuid_r(0)->pw_name, "root");
    EXPECT_EQ(fv_linux_getpwnam_r("no-such-user-here"), nullptr);
}

}  // namespace
