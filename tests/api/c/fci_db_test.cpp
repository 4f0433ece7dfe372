// Databases through the C interface, on a booted federated database
// (tests/support's SystemDatabase) opened through the interface: creation,
// look-up with and without opening, names and files, the default
// container's handle kinds, refusals of number 0, the close and delete
// records, replacing an existing database, and control by a partition.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "api/c/fci_db.h"
#include "api/c/fci_fd.h"
#include "api/c/fci_init.h"
#include "api/c/fci_object.h"
#include "api_fixture.h"
#include "doubles.h"
#include "objects/fom_iter.h"
#include "objects/fom_ocb.h"
#include "objlocks_ls_fixture.h"
#include "sysdb_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// fciOpenFD answers with the federation's number, and both fixtures below require that answer to
// be 1, so the tests can pass this constant wherever a federation number is wanted.
constexpr unsigned kFD = 1;

// Gives each test a federation open for update and an empty list of signalled records. Tests make
// databases through the interface, call commitAndReopen to see what outlives the transaction, and
// judge refusals by the numbers and texts in signalled().
class CDatabases : public SystemDatabase {
protected:
    // Set in the constructor so that the value is already in place when SystemDatabase::SetUp
    // runs.
    CDatabases() { journal = true; }
    void SetUp() override {
        fvdouble::resetFom();
        // A fatal assertion inside a called function only leaves that function. The wrapper ends
        // this SetUp too, so the federation is not opened on a half-made fixture.
        ASSERT_NO_FATAL_FAILURE(SystemDatabase::SetUp());
        apitest::declareClasses();
        ASSERT_EQ(fciOpenFD(bootFile.c_str(), fvcUpdate), int(kFD)) << errors();
        signalled().clear();
    }
    // The numbers come in the order the records were signalled, as a copy that a later
    // signalled().clear() does not touch.
    static std::vector<uint32_t> numbers() {
        std::vector<uint32_t> n;
        for (const auto &s : signalled()) n.push_back(s.number);
        return n;
    }
    // Objects are released before the commit, and the federation is opened again afterwards
    // because the tests go on working in it. The record list is emptied at the end, so a test that
    // cares about earlier records must check numbers() before calling this. It returns void
    // because the ASSERT macros need that.
    void commitAndReopen() {
        releaseObjects();
        ASSERT_NO_FATAL_FAILURE(commit());
        ASSERT_EQ(fciOpenFD(bootFile.c_str(), fvcUpdate), int(kFD)) << errors();
        signalled().clear();
    }
    // A TObj of the value in the database's default container: its
    // identifier.
    fvId newObject(unsigned db, int32_t value) {
        // Braces zero the handle, so with the kind and the database number set, the near handle
        // names the database and no particular container, page or slot.
        fomHandle nearH{};
        nearH.kind = fciKindDB;
        nearH.oid.db = uint16_t(db);
        fomHandle h{};
        EXPECT_EQ(fciCreateObj(apitest::kTypeT, &nearH, &h), 1) << errors();
        // A failed creation yields the all-zero identifier, as an ASSERT cannot be used in a
        // function that returns a value. The caller has to check that id.db is not 0.
        if (h.data == nullptr) return fvId{0, 0, 0, 0};
        static_cast<apitest::TObj *>(h.data)->value = value;
        // Read while the handle is still open, since the identifier is reached through h.ocb and
        // the close gives the open object back.
        const fsmOID oid = fomOCBOid(h.ocb);
        EXPECT_EQ(fciCloseObj(&h), 1) << errors();
        return fpiIdFromOid(oid);
    }
};

