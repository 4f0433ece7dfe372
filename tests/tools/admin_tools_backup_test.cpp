// fvbackuplist over the demo's federation, run as a process of its own: one
// line per container, each database's catalog line first, as many as the
// C++ interface finds; with -since after one change only the changed
// container and the catalogs (a lock server in its own process stamps the
// changes); a journal a killed process left listed with its size; the
// private directory of the lists removed, or kept with -keep.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "admin/fdc.h"
#include "admin_tools.h"
#include "demo/demo_session.h"
#include "fvtest.h"
#include "ipls_server.h"
#include "objects/fom.h"
#include "objects/fom_boot.h"
#include "objects/fom_db.h"
#include "objects/fom_newdb.h"
#include "objects/fom_tran.h"
#include "storage/containers/fsm_file.h"

namespace {

using fvtools::contains;
using fvtools::runTool;
using fvtools::ToolRun;

struct Container {
    int db, oc, physDb, physOc;
    bool operator<(const Container &o) const {
        return std::tie(db, oc, physDb, physOc) < std::tie(o.db, o.oc, o.physDb, o.physOc);
    }
};

// The container lines of a listing, in order; the journal lines apart.
std::vector<Container> containers(const std::string &out, std::vector<std::string> *journals) {
    std::vector<Container> found;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        Container c{};
        if (sscanf(line.c_str(), "container %d %d %d %d", &c.db, &c.oc, &c.physDb, &c.physOc) == 4)
            found.push_back(c);
        else if (line.rfind("journal ", 0) == 0 && journals != nullptr) journals->push_back(line);
        else ADD_FAILURE() << "unexpected line: " << line;
    }
    return found;
}

class BackupList : public fvtest::TempDirTest {
protected:
    void SetUp() override {
        place.dir = dir.file("fd");
        ASSERT_EQ(mkdir(place.dir.c_str(), 0755), 0);
        fvtest::ChildResult demo = fvtest::runInChild([&] {
            std::vector<std::string> args = {FVDEMO_PATH, place.dir, "--objects", "1000"};
            std::vector<char *> argv;
            for (std::string &a : args) argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execv(FVDEMO_PATH, argv.data());
            _exit(127);
        });
        ASSERT_TRUE(demo.exited && demo.exitStatus == 0) << demo.out << demo.err;
    }
    void TearDown() override {
        if (lockServer > 0) {
            kill(lockServer, SIGTERM);
            waitpid(lockServer, nullptr, 0);
        }
    }

    // A child in the federation through the frame (-nolock unless a lock
    // server runs), open in mode with MROW mrow; body's exit status.
    int inFederation(int mode, int mrow, const std::function<int(int fd)> &body) {
        fvtest::ChildResult child = fvtest::runInChild([&] {
            if (chdir(dir.path().c_str()) != 0) _exit(90);
            fdcAppInit("test", nullptr);
            int fd = 0;
            if (fdcAppStart(lockServer > 0 ? 0 : 1, 0, mrow, 1, place.bootFile().c_str(), &fd,
                            mode) != 0)
                _exit(91);
            const int status = body(fd);
            if (status >= 0) {
                if (fdcAppEnd(1, 0) != 0) _exit(93);
                fflush(stdout);
            }
            _exit(status < 0 ? 0 : status);
        });
        EXPECT_TRUE(child.exited) << fvtest::describeChildEnd(child) << child.err;
        lastOut = child.out;
        return child.exited ? child.exitStatus : -1;
    }

    demo::Place place;
    int lockServer = -1;
    std::string lastOut;
};

