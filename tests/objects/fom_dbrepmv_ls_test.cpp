// Moving a database's image to another partition and moving an image's
// file (renamed, or only renamed in catalog and descriptor when someone
// else moved it), the refusals, and the undo of each move by an abort and
// by the recovery of a process killed before its commit; also the move of
// a partition's system-database file. On served_images_ls_fixture.h: one
// image in the FD's own partition, its file served by a data server,
// partitions east and west, each with a lock server of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "objects/fom_catcls.h"
#include "objects/fom_dbrep.h"
#include "objects/fom_file.h"
#include "served_images_ls_fixture.h"
#include "objects/fom_oc.h"
#include "storage/containers/fsm_filedesc.h"
#include "transactions/fjm.h"
#include "transactions/fsm_recover.h"

namespace {

using namespace objlocks;
using ::testing::ElementsAre;

// The served database of the fixture under the names the moves use.
class OneImageWithPartitions : public ServedImages {
protected:
    static constexpr uint16_t kDb = kServedDb;

    OneImageWithPartitions() : ServedImages("imaged", "db40.fv") {}
    // The database's file as it was made (under the data server's root).
    std::string imagePath() const { return servedFile("db40.fv"); }
    std::string fileHost() const { return ams->host(); }
};

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

std::string contents(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

uint32_t recovered = 0;
void countRecovered(uint32_t, int) { recovered++; }

// Where the database's only image is, as the catalog and the session's
// descriptor say, and which of its file names exist on disk.
struct Where {
    int partition = -1;          // the partition of the only image (catalog)
    std::string file;            // its file in that partition's database object
    int described = -1;          // the partition of the descriptor's image
    std::string describedFile;   // the descriptor's name of the file, when it has one
    std::vector<bool> onDisk;    // each file name asked about exists
    bool operator==(const Where &o) const {
        return partition == o.partition && file == o.file && described == o.described &&
               describedFile == o.describedFile && onDisk == o.onDisk;
    }
};

std::ostream &operator<<(std::ostream &out, const Where &w) {
    out << "catalog " << w.partition << " " << w.file << ", descriptor " << w.described << " "
        << w.describedFile << ", on disk";
    for (bool b : w.onDisk) out << " " << b;
    return out;
}

// A database with one image in the FD's own partition, without lock
// servers or other partitions and with the database's file on this host:
// for a process killed before its commit, which shares the connections of
// the test process until it dies (a data server's connection would be
// left in the middle of a request). A federation with partitions is not
// recovered by another process yet (see the README).
class OneLocalImage : public SystemDatabase {
protected:
    static constexpr uint16_t kDb = 40;

    OneLocalImage() { journal = true; }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SystemDatabase::SetUp());
        ASSERT_NO_FATAL_FAILURE(makeDatabase(kDb, "imaged"));
        ASSERT_NO_FATAL_FAILURE(commit());
        ASSERT_EQ(fomOpenDB(kDb, fomDBModeRead), fomSuccess) << errors();
        signalled().clear();
    }

    std::string imagePath() const { return dir.file("db40.fv"); }
    std::string fileHost() const { return ""; }
};

