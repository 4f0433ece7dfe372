// Booting and opening the federated database, the object manager's
// transactions, the undo of catalog changes, recovery of dead transactions
// and the end-of-process clean-up, on the federated database of
// tests/support's SystemDatabase (no lock server: the boot file names a
// loopback port where nothing listens).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "api/c/fci_init.h"
#include "fv.h"
#include "fileaccess/fnm_local.h"
#include "fileaccess/fnm_owner.h"
#include "fvtest.h"
#include "seams.h"
#include "short_journals.h"
#include "sysdb_fixture.h"
#include "names/fns.h"
#include "objects/fom_boot.h"
#include "objects/fom_lfd.h"
#include "objects/fom_name.h"
#include "objects/fom_obj.h"
#include "objects/fom_sdb.h"
#include "objects/fom_tran.h"
#include "objects/fom_var.h"
#include "schema/fti_class.h"
#include "schema/fti_schema.h"
#include "transactions/flm.h"
#include "transactions/flm_session.h"
#include "transactions/fsm_recover.h"
#include "types/ftm.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

class Boot : public SystemDatabase {
protected:
    // Rewrites the boot file with the values given (0 / empty: left out).
    void writeBoot(const std::string &path, const char *lockHost, long fdNumber, long partition,
                   long pageSize, const char *journalDir = nullptr) {
        unlink(path.c_str());
        ASSERT_EQ(fnsSetLfdInfo(lockHost, "", sysFile.c_str(), "",
                                journalDir != nullptr ? journalDir : dir.path().c_str(), fdNumber,
                                partition, pageSize, "", path.c_str(), 0),
                  fnsOk);
    }

    // Ends the fixture's transaction and forgets the boot, so that the
    // next boot reads a boot file again.
    void unboot() {
        releaseObjects();
        ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
        ASSERT_EQ(fomResetBoot(), fomSuccess) << errors();
        signalled().clear();
    }

    // Journal files left in the journal directory.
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
};

// ---- Boot values ----------------------------------------------------------------------

TEST_F(Boot, PageSizeAndFDNumberOfTheBootFile) {
    ASSERT_NO_FATAL_FAILURE(unboot());
    struct Case {
        long fdNumber, pageSize;
        bool boots;
        uint32_t message;  // 0: none
        uint16_t wantPageSize;
        uint32_t wantFDNumber;
    };
    const Case cases[] = {
        {0, 1000, true, 0, 1000, 1},      {0, 1001, true, 0, 1008, 1},
        {0, 65528, true, 0, 65528, 1},    {0, 65529, false, 2116, 8192, 1},
        {0, 511, false, 2116, 8192, 1},   {32765, 0, true, 0, 8192, 32765},
        {32766, 0, false, 2115, 8192, 1},
    };
    const std::string path = dir.file("values.boot");
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.fdNumber) + "/" + std::to_string(c.pageSize));
        ASSERT_NO_FATAL_FAILURE(writeBoot(path, kLockHost, c.fdNumber, kSysDb, c.pageSize));
        signalled().clear();
        char lockHost[fomHostSize] = "";
        fomFileId file;
        EXPECT_EQ(fomBootFD(nullptr, path.c_str(), lockHost, &file),
                  c.boots ? fomSuccess : fomFailure);
        if (c.message != 0) EXPECT_THAT(numbers(), Contains(c.message));
        else EXPECT_TRUE(signalled().empty()) << errors();
        EXPECT_EQ(om->pageSize, c.wantPageSize);
        EXPECT_EQ(om->fdNumber, c.wantFDNumber);
        EXPECT_EQ(om->fdShortName[0] != '\0', c.boots);
        ASSERT_EQ(fomResetBoot(), fomSuccess);
    }
}

TEST_F(Boot, BootFileWithoutPartitionOrLockServer) {
    ASSERT_NO_FATAL_FAILURE(unboot());
    const std::string path = dir.file("nopart.boot");
    ASSERT_NO_FATAL_FAILURE(writeBoot(path, kLockHost, 1, 0, 0));
    char lockHost[fomHostSize] = "";
    fomFileId file;
    ASSERT_EQ(fomBootFD(nullptr, path.c_str(), lockHost, &file), fomSuccess) << errors();
    EXPECT_EQ(om->bootPartition, 0xFFFF);
    EXPECT_STREQ(lockHost, kLockHost);
    ASSERT_EQ(fomResetBoot(), fomSuccess);

    // No lock-server host: never boots.
    ASSERT_NO_FATAL_FAILURE(writeBoot(path, "", 1, kSysDb, 0));
    signalled().clear();
    EXPECT_EQ(fomBootFD(nullptr, path.c_str(), lockHost, &file), fomFailure);
    EXPECT_THAT(numbers(), ElementsAre(2555u, 2133u));
    EXPECT_EQ(om->fdShortName[0], '\0');
}

TEST_F(Boot, ASecondBootFileNameInTheSessionOpensNothing) {
    const std::string other = dir.file("other.boot");
    ASSERT_NO_FATAL_FAILURE(writeBoot(other, kLockHost, 1, kSysDb, 0));
    uint32_t fd = 77;
    const fomFDTab *before = om->fdTable;
    EXPECT_EQ(fomGetFDID(nullptr, other.c_str(), &fd, fomDBModeUpdate, nullptr), fomFailure);
    EXPECT_THAT(numbers(), ElementsAre(2146u));
    EXPECT_EQ(fd, 0u);
    EXPECT_EQ(om->fdTable, before);
    // The same name is the FD already open.
    signalled().clear();
    EXPECT_EQ(fomGetFDID(nullptr, bootFile.c_str(), &fd, fomDBModeUpdate, nullptr), fomSuccess);
    EXPECT_EQ(fd, 1u);
}

