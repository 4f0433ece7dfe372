// Storage side by side with two peers doing the same work in the same run:
// bulk creation of 100-byte objects in one transaction in one container,
// then the storage commit (10,000, 100,000 and 1,000,000 objects; the
// buffer pool at the usual maximum of 500 buffers and unbounded), then
// 1,000,000 warm random reads by identifier and a full scan of the
// 1,000,000 objects. SQLite runs in WAL mode with synchronous=FULL, a page
// cache larger than the data, prepared statements and one transaction;
// LMDB with one write transaction of mdb_put, mdb_get and a cursor scan.
//
// Every figure is run several times, the systems interleaved within each
// run, and the median is printed with the kernel's ratio to each peer
// (kernel time / peer time: below 1 the kernel is faster).
//
//   bench_storage_bulk [--runs N] [--max OBJECTS]
//
// To add a figure: a row in `figures` and a function per system that
// returns the seconds of the timed work.
#include <lmdb.h>
#include <sqlite3.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "storage_commit.h"
#include "index/fim_session.h"
#include "platform/fcm.h"
#include "platform/feh.h"
#include "platform/fos.h"
#include "storage/startup/fsm.h"
#include "storage/cache/fsm_cache.h"
#include "storage/containers/fsm_cont.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/containers/fsm_file.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/objects/fsm_iter.h"
#include "storage/pages/fsm_large.h"
#include "storage/objects/fsm_obj.h"
#include "storage/containers/fsm_ocset.h"
#include "storage/pages/fsm_shadow.h"
#include "transactions/flm.h"
#include "transactions/fsm_lock.h"
#include "transactions/fsm_logsess.h"
#include "transactions/fsm_tran.h"

namespace {

constexpr unsigned kPageSize = 8192;
constexpr int kObjectSize = 100;
// This is also the item count of the warm-read figure, whose ns per item are therefore per probe
// and not per stored object.
constexpr uint32_t kReads = 1000000;
constexpr uint16_t kDb = 5;
constexpr uint32_t kOc = 3;
constexpr unsigned kInitialBuffers = 200;
constexpr unsigned kDefaultMaxBuffers = 500;

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// mkdtemp replaces the X's inside the local array, and the returned string copies the result
// before the array goes out of scope. Each system calls this for a directory of its own, so no run
// finds files of an earlier one.
std::string tempDir() {
    char tmpl[] = "/tmp/fvbulkbenchXXXXXX";
    const char *d = mkdtemp(tmpl);
    if (d == nullptr) {
        perror("mkdtemp");
        exit(1);
    }
    return d;
}
// The destructors call this last, once the system has let go of its files. A failure is only
// reported, because the timing has been taken by then.
void removeDir(const std::string &dir) {
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());
}

// exit does not unwind the stack, so the destructors of the system being run are skipped and its
// directory under /tmp stays behind.
void fail(const char *what) {
    fprintf(stderr, "bench_storage_bulk: %s failed\n", what);
    exit(1);
}

// Byte k of object i is (i * 31 + k) mod 256, so the three systems store identical data. Object 1
// runs from 31 to 130; object 6 starts at 186 and wraps, ending at 285 - 256 = 29. The read and
// scan checks rely on these values not summing to zero.
std::vector<uint8_t> payload(uint64_t i) {
    std::vector<uint8_t> d(kObjectSize);
    for (int k = 0; k < kObjectSize; k++) d[size_t(k)] = uint8_t(i * 31 + uint64_t(k));
    return d;
}

// The probes of the random reads: indexes into the objects made.
std::vector<uint32_t> probes(uint32_t objects) {
    std::vector<uint32_t> p(kReads);
    // The fixed seed gives the same probe sequence in every process. Probes may repeat, and
    // objects must be at least 1 because it is the divisor.
    std::mt19937 rng(7);
    for (uint32_t &x : p) x = rng() % objects;
    return p;
}

// ---- The kernel --------------------------------------------------------------------

// A session with one database file and one container, committed and open
// again for update in a new transaction; no lock server and no journal.
struct Kernel {
    fcmSession *session = nullptr;
    fsmControlDesc *controller = nullptr;
    fsmFileDesc *fd = nullptr;
    fsmSessionData *ws = nullptr;
    std::string dir;
    // Identifiers in creation order: oids[i] belongs to payload(i). bulk fills it, reads looks
    // objects up through it, and scan takes its size as the expected count.
    std::vector<fsmOID> oids;

