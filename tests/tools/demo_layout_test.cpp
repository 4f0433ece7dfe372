// The demo's classes as a booting process loads them from the schema the
// demo's schema step stored: the type manager's memory layout (type 26) of
// each class is the compiler's (sizeof and every member's offset), and its
// stored layout is the type-23 layout written below by hand from the
// members' sizes on that machine (vptr and header word 4 bytes each, an
// identifier 8, a stored array 4, 8-byte values 4-aligned).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "demo/demo_classes.h"
#include "demo/demo_session.h"
#include "fvtest.h"
#include "storage/base/fsm_session.h"
#include "types/ftm.h"

namespace {

using demo::DemoPart;
using demo::DemoSupplier;

class DemoLayout : public fvtest::TempDirTest {
protected:
    void SetUp() override {
        ASSERT_NE(demo::unitInitializer(), 0);
        place.dir = dir.path();
        // The schema step, the demo's program of its own.
        const fvtest::ChildResult made = fvtest::runInChild([&] {
            execl(FVDEMOSCHEMA_PATH, FVDEMOSCHEMA_PATH, place.dir.c_str(), "0", nullptr);
            _exit(127);
        });
        ASSERT_TRUE(made.exited && made.exitStatus == 0) << made.out << made.err;
        // Booting the federation loads its schema into this process.
        demo::startKernel(place, false);
        transaction.start(fvcRead);
        demo::openFederation(place, fvcRead, false);
    }
    void TearDown() override { transaction.commit(); }

    demo::Place place;
    demo::Transaction transaction;
};

struct Member {
    const char *name;
    uint32_t memoryOffset;  // in the C++ class
    uint32_t storedOffset;  // on type 23, by hand
};

uint32_t at(const void *object, const void *member) {
    return uint32_t(static_cast<const char *>(member) - static_cast<const char *>(object));
}

TEST_F(DemoLayout, EachClassIsLaidOutAsTheCompilerAndType23LayThemOut) {
    const DemoSupplier supplier(fvcInternalObj);
    const DemoPart part(fvcInternalObj);
    const struct {
        uint32_t type;
        size_t memorySize;
        uint32_t storedSize;
        std::vector<Member> members;  // after the base, in stored order
    } cases[] = {
        {DemoSupplier::fpiTypeN,
         sizeof(DemoSupplier),
         40,
         {{"code", at(&supplier, &supplier.code), 8},
          {"rating", at(&supplier, &supplier.rating), 12},
          {"name", at(&supplier, &supplier.name), 16}}},
        {DemoPart::fpiTypeN,
         sizeof(DemoPart),
         88,
         {{"serial", at(&part, &part.serial), 8},
          {"weight", at(&part, &part.weight), 12},
          {"stamp", at(&part, &part.stamp), 16},
          {"supplier", at(&part, &part.supplier), 24},
          {"values", at(&part, &part.values), 32},
          {"label", at(&part, &part.label), 36}}},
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
