// A dead writer and the lock server's automatic recovery, as an application
// meets them, with the real in-process lock server in a process that runs
// nothing else (objlocks_ls_fixture.h, serverAlone): a writer killed
// before its commit leaves its journal; the lock server is started again
// on the same port, its recovery program one that leaves every journal
// where it is (as one that fails does); the first begin makes the server
// reclaim what the journal names; a process that then opens the federation
// with recovery rolls the dead transaction back and finds the last
// committed state. With the installed recovery program (found beside the
// plug-in) the first begin rolls the dead writer's transaction back,
// catalog changes included, before it is admitted.
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "fileaccess/fnm_local.h"
#include "fvtest.h"
#include "lockserver/fls_query.h"
#include "objlocks_ls_fixture.h"
#include "objects/fom_boot.h"
#include "objects/fom_oc.h"
#include "objects/fom_tran.h"
#include "platform/fcm.h"
#include "seams.h"
#include "storage/io/fsm_ctrl.h"
#include "transactions/fjm.h"
#include "transactions/flm.h"
#include "transactions/fsm_logfmt.h"

namespace {

using namespace objlocks;

std::string readFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// What the lock server says of a transaction: whether it knows it, the
// partition it was begun in and the process that began it.
struct ServerTransaction {
    bool known = false;
    uint32_t partition = 0, pid = 0;
};

ServerTransaction transactionAt(flmSrvrHndl *handle, uint32_t tid) {
    flmRsrcOwnersArg request = {tid};
    const flmRsrcOwnerLst *owners = flmGetTransInfo(&request, handle);
    ServerTransaction t;
    if (owners != nullptr && owners->words[flsOwnersStatus] == flmRcOK && owners->count == 1) {
        t.known = true;
        t.partition = owners->entries[0].word4;
        t.pid = owners->entries[0].word16;
    }
    return t;
}

// The mode the transaction holds at the server on {level, fd, id1, id2},
// -1 when none.
int heldMode(flmSrvrHndl *handle, uint32_t tid, uint32_t level, uint32_t fd, uint32_t id1,
             uint32_t id2) {
    flmLockStatArg request{};
    request.words[flsLockStatWanted] = flsLsTblSize;
    for (;;) {
        const flmLockStat *page = flmGetLockStat(&request, handle);
        if (page == nullptr || page->result != flmRcOK) return -1;
        for (uint32_t i = 0; i < page->count; ++i) {
            const uint32_t *w = page->entries[i].words;
            if (w[flsLsTid] == tid && w[flsLsLevel] == level && w[flsLsId0] == fd &&
                w[flsLsId0 + 1] == id1 && w[flsLsId0 + 2] == id2)
                return int(w[flsLsMode]);
        }
        if (page->word == 0) return -1;
        request.words[flsLockStatPosition] = page->word;
    }
}

// A directory holding a recovery program that leaves every journal where
// it is; its path.
std::string idleRecoveryProgram(const fvtest::TempDir &dir) {
    const std::string bin = dir.file("bin");
    mkdir(bin.c_str(), 0755);
    const std::string program = bin + "/fvlsrec";
    std::ofstream(program) << "#!/bin/sh\necho \"idle fvlsrec: $*\"\n";
    chmod(program.c_str(), 0755);
    return bin;
}

// A file of a writer that dies (SIGKILL) at the write of its commit record
// once armed: whatever its commit wrote before is in the files, and its
// journal lacks the record.
bool gDieAtCommitRecord = false;
class DiesAtCommitRecord : public fnmFileUnix {
public:
    int write(const fnmFileOffset &offset, const char *buffer, unsigned length) override {
        diesAt(buffer, length);
        return fnmFileUnix::write(offset, buffer, length);
    }
    int writev(const fnmFileOffset &offset, const struct iovec *pieces, int count) override {
        if (count > 0) diesAt(static_cast<const char *>(pieces[0].iov_base), pieces[0].iov_len);
        return fnmFileUnix::writev(offset, pieces, count);
    }

private:
    static void diesAt(const char *buffer, size_t length) {
        if (gDieAtCommitRecord && length >= fsmLogHeaderSize &&
            uint8_t(buffer[fsmLogHeaderSize - 1]) == FSM_LOG_ECOM)
            raise(SIGKILL);
    }
};

// A file of a writer that dies (SIGKILL) before the gDieAtJournalOp-th
// operation on its journal (its creation, writes, truncations and syncs),
// counted from the first, or (gDieAfterCommitSync) right after the sync
// that makes its commit record durable. A writer about to write its INFO
// record in a later operation than gDieAtJournalOp exits with kReachedInfo
// instead.
constexpr int kReachedInfo = 43;
long gDieAtJournalOp = 0;
long gJournalOps = 0;
bool gDieAfterCommitSync = false;
bool gCommitWritten = false;
bool isJournalPath(const char *path) {
    const size_t n = strlen(path);
    return n > 4 && strcmp(path + n - 4, ".JNL") == 0;
}
void journalOperation() {
    if (gDieAtJournalOp != 0 && ++gJournalOps == gDieAtJournalOp) raise(SIGKILL);
}
void recordAhead(const char *buffer, size_t length) {
    if (length < fsmLogHeaderSize) return;
    const uint8_t kind = uint8_t(buffer[fsmLogHeaderSize - 1]);
    if (gDieAtJournalOp != 0 && kind == FSM_LOG_INFO) _exit(kReachedInfo);
    if (gDieAfterCommitSync && kind == FSM_LOG_ECOM) gCommitWritten = true;
}
class DiesInItsJournal : public fnmFileUnix {
public:
    int write(const fnmFileOffset &offset, const char *buffer, unsigned length) override {
        journalOperation();
        recordAhead(buffer, length);
        return fnmFileUnix::write(offset, buffer, length);
    }
    int writev(const fnmFileOffset &offset, const struct iovec *pieces, int count) override {
        journalOperation();
        for (int i = 0; i < count; ++i)
            recordAhead(static_cast<const char *>(pieces[i].iov_base), pieces[i].iov_len);
        return fnmFileUnix::writev(offset, pieces, count);
    }
    int truncate(const fnmFileOffset &size) override {
        journalOperation();
        return fnmFileUnix::truncate(size);
    }
    int sync() override {
        journalOperation();
        const int rc = fnmFileUnix::sync();
        if (gCommitWritten) raise(SIGKILL);
        return rc;
    }
};

fnmFileBase *diesInItsJournalOpen(const char *, const char *path, int flags, unsigned mode,
                                  unsigned, fvpViewId *, fnmError &error) {
    if (!isJournalPath(path)) return fvtest::openLocalFileAs<fnmFileUnix>(path, flags, mode, error);
    if ((flags & O_CREAT) != 0) journalOperation();
    return fvtest::openLocalFileAs<DiesInItsJournal>(path, flags, mode, error);
}

fnmFileBase *diesAtCommitRecordOpen(const char *, const char *path, int flags, unsigned mode,
                                    unsigned, fvpViewId *, fnmError &error) {
    return fvtest::openLocalFileAs<DiesAtCommitRecord>(path, flags, mode, error);
}

// The exit status of a process run as process 2 of a new PID namespace
// when the namespace cannot be made, and the seconds it may run.
constexpr int kNoNamespace = 77;
constexpr int kProcess2Seconds = 60;

// Runs body as process 2 of a new PID namespace (its process 1 only waits
// for it), as an application restarted in a container runs: every run
// gets the same process number. The result's exit status is body's, 128
// plus the signal when a signal ended it (SIGKILL when it ran longer than
// kProcess2Seconds: a process that waits for ever fails the test),
// kNoNamespace when no namespace could be made (not permitted here).
fvtest::ChildResult runAsProcess2(const std::function<void()> &body) {
    return fvtest::runInChild([&] {
        auto statusOf = [](pid_t child) {
            int status = 0;
            for (int tenths = 0;; ++tenths) {
                const pid_t done = waitpid(child, &status, WNOHANG);
                if (done == child) break;
                if (done < 0 && errno != EINTR) return 128 + SIGKILL;
                if (tenths == kProcess2Seconds * 10) kill(child, SIGKILL);
                usleep(100 * 1000);
            }
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        };
        if (unshare(CLONE_NEWPID) != 0) _exit(kNoNamespace);
        fflush(nullptr);
        const pid_t init = fork();
        if (init < 0) _exit(kNoNamespace);
        if (init == 0) {
            const pid_t application = fork();
            if (application < 0) _exit(kNoNamespace);
            if (application == 0) {
                body();
                fflush(nullptr);
                _exit(0);
            }
            _exit(statusOf(application));
        }
        _exit(statusOf(init));
    });
}

class DeadWriter : public TwoProcesses {
protected:
    // The lock server runs the idle recovery program, as a stand-alone
    // server beside it would.
    DeadWriter() {
        journal = true;
        serverAlone = true;
        serverProgram = idleRecoveryProgram(dir) + "/fvls";
    }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(TwoProcesses::SetUp());
        fjmSetRecoveryDriver(fomRecoverManyLogs);
    }
    void TearDown() override {
        fjmSetRecoveryDriver(nullptr);
        TwoProcesses::TearDown();
    }

