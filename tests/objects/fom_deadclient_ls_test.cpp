// A client killed while its transaction reached every partition of a
// database of three images (each partition with its lock server and data
// server in processes of their own, and its system database, boot file and
// journals in a directory of its own), and the recovering open of another
// process: the dead transaction ends at every lock server it reached, and
// every copy of its journal, in every partition, leaves.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "fileaccess/fnm_local.h"
#include "images3_ls_fixture.h"
#include "objects/fom_boot.h"
#include "objects/fom_session.h"
#include "platform/fcm.h"
#include "seams.h"
#include "transactions/fjm.h"
#include "transactions/fsm_logfmt.h"

namespace {

using namespace images3;

// A process of the test that waits longer than this is stuck (on a lock
// nobody releases): it dies by SIGALRM.
constexpr unsigned kStuckSeconds = 60;
// The exit status of a client that reached its first undo record before
// the operation it was to die at.
constexpr int kReachedUndo = 42;

bool isJournal(const std::string &path) {
    return path.size() > 4 && path.compare(path.size() - 4, 4, ".JNL") == 0;
}

// ---- The dying client's file seam ----------------------------------------------------

// Where the client dies: once its commit record is synced in afterCommitIn
// journal copies, once its commit has returned (afterCommit), or before the
// dieAt-th operation on the copies of its
// journal in the partitions' directories (their creation, writes, syncs,
// truncations and the syncs of their directories), counted from its first.
// With dieAt, a client that writes its first undo record before that
// operation exits with kReachedUndo instead.
struct DeathPlan {
    std::string federationDir;
    unsigned afterCommitIn = 0;
    bool afterCommit = false;
    std::set<std::string> committed, synced;
    long dieAt = 0;
    long operations = 0;
};
DeathPlan &plan() {
    static DeathPlan p;
    return p;
}

bool isPartitionCopy(const std::string &path) {
    return isJournal(path) &&
           path.compare(0, plan().federationDir.size() + 1, plan().federationDir + "/") == 0 &&
           path.find('/', plan().federationDir.size() + 1) != std::string::npos;
}

void copyOperation() {
    if (plan().dieAt != 0 && ++plan().operations == plan().dieAt) raise(SIGKILL);
}

bool isUndoRecord(uint8_t kind) {
    return kind <= fsmLogLastPhysicalKind && kind != FSM_LOG_INFO && kind != FSM_LOG_BEOT &&
           kind != FSM_LOG_COC && kind != FSM_LOG_PREPARE;
}

// A record written to a journal: the commit record is noted, and a client
// that is to die before its first undo record stops at it. A write at
// offset 0 is a journal's label, not a record: its byte where a record
// has its kind is one of the label's generation, which took the kind of an
// undo record in about one run in ten and stopped the client at its first
// journal's label.
void recordWritten(const std::string &path, uint64_t offset, const char *buffer, size_t length) {
    if (!isJournal(path) || offset == 0 || length < fsmLogHeaderSize) return;
    const uint8_t kind = uint8_t(buffer[fsmLogHeaderSize - 1]);
    if (kind == FSM_LOG_ECOM) plan().committed.insert(path);
    if (plan().dieAt != 0 && isUndoRecord(kind)) _exit(kReachedUndo);
}

class DyingFile : public fnmFileUnix {
public:
    std::string path;
    int write(const fnmFileOffset &offset, const char *buffer, unsigned length) override {
        recordWritten(path, fnmFileOffsetValue(offset), buffer, length);
        if (isPartitionCopy(path)) copyOperation();
        return fnmFileUnix::write(offset, buffer, length);
    }
    int writev(const fnmFileOffset &offset, const struct iovec *pieces, int count) override {
        if (count > 0)
            recordWritten(path, fnmFileOffsetValue(offset),
                          static_cast<const char *>(pieces[0].iov_base), pieces[0].iov_len);
        if (isPartitionCopy(path)) copyOperation();
        return fnmFileUnix::writev(offset, pieces, count);
    }
    int truncate(const fnmFileOffset &size) override {
        if (isPartitionCopy(path)) copyOperation();
        return fnmFileUnix::truncate(size);
    }
    int sync() override {
        if (isPartitionCopy(path)) copyOperation();
        const int rc = fnmFileUnix::sync();
        if (plan().committed.count(path) != 0) {
            plan().synced.insert(path);
            if (plan().synced.size() == plan().afterCommitIn) raise(SIGKILL);
        }
        return rc;
    }
};

fnmFileBase *dyingOpen(const char *, const char *path, int flags, unsigned mode, unsigned,
                       fvpViewId *, fnmError &error) {
    if (isPartitionCopy(path) && (flags & O_CREAT) != 0) copyOperation();
    DyingFile *file = fvtest::openLocalFileAs<DyingFile>(path, flags, mode, error);
    if (file != nullptr) file->path = path;
    return file;
}

int dyingSyncDir(const char *, const char *path) {
    if (plan().dieAt != 0 && std::string(path) != plan().federationDir) copyOperation();
    return fnmLocalSyncDir(path);
}

class DeadClient : public SharedDatabase {
protected:
    DeadClient() { ownDirectories = true; }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SharedDatabase::SetUp());
        fjmSetRecoveryDriver(fomRecoverManyLogs);
        ASSERT_NO_FATAL_FAILURE(makeShared());
        ASSERT_EQ(addImage(b), fomSuccess) << errors();
        ASSERT_EQ(addImage(c), fomSuccess) << errors();
        ASSERT_NO_FATAL_FAILURE(commitOnly());
        // This process's own journals, cached by its session.
        before = journals();
    }
    void TearDown() override {
        fjmSetRecoveryDriver(nullptr);
        SharedDatabase::TearDown();
    }

    // The journal files in the federation's directory and each partition's.
    std::vector<std::string> journals() const {
        std::vector<std::string> found;
        std::vector<std::string> dirs = {dir.path()};
        for (const Partition &p : parts) dirs.push_back(directoryOf(p));
        for (const std::string &d : dirs) {
            if (DIR *h = opendir(d.c_str())) {
                while (const dirent *e = readdir(h))
                    if (isJournal(e->d_name)) found.push_back(d + "/" + e->d_name);
                closedir(h);
            }
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    // In a child: a session of its own, journalled, at the lock servers, as
    // a new process of the application has; with recover, the federation's
    // dead transactions are rolled back first. Then the FD opens in mode.
    int freshProcess(uint8_t mode, bool recover) {
        alarm(kStuckSeconds);
        fomSessionInitParamData parameters = {64, 0};
        fcmSession *fresh = fcmSessionCreate(fcmComponentFom, &parameters, fcmComponentParamEnd);
        if (fresh == nullptr) return 2;
        fcmSessionCurrentSet(fresh);
        ws = fsmGetWS();
        om = fomGetWS();
        fomLock();
        fsmLock();
        int32_t id = 0;
        uint32_t fd = 0;
        if (fomBeginTran(&id, 0, 0) != fomSuccess) return 3;
        if (recover && fomRecoverLocal(nullptr, bootFile.c_str(), nullptr, nullptr) != fomSuccess)
            return 4;
        if (fomGetFDID(nullptr, bootFile.c_str(), &fd, mode, nullptr) != fomSuccess) return 5;
        return 0;
    }

    // A client that sets every object to value and commits, with the
    // dying seam; how it ended.
    fvtest::ChildResult runClient(const DeathPlan &death, int32_t value = kAfter) {
        const std::array<fsmOID, 3> o = objects;
        return fvtest::runInChild([&] {
            plan() = death;
            plan().federationDir = dir.path();
            fvtest::ScopedFileSystem seam(fnmFsLocal, [] {
                fnmFileAccessFunctions ops = LocalFs;
                ops.open = dyingOpen;
                ops.syncDir = dyingSyncDir;
                return ops;
            }());
            if (const int step = freshProcess(fomDBModeUpdate, false)) failStep(step);
            if (fomOpenDB(kDb, fomDBModeUpdate) != fomSuccess) failStep(10);
            for (size_t i = 0; i < o.size(); i++)
                if (!writeValue(o[i], value)) failStep(11 + int(i));
            releaseObjects();
            fsmSetAllowOpenCatalogsAtCommit(1);
            if (fomCommitTran(0, 0) == fomSuccess && plan().afterCommit) raise(SIGKILL);
            failStep(20);
        });
    }

    // A new process opens the federation with recovery, opens the
    // database in mode and finds value in every object, without waiting on
    // a lock. Afterwards no journal but this process's own is in any
    // directory.
    void expectRecovered(uint8_t mode, int32_t value) {
        const std::array<fsmOID, 3> o = objects;
        const fvtest::ChildResult opened = fvtest::runInChild([&] {
            if (const int step = freshProcess(mode, true)) failStep(step);
            if (fomOpenDB(kDb, mode) != fomSuccess) failStep(10);
            if (const int bad = valuesAre(o, value)) failStep(10 + bad);
            releaseObjects();
            if (fomAbortTran(0) != fomSuccess) failStep(20);
            // The session ends as the process's would: its own journal
            // leaves the directories.
            fcmSession *session = fcmSessionCurrentGetFunction();
            fcmSessionCurrentSet(fcmSessionInitialGet());
            fcmSessionDestroy(session);
            _exit(0);
        });
        EXPECT_TRUE(opened.exited && opened.exitStatus == 0)
            << "open with recovery for " << (mode == fomDBModeRead ? "read" : "update") << ": "
            << fvtest::describeChildEnd(opened) << "\n"
            << opened.err;
        EXPECT_EQ(journals(), before);
    }

    std::vector<std::string> before;
};

// Killed once its commit record is synced in all four journal copies (the
// federation's and the three images' partitions), before it ends its
// transaction at any lock server; and killed once its commit has returned,
// its four journals (ended, kept for its session's next transaction) left
// in their directories. The commit holds.
TEST_F(DeadClient, KilledAfterItsCommitRecordHoldsNoLockAndLeavesNoJournal) {
    struct Case {
        const char *when;
        unsigned afterCommitIn;
        bool afterCommit;
        int32_t value;
    } cases[] = {{"its commit record synced in every copy", 4, false, kAfter},
                 {"its commit returned", 0, true, kAfter + 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.when);
        DeathPlan death;
        death.afterCommitIn = c.afterCommitIn;
        death.afterCommit = c.afterCommit;
        const fvtest::ChildResult killed = runClient(death, c.value);
        ASSERT_TRUE(killed.signaled) << fvtest::describeChildEnd(killed) << "\n" << killed.err;
        ASSERT_EQ(journals().size(), before.size() + 4u);
        expectRecovered(fomDBModeRead, c.value);
        expectRecovered(fomDBModeUpdate, c.value);
    }
}

// Killed at each operation on the copies of its journal in the partitions'
// directories, from the first copy's creation until its first undo record:
// nothing changed, and every copy leaves.
TEST_F(DeadClient, KilledBeforeItsFirstUndoRecordLeavesNoJournal) {
    for (long at = 1;; ++at) {
        SCOPED_TRACE("killed before operation " + std::to_string(at));
        DeathPlan death;
        death.dieAt = at;
        const fvtest::ChildResult killed = runClient(death);
        if (killed.exited && killed.exitStatus == kReachedUndo) {
            EXPECT_GT(at, 3) << "the copies were not made before the first undo record";
            break;
        }
        ASSERT_TRUE(killed.signaled) << fvtest::describeChildEnd(killed) << "\n" << killed.err;
        expectRecovered(fomDBModeUpdate, kBefore);
        if (HasFailure()) break;
    }
}

}  // namespace
