// Objects made through libfvst, read and changed through the C++
// interface in another process that aborts, and found unchanged through
// libfvst in a third: each step a process of its own, in that order.
#include <sstream>

#include "fvst_e2e.h"
#include "fvst_fixture.h"

namespace {

TEST(SmalltalkEndToEnd, MadeByTheImageReadAndAbortedByCxxUnchangedForTheImage) {
    fvsttest::TempDir dir;
    const std::string boot = fvsttest::makeFederation(dir);
    std::string out;
    ASSERT_EQ(fvsttest::run(std::string(FVST_E2E_DEFINE_CLASSES) + " " + dir.path(), &out), 0)
        << out;
    std::istringstream lines(out);
    std::string word, rec, links;
    while (lines >> word) {
        if (word == "rec") lines >> rec;
        if (word == "links") lines >> links;
    }
    ASSERT_FALSE(rec.empty() || links.empty()) << out;
    const std::string image = std::string(FVST_E2E_VM) + " ";

    ASSERT_EQ(fvsttest::run(image + "make " + boot + " " + rec + " " + links + " 2>&1", &out), 0)
        << out;
    EXPECT_EQ(out, "made " + std::to_string(fvste2e::kObjects) + "\n");

    ASSERT_EQ(fvsttest::run(std::string(FVST_E2E_CPP) + " " + boot + " " + links + " 2>&1", &out),
              0)
        << out;
    const std::string n = std::to_string(fvste2e::kObjects);
    EXPECT_EQ(out, "read " + n + " changed " + n + " aborted\n");

    ASSERT_EQ(fvsttest::run(image + "check " + boot + " " + rec + " " + links + " 2>&1", &out), 0)
        << out;
    EXPECT_EQ(out, "checked " + n + "\n");
}

}  // namespace
