// The C interface's iterators on a booted federated database opened
// through the interface (tests/support's SystemDatabase): container
// contents and class scans, the databases, containers and partitions of
// the storage hierarchy, name scopes with their conversion to database,
// federation and partition handles, named objects, next versions, and the
// refusals that leave a record as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "api/c/fci_assoc.h"
#include "api/c/fci_db.h"
#include "api/c/fci_fd.h"
#include "api/c/fci_object.h"
#include "api/c/fci_scan.h"
#include "api/fpi_err.h"
#include "api_fixture.h"
#include "doubles.h"
#include "ftm_entries.h"
#include "objects/fom_iter.h"
#include "objects/fom_lfd.h"
#include "objects/fom_name.h"
#include "objects/fom_ocb.h"
#include "objects/fom_vers.h"
#include "sysdb_fixture.h"

// C linkage keeps the name unmangled, so that it matches a definition compiled as C.
extern "C" int fvcCountContainers(unsigned db);

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

// A successful fciOpenFD returns the federation's number, so the opens in these tests compare
// their result with this constant.
constexpr unsigned kFD = 1;
// A subclass of the fixture's TObj.
constexpr uint32_t kTypeS = 1850001;

// The static initialiser runs once per process, however many tests call SetUp. The base row looks
// up the entry of TObj, so the fixture's own classes have to be declared before this is called.
void declareSubclass() {
    static const bool once = [] {
        complete(kTypeS, {base(ftmFindEntry(apitest::kTypeT)), rec(ftmAtInt32)});
        return true;
    }();
    (void)once;
}

// With page and slot left at zero the handle names no object. newContainer passes one with the
// container zero as well, to say which database it means.
fomHandle closedAt(uint16_t db, uint16_t oc, uint16_t page = 0, uint16_t slot = 0) {
    fomHandle h{};
    h.kind = fomHandleClosed;
    h.oid = fsmOID{db, oc, page, slot};
    return h;
}

// Gives 5-2-3-4 for {5, 2, 3, 4}, without the leading # of the printed form. As strings,
// identifiers can go straight into the matchers and read well when a comparison fails.
std::string idText(const fsmOID &o) {
    return std::to_string(o.db) + "-" + std::to_string(o.oc) + "-" + std::to_string(o.page) + "-" +
           std::to_string(o.slot);
}

// Boots a federation, opens it through the interface and offers helpers that create objects,
// containers and partitions and return identifiers or numbers. Tests that commit what they created
// call fciOpenFD again before they iterate. Most of them end by checking that nothing was
// signalled, so a helper that signals would fail its caller.
class CIterators : public SystemDatabase {
protected:
    // Set in the constructor because the base class's SetUp, which runs later, does the booting.
    CIterators() { journal = true; }
    // The order matters: the reset comes before the boot, and the subclass is declared after the
    // classes it derives from. Clearing the signals last lets each test start from an empty list.
    void SetUp() override {
        fvdouble::resetFom();
        ASSERT_NO_FATAL_FAILURE(SystemDatabase::SetUp());
        apitest::declareClasses();
        declareSubclass();
        ASSERT_EQ(fciOpenFD(bootFile.c_str(), fvcUpdate), int(kFD)) << errors();
        signalled().clear();
    }
    void TearDown() override {
        // Cleared before the base class tears down, so that the setting does not carry over into
        // the next test.
        fomClearIgnoreOffline();
        SystemDatabase::TearDown();
    }
    static std::vector<uint32_t> numbers() {
        std::vector<uint32_t> n;
        for (const auto &s : signalled()) n.push_back(s.number);
        return n;
    }
    // A closed object of the class near the handle: its identifier.
    fsmOID newObject(uint32_t type, fomHandle nearH) {
        fomHandle h{};
        EXPECT_EQ(fciCreateObj(type, &nearH, &h), 1) << errors();
        // Without a control block there is no identifier to read. The failed creation is already
        // recorded above, and the zero identifier lets the caller go on without a null
        // dereference.
        if (h.ocb == nullptr) return fsmOID{0, 0, 0, 0};
        // The identifier is read from the control block while the object is still open, since the
        // close comes next.
        const fsmOID oid = fomOCBOid(h.ocb);
        EXPECT_EQ(fciCloseObj(&h), 1) << errors();
        return oid;
    }
    // The near handle carries a database number and no container, so the choice of container is
    // left to the interface.
    fsmOID newObjectIn(uint32_t type, uint16_t db) {
        fomHandle nearH{};
        nearH.kind = fciKindDB;
        nearH.oid.db = db;
        return newObject(type, nearH);
    }
    // A new container of the database with its container object: the
    // container object's identifier.
    fsmOID newContainer(uint16_t db, const char *name) {
        fomHandle nearH = closedAt(db, 0);
        fomHandle h{};
        // Goes below the interface and creates an object of the container class, which brings the
        // container with it. The identifier returned names that object, and its oc is the new
        // container's number.
        EXPECT_EQ(fomNewObj(fpiTypeContObj, &nearH, &h, 0, 0, 1, name), fomSuccess) << errors();
        if (h.ocb == nullptr) return fsmOID{0, 0, 0, 0};
        const fsmOID oid = fomOCBOid(h.ocb);
        fomCloseObj(&h, 0, om);
        return oid;
    }
    // A partition with its files in the test's directory.
    int newPartition(const std::string &name) {
        const std::string sys = dir.file(name + ".FDDB"), boot = dir.file(name + ".boot");
        const std::string journalDir = dir.file(name + "-jnl");
        // The journal directory is made before the call that names it. The system and boot files
        // are passed as paths alone.
        mkdir(journalDir.c_str(), 0700);
        return fciNewAP(kFD, name.c_str(), "", "", sys.c_str(), "", boot.c_str(), "",
                        journalDir.c_str());
    }
    // Every element a started record hands out through next, as
    // identifiers of the handles (an open handle's from its control block).
    static std::vector<std::string> drain(fciIterator &itr, const std::function<int()> &next) {
        std::vector<std::string> seen;
        // The bound turns a Next that never reports its end into a failed comparison instead of a
        // test that hangs.
        for (int guard = 0; guard < 10000 && next(); ++guard)
            seen.push_back(idText(itr.handle.kind == 0 ? fomOCBOid(itr.handle.ocb) : itr.handle.oid));
        return seen;
    }
};

