// The view table: invitations and their lapse, the commit and synced rules
// of lock-server and data-server entries, and the ".VPL" file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fvtest.h"
#include "platform/feh.h"
#include "storage/format/fvp_viewid.h"
#include "storage/format/fvp_viewtable.h"

namespace {

// A view id of database 7 in federated database 1.
fvpViewId makeId(uint32_t sequence, const char *host = "hostA", uint32_t pid = 100, uint32_t fd = 1,
                 uint32_t db = 7) {
    fvpViewId id;
    fvpInitId(&id);
    id.fdId = fd;
    id.dbId = db;
    id.sequence = sequence;
    id.pid = pid;
    // The host is a strdup copy that the caller must free; View and Id below do so in their
    // destructors. A null host is kept as null.
    id.host = host ? strdup(host) : nullptr;
    return id;
}

// Owns a view argument for the test's scope.
struct View {
    fvpViewArg arg;
    View(uint32_t sequence, std::vector<fvpAPDesc> aps, const char *host = "hostA",
         uint32_t pid = 100) {
        fvpInitArg(&arg);
        arg.id = makeId(sequence, host, pid);
        arg.numAPs = static_cast<uint32_t>(aps.size());
        if (!aps.empty()) {
            // Allocated with calloc to match the free in the destructor. An empty list skips this
            // and leaves aps as fvpInitArg set it.
            arg.aps = static_cast<fvpAPDesc *>(calloc(aps.size(), sizeof(fvpAPDesc)));
            std::memcpy(arg.aps, aps.data(), aps.size() * sizeof(fvpAPDesc));
        }
    }
    ~View() {
        free(arg.id.host);
        free(arg.aps);
    }
    // A copy would share the host and the array, and both destructors would free them.
    View(const View &) = delete;
    View &operator=(const View &) = delete;
};

struct Id {
    fvpViewId id;
    explicit Id(uint32_t sequence, const char *host = "hostA") : id(makeId(sequence, host)) {}
    ~Id() { free(id.host); }
};

// A file that cannot be opened reads as an empty string, so a comparison with expected contents
// fails instead of the helper.
std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces earlier contents, and the stream closes on return, so a table started next reads the
// complete text.
void spit(const std::string &path, const std::string &text) {
    std::ofstream out(path);
    out << text;
}

const uint32_t kPartition = 3;

// A test starts the table in one server role, and TearDown ends it. Calling fvpTerminate and
// starting again inside a test plays a restart: what is known afterwards has to come from the view
// file.
class ViewTableTest : public fvtest::TempDirTest {
protected:
    void SetUp() override { fehProcessInit(); }
    void TearDown() override { fvpTerminate(); }

    // A lock server's table in the test's directory.
    void startLockServer() { ASSERT_EQ(fvpInitLS("fvls-13", dir.path().c_str(), 6780), 1); }
    // The name is built from the server name and the number passed in startLockServer, so the two
    // must change together.
    std::string lockServerFile() const { return dir.file("fvls-13_6780.VPL"); }

    // A data server's table: its file lives in the working directory.
    void startDataServer() {
        ASSERT_EQ(getcwd(savedCwd_, sizeof savedCwd_) != nullptr, true);
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        changedCwd_ = true;
        ASSERT_EQ(fvpInit(fvpDataServer, "fvams", 0, nullptr, nullptr, nullptr), 1);
    }
    // Runs after TearDown has ended the table and before the base class with its directory is
    // destroyed, so the process is no longer inside that directory by then.
    ~ViewTableTest() override {
        if (changedCwd_) (void)!chdir(savedCwd_);
    }

    // The answers the tests rely on: 0 is a committed view in sync, 1 no entry, 2 a committed view
    // not in sync, 3 an invitation pending.
    uint32_t status() { return fvpGetView(1, 7, kPartition).status; }

