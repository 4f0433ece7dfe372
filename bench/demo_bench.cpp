// The demo's work side by side with two peers doing the same in the same
// run, on the same disk (one scratch directory under /tmp each):
//
//   create    100,000 parts (about 100 bytes and a 4-element array) made in
//             one transaction and committed
//   commits   1,000 transactions of one part each
//   name      10,000 parts made and named in one transaction and
//             committed (per part: the inverse of its operations per
//             second; --named 100000 and 1000000 show how it grows)
//   lookups   100,000 warm look-ups of random names among those named
//             parts, reading one member of each
//   scan      a scan of the 100,000 parts summing one member
//
// The kernel runs the demo's classes (tools/demo) through the C++
// interface on a federation made by the demo's schema step (fvdemoschema),
// with its journal on and locking off. SQLite runs in WAL
// mode with synchronous=FULL and a table whose name column is unique and
// indexed; LMDB with its default durable commits, a name → identifier
// database beside the identifier → record one.
//
// Each figure is run several times, the systems interleaved within each
// run, and the median printed with the kernel's ratio to each peer (kernel
// time / peer time: below 1 the kernel is faster). The kernel's syncs are
// counted through the file-access layer (a local file system whose files
// count their syncs) and printed per commit of the one-part transactions.
// Every transaction starts without MROW: the workloads need none.
//
//   bench_demo [--runs N] [--bulk N] [--singles N] [--named N] [--lookups N]
//              [--cache-pages [INITIAL,]MAXIMUM]
//
// The sizes are the parts created and scanned, the one-part transactions,
// the named parts and the look-ups among them; a size of 0 leaves its
// figure out. --cache-pages sizes the kernel's page cache as the demo's
// option does (demo::CachePages: page buffers of 8 KB at the start and at
// most; default 200,2000, 16 MB); SQLite's cache is 256 MB, which is
// --cache-pages 32768 for the kernel.
#include <lmdb.h>
#include <sqlite3.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "demo/demo_classes.h"
#include "demo/demo_session.h"
#include "demo_federation.h"
#include "demo_part.h"
#include "fileaccess/fnm_file.h"
#include "fileaccess/fnm_local.h"
#include "fv.h"
#include "sync_counter.h"

namespace {

using demo::DemoPart;

// The sizes of the workloads (the command line may change them).
unsigned kBulk = 100000;         // parts created in one transaction, then scanned
unsigned kSingles = 1000;        // transactions of one part
unsigned kNamed = 10000;         // named parts
unsigned kLookups = 100000;      // look-ups among them

using fvbench::Clock;
using fvbench::fail;
using fvbench::makePart;
using fvbench::median;
using fvbench::Record;
using fvbench::record;
using fvbench::removeDir;
using fvbench::since;
using fvbench::tempDir;

// ---- Syncs counted through the file-access layer ----

long &syncs = fvtest::syncCounts().files;

// Every local file the kernel of this process opens from now on counts its
// syncs.
void countSyncs() {
    static fnmFileAccessFunctions ops = fvtest::syncCountingFileSystem();
    fnmInstallFileSystem(fnmFsLocal, &ops, nullptr);
}

std::string nameOf(unsigned serial) {
    char name[16];
    snprintf(name, sizeof name, "part-%05u", serial);
    return name;
}

// What every workload of a system does; each returns the seconds of its
// timed work and adds what it read to sum, so the work cannot be skipped.
struct System {
    virtual ~System() = default;
    virtual double create(unsigned run) = 0;
    virtual double commits(unsigned run) = 0;
    // Creates and names the parts the look-ups of the run find.
    virtual double name(unsigned run) = 0;
    virtual double lookups(unsigned run, const std::vector<std::string> &names, int64_t &sum) = 0;
    virtual double scan(unsigned run, int64_t &sum) = 0;
};

/* ---- The kernel ------------------------------------------------------------------------------ */

class Kernel : public System {
public:
    Kernel() : federation_("fvdemobench") {}

    double create(unsigned run) override {
        const auto t0 = Clock::now();
        demo::Transaction t;
        begin(t);
        const fpiHandle<fvContObj> c = container("bulk", run);
        for (unsigned i = 0; i < kBulk; ++i) makePart(c, i);
        t.commit();
        return since(t0);
    }

