// Renames run again: a schema source keeps the previous name of a renamed
// member, association or class, so the evolution after the one that
// applied the rename describes it again with the same previous name. The
// stored class then has the new name only, and the second run must find
// nothing to do: no new shape, the member ids kept, the schema version
// alone. fdbps_driver processes on a federation made by fdbps_test_newfd;
// each outcome is read back by a new process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fv.h"
#include "fvtest.h"
#include "schema/fti_class.h"
#include "schema/fti_schema.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct DriverRun {
    int status = -1;
    std::string out, err;
};

DriverRun runProgram(std::vector<std::string> args) {
    const fvtest::ChildResult r = fvtest::runInChild([&] {
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    });
    DriverRun run;
    run.status = r.exited ? r.exitStatus : 128 + r.signal;
    run.out = r.out;
    run.err = r.err;
    return run;
}

// Runs body in a new process with the federation open for reading; what
// body prints is the result ("failed ..." when the process failed).
std::string inKernel(const std::string &boot, const std::function<void()> &body) {
    const fvtest::ChildResult r = fvtest::runInChild([&] {
        if (fvInit(64, 200, 2000, 0) != 1 || fvNoLock() != 1) _exit(3);
        fvTrans t;
        if (t.start(fvcNoOpen) != 1) _exit(4);
        fpiHandle<fvFDObj> fd;
        if (fd.open(boot.c_str(), fvcRead) != 1) _exit(5);
        body();
        fflush(stdout);
        t.abort(fvcClearHandles);
        _exit(0);
    });
    return r.exited && r.exitStatus == 0 ? r.out : "failed " + r.err + r.out;
}

// The newest shape of a stored class as a new process reads it: "shape N
// number C" and a line per member "KIND NAME id=ID vis=V"; "no class" when
// the schema has no class of that name.
std::string readClass(const std::string &boot, const char *schemaName, const char *className) {
    return inKernel(boot, [&] {
        ftiSchemaRef schema;
        ftiClassRef c;
        const fpiQuietScope quiet;
        if (schema.find(schemaName, fvcRead) != 1 ||
            c.find(className, schema, 0, ftiAccessREAD) != 1) {
            printf("no class\n");
            return;
        }
        printf("shape %u number %u\n", c->shapeNumber(), c->classNumber());
        for (int i = 0; i < int(c->memberCount()); i++) {
            ftiMember &m = c->member(i);
            printf("%d %s id=%u vis=%d\n", m.memberType(), m.memberName(), m.memberID(),
                   m.visibility());
        }
    });
}

// The schema version kept in the master schema object.
std::string readVersion(const std::string &boot) {
    return inKernel(boot, [&] {
        ftiSchemaRef star;
        if (star.find("*", fvcRead) != 1) return;
        fpiHandle<ftmSchema> master = star->toSystemSchema(fvcRead);
        printf("version %u\n", master->schemaVersion());
    });
}

class RenameRerun : public fvtest::TempDirTest {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(newFederation()); }
    void newFederation() {
        const std::string where = dir.file("fd" + std::to_string(++federations));
        ASSERT_EQ(mkdir(where.c_str(), 0700), 0) << where;
        const DriverRun made = runProgram({FDBPS_NEWFD_PATH, where});
        ASSERT_EQ(made.status, 0) << made.err;
        boot = where + "/test.boot";
    }
    DriverRun drive(int kind, const std::string &description) {
        const std::string file = dir.file("d" + std::to_string(++runs) + ".txt");
        std::ofstream(file) << description;
        return runProgram({FDBPS_DRIVER_PATH, boot, std::to_string(kind), file, "--nolock"});
    }
    // Every line of a run's output that starts with prefix, in order.
    static std::string linesOf(const std::string &out, const std::string &prefix) {
        std::string lines;
        size_t at = 0;
        while (at < out.size()) {
            size_t end = out.find('\n', at);
            if (end == std::string::npos) end = out.size();
            if (out.compare(at, prefix.size(), prefix) == 0)
                lines += out.substr(at, end - at) + "\n";
            at = end + 1;
        }
        return lines;
    }
    std::string boot;
    int runs = 0, federations = 0;
};

// A stored schema; a run that renames; the same run again; the classes
// whose reading must not change between the two runs (their names after
// the rename) and what the first run's reading must show.
struct Rename {
    const char *what;
    std::string stored, renaming;
    std::vector<const char *> classes;
    std::vector<std::string> renamedReads;
};

