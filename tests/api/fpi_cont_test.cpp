// Containers and names through handles on a booted federation (the system
// database made directly, tests/support's SystemDatabase): opening a
// container by name, its name, modes, database and sizes, closing it with
// its handles, refreshing it, the container of an object, naming in the
// system scopes of federation and database handles, copies placed near an
// object, and a variable-size array that survives its commit and a new
// process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "api_fixture.h"
#include "fvtest.h"
#include "sysdb_fixture.h"
#include "objects/fom_name.h"
#include "objects/fom_obj.h"
#include "platform/fcm.h"

namespace {

using apitest::TObj;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The number that ties VObj to its declaration: declareVObj() declares the class and registers its
// virtual table under it, and fvGetTypeN() and fvIsKindOf() must answer with the same one.
constexpr uint32_t kTypeV = 1810031;

// A class with an int array and a double array.
class VObj : public fvObj {
public:
    static const uint32_t fpiTypeN = kTypeV;
    explicit VObj(fvInternalObj tag) : fvObj(tag) {}
    // Matches its own number first, then asks fvObj, so a VObj also passes as its base class.
    int fvIsKindOf(unsigned int t) const override { return t == kTypeV || fvObj::fvIsKindOf(t); }
    unsigned int fvGetTypeN() const override { return kTypeV; }
    // The three fields stand in the order in which declareVObj() describes them: int32, array of
    // int32, array of float64. A field added, moved or retyped here needs the same change there.
    int32_t value;
    fpiVArray<int> ints;
    fpiVArray<double> reals;
};

// SetUp() calls this before every test, but the initialiser of the function's static runs on the
// first call only, so the class is declared once per process.
void declareVObj() {
    static const bool once = [] {
        // One entry for the base class, then one per field in member order: value, ints, reals.
        complete(kTypeV, {base(ftmFindEntry(fpiTypeObj)), rec(ftmAtInt32),
                          rec(ftmAtVArray | ftmAtInt32), rec(ftmAtVArray | ftmAtFloat64)});
        // The sample is there just to lend its virtual table to the type. It is a local built with
        // the internal tag, not a stored object, and is gone when the lambda returns.
        const VObj sample(fvcInternalObj);
        ftmStealVtbls(kTypeV, &sample);
        return true;
    }();
    (void)once;
}

fvId idOf(const fsmOID &oid) { return fpiIdFromOid(oid); }

class Containers : public SystemDatabase {
protected:
    // The base class boots the federation first; if that fails, the macro returns from here and
    // the class declarations are not attempted. Both declarations must come before a test creates
    // objects, since newObject() passes their type numbers to the object manager.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SystemDatabase::SetUp());
        apitest::declareClasses();
        declareVObj();
        fciSetIsSMInit(1);
        database.setNumber(kSysDb);
    }
    // The exception switch is static and outlives the fixture. It is turned off before the base
    // teardown, so that neither the teardown nor a later test runs with exceptions a test left on.
    void TearDown() override {
        fvException::_enabled = 0;
        SystemDatabase::TearDown();
    }