    std::string logPath() const { return dir.file("spool/fvlsrec.log"); }

    std::vector<std::string> journals() const {
        std::vector<std::string> names;
        if (DIR *d = opendir(dir.path().c_str())) {
            while (dirent *e = readdir(d)) {
                const std::string n = e->d_name;
                if (n.size() > 4 && n.compare(n.size() - 4, 4, ".JNL") == 0) names.push_back(n);
            }
            closedir(d);
        }
        return names;
    }

    uint16_t containerNamed(const char *name) {
        uint16_t oc = 0;
        fomClearSignalErr();
        const fomResult r = fomOCLookupByName(kSysDb, name, &oc);
        fomSetSignalErr();
        return r == fomSuccess ? oc : 0;
    }

    // In a child process: a session of its own, as a new process of the
    // application has (its journal is named after its own process and
    // session, and it holds none of this process's journal files).
    static void freshSession() {
        fomSessionInitParamData parameters = {64, 0};
        fcmSession *fresh = fcmSessionCreate(fcmComponentFom, &parameters, fcmComponentParamEnd);
        if (fresh == nullptr) _exit(2);
        fcmSessionCurrentSet(fresh);
    }

    // A writer in a child process, with locks or without: it opens the
    // federation for update, creates the container "killed" and is killed
    // before its commit, or, inCommit, at the write of its commit record
    // (the container's pages and catalog entries written). Its transaction
    // id, process and container, and the journal it left.
    struct Dead {
        uint32_t tid = 0, pid = 0, oc = 0;
        std::string journal;
    };
    Dead killWriter(bool locks, bool asProcess2 = false, bool inCommit = false) {
        const std::vector<std::string> before = journals();
        auto run = asProcess2 ? runAsProcess2 : fvtest::runInChild;
        const fvtest::ChildResult child = run([&] {
            // Every file the writer opens may be its journal.
            fnmFileAccessFunctions ops = LocalFs;
            ops.open = diesAtCommitRecordOpen;
            if (inCommit) fnmInstallFileSystem(fnmFsLocal, &ops, nullptr);
            freshSession();
            if (locks) {
                fomLock();
                fsmLock();
                fsmSetLockReqCtrl(30);
            } else {
                fomNoLock();
                fsmNoLock();
            }
            int32_t id = 0;
            uint32_t fd = 0;
            if (fomBeginTran(&id, 0, 0) != fomSuccess ||
                fomGetFDID(nullptr, bootFile.c_str(), &fd, fomDBModeUpdate, nullptr) !=
                    fomSuccess) {
                fprintf(stderr, "writer:\n%s", errors().c_str());
                _exit(3);
            }
            const uint16_t oc = uint16_t(fomNewOC(kSysDb, 0, 0, 0, "killed", 0));
            if (oc == 0) _exit(4);
            printf("%u %u %u\n", uint32_t(fomGetWS()->tranId), unsigned(getpid()), unsigned(oc));
            fflush(stdout);
            if (inCommit) {
                gDieAtCommitRecord = true;
                releaseObjects();
                fsmSetAllowOpenCatalogsAtCommit(1);
                fomCommitTran(0, 0);
            }
            kill(getpid(), SIGKILL);
            _exit(5);
        });
        EXPECT_TRUE(child.signaled || (child.exited && child.exitStatus == 128 + SIGKILL))
            << child.exitStatus << child.err;
        Dead d;
        EXPECT_EQ(sscanf(child.out.c_str(), "%u %u %u", &d.tid, &d.pid, &d.oc), 3) << child.out;
        for (const std::string &name : journals())
            if (std::find(before.begin(), before.end(), name) == before.end()) d.journal = name;
        return d;
    }

