// A process that removes partitions from the catalog (fomNukeLFDs) is
// killed at the writes, syncs, truncations and name changes of its local
// files (the journal's copies in each partition, the partitions' system
// databases, the federation's) while it purges, and another process
// recovers it with an open with recovery: the catalog is then as before
// the purge (the partitions' objects, the database's images, tie-breaker
// and database objects), and the database opens for update and reads as
// before. Each partition keeps its files in a directory of its own, with
// a lock server and a data server in processes of their own. The make
// check run kills at a bounded set of the operations (every fifth, and
// the purge's last ones); FV_CRASH_SCALE above 1 (make crash-long) kills
// at every one.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "crash_files.h"
#include "images3_ls_fixture.h"
#include "objects/fom_cat.h"
#include "objects/fom_dbavail.h"
#include "objects/fom_dbrep.h"
#include "seams.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/containers/fsm_vp.h"
#include "storage/io/fsm_image.h"
#include "transactions/fjm.h"
#include "transactions/fsm_logfmt.h"

namespace {

using namespace images3;
namespace crash = fvtest::crash;

class PurgeKilled : public SharedDatabase {
protected:
    PurgeKilled() { ownDirectories = true; }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SharedDatabase::SetUp());
        ASSERT_NO_FATAL_FAILURE(makeShared());
        journalInNewProcess = true;
        lockWaitInNewProcess = 30;
    }

    // The catalog as this process reads it: which partitions have their
    // object, kDb's images and tie-breaker, and in which partitions'
    // catalogs kDb has its database object.
    std::string catalogState() {
        std::string s;
        for (const Partition &p : parts) {
            fomFileId sys;
            const bool there = fomGetLFDInfoGlobal(p.id, &sys, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr) == fomSuccess;
            s += p.name + (there ? " partition" : " gone");
            if (there) {
                const uint16_t catalog = fomSystemDBOf(p.id);
                fomHandle object;
                fomResult r = fomOpenLFD(p.id, fomDBModeRead);
                if (r == fomSuccess) r = fomOpenCatOC(catalog, fomDBModeRead);
                if (r == fomSuccess) {
                    r = fomProbeCatDBObj(catalog, &object, kDb, fomDBModeRead);
                    if (r == fomSuccess) fomCloseObj(&object, 0, om);
                    fomCloseCatOC(catalog, fomDBModeRead);
                }
                s += r == fomSuccess ? ", database object" : r == fomEnd ? "" : ", unreadable";
            }
            s += "\n";
        }
        uint16_t p = 0;
        fomResult r = fomIterLFDForDBRep(kDb, &p);
        s += "images";
        for (; r == fomSuccess; r = fomNextLFDForDBRep(kDb, &p)) s += " " + std::to_string(p);
        if (r != fomEnd) s += " unreadable";
        uint16_t tie = 0;
        s += fomGetDBTieBkrInfo(kDb, &tie) == fomSuccess ? ", tie-breaker " + std::to_string(tie)
                                                          : ", no tie-breaker";
        signalled().clear();
        return s + "\n";
    }

    // The state in a fresh process (empty when it could not be read).
    std::string stateInFreshProcess() {
        const std::string out = dir.file("state");
        std::string err;
        const int status = inFreshProcess(
            fomDBModeRead,
            [&] {
                FILE *f = fopen(out.c_str(), "w");
                if (f == nullptr) return 10;
                fputs(catalogState().c_str(), f);
                return fclose(f) == 0 ? 0 : 11;
            },
            true, &err);
        EXPECT_EQ(status, 0) << err;
        std::ifstream in(out);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // The purge of the listed partitions in a process booted from the
    // FD's boot file, killed at its target-th operation from the purge on
    // (0: killed after the purge, before any commit). The number of
    // operations the purge made when target is 0, else 0 when it was
    // killed; -1 when it failed otherwise.
    // With a record kind instead (target kKilledByRecord), killed at the
    // first write of the journal that holds a record of that kind: the
    // record is never journalled; -1 when the purge wrote none.
    static constexpr long kKilledByRecord = -1;
    long purgeDying(const std::vector<uint16_t> &purged, long target, std::string *err,
                    uint8_t recordKind = 0) {
        const std::string count = dir.file("operations");
        unlink(count.c_str());
        const fvtest::ChildResult child = fvtest::runInChild([&] {
            fvtest::ScopedFileSystem seam(fnmFsLocal, crash::crashFileSystem());
            if (const int step = bootInNewProcess(fomDBModeUpdate, true)) _exit(step);
            std::vector<fomLFDList> list(purged.size());
            for (size_t i = 0; i < purged.size(); i++)
                list[i] = {purged[i], i + 1 < purged.size() ? &list[i + 1] : nullptr};
            crash::plan() = crash::CrashPlan{};
            crash::plan().crash = target == 0 ? crash::Crash::None : crash::Crash::Kill;
            crash::plan().target = target;
            if (target == kKilledByRecord) {
                crash::plan().target = LONG_MAX;
                crash::plan().onWrite = [recordKind](const std::string &path, uint64_t,
                                                      const char *bytes, size_t length) {
                    const bool journal =
                        path.size() > 4 && path.compare(path.size() - 4, 4, ".JNL") == 0;
                    return journal && holdsRecordOfKind(bytes, length, recordKind);
                };
            }
            if (fomNukeLFDs(list.data()) != fomSuccess) failStep(10);
            FILE *out = fopen(count.c_str(), "w");
            if (out == nullptr || fprintf(out, "%ld", crash::plan().operations) < 0 ||
                fclose(out) != 0)
                _exit(12);
            kill(getpid(), SIGKILL);
        });
        *err = child.err;
        if (!child.signaled || child.signal != SIGKILL) return -1;
        if (target == kKilledByRecord && access(count.c_str(), F_OK) == 0) return -1;
        if (target != 0) return 0;
        long n = -1;
        if (FILE *in = fopen(count.c_str(), "r")) {
            if (fscanf(in, "%ld", &n) != 1) n = -1;
            fclose(in);
        }
        return n;
    }

    // Whether the bytes of a journal write (whole records, header, payload
    // and check, back to back) hold a record of the kind.
    static bool holdsRecordOfKind(const char *bytes, size_t length, uint8_t kind) {
        size_t at = 0;
        while (at + fsmLogHeaderSize <= length) {
            uint32_t payload = 0;
            memcpy(&payload, bytes + at + fsmLogHeaderLengthOffset, sizeof payload);
            if (uint8_t(bytes[at + fsmLogHeaderTypeOffset]) == kind) return true;
            at += fsmLogHeaderSize + size_t(payload) + fsmLogRecordCheckSize;
        }
        return false;
    }

    // A new process opens the federation with recovery; then the catalog
    // is as `before`, and the database opens for update with every object
    // holding kBefore. 0, else the step that failed (its catalog on
    // standard error).
    int recoverAndCheck(const std::string &before, std::string *err) {
        const std::array<fsmOID, 3> o = objects;
        const fvtest::ChildResult child = fvtest::runInChild([&] {
            recoverHere(bootFile);
            uint32_t fd = 0;
            if (fomGetFDID(nullptr, bootFile.c_str(), &fd, fomDBModeUpdate, nullptr) !=
                fomSuccess)
                failStep(12);
            const std::string now = catalogState();
            if (now != before) {
                fprintf(stderr, "catalog after the recovery:\n%s", now.c_str());
                _exit(13);
            }
            if (fomOpenDB(kDb, fomDBModeUpdate) != fomSuccess) failStep(14);
            if (valuesAre(o, kBefore) != 0) failStep(15);
            releaseObjects();
            if (fomCommitTran(0, 0) != fomSuccess) failStep(16);
            _exit(0);
        });
        *err = child.err;
        return child.exited ? child.exitStatus : -1;
    }

    // Every operation under FV_CRASH_SCALE above 1 (make crash-long), else
    // every fifth and the last eight, where the catalog's containers close.
    static bool killedAt(long n, long total) {
        const char *s = getenv("FV_CRASH_SCALE");
        if (s != nullptr && atoi(s) > 1) return true;
        return n % 5 == 0 || n > total - 8;
    }

    // The purge killed as it journals the first record of the kind, then
    // recovered by a new process that finds everything as before.
    void killedBeforeRecord(const std::vector<uint16_t> &purged, uint8_t kind) {
        const std::string before = stateInFreshProcess();
        ASSERT_FALSE(before.empty());
        std::string err;
        ASSERT_EQ(purgeDying(purged, kKilledByRecord, &err, kind), 0) << err;
        ASSERT_EQ(recoverAndCheck(before, &err), 0) << before << err;
    }

    // The purge killed after it, then at its operations in turn, each time
    // recovered by a new process that finds everything as before.
    void killEverywhere(const std::vector<uint16_t> &purged) {
        const std::string before = stateInFreshProcess();
        ASSERT_FALSE(before.empty());
        std::string err;
        const long total = purgeDying(purged, 0, &err);
        ASSERT_GT(total, 0) << err;
        ASSERT_EQ(recoverAndCheck(before, &err), 0) << before << err;
        for (long n = 1; n <= total; n++) {
            if (!killedAt(n, total)) continue;
            SCOPED_TRACE("killed at " + std::to_string(n) + " of " + std::to_string(total));
            ASSERT_EQ(purgeDying(purged, n, &err), 0) << err;
            ASSERT_EQ(recoverAndCheck(before, &err), 0) << before << err;
        }
    }
};

