// The XA interface driven as a transaction manager drives it (tests/
// support's XaDriver) on a booted federated database with a journal: the
// external text of identifiers, the switch, the branch protocol and its
// refusals, read-only and one-phase branches, and prepared branches that
// outlive a killed process and are finished by another.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "api/c/fci_init.h"
#include "error_recorder.h"
#include "fv.h"
#include "fvtest.h"
#include "objects/fom_boot.h"
#include "objects/fom_oc.h"
#include "sysdb_fixture.h"
#include "transactions/fjm.h"
#include "xa_driver.h"

namespace {

using fvtest::makeXid;
using fvtest::xidText;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// ---- Identifiers -----------------------------------------------------------------------------

TEST(XAIdentifiers, TheExternalTextAndBack) {
    fvtest::ErrorRecorder recorder;
    const struct {
        XID xid;
        const char *text;
    } cases[] = {
        {makeXid(7, {0x01, 0x02}, {0xFF}), "7:0102:FF"},   {makeXid(7, {0x01, 0x02}, {}), "7:0102"},
        {makeXid(7, {}, {0xAB, 0x0C}), "7::AB0C"},         {makeXid(0, {}, {}), "0:"},
        {makeXid(-3, {0x00, 0x9F}, {0x10}), "-3:009F:10"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.text);
        EXPECT_EQ(xidText(k.xid), k.text);
        fpiXAExternalId external;
        copy_xid(reinterpret_cast<fvExternalTransId *>(&external), &k.xid);
        EXPECT_EQ(external.type, fpiExternalIdXA);
        XID back;
        copy_xid(&back, reinterpret_cast<const fvExternalTransId *>(&external));
        EXPECT_TRUE(is_same_xid(&back, &k.xid)) << back.formatID;
    }
    EXPECT_THAT(recorder.numbers(), IsEmpty());

    // Texts that are no identifier, and other kinds, give the null one.
    for (const char *bad : {"", "x:01", "7", "7:0", "7:0G", "7:01:02:03"}) {
        SCOPED_TRACE(bad);
        fpiXAExternalId external{};
        external.type = fpiExternalIdXA;
        snprintf(external.text, sizeof external.text, "%s", bad);
        XID back = makeXid(1, {1}, {});
        copy_xid(&back, reinterpret_cast<const fvExternalTransId *>(&external));
        EXPECT_EQ(back.formatID, -1);
    }
    fpiXAExternalId other{};
    other.type = 7;
    snprintf(other.text, sizeof other.text, "7:0102");
    XID back = makeXid(1, {1}, {});
    copy_xid(&back, reinterpret_cast<const fvExternalTransId *>(&other));
    EXPECT_EQ(back.formatID, -1);

    // The longest identifiers with a long formatID lose their last bytes,
    // whole, with warning 393.
    const std::vector<unsigned char> full(64, 0xEE);
    const XID longest = makeXid(-2147483647L - 1, full, full);
    const std::string text = xidText(longest);
    EXPECT_THAT(recorder.numbers(), ElementsAre(393u));
    EXPECT_EQ(recorder.entries()[0].level, fvErrorLevelWarning);
    EXPECT_LT(text.size(), size_t(fpiExternalIdTextSize));
    EXPECT_EQ((text.size() - std::string("-2147483648:").size() - 1) % 2, 0u);  // whole bytes

    // Lengths XA does not allow.
    XID tooLong = makeXid(7, {1}, {});
    tooLong.gtrid_length = 65;
    XID negative = makeXid(7, {1}, {});
    negative.bqual_length = -1;
    EXPECT_FALSE(fpiIsValidXID(&tooLong));
    EXPECT_FALSE(fpiIsValidXID(&negative));
    EXPECT_TRUE(fpiIsValidXID(&cases[0].xid));
}

// ---- The branch protocol ---------------------------------------------------------------------

class XA : public SystemDatabase {
protected:
    XA() { journal = true; }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SystemDatabase::SetUp());
        fciSetIsSMInit(1);
        fjmSetRecoveryDriver(fomRecoverManyLogs);
        releaseObjects();
        fsmSetAllowOpenCatalogsAtCommit(1);
        ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
        ASSERT_EQ(fomResetBoot(), fomSuccess) << errors();
        signalled().clear();
    }
    void TearDown() override {
        fjmSetRecoveryDriver(nullptr);
        SystemDatabase::TearDown();
    }
    std::vector<uint32_t> numbers() const {
        std::vector<uint32_t> n;
        for (const auto &s : signalled()) n.push_back(s.number);
        return n;
    }
    xa_switch_t *bind(fvTrans &t) {
        return fv_xa_init(t, bootFile.c_str(), fvcUpdate, fvcKeepLockWait, fvcIndexAtCommit,
                          fvcClearHandles);
    }
    // The work of a branch: the federation opened, and a container of the
    // name made (none: the federation only read).
    bool work(const char *name) {
        uint32_t fd = 0;
        const uint8_t mode = name != nullptr ? fomDBModeUpdate : fomDBModeRead;
        if (fomGetFDID(nullptr, bootFile.c_str(), &fd, mode, nullptr) != fomSuccess) return false;
        fsmSetAllowOpenCatalogsAtCommit(1);
        if (name == nullptr) return true;
        const bool made = fomNewOC(kSysDb, 0, 0, 0, name, 0) != 0;
        releaseObjects();
        return made;
    }
    // Whether a container of the name is there, in a transaction of its own.
    bool containerExists(const char *name) {
        int32_t id = 0;
        uint32_t fd = 0;
        EXPECT_EQ(fomBeginTran(&id, 0, 0), fomSuccess) << errors();
        EXPECT_EQ(fomGetFDID(nullptr, bootFile.c_str(), &fd, fomDBModeRead, nullptr), fomSuccess)
            << errors();
        uint16_t oc = 0;
        fomClearSignalErr();
        const bool found = fomOCLookupByName(kSysDb, name, &oc) == fomSuccess && oc != 0;
        fomSetSignalErr();
        releaseObjects();
        fsmSetAllowOpenCatalogsAtCommit(1);
        EXPECT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
        fomResetBoot();
        return found;
    }
    // A child that runs a branch of the identifier through prepare, making
    // the container name, and is then killed.
    fvtest::ChildResult dieprepared(const XID &xid, const char *name) {
        return fvtest::runInChild([&] {
            fvTrans t;
            fvtest::XaDriver tm(bind(t), 1);
            if (tm.open() != XA_OK || tm.start(xid) != XA_OK) _exit(3);
            if (!work(name)) _exit(4);
            if (tm.end(xid) != XA_OK) _exit(5);
            if (tm.prepare(xid) != XA_OK) _exit(6);
            kill(getpid(), SIGKILL);
            _exit(7);
        });
    }
};

