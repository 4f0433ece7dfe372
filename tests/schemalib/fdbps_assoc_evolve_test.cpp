// Association entries under evolution: each case describes class P anew
// over classes stored by driver processes and evolves P's association
// entries directly against its stored class, in a process of its own.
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

// P's associations to Q: unidirectional to-one, inline long, to-many, and
// bidirectional (Q::ib stored in a second run); half's inverse class W is
// never defined, so its inverse is stored only as the recorded name. N is
// not persistent.
const char kFirst[] = R"(class s/T
base */fvObj
class s/N
member n int32
class s/P
base */fvObj
member p int32
assoc uni s/Q
assoc lng s/Q inline
assoc lst s/Q many
assoc bi s/Q inverse=ib
assoc half s/W inverse=wh
)";
// Storing Q after P means bi was first written as an end whose inverse did not exist yet, and ib
// then joins it. The plain member q is needed too: a later case names it as an inverse to show
// that a data member is refused in that role.
const char kSecond[] = R"(class s/Q
base */fvObj
member q int32
assoc ib s/P inverse=bi
)";

// P as stored.
const std::string kP = R"(class s/P
base */fvObj
member p int32
assoc uni s/Q
assoc lng s/Q inline
assoc lst s/Q many
assoc bi s/Q inverse=ib
assoc half s/W inverse=wh
)";

// P with one line replaced.
std::string withLine(const std::string &from, const std::string &to) {
    std::string s = kP;
    // The newline in the search text makes the match run to the end of a line, so "assoc lst s/Q"
    // cannot match inside "assoc lst s/Q many". Only from.size() characters are replaced, which
    // leaves the newline in place. The text must occur in kP, because otherwise find gives npos
    // and replace throws std::out_of_range.
    const size_t at = s.find(from + "\n");
    s.replace(at, from.size(), to);
    return s;
}

// The line, word and id of member name in a read() output.
std::string memberLine(const std::string &read, const std::string &name) {
    std::istringstream lines(read);
    // The quotes and blanks around the name make the match exact: looking for uni does not stop at
    // a line for uni2.
    for (std::string l; std::getline(lines, l);)
        if (l.find(" '" + name + "' ") != std::string::npos) return l;
    return "";
}
std::string wordOf(const std::string &read, const std::string &name) {
    const std::string l = memberLine(read, name);
    const size_t at = l.find("word=");
    // Skips the five characters of "word=" and takes ten, the 0x and eight hex digits. A member
    // that is absent or has no word gives an empty string, which is different from a stored word
    // of 0x00000000.
    return at == std::string::npos ? "" : l.substr(at + 5, 10);
}
unsigned idOf(const std::string &read, const std::string &name) {
    std::istringstream lines(read);
    for (std::string l; std::getline(lines, l);) {
        const size_t at = l.find(" '" + name + "' ");
        // The id follows the quoted name, and the 4 counts the two quotes and two blanks around
        // it: for uni, " 'uni' " is 3 + 4 = 7 characters long. strtoul stops at the blank after
        // the digits.
        if (at != std::string::npos)
            return unsigned(strtoul(l.c_str() + at + name.size() + 4, nullptr, 10));
    }
    // Zero stands for "no such member", which the rename test uses to show that the old name is
    // gone.
    return 0;
}

// Every test starts from P and Q stored by two separate runs and from a snapshot of P, against
// which ids, words and whole member lines are compared. The order of the two stores matters, since
// it decides which end of bi is the first one.
class AssocEvolve : public EntryEvolve {
protected:
    void SetUp() override {
        EntryEvolve::SetUp();
        // A fatal assertion in a called function leaves only that function, so each step has to
        // ask whether the one before it failed. Without this the later stores would run on a
        // half-made setup and bury the first error.
        if (HasFatalFailure()) return;
        store(kFirst);
        if (HasFatalFailure()) return;
        store(kSecond);
        if (HasFatalFailure()) return;
        stored = read("s", "P");
    }
    // P's read() output as it was before the test evolves anything. It is taken after the second
    // run, so it shows P with both ends of bi stored.
    std::string stored;
};

// The whole line of each entry is compared here, not just its start, so verdict, id and slot must
// all be right. The preset 0x123 must not survive in uni's slot.
TEST_F(AssocEvolve, UnchangedAssociationsTakeTheirStoredIdsAndWords) {
    // A word preset in a slot is replaced by the stored one.
    const Outcome r = evolve(withLine("assoc uni s/Q", "assoc uni s/Q slot=0x123"), "s/P");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, Not(HasSubstr("error:"))) << r.out;
    EXPECT_THAT(r.out, Not(HasSubstr("warning:"))) << r.out;
    for (const char *name : {"uni", "lng", "lst", "bi", "half"}) {
        const std::string word = wordOf(stored, name);
        // A zero word would make the slot comparison below pass even for a slot nobody filled, so
        // the stored word is first shown to be set.
        ASSERT_NE(word, "0x00000000") << name << "\n" << stored;
        EXPECT_EQ(lineOf(r.out, std::string("assoc ") + name + " "),
                  std::string("assoc ") + name +
                      " verdict=0 id=" + std::to_string(idOf(stored, name)) + " slot=" + word)
            << stored;
    }
}