// kDb's images in a and b weigh one each: purging a leaves half the votes,
// and the database goes as a whole (its location, both images, its
// database object in b's catalog). Killed at any point, it comes back.
TEST_F(PurgeKilled, ADatabaseThatLostItsQuorumComesBackWholeAfterAKill) {
    ASSERT_EQ(addImage(b), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commitOnly());
    killEverywhere({a.id});
}

// Killed when its images and database object are journalled and its
// location is not: nothing of the purge reached the catalog or the
// servers, and the images' records alone say the database went whole (the
// image journalled last is the first, with a count of one).
TEST_F(PurgeKilled, ADatabaseThatLostItsQuorumComesBackWhenKilledBeforeItsLocationIsJournalled) {
    ASSERT_EQ(addImage(b), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commitOnly());
    killedBeforeRecord({a.id}, FSM_LOG_DEL_DB_LOC);
}

// kDb's image in a weighs 3, its image in b 1, its tie-breaker is in c:
// purging b and c keeps its quorum, and only the image and tie-breaker
// objects go (the view its servers keep without them). Killed at any
// point, both come back, into the view too.
TEST_F(PurgeKilled, AnImageAndTieBreakerOfADatabaseThatKeptItsQuorumComeBackAfterAKill) {
    ASSERT_EQ(fomSetDBRepWeight(kDb, a.id, 3), fomSuccess) << errors();
    ASSERT_EQ(addImage(b), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commitHere());
    ASSERT_EQ(fomSetDBTieBkrHost(kDb, c.id), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commitOnly());
    killEverywhere({b.id, c.id});
}