TEST_F(CIterators, AnEmptyContainerStartsAtItsEnd) {
    const fsmOID cont = newContainer(kSysDb, "empty");
    fomHandle h = closedAt(cont.db, cont.oc, cont.page, cont.slot);
    fciIterator itr;
    // The filler shows that the start itself sets what the walk relies on, since nothing here is
    // zero beforehand.
    memset(&itr, 0x5A, sizeof itr);
    ASSERT_EQ(fciContItrInit(&h, fvcRead, &itr), 1) << errors();
    EXPECT_EQ(itr.kind, fciItrCont);
    // The start succeeded even though there is nothing to deliver: an empty container is an end,
    // not an error. Asking again past the end, below, gives 0 once more and signals nothing.
    EXPECT_EQ(fciContItrNext(&itr), 0);
    EXPECT_EQ(itr.state.status, fomEnd);
    EXPECT_TRUE(fciIsNullHandle(&itr.handle));
    EXPECT_EQ(fciContItrNext(&itr), 0);
    EXPECT_THAT(numbers(), IsEmpty());
}

TEST_F(CIterators, ContainerWalksDeliverTheObjectsOfTheClassAndItsSubclasses) {
    // A database of the federation's own (the federation-wide scan passes
    // over the system database).
    const int db = fciNewDB(kFD, "alpha");
    ASSERT_NE(db, 0) << errors();
    const fsmOID cont = newContainer(uint16_t(db), "mixed");
    // The near handle names the container object itself, so the objects created next to it land in
    // the new container.
    const fomHandle nearH = closedAt(cont.db, cont.oc, cont.page, cont.slot);
    const fsmOID t1 = newObject(apitest::kTypeT, nearH), t2 = newObject(apitest::kTypeT, nearH);
    const fsmOID s = newObject(kTypeS, nearH), u = newObject(apitest::kTypeU, nearH);
    ASSERT_NO_FATAL_FAILURE(commit());
    ASSERT_EQ(fciOpenFD(bootFile.c_str(), fvcUpdate), int(kFD)) << errors();
    // The subclass's object is open while the scans run: the class test
    // then reads its class from its control block.
    fomHandle openS = closedAt(s.db, s.oc, s.page, s.slot);
    // The other objects stay closed, so the scans below have to find the class both ways, from a
    // control block and from an object that is not open.
    ASSERT_EQ(fciOpenObj(&openS, fvcUpdate), 1) << errors();

    const struct {
        // The expected lists follow the class tree: the contents walk and 1001, the base class,
        // give all four objects, TObj gives its own two and the subclass's one, and the subclass
        // gives just its own.
        unsigned type;  // 0: the contents walk
        std::vector<std::string> expected;
    } cases[] = {
        {0, {idText(t1), idText(t2), idText(s), idText(u)}},
        {1001, {idText(t1), idText(t2), idText(s), idText(u)}},
        {apitest::kTypeT, {idText(t1), idText(t2), idText(s)}},
        {kTypeS, {idText(s)}},
        {apitest::kTypeU, {idText(u)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        // Each case starts from a fresh closed handle and an empty record, so nothing carries over
        // from the case before.
        fomHandle h = closedAt(cont.db, cont.oc, cont.page, cont.slot);
        fciIterator itr{};
        const int started = c.type == 0 ? fciContItrInit(&h, fvcNoOpen, &itr)
                                        : fciContScanItrInit(&h, c.type, fvcNoOpen, &itr);
        ASSERT_EQ(started, 1) << errors();
        // The contents walk's Next steps the class scans' records too.
        EXPECT_THAT(drain(itr, [&] { return fciContItrNext(&itr); }),
                    UnorderedElementsAreArray(c.expected));
    }
    // The federation-wide scan tests the class the same way.
    fciIterator itr{};
    // No container is named here, yet the same three objects come back, because the test creates
    // no others of TObj or its subclass.
    ASSERT_EQ(fciFDScanItrInit(kFD, apitest::kTypeT, fvcNoOpen, &itr), 1) << errors();
    EXPECT_THAT(drain(itr, [&] { return fciFDScanItrNext(&itr); }),
                UnorderedElementsAre(idText(t1), idText(t2), idText(s)));
    EXPECT_EQ(fciCloseObj(&openS), 1);
    EXPECT_THAT(numbers(), IsEmpty());
}

TEST_F(CIterators, DatabaseWalksGiveContainersOrTheObjectsOfAClass) {
    const int db = fciNewDB(kFD, "alpha");
    ASSERT_NE(db, 0) << errors();
    // Container walks hand out container objects, so the identifiers kept here are those of the
    // objects and can be compared directly.
    const fsmOID c1 = newContainer(uint16_t(db), "one"), c2 = newContainer(uint16_t(db), "two");
    const fsmOID t = newObjectIn(apitest::kTypeT, uint16_t(db));
    const fsmOID s = newObjectIn(kTypeS, uint16_t(db));
    const fsmOID u = newObjectIn(apitest::kTypeU, uint16_t(db));
    ASSERT_NO_FATAL_FAILURE(commit());
    ASSERT_EQ(fciOpenFD(bootFile.c_str(), fvcUpdate), int(kFD)) << errors();

    fomHandle defaultCont{};
    // The default container comes with the database and was not created by the test, but the walks
    // list it. Its identifier has to be asked for to complete the expected set of three.
    ASSERT_EQ(fciGetDefaultContObj(unsigned(db), &defaultCont), 1) << errors();
    const std::vector<std::string> containers = {idText(defaultCont.oid), idText(c1), idText(c2)};

    // The containers: through the database iterator and through a scan of
    // the container class, stepped by either Next.
    fciIterator itr{};
    ASSERT_EQ(fciDBItrInit(unsigned(db), fvcNoOpen, &itr), 1) << errors();
    EXPECT_EQ(itr.kind, fciItrDB);
    EXPECT_THAT(drain(itr, [&] { return fciDBItrNext(&itr); }),
                UnorderedElementsAreArray(containers));
    ASSERT_EQ(fciDBScanItrInit(unsigned(db), 1002, fvcNoOpen, &itr), 1) << errors();
    // 1002 is the container class. A scan for it is run as a walk of the containers, so no class
    // is left to test and the filter is zero.
    EXPECT_EQ(itr.classFilter, 0u);
    EXPECT_THAT(drain(itr, [&] { return fciDBScanItrNext(&itr); }),
                UnorderedElementsAreArray(containers));
    // The record was used up by the drain above and has to be started again before the other Next
    // can be tried on it.
    ASSERT_EQ(fciDBScanItrInit(unsigned(db), 1002, fvcNoOpen, &itr), 1) << errors();
    EXPECT_THAT(drain(itr, [&] { return fciDBItrNext(&itr); }),
                UnorderedElementsAreArray(containers));

    // A class: its objects and its subclass's, whichever Next steps.
    ASSERT_EQ(fciDBScanItrInit(unsigned(db), apitest::kTypeT, fvcNoOpen, &itr), 1) << errors();
    EXPECT_THAT(drain(itr, [&] { return fciDBItrNext(&itr); }),
                UnorderedElementsAre(idText(t), idText(s)));
    // This scan opens what it delivers, so drain may get an open handle and then takes the
    // identifier from the control block.
    ASSERT_EQ(fciDBScanItrInit(unsigned(db), kTypeS, fvcRead, &itr), 1) << errors();
    EXPECT_THAT(drain(itr, [&] { return fciDBScanItrNext(&itr); }), ElementsAre(idText(s)));

    // No class named walks every object, as the base class does: the
    // container objects among them, never a container as itself.
    for (unsigned type : {0u, 1001u}) {
        SCOPED_TRACE(type);
        ASSERT_EQ(fciDBScanItrInit(unsigned(db), type, fvcNoOpen, &itr), 1) << errors();
        // Naming no class is stored as the base class: a request for 0 and a request for 1001 both
        // end with 1001 in the filter.
        EXPECT_EQ(itr.classFilter, 1001u);
        // Six elements exactly: three container objects and the three created objects. A container
        // delivered a second time as itself would make the match fail.
        EXPECT_THAT(drain(itr, [&] { return fciDBScanItrNext(&itr); }),
                    UnorderedElementsAre(idText(defaultCont.oid), idText(c1), idText(c2),
                                         idText(t), idText(s), idText(u)));
    }
    EXPECT_THAT(numbers(), IsEmpty());

    // A C program sees the same containers through the public header.
    EXPECT_EQ(fvcCountContainers(unsigned(db)), 3) << errors();
}

TEST_F(CIterators, TheFederationIteratorReturnsDatabaseNumbers) {
    const int alpha = fciNewDB(kFD, "alpha"), beta = fciNewDB(kFD, "beta");
    ASSERT_NE(alpha, 0) << errors();
    ASSERT_NE(beta, 0) << errors();
    ASSERT_NO_FATAL_FAILURE(commit());
    ASSERT_EQ(fciOpenFD(bootFile.c_str(), fvcUpdate), int(kFD)) << errors();

    fciIterator itr{};
    ASSERT_EQ(fciFDItrInit(kFD, fvcNoOpen, &itr), 1) << errors();
    std::vector<unsigned> got;
    // Next returns the database number, or 0 at the end, so the loop assigns and tests it in one
    // go. The limit of 100 stops a walk that would not end.
    for (unsigned n; got.size() < 100 && (n = fciFDItrNext(&itr)) != 0;) {
        got.push_back(n);
        EXPECT_EQ(itr.handle.oid.db, n);
    }
    // The order is checked as well: the databases come in the order they were created. The system
    // database is not among them.
    EXPECT_THAT(got, ElementsAre(unsigned(alpha), unsigned(beta)));
    EXPECT_EQ(fciFDItrNext(&itr), 0u);
    EXPECT_TRUE(fciIsNullHandle(&itr.handle));
    EXPECT_THAT(numbers(), IsEmpty());
}

TEST_F(CIterators, PartitionWalksListPartitionsAndTheirDatabases) {
    const int east = newPartition("east"), west = newPartition("west");
    ASSERT_NE(east, 0) << errors();
    ASSERT_NE(west, 0) << errors();
    char name[] = "gamma";
    // The database goes into the east partition, which makes west the counterexample for the walks
    // below.
    const int gamma = fciNewCustomDBInAP(kFD, uint16_t(east), name, 0, 0, nullptr, nullptr);
    ASSERT_NE(gamma, 0) << errors();
    ASSERT_NO_FATAL_FAILURE(commit());
    ASSERT_EQ(fciOpenFD(bootFile.c_str(), fvcUpdate), int(kFD)) << errors();

    fciIterator itr{};
    ASSERT_EQ(fciFDForAPsItrInit(kFD, fvcNoOpen, &itr), 1) << errors();
    EXPECT_EQ(itr.kind, fciItrFDForAPs);
    std::vector<unsigned> partitions;
    for (unsigned n; partitions.size() < 100 && (n = fciFDForAPsItrNext(&itr)) != 0;)
        partitions.push_back(n);
    // The federation's boot partition is listed with the two.
    EXPECT_THAT(partitions, UnorderedElementsAre(unsigned(east), unsigned(west),
                                                 unsigned(fciGetFDBootAP(kFD))));

    ASSERT_EQ(fciAPForDBsItrInit(unsigned(east), fvcNoOpen, &itr), 1) << errors();
    std::vector<unsigned> databases;
    for (unsigned n; databases.size() < 100 && (n = fciAPForDBsItrNext(&itr)) != 0;)
        databases.push_back(n);
    // The check asks just for this one database, so other databases the partition might list do
    // not matter.
    EXPECT_THAT(databases, ::testing::Contains(unsigned(gamma)));
    ASSERT_EQ(fciAPForDBsItrInit(unsigned(west), fvcNoOpen, &itr), 1) << errors();
    // The vector is reused, and what east listed would otherwise still be in it when west is
    // checked.
    databases.clear();
    for (unsigned n; databases.size() < 100 && (n = fciAPForDBsItrNext(&itr)) != 0;)
        databases.push_back(n);
    EXPECT_THAT(databases, ::testing::Not(::testing::Contains(unsigned(gamma))));

    // The containers a partition controls: a walk that starts and ends.
    ASSERT_EQ(fciAPForContsItrInit(unsigned(west), fvcNoOpen, &itr), 1) << errors();
    EXPECT_EQ(itr.kind, fciItrAPForConts);
    // What this walk delivers is not fixed here. The test asks that it ends, stays ended on a
    // further call and signals nothing; the number of elements is just added to the failure
    // message.
    const auto containers = drain(itr, [&] { return fciAPForContsItrNext(&itr); });
    EXPECT_EQ(fciAPForContsItrNext(&itr), 0);
    EXPECT_THAT(numbers(), IsEmpty()) << containers.size();
}

TEST_F(CIterators, NameScopesComeBackAsTheHandlesCallersNameThemWith) {
    const int alpha = fciNewDB(kFD, "alpha");
    ASSERT_NE(alpha, 0) << errors();
    const int east = newPartition("east");
    ASSERT_NE(east, 0) << errors();
    const fsmOID named = newObjectIn(apitest::kTypeT, kSysDb);
    const fsmOID scopeObj = newObjectIn(apitest::kTypeU, kSysDb);
    fomHandle object = closedAt(named.db, named.oc, named.page, named.slot);
    // These are the identifiers a scope is given by when an object is named: a database and the
    // federation with container 2 and slot 0, a partition with container 2 and slot 1, and an
    // object with its own identifier.
    const struct {
        fsmOID scope;
        const char *name;
    } scopes[] = {
        {{uint16_t(alpha), 2, 0, 0}, "in-db"},
        {{1, 2, 0, 0}, "in-fd"},
        {{uint16_t(east), 2, 0, 1}, "in-ap"},
        {scopeObj, "in-object"},
    };
    for (const auto &s : scopes) {
        fomHandle scope = closedAt(s.scope.db, s.scope.oc, s.scope.page, s.scope.slot);
        // Naming may leave its target open, so each round works on a fresh copy of the closed
        // handle and closes it if its kind became 0.
        fomHandle target = object;
        ASSERT_EQ(fomNameObj(s.name, &target, &scope), fomSuccess) << s.name << errors();
        if (target.kind == 0) fomCloseObj(&target, 0, om);
    }
    ASSERT_NO_FATAL_FAILURE(commit());
    ASSERT_EQ(fciOpenFD(bootFile.c_str(), fvcUpdate), int(kFD)) << errors();

    fciIterator itr{};
    // Made closed again, so that the check below shows it was the start that opened it.
    object = closedAt(named.db, named.oc, named.page, named.slot);
    ASSERT_EQ(fciNameScopeItrInit(&object, &itr), 1) << errors();
    EXPECT_EQ(object.kind, 0) << "held open while the walk runs";
    std::vector<std::string> got;
    while (got.size() < 10 && fciNameScopeItrNext(&itr))
        got.push_back(std::to_string(itr.handle.kind) + ":" + idText(itr.handle.oid));
    const std::string zeros = "-0-0-0";
    // Kind and identifier are compared together. The scope stored as database, 2, 0, 0 comes back
    // as kind 3 with everything after the database zero, and the partition loses its slot 1 in the
    // same way. The object scope keeps all four numbers as kind 1.
    EXPECT_THAT(got, UnorderedElementsAre("3:" + std::to_string(alpha) + zeros,
                                          "2:" + std::to_string(kFD) + zeros,
                                          "4:" + std::to_string(east) + zeros,
                                          "1:" + idText(scopeObj)));
    // The start opened the caller's object and the end of the walk does not close it, so the
    // caller has to.
    EXPECT_EQ(fciCloseObj(&object), 1);

    // The object scope lists the object named in it.
    fomHandle scope = closedAt(scopeObj.db, scopeObj.oc, scopeObj.page, scopeObj.slot);
    // The same relation read the other way: from the scope to what is named in it, which is one
    // object here.
    ASSERT_EQ(fciNameObjItrInit(&scope, &itr), 1) << errors();
    EXPECT_EQ(itr.kind, fciItrNameObj);
    EXPECT_THAT(drain(itr, [&] { return fciNameObjItrNext(&itr); }), ElementsAre(idText(named)));
    EXPECT_THAT(numbers(), IsEmpty());

    // An object named nowhere: the walk starts at its end and the object
    // goes back closed.
    fomHandle unnamed = closedAt(scopeObj.db, scopeObj.oc, scopeObj.page, scopeObj.slot);
    // This object served as a scope but was never given a name itself. The start still returns 1,
    // and with nothing to walk it does not keep the object open.
    ASSERT_EQ(fciNameScopeItrInit(&unnamed, &itr), 1) << errors();
    EXPECT_EQ(unnamed.kind, fomHandleClosed);
    EXPECT_EQ(fciNameScopeItrNext(&itr), 0);
    EXPECT_TRUE(fciIsNullHandle(&itr.handle));
}

TEST_F(CIterators, NextVersionsAreTheVersionsMadeFromAnObject) {
    const fsmOID first = newObjectIn(apitest::kTypeT, kSysDb);
    fomHandle h = closedAt(first.db, first.oc, first.page, first.slot);
    ASSERT_EQ(fomOpenObj1(&h, fomOpenUpdate, 0, om), fomSuccess) << errors();
    // After this setting, opening the object for update makes a new version, which the loop below
    // relies on.
    ASSERT_EQ(fomSetObjVS(&h, 2, om), fomSuccess) << errors();
    fomCloseObj(&h, 0, om);
    std::vector<std::string> made;
    for (int k = 0; k < 2; ++k) {
        // Each round starts from the first object's identifier again. Reusing the opened handle
        // would derive the second version from the first one made, not from the original.
        fomHandle v = closedAt(first.db, first.oc, first.page, first.slot);
        ASSERT_EQ(fomOpenObj1(&v, fomOpenUpdate, 0, om), fomSuccess) << errors();
        // The control block names the version that was really opened, which is not the identifier
        // that was asked for.
        made.push_back(idText(fomOCBOid(v.ocb)));
        fomCloseObj(&v, 0, om);
    }
    // These two checks make sure that versions were made at all. Without them the walk below could
    // match a list of repeated identifiers.
    ASSERT_NE(made[0], made[1]);
    ASSERT_NE(made[0], idText(first));

    fciIterator itr{};
    fomHandle source = closedAt(first.db, first.oc, first.page, first.slot);
    ASSERT_EQ(fciNextVersItrInit(&source, fvcRead, &itr), 1) << errors();
    EXPECT_EQ(itr.kind, fciItrNextVers);
    EXPECT_THAT(drain(itr, [&] { return fciNextVersItrNext(&itr); }),
                UnorderedElementsAreArray(made));

    // A version nothing was made from has no next version.
    const fsmOID plain = newObjectIn(apitest::kTypeU, kSysDb);
    fomHandle p = closedAt(plain.db, plain.oc, plain.page, plain.slot);
    // The start succeeds and the first Next reports the end, so having no versions is not treated
    // as an error.
    ASSERT_EQ(fciNextVersItrInit(&p, fvcRead, &itr), 1) << errors();
    EXPECT_EQ(fciNextVersItrNext(&itr), 0);
    EXPECT_THAT(numbers(), IsEmpty());
}

TEST_F(CIterators, ANextOfAnotherKindRefusesAndLeavesTheRecord) {
    const fsmOID cont = newContainer(kSysDb, "held");
    const fomHandle nearH = closedAt(cont.db, cont.oc, cont.page, cont.slot);
    // Two objects are needed: one is used up before the refusals, and the other proves at the end
    // that the walk can still go on.
    newObject(apitest::kTypeT, nearH);
    newObject(apitest::kTypeT, nearH);
    fomHandle h = nearH;
    fciIterator walk{};
    ASSERT_EQ(fciContItrInit(&h, fvcNoOpen, &walk), 1) << errors();
    // One step puts the record in the middle of a walk, so that the comparison below covers a
    // state worth losing.
    ASSERT_EQ(fciContItrNext(&walk), 1);

    const struct {
        const char *name;
        uint8_t kind;  // the record's kind
        // Some of these functions return int and others unsigned. The conversion to unsigned lets
        // one table hold both, and 0 means refused in either case.
        std::function<unsigned(fciIterator *)> next;
        uint32_t number;
        const char *text;
    } cases[] = {
        {"fciContItrNext", fciItrDB, [](fciIterator *i) { return unsigned(fciContItrNext(i)); },
         154, "a Container"},
        {"fciFDItrNext", fciItrFDScan, [](fciIterator *i) { return fciFDItrNext(i); }, 155,
         "a Federated Database"},
        {"fciDBItrNext", fciItrCont, [](fciIterator *i) { return unsigned(fciDBItrNext(i)); },
         156, "a Database"},
        {"fciDBScanItrNext", fciItrDB,
         [](fciIterator *i) { return unsigned(fciDBScanItrNext(i)); }, 156, "a Database"},
        {"fciNameScopeItrNext", fciItrNameObj,
         [](fciIterator *i) { return unsigned(fciNameScopeItrNext(i)); }, 157,
         "objects served as name scopes"},
        {"fciNameObjItrNext", fciItrNameScope,
         [](fciIterator *i) { return unsigned(fciNameObjItrNext(i)); }, 158,
         "named objects in a given scope"},
        {"fciNextVersItrNext", fciItrAssoc,
         [](fciIterator *i) { return unsigned(fciNextVersItrNext(i)); }, 159, "next versions"},
        {"fciFDForAPsItrNext", fciItrFD, [](fciIterator *i) { return fciFDForAPsItrNext(i); },
         327, "a Federated Database for Autonomous Partitions"},
        {"fciAPForDBsItrNext", fciItrFDForAPs,
         [](fciIterator *i) { return fciAPForDBsItrNext(i); }, 330,
         "a Autonomous Partition for Databases"},
        {"fciAPForContsItrNext", fciItrDB,
         [](fciIterator *i) { return unsigned(fciAPForContsItrNext(i)); }, 333,
         "a Autonomous Partition for Containers"},
        {"fciAssocItrNext", fciItrCont,
         [](fciIterator *i) { return unsigned(fciAssocItrNext(i)); }, 153, "an association"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        signalled().clear();
        // Each case works on a copy with a wrong kind put in, so the real walk stays untouched.
        fciIterator record = walk;
        record.kind = c.kind;
        const fciIterator before = record;
        EXPECT_EQ(c.next(&record), 0u);
        // Comparing the bytes catches a change to any member, the state and the current handle
        // included, and not just to the kind.
        EXPECT_EQ(memcmp(&record, &before, sizeof record), 0);
        ASSERT_EQ(numbers(), std::vector<uint32_t>{c.number});
        // The text is the function's name, a fixed sentence and the target from the table. For the
        // first case it begins "fciContItrNext(): Cannot use the iterator to iterate through a
        // Container".
        EXPECT_EQ(signalled()[0].text, std::string(c.name) +
                                           "(): Cannot use the iterator to iterate through " +
                                           c.text + " because the iterator type is wrong");
    }
    // The walk itself goes on where it was.
    EXPECT_EQ(fciContItrNext(&walk), 1);
    EXPECT_EQ(fciContItrNext(&walk), 0);
}

TEST_F(CIterators, StartsRefuseBadNumbersAndHandlesBeforeTouchingTheRecord) {
    // The database number is real, but container, page and slot are all zero, so the handle names
    // no object and is refused before an open is tried.
    fomHandle invalid = closedAt(kSysDb, 0, 0, 0);
    const struct {
        const char *name;
        // Each start is wrapped to take just the record, with its bad argument fixed inside. The
        // cases with a handle capture it by reference.
        std::function<int(fciIterator *)> init;
        uint32_t number;
        const char *text;
    } cases[] = {
        {"fciDBItrInit", [](fciIterator *i) { return fciDBItrInit(0, fvcRead, i); }, 905,
         "The DBID 0 is not valid"},
        {"fciDBScanItrInit", [](fciIterator *i) { return fciDBScanItrInit(0, 1002, fvcRead, i); },
         905, "The DBID 0 is not valid"},
        {"fciFDForAPsItrInit", [](fciIterator *i) { return fciFDForAPsItrInit(0, fvcRead, i); },
         904, "The FDID 0 is not valid"},
        {"fciAPForDBsItrInit", [](fciIterator *i) { return fciAPForDBsItrInit(0, fvcRead, i); },
         340, "The APID 0 is not valid"},
        {"fciAPForContsItrInit",
         [](fciIterator *i) { return fciAPForContsItrInit(0, fvcRead, i); }, 340,
         "The APID 0 is not valid"},
        {"fciContItrInit", [&](fciIterator *i) { return fciContItrInit(&invalid, fvcRead, i); },
         906, "The object handle is not valid"},
        {"fciNameScopeItrInit", [&](fciIterator *i) { return fciNameScopeItrInit(&invalid, i); },
         906, "The object handle is not valid"},
        {"fciNameObjItrInit", [&](fciIterator *i) { return fciNameObjItrInit(&invalid, i); }, 906,
         "The object handle is not valid"},
        {"fciNextVersItrInit",
         [&](fciIterator *i) { return fciNextVersItrInit(&invalid, fvcRead, i); }, 906,
         "The object handle is not valid"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        signalled().clear();
        fciIterator record;
        // The record holds a known pattern before the call. Finding the same bytes afterwards
        // shows that the arguments were checked before anything was written.
        memset(&record, 0x5A, sizeof record);
        const fciIterator before = record;
        EXPECT_EQ(c.init(&record), 0);
        EXPECT_EQ(memcmp(&record, &before, sizeof record), 0);
        // Exactly one signal is expected, which also makes it valid to read the first entry on the
        // next line.
        ASSERT_EQ(numbers(), std::vector<uint32_t>{c.number});
        EXPECT_EQ(signalled()[0].text, std::string(c.name) + "(): " + c.text);
    }
}

// These arguments pass the first checks but name nothing that exists: federation 77, database 901,
// an object on page 900. Such a start also returns 0, but unlike a refusal it writes the record,
// leaving it at its end with a null handle.
TEST_F(CIterators, WalksThatCannotStartSignalTheirRecordAndEnd) {
    // An identifier of an object that is not there cannot be opened.
    fomHandle missing = closedAt(kSysDb, fomDefaultContainer, 900, 7);
    const struct {
        const char *name;
        std::function<int(fciIterator *)> init;
        uint32_t number;
        const char *text;
    } cases[] = {
        {"fciFDForAPsItrInit", [](fciIterator *i) { return fciFDForAPsItrInit(77, fvcRead, i); },
         326,
         "Cannot initialize the Autonomous Partition iterator for the Federated Database (FDID = "
         "77)"},
        {"fciDBItrInit", [](fciIterator *i) { return fciDBItrInit(901, fvcRead, i); }, 152,
         "Cannot initialize the iterator for the Database (DBID = 901)"},
        {"fciNameScopeItrInit", [&](fciIterator *i) { return fciNameScopeItrInit(&missing, i); },
         106, "Cannot get the association because the object cannot be opened for reading"},
        {"fciNextVersItrInit",
         [&](fciIterator *i) { return fciNextVersItrInit(&missing, fvcRead, i); }, 106,
         "Cannot get the association because the object cannot be opened for reading"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        signalled().clear();
        fciIterator record;
        // With the filler in place, the end status and the null handle checked below must have
        // been written by the start.
        memset(&record, 0x5A, sizeof record);
        EXPECT_EQ(c.init(&record), 0);
        EXPECT_EQ(record.state.status, fomEnd);
        EXPECT_TRUE(fciIsNullHandle(&record.handle));
        ASSERT_FALSE(signalled().empty());
        // Lower layers may signal their own errors first, so the interface's message is looked for
        // at the back and the number of signals is left open.
        EXPECT_EQ(signalled().back().number, c.number) << errors();
        EXPECT_EQ(signalled().back().text, std::string(c.name) + "(): " + c.text);
        // A failed open must not leave the caller's handle half open. It is checked in every round
        // because the last two cases share this handle.
        EXPECT_EQ(missing.kind, fomHandleClosed);
    }
}

}  // namespace
