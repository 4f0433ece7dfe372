// Moving image files: a single image's file on the local file system, a
// partition's system database file, images of a replicated database at
// real data servers (a new path, a new host negotiated, only the names),
// unavailable images, failed renames, and recovery's undo of a move.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cont_fixture.h"
#include "storage/containers/fsm_replica.h"
#include "storage/io/fsm_io.h"
#include "vp_fixture.h"

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void write(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// ---- A single image on the local file system ------------------------------------------

class MoveSingleImage : public ContainerFile {
protected:
    // Page 0 as the open descriptor reads it.
    std::vector<char> readPage0(fsmFileDesc *file) {
        std::vector<char> page(pageSize);
        EXPECT_EQ(fsmIOGetPages(file, 0, 1, page.data()), int(pageSize));
        return page;
    }
    static std::vector<char> onDisk(const std::string &path, size_t bytes) {
        std::string all = fvtest::readWhole(path);
        all.resize(bytes);
        return std::vector<char>(all.begin(), all.end());
    }
};

TEST_F(MoveSingleImage, FileIsRenamedAndTheImageReopenedUnderTheNewName) {
    fsmFileReplDesc *image = fd->replicas;
    const std::vector<char> before = readPage0(fd);
    const std::string moved = dir.file("moved.fv");

    ASSERT_EQ(fsmMoveFileRepl(kDb, fsmImageLfdId(image), "", moved.c_str(), 0), fsmOK);
    EXPECT_TRUE(numbers().empty());
    EXPECT_FALSE(exists(file));
    EXPECT_STREQ(image->fName, moved.c_str());
    EXPECT_EQ(image->open, 1);
    // The descriptor reads the renamed file, which holds the same pages.
    EXPECT_EQ(readPage0(fd), before);
    EXPECT_EQ(onDisk(moved, pageSize), before);
}

// A move that cannot take place loses nothing: the old file stays, the
// image stays open under its old name, and a file already at the new name
// is not overwritten.
TEST_F(MoveSingleImage, FailedMoveKeepsTheImageOpenUnderItsOldName) {
    const std::string taken = dir.file("taken.fv");
    write(taken, "someone else's file");
    struct Case {
        const char *name;
        std::string target;
        const char *why;
    } cases[] = {
        {"directory missing", dir.file("no/such/dir.fv"), "No such file"},
        {"name taken", taken, "File exists"},
    };
    fsmFileReplDesc *image = fd->replicas;
    const std::vector<char> before = readPage0(fd);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        signalled().clear();
        EXPECT_EQ(fsmMoveFileRepl(kDb, fsmImageLfdId(image), "", c.target.c_str(), 0),
                  fsmFailure);
        ASSERT_THAT(numbers(), ElementsAre(fsmMsgMoveRename));
        EXPECT_THAT(signalled()[0].text, HasSubstr(c.why));
        EXPECT_THAT(signalled()[0].text, HasSubstr(c.target));
        EXPECT_STREQ(image->fName, file.c_str());
        EXPECT_EQ(image->open, 1);
        EXPECT_EQ(readPage0(fd), before);
    }
    EXPECT_EQ(fvtest::readWhole(taken), "someone else's file");
}

TEST_F(MoveSingleImage, NamesThatDoNotFitAreRefusedBeforeTheFileIsTouched) {
    fsmFileReplDesc *image = fd->replicas;
    const std::string longHost(fsmHostNameMax, 'h');
    const std::string longPath = dir.file(std::string(fsmPathNameMax, 'p'));
    EXPECT_EQ(fsmMoveFileRepl(kDb, fsmImageLfdId(image), longHost.c_str(), file.c_str(), 0),
              fsmFailure);
    EXPECT_EQ(fsmMoveFileRepl(kDb, fsmImageLfdId(image), "", longPath.c_str(), 0), fsmFailure);
    EXPECT_EQ(fsmMoveLFDFileRepl(controller->lfdId, "", longPath.c_str()), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgHostTooLong, fsmMsgPathTooLong, fsmMsgPathTooLong));
    EXPECT_TRUE(exists(file));
    EXPECT_EQ(image->open, 1);
}

// ---- A partition's system database file ------------------------------------------------

