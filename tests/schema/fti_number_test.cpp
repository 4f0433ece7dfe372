// Class and schema numbering, number names and member paths resolved over
// type entries declared here, with a stand-in of the class descriptions'
// member look-up by name.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fv.h"
#include "ftm_entries.h"
#include "platform/fos.h"
#include "schema/fti_number.h"

namespace {

// A class number holds the schema from bit 16 up and the number within it below, except that
// anything under schema 16 counts as schema 0 and keeps its whole value. So 1048581 is 16 * 65536
// + 5 and splits into 16 and 5, while 1048575, one below 16 * 65536, stays whole.
TEST(ClassNumbers, PackAndUnpackTheSchemaAndTheNumberInIt) {
    const struct {
        unsigned classNumber, schema, inSchema;
    } cases[] = {
        // Schema 0 spills into bits 16 to 19 (1000000 has 15 there).
        {1000000, 0, 1000000},
        {1048575, 0, 1048575},
        {1048581, 16, 5},
        {ftiBuildClassNumber(1023, 0xFFFF), 1023, 0xFFFF},
        {7, 0, 7},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ftiClassNumberToSchemaNumber(c.classNumber), c.schema) << c.classNumber;
        EXPECT_EQ(ftiClassNumberInSchema(c.classNumber), c.inSchema) << c.classNumber;
        EXPECT_EQ(ftiBuildClassNumber(c.schema, c.inSchema), c.classNumber);
        EXPECT_EQ(ftiBuildAssocNumber(c.schema, c.inSchema), c.classNumber);
    }
}

TEST(ClassNumbers, NumberNamesAreTenDigitsInTheSessionsBuffer) {
    EXPECT_STREQ(ftiNumberName(7), "0000000007");
    // Copied into a string because the call for 16 below rewrites the buffer.
    const std::string kept = ftiNumberName(1000000);
    EXPECT_EQ(kept, "0001000000");
    EXPECT_STREQ(ftiNumberName(16), "0000000016");
    // One buffer: the next name replaces the last.
    EXPECT_EQ(ftiNumberName(1), ftiNumberName(2));
}

TEST(SystemIds, TheSystemDatabaseIdIsResetOnEveryCall) {
    fsmOID *id = systemDBId();
    ASSERT_NE(id, nullptr);
    // Spoils the id through the returned pointer, so the checks below pass only if the next call
    // writes the fields again.
    id->oc = 9;
    id = systemDBId();
    EXPECT_EQ(id->db, 1);
    EXPECT_EQ(id->oc, 0);
    EXPECT_EQ(systemSchemaId(), &ftmSchemaOID);
}

TEST(Strings, StoreAndGetATextWithItsTerminator) {
    fpiVArray<char> text;
    ftiStoreString("abc", text);
    EXPECT_EQ(text.size(), 4u);
    EXPECT_STREQ(ftiGetString(text), "abc");
    ftiStoreString("", text);
    EXPECT_EQ(text.size(), 1u);
    EXPECT_STREQ(ftiGetString(text), "");

    // first returns a copy of the text up to the first dot, which the caller frees with fosFree,
    // as with strsave. Without a dot rest gives null, not an empty text.
    char *a = first("pos.x.y");
    EXPECT_STREQ(a, "pos");
    EXPECT_STREQ(rest("pos.x.y"), "x.y");
    EXPECT_EQ(rest("pos"), nullptr);
    char *b = strsave("pos");
    EXPECT_STREQ(b, "pos");
    fosFree(a);
    fosFree(b);
}

TEST(ClassNumberList, AddsEachNumberOnceAndKeepsTheListTerminated) {
    fpiVArray<unsigned> list;
    unsigned count = 0;
    for (unsigned n : {5u, 6u, 5u}) ftiAddToClassNumList(list, count, n);
    // The second 5 is dropped. The count leaves out the closing 0, while the size is the room in
    // the array.
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(list.size(), 10u);
    EXPECT_EQ(list[0], 5u);
    EXPECT_EQ(list[1], 6u);
    EXPECT_EQ(list[2], 0u);
    // Full up to the terminator: the list grows by ten.
    for (unsigned n = 100; n < 108; n++) ftiAddToClassNumList(list, count, n);
    // Two numbers and eight more fill slots 0 to 9. The closing 0 then needs slot 10, so the array
    // must have grown to 20 by now.
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(list.size(), 20u);
    EXPECT_EQ(list[9], 107u);
    EXPECT_EQ(list[10], 0u);
}

