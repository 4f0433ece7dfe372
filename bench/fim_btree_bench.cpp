// The B-tree beside two peers doing the same work in the same run:
// 1,000,000 u32 keys with 4-byte values inserted in random and in ascending
// order in one transaction, then 1,000,000 random point lookups; 8192-byte
// pages and a cache that holds the tree. Commits are not timed on any side.
// Prints each figure (operations per second) and the ratios to both peers.
//
// Ascending order runs on the object-manager catalog's tree (8-byte
// entries, leaves split three from the end). Random order runs on a unique
// u32 user index (16-byte entries: key, identifier, class), which splits
// leaves in half: the catalog's split rule, made for appends, leaves a page
// of three entries behind nearly every split under random order, and a
// million random keys would need more pages than a container's map holds.
#include <benchmark/benchmark.h>

#include "bench_main.h"
#include <lmdb.h>
#include <sqlite3.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "db_file.h"
#include "index/fim_btree.h"
#include "index/fim_cat.h"
#include "index/fim_key.h"
#include "index/fim_page.h"
#include "index/fim_session.h"
#include "platform/fcm.h"
#include "platform/feh.h"
#include "platform/fos.h"
#include "storage/startup/fsm.h"
#include "storage/containers/fsm_cont.h"
#include "storage/format/fsm_ocrec.h"

namespace {

// One set of constants drives the three systems: each loads the same kKeys keys in the same order,
// and the two insert orders are separate runs on separate trees. kKeys is both the number of
// inserts and the number of lookups, so it is the numerator of every rate; a phase of 0.5 s gives
// 2,000,000 ops/s. The rates travel to main through the results map, not through the benchmark
// library's own report.
constexpr unsigned kPageSize = 8192;
constexpr uint32_t kKeys = 1000000;
constexpr uint16_t kDb = 5, kOc = 2;

// Gives each key from 1 to kKeys exactly once, so a unique index meets no duplicate. The fixed
// seed repeats the same shuffle for every system, which keeps the insert figures comparable.
std::vector<uint32_t> keys(bool ascending) {
    std::vector<uint32_t> k(kKeys);
    std::iota(k.begin(), k.end(), 1u);
    if (!ascending) std::shuffle(k.begin(), k.end(), std::mt19937(42));
    return k;
}
// The remainder lies in 0..999999, so adding 1 gives a probe in 1..1000000, always an inserted
// key. Probes may repeat, but after a full load none can miss, which is why the callers treat a
// miss as an error.
std::vector<uint32_t> probes() {
    std::vector<uint32_t> p(kKeys);
    std::mt19937 rng(7);
    for (uint32_t &x : p) x = 1 + rng() % kKeys;
    return p;
}

double seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string tempDir() {
    // mkdtemp overwrites the X characters in place, so the template has to be a writable array;
    // the returned string copies it before the array goes out of scope.
    char tmpl[] = "/tmp/fvbtreebenchXXXXXX";
    return mkdtemp(tmpl);
}

// Results: figure name -> {system -> operations per second}.
std::map<std::string, std::map<std::string, double>> results;
// Set by the random-order index run alone, since that is the one run with lookups.
uint32_t treePages = 0;

// ---- The index manager ----------------------------------------------------

struct Tree {
    dbtest::DbFile file;
    // Owned by the Tree: the destructor frees it with its pvmap.
    xfsmOc *oc = nullptr;
    fimIndexDesc *d = nullptr;
    std::string dir;
    fcmSession *session = nullptr;

    bool catalog;
    fimIndexDef def{};
    fimKeyFieldDef key{5000, fimKeyUint32, 4, 8, 1};