    char savedCwd_[4096];
    bool changedCwd_ = false;
};

TEST_F(ViewTableTest, InvitationLapsesAfterTenSeconds) {
    // Simulated time lets the test step to ten and then eleven seconds without waiting.
    fvtest::FakeClock clock;
    startLockServer();
    View committed(1, {{kPartition, 1, 1, 1}});
    // The last argument is the entry's synced flag: with 1 the status starts at 0, with 0 it would
    // be 2.
    ASSERT_EQ(fvpCreateFile(&committed.arg, kPartition, 1), 0);

    Id invited(5);
    EXPECT_EQ(fvpNewInvite(&invited.id, kPartition).code, 0u);
    EXPECT_EQ(status(), 3u);
    Id older(4);
    EXPECT_EQ(fvpNewInvite(&older.id, kPartition).code, 3u);  // a newer one is pending

    clock.advance(10);
    EXPECT_EQ(status(), 3u);  // not yet: the lapse is strictly after ten seconds
    clock.advance(1);
    fvpGetViewRetval view = fvpGetView(1, 7, kPartition);
    EXPECT_EQ(view.status, 0u);
    EXPECT_EQ(view.view.id.sequence, 1u);

    // The lapsed invitation no longer blocks an older proposal, and a
    // commit of the lapsed one finds nothing pending.
    View lapsed(5, {{kPartition, 1, 1, 1}});
    EXPECT_EQ(fvpCommitInvite(&lapsed.arg, kPartition, 1), 2);
    EXPECT_EQ(fvpNewInvite(&older.id, kPartition).code, 0u);
    // The first abort withdraws the pending invitation; the second finds none and answers 2, as a
    // commit does in that case.
    EXPECT_EQ(fvpAbortInvite(&older.id, kPartition), 0);
    EXPECT_EQ(fvpAbortInvite(&older.id, kPartition), 2);
}

TEST_F(ViewTableTest, CommitAnswersByHowTheViewComparesWithTheInvitation) {
    startLockServer();
    View first(1, {{kPartition, 1, 1, 1}});
    View unknown(1, {{9, 1, 1, 1}});
    ASSERT_EQ(fvpCreateFile(&first.arg, kPartition, 1), 0);
    EXPECT_EQ(fvpCommitInvite(&first.arg, kPartition, 1), 2);  // nothing pending
    // Partition 9 has no entry, which is answered 1, unlike a known entry with nothing pending.
    EXPECT_EQ(fvpCommitInvite(&unknown.arg, 9, 1), 1);

    Id invited(3);
    ASSERT_EQ(fvpNewInvite(&invited.id, kPartition).code, 0u);
    View older(2, {{kPartition, 1, 1, 1}});
    View newer(4, {{kPartition, 1, 1, 1}});
    View otherHost(3, {{kPartition, 1, 1, 1}}, "hostB");
    // The pending invitation is (3, hostA). Sequence 2 is older and gives 3, sequence 4 is newer
    // and gives 4. Refused commits leave the invitation in place, which is why the matching commit
    // below still succeeds.
    EXPECT_EQ(fvpCommitInvite(&older.arg, kPartition, 1), 3);
    EXPECT_EQ(fvpCommitInvite(&newer.arg, kPartition, 1), 4);
    EXPECT_EQ(fvpCommitInvite(&otherHost.arg, kPartition, 1), 4);  // "hostB" orders after "hostA"
    Id notIt(3, "hostB");
    // An abort must name the pending id exactly; another host with the same sequence is refused
    // and the invitation stays.
    EXPECT_EQ(fvpAbortInvite(&notIt.id, kPartition), 3);
    // A proposal not newer than the committed view is answered 4.
    EXPECT_EQ(fvpNewInvite(&first.arg.id, kPartition).code, 3u);  // still pending
    View same(3, {{kPartition, 1, 1, 1}});
    EXPECT_EQ(fvpCommitInvite(&same.arg, kPartition, 1), 0);
    // With nothing pending any more, sequence 1 is measured against the committed view 3, so the
    // answer changes from 3 to 4.
    EXPECT_EQ(fvpNewInvite(&first.arg.id, kPartition).code, 4u);
    EXPECT_EQ(fvpGetView(1, 7, kPartition).view.id.sequence, 3u);
}

TEST_F(ViewTableTest, LockServerEntryMadeByInvitationIsSyncedOnCommit) {
    startLockServer();
    Id invited(1);
    fvpNewInviteRetval answer = fvpNewInvite(&invited.id, kPartition);
    // Inviting for an unknown partition creates the entry, so its view has no partitions until the
    // commit supplies them.
    EXPECT_EQ(answer.code, 2u);  // a new entry, not synced
    EXPECT_EQ(answer.view.numAPs, 0u);
    View view(1, {{kPartition, 1, 1, 1}});
    ASSERT_EQ(fvpCommitInvite(&view.arg, kPartition, 1), 0);
    EXPECT_EQ(status(), 0u);
    EXPECT_EQ(fvpCheckViewId(&invited.id, kPartition), fvpCheckViewIdSame);
}

TEST_F(ViewTableTest, DataServerEntryWaitsForFileSynced) {
    startDataServer();
    Id invited(1);
    EXPECT_EQ(fvpNewInvite(&invited.id, kPartition).code, 2u);
    View view(1, {{kPartition, 1, 1, 1}});
    // The same call with the same last argument leaves a lock server's entry in sync; in the
    // data-server role the status stays 2 until fvpFileSynced.
    ASSERT_EQ(fvpCommitInvite(&view.arg, kPartition, 1), 0);
    EXPECT_EQ(status(), 2u);
    EXPECT_EQ(fvpCheckViewId(&invited.id, kPartition), fvpCheckViewIdNotSynced);
    // An invitation on a committed, unsynced entry answers 1.
    Id next(2);
    EXPECT_EQ(fvpNewInvite(&next.id, kPartition).code, 1u);
    // Withdrawn before the final check because status() reports 3 while an invitation is pending.
    EXPECT_EQ(fvpAbortInvite(&next.id, kPartition), 0);
    EXPECT_EQ(fvpFileSynced(1, 7, kPartition), 1);
    EXPECT_EQ(fvpFileSynced(1, 7, kPartition), 0);  // already synced
    EXPECT_EQ(status(), 0u);
    // After the entry count come partition 3, synced 1, one partition listed, federation 1,
    // database 7, sequence 1, host and pid. The last four numbers are that partition's id, status,
    // lock sync and data sync.
    EXPECT_EQ(slurp(dir.file("fvams.VPL")), "1\n3 1 1 1 7 1 hostA 100 3 1 1 1\n");
}

TEST_F(ViewTableTest, CommitWithoutSyncRecordsTheLastSyncedView) {
    startLockServer();
    View first(4, {{kPartition, 1, 1, 1}});
    ASSERT_EQ(fvpCreateFile(&first.arg, kPartition, 1), 0);
    Id invited(5, "hostB");
    ASSERT_EQ(fvpNewInvite(&invited.id, kPartition).code, 0u);
    View next(5, {{kPartition, 1, 0, 0}}, "hostB");
    ASSERT_EQ(fvpCommitInvite(&next.arg, kPartition, 0), 0);
    EXPECT_EQ(status(), 2u);
    // Not synced: the last synced id follows the committed one.
    EXPECT_EQ(slurp(lockServerFile()), "1\n3 0 1 1 7 5 hostB 100 1 7 4 hostA 100 3 1 0 0\n");

    // The restart makes the resync answers below depend on the last synced id read back from the
    // file.
    fvpTerminate();
    startLockServer();
    EXPECT_EQ(status(), 2u);
    Id from(3);
    View same(5, {{kPartition, 1, 0, 0}}, "hostB");
    // The image was last in sync with view 4, which is not older than 3.
    EXPECT_EQ(fvpCheckResync(1, 7, kPartition, &from.id, &same.arg), fvpCheckResyncFromView);
    Id later(6);
    // View 4 is older than 6, so catching up from a view is not possible and a full resync is the
    // answer.
    EXPECT_EQ(fvpCheckResync(1, 7, kPartition, &later.id, &same.arg), fvpCheckResyncFull);
}

TEST_F(ViewTableTest, NullHostIdSurvivesStoreAndLoadInTheFileFormat) {
    startLockServer();
    View view(4, {{3, 1, 1, 1}, {5, 1, 1, 0}}, nullptr, 1234);
    ASSERT_EQ(fvpCreateFile(&view.arg, kPartition, 1), 0);
    // Fields are separated by blanks, so a null host needs a visible word in its place; an empty
    // field would shift the pid into the host's position.
    const std::string expected = "1\n3 1 2 1 7 4 <fv_null_host> 1234 3 1 1 1 5 1 1 0\n";
    EXPECT_EQ(slurp(lockServerFile()), expected);
    EXPECT_NE(access((lockServerFile() + ".temp").c_str(), F_OK), 0);  // renamed away

    fvpTerminate();
    startLockServer();
    fvpViewArg loaded;
    fvpInitArg(&loaded);
    ASSERT_EQ(fvpGetViewInternal(1, 7, kPartition, &loaded), 1);
    // The placeholder turns back into a null pointer on loading and is not kept as a host name.
    EXPECT_EQ(loaded.id.host, nullptr);
    EXPECT_EQ(loaded.id.pid, 1234u);
    EXPECT_EQ(loaded.id.sequence, 4u);
    ASSERT_EQ(loaded.numAPs, 2u);
    EXPECT_EQ(loaded.aps[1].lfdId, 5u);
    EXPECT_EQ(loaded.aps[1].lockSync, 1u);
    EXPECT_EQ(loaded.aps[1].dizSync, 0u);
    fvpDtorArg(&loaded);
    // Storing the loaded table must give the same text again, so nothing is lost or altered by a
    // round trip.
    EXPECT_EQ(fvpStoreTable(lockServerFile().c_str()), 1);
    EXPECT_EQ(slurp(lockServerFile()), expected);
}

TEST_F(ViewTableTest, ViewFileIsCreatedUnderTheUmask) {
    // The umask belongs to the whole process, so the old value is put back once the file exists.
    mode_t old = umask(022);
    startLockServer();
    View view(1, {{kPartition, 1, 1, 1}});
    ASSERT_EQ(fvpCreateFile(&view.arg, kPartition, 1), 0);
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(lockServerFile().c_str(), &st), 0);
    // 0666 with the bits of 022 removed is 0644.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(ViewTableTest, DuplicateKeyOnLoadKeepsTheFirstAndStops) {
    spit(lockServerFile(),
         "3\n"
         "3 1 0 1 7 4 first 1 \n"
         "3 1 0 1 7 9 second 2\n"
         "4 1 0 1 7 1 third 3\n");
    // The counter is not reset by starting a table, so tests compare it with its value just before
    // the start.
    unsigned errors = fvpViewFileErrorCount();
    startLockServer();
    EXPECT_EQ(fvpViewFileErrorCount(), errors + 1);
    fvpGetViewRetval first = fvpGetView(1, 7, 3);
    EXPECT_EQ(first.status, 0u);
    EXPECT_STREQ(first.view.id.host, "first");
    // The first two lines share federation 1, database 7 and partition 3. Reading ends at the
    // second of them, so partition 4 stays unknown although its own line is well formed.
    EXPECT_EQ(fvpGetView(1, 7, 4).status, 1u);  // after the duplicate: not read
}