// Every container, each database's catalog line first, as many of each
// user database as the C++ interface finds; a journal a killed process
// left is listed with its size; the lists' private directory goes, and
// stays with -keep.
TEST_F(BackupList, ListsEveryContainerAndALeftJournal) {
    // The C++ interface's containers of the demo's database.
    fvtest::ChildResult counted = fvtest::runInChild([&] {
        try {
            demo::startKernel(place, false);
            demo::Transaction t;
            t.start(fvcRead);
            fpiHandle<fvFDObj> fd = demo::openFederation(place, fvcRead, false);
            fpiHandle<fvDBObj> db = demo::openDatabase(fd, "fvdemo", fvcRead);
            fpiItr<fvContObj> all;
            if (db.contains(all) != 1) _exit(2);
            unsigned n = 0;
            while (all.next()) ++n;
            printf("%u %u", unsigned(db.id().db), n);
            fflush(stdout);
            t.commit();
        } catch (const demo::Failure &) {
            _exit(1);
        }
        _exit(0);
    });
    ASSERT_TRUE(counted.exited && counted.exitStatus == 0) << counted.err;
    unsigned demoDb = 0, demoContainers = 0;
    ASSERT_EQ(sscanf(counted.out.c_str(), "%u %u", &demoDb, &demoContainers), 2);

    // A process killed in its transaction leaves its journal.
    fvtest::ChildResult killed = fvtest::runInChild([&] {
        fdcAppInit("killed", nullptr);
        int fd = 0;
        if (fdcAppStart(1, 0, 0, 1, place.bootFile().c_str(), &fd, 2) != 0) _exit(1);
        int32_t weight = 1;
        if (fomNewDB(uint32_t(fd), fomGetBootLFDID(), "half", "", place.dir.c_str(), nullptr, 0, 0,
                     &weight, 0) == 0)
            _exit(2);
        kill(getpid(), SIGKILL);
    });
    ASSERT_TRUE(killed.signaled) << killed.err;
    const std::vector<std::string> left = fvtools::filesEndingIn(place.dir, ".JNL");
    ASSERT_EQ(left.size(), 1u);
    struct stat journal;
    ASSERT_EQ(stat((place.dir + "/" + left[0]).c_str(), &journal), 0);

    const std::string keep = dir.file("lists");
    ToolRun listed = runTool("fvbackuplist", {"-nolock", "-keep", "lists", "fd/fvdemo.boot"},
                             dir.path());
    ASSERT_EQ(listed.status, 0) << listed.describe();
    std::vector<std::string> journals;
    const std::vector<Container> all = containers(listed.out, &journals);
    ASSERT_FALSE(all.empty());
    std::map<int, std::vector<int>> byDb;
    for (const Container &c : all) {
        if (byDb.count(c.db) == 0) {
            EXPECT_EQ(c.oc, 1) << "database " << c.db << " does not start with its catalog";
            EXPECT_EQ(c.physDb, c.db);
            EXPECT_EQ(c.physOc, 1);
        }
        byDb[c.db].push_back(c.oc);
    }
    EXPECT_EQ(std::set<Container>(all.begin(), all.end()).size(), all.size()) << "a line twice";
    ASSERT_EQ(byDb.count(int(demoDb)), 1u);
    // The catalog line, then every container the interface finds.
    EXPECT_EQ(byDb[int(demoDb)].size(), demoContainers + 1) << listed.out;
    ASSERT_EQ(journals.size(), 1u) << listed.out;
    EXPECT_TRUE(contains(journals[0], " " + place.dir + "/" + left[0] + " " +
                                          std::to_string(uint32_t(journal.st_size))))
        << journals[0];
    // The lists stay in the directory -keep names; the private one goes.
    EXPECT_TRUE(fvtools::exists(keep + "/fdcfile1"));
    EXPECT_TRUE(fvtools::exists(keep + "/fdcfile3"));
    ToolRun again = runTool("fvbackuplist", {"-nolock", "fd/fvdemo.boot"}, dir.path());
    ASSERT_EQ(again.status, 0) << again.describe();
    EXPECT_EQ(again.out, listed.out);
    for (const auto &f : fvtools::snapshot(dir.path()))
        EXPECT_EQ(f.first.find("fvbackuplist-"), std::string::npos) << f.first;
}

// An incremental listing: after one new container only it and the
// catalogs' lines are listed, the change stamped by a lock server in its
// own process.
TEST_F(BackupList, SinceListsOnlyTheChangedContainerAndTheCatalogs) {
    const std::string spool = dir.file("spool");
    ASSERT_EQ(mkdir(spool.c_str(), 0755), 0);
    lockServer = fvtest::startLockServerProcess(place.bootFile(), spool + "/");
    ASSERT_GT(lockServer, 0);

    ToolRun full = runTool("fvbackuplist", {"fd/fvdemo.boot"}, dir.path());
    ASSERT_EQ(full.status, 0) << full.describe();
    const std::vector<Container> before = containers(full.out, nullptr);

    // The threshold: one above every database's last change.
    ASSERT_EQ(inFederation(1, 0,
                           [](int) {
                               uint32_t highest = 0;
                               for (uint16_t db : {1, 2}) {
                                   fomDBEntry *e = nullptr;
                                   uint32_t ts = 0;
                                   if (fomGetDB(db, fomDBModeRead, &e) != fomSuccess ||
                                       fsmGetDbTS(db, &ts) != fsmOK)
                                       return 1;
                                   if (ts > highest) highest = ts;
                               }
                               printf("%u", highest + 1);
                               return 0;
                           }),
              0);
    const std::string since = lastOut;
    // A federation-MROW reader moves the stamp on; the next commit takes it.
    ASSERT_EQ(inFederation(1, fomMrowFD, [](int) { return 0; }), 0);
    fvtest::ChildResult changed = fvtest::runInChild([&] {
        try {
            demo::startKernelAtLockServers();
            demo::Transaction t;
            t.start(fvcUpdate);
            fpiHandle<fvFDObj> fd = demo::openFederation(place, fvcUpdate, false);
            fpiHandle<fvDBObj> db = demo::openDatabase(fd, "fvdemo", fvcUpdate);
            if (new ("extra", 1, 0, 0, db) fvContObj == nullptr) _exit(2);
            t.commit();
        } catch (const demo::Failure &) {
            _exit(1);
        }
        _exit(0);
    });
    ASSERT_TRUE(changed.exited && changed.exitStatus == 0) << changed.err;

    ToolRun all = runTool("fvbackuplist", {"fd/fvdemo.boot"}, dir.path());
    ASSERT_EQ(all.status, 0) << all.describe();
    std::vector<Container> after = containers(all.out, nullptr);
    ASSERT_EQ(after.size(), before.size() + 1) << all.out;
    const std::set<Container> old(before.begin(), before.end());
    std::vector<Container> added;
    for (const Container &c : after)
        if (old.count(c) == 0) added.push_back(c);
    ASSERT_EQ(added.size(), 1u);

    ToolRun since1 = runTool("fvbackuplist", {"-since", since, "fd/fvdemo.boot"}, dir.path());
    ASSERT_EQ(since1.status, 0) << since1.describe();
    std::vector<std::string> lines;
    for (const Container &c : containers(since1.out, nullptr))
        lines.push_back(std::to_string(c.db) + " " + std::to_string(c.oc));
    const std::string newOne = std::to_string(added[0].db) + " " + std::to_string(added[0].oc);
    EXPECT_EQ(lines, (std::vector<std::string>{"1 1", "2 1", newOne})) << since1.out;
}

}  // namespace
