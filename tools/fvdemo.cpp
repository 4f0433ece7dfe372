// The main job, run by `make demo` on a scratch directory: a federated
// database made, filled, changed and checked by four processes, each a run
// of this program on one step:
//
//   step 0  the schema step, as the schema compiler's back end runs it
//           (the program fvdemoschema beside this one): the boot file
//           through the name service, the federation made in a begun
//           transaction, the demo's classes described through the schema
//           interface, committed;
//   step 1  a database and a container, suppliers and parts (a reference
//           to a supplier, an array of 1 to 16 values), every tenth part
//           named in the container's scope; counts and checksum printed;
//   step 2  the database opened by name, named parts found and their
//           references followed, the container scanned and checked, a
//           hundred parts updated and a hundred deleted;
//   step 3  the result checked.
//
// Every value follows from a part's serial (tools/demo/demo_model.h), so
// each step checks the one before it. A mismatch ends the run with a
// non-zero status. Options:
//
//   --lock-server         every step runs the in-process lock server with
//                         locking on (otherwise locking is off)
//   --objects N           parts to store (a multiple of 100, at least 1,000)
//   --kill-before-commit  step 2 kills itself with SIGKILL just before its
//                         commit; step 3's open recovers it and then expects
//                         the state step 1 left
//   --kill-in-commit N    step 2 kills itself with SIGKILL right before the
//                         N-th file write, sync (of a file or a directory) or
//                         truncation of its commit; step 3's open recovers
//                         it and then expects the state step 1 left or,
//                         when the commit record was on disk, the state
//                         step 2 made (step 2 that commits before its N-th
//                         operation is checked as usual and reports how many
//                         operations its commit made)
//   --images N            the replicated run (tools/demo/demo_images.h):
//                         the database with an image in each of N
//                         partitions behind data servers; one data server
//                         killed during step 2 and restarted before step
//                         3, which negotiates a new quorum and compares the
//                         image files; a read-only step 4 reads from the
//                         last image alone without a quorum
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "demo/demo_classes.h"
#include "demo/demo_images.h"
#include "demo/demo_model.h"
#include "demo/demo_servers.h"
#include "demo/demo_session.h"
#include "fv.h"

