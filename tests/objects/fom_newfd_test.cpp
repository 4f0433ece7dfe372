// Creating and deleting a federated database: a new FD from its boot file
// (containers 1, 2 and 3 of database 1, the default container's sizes,
// the master schema object), the refusals that change nothing, replacing,
// a new process booting what was committed, deleting with its databases,
// and the undo of a creation by abort and by recovery.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "db_fixture.h"
#include "release_objects.h"
#include "error_recorder.h"
#include "fvtest.h"
#include "names/fns.h"
#include "objects/fom_boot.h"
#include "objects/fom_cat.h"
#include "objects/fom_catcls.h"
#include "objects/fom_db.h"
#include "objects/fom_newdb.h"
#include "objects/fom_newfd.h"
#include "objects/fom_oc.h"
#include "objects/fom_page.h"
#include "objects/fom_session.h"
#include "objects/fom_tran.h"
#include "storage/cache/fsm_cache.h"
#include "storage/containers/fsm_cont.h"
#include "storage/containers/fsm_ocset.h"
#include "transactions/fjm.h"
#include "transactions/fsm_lock.h"
#include "types/ftm.h"

namespace {

class NewFD : public DbSession {
protected:
    // Set in a derived fixture's constructor: the transactions journal.
    bool journal = false;

    NewFD() { initialBuffers = 64; }

    void SetUp() override {
        fomProcessInit();
        fomProcessInitParam(64, 0);
        ASSERT_NO_FATAL_FAILURE(DbSession::SetUp());
        om = fomGetWS();
        ASSERT_NE(om, nullptr);
        if (journal) ws->noLog = 0;
        sysFile = dir.file("system.fv");
        bootFile = dir.file("plant.boot");
        writeBoot(0);
        // Tests make several federated databases in one process, each with
        // a new schema, as the administration programs may.
        ftmClearSchemaTest = ftmClearSchemaValue;
    }

    void TearDown() override {
        ftmClearSchemaTest = 0;
        releaseObjects();
        if (om != nullptr && om->tranId != 0) fomAbortTran(0);
        for (unsigned c = 0; c < fsmOcHashChains; c++) {
            while (xfsmOc *p = ws->ocHash->chains[c]) {
                fsmContTableRemove(p);
                fsmContFreeRecord(p);
            }
        }
        DbSession::TearDown();
    }

    // A boot file naming the system-database file, the journal directory
    // and partition (0: none).
    void writeBoot(long partition) {
        ASSERT_EQ(fnsSetLfdInfo("127.0.0.1:1", "", sysFile.c_str(), "", dir.path().c_str(), 1,
                                partition, long(pageSize), "", bootFile.c_str(), 0),
                  fnsOk);
    }

    static std::string errors() {
        std::string text;
        for (const auto &e : signalled()) text += std::to_string(e.number) + " " + e.text + "\n";
        return text;
    }

    static bool signalledNumber(int number) {
        for (const auto &e : signalled())
            if (int(e.number) == number) return true;
        return false;
    }

    void begin() {
        fomNoLock();
        int32_t id = 0;
        ASSERT_EQ(fomBeginTran(&id, 0, 0), fomSuccess) << errors();
    }

    // Opens the FD for update in a new transaction.
    void open() {
        ASSERT_NO_FATAL_FAILURE(begin());
        uint32_t fd = 0;
        ASSERT_EQ(fomGetFDID(nullptr, bootFile.c_str(), &fd, fomDBModeUpdate, nullptr), fomSuccess)
            << errors();
    }

    fomResult create(int replace = 0, int pages = 0, int growth = 0) {
        return fomNewFD(bootFile.c_str(), &fdNumber, replace, pages, growth);
    }

    void commit() {
        fsmSetAllowOpenCatalogsAtCommit(1);
        ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
    }

    static bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

    void releaseObjects() { fvtest::releaseObjectBlocks(ws); }

