// Autonomous partitions: creating one, its undo, partition and FD-wide
// information, offline partitions; on the federated database of
// tests/support's SystemDatabase, whose transactions journal (no lock
// server: the boot file names a loopback port where nothing listens).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "doubles.h"
#include "fileaccess/fnm_host.h"
#include "fvtest.h"
#include "names/fns.h"
#include "objects/fom.h"
#include "objects/fom_assoc.h"
#include "objects/fom_attach.h"
#include "objects/fom_boot.h"
#include "objects/fom_db.h"
#include "objects/fom_dbavail.h"
#include "objects/fom_dbrep.h"
#include "objects/fom_ocb.h"
#include "objects/fom_lfd.h"
#include "objects/fom_newdb.h"
#include "objects/fom_newfd.h"
#include "objects/fom_ocloc.h"
#include "objects/fom_tran.h"
#include "transactions/fjm.h"
#include "storage/base/fsm_session.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/io/fsm_image.h"
#include "storage/io/fsm_ctrl.h"
#include "sysdb_fixture.h"
#include "crash_files.h"
#include "seams.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

std::string readAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// Runs in the test's directory for its lifetime.
class InDirectory {
public:
    explicit InDirectory(const std::string &path) {
        if (getcwd(saved_, sizeof saved_) == nullptr) saved_[0] = '\0';
        if (chdir(path.c_str()) != 0) ADD_FAILURE() << "chdir " << path;
    }
    ~InDirectory() {
        if (saved_[0] != '\0' && chdir(saved_) != 0) ADD_FAILURE() << "chdir back";
    }

private:
    char saved_[4096];
};

class Partitions : public SystemDatabase {
protected:
    Partitions() { journal = true; }

    void SetUp() override {
        fvdouble::resetFom();
        ASSERT_NO_FATAL_FAILURE(SystemDatabase::SetUp());
    }

    // A partition named name with its files in the test's directory.
    fomResult create(const char *name, uint16_t *id, const std::string &boot = "") {
        fomFileId sys = fileId("", dir.file(std::string(name) + ".FDDB"));
        fomFileId bootId = fileId("", boot.empty() ? dir.file(std::string(name) + ".boot") : boot);
        return fomNewLFD(name, &sys, nullptr, &bootId, nullptr, 0, 0, id);
    }

    // The partition objects of the global catalog, in catalog order.
    std::vector<uint16_t> partitionObjects() {
        std::vector<uint16_t> ids;
        EXPECT_EQ(fomOpenCatOC(fomGlobalDB, fomDBModeRead), fomSuccess) << errors();
        for (uint16_t p = 0;;) {
            fomHandle h;
            const fomResult r = fomCatNextLFDEntry(&p, &h, fomDBModeRead);
            if (r != fomSuccess) break;
            fomCloseObj(&h, 0, om);
            ids.push_back(p);
        }
        fomCloseCatOC(fomGlobalDB, fomDBModeRead);
        return ids;
    }

    // The partitions of db's images, or nothing when db is gone.
    std::vector<uint16_t> images(uint16_t db) {
        std::vector<uint16_t> out;
        fomHandle location;
        if (fomOpenLocObj(fomGlobalDB, db, &location, fomDBModeRead) != fomSuccess) {
            signalled().clear();
            return out;
        }
        fomItHandle it;
        fomHandle image;
        for (fomResult r = fomIterRepInDB(&location, fomDBModeRead, 1, &it, &image);
             r == fomSuccess; r = fomNextRepInDB(&it, &image)) {
            out.push_back(static_cast<const fomDBRep *>(image.data)->partition);
            fomCloseObj(&image, 0, om);
        }
        fomCloseObj(&location, 0, om);
        fomCloseCatOC(fomGlobalDB, fomDBModeRead);
        return out;
    }

    void abort() {
        releaseObjects();
        ASSERT_EQ(fomAbortTran(0), fomSuccess) << errors();
        ASSERT_NO_FATAL_FAILURE(bootAndBegin(fomDBModeUpdate));
    }
};

// ---- Creating a partition -----------------------------------------------------------------------

// Without file names the system database (name.FDDB) lies in the current
// directory, the boot file (name.boot) beside it, and the lock host is the
// local host; the system database receives images of database 1's
// containers and the global root's global-containers word.
TEST_F(Partitions, WithoutFileNamesTheFilesLieInTheCurrentDirectory) {
    uint16_t id = 0;
    fomFileId sys, boot;
    memset(&sys, 0, sizeof sys);
    memset(&boot, 0, sizeof boot);
    {
        InDirectory here(dir.path());
        ASSERT_EQ(fomNewLFD("east", &sys, nullptr, &boot, nullptr, 0, 0, &id), fomSuccess)
            << errors();
    }
    EXPECT_GT(id, 1);
    char realHost[fnmHostNameSize] = "", realDir[fnmPathNameSize] = "";
    fnmGetRealName("", dir.path().c_str(), realHost, realDir);
    EXPECT_EQ(std::string(sys.path), std::string(realDir) + "/east.FDDB");
    EXPECT_EQ(std::string(boot.path), std::string(realDir) + "/east.boot");
    EXPECT_STREQ(sys.host, realHost);
    EXPECT_STREQ(boot.host, realHost);
    EXPECT_TRUE(exists(sys.path));
    EXPECT_TRUE(exists(boot.path));

    // Every container of database 1 was copied into the partition: each
    // has its location record in the partition's system database.
    for (uint16_t c : {fomCatalogContainer, fomDefaultContainer, fomSchemaContainer}) {
        uint32_t physical = 0;
        EXPECT_EQ(fomGetPhysOcNum(id, fomGlobalDB, c, &physical), fomSuccess) << c << errors();
    }
    ASSERT_NO_FATAL_FAILURE(commit());

    // The catalog and the boot file agree.
    EXPECT_EQ(fomGetLFDID(om->fdNumber, "east"), id);
    fomFileId gotSys, gotJournal, gotBoot;
    char lockHost[fomHostSize] = "", name[fomCatNameSize] = "", fdName[fomCatNameSize] = "";
    uint32_t offline = 7;
    ASSERT_EQ(fomGetLFDInfo(id, &gotSys, &gotJournal, lockHost, &gotBoot, name, fdName, &offline),
              fomSuccess)
        << errors();
    EXPECT_STREQ(gotSys.path, sys.path);
    EXPECT_STREQ(gotBoot.path, boot.path);
    EXPECT_STREQ(gotJournal.path, realDir);
    EXPECT_STREQ(lockHost, realHost);
    EXPECT_STREQ(name, "east");
    EXPECT_STREQ(fdName, om->fdShortName);
    EXPECT_EQ(offline, 0u);
    char bootLock[fnsHostMax + 1] = "", bootSysPath[fnsPathMax + 1] = "";
    long fdNumber = 0, partition = 0, pageSize = 0;
    ASSERT_EQ(fnsGetLfdInfo(bootLock, nullptr, bootSysPath, nullptr, nullptr, &fdNumber, &partition,
                            &pageSize, nullptr, "", boot.path),
              fnsOk);
    EXPECT_STREQ(bootLock, realHost);
    EXPECT_STREQ(bootSysPath, sys.path);
    EXPECT_EQ(partition, long(id));
    EXPECT_EQ(fdNumber, long(om->fdNumber));

    // The partition's root: its name, the FD's name, the global word.
    ASSERT_EQ(fomOpenLFD(id, fomDBModeRead), fomSuccess) << errors();
    ASSERT_EQ(fomOpenCatOC(id, fomDBModeRead), fomSuccess) << errors();
    fomHandle root;
    ASSERT_EQ(fomLookupFDRoot(id, &root, fomDBModeRead), fomSuccess) << errors();
    const auto *r = static_cast<const fomRoot2 *>(root.data);
    EXPECT_STREQ(r->name, "east");
    EXPECT_STREQ(r->fdName, om->fdShortName);
    EXPECT_EQ(r->reserved, 1u);  // the global root's global-containers word
    EXPECT_EQ(r->info.partitionId, id);
    fomCloseObj(&root, 0, om);
    fomCloseCatOC(id, fomDBModeRead);
}

