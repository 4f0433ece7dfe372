// Tidying a database file beside SQLite's VACUUM of the same rows: a
// database of N objects (100,000 by default) of the object base and 16
// int32 members, every other object deleted, then the file tidied as the
// administration tool tidies it (fdcTidyDB and the commit, in a tool
// process of its own); SQLite holds the same rows (an integer key and 16
// integer columns of the same values) in one table with 8 KiB pages, the
// odd keys deleted, then VACUUM. Each kernel step is a process of its own,
// as each tool run is.
//
// Printed: the seconds of the tidy (and of the VACUUM) and each file's
// size after the load, after the deletions and after the tidy, with the
// kernel's time ratio to SQLite (kernel time / SQLite time: below 1 the
// kernel is faster). Every figure is the median of the runs.
//
//   bench_admin_tidy [--runs N] [--objects N]
#include <sqlite3.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "admin/fdc.h"
#include "admin/fdc_fd.h"
#include "admin/fdc_tidy.h"
#include "fileaccess/fnm_host.h"
#include "names/fns.h"
#include "objects/fom.h"
#include "objects/fom_boot.h"
#include "objects/fom_iter.h"
#include "objects/fom_life.h"
#include "objects/fom_newdb.h"
#include "objects/fom_obj.h"
#include "objects/fom_ocb.h"
#include "objects/fom_session.h"
#include "types/ftm.h"

namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

[[noreturn]] void fail(const char *what) {
    fprintf(stderr, "bench_admin_tidy: %s\n", what);
    exit(1);
}

std::string tempDir() {
    char tmpl[] = "/tmp/fvtidybenchXXXXXX";
    if (mkdtemp(tmpl) == nullptr) fail("mkdtemp");
    return tmpl;
}

void removeDir(const std::string &dir) {
    const std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", dir.c_str());
}

double sizeOf(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? double(st.st_size) : -1.0;
}

constexpr uint32_t kItem = 1830001;
constexpr int kMembers = 16;
constexpr uint16_t kDb = 2;
constexpr long kFDNumber = 7, kPageSize = 8192;

ftmAlignData rec(uint32_t type, ftmEntry *ref = nullptr) {
    ftmAlignData a = {};
    a.type = type;
    a.array_size = 1;
    a.struct_ref = ref;
    return a;
}

// The item class, declared once per process.
void declareItem() {
    std::vector<ftmAlignData> records = {rec(ftmAtSuperClass | ftmAtStruct, ftmFindEntry(1001))};
    for (int k = 0; k < kMembers; ++k) records.push_back(rec(ftmAtInt32));
    ftmEntry *e = ftmNewEntry(kItem);
    e->aligns = new ftmAlignData[records.size()];
    memcpy(e->aligns, records.data(), records.size() * sizeof(ftmAlignData));
    e->nAligns = uint32_t(records.size());
    e->flags |= ftmFlagInitialized;
    if (ftmProcessEntry(e) != ftmOK) fail("the item class");
}

size_t memberOffset(int k) { return ftmFindEntry(kItem)->aligns[1 + k].offset; }

// body in a process of its own, as a tool runs: the frame started on the
// federation (open for update, no lock server) unless create, then
// committed. With timed, the seconds from the body's start to the end of
// the commit are printed. Its standard output comes back.
std::string tool(const std::string &dir, bool create, const std::function<bool(int fd)> &body,
                 bool timed = false) {
    int out[2];
    if (pipe(out) != 0) fail("pipe");
    fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) fail("fork");
    if (child == 0) {
        close(out[0]);
        dup2(out[1], STDOUT_FILENO);
        if (chdir(dir.c_str()) != 0) _exit(90);
        const std::string boot = dir + "/bench.boot";
        fdcAppInit("bench", nullptr);
        int fd = 0;
        if (create) {
            if (fdcInit() != 0 || fdcNoLock(0, nullptr) != 0 || fdcBeginTran(0, 1) != 0) _exit(91);
        } else if (fdcAppStart(1, 0, 0, 1, boot.c_str(), &fd, 2) != 0) {
            _exit(91);
        }
        const Clock::time_point t0 = Clock::now();
        if (!body(fd)) _exit(92);
        if (create ? fdcCommitTran(0) != 0 : fdcAppEnd(1, 0) != 0) _exit(93);
        if (timed) printf("%.6f", since(t0));
        fflush(stdout);
        _exit(fdcExit(0, fdcExitCloseOutput));
    }
    close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "a kernel step failed (status %d)\n", status);
        exit(1);
    }
    return text;
}

struct Figures {
    double seconds = 0, loaded = 0, deleted = 0, tidied = 0;
};

