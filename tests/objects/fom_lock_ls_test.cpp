// Object locks and check-outs between two processes at the real in-process
// lock server (objlocks_ls_fixture.h).

#include <gtest/gtest.h>

#include <chrono>

#include "fvtest.h"
#include "objlocks_ls_fixture.h"
#include "objects/fom_lock.h"
#include "objects/fom_newdb.h"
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

TEST_F(TwoProcesses, DatabaseIsCreatedAndFoundAgainWithLockingOn) {
    ASSERT_NO_FATAL_FAILURE(beginHere());
    const int32_t weight = 1;
    const uint16_t db = fomNewDB(om->fdNumber, kBootPartition, "sales", "", "", nullptr, 0, 0,
                                 &weight, 0);
    ASSERT_NE(db, 0) << errors();
    releaseObjects();
    fsmSetAllowOpenCatalogsAtCommit(1);
    ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
    const fvtest::ChildResult child = fvtest::runInChild([&] {
        if (const int step = bootInNewProcess(fomDBModeRead)) _exit(step);
        _exit(fomGetDBID(om->fdNumber, "sales") == db ? 0 : 6);
    });
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.exitStatus, 0) << child.err;
}

}  // namespace
