// Evolving stored classes (kinds 3 and 4): fdbps_driver processes on a
// federation made by fdbps_test_newfd, each run read back by a new process
// through the stored schema: the verdicts of one class, the refusals that
// change nothing, and the checks that follow a deleted or reshaped class to
// the classes that refer to, embed or derive from it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "fdbps.h"
#include "fdbps_model.h"
#include "fv.h"
#include "fvtest.h"
#include "schema/fti_class.h"
#include "schema/fti_number.h"
#include "schema/fti_schema.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A normal exit leaves its own code in status and a death by signal gives 128 plus the signal, so
// signal 11 reads as 139. The -1 stays only until runProgram fills the record in.
struct DriverRun {
    int status = -1;
    std::string out, err;
};

// Runs args[0] in a child process and collects its exit and both output streams. args[0] must be a
// path, because execv does not search PATH. The arguments are taken by value so that the lambda
// can hand out writable pointers into strings that live until the child is done.
DriverRun runProgram(std::vector<std::string> args) {
    const fvtest::ChildResult r = fvtest::runInChild([&] {
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(&a[0]);
        // execv finds the end of the argument list by this null pointer.
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails, since a successful call does not return. _exit ends the
        // child without running the exit handlers or flushing the stdio buffers it inherited from
        // the test process; 127 then shows up as the run's status.
        _exit(127);
    });
    DriverRun run;
    run.status = r.exited ? r.exitStatus : 128 + r.signal;
    run.out = r.out;
    run.err = r.err;
    return run;
}

// Runs body in a new process with the kernel started and the federation
// open in mode, inside a transaction that commits when body answers true;
// what body prints is the result ("failed ..." when the process failed).
std::string inKernel(const std::string &boot, fvMode mode, const std::function<bool()> &body) {
    const fvtest::ChildResult r = fvtest::runInChild([&] {
        // Each step that can fail leaves with its own code, 3 to 6; the parent turns any of them
        // into the "failed " prefix.
        if (fvInit(64, 200, 2000, 0) != 1 || fvNoLock() != 1) _exit(3);
        fvTrans t;
        if (t.start(fvcNoOpen) != 1) _exit(4);
        fpiHandle<fvFDObj> fd;
        if (fd.open(boot.c_str(), mode) != 1) _exit(5);
        const bool keep = body();
        // _exit below does not flush stdio, so without this line the printed result would be lost.
        // It comes before the commit, so what was printed is still returned, after "failed ", when
        // the commit fails.
        fflush(stdout);
        if (keep && t.commit() != 1) _exit(6);
        // A body that answers false has its transaction rolled back but the process still exits
        // with 0. The readers below use this: false means nothing to commit, not an error.
        if (!keep) t.abort(fvcClearHandles);
        _exit(0);
    });
    // The prefix keeps a failed process from passing for a result: shapeOf gives 0 for it, and
    // comparisons with an expected text do not match.
    return r.exited && r.exitStatus == 0 ? r.out : "failed " + r.err + r.out;
}

// One stored class (newest shape) as a new process reads it: "shape N
// number C flags F" and a line per member "KIND NAME VISIBILITY ..." with
// what its kind holds; "no class" when it is not stored by that name.
std::string readClass(const std::string &boot, const char *schemaName, const char *className) {
    // Reading in a new process means the answer comes from what was committed, not from anything
    // the test process or the driver held in memory. The texts are compared whole in many tests,
    // so a change to this format touches their expectations.
    return inKernel(boot, fvcRead, [&] {
        ftiSchemaRef schema;
        ftiClassRef c;
        const fpiQuietScope quiet;
        if (schema.find(schemaName, fvcRead) != 1 ||
            c.find(className, schema, 0, ftiAccessREAD) != 1) {
            printf("no class\n");
            return false;
        }
        // The flags are packed into one number, flag 0 as 1 and flag 1 as 2, so both set would
        // print "flags 3". The vtable tests look for "flags 1" and "flags 0". The class name is
        // not printed, which lets the rename test compare the text before and after.
        printf("shape %u number %u flags %u\n", c->shapeNumber(), c->classNumber(),
               (c->testFlag(0) ? 1u : 0u) | (c->testFlag(1) ? 2u : 0u));
        // Members are printed in stored order; the test of swapped members depends on it.
        for (int i = 0; i < int(c->memberCount()); i++) {
            ftiMember &m = c->member(i);
            // A base class entry has an empty name, so its line shows two spaces in a row, as in
            // "2  1 shape=... super=1": kind 2, no name, visibility 1.
            printf("%d %s %d", m.memberType(), m.memberName(), m.visibility());
            switch (m.memberType()) {
            case ftiMemberBASIC: {
                auto &b = static_cast<ftiBasicDesc &>(m);
                printf(" base=%d size=%u", b.baseType(), b.arraySize());
                break;
            }
            case ftiMemberEMBEDDED: {
                auto &e = static_cast<ftiEmbeddedDesc &>(m);
                printf(" shape=%u super=%u", e.embeddedShape(), e.isSuperClass());
                break;
            }
            case ftiMemberOID:
                printf(" short=%u", static_cast<ftiOidDesc &>(m).isShortOid());
                break;
            // Other kinds, such as methods, get just the three common columns.
            default: break;
            }
            printf("\n");
        }
        return false;
    });
}

