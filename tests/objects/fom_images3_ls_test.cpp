// A database with images in three partitions, each partition with a lock
// server and a data server of its own: reads and commits go on while one
// partition's servers are killed as long as the images left (and the
// tie-breaker) hold a quorum, and other processes' image changes reach a
// session's descriptor. The checks run in fresh processes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "images3_ls_fixture.h"
#include "objects/fom_boot.h"
#include "objects/fom_cat.h"
#include "objects/fom_catcls.h"
#include "objects/fom_db.h"
#include "objects/fom_dbavail.h"
#include "objects/fom_dbrep.h"
#include "objects/fom_newdb.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/io/fsm_image.h"

namespace {

using namespace images3;

class Images : public SharedDatabase {};

// Two more images make the database's three; with the servers of any one
// partition killed another process still reads every object. A database
// of three images has no single partition (2196), and a partition's
// system database has no file of its own to tell (2201). Each partition
// down on a federation of its own.
class ThreeImages : public Images, public ::testing::WithParamInterface<int> {};

TEST_P(ThreeImages, AreReadWithOnePartitionDown) {
    ASSERT_NO_FATAL_FAILURE(makeShared());
    ASSERT_EQ(addImage(b), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commitHere());
    ASSERT_EQ(addImage(c), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commitHere());
    uint32_t count = 0;
    ASSERT_EQ(fomNumDBReplicas(kDb, &count), fomSuccess) << errors();
    EXPECT_EQ(count, 3u);
    // Each new image's file lies on its partition's data server.
    for (const Partition *p : {&b, &c}) {
        char host[fomHostSize] = "", directory[fomJournalPathSize] = "";
        ASSERT_EQ(fomGetDBRepInfo(kDb, p->id, host, directory, nullptr, nullptr, nullptr, nullptr),
                  fomSuccess)
            << errors();
        EXPECT_EQ(std::string(host), hostOf(*p));
        EXPECT_THAT(directory, ::testing::StartsWith(rootOf(*p)));
    }

    signalled().clear();
    uint16_t only = 0;
    EXPECT_EQ(fomLFDofDBRep(kDb, &only), fomFailure);
    EXPECT_THAT(numbers(), ::testing::ElementsAre(2196u));
    signalled().clear();
    char file[fomJournalPathSize] = "";
    EXPECT_EQ(fomGetDBRepInfo(fomSystemDBOf(a.id), a.id, nullptr, nullptr, file, nullptr, nullptr,
                              nullptr),
              fomFailure);
    EXPECT_THAT(numbers(), ::testing::ElementsAre(2201u));
    ASSERT_NO_FATAL_FAILURE(commitOnly());

    std::string err;
    ASSERT_EQ(readsInFreshProcess(kBefore, &err), 0) << err;
    killServers(parts[GetParam()]);
    EXPECT_EQ(readsInFreshProcess(kBefore, &err), 0) << err;
}

INSTANTIATE_TEST_SUITE_P(Down, ThreeImages, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(1, char('a' + info.param));
                         });

// Two images of weight 1 and a tie-breaker in the third partition: a
// process's commit goes through after one image's servers were killed,
// the image left and the tie-breaker holding the quorum. Without the
// tie-breaker the same kill leaves one vote of two: the commit fails on
// the quorum and the data stays as it was.
TEST_F(Images, TheTieBreakerDecidesAOneOneSplit) {
    ASSERT_NO_FATAL_FAILURE(makeShared());
    ASSERT_EQ(addImage(b), fomSuccess) << errors();
    ASSERT_EQ(fomSetDBTieBkrHost(kDb, c.id), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commitOnly());

    std::string err;
    EXPECT_EQ(commitAfterKill(kAfter, b, &err), 0) << err;
    EXPECT_EQ(readsInFreshProcess(kAfter, &err), 0) << err;
    ASSERT_NO_FATAL_FAILURE(startServers(b));
    EXPECT_EQ(readsInFreshProcess(kAfter, &err), 0) << err;

    ASSERT_EQ(inFreshProcess(fomDBModeUpdate,
                             [] { return fomDeleteDBTieBkr(kDb) == fomSuccess ? 0 : 10; }, true,
                             &err),
              0)
        << err;
    EXPECT_EQ(commitAfterKill(kBefore, b, &err), 99);
    EXPECT_THAT(err, ::testing::HasSubstr("4646")) << err;
    // The image left, read without a quorum, holds what was there; a new
    // view is not forced while the file is read so.
    const std::array<fsmOID, 3> o = objects;
    EXPECT_EQ(inFreshProcess(
                  fomDBModeRead,
                  [&] {
                      if (fomEnableNonQuorumRead(kDb) != fomSuccess) return 10;
                      if (fomOpenDB(kDb, fomDBModeRead) != fomSuccess) return 11;
                      if (fomReadingNonQuorum(kDb) == 0) return 12;
                      if (const int bad = valuesAre(o, kAfter)) return 20 + bad;
                      if (fomNegotiateDBView(kDb, fomDBModeRead) != fomEnd) return 13;
                      if (fomReadingNonQuorum(kDb) == 0) return 14;
                      return 0;
                  },
                  false, &err),
              0)
        << err;
}

