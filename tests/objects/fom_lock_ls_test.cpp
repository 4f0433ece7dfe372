// Object locks and check-outs between two processes at the real in-process
// lock server (objlocks_ls_fixture.h).

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "fvtest.h"
#include "objlocks_ls_fixture.h"
#include "objects/fom_lock.h"
#include "objects/fom_newdb.h"
#include "objects/fom_prop.h"
#include "objects/fom_vers.h"
#include "platform/fcm.h"
#include "storage/containers/fsm_filedesc.h"
#include "transactions/flm_proto.h"
#include "types/ftm.h"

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

// What the session's error handler received while it lived: each error's
// number and the object handle it came with (kind 0 and a zero identifier
// when none).
class HandleRecorder {
public:
    struct Seen {
        uint32_t number;
        bool withHandle;
        fomHandle handle;
    };
    HandleRecorder() : block_(fehSessionDataGetFunction()), saved_(block_->errorHandler) {
        seen().clear();
        block_->errorHandler = record;
    }
    ~HandleRecorder() { block_->errorHandler = saved_; }
    static std::vector<Seen> &seen() {
        static std::vector<Seen> s;
        return s;
    }

private:
    static int record(fvErrorLevel, const fvError *error, const void *handle, const char *) {
        Seen s{error->number, handle != nullptr, fomHandle{}};
        if (handle != nullptr) memcpy(&s.handle, handle, sizeof s.handle);
        seen().push_back(s);
        return 0;
    }
    fehSessionData *block_;
    fvErrorHandler saved_;
};