    // The order of steps matters: the session is current before storage starts, the file exists
    // before the container, and the container before the index descriptor is opened on it.
    // def.keys points at this object's own key member, so a Tree must stay where it was built and
    // not be copied.
    explicit Tree(bool catalogShape) : catalog(catalogShape) {
        fehProcessInit();
        fsmProcessInit();
        fimProcessInit();
        session = fcmSessionCreate(fcmComponentParamEnd);
        fcmSessionCurrentSet(session);
        dbtest::startStorage(kPageSize, 8192, 0, true, "bench");
        dir = tempDir();
        file.makeFile(kDb, dir + "/db.fv");
        oc = dbtest::newTableContainer(file.fd, kDb, kOc, 60000, 4096);
        const fsmOID id{kDb, kOc, 1, 1};
        def.fileDesc = file.fd;
        def.database = kDb;
        def.container = kOc;
        def.unique = 1;
        def.scope = 5;
        def.nKeys = 1;
        def.keys = &key;
        // The two shape builders share one callback signature: the catalog one ignores its source
        // argument and gets null, the user one casts it back to the fimIndexDef passed beside it.
        auto cat = [](fimICB *icb, const void *) { return fimDefICatShape(icb, fimOMCatalog); };
        auto user = [](fimICB *icb, const void *src) {
            return fimBuildIndexShape(icb, static_cast<const fimIndexDef *>(src));
        };
        if (catalog) fimOpenBT(&id, fimModeUpdate, 0, cat, nullptr, &d);
        else fimOpenBT(&id, fimModeUpdate, 0, user, &def, &d);
        // The file, database and container are written into the shape here for both kinds, because
        // the catalog shape is built without a definition that carries them. This comes before
        // fimCreateBTree, which works from the descriptor.
        fimIShape *s = d->icb->shape;
        s->fileDesc = file.fd;
        s->database = kDb;
        s->container = kOc;
        d->pOc = oc;
        fimCreateBTree(d, 0);
    }
    // Teardown runs from the user to the used: the index closes while its container still exists,
    // and the initial session becomes current before this one is destroyed. pvmap is reached
    // through oc, so it is freed first, and the directory must be empty before rmdir.
    ~Tree() {
        fimCloseIndex(d);
        fsmContTableRemove(oc);
        file.detachTran();
        fcmSessionCurrentSet(fcmSessionInitialGet());
        fcmSessionDestroy(session);
        file.freeTran();
        fosFree(oc->pvmap);
        fosFree(oc);
        unlink((dir + "/db.fv").c_str());
        rmdir(dir.c_str());
    }
    // The value: the catalog's second field, or the low half of the user
    // entry's identifier.
    bool insert(uint32_t k) {
        const uint32_t v = k ^ 0x5555;
        fimSetKeyData(d, 0, fimOpEQ, &k);
        if (catalog) {
            fimSetKeyData(d, 1, fimOpEQ, &v);
        } else {
            // The value is split across page and slot: key 1000000 (0xF4240) gives v = 0xF1715,
            // stored as page 0xF and slot 0x1715; find joins them again as (page << 16) | slot.
            const fsmOID oid{kDb, kOc, uint16_t(v >> 16), uint16_t(v)};
            fimSetKeyData(d, 1, fimOpEQ, &oid);
        }
        return fimNewIObj(d) == fimSuccess;
    }
    // Succeeds only if the stored value also equals the one insert derived from the key, so
    // landing on a wrong entry counts as a failure. The descriptor is unpinned after the value has
    // been read through it, and on a miss too.
    bool find(uint32_t k) {
        fimSetKeyData(d, 0, fimOpEQ, &k);
        if (catalog) fimSetKeyData(d, 1, fimOpEQ, nullptr);
        bool ok = fimSrchBTree(d, 0) == fimSuccess;
        if (ok && catalog) ok = fimGetUint32(fimEntryField(d, 1)) == (k ^ 0x5555);
        if (ok && !catalog) {
            const fsmOID oid = fimGetOID(d);
            ok = ((uint32_t(oid.page) << 16) | oid.slot) == (k ^ 0x5555);
        }
        fimUnpinDesc(d);
        return ok;
    }
    // Follows the next-page links from the root page until a link of 0 and counts the pages
    // passed; entries are not descended into. The link is read while the page is still pinned.
    uint32_t pages() {
        uint32_t n = 0;
        for (uint32_t p = d->icb->shape->root; p != 0; n++) {
            fsmBC *b = fimGetPage(d, p, fimPgRead);
            p = fimPgGet32(b->pgp, fimPgNext);
            fimPgUnpin(b);
        }
        return n;
    }
};

// Key and probe generation, tree setup and teardown stay outside the clock readings behind the
// stored rates. The ascending flag picks the tree's shape as well as the key order. A failed
// insert or lookup marks the run with an error, but the loop goes on and the rate is still stored.
void runIndex(bool ascending, bool lookups, benchmark::State &state) {
    const std::vector<uint32_t> k = keys(ascending), p = probes();
    for (auto _ : state) {
        Tree t(ascending);
        auto t0 = std::chrono::steady_clock::now();
        for (uint32_t x : k)
            if (!t.insert(x)) state.SkipWithError("insert failed");
        const double ins = seconds(t0);
        results[ascending ? "ascending insert" : "random insert"]["index"] = kKeys / ins;
        if (lookups) {
            t0 = std::chrono::steady_clock::now();
            for (uint32_t x : p)
                if (!t.find(x)) state.SkipWithError("lookup failed");
            results["random lookup"]["index"] = kKeys / seconds(t0);
            // Counted after the lookup rate is taken, so the walk costs no measured time.
            treePages = t.pages();
        }
    }
}

// ---- LMDB ----------------------------------------------------------------------

void runLmdb(bool ascending, bool lookups, benchmark::State &state) {
    const std::vector<uint32_t> k = keys(ascending), p = probes();
    for (auto _ : state) {
        const std::string dir = tempDir();
        MDB_env *env;
        mdb_env_create(&env);
        // The map size caps the database: 1 << 30 is 1 GiB, and a put that needed more would fail.
        mdb_env_set_mapsize(env, size_t(1) << 30);
        mdb_env_open(env, dir.c_str(), MDB_NOSYNC, 0644);
        MDB_txn *txn;
        MDB_dbi dbi;
        mdb_txn_begin(env, nullptr, 0, &txn);
        // MDB_INTEGERKEY compares keys as native integers. Compared as bytes on a little-endian
        // machine, 256 (00 01 00 00) would sort before 1 (01 00 00 00), and ascending inserts
        // would no longer be appends.
        mdb_dbi_open(txn, nullptr, MDB_INTEGERKEY, &dbi);
        auto t0 = std::chrono::steady_clock::now();
        for (uint32_t x : k) {
            uint32_t v = x ^ 0x5555;
            MDB_val key{sizeof x, &x}, val{sizeof v, &v};
            if (mdb_put(txn, dbi, &key, &val, 0) != 0) state.SkipWithError("mdb_put");
        }
        // The rate is taken before the commit, which keeps the commit out of it.
        results[ascending ? "ascending insert" : "random insert"]["LMDB"] = kKeys / seconds(t0);
        mdb_txn_commit(txn);
        if (lookups) {
            mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn);
            t0 = std::chrono::steady_clock::now();
            for (uint32_t x : p) {
                MDB_val key{sizeof x, &x}, val;
                if (mdb_get(txn, dbi, &key, &val) != 0) state.SkipWithError("mdb_get");
            }
            results["random lookup"]["LMDB"] = kKeys / seconds(t0);
            // A read-only transaction has nothing to commit; aborting it releases its snapshot
            // before the environment closes.
            mdb_txn_abort(txn);
        }
        mdb_env_close(env);
        unlink((dir + "/data.mdb").c_str());
        unlink((dir + "/lock.mdb").c_str());
        rmdir(dir.c_str());
    }
}