// Checks the new database inside the transaction that made it, then again after a commit: first
// the silent probes, then the open modes, and last the refused close.
TEST_F(CDatabases, CreatedFoundAndOpenedByName) {
    const int db = fciNewDB(kFD, "alpha");
    ASSERT_NE(db, 0) << errors();
    ASSERT_NE(fciGetDBName(db), nullptr) << errors();
    EXPECT_STREQ(fciGetDBName(db), "alpha");
    EXPECT_STREQ(fciGetDBName2(db), "alpha");
    ASSERT_NE(fciGetDBFileName(db), nullptr) << errors();
    EXPECT_EQ(std::string(fciGetDBFileName(db)), dir.file("alpha.catalogtest.DB"));
    EXPECT_NE(fciGetDBPathName(db), nullptr);
    EXPECT_NE(fciGetDBHostName(db), nullptr);
    EXPECT_EQ(fciDBContainedIn(db), int(kFD));
    EXPECT_EQ(fciDBControlledBy(db), int(fomNoBootPartition));
    // Has to come before commitAndReopen, which empties the list.
    EXPECT_THAT(numbers(), IsEmpty());
    ASSERT_NO_FATAL_FAILURE(commitAndReopen());

    // Probes and the zero number of fciDBContainedIn answer silently.
    EXPECT_EQ(fciIsDBExist(kFD, "alpha"), 1);
    EXPECT_EQ(fciIsDBExist(kFD, "beta"), 0);
    EXPECT_EQ(fciIsDBExist(kFD, ""), 0);
    EXPECT_EQ(fciIsDBExist(kFD, nullptr), 0);
    EXPECT_EQ(fciIsDBExist(0, "alpha"), 0);
    EXPECT_EQ(fciIsDBValid(unsigned(db)), 1);
    EXPECT_EQ(fciIsDBValid(0), 0);
    EXPECT_EQ(fciIsDBValid(900), 0);
    EXPECT_EQ(fciDBContainedIn(0), 0);
    EXPECT_THAT(numbers(), IsEmpty());

    // Mode 0 looks the number up and opens nothing.
    EXPECT_EQ(fciOpenDB(kFD, "alpha", fvcNoOpen), db) << errors();
    // The open mode reads 0 for not open, 1 for read and 2 for update. The same database is taken
    // through all three in turn, so the last open also shows that read can be raised to update.
    EXPECT_EQ(fciGetDBOpenMode(db), 0);
    EXPECT_EQ(fciOpenDB(kFD, "alpha", fvcRead), db) << errors();
    EXPECT_EQ(fciGetDBOpenMode(db), 1);
    EXPECT_EQ(fciOpenDB(kFD, "alpha", fvcUpdate), db) << errors();
    EXPECT_EQ(fciGetDBOpenMode(db), 2);
    EXPECT_EQ(fciOpenDB(kFD, "beta", fvcRead), 0);
    // Drops whatever the refused open of "beta" signalled.
    signalled().clear();

    EXPECT_EQ(fciCloseDB(db), 1) << errors();

    // A database that is not open cannot be closed: the object manager's
    // record, then the interface's with the name.
    ASSERT_NO_FATAL_FAILURE(commitAndReopen());
    EXPECT_EQ(fciGetDBOpenMode(db), 0);
    EXPECT_EQ(fciCloseDB(db), 0);
    // Guards the back() calls below, which are undefined on an empty list. The interface's record
    // is the last one because it is added after the object manager's.
    ASSERT_FALSE(signalled().empty());
    EXPECT_EQ(signalled().back().number, 40u) << errors();
    EXPECT_EQ(signalled().back().text, "fciCloseDB(): Cannot close the Database \"alpha\"");
}