// The description a schema source keeps after the rename: the previous
// name stays.
const Rename kRenames[] = {
    {"a data member",
     "class s/A\nbase */fvObj\nmember i int32\nmember j int16\nmember k int8\n",
     "class s/A\nbase */fvObj\nmember i int32\nmember jj int16 prev=j\nmember k int8\n",
     {"A"},
     {" jj id="}},
    {"a data member renamed and made private",
     "class s/A\nbase */fvObj\nmember i int32\nmember j int16\n",
     "class s/A\nbase */fvObj\nmember i int32\nmember jj int16 access=private prev=j\n",
     {"A"},
     {" jj id="}},
    {"an inline and a non-inline association",
     "class s/A\nbase */fvObj\nmember i int32\nassoc x s/B inline\nassoc y s/B many\n"
     "class s/B\nbase */fvObj\nmember q int32\n",
     "class s/A\nbase */fvObj\nmember i int32\nassoc xx s/B inline prev=x\n"
     "assoc yy s/B many prev=y\n"
     "class s/B\nbase */fvObj\nmember q int32\n",
     {"A", "B"},
     {" xx id=", " yy id="}},
    // The renamed class is a base of D, the class of R's reference and of
    // E's embedded member, and the other end of R's association.
    {"a class",
     "class s/A\nbase */fvObj\nmember i int32\n"
     "class s/D\nbase s/A\nmember d int32\n"
     "class s/R\nbase */fvObj\nmember r ref class=s/A\nassoc to s/A\n"
     "class s/E\nbase */fvObj\nmember e embedded class=s/A\n",
     "class s/A2 prev=A\nbase */fvObj\nmember i int32\n"
     "class s/D\nbase s/A2\nmember d int32\n"
     "class s/R\nbase */fvObj\nmember r ref class=s/A2\nassoc to s/A2\n"
     "class s/E\nbase */fvObj\nmember e embedded class=s/A2\n",
     {"A2", "D", "R", "E"},
     {"1 i id="}},
    // D's base A replaced by B, which derives directly from A.
    {"a replaced base class",
     "class s/A\nbase */fvObj\nmember i int32\n"
     "class s/B\nbase s/A\nmember j int32\n"
     "class s/D\nbase s/A\nmember d int32\n",
     "class s/D\nbase s/B prev=A\nmember d int32\n"
     "class s/A\nbase */fvObj\nmember i int32\n"
     "class s/B\nbase s/A\nmember j int32\n",
     {"D", "A", "B"},
     {"1 d id="}},
    {"a class and its member",
     "class s/A\nbase */fvObj\nmember i int32\nmember j int16\n",
     "class s/A2 prev=A\nbase */fvObj\nmember i int32\nmember jj int16 prev=j\n",
     {"A2"},
     {" jj id="}},
};

TEST_F(RenameRerun, TheSecondRunOfAnAppliedRenameChangesNothing) {
    for (int kind : {3, 4})
        for (const Rename &c : kRenames) {
            const std::string what = std::string(c.what) + " (kind " + std::to_string(kind) + ")";
            ASSERT_NO_FATAL_FAILURE(newFederation());
            const DriverRun stored = drive(1, c.stored);
            ASSERT_EQ(stored.status, 0) << what << stored.out << stored.err;

            const DriverRun first = drive(kind, c.renaming);
            ASSERT_EQ(first.status, 0) << what << "\n" << first.out << first.err.substr(0, 2000);
            std::vector<std::string> reads;
            for (const char *cls : c.classes) reads.push_back(readClass(boot, "s", cls));
            for (const std::string &shown : c.renamedReads)
                EXPECT_THAT(reads[0], HasSubstr(shown)) << what;
            const std::string version = readVersion(boot);
            ASSERT_THAT(version, HasSubstr("version ")) << what;

            const DriverRun again = drive(kind, c.renaming);
            EXPECT_EQ(again.status, 0) << what << again.out << again.err;
            EXPECT_THAT(again.out, Not(HasSubstr("error:"))) << what;
            EXPECT_THAT(again.out, Not(HasSubstr("deleted"))) << what;
            EXPECT_THAT(again.out, Not(HasSubstr("added"))) << what;
            for (size_t i = 0; i < c.classes.size(); i++)
                EXPECT_EQ(readClass(boot, "s", c.classes[i]), reads[i])
                    << what << " " << c.classes[i];
            EXPECT_EQ(readVersion(boot), version) << what;
            // The caller is handed the same type numbers and association
            // words as after the run that renamed.
            EXPECT_EQ(linesOf(again.out, "type "), linesOf(first.out, "type ")) << what;
            EXPECT_EQ(linesOf(again.out, "assoc "), linesOf(first.out, "assoc ")) << what;
        }
}

