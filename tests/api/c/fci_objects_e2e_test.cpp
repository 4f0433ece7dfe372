// The C interface end to end on objects: a C program built from the public
// header alone (fci_objects_e2e_step.c) run as one process per step on a
// federation of the demo's classes (made by the demo's schema step), then
// a C++ process (the demo's own check, with the classes' generated unit)
// that must find exactly what the C processes stored. The C program reads
// the objects through C structs of the classes' memory layout, compared
// here with the classes themselves.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "demo/demo_classes.h"
#include "demo/demo_model.h"
#include "demo/demo_session.h"
#include "demo/demo_steps.h"
#include "demo_schema_step.h"
#include "fci_demo_layout.h"
#include "fvtest.h"

extern char **environ;

namespace {

constexpr unsigned kParts = 1000;

// The C structs against the classes' members, as the C++ compiler lays
// the classes out.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
TEST(CInterfaceObjectsEndToEnd, TheCStructsHaveTheClassesMemoryLayout) {
    using demo::DemoPart;
    using demo::DemoSupplier;
    const std::vector<std::pair<const char *, size_t>> expected = {
        {"DemoSupplier size", sizeof(DemoSupplier)},
        {"DemoSupplier::code", offsetof(DemoSupplier, code)},
        {"DemoSupplier::rating", offsetof(DemoSupplier, rating)},
        {"DemoSupplier::name", offsetof(DemoSupplier, name)},
        {"DemoPart size", sizeof(DemoPart)},
        {"DemoPart::serial", offsetof(DemoPart, serial)},
        {"DemoPart::weight", offsetof(DemoPart, weight)},
        {"DemoPart::stamp", offsetof(DemoPart, stamp)},
        {"DemoPart::supplier", offsetof(DemoPart, supplier)},
        {"DemoPart::values", offsetof(DemoPart, values)},
        {"DemoPart::label", offsetof(DemoPart, label)},
    };
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(fciDemoLayout(int(i)), expected[i].second) << expected[i].first;
    EXPECT_EQ(FCI_DEMO_SUPPLIER_TYPE, demo::kSupplierType);
    EXPECT_EQ(FCI_DEMO_PART_TYPE, demo::kPartType);
    EXPECT_EQ(sizeof(DemoSupplier::name), sizeof(fciDemoSupplier::name));
    EXPECT_EQ(sizeof(DemoPart::label), sizeof(fciDemoPart::label));
}
#pragma GCC diagnostic pop

struct Step {
    int status = -1;  // the exit code, or -1 when the step did not exit
    int signal = 0;   // the signal that ended it, if one did
    std::string out;
};

// Runs the step program with the arguments, its standard output and error
// in one file of the directory.
Step runStep(const fvtest::TempDir &dir, const std::vector<std::string> &arguments) {
    const std::string log = dir.file("step.out");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> all = {FCI_OBJECTS_E2E_STEP};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (std::string &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    Step step;
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, FCI_OBJECTS_E2E_STEP, &actions, nullptr, argv.data(),
                                    environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return step;
    int status = 0;
    if (waitpid(pid, &status, 0) == pid) {
        if (WIFEXITED(status)) step.status = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) step.signal = WTERMSIG(status);
    }
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    step.out = text.str();
    return step;
}

// A federation of the demo's classes, made by the demo's schema step, and
// its first C step done: the parts created and committed.
class CObjectsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(demo::unitInitializer(), 0);
        ASSERT_TRUE(fvtest::runDemoSchemaStep(FVDEMOSCHEMA_PATH, dir.path()));
        boot = demo::Place{dir.path(), 0}.bootFile();
        const Step created = runStep(dir, {"create", boot, std::to_string(kParts)});
        ASSERT_EQ(created.status, 0) << created.out;
        EXPECT_NE(created.out.find("suppliers 100 parts 1000 named 100\n"), std::string::npos)
            << created.out;
    }

    // The demo's C++ check in a process of its own: it opens with
    // recovery, wants no journal left, finds every named part by name and
    // scans the container against the stage's parts and checksum.
    fvtest::ChildResult checkInCpp(int stage) {
        demo::StepOptions o;
        o.place.dir = dir.path();
        o.parts = kParts;
        o.expectStage = stage;
        return fvtest::runInChild([o] {
            try {
                demo::checkStep(o);
            } catch (const demo::Failure &) {
                _exit(1);
            }
        });
    }

    // A C++ process that walks every part's to-many end "derivatives": a
    // part links to the next two serials (around the end) that exist at
    // the stage, and to nothing else.
    fvtest::ChildResult checkLinksInCpp(int stage) {
        const demo::Place place{dir.path(), 0};
        const demo::Stage st = stage == 1 ? demo::Stage::Created : demo::Stage::Changed;
        return fvtest::runInChild([place, st] {
            try {
                demo::startKernel(place, false);
                demo::Transaction t;
                t.start(fvcRead);
                const fpiHandle<fvFDObj> fd = demo::openFederation(place, fvcRead, true);
                const fpiHandle<fvDBObj> db = demo::openDatabase(fd, demo::kDatabaseName, fvcRead);
                fpiHandle<fvContObj> container;
                demo::check(container.open(db, demo::kContainerName, fvcRead) == 1,
                            "the container did not open");
                unsigned parts = 0, links = 0;
                fpiItr<demo::DemoPart> itr;
                demo::check(itr.scan(container, fvcRead) == 1, "the scan did not start");
                while (itr.next()) {
                    const unsigned serial = unsigned(itr->serial);
                    std::multiset<unsigned> expected, seen;
                    for (unsigned k = 1; k <= 2; ++k)
                        if (demo::exists((serial + k) % kParts, kParts, st))
                            expected.insert((serial + k) % kParts);
                    fpiItr<fvObj> targets;
                    demo::check(itr->derivatives(targets, fvcRead) == 1, "the links did not open");
                    while (targets.next()) {
                        fpiHandle<demo::DemoPart> target;
                        target = targets.id();
                        demo::check(target.open(fvcRead) == 1, "a target did not open");
                        seen.insert(unsigned(target->serial));
                    }
                    if (seen != expected) demo::fail("part %u has other links", serial);
                    ++parts;
                    links += unsigned(seen.size());
                }
                printf("parts %u links %u\n", parts, links);
                t.commit();
                demo::stopKernel(false);
            } catch (const demo::Failure &) {
                _exit(1);
            }
        });
    }

    fvtest::TempDir dir;
    std::string boot;
};

