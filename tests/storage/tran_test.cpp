// Storage transactions against a scripted lock server: what a read-only
// commit sends, the lock modes commit-and-hold leaves, which refusals mark
// the transaction for abort, a container left open at commit and at
// commit-and-hold, and the checks of the abort and recovery set-up.
#include <algorithm>
#include <string>
#include <vector>

#include "faulty_files.h"
#include "ocset_fixture.h"
#include "storage/containers/fsm_cont.h"
#include "storage/base/fsm_msg.h"
#include "transactions/fsm_log.h"
#include "transactions/fsm_recover.h"
#include "transactions/fsm_tran.h"

namespace {

using ::testing::Contains;

class StorageTran : public OcSet {
protected:
    uint32_t tid() const { return ws->curTran != nullptr ? ws->curTran->tranId : 0; }
    size_t sentOf(uint32_t type) const {
        size_t n = 0;
        for (const fvtest::LockCall &k : lockCalls()) n += k.type == type;
        return n;
    }
    // Rolls the transaction back as the object manager does, then begins
    // the next one with the file opened again (an abort frees the file
    // descriptors).
    void abortAndReopen() {
        fsmRecoverLists lists{};
        ASSERT_EQ(fsmPreAbort(tid(), fv2PCAbort, &lists), fsmOK)
            << ::testing::PrintToString(numbers());
        fsmLogFreeRecoverLists(&lists);
        EXPECT_EQ(fsmGetNextOpenOc(nullptr), nullptr);
        ASSERT_EQ(fsmFinishAbortTran(tid(), 0), fsmOK) << ::testing::PrintToString(numbers());
        EXPECT_EQ(ws->curTran, nullptr);
        EXPECT_EQ(fsmAbortFlag(), 0);
        fd = nullptr;
        dropConnection();
        reopen();
    }
    bool sentSystemObject(uint32_t object) const {
        for (const fvtest::LockCall &k : lockCalls())
            for (const flmReqEntry &e : k.entries)
                if (e.resource.ids[1] == 0 && e.resource.ids[2] == object) return true;
        return false;
    }
};

// A transaction that changed nothing writes no commit record and takes no
// "GJSO", but its lock-server transaction is still ended.
TEST_F(StorageTran, ReadOnlyCommitEndsTheLockServerTransactionOnly) {
    makeCommitted(20);
    ASSERT_EQ(fsmOpenOc(20, fd, fsmOcRead), fsmOK);
    const size_t ends = sentOf(fnmDizMsgLsEndTrans);
    EXPECT_EQ(fsmIsUpdateTran(), 0);
    ASSERT_EQ(commit(), fsmOK);
    EXPECT_EQ(sentOf(fnmDizMsgLsEndTrans), ends + 1);
    EXPECT_FALSE(sentSystemObject(fsmSysObjGJSO));
    EXPECT_EQ(ws->curTran, nullptr);
    EXPECT_EQ(fsmAbortFlag(), 0);
}

// Commit-and-hold keeps the transaction and its containers; the lock modes
// it leaves depend on the downgrade.
TEST_F(StorageTran, CommitAndHoldLeavesTheLockModes) {
    struct Case {
        int downgrade;
        int created, updated;  // modes of a created (flmX) and an updated (flmC) container
    } cases[] = {{0, flmC, flmC}, {1, flmR, flmS}};
    uint32_t oc = 30;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.downgrade);
        const uint32_t updated = ++oc, created = ++oc;
        makeCommitted(updated);
        ASSERT_EQ(fsmOpenOc(updated, fd, fsmOcUpdate), fsmOK);
        addPage(rec(updated), 0x21);
        ASSERT_EQ(fsmCreateOc(fd, created, kDb, created, 20, 20, 0, 1, 0, 3), fsmOK);
        ASSERT_EQ(rec(created)->lockMode, flmX);
        ASSERT_EQ(rec(updated)->lockMode, flmC);
        tfsmTr *before = ws->curTran;
        const uint32_t id = tid();
        ASSERT_EQ(fsmComAndHold(id, k.downgrade), fsmOK) << ::testing::PrintToString(numbers());
        EXPECT_EQ(ws->curTran, before);
        EXPECT_EQ(tid(), id);
        ASSERT_NE(rec(created), nullptr);
        ASSERT_NE(rec(updated), nullptr);
        EXPECT_EQ(rec(created)->lockMode, k.created);
        EXPECT_EQ(rec(updated)->lockMode, k.updated);
        EXPECT_EQ(rec(updated)->openMode, k.downgrade ? 1 : 2);
        EXPECT_EQ(fsmAbortFlag(), 0);
        ASSERT_EQ(commit(), fsmOK);
        begin();
        // The held commit is durable: the page is in the file.
        ASSERT_EQ(fsmOpenOc(updated, fd, fsmOcRead), fsmOK);
        EXPECT_GE(rec(updated)->pvmap->lPages, 1u);
        ASSERT_EQ(commit(), fsmOK);
        begin();
    }
}

