// A process that moves a database's image between partitions is killed at
// every write, sync, truncation and name change of its local files (the
// journal's copies in each partition, the partitions' system databases,
// the federation's), from the move through its commit, and another process
// recovers it with an open with recovery: the image is then where it was or
// where the move put it, never in between, and the database opens and reads
// as before. Each partition keeps its files in a directory of its own,
// with a lock server and a data server in processes of their own. The
// make check run kills at a bounded set of the operations (every
// seventeenth, and each of the commit's last ones); FV_CRASH_SCALE above 1
// (make crash-long) kills at every one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "crash_files.h"
#include "images3_ls_fixture.h"
#include "objects/fom_dbrep.h"
#include "seams.h"
#include "transactions/fjm.h"

namespace {

using namespace images3;
namespace crash = fvtest::crash;

class MoveKilled : public SharedDatabase {
protected:
    MoveKilled() { ownDirectories = true; }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SharedDatabase::SetUp());
        ASSERT_NO_FATAL_FAILURE(makeShared());
        journalInNewProcess = true;
        lockWaitInNewProcess = 30;
    }

    // Where the checking process found the image.
    enum Outcome { kRolledBack = 0, kMoved = 1 };

    // The move from `from` to `to` in a process booted from boot, killed at
    // its target-th operation from the move on (0: never): 0 when the
    // process was killed, else the number of operations the move and its
    // commit made; -1 when it failed.
    long moveDying(const std::string &boot, uint16_t from, uint16_t to, long target,
                   std::string *err) {
        const std::string count = dir.file("operations");
        const std::string fdBoot = bootFile;
        bootFile = boot;
        const fvtest::ChildResult child = fvtest::runInChild([&] {
            fvtest::ScopedFileSystem seam(fnmFsLocal, crash::crashFileSystem());
            if (const int step = bootInNewProcess(fomDBModeUpdate, true)) _exit(step);
            crash::plan() = crash::CrashPlan{};
            crash::plan().crash = target == 0 ? crash::Crash::None : crash::Crash::Kill;
            crash::plan().target = target;
            if (fomMoveLFDofDBRep(kDb, from, to) != fomSuccess) failStep(10);
            releaseObjects();
            fsmSetAllowOpenCatalogsAtCommit(1);
            if (fomCommitTran(0, 0) != fomSuccess) failStep(11);
            FILE *out = fopen(count.c_str(), "w");
            if (out == nullptr || fprintf(out, "%ld", crash::plan().operations) < 0 ||
                fclose(out) != 0)
                _exit(12);
            _exit(0);
        });
        bootFile = fdBoot;
        *err = child.err;
        if (child.signaled && child.signal == SIGKILL && target != 0) return 0;
        if (!child.exited || child.exitStatus != 0) {
            *err += "the move's process ended with " + std::to_string(child.exitStatus) +
                    (child.signaled ? " (signal)" : "");
            return -1;
        }
        long n = -1;
        if (FILE *in = fopen(count.c_str(), "r")) {
            if (fscanf(in, "%ld", &n) != 1) n = -1;
            fclose(in);
        }
        return n;
    }

    // A new process booted from boot (as the killed one was) opens the
    // federation with recovery, then finds the image in `from` or in `to`,
    // not in both or neither (its exit status kRolledBack or kMoved), the
    // database open and every object holding kBefore; any other status
    // names the step that failed.
    int recoverAndCheck(const std::string &boot, uint16_t from, uint16_t to, std::string *err) {
        const std::array<fsmOID, 3> o = objects;
        const fvtest::ChildResult child = fvtest::runInChild([&] {
            bootFile = boot;
            recoverHere(bootFile);
            uint32_t fd = 0;
            if (fomGetFDID(nullptr, bootFile.c_str(), &fd, fomDBModeRead, nullptr) != fomSuccess)
                failStep(12);
            int inFrom = -1, inTo = -1;
            if (fomIsDBReplInLFD(kDb, from, &inFrom) != fomSuccess ||
                fomIsDBReplInLFD(kDb, to, &inTo) != fomSuccess)
                failStep(13);
            if (inFrom == inTo) failStep(14);
            if (fomOpenDB(kDb, fomDBModeRead) != fomSuccess) failStep(15);
            if (valuesAre(o, kBefore) != 0) failStep(16);
            releaseObjects();
            if (fomCommitTran(0, 0) != fomSuccess) failStep(17);
            _exit(inTo ? kMoved : kRolledBack);
        });
        *err = child.err;
        return child.exited ? child.exitStatus : -1;
    }

    // Which operations of the total are killed at: every one under
    // FV_CRASH_SCALE above 1 (make crash-long), else every seventeenth (a
    // step prime to the four journal copies, so that each copy's writes
    // and truncations are met in turn) and the last sixteen, where the
    // commit record goes to each copy and is synced.
    static bool killedAt(long n, long total) {
        const char *s = getenv("FV_CRASH_SCALE");
        if (s != nullptr && atoi(s) > 1) return true;
        return n % 17 == 0 || n > total - 16;
    }

    // A move from `from` to `to` run to its end and back: the number of
    // operations the move takes now.
    long countMove(const std::string &boot, uint16_t from, uint16_t to, std::string *err) {
        const long total = moveDying(boot, from, to, 0, err);
        if (total <= 0 || recoverAndCheck(boot, from, to, err) != kMoved) return -1;
        if (moveDying(boot, to, from, 0, err) <= 0 ||
            recoverAndCheck(boot, from, to, err) != kRolledBack)
            return -1;
        return total;
    }

    // Kills the move at its operations in turn, each time recovered by a
    // new process; after a move the recovery kept, the image goes back
    // for the next round. A move that runs to its end first counts them.
    // A killed move loses the pages its file took in micro transactions,
    // so the file's free map, and with it the number of operations a move
    // takes, changes from round to round: each of the last sixteen, where
    // the commit record goes to the journal's copies, is counted from the
    // end of a move counted just before, and a move that ends before it
    // is reached must be kept. Most of them must meet a live process.
    void killEverywhere(const std::string &boot, uint16_t from, uint16_t to) {
        std::string err;
        const long total = countMove(boot, from, to, &err);
        ASSERT_GT(total, 0) << err;
        bool sawMoved = false, sawRolledBack = false;
        int tailKills = 0;
        for (long n = 1; n <= total; n++) {
            if (!killedAt(n, total)) continue;
            long target = n;
            if (n > total - 16) {
                const long now = countMove(boot, from, to, &err);
                ASSERT_GT(now, 16) << err;
                target = now - (total - n);
            }
            SCOPED_TRACE("killed at " + std::to_string(target) + ", " +
                         std::to_string(total - n) + " before the end");
            const long made = moveDying(boot, from, to, target, &err);
            ASSERT_GE(made, 0) << err;
            const int outcome = recoverAndCheck(boot, from, to, &err);
            if (made > 0) {
                ASSERT_EQ(outcome, kMoved) << err;
            } else {
                ASSERT_TRUE(outcome == kRolledBack || outcome == kMoved) << outcome << "\n" << err;
                if (n > total - 16) tailKills++;
                if (outcome == kRolledBack) {
                    sawRolledBack = true;
                    continue;
                }
                sawMoved = true;
            }
            ASSERT_GT(moveDying(boot, to, from, 0, &err), 0) << err;
            ASSERT_EQ(recoverAndCheck(boot, from, to, &err), kRolledBack) << err;
        }
        EXPECT_GE(tailKills, 8);
        EXPECT_TRUE(sawRolledBack && sawMoved);
    }
};