TEST_F(XA, TheSwitch) {
    fvTrans t;
    xa_switch_t *sw = bind(t);
    ASSERT_EQ(sw, &fvvXAswitch);
    char name[RMNAMESZ] = "Ferravantis/DB";
    EXPECT_EQ(memcmp(sw->name, name, RMNAMESZ), 0);
    EXPECT_EQ(sw->flags, TMNOMIGRATE);
    EXPECT_EQ(sw->version, 0);
    EXPECT_EQ(sw->xa_open_entry, fv_xa_open);
    EXPECT_EQ(sw->xa_close_entry, fv_xa_close);
    EXPECT_EQ(sw->xa_start_entry, fv_xa_start);
    EXPECT_EQ(sw->xa_end_entry, fv_xa_end);
    EXPECT_EQ(sw->xa_rollback_entry, fv_xa_rollback);
    EXPECT_EQ(sw->xa_prepare_entry, fv_xa_prepare);
    EXPECT_EQ(sw->xa_commit_entry, fv_xa_commit);
    EXPECT_EQ(sw->xa_recover_entry, fv_xa_recover);
    EXPECT_EQ(sw->xa_forget_entry, fv_xa_forget);
    EXPECT_EQ(sw->xa_complete_entry, fv_xa_complete);
}

TEST_F(XA, WithoutInitTheCallsAreOutOfOrder) {
    // A session of its own, never bound.
    fvContext other(50, 300);
    fcmSession *mine = fcmSessionCurrentGetFunction();
    fvContext::setCurrentShared(&other);
    {
        fvtest::ErrorRecorder recorder;
        fvtest::XaDriver tm(&fvvXAswitch, 1);
        const XID xid = makeXid(7, {1}, {});
        EXPECT_EQ(tm.open(), XA_OK);
        EXPECT_EQ(tm.start(xid), XAER_PROTO);
        EXPECT_EQ(tm.end(xid), XAER_PROTO);
        EXPECT_EQ(tm.prepare(xid), XAER_PROTO);
        EXPECT_EQ(tm.commit(xid), XAER_PROTO);
        EXPECT_EQ(tm.rollback(xid), XAER_PROTO);
        int code = 0;
        tm.recover(1, TMSTARTRSCAN, &code);
        EXPECT_EQ(code, XAER_PROTO);
        EXPECT_EQ(tm.close(), XA_OK);
        // 391 for start, rollback and recover.
        EXPECT_THAT(recorder.numbers(), ElementsAre(391u, 391u, 391u));
    }
    fcmSessionCurrentSetShared(mine);
}

