// The journal manager on journals laid down in a test directory: which
// directory entries are journals, the recovery lock and its refusals,
// recovery of a live process's transaction, and the resources a journal
// names for a lock server's reclaim.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fileaccess/fnm_host.h"
#include "fileaccess/fnm_owner.h"
#include "diz_peer.h"
#include "messaging/fnm_transport.h"
#include "journal_support.h"
#include "short_journals.h"
#include "transactions/fjm.h"

namespace {

class JournalManager : public jtest::JournalSession {
protected:
    void SetUp() override {
        JournalSession::SetUp();
        c = primary(1, "fv_a.JNL");
        ASSERT_NE(c, nullptr);
        begin(c, 0x10001);
    }
    // The journals a whole scan of the test directory lists, by file name.
    std::vector<std::string> scanned(uint32_t fdNumber = 0) {
        std::vector<std::string> names;
        fjmJnlEntry *e = nullptr;
        int rc;
        while ((rc = fjmScanJnl(&e, "", dir.path().c_str(), fdNumber)) == fjmOK)
            names.push_back(e->path + dir.path().size() + 1);
        EXPECT_EQ(rc, fjmEnd);
        return names;
    }
    std::string lockFile() const { return path("fvrecvr.LCK"); }
    bool exists(const std::string &p) const { return access(p.c_str(), F_OK) == 0; }

    fsmControlDesc *c = nullptr;
};

// Only names of at least five characters ending in ".JNL" are journals,
// whatever the file holds; the federation number filters.
TEST_F(JournalManager, ScanListsOnlyJournalNames) {
    const std::vector<uint8_t> bytes = jtest::fileBytes(path("fv_a.JNL"));
    ASSERT_FALSE(bytes.empty());
    for (const char *other : {".JNL", "x.jnl", "x.JNL.bak", "b.JNL"})
        jtest::writeFile(path(other), bytes);
    std::vector<std::string> names = scanned();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"b.JNL", "fv_a.JNL"}));
    EXPECT_TRUE(scanned(4).empty());  // the journals are of federation 3
    EXPECT_EQ(scanned(3).size(), 2u);
}

// Journals left by processes that died creating them are passed over
// without a message, and the whole journal beside them is still listed;
// recovering one of them by name has nothing to do (2001), and takes no
// recovery lock.
TEST_F(JournalManager, JournalsCutShortWhileCreatedAreSkippedSilently) {
    std::vector<std::string> expected = {"fv_a.JNL"};
    for (const fvtest::ShortJournal &j : fvtest::shortJournals(1, 0x20001, 3)) {
        std::string name = std::string("short ") + j.name + ".JNL";
        for (char &ch : name)
            if (ch == ' ') ch = '_';
        jtest::writeFile(path(name), j.bytes);
        clearSignalled();
        EXPECT_EQ(fjmRecoverTrans("", path(name).c_str(), 0x20001, 1, "", "otherhost.invalid", 1, 0,
                                  nullptr, 0),
                  fjmEnd)
            << j.name;
        EXPECT_TRUE(numbers().empty()) << j.name;
        EXPECT_FALSE(exists(lockFile()));
    }
    clearSignalled();
    EXPECT_EQ(scanned(), expected);
    EXPECT_TRUE(numbers().empty());
}

// A scan lists the journal's information; a scan abandoned half-way starts
// again from the beginning.
TEST_F(JournalManager, ScanEntryAndAbandonedScan) {
    fjmJnlEntry *e = nullptr;
    ASSERT_EQ(fjmScanJnl(&e, "", dir.path().c_str(), 0), fjmOK);
    EXPECT_EQ(e->tid, 0x10001u);
    EXPECT_EQ(e->pid, 4242u);
    EXPECT_EQ(e->uid, 1000u);
    EXPECT_EQ(e->fdNumber, 3u);
    EXPECT_STREQ(e->transHost, "host1");
    EXPECT_EQ(e->committed, 0u);
    fjmEndScan();
    EXPECT_EQ(scanned().size(), 1u);
    EXPECT_EQ(fjmScanJnl(&e, "", dir.file("missing").c_str(), 0), fjmFailure);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{3603});
}

