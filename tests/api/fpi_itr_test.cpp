// Iterators through handles on a booted federated database: container
// walks and class scans, the first-element rule, restarts, end, the name
// scopes and named objects of an object, next versions, and the refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/c/fci_init.h"
#include "ftm_entries.h"
#include "fv.h"
#include "objects/fom_assoc.h"
#include "objects/fom_obj.h"
#include "objects/fom_ocb.h"
#include "objects/fom_var.h"
#include "sysdb_fixture.h"

// A container class of the test (outside the unnamed namespace, where
// its handle's specialisation could not be declared): its container
// objects are what a database scan of a container class delivers.
constexpr uint32_t kBox = 1820005;
class Box;
fpiDeclareContainerHandle(Box);
class Box : public fvContObj {
public:
    static const uint32_t fpiTypeN = kBox;
    explicit Box(fvInternalObj tag) : fvContObj(tag) {}
    int fvIsKindOf(unsigned int t) const override { return t == kBox || fvContObj::fvIsKindOf(t); }
    unsigned int fvGetTypeN() const override { return kBox; }
    int32_t label;
};

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr uint32_t kBase = 1820001, kDerived = 1820002, kOther = 1820003;
// A class with an inline to-many link array of short references (a
// varray of int32 pairs {page, slot}); objects of it are made and read by
// the object manager only.
constexpr uint32_t kLinks = 1820004;
constexpr uint32_t kLink = 0x04000777;

class Base : public fvObj {
public:
    static const uint32_t fpiTypeN = kBase;
    explicit Base(fvInternalObj tag) : fvObj(tag) {}
    int fvIsKindOf(unsigned int t) const override { return t == kBase || fvObj::fvIsKindOf(t); }
    unsigned int fvGetTypeN() const override { return kBase; }
    int32_t n;
};

class Derived : public Base {
public:
    static const uint32_t fpiTypeN = kDerived;
    explicit Derived(fvInternalObj tag) : Base(tag) {}
    int fvIsKindOf(unsigned int t) const override { return t == kDerived || Base::fvIsKindOf(t); }
    unsigned int fvGetTypeN() const override { return kDerived; }
    int32_t m;
};

class Other : public fvObj {
public:
    static const uint32_t fpiTypeN = kOther;
    explicit Other(fvInternalObj tag) : fvObj(tag) {}
    int fvIsKindOf(unsigned int t) const override { return t == kOther || fvObj::fvIsKindOf(t); }
    unsigned int fvGetTypeN() const override { return kOther; }
    int32_t n;
};

void declareClasses() {
    static const bool once = [] {
        ftmEntry *object = ftmFindEntry(fpiTypeObj);
        ftmEntry *base = complete(kBase, {::base(object), rec(ftmAtInt32)});
        complete(kDerived, {::base(base), rec(ftmAtInt32)});
        complete(kOther, {::base(object), rec(ftmAtInt32)});
        complete(kLinks, {::base(object), rec(ftmAtVArray | ftmAtInt32)});
        ftmEntry *boxEntry = complete(kBox,
                                      {::base(ftmFindEntry(fpiTypeContObj)), rec(ftmAtInt32)});
        boxEntry->shape.newContainer = 1;  // as the schema marks container classes
        const Box box(fvcInternalObj);
        ftmStealVtbls(kBox, &box);
        const Base b(fvcInternalObj);
        ftmStealVtbls(kBase, &b);
        const Derived d(fvcInternalObj);
        ftmStealVtbls(kDerived, &d);
        const Other o(fvcInternalObj);
        ftmStealVtbls(kOther, &o);
        return true;
    }();
    (void)once;
}

std::string text(const fvId &id) {
    return std::to_string(id.db) + "-" + std::to_string(id.oc) + "-" + std::to_string(id.page) +
           "-" + std::to_string(id.slot);
}
std::vector<std::string> texts(const std::vector<fvId> &ids) {
    std::vector<std::string> out;
    for (const auto &id : ids) out.push_back(text(id));
    return out;
}

// A handle of a kind with a raw identifier.
fpiHandle<fvObj> raw(uint8_t kind, fsmOID oid) {
    fpiHandle<fvObj> h;
    h.h.kind = kind;
    h.h.oid = oid;
    return h;
}

