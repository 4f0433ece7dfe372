// Tie-breakers of a database: setting, moving and removing one, the
// refusals, and the undo of each change by an abort and, for a process
// killed before its commit, by recovery in a new process, on the
// database with one served image of served_images_ls_fixture.h; the
// tie-breaker goes to the partitions east and west (the view entries of
// the image and the tie-breaker are kept by the data server and the lock
// servers).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "fvtest.h"
#include "messaging/fnm_diz.h"
#include "objects/fom_dbrep.h"
#include "objects/fom_lfd.h"
#include "objects/fom_tran.h"
#include "platform/fcm.h"
#include "served_images_ls_fixture.h"
#include "storage/containers/fsm_filedesc.h"
#include "transactions/fjm.h"
#include "transactions/flm.h"
#include "transactions/fsm_recover.h"

namespace {

using namespace objlocks;
using ::testing::ElementsAre;

constexpr uint16_t kDb = kServedDb;

class TieBreakers : public ServedImages {
protected:
    TieBreakers() : ServedImages("tied", "db40.fv") {}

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

    // The views of kDb the data server of its image and the lock servers
    // of east and west hold: per server the partitions of its view and
    // whether each is up ("-" for no entry). Whether an entry is synced
    // is left out: a negotiation may bring an entry up to date.
    std::string views() const {
        auto text = [](uint32_t status, const fvpViewArg &view) {
            if ((status != 0 && status != 2) || view.numAPs == 0) return std::string("-");
            std::string t;
            for (uint32_t i = 0; i < view.numAPs; i++)
                t += std::to_string(view.aps[i].lfdId) +
                     (view.aps[i].status == fvpAPUp ? "+ " : "- ");
            return t;
        };
        fvpGetViewRetval got;
        fvpInitArg(&got.view);
        const uint16_t image = fomSystemDBOf(kBootPartition);
        std::string all = "data server: ";
        all += fnmDizVpGetView(ams->host().c_str(), om->fdNumber, kDb, image, &got) == 0
                   ? text(got.status, got.view)
                   : "?";
        fvpDtorArg(&got.view);
        for (const Partition *p : {&east, &west}) {
            all += "; " + p->name + ": ";
            const flmConnResult c = flmInitConn(p->lockHost.c_str());
            if (c.status != flmRcOK) {
                all += "?";
                continue;
            }
            int status = 0;
            fvpGetViewRetval held = flmVpGetView(om->fdNumber, kDb, p->id, c.conn, &status);
            all += status == 0 ? text(held.status, held.view) : "?";
            fvpDtorArg(&held.view);
            flmCloseConn(c.conn);
        }
        return all;
    }

    // A new process with a session of its own opens the federation with
    // recovery: its exit status is the number of transactions recovered
    // (100 when the recovery failed). Its session ends as a process's
    // ends, so the journals it rolled back leave the directory. This
    // process's transaction, if any, stays open.
    fvtest::ChildResult recoverInNewProcess() {
        const std::string boot = bootFile;
        const fvtest::ChildResult child = fvtest::runInChild([&] {
            fomSessionInitParamData parameters = {64, 0};
            fcmSession *fresh = fcmSessionCreate(fcmComponentFom, &parameters,
                                                 fcmComponentParamEnd);
            if (fresh == nullptr) _exit(101);
            fcmSessionCurrentSet(fresh);
            fomLock();
            fsmLock();
            fsmSetLockReqCtrl(30);
            static int count = 0;
            int32_t id = 0;
            if (fomBeginTran(&id, 0, 0) != fomSuccess ||
                fomRecoverLocal(nullptr, boot.c_str(), nullptr, [](uint32_t, int state) {
                    count += state != 0 ? 1 : 0;
                }) != fomSuccess) {
                fprintf(stderr, "recovery:\n%s", errors().c_str());
                _exit(100);
            }
            releaseObjects();
            fomAbortTran(0);
            fcmSessionCurrentSet(fcmSessionInitialGet());
            fcmSessionDestroy(fresh);
            _exit(count);
        });
        return child;
    }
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

// A process killed before its commit after changing the tie-breaker or
// the image's weight leaves a transaction that reached the tie-breaker's
// partitions, with a copy of its journal in each. A new process's open
// with recovery rolls it back once; catalog, descriptor and the view
// tables of the data server and the partitions' lock servers are as they
// were, and a later recovery finds nothing left.
TEST_F(TieBreakers, AChangeKilledBeforeItsCommitIsRolledBackByANewProcess) {
    struct Case {
        const char *what;
        bool eastFirst;  // the tie-breaker in east, committed, before the change
        std::function<fomResult()> change;
    } cases[] = {
        {"set", false, [&] { return setTo(east); }},
        {"moved", true, [&] { return setTo(west); }},
        {"removed", true, [] { return fomDeleteDBTieBkr(kDb); }},
        {"weight", true, [] { return fomSetDBRepWeight(kDb, kBootPartition, 7); }},
    };
    fjmSetRecoveryDriver(fomRecoverManyLogs);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.eastFirst != (inCatalog() == east.id)) {
            ASSERT_EQ(c.eastFirst ? setTo(east) : fomDeleteDBTieBkr(kDb), fomSuccess) << errors();
            ASSERT_NO_FATAL_FAILURE(commitHere());
        }
        const int before = inCatalog();
        const std::string viewsBefore = views();
        // The killed process inherits this one's session: this one leaves
        // the database's file closed, so that no handle at the data server
        // is shared with it.
        releaseObjects();
        ASSERT_EQ(fomAbortTran(0), fomSuccess) << errors();
        ASSERT_NO_FATAL_FAILURE(beginHere());
        const fvtest::ChildResult child = killedBeforeCommit([&](uint32_t) {
            if (fomOpenDB(kDb, fomDBModeRead) != fomSuccess) return 4;
            return c.change() == fomSuccess ? 0 : 5;
        });
        ASSERT_TRUE(child.signaled) << fvtest::describeChildEnd(child) << child.err;
        const fvtest::ChildResult recovery = recoverInNewProcess();
        EXPECT_TRUE(recovery.exited && recovery.exitStatus == 1)
            << fvtest::describeChildEnd(recovery) << recovery.err;
        ASSERT_NO_FATAL_FAILURE(beginHere());
        ASSERT_EQ(fomOpenDB(kDb, fomDBModeRead), fomSuccess) << errors();
        EXPECT_EQ(inCatalog(), before) << errors();
        EXPECT_EQ(inDescriptor(), before);
        uint32_t weight = 0;
        ASSERT_EQ(fomGetDBRepInfo(kDb, kBootPartition, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  &weight),
                  fomSuccess)
            << errors();
        EXPECT_EQ(weight, 1u);
        EXPECT_EQ(views(), viewsBefore);
        const fvtest::ChildResult again = recoverInNewProcess();
        EXPECT_TRUE(again.exited && again.exitStatus == 0)
            << fvtest::describeChildEnd(again) << again.err;
    }
    fjmSetRecoveryDriver(nullptr);
}

}  // namespace
