// Database handles and database creation on a booted federated database
// (tests/support's SystemDatabase): the two-step `new(fd) fvDBObj(...)`
// and the replace macro with their refusals, the session's default
// database that unplaced creation uses, look-up by name and the probes,
// the checks that refuse before anything changes, the file's names, the
// federation and default container of a database, and fvDelete.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "api_fixture.h"
#include "fvtest.h"
#include "sysdb_fixture.h"
#include "objects/fom_db.h"
#include "objects/fom_oc.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr uint32_t kTypeD = 1810061;

// A persistent class written as a generated unit writes its allocation.
class DObj : public fvObj {
public:
    static const uint32_t fpiTypeN = kTypeD;
    fpiPersistentNewForms(kTypeD)
    DObj() : value(9) {}
    // Builds an object without giving value a number, unlike the default constructor, which puts 9
    // there. declareClass uses it for its sample object.
    explicit DObj(fvInternalObj tag) : fvObj(tag) {}
    // Answers for its own type number first and then asks the base class, so a DObj also counts as
    // each kind that fvObj accepts.
    int fvIsKindOf(unsigned int t) const override { return t == kTypeD || fvObj::fvIsKindOf(t); }
    unsigned int fvGetTypeN() const override { return kTypeD; }
    ~DObj() override { ++destroyed; }
    int32_t value;
    // Counts every DObj destructor run in the process, including that of the sample in
    // declareClass. A test that relies on it must set it to 0 just before the step it measures.
    static int destroyed;
};
int DObj::destroyed = 0;

void declareClass() {
    // A function-local static runs its initialiser once per process, so the SetUp of each test can
    // call this without declaring the type again.
    static const bool once = [] {
        // The described layout is the fvObj base followed by one 32-bit integer, matching value. A
        // new data member in DObj needs a matching record here.
        complete(kTypeD, {base(ftmFindEntry(fpiTypeObj)), rec(ftmAtInt32)});
        const DObj d(fvcInternalObj);
        ftmStealVtbls(kTypeD, &d);
        return true;
    }();
    (void)once;
}

class Databases : public SystemDatabase {
protected:
    void SetUp() override {
        // A fatal failure inside the base SetUp returns only from that function. The wrapper stops
        // this one too, before it uses a database that did not start.
        ASSERT_NO_FATAL_FAILURE(SystemDatabase::SetUp());
        declareClass();
        fciSetIsSMInit(1);
        session = fpiSessionDataGetFunction();
        ASSERT_NE(session, nullptr);
        ASSERT_EQ(fd.open(bootFile.c_str(), fvcUpdate), 1) << errors();
        // Drops whatever the preparation signalled, so that each test's list of numbers starts
        // empty.
        signalled().clear();
    }
    void TearDown() override {
        // Puts the shared exception switch back to off before the base class tears the database
        // down.
        fvException::_enabled = 0;
        SystemDatabase::TearDown();
    }
    std::vector<uint32_t> numbers() const {
        std::vector<uint32_t> n;
        for (const auto &s : signalled()) n.push_back(s.number);
        return n;
    }
    // The number of the database of the name, asked without messages.
    uint16_t databaseNamed(const char *name) {
        // A look-up of a missing name is an expected question here. Signalling is switched off
        // around it so that it adds no number to the lists the tests compare exactly; the answer 0
        // means there is no such database.
        fomClearSignalErr();
        const fpiQuietScope quiet;
        const uint16_t n = fomGetDBID(fd.number(), name);
        // Switched on again before returning, or the errors that later steps are meant to signal
        // would go missing.
        fomSetSignalErr();
        return n;
    }
    static fvId idOf(const fvObj *object) { return object->fvThisId(); }
    // Commits and begins the next transaction with the federation open.
    void commitAndReopen() {
        ASSERT_NO_FATAL_FAILURE(commit());
        // The federation is opened again for the new transaction, because the tests go on using fd
        // straight after this call.
        ASSERT_EQ(fd.open(bootFile.c_str(), fvcUpdate), 1) << errors();
    }

    // The tests read the session's default database and its creation flags through this pointer,
    // and clear the default when they need to see who sets it.
    fpiSessionData *session = nullptr;
    fpiHandle<fvFDObj> fd;
};

