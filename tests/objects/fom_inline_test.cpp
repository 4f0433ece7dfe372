// Inline associations: links and their inverses per relation code, holes
// and counts of to-many members, growth, refusals that change nothing, the
// container information word, remove-all options, and the copy checks.
#include <gtest/gtest.h>

#include "links_fixture.h"
#include "storage/containers/fsm_ocset.h"

namespace {

using namespace links;

// Initialising this constant runs both process initialisations, fehProcessInit first, during
// static initialisation, so they are done before main starts the first test.
const bool started = [] {
    fehProcessInit();
    fomProcessInit();
    return true;
}();

// Each case goes round once: link a closed target, check both ends, remove the link through the
// target now held open, and check that both ends are empty again.
TEST_F(Links, EveryRelationCodeStoresAndRemovesBothEnds) {
    // The owner's member, the code it is given, and the target's inverse
    // member.
    const struct {
        const char *name;
        int member, code, inverse;
    } cases[] = {
        {"long to-one, inverse to-many", lToOne, fomRelLongOneMany, lManyOfOne},
        {"long to-many, inverse to-one", lManyOfOne, fomRelLongManyOne, lToOne},
        {"long to-many, inverse to-many", lMany, fomRelLongManyMany, lManyBack},
        {"short to-one, inverse to-one", lShortA, fomRelShortOneOne, lShortB},
    };
    // The table is indexed by member constant, so its order has to follow their values: lToOne
    // must land on kA, lMany on kM and lShortA on kS, the pairs the other tests use.
    const uint32_t numbers[] = {0, kA, kAInv, kM, kMInv, kS, kSInv};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fomHandle owner = newL(), target = newL();
        const fsmOID o = oidOf(owner), t = oidOf(target);
        const uint32_t number = numbers[c.member];
        // To-many members live in a varray and go through the fomI calls; to-one members lie in
        // the object itself and go through the fomE calls. These two flags pick the call and the
        // check for each end.
        const bool ownerMany = c.member == lManyOfOne || c.member == lMany;
        const bool inverseMany = c.inverse == lManyOfOne || c.inverse == lManyBack;
        // This relies on the long relation codes being numbered up to fomRelLongManyNone and the
        // short ones after it; a new code placed out of that order would be checked with the wrong
        // layout.
        const bool isLong = c.code <= fomRelLongManyNone;
        // The target is given closed: it is opened for the inverse and
        // closed again.
        fomHandle closedTarget = closed(t);
        ASSERT_EQ(fomCloseObj(&target, 0, nullptr), fomSuccess);
        if (ownerMany)
            ASSERT_EQ(fomIAssocObj(number, array(owner, c.member), &closedTarget, c.code),
                      fomSuccess);
        else
            ASSERT_EQ(fomEAssocObj(number, owner.data, field(owner, c.member), &closedTarget,
                                   c.code),
                      fomSuccess);
        // The handle closed above can't be read through, so the target is opened again from its
        // saved identifier to look at the inverse that the call stored.
        target = closed(t);
        ASSERT_EQ(fomOpenObj(&target, fomOpenRead, 0, nullptr), fomSuccess);

        if (ownerMany) {
            EXPECT_EQ(fomIAssocExists(array(owner, c.member), &target, isLong), 1);
        } else if (isLong) {
            EXPECT_TRUE(same(longField(field(owner, c.member)), t));
        } else {
            // A short link is four bytes, the page at offset 0 and the slot at offset 2. It has no
            // room for a database or container, so it can only name an object in the owner's own
            // container.
            EXPECT_EQ(get<uint16_t>(field(owner, c.member), 0), t.page);
            EXPECT_EQ(get<uint16_t>(field(owner, c.member), 2), t.slot);
        }
        if (inverseMany) {
            EXPECT_EQ(fomIAssocExists(array(target, c.inverse), &owner, isLong), 1);
        } else if (isLong) {
            EXPECT_TRUE(same(longField(field(target, c.inverse)), o));
        } else {
            EXPECT_EQ(get<uint16_t>(field(target, c.inverse), 0), o.page);
            EXPECT_EQ(get<uint16_t>(field(target, c.inverse), 2), o.slot);
        }

        if (ownerMany)
            ASSERT_EQ(fomIDAssocObj(number, array(owner, c.member), &target, 0, c.code),
                      fomSuccess);
        else
            ASSERT_EQ(fomEDAssocObj(number, owner.data, field(owner, c.member), &target, c.code),
                      fomSuccess);
        // The case's only link is gone, so a to-many end must report nothing present and a to-one
        // end must start with four zero bytes, which for a short link is all of it.
        if (ownerMany) EXPECT_EQ(fomIAssocPresent(array(owner, c.member), isLong), 0);
        else EXPECT_EQ(get<uint32_t>(field(owner, c.member), 0), 0u);
        if (inverseMany) EXPECT_EQ(fomIAssocPresent(array(target, c.inverse), isLong), 0);
        else EXPECT_EQ(get<uint32_t>(field(target, c.inverse), 0), 0u);
        fomCloseObj(&target, 0, nullptr);
        fomCloseObj(&owner, 0, nullptr);
    }
}

