// A database with three images, each partition with a lock server and a
// data server of its own, with the data servers of two partitions
// stopped: one session reads it without a quorum and tries to update it,
// in either order and across its transactions. Reads without a quorum go
// on from the image left; every update is refused, and a fresh process
// later finds nothing of it committed. Once the servers are back the same
// session updates again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "error_recorder.h"
#include "images3_ls_fixture.h"
#include "objects/fom_dbavail.h"
#include "objects/fom_iter.h"

namespace {

using namespace images3;

class NonQuorum : public SharedDatabase {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SharedDatabase::SetUp());
        ASSERT_NO_FATAL_FAILURE(makeThreeImages());
        ASSERT_NO_FATAL_FAILURE(countContainers(&containers));
        ASSERT_GT(containers, 0);
        // c's image is the one left: a quorum needs two of the three.
        a.ams->kill();
        b.ams->kill();
    }

    // The number of containers of kDb, counted in a fresh process.
    void countContainers(int *count) {
        std::string err;
        const std::string file = dir.file("count");
        ASSERT_EQ(inFreshProcess(
                      fomDBModeRead,
                      [&] {
                          const int n = fomCountOCs(kDb);
                          if (n < 0) return 10;
                          FILE *out = fopen(file.c_str(), "w");
                          if (out == nullptr || fprintf(out, "%d", n) < 0) return 11;
                          return fclose(out) == 0 ? 0 : 12;
                      },
                      false, &err),
                  0)
            << err;
        FILE *in = fopen(file.c_str(), "r");
        ASSERT_NE(in, nullptr);
        ASSERT_EQ(fscanf(in, "%d", count), 1);
        fclose(in);
    }

    // After the case: the stopped data servers back, a fresh process
    // finds the database as it was, objects and containers.
    void expectUnchanged() {
        ASSERT_TRUE(a.ams->start()) << a.ams->error();
        ASSERT_TRUE(b.ams->start()) << b.ams->error();
        std::string err;
        EXPECT_EQ(readsInFreshProcess(kBefore, &err), 0) << err;
        int now = 0;
        ASSERT_NO_FATAL_FAILURE(countContainers(&now));
        EXPECT_EQ(now, containers);
    }

public:
    // The steps of a session, run in the child: 0 when done, else the
    // step's own code.

    // In the child: commits and begins the next transaction of the same
    // session, the FD open for update.
    int nextTransaction() {
        releaseObjects();
        fsmSetAllowOpenCatalogsAtCommit(1);
        if (fomCommitTran(0, 0) != fomSuccess) return 1;
        int32_t id = 0;
        uint32_t fd = 0;
        if (fomBeginTran(&id, 0, 0) != fomSuccess) return 2;
        if (fomGetFDID(nullptr, bootFile.c_str(), &fd, fomDBModeUpdate, nullptr) != fomSuccess)
            return 3;
        signalled().clear();
        return 0;
    }

    // In the child: the database is read without a quorum, every object
    // holding kBefore.
    int readWithoutQuorum() {
        if (fomEnableNonQuorumRead(kDb) != fomSuccess) return 1;
        if (fomOpenDB(kDb, fomDBModeRead) != fomSuccess) return 2;
        if (valuesAre(objects, kBefore) != 0) return 3;
        if (fomReadingNonQuorum(kDb) == 0) return 4;
        return 0;
    }

    // In the child: opening the database for update and making a container
    // in it are both refused with one of the quorum messages.
    int updateRefused() {
        signalled().clear();
        if (fomOpenDB(kDb, fomDBModeUpdate) == fomSuccess) return 1;
        if (!sawQuorumRefusal()) return 2;
        signalled().clear();
        if (fomNewOC(kDb, 0, 0, 0, "without quorum", 0) != 0) return 3;
        if (!sawQuorumRefusal()) return 4;
        signalled().clear();
        return 0;
    }

    // In the child: reading the database, not allowed without a quorum, is
    // refused for the lack of one.
    int readRefused() {
        signalled().clear();
        if (fomIsNonQuorumReadEnabled(kDb) != 0) return 1;
        if (fomOpenDB(kDb, fomDBModeRead) == fomSuccess) return 2;
        if (!sawQuorumRefusal()) return 3;
        signalled().clear();
        return 0;
    }

    // In the child: the database opened for update and every object set to
    // kAfter.
    int updateValues() {
        if (fomOpenDB(kDb, fomDBModeUpdate) != fomSuccess) return 1;
        for (const fsmOID &o : objects)
            if (!writeValue(o, kAfter)) return 2;
        return 0;
    }

    using Step = int (NonQuorum::*)();