// The lock file holds one line naming the recovery; a second taker is
// refused with 3609 and the file stays; releasing a lock not set is 3610.
TEST_F(JournalManager, RecoveryLockExcludesASecondRecovery) {
    ASSERT_EQ(fjmTakeRecoveryLock("", dir.path().c_str(), 77), fjmOK);
    const std::vector<uint8_t> line = jtest::fileBytes(lockFile());
    const std::string text(line.begin(), line.end());
    EXPECT_EQ(text.rfind("Ferravantis/DB recovery in progress for transaction 77 by user ", 0), 0u)
        << text;
    EXPECT_NE(text.find(" from process " + std::to_string(getpid()) + " on host "),
              std::string::npos);
    EXPECT_EQ(text.back(), '\n');

    EXPECT_EQ(fjmTakeRecoveryLock("", dir.path().c_str(), 78), fjmFailure);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{3609});
    EXPECT_EQ(jtest::fileBytes(lockFile()), line);

    clearSignalled();
    EXPECT_EQ(fjmReleaseRecoveryLock("", dir.path().c_str()), fjmOK);
    EXPECT_FALSE(exists(lockFile()));
    EXPECT_EQ(fjmReleaseRecoveryLock("", dir.path().c_str()), fjmEnd);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{3610});
}

// A transaction of this host whose process runs is not recovered unless
// forced; another host's is not checked. Past that check a recovery in
// progress (the lock file) refuses with 3609, leaving file and journal.
TEST_F(JournalManager, RecoveringALiveProcessIsRefusedUnlessForced) {
    const std::string journal = path("fv_a.JNL");
    const std::vector<uint8_t> before = jtest::fileBytes(journal);
    const uint32_t self = uint32_t(getpid());
    EXPECT_EQ(fjmRecoverTrans("", journal.c_str(), 0x10001, 1, "", fnmLocalHostName(), self, 0,
                              nullptr, 0),
              fjmFailure);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{3607});

    ASSERT_EQ(fjmTakeRecoveryLock("", dir.path().c_str(), 1), fjmOK);
    struct Case {
        const char *name, *host;
        int force;
    } cases[] = {{"forced", fnmLocalHostName(), 1}, {"another host", "otherhost.invalid", 0}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        clearSignalled();
        EXPECT_EQ(fjmRecoverTrans("", journal.c_str(), 0x10001, 1, "", k.host, self, k.force,
                                  nullptr, 0),
                  fjmFailure);
        EXPECT_EQ(numbers(), std::vector<uint32_t>{3609});
        EXPECT_TRUE(exists(lockFile()));
        EXPECT_EQ(jtest::fileBytes(journal), before);
    }
    EXPECT_EQ(fjmReleaseRecoveryLock("", dir.path().c_str()), fjmOK);
}

// The reclaim reports a container record's container and a database-file
// record's database when an image lies in the partition asked for (or for
// partition 0), and stops at the first refusal.
TEST_F(JournalManager, ReclaimReportsTheResourcesAJournalNames) {
    fsmLogReplName image{const_cast<char *>("sys"), const_cast<char *>("f.DB"), 1, 1,
                         const_cast<char *>("lockhost")};
    fsmLogReplName *images[] = {&image};
    fsmLogRecord coc{};
    coc.oc.db = 7;
    coc.oc.oc = 9;
    coc.oc.physDb = 7;
    coc.oc.physOc = 9;
    coc.oc.name = const_cast<char *>("");
    coc.oc.replList = fsmLogReplList{0, nullptr, 1, images};
    append(FSM_LOG_BEOT);
    append(FSM_LOG_COC, coc);
    fsmLogRecord file{};
    file.dbRepFile.dbId = 8;
    file.dbRepFile.replList = fsmLogReplList{0, nullptr, 1, images};
    append(FSM_LOG_CREATE_DBREP_FILE, file);

    static std::vector<std::vector<uint32_t>> seen;
    static bool refuse;
    fjmLockFunc record = [](uint32_t level, uint32_t id1, uint32_t id2) {
        seen.push_back({level, id1, id2});
        return refuse ? 0 : 1;
    };
    const std::string journal = path("fv_a.JNL");
    for (uint32_t partition : {1u, 0u}) {
        seen.clear();
        refuse = false;
        EXPECT_EQ(fsmLogLockReclaim("", journal.c_str(), partition, record), fsmLogEndOfJournal);
        EXPECT_EQ(seen, (std::vector<std::vector<uint32_t>>{{2, 7, 9}, {1, 8, 0}}));
    }
    seen.clear();
    EXPECT_EQ(fsmLogLockReclaim("", journal.c_str(), 2, record), fsmLogEndOfJournal);
    EXPECT_TRUE(seen.empty());
    refuse = true;
    EXPECT_EQ(fsmLogLockReclaim("", journal.c_str(), 1, record), fsmFailure);
    EXPECT_EQ(seen.size(), 1u);
}

}  // namespace

