// Concurrent writers: N writer processes (1 and 8) commit one-part durable
// transactions side by side for a fixed time, each in a container of its
// own in one database of one federation, the federation's lock server a
// process of its own (fvdemo's); beside them, in the same run, the same
// number of processes commit one row per transaction into a table each of
// one SQLite database (WAL, synchronous FULL).
//
// Every writer first makes its container (or table) and commits one
// transaction, then waits for the start; all start together and commit
// until the measured seconds have passed. The figure of a measurement is
// the commits of all writers per second; a run measures every set-up
// once, in turn, each on a new federation and new servers (a new SQLite
// file), and the printed figures are the medians over the runs, with the
// ratios 8 writers / 1 writer and ours / SQLite's taken within each run.
// The kernel's writers also count their requests to the lock server per
// commit.
//
//   bench_writers [--runs N] [--seconds S] [--writers N] [--cache-pages [INITIAL,]MAXIMUM]
#include <errno.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "demo/demo_classes.h"
#include "demo/demo_servers.h"
#include "demo/demo_session.h"
#include "demo_federation.h"
#include "demo_part.h"
#include "fv.h"
#include "transactions/flm.h"

namespace {

using fvbench::Clock;
using fvbench::median;
using fvbench::since;

constexpr const char *kDatabase = "bench";
constexpr const char *kLockServerReady = "lock server ready on ";

unsigned gRuns = 3;
double gSeconds = 2.0;
unsigned gMany = 8;

// What one writer reports: its commits in the measured time and its lock
// server requests per commit (kernel writers only).
struct WriterResult {
    double commits = 0;
    double requests = 0;
    double byKind[flmStatTotal] = {};  // requests per commit of each operation
};

// The lock client's names of its operations, in counter order.
const char *const kOperations[flmStatTotal] = {
    "lock",        "unlock",     "lock status",  "waiters",    "release by user",
    "reserve",     "release",    "init",         "reservation owners", "resource owners",
    "trans info",  "container status", "unlock container", "end transaction", "downgrade",
    "probe transaction", "probe"};

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void touch(const std::string &path) {
    FILE *f = fopen(path.c_str(), "w");
    if (f == nullptr) fvbench::fail("cannot write a marker file");
    fclose(f);
}

void pause1ms() {
    const struct timespec ms{0, 1000000};
    nanosleep(&ms, nullptr);
}

// Waits until the start marker exists: the time the writer starts at.
Clock::time_point awaitStart(const std::string &dir, unsigned writer) {
    touch(dir + "/ready." + std::to_string(writer));
    while (!exists(dir + "/go")) pause1ms();
    return Clock::now();
}

void report(const std::string &dir, unsigned writer, const WriterResult &r) {
    const std::string path = dir + "/result." + std::to_string(writer);
    FILE *f = fopen(path.c_str(), "w");
    if (f == nullptr) fvbench::fail("cannot write a result");
    fprintf(f, "%.0f %.3f", r.commits, r.requests);
    for (double k : r.byKind) fprintf(f, " %.3f", k);
    fprintf(f, "\n");
    fclose(f);
}

/* ---- The writers -------------------------------------------------------------------- */

// A kernel writer: its container, then one-part transactions until the
// time is up. Runs in a child process of its own; its exit status.
int kernelWriter(const demo::Place &place, const std::string &dir, unsigned writer) {
    try {
        demo::startKernelAtLockServers();
        fvId container;
        {
            demo::Transaction t;
            t.start();
            fpiHandle<fvFDObj> fd = demo::openFederation(place, fvcUpdate, false);
            fpiHandle<fvDBObj> db = demo::openDatabase(fd, kDatabase, fvcUpdate);
            container = fvbench::makeContainer(db, "writer" + std::to_string(writer)).id();
            t.commit();
        }
        unsigned serial = 0;
        auto once = [&]() {
            demo::Transaction t;
            t.start();
            demo::openFederation(place, fvcUpdate, false);
            fpiHandle<fvContObj> h;
            h = container;
            fvbench::makePart(h, serial++);
            t.commit();
        };
        once();  // warm: the federation's catalog and the container read once
        const Clock::time_point t0 = awaitStart(dir, writer);
        uint32_t before[flmStatCount];
        flmGetStats(before);
        WriterResult r;
        while (since(t0) < gSeconds) {
            once();
            r.commits += 1;
        }
        uint32_t after[flmStatCount];
        flmGetStats(after);
        if (r.commits > 0) {
            r.requests = double(after[flmStatTotal] - before[flmStatTotal]) / r.commits;
            for (unsigned k = 0; k < flmStatTotal; ++k)
                r.byKind[k] = double(after[k] - before[k]) / r.commits;
        }
        report(dir, writer, r);
    } catch (const demo::Failure &) {
        return 1;
    }
    fvExitCleanup();
    return 0;
}

// A SQLite writer: its table, then one-row transactions until the time is
// up, waiting on the database's write lock as long as it takes.
int sqliteWriter(const std::string &dir, unsigned writer) {
    sqlite3 *db = nullptr;
    if (sqlite3_open((dir + "/peer.db").c_str(), &db) != SQLITE_OK) return 1;
    sqlite3_busy_timeout(db, 60000);
    auto exec = [db](const std::string &sql) {
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            fvbench::fail(sqlite3_errmsg(db));
    };
    exec("PRAGMA synchronous=FULL");
    const std::string table = "writer" + std::to_string(writer);
    exec("CREATE TABLE " + table +
         " (serial INTEGER PRIMARY KEY, weight INTEGER, stamp INTEGER, supplier INTEGER, "
         "label TEXT, count INTEGER, v0 INTEGER, v1 INTEGER, v2 INTEGER, v3 INTEGER)");
    sqlite3_stmt *insert = nullptr;
    if (sqlite3_prepare_v2(db, ("INSERT INTO " + table + " VALUES (?,?,?,?,?,?,?,?,?,?)").c_str(),
                           -1, &insert, nullptr) != SQLITE_OK)
        fvbench::fail(sqlite3_errmsg(db));
    unsigned serial = 0;
    auto once = [&]() {
        const fvbench::Record rec = fvbench::record(serial++);
        exec("BEGIN IMMEDIATE");
        sqlite3_bind_int(insert, 1, rec.serial);
        sqlite3_bind_int(insert, 2, rec.weight);
        sqlite3_bind_int64(insert, 3, rec.stamp);
        sqlite3_bind_int64(insert, 4, int64_t(rec.supplier));
        sqlite3_bind_text(insert, 5, rec.label, -1, SQLITE_STATIC);
        sqlite3_bind_int(insert, 6, rec.count);
        for (unsigned k = 0; k < fvbench::kPartValues; ++k)
            sqlite3_bind_int(insert, 7 + int(k), rec.values[k]);
        if (sqlite3_step(insert) != SQLITE_DONE) fvbench::fail(sqlite3_errmsg(db));
        sqlite3_reset(insert);
        exec("COMMIT");
    };
    once();
    const Clock::time_point t0 = awaitStart(dir, writer);
    WriterResult r;
    while (since(t0) < gSeconds) {
        once();
        r.commits += 1;
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
    report(dir, writer, r);
    return 0;
}

/* ---- The driver --------------------------------------------------------------------- */

// Forks the writers, starts them together once all are ready and adds up
// what they report: commits per second and (the mean of) requests per
// commit; false after a line on standard error.
// The requests per commit of each operation, as the first writer of the
// last kernel measurement counted them.
double gByKind[flmStatTotal] = {};

template <class Writer>
bool runWriters(const std::string &dir, unsigned writers, Writer writer, double &rate,
                double &requests, bool kernel) {
    std::vector<pid_t> children;
    fflush(stdout);
    fflush(stderr);
    for (unsigned w = 0; w < writers; ++w) {
        const pid_t child = fork();
        if (child < 0) fvbench::fail("fork");
        if (child == 0) _exit(writer(w));
        children.push_back(child);
    }
    bool ok = true;
    const Clock::time_point waitFrom = Clock::now();
    for (unsigned w = 0; w < writers && ok; ++w) {
        while (!exists(dir + "/ready." + std::to_string(w))) {
            int status = 0;
            if (since(waitFrom) > 120 || waitpid(-1, &status, WNOHANG) > 0) {
                fprintf(stderr, "bench_writers: a writer did not get ready\n");
                ok = false;
                break;
            }
            pause1ms();
        }
    }
    if (ok) touch(dir + "/go");
    else
        for (pid_t c : children) kill(c, SIGKILL);
    for (pid_t c : children) {
        int status = 0;
        if (waitpid(c, &status, 0) != c || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            if (ok) fprintf(stderr, "bench_writers: a writer failed\n");
            ok = false;
        }
    }
    if (!ok) return false;
    double commits = 0, perCommit = 0;
    for (unsigned w = 0; w < writers; ++w) {
        FILE *f = fopen((dir + "/result." + std::to_string(w)).c_str(), "r");
        double c = 0, q = 0;
        if (f == nullptr || fscanf(f, "%lf %lf", &c, &q) != 2) {
            if (f != nullptr) fclose(f);
            fprintf(stderr, "bench_writers: a writer reported nothing\n");
            return false;
        }
        for (unsigned k = 0; k < flmStatTotal && w == 0 && kernel; ++k)
            if (fscanf(f, "%lf", &gByKind[k]) != 1) gByKind[k] = 0;
        fclose(f);
        commits += c;
        perCommit += q;
    }
    rate = commits / gSeconds;
    requests = perCommit / writers;
    return true;
}

// The demo's schema step on the place, its report dropped.
bool schemaStep(const std::string &dir, int port) {
    fflush(stdout);
    const pid_t child = fork();
    if (child < 0) fvbench::fail("fork");
    if (child == 0) {
        if (freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
        const std::string portText = std::to_string(port);
        execl(FVDEMOSCHEMA_PATH, FVDEMOSCHEMA_PATH, dir.c_str(), portText.c_str(), nullptr);
        _exit(127);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One measurement of the kernel with that many writers on a new
// federation, its lock server a process of its own.
bool measureKernel(unsigned writers, double &rate, double &requests) {
    const std::string dir = fvbench::tempDir("fvwritersbench");
    demo::Place place;
    place.dir = dir;
    place.lockPort = demo::freeLoopbackPort();
    bool ok = place.lockPort > 0;
    {
        demo::ServerProcess locks("lock server",
                                  {FVDEMO_PATH, dir, "--serve-locks", "--port",
                                   std::to_string(place.lockPort)},
                                  kLockServerReady);
        if (ok && !locks.start()) {
            fprintf(stderr, "bench_writers: %s\n", locks.error().c_str());
            ok = false;
        }
        if (ok && !schemaStep(dir, place.lockPort)) {
            fprintf(stderr, "bench_writers: the demo's schema step failed\n");
            ok = false;
        }
        // The database, made by a process of its own: this one never starts
        // the kernel, so that the writers it forks begin clean.
        if (ok) {
            fflush(stdout);
            const pid_t child = fork();
            if (child < 0) fvbench::fail("fork");
            if (child == 0) {
                try {
                    demo::startKernelAtLockServers();
                    demo::Transaction t;
                    t.start();
                    demo::createDatabase(demo::openFederation(place, fvcUpdate, false), kDatabase);
                    t.commit();
                } catch (const demo::Failure &) {
                    _exit(1);
                }
                fvExitCleanup();
                _exit(0);
            }
            int status = 0;
            ok = waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                 WEXITSTATUS(status) == 0;
            if (!ok) fprintf(stderr, "bench_writers: the database was not made\n");
        }
        if (ok)
            ok = runWriters(dir, writers,
                            [&](unsigned w) { return kernelWriter(place, dir, w); }, rate,
                            requests, true);
        if (!locks.stop()) fprintf(stderr, "bench_writers: the lock server did not stop cleanly\n");
    }
    fvbench::removeDir(dir);
    return ok;
}

bool measureSqlite(unsigned writers, double &rate) {
    const std::string dir = fvbench::tempDir("fvwriterssqlite");
    bool ok = true;
    {
        // WAL is a property of the file: set once, every writer has it.
        sqlite3 *db = nullptr;
        ok = sqlite3_open((dir + "/peer.db").c_str(), &db) == SQLITE_OK &&
             sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
    }
    double unused = 0;
    if (ok) ok = runWriters(dir, writers, [&](unsigned w) { return sqliteWriter(dir, w); }, rate,
                            unused, false);
    else fprintf(stderr, "bench_writers: the SQLite database was not made\n");
    fvbench::removeDir(dir);
    return ok;
}

int usage() {
    fprintf(stderr, "usage: bench_writers [--runs N] [--seconds S] [--writers N]"
                    " [--cache-pages [INITIAL,]MAXIMUM]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return usage();
        if (a == "--cache-pages") {
            // Each kernel writer's cache, as the demo's option sizes it.
            demo::CachePages pages;
            if (!pages.parse(argv[++i])) return usage();
            demo::setCachePages(pages);
            continue;
        }
        const double n = atof(argv[++i]);
        if (a == "--runs" && n >= 1) gRuns = unsigned(n);
        else if (a == "--seconds" && n > 0) gSeconds = n;
        else if (a == "--writers" && n >= 2 && n <= 64) gMany = unsigned(n);
        else return usage();
    }
    demo::stopServersOnSignals();
    char load[64] = "?";
    if (FILE *f = fopen("/proc/loadavg", "r")) {
        if (fgets(load, sizeof load, f) != nullptr) load[strcspn(load, "\n")] = '\0';
        fclose(f);
    }
    printf("writer processes committing one-part durable transactions, each in a container\n"
           "(a table) of its own, for %.1f s; the kernel with its lock server a process of its\n"
           "own, SQLite in WAL mode with synchronous FULL; %u runs (load %s)\n",
           gSeconds, gRuns, load);
    const unsigned counts[2] = {1, gMany};
    std::vector<double> ours[2], peer[2], requests[2], scaleOurs, scalePeer, vsPeer[2];
    for (unsigned run = 0; run < gRuns; ++run) {
        double o[2] = {0, 0}, p[2] = {0, 0};
        for (unsigned k = 0; k < 2; ++k) {
            double q = 0;
            if (!measureKernel(counts[k], o[k], q) || !measureSqlite(counts[k], p[k])) return 1;
            ours[k].push_back(o[k]);
            peer[k].push_back(p[k]);
            requests[k].push_back(q);
            vsPeer[k].push_back(o[k] / p[k]);
            printf("run %u, %u writer%s: kernel %.0f commits/s (%.1f lock requests per commit), "
                   "SQLite %.0f commits/s\n",
                   run + 1, counts[k], counts[k] == 1 ? "" : "s", o[k], q, p[k]);
            fflush(stdout);
        }
        scaleOurs.push_back(o[1] / o[0]);
        scalePeer.push_back(p[1] / p[0]);
    }
    printf("\n%-12s %14s %14s %12s %16s\n", "writers", "kernel c/s", "SQLite c/s",
           "kernel/SQLite", "lock req/commit");
    for (unsigned k = 0; k < 2; ++k)
        printf("%-12u %14.0f %14.0f %12.2fx %16.1f\n", counts[k], median(ours[k]),
               median(peer[k]), median(vsPeer[k]), median(requests[k]));
    printf("lock requests per commit by operation (a kernel writer of the last run):");
    for (unsigned k = 0; k < flmStatTotal; ++k)
        if (gByKind[k] > 0) printf(" %s %.1f,", kOperations[k], gByKind[k]);
    printf("\n");
    printf("%u writers / 1 writer: kernel %.2fx, SQLite %.2fx\n", gMany, median(scaleOurs),
           median(scalePeer));
    printf("target: %u writers >= 3x one writer (%s) and >= SQLite (%s)\n", gMany,
           median(scaleOurs) >= 3 ? "met" : "missed", median(vsPeer[1]) >= 1 ? "met" : "missed");
    return 0;
}
