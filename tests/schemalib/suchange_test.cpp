// Change records: the line each kind prints, the cut of printToFileP, the
// kinds without an effect, and the effects on stored classes of a scratch
// federation (run in child processes that print what they saw).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <memory>
#include <sstream>
#include <string>

#include "error_recorder.h"
#include "fvsu.h"
#include "schema/fti_number.h"
#include "schema/fti_search.h"
#include "su_federation.h"

namespace {

using ::testing::HasSubstr;

// A class record as the dump holds it, after its word "class".
std::unique_ptr<suClass> loadClass(const std::string &text) {
    // The text must begin with the class name, because the word "class" is taken off by whoever
    // reads a dump. A load that does not return 1 gives a null pointer, so each caller tests the
    // result before it uses a member.
    auto cls = std::make_unique<suClass>();
    std::istringstream in(text);
    if (cls->load(in) != 1) return nullptr;
    return cls;
}

// Steps the list's own cursor, with first() and then index calls of next(). In kOld, index 1 takes
// first() to x and one next() to y. An index past the end returns null, since the loop stops at
// the first null item. The call moves the cursor, so it must not be used inside another
// first()/next() walk of the same list.
suMember *memberAt(suClass &cls, unsigned index) {
    void *item = cls.members.first();
    for (unsigned i = 0; i < index && item != nullptr; ++i) item = cls.members.next();
    return static_cast<suMember *>(item);
}

// Old: x (id 1), y (id 2), and a to-one association toB (id 3).
const char kOld[] = R"(Old
  basic
  1000001 1000001
  1 0 3 0 3 0 0
  {
    Basic
    public int32 x
    1 0 0 0

    Basic
    public int32 y
    2 1 0 0

    BiAssoc
    public fvHandle(B) toB <-> back
    0
    0 0
    77 1
    0 0 0 0 0
    3 2 0
  }
)";

// The change is taken by its base class, so print runs for the actual kind. The string includes
// the newline that ends the line.
std::string lineOf(const suChange &change) {
    std::ostringstream out;
    change.print(out);
    return out.str();
}

std::string readFile(FILE *f) {
    // The callers have just written through this stream, so its position is at the end. C also
    // requires a repositioning call or a flush between writing and reading; rewind serves both
    // needs. The stream stays open and belongs to the caller.
    rewind(f);
    std::string text;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    // Appending by count rather than as a C string keeps null bytes, which would otherwise cut the
    // text short and hide stray output.
    return text;
}

