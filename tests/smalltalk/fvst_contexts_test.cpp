// Contexts, threads and transactions through libfvst, bound by name as a
// virtual machine binds them.
#include <thread>

#include "fvst_fixture.h"

namespace {

using fvsttest::Errors;

TEST(Contexts, FirstInitThreadGivesTheInitialContextLaterOnesNewOnes) {
    auto initThread = FVST_BIND(stglueInitThread);
    void *first = initThread(16, 50, 400);
    void *second = initThread(16, 50, 400);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    EXPECT_NE(first, second);
}

}  // namespace