class MoveSystemDbFile : public MoveSingleImage {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(MoveSingleImage::SetUp());
        lfd = controller->lfdId;
        sysFile = dir.file("sys.fv");
        sys = fsmCreateFileAndReplica(lfd, "", sysFile.c_str(), controller, 1, 0);
        ASSERT_NE(sys, nullptr);
        ASSERT_EQ(sys->replicas->open, 1);
    }
    uint32_t lfd = 0;
    std::string sysFile;
    fsmFileDesc *sys = nullptr;
};

TEST_F(MoveSystemDbFile, FileIsRenamedAndReopened) {
    const std::vector<char> before = readPage0(sys);
    const std::string moved = dir.file("sys-moved.fv");
    ASSERT_EQ(fsmMoveLFDFileRepl(lfd, "", moved.c_str()), fsmOK);
    EXPECT_TRUE(numbers().empty());
    EXPECT_FALSE(exists(sysFile));
    EXPECT_STREQ(sys->replicas->fName, moved.c_str());
    EXPECT_EQ(sys->replicas->open, 1);
    EXPECT_EQ(readPage0(sys), before);
    EXPECT_EQ(onDisk(moved, pageSize), before);
}

TEST_F(MoveSystemDbFile, FailedRenameReopensTheOldFile) {
    const std::vector<char> before = readPage0(sys);
    const std::string target = dir.file("no/such/sys.fv");
    EXPECT_EQ(fsmMoveLFDFileRepl(lfd, "", target.c_str()), fsmFailure);
    ASSERT_THAT(numbers(), ElementsAre(fsmMsgMoveRename));
    const std::string both = "DB " + std::to_string(lfd) + " in AP " + std::to_string(lfd);
    EXPECT_THAT(signalled()[0].text, HasSubstr(both));
    EXPECT_STREQ(sys->replicas->fName, sysFile.c_str());
    EXPECT_EQ(sys->replicas->open, 1);
    EXPECT_EQ(readPage0(sys), before);
}

// ---- Undoing a move during recovery ------------------------------------------------------

class UndoMove : public Negotiation {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Negotiation::SetUp());
        fd = database({""});
        from = dir.file("from.fv");
        to = dir.file("to.fv");
    }
    fsmResult undo() {
        return fsmUndoMoveFileRepl(fd, fd->replicas, "", from.c_str(), "", to.c_str());
    }
    fvtest::TempDir dir;
    fsmFileDesc *fd = nullptr;
    std::string from, to;
};

// Where the file already is at its destination nothing is touched, even
// when a file by the moved name exists too.
TEST_F(UndoMove, FileAtItsDestinationIsLeftAlone) {
    for (bool fromToo : {false, true}) {
        SCOPED_TRACE(fromToo);
        write(to, "original");
        if (fromToo) write(from, "other");
        EXPECT_EQ(undo(), fsmOK);
        EXPECT_TRUE(numbers().empty());
        EXPECT_EQ(fvtest::readWhole(to), "original");
        EXPECT_EQ(exists(from), fromToo);
        if (fromToo) {
            EXPECT_EQ(fvtest::readWhole(from), "other");
        }
    }
}

TEST_F(UndoMove, MovedFileGoesBackAndTheImageIsClosedFirst) {
    write(from, std::string(8192, 'm'));
    strcpy(fd->replicas->fName, from.c_str());
    ASSERT_EQ(fsmOpenFileReplDescSimple(fd->replicas, fsmOpenUpdate), fsmOK);
    EXPECT_EQ(undo(), fsmOK);
    EXPECT_TRUE(numbers().empty());
    EXPECT_FALSE(exists(from));
    EXPECT_EQ(fvtest::readWhole(to), std::string(8192, 'm'));
    EXPECT_EQ(fd->replicas->open, 0);
    EXPECT_EQ(fd->replicas->nmFd, -1);
}