TEST_F(Partitions, ATakenNameAndABadNameAreRefusedBeforeAnythingChanges) {
    uint16_t id = 0;
    ASSERT_EQ(create("east", &id), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commit());
    const std::vector<uint16_t> before = partitionObjects();
    signalled().clear();
    uint16_t again = 9;
    EXPECT_EQ(create("east", &again, dir.file("other.boot")), fomFailure);
    EXPECT_EQ(again, 0);
    EXPECT_THAT(numbers(), ElementsAre(2166u));
    EXPECT_FALSE(exists(dir.file("other.boot")));
    signalled().clear();
    EXPECT_EQ(fomNewLFD("", nullptr, nullptr, nullptr, nullptr, 0, 0, &again), fomFailure);
    EXPECT_THAT(numbers(), ElementsAre(2160u));
    signalled().clear();
    fomFileId hostOnly = fileId("somehost", "");
    EXPECT_EQ(fomNewLFD("west", &hostOnly, nullptr, nullptr, nullptr, 0, 0, &again), fomFailure);
    EXPECT_THAT(numbers(), ElementsAre(2182u));
    EXPECT_EQ(partitionObjects(), before);
}

// A creation whose boot file exists is refused (2192) before anything is
// journalled: the abort that follows leaves the boot file byte for byte
// and no catalog object of the partition.
TEST_F(Partitions, AnExistingBootFileIsRefusedAndSurvivesTheAbort) {
    const std::string boot = dir.file("taken.boot");
    ASSERT_EQ(fnsSetLfdInfo("elsewhere", "", "/somewhere/else.FDDB", "", "/somewhere", 7, 3, 8192,
                            "", boot.c_str(), 1),
              fnsOk);
    const std::string text = readAll(boot);
    const std::vector<uint16_t> before = partitionObjects();
    uint16_t id = 9;
    EXPECT_EQ(create("west", &id, boot), fomFailure);
    EXPECT_EQ(id, 0);
    EXPECT_THAT(numbers(), Contains(2192u));
    ASSERT_NO_FATAL_FAILURE(abort());
    EXPECT_EQ(readAll(boot), text);
    EXPECT_EQ(partitionObjects(), before);
    EXPECT_EQ(fomGetLFDID(om->fdNumber, "west"), 0);
    EXPECT_FALSE(exists(dir.file("west.FDDB")));
}

// Aborting a creation removes its system-database file, its boot file
// and its catalog objects; a boot file that someone else wrote over the
// new one before the abort is not this creation's and stays.
TEST_F(Partitions, AbortingACreationRemovesWhatItMadeAndOnlyThat) {
    const std::vector<uint16_t> before = partitionObjects();
    uint16_t id = 0;
    ASSERT_EQ(create("west", &id), fomSuccess) << errors();
    EXPECT_TRUE(exists(dir.file("west.FDDB")));
    EXPECT_TRUE(exists(dir.file("west.boot")));
    ASSERT_NO_FATAL_FAILURE(abort());
    EXPECT_FALSE(exists(dir.file("west.FDDB")));
    EXPECT_FALSE(exists(dir.file("west.boot")));
    EXPECT_EQ(partitionObjects(), before);
    EXPECT_EQ(fomGetLFDID(om->fdNumber, "west"), 0);

    ASSERT_EQ(create("north", &id), fomSuccess) << errors();
    const std::string boot = dir.file("north.boot");
    ASSERT_EQ(unlink(boot.c_str()), 0);
    ASSERT_EQ(fnsSetLfdInfo("elsewhere", "", "/somewhere/else.FDDB", "", "/somewhere", 7, 3, 8192,
                            "", boot.c_str(), 1),
              fnsOk);
    const std::string foreign = readAll(boot);
    ASSERT_NO_FATAL_FAILURE(abort());
    EXPECT_EQ(readAll(boot), foreign);
    EXPECT_FALSE(exists(dir.file("north.FDDB")));
    EXPECT_EQ(partitionObjects(), before);

    // A committed creation stays.
    ASSERT_EQ(create("south", &id), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commit());
    EXPECT_THAT(partitionObjects(), Contains(id));
    EXPECT_EQ(fomGetLFDID(om->fdNumber, "south"), id);
}

// The creation copies database 1's containers into the partition before
// it writes the partition's own object into the global catalog; the
// catalog's close copies the catalog again, as that close has it, so a
// process booted through the partition's boot file finds the partition.
// With catalogs cached over the close and without (the close then takes
// the container out of the session's table before it copies the images).
TEST_F(Partitions, ThePartitionsImageOfTheCatalogHoldsItsOwnObject) {
    const std::pair<const char *, bool> cases[] = {{"east", true}, {"west", false}};
    for (const auto &[name, cached] : cases) {
        SCOPED_TRACE(name);
        fsmGetWS()->cacheCatalogs = cached ? 1 : 0;
        uint16_t id = 0;
        ASSERT_EQ(create(name, &id), fomSuccess) << errors();
        ASSERT_NO_FATAL_FAILURE(commit());
        const std::string boot = dir.file(std::string(name) + ".boot");
        const fvtest::ChildResult child = fvtest::runInChild([&] {
            bootFile = boot;
            if (const int step = bootInNewProcess(fomDBModeRead)) _exit(step);
            if (om->bootPartition != id) _exit(10);
            om->signalErrors = 0;
            if (fomGetLFDID(om->fdNumber, name) != id) _exit(11);
            releaseObjects();
            _exit(fomCommitTran(0, 0) == fomSuccess ? 0 : 12);
        });
        EXPECT_TRUE(child.exited) << child.err;
        EXPECT_EQ(child.exitStatus, 0) << child.err;
    }
}

// Removing a partition takes its catalog objects at once and its files
// only when the transaction commits: an abort leaves the files.
TEST_F(Partitions, ARemovedPartitionsFilesGoOnlyWithTheCommit) {
    uint16_t id = 0;
    ASSERT_EQ(create("east", &id), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commit());
    const std::string boot = readAll(dir.file("east.boot"));
    ASSERT_EQ(fomClearLFD(id, 1, 0, nullptr, nullptr), fomSuccess) << errors();
    EXPECT_THAT(partitionObjects(), ::testing::Not(Contains(id)));
    ASSERT_NO_FATAL_FAILURE(abort());
    EXPECT_EQ(readAll(dir.file("east.boot")), boot);
    EXPECT_TRUE(exists(dir.file("east.FDDB")));
}