// A wrong transaction id: commit refuses without marking the transaction;
// commit-and-hold marks it for abort.
TEST_F(StorageTran, WrongIdMarksForAbortOnlyInCommitAndHold) {
    const uint32_t wrong = tid() + 1;
    EXPECT_EQ(fsmCommitTran(wrong), fsmFailure);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{fsmMsgBadTranId});
    EXPECT_EQ(fsmAbortFlag(), 0);
    EXPECT_NE(ws->curTran, nullptr);
    signalled().clear();
    EXPECT_EQ(fsmComAndHold(wrong, 0), fsmFailure);
    EXPECT_EQ(numbers(), (std::vector<uint32_t>{fsmMsgBadTranId, fsmMsgCommitFailed}));
    EXPECT_EQ(fsmAbortFlag(), fsmMustAbort);
}

// A transaction the object manager marked for abort (a link it could not
// finish on both sides) commits nothing, held or not; only the abort ends it.
TEST_F(StorageTran, MarkedForAbortIsRefusedAtCommit) {
    makeCommitted(45);
    ASSERT_EQ(fsmOpenOc(45, fd, fsmOcUpdate), fsmOK);
    addPage(rec(45), 0x45);
    fsmSetAbortFlag(fsmMustAbort);
    EXPECT_EQ(fsmComAndHold(tid(), 0), fsmFailure);
    EXPECT_EQ(commit(), 0);
    EXPECT_EQ(numbers(), (std::vector<uint32_t>{fsmMsgCommitFailed, fsmMsgCommitFailed}));
    EXPECT_EQ(fsmAbortFlag(), fsmMustAbort);
    EXPECT_NE(ws->curTran, nullptr);
    ASSERT_NO_FATAL_FAILURE(abortAndReopen());
    ASSERT_EQ(fsmOpenOc(45, fd, fsmOcRead), fsmOK);
    EXPECT_EQ(rec(45)->pvmap->lPages, 0u);
}

// A non-versioned container left open with the allowance off stops the
// commit with 4506 before anything is queued; the transaction must abort,
// and the container's change reaches the file when the allowance is given.
TEST_F(StorageTran, ContainerLeftOpenStopsTheCommit) {
    ASSERT_EQ(fsmCreateOc(fd, 40, kDb, 40, 20, 20, 0, 1, fsmCreateNotVersioned, 3), fsmOK);
    ASSERT_EQ(rec(40)->ocDisk.version, 0u);
    addPage(rec(40), 0x41);
    EXPECT_EQ(commit(), 0);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{fsmMsgOcLeftOpen});
    EXPECT_EQ(fsmAbortFlag(), fsmMustAbort);
    EXPECT_EQ(ws->sysPageList, fsmListEnd);
    fsmSetAbortFlag(0);
    fsmSetAllowOpenIndicesAtCommit(1);
    EXPECT_EQ(commit(), fsmOK) << ::testing::PrintToString(numbers());
    fsmSetAllowOpenIndicesAtCommit(0);
}