// What the tests of moves check, over a fixture with the database kDb of
// one image in the FD's own partition (Base).
template <class Base> class Moves : public Base {
protected:
    using Base::kDb;

    // A new name beside the file.
    std::string movedPath() const {
        const std::string made = this->imagePath();
        return made.substr(0, made.rfind('/')) + "/moved40.fv";
    }

    Where where(const std::vector<std::string> &files) {
        Where w;
        uint16_t partition = 0;
        if (fomLFDofDBRep(kDb, &partition) == fomSuccess) {
            w.partition = partition;
            char path[fomJournalPathSize] = "";
            if (fomGetDBRepInfo(kDb, partition, nullptr, nullptr, path, nullptr, nullptr,
                                nullptr) == fomSuccess)
                w.file = path;
        }
        if (const fsmFileDesc *fd = fsmGetFileDescByDB(kDb)) {
            if (fd->replicas != nullptr && fd->numReplicas == 1) {
                w.described = fomPartitionOfController(fsmImageLfdId(fd->replicas));
                w.describedFile = fd->replicas->fName;
            }
        }
        for (const std::string &f : files) w.onDisk.push_back(exists(f));
        return w;
    }
    Where where() { return where({this->imagePath(), movedPath()}); }

    // The state of a database just made: image and file in the FD's
    // partition, under the name it was made with.
    Where asMade() {
        Where w;
        w.partition = Base::kBootPartition;
        w.file = this->imagePath();
        w.described = Base::kBootPartition;
        w.describedFile = this->imagePath();
        w.onDisk = {true, false};
        return w;
    }

    fomResult moveFile(int alreadyMoved) {
        return fomMoveDBRepFile(kDb, Base::kBootPartition, this->fileHost().c_str(),
                                movedPath().c_str(), alreadyMoved);
    }

    // In a new process (with locks when this one has them): exit 0 when
    // the database's image is in partition with file, and the database
    // opens.
    fvtest::ChildResult checkInNewProcess(uint16_t partition, const std::string &file) {
        return fvtest::runInChild([&] {
            if (const int step = this->bootInNewProcess(fomDBModeRead, this->locking)) _exit(step);
            uint16_t p = 0;
            if (fomLFDofDBRep(kDb, &p) != fomSuccess) _exit(6);
            if (p != partition) _exit(7);
            char path[fomJournalPathSize] = "";
            if (fomGetDBRepInfo(kDb, p, nullptr, nullptr, path, nullptr, nullptr, nullptr) !=
                    fomSuccess ||
                file != path)
                _exit(8);
            if (fomOpenDB(kDb, fomDBModeRead) != fomSuccess) {
                fprintf(stderr, "%s", Base::errors().c_str());
                _exit(9);
            }
            _exit(0);
        });
    }
    void expectInNewProcess(uint16_t partition, const std::string &file) {
        const fvtest::ChildResult child = checkInNewProcess(partition, file);
        EXPECT_TRUE(child.exited) << child.err;
        EXPECT_EQ(child.exitStatus, 0) << child.err;
    }

    // Runs change in a process killed before its commit, then recovers its
    // transaction in this process and opens the federation again.
    void killedAndRecovered(const std::function<int(uint32_t)> &change) {
        fjmSetRecoveryDriver(fomRecoverManyLogs);
        const fvtest::ChildResult child = this->killedBeforeCommit(change);
        ASSERT_TRUE(child.signaled) << "exit " << child.exitStatus << "\n" << child.err;
        recovered = 0;
        const fomResult r =
            fomRecoverLocal(nullptr, this->bootFile.c_str(), nullptr, countRecovered);
        fjmSetRecoveryDriver(nullptr);
        ASSERT_EQ(r, fomSuccess) << Base::errors();
        EXPECT_EQ(recovered, 1u);
        uint32_t fd = 0;
        ASSERT_EQ(fomGetFDID(nullptr, this->bootFile.c_str(), &fd, fomDBModeUpdate, nullptr),
                  fomSuccess)
            << Base::errors();
    }
};

class ImageMoves : public Moves<OneImageWithPartitions> {
protected:
    // Moves east's system-database file to path (this host).
    fomResult movePartitionFile(const std::string &path) {
        fomFileId sys, boot, journal;
        memset(&sys, 0, sizeof sys);
        memset(&boot, 0, sizeof boot);
        memset(&journal, 0, sizeof journal);
        snprintf(sys.host, sizeof sys.host, "%s", fnmLocalHostName());
        snprintf(sys.path, sizeof sys.path, "%s", path.c_str());
        return fomSetLFDInfo(east.id, "", &sys, &boot, &journal, 1);
    }
    // The file east's partition object names.
    std::string catalogFile() {
        fomFileId sys;
        memset(&sys, 0, sizeof sys);
        EXPECT_EQ(fomGetLFDInfoGlobal(east.id, &sys, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr),
                  fomSuccess)
            << errors();
        return std::string(sys.path);
    }
};
class KilledMoves : public Moves<OneLocalImage> {};

/* ---- Between partitions ------------------------------------------------------------------ */