    // A new container of the system database named so, with its
    // container object (of class fvContObj): its number.
    uint16_t newContainer(const char *name, uint32_t pages = 0, uint32_t growth = 0,
                          int hashed = 1) {
        // The near handle is closed and carries just the database number. Its container, page and
        // last number are 0, so it says which database to create in and nothing more.
        fomHandle nearH{};
        nearH.kind = fomHandleClosed;
        nearH.oid = fsmOID{kSysDb, 0, 0, 0};
        fomHandle h{};
        EXPECT_EQ(fomNewObj(fpiTypeContObj, &nearH, &h, pages, growth, hashed, name), fomSuccess)
            << errors();
        // A failed EXPECT does not leave the function, so a creation that gave no object ends here
        // with 0. The tests that go on to use the number then fail on their own checks.
        if (h.ocb == nullptr) return 0;
        // The container number is read while the handle is still open, before fomCloseObj() gets
        // it.
        const uint16_t oc = fomOCBOid(h.ocb).oc;
        fomCloseObj(&h, 0, om);
        return oc;
    }
    // A new object of the class in the container, closed: its identifier.
    fvId newObject(uint16_t oc = fomDefaultContainer, uint32_t type = apitest::kTypeT) {
        fomHandle nearH{};
        nearH.kind = fomHandleClosed;
        // Here the near identifier names a container as well, with page 0: the object goes into
        // that container, near no particular object.
        nearH.oid = fsmOID{kSysDb, oc, 0, 0};
        fomHandle h{};
        EXPECT_EQ(fomNewObj(type, &nearH, &h, 0, 0, 0, nullptr), fomSuccess) << errors();
        if (h.ocb == nullptr) return fvId{0, 0, 0, 0};
        const fsmOID oid = fomOCBOid(h.ocb);
        fomCloseObj(&h, 0, om);
        return idOf(oid);
    }
    // The object named so in the scope, or the null identifier.
    fvId named(const fsmOID &scope, const char *name) {
        fomHandle out{};
        // Every failure becomes the null identifier, so a caller can tell that the name did not
        // open but not why.
        if (fomOpenObjByName(&out, &scope, name, 0) != fomSuccess) return fvId{0, 0, 0, 0};
        return idOf(out.oid);
    }
    // The error numbers recorded so far, in the order signalled() holds them. The list grows
    // through a test, so one that checks a second call by itself clears signalled() in between.
    std::vector<uint32_t> numbers() const {
        std::vector<uint32_t> n;
        for (const auto &s : signalled()) n.push_back(s.number);
        return n;
    }

    // Set by number in SetUp() and not opened there; the tests pass it as the scope for opening
    // containers and for naming objects.
    fpiHandle<fvDBObj> database;
};

// ---- Opening by name, name, modes, database ------------------------------------------------

TEST_F(Containers, AContainerOpenedByNameAnswersItsNameModeAndDatabase) {
    const uint16_t box = newContainer("box");
    ASSERT_NO_FATAL_FAILURE(commit());

    fpiHandle<fvContObj> c;
    // The open mode reads 1 after an open for read and 2 after one for update; closing in storage
    // brings it back to 0. The tests below rely on these three values.
    ASSERT_EQ(c.open(database, "box", fvcRead), 1) << errors();
    EXPECT_TRUE(c.isOpen());
    EXPECT_EQ(c.id().db, kSysDb);
    EXPECT_EQ(c.id().oc, box);
    EXPECT_STREQ(c.name(), "box");
    EXPECT_EQ(c.openMode(), 1);
    EXPECT_EQ(c.isUpdated(), 0);
    EXPECT_EQ(c.typeN(), fpiTypeContObj);
    // The container object carries fvContObj's virtual table.
    EXPECT_TRUE(c->fvIsKindOf(fpiTypeContObj));
    EXPECT_TRUE(c->fvIsKindOf(fpiTypeObj));
    EXPECT_STREQ(c->fvGetTypeName(), "fvContObj");
    EXPECT_EQ(c.containedIn().id().db, kSysDb);

    fpiHandle<fvContObj> e;
    // On success exist() also sets the handle, which is why e equals c afterwards. For an unknown
    // name it answers 0 and signals nothing.
    EXPECT_EQ(e.exist(database, "box", fvcRead), 1);
    EXPECT_EQ(e, c);
    EXPECT_EQ(e.exist(database, "nothing", fvcRead), 0);
    EXPECT_THAT(numbers(), IsEmpty());

    // Upgrading the handle opens the container for update in storage.
    ASSERT_EQ(c.open(fvcUpdate), 1) << errors();
    EXPECT_EQ(c.openMode(), 2);
}

TEST_F(Containers, AMissingContainerIsNoErrorForExistEvenWithExceptionsEnabled) {
    // The pending records are the default handler's while exceptions are on.
    fehSessionData *errors = fehSessionDataGetFunction();
    // The fixture's recording handler is put aside because this test reads the pending count kept
    // by the default one. It is put back at the end, after exceptions are off again. The local
    // variable errors hides the fixture's errors() here.
    const fvErrorHandler recorder = errors->errorHandler;
    errors->errorHandler = fvDefErrorHandler;
    fvException::_enabled = 1;
    errors->count = 0;
    fpiHandle<fvContObj> c;
    // Starts at -1 so that a call that threw before answering is not taken for the answer 0.
    int found = -1;
    EXPECT_NO_THROW(found = c.exist(database, "nothing", fvcRead));
    EXPECT_EQ(found, 0);
    EXPECT_EQ(errors->count, 0u);
    // open() of the same name raises it.
    EXPECT_THROW(c.open(database, "nothing", fvcRead), fvException);
    fvException::_enabled = 0;
    errors->errorHandler = recorder;
}