TEST_F(CDatabases, TheDefaultContainerComesAsIdentifierOrOpen) {
    const int db = fciNewDB(kFD, "alpha");
    ASSERT_NE(db, 0) << errors();
    ASSERT_NO_FATAL_FAILURE(commitAndReopen());
    fomHandle h{};
    ASSERT_EQ(fciGetDefaultContObj(db, &h), 1) << errors();
    EXPECT_EQ(h.kind, fomHandleClosed);
    EXPECT_EQ(h.oid.db, db);
    EXPECT_NE(h.oid.oc, 0);
    // Kept as a copy because the calls below reuse h and overwrite its identifier.
    const fsmOID id = h.oid;

    ASSERT_EQ(fciGetDefaultContObjOpen(db, fvcUpdate, &h), 1) << errors();
    // Kind 0 with an ocb is an open handle. The container number is then taken through the ocb,
    // not from h.oid as for a closed handle.
    EXPECT_EQ(h.kind, 0);
    ASSERT_NE(h.ocb, nullptr);
    EXPECT_EQ(fomOCBOid(h.ocb).oc, id.oc);
    EXPECT_EQ(fciGetObjOpenMode(&h), 2);
    EXPECT_EQ(fciCloseObj(&h), 1) << errors();

    ASSERT_EQ(fciGetDefaultContObjOpen(db, fvcNoOpen, &h), 1) << errors();
    EXPECT_EQ(h.kind, fomHandleClosed);
    EXPECT_EQ(h.oid.oc, id.oc);
    EXPECT_THAT(numbers(), IsEmpty());

    // A database without that container: 0 and the null handle.
    h.kind = fomHandleClosed;
    EXPECT_EQ(fciGetDefaultContObj(900, &h), 0);
    // The kind was set to fomHandleClosed just before the call, so reading 0 here proves that the
    // failed call itself reset the handle.
    EXPECT_EQ(h.kind, 0);
    EXPECT_EQ(h.ocb, nullptr);
}

TEST_F(CDatabases, NumberZeroIsRefusedBeforeTheObjectManager) {
    const int db = fciNewDB(kFD, "alpha");
    ASSERT_NE(db, 0) << errors();
    signalled().clear();
    fomHandle out{};
    // One refused call with the single record it must leave. The expected text is context, a colon
    // and a space, then text, as in "fciNewDB(): The FDID 0 is not valid".
    struct Case {
        const char *context;
        std::function<int()> call;
        uint32_t number;
        const char *text;
    };
    // The number 0x10000 is 65536, whose low 16 bits are all zero, so it must be refused as 0 and
    // not reach another database. The two fciTransferControlDB rows fix the order of the checks:
    // with both numbers 0 the database is reported (905), and the partition (340) only once the
    // database number is good. Calls that return a name are turned into 1 or 0 to fit the common
    // signature.
    const std::vector<Case> cases = {
        {"fciNewDB()", [] { return fciNewDB(0, "x"); }, 904, "The FDID 0 is not valid"},
        {"fciReplaceCustomDB()",
         [] { return fciReplaceCustomDB(0x10000, "x", 0, 0, nullptr, nullptr); }, 904,
         "The FDID 0 is not valid"},
        {"fciOpenDB()", [] { return fciOpenDB(0, "alpha", fvcRead); }, 904,
         "The FDID 0 is not valid"},
        {"fciCloseDB()", [] { return fciCloseDB(0); }, 905, "The DBID 0 is not valid"},
        {"fciDeleteDB()", [] { return fciDeleteDB(0x10000); }, 905, "The DBID 0 is not valid"},
        {"fciLockDB()", [] { return fciLockDB(0, 1); }, 905, "The DBID 0 is not valid"},
        {"fciUnlockDB()", [] { return fciUnlockDB(0); }, 905, "The DBID 0 is not valid"},
        {"fciGetDBName()", [] { return fciGetDBName(0) != nullptr ? 1 : 0; }, 905,
         "The DBID 0 is not valid"},
        {"fciGetDBFileName()", [] { return fciGetDBFileName(0) != nullptr ? 1 : 0; }, 905,
         "The DBID 0 is not valid"},
        {"fciGetDefaultContObj()", [&] { return fciGetDefaultContObj(0, &out); }, 905,
         "The DBID 0 is not valid"},
        {"fciChangeDB()", [] { return fciChangeDB(0, "", "", "/tmp", nullptr); }, 905,
         "The DBID 0 is not valid"},
        {"fciTidyDB()", [] { return fciTidyDB(0, nullptr); }, 905, "The DBID 0 is not valid"},
        {"fciDBControlledBy()", [] { return fciDBControlledBy(0); }, 905,
         "The DBID 0 is not valid"},
        {"fciTransferControlDB()", [] { return fciTransferControlDB(0, 0); }, 905,
         "The DBID 0 is not valid"},
        {"fciTransferControlDB()", [db] { return fciTransferControlDB(unsigned(db), 0); }, 340,
         "The APID 0 is not valid"},
        {"fciReturnControlDB()", [] { return fciReturnControlDB(0); }, 905,
         "The DBID 0 is not valid"},
    };
    for (const Case &c : cases) {
        signalled().clear();
        EXPECT_EQ(c.call(), 0) << c.context;
        // Exactly one record is demanded, so a further one from the object manager would fail the
        // case. It also makes the index 0 below valid.
        ASSERT_THAT(numbers(), ElementsAre(c.number)) << c.context;
        EXPECT_EQ(signalled()[0].text, std::string(c.context) + ": " + c.text);
    }
    // A null name or result pointer is the fatal assertion, and nothing
    // is made.
    for (const std::function<int()> &call :
         std::vector<std::function<int()>>{[] { return fciNewDB(kFD, nullptr); },
                                           [] { return fciOpenDB(kFD, nullptr, fvcRead); },
                                           [db] { return fciGetDefaultContObj(db, nullptr); }}) {
        signalled().clear();
        EXPECT_EQ(call(), 0);
        EXPECT_THAT(numbers(), ElementsAre(900u));
    }
    // None of the refused calls, the close and delete among them, touched the real database.
    EXPECT_EQ(fciIsDBValid(unsigned(db)), 1);
}

