// Image administration against real data servers: deleting images of
// replicated databases (the view entries at the servers, the remaining
// image told that its file is no longer replicated), deleting the last
// image and whole database files, the argument and state refusals, and
// dropping a cached descriptor.
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "vp_fixture.h"
#include "storage/containers/fsm_replica.h"
#include "storage/io/fsm_io.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Lines of a data server's log that report an open of path.
std::vector<std::string> opensOf(const fvtest::FvamsProcess &server, const std::string &path) {
    std::vector<std::string> out;
    std::string text = server.logText();
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        if (line.find("open " + path + " (") != std::string::npos) out.push_back(line);
        at = end + 1;
    }
    return out;
}

class ImageAdmin : public NegotiationOnServers {
protected:
    // A database with an image on each of n fresh servers (partitions 1..n),
    // its view entered there and every image open for update.
    fsmFileDesc *openDatabase(int n, std::vector<int> weights = {}) {
        startServers(n);
        fsmFileDesc *fd = database(hosts_, weights);
        enterView(fd);
        fd->openMode = fd->accessMode = fsmOpenUpdate;
        for (fsmFileReplDesc *r = fd->replicas; r != nullptr; r = r->next)
            EXPECT_EQ(fsmOpenFileReplDesc(fd, r, fsmOpenUpdate), fsmOK);
        return fd;
    }
    fsmFileReplDesc *image(fsmFileDesc *fd, uint32_t lfd) {
        return fsmGetFileReplDescByLFD(fd, lfd);
    }
};

// ---- Deleting images ------------------------------------------------------------------

// Two images down to one and then none: the remaining image's file is
// opened again at its data server without the view, the deleted image's
// file is gone, and the last deletion takes the descriptor with it.
TEST_F(ImageAdmin, DeletingBackToOneImageAndThenTheLast) {
    fsmFileDesc *fd = openDatabase(2);
    ASSERT_THAT(opensOf(*servers_[0], paths_[0]), ElementsAre(HasSubstr("replicated")));

    ASSERT_EQ(fsmDeleteFileReplDesc(fd, image(fd, 2), 0), fsmOK);
    EXPECT_TRUE(numbers().empty());
    EXPECT_FALSE(exists(paths_[1]));
    ASSERT_EQ(fd->numReplicas, 1);
    fsmFileReplDesc *remaining = image(fd, 1);
    ASSERT_NE(remaining, nullptr);
    EXPECT_TRUE(remaining->open);
    const std::vector<std::string> opens = opensOf(*servers_[0], paths_[0]);
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_THAT(opens[1], Not(HasSubstr("replicated")));
    // The lone image is written without a view.
    std::vector<char> page(8192, 'p');
    EXPECT_EQ(fsmIOPutPages(fd, 0, 1, page.data()), 8192);
    EXPECT_EQ(fsmIOSync(fd), 0);
    EXPECT_EQ(fvtest::readWhole(paths_[0]), std::string(8192, 'p'));

    EXPECT_EQ(fsmDeleteFileReplDesc(fd, remaining, 0), fsmRetry);
    EXPECT_TRUE(numbers().empty());
    EXPECT_EQ(fsmGetFileDescByDB(kDb), nullptr);
    EXPECT_FALSE(exists(paths_[0]));
}