// The master schema object's version and its change summary: "version V"
// and "summary V protected P,.. verification S,.." or "no summary".
std::string readSummary(const std::string &boot) {
    return inKernel(boot, fvcRead, [&] {
        ftiSchemaRef star;
        // Nothing has been printed here, so the caller gets an empty text.
        if (star.find("*", fvcRead) != 1) return false;
        fpiHandle<ftmSchema> master = star->toSystemSchema(fvcRead);
        printf("version %u\n", master->schemaVersion());
        // Asked first, because a federation with no pending upgrade has no summary object to open.
        if (!master->exist_toChangeSummary()) {
            printf("no summary\n");
            return false;
        }
        fpiHandle<ftmSchemaChange> s = master->toChangeSummary(fvcRead);
        // Both arrays come back as pointers that this code deletes below. Either may be null,
        // which the loops test before asking for a size; a null or empty array prints just its
        // heading.
        fpiTVArray<unsigned> *p = s->protected_classes();
        fpiTVArray<unsigned> *v = s->verification_classes();
        printf("summary %u protected", s->schema_version());
        // The first number follows a space and later ones a comma, so 7 and 9 print as " protected
        // 7,9".
        for (unsigned i = 0; p && i < p->size(); i++) printf("%s%u", i ? "," : " ", (*p)[i]);
        printf(" verification");
        for (unsigned i = 0; v && i < v->size(); i++) printf("%s%u", i ? "," : " ", (*v)[i]);
        printf("\n");
        delete p;
        delete v;
        return false;
    });
}

// Takes the text of readSummary, which must begin with "version ". strtoul stops at the line end,
// so "version 12\nno summary\n" gives 12.
unsigned versionOf(const std::string &summary) {
    return unsigned(strtoul(summary.c_str() + strlen("version "), nullptr, 10));
}

// Gives each test a federation and the steps to work on it: store a first description, drive an
// evolution, then read the result back. The driver and the readers share nothing but the boot file
// path, so what one sees of the other has gone through the database.
class Evolve : public fvtest::TempDirTest {
protected:
    // A fatal assertion returns only from the function it stands in. The wrapper passes the
    // failure on, here and around the helpers in the tests, so that a test does not go on with a
    // half-made federation.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(newFederation()); }
    // A new empty federation in a directory of its own; boot names it.
    void newFederation() {
        // The counter gives a test that calls this again a new directory, fd1 and then fd2; mkdir
        // would fail on one that exists.
        const std::string where = dir.file("fd" + std::to_string(++federations));
        ASSERT_EQ(mkdir(where.c_str(), 0700), 0) << where;
        const DriverRun made = runProgram({FDBPS_NEWFD_PATH, where});
        ASSERT_EQ(made.status, 0) << made.err;
        // Set last, so boot moves to the new federation only once it has been made.
        boot = where + "/test.boot";
    }
    // Writes the description to a file of its own and runs the driver on it with the given kind.
    // The status is left to the caller, because many tests expect a refusal with status 1.
    DriverRun drive(int kind, const std::string &description) {
        const std::string file = dir.file("d" + std::to_string(++runs) + ".txt");
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the driver opens it.
        std::ofstream(file) << description;
        return runProgram({FDBPS_DRIVER_PATH, boot, std::to_string(kind), file, "--nolock"});
    }
    // Stores the description with kind 1; a failure ends the test.
    void store(const std::string &description) {
        const DriverRun r = drive(1, description);
        ASSERT_EQ(r.status, 0) << description << r.out << r.err;
    }
    // The value of "type S/C N" in a run's output (-1: none).
    static long typeOf(const DriverRun &r, const std::string &cls) {
        // The space after the class name keeps a search for s/A from stopping at a longer name
        // such as s/AB.
        const std::string key = "type " + cls + " ";
        const size_t at = r.out.find(key);
        // A missing line gives -1 while shapeOf gives 0 for a missing class, so comparing the two
        // fails even when both are absent.
        return at == std::string::npos ? -1 : strtol(r.out.c_str() + at + key.size(), nullptr, 10);
    }
    // Anything that does not start with "shape ", such as "no class" or "failed ...", gives 0.
    // Tests that compare two shapes for equality need a check against 0 as well, or two missing
    // classes would look the same.
    static unsigned shapeOf(const std::string &read) {
        return read.compare(0, 6, "shape ") == 0 ? unsigned(strtoul(read.c_str() + 6, nullptr, 10))
                                                 : 0;
    }
    // Appends a method member to the newest shape of a stored class, as a
    // class compiled with a method description has it.
    void addMethod(const char *schemaName, const char *className, const char *method) {
        // Done through the kernel and not through a description, in an update transaction of its
        // own. A false answer aborts it and leaves the text empty, which the assertion below
        // catches.
        const std::string done = inKernel(boot, fvcUpdate, [&] {
            ftiSchemaRef schema;
            ftiClassRef c;
            if (schema.find(schemaName, fvcUpdate) != 1 ||
                c.find(className, schema, 0, ftiAccessUPDATE) != 1)
                return false;
            ftiMethodDesc m(method, 0, ftiVisPUBLIC, 0, 0);
            // Inserting before the position equal to the member count appends. The change is made
            // on the handle's class and is followed by save before the transaction commits.
            if (c->_insertBefore(int(c->memberCount()), m, 0) != 1 || c.save() != 1) return false;
            printf("added\n");
            return true;
        });
        // The text must match exactly: a failed commit would give "failed " before "added" and be
        // caught here too.
        ASSERT_EQ(done, "added\n");
    }
    std::string boot;
    // Both counters only go up during a test, so description files stay apart even when the
    // federation changes.
    int runs = 0, federations = 0;
};

