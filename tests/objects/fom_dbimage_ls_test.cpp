// Adding and deleting a database's images: a second and a third image,
// the refusals (each leaving catalog, descriptor, view tables and files as
// they were), deleting an image, keeping its file, the last image, and the
// undo of each change. The FD and the partitions east and west each have a
// lock server in a process of their own; the images' files are served by
// a data server, which keeps the view table with the lock servers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fvams_process.h"
#include "fvtest.h"
#include "objects/fom_dbrep.h"
#include "objects/fom_lfd.h"
#include "objects/fom_newdb.h"
#include "objects/fom_tran.h"
#include "objlocks_ls_fixture.h"
#include "partition_ls_fixture.h"
#include "served_images_ls_fixture.h"
#include "storage/containers/fsm_filedesc.h"
#include "transactions/fjm.h"
#include "transactions/fsm_recover.h"

namespace {

using namespace objlocks;

constexpr uint16_t kDb = kServedDb;

bool fileExists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string fileText(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The names in a directory, sorted.
std::vector<std::string> namesIn(const std::string &path) {
    std::vector<std::string> names;
    if (DIR *d = opendir(path.c_str())) {
        while (const dirent *e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Database 40 ("imaged", file db40.fv) served by the data server, with
// west's system database served too.
class DBImages : public ServedImages {
protected:
    DBImages() : ServedImages("imaged", "db40.fv", true) {}

    // The partitions of kDb's images in the catalog, in link order.
    static std::vector<int> inCatalog() {
        std::vector<int> partitions;
        uint16_t p = 0;
        fomResult r = fomIterLFDForDBRep(kDb, &p);
        for (; r == fomSuccess; r = fomNextLFDForDBRep(kDb, &p)) partitions.push_back(p);
        if (r != fomEnd) partitions.push_back(-1);
        return partitions;
    }
    // The number of images in the session's descriptor (-1 none).
    static int inDescriptor() {
        const fsmFileDesc *fd = fsmGetFileDescByDB(kDb);
        return fd != nullptr ? int(fd->numReplicas) : -1;
    }

    fomResult addImage(const Partition &p, const std::string &file, int32_t weight = 1) {
        return fomNewDBReplica(kDb, p.id, ams->host().c_str(), servedFile(file).c_str(), weight);
    }

    // The FD's name, part of an image file's default name.
    std::string fdName() const {
        char name[fomCatNameSize] = "";
        EXPECT_EQ(fomGetLFDInfo(kBootPartition, nullptr, nullptr, nullptr, nullptr, nullptr, name,
                                nullptr),
                  fomSuccess)
            << errors();
        return name;
    }
};

// A second image in another partition: catalog, descriptor and file; it
// is committed, then deleted with its file.
TEST_F(DBImages, ASecondImageIsAddedAndDeleted) {
    ASSERT_EQ(addImage(east, "db40east.fv"), fomSuccess) << errors();
    EXPECT_THAT(inCatalog(), ::testing::ElementsAre(kBootPartition, east.id));
    EXPECT_EQ(inDescriptor(), 2);
    EXPECT_TRUE(fileExists(servedFile("db40east.fv")));
    ASSERT_NO_FATAL_FAILURE(commitHere());
    EXPECT_THAT(inCatalog(), ::testing::ElementsAre(kBootPartition, east.id));

    ASSERT_EQ(fomDeleteDBReplica(kDb, east.id, 0, 0, nullptr, nullptr), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commitHere());
    EXPECT_THAT(inCatalog(), ::testing::ElementsAre(kBootPartition));
    EXPECT_EQ(inDescriptor(), 1);
    EXPECT_FALSE(fileExists(servedFile("db40east.fv")));
}

// A third image, without host and path: its file lies beside the
// partition's system database, named with the partition's id; a new
// process sees the three images.
TEST_F(DBImages, AThirdImageLiesBesideItsPartitionsSystemDatabase) {
    ASSERT_EQ(addImage(east, "db40east.fv"), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commitHere());
    ASSERT_EQ(fomNewDBReplica(kDb, west.id, nullptr, nullptr, 2), fomSuccess) << errors();
    const std::string beside =
        servedFile("imaged." + std::to_string(west.id) + "." + fdName() + ".DB");
    EXPECT_TRUE(fileExists(beside)) << beside;
    EXPECT_EQ(inDescriptor(), 3);
    ASSERT_NO_FATAL_FAILURE(commitHere());
    EXPECT_THAT(inCatalog(), ::testing::ElementsAre(kBootPartition, east.id, west.id));
    char host[fomHostSize] = "", path[fomJournalPathSize] = "";
    uint32_t weight = 0;
    ASSERT_EQ(fomGetDBRepInfo(kDb, west.id, host, nullptr, path, nullptr, nullptr, &weight),
              fomSuccess)
        << errors();
    EXPECT_EQ(std::string(host), ams->host());
    EXPECT_EQ(std::string(path), beside);
    EXPECT_EQ(weight, 2u);
}

// The refusals, each before anything changed: catalog, descriptor and
// files stay, and the view tables too (the image refused in east is then
// added there).
TEST_F(DBImages, RefusalsLeaveEverythingAsItWas) {
    std::ofstream(servedFile("taken.fv")) << "taken";
    struct Case {
        const char *what;
        std::function<fomResult()> call;
        std::vector<unsigned> codes;
    };
    const std::string amsHost = ams->host();
    const std::vector<Case> cases = {
        {"weight 0", [&] { return addImage(east, "db40east.fv", 0); }, {2194}},
        {"the file exists", [&] { return addImage(east, "taken.fv"); }, {2504, 2667}},
        {"a host without a path",
         [&] { return fomNewDBReplica(kDb, east.id, amsHost.c_str(), nullptr, 1); }, {2158}},
        {"an image of a partition's system database",
         [&] {
             return fomNewDBReplica(east.id, west.id, amsHost.c_str(),
                                    servedFile("east2.fv").c_str(), 1);
         },
         {2198}},
        {"a partition's system database deleted as a database",
         [&] { return fomDeleteDBReplica(east.id, east.id, 1, 0, nullptr, nullptr); }, {2199}},
        {"no image in the partition",
         [&] { return fomDeleteDBReplica(kDb, west.id, 1, 0, nullptr, nullptr); }, {2200}},
        {"the last image without the flag",
         [&] { return fomDeleteDBReplica(kDb, kBootPartition, 0, 0, nullptr, nullptr); }, {2193}},
    };
    const std::vector<std::string> files = namesIn(dir.file("ams/root"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        signalled().clear();
        EXPECT_EQ(c.call(), fomFailure);
        EXPECT_EQ(numbers(), c.codes) << errors();
        EXPECT_THAT(inCatalog(), ::testing::ElementsAre(kBootPartition));
        EXPECT_EQ(inDescriptor(), 1);
        EXPECT_EQ(namesIn(dir.file("ams/root")), files);
    }
    EXPECT_EQ(fileText(servedFile("taken.fv")), "taken");
    ASSERT_NO_FATAL_FAILURE(commitHere());
    EXPECT_THAT(inCatalog(), ::testing::ElementsAre(kBootPartition));

    // The tie-breaker's partition gets no image.
    ASSERT_EQ(fomSetDBTieBkrHost(kDb, west.id), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commitHere());
    signalled().clear();
    EXPECT_EQ(fomNewDBReplica(kDb, west.id, amsHost.c_str(), servedFile("w.fv").c_str(), 1),
              fomFailure);
    EXPECT_EQ(numbers(), std::vector<unsigned>{2212u}) << errors();
    EXPECT_THAT(inCatalog(), ::testing::ElementsAre(kBootPartition));
    EXPECT_EQ(namesIn(dir.file("ams/root")), files);

    ASSERT_EQ(addImage(east, "db40east.fv"), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commitHere());
    EXPECT_THAT(inCatalog(), ::testing::ElementsAre(kBootPartition, east.id));
}

// Deleting with keep-file leaves the file, and journals no file record:
// the abort brings the image back over the file that stayed.
TEST_F(DBImages, DeletingWithKeepFileLeavesTheFile) {
    ASSERT_EQ(addImage(east, "db40east.fv"), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commitHere());
    ASSERT_EQ(fomDeleteDBReplica(kDb, east.id, 0, 1, nullptr, nullptr), fomSuccess) << errors();
    EXPECT_THAT(inCatalog(), ::testing::ElementsAre(kBootPartition));
    EXPECT_TRUE(fileExists(servedFile("db40east.fv")));
    ASSERT_NO_FATAL_FAILURE(abortHere());
    EXPECT_THAT(inCatalog(), ::testing::ElementsAre(kBootPartition, east.id));
    EXPECT_TRUE(fileExists(servedFile("db40east.fv")));

    ASSERT_EQ(fomDeleteDBReplica(kDb, east.id, 0, 1, nullptr, nullptr), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commitHere());
    EXPECT_THAT(inCatalog(), ::testing::ElementsAre(kBootPartition));
    EXPECT_EQ(inDescriptor(), 1);
    EXPECT_TRUE(fileExists(servedFile("db40east.fv")));
}

std::vector<fsmOID> cleared;
void recordCleared(const fsmOID *oid, uint32_t, fomHandle *) { cleared.push_back(*oid); }

// The last image with the delete-if-last flag: the database goes, its
// handles cleared first.
TEST_F(DBImages, TheLastImageWithTheFlagDeletesTheDatabase) {
    cleared.clear();
    ASSERT_EQ(fomDeleteDBReplica(kDb, kBootPartition, 1, 0, recordCleared, nullptr), fomSuccess)
        << errors();
    ASSERT_FALSE(cleared.empty());
    EXPECT_EQ(cleared.front().db, kDb);
    ASSERT_NO_FATAL_FAILURE(commitHere(false));
    uint32_t count = 0;
    signalled().clear();
    EXPECT_EQ(fomNumDBReplicas(kDb, &count), fomFailure);
    EXPECT_FALSE(fileExists(servedFile("db40.fv")));
}

// A database with a tie-breaker is deleted: the tie-breaker goes first.
TEST_F(DBImages, ADatabaseWithATieBreakerIsDeleted) {
    ASSERT_EQ(addImage(east, "db40east.fv"), fomSuccess) << errors();
    ASSERT_EQ(fomSetDBTieBkrHost(kDb, west.id), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commitHere());
    ASSERT_EQ(fomDeleteDB(kDb, nullptr), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commitHere(false));
    uint16_t tie = 0;
    signalled().clear();
    EXPECT_EQ(fomGetDBTieBkrInfo(kDb, &tie), fomFailure);
    EXPECT_FALSE(fileExists(servedFile("db40.fv")));
    EXPECT_FALSE(fileExists(servedFile("db40east.fv")));
}

// The abort of an added image takes back the image object, the database
// object in the partition's catalog, the file and the image's view entry
// (the same image is added again after it); the abort of a deletion brings
// all of them back.
TEST_F(DBImages, AbortsUndoAddingAndDeleting) {
    ASSERT_EQ(addImage(east, "db40east.fv"), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(abortHere());
    EXPECT_THAT(inCatalog(), ::testing::ElementsAre(kBootPartition));
    EXPECT_EQ(inDescriptor(), 1);
    EXPECT_FALSE(fileExists(servedFile("db40east.fv")));
    int there = -1;
    ASSERT_EQ(fomIsDBReplInLFD(kDb, east.id, &there), fomSuccess) << errors();
    EXPECT_EQ(there, 0);

    ASSERT_EQ(addImage(east, "db40east.fv"), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commitHere());
    ASSERT_EQ(fomDeleteDBReplica(kDb, east.id, 0, 0, nullptr, nullptr), fomSuccess) << errors();
    EXPECT_FALSE(fileExists(servedFile("db40east.fv")));
    ASSERT_NO_FATAL_FAILURE(abortHere());
    EXPECT_THAT(inCatalog(), ::testing::ElementsAre(kBootPartition, east.id));
    EXPECT_EQ(inDescriptor(), 2);
    EXPECT_TRUE(fileExists(servedFile("db40east.fv")));
    char path[fomJournalPathSize] = "";
    ASSERT_EQ(fomGetDBRepInfo(kDb, east.id, nullptr, nullptr, path, nullptr, nullptr, nullptr),
              fomSuccess)
        << errors();
    EXPECT_EQ(std::string(path), servedFile("db40east.fv"));
    // The image is whole again: it is deleted and committed.
    ASSERT_EQ(fomDeleteDBReplica(kDb, east.id, 0, 0, nullptr, nullptr), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commitHere());
    EXPECT_THAT(inCatalog(), ::testing::ElementsAre(kBootPartition));
}

// An image whose data server is down is not deleted: the view is
// renegotiated once, the image stays unavailable, and nothing changes.
TEST_F(DBImages, AnUnreachableImageIsNotDeleted) {
    std::unique_ptr<fvtest::FvamsProcess> eastAms = fvtest::fvamsUnder(dir.file("eastams"));
    ASSERT_TRUE(eastAms->start()) << eastAms->error();
    const std::string file = dir.file("eastams/root/db40east.fv");
    // The first image alone keeps the quorum.
    ASSERT_EQ(fomSetDBRepWeight(kDb, kBootPartition, 2), fomSuccess) << errors();
    ASSERT_EQ(fomNewDBReplica(kDb, east.id, eastAms->host().c_str(), file.c_str(), 1), fomSuccess)
        << errors();
    ASSERT_NO_FATAL_FAILURE(commitHere());
    eastAms->kill();
    ASSERT_NO_FATAL_FAILURE(commitHere());
    signalled().clear();
    EXPECT_EQ(fomDeleteDBReplica(kDb, east.id, 0, 0, nullptr, nullptr), fomFailure);
    ASSERT_FALSE(numbers().empty());
    EXPECT_EQ(numbers().back(), 2301u) << errors();
    EXPECT_THAT(inCatalog(), ::testing::ElementsAre(kBootPartition, east.id));
    EXPECT_TRUE(fileExists(file));
    ASSERT_NO_FATAL_FAILURE(commitHere());
    EXPECT_THAT(inCatalog(), ::testing::ElementsAre(kBootPartition, east.id));
}

uint32_t recovered = 0;
void countRecovered(uint32_t, int) { recovered++; }

// A process killed after adding an image, and one killed after deleting
// it, each before its commit: recovery in this process rolls each back
// (catalog, database object and file). Each transaction left journal
// copies in two partitions and is rolled back once.
TEST_F(DBImages, RecoveryRollsBackAKilledAddingAndDeleting) {
    const std::string host = ams->host(), file = servedFile("db40east.fv");
    const uint16_t partition = east.id;
    auto recover = [&] {
        recovered = 0;
        fjmSetRecoveryDriver(fomRecoverManyLogs);
        // Recovery runs inside a transaction of its own, aborted after it.
        int32_t id = 0;
        ASSERT_EQ(fomBeginTran(&id, 0, 0), fomSuccess) << errors();
        const fomResult r = fomRecoverLocal(nullptr, bootFile.c_str(), nullptr, countRecovered);
        fjmSetRecoveryDriver(nullptr);
        ASSERT_EQ(r, fomSuccess) << errors();
        releaseObjects();
        ASSERT_EQ(fomAbortTran(0), fomSuccess) << errors();
        EXPECT_EQ(recovered, 1u);
        ASSERT_NO_FATAL_FAILURE(beginHere());
        ASSERT_EQ(fomOpenDB(kDb, fomDBModeRead), fomSuccess) << errors();
    };

    // The killed process inherits this one's session: this one leaves the
    // database's file closed, so that no handle at the data server is
    // shared with it.
    auto closeHere = [&] {
        releaseObjects();
        ASSERT_EQ(fomAbortTran(0), fomSuccess) << errors();
        ASSERT_NO_FATAL_FAILURE(beginHere());
    };
    ASSERT_NO_FATAL_FAILURE(closeHere());
    fvtest::ChildResult child = killedBeforeCommit([&](uint32_t) {
        if (fomNewDBReplica(kDb, partition, host.c_str(), file.c_str(), 1) != fomSuccess) return 4;
        return access(file.c_str(), F_OK) == 0 ? 0 : 5;
    });
    ASSERT_TRUE(child.signaled) << child.err;
    ASSERT_NO_FATAL_FAILURE(recover());
    EXPECT_THAT(inCatalog(), ::testing::ElementsAre(kBootPartition));
    EXPECT_FALSE(fileExists(file));

    ASSERT_EQ(addImage(east, "db40east.fv"), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commitHere());
    ASSERT_NO_FATAL_FAILURE(closeHere());
    child = killedBeforeCommit([&](uint32_t) {
        if (fomDeleteDBReplica(kDb, partition, 0, 0, nullptr, nullptr) != fomSuccess) return 4;
        return access(file.c_str(), F_OK) != 0 ? 0 : 5;
    });
    ASSERT_TRUE(child.signaled) << child.err;
    ASSERT_NO_FATAL_FAILURE(recover());
    EXPECT_THAT(inCatalog(), ::testing::ElementsAre(kBootPartition, east.id));
    EXPECT_TRUE(fileExists(file));
    char path[fomJournalPathSize] = "";
    ASSERT_EQ(fomGetDBRepInfo(kDb, east.id, nullptr, nullptr, path, nullptr, nullptr, nullptr),
              fomSuccess)
        << errors();
    EXPECT_EQ(std::string(path), file);
}

}  // namespace
