// Automatic recovery end to end: a process dies (SIGKILL) inside the commit
// of an update transaction at the lock server, after its pages reached the
// database file and before the commit record reached the journal. The lock
// server, the real plug-in in a process of its own, goes down too and is
// started again, knowing nothing of the dead transaction. The next
// transaction that begins on the federation makes it run the recovery
// program (tools/fvlsrec, found beside the plug-in, with nothing of it on
// the search path), which rolls the dead transaction back on disk and
// removes its journal; the reclaim then
// finds no journal to take locks for, and the new transaction takes the
// container the dead one held in update mode and reads the objects as they
// were. The recovery log shows the run. (The rollback restores what the
// transaction changed, not every byte: the file keeps the page it grew by
// and the slots it added, freed.)
//
// A running lock server recovers a federation once, before its first
// transaction: a dead client's locks at a server that keeps running stay
// until the transaction is recovered by an administration program.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "doubles.h"
#include "error_recorder.h"
#include "fileaccess/fnm_host.h"
#include "fileaccess/fnm_local.h"
#include "fvtest.h"
#include "index/fim_session.h"
#include "ipls_server.h"
#include "names/fns.h"
#include "platform/fcm.h"
#include "platform/feh.h"
#include "seams.h"
#include "storage/startup/fsm.h"
#include "storage/cache/fsm_cache.h"
#include "storage/containers/fsm_cont.h"
#include "storage/containers/fsm_file.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/pages/fsm_large.h"
#include "storage/objects/fsm_obj.h"
#include "storage/containers/fsm_ocset.h"
#include "storage/base/fsm_session.h"
#include "storage/pages/fsm_shadow.h"
#include "transactions/flm.h"
#include "transactions/fsm_lock.h"
#include "transactions/fsm_logfmt.h"
#include "transactions/fsm_tran.h"

namespace {

constexpr uint32_t kFd = 7;
// A partition other than 65535, the one a lock server reads in a request
// without a partition: every lock the storage manager takes on the
// partition's unreplicated files must name the partition its transaction
// was begun in, or the server in the other process refuses it (18).
constexpr uint32_t kPartition = 1;
constexpr uint16_t kDb = 12;
constexpr uint32_t kOc = 3;
constexpr int kObjects = 12;
constexpr int kObjectSize = 200;

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// ---- The dying process's file seam: it stops before its commit record ----------------

struct StallPlan {
    std::string journal;  // the journal whose commit record is never written
    int pipe = -1;        // told 'W' once the process has stopped there
};
StallPlan &stall() {
    static StallPlan p;
    return p;
}

class StallFile : public fnmFileUnix {
public:
    std::string path;
    int write(const fnmFileOffset &offset, const char *buffer, unsigned length) override {
        if (path == stall().journal && length >= fsmLogHeaderSize &&
            uint8_t(buffer[fsmLogHeaderSize - 1]) == FSM_LOG_ECOM) {
            const char w = 'W';
            if (::write(stall().pipe, &w, 1) != 1) _exit(91);
            for (;;) pause();  // the parent kills the process here
        }
        return fnmFileUnix::write(offset, buffer, length);
    }
};

fnmFileBase *stallOpen(const char *, const char *path, int flags, unsigned mode, unsigned,
                       fvpViewId *, fnmError &error) {
    StallFile *file = fvtest::openLocalFileAs<StallFile>(path, flags, mode, error);
    if (file != nullptr) file->path = path;
    return file;
}

// ---- Sessions -------------------------------------------------------------------------

// A session with the storage manager started for the federation: at its
// lock server, or in no-lock mode.
class Session {
public:
    Session(const std::string &boot, bool locks) {
        fehProcessInit();
        flmProcessInit();
        fsmProcessInit();
        fimProcessInit();
        session_ = fcmSessionCreate(fcmComponentParamEnd);
        fcmSessionCurrentSet(session_);
        if (!locks) fsmNoLock();
        recorder_.reset(new fvtest::ErrorRecorder);
        fvdouble::resetFom();
        ok = fsmInit(0, 32, 0, 8192, int(kFd), boot.c_str()) == fsmOK;
        static const fsmCacheWriters writers = {fsmWritePage, fsmWriteLgVictim, nullptr};
        fsmSetCacheWriters(&writers);
        ws = fsmGetWS();
    }
    ~Session() {
        if (ws != nullptr && ws->ocHash != nullptr) {
            for (unsigned c = 0; c < fsmOcHashChains; c++)
                while (xfsmOc *p = ws->ocHash->chains[c]) fsmFreeOcHash(p);
            ws->closedHead = ws->closedTail = nullptr;
        }
        recorder_.reset();
        fcmSessionCurrentSet(fcmSessionInitialGet());
        fcmSessionDestroy(session_);
    }
    std::string messages() const {
        std::string all;
        for (const auto &e : recorder_->entries())
            all += std::to_string(e.number) + " " + e.text + "\n";
        return all;
    }
    bool ok = false;
    fsmSessionData *ws = nullptr;

private:
    fcmSession *session_ = nullptr;
    std::unique_ptr<fvtest::ErrorRecorder> recorder_;
};

// The bytes of object i in the base state (v 0) and as the dead transaction
// writes them (v 1).
std::vector<uint8_t> content(int i, int v) {
    std::vector<uint8_t> b(kObjectSize);
    for (int k = 0; k < kObjectSize; k++)
        b[size_t(k)] = uint8_t(v == 0 ? i * 7 + k : 0xA5 ^ (i + k));
    return b;
}

// A process of the test: killed (and reaped) when the test ends early.
struct Child {
    pid_t pid = -1;
    void kill() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        int status;
        waitpid(pid, &status, 0);
        pid = -1;
    }
    ~Child() { kill(); }
};

class AutoRecoveryEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *d : {"jnl", "spool1", "spool2"})
            ASSERT_EQ(mkdir(dir.file(d).c_str(), 0755), 0);
        boot = dir.file("fed.boot");
        sys = dir.file("sys.fv");
        db = dir.file("db.fv");
        port = fvtest::freeLoopbackPort();
        lockHost = std::string(fnmLocalHostName()) + ":" + std::to_string(port);
        fnsProcessInit();
        ASSERT_EQ(fnsSetLfdInfo(lockHost.c_str(), "", sys.c_str(), "", dir.file("jnl").c_str(),
                                long(kFd), long(kPartition), 8192, nullptr, boot.c_str(),
                                fnsKindBootFile),
                  fnsOk);
    }

    std::string journal(const char *name) const { return dir.file("jnl") + "/" + name; }

    // Begins a storage transaction on the partition and opens the system
    // database and the database for update.
    fsmFileDesc *beginAndOpen(const char *journalName, bool locks, uint32_t *tid) {
        fsmControlDesc *c = nullptr;
        if (fsmBeginTran(tid, &c, kPartition, locks ? lockHost.c_str() : "", "",
                         journal(journalName).c_str(), 2, 0) != fsmOK)
            return nullptr;
        if (fsmOpenFile("", sys.c_str(), fsmOpenUpdate, c, kPartition) == nullptr) return nullptr;
        return fsmOpenFile("", db.c_str(), fsmOpenUpdate, c, kDb);
    }

    // The base state: the partition's system database and a database with
    // one container of kObjects objects, committed without a lock server.
    void makeBase() {
        Session s(boot, false);
        ASSERT_TRUE(s.ok);
        uint32_t tid = 0;
        fsmControlDesc *c = nullptr;
        ASSERT_EQ(fsmBeginTran(&tid, &c, kPartition, "", "", journal("base.JNL").c_str(), 2, 0),
                  fsmOK);
        // The system database is made as an ordinary database (FD
        // timestamp 0): one of the partition would take its first
        // timestamp from itself.
        c->lfdId = 2;
        ASSERT_NE(fsmCreateFileAndReplica(kPartition, "", sys.c_str(), c, 1, 0), nullptr)
            << s.messages();
        c->lfdId = kPartition;
        fsmFileDesc *fd = fsmCreateFileAndReplica(kDb, "", db.c_str(), c, 1, 0);
        ASSERT_NE(fd, nullptr) << s.messages();
        ASSERT_EQ(fsmCreateOc(fd, kOc, kDb, kOc, 4, 4, 0, 1, 0, 3), fsmOK) << s.messages();
        for (int i = 0; i < kObjects; i++) {
            std::vector<uint8_t> data = content(i, 0);
            fsmHandle h{};
            ASSERT_EQ(fsmCreateVar(1, data.data(), kObjectSize, &h, kDb | (kOc << 16), 0, 0, 1,
                                   s.ws),
                      fsmOK);
            fsmOID o{};
            fsmHanFillOid(&h, &o);
            ASSERT_EQ(fsmCloseVar(&h, 1, s.ws), fsmOK);
            oids.push_back(o);
        }
        ASSERT_EQ(fsmCommitTran(tid), fsmOK) << s.messages();
    }

    // The lock server in a process of its own, its files in spool; its
    // search path holds no recovery program.
    void startServer(Child *server, const std::string &spool) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        server->pid = fork();
        ASSERT_GE(server->pid, 0);
        if (server->pid == 0) {
            close(ready[0]);
            setenv("PATH", dir.path().c_str(), 1);
            setenv("FVLSREC_TEST_NO_WAIT", "1", 1);
            fvtest::ScopedInProcessLockServer s(boot, port, spool);
            const char answer = s.started() ? 'R' : 'F';
            if (::write(ready[1], &answer, 1) != 1) _exit(1);
            for (;;) pause();
        }
        close(ready[1]);
        char answer = 0;
        ASSERT_EQ(read(ready[0], &answer, 1), 1);
        close(ready[0]);
        ASSERT_EQ(answer, 'R') << "the lock server did not start";
    }

    // The dying process: updates every object of the container at the lock
    // server and commits; stops before its commit record and tells the
    // parent, which kills it.
    void runDyingTransaction(Child *dying) {
        int stopped[2];
        ASSERT_EQ(pipe(stopped), 0);
        dying->pid = fork();
        ASSERT_GE(dying->pid, 0);
        if (dying->pid == 0) {
            close(stopped[0]);
            stall().journal = journal("dying.JNL");
            stall().pipe = stopped[1];
            fvtest::ScopedFileSystem seam(fnmFsLocal, [] {
                fnmFileAccessFunctions ops = LocalFs;
                ops.open = stallOpen;
                return ops;
            }());
            Session s(boot, true);
            auto die = [&s](int code) {
                fprintf(stderr, "dying transaction failed (%d):\n%s", code, s.messages().c_str());
                _exit(code);
            };
            if (!s.ok) die(70);
            uint32_t tid = 0;
            fsmFileDesc *fd = beginAndOpen("dying.JNL", true, &tid);
            if (fd == nullptr || fsmOpenOc(kOc, fd, fsmOcUpdate) != fsmOK) die(71);
            for (int i = 0; i < kObjects; i++) {
                fsmHandle h{};
                uint8_t type;
                if (fsmOpenVar(&oids[size_t(i)], fsmObjUpdate, &h, &type, 1, 0, s.ws) != fsmOK)
                    die(72);
                std::vector<uint8_t> data = content(i, 1);
                memcpy(h.pObject, data.data(), data.size());
                if (fsmCloseVar(&h, 1, s.ws) != fsmOK) die(73);
            }
            fsmCommitTran(tid);
            die(74);  // the commit was to stop before its record
        }
        close(stopped[1]);
        char message[1] = {};
        const ssize_t n = read(stopped[0], message, sizeof message);
        close(stopped[0]);
        if (n != ssize_t(sizeof message)) {
            int status = 0;
            waitpid(dying->pid, &status, 0);
            dying->pid = -1;
            FAIL() << "the dying transaction ended before its commit record, status " << status;
        }
        ASSERT_EQ(message[0], 'W');
    }

    fvtest::TempDir dir;
    std::string boot, sys, db, lockHost;
    uint16_t port = 0;
    std::vector<fsmOID> oids;
};