    fomSessionData *om = nullptr;
    std::string sysFile;
    std::string bootFile;
    uint32_t fdNumber = 0;
};

// Whether an FD already exists is found out by opening it; for a new one
// that attempt fails, which is what the creation expects, so it is not
// reported.
TEST_F(NewFD, MakingANewFDSignalsNothing) {
    ASSERT_NO_FATAL_FAILURE(begin());
    signalled().clear();
    ASSERT_EQ(create(), fomSuccess) << errors();
    EXPECT_TRUE(signalled().empty()) << errors();
}

TEST_F(NewFD, ANewFDHasTheGlobalContainersAndTheSystemDatabaseEntries) {
    ASSERT_NO_FATAL_FAILURE(begin());
    ASSERT_EQ(create(), fomSuccess) << errors();
    EXPECT_EQ(fdNumber, 1u);
    EXPECT_TRUE(exists(sysFile));
    // Default sizes of the FD's default container: 4 pages, 10 percent.
    const xfsmOc *oc = fsmFindOcHash(fomGlobalDB, fomDefaultContainer);
    ASSERT_NE(oc, nullptr);
    EXPECT_EQ(oc->ocDisk.initial, 4u);
    EXPECT_EQ(oc->ocDisk.incr, 10u);
    EXPECT_EQ(om->stats[fomStatFDsCreated], 1u);
    ASSERT_NO_FATAL_FAILURE(commit());
    ASSERT_NO_FATAL_FAILURE(open());
    for (uint16_t c : {fomCatalogContainer, fomDefaultContainer, fomSchemaContainer})
        EXPECT_EQ(fomOCExists(fomGlobalDB, c), fomSuccess) << c;
    // The master schema object is container 3's object-manager object.
    fsmOID master{};
    const uint32_t schema = uint32_t(fomGlobalDB) | (uint32_t(fomSchemaContainer) << 16);
    ASSERT_EQ(fomOpenOC(schema, nullptr, fomDBModeRead), fomSuccess) << errors();
    EXPECT_EQ(fsmGetOcOID(fomGlobalDB, fomSchemaContainer, &master), fsmOK);
    fomCloseOC(fomGlobalDB, fomSchemaContainer, 1, nullptr);
    EXPECT_EQ(master.db, fomGlobalDB);
    EXPECT_EQ(master.oc, fomSchemaContainer);
    // The boot partition's location is a system database; the FD root
    // carries the FD's name and number.
    ASSERT_EQ(fomOpenCatOC(fomGlobalDB, fomDBModeRead), fomSuccess);
    fomHandle location{};
    ASSERT_EQ(fomLookupLocObj(fomGlobalDB, &location, fomNoBootPartition, fomDBModeRead),
              fomSuccess)
        << errors();
    EXPECT_EQ(static_cast<fomDBLocation *>(location.data)->isFDDB, 1u);
    EXPECT_EQ(static_cast<fomDBLocation *>(location.data)->numReplicas, 1u);
    fomCloseObj(&location, 0, om);
    fomHandle root{};
    ASSERT_EQ(fomLookupFDRoot(fomGlobalDB, &root, fomDBModeRead), fomSuccess);
    EXPECT_STREQ(static_cast<fomRoot2 *>(root.data)->name, "plant");
    EXPECT_EQ(static_cast<fomRoot2 *>(root.data)->fdNumber, 1u);
    fomCloseObj(&root, 0, om);
    fomCloseCatOC(fomGlobalDB, fomDBModeRead);
}

}  // namespace

