// Process end and aborts with locking on, the lock server in a process of
// its own (objlocks_ls_fixture.h): a process that exits with update
// transactions open in its sessions rolls every one back and leaves
// neither journal nor lock behind; an abort undoes a container made in a
// database; an abort that fails leaves its journal and its locks for a
// recovery, which a new process then runs. Each child process checks for
// leaks before it ends (LeakSanitizer).
#include <gtest/gtest.h>

#include <dirent.h>
#include <sanitizer/lsan_interface.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "fvtest.h"
#include "objlocks_ls_fixture.h"
#include "objects/fom.h"
#include "objects/fom_oc.h"
#include "objects/fom_session.h"
#include "objects/fom_tran.h"
#include "platform/fcm.h"
#include "transactions/fjm.h"
#include "transactions/fsm_logsess.h"

namespace {

using namespace objlocks;

// The databases the sessions of a child make their containers in: each
// has a catalog of its own, so the sessions of one thread do not wait for
// each other's catalog locks.
constexpr uint16_t kDatabases[] = {2, 3};

class ProcessEnd : public TwoProcesses {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(TwoProcesses::SetUp());
        fjmSetRecoveryDriver(fomRecoverManyLogs);
        // Committed before the test: the databases, and in each a container
        // with an object, the state every later process must find.
        ASSERT_NO_FATAL_FAILURE(bootAndBegin(fomDBModeUpdate));
        for (uint16_t db : kDatabases) {
            ASSERT_NO_FATAL_FAILURE(makeDatabase(db, ("db" + std::to_string(db)).c_str()));
            const int oc = fomNewOC(db, 0, 0, 0, "kept", 0);
            ASSERT_NE(oc, 0) << errors();
            kept.push_back(create(db, uint16_t(oc)));
        }
        ASSERT_NO_FATAL_FAILURE(commit());
        releaseObjects();
        ASSERT_EQ(fomAbortTran(0), fomSuccess) << errors();
    }
    void TearDown() override {
        fjmSetRecoveryDriver(nullptr);
        TwoProcesses::TearDown();
    }

    // The journal files left in the directory.
    std::vector<std::string> journals() const {
        std::vector<std::string> names;
        if (DIR *d = opendir(dir.path().c_str())) {
            while (const dirent *e = readdir(d)) {
                const std::string n = e->d_name;
                if (n.size() > 4 && n.compare(n.size() - 4, 4, ".JNL") == 0) names.push_back(n);
            }
            closedir(d);
        }
        return names;
    }

    // In a child process: a new session, made current, with locking on and
    // the lock wait given, its transaction begun and the FD opened for
    // update. False when the open failed.
    bool openInNewSession(int lockWait) {
        fomSessionInitParamData parameters = {64, 0};
        fcmSession *session = fcmSessionCreate(fcmComponentFom, &parameters, fcmComponentParamEnd);
        if (session == nullptr) return false;
        fcmSessionCurrentSet(session);
        fomLock();
        fsmLock();
        fsmSetLockReqCtrl(lockWait);
        int32_t id = 0;
        uint32_t fd = 0;
        return fomBeginTran(&id, 0, 0) == fomSuccess &&
               fomGetFDID(nullptr, bootFile.c_str(), &fd, fomDBModeUpdate, nullptr) == fomSuccess;
    }

    // In a child process: the current session makes the container name in
    // db with an object in it. False on failure.
    static bool makeContainerWithObject(uint16_t db, const char *name) {
        const int oc = fomNewOC(db, 0, 0, 0, name, 0);
        if (oc == 0) return false;
        fomHandle nearH = closedHandle(fsmOID{db, uint16_t(oc), 0, 0});
        fomHandle h{};
        if (fomNewObj(kPlain, &nearH, &h, 0, 0, 0, nullptr) != fomSuccess) return false;
        return fomCloseObj(&h, 0, fomGetWS()) == fomSuccess;
    }

