// Transactions through the C interface: the lock wait a start sets or
// keeps, what commit, hold and abort leave behind, a null identifier, and
// the locks a held or downgraded commit keeps against another process at
// the lock server.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "api/c/fci_handle.h"
#include "api/c/fci_object.h"
#include "api/c/fci_start.h"
#include "api/c/fci_trans.h"
#include "fci_fixture.h"
#include "objects/fom_session.h"
#include "objects/fom_tran.h"
#include "objlocks_ls_fixture.h"
#include "transactions/fsm_lock.h"

namespace {

using namespace fcitest;

// The fixture's own transaction is ended: each test runs its own.
class CTransactions : public CInterface {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CInterface::SetUp());
        releaseObjects();
        fsmSetAllowOpenCatalogsAtCommit(1);
        ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
        signalled().clear();
    }

    // Opens the federation for update in the transaction just started, as
    // the interface's federation open does.
    void openFD() {
        uint32_t fd = 0;
        ASSERT_EQ(fomGetFDID(nullptr, bootFile.c_str(), &fd, fomDBModeUpdate, nullptr), fomSuccess)
            << errors();
        fsmSetAllowOpenCatalogsAtCommit(1);
    }

    // The object's value in a transaction of its own, or -1 when it is not
    // there.
    int32_t valueOf(const fvId &id) {
        int t = 0;
        EXPECT_EQ(fciStartTrans(&t), 1) << errors();
        openFD();
        fomHandle h = closedHandle(id);
        int32_t v = -1;
        {
            fciNullHandlerScope quiet;
            if (auto *o = static_cast<apitest::TObj *>(fciGetObjVM(&h))) v = o->value;
        }
        fciCloseObj(&h);
        releaseObjects();
        EXPECT_EQ(fciCommitTrans(&t), 1) << errors();
        return v;
    }

    // A new object of value v in the current transaction, closed: its
    // identifier.
    fvId newValue(int32_t v) {
        const fvId id = newObject(apitest::kTypeT);
        fomHandle h = closedHandle(id);
        auto *o = static_cast<apitest::TObj *>(fciGetObjVM(&h));
        EXPECT_NE(o, nullptr) << errors();
        if (o == nullptr) return id;
        EXPECT_EQ(fciOpenObj(&h, fvcUpdate), 1) << errors();
        o->value = v;
        EXPECT_EQ(fciCloseObj(&h), 1);
        return id;
    }
};

TEST_F(CTransactions, AStartSetsTheLockWaitUnlessAskedToKeepIt) {
    fciSetLockWait(30);
    const struct {
        unsigned asked;
        int stored;
    } cases[] = {{unsigned(fciKeepLockWait), 30},
                 {0xFFFFCE2Fu, 30},
                 {14400, 14400},
                 {14401, INT_MAX},
                 {20000, INT_MAX},
                 {0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.asked);
        if (c.stored == 30) fciSetLockWait(30);
        int t = -5;
        ASSERT_EQ(fciStartTransOption(&t, fomMrowType, c.asked), 1) << errors();
        EXPECT_EQ(fsmLockReqCtrl(), c.stored);
        EXPECT_EQ(fomGetTransMROWMode(), fomMrowType);
        EXPECT_STREQ(context(), "fciStartTransOption()");
        EXPECT_EQ(fciCommitTrans(&t), 1) << errors();
    }
    int t = 0;
    ASSERT_EQ(fciStartTransMROW(&t), 1) << errors();
    EXPECT_EQ(fomGetTransMROWMode(), fomMrowType);
    EXPECT_EQ(fciAbortTrans(&t), 1) << errors();
}

// The readers a program uses to restart a transaction as it was: the mode
// the federation was opened in (none until it is reached, none after the
// end) and the locking switch.
TEST_F(CTransactions, TheOpenModeAndTheLockingSwitchAreReadBack) {
    EXPECT_EQ(fomGetTransOpenMode(), 0);
    for (uint8_t mode : {uint8_t(fomDBModeUpdate), uint8_t(fomDBModeRead)}) {
        SCOPED_TRACE(int(mode));
        int t = 0;
        ASSERT_EQ(fciStartTrans(&t), 1) << errors();
        EXPECT_EQ(fomGetTransOpenMode(), 0);
        uint32_t fd = 0;
        ASSERT_EQ(fomGetFDID(nullptr, bootFile.c_str(), &fd, mode, nullptr), fomSuccess)
            << errors();
        fsmSetAllowOpenCatalogsAtCommit(1);
        EXPECT_EQ(fomGetTransOpenMode(), mode);
        EXPECT_EQ(fciCommitTrans(&t), 1) << errors();
        EXPECT_EQ(fomGetTransOpenMode(), 0);
    }
    const uint32_t was = fomIsLocking();
    ASSERT_EQ(fomLock(), fomSuccess);
    EXPECT_EQ(fomIsLocking(), 1u);
    ASSERT_EQ(fomNoLock(), fomSuccess);
    EXPECT_EQ(fomIsLocking(), 0u);
    if (was) fomLock();
}