TEST_F(Containers, OpenRefusesBadArgumentsBeforeTouchingTheHandle) {
    newContainer("box");
    // Its number is not set, so it stays the null identifier, which the message check at the end
    // expects to see as #0-0-0-0.
    fpiHandle<fvDBObj> numberZero;
    fpiHandle<fvDBObj> other;
    other.setNumber(kSysDb);
    other.h.oid.oc = 3;  // not a database handle any more
    // Each handle under test starts with this identifier, so a refused open that altered the
    // handle would show.
    const fvId kept{kSysDb, fomDefaultContainer, 1, 1};
    struct Case {
        const fpiHandle<fvDBObj> *database;
        fvMode mode;
        uint32_t error;
    } cases[] = {
        {&database, fvMode(10), 908},
        {&numberZero, fvcRead, 52},
        {&other, fvcRead, 52},
    };
    for (const Case &k : cases) {
        // Cleared before each call, so that the list compared afterwards holds the errors of that
        // call alone.
        signalled().clear();
        fpiHandle<fvContObj> c(kept);
        EXPECT_EQ(c.open(*k.database, "box", k.mode), 0);
        EXPECT_THAT(numbers(), ElementsAre(k.error));
        EXPECT_EQ(c.id(), kept);
        // exist answers no quietly for a bad database handle.
        signalled().clear();
        EXPECT_EQ(c.exist(numberZero, "box"), 0);
        EXPECT_THAT(numbers(), IsEmpty());
    }
    signalled().clear();
    fpiHandle<fvContObj> c;
    EXPECT_EQ(c.open(numberZero, "box", fvcRead), 0);
    ASSERT_EQ(signalled().size(), 1u);
    // rfind() with start position 0 can match at the beginning only, so this checks that the text
    // starts with the prefix.
    EXPECT_EQ(signalled()[0].text.rfind("fvHandle(fvContObj)::open(): ", 0), 0u)
        << signalled()[0].text;
    EXPECT_NE(signalled()[0].text.find("\"box\""), std::string::npos) << signalled()[0].text;
    EXPECT_NE(signalled()[0].text.find("#0-0-0-0"), std::string::npos) << signalled()[0].text;
}

// ---- Closing ------------------------------------------------------------------------------

TEST_F(Containers, CloseModeOneTurnsTheSessionsHandlesIntoItIntoIdentifiers) {
    const uint16_t box = newContainer("box");
    // Two objects go into the box and one into the default container, which shows that the close
    // is limited to one container.
    const fvId a = newObject(box), b = newObject(box), elsewhere = newObject();
    ASSERT_NO_FATAL_FAILURE(commit());

    fpiHandle<fvContObj> c;
    ASSERT_EQ(c.open(database, "box", fvcRead), 1) << errors();
    fpiHandle<fvObj> ha(a), hb(b), hx(elsewhere);
    ASSERT_EQ(ha.open(fvcRead), 1);
    ASSERT_EQ(hb.open(fvcRead), 1);
    ASSERT_EQ(hx.open(fvcRead), 1);
    fpiHandle<fvObj> copyOfA(ha);  // a second reference to the same object

    ASSERT_EQ(c.close(fvcCloseAndUnlock), 1) << errors();
    // The handles have different types, so they are gathered through their common base. The copy
    // is listed too: every handle to an object must be converted, not just the one that opened it.
    const fvHandleBase *closedNow[] = {&ha, &hb, &copyOfA, &c};
    for (const fvHandleBase *h : closedNow) EXPECT_EQ(h->kind(), fpiKindId);
    EXPECT_EQ(ha.id(), a);
    EXPECT_EQ(hb.id(), b);
    EXPECT_EQ(c.openMode(), 0);  // closed in storage
    EXPECT_TRUE(hx.isOpen());    // another container's handle stays
    EXPECT_EQ(hx.get_openMode(), 1);

    // The identifiers open again.
    EXPECT_EQ(ha.open(fvcRead), 1) << errors();
    // Opening an object opened its container for read again, though c itself was not reopened.
    EXPECT_EQ(c.openMode(), 1);
}

