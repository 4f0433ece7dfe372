// A database of three images, each partition with a lock server and a data
// server of its own: what a quorum of images can do without is left out
// and the transaction goes on. Transactions of the federation's
// multiple-readers-one-writer mode, booted from the federation or from a
// partition, with every server up and with one partition's servers
// killed; a journal copy that cannot be reached in the middle of a
// commit; a weight change while a partition is out of reach, which the
// copy of the federation's catalog in that partition stops. The checks
// run in fresh processes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "images3_ls_fixture.h"
#include "objects/fom_dbrep.h"
#include "objects/fom_err.h"
#include "objects/fom_lfd.h"
#include "objects/fom_oc.h"
#include "transactions/fsm_logsess.h"

namespace {

using namespace images3;

class Quorum : public SharedDatabase {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SharedDatabase::SetUp());
        ASSERT_NO_FATAL_FAILURE(makeThreeImages());
        // A process that waits for a lock left by another fails instead
        // of hanging the test.
        lockWaitInNewProcess = 30;
    }

    // In a fresh process booted from boot: every object set to value and a
    // container named name made in kDb, committed (0, else the step).
    int writeAndMake(const std::string &boot, int32_t value, const std::string &name,
                     std::string *err) {
        const std::array<fsmOID, 3> o = objects;
        const std::string fdBoot = bootFile;
        bootFile = boot;
        const int status = inFreshProcess(
            fomDBModeUpdate,
            [&] {
                if (fomOpenDB(kDb, fomDBModeUpdate) != fomSuccess) return 10;
                for (size_t i = 0; i < o.size(); i++)
                    if (!writeValue(o[i], value)) return 11 + int(i);
                if (fomNewOC(kDb, 0, 0, 0, name.c_str(), 0) == 0) return 15;
                return 0;
            },
            true, err);
        bootFile = fdBoot;
        return status;
    }
    // In a fresh process booted from boot: every object holds value and the
    // container name is there (0, else the step).
    int readAndFind(const std::string &boot, int32_t value, const std::string &name,
                    std::string *err) {
        const std::array<fsmOID, 3> o = objects;
        const std::string fdBoot = bootFile;
        bootFile = boot;
        const int status = inFreshProcess(
            fomDBModeRead,
            [&] {
                if (fomOpenDB(kDb, fomDBModeRead) != fomSuccess) return 10;
                if (const int bad = valuesAre(o, value)) return 10 + bad;
                uint16_t oc = 0;
                if (fomOCLookupByName(kDb, name.c_str(), &oc) != fomSuccess || oc == 0) return 15;
                return 0;
            },
            false, err);
        bootFile = fdBoot;
        return status;
    }
};

// A transaction of the federation's multiple-readers-one-writer mode
// stamps every partition when it opens the federation, not only the one it
// booted in: a partition it reached later, unstamped, showed it no version
// of any container (4505), and the images there were lost to it, so that a
// database of images in other partitions had no quorum (4646). Booted from
// the federation's boot file and from a partition's, each process updates
// the database and makes a container in it, and the next reads both; once
// with every server up, once with c's servers killed (c left out).
TEST_F(Quorum, FederationMrowTransactionsWorkWheneverAQuorumHolds) {
    mrowType = fomMrowFD;
    const std::string fdBoot = bootFile, bBoot = dir.file("b.boot");
    int32_t value = kAfter;
    for (bool cDown : {false, true}) {
        if (cDown) killServers(c);
        for (const std::string &boot : {fdBoot, bBoot}) {
            SCOPED_TRACE(std::string(cDown ? "c down, " : "all up, ") + "booted from " + boot);
            const std::string name = "made" + std::to_string(value);
            std::string err;
            EXPECT_EQ(writeAndMake(boot, value, name, &err), 0) << err;
            EXPECT_EQ(readAndFind(boot, value, name, &err), 0) << err;
            value++;
        }
    }
}

