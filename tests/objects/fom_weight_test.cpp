// Image weights and the questions about a database's images: changing a
// weight (refusals, abort, a process killed before its commit), the image
// information, and the undo of tie-breaker records; on the federated
// database of tests/support's SystemDatabase with its journal on (no lock
// server, and a database with one image).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fvtest.h"
#include "objects/fom_dbrep.h"
#include "objects/fom_lfd.h"
#include "objects/fom_tran.h"
#include "storage/containers/fsm_filedesc.h"
#include "sysdb_fixture.h"
#include "transactions/fjm.h"
#include "transactions/fsm_recover.h"

namespace {

using ::testing::ElementsAre;

constexpr uint16_t kDb = 40;
constexpr uint16_t kNoImage = 77;  // a partition without an image of kDb

class Weights : public SystemDatabase {
protected:
    Weights() { journal = true; }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SystemDatabase::SetUp());
        ASSERT_NO_FATAL_FAILURE(makeDatabase(kDb, "weighed"));
        ASSERT_NO_FATAL_FAILURE(commit());
        ASSERT_EQ(fomOpenDB(kDb, fomDBModeRead), fomSuccess) << errors();
        signalled().clear();
    }

    // The weight of kDb's image in the catalog; 0 when it cannot be read.
    uint32_t inCatalog() {
        uint32_t weight = 0;
        EXPECT_EQ(fomGetDBRepInfo(kDb, kBootPartition, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  &weight),
                  fomSuccess)
            << errors();
        return weight;
    }

    // The weight of kDb's image in the session's descriptor; -1 without
    // the descriptor or the image.
    static int inDescriptor() {
        fsmFileDesc *fd = fsmGetFileDescByDB(kDb);
        if (fd == nullptr) return -1;
        const fsmFileReplDesc *image = fsmGetFileReplDescByLFD(fd, fomSystemDBOf(kBootPartition));
        return image != nullptr ? image->weight : -1;
    }

    void abort() {
        releaseObjects();
        ASSERT_EQ(fomAbortTran(0), fomSuccess) << errors();
        ASSERT_NO_FATAL_FAILURE(bootAndBegin(fomDBModeUpdate));
        ASSERT_EQ(fomOpenDB(kDb, fomDBModeRead), fomSuccess) << errors();
    }
};

// A new weight is in the catalog and the descriptor at once, survives the
// commit and is what another process reads.
TEST_F(Weights, ANewWeightReachesCatalogAndDescriptorAndIsCommitted) {
    ASSERT_EQ(fomSetDBRepWeight(kDb, kBootPartition, 5), fomSuccess) << errors();
    EXPECT_EQ(inCatalog(), 5u);
    EXPECT_EQ(inDescriptor(), 5);
    ASSERT_NO_FATAL_FAILURE(commit());
    EXPECT_EQ(inCatalog(), 5u);
    const fvtest::ChildResult child = fvtest::runInChild([&] {
        if (const int step = bootInNewProcess(fomDBModeRead)) _exit(step);
        uint32_t weight = 0;
        if (fomGetDBRepInfo(kDb, kBootPartition, nullptr, nullptr, nullptr, nullptr, nullptr,
                            &weight) != fomSuccess)
            _exit(6);
        _exit(weight == 5 ? 0 : 7);
    });
    EXPECT_TRUE(child.exited) << child.err;
    EXPECT_EQ(child.exitStatus, 0) << child.err;
}

// A weight not above 0 and a partition without an image are refused with
// their message; catalog and descriptor keep the weight, and an abort
// afterwards finds nothing to put back.
TEST_F(Weights, RefusedChangesLeaveTheWeightAsItWas) {
    struct Case {
        uint16_t partition;
        int32_t weight;
        unsigned message;
    } cases[] = {{kBootPartition, 0, 2194}, {kBootPartition, -3, 2194}, {kNoImage, 4, 2200}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.partition) + " weight " + std::to_string(c.weight));
        signalled().clear();
        EXPECT_EQ(fomSetDBRepWeight(kDb, c.partition, c.weight), fomFailure);
        EXPECT_THAT(numbers(), ElementsAre(c.message));
        EXPECT_EQ(inCatalog(), 1u);
        EXPECT_EQ(inDescriptor(), 1);
    }
    ASSERT_NO_FATAL_FAILURE(abort());
    EXPECT_EQ(inCatalog(), 1u);
    EXPECT_EQ(inDescriptor(), 1);
}

// Two changes in one transaction are undone back to the weight before the
// first, in the catalog and in the descriptor the session keeps.
TEST_F(Weights, AnAbortPutsCatalogAndDescriptorBack) {
    ASSERT_EQ(fomSetDBRepWeight(kDb, kBootPartition, 5), fomSuccess) << errors();
    ASSERT_EQ(fomSetDBRepWeight(kDb, kBootPartition, 8), fomSuccess) << errors();
    ASSERT_EQ(inDescriptor(), 8);
    releaseObjects();
    ASSERT_EQ(fomAbortTran(0), fomSuccess) << errors();
    EXPECT_THAT(inDescriptor(), ::testing::AnyOf(1, -1));  // back, or the descriptor went
    ASSERT_NO_FATAL_FAILURE(bootAndBegin(fomDBModeUpdate));
    ASSERT_EQ(fomOpenDB(kDb, fomDBModeRead), fomSuccess) << errors();
    EXPECT_EQ(inCatalog(), 1u);
    EXPECT_EQ(inDescriptor(), 1);
}

uint32_t recovered = 0;
void countRecovered(uint32_t, int) { recovered++; }