TEST_F(UndoMove, FailuresNameTheFilesAndTouchNothing) {
    const std::string plain = dir.file("plain");
    write(plain, "x");
    const std::string underFile = plain + "/to.fv";  // its test fails: not a directory
    struct Case {
        const char *name;
        std::string from, to;
        bool fromMade;
        uint32_t message;
        std::string named;
    } cases[] = {
        {"neither exists", dir.file("a.fv"), dir.file("b.fv"), false, fsmMsgUndoMoveBothMissing,
         dir.file("a.fv")},
        {"destination cannot be tested", dir.file("a.fv"), underFile, true, fsmMsgUndoMoveExists,
         underFile},
        {"source cannot be tested", plain + "/from.fv", dir.file("b.fv"), false,
         fsmMsgUndoMoveExists, plain + "/from.fv"},
        {"rename fails", dir.file("a.fv"), dir.file("no/such/b.fv"), true, fsmMsgUndoMoveRename,
         dir.file("no/such/b.fv")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        signalled().clear();
        if (c.fromMade) write(c.from, "moved");
        EXPECT_EQ(fsmUndoMoveFileRepl(fd, fd->replicas, "", c.from.c_str(), "", c.to.c_str()),
                  fsmFailure);
        ASSERT_THAT(numbers(), ElementsAre(c.message));
        EXPECT_THAT(signalled()[0].text, HasSubstr(c.named));
        if (c.fromMade) {
            EXPECT_EQ(fvtest::readWhole(c.from), "moved");
        }
        std::remove(c.from.c_str());
    }
}

// ---- Images of a replicated database at data servers -----------------------------------

class MoveReplicatedImage : public NegotiationOnServers {
protected:
    // Three images at the first three of n servers, open for update, their
    // view (sequence 1) entered at the servers; each file holds one page
    // of its own letter.
    fsmFileDesc *openDatabase(int n) {
        startServers(n);
        for (int i = 0; i < 3; i++) write(paths_[i], std::string(8192, char('a' + i)));
        fsmFileDesc *fd = database({hosts_[0], hosts_[1], hosts_[2]});
        enterView(fd);
        openForUpdate(fd);
        return fd;
    }
    static fsmFileReplDesc *image(fsmFileDesc *fd, uint32_t lfd) {
        return fsmGetFileReplDescByLFD(fd, lfd);
    }
};

TEST_F(MoveReplicatedImage, NewPathOnTheSameServerChangesNoView) {
    fsmFileDesc *fd = openDatabase(3);
    fsmFileReplDesc *moving = image(fd, 3);
    const std::string moved = dir_.file("s2/root/moved.db");
    ASSERT_EQ(fsmMoveFileRepl(kDb, 3, hosts_[2].c_str(), moved.c_str(), 0), fsmOK);
    EXPECT_TRUE(numbers().empty());
    EXPECT_FALSE(exists(paths_[2]));
    EXPECT_EQ(fvtest::readWhole(moved), std::string(8192, 'c'));
    EXPECT_STREQ(moving->fName, moved.c_str());
    EXPECT_EQ(moving->open, 1);
    EXPECT_EQ(fd->view.id.sequence, 1u);
    EXPECT_EQ(serverView(hosts_[2], 3), 0u);
}

TEST_F(MoveReplicatedImage, NewHostIsNegotiatedAndTheServersViewsNameIt) {
    fsmFileDesc *fd = openDatabase(4);
    fsmFileReplDesc *moving = image(fd, 2);
    const std::string moved = dir_.file("s3/root/moved.db");
    ASSERT_EQ(fsmMoveFileRepl(kDb, 2, hosts_[3].c_str(), moved.c_str(), 0), fsmOK);
    EXPECT_TRUE(numbers().empty());
    EXPECT_FALSE(exists(paths_[1]));
    EXPECT_EQ(fvtest::readWhole(moved), std::string(8192, 'b'));
    EXPECT_STREQ(moving->sysName, hosts_[3].c_str());
    EXPECT_STREQ(moving->fName, moved.c_str());
    EXPECT_EQ(moving->open, 1);
    EXPECT_EQ(moving->available, 1);
    // One new view: the new host holds the partition's entry, in step; the
    // old host none; the other images' servers have the new view.
    EXPECT_EQ(fd->view.id.sequence, 2u);
    EXPECT_EQ(serverView(hosts_[3], 2), 0u);
    EXPECT_EQ(serverView(hosts_[1], 2), 1u);
    fvpViewArg atFirst;
    fvpInitArg(&atFirst);
    EXPECT_EQ(serverView(hosts_[0], 1, &atFirst), 0u);
    EXPECT_EQ(atFirst.id.sequence, 2u);
    fvpDtorArg(&atFirst);
}

// The file was moved by other means: only the names change, a new host
// through the negotiation; a database never opened has nothing to change.
TEST_F(MoveReplicatedImage, NamesOnlyChangesTheNamesAndNegotiatesTheHost) {
    fsmFileDesc *fd = openDatabase(4);
    fsmFileReplDesc *moving = image(fd, 2);
    ASSERT_EQ(fsmIOCloseRepl(fd, moving, 1), 0);
    const std::string moved = dir_.file("s3/root/moved.db");
    ASSERT_EQ(std::rename(paths_[1].c_str(), moved.c_str()), 0);

    ASSERT_EQ(fsmMoveFileRepl(kDb, 2, hosts_[3].c_str(), moved.c_str(), 1), fsmOK);
    EXPECT_TRUE(numbers().empty());
    EXPECT_STREQ(moving->sysName, hosts_[3].c_str());
    EXPECT_STREQ(moving->fName, moved.c_str());
    EXPECT_EQ(fd->view.id.sequence, 2u);
    EXPECT_EQ(serverView(hosts_[3], 2), 0u);
    EXPECT_EQ(serverView(hosts_[1], 2), 1u);
    EXPECT_EQ(fvtest::readWhole(moved), std::string(8192, 'b'));

    EXPECT_EQ(fsmMoveFileRepl(kDb + 1, 2, hosts_[3].c_str(), moved.c_str(), 1), fsmOK);
    EXPECT_TRUE(numbers().empty());
}

// An image the file's view leaves out is given one forced view: when its
// server answers it is back and moves; when not the move is refused with
// nothing moved.
TEST_F(MoveReplicatedImage, UnavailableImageIsRefusedAfterOneForcedView) {
    for (bool serverDown : {true, false}) {
        SCOPED_TRACE(serverDown);
        servers_.clear();
        hosts_.clear();
        paths_.clear();
        signalled().clear();
        fsmFreeFileDescs();
        fsmFileDesc *fd = openDatabase(3);
        fsmFileReplDesc *moving = image(fd, 3);
        ASSERT_EQ(fsmIOCloseRepl(fd, moving, 1), 0);
        if (serverDown) servers_[2]->kill();
        moving->available = 0;
        const std::string moved = dir_.file("s2/root/moved.db");

        const fsmResult r = fsmMoveFileRepl(kDb, 3, hosts_[2].c_str(), moved.c_str(), 0);
        EXPECT_EQ(fd->view.id.sequence, 2u);
        if (serverDown) {
            EXPECT_EQ(r, fsmFailure);
            EXPECT_THAT(numbers(), ElementsAre(fsmMsgMoveUnavailable));
            EXPECT_TRUE(exists(paths_[2]));
            EXPECT_FALSE(exists(moved));
            EXPECT_STREQ(moving->fName, paths_[2].c_str());
        } else {
            EXPECT_EQ(r, fsmOK);
            EXPECT_TRUE(numbers().empty());
            EXPECT_FALSE(exists(paths_[2]));
            EXPECT_STREQ(moving->fName, moved.c_str());
            EXPECT_EQ(moving->open, 1);
        }
        std::remove(moved.c_str());
    }
}

TEST_F(MoveReplicatedImage, FailedRenameKeepsTheImageOpenUnderItsOldName) {
    fsmFileDesc *fd = openDatabase(4);
    fsmFileReplDesc *moving = image(fd, 2);
    const std::string target = dir_.file("s3/root/no/such/moved.db");
    EXPECT_EQ(fsmMoveFileRepl(kDb, 2, hosts_[3].c_str(), target.c_str(), 0), fsmFailure);
    ASSERT_THAT(numbers(), ElementsAre(fsmMsgMoveRename));
    EXPECT_THAT(signalled()[0].text, HasSubstr(paths_[1]));
    EXPECT_STREQ(moving->sysName, hosts_[1].c_str());
    EXPECT_STREQ(moving->fName, paths_[1].c_str());
    EXPECT_EQ(moving->open, 1);
    EXPECT_EQ(moving->available, 1);
    EXPECT_EQ(fvtest::readWhole(paths_[1]), std::string(8192, 'b'));
    EXPECT_EQ(fd->view.id.sequence, 1u);
    EXPECT_EQ(serverView(hosts_[1], 2), 0u);
}

}  // namespace
