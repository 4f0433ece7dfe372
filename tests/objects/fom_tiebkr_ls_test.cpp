// Tie-breakers of a database: setting, moving and removing one, the
// refusals, and the undo of each change by an abort. On images_ls_fixture.h:
// the database has one image, in the federated database's own partition,
// its file served by a data server; the tie-breaker goes to the partitions
// east and west (the view entries of the image and the tie-breaker are
// kept by the data server and the lock servers).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "images_ls_fixture.h"
#include "storage/containers/fsm_filedesc.h"

namespace {

using namespace objlocks;
using ::testing::ElementsAre;

class TieBreakers : public OneImageWithPartitions {
protected:
    // The tie-breaker's partition in the catalog (0 none, -1 unreadable).
    static int inCatalog() {
        uint16_t partition = 0;
        if (fomGetDBTieBkrInfo(kDb, &partition) != fomSuccess) return -1;
        return partition;
    }
    // The tie-breaker's partition in the session's descriptor (0 none, -1
    // no descriptor).
    static int inDescriptor() {
        const fsmFileDesc *fd = fsmGetFileDescByDB(kDb);
        if (fd == nullptr) return -1;
        return fd->tieBreaker != nullptr ? int(fsmImageLfdId(fd->tieBreaker)) : 0;
    }

    // The change made, then aborted: catalog and descriptor show it, then
    // the catalog has what was there before (the abort lets the
    // descriptor go).
    void abortedChange(const std::function<fomResult()> &change, int before, int after) {
        ASSERT_EQ(inCatalog(), before);
        ASSERT_EQ(change(), fomSuccess) << errors();
        EXPECT_EQ(inCatalog(), after);
        EXPECT_EQ(inDescriptor(), after);
        ASSERT_NO_FATAL_FAILURE(abortHere());
        EXPECT_EQ(inCatalog(), before) << errors();
    }

    fomResult setTo(const Partition &p) { return fomSetDBTieBkrHost(kDb, p.id); }
};

// Setting, moving and removing the tie-breaker each change the catalog
// and the descriptor together, and an abort of each puts both back.
TEST_F(TieBreakers, EachChangeAbortedPutsCatalogAndDescriptorBack) {
    ASSERT_EQ(inDescriptor(), 0);
    ASSERT_NO_FATAL_FAILURE(abortedChange([&] { return setTo(east); }, 0, east.id));
    ASSERT_EQ(setTo(east), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commitHere());
    ASSERT_EQ(inDescriptor(), east.id);
    ASSERT_NO_FATAL_FAILURE(abortedChange([&] { return fomDeleteDBTieBkr(kDb); }, east.id, 0));
    ASSERT_NO_FATAL_FAILURE(abortedChange([&] { return setTo(west); }, east.id, west.id));
    ASSERT_EQ(fomDeleteDBTieBkr(kDb), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commitHere());
    EXPECT_EQ(inCatalog(), 0);
    EXPECT_EQ(inDescriptor(), 0);
}

// The refusals: a partition that holds an image, the partition the
// tie-breaker is in already, and removing a tie-breaker that is not there.
// Each leaves catalog and descriptor as they were, also after an abort.
TEST_F(TieBreakers, RefusedChangesLeaveEverythingAsItWas) {
    signalled().clear();
    EXPECT_EQ(fomDeleteDBTieBkr(kDb), fomFailure);
    EXPECT_EQ(numbers(), std::vector<unsigned>{2652u});
    EXPECT_NE(errors().find("'0'"), std::string::npos) << errors();  // the count
    signalled().clear();
    EXPECT_EQ(fomSetDBTieBkrHost(kDb, kBootPartition), fomFailure);
    EXPECT_EQ(numbers(), std::vector<unsigned>{2203u});
    EXPECT_EQ(inCatalog(), 0);
    EXPECT_EQ(inDescriptor(), 0);

    ASSERT_EQ(setTo(east), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commitHere());
    signalled().clear();
    EXPECT_EQ(setTo(east), fomFailure);
    EXPECT_EQ(numbers(), std::vector<unsigned>{2209u});
    signalled().clear();
    EXPECT_EQ(fomSetDBTieBkrHost(kDb, kBootPartition), fomFailure);
    EXPECT_EQ(numbers(), std::vector<unsigned>{2203u});
    EXPECT_EQ(inCatalog(), east.id);
    EXPECT_EQ(inDescriptor(), east.id);
    ASSERT_NO_FATAL_FAILURE(abortHere());
    EXPECT_EQ(inCatalog(), east.id);
}

}  // namespace