TEST_F(Databases, NewDatabaseBecomesTheDefaultAndTakesUnplacedObjects) {
    // Cleared first, so that the default found below can only come from the creation.
    session->defaultDBHandle.nullify();
    fpiHandle<fvDBObj> db = new (fd) fvDBObj("parts");
    ASSERT_TRUE(db.isValidDB()) << errors();
    EXPECT_THAT(numbers(), IsEmpty());
    EXPECT_EQ(session->defaultDBHandle.h.oid.db, db.h.oid.db);
    EXPECT_EQ(databaseNamed("parts"), db.h.oid.db);
    ASSERT_NE(db.name(), nullptr);
    EXPECT_STREQ(db.name(), "parts");
    EXPECT_EQ(db.typeN(), 1004u);

    // Near the database handle: its default container.
    DObj *near = new (db) DObj;
    // Must hold before the identifier is used: a creation can also hand back a transient object,
    // as the null d_Database shows further down.
    ASSERT_TRUE(fpiIsStorePers(near)) << errors();
    EXPECT_EQ(idOf(near).db, db.h.oid.db);
    // Container 2 is the default container, the same number getDefaultContObj gives in
    // ProbesAndLookUps.
    EXPECT_EQ(idOf(near).oc, 2);
    // Unplaced: the session's default database, the same container.
    DObj *plain = new DObj;
    ASSERT_TRUE(fpiIsStorePers(plain)) << errors();
    EXPECT_EQ(idOf(plain).db, db.h.oid.db);
    EXPECT_EQ(idOf(plain).oc, 2);
    EXPECT_EQ(plain->value, 9);
    // The identifier is copied while the object is still open. It is what reaches the object after
    // the handles below have gone and the transaction has been committed.
    const fvId kept = idOf(plain);
    {
        // The handles take the creations' open references over.
        fpiHandle<DObj> h1(near), h2(plain);
    }

    // The federation given by the session, by a reference, and a number
    // chosen by the caller.
    fpiHandle<fvDBObj> second = new fvDBObj("second", 0, 0, nullptr, nullptr, 1, 300);
    EXPECT_EQ(second.h.oid.db, 300);
    fpiRef<fvFDObj> fdRef;
    fdRef = fd;
    fpiRef<fvDBObj> third = new (fdRef) fvDBObj("third", 8, 20);
    EXPECT_NE(third.id.db, 0);
    // Each successful creation moves the session's default to the newest database, so the third
    // has replaced the second here.
    EXPECT_EQ(session->defaultDBHandle.h.oid.db, third.id.db);
    EXPECT_THAT(numbers(), IsEmpty());

    // Committed and reached by name in the next transaction.
    ASSERT_NO_FATAL_FAILURE(commitAndReopen());
    fpiHandle<fvDBObj> found;
    ASSERT_EQ(found.open(fd, "parts", fvcRead), 1) << errors();
    EXPECT_EQ(found.h.oid.db, db.h.oid.db);
    EXPECT_EQ(found.openMode(), fvcRead);
    fpiHandle<DObj> again(kept);
    ASSERT_NE(*again, nullptr) << errors();
    // The 9 set by the constructor comes back through an identifier alone, in a later transaction,
    // so the object was stored with its contents.
    EXPECT_EQ(again->value, 9);
}