// The starting class of most tests. Its first nine characters are exactly "class s/A"; the type
// number test cuts them off with substr(9) to put a type= option in their place, so the header
// must keep that length.
const char kPlain[] = R"(class s/A
base */fvObj
member i int32
member j int16
)";

// ---- The verdict of one class ------------------------------------------------------------

TEST_F(Evolve, VerdictsOfOneClassDecideBetweenANewShapeAndNoChange) {
    // Each case starts from kPlain in a new federation, so the outcome depends on one description
    // and not on the cases before it. Warnings leave the exit status at 0; whether a shape was
    // made is seen by comparing shape numbers.
    const struct Case {
        const char *what;
        int kind;
        const char *description;
        bool newShape;
        std::vector<std::string> said;  // warnings and errors, each a line of the output
        std::vector<std::string> notSaid;
    } cases[] = {
        {"nothing changed", 3, kPlain, false, {}, {"warning:", "error:"}},
        {"two members swapped",
         3,
         "class s/A\nbase */fvObj\nmember j int16\nmember i int32\n",
         true,
         {"warning: Members/Bases of class s/A have changed their order."},
         {"error:"}},
        {"a member removed",
         4,
         "class s/A\nbase */fvObj\nmember i int32\n",
         true,
         {"warning: Primitive member s/A::j has been deleted."},
         {"error:"}},
        {"a vtable added",
         3,
         "class s/A vtable\nbase */fvObj\nmember i int32\nmember j int16\n",
         true,
         {"warning: A Virtual Table pointer has been added to s/A class."},
         {"error:"}},
    };
    for (const Case &c : cases) {
        ASSERT_NO_FATAL_FAILURE(newFederation());
        ASSERT_NO_FATAL_FAILURE(store(kPlain));
        const unsigned before = shapeOf(readClass(boot, "s", "A"));
        const DriverRun r = drive(c.kind, c.description);
        EXPECT_EQ(r.status, 0) << c.what << r.out << r.err;
        // The added line end makes the text match up to the end of the output line, so a longer
        // message does not pass.
        for (const std::string &line : c.said) EXPECT_THAT(r.out, HasSubstr(line + "\n")) << c.what;
        for (const std::string &text : c.notSaid)
            EXPECT_THAT(r.out, Not(HasSubstr(text))) << c.what;
        const std::string after = readClass(boot, "s", "A");
        EXPECT_EQ(shapeOf(after) != before, c.newShape) << c.what << after;
        // The driver prints a type line for an unchanged class too, and it must name the shape
        // that is now the newest.
        EXPECT_EQ(typeOf(r, "s/A"), long(shapeOf(after))) << c.what;
    }
}

// Two evolutions in a row on one class: the first must carry the vtable flag over to the new
// shape, the second must clear it.
TEST_F(Evolve, SwappedMembersAreStoredInTheirNewOrderAndAVtableCanGoAgain) {
    ASSERT_NO_FATAL_FAILURE(
        store("class s/A vtable\nbase */fvObj\nmember i int32\nmember j int16\n"));
    const DriverRun swapped = drive(
        3, "class s/A vtable\nbase */fvObj\nmember j int16\nmember i int32\n");
    ASSERT_EQ(swapped.status, 0) << swapped.out;
    std::string read = readClass(boot, "s", "A");
    // Compares positions in the printed text, where members stand in stored order. If j were
    // missing, find would give npos, the largest value, and the check would fail as well.
    EXPECT_LT(read.find("1 j "), read.find("1 i ")) << read;
    EXPECT_THAT(read, HasSubstr("flags 1\n")) << read;

    // Keeps the member order of the first evolution, so the vtable is the only difference from the
    // stored shape.
    const DriverRun dropped = drive(3, "class s/A\nbase */fvObj\nmember j int16\nmember i int32\n");
    ASSERT_EQ(dropped.status, 0) << dropped.out;
    EXPECT_THAT(dropped.out,
                HasSubstr("warning: Virtual Table pointer has been removed from s/A class.\n"));
    read = readClass(boot, "s", "A");
    EXPECT_THAT(read, HasSubstr("flags 0\n")) << read;
}