// An abort of the removal puts back the partition object and the
// location of its system database with its image, and the partition
// opens again: the global catalog's container is closed in a micro
// transaction, so only the removal's journal record can rebuild them.
// Both ways of removing: clearing with the remove switch, and the purge.
TEST_F(Partitions, AnAbortedRemovalPutsTheCatalogBack) {
    struct Info {
        fomFileId sys, journal, boot;
        char lockHost[fomHostSize], name[fomCatNameSize];
        uint32_t offline;
    };
    auto info = [&](uint16_t id) {
        Info i;
        memset(&i, 0, sizeof i);
        EXPECT_EQ(fomGetLFDInfo(id, &i.sys, &i.journal, i.lockHost, &i.boot, i.name, nullptr,
                                &i.offline),
                  fomSuccess)
            << errors();
        return i;
    };
    const std::pair<const char *, bool> ways[] = {{"east", false}, {"west", true}};
    for (const auto &[name, purge] : ways) {
        SCOPED_TRACE(name);
        uint16_t id = 0;
        ASSERT_EQ(create(name, &id), fomSuccess) << errors();
        ASSERT_NO_FATAL_FAILURE(commit());
        // Offline, so that the flag word is seen to come back too.
        ASSERT_EQ(fomMarkLFDOffline(id), fomSuccess) << errors();
        ASSERT_NO_FATAL_FAILURE(commit());
        fomSetIgnoreOffline();
        const std::vector<uint16_t> before = partitionObjects();
        const Info was = info(id);
        ASSERT_EQ(images(fomSystemDBOf(id)), std::vector<uint16_t>{id});
        if (purge) {
            fomLFDList one = {id, nullptr};
            ASSERT_EQ(fomNukeLFDs(&one), fomSuccess) << errors();
        } else {
            ASSERT_EQ(fomClearLFD(id, 1, 0, nullptr, nullptr), fomSuccess) << errors();
        }
        EXPECT_TRUE(images(fomSystemDBOf(id)).empty());
        EXPECT_THAT(partitionObjects(), ::testing::Not(Contains(id)));
        ASSERT_NO_FATAL_FAILURE(abort());
        EXPECT_EQ(partitionObjects(), before);
        EXPECT_EQ(fomGetLFDID(om->fdNumber, name), id);
        EXPECT_EQ(images(fomSystemDBOf(id)), std::vector<uint16_t>{id});
        const Info is = info(id);
        EXPECT_EQ(is.offline, 1u);
        EXPECT_STREQ(is.name, was.name);
        EXPECT_STREQ(is.lockHost, was.lockHost);
        for (auto [a, b] : {std::pair{&is.sys, &was.sys}, {&is.journal, &was.journal},
                            {&is.boot, &was.boot}}) {
            EXPECT_STREQ(a->host, b->host);
            EXPECT_STREQ(a->path, b->path);
        }
        EXPECT_EQ(fomOpenLFD(id, fomDBModeRead), fomSuccess) << errors();
        // Online again: database 1's changes reach every partition, and an
        // offline one refuses them (2180).
        ASSERT_EQ(fomMarkLFDOnline(id), fomSuccess) << errors();
        fomClearIgnoreOffline();
        ASSERT_NO_FATAL_FAILURE(commit());
    }
}

// A process killed after purging a partition, before its commit, leaves
// a journal whose purge record another process rolls back: the opening
// with recovery puts the partition object, its system database's location
// and image back, and the partition opens again.
TEST_F(Partitions, APurgeWhoseProcessDiedIsRolledBackByTheNextProcess) {
    uint16_t id = 0;
    ASSERT_EQ(create("east", &id), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commit());
    const std::vector<uint16_t> before = partitionObjects();
    const fvtest::ChildResult child = killedBeforeCommit([&](uint32_t) {
        fomLFDList one = {id, nullptr};
        return fomNukeLFDs(&one) == fomSuccess ? 0 : 4;
    });
    ASSERT_TRUE(child.signaled) << fvtest::describeChildEnd(child) << child.err;
    signalled().clear();
    fjmSetRecoveryDriver(fomRecoverManyLogs);
    const fomResult recovered = fomRecoverLocal(nullptr, bootFile.c_str(), nullptr, nullptr);
    fjmSetRecoveryDriver(nullptr);
    ASSERT_EQ(recovered, fomSuccess) << errors();
    EXPECT_TRUE(signalled().empty()) << errors();
    uint32_t fd = 0;
    ASSERT_EQ(fomGetFDID(nullptr, bootFile.c_str(), &fd, fomDBModeUpdate, nullptr), fomSuccess)
        << errors();
    EXPECT_EQ(partitionObjects(), before);
    EXPECT_EQ(images(fomSystemDBOf(id)), std::vector<uint16_t>{id});
    EXPECT_EQ(fomOpenLFD(id, fomDBModeRead), fomSuccess) << errors();
}

TEST_F(Partitions, ACommittedRemovalDeletesThePartitionsFiles) {
    uint16_t id = 0;
    ASSERT_EQ(create("east", &id), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commit());
    ASSERT_EQ(fomClearLFD(id, 1, 0, nullptr, nullptr), fomSuccess) << errors();
    EXPECT_TRUE(exists(dir.file("east.FDDB")));
    ASSERT_NO_FATAL_FAILURE(commit());
    EXPECT_THAT(partitionObjects(), ::testing::Not(Contains(id)));
    EXPECT_FALSE(exists(dir.file("east.FDDB")));
    EXPECT_FALSE(exists(dir.file("east.boot")));
}

// ---- Offline partitions and FD-wide information -------------------------------------------------

// A partition marked offline is refused (2180) unless offline partitions
// are ignored; marking it online again lets it open.
TEST_F(Partitions, AnOfflinePartitionOpensOnlyWhileOfflinePartitionsAreIgnored) {
    uint16_t id = 0;
    ASSERT_EQ(create("east", &id), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commit());
    ASSERT_EQ(fomMarkLFDOffline(id), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commit());
    uint32_t offline = 0;
    ASSERT_EQ(fomGetLFDInfo(id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &offline),
              fomSuccess);
    EXPECT_EQ(offline, 1u);
    signalled().clear();
    EXPECT_EQ(fomOpenLFD(id, fomDBModeRead), fomFailure);
    EXPECT_THAT(numbers(), ElementsAre(2180u));
    EXPECT_NE(signalled()[0].text.find("Attempt to access offline partition " + std::to_string(id)),
              std::string::npos)
        << signalled()[0].text;
    EXPECT_EQ(om->partitionUnavailable, 1u);
    ASSERT_EQ(fomSetIgnoreOffline(), fomSuccess);
    EXPECT_EQ(fomOpenLFD(id, fomDBModeRead), fomSuccess) << errors();
    ASSERT_EQ(fomClearIgnoreOffline(), fomSuccess);
    ASSERT_NO_FATAL_FAILURE(commit());
    ASSERT_EQ(fomMarkLFDOnline(id), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commit());
    EXPECT_EQ(fomOpenLFD(id, fomDBModeRead), fomSuccess) << errors();
    // The partition's root carries the flag too.
    ASSERT_EQ(fomOpenCatOC(id, fomDBModeRead), fomSuccess) << errors();
    fomHandle root;
    ASSERT_EQ(fomLookupFDRoot(id, &root, fomDBModeRead), fomSuccess) << errors();
    EXPECT_EQ(static_cast<const fomRoot2 *>(root.data)->flags & 1u, 0u);
    fomCloseObj(&root, 0, om);
    fomCloseCatOC(id, fomDBModeRead);
}

// A partition is opened in a transaction: a session without one is
// refused as one whose object manager is not initialised (2117), and
// nothing is opened.
TEST_F(Partitions, OpeningAPartitionWithoutATransactionIsRefused) {
    uint16_t id = 0;
    ASSERT_EQ(create("east", &id), fomSuccess) << errors();
    fomFileId sys, journal;
    char lockHost[fomHostSize] = "";
    ASSERT_EQ(fomGetLFDInfo(id, &sys, &journal, lockHost, nullptr, nullptr, nullptr, nullptr),
              fomSuccess)
        << errors();
    releaseObjects();
    fsmSetAllowOpenCatalogsAtCommit(1);
    ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
    ASSERT_EQ(om->tranId, 0);
    signalled().clear();
    fomFDTab *entry = nullptr;
    EXPECT_EQ(fomOpenPartition(&sys, lockHost, &journal, fomDBModeRead, id, &entry), fomFailure);
    EXPECT_THAT(numbers(), ElementsAre(2117u));
    EXPECT_EQ(fsmGetControllerById(id), nullptr);
    ASSERT_NO_FATAL_FAILURE(bootAndBegin(fomDBModeUpdate));
}