TEST_F(Databases, RefusedCreationsMakeNothingAndKeepTheDefault) {
    // This database becomes the default, which gives every refusal below a known value that it
    // must leave in place.
    fpiHandle<fvDBObj> before = new (fd) fvDBObj("before");
    ASSERT_TRUE(before.isValidDB()) << errors();
    fpiHandle<fvFDObj> nullFD;
    struct Case {
        // Serves both as the name the creation asks for and as the name looked up afterwards to
        // prove that nothing was made.
        const char *name;
        std::function<void(fpiHandle<fvDBObj> &)> create;
        uint32_t number;
        const char *text;  // expected in the message, or null
    };
    const std::vector<Case> cases = {
        {"n1", [&](fpiHandle<fvDBObj> &h) { h = new (nullFD) fvDBObj("n1"); }, 36,
         "Cannot create a new Database \"n1\" because the Federated Database handle #0-0-0-0"},
        {"n2", [&](fpiHandle<fvDBObj> &h) { fvReplace(fvDBObj, h, nullFD, "n2"); }, 37,
         "Cannot replace the existing Database \"n2\" because the Federated Database handle "
         "#0-0-0-0"},
        {"n3",
         [&](fpiHandle<fvDBObj> &h) { h = new (fd) fvDBObj("n3", 0, 0, nullptr, nullptr, 1, 1); },
         46, "between \"2\" and \"65534\""},
        {"n4",
         [&](fpiHandle<fvDBObj> &h) {
             // One above the upper limit of 65534 that the message of the previous case names.
             // That case uses 1, one below the lower limit of 2, so both ends of the range are
             // tried.
             h = new (fd) fvDBObj("n4", 0, 0, nullptr, nullptr, 1, 65535);
         },
         46, nullptr},
        {"n5", [&](fpiHandle<fvDBObj> &h) { h = new (fd) fvDBObj("n5", 65536); }, 8,
         "initial pages requested for the default container (65536)"},
    };
    for (const Case &c : cases) {
        signalled().clear();
        fpiHandle<fvDBObj> made;
        c.create(made);
        // Exactly one number: a refusal that goes on and fails again at a later step would add a
        // second one.
        EXPECT_THAT(numbers(), ElementsAre(c.number)) << c.name;
        // The check above does not end the test, so an empty list has to be ruled out before the
        // first entry is read.
        if (c.text != nullptr && !signalled().empty()) {
            EXPECT_NE(signalled()[0].text.find(c.text), std::string::npos) << signalled()[0].text;
        }
        EXPECT_EQ(databaseNamed(c.name), 0) << c.name;
        EXPECT_EQ(session->defaultDBHandle.h.oid.db, before.h.oid.db) << c.name;
        // Both flags must be back at 0, or the session would still carry a half-finished creation
        // or replacement into the next one.
        EXPECT_EQ(session->creatingDB, 0) << c.name;
        EXPECT_EQ(session->replacingDB, 0) << c.name;
    }
    // A refused replace does not turn the next creation into a replace.
    signalled().clear();
    // An ordinary creation under a taken name. The name must still lead to the first database's
    // number, and something must be signalled.
    fpiHandle<fvDBObj> duplicate = new (fd) fvDBObj("before");
    EXPECT_EQ(databaseNamed("before"), before.h.oid.db);
    EXPECT_FALSE(signalled().empty());
}

TEST_F(Databases, ReplaceDeletesTheExistingDatabaseFirst) {
    fpiHandle<fvDBObj> old = new (fd) fvDBObj("swap");
    ASSERT_TRUE(old.isValidDB()) << errors();
    DObj *inside = new (old) DObj;
    ASSERT_TRUE(fpiIsStorePers(inside)) << errors();
    // Kept so that the test can ask, after the replacement, whether the old object can still be
    // reached.
    const fvId insideId = idOf(inside);
    { fpiHandle<DObj> owner(inside); }
    ASSERT_NO_FATAL_FAILURE(commitAndReopen());

    const fvId gone = insideId;
    fpiHandle<fvDBObj> replaced;
    // Reset after the commit and directly before the replacement, so the count of 1 belongs to the
    // replacement alone.
    DObj::destroyed = 0;
    fvReplace(fvDBObj, replaced, fd, "swap");
    ASSERT_TRUE(replaced.isValidDB()) << errors();
    EXPECT_EQ(DObj::destroyed, 1);  // the old database's object was destroyed
    // The new database gets a number of its own, so the number still held by the old handle does
    // not lead to the new database.
    EXPECT_NE(replaced.h.oid.db, old.h.oid.db);
    EXPECT_EQ(databaseNamed("swap"), replaced.h.oid.db);
    EXPECT_EQ(session->defaultDBHandle.h.oid.db, replaced.h.oid.db);
    EXPECT_FALSE(gone.isValid());
    EXPECT_EQ(replaced.numContObjs(), 1);  // its default container
}