// A lock the lock server refuses reaches the error handler with a closed
// handle of the object it was asked for: an object's own identifier, and
// a container as {database, container, 0, 0}.
TEST_F(TwoProcesses, ARefusedLockHandsTheHandlerAClosedHandleOfItsObject) {
    ASSERT_NO_FATAL_FAILURE(bootAndBegin(fomDBModeUpdate));
    const fsmOID container = newContainer(kSysDb, "held");
    const fsmOID inside = create(kSysDb, container.oc);
    ASSERT_NO_FATAL_FAILURE(commit());
    releaseObjects();
    ASSERT_EQ(fomAbortTran(0), fomSuccess);
    const fsmOID o = object;
    const uint16_t oc = container.oc;
    ASSERT_NO_FATAL_FAILURE(startHolder([o, oc] {
        const fomHandle h = closedHandle(o);
        return fomLockObj(&h, flmX) == fomSuccess &&
               fomLockCObj2(kSysDb, oc, flmX, 30, 1) == fomSuccess;
    }));
    ASSERT_NO_FATAL_FAILURE(beginHere());
    fsmSetLockReqCtrl(0);  // refused at once, no wait
    {
        HandleRecorder recorder;
        const fomHandle h = closedHandle(object);
        EXPECT_EQ(fomLockObj(&h, flmX), fomFailure);
        EXPECT_EQ(fomLockCObj2(kSysDb, oc, flmX, 0, 1), fomFailure);
        const fomHandle c = closedHandle(inside);
        EXPECT_EQ(fomLockCObj(&c, flmX), fomFailure);
        const std::vector<HandleRecorder::Seen> seen = HandleRecorder::seen();
        const fsmOID expected[] = {object, {kSysDb, oc, 0, 0}, {kSysDb, oc, 0, 0}};
        ASSERT_EQ(seen.size(), 3u);
        for (size_t i = 0; i < seen.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(seen[i].number, flmeRcCannotGrant.number);
            ASSERT_TRUE(seen[i].withHandle);
            EXPECT_EQ(seen[i].handle.kind, fomHandleClosed);
            EXPECT_TRUE(same(seen[i].handle.oid, expected[i]))
                << seen[i].handle.oid.db << "-" << seen[i].handle.oid.oc << "-"
                << seen[i].handle.oid.page << "-" << seen[i].handle.oid.slot;
        }
    }
    releaseObjects();
    EXPECT_EQ(fomAbortTran(0), fomSuccess) << errors();
    holder.send('G');
    EXPECT_EQ(holder.exitStatus(), 0);
    // A new process finds what was committed: both objects open.
    const fvtest::ChildResult reader = fvtest::runInChild([&] {
        if (const int step = bootInNewProcess(fomDBModeRead, true)) _exit(step);
        for (const fsmOID &id : {object, inside}) {
            fomHandle h = closedHandle(id);
            if (fomOpenObj(&h, fomDBModeRead, 0, om) != fomSuccess) _exit(6);
            fomCloseObj(&h, 0, om);
        }
        releaseObjects();
        _exit(fomCommitTran(0, 0) == fomSuccess ? 0 : 7);
    });
    EXPECT_TRUE(reader.exited);
    EXPECT_EQ(reader.exitStatus, 0) << reader.err;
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

// Creating and deleting databases and creating the FD with locking on at
// the lock server: every lock the creation releases is one it holds.
class LockedCreation : public TwoProcesses {
protected:
    uint16_t newDB(const char *name) {
        const int32_t weight = 1;
        return fomNewDB(om->fdNumber, kBootPartition, name, "", "", nullptr, 0, 0, &weight, 0);
    }

    // Commits the transaction and begins none.
    void commitOnly() {
        releaseObjects();
        fsmSetAllowOpenCatalogsAtCommit(1);
        ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
    }

    // In a new process with locking on at the lock server: name is the
    // database db (0: there is none) and object, when given, opens.
    void expectInNewProcess(const char *name, uint16_t db, const fsmOID *object = nullptr) {
        const fvtest::ChildResult child = fvtest::runInChild([&] {
            if (const int step = bootInNewProcess(fomDBModeRead, true)) _exit(step);
            const int signalErrors = om->signalErrors;
            om->signalErrors = 0;
            const uint16_t found = fomGetDBID(om->fdNumber, name);
            om->signalErrors = signalErrors;
            if (found != db) _exit(6);
            if (object != nullptr) {
                fomHandle h = closedHandle(*object);
                if (fomOpenObj(&h, fomDBModeRead, 0, om) != fomSuccess) _exit(7);
                fomCloseObj(&h, 0, om);
            }
            releaseObjects();
            _exit(fomCommitTran(0, 0) == fomSuccess ? 0 : 9);
        });
        EXPECT_TRUE(child.exited);
        EXPECT_EQ(child.exitStatus, 0) << child.err;
    }
};

TEST_F(LockedCreation, DatabaseIsCreatedFilledAndReadByANewProcess) {
    ASSERT_NO_FATAL_FAILURE(beginHere());
    const uint16_t db = newDB("sales");
    ASSERT_NE(db, 0) << errors();
    const fsmOID o = create(db);
    ASSERT_NO_FATAL_FAILURE(commitOnly());
    ASSERT_NO_FATAL_FAILURE(expectInNewProcess("sales", db, &o));
}

TEST_F(LockedCreation, DatabaseIsDeletedWithItsFileAndTheNameIsFreeAgain) {
    ASSERT_NO_FATAL_FAILURE(beginHere());
    const uint16_t db = newDB("sales");
    ASSERT_NE(db, 0) << errors();
    ASSERT_NO_FATAL_FAILURE(commit());
    char host[fomHostSize] = "", directory[fomJournalPathSize] = "", path[fomJournalPathSize] = "";
    ASSERT_EQ(fomGetDBIDPath(db, host, directory, path), fomSuccess) << errors();
    ASSERT_EQ(access(path, F_OK), 0);
    ASSERT_EQ(fomDeleteDB(db, nullptr), fomSuccess) << errors();
    EXPECT_NE(access(path, F_OK), 0);
    ASSERT_NO_FATAL_FAILURE(commitOnly());
    ASSERT_NO_FATAL_FAILURE(expectInNewProcess("sales", 0));
    // The name is free: a database of it is made again.
    ASSERT_NO_FATAL_FAILURE(beginHere());
    const uint16_t again = newDB("sales");
    EXPECT_NE(again, 0) << errors();
    ASSERT_NO_FATAL_FAILURE(commitOnly());
    ASSERT_NO_FATAL_FAILURE(expectInNewProcess("sales", again));
}

TEST_F(LockedCreation, AnAbortedCreationLeavesNoFileAndTheNameFree) {
    // The abort undoes the creation from the journal, which is on from
    // here, so that its transactions are the lock server's too.
    ws->noLog = 0;
    ASSERT_NO_FATAL_FAILURE(beginHere());
    const uint16_t db = newDB("sales");
    ASSERT_NE(db, 0) << errors();
    char host[fomHostSize] = "", directory[fomJournalPathSize] = "", path[fomJournalPathSize] = "";
    ASSERT_EQ(fomGetDBIDPath(db, host, directory, path), fomSuccess) << errors();
    ASSERT_EQ(access(path, F_OK), 0);
    releaseObjects();
    ASSERT_EQ(fomAbortTran(0), fomSuccess) << errors();
    EXPECT_NE(access(path, F_OK), 0);
    ASSERT_NO_FATAL_FAILURE(expectInNewProcess("sales", 0));
    ASSERT_NO_FATAL_FAILURE(beginHere());
    const uint16_t again = newDB("sales");
    EXPECT_NE(again, 0) << errors();
    ASSERT_NO_FATAL_FAILURE(commitOnly());
    ASSERT_NO_FATAL_FAILURE(expectInNewProcess("sales", again));
}

TEST_F(LockedCreation, FDIsReplacedAndItsDatabasesMadeWithLockingOn) {
    // The replacing creation, as an application makes an FD: a begun
    // transaction, the FD not yet opened.
    fomLock();
    fsmLock();
    int32_t id = 0;
    ASSERT_EQ(fomBeginTran(&id, 0, 0), fomSuccess) << errors();
    uint32_t fd = 0;
    // The new FD's schema replaces the one this process loaded.
    ftmClearSchemaTest = ftmClearSchemaValue;
    const fomResult made = fomNewFD(bootFile.c_str(), &fd, 1, 0, 0);
    ftmClearSchemaTest = 0;
    ASSERT_EQ(made, fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commitOnly());
    ASSERT_NO_FATAL_FAILURE(beginHere());
    const uint16_t db = newDB("sales");
    ASSERT_NE(db, 0) << errors();
    ASSERT_NO_FATAL_FAILURE(commitOnly());
    ASSERT_NO_FATAL_FAILURE(expectInNewProcess("sales", db));
}

}  // namespace

