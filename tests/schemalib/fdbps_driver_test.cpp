// Whole schema-compiler runs: fdbps_driver processes on a real federation
// (made by fdbps_test_newfd, locking off), each run read back by a new
// process through the stored schema's class handles.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "fv.h"
#include "fdbps.h"
#include "fdbps_driver.h"
#include "fdbps_model.h"
#include "fvtest.h"
#include "schema/fti_class.h"
#include "schema/fti_number.h"
#include "schema/fti_schema.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// What one program run left behind. The tests look for error lines and type numbers in out, and
// for the FVDDL information lines in err. The status stays -1 until a run has filled it in.
struct DriverRun {
    int status = -1;
    std::string out, err;
};

// Runs a program with its arguments, its output captured.
DriverRun runProgram(std::vector<std::string> args) {
    const fvtest::ChildResult r = fvtest::runInChild([&] {
        // execv wants writable, null-terminated strings and a null pointer after the last one. The
        // pointers refer to the strings in args, which must not be changed or moved between here
        // and the call.
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails, for example on a wrong path. The value 127 sets this
        // apart from the 0 and 1 the tests expect from the driver, and _exit avoids running the
        // test program's own exit handlers in the child.
        _exit(127);
    });
    DriverRun run;
    // A run ended by a signal gets 128 plus its number, so signal 11 becomes 139 and cannot pass
    // for a normal result of 0 or 1.
    run.status = r.exited ? r.exitStatus : 128 + r.signal;
    run.out = r.out;
    run.err = r.err;
    return run;
}

// What a new process reads of one stored class (newest version): a line
// "class SHAPE NUMBER TYPE UNDEFINED FLAGS VERSION" and one line per member
// "KIND NAME ID VISIBILITY ..." with the kind's fields.
std::string readClass(const std::string &boot, const char *schemaName, const char *className) {
    // The lookup happens in a forked child, so the kernel is started there and not in the test
    // process, and each call sees what earlier runs committed. The exit codes 3 to 5 mark the step
    // that failed. The caller gets any of them as a text that starts with "failed".
    const fvtest::ChildResult r = fvtest::runInChild([&] {
        if (fvInit(64, 200, 2000, 0) != 1 || fvNoLock() != 1) _exit(3);
        fvTrans t;
        if (t.start(fvcRead) != 1) _exit(4);
        fpiHandle<fvFDObj> fd;
        if (fd.open(boot.c_str(), fvcRead) != 1) _exit(5);
        ftiSchemaRef schema;
        ftiClassRef c;
        // A schema or class that is not there is an answer and not a failure: it is printed and
        // the child exits with 0. Tests compare against these exact texts to show that a refused
        // run stored nothing.
        if (schema.find(schemaName, fvcRead) != 1) {
            printf("no schema\n");
            // _exit does not flush stdio buffers, so without this the printed line would be lost.
            fflush(stdout);
            _exit(0);
        }
        if (c.find(className, schema, 0, ftiAccessREAD) != 1) {
            printf("no class\n");
            fflush(stdout);
            _exit(0);
        }
        printf("schema %u\n", schema->schemaNumber());
        // The two class flags are packed into one number, flag 0 as 1 and flag 1 as 2. A line
        // ending in "2 0 1 2" thus reads as type 2, defined, flag 0 set, version 2.
        printf("class %u %u %d %u %u %d\n", c->shapeNumber(), c->classNumber(), c->classType(),
               c->isUndefined(), (c->testFlag(0) ? 1u : 0u) | (c->testFlag(1) ? 2u : 0u),
               c->versionNumber());
        for (int i = 0; i < int(c->memberCount()); i++) {
            ftiMember &m = c->member(i);
            printf("%d '%s' %u %d", m.memberType(), m.memberName(), m.memberID(), m.visibility());
            // The member type decides which descriptor class the reference is cast to. The
            // static_casts do no check of their own, so every case label must stay paired with its
            // class.
            switch (m.memberType()) {
            case ftiMemberBASIC: {
                auto &b = static_cast<ftiBasicDesc &>(m);
                printf(" base=%d size=%u", b.baseType(), b.arraySize());
                break;
            }
            case ftiMemberEMBEDDED: {
                auto &e = static_cast<ftiEmbeddedDesc &>(m);
                printf(" shape=%u super=%u size=%u", e.embeddedShape(), e.isSuperClass(),
                       e.arraySize());
                break;
            }
            case ftiMemberOID: {
                auto &o = static_cast<ftiOidDesc &>(m);
                ftiClassRef r;
                // The referenced class may not be found. The quiet scope covers the lookup to the
                // end of this block, and a failed find shows as "?" in the line.
                const fpiQuietScope quiet;
                printf(" class=%s short=%u size=%u",
                       r.find(o.referencedClass()) == 1 ? r->className() : "?", o.isShortOid(),
                       o.arraySize());
                break;
            }
            case ftiMemberVARRAY_BASIC: {
                auto &v = static_cast<ftiVArrayBasicDesc &>(m);
                printf(" element=%d esize=%u vsize=%u", v.elementType(), v.elementArraySize(),
                       v.varrayArraySize());
                break;
            }
            case ftiMemberVARRAY_OID: {
                auto &v = static_cast<ftiVArrayOidDesc &>(m);
                ftiClassRef r;
                const fpiQuietScope quiet;
                printf(" class=%s short=%u",
                       r.find(v.referencedClass()) == 1 ? r->className() : "?", v.isShortOid());
                break;
            }
            case ftiMemberUNI_ASSOC:
            case ftiMemberBI_ASSOC: {
                // One-way and two-way ends share the word and the other class. Only a two-way end
                // is then cast further for its direction and the id of its inverse.
                auto &a = static_cast<ftiAssocDesc &>(m);
                printf(" word=0x%08x other=%u", a.encodedAssocNum(), a.otherClass());
                if (m.memberType() == ftiMemberBI_ASSOC) {
                    auto &b = static_cast<ftiBiAssocDesc &>(m);
                    printf(" dir=%d inverse=%u", b.direction(), b.otherMember());
                    fpiHandle<ftiMemberPersist> stored;
                    ftiClassRef other;
                    const fpiQuietScope quiet;
                    // The inverse's name is kept with the persistent member, in the scope of the
                    // other class, so both have to be opened before it can be read. If either
                    // fails, the named= field is left out. If there is no name, it reads "-".
                    if (c->getMemberPersistByPosition(i, stored) == 1 &&
                        other.find(a.otherClass()) == 1) {
                        const char *n = stored.getObjName(other.handle());
                        printf(" named=%s", n ? n : "-");
                    }
                }
                break;
            }
            // Member kinds without a case get a line with only the common fields.
            default: break;
            }
            printf("\n");
        }
        fflush(stdout);
        _exit(0);
    });
    return r.exited && r.exitStatus == 0 ? r.out : "failed " + r.err;
}

