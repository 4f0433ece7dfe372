// The demo's classes as a booting process loads them from the schema the
// demo's schema step stored: the type manager's memory layout (type 26) of
// each class is the compiler's (sizeof and every member's offset), and its
// stored layout is the type-23 layout written below by hand from the
// members' sizes on that machine (vptr and header word 4 bytes each, an
// identifier 8, a stored array 4, 8-byte values 4-aligned).
#include <gtest/gtest.h>

#include <stddef.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "demo/demo_classes.h"
#include "demo/demo_session.h"
#include "fvtest.h"
#include "schema/ftm.h"
#include "storage/fsm_pgfmt.h"

namespace {

using demo::DemoPart;
using demo::DemoSupplier;

class DemoLayout : public fvtest::TempDirTest {
protected:
    void SetUp() override {
        ASSERT_NE(demo::unitInitializer(), 0);
        place.dir = dir.path();
        // The schema step in a process of its own, as the demo runs it.
        const fvtest::ChildResult made = fvtest::runInChild([&] {
            try {
                demo::makeFederation(place);
            } catch (const demo::Failure &) {
                _exit(1);
            }
        });
        ASSERT_TRUE(made.exited && made.exitStatus == 0) << made.out << made.err;
        // Booting the federation loads its schema into this process.
        demo::startKernel(place, false);
        transaction.start();
        demo::openFederation(place, fvcRead, false);
    }
    void TearDown() override { transaction.commit(); }

    demo::Place place;
    demo::Transaction transaction;
};

struct Member {
    const char *name;
    uint32_t memoryOffset;  // offsetof in the C++ class
    uint32_t storedOffset;  // on type 23, by hand
};

TEST_F(DemoLayout, EachClassIsLaidOutAsTheCompilerAndType23LayThemOut) {
    const struct {
        uint32_t type;
        size_t memorySize;
        uint32_t storedSize;
        std::vector<Member> members;  // after the base, in stored order
    } cases[] = {
        {DemoSupplier::fpiTypeN, sizeof(DemoSupplier), 40,
         {{"code", offsetof(DemoSupplier, code), 8},
          {"rating", offsetof(DemoSupplier, rating), 12},
          {"name", offsetof(DemoSupplier, name), 16}}},
        {DemoPart::fpiTypeN, sizeof(DemoPart), 88,
         {{"serial", offsetof(DemoPart, serial), 8},
          {"weight", offsetof(DemoPart, weight), 12},
          {"stamp", offsetof(DemoPart, stamp), 16},
          {"supplier", offsetof(DemoPart, supplier), 24},
          {"values", offsetof(DemoPart, values), 32},
          {"label", offsetof(DemoPart, label), 36}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        const ftmEntry *e = ftmFindEntry(c.type);
        ASSERT_NE(e, nullptr) << "the class was not loaded";
        uint32_t size = 0, align = 0;
        ASSERT_EQ(ftmStructSizeAndAlign(c.type, ftmLocalMachType, &size, &align), 1);
        EXPECT_EQ(size, c.memorySize);
        ASSERT_EQ(e->nAligns, c.members.size() + 1);  // the base first
        for (size_t i = 0; i < c.members.size(); ++i) {
            const Member &m = c.members[i];
            EXPECT_EQ(e->aligns[i + 1].offset, m.memoryOffset) << m.name;
            uint32_t stored = 0;
            EXPECT_EQ(ftmStoredOffset(c.type, m.memoryOffset, fsmLocalMachType, &stored), 1000)
                << m.name;
            EXPECT_EQ(stored, m.storedOffset) << m.name;
        }
        ASSERT_EQ(ftmStructSizeAndAlign(c.type, fsmLocalMachType, &size, &align), 1);
        EXPECT_EQ(size, c.storedSize);
        EXPECT_EQ(e->shape.size, c.storedSize);
        EXPECT_NE(e->shape.vtable, nullptr) << "the generated unit's table was not registered";
    }
}

}  // namespace
