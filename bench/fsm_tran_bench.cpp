// Durable commits: a transaction that creates one 100-byte object and
// commits (commits per second), and one transaction that creates 100,000
// 100-byte objects (objects per second, the commit included), beside
// SQLite (WAL, synchronous=FULL, one row per transaction and one
// transaction of 100,000 rows) and LMDB (default durable commits) doing the
// same work in the same directory. The kernel's syncs are counted through
// the file-access layer and reported per commit.
//
// The files go to a fresh directory under $FV_BENCH_DIR, else under the
// current directory (a real disk, not a memory file system).
#include <fcntl.h>
#include <lmdb.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fileaccess/fnm_local.h"
#include "index/fim_session.h"
#include "platform/fcm.h"
#include "platform/feh.h"
#include "storage/startup/fsm.h"
#include "storage/cache/fsm_cache.h"
#include "storage/containers/fsm_cont.h"
#include "storage/containers/fsm_file.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/pages/fsm_large.h"
#include "storage/objects/fsm_obj.h"
#include "storage/containers/fsm_ocset.h"
#include "storage/pages/fsm_shadow.h"
#include "transactions/flm.h"
#include "transactions/fsm_lock.h"
#include "transactions/fsm_tran.h"
#include "sync_counter.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs the same two workloads, many one-object transactions and one large transaction, against
// three storage engines in turn and prints their rates and ratios. Each engine has a struct whose
// constructor creates its store in the shared directory, outside the timed part, and whose small
// and bulk methods return operations per second. main runs small before bulk on the same store, so
// bulk adds to what small left there. For the kernel, differences of a shared sync counter are
// taken as well. Any failure that is checked in an engine ends the process through fail.
constexpr uint16_t kDb = 12;
// kPartition serves twice: as the partition passed to each fsmBeginTran and as the database number
// of the system database.
constexpr uint32_t kPartition = 1, kOc = 3;
constexpr int kSmallCommits = 300;
constexpr int kBulk = 100000;
constexpr int kObject = 100;

// The steady clock does not jump when the system time is set, so a difference of two readings is a
// true duration.
double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Being noreturn, it lets callers go on after a failed check without a return path of their own.
[[noreturn]] void fail(const char *what) {
    fprintf(stderr, "bench_transactions_commit: %s failed\n", what);
    exit(1);
}

// ---- Syncs counted through the file-access layer ----

long &syncs = fvtest::syncCounts().files;

// ---- The kernel ----

struct Kernel {
    std::string dir, db, sys, journal;
    fsmSessionData *ws = nullptr;

