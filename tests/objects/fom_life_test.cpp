// Deleting, copying, moving and retyping objects: what goes with a deleted
// object, the copy behaviours of associations, the move's re-pointed
// inverses, and the refusals of a change of type.
#include <gtest/gtest.h>

#include "doubles.h"
#include "links_fixture.h"
#include "objects/fom_life.h"
#include "objects/fom_name.h"
#include "storage/objects/fsm_obj.h"

namespace {

using namespace links;

// The lambda runs while the program's statics are initialised, so both process initialisers have
// finished before gtest starts the first test. The handle layer's initialiser is called ahead of
// the object layer's.
const bool started = [] {
    fehProcessInit();
    fomProcessInit();
    return true;
}();

// Fixture for the tests below. It adds lookups by OID to Links, because after a deletion or a move
// the old handle can no longer be asked about the object. Tests therefore save an OID with oidOf
// first and query with it afterwards.
class Life : public Links {
protected:
    Life() { hashPages = 4; }  // room for names in the container
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Links::SetUp());
        // The containers are placed in the session by hand, without a
        // catalog that could hold an index: a deletion's index upkeep,
        // which reads the catalogs, is switched off (the index tests have
        // it).
        fomSetSuppressIndexUpdateOnDelete(1);
    }
    // The index switch outlives the fixture object, so it is set back to 0 here. gtest calls
    // TearDown even when SetUp failed fatally, so the reset also runs then.
    void TearDown() override {
        fomSetSuppressIndexUpdateOnDelete(0);
        Links::TearDown();
    }
    // Whether the object's slot is still there.
    bool exists(const fsmOID &oid) {
        fsmOID o = oid;
        uint32_t type = 0;
        // Only fsmOK counts as present; any other status reads as gone.
        return fsmIsValid(&o, &type) == fsmOK;
    }
    // Whether the name records of the named object are in the scope.
    static bool hasName(const fsmOID &scope, const fsmOID &object) {
        // The lookup goes from scope and object to a name, and the text found is not compared, so
        // any name the object has in that scope makes this true.
        char name[fomNameValueMax + 1];
        uint16_t length = 0;
        return fomGetName(&scope, &object, name, sizeof name, &length) == fomSuccess;
    }
    // Builds a fresh handle from the OID and opens it for update. EXPECT is used because gtest's
    // ASSERT macros need a function returning void; after a failed open the handle is still
    // returned and the test goes on.
    fomHandle reopen(const fsmOID &oid) {
        fomHandle h = closed(oid);
        EXPECT_EQ(fomOpenObj(&h, fomOpenUpdate, 0, nullptr), fomSuccess);
        return h;
    }
};

// Records what the delete and move callbacks are told. The callbacks are plain functions without a
// context argument, so the records are static and shared by all tests; a test has to call clear
// before the operation it wants to observe.
struct Calls {
    static inline std::vector<std::pair<fsmOID, uint32_t>> stillOpen;
    static inline std::vector<void *> before;
    static void onStillOpen(const fsmOID *oid, uint32_t further, fomHandle *) {
        stillOpen.emplace_back(*oid, further);
    }
    // The move's callback takes two handles where the deletion's takes one, but it fills the same
    // list, so tests check both alike.
    static void onMoveStillOpen(const fsmOID *oid, uint32_t further, fomHandle *, fomHandle *) {
        stillOpen.emplace_back(*oid, further);
    }
    // Keeps the address only. The bytes may be gone once the deletion returns, so the tests count
    // the entries and do not read through them.
    static void onBefore(void *bytes) { before.push_back(bytes); }
    static void clear() {
        stillOpen.clear();
        before.clear();
    }
};

