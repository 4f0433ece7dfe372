// An object's last close puts its memory form back on its page only when
// its mode is update: an object only read gets back the 8 bytes its copy's
// address covered and is not converted. One whose mode rose to update while
// it was open must still be written, whichever handle closes it last, and
// one only read must come back unchanged even when its page is written for
// its neighbours. Each phase is a process of its own on a federation the
// demo's schema program made: parts made and named on one page; then one
// transaction that reads, upgrades and changes them in the ways an
// application can, committed; then every part read back by a new process.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "demo/demo_classes.h"
#include "demo/demo_session.h"
#include "demo_schema_step.h"
#include "fv.h"
#include "fvtest.h"

namespace {

using demo::DemoPart;

constexpr unsigned kParts = 6;

std::string nameOf(unsigned i) { return "p" + std::to_string(i); }

// What a part holds: its weight and its array.
struct Held {
    int32_t weight;
    std::vector<int32_t> values;
};
Held made(unsigned i) { return {int32_t(10 + i), {int32_t(i), int32_t(i + 1)}}; }

class ReadThenUpdate : public fvtest::TempDirTest {
protected:
    void SetUp() override {
        place.dir = dir.path();
        ASSERT_TRUE(fvtest::runDemoSchemaStep(FVDEMOSCHEMA_PATH, place.dir));
        ASSERT_NE(demo::unitInitializer(), 0);
    }

    // Runs body in a new process inside a transaction on the database
    // "rw" and its container "c" (made first when create), committed
    // afterwards; the process's output, and whether it ended with 0.
    fvtest::ChildResult phase(bool create, const std::function<void(fpiHandle<fvContObj> &)> &body) {
        return fvtest::runInChild([&] {
            try {
                demo::startKernel(place, false);
                demo::Transaction t;
                t.start();
                const fpiHandle<fvFDObj> fd = demo::openFederation(place, fvcUpdate, false);
                fpiHandle<fvContObj> c;
                if (create) {
                    const fpiHandle<fvDBObj> db = demo::createDatabase(fd, "rw");
                    c = fpiHandle<fvContObj>(new ("c", 1, 0, 0, db) fvContObj);
                } else {
                    const fpiHandle<fvDBObj> db = demo::openDatabase(fd, "rw", fvcUpdate);
                    if (c.open(db, "c", fvcUpdate) != 1) _exit(3);
                }
                body(c);
                t.commit();
                fflush(stdout);
            } catch (...) {
                _exit(4);
            }
            _exit(0);
        });
    }

    demo::Place place;
};

void found(fpiHandle<DemoPart> &h, const fpiHandle<fvContObj> &c, unsigned i, fvMode mode) {
    if (h.lookupObj(c, nameOf(i).c_str(), mode) != 1) {
        fprintf(stderr, "%s not found\n", nameOf(i).c_str());
        _exit(5);
    }
}

TEST_F(ReadThenUpdate, AnUpgradedObjectIsWrittenAndOneOnlyReadStaysAsItWas) {
    // The parts, named, on one page of their container.
    fvtest::ChildResult r = phase(true, [](fpiHandle<fvContObj> &c) {
        for (unsigned i = 0; i < kParts; ++i) {
            DemoPart *p = new (c) DemoPart;
            const fpiHandle<DemoPart> h(p);
            const Held v = made(i);
            p->serial = int32_t(i);
            p->weight = v.weight;
            if (p->values.resize(unsigned(v.values.size())) != 1) _exit(6);
            for (unsigned k = 0; k < v.values.size(); ++k) p->values.iset(k, v.values[k]);
            if (h.nameObj(c, nameOf(i).c_str()) != 1) _exit(7);
            fvId id;
            id = h;
            printf("page %u\n", unsigned(id.page));
        }
    });
    ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.out << r.err;
    const std::string firstPage = r.out.substr(0, r.out.find('\n') + 1);
    for (size_t at = 0; at < r.out.size(); at += firstPage.size())
        ASSERT_EQ(r.out.compare(at, firstPage.size(), firstPage), 0) << "not on one page:\n" << r.out;

    // One transaction; each part is opened for read first. The page is
    // dirty (parts 0, 1, 2 and 5 change), so the commit writes it with the
    // parts only read on it, part 4 still open.
    fpiHandle<DemoPart> stillOpen;
    r = phase(false, [&](fpiHandle<fvContObj> &c) {
        {  // 0: the read handle upgraded, changed, closed.
            fpiHandle<DemoPart> h;
            found(h, c, 0, fvcRead);
            if (h->weight != made(0).weight || h.update() != 1) _exit(8);
            h->weight = 1000;
            h.close();
        }
        {  // 1: a second handle opens it for update while the read one is
           // open; the read handle closes it last.
            fpiHandle<DemoPart> reader, writer;
            found(reader, c, 1, fvcRead);
            if (reader->weight != made(1).weight) _exit(9);
            found(writer, c, 1, fvcUpdate);
            writer->weight = 1001;
            writer.close();
            reader.close();
        }
        {  // 2: the array grown after an upgrade.
            fpiHandle<DemoPart> h;
            found(h, c, 2, fvcRead);
            if (h->values.size() != 2 || h.update() != 1) _exit(10);
            if (h->values.resize(3) != 1) _exit(11);
            h->values.iset(2, 99);
            h->values.iset(0, -2);
            h.close();
        }
        {  // 3: only read.
            fpiHandle<DemoPart> h;
            found(h, c, 3, fvcRead);
            if (h->weight != made(3).weight || h->values.size() != 2) _exit(12);
            h.close();
        }
        // 4: only read, open while the commit writes its page.
        found(stillOpen, c, 4, fvcRead);
        if (stillOpen->weight != made(4).weight || stillOpen->values.size() != 2) _exit(13);
        {  // 5: read and closed, then opened again for update and changed.
            fpiHandle<DemoPart> h;
            found(h, c, 5, fvcRead);
            if (h->weight != made(5).weight) _exit(14);
            h.close();
            found(h, c, 5, fvcUpdate);
            h->weight = 1005;
            h.close();
        }
    });
    ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.out << r.err;

    r = phase(false, [](fpiHandle<fvContObj> &c) {
        for (unsigned i = 0; i < kParts; ++i) {
            fpiHandle<DemoPart> h;
            found(h, c, i, fvcRead);
            printf("%u: %d", i, int(h->weight));
            for (unsigned k = 0; k < h->values.size(); ++k) printf(" %d", int(h->values[k]));
            printf("\n");
        }
    });
    ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.out << r.err;
    EXPECT_EQ(r.out,
              "0: 1000 0 1\n"
              "1: 1001 1 2\n"
              "2: 12 -2 3 99\n"
              "3: 13 3 4\n"
              "4: 14 4 5\n"
              "5: 1005 5 6\n");
}

}  // namespace