    explicit Kernel(const std::string &d)
        : dir(d), db(d + "/db.fv"), sys(d + "/sys.fv"), journal(d + "/journal") {
        // Static, so the table whose address is installed outlives this constructor. It is
        // installed before the storage manager starts, so that file access from then on can be
        // counted.
        static fnmFileAccessFunctions ops = fvtest::syncCountingFileSystem();
        fnmInstallFileSystem(fnmFsLocal, &ops, nullptr);
        fehProcessInit();
        flmProcessInit();
        fsmProcessInit();
        fimProcessInit();
        fcmSessionCurrentSet(fcmSessionCreate(fcmComponentParamEnd));
        fsmNoLock();
        if (fsmInit(0, 256, 0, 8192, 3, "fd") != fsmOK) fail("start");
        // Static for the same reason: only a pointer to the table is passed on.
        static const fsmCacheWriters writers = {fsmWritePage, fsmWriteLgVictim, nullptr};
        fsmSetCacheWriters(&writers);
        ws = fsmGetWS();
        uint32_t tid = 0;
        fsmControlDesc *c = begin(&tid);
        // The partition's system database, made as an ordinary database.
        c->lfdId = 2;
        if (fsmCreateFileAndReplica(kPartition, "", sys.c_str(), c, 1, 0) == nullptr)
            fail("system db");
        c->lfdId = kPartition;
        fsmFileDesc *fd = fsmCreateFileAndReplica(kDb, "", db.c_str(), c, 1, 0);
        // The container must exist before the first commit, because open only opens it and never
        // creates it.
        if (fd == nullptr || fsmCreateOc(fd, kOc, kDb, kOc, 64, 64, 0, 1, 0, 3) != fsmOK)
            fail("database");
        if (fsmCommitTran(tid) != fsmOK) fail("first commit");
    }
    fsmControlDesc *begin(uint32_t *tid) {
        fsmControlDesc *c = nullptr;
        if (fsmBeginTran(tid, &c, kPartition, "", "", journal.c_str(), 2, 0) != fsmOK)
            fail("begin");
        return c;
    }
    // Makes both databases and the container ready for update in the current transaction. A
    // descriptor already known by its database number is opened again; otherwise the file is
    // opened by path. small and bulk call it once after every begin.
    fsmFileDesc *open(fsmControlDesc *c) {
        fsmFileDesc *s = fsmGetFileDescByDB(kPartition);
        if (s == nullptr) s = fsmOpenFile("", sys.c_str(), fsmOpenUpdate, c, kPartition);
        else if (fsmOpenFileDesc(s, fsmOpenUpdate) != fsmOK) s = nullptr;
        fsmFileDesc *fd = fsmGetFileDescByDB(kDb);
        if (fd == nullptr) fd = fsmOpenFile("", db.c_str(), fsmOpenUpdate, c, kDb);
        else if (fsmOpenFileDesc(fd, fsmOpenUpdate) != fsmOK) fd = nullptr;
        if (s == nullptr || fd == nullptr || fsmOpenOc(kOc, fd, fsmOcUpdate) != fsmOK) fail("open");
        return fd;
    }
    void create(const uint8_t *bytes) {
        fsmHandle h{};
        // The container is addressed by one number, database in the low 16 bits and container
        // above: 12 | (3 << 16) is 196620.
        if (fsmCreateVar(1, bytes, kObject, &h, kDb | (kOc << 16), 0, 0, 1, ws) != fsmOK)
            fail("create");
        // Each handle is closed before the next object is created, so the bulk run holds one open
        // at a time, not 100,000.
        if (fsmCloseVar(&h, 1, ws) != fsmOK) fail("close");
    }
    // One object per transaction: commits per second.
    double small(double *syncsPerCommit) {
        uint8_t bytes[kObject];
        memset(bytes, 0x5A, sizeof bytes);
        // Read after the constructor has finished, so the syncs of set-up are left out of the
        // average.
        const long before = syncs;
        const Clock::time_point t0 = Clock::now();
        for (int i = 0; i < kSmallCommits; i++) {
            uint32_t tid = 0;
            open(begin(&tid));
            create(bytes);
            if (fsmCommitTran(tid) != fsmOK) fail("commit");
        }
        // The time is taken once, before the division, so both results describe the same 300
        // commits.
        const double s = seconds(t0);
        *syncsPerCommit = double(syncs - before) / kSmallCommits;
        return kSmallCommits / s;
    }
    // kBulk objects in one transaction: objects per second.
    double bulk(long *commitSyncs) {
        uint8_t bytes[kObject];
        memset(bytes, 0xA5, sizeof bytes);
        const Clock::time_point t0 = Clock::now();
        uint32_t tid = 0;
        open(begin(&tid));
        for (int i = 0; i < kBulk; i++) create(bytes);
        // Read after the last create, so the count covers the commit alone, while the time runs
        // from before begin.
        const long before = syncs;
        if (fsmCommitTran(tid) != fsmOK) fail("bulk commit");
        *commitSyncs = syncs - before;
        return kBulk / seconds(t0);
    }
};

// ---- SQLite ----

struct Sqlite {
    sqlite3 *db = nullptr;
    explicit Sqlite(const std::string &dir) {
        if (sqlite3_open((dir + "/peer.sqlite").c_str(), &db) != SQLITE_OK) fail("sqlite open");
        // With a write-ahead log and FULL, SQLite syncs the log at each commit, which makes these
        // commits durable.
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=FULL");
        exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v BLOB)");
    }
    ~Sqlite() { sqlite3_close(db); }
    void exec(const char *sql) {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(sql);
    }
    void insert(sqlite3_stmt *st, const uint8_t *bytes) {
        // SQLITE_STATIC means SQLite keeps the pointer and makes no copy, so the bytes must stay
        // valid through the step; both callers hold them in a local array.
        sqlite3_bind_blob(st, 1, bytes, kObject, SQLITE_STATIC);
        if (sqlite3_step(st) != SQLITE_DONE) fail("sqlite insert");
        // The reset makes the statement ready for another step, and in autocommit mode also ends
        // its transaction if the step has not.
        sqlite3_reset(st);
    }
    double small() {
        uint8_t bytes[kObject];
        memset(bytes, 0x5A, sizeof bytes);
        sqlite3_stmt *st = nullptr;
        // Prepared once and before the clock starts, so parsing the SQL is not measured.
        sqlite3_prepare_v2(db, "INSERT INTO t(v) VALUES(?)", -1, &st, nullptr);
        const Clock::time_point t0 = Clock::now();
        for (int i = 0; i < kSmallCommits; i++)
            insert(st, bytes);  // autocommit: one transaction each
        const double s = seconds(t0);
        // A statement must be finalized before the destructor's sqlite3_close, which refuses to
        // close a connection that still has one.
        sqlite3_finalize(st);
        return kSmallCommits / s;
    }
    double bulk() {
        uint8_t bytes[kObject];
        memset(bytes, 0xA5, sizeof bytes);
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t(v) VALUES(?)", -1, &st, nullptr);
        const Clock::time_point t0 = Clock::now();
        exec("BEGIN");
        for (int i = 0; i < kBulk; i++) insert(st, bytes);
        exec("COMMIT");
        const double s = seconds(t0);
        sqlite3_finalize(st);
        return kBulk / s;
    }
};

