// Sessions, components and process end. The session manager's state is
// process-wide and starts once, so every test runs in a fresh child process.
#include <gtest/gtest.h>

#include <pthread.h>

#include <string>
#include <vector>

#include "fvtest.h"
#include "platform/fcm.h"
#include "platform/feh.h"

namespace {

// Events recorded by the components and handlers of a test (in the child).
std::vector<std::string> events;

// The list belongs to the process that fills it, so events recorded in a child reach the parent
// only if printEvents runs before the child ends.
void record(const std::string &e) { events.push_back(e); }

// Each event is followed by one blank, the last one too: the events a and b give "a b ". Hence the
// blank at the end of the expected strings, and the empty string when nothing was recorded.
std::string joined() {
    std::string s;
    for (const std::string &e : events) s += e + " ";
    return s;
}

// Prints the recorded events on standard output so that the parent sees them.
void printEvents() { fputs(joined().c_str(), stdout); }

// Keeps just the number of a report, so that an expected string such as "report441 " doesn't
// depend on the message, the file or the line.
void capturingReport(const ferError *r, unsigned, const void *, const char *, unsigned) {
    record("report" + std::to_string(r->number));
}

// Runs a callable on a new thread and returns after the join. By then the thread's end handling
// has run as well, which the thread-end test relies on. The callable is copied to the heap because
// pthread_create hands over a single untyped pointer; captures by value travel inside that copy.
// The result is null, as the thread function returns nothing else.
template <typename F> void *runThread(F f) {
    pthread_t t;
    auto *heap = new F(f);
    pthread_create(
        &t, nullptr,
        [](void *p) -> void * {
            auto *fn = static_cast<F *>(p);
            (*fn)();
            // The new thread owns the copy and frees it here; the creating thread doesn't touch it
            // after pthread_create.
            delete fn;
            return nullptr;
        },
        heap);
    void *result = nullptr;
    pthread_join(t, &result);
    return result;
}

TEST(FcmTest, FirstSessionIsInitialAndServesThreadsWithoutAVariable) {
    auto r = fvtest::runInChild([] {
        fehProcessInit();
        fcmSession *initial = fcmSessionInitialGet();
        if (initial == nullptr || fcmSessionIdGet(initial) != 1) record("bad-initial");
        if (fcmSessionCurrentGetFunction() != initial) record("bad-current");
        // Nothing has set a session on this new thread, so its variable is null. With a single
        // session in the process the getter still answers with that one.
        runThread([initial] {
            if (fosThreadVariableGet(fcmSessionCurrent) != nullptr) record("var-set");
            if (fcmSessionCurrentGetFunction() != initial) record("not-initial-in-thread");
        });
        fcmSession *second = fcmSessionCreate(fcmComponentParamEnd);
        if (fcmSessionIdGet(second) != 2) record("bad-second-id");
        if (fcmSessionCurrentGetFunction() != initial) record("creation-changed-current");
        // The same kind of thread as before, but two sessions exist now: the getter no longer
        // falls back to the initial one and yields null.
        runThread([] {
            if (fcmSessionCurrentGetFunction() != nullptr) record("thread-has-session");
        });
        printEvents();
    });
    // A child that died before printing would leave an empty output too, so the exit status has to
    // be checked along with it.
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "");
}

TEST(FcmTest, LateComponentGetsABlockOnlyInTheCurrentSession) {
    auto r = fvtest::runInChild([] {
        fehProcessInit();
        fcmSession *initial = fcmSessionInitialGet();
        fcmSession *other = fcmSessionCreate(fcmComponentParamEnd);
        // Two sessions exist at this point. The init hook runs for the current one during
        // registration, which gives the first init15; the other session keeps a null entry.
        fcmComponentRegister(
            static_cast<fcmComponentIndex>(15), nullptr, 64, [] { record("init15"); }, nullptr,
            nullptr);
        if (initial->data[15] == nullptr) record("no-block-in-current");
        if (other->data[15] != nullptr) record("block-in-other");
        // A session created after the registration gets its block on creation, and that gives the
        // second init15.
        fcmSession *later = fcmSessionCreate(fcmComponentParamEnd);
        if (later->data[15] == nullptr) record("no-block-in-later");
        printEvents();
    });
    EXPECT_EQ(r.out, "init15 init15 ");
}

