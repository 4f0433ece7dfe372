// Locks, check-out and check-in, and versions through handles, on the
// booted federation of tests/support's SystemDatabase: the argument checks
// and their order, versions made by opening for update and found again
// through the handle, default versions and check-outs with locking off;
// the locks and check-outs that meet another process's at the real
// in-process lock server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "api_fixture.h"
#include "objlocks_ls_fixture.h"
#include "objects/fom_lock.h"
#include "objects/fom_vers.h"
#include "transactions/flm_proto.h"

namespace {

using namespace objlocks;

const char *otherUser() { return "someone-else"; }

// The identifier of a handle as the object manager's.
fsmOID oidOf(const fvHandleBase &h) { return fpiOidFromId(h.id()); }

class HandleVersions : public ObjectsFixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ObjectsFixture::SetUp());
        apitest::declareClasses();
        fciSetIsSMInit(1);
    }
    void TearDown() override {
        fomSetUserNameSource(nullptr);
        ObjectsFixture::TearDown();
    }
    // A new object of the class with a virtual table, closed.
    fvId newObject() { return fpiIdFromOid(create(kSysDb, fomDefaultContainer, apitest::kTypeT)); }
};

// ---- Argument checks ------------------------------------------------------------------------

TEST_F(HandleVersions, ArgumentsAreCheckedHandleFirstThenModeAndNothingChanges) {
    const fvId id = newObject();
    const fpiHandle<fvObj> good(id);
    const fpiHandle<fvObj> bad(fvId{kSysDb, 0, 0, 0});  // a database's identifier
    const fpiHandle<fvObj> none;
    fpiHandle<fvContObj> container(fpiIdFromOid(newContainer(kSysDb, "box")));
    const struct {
        const char *what;
        std::function<int()> call;
        uint32_t refusal;
        const char *context;
    } rows[] = {
        {"lock(2)", [&] { return good.lock(fvLockMode(2)); }, 909, "fvHandle(fvObj)::lock()"},
        {"lockNoProp(2)", [&] { return good.lockNoProp(fvLockMode(2)); }, 909,
         "fvHandle(fvObj)::lockNoProp()"},
        {"lock of a bad handle with a bad mode", [&] { return bad.lock(fvLockMode(7)); }, 906,
         "fvHandle(fvObj)::lock()"},
        {"unlock of the null handle", [&] { return none.unlock(); }, 906,
         "fvHandle(fvObj)::unlock()"},
        {"unlockNoProp of a bad handle", [&] { return bad.unlockNoProp(); }, 906,
         "fvHandle(fvObj)::unlockNoProp()"},
        {"setVersStatus(3)", [&] { return good.setVersStatus(fvVersMode(3)); }, 910,
         "fvHandle(fvObj)::setVersStatus()"},
        {"setVersStatus of a bad handle", [&] { return bad.setVersStatus(fvcLinearVers); }, 906,
         "fvHandle(fvObj)::setVersStatus()"},
        {"setDefaultVers of the null handle", [&] { return none.setDefaultVers(); }, 906,
         "fvHandle(fvObj)::setDefaultVers()"},
        {"checkout(fvcNoOpen)", [&] { return good.checkout(fvcNoOpen); }, 908,
         "fvHandle(fvObj)::checkout()"},
        {"checkin of a bad handle", [&] { return bad.checkin(); }, 906,
         "fvHandle(fvObj)::checkin()"},
        {"container lockNoProp(5)", [&] { return container.lockNoProp(fvLockMode(5)); }, 909,
         "fvHandle(fvContObj)::lockNoProp()"},
        {"container unlockNoProp of the null handle",
         [&] { return fpiHandle<fvContObj>().unlockNoProp(); }, 906,
         "fvHandle(fvContObj)::unlockNoProp()"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        signalled().clear();
        EXPECT_EQ(row.call(), 0);
        ASSERT_EQ(numbers(), std::vector<uint32_t>{row.refusal}) << errors();
        EXPECT_EQ(signalled()[0].text.rfind(std::string(row.context) + ": ", 0), 0u)
            << signalled()[0].text;
    }
    // Nothing was changed or checked out.
    EXPECT_EQ(good.getVersStatus(), fvcNoVers);
    fomHandle h = closedHandle(oidOf(good));
    EXPECT_EQ(fomQueryObjChk(&h, fomChkWrite) + fomQueryObjChk(&h, fomChkRead), 0);
}

TEST_F(HandleVersions, WithLockingOffLocksSucceedWithoutAServer) {
    const fpiHandle<fvObj> object(newObject());
    fpiHandle<fvContObj> container(fpiIdFromOid(newContainer(kSysDb, "box")));
    signalled().clear();
    EXPECT_EQ(object.lock(fvcLockUpdate), 1);
    EXPECT_EQ(object.lockNoProp(fvcLockRead), 1);
    EXPECT_EQ(object.unlockNoProp(), 1);
    EXPECT_EQ(object.unlock(), 1);
    EXPECT_EQ(container.lockNoProp(fvcLockUpdate), 1);
    EXPECT_EQ(container.unlockNoProp(), 1);
    EXPECT_TRUE(signalled().empty()) << errors();
}

// ---- Versions -------------------------------------------------------------------------------

TEST_F(HandleVersions, OpeningAVersionedObjectForUpdateGivesANewVersionWhosePreviousIsTheOld) {
    const fvId v1 = newObject();
    const fpiHandle<fvObj> first(v1);
    ASSERT_EQ(first.setVersStatus(fvcLinearVers), 1) << errors();
    EXPECT_EQ(first.getVersStatus(), fvcLinearVers);

    fpiHandle<fvObj> h(v1);
    ASSERT_EQ(h.open(fvcUpdate), 1) << errors();
    const fvId v2 = h.id();
    EXPECT_FALSE(v2 == v1);
    // Linear versioning: the old version is no longer versioned.
    EXPECT_EQ(first.getVersStatus(), fvcNoVers);
    EXPECT_EQ(h.getVersStatus(), fvcLinearVers);

    fpiHandle<fvObj> previous;
    ASSERT_EQ(h.getPrevVers(previous), 1) << errors();
    EXPECT_TRUE(previous.id() == v1);
    // Through an identifier handle (opened for read for the call only) and
    // into the handle itself.
    h.close();
    fpiHandle<fvObj> again(v2);
    ASSERT_EQ(again.getPrevVers(again), 1) << errors();
    EXPECT_TRUE(again.id() == v1);
    EXPECT_EQ(again.kind(), fpiKindId);

    // A first version has none: 0, nothing signalled, the result nulled.
    signalled().clear();
    fpiHandle<fvObj> none(v2);
    EXPECT_EQ(first.getPrevVers(none), 0);
    EXPECT_TRUE(none.isNullHandle());
    EXPECT_TRUE(signalled().empty()) << errors();

    // The old version is updated in place from now on.
    fpiHandle<fvObj> old(v1);
    ASSERT_EQ(old.open(fvcUpdate), 1);
    EXPECT_TRUE(old.id() == v1);
}

TEST_F(HandleVersions, VersionStatusOfAContainerObjectIsRefused) {
    const fpiHandle<fvContObj> container(fpiIdFromOid(newContainer(kSysDb, "box")));
    signalled().clear();
    EXPECT_EQ(container.setVersStatus(fvcLinearVers), 0);
    EXPECT_TRUE(signalled().size() >= 1 && signalled().back().number == fomMsgContainerVersion)
        << errors();
    EXPECT_EQ(container.getVersStatus(), fvcNoVers);
}

TEST_F(HandleVersions, DefaultVersionIsFoundThroughTheGenealogy) {
    const fvId v1 = newObject();
    const fpiHandle<fvObj> first(v1);
    fpiHandle<fvObj> result(v1);
    signalled().clear();
    // No genealogy yet: 81, the result nulled.
    EXPECT_EQ(first.getDefaultVers(result), 0);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{81}) << errors();
    EXPECT_TRUE(result.isNullHandle());

    ASSERT_EQ(first.setDefaultVers(), 1) << errors();  // makes the genealogy
    ASSERT_EQ(first.setDefaultVers(), 1) << errors();  // finds it
    ASSERT_EQ(first.getDefaultVers(result), 1) << errors();
    EXPECT_TRUE(result.id() == v1);
    fpiHandle<fvObj> self(v1);
    ASSERT_EQ(self.getDefaultVers(self), 1) << errors();
    EXPECT_TRUE(self.id() == v1);
}