// Runs the same deletion once per mode. Names, the object's slot and its varray's slot must go in
// both; only the inverses held by the partners y and z depend on the mode.
TEST_F(Life, DeleteTakesNamesLinksWithTheirInversesAndVarrays) {
    for (int mode : {fomDeleteAllAssocs, fomDeleteNamesOnly}) {
        SCOPED_TRACE(mode);
        fomHandle x = newL(), y = newL(), z = newL();
        // Taken while x is open, since a successful deletion clears the handle's kind and data.
        const fsmOID xo = oidOf(x);
        const fsmOID scope{objtest::kDb, objtest::kOc, 0, 0};
        const fomHandle scopeHandle = closed(scope);
        ASSERT_EQ(fomAssocObj(kCopyNone, fomVcbN(x.ocb, 0), &y), fomSuccess);
        const std::string name = "deleted-" + std::to_string(mode);
        ASSERT_EQ(fomNameObj(name.c_str(), &x, &scopeHandle), fomSuccess);
        ASSERT_TRUE(hasName(scope, xo));
        ASSERT_EQ(fomIAssocObj(kM, array(x, lMany), &z, fomRelLongManyMany), fomSuccess);
        // This target is an OID put together by hand, not one of the objects created above, and is
        // linked through fomIAssoc1, which takes an OID. The deletion has to succeed with such an
        // entry in the varray.
        const fsmOID w{objtest::kDb, objtest::kOc, 90, 1};
        ASSERT_EQ(fomIAssoc1(kW, array(x, lOneWay), &w, 0), fomSuccess);
        fomVCB *many = array(x, lMany);
        // The varray has a slot of its own. Its OID must be read before the deletion, because the
        // control block it comes from belongs to x.
        const fsmOID manySlot = fsmHanOid(&many->handle, nullptr);

        Calls::clear();
        ASSERT_EQ(fomDeleteObj_internal(&x, Calls::onStillOpen, Calls::onBefore, mode), fomSuccess);
        EXPECT_EQ(x.kind, 0);
        EXPECT_EQ(x.data, nullptr);
        // One call for the whole object, although the varray's slot is deleted as well.
        EXPECT_EQ(Calls::before.size(), 1u);
        EXPECT_TRUE(Calls::stillOpen.empty());
        EXPECT_FALSE(exists(xo));
        EXPECT_FALSE(exists(manySlot));
        EXPECT_FALSE(hasName(scope, xo));
        // With fomDeleteAllAssocs the partners lose their entries for x, so both counts are 0.
        // With fomDeleteNamesOnly y and z each still hold 1 entry, which names an object that no
        // longer exists.
        const bool all = mode == fomDeleteAllAssocs;
        EXPECT_EQ(countEntries(y, fomInverseAssoc(kCopyNone), xo), all ? 0 : 1);
        fomHandle gone = closed(xo);
        EXPECT_EQ(fomIAssocExists(array(z, lManyBack), &gone, 1), all ? 0 : 1);
    }
}

// (The index entries a deletion removes, and the switch that keeps them,
// are the index tests'.)
TEST_F(Life, DeleteTellsOfFurtherOpens) {
    fomHandle x = newL();
    const fsmOID xo = oidOf(x);
    fomHandle again = closed(xo);
    ASSERT_EQ(fomOpenObj(&again, fomOpenRead, 0, nullptr), fomSuccess);
    Calls::clear();
    ASSERT_EQ(fomDeleteObj(&x, Calls::onStillOpen, nullptr), fomSuccess);
    ASSERT_EQ(Calls::stillOpen.size(), 1u);
    EXPECT_TRUE(same(Calls::stillOpen[0].first, xo));
    // The count leaves out the open being used for the deletion: x and again make two opens, and 1
    // is reported.
    EXPECT_EQ(Calls::stillOpen[0].second, 1u);
}

TEST_F(Life, IndexSwitchFollowsTheSetting) {
    // SetUp left the switch at 1, so it is put to 0 first; otherwise the check after reading
    // without the variable could not show that the switch stays off.
    fomSetSuppressIndexUpdateOnDelete(0);
    unsetenv("FV_OM_SUPPRESS_INDEX_UPDATE_ON_DELETE");
    fomReadIndexSwitchSetting();
    EXPECT_EQ(fomSuppressIndexUpdateOnDelete(), 0);
    setenv("FV_OM_SUPPRESS_INDEX_UPDATE_ON_DELETE", "", 1);
    fomReadIndexSwitchSetting();
    // Removed before the check, so the variable does not reach later tests whatever the outcome.
    unsetenv("FV_OM_SUPPRESS_INDEX_UPDATE_ON_DELETE");
    EXPECT_EQ(fomSuppressIndexUpdateOnDelete(), 1);
}