TEST(FcmTest, ParametersReachTheHookRightAfterItsSessionInit) {
    auto r = fvtest::runInChild([] {
        fehProcessInit();
        fcmComponentRegister(
            fcmComponentFom, nullptr, 8, [] { record("init10"); },
            [](void *p) { record("param" + std::to_string(*(int *)p)); }, nullptr);
        fcmComponentRegister(
            fcmComponentFdc, nullptr, 8, [] { record("init11"); }, nullptr, nullptr);
        // Registration has already run both init hooks for the current session; those events are
        // dropped so that the output starts with the creations below.
        events.clear();
        // The hook reads one int through the pointer it gets, so it sees the first element, and
        // the event is param200.
        int buffers[2] = {200, 500};
        fcmSessionCreate(fcmComponentParamEnd);
        record("|");
        // Parameters come as pairs of component and pointer, closed by the end mark. The hook for
        // 10 runs before the init of 11, not after all the inits.
        fcmSessionCreate(fcmComponentFom, buffers, fcmComponentParamEnd);
        record("|");
        // The initial session exists already, so its parameter hook runs without a new init:
        // param200 stands alone after the last bar.
        fcmSessionInitialInitParam(fcmComponentFom, buffers, fcmComponentParamEnd);
        printEvents();
    });
    EXPECT_EQ(r.out, "init10 init11 | init10 param200 init11 | param200 ");
}

TEST(FcmTest, SessionTermsRunDownwardsAndProcessTermsInReverseRegistration) {
    auto r = fvtest::runInChild([] {
        fehProcessInit();
        // The components are registered in the order 13, 11, 12, which differs from their order by
        // index. The two rules therefore give different results: 13, 12, 11 for the session terms
        // and 12, 11, 13 for the process terms.
        fcmComponentRegister(
            fcmComponentFqr, [] { record("pterm13"); }, 16, nullptr, nullptr,
            [] { record("sterm13"); });
        fcmComponentRegister(
            fcmComponentFdc, [] { record("pterm11"); }, 16, nullptr, nullptr,
            [] {
                // Its own block is still there, the higher ones are gone.
                fcmSession *s = fcmSessionCurrentGetFunction();
                // The test never makes s current itself, so this also shows that the session being
                // destroyed is the current one while its hooks run. With the initial session here,
                // entry 13 would still be set and bad11 would be recorded.
                record(s->data[11] && !s->data[13] ? "sterm11" : "bad11");
            });
        fcmComponentRegister(
            fcmComponentFci, [] { record("pterm12"); }, 0, nullptr, nullptr,
            [] { record("sterm12"); });
        fcmSession *s = fcmSessionCreate(fcmComponentParamEnd);
        events.clear();
        fcmSessionDestroy(s);
        record("|");
        fcmProcessTermAll();
        // The second call must add nothing: each process term occurs once in the expected output.
        fcmProcessTermAll();
        printEvents();
    });
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "sterm13 sterm12 sterm11 | pterm12 pterm11 pterm13 ");
}

TEST(FcmTest, MisuseIsReportedAndChangesNothing) {
    auto r = fvtest::runInChild([] {
        fehProcessInit();
        ferErrorHandlerRegister(capturingReport);
        fcmSession *initial = fcmSessionInitialGet();
        // 441: the current session is attached to this thread.
        fcmSessionDestroy(initial);
        if (fcmSessionInitialGet() != initial) record("destroyed");
        // Making the same session current again changes no count.
        int32_t before = initial->attachCount;
        fcmSessionCurrentSet(initial);
        if (initial->attachCount != before) record("count-changed");
        // 442: another thread's session, not shared.
        fcmSession *other = fcmSessionCreate(fcmComponentParamEnd);
        // Attaches the session to the main thread, which then waits in the join, so it stays
        // attached there while the new thread tries to take it.
        fcmSessionCurrentSet(other);
        runThread([other] {
            fcmSessionCurrentSet(other);
            if (fosThreadVariableGet(fcmSessionCurrent) != nullptr) record("took-other");
            // The shared variant accepts a session that is attached elsewhere, and the count goes
            // from 1 to 2.
            fcmSessionCurrentSetShared(other);
            if (other->attachCount != 2) record("shared-refused");
            // Detaches by hand, so that the thread doesn't end with the shared session still
            // current.
            fcmSessionCurrentSetShared(nullptr);
        });
        printEvents();
    });
    EXPECT_EQ(r.out, "report441 report442 ");
}