    // A new process that opens the federation with recovery and locks on,
    // in a transaction as an application opens it: exit 0 when the dead
    // writer's container is gone and the committed object is there.
    // It then makes a container and commits. Without locks it runs as a
    // process that uses no lock server; as process 2 of a new PID
    // namespace it first makes sure of its number (exit 7 when it has
    // another).
    fvtest::ChildResult openWithRecovery(bool locks = true, bool asProcess2 = false) {
        auto run = asProcess2 ? runAsProcess2 : fvtest::runInChild;
        return run([&] {
            if (asProcess2 && getpid() != 2) _exit(7);
            freshSession();
            if (locks) {
                fomLock();
                fsmLock();
                fsmSetLockReqCtrl(30);
            } else {
                fomNoLock();
                fsmNoLock();
            }
            int32_t id = 0;
            uint32_t fd = 0;
            if (fomBeginTran(&id, 0, 0) != fomSuccess ||
                fomRecoverLocal(nullptr, bootFile.c_str(), nullptr, nullptr) != fomSuccess ||
                fomGetFDID(nullptr, bootFile.c_str(), &fd, fomDBModeUpdate, nullptr) !=
                    fomSuccess) {
                fprintf(stderr, "open with recovery:\n%s", errors().c_str());
                _exit(3);
            }
            if (containerNamed("killed") != 0) _exit(4);
            if (!exists(object)) _exit(5);
            if (fomNewOC(kSysDb, 0, 0, 0, "after", 0) == 0) {
                fprintf(stderr, "update after the open:\n%s", errors().c_str());
                _exit(8);
            }
            releaseObjects();
            if (fomCommitTran(0, 0) != fomSuccess) _exit(6);
            // The session ends as a process's ends: its own journal, ended,
            // leaves the directory.
            fcmSession *session = fcmSessionCurrentGetFunction();
            fcmSessionCurrentSet(fcmSessionInitialGet());
            fcmSessionDestroy(session);
            _exit(0);
        });
    }