// Positions matter here: the three targets take elements 0, 1 and 2, and removing one must not
// move the others.
TEST_F(Links, RemovingLeavesHolesAndLowersTheCountOnlyAtTheEnd) {
    fomHandle owner = newL();
    fomHandle t[3] = {newL(), newL(), newL()};
    fomVCB *many = array(owner, lMany);
    for (auto &x : t) ASSERT_EQ(fomIAssocObj(kM, many, &x, fomRelLongManyMany), fomSuccess);
    ASSERT_EQ(longElements(owner, lMany).size(), 3u);

    // The middle one: a hole, the count kept, the layout code of long
    // identifiers in the varray's type bits.
    ASSERT_EQ(fomIDAssocObj(kM, many, &t[1], 1, fomRelLongManyMany), fomSuccess);
    std::vector<fsmOID> e = longElements(owner, lMany);
    ASSERT_EQ(e.size(), 3u);
    EXPECT_TRUE(same(e[1], fsmOID{}));
    EXPECT_EQ((fsmHanType(&many->handle) & fomTidyMask) >> fomTidyShift, fomTidyLongOids);
    // The hole is only on the owner's side; the removed target has lost its inverse entry as well.
    EXPECT_EQ(fomIAssocExists(array(t[1], lManyBack), &owner, 1), 0);
    // The last one: the count drops.
    ASSERT_EQ(fomIDAssocObj(kM, many, &t[2], 1, fomRelLongManyMany), fomSuccess);
    // Only the removed element is cut off. Element 1, the hole made before, is now the last one
    // and still counts, which gives 2 and not 1.
    EXPECT_EQ(longElements(owner, lMany).size(), 2u);
    EXPECT_EQ(fomIAssocExists(array(t[0], lManyBack), &owner, 1), 1);
}

// The list is x, y, x, x at positions 0 to 3. Count 0 clears positions 0, 2 and 3, so x is no
// longer found; count 1 clears position 0 alone, so the search from the start passes the hole and
// y and finds x at 2.
TEST_F(Links, RemovalCountZeroTakesEveryOccurrenceAndOneOnlyTheFirst) {
    fomHandle owner = newL();
    const fsmOID x{objtest::kDb, objtest::kOc, 90, 1}, y{objtest::kDb, objtest::kOc, 91, 1};
    for (uint32_t count : {0u, 1u}) {
        SCOPED_TRACE(count);
        fomVCB *w = array(owner, lOneWay);
        for (const fsmOID &o : {x, y, x, x}) ASSERT_EQ(fomIAssoc1(kW, w, &o, 0), fomSuccess);
        ASSERT_EQ(fomIDAssoc1(w, &x, count, 0), fomSuccess);
        uint32_t at = 0;
        EXPECT_EQ(fomIFindAssoc1(w, &x, 0, 0, &at), count == 0 ? 0 : 1);
        if (count == 1) {
            EXPECT_EQ(at, 2u);
        }
        EXPECT_EQ(fomIFindAssoc1(w, &y, 0, 0, &at), 1);
        // Both rounds use the same owner. Dropping the varray lets the second round start from an
        // empty list, which the expected position 2 depends on.
        ASSERT_EQ(fomDeleteVar(w), fomSuccess);
    }
}