TEST_F(AutoRecoveryEndToEnd, DeadTransactionIsRolledBackAndHoldsNothingAtTheNextBegin) {
    ASSERT_NO_FATAL_FAILURE(makeBase());
    const std::string before = readFile(db);
    ASSERT_FALSE(before.empty());

    Child server, dying;
    ASSERT_NO_FATAL_FAILURE(startServer(&server, dir.file("spool1")));
    ASSERT_NO_FATAL_FAILURE(runDyingTransaction(&dying));
    // Its pages are in the database file, its journal has no commit record.
    EXPECT_TRUE(readFile(db) != before) << "the dead transaction wrote nothing to the file";
    ASSERT_TRUE(exists(journal("dying.JNL")));
    dying.kill();
    server.kill();
    ASSERT_NO_FATAL_FAILURE(startServer(&server, dir.file("spool2")));

    // The next begin on the federation runs the recovery first.
    const std::string logPath = dir.file("spool2/fvlsrec.log");
    Session s(boot, true);
    ASSERT_TRUE(s.ok);
    uint32_t tid = 0;
    fsmControlDesc *c = nullptr;
    ASSERT_EQ(fsmBeginTran(&tid, &c, kPartition, lockHost.c_str(), "", journal("next.JNL").c_str(),
                           2, 0),
              fsmOK)
        << s.messages() << readFile(logPath);
    const std::string log = readFile(logPath);
    EXPECT_NE(log.find("Recovery of " + boot), std::string::npos) << log;
    EXPECT_NE(log.find("fvlsrec: recovered\n"), std::string::npos) << log;
    EXPECT_FALSE(exists(journal("dying.JNL"))) << log;
    EXPECT_FALSE(exists(journal("fvrecvr.LCK")));

    // The new transaction takes the container in update mode and reads the
    // objects as they were; the container check is clean.
    ASSERT_NE(fsmOpenFile("", sys.c_str(), fsmOpenUpdate, c, kPartition), nullptr) << s.messages();
    fsmFileDesc *fd = fsmOpenFile("", db.c_str(), fsmOpenUpdate, c, kDb);
    ASSERT_NE(fd, nullptr) << s.messages();
    ASSERT_EQ(fsmOpenOc(kOc, fd, fsmOcUpdate), fsmOK) << s.messages();
    for (int i = 0; i < kObjects; i++) {
        fsmHandle h{};
        uint8_t type;
        ASSERT_EQ(fsmOpenVar(&oids[size_t(i)], fsmObjRead, &h, &type, 1, 0, s.ws), fsmOK)
            << s.messages();
        ASSERT_EQ(fsmHanObjSize(&h), kObjectSize);
        const auto *p = static_cast<const uint8_t *>(h.pObject);
        EXPECT_EQ(std::vector<uint8_t>(p, p + kObjectSize), content(i, 0)) << "object " << i;
        fsmCloseVar(&h, 1, s.ws);
    }
    s.ws->checkOc = 1;
    EXPECT_TRUE(fsmCheckOc(fsmFindOcHash(kDb, kOc)));
    s.ws->checkOc = 0;
    EXPECT_EQ(fsmCommitTran(tid), fsmOK) << s.messages();
}

}  // namespace
