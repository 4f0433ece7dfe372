// The persistent collections beside their peers, in the same run and on the
// same disk:
//
//   puts   N identifiers, in random order, put into a new map in one
//          transaction and committed
//   gets   N look-ups of random identifiers among them (a new transaction)
//
// fvTreeMap is set beside LMDB's B+tree (an 8-byte identifier key, an
// 8-byte value, default durable commits), fvHashMap beside the kernel's
// own persistent hash map fvMap (the identifier's text as the name).
// The keys are N persistent objects made and committed before any timing.
// The federation is the demo's, given the collection classes by the Java
// installer in a process of their own before this one loads the schema (a
// schema is loaded once per process). Each figure is the median of the
// runs, with the ratio kernel / peer (below 1 the kernel is faster).
//
//   bench_collections [--runs N] [--keys N]
#include <lmdb.h>
#include <sqlite3.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "demo_federation.h"
#include "fv_co.h"

namespace {

// Not a constant: main may overwrite it from --keys, which has to happen before Kernel is
// constructed, as it sets the number of objects made, the bucket count, the probes and the rates
// printed.
unsigned kKeys = 100000;

using fvbench::Clock;
using fvbench::fail;
using fvbench::median;
using fvbench::since;

// Puts the database and container part in the upper 32 bits and the page and slot part in the
// lower: parts 2 and 5 give 0x0000000200000005. LMDB compares the key as plain bytes, which is
// enough for exact look-ups.
uint64_t packed(const fvId &id) { return (uint64_t(fvcoDbOc(id)) << 32) | fvcoPageSlot(id); }
// The name under which fvMap stores a key: db 2, oc 3, page 4, slot 5 give "#2-3-4-5". The puts
// and the gets both build it here, so the texts match.
std::string textOf(const fvId &id) {
    char text[40];
    snprintf(text, sizeof text, "#%u-%u-%u-%u", id.db, id.oc, id.page, id.slot);
    return text;
}

// The demo federation with the collection classes entered (in a child
// that never loaded a schema) before this process starts its kernel.
class CoFederation {
public:
    // Both children must have finished before this process starts its own kernel, since the schema
    // it loads has to contain the collection classes already.
    CoFederation() : dir_(fvbench::tempDir("fvcobench")) {
        place_.dir = dir_;
        // Empties the stdio buffer before the forks, so that a child does not inherit pending
        // output and print it a second time.
        fflush(stdout);
        // A successful execl does not return, so status 127 means the program could not be run;
        // 126 means its output could not be redirected.
        runChild([this] {
            if (freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
            execl(FVDEMOSCHEMA_PATH, FVDEMOSCHEMA_PATH, dir_.c_str(), "0", nullptr);
            _exit(127);
        });
        // Enters the collection classes in a committed transaction. _exit skips destructors and
        // exit handlers, so the kernel's cleanup is called explicitly before it.
        runChild([this] {
            demo::startKernel(place_, false);
            demo::Transaction t;
            t.start();
            demo::openFederation(place_, fvcUpdate, false);
            if (fpiJavaEnterSchema() != 1) _exit(1);
            t.commit();
            fvExitCleanup();
            _exit(0);
        });
        demo::startKernel(place_, false);
        demo::Transaction t;
        t.start();
        const fpiHandle<fvFDObj> fd = demo::openFederation(place_, fvcUpdate, false);
        db_ = std::make_unique<fpiHandle<fvDBObj>>(demo::createDatabase(fd, "bench"));
        t.commit();
    }
    // The database handle is released while the kernel is still up, then the kernel is shut down,
    // and last its directory is removed. Holding the handle by pointer is what allows it to go
    // first.
    ~CoFederation() {
        db_.reset();
        fvExitCleanup();
        fvbench::removeDir(dir_);
    }
    // Starts the caller's transaction and opens the federation within it; the caller commits.
    void begin(demo::Transaction &t, fvMode mode = fvcUpdate) {
        t.start();
        demo::openFederation(place_, mode, false);
    }
    const fpiHandle<fvDBObj> &database() const { return *db_; }

private:
    // The body must end the child itself with exec or _exit: if it returned, the child would run
    // on into the parent's wait. A failed fork, a signal or a non-zero status ends the benchmark
    // through fail.
    template <class F> static void runChild(F body) {
        const pid_t child = fork();
        if (child < 0) fail("fork");
        if (child == 0) body();
        int status = 0;
        if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            fail("the federation could not be made");
    }

    std::string dir_;
    demo::Place place_;
    std::unique_ptr<fpiHandle<fvDBObj>> db_;
};

// Seconds, with one element per run in each vector.
struct Figures {
    std::vector<double> puts, gets;
};

class Kernel {
public:
    // Makes the key objects in one container and commits them, so that later transactions can
    // refer to them by identifier. At least one key is needed, because the first also serves as
    // the value stored in the kernel's maps; main refuses counts below 1.
    Kernel() {
        demo::Transaction t;
        fed_.begin(t);
        const fpiHandle<fvContObj> c(new ("keys", 0, 0, 0, fed_.database()) fvContObj);
        for (unsigned i = 0; i < kKeys; ++i) {
            const fpiHandle<fvObj> h(new (c) fvObj);
            if (!h.isValid()) fail("a key was not made");
            keys_.push_back(h.id());
        }
        target_ = keys_[0];
        t.commit();
    }
    const std::vector<fvId> &keys() const { return keys_; }