// Across these cases, verdict 0 goes with an unchanged entry, 1 with a new visibility or name, 2
// with a copy mode or inline change, and 3 with a refusal that reports an error. The write tests
// further down apply a verdict 1 change in place and a verdict 2 change through a new shape.
TEST_F(AssocEvolve, VerdictsAndReportsOfAStoredAssociation) {
    const std::string uni = std::to_string(idOf(stored, "uni"));
    const std::string renameQ = "class s/Q2 prev=Q\nbase */fvObj\nmember q int32\n";
    std::string toQ2 = kP;
    // The step of 5 moves past the new " s/Q2". That text itself begins with " s/Q", so a search
    // resumed at the same place would find it again and the loop would never end.
    for (size_t at = 0; (at = toQ2.find(" s/Q", at)) != std::string::npos; at += 5)
        toQ2.replace(at, 4, " s/Q2");
    struct Case {
        const char *what;
        std::string description;
        std::string line;     // the start of the entry's line
        std::string message;  // a report expected ("": none at all)
    };
    // The messages are matched word for word. Several print stored values beside the described
    // ones: with inverse=other described, the report names other first and then the stored ib, and
    // the case with domain s/T names the stored domain s/Q.
    const Case cases[] = {
        {"visibility", withLine("assoc uni s/Q", "assoc uni s/Q access=private"),
         "assoc uni verdict=1 id=" + uni,
         "warning: The visibility of the association uni has been changed\n"},
        {"copy mode", withLine("assoc uni s/Q", "assoc uni s/Q copy=1"),
         "assoc uni verdict=2 id=" + uni,
         "warning: The properties of the association uni have been modified.\n"},
        {"to-one made to-many", withLine("assoc uni s/Q", "assoc uni s/Q many"),
         "assoc uni verdict=3", "error: Could not change a To-One association uni to a To-Many\n"},
        {"to-many made to-one", withLine("assoc lst s/Q many", "assoc lst s/Q"),
         "assoc lst verdict=3", "error: Could not change a To-Many association lst to a To-One\n"},
        {"inline long made short", withLine("assoc lng s/Q inline", "assoc lng s/Q inline short"),
         "assoc lng verdict=2",
         "warning: Change an inline association lng from long to short. Existing "
         "Inter-container associations will be nullified.\n"},
        {"made inline", withLine("assoc uni s/Q", "assoc uni s/Q inline"), "assoc uni verdict=2",
         "warning: The non-inline association uni has been changed to an inline one.\n"},
        {"made non-inline", withLine("assoc lng s/Q inline", "assoc lng s/Q"),
         "assoc lng verdict=2",
         "warning: The inline association lng has been changed to a non-inline.\n"},
        {"unidirectional given an inverse", withLine("assoc uni s/Q", "assoc uni s/Q inverse=x"),
         "assoc uni verdict=3",
         "error: Could not change a bidirectional association uni to a unidrectional\n"},
        {"bidirectional without its inverse", withLine("assoc bi s/Q inverse=ib", "assoc bi s/Q"),
         "assoc bi verdict=3",
         "error: Could not change a unidirectional association bi to a bidrectional one\n"},
        {"inverse made to-many",
         withLine("assoc bi s/Q inverse=ib", "assoc bi s/Q inverse=ib inversemany"),
         "assoc bi verdict=3",
         "error: Could not change the inverse of association bi from To-One to To-Many\n"},
        {"another inverse", withLine("assoc bi s/Q inverse=ib", "assoc bi s/Q inverse=other"),
         "assoc bi verdict=3",
         "error: Could not change a bidirectional association bi inverse member name other to "
         "ib\n"},
        {"renamed", withLine("assoc uni s/Q", "assoc uni2 s/Q prev=uni"),
         "assoc uni2 verdict=1 id=" + uni, ""},
        {"renamed onto a data member", withLine("assoc uni s/Q", "assoc p s/Q prev=uni"),
         "assoc p verdict=3",
         "error: Could not change the association name from uni to p. A member already exists "
         "with the same name\n"},
        {"another domain", withLine("assoc uni s/Q", "assoc uni s/T"), "assoc uni verdict=3",
         "error: Could not change the domain of association uni to class s/Q\n"},
        {"the domain renamed in the run, named anew", renameQ + toQ2,
         "assoc uni verdict=0 id=" + uni, ""},
        {"the domain renamed in the run, named as before", renameQ + kP, "assoc uni verdict=3",
         "error: You need to change the association member uni to a s/Q. The class has been "
         "renamed.\n"},
        {"the domain deleted in the run", "delete s/Q\n" + kP, "assoc uni verdict=3",
         "error: Change the association member uni failed. The domain class (s/Q) has been "
         "deleted\n"},
    };
    for (const Case &c : cases) {
        const Outcome r = evolve(c.description, "s/P");
        // A refused entry does not make the process fail. Status 0 is expected for verdict 3 as
        // well, and the refusal shows only in the entry's line and its report.
        ASSERT_EQ(r.status, 0) << c.what << "\n" << r.err;
        // Cuts "assoc uni verdict=1 id=..." down to "assoc uni". The blank added in the lookup
        // then keeps the search on that one name.
        const std::string name = c.line.substr(0, c.line.find(" verdict"));
        EXPECT_THAT(lineOf(r.out, name + " "), HasSubstr(c.line)) << c.what << "\n" << r.out;
        // A case without a message must be silent about errors and warnings alike. A case with one
        // is checked for that message only, so further reports would not fail it.
        if (c.message.empty()) {
            EXPECT_THAT(r.out, Not(HasSubstr("error:"))) << c.what << "\n" << r.out;
            EXPECT_THAT(r.out, Not(HasSubstr("warning:"))) << c.what << "\n" << r.out;
        } else {
            EXPECT_THAT(r.out, HasSubstr(c.message)) << c.what << "\n" << r.out;
        }
    }
}