// Commits of different containers of one database run side by side: the
// database's file lock, which a commit's timestamp step takes to write the
// update timestamp on page 0, is given back once that write is done; a file
// lock the transaction took before for work of its own stays held. The holder writes in
// a container of its own and commits with hold, so that its transaction
// goes on past its timestamp step; this process then probes the file lock
// without waiting and commits in another container.
class CommitsSideBySide : public TwoProcesses {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ObjectsFixture::SetUp());
        mine = newContainer(kSysDb, "mine").oc;
        theirs = newContainer(kSysDb, "theirs").oc;
        ASSERT_NO_FATAL_FAILURE(commit());
        releaseObjects();
        ASSERT_EQ(fomAbortTran(0), fomSuccess) << errors();
        ASSERT_NO_FATAL_FAILURE(startServer());
    }
    void TearDown() override {
        if (releaser.joinable()) stopTimer();
        TwoProcesses::TearDown();
    }

    // The holder: an object in its container, the file lock taken first
    // when lockFileFirst, then commit-and-hold; with oneMore, another
    // object after it, left uncommitted.
    void startWriter(bool lockFileFirst, bool oneMore = false) {
        const uint16_t container = theirs;
        ASSERT_NO_FATAL_FAILURE(startHolder([this, container, lockFileFirst, oneMore] {
            if (create(kSysDb, container).page == 0) return false;
            fsmFileDesc *fd = fsmGetFileDescByDB(kSysDb);
            if (fd == nullptr || (lockFileFirst && fsmLockFile(fd, flmX) != fsmOK)) return false;
            releaseObjects();
            fsmSetAllowOpenCatalogsAtCommit(1);
            if (fomCommitTran(0, 1) != fomSuccess) return false;
            return !oneMore || create(kSysDb, container).page != 0;
        }));
    }

    // Whether this process gets the file lock at once (and gives it back).
    bool fileLockFree() {
        fsmFileDesc *fd = fsmGetFileDescByDB(kSysDb);
        if (fd == nullptr) return false;
        const int wait = fsmLockReqCtrl();
        fsmSetLockReqCtrl(0);
        const bool granted = fsmLockFileForce(fd, flmX) == 0;
        fsmSetLockReqCtrl(wait);
        if (granted) {
            EXPECT_EQ(fsmUlockFile(fd), fsmOK) << errors();
        }
        return granted;
    }

    // Lets the holder end after seconds, so that a commit of this process
    // that waits for it ends too (and the test with it).
    void releaseHolderAfter(int seconds) {
        const int toHolder = holder.toChild;
        releaser = std::thread([this, toHolder, seconds] {
            std::unique_lock<std::mutex> lock(mutex);
            if (!done.wait_for(lock, std::chrono::seconds(seconds), [this] { return finished; })) {
                const char go = 'G';
                if (write(toHolder, &go, 1) != 1) return;
                sentByTimer = true;
            }
        });
    }
    // Stops the timer; true when it had to let the holder go.
    bool stopTimer() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            finished = true;
        }
        done.notify_all();
        releaser.join();
        return sentByTimer;
    }

    uint16_t mine = 0, theirs = 0;
    std::thread releaser;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool sentByTimer = false;
};

