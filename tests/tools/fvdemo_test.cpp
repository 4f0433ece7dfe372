// The demo end to end: its four processes on a new directory with 1,000
// parts, without locks and with the in-process lock server, and with step 2
// killed by SIGKILL just before its commit (the last step's open recovers
// it: the last step finds the state step 1 left and no journal remains), or
// killed inside its commit; and with a small cache given by its option.
// The replicated run with three images, each partition's servers in
// processes of their own: as it should go, with step 2 killed before its
// commit, and failing, which must stop every server it started.
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "fvtest.h"

namespace {

fvtest::ChildResult runDemo(const std::string &dir, const std::vector<std::string> &options) {
    return fvtest::runInChild([&] {
        std::vector<std::string> args = {FVDEMO_PATH, dir, "--objects", "1000"};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        // The lock servers' recovery program skips its wait for the
        // processes of a server that went down.
        setenv("FVLSREC_TEST_NO_WAIT", "1", 1);
        execv(FVDEMO_PATH, argv.data());
        _exit(127);
    });
}

bool has(const std::string &text, const std::string &line) {
    return text.find(line) != std::string::npos;
}

// The journal files left in the directory.
std::vector<std::string> journals(const std::string &dir) {
    std::vector<std::string> found;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".JNL") == 0)
                found.push_back(name);
        }
        closedir(d);
    }
    return found;
}

void expectRun(const std::string &dir, const std::vector<std::string> &options,
               const std::vector<std::string> &lines) {
    const fvtest::ChildResult r = runDemo(dir, options);
    ASSERT_TRUE(r.exited) << r.out << r.err;
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "fvdemo: every step checked out")) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "step 2: found 100 named parts")) << r.out;
    for (const std::string &line : lines) EXPECT_TRUE(has(r.out, line)) << line << "\n" << r.out;
    EXPECT_TRUE(has(r.out, "step 3: opened with recovery; no journal left behind")) << r.out;
    EXPECT_EQ(journals(dir), std::vector<std::string>()) << r.out;
}

struct Variant {
    const char *name;
    std::vector<std::string> options;
    std::vector<std::string> lines;  // lines the run must print
};

void PrintTo(const Variant &v, std::ostream *os) { *os << v.name; }

class DemoRun : public ::testing::TestWithParam<Variant> {};