TEST_F(XA, ABranchThroughTwoPhasesAndTheCallsOutOfOrder) {
    fvTrans t;
    fvtest::XaDriver tm(bind(t), 1);
    const XID x1 = makeXid(7, {0x01, 0x02}, {0xFF}), x2 = makeXid(7, {0x03}, {});
    ASSERT_EQ(tm.open(), XA_OK);
    EXPECT_EQ(tm.forget(x1), XAER_PROTO);
    EXPECT_EQ(tm.complete(), XAER_PROTO);
    EXPECT_EQ(tm.end(x1), XAER_NOTA);
    EXPECT_EQ(tm.prepare(x1), XAER_NOTA);

    // Identifiers of lengths XA does not allow change nothing.
    XID bad = x1;
    bad.gtrid_length = 65;
    EXPECT_EQ(tm.start(bad), XAER_INVAL);
    bad = x1;
    bad.bqual_length = -1;
    EXPECT_EQ(tm.start(bad), XAER_INVAL);
    EXPECT_FALSE(t.isActive());

    ASSERT_EQ(tm.start(x1), XA_OK) << errors();
    EXPECT_TRUE(t.isActive());
    EXPECT_EQ(t.global, 1);
    EXPECT_EQ(tm.start(x2), XAER_PROTO);
    EXPECT_EQ(tm.close(), XAER_PROTO);
    EXPECT_EQ(tm.forget(x1), XAER_PROTO);
    EXPECT_EQ(tm.end(x2), XAER_NOTA);
    EXPECT_EQ(tm.prepare(x1), XAER_PROTO);  // still active
    ASSERT_TRUE(work("two-phase")) << errors();
    EXPECT_EQ(t.commit(), 0);  // the manager's: refused (15)
    EXPECT_THAT(numbers(), ElementsAre(15u));
    signalled().clear();
    ASSERT_EQ(tm.end(x1), XA_OK);
    EXPECT_EQ(tm.start(x1), XAER_DUPID);
    EXPECT_EQ(tm.prepare(x1, TMONEPHASE), XAER_INVAL);
    ASSERT_EQ(tm.prepare(x1), XA_OK) << errors();
    EXPECT_EQ(tm.rollback(x2), XAER_NOTA);  // not ours, and no journal holds it
    ASSERT_EQ(tm.commit(x1), XA_OK) << errors();
    EXPECT_FALSE(t.isActive());
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
    fomResetBoot();
    EXPECT_TRUE(containerExists("two-phase"));

    // A commit of an identifier that is not the session's: no prepared
    // journal holds it.
    EXPECT_EQ(tm.commit(makeXid(9, {9}, {9})), XAER_NOTA);
    EXPECT_EQ(tm.close(), XA_OK);
    EXPECT_EQ(tm.start(x2), XAER_PROTO);  // closed
    EXPECT_EQ(tm.open(), XA_OK);
}