// The table pairs each record with its exact line. Among the edge cases, a null "after" reads as
// "at the start", a deletion without a member leaves nothing behind "Old::", and a type or
// visibility outside the enumeration prints a fallback word instead of failing.
TEST(ChangeRecords, EveryKindPrintsItsLine) {
    auto cls = loadClass(kOld);
    ASSERT_TRUE(cls);
    suMember *x = memberAt(*cls, 0), *y = memberAt(*cls, 1);
    // Both pointers go into the constructors below, so a short member list has to end the test
    // here.
    ASSERT_TRUE(x && y);
    struct Case {
        std::unique_ptr<suChange> change;
        const char *line;
    } cases[] = {
        {std::make_unique<suRenameClass>(cls.get(), "New"), "Renaming schema class Old \"New\"\n"},
        {std::make_unique<suDeleteClass>(cls.get()), "Deleting schema class Old\n"},
        {std::make_unique<suAddMember>(cls.get(), y, x),
         "Adding schema class member Old::y after x\n"},
        {std::make_unique<suAddMember>(cls.get(), x, nullptr),
         "Adding schema class member Old::x at the start\n"},
        {std::make_unique<suDeleteMember>(cls.get()), "Deleting schema class member Old::\n"},
        {std::make_unique<suDeleteMember>(cls.get(), y), "Deleting schema class member Old::y\n"},
        {std::make_unique<suRenameMember>(cls.get(), x, "x", "z"),
         "Renaming schema class member Old::x \"z\"\n"},
        {std::make_unique<suRetypeMember>(cls.get(), x, ftiTypeUINT64),
         "Changing type of schema class member Old::x to uint64\n"},
        {std::make_unique<suRetypeMember>(cls.get(), x, ftiBaseType(99)),
         "Changing type of schema class member Old::x to UNKNOWN_TYPE\n"},
        {std::make_unique<suReorderMember>(cls.get(), y, x),
         "Reordering schema class member Old::y to be after x\n"},
        {std::make_unique<suChangeVisibility>(cls.get(), x, ftiVisPRIVATE),
         "Changing visibility of schema class member Old::x to private\n"},
        {std::make_unique<suChangeVisibility>(cls.get(), x, ftiVisibility(9)),
         "Changing visibility of schema class member Old::x to UNKNOWN\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(lineOf(*c.change), c.line);

    // The records keep their own copy of the class name.
    cls->set_className("Other");
    // cases[1] is the suDeleteClass record. A row put before it in the table would make this line
    // check another kind.
    EXPECT_EQ(lineOf(*cases[1].change), "Deleting schema class Old\n");

    // Two records from the same arguments never compare equal.
    suDeleteClass a(cls.get()), b(cls.get());
    // Both would print the same line, so equality cannot be used to find duplicate changes.
    EXPECT_EQ(a == b, 0);
}

// The uncut line has 27 characters up to the opening quote, 5000 of the name, then the closing
// quote and the newline, 5029 in all. The file gets the first 4095: the 27 and 4068 of the name.
// The cut therefore also loses the closing quote and the newline, while print to a stream has no
// such limit.
TEST(ChangeRecords, PrintToFileWritesTheLineCutToItsBuffer) {
    auto cls = loadClass(kOld);
    ASSERT_TRUE(cls);
    const std::string longName(5000, 'n');
    suRenameClass longLine(cls.get(), longName.c_str());
    suDeleteClass shortLine(cls.get());
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    longLine.printToFileP(f);
    const std::string cut = readFile(f);
    const std::string full = lineOf(longLine);
    EXPECT_EQ(cut.size(), 4095u);
    EXPECT_EQ(cut, full.substr(0, 4095));
    fclose(f);

    f = tmpfile();
    shortLine.printToFileP(f);
    // A line that fits arrives whole, with its newline.
    EXPECT_EQ(readFile(f), "Deleting schema class Old\n");
    fclose(f);
}

// ---- Effects over stored classes ---------------------------------------------------------------

// A and B persistent, each with two int32 members and one end of a
// bidirectional association.
const char kStored[] = R"(class s/A
base */fvObj
member i int32
member j int32
assoc fromB s/B inverse=toA
class s/B
base */fvObj
member k int32
member l int32
assoc toA s/A inverse=fromB
)";

// Each test gets a fresh directory and federation, so changes made by one cannot reach another.
// The tests work on it in a child process and judge it by the child's exit status and printed
// text; each _exit number marks the step that failed.
class ChangeEffects : public fvtest::TempDirTest {
protected:
    void SetUp() override {
        // An ASSERT inside makeFederation returns only from that helper. The wrapper makes SetUp
        // stop as well, so boot is not set for a federation that was not made.
        ASSERT_NO_FATAL_FAILURE(sutest::makeFederation(dir.path(), kStored));
        boot = dir.file("test.boot");
    }
    std::string boot;
};

TEST_F(ChangeEffects, KindsWithoutAnEffectSignalTheirLineAndChangeNothing) {
    // The child leaves through _exit, which does not flush stdio, so its output must be flushed by
    // hand first. It does not commit the transaction either.
    const fvtest::ChildResult r = fvtest::runInChild([&] {
        sutest::Session s(boot, fvcUpdate);
        ftiSchemaRef schema;
        ftiClassRef a;
        if (schema.find("s", fvcUpdate) != 1 || a.find("A", schema, 0, ftiAccessUPDATE) != 1)
            _exit(5);
        // The record describes Old while the handle is on the stored class A. The expected
        // messages say "Old::", which shows that their text comes from the record and not from the
        // handle.
        auto cls = loadClass(kOld);
        if (!cls) _exit(6);
        suMember *x = memberAt(*cls, 0), *y = memberAt(*cls, 1);
        suReorderMember reorder(cls.get(), y, x);
        suRetypeMember retype(cls.get(), x, ftiTypeINT8);
        suDeleteMember deleted(cls.get(), x);
        FILE *log = tmpfile();
        const unsigned before = a->memberCount();
        // The casts give the braced list a single element type; three different pointer types
        // would not compile here.
        for (suChange *c : {static_cast<suChange *>(&reorder), static_cast<suChange *>(&retype),
                            static_cast<suChange *>(&deleted)}) {
            // A recorder made anew in each round holds just the errors of that one effect call.
            fvtest::ErrorRecorder errors;
            const int result = c->effect(a, schema, log);
            printf("effect %d", result);
            for (const auto &e : errors.entries())
                printf(" [%u level %d: %s]", e.number, e.level, e.text.c_str());
            printf("\n");
        }
        // The plus flag prints an unchanged count as "+0". If a member were lost, the unsigned
        // difference would wrap and the cast to int would show it as -1. The empty quotes show
        // that these kinds write nothing to the log they are given.
        printf("log \"%s\" members %+d\n", readFile(log).c_str(), int(a->memberCount() - before));
        fflush(stdout);
        _exit(0);
    });
    ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.out << r.err;
    // The signalled text embeds the printed line together with its newline, which is why each
    // message breaks before ".  Processing terminated."
    EXPECT_EQ(r.out,
              "effect 0 [15036 level 2: libsu: No suChange::effect() method: Reordering schema "
              "class member Old::y to be after x\n.  Processing terminated.]\n"
              "effect 0 [15036 level 2: libsu: No suChange::effect() method: Changing type of "
              "schema class member Old::x to int8\n.  Processing terminated.]\n"
              "effect 0 [15036 level 2: libsu: No suChange::effect() method: Deleting schema "
              "class member Old::x\n.  Processing terminated.]\n"
              "log \"\" members +0\n");
}

// Members added to a new shape of A: the front for a null "after", the end
// for an "after" with id 0, just past the member with "after"'s id
// otherwise.
const char kAdded[] = R"(A
  basic
  0 0
  1 0 0 0 5 0 0
  {
    Basic
    public int32 first
    11 0 0 0

    Basic
    public int32 front
    12 0 0 0

    Basic
    public int32 last
    13 0 0 0

    Basic
    public int32 second
    14 0 0 0

    Basic
    public int32 noId
    0 0 0 0
  }
)";