TEST_P(DemoRun, RunsItsStepsAndChecksOut) {
    fvtest::TempDir dir;
    expectRun(dir.path(), GetParam().options, GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Variants, DemoRun,
    ::testing::Values(Variant{"NoLocks",
                              {},
                              {"step 1: committed: 1000 parts",
                               "step 2: updated 100 parts (weight and array size), deleted 100",
                               "step 3: scanned: 900 parts", "the state after step 2"}},
                      Variant{"LockServer",
                              {"--lock-server"},
                              {"in-process lock server", "step 1: committed: 1000 parts",
                               "step 3: scanned: 900 parts", "the state after step 2"}},
                      Variant{"KilledBeforeCommit",
                              {"--kill-before-commit"},
                              {"step 2: killing itself before the commit",
                               "step 2: killed by SIGKILL", "step 3: scanned: 1000 parts",
                               "the state after step 1"}},
                      // Every step's kernel with the cache of the option, far
                      // smaller than the default: pages, dirty ones among
                      // them, leave it and come back within each step.
                      Variant{"SmallCache",
                              {"--cache-pages", "12,24"},
                              {"cache of 12 to 24 pages", "step 1: kernel cache of 12 to 24 pages",
                               "step 2: kernel cache of 12 to 24 pages",
                               "step 3: kernel cache of 12 to 24 pages",
                               "step 3: scanned: 900 parts", "the state after step 2"}},
                      Variant{"LockServerKilledBeforeCommit",
                              {"--lock-server", "--kill-before-commit"},
                              {"in-process lock server", "step 2: killed by SIGKILL",
                               "step 3: scanned: 1000 parts", "the state after step 1"}}),
    [](const ::testing::TestParamInfo<Variant> &info) { return std::string(info.param.name); });

// Step 2 killed inside its commit, at every sixth file operation counted
// back from the commit's last one: recovery of the demo's single-image
// database, in a program linked as the demo is (no view protocol, no test
// stand-ins), brings back the state of step 1 or, once the commit record
// is on disk, keeps step 2's.
TEST(Demo, KilledInItsCommitIsRecoveredByTheDemosOwnProgram) {
    int operations = 0;
    {
        fvtest::TempDir dir;
        const fvtest::ChildResult r = runDemo(dir.path(), {"--kill-in-commit", "1000000"});
        ASSERT_TRUE(r.exited) << r.out << r.err;
        ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
        const std::string marker = "step 2: its commit made ";
        const size_t at = r.out.find(marker);
        ASSERT_NE(at, std::string::npos) << r.out;
        operations = atoi(r.out.c_str() + at + marker.size());
        ASSERT_GT(operations, 10) << r.out;
    }
    bool before = false, after = false;
    for (int n = operations; n >= 1; n -= 6) {
        fvtest::TempDir dir;
        const fvtest::ChildResult r = runDemo(dir.path(), {"--kill-in-commit", std::to_string(n)});
        ASSERT_TRUE(r.exited) << n << "\n" << r.out << r.err;
        ASSERT_EQ(r.exitStatus, 0) << n << "\n" << r.out << r.err;
        EXPECT_TRUE(has(r.out, "step 2: killed by SIGKILL at operation " + std::to_string(n)))
            << r.out;
        EXPECT_TRUE(has(r.out, "step 3: opened with recovery; no journal left behind")) << r.out;
        EXPECT_EQ(journals(dir.path()), std::vector<std::string>()) << n << "\n" << r.out;
        before = before || has(r.out, "the state after step 1");
        after = after || has(r.out, "the state after step 2");
    }
    // Both sides of the commit record were hit.
    EXPECT_TRUE(before);
    EXPECT_TRUE(after);
}

// A step that finds what it does not expect ends the run with a non-zero
// status: step 3 run alone on a directory holding no federation.
TEST(Demo, AStepThatCannotCheckFailsTheRun) {
    fvtest::TempDir dir;
    const fvtest::ChildResult r = fvtest::runInChild([&] {
        std::string path = dir.path();
        char step[] = "--step", three[] = "3", stage[] = "--expect-stage", two[] = "2";
        char program[] = FVDEMO_PATH;
        char *argv[] = {program, &path[0], step, three, stage, two, nullptr};
        execv(FVDEMO_PATH, argv);
        _exit(127);
    });
    ASSERT_TRUE(r.exited) << r.out << r.err;
    EXPECT_NE(r.exitStatus, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "fvdemo: ")) << r.err;
}

// The server processes a replicated run reported, by process id: whether
// a line after "NAME started (process N): ..." says "(process N) stopped"
// or "(process N) killed".
std::map<int, bool> serversOf(const std::string &out) {
    std::map<int, bool> ended;
    const std::string marker = "(process ";
    for (size_t at = out.find(marker); at != std::string::npos; at = out.find(marker, at)) {
        at += marker.size();
        char *after = nullptr;
        const int pid = int(strtol(out.c_str() + at, &after, 10));
        const std::string rest(after, strcspn(after, "\n"));
        if (rest.compare(0, 2, "):") == 0) ended.emplace(pid, false);
        if (rest.compare(0, 8, ") killed") == 0 || rest.compare(0, 9, ") stopped") == 0)
            ended[pid] = true;
    }
    return ended;
}

// Every server the run started was stopped or killed by it and is gone.
void expectServersStopped(const std::string &out) {
    const std::map<int, bool> servers = serversOf(out);
    // The federation's lock server, and a lock and a data server for each
    // of the three partitions (one of them started twice).
    EXPECT_GE(servers.size(), 7u) << out;
    for (const auto &s : servers) {
        EXPECT_TRUE(s.second) << "process " << s.first << " was not stopped\n" << out;
        EXPECT_TRUE(kill(s.first, 0) == -1 && errno == ESRCH) << "process " << s.first << " runs";
    }
}

