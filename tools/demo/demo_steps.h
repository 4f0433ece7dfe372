// The demo's steps after the schema step, each the whole work of one
// process: fvdemo runs each as a new run of itself, and tests run them in
// processes they fork (a process runs one step, once). Each starts the
// kernel, does its work in its own transactions and prints what it did; a
// mismatch with the model, or a kernel call that fails, prints the reason
// on standard error and throws demo::Failure.
#ifndef FV_TOOLS_DEMO_DEMO_STEPS_H
#define FV_TOOLS_DEMO_DEMO_STEPS_H

#include "demo_images.h"
#include "demo_session.h"

namespace demo {

constexpr const char *kDatabaseName = "fvdemo";
constexpr const char *kContainerName = "parts";
constexpr unsigned kDefaultParts = 10000;

// What the steps are told.
struct StepOptions {
    Place place;
    unsigned parts = kDefaultParts;  // a multiple of 100, at least 1,000
    bool lockServer = false;
    bool killBeforeCommit = false;
    int killInCommit = 0;  // > 0: the operation of step 2's commit it dies at
    int expectStage = 0;   // step 3: the stage the federation must show (0: either)
    ImageLayout layout;    // a step of the replicated run: its servers
};

// Step 1: the database, its container, suppliers and parts; committed.
void createStep(const StepOptions &o);
// Step 2: named parts found, the container scanned and checked, parts
// updated and deleted; committed (or the process killed, as asked).
void changeStep(const StepOptions &o);
// Step 3: opened with recovery (no journal may be left), the parts checked
// against the stage expected.
void checkStep(const StepOptions &o);
// Step 4 of the replicated run: the parts read without a quorum.
void readStep(const StepOptions &o);

}  // namespace demo

#endif
