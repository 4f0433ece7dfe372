// Tie-breakers of a database: setting, moving and removing one, the
// refusals, and the undo of each change by an abort. The database has one image, in the
// federated database's own partition, its file served by a data server;
// the tie-breaker goes to the partitions east and west. The FD and each
// partition have a lock server in a process of their own (the view
// entries of the image and the tie-breaker are kept by the data server
// and the lock servers).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fvams_process.h"
#include "fvtest.h"
#include "objects/fom_dbrep.h"
#include "objects/fom_lfd.h"
#include "objects/fom_tran.h"
#include "objlocks_ls_fixture.h"
#include "partition_ls_fixture.h"
#include "storage/containers/fsm_filedesc.h"

namespace {

using namespace objlocks;
using ::testing::ElementsAre;

constexpr uint16_t kDb = 40;

class TieBreakers : public WithLockServer<SystemDatabase> {
protected:
    // A partition with a lock server of its own.
    struct Partition {
        std::string name;
        uint16_t port = 0;
        std::string lockHost;
        Child server;
        uint16_t id = 0;
    };

    TieBreakers() {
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
        const std::string path = dir.file("ams/root/db40.fv");
        ASSERT_EQ(fomNewDB(om->fdNumber, kBootPartition, "tied", ams->host().c_str(), path.c_str(),
                           nullptr, 0, 0, &weight, kDb),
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

    Partition east, west;
    // The data server of the database's image.
    std::unique_ptr<fvtest::FvamsProcess> ams;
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
