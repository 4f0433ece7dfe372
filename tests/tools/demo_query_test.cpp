// Predicate scans end to end: one process stores 10,000 of the demo's parts
// with a database-scope index on weight and commits; another, which
// started its kernel only afterwards, runs a table of predicates over the
// database with index use on and off, and each delivers exactly the parts
// the model selects.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>

#include "api/query/fqr_scan.h"
#include "demo/demo_classes.h"
#include "demo/demo_session.h"
#include "demo_schema_step.h"
#include "fv.h"
#include "fvtest.h"

namespace {

using demo::DemoPart;

constexpr int32_t kParts = 10000;

// 7 shares no factor with 1000, so each weight from 0 to 999 falls to exactly 10 of the 10,000
// serials; serial 143, for one, gives 1001 % 1000 = 1. The largest product, 69993, is far from
// overflowing.
int32_t weightOf(int32_t serial) { return (serial * 7) % 1000; }

// The database as a scan scope.
fpiHandle<fvObj> databaseScope(uint16_t db) {
    // The handle is filled in by hand: the kind and the database number are all that mark it as a
    // database, and nothing is opened through it.
    fpiHandle<fvObj> h;
    h.h.kind = fpiKindDB;
    h.h.oid.db = db;
    return h;
}

// The model states the predicate's condition again in C++, so the expected set never depends on
// the query code under test.
struct Case {
    const char *predicate;
    std::function<bool(int32_t serial, int32_t weight)> model;
    bool indexed;  // the index serves it
};

// Worked sizes: the range takes 10 weights of 10 parts each, 100 in all. Weight has the parity of
// serial, so the even serials above 990 have weights 992, 994, 996 and 998, 40 parts. The label
// pattern takes serials 12, 120 to 129 and 1200 to 1299, 111 parts. The last case must deliver
// nothing, yet still go through the index.
const Case kCases[] = {
    {"weight >= 100 AND weight < 110", [](int32_t, int32_t w) { return w >= 100 && w < 110; },
     true},
    {"weight == 999", [](int32_t, int32_t w) { return w == 999; }, true},
    {"weight > 990 AND serial % 2 == 0", [](int32_t s, int32_t w) { return w > 990 && s % 2 == 0; },
     true},
    {"weight < 3 OR serial >= 9995", [](int32_t s, int32_t w) { return w < 3 || s >= 9995; },
     false},
    {"label =~ \"part12.*\"",
     [](int32_t s, int32_t) { return std::to_string(s).rfind("12", 0) == 0; }, false},
    {"NOT weight >= 2", [](int32_t, int32_t w) { return w < 2; }, false},
    {"weight > 2000", [](int32_t, int32_t) { return false; }, true},
};

// 0 when every case delivers the model's set with index use on and off.
int runCases(uint16_t db) {
    const fpiHandle<fvObj> scope = databaseScope(db);
    int failures = 0;
    for (const Case &c : kCases) {
        std::set<int32_t> expected;
        for (int32_t s = 0; s < kParts; ++s)
            if (c.model(s, weightOf(s))) expected.insert(s);
        for (unsigned char useIndex : {0, 1}) {
            fvUseIndex(useIndex);
            fpiItr<DemoPart> itr;
            if (itr.scan(scope, fvcRead, fvcDefaultAccess, c.predicate) != 1) {
                fprintf(stderr, "%s: no start\n", c.predicate);
                ++failures;
                continue;
            }
            // The right parts alone would not show that the index was used, so the kind of the
            // inner iterator is checked as well. A state of another type makes the cast null and
            // counts as no index use.
            const auto *state = dynamic_cast<const fvItrScanPredState *>(itr.state());
            const bool viaIndex = state != nullptr && state->inner != nullptr &&
                                  state->inner->itr.iteratorKind() == fpiItrIndexScanDB;
            // The index must serve the scan exactly when it is switched on and the case allows it;
            // with index use off, or for the OR, label and NOT cases, an index scan is a failure
            // too.
            if (viaIndex != (useIndex && c.indexed)) {
                fprintf(stderr, "%s: index use %d\n", c.predicate, int(viaIndex));
                ++failures;
            }
            std::set<int32_t> got;
            while (itr.next()) got.insert(itr->serial);
            if (got != expected) {
                fprintf(stderr, "%s (index %d): %zu parts, %zu expected\n", c.predicate,
                        int(useIndex), got.size(), expected.size());
                ++failures;
            }
        }
    }
    fvUseIndex(0);
    return failures;
}

TEST(DemoQuery, PredicatesSelectTheModelsPartsInAnotherProcessWithAndWithoutIndex) {
    fvtest::TempDir dir;
    demo::Place place;
    place.dir = dir.path();
    ASSERT_TRUE(fvtest::runDemoSchemaStep(FVDEMOSCHEMA_PATH, place.dir));
    ASSERT_NE(demo::unitInitializer(), 0);

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    fflush(stdout);
    const pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        close(ready[1]);
        char go = 0;
        if (read(ready[0], &go, 1) != 1 || go != 'y') _exit(2);
        int failures = 0;
        try {
            demo::startKernel(place, false);
            demo::Transaction t;
            t.start();
            const fpiHandle<fvFDObj> fd = demo::openFederation(place, fvcRead, false);
            const fpiHandle<fvDBObj> db = demo::openDatabase(fd, "queried", fvcRead);
            failures = runCases(db.h.oid.db);
            t.commit();
        } catch (...) {
            _exit(5);
        }
        // An exit status keeps only 8 bits, so the count is reduced to 0 or 3 rather than passed
        // on, where 256 failures would read as success.
        _exit(failures == 0 ? 0 : 3);
    }
    close(ready[0]);

    demo::startKernel(place, false);
    {
        demo::Transaction t;
        t.start();
        const fpiHandle<fvFDObj> fd = demo::openFederation(place, fvcUpdate, false);
        const fpiHandle<fvDBObj> db = demo::createDatabase(fd, "queried");
        fpiHandle<fvContObj> c(new ("parts", 0, 0, 0, db) fvContObj);
        ASSERT_TRUE(c.isOpen());
        for (int32_t serial = 0; serial < kParts; ++serial) {
            DemoPart *p = new (c) DemoPart;
            ASSERT_TRUE(fpiIsStorePers(p));
            fpiHandle<DemoPart> h(p);
            p->serial = serial;
            p->weight = weightOf(serial);
            snprintf(p->label, sizeof p->label, "part%d", serial);
        }
        // The second argument is 0 because ten parts share each weight, which a unique index would
        // not admit.
        fpiHandle<fvKeyDesc> desc(new (c) fvKeyDesc(demo::kPartType, 0));
        fpiHandle<fvKeyField> weight(new (desc) fvKeyField(demo::kPartType, "weight", 0, 0));
        fvKeyDesc *d = static_cast<fvKeyDesc *>(*desc);
        ASSERT_EQ(d->addField(weight), 1);
        ASSERT_EQ(d->createIndex(databaseScope(db.h.oid.db)), 1);
        t.commit();
    }
    ASSERT_EQ(write(ready[1], "y", 1), 1);
    close(ready[1]);
    int status = 0;
    ASSERT_EQ(waitpid(reader, &status, 0), reader);
    // A child killed by a signal has no exit status to compare, so that is ruled out first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    fvExitCleanup();
}

}  // namespace
