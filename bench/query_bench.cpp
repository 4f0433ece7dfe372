// Predicate scans over 100,000 of the demo's parts, with and without index
// use, beside SQLite running the same WHERE clauses on the same rows: a
// range on an indexed member (weight), a prefix pattern on an indexed
// string (label; GLOB in SQLite) and a predicate on an unindexed member
// (stamp). Warm, in a read transaction, on a federation made by the demo's
// schema step; SQLite in WAL mode with an index on each indexed column.
// Prints the parts each scan delivers, objects scanned per second (the
// container's parts over the scan's time) and the ratio to SQLite.
//
//   bench_query [--parts N] [--rounds N]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <sqlite3.h>

#include "api/query/fqr_scan.h"
#include "demo/demo_classes.h"
#include "demo/demo_session.h"
#include "demo_federation.h"
#include "fv.h"

namespace {

using demo::DemoPart;
using fvbench::Clock;
using fvbench::fail;
using fvbench::since;

unsigned kParts = 100000;
unsigned kRounds = 5;

// 7919 shares no factor with 10000, so serials 0 to 9999 take each weight exactly once, in
// scattered order: serial 2 gives 15838 % 10000 = 5838. With the default 100,000 parts each weight
// occurs ten times.
int32_t weightOf(unsigned serial) { return int32_t((serial * 7919u) % 10000u); }

// predicate and where state one condition in two dialects and must pick the same rows, because
// main stops the run when their counts differ.
struct Query {
    const char *name;
    const char *predicate;
    const char *where;
};

// With 100,000 parts the range finds 100 weights of ten parts each, 1000 in all; the prefix finds
// serials 12300 to 12399, 100 parts; and the stamp test, with stamp = 3 * serial, finds serials
// 34, 131, 228 and so on, 1031 parts.
const Query kQueries[] = {
    {"range on indexed weight", "weight >= 5000 AND weight < 5100",
     "weight >= 5000 AND weight < 5100"},
    {"prefix pattern on indexed label", "label =~ \"part-0123.*\"", "label GLOB 'part-0123*'"},
    {"unindexed stamp", "stamp % 97 == 5", "stamp % 97 = 5"},
};

fpiHandle<fvObj> databaseScope(uint16_t db) {
    fpiHandle<fvObj> h;
    h.h.kind = fpiKindDB;
    h.h.oid.db = db;
    return h;
}

class Sqlite : public fvbench::SqlitePeer {
public:
    Sqlite() : SqlitePeer("fvquerysqlite") {}
    // Writes the same four values per serial as the loop in main that makes the parts; a change to
    // one needs the same change to the other, or the counts part ways.
    void load() {
        exec("CREATE TABLE part(serial INTEGER, weight INTEGER, stamp INTEGER, label TEXT)");
        exec("BEGIN");
        sqlite3_stmt *insert = prepare("INSERT INTO part VALUES (?, ?, ?, ?)");
        for (unsigned i = 0; i < kParts; ++i) {
            char label[32];
            snprintf(label, sizeof label, "part-%06u", i);
            sqlite3_bind_int(insert, 1, int(i));
            sqlite3_bind_int(insert, 2, weightOf(i));
            sqlite3_bind_int64(insert, 3, int64_t(i) * 3);
            // label lives only for this iteration, so SQLITE_TRANSIENT has SQLite take its own
            // copy.
            sqlite3_bind_text(insert, 4, label, -1, SQLITE_TRANSIENT);
            if (sqlite3_step(insert) != SQLITE_DONE) fail("insert");
            // A stepped statement must be reset before new values can be bound to it.
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        exec("COMMIT");
        // The indexes come after the rows, so each is built in one pass instead of growing with
        // every insert; ANALYZE then gives the planner statistics on them.
        exec("CREATE INDEX byWeight ON part(weight)");
        exec("CREATE INDEX byLabel ON part(label)");
        exec("ANALYZE");
    }
    // Steps through the matching rows instead of asking for COUNT(*), so SQLite delivers each
    // match as the kernel's iterator does. serial is in neither index, so an indexed search still
    // has to visit the table row.
    unsigned count(const char *where) {
        sqlite3_stmt *s = prepare(std::string("SELECT serial FROM part WHERE ") + where);
        unsigned n = 0;
        while (sqlite3_step(s) == SQLITE_ROW) ++n;
        sqlite3_finalize(s);
        return n;
    }
};

// Whether an index may serve the predicate is not a parameter here: it follows the fvUseIndex
// setting the caller made beforehand.
unsigned scan(const fpiHandle<fvObj> &scope, const char *predicate) {
    fpiItr<DemoPart> itr;
    if (itr.scan(scope, fvcRead, fvcDefaultAccess, predicate) != 1) fail("a scan did not start");
    unsigned n = 0;
    while (itr.next()) ++n;
    return n;
}

}  // namespace

int main(int argc, char **argv) {
    // Arguments are read in pairs. An unknown option is skipped with its value, and a value that
    // is not a number becomes 0, which ends the program just below.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--parts") == 0) kParts = unsigned(atoi(argv[i + 1]));
        else if (strcmp(argv[i], "--rounds") == 0) kRounds = unsigned(atoi(argv[i + 1]));
    }
    if (kParts == 0 || kRounds == 0) return 0;
    if (demo::unitInitializer() == 0) fail("the demo's classes did not register");
    fvbench::DemoFederation federation("fvquerybench");
    {
        demo::Transaction t;
        federation.begin(t);
        fpiHandle<fvContObj> c(new ("parts", 0, 0, 0, federation.database()) fvContObj);
        if (!c.isOpen()) fail("the container was not created");
        for (unsigned i = 0; i < kParts; ++i) {
            DemoPart *p = new (c) DemoPart;
            if (!fpiIsStorePers(p)) fail("a part was not created");
            fpiHandle<DemoPart> h(p);
            p->serial = int32_t(i);
            p->weight = weightOf(i);
            p->stamp = int64_t(i) * 3;
            snprintf(p->label, sizeof p->label, "part-%06u", i);
        }
        const fpiHandle<fvObj> scope = databaseScope(federation.database().h.oid.db);
        // The descriptors are stored in the parts' container, but each index is created over the
        // whole database, the same scope the timed scans use.
        for (const char *member : {"weight", "label"}) {
            fpiHandle<fvKeyDesc> desc(new (c) fvKeyDesc(demo::kPartType, 0));
            fpiHandle<fvKeyField> field(new (desc) fvKeyField(demo::kPartType, member, 0, 0));
            fvKeyDesc *d = static_cast<fvKeyDesc *>(*desc);
            if (d->addField(field) != 1) fail("the key field was not added");
            if (d->createIndex(scope) != 1) fail("the index was not created");
        }
        t.commit();
    }
    Sqlite sqlite;
    sqlite.load();

