// Starting the kernel through libfvst in a fresh process: fvcInit refuses
// bad sizes and starts on good ones, the first stglueInitThread after it
// still answers the initial context, that context ends like any other,
// and the end-of-process clean-up runs once however often it is called. One test: the order of these calls in
// the process is the point.
#include "fvst_fixture.h"

namespace {

TEST(SmalltalkStart, FvcInitThenInitThreadThenExitCleanup) {
    auto init = FVST_BIND(fvcInit);
    // Bad sizes: nothing starts, and a corrected call still can.
    EXPECT_EQ(init(0, 50, 100, 0), nullptr);
    EXPECT_EQ(init(16, 0, 100, 0), nullptr);
    EXPECT_EQ(init(16, 100, 50, 0), nullptr);
    void *initial = init(16, 50, 100, 0);
    ASSERT_NE(initial, nullptr);

    // fvcInit does not count as the binding's first start: the first
    // stglueInitThread is, and it answers the initial context.
    void *first = FVST_BIND(stglueInitThread)(16, 50, 100);
    EXPECT_EQ(first, initial);
    void *second = FVST_BIND(stglueInitThread)(16, 50, 100);
    EXPECT_NE(second, initial);
    FVST_BIND(stglueRegErrorHandler)(fvsttest::recordError, first);
    EXPECT_EQ(FVST_BIND(stglueNoLock)(first), 1);
    FVST_BIND(stglueTermThread)(second);
    EXPECT_TRUE(fvsttest::Errors::take().empty());

    // The initial context ends like any other; the kernel stays up, and a
    // later fvcInit finds no initial context to answer.
    FVST_BIND(stglueTermThread)(first);
    EXPECT_EQ(init(16, 50, 100, 0), nullptr);
    void *later = FVST_BIND(stglueInitThread)(16, 50, 100);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(FVST_BIND(stglueNoLock)(later), 1);
    FVST_BIND(stglueTermThread)(later);

    FVST_BIND(stglueExitCleanup)();
    FVST_BIND(stglueExitCleanup)();
}

}  // namespace
