// Failed journal writes and syncs in the demo's first two steps after its
// schema step (demo_faults.h): step 1 on the federation the schema step
// made, step 2 on what step 1 committed, each with 1,000 parts. No run
// leaves a sanitizer report, and a new process that opens with recovery
// finds the state the last commit left: no database after step 1 failed,
// step 1's parts after step 2 failed, each step's own after it succeeded.
#include <gtest/gtest.h>

#include <string>

#include "demo/demo_classes.h"
#include "demo/demo_session.h"
#include "demo/demo_steps.h"
#include "demo_faults.h"
#include "demo_schema_step.h"
#include "fv.h"
#include "fvtest.h"

namespace {

constexpr unsigned kParts = 1000;

// The step's checks of the parts in a stage (1 or 2).
std::function<void()> partsInStage(const demo::StepOptions &o, int stage) {
    return [o, stage] {
        demo::StepOptions expect = o;
        expect.expectStage = stage;
        demo::checkStep(expect);
    };
}

// The federation as the schema step left it: no database yet.
std::function<void()> noDatabase(const demo::StepOptions &o) {
    return [o] {
        demo::startKernel(o.place, false);
        demo::Transaction t;
        t.start(fvcRead);
        const fpiHandle<fvFDObj> fd = demo::openFederation(o.place, fvcRead, true);
        if (demo::journalsIn(o.place) != 0)
            demo::fail("a journal was left after the recovering open");
        fpiHandle<fvDBObj> db;
        if (db.exist(fd, demo::kDatabaseName) != 0) demo::fail("the database outlived its step");
        t.commit();
    };
}

// The federation made by the schema step, and by step 1 too before step 2;
// its files are the state every run of the step starts from.
class DemoFaults : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(demo::unitInitializer(), 0);
        options.place.dir = dir.path();
        options.parts = kParts;
        ASSERT_TRUE(fvtest::runDemoSchemaStep(FVDEMOSCHEMA_PATH, dir.path()));
    }

    // Keeps the directory's files as the start of every run of the step.
    void startFromHere() {
        demofaults::copyFiles(dir.path(), start.path(), false);
        const std::string from = start.path(), to = dir.path();
        step.restore = [from, to] { demofaults::copyFiles(from, to, true); };
    }

    void stepOneCommitted() {
        const demo::StepOptions o = options;
        const fvtest::ChildResult made = demofaults::runStep(demofaults::Fault(),
                                                             [o] { demo::createStep(o); });
        ASSERT_TRUE(made.exited && made.exitStatus == 0) << made.err;
    }

    void stepOne() {
        const demo::StepOptions o = options;
        startFromHere();
        step.run = [o] { demo::createStep(o); };
        step.checkBefore = noDatabase(o);
        step.checkAfter = partsInStage(o, 1);
    }

    void stepTwo() {
        ASSERT_NO_FATAL_FAILURE(stepOneCommitted());
        const demo::StepOptions o = options;
        startFromHere();
        step.run = [o] { demo::changeStep(o); };
        step.checkBefore = partsInStage(o, 1);
        step.checkAfter = partsInStage(o, 2);
    }

    fvtest::TempDir dir, start;
    demo::StepOptions options;
    demofaults::Step step;
};

TEST_F(DemoFaults, JournalWritesOfStepOneFailingInTurn) {
    stepOne();
    demofaults::sweep(step, demofaults::Target::JournalWrite);
}

TEST_F(DemoFaults, SyncsOfStepOneFailingInTurn) {
    stepOne();
    demofaults::sweep(step, demofaults::Target::Sync);
}

TEST_F(DemoFaults, JournalWritesOfStepTwoFailingInTurn) {
    ASSERT_NO_FATAL_FAILURE(stepTwo());
    demofaults::sweep(step, demofaults::Target::JournalWrite);
}

TEST_F(DemoFaults, SyncsOfStepTwoFailingInTurn) {
    ASSERT_NO_FATAL_FAILURE(stepTwo());
    demofaults::sweep(step, demofaults::Target::Sync);
}

}  // namespace