    // The status the lock server gives for the transaction id now.
    int probe(uint32_t tid) {
        const flmConnResult c = flmInitConn(lockHost.c_str());
        if (c.status != flmRcOK) return c.status;
        const int status = flmProbeTrans(tid, c.conn);
        flmCloseConn(c.conn);
        return status;
    }
};

// The dead writer's transaction is begun again at the first begin after
// the server's start, with its own id, process and partition, holding its
// partition (and the container its journal names) until an open with
// recovery rolls it back and ends it; the new transaction gets another id.
// The first server's recovery log survives the second server's start.
TEST_F(DeadWriter, IsBegunAgainWithItsOwnIdUntilAnOpenWithRecoveryEndsIt) {
    const Dead dead = killWriter(true);
    ASSERT_GE(dead.tid, 65536u);
    ASSERT_FALSE(dead.journal.empty());
    const std::string firstLog = readFile(logPath());
    ASSERT_EQ(count(firstLog, "Recovery of "), 1u) << firstLog;
    server.kill();
    ASSERT_NO_FATAL_FAILURE(startServer());
    EXPECT_EQ(readFile(logPath()), firstLog) << "the server's start rewrote the recovery log";

    ASSERT_NO_FATAL_FAILURE(beginHere());
    EXPECT_NE(uint32_t(om->tranId), dead.tid) << "a new transaction has the id of a journal";
    flmSrvrHndl *server = controller->lockServer.conn;
    const uint32_t partition = dead.tid & 0xFFFF;
    const ServerTransaction t = transactionAt(server, dead.tid);
    EXPECT_TRUE(t.known) << "the dead transaction was not begun again";
    EXPECT_EQ(t.partition, partition);
    EXPECT_EQ(t.pid, dead.pid);
    EXPECT_EQ(heldMode(server, dead.tid, flmResrcAP, om->fdNumber, partition, 0), int(flmIX));
    EXPECT_EQ(heldMode(server, dead.tid, flmResrcDB, om->fdNumber, kSysDb, dead.oc), int(flmX));
    const std::string log = readFile(logPath());
    EXPECT_EQ(log.compare(0, firstLog.size(), firstLog), 0) << log;
    EXPECT_EQ(count(log, "Recovery of "), 2u) << log;
    releaseObjects();
    ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();

    const fvtest::ChildResult opened = openWithRecovery();
    EXPECT_TRUE(opened.exited && opened.exitStatus == 0) << opened.exitStatus << opened.err;
    EXPECT_EQ(access(dir.file(dead.journal).c_str(), F_OK), -1)
        << "the dead writer's journal is left";
    EXPECT_EQ(probe(dead.tid), flmRcInvTransId) << "the dead transaction was not ended";
}

