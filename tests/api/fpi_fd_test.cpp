// Federation handles on a booted federated database (tests/support's
// SystemDatabase): opening by boot file into the session, the probes that
// never signal, the checks that refuse before anything changes, closing
// with the session's handles kept as identifiers, opening with recovery
// and the prepared-transaction callback, and deleting the federation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "api_fixture.h"
#include "fvtest.h"
#include "sysdb_fixture.h"
#include "objects/fom_oc.h"
#include "transactions/fjm.h"
#include "transactions/fsm_log.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr uint16_t kFDNumber = 1;  // the number the fixture's boot file gives

// Base fixture for the tests below. It keeps the session pointer that tests use to look behind the
// handles, at fdHandle, gcDBHandle and hanStack, and it reduces the signalled errors to their
// numbers.
class Federation : public SystemDatabase {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SystemDatabase::SetUp());
        apitest::declareClasses();
        session = fpiSessionDataGetFunction();
        ASSERT_NE(session, nullptr);
    }
    void TearDown() override {
        // ProbesAnswerWithoutSignalling turns this static flag on and leaves it on. Clearing it
        // here, ahead of the base teardown, keeps the later tests of the same process from running
        // with exceptions enabled.
        fvException::_enabled = 0;
        SystemDatabase::TearDown();
    }
    // Numbers come in the order of signalling, repeats included, so ElementsAre(30, 30) checks
    // both the count and the sequence. An earlier signal stays in the list until a test calls
    // signalled().clear().
    std::vector<uint32_t> numbers() const {
        std::vector<uint32_t> n;
        for (const auto &s : signalled()) n.push_back(s.number);
        return n;
    }
    // A container of the system database holding one TObj, open.
    apitest::TObj *newObject(int32_t value) {
        // Each call makes a container of its own. The checks in this helper are EXPECT rather than
        // ASSERT because a fatal assertion can't be used in a function that returns a value; the
        // caller must test the result for null.
        const uint16_t oc = uint16_t(fomNewOC(kSysDb, 0, 0, 0, nullptr, 0));
        EXPECT_NE(oc, 0) << errors();
        fomHandle near{};
        near.kind = fomHandleClosed;
        // Only the database and the container are filled in; page and slot stay 0, so the closed
        // handle names the new container as the place for the object and no particular neighbour.
        near.oid = fsmOID{kSysDb, oc, 0, 0};
        fomHandle h{};
        EXPECT_EQ(fomNewObj(apitest::kTypeT, &near, &h, 0, 0, 0, nullptr), fomSuccess) << errors();
        auto *object = static_cast<apitest::TObj *>(h.data);
        if (object != nullptr) object->value = value;
        return object;
    }

    fpiSessionData *session = nullptr;
};