TEST_F(CTransactions, CommitKeepsHoldGoesOnAndAbortDrops) {
    int t = 0;
    ASSERT_EQ(fciStartTrans(&t), 1) << errors();
    ASSERT_NE(t, 0);
    ASSERT_NO_FATAL_FAILURE(openFD());
    const fvId held = newValue(1);
    // A held commit is durable and leaves the transaction going on.
    ASSERT_EQ(fciCommitHoldTrans(&t), 1) << errors();
    EXPECT_TRUE(fomIsTransActive());
    const fvId kept = newValue(2);
    releaseObjects();
    ASSERT_EQ(fciCommitTrans(&t), 1) << errors();
    EXPECT_FALSE(fomIsTransActive());

    ASSERT_EQ(fciStartTrans(&t), 1) << errors();
    ASSERT_NO_FATAL_FAILURE(openFD());
    const fvId dropped = newValue(3);
    releaseObjects();
    ASSERT_EQ(fciAbortTrans(&t), 1) << errors();
    EXPECT_FALSE(fomIsTransActive());

    EXPECT_EQ(valueOf(held), 1);
    EXPECT_EQ(valueOf(kept), 2);
    EXPECT_EQ(valueOf(dropped), -1);
}

TEST_F(CTransactions, ANullIdentifierIsAnAssertionAndNothingStarts) {
    const struct {
        const char *what;
        int (*call)(int *);
    } calls[] = {{"start", fciStartTrans},
                 {"start MROW", fciStartTransMROW},
                 {"commit", fciCommitTrans},
                 {"hold", fciCommitHoldTrans},
                 {"abort", fciAbortTrans}};
    for (const auto &c : calls) {
        SCOPED_TRACE(c.what);
        signalled().clear();
        EXPECT_EQ(c.call(nullptr), 0);
        ASSERT_EQ(signalled().size(), 1u);
        EXPECT_EQ(signalled()[0].number, fveAssert.number);
        EXPECT_EQ(signalled()[0].level, fvErrorLevelFatal);
        EXPECT_FALSE(fomIsTransActive());
    }
    fciSetLockWait(30);
    EXPECT_EQ(fciStartTransOption(nullptr, 0, 100), 0);
    EXPECT_EQ(fsmLockReqCtrl(), 30);  // nothing done, the wait included
    EXPECT_EQ(fciCommitDowngradeTrans(nullptr, 1), 0);
    EXPECT_FALSE(fomIsTransActive());
}

// ---- Locks kept by a held commit, against another process ---------------------------------

class CTransactionsAtLockServer : public objlocks::WithLockServer<CTransactions> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CTransactions::SetUp());
        int t = 0;
        ASSERT_EQ(fciStartTrans(&t), 1) << errors();
        ASSERT_NO_FATAL_FAILURE(openFD());
        object = newValue(1);
        releaseObjects();
        ASSERT_EQ(fciCommitTrans(&t), 1) << errors();
        ASSERT_NO_FATAL_FAILURE(startServer());
        lockWaitInNewProcess = 1;
    }

    // Whether another process, at the lock server, can open the object in
    // the mode (waiting a second at most).
    bool otherProcessOpens(uint8_t mode) {
        const fsmOID oid = fpiOidFromId(object);
        const fvtest::ChildResult child = fvtest::runInChild([&] {
            if (const int step = bootInNewProcess(mode, true)) _exit(step);
            fomHandle h{};
            h.kind = fomHandleClosed;
            h.oid = oid;
            _exit(fomOpenObj(&h, mode, 0, om) == fomSuccess ? 0 : 10);
        });
        EXPECT_TRUE(child.exitStatus == 0 || child.exitStatus == 10)
            << fvtest::describeChildEnd(child) << child.err;
        return child.exitStatus == 0;
    }

    fvId object{};
};

TEST_F(CTransactionsAtLockServer, AHeldCommitKeepsTheLocksAndADowngradeKeepsThemForReading) {
    fomLock();
    fsmLock();
    fsmSetLockReqCtrl(30);
    int t = 0;
    ASSERT_EQ(fciStartTrans(&t), 1) << errors();
    ASSERT_NO_FATAL_FAILURE(openFD());
    fomHandle h = closedHandle(object);
    ASSERT_EQ(fciOpenObj(&h, fvcUpdate), 1) << errors();

    // Without a downgrade the commit holds the update lock, as
    // fciCommitHoldTrans does.
    ASSERT_EQ(fciCommitDowngradeTrans(&t, 0), 1) << errors();
    EXPECT_STREQ(context(), "fciCommitHoldTrans()");
    EXPECT_TRUE(fomIsTransActive());
    EXPECT_FALSE(otherProcessOpens(fomDBModeUpdate));
    ASSERT_EQ(fciOpenObj(&h, fvcUpdate), 1) << errors();
    ASSERT_EQ(fciCommitHoldTrans(&t), 1) << errors();
    EXPECT_FALSE(otherProcessOpens(fomDBModeUpdate));

    // Downgraded, readers may come in and writers still not.
    ASSERT_EQ(fciCommitDowngradeTrans(&t, 1), 1) << errors();
    EXPECT_TRUE(fomIsTransActive());
    EXPECT_FALSE(otherProcessOpens(fomDBModeUpdate));
    EXPECT_TRUE(otherProcessOpens(fomDBModeRead));

    // The commit gives everything up.
    fciCloseObj(&h);
    releaseObjects();
    ASSERT_EQ(fciCommitTrans(&t), 1) << errors();
    EXPECT_TRUE(otherProcessOpens(fomDBModeUpdate));
}

}  // namespace