TEST_F(Evolve, AClassNotStoredIsAddedWithItsEntriesBesideAnUnchangedOne) {
    ASSERT_NO_FATAL_FAILURE(store(kPlain));
    const std::string before = readClass(boot, "s", "A");
    const unsigned version = versionOf(readSummary(boot));
    // s/A is described exactly as stored and s/N derives from it, so the run has one class to add
    // and one to leave alone.
    const DriverRun r = drive(4, std::string(kPlain) + "class s/N\nbase s/A\nmember n float64\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("warning: The class s/N has been added.\n"));
    const std::string read = readClass(boot, "s", "N");
    // The base entry of s/N must hold the shape number of s/A as stored, since s/A got no new
    // shape.
    EXPECT_THAT(read, HasSubstr("2  1 shape=" + std::to_string(shapeOf(before)) + " super=1\n"));
    EXPECT_THAT(read, HasSubstr("1 n 1 base="));
    EXPECT_EQ(typeOf(r, "s/N"), long(shapeOf(read)));
    EXPECT_EQ(readClass(boot, "s", "A"), before);
    // Nothing deleted, nothing to verify: no change summary.
    EXPECT_EQ(readSummary(boot), "version " + std::to_string(version + 1) + "\nno summary\n");
}

TEST_F(Evolve, TheAbstractRootNeverChangesShapeForItsVtable) {
    ASSERT_NO_FATAL_FAILURE(store("class */fvAbstractObj\nmember k int32\n"));
    const unsigned before = shapeOf(readClass(boot, "*", "fvAbstractObj"));
    // shapeOf gives 0 for a class that is not found, and the last check would then pass by
    // comparing 0 with 0.
    ASSERT_NE(before, 0u);
    // The vtable word is the only difference. For a class such as s/A the same change makes a new
    // shape and a warning; here neither may appear.
    const DriverRun r = drive(3, "class */fvAbstractObj vtable\nmember k int32\n");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, Not(HasSubstr("Virtual Table")));
    EXPECT_EQ(shapeOf(readClass(boot, "*", "fvAbstractObj")), before);
}

TEST_F(Evolve, ARenamedClassKeepsItsShapeAndAnswersToItsNewNameOnly) {
    ASSERT_NO_FATAL_FAILURE(store(kPlain));
    const std::string before = readClass(boot, "s", "A");
    // prev= names the stored class and the name after "class" is the new one. The members are the
    // same, so this run renames and nothing else.
    const DriverRun r = drive(3,
                              "class s/B prev=A\nbase */fvObj\nmember i int32\nmember j int16\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, Not(HasSubstr("error:")));
    // The whole text can be compared, shape and class numbers included, because readClass does not
    // print the name.
    EXPECT_EQ(readClass(boot, "s", "B"), before);
    EXPECT_EQ(readClass(boot, "s", "A"), "no class\n");
    EXPECT_EQ(typeOf(r, "s/B"), long(shapeOf(before)));

    // Renamed and changed: the new shape is made under the old name and
    // renamed with the class.
    const DriverRun changed = drive(
        3, "class s/C prev=B\nbase */fvObj\nmember i int32\nmember j int16\nmember k int8\n");
    ASSERT_EQ(changed.status, 0) << changed.out << changed.err;
    const std::string read = readClass(boot, "s", "C");
    EXPECT_NE(shapeOf(read), shapeOf(before));
    EXPECT_THAT(read, HasSubstr("1 k 1 base="));
    EXPECT_EQ(typeOf(changed, "s/C"), long(shapeOf(read)));
    EXPECT_EQ(readClass(boot, "s", "B"), "no class\n");
}

TEST_F(Evolve, AnAskedTypeNumberTheSchemaHasNotGivenOutMakesANewShapeOfThatNumber) {
    ASSERT_NO_FATAL_FAILURE(store(kPlain));
    const unsigned first = shapeOf(readClass(boot, "s", "A"));
    ASSERT_NE(first, 0u);

    // The number the class already has is given out: nothing to do.
    const std::string same = "class s/A type=" + std::to_string(first) +
                             std::string(kPlain).substr(9);
    // The text cut from kPlain starts with a line end, so the header becomes "class s/A type=N"
    // and the base and member lines follow unchanged.
    DriverRun r = drive(3, same);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_THAT(r.out, Not(HasSubstr("Explicitly")));
    EXPECT_EQ(shapeOf(readClass(boot, "s", "A")), first);

    // The schema has not reached this number yet. If s/A had shape 1000001, the run would ask for
    // 1000011 and must get exactly that.
    const unsigned wanted = first + 10;
    const std::string ahead = "class s/A type=" + std::to_string(wanted) +
                              std::string(kPlain).substr(9);
    r = drive(3, ahead);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_THAT(r.out, HasSubstr("warning: Explicitly evolving class s/A to shape number " +
                                 std::to_string(wanted) + " though physically unchanged.\n"));
    EXPECT_EQ(typeOf(r, "s/A"), long(wanted));
    EXPECT_EQ(shapeOf(readClass(boot, "s", "A")), wanted);

    // The schema's counter moved past the number taken.
    r = drive(3, "class s/A\nbase */fvObj\nmember i int32\nmember j int16\nmember k int8\n");
    EXPECT_EQ(r.status, 0) << r.out;
    // Checks for a greater number and not for an exact one. A counter left behind would give a
    // number below the one taken and could later hand out that number again.
    EXPECT_GT(shapeOf(readClass(boot, "s", "A")), wanted);
}

TEST_F(Evolve, AStoredMethodNoEntryNamesIsReportedWithoutANewShape) {
    ASSERT_NO_FATAL_FAILURE(store(kPlain));
    ASSERT_NO_FATAL_FAILURE(addMethod("s", "A", "m"));
    const unsigned before = shapeOf(readClass(boot, "s", "A"));
    // The description has no entry for m, and nothing else differs. The error line is printed, yet
    // the status stays 0 and the shape stays the same.
    const DriverRun r = drive(3, kPlain);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("error: Internal Error: Unknown member type in class s/A.\n"));
    EXPECT_EQ(shapeOf(readClass(boot, "s", "A")), before);
}