namespace {

TEST_F(NewFD, WithoutReplaceAnExistingFDIsRefusedAndUntouched) {
    ASSERT_NO_FATAL_FAILURE(begin());
    ASSERT_EQ(create(), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commit());
    ASSERT_NO_FATAL_FAILURE(open());
    const int32_t weight = 1;
    const uint16_t db = fomNewDB(fdNumber, fomNoBootPartition, "sales", "", "", nullptr, 0, 0,
                                 &weight, 0);
    ASSERT_NE(db, 0) << errors();
    const std::string sales = dir.file("sales.plant.DB");
    ASSERT_TRUE(exists(sales));
    ASSERT_NO_FATAL_FAILURE(commit());

    ASSERT_NO_FATAL_FAILURE(begin());
    signalled().clear();
    EXPECT_EQ(create(), fomFailure);
    EXPECT_TRUE(signalledNumber(2102)) << errors();
    EXPECT_EQ(fdNumber, 0u);
    EXPECT_TRUE(exists(sales));
    EXPECT_EQ(fomGetDBID(om->fdNumber, "sales"), db);
    releaseObjects();
    ASSERT_EQ(fomAbortTran(0), fomSuccess) << errors();

    // Replacing: the database and its file go, the boot file stays and the
    // new FD has its global containers again.
    ASSERT_NO_FATAL_FAILURE(begin());
    ASSERT_EQ(create(1), fomSuccess) << errors();
    EXPECT_FALSE(exists(sales));
    EXPECT_TRUE(exists(bootFile));
    EXPECT_TRUE(exists(sysFile));
    ASSERT_NO_FATAL_FAILURE(commit());
    ASSERT_NO_FATAL_FAILURE(open());
    for (uint16_t c : {fomCatalogContainer, fomDefaultContainer, fomSchemaContainer})
        EXPECT_EQ(fomOCExists(fomGlobalDB, c), fomSuccess) << c;
    EXPECT_EQ(fomGetDBID(om->fdNumber, "sales"), 0);
}

TEST_F(NewFD, ABootFileNamingAPartitionIsRefused) {
    writeBoot(7);
    ASSERT_NO_FATAL_FAILURE(begin());
    signalled().clear();
    EXPECT_EQ(create(), fomFailure);
    bool found = false;
    for (const auto &e : signalled())
        if (e.number == 2178) {
            found = true;
            EXPECT_NE(e.text.find("7"), std::string::npos) << e.text;
            EXPECT_NE(e.text.find("65535"), std::string::npos) << e.text;
        }
    EXPECT_TRUE(found) << errors();
    EXPECT_FALSE(exists(sysFile));
}

TEST_F(NewFD, ANegativePageCountMakesNoDefaultContainer) {
    ASSERT_NO_FATAL_FAILURE(begin());
    ASSERT_EQ(create(0, -1), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commit());
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_EQ(fomOCExists(fomGlobalDB, fomDefaultContainer), fomEnd);
    EXPECT_EQ(fomOCExists(fomGlobalDB, fomSchemaContainer), fomSuccess);
}

TEST_F(NewFD, DeletingRemovesEveryDatabaseAndKeepsTheBootFileOnlyWhenAsked) {
    for (int keep : {1, 0}) {
        SCOPED_TRACE(keep);
        ASSERT_NO_FATAL_FAILURE(begin());
        ASSERT_EQ(create(1), fomSuccess) << errors();
        ASSERT_NO_FATAL_FAILURE(commit());
        ASSERT_NO_FATAL_FAILURE(open());
        const int32_t weight = 1;
        ASSERT_NE(
            fomNewDB(fdNumber, fomNoBootPartition, "sales", "", "", nullptr, 0, 0, &weight, 0), 0)
            << errors();
        ASSERT_NO_FATAL_FAILURE(commit());
        ASSERT_NO_FATAL_FAILURE(open());
        EXPECT_EQ(fomDoDeleteFD(fdNumber + 1, keep), fomFailure);
        ASSERT_EQ(fomDoDeleteFD(fdNumber, keep), fomSuccess) << errors();
        EXPECT_FALSE(exists(dir.file("sales.plant.DB")));
        EXPECT_FALSE(exists(sysFile));
        EXPECT_EQ(exists(bootFile), keep == 1);
        ASSERT_NO_FATAL_FAILURE(commit());
        fomResetBoot();
    }
}

}  // namespace