TEST(FcmTest, OldCleanupPathReports443WhileAMutexIsHeld) {
    auto r = fvtest::runInChild([] {
        fehProcessInit();
        ferErrorHandlerRegister(capturingReport);
        fcmSpecialCleanupFunctionRegister([] { record("cleanup"); });
        fcmProcessCleanupOldCodeEnabledSet(1);
        static fosMutex held;
        fosMutexConstruct(&held);
        fosMutexLock(&held);
        // With the mutex held, the path reports 443 and leaves out the registered function, so no
        // cleanup event appears.
        fcmProcessTermAll();
        printEvents();
    });
    EXPECT_EQ(r.out, "report443 ");

    // The same set-up without a held mutex, in a second child because process end has already
    // begun in the first. Here the registered function does run.
    auto idle = fvtest::runInChild([] {
        fehProcessInit();
        fcmSpecialCleanupFunctionRegister([] { record("cleanup"); });
        fcmProcessCleanupOldCodeEnabledSet(1);
        fcmProcessTermAll();
        printEvents();
    });
    EXPECT_EQ(idle.out, "cleanup ");
}

TEST(FcmTest, ThreadEndDestroysItsSessionUntilProcessEndBegins) {
    auto r = fvtest::runInChild([] {
        fehProcessInit();
        fcmComponentRegister(fcmComponentFqr, nullptr, 0, nullptr, nullptr,
                             [] { record("destroyed"); });
        auto count = [] {
            int n = 0;
            // The callback has no captures, so the counter comes in through the untyped pointer.
            // The comma operator raises it and then yields 1 as the result.
            fcmSessionMap([](fcmSession *, void *p) -> uint8_t { return ++*(int *)p, 1; }, &n);
            return n;
        };
        int before = count();
        // The thread ends with its session still current and doesn't destroy it. The thread's end
        // does, and the session term records the one destroyed event.
        runThread([] {
            fcmSession *s = fcmSessionCreate(fcmComponentParamEnd);
            fcmSessionCurrentSet(s);
        });
        if (count() != before) record("still-there");
        fcmSession *kept = fcmSessionCreate(fcmComponentParamEnd);
        fcmProcessTermAll();
        // The ring's mutex is gone now; the session term would still show.
        runThread([kept] { fcmSessionCurrentSet(kept); });
        // The count is still 1 after the thread has gone, so its end left the session alone once
        // process end had begun.
        if (kept->attachCount != 1) record("detached-during-cleanup");
        printEvents();
    });
    EXPECT_EQ(r.out, "destroyed ") << r.err;
}

TEST(FcmTest, RefusalDuringCleanupSleepsUnlessExempt) {
    auto r = fvtest::runInChild([] {
        fehProcessInit();
        // Collects the seconds of each sleep, which are turned into events at the end.
        fvtest::FakeClock clock;
        if (fcmSessionProcessCleanupDisableCheck() != 0) record("refused-early");
        fcmProcessTermAll();
        fcmSession *s = fcmSessionCurrentGetFunction();
        s->cleanupExempt = 1;
        if (fcmSessionProcessCleanupDisableCheck() != 0) record("refused-exempt");
        s->cleanupExempt = 0;
        // Of the three checks this is the one that sleeps: the output holds a single slept100, so
        // the early check and the exempt one returned without a sleep.
        if (fcmSessionProcessCleanupDisableCheck() != 1) record("not-refused");
        for (unsigned seconds : clock.sleeps()) record("slept" + std::to_string(seconds));
        printEvents();
    });
    EXPECT_EQ(r.out, "slept100 ");
}

}  // namespace
