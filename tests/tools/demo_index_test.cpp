// A unique database-scope index over the demo's parts: made over 10,000
// parts of a federation that the demo's schema program made, committed,
// and used by another process, which started its kernel only afterwards, to
// find every part by its serial through index scans.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "demo/demo_classes.h"
#include "demo/demo_session.h"
#include "demo_parts_lookup.h"
#include "demo_schema_step.h"
#include "fv.h"
#include "fvtest.h"

namespace {

using demo::DemoPart;

// Serials run from 0 to 9999, so kParts itself is the first serial that no part carries.
constexpr int32_t kParts = 10000;

TEST(DemoIndex, AUniqueDatabaseIndexFindsEachOfTenThousandPartsInAnotherProcess) {
    fvtest::TempDir dir;
    demo::Place place;
    place.dir = dir.path();
    ASSERT_TRUE(fvtest::runDemoSchemaStep(FVDEMOSCHEMA_PATH, place.dir));
    ASSERT_NE(demo::unitInitializer(), 0);

    // The reader is forked before this process starts its kernel, and waits
    // until the index is committed.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    fflush(stdout);
    const pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        // Without its own copy of the write end, the child's read sees end of file, and it exits
        // with 2, if the parent ends before sending the byte. Holding that copy would leave it
        // waiting forever.
        close(ready[1]);
        char go = 0;
        if (read(ready[0], &go, 1) != 1 || go != 'y') _exit(2);
        try {
            demo::startKernel(place, false);
            demo::Transaction t;
            t.start();
            const fpiHandle<fvFDObj> fd = demo::openFederation(place, fvcRead, false);
            const fpiHandle<fvDBObj> db = demo::openDatabase(fd, "indexed", fvcRead);
            // Only the database number is set and the other parts of the identifier stay 0, so the
            // lookups cover the whole database.
            const fpiHandle<fvObj> scope(fvId{db.h.oid.db, 0, 0, 0});
            for (int32_t serial = 0; serial < kParts; ++serial) {
                bool match = false;
                const int n = fvtest::partsWithSerial(scope, serial, &match);
                if (n != 1 || !match) {
                    fprintf(stderr, "serial %d: %d parts\n", serial, n);
                    _exit(3);
                }
            }
            // Serial 10000 was never stored, so an index that answers for a missing key fails
            // here.
            bool match = false;
            if (fvtest::partsWithSerial(scope, kParts, &match) != 0) _exit(4);
            t.commit();
        } catch (...) {
            _exit(5);
        }
        // _exit keeps the child from returning into gtest or destroying its copies of the parent's
        // objects, such as dir. The status tells the outcomes apart: 2 no go-ahead, 3 a wrong
        // count or match, 4 a part for the unstored serial, 5 an exception.
        _exit(0);
    }
    close(ready[0]);

    demo::startKernel(place, false);
    {
        demo::Transaction t;
        t.start();
        const fpiHandle<fvFDObj> fd = demo::openFederation(place, fvcUpdate, false);
        const fpiHandle<fvDBObj> db = demo::createDatabase(fd, "indexed");
        fpiHandle<fvContObj> c(new ("parts", 0, 0, 0, db) fvContObj);
        ASSERT_TRUE(c.isOpen());
        for (int32_t serial = 0; serial < kParts; ++serial) {
            DemoPart *p = new (c) DemoPart;
            ASSERT_TRUE(fpiIsStorePers(p));
            fpiHandle<DemoPart> h(p);
            p->serial = serial;
            // Weights repeat, 234 for both serial 234 and serial 1234, so a unique index could not
            // be built on them.
            p->weight = serial % 1000;
        }
        fpiHandle<fvKeyDesc> desc(new (c) fvKeyDesc(demo::kPartType, 1));
        fpiHandle<fvKeyField> serial(new (desc) fvKeyField(demo::kPartType, "serial", 0, 0));
        fvKeyDesc *d = static_cast<fvKeyDesc *>(*desc);
        // The key field goes in before createIndex, which then has to take in the parts already
        // stored above.
        ASSERT_EQ(d->addField(serial), 1);
        const fpiHandle<fvObj> scope(fvId{db.h.oid.db, 0, 0, 0});
        ASSERT_EQ(d->createIndex(scope), 1);
        t.commit();
    }
    ASSERT_EQ(write(ready[1], "y", 1), 1);
    close(ready[1]);
    int status = 0;
    ASSERT_EQ(waitpid(reader, &status, 0), reader);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    fvExitCleanup();
}

}  // namespace