TEST_F(Containers, CloseModeOneOfAContainerInUpdateModeIsRefused) {
    const uint16_t box = newContainer("box");
    const fvId a = newObject(box);
    fpiHandle<fvContObj> c;
    ASSERT_EQ(c.open(database, "box", fvcUpdate), 1) << errors();
    ASSERT_EQ(c.openMode(), 2);
    // The refusal signals 68 and closes nothing, so the same handle can be closed below with
    // another mode.
    EXPECT_EQ(c.close(fvcCloseAndUnlock), 0);
    EXPECT_THAT(numbers(), ElementsAre(68));
    // Other close modes close the handle only.
    fpiHandle<fvObj> ha(a);
    ASSERT_EQ(ha.open(fvcRead), 1);
    EXPECT_EQ(c.close(fvcCloseHandle), 1);
    EXPECT_EQ(c.kind(), fpiKindId);
    EXPECT_TRUE(ha.isOpen());
    // The handle is now an identifier, yet the container is still open for update: closing a
    // handle and closing the container in storage are separate things.
    EXPECT_EQ(c.openMode(), 2);
}

// ---- Refreshing ---------------------------------------------------------------------------

TEST_F(Containers, RefreshOpenRefusesOpenHandlesIntoTheContainerUnlessForced) {
    const uint16_t box = newContainer("box");
    const fvId a = newObject(box);
    ASSERT_NO_FATAL_FAILURE(commit());

    fpiHandle<fvContObj> c;
    ASSERT_EQ(c.open(database, "box", fvcRead), 1) << errors();
    fpiHandle<fvObj> ha(a);
    ASSERT_EQ(ha.open(fvcRead), 1);
    // 7 is neither of the two answers, 0 and 1, so the checks prove that refreshOpen() writes the
    // flag even when it refuses.
    unsigned char changed = 7;
    // The last argument is the force switch: with 0 an open handle into the container gives error
    // 166, with 1 such handles are closed and the refresh goes on.
    EXPECT_EQ(c.refreshOpen(fvcRead, &changed, 0), 0);
    EXPECT_THAT(numbers(), ElementsAre(166));
    EXPECT_EQ(changed, 0);
    EXPECT_TRUE(ha.isOpen());  // nothing changed
    EXPECT_TRUE(c.isOpen());
    EXPECT_EQ(c.openMode(), 1);

    signalled().clear();
    changed = 7;
    EXPECT_EQ(c.refreshOpen(fvcRead, &changed, 1), 1) << errors();
    EXPECT_EQ(ha.kind(), fpiKindId);  // closed first
    EXPECT_EQ(changed, 0);            // nobody committed it meanwhile
    EXPECT_TRUE(c.isOpen());
    EXPECT_EQ(c.openMode(), 1);
    EXPECT_THAT(numbers(), IsEmpty());
}

TEST_F(Containers, RefreshOpenTellsWhenAnotherProcessCommittedTheContainer) {
    const uint16_t box = newContainer("box");
    newObject(box);
    ASSERT_NO_FATAL_FAILURE(commit());
    fpiHandle<fvContObj> c;
    ASSERT_EQ(c.open(database, "box", fvcRead), 1) << errors();
    releaseObjects();

    // Another process adds an object to the container and commits.
    const fvtest::ChildResult child = fvtest::runInChild([&] {
        // Checks that fail in the child do not reach this process's test result, so the outcome
        // travels in the exit status: the failed boot step, 6 for no object, 7 for a failed
        // commit. _exit() ends the child at once, without the exit handlers and static destructors
        // of the test program.
        if (const int step = bootInNewProcess(fomDBModeUpdate)) _exit(step);
        if (newObject(box).isNull()) _exit(6);
        fsmSetAllowOpenCatalogsAtCommit(1);
        if (fomCommitTran(0, 0) != fomSuccess) _exit(7);
        _exit(0);
    });
    ASSERT_TRUE(child.exited);
    ASSERT_EQ(child.exitStatus, 0) << child.err;

    // The parent's handle was opened before the child's commit, so the first refresh reports 1.
    // That refresh brings it up to date, and the second reports 0.
    unsigned char changed = 7;
    EXPECT_EQ(c.refreshOpen(fvcRead, &changed, 0), 1) << errors();
    EXPECT_EQ(changed, 1);
    EXPECT_TRUE(c.isOpen());
    // Nothing new since.
    EXPECT_EQ(c.refreshOpen(fvcRead, &changed, 0), 1) << errors();
    EXPECT_EQ(changed, 0);
}