int openCount(const fvHandleBase &h) { return h.isOpen() ? int(h.h.ocb->handle.openCount) : -1; }

class Iterators : public SystemDatabase {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SystemDatabase::SetUp());
        declareClasses();
        fciSetIsSMInit(1);
    }

    // A hashed container of the system database (so that objects in it
    // can be scopes): the handle of its container object.
    fpiHandle<fvContObj> newContainer(const char *name) {
        fomHandle nearH{};
        nearH.kind = fomHandleClosed;
        nearH.oid = fsmOID{kSysDb, 0, 0, 0};
        fomHandle h{};
        EXPECT_EQ(fomNewObj(fpiTypeContObj, &nearH, &h, 0, 0, 1, name), fomSuccess) << errors();
        const fsmOID oid = h.ocb != nullptr ? fomOCBOid(h.ocb) : fsmOID{};
        fomCloseObj(&h, 0, om);
        return fpiHandle<fvContObj>(fpiIdFromOid(oid));
    }
    // A new object of the class next to near, closed again.
    fvId newObject(const fvHandleBase &nearHandle, uint32_t type) {
        fomHandle nearH{};
        nearH.kind = fomHandleClosed;
        nearH.oid = fpiOidFromId(nearHandle.id());
        fomHandle h{};
        EXPECT_EQ(fomNewObj(type, &nearH, &h, 0, 0, 0, nullptr), fomSuccess) << errors();
        if (h.ocb == nullptr) return fvId{0, 0, 0, 0};
        const fsmOID oid = fomOCBOid(h.ocb);
        fomCloseObj(&h, 0, om);
        return fpiIdFromOid(oid);
    }
    // Every element an iterator delivers from here on; each must be open
    // when the mode opens it, and (unless opened elsewhere too) exactly
    // once, by the iterator.
    template <class T> std::vector<fvId> drain(fpiItr<T> &itr, bool open, bool onlyOpener = true) {
        std::vector<fvId> out;
        while (itr.next()) {
            out.push_back(itr.id());
            EXPECT_EQ(itr.isOpen(), open);
            if (open && onlyOpener) {
                EXPECT_EQ(openCount(itr), 1);
            }
            if (out.size() > 1000) break;
        }
        EXPECT_TRUE(itr.isNullHandle());
        return out;
    }
    static fpiHandle<fvFDObj> federation(uint16_t n) {
        fpiHandle<fvFDObj> h;
        h.setNumber(n);
        return h;
    }
    static fpiHandle<fvDBObj> database(uint16_t n) {
        fpiHandle<fvDBObj> h;
        h.setNumber(n);
        return h;
    }
};

TEST_F(Iterators, AContainerWalkDeliversEachObjectOnceThenANullHandle) {
    fpiItr<fvObj> itr;
    EXPECT_EQ(itr.iteratorKind(), fpiItrNone);
    EXPECT_EQ(itr.typeNumber(), fpiTypeObj);
    EXPECT_FALSE(itr.next());  // never started
    const fpiItr<fvContObj> containers;
    EXPECT_EQ(containers.typeNumber(), fpiTypeContObj);

    const fpiHandle<fvContObj> empty = newContainer("empty");
    ASSERT_EQ(empty.contains(itr), 1) << errors();
    EXPECT_EQ(itr.iteratorKind(), fpiItrContContents);
    EXPECT_FALSE(itr.next());
    EXPECT_TRUE(itr.isNullHandle());

    const fpiHandle<fvContObj> three = newContainer("three");
    const std::vector<fvId> objects = {newObject(three, kBase), newObject(three, kDerived),
                                       newObject(three, kOther)};
    ASSERT_EQ(three.contains(itr, fvcRead), 1) << errors();
    EXPECT_THAT(texts(drain(itr, true)), ElementsAreArray(texts(objects)));
    EXPECT_FALSE(itr.next());  // and it stays at the end

    // Mode 0 delivers identifiers; an object of the container names it
    // as well as its container object does.
    const fpiHandle<fvObj> member(objects[1]);
    ASSERT_EQ(fpiInitContItr(itr, member, fvcNoOpen), 1);
    EXPECT_THAT(texts(drain(itr, false)), ElementsAreArray(texts(objects)));
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
}