// Commits a database holding one object, keeps a session handle open on that object, and replaces
// the database. The handle must be closed, the name must still exist, and the object must be gone.
TEST_F(CDatabases, ReplacingEmptiesAnExistingDatabaseOfTheName) {
    const int db = fciNewDB(kFD, "alpha");
    ASSERT_NE(db, 0) << errors();
    const fvId id = newObject(db, 17);
    ASSERT_NE(id.db, 0);
    ASSERT_NO_FATAL_FAILURE(commitAndReopen());
    // A handle the session keeps, open on the object that will go.
    fpiHandle<fvObj> kept;
    kept = fpiRef<fvObj>(id);
    ASSERT_NE(kept.pin(), nullptr) << errors();
    ASSERT_EQ(static_cast<apitest::TObj *>(kept.get_vm())->value, 17);
    // Counted before the replacement, to be compared with the new database's count after the
    // commit. Equal counts show that the replacement has the same number of containers as the old
    // one.
    const int containers = fomCountOCs(uint16_t(db));

    const int replaced = fciReplaceDB(kFD, "alpha");
    ASSERT_NE(replaced, 0) << errors();
    EXPECT_THAT(numbers(), IsEmpty());
    // The replacement closes the session's own handle, so kept is not left pinned on an object
    // that no longer exists.
    EXPECT_FALSE(kept.isOpen());
    EXPECT_STREQ(fciGetDBName(replaced), "alpha");
    EXPECT_EQ(fciIsDBExist(kFD, "alpha"), 1);
    ASSERT_NO_FATAL_FAILURE(commitAndReopen());
    EXPECT_EQ(fciOpenDB(kFD, "alpha", fvcRead), replaced);
    EXPECT_EQ(fomCountOCs(uint16_t(replaced)), containers);
    fomHandle h{};
    h.kind = fomHandleClosed;
    h.oid = fpiOidFromId(id);
    signalled().clear();
    EXPECT_EQ(fciOpenObj(&h, fvcRead), 0) << "the object went with the old database";

    // A new name: the replacing forms create it.
    const int beta = fciReplaceDB(kFD, "beta");
    ASSERT_NE(beta, 0) << errors();
    EXPECT_STREQ(fciGetDBName(beta), "beta");
    const int gamma = fciReplaceCustomDB(kFD, "gamma", 2, 20, nullptr, nullptr);
    ASSERT_NE(gamma, 0) << errors();
    EXPECT_STREQ(fciGetDBName(gamma), "gamma");
    // The plain form refuses a name that is taken.
    signalled().clear();
    EXPECT_EQ(fciNewDB(kFD, "beta"), 0);
    EXPECT_FALSE(signalled().empty());
}