// Commit-and-hold refuses a container left open as commit does, before any
// container is closed, and reports the refusal as every failure of its
// steps: 4506, then 4591 for the failed commit. A commit reports 4506
// alone. Either way the transaction must abort, and with the allowance
// given the same transaction commits the container's change.
TEST_F(StorageTran, AContainerLeftOpenFailsCommitAndHoldAsAFailedCommit) {
    struct Case {
        const char *name;
        int hold;  // -1 commit, else commit-and-hold with this downgrade
        std::vector<uint32_t> signals;
    } cases[] = {
        {"commit", -1, {fsmMsgOcLeftOpen}},
        {"commit-and-hold", 0, {fsmMsgOcLeftOpen, fsmMsgCommitFailed}},
        {"commit-and-hold downgrading", 1, {fsmMsgOcLeftOpen, fsmMsgCommitFailed}},
    };
    uint32_t oc = 60;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ++oc;
        ASSERT_EQ(fsmCreateOc(fd, oc, kDb, oc, 20, 20, 0, 1, fsmCreateNotVersioned, 3), fsmOK);
        addPage(rec(oc), uint8_t(oc));
        signalled().clear();
        auto commitAsAsked = [&]() { return k.hold < 0 ? commit() : fsmComAndHold(tid(), k.hold); };
        EXPECT_EQ(commitAsAsked(), fsmFailure);
        EXPECT_EQ(numbers(), k.signals);
        EXPECT_EQ(ws->tranState.outcome, fsmTranMustAbort);
        // Nothing was queued or closed.
        EXPECT_EQ(ws->sysPageList, fsmListEnd);
        ASSERT_NE(rec(oc), nullptr);
        EXPECT_EQ(rec(oc)->lockMode, flmX);
        fsmSetAbortFlag(0);
        fsmSetAllowOpenIndicesAtCommit(1);
        EXPECT_EQ(commitAsAsked(), fsmOK) << ::testing::PrintToString(numbers());
        if (k.hold >= 0) {
            EXPECT_EQ(commit(), fsmOK) << ::testing::PrintToString(numbers());
        }
        begin();
        ASSERT_EQ(fsmOpenOc(oc, fd, fsmOcRead), fsmOK);
        EXPECT_GE(rec(oc)->pvmap->lPages, 1u);
        ASSERT_EQ(commit(), fsmOK) << ::testing::PrintToString(numbers());
        fsmSetAllowOpenIndicesAtCommit(0);
        begin();
    }
}

// A prepared transaction handed over to the transaction manager
// (fsmAbandonTran) takes its journal and its commit lock with it: the next
// transaction, one that changes nothing, commits without a commit record
// and without taking "GJSO", as any read-only transaction does.
TEST_F(StorageTran, AnAbandonedPreparedTransactionLeavesNoJournalToTheNext) {
    journalOn();
    ASSERT_EQ(commit(), fsmOK);
    begin();
    makeCommitted(60);
    ASSERT_EQ(fsmOpenOc(60, fd, fsmOcUpdate), fsmOK);
    addPage(rec(60), 0x61);
    alignas(fvExternalTransId) char bytes[sizeof(fvExternalTransId) + 8] = {};
    fvExternalTransId *xid = reinterpret_cast<fvExternalTransId *>(bytes);
    xid->type = 1;
    ASSERT_EQ(fsmPrepareTran(tid(), xid), fsmOK) << ::testing::PrintToString(numbers());
    EXPECT_EQ(ws->tranState.journal, fsmTranJournalCommitLocked);
    ASSERT_EQ(fsmAbandonTran(), fsmOK);
    EXPECT_EQ(ws->curTran, nullptr);
    EXPECT_EQ(ws->tranState.journal, fsmTranJournalNone);
    fd = nullptr;
    dropConnection();
    // A read transaction: its journal is never begun.
    uint32_t id = 0;
    controller = nullptr;
    beforeBegin();
    ASSERT_EQ(fsmBeginTran(&id, &controller, 1, "", "", journal.c_str(), 1, 0), fsmOK);
    afterBegin();
    EXPECT_EQ(fsmIsUpdateTran(), 0);
    auto gjsoRequests = [this] {
        size_t n = 0;
        for (const fvtest::LockCall &k : lockCalls())
            for (const flmReqEntry &e : k.entries)
                n += e.resource.ids[1] == 0 && e.resource.ids[2] == fsmSysObjGJSO;
        return n;
    };
    const size_t before = gjsoRequests();
    signalled().clear();
    EXPECT_EQ(commit(), fsmOK) << ::testing::PrintToString(numbers());
    EXPECT_TRUE(numbers().empty()) << ::testing::PrintToString(numbers());
    EXPECT_EQ(gjsoRequests(), before);
    begin();
}