TEST_F(Iterators, ATypedScanDeliversItsClassAndSubclassesOnly) {
    const fpiHandle<fvContObj> c = newContainer("mixed");
    std::vector<fvId> all, bases;
    for (int i = 0; i < 9; i++) {
        const uint32_t type = i % 3 == 0 ? kBase : i % 3 == 1 ? kDerived : kOther;
        all.push_back(newObject(c, type));
        if (type != kOther) bases.push_back(all.back());
    }
    // Some objects already open when the scan meets them: those are asked
    // through their virtual tables, the others through their stored type.
    const fpiHandle<fvObj> openDerived(all[1]), openOther(all[2]);
    ASSERT_EQ(openDerived.open(fvcRead), 1);
    ASSERT_EQ(openOther.open(fvcRead), 1);

    for (const fvMode mode : {fvcNoOpen, fvcRead}) {
        SCOPED_TRACE(mode);
        fpiItr<Base> typed;
        EXPECT_EQ(typed.typeNumber(), kBase);
        ASSERT_EQ(typed.scan(c, mode), 1) << errors();
        EXPECT_EQ(typed.iteratorKind(), fpiItrContScan);
        std::vector<fvId> got;
        while (typed.next()) {
            got.push_back(typed.id());
            if (mode == fvcRead) {
                EXPECT_TRUE(typed->fvIsKindOf(kBase));
            }
        }
        EXPECT_THAT(texts(got), ElementsAreArray(texts(bases)));

        fpiItr<Derived> derived;
        ASSERT_EQ(derived.scan(c.id(), mode), 1);  // from an identifier
        EXPECT_THAT(texts(drain(derived, mode != fvcNoOpen, false)),
                    ElementsAre(text(all[1]), text(all[4]), text(all[7])));

        fpiItr<fvObj> any;
        ASSERT_EQ(any.scan(c, mode), 1);
        EXPECT_EQ(drain(any, mode != fvcNoOpen, false).size(), all.size());
    }
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
}