    // A new process with locking on that opens with recovery (nothing is
    // left to recover) and finds the committed state: every kept object,
    // none of the names made since; then it makes each name at once, which
    // takes the catalog and name locks the rolled-back transactions held.
    // Locks still held would make it wait (the catalog without limit): the
    // alarm ends it then.
    void expectCommittedStateAndFreeLocks(const std::vector<std::string> &names) {
        const fvtest::ChildResult child = fvtest::runInChild([&] {
            alarm(20);
            fomSessionInitParamData parameters = {64, 0};
            fcmSession *session = fcmSessionCreate(fcmComponentFom, &parameters,
                                                   fcmComponentParamEnd);
            if (session == nullptr) _exit(2);
            fcmSessionCurrentSet(session);
            fomLock();
            fsmLock();
            fsmSetLockReqCtrl(2);
            if (fomRecoverLocal(nullptr, bootFile.c_str(), nullptr, nullptr) != fomSuccess)
                _exit(3);
            int32_t id = 0;
            if (fomGetWS()->tranId == 0 && fomBeginTran(&id, 0, 0) != fomSuccess) _exit(4);
            uint32_t fd = 0;
            if (fomGetFDID(nullptr, bootFile.c_str(), &fd, fomDBModeUpdate, nullptr) != fomSuccess)
                _exit(5);
            for (const fsmOID &o : kept)
                if (!exists(o)) _exit(6);
            const auto start = std::chrono::steady_clock::now();
            for (uint16_t db : kDatabases) {
                for (const std::string &name : names) {
                    uint16_t oc = 0;
                    fomClearSignalErr();
                    const fomResult found = fomOCLookupByName(db, name.c_str(), &oc);
                    fomSetSignalErr();
                    if (found == fomSuccess) _exit(7);
                    if (fomNewOC(db, 0, 0, 0, name.c_str(), 0) == 0) _exit(8);
                }
            }
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(5)) _exit(9);
            fvtest::releaseObjectBlocks(fsmGetWS());
            if (fomAbortTran(0) != fomSuccess) _exit(10);
            // The ended journal leaves the directory with the session.
            fcmSessionCurrentSet(fcmSessionInitialGet());
            fcmSessionDestroy(session);
            _exit(0);
        });
        EXPECT_TRUE(child.exited) << "the new process waited for locks:\n" << child.err;
        EXPECT_EQ(child.exitStatus, 0) << child.err;
        EXPECT_EQ(journals(), std::vector<std::string>());
    }

    std::vector<fsmOID> kept;
};

bool mentions(const std::string &text, const char *number) {
    return text.find(std::string("#") + number + ":") != std::string::npos;
}

// One and two sessions each with an update transaction that made a
// container and an object in it; fv_exit(0). The process ends with status
// 0 (the leak check runs at its exit), reports nothing, leaves no journal,
// and the next process finds the committed state and takes the locks at
// once.
TEST_F(ProcessEnd, ExitRollsBackTheUpdateOfEverySessionAndReleasesItsLocks) {
    for (size_t sessions : {size_t(1), size_t(2)}) {
        SCOPED_TRACE(std::to_string(sessions) + " session(s)");
        const fvtest::ChildResult child = fvtest::runInChild([&] {
            for (size_t i = 0; i < sessions; ++i) {
                if (!openInNewSession(0)) _exit(2);
                if (!makeContainerWithObject(kDatabases[i], "made")) _exit(3);
            }
            if (journals().size() != sessions) _exit(4);
            fv_exit(0);
        });
        ASSERT_TRUE(child.exited) << child.err;
        EXPECT_EQ(child.exitStatus, 0) << child.err;
        EXPECT_FALSE(mentions(child.err, "3038")) << child.err;
        EXPECT_FALSE(mentions(child.err, "2520")) << child.err;
        EXPECT_EQ(journals(), std::vector<std::string>());
        ASSERT_NO_FATAL_FAILURE(expectCommittedStateAndFreeLocks({"made"}));
    }
}