TEST_F(Boot, ACatalogThatDisagreesWithItsBootFileFailsTheOpen) {
    ASSERT_NO_FATAL_FAILURE(unboot());
    const std::string elsewhere = dir.file("jnl");
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_NO_FATAL_FAILURE(
        writeBoot(bootFile, "127.0.0.1:2", 1, kSysDb, long(pageSize), elsewhere.c_str()));
    om->checkFDInfo = 1;
    int32_t id = 0;
    ASSERT_EQ(fomBeginTran(&id, 0, 0), fomSuccess);
    uint32_t fd = 0;
    EXPECT_EQ(fomGetFDID(nullptr, bootFile.c_str(), &fd, fomDBModeRead, nullptr), fomFailure);
    EXPECT_THAT(numbers(), Contains(2175u));
    EXPECT_THAT(numbers(), Contains(2176u));
    EXPECT_THAT(numbers(), Not(Contains(2130u)));
    EXPECT_EQ(fd, 0u);
    // The transaction this call started was aborted: begun lazily again.
    EXPECT_EQ(om->tranId, -1);
    EXPECT_EQ(om->checkFDInfo, 1u);
}

TEST_F(Boot, ABootFileNamingAPartitionTheFederationDoesNotHoldIsRefusedBeforeItOpens) {
    ASSERT_NO_FATAL_FAILURE(unboot());
    // The federation has no partitions: its file holds the system database
    // of the whole federation, which no partition number names.
    const std::string path = dir.file("partition.boot");
    for (long partition : {3L, 2L, 0xFFFEL}) {
        SCOPED_TRACE(partition);
        ASSERT_NO_FATAL_FAILURE(writeBoot(path, kLockHost, 1, partition, long(pageSize)));
        int32_t id = 0;
        ASSERT_EQ(fomBeginTran(&id, 0, 0), fomSuccess) << errors();
        uint32_t fd = 77;
        EXPECT_EQ(fomGetFDID(nullptr, path.c_str(), &fd, fomDBModeRead, nullptr), fomFailure);
        EXPECT_THAT(numbers(), Contains(uint32_t(fomMsgNoSuchPartition))) << errors();
        EXPECT_THAT(numbers(), Not(Contains(4875u))) << errors();
        EXPECT_EQ(fd, 0u);
        EXPECT_EQ(om->fdTable, nullptr);
        EXPECT_EQ(om->tranId, -1);
        ASSERT_EQ(fomAbortTran(0), fomSuccess) << errors();
        ASSERT_EQ(fomResetBoot(), fomSuccess);
        signalled().clear();
    }
    // The federation's own boot file still opens it.
    int32_t id = 0;
    ASSERT_EQ(fomBeginTran(&id, 0, 0), fomSuccess) << errors();
    uint32_t fd = 0;
    EXPECT_EQ(fomGetFDID(nullptr, bootFile.c_str(), &fd, fomDBModeRead, nullptr), fomSuccess)
        << errors();
    EXPECT_EQ(fd, 1u);
}

TEST_F(Boot, TheSystemDatabaseCacheExistsOnceTheFDIsOpen) {
    ASSERT_NO_FATAL_FAILURE(unboot());
    EXPECT_EQ(fomCheckSDBCache(5), fomFailure);
    EXPECT_THAT(numbers(), ElementsAre(2599u));
    ASSERT_NO_FATAL_FAILURE(bootAndBegin(fomDBModeRead));
    signalled().clear();
    EXPECT_EQ(fomCheckSDBCache(5), fomEnd);
    EXPECT_EQ(fomUpdateSDBCache(5), fomSuccess);
    EXPECT_EQ(fomCheckSDBCache(5), fomSuccess);
    EXPECT_TRUE(signalled().empty()) << errors();
}

// The cache holds what the boot partition root's database references name,
// read once at the FD's first open in a process: here the references of
// containers of databases 5 and 7 controlled by the boot partition,
// written into the root by hand in their stored layout (u16 id, u32
// count, ascending ids); database 6 has no container there.
TEST_F(Boot, TheSystemDatabaseCacheHoldsTheBootPartitionRootsDatabases) {
    ASSERT_NO_FATAL_FAILURE(makeDatabase(5, "five"));
    ASSERT_NO_FATAL_FAILURE(makeDatabase(6, "six"));
    ASSERT_NO_FATAL_FAILURE(makeDatabase(7, "seven"));
    ASSERT_EQ(fomOpenCatOC(kSysDb, fomDBModeUpdate), fomSuccess) << errors();
    fomHandle root;
    ASSERT_EQ(fomLookupFDRoot(kSysDb, &root, fomDBModeUpdate), fomSuccess) << errors();
    fomVCB *refs = static_cast<fomRoot2 *>(root.data)->sdbEntries;
    ASSERT_EQ(refs->handle.slot, fomVarrayAbsent);
    struct Entry {
        uint16_t id;
        uint32_t count;
    };
    const Entry entries[] = {{5, 2}, {7, 1}};
    const uint32_t count = 2;
    uint32_t stored = 0, mem = 0;
    fomVarraySizesFor(refs, count, &stored, &mem);
    ASSERT_EQ(fomNewVar(refs, stored, mem), fomSuccess) << errors();
    auto *bytes = static_cast<uint8_t *>(fomVarBytes(refs));
    memcpy(bytes, &count, sizeof count);
    memcpy(bytes + 8, entries, sizeof entries);
    ASSERT_EQ(fomCloseObj(&root, 0, om), fomSuccess);
    ASSERT_EQ(fomCloseCatOC(kSysDb, fomDBModeUpdate), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commit());

    const fvtest::ChildResult child = fvtest::runInChild([&] {
        if (const int step = bootInNewProcess(fomDBModeRead)) _exit(step);
        if (fomCheckSDBCache(5) != fomSuccess || fomCheckSDBCache(7) != fomSuccess) _exit(10);
        if (fomCheckSDBCache(6) != fomEnd || fomCheckSDBCache(8) != fomEnd) _exit(11);
        _exit(signalled().empty() ? 0 : 12);
    });
    EXPECT_TRUE(child.exited) << child.err;
    EXPECT_EQ(child.exitStatus, 0) << child.err;
}