TEST_F(Containers, RefreshOpenOfAContainerOpenForUpdateDoesNothing) {
    const uint16_t box = newContainer("box");
    (void)box;
    fpiHandle<fvContObj> c;
    ASSERT_EQ(c.open(database, "box", fvcUpdate), 1) << errors();
    unsigned char changed = 7;
    EXPECT_EQ(c.refreshOpen(fvcRead, &changed, 0), 1) << errors();
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(c.openMode(), 2);
}

// ---- Container of an object, database of a container ---------------------------------------

TEST_F(Containers, AnObjectsContainerAndAContainersDatabaseInEveryForm) {
    const uint16_t box = newContainer("box");
    const fvId a = newObject(box);
    fpiHandle<fvObj> ha(a);

    fpiHandle<fvContObj> c;
    ha.containedIn(c);
    // containedIn() hands back an identifier and leaves the container handle unopened; name() can
    // still be asked of it.
    EXPECT_EQ(c.kind(), fpiKindId);
    EXPECT_EQ(c.id().db, kSysDb);
    EXPECT_EQ(c.id().oc, box);
    EXPECT_NE(c.id().page, 0);  // the container object itself
    EXPECT_STREQ(c.name(), "box");

    EXPECT_EQ(ha.containedIn(), c);
    fpiRef<fvContObj> asRef;
    ha.containedIn(asRef);
    EXPECT_EQ(asRef.id, c.id());
    const fpiRef<fvObj> ref(a);
    EXPECT_EQ(ref.containedIn(), c);
    fpiRef<fvContObj> viaRef;
    ref.containedIn(viaRef);
    EXPECT_EQ(viaRef.id, c.id());

    fpiHandle<fvDBObj> db;
    c.containedIn(db);
    EXPECT_EQ(db.kind(), fpiKindDB);
    EXPECT_EQ(db.id(), (fvId{kSysDb, 0, 0, 0}));
    EXPECT_EQ(asRef.containedIn().id(), db.id());
    EXPECT_THAT(numbers(), IsEmpty());

    // The database of a container is read off its identifier: no object
    // manager, so even a container that does not exist answers.
    const fpiHandle<fvContObj> nowhere(fvId{9, 9, 1, 1});
    EXPECT_EQ(nowhere.containedIn().id(), (fvId{9, 0, 0, 0}));
    EXPECT_THAT(numbers(), IsEmpty());

    // Invalid handles are refused.
    const fpiHandle<fvObj> invalid(fvId{kSysDb, 0, 0, 1});
    // Starts as a copy of c, so that the refused call can be seen to leave its output alone. The
    // form that returns a handle has no such output and gives a null one instead.
    fpiHandle<fvContObj> untouched(c);
    invalid.containedIn(untouched);
    EXPECT_EQ(untouched, c);
    const fpiHandle<fvContObj> pageless(fvId{kSysDb, box, 0, 0});
    EXPECT_EQ(pageless.containedIn().id().db, 0);
    // One error from each refused handle: the first has container and page 0, the second a
    // container but page 0.
    EXPECT_THAT(numbers(), ElementsAre(906, 906));
}

TEST_F(Containers, AContainerNeverMovedIsControlledByNoPartition) {
    newContainer("box");
    fpiHandle<fvContObj> c;
    ASSERT_EQ(c.open(database, "box", fvcRead), 1) << errors();
    fpiHandle<fvAPObj> partition;
    // Partition 5 is set beforehand so that the null result below is visibly written by the call.
    partition.set_APID(5);
    c.controlledBy(partition);
    EXPECT_EQ(partition.kind(), fpiKindAP);
    EXPECT_EQ(partition.id().db, 0);  // nulled first
    EXPECT_EQ(fpiRef<fvContObj>(c.id()).controlledBy().id().db, 0);
    EXPECT_THAT(numbers(), IsEmpty());
}

// ---- Sizes --------------------------------------------------------------------------------