// A writer killed at the write of its commit record, after its commit
// wrote the container it made and its catalog entries: the lock server
// started again runs the installed recovery program (found beside the
// plug-in) at the first begin, which rolls the dead transaction back,
// catalog changes included, and removes its journal. The server then has
// nothing to begin again, and the begin finds the last committed state.
TEST_F(DeadWriter, TheInstalledRecoveryProgramRollsBackItsCatalogChanges) {
    const Dead dead = killWriter(true, false, true);
    ASSERT_FALSE(dead.journal.empty());
    server.kill();
    serverProgram.clear();
    ASSERT_NO_FATAL_FAILURE(startServer());

    ASSERT_NO_FATAL_FAILURE(beginHere());
    const std::string log = readFile(logPath());
    EXPECT_NE(log.find("fvlsrec: recovered\n"), std::string::npos) << log;
    EXPECT_EQ(access(dir.file(dead.journal).c_str(), F_OK), -1)
        << "the dead writer's journal is left\n"
        << log;
    // The server, started afresh, may give the dead transaction's id to
    // this one; it began nothing for the dead process.
    const ServerTransaction t = transactionAt(controller->lockServer.conn, dead.tid);
    EXPECT_TRUE(!t.known || t.pid != dead.pid) << "the dead transaction was begun again";
    EXPECT_EQ(containerNamed("killed"), 0) << "the dead writer's container is there";
    EXPECT_TRUE(exists(object));
    EXPECT_NE(fomNewOC(kSysDb, 0, 0, 0, "after", 0), 0) << errors();
    releaseObjects();
    EXPECT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
}