// ---- Check-out and check-in --------------------------------------------------------------------

TEST_F(HandleVersions, CheckInIsTheCheckingOutUsersOnly) {
    const fpiHandle<fvObj> object(newObject());
    ASSERT_EQ(object.checkout(fvcUpdate), 1) << errors();
    fomHandle h = closedHandle(oidOf(object));
    EXPECT_EQ(fomQueryObjChk(&h, fomChkWrite), 1);

    fomSetUserNameSource(otherUser);
    signalled().clear();
    EXPECT_EQ(object.checkin(), 0);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{fomMsgNotCheckedOut}) << errors();
    EXPECT_EQ(fomQueryObjChk(&h, fomChkWrite), 1);

    fomSetUserNameSource(nullptr);
    EXPECT_EQ(object.checkin(), 1) << errors();
    EXPECT_EQ(fomQueryObjChk(&h, fomChkWrite), 0);
}

// ---- Against another process at the lock server ------------------------------------------------

class HandleLocks : public TwoProcesses {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(TwoProcesses::SetUp());
        fciSetIsSMInit(1);
    }
    void TearDown() override {
        fomSetUserNameSource(nullptr);
        TwoProcesses::TearDown();
    }
};

TEST_F(HandleLocks, PropagatingLockThroughAHandleHoldsTheClosure) {
    // The holder locks A through its handle; B, which A reaches through a
    // lock-propagating association, is held too: a conditional lock of B
    // is refused at once and the handle's lock of B waits for the commit.
    // B lies in another container, so A's page lock alone would not hold it.
    const fsmOID a = object;
    ASSERT_NO_FATAL_FAILURE(bootAndBegin(fomDBModeUpdate));
    const fsmOID b = create(kSysDb, newContainer(kSysDb, "far").oc);
    link(a, kLockOnly, b);
    ASSERT_NO_FATAL_FAILURE(commit());
    releaseObjects();
    ASSERT_EQ(fomAbortTran(0), fomSuccess);
    ASSERT_NO_FATAL_FAILURE(startHolder([a] {
        fciSetIsSMInit(1);
        const fpiHandle<fvObj> h(fpiIdFromOid(a));
        return h.lock(fvcLockUpdate) == 1;
    }));
    ASSERT_NO_FATAL_FAILURE(beginHere());
    EXPECT_NE(fomLockConditional(&b, fomLockModeUpdate), 0);
    holder.send('G');
    const fpiHandle<fvObj> hb(fpiIdFromOid(b));
    EXPECT_EQ(hb.lockNoProp(fvcLockUpdate), 1) << errors();
    // Granted only after the holder began its commit.
    EXPECT_EQ(holder.receive(0), 'B');
    EXPECT_EQ(holder.exitStatus(), 0);
}