TEST_F(CDatabases, DeletingRemovesTheDatabaseAndItsFile) {
    const int db = fciNewDB(kFD, "alpha");
    ASSERT_NE(db, 0) << errors();
    ASSERT_NO_FATAL_FAILURE(commitAndReopen());
    // Copied while the database exists, because its number can no longer be asked for the path
    // after the delete.
    const std::string file = fciGetDBFileName(db);
    ASSERT_EQ(fciDeleteDB(db), 1) << errors();
    // The name is gone within the deleting transaction, while the file is looked for only after
    // the commit.
    EXPECT_EQ(fciIsDBExist(kFD, "alpha"), 0);
    ASSERT_NO_FATAL_FAILURE(commitAndReopen());
    EXPECT_EQ(access(file.c_str(), F_OK), -1);
    // Gone: the object manager refuses, and no name is left for 41.
    EXPECT_EQ(fciDeleteDB(db), 0);
    EXPECT_THAT(numbers(), ::testing::Not(::testing::Contains(41u)));
}

TEST_F(CDatabases, ControlMovesToAPartitionAndBack) {
    const std::string journalDir = dir.file("east-jnl");
    mkdir(journalDir.c_str(), 0700);
    const int east = fciNewAP(kFD, "east", "", "", dir.file("east.FDDB").c_str(), "",
                              dir.file("east.boot").c_str(), "", journalDir.c_str());
    ASSERT_NE(east, 0) << errors();
    const int db = fciNewDB(kFD, "alpha");
    ASSERT_NE(db, 0) << errors();
    ASSERT_NO_FATAL_FAILURE(commitAndReopen());
    EXPECT_EQ(fciDBControlledBy(db), int(fomNoBootPartition));
    ASSERT_EQ(fciTransferControlDB(db, east), 1) << errors();
    EXPECT_EQ(fciDBControlledBy(db), east);
    ASSERT_NO_FATAL_FAILURE(commitAndReopen());
    // Asked again after the commit, to show that the transfer is stored and not just held by the
    // session.
    EXPECT_EQ(fciDBControlledBy(db), east);
    ASSERT_EQ(fciReturnControlDB(db), 1) << errors();
    EXPECT_EQ(fciDBControlledBy(db), int(fomNoBootPartition));

    // A database made in the partition is controlled by it.
    char name[] = "gamma";
    const int gamma = fciNewCustomDBInAP(kFD, uint16_t(east), name, 0, 0, nullptr, nullptr);
    ASSERT_NE(gamma, 0) << errors();
    // Control belongs to the partition at once, with no transfer call.
    EXPECT_EQ(fciDBControlledBy(gamma), east);
}

