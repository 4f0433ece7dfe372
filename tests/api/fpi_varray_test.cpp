// Variable-size arrays: the members of persistent objects (stored apart
// from the object, opened lazily), transient heap arrays, the bound
// errors, the heap-only template and the string class.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "api_fixture.h"
#include "storage/pages/fsm_slot.h"

namespace {

using ::testing::ElementsAre;

// Builds persistent objects with array members, resizes, writes and deletes the arrays, and
// repeats the element operations on arrays that live on the heap. SetUp first enters a type
// description of VObj in the schema and compares it with the real C++ layout; newV() depends on
// that entry. The persistent tests look below the array interface through vcb(), whose control
// block gives the stored size, slot and identifier. Signalled error numbers collect in a list, so
// a test that provokes an error checks the numbers and, where it loops, clears them for the next
// pass.
constexpr uint32_t kTypeV = 1810011;

// A class with two array members: int (4-byte elements, 4-byte header) and
// double (8-byte elements, 8-byte header).
class VObj : public fvObj {
public:
    static const uint32_t fpiTypeN = kTypeV;
    VObj() = default;
    explicit VObj(fvInternalObj tag) : fvObj(tag) {}
    // Answers for its own number first and then defers to fvObj, so a VObj still counts as the
    // kinds its base accepts.
    int fvIsKindOf(unsigned int t) const override { return t == kTypeV || fvObj::fvIsKindOf(t); }
    unsigned int fvGetTypeN() const override { return kTypeV; }
    // The order of these three members must match the records given in SetUp: record 0 is the
    // base, 1 is value, 2 is ints and 3 is reals.
    int32_t value;
    fpiVArray<int> ints;
    fpiVArray<double> reals;
};

class VArrays : public apitest::ApiObjects {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ApiObjects::SetUp());
        // A function-local static runs the lambda on the first SetUp of the process, and later
        // tests reuse the entry. The checks inside are EXPECT because ASSERT cannot be used in a
        // function that returns a value.
        static const bool once = [] {
            ftmEntry *object = ftmFindEntry(fpiTypeObj);
            ftmEntry *e = complete(kTypeV,
                                   {base(object), rec(ftmAtInt32), rec(ftmAtVArray | ftmAtInt32),
                                    rec(ftmAtVArray | ftmAtFloat64)});
            const VObj sample(fvcInternalObj);
            // Measures a member's offset as the distance between two addresses in a live object,
            // since offsetof is not guaranteed for a class with virtual functions.
            const auto at = [&](const void *member) {
                return size_t(static_cast<const char *>(member) -
                              reinterpret_cast<const char *>(&sample));
            };
            EXPECT_EQ(local(e, 2), at(&sample.ints));
            EXPECT_EQ(local(e, 3), at(&sample.reals));
            ftmStealVtbls(kTypeV, &sample);
            return true;
        }();
        (void)once;
    }
    VObj *newV() { return create<VObj>(); }
    // Reads the first word of an array member as the pointer to its control block. memcpy avoids
    // an aliasing cast, and the helper holds only while that pointer comes first in the member.
    static fomVCB *vcb(const void *member) {
        fomVCB *v = nullptr;
        memcpy(&v, member, sizeof v);
        return v;
    }
    // Dereferences the control block without a check, so call it only on a member that has a
    // stored array.
    fsmOID varrayOid(const void *member) { return oidOf(vcb(member)->handle); }
    // A deleted slot shows in one of two ways: its number lies above the page's highest slot, or
    // its entry is still there and marked deleted. If the page has no buffer the answer is false,
    // which also fails the caller's expectation.
    bool slotGone(const fsmOID &oid) {
        fsmBC *b = bufferOf(oid);
        EXPECT_NE(b, nullptr);
        if (b == nullptr) return false;
        return oid.slot > pg(b)->highSlot ||
               (entry(b, oid.slot)->flag & fsmSlotStateMask) == fsmSlotDel;
    }
};