TEST_F(Databases, ProbesAndLookUps) {
    fpiHandle<fvDBObj> db = new (fd) fvDBObj("probe");
    ASSERT_TRUE(db.isValidDB()) << errors();
    ASSERT_NO_FATAL_FAILURE(commitAndReopen());
    // Cleared so that the probe without a mode can be seen to set the default itself.
    session->defaultDBHandle.nullify();
    signalled().clear();

    fpiHandle<fvDBObj> h;
    fpiHandle<fvFDObj> nullFD;
    // An empty name, a null name, a null federation and an unknown name all answer 0 in silence.
    // open differs: with a null federation it signals 38, as the next test shows.
    EXPECT_EQ(h.exist(fd, ""), 0);
    EXPECT_EQ(h.exist(fd, nullptr), 0);
    EXPECT_EQ(h.exist(nullFD, "probe"), 0);
    EXPECT_EQ(h.exist(fd, "nothing"), 0);
    EXPECT_THAT(numbers(), IsEmpty());
    // Found without a mode: named and the default database, not opened.
    EXPECT_EQ(h.exist(fd, "probe"), 1);
    EXPECT_EQ(h.h.oid.db, db.h.oid.db);
    EXPECT_EQ(session->defaultDBHandle.h.oid.db, db.h.oid.db);
    EXPECT_EQ(h.openMode(), fvcNoOpen);
    EXPECT_EQ(h.isValid(), 1);
    // With a mode the probe also opens what it finds, and update then raises the read access to
    // update on the same handle.
    EXPECT_EQ(h.exist(fd, "probe", fvcRead), 1);
    EXPECT_EQ(h.openMode(), fvcRead);
    EXPECT_EQ(h.update(), 1) << errors();
    EXPECT_EQ(h.openMode(), fvcUpdate);

    // The federation and the default container of the database.
    EXPECT_EQ(h.containedIn().number(), fd.number());
    // Without a mode the container is only named, by an identifier handle. With a mode, as a few
    // lines below, it comes back open.
    fpiHandle<fvContObj> identified = h.getDefaultContObj();
    EXPECT_EQ(identified.kind(), fpiKindId);
    EXPECT_EQ(identified.id().db, db.h.oid.db);
    EXPECT_EQ(identified.id().oc, 2);
    fpiHandle<fvContObj> open = h.getDefaultContObj(fvcUpdate);
    EXPECT_TRUE(open.isOpen()) << errors();
    EXPECT_EQ(open.id().oc, 2);

    // The file of the database.
    ASSERT_NE(h.fileName(), nullptr);
    const std::string file = h.fileName();
    // The file is named after the database and lies in the test's directory. fileName includes
    // that directory, while pathName gives the directory alone with no slash at its end.
    EXPECT_EQ(file, dir.path() + "/probe.catalogtest.DB");
    ASSERT_NE(h.pathName(), nullptr);
    EXPECT_EQ(std::string(h.pathName()), dir.path());
    ASSERT_NE(h.hostName(), nullptr);

    // The read-only flag.
    EXPECT_EQ(h.isReadOnly(), 0);
    EXPECT_EQ(h.setReadOnly(1), 1) << errors();
    // Asked through a new reference made from the identifier, which shows that the flag is not
    // kept in the handle that set it.
    EXPECT_EQ(fpiRef<fvDBObj>(h.id()).isReadOnly(), 1);
    EXPECT_EQ(h.setReadOnly(0), 1) << errors();

    // The sentinel stands for the default database; other pointers are
    // refused (45) and leave the handle as it was.
    fpiHandle<fvDBObj> fromSentinel(fpiDummyDBPtr);
    EXPECT_EQ(fromSentinel.h.oid.db, db.h.oid.db);
    int stackWord = 0;
    fromSentinel = reinterpret_cast<const fvDBObj *>(&stackWord);
    EXPECT_EQ(fromSentinel.h.oid.db, db.h.oid.db);
    // The list was last cleared before the probes, so this also proves that everything from there
    // to the refused pointer signalled nothing.
    EXPECT_THAT(numbers(), ElementsAre(45));
}