TEST_F(CObjectsEndToEnd, CProcessesStoreWhatACppProcessFinds) {
    const Step changed = runStep(dir, {"change", boot, std::to_string(kParts)});
    ASSERT_EQ(changed.status, 0) << changed.out;
    EXPECT_NE(changed.out.find("named 100 scanned 1000\n"), std::string::npos) << changed.out;
    EXPECT_NE(changed.out.find("updated 100 deleted 100\n"), std::string::npos) << changed.out;

    const fvtest::ChildResult checked = checkInCpp(2);
    ASSERT_TRUE(checked.exited && checked.exitStatus == 0)
        << fvtest::describeChildEnd(checked) << "\n"
        << checked.out << checked.err;
    EXPECT_NE(checked.out.find("found 100 named parts; the state after step 2"), std::string::npos)
        << checked.out;
    EXPECT_NE(checked.out.find("scanned: 900 parts"), std::string::npos) << checked.out;

    // The deletions took the links to the deleted parts with them: of the
    // 1,800 links of the 900 parts left, the 200 to deleted parts are gone.
    const fvtest::ChildResult links = checkLinksInCpp(2);
    ASSERT_TRUE(links.exited && links.exitStatus == 0) << fvtest::describeChildEnd(links) << "\n"
                                                       << links.out << links.err;
    EXPECT_NE(links.out.find("parts 900 links 1600\n"), std::string::npos) << links.out;
}

TEST_F(CObjectsEndToEnd, AChangeKilledBeforeItsCommitIsRolledBackByTheNextOpen) {
    const Step killed = runStep(dir, {"change", boot, std::to_string(kParts), "kill"});
    ASSERT_EQ(killed.signal, SIGKILL) << killed.out;
    EXPECT_NE(killed.out.find("updated 100 deleted 100\n"), std::string::npos) << killed.out;
    const demo::Place place{dir.path(), 0};
    ASSERT_GT(demo::journalsIn(place), 0u) << "the killed step left no journal to roll back";

    // The C process's recovering open rolls the dead step back and removes
    // its journal before the C++ process (which would recover too) runs.

    const Step recovered = runStep(dir, {"recover", boot, std::to_string(kParts)});
    ASSERT_EQ(recovered.status, 0) << recovered.out;
    EXPECT_NE(recovered.out.find("recovered: named 100 scanned 1000\n"), std::string::npos)
        << recovered.out;
    EXPECT_EQ(demo::journalsIn(place), 0u);

    const fvtest::ChildResult checked = checkInCpp(1);
    ASSERT_TRUE(checked.exited && checked.exitStatus == 0)
        << fvtest::describeChildEnd(checked) << "\n"
        << checked.out << checked.err;
    EXPECT_NE(checked.out.find("scanned: 1000 parts"), std::string::npos) << checked.out;
    const fvtest::ChildResult links = checkLinksInCpp(1);
    ASSERT_TRUE(links.exited && links.exitStatus == 0) << fvtest::describeChildEnd(links) << "\n"
                                                       << links.out << links.err;
    EXPECT_NE(links.out.find("parts 1000 links 2000\n"), std::string::npos) << links.out;
}

}  // namespace