TEST_F(Federation, OpeningByBootFileMakesItTheSessionsFederation) {
    // Undo what the fixture's own boot has set up. Without these two resets the later checks that
    // gcDBHandle is 1 and fciGetIsSMInit() is 1 could pass even if open() did neither.
    session->gcDBHandle.nullify();
    fciSetIsSMInit(0);
    fpiHandle<fvFDObj> fd;
    ASSERT_EQ(fd.open(bootFile.c_str(), fvcUpdate), 1) << errors();
    EXPECT_THAT(numbers(), IsEmpty());
    EXPECT_EQ(fd.number(), kFDNumber);
    EXPECT_TRUE(fd.isValidFD());
    EXPECT_EQ(session->fdHandle.h.oid.db, kFDNumber);
    EXPECT_EQ(session->gcDBHandle.h.oid.db, 1);
    EXPECT_EQ(fciGetIsSMInit(), 1);
    EXPECT_EQ(fd.openMode(), fvcUpdate);
    EXPECT_EQ(fd.pageSize(), pageSize);
    EXPECT_EQ(fd.isValid(), 1);
    ASSERT_NE(fd.name(), nullptr);
    EXPECT_STREQ(fd.name(), "catalogtest");
    EXPECT_EQ(fd.typeN(), 1003u);

    // The sentinel stands for the session's federation; other pointers are
    // refused and change nothing.
    fpiHandle<fvFDObj> fromSentinel(fpiDummyFDPtr);
    EXPECT_EQ(fromSentinel.number(), kFDNumber);
    fpiRef<fvFDObj> ref(fpiDummyFDPtr);
    EXPECT_EQ(ref.id.db, kFDNumber);
    // The address of a local gives a pointer that is neither null nor the sentinel. Assigning it
    // is refused and leaves number 1 in place; constructing from it is refused too, but the new
    // handle has nothing to keep and reads 0. Each refusal signals 30.
    int stackWord = 0;
    fromSentinel = reinterpret_cast<const fvFDObj *>(&stackWord);
    EXPECT_EQ(fromSentinel.number(), kFDNumber);
    fpiHandle<fvFDObj> fromOther(reinterpret_cast<const fvFDObj *>(&stackWord));
    EXPECT_EQ(fromOther.number(), 0u);
    // Null is not one of the refused pointers: it empties the handle, from 1 to 0, and signals
    // nothing. That is why only two errors are expected below for three assignments and
    // constructions.
    fromSentinel = static_cast<const fvFDObj *>(nullptr);
    EXPECT_EQ(fromSentinel.number(), 0u);
    EXPECT_THAT(numbers(), ElementsAre(30, 30));

    // The lock-server host of the boot file; only for the session's
    // federation.
    ASSERT_NE(fd.lockServerName(), nullptr);
    EXPECT_STREQ(fd.lockServerName(), kLockHost);
    // Drop the two 30s so that the match below sees only what lockServerName() signals.
    signalled().clear();
    fpiHandle<fvFDObj> other;
    // setNumber() gives the handle the number 2 without opening anything, so it is non-null yet
    // differs from the session's federation.
    other.setNumber(kFDNumber + 1);
    EXPECT_EQ(other.lockServerName(), nullptr);
    EXPECT_THAT(numbers(), ElementsAre(23));
}

TEST_F(Federation, ProbesAnswerWithoutSignalling) {
    fpiHandle<fvFDObj> fd;
    EXPECT_EQ(fd.exist(""), 0);
    EXPECT_EQ(fd.exist(nullptr), 0);
    EXPECT_EQ(fd.exist(dir.file("nothing.boot").c_str()), 0);
    EXPECT_EQ(fd.isValid(), 0);
    // Only probed: the handle stays null.
    EXPECT_EQ(fd.exist(bootFile.c_str()), 1);
    EXPECT_EQ(fd.number(), 0u);
    // With a mode it is also opened.
    EXPECT_EQ(fd.exist(bootFile.c_str(), fvcRead), 1);
    EXPECT_EQ(fd.number(), kFDNumber);
    // Another number is not the session's federation.
    fpiHandle<fvFDObj> other;
    other.setNumber(kFDNumber + 1);
    EXPECT_EQ(other.isValid(), 0);
    // Nothing has cleared the list since the test began, so this one check covers all the probes
    // above, the failed and the successful ones alike.
    EXPECT_THAT(numbers(), IsEmpty());
    // Exceptions enabled: still nothing raised.
    fvException::_enabled = 1;
    EXPECT_NO_THROW(EXPECT_EQ(fd.exist(dir.file("nothing.boot").c_str(), fvcUpdate), 0));
    EXPECT_NO_THROW(EXPECT_EQ(other.isValid(), 0));
}