    // The process-wide initialisers in main must have run first. The session is made current
    // before the storage calls, and the working data is fetched only after fsmInit has succeeded.
    explicit Kernel(unsigned maxBuffers) {
        session = fcmSessionCreate(fcmComponentParamEnd);
        fcmSessionCurrentSet(session);
        fsmNoLock();
        fsmNoLog();
        if (fsmInit(0, kInitialBuffers, maxBuffers, int(kPageSize), 3, "bench") != fsmOK)
            fail("fsmInit");
        // Static, so that the table outlives this constructor, which hands out its address.
        static const fsmCacheWriters writers = {fsmWritePage, fsmWriteLgVictim, nullptr};
        fsmSetCacheWriters(&writers);
        ws = fsmGetWS();
        controller = static_cast<fsmControlDesc *>(fosCalloc(1, sizeof(fsmControlDesc)));
        controller->lfdId = 1;
        controller->available = 1;
        begin();
        dir = tempDir();
        fd = fsmCreateFileAndReplica(kDb, "", (dir + "/bulk.fv").c_str(), controller, 1, 0);
        if (fd == nullptr) fail("file creation");
        if (fsmCreateOc(fd, kOc, kDb, kOc, 100, 20, 0, 1, 0, 3) != fsmOK)
            fail("container creation");
        // Committing the file and the container here keeps their creation out of the commit that
        // bulk times.
        if (fvtest::commitStorage() != fsmOK) fail("first commit");
        begin();
    }
    // The initial session becomes current before this one is destroyed, so the current session is
    // never a destroyed one. The controller, which this object allocated, is freed only after the
    // session that worked with it.
    ~Kernel() {
        fcmSessionCurrentSet(fcmSessionInitialGet());
        fcmSessionDestroy(session);
        fosFree(controller);
        removeDir(dir);
    }
    void begin() {
        uint32_t id = 0;
        fsmControlDesc *primary = nullptr;
        if (fsmBeginTran(&id, &primary, 1, "", "", "", 2, 0) != fsmOK) fail("begin");
    }
    // The caller must have a transaction begun; bulk opens for update first and for reading after
    // its commit.
    void open(int mode) {
        if (fsmOpenOc(kOc, fd, mode) != fsmOK) fail("container open");
    }
    // Creates the objects and commits: the seconds taken.
    double bulk(uint32_t objects) {
        open(fsmOcUpdate);
        std::vector<std::vector<uint8_t>> data;
        data.reserve(objects);
        // The payloads are built before the clock starts, here and in both peers, so the timed
        // part is storage work and not the making of data. The identifier array is sized early for
        // the same reason.
        for (uint32_t i = 0; i < objects; i++) data.push_back(payload(i));
        oids.resize(objects);
        const auto t0 = Clock::now();
        for (uint32_t i = 0; i < objects; i++) {
            fsmHandle h{};
            // Database and container travel in one word, the container in the upper half: 5 | (3
            // << 16) is 0x30005.
            if (fsmCreateVar(1, data[i].data(), kObjectSize, &h, uint32_t(kDb) | (kOc << 16), 0, 0,
                             1, ws) != fsmOK)
                fail("fsmCreateVar");
            // The identifier is taken from the handle while it is still open.
            fsmHanFillOid(&h, &oids[i]);
            fsmCloseVar(&h, 1, ws);
        }
        if (fvtest::commitStorage() != fsmOK) fail("commit");
        // The time is taken after the commit but before the next transaction begins. The two calls
        // that follow leave the container open for reading, which reads and scan depend on.
        const double s = since(t0);
        begin();
        open(fsmOcRead);
        return s;
    }
    double reads(const std::vector<uint32_t> &p) {
        scan();  // warms the cache
        uint64_t sum = 0;
        const auto t0 = Clock::now();
        for (uint32_t i : p) {
            // The call gets a copy, so the stored identifier stays as it is whatever the call does
            // with its argument.
            fsmOID oid = oids[i];
            fsmHandle h{};
            uint8_t type;
            if (fsmOpenVar(&oid, fsmObjRead, &h, &type, 1, 0, ws) != fsmOK) fail("fsmOpenVar");
            // Reading the last byte makes each probe touch the object's data, and the check of sum
            // below keeps the compiler from dropping the reads.
            sum += static_cast<const uint8_t *>(h.pObject)[kObjectSize - 1];
            fsmCloseVar(&h, 1, ws);
        }
        const double s = since(t0);
        if (sum == 0) fail("reads");
        return s;
    }
    double scan() {
        const auto t0 = Clock::now();
        // The cursor, its buffer and the open flag carry the position from one call to the next,
        // so they live outside the loop. Only the first call passes start as 1.
        fsmOID cursor{kDb, uint16_t(kOc), 0, 0};
        fsmBC *cursorBuf = nullptr;
        int open = 0;
        size_t seen = 0;
        uint64_t sum = 0;
        for (int start = 1;; start = 0) {
            fsmHandle h{};
            if (fsmNextObj(fsmScanFind, &h, nullptr, nullptr, nullptr, 0, &cursorBuf, &open,
                           &cursor, fsmScanForward, start, ws) != fsmOK)
                break;
            sum += static_cast<const uint8_t *>(h.pObject)[0];
            seen++;
        }
        const double s = since(t0);
        // The loop ends on any result but fsmOK, whether the end of the container or an error.
        // Comparing the count with the objects created tells a full scan from one cut short.
        if (seen != oids.size() || sum == 0) fail("scan");
        return s;
    }
};

