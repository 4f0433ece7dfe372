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
//   --cache-pages [I,]M   the kernel's page cache in every step: I page
//                         buffers of 8 KB at the start, growing to at most M
//                         (0: no bound); M alone keeps I at 200 (or M when
//                         lower). The default, 200,2000, is 16 MB; a
//                         workload whose pages should stay cached wants M
//                         at its pages (32768 for 256 MB)
#include <signal.h>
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
#include "demo/demo_steps.h"
#include "fv.h"

namespace {

struct Options : demo::StepOptions {
    int step = -1;            // -1: run every step, each in its own process
    unsigned images = 0;      // the replicated run's images (0: a single local image)
    bool serveLocks = false;  // the replicated run's lock-server process
};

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
                                     "--port",         std::to_string(o.place.lockPort),
                                     "--cache-pages",  demo::cachePages().text()};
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
    printf("fvdemo: %u parts in %s%s, cache of %u to %u pages%s\n", o.parts,
           o.place.dir.c_str(), o.lockServer ? ", in-process lock server" : ", no locks",
           demo::cachePages().initial, demo::cachePages().maximum,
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
            "              [--kill-in-commit N] [--images N] [--cache-pages [INITIAL,]MAXIMUM]\n");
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
        } else if (a == "--cache-pages") {
            demo::CachePages pages;
            if (i + 1 >= argc || !pages.parse(argv[++i])) return usage();
            demo::setCachePages(pages);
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
        case 1: demo::createStep(o); break;
        case 2: demo::changeStep(o); break;
        case 3: demo::checkStep(o); break;
        default: demo::readStep(o); break;
        }
    } catch (const demo::Failure &) {
        return 1;
    }
    return 0;
}
