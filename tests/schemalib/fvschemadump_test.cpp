// fvschemadump in separate processes: a schema made by schema-compiler
// runs (a class evolved twice with defaults and a base change, a
// bidirectional pair, a VArray of references, a template class name, and
// the evolved Item of the hand-written application) is dumped, upgraded
// into a new federation and dumped again identically; the application then
// stores and reads its objects in the target. Bad arguments, bad dumps and
// refused upgrades fail with their message and leave the target as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fvtest.h"
#include "su_federation.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

struct Ran {
    int status = -1;
    std::string out, err;
};

Ran run(std::vector<std::string> args) {
    const fvtest::ChildResult r = sutest::runProgram(std::move(args));
    Ran ran;
    ran.status = r.exited ? r.exitStatus : 128 + r.signal;
    ran.out = r.out;
    ran.err = r.err;
    return ran;
}

std::string readAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Item's shapes are those the hand-written application is built with.
constexpr unsigned kShape1 = (16u << 16) | 40u, kShape2 = (16u << 16) | 50u;

const std::string kFirst = "class s/A\nbase */fvObj\nmember a int32\n"
                           "class s/B\nbase s/A\nmember b int32\n"
                           "class s/Item type=" +
                           std::to_string(kShape1) +
                           "\nbase */fvObj\nmember a int32\n"
                           "member r ref class=s/Item\nmember arr int16 dims=2\n"
                           "class s/Rec\nbase s/A\nmember n int32\n"
                           "assoc owner s/Owner inverse=recs inversemany\n"
                           "member others ref collection=1 class=s/Item\n"
                           "class s/Owner\nbase */fvObj\nassoc recs s/Rec inverse=owner many\n"
                           "class s/PairIntChar\nbase */fvObj\nmember first int32\n"
                           "member second int8\n";
const std::string kSecond = "class s/Item type=" + std::to_string(kShape2) +
                            "\nbase */fvObj\nmember a int32\n"
                            "member r shortref class=s/Item\nmember arr int16 dims=4\n"
                            "member c int32 default=7\n"
                            "class s/Rec\nbase s/A\nmember n int32\n"
                            "assoc owner s/Owner inverse=recs inversemany\n"
                            "member others ref collection=1 class=s/Item\n"
                            "member b int32 default=7\n";
// -3 is 2^64 - 3 as a uint64.
const std::string kThird = "class s/Rec\nbase s/B prev=A\nmember n int32\n"
                           "assoc owner s/Owner inverse=recs inversemany\n"
                           "member others ref collection=1 class=s/Item\n"
                           "member b int32\nmember c uint64 default=-3\n";