// A writer whose journal names no transaction of its when it is killed,
// once its transaction began at the lock server and took its locks. In its
// first transaction, killed at each operation on its journal before the
// INFO record (the journal's creation, its label, the directory's sync);
// in its second, which reuses the journal its committed first transaction
// left holding only the label of its next use, killed at that INFO record;
// and killed right after the sync of its commit record, whose write put
// the label of the journal's next use over its own, before it ended its
// transaction at the lock server. Such a journal protects no page; the
// commit holds. A new process that opens the federation with recovery and
// updates the system database gets every lock within its lock wait, and
// the lock server keeps nothing of the dead process.
TEST_F(DeadWriter, KilledWhileItsJournalNamesNoTransactionKeepsNoLock) {
    constexpr unsigned kStuckSeconds = 20;
    int made = 0;
    // The writer's pid, or 0 when it was not killed; kReachedInfo ends a
    // series of kills.
    auto runWriter = [&](int transactions, long dieAt, bool afterCommit, int *reachedInfo) {
        const fvtest::ChildResult killed = fvtest::runInChild([&] {
            printf("%u\n", unsigned(getpid()));
            fflush(stdout);
            fnmFileAccessFunctions ops = LocalFs;
            ops.open = diesInItsJournalOpen;
            fnmInstallFileSystem(fnmFsLocal, &ops, nullptr);
            freshSession();
            fomLock();
            fsmLock();
            fsmSetLockReqCtrl(5);
            for (int t = 1; t <= transactions; ++t) {
                if (t == transactions) {
                    gDieAtJournalOp = dieAt;
                    gDieAfterCommitSync = afterCommit;
                }
                int32_t id = 0;
                uint32_t fd = 0;
                if (fomBeginTran(&id, 0, 0) != fomSuccess ||
                    fomGetFDID(nullptr, bootFile.c_str(), &fd, fomDBModeUpdate, nullptr) !=
                        fomSuccess ||
                    create().oc == 0)
                    _exit(3);
                releaseObjects();
                fsmSetAllowOpenCatalogsAtCommit(1);
                if (fomCommitTran(0, 0) != fomSuccess) _exit(6);
            }
            _exit(5);
        });
        *reachedInfo = killed.exited && killed.exitStatus == kReachedInfo;
        if (*reachedInfo) return 0u;
        EXPECT_TRUE(killed.signaled) << fvtest::describeChildEnd(killed) << "\n" << killed.err;
        unsigned pid = 0;
        EXPECT_EQ(sscanf(killed.out.c_str(), "%u", &pid), 1) << killed.out;
        return killed.signaled ? pid : 0u;
    };
    auto expectNothingKept = [&](unsigned pid) {
        ++made;
        const fvtest::ChildResult opened = fvtest::runInChild([&] {
            alarm(kStuckSeconds);
            freshSession();
            fomLock();
            fsmLock();
            fsmSetLockReqCtrl(5);
            int32_t id = 0;
            uint32_t fd = 0;
            if (fomBeginTran(&id, 0, 0) != fomSuccess ||
                fomRecoverLocal(nullptr, bootFile.c_str(), nullptr, nullptr) != fomSuccess ||
                fomGetFDID(nullptr, bootFile.c_str(), &fd, fomDBModeUpdate, nullptr) !=
                    fomSuccess ||
                fomNewOC(kSysDb, 0, 0, 0, ("after" + std::to_string(made)).c_str(), 0) == 0) {
                fprintf(stderr, "open with recovery:\n%s", errors().c_str());
                _exit(3);
            }
            releaseObjects();
            if (fomCommitTran(0, 0) != fomSuccess) _exit(6);
            fcmSession *session = fcmSessionCurrentGetFunction();
            fcmSessionCurrentSet(fcmSessionInitialGet());
            fcmSessionDestroy(session);
            _exit(0);
        });
        EXPECT_TRUE(opened.exited && opened.exitStatus == 0)
            << fvtest::describeChildEnd(opened) << " (SIGALRM: it waited on a lock for ever)\n"
            << opened.err;
        const flmConnResult c = flmInitConn(lockHost.c_str());
        ASSERT_EQ(c.status, flmRcOK);
        flmRsrcOwnersArg every = {0};
        const flmRsrcOwnerLst *owners = flmGetTransInfo(&every, c.conn);
        ASSERT_NE(owners, nullptr);
        for (uint32_t i = 0; i < owners->count; ++i)
            EXPECT_NE(owners->entries[i].word16, pid)
                << "the lock server keeps transaction " << owners->entries[i].word0
                << " of the dead writer";
        flmCloseConn(c.conn);
    };

    for (const int transactions : {1, 2}) {
        for (long at = 1;; ++at) {
            SCOPED_TRACE("transaction " + std::to_string(transactions) +
                         ", killed before journal operation " + std::to_string(at));
            int reachedInfo = 0;
            const unsigned pid = runWriter(transactions, at, false, &reachedInfo);
            if (reachedInfo) {
                EXPECT_GT(at, 1) << "the writer was killed at no operation before its INFO record";
                break;
            }
            ASSERT_NE(pid, 0u);
            expectNothingKept(pid);
            if (HasFailure()) return;
        }
    }
    SCOPED_TRACE("killed after its commit record's sync");
    int reachedInfo = 0;
    const unsigned pid = runWriter(1, 0, true, &reachedInfo);
    ASSERT_NE(pid, 0u);
    expectNothingKept(pid);
}

