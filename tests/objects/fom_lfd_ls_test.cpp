// A federated database with a second partition that has a lock server of
// its own: the FD's lock server and the partition's each run in a process
// of their own (the real in-process lock server, objlocks_ls_fixture.h).
// The partition is made by fomNewLFD, a container of database 9 is moved
// into it, and the tests look at each server's lock table to see where
// locks go: a container the partition controls is locked at the
// partition's server, the images of database 1's containers at both.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fileaccess/fnm_local.h"
#include "frame_proxy.h"
#include "fvtest.h"
#include "lockserver/fls_query.h"
#include "messaging/fnm_frame.h"
#include "names/fns.h"
#include "lock_table.h"
#include "objlocks_ls_fixture.h"
#include "partition_ls_fixture.h"
#include "objects/fom_boot.h"
#include "objects/fom_catcls.h"
#include "objects/fom_iter.h"
#include "objects/fom_lfd.h"
#include "objects/fom_lock.h"
#include "objects/fom_oc.h"
#include "objects/fom_ocloc.h"
#include "objects/fom_pref.h"
#include "objects/fom_tran.h"
#include "platform/fcm.h"
#include "seams.h"
#include "storage/containers/fsm_ocset.h"
#include "storage/io/fsm_ctrl.h"
#include "transactions/flm.h"
#include "transactions/fjm.h"
#include "transactions/flm_proto.h"
#include "transactions/fsm_logfmt.h"

namespace {

using namespace objlocks;

// A journal file of a writer that is killed (SIGKILL) right after the
// first sync that follows its commit record's write, before its
// transaction ends at the lock servers.
bool gCommitRecordWritten = false;
void seesRecord(const char *buffer, size_t length) {
    if (length >= fsmLogHeaderSize && uint8_t(buffer[fsmLogHeaderSize - 1]) == FSM_LOG_ECOM)
        gCommitRecordWritten = true;
}
class DiesAfterCommitSync : public fnmFileUnix {
public:
    int write(const fnmFileOffset &offset, const char *buffer, unsigned length) override {
        seesRecord(buffer, length);
        return fnmFileUnix::write(offset, buffer, length);
    }
    int writev(const fnmFileOffset &offset, const struct iovec *pieces, int count) override {
        for (int i = 0; i < count; ++i)
            seesRecord(static_cast<const char *>(pieces[i].iov_base), pieces[i].iov_len);
        return fnmFileUnix::writev(offset, pieces, count);
    }
    int sync() override {
        const int rc = fnmFileUnix::sync();
        if (gCommitRecordWritten) raise(SIGKILL);
        return rc;
    }
};
fnmFileBase *diesAfterCommitSyncOpen(const char *, const char *path, int flags, unsigned mode,
                                     unsigned, fvpViewId *, fnmError &error) {
    const size_t n = strlen(path);
    if (n > 4 && strcmp(path + n - 4, ".JNL") == 0)
        return fvtest::openLocalFileAs<DiesAfterCommitSync>(path, flags, mode, error);
    return fvtest::openLocalFileAs<fnmFileUnix>(path, flags, mode, error);
}

constexpr uint16_t kDb = 9;

class PartitionLockServers : public TwoProcesses {
protected:
    PartitionLockServers() {
        eastPort = fvtest::freeLoopbackPort();
        eastLockHost = std::string(fnmLocalHostName()) + ":" + std::to_string(eastPort);
    }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(TwoProcesses::SetUp());
        ASSERT_NO_FATAL_FAILURE(startEastServer());
        ASSERT_NO_FATAL_FAILURE(beginHere());
        ASSERT_NO_FATAL_FAILURE(makeDatabase(kDb, "nine"));
        stays = newContainer(kDb, "stays").oc;
        moved = newContainer(kDb, "moved").oc;
        ASSERT_TRUE(stays != 0 && moved != 0) << errors();
        inStays = create(kDb, stays);
        inMoved = create(kDb, moved);
        fomFileId sys = fileId("", dir.file("east.FDDB")), boot = fileId("", eastBoot());
        const std::string &named = eastCatalogHost.empty() ? eastLockHost : eastCatalogHost;
        ASSERT_EQ(fomNewLFD("east", &sys, nullptr, &boot, named.c_str(), 0, 0, &east), fomSuccess)
            << errors();
        ASSERT_EQ(fomMoveOC(kDb, moved, east), fomSuccess) << errors();
        ASSERT_NO_FATAL_FAILURE(commitOnly());
    }
    void TearDown() override {
        TwoProcesses::TearDown();
        eastServer.kill();
    }

    std::string eastBoot() const { return dir.file("east.boot"); }