TEST_F(Databases, InvalidHandlesAndModesAreRefusedBeforeAnyChange) {
    fpiHandle<fvDBObj> db = new (fd) fvDBObj("checked");
    ASSERT_TRUE(db.isValidDB()) << errors();
    fpiHandle<fvDBObj> null;
    fpiHandle<fvFDObj> nullFD;
    // db was created last and is therefore the default, so this one number serves to check both
    // the handle and the session after each refusal.
    const uint16_t defaultBefore = session->defaultDBHandle.h.oid.db;
    struct Case {
        const char *what;
        std::function<int()> call;
        uint32_t number;
    };
    // The first row has two faults, a bad mode and a null handle, and expects only 909: the mode
    // is checked before the handle. A valid mode on the same handle gives 39.
    const std::vector<Case> cases = {
        {"lock mode 7 of a null handle", [&] { return null.lock(fvLockMode(7)); }, 909},
        {"lock of a null handle", [&] { return null.lock(fvcLockRead); }, 39},
        {"unlock of a null handle", [&] { return null.unlock(); }, 39},
        {"close of a null handle", [&] { return null.close(); }, 39},
        {"open of a null handle", [&] { return null.open(fvcRead); }, 39},
        {"update of a null handle", [&] { return null.update(); }, 39},
        {"open mode 10", [&] { return db.open(fd, "checked", fvMode(10)); }, 908},
        {"open in a null federation", [&] { return db.open(nullFD, "checked", fvcRead); }, 38},
        {"delete of a null handle", [&] { return fvDelete(null); }, 39},
    };
    for (const Case &c : cases) {
        signalled().clear();
        // A refused call answers 0 and signals one number. The checks after it make sure that a
        // failed open did not move db or the default elsewhere.
        EXPECT_EQ(c.call(), 0) << c.what;
        EXPECT_THAT(numbers(), ElementsAre(c.number)) << c.what;
        EXPECT_EQ(db.h.oid.db, defaultBefore) << c.what;
        EXPECT_EQ(session->defaultDBHandle.h.oid.db, defaultBefore) << c.what;
    }
    EXPECT_EQ(databaseNamed("checked"), defaultBefore);
    signalled().clear();
    // The database must still be usable after all the refusals, so a lock, an unlock and a close
    // are expected to succeed.
    EXPECT_EQ(db.lock(fvcLockUpdate), 1) << errors();
    EXPECT_EQ(db.unlock(), 1) << errors();
    EXPECT_EQ(db.close(), 1) << errors();
}

TEST_F(Databases, DeletingTheDatabaseRemovesItsFileAndClearsTheDefault) {
    fpiHandle<fvDBObj> db = new (fd) fvDBObj("doomed");
    ASSERT_TRUE(db.isValidDB()) << errors();
    DObj *object = new (db) DObj;
    ASSERT_TRUE(fpiIsStorePers(object)) << errors();
    const fvId inside = idOf(object);
    { fpiHandle<DObj> owner(object); }
    ASSERT_NO_FATAL_FAILURE(commitAndReopen());
    ASSERT_TRUE(inside.isValid()) << errors();
    // The file name and the number are read before the deletion, because fvDelete sets the handle
    // to zero and they could not be asked of it afterwards.
    const std::string file = db.fileName();
    const uint16_t number = db.h.oid.db;
    ASSERT_EQ(session->defaultDBHandle.h.oid.db, number);

    ASSERT_EQ(fvDelete(db), 1) << errors();
    EXPECT_EQ(db.h.oid.db, 0);
    EXPECT_EQ(session->defaultDBHandle.h.oid.db, 0);
    // The object and the name are gone already within the deleting transaction. The file is looked
    // for only after the commit.
    EXPECT_FALSE(inside.isValid());
    EXPECT_EQ(databaseNamed("doomed"), 0);
    ASSERT_NO_FATAL_FAILURE(commitAndReopen());
    EXPECT_EQ(access(file.c_str(), F_OK), -1);
    EXPECT_EQ(databaseNamed("doomed"), 0);
    // Through an object handle of kind 3, as well.
    fpiHandle<fvDBObj> other = new (fd) fvDBObj("other");
    // An identifier with nothing but the database number makes a handle of the database kind, and
    // fvDelete then deletes the whole database through it.
    fpiHandle<fvObj> asObject(fvId{other.h.oid.db, 0, 0, 0});
    ASSERT_EQ(asObject.kind(), fpiKindDB);
    EXPECT_EQ(fvDelete(asObject), 1) << errors();
    EXPECT_EQ(databaseNamed("other"), 0);
}

// ---- The ODMG database and ODMG-style creation -------------------------------------------