// ---- SQLite ------------------------------------------------------------------------

struct Sqlite {
    std::string dir;
    sqlite3 *db = nullptr;
    uint32_t objects = 0;

    Sqlite() {
        dir = tempDir();
        if (sqlite3_open((dir + "/bulk.db").c_str(), &db) != SQLITE_OK) fail("sqlite3_open");
        // The order matters: SQLite cannot change the page size once the database is in WAL mode.
        // A negative cache_size counts KiB, so -1048576 is 1 GiB, against about 100 MB of payload
        // for a million objects.
        exec(
            "PRAGMA page_size=8192; PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
            "PRAGMA cache_size=-1048576;"
            "CREATE TABLE t(id INTEGER PRIMARY KEY, v BLOB NOT NULL);");
    }
    ~Sqlite() {
        // sqlite3_close refuses while statements are open, so each method finalizes its own before
        // returning.
        sqlite3_close(db);
        removeDir(dir);
    }
    void exec(const char *sql) {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(sql);
    }
    double bulk(uint32_t n) {
        objects = n;
        std::vector<std::vector<uint8_t>> data;
        data.reserve(n);
        for (uint32_t i = 0; i < n; i++) data.push_back(payload(i));
        sqlite3_stmt *ins;
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &ins, nullptr);
        const auto t0 = Clock::now();
        exec("BEGIN");
        for (uint32_t i = 0; i < n; i++) {
            // Keys start at 1, so object i has id i + 1; reads must add the same 1.
            sqlite3_bind_int64(ins, 1, i + 1);
            // SQLITE_STATIC makes SQLite use the bytes in place without copying. That holds
            // because data outlives every step of the statement.
            sqlite3_bind_blob(ins, 2, data[i].data(), kObjectSize, SQLITE_STATIC);
            if (sqlite3_step(ins) != SQLITE_DONE) fail("insert");
            // A stepped statement must be reset before new values can be bound to it.
            sqlite3_reset(ins);
        }
        // With synchronous=FULL the commit syncs the log, and that cost belongs to the timed work.
        exec("COMMIT");
        const double s = since(t0);
        sqlite3_finalize(ins);
        return s;
    }
    double reads(const std::vector<uint32_t> &p) {
        scan();
        sqlite3_stmt *sel;
        sqlite3_prepare_v2(db, "SELECT v FROM t WHERE id = ?", -1, &sel, nullptr);
        uint64_t sum = 0;
        const auto t0 = Clock::now();
        for (uint32_t i : p) {
            sqlite3_bind_int64(sel, 1, i + 1);
            if (sqlite3_step(sel) != SQLITE_ROW) fail("select");
            // The blob pointer is valid only until the statement is stepped or reset, so the byte
            // is read first.
            sum += static_cast<const uint8_t *>(sqlite3_column_blob(sel, 0))[kObjectSize - 1];
            sqlite3_reset(sel);
        }
        const double s = since(t0);
        sqlite3_finalize(sel);
        if (sum == 0) fail("reads");
        return s;
    }
    double scan() {
        sqlite3_stmt *all;
        sqlite3_prepare_v2(db, "SELECT v FROM t", -1, &all, nullptr);
        size_t seen = 0;
        uint64_t sum = 0;
        const auto t0 = Clock::now();
        while (sqlite3_step(all) == SQLITE_ROW) {
            sum += static_cast<const uint8_t *>(sqlite3_column_blob(all, 0))[0];
            seen++;
        }
        const double s = since(t0);
        sqlite3_finalize(all);
        if (seen != objects || sum == 0) fail("scan");
        return s;
    }
};