TEST_F(CDatabases, AMovedFileIsMappedAgainAndTidied) {
    const int db = fciNewDB(kFD, "alpha");
    ASSERT_NE(db, 0) << errors();
    ASSERT_NO_FATAL_FAILURE(commitAndReopen());
    const std::string host = fciGetDBHostName(db);
    // A std::string copy, needed later both to show that the refused change left the path alone
    // and as the source of the rename.
    const std::string old = fciGetDBFileName(db);
    const std::string moved = dir.file("moved.DB");
    const std::string log = dir.file("change.log");

    // The back end keeps the name: a new one is refused, and nothing moves.
    FILE *out = fopen(log.c_str(), "w");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(fciChangeDB(db, "beta", host.c_str(), moved.c_str(), out), 0);
    EXPECT_FALSE(signalled().empty());
    EXPECT_EQ(std::string(fciGetDBFileName(db)), old);

    // The file is moved on disk first, and fciChangeDB then records the new place. The empty name
    // in that call leaves the database's name as it is.
    ASSERT_EQ(rename(old.c_str(), moved.c_str()), 0);
    ASSERT_EQ(fciChangeDB(db, "", host.c_str(), moved.c_str(), out), 1) << errors();
    // Closing flushes the stream, so the report is complete in the file before it is read back.
    fclose(out);
    EXPECT_EQ(std::string(fciGetDBFileName(db)), moved);
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("New file path = " + moved), std::string::npos) << text;
    ASSERT_NO_FATAL_FAILURE(commitAndReopen());
    EXPECT_EQ(fciOpenDB(kFD, "alpha", fvcUpdate), db) << errors();

    // The tidy report goes to the stream given.
    const std::string tidyLog = dir.file("tidy.log");
    out = fopen(tidyLog.c_str(), "w");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(fciTidyDB(db, out), 1) << errors();
    fclose(out);
    std::ifstream tidy(tidyLog);
    const std::string report((std::istreambuf_iterator<char>(tidy)),
                             std::istreambuf_iterator<char>());
    EXPECT_NE(report.find("alpha"), std::string::npos) << report;
}

// ---- Locks against another process -----------------------------------------------------------

// The real in-process lock server in a process of its own, and a holder
// process that keeps a database exclusively while this process asks for
// it.
class CLocksBetweenProcesses : public objlocks::WithLockServer<SystemDatabase> {
protected:
    // The database is committed so that the holder process can find it. This process then releases
    // its objects and ends its transaction before the lock server starts, and the test begins a
    // new one with beginHere.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SystemDatabase::SetUp());
        ASSERT_EQ(fciOpenFD(bootFile.c_str(), fvcUpdate), int(kFD)) << errors();
        db = uint16_t(fciNewDB(kFD, "alpha"));
        ASSERT_NE(db, 0) << errors();
        ASSERT_NO_FATAL_FAILURE(commit());
        releaseObjects();
        ASSERT_EQ(fomAbortTran(0), fomSuccess) << errors();
        ASSERT_NO_FATAL_FAILURE(startServer());
    }
    uint16_t db = 0;
};

TEST_F(CLocksBetweenProcesses, ARefusedLockAddsTheRecordWithTheName) {
    // A local copy, so that the lambda captures the number by value and not the fixture through
    // this.
    const uint16_t held = db;
    ASSERT_NO_FATAL_FAILURE(
        startHolder([held] { return fomLockDB(held, fomLockX) == fomSuccess; }));
    ASSERT_NO_FATAL_FAILURE(beginHere());
    // Kept low for the request that must be refused, and raised to 30 below for the one that must
    // be granted.
    fsmSetLockReqCtrl(1);
    signalled().clear();
    EXPECT_EQ(fciLockDB(db, 1), 0);
    ASSERT_FALSE(signalled().empty());
    EXPECT_EQ(signalled().back().number, 42u) << errors();
    EXPECT_EQ(signalled().back().text, "fciLockDB(): Cannot lock the Database \"alpha\"");

    // Once the holder has committed, the same request is granted.
    holder.send('G');
    // Waiting for the holder's answer and its exit makes sure its exclusive lock is gone before
    // the database is asked for again. Without this the second request could race with the
    // holder's commit.
    EXPECT_EQ(holder.receive(20000), 'B');
    EXPECT_EQ(holder.exitStatus(), 0);
    fsmSetLockReqCtrl(30);
    EXPECT_EQ(fciLockDB(db, 1), 1) << errors();
    EXPECT_EQ(fciUnlockDB(db), 1) << errors();
}

}  // namespace