    // Runs steps in a child process booted through the partition's boot
    // file in mode, then commits there. A step that fails exits the child
    // with its number and the errors so far: below 10 the boot, 9 a boot
    // outside the partition, 99 the commit.
    void inEastProcess(uint8_t mode, const std::function<void()> &steps) {
        const std::string boot = eastBoot();
        const uint16_t partition = east;
        const fvtest::ChildResult child = fvtest::runInChild([&] {
            bootFile = boot;
            if (const int step = bootInNewProcess(mode, true)) failStep(step);
            if (om->bootPartition != partition) failStep(9);
            steps();
            releaseObjects();
            _exit(fomCommitTran(0, 0) == fomSuccess ? 0 : 99);
        });
        EXPECT_TRUE(child.exited) << child.err;
        EXPECT_EQ(child.exitStatus, 0) << child.err;
    }
    [[noreturn]] static void failStep(int step) {
        fprintf(stderr, "step %d\n%s", step, errors().c_str());
        _exit(step);
    }

    // The partition's lock server, in a process of its own, started from
    // a boot file of its own (the partition's is written by its creation).
    void startEastServer() {
        ASSERT_NO_FATAL_FAILURE(startPartitionServer(dir, "east", dir.file("east.FDDB"),
                                                     eastLockHost, eastPort, pageSize,
                                                     &eastServer));
    }

    void commitOnly() {
        releaseObjects();
        fsmSetAllowOpenCatalogsAtCommit(1);
        ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
    }

    // The mode held at the FD's (at the partition's) server on container
    // (db, oc) of the FD; -1 when none.
    int atFDServer(uint16_t db, uint16_t oc) {
        return heldAt(lockHost, flmResrcDB, om->fdNumber, db, oc);
    }
    int atEastServer(uint16_t db, uint16_t oc) {
        return heldAt(eastLockHost, flmResrcDB, om->fdNumber, db, oc);
    }

    uint16_t eastPort = 0;
    std::string eastLockHost;
    // The lock host the catalog names for the partition when it is not the
    // server's own (a proxy in front of it).
    std::string eastCatalogHost;
    Child eastServer;
    uint16_t east = 0, stays = 0, moved = 0;
    fsmOID inStays{}, inMoved{};
};