class ReplicatedRun : public ::testing::TestWithParam<Variant> {};

TEST_P(ReplicatedRun, ChecksOutOnEveryImageAndStopsItsServers) {
    fvtest::TempDir dir;
    std::vector<std::string> options = {"--images", "3"};
    options.insert(options.end(), GetParam().options.begin(), GetParam().options.end());
    const fvtest::ChildResult r = runDemo(dir.path(), options);
    ASSERT_TRUE(r.exited) << r.out << r.err;
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    for (const char *line :
         {"fvdemo: every step checked out", "step 2: found 100 named parts",
          "step 1: database \"fvdemo\" made with its first image in \"site1\" at 127.0.0.1:",
          "step 1: replicated into \"site2\" at 127.0.0.1:",
          "step 1: replicated into \"site3\" at 127.0.0.1:",
          "step 2: the data server of site2 (process ",
          "step 3: opened with recovery; no journal left behind",
          "step 1: the database is replicated: 3 images",
          "step 3: a new quorum of the 3 images negotiated; images not available: none",
          "step 3: the 3 image files hold the same",
          "step 4: the data server of site1 (process ", "step 4: the data server of site2 (process ",
          "step 4: reading without a quorum allowed (setAllowNonQuorumRead(1))",
          "step 4: the database is read without a quorum (isNonQuorumRead() answers 1); images "
          "available: site3",
          "step 4: opening it for update was refused"})
        EXPECT_TRUE(has(r.out, line)) << line << "\n" << r.out;
    for (const std::string &line : GetParam().lines)
        EXPECT_TRUE(has(r.out, line)) << line << "\n" << r.out;
    EXPECT_EQ(journals(dir.path()), std::vector<std::string>()) << r.out;
    for (const char *site : {"/site1", "/site2", "/site3"})
        EXPECT_EQ(journals(dir.path() + site), std::vector<std::string>()) << site << "\n" << r.out;
    expectServersStopped(r.out);
}

INSTANTIATE_TEST_SUITE_P(
    Variants, ReplicatedRun,
    ::testing::Values(Variant{"Committed",
                              {},
                              {"step 2: committed",
                               "step 3: images not available before the negotiation: site2",
                               "step 3: scanned: 900 parts",
                               "step 3: found 100 named parts; the state after step 2",
                               "step 4: scanned: 900 parts"}},
                      Variant{"KilledBeforeCommit",
                              {"--kill-before-commit"},
                              {"step 2: killed by SIGKILL before its commit",
                               "step 3: scanned: 1000 parts",
                               "step 3: found 100 named parts; the state after step 1",
                               "step 4: scanned: 1000 parts"}}),
    [](const ::testing::TestParamInfo<Variant> &info) { return std::string(info.param.name); });

// A replicated run that fails once its servers run (the directory holds a
// federation already, so the schema step refuses) ends with a non-zero
// status after stopping every server it started.
TEST(Demo, AFailedReplicatedRunStopsEveryServer) {
    fvtest::TempDir dir;
    const fvtest::ChildResult schema = fvtest::runInChild([&] {
        std::string path = dir.path();
        char program[] = FVDEMOSCHEMA_PATH, port[] = "1";
        char *argv[] = {program, &path[0], port, nullptr};
        execv(FVDEMOSCHEMA_PATH, argv);
        _exit(127);
    });
    ASSERT_TRUE(schema.exited && schema.exitStatus == 0) << schema.out << schema.err;
    const fvtest::ChildResult r = runDemo(dir.path(), {"--images", "3"});
    ASSERT_TRUE(r.exited) << r.out << r.err;
    EXPECT_NE(r.exitStatus, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "fvdemo: step 0 failed")) << r.err;
    expectServersStopped(r.out);
}

}  // namespace