// A writer without locks, killed before any lock server runs: its journal
// names no transaction of a lock server, so the reclaim begins nothing for
// it and the federation can be taken exclusively (as creating a federated
// database takes it). An open with recovery then rolls the journal back.
TEST_F(DeadWriter, WithoutLocksItsJournalGivesTheServerNothingToReclaim) {
    server.kill();
    const Dead dead = killWriter(false);
    ASSERT_EQ(dead.tid, uint32_t(fsmNoLockTranId));
    ASSERT_FALSE(dead.journal.empty());
    ASSERT_NO_FATAL_FAILURE(startServer());

    ASSERT_NO_FATAL_FAILURE(beginHere());
    EXPECT_FALSE(transactionAt(controller->lockServer.conn, dead.tid).known)
        << "the server took locks for a transaction without locks";
    fsmSetLockReqCtrl(0);
    EXPECT_EQ(fomLockFDDirect(fomLockX, controller), fomSuccess) << errors();
    releaseObjects();
    ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();

    const fvtest::ChildResult opened = openWithRecovery();
    EXPECT_TRUE(opened.exited && opened.exitStatus == 0) << opened.exitStatus << opened.err;
    EXPECT_EQ(access(dir.file(dead.journal).c_str(), F_OK), -1)
        << "the dead writer's journal is left";
}

// A writer killed in a container and the application restarted in a new
// one: both are process 2 of their PID namespace, so the journal the dead
// writer left names the number of the process that opens the federation
// with recovery, and is named as that process's own journal would be. Its
// owner lock, not the number, tells that its writer is gone: the open
// rolls the dead transaction back (and ends it at the lock server when
// there is one), and the restarted process updates the federation.
class ProcessNumberReused : public DeadWriter, public ::testing::WithParamInterface<bool> {};

TEST_P(ProcessNumberReused, TheRestartedProcessRollsItsPredecessorsTransactionBack) {
    const bool locks = GetParam();
    const fvtest::ChildResult trial = runAsProcess2([] { _exit(getpid() == 2 ? 0 : 1); });
    if (!trial.exited || trial.exitStatus != 0)
        GTEST_SKIP() << "no new PID namespace here (status " << trial.exitStatus << ")";
    if (!locks) server.kill();
    const Dead dead = killWriter(locks, true);
    ASSERT_EQ(dead.pid, 2u);
    ASSERT_NE(dead.oc, 0u);
    ASSERT_FALSE(dead.journal.empty());

    const fvtest::ChildResult opened = openWithRecovery(locks, true);
    EXPECT_TRUE(opened.exited && opened.exitStatus == 0) << opened.exitStatus << opened.err;
    EXPECT_EQ(access(dir.file(dead.journal).c_str(), F_OK), -1)
        << "the dead writer's journal is left";
    if (locks) {
        EXPECT_EQ(probe(dead.tid), flmRcInvTransId) << "the dead transaction was not ended";
    }
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutLockServer, ProcessNumberReused, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &p) {
                             return p.param ? std::string("LockServer") : std::string("NoLocks");
                         });

}  // namespace