// A process that opens the moved container for update takes the
// container's lock at the partition's server, not at the FD's; a second
// process's open for update is refused at once without a lock wait and
// waits for the holder's commit with one, as the partition's server says.
// Without that server the container cannot be opened while the other
// container of its database still can. (A lock of an object by its
// identifier names the object's database and goes to the database's
// server.)
TEST_F(PartitionLockServers, AContainerThePartitionControlsIsLockedAtItsServer) {
    auto dbOc = [](uint16_t oc) { return uint32_t(kDb) | uint32_t(oc) << 16; };
    const uint32_t movedId = dbOc(moved);
    ASSERT_NO_FATAL_FAILURE(startHolder(
        [movedId] { return fomOpenOC(movedId, nullptr, fomDBModeUpdate) == fomSuccess; }));
    EXPECT_GE(atEastServer(kDb, moved), 0) << "partition's:\n"
                                           << lockTable(eastLockHost) << "FD's:\n"
                                           << lockTable(lockHost);
    EXPECT_EQ(atFDServer(kDb, moved), -1);

    ASSERT_NO_FATAL_FAILURE(beginHere());
    fsmSetLockReqCtrl(0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(fomOpenOC(movedId, nullptr, fomDBModeUpdate), fomSuccess);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // The other container of the database is locked at the FD's server.
    EXPECT_EQ(fomOpenOC(dbOc(stays), nullptr, fomDBModeUpdate), fomSuccess) << errors();
    EXPECT_GE(atFDServer(kDb, stays), 0);
    EXPECT_EQ(atEastServer(kDb, stays), -1);
    fsmSetLockReqCtrl(30);
    holder.send('G');
    signalled().clear();
    EXPECT_EQ(fomOpenOC(movedId, nullptr, fomDBModeUpdate), fomSuccess) << errors();
    // Granted only after the holder began its commit.
    EXPECT_EQ(holder.receive(0), 'B');
    EXPECT_EQ(holder.exitStatus(), 0);
    releaseObjects();
    ASSERT_EQ(fomAbortTran(0), fomSuccess) << errors();

    // The partition's server gone: the moved container is out of reach,
    // the one its database controls is not.
    eastServer.kill();
    ASSERT_NO_FATAL_FAILURE(beginHere());
    signalled().clear();
    EXPECT_NE(fomOpenOC(movedId, nullptr, fomDBModeRead), fomSuccess);
    EXPECT_EQ(fomOpenOC(dbOc(stays), nullptr, fomDBModeRead), fomSuccess) << errors();
}

// A process booted through the partition's own boot file opens the moved
// container for update: its lock is at the partition's server only.
TEST_F(PartitionLockServers, AProcessBootedInThePartitionWorksAtItsServer) {
    const fsmOID o = inMoved;
    inEastProcess(fomDBModeUpdate, [&] {
        fomHandle h = closedHandle(o);
        if (fomOpenObj(&h, fomDBModeUpdate, 0, om) != fomSuccess) failStep(11);
        if (heldAt(eastLockHost, flmResrcDB, om->fdNumber, kDb, o.oc) < 0) failStep(12);
        if (heldAt(lockHost, flmResrcDB, om->fdNumber, kDb, o.oc) >= 0) failStep(13);
        fomCloseObj(&h, 0, om);
    });
}

// ---- Walks over the containers a partition controls -----------------------------------------

// Both walks over the partition's containers deliver every container it
// controls once, in a process booted in the FD's partition and in one
// booted in the partition itself: the container walk each container,
// opened, database 1's images among them; the container-object walk the
// container object of each but database 1's, opened, and a container made
// without a container object as itself. The walk over the database's
// container objects (in the first process) delivers that one the same
// way.
TEST_F(PartitionLockServers, WalksOverThePartitionsContainersDeliverEachOnce) {
    ASSERT_NO_FATAL_FAILURE(beginHere());
    const int made = fomNewOC(kDb, 0, 0, 0, "bare", 0);
    ASSERT_GT(made, 0) << errors();
    const uint16_t bare = uint16_t(made);
    ASSERT_EQ(fomMoveOC(kDb, bare, east), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commitOnly());
    const uint16_t partition = east;
    using Ids = std::vector<std::pair<uint16_t, uint16_t>>;
    const Ids controlled = {{kDb, moved}, {kDb, bare}};
    Ids all = {{fomGlobalDB, fomCatalogContainer},
               {fomGlobalDB, fomDefaultContainer},
               {fomGlobalDB, fomSchemaContainer}};
    all.insert(all.end(), controlled.begin(), controlled.end());
    // 0 when the walks deliver what they should; else the step that went
    // wrong, after what was delivered and the errors.
    auto walk = [&](bool database) -> int {
        Ids containers, objects, ofDatabase;
        auto fail = [&](int step) {
            for (const auto *list : {&containers, &objects, &ofDatabase}) {
                for (const auto &c : *list) fprintf(stderr, " %u-%u", c.first, c.second);
                fprintf(stderr, "\n");
            }
            fprintf(stderr, "%s", errors().c_str());
            return step;
        };
        fomItHandle it;
        fomHandle item;
        fomResult r = fomIterOCinLFD(partition, fomDBModeRead, 1, &it, &item);
        for (; r == fomSuccess; r = fomNextOCinLFD(&it, &item)) {
            containers.emplace_back(item.oid.db, item.oid.oc);
            if (fsmOcOpenMode(item.oid.db, item.oid.oc) == 0) return fail(21);
        }
        if (r != fomEnd) return fail(22);
        // Each container object opened but the bare container's, which is
        // delivered closed with its container open.
        auto deliveredRight = [&](const fomHandle &h) {
            fsmOID oid{};
            if (fomHanFillOid(&h, &oid) != fomSuccess || oid.db != kDb) return false;
            if (oid.oc == bare)
                return h.kind == fomHandleClosed && oid.page == 0 && oid.slot == 0 &&
                       fsmOcOpenMode(kDb, bare) != 0;
            return h.kind != fomHandleClosed && h.data != nullptr && oid.page != 0;
        };
        r = fomIterCOinLFD(partition, fomDBModeRead, 1, &it, &item);
        for (; r == fomSuccess; r = fomNextCOinLFD(&it, &item)) {
            fsmOID oid{};
            fomHanFillOid(&item, &oid);
            objects.emplace_back(oid.db, oid.oc);
            if (!deliveredRight(item)) return fail(23);
        }
        if (r != fomEnd) return fail(24);
        if (!database) return containers == all && objects == controlled ? 0 : fail(28);
        r = fomIterCO(kDb, fomDBModeRead, 1, &it, &item, fomItAllContainers);
        for (; r == fomSuccess; r = fomNextCO(&it, &item)) {
            fsmOID oid{};
            if (fomHanFillOid(&item, &oid) != fomSuccess || oid.db != kDb) return fail(25);
            ofDatabase.emplace_back(oid.db, oid.oc);
            if (oid.oc == bare && !deliveredRight(item)) return fail(26);
        }
        if (r != fomEnd) return fail(27);
        if (containers != all) return fail(28);
        if (objects != controlled) return fail(29);
        if (std::count(ofDatabase.begin(), ofDatabase.end(), std::make_pair(kDb, bare)) != 1)
            return fail(30);
        return 0;
    };
    ASSERT_NO_FATAL_FAILURE(beginHere());
    signalled().clear();
    EXPECT_EQ(walk(true), 0);
    releaseObjects();
    ASSERT_EQ(fomAbortTran(0), fomSuccess) << errors();
    inEastProcess(fomDBModeRead, [&] {
        signalled().clear();
        if (const int step = walk(false)) failStep(step);
    });
}

// ---- Images of database 1's containers in both partitions -------------------------------------

// A lock for update of an object of database 1, by its identifier, in a
// process booted in the partition: the object's page at the partition's
// server (its file holds the process's database 1), and the container's
// images in the other partitions at theirs: the FD's first partition's
// image at the FD's server. The partition whose file was locked is the
// one left out, whatever the FD's number.
TEST_F(PartitionLockServers, AnUpdateLockOfDatabaseOnesObjectReachesTheOtherPartitionsImages) {
    ASSERT_NO_FATAL_FAILURE(beginHere());
    const fsmOID o = create(fomGlobalDB, fomDefaultContainer);
    ASSERT_NO_FATAL_FAILURE(commitOnly());
    inEastProcess(fomDBModeUpdate, [&] {
        if (fomLockObjByID(&o, flmX, 0) != flmRcOK) failStep(11);
        const int atFD = heldAt(lockHost, flmResrcDB, om->fdNumber, fomGlobalDB, o.oc);
        if (atFD != int(flmX)) {
            fprintf(stderr, "FD's:\n%s\npartition's:\n%s", lockTable(lockHost).c_str(),
                    lockTable(eastLockHost).c_str());
            failStep(12);
        }
    });
}

// Processes booted in the partition change database 1 and commit: an
// object in an existing container, a new container with an object, then
// the new container deleted. Each time a process booted in the FD's own
// partition, whose file holds database 1's containers under their own
// numbers, sees the change.
TEST_F(PartitionLockServers, ProcessesBootedInThePartitionChangeDatabaseOne) {
    const std::string made = dir.file("made");
    inEastProcess(fomDBModeUpdate, [&] {
        const fsmOID ids[2] = {create(fomGlobalDB, fomDefaultContainer),
                               create(fomGlobalDB, newContainer(fomGlobalDB, "box").oc)};
        FILE *f = fopen(made.c_str(), "wb");
        if (ids[0].page == 0 || ids[1].page == 0 || f == nullptr ||
            fwrite(ids, sizeof ids, 1, f) != 1)
            failStep(10);
        fclose(f);
    });
    fsmOID o[2]{};
    FILE *f = fopen(made.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fread(o, sizeof o, 1, f), 1u);
    fclose(f);
    auto opens = [&](const fsmOID &id) {
        fomHandle h = closedHandle(id);
        if (fomOpenObj(&h, fomDBModeRead, 0, om) != fomSuccess) return false;
        fomCloseObj(&h, 0, om);
        return true;
    };
    ASSERT_NO_FATAL_FAILURE(beginHere());
    EXPECT_TRUE(opens(o[0])) << errors();
    EXPECT_TRUE(opens(o[1])) << errors();
    releaseObjects();
    ASSERT_EQ(fomAbortTran(0), fomSuccess) << errors();

    const uint16_t box = o[1].oc;
    inEastProcess(fomDBModeUpdate, [&] {
        if (fomDeleteOC(fomGlobalDB, box) != fomSuccess) failStep(11);
    });
    ASSERT_NO_FATAL_FAILURE(beginHere());
    EXPECT_TRUE(opens(o[0])) << errors();
    EXPECT_FALSE(opens(o[1]));
}

// The index locks of a container of database 1 reach the lock server of
// every partition, since every partition holds an image of it; a
// partition being removed is passed over. In a process booted in the
// partition.
TEST_F(PartitionLockServers, IndexLocksOfDatabaseOnesContainersReachEveryPartition) {
    constexpr uint32_t kResource = 77;
    inEastProcess(fomDBModeUpdate, [&] {
        auto held = [&](const std::string &host) {
            return heldAt(host, flmResrcDB, kResource, fomGlobalDB, fomDefaultContainer);
        };
        if (fomLockAllReplsIndex(fomGlobalDB, fomDefaultContainer, 0, kResource, flmX) !=
            fomSuccess)
            failStep(10);
        if (held(lockHost) != int(flmX) || held(eastLockHost) != int(flmX)) {
            fprintf(stderr, "FD's:\n%s\npartition's:\n%s", lockTable(lockHost).c_str(),
                    lockTable(eastLockHost).c_str());
            failStep(11);
        }
        if (fomUnlockAllReplsIndex(fomGlobalDB, fomDefaultContainer, kResource) != fomSuccess)
            failStep(12);
        if (held(lockHost) != -1 || held(eastLockHost) != -1) failStep(13);
        // The FD's first partition being removed: only this one's server.
        if (fomAddToNukeLFDList(fomNoBootPartition) != fomSuccess) failStep(14);
        if (fomLockAllReplsIndex(fomGlobalDB, fomDefaultContainer, 0, kResource, flmX) !=
            fomSuccess)
            failStep(15);
        if (held(lockHost) != -1 || held(eastLockHost) != int(flmX)) failStep(16);
        if (fomUnlockAllReplsIndex(fomGlobalDB, fomDefaultContainer, kResource) != fomSuccess)
            failStep(17);
        fomClearNukeLFDList();
        if (held(eastLockHost) != -1) failStep(18);
    });
}

// A container of database 1 made after the partition is copied into it
// by fomReplOC: its location record there, one more reference each way,
// and a process booted in the partition reads it. Copying it again
// replaces the image without counting again.
TEST_F(PartitionLockServers, ReplicatingAContainerOfDatabaseOneIntoThePartition) {
    ASSERT_NO_FATAL_FAILURE(beginHere());
    auto counts = [&](uint32_t *ofDB1, uint32_t *ofEast) {
        fomHandle root;
        ASSERT_EQ(fomOpenCatOC(fomGlobalDB, fomDBModeRead), fomSuccess) << errors();
        ASSERT_EQ(fomLookupDBRoot(&root, fomGlobalDB, fomDBModeRead), fomSuccess) << errors();
        *ofDB1 = fomRefCount(static_cast<fomDBRoot2 *>(root.data)->sdbEntries, east);
        fomCloseObj(&root, 0, om);
        fomCloseCatOC(fomGlobalDB, fomDBModeRead);
        ASSERT_EQ(fomOpenCatOC(east, fomDBModeRead), fomSuccess) << errors();
        ASSERT_EQ(fomLookupFDRoot(east, &root, fomDBModeRead), fomSuccess) << errors();
        *ofEast = fomRefCount(static_cast<fomRoot2 *>(root.data)->sdbEntries, fomGlobalDB);
        fomCloseObj(&root, 0, om);
        fomCloseCatOC(east, fomDBModeRead);
    };
    uint32_t before1 = 0, beforeEast = 0;
    ASSERT_NO_FATAL_FAILURE(counts(&before1, &beforeEast));
    // The catalog, default and schema containers were copied at creation.
    EXPECT_EQ(before1, 3u);
    EXPECT_EQ(beforeEast, 3u);

    const int made = fomNewOC(fomGlobalDB, 0, 0, 0, "extra", 0);
    ASSERT_GT(made, 0) << errors();
    const uint16_t extra = uint16_t(made);
    const fsmOID inExtra = create(fomGlobalDB, extra);
    ASSERT_EQ(fomReplOC(fomGlobalDB, extra, east), fomSuccess) << errors();
    uint32_t physical = 0;
    ASSERT_EQ(fomGetPhysOcNum(east, fomGlobalDB, extra, &physical), fomSuccess) << errors();
    uint32_t after1 = 0, afterEast = 0;
    ASSERT_NO_FATAL_FAILURE(counts(&after1, &afterEast));
    EXPECT_EQ(after1, 4u);
    EXPECT_EQ(afterEast, 4u);
    ASSERT_EQ(fomReplOC(fomGlobalDB, extra, east), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(counts(&after1, &afterEast));
    EXPECT_EQ(after1, 4u);
    EXPECT_EQ(afterEast, 4u);
    ASSERT_EQ(fomGetPhysOcNum(east, fomGlobalDB, extra, &physical), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commitOnly());

    inEastProcess(fomDBModeRead, [&] {
        fomHandle h = closedHandle(inExtra);
        if (fomOpenObj(&h, fomDBModeRead, 0, om) != fomSuccess) failStep(10);
        fomCloseObj(&h, 0, om);
    });
}

// ---- Whether a partition can be reached ---------------------------------------------------------

// A fresh process asks whether the partition can be reached: with its lock
// server up it can (2000, flag 1); with the server stopped the question
// answers flag 0 and 2002, leaves no error pending or saved, enters the
// partition in the table of partitions found down, and the same question
// asked again still finds it down.
TEST_F(PartitionLockServers, AStoppedLockServerMakesThePartitionUnavailable) {
    const uint16_t partition = east;
    auto ask = [&](bool up) {
        const fvtest::ChildResult child = fvtest::runInChild([&] {
            if (const int step = bootInNewProcess(fomDBModeUpdate, true)) failStep(step);
            signalled().clear();
            int available = -1;
            const fomResult r = fomIsAPAvailable(partition, &available);
            if (r != (up ? fomSuccess : fomPositionSet)) failStep(11);
            if (available != (up ? 1 : 0)) failStep(12);
            if (!signalled().empty()) failStep(13);
            if (fehSessionDataGetFunction()->savedHead != nullptr) failStep(14);
            if (fsmIsInDownLFDTable(fomSystemDBOf(partition)) == up) failStep(15);
            if (!up) {
                available = -1;
                const fomResult again = fomIsAPAvailable(partition, &available);
                if (again == fomFailure || available != 0) failStep(17);
                if (!signalled().empty()) failStep(18);
            }
            releaseObjects();
            _exit(fomAbortTran(0) == fomSuccess ? 0 : 99);
        });
        EXPECT_TRUE(child.exited) << child.err;
        EXPECT_EQ(child.exitStatus, 0) << child.err;
    };
    ask(true);
    eastServer.kill();
    ask(false);
}

// A writer that updated the container the partition controls is killed
// right after its commit record's sync, its locks still held at the
// partition's lock server as at the FD's. A new process booted from the FD
// opens it with recovery: the writer's journal still names its transaction,
// whose recovery ends it at both servers, and the process then gets the
// container for update within its lock wait; the partition's server keeps
// no lock of the dead writer.
TEST_F(PartitionLockServers,
       AnOpenWithRecoveryEndsADeadCommittersTransactionAtThePartitionsServer) {
    const uint32_t movedId = uint32_t(kDb) | uint32_t(moved) << 16;
    const std::string boot = bootFile;
    const fvtest::ChildResult killed = fvtest::runInChild([&] {
        fnmFileAccessFunctions ops = LocalFs;
        ops.open = diesAfterCommitSyncOpen;
        fnmInstallFileSystem(fnmFsLocal, &ops, nullptr);
        fomSessionInitParamData parameters = {64, 0};
        fcmSession *session = fcmSessionCreate(fcmComponentFom, &parameters, fcmComponentParamEnd);
        if (session == nullptr) _exit(2);
        fcmSessionCurrentSet(session);
        fomLock();
        fsmLock();
        fsmSetLockReqCtrl(10);
        int32_t id = 0;
        uint32_t fd = 0;
        if (fomBeginTran(&id, 0, 0) != fomSuccess ||
            fomGetFDID(nullptr, boot.c_str(), &fd, fomDBModeUpdate, nullptr) != fomSuccess ||
            fomOpenOC(movedId, nullptr, fomDBModeUpdate) != fomSuccess)
            failStep(3);
        create(kDb, moved);
        releaseObjects();
        fsmSetAllowOpenCatalogsAtCommit(1);
        if (fomCommitTran(0, 0) != fomSuccess) failStep(6);
        _exit(5);
    });
    ASSERT_TRUE(killed.signaled) << fvtest::describeChildEnd(killed) << "\n" << killed.err;
    ASSERT_GE(atEastServer(kDb, moved), 0) << "the writer's lock is not at the partition's server\n"
                                           << lockTable(eastLockHost) << killed.err;

    const fvtest::ChildResult opened = fvtest::runInChild([&] {
        alarm(60);
        fcmSession *session = fcmSessionCreate(fcmComponentParamEnd);
        if (session == nullptr) _exit(2);
        fcmSessionCurrentSet(session);
        if (dbtest::startStorage(pageSize, initialBuffers, maxBuffers, true) != fsmOK) _exit(2);
        ws = fsmGetWS();
        om = fomGetWS();
        ws->noLog = 0;
        fomLock();
        fsmLock();
        fsmSetLockReqCtrl(10);
        fjmSetRecoveryDriver(fomRecoverManyLogs);
        int32_t id = 0;
        uint32_t fd = 0;
        if (fomBeginTran(&id, 0, 0) != fomSuccess) failStep(10);
        if (fomRecoverLocal(nullptr, boot.c_str(), nullptr, nullptr) != fomSuccess) failStep(11);
        if (fomGetFDID(nullptr, boot.c_str(), &fd, fomDBModeUpdate, nullptr) != fomSuccess)
            failStep(12);
        if (fomOpenOC(movedId, nullptr, fomDBModeUpdate) != fomSuccess) failStep(13);
        releaseObjects();
        _exit(fomCommitTran(0, 0) == fomSuccess ? 0 : 99);
    });
    EXPECT_TRUE(opened.exited && opened.exitStatus == 0) << fvtest::describeChildEnd(opened) << "\n"
                                                         << opened.err;
    EXPECT_EQ(atEastServer(kDb, moved), -1)
        << "the partition's server keeps the dead writer's lock\n"
        << lockTable(eastLockHost);
}

// ---- A writer killed between its ends at the two lock servers -------------------------------

// What the proxy in front of the partition's lock server shares with the
// test's processes: while armed, the first end-of-transaction request it
// sees is not forwarded and the process named by victim is killed.
struct KillAtEnd {
    fvtest::FrameProxyArm arm;
    std::atomic<int> victim{0};
};

// The partition's lock server behind a proxy (in a process of its own, so
// that this process stays without threads for its forks); the catalog
// names the proxy as the partition's lock host, so every process reaches
// the partition's server through it.
class PartitionServerBehindProxy : public PartitionLockServers {
protected:
    void SetUp() override {
        void *at = mmap(nullptr, sizeof(KillAtEnd), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(at, MAP_FAILED);
        killAtEnd = new (at) KillAtEnd;
        ASSERT_NO_FATAL_FAILURE(startProxy());
        ASSERT_NO_FATAL_FAILURE(PartitionLockServers::SetUp());
    }
    void TearDown() override {
        PartitionLockServers::TearDown();
        proxy.kill();
        if (killAtEnd != nullptr) munmap(killAtEnd, sizeof *killAtEnd);
    }

    void startProxy() {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        fflush(nullptr);
        KillAtEnd *shared = killAtEnd;
        const uint16_t serverPort = eastPort;
        proxy.pid = fork();
        ASSERT_GE(proxy.pid, 0);
        if (proxy.pid == 0) {
            endWithParent();
            close(ready[0]);
            fvtest::FrameProxy forward(serverPort, &shared->arm);
            forward.setFault(
                fvtest::FrameFault::KillServer, 1,
                [shared] {
                    const int victim = shared->victim.load();
                    if (victim > 0) ::kill(victim, SIGKILL);
                },
                fnmDizMsgLsEndTrans);
            const uint16_t listening = forward.port();
            if (write(ready[1], &listening, sizeof listening) != sizeof listening) _exit(1);
            for (;;) pause();
        }
        close(ready[1]);
        uint16_t listening = 0;
        const bool told = read(ready[0], &listening, sizeof listening) == sizeof listening;
        close(ready[0]);
        ASSERT_TRUE(told && listening != 0) << "the proxy did not start";
        eastCatalogHost = std::string(fnmLocalHostName()) + ":" + std::to_string(listening);
    }

    // In a child process: a session of its own with locks and a journal,
    // a transaction begun; exits 2 when it cannot start.
    void newSession(int lockWait) {
        fcmSession *session = fcmSessionCreate(fcmComponentParamEnd);
        if (session == nullptr) _exit(2);
        fcmSessionCurrentSet(session);
        if (dbtest::startStorage(pageSize, initialBuffers, maxBuffers, true) != fsmOK) _exit(2);
        ws = fsmGetWS();
        om = fomGetWS();
        ws->noLog = 0;
        fomLock();
        fsmLock();
        fsmSetLockReqCtrl(lockWait);
        int32_t id = 0;
        if (fomBeginTran(&id, 0, 0) != fomSuccess) _exit(2);
    }

    Child proxy;
    KillAtEnd *killAtEnd = nullptr;
};

// A writer booted in the partition changes the partition's container,
// reads one the FD's partition controls, and is killed when its commit
// sends the end of its transaction to the partition's lock server, after
// the FD's server ended it: the FD's server holds nothing of it, the
// partition's keeps its lock for update of the partition's container, and
// no journal names the transaction (its journal had one copy, and its
// commit record went with the label of the journal's next use). A new
// process booted from the FD opens with recovery; then another process gets
// that container for update within its lock wait and commits a change to
// it, and the partition's server keeps no lock of the dead writer.
TEST_F(PartitionServerBehindProxy,
       AnOpenWithRecoveryEndsAtThePartitionsServerATransactionTheFDsServerEnded) {
    auto dbOc = [](uint16_t oc) { return uint32_t(kDb) | uint32_t(oc) << 16; };
    const uint32_t movedId = dbOc(moved), staysId = dbOc(stays);
    const std::string boot = bootFile;
    KillAtEnd *shared = killAtEnd;
    const std::string writerBoot = eastBoot();
    const fvtest::ChildResult killed = fvtest::runInChild([&] {
        alarm(60);
        newSession(10);
        uint32_t fd = 0;
        if (fomGetFDID(nullptr, writerBoot.c_str(), &fd, fomDBModeUpdate, nullptr) != fomSuccess ||
            fomOpenOC(movedId, nullptr, fomDBModeUpdate) != fomSuccess ||
            fomOpenOC(staysId, nullptr, fomDBModeRead) != fomSuccess)
            failStep(3);
        if (create(kDb, moved).page == 0) failStep(4);
        // The container the FD's partition controls is locked at its server.
        if (heldAt(lockHost, flmResrcDB, om->fdNumber, kDb, stays) < 0) failStep(5);
        releaseObjects();
        fsmSetAllowOpenCatalogsAtCommit(1);
        shared->victim = int(getpid());
        shared->arm.armed = 1;
        if (fomCommitTran(0, 0) != fomSuccess) failStep(6);
        _exit(5);
    });
    ASSERT_TRUE(killed.signaled) << fvtest::describeChildEnd(killed) << "\n" << killed.err;
    ASSERT_EQ(atFDServer(kDb, stays), -1) << "the writer's end did not reach the FD's server\n"
                                          << lockTable(lockHost);
    ASSERT_GE(atEastServer(kDb, moved), 0) << "the writer's lock is not at the partition's server\n"
                                           << lockTable(eastLockHost);

    const fvtest::ChildResult opened = fvtest::runInChild([&] {
        alarm(60);
        newSession(3);
        fjmSetRecoveryDriver(fomRecoverManyLogs);
        if (fomRecoverLocal(nullptr, boot.c_str(), nullptr, nullptr) != fomSuccess) failStep(11);
        uint32_t fd = 0;
        if (fomGetFDID(nullptr, boot.c_str(), &fd, fomDBModeUpdate, nullptr) != fomSuccess)
            failStep(12);
        releaseObjects();
        _exit(fomCommitTran(0, 0) == fomSuccess ? 0 : 99);
    });
    EXPECT_TRUE(opened.exited && opened.exitStatus == 0) << fvtest::describeChildEnd(opened) << "\n"
                                                         << opened.err;

    const fvtest::ChildResult updated = fvtest::runInChild([&] {
        alarm(60);
        newSession(3);
        uint32_t fd = 0;
        if (fomGetFDID(nullptr, boot.c_str(), &fd, fomDBModeUpdate, nullptr) != fomSuccess)
            failStep(21);
        if (fomOpenOC(movedId, nullptr, fomDBModeUpdate) != fomSuccess) failStep(22);
        if (create(kDb, moved).page == 0) failStep(23);
        releaseObjects();
        _exit(fomCommitTran(0, 0) == fomSuccess ? 0 : 99);
    });
    EXPECT_TRUE(updated.exited && updated.exitStatus == 0)
        << fvtest::describeChildEnd(updated) << "\n"
        << updated.err;
    EXPECT_EQ(atEastServer(kDb, moved), -1)
        << "the partition's server keeps the dead writer's lock\n"
        << lockTable(eastLockHost);
}

// An open with recovery goes on, with no error signalled, while the
// partition's lock server cannot be reached: first the server is gone and
// the proxy in front of it drops each connection it takes, then the proxy
// is gone too and connections are refused. Each time a process then opens
// the FD for update and commits.
TEST_F(PartitionServerBehindProxy, AnOpenWithRecoveryPassesOverAPartitionsServerOutOfReach) {
    const std::string boot = bootFile;
    auto openWithRecovery = [&](const char *how) {
        const fvtest::ChildResult opened = fvtest::runInChild([&] {
            alarm(60);
            newSession(3);
            fjmSetRecoveryDriver(fomRecoverManyLogs);
            signalled().clear();
            if (fomRecoverLocal(nullptr, boot.c_str(), nullptr, nullptr) != fomSuccess)
                failStep(11);
            if (!signalled().empty()) failStep(12);
            if (fehSessionDataGetFunction()->savedHead != nullptr) failStep(13);
            uint32_t fd = 0;
            if (fomGetFDID(nullptr, boot.c_str(), &fd, fomDBModeUpdate, nullptr) != fomSuccess)
                failStep(14);
            releaseObjects();
            _exit(fomCommitTran(0, 0) == fomSuccess ? 0 : 99);
        });
        EXPECT_TRUE(opened.exited && opened.exitStatus == 0)
            << how << ": " << fvtest::describeChildEnd(opened) << "\n"
            << opened.err;
    };
    eastServer.kill();
    openWithRecovery("connections dropped");
    proxy.kill();
    openWithRecovery("connections refused");
}

}  // namespace