// Booting loads the stored schema into the type tables. The schema is
// loaded once per process, and a forked child shares its parent's tables,
// so the booting process is a fresh one: this test program run again on
// the probe below, which boots the FD of the boot file it is given.
class StoredSchema : public Boot {
public:
    static constexpr const char *kProbeBoot = "FV_TEST_SCHEMA_PROBE_BOOT";
    static constexpr const char *kProbeShape = "FV_TEST_SCHEMA_PROBE_SHAPE";

protected:
    void SetUp() override {
        if (const char *probe = getenv(kProbeBoot)) {
            // A process that has loaded no schema: the FD is there already.
            fomProcessInit();
            fomProcessInitParam(64, 0);
            ASSERT_NO_FATAL_FAILURE(DbSession::SetUp());
            om = fomGetWS();
            bootFile = probe;
            fciSetIsSMInit(1);
            fpiPredefinedInitVTables();
            return;
        }
        // The class handles need a schema initialised by this session's
        // object manager, as the schema tests make it.
        ftmClearSchemaTest = ftmClearSchemaValue;
        ASSERT_NO_FATAL_FAILURE(Boot::SetUp());
        fciSetIsSMInit(1);
        fpiPredefinedInitVTables();
        ASSERT_NO_FATAL_FAILURE(makeSchemaMaster());
        ASSERT_NO_FATAL_FAILURE(commit());
        signalled().clear();
    }
    void TearDown() override {
        ftmClearSchemaTest = 0;
        Boot::TearDown();
    }

    // Runs the probe in a new process of this program; its exit status.
    int runProbe(unsigned shape) {
        fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            setenv(kProbeBoot, bootFile.c_str(), 1);
            setenv(kProbeShape, std::to_string(shape).c_str(), 1);
            char self[4096] = {};
            if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) _exit(126);
            char filter[] = "--gtest_filter=StoredSchema.ProbeBootsAndFindsTheClass";
            char *argv[] = {self, filter, nullptr};
            execv(self, argv);
            _exit(127);
        }
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