TEST_F(ViewTableTest, HostileViewFilesStopCleanly) {
    const std::string longHost(300, 'h');
    const char *cases[] = {
        "",                                // no count
        "-1\n",                            // negative count
        "1\n3 1 5000 1 7 4 h 1\n",         // too many partitions
        "1\n3 2 0 1 7 4 h 1\n",            // synced flag not 0 or 1
        "1\n3 1 0 1 7 99999999999 h 1\n",  // number beyond 32 bits
        "1\n3 1 0 1 7 4x h 1\n",           // not a number
        "1\n3 1 2 1 7 4 h 1 3 1 1 1\n",    // partitions cut short
        "1\n3 0 0 1 7 4 h 1 1 7\n",        // last synced id cut short
        "2\n3 1 0 1 7 4 h 1\n",            // fewer entries than counted
    };
    // Each text must add exactly one error while the start itself still succeeds. Ending the table
    // after each round keeps one case from affecting the next.
    for (const char *text : cases) {
        SCOPED_TRACE(text);
        spit(lockServerFile(), text);
        unsigned errors = fvpViewFileErrorCount();
        startLockServer();
        EXPECT_EQ(fvpViewFileErrorCount(), errors + 1);
        fvpTerminate();
    }
    // A host of 300 characters is refused: the otherwise valid entry does not appear in the table.
    spit(lockServerFile(), "1\n3 1 0 1 7 4 " + longHost + " 1\n");
    startLockServer();
    EXPECT_EQ(fvpGetView(1, 7, 3).status, 1u);
}