TEST_F(ChangeEffects, AddedMembersGoWhereTheirAfterRecordSays) {
    const fvtest::ChildResult r = fvtest::runInChild([&] {
        sutest::Session s(boot, fvcUpdate);
        ftiSchemaRef schema;
        if (schema.find("s", fvcUpdate) != 1) _exit(5);
        unsigned number;
        {
            ftiClassRef a;
            if (a.find("A", schema, 0, ftiAccessREAD) != 1) _exit(6);
            // Only the number leaves this block, so the read handle on A is gone before a new
            // shape of the class is begun.
            number = a->classNumber();
        }
        ftiClassRef next;
        fpiVArray<unsigned> changed;
        // The new shape starts without members: the final listing holds the four added below and
        // none of the stored i, j and fromB.
        if (next.change(number, schema, changed) != 1) _exit(7);
        auto cls = loadClass(kAdded);
        if (!cls) _exit(8);
        suMember *first = memberAt(*cls, 0), *front = memberAt(*cls, 1), *last = memberAt(*cls, 2),
                 *second = memberAt(*cls, 3), *noId = memberAt(*cls, 4);
        FILE *log = tmpfile();
        const struct {
            suMember *member, *after;
        } steps[] = {{first, nullptr}, {front, nullptr}, {last, noId}, {second, front}};
        // Traced: first; then front, first; then front, first, last, because noId has id 0 and
        // means the end; then front, second, first, last, because front's id 12 is found and
        // second goes right behind it.
        for (const auto &step : steps) {
            suAddMember add(cls.get(), step.member, step.after);
            printf("%d ", add.effect(next, schema, log));
        }
        // The cast to int selects member by position. An unsigned argument selects by member id,
        // as the later tests do.
        for (unsigned i = 0; i < next->memberCount(); ++i)
            printf("%s/%u ", next->member(int(i)).memberName(), next->member(int(i)).memberID());
        printf("\n%s", readFile(log).c_str());
        fflush(stdout);
        _exit(0);
    });
    ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.out << r.err;
    // The four leading 1s are the results of the effects. The log names noId like any other
    // "after" member, although its id places nothing.
    EXPECT_EQ(r.out,
              "1 1 1 1 front/12 second/14 first/11 last/13 \n"
              "Adding schema class member A::first at the start\n"
              "Adding schema class member A::front at the start\n"
              "Adding schema class member A::last after noId\n"
              "Adding schema class member A::second after front\n");
}