TEST_F(Federation, InvalidHandlesAndModesAreRefusedBeforeAnyChange) {
    fpiHandle<fvFDObj> opened;
    ASSERT_EQ(opened.open(bootFile.c_str(), fvcRead), 1) << errors();
    fpiHandle<fvFDObj> null;
    // One refused call and the single error number it must signal. The calls share the handles
    // opened and null, so a call that changed either would show in later cases or in the checks
    // after the loop.
    struct Case {
        const char *what;
        std::function<int()> call;
        uint32_t number;
    };
    // The order of the checks is tested as well: lock mode 5 on a null handle gives 23, while the
    // same mode on an open handle gives 909, so the handle is examined before the mode.
    const std::vector<Case> cases = {
        {"open mode 10", [&] { return opened.open(bootFile.c_str(), fvMode(10)); }, 908},
        {"lock of a null handle, bad mode", [&] { return null.lock(fvLockMode(5)); }, 23},
        {"lock mode 5", [&] { return opened.lock(fvLockMode(5)); }, 909},
        {"unlock of a null handle", [&] { return null.unlock(); }, 23},
        {"update of a null handle", [&] { return null.update(); }, 23},
        {"close of a null handle", [&] { return null.close(); }, 23},
    };
    for (const Case &c : cases) {
        signalled().clear();
        EXPECT_EQ(c.call(), 0) << c.what;
        EXPECT_THAT(numbers(), ElementsAre(c.number)) << c.what;
        EXPECT_EQ(signalled()[0].level, fvErrorLevelError) << c.what;
    }
    // The refused open left the handle and the session as they were.
    EXPECT_EQ(opened.number(), kFDNumber);
    EXPECT_EQ(session->fdHandle.h.oid.db, kFDNumber);
    // Mode 9 is accepted and passed on.
    signalled().clear();
    EXPECT_EQ(opened.open(bootFile.c_str(), fvMode(9)), 1) << errors();
    EXPECT_EQ(opened.lock(fvcLockUpdate), 1) << errors();
    EXPECT_EQ(opened.unlock(), 1) << errors();
}

TEST_F(Federation, AFederationFileThatCannotBeOpenedIsReportedWith24) {
    // A boot file naming a system-database file that is not there.
    const std::string lost = dir.file("lost.boot");
    // The boot file itself is written properly, but lost.fv is never created. The open therefore
    // gets past the boot file and fails at the database file, which is the case error 24 reports.
    ASSERT_EQ(fnsSetLfdInfo(lockHost.c_str(), "", dir.file("lost.fv").c_str(), "",
                            dir.path().c_str(), 1, 0, long(pageSize), "", lost.c_str(), 0),
              fnsOk);
    // Runs in a child because it ends the transaction and resets the boot that the parent's
    // fixture still relies on. Exit codes 2 to 5 tell which step failed.
    const fvtest::ChildResult child = fvtest::runInChild([&] {
        releaseObjects();
        if (fomCommitTran(0, 0) != fomSuccess || fomResetBoot() != fomSuccess) _exit(2);
        int32_t id = 0;
        if (fomBeginTran(&id, 0, 0) != fomSuccess) _exit(3);
        signalled().clear();
        // Both modes are tried because the message text depends on them: "for updating" first,
        // then "for reading". A failed open must also leave the handle at 0.
        for (fvMode mode : {fvcUpdate, fvcRead}) {
            fpiHandle<fvFDObj> fd;
            if (fd.open(lost.c_str(), mode) != 0) _exit(4);
            if (fd.number() != 0) _exit(5);
        }
        // The parent reads this text from child.out. The lambda then returns instead of calling
        // _exit(0), since _exit() does not flush stdio and could lose buffered output.
        for (const auto &e : signalled()) printf("%u %s\n", e.number, e.text.c_str());
    });
    ASSERT_TRUE(child.exited) << child.err;
    ASSERT_EQ(child.exitStatus, 0) << child.out << child.err;
    EXPECT_NE(child.out.find("24 fvHandle(fvFDObj)::open(): Cannot open the Federated Database \"" +
                             lost +
                             "\" for updating because opening the Federated Database "
                             "file failed"),
              std::string::npos)
        << child.out;
    EXPECT_NE(child.out.find("\" for reading because"), std::string::npos) << child.out;
}

