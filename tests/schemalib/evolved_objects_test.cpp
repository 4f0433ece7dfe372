// End to end in separate processes: an application stores 1,000 objects
// of its class in the first shape; the driver evolves the class with the
// upgrade flag (an int32 added with a default, a reference made short, an
// array grown); an application built with the class's new shape reads
// every object back through the reshaping of the older shape.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "fv.h"
#include "fvtest.h"
#include "schema/fti_class.h"
#include "schema/fti_schema.h"

namespace {

using ::testing::HasSubstr;

struct Ran {
    // Stays -1 until a child has been run. After that it is the exit status, or 128 plus the
    // signal number when a signal ended the child, so an abort by signal 6 shows as 134.
    int status = -1;
    std::string out, err;
};

// Takes the arguments by value because execv wants mutable char pointers, which point into these
// strings. The first argument is the program's path, since execv does not search PATH, and 127
// marks a program that could not be started.
Ran runProgram(std::vector<std::string> args) {
    const fvtest::ChildResult r = fvtest::runInChild([&] {
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    });
    Ran ran;
    ran.status = r.exited ? r.exitStatus : 128 + r.signal;
    ran.out = r.out;
    ran.err = r.err;
    return ran;
}

// What a new process reads of the stored schema: "version V shape S
// summary yes|no".
std::string readSchema(const std::string &boot) {
    // Reads in a process of its own, so the result comes from the stored federation and not from
    // schema state cached in the test process. Exit codes 3 to 6 tell which step failed, and the
    // caller then gets a text starting with "failed".
    const fvtest::ChildResult r = fvtest::runInChild([&] {
        if (fvInit(64, 200, 2000, 0) != 1 || fvNoLock() != 1) _exit(3);
        fvTrans t;
        if (t.start(fvcNoOpen) != 1) _exit(4);
        fpiHandle<fvFDObj> fd;
        if (fd.open(boot.c_str(), fvcRead) != 1) _exit(5);
        ftiSchemaRef star, s;
        ftiClassRef item;
        if (star.find("*", fvcRead) != 1 || s.find("s", fvcRead) != 1 ||
            item.find("Item", s, 0, ftiAccessREAD) != 1)
            _exit(6);
        fpiHandle<ftmSchema> master = star->toSystemSchema(fvcRead);
        printf("version %u shape %u summary %s", master->schemaVersion(), item->shapeNumber(),
               master->exist_toChangeSummary() ? "yes" : "no");
        fflush(stdout);
        _exit(0);
    });
    return r.exited && r.exitStatus == 0 ? r.out : "failed " + r.err;
}

// These work out to 1048616 and 1048626 and must equal kItemShape1 and kItemShape2 in
// evolved_items.cpp, because the applications are compiled with those numbers.
constexpr unsigned kShape1 = (16u << 16) | 40u, kShape2 = (16u << 16) | 50u;

TEST(EvolvedObjects, AThousandObjectsOfTheOldShapeAreReadInTheNewOne) {
    fvtest::TempDir dir;
    ASSERT_EQ(runProgram({FDBPS_NEWFD_PATH, dir.path()}).status, 0);
    const std::string boot = dir.file("test.boot"), ids = dir.file("ids.txt");
    // The description file is named after the kind, so the runs with kinds 1 and 4 leave d1.txt
    // and d4.txt. A second run of the same kind would overwrite the first one's file.
    auto drive = [&](int kind, const std::string &description) {
        const std::string file = dir.file("d" + std::to_string(kind) + ".txt");
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the driver opens it.
        std::ofstream(file) << description;
        return runProgram({FDBPS_DRIVER_PATH, boot, std::to_string(kind), file, "--nolock"});
    };

    const Ran stored = drive(1, "class s/Item type=" + std::to_string(kShape1) +
                                    "\nbase */fvObj\nmember a int32\n"
                                    "member r ref class=s/Item\nmember arr int16 dims=2\n");
    ASSERT_EQ(stored.status, 0) << stored.out << stored.err;
    ASSERT_THAT(stored.out, HasSubstr("type s/Item " + std::to_string(kShape1) + "\n"));
    const std::string before = readSchema(boot);
    ASSERT_THAT(before, HasSubstr("shape " + std::to_string(kShape1)));

    const Ran written = runProgram({ITEMS_V1_PATH, boot, "write", ids});
    ASSERT_EQ(written.status, 0) << written.out << written.err;

    // The whole class is described again, unchanged members included, in the order in which the
    // second application declares them.
    const Ran evolved = drive(4, "class s/Item type=" + std::to_string(kShape2) +
                                     "\nbase */fvObj\nmember a int32\n"
                                     "member r shortref class=s/Item\nmember arr int16 dims=4\n"
                                     "member c int32 default=7\n");
    ASSERT_EQ(evolved.status, 0) << evolved.out << evolved.err;
    EXPECT_THAT(evolved.out, HasSubstr("type s/Item " + std::to_string(kShape2) + "\n"));
    // Parsing starts just after "version " and strtoul stops at the next blank, so the shape
    // number that follows is not read.
    const unsigned version = unsigned(strtoul(before.c_str() + strlen("version "), nullptr, 10));
    EXPECT_EQ(readSchema(boot), "version " + std::to_string(version + 1) + " shape " +
                                    std::to_string(kShape2) + " summary no");

    const Ran read = runProgram({ITEMS_V2_PATH, boot, "read", ids});
    EXPECT_EQ(read.status, 0) << read.out << read.err;
    EXPECT_THAT(read.out, HasSubstr("read 1000 items, 0 mismatches"));
}

}  // namespace