// The refusals of the abort and the recovery set-up; ending an abort
// without a transaction does nothing.
TEST_F(StorageTran, AbortAndRecoverySetUpRefusals) {
    fsmRecoverLists lists{};
    EXPECT_EQ(fsmPreAbort(tid() + 1, fv2PCAbort, &lists), fsmFailure);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{fsmMsgBadTranId});
    const uint32_t id = tid();
    ASSERT_NO_FATAL_FAILURE(abortAndReopen());
    tfsmTr *current = ws->curTran;
    ws->curTran = nullptr;
    EXPECT_EQ(fsmFinishAbortTran(id, 0), fsmOK);
    ws->curTran = current;
    // Partition 0 is an internal error: the session is unusable afterwards.
    EXPECT_EQ(fsmPreRecovery(1, 0, "", "", 5), fsmFailure);
    EXPECT_TRUE(ws->internalErrorLatch);
}

// An abort gives back what the transaction made: a container created in it
// and a page added to a committed one never reach the file.
TEST_F(StorageTran, AbortLeavesTheCommittedState) {
    makeCommitted(50);
    ASSERT_EQ(fsmOpenOc(50, fd, fsmOcUpdate), fsmOK);
    addPage(rec(50), 0x51);
    ASSERT_EQ(fsmCreateOc(fd, 51, kDb, 51, 20, 20, 0, 1, fsmCreateNoJournal, 3), fsmOK);
    ASSERT_NO_FATAL_FAILURE(abortAndReopen());
    ASSERT_EQ(fsmOpenOc(50, fd, fsmOcRead), fsmOK);
    EXPECT_EQ(rec(50)->pvmap->lPages, 0u);
}

// A sync of the database file that failed made nothing durable: the commit
// that follows, with nothing more to write to that file, syncs it again
// and succeeds only when that sync does.
TEST_F(StorageTran, ACommitAfterAFailedSyncOfAFileSyncsItAgain) {
    ASSERT_EQ(commit(), fsmOK);
    // The next transaction's file through the faulty files.
    fvtest::ScopedFaultyLocalFiles files;
    ASSERT_NO_FATAL_FAILURE(reopen());
    const std::string path = file;
    for (bool stillFailing : {true, false}) {
        SCOPED_TRACE(stillFailing ? "the file's syncs still fail" : "they work again");
        // A change written to the file before the commit: its record's
        // update time.
        fsmBC *fp = fsmGetFilePg(fd, fsmFilePgUpdate, 0);
        ASSERT_NE(fp, nullptr);
        fsmGetFileRecord(fp->pgp, nullptr)->updateTS = stillFailing ? 0x0101 : 0x0202;
        ASSERT_EQ(fsmWriteFilePg(fp, 0), fsmOK);
        fp->pinCount--;
        fvtest::localFileFaults().failSync = [path](const std::string &p) { return p == path; };
        signalled().clear();
        EXPECT_EQ(fsmSyncFiles(0), fsmFailure);
        if (!stillFailing) fvtest::localFileFaults().failSync = nullptr;
        fvtest::localFileFaults().events.clear();
        if (stillFailing) {
            EXPECT_EQ(commit(), 0);
            EXPECT_THAT(numbers(), Contains(uint32_t(fsmMsgCommitFailed)));
            fvtest::localFileFaults().failSync = nullptr;
            ASSERT_NO_FATAL_FAILURE(abortAndReopen());
        } else {
            ASSERT_EQ(commit(), fsmOK) << ::testing::PrintToString(numbers());
            EXPECT_THAT(fvtest::localFileFaults().events, Contains("sync " + path));
        }
    }
}

}  // namespace