// The matching under the new name is only for a previous name the stored
// class no longer has: while it has both, the rename is still refused, and
// a rerun that also changes the renamed member is judged as that change.
TEST_F(RenameRerun, ThePreviousNameStillDecidesWhileTheStoredClassHasIt) {
    const DriverRun stored = drive(
        1, "class s/A\nbase */fvObj\nmember i int32\nmember j int16\nmember jj int16\n");
    ASSERT_EQ(stored.status, 0) << stored.out << stored.err;
    const std::string before = readClass(boot, "s", "A");
    const DriverRun onto = drive(
        3, "class s/A\nbase */fvObj\nmember i int32\nmember jj int16 prev=j\n");
    EXPECT_EQ(onto.status, 1) << onto.out;
    EXPECT_THAT(onto.out, HasSubstr("error: Could not change the member name from j to jj. A "
                                    "member already exists with the same name\n"));
    EXPECT_EQ(readClass(boot, "s", "A"), before);

    ASSERT_NO_FATAL_FAILURE(newFederation());
    ASSERT_EQ(drive(1, "class s/A\nbase */fvObj\nmember i int32\nmember j int16\n").status, 0);
    const std::string renaming =
        "class s/A\nbase */fvObj\nmember i int32\nmember jj int16 prev=j\n";
    ASSERT_EQ(drive(3, renaming).status, 0);
    const std::string renamed = readClass(boot, "s", "A");
    ASSERT_THAT(renamed, HasSubstr(" jj id="));
    const std::string id = renamed.substr(renamed.find(" jj id=") + 7,
                                          renamed.find(' ', renamed.find(" jj id=") + 7) -
                                              renamed.find(" jj id=") - 7);
    // Widened on the rerun: the member keeps its id in the new shape.
    const DriverRun widened = drive(
        4, "class s/A\nbase */fvObj\nmember i int32\nmember jj int32 prev=j\n");
    ASSERT_EQ(widened.status, 0) << widened.out << widened.err;
    EXPECT_THAT(widened.out, Not(HasSubstr("deleted")));
    EXPECT_THAT(widened.out, Not(HasSubstr("added")));
    const std::string read = readClass(boot, "s", "A");
    EXPECT_NE(read.substr(0, read.find('\n')), renamed.substr(0, renamed.find('\n')));
    EXPECT_THAT(read, HasSubstr(" jj id=" + id + " "));
}

// End to end: items stored in the first shape, their member b and their
// associations next (inline) and peer renamed, the same description run again, then a member
// added under an asked-for shape number; an application of that shape
// reads every value and link stored before the renames. The application
// is built with the association words the back end hands back, so each
// run must hand back the words of before.
TEST_F(RenameRerun, ObjectsStoredBeforeTheRenamesKeepTheirValuesAndLinks) {
    const std::string shape1 = std::to_string((16u << 16) | 60u);
    const std::string shape2 = std::to_string((16u << 16) | 70u);
    // One-way to-one association words, numbers 16/80 and 16/81.
    const std::string word = "0x1c100050", mateWord = "0x1c100051";
    const DriverRun stored = drive(1, "class s/Item type=" + shape1 +
                                          "\nbase */fvObj\nmember a int32\nmember b int32\n"
                                          "assoc next s/Item inline slot=" +
                                          word + "\nassoc peer s/Item slot=" + mateWord + "\n");
    ASSERT_EQ(stored.status, 0) << stored.out << stored.err;
    ASSERT_THAT(stored.out, HasSubstr("type s/Item " + shape1 + "\n"));
    ASSERT_THAT(stored.out, HasSubstr("assoc s/Item::next " + word + "\n"));
    ASSERT_THAT(stored.out, HasSubstr("assoc s/Item::peer " + mateWord + "\n"));
    const std::string ids = dir.file("ids.txt");
    const DriverRun written = runProgram({ITEMS_V1_PATH, boot, "write", ids});
    ASSERT_EQ(written.status, 0) << written.out << written.err;

    const std::string renamed =
        "\nbase */fvObj\nmember a int32\nmember bb int32 prev=b\n"
        "assoc link s/Item inline prev=next\n"
        "assoc mate s/Item prev=peer\n";
    for (int run = 0; run < 2; run++) {
        const DriverRun r = drive(4, "class s/Item" + renamed);
        ASSERT_EQ(r.status, 0) << run << r.out << r.err;
        EXPECT_THAT(r.out, HasSubstr("type s/Item " + shape1 + "\n")) << run;
        EXPECT_THAT(r.out, HasSubstr("assoc s/Item::link " + word + "\n")) << run;
        EXPECT_THAT(r.out, HasSubstr("assoc s/Item::mate " + mateWord + "\n")) << run;
    }
    const DriverRun added = drive(4, "class s/Item type=" + shape2 + renamed +
                                         "member c int32 default=7\n");
    ASSERT_EQ(added.status, 0) << added.out << added.err;
    EXPECT_THAT(added.out, Not(HasSubstr("deleted")));
    EXPECT_THAT(added.out, HasSubstr("type s/Item " + shape2 + "\n"));
    EXPECT_THAT(added.out, HasSubstr("assoc s/Item::link " + word + "\n"));
    EXPECT_THAT(added.out, HasSubstr("assoc s/Item::mate " + mateWord + "\n"));

    const DriverRun read = runProgram({ITEMS_V2_PATH, boot, "read", ids});
    EXPECT_EQ(read.status, 0) << read.out << read.err;
    EXPECT_THAT(read.out, HasSubstr("read 100 items, 0 mismatches"));
}

}  // namespace