// The second session of a process meets the first session's exclusive
// lock on the FD when it opens: its open is refused, and the abort that
// follows ends its transaction cleanly, leaking nothing. At process end the
// first session's update is rolled back as above.
TEST_F(ProcessEnd, ASecondSessionRefusedAtItsOpenAbortsCleanly) {
    const fvtest::ChildResult child = fvtest::runInChild([&] {
        if (!openInNewSession(0)) _exit(2);
        if (!makeContainerWithObject(kDatabases[0], "first")) _exit(3);
        if (fomLockFD(fomLockX) != fomSuccess) _exit(4);
        if (openInNewSession(1)) _exit(5);
        if (fomGetWS()->tranId != -1) _exit(6);
        if (__lsan_do_recoverable_leak_check() != 0) _exit(7);
        fv_exit(0);
    });
    ASSERT_TRUE(child.exited) << child.err;
    EXPECT_EQ(child.exitStatus, 0) << child.err;
    EXPECT_TRUE(mentions(child.err, "3001")) << child.err;
    EXPECT_FALSE(mentions(child.err, "3038")) << child.err;
    EXPECT_FALSE(mentions(child.err, "2520")) << child.err;
    EXPECT_EQ(journals(), std::vector<std::string>());
    ASSERT_NO_FATAL_FAILURE(expectCommittedStateAndFreeLocks({"first"}));
}

// An abort that undoes a container made in a database other than the
// system database (which the undo opens again, the abort having emptied
// the session's table of open databases) succeeds, removes the journal,
// leaks nothing and releases the locks at once.
TEST_F(ProcessEnd, AnAbortUndoesAContainerMadeInADatabaseAndLeaksNothing) {
    const fvtest::ChildResult child = fvtest::runInChild([&] {
        if (!openInNewSession(0)) _exit(2);
        if (!makeContainerWithObject(kDatabases[1], "undone")) _exit(3);
        fvtest::releaseObjectBlocks(fsmGetWS());
        if (fomAbortTran(0) != fomSuccess) _exit(4);
        if (__lsan_do_recoverable_leak_check() != 0) _exit(5);
        fcmSession *session = fcmSessionCurrentGetFunction();
        fcmSessionCurrentSet(fcmSessionInitialGet());
        fcmSessionDestroy(session);
        _exit(0);
    });
    ASSERT_TRUE(child.exited) << child.err;
    EXPECT_EQ(child.exitStatus, 0) << child.err;
    EXPECT_FALSE(mentions(child.err, "2520")) << child.err;
    EXPECT_EQ(journals(), std::vector<std::string>());
    ASSERT_NO_FATAL_FAILURE(expectCommittedStateAndFreeLocks({"undone"}));
}

// An abort that cannot read its journal fails (2520): the journal stays,
// and the transaction stays at the lock server with its locks, for a
// recovery; the controller it drops gives its server handle back. The
// next process opening with recovery rolls the transaction back, taking
// it over at the server, and its locks go.
TEST_F(ProcessEnd, AFailedAbortLeavesItsJournalAndLocksToRecoveryAndLeaksNothing) {
    const fvtest::ChildResult child = fvtest::runInChild([&] {
        if (!openInNewSession(0)) _exit(2);
        if (!makeContainerWithObject(kDatabases[0], "stuck")) _exit(3);
        fvtest::releaseObjectBlocks(fsmGetWS());
        fsmDownLogForLFD(kSysDb);
        if (fomAbortTran(0) != fomFailure) _exit(4);
        _exit(__lsan_do_recoverable_leak_check() != 0 ? 5 : 0);
    });
    ASSERT_TRUE(child.exited) << child.err;
    EXPECT_EQ(child.exitStatus, 0) << child.err;
    EXPECT_TRUE(mentions(child.err, "2520")) << child.err;
    ASSERT_EQ(journals().size(), 1u);
    ASSERT_NO_FATAL_FAILURE(expectCommittedStateAndFreeLocks({"stuck"}));
}

}  // namespace
