// Failed writes and syncs, one at a time, in a process that creates a
// federation, a database and named objects and then updates them, each in
// a transaction of its own: after each, a new process that opens the
// federation with recovery finds the state the last commit that reported
// success left, never a later one and never a mixture, whether the failing
// process goes on (its abort rolls back) or dies at its next write or sync
// (recovery rolls back).
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "faulty_files.h"
#include "fvtest.h"
#include "objects/fom_name.h"
#include "objects/fom_obj.h"
#include "sysdb_fixture.h"

namespace {

constexpr uint32_t kPlainClass = fomClassCheckOutInfo;  // an i32 ends its data
constexpr uint16_t kDb = 5;
constexpr int kObjects = 6;

// What a process finds: the steps' results in order.
enum Found {
    kNothing = 0,     // no federation that opens
    kFederation = 1,  // the federation
    kDatabase = 2,    // and its database "five"
    kObjects1 = 3,    // and the named objects, each holding 1
    kObjects2 = 4,    // updated to 2
    kMixture = 9      // anything else
};

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void say(const char *text) {
    // The process may end in _exit: nothing stays buffered.
    if (write(1, text, strlen(text)) < 0) _exit(20);
}

class FailedWriteOrSync : public SystemDatabase {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SystemDatabase::SetUp());
        place = dir.file("faults");
        ASSERT_EQ(mkdir(place.c_str(), 0700), 0);
        boot = place + "/faults.boot";
        systemFile = place + "/faults.fv";
        database = place + "/faults5.fv";
    }

    // A session of its own, as a new process of the application has.
    static void freshSession() {
        fomSessionInitParamData parameters = {64, 0};
        fcmSession *fresh = fcmSessionCreate(fcmComponentFom, &parameters, fcmComponentParamEnd);
        if (fresh == nullptr) _exit(30);
        fcmSessionCurrentSet(fresh);
        fomNoLock();
        fomInstallRecoveryDriver();  // as process start does
    }

    // Begins a transaction (unless the recovery left one begun) and opens
    // the federation in mode.
    bool beginAndOpen(uint8_t mode) {
        int32_t id = 0;
        uint32_t fd = 0;
        return (fomGetWS()->tranId != 0 || fomBeginTran(&id, 0, 0) == fomSuccess) &&
               fomGetFDID(nullptr, boot.c_str(), &fd, mode, nullptr) == fomSuccess;
    }

    static fsmOID scope() { return fsmOID{kDb, fomDefaultContainer, 0, 0}; }

    static int32_t *valueOf(fomHandle *h) {
        const ftmEntry *shape = ftmFindShape(kPlainClass);
        return reinterpret_cast<int32_t *>(static_cast<uint8_t *>(h->data) + shape->shape.size -
                                           sizeof(int32_t));
    }

    // Sets every named object to value (making them first when make);
    // false at the first failed call.
    static bool writeObjects(int value, bool make) {
        fomHandle s{};
        s.kind = fomHandleClosed;
        s.oid = scope();
        for (int i = 0; i < kObjects; i++) {
            const std::string name = "o" + std::to_string(i);
            fomHandle h{};
            if (make) {
                if (fomNewObj(kPlainClass, &s, &h, 0, 0, 0, nullptr) != fomSuccess) return false;
                *valueOf(&h) = value;
                if (fomNameObj(name.c_str(), &h, &s) != fomSuccess) return false;
            } else {
                if (fomOpenObjByName(&h, &s.oid, name.c_str(), fomOpenUpdate) != fomSuccess)
                    return false;
                if (h.kind == fomHandleClosed &&
                    fomOpenObj(&h, fomOpenUpdate, 0, nullptr) != fomSuccess)
                    return false;
                *valueOf(&h) = value;
            }
            if (fomCloseObj(&h, 0, nullptr) != fomSuccess) return false;
        }
        return true;
    }

    // The four steps, each committed; prints "C<n>" as step n's commit
    // begins and "S<n>" once it reported success. Stops at the first call
    // that fails.
    void steps() {
        freshSession();
        if (fnsSetLfdInfo(kLockHost, "", systemFile.c_str(), "", place.c_str(), 1, 0,
                          long(pageSize), "", boot.c_str(), 0) != fnsOk)
            return;
        int32_t id = 0;
        uint32_t fd = 0;
        if (fomBeginTran(&id, 0, 0) != fomSuccess ||
            fomNewFD(boot.c_str(), &fd, 0, 0, 0) != fomSuccess)
            return;
        fsmSetAllowOpenCatalogsAtCommit(1);
        say("C1\n");
        if (fomCommitTran(0, 0) != fomSuccess) return;
        say("S1\n");

        const int32_t weight = 1;
        if (!beginAndOpen(fomDBModeUpdate) ||
            fomNewDB(fomGetWS()->fdNumber, fomNoBootPartition, "five", "", database.c_str(),
                     nullptr, 0, 0, &weight, kDb) != kDb)
            return;
        fsmSetAllowOpenCatalogsAtCommit(1);
        say("C2\n");
        if (fomCommitTran(0, 0) != fomSuccess) return;
        say("S2\n");

        if (!beginAndOpen(fomDBModeUpdate) || !writeObjects(1, true)) return;
        fsmSetAllowOpenCatalogsAtCommit(1);
        say("C3\n");
        if (fomCommitTran(0, 0) != fomSuccess) return;
        say("S3\n");

        if (!beginAndOpen(fomDBModeUpdate) || !writeObjects(2, false)) return;
        fsmSetAllowOpenCatalogsAtCommit(1);
        say("C4\n");
        if (fomCommitTran(0, 0) != fomSuccess) return;
        say("S4\n");
    }

    // In a new process: what it finds after opening with recovery.
    Found find() {
        const fvtest::ChildResult r = fvtest::runInChild([&] {
            freshSession();
            auto stop = [](Found found) {
                fprintf(stderr, "%s", errors().c_str());
                _exit(found);
            };
            if (!exists(boot)) stop(kNothing);
            if (fomRecoverLocal(nullptr, boot.c_str(), nullptr, nullptr) != fomSuccess)
                stop(kNothing);
            if (!beginAndOpen(fomDBModeRead)) stop(kNothing);
            if (fomDBExists(kDb) != fomSuccess) _exit(kFederation);
            int ones = 0, twos = 0, missing = 0;
            for (int i = 0; i < kObjects; i++) {
                const std::string name = "o" + std::to_string(i);
                fomHandle h{};
                const fsmOID s = scope();
                if (fomOpenObjByName(&h, &s, name.c_str(), fomOpenRead) != fomSuccess) {
                    missing++;
                    continue;
                }
                if (h.kind == fomHandleClosed &&
                    fomOpenObj(&h, fomOpenRead, 0, nullptr) != fomSuccess)
                    _exit(kMixture);
                const int32_t v = *valueOf(&h);
                ones += v == 1;
                twos += v == 2;
                fomCloseObj(&h, 0, nullptr);
            }
            if (missing == kObjects) _exit(kDatabase);
            if (ones == kObjects) _exit(kObjects1);
            if (twos == kObjects) _exit(kObjects2);
            _exit(kMixture);
        });
        EXPECT_TRUE(r.exited) << r.err;
        lastFind = r.err;
        return r.exited ? Found(r.exitStatus) : kMixture;
    }

    // Runs the steps in a new process with the n-th write or sync of any
    // file (or, with journalSyncs, the n-th sync of a journal) refused (0:
    // none); with dies, the process ends at the first write or sync after
    // it. The last step whose commit reported success, and the number of
    // writes and syncs (journal syncs) asked for.
    struct Run {
        int committed = 0;
        int committing = 0;  // the step whose commit had begun, last
        int events = 0;
        std::string err;
    };
    Run run(int n, bool dies, bool journalSyncs) {
        const fvtest::ChildResult r = fvtest::runInChild([&] {
            static int seen;
            static int failAt;
            static bool die, failed;
            seen = 0;
            failAt = n;
            die = dies;
            failed = false;
            auto counted = [](bool counts) {
                if (die && failed) _exit(0);
                if (!counts) return false;
                failed = ++seen == failAt;
                return failed;
            };
            fvtest::localFileFaults().failWrite = [journalSyncs, counted](const std::string &) {
                return counted(!journalSyncs);
            };
            fvtest::localFileFaults().failSync = [journalSyncs, counted](const std::string &path) {
                const bool journal = path.size() > 4 &&
                                     path.compare(path.size() - 4, 4, ".JNL") == 0;
                return counted(!journalSyncs || journal);
            };
            steps();
            const std::string count = "E" + std::to_string(seen) + "\n";
            say(count.c_str());
            _exit(0);
        });
        Run result;
        result.err = r.err;
        EXPECT_TRUE(r.exited && r.exitStatus == 0) << r.err;
        for (size_t at = 0; at < r.out.size();) {
            const size_t end = r.out.find('\n', at);
            const std::string line = r.out.substr(at, end - at);
            if (line.size() > 1 && line[0] == 'S') result.committed = std::stoi(line.substr(1));
            if (line.size() > 1 && line[0] == 'C') result.committing = std::stoi(line.substr(1));
            if (line.size() > 1 && line[0] == 'E') result.events = std::stoi(line.substr(1));
            if (end == std::string::npos) break;
            at = end + 1;
        }
        return result;
    }

    // Removes what a run made, for the next.
    void clean() {
        const std::string cmd = "rm -rf '" + place + "'/*";
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
    }

    // The faulty files are inherited by every child.
    fvtest::ScopedFaultyLocalFiles faultyFiles;
    std::string place, boot, systemFile, database;
    std::string lastFind;  // what the last find() signalled

    // Runs the steps with each refusal in turn (every stride-th one,
    // starting at first), and checks what a new process finds after each.
    void everyRefusal(bool journalSyncs, int stride, int first) {
        const Run whole = run(0, false, journalSyncs);
        ASSERT_EQ(whole.committed, 4) << whole.err;
        ASSERT_EQ(find(), kObjects2) << lastFind;
        ASSERT_GT(whole.events, 4);
        for (const bool dies : {false, true}) {
            for (int n = dies ? first + stride / 2 : first; n <= whole.events; n += stride) {
                SCOPED_TRACE(std::string(dies ? "dies" : "goes on") + " after refusal " +
                             std::to_string(n) + " of " + std::to_string(whole.events));
                clean();
                const Run r = run(n, dies, journalSyncs);
                const Found found = find();
                // A process that died inside a commit that had not reported
                // (its commit record's sync refused, the label of the
                // journal's next use written with it, rule C4, and not yet
                // put back) leaves that commit in doubt: it ends whole,
                // every page of it on disk, or not at all, never mixed.
                const bool inDoubt = dies && r.committing == r.committed + 1;
                if (inDoubt && int(found) == r.committing) continue;
                EXPECT_EQ(int(found), r.committed) << r.err << "\nfinding:\n" << lastFind;
                if (HasFailure()) return;
            }
        }
    }
};

// A journal sync refused, every one in turn, the commit record's among
// them: a commit that reports failure leaves the state before it.
TEST_F(FailedWriteOrSync, ARefusedJournalSyncLeavesTheLastReportedCommit) {
    everyRefusal(true, 1, 1);
}

// Any write or sync of any file refused; a sample of them (every fourth,
// the process that dies taking the others' middle ones).
TEST_F(FailedWriteOrSync, ARefusedWriteOrSyncLeavesTheLastReportedCommit) {
    everyRefusal(false, 4, 1);
}

}  // namespace