TEST_F(VArrays, PersistentArraysAreStoredApartWithTheirElementSizes) {
    VObj *v = newV();
    EXPECT_EQ(v->ints.size(), 0u);
    EXPECT_EQ(v->ints.head(), nullptr);
    ASSERT_EQ(v->ints.resize(3), 1);
    ASSERT_EQ(v->reals.resize(3), 1);
    EXPECT_EQ(fsmHanObjSize(&vcb(&v->ints)->handle), 16);   // 3 x 4 + 4
    EXPECT_EQ(fsmHanObjSize(&vcb(&v->reals)->handle), 32);  // 3 x 8 + 8
    EXPECT_EQ(v->ints.size(), 3u);
    EXPECT_THAT(std::vector<int>(v->ints.head(), v->ints.head() + 3), ElementsAre(0, 0, 0));
    for (int k = 0; k < 3; ++k) EXPECT_EQ(v->ints.iset(unsigned(k), 10 * (k + 1)), 1);
    // Grows the array by one and puts the value last, at index 3; the stored size becomes 4 x 8 +
    // 8 = 40.
    EXPECT_EQ(v->reals.extend(2.5), 1);
    EXPECT_EQ(v->reals.size(), 4u);
    EXPECT_EQ(v->reals[3], 2.5);
    EXPECT_EQ(fsmHanObjSize(&vcb(&v->reals)->handle), 40);
    // Growing from 3 to 5 keeps the three values and fills the two new elements with zero.
    ASSERT_EQ(v->ints.resize(5), 1);
    EXPECT_THAT(std::vector<int>(v->ints.head(), v->ints.head() + 5),
                ElementsAre(10, 20, 30, 0, 0));
    EXPECT_TRUE(numbers().empty());

    // resize(0) deletes the stored array.
    const fsmOID stored = varrayOid(&v->ints);
    // The identifier was read beforehand, because after this call the member no longer has a
    // stored array to ask.
    ASSERT_EQ(v->ints.resize(0), 1);
    EXPECT_EQ(v->ints.size(), 0u);
    EXPECT_EQ(v->ints.head(), nullptr);
    EXPECT_TRUE(slotGone(stored));
    fpiHandle<fvObj> keep(v);
    ASSERT_EQ(fomCloseObj(&keep.h, 0, om), fomSuccess);  // give back create()'s reference
}

TEST_F(VArrays, AStoredArrayIsReadAgainLazilyAfterItsPageWasPutAway) {
    VObj *v = newV();
    ASSERT_EQ(v->reals.resize(2), 1);
    v->reals.iset(0, 1.25);
    v->reals.iset(1, -4.0);
    // Taken while the object is open; after the close this identifier is the way back to it.
    const fsmOID owner = fomOCBOid(fpiObjOCB(v));
    fomHandle h{};
    h.kind = 0;
    h.data = v;
    h.ocb = fpiObjOCB(v);
    ASSERT_EQ(fomCloseObj(&h, 0, om), fomSuccess);
    // Without putting the page away, the next open could find the object still in memory with its
    // array already opened, and the lazy path would not run.
    ASSERT_EQ(fomSavePage(bufferOf(owner), fomSaveCacheAway), fomSuccess);

    fomHandle r = closed(owner);
    ASSERT_EQ(fomOpenObj(&r, fomOpenRead, 0, om), fomSuccess);
    auto *again = static_cast<VObj *>(r.data);
    // Must come before size(), because the first use of the array replaces this marker with a real
    // slot.
    EXPECT_EQ(vcb(&again->reals)->handle.slot, fomVarrayNotOpen);
    EXPECT_EQ(again->reals.size(), 2u);  // opens it
    EXPECT_NE(vcb(&again->reals)->handle.slot, fomVarrayNotOpen);
    EXPECT_EQ(again->reals[0], 1.25);
    EXPECT_EQ(again->reals[1], -4.0);
    EXPECT_EQ(fomOCBMode(r.ocb), fomOpenRead);  // reading never upgrades
    // A write through iset opens the owner for update first.
    EXPECT_EQ(again->reals.iset(1, 8.0), 1);
    EXPECT_EQ(fomOCBMode(r.ocb), fomOpenUpdate);
    EXPECT_EQ(again->reals[1], 8.0);
    EXPECT_TRUE(numbers().empty());
    ASSERT_EQ(fomCloseObj(&r, 0, om), fomSuccess);
}

TEST_F(VArrays, DeletingAPersistentObjectDeletesItsArrays) {
    VObj *other = newV();  // keeps the pages in use
    ASSERT_EQ(other->ints.resize(1), 1);
    VObj *v = newV();
    ASSERT_EQ(v->ints.resize(4), 1);
    ASSERT_EQ(v->reals.resize(1), 1);
    // Both identifiers are copied out now, as v and its control blocks cannot be read after the
    // delete.
    const fsmOID a = varrayOid(&v->ints), b = varrayOid(&v->reals);
    delete v;
    EXPECT_TRUE(numbers().empty());
    EXPECT_TRUE(slotGone(a));
    EXPECT_TRUE(slotGone(b));
    EXPECT_EQ(other->ints.size(), 1u);
}