TEST_F(Containers, SizesComeFromStorageAndAreUnavailableForAContainerThatCannotBeOpened) {
    // Ten initial pages, growth of 30 percent and no hashing.
    const uint16_t oc = newContainer("sized", 10, 30, 0);
    ASSERT_GT(oc, 0);
    ASSERT_NO_FATAL_FAILURE(commit());
    fpiHandle<fvContObj> c;
    ASSERT_EQ(c.exist(database, "sized", fvcRead), 1);
    // Closed in storage first, so that the open mode going from 0 to 1 below can come only from
    // the size query.
    ASSERT_EQ(c.close(fvcCloseAndUnlock), 1) << errors();
    ASSERT_EQ(c.openMode(), 0);
    // Opened for read to answer.
    EXPECT_EQ(c.percentGrow(), 30);
    EXPECT_EQ(c.openMode(), 1);
    const xfsmOc *stored = fsmFindOcHash(kSysDb, oc);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(c.nPage(), int(stored->ocDisk.size));
    // The initial size is a lower bound: storage may hold more pages than the ten asked for.
    EXPECT_GE(c.nPage(), 10);
    EXPECT_EQ(c.hash(), int(stored->ocDisk.hashDivisor));
    EXPECT_EQ(c.numLogicalPages(), int(stored->pvmap->mapSize));
    EXPECT_THAT(numbers(), IsEmpty());

    fpiHandle<fvContObj> none;
    // Without a container hash() answers -1 while the other sizes answer 0, both for a null handle
    // and for container 999, which cannot be opened.
    EXPECT_EQ(none.hash(), -1);
    EXPECT_EQ(none.nPage(), 0);
    fpiHandle<fvContObj> gone(fvId{kSysDb, 999, 1, 1});
    EXPECT_EQ(gone.hash(), -1);
    EXPECT_EQ(gone.nPage(), 0);
    EXPECT_EQ(gone.percentGrow(), 0);
    EXPECT_EQ(gone.numLogicalPages(), 0);
}

// ---- Names in system scopes ---------------------------------------------------------------

TEST_F(Containers, NamesThroughFederationAndDatabaseHandlesLiveInTheirSystemScopes) {
    // A second database is needed because database 1 shares its system scope with the federation,
    // so those two alone could not show separate scopes.
    ASSERT_NO_FATAL_FAILURE(makeDatabase(2, "second"));
    const fvId a = newObject();
    fpiHandle<fvObj> ha(a);
    fpiHandle<fvFDObj> fd;
    fd.setNumber(1);
    fpiHandle<fvDBObj> second;
    second.setNumber(2);

    ASSERT_EQ(ha.nameObj(fd, "alpha"), 1) << errors();
    ASSERT_EQ(ha.nameObj(second, "beta"), 1) << errors();
    // A system scope is written as container 2 of its database, with page 0: 1-2-0-0 for the
    // federation, 2-2-0-0 for the second database. Each name must be found in its own scope and
    // missing from the other.
    EXPECT_EQ(named(fsmOID{1, 2, 0, 0}, "alpha"), a);
    EXPECT_EQ(named(fsmOID{2, 2, 0, 0}, "beta"), a);
    EXPECT_TRUE(named(fsmOID{1, 2, 0, 0}, "beta").isNull());
    EXPECT_TRUE(named(fsmOID{2, 2, 0, 0}, "alpha").isNull());

    EXPECT_STREQ(ha.getObjName(fd), "alpha");
    EXPECT_STREQ(ha.getObjName(second), "beta");
    EXPECT_STREQ(ha.getObjName(database), "alpha");  // database 1's scope is the federation's
    fpiHandle<fvObj> found;
    EXPECT_EQ(fpiLookupObj(fpiTypeObj, found, second, "beta", fvcRead), 1);
    EXPECT_EQ(found, ha);

    // Unnaming needs the object's own name in that scope.
    EXPECT_EQ(ha.unnameObj(second, "alpha"), 0);
    EXPECT_STREQ(ha.getObjName(second), "beta");
    EXPECT_EQ(ha.unnameObj(second, "beta"), 1) << errors();
    EXPECT_EQ(ha.getObjName(second), nullptr);
    EXPECT_TRUE(named(fsmOID{2, 2, 0, 0}, "beta").isNull());
    EXPECT_STREQ(ha.getObjName(fd), "alpha");
    // And it can be named there again.
    EXPECT_EQ(ha.nameObj(second, "beta"), 1) << errors();
}

