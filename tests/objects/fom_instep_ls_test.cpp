// A database with images in three partitions, each partition with a lock
// server and a data server of its own (which can lose its power: its
// writes not yet synced are dropped): after a data server or a client dies
// in the middle of a commit, the images the views call in step hold every
// acknowledged commit and no partial one, read through the quorum and each
// read alone; and reads go on whenever a quorum holds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <string>

#include "images3_ls_fixture.h"
#include "objects/fom_dbavail.h"

namespace {

using namespace images3;

class InStep : public SharedDatabase {
protected:
    InStep() { powerLossServers = true; }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SharedDatabase::SetUp());
        ASSERT_NO_FATAL_FAILURE(makeShared());
        ASSERT_EQ(addImage(b), fomSuccess) << errors();
        ASSERT_NO_FATAL_FAILURE(commitHere());
        ASSERT_EQ(addImage(c), fomSuccess) << errors();
        ASSERT_NO_FATAL_FAILURE(commitOnly());
    }

    // In a fresh process, an update transaction negotiates a view of
    // every image that answers: stale ones are brought in step.
    int negotiateInFreshProcess(std::string *err) {
        return inFreshProcess(
            fomDBModeUpdate,
            [] {
                if (fomOpenDB(kDb, fomDBModeUpdate) != fomSuccess) return 10;
                if (fomNegotiateDBView(kDb, fomDBModeUpdate) != fomSuccess) return 11;
                return 0;
            },
            true, err);
    }

    // p's image read alone: the other data servers are stopped and a fresh
    // process reads without a quorum; every object must hold value (0),
    // else the failing step. The servers are started again.
    int readAlone(Partition &p, int32_t value, std::string *err) {
        for (Partition &other : parts)
            if (&other != &p) other.ams->kill();
        const std::array<fsmOID, 3> o = objects;
        const int status = inFreshProcess(
            fomDBModeRead,
            [&] {
                if (fomEnableNonQuorumRead(kDb) != fomSuccess) return 10;
                if (fomOpenDB(kDb, fomDBModeRead) != fomSuccess) return 11;
                if (fomReadingNonQuorum(kDb) == 0) return 12;
                if (const int bad = valuesAre(o, value)) return 20 + bad;
                return 0;
            },
            false, err);
        for (Partition &other : parts)
            if (&other != &p && !other.ams->start()) ADD_FAILURE() << other.ams->error();
        return status;
    }

    // A read as an application makes it after a crash: a fresh process
    // with its journal on opens the federation through boot with recovery
    // and reads every object in a read transaction. 0 when every object
    // holds value, else the failing step.
    int readWithRecovery(const std::string &boot, int32_t value, std::string *err) {
        const std::array<fsmOID, 3> o = objects;
        const fvtest::ChildResult child = fvtest::runInChild([&] {
            fcmSessionCurrentSet(fcmSessionCreate(fcmComponentParamEnd));
            if (dbtest::startStorage(pageSize, initialBuffers, maxBuffers, true) != fsmOK) _exit(3);
            ws = fsmGetWS();
            om = fomGetWS();
            fomLock();
            fsmLock();
            fsmSetLockReqCtrl(30);
            int32_t id = 0;
            uint32_t fd = 0;
            if (fomRecoverLocal(nullptr, boot.c_str(), nullptr, nullptr) != fomSuccess) failStep(4);
            if (fomBeginTran(&id, 0, 0) != fomSuccess) failStep(5);
            if (fomGetFDID(nullptr, boot.c_str(), &fd, fomDBModeRead, nullptr) != fomSuccess)
                failStep(6);
            if (fomOpenDB(kDb, fomDBModeRead) != fomSuccess) failStep(10);
            if (const int bad = valuesAre(o, value)) failStep(20 + bad);
            releaseObjects();
            _exit(fomAbortTran(0) == fomSuccess ? 0 : 7);
        });
        *err = child.err;
        return child.exited ? child.exitStatus : -1;
    }

    // A fresh process sets every object to value and commits; p's data
    // server loses its power at the commit's first sync. Its exit status.
    int commitWhilePowerLost(int32_t value, Partition &p, std::string *err) {
        const std::array<fsmOID, 3> o = objects;
        Child writer;
        const std::string log = dir.file("writer.err");
        startPaused(
            fomDBModeUpdate,
            [&] {
                if (freopen(log.c_str(), "w", stderr) == nullptr) return 9;
                if (fomOpenDB(kDb, fomDBModeUpdate) != fomSuccess) return 10;
                for (size_t i = 0; i < o.size(); i++)
                    if (!writeValue(o[i], value)) return 11 + int(i);
                return 0;
            },
            &writer);
        p.ams->losePowerAtNextSync();
        writer.send('G');
        const int status = writer.exitStatus();
        std::ifstream in(log);
        err->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        EXPECT_TRUE(p.ams->waitKilled(30)) << "the data server did not lose its power";
        return status;
    }
};

// b's data server loses its power in the middle of a commit, which is
// acknowledged on a's and c's images. Once b's server is back and a view
// of the three images is negotiated, b's image read alone holds the
// commit: b's writes that were never synced are not taken as in step.
TEST_F(InStep, AnImageThatLostUnsyncedWritesIsBroughtInStep) {
    std::string err;
    ASSERT_EQ(commitWhilePowerLost(kAfter, b, &err), 0) << err;
    ASSERT_TRUE(b.ams->start()) << b.ams->error();
    ASSERT_EQ(negotiateInFreshProcess(&err), 0) << err;
    EXPECT_EQ(readsInFreshProcess(kAfter, &err), 0) << err;
    EXPECT_EQ(readAlone(b, kAfter, &err), 0) << err;
}

// A data server killed in the middle of a commit and started again: a read
// that recovers first finds the commit, read after read, before any update
// negotiates a view with the image back. Then, with one partition's
// servers down, reads booted from the federation and from each partition
// left go on: a read records no partition in a journal it does not have.
TEST_F(InStep, ReadsGoOnWhileAQuorumHolds) {
    std::string err;
    const std::array<fsmOID, 3> o = objects;
    Child writer;
    ASSERT_NO_FATAL_FAILURE(startPaused(
        fomDBModeUpdate,
        [&] {
            if (fomOpenDB(kDb, fomDBModeUpdate) != fomSuccess) return 10;
            for (size_t i = 0; i < o.size(); i++)
                if (!writeValue(o[i], kAfter)) return 11 + int(i);
            return 0;
        },
        &writer));
    b.ams->kill();
    writer.send('G');
    ASSERT_EQ(writer.exitStatus(), 0);
    ASSERT_TRUE(b.ams->start()) << b.ams->error();
    for (int i = 0; i < 2; i++) EXPECT_EQ(readWithRecovery(bootFile, kAfter, &err), 0) << err;

    killServers(b);
    for (const std::string &boot : {bootFile, dir.file("a.boot"), dir.file("c.boot")})
        EXPECT_EQ(readWithRecovery(boot, kAfter, &err), 0) << boot << "\n" << err;
}

}  // namespace