// ---- LMDB ----------------------------------------------------------------------------

struct Lmdb {
    std::string dir;
    MDB_env *env = nullptr;
    MDB_dbi dbi = 0;
    uint32_t objects = 0;

    Lmdb() {
        dir = tempDir();
        mdb_env_create(&env);
        // The map size is LMDB's upper limit for the whole database, here 4 GiB; puts beyond it
        // fail with MDB_MAP_FULL.
        mdb_env_set_mapsize(env, size_t(4) << 30);
        // With flags 0 LMDB syncs on every commit, which matches the durability asked of SQLite.
        if (mdb_env_open(env, dir.c_str(), 0, 0644) != 0) fail("mdb_env_open");
    }
    ~Lmdb() {
        mdb_env_close(env);
        removeDir(dir);
    }
    double bulk(uint32_t n) {
        objects = n;
        std::vector<std::vector<uint8_t>> data;
        data.reserve(n);
        for (uint32_t i = 0; i < n; i++) data.push_back(payload(i));
        const auto t0 = Clock::now();
        MDB_txn *txn;
        if (mdb_txn_begin(env, nullptr, 0, &txn) != 0) fail("mdb_txn_begin");
        // A null name selects the unnamed main database. MDB_INTEGERKEY compares keys as native
        // integers; as plain bytes on a little-endian machine, 256 would sort before 1. The handle
        // stays usable after the commit, so reads and scan share it.
        if (mdb_dbi_open(txn, nullptr, MDB_INTEGERKEY, &dbi) != 0) fail("mdb_dbi_open");
        for (uint32_t i = 0; i < n; i++) {
            uint64_t k = i + 1;
            MDB_val key{sizeof k, &k}, val{kObjectSize, data[i].data()};
            if (mdb_put(txn, dbi, &key, &val, 0) != 0) fail("mdb_put");
        }
        if (mdb_txn_commit(txn) != 0) fail("mdb_txn_commit");
        return since(t0);
    }
    double reads(const std::vector<uint32_t> &p) {
        scan();
        MDB_txn *txn;
        mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn);
        uint64_t sum = 0;
        const auto t0 = Clock::now();
        for (uint32_t i : p) {
            uint64_t k = i + 1;
            MDB_val key{sizeof k, &k}, val;
            if (mdb_get(txn, dbi, &key, &val) != 0) fail("mdb_get");
            // The value points straight into the memory map and is valid only while the
            // transaction lasts.
            sum += static_cast<const uint8_t *>(val.mv_data)[kObjectSize - 1];
        }
        const double s = since(t0);
        // A read-only transaction has nothing to commit, so aborting it simply ends it.
        mdb_txn_abort(txn);
        if (sum == 0) fail("reads");
        return s;
    }
    double scan() {
        MDB_txn *txn;
        mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn);
        MDB_cursor *c;
        mdb_cursor_open(txn, dbi, &c);
        MDB_val key, val;
        size_t seen = 0;
        uint64_t sum = 0;
        const auto t0 = Clock::now();
        // MDB_FIRST places the cursor and MDB_NEXT moves it on. Any nonzero code ends the loop, so
        // the count below has to confirm that the end was really reached.
        for (int rc = mdb_cursor_get(c, &key, &val, MDB_FIRST); rc == 0;
             rc = mdb_cursor_get(c, &key, &val, MDB_NEXT)) {
            sum += static_cast<const uint8_t *>(val.mv_data)[0];
            seen++;
        }
        const double s = since(t0);
        mdb_cursor_close(c);
        mdb_txn_abort(txn);
        if (seen != objects || sum == 0) fail("scan");
        return s;
    }
};

// ---- Figures ------------------------------------------------------------------------

// One row of the table: its name, the items it counts, and one timed run
// per system (seconds).
struct Figure {
    // The name is also the key under which main collects the timings, so two figures must not
    // share one.
    std::string name;
    uint32_t items;
    // Each call builds a fresh system, fills it and tears it down; only the seconds measured
    // inside its methods come back.
    std::function<double()> kernel, sqlite, lmdb;
};

// The division drops the remainder: 250000 gives "250k", but 1500000 gives "1M". The result serves
// only as a label.
std::string count(uint32_t n) {
    return n >= 1000000 ? std::to_string(n / 1000000) + "M" : std::to_string(n / 1000) + "k";
}