TEST_F(XA, ReadOnlyOnePhaseAndRolledBackBranches) {
    fvTrans t;
    fvtest::XaDriver tm(bind(t), 1);
    ASSERT_EQ(tm.open(), XA_OK);

    // Only read: prepare commits it.
    const XID reader = makeXid(1, {0x10}, {0x01});
    ASSERT_EQ(tm.start(reader), XA_OK) << errors();
    ASSERT_TRUE(work(nullptr)) << errors();
    ASSERT_EQ(tm.end(reader), XA_OK);
    EXPECT_EQ(tm.prepare(reader), XA_RDONLY) << errors();
    EXPECT_FALSE(t.isActive());
    fomResetBoot();

    // One phase.
    const XID single = makeXid(1, {0x11}, {0x01});
    ASSERT_EQ(tm.start(single), XA_OK) << errors();
    ASSERT_TRUE(work("one-phase")) << errors();
    ASSERT_EQ(tm.end(single), XA_OK);
    EXPECT_EQ(tm.commit(single, TMONEPHASE), XA_OK) << errors();
    fomResetBoot();

    // Rolled back after its end; a suspended branch resumed first.
    const XID undone = makeXid(1, {0x12}, {0x01});
    ASSERT_EQ(tm.start(undone), XA_OK) << errors();
    ASSERT_TRUE(work("rolled-back")) << errors();
    ASSERT_EQ(tm.end(undone, TMSUSPEND), XA_OK);
    EXPECT_EQ(tm.start(makeXid(1, {0x13}, {})), XAER_PROTO);  // one is suspended
    ASSERT_EQ(tm.start(undone, TMRESUME), XA_OK);
    ASSERT_EQ(tm.end(undone), XA_OK);
    EXPECT_EQ(tm.rollback(undone), XA_OK) << errors();
    EXPECT_FALSE(t.isActive());
    fomResetBoot();

    EXPECT_TRUE(containerExists("one-phase"));
    EXPECT_FALSE(containerExists("rolled-back"));
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
}

TEST_F(XA, PreparedBranchesOutliveTheirProcessAndAreFinishedFromAnother) {
    const XID a = makeXid(7, {0x01, 0x02}, {0xFF}), b = makeXid(7, {0x01, 0x03}, {});
    for (const auto &branch : {std::make_pair(a, "branch-a"), std::make_pair(b, "branch-b")}) {
        const fvtest::ChildResult child = dieprepared(branch.first, branch.second);
        ASSERT_TRUE(child.signaled) << fvtest::describeChildEnd(child) << child.err;
    }

    fvTrans t;
    fvtest::XaDriver tm(bind(t), 1);
    ASSERT_EQ(tm.open(), XA_OK);
    // The scan in steps of one: each call goes on where the last stopped.
    int code = 0;
    const std::vector<XID> first = tm.recover(1, TMSTARTRSCAN, &code);
    ASSERT_EQ(code, 1) << errors();
    const std::vector<XID> second = tm.recover(1, TMNOFLAGS, &code);
    ASSERT_EQ(code, 1) << errors();
    tm.recover(1, TMNOFLAGS, &code);
    EXPECT_EQ(code, 0);
    EXPECT_THAT((std::vector<std::string>{xidText(first[0]), xidText(second[0])}),
                UnorderedElementsAre("7:0102:FF", "7:0103"));
    // Without a scan in progress: XAER_INVAL, or 0 when it is ended.
    tm.recover(1, TMNOFLAGS, &code);
    EXPECT_EQ(code, XAER_INVAL);
    tm.recover(0, TMENDRSCAN, &code);
    EXPECT_EQ(code, 0);
    tm.recover(-1, TMSTARTRSCAN, &code);
    EXPECT_EQ(code, XAER_INVAL);

    // One committed, the other rolled back, from this process.
    EXPECT_EQ(tm.commit(a), XA_OK) << errors();
    EXPECT_EQ(tm.rollback(b), XA_OK) << errors();
    EXPECT_THAT(tm.recoverAll(), IsEmpty()) << errors();
    EXPECT_EQ(tm.commit(a), XAER_NOTA);
    EXPECT_TRUE(containerExists("branch-a"));
    EXPECT_FALSE(containerExists("branch-b"));
}

}  // namespace
