// Attaching a database with an index: two federations of the demo's
// schema; a database of parts with a unique database-scope index over
// their serials, made in the first, is copied and attached to the second
// under another number, and a new process finds every part through the
// index under the new number.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <string>

#include "admin/fdc.h"
#include "admin/fdc_db.h"
#include "admin_fixture.h"
#include "demo/demo_classes.h"
#include "demo/demo_session.h"
#include "demo_parts_lookup.h"
#include "demo_schema_step.h"
#include "fv.h"
#include "fvtest.h"
#include "objects/fom_attach.h"
#include "objects/fom_cat.h"

namespace {

using demo::DemoPart;

// The serials run from 0 to kParts - 1, here 0 to 199, so kParts itself is a serial that no part
// has; the last lookup of the test relies on that.
constexpr int32_t kParts = 200;
constexpr int kNewNumber = 9;

// The stages run one after another in forked children that hand results back only through stdout
// and the exit status. Within a child each failing step has its own exit code, which the assertion
// after it prints.
TEST(AttachIndexed, AttachedDatabaseIsFoundThroughItsIndexUnderItsNewNumber) {
    fvtest::TempDir dir;
    demo::Place source, target;
    source.dir = dir.file("source");
    target.dir = dir.file("target");
    for (const demo::Place *p : {&source, &target}) {
        ASSERT_EQ(mkdir(p->dir.c_str(), 0755), 0);
        // Both federations get the same schema step, since the attached parts and their index are
        // read through the target's schema.
        ASSERT_TRUE(fvtest::runDemoSchemaStep(FVDEMOSCHEMA_PATH, p->dir));
    }
    ASSERT_NE(demo::unitInitializer(), 0);

    // The source database: parts and their index, committed.
    fvtest::ChildResult made = fvtest::runInChild([&] {
        // An exception must not leave the child's body, so it is turned into exit status 5 here.
        try {
            demo::startKernel(source, false);
            demo::Transaction t;
            t.start();
            const fpiHandle<fvFDObj> fd = demo::openFederation(source, fvcUpdate, false);
            const fpiHandle<fvDBObj> db = demo::createDatabase(fd, "indexed");
            fpiHandle<fvContObj> c(new ("parts", 0, 0, 0, db) fvContObj);
            if (!c.isOpen()) _exit(2);
            for (int32_t serial = 0; serial < kParts; ++serial) {
                DemoPart *p = new (c) DemoPart;
                fpiHandle<DemoPart> h(p);
                p->serial = serial;
            }
            fpiHandle<fvKeyDesc> desc(new (c) fvKeyDesc(demo::kPartType, 1));
            fpiHandle<fvKeyField> serial(new (desc) fvKeyField(demo::kPartType, "serial", 0, 0));
            fvKeyDesc *d = static_cast<fvKeyDesc *>(*desc);
            if (d->addField(serial) != 1) _exit(3);
            // An id with only the database number set names the database itself, which gives the
            // index database scope. The reader builds its scope the same way, with the new number.
            const fpiHandle<fvObj> scope(fvId{db.h.oid.db, 0, 0, 0});
            if (d->createIndex(scope) != 1) _exit(4);
            // The parent splits this line at its first space, so the file name may itself contain
            // spaces. It is printed before the commit, but a commit that throws ends in status 5
            // and the parent stops before using it.
            printf("%u %s", unsigned(db.h.oid.db), db.fileName());
            t.commit();
        } catch (...) {
            _exit(5);
        }
        // _exit does not flush stdio buffers, so without this the parent could receive no output.
        fflush(stdout);
        _exit(0);
    });
    ASSERT_TRUE(made.exited && made.exitStatus == 0) << made.exitStatus << made.err;
    const std::string number = made.out.substr(0, made.out.find(' '));
    const std::string sourceFile = made.out.substr(made.out.find(' ') + 1);
    // With equal numbers the attach would renumber nothing and the test would prove nothing.
    ASSERT_NE(number, std::to_string(kNewNumber));
    const std::string copy = target.dir + "/indexed.copy.DB";
    ASSERT_EQ(access(sourceFile.c_str(), F_OK), 0) << sourceFile;
    {
        // The copy is taken only after the creating process has committed and ended. The source
        // federation keeps its own file.
        const std::string bytes = fvadmin::readFile(sourceFile);
        FILE *out = fopen(copy.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
        fclose(out);
    }

    // Attached to the other federation as a tool attaches it.
    fvtest::ChildResult attached = fvtest::runInChild([&] {
        fdcAppInit("attach", nullptr);
        int fd = 0;
        if (fdcAppStart(1, 0, 0, 1, target.bootFile().c_str(), &fd, 2) != 0) _exit(2);
        // One map entry, from the number the database had to the number it gets; the second and
        // third steps work from the map the first was given.
        uint32_t olds[1] = {0}, news[1] = {0};
        fomDBMap map{1, olds, news};
        fomAttachNameFixList names{};
        char host[] = "";
        const int first = fdcAttachDB(fd, kNewNumber, "attached", host, copy.c_str(), 0, 0, &map, 0,
                                      &names, 0);
        // Each step runs only after the one before succeeded; a skipped step prints 0, so a
        // failure in the first shows as its result followed by "0 0".
        const int second = first == fdcSuccess ? fdcAttachDB_2(news[0], &map, 0) : 0;
        const int third = second == fdcSuccess ? fdcAttachDB_3(&names, &map) : 0;
        printf("%d %d %d %u>%u", first, second, third, olds[0], news[0]);
        fflush(stdout);
        if (third != fdcSuccess) {
            // A partly done attach must not be committed.
            fdcAbortTran();
            _exit(3);
        }
        if (fdcAppEnd(1, 0) != 0) _exit(4);
        _exit(fdcExit(0, fdcExitCloseOutput));
    });
    ASSERT_TRUE(attached.exited && attached.exitStatus == 0)
        << attached.exitStatus << attached.out << attached.err;
    // 2000 is fdcSuccess; for a source database numbered 2 the whole text is "2000 2000 2000 2>9".
    EXPECT_EQ(attached.out, "2000 2000 2000 " + number + ">" + std::to_string(kNewNumber));

    // A new process finds each part once through the index, in the
    // database of the new number.
    fvtest::ChildResult read = fvtest::runInChild([&] {
        try {
            demo::startKernel(target, false);
            demo::Transaction t;
            t.start();
            const fpiHandle<fvFDObj> fd = demo::openFederation(target, fvcRead, false);
            const fpiHandle<fvDBObj> db = demo::openDatabase(fd, "attached", fvcRead);
            printf("%u", unsigned(db.h.oid.db));
            const fpiHandle<fvObj> scope(fvId{db.h.oid.db, 0, 0, 0});
            int found = 0;
            for (int32_t serial = 0; serial < kParts; ++serial) {
                bool match = false;
                // A serial counts only when the lookup returns exactly 1 and sets match, so a
                // missing or a doubled entry lowers the total.
                if (fvtest::partsWithSerial(scope, serial, &match) == 1 && match) ++found;
            }
            bool match = false;
            // Serial 200 was never stored, so this lookup has to return 0; its match is not looked
            // at.
            printf(" %d %d", found, fvtest::partsWithSerial(scope, kParts, &match));
            t.commit();
        } catch (...) {
            _exit(5);
        }
        fflush(stdout);
        _exit(0);
    });
    ASSERT_TRUE(read.exited && read.exitStatus == 0) << read.exitStatus << read.err;
    // The expected text is "9 200 0": the new number, every part found, and nothing for the absent
    // serial.
    EXPECT_EQ(read.out, std::to_string(kNewNumber) + " " + std::to_string(kParts) + " 0");
}

}  // namespace