TEST_F(Iterators, RefusedStartsSignalAndLeaveTheIterationAlone) {
    const fpiHandle<fvContObj> c = newContainer("kept");
    const fvId first = newObject(c, kBase);
    newObject(c, kBase);
    const fpiHandle<fvObj> object(first);
    const fpiHandle<fvObj> missing = raw(fpiKindId, {kSysDb, 77, 1, 1});
    fpiItr<fvObj> itr;
    const struct {
        const char *what;
        std::function<int()> start;
        std::vector<uint32_t> errors;
    } cases[] = {
        {"contains: null handle",
         [&] { return fpiInitContItr(itr, fvcNullHandle, fvcRead); },
         {906}},
        {"contains: no page",
         [&] {
             return fpiInitContItr(itr, raw(fpiKindId, {1, 3, 0, 0}), fvcRead);
         },
         {906}},
        {"contains: mode 10", [&] { return fpiInitContItr(itr, c, fvMode(10)); }, {908}},
        {"scan: mode 10", [&] { return itr.scan(c, fvMode(10)); }, {908}},
        {"scan: partition",
         [&] {
             return itr.scan(raw(fpiKindAP, {1, 0, 0, 0}));
         },
         {334}},
        {"scan: federation 0", [&] { return itr.scan(federation(0)); }, {23}},
        {"scan: federation with a container number",
         [&] {
             return itr.scan(raw(fpiKindFD, {1, 2, 0, 0}));
         },
         {23}},
        {"scan: federation, mode 10", [&] { return itr.scan(federation(1), fvMode(10)); }, {908}},
        {"scan: database 0", [&] { return itr.scan(database(0)); }, {39}},
        {"scan: database with a page number",
         [&] {
             return itr.scan(raw(fpiKindDB, {1, 0, 3, 0}));
         },
         {39}},
        {"scan: database, mode 10", [&] { return itr.scan(database(1), fvMode(10)); }, {908}},
        {"scan: kind 5",
         [&] {
             return itr.scan(raw(5, {1, 0, 0, 0}));
         },
         {}},
        {"name scopes: null handle", [&] { return fvcNullHandle.getNameScope(itr); }, {906}},
        {"named objects: database scope",
         [&] {
             return raw(fpiKindDB, {1, 0, 0, 0}).getNameObj(itr);
         },
         {906}},
        {"next versions: mode 10", [&] { return object.getNextVers(itr, fvMode(10)); }, {908}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_EQ(fpiInitContItr(itr, object, fvcRead), 1);
        ASSERT_TRUE(itr.next());
        signalled().clear();
        EXPECT_EQ(k.start(), 0);
        EXPECT_THAT(numbers(), ElementsAreArray(k.errors));
        // The walk in progress goes on from where it was.
        EXPECT_EQ(itr.iteratorKind(), fpiItrContContents);
        EXPECT_EQ(text(itr.id()), text(first));
        EXPECT_TRUE(itr.next());
    }

    // Starts the object manager cannot make (no such container or object):
    // each its own record, and an ended walk.
    const struct {
        const char *what;
        std::function<int()> start;
        uint32_t error;
    } failing[] = {
        {"contains", [&] { return fpiInitContItr(itr, missing, fvcRead); }, 112},
        {"scan", [&] { return itr.scan(missing); }, 113},
        {"name scopes", [&] { return missing.getNameScope(itr); }, 118},
        {"next versions", [&] { return missing.getNextVers(itr); }, 119},
        {"named objects", [&] { return missing.getNameObj(itr); }, 120},
        {"scan: a database that does not exist", [&] { return itr.scan(database(77)); }, 117},
        {"scan: another federation", [&] { return itr.scan(federation(9)); }, 115},
    };
    for (const auto &k : failing) {
        SCOPED_TRACE(k.what);
        ASSERT_EQ(fpiInitContItr(itr, object, fvcRead), 1);
        signalled().clear();
        EXPECT_EQ(k.start(), 0);
        ASSERT_FALSE(numbers().empty());
        EXPECT_EQ(numbers().back(), k.error) << errors();
        EXPECT_FALSE(itr.next());
        EXPECT_TRUE(itr.isNullHandle());
    }
}

TEST_F(Iterators, ARestartOfTheSameKindReusesTheStateAndAnotherKindReplacesIt) {
    const fpiHandle<fvContObj> c = newContainer("restart");
    const fvId a = newObject(c, kBase);
    const fvId b = newObject(c, kBase);
    fpiHandle<fvObj> named(a);
    ASSERT_EQ(named.nameObj(federation(1), "restarted"), 1) << errors();

    fpiItr<fvObj> itr;
    ASSERT_EQ(fpiInitContItr(itr, c, fvcRead), 1);
    const fvItrStateBase *state = itr.state();
    ASSERT_TRUE(itr.next());
    ASSERT_TRUE(itr.next());
    EXPECT_EQ(text(itr.id()), text(b));
    // The same kind again: the same state, from the first element.
    ASSERT_EQ(fpiInitContItr(itr, c, fvcRead), 1);
    EXPECT_EQ(itr.state(), state);
    ASSERT_TRUE(itr.next());
    EXPECT_EQ(text(itr.id()), text(a));

    // Another kind: a state of its class, then back.
    ASSERT_EQ(named.getNameScope(itr), 1) << errors();
    EXPECT_EQ(itr.iteratorKind(), fpiItrNameScope);
    EXPECT_NE(dynamic_cast<fvItrNameScopeState *>(itr.state()), nullptr);
    ASSERT_EQ(fpiInitContItr(itr, c, fvcRead), 1);
    EXPECT_EQ(itr.iteratorKind(), fpiItrContContents);
    EXPECT_NE(dynamic_cast<fvItrContState *>(itr.state()), nullptr);
    EXPECT_EQ(drain(itr, true).size(), 2u);

    // The iterator's own element as the source of the next start.
    ASSERT_EQ(fpiInitContItr(itr, c, fvcNoOpen), 1);
    ASSERT_TRUE(itr.next());
    ASSERT_EQ(itr.getNameScope(itr), 1) << errors();
    ASSERT_TRUE(itr.next());
    EXPECT_EQ(itr.kind(), fpiKindFD);
    EXPECT_FALSE(itr.next());
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
}

TEST_F(Iterators, NameScopesComeBackAsTheHandlesOfTheScopes) {
    ASSERT_NO_FATAL_FAILURE(makeDatabase(5, "five"));
    const fpiHandle<fvContObj> c = newContainer("scopes");
    fpiHandle<fvObj> object(newObject(c, kBase));
    fpiHandle<fvObj> scope(newObject(c, kOther));
    ASSERT_EQ(object.nameObj(federation(1), "in the federation"), 1) << errors();
    ASSERT_EQ(object.nameObj(database(5), "in database five"), 1) << errors();
    ASSERT_EQ(object.nameObj(scope, "in an object"), 1) << errors();
    ASSERT_EQ(object.open(fvcRead), 1);
    const int opens = openCount(object);

    fpiItr<fvObj> itr;
    ASSERT_EQ(object.getNameScope(itr), 1) << errors();
    EXPECT_EQ(openCount(object), opens + 1);  // kept open while the walk runs
    std::vector<std::string> got;
    while (itr.next()) got.push_back(std::to_string(itr.kind()) + ":" + text(itr.id()));
    EXPECT_THAT(got, ElementsAre("2:1-0-0-0", "3:5-0-0-0", "1:" + text(scope.id())));
    EXPECT_TRUE(itr.isNullHandle());
    EXPECT_EQ(openCount(object), opens);  // given back at the end

    // An object never named has no scopes.
    const fpiHandle<fvObj> lonely(newObject(c, kBase));
    ASSERT_EQ(lonely.getNameScope(itr), 1);
    EXPECT_FALSE(itr.next());
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
}

TEST_F(Iterators, NamedObjectsOfAScopeAndEndInMidIteration) {
    const fpiHandle<fvContObj> c = newContainer("named");
    fpiHandle<fvObj> scope(newObject(c, kOther));
    std::vector<fvId> named;
    for (const char *name : {"one", "two", "three"}) {
        named.push_back(newObject(c, kBase));
        ASSERT_EQ(fpiHandle<fvObj>(named.back()).nameObj(scope, name), 1) << errors();
    }
    ASSERT_EQ(scope.open(fvcRead), 1);
    const int opens = openCount(scope);

    fpiItr<fvObj> itr;
    ASSERT_EQ(scope.getNameObj(itr), 1) << errors();
    EXPECT_THAT(texts(drain(itr, false)), ElementsAreArray(texts(named)));
    EXPECT_EQ(openCount(scope), opens);

    // end() in the middle gives the kept scope back, closes the element
    // (its identifier stays) and ends the walk.
    ASSERT_EQ(scope.getNameObj(itr), 1);
    EXPECT_EQ(openCount(scope), opens + 1);
    ASSERT_TRUE(itr.next());
    ASSERT_TRUE(itr.next());
    EXPECT_EQ(itr.end(), 1);
    EXPECT_EQ(openCount(scope), opens);
    EXPECT_EQ(itr.kind(), fpiKindId);
    EXPECT_EQ(text(itr.id()), text(named[1]));
    EXPECT_FALSE(itr.next());

    // end() of a container walk closes the open element.
    ASSERT_EQ(fpiInitContScanItr(itr, c, fvcRead), 1);
    ASSERT_TRUE(itr.next());
    EXPECT_TRUE(itr.isOpen());
    EXPECT_EQ(itr.end(), 1);
    EXPECT_EQ(itr.kind(), fpiKindId);
    EXPECT_FALSE(itr.next());
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
}

TEST_F(Iterators, NextVersionsAreDeliveredInTheGivenMode) {
    const fpiHandle<fvContObj> c = newContainer("versions");
    fpiHandle<fvObj> source(newObject(c, kBase));
    const fvId v1 = newObject(c, kBase), v2 = newObject(c, kBase);
    ASSERT_EQ(source.open(fvcUpdate), 1);
    fomVCB *array = fomOCBGroup(source.h.ocb);
    for (const fvId &v : {v1, v2}) {
        const fsmOID target = fpiOidFromId(v);
        ASSERT_EQ(fomAssoc1(fpiAssocNextVersions, array, &target), fomSuccess) << errors();
    }
    // A link of another association is not a version.
    const fsmOID other = fpiOidFromId(newObject(c, kBase));
    ASSERT_EQ(fomAssoc1(fpiAssocNamedInScope, array, &other), fomSuccess);

    fpiItr<fvObj> itr;
    ASSERT_EQ(source.getNextVers(itr, fvcRead), 1) << errors();
    EXPECT_THAT(texts(drain(itr, true)), ElementsAre(text(v1), text(v2)));
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
}

TEST_F(Iterators, AWalkWhoseKeptObjectWasClosedEndsInsteadOfReading) {
    const fpiHandle<fvContObj> c = newContainer("closed");
    fpiHandle<fvObj> scope(newObject(c, kOther));
    for (const char *name : {"a", "b", "c"})
        ASSERT_EQ(fpiHandle<fvObj>(newObject(c, kBase)).nameObj(scope, name), 1) << errors();
    fpiItr<fvObj> itr;
    ASSERT_EQ(scope.getNameObj(itr), 1);
    ASSERT_TRUE(itr.next());
    // The transaction's end empties the session's handles, the kept one
    // among them, and the object manager drops the open objects.
    fpiSwizzleHList();
    ASSERT_NO_FATAL_FAILURE(commit());
    EXPECT_FALSE(itr.next());
    EXPECT_TRUE(itr.isNullHandle());
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
}

// The start that association ends call: kind 1 over an association
// array, kind 12 over an inline array (holes passed over); both keep the
// array's object open until the end.
TEST_F(Iterators, LinkWalksOfAnArrayKeepItsObjectOpenUntilTheEnd) {
    const fpiHandle<fvContObj> c = newContainer("links");
    std::vector<fvId> targets;
    for (int i = 0; i < 4; i++) targets.push_back(newObject(c, kBase));
    fpiHandle<fvObj> owner(newObject(c, kLinks));
    ASSERT_EQ(owner.open(fvcUpdate), 1);
    for (const int i : {2, 0}) {
        const fsmOID target = fpiOidFromId(targets[size_t(i)]);
        ASSERT_EQ(fomAssoc1(kLink, fomOCBGroup(owner.h.ocb), &target), fomSuccess) << errors();
    }
    fomVCB *inlineArray = fomVcbN(owner.h.ocb, 1);
    ASSERT_EQ(fomNewVar(inlineArray, 4 + 3 * 4, 0), fomSuccess) << errors();
    uint8_t *bytes = static_cast<uint8_t *>(fomVarBytes(inlineArray));
    const uint32_t count = 3;
    const uint16_t elements[6] = {targets[3].page, targets[3].slot, 0, 0,
                                  targets[1].page, targets[1].slot};
    memcpy(bytes, &count, 4);
    memcpy(bytes + 4, elements, sizeof elements);
    const int opens = openCount(owner);

    fpiItr<fvObj> itr;
    ASSERT_EQ(fpiStartLinkWalk(itr, fpiItrAssoc, fomOCBGroup(owner.h.ocb), kLink, fvcRead, &owner),
              1);
    EXPECT_EQ(openCount(owner), opens + 1);
    EXPECT_THAT(texts(drain(itr, true)), ElementsAre(text(targets[2]), text(targets[0])));
    EXPECT_EQ(openCount(owner), opens);

    ASSERT_EQ(fpiStartLinkWalk(itr, fpiItrInlineAssoc, inlineArray, 0, fvcNoOpen, &owner), 1);
    EXPECT_NE(dynamic_cast<fvItrIAssocState *>(itr.state()), nullptr);
    EXPECT_EQ(openCount(owner), opens + 1);
    ASSERT_TRUE(itr.next());
    EXPECT_EQ(text(itr.id()), text(targets[3]));
    EXPECT_EQ(itr.end(), 1);
    EXPECT_EQ(openCount(owner), opens);
    EXPECT_FALSE(itr.next());

    ASSERT_EQ(fpiStartLinkWalk(itr, fpiItrInlineAssoc, inlineArray, 0, fvcNoOpen, &owner), 1);
    EXPECT_THAT(texts(drain(itr, false)), ElementsAre(text(targets[3]), text(targets[1])));
    EXPECT_EQ(openCount(owner), opens);
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
}

// ---- Walks from a federation or a database ----------------------------------------------

class ScopeWalks : public Iterators {
protected:
    // Databases 5, 6 and 7: Base and Derived objects in 5 and 7, only
    // Other objects in 6; a Box container in 5 and in 7.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Iterators::SetUp());
        for (uint16_t db : {5, 6, 7}) {
            ASSERT_NO_FATAL_FAILURE(makeDatabase(db, ("db" + std::to_string(db)).c_str()));
        }
        for (uint16_t db : {5, 6, 7}) {
            for (int i = 0; i < 3; i++) {
                const uint32_t type = db == 6 ? kOther : i == 1 ? kDerived : kBase;
                const fvId id = newObject(database(db), type);
                (type == kOther ? others : bases).push_back(id);
            }
        }
        for (uint16_t db : {5, 7}) boxes.push_back(newObject(database(db), kBox));
        signalled().clear();
    }
    std::vector<fvId> bases, others, boxes;
};