// Takes a copy, so sorting leaves the caller's list in run order. The list must not be empty. {3,
// 1, 2} gives 2, and {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char **argv) {
    int runs = 3;
    uint32_t largest = 1000000;
    for (int i = 1; i < argc; i++) {
        // An option given last without its value fails the i + 1 test and falls through to the
        // usage message.
        if (strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--max") == 0 && i + 1 < argc) {
            largest = uint32_t(atol(argv[++i]));
        } else {
            fprintf(stderr, "usage: %s [--runs N] [--max OBJECTS]\n", argv[0]);
            return 2;
        }
    }
    // atoi yields 0 for text that is no number. At least one run is needed for median to have a
    // value.
    if (runs < 1) runs = 1;

    fehProcessInit();
    flmProcessInit();
    fsmProcessInit();
    fimProcessInit();

    std::vector<Figure> figures;
    for (uint32_t n : {10000u, 100000u, 1000000u}) {
        // The limit drops whole bulk sizes but caps the read and scan set: --max 50000 leaves only
        // the 10k bulk rows, while reads and scan use 50,000 objects.
        if (n > largest) continue;
        for (unsigned pool : {kDefaultMaxBuffers, 0u}) {
            const std::string name = "bulk " + count(n) + " pool " +
                                     (pool ? std::to_string(pool) : std::string("unbounded"));
            // n and pool are captured by value because the loop variables are gone when the
            // functions run. The temporary system is destroyed after bulk has returned its time,
            // so teardown is not counted.
            figures.push_back({name, n, [n, pool] { return Kernel(pool).bulk(n); },
                               [n] { return Sqlite().bulk(n); }, [n] { return Lmdb().bulk(n); }});
        }
    }
    const uint32_t readSet = std::min(largest, 1000000u);
    const std::vector<uint32_t> p = probes(readSet);
    // These functions capture by reference, which works because they are called only within main,
    // while readSet and p still exist.
    figures.push_back({"warm reads " + count(kReads) + " of " + count(readSet), kReads,
                       [&] {
                           // The pool is unbounded here, so the buffer maximum does not shape the
                           // warm figures.
                           Kernel k(0);
                           k.bulk(readSet);
                           return k.reads(p);
                       },
                       [&] {
                           Sqlite s;
                           s.bulk(readSet);
                           return s.reads(p);
                       },
                       [&] {
                           Lmdb l;
                           l.bulk(readSet);
                           return l.reads(p);
                       }});
    figures.push_back({"scan " + count(readSet), readSet,
                       [&] {
                           Kernel k(0);
                           k.bulk(readSet);
                           // The first scan warms the cache and its time is discarded; the second
                           // is the figure. Both peers do the same.
                           k.scan();
                           return k.scan();
                       },
                       [&] {
                           Sqlite s;
                           s.bulk(readSet);
                           s.scan();
                           return s.scan();
                       },
                       [&] {
                           Lmdb l;
                           l.bulk(readSet);
                           l.scan();
                           return l.scan();
                       }});

    // Seconds per figure and system, one entry per run.
    std::map<std::string, std::map<std::string, std::vector<double>>> seconds;
    for (int r = 0; r < runs; r++) {
        // Running the three systems back to back within each figure spreads slow drifts of the
        // machine over all of them.
        for (const Figure &f : figures) {
            seconds[f.name]["kernel"].push_back(f.kernel());
            seconds[f.name]["SQLite"].push_back(f.sqlite());
            seconds[f.name]["LMDB"].push_back(f.lmdb());
        }
        fprintf(stderr, "run %d of %d done\n", r + 1, runs);
    }

    printf("\nmedians of %d interleaved runs; ns per item; ratio = kernel time / peer time\n",
           runs);
    printf("%-28s %12s %12s %12s %10s %10s\n", "figure", "kernel", "SQLite", "LMDB", "/SQLite",
           "/LMDB");
    // The rows follow the figures vector, since the map would order them by name.
    for (const Figure &f : figures) {
        const double k = median(seconds[f.name]["kernel"]);
        const double s = median(seconds[f.name]["SQLite"]);
        const double l = median(seconds[f.name]["LMDB"]);
        // Turns seconds per run into nanoseconds per item: 0.25 s over 1,000,000 items is 250 ns.
        // The ratios need no such factor, as it would cancel; 0.2 s against 0.4 s prints 0.50.
        const double per = 1e9 / f.items;
        printf("%-28s %12.1f %12.1f %12.1f %10.2f %10.2f\n", f.name.c_str(), k * per, s * per,
               l * per, k / s, k / l);
    }
    return 0;
}