TEST_F(Life, CopyCarriesEachAssociationAsItsBehaviourSays) {
    // One row per copy behaviour. For kCopyMove the copy has 1 entry for t and the source 0, and
    // t's inverse lists the copy once and the source not at all. For kCopyNone the copy gets the
    // forward entry, yet t's inverse lists only the source.
    const struct {
        uint32_t number;
        bool copyHasIt, sourceKeepsIt, targetSeesCopy;
    } cases[] = {
        {kCopyNone, true, true, false},
        {kCopyDrop, false, true, false},
        {kCopyMove, true, false, true},
        {kCopyCopy, true, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::hex);
        SCOPED_TRACE(c.number);
        fomHandle s = newL(), t = newL();
        const fsmOID so = oidOf(s), to = oidOf(t);
        const fsmOID scope{objtest::kDb, objtest::kOc, 0, 0};
        const fomHandle scopeHandle = closed(scope);
        ASSERT_EQ(fomAssocObj(c.number, fomVcbN(s.ocb, 0), &t), fomSuccess);
        const std::string name = "copied-" + std::to_string(c.number);
        ASSERT_EQ(fomNameObj(name.c_str(), &s, &scopeHandle), fomSuccess);
        // The target is closed during the copy, so any change to its inverse has to be made on an
        // object this test does not hold open. It is reopened afterwards to count the entries.
        ASSERT_EQ(fomCloseObj(&t, 0, nullptr), fomSuccess);

        const fomHandle near = nearContainer();
        fomHandle copy{};
        ASSERT_EQ(fomCopyObj(&s, &near, &copy, fomCopyModeCopy), fomSuccess);
        const fsmOID co = oidOf(copy);
        t = reopen(to);
        const uint32_t inverse = fomInverseAssoc(c.number);
        EXPECT_EQ(countEntries(copy, c.number, to), c.copyHasIt ? 1 : 0);
        EXPECT_EQ(countEntries(s, c.number, to), c.sourceKeepsIt ? 1 : 0);
        EXPECT_EQ(countEntries(t, inverse, co), c.targetSeesCopy ? 1 : 0);
        EXPECT_EQ(countEntries(t, inverse, so), c.sourceKeepsIt ? 1 : 0);
        // Names stay with the source.
        EXPECT_EQ(countEntries(copy, fomAssocNamedInScope, scope), 0);
        EXPECT_EQ(countEntries(s, fomAssocNamedInScope, scope), 1);
        EXPECT_TRUE(hasName(scope, so));
        EXPECT_FALSE(hasName(scope, co));
        fomCloseObj(&t, 0, nullptr);
    }
}

TEST_F(Life, CopyCarriesInlineLinksAsTheirModesSay) {
    fomHandle s = newL(), a = newL(), b = newL();
    const fsmOID so = oidOf(s);
    ASSERT_EQ(fomIAssocObj(kM, array(s, lMany), &a, fomRelLongManyMany), fomSuccess);
    ASSERT_EQ(fomEAssocObj(kA, s.data, field(s, lToOne), &b, fomRelLongOneMany), fomSuccess);
    // The modes are set in the shape descriptions that other tests share. They are put back
    // straight after the call and before the result is asserted, since a failing ASSERT would
    // leave the function with them still changed.
    shapes.m->copy_mode = ftmAssocCopy;
    shapes.a->copy_mode = ftmAssocMove;
    const fomHandle near = nearContainer();
    fomHandle copy{};
    const fomResult r = fomCopyObj(&s, &near, &copy, fomCopyModeCopy);
    shapes.m->copy_mode = 0;
    shapes.a->copy_mode = 0;
    ASSERT_EQ(r, fomSuccess);
    fomHandle src = closed(so);
    // Copy: both are in the inverse. Move: only the copy, and the source
    // gave its link up.
    EXPECT_EQ(fomIAssocExists(array(a, lManyBack), &s, 1), 1);
    EXPECT_EQ(fomIAssocExists(array(a, lManyBack), &copy, 1), 1);
    EXPECT_EQ(fomIAssocExists(array(b, lManyOfOne), &copy, 1), 1);
    EXPECT_EQ(fomIAssocExists(array(b, lManyOfOne), &src, 1), 0);
    // A link that was given up leaves zero in the first eight bytes of the source's field.
    EXPECT_EQ(get<uint64_t>(field(s, lToOne), 0), 0u);
    EXPECT_TRUE(same(longField(field(copy, lToOne)), oidOf(b)));

    // A copied link whose inverse is to-one cannot hold both objects.
    fomHandle u = newL(), v = newL();
    // v's inverse has room for one object and u takes it. Copying the link would need a second
    // place for copy2, so the whole copy is refused and the refusal is reported as a message.
    ASSERT_EQ(fomEAssocObj(kS, u.data, field(u, lShortA), &v, fomRelShortOneOne), fomSuccess);
    shapes.s->copy_mode = ftmAssocCopy;
    fomHandle copy2{};
    EXPECT_EQ(fomCopyObj(&u, &near, &copy2, fomCopyModeCopy), fomFailure);
    shapes.s->copy_mode = 0;
    EXPECT_TRUE(saw(fomMsgAssocCreate));
}