TEST_F(Federation, ClosingKeepsTheSessionsHandlesAsIdentifiers) {
    apitest::TObj *object = newObject(4);
    ASSERT_NE(object, nullptr);
    // Taken while the object is open, so that the handle's identifier can be compared with it
    // after the close, when the pointer should no longer be used.
    const fvId id = object->fvThisId();
    fpiHandle<fvObj> h(object);
    ASSERT_TRUE(h.isOpen());
    // Plant an identifier of the system database by hand in the bottom entry of the session's
    // handle stack. Closing must treat it differently from h: the entry is zeroed, whereas h keeps
    // its identity and only goes from open to identifier.
    fpiHanStackEntry *entry = session->hanStack->base;
    entry->kind = fpiKindId;
    entry->oid = fsmOID{kSysDb, 9, 9, 9};

    fpiHandle<fvFDObj> fd;
    ASSERT_EQ(fd.open(bootFile.c_str(), fvcUpdate), 1) << errors();
    ASSERT_EQ(fd.close(), 1) << errors();
    EXPECT_EQ(h.kind(), fpiKindId);
    EXPECT_TRUE(fpiSameId(h.id(), id));
    EXPECT_EQ(entry->kind, 0);
    EXPECT_EQ(entry->oid.db, 0);
    // Still usable: the identifier reaches the object again.
    ASSERT_NE(h.pin(), nullptr) << errors();
    // The value 4 was set through the raw pointer before the close and has not been committed by
    // this test, so reading it back shows that closing did not lose the pending change.
    EXPECT_EQ(static_cast<apitest::TObj *>(h.get_vm())->value, 4);
    h.unpin();
}

TEST_F(Federation, DeletingTheFederationRemovesItsFilesAndTheSessionsNumbers) {
    fpiHandle<fvFDObj> fd;
    ASSERT_EQ(fd.open(bootFile.c_str(), fvcUpdate), 1) << errors();
    ASSERT_EQ(session->gcDBHandle.h.oid.db, 1);
    releaseObjects();
    ASSERT_EQ(fvDelete(fd), 1) << errors();
    // The handle and both session numbers must be 0 as soon as fvDelete() returns. The files are
    // checked only after the commit further down.
    EXPECT_EQ(fd.number(), 0u);
    EXPECT_EQ(session->fdHandle.h.oid.db, 0);
    EXPECT_EQ(session->gcDBHandle.h.oid.db, 0);
    releaseObjects();
    fsmSetAllowOpenCatalogsAtCommit(1);
    ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
    EXPECT_EQ(access(sysFile.c_str(), F_OK), -1);
    EXPECT_EQ(access(bootFile.c_str(), F_OK), -1);
    EXPECT_EQ(fd.exist(bootFile.c_str()), 0);
}

// ---- Opening with recovery ---------------------------------------------------------------------

