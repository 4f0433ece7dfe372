// Purging partitions that hold images of a database served by a data
// server (served_images_ls_fixture.h): a database that keeps its quorum
// loses only the image object of the purged partition, its file staying;
// one whose controlling partition goes loses its location and its
// database objects in the other partitions' catalogs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "objects/fom_cat.h"
#include "objects/fom_dbavail.h"
#include "objects/fom_dbrep.h"
#include "objects/fom_lfd.h"
#include "objects/fom_newdb.h"
#include "objects/fom_oc.h"
#include "objects/fom_tran.h"
#include "served_images_ls_fixture.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/containers/fsm_vp.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/io/fsm_image.h"

namespace {

using namespace objlocks;
using ::testing::ElementsAre;

bool fileExists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A file's bytes (empty when it cannot be read).
std::string fileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Purges : public ServedImages {
protected:
    Purges() : ServedImages("purged", "db40.fv") {}

    // The partitions of db's images in the catalog, in link order; -1 at
    // the end when they cannot be read.
    static std::vector<int> images(uint16_t db) {
        std::vector<int> partitions;
        uint16_t p = 0;
        fomResult r = fomIterLFDForDBRep(db, &p);
        for (; r == fomSuccess; r = fomNextLFDForDBRep(db, &p)) partitions.push_back(p);
        if (r != fomEnd) partitions.push_back(-1);
        return partitions;
    }

    // Whether db has a database object in partition's catalog.
    bool inCatalogOf(const Partition &p, uint16_t db) {
        const uint16_t catalog = fomSystemDBOf(p.id);
        EXPECT_EQ(fomOpenLFD(p.id, fomDBModeRead), fomSuccess) << errors();
        EXPECT_EQ(fomOpenCatOC(catalog, fomDBModeRead), fomSuccess) << errors();
        fomHandle object;
        const fomResult r = fomProbeCatDBObj(catalog, &object, db, fomDBModeRead);
        if (r == fomSuccess) fomCloseObj(&object, 0, om);
        fomCloseCatOC(catalog, fomDBModeRead);
        EXPECT_NE(r, fomFailure) << errors();
        return r == fomSuccess;
    }

    // This process's transaction ends; a new process opens the database
    // for update, makes a container named name in it and commits; then
    // this process begins again with the database open for reading.
    void updatedByAnotherProcess(const std::string &name) {
        releaseObjects();
        ASSERT_EQ(fomAbortTran(0), fomSuccess) << errors();
        const fvtest::ChildResult child = fvtest::runInChild([&] {
            if (const int step = bootInNewProcess(fomDBModeUpdate, true)) _exit(step);
            if (fomOpenDB(kServedDb, fomDBModeUpdate) != fomSuccess ||
                fomNewOC(kServedDb, 0, 0, 0, name.c_str(), 0) == 0) {
                fprintf(stderr, "%s", errors().c_str());
                _exit(6);
            }
            releaseObjects();
            if (fomCommitTran(0, 0) != fomSuccess) {
                fprintf(stderr, "%s", errors().c_str());
                _exit(7);
            }
            _exit(0);
        });
        EXPECT_TRUE(child.exited && child.exitStatus == 0)
            << fvtest::describeChildEnd(child) << child.err;
        ASSERT_NO_FATAL_FAILURE(beginHere());
        ASSERT_EQ(fomOpenDB(kServedDb, fomDBModeRead), fomSuccess) << errors();
    }

    // Database kRuled, controlled by east (weight 1), with a second image
    // in west (weight 1), each committed.
    static constexpr uint16_t kRuled = 41;
    void makeRuled() {
        const int32_t weight = 1;
        ASSERT_EQ(fomNewDB(om->fdNumber, east.id, "ruled", ams->host().c_str(),
                           servedFile("db41.fv").c_str(), nullptr, 0, 0, &weight, kRuled),
                  kRuled)
            << errors();
        ASSERT_NO_FATAL_FAILURE(commitHere());
        ASSERT_EQ(fomNewDBReplica(kRuled, west.id, ams->host().c_str(),
                                  servedFile("db41west.fv").c_str(), 1),
                  fomSuccess)
            << errors();
        ASSERT_NO_FATAL_FAILURE(commitHere());
    }

    fomResult purge(const Partition &p) {
        fomLFDList one = {p.id, nullptr};
        return fomNukeLFDs(&one);
    }
};

// The database keeps its quorum (its first image weighs 2 of 3): purging
// east takes only east's image object; the image's file stays, and the
// database opens on its first image.
TEST_F(Purges, APurgedPartitionsImageGoesAndItsFileStays) {
    const std::string file = servedFile("db40east.fv");
    ASSERT_EQ(fomSetDBRepWeight(kServedDb, kBootPartition, 2), fomSuccess) << errors();
    ASSERT_EQ(fomNewDBReplica(kServedDb, east.id, ams->host().c_str(), file.c_str(), 1),
              fomSuccess)
        << errors();
    ASSERT_NO_FATAL_FAILURE(commitHere());
    ASSERT_THAT(images(kServedDb), ElementsAre(kBootPartition, east.id));
    ASSERT_TRUE(fileExists(file));

    ASSERT_EQ(purge(east), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commitHere());
    EXPECT_THAT(images(kServedDb), ElementsAre(kBootPartition));
    EXPECT_TRUE(fileExists(file));
    const fsmFileDesc *fd = fsmGetFileDescByDB(kServedDb);
    ASSERT_NE(fd, nullptr);
    EXPECT_EQ(fd->numReplicas, 1);
    // Another process updates the database on the image that stays.
    ASSERT_NO_FATAL_FAILURE(updatedByAnotherProcess("after"));
}

// A database controlled by east with a second image in west loses its
// quorum when east goes (1 of 2 votes): its location and its database
// object in west's catalog go too.
TEST_F(Purges, PurgingTheControllingPartitionRemovesTheDatabase) {
    ASSERT_NO_FATAL_FAILURE(makeRuled());
    ASSERT_THAT(images(kRuled), ElementsAre(east.id, west.id));
    ASSERT_TRUE(inCatalogOf(west, kRuled));

    ASSERT_EQ(purge(east), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commitHere());
    uint16_t partition = 0;
    signalled().clear();
    EXPECT_EQ(fomLFDofDBRep(kRuled, &partition), fomFailure);  // no location
    EXPECT_FALSE(inCatalogOf(west, kRuled));
    EXPECT_THAT(images(kServedDb), ElementsAre(kBootPartition));  // untouched
}

// The same database, east purged and the purge aborted: its location,
// both image objects in their order and its database object in west's
// catalog come back, and it opens for update on both images again.
TEST_F(Purges, AnAbortedPurgeGivesADatabaseThatLostItsQuorumBack) {
    ASSERT_NO_FATAL_FAILURE(makeRuled());

    ASSERT_EQ(purge(east), fomSuccess) << errors();
    uint16_t partition = 0;
    signalled().clear();
    ASSERT_EQ(fomLFDofDBRep(kRuled, &partition), fomFailure);  // gone for now
    ASSERT_NO_FATAL_FAILURE(abortHere());
    EXPECT_THAT(images(kRuled), ElementsAre(east.id, west.id));
    EXPECT_TRUE(inCatalogOf(west, kRuled));
    EXPECT_TRUE(inCatalogOf(east, kRuled));
    ASSERT_EQ(fomOpenDB(kRuled, fomDBModeUpdate), fomSuccess) << errors();
    const fsmFileDesc *fd = fsmGetFileDescByDB(kRuled);
    ASSERT_NE(fd, nullptr);
    EXPECT_EQ(fd->numReplicas, 2);
    ASSERT_NE(fomNewOC(kRuled, 0, 0, 0, "after the abort", 0), 0) << errors();
    ASSERT_NO_FATAL_FAILURE(commitHere());
}

// A partition's lock server stopped, the partition purged and the purge
// aborted, east without an image of the database (weight 3 in the FD's
// partition), west with one: the abort succeeds (the copy of the catalog
// in the partition's file, which the purge left alone, is not written;
// west's image stays unavailable while west cannot be reached) and gives
// the catalog the partition object and the image back; the session, then
// another process, opens the database for update and changes it. Once
// west serves again, a negotiation brings its image back up to date.
class UnreachablePurges : public Purges, public ::testing::WithParamInterface<bool> {};

TEST_P(UnreachablePurges, AnAbortedPurgeOfAPartitionThatCannotBeReachedSucceeds) {
    Partition &p = GetParam() ? west : east;
    ASSERT_EQ(fomSetDBRepWeight(kServedDb, kBootPartition, 3), fomSuccess) << errors();
    ASSERT_EQ(fomNewDBReplica(kServedDb, west.id, ams->host().c_str(),
                              servedFile("db40west.fv").c_str(), 1),
              fomSuccess)
        << errors();
    ASSERT_NO_FATAL_FAILURE(commitHere());
    p.server.kill();
    ASSERT_EQ(purge(p), fomSuccess) << errors();
    releaseObjects();
    EXPECT_EQ(fomAbortTran(0), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(beginHere());
    fomFileId sys;
    EXPECT_EQ(fomGetLFDInfoGlobal(p.id, &sys, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr),
              fomSuccess)
        << errors();
    EXPECT_THAT(images(kServedDb), ElementsAre(kBootPartition, west.id));
    EXPECT_EQ(fomOpenDB(kServedDb, fomDBModeUpdate), fomSuccess) << errors();
    ASSERT_NE(fomNewOC(kServedDb, 0, 0, 0, "after the abort", 0), 0) << errors();
    ASSERT_NO_FATAL_FAILURE(commitHere());
    ASSERT_NO_FATAL_FAILURE(updatedByAnotherProcess("in another process"));
    if (!GetParam()) return;
    ASSERT_NO_FATAL_FAILURE(startPartitionServer(dir, west.name, sysFileOf(west), west.lockHost,
                                                 west.port, pageSize, &west.server));
    releaseObjects();
    ASSERT_EQ(fomAbortTran(0), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(beginHere());
    ASSERT_EQ(fomNegotiateDBView(kServedDb, fomDBModeUpdate), fomSuccess) << errors();
    fsmFileDesc *fd = fsmGetFileDescByDB(kServedDb);
    ASSERT_NE(fd, nullptr);
    const fsmFileReplDesc *image = fsmGetFileReplDescByLFD(fd, fomSystemDBOf(west.id));
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(image->available);
    EXPECT_EQ(fileBytes(servedFile("db40.fv")), fileBytes(servedFile("db40west.fv")));
    ASSERT_NO_FATAL_FAILURE(updatedByAnotherProcess("after west came back"));
}

INSTANTIATE_TEST_SUITE_P(EastOrWest, UnreachablePurges, ::testing::Bool(),
                         [](const auto &info) {
                             return std::string(info.param ? "WestWithAnImage"
                                                           : "EastWithoutImages");
                         });

// Images in the FD's partition (weight 3) and in west and the tie-breaker
// in east: purging west, its lock server stopped, then east, each keeps
// the database's quorum. The servers that stay agree a view without the
// purged partition, so that another process then updates the database.
TEST_F(Purges, ADatabaseThatKeepsItsQuorumIsUpdatedByAnotherProcessAfterThePurge) {
    const std::string westFile = servedFile("db40west.fv");
    ASSERT_EQ(fomSetDBRepWeight(kServedDb, kBootPartition, 3), fomSuccess) << errors();
    ASSERT_EQ(fomNewDBReplica(kServedDb, west.id, ams->host().c_str(), westFile.c_str(), 1),
              fomSuccess)
        << errors();
    ASSERT_NO_FATAL_FAILURE(commitHere());
    ASSERT_EQ(fomSetDBTieBkrHost(kServedDb, east.id), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commitHere());
    struct Case {
        const char *what;
        Partition *purged;
        bool stopped;  // its lock server stopped before the purge
        int tieBreaker;  // afterwards
    } cases[] = {
        {"image, its lock server stopped", &west, true, east.id},
        {"tie-breaker", &east, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.stopped) c.purged->server.kill();
        ASSERT_EQ(purge(*c.purged), fomSuccess) << errors();
        ASSERT_NO_FATAL_FAILURE(commitHere());
        EXPECT_THAT(images(kServedDb), ElementsAre(kBootPartition));
        uint16_t tie = 99;
        EXPECT_EQ(fomGetDBTieBkrInfo(kServedDb, &tie), fomSuccess) << errors();
        EXPECT_EQ(tie, c.tieBreaker);
        EXPECT_TRUE(fileExists(westFile));
        ASSERT_NO_FATAL_FAILURE(updatedByAnotherProcess(c.what));
    }
}

// An aborted purge gives back all it took: the image and the tie-breaker
// objects of a database that kept its quorum, their place in the
// session's descriptor and in the view the servers keep, the partitions'
// objects. A second abort in the session changes nothing more; another
// process then updates the database with every image, and the purge made
// again commits.
TEST_F(Purges, AnAbortedPurgeGivesTheImagesAndTheTieBreakerBack) {
    const std::string eastFile = servedFile("db40east.fv");
    ASSERT_EQ(fomSetDBRepWeight(kServedDb, kBootPartition, 3), fomSuccess) << errors();
    ASSERT_EQ(fomNewDBReplica(kServedDb, east.id, ams->host().c_str(), eastFile.c_str(), 1),
              fomSuccess)
        << errors();
    ASSERT_NO_FATAL_FAILURE(commitHere());
    ASSERT_EQ(fomSetDBTieBkrHost(kServedDb, west.id), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commitHere());
    // The images and tie-breaker as the catalog and the descriptor have them.
    auto state = [&]() {
        std::vector<int> s = images(kServedDb);
        uint16_t tie = 0;
        EXPECT_EQ(fomGetDBTieBkrInfo(kServedDb, &tie), fomSuccess) << errors();
        s.push_back(1000 + tie);
        const fsmFileDesc *fd = fsmGetFileDescByDB(kServedDb);
        s.push_back(2000 + (fd != nullptr ? fd->numReplicas : -1));
        s.push_back(fd != nullptr && fd->tieBreaker != nullptr ? 3001 : 3000);
        return s;
    };
    const std::vector<int> before = state();
    ASSERT_EQ(before, (std::vector<int>{kBootPartition, east.id, 1000 + west.id, 2002, 3001}));
    fomLFDList both[2] = {{east.id, &both[1]}, {west.id, nullptr}};
    ASSERT_EQ(fomNukeLFDs(both), fomSuccess) << errors();
    EXPECT_EQ(state(), (std::vector<int>{kBootPartition, 1000, 2001, 3000}));
    ASSERT_NO_FATAL_FAILURE(abortHere());
    EXPECT_EQ(state(), before);
    // Nothing more goes with a second abort in the session.
    ASSERT_NO_FATAL_FAILURE(abortHere());
    EXPECT_EQ(state(), before);
    // Another process updates the database; the purge then commits.
    ASSERT_NO_FATAL_FAILURE(updatedByAnotherProcess("after the abort"));
    EXPECT_EQ(state(), before);
    ASSERT_EQ(fomNukeLFDs(both), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commitHere());
    EXPECT_THAT(images(kServedDb), ElementsAre(kBootPartition));
    ASSERT_NO_FATAL_FAILURE(updatedByAnotherProcess("after the purge"));
}

// The entries of the servers' view of kServedDb, as the servers of its
// image in partition boot give it, by partition (empty when they give
// none).
std::map<int, fvpAPDesc> serversView(uint16_t boot) {
    std::map<int, fvpAPDesc> entries;
    fsmFileDesc *fd = fsmGetFileDescByDB(kServedDb);
    fsmFileReplDesc *image =
        fd != nullptr ? fsmGetFileReplDescByLFD(fd, fomSystemDBOf(boot)) : nullptr;
    if (image == nullptr) return entries;
    fvpViewArg view;
    fvpInitArg(&view);
    if (fsmPeekOneView(fd, image, &view) == fsmOK)
        for (uint32_t i = 0; i < view.numAPs; i++)
            entries[fomPartitionOfController(uint16_t(view.aps[i].lfdId))] = view.aps[i];
    fvpDtorArg(&view);
    return entries;
}

std::vector<int> partitionsInServersView(uint16_t boot) {
    std::vector<int> partitions;
    for (const auto &e : serversView(boot)) partitions.push_back(e.first);
    return partitions;
}

// The FD's partition holds an image of weight 3, and of east and west one
// holds the other image and the other the tie-breaker (west the image
// when the parameter is true). West's lock server stops, west is purged
// and the purge aborted: west's voter is back in the catalog and in the
// servers' view, down and out of step, so that another process updates
// the database meanwhile. Once west's lock server serves again, a
// negotiation of the database's view takes west's voter back in; an image
// is brought up to date (its file then holds what was written while it
// was out). The database is then updated here and by another process.
class OutOfReachPurges : public Purges, public ::testing::WithParamInterface<bool> {};

TEST_P(OutOfReachPurges, AVoterGivenBackOutOfReachComesBackIntoViewOnceItsPartitionServes) {
    const bool imageInWest = GetParam();
    Partition &imageHolder = imageInWest ? west : east, &tieHolder = imageInWest ? east : west;
    const std::string bootFile = servedFile("db40.fv"), imageFile = servedFile("db40img.fv");
    ASSERT_EQ(fomSetDBRepWeight(kServedDb, kBootPartition, 3), fomSuccess) << errors();
    ASSERT_EQ(fomNewDBReplica(kServedDb, imageHolder.id, ams->host().c_str(), imageFile.c_str(),
                              1),
              fomSuccess)
        << errors();
    ASSERT_NO_FATAL_FAILURE(commitHere());
    ASSERT_EQ(fomSetDBTieBkrHost(kServedDb, tieHolder.id), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commitHere());
    auto sorted = [](std::vector<int> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    const std::vector<int> all = sorted({kBootPartition, east.id, west.id});
    ASSERT_EQ(partitionsInServersView(kBootPartition), all);
    west.server.kill();
    ASSERT_EQ(purge(west), fomSuccess) << errors();
    releaseObjects();
    ASSERT_EQ(fomAbortTran(0), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(beginHere());
    EXPECT_THAT(images(kServedDb), ElementsAre(kBootPartition, imageHolder.id));
    uint16_t tie = 0;
    EXPECT_EQ(fomGetDBTieBkrInfo(kServedDb, &tie), fomSuccess) << errors();
    EXPECT_EQ(tie, tieHolder.id);
    ASSERT_EQ(fomOpenDB(kServedDb, fomDBModeRead), fomSuccess) << errors();
    {
        const std::map<int, fvpAPDesc> view = serversView(kBootPartition);
        ASSERT_EQ(view.count(west.id), 1u);
        EXPECT_EQ(view.at(west.id).status, uint32_t(fvpAPDown));
        if (imageInWest) {
            EXPECT_EQ(view.at(west.id).dizSync, uint32_t(fvpOutOfSync));
        }
    }
    ASSERT_NO_FATAL_FAILURE(updatedByAnotherProcess("while west was out"));
    if (imageInWest) {
        ASSERT_NE(fileBytes(bootFile), fileBytes(imageFile));
    }

    ASSERT_NO_FATAL_FAILURE(startPartitionServer(dir, west.name, sysFileOf(west), west.lockHost,
                                                 west.port, pageSize, &west.server));
    releaseObjects();
    ASSERT_EQ(fomAbortTran(0), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(beginHere());
    ASSERT_EQ(fomNegotiateDBView(kServedDb, fomDBModeUpdate), fomSuccess) << errors();
    EXPECT_EQ(partitionsInServersView(kBootPartition), all);
    fsmFileDesc *fd = fsmGetFileDescByDB(kServedDb);
    ASSERT_NE(fd, nullptr);
    if (imageInWest) {
        const std::map<int, fvpAPDesc> view = serversView(kBootPartition);
        EXPECT_EQ(view.at(west.id).status, uint32_t(fvpAPUp));
        EXPECT_EQ(view.at(west.id).dizSync, uint32_t(fvpSynced));
        EXPECT_EQ(view.at(west.id).lockSync, uint32_t(fvpSynced));
        EXPECT_EQ(fileBytes(bootFile), fileBytes(imageFile));
        const fsmFileReplDesc *image = fsmGetFileReplDescByLFD(fd, fomSystemDBOf(west.id));
        ASSERT_NE(image, nullptr);
        EXPECT_TRUE(image->available);
    } else {
        ASSERT_NE(fd->tieBreaker, nullptr);
        EXPECT_EQ(fsmImageLfdId(fd->tieBreaker), fomSystemDBOf(west.id));
    }
    ASSERT_NE(fomNewOC(kServedDb, 0, 0, 0, "west back", 0), 0) << errors();
    ASSERT_NO_FATAL_FAILURE(updatedByAnotherProcess("after west came back"));
    EXPECT_EQ(partitionsInServersView(kBootPartition), all);
}

INSTANTIATE_TEST_SUITE_P(ImageOrTieBreaker, OutOfReachPurges, ::testing::Bool(),
                         [](const auto &info) {
                             return std::string(info.param ? "ImageInWest" : "TieBreakerInWest");
                         });

}  // namespace