namespace {

// A process of the test that holds what hold takes until it is killed.
class Holder {
public:
    explicit Holder(const std::function<bool()> &hold) {
        int ready[2];
        if (pipe(ready) != 0) return;
        fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            const char answer = hold() ? 'H' : 'F';
            if (write(ready[1], &answer, 1) != 1) _exit(1);
            for (;;) pause();
        }
        close(ready[1]);
        char answer = 0;
        held_ = read(ready[0], &answer, 1) == 1 && answer == 'H';
        close(ready[0]);
    }
    ~Holder() { kill(); }
    bool held() const { return held_; }
    pid_t pid() const { return pid_; }
    // Kills the process (SIGKILL) and reaps it.
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool held_ = false;
};

// A process number that belonged to a process now gone.
uint32_t deadProcess() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return uint32_t(child);
}

// Whether a transaction of this host is live is told by its journal's owner
// lock, never by the process number: a journal an open file holds (this
// session's, another of this process's, or another process's) is live
// whatever number it names; one
// no file holds is recovered though its number is a live process's (a
// number reused: here this process's own).
TEST_F(JournalManager, TheJournalsOwnerLockNotItsProcessNumberTellsALiveTransaction) {
    append(FSM_LOG_BEOT);
    const std::string journal = path("fv_a.JNL");
    const std::vector<uint8_t> before = jtest::fileBytes(journal);
    auto recover = [&](uint32_t pid) {
        clearSignalled();
        return fjmRecoverTrans("", journal.c_str(), 0x10001, 1, "", fnmLocalHostName(), pid, 0,
                               nullptr, 0);
    };

    // Held by this session, which writes it; still when the session has
    // closed it without ending it (as an abort that cannot end it leaves
    // it), until the session lets go of it (as its end does).
    EXPECT_EQ(recover(deadProcess()), fjmFailure);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{3607});
    ASSERT_EQ(fsmLogClose(desc()), fsmOK);
    EXPECT_EQ(recover(deadProcess()), fjmFailure);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{3607});
    fsmClearLogList();

    // Held by another open file of this process (as another session's
    // journal cache holds it).
    int sameProcess = -1;
    ASSERT_EQ(fnmOwnerLock("", journal.c_str(), 0, 0, &sameProcess, nullptr), fnmOwnerTaken);
    EXPECT_EQ(recover(deadProcess()), fjmFailure);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{3607});
    EXPECT_EQ(jtest::fileBytes(journal), before);
    fnmOwnerUnlock(sameProcess);

    // Held by another process.
    {
        const std::string name = journal;
        Holder other([name] {
            int lock = -1;
            return fnmOwnerLock("", name.c_str(), 0, 0, &lock, nullptr) == fnmOwnerTaken;
        });
        ASSERT_TRUE(other.held());
        EXPECT_EQ(recover(deadProcess()), fjmFailure);
        EXPECT_EQ(numbers(), std::vector<uint32_t>{3607});
        EXPECT_EQ(jtest::fileBytes(journal), before);
    }

    // Held by nobody, its number alive: its process is gone all the same.
    EXPECT_EQ(recover(uint32_t(getpid())), fjmOK) << ::testing::PrintToString(numbers());
    EXPECT_FALSE(exists(lockFile()));
}