// A new FD name goes to the global root, every partition's root and every
// boot file (rewritten with the same values); the FD number stays.
TEST_F(Partitions, RenamingTheFDReachesEveryPartition) {
    uint16_t id = 0;
    ASSERT_EQ(create("east", &id), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commit());
    const uint32_t number = om->fdNumber;
    const std::string partitionBoot = readAll(dir.file("east.boot"));
    struct stat before;
    ASSERT_EQ(stat(dir.file("east.boot").c_str(), &before), 0);
    ASSERT_EQ(fomDoSetGlobalInfo(0, "renamed", 0), fomSuccess) << errors();
    EXPECT_EQ(om->fdNumber, number);
    ASSERT_NO_FATAL_FAILURE(commit());
    for (uint16_t catalog : {uint16_t(fomGlobalDB), id}) {
        SCOPED_TRACE(catalog);
        if (catalog != fomGlobalDB) {
            ASSERT_EQ(fomOpenLFD(id, fomDBModeRead), fomSuccess) << errors();
        }
        ASSERT_EQ(fomOpenCatOC(catalog, fomDBModeRead), fomSuccess) << errors();
        fomHandle root;
        ASSERT_EQ(fomLookupFDRoot(catalog, &root, fomDBModeRead), fomSuccess) << errors();
        EXPECT_STREQ(static_cast<const fomRoot2 *>(root.data)->fdName, "renamed");
        EXPECT_EQ(static_cast<const fomRoot2 *>(root.data)->fdNumber, number);
        fomCloseObj(&root, 0, om);
        fomCloseCatOC(catalog, fomDBModeRead);
    }
    char fdName[fomCatNameSize] = "";
    ASSERT_EQ(fomGetLFDInfo(id, nullptr, nullptr, nullptr, nullptr, nullptr, fdName, nullptr),
              fomSuccess);
    EXPECT_STREQ(fdName, "renamed");
    struct stat after;
    ASSERT_EQ(stat(dir.file("east.boot").c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);  // rewritten through a new file
    EXPECT_EQ(readAll(dir.file("east.boot")), partitionBoot);
    // The FD's own boot file keeps its values (its hosts now resolved).
    for (const std::string &boot : {bootFile, dir.file("east.boot")}) {
        SCOPED_TRACE(boot);
        char lock[fnsHostMax + 1] = "", sysPath[fnsPathMax + 1] = "", jnlPath[fnsPathMax + 1] = "";
        long fd = 0, partition = 0, page = 0;
        ASSERT_EQ(fnsGetLfdInfo(lock, nullptr, sysPath, nullptr, jnlPath, &fd, &partition, &page,
                                nullptr, "", boot.c_str()),
                  fnsOk);
        EXPECT_EQ(fd, long(number));
        EXPECT_EQ(page, long(om->pageSize));
        if (boot == bootFile) {
            EXPECT_EQ(partition, long(fnsLfdMissing));
            EXPECT_EQ(std::string(sysPath), sysFile);
            EXPECT_EQ(std::string(lock), lockHost);
        } else {
            EXPECT_EQ(partition, long(id));
        }
    }
}

// ---- Removing partitions ----------------------------------------------------------------------------

class Quorum : public Partitions {
protected:
    // Database "votes" with its first image in partition first (a file
    // there), and image objects of weight 1 in the others, written into
    // its location directly; a tie-breaker object in tieBreaker when not 0.
    uint16_t votingDatabase(uint16_t first, const std::vector<uint16_t> &others,
                            uint16_t tieBreaker) {
        const int32_t weight = 1;
        const std::string path = dir.file("votes.fv");
        const uint16_t db = fomNewDB(om->fdNumber, first, "votes", "", path.c_str(), nullptr, 0, 0,
                                     &weight, 0);
        EXPECT_NE(db, 0) << errors();
        EXPECT_EQ(fomOpenCatOC(fomGlobalDB, fomDBModeUpdate), fomSuccess) << errors();
        fomHandle location;
        EXPECT_EQ(fomLookupLocObj(fomGlobalDB, &location, db, fomDBModeUpdate), fomSuccess);
        for (uint16_t p : others)
            EXPECT_EQ(fomCreateDBRepObj(&location, p, &weight), fomSuccess) << errors();
        if (tieBreaker != 0) addTieBreaker(&location, tieBreaker);
        fomCloseObj(&location, 0, om);
        fomCloseCatOC(fomGlobalDB, fomDBModeUpdate);
        return db;
    }

    // A tie-breaker object in partition, linked from the open location.
    void addTieBreaker(fomHandle *location, uint16_t partition) {
        fomHandle tie;
        EXPECT_EQ(fomNewObj(fomClassDBTieBkrObj, location, &tie, 0, 0, 0, nullptr), fomSuccess)
            << errors();
        static_cast<fomDBTieBreaker *>(tie.data)->partition = partition;
        EXPECT_EQ(fomAssocObj(fomAssocDBTieBreaker, fomOCBGroup(location->ocb), &tie), fomSuccess);
        EXPECT_EQ(fomOpenObj(location, fomDBModeUpdate, 0, om), fomSuccess) << errors();
        static_cast<fomDBLocation *>(location->data)->numTieBreakers = 1;
        fomCloseObj(&tie, 0, om);
    }

    fomResult nuke(std::vector<uint16_t> ids) {
        std::vector<fomLFDList> nodes(ids.size());
        for (size_t i = 0; i < ids.size(); i++)
            nodes[i] = {ids[i], i + 1 < ids.size() ? &nodes[i + 1] : nullptr};
        return fomNukeLFDs(ids.empty() ? nullptr : nodes.data());
    }
};

// Removing one of three partitions that each hold an image of weight 1
// keeps the database (2 > 3 / 2) without that image; removing two of
// them removes it (1 > 3 / 2 is false); with two images and a
// tie-breaker in different partitions, removing one image's partition
// keeps the database (2 > 3 / 2). Each case on an FD of its own.
struct QuorumCase {
    const char *what;
    bool tieBreaker;
    std::vector<int> removed;  // of the partitions a, b, c: 0, 1, 2
    bool kept;
};

class QuorumCases : public Quorum, public ::testing::WithParamInterface<QuorumCase> {};

TEST_P(QuorumCases, RemovedPartitionsTakeADatabaseOnlyWhenItLosesItsQuorum) {
    const QuorumCase &k = GetParam();
    uint16_t p[3] = {0, 0, 0};
    ASSERT_EQ(create("a", &p[0]), fomSuccess) << errors();
    ASSERT_EQ(create("b", &p[1]), fomSuccess) << errors();
    ASSERT_EQ(create("c", &p[2]), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commit());
    const uint16_t db = k.tieBreaker ? votingDatabase(p[0], {p[1]}, p[2])
                                     : votingDatabase(p[0], {p[1], p[2]}, 0);
    ASSERT_NE(db, 0);
    ASSERT_NO_FATAL_FAILURE(commit());
    std::vector<uint16_t> removed;
    for (int r : k.removed) removed.push_back(p[r]);
    ASSERT_EQ(nuke(removed), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commit());
    const std::vector<uint16_t> left = images(db);
    EXPECT_EQ(!left.empty(), k.kept);
    for (uint16_t r : removed) {
        EXPECT_THAT(left, ::testing::Not(Contains(r)));
        EXPECT_THAT(partitionObjects(), ::testing::Not(Contains(r)));
    }
    for (uint16_t r : removed) EXPECT_FALSE(fomOnNukeLFDList(r));  // the list was emptied
    EXPECT_TRUE(exists(dir.file("a.FDDB")));  // no file is touched
}

INSTANTIATE_TEST_SUITE_P(
    Votes, QuorumCases,
    ::testing::Values(QuorumCase{"ThreeImagesOneRemoved", false, {0}, true},
                      QuorumCase{"ThreeImagesTwoRemoved", false, {0, 1}, false},
                      QuorumCase{"TwoImagesAndATieBreakerOneRemoved", true, {1}, true}),
    [](const ::testing::TestParamInfo<QuorumCase> &info) { return std::string(info.param.what); });

}  // namespace

