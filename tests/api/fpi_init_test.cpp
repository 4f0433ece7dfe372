// Library start-up and shut-down: the kernel up before the program's static
// constructors, fvInit's checks, the registries, process end, the session
// block. Process-wide steps run in forked children.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/c/fci_init.h"
#include "error_recorder.h"
#include "fv.h"
#include "fvtest.h"
#include "objects/fom_session.h"
#include "platform/fcm.h"

namespace {

// ---- Handles made by static constructors, before fvInit -------------------------------

struct StaticUse {
    bool sessionBlock = false;
    bool context = false;
    // 0xFF matches neither kind the test expects, so a field the constructor failed to fill shows
    // up as a mismatch.
    uint8_t kindFromId = 0xFF;
    uint8_t kindAfterAssign = 0xFF;
    bool linkedAfterAssign = false;
    std::string printed;
    StaticUse() {
        sessionBlock = fpiSessionDataGetFunction() != nullptr;
        context = fvInitContext != nullptr;
        // An identifier with only its database number set makes a database handle when passed to
        // the constructor.
        fpiHandle<fvObj> h(fvId{5, 0, 0, 0});
        kindFromId = h.kind();
        fpiHandle<fvObj> copy;
        copy = h;
        // Assigning the same identifier gives the plain identifier kind instead: {5, 0, 0, 0} is
        // fpiKindDB when constructed from and fpiKindId when assigned. The two paths classify
        // differently, so both are recorded.
        copy = fvId{5, 0, 0, 0};
        kindAfterAssign = copy.kind();
        linkedAfterAssign = copy.isLinked();
        printed = copy.sprint();
    }
};
// Its constructor runs during static initialisation, ahead of main and so of any test body. It can
// only record what it sees; the test below does the checking.
StaticUse staticUse;

TEST(StaticStart, HandlesWorkInStaticConstructorsBeforeFvInit) {
    EXPECT_TRUE(staticUse.sessionBlock);
    EXPECT_TRUE(staticUse.context);
    EXPECT_EQ(staticUse.kindFromId, fpiKindDB);
    EXPECT_EQ(staticUse.kindAfterAssign, fpiKindId);
    EXPECT_TRUE(staticUse.linkedAfterAssign);
    EXPECT_EQ(staticUse.printed, "#5-0-0-0");
    // This holds in the parent process because the tests here call fvInit only in forked children.
    EXPECT_EQ(fomIsOmInitCalled(), 0);
}

// ---- fvInit ------------------------------------------------------------------------------

TEST(FvInit, OutOfRangeArgumentsAreRefusedAndStartNothing) {
    // The rows sit on both sides of the limits: 0 and 70000 files are refused, 65535 is accepted.
    // An initial size of 0, or one above the maximum, is refused, yet 200 with a maximum of 0 is
    // accepted, so a zero maximum does not count as smaller.
    const struct {
        unsigned files, initial, maximum;
        int result;
        uint32_t error;
    } cases[] = {
        {0, 200, 500, 0, 2118},  {70000, 200, 500, 0, 2118}, {12, 0, 500, 0, 2120},
        {12, 500, 200, 0, 2120}, {12, 200, 0, 1, 0},         {65535, 1, 1, 1, 0},
    };
    for (const auto &c : cases) {
        // Each row needs a fresh process, since a successful start stays in force and would decide
        // the result of the next row.
        auto r = fvtest::runInChild([&] {
            fvtest::ErrorRecorder errors;
            const int first = fvInit(c.files, c.initial, c.maximum, 0);
            const int started = fomIsOmInitCalled();
            // A second call: 1 once started; a refused first call put
            // nothing in force, so good arguments still start the kernel.
            const int second = fvInit(12, 200, 500, 0);
            printf("%d %d %d", first, started, second);
            for (uint32_t n : errors.numbers()) printf(" %u", n);
        });
        // The first result appears twice because the started flag must agree with it. The row {0,
        // 200, 500} expects "0 0 1 2118" and {12, 200, 0} expects "1 1 1"; the error number comes
        // once, so the good second call must add none.
        std::string expected = std::to_string(c.result) + " " + std::to_string(c.result) + " 1";
        if (c.error != 0) expected += " " + std::to_string(c.error);
        EXPECT_EQ(r.out, expected) << c.files << " " << c.initial << " " << c.maximum;
    }
}

TEST(FvInit, ASecondCallReturnsOneWhateverItsArguments) {
    auto r = fvtest::runInChild([] {
        fvtest::ErrorRecorder errors;
        printf("%d ", fvInit(12, 200, 0, 0));
        // Zero files would be refused with 2118 on a first call. Here the call returns 1 and
        // records no error, so being started takes precedence over the argument checks.
        printf("%d ", fvInit(0, 0, 7, 0));
        printf("%zu", errors.numbers().size());
    });
    EXPECT_EQ(r.out, "1 1 0");
}

// ---- Registries ---------------------------------------------------------------------------

std::string trace;

TEST(Registries, AtStartFunctionsRegisteredAfterLoadRunAtOnce) {
    trace.clear();
    EXPECT_EQ(fpivAtStartFunctionsCalled, 1);
    EXPECT_EQ(fvRegAtStartFunc([] { trace += "ran"; }), 1);
    EXPECT_EQ(trace, "ran");
}

TEST(Registries, AListHoldsTwentyFiveAndRunsBothWays) {
    // The lists of the library are filled before it loads, which no test
    // can reach; the same record is exercised here.
    fpiFuncList list{};
    // Static storage lets the lambdas use the string without capturing it, which their conversion
    // to fpiVoidFunc requires. It also outlives one run of the test, hence the clear.
    static std::string order;
    order.clear();
    static const fpiVoidFunc three[] = {[] { order += "1"; }, [] { order += "2"; },
                                        [] { order += "3"; }};
    for (fpiVoidFunc f : three) EXPECT_EQ(fpiFuncListAdd(&list, f), 1);
    // Empty functions fill the remaining places, so the list becomes full while the recorded order
    // still shows only the first three.
    for (int i = 3; i < fpiRegistrySize; ++i) EXPECT_EQ(fpiFuncListAdd(&list, [] {}), 1) << i;
    EXPECT_EQ(fpiFuncListAdd(&list, [] { order += "X"; }), 0);
    EXPECT_EQ(list.index, fpiRegistrySize);
    fpiFuncListRunForward(&list);
    fpiFuncListRunBackward(&list);
    // Forward gives "123" and backward "321", so a run leaves the entries in place. The missing X
    // shows that the refused function was not stored.
    EXPECT_EQ(order, "123321");
}

TEST(Registries, OnExitFunctionsRunAtUnloadInReverse) {
    auto r = fvtest::runInChild([] {
        fvRegOnExitFunc([] { fputs("a", stdout); });
        fvRegOnExitFunc([] { fputs("b", stdout); });
        fvRegOnExitFunc([] { fputs("c", stdout); });
        fflush(stdout);
        // exit runs exit handlers and static destructors, which _exit would skip.
        exit(0);
    });
    EXPECT_EQ(r.out, "cba");
}

// ---- Process end -----------------------------------------------------------------------------

TEST(ExitCleanup, ClearsTheInitialContextAndTerminationRunsOnce) {
    auto r = fvtest::runInChild([] {
        fcmComponentRegister(
            static_cast<fcmComponentIndex>(15), [] { fputs("term ", stdout); }, 8, nullptr, nullptr,
            nullptr);
        // A failure in the child is written as text, so that the parent's comparison of the output
        // catches it.
        if (fvInit(12, 200, 500, 0) != 1) fputs("init-failed ", stdout);
        // The argument is evaluated before printf writes anything, so the callback's "term " comes
        // ahead of the 1.
        printf("%d ", fvExitCleanup());
        printf("%s ", fvInitContext == nullptr ? "null" : "set");
        fflush(stdout);
        exit(0);  // the exit handler fvInit registered finds process end done
    });
    EXPECT_EQ(r.out, "term 1 null ");
}

// ---- The session block ------------------------------------------------------------------------

TEST(SessionBlock, StartsEmptyWithItsBuffersAndA32EntryAllocationStack) {
    EXPECT_EQ(fpivHanStackSize, int32_t(32 * sizeof(fomHandle)));
    fcmSession *s = fcmSessionCreate(fcmComponentParamEnd);
    fpiSessionData *d = fpiSessionDataOf(s);
    ASSERT_NE(d, nullptr);
    // A new session has a block of its own, not the one of the current session.
    ASSERT_NE(d, fpiSessionDataGetFunction());
    ASSERT_NE(d->handleListHead, nullptr);
    // The list is circular: an empty one is a head linked to itself in both directions.
    EXPECT_EQ(d->handleListHead->next, d->handleListHead);
    EXPECT_EQ(d->handleListHead->prev, d->handleListHead);
    ASSERT_NE(d->hanStack, nullptr);
    EXPECT_EQ(d->hanStack->top, d->hanStack->base);
    EXPECT_EQ(d->hanStack->end - d->hanStack->base, 32);
    for (char *b : d->textBuffers) EXPECT_NE(b, nullptr);
    EXPECT_EQ(d->idRingPosition, 0);
    // These pointers aim into the block itself, so a bytewise copy of a block would still refer to
    // the old one.
    EXPECT_EQ(d->creationAPHandlePtr, &d->creationAPHandle);
    EXPECT_EQ(d->creationFDHandlePtr, &d->creationFDHandle);
    EXPECT_EQ(d->owningContext, nullptr);
    EXPECT_EQ(d->fdHandle.kind(), fpiKindFD);
    EXPECT_EQ(d->defaultDBHandle.kind(), fpiKindDB);
    EXPECT_EQ(d->apHandle.kind(), fpiKindAP);
    fcmSessionDestroy(s);  // the sanitizer sees every buffer freed
}

TEST(SessionBlock, EndingASessionDetachesItsHandlesAndDeletesItsContext) {
    fcmSession *s = fcmSessionCreate(fcmComponentParamEnd);
    auto *context = new fvContext(fvContext::internalConstructor, s);
    EXPECT_EQ(fpiSessionDataOf(s)->owningContext, context);
    // The current session is swapped only around the assignment and put back before s is
    // destroyed, so that no destroyed session stays current.
    fcmSession *previous = fcmSessionCurrentGetFunction();
    fcmSessionCurrentSetShared(s);
    auto *h = new fpiHandle<fvObj>;
    const fpiHandle<fvObj> source(fvId{3, 4, 5, 6});
    *h = source;  // assignment links it into the current session
    fcmSessionCurrentSetShared(previous);
    ASSERT_TRUE(h->isLinked());
    // The session manager ends the session: the context goes with it (the
    // sanitizer would report it leaked otherwise); the handle is detached.
    fcmSessionDestroy(s);
    // A detached handle is linked to itself, so it no longer refers to the list of the ended
    // session and can be deleted afterwards.
    EXPECT_EQ(h->next, h);
    EXPECT_EQ(h->kind(), fpiKindObject);
    EXPECT_TRUE(h->isNullHandle());
    delete h;

    // Deleting a context ends its session without deleting it twice.
    fcmSession *t = fcmSessionCreate(fcmComponentParamEnd);
    delete new fvContext(fvContext::internalConstructor, t);
}

TEST(SessionBlock, TheStorageInitialisedFlagIsPerSessionAndTakesTheLow8Bits) {
    // 0x101 keeps only its low byte, 0x01, and reads back as 1; 0x100 further down has a low byte
    // of 0 and reads back as 0, although the value passed is not zero.
    fciSetIsSMInit(0x101);
    EXPECT_EQ(fciGetIsSMInit(), 1);
    fcmSession *s = fcmSessionCreate(fcmComponentParamEnd);
    fcmSession *previous = fcmSessionCurrentGetFunction();
    fcmSessionCurrentSetShared(s);
    // The new session reads 0 while the previous one still holds 1.
    EXPECT_EQ(fciGetIsSMInit(), 0);
    fcmSessionCurrentSetShared(previous);
    fciSetIsSMInit(0x100);
    EXPECT_EQ(fciGetIsSMInit(), 0);
    fcmSessionDestroy(s);
}

}  // namespace