// P itself is described exactly as stored, so the one added line is the only change to it. In the
// accepted cases a non-inline association gets verdict 1 and an inline one verdict 2, both with
// id=0 because nothing has been stored yet.
TEST_F(AssocEvolve, AddedAssociationsAreCheckedAgainstTheirDomainAndInverse) {
    // Puts Q in the run with a new end nq, which is to-many and expects a to-one inverse nb. An
    // added nb therefore matches only when it says inversemany. Without that word the cardinality
    // check refuses it.
    const std::string describedQ =
        "class s/Q\nbase */fvObj\nmember q int32\nassoc ib s/P inverse=bi\n"
        "assoc nq s/P inverse=nb many\n";
    struct Case {
        const char *what;
        std::string extra;  // lines before P
        std::string added;  // the added association's line
        std::string line;   // the start of its line
        std::string message;
    };
    // Where the expected message holds two error lines, they must come out next to each other and
    // in this order, inline mode before cardinality. That case pairs nb, to-many and inline, with
    // the stored ib, which is neither.
    const Case cases[] = {
        {"non-inline", "", "assoc nu s/Q", "assoc nu verdict=1 added id=0",
         "warning: The non-inline unidirectional association nu has been added.\n"},
        {"inline", "", "assoc iu s/Q inline", "assoc iu verdict=2 added id=0",
         "warning: The inline unidirectional association iu has been added.\n"},
        {"an inverse that is not stored", "", "assoc nb s/Q inverse=zz", "assoc nb verdict=3",
         "error: The inverse member zz to the bidirectional association nb does not exist\n"},
        {"an inverse that is a data member", "", "assoc nb s/Q inverse=q", "assoc nb verdict=3",
         "error: The inverse member q to the bidirectional association nb is not a "
         "bidirectional association\n"},
        {"a stored inverse of other cardinality and inline mode", "",
         "assoc nb s/Q inverse=ib many inline", "assoc nb verdict=3",
         "error: The 'inline' declarations do not match for the association nb that of its "
         "inverse ib\n"
         "error: The 'cardinality' declarations do not match for the association nb that of "
         "its inverse ib\n"},
        {"a described inverse of other cardinality", describedQ, "assoc nb s/Q inverse=nq",
         "assoc nb verdict=3",
         "error: The 'cardinality' declarations do not match for the association nb that of "
         "its inverse nq\n"},
        {"an inverse the described class lacks", describedQ, "assoc nb s/Q inverse=zz",
         "assoc nb verdict=3",
         "error: The inverse member zz to the bidirectional association nb does not exist\n"},
        {"a described inverse that matches", describedQ, "assoc nb s/Q inverse=nq inversemany",
         "assoc nb verdict=1 added id=0",
         "warning: The non-inline bidirectional association nb has been added.\n"},
        {"a domain renamed in the run", "class s/Q2 prev=Q\nbase */fvObj\n", "assoc nu s/Q",
         "assoc nu verdict=3",
         "error: Adding the association member nu failed. The domain class (s/Q) has been "
         "renamed\n"},
        {"a domain deleted in the run", "delete s/T\n", "assoc nt s/T", "assoc nt verdict=3",
         "error: Adding the association member nt failed. The domain class (s/T) has been "
         "deleted\n"},
        {"a domain that is not persistent", "", "assoc nn s/N", "assoc nn verdict=3",
         "error: Cannot add an association member nn to a none persistent class s/N\n"},
    };
    for (const Case &c : cases) {
        // The extra lines come first so that a rename or delete is already part of the run when P
        // is described. kP ends with a newline, which makes the added line P's last entry.
        const Outcome r = evolve(c.extra + kP + c.added + "\n", "s/P");
        ASSERT_EQ(r.status, 0) << c.what << "\n" << r.err;
        const std::string name = c.line.substr(0, c.line.find(" verdict"));
        EXPECT_THAT(lineOf(r.out, name + " "), HasSubstr(c.line)) << c.what << "\n" << r.out;
        EXPECT_THAT(r.out, HasSubstr(c.message)) << c.what << "\n" << r.out;
    }
}