// Each test gets a federation of its own in a temporary directory, so type numbers and stored
// classes do not carry over between tests. Within a test, successive drive() calls work on the
// same federation, which is how the evolution cases are built up.
class Driver : public fvtest::TempDirTest {
protected:
    void SetUp() override {
        // The federation has to exist before the first drive(). The assertion in SetUp keeps the
        // test body from running without it.
        const DriverRun made = runProgram({FDBPS_NEWFD_PATH, dir.path()});
        ASSERT_EQ(made.status, 0) << made.err;
        boot = dir.file("test.boot");
    }
    // Passing extra replaces the default list and does not add to it, so callers that want another
    // switch repeat --nolock themselves.
    DriverRun drive(int kind, const std::string &description,
                    std::vector<std::string> extra = {"--nolock"}) {
        // The counter gives each run a description file of its own, d1.txt, d2.txt and so on,
        // which stay in the directory until the test ends.
        const std::string file = dir.file("d" + std::to_string(++runs) + ".txt");
        // The stream is a temporary, destroyed at the end of the statement. This closes the file,
        // so its content is on disk before the driver starts.
        std::ofstream(file) << description;
        std::vector<std::string> args{FDBPS_DRIVER_PATH, boot, std::to_string(kind), file};
        args.insert(args.end(), extra.begin(), extra.end());
        return runProgram(args);
    }
    // The value of "type S/C N" in a run's output (-1: none).
    static long typeOf(const DriverRun &r, const std::string &cls) {
        // The blank at the end of the key keeps s/A from matching a longer class name that begins
        // the same way.
        const std::string key = "type " + cls + " ";
        const size_t at = r.out.find(key);
        return at == std::string::npos ? -1 : strtol(r.out.c_str() + at + key.size(), nullptr, 10);
    }
    std::string boot;
    int runs = 0;
};

// Several tests edit this text by searching it. "dims=3" and "class s/A" must each stay findable,
// and vr must remain the last line, since some cases append further members to class A. Fwd is
// left undefined on purpose so that r is a forward reference.
const char kClassA[] = R"(# a persistent class with every kind of member
class s/E
member x int32
class s/A
base */fvObj
member i int32
member h int16 dims=3
member r ref class=s/Fwd
member e embedded class=s/E
member vi int32 collection=1
member vr ref collection=1 class=*/fvObj
)";