TEST_F(Links, ToManyMembersGrowAsDeclared) {
    // Capacity starts at the initial size, or 6 when that is 0, and grows by the percentage, or
    // doubles when that is 0. In the last case the 21st link overflows 20, and 50 % of 20 adds 10,
    // giving 30.
    const struct {
        uint32_t number, initial, growth, adds, capacity;
    } cases[] = {
        {0x0C000B11, 0, 0, 6, 6},   // 6 by default
        {0x0C000B12, 0, 0, 7, 12},  // doubles
        {0x0C000B13, 6, 10, 7, 7},  // 10 % of 6 is 0: at least one
        {0x0C000B14, 20, 50, 21, 30},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.number);
        ftmAssocShape *a = ftmAddAssocEntry(c.number);
        a->initSize = c.initial;
        a->growthPercent = uint8_t(c.growth);
        // A new owner for each case makes its varray start from that case's initial size instead
        // of one already grown.
        fomHandle owner = newL();
        fomVCB *w = array(owner, lOneWay);
        const fsmOID to{objtest::kDb, objtest::kOc, 90, 1};
        for (uint32_t k = 0; k < c.adds; ++k)
            ASSERT_EQ(fomIAssoc1(c.number, w, &to, 0), fomSuccess);
        // The object is a four-byte count followed by four bytes for each short element of
        // capacity, used or not: a capacity of 12 takes 52 bytes. The count in front holds the
        // links added, 7 in that case.
        EXPECT_EQ(uint32_t(fsmHanObjSize(&w->handle)), c.capacity * 4 + 4);
        EXPECT_EQ(get<uint32_t>(w->handle.pObject, 0), c.adds);
    }
}

TEST_F(Links, RefusedLinksChangeNothing) {
    fomHandle owner = newL(), target = newL();
    // A short link to another container.
    fomHandle far = closed(fsmOID{objtest::kDb, 9, 4, 1});
    EXPECT_EQ(fomEAssocObj(kS, owner.data, field(owner, lShortA), &far, fomRelShortOneOne),
              fomFailure);
    EXPECT_TRUE(saw(fomMsgAssocCreate));
    EXPECT_EQ(get<uint32_t>(field(owner, lShortA), 0), 0u);
    EXPECT_EQ(fomIAssocObj(kW, array(owner, lOneWay), &far, fomRelShortManyNone), fomFailure);
    // The slot still says that no varray exists: the refusal must not leave even an empty one
    // behind. The same is checked below for both ends of the refused long links.
    EXPECT_EQ(array(owner, lOneWay)->handle.slot, fomVarrayAbsent);
    // A code of the other cardinality, and association number 0.
    EXPECT_EQ(fomIAssocObj(kM, array(owner, lMany), &target, fomRelLongOneOne), fomFailure);
    EXPECT_EQ(fomIAssocObj(0, array(owner, lMany), &target, fomRelLongManyMany), fomFailure);
    EXPECT_TRUE(saw(fomMsgPartialAssocType));
    EXPECT_EQ(array(owner, lMany)->handle.slot, fomVarrayAbsent);
    EXPECT_EQ(array(target, lManyBack)->handle.slot, fomVarrayAbsent);
    // An open handle without an object.
    fomHandle empty{};
    EXPECT_EQ(fomIAssocExists(array(owner, lMany), &empty, 1), 0);
}