TEST_F(Evolve, TheDeletedMemberSearchStopsOnceTheCountsAgree) {
    // Both cases drop j from a class that also has the method m. What differs is the number of
    // entries described, and whether m gets its "Unknown member type" message shows how far the
    // search went.
    const struct {
        const char *what;
        const char *description;
        bool methodSeen;
    } cases[] = {
        // One entry fewer than the physical members: j is found missing
        // and the search goes on to the method.
        {"j removed", "class s/A\nbase */fvObj\nmember i int32\n", true},
        // Two entries claim i: once j is counted missing the counts agree
        // and the method after it is not looked at.
        {"i twice", "class s/A\nbase */fvObj\nmember i int32\nmember i int32\n", false},
    };
    for (const auto &c : cases) {
        // The first case may reshape s/A, so the second needs a new federation.
        ASSERT_NO_FATAL_FAILURE(newFederation());
        ASSERT_NO_FATAL_FAILURE(store(kPlain));
        ASSERT_NO_FATAL_FAILURE(addMethod("s", "A", "m"));
        const DriverRun r = drive(3, c.description);
        EXPECT_THAT(r.out, HasSubstr("warning: Primitive member s/A::j has been deleted.\n"))
            << c.what;
        EXPECT_EQ(r.out.find("Unknown member type") != std::string::npos, c.methodSeen) << c.what;
    }
}

// ---- Refusals ----------------------------------------------------------------------------------

TEST_F(Evolve, RefusedRunsReportAndChangeNothing) {
    // All cases run on this one federation. Since none may change it, each starts from the same
    // state, and the texts read here serve as the expected result for all of them.
    ASSERT_NO_FATAL_FAILURE(store(kPlain));
    const std::string before = readClass(boot, "s", "A");
    const std::string summary = readSummary(boot);
    // The shape number of s/A, which the schema has given out, so asking for it for a new class
    // s/N must be refused.
    const std::string type = std::to_string(shapeOf(before));
    const struct Case {
        const char *what;
        int kind;
        std::string description;
        std::vector<std::string> errors;  // the last is the phase's failure
    } cases[] = {
        {"a rename from a class not stored",
         3,
         "class s/Q prev=Nope\nbase */fvObj\n",
         {"Changing the name of a class  from s/Nope to Q failed. A class found with the "
          "existing class named Nope.",
          "Evolution Phase Failed - no persistent data changed"}},
        {"a deletion of a class not stored",
         4,
         "delete s/Nope\n",
         {"Dropping class  s/Nope failed. Could not find it in the schema",
          "Evolution Phase Failed - no persistent data changed"}},
        {"a deletion of a class with members",
         3,
         "delete s/A\nmember i int32\nmember j int16\n",
         {"Attempt to delete a class s/A with existing members",
          "Evolution Phase Failed - no persistent data changed"}},
        {"a new class with a taken number",
         3,
         std::string(kPlain) + "class s/N type=" + type + "\nbase */fvObj\n",
         {"Attempt to add class s/N with an existing type number (" + type + ")",
          "Evolution Phase Failed - no persistent data changed"}},
        {"a member change that is refused",
         3,
         "class s/A\nbase */fvObj\nmember i charptr\nmember j int16\n",
         {"Evolution Phase Failed - no persistent data changed"}},
        {"a change next to a refused class",
         3,
         "class s/A\nbase */fvObj\nmember i int32\nmember j int16\nmember k int8\n"
         "class s/Q prev=Nope\nbase */fvObj\n",
         {"Evolution Phase Failed - no persistent data changed"}},
    };
    // The last case matters most: its change to s/A is valid by itself, yet it must not be stored
    // because s/Q in the same run is refused. A run is stored whole or not at all.
    for (const Case &c : cases) {
        const DriverRun r = drive(c.kind, c.description);
        EXPECT_EQ(r.status, 1) << c.what << r.out;
        for (const std::string &e : c.errors)
            EXPECT_THAT(r.out, HasSubstr("error: " + e + "\n")) << c.what;
        // Three views of the state: the existing class, the class that one case tries to add, and
        // the schema version with its summary.
        EXPECT_EQ(readClass(boot, "s", "A"), before) << c.what;
        EXPECT_EQ(readClass(boot, "s", "N"), "no class\n") << c.what;
        EXPECT_EQ(readSummary(boot), summary) << c.what;
    }
}