// A visibility change, a rename and an added non-inline association change
// the stored description in place: same shape, same ids, one member more.
TEST_F(AssocEvolve, InPlaceChangesAreWrittenIntoTheStoredClass) {
    // One run combines three changes that each have verdict 1 on their own. A single change of
    // verdict 2 among them would call for a new shape instead.
    std::string description = withLine("assoc uni s/Q", "assoc uni2 s/Q prev=uni access=private") +
                              "assoc nu s/T\n";
    const Outcome r = evolve(description, "s/P", Write::InPlace);
    ASSERT_THAT(r.out, HasSubstr("commit 1")) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("assoc uni2 verdict=1 "));
    EXPECT_THAT(r.out, HasSubstr("assoc nu verdict=1 added "));
    const std::string after = read("s", "P");
    EXPECT_EQ(lineOf(after, "shape "), lineOf(stored, "shape "));
    const unsigned uni = idOf(stored, "uni");
    // The id ties the renamed member to its old self. It has to move to uni2, and no member may be
    // left under the name uni.
    EXPECT_EQ(idOf(after, "uni2"), uni) << after;
    EXPECT_EQ(idOf(after, "uni"), 0u) << after;
    EXPECT_THAT(lineOf(after, "6 'uni2' "), HasSubstr(" " + std::to_string(uni) + " 2 word="))
        << after;
    // The word holds neither name nor visibility, so it stays the same through both changes.
    EXPECT_EQ(wordOf(after, "uni2"), wordOf(stored, "uni"));
    // Every other member as it was; the added one under a new id.
    for (const char *name : {"p", "lng", "lst", "bi", "half"})
        EXPECT_EQ(memberLine(after, name), memberLine(stored, name));
    // half is the last entry P was stored with, so an id above its own shows that the added member
    // did not reuse one.
    EXPECT_GT(idOf(after, "nu"), idOf(stored, "half")) << after;
}

}  // namespace

namespace {

// A changed copy mode needs a new shape; every association is stored into
// it again under its id and keeps its number and end, the end whose inverse
// is not stored yet included.
TEST_F(AssocEvolve, ANewShapeKeepsTheIdsAndNumbersOfTheAssociations) {
    const Outcome r = evolve(withLine("assoc uni s/Q", "assoc uni s/Q copy=1"), "s/P",
                             Write::NewShape);
    ASSERT_THAT(r.out, HasSubstr("commit 1")) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("assoc uni verdict=2 "));
    const std::string after = read("s", "P");
    // The shape line must differ here, unlike in the in-place test. Together with the equal ids
    // and words below, this shows the members were carried over and not numbered afresh.
    EXPECT_NE(lineOf(after, "shape "), lineOf(stored, "shape ")) << after;
    for (const char *name : {"uni", "lng", "lst", "bi", "half"}) {
        EXPECT_EQ(idOf(after, name), idOf(stored, name)) << name << "\n" << after;
        // uni is in this list as well, so its changed copy mode must not show in its word.
        EXPECT_EQ(wordOf(after, name), wordOf(stored, name)) << name << "\n" << after;
    }
    // The inverse name recorded for half moved to its member in the new
    // shape: the next run still finds half unchanged.
    const Outcome again = evolve(withLine("assoc uni s/Q", "assoc uni s/Q copy=1"), "s/P");
    // The second run repeats copy=1 because that is now the stored form. Describing uni without it
    // would count as another change.
    EXPECT_THAT(again.out, Not(HasSubstr("error:"))) << again.out;
    EXPECT_THAT(lineOf(again.out, "assoc half "), HasSubstr("assoc half verdict=0 ")) << again.out;
}

}  // namespace