protected:
    // In the child: runs steps (up to a null one) with the session's
    // errors recorded for them to look at. 0, or base + 10 * (the failed
    // step's place, from 1) + its own code, after printing the errors.
    int runAll(const std::vector<Step> &steps, int base = 0) {
        if (recorder_ == nullptr) recorder_ = std::make_unique<fvtest::ErrorRecorder>();
        int place = 0;
        for (const Step step : steps) {
            place++;
            if (const int rc = (this->*step)()) {
                fprintf(stderr, "%s", errors().c_str());
                return base + 10 * place + rc;
            }
        }
        return 0;
    }

    // 4646 no quorum, 4388 an update while read without one.
    static bool sawQuorumRefusal() {
        for (const auto &e : signalled())
            if (e.number == 4646 || e.number == 4388) return true;
        return false;
    }

    int containers = 0;

private:
    std::unique_ptr<fvtest::ErrorRecorder> recorder_;  // the child's
};

// Each case is the steps of one session, a fresh process's.
struct Case {
    const char *name;
    std::vector<NonQuorum::Step> steps;
};

void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

class OneSession : public NonQuorum, public ::testing::WithParamInterface<Case> {};

TEST_P(OneSession, ReadsGoOnAndUpdatesAreRefused) {
    const Case &c = GetParam();
    std::string err;
    EXPECT_EQ(inFreshProcess(
                  fomDBModeUpdate, [&] { return runAll(c.steps); }, true, &err),
              0)
        << err;
    ASSERT_NO_FATAL_FAILURE(expectUnchanged());
}

const std::vector<Case> kCases = {
    // The read's refusal in its own transaction, then in the next one.
    {"ReadThenUpdate",
     {&NonQuorum::readWithoutQuorum, &NonQuorum::updateRefused, &NonQuorum::nextTransaction,
      &NonQuorum::updateRefused}},
    {"ReadThenUpdateInTheNextTransaction",
     {&NonQuorum::readWithoutQuorum, &NonQuorum::nextTransaction, &NonQuorum::updateRefused}},
    // Reading without a quorum is allowed for one transaction only.
    {"ReadThenReadInTheNextTransaction",
     {&NonQuorum::readWithoutQuorum, &NonQuorum::nextTransaction, &NonQuorum::readRefused}},
    {"UpdateThenRead",
     {&NonQuorum::updateRefused, &NonQuorum::readWithoutQuorum, &NonQuorum::nextTransaction,
      &NonQuorum::readWithoutQuorum}},
    {"UpdateThenReadInTheNextTransaction",
     {&NonQuorum::updateRefused, &NonQuorum::nextTransaction, &NonQuorum::readWithoutQuorum}},
};

INSTANTIATE_TEST_SUITE_P(Orders, OneSession, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             return std::string(info.param.name);
                         });

// Once the data servers are back, the session that read without a quorum
// and was refused an update updates the database in its next transaction:
// a view with every image is negotiated first.
TEST_F(NonQuorum, TheSessionUpdatesOnceTheServersAreBack) {
    const std::vector<Step> before = {&NonQuorum::readWithoutQuorum, &NonQuorum::nextTransaction,
                                      &NonQuorum::updateRefused};
    const std::vector<Step> after = {&NonQuorum::nextTransaction, &NonQuorum::updateValues};
    Child session;
    ASSERT_NO_FATAL_FAILURE(startPaused(
        fomDBModeUpdate, [&] { return runAll(before); }, &session,
        [&] { return runAll(after, 50); }));
    ASSERT_TRUE(a.ams->start()) << a.ams->error();
    ASSERT_TRUE(b.ams->start()) << b.ams->error();
    session.send('G');
    EXPECT_EQ(session.exitStatus(), 0);
    std::string err;
    EXPECT_EQ(readsInFreshProcess(kAfter, &err), 0) << err;
}

}  // namespace