TEST_F(Containers, NamesComeBackInTheRingOfTwelveNameStrings) {
    const fvId a = newObject();
    fpiHandle<fvObj> ha(a);
    ASSERT_EQ(ha.nameObj(database, "first"), 1) << errors();
    const char *first = ha.getObjName(database);
    ASSERT_STREQ(first, "first");
    // Pointers are compared here, not text. The first call took one string and these 11 take the
    // others, 1 + 11 = 12, so the next call comes round to the first again. A caller that keeps a
    // name across that many calls must copy it.
    for (int k = 0; k < 11; ++k) ASSERT_NE(ha.getObjName(database), first);
    EXPECT_EQ(ha.getObjName(database), first);  // the twelfth call later reuses it
}

// ---- Copies -------------------------------------------------------------------------------

TEST_F(Containers, ACopyPlacedNearAnObjectLandsInThatObjectsContainer) {
    const uint16_t box = newContainer("box");
    const fvId original = newObject();
    const fvId neighbour = newObject(box);
    fpiHandle<fvObj> source(original), nearH(neighbour);

    // The copy comes back open, with an identifier of its own, in the neighbour's container and
    // not in that of the original.
    const fpiHandle<fvObj> copy = source.copy(nearH);
    ASSERT_TRUE(copy.isOpen()) << errors();
    EXPECT_EQ(copy.id().db, kSysDb);
    EXPECT_EQ(copy.id().oc, box);
    EXPECT_FALSE(fpiSameId(copy.id(), original));

    fpiRef<fvObj> asRef;
    source.copy(nearH, asRef);
    EXPECT_EQ(asRef.id.oc, box);
    const fpiRef<fvObj> ref(original);
    EXPECT_EQ(ref.copy(nearH).id().oc, box);
    // Near the container's own handle it lands in that container too.
    fpiHandle<fvContObj> c;
    ASSERT_EQ(c.open(database, "box", fvcRead), 1);
    EXPECT_EQ(source.copy(c).id().oc, box);
    EXPECT_THAT(numbers(), IsEmpty());
}

// ---- Variable-size arrays across commit and process -----------------------------------------

TEST_F(Containers, APersistentArraySurvivesItsCommitAndANewProcess) {
    const fvId v = newObject(fomDefaultContainer, kTypeV);
    {
        // The inner block ends the handle's life before the commit, so the read below goes through
        // a new handle.
        fpiHandle<VObj> h(v);
        ASSERT_EQ(h.open(fvcUpdate), 1) << errors();
        ASSERT_EQ(h->ints.resize(3), 1);
        // Stores 0, 11 and 22, the values that both later reads expect.
        for (unsigned k = 0; k < 3; ++k) h->ints.iset(k, int(k * 11));
        // extend() appends: on the empty array the two calls give size 2, with 2.5 at index 0 and
        // -1.0 at index 1.
        ASSERT_EQ(h->reals.extend(2.5), 1);
        ASSERT_EQ(h->reals.extend(-1.0), 1);
    }
    ASSERT_NO_FATAL_FAILURE(commit());
    {
        fpiHandle<VObj> h(v);
        // Dereferencing the handle yields the object pointer without an explicit open; null means
        // it could not be had.
        ASSERT_NE(*h, nullptr) << errors();
        ASSERT_EQ(h->ints.size(), 3u);
        EXPECT_THAT(std::vector<int>(h->ints.head(), h->ints.head() + 3), ElementsAre(0, 11, 22));
        ASSERT_EQ(h->reals.size(), 2u);
        EXPECT_EQ(h->reals[1], -1.0);
    }
    releaseObjects();

    const fvtest::ChildResult child = fvtest::runInChild([&] {
        // The child boots for read and finds the object by its identifier v alone. Its exit status
        // tells what went wrong: the boot step, 6 for no object, 7 for the integers, 8 for the
        // doubles.
        if (const int step = bootInNewProcess(fomDBModeRead)) _exit(step);
        fciSetIsSMInit(1);
        fpiHandle<VObj> h(v);
        const VObj *o = *h;
        if (o == nullptr) _exit(6);
        if (o->ints.size() != 3 || o->ints[0] != 0 || o->ints[1] != 11 || o->ints[2] != 22)
            _exit(7);
        if (o->reals.size() != 2 || o->reals[0] != 2.5 || o->reals[1] != -1.0) _exit(8);
        _exit(0);
    });
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.exitStatus, 0) << child.err;
}

}  // namespace