TEST_F(Evolve, AnEvolutionWhoseCommitFailsLeavesTheSchemaAsItWas) {
    ASSERT_NO_FATAL_FAILURE(store(kPlain));
    const std::string before = readClass(boot, "s", "A"), summary = readSummary(boot);
    const std::string file = dir.file("failing.txt");
    std::ofstream(file) << "class s/A\nbase */fvObj\nmember i int32\n";
    // Started without drive, which has no way to pass the extra option. The description is a
    // change that kind 4 accepts in the first test, so the refusal comes from the commit.
    const DriverRun r = runProgram(
        {FDBPS_DRIVER_PATH, boot, "4", file, "--nolock", "--fail-commit"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_THAT(r.out, HasSubstr("error: Commit Failed - no persistent data changed\n"));
    EXPECT_EQ(readClass(boot, "s", "A"), before);
    EXPECT_EQ(readSummary(boot), summary);
}

// ---- Across classes ------------------------------------------------------------------------

TEST_F(Evolve, AClassStillReferredToIsDeletedOnlyWhenItsReferrerChangesInTheSameRun) {
    ASSERT_NO_FATAL_FAILURE(store(
        std::string(kPlain) + "class s/R\nbase */fvObj\nmember k int32\nmember r ref class=s/A\n"));
    const unsigned version = versionOf(readSummary(boot));
    // Nothing in this run mentions s/R, so its reference must be found through the stored schema.
    DriverRun r = drive(3, "delete s/A\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, HasSubstr("error: Deleting class s/A unsuccessful because of the existence "
                                 "of reference/association in s/R class\n"));
    EXPECT_THAT(readClass(boot, "s", "A"), HasSubstr("shape "));

    // Describing s/R without the member r removes the last reference in the same run, which lets
    // the deletion through.
    r = drive(3, "delete s/A\nclass s/R\nbase */fvObj\nmember k int32\n");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("warning: The class s/A has been deleted.\n"));
    EXPECT_THAT(r.out, HasSubstr("warning: Object refrence s/R::r has been deleted.\n"));
    EXPECT_EQ(readClass(boot, "s", "A"), "no class\n");
    EXPECT_THAT(readClass(boot, "s", "R"), Not(HasSubstr(" r ")));
    // One step for both runs together: the refused one does not count, and the other counts once
    // though it changes two classes.
    EXPECT_EQ(versionOf(readSummary(boot)), version + 1);
}

// s/R refers to s/B and not to s/A, but an s/A object is also an s/B, so a stored reference in s/R
// may lead to one. Deleting s/A therefore concerns s/R without any member that names it.
const char kBaseReferred[] = R"(class s/B
base */fvObj
member b int32
class s/A
base s/B
member a int32
class s/R
base */fvObj
member r ref class=s/B
)";

