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
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "demo/demo_classes.h"
#include "demo/demo_model.h"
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
};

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
    demo::startKernel(o.place, o.lockServer);
    Transaction t;
    t.start();
    const fpiHandle<fvFDObj> fd = demo::openFederation(o.place, fvcUpdate, false);
    const fpiHandle<fvDBObj> db = demo::createDatabase(fd, kDatabaseName);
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
    demo::stopKernel(o.lockServer);
}

void changeStep(const Options &o) {
    if (o.killInCommit > 0) demo::countFileOperations();
    demo::startKernel(o.place, o.lockServer);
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
    demo::stopKernel(o.lockServer);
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

void checkStep(const Options &o) {
    demo::startKernel(o.place, o.lockServer);
    Transaction t;
    t.start(fvcRead);
    // The open recovers first: a step that died before its commit is rolled
    // back and its journal removed, so the open finds the state the last
    // commit left and no journal stays behind.
    const fpiHandle<fvFDObj> fd = demo::openFederation(o.place, fvcRead, true);
    const unsigned journals = demo::journalsIn(o.place);
    if (journals != 0) fail("%u journal(s) left after the recovering open", journals);
    say(3, "opened with recovery; no journal left behind");
    const fpiHandle<fvDBObj> db = demo::openDatabase(fd, kDatabaseName, fvcRead);
    fpiHandle<fvContObj> container;
    check(container.open(db, kContainerName, fvcRead) == 1, "the container did not open");
    const Stage stage = o.expectStage == 1   ? Stage::Created
                        : o.expectStage == 2 ? Stage::Changed
                                             : stageByCount(container, o);
    const unsigned found = lookUpNamed(container, o, stage);
    const Totals seen = scanParts(container, o, stage, nullptr, nullptr);
    say(3, "found %u named parts; the state after step %d", found, int(stage));
    checkTotals(3, "scanned", seen, demo::expectedTotals(o.parts, stage));
    t.commit();
    demo::stopKernel(o.lockServer);
}

/* ---- The driver ---------------------------------------------------------------------------- */

// A port on the loopback interface that nothing listens on now.
int freePort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &size) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

// The schema step's program, beside this one.
std::string schemaProgram() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "fvdemoschema";
    self[n] = '\0';
    std::string path = self;
    const size_t slash = path.rfind('/');
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
           "fvdemoschema";
}

// Runs a program with the arguments as a new process; its exit status,
// or 128 + the signal that ended it.
int run(std::vector<std::string> args) {
    fflush(stdout);
    const pid_t child = fork();
    if (child < 0) return 127;
    if (child == 0) {
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(args[0].c_str(), argv.data());
        fprintf(stderr, "fvdemo: cannot run %s\n", args[0].c_str());
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

// Runs one of this program's steps as a new process (step 2 killed before
// or in its commit as the options say).
int runStep(const Options &o, int step, int expectStage) {
    if (step == 0) return run({schemaProgram(), o.place.dir, std::to_string(o.place.lockPort)});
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
    return run(args);
}

int drive(Options o) {
    o.place.lockPort = freePort();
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
            "              [--kill-in-commit N]\n");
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
            if (!number(o.step) || o.step < 1 || o.step > 3) return usage();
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
    if (o.step < 0) return drive(o);
    if (demo::unitInitializer() == 0) {
        fprintf(stderr, "fvdemo: the demo's classes were not registered\n");
        return 1;
    }
    try {
        switch (o.step) {
        case 1: createStep(o); break;
        case 2: changeStep(o); break;
        default: checkStep(o); break;
        }
    } catch (const demo::Failure &) {
        return 1;
    }
    return 0;
}