// ---- SQLite ----------------------------------------------------------------------

void runSqlite(bool ascending, bool lookups, benchmark::State &state) {
    const std::vector<uint32_t> k = keys(ascending), p = probes();
    for (auto _ : state) {
        const std::string dir = tempDir(), path = dir + "/t.db";
        sqlite3 *db;
        sqlite3_open(path.c_str(), &db);
        // The page size takes effect only if set before the first table is written. A negative
        // cache_size is in KiB, so -262144 is 256 MiB. WITHOUT ROWID stores the rows in a B-tree
        // keyed directly by k.
        sqlite3_exec(db,
                     "PRAGMA page_size=8192; PRAGMA cache_size=-262144;"
                     "CREATE TABLE t(k INTEGER PRIMARY KEY, v INTEGER) WITHOUT ROWID;",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt *ins, *sel;
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &ins, nullptr);
        sqlite3_prepare_v2(db, "SELECT v FROM t WHERE k = ?", -1, &sel, nullptr);
        // Without an explicit transaction each insert would commit on its own, and those commits
        // would dominate the timing.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        auto t0 = std::chrono::steady_clock::now();
        for (uint32_t x : k) {
            sqlite3_bind_int64(ins, 1, x);
            sqlite3_bind_int64(ins, 2, x ^ 0x5555);
            if (sqlite3_step(ins) != SQLITE_DONE) state.SkipWithError("insert");
            // A stepped statement must be reset before new values can be bound to it.
            sqlite3_reset(ins);
        }
        results[ascending ? "ascending insert" : "random insert"]["SQLite"] = kKeys / seconds(t0);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        if (lookups) {
            t0 = std::chrono::steady_clock::now();
            for (uint32_t x : p) {
                sqlite3_bind_int64(sel, 1, x);
                if (sqlite3_step(sel) != SQLITE_ROW) state.SkipWithError("select");
                sqlite3_reset(sel);
            }
            results["random lookup"]["SQLite"] = kKeys / seconds(t0);
        }
        // Both statements are finalized first, because sqlite3_close refuses to close a connection
        // that still has live ones.
        sqlite3_finalize(ins);
        sqlite3_finalize(sel);
        sqlite3_close(db);
        unlink(path.c_str());
        rmdir(dir.c_str());
    }
}