TEST_F(Evolve, DeletingAClassWhoseBaseIsReferredToNeedsTheUpgradeFlagAndLeavesASummary) {
    ASSERT_NO_FATAL_FAILURE(store(kBaseReferred));
    // Read now, because s/A can no longer be read by name once it is deleted. The summary is
    // expected to list this number as protected.
    const unsigned aNumber = shapeOf(readClass(boot, "s", "A"));
    const unsigned rShape = shapeOf(readClass(boot, "s", "R"));
    const std::string before = readSummary(boot);
    ASSERT_THAT(before, HasSubstr("no summary"));

    DriverRun r = drive(3, "delete s/A\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, HasSubstr("error: Attempt to delete class s/A failed because it is "
                                 "indirectly referenced in class s/R. The -upgrade flag is "
                                 "required for this operation. \n"));
    EXPECT_EQ(readSummary(boot), before);

    r = drive(4, "delete s/A\n");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("warning: Deleting s/A class requires validating the references "
                                 "and associations in class s/R. An upgrade application is "
                                 "required before accessing objects in this class.\n"));
    // The summary carries the version that the run itself made: from version 3 the text would
    // begin "version 4\nsummary 4 protected".
    const unsigned version = versionOf(before) + 1;
    EXPECT_EQ(readSummary(boot), "version " + std::to_string(version) + "\nsummary " +
                                     std::to_string(version) + " protected " +
                                     std::to_string(aNumber) + " verification " +
                                     std::to_string(rShape) + "\n");

    // While the summary is pending: the upgrade flag is refused, and a
    // class it protects may not change without it.
    r = drive(4, "class s/R\nbase */fvObj\nmember r ref class=s/B\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, HasSubstr("error: Cannot use -upgrade flag while there exist pending "
                                 "changes. Run the upgrade application before attempting to "
                                 "evolve your schema.\n"));
    // Adds the member k, so it is a real change of a class on the verification list, and kind 3 is
    // refused as well.
    r = drive(3, "class s/R\nbase */fvObj\nmember r ref class=s/B\nmember k int32\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, HasSubstr("error: Attempt to evolve a class s/R that has been previously "
                                 "evolved with -upgrade. You need to run the upgrade application "
                                 "before evolving the class.\n"));
    // Unchanged, it passes.
    r = drive(3, "class s/R\nbase */fvObj\nmember r ref class=s/B\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(shapeOf(readClass(boot, "s", "R")), rShape);
    // The run without changes must leave the pending summary in place, still with its old version.
    EXPECT_THAT(readSummary(boot), HasSubstr("summary " + std::to_string(version)));
}

// A chain for following a change: s/P is embedded in s/A, s/A is embedded in s/C and is the base
// of s/D. A new shape of s/P changes all the others.
const char kEmbedded[] = R"(class s/P
member x int32
class s/A
base */fvObj
member p embedded class=s/P
class s/C
base */fvObj
member a embedded class=s/A
class s/D
base s/A
member d int32
)";

TEST_F(Evolve, AReshapedClassDrawsInEveryDescribedClassThatEmbedsItTransitively) {
    ASSERT_NO_FATAL_FAILURE(store(kEmbedded));
    // Only this text differs from what is stored; the three below repeat the stored descriptions
    // and serve to bring their classes into the run.
    const std::string p = "class s/P\nmember x int32\nmember y int32\n";
    const std::string a = "class s/A\nbase */fvObj\nmember p embedded class=s/P\n";
    const std::string c = "class s/C\nbase */fvObj\nmember a embedded class=s/A\n";
    const std::string d = "class s/D\nbase s/A\nmember d int32\n";
    const unsigned version = versionOf(readSummary(boot));
    // Each entry leaves out one class that is needed. With p alone s/A is missing; with s/A
    // present, the search goes on from it and finds s/C or s/D missing.
    const struct {
        std::string description;
        std::string error;
    } refused[] = {{p, "Changes to Class s/P affect s/A "},
                   {p + a + d, "Changes to Class s/A affect s/C "},
                   {p + a + c, "Changes to Class s/A affect s/D "}};
    for (const auto &x : refused) {
        const DriverRun r = drive(3, x.description);
        EXPECT_EQ(r.status, 1) << x.error;
        EXPECT_THAT(r.out, HasSubstr("error: " + x.error + "\n"));
    }
    EXPECT_EQ(versionOf(readSummary(boot)), version);

    // The order fixes the indexes used below: 0 is s/P, 1 is s/A, 2 is s/C and 3 is s/D.
    const char *names[] = {"P", "A", "C", "D"};
    unsigned before[4], after[4];
    for (int k = 0; k < 4; k++) before[k] = shapeOf(readClass(boot, "s", names[k]));
    const DriverRun r = drive(3, p + a + c + d);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string read[4];
    for (int k = 0; k < 4; k++) {
        read[k] = readClass(boot, "s", names[k]);
        after[k] = shapeOf(read[k]);
        EXPECT_NE(after[k], before[k]) << names[k];
    }
    // A new shape is not enough: each embedding must point to the new shape of what it holds. s/A
    // points to after[0], and s/C and s/D both point to after[1].
    EXPECT_THAT(read[1], HasSubstr("2 p 1 shape=" + std::to_string(after[0]) + " super=0\n"));
    EXPECT_THAT(read[2], HasSubstr("2 a 1 shape=" + std::to_string(after[1]) + " super=0\n"));
    EXPECT_THAT(read[3], HasSubstr("2  1 shape=" + std::to_string(after[1]) + " super=1\n"));
    EXPECT_EQ(versionOf(readSummary(boot)), version + 1);

    // Described again as stored, nothing changes: not even the version.
    const DriverRun again = drive(3, p + a + c + d);
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(versionOf(readSummary(boot)), version + 1);
    EXPECT_EQ(shapeOf(readClass(boot, "s", "C")), after[2]);
}