namespace {

TEST_F(NewFD, ACommittedFDIsBootedByANewProcessWithItsSchemaLoaded) {
    ASSERT_NO_FATAL_FAILURE(begin());
    ASSERT_EQ(create(), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commit());
    const std::string boot = bootFile;
    const fvtest::ChildResult child = fvtest::runInChild([&] {
        fcmSession *session = fcmSessionCreate(fcmComponentParamEnd);
        if (session == nullptr) _exit(2);
        fcmSessionCurrentSet(session);
        fsmNoLock();
        fsmNoLog();
        if (dbtest::startStorage(pageSize, initialBuffers, maxBuffers, true) != fsmOK) _exit(3);
        fomNoLock();
        int32_t id = 0;
        if (fomBeginTran(&id, 0, 0) != fomSuccess) _exit(4);
        uint32_t fd = 0;
        if (fomGetFDID(nullptr, boot.c_str(), &fd, fomDBModeRead, nullptr) != fomSuccess) _exit(5);
        if (!fomSchemaIsLoaded()) _exit(6);
        _exit(0);
    });
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.exitStatus, 0) << child.err;
}

class JournalledNewFD : public NewFD {
protected:
    JournalledNewFD() { journal = true; }
};

TEST_F(JournalledNewFD, AbortingTheCreationRemovesTheSystemDatabaseFile) {
    ASSERT_NO_FATAL_FAILURE(begin());
    ASSERT_EQ(create(), fomSuccess) << errors();
    ASSERT_TRUE(exists(sysFile));
    releaseObjects();
    ASSERT_EQ(fomAbortTran(0), fomSuccess) << errors();
    EXPECT_FALSE(exists(sysFile));
    EXPECT_TRUE(exists(bootFile));
}

uint32_t recoveredTransactions = 0;
void countRecovered(uint32_t, int) { recoveredTransactions++; }

// The recovery opens the system database the dead transaction created
// (database 1, whose controller the storage manager knows by that id) and
// undoes its creation: no half FD is left, and the FD can be made again.
TEST_F(JournalledNewFD, AProcessKilledWhileCreatingAnFDIsRolledBack) {
    fjmSetRecoveryDriver(fomRecoverManyLogs);
    const std::string boot = bootFile, sys = sysFile;
    const fvtest::ChildResult child = fvtest::runInChild([&] {
        fomNoLock();
        int32_t id = 0;
        uint32_t fd = 0;
        if (fomBeginTran(&id, 0, 0) != fomSuccess) _exit(3);
        if (fomNewFD(boot.c_str(), &fd, 0, 0, 0) != fomSuccess) _exit(4);
        if (access(sys.c_str(), F_OK) != 0) _exit(5);
        kill(getpid(), SIGKILL);
        _exit(6);
    });
    ASSERT_TRUE(child.signaled) << child.err;
    ASSERT_TRUE(exists(sysFile));
    recoveredTransactions = 0;
    ASSERT_EQ(fomRecoverLocal(nullptr, bootFile.c_str(), nullptr, countRecovered), fomSuccess)
        << errors();
    fjmSetRecoveryDriver(nullptr);
    EXPECT_EQ(recoveredTransactions, 1u);
    EXPECT_FALSE(exists(sysFile));
    EXPECT_TRUE(exists(bootFile));

    // The recovery leaves the session in a new transaction of the FD it
    // booted; that FD has no system database any more.
    releaseObjects();
    ASSERT_EQ(fomAbortTran(0), fomSuccess) << errors();
    fomResetBoot();
    ASSERT_NO_FATAL_FAILURE(begin());
    ASSERT_EQ(create(), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commit());
    ASSERT_NO_FATAL_FAILURE(open());
    for (uint16_t c : {fomCatalogContainer, fomDefaultContainer, fomSchemaContainer})
        EXPECT_EQ(fomOCExists(fomGlobalDB, c), fomSuccess) << c;
}

}  // namespace