TEST_F(Driver, Kind1StoresANewClassThatANewProcessReadsBack) {
    const DriverRun r = drive(1, kClassA);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, Not(HasSubstr("error:")));
    // One forward reference, one information line.
    EXPECT_THAT(r.err,
                HasSubstr("FVDDL: You have declared the forward reference `r' to class `Fwd'\n"
                          "\tRemember to process the DDL file that contains class `Fwd'\n"));
    const long a = typeOf(r, "s/A"), e = typeOf(r, "s/E");
    ASSERT_GT(a, 0);
    ASSERT_GT(e, 0);

    const std::string eRead = readClass(boot, "s", "E");
    std::istringstream eLines(eRead);
    std::string line;
    std::getline(eLines, line);
    // Skips the seven characters of "schema " at the start of the first line.
    const unsigned schemaNumber = unsigned(strtoul(line.c_str() + 7, nullptr, 10));
    // The upper 16 bits of a type number are the schema number and the lower 16 the number within
    // that schema. For example, 0x100005 is number 5 in schema 16.
    EXPECT_EQ(unsigned(a) >> 16, schemaNumber) << eRead;
    EXPECT_NE(schemaNumber, 0u);

    const std::string read = readClass(boot, "s", "A");
    std::ostringstream expected;
    // Members come in the order of the description. The base class takes id 1, so i starts at 2
    // and vr ends at 7. A plain member reads size=0 while dims=3 reads size=3, and the first
    // version of a class has the same shape and class number.
    expected << "schema " << schemaNumber << "\n"
             << "class " << a << " " << a << " 2 0 0 1\n"
             << "2 '' 1 1 shape=1001 super=1 size=0\n"
             << "1 'i' 2 1 base=6 size=0\n"
             << "1 'h' 3 1 base=4 size=3\n"
             << "8 'r' 4 1 class=Fwd short=0 size=0\n"
             << "2 'e' 5 1 shape=" << e << " super=0 size=0\n"
             << "3 'vi' 6 1 element=6 esize=0 vsize=0\n"
             << "5 'vr' 7 1 class=fvObj short=0\n";
    EXPECT_EQ(read, expected.str());
    // The referenced class exists only as a placeholder.
    EXPECT_THAT(readClass(boot, "s", "Fwd"), HasSubstr(" 1 0 1\n"));
}

// Describing the stored classes again without a change must leave everything alone. The forward
// reference to Fwd is reported only by the run that stored it, although Fwd is still undefined.
TEST_F(Driver, Kind0RerunFindsNoChangesAndGivesTheSameNumbers) {
    const DriverRun first = drive(1, kClassA);
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    const DriverRun again = drive(0, kClassA);
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_THAT(again.err, HasSubstr("FVDDL: No changes detected - no persistent data changed\n"));
    EXPECT_THAT(again.err, Not(HasSubstr("forward reference")));
    EXPECT_EQ(typeOf(again, "s/A"), typeOf(first, "s/A"));
    EXPECT_EQ(typeOf(again, "s/E"), typeOf(first, "s/E"));
    // The same with the kernel started by the caller.
    const DriverRun started = drive(0, kClassA, {"--kernel", "--nolock"});
    ASSERT_EQ(started.status, 0) << started.out << started.err;
    EXPECT_EQ(typeOf(started, "s/A"), typeOf(first, "s/A"));
}

// Each refused run reports why and leaves the stored schema as it was.
TEST_F(Driver, RefusedRunsReportAndChangeNothing) {
    const DriverRun first = drive(1, kClassA);
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    // Taken once before the loop. Each refused run must leave class A equal to this text, so the
    // cases also cannot influence each other.
    const std::string before = readClass(boot, "s", "A");
    struct Case {
        const char *what;
        int kind;
        std::string description;
        std::vector<std::string> errors;
    };
    const std::string withB = std::string(kClassA) + "class s/B\nbase */fvObj\nmember b int8\n";
    std::string resized = kClassA;
    resized.replace(resized.find("dims=3"), 6, "dims=4");
    // Every list ends with the comparison phase failing, whatever the cause. The first two cases
    // depend on the kind as well as on the description: adding a class is refused under kind 0,
    // and a changed array size under kind 1.
    const Case cases[] = {
        {"an added class under kind 0",
         0,
         withB,
         {"Aborting - attempt to add class s/B",
          "Comparison Phase Failed - no persistent data changed"}},
        {"a changed size under kind 1",
         1,
         resized,
         {"Aborting - compare failed for class s/A - mismatch of data members - members at the "
          "same position differ",
          "Comparison Phase Failed - no persistent data changed"}},
        {"a default for a VArray",
         1,
         std::string(kClassA) + "member w int32 collection=1 default=3\n",
         {"Could not specify a default value for the VArray member name w.",
          "Comparison Phase Failed - no persistent data changed"}},
        {"a class named twice",
         1,
         std::string(kClassA) + "class s/E\nmember x int32\n",
         {"Internal Error: Class already in table - s/E",
          "Comparison Phase Failed - no persistent data changed"}},
        {"a kind out of range",
         9,
         kClassA,
         {"Internal Error: Bad evolution kind - 9",
          "Comparison Phase Failed - no persistent data changed"}},
    };
    for (const Case &c : cases) {
        const DriverRun r = drive(c.kind, c.description);
        EXPECT_EQ(r.status, 1) << c.what;
        // The expected lines are joined into one string, so they must appear directly after each
        // other in the order listed.
        std::string expected;
        for (const auto &e : c.errors) expected += "error: " + e + "\n";
        EXPECT_THAT(r.out, HasSubstr(expected)) << c.what;
        EXPECT_EQ(readClass(boot, "s", "A"), before) << c.what;
    }
    // B was offered only by the kind 0 case. Its absence shows that the refused run did not store
    // the new class either.
    EXPECT_EQ(readClass(boot, "s", "B"), "no class\n");
}