TEST_F(HandleLocks, ContainerLockThroughAHandleIsTheContainersLock) {
    ASSERT_NO_FATAL_FAILURE(bootAndBegin(fomDBModeUpdate));
    const fsmOID box = newContainer(kSysDb, "box");
    ASSERT_NO_FATAL_FAILURE(commit());
    releaseObjects();
    ASSERT_EQ(fomAbortTran(0), fomSuccess);
    ASSERT_NO_FATAL_FAILURE(startHolder([box] {
        fciSetIsSMInit(1);
        const fpiHandle<fvContObj> c(fpiIdFromOid(box));
        return c.lockNoProp(fvcLockUpdate) == 1;
    }));
    ASSERT_NO_FATAL_FAILURE(beginHere());
    signalled().clear();
    EXPECT_EQ(fomLockCObj2(box.db, box.oc, flmC, 0, 0), fomFailure);
    holder.send('G');
    const fpiHandle<fvContObj> c(fpiIdFromOid(box));
    EXPECT_EQ(c.lockNoProp(fvcLockUpdate), 1) << errors();
    EXPECT_EQ(holder.receive(0), 'B');
    EXPECT_EQ(holder.exitStatus(), 0);
}

TEST_F(HandleLocks, SecondUsersWriteCheckOutThroughAHandleIsRefusedWith2539) {
    const fsmOID o = object;
    ASSERT_NO_FATAL_FAILURE(startHolder([o] {
        fciSetIsSMInit(1);
        fomSetUserNameSource(holderName);
        const fpiHandle<fvObj> h(fpiIdFromOid(o));
        return h.checkout(fvcUpdate) == 1;
    }));
    ASSERT_NO_FATAL_FAILURE(beginHere());
    signalled().clear();
    const fpiHandle<fvObj> h(fpiIdFromOid(object));
    EXPECT_EQ(h.checkout(fvcUpdate), 0);
    ASSERT_FALSE(signalled().empty());
    EXPECT_EQ(signalled().back().number, uint32_t(fomMsgCheckOutLock)) << errors();
    releaseObjects();
    EXPECT_EQ(fomAbortTran(0), fomSuccess) << errors();
    holder.send('G');
    EXPECT_EQ(holder.exitStatus(), 0);
}

}  // namespace