TEST(BaseTypes, MapToTheInterfacesCodes) {
    // Covers the edges: 1 and 14 keep their value, 15 and 16 move to 23 and 24, and 0 and 17, just
    // outside, give 0.
    const std::pair<int, int> cases[] = {{1, 1}, {14, 14}, {15, 23}, {16, 24}, {0, 0}, {17, 0}};
    for (const auto &c : cases) EXPECT_EQ(map_to_fv_base_type(c.first), c.second) << c.first;
}

// ---- Member paths ------------------------------------------------------------------------

// Classes of this process: Point {x, y}; Base {b, pos: Point}; Derived :
// Base {n, arr}. Member ids: Point.x 1, Point.y 2; Base.b 1, Base.pos 2;
// Derived's base subobject 1, Derived.n 2.
constexpr unsigned kPoint = 1900001, kBase = 1900002, kDerived = 1900003;

// Keyed by the class that declares the member, so Base's names are not listed under Derived. A
// look-up of b in Derived finds nothing here, and the path search has to go through the base
// subobject itself.
std::map<std::pair<unsigned, std::string>, ftiMemberFacts> &members() {
    static std::map<std::pair<unsigned, std::string>, ftiMemberFacts> m = {
        {{kPoint, "x"}, {1, 1, 7, 1}},   {{kPoint, "y"}, {2, 1, 7, 1}},
        {{kBase, "b"}, {1, 1, 7, 1}},    {{kBase, "pos"}, {2, 2, 0, 1}},
        {{kDerived, "n"}, {2, 1, 7, 1}},
    };
    return m;
}

int findMember(unsigned classNumber, const char *name, ftiMemberFacts *facts) {
    auto it = members().find({classNumber, name});
    if (it == members().end()) return 0;
    *facts = it->second;
    return 1;
}

ftmAlignData withId(ftmAlignData a, unsigned id) {
    a.id = id;
    return a;
}

// The three entries, declared once per process.
void declareClasses() {
    static bool declared = false;
    if (declared) return;
    declared = true;
    {
        // Point, Base and Derived come in this order because each later entry takes a pointer to
        // the one before.
        ftmEntry *point = complete(kPoint,
                                   {withId(rec(ftmAtInt32), 1), withId(rec(ftmAtInt32), 2)});
        // findMember knows no class names, so qualifiers such as Base:: depend on the entries
        // having theirs.
        point->id.name = "Point";
        ftmEntry *b = complete(kBase,
                               {withId(rec(ftmAtInt32), 1), withId(rec(ftmAtStruct, point), 2)});
        b->id.name = "Base";
        ftmEntry *d = complete(kDerived, {withId(base(b), 1), withId(rec(ftmAtInt32), 2)});
        d->id.name = "Derived";
    }
}

class MemberPaths : public ::testing::Test {
protected:
    void SetUp() override {
        declareClasses();
        previous = ftiSetMemberFinder(findMember);
    }
    void TearDown() override {
        ftiSetMemberFinder(previous);
        // Frees whichever array the path holds at the end: the fixture's, one a test put there, or
        // the longer one from growth. All of these must come from new[].
        delete[] path.ids;
    }
    int resolve(unsigned classNumber, const char *text) {
        path.length = 0;
        // Must be overwritten: the id is expected to be 0 on success and on failure alike.
        unsigned id = 99;
        kind = baseType = -1;
        const int r = ftiFindMemberPath(classNumber, text, &id, &kind, &baseType, &arraySize,
                                        &path);
        EXPECT_EQ(id, 0u) << "the id goes in the path only";
        return r;
    }
    std::vector<unsigned> ids() const { return {path.ids, path.ids + path.length}; }