TEST_F(Driver, Kind2VersionsAClassThatGainedAVtableAndKind5ReplacesInPlace) {
    const DriverRun first = drive(1, kClassA);
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    std::string withVtable = kClassA;
    // Adds the word vtable to the heading of A, whose nine characters "class s/A" are replaced.
    // The members stay the same, so the vtable is the only reason for a new version.
    withVtable.replace(withVtable.find("class s/A"), 9, "class s/A vtable");
    const DriverRun versioned = drive(2, withVtable);
    ASSERT_EQ(versioned.status, 0) << versioned.out << versioned.err;
    EXPECT_THAT(versioned.err,
                HasSubstr("FVDDL: Versioning class s/A due to loss or gain of a vtable\n"));
    // Kind 2 keeps the old version and gives the new one another type number. The kind 5 run below
    // differs in that it must answer with the same number again.
    EXPECT_NE(typeOf(versioned, "s/A"), typeOf(first, "s/A"));
    const std::string read = readClass(boot, "s", "A");
    EXPECT_THAT(read, HasSubstr(" 2 0 1 2\n")) << read;  // own vtable, version 2

    // Replacing in place: the shape number stays, the members change.
    std::string resized = withVtable;
    // Built on the description with the vtable, which is the stored form by now. Starting from
    // kClassA would mix the loss of the vtable into the size change.
    resized.replace(resized.find("dims=3"), 6, "dims=4");
    const DriverRun replaced = drive(5, resized);
    ASSERT_EQ(replaced.status, 0) << replaced.out << replaced.err;
    EXPECT_THAT(replaced.err, HasSubstr("FVDDL: Replacing - compare failed for class s/A"));
    EXPECT_EQ(typeOf(replaced, "s/A"), typeOf(versioned, "s/A"));
    EXPECT_THAT(readClass(boot, "s", "A"), HasSubstr("1 'h' 3 1 base=4 size=4\n"));
}

TEST_F(Driver, AMissingFederationFailsWithItsMessage) {
    // Points the driver at a boot file that was never created. The federation made in SetUp stays
    // unused.
    boot = dir.file("none.boot");
    const DriverRun r = drive(1, kClassA);
    EXPECT_EQ(r.status, 1);
    // Drops whatever follows from the first "type " on. If there is no such line, find gives npos
    // and substr returns the whole output.
    EXPECT_EQ(r.out.substr(0, r.out.find("type ")),
              "error: The Federated Database " + boot +
                  " does not exist - run fvnewfd\n"
                  "error: Comparison Phase Failed - no persistent data changed\n");
}

