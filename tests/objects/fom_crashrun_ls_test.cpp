// A random crash run on a database of three images, each partition with a
// lock server and a data server (fvams) in processes of their own: round
// after round a writer process sets the database's objects to a new value
// and commits while something dies:
//   - the writer, at a random point of its commit (its pages written or
//     not, to some images or to all), and then perhaps the process that
//     recovers it, at a random point of the recovery;
//   - one data server (killed), at a random point of the commit;
//   - one data server's power, at a random point or at the commit's sync
//     (its writes not yet synced are dropped);
//   - two data servers, as the commit starts (killed) or at its sync (power
//     lost): the commit is refused, never acknowledged, and must be lost.
// After each round the servers are started again and a new process opens
// with recovery: every acknowledged commit is there and no partial one (the
// objects of one transaction hold one value); a view of the three images is
// negotiated, and the images it calls in step hold the same page 0 and,
// each read alone, the last acknowledged commit.
//
// FV_CRASH_SCALE multiplies the rounds (make crash-long); FV_CRASH_SEED
// picks the seed (printed at the start) to run a sequence again.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "instep_ls_fixture.h"
#include "storage/base/fsm_debug.h"
#include "storage/io/fsm_ctrl.h"
#include "transactions/fsm_lock.h"

namespace {

using namespace images3;

// Cases the run may leave out (each switch false leaves its case out), to
// look at a fault without them:
// - A writer killed at any moment of its commit, also after its commit
//   record is on disk (the commit durable but never acknowledged: the
//   round then takes either value, the same on every object). While it is
//   false, each killed commit waits before its commit record for a
//   barrier the run holds.
constexpr bool kKillWritersAfterTheirCommitRecord = true;
// - A recovery killed at any moment, also after its last write (its
//   journal cut) and before it ended the dead transaction at every
//   partition's lock server. While it is false, each recovery dies right
//   before one of its writes (a page, a journal record or the journal's
//   cut), or runs to its end; set, it is killed at a random moment.
constexpr bool kKillRecoveriesAfterTheirLastWrite = true;

enum class Round { WriterKilled, RecoveryKilled, ServerKilled, PowerLost, TwoServersLost, Count };

const char *nameOf(Round r) {
    switch (r) {
    case Round::WriterKilled: return "the writer killed in its commit";
    case Round::RecoveryKilled: return "the writer killed, then its recovery";
    case Round::ServerKilled: return "a data server killed in the commit";
    case Round::PowerLost: return "a data server's power lost in the commit";
    case Round::TwoServersLost: return "two data servers lost in the commit";
    default: return "?";
    }
}

int scale() {
    const char *s = getenv("FV_CRASH_SCALE");
    const int n = s != nullptr ? atoi(s) : 1;
    return n > 0 ? n : 1;
}

uint32_t seed() {
    const char *s = getenv("FV_CRASH_SEED");
    return s != nullptr ? uint32_t(strtoul(s, nullptr, 10)) : uint32_t(time(nullptr) ^ getpid());
}

class CrashRun : public InStepBase {
protected:
    // A process that holds "GJSO" exclusively until it is told to go: a
    // commit then waits for it right before its commit record.
    void holdCommitRecords(Child *barrier) {
        startPaused(
            fomDBModeRead,
            [] {
                return fsmLockGSO(fsmPrimaryController(), flmX, fsmSysObjGJSO) == fsmOK ? 0 : 10;
            },
            barrier);
    }

    // The length of a commit with every server up, in microseconds (from
    // the writer's go to its end): the kills of the run fall anywhere
    // within it.
    long timeACommit(int32_t value) {
        Child writer;
        startWriter(value, 20, &writer);
        if (writer.pid <= 0) return -1;
        const auto start = std::chrono::steady_clock::now();
        writer.send('G');
        if (writer.exitStatus() != 0) return -1;
        return long(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count());
    }

    static void sleepMicros(long micros) {
        const timespec t = {micros / 1000000, (micros % 1000000) * 1000};
        nanosleep(&t, nullptr);
    }

    // The writer commits and is killed after micros, its commit record held
    // back unless kills after it are in the run.
    void killWriterInCommit(int32_t value, long micros) {
        Child barrier, writer;
        if (!kKillWritersAfterTheirCommitRecord) {
            ASSERT_NO_FATAL_FAILURE(holdCommitRecords(&barrier));
        }
        ASSERT_NO_FATAL_FAILURE(startWriter(value, 20, &writer));
        writer.send('G');
        sleepMicros(micros);
        writer.kill();
        if (barrier.pid > 0) {
            barrier.send('G');
            EXPECT_EQ(barrier.exitStatus(), 0);
        }
    }