// The image moves with its database object; the file stays where it is;
// a move to the partition the image is in changes nothing; another
// process finds the image in its new partition and opens the database.
TEST_F(ImageMoves, AnImageMovesToAnotherPartition) {
    ASSERT_EQ(where(), asMade());
    ASSERT_EQ(fomMoveLFDofDBRep(kDb, kBootPartition, kBootPartition), fomSuccess) << errors();
    EXPECT_EQ(where(), asMade());

    ASSERT_EQ(fomMoveLFDofDBRep(kDb, kBootPartition, east.id), fomSuccess) << errors();
    Where moved = asMade();
    moved.partition = moved.described = east.id;
    EXPECT_EQ(where(), moved);
    int inBoot = -1;
    ASSERT_EQ(fomIsDBReplInLFD(kDb, kBootPartition, &inBoot), fomSuccess) << errors();
    EXPECT_EQ(inBoot, 0);
    ASSERT_NO_FATAL_FAILURE(commitHere());
    EXPECT_EQ(where(), moved);
    expectInNewProcess(east.id, imagePath());
}

// Each refusal names its reason and changes neither catalog nor
// descriptor nor file: no image in the from-partition, a partition's
// system database, a database updated in the transaction, a database with
// an open container.
TEST_F(ImageMoves, RefusedMovesBetweenPartitionsChangeNothing) {
    struct Case {
        const char *what;
        std::function<void()> before;
        std::function<fomResult()> move;
        unsigned message;
    } cases[] = {
        {"no image there", [] {}, [&] { return fomMoveLFDofDBRep(kDb, west.id, east.id); }, 2200},
        {"system database", [] {},
         [&] { return fomMoveLFDofDBRep(east.id, east.id, west.id); }, 2594},
        {"updated", [] { ASSERT_EQ(fomOpenDB(kDb, fomDBModeUpdate), fomSuccess) << errors(); },
         [&] { return fomMoveLFDofDBRep(kDb, kBootPartition, east.id); }, 2170},
        {"open container",
         [] {
             ASSERT_EQ(fomOpenOC(kDb | uint32_t(fomDefaultContainer) << 16, nullptr,
                                 fomDBModeRead),
                       fomSuccess)
                 << errors();
         },
         [&] { return fomMoveLFDofDBRep(kDb, kBootPartition, east.id); }, 2213},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(c.before());
        signalled().clear();
        EXPECT_EQ(c.move(), fomFailure);
        EXPECT_THAT(numbers(), ElementsAre(c.message)) << errors();
        EXPECT_EQ(where(), asMade());
        ASSERT_NO_FATAL_FAILURE(abortHere());
        EXPECT_EQ(where(), asMade());
    }
}