// A recovery killed while it holds the lock leaves the lock file behind,
// but not the lock: the next recovery takes it over with warning 3617
// naming the line the file held. A recovery that lives keeps the lock: a
// second one is refused (3609) and the file is left as it is. A file left
// empty (killed before its line was written) is taken over too.
TEST_F(JournalManager, RecoveryLockOfADeadRecoveryIsTakenOverAndALiveOneStands) {
    const std::string directory = dir.path();
    {
        Holder live([directory] { return fjmTakeRecoveryLock("", directory.c_str(), 5) == fjmOK; });
        ASSERT_TRUE(live.held());
        const std::vector<uint8_t> line = jtest::fileBytes(lockFile());
        EXPECT_EQ(fjmTakeRecoveryLock("", directory.c_str(), 6), fjmFailure);
        EXPECT_EQ(numbers(), std::vector<uint32_t>{3609});
        EXPECT_EQ(jtest::fileBytes(lockFile()), line);

        const std::string holder = " from process " + std::to_string(live.pid()) + " ";
        live.kill();
        ASSERT_TRUE(exists(lockFile()));
        clearSignalled();
        ASSERT_EQ(fjmTakeRecoveryLock("", directory.c_str(), 7), fjmOK);
        ASSERT_EQ(numbers(), std::vector<uint32_t>{3617});
        EXPECT_NE(signalled()[0].text.find("fvrecvr.LCK"), std::string::npos);
        EXPECT_NE(signalled()[0].text.find(holder), std::string::npos) << signalled()[0].text;
        const std::vector<uint8_t> now = jtest::fileBytes(lockFile());
        EXPECT_NE(std::string(now.begin(), now.end()).find(" transaction 7 "), std::string::npos);
        EXPECT_EQ(fjmReleaseRecoveryLock("", directory.c_str()), fjmOK);
        EXPECT_FALSE(exists(lockFile()));
    }
    jtest::writeFile(lockFile(), {});
    clearSignalled();
    ASSERT_EQ(fjmTakeRecoveryLock("", directory.c_str(), 8), fjmOK);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{3617});
    EXPECT_EQ(fjmReleaseRecoveryLock("", directory.c_str()), fjmOK);
}

// A dead process's journal with nothing to undo is recovered through the
// storage-level driver; the lock file is gone afterwards. (Its writer, this
// session, has let go of it, as a dead process has.)
TEST_F(JournalManager, DeadProcessJournalIsRecoveredAndTheLockReleased) {
    append(FSM_LOG_BEOT);
    ASSERT_EQ(fsmLogClose(desc()), fsmOK);
    fsmClearLogList();
    const std::string journal = path("fv_a.JNL");
    EXPECT_EQ(fjmRecoverTrans("", journal.c_str(), 0x10001, 1, "", fnmLocalHostName(),
                              deadProcess(), 0, nullptr, 0),
              fjmOK)
        << ::testing::PrintToString(numbers());
    EXPECT_FALSE(exists(lockFile()));
}

// An update transaction's recovery asks the data server of the journal's
// host to drop what it holds for the dead process, once, naming the dead
// process's host and number; without a data server recovery goes on as
// before.
TEST_F(JournalManager, DeadProcessRecoveryAsksTheJournalHostsDataServerToPurge) {
    append(FSM_LOG_BEOT);
    ASSERT_EQ(fsmLogClose(desc()), fsmOK);
    fsmClearLogList();
    const std::string journal = path("fv_a.JNL");
    const std::vector<uint8_t> bytes = jtest::fileBytes(journal);
    // The data server listens where the local host name leads.
    struct hostent *local = gethostbyname(fnmLocalHostName());
    ASSERT_NE(local, nullptr);
    char address[INET_ADDRSTRLEN];
    ASSERT_NE(inet_ntop(AF_INET, local->h_addr_list[0], address, sizeof address), nullptr);
    for (bool serverRuns : {true, false}) {
        jtest::writeFile(journal, bytes);
        std::unique_ptr<fvtest::DizServerPeer> peer(new fvtest::DizServerPeer(
            fvtest::defaultDizAnswer, address));
        const uint16_t port = peer->port();
        if (!serverRuns) peer.reset();
        fnmSetDizPort(port);
        const uint32_t dead = deadProcess();
        EXPECT_EQ(fjmRecoverTrans(fnmLocalHostName(), journal.c_str(), 0x10001, 1, "",
                                  "deadhost", dead, 0, nullptr, 0),
                  fjmOK)
            << ::testing::PrintToString(numbers());
        fnmSetDizPort(0);
        EXPECT_FALSE(exists(lockFile()));
        if (!serverRuns) continue;
        const auto purges = peer->calls(fnmDizMsgPurgeProcess);
        ASSERT_EQ(purges.size(), 1u);
        EXPECT_EQ(purges[0].path, "deadhost");
        EXPECT_EQ(purges[0].pid, dead);
    }
}

}  // namespace
