// A database file tidied inside an object-manager transaction with a
// journal, as the catalog administration does it: a journal write refused
// during the tidy fails it cleanly and then aborts the transaction (the
// system abort frees the session's file descriptors); a process
// killed while the scratch file exists leaves none, and a new process opens
// with recovery and finds the file as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "faulty_files.h"
#include "storage/base/fsm_debug.h"
#include "storage/base/fsm_msg.h"
#include "storage/objects/fsm_tidy.h"
#include "sysdb_fixture.h"

namespace {

using ::testing::Contains;
using ::testing::Not;

bool isJournal(const std::string &path) {
    return path.size() > 4 && path.compare(path.size() - 4, 4, ".JNL") == 0;
}

std::vector<uint8_t> wholeFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class TidyInTransaction : public SystemDatabase {
protected:
    static constexpr uint16_t kDb = 5;
    TidyInTransaction() { journal = true; }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SystemDatabase::SetUp());
        ASSERT_NO_FATAL_FAILURE(makeDatabase(kDb, "five"));
        oc = fomNewOC(kDb, 0, 0, 0, "kept", 0);
        ASSERT_NE(oc, 0) << errors();
        ASSERT_NO_FATAL_FAILURE(commit());
        file = dir.file("db5.fv");
        scratch = dir.file("db5.t2.fv");
    }

    // The database's file descriptor in this transaction, with the
    // database open for update and none of its containers open.
    fsmFileDesc *tidyTarget() {
        EXPECT_EQ(fomOpenDB(kDb, fomDBModeUpdate), fomSuccess) << errors();
        fsmFileDesc *fd = fsmGetFileDescByDB(kDb);
        EXPECT_NE(fd, nullptr);
        return fd;
    }

    // In a new process: opens with recovery (which rolls back `recovered`
    // dead transactions), then reads the FD and finds the container; exits
    // with 0 or the failed step.
    fvtest::ChildResult openWithRecovery(unsigned recovered) {
        return fvtest::runInChild([&] {
            static unsigned reports = 0;
            reports = 0;
            fomSessionInitParamData parameters = {64, 0};
            fcmSession *fresh = fcmSessionCreate(fcmComponentFom, &parameters,
                                                 fcmComponentParamEnd);
            if (fresh == nullptr) _exit(2);
            fcmSessionCurrentSet(fresh);
            fomNoLock();
            fomInstallRecoveryDriver();  // as process start does
            if (fomRecoverLocal(nullptr, bootFile.c_str(), nullptr,
                                [](uint32_t, int) { reports++; }) != fomSuccess)
                _exit(3);
            if (reports != recovered) _exit(7);
            int32_t id = 0;
            if (fomGetWS()->tranId == 0 && fomBeginTran(&id, 0, 0) != fomSuccess) _exit(4);
            uint32_t fdNumber = 0;
            if (fomGetFDID(nullptr, bootFile.c_str(), &fdNumber, fomDBModeRead, nullptr) !=
                fomSuccess)
                _exit(5);
            if (fomOCExists(kDb, uint16_t(oc)) != fomSuccess) _exit(6);
            _exit(0);
        });
    }

    // Journal files stay open from one transaction to the next: the
    // faulty files are in place before the first.
    fvtest::ScopedFaultyLocalFiles faultyFiles;
    int oc = 0;
    std::string file, scratch;
};

// A journal write refused during the tidy (message 4704) owes the system
// abort: the tidy's failure path reports 4402, the abort runs as the tidy
// returns 0 (it frees the session's file descriptors and page buffers) and
// undoes the scratch file's creation, or the failure path removes a
// scratch file whose creation was not journalled. The file is
// as it was, for this process and for a new one that opens with recovery.
// Refused once the abort can end the journal; refused from then on it
// cannot, and the journal stays for recovery.
struct RefusedWrite {
    const char *name;
    bool scratchMade;  // refused once the scratch file exists
    bool onlyOne;      // only that write is refused
};

class TidyRefusedJournalWrite : public TidyInTransaction,
                                public ::testing::WithParamInterface<RefusedWrite> {};

