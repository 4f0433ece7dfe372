// The demo's steps 1 to 4 (tools/fvdemo.cpp runs each as a process of its
// own; tests run them in processes they fork).
#include "demo_steps.h"

#include <signal.h>
#include <stdarg.h>
#include <stdio.h>

#include <vector>

#include "demo_classes.h"
#include "demo_model.h"
#include "demo_servers.h"
#include "demo_session.h"

namespace demo {
namespace {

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

// A step's kernel, with the cache this process was given: in the
// replicated run the lock servers run elsewhere.
void startStepKernel(const StepOptions &o, int step) {
    if (o.layout.images() > 0) startKernelAtLockServers();
    else startKernel(o.place, o.lockServer);
    say(step, "kernel cache of %u to %u pages", cachePages().initial, cachePages().maximum);
}

void stopStepKernel(const StepOptions &o) {
    if (o.layout.images() == 0) stopKernel(o.lockServer);
}

// The persistent object a creation made. The kernel answers a creation it
// refused with a transient object, which is deleted before the step fails.
template <class T> T *made(T *object, const char *what) {
    if (fpiIsStorePers(object) != 0) return object;
    if (object != nullptr) delete object;
    fail("%s was not created", what);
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
Totals scanParts(const fpiHandle<fvContObj> &container, const StepOptions &o, Stage stage,
                 std::vector<fvId> *updated, std::vector<fvId> *deleted) {
    Totals seen;
    fpiItr<DemoPart> itr;
    check(itr.scan(container, fvcRead) == 1, "the scan of the container did not start");
    while (itr.next()) {
        const PartView v = viewOf(itr);
        if (v.serial < 0 || !exists(unsigned(v.serial), o.parts, stage))
            fail("the scan met part %d, which should not be there", v.serial);
        if (!samePart(v, expectedPart(unsigned(v.serial), o.parts, stage)))
            fail("part %d does not hold its values", v.serial);
        seen.add(v);
        if (updated != nullptr && isUpdated(unsigned(v.serial), o.parts))
            updated->push_back(itr.id());
        if (deleted != nullptr && isDeleted(unsigned(v.serial), o.parts))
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
unsigned lookUpNamed(const fpiHandle<fvContObj> &container, const StepOptions &o, Stage stage) {
    unsigned found = 0;
    for (unsigned serial = 0; serial < o.parts; serial += kNameEvery) {
        char name[16];
        partName(serial, name);
        fpiHandle<DemoPart> part;
        if (part.lookupObj(container, name, fvcRead) != 1) fail("no part is named %s", name);
        if (!samePart(viewOf(part), expectedPart(serial, o.parts, stage)))
            fail("the part named %s does not hold its values", name);
        ++found;
    }
    return found;
}

// The stage whose number of parts the container holds.
Stage stageByCount(const fpiHandle<fvContObj> &container, const StepOptions &o) {
    unsigned count = 0;
    fpiItr<DemoPart> itr;
    check(itr.scan(container, fvcRead) == 1, "the scan of the container did not start");
    while (itr.next()) ++count;
    if (count == expectedTotals(o.parts, Stage::Created).count) return Stage::Created;
    if (count == expectedTotals(o.parts, Stage::Changed).count) return Stage::Changed;
    fail("the container holds %u parts, the state of no step", count);
}

// The database's parts in the state the options expect (either state
// when they expect none): the named ones, the scan and the checksum.
void checkParts(int step, const fpiHandle<fvDBObj> &db, const StepOptions &o) {
    fpiHandle<fvContObj> container;
    check(container.open(db, kContainerName, fvcRead) == 1, "the container did not open");
    const Stage stage = o.expectStage == 1   ? Stage::Created
                        : o.expectStage == 2 ? Stage::Changed
                                             : stageByCount(container, o);
    const unsigned found = lookUpNamed(container, o, stage);
    const Totals seen = scanParts(container, o, stage, nullptr, nullptr);
    say(step, "found %u named parts; the state after step %d", found, int(stage));
    checkTotals(step, "scanned", seen, expectedTotals(o.parts, stage));
}

}  // namespace

/* ---- The steps ----------------------------------------------------------------------------- */

void createStep(const StepOptions &o) {
    startStepKernel(o, 1);
    if (o.layout.images() > 0) makeImages(o.place, o.layout, kDatabaseName);
    Transaction t;
    t.start();
    const fpiHandle<fvFDObj> fd = openFederation(o.place, fvcUpdate, false);
    const fpiHandle<fvDBObj> db = o.layout.images() > 0 ? openDatabase(fd, kDatabaseName, fvcUpdate)
                                                        : createDatabase(fd, kDatabaseName);
    // Hashed: the names of its parts are kept in it.
    fvContObj *raw = made(new (kContainerName, 1, 0, 0, db) fvContObj, "the container");
    const fpiHandle<fvContObj> container(raw);

    std::vector<fpiRef<DemoSupplier>> suppliers;
    for (unsigned s = 0; s < kSuppliers; ++s) {
        DemoSupplier *supplier = made(new (container) DemoSupplier, "a supplier");
        const fpiHandle<DemoSupplier> h(supplier);
        supplier->code = supplierCode(s);
        supplier->rating = int32_t(s % 5);
        snprintf(supplier->name, sizeof supplier->name, "supplier-%03u", s);
        suppliers.push_back(fpiRef<DemoSupplier>(supplier));
    }
    Totals written;
    unsigned named = 0;
    for (unsigned serial = 0; serial < o.parts; ++serial) {
        const PartView v = expectedPart(serial, o.parts, Stage::Created);
        DemoPart *part = made(new (container) DemoPart, "a part");
        const fpiHandle<DemoPart> h(part);
        part->serial = v.serial;
        part->weight = v.weight;
        part->stamp = v.stamp;
        part->supplier = suppliers[supplierOf(serial)];
        check(part->values.resize(unsigned(v.values.size())) == 1, "a part's array was not made");
        for (unsigned k = 0; k < v.values.size(); ++k) part->values.iset(k, v.values[k]);
        snprintf(part->label, sizeof part->label, "part %u of supplier %u", serial,
                 supplierOf(serial));
        if (isNamed(serial)) {
            char name[16];
            partName(serial, name);
            check(h.nameObj(container, name) == 1, "a part could not be named");
            ++named;
        }
        written.add(v);
    }
    t.commit();
    say(1, "database \"%s\" (%u) with container \"%s\": %u suppliers, %u parts, %u named",
        kDatabaseName, unsigned(db.id().db), kContainerName, kSuppliers, o.parts, named);
    checkTotals(1, "committed", written, expectedTotals(o.parts, Stage::Created));
    stopStepKernel(o);
}

void changeStep(const StepOptions &o) {
    if (o.killInCommit > 0) countFileOperations();
    startStepKernel(o, 2);
    Transaction t;
    t.start();
    const fpiHandle<fvFDObj> fd = openFederation(o.place, fvcUpdate, false);
    const fpiHandle<fvDBObj> db = openDatabase(fd, kDatabaseName, fvcUpdate);
    fpiHandle<fvContObj> container;
    check(container.open(db, kContainerName, fvcUpdate) == 1, "the container did not open");

    const unsigned found = lookUpNamed(container, o, Stage::Created);
    say(2, "found %u named parts and followed their references", found);
    std::vector<fvId> updated, deleted;
    const Totals seen = scanParts(container, o, Stage::Created, &updated, &deleted);
    checkTotals(2, "scanned", seen, expectedTotals(o.parts, Stage::Created));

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
        killAtFileOperation(o.killInCommit);
    }
    t.commit();
    say(2, "committed");
    if (o.killInCommit > 0)
        say(2, "its commit made %ld file operations", fileOperationsSinceArmed());
    stopStepKernel(o);
}

void checkStep(const StepOptions &o) {
    startStepKernel(o, 3);
    Transaction t;
    t.start(fvcRead);
    // The open recovers first: a step that died before its commit is rolled
    // back and its journal removed, so the open finds the state the last
    // commit left and no journal stays behind.
    fpiHandle<fvFDObj> fd = openFederation(o.place, fvcRead, true);
    const unsigned journals = journalsIn(o.place) + partitionJournals(o.place, o.layout);
    if (journals != 0) fail("%u journal(s) left after the recovering open", journals);
    say(3, "opened with recovery; no journal left behind");
    if (o.layout.images() > 0) {
        // The restarted data server's image is brought back into the
        // quorum before the parts are read.
        t.commit();
        negotiateImages(o.place, o.layout, kDatabaseName);
        t.start(fvcRead);
        fd = openFederation(o.place, fvcRead, false);
    }
    checkParts(3, openDatabase(fd, kDatabaseName, fvcRead), o);
    t.commit();
    stopStepKernel(o);
    if (o.layout.images() > 0) compareImageFiles(o.place, o.layout);
}

// The replicated run's step 4, with every data server but the last
// image's stopped: the database read without a quorum.
void readStep(const StepOptions &o) {
    startStepKernel(o, 4);
    readWithoutQuorum(o.place, o.layout, kDatabaseName,
                      [&o](const fpiHandle<fvDBObj> &db) { checkParts(4, db, o); });
    stopStepKernel(o);
}

}  // namespace demo