Figures kernelRun(int objects) {
    const std::string dir = tempDir();
    const std::string boot = dir + "/bench.boot", system = dir + "/bench.fdb";
    if (fnsSetLfdInfo(fnmLocalHostName(), "", system.c_str(), "", dir.c_str(), kFDNumber, 0,
                      kPageSize, "", boot.c_str(), 0) != fnsOk)
        fail("the boot file");
    tool(dir, true, [&](int) {
        int fd = 0;
        int32_t weight = 1;
        return fdcCreateFD(&fd, boot.c_str()) == fdcSuccess &&
               fomNewDB(uint32_t(fd), fomGetBootLFDID(), "items", "", dir.c_str(), nullptr, 0, 0,
                        &weight, 0) == kDb;
    });
    tool(dir, false, [&](int) {
        declareItem();
        fomHandle nearH{};
        nearH.kind = fomHandleClosed;
        nearH.oid = fsmOID{kDb, 0, 0, 0};
        for (int i = 0; i < objects; ++i) {
            fomHandle h{};
            if (fomNewObj(kItem, &nearH, &h, 0, 0, 0, nullptr) != fomSuccess) return false;
            for (int k = 0; k < kMembers; ++k) {
                const int32_t v = i * kMembers + k;
                memcpy(static_cast<uint8_t *>(h.data) + memberOffset(k), &v, sizeof v);
            }
            fomCloseObj(&h, 0, fomGetWS());
        }
        return true;
    });
    const std::string file = dir + "/items.bench.DB";
    Figures f;
    f.loaded = sizeOf(file);
    tool(dir, false, [&](int) {
        declareItem();
        fomHandle start{};
        start.kind = fomHandleClosed;
        start.oid = fsmOID{kDb, 2, 0, 0};
        fomItHandle it{};
        fomHandle item{};
        std::vector<fsmOID> odd;
        fomResult r = fomIterC(&start, 1, 1, &it, &item, nullptr, 0);
        for (; r == fomSuccess; r = fomNextCN(&it, &item, fomItSkipContObj, fomGetWS())) {
            int32_t v = 0;
            memcpy(&v, static_cast<const uint8_t *>(item.data) + memberOffset(0), sizeof v);
            if ((v / kMembers) % 2 != 0) odd.push_back(fomOCBOid(item.ocb));
        }
        if (r != fomEnd) return false;
        for (const fsmOID &oid : odd) {
            fomHandle h{};
            h.kind = fomHandleClosed;
            h.oid = oid;
            if (fomOpenObj(&h, 2, 0, fomGetWS()) != fomSuccess ||
                fomDeleteObj(&h, nullptr, nullptr) != fomSuccess)
                return false;
        }
        return true;
    });
    f.deleted = sizeOf(file);
    // The tidy and its commit, timed in the tool process.
    const std::string timed = tool(
        dir, false,
        [&](int) {
            FILE *quiet = fopen("/dev/null", "w");
            const bool ok = fdcTidyDB(kDb, quiet, "", nullptr) == fdcSuccess;
            if (quiet != nullptr) fclose(quiet);
            return ok;
        },
        true);
    f.seconds = strtod(timed.c_str(), nullptr);
    f.tidied = sizeOf(file);
    removeDir(dir);
    return f;
}

void check(int rc, sqlite3 *db, const char *what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(db));
        exit(1);
    }
}

Figures sqliteRun(int objects) {
    const std::string dir = tempDir();
    const std::string file = dir + "/items.sqlite";
    sqlite3 *db = nullptr;
    check(sqlite3_open(file.c_str(), &db), db, "open");
    check(sqlite3_exec(db, "PRAGMA page_size=8192", nullptr, nullptr, nullptr), db, "page size");
    std::string create = "CREATE TABLE items(id INTEGER PRIMARY KEY";
    std::string insert = "INSERT INTO items VALUES(?";
    for (int k = 0; k < kMembers; ++k) {
        create += ", v" + std::to_string(k) + " INTEGER";
        insert += ", ?";
    }
    create += ")";
    insert += ")";
    check(sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr), db, "create");
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    sqlite3_stmt *put = nullptr;
    check(sqlite3_prepare_v2(db, insert.c_str(), -1, &put, nullptr), db, "prepare");
    for (int i = 0; i < objects; ++i) {
        sqlite3_bind_int(put, 1, i);
        for (int k = 0; k < kMembers; ++k) sqlite3_bind_int(put, 2 + k, i * kMembers + k);
        check(sqlite3_step(put), db, "insert");
        sqlite3_reset(put);
    }
    sqlite3_finalize(put);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    Figures f;
    f.loaded = sizeOf(file);
    check(sqlite3_exec(db, "DELETE FROM items WHERE id % 2 = 1", nullptr, nullptr, nullptr), db,
          "delete");
    f.deleted = sizeOf(file);
    const Clock::time_point t0 = Clock::now();
    check(sqlite3_exec(db, "VACUUM", nullptr, nullptr, nullptr), db, "vacuum");
    f.seconds = since(t0);
    f.tidied = sizeOf(file);
    sqlite3_close(db);
    removeDir(dir);
    return f;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    int runs = 1, objects = 100000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--runs") == 0) runs = std::max(1, atoi(argv[i + 1]));
        else if (strcmp(argv[i], "--objects") == 0) objects = std::max(2, atoi(argv[i + 1]));
    }
    std::vector<Figures> kernel, peer;
    for (int r = 0; r < runs; ++r) {
        kernel.push_back(kernelRun(objects));
        peer.push_back(sqliteRun(objects));
    }
    auto med = [](const std::vector<Figures> &all, double Figures::*field) {
        std::vector<double> v;
        for (const Figures &f : all) v.push_back(f.*field);
        return median(v);
    };
    printf("tidy of %d objects, every other deleted (median of %d run%s)\n", objects, runs,
           runs == 1 ? "" : "s");
    printf("%-8s %10s %14s %14s %14s\n", "system", "seconds", "loaded bytes", "deleted bytes",
           "tidied bytes");
    const struct {
        const char *name;
        const std::vector<Figures> *all;
    } rows[] = {{"kernel", &kernel}, {"sqlite", &peer}};
    for (const auto &row : rows)
        printf("%-8s %10.3f %14.0f %14.0f %14.0f\n", row.name, med(*row.all, &Figures::seconds),
               med(*row.all, &Figures::loaded), med(*row.all, &Figures::deleted),
               med(*row.all, &Figures::tidied));
    printf("kernel/sqlite time ratio: %.2f\n",
           med(kernel, &Figures::seconds) / med(peer, &Figures::seconds));
    return 0;
}