    double commits(unsigned run) override {
        demo::Transaction setUp;
        begin(setUp);
        const fvId c = container("single", run).id();
        setUp.commit();
        const long syncsBefore = syncs;
        const auto t0 = Clock::now();
        for (unsigned i = 0; i < kSingles; ++i) {
            demo::Transaction t;
            begin(t);
            fpiHandle<fvContObj> h;
            h = c;
            makePart(h, i);
            t.commit();
        }
        const double seconds = since(t0);
        syncsPerCommit.push_back(double(syncs - syncsBefore) / kSingles);
        return seconds;
    }

    double name(unsigned run) override {
        const auto t0 = Clock::now();
        demo::Transaction t;
        begin(t);
        const fpiHandle<fvContObj> made = container("named", run, 1);
        for (unsigned i = 0; i < kNamed; ++i) {
            const fpiHandle<DemoPart> h = makePart(made, i);
            if (h.nameObj(made, nameOf(i).c_str()) != 1) fail("a part could not be named");
        }
        named_[run] = made.id();
        t.commit();
        return since(t0);
    }

    double lookups(unsigned run, const std::vector<std::string> &names, int64_t &sum) override {
        const fvId c = named_.at(run);
        demo::Transaction t;
        begin(t, fvcRead);
        fpiHandle<fvContObj> scope;
        scope = c;
        // Warm: every name once.
        for (unsigned i = 0; i < kNamed; ++i) sum += find(scope, nameOf(i));
        const auto t0 = Clock::now();
        for (const std::string &name : names) sum += find(scope, name);
        const double seconds = since(t0);
        t.commit();
        return seconds;
    }

    double scan(unsigned run, int64_t &sum) override {
        demo::Transaction t;
        begin(t, fvcRead);
        fpiHandle<fvContObj> c;
        if (c.open(federation_.database(), ("bulk" + std::to_string(run)).c_str(), fvcRead) != 1)
            fail("the bulk container did not open");
        const auto t0 = Clock::now();
        fpiItr<DemoPart> itr;
        if (itr.scan(c, fvcRead) != 1) fail("the scan did not start");
        unsigned n = 0;
        while (itr.next()) {
            sum += itr->weight;
            ++n;
        }
        const double seconds = since(t0);
        t.commit();
        if (n != kBulk) fail("the scan did not meet every part");
        return seconds;
    }

    // Syncs per commit of each run of the one-part transactions.
    std::vector<double> syncsPerCommit;

private:
    void begin(demo::Transaction &t, fvMode mode = fvcUpdate) { federation_.begin(t, mode); }
    fpiHandle<fvContObj> container(const char *name, unsigned run, unsigned hashed = 0) {
        return fvbench::makeContainer(federation_.database(), name + std::to_string(run), hashed);
    }
    static int64_t find(const fpiHandle<fvContObj> &scope, const std::string &name) {
        fpiHandle<DemoPart> h;
        if (h.lookupObj(scope, name.c_str(), fvcRead) != 1) fail("a name was not found");
        return h->weight;
    }

    fvbench::DemoFederation federation_;
    std::map<unsigned, fvId> named_;  // the named container of each run
};

/* ---- SQLite ---------------------------------------------------------------------------------- */

class Sqlite : public System, fvbench::SqlitePeer {
public:
    Sqlite() : SqlitePeer("fvdemosqlite") {}

    double create(unsigned run) override {
        const std::string table = makeTable("bulk", run);
        const auto t0 = Clock::now();
        exec("BEGIN");
        sqlite3_stmt *ins = insert(table);
        for (unsigned i = 0; i < kBulk; ++i) put(ins, i, false);
        sqlite3_finalize(ins);
        exec("COMMIT");
        return since(t0);
    }

    double commits(unsigned run) override {
        const std::string table = makeTable("single", run);
        sqlite3_stmt *ins = insert(table);
        const auto t0 = Clock::now();
        for (unsigned i = 0; i < kSingles; ++i) {
            exec("BEGIN");
            put(ins, i, false);
            exec("COMMIT");
        }
        const double seconds = since(t0);
        sqlite3_finalize(ins);
        return seconds;
    }

    double name(unsigned run) override {
        const std::string table = makeTable("named", run);
        const auto t0 = Clock::now();
        exec("BEGIN");
        sqlite3_stmt *ins = insert(table);
        for (unsigned i = 0; i < kNamed; ++i) put(ins, i, true);
        sqlite3_finalize(ins);
        exec("COMMIT");
        return since(t0);
    }

