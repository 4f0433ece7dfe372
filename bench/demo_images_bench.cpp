// Commits of the demo's parts on a replicated database, in one run:
//
//   singles  1,000 transactions, each creating one demo part and committing
//   bulk     one transaction creating 100,000 demo parts and committing
//
// on three set-ups:
//
//   three images  the database of the demo's replicated run: three
//                 partitions made through new(fd) fvAPObj(...), each with
//                 its lock server in a process of its own and its own data
//                 server (fvams) on a loopback port; the database made with
//                 its first image behind the first data server and
//                 replicated into the other two
//   one image     the same with one partition: the database's one image
//                 behind one data server
//   local         the demo's local single-image database, as bench_demo
//                 runs it: a local file, the journal on, locking off
//
// The two set-ups behind data servers run with locking on, the
// federation's own lock server a process of its own too (the lock
// servers are fvdemo's, the data servers fvams). Each figure of a set-up
// is taken in a process of its own on a new federation, with new servers
// this process starts and stops by their process ids; the set-ups take
// turns within a run, and every run adds one figure of each. The image
// files are compared page by page after each measurement, so that the
// replicas are known to have been written.
//
// Printed: every run's seconds, the means with the time per transaction
// or part and the rates, the ratios three images / one image and one
// image / local, and whether the target holds: the three-image commit
// costs at most 1.5 times the one-image commit behind a data server (both
// workloads, on the means). A missed target is printed, not an error: the
// exit status is 1 only when a measurement failed.
//
//   bench_demo_images [--runs N] [--singles N] [--bulk N] [--cache-pages [INITIAL,]MAXIMUM]
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "demo/demo_classes.h"
#include "demo/demo_images.h"
#include "demo/demo_servers.h"
#include "demo/demo_session.h"
#include "demo_federation.h"
#include "demo_part.h"
#include "fv.h"

