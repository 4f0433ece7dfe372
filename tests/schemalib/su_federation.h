// Scratch federations for the schema upgrade tests: an empty federation
// made by fdbps_test_newfd, classes stored by an fdbps_driver run, and a
// kernel session over it in a test's child process.
#ifndef FV_TESTS_SCHEMALIB_SU_FEDERATION_H
#define FV_TESTS_SCHEMALIB_SU_FEDERATION_H

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fv.h"
#include "fvtest.h"
#include "schema/fti_class.h"
#include "schema/fti_schema.h"

namespace sutest {

// Runs a program with its arguments; the child's outcome.
inline fvtest::ChildResult runProgram(std::vector<std::string> args) {
    return fvtest::runInChild([&] {
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    });
}

// Makes an empty federation in dir (its boot file dir/test.boot) and, when
// classes is not empty, stores them with a kind-1 driver run (the driver's
// line format). Fails the calling test on any error. lockHost ("host:port")
// names the federation's lock server; empty, this host.
inline void makeFederation(const std::string &dir, const std::string &classes,
                           const std::string &lockHost = "") {
    const fvtest::ChildResult made = lockHost.empty()
                                         ? runProgram({FDBPS_NEWFD_PATH, dir})
                                         : runProgram({FDBPS_NEWFD_PATH, dir, lockHost});
    ASSERT_TRUE(made.exited && made.exitStatus == 0) << made.err;
    if (classes.empty()) return;
    const std::string file = dir + "/stored.txt";
    std::ofstream(file) << classes;
    const fvtest::ChildResult stored =
        runProgram({FDBPS_DRIVER_PATH, dir + "/test.boot", "1", file, "--nolock"});
    ASSERT_TRUE(stored.exited && stored.exitStatus == 0) << stored.out << stored.err;
}

// The kernel started in this (child) process, a transaction in mode and
// the federation opened; exits the child with 3 or 4 when that fails.
struct Session {
    fvTrans t;
    fpiHandle<fvFDObj> fd;
    Session(const std::string &boot, fvMode mode) {
        if (fvInit(64, 200, 2000, 0) != 1 || fvNoLock() != 1) _exit(3);
        if (t.start(mode) != 1 || fd.open(boot.c_str(), mode) != 1) _exit(4);
    }
};

}  // namespace sutest

#endif
