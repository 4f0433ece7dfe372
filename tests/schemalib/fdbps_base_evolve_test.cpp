// Base-class entries under evolution: each case describes a class anew
// over classes stored by a driver process and evolves its base entries
// directly against the stored class, in a process of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "entry_evolve_fixture.h"

namespace {

using entrytest::EntryEvolve;
using entrytest::lineOf;
using entrytest::Outcome;
using entrytest::Write;
using ::testing::HasSubstr;
using ::testing::Not;

// A derives from fvObj, B from A, C from B; U is unrelated; D and G derive
// from A and C.
const char kStored[] = R"(class s/A
base */fvObj
member a int32
class s/B
base s/A
member b int32
class s/C
base s/B
member c int32
class s/U
base */fvObj
member u int32
class s/D
base s/A
member d int32
class s/G
base s/C
member g int32
)";

// The member id of the base member of class base in a read() output.
unsigned baseId(const std::string &read, const std::string &base) {
    const std::string line = lineOf(read, "2 '' ");
    std::istringstream lines(read);
    for (std::string l; std::getline(lines, l);)
        if (l.find(" " + base + " super=1") != std::string::npos)
            return unsigned(strtoul(l.c_str() + 5, nullptr, 10));
    return 0;
}

class BaseEvolve : public EntryEvolve {
protected:
    void SetUp() override {
        EntryEvolve::SetUp();
        if (HasFatalFailure()) return;
        store(kStored);
    }
};

TEST_F(BaseEvolve, VerdictsAndReportsByChange) {
    const unsigned dA = baseId(read("s", "D"), "A");
    const unsigned bA = baseId(read("s", "B"), "A");
    ASSERT_NE(dA, 0u);
    ASSERT_NE(bA, 0u);
    const std::string a = std::to_string(dA);
    struct Case {
        const char *what;
        std::string description, probe;
        std::string line;     // the entry's line
        std::string message;  // a report expected ("" none)
    };
    const Case cases[] = {
        {"unchanged", "class s/D\nbase s/A\nmember d int32\n", "s/D",
         "base A verdict=0 id=" + a + " path=0 old=0 derives=1", ""},
        {"access changed alone", "class s/D\nbase s/A access=private\nmember d int32\n", "s/D",
         "base A verdict=1 id=" + a + " path=0 old=0 derives=1",
         "warning: The visibility of the base class s/A has been changed.\n"},
        {"replaced by a class deriving directly from the old base",
         "class s/D\nbase s/B prev=A\nmember d int32\n", "s/D",
         "base B verdict=2 id=0 path=" + std::to_string(bA) + " old=" + a + " derives=1", ""},
        {"replaced, and its access changed too",
         "class s/D\nbase s/B prev=A access=protected\nmember d int32\n", "s/D",
         "base B verdict=2 id=0 path=" + std::to_string(bA) + " old=" + a + " derives=1",
         "warning: The visibility of the base class has been changed.\n"},
        {"replaced by an unrelated class", "class s/D\nbase s/U prev=A\nmember d int32\n", "s/D",
         "base U verdict=3",
         "error: The base class (s/U) is neither derived from nor a base of the old base class "
         "A\n"},
        {"replaced by an indirect base of the old one",
         "class s/G\nbase s/A prev=C\nmember g int32\n", "s/G", "base A verdict=3",
         "error: The base class (s/A) is neither derived from nor a base of the old base class "
         "C\n"},
        {"the base renamed in the same run",
         "class s/A2 prev=A\nbase */fvObj\nmember a int32\nclass s/D\nbase s/A2\nmember d "
         "int32\n",
         "s/D", "base A2 verdict=0 id=" + a, ""},
        {"a base added", "class s/D\nbase s/A\nbase s/U\nmember d int32\n", "s/D",
         "base U verdict=2 added id=0", ""},
        {"a base deleted in the same run", "delete s/U\nclass s/D\nbase s/A\nbase s/U\n", "s/D",
         "base U verdict=3 added", "error: Error: The base class has been deleted (s/U)\n"},
        {"a stored base deleted in the same run", "delete s/A\nclass s/D\nbase s/A\n", "s/D",
         "base A verdict=3", "error: The base class has been deleted (s/A)\n"},
    };
    for (const Case &c : cases) {
        const Outcome r = evolve(c.description, c.probe);
        ASSERT_EQ(r.status, 0) << c.what << "\n" << r.err;
        const std::string name = c.line.substr(0, c.line.find(" verdict"));
        EXPECT_THAT(lineOf(r.out, name + " "), HasSubstr(c.line)) << c.what << "\n" << r.out;
        if (c.message.empty()) EXPECT_THAT(r.out, Not(HasSubstr("error:"))) << c.what;
        else EXPECT_THAT(r.out, HasSubstr(c.message)) << c.what << "\n" << r.out;
    }
}