    ftiMemberFinder previous = nullptr;
    ftiMemberPath path{0, 8, new unsigned[8]};
    int kind = 0, baseType = 0;
    unsigned arraySize = 0;
};

TEST_F(MemberPaths, MalformedPathsResolveToNothing) {
    // Base does have b and pos, so the spelling alone makes these fail. An index such as b[1] is
    // not part of this grammar.
    for (const char *text :
         {"", "..", "pos..x", ".b", "b.", ":b", "b:", "Base:b", "b[1]", "pos]"}) {
        EXPECT_EQ(resolve(kBase, text), 0) << text;
    }
    EXPECT_EQ(ftiFindMemberPath(kBase, nullptr, nullptr, nullptr, nullptr, nullptr, &path), 0);
}

TEST_F(MemberPaths, NamesResolveThroughEmbeddedStructsAndBaseSubobjects) {
    const struct {
        unsigned cls;
        const char *text;
        // For pos.x in Derived these are 1 for the base subobject, 2 for pos in Base and 1 for x
        // in Point. A qualifier naming the starting class itself adds no id.
        std::vector<unsigned> ids;
        int kind;
    } cases[] = {
        {kBase, "b", {1}, 1},
        {kBase, "pos.y", {2, 2}, 1},
        {kBase, "Base::pos.x", {2, 1}, 1},
        // Through the base subobject: its id, then the member's.
        {kDerived, "Base::b", {1, 1}, 1},
        {kDerived, "b", {1, 1}, 1},
        {kDerived, "pos.x", {1, 2, 1}, 1},
        {kDerived, "Derived::n", {2}, 1},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(resolve(c.cls, c.text), 1) << c.text;
        EXPECT_EQ(ids(), c.ids) << c.text;
        EXPECT_EQ(kind, c.kind) << c.text;
    }
}

TEST_F(MemberPaths, UnknownNamesAndPathsThroughNonStructsFail) {
    const struct {
        unsigned cls;
        const char *text;
    } cases[] = {
        {kBase, "zz"},     {kBase, "b.x"},      {kDerived, "n.x"}, {kBase, "pos.zz"},
        {kBase, "Base::"}, {kBase, "Other::b"}, {1999999, "b"},
    };
    for (const auto &c : cases) EXPECT_EQ(resolve(c.cls, c.text), 0) << c.text;
    // A base subobject searched in vain leaves no id behind.
    EXPECT_EQ(resolve(kDerived, "zz"), 0);
    EXPECT_TRUE(ids().empty());
}

TEST_F(MemberPaths, APathLongerThanItsArrayGrowsAndKeepsItsOrder) {
    delete[] path.ids;
    // Room for one id, though pos.y from Derived needs three, so the path must grow while
    // resolving and carry over the ids already found.
    path = {0, 1, new unsigned[1]};
    ASSERT_EQ(resolve(kDerived, "pos.y"), 1);
    EXPECT_EQ(ids(), (std::vector<unsigned>{1, 2, 2}));
    EXPECT_GE(path.capacity, 3u);
}

TEST(MemberOffsets, ComeFromTheLayoutRecords) {
    declareClasses();
    const ftmEntry *b = ftmFindEntry(kBase);
    EXPECT_EQ(ftiGetOffset(kBase, 2), int(b->aligns[1].offset));
    EXPECT_GT(ftiGetOffset(kBase, 2), 0);
    // Unknown members and classes give -1, since 0 can be a real offset, as Base's is in Derived
    // below.
    EXPECT_EQ(ftiGetOffset(kBase, 99), -1);
    EXPECT_EQ(ftiGetOffset(1999998, 1), -1);

    unsigned id = 7;
    int offset = 7;
    ftmEntry *found = nullptr;
    EXPECT_EQ(ftiFindBase(kDerived, "Base", &id, &offset, &found), 1);
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(found, ftmFindEntry(kBase));
    // Point is only the type of a member of Base, not a base class, so the search fails and clears
    // the id and entry left by the call before.
    EXPECT_EQ(ftiFindBase(kDerived, "Point", &id, &offset, &found), 0);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(found, nullptr);
}

}  // namespace