// One of three: the deletion is negotiated, the deleted partition's entry
// goes from its server unless the file is kept, and the two left hold the
// new view. A descriptor rebuilt from the journal forces a view first.
TEST_F(ImageAdmin, ReplicatedDeletionIsAgreedWithTheServers) {
    struct Case {
        const char *name;
        int keepFile;
        bool fromLog;
        uint32_t sequence;
    };
    const Case cases[] = {
        {"file removed", 0, false, 2},
        {"file kept", 1, false, 2},
        {"rebuilt from the journal", 0, true, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        servers_.clear();
        hosts_.clear();
        paths_.clear();
        fsmFileDesc *fd = openDatabase(3);
        fd->fromLog = c.fromLog ? 1 : 0;
        ASSERT_EQ(fsmDeleteFileReplDesc(fd, image(fd, 3), c.keepFile), fsmOK);
        EXPECT_TRUE(numbers().empty());
        EXPECT_EQ(fd->numReplicas, 2);
        EXPECT_EQ(image(fd, 3), nullptr);
        EXPECT_EQ(exists(paths_[2]), c.keepFile != 0);
        EXPECT_EQ(fd->view.id.sequence, c.sequence);
        EXPECT_EQ(fd->view.numAPs, 2u);
        // Kept, the file's server keeps its entry (1: none).
        if (c.keepFile) EXPECT_NE(serverView(hosts_[2], 3), 1u);
        else EXPECT_EQ(serverView(hosts_[2], 3), 1u);
        for (uint32_t lfd : {1u, 2u}) {
            fvpViewArg held;
            fvpInitArg(&held);
            EXPECT_EQ(serverView(hosts_[lfd - 1], lfd, &held), 0u);
            EXPECT_EQ(held.id.sequence, c.sequence);
            EXPECT_EQ(held.numAPs, 2u);
            fvpDtorArg(&held);
        }
        EXPECT_TRUE(exists(paths_[0]) && exists(paths_[1]));
        fsmFreeFileDesc(fd);
    }
}

TEST_F(ImageAdmin, DeletionByPartitionRefusesWhatItCannotDo) {
    fsmFileDesc *fd = openDatabase(3);
    image(fd, 2)->available = 0;

    EXPECT_EQ(fsmDeleteFileReplByLFD(kDb + 1, 1, 0), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(4516));
    signalled().clear();
    // An unavailable image keeps its file and its place in the view.
    EXPECT_EQ(fsmDeleteFileReplByLFD(kDb, 2, 0), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(4392));
    EXPECT_EQ(fd->numReplicas, 3);
    EXPECT_TRUE(exists(paths_[1]));
    EXPECT_EQ(fd->view.id.sequence, 1u);
    signalled().clear();
    // Its descriptor may still go when the file stays.
    EXPECT_EQ(fsmDeleteFileReplByLFD(kDb, 2, 1), fsmOK);
    EXPECT_TRUE(numbers().empty());
    EXPECT_EQ(fd->numReplicas, 2);
    EXPECT_TRUE(exists(paths_[1]));

    EXPECT_EQ(fsmDeleteFileReplByLFD(kDb, 7, 0), fsmFailure);
    ASSERT_THAT(numbers(), ElementsAre(4643));
    EXPECT_THAT(signalled()[0].text, HasSubstr("Can't find image in AP 7 in fileDesc for DB 9"));
}

// ---- Deleting a database file ---------------------------------------------------------

// An image file that cannot be removed (a directory holding a file stands
// in its place) does not stop the deletion: the other files go, the
// descriptor goes, the answer is 4000 and the warning names the file left
// behind. Image 1 weighs enough to keep the quorum while the others leave.
TEST_F(ImageAdmin, DatabaseDeletionGoesOnPastAFileItCannotRemove) {
    fsmFileDesc *fd = openDatabase(3, {3, 1, 1});
    ASSERT_EQ(fsmIOCloseRepl(fd, image(fd, 3), 1), 0);
    ASSERT_EQ(remove(paths_[2].c_str()), 0);
    ASSERT_EQ(mkdir(paths_[2].c_str(), 0755), 0);
    std::ofstream(paths_[2] + "/keep") << "x";

    EXPECT_EQ(fsmDeleteFileDesc(fd), fsmOK);
    EXPECT_EQ(fsmGetFileDescByDB(kDb), nullptr);
    EXPECT_FALSE(exists(paths_[0]));
    EXPECT_FALSE(exists(paths_[1]));
    EXPECT_TRUE(exists(paths_[2] + "/keep"));
    bool named = false;
    for (const Signalled &s : signalled())
        if (s.number == 4010) {
            EXPECT_THAT(s.text, HasSubstr(hosts_[2] + ":" + paths_[2]));
            named = true;
        }
    EXPECT_TRUE(named);
}

TEST_F(ImageAdmin, DeletingByNameGoesThroughTheDescriptorThatHasTheFile) {
    fsmFileDesc *fd = openDatabase(2);
    (void)fd;
    EXPECT_EQ(fsmDeleteFileByName(hosts_[1].c_str(), paths_[1].c_str()), fsmOK);
    EXPECT_EQ(fsmGetFileDescByDB(kDb), nullptr);
    EXPECT_FALSE(exists(paths_[0]));
    EXPECT_FALSE(exists(paths_[1]));

    const std::string loose = dir_.file("loose.db");
    std::ofstream(loose) << "x";
    EXPECT_EQ(fsmDeleteFileByName("", loose.c_str()), fsmOK);
    EXPECT_FALSE(exists(loose));
    EXPECT_EQ(fsmDeleteFileByName("", loose.c_str()), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(4322));
}

// A cached descriptor is dropped before a database is installed under its
// number; its files stay. One in use in the transaction is refused.
TEST_F(ImageAdmin, DroppingACachedDescriptor) {
    EXPECT_EQ(fsmDeleteCachedFileDescByDB(kDb), fsmOK);
    fsmFileDesc *fd = openDatabase(2);
    fd->verified = 1;
    EXPECT_EQ(fsmDeleteCachedFileDescByDB(kDb), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(4385));
    EXPECT_EQ(fsmGetFileDescByDB(kDb), fd);
    fd->verified = 0;
    EXPECT_EQ(fsmDeleteCachedFileDescByDB(kDb), fsmOK);
    EXPECT_EQ(fsmGetFileDescByDB(kDb), nullptr);
    EXPECT_TRUE(exists(paths_[0]) && exists(paths_[1]));
}

}  // namespace