namespace {

// Moving a database's image to another partition moves its database
// object between the partitions' catalogs and renames the image's
// partition; an abort puts both back, leaves the files and boot files,
// and releases the other partition (the undo reopens it while the
// aborting transaction still holds its controller). The move made again
// commits.
TEST_F(Partitions, AnAbortedDatabaseMoveLeavesTheCatalogsAsTheyWere) {
    uint16_t id = 0;
    ASSERT_EQ(create("east", &id), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(makeDatabase(40, "moved"));
    ASSERT_NO_FATAL_FAILURE(commit());
    const std::string fdBoot = readAll(bootFile), eastBoot = readAll(dir.file("east.boot"));
    const std::string data = readAll(dir.file("db40.fv"));
    auto where = [&]() {
        uint16_t p = 0;
        EXPECT_EQ(fomLFDofDBRep(40, &p), fomSuccess) << errors();
        return p;
    };
    // The database object's presence in a partition's catalog: 2000 or 2001.
    auto inCatalog = [&](uint16_t partition) {
        const bool boot = partition == fomNoBootPartition;
        const uint16_t catalog = boot ? kSysDb : fomSystemDBOf(partition);
        if (!boot) {
            EXPECT_EQ(fomOpenLFD(partition, fomDBModeRead), fomSuccess) << errors();
        }
        EXPECT_EQ(fomOpenCatOC(catalog, fomDBModeRead), fomSuccess) << errors();
        fomHandle object;
        const fomResult r = fomProbeCatDBObj(catalog, &object, 40, 0);
        fomCloseCatOC(catalog, fomDBModeRead);
        return r;
    };
    EXPECT_EQ(where(), fomNoBootPartition);
    ASSERT_EQ(fomLogMoveDB(40, 0, id), fomSuccess) << errors();
    EXPECT_EQ(where(), id);
    ASSERT_NE(fsmGetControllerById(id), nullptr);
    ASSERT_NO_FATAL_FAILURE(abort());
    EXPECT_EQ(fsmGetControllerById(id), nullptr);  // released with the abort
    EXPECT_EQ(where(), fomNoBootPartition);
    EXPECT_EQ(inCatalog(fomNoBootPartition), fomSuccess);
    EXPECT_EQ(inCatalog(id), fomEnd);
    EXPECT_EQ(readAll(bootFile), fdBoot);
    EXPECT_EQ(readAll(dir.file("east.boot")), eastBoot);
    EXPECT_EQ(readAll(dir.file("db40.fv")), data);

    ASSERT_EQ(fomLogMoveDB(40, 0, id), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commit());
    EXPECT_EQ(where(), id);
    EXPECT_EQ(inCatalog(id), fomSuccess);
    EXPECT_EQ(inCatalog(fomNoBootPartition), fomEnd);
}

}  // namespace

// ---- The storage manager's descriptor, availability, views ------------------------------------

namespace {

// Partition and weight of every image of the descriptor, by partition;
// the tie-breaker's partition (0 for none).
std::map<uint32_t, int32_t> imageWeights(const fsmFileDesc *fd) {
    std::map<uint32_t, int32_t> out;
    for (const fsmFileReplDesc *r = fd->replicas; r != nullptr; r = r->next)
        out[fsmImageLfdId(r)] = r->weight;
    return out;
}
uint32_t tieBreakerOf(const fsmFileDesc *fd) {
    return fd->tieBreaker != nullptr ? fsmImageLfdId(fd->tieBreaker) : 0;
}

// The catalog changes between two rebuilds of the session's descriptor:
// an image deleted, one added, a weight changed and the tie-breaker moved,
// then removed. Each rebuild follows the catalog, the weight of an image
// the descriptor already had included (processes voting with different
// weights for the same images could each count a quorum).
TEST_F(Quorum, ARebuiltDescriptorFollowsTheCatalog) {
    uint16_t a = 0, b = 0, c = 0, d = 0;
    ASSERT_EQ(create("a", &a), fomSuccess) << errors();
    ASSERT_EQ(create("b", &b), fomSuccess) << errors();
    ASSERT_EQ(create("c", &c), fomSuccess) << errors();
    ASSERT_EQ(create("d", &d), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commit());
    const uint16_t db = votingDatabase(a, {b}, c);
    ASSERT_NE(db, 0);
    ASSERT_NO_FATAL_FAILURE(commit());

    fsmFileDesc *fd = fomGetFileDescFromDBRepls(db, 0);
    ASSERT_NE(fd, nullptr) << errors();
    using Weights = std::map<uint32_t, int32_t>;
    EXPECT_EQ(imageWeights(fd), (Weights{{a, 1}, {b, 1}}));
    EXPECT_EQ(tieBreakerOf(fd), c);

    auto change = [&](const std::function<void(fomHandle *)> &step) {
        ASSERT_EQ(fomOpenCatOC(fomGlobalDB, fomDBModeUpdate), fomSuccess) << errors();
        fomHandle location;
        ASSERT_EQ(fomLookupLocObj(fomGlobalDB, &location, db, fomDBModeUpdate), fomSuccess);
        step(&location);
        fomCloseObj(&location, 0, om);
        fomCloseCatOC(fomGlobalDB, fomDBModeUpdate);
    };
    change([&](fomHandle *location) {
        const int32_t two = 2, three = 3;
        EXPECT_EQ(fomDeleteDBRepObj(location, b), fomSuccess) << errors();
        EXPECT_EQ(fomCreateDBRepObj(location, d, &two), fomSuccess) << errors();
        fomHandle image;
        ASSERT_EQ(fomFindDBRepObj(location, a, &image, fomDBModeUpdate), fomSuccess) << errors();
        EXPECT_EQ(fomSetDBRepObj(&image, nullptr, &three), fomSuccess) << errors();
        fomCloseObj(&image, 0, om);
        EXPECT_EQ(fomDeleteDBTieBkrObj(location), fomSuccess) << errors();
        addTieBreaker(location, b);
    });
    ASSERT_NO_FATAL_FAILURE(commit());
    EXPECT_EQ(fomGetFileDescFromDBRepls(db, 0), fd) << errors();
    EXPECT_EQ(imageWeights(fd), (Weights{{a, 3}, {d, 2}}));
    EXPECT_EQ(tieBreakerOf(fd), b);

    change([&](fomHandle *location) {
        EXPECT_EQ(fomDeleteDBTieBkrObj(location), fomSuccess) << errors();
    });
    ASSERT_NO_FATAL_FAILURE(commit());
    EXPECT_EQ(fomGetFileDescFromDBRepls(db, 0), fd) << errors();
    EXPECT_EQ(imageWeights(fd), (Weights{{a, 3}, {d, 2}}));
    EXPECT_EQ(tieBreakerOf(fd), 0u);
}

// A database of one image: availability answers without asking anyone, a
// forced view has nothing to agree on and asks no server (the FD's lock
// host has nothing listening: a negotiation would fail with 4646), and
// reads without a quorum are enabled and disabled per database, a
// database never enabled being refused with 4390.
TEST_F(Partitions, AOneImageDatabaseNeedsNoServerForItsView) {
    ASSERT_NO_FATAL_FAILURE(makeDatabase(40, "single"));
    ASSERT_NO_FATAL_FAILURE(commit());
    signalled().clear();
    int available = -1;
    EXPECT_EQ(fomIsDBAvailable(41, &available), fomSuccess);  // never opened
    EXPECT_EQ(available, 1);

    ASSERT_EQ(fomNegotiateDBView(40, fomDBModeRead), fomSuccess) << errors();
    fsmFileDesc *fd = fsmGetFileDescByDB(40);
    ASSERT_NE(fd, nullptr);
    EXPECT_EQ(fd->view.id.sequence, 0u);
    EXPECT_NE(fd->closest, nullptr);
    EXPECT_EQ(fomIsDBAvailable(40, &available), fomSuccess);
    EXPECT_EQ(available, 1);
    available = -1;
    EXPECT_EQ(fomIsDBRepAvailable(40, kBootPartition, &available), fomSuccess) << errors();
    EXPECT_EQ(available, 1);
    EXPECT_TRUE(signalled().empty()) << errors();
    EXPECT_EQ(fomIsDBRepAvailable(40, 77, &available), fomFailure);
    EXPECT_THAT(numbers(), ElementsAre(4395u));

    signalled().clear();
    EXPECT_EQ(fomIsNonQuorumReadEnabled(40), 0);
    EXPECT_EQ(fomDisableNonQuorumRead(40), fomFailure);
    EXPECT_THAT(numbers(), ElementsAre(4390u));
    signalled().clear();
    EXPECT_EQ(fomEnableNonQuorumRead(40), fomSuccess);
    EXPECT_EQ(fomIsNonQuorumReadEnabled(40), 1);
    EXPECT_EQ(fomIsNonQuorumReadEnabled(41), 0);
    EXPECT_EQ(fomReadingNonQuorum(40), 0);
    EXPECT_EQ(fomReadingNonQuorum(41), 0);  // no descriptor
    EXPECT_EQ(fomDisableNonQuorumRead(40), fomSuccess) << errors();
    EXPECT_EQ(fomIsNonQuorumReadEnabled(40), 0);
    EXPECT_EQ(fomDisableNonQuorumRead(40), fomFailure);
    EXPECT_THAT(numbers(), ElementsAre(4390u));
}

// While the open file is read without a quorum a new view would end that
// read: nothing is done (2001) and the descriptor stays as it was. (The
// database counts as replicated through a tie-breaker put into its open
// descriptor; no server is asked.)
TEST_F(Partitions, NoViewIsForcedWhileTheOpenFileIsReadWithoutAQuorum) {
    ASSERT_NO_FATAL_FAILURE(makeDatabase(40, "read"));
    ASSERT_NO_FATAL_FAILURE(commit());
    ASSERT_EQ(fomOpenDB(40, fomDBModeRead), fomSuccess) << errors();
    fsmFileDesc *fd = fsmGetFileDescByDB(40);
    ASSERT_NE(fd, nullptr);
    ASSERT_TRUE(fd->isOpen);
    fd->tieBreaker = fsmInitTieBreakerWithLFD(5);
    ASSERT_NE(fd->tieBreaker, nullptr);
    fd->nonQuorumRead = 1;
    const fsmFileReplDesc *closest = fd->closest;
    signalled().clear();
    EXPECT_EQ(fomReadingNonQuorum(40), 1);
    EXPECT_EQ(fomNegotiateDBView(40, fomDBModeRead), fomEnd);
    EXPECT_TRUE(signalled().empty()) << errors();
    EXPECT_EQ(fd->closest, closest);
    EXPECT_EQ(fd->view.id.sequence, 0u);
    fsmFreeImageDesc(fd->tieBreaker);
    fd->tieBreaker = nullptr;
    fd->nonQuorumRead = 0;
}

// The storage manager learns a partition's lock host and the session's
// journal file there from the catalog: the partition's own lock host and
// a journal of the session's name for that partition beside its system
// database (it has no journal directory of its own).
TEST_F(Partitions, ControllerInformationComesFromTheCatalog) {
    uint16_t east = 0;
    ASSERT_EQ(create("east", &east), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commit());
    char lockHost[257];
    char journal[257 + 1024];
    memset(lockHost, 'x', sizeof lockHost);
    ASSERT_EQ(fomGetControllerInfo(fomSystemDBOf(east), lockHost, journal), fomSuccess)
        << errors();
    fomFileId sysFile, journalDir;
    char expectedHost[fomHostSize] = "";
    ASSERT_EQ(fomGetLFDInfo(east, &sysFile, &journalDir, expectedHost, nullptr, nullptr, nullptr,
                            nullptr),
              fomSuccess)
        << errors();
    EXPECT_STREQ(lockHost, expectedHost);
    EXPECT_NE(lockHost[0], '\0');
    const std::string path = journal + 257;
    EXPECT_EQ(path.rfind(dir.path() + "/", 0), 0u) << path;
    EXPECT_NE(path.find("_" + std::to_string(east) + "_"), std::string::npos) << path;
    EXPECT_NE(path.find("JNL"), std::string::npos) << path;

    // The boot partition's: the FD's lock host and journal directory.
    ASSERT_EQ(fomGetControllerInfo(kSysDb, lockHost, journal), fomSuccess) << errors();
    EXPECT_STREQ(lockHost, kLockHost);
    EXPECT_NE(std::string(journal + 257).find("_" + std::to_string(kBootPartition) + "_"),
              std::string::npos)
        << journal + 257;
}

}  // namespace

namespace {

// ---- Names that become parts of file names ---------------------------------------------------

// Every entry under root, as paths relative to it, sorted.
std::vector<std::string> entriesUnder(const std::string &root, const std::string &prefix = "") {
    std::vector<std::string> found;
    DIR *d = opendir((root + prefix).c_str());
    if (d == nullptr) return found;
    while (const dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        found.push_back(prefix + "/" + name);
        if (e->d_type == DT_DIR) {
            const std::vector<std::string> inner = entriesUnder(root, prefix + "/" + name);
            found.insert(found.end(), inner.begin(), inner.end());
        }
    }
    closedir(d);
    std::sort(found.begin(), found.end());
    return found;
}

// A name that holds "/", is "." or "..", holds a control character or
// does not fit is refused by every call that makes a file name of it (a
// partition's files, a database's and an image's file, the FD's name in
// those), with the reason and then the call's own refusal, before
// anything is written: no file appears anywhere under the test's
// directory, which the calls work two levels below, so that a name that
// climbs out stays inside it. Names with dots or bytes above 127 inside
// them are names like any other.
TEST_F(Partitions, NamesThatCannotNameAFileAreRefusedByEveryCallBeforeAnythingIsWritten) {
    const std::string deep = dir.file("one/two");
    ASSERT_EQ(mkdir(dir.file("one").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    const int32_t weight = 1;
    struct Call {
        const char *what;
        std::function<bool(const char *)> run;  // true: accepted
        unsigned refusal;
    } calls[] = {
        {"partition",
         [&](const char *name) {
             InDirectory here(deep);
             uint16_t id = 0;
             return fomNewLFD(name, nullptr, nullptr, nullptr, nullptr, 0, 0, &id) == fomSuccess;
         },
         2160},
        {"database",
         [&](const char *name) {
             return fomNewDB(om->fdNumber, kBootPartition, name, "", deep.c_str(), nullptr, 0, 0,
                             &weight, 0) != 0;
         },
         2131},
        {"image's file",
         [&](const char *name) {
             char host[fomDBFileBufSize] = "", path[fomDBFileBufSize] = "";
             return fomNewDBFName(name, host, deep.c_str(), path, kBootPartition, 1) == fomSuccess;
         },
         2131},
        {"attached database",
         [&](const char *name) {
             const std::string file = deep + "/attached.fv";
             return fomAttachDB(name, 60, kBootPartition, "", file.c_str(), &weight, 60, 0) ==
                    fomSuccess;
         },
         2131},
        {"FD's name", [&](const char *name) { return fomSetGlobalInfo(0, name) == fomSuccess; },
         2146},
    };
    const std::string tooLong(300, 'n');
    const struct {
        const char *what;
        std::string name;
        unsigned reason;
    } names[] = {
        {"a slash alone", "/", 2215},
        {"a directory", "a/b", 2215},
        {"climbing out", "../esc", 2215},
        {"dot", ".", 2215},
        {"dot dot", "..", 2215},
        {"a tab", "tab\tin", 2215},
        {"a newline", "new\nline", 2215},
        {"an escape sequence", "esc\x1b[31m", 2215},
        {"delete", "del\x7f", 2215},
        {"too long for any of them", tooLong, 2214},
    };
    const std::vector<std::string> before = entriesUnder(dir.path());
    const std::vector<uint16_t> partitions = partitionObjects();
    for (const Call &call : calls) {
        for (const auto &n : names) {
            SCOPED_TRACE(std::string(call.what) + ", " + n.what);
            signalled().clear();
            EXPECT_FALSE(call.run(n.name.c_str()));
            EXPECT_THAT(numbers(), ElementsAre(n.reason, call.refusal)) << errors();
            EXPECT_EQ(entriesUnder(dir.path()), before);
            EXPECT_EQ(partitionObjects(), partitions);
            EXPECT_EQ(fomGetDBID(om->fdNumber, n.name.c_str()), 0);
        }
    }
    signalled().clear();
    // The FD keeps its name.
    char fdName[fomCatNameSize] = "";
    ASSERT_EQ(fomGetLFDInfo(kBootPartition, nullptr, nullptr, nullptr, nullptr, nullptr, fdName,
                            nullptr),
              fomSuccess)
        << errors();
    EXPECT_STREQ(fdName, om->fdShortName);
    // Names with dots and bytes above 127 inside them are accepted.
    for (const char *name : {"..x", "x..", "n\xc3\xa4me"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(calls[0].run(name)) << errors();
        EXPECT_TRUE(calls[1].run(name)) << errors();
    }
    EXPECT_TRUE(exists(deep + "/..x.FDDB"));
    EXPECT_TRUE(exists(deep + "/x...catalogtest.DB"));
}

// A new FD takes the name of its boot file less the type: a boot file
// whose name would give it ".", ".." or a name with a control character
// is refused (2215, then 2146) before the FD's system database is made.
TEST_F(Partitions, AnFDWhoseBootFileGivesABadNameIsNotMade) {
    releaseObjects();
    ASSERT_EQ(fomAbortTran(0), fomSuccess) << errors();
    ASSERT_EQ(fomResetBoot(), fomSuccess) << errors();
    for (const char *bootName : {"..boot", "...boot", "tab\tin.boot"}) {
        SCOPED_TRACE(bootName);
        const std::string boot = dir.file(bootName), system = dir.file("made.FDDB");
        ASSERT_EQ(fnsSetLfdInfo(kLockHost, "", system.c_str(), "", dir.path().c_str(), 1, 0,
                                long(pageSize), "", boot.c_str(), 0),
                  fnsOk);
        int32_t id = 0;
        ASSERT_EQ(fomBeginTran(&id, 0, 0), fomSuccess) << errors();
        signalled().clear();
        uint32_t fd = 0;
        EXPECT_EQ(fomNewFD(boot.c_str(), &fd, 0, 0, 0), fomFailure);
        EXPECT_THAT(numbers(), Contains(2215u)) << errors();
        EXPECT_EQ(numbers().back(), 2146u) << errors();
        EXPECT_FALSE(exists(system));
        releaseObjects();
        fomAbortTran(0);
        ASSERT_EQ(fomResetBoot(), fomSuccess) << errors();
        ASSERT_EQ(unlink(boot.c_str()), 0);
    }
    signalled().clear();
    ASSERT_NO_FATAL_FAILURE(bootAndBegin(fomDBModeUpdate));
}

}  // namespace
namespace {

// ---- Aborted changes of partitions ------------------------------------------------------------

// Every change of a partition's information is undone whole by an abort:
// offline and online marks, a new lock host, journal directory and boot
// file (the new boot file goes, the old one stays byte for byte), the
// FD's new name and number in every partition. The catalogs' containers
// are closed in micro transactions of their own, so only the changes'
// journal records can put them back.
TEST_F(Partitions, AbortedChangesOfPartitionsPutEverythingBack) {
    uint16_t id = 0;
    ASSERT_EQ(create("east", &id), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commit());
    const std::string eastBoot = dir.file("east.boot"), movedBoot = dir.file("moved.boot");
    struct State {
        fomFileId sys, journal, boot;
        char lockHost[fomHostSize], name[fomCatNameSize], fdName[fomCatNameSize];
        uint32_t offline;
        std::string eastBoot, fdBoot;
        uint32_t rootFdNumber, rootFlags;
        bool operator==(const State &o) const {
            return strcmp(sys.path, o.sys.path) == 0 && strcmp(journal.path, o.journal.path) == 0 &&
                   strcmp(boot.path, o.boot.path) == 0 && strcmp(lockHost, o.lockHost) == 0 &&
                   strcmp(name, o.name) == 0 && strcmp(fdName, o.fdName) == 0 &&
                   offline == o.offline && eastBoot == o.eastBoot && fdBoot == o.fdBoot &&
                   rootFdNumber == o.rootFdNumber && rootFlags == o.rootFlags;
        }
    };
    auto state = [&]() {
        State st;
        memset(&st.sys, 0, sizeof st.sys);
        memset(&st.journal, 0, sizeof st.journal);
        memset(&st.boot, 0, sizeof st.boot);
        st.lockHost[0] = st.name[0] = st.fdName[0] = '\0';
        fomSetIgnoreOffline();
        EXPECT_EQ(fomGetLFDInfoGlobal(id, &st.sys, &st.journal, st.lockHost, &st.boot, st.name,
                                      st.fdName, &st.offline),
                  fomSuccess)
            << errors();
        EXPECT_EQ(fomOpenLFD(id, fomDBModeRead), fomSuccess) << errors();
        EXPECT_EQ(fomOpenCatOC(id, fomDBModeRead), fomSuccess) << errors();
        fomHandle root;
        EXPECT_EQ(fomLookupFDRoot(id, &root, fomDBModeRead), fomSuccess) << errors();
        st.rootFdNumber = static_cast<const fomRoot2 *>(root.data)->fdNumber;
        st.rootFlags = static_cast<const fomRoot2 *>(root.data)->flags;
        fomCloseObj(&root, 0, om);
        fomCloseCatOC(id, fomDBModeRead);
        fomClearIgnoreOffline();
        st.eastBoot = readAll(eastBoot);
        st.fdBoot = readAll(bootFile);
        return st;
    };
    const State before = state();
    const struct {
        const char *what;
        std::function<fomResult()> change;
    } changes[] = {
        {"offline", [&] { return fomMarkLFDOffline(id); }},
        {"lock host, journal directory and boot file",
         [&] {
             fomFileId sys{}, boot = fileId(fnmLocalHostName(), movedBoot),
                      journal = fileId(fnmLocalHostName(), dir.file("one"));
             return fomSetLFDInfo(id, "otherhost", &sys, &boot, &journal, 0);
         }},
        {"FD's name and number", [&] { return fomDoSetGlobalInfo(77, "renamed", 0); }},
    };
    ASSERT_EQ(mkdir(dir.file("one").c_str(), 0755), 0);
    for (const auto &c : changes) {
        SCOPED_TRACE(c.what);
        const uint32_t fdNumber = om->fdNumber;
        ASSERT_EQ(c.change(), fomSuccess) << errors();
        EXPECT_FALSE(state() == before);
        ASSERT_NO_FATAL_FAILURE(abort());
        EXPECT_EQ(om->fdNumber, fdNumber);
        EXPECT_TRUE(state() == before);
        EXPECT_FALSE(exists(movedBoot));
    }
    // Online again after an offline mark committed, aborted.
    ASSERT_EQ(fomMarkLFDOffline(id), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commit());
    const State offline = state();
    ASSERT_EQ(offline.offline, 1u);
    ASSERT_EQ(fomMarkLFDOnline(id), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(abort());
    EXPECT_TRUE(state() == offline);
}

// The state a change of a partition's information touches, as text: the
// partition object's names of its file, journal directory, lock host and
// boot file, the root's, the global root's FD name and number, which of
// the files exist, and the boot file's bytes.
std::string partitionState(uint16_t id, const std::string &bootPath,
                           const std::vector<std::string> &files) {
    std::string text;
    fomFileId sys, journal, boot;
    char lockHost[fomHostSize] = "", fdName[fomCatNameSize] = "";
    memset(&sys, 0, sizeof sys);
    memset(&journal, 0, sizeof journal);
    memset(&boot, 0, sizeof boot);
    if (fomGetLFDInfoGlobal(id, &sys, &journal, lockHost, &boot, nullptr, fdName, nullptr) !=
        fomSuccess)
        return "no partition object";
    text += std::string("object ") + sys.path + " " + journal.path + " " + lockHost + " " +
            boot.path + " FD " + fdName + "\n";
    const uint16_t catalog = fomSystemDBOf(id);
    if ((catalog != fomGlobalDB && fomOpenLFD(id, fomDBModeRead) != fomSuccess) ||
        fomOpenCatOC(catalog, fomDBModeRead) != fomSuccess)
        return text + "partition does not open";
    fomHandle root;
    if (fomLookupFDRoot(catalog, &root, fomDBModeRead) == fomSuccess) {
        auto *r = static_cast<fomRoot2 *>(root.data);
        fomFileId rootSys, rootJournal;
        char rootLock[fomHostSize] = "";
        fomGetFdConnectInfo(&r->info, &rootSys, &rootJournal, rootLock);
        text += std::string("root ") + rootSys.path + " " + rootJournal.path + " " + rootLock +
                " " + r->name + " " + r->fdName + " " + std::to_string(r->fdNumber) + "\n";
        fomCloseObj(&root, 0, fomGetWS());
    }
    fomCloseCatOC(catalog, fomDBModeRead);
    for (const std::string &f : files) text += f + (exists(f) ? " exists\n" : " absent\n");
    return text + readAll(bootPath);
}

class KilledPartitionChanges : public Partitions {
protected:
    // change runs in a child that dies in each of the ways `crashes` names
    // at each file operation it makes (killed, or its power lost), and
    // killed after it before its commit;
    // after each the next process's opening with recovery (a process of
    // its own, whose journals leave the directory with its session) must
    // give back the state (state()) as it was.
    void killedAtEveryOperation(const std::function<fomResult()> &change,
                                const std::function<std::string()> &state,
                                std::initializer_list<fvtest::crash::Crash> crashes = {
                                    fvtest::crash::Crash::Kill,
                                    fvtest::crash::Crash::PowerLoss}) {
        const std::string before = state();
        const std::string boot = bootFile;
        // The change in a child that dies at its target-th file operation
        // (0: after the change); the child writes the operations it made.
        auto changeInChild = [&](fvtest::crash::Crash crash, long target) -> long {
            releaseObjects();
            EXPECT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
            EXPECT_EQ(fomResetBoot(), fomSuccess) << errors();
            const fvtest::ChildResult child = fvtest::runInChild([&] {
                fvtest::ScopedFileSystem seam(fnmFsLocal, fvtest::crash::crashFileSystem());
                int32_t tid = 0;
                uint32_t fd = 0;
                if (fomBeginTran(&tid, 0, 0) != fomSuccess ||
                    fomGetFDID(nullptr, boot.c_str(), &fd, fomDBModeUpdate, nullptr) !=
                        fomSuccess)
                    _exit(3);
                fvtest::crash::plan() = fvtest::crash::CrashPlan{};
                fvtest::crash::plan().crash = crash;
                fvtest::crash::plan().target = target;
                fvtest::crash::plan().seed = uint32_t(target);
                if (change() != fomSuccess) _exit(4);
                printf("OPERATIONS %ld\n", fvtest::crash::plan().operations);
                fflush(stdout);
                kill(getpid(), SIGKILL);
            });
            EXPECT_TRUE(child.signaled) << fvtest::describeChildEnd(child) << child.err;
            const size_t at = child.out.find("OPERATIONS ");
            return at == std::string::npos ? -1 : atol(child.out.c_str() + at + 11);
        };
        auto recoverAndCheck = [&]() {
            const fvtest::ChildResult recovery = fvtest::runInChild([&] {
                fjmSetRecoveryDriver(fomRecoverManyLogs);
                signalled().clear();
                if (fomRecoverLocal(nullptr, boot.c_str(), nullptr, nullptr) != fomSuccess) {
                    fprintf(stderr, "%s", errors().c_str());
                    _exit(3);
                }
                fcmSessionDestroy(fcmSessionCurrentGetFunction());
                _exit(0);
            });
            ASSERT_TRUE(recovery.exited && recovery.exitStatus == 0)
                << fvtest::describeChildEnd(recovery) << recovery.err;
            int32_t tid = 0;
            ASSERT_EQ(fomBeginTran(&tid, 0, 0), fomSuccess) << errors();
            uint32_t fd = 0;
            ASSERT_EQ(fomGetFDID(nullptr, bootFile.c_str(), &fd, fomDBModeUpdate, nullptr),
                      fomSuccess)
                << errors();
            EXPECT_EQ(state(), before);
        };
        const long total = changeInChild(fvtest::crash::Crash::None, 0);
        ASSERT_GT(total, 0);
        ASSERT_NO_FATAL_FAILURE(recoverAndCheck());
        for (auto crash : crashes) {
            for (long n = 1; n <= total; n++) {
                SCOPED_TRACE((crash == fvtest::crash::Crash::Kill ? "killed at "
                                                                  : "power lost at ") +
                             std::to_string(n));
                changeInChild(crash, n);
                ASSERT_NO_FATAL_FAILURE(recoverAndCheck());
                if (HasFailure()) return;
            }
        }
    }
};

// The FD's own partition gets a new lock host, journal directory and FD
// name and number (its root and the global root are one, its boot file
// is the FD's): killed at any operation, the change is rolled back.
TEST_F(KilledPartitionChanges, TheFDsPartitionAndNameAreRolledBackFromAnyOperation) {
    const std::string journalDir = dir.file("journals");
    ASSERT_EQ(mkdir(journalDir.c_str(), 0755), 0);
    const std::string boot = bootFile;
    ASSERT_NO_FATAL_FAILURE(killedAtEveryOperation(
        [&]() -> fomResult {
            fomFileId sys{}, noBoot{}, journal = fileId(fnmLocalHostName(), journalDir);
            if (fomDoSetGlobalInfo(0, "renamed", 1) != fomSuccess) return fomFailure;
            return fomSetLFDInfo(fomNoBootPartition, "otherhost", &sys, &noBoot, &journal, 0);
        },
        [&] { return partitionState(fomNoBootPartition, boot, {boot}); }));
}

// Another partition's system-database file moves, with a new lock host and
// journal directory, its boot file rewritten. Its journal has a copy in
// that partition too.
class KilledMoveOfAnotherPartition : public KilledPartitionChanges {
protected:
    void rolledBackFromAnyOperation(fvtest::crash::Crash crash) {
        uint16_t id = 0;
        ASSERT_EQ(create("east", &id), fomSuccess) << errors();
        ASSERT_NO_FATAL_FAILURE(commit());
        const std::string eastBoot = dir.file("east.boot"), newFile = dir.file("moved.FDDB"),
                          journalDir = dir.file("journals");
        ASSERT_EQ(mkdir(journalDir.c_str(), 0755), 0);
        const std::vector<std::string> files = {dir.file("east.FDDB"), newFile};
        ASSERT_NO_FATAL_FAILURE(killedAtEveryOperation(
            [&] {
                fomFileId sys = fileId(fnmLocalHostName(), newFile), noBoot{},
                          journal = fileId(fnmLocalHostName(), journalDir);
                return fomSetLFDInfo(id, "otherhost", &sys, &noBoot, &journal, 1);
            },
            [&] { return partitionState(id, eastBoot, files); }, {crash}));
    }
};

// Killed at any operation, the change is rolled back. Killed after the
// partition object names the new file and before the file is renamed, the
// undo of the catalog's copy into that partition opens it by the file its
// object names.
TEST_F(KilledMoveOfAnotherPartition, IsRolledBackFromAnyOperation) {
    rolledBackFromAnyOperation(fvtest::crash::Crash::Kill);
}

// With the power lost at any operation each copy of the journal keeps a
// subset of its own of the writes since its last sync: a copy may miss the
// record that names the other partition, or a record the other copy kept.
// Every such pair is recovered, by another process, to the state before.
TEST_F(KilledMoveOfAnotherPartition, IsRolledBackAfterAPowerLossAtAnyOperation) {
    rolledBackFromAnyOperation(fvtest::crash::Crash::PowerLoss);
}

}  // namespace