class SchemaDumpTool : public fvtest::TempDirTest {
protected:
    void SetUp() override {
        source = dir.file("source");
        target = dir.file("target");
        ASSERT_EQ(mkdir(source.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
        ASSERT_NO_FATAL_FAILURE(sutest::makeFederation(source, kFirst));
        // The compiler runs cannot name a class with a blank in it: the
        // template class gets its name in a process of its own.
        const fvtest::ChildResult renamed = fvtest::runInChild([&] {
            sutest::Session s(source + "/test.boot", fvcUpdate);
            ftiSchemaRef schema;
            ftiClassRef pair;
            if (schema.find("s", fvcUpdate) != 1 ||
                pair.find("PairIntChar", schema, 0, ftiAccessUPDATE) != 1)
                _exit(5);
            if (pair.rename("Pair<int, char>", schema) != 1 || pair.save() != 1) _exit(6);
            if (s.t.commit() != 1) _exit(7);
            _exit(0);
        });
        ASSERT_TRUE(renamed.exited && renamed.exitStatus == 0) << renamed.err;
        ASSERT_NO_FATAL_FAILURE(sutest::makeFederation(target, ""));
    }
    void drive(int kind, const std::string &description) {
        const std::string file = dir.file("d" + std::to_string(kind) + ".txt");
        std::ofstream(file) << description;
        const Ran r = run({FDBPS_DRIVER_PATH, source + "/test.boot", std::to_string(kind), file,
                           "--nolock"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    Ran dump(const std::string &fd) {
        return run({FVSCHEMADUMP_PATH, "dump", fd + "/test.boot", "--nolock"});
    }
    Ran upgrade(const std::string &file, const std::string &log = "") {
        std::vector<std::string> args{FVSCHEMADUMP_PATH, "upgrade", target + "/test.boot", file,
                                      "--nolock"};
        if (!log.empty()) {
            args.push_back("--log");
            args.push_back(log);
        }
        return run(args);
    }
    std::string source, target;
};

// The target takes the schema in two steps: the first shapes, in which the
// application built with Item's first shape stores its objects, and then
// the evolved shapes, after which the application built with Item's
// evolved shape reads those objects with the default the upgrade carried
// over. After each step the target dumps as the source does.
TEST_F(SchemaDumpTool, AnUpgradedFederationDumpsIdenticallyAndServesTheApplication) {
    const std::string file = dir.file("schema.dump"), log = dir.file("upgrade.log");
    const Ran early = dump(source);
    ASSERT_EQ(early.status, 0) << early.err;
    std::ofstream(file) << early.out;
    Ran up = upgrade(file, log);
    ASSERT_EQ(up.status, 0) << up.err;
    EXPECT_THAT(readAll(log), HasSubstr("Creating class Pair<int, char> in schema s\n"));
    Ran again = dump(target);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, early.out);

    const std::string ids = dir.file("ids.txt");
    const Ran written = run({ITEMS_V1_PATH, target + "/test.boot", "write", ids});
    ASSERT_EQ(written.status, 0) << written.out << written.err;

    ASSERT_NO_FATAL_FAILURE(drive(4, kSecond));
    ASSERT_NO_FATAL_FAILURE(drive(3, kThird));
    const Ran first = dump(source);
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string text = first.out;
    ASSERT_THAT(text, StartsWith("fvschemadump 1\nschema * 0 "));
    EXPECT_THAT(text, HasSubstr("\nschema s 16 "));
    EXPECT_THAT(text, HasSubstr("  class Pair<int, char>\n"));
    EXPECT_THAT(text, HasSubstr("    default: 7\n"));
    // 2^64 - 3, its low half first.
    EXPECT_THAT(text, HasSubstr("    default: 4294967293 4294967295\n"));
    EXPECT_THAT(text, HasSubstr("    base change: "));
    EXPECT_THAT(text, HasSubstr("    VArrayOid\n"));
    EXPECT_THAT(text, HasSubstr(" <-> "));
    EXPECT_THAT(text, Not(HasSubstr("class fvObj\n")));  // built-in shapes stay out

    std::ofstream(file) << text;
    up = upgrade(file, log);
    ASSERT_EQ(up.status, 0) << up.err;
    EXPECT_THAT(readAll(log), HasSubstr("Evolving class Rec to shape number "));
    again = dump(target);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, text);

    const Ran read = run({ITEMS_V2_PATH, target + "/test.boot", "read", ids});
    EXPECT_EQ(read.status, 0) << read.out << read.err;
    EXPECT_THAT(read.out, HasSubstr("read 1000 items, 0 mismatches"));
}

// The class record of name in a dump, given another name and another
// class and shape number (a class of a single shape).
std::string renumbered(std::string text, const std::string &name, const std::string &newName,
                       unsigned number) {
    const size_t at = text.find("  class " + name + "\n");
    if (at == std::string::npos) return "";
    text.replace(at, 8 + name.size(), "  class " + newName);
    const size_t numbers = text.find('\n', text.find('\n', at) + 1) + 1;
    const size_t end = text.find('\n', numbers);
    const std::string n = std::to_string(number);
    text.replace(numbers, end - numbers, "  " + n + " " + n);
    return text;
}

TEST_F(SchemaDumpTool, AFailedUpgradeNamesItsPlaceAndLeavesTheTargetAsItWas) {
    const Ran first = dump(source);
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string file = dir.file("schema.dump");
    std::ofstream(file) << first.out;
    ASSERT_EQ(upgrade(file).status, 0);
    const Ran before = dump(target);
    ASSERT_EQ(before.status, 0) << before.err;

    const std::string text = first.out;
    const size_t cut = text.find("    Basic", text.find("class Rec"));
    ASSERT_NE(cut, std::string::npos);
    // A new class Owner2 is made first; then the record of the template
    // class, now with a shape the target lacks, claims the name and version
    // of the stored one.
    const unsigned unused = (16u << 16) | 500u;
    const std::string conflict = renumbered(
        renumbered(text, "Owner", "Owner2", unused + 1), "Pair<int, char>", "Pair<int, char>",
        unused);
    ASSERT_NE(conflict, "");
    const struct {
        const char *what;
        std::string dump;
        const char *message;
    } cases[] = {
        {"truncated", text.substr(0, cut + 20), "libsu: Unexpected end of file"},
        {"not a dump", "hello\n", "not a schema dump"},
        {"name reused", conflict,
         "libsu: Illegal reuse of class name \"Pair<int, char>\".  Processing terminated."},
    };
    for (const auto &c : cases) {
        const std::string bad = dir.file("bad.dump");
        std::ofstream(bad) << c.dump;
        const Ran up = upgrade(bad);
        EXPECT_EQ(up.status, 1) << c.what;
        EXPECT_THAT(up.err, HasSubstr(bad + ":")) << c.what;
        EXPECT_THAT(up.err, HasSubstr(c.message)) << c.what << ": " << up.err;
        const Ran after = dump(target);
        EXPECT_EQ(after.out, before.out) << c.what;
    }
}

TEST(SchemaDumpToolArguments, BadArgumentsPrintTheUsage) {
    const std::vector<std::vector<std::string>> cases = {
        {FVSCHEMADUMP_PATH},
        {FVSCHEMADUMP_PATH, "dump"},
        {FVSCHEMADUMP_PATH, "upgrade", "x.boot"},
        {FVSCHEMADUMP_PATH, "load", "x.boot", "f"},
        {FVSCHEMADUMP_PATH, "dump", "x.boot", "--bogus"},
    };
    for (const auto &args : cases) {
        const Ran r = run(args);
        EXPECT_EQ(r.status, 2) << args.size();
        EXPECT_THAT(r.err, HasSubstr("usage: fvschemadump dump BOOT"));
    }
    const Ran missing = run({FVSCHEMADUMP_PATH, "upgrade", "x.boot", "/nonexistent/f.dump"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_THAT(missing.err, HasSubstr("/nonexistent/f.dump"));
}

}  // namespace