// A bidirectional association added to a new shape of A: its other class
// and inverse member as the schema holds them.
TEST_F(ChangeEffects, AnAddedAssociationKeepsOnlyTheInverseTheSchemaHolds) {
    const fvtest::ChildResult r = fvtest::runInChild([&] {
        sutest::Session s(boot, fvcUpdate);
        ftiSchemaRef schema;
        if (schema.find("s", fvcUpdate) != 1) _exit(5);
        unsigned a = 0, b = 0, toA = 0;
        {
            ftiClassRef ha, hb;
            if (ha.find("A", schema, 0, ftiAccessREAD) != 1 ||
                hb.find("B", schema, 0, ftiAccessREAD) != 1)
                _exit(6);
            a = ha->classNumber();
            b = hb->classNumber();
            // The id of B's real member toA, so that the first case below is wrong in its class
            // number alone.
            toA = hb->member("toA").memberID();
        }
        // A number in this schema that none of its classes has.
        const unsigned missingClass = ftiBuildClassNumber(schema->schemaNumber(), 999);
        // The first case names a class that does not exist, the second an existing class B with a
        // member id it does not hold.
        const struct {
            const char *what;
            unsigned otherClass, otherMember;
        } cases[] = {{"no class", missingClass, toA}, {"no member", b, 77}};
        for (const auto &c : cases) {
            std::ostringstream text;
            // The base first: an association needs a persistent class.
            text << "A\n basic\n 0 0\n 1 0 0 0 2 0 0\n {\n Embedded\n : public fvObj\n 1001\n"
                 << " 1 0 0 0\n BiAssoc\n public fvHandle(B) toB <-> k\n"
                 << " 0\n 0 " << c.otherClass << "\n " << c.otherMember << " 1\n 0 0 0 0 0\n"
                 << " 9 0 0\n }\n";
            auto cls = loadClass(text.str());
            if (!cls) _exit(7);
            // Each round starts another new shape of A, so the association added by the first case
            // is not in the second.
            ftiClassRef next;
            fpiVArray<unsigned> changed;
            if (next.change(a, schema, changed) != 1) _exit(8);
            suAddMember base(cls.get(), memberAt(*cls, 0), nullptr);
            suAddMember add(cls.get(), memberAt(*cls, 1), memberAt(*cls, 0));
            const int done = base.effect(next, schema, nullptr) + add.effect(next, schema, nullptr);
            // Looks the association up by its member id 9 from the text above, not by position.
            ftiMember &m = next->member(unsigned(9));
            // The downcast below is valid only for a bidirectional association, so any other
            // member type ends the child with a diagnosis first.
            if (m.memberType() != ftiMemberBI_ASSOC) {
                printf("%s: %d, no association (toA %u)\n", c.what, done, toA);
                fflush(stdout);
                _exit(9);
            }
            ftiBiAssocDesc &d = static_cast<ftiBiAssocDesc &>(m);
            // Class numbers are turned into fixed words so that the expected text does not depend
            // on the numbers the schema gave out.
            printf("%s: %d class %s", c.what, done,
                   d.otherClass() == 0 ? "0" : (d.otherClass() == b ? "B" : "?"));
            if (d.otherClass() != 0) printf(" member %u", d.otherMember());
            printf("\n");
            fflush(stdout);
            // The shape must also be storable with its other end cleared.
            if (next.save() != 1) _exit(10);
        }
        fflush(stdout);
        _exit(0);
    });
    ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.out << r.err;
    // An unknown class clears the whole other end to 0. An unknown member clears only the member
    // and keeps B. Both effects still return 1 in each case, which makes the 2.
    EXPECT_EQ(r.out,
              "no class: 2 class 0\n"
              "no member: 2 class B member 0\n");
}