    // Times the whole transaction, from before its start until after the commit, including making
    // the container and the map. The new map's identifier is appended to made, where the gets of
    // the same run find it.
    template <class Map> double puts(unsigned run, const char *kind, const std::vector<fvId> &order,
                                     std::vector<fvId> &made) {
        const auto t0 = Clock::now();
        demo::Transaction t;
        fed_.begin(t);
        const fpiHandle<fvContObj> c(new ((std::string(kind) + std::to_string(run)).c_str(), 0, 0,
                                          0, fed_.database()) fvContObj);
        const fpiHandle<fvContObj> none;
        fpiHandle<Map> map(newMap<Map>(c, none));
        if (!map.isValid()) fail("a map was not made");
        const fpiHandle<fvObj> value(target_);
        for (const fvId &k : order) map->put(fpiHandle<fvObj>(k), value);
        // The keys are distinct, so the size must equal their number; a smaller one means that a
        // put was dropped or replaced another.
        if (map->size() != int(order.size())) fail("a put was lost");
        made.push_back(map.id());
        map.nullify();
        t.commit();
        return since(t0);
    }

    // The clock starts after the map is open and stops before the commit, so the figure covers the
    // look-ups, with the making of a handle for each key, and no transaction cost.
    template <class Map> double gets(const fvId &mapId, const std::vector<fvId> &probes) {
        demo::Transaction t;
        fed_.begin(t, fvcRead);
        fpiHandle<Map> map(mapId);
        if (map.open(fvcRead) != 1) fail("the map did not open");
        const auto t0 = Clock::now();
        for (const fvId &k : probes)
            if (map->get(fpiHandle<fvObj>(k)).isNull()) fail("a key was not found");
        const double seconds = since(t0);
        map.nullify();
        t.commit();
        return seconds;
    }

    // The counterpart of puts for fvMap, timed over the same span. Referential integrity is turned
    // off before the first add, and making the text of each name is part of the time.
    double fvMapPuts(unsigned run, const std::vector<fvId> &order) {
        const auto t0 = Clock::now();
        demo::Transaction t;
        fed_.begin(t);
        const fpiHandle<fvContObj> c(
            new (("names" + std::to_string(run)).c_str(), 0, 0, 0, fed_.database()) fvContObj);
        fvMap *map = new (c) fvMap;
        const fpiHandle<fvMap> hm(map);
        if (map->set_refEnable(0) != 1) fail("referential integrity could not be turned off");
        const fpiHandle<fvObj> value(target_);
        for (const fvId &k : order)
            if (map->add(textOf(k).c_str(), value) != 1) fail("a name was not added");
        names_.push_back(hm.id());
        t.commit();
        return since(t0);
    }

