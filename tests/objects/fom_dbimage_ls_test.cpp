// Adding and deleting a database's images: a second and a third image,
// the refusals (each leaving catalog, descriptor, view tables and files as
// they were), deleting an image, keeping its file, the last image, and the
// undo of each change. The FD and the partitions east and west each have a
// lock server in a process of their own; the images' files are served by
// a data server, which keeps the view table with the lock servers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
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
#include "storage/containers/fsm_filedesc.h"

namespace {

using namespace objlocks;

constexpr uint16_t kDb = 40;

bool fileExists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class DBImages : public WithLockServer<SystemDatabase> {
protected:
    // A partition with a lock server of its own.
    struct Partition {
        std::string name;
        uint16_t port = 0;
        std::string lockHost;
        Child server;
        uint16_t id = 0;
    };

    DBImages() {
        journal = true;
        for (Partition *p : {&east, &west}) {
            p->port = fvtest::freeLoopbackPort();
            p->lockHost = std::string(fnmLocalHostName()) + ":" + std::to_string(p->port);
        }
        east.name = "east";
        west.name = "west";
    }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SystemDatabase::SetUp());
        // No transaction of this process is open while the servers start.
        releaseObjects();
        ASSERT_EQ(fomAbortTran(0), fomSuccess) << errors();
        ASSERT_NO_FATAL_FAILURE(startServer());
        for (Partition *p : {&east, &west})
            ASSERT_NO_FATAL_FAILURE(startPartitionServer(dir, p->name, sysFileOf(*p), p->lockHost,
                                                         p->port, pageSize, &p->server));
        ams = fvtest::fvamsUnder(dir.file("ams"));
        ASSERT_TRUE(ams->start()) << ams->error();
        ASSERT_NO_FATAL_FAILURE(beginHere());
        const int32_t weight = 1;
        ASSERT_EQ(fomNewDB(om->fdNumber, kBootPartition, "imaged", ams->host().c_str(),
                           servedFile("db40.fv").c_str(), nullptr, 0, 0, &weight, kDb),
                  kDb)
            << errors();
        for (Partition *p : {&east, &west}) {
            fomFileId sys, boot;
            memset(&sys, 0, sizeof sys);
            memset(&boot, 0, sizeof boot);
            snprintf(sys.path, sizeof sys.path, "%s", sysFileOf(*p).c_str());
            snprintf(boot.path, sizeof boot.path, "%s", dir.file(p->name + ".boot").c_str());
            ASSERT_EQ(fomNewLFD(p->name.c_str(), &sys, nullptr, &boot, p->lockHost.c_str(), 0, 0,
                                &p->id),
                      fomSuccess)
                << errors();
        }
        ASSERT_NO_FATAL_FAILURE(commitHere());
        signalled().clear();
    }

    void TearDown() override {
        WithLockServer<SystemDatabase>::TearDown();
        east.server.kill();
        west.server.kill();
        if (ams != nullptr) ams->kill();
    }

    std::string sysFileOf(const Partition &p) const { return dir.file(p.name + ".FDDB"); }
    // A file in the data server's directory.
    std::string servedFile(const std::string &name) const { return dir.file("ams/root/" + name); }

    void commitHere() {
        releaseObjects();
        fsmSetAllowOpenCatalogsAtCommit(1);
        ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
        ASSERT_NO_FATAL_FAILURE(beginHere());
        ASSERT_EQ(fomOpenDB(kDb, fomDBModeRead), fomSuccess) << errors();
    }

    void abortHere() {
        releaseObjects();
        ASSERT_EQ(fomAbortTran(0), fomSuccess) << errors();
        ASSERT_NO_FATAL_FAILURE(beginHere());
        ASSERT_EQ(fomOpenDB(kDb, fomDBModeRead), fomSuccess) << errors();
    }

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

    Partition east, west;
    std::unique_ptr<fvtest::FvamsProcess> ams;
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

}  // namespace
