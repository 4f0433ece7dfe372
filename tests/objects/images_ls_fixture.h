// A database with one image, in the federated database's own partition,
// its file served by a data server (fvams), and two more partitions, east
// and west. The FD and each partition have a lock server in a process of
// their own; the journal is on. Used by the tests of tie-breakers and of
// moving images.
#ifndef FV_TESTS_OBJECTS_IMAGES_LS_FIXTURE_H
#define FV_TESTS_OBJECTS_IMAGES_LS_FIXTURE_H

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>

#include "fvams_process.h"
#include "fvtest.h"
#include "objects/fom_dbrep.h"
#include "objects/fom_lfd.h"
#include "objects/fom_tran.h"
#include "objlocks_ls_fixture.h"
#include "partition_ls_fixture.h"

namespace objlocks {

class OneImageWithPartitions : public WithLockServer<SystemDatabase> {
protected:
    static constexpr uint16_t kDb = 40;

    // A partition with a lock server of its own.
    struct Partition {
        std::string name;
        uint16_t port = 0;
        std::string lockHost;
        Child server;
        uint16_t id = 0;
    };

    OneImageWithPartitions() {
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
                           imagePath().c_str(), nullptr, 0, 0, &weight, kDb),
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
    // The database's file as it was made (under the data server's root).
    std::string imagePath() const { return dir.file("ams/root/db40.fv"); }
    std::string fileHost() const { return ams->host(); }

    // Commits, begins the next transaction and opens the database for
    // reading.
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

    Partition east, west;
    // The data server of the database's image.
    std::unique_ptr<fvtest::FvamsProcess> ams;
};

}  // namespace objlocks

#endif