// ---- LMDB ----

struct Lmdb {
    MDB_env *env = nullptr;
    MDB_dbi dbi = 0;
    // Last key used. It carries over from small to bulk: the first takes keys 1 to 300, the second
    // 301 to 100,300.
    uint64_t next = 0;
    explicit Lmdb(const std::string &dir) {
        const std::string path = dir + "/peer.lmdb";
        // LMDB opens a directory here, not a file, and does not create it.
        mkdir(path.c_str(), 0700);
        // The map size, 1 GiB, is an upper limit on the data. Flags of 0 keep the default of
        // syncing at each commit.
        if (mdb_env_create(&env) != 0 || mdb_env_set_mapsize(env, size_t(1) << 30) != 0 ||
            mdb_env_open(env, path.c_str(), 0, 0600) != 0)
            fail("lmdb open");
        MDB_txn *txn = nullptr;
        mdb_txn_begin(env, nullptr, 0, &txn);
        // A null name selects the environment's main database. The commit makes the handle usable
        // by later transactions.
        if (mdb_dbi_open(txn, nullptr, MDB_INTEGERKEY, &dbi) != 0 || mdb_txn_commit(txn) != 0)
            fail("lmdb dbi");
    }
    ~Lmdb() { mdb_env_close(env); }
    void put(MDB_txn *txn, uint8_t *bytes) {
        uint64_t k = ++next;
        MDB_val key{sizeof k, &k}, val{kObject, bytes};
        // MDB_APPEND skips the search for the position and fails unless the key is above all
        // present ones, so next must only go up.
        if (mdb_put(txn, dbi, &key, &val, MDB_APPEND) != 0) fail("lmdb put");
    }
    double small() {
        uint8_t bytes[kObject];
        memset(bytes, 0x5A, sizeof bytes);
        const Clock::time_point t0 = Clock::now();
        for (int i = 0; i < kSmallCommits; i++) {
            MDB_txn *txn = nullptr;
            if (mdb_txn_begin(env, nullptr, 0, &txn) != 0) fail("lmdb begin");
            put(txn, bytes);
            if (mdb_txn_commit(txn) != 0) fail("lmdb commit");
        }
        return kSmallCommits / seconds(t0);
    }
    double bulk() {
        uint8_t bytes[kObject];
        memset(bytes, 0xA5, sizeof bytes);
        const Clock::time_point t0 = Clock::now();
        MDB_txn *txn = nullptr;
        if (mdb_txn_begin(env, nullptr, 0, &txn) != 0) fail("lmdb begin");
        for (int i = 0; i < kBulk; i++) put(txn, bytes);
        if (mdb_txn_commit(txn) != 0) fail("lmdb commit");
        return kBulk / seconds(t0);
    }
};

void removeTree(const std::string &dir) {
    const std::string command = "rm -rf '" + dir + "'";
    if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());
}

}  // namespace

int main() {
    const char *base = getenv("FV_BENCH_DIR");
    std::string pattern = std::string(base != nullptr ? base : ".") + "/fvbench-commit-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) fail("mkdtemp");
    const std::string dir(name.data());

    double fvSyncs = 0;
    long fvBulkSyncs = 0;
    double fvSmall, fvBulk, sqSmall, sqBulk, lmSmall, lmBulk;
    {
        Kernel k(dir);
        fvSmall = k.small(&fvSyncs);
        fvBulk = k.bulk(&fvBulkSyncs);
    }
    {
        Sqlite s(dir);
        sqSmall = s.small();
        sqBulk = s.bulk();
    }
    {
        Lmdb l(dir);
        lmSmall = l.small();
        lmBulk = l.bulk();
    }
    removeTree(dir);

    printf("Durable commits of one 100-byte object (commits per second, %d commits):\n",
           kSmallCommits);
    printf("  kernel %10.0f   sqlite %10.0f   lmdb %10.0f\n", fvSmall, sqSmall, lmSmall);
    // A ratio above 1 means the kernel was faster.
    printf("  kernel/sqlite %.2f   kernel/lmdb %.2f   kernel syncs per commit %.2f\n",
           fvSmall / sqSmall, fvSmall / lmSmall, fvSyncs);
    printf("Bulk insert of %d 100-byte objects in one transaction (objects per second):\n", kBulk);
    printf("  kernel %10.0f   sqlite %10.0f   lmdb %10.0f\n", fvBulk, sqBulk, lmBulk);
    printf("  kernel/sqlite %.2f   kernel/lmdb %.2f   kernel syncs in the commit %ld\n",
           fvBulk / sqBulk, fvBulk / lmBulk, fvBulkSyncs);
    return 0;
}