// A database of one image moves from a to b in a process booted from the
// federation's boot file. Its recovery by another process failed where
// the writer died between the truncations of its journal's copies (4715:
// the copy the undo read was shorter than the first), and where it died
// after the catalog's copy in a partition was made: the undo of that
// copy's creation gave back the pages of the federation's own catalog
// (the session's container of the same id), and the next recovery found
// them free already (4528, and the database was gone), as it did pages the
// copy had given back to its file after its root's before-image was
// journalled. Where it died after its commit, inside the micro transaction
// that cut the free tail of a partition's catalog file, the undo put the
// free map's last page back with the tail on it while the file stayed
// short, and the next move grew the file over pages the map still held
// (4643).
TEST_F(MoveKilled, AnImageMovedBetweenPartitionsIsRecoveredAtEveryPoint) {
    ASSERT_NO_FATAL_FAILURE(commitOnly());
    killEverywhere(bootFile, a.id, b.id);
}

// One image of a database of two moves from b to c in a process booted in
// a, the partition of the other image.
TEST_F(MoveKilled, AReplicatedImageMovedByAProcessOfAPartitionIsRecoveredAtEveryPoint) {
    ASSERT_EQ(addImage(b), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commitOnly());
    killEverywhere(directoryOf(a) + "/a.boot", b.id, c.id);
}

}  // namespace