TEST_F(Evolve, ADerivedClassDeletedBeforeDoesNotHoldItsBaseBack) {
    ASSERT_NO_FATAL_FAILURE(
        store("class s/B\nbase */fvObj\nmember b int32\n"
              "class s/D\nbase s/B\nmember d int32\n"));
    const std::string b = "class s/B\nbase */fvObj\nmember b int32\nmember c int32\n";
    DriverRun r = drive(3, b);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, HasSubstr("error: Changes to Class s/B affect s/D \n"));
    // Describing s/D with another base in the same run does not help here, unlike the class that
    // merely refers to a deleted one: the deletion is refused as long as s/D is stored as derived.
    r = drive(3, "delete s/B\nclass s/D\nbase */fvObj\nmember d int32\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, HasSubstr("error: Deleting class s/B unsuccessful because of the existence "
                                 "of embedding/derived class s/D \n"));

    r = drive(3, "delete s/D\n");
    ASSERT_EQ(r.status, 0) << r.out;
    // The same description that was refused at the start; the deletion of s/D in between is what
    // makes it pass.
    r = drive(3, b);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_THAT(readClass(boot, "s", "B"), HasSubstr("1 c 1 base="));
}

TEST_F(Evolve, ABidirectionalAssociationIsDroppedOnlyWithItsOtherClassInTheRun) {
    // x and y are the two ends of one association, each naming the other as its inverse.
    ASSERT_NO_FATAL_FAILURE(
        store("class s/A\nbase */fvObj\nmember i int32\nassoc x s/B inverse=y\n"
              "class s/B\nbase */fvObj\nassoc y s/A inverse=x\n"));
    const std::string before = readClass(boot, "s", "A");
    // Drops x and does not mention s/B, whose y would be left without its inverse. The run must
    // stop instead of changing one end alone.
    const DriverRun r = drive(3, "class s/A\nbase */fvObj\nmember i int32\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, HasSubstr("error: Could not find the schema of the other class (s/B) in "
                                 "association in the current run.\n"));
    EXPECT_EQ(readClass(boot, "s", "A"), before);
}

// In "*" only user classes (shapes from 1000000) count: a kernel class of
// the same name, marked deleted, does not make a user class deleted.
TEST_F(Evolve, PreviouslyDeletedClassesAreFoundByNameAndInTheDefaultSchemaAmongUserClassesOnly) {
    const std::string made = inKernel(boot, fvcUpdate, [&] {
        ftiSchemaRef star, s;
        if (star.find("*", fvcUpdate) != 1 || s.create("s") != 1) return false;
        // Low lies under the limit for user classes and High above it, both marked deleted; Kept
        // is above it but not marked. Gone is marked in s, where the number limit does not apply.
        const struct {
            ftiSchemaRef *schema;
            const char *name;
            unsigned number;
            bool deleted;
        } classes[] = {{&star, "Low", 5000, true},
                       {&star, "High", ftiSchemaZeroFirstNumber + 7, true},
                       {&star, "Kept", ftiSchemaZeroFirstNumber + 8, false},
                       {&s, "Gone", 0, true}};
        for (const auto &c : classes) {
            ftiClassRef r;
            // The class is saved first, because the mark is put on through a second handle that
            // finds it by name.
            if (r.create(c.name, *c.schema, c.number, 0) != 1 || r.save() != 1) return false;
            ftiClassRef d;
            if (c.deleted && (d.find(c.name, *c.schema, 0, ftiAccessUPDATE) != 1 ||
                              d.mark_deleted(*c.schema) != 1))
                return false;
        }
        printf("made\n");
        return true;
    });
    ASSERT_EQ(made, "made\n");
    const std::string answers = inKernel(boot, fvcRead, [&] {
        // The last two keys have no class behind them: Other was not made in s, and no schema t
        // was made.
        for (const char *key : {"*/Low", "*/High", "*/Kept", "s/Gone", "s/Other", "t/Gone"}) {
            const std::string k = key;
            internal_class record(k.substr(k.find('/') + 1).c_str(),
                                  k.substr(0, k.find('/')).c_str());
            printf("%s=%d ", key, wasPreviouslyDeleted(&record) ? 1 : 0);
        }
        return false;
    });
    // Low gives 0 although it is marked, because 5000 is below 1000000. The text ends in a space
    // because each answer is printed with one after it.
    EXPECT_EQ(answers, "*/Low=0 */High=1 */Kept=0 s/Gone=1 s/Other=0 t/Gone=0 ");
}

}  // namespace