// The word only rises: 0 while links stay in the container, 2 once one leaves it for another
// container, 3 once one leaves the database. The last step would need only 2 and must leave the 3
// in place.
TEST_F(Links, LongLinksRaiseTheContainerInformationWord) {
    fomHandle owner = newL();
    const struct {
        fsmOID target;
        uint32_t info;
    } steps[] = {
        {{objtest::kDb, objtest::kOc, 60, 1}, 0u},     // the same container
        {{objtest::kDb, 7, 60, 1}, 2u},                // another container
        {{uint16_t(objtest::kDb + 1), 2, 60, 1}, 3u},  // another database
        {{objtest::kDb, 8, 60, 1}, 3u},                // the highest stays
    };
    // Steps alternate between the to-one and the to-many call, so both are seen to raise the word:
    // the to-many link raises it to 2, the to-one link to 3.
    bool toOne = true;
    for (const auto &s : steps) {
        if (toOne)
            ASSERT_EQ(fomEAssoc1(owner.data, field(owner, lToOne), &s.target, 1), fomSuccess);
        else ASSERT_EQ(fomIAssoc1(kM, array(owner, lMany), &s.target, 1), fomSuccess);
        toOne = !toOne;
        // 99 is none of the expected values, so a call that succeeds without filling in the word
        // fails the comparison, even in the first step, which expects 0.
        uint32_t info = 99;
        ASSERT_EQ(fsmGetOcInfo(objtest::kDb, objtest::kOc, &info), fsmOK);
        EXPECT_EQ(info, s.info);
    }
}

TEST_F(Links, RemoveAllWithContainerOptionLeavesTargetsInsideAlone) {
    fomHandle owner = newL(), a = newL(), b = newL();
    fomVCB *many = array(owner, lMany);
    ASSERT_EQ(fomIAssocObj(kM, many, &a, fomRelLongManyMany), fomSuccess);
    ASSERT_EQ(fomIAssocObj(kM, many, &b, fomRelLongManyMany), fomSuccess);
    ASSERT_EQ(fomIDAssocAll_option(kM, many, fomRelLongManyMany, fomInlineSkipContainer),
              fomSuccess);
    // The owner's side is removed completely, yet the target's inverse still names the owner,
    // because the option skips targets in the owner's container.
    EXPECT_EQ(many->handle.slot, fomVarrayAbsent);
    EXPECT_EQ(fomIAssocExists(array(a, lManyBack), &owner, 1), 1);

    // Without the option every target loses its inverse.
    fomHandle other = newL();
    many = array(other, lMany);
    ASSERT_EQ(fomIAssocObj(kM, many, &a, fomRelLongManyMany), fomSuccess);
    ASSERT_EQ(fomEAssocObj(kA, other.data, field(other, lToOne), &b, fomRelLongOneMany),
              fomSuccess);
    ASSERT_EQ(fomIDAssocAll(kM, many, fomRelLongManyMany), fomSuccess);
    ASSERT_EQ(fomEDAssocAll(kA, other.data, field(other, lToOne), fomRelLongOneMany), fomSuccess);
    // The target a still carries the entry left for the first owner, so the check asks about the
    // second owner only and not whether the inverse is empty.
    EXPECT_EQ(fomIAssocExists(array(a, lManyBack), &other, 1), 0);
    EXPECT_EQ(fomIAssocExists(array(b, lManyOfOne), &other, 1), 0);
    EXPECT_EQ(get<uint64_t>(field(other, lToOne), 0), 0u);
}