    double fvMapGets(unsigned run, const std::vector<fvId> &probes) {
        demo::Transaction t;
        fed_.begin(t, fvcRead);
        fpiHandle<fvMap> hm;
        // Run numbers index names_, so fvMapPuts must have been called once for each earlier run
        // and for this one, in order; at() throws otherwise.
        hm = names_.at(run);
        if (hm.open(fvcRead) != 1) fail("the map did not open");
        fvMap *map = *hm;
        const auto t0 = Clock::now();
        for (const fvId &k : probes) {
            fvId id{0, 0, 0, 0};
            if (map->lookup(textOf(k).c_str(), id) != 1) fail("a name was not found");
        }
        const double seconds = since(t0);
        t.commit();
        return seconds;
    }

    // Filled by puts through its made argument, one identifier per run, so that element i belongs
    // to run i.
    std::vector<fvId> treeMaps, hashMaps;

private:
    // The map classes take different constructor arguments, so each has its own specialisation
    // below. These must stand before main, whose calls of puts instantiate them.
    template <class Map>
    static Map *newMap(const fpiHandle<fvContObj> &c, const fpiHandle<fvContObj> &none);

    // Declared first so that it is constructed before the keys are made in it and destroyed after
    // the other members.
    CoFederation fed_;
    std::vector<fvId> keys_, names_;
    fvId target_{};
};

template <> fvTreeMap *Kernel::newMap<fvTreeMap>(const fpiHandle<fvContObj> &c,
                                                 const fpiHandle<fvContObj> &none) {
    return new (c) fvTreeMap(0, c, none);
}
// With 100000 keys this gives 2501 buckets; the added one keeps the count above zero when there
// are fewer than 40 keys.
template <> fvHashMap *Kernel::newMap<fvHashMap>(const fpiHandle<fvContObj> &c,
                                                 const fpiHandle<fvContObj> &none) {
    // About 40 keys a bucket.
    return new (c) fvHashMap(int(kKeys / 40 + 1), 0, c, none);
}

class Lmdb : fvbench::LmdbPeer {
public:
    Lmdb() : LmdbPeer("fvcolmdb") {}
    // Covers the same span as the kernel's puts: begin, open, every put and the commit. The cast
    // is needed because MDB_val holds a non-const pointer; mdb_put with no flags only reads the
    // value.
    double puts(unsigned run, const std::vector<fvId> &order) {
        const auto t0 = Clock::now();
        MDB_txn *txn = begin(0);
        const MDB_dbi map = open(txn, run);
        const uint64_t value = 1;
        for (const fvId &k : order) {
            uint64_t key = packed(k);
            MDB_val kv{sizeof key, &key};
            MDB_val vv{sizeof value, const_cast<uint64_t *>(&value)};
            if (mdb_put(txn, map, &kv, &vv, 0) != 0) fail("mdb_put");
        }
        if (mdb_txn_commit(txn) != 0) fail("mdb_txn_commit");
        return since(t0);
    }
    // The map must have been made by puts of the same run, since a read-only transaction cannot
    // create it. Aborting afterwards just ends the transaction, as there is nothing to write.
    double gets(unsigned run, const std::vector<fvId> &probes) {
        MDB_txn *txn = begin(MDB_RDONLY);
        const MDB_dbi map = open(txn, run);
        const auto t0 = Clock::now();
        for (const fvId &k : probes) {
            uint64_t key = packed(k);
            MDB_val kv{sizeof key, &key}, vv;
            if (mdb_get(txn, map, &kv, &vv) != 0) fail("lmdb: a key was not found");
        }
        const double seconds = since(t0);
        mdb_txn_abort(txn);
        return seconds;
    }

private:
    static MDB_dbi open(MDB_txn *txn, unsigned run) {
        MDB_dbi dbi = 0;
        if (mdb_dbi_open(txn, ("map" + std::to_string(run)).c_str(), MDB_CREATE, &dbi) != 0)
            fail("mdb_dbi_open");
        return dbi;
    }
};

// Medians of 0.5 s and 0.25 s over 100000 keys print as 200000 and 400000 operations per second,
// with ratio 2.00.
void row(const char *name, const std::vector<double> &mine, const std::vector<double> &peer) {
    const double a = median(mine), b = median(peer);
    printf("%-34s %9.4f %11.0f %9.4f %11.0f %8.2f\n", name, a, kKeys / a, b, kKeys / b, a / b);
}

}  // namespace

int main(int argc, char **argv) {
    unsigned runs = 3;
    for (int i = 1; i < argc; ++i) {
        unsigned *size = strcmp(argv[i], "--runs") == 0   ? &runs
                         : strcmp(argv[i], "--keys") == 0 ? &kKeys
                                                          : nullptr;
        char *end = nullptr;
        // An unknown option leaves size null and a missing number leaves end null; both give the
        // usage message and status 2, as do trailing characters ("5x") and values outside 1 to
        // 10000000.
        const long value = size != nullptr && i + 1 < argc ? strtol(argv[++i], &end, 10) : -1;
        if (size == nullptr || end == nullptr || *end != '\0' || value < 1 || value > 10000000) {
            fprintf(stderr, "usage: bench_collections [--runs N] [--keys N]\n");
            return 2;
        }
        *size = unsigned(value);
    }
    Kernel kernel;
    Lmdb lmdb;
    std::vector<fvId> order = kernel.keys();
    // Fixed seeds give the same insertion order and the same probes in each execution with the
    // same number of keys.
    std::shuffle(order.begin(), order.end(), std::mt19937(17));
    std::vector<fvId> probes;
    std::mt19937 random(29);
    // The bounds are inclusive, hence the minus one. Probes are drawn with replacement, so a key
    // may be looked up several times and another not at all.
    std::uniform_int_distribution<size_t> pick(0, order.size() - 1);
    for (unsigned i = 0; i < kKeys; ++i) probes.push_back(order[pick(random)]);

    Figures tree, peerTree, hash, peerHash;
    for (unsigned run = 0; run < runs; ++run) {
        tree.puts.push_back(kernel.puts<fvTreeMap>(run, "tree", order, kernel.treeMaps));
        peerTree.puts.push_back(lmdb.puts(run, order));
        hash.puts.push_back(kernel.puts<fvHashMap>(run, "hash", order, kernel.hashMaps));
        peerHash.puts.push_back(kernel.fvMapPuts(run, order));
    }
    // Runs after all the puts, because it reads the maps they committed, by run number. Both sides
    // get the same probes in the same order.
    for (unsigned run = 0; run < runs; ++run) {
        tree.gets.push_back(kernel.gets<fvTreeMap>(kernel.treeMaps[run], probes));
        peerTree.gets.push_back(lmdb.gets(run, probes));
        hash.gets.push_back(kernel.gets<fvHashMap>(kernel.hashMaps[run], probes));
        peerHash.gets.push_back(kernel.fvMapGets(run, probes));
    }
    printf("persistent collections, %u keys, median of %u runs (seconds; operations per second)\n",
           kKeys, runs);
    // Each heading of 21 characters spans a seconds column of 9, a space and a rate column of 11
    // in the lines row prints.
    printf("%-34s %21s %21s %8s\n", "", "collection", "peer", "ratio");
    row("fvTreeMap puts, one commit / LMDB", tree.puts, peerTree.puts);
    row("fvTreeMap gets / LMDB", tree.gets, peerTree.gets);
    row("fvHashMap puts, one commit / fvMap", hash.puts, peerHash.puts);
    row("fvHashMap gets / fvMap", hash.gets, peerHash.gets);
    return 0;
}