namespace {

using fvbench::Clock;
using fvbench::since;

constexpr const char *kDatabase = "bench";
constexpr double kTarget = 1.5;

// The sizes of the workloads (the command line may change them).
unsigned kSingles = 1000;  // transactions of one part
unsigned kBulk = 100000;   // parts created in one transaction

// The seconds of one measurement of a set-up.
struct Figures {
    double singles = 0;
    double bulk = 0;
};

/* ---- The measuring process ------------------------------------------------------------------ */

// What the workloads need of a set-up: an update transaction begun with
// the federation open, and the database in it.
struct Target {
    virtual ~Target() = default;
    virtual void begin(demo::Transaction &t) = 0;
    virtual fpiHandle<fvDBObj> database() = 0;
};

class LocalTarget : public Target {
public:
    LocalTarget() : federation_("fvdemoimgbench") {}
    void begin(demo::Transaction &t) override { federation_.begin(t); }
    fpiHandle<fvDBObj> database() override { return federation_.database(); }

private:
    fvbench::DemoFederation federation_;
};

// The database of images behind data servers: the federation made by the
// demo's schema step (a process of its own), the partitions, the database
// and its images made as the demo's replicated run makes them.
class ImagesTarget : public Target {
public:
    ImagesTarget(const demo::Place &place, const demo::ImageLayout &layout)
        : place_(place), layout_(layout) {
        const int status = demo::runProgram(
            {FVDEMOSCHEMA_PATH, place_.dir, std::to_string(place_.lockPort)});
        if (status != 0) demo::fail("the demo's schema step failed (%d)", status);
        demo::startKernelAtLockServers();
        demo::makeImages(place_, layout_, kDatabase);
    }
    void begin(demo::Transaction &t) override {
        t.start();
        fd_ = demo::openFederation(place_, fvcUpdate, false);
    }
    fpiHandle<fvDBObj> database() override { return demo::openDatabase(fd_, kDatabase, fvcUpdate); }
    // Every image file holds the same pages.
    void check() const { demo::compareImageFiles(place_, layout_); }

private:
    demo::Place place_;
    demo::ImageLayout layout_;
    fpiHandle<fvFDObj> fd_;
};

double singles(Target &target) {
    demo::Transaction setUp;
    target.begin(setUp);
    const fvId c = fvbench::makeContainer(target.database(), "single").id();
    setUp.commit();
    const auto t0 = Clock::now();
    for (unsigned i = 0; i < kSingles; ++i) {
        demo::Transaction t;
        target.begin(t);
        fpiHandle<fvContObj> h;
        h = c;
        fvbench::makePart(h, i);
        t.commit();
    }
    return since(t0);
}

double bulk(Target &target) {
    const auto t0 = Clock::now();
    demo::Transaction t;
    target.begin(t);
    const fpiHandle<fvContObj> c = fvbench::makeContainer(target.database(), "bulk");
    for (unsigned i = 0; i < kBulk; ++i) fvbench::makePart(c, i);
    t.commit();
    return since(t0);
}

// The measuring process: the figures of one set-up written to out as
// "SINGLES BULK"; its exit status. Its standard output goes nowhere (the
// kernel work of the demo's steps prints what it did); failures are on
// standard error.
int measure(const std::string &out, const demo::Place &place, const demo::ImageLayout &layout) {
    if (freopen("/dev/null", "w", stdout) == nullptr) return 1;
    if (demo::unitInitializer() == 0) {
        fprintf(stderr, "bench_demo_images: the demo's classes were not registered\n");
        return 1;
    }
    Figures f;
    try {
        if (layout.images() == 0) {
            LocalTarget target;
            if (kSingles > 0) f.singles = singles(target);
            if (kBulk > 0) f.bulk = bulk(target);
        } else {
            ImagesTarget target(place, layout);
            if (kSingles > 0) f.singles = singles(target);
            if (kBulk > 0) f.bulk = bulk(target);
            target.check();
        }
    } catch (const demo::Failure &) {
        return 1;
    }
    FILE *file = fopen(out.c_str(), "w");
    if (file == nullptr) return 1;
    const bool written = fprintf(file, "%.9f %.9f\n", f.singles, f.bulk) > 0;
    return fclose(file) == 0 && written ? 0 : 1;
}

/* ---- The driver ----------------------------------------------------------------------------- */

struct SetUp {
    const char *label;
    unsigned images;  // 0: local
};
const SetUp kSetUps[] = {{"three images", 3}, {"one image, fvams", 1}, {"local", 0}};
constexpr size_t kThree = 0, kOne = 1, kLocal = 2;

// The measuring process of a set-up on the scratch directory dir, run
// between the start and the stop of the set-up's servers: true when it
// succeeded, else a line on standard error says why.
bool runMeasuring(const SetUp &setUp, const std::string &dir, const std::string &out) {
    demo::ImageServers servers(FVDEMO_PATH, FVAMS_PATH, false);
    demo::Place place;
    place.dir = dir;
    demo::ImageLayout layout;
    std::vector<std::string> args = {
        "/proc/self/exe", "--measure",          out, "--singles", std::to_string(kSingles),
        "--bulk",         std::to_string(kBulk), "--cache-pages", demo::cachePages().text()};
    if (setUp.images > 0) {
        if (!servers.start(place, layout, setUp.images)) return false;
        const std::vector<std::string> more = {"--dir",     dir,
                                               "--port",    std::to_string(place.lockPort),
                                               "--servers", layout.text()};
        args.insert(args.end(), more.begin(), more.end());
    }
    const int status = demo::runProgram(args);
    if (status != 0)
        fprintf(stderr, "bench_demo_images: the measurement of %s failed (%d)\n", setUp.label,
                status);
    return status == 0;
}

// One measurement of a set-up, on a scratch directory of its own: false
// after a line on standard error when it failed.
bool measureSetUp(const SetUp &setUp, Figures &f) {
    const std::string dir = fvbench::tempDir("fvdemoimgbench");
    const std::string out = dir + "/figures";
    bool ok = runMeasuring(setUp, dir, out);
    if (ok) {
        FILE *file = fopen(out.c_str(), "r");
        ok = file != nullptr && fscanf(file, "%lf %lf", &f.singles, &f.bulk) == 2;
        if (file != nullptr) fclose(file);
        if (!ok) fprintf(stderr, "bench_demo_images: no figures from %s\n", setUp.label);
    }
    fvbench::removeDir(dir);
    return ok;
}

// A count as the table prints it: 100000 as "100,000".
std::string grouped(unsigned n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

double mean(const std::vector<double> &v) {
    double sum = 0;
    for (double x : v) sum += x;
    return v.empty() ? 0 : sum / double(v.size());
}

// One workload's table: every run's seconds and the means with the time
// per operation and the rate.
void printWorkload(const char *title, const char *unit, double unitScale, const char *per,
                   unsigned operations, const std::vector<std::vector<double>> &seconds) {
    printf("\n%s\n%-8s", title, "");
    for (const SetUp &s : kSetUps) printf(" %30s", s.label);
    printf("\n");
    for (size_t run = 0; run < seconds[0].size(); ++run) {
        printf("run %-4zu", run + 1);
        for (size_t s = 0; s < 3; ++s) printf(" %28.3f s", seconds[s][run]);
        printf("\n");
    }
    printf("%-8s", "mean");
    for (size_t s = 0; s < 3; ++s) {
        const double m = mean(seconds[s]);
        char cell[64];
        snprintf(cell, sizeof cell, "%.3f s %.1f %s %.0f/s", m, m / operations * unitScale, unit,
                 operations / m);
        printf(" %30s", cell);
    }
    printf("\n%-8s (%s per %s; %ss per second)\n", "", unit, per, per);
}

int usage() {
    fprintf(stderr, "usage: bench_demo_images [--runs N] [--singles N] [--bulk N]"
                    " [--cache-pages [INITIAL,]MAXIMUM]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    unsigned runs = 2;
    std::string out;
    demo::Place place;
    demo::ImageLayout layout;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return usage();
        const char *value = argv[++i];
        char *end = nullptr;
        const long n = strtol(value, &end, 10);
        const bool count = *end == '\0' && n >= 0 && n <= 10000000;
        if (a == "--runs" && count && n > 0) {
            runs = unsigned(n);
        } else if (a == "--singles" && count) {
            kSingles = unsigned(n);
        } else if (a == "--bulk" && count) {
            kBulk = unsigned(n);
        } else if (a == "--measure") {
            out = value;
        } else if (a == "--dir") {
            place.dir = value;
        } else if (a == "--port" && count && n > 0 && n <= 65535) {
            place.lockPort = int(n);
        } else if (a == "--servers") {
            if (!layout.parse(value)) return usage();
        } else if (a == "--cache-pages") {
            // The measuring processes' cache, as the demo's option sizes it.
            demo::CachePages pages;
            if (!pages.parse(value)) return usage();
            demo::setCachePages(pages);
        } else {
            return usage();
        }
    }
    if (!out.empty()) return measure(out, place, layout);

    demo::stopServersOnSignals();
    char load[64] = "?";
    if (FILE *f = fopen("/proc/loadavg", "r")) {
        if (fgets(load, sizeof load, f) != nullptr) load[strcspn(load, "\n")] = '\0';
        fclose(f);
    }
    printf(
        "demo parts committed on a database of three images, of one image behind a data\n"
        "server, and on the local demo database; %u runs, each figure in a process of its\n"
        "own on a new federation (load average at the start: %s)\n",
        runs, load);
    fflush(stdout);

    // seconds[set-up][run]
    std::vector<std::vector<double>> singleSeconds(3), bulkSeconds(3);
    for (unsigned run = 0; run < runs; ++run) {
        for (size_t s = 0; s < 3; ++s) {
            Figures f;
            if (!measureSetUp(kSetUps[s], f)) return 1;
            singleSeconds[s].push_back(f.singles);
            bulkSeconds[s].push_back(f.bulk);
        }
    }

    struct Workload {
        const char *name;
        unsigned operations;
        const std::vector<std::vector<double>> &seconds;
    };
    const std::string singlesTitle = grouped(kSingles) + " transactions of one part each";
    const std::string bulkTitle = "one transaction of " + grouped(kBulk) + " parts";
    std::vector<Workload> workloads;
    if (kSingles > 0) {
        printWorkload(singlesTitle.c_str(), "ms", 1e3, "transaction", kSingles, singleSeconds);
        workloads.push_back({"transactions of one part", kSingles, singleSeconds});
    }
    if (kBulk > 0) {
        printWorkload(bulkTitle.c_str(), "us", 1e6, "part", kBulk, bulkSeconds);
        workloads.push_back({"one transaction of many parts", kBulk, bulkSeconds});
    }

    printf("\nratios of the mean times\n");
    bool met = true;
    for (const Workload &w : workloads) {
        const double three = mean(w.seconds[kThree]), one = mean(w.seconds[kOne]),
                     local = mean(w.seconds[kLocal]);
        const double ratio = three / one;
        printf("  %-30s three images / one image %6.2f (%s)   one image / local %6.2f\n", w.name,
               ratio, ratio <= kTarget ? "within the target" : "over the target", one / local);
        if (ratio > kTarget) met = false;
    }
    printf(
        "target: the three-image commit costs at most %.1fx the one-image commit behind a"
        " data server: %s\n",
        kTarget, met ? "met" : "NOT met");
    return 0;
}