TEST_F(ChangeEffects, RenamesDeletionAndVisibilityReachTheStoredClass) {
    const fvtest::ChildResult r = fvtest::runInChild([&] {
        sutest::Session s(boot, fvcUpdate);
        ftiSchemaRef schema;
        if (schema.find("s", fvcUpdate) != 1) _exit(5);
        // i has the id of a stored member, while gone has id 42, which A does not hold. Each kind
        // of change is thus tried once on a member that is found and once on one that is not.
        auto rec = loadClass(
            "A\n basic\n 0 0\n 1 0 0 0 2 0 0\n {\n Basic\n public int32 i\n 1 0 0 0\n"
            " Basic\n public int32 gone\n 42 1 0 0\n }\n");
        if (!rec) _exit(6);
        suMember *i = memberAt(*rec, 0), *gone = memberAt(*rec, 1);
        FILE *log = tmpfile();
        {
            ftiClassRef a;
            if (a.find("A", schema, 0, ftiAccessUPDATE) != 1) _exit(7);
            suRenameMember renamed(rec.get(), i, "i", "count");
            suRenameMember missing(rec.get(), gone, "gone", "x");
            suChangeVisibility hidden(rec.get(), i, ftiVisPROTECTED);
            suChangeVisibility hiddenMissing(rec.get(), gone, ftiVisPROTECTED);
            const int r1 = renamed.effect(a, schema, log);
            const int r2 = missing.effect(a, schema, log);
            const int v1 = hidden.effect(a, schema, log);
            const int v2 = hiddenMissing.effect(a, schema, log);
            printf("rename %d %d visibility %d %d\n", r1, r2, v1, v2);
            // The class rename comes last on this handle; from here on the class is looked up as
            // A2.
            suRenameClass moved(rec.get(), "A2");
            printf("class rename %d\n", moved.effect(a, schema, log));
        }
        {
            ftiClassRef a2;
            if (a2.find("A2", schema, 0, ftiAccessREAD) != 1) _exit(8);
            // Fetched through a new handle and by id, which the rename left alone: member 1 now
            // answers with the new name and visibility.
            ftiMember &m = a2->member(unsigned(1));
            printf("A2 member 1: %s visibility %d\n", m.memberName(), int(m.visibility()));
        }
        {
            ftiClassRef b;
            if (b.find("B", schema, 0, ftiAccessUPDATE) != 1) _exit(9);
            // The record has no members, since the deletion works on the class as a whole.
            auto brec = loadClass("B\n basic\n 0 0\n 1 0 0 0 0 0 0\n {\n }\n");
            suDeleteClass deleted(brec.get());
            const int done = deleted.effect(b, schema, log);
            printf("delete %d marked %u\n", done, b->is_deleted());
        }
        ftiClassRef none;
        {
            // This lookup is meant to fail, so it runs in a quiet scope limited to the one call.
            const fpiQuietScope quiet;
            printf("B found %d\n", none.find("B", schema, 0, ftiAccessREAD));
        }
        printf("%s", readFile(log).c_str());
        fflush(stdout);
        _exit(0);
    });
    ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.out << r.err;
    // The log gets a line even for the two changes that returned 0, so a line in it does not prove
    // that the change took effect. The lines say A throughout, as the records were made from that
    // name.
    EXPECT_EQ(r.out,
              "rename 1 0 visibility 1 0\n"
              "class rename 1\n"
              "A2 member 1: count visibility 3\n"
              "delete 1 marked 1\n"
              "B found 0\n"
              "Renaming schema class member A::i \"count\"\n"
              "Renaming schema class member A::gone \"x\"\n"
              "Changing visibility of schema class member A::i to protected\n"
              "Changing visibility of schema class member A::gone to protected\n"
              "Renaming schema class A \"A2\"\n"
              "Deleting schema class B\n");
}

}  // namespace