// An aborted move puts the image object, the database objects and the
// descriptor back; the database then moves and commits as if nothing had
// happened.
TEST_F(ImageMoves, AMoveBetweenPartitionsAbortedLeavesEverythingAsItWas) {
    ASSERT_EQ(fomMoveLFDofDBRep(kDb, kBootPartition, east.id), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(abortHere());
    EXPECT_EQ(where(), asMade());
    signalled().clear();
    EXPECT_EQ(fomGetDBRepInfo(kDb, east.id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              fomFailure);
    EXPECT_THAT(numbers(), ElementsAre(2200u));
    ASSERT_EQ(fomMoveLFDofDBRep(kDb, kBootPartition, west.id), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commitHere());
    Where moved = asMade();
    moved.partition = moved.described = west.id;
    EXPECT_EQ(where(), moved);
}

/* ---- An image's file ----------------------------------------------------------------------- */

// The file is renamed and the image reopened under its new name; catalog
// and descriptor name it; another process opens it there.
TEST_F(ImageMoves, AnImageFileMovesAndIsOpenedThere) {
    ASSERT_EQ(moveFile(0), fomSuccess) << errors();
    Where moved = asMade();
    moved.file = moved.describedFile = movedPath();
    moved.onDisk = {false, true};
    EXPECT_EQ(where(), moved);
    ASSERT_NO_FATAL_FAILURE(commitHere());
    EXPECT_EQ(where(), moved);
    expectInNewProcess(kBootPartition, movedPath());
}

// A file someone else moved: with the already-moved flag only catalog and
// descriptor learn the new name; the files are not touched.
TEST_F(ImageMoves, AFileMovedAlreadyChangesOnlyCatalogAndDescriptor) {
    ASSERT_EQ(rename(imagePath().c_str(), movedPath().c_str()), 0);
    ASSERT_EQ(moveFile(1), fomSuccess) << errors();
    Where moved = asMade();
    moved.file = moved.describedFile = movedPath();
    moved.onDisk = {false, true};
    EXPECT_EQ(where(), moved);
    ASSERT_NO_FATAL_FAILURE(commitHere());
    expectInNewProcess(kBootPartition, movedPath());
}

// The refusals of a file move change nothing: a file of the new name
// (which a rename would destroy), a partition without an image, a
// partition that does not hold the only image when that is asked for.
TEST_F(ImageMoves, RefusedFileMovesChangeNothing) {
    {
        std::ofstream out(movedPath());
        out << "someone's file";
    }
    const std::string host = fileHost();
    const std::string target = movedPath(), elsewhere = dir.file("ams/root/elsewhere40.fv");
    struct Case {
        const char *what;
        std::function<fomResult()> move;
        std::vector<unsigned> messages;
    } cases[] = {
        {"file exists", [&] { return moveFile(0); }, {2504u, 2667u}},
        {"no image there",
         [&] { return fomMoveDBRepFile(kDb, west.id, host.c_str(), elsewhere.c_str(), 0); },
         {2210u}},
        {"not the only image's partition",
         [&] { return fomDoMoveDBRepFile(kDb, east.id, host.c_str(), elsewhere.c_str(), 0, 1); },
         {2197u}},
    };
    Where unchanged = asMade();
    unchanged.onDisk = {true, true};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        signalled().clear();
        EXPECT_EQ(c.move(), fomFailure);
        EXPECT_EQ(numbers(), c.messages) << errors();
        EXPECT_EQ(where(), unchanged);
        EXPECT_EQ(contents(target), "someone's file");
        ASSERT_NO_FATAL_FAILURE(abortHere());
        EXPECT_EQ(where(), unchanged);
    }
}

// An aborted file move puts the file, the database object and the
// descriptor back; one made with the already-moved flag leaves the file
// where the other mover put it.
TEST_F(ImageMoves, AFileMoveAbortedPutsFileCatalogAndDescriptorBack) {
    ASSERT_EQ(moveFile(0), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(abortHere());
    EXPECT_EQ(where(), asMade());

    ASSERT_EQ(rename(imagePath().c_str(), movedPath().c_str()), 0);
    ASSERT_EQ(moveFile(1), fomSuccess) << errors();
    releaseObjects();
    ASSERT_EQ(fomAbortTran(0), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(beginHere());
    // The database is not opened: its catalog names the file it had,
    // which the other mover took away.
    Where back = asMade();
    back.onDisk = {false, true};
    const Where after = where();
    EXPECT_EQ(after.partition, back.partition);
    EXPECT_EQ(after.file, back.file);
    EXPECT_EQ(after.onDisk, back.onDisk);
    if (after.described != -1) {
        EXPECT_EQ(after.describedFile, imagePath());
    }
}

// A process killed after moving the file leaves a transaction that
// recovery rolls back: the file is back under its name, and so are the
// catalog and the descriptor.
TEST_F(KilledMoves, AFileMoveIsRolledBack) {
    const std::string host = fileHost(), target = movedPath();
    ASSERT_NO_FATAL_FAILURE(killedAndRecovered([&](uint32_t) {
        return fomMoveDBRepFile(kDb, kBootPartition, host.c_str(), target.c_str(), 0) ==
                       fomSuccess
                   ? 0
                   : 4;
    }));
    ASSERT_EQ(fomOpenDB(kDb, fomDBModeRead), fomSuccess) << errors();
    EXPECT_EQ(where(), asMade());
    expectInNewProcess(kBootPartition, imagePath());
}

// One that only told the catalog of a file someone else had moved: the
// catalog names the old file again and the file stays where it was put.
TEST_F(KilledMoves, AFileMovedAlreadyIsRolledBackInTheCatalogOnly) {
    const std::string host = fileHost(), made = imagePath(), target = movedPath();
    ASSERT_NO_FATAL_FAILURE(killedAndRecovered([&](uint32_t) {
        if (rename(made.c_str(), target.c_str()) != 0) return 4;
        return fomMoveDBRepFile(kDb, kBootPartition, host.c_str(), target.c_str(), 1) ==
                       fomSuccess
                   ? 0
                   : 5;
    }));
    const Where after = where();
    EXPECT_EQ(after.partition, kBootPartition);
    EXPECT_EQ(after.file, made);
    EXPECT_EQ(after.onDisk, (std::vector<bool>{false, true}));
}

/* ---- A partition's system-database file ---------------------------------------------------- */

// The partition's file moves with the new name in the catalog; a name
// that exists is refused before anything changes.
TEST_F(ImageMoves, APartitionsSystemDatabaseFileMoves) {
    const std::string oldPath = sysFileOf(east), newPath = dir.file("east-moved.FDDB");
    signalled().clear();
    EXPECT_EQ(movePartitionFile(sysFileOf(west)), fomFailure);
    EXPECT_THAT(numbers(), ElementsAre(2504u, 2667u));
    EXPECT_EQ(catalogFile(), oldPath);

    ASSERT_EQ(movePartitionFile(newPath), fomSuccess) << errors();
    EXPECT_FALSE(exists(oldPath));
    EXPECT_TRUE(exists(newPath));
    EXPECT_EQ(catalogFile(), newPath);
    ASSERT_NO_FATAL_FAILURE(commitHere());
    EXPECT_EQ(catalogFile(), newPath);
    // The partition opens from its new file.
    ASSERT_EQ(fomMoveLFDofDBRep(kDb, kBootPartition, east.id), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commitHere());
    expectInNewProcess(east.id, imagePath());
}

// An aborted move of a partition's system-database file puts back all it
// changed: the file under its old name, the catalog's partition object and
// the partition's root naming it, the boot file as it was byte for byte,
// and the session's descriptor; the partition opens from its old file,
// and the move made again commits and holds in a new process.
TEST_F(ImageMoves, AnAbortedMoveOfAPartitionsFilePutsFileCatalogAndBootFileBack) {
    const std::string oldPath = sysFileOf(east), newPath = dir.file("east-moved.FDDB");
    const std::string boot = dir.file("east.boot");
    const std::string bootBefore = contents(boot);
    auto move = [&]() { return movePartitionFile(newPath); };
    // What the catalog (partition object, and the partition's root) and
    // the session's descriptor name as the partition's file.
    auto named = [&]() {
        std::vector<std::string> files = {catalogFile()};
        EXPECT_EQ(fomOpenLFD(east.id, fomDBModeRead), fomSuccess) << errors();
        const uint16_t catalog = fomSystemDBOf(east.id);
        EXPECT_EQ(fomOpenCatOC(catalog, fomDBModeRead), fomSuccess) << errors();
        fomHandle root;
        if (fomLookupFDRoot(catalog, &root, fomDBModeRead) == fomSuccess) {
            fomFileId rootSys;
            memset(&rootSys, 0, sizeof rootSys);
            fomGetFileId(&static_cast<fomRoot2 *>(root.data)->info.systemDB, &rootSys);
            files.push_back(rootSys.path);
            fomCloseObj(&root, 0, om);
        }
        fomCloseCatOC(catalog, fomDBModeRead);
        const fsmFileDesc *fd = fsmGetFileDescByDB(catalog);
        files.push_back(fd != nullptr && fd->replicas != nullptr ? fd->replicas->fName : "");
        return files;
    };
    const std::vector<std::string> before = named();
    ASSERT_EQ(before, (std::vector<std::string>{oldPath, oldPath, oldPath}));

    ASSERT_EQ(move(), fomSuccess) << errors();
    EXPECT_EQ(named(), (std::vector<std::string>{newPath, newPath, newPath}));
    EXPECT_TRUE(exists(newPath));
    // The boot file follows at the commit.
    EXPECT_EQ(contents(boot), bootBefore);
    ASSERT_NO_FATAL_FAILURE(abortHere());
    EXPECT_TRUE(exists(oldPath));
    EXPECT_FALSE(exists(newPath));
    EXPECT_EQ(contents(boot), bootBefore);
    EXPECT_EQ(named(), before);
    ASSERT_NO_FATAL_FAILURE(commitHere());

    ASSERT_EQ(move(), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commitHere());
    EXPECT_NE(contents(boot).find(newPath), std::string::npos) << contents(boot);
    EXPECT_FALSE(exists(oldPath));
    EXPECT_TRUE(exists(newPath));
    EXPECT_EQ(named(), (std::vector<std::string>{newPath, newPath, newPath}));
    ASSERT_EQ(fomMoveLFDofDBRep(kDb, kBootPartition, east.id), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commitHere());
    expectInNewProcess(east.id, imagePath());
}

}  // namespace