TEST_F(Links, CopiesOfShortLinksStayInTheirContainer) {
    fomHandle source = newL();
    const fomHandle sameOc = nearContainer();
    const fomHandle otherOc = closed(fsmOID{objtest::kDb, 9, 0, 0});
    EXPECT_EQ(fomIECpMvOK(&source, &sameOc), fomSuccess);
    // No short association must follow: allowed anywhere.
    EXPECT_EQ(fomIECpMvOK(&source, &otherOc), fomSuccess);
    shapes.s->copy_mode = ftmAssocMove;
    // No link was stored in source, so the refusal follows from what the shape declares: with this
    // mode a copy would have to take a short link to another container, where it cannot point
    // back.
    EXPECT_EQ(fomIECpMvOK(&source, &otherOc), fomFailure);
    EXPECT_TRUE(saw(fomMsgAssocCreate));
    EXPECT_EQ(fomIECpMvOK(&source, &sameOc), fomSuccess);
    shapes.s->copy_mode = 0;
}

TEST_F(Links, ValidationClearsReferencesToWhatIsNoLongerThere) {
    fomHandle owner = newL(), target = newL();
    const fsmOID t = oidOf(target);
    const fsmOID missing{objtest::kDb, objtest::kOc, 200, 1};
    constexpr uint32_t kUnknown = 0x04000EEE;
    // These entries pair an association number with a target. They are a valid one, one whose
    // target does not exist, and one with an unknown number but a valid target, in that order.
    fomVCB *entries = fomVcbN(owner.ocb, 0);
    ASSERT_EQ(fomAssoc1(kCopyCopy, entries, &t), fomSuccess);
    ASSERT_EQ(fomAssoc1(kCopyCopy, entries, &missing), fomSuccess);
    ASSERT_EQ(fomAssoc1(kUnknown, entries, &t), fomSuccess);
    // Lists the association number at each position; a 0 marks an entry that was cleared but still
    // holds its place.
    auto kept = [&] {
        std::vector<uint32_t> numbers;
        for (uint32_t i = 0; i < fomAssocCount(entries); ++i) {
            uint32_t n;
            fomAssocEntryAt(entries, i, &n, nullptr);
            numbers.push_back(n);
        }
        return numbers;
    };
    // A purge keeps valid targets whatever their number.
    ASSERT_EQ(fomPurgeAssoc(entries), fomSuccess);
    EXPECT_EQ(kept(), (std::vector<uint32_t>{kCopyCopy, 0, kUnknown}));
    ASSERT_EQ(fomMakeDAssocValid(entries), fomSuccess);
    // The unknown number was the last entry, so it is cut off and the count falls to 2, while the
    // earlier hole at position 1 stays.
    EXPECT_EQ(kept(), (std::vector<uint32_t>{kCopyCopy, 0}));

    // A target outside the association's other-end class goes too.
    linkShapes();
    ftmAssocShape *copy = ftmFindAssocShape(kCopyCopy);
    // The target is an object of the shape shapes.l, so naming cls.b as the other end makes a
    // reference that was valid until now fall outside its association.
    copy->target = cls.b;
    ASSERT_EQ(fomValidateRefs(owner.ocb, shapes.l), fomSuccess);
    copy->target = nullptr;
    EXPECT_EQ(kept(), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(fomOidInAssocDomain(&t, shapes.l), fomSuccess);
    EXPECT_EQ(fomOidInAssocDomain(&t, cls.b), fomFailure);
}

TEST_F(Links, InverseWordSwapsEndsCardinalitiesAndFlags) {
    // The top six bits form three neighbouring pairs, and each pair swaps its bits while the rest
    // of the number stays. A8 sets bits 31, 29 and 27, which become 30, 28 and 26, or 54; 0C has
    // both bits of its pair set and so maps to itself.
    const struct {
        uint32_t number, inverse;
    } cases[] = {
        {0x04000123, 0x08000123},                            // end 1 -> 2
        {0x08000123, 0x04000123},                            // end 2 -> 1
        {0x14000123, 0x28000123},                            // to-one bit 28 -> 29
        {0x44000123, 0x88000123},                            // flag 30 -> 31
        {0xA8000123, 0x54000123}, {0x0C000123, 0x0C000123},  // one-way keeps end 3
    };
    for (const auto &c : cases)
        EXPECT_EQ(fomInverseAssoc(c.number), c.inverse) << std::hex << c.number;
}

}  // namespace