TEST_F(Life, MoveRepointsEveryInverseAndDeletesTheSource) {
    fomHandle s = newL(), t = newL(), a = newL();
    const fsmOID so = oidOf(s), to = oidOf(t);
    ASSERT_EQ(fomAssocObj(kCopyNone, fomVcbN(s.ocb, 0), &t), fomSuccess);
    ASSERT_EQ(fomIAssocObj(kM, array(s, lMany), &a, fomRelLongManyMany), fomSuccess);
    ASSERT_EQ(fomCloseObj(&t, 0, nullptr), fomSuccess);
    // A second open of the source, which the move must report through its callback as 1 further
    // open.
    fomHandle again = closed(so);
    ASSERT_EQ(fomOpenObj(&again, fomOpenRead, 0, nullptr), fomSuccess);

    Calls::clear();
    const fomHandle near = nearContainer();
    fomHandle moved{};
    ASSERT_EQ(fomMoveObj(&s, &near, &moved, Calls::onMoveStillOpen), fomSuccess);
    const fsmOID mo = oidOf(moved);
    ASSERT_EQ(Calls::stillOpen.size(), 1u);
    EXPECT_EQ(Calls::stillOpen[0].second, 1u);
    EXPECT_FALSE(exists(so));
    t = reopen(to);
    // The entry is replaced, not added to: 1 for the new OID and 0 for the old. A copy under the
    // same kCopyNone association leaves the target without an entry for the copy, so a move does
    // not follow the copy behaviour here.
    EXPECT_EQ(countEntries(t, fomInverseAssoc(kCopyNone), mo), 1);
    EXPECT_EQ(countEntries(t, fomInverseAssoc(kCopyNone), so), 0);
    EXPECT_EQ(countEntries(moved, kCopyNone, to), 1);
    fomHandle gone = closed(so);
    EXPECT_EQ(fomIAssocExists(array(a, lManyBack), &moved, 1), 1);
    EXPECT_EQ(fomIAssocExists(array(a, lManyBack), &gone, 1), 0);
    EXPECT_EQ(fomIAssocExists(array(moved, lMany), &a, 1), 1);
}

// Each refusal must return fomFailure and leave its own message. The first two ask for kTypeB,
// which the next test retypes to successfully, so the refusal comes from the state of the object
// and not from the type.
TEST_F(Life, RetypeRefusesSharedAndContainerObjects) {
    // Opened twice.
    fomHandle x = newL();
    fomHandle again = closed(oidOf(x));
    ASSERT_EQ(fomOpenObj(&again, fomOpenRead, 0, nullptr), fomSuccess);
    EXPECT_EQ(fomMigrateObj(kTypeB, &x), fomFailure);
    EXPECT_TRUE(saw(fomMsgRetypeOpenTwice));
    // The refusal comes before any change: the object still has its old shape.
    EXPECT_EQ(fomOCBShape(x.ocb), shapes.l);
    // A container object.
    const fomHandle near = nearContainer();
    fomHandle c{};
    ASSERT_EQ(fomNewCObj(kTypeC, &near, &c), fomSuccess);
    EXPECT_EQ(fomMigrateObj(kTypeB, &c), fomFailure);
    EXPECT_TRUE(saw(fomMsgRetypeContainer));
    // An unknown type.
    EXPECT_EQ(fomMigrateObj(1899999, &again), fomFailure);
    EXPECT_TRUE(saw(fomMsgUnknownType));
}

TEST_F(Life, RetypeClearsTheObjectAndDropsItsLinks) {
    fomHandle x = newL(), t = newL();
    const fsmOID xo = oidOf(x);
    ASSERT_EQ(fomIAssocObj(kM, array(x, lMany), &t, fomRelLongManyMany), fomSuccess);
    ASSERT_EQ(fomMigrateObj(kTypeB, &x), fomSuccess);
    EXPECT_EQ(fomOCBShape(x.ocb), cls.b);
    // The type changes in place, so the OID stays valid for whoever holds it.
    EXPECT_TRUE(same(oidOf(x), xo));
    // The caller's handle must point at the bytes the control block now holds, or later field
    // access through x would miss the retyped object.
    EXPECT_EQ(x.data, x.ocb->handle.pObject);
    EXPECT_EQ(fomIAssocExists(array(t, lManyBack), &x, 1), 0);
    EXPECT_EQ(fomGetObjSize(&x), int(cls.b->shape.size));
    // The new shape's varray starts absent.
    EXPECT_EQ(fomVcbN(x.ocb, 1)->handle.slot, fomVarrayAbsent);
    // Closing and opening again by OID shows that the new type was stored with the object and not
    // only set in the open control block.
    ASSERT_EQ(fomCloseObj(&x, 0, nullptr), fomSuccess);
    fomHandle back = closed(xo);
    ASSERT_EQ(fomOpenObj(&back, fomOpenRead, 0, nullptr), fomSuccess);
    EXPECT_EQ(fomOCBShape(back.ocb), cls.b);
}

}  // namespace
