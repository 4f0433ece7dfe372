// The persistent hash map side by side with two peers doing the same in the
// same run, on the same disk (one scratch directory under /tmp each):
//
//   adds      100,000 names added to a new map in one transaction and
//             committed
//   lookups   100,000 warm look-ups of random names in a map of 100,000,
//             reading the target of each
//
// The kernel runs an fvMap through the C++ interface on a federation made
// by the demo's schema step (fvdemoschema), with its journal on and locking
// off; every name targets one object and referential integrity is off, so
// an add makes the map's element and chains it. SQLite runs in WAL mode with
// synchronous=FULL and a table whose text name is unique and indexed, the
// target an integer beside it; LMDB with its default durable commits and
// a name → target database.
//
// Each figure is run several times, the systems interleaved within each
// run, and the median printed with the kernel's ratio to each peer (kernel
// time / peer time: below 1 the kernel is faster).
//
//   bench_map [--runs N] [--names N] [--lookups N]
#include <lmdb.h>
#include <sqlite3.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "demo_federation.h"

namespace {

unsigned kNames = 100000;    // names in each map
unsigned kLookups = 100000;  // look-ups in the map of the run

using fvbench::Clock;
using fvbench::fail;
using fvbench::median;
using fvbench::removeDir;
using fvbench::since;
using fvbench::tempDir;

std::string nameOf(unsigned serial) {
    char name[24];
    snprintf(name, sizeof name, "entry-%06u", serial);
    return name;
}

// Each workload returns the seconds of its timed work; lookups adds what it
// read to sum, so the work cannot be skipped.
struct System {
    virtual ~System() = default;
    virtual double adds(unsigned run) = 0;
    virtual double lookups(unsigned run, const std::vector<std::string> &names, int64_t &sum) = 0;
};

/* ---- The kernel ------------------------------------------------------------------------------ */

class Kernel : public System {
public:
    Kernel() : federation_("fvmapbench") {}

    double adds(unsigned run) override {
        const auto t0 = Clock::now();
        demo::Transaction t;
        federation_.begin(t);
        fvContObj *raw =
            new (("map" + std::to_string(run)).c_str(), 0, 0, 0, federation_.database()) fvContObj;
        if (!fpiIsStorePers(raw)) fail("a container was not created");
        const fpiHandle<fvContObj> c(raw);
        const fpiHandle<fvObj> target(new (c) fvObj);
        fvMap *map = new (c) fvMap;
        if (!fpiIsStorePers(map)) fail("a map was not created");
        const fpiHandle<fvMap> hm(map);
        if (map->set_refEnable(0) != 1) fail("referential integrity could not be turned off");
        for (unsigned i = 0; i < kNames; ++i)
            if (map->add(nameOf(i).c_str(), target) != 1) fail("a name was not added");
        maps_.push_back(hm.id());
        t.commit();
        return since(t0);
    }

    double lookups(unsigned run, const std::vector<std::string> &names, int64_t &sum) override {
        demo::Transaction t;
        federation_.begin(t, fvcRead);
        fpiHandle<fvMap> hm;
        hm = maps_.at(run);
        if (hm.open(fvcRead) != 1) fail("the map did not open");
        fvMap *map = *hm;
        // Warm: every name once.
        for (unsigned i = 0; i < kNames; ++i) sum += find(map, nameOf(i));
        const auto t0 = Clock::now();
        for (const std::string &name : names) sum += find(map, name);
        const double seconds = since(t0);
        t.commit();
        return seconds;
    }

private:
    static int64_t find(fvMap *map, const std::string &name) {
        fvId id{0, 0, 0, 0};
        if (map->lookup(name.c_str(), id) != 1) fail("a name was not found");
        return id.page;
    }

    fvbench::DemoFederation federation_;
    std::vector<fvId> maps_;
};

/* ---- SQLite ---------------------------------------------------------------------------------- */

class Sqlite : public System, fvbench::SqlitePeer {
public:
    Sqlite() : SqlitePeer("fvmapsqlite") {}