namespace {

using demo::check;
using demo::DemoPart;
using demo::DemoSupplier;
using demo::fail;
using demo::PartView;
using demo::Stage;
using demo::Totals;
using demo::Transaction;

constexpr const char *kDatabaseName = "fvdemo";
constexpr const char *kContainerName = "parts";
constexpr unsigned kDefaultParts = 10000;

struct Options {
    demo::Place place;
    unsigned parts = kDefaultParts;
    bool lockServer = false;
    bool killBeforeCommit = false;
    int killInCommit = 0;  // > 0: the operation of step 2's commit it dies at
    int step = -1;         // -1: run every step, each in its own process
    int expectStage = 0;   // step 3: the stage the federation must show (0: either)
    unsigned images = 0;   // the replicated run's images (0: a single local image)
    demo::ImageLayout layout;  // a step of the replicated run: its servers
    bool serveLocks = false;   // the replicated run's lock-server process
};

// A step's kernel: in the replicated run the lock servers run elsewhere.
void startKernel(const Options &o) {
    if (o.layout.images() > 0)
        demo::startKernelAtLockServers();
    else
        demo::startKernel(o.place, o.lockServer);
}

void stopKernel(const Options &o) {
    if (o.layout.images() == 0) demo::stopKernel(o.lockServer);
}

void say(int step, const char *format, ...) __attribute__((format(printf, 2, 3)));
void say(int step, const char *format, ...) {
    va_list args;
    va_start(args, format);
    printf("step %d: ", step);
    vprintf(format, args);
    printf("\n");
    fflush(stdout);
    va_end(args);
}

/* ---- Reading parts ------------------------------------------------------------------------- */

PartView viewOf(const fpiHandle<DemoPart> &part) {
    PartView v{part->serial, part->weight, part->stamp, 0, {}};
    fpiHandle<DemoSupplier> supplier;
    supplier = part->supplier.id;
    check(supplier.open(fvcRead) == 1, "a part's supplier could not be opened");
    v.supplierCode = supplier->code;
    const unsigned n = part->values.size();
    for (unsigned k = 0; k < n; ++k) v.values.push_back(part->values[k]);
    return v;
}

bool samePart(const PartView &a, const PartView &b) {
    return a.serial == b.serial && a.weight == b.weight && a.stamp == b.stamp &&
           a.supplierCode == b.supplierCode && a.values == b.values;
}

// Scans the container's parts; every part must be one the model has at
// the stage, and the totals must be the model's.
Totals scanParts(const fpiHandle<fvContObj> &container, const Options &o, Stage stage,
                 std::vector<fvId> *updated, std::vector<fvId> *deleted) {
    Totals seen;
    fpiItr<DemoPart> itr;
    check(itr.scan(container, fvcRead) == 1, "the scan of the container did not start");
    while (itr.next()) {
        const PartView v = viewOf(itr);
        if (v.serial < 0 || !demo::exists(unsigned(v.serial), o.parts, stage))
            fail("the scan met part %d, which should not be there", v.serial);
        if (!samePart(v, demo::expectedPart(unsigned(v.serial), o.parts, stage)))
            fail("part %d does not hold its values", v.serial);
        seen.add(v);
        if (updated != nullptr && demo::isUpdated(unsigned(v.serial), o.parts))
            updated->push_back(itr.id());
        if (deleted != nullptr && demo::isDeleted(unsigned(v.serial), o.parts))
            deleted->push_back(itr.id());
    }
    return seen;
}

void checkTotals(int step, const char *what, const Totals &seen, const Totals &expected) {
    say(step, "%s: %u parts, checksum %016llx", what, seen.count,
        static_cast<unsigned long long>(seen.checksum));
    if (seen != expected)
        fail("expected %u parts with checksum %016llx", expected.count,
             static_cast<unsigned long long>(expected.checksum));
}

// Finds every named part by its name and follows its reference; answers
// the number found.
unsigned lookUpNamed(const fpiHandle<fvContObj> &container, const Options &o, Stage stage) {
    unsigned found = 0;
    for (unsigned serial = 0; serial < o.parts; serial += demo::kNameEvery) {
        char name[16];
        demo::partName(serial, name);
        fpiHandle<DemoPart> part;
        if (part.lookupObj(container, name, fvcRead) != 1) fail("no part is named %s", name);
        if (!samePart(viewOf(part), demo::expectedPart(serial, o.parts, stage)))
            fail("the part named %s does not hold its values", name);
        ++found;
    }
    return found;
}

/* ---- The steps ----------------------------------------------------------------------------- */

void createStep(const Options &o) {
    startKernel(o);
    if (o.layout.images() > 0) demo::makeImages(o.place, o.layout, kDatabaseName);
    Transaction t;
    t.start();
    const fpiHandle<fvFDObj> fd = demo::openFederation(o.place, fvcUpdate, false);
    const fpiHandle<fvDBObj> db = o.layout.images() > 0
                                      ? demo::openDatabase(fd, kDatabaseName, fvcUpdate)
                                      : demo::createDatabase(fd, kDatabaseName);
    // Hashed: the names of its parts are kept in it.
    fvContObj *raw = new (kContainerName, 1, 0, 0, db) fvContObj;
    check(fpiIsStorePers(raw) != 0, "the container was not created");
    const fpiHandle<fvContObj> container(raw);

    std::vector<fpiRef<DemoSupplier>> suppliers;
    for (unsigned s = 0; s < demo::kSuppliers; ++s) {
        DemoSupplier *supplier = new (container) DemoSupplier;
        check(fpiIsStorePers(supplier) != 0, "a supplier was not created");
        const fpiHandle<DemoSupplier> h(supplier);
        supplier->code = demo::supplierCode(s);
        supplier->rating = int32_t(s % 5);
        snprintf(supplier->name, sizeof supplier->name, "supplier-%03u", s);
        suppliers.push_back(fpiRef<DemoSupplier>(supplier));
    }
    Totals written;
    unsigned named = 0;
    for (unsigned serial = 0; serial < o.parts; ++serial) {
        const PartView v = demo::expectedPart(serial, o.parts, Stage::Created);
        DemoPart *part = new (container) DemoPart;
        check(fpiIsStorePers(part) != 0, "a part was not created");
        const fpiHandle<DemoPart> h(part);
        part->serial = v.serial;
        part->weight = v.weight;
        part->stamp = v.stamp;
        part->supplier = suppliers[demo::supplierOf(serial)];
        check(part->values.resize(unsigned(v.values.size())) == 1, "a part's array was not made");
        for (unsigned k = 0; k < v.values.size(); ++k) part->values.iset(k, v.values[k]);
        snprintf(part->label, sizeof part->label, "part %u of supplier %u", serial,
                 demo::supplierOf(serial));
        if (demo::isNamed(serial)) {
            char name[16];
            demo::partName(serial, name);
            check(h.nameObj(container, name) == 1, "a part could not be named");
            ++named;
        }
        written.add(v);
    }
    t.commit();
    say(1, "database \"%s\" (%u) with container \"%s\": %u suppliers, %u parts, %u named",
        kDatabaseName, unsigned(db.id().db), kContainerName, demo::kSuppliers, o.parts, named);
    checkTotals(1, "committed", written, demo::expectedTotals(o.parts, Stage::Created));
    stopKernel(o);
}

void changeStep(const Options &o) {
    if (o.killInCommit > 0) demo::countFileOperations();
    startKernel(o);
    Transaction t;
    t.start();
    const fpiHandle<fvFDObj> fd = demo::openFederation(o.place, fvcUpdate, false);
    const fpiHandle<fvDBObj> db = demo::openDatabase(fd, kDatabaseName, fvcUpdate);
    fpiHandle<fvContObj> container;
    check(container.open(db, kContainerName, fvcUpdate) == 1, "the container did not open");

    const unsigned found = lookUpNamed(container, o, Stage::Created);
    say(2, "found %u named parts and followed their references", found);
    std::vector<fvId> updated, deleted;
    const Totals seen = scanParts(container, o, Stage::Created, &updated, &deleted);
    checkTotals(2, "scanned", seen, demo::expectedTotals(o.parts, Stage::Created));

    for (const fvId &id : updated) {
        fpiHandle<DemoPart> part;
        part = id;
        check(part.open(fvcUpdate) == 1, "a part could not be opened for update");
        const unsigned n = part->values.size();
        part->weight += 1000;
        check(part->values.resize(n + 1) == 1, "a part's array could not grow");
        part->values.iset(n, -part->serial);
    }
    for (const fvId &id : deleted) {
        fpiHandle<fvObj> part;
        part = id;
        check(fvDelete(part) == 1, "a part could not be deleted");
    }
    say(2, "updated %zu parts (weight and array size), deleted %zu", updated.size(),
        deleted.size());
    if (o.layout.images() > 0) {
        // The driver kills a data server while this process is stopped.
        say(2, "waiting before the commit");
        raise(SIGSTOP);
    }
    if (o.killBeforeCommit) {
        say(2, "killing itself before the commit");
        raise(SIGKILL);
    }
    if (o.killInCommit > 0) {
        say(2, "killing itself at operation %d of the commit", o.killInCommit);
        demo::killAtFileOperation(o.killInCommit);
    }
    t.commit();
    say(2, "committed");
    if (o.killInCommit > 0)
        say(2, "its commit made %ld file operations", demo::fileOperationsSinceArmed());
    stopKernel(o);
}

// The stage whose number of parts the container holds.
Stage stageByCount(const fpiHandle<fvContObj> &container, const Options &o) {
    unsigned count = 0;
    fpiItr<DemoPart> itr;
    check(itr.scan(container, fvcRead) == 1, "the scan of the container did not start");
    while (itr.next()) ++count;
    if (count == demo::expectedTotals(o.parts, Stage::Created).count) return Stage::Created;
    if (count == demo::expectedTotals(o.parts, Stage::Changed).count) return Stage::Changed;
    fail("the container holds %u parts, the state of no step", count);
}

// The database's parts in the state the options expect (either state
// when they expect none): the named ones, the scan and the checksum.
void checkParts(int step, const fpiHandle<fvDBObj> &db, const Options &o) {
    fpiHandle<fvContObj> container;
    check(container.open(db, kContainerName, fvcRead) == 1, "the container did not open");
    const Stage stage = o.expectStage == 1   ? Stage::Created
                        : o.expectStage == 2 ? Stage::Changed
                                             : stageByCount(container, o);
    const unsigned found = lookUpNamed(container, o, stage);
    const Totals seen = scanParts(container, o, stage, nullptr, nullptr);
    say(step, "found %u named parts; the state after step %d", found, int(stage));
    checkTotals(step, "scanned", seen, demo::expectedTotals(o.parts, stage));
}

void checkStep(const Options &o) {
    startKernel(o);
    Transaction t;
    t.start(fvcRead);
    // The open recovers first: a step that died before its commit is rolled
    // back and its journal removed, so the open finds the state the last
    // commit left and no journal stays behind.
    fpiHandle<fvFDObj> fd = demo::openFederation(o.place, fvcRead, true);
    const unsigned journals = demo::journalsIn(o.place) + demo::partitionJournals(o.place, o.layout);
    if (journals != 0) fail("%u journal(s) left after the recovering open", journals);
    say(3, "opened with recovery; no journal left behind");
    if (o.layout.images() > 0) {
        // The restarted data server's image is brought back into the
        // quorum before the parts are read.
        t.commit();
        demo::negotiateImages(o.place, o.layout, kDatabaseName);
        t.start(fvcRead);
        fd = demo::openFederation(o.place, fvcRead, false);
    }
    checkParts(3, demo::openDatabase(fd, kDatabaseName, fvcRead), o);
    t.commit();
    stopKernel(o);
    if (o.layout.images() > 0) demo::compareImageFiles(o.place, o.layout);
}

// The replicated run's step 4, with every data server but the last
// image's stopped: the database read without a quorum.
void readStep(const Options &o) {
    startKernel(o);
    demo::readWithoutQuorum(o.place, o.layout, kDatabaseName,
                            [&o](const fpiHandle<fvDBObj> &db) { checkParts(4, db, o); });
    stopKernel(o);
}

/* ---- The driver ---------------------------------------------------------------------------- */

// Runs one of this program's steps as a new process (step 2 killed before
// or in its commit as the options say).
int runStep(const Options &o, int step, int expectStage) {
    if (step == 0)
        return demo::runProgram({demo::besideThisProgram("fvdemoschema"), o.place.dir,
                                 std::to_string(o.place.lockPort)});
    std::vector<std::string> args = {"/proc/self/exe", o.place.dir,
                                     "--step",         std::to_string(step),
                                     "--objects",      std::to_string(o.parts),
                                     "--port",         std::to_string(o.place.lockPort)};
    if (o.lockServer) args.push_back("--lock-server");
    if (step == 2 && o.killBeforeCommit) args.push_back("--kill-before-commit");
    if (step == 2 && o.killInCommit > 0) {
        args.push_back("--kill-in-commit");
        args.push_back(std::to_string(o.killInCommit));
    }
    if (step == 3) {
        args.push_back("--expect-stage");
        args.push_back(std::to_string(expectStage));
    }
    return demo::runProgram(args);
}

int drive(Options o) {
    o.place.lockPort = demo::freeLoopbackPort();
    printf("fvdemo: %u parts in %s%s%s\n", o.parts, o.place.dir.c_str(),
           o.lockServer ? ", in-process lock server" : ", no locks",
           o.killBeforeCommit   ? ", step 2 killed before its commit"
           : o.killInCommit > 0 ? ", step 2 killed in its commit"
                                : "");
    // The stage step 3 expects: 0 when either may be found.
    int expect = 2;
    for (int step = 0; step <= 3; ++step) {
        const int status = runStep(o, step, expect);
        if (step == 2 && o.killBeforeCommit) {
            if (status != 128 + SIGKILL) {
                fprintf(stderr, "fvdemo: step 2 ended with %d, not by SIGKILL\n", status);
                return 1;
            }
            printf("step 2: killed by SIGKILL before its commit\n");
            expect = 1;
            continue;
        }
        if (step == 2 && o.killInCommit > 0 && status == 128 + SIGKILL) {
            printf("step 2: killed by SIGKILL at operation %d of its commit\n", o.killInCommit);
            expect = 0;
            continue;
        }
        if (status != 0) {
            fprintf(stderr, "fvdemo: step %d failed (%d)\n", step, status);
            return 1;
        }
    }
    printf("fvdemo: every step checked out\n");
    return 0;
}

int usage() {
    fprintf(stderr,
            "usage: fvdemo DIRECTORY [--lock-server] [--objects N] [--kill-before-commit]\n"
            "              [--kill-in-commit N] [--images N]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto number = [&](int &out) {
            if (i + 1 >= argc) return false;
            out = atoi(argv[++i]);
            return true;
        };
        int n = 0;
        if (a == "--lock-server") {
            o.lockServer = true;
        } else if (a == "--kill-before-commit") {
            o.killBeforeCommit = true;
        } else if (a == "--kill-in-commit") {
            if (!number(o.killInCommit) || o.killInCommit < 1) return usage();
        } else if (a == "--objects") {
            if (!number(n) || n < 1000 || n % int(demo::kChanged) != 0) return usage();
            o.parts = unsigned(n);
        } else if (a == "--step") {
            if (!number(o.step) || o.step < 1 || o.step > 4) return usage();
        } else if (a == "--images") {
            if (!number(n) || n < int(demo::kMinImages) || n > int(demo::kMaxImages))
                return usage();
            o.images = unsigned(n);
        } else if (a == "--servers") {
            if (i + 1 >= argc || !o.layout.parse(argv[++i])) return usage();
        } else if (a == "--serve-locks") {
            o.serveLocks = true;
        } else if (a == "--expect-stage") {
            if (!number(o.expectStage)) return usage();
        } else if (a == "--port") {
            if (!number(o.place.lockPort)) return usage();
        } else if (!a.empty() && a[0] != '-' && o.place.dir.empty()) {
            o.place.dir = a;
        } else {
            return usage();
        }
    }
    if (o.place.dir.empty() || (o.killBeforeCommit && o.killInCommit > 0)) return usage();
    // The replicated run has lock servers of its own and kills step 2 only
    // before its commit; step 4 is its own.
    if (o.images > 0 && (o.lockServer || o.killInCommit > 0)) return usage();
    if (o.step == 4 && o.layout.images() == 0) return usage();
    if (o.serveLocks) return demo::serveLocks(o.place.dir, o.place.lockPort);
    if (o.step < 0 && o.images > 0) {
        demo::ImagesRun run;
        run.dir = o.place.dir;
        run.parts = o.parts;
        run.images = o.images;
        run.killBeforeCommit = o.killBeforeCommit;
        return demo::driveImages(run);
    }
    if (o.step < 0) return drive(o);
    if (demo::unitInitializer() == 0) {
        fprintf(stderr, "fvdemo: the demo's classes were not registered\n");
        return 1;
    }
    try {
        switch (o.step) {
        case 1: createStep(o); break;
        case 2: changeStep(o); break;
        case 3: checkStep(o); break;
        default: readStep(o); break;
        }
    } catch (const demo::Failure &) {
        return 1;
    }
    return 0;
}