class OdmgDatabase : public Databases {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Databases::SetUp());
        ASSERT_EQ(odmg.open(bootFile.c_str()), 1) << errors();
        // The base SetUp and the opening of odmg come first, then the default is cleared, so that
        // the creations below have to find a database by name.
        session->defaultDBHandle.nullify();
        // Removes a value inherited from the environment the tests run in, which would otherwise
        // choose the database.
        unsetenv("FV_DB_NAME");
        signalled().clear();
    }
    void TearDown() override {
        unsetenv("FV_DB_NAME");
        Databases::TearDown();
    }
    d_Database odmg;
};

TEST_F(OdmgDatabase, CreationWithoutADefaultDatabaseMakesTheNamedOne) {
    const struct {
        const char *variable;  // FV_DB_NAME, or null when unset
        const char *database;
    } cases[] = {
        {nullptr, "default_odmg_db"},
        {"", "default_odmg_db"},
        {"odmg_parts", "odmg_parts"},
    };
    // The order of the rows matters: the empty variable means the same name as an unset one, so
    // the second round finds the database the first one made.
    for (const auto &k : cases) {
        SCOPED_TRACE(k.variable != nullptr ? k.variable : "(unset)");
        if (k.variable != nullptr) setenv("FV_DB_NAME", k.variable, 1);
        else unsetenv("FV_DB_NAME");
        // The previous round left its database as the default, and with a default in place the
        // variable would not be put to the test.
        session->defaultDBHandle.nullify();
        const uint16_t before = databaseNamed(k.database);

        DObj *first = new (&odmg) DObj;
        ASSERT_TRUE(fpiIsStorePers(first)) << errors();
        const uint16_t db = databaseNamed(k.database);
        ASSERT_NE(db, 0);
        // Applies to the second round, where the database exists beforehand. In the first and
        // third the name is new and the number before is 0.
        if (before != 0) {
            EXPECT_EQ(db, before);  // found, not made again
        }
        EXPECT_EQ(idOf(first).db, db);
        EXPECT_EQ(session->defaultDBHandle.h.oid.db, db);

        // The next one goes to the same database.
        DObj *second = new (&odmg) DObj;
        EXPECT_EQ(idOf(second).db, db);
        EXPECT_THAT(numbers(), IsEmpty()) << errors();
    }

    // A null database: as a null hint, a transient object and 146.
    DObj *transient = new (static_cast<const d_Database *>(nullptr)) DObj;
    // The object is still built, but outside any database, so the test owns it and has to delete
    // it itself.
    EXPECT_FALSE(fpiIsStorePers(transient));
    EXPECT_THAT(numbers(), ElementsAre(146u));
    delete transient;
}

TEST_F(OdmgDatabase, NamesInTheFederationsScope) {
    DObj *a = new (&odmg) DObj;
    DObj *b = new (&odmg) DObj;
    const d_Ref_Any refA{idOf(a)}, refB{idOf(b)};
    odmg.set_object_name(refA, "alpha");
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
    // Fatal, because the string comparison on the next line needs a name to read.
    ASSERT_NE(odmg.get_object_name(refA), nullptr);
    EXPECT_STREQ(odmg.get_object_name(refA), "alpha");
    EXPECT_TRUE(odmg.lookup_object("alpha").id == refA.id);

    // A taken name: 352, and neither object changes.
    odmg.set_object_name(refB, "alpha");
    EXPECT_THAT(numbers(), ElementsAre(352u));
    EXPECT_TRUE(odmg.lookup_object("alpha").id == refA.id);
    // The refused name must not be attached halfway: alpha still leads to the first object, and
    // the second has no name at all.
    EXPECT_EQ(odmg.get_object_name(refB), nullptr);

    // Renaming: the object of the old name has the new one instead.
    signalled().clear();
    odmg.rename_object("alpha", "beta");
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
    EXPECT_TRUE(odmg.lookup_object("beta").id == refA.id);
    EXPECT_STREQ(odmg.get_object_name(refA), "beta");
    // Onto a taken name: 352, and both names stay where they were.
    odmg.set_object_name(refB, "gamma");
    // Clears the list after the setup, so that the 352 below can only come from the refused
    // renaming.
    signalled().clear();
    odmg.rename_object("beta", "gamma");
    EXPECT_THAT(numbers(), ElementsAre(352u));
    EXPECT_TRUE(odmg.lookup_object("beta").id == refA.id);
    EXPECT_TRUE(odmg.lookup_object("gamma").id == refB.id);
}

}  // namespace
