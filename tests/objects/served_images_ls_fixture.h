// A federated database with two partitions, east and west, for the tests
// of a database's images and tie-breaker: the FD and each partition have
// a lock server in a process of their own, and database 40 ("kServedDb")
// has one image, in the FD's own partition, its file served by a data
// server (which keeps the view table with the lock servers). Every test
// begins in a transaction of this process with the database open for
// reading.
#ifndef FV_TESTS_OBJECTS_SERVED_IMAGES_LS_FIXTURE_H
#define FV_TESTS_OBJECTS_SERVED_IMAGES_LS_FIXTURE_H

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>

#include "fvams_process.h"
#include "fvtest.h"
#include "objects/fom_lfd.h"
#include "objects/fom_newdb.h"
#include "objects/fom_tran.h"
#include "objlocks_ls_fixture.h"
#include "partition_ls_fixture.h"

namespace objlocks {

constexpr uint16_t kServedDb = 40;

class ServedImages : public WithLockServer<SystemDatabase> {
protected:
    // A partition with a lock server of its own.
    struct Partition {
        std::string name;
        uint16_t port = 0;
        std::string lockHost;
        Child server;
        uint16_t id = 0;
    };

    // The database's name in the catalog and its file's in the data
    // server's directory. With westServed, west's system database is a
    // file of the data server too (its journals stay local), so that an
    // image made beside it is served as well.
    ServedImages(const char *dbName, const char *dbFile, bool westServed = false)
        : dbName_(dbName), dbFile_(dbFile), westServed_(westServed) {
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
        ASSERT_EQ(fomNewDB(om->fdNumber, kBootPartition, dbName_, ams->host().c_str(),
                           servedFile(dbFile_).c_str(), nullptr, 0, 0, &weight, kServedDb),
                  kServedDb)
            << errors();
        for (Partition *p : {&east, &west}) {
            const bool served = westServed_ && p == &west;
            fomFileId sys = fileId(served ? ams->host() : "", sysFileOf(*p)),
                      journalDir = fileId(fnmLocalHostName(), dir.path()),
                      boot = fileId("", dir.file(p->name + ".boot"));
            ASSERT_EQ(fomNewLFD(p->name.c_str(), &sys, served ? &journalDir : nullptr, &boot,
                                p->lockHost.c_str(), 0, 0, &p->id),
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

    std::string sysFileOf(const Partition &p) const {
        return westServed_ && &p == &west ? servedFile("west.FDDB") : dir.file(p.name + ".FDDB");
    }
    // A file in the data server's directory.
    std::string servedFile(const std::string &name) const { return dir.file("ams/root/" + name); }

    // Commits and begins the next transaction, opening the database in it
    // unless it is gone.
    void commitHere(bool openDB = true) {
        releaseObjects();
        fsmSetAllowOpenCatalogsAtCommit(1);
        ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
        ASSERT_NO_FATAL_FAILURE(beginHere());
        if (openDB) {
            ASSERT_EQ(fomOpenDB(kServedDb, fomDBModeRead), fomSuccess) << errors();
        }
    }

    void abortHere() {
        releaseObjects();
        ASSERT_EQ(fomAbortTran(0), fomSuccess) << errors();
        ASSERT_NO_FATAL_FAILURE(beginHere());
        ASSERT_EQ(fomOpenDB(kServedDb, fomDBModeRead), fomSuccess) << errors();
    }

    Partition east, west;
    // The data server of the database's images.
    std::unique_ptr<fvtest::FvamsProcess> ams;

private:
    const char *dbName_;
    const char *dbFile_;
    bool westServed_;
};

}  // namespace objlocks

#endif