TEST_F(CommitsSideBySide, ACommitInAnotherContainerDoesNotWaitForAWriterPastItsTimestamp) {
    ASSERT_NO_FATAL_FAILURE(startWriter(false));
    ASSERT_NO_FATAL_FAILURE(beginHere());
    releaseHolderAfter(20);
    const fsmOID o = create(kSysDb, mine);
    EXPECT_TRUE(fileLockFree()) << "the holder kept the file lock past its timestamp step";
    releaseObjects();
    fsmSetAllowOpenCatalogsAtCommit(1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
    const auto took = std::chrono::steady_clock::now() - start;
    const bool waited = stopTimer();
    EXPECT_FALSE(waited) << "the commit waited for the holder's end";
    EXPECT_LT(took, std::chrono::seconds(10));
    if (!waited) holder.send('G');
    EXPECT_EQ(holder.receive(20000), 'B');
    EXPECT_EQ(holder.exitStatus(), 0);
    // Both commits are there for a new transaction.
    ASSERT_NO_FATAL_FAILURE(beginHere());
    EXPECT_TRUE(exists(o));
}

TEST_F(CommitsSideBySide, AFileLockTheTransactionTookForItselfIsKeptToItsEnd) {
    ASSERT_NO_FATAL_FAILURE(startWriter(true));
    ASSERT_NO_FATAL_FAILURE(beginHere());
    create(kSysDb, mine);
    EXPECT_FALSE(fileLockFree()) << "the holder's own file lock went with its timestamp step";
    holder.send('G');
    EXPECT_EQ(holder.receive(20000), 'B');
    EXPECT_EQ(holder.exitStatus(), 0);
    EXPECT_TRUE(fileLockFree());
    releaseObjects();
    fsmSetAllowOpenCatalogsAtCommit(1);
    EXPECT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
}

// A writer killed with its transaction open past its timestamp step (an
// object made after its commit-and-hold) leaves no file lock behind that
// holds up the commit of another container, and that commit is there for
// the next transaction.
TEST_F(CommitsSideBySide, AWriterKilledPastItsTimestampHoldsUpNoCommitOfAnotherContainer) {
    ASSERT_NO_FATAL_FAILURE(startWriter(false, true));
    ASSERT_NO_FATAL_FAILURE(beginHere());
    const fsmOID o = create(kSysDb, mine);
    holder.kill();
    // Asserted: a commit here would wait for that lock without limit.
    ASSERT_TRUE(fileLockFree()) << "the killed writer's file lock is still held";
    releaseObjects();
    fsmSetAllowOpenCatalogsAtCommit(1);
    ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(beginHere());
    EXPECT_TRUE(exists(o));
}