// The missing schema afterwards shows that its creation belongs to the same transaction as the
// class, so neither outlives the failed commit.
TEST_F(Driver, AFailedCommitFailsTheRunAndLeavesTheSchema) {
    const DriverRun r = drive(1, kClassA, {"--nolock", "--fail-commit"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("error: Commit Failed - no persistent data changed\n"));
    EXPECT_EQ(readClass(boot, "s", "A"), "no schema\n");
}

// The lines of a readClass output that describe members named name.
std::string memberLine(const std::string &read, const std::string &name) {
    std::istringstream lines(read);
    for (std::string line; std::getline(lines, line);)
        if (line.find(" '" + name + "' ") != std::string::npos) return line;
    return "";
}

// P is stored first with an inverse in a class that does not exist yet, and Q follows in a run of
// its own. The second run has to find the waiting end through the recorded inverse name and give
// its own end the same association number.
TEST_F(Driver, BidirectionalEndsStoredInTwoSessionsShareOneNumber) {
    const DriverRun first = drive(1, "class s/P\nbase */fvObj\nassoc toQ s/Q inverse=toP\n");
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    EXPECT_THAT(first.err,
                HasSubstr("FVDDL: You have declared the forward association `toQ' to the "
                          "class `Q'\n\tRemember to process the DDL file that contains "
                          "the class `Q'\n"));
    const std::string p1 = memberLine(readClass(boot, "s", "P"), "toQ");
    // The first end: direction 0, the inverse's name recorded in Q's scope.
    EXPECT_THAT(p1, HasSubstr(" dir=0 inverse=0 named=toP")) << p1;

    const DriverRun second = drive(1, "class s/Q\nbase */fvObj\nassoc toP s/P inverse=toQ\n");
    ASSERT_EQ(second.status, 0) << second.out << second.err;
    const std::string q = memberLine(readClass(boot, "s", "Q"), "toP");
    // P is read again after the second run, since the text read before it shows only the state
    // with a single end.
    const std::string p2 = memberLine(readClass(boot, "s", "P"), "toQ");
    // The first quote followed by a blank closes the member name, and the id starts two characters
    // later.
    const unsigned toQid = unsigned(strtoul(p2.c_str() + p2.find("' ") + 2, nullptr, 10));
    EXPECT_THAT(q, HasSubstr(" dir=1 inverse=" + std::to_string(toQid))) << q;
    // Both ends carry one number, ends 1 and 2; the second end's word is
    // handed back.
    const unsigned long qWord = strtoul(q.c_str() + q.find("word=") + 5, nullptr, 16);
    const unsigned long pWord = strtoul(p2.c_str() + p2.find("word=") + 5, nullptr, 16);
    // The low 26 bits of a word hold the association number and the two bits above them the end.
    // In 0x0800007b the number is 0x7b, or 123, and the end is 2.
    EXPECT_EQ(qWord & 0x3FFFFFF, pWord & 0x3FFFFFF) << p2 << "\n" << q;
    EXPECT_EQ((qWord >> 26) & 3, 2u);
    char handed[64];
    snprintf(handed, sizeof handed, "assoc s/Q::toP 0x%08lx\n", qWord);
    EXPECT_THAT(second.out, HasSubstr(handed));
}

// peer names itself as its inverse, so one member serves as both ends and gets direction 2. link
// arrives with a word already chosen by the caller: end 2 in that word gives direction 1, and its
// number 123 must be kept instead of a new one being drawn.
TEST_F(Driver, SelfInverseAndCallerNumberedAssociations) {
    const DriverRun r = drive(
        1,
        "class s/S\nbase */fvObj\nassoc peer s/S inverse=peer\n"
        "class s/T\nbase */fvObj\nassoc link s/S inverse=back slot=0x0800007b\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(memberLine(readClass(boot, "s", "S"), "peer"), HasSubstr(" dir=2 "));
    const std::string link = memberLine(readClass(boot, "s", "T"), "link");
    EXPECT_THAT(link, HasSubstr(" dir=1 ")) << link;
    const unsigned long word = strtoul(link.c_str() + link.find("word=") + 5, nullptr, 16);
    EXPECT_EQ(word & 0x3FFFFFF, 123u) << link;
    // A word the caller set is left as it was.
    EXPECT_THAT(r.out, HasSubstr("assoc s/T::link 0x0800007b\n"));
}

TEST_F(Driver, AnInverseThatIsADataMemberOrNamesAnotherIsRefused) {
    // Stores what the two refused runs need: toP, a data member of Q, and other, an association of
    // Q that is already paired with P::toQ.
    ASSERT_EQ(drive(1,
                    "class s/Q\nbase */fvObj\nmember toP int32\nassoc other s/P inverse=toQ\n"
                    "class s/P\nbase */fvObj\nassoc toQ s/Q inverse=other\n")
                  .status,
              0);
    // R has not been stored, so this holds the text for a missing class. The comparison at the end
    // shows that neither refused run created it.
    const std::string before = readClass(boot, "s", "R");
    const DriverRun dataMember = drive(1, "class s/R\nbase */fvObj\nassoc x s/Q inverse=toP\n");
    EXPECT_EQ(dataMember.status, 1);
    EXPECT_THAT(dataMember.out, HasSubstr("error: Bad bidirectional association declaration for "
                                          "the association x - other side is not a bidirectional "
                                          "association\n"));
    // other exists and is bidirectional, but its own inverse is toQ and not x. Both sides have to
    // name each other, so the pair is refused.
    const DriverRun other = drive(1, "class s/R\nbase */fvObj\nassoc x s/Q inverse=other\n");
    EXPECT_EQ(other.status, 1);
    EXPECT_THAT(other.out, HasSubstr("error: Bidirectional association mismatch between class R [x "
                                     "<-> other] and class Q [other <-> toQ]\n"));
    EXPECT_EQ(readClass(boot, "s", "R"), before);
}

// The version number in a readClass output.
int versionOf(const std::string &read) {
    const size_t at = read.find("class ");
    // The blank in the search text matters: the answer "no class" has a newline there, so a
    // missing class gives -1.
    if (at == std::string::npos) return -1;
    const std::string line = read.substr(at, read.find('\n', at) - at);
    // The version is the last number on the class line. "class 1048581 1048581 2 0 1 2" gives 2.
    return atoi(line.c_str() + line.rfind(' ') + 1);
}

TEST_F(Driver, VersioningSpreadsToAStoredOnlyPartnerInTheDefaultSchemaOnly) {
    // The capital S is a placeholder for the schema name, filled in for each pass of the loop.
    const char *pair =
        "class S/P\nbase */fvObj\nassoc toQ S/Q inverse=toP\n"
        "class S/Q\nbase */fvObj\nassoc toP S/P inverse=toQ\n";
    for (const char *schema : {"*", "s"}) {
        std::string both = pair;
        // Replaces one S at a time until no "S/" is left. This ends because neither "*" nor "s"
        // brings a new capital S into the text.
        for (size_t at; (at = both.find("S/")) != std::string::npos;) both.replace(at, 1, schema);
        const DriverRun stored = drive(1, both);
        ASSERT_EQ(stored.status, 0) << stored.out << stored.err;
        // P alone, now with a vtable: versioned, and its partner Q with it
        // when Q is a class of the default schema.
        const std::string p = both.substr(0, both.find("class ", 1));
        std::string withVtable = p;
        withVtable.replace(withVtable.find('\n'), 0, " vtable");
        const DriverRun versioned = drive(2, withVtable);
        ASSERT_EQ(versioned.status, 0) << versioned.out << versioned.err;
        EXPECT_EQ(versionOf(readClass(boot, schema, "P")), 2) << schema;
        // Q is not described in the second run and is known only from the store. In the default
        // schema it must reach version 2 with P, while in s it must stay at 1.
        EXPECT_EQ(versionOf(readClass(boot, schema, "Q")), std::string(schema) == "*" ? 2 : 1)
            << schema;
    }
}

// The "-" in the description becomes a null schema name. The run reports that and goes on, and the
// class is then found under "*" by its type line and by a new process.
TEST_F(Driver, ANullSchemaNameMeansTheDefaultSchema) {
    const DriverRun r = drive(1, "class -/N\nbase */fvObj\nmember n int8\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("FVDDL: Passed NULL schema name for class N\n"));
    EXPECT_GT(typeOf(r, "*/N"), 0) << r.out;
    EXPECT_THAT(readClass(boot, "*", "N"), HasSubstr("1 'n' 2 1 base=2 size=0\n"));
}

// The driver in the test's own (forked) process: the phases run once, and
// later ending calls answer what they kept.
TEST_F(Driver, EndingCallsAfterThePhasesRunNothing) {
    const std::string file = dir.file("once.txt");
    std::ofstream(file) << kClassA;
    const fvtest::ChildResult r = fvtest::runInChild([&] {
        std::string args[] = {"fdbps_driver", boot, "1", file, "--nolock"};
        // The driver's entry takes a main-style argument list with writable strings. They live in
        // args, which outlasts the call, and the count of 5 leaves out the closing null.
        char *argv[] = {&args[0][0], &args[1][0], &args[2][0], &args[3][0], &args[4][0], nullptr};
        const int status = fvtest::fdbpsDriverRun(5, argv, stdout);
        // After a successful run fdbps_end answers 1 and the comparison call answers 0. The second
        // fdbps_end, made after one more ending call, must still give 1, since it returns the kept
        // result.
        printf("status %d invoked %d end %d again %d\n", status, get_fdbps_internal_end_invoked(),
               fdbps_end(0), fdbps_end_comparison_unit_no_sigfpe());
        fdbps_end_comparison_unit();
        printf("end %d\n", fdbps_end(0));
        fflush(stdout);
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_THAT(r.out, HasSubstr("status 0 invoked 1 end 1 again 0\nend 1\n")) << r.err;
}

// A class as the schema compiler would generate it for the description
// below, written by hand: the schema "g" is the federation's first (number
// 16), and the description asks for the class number given here.
constexpr uint32_t kLaidOutType = (16u << 16) | 5u;
// The int32 after the int16 needs padding between them where int32 is aligned to four bytes. The
// offset of e.b in the test below checks this inside the embedded class.
struct LaidOutInner {
    int16_t p;
    int32_t b;
};
// The members must keep the same order and types as the description kLaidOut, because the test
// compares their offsets one by one. Small members stand before larger ones, as c before i and h
// before d, so that a layout that forgets alignment gives different offsets.
class LaidOut : public fvObj {
    fpiGeneratedMembers(LaidOut, fvObj, kLaidOutType)
    LaidOut() {}
    explicit LaidOut(fvInternalObj tag) : fvObj(tag) {}

    int8_t c;
    int32_t i;
    int16_t h[3];
    double d;
    LaidOutInner e;
    fpiVArray<int32_t> v;
    fvId r;
    int64_t big;
};
// The type given here has to equal kLaidOutType: 0x100005 is schema 16 in the upper half and class
// 5 in the lower. Change both together.
const char kLaidOut[] = R"(class g/Inner
member p int16
member b int32
class g/LaidOut type=0x100005
base */fvObj
member c int8
member i int32
member h int16 dims=3
member d float64
member e embedded class=g/Inner
member v int32 collection=1
member r ref
member big int64
)";

// Gets the offset from a member pointer, applied to aligned storage of the right size, and
// subtracts the start of that storage. offsetof is guaranteed only for standard-layout types, and
// LaidOut has a base class and generated members. No object is constructed.
template <class M> size_t laidOutOffset(M LaidOut::*member) {
    alignas(LaidOut) static unsigned char storage[sizeof(LaidOut)];
    const LaidOut *object = reinterpret_cast<const LaidOut *>(storage);
    return size_t(reinterpret_cast<const unsigned char *>(&(object->*member)) - storage);
}

TEST_F(Driver, ABootingProcessLaysTheStoredClassOutAsTheCompilerDoes) {
    const DriverRun r = drive(1, kLaidOut);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Checked before the layout, since the numbers would mean little if the class had been stored
    // under another type than the one compiled in.
    ASSERT_EQ(typeOf(r, "g/LaidOut"), long(kLaidOutType)) << r.out;
    const fvtest::ChildResult read = fvtest::runInChild([&] {
        if (fvInit(64, 200, 2000, 0) != 1 || fvNoLock() != 1) _exit(3);
        fvTrans t;
        fpiHandle<fvFDObj> fd;
        if (t.start(fvcRead) != 1 || fd.open(boot.c_str(), fvcRead) != 1) _exit(4);
        ftiSchemaRef schema;
        ftiClassRef c;
        if (schema.find("g", fvcRead) != 1 || c.find("LaidOut", schema, 0, ftiAccessREAD) != 1)
            _exit(5);
        printf("size %u\n", c->size());
        // "e.b" is a path into the embedded class, so its offset is expected from the start of
        // LaidOut and not from that of e.
        for (const char *m : {"c", "i", "h", "d", "e", "e.b", "v", "r", "big"})
            printf("%s %u\n", m, c.memberDesc(m).offset);
        fflush(stdout);
        _exit(0);
    });
    ASSERT_TRUE(read.exited && read.exitStatus == 0) << read.exitStatus << read.err;
    std::ostringstream expected;
    // The lines follow the order of the names in the child's loop. The size is compared too, which
    // covers any padding at the end of the object. LaidOutInner is a plain struct, so offsetof can
    // supply the inner part of e.b.
    expected << "size " << sizeof(LaidOut) << "\n"
             << "c " << laidOutOffset(&LaidOut::c) << "\n"
             << "i " << laidOutOffset(&LaidOut::i) << "\n"
             << "h " << laidOutOffset(&LaidOut::h) << "\n"
             << "d " << laidOutOffset(&LaidOut::d) << "\n"
             << "e " << laidOutOffset(&LaidOut::e) << "\n"
             << "e.b " << laidOutOffset(&LaidOut::e) + offsetof(LaidOutInner, b) << "\n"
             << "v " << laidOutOffset(&LaidOut::v) << "\n"
             << "r " << laidOutOffset(&LaidOut::r) << "\n"
             << "big " << laidOutOffset(&LaidOut::big) << "\n";
    EXPECT_EQ(read.out, expected.str());
}

// Kind 1 accepts an association that is new to a stored class but refuses a change to one that is
// stored already, as the second half shows by making toE to-many.
TEST_F(Driver, AnAssociationAddedToAStoredClassIsStoredInPlace) {
    ASSERT_EQ(drive(1, kClassA).status, 0);
    const std::string before = readClass(boot, "s", "A");
    const DriverRun r = drive(1, std::string(kClassA) + "assoc toE s/A\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("FVDDL: Adding association to class s/A (new member [toE] in DDL "
                                 "file)\n"));
    const std::string after = readClass(boot, "s", "A");
    // The same shape, one member more at the end.
    EXPECT_EQ(after.substr(0, after.find("6 'toE'")), before);
    // A one-way to-one end (end 3, bit 28), its word handed back.
    const std::string toE = memberLine(after, "toE");
    // The stored members hold ids 1 to 7, so the new one gets 8. In the word, end 3 in bits 26 and
    // 27 gives 0x0c000000 and bit 28 adds 0x10000000, which makes the leading 0x1c.
    EXPECT_THAT(toE, HasSubstr("6 'toE' 8 1 word=0x1c"));
    EXPECT_THAT(r.out, HasSubstr("assoc s/A::toE " + toE.substr(toE.find("word=") + 5, 10) + "\n"));
    // A changed association under kind 1 is refused.
    const DriverRun changed = drive(1, std::string(kClassA) + "assoc toE s/A many\n");
    EXPECT_EQ(changed.status, 1);
    EXPECT_THAT(changed.out, HasSubstr("error: Aborting - compare failed for class s/A - mismatch "
                                       "of dynamic association members (new member [toE] in DDL "
                                       "file)\n"));
}

// U is described as it is stored and still moves to version 2, because the class its association
// points to does. Both classes are in the run here, so this happens in schema s too, unlike for
// the partner known only from the store in the earlier test.
TEST_F(Driver, AClassWhoseAssociationPointsToAVersionedClassIsVersionedToo) {
    const char *classes =
        "class s/P\nbase */fvObj\nmember n int32\n"
        "class s/U\nbase */fvObj\nassoc toP s/P\n";
    ASSERT_EQ(drive(1, classes).status, 0);
    std::string withVtable = classes;
    // Inserts after the nine characters of "class s/P", which turns the heading into "class s/P
    // vtable" and leaves U's text alone.
    withVtable.replace(withVtable.find("class s/P") + 9, 0, " vtable");
    const DriverRun r = drive(2, withVtable);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(versionOf(readClass(boot, "s", "P")), 2);
    EXPECT_EQ(versionOf(readClass(boot, "s", "U")), 2);
}

// A stored class rebuilt in description form, in a process that made it
// through the class handles (no driver).
TEST_F(Driver, AStoredClassIsRebuiltEntryByEntry) {
    const fvtest::ChildResult r = fvtest::runInChild([&] {
        if (fvInit(64, 200, 2000, 0) != 1 || fvNoLock() != 1) _exit(3);
        fvTrans t;
        fpiHandle<fvFDObj> fd;
        // Opened for update because this process creates the class itself. The transaction is
        // aborted at the end, so L is never committed.
        if (t.start(fvcUpdate) != 1 || fd.open(boot.c_str(), fvcUpdate) != 1) _exit(4);
        ftiSchemaRef schema;
        ftiClassRef c;
        if (schema.create("s") != 1 || c.create("L", schema, 0, 0) != 1) _exit(5);
        ftiEmbeddedDesc superClass("", 1001, 1, 0, ftiVisPUBLIC, 0, 0);
        ftiBasicDesc vtable("vp", ftiTypeVTABLE_PTR, 0, ftiVisPRIVATE, 0, 0);
        ftiBasicDesc one("a", ftiTypeINT32, 0, ftiVisPROTECTED, 0, 0);
        ftiMethodDesc method("m", 0, ftiVisPUBLIC, 0, 0);
        ftiOidDesc shortRef("r", 1001, 1, 2, ftiVisPUBLIC, 0, 0);
        ftiVArrayBasicDesc untyped("v", ftiTypeVARRAY, 0, 0, 0, ftiVisPUBLIC, 0, 0);
        // The members are added in the order in which the rebuilt entries are expected. The vtable
        // pointer and the method are among them to show that the output has no line for either.
        for (ftiMember *m : std::initializer_list<ftiMember *>{&superClass, &vtable, &one, &method,
                                                               &shortRef, &untyped})
            if (c->addMemberAfter(*m, 0u, 0) != 1) _exit(6);
        // The class is saved before it is loaded. loadTMIclass then looks it up by name within the
        // same open transaction.
        if (c.save() != 1) _exit(7);
        fdbps_fatal_errors = 0;
        pclass *p = loadTMIclass("L", "s");
        if (!p) _exit(8);
        printf("fromStore %d state %d kind %d\n", p->fromStore, p->state, p->comparisonKind);
        // Entries are of mixed kinds, so each is asked what it is before the cast. An entry that
        // is neither a base nor a member prints nothing.
        for (mbr *e : p->entries) {
            if (e->isBase()) {
                printf("base %s\n", static_cast<::base *>(e)->baseClass->name);
            } else if (e->isMember()) {
                auto *m = static_cast<member *>(e);
                printf("member %s type %d size %lu collection %d element %lu access %d class %s\n",
                       m->name, m->type, m->arraySize, m->collection, m->elementSize, m->access,
                       m->typeClass ? m->typeClass->name : "-");
            }
        }
        // Not stored: nothing, and nothing said.
        printf("missing %d %d\n", loadTMIclass("Nope", "s") == nullptr,
               loadTMIclass("L", "nope") == nullptr);
        // The rebuilt class belongs to the caller and is deleted while the transaction is still
        // open.
        delete p;
        t.abort();
        fflush(stdout);
        _exit(0);
    });
    ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.exitStatus << r.err;
    // The rebuilt form uses other codes than the stored one: protected reads as access 1 and
    // public as 2, and the plain member a, stored with array size 0, comes back with size 1. The
    // short reference keeps its size of 2 and finds its class through number 1001, which is fvObj.
    EXPECT_EQ(r.out,
              "fromStore 1 state 2 kind 2\n"
              "base fvObj\n"
              "member a type 4 size 1 collection 0 element 0 access 1 class -\n"
              "member r type 20 size 2 collection 0 element 0 access 2 class fvObj\n"
              "member v type 23 size 0 collection 1 element 0 access 2 class -\n"
              "missing 1 1\n");
    // Covers the two lookups that find nothing as well: they must return null without an
    // information line.
    EXPECT_THAT(r.err, Not(HasSubstr("FVDDL")));
}

}  // namespace
