// Availability of databases, images and partitions: what a session that
// never opened a database answers, the refusals, and the new view forced
// for an unavailable image of a replicated database (real data servers).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vp_fixture.h"
#include "storage/containers/fsm_replica.h"

namespace {

using ::testing::ElementsAre;

// Nothing opened, nothing asked of a server: a database the session never
// opened is available; a partition without controller is not known (0,
// no message); a known controller answers its state. The image questions
// need the descriptor (4516) and the image (4395).
TEST_F(Negotiation, AnswersWithoutDescriptorOrController) {
    int available = -1;
    EXPECT_EQ(fsmIsDBAvailable(kDb, &available, 1), fsmOK);
    EXPECT_EQ(available, 1);
    available = -1;
    EXPECT_EQ(fsmIsAPAvailable(4, &available), fsmFailure);
    EXPECT_EQ(available, -1);
    EXPECT_TRUE(numbers().empty());

    controller(4)->available = 0;
    EXPECT_EQ(fsmIsAPAvailable(4, &available), fsmOK);
    EXPECT_EQ(available, 0);
    controller(4)->available = 1;
    EXPECT_EQ(fsmIsAPAvailable(4, &available), fsmOK);
    EXPECT_EQ(available, 1);

    EXPECT_EQ(fsmIsDBRepAvailable(kDb, 1, &available, 0), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(4516));
    signalled().clear();
    database({"h", "h"});
    EXPECT_EQ(fsmIsDBRepAvailable(kDb, 3, &available, 0), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(4395));
}

// An unavailable image of a replicated database: without force the
// answer is the descriptor's and no server is asked; with force a new
// view is agreed first, which finds the image's server up. The database
// as a whole likewise.
TEST_F(NegotiationOnServers, ForceAgreesANewViewForAnUnavailableImage) {
    startServers(3);
    fsmFileDesc *fd = database(hosts_);
    enterView(fd);
    fsmFileReplDesc *second = fsmGetFileReplDescByLFD(fd, 2);
    second->available = 0;
    int available = -1;
    ASSERT_EQ(fsmIsDBRepAvailable(kDb, 2, &available, 0), fsmOK);
    EXPECT_EQ(available, 0);
    EXPECT_EQ(fd->view.id.sequence, 1u);
    ASSERT_EQ(fsmIsDBRepAvailable(kDb, 2, &available, 1), fsmOK) << numbers().size();
    EXPECT_EQ(available, 1);
    EXPECT_EQ(fd->view.id.sequence, 2u);
    // An available image asks nothing, forced or not.
    ASSERT_EQ(fsmIsDBRepAvailable(kDb, 1, &available, 1), fsmOK);
    EXPECT_EQ(fd->view.id.sequence, 2u);

    fd->available = 0;
    ASSERT_EQ(fsmIsDBAvailable(kDb, &available, 0), fsmOK);
    EXPECT_EQ(available, 0);
    EXPECT_EQ(fd->view.id.sequence, 2u);
    ASSERT_EQ(fsmIsDBAvailable(kDb, &available, 1), fsmOK);
    EXPECT_EQ(available, 1);
    EXPECT_EQ(fd->view.id.sequence, 3u);
    EXPECT_TRUE(numbers().empty());
}

// The image of a database of one image has no view to agree on: force
// asks nobody and the answer stays the descriptor's.
TEST_F(Negotiation, ASingleImageIsNeverRenegotiated) {
    fsmFileDesc *fd = fsmAddFileDesc(kDb);
    ASSERT_NE(fsmAddFileReplDesc(fd, "h", "/db/1", controller(1), 1), nullptr);
    fd->replicas->available = 0;
    int available = -1;
    ASSERT_EQ(fsmIsDBRepAvailable(kDb, 1, &available, 1), fsmOK);
    EXPECT_EQ(available, 0);
    EXPECT_TRUE(numbers().empty());
}

}  // namespace