    // A process that recovers as an application's open does and dies:
    // right before its write-th write (a page or a journal record or cut;
    // 0 for none) or, with micros, killed after micros. What became of it.
    std::string killRecovery(long write, long micros) {
        const std::string boot = bootFile;
        fflush(nullptr);
        Child recovery;
        recovery.pid = fork();
        if (recovery.pid < 0) return "not started";
        if (recovery.pid == 0) {
            if (write > 0) {
                fsmDieByExit(1);
                fsmSetWriteCount(0);
                fsmSetIODeath(int(write));
                fsmEnableWriteHooks(1);
            }
            fomSessionInitParamData parameters = {64, 0};
            fcmSessionCurrentSet(
                fcmSessionCreate(fcmComponentFom, &parameters, fcmComponentParamEnd));
            fomInstallRecoveryDriver();
            fomLock();
            fsmLock();
            fsmSetLockReqCtrl(30);
            const bool recovered = fomRecoverLocal(nullptr, boot.c_str(), nullptr, nullptr) ==
                                   fomSuccess;
            if (recovered && write > 0)
                fprintf(stderr, "  its recovery made %ld writes\n", fsmWriteCount());
            fflush(nullptr);
            _exit(recovered ? 0 : 4);
        }
        if (micros > 0) {
            sleepMicros(micros);
            int status = 0;
            const bool running = waitpid(recovery.pid, &status, WNOHANG) == 0;
            if (!running) recovery.pid = -1;
            recovery.kill();
            return (running ? "killed after " : "done before ") + std::to_string(micros) + " us";
        }
        const int status = recovery.exitStatus();
        return status == 0 ? "done before write " + std::to_string(write)
                           : "ended at write " + std::to_string(write) + " (status " +
                                 std::to_string(status) + ")";
    }

    // The writer commits while the servers of victims die (power lost at
    // their next sync with powerLoss, else killed after micros); the
    // writer's exit status (0 acknowledged, 99 refused).
    int commitWhileServersDie(int32_t value, const std::vector<Partition *> &victims,
                              bool powerLoss, long micros) {
        Child writer;
        startWriter(value, 20, &writer);
        if (writer.pid <= 0) return -1;
        if (powerLoss)
            for (Partition *p : victims) p->ams->losePowerAtNextSync();
        writer.send('G');
        if (!powerLoss) {
            sleepMicros(micros);
            for (Partition *p : victims) p->ams->kill();
        }
        const int status = writer.exitStatus();
        // A victim whose sync never came loses its power now.
        for (Partition *p : victims)
            if (powerLoss && !p->ams->waitKilled(2)) p->ams->losePowerNow();
        return status;
    }

    // The writer commits while one server's power goes after micros.
    int commitWhilePowerGoes(int32_t value, Partition &victim, long micros) {
        Child writer;
        startWriter(value, 20, &writer);
        if (writer.pid <= 0) return -1;
        writer.send('G');
        sleepMicros(micros);
        victim.ams->losePowerNow();
        return writer.exitStatus();
    }

    // Every server that is down is started again.
    void startServersDown() {
        for (Partition &p : parts) {
            if (p.ams->pid() <= 0) {
                ASSERT_TRUE(p.ams->start()) << p.ams->error();
            }
        }
    }