class FederationRecovery : public Federation {
protected:
    // Set in the constructor because SetUp() starts with the base setup, which has to find the
    // flag already in place.
    FederationRecovery() { journal = true; }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Federation::SetUp());
        fjmSetRecoveryDriver(fomRecoverManyLogs);
        // End the fixture's transaction and boot, so the parent holds neither while a child
        // updates the same database and so the open under test boots afresh. The list is cleared
        // last, leaving numbers() to show the test's own signals only.
        releaseObjects();
        ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
        ASSERT_EQ(fomResetBoot(), fomSuccess) << errors();
        signalled().clear();
    }
    void TearDown() override {
        fjmSetRecoveryDriver(nullptr);
        Federation::TearDown();
    }

    // A child that creates the container name in an update transaction,
    // prepares it under the external identifier text when one is given, and
    // is killed.
    fvtest::ChildResult dieUpdating(const char *name, const char *prepared) {
        // SIGKILL can't be caught, so the child gets no chance to commit, abort or clean up.
        // Callers require child.signaled; any of the _exit() codes, including 5 if the kill had no
        // effect, therefore fails the test.
        return fvtest::runInChild([&] {
            int32_t id = 0;
            uint32_t fd = 0;
            if (fomBeginTran(&id, 0, 0) != fomSuccess ||
                fomGetFDID(nullptr, bootFile.c_str(), &fd, fomDBModeUpdate, nullptr) != fomSuccess)
                _exit(3);
            if (fomNewOC(kSysDb, 0, 0, 0, name, 0) == 0) _exit(4);
            if (prepared != nullptr) {
                // Storage for an identifier with a 32-bit type followed by up to 64 bytes of text,
                // aligned for the type. snprintf() cuts the text to 63 characters and always
                // terminates it, as decide() reads it as a C string.
                alignas(int32_t) char block[sizeof(int32_t) + 64] = {};
                auto *external = reinterpret_cast<fvExternalTransId *>(block);
                external->type = 7;
                snprintf(external->data, 64, "%s", prepared);
                releaseObjects();
                if (fomPrepareTran(0, external) != fomSuccess) _exit(6);
            }
            kill(getpid(), SIGKILL);
            _exit(5);
        });
    }
    uint16_t containerNamed(const char *name) {
        uint16_t oc = 0;
        // A missing name is an expected answer here, so signalling is off during the lookup and
        // back on right after it. Otherwise the lookup of "killed" would spoil the check that
        // numbers() is empty.
        fomClearSignalErr();
        const fomResult r = fomOCLookupByName(kSysDb, name, &oc);
        fomSetSignalErr();
        return r == fomSuccess ? oc : 0;
    }

    // decide() is passed as a plain function and can't capture anything, so its record of calls
    // and its answer are static. A test must clear the one and set the other before each open.
    static std::vector<std::string> &asked() {
        static std::vector<std::string> a;
        return a;
    }
    static fv2PCTransState decision;
    static fv2PCTransState decide(fvExternalTransId *external) {
        // Type and text are joined for easy matching: the child's type 7 and "xid-42" become
        // "7:xid-42".
        asked().push_back(std::to_string(external->type) + ":" + external->data);
        return decision;
    }
};
fv2PCTransState FederationRecovery::decision = fvcTransAbort;

TEST_F(FederationRecovery, AKilledUpdateIsRolledBackBeforeTheOpen) {
    const fvtest::ChildResult child = dieUpdating("killed", nullptr);
    ASSERT_TRUE(child.signaled) << child.err;
    fpiHandle<fvFDObj> fd;
    ASSERT_EQ(fd.open(bootFile.c_str(), fvcUpdate, 1), 1) << errors();
    EXPECT_EQ(fd.number(), kFDNumber);
    EXPECT_EQ(containerNamed("killed"), 0);
    EXPECT_THAT(numbers(), IsEmpty());
}

TEST_F(FederationRecovery, TheCallbackDecidesAPreparedTransaction) {
    struct Case {
        fv2PCTransState decision;
        bool containerStays;
    };
    // Both rounds use the same database, hence a different container name for each. With abort the
    // lookup gives 0 and the comparison is false == false; with commit it gives a nonzero number
    // and true == true.
    for (const Case &c : {Case{fvcTransAbort, false}, Case{fvcTransCommit, true}}) {
        const std::string name = c.containerStays ? "committed" : "aborted";
        const fvtest::ChildResult child = dieUpdating(name.c_str(), "xid-42");
        ASSERT_TRUE(child.signaled) << child.err;
        asked().clear();
        decision = c.decision;
        fpiHandle<fvFDObj> fd;
        ASSERT_EQ(fd.open(bootFile.c_str(), fvcUpdate, 1, decide), 1) << errors();
        // Exactly one entry: the callback is asked once, and with the identifier given by the
        // child that died in this round.
        EXPECT_THAT(asked(), ElementsAre("7:xid-42")) << name;
        EXPECT_EQ(containerNamed(name.c_str()) != 0, c.containerStays) << name;
        // Return to the state SetUp() left, with no transaction and no boot, before the next round
        // starts its child and recovers again.
        releaseObjects();
        ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
        ASSERT_EQ(fomResetBoot(), fomSuccess) << errors();
    }
}