// A process killed after changing a weight leaves a transaction that
// recovery rolls back: the catalog has the old weight.
TEST_F(Weights, AProcessKilledBeforeItsCommitIsRolledBack) {
    fjmSetRecoveryDriver(fomRecoverManyLogs);
    const fvtest::ChildResult child = killedBeforeCommit([](uint32_t) {
        if (fomSetDBRepWeight(kDb, kBootPartition, 9) != fomSuccess) return 4;
        uint32_t weight = 0;
        if (fomGetDBRepInfo(kDb, kBootPartition, nullptr, nullptr, nullptr, nullptr, nullptr,
                            &weight) != fomSuccess ||
            weight != 9)
            return 5;
        return 0;
    });
    ASSERT_TRUE(child.signaled) << child.err;
    recovered = 0;
    ASSERT_EQ(fomRecoverLocal(nullptr, bootFile.c_str(), nullptr, countRecovered), fomSuccess)
        << errors();
    fjmSetRecoveryDriver(nullptr);
    EXPECT_EQ(recovered, 1u);
    uint32_t fd = 0;
    ASSERT_EQ(fomGetFDID(nullptr, bootFile.c_str(), &fd, fomDBModeUpdate, nullptr), fomSuccess)
        << errors();
    EXPECT_EQ(inCatalog(), 1u);
}

// What the catalog answers about a database's images.
TEST_F(Weights, TheImageQuestions) {
    char host[fomHostSize] = "?", directory[fomJournalPathSize] = "",
         path[fomJournalPathSize] = "", name[fomCatNameSize] = "", readOnly[4] = "";
    uint32_t weight = 0;
    ASSERT_EQ(fomGetDBRepInfo(kDb, kBootPartition, host, directory, path, name, readOnly, &weight),
              fomSuccess)
        << errors();
    EXPECT_STREQ(host, fnmLocalHostName());
    EXPECT_EQ(std::string(path), dir.file("db40.fv"));
    EXPECT_EQ(std::string(directory), dir.path());
    EXPECT_STREQ(name, "weighed");
    EXPECT_STREQ(readOnly, "no");
    EXPECT_EQ(weight, 1u);

    int there = -1;
    ASSERT_EQ(fomIsDBReplInLFD(kDb, kBootPartition, &there), fomSuccess) << errors();
    EXPECT_EQ(there, 1);
    ASSERT_EQ(fomIsDBReplInLFD(kDb, kNoImage, &there), fomSuccess) << errors();
    EXPECT_EQ(there, 0);

    uint16_t partition = kBootPartition;
    EXPECT_EQ(fomNextLFDForDBRep(kDb, &partition), fomEnd);  // the only image
    partition = kNoImage;
    signalled().clear();
    EXPECT_EQ(fomNextLFDForDBRep(kDb, &partition), fomFailure);
    EXPECT_THAT(numbers(), ElementsAre(2200u));

    uint16_t tieBreaker = 99;
    ASSERT_EQ(fomGetDBTieBkrInfo(kDb, &tieBreaker), fomSuccess) << errors();
    EXPECT_EQ(tieBreaker, 0);

    // A partition's system database answers its name and weight, but not
    // its file.
    fomFileId sys = fileId("", dir.file("east.FDDB")), boot = fileId("", dir.file("east.boot"));
    uint16_t east = 0;
    ASSERT_EQ(fomNewLFD("east", &sys, nullptr, &boot, nullptr, 0, 0, &east), fomSuccess)
        << errors();
    signalled().clear();
    weight = 0;
    ASSERT_EQ(fomGetDBRepInfo(east, east, nullptr, nullptr, nullptr, name, nullptr, &weight),
              fomSuccess)
        << errors();
    EXPECT_GT(weight, 0u);
    EXPECT_EQ(fomGetDBRepInfo(east, east, host, nullptr, nullptr, nullptr, nullptr, nullptr),
              fomFailure);
    EXPECT_THAT(numbers(), ElementsAre(2201u));

    signalled().clear();
    EXPECT_EQ(fomGetDBRepInfo(kDb, kNoImage, nullptr, nullptr, nullptr, name, nullptr, &weight),
              fomFailure);
    EXPECT_THAT(numbers(), ElementsAre(2200u));
}

// The undo of a tie-breaker record: for a database without a descriptor
// in the session nothing is done and the walk goes on (to the record
// without a handler behind it); an unknown change kind fails the undo.
TEST_F(Weights, UndoOfATieBreakerRecord) {
    struct Case {
        const char *what;
        uint16_t db;
        uint16_t kind;
        std::vector<unsigned> messages;
    } cases[] = {
        {"database without a descriptor", 99, fsmTieBkrAdded, {2660u}},
        {"removal, database without a descriptor", 99, fsmTieBkrRemoved, {2660u}},
        {"unknown kind", kDb, 9, {2657u}},
    };
    ASSERT_NE(fsmGetFileDescByDB(kDb), nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fsmLogRecord tie{};
        tie.dbTieBkr.type = c.kind;
        tie.dbTieBkr.dbId = c.db;
        fsmLogRecord other{};
        fsmOMRecList second{103, &other, nullptr, nullptr};
        fsmOMRecList first{FSM_LOG_DB_TIEBKR, &tie, &second, nullptr};
        fsmRecoverLists lists{};
        lists.omList = &first;
        signalled().clear();
        EXPECT_EQ(fomFinishAbort(&lists), fomFailure);
        EXPECT_EQ(numbers(), c.messages);
    }
}

}  // namespace
