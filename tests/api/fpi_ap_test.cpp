// Partition handles: creation through new(fd) fvAPObj(...), the probes, the
// getters and their buffers, the offline mode, purging, deleting; and a
// partition created in one process opened by a second process through its
// own boot file. On a booted federation (tests/support's SystemDatabase).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "api_fixture.h"
#include "doubles.h"
#include "fvtest.h"
#include "sysdb_fixture.h"
#include "ftm_entries.h"
#include "objects/fom_lfd.h"
#include "objects/fom_newdb.h"
#include "objects/fom_ocb.h"
#include "objects/fom_ocloc.h"

namespace {

using ::testing::ElementsAre;

class Partitions : public SystemDatabase {
protected:
    Partitions() { journal = true; }
    void SetUp() override {
        fvdouble::resetFom();
        ASSERT_NO_FATAL_FAILURE(SystemDatabase::SetUp());
        fciSetIsSMInit(1);
        session = fpiSessionDataGetFunction();
        ASSERT_NE(session, nullptr);
        ASSERT_EQ(fd.open(bootFile.c_str(), fvcUpdate), 1) << errors();
        signalled().clear();
    }
    void TearDown() override {
        fvException::_enabled = 0;
        fomClearIgnoreOffline();
        SystemDatabase::TearDown();
    }
    std::vector<uint32_t> numbers() const {
        std::vector<uint32_t> n;
        for (const auto &s : signalled()) n.push_back(s.number);
        return n;
    }
    void commitAndReopen() {
        ASSERT_NO_FATAL_FAILURE(commit());
        ASSERT_EQ(fd.open(bootFile.c_str(), fvcUpdate), 1) << errors();
    }
    // A partition named name with its files in the test's directory.
    fpiHandle<fvAPObj> make(const char *name) {
        const std::string sys = dir.file(std::string(name) + ".FDDB");
        const std::string boot = dir.file(std::string(name) + ".boot");
        fpiHandle<fvAPObj> ap = new (fd)
            fvAPObj(name, "", "", sys.c_str(), "", boot.c_str(), "", nullptr);
        return ap;
    }

