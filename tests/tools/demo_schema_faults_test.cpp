// Failed journal writes and syncs in the demo's schema step
// (demo_faults.h), run as fvdemoschema runs it: no sanitizer report; after
// a failed step a new process finds no federation and makes it anew, after
// one that succeeded it opens the federation. This program must not hold
// the demo's classes: a process that holds them cannot make the schema.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "demo/demo_session.h"
#include "demo_faults.h"
#include "fvtest.h"

namespace {

class DemoSchemaFaults : public ::testing::Test {
protected:
    void SetUp() override {
        demo::Place place;
        place.dir = dir.path();
        const std::string path = dir.path();
        step.restore = [path] {
            const std::string cmd = "find '" + path + "' -mindepth 1 -delete";
            ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        };
        step.run = [place] { demo::makeFederation(place); };
        // Made anew: the failed step left no federation that opens (the
        // step's probe refuses one) and nothing that stands in the way.
        step.checkBefore = [place] { demo::makeFederation(place); };
        step.checkAfter = [place] {
            demo::startKernel(place, false);
            demo::Transaction t;
            t.start(fvcRead);
            demo::openFederation(place, fvcRead, true);
            if (demo::journalsIn(place) != 0)
                demo::fail("a journal was left after the recovering open");
            t.commit();
        };
    }

    fvtest::TempDir dir;
    demofaults::Step step;
};

TEST_F(DemoSchemaFaults, JournalWritesFailingInTurnLeaveNoFederationOrAWholeOne) {
    demofaults::sweep(step, demofaults::Target::JournalWrite);
}

TEST_F(DemoSchemaFaults, SyncsFailingInTurnLeaveNoFederationOrAWholeOne) {
    demofaults::sweep(step, demofaults::Target::Sync);
}

}  // namespace
