// The syncs a transaction of the demo's kind makes, counted through the
// file-access layer (every file the kernel of this process opens, and every
// directory it syncs): a read transaction syncs nothing; one that creates or
// changes one object makes at most three, the journal before the pages it
// protects, the data files before the commit record, the commit record. The federation is made by the demo's schema program, as the
// benchmark makes it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "demo/demo_classes.h"
#include "demo/demo_session.h"
#include "demo_schema_step.h"
#include "fileaccess/fnm_file.h"
#include "fileaccess/fnm_local.h"
#include "fv.h"
#include "fvtest.h"
#include "seams.h"
#include "sync_counter.h"

namespace {

using demo::DemoPart;

fnmFileAccessFunctions countingFileSystem() { return fvtest::syncCountingFileSystem(); }

long &fileSyncs = fvtest::syncCounts().files;
long &directorySyncs = fvtest::syncCounts().directories;

long syncs() { return fileSyncs + directorySyncs; }

// The demo's schema step, run as its own program.
bool makeFederation(const std::string &dir) {
    return fvtest::runDemoSchemaStep(FVDEMOSCHEMA_PATH, dir);
}

// A part made in the container.
bool makePart(const fpiHandle<fvContObj> &c, int32_t serial) {
    DemoPart *p = new (c) DemoPart;
    if (!fpiIsStorePers(p)) return false;
    fpiHandle<DemoPart> h(p);
    p->serial = serial;
    p->weight = serial % 1000;
    return true;
}

// The transactions of the demo's kind, run in this process on a federation
// of its own, with every sync counted from the start.
class DemoSyncs : public ::testing::Test {
protected:
    void SetUp() override {
        place.dir = dir.path();
        ASSERT_TRUE(makeFederation(place.dir));
        ASSERT_NE(demo::unitInitializer(), 0);
        demo::startKernel(place, false);
        demo::Transaction t;
        t.start();
        const fpiHandle<fvFDObj> fd = demo::openFederation(place, fvcUpdate, false);
        const fpiHandle<fvDBObj> db = demo::createDatabase(fd, "syncs");
        fvContObj *raw = new ("parts", 0, 0, 0, db) fvContObj;
        ASSERT_TRUE(fpiIsStorePers(raw));
        container = fpiHandle<fvContObj>(raw).id();
        t.commit();
    }
    void TearDown() override { fvExitCleanup(); }

    // The syncs of one transaction that opens the federation in mode and
    // runs work on the container.
    template <typename Work> long transaction(fvMode mode, Work work) {
        const long before = syncs();
        demo::Transaction t;
        t.start();
        demo::openFederation(place, mode, false);
        fpiHandle<fvContObj> c;
        c = container;
        work(c);
        t.commit();
        return syncs() - before;
    }

    fvtest::TempDir dir;
    fvtest::ScopedFileSystem counted{fnmFsLocal, countingFileSystem()};
    demo::Place place;
    fvId container;
};

TEST_F(DemoSyncs, ReadsSyncNothingAndAOneObjectUpdateSyncsAtMostThreeTimes) {
    auto create = [](const fpiHandle<fvContObj> &c) { EXPECT_TRUE(makePart(c, 7)); };
    auto read = [](const fpiHandle<fvContObj> &c) {
        fpiItr<DemoPart> itr;
        ASSERT_EQ(itr.scan(c, fvcRead), 1);
        int n = 0;
        while (itr.next()) n += itr->weight >= 0;
        EXPECT_GT(n, 0);
    };
    auto change = [](const fpiHandle<fvContObj> &c) {
        fpiItr<DemoPart> itr;
        ASSERT_EQ(itr.scan(c, fvcRead), 1);
        ASSERT_TRUE(itr.next());
        fpiHandle<DemoPart> part;
        part = itr.id();
        ASSERT_EQ(part.open(fvcUpdate), 1);
        part->weight += 1;
    };
    // The first update of the session creates the journal: its name's
    // directory sync comes with it (rule D1), once.
    const long first = transaction(fvcUpdate, create);
    EXPECT_LE(first, 4) << "the session's first update";
    const struct {
        const char *what;
        fvMode federation;
        void (*work)(const fpiHandle<fvContObj> &);
        long most;
    } cases[] = {
        {"one object created", fvcUpdate, +create, 3},
        {"one object changed", fvcUpdate, +change, 3},
        {"the container read, federation opened for read", fvcRead, +read, 0},
        // Begun for update, the journal is begun too: its commit record is
        // synced, carrying the next use's label (rule C4), and nothing else.
        {"the container read, federation opened for update", fvcUpdate, +read, 1},
        {"one object created again", fvcUpdate, +create, 3},
    };
    // Each kind twice in turn, so that reused journals are counted after
    // every kind of transaction before them.
    for (int round = 0; round < 2; ++round) {
        for (const auto &k : cases) {
            const long fileBefore = fileSyncs, dirBefore = directorySyncs;
            const long n = transaction(k.federation, k.work);
            EXPECT_LE(n, k.most) << k.what << " (round " << round << "): " << fileSyncs - fileBefore
                                 << " file syncs, " << directorySyncs - dirBefore
                                 << " directory syncs";
        }
    }
}

}  // namespace
