// A sweep of failed writes and syncs over one step of the demo. The step
// runs as the demo runs it, its whole work in a process of its own that
// ends as the program ends (exit status 0, or 1 after the step reported its
// failure; the kernel's process end and the leak check run at exit). A
// clean run counts the step's journal writes and its syncs (of files and
// directories); then each of them in turn fails in a run of its own (a
// write with EIO, with ENOSPC or short, half of its bytes written; a sync
// with EIO or ENOSPC), on a directory put back into the state the last
// commit left. Each such run must end with no sanitizer report and not by
// a signal, and a new process must then find the last committed state:
// the state before the step when the step reported its failure (exit
// status 1), the step's own when it reported success (exit status 0: the
// operation that failed was one the step could do without, a write of the
// abort of a probe that was to fail anyway, for one).
//
// At the scale of `make check` eight operations of each kind fail, spread
// evenly from the first to the last (every one when there are fewer), the
// ways taking turns from one to the next, so that the sweeps together stay
// within a minute or two; FV_CRASH_SCALE 2 fails every operation once, the
// ways taking turns, and 3 and more (`make crash-long`) fails every
// operation in every way.
#ifndef FV_TESTS_TOOLS_DEMO_FAULTS_H
#define FV_TESTS_TOOLS_DEMO_FAULTS_H

#include <gtest/gtest.h>

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "demo/demo_session.h"
#include "faulty_files.h"
#include "fvtest.h"

