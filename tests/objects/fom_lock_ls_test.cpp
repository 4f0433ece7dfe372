// Object locks and check-outs between two processes at the real in-process
// lock server (objlocks_ls_fixture.h).

#include <gtest/gtest.h>

#include <chrono>

#include "objlocks_ls_fixture.h"
#include "platform/fcm.h"
#include "objects/fom_lock.h"
#include "objects/fom_prop.h"
#include "objects/fom_vers.h"
#include "transactions/flm_proto.h"

namespace {

using namespace objlocks;

TEST_F(TwoProcesses, ConditionalLockIsRefusedAtOnceAndTheUnconditionalWaitsForTheHolder) {
    const fsmOID o = object;
    ASSERT_NO_FATAL_FAILURE(startHolder([o] {
        const fomHandle h = closedHandle(o);
        return fomLockObj(&h, flmX) == fomSuccess;
    }));
    ASSERT_NO_FATAL_FAILURE(beginHere());
    signalled().clear();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(fomLockConditional(&object, 2), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    holder.send('G');
    EXPECT_EQ(fomLockUnconditional(&object, 2), 0) << errors();
    // Granted only after the holder began its commit.
    EXPECT_EQ(holder.receive(0), 'B');
    EXPECT_EQ(holder.exitStatus(), 0);
}

TEST_F(TwoProcesses, PropagatingLockHoldsTheWholeClosure) {
    // The holder locks A with propagation; B, which A reaches, is then
    // held too: this process's conditional lock of B is refused and its
    // unconditional one waits for the holder's commit.
    // B lies in another container, so A's page lock alone would not hold it.
    const fsmOID a = object;
    ASSERT_NO_FATAL_FAILURE(bootAndBegin(fomDBModeUpdate));
    const fsmOID b = create(kSysDb, newContainer(kSysDb, "far").oc);
    link(a, kLockOnly, b);
    ASSERT_NO_FATAL_FAILURE(commit());
    releaseObjects();
    ASSERT_EQ(fomAbortTran(0), fomSuccess);
    ASSERT_NO_FATAL_FAILURE(startHolder([a] {
        const fomHandle h = closedHandle(a);
        return fomPLockObj(&h, flmX) == fomSuccess;
    }));
    ASSERT_NO_FATAL_FAILURE(beginHere());
    EXPECT_NE(fomLockConditional(&b, 2), 0);
    holder.send('G');
    EXPECT_EQ(fomLockUnconditional(&b, 2), 0) << errors();
    EXPECT_EQ(holder.receive(0), 'B');
    EXPECT_EQ(holder.exitStatus(), 0);
}

TEST_F(TwoProcesses, SecondWriteCheckOutOfAnotherTransactionIsRefusedWith2539) {
    const fsmOID o = object;
    ASSERT_NO_FATAL_FAILURE(startHolder([o] {
        fomSetUserNameSource(holderName);
        fomHandle h = closedHandle(o);
        return fomChkOutObj(&h, fomChkWrite) == fomSuccess;
    }));
    ASSERT_NO_FATAL_FAILURE(beginHere());
    signalled().clear();
    fomHandle h = closedHandle(object);
    EXPECT_EQ(fomChkOutObj(&h, fomChkWrite), fomFailure);
    ASSERT_FALSE(signalled().empty());
    EXPECT_EQ(signalled().back().number, uint32_t(fomMsgCheckOutLock)) << errors();
    releaseObjects();
    EXPECT_EQ(fomAbortTran(0), fomSuccess) << errors();
    holder.send('G');
    EXPECT_EQ(holder.exitStatus(), 0);
}

// A process that exits with a read-only transaction open ends it at the
// lock server on its way out (process end), so its locks do not outlive it.
TEST_F(TwoProcesses, AProcessThatExitsInAReadOnlyTransactionReleasesItsLocks) {
    const fsmOID o = object;
    int up[2];
    ASSERT_EQ(pipe(up), 0);
    fflush(nullptr);
    holder.pid = fork();
    ASSERT_GE(holder.pid, 0);
    if (holder.pid == 0) {
        close(up[0]);
        fomLock();
        fsmLock();
        fsmSetLockReqCtrl(30);
        int32_t id = 0;
        uint32_t fd = 0;
        const fomHandle h = closedHandle(o);
        const bool held = fomBeginTran(&id, 0, 0) == fomSuccess &&
                          fomGetFDID(nullptr, bootFile.c_str(), &fd, fomDBModeRead, nullptr) ==
                              fomSuccess &&
                          fomLockObj(&h, flmR) == fomSuccess;
        const char said = held ? 'H' : 'F';
        if (!held) fprintf(stderr, "reader:\n%s", errors().c_str());
        if (write(up[1], &said, 1) != 1) _exit(3);
        // Process end runs as the last exit handler; the one registered
        // before it ends the child there, before the leak check would
        // report what the process still holds.
        atexit([] { _exit(0); });
        atexit(fcmProcessTermAll);
        exit(0);
    }
    close(up[1]);
    holder.fromChild = up[0];
    ASSERT_EQ(holder.receive(20000), 'H') << "the reader did not take its lock";
    ASSERT_EQ(holder.exitStatus(), 0);
    ASSERT_NO_FATAL_FAILURE(beginHere());
    signalled().clear();
    EXPECT_EQ(fomLockConditional(&object, fomLockModeUpdate), 0) << errors();
}

}  // namespace