// ---- A read-only open in a federation-MROW transaction ----------------------------------------

class FederationReadThenUpdate : public Federation {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Federation::SetUp());
        releaseObjects();
        ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
        ASSERT_EQ(fomResetBoot(), fomSuccess) << errors();
        signalled().clear();
    }
};

// A transaction begun in federation MROW mode (as fvTrans::start() does by
// default) stamps the system database's page 0 when the federation opens,
// even for read: a process whose file is open only for read must take that
// write. The transaction then upgrades, changes the system database and
// commits; another new process sees the change.
TEST_F(FederationReadThenUpdate, TheStampAndTheCommitWriteThroughAReadOpenedFile) {
    // A new session in a child: its storage manager has never opened the
    // file, so the read open really opens it read-only.
    auto freshSession = [&]() {
        fcmSession *s = fcmSessionCreate(fcmComponentParamEnd);
        if (s == nullptr) _exit(20);
        fcmSessionCurrentSet(s);
        fsmNoLock();
        fsmNoLog();
        if (dbtest::startStorage(pageSize, initialBuffers, maxBuffers, true) != fsmOK) _exit(21);
        // These globals still point to the workspaces of the session inherited from the parent;
        // they must be refreshed after the new session's storage has started and before the calls
        // below use them.
        ws = fsmGetWS();
        om = fomGetWS();
        fomNoLock();
        int32_t id = 0;
        if (fomBeginTran(&id, fomMrowFD, 0) != fomSuccess) _exit(22);
    };
    const fvtest::ChildResult writer = fvtest::runInChild([&] {
        freshSession();
        fpiHandle<fvFDObj> fd;
        if (fd.open(bootFile.c_str(), fvcRead) != 1 || fd.openMode() != fvcRead) _exit(3);
        // Still a reader: the stamp did not grant update access.
        fomClearSignalErr();
        // Creating a container needs update access, so 0 is the wanted result here. Signalling is
        // switched off around the call because the failure is intended.
        const uint32_t refused = fomNewOC(kSysDb, 0, 0, 0, "refused", 0);
        fomSetSignalErr();
        if (refused != 0) _exit(4);
        // The same handle moves from read to update within the running transaction, without a
        // close or a second open. The creation that was just refused must now succeed under
        // another name.
        if (fd.update() != 1 || fd.openMode() != fvcUpdate) _exit(5);
        if (fomNewOC(kSysDb, 0, 0, 0, "upgraded", 0) == 0) _exit(6);
        releaseObjects();
        fsmSetAllowOpenCatalogsAtCommit(1);
        if (fomCommitTran(0, 0) != fomSuccess) _exit(7);
        _exit(0);
    });
    ASSERT_TRUE(writer.exited) << writer.err;
    ASSERT_EQ(writer.exitStatus, 0) << writer.out << writer.err;

    // A second process with its own storage manager can't see the writer's buffers, so finding
    // "upgraded" proves that the commit reached the file.
    const fvtest::ChildResult reader = fvtest::runInChild([&] {
        freshSession();
        uint32_t number = 0;
        if (fomGetFDID(nullptr, bootFile.c_str(), &number, fomDBModeRead, nullptr) != fomSuccess)
            _exit(3);
        uint16_t oc = 0;
        if (fomOCLookupByName(kSysDb, "upgraded", &oc) != fomSuccess || oc == 0) _exit(4);
        if (fomCommitTran(0, 0) != fomSuccess) _exit(5);
        _exit(0);
    });
    ASSERT_TRUE(reader.exited) << reader.err;
    EXPECT_EQ(reader.exitStatus, 0) << reader.out << reader.err;
}

}  // namespace