TEST_F(ScopeWalks, ADatabaseScanOfFvObjHasNoFilterAndOfAContainerClassBecomesKind8) {
    fpiItr<fvObj> all;
    ASSERT_EQ(all.scan(database(6)), 1) << errors();
    EXPECT_EQ(all.iteratorKind(), fpiItrDBScan);
    auto *state = dynamic_cast<fvItrDBScanState *>(all.state());
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->record.predicate, nullptr);
    EXPECT_EQ(state->record.classFilter, 0u);
    // Every object of the database, of any class, the container objects
    // included.
    const std::vector<fvId> got = drain(all, true, false);
    for (const fvId &o : others) EXPECT_THAT(texts(got), ::testing::Contains(text(o)));

    // A class: only it and its subclasses, from an identifier scope too.
    fpiItr<Base> typed;
    ASSERT_EQ(typed.scan(fvId{7, 0, 0, 0}, fvcNoOpen), 1) << errors();
    EXPECT_EQ(typed.iteratorKind(), fpiItrDBScan);
    EXPECT_THAT(texts(drain(typed, false)),
                ElementsAre(text(bases[3]), text(bases[4]), text(bases[5])));

    // A container class: the container objects of that class only.
    fpiItr<Box> box;
    ASSERT_EQ(box.scan(database(5)), 1) << errors();
    EXPECT_EQ(box.iteratorKind(), fpiItrDBScanContType);
    EXPECT_NE(dynamic_cast<fvItrDBScanCState *>(box.state()), nullptr);
    EXPECT_THAT(texts(drain(box, true, false)), ElementsAre(text(boxes[0])));
    ASSERT_EQ(box.scan(database(6)), 1);
    EXPECT_FALSE(box.next());

    // fvContObj itself: every container object of the database.
    fpiItr<fvContObj> containers;
    ASSERT_EQ(containers.scan(database(5), fvcNoOpen), 1);
    EXPECT_EQ(containers.iteratorKind(), fpiItrDBScanContType);
    const std::vector<fvId> all5 = drain(containers, false, false);
    EXPECT_GE(all5.size(), 2u);  // the default container's and the Box
    EXPECT_THAT(texts(all5), ::testing::Contains(text(boxes[0])));
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
}