TEST_F(StoredSchema, BootingLoadsTheStoredSchemaIntoTheTypeTables) {
    unsigned shape = 0;
    {
        ftiSchemaRef shop;
        ASSERT_EQ(shop.create("Shop"), 1) << errors();
        ftiClassRef part;
        ASSERT_EQ(part.create("Part", shop, 0, 0), 1) << errors();
        ftiBasicDesc weight("weight", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
        ASSERT_EQ(part->addMemberAfter(weight, 0u, 0), 1) << errors();
        shape = part->shapeNumber();
        ASSERT_EQ(part.save(), 1) << errors();
    }
    ASSERT_NO_FATAL_FAILURE(commit());
    EXPECT_EQ(runProbe(shape), 0);
}

// Run only by the test above, in a process of its own.
FVTEST_CHILD_F(StoredSchema, ProbeBootsAndFindsTheClass, StoredSchema::kProbeBoot) {
    const char *shapeText = getenv(kProbeShape);
    ASSERT_NE(shapeText, nullptr);
    const uint32_t shape = uint32_t(strtoul(shapeText, nullptr, 10));
    ASSERT_EQ(ftmFindEntry(shape), nullptr) << "the class is known before the boot";
    ASSERT_NO_FATAL_FAILURE(bootAndBegin(fomDBModeRead));
    const ftmEntry *entry = ftmFindEntry(shape);
    ASSERT_NE(entry, nullptr) << errors();
    EXPECT_STREQ(ftmEntryFullName(entry), "Shop/Part%1");
}

// ---- Journal files ---------------------------------------------------------------------

TEST_F(Boot, JournalFileNameAndItsAdvance) {
    char host[fomHostSize] = "";
    fnmGetHostName(host, sizeof host);
    const std::string expected = "fv_catalogtest_" + std::to_string(kBootPartition) + "_" +
                                 std::string(host) + "_" + std::to_string(getpid()) + "_" +
                                 fosGetUserName() + "_" +
                                 std::to_string(fcmSessionIdGet(fcmSessionCurrentGetFunction())) +
                                 ".JNL";
    const std::string path = om->journalPath;
    EXPECT_EQ(path.substr(path.rfind('/') + 1), expected);

    fomFileId hostOnly = {};
    strcpy(hostOnly.host, "somehost");
    fomFileId out;
    EXPECT_EQ(fomAssnJnl(&hostOnly, nullptr, kSysDb, &out), fomFailure);
    EXPECT_THAT(numbers(), ElementsAre(2182u));

    const std::pair<const char *, const char *> advances[] = {
        {"/j/x3.JNL", "/j/x3a.JNL"},     {"/j/x3z.JNL", "/j/x3aa.JNL"},
        {"/j/x3zz.JNL", "/j/x3aaa.JNL"}, {"/j/x3az.JNL", "/j/x3ba.JNL"},
        {"/j/x7b.JNL", "/j/x7c.JNL"},
    };
    for (const auto &a : advances) {
        char name[64];
        strcpy(name, a.first);
        ASSERT_EQ(fomNextJournalName(name, sizeof name), 1);
        EXPECT_STREQ(name, a.second);
    }
}

// ---- Transactions ------------------------------------------------------------------------

TEST_F(Boot, ATransactionThatNeverReachesTheFDDoesNoStorageWork) {
    ASSERT_NO_FATAL_FAILURE(unboot());
    const size_t journalsBefore = journals().size();
    int32_t id = 0;
    ASSERT_EQ(fomBeginTran(&id, 0, 0), fomSuccess);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(fomBeginTran(&id, 0, 0), fomFailure);
    EXPECT_THAT(numbers(), ElementsAre(2104u));
    EXPECT_EQ(fomCommitTran(0, 1), fomSuccess);
    EXPECT_EQ(om->tranId, -1);
    EXPECT_EQ(fomCommitTran(0, 0), fomSuccess);
    EXPECT_EQ(om->tranId, 0);
    EXPECT_EQ(ws->curTran, nullptr);
    EXPECT_EQ(journals().size(), journalsBefore);
    // Abort of a lazily begun transaction: nothing to undo.
    ASSERT_EQ(fomBeginTranWithFeedback(&id, 0, 0), fomSuccess);
    EXPECT_EQ(fomAbortTran(0), fomSuccess);
    EXPECT_EQ(om->tranId, 0);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(ws->curTran, nullptr);
    // Nothing to commit or abort.
    signalled().clear();
    EXPECT_EQ(fomCommitTran(0, 0), fomFailure);
    EXPECT_EQ(fomAbortTran(0), fomFailure);
    EXPECT_THAT(numbers(), ElementsAre(2202u, 2103u));
    EXPECT_EQ(fomAbandonTran(), fomPositionSet);
}

TEST_F(Boot, CommitKeepsWhatTheTransactionMadeAndTheFeedbackIsCleared) {
    ASSERT_NE(fomNewOC(kSysDb, 0, 0, 0, "kept", 0), 0) << errors();
    ASSERT_NO_FATAL_FAILURE(commit());
    EXPECT_NE(containerNamed("kept"), 0);
    // Commit-and-hold with downgrade keeps the transaction.
    const int32_t held = om->tranId;
    ASSERT_NE(held, 0);
    ASSERT_NE(held, -1);
    EXPECT_EQ(fomCommitTran(0, 2), fomSuccess) << errors();
    EXPECT_EQ(om->tranId, held);
    EXPECT_EQ(om->stats[fomStatCommitAndHolds], 1u);
}

// ---- Undo of catalog changes ----------------------------------------------------------------

class Undo : public Boot {
protected:
    Undo() { journal = true; }
};

TEST_F(Undo, AbortRemovesACreatedAndNamedContainer) {
    const int oc = fomNewOC(kSysDb, 0, 0, 0, "gone", 0);
    ASSERT_NE(oc, 0) << errors();
    ASSERT_NE(containerNamed("gone"), 0);
    releaseObjects();
    ASSERT_EQ(fomAbortTran(0), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(bootAndBegin(fomDBModeUpdate));
    EXPECT_EQ(containerNamed("gone"), 0);
    EXPECT_EQ(fomOCExists(kSysDb, uint16_t(oc)), fomEnd);
    fomHandle entry;
    EXPECT_NE(fomProbeOCObj(&entry, kSysDb, uint16_t(oc), fomDBModeRead), fomSuccess);
    fomCloseCatOC(kSysDb, fomDBModeRead);
}

TEST_F(Undo, AbortRevivesADeletedNamedContainerWithItsName) {
    const int oc = fomNewOC(kSysDb, 0, 0, 0, "revived", 0);
    ASSERT_NE(oc, 0) << errors();
    ASSERT_NO_FATAL_FAILURE(commit());
    ASSERT_EQ(fomDeleteOC(kSysDb, uint16_t(oc)), fomSuccess) << errors();
    releaseObjects();
    ASSERT_EQ(fomAbortTran(0), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(bootAndBegin(fomDBModeUpdate));
    EXPECT_EQ(fomOCExists(kSysDb, uint16_t(oc)), fomSuccess) << errors();
    EXPECT_EQ(containerNamed("revived"), oc);
}

// A container made and deleted in the same transaction leaves nothing to
// revive: its entry went with the pages, and the deletion's undo finds
// nothing to do. With a committed container of the same name, that one
// keeps its name.
TEST_F(Undo, AbortOfContainersMadeAndDeletedInTheTransaction) {
    const int kept = fomNewOC(kSysDb, 0, 0, 0, "twice", 0);
    ASSERT_NE(kept, 0) << errors();
    ASSERT_NO_FATAL_FAILURE(commit());
    const int brief = fomNewOC(kSysDb, 0, 0, 0, "brief", 0);
    ASSERT_NE(brief, 0) << errors();
    ASSERT_EQ(fomDeleteOC(kSysDb, uint16_t(brief)), fomSuccess) << errors();
    ASSERT_EQ(fomDeleteOC(kSysDb, uint16_t(kept)), fomSuccess) << errors();
    const int second = fomNewOC(kSysDb, 0, 0, 0, "twice", 0);
    ASSERT_NE(second, 0) << errors();
    ASSERT_EQ(containerNamed("twice"), second);
    ASSERT_EQ(fomDeleteOC(kSysDb, uint16_t(second)), fomSuccess) << errors();
    releaseObjects();
    ASSERT_EQ(fomAbortTran(0), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(bootAndBegin(fomDBModeUpdate));
    EXPECT_EQ(containerNamed("twice"), kept);
    EXPECT_EQ(containerNamed("brief"), 0);
    EXPECT_EQ(fomOCExists(kSysDb, uint16_t(kept)), fomSuccess) << errors();
    EXPECT_EQ(fomOCExists(kSysDb, uint16_t(second)), fomEnd);
    EXPECT_EQ(fomOCExists(kSysDb, uint16_t(brief)), fomEnd);
}

TEST_F(Undo, ARecordKindWithoutAHandlerFailsTheUndo) {
    fsmLogRecord record{};
    fsmOMRecList entry{103, &record, nullptr, nullptr};
    fsmRecoverLists lists{};
    lists.omList = &entry;
    EXPECT_EQ(fomFinishAbort(&lists), fomFailure);
    EXPECT_THAT(numbers(), Contains(2660u));
    EXPECT_EQ(om->abortRecoveryLists, nullptr);
}

// ---- Recovery and process end ------------------------------------------------------------------

class Recovery : public Undo {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Undo::SetUp());
        fjmSetRecoveryDriver(fomRecoverManyLogs);
    }
    void TearDown() override {
        fjmSetRecoveryDriver(nullptr);
        Undo::TearDown();
    }

    // A child that boots anew, creates the container name in an update
    // transaction and ends as end says, leaving the transaction open.
    fvtest::ChildResult dieUpdating(const char *name, const std::function<void()> &end) {
        return fvtest::runInChild([&] {
            if (fomResetBoot() != fomSuccess) _exit(2);
            int32_t id = 0;
            uint32_t fd = 0;
            if (fomBeginTran(&id, 0, 0) != fomSuccess ||
                fomGetFDID(nullptr, bootFile.c_str(), &fd, fomDBModeUpdate, nullptr) != fomSuccess)
                _exit(3);
            if (fomNewOC(kSysDb, 0, 0, 0, name, 0) == 0) _exit(4);
            end();
            _exit(5);
        });
    }

    static std::vector<std::pair<uint32_t, int>> &reports() {
        static std::vector<std::pair<uint32_t, int>> r;
        return r;
    }
    static void report(uint32_t id, int state) { reports().push_back({id, state}); }
};

TEST_F(Recovery, AProcessKilledInAnUpdateIsRolledBackByLocalRecovery) {
    ASSERT_NO_FATAL_FAILURE(unboot());
    const fvtest::ChildResult child = dieUpdating("killed", [] { kill(getpid(), SIGKILL); });
    ASSERT_TRUE(child.signaled) << child.err;
    ASSERT_EQ(journals().size(), 1u);
    reports().clear();
    ASSERT_EQ(fomRecoverLocal(nullptr, bootFile.c_str(), nullptr, report), fomSuccess) << errors();
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(reports()[0].second, 1);
    // A new transaction was begun; the container never was.
    EXPECT_EQ(om->tranId, -1);
    uint32_t fd = 0;
    ASSERT_EQ(fomGetFDID(nullptr, bootFile.c_str(), &fd, fomDBModeUpdate, nullptr), fomSuccess)
        << errors();
    EXPECT_EQ(containerNamed("killed"), 0);
    EXPECT_NE(fomNewOC(kSysDb, 0, 0, 0, "after", 0), 0) << errors();
}

// Journals that hold no transaction (killed while created: empty, only a
// label, INFO cut short; power loss zeroed their label or first record)
// lie beside the journal of a process killed in an update: a new process
// opens with recovery, rolls the update back and removes each of them,
// with a warning (3618) naming it and no other message.
TEST_F(Recovery, JournalsWithoutTransactionAreRemovedByTheNextOpenWithRecovery) {
    ASSERT_NO_FATAL_FAILURE(unboot());
    const fvtest::ChildResult killed = dieUpdating("killed", [] { kill(getpid(), SIGKILL); });
    ASSERT_TRUE(killed.signaled) << killed.err;
    ASSERT_EQ(journals().size(), 1u);
    std::vector<std::string> shortOnes;
    for (const fvtest::ShortJournal &j : fvtest::shortJournals(kSysDb, 0x70001, om->fdNumber)) {
        std::string name = std::string("dead ") + j.name + ".JNL";
        for (char &ch : name)
            if (ch == ' ') ch = '_';
        std::ofstream(dir.file(name), std::ios::binary)
            .write(reinterpret_cast<const char *>(j.bytes.data()), std::streamsize(j.bytes.size()));
        shortOnes.push_back(name);
    }
    const fvtest::ChildResult opener = fvtest::runInChild([&] {
        fomSessionInitParamData parameters = {64, 0};
        fcmSession *fresh = fcmSessionCreate(fcmComponentFom, &parameters, fcmComponentParamEnd);
        if (fresh == nullptr) _exit(2);
        fcmSessionCurrentSet(fresh);
        fomNoLock();
        fvtest::ErrorRecorder recorder;  // the new session's errors
        reports().clear();
        if (fomRecoverLocal(nullptr, bootFile.c_str(), nullptr, report) != fomSuccess) _exit(3);
        size_t removals = 0;
        for (const fvtest::ErrorRecorder::Entry &e : recorder.entries()) {
            fprintf(stderr, "%u %s\n", e.number, e.text.c_str());
            bool named = false;
            for (const std::string &n : shortOnes)
                named = named || e.text.find("/" + n + ":") != std::string::npos;
            if (e.number == 3618 && named) removals++;
        }
        if (removals != shortOnes.size() || recorder.entries().size() != removals) _exit(4);
        if (reports().size() != 1 || reports()[0].second != 1) _exit(5);
        if (!journals().empty()) _exit(6);
        _exit(0);
    });
    ASSERT_TRUE(opener.exited) << opener.err;
    EXPECT_EQ(opener.exitStatus, 0) << opener.err;
    ASSERT_NO_FATAL_FAILURE(bootAndBegin(fomDBModeUpdate));
    EXPECT_EQ(containerNamed("killed"), 0);
    EXPECT_NE(fomNewOC(kSysDb, 0, 0, 0, "after", 0), 0) << errors();
}

TEST_F(Recovery, AFailedEntryIsReportedAfterTheOnesBeforeItWereRolledBack) {
    ASSERT_NO_FATAL_FAILURE(unboot());
    const fvtest::ChildResult child = dieUpdating("first", [] { kill(getpid(), SIGKILL); });
    ASSERT_TRUE(child.signaled) << child.err;
    const std::vector<std::string> found = journals();
    ASSERT_EQ(found.size(), 1u);
    fsmLogInfo info{};
    const std::string first = dir.file(found[0]);
    ASSERT_EQ(fsmGetLogInfo("", first.c_str(), &info), fsmOK);
    const std::string missing = dir.file("missing.JNL");
    fomRecoverEntry second{};
    second.tid = info.tranId + 1;
    second.journalHost = const_cast<char *>("");
    second.journalPath = const_cast<char *>(missing.c_str());
    second.partition = kSysDb;
    fomRecoverEntry entry{};
    entry.tid = info.tranId;
    entry.journalHost = const_cast<char *>("");
    entry.journalPath = const_cast<char *>(first.c_str());
    entry.partition = kSysDb;
    entry.next = &second;
    reports().clear();
    ASSERT_EQ(fomBootFD(nullptr, bootFile.c_str(), om->lockHost, &om->fdFile), fomSuccess);
    EXPECT_EQ(fomRecoverManyLogs(&entry, report), fomFailure);
    fsmLogFreeRecoverLists(&entry.lists);
    fsmLogFreeRecoverLists(&second.lists);
    EXPECT_THAT(reports(),
                ElementsAre(std::make_pair(info.tranId, 1), std::make_pair(info.tranId + 1, 0)));
    ASSERT_NO_FATAL_FAILURE(bootAndBegin(fomDBModeUpdate));
    EXPECT_EQ(containerNamed("first"), 0);
}

TEST_F(Recovery, AProcessThatExitsInAnUpdateLeavesNothingBehind) {
    ASSERT_NO_FATAL_FAILURE(unboot());
    // The child's exit runs the kernel's process end as its last exit
    // handler; the one registered before it ends the child there, before
    // the leak check would report what the process still holds.
    const fvtest::ChildResult child = dieUpdating("exited", [] {
        atexit([] { _exit(0); });
        atexit(fcmProcessTermAll);
        exit(0);
    });
    ASSERT_TRUE(child.exited) << child.err;
    EXPECT_EQ(child.exitStatus, 0) << child.err;
    EXPECT_TRUE(journals().empty());
    ASSERT_NO_FATAL_FAILURE(bootAndBegin(fomDBModeUpdate));
    EXPECT_EQ(containerNamed("exited"), 0);
}

TEST_F(Recovery, TwoSessionsThatExitInUpdatesAreBothRolledBack) {
    ASSERT_NO_FATAL_FAILURE(unboot());
    const fvtest::ChildResult child = dieUpdating("first", [&] {
        // A second session of the process opens the same FD for update:
        // its journal begins at once.
        fomSessionInitParamData parameters = {64, 0};
        fcmSession *second = fcmSessionCreate(fcmComponentFom, &parameters, fcmComponentParamEnd);
        if (second == nullptr) _exit(6);
        fcmSessionCurrentSet(second);
        fomNoLock();
        fsmNoLock();
        int32_t id = 0;
        uint32_t fd = 0;
        if (fomBeginTran(&id, 0, 0) != fomSuccess ||
            fomGetFDID(nullptr, bootFile.c_str(), &fd, fomDBModeUpdate, nullptr) != fomSuccess)
            _exit(7);
        if (journals().size() != 2) _exit(8);
        atexit([] { _exit(0); });
        atexit(fcmProcessTermAll);
        exit(0);
    });
    ASSERT_TRUE(child.exited) << child.err;
    EXPECT_EQ(child.exitStatus, 0) << child.err;
    EXPECT_TRUE(journals().empty());
    ASSERT_NO_FATAL_FAILURE(bootAndBegin(fomDBModeUpdate));
    EXPECT_EQ(containerNamed("first"), 0);
}

// ---- Without a lock server ---------------------------------------------------------------------

// A new process in no-lock mode opens with recovery before its storage
// manager has started: the dead transaction is rolled back and its journal
// removed, and the lock client is never asked for a connection (the boot
// file's lock host has no server).
TEST_F(Recovery, NoLockModeRecoversBeforeTheStorageManagerStarts) {
    ASSERT_NO_FATAL_FAILURE(unboot());
    const fvtest::ChildResult killed = dieUpdating("killed", [] { kill(getpid(), SIGKILL); });
    ASSERT_TRUE(killed.signaled) << killed.err;
    ASSERT_EQ(journals().size(), 1u);
    const fvtest::ChildResult opener = fvtest::runInChild([&] {
        // A session of its own: its lock client is not bypassed and its
        // storage manager has not started, as in a process that has just
        // called fvInit and fvNoLock.
        fomSessionInitParamData parameters = {64, 0};
        fcmSession *fresh = fcmSessionCreate(fcmComponentFom, &parameters, fcmComponentParamEnd);
        if (fresh == nullptr) _exit(2);
        fcmSessionCurrentSet(fresh);
        fomNoLock();
        reports().clear();
        if (fomRecoverLocal(nullptr, bootFile.c_str(), nullptr, report) != fomSuccess) {
            fprintf(stderr, "%s", errors().c_str());
            _exit(3);
        }
        if (reports().size() != 1 || reports()[0].second != 1) _exit(4);
        if (!journals().empty()) _exit(5);
        flmSessionData *locks = flmSession();
        if (locks != nullptr && locks->connTable != nullptr && locks->connTable->num_entries != 0)
            _exit(6);
        uint32_t counters[flmStatCount] = {};
        flmGetStats(counters);
        if (counters[flmStatTotal] != 0) _exit(7);
        _exit(0);
    });
    ASSERT_TRUE(opener.exited) << opener.err;
    EXPECT_EQ(opener.exitStatus, 0) << opener.err;
    EXPECT_TRUE(journals().empty());
    ASSERT_NO_FATAL_FAILURE(bootAndBegin(fomDBModeUpdate));
    EXPECT_EQ(containerNamed("killed"), 0);
}

// ---- A recovering open killed at each of its file operations -----------------------------------

// A file-access seam that kills the process (SIGKILL) at its n-th file
// operation that changes something, before it happens: an open that may
// create, a write, a sync, a truncation, a removal or a rename. With no
// target it only counts.
struct KillPlan {
    long target = 0;
    long count = 0;
    fnmFileAccessFunctions local{};  // the local back end the seam wraps
};
KillPlan &killPlan() {
    static KillPlan p;
    return p;
}
void fileOperation() {
    if (++killPlan().count == killPlan().target) kill(getpid(), SIGKILL);
}

class KillingFile : public fnmFileUnix {
public:
    int write(const fnmFileOffset &offset, const char *buffer, unsigned length) override {
        fileOperation();
        return fnmFileUnix::write(offset, buffer, length);
    }
    int writev(const fnmFileOffset &offset, const struct iovec *pieces, int count) override {
        fileOperation();
        return fnmFileUnix::writev(offset, pieces, count);
    }
    int sync() override {
        fileOperation();
        return fnmFileUnix::sync();
    }
    int truncate(const fnmFileOffset &size) override {
        fileOperation();
        return fnmFileUnix::truncate(size);
    }
};

fnmFileAccessFunctions killingFileSystem() {
    fnmFileAccessFunctions ops = killPlan().local;
    ops.open = [](const char *, const char *path, int flags, unsigned mode, unsigned, fvpViewId *,
                  fnmError &error) -> fnmFileBase * {
        if (flags & O_CREAT) fileOperation();
        auto *file = new KillingFile();
        if (file->open(path, flags & ~fnmCopyFlag, mode) != 0) {
            file->getLastError(error);
            delete file;
            return nullptr;
        }
        return file;
    };
    ops.remove = [](const char *host, const char *path, unsigned partition, fvpViewId *view) {
        fileOperation();
        return killPlan().local.remove(host, path, partition, view);
    };
    ops.rename = [](const char *host, const char *from, const char *to) {
        fileOperation();
        return killPlan().local.rename(host, from, to);
    };
    return ops;
}

// The regular files of a directory, by name.
std::map<std::string, std::string> filesOf(const std::string &directory) {
    std::map<std::string, std::string> files;
    if (DIR *d = opendir(directory.c_str())) {
        while (dirent *e = readdir(d)) {
            const std::string path = directory + "/" + e->d_name;
            struct stat st;
            if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            std::ifstream in(path, std::ios::binary);
            files[e->d_name] = std::string(std::istreambuf_iterator<char>(in), {});
        }
        closedir(d);
    }
    return files;
}

void restoreFiles(const std::string &directory, const std::map<std::string, std::string> &files) {
    for (const auto &f : filesOf(directory)) unlink((directory + "/" + f.first).c_str());
    for (const auto &f : files)
        std::ofstream(directory + "/" + f.first, std::ios::binary) << f.second;
}

// A process killed in an update leaves its journal, and one killed while
// creating its journal leaves one with only a label. A process that opens
// with recovery is killed at its first file operation, at its second, and
// so on, each time from that same state: whatever it did before it died
// (the recovery lock taken and its line half written, pages undone, the
// journal cut, a journal removed), the next process that opens with
// recovery finishes (taking the dead recovery's lock over when it has
// recovering left to do), finds the container the dead update made gone,
// leaves neither journal behind, and updates the federation.
TEST_F(Recovery, ARecoveringOpenKilledAtAnyFileOperationIsFinishedByTheNext) {
    ASSERT_NO_FATAL_FAILURE(unboot());
    const fvtest::ChildResult killed = dieUpdating("killed", [] { kill(getpid(), SIGKILL); });
    ASSERT_TRUE(killed.signaled) << killed.err;
    const std::vector<std::string> dead = journals();
    ASSERT_EQ(dead.size(), 1u);
    const std::vector<uint8_t> labelOnly = fvtest::shortjournal::label(kSysDb);
    std::ofstream(dir.file("fv_label_only.JNL"), std::ios::binary)
        << std::string(labelOnly.begin(), labelOnly.end());
    const std::map<std::string, std::string> start = filesOf(dir.path());

    auto openWithRecovery = [&](long killAt) {
        return fvtest::runInChild([&] {
            fomSessionInitParamData parameters = {64, 0};
            fcmSession *fresh = fcmSessionCreate(fcmComponentFom, &parameters,
                                                 fcmComponentParamEnd);
            if (fresh == nullptr) _exit(2);
            fcmSessionCurrentSet(fresh);
            fomNoLock();
            killPlan().local = LocalFs;
            killPlan().target = killAt;
            killPlan().count = 0;
            fvtest::ScopedFileSystem seam(fnmFsLocal, killingFileSystem());
            int32_t id = 0;
            uint32_t fd = 0;
            if (fomBeginTran(&id, 0, 0) != fomSuccess ||
                fomRecoverLocal(nullptr, bootFile.c_str(), nullptr, nullptr) != fomSuccess ||
                fomGetFDID(nullptr, bootFile.c_str(), &fd, fomDBModeUpdate, nullptr) !=
                    fomSuccess) {
                fprintf(stderr, "%s", errors().c_str());
                _exit(3);
            }
            if (killAt != 0) _exit(0);  // not killed: the recovery was over
            if (containerNamed("killed") != 0) _exit(4);
            if (fomNewOC(kSysDb, 0, 0, 0, "after", 0) == 0) _exit(5);
            releaseObjects();
            if (fomCommitTran(0, 0) != fomSuccess) _exit(6);
            const std::vector<std::string> left = journals();
            if (std::find(left.begin(), left.end(), dead[0]) != left.end()) _exit(7);
            if (std::find(left.begin(), left.end(), "fv_label_only.JNL") != left.end()) _exit(8);
            // A lock file the dead recovery left stays when nothing was left
            // to recover; nobody holds it.
            if (fnmOwnerProbe("", dir.file("fvrecvr.LCK").c_str()) == fnmOwnerBusy) _exit(9);
            _exit(0);
        });
    };

    long n = 1;
    for (; n < 1000; ++n) {
        SCOPED_TRACE("killed at file operation " + std::to_string(n));
        restoreFiles(dir.path(), start);
        const fvtest::ChildResult first = openWithRecovery(n);
        if (first.exited) {
            ASSERT_EQ(first.exitStatus, 0) << first.err;
            break;
        }
        ASSERT_TRUE(first.signaled && first.signal == SIGKILL) << first.err;
        const fvtest::ChildResult next = openWithRecovery(0);
        ASSERT_TRUE(next.exited) << next.err;
        ASSERT_EQ(next.exitStatus, 0) << next.err;
    }
    EXPECT_GT(n, 10) << "the recovering open changed too few files to be a test";
}

TEST_F(Recovery, NoLockModeNeverContactsTheLockServer) {
    ASSERT_NE(fomNewOC(kSysDb, 0, 0, 0, "nolock", 0), 0) << errors();
    ASSERT_NO_FATAL_FAILURE(commit());
    ASSERT_NE(fomNewOC(kSysDb, 0, 0, 0, "undone", 0), 0) << errors();
    releaseObjects();
    ASSERT_EQ(fomAbortTran(0), fomSuccess) << errors();
    // A new process reads what was committed.
    const fvtest::ChildResult reader = fvtest::runInChild([&] {
        if (fomResetBoot() != fomSuccess) _exit(2);
        int32_t id = 0;
        uint32_t fd = 0;
        if (fomBeginTran(&id, 0, 0) != fomSuccess ||
            fomGetFDID(nullptr, bootFile.c_str(), &fd, fomDBModeRead, nullptr) != fomSuccess)
            _exit(3);
        if (containerNamed("nolock") == 0) _exit(4);
        if (containerNamed("undone") != 0) _exit(5);
        _exit(0);
    });
    EXPECT_TRUE(reader.exited);
    EXPECT_EQ(reader.exitStatus, 0) << reader.err;
    flmSessionData *locks = flmSession();
    ASSERT_NE(locks, nullptr);
    EXPECT_TRUE(locks->connTable == nullptr || locks->connTable->num_entries == 0);
    uint32_t counters[flmStatCount] = {};
    flmGetStats(counters);
    EXPECT_EQ(counters[flmStatTotal], 0u);
}

}  // namespace