// What a descriptor says: each image's partition with its weight, and
// the tie-breaker's partition as weight 0.
std::map<uint32_t, int32_t> votersOf(const fsmFileDesc *fd) {
    std::map<uint32_t, int32_t> out;
    for (const fsmFileReplDesc *r = fd->replicas; r != nullptr; r = r->next)
        out[fsmImageLfdId(r)] = r->weight;
    if (fd->tieBreaker != nullptr) out[fsmImageLfdId(fd->tieBreaker)] = 0;
    return out;
}

// Another process deletes an image, moves the tie-breaker into the
// partition that held it, adds an image where the tie-breaker was and
// changes a weight; this session's next rebuild of its descriptor drops,
// adds, takes the new weight and replaces the tie-breaker, and the
// session reads through it (the view it kept named the old voters).
// Removing the tie-breaker removes it from the next rebuild.
TEST_F(Images, OtherProcessesChangesReachTheNextRebuild) {
    ASSERT_NO_FATAL_FAILURE(makeShared());
    ASSERT_EQ(addImage(b), fomSuccess) << errors();
    ASSERT_EQ(fomSetDBTieBkrHost(kDb, c.id), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commitHere());
    ASSERT_EQ(fomOpenDB(kDb, fomDBModeRead), fomSuccess) << errors();
    fsmFileDesc *fd = fsmGetFileDescByDB(kDb);
    ASSERT_NE(fd, nullptr);
    using Voters = std::map<uint32_t, int32_t>;
    EXPECT_EQ(votersOf(fd), (Voters{{a.id, 1}, {b.id, 1}, {c.id, 0}}));
    ASSERT_NO_FATAL_FAILURE(commitOnly());

    std::string err;
    const Partition *pb = &b, *pc = &c, *pa = &a;
    ASSERT_EQ(inFreshProcess(fomDBModeUpdate,
                             [&] {
                                 if (fomDeleteDBReplica(kDb, pb->id, 0, 0, nullptr, nullptr) !=
                                     fomSuccess)
                                     return 10;
                                 if (fomSetDBTieBkrHost(kDb, pb->id) != fomSuccess) return 11;
                                 if (addImage(*pc, 2) != fomSuccess) return 12;
                                 if (fomSetDBRepWeight(kDb, pa->id, 3) != fomSuccess) return 13;
                                 return 0;
                             },
                             true, &err),
              0)
        << err;
    EXPECT_EQ(readsInFreshProcess(kBefore, &err), 0) << err;
    ASSERT_NO_FATAL_FAILURE(beginHere());
    EXPECT_EQ(fomGetFileDescFromDBRepls(kDb, 0), fd) << errors();
    EXPECT_EQ(votersOf(fd), (Voters{{a.id, 3}, {b.id, 0}, {c.id, 2}}));
    EXPECT_EQ(fomOpenDB(kDb, fomDBModeRead), fomSuccess) << errors();
    EXPECT_EQ(valuesAre(objects, kBefore), 0) << errors();
    ASSERT_NO_FATAL_FAILURE(commitOnly());

    ASSERT_EQ(inFreshProcess(fomDBModeUpdate,
                             [] { return fomDeleteDBTieBkr(kDb) == fomSuccess ? 0 : 10; }, true,
                             &err),
              0)
        << err;
    ASSERT_NO_FATAL_FAILURE(beginHere());
    EXPECT_EQ(fomGetFileDescFromDBRepls(kDb, 0), fd) << errors();
    EXPECT_EQ(votersOf(fd), (Voters{{a.id, 3}, {c.id, 2}}));
}

}  // namespace