TEST_F(ViewTableTest, UpdateSyncSetsFlagsAndRefusesUnknownPartitions) {
    startLockServer();
    View committed(2, {{3, 1, 0, 0}, {5, 1, 0, 0}});
    ASSERT_EQ(fvpCreateFile(&committed.arg, kPartition, 1), 0);
    const std::string before = slurp(lockServerFile());

    // Partition 3 is known and 8 is not. The whole update is refused, so neither the file nor the
    // flags of partition 3 change.
    View stranger(2, {{3, 1, 1, 1}, {8, 1, 1, 1}});
    EXPECT_EQ(fvpUpdateSync(&stranger.arg, kPartition), fvpUpdateSyncNoPartition);
    EXPECT_EQ(slurp(lockServerFile()), before);
    EXPECT_EQ(fvpGetView(1, 7, kPartition).view.aps[0].dizSync, 0u);  // nothing set

    View older(1, {{3, 1, 1, 1}});
    View newer(3, {{3, 1, 1, 1}});
    // The table holds view 2, and the answer describes the table: newer than view 1, older than
    // view 3.
    EXPECT_EQ(fvpUpdateSync(&older.arg, kPartition), fvpUpdateSyncTableNewer);
    EXPECT_EQ(fvpUpdateSync(&newer.arg, kPartition), fvpUpdateSyncTableOlder);

    // Only partition 5 is named, so partition 3 keeps its flags 0 0 in memory and in the stored
    // file.
    View synced(2, {{5, 1, 1, 0}});
    EXPECT_EQ(fvpUpdateSync(&synced.arg, kPartition), fvpUpdateSyncDone);
    fvpViewArg now = fvpGetView(1, 7, kPartition).view;
    EXPECT_EQ(now.aps[1].dizSync, 0u);
    EXPECT_EQ(now.aps[1].lockSync, 1u);
    EXPECT_EQ(slurp(lockServerFile()), "1\n3 1 2 1 7 2 hostA 100 3 1 0 0 5 1 1 0\n");
}

