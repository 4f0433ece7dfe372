// The journal manager on journals laid down in a test directory: which
// directory entries are journals, the recovery lock and its refusals,
// recovery of a live process's transaction, and the resources a journal
// names for a lock server's reclaim.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "fileaccess/fnm_host.h"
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
    for (const char *other : {".JNL", "x.jnl", "x.JNL.bak", "b.JNL"}) jtest::writeFile(path(other), bytes);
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
        EXPECT_EQ(fjmRecoverTrans("", path(name).c_str(), 0x20001, 1, "", "otherhost.invalid", 1,
                                  0, nullptr, 0),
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
    EXPECT_EQ(text.rfind("Ferravantis/DB recovery in progress for transaction 77 by user ", 0), 0u) << text;
    EXPECT_NE(text.find(" from process " + std::to_string(getpid()) + " on host "), std::string::npos);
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

// A dead process's journal with nothing to undo is recovered through the
// storage-level driver; the lock file is gone afterwards.
TEST_F(JournalManager, DeadProcessJournalIsRecoveredAndTheLockReleased) {
    append(FSM_LOG_BEOT);
    const std::string journal = path("fv_a.JNL");
    const pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(fjmRecoverTrans("", journal.c_str(), 0x10001, 1, "", fnmLocalHostName(),
                              uint32_t(child), 0, nullptr, 0),
              fjmOK)
        << ::testing::PrintToString(numbers());
    EXPECT_FALSE(exists(lockFile()));
}

}  // namespace