// Killed when b's image is journalled and the tie-breaker is not: the
// servers' view still holds both, and the undo leaves it so.
TEST_F(PurgeKilled, AnImageAndTieBreakerComeBackWhenKilledBeforeItsTieBreakerIsJournalled) {
    ASSERT_EQ(fomSetDBRepWeight(kDb, a.id, 3), fomSuccess) << errors();
    ASSERT_EQ(addImage(b), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commitHere());
    ASSERT_EQ(fomSetDBTieBkrHost(kDb, c.id), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commitOnly());
    killedBeforeRecord({b.id, c.id}, FSM_LOG_DEL_DB_TIEBKR_OBJ);
}

// kDb's image in a weighs 3, its image in b 1, its tie-breaker is in c.
// b's servers are stopped, b is purged and the process killed before the
// commit. A new process recovers while b is still out of reach: the
// catalog names b's image again, and the image is in the servers' view
// down, so that the database is updated on the image that stays. Once
// b's servers serve again, a negotiation of the view brings b's image up
// to date.
TEST_F(PurgeKilled, AnImageOutOfReachAtTheRecoveryComesBackOnceItsPartitionServes) {
    ASSERT_EQ(fomSetDBRepWeight(kDb, a.id, 3), fomSuccess) << errors();
    ASSERT_EQ(addImage(b), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commitHere());
    ASSERT_EQ(fomSetDBTieBkrHost(kDb, c.id), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commitOnly());
    killServers(b);
    std::string err;
    ASSERT_GT(purgeDying({b.id}, 0, &err), 0) << err;

    // b's entry in the view the servers of kDb's image in a give: -1 none,
    // else its status and data sync flag as status * 10 + sync.
    const uint16_t aId = a.id, bId = b.id;
    auto bInView = [aId, bId]() {
        fsmFileDesc *fd = fsmGetFileDescByDB(kDb);
        fsmFileReplDesc *image =
            fd != nullptr ? fsmGetFileReplDescByLFD(fd, fomSystemDBOf(aId)) : nullptr;
        int found = -2;
        if (image == nullptr) return found;
        fvpViewArg view;
        fvpInitArg(&view);
        if (fsmPeekOneView(fd, image, &view) == fsmOK) {
            found = -1;
            for (uint32_t i = 0; i < view.numAPs; i++)
                if (view.aps[i].lfdId == fomSystemDBOf(bId))
                    found = int(view.aps[i].status * 10 + view.aps[i].dizSync);
        }
        fvpDtorArg(&view);
        return found;
    };
    const std::array<fsmOID, 3> o = objects;
    const fvtest::ChildResult recovered = fvtest::runInChild([&] {
        recoverHere(bootFile);
        uint32_t fd = 0;
        if (fomGetFDID(nullptr, bootFile.c_str(), &fd, fomDBModeUpdate, nullptr) != fomSuccess)
            failStep(12);
        std::vector<int> partitions;
        uint16_t p = 0;
        for (fomResult r = fomIterLFDForDBRep(kDb, &p); r == fomSuccess;
             r = fomNextLFDForDBRep(kDb, &p))
            partitions.push_back(p);
        if (partitions != std::vector<int>{aId, bId}) _exit(13);
        if (fomOpenDB(kDb, fomDBModeUpdate) != fomSuccess) failStep(14);
        if (const int seen = bInView(); seen != fvpAPDown * 10 + fvpOutOfSync) {
            fprintf(stderr, "b in the view: %d\n", seen);
            _exit(15);
        }
        for (const fsmOID &oid : o)
            if (!writeValue(oid, kAfter)) failStep(16);
        releaseObjects();
        if (fomCommitTran(0, 0) != fomSuccess) failStep(17);
        _exit(0);
    });
    ASSERT_TRUE(recovered.exited && recovered.exitStatus == 0)
        << fvtest::describeChildEnd(recovered) << recovered.err;

    ASSERT_NO_FATAL_FAILURE(startServers(b));
    const int status = inFreshProcess(
        fomDBModeUpdate,
        [&] {
            if (fomNegotiateDBView(kDb, fomDBModeUpdate) != fomSuccess) return 10;
            if (bInView() != fvpAPUp * 10 + fvpSynced) return 11;
            fsmFileDesc *fd = fsmGetFileDescByDB(kDb);
            const fsmFileReplDesc *image =
                fd != nullptr ? fsmGetFileReplDescByLFD(fd, fomSystemDBOf(bId)) : nullptr;
            if (image == nullptr || !image->available) return 12;
            if (valuesAre(o, kAfter) != 0) return 13;
            return 0;
        },
        true, &err);
    EXPECT_EQ(status, 0) << err;
}

}  // namespace