TEST_F(ViewTableTest, DeleteAndUnknownFiles) {
    startLockServer();
    Id id(1);
    // Deleting an entry that does not exist answers 1, against 0 for a real deletion below.
    EXPECT_EQ(fvpDeleteFile(&id.id, kPartition), 1);
    EXPECT_EQ(fvpCheckViewId(&id.id, kPartition), fvpCheckViewIdUnknown);
    View view(1, {{kPartition, 1, 1, 1}});
    ASSERT_EQ(fvpCreateFile(&view.arg, kPartition, 1), 0);
    ASSERT_EQ(fvpCreateFile(&view.arg, kPartition, 0), 0);  // replaces the entry
    EXPECT_EQ(status(), 2u);
    EXPECT_EQ(fvpDeleteFile(&id.id, kPartition), 0);
    EXPECT_EQ(status(), 1u);
    // Deleting the last entry leaves a file with a count of zero; the file itself is not removed.
    EXPECT_EQ(slurp(lockServerFile()), "0\n");
}

}  // namespace

namespace {

// The callbacks are plain functions without a context argument, so they record their calls here. A
// test must clear the list before the steps it checks.
std::vector<std::string> logCalls;

void startLogging(uint32_t fd, uint32_t db, uint32_t partition, const fvpViewArg *view) {
    logCalls.push_back("start " + std::to_string(fd) + " " + std::to_string(db) + " " +
                       std::to_string(partition) + " seq " + std::to_string(view->id.sequence));
}
void deleteLog(uint32_t fd, uint32_t db, uint32_t partition) {
    logCalls.push_back("delete " + std::to_string(fd) + " " + std::to_string(db) + " " +
                       std::to_string(partition));
}

TEST_F(ViewTableTest, DataServerLogCallbacksFollowUpdateSync) {
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    // Done by hand because startDataServer passes no callbacks. The view file is named relative to
    // the working directory.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    ASSERT_EQ(fvpInit(fvpDataServer, "fvams", 2, startLogging, nullptr, deleteLog), 1);
    logCalls.clear();
    // Both partitions start with lock sync 1 and data sync 0. The two updates then bring the data
    // of partition 3 and of partition 5 into sync, one at a time.
    View committed(2, {{3, 1, 1, 0}, {5, 1, 1, 0}});
    ASSERT_EQ(fvpCreateFile(&committed.arg, kPartition, 1), 0);
    View one(2, {{3, 1, 0, 1}});
    EXPECT_EQ(fvpUpdateSync(&one.arg, kPartition), fvpUpdateSyncDone);
    View both(2, {{5, 1, 0, 1}});
    EXPECT_EQ(fvpUpdateSync(&both.arg, kPartition), fvpUpdateSyncDone);
    // The calls are collected over the creation and both updates, so this checks their order but
    // not which step made each one.
    EXPECT_EQ(logCalls,
              (std::vector<std::string>{"start 1 7 3 seq 2", "delete 1 7 3", "start 1 7 3 seq 2"}));
    // A nonzero number becomes part of the file name; with 0 the file was plain "fvams.VPL".
    EXPECT_EQ(access("fvams_2.VPL", F_OK), 0);
    // A lock server keeps no callbacks.
    ASSERT_EQ(fvpInit(fvpLockServer, "fvls", 0, startLogging, nullptr, deleteLog), 1);
    logCalls.clear();
    // Starting in the new role gives a table without the earlier entry, so the update is unknown
    // until the file is created again.
    EXPECT_EQ(fvpUpdateSync(&both.arg, kPartition), fvpUpdateSyncUnknown);
    ASSERT_EQ(fvpCreateFile(&committed.arg, kPartition, 1), 0);
    EXPECT_EQ(fvpUpdateSync(&both.arg, kPartition), fvpUpdateSyncDone);
    EXPECT_TRUE(logCalls.empty());
    ASSERT_EQ(chdir(saved), 0);
}

}  // namespace