namespace demofaults {

enum class Target { None, JournalWrite, Sync };
enum class Way { Eio, Enospc, Short };

struct Fault {
    Target target = Target::None;
    int n = 0;  // the operation of the target that fails, from 1
    Way way = Way::Eio;
};

inline const char *nameOf(Target t) {
    return t == Target::JournalWrite ? "journal write" : t == Target::Sync ? "sync" : "none";
}
inline const char *nameOf(Way w) {
    return w == Way::Eio ? "EIO" : w == Way::Enospc ? "ENOSPC" : "short";
}

inline bool isJournal(const std::string &path) {
    return path.size() > 4 && path.compare(path.size() - 4, 4, ".JNL") == 0;
}

// The step's operations a run counted (its last "ops" line).
struct Counts {
    int journalWrites = -1;
    int syncs = -1;
};

inline Counts countsOf(const std::string &out) {
    Counts c;
    const size_t at = out.rfind("ops ");
    if (at != std::string::npos &&
        sscanf(out.c_str() + at, "ops %d %d", &c.journalWrites, &c.syncs) != 2)
        c = Counts();
    return c;
}

// Runs work in a process of its own with the fault in place, ending it as
// the demo's programs end.
inline fvtest::ChildResult runStep(const Fault &fault, const std::function<void()> &work) {
    return fvtest::runInChild([&] {
        static Fault f;
        static int journalWrites, syncs;
        f = fault;
        journalWrites = syncs = 0;
        // Installed before the kernel opens its first file; it stays for
        // the process end.
        static fvtest::ScopedFaultyLocalFiles *faulty = new fvtest::ScopedFaultyLocalFiles();
        (void)faulty;
        fvtest::LocalFileFaults &faults = fvtest::localFileFaults();
        faults.writeError = faults.syncError = f.way == Way::Enospc ? ENOSPC : EIO;
        faults.shortWrite = f.way == Way::Short;
        faults.failWrite = [](const std::string &path) {
            if (!isJournal(path)) return false;
            return ++journalWrites == f.n && f.target == Target::JournalWrite;
        };
        faults.failSync = faults.failSyncDir = [](const std::string &) {
            return ++syncs == f.n && f.target == Target::Sync;
        };
        int status = 0;
        try {
            work();
        } catch (const demo::Failure &) {
            status = 1;
        }
        printf("ops %d %d\n", journalWrites, syncs);
        fflush(stdout);
        exit(status);
    });
}

inline bool sanitizerReport(const fvtest::ChildResult &r) {
    return r.err.find("Sanitizer") != std::string::npos ||
           r.err.find("runtime error:") != std::string::npos;
}

inline int crashScale() {
    const char *s = getenv("FV_CRASH_SCALE");
    const int scale = s != nullptr ? atoi(s) : 1;
    return scale > 0 ? scale : 1;
}

// The operations (from 1 to total) that fail in turn at a scale: every one
// from scale 2 on, else kSpread of them spread evenly, the first and the
// last among them.
constexpr int kSpread = 8;
inline std::vector<int> operationsToFail(int total, int scale) {
    std::vector<int> picked;
    if (scale >= 2 || total <= kSpread) {
        for (int n = 1; n <= total; ++n) picked.push_back(n);
        return picked;
    }
    for (int i = 0; i < kSpread; ++i) {
        const int n = 1 + int((int64_t(i) * (total - 1) + (kSpread - 1) / 2) / (kSpread - 1));
        if (picked.empty() || picked.back() != n) picked.push_back(n);
    }
    return picked;
}

// A step under the sweep.
struct Step {
    // Puts the directory into the state the last commit before the step
    // left.
    std::function<void()> restore;
    // The step's work in its process; demo::Failure when it failed.
    std::function<void()> run;
    // A new process's checks that the directory holds the state before the
    // step, and the state the step commits; demo::Failure when it does not.
    std::function<void()> checkBefore, checkAfter;
};

// Fails each operation of the target in turn.
inline void sweep(const Step &step, Target target) {
    step.restore();
    const fvtest::ChildResult clean = runStep(Fault(), step.run);
    ASSERT_TRUE(clean.exited && clean.exitStatus == 0 && !sanitizerReport(clean))
        << "the clean run: " << fvtest::describeChildEnd(clean) << "\n"
        << clean.err;
    const Counts counts = countsOf(clean.out);
    ASSERT_GT(counts.journalWrites, 0) << clean.out;
    ASSERT_GT(counts.syncs, 0) << clean.out;
    printf("the step's clean run: %d journal writes, %d syncs\n", counts.journalWrites,
           counts.syncs);
    const int scale = crashScale();
    const struct {
        Target target;
        int total;
        std::vector<Way> ways;
    } targets[] = {
        {Target::JournalWrite, counts.journalWrites, {Way::Eio, Way::Enospc, Way::Short}},
        {Target::Sync, counts.syncs, {Way::Eio, Way::Enospc}}};
    for (const auto &t : targets) {
        if (t.target != target) continue;
        const std::vector<int> picked = operationsToFail(t.total, scale);
        for (size_t i = 0; i < picked.size(); ++i) {
            const int n = picked[i];
            const size_t turn = i % t.ways.size();
            for (size_t w = 0; w < t.ways.size(); ++w) {
                if (scale < 3 && w != turn) continue;
                const Fault fault{t.target, n, t.ways[w]};
                const std::string what = std::string(nameOf(t.target)) + " " + std::to_string(n) +
                                         " of " + std::to_string(t.total) + " failing with " +
                                         nameOf(fault.way);
                step.restore();
                const fvtest::ChildResult r = runStep(fault, step.run);
                EXPECT_FALSE(sanitizerReport(r)) << what << "\n" << r.err;
                EXPECT_TRUE(r.exited && (r.exitStatus == 0 || r.exitStatus == 1))
                    << what << ": " << fvtest::describeChildEnd(r) << "\n"
                    << r.err;
                const bool succeeded = r.exited && r.exitStatus == 0;
                const fvtest::ChildResult after = runStep(Fault(), succeeded ? step.checkAfter
                                                                             : step.checkBefore);
                EXPECT_TRUE(after.exited && after.exitStatus == 0 && !sanitizerReport(after))
                    << what << ", then a new process that expects the state "
                    << (succeeded ? "the step committed" : "before the step") << ": "
                    << fvtest::describeChildEnd(after) << "\n"
                    << after.err;
            }
        }
    }
}

// Copies every file of one directory into another (both exist; the second
// empty), or empties the second first when asked.
inline void copyFiles(const std::string &from, const std::string &to, bool emptyFirst) {
    std::string cmd;
    if (emptyFirst) cmd = "find '" + to + "' -mindepth 1 -delete && ";
    cmd += "cp -a '" + from + "'/. '" + to + "'/";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

}  // namespace demofaults

#endif