    demo::Transaction t;
    federation.begin(t, fvcRead);
    const fpiHandle<fvObj> scope = databaseScope(federation.database().h.oid.db);
    printf("predicate scans: %u parts, best of %u rounds, parts scanned per second\n", kParts,
           kRounds);
    printf("  %-34s %8s %12s %12s %12s %8s %8s\n", "", "found", "no index", "index", "sqlite",
           "noidx/sq", "idx/sq");
    for (const Query &q : kQueries) {
        // Slot 0 is the scan without index, 1 the scan with it, 2 SQLite. The minimum over the
        // rounds is kept, so with several rounds a slow first pass over cold data drops out.
        double best[3] = {1e30, 1e30, 1e30};
        unsigned found[3] = {0, 0, 0};
        for (unsigned r = 0; r < kRounds; ++r) {
            for (int useIndex = 0; useIndex < 2; ++useIndex) {
                fvUseIndex(uint8_t(useIndex));
                const auto t0 = Clock::now();
                found[useIndex] = scan(scope, q.predicate);
                const double s = since(t0);
                if (s < best[useIndex]) best[useIndex] = s;
            }
            const auto t0 = Clock::now();
            found[2] = sqlite.count(q.where);
            const double s = since(t0);
            if (s < best[2]) best[2] = s;
        }
        fvUseIndex(0);
        if (found[0] != found[1] || found[0] != found[2]) fail("the scans disagree");
        // Rates divide all parts, not the matches, by the best time: 100,000 parts in 0.01 s is
        // 10,000,000 whatever was found. The printed ratios are therefore SQLite's time over the
        // kernel's, and above 1 the kernel is faster.
        const double rate[3] = {kParts / best[0], kParts / best[1], kParts / best[2]};
        printf("  %-34s %8u %12.0f %12.0f %12.0f %8.2f %8.2f\n", q.name, found[0], rate[0], rate[1],
               rate[2], rate[0] / rate[2], rate[1] / rate[2]);
    }
    t.commit();
    return 0;
}