// ---- Moving an image to another partition --------------------------------------------

namespace {

// The second image moves from partition 2 to 3 on the same data server:
// the servers agree, the new partition is brought up to date, and the open
// file is opened again under it, so that the server takes its writes
// under the new view.
TEST_F(ImageAdmin, ReplicatedImageMovesToAnotherPartition) {
    fsmFileDesc *fd = openDatabase(2);
    fd->accessMode = fsmOpenRead;
    fd->timestamp = 17;
    fd->tsLfdId = 2;
    ASSERT_EQ(fsmChangeFileController(kDb, 2, 3, controller(3)), fsmOK)
        << (signalled().empty() ? "" : signalled()[0].text);
    EXPECT_TRUE(numbers().empty());
    fsmFileReplDesc *moved = image(fd, 3);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(image(fd, 2), nullptr);
    EXPECT_EQ(moved->controller, controller(3));
    EXPECT_EQ(moved->lfdId, 0u);
    EXPECT_EQ(fd->tsLfdId, 3u);
    EXPECT_EQ(fd->timestamp, 0xFFFFFFFFu);
    // Entered stale, the new partition's data is brought up to date.
    EXPECT_EQ(serverView(hosts_[1], 3), 0u);
    EXPECT_EQ(serverView(hosts_[1], 2), 1u);  // gone
    const std::vector<std::string> opens = opensOf(*servers_[1], paths_[1]);
    ASSERT_EQ(opens.size(), 3u);
    EXPECT_THAT(opens[1], Not(HasSubstr("replicated")));
    EXPECT_THAT(opens[2], HasSubstr("replicated"));
    // Both images take a write under the new view.
    fd->openMode = fd->accessMode = fsmOpenUpdate;
    std::vector<char> page(8192, 'm');
    EXPECT_EQ(fsmIOPutPages(fd, 0, 1, page.data()), 8192);
    EXPECT_EQ(fsmIOSync(fd), 0);
    EXPECT_TRUE(numbers().empty());
    EXPECT_EQ(fvtest::readWhole(paths_[1]), std::string(8192, 'm'));
    EXPECT_EQ(fvtest::readWhole(paths_[0]), std::string(8192, 'm'));
}

// A single image changes partition without servers: attached to the new
// controller when it was attached (or the descriptor is verified), else
// known by the new number.
TEST_F(ImageAdmin, SingleImageChangesPartitionByControllerOrByNumber) {
    struct Case {
        const char *name;
        bool attached;
        bool verified;
        bool byController;
    };
    const Case cases[] = {
        {"attached", true, false, true},
        {"by number", false, false, false},
        {"by number, verified descriptor", false, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fsmFileDesc *fd = fsmAddFileDesc(kDb);
        fsmFileReplDesc *r = c.attached
                                 ? fsmAddFileReplDesc(fd, "", "/db/one", controller(1), 1)
                                 : fsmAddFileReplDescWithLFD(fd, "", "/db/one", 1, 1);
        ASSERT_NE(r, nullptr);
        fd->isOpen = 1;
        fd->verified = c.verified ? 1 : 0;
        ASSERT_EQ(fsmChangeFileController(kDb, 1, 2, controller(2)), fsmOK);
        EXPECT_TRUE(numbers().empty());
        EXPECT_EQ(fsmImageLfdId(r), 2u);
        EXPECT_EQ(r->controller, c.byController ? controller(2) : nullptr);
        EXPECT_EQ(fd->tsLfdId, 2u);
        fsmFreeFileDesc(fd);
    }
    EXPECT_EQ(fsmChangeFileController(kDb, 1, 2, controller(2)), fsmOK);  // nothing cached
}

// A file that is closed or updated in the transaction is not moved, and
// nothing changes.
TEST_F(ImageAdmin, MoveOfAClosedOrUpdatedFileIsRefused) {
    struct Case {
        const char *name;
        uint8_t isOpen;
        int accessMode;
        uint32_t message;
    };
    const Case cases[] = {
        {"closed", 0, fsmOpenRead, 4358},
        {"updated", 1, fsmOpenUpdate, 4357},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        signalled().clear();
        fsmFileDesc *fd = database({"", ""});
        fd->isOpen = c.isOpen;
        fd->accessMode = c.accessMode;
        fd->timestamp = 17;
        EXPECT_EQ(fsmChangeFileController(kDb, 2, 3, controller(3)), fsmFailure);
        EXPECT_THAT(numbers(), ElementsAre(c.message));
        EXPECT_NE(image(fd, 2), nullptr);
        EXPECT_EQ(image(fd, 3), nullptr);
        EXPECT_EQ(fd->timestamp, 17u);
        EXPECT_EQ(fd->view.id.sequence, 1u);
        fsmFreeFileDesc(fd);
    }
}

TEST_F(ImageAdmin, MoveArgumentsAreInternalAssertionFailures) {
    fsmFileDesc *fd = database({"", ""});
    fd->isOpen = 1;
    struct Case {
        const char *expression;
        uint32_t from, to;
        fsmControlDesc *controller;
    };
    const Case cases[] = {
        {"controller", 2, 3, nullptr},
        {"srcFileReplDesc", 5, 3, controller(3)},
        {"fsmGetFileReplDescByLFD(fileDesc, dstLFDID) == 0", 2, 1, controller(1)},
        {"controller->lfdId == dstLFDID", 2, 3, controller(4)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expression);
        signalled().clear();
        EXPECT_EQ(fsmChangeFileController(kDb, c.from, c.to, c.controller), fsmFailure);
        ASSERT_THAT(numbers(), ElementsAre(fsmMsgAssert));
        EXPECT_THAT(signalled()[0].text, HasSubstr(c.expression));
        EXPECT_NE(image(fd, 2), nullptr);
    }
}

}  // namespace
