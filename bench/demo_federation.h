// What the benchmarks that run the C++ interface beside SQLite and LMDB
// share: timing, scratch directories, medians, the two peers' databases in
// scratch directories of their own, and a federation made by the
// demo's schema step (fvdemoschema, a program of its own: a process that
// holds the demo classes' generated unit cannot make the schema) with one
// database, the kernel of this process started on it with its journal on
// and locking off. The including target defines FVDEMOSCHEMA_PATH.
#ifndef FV_BENCH_DEMO_FEDERATION_H
#define FV_BENCH_DEMO_FEDERATION_H

#include <errno.h>
#include <lmdb.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "demo/demo_session.h"
#include "fv.h"

namespace fvbench {

using Clock = std::chrono::steady_clock;
inline double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

[[noreturn]] inline void fail(const char *what) {
    fprintf(stderr, "%s: %s\n", program_invocation_short_name, what);
    exit(1);
}

inline std::string tempDir(const char *name) {
    std::string tmpl = std::string("/tmp/") + name + "XXXXXX";
    if (mkdtemp(&tmpl[0]) == nullptr) fail("mkdtemp");
    return tmpl;
}
inline void removeDir(const std::string &dir) {
    const std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0)
        fprintf(stderr, "%s: cannot remove %s\n", program_invocation_short_name, dir.c_str());
}

// count names picked at random (seeded, so the same for every system)
// among the first range serials.
template <class NameOf>
std::vector<std::string> probes(unsigned count, unsigned range, unsigned seed, NameOf nameOf) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<unsigned> pick(0, range - 1);
    std::vector<std::string> names;
    names.reserve(count);
    for (unsigned i = 0; i < count; ++i) names.push_back(nameOf(pick(random)));
    return names;
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

class DemoFederation {
public:
    // The federation in a new scratch directory named after name, and its
    // database "bench".
    explicit DemoFederation(const char *name) : dir_(tempDir(name)) {
        place_.dir = dir_;
        fflush(stdout);
        const pid_t child = fork();
        if (child < 0) fail("fork");
        if (child == 0) {
            if (freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
            execl(FVDEMOSCHEMA_PATH, FVDEMOSCHEMA_PATH, dir_.c_str(), "0", nullptr);
            _exit(127);
        }
        int status = 0;
        if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            fail("the federation could not be made");
        demo::startKernel(place_, false);
        demo::Transaction t;
        t.start();
        const fpiHandle<fvFDObj> fd = demo::openFederation(place_, fvcUpdate, false);
        db_ = std::make_unique<fpiHandle<fvDBObj>>(demo::createDatabase(fd, "bench"));
        t.commit();
    }
    // The kernel's process end comes before its files go: it deletes the
    // journal it keeps open between transactions, which must still be
    // there (removed first, the end reports 4322 for it).
    ~DemoFederation() {
        db_.reset();
        fvExitCleanup();
        removeDir(dir_);
    }
    DemoFederation(const DemoFederation &) = delete;
    DemoFederation &operator=(const DemoFederation &) = delete;

    // Starts a transaction without MROW that updates or only reads the
    // federation.
    void begin(demo::Transaction &t, fvMode mode = fvcUpdate) {
        t.start();
        demo::openFederation(place_, mode, false);
    }
    const fpiHandle<fvDBObj> &database() const { return *db_; }

private:
    std::string dir_;
    demo::Place place_;
    std::unique_ptr<fpiHandle<fvDBObj>> db_;
};

// A SQLite database in WAL mode with synchronous=FULL and a 256 MB cache,
// in a scratch directory named after name.
class SqlitePeer {
public:
    explicit SqlitePeer(const char *name) : dir_(tempDir(name)) {
        if (sqlite3_open((dir_ + "/peer.db").c_str(), &db_) != SQLITE_OK) fail("sqlite3_open");
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=FULL");
        exec("PRAGMA cache_size=-262144");
    }
    ~SqlitePeer() {
        sqlite3_close(db_);
        removeDir(dir_);
    }
    SqlitePeer(const SqlitePeer &) = delete;
    SqlitePeer &operator=(const SqlitePeer &) = delete;

    void exec(const std::string &sql) {
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            fail(sqlite3_errmsg(db_));
    }
    sqlite3_stmt *prepare(const std::string &sql) {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
            fail(sqlite3_errmsg(db_));
        return s;
    }

protected:
    std::string dir_;
    sqlite3 *db_ = nullptr;
};

// An LMDB environment of 4 GB and 64 databases with its default durable
// commits, in a scratch directory named after name.
class LmdbPeer {
public:
    explicit LmdbPeer(const char *name) : dir_(tempDir(name)) {
        mdb_env_create(&env_);
        mdb_env_set_mapsize(env_, size_t(4) << 30);
        mdb_env_set_maxdbs(env_, 64);
        if (mdb_env_open(env_, dir_.c_str(), 0, 0644) != 0) fail("mdb_env_open");
    }
    ~LmdbPeer() {
        mdb_env_close(env_);
        removeDir(dir_);
    }
    LmdbPeer(const LmdbPeer &) = delete;
    LmdbPeer &operator=(const LmdbPeer &) = delete;

    MDB_txn *begin(unsigned flags) {
        MDB_txn *txn = nullptr;
        if (mdb_txn_begin(env_, nullptr, flags, &txn) != 0) fail("mdb_txn_begin");
        return txn;
    }

protected:
    std::string dir_;
    MDB_env *env_ = nullptr;
};

}  // namespace fvbench

#endif