TEST_F(ScopeWalks, AFederationScanVisitsTheDatabasesWithMatchesInOrder) {
    fpiItr<Base> itr;
    for (const fvMode mode : {fvcNoOpen, fvcRead}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(itr.scan(federation(1), mode), 1) << errors();
        EXPECT_EQ(itr.iteratorKind(), fpiItrFDScan);
        EXPECT_THAT(texts(drain(itr, mode != fvcNoOpen)), ElementsAreArray(texts(bases)));
        EXPECT_FALSE(itr.next());
    }
    // A class no database holds: an empty scan without a message.
    fpiItr<Derived> none;
    ASSERT_EQ(none.scan(federation(1)), 1);
    EXPECT_THAT(texts(drain(none, true)), ElementsAre(text(bases[1]), text(bases[4])));
    ASSERT_EQ(none.scan(federation(1)), 1);
    ASSERT_TRUE(none.next());
    EXPECT_EQ(none.end(), 1);  // closes the walk in mid-scan
    EXPECT_FALSE(none.next());
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
}

TEST_F(ScopeWalks, TheDatabasesAndContainersOfTheirScopes) {
    fpiItr<fvDBObj> dbs;
    const fpiHandle<fvFDObj> fd = federation(1);
    ASSERT_EQ(fd.contains(dbs), 1) << errors();
    EXPECT_EQ(dbs.iteratorKind(), fpiItrFDDatabases);
    EXPECT_EQ(dbs.id().db, 5);  // the start fetched it, the first next() delivers it
    std::vector<unsigned> seen;
    while (dbs.next()) {
        EXPECT_EQ(dbs.kind(), fpiKindDB);
        seen.push_back(dbs.id().db);
    }
    EXPECT_THAT(seen, ElementsAre(5u, 6u, 7u));
    EXPECT_EQ(dbs.id().db, 0);

    // The partitions: partition handles.
    fpiItr<fvAPObj> aps;
    ASSERT_EQ(fd.contains(aps), 1) << errors();
    EXPECT_EQ(aps.iteratorKind(), fpiItrFDPartitions);
    int partitions = 0;
    while (aps.next() && partitions < 10) {
        EXPECT_EQ(aps.kind(), fpiKindAP);
        EXPECT_NE(aps.id().db, 0);
        partitions++;
    }
    EXPECT_EQ(aps.id().db, 0);

    // The containers of a database: a restart on another database reuses
    // the state, a scan replaces it.
    fpiItr<fvContObj> conts;
    ASSERT_EQ(database(5).contains(conts, fvcRead), 1) << errors();
    const fvItrStateBase *state = conts.state();
    EXPECT_EQ(conts.iteratorKind(), fpiItrDBContainers);
    const std::vector<fvId> in5 = drain(conts, true, false);
    EXPECT_THAT(texts(in5), ::testing::Contains(text(boxes[0])));
    ASSERT_EQ(database(6).contains(conts, fvcNoOpen, fvcAllContObjs), 1);
    EXPECT_EQ(conts.state(), state);
    const std::vector<fvId> in6 = drain(conts, false);
    EXPECT_EQ(in6.size(), in5.size() - 1);  // no Box there
    for (const fvId &c : in6) EXPECT_EQ(c.db, 6);
    ASSERT_EQ(conts.scan(database(5)), 1);
    EXPECT_NE(conts.state(), state);
    EXPECT_EQ(conts.iteratorKind(), fpiItrDBScanContType);

    // Refusals change nothing of the walk in progress.
    ASSERT_EQ(database(5).contains(conts), 1);
    ASSERT_TRUE(conts.next());
    const std::string current = text(conts.id());
    signalled().clear();
    EXPECT_EQ(database(0).contains(conts), 0);
    EXPECT_EQ(database(5).contains(conts, fvMode(10)), 0);
    EXPECT_EQ(federation(0).contains(dbs), 0);
    EXPECT_EQ(federation(1).contains(aps, fvMode(12)), 0);
    EXPECT_THAT(this->numbers(), ElementsAre(39u, 908u, 23u, 908u));
    EXPECT_EQ(text(conts.id()), current);
    EXPECT_EQ(conts.iteratorKind(), fpiItrDBContainers);

    // Walks that cannot start: another federation, a missing database.
    signalled().clear();
    EXPECT_EQ(federation(9).contains(dbs), 0);
    EXPECT_EQ(federation(9).contains(aps), 0);
    EXPECT_EQ(database(77).contains(conts), 0);
    std::vector<uint32_t> got = this->numbers();
    EXPECT_THAT(got, ::testing::IsSupersetOf({114u, 325u, 116u})) << errors();
    EXPECT_FALSE(dbs.next());
    EXPECT_FALSE(conts.next());
}

}  // namespace