    fpiSessionData *session = nullptr;
    fpiHandle<fvFDObj> fd;
};

TEST_F(Partitions, CreatedThroughNewAndFoundByName) {
    fpiHandle<fvAPObj> ap = make("east");
    ASSERT_TRUE(ap.isValidAP()) << errors();
    EXPECT_EQ(session->apHandle.h.oid.db, ap.h.oid.db);
    EXPECT_STREQ(ap.name(), "east");
    EXPECT_EQ(std::string(ap.sysDBFilePath()).substr(std::string(ap.sysDBFilePath()).rfind('/')),
              "/east.FDDB");
    EXPECT_EQ(std::string(ap.bootFilePath()).substr(std::string(ap.bootFilePath()).rfind('/')),
              "/east.boot");
    EXPECT_EQ(ap.containedIn().h.oid.db, fd.h.oid.db);
    ASSERT_NO_FATAL_FAILURE(commitAndReopen());

    fpiHandle<fvAPObj> found;
    EXPECT_TRUE(found.exist(fd, "east"));
    EXPECT_EQ(found.h.oid.db, ap.h.oid.db);
    EXPECT_TRUE(found.isValid());
    EXPECT_EQ(found.openMode(), fvcNoOpen);
    EXPECT_EQ(found.open(fd, "east", fvcRead), 1) << errors();
    EXPECT_EQ(found.openMode(), fvcRead);
    EXPECT_TRUE(found.isAvailable());
    EXPECT_FALSE(found.isOffline());
    fpiHandle<fvAPObj> boot = fd.bootAP();
    EXPECT_EQ(boot.h.oid.db, fomNoBootPartition);

    // The placeholder gives the current partition; null gives the null
    // handle; another address is refused.
    fpiHandle<fvAPObj> assigned = fpiDummyAPPtr;
    EXPECT_EQ(assigned.h.oid.db, ap.h.oid.db);
    assigned = static_cast<const fvAPObj *>(nullptr);
    EXPECT_EQ(assigned.h.oid.db, 0);
    signalled().clear();
    fvAPObj *other = reinterpret_cast<fvAPObj *>(&assigned);
    fpiRef<fvAPObj> ref(other);
    EXPECT_THAT(numbers(), ElementsAre(306u));
}

TEST_F(Partitions, ProbesAndRefusalsLeaveTheHandle) {
    fpiHandle<fvAPObj> ap;
    ap.set_APID(77);
    EXPECT_FALSE(ap.exist(fd, ""));
    EXPECT_FALSE(ap.exist(fd, nullptr));
    EXPECT_EQ(ap.h.oid.db, 77);
    EXPECT_FALSE(ap.exist(fd, "nowhere"));
    EXPECT_TRUE(signalled().empty());

    fpiHandle<fvAPObj> null;
    EXPECT_EQ(null.openMode(), fvcNoOpen);
    EXPECT_THAT(numbers(), ElementsAre(303u));
    EXPECT_EQ(null.open(fvcNoOpen), 1);
    EXPECT_EQ(null.update(), 1);

    signalled().clear();
    EXPECT_EQ(fvSetOfflineMode(fvOfflineMode(2)), 0);
    EXPECT_THAT(numbers(), ElementsAre(914u));
    EXPECT_EQ(fvGetOfflineMode(), fvcHonorOffline);
    fvSetOfflineMode(fvcIgnoreOffline);
    EXPECT_EQ(fvGetOfflineMode(), fvcIgnoreOffline);
    fvSetOfflineMode(fvcHonorOffline);
    EXPECT_EQ(fvGetOfflineMode(), fvcHonorOffline);

    signalled().clear();
    fpiHandle<fvFDObj> badFD;
    fpiHandle<fvAPObj> refused = new (badFD) fvAPObj("west", "");
    EXPECT_FALSE(refused.isValidAP());
    EXPECT_THAT(numbers(), ElementsAre(300u));
    EXPECT_EQ(fomGetLFDID(fd.h.oid.db, "west"), 0);
}

// A value longer than a getter's buffer is refused and nothing is written
// past the buffer.
TEST_F(Partitions, AValueLongerThanAGettersBufferIsRefused) {
    fpiHandle<fvAPObj> ap = make("east");
    ASSERT_TRUE(ap.isValidAP()) << errors();
    ASSERT_NO_FATAL_FAILURE(commitAndReopen());
    const std::string lockHost(fpiAPHostSize, 'h');  // one more than the buffer holds
    fomFileId none;
    memset(&none, 0, sizeof none);
    fomFileId a = none, b = none, c = none;
    ASSERT_EQ(fomSetLFDInfo(ap.h.oid.db, lockHost.c_str(), &a, &b, &c, 0), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commitAndReopen());
    memset(session->apLockHost, 'x', sizeof session->apLockHost);
    const char after = session->apSysHost[0];
    signalled().clear();
    EXPECT_EQ(ap.lockServerHost(), nullptr);
    EXPECT_THAT(numbers(), ElementsAre(307u));
    EXPECT_EQ(session->apLockHost[0], '\0');
    EXPECT_EQ(session->apSysHost[0], after);
    // A value that fits is given.
    const std::string fits(fpiAPHostSize - 1, 'g');
    a = none, b = none, c = none;
    ASSERT_EQ(fomSetLFDInfo(ap.h.oid.db, fits.c_str(), &a, &b, &c, 0), fomSuccess) << errors();
    EXPECT_EQ(std::string(ap.lockServerHost()), fits);
}

TEST_F(Partitions, PurgingNamesAPartitionOnceAndRefusesAnUnknownName) {
    fpiHandle<fvAPObj> east = make("east");
    fpiHandle<fvAPObj> west = make("west");
    ASSERT_TRUE(east.isValidAP() && west.isValidAP()) << errors();
    ASSERT_NO_FATAL_FAILURE(commitAndReopen());
    char e[] = "east", w[] = "west", x[] = "nowhere";
    char *unknown[] = {e, x};
    EXPECT_EQ(fvPurgeAps(unknown, 2), 0);
    EXPECT_NE(fomGetLFDID(fd.h.oid.db, "east"), 0);
    char *twice[] = {e, e};
    EXPECT_EQ(fvPurgeAps(twice, 2), 1) << errors();
    ASSERT_NO_FATAL_FAILURE(commitAndReopen());
    fpiHandle<fvAPObj> probe;
    EXPECT_FALSE(probe.exist(fd, "east"));
    EXPECT_TRUE(probe.exist(fd, "west"));
    (void)w;
}

// Deleting the current partition through fvDelete removes its catalog
// objects at once and its files at commit; an abort keeps the files.
TEST_F(Partitions, DeletingAPartitionKeepsItsFilesWhenTheTransactionAborts) {
    fpiHandle<fvAPObj> ap = make("east");
    ASSERT_TRUE(ap.isValidAP()) << errors();
    ASSERT_NO_FATAL_FAILURE(commitAndReopen());
    const std::string sys = dir.file("east.FDDB"), boot = dir.file("east.boot");
    fpiHandle<fvAPObj> doomed = ap;
    ASSERT_EQ(fvDelete(doomed), 1) << errors();
    EXPECT_FALSE(doomed.isValidAP());
    EXPECT_EQ(session->apHandle.h.oid.db, 0);
    EXPECT_EQ(access(sys.c_str(), F_OK), 0);
    releaseObjects();
    ASSERT_EQ(fomAbortTran(0), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(bootAndBegin(fomDBModeUpdate));
    ASSERT_EQ(fd.open(bootFile.c_str(), fvcUpdate), 1) << errors();
    EXPECT_EQ(access(sys.c_str(), F_OK), 0);
    EXPECT_EQ(access(boot.c_str(), F_OK), 0);
}

TEST_F(Partitions, DeletingAPartitionRemovesItsFilesWithTheCommit) {
    fpiHandle<fvAPObj> ap = make("east");
    ASSERT_TRUE(ap.isValidAP()) << errors();
    ASSERT_NO_FATAL_FAILURE(commitAndReopen());
    const std::string sys = dir.file("east.FDDB"), boot = dir.file("east.boot");
    ASSERT_EQ(fvDelete(ap), 1) << errors();
    ASSERT_NO_FATAL_FAILURE(commitAndReopen());
    EXPECT_NE(access(sys.c_str(), F_OK), 0);
    EXPECT_NE(access(boot.c_str(), F_OK), 0);
    fpiHandle<fvAPObj> probe;
    EXPECT_FALSE(probe.exist(fd, "east"));
}

// A partition made through new(fd) fvAPObj(...) and committed is opened by
// a second process through the partition's own boot file: that process
// finds the federation's name and databases in the images of database 1's
// containers that the partition's system database holds, and reads an
// object of a container the partition controls.
TEST_F(Partitions, ASecondProcessBootsThroughThePartitionsOwnBootFile) {
    constexpr uint32_t kCounted = 1830001;  // fvObj and one int32
    static const bool declared = [] {
        complete(kCounted, {base(ftmFindEntry(fpiTypeObj)), rec(ftmAtInt32)});
        return true;
    }();
    (void)declared;
    constexpr uint16_t kDb = 9;
    ASSERT_NO_FATAL_FAILURE(makeDatabase(kDb, "nine"));
    const int oc = fomNewOC(kDb, 0, 0, 0, "moved", 0);
    ASSERT_GT(oc, 0) << errors();
    fpiHandle<fvAPObj> ap = make("east");
    ASSERT_TRUE(ap.isValidAP()) << errors();
    const uint16_t east = ap.h.oid.db;
    ASSERT_EQ(fomMoveOC(kDb, uint16_t(oc), east), fomSuccess) << errors();
    fomHandle h{};
    ASSERT_EQ(fomNewObjInOC(kCounted, uint32_t(kDb) | uint32_t(oc) << 16, 0, &h, 0, 0, 0, nullptr,
                            0),
              fomSuccess)
        << errors();
    const fsmOID oid = fomOCBOid(h.ocb);
    const size_t at = sizeof(fvObj);
    memcpy(static_cast<char *>(h.data) + at, "\x2a\0\0\0", 4);
    ASSERT_EQ(fomCloseObj(&h, 0, om), fomSuccess);
    ASSERT_NO_FATAL_FAILURE(commitAndReopen());
    const uint32_t fdNumber = om->fdNumber;
    const std::string eastBoot = dir.file("east.boot");

    const fvtest::ChildResult child = fvtest::runInChild([&] {
        auto fail = [](int step) {
            fprintf(stderr, "step %d\n%s", step, errors().c_str());
            _exit(step);
        };
        bootFile = eastBoot;
        if (const int step = bootInNewProcess(fomDBModeRead)) fail(step);
        if (om->fdNumber != fdNumber) fail(10);
        if (om->bootPartition != east) fail(11);
        const int signalErrors = om->signalErrors;
        om->signalErrors = 0;
        const uint16_t found = fomGetDBID(om->fdNumber, "nine");
        om->signalErrors = signalErrors;
        if (found != kDb) fail(12);

        char fdName[fomCatNameSize] = "", name[fomCatNameSize] = "";
        if (fomGetLFDInfo(east, nullptr, nullptr, nullptr, nullptr, name, fdName, nullptr) !=
                fomSuccess ||
            strcmp(name, "east") != 0 || strcmp(fdName, "catalogtest") != 0)
            fail(13);
        fomHandle object{};
        object.kind = fomHandleClosed;
        object.oid = oid;
        if (fomOpenObj(&object, fomDBModeRead, 0, om) != fomSuccess) fail(14);
        int32_t value = 0;
        memcpy(&value, static_cast<const char *>(object.data) + at, 4);
        fomCloseObj(&object, 0, om);
        if (value != 42) fail(15);
        releaseObjects();
        _exit(fomCommitTran(0, 0) == fomSuccess ? 0 : 16);
    });
    EXPECT_TRUE(child.exited) << child.err;
    EXPECT_EQ(child.exitStatus, 0) << child.err;
}

// Database 1's changes reach the images in the partitions, in a session
// booted through the FD's own boot file: the partition's own object,
// written into the global catalog after the creation copied the catalog
// into the partition (the global catalog's close copies it again, as it
// has it), and a database made in a later transaction. A process booted
// through the partition's boot file finds both.
TEST_F(Partitions, DatabaseOnesLaterChangesReachThePartitionsImages) {
    fpiHandle<fvAPObj> ap = make("east");
    ASSERT_TRUE(ap.isValidAP()) << errors();
    const uint16_t east = ap.h.oid.db;
    ASSERT_NO_FATAL_FAILURE(commitAndReopen());
    const std::string eastBoot = dir.file("east.boot");
    auto inEast = [&](const char *database, uint16_t id) {
        const fvtest::ChildResult child = fvtest::runInChild([&] {
            bootFile = eastBoot;
            if (const int step = bootInNewProcess(fomDBModeRead)) _exit(step);
            om->signalErrors = 0;
            if (fomGetLFDID(om->fdNumber, "east") != east) _exit(10);
            if (database != nullptr && fomGetDBID(om->fdNumber, database) != id) _exit(11);
            releaseObjects();
            _exit(fomCommitTran(0, 0) == fomSuccess ? 0 : 12);
        });
        EXPECT_TRUE(child.exited) << child.err;
        EXPECT_EQ(child.exitStatus, 0) << child.err;
    };
    inEast(nullptr, 0);
    ASSERT_NO_FATAL_FAILURE(makeDatabase(10, "ten"));
    ASSERT_NO_FATAL_FAILURE(commitAndReopen());
    inEast("ten", 10);
}

// Iterator kind 18: the databases with their image in a partition, as
// database handles; each partition gives its own, and a bad start is
// refused.
TEST_F(Partitions, TheDatabaseIteratorGivesTheDatabasesOfAPartition) {
    ASSERT_NO_FATAL_FAILURE(makeDatabase(9, "nine"));
    fpiHandle<fvAPObj> ap = make("east");
    ASSERT_TRUE(ap.isValidAP()) << errors();
    const int32_t weight = 1;
    const std::string ten = dir.file("ten.fv"), eleven = dir.file("eleven.fv");
    ASSERT_EQ(
        fomNewDB(om->fdNumber, ap.h.oid.db, "ten", "", ten.c_str(), nullptr, 0, 0, &weight, 10), 10)
        << errors();
    ASSERT_EQ(fomNewDB(om->fdNumber, ap.h.oid.db, "eleven", "", eleven.c_str(), nullptr, 0, 0,
                       &weight, 11),
              11)
        << errors();
    ASSERT_NO_FATAL_FAILURE(commitAndReopen());

    auto walk = [&](const fpiHandle<fvAPObj> &partition, fvMode mode) {
        std::vector<uint16_t> seen;
        fpiItr<fvDBObj> it;
        EXPECT_EQ(partition.imagesContainedIn(it, mode), 1) << errors();
        EXPECT_EQ(it.iteratorKind(), fpiItrAPDatabaseImages);
        while (it.next()) {
            EXPECT_TRUE(it.isValid());
            seen.push_back(it.h.oid.db);
            if (mode != fvcNoOpen) {
                EXPECT_EQ(it.openMode(), mode);
            }
        }
        EXPECT_FALSE(it.isValid());
        // Started again, the same state walks again.
        EXPECT_EQ(partition.imagesContainedIn(it, fvcNoOpen), 1);
        EXPECT_EQ(it.next() ? it.h.oid.db : 0, seen.empty() ? 0 : seen[0]);
        return seen;
    };
    EXPECT_THAT(walk(ap, fvcRead), ElementsAre(10, 11));
    EXPECT_THAT(walk(ap, fvcNoOpen), ElementsAre(10, 11));
    EXPECT_THAT(walk(fd.bootAP(), fvcNoOpen), ElementsAre(9));

    signalled().clear();
    fpiItr<fvDBObj> it;
    fpiHandle<fvAPObj> null;
    EXPECT_EQ(null.imagesContainedIn(it), 0);
    EXPECT_EQ(ap.imagesContainedIn(it, fvMode(10)), 0);
    EXPECT_THAT(numbers(), ElementsAre(303u, 908u));
    EXPECT_FALSE(it.next());
}

}  // namespace
