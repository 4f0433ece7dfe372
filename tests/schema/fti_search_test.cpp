// The member search by path and its per-session cache, over classes made
// through the schema interface and loaded: offsets found by path equal the
// compiler's for a mirror of the memory layout.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stddef.h>

#include <string>
#include <vector>

#include "schema/fti_search.h"
#include "member_paths.h"

namespace {

using ::testing::IsEmpty;

// The memory layout of the classes below, as the compiler lays it out.
struct InnerMirror {
    int16_t p;
    int32_t b;
};
struct FirstMirror {
    int32_t a0;
    double a1;
};
struct BaseMirror {
    int32_t x;
    int16_t arr[5];
};
struct DerivedMirror : FirstMirror, BaseMirror {
    InnerMirror a;
    int32_t own;
};

// One object of the mirror, whose members' addresses give the offsets.
DerivedMirror d;  // never read: only its members' addresses

size_t baseOffset() {
    return size_t(reinterpret_cast<const char *>(static_cast<const BaseMirror *>(&d)) -
                  reinterpret_cast<const char *>(&d));
}
size_t ownOffset(const void *member) {
    return size_t(static_cast<const char *>(member) - reinterpret_cast<const char *>(&d));
}

class MemberSearch : public LoadedClasses {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(LoadedClasses::SetUp());
        ftiBasicDesc p("p", ftiTypeINT16, 0, ftiVisPUBLIC, 0, 0);
        ftiBasicDesc b("b", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
        inner = define("Inner", {&p, &b});
        ftiBasicDesc a0("a0", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
        ftiBasicDesc a1("a1", ftiTypeFLOAT64, 0, ftiVisPUBLIC, 0, 0);
        first = define("First", {&a0, &a1});
        ftiBasicDesc x("x", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
        ftiBasicDesc arr("arr", ftiTypeINT16, 5, ftiVisPUBLIC, 0, 0);
        base = define("Base", {&x, &arr});
        ASSERT_TRUE(inner && first && base) << errors();
        ftiEmbeddedDesc firstBase("First", first, 1, 0, ftiVisPUBLIC, 0, 0);
        ftiEmbeddedDesc baseBase("Base", base, 1, 0, ftiVisPUBLIC, 0, 0);
        ftiEmbeddedDesc a("a", inner, 0, 0, ftiVisPUBLIC, 0, 0);
        ftiBasicDesc own("own", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
        derived = define("Derived", {&firstBase, &baseBase, &a, &own});
        ASSERT_NE(derived, 0u) << errors();
        for (unsigned shape : {inner, first, base, derived}) ASSERT_NO_FATAL_FAILURE(load(shape));
        signalled().clear();
    }

    static unsigned cacheLength() {
        unsigned n = 0;
        for (const ftiMemberInfo *e = ftiMemberCacheHead(); e != nullptr; e = e->next) n++;
        return n;
    }

    unsigned inner = 0, first = 0, base = 0, derived = 0;
};

TEST_F(MemberSearch, OffsetsByPathAreTheCompilersOffsets) {
    const struct {
        const char *path;
        size_t offset;
        ftiMemberType kind;
    } cases[] = {
        {"a.b", offsetof(InnerMirror, b) + ownOffset(&d.a), ftiMemberBASIC},
        {"a.p", ownOffset(&d.a), ftiMemberBASIC},
        {"own", ownOffset(&d.own), ftiMemberBASIC},
        // Declared in a base: the base's offset is added.
        {"x", baseOffset(), ftiMemberBASIC},
        {"Base::x", baseOffset(), ftiMemberBASIC},
        {"Base::", baseOffset(), ftiMemberEMBEDDED},
        {"First::a1", ownOffset(&d.a1), ftiMemberBASIC},
        {"a1", ownOffset(&d.a1), ftiMemberBASIC},
        // An index on an inherited array member, as on an own one.
        {"arr", ownOffset(&d.arr[0]), ftiMemberBASIC},
        {"arr[3]", ownOffset(&d.arr[3]), ftiMemberBASIC},
        {"Base::arr[4]", ownOffset(&d.arr[4]), ftiMemberBASIC},
    };
    ASSERT_NE(baseOffset(), 0u);
    for (const auto &c : cases) {
        const ftiMemberInfo *m = ftiFindMember(derived, c.path, 0);
        ASSERT_NE(m, nullptr) << c.path << errors();
        EXPECT_EQ(m->offset, c.offset) << c.path;
        EXPECT_EQ(m->kind, c.kind) << c.path;
        ASSERT_NE(m->descriptor, nullptr) << c.path;
        EXPECT_EQ(m->descriptor->memberType(), c.kind) << c.path;
        EXPECT_NE(m->layout, nullptr) << c.path;
    }
    // The descriptor names the member with the entry's own copy.
    const ftiMemberInfo *x = ftiFindMember(derived, "Base::x", 0);
    EXPECT_STREQ(x->descriptor->memberName(), "x");
    // By shape, the same answers.
    const ftiMemberInfo *byShape = ftiFindMember(derived, "a.b", 1);
    ASSERT_NE(byShape, nullptr);
    EXPECT_EQ(byShape->offset, offsetof(InnerMirror, b) + ownOffset(&d.a));
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
}

TEST_F(MemberSearch, PathsThatNameNothingAreNotFoundWithoutASignal) {
    const std::string longName(ftiMaxPathComponent + 1, 'q');
    const std::string longComponent = longName + ".x";
    const char *paths[] = {
        ".a",         // a separator at position 0
        "a.",         // one name, "a." itself
        "arr[-1]",    // below the array
        "arr[5]",     // at its size
        "arr[3",      // "[" without "]"
        "own[0]",     // an index on a non-array
        "own.x",      // "." after a member that is not embedded
        "a.nobody",   // not in the embedded class
        "Nobody::x",  // no such base
        "nobody",    "", longName.c_str(), longComponent.c_str(),
    };
    for (const char *path : paths) EXPECT_EQ(ftiFindMember(derived, path, 0), nullptr) << path;
    EXPECT_EQ(ftiFindMember(derived, nullptr, 0), nullptr);
    EXPECT_EQ(cacheLength(), 0u);
    EXPECT_THAT(numbers(), IsEmpty()) << errors();

    // A member whose name passes the longest component is not reached.
    const std::string longest(ftiMaxPathComponent, 'f');
    ftiBasicDesc lengthy(longName.c_str(), ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
    ftiBasicDesc fits(longest.c_str(), ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
    const unsigned named = define("Named", {&lengthy, &fits});
    ASSERT_NE(named, 0u) << errors();
    ASSERT_NO_FATAL_FAILURE(load(named));
    EXPECT_EQ(ftiFindMember(named, longName.c_str(), 0), nullptr);
    EXPECT_NE(ftiFindMember(named, longest.c_str(), 0), nullptr);
}

TEST_F(MemberSearch, ACachedDescriptorKeepsItsNameWhenTheStoredMemberIsRenamed) {
    const ftiMemberInfo *own = ftiFindMember(derived, "own", 0);
    ASSERT_NE(own, nullptr);
    {
        ftiClassRef cls;
        ASSERT_EQ(cls.find(derived, shop(), ftiAccessUPDATE), 1) << errors();
        fpiHandle<ftiMemberPersist> stored;
        ASSERT_EQ(cls->getMemberPersistByPosition(3, stored), 1);
        stored->rename("renamed_member_with_a_longer_name");
    }
    // The member objects are released with the transaction.
    ASSERT_NO_FATAL_FAILURE(commit());
    releaseObjects();
    EXPECT_STREQ(own->descriptor->memberName(), "own");
}

TEST_F(MemberSearch, TheCacheKeepsTheMostRecentlyUsedFirstAndDropsTheLeastRecentlyUsed) {
    // arr[3] and arr are two entries of different offsets; arr[3] again
    // is the first entry, moved to the head.
    const ftiMemberInfo *third = ftiFindMember(derived, "arr[3]", 0);
    const ftiMemberInfo *whole = ftiFindMember(derived, "arr", 0);
    ASSERT_NE(third, nullptr);
    ASSERT_NE(whole, nullptr);
    EXPECT_NE(third, whole);
    EXPECT_EQ(third->offset, whole->offset + 3 * sizeof(int16_t));
    EXPECT_EQ(ftiMemberCacheHead(), whole);
    EXPECT_EQ(ftiFindMember(derived, "arr[3]", 0), third);
    EXPECT_EQ(ftiMemberCacheHead(), third);
    EXPECT_EQ(cacheLength(), 2u);

    // Twenty distinct paths fill the cache (the two above among them).
    // The key is the text as given: "arr[ 1]" is a path of its own.
    const std::vector<std::string> paths = {"arr[3]",    "arr",     "arr[0]",    "arr[ 1]",
                                            "arr[2]",    "arr[4]",  "x",         "Base::x",
                                            "Base::",    "a",       "a.b",       "a.p",
                                            "own",       "a1",      "a0",        "First::a0",
                                            "First::a1", "First::", "Base::arr", "Base::arr[1]"};
    ASSERT_EQ(paths.size(), 20u);
    for (const std::string &p : paths)
        ASSERT_NE(ftiFindMember(derived, p.c_str(), 0), nullptr) << p;
    EXPECT_EQ(cacheLength(), 20u);
    // The least recently used is now "arr[3]" (used before "arr"); a hit on
    // it moves it to the head, so the 21st path drops "arr" instead.
    ASSERT_EQ(ftiFindMember(derived, "arr[3]", 0), third);
    EXPECT_EQ(ftiMemberCacheHead(), third);
    const ftiMemberInfo *added = ftiFindMember(derived, "Base::arr[2]", 0);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(cacheLength(), 20u);
    EXPECT_EQ(ftiMemberCacheHead(), added);
    bool hasWhole = false, hasThird = false;
    for (const ftiMemberInfo *e = ftiMemberCacheHead(); e != nullptr; e = e->next) {
        hasWhole |= std::string(e->path) == "arr";
        hasThird |= e == third;
    }
    EXPECT_FALSE(hasWhole);
    EXPECT_TRUE(hasThird);

    ftiPurgeMemberCache();
    EXPECT_EQ(ftiMemberCacheHead(), nullptr);
}

TEST_F(MemberSearch, AStructOfOneVArrayIsThatVArrayWithItsArraySizeAsMultiplier) {
    ftiVArrayBasicDesc values("values", ftiTypeINT32, 0, 0, 0, ftiVisPUBLIC, 0, 0);
    const unsigned holder = define("Holder", {&values});
    ASSERT_NE(holder, 0u) << errors();
    ftiBasicDesc lead("lead", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
    ftiEmbeddedDesc held("held", holder, 0, 3, ftiVisPUBLIC, 0, 0);
    ftiVArrayBasicDesc many("many", ftiTypeINT16, 0, 0, 3, ftiVisPUBLIC, 0, 0);
    const unsigned outer = define("Outer", {&lead, &held, &many});
    ASSERT_NE(outer, 0u) << errors();
    ASSERT_NO_FATAL_FAILURE(load(holder));
    ASSERT_NO_FATAL_FAILURE(load(outer));

    struct OuterMirror {
        int32_t lead;
        void *held[3];
        void *many[3];
    };
    const ftiMemberInfo *m = ftiFindMember(outer, "held", 0);
    ASSERT_NE(m, nullptr) << errors();
    EXPECT_EQ(m->kind, ftiMemberVARRAY_BASIC);
    EXPECT_STREQ(m->descriptor->memberName(), "values");
    EXPECT_EQ(m->multiplier, 3u);
    EXPECT_EQ(m->offset, offsetof(OuterMirror, held));
    ASSERT_NE(m->layout, nullptr);
    EXPECT_TRUE(m->layout->type & ftmAtPromotedVArray);
    // Not promoted when named inside the struct.
    const ftiMemberInfo *inside = ftiFindMember(outer, "held[1].values", 0);
    ASSERT_NE(inside, nullptr);
    EXPECT_EQ(inside->multiplier, 0u);
    EXPECT_EQ(inside->offset, offsetof(OuterMirror, held) + sizeof(void *));
    // An index into an array of VArrays steps over VArray words.
    const ftiMemberInfo *third = ftiFindMember(outer, "many[2]", 0);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->offset, offsetof(OuterMirror, many) + 2 * sizeof(void *));
}

TEST_F(MemberSearch, SearchByIdShapeNumberByNameAndTheClassHandlesLayoutRecord) {
    ftiClassRef cls;
    ASSERT_EQ(cls.findShape(derived), 1) << errors();
    fpiHandle<ftiMemberPersist> member;
    ASSERT_EQ(ftiMemberSearch(cls, member, 4u), 1);
    EXPECT_STREQ(member->name(), "own");
    EXPECT_EQ(ftiMemberSearch(cls, member, 9u), 0);

    EXPECT_EQ(ftiGetShapeNumber("Shop", "Derived"), derived);
    EXPECT_EQ(ftiGetShapeNumber(nullptr, "Derived"), 0u);
    EXPECT_EQ(ftiGetShapeNumber("Shop", nullptr), 0u);
    EXPECT_EQ(ftiGetShapeNumber("Shop", "Nobody"), 0u);
    EXPECT_EQ(ftiGetShapeNumber("Nowhere", "Derived"), 0u);

    const ftiMemberDesc x = cls.memberDesc("Base::arr[2]");
    ASSERT_NE(x.align, nullptr);
    EXPECT_EQ(x.align, ftmMemberAlign(base, 2));
    EXPECT_EQ(x.offset, ownOffset(&d.arr[2]));
    const ftiMemberDesc none = cls.memberDesc("arr[9]");
    EXPECT_EQ(none.align, nullptr);
    EXPECT_EQ(none.offset, 0u);
    ftiClassRef nothing;
    EXPECT_EQ(nothing.memberDesc("own").align, nullptr);
}

}  // namespace