// A partition made after transactions of that mode stamped the others
// holds a lower stamp than they do; the next such transaction opens it
// among the others and stamps the highest first, so that each of the
// others is found below the new stamp.
TEST_F(Quorum, AFederationMrowTransactionStampsANewPartitionWithTheOthers) {
    mrowType = fomMrowFD;
    std::string err;
    ASSERT_EQ(writeAndMake(bootFile, kAfter, "before", &err), 0) << err;
    ASSERT_EQ(readAndFind(bootFile, kAfter, "before", &err), 0) << err;

    Partition d;
    d.name = "d";
    d.port = fvtest::freeLoopbackPort();
    d.lockHost = std::string(fnmLocalHostName()) + ":" + std::to_string(d.port);
    ASSERT_NO_FATAL_FAILURE(objlocks::startPartitionServer(dir, d.name, sysFileOf(d), d.lockHost,
                                                           d.port, pageSize, &d.lockServer));
    ASSERT_NO_FATAL_FAILURE(beginHere());
    fomFileId sys = fileId("", sysFileOf(d)), boot = fileId("", dir.file("d.boot"));
    ASSERT_EQ(fomNewLFD(d.name.c_str(), &sys, nullptr, &boot, d.lockHost.c_str(), 0, 0, &d.id),
              fomSuccess)
        << errors();
    ASSERT_NO_FATAL_FAILURE(commitOnly());

    EXPECT_EQ(writeAndMake(bootFile, kAfter + 1, "after", &err), 0) << err;
    EXPECT_EQ(readAndFind(dir.file("d.boot"), kAfter + 1, "after", &err), 0) << err;
}

// A journal copy that cannot be reached (its partition's copy marked
// unreachable) takes its partition out of the transaction; the two images
// left and their partitions hold the quorum, and the commit goes through.
// The view change that leaves the partition's image out closed its file
// while writes to it were outstanding: the wait for the answers then
// failed for every image, the healthy ones reported a time-out (4513,
// 4877) and the commit failed without a quorum (4646). Marked before the
// database opens and after the writes.
TEST_F(Quorum, AnUnreachableJournalCopyIsLeftOut) {
    const std::array<fsmOID, 3> o = objects;
    const uint16_t lost = b.id;
    int32_t value = kAfter;
    for (bool beforeOpen : {true, false}) {
        SCOPED_TRACE(beforeOpen ? "before the open" : "after the writes");
        std::string err;
        journalInNewProcess = true;
        EXPECT_EQ(inFreshProcess(fomDBModeUpdate,
                                 [&] {
                                     if (beforeOpen) fsmDownLogForLFD(lost);
                                     if (fomOpenDB(kDb, fomDBModeUpdate) != fomSuccess) return 10;
                                     for (size_t i = 0; i < o.size(); i++)
                                         if (!writeValue(o[i], value)) return 11 + int(i);
                                     if (!beforeOpen) fsmDownLogForLFD(lost);
                                     return 0;
                                 },
                                 true, &err),
                  0)
            << err;
        journalInNewProcess = false;
        EXPECT_EQ(readsInFreshProcess(value, &err), 0) << err;
        value++;
    }
}

// Every partition holds a copy of the federation's catalog, where the
// images' weights are: a copy left behind would give a process booted in
// its partition the old weights to count a quorum with, and its next
// change of the catalog would copy the old catalog over the others. So a
// weight change while c's servers are killed is refused, naming c (the
// lock manager's failure to reach c's lock server came alone before), and
// nothing changes; an update of the database itself commits without c.
TEST_F(Quorum, AWeightChangeWaitsForEveryPartitionsCopyOfTheCatalog) {
    killServers(c);
    const uint16_t pa = a.id, pc = c.id;
    std::string err;
    EXPECT_EQ(inFreshProcess(fomDBModeUpdate,
                             [&] { return fomSetDBRepWeight(kDb, pa, 3) == fomSuccess ? 10 : 0; },
                             false, &err),
              0)
        << err;
    EXPECT_THAT(err, ::testing::HasSubstr("#" + std::to_string(fomMsgCatalogNeedsPartition) +
                                          ": Object Manager: AP " + std::to_string(pc) + " "));
    EXPECT_EQ(inFreshProcess(fomDBModeRead,
                             [&] {
                                 uint32_t weight = 0;
                                 if (fomGetDBRepInfo(kDb, pa, nullptr, nullptr, nullptr, nullptr,
                                                     nullptr, &weight) != fomSuccess)
                                     return 10;
                                 return weight == 1 ? 0 : 11;
                             },
                             false, &err),
              0)
        << err;
    EXPECT_EQ(commitAfterKill(kAfter, c, &err), 0) << err;
    EXPECT_EQ(readsInFreshProcess(kAfter, &err), 0) << err;
}

}  // namespace