TEST_F(VArrays, OutOfRangeAccessSignalsAndHandsOutAHarmlessScratchElement) {
    struct Case {
        unsigned size, index;
        uint32_t number;
        const char *text;
    };
    // Size 5 has a range to report, so index 5 gives 92. Size 0 has no valid index at all, so
    // index 0 gives 91 with a text that names no range.
    for (const Case &c : {Case{5, 5, 92, "valid range is [0:4], but the index passed in was 5"},
                          Case{0, 0, 91, "the index passed in was 0"}}) {
        SCOPED_TRACE(c.number);
        signalled().clear();
        fpiVArray<double> transient;
        ASSERT_EQ(transient.resize(c.size), 1);
        double &scratch = transient[c.index];
        // ASSERT rather than EXPECT, because the next lines index the first signalled entry.
        ASSERT_THAT(numbers(), ElementsAre(c.number));
        EXPECT_NE(signalled()[0].text.find(c.text), std::string::npos) << signalled()[0].text;
        EXPECT_NE(signalled()[0].text.find("fvVArray(type)::operator[]"), std::string::npos)
            << signalled()[0].text;
        EXPECT_EQ(scratch, 0.0);
        scratch = 7.0;  // lands in the scratch, not in the array
        for (unsigned k = 0; k < c.size; ++k) EXPECT_EQ(transient[k], 0.0);
        // iset reports the bad index by returning 0, where operator[] has to return a reference to
        // something.
        EXPECT_EQ(transient.iset(c.index, 1.0), 0);
        EXPECT_EQ(transient[c.index], 0.0);  // a fresh zero-filled scratch every time
    }
    // A large element gets a scratch of its own size.
    struct Big {
        char bytes[200];
    };
    // Left empty, so index 3 is out of range and the reference leads to the scratch element.
    fpiVArray<Big> big;
    Big &b = big[3];
    memset(b.bytes, 0x5A, sizeof b.bytes);  // would overrun a fixed 80-byte scratch
}

TEST_F(VArrays, TransientArraysLiveInExactlySizedHeapBlocks) {
    fpiVArray<int> t;
    EXPECT_EQ(t.size(), 0u);
    EXPECT_EQ(t.head(), nullptr);
    // Two extends from empty give 4, 5; the resize to 4 then adds two zeros, giving 4, 5, 0, 0.
    ASSERT_EQ(t.extend(4), 1);
    ASSERT_EQ(t.extend(5), 1);
    ASSERT_EQ(t.resize(4), 1);
    EXPECT_THAT(std::vector<int>(t.head(), t.head() + 4), ElementsAre(4, 5, 0, 0));
    fpiVArray<short> withSize(3);
    EXPECT_EQ(withSize.size(), 3u);
    EXPECT_EQ(withSize[2], 0);
    ASSERT_EQ(t.resize(0), 1);
    EXPECT_EQ(t.head(), nullptr);
    EXPECT_TRUE(numbers().empty());
}

TEST_F(VArrays, HeapOnlyResizeKeepsOrDropsTheOldValues) {
    for (unsigned char keep : {0, 1}) {
        SCOPED_TRACE(int(keep));
        fpiTVArray<unsigned> t;
        ASSERT_EQ(t.resize(3, 0), 1);
        // Stores 7, 8, 9. The following resize to 10 either carries these over and adds seven
        // zeros, or leaves ten zeros.
        for (unsigned k = 0; k < 3; ++k) ASSERT_EQ(t.iset(k, 7 + k), 1);
        ASSERT_EQ(t.resize(10, keep), 1);
        ASSERT_EQ(t.size(), 10u);
        const std::vector<unsigned> values(t.head(), t.head() + 10);
        if (keep) EXPECT_THAT(values, ElementsAre(7, 8, 9, 0, 0, 0, 0, 0, 0, 0));
        else EXPECT_THAT(values, ElementsAre(0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        EXPECT_EQ(t.iset(10, 1), 0);
        EXPECT_THAT(numbers(), ElementsAre(92));
        signalled().clear();
    }
}

TEST_F(VArrays, StringsKeepTheirTerminatorInTheArray) {
    // size() counts array elements and can exceed the text plus its terminator: the empty string
    // has 2.
    fvVString empty("");
    EXPECT_EQ(empty.size(), 2u);
    EXPECT_EQ(empty.head()[0], '\0');
    fvVString none(static_cast<const char *>(nullptr));
    EXPECT_EQ(none.size(), 0u);

    fvVString s("xyz");
    EXPECT_EQ(s.size(), 4u);
    s = static_cast<const char *>(nullptr);
    EXPECT_EQ(s.size(), 0u);
    EXPECT_EQ(s.head(), nullptr);
    s = "ab";
    s += "cd";
    EXPECT_STREQ(s.head(), "abcd");
    // Four characters and a terminator need 5, yet appending leaves 6. The copy made further down
    // has exactly 8 + 1 = 9.
    EXPECT_EQ(s.size(), 6u);
    s += s.head();  // appending itself survives the move of its array
    EXPECT_STREQ(s.head(), "abcdabcd");
    const fvVString copy(s);
    EXPECT_STREQ(copy.head(), "abcdabcd");
    EXPECT_EQ(copy.size(), 9u);
    EXPECT_TRUE(numbers().empty());
}

}  // namespace