    // No journal is left once a round's processes have ended: a dead
    // transaction's journals are recovered in every partition.
    void checkNoJournalLeft(int round) {
        DIR *d = opendir(dir.path().c_str());
        ASSERT_NE(d, nullptr);
        std::vector<std::string> left;
        for (const dirent *e; (e = readdir(d)) != nullptr;) {
            const std::string n = e->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".JNL") == 0) left.push_back(n);
        }
        closedir(d);
        for (const std::string &n : left)
            ADD_FAILURE() << "round " << round << ": journal " << n << " left";
    }

    // The checks after a round: the recovering read, the negotiated view,
    // page 0 and each image read alone. A writer killed once its commit
    // record may have reached the disk leaves either the value before
    // (*value) or its own (pending) on every object, never a mix; *value
    // becomes the one found.
    void checkRound(int round, int32_t *value, int32_t pending) {
        std::string err;
        SCOPED_TRACE("round " + std::to_string(round) + ", the objects holding " +
                     std::to_string(*value) +
                     (pending != *value ? " or " + std::to_string(pending) : ""));
        int read = readWithRecovery(bootFile, model(), all(*value), &err);
        if (read == 21 && pending != *value) {
            std::string second;
            if (readWithRecovery(bootFile, model(), all(pending), &second) == 0) {
                fprintf(stderr, "  the killed commit is durable\n");
                *value = pending;
                read = 0;
            }
        }
        ASSERT_EQ(read, 0) << err;
        ASSERT_EQ(negotiateInFreshProcess(&err), 0) << err;
        for (Partition *p : {&b, &c}) EXPECT_EQ(pageZeroDifference(a, *p), "");
        for (Partition &p : parts)
            EXPECT_EQ(readAlone(p, model(), all(*value), &err), 0) << p.name << "\n" << err;
    }
};

TEST_F(CrashRun, EveryAcknowledgedCommitAndNoPartialOneOnEveryImage) {
    const uint32_t s = seed();
    std::mt19937 random(s);
    const int rounds = 6 * scale();
    int32_t committed = 99;
    const long commit = timeACommit(committed);
    ASSERT_GT(commit, 0) << "a commit with every server up failed";
    // Kills fall within the commit's length and a little past it.
    const long span = commit + commit / 4 + 1;
    fprintf(stderr, "crash run: %d rounds, a commit takes %ld us, FV_CRASH_SEED=%u\n", rounds,
            commit, s);
    for (int round = 0; round < rounds && !HasFailure(); round++) {
        const Round kind = Round(round % int(Round::Count));
        const int32_t next = 100 + round;
        Partition &victim = parts[random() % parts.size()];
        Partition &other = parts[(indexOf(victim) + 1 + random() % 2) % parts.size()];
        const long micros = long(random() % span);
        fprintf(stderr, "round %d: %s (%s%s%s, %ld us)\n", round, nameOf(kind), victim.name.c_str(),
                kind == Round::TwoServersLost ? " and " : "",
                kind == Round::TwoServersLost ? other.name.c_str() : "", micros);
        int status = 0;
        switch (kind) {
        case Round::WriterKilled: ASSERT_NO_FATAL_FAILURE(killWriterInCommit(next, micros)); break;
        case Round::RecoveryKilled:
            ASSERT_NO_FATAL_FAILURE(killWriterInCommit(next, micros));
            {
                const long write = 1 + long(random() % 8);
                const long at = long(random() % (2 * span));
                fprintf(stderr, "  its recovery %s\n",
                        kKillRecoveriesAfterTheirLastWrite ? killRecovery(0, at).c_str()
                                                           : killRecovery(write, 0).c_str());
            }
            break;
        case Round::ServerKilled:
            status = commitWhileServersDie(next, {&victim}, false, micros);
            ASSERT_EQ(status, 0) << "a commit that one image missed is acknowledged";
            committed = next;
            break;
        case Round::PowerLost:
            // At the commit's sync, or at any moment of it.
            status = random() % 2 ? commitWhileServersDie(next, {&victim}, true, 0)
                                  : commitWhilePowerGoes(next, victim, micros);
            ASSERT_EQ(status, 0) << "a commit that one image missed is acknowledged";
            committed = next;
            break;
        case Round::TwoServersLost:
            // Killed as the commit starts, or power lost at its sync.
            {
                const bool powerLoss = random() % 2 != 0;
                fprintf(stderr, "  %s\n",
                        powerLoss ? "their power lost at the commit's sync"
                                  : "killed as the commit starts");
                status = commitWhileServersDie(next, {&victim, &other}, powerLoss, 0);
            }
            ASSERT_EQ(status, 99) << "a commit without a quorum is refused";
            break;
        default: break;
        }
        ASSERT_NO_FATAL_FAILURE(startServersDown());
        const bool writerKilled = kind == Round::WriterKilled || kind == Round::RecoveryKilled;
        ASSERT_NO_FATAL_FAILURE(
            checkRound(round, &committed,
                       writerKilled && kKillWritersAfterTheirCommitRecord ? next : committed));
        ASSERT_NO_FATAL_FAILURE(checkNoJournalLeft(round));
    }
}

}  // namespace