TEST_P(TidyRefusedJournalWrite, FailsTheTidyWithoutTouchingWhatTheAbortFreed) {
    const RefusedWrite &c = GetParam();
    fsmFileDesc *fd = tidyTarget();
    ASSERT_NE(fd, nullptr);
    const std::vector<uint8_t> before = wholeFile(file);
    signalled().clear();
    // The first journal write once the scratch file exists (or at once),
    // and every one after it unless only that one.
    static int refused;
    refused = 0;
    const std::string path = scratch;
    fvtest::localFileFaults().failWrite = [c, path](const std::string &file) {
        if (!isJournal(file)) return false;
        if (refused == 0 && c.scratchMade && !exists(path)) return false;
        if (refused > 0 && c.onlyOne) return false;
        refused++;
        return true;
    };
    EXPECT_EQ(fsmTidyFileNew(fd, "", nullptr), fsmFailure);
    fvtest::localFileFaults().failWrite = nullptr;
    EXPECT_GT(refused, 0);
    EXPECT_THAT(numbers(), Contains(uint32_t(fsmMsgJournalWrite))) << errors();
    EXPECT_THAT(numbers(), Not(Contains(uint32_t(fsmMsgFileDelete)))) << errors();
    EXPECT_THAT(numbers(), Contains(uint32_t(fsmMsgTidyFile))) << errors();
    EXPECT_EQ(om->tranId, 0);  // the system abort ended the transaction
    EXPECT_FALSE(exists(scratch));
    EXPECT_EQ(wholeFile(file), before);

    // This process still runs: its transaction is not for a new process
    // to recover.
    const fvtest::ChildResult opener = openWithRecovery(0);
    EXPECT_TRUE(opener.exited) << opener.err;
    EXPECT_EQ(opener.exitStatus, 0) << opener.err;
    EXPECT_EQ(wholeFile(file), before);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, TidyRefusedJournalWrite,
    ::testing::Values(RefusedWrite{"FirstWriteOnly", false, true},
                      RefusedWrite{"EveryWriteFromTheFirst", false, false},
                      RefusedWrite{"FirstWriteOnceTheScratchFileExists", true, true},
                      RefusedWrite{"EveryWriteOnceTheScratchFileExists", true, false}),
    [](const ::testing::TestParamInfo<RefusedWrite> &info) { return info.param.name; });

// A process killed by SIGTERM while its tidy's scratch file exists (stopped
// there while the scratch file's own catalog is made) ends by the signal
// and leaves no scratch file; a new process opens with recovery, rolls the
// dead transaction back and finds the file as it was.
TEST_F(TidyInTransaction, ASigtermWhileTheScratchFileExistsRemovesIt) {
    releaseObjects();
    ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
    ASSERT_EQ(fomResetBoot(), fomSuccess) << errors();
    const std::vector<uint8_t> before = wholeFile(file);
    static std::string scratchPath;
    static int toParent = -1;
    scratchPath = scratch;
    int up[2];
    ASSERT_EQ(pipe(up), 0);
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(up[0]);
        toParent = up[1];
        int32_t id = 0;
        uint32_t fdNumber = 0;
        if (fomBeginTran(&id, 0, 0) != fomSuccess ||
            fomGetFDID(nullptr, bootFile.c_str(), &fdNumber, fomDBModeUpdate, nullptr) !=
                fomSuccess ||
            fomOpenDB(kDb, fomDBModeUpdate) != fomSuccess)
            _exit(2);
        fsmFileDesc *fd = fsmGetFileDescByDB(kDb);
        if (fd == nullptr) _exit(3);
        // The first container event once the scratch file exists (the
        // making of its catalog) tells the parent and waits for the signal.
        fsmRegisterDebugHook([](fcmSession *) {
            if (!exists(scratchPath)) return;
            const char stopped = 'S';
            if (write(toParent, &stopped, 1) != 1) _exit(4);
            for (;;) pause();
        });
        fsmTidyFileNew(fd, "", nullptr);
        _exit(5);
    }
    close(up[1]);
    char said = 0;
    const ssize_t got = read(up[0], &said, 1);
    close(up[0]);
    if (got != 1) kill(child, SIGKILL);
    int status = 0;
    if (got == 1) {
        EXPECT_TRUE(exists(scratch));
        kill(child, SIGTERM);
    }
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(got, 1) << "the tidy did not reach its scratch file; status " << status;
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_FALSE(exists(scratch));
    EXPECT_EQ(wholeFile(file), before);

    const fvtest::ChildResult opener = openWithRecovery(1);
    EXPECT_TRUE(opener.exited) << opener.err;
    EXPECT_EQ(opener.exitStatus, 0) << opener.err;
    EXPECT_EQ(wholeFile(file), before);
    EXPECT_FALSE(exists(scratch));
}

}  // namespace