// The arguments are ascending, then lookups. Lookups follow only the random load, so each system
// writes its "random lookup" figure from one benchmark.
void BM_IndexRandom(benchmark::State &s) { runIndex(false, true, s); }
void BM_IndexAscending(benchmark::State &s) { runIndex(true, false, s); }
void BM_LmdbRandom(benchmark::State &s) { runLmdb(false, true, s); }
void BM_LmdbAscending(benchmark::State &s) { runLmdb(true, false, s); }
void BM_SqliteRandom(benchmark::State &s) { runSqlite(false, true, s); }
void BM_SqliteAscending(benchmark::State &s) { runSqlite(true, false, s); }
// Iterations(1) stops the library from repeating the million-key load to fill its minimum time; a
// further iteration would overwrite the stored rate, not average it.
BENCHMARK(BM_IndexRandom)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexAscending)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LmdbRandom)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LmdbAscending)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteRandom)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteAscending)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    const unsigned failed = fvbench::runBenchmarks();
    benchmark::Shutdown();
    printf("\n%-18s %14s %14s %14s %10s %10s\n", "ops/s", "index", "LMDB", "SQLite", "/LMDB",
           "/SQLite");
    for (const char *f : {"random insert", "ascending insert", "random lookup"}) {
        // Indexing the map creates a missing figure as 0, so a benchmark that did not run prints
        // 0, and the guards below print a ratio of 0.00 instead of dividing by zero. A ratio above
        // 1 means the index is faster: 3,000,000 against 2,000,000 prints 1.50.
        auto &r = results[f];
        printf("%-18s %14.0f %14.0f %14.0f %10.2f %10.2f\n", f, r["index"], r["LMDB"], r["SQLite"],
               r["LMDB"] > 0 ? r["index"] / r["LMDB"] : 0.0,
               r["SQLite"] > 0 ? r["index"] / r["SQLite"] : 0.0);
    }
    printf("index tree pages after the random inserts: %u\n", treePages);
    // The table is printed even when a benchmark failed; the exit status carries the failure.
    return failed == 0 ? 0 : 1;
}