    double lookups(unsigned run, const std::vector<std::string> &names, int64_t &sum) override {
        const std::string table = "named" + std::to_string(run);
        sqlite3_stmt *sel = prepare("SELECT weight FROM " + table + " WHERE name = ?");
        for (unsigned i = 0; i < kNamed; ++i) sum += find(sel, nameOf(i));
        const auto t0 = Clock::now();
        for (const std::string &name : names) sum += find(sel, name);
        const double seconds = since(t0);
        sqlite3_finalize(sel);
        return seconds;
    }

    double scan(unsigned run, int64_t &sum) override {
        sqlite3_stmt *all = prepare("SELECT weight FROM bulk" + std::to_string(run));
        const auto t0 = Clock::now();
        unsigned n = 0;
        while (sqlite3_step(all) == SQLITE_ROW) {
            sum += sqlite3_column_int(all, 0);
            ++n;
        }
        const double seconds = since(t0);
        sqlite3_finalize(all);
        if (n != kBulk) fail("sqlite: the scan did not meet every row");
        return seconds;
    }

private:
    std::string makeTable(const char *name, unsigned run) {
        const std::string table = name + std::to_string(run);
        exec("CREATE TABLE " + table +
             " (id INTEGER PRIMARY KEY, name TEXT UNIQUE, serial INTEGER, weight INTEGER,"
             " stamp INTEGER, supplier INTEGER, label TEXT, vals BLOB)");
        return table;
    }
    sqlite3_stmt *insert(const std::string &table) {
        return prepare("INSERT INTO " + table +
                       " (name, serial, weight, stamp, supplier, label, vals)"
                       " VALUES (?, ?, ?, ?, ?, ?, ?)");
    }
    void put(sqlite3_stmt *ins, unsigned serial, bool named) {
        const Record r = record(serial);
        const std::string name = nameOf(serial);
        if (named) {
            sqlite3_bind_text(ins, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_null(ins, 1);
        }
        sqlite3_bind_int(ins, 2, r.serial);
        sqlite3_bind_int(ins, 3, r.weight);
        sqlite3_bind_int64(ins, 4, r.stamp);
        sqlite3_bind_int64(ins, 5, int64_t(r.supplier));
        sqlite3_bind_text(ins, 6, r.label, -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(ins, 7, r.values, sizeof r.values, SQLITE_TRANSIENT);
        if (sqlite3_step(ins) != SQLITE_DONE) fail(sqlite3_errmsg(db_));
        sqlite3_reset(ins);
    }
    int64_t find(sqlite3_stmt *sel, const std::string &name) {
        sqlite3_bind_text(sel, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(sel) != SQLITE_ROW) fail("sqlite: a name was not found");
        const int64_t weight = sqlite3_column_int(sel, 0);
        sqlite3_reset(sel);
        return weight;
    }

};

/* ---- LMDB ------------------------------------------------------------------------------------ */

class Lmdb : public System, fvbench::LmdbPeer {
public:
    Lmdb() : LmdbPeer("fvdemolmdb") {}

    double create(unsigned run) override {
        const auto t0 = Clock::now();
        MDB_txn *txn = begin(0);
        const MDB_dbi parts = open(txn, "bulk", run, MDB_INTEGERKEY);
        for (unsigned i = 0; i < kBulk; ++i) put(txn, parts, i);
        commit(txn);
        return since(t0);
    }

    double commits(unsigned run) override {
        MDB_txn *setUp = begin(0);
        const MDB_dbi parts = open(setUp, "single", run, MDB_INTEGERKEY);
        commit(setUp);
        const auto t0 = Clock::now();
        for (unsigned i = 0; i < kSingles; ++i) {
            MDB_txn *txn = begin(0);
            put(txn, parts, i);
            commit(txn);
        }
        return since(t0);
    }

    double name(unsigned run) override {
        const auto t0 = Clock::now();
        MDB_txn *txn = begin(0);
        const MDB_dbi parts = open(txn, "named", run, MDB_INTEGERKEY);
        const MDB_dbi byName = open(txn, "names", run, 0);
        for (unsigned i = 0; i < kNamed; ++i) {
            const uint64_t id = put(txn, parts, i);
            const std::string name = nameOf(i);
            MDB_val key{name.size(), const_cast<char *>(name.data())};
            MDB_val val{sizeof id, const_cast<uint64_t *>(&id)};
            if (mdb_put(txn, byName, &key, &val, 0) != 0) fail("mdb_put");
        }
        commit(txn);
        named_[run] = {parts, byName};
        return since(t0);
    }

    double lookups(unsigned run, const std::vector<std::string> &names, int64_t &sum) override {
        const MDB_dbi parts = named_.at(run).first, byName = named_.at(run).second;
        MDB_txn *txn = begin(MDB_RDONLY);
        for (unsigned i = 0; i < kNamed; ++i) sum += find(txn, byName, parts, nameOf(i));
        const auto t0 = Clock::now();
        for (const std::string &name : names) sum += find(txn, byName, parts, name);
        const double seconds = since(t0);
        mdb_txn_abort(txn);
        return seconds;
    }

    double scan(unsigned run, int64_t &sum) override {
        MDB_txn *txn = begin(MDB_RDONLY);
        const MDB_dbi parts = open(txn, "bulk", run, 0);
        const auto t0 = Clock::now();
        MDB_cursor *c = nullptr;
        mdb_cursor_open(txn, parts, &c);
        MDB_val key, val;
        unsigned n = 0;
        for (int rc = mdb_cursor_get(c, &key, &val, MDB_FIRST); rc == 0;
             rc = mdb_cursor_get(c, &key, &val, MDB_NEXT)) {
            sum += static_cast<const Record *>(val.mv_data)->weight;
            ++n;
        }
        mdb_cursor_close(c);
        const double seconds = since(t0);
        mdb_txn_abort(txn);
        if (n != kBulk) fail("lmdb: the scan did not meet every record");
        return seconds;
    }

private:
    static void commit(MDB_txn *txn) {
        if (mdb_txn_commit(txn) != 0) fail("mdb_txn_commit");
    }
    static MDB_dbi open(MDB_txn *txn, const char *name, unsigned run, unsigned flags) {
        const std::string full = name + std::to_string(run);
        MDB_dbi dbi = 0;
        if (mdb_dbi_open(txn, full.c_str(), flags | MDB_CREATE, &dbi) != 0) fail("mdb_dbi_open");
        return dbi;
    }
    uint64_t put(MDB_txn *txn, MDB_dbi dbi, unsigned serial) {
        const uint64_t id = ++nextId_;
        Record r = record(serial);
        MDB_val key{sizeof id, const_cast<uint64_t *>(&id)};
        MDB_val val{sizeof r, &r};
        if (mdb_put(txn, dbi, &key, &val, 0) != 0) fail("mdb_put");
        return id;
    }
    static int64_t find(MDB_txn *txn, MDB_dbi byName, MDB_dbi parts, const std::string &name) {
        MDB_val key{name.size(), const_cast<char *>(name.data())};
        MDB_val id, val;
        if (mdb_get(txn, byName, &key, &id) != 0) fail("lmdb: a name was not found");
        if (mdb_get(txn, parts, &id, &val) != 0) fail("lmdb: a record was not found");
        return static_cast<const Record *>(val.mv_data)->weight;
    }

    uint64_t nextId_ = 0;
    std::map<unsigned, std::pair<MDB_dbi, MDB_dbi>> named_;  // parts, names of each run
};

/* ---- The table ------------------------------------------------------------------------------- */

}  // namespace

int main(int argc, char **argv) {
    unsigned runs = 3;
    const struct {
        const char *option;
        unsigned *size;
    } sizes[] = {{"--bulk", &kBulk},
                 {"--singles", &kSingles},
                 {"--named", &kNamed},
                 {"--lookups", &kLookups}};
    for (int i = 1; i < argc; ++i) {
        bool known = false;
        if (strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = unsigned(std::max(1, atoi(argv[++i])));
            known = true;
        } else if (strcmp(argv[i], "--cache-pages") == 0 && i + 1 < argc) {
            demo::CachePages pages;
            if (!pages.parse(argv[++i])) {
                fprintf(stderr, "bench_demo: --cache-pages takes MAXIMUM or INITIAL,MAXIMUM\n");
                return 2;
            }
            demo::setCachePages(pages);
            known = true;
        }
        for (const auto &size : sizes) {
            if (known || strcmp(argv[i], size.option) != 0 || i + 1 >= argc) continue;
            char *end = nullptr;
            const long value = strtol(argv[++i], &end, 10);
            if (*end != '\0' || value < 0 || value > 10000000) {
                fprintf(stderr, "bench_demo: %s takes a count from 0 to 10000000\n", size.option);
                return 2;
            }
            *size.size = unsigned(value);
            known = true;
        }
        if (!known) {
            fprintf(stderr,
                    "usage: bench_demo [--runs N] [--bulk N] [--singles N] [--named N]"
                    " [--lookups N] [--cache-pages [INITIAL,]MAXIMUM]\n");
            return 2;
        }
    }
    if (kNamed == 0) kLookups = 0;
    if (demo::unitInitializer() == 0) fail("the demo's classes were not registered");
    const std::vector<std::string> names = fvbench::probes(kLookups, kNamed, 42, nameOf);
    countSyncs();
    Kernel kernel;
    Sqlite sqlite;
    Lmdb lmdb;
    System *systems[] = {&kernel, &sqlite, &lmdb};
    const char *labels[] = {"kernel", "SQLite", "LMDB"};

    // A count as the table prints it: 100000 as "100,000".
    auto grouped = [](unsigned n) {
        std::string digits = std::to_string(n), out;
        for (size_t i = 0; i < digits.size(); ++i) {
            if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
            out += digits[i];
        }
        return out;
    };
    struct Figure {
        std::string name;
        unsigned operations;  // per run; 0 leaves the figure out
        std::function<double(System &, unsigned, int64_t &)> run;
    };
    const std::vector<Figure> all = {
        {"create " + grouped(kBulk) + " parts, one commit", kBulk,
         [](System &s, unsigned r, int64_t &) { return s.create(r); }},
        {grouped(kSingles) + " transactions of one part", kSingles,
         [](System &s, unsigned r, int64_t &) { return s.commits(r); }},
        {"create and name " + grouped(kNamed) + " parts, one commit", kNamed,
         [](System &s, unsigned r, int64_t &) { return s.name(r); }},
        {grouped(kLookups) + " warm look-ups by name", kLookups,
         [&names](System &s, unsigned r, int64_t &sum) { return s.lookups(r, names, sum); }},
        {"scan " + grouped(kBulk) + " parts, sum a member", kBulk,
         [](System &s, unsigned r, int64_t &sum) { return s.scan(r, sum); }},
    };
    std::vector<Figure> figures;
    for (const Figure &f : all)
        if (f.operations != 0) figures.push_back(f);

    // seconds[figure][system] over the runs; within a run every figure
    // runs on the three systems in turn.
    std::map<size_t, std::map<int, std::vector<double>>> seconds;
    std::map<size_t, std::map<int, int64_t>> sums;
    for (unsigned run = 0; run < runs; ++run) {
        for (size_t f = 0; f < figures.size(); ++f) {
            for (int s = 0; s < 3; ++s) {
                int64_t sum = 0;
                seconds[f][s].push_back(figures[f].run(*systems[s], run, sum));
                sums[f][s] = sum;
            }
        }
    }

    printf("demo workloads, median of %u runs (seconds; operations per second)\n", runs);
    printf("kernel cache of %u to %u pages of 8 KB (--cache-pages), SQLite's 256 MB\n",
           demo::cachePages().initial, demo::cachePages().maximum);
    printf("%-44s %22s %22s %22s %9s %9s\n", "", labels[0], labels[1], labels[2], "/SQLite",
           "/LMDB");
    for (size_t f = 0; f < figures.size(); ++f) {
        double m[3];
        printf("%-44s", figures[f].name.c_str());
        for (int s = 0; s < 3; ++s) {
            m[s] = median(seconds[f][s]);
            printf(" %9.4f %12.0f", m[s], figures[f].operations / m[s]);
        }
        printf(" %9.2f %9.2f\n", m[0] / m[1], m[0] / m[2]);
        if (sums[f][0] != sums[f][1] || sums[f][0] != sums[f][2])
            printf("  (the systems read different sums: %lld %lld %lld)\n",
                   static_cast<long long>(sums[f][0]), static_cast<long long>(sums[f][1]),
                   static_cast<long long>(sums[f][2]));
    }
    printf("ratio: kernel time / peer time (below 1 the kernel is faster); %s per second\n",
           "operations");
    if (!kernel.syncsPerCommit.empty())
        printf("kernel syncs per commit of one part: %.2f (median of %zu runs)\n",
               median(kernel.syncsPerCommit), kernel.syncsPerCommit.size());
    return 0;
}