TEST_F(BaseEvolve, AnAccessChangeIsWrittenInPlace) {
    const std::string before = read("s", "D");
    const Outcome r = evolve("class s/D\nbase s/A access=private\nmember d int32\n", "s/D",
                             Write::InPlace);
    ASSERT_THAT(r.out, HasSubstr("commit 1")) << r.out << r.err;
    const std::string after = read("s", "D");
    // The same shape and version; only the base member's visibility moved
    // from public (1) to private (2).
    EXPECT_EQ(lineOf(after, "shape "), lineOf(before, "shape "));
    std::string expected = before;
    const std::string was = lineOf(before, "2 '' ");
    std::string now = was;
    now.replace(now.find(" 1 A super"), 10, " 2 A super");
    expected.replace(expected.find(was), was.size(), now);
    EXPECT_EQ(after, expected);
}

TEST_F(BaseEvolve, AReplacedBaseIsLinkedToTheOldOneInTheNewShape) {
    const unsigned dA = baseId(read("s", "D"), "A");
    const unsigned bA = baseId(read("s", "B"), "A");
    const std::string before = read("s", "D");
    const Outcome r = evolve("class s/D\nbase s/B prev=A\nmember d int32\n", "s/D",
                             Write::NewShape);
    ASSERT_THAT(r.out, HasSubstr("commit 1")) << r.out << r.err;
    const std::string after = read("s", "D");
    EXPECT_NE(lineOf(after, "shape "), lineOf(before, "shape "));
    const unsigned dB = baseId(after, "B");
    ASSERT_NE(dB, 0u) << after;
    EXPECT_EQ(baseId(after, "A"), 0u) << after;
    // The new base member replaces the old one (change class 2: the new
    // base derives from the old); the path leads from B to the old base
    // inside it.
    EXPECT_EQ(lineOf(after, "change base"), "change base member=" + std::to_string(dB) +
                                                " replaces=" + std::to_string(dA) +
                                                " class=2 path=" + std::to_string(bA))
        << after;
    // The same description run again finds the replacement made.
    const Outcome again = evolve("class s/D\nbase s/B prev=A\nmember d int32\n", "s/D");
    EXPECT_THAT(lineOf(again.out, "base B "),
                HasSubstr("base B verdict=0 id=" + std::to_string(dB) + " path=0 old=0"))
        << again.out;
}

// The old base derives from the new one: the old base and its bases must
// be in the run, and a live class that refers to any of them needs the
// upgrade flag.
TEST_F(BaseEvolve, ABaseReplacedByItsOwnBaseNeedsItsBasesInTheRunAndTheUpgradeFlag) {
    store("class s/R\nbase */fvObj\nmember r ref class=s/B\n");
    const unsigned hB = baseId(read("s", "G"), "C");
    const unsigned cB = baseId(read("s", "C"), "B");
    ASSERT_NE(hB, 0u);
    const std::string g = "class s/G\nbase s/B prev=C\nmember g int32\n";
    const std::string path = " path=" + std::to_string(cB) + " old=" + std::to_string(hB);

    const Outcome alone = evolve(g, "s/G");
    EXPECT_THAT(alone.out, HasSubstr("base B verdict=3")) << alone.out;
    EXPECT_THAT(alone.out, HasSubstr("error: The base class (s/B) is derived from the old base C "
                                     "class which is not included in the same run.\n"));

    // C in the run, but not its base B (A is its base too).
    const std::string withC = "class s/C\nbase s/B\nmember c int32\n" + g;
    const Outcome partly = evolve(withC, "s/G");
    EXPECT_THAT(partly.out, HasSubstr("base B verdict=3")) << partly.out;
    EXPECT_THAT(partly.out, HasSubstr("is derived from the old base C class which is not "
                                      "included in the same run."));

    const std::string all =
        "class s/A\nbase */fvObj\nmember a int32\n"
        "class s/B\nbase s/A\nmember b int32\n" +
        withC;
    const Outcome refused = evolve(all, "s/G");
    EXPECT_THAT(refused.out, HasSubstr("base B verdict=3")) << refused.out;
    EXPECT_THAT(refused.out,
                HasSubstr("error: The base class being changed from C to B is being indirectly "
                          "referenced from the class R/s. The -upgrade flag is required for this "
                          "operation.\n"));
    EXPECT_THAT(refused.out, Not(HasSubstr("validated")));

    const Outcome upgraded = evolve(all, "s/G", Write::None, 4);
    EXPECT_THAT(upgraded.out, HasSubstr("base B verdict=2 id=0" + path + " derives=0"))
        << upgraded.out;
    EXPECT_THAT(upgraded.out,
                HasSubstr("warning: The base class being changed from C to B is being "
                          "indirectly referenced from the class R/s. An upgrade application is "
                          "required for this operation.\n"));
    EXPECT_THAT(upgraded.out, HasSubstr("validated s/R\n"));
    EXPECT_THAT(upgraded.out, Not(HasSubstr("error:")));

    // R deleted in the same run no longer counts.
    const Outcome deleted = evolve(all + "delete s/R\n", "s/G");
    EXPECT_THAT(deleted.out, HasSubstr("base B verdict=2 id=0" + path + " derives=0"))
        << deleted.out;
    EXPECT_THAT(deleted.out, Not(HasSubstr("indirectly referenced")));
}

}  // namespace