    double adds(unsigned run) override {
        const auto t0 = Clock::now();
        const std::string table = "map" + std::to_string(run);
        exec("BEGIN");
        exec("CREATE TABLE " + table + " (name TEXT PRIMARY KEY, target INTEGER) WITHOUT ROWID");
        sqlite3_stmt *ins = prepare("INSERT INTO " + table + " (name, target) VALUES (?, ?)");
        for (unsigned i = 0; i < kNames; ++i) {
            const std::string name = nameOf(i);
            sqlite3_bind_text(ins, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(ins, 2, 4096 + i % 7);
            if (sqlite3_step(ins) != SQLITE_DONE) fail(sqlite3_errmsg(db_));
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        exec("COMMIT");
        return since(t0);
    }

    double lookups(unsigned run, const std::vector<std::string> &names, int64_t &sum) override {
        sqlite3_stmt *sel =
            prepare("SELECT target FROM map" + std::to_string(run) + " WHERE name = ?");
        for (unsigned i = 0; i < kNames; ++i) sum += find(sel, nameOf(i));
        const auto t0 = Clock::now();
        for (const std::string &name : names) sum += find(sel, name);
        const double seconds = since(t0);
        sqlite3_finalize(sel);
        return seconds;
    }

private:
    int64_t find(sqlite3_stmt *sel, const std::string &name) {
        sqlite3_bind_text(sel, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(sel) != SQLITE_ROW) fail("sqlite: a name was not found");
        const int64_t target = sqlite3_column_int64(sel, 0);
        sqlite3_reset(sel);
        return target;
    }

};

/* ---- LMDB ------------------------------------------------------------------------------------ */

class Lmdb : public System, fvbench::LmdbPeer {
public:
    Lmdb() : LmdbPeer("fvmaplmdb") {}

    double adds(unsigned run) override {
        const auto t0 = Clock::now();
        MDB_txn *txn = begin(0);
        const MDB_dbi map = open(txn, run);
        for (unsigned i = 0; i < kNames; ++i) {
            const std::string name = nameOf(i);
            const uint64_t target = 4096 + i % 7;
            MDB_val key{name.size(), const_cast<char *>(name.data())};
            MDB_val val{sizeof target, const_cast<uint64_t *>(&target)};
            if (mdb_put(txn, map, &key, &val, 0) != 0) fail("mdb_put");
        }
        if (mdb_txn_commit(txn) != 0) fail("mdb_txn_commit");
        return since(t0);
    }

    double lookups(unsigned run, const std::vector<std::string> &names, int64_t &sum) override {
        MDB_txn *txn = begin(MDB_RDONLY);
        const MDB_dbi map = open(txn, run);
        for (unsigned i = 0; i < kNames; ++i) sum += find(txn, map, nameOf(i));
        const auto t0 = Clock::now();
        for (const std::string &name : names) sum += find(txn, map, name);
        const double seconds = since(t0);
        mdb_txn_abort(txn);
        return seconds;
    }

private:
    static MDB_dbi open(MDB_txn *txn, unsigned run) {
        const std::string name = "map" + std::to_string(run);
        MDB_dbi dbi = 0;
        if (mdb_dbi_open(txn, name.c_str(), MDB_CREATE, &dbi) != 0) fail("mdb_dbi_open");
        return dbi;
    }
    static int64_t find(MDB_txn *txn, MDB_dbi map, const std::string &name) {
        MDB_val key{name.size(), const_cast<char *>(name.data())};
        MDB_val val;
        if (mdb_get(txn, map, &key, &val) != 0) fail("lmdb: a name was not found");
        uint64_t target = 0;
        memcpy(&target, val.mv_data, sizeof target);
        return int64_t(target);
    }

};

}  // namespace

int main(int argc, char **argv) {
    unsigned runs = 3;
    for (int i = 1; i < argc; ++i) {
        unsigned *size = strcmp(argv[i], "--runs") == 0    ? &runs
                         : strcmp(argv[i], "--names") == 0   ? &kNames
                         : strcmp(argv[i], "--lookups") == 0 ? &kLookups
                                                             : nullptr;
        char *end = nullptr;
        const long value = size != nullptr && i + 1 < argc ? strtol(argv[++i], &end, 10) : -1;
        if (size == nullptr || end == nullptr || *end != '\0' || value < 1 || value > 10000000) {
            fprintf(stderr, "usage: bench_map [--runs N] [--names N] [--lookups N]"
                            " (counts from 1 to 10000000)\n");
            return 2;
        }
        *size = unsigned(value);
    }
    const std::vector<std::string> names = fvbench::probes(kLookups, kNames, 61, nameOf);
    Kernel kernel;
    Sqlite sqlite;
    Lmdb lmdb;
    System *systems[] = {&kernel, &sqlite, &lmdb};

    std::vector<double> addSeconds[3], lookupSeconds[3];
    int64_t sums[3] = {0, 0, 0};
    for (unsigned run = 0; run < runs; ++run)
        for (int s = 0; s < 3; ++s) addSeconds[s].push_back(systems[s]->adds(run));
    for (unsigned run = 0; run < runs; ++run)
        for (int s = 0; s < 3; ++s) {
            int64_t sum = 0;
            lookupSeconds[s].push_back(systems[s]->lookups(run, names, sum));
            sums[s] += sum;
        }

    printf("persistent hash map, median of %u runs (seconds; operations per second)\n", runs);
    printf("%-36s %22s %22s %22s %9s %9s\n", "", "kernel", "SQLite", "LMDB", "/SQLite", "/LMDB");
    const struct {
        std::string name;
        unsigned operations;
        std::vector<double> *seconds;
    } figures[] = {
        {std::to_string(kNames) + " adds, one commit", kNames, addSeconds},
        {std::to_string(kLookups) + " warm look-ups by name", kLookups, lookupSeconds},
    };
    for (const auto &f : figures) {
        double m[3];
        printf("%-36s", f.name.c_str());
        for (int s = 0; s < 3; ++s) {
            m[s] = median(f.seconds[s]);
            printf(" %9.4f %12.0f", m[s], f.operations / m[s]);
        }
        printf(" %9.2f %9.2f\n", m[0] / m[1], m[0] / m[2]);
    }
    printf("ratio: kernel time / peer time (below 1 the kernel is faster); operations per second\n");
    // What was read, so that no look-up can be left out.
    if (sums[0] == 0 || sums[1] == 0 || sums[2] == 0) fail("a look-up read nothing");
    return 0;
}
