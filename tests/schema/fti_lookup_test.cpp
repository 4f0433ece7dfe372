// Member look-ups by class number and name over stored class descriptions,
// the member paths they serve, and the class handle's member layout
// records, on a booted federation with an initialised schema.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ftm_entries.h"
#include "schema/fti_class.h"
#include "schema/fti_lookup.h"
#include "schema/fti_number.h"
#include "types/ftm.h"
#include "types/ftm_err.h"
#include "schema_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Classes of schema "*" whose shapes have type entries, declared once per
// process: a variable-length string class (5006) and a class derived from
// it; Point {x, y}; Holder {p: Point, n}. Member ids are those the stored
// descriptions give them (1 up, in insertion order).
constexpr unsigned kText = 1000701, kPoint = 1000702, kHolder = 1000703, kLoose = 1000704;

// The argument is taken by value, so the change stays in this copy and a call can sit directly
// inside an initialiser list.
ftmAlignData withId(ftmAlignData a, unsigned id) {
    a.id = id;
    return a;
}

// Hands back the same entry, so a newly built one can be named and then used as a base or member
// type in one expression, as vstring and point are below.
ftmEntry *named(ftmEntry *entry, const char *name) {
    entry->id.name = name;
    return entry;
}

// The order matters: the entry for Text takes the vstring pointer as its base, and the entry for
// Holder takes the point pointer for its first member, so those two must exist first.
void declareEntries() {
    static bool declared = false;
    if (declared) return;
    declared = true;
    ftmEntry *vstring = named(complete(ftiVStringClassN, {withId(rec(ftmAtInt32), 1)}), "VText");
    named(complete(kText, {withId(base(vstring), 1)}), "Text");
    // Both members are int32 here, while definePoint stores y as uint32. The path test relies on
    // this difference to show which description supplied the base type.
    ftmEntry *point = named(
        complete(kPoint, {withId(rec(ftmAtInt32), 1), withId(rec(ftmAtInt32), 2)}), "Point");
    named(complete(kHolder,
                   {withId(rec(ftmAtStruct, point), 1), withId(rec(ftmAtInt16, nullptr, 2), 2)}),
          "Holder");
}

// Fixture for the tests below. Each test builds its own schema through define, whereas the type
// entries are shared by the whole process.
class MemberLookups : public ClassHandles {
protected:
    void SetUp() override {
        // A fatal failure inside the base SetUp only returns from that function. The wrapper makes
        // this one return as well, so no entries are declared after a failed start.
        ASSERT_NO_FATAL_FAILURE(ClassHandles::SetUp());
        declareEntries();
    }

    // A class of the schema made of the descriptors in order; its shape.
    static unsigned define(ftiSchemaRef &schema, const char *name, unsigned number,
                           const std::vector<ftiMember *> &members) {
        // GoogleTest's ASSERT macros need a function returning void, so failures here come back as
        // 0 and the caller asserts on the result. The handle is local and is gone when the
        // function returns.
        ftiClassRef c;
        if (c.create(name, schema, number, 0) != 1) return 0;
        // Members go in list order, which fixes their ids: the first gets 1, the second 2. An
        // empty list skips the loop and gives a class without members.
        for (ftiMember *m : members)
            if (c->addMemberAfter(*m, 0u, 0) != 1) return 0;
        // The shape is read before the save but returned only when the save succeeds, so a nonzero
        // result means the class was stored.
        const unsigned shape = c->shapeNumber();
        return c.save() == 1 ? shape : 0;
    }

    // Schema "*" with Point {x: int32, y: uint32} at kPoint.
    static void definePoint(ftiSchemaRef &cpp) {
        // Being void, this function may use ASSERT, but a failure ends only this function. Callers
        // therefore wrap the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(cpp.create("*", 0), 1) << errors();
        ftiBasicDesc x("x", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
        ftiBasicDesc y("y", ftiTypeUINT32, 0, ftiVisPUBLIC, 0, 0);
        ASSERT_EQ(define(cpp, "Point", kPoint, {&x, &y}), kPoint) << errors();
    }
};

TEST_F(MemberLookups, AnswerEveryKindOfMemberByShapeAndByFullName) {
    ftiSchemaRef shop;
    ASSERT_EQ(shop.create("Shop"), 1) << errors();
    ftiBasicDesc plain("plain", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
    // Passing 0 leaves the class number to the schema, so the test can only check that the result
    // is nonzero. Tests that need a known number pass one and compare it.
    const unsigned plainShape = define(shop, "Plain", 0, {&plain});
    ftiBasicDesc chars("chars", ftiTypeCHAR, 0, ftiVisPUBLIC, 0, 0);
    // Embedding this class gives base type 19 in the table below, while embedding Plain gives 0.
    const unsigned fixedShape = define(shop, "fvStringOf8", 0, {&chars});
    ASSERT_NE(plainShape, 0u) << errors();
    ASSERT_NE(fixedShape, 0u) << errors();

    ftiBasicDesc big("big", ftiTypeINT64, 0, ftiVisPUBLIC, 0, 0);
    ftiBasicDesc word("word", ftiTypeUINT16, 4, ftiVisPUBLIC, 0, 0);
    ftiVArrayBasicDesc bytes("bytes", ftiTypeINT8, 0, 0, 0, ftiVisPUBLIC, 0, 0);
    ftiEmbeddedDesc inner("inner", plainShape, 0, 0, ftiVisPUBLIC, 0, 0);
    ftiEmbeddedDesc fixed("fixed", fixedShape, 0, 0, ftiVisPUBLIC, 0, 0);
    ftiMethodDesc method("method", 0, ftiVisPUBLIC, 0, 0);
    const unsigned shape = define(shop, "Part", 0, {&big, &word, &bytes, &inner, &fixed, &method});
    ASSERT_NE(shape, 0u) << errors();
    // Drops whatever the set-up signalled, so the emptiness check at the end covers the look-ups
    // alone.
    signalled().clear();

    // Array size separates three cases: 0 for a single basic member, the count for a fixed array
    // (4 for word), and ftiNoArraySize for members of other kinds and for a name that isn't found.
    const struct {
        const char *member;
        unsigned id;
        int kind;
        unsigned arraySize;
        int baseType;
    } cases[] = {
        {"big", 1, ftiMemberBASIC, 0, 23},
        {"word", 2, ftiMemberBASIC, 4, ftiTypeUINT16},
        {"bytes", 3, ftiMemberVARRAY_BASIC, ftiNoArraySize, 15},
        {"inner", 4, ftiMemberEMBEDDED, ftiNoArraySize, 0},
        {"fixed", 5, ftiMemberEMBEDDED, ftiNoArraySize, 19},
        {"method", 6, ftiMemberMETHOD, ftiNoArraySize, 0},
        {"nobody", 0, ftiMemberINVALID, ftiNoArraySize, 0},
    };
    for (const auto &k : cases) {
        EXPECT_EQ(ftiGetMemberID(shape, k.member), k.id) << k.member;
        EXPECT_EQ(ftiGetMemberIDbyName("Shop/Part%1", k.member), k.id) << k.member;
        EXPECT_EQ(ftiGetMemberType(shape, k.member), k.kind) << k.member;
        EXPECT_EQ(ftiGetMemberArraySize(shape, k.member), k.arraySize) << k.member;
        EXPECT_EQ(ftiGetMemberBaseType(shape, k.member), k.baseType) << k.member;
        // The id 0 means not found, so the "nobody" row has no name to read back.
        if (k.id != 0) {
            EXPECT_STREQ(ftiGetMemberName(shape, k.id), k.member);
        }
    }
    // Part has six members, so 7 is the first id past the end.
    EXPECT_EQ(ftiGetMemberName(shape, 7), nullptr);
    // Found nothing, signalled nothing; the class handles are all closed.
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
    ftiClassRef part;
    ASSERT_EQ(part.findShape(shape), 1);
    // The one open counted is this handle's own. A look-up that left the class open would raise
    // the count.
    EXPECT_EQ(part->openCount(), 1);
}

TEST_F(MemberLookups, AClassThatIsNotThereIsAResultNotASignal) {
    ftiSchemaRef shop;
    ASSERT_EQ(shop.create("Shop"), 1) << errors();
    ftiBasicDesc a("a", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
    const unsigned shape = define(shop, "Part", 0, {&a});
    ASSERT_NE(shape, 0u) << errors();
    signalled().clear();

    const unsigned missing[] = {ftiBuildClassNumber(16, 99), ftiBuildClassNumber(40, 1)};
    for (unsigned number : missing) {
        EXPECT_EQ(ftiGetMemberID(number, "a"), 0u) << number;
        EXPECT_EQ(ftiGetMemberType(number, "a"), 0) << number;
        EXPECT_EQ(ftiGetMemberArraySize(number, "a"), unsigned(ftiNoArraySize)) << number;
        EXPECT_EQ(ftiGetMemberBaseType(number, "a"), 0) << number;
        EXPECT_EQ(ftiGetMemberName(number, 1), nullptr) << number;
    }
    // In turn: an unknown class in a known schema, an unknown schema, an empty name, and a version
    // that isn't a number.
    for (const char *fullName : {"Shop/Nobody", "Other/Part", "", "Shop/Part%x"})
        EXPECT_EQ(ftiGetMemberIDbyName(fullName, "a"), 0u) << fullName;
    EXPECT_EQ(ftiGetMemberIDbyName(nullptr, "a"), 0u);
    EXPECT_EQ(ftiGetMemberID(shape, nullptr), 0u);
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
    // A version after the latest is the class handle's error, as for any
    // find by full name.
    EXPECT_EQ(ftiGetMemberIDbyName("Shop/Part%2", "a"), 0u);
    EXPECT_THAT(numbers(), ElementsAre(ftieVERSION_AFTER_LATEST.number));
    signalled().clear();

    // A process without a stored schema has nothing to search.
    const fsmOID master = ftmSchemaOID;
    // This variable is global to the process and must be put back for later tests. The checks in
    // between use EXPECT, because a failing ASSERT would return before the restore.
    ftmSchemaOID = fsmOID{};
    EXPECT_EQ(ftiGetMemberID(shape, "a"), 0u);
    EXPECT_EQ(ftiGetMemberName(shape, 1), nullptr);
    ftmSchemaOID = master;
    EXPECT_EQ(ftiGetMemberID(shape, "a"), 1u);
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
}

TEST_F(MemberLookups, AMemberNameIsACopyThatKeepsItsTextWhenTheStoredNameChanges) {
    ftiSchemaRef shop;
    ASSERT_EQ(shop.create("Shop"), 1) << errors();
    ftiBasicDesc a("alpha", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
    ftiBasicDesc b("beta", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
    const unsigned shape = define(shop, "Part", 0, {&a, &b});
    ASSERT_NE(shape, 0u) << errors();
    // Taken before the rename and compared after it. A pointer into the stored text would no
    // longer read "beta".
    const char *name = ftiGetMemberName(shape, 2);
    ASSERT_NE(name, nullptr) << errors();
    {
        // The stored name is replaced in place.
        ftiClassRef part;
        // Update access is requested because the stored member is changed. Both handles go out of
        // scope at the end of the block, before the name is looked up again.
        ASSERT_EQ(part.find(shape, shop, ftiAccessUPDATE), 1) << errors();
        fpiHandle<ftiMemberPersist> stored;
        // Positions count from 0 and ids from 1, so position 1 is the member with id 2, "beta".
        ASSERT_EQ(part->getMemberPersistByPosition(1, stored), 1);
        stored->rename("bet");
    }
    EXPECT_STREQ(name, "beta");
    EXPECT_STREQ(ftiGetMemberName(shape, 2), "bet");
}

TEST_F(MemberLookups, EmbeddedMembersOfTheStringClassesKindAreVariableStrings) {
    ftiSchemaRef cpp;
    ASSERT_EQ(cpp.create("*", 0), 1) << errors();
    // The stored class has no members and define names no base for it. Its tie to the string class
    // is in the type entry registered under the same number, kText.
    ASSERT_EQ(define(cpp, "Text", kText, {}), kText) << errors();
    ftiEmbeddedDesc text("text", kText, 0, 0, ftiVisPUBLIC, 0, 0);
    const unsigned shape = define(cpp, "Note", 0, {&text});
    ASSERT_NE(shape, 0u) << errors();
    EXPECT_EQ(ftiGetMemberBaseType(shape, "text"), 15);
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
}

TEST_F(MemberLookups, MemberPathsResolveOverStoredClassesAndTheirEntries) {
    ftiSchemaRef cpp;
    ASSERT_NO_FATAL_FAILURE(definePoint(cpp));
    ftiEmbeddedDesc p("p", kPoint, 0, 0, ftiVisPUBLIC, 0, 0);
    ftiBasicDesc n("n", ftiTypeINT16, 2, ftiVisPUBLIC, 0, 0);
    ASSERT_EQ(define(cpp, "Holder", kHolder, {&p, &n}), kHolder) << errors();

    // The path starts empty with an array of one id. "p.y" needs two, so the call has to supply a
    // larger array in path.ids.
    ftiMemberPath path{0, 1, new unsigned[1]};
    unsigned id = 9, arraySize = 0;
    int kind = 0, baseType = 0;
    ASSERT_EQ(ftiFindMemberPath(kHolder, "p.y", &id, &kind, &baseType, &arraySize, &path), 1);
    EXPECT_THAT(std::vector<unsigned>(path.ids, path.ids + path.length), ElementsAre(1u, 2u));
    EXPECT_EQ(kind, ftiMemberBASIC);
    // This is the stored type of y; the type entry declares int32.
    EXPECT_EQ(baseType, ftiTypeUINT32);
    // Empties the path for the next call while keeping its array.
    path.length = 0;
    // The class qualifier adds no step to the path: only the id of n, 2, is recorded.
    ASSERT_EQ(ftiFindMemberPath(kHolder, "Holder::n", &id, &kind, &baseType, &arraySize, &path), 1);
    EXPECT_THAT(std::vector<unsigned>(path.ids, path.ids + path.length), ElementsAre(2u));
    EXPECT_EQ(arraySize, 2u);
    path.length = 0;
    // The first step, p, exists but Point has no z, so the whole path fails with 0 and no signal.
    EXPECT_EQ(ftiFindMemberPath(kHolder, "p.z", &id, &kind, &baseType, &arraySize, &path), 0);
    // Frees whichever array the path holds by now, which need not be the one allocated above.
    delete[] path.ids;
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
}

TEST_F(MemberLookups, TheClassHandleGivesAMembersLayoutRecordAndOffset) {
    ftiSchemaRef cpp;
    ASSERT_NO_FATAL_FAILURE(definePoint(cpp));
    ftiBasicDesc loose("loose", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
    // declareEntries registers nothing for kLoose, so this class is stored but has no type entry.
    const unsigned withoutEntry = define(cpp, "Loose", kLoose, {&loose});
    ASSERT_EQ(withoutEntry, kLoose) << errors();

    ftiClassRef point;
    ASSERT_EQ(point.findShape(kPoint), 1) << errors();
    const ftiMemberDesc second = point.memberDesc(2);
    ASSERT_NE(second.align, nullptr);
    // Comparing addresses shows that the record is the entry's own and not a copy. Member 2 is
    // index 1 in aligns, and its offset is 4 because the int32 x comes before it.
    EXPECT_EQ(second.align, &ftmFindEntry(kPoint)->aligns[1]);
    EXPECT_EQ(second.offset, 4u);

    ftiClassRef other;
    ASSERT_EQ(other.findShape(withoutEntry), 1) << errors();
    ftiClassRef none;
    // Three ways to have no record: a member number past Point's two, a class without a type
    // entry, and a handle that was never given a class. Each yields a null align and offset 0.
    for (const ftiMemberDesc &d : {point.memberDesc(3), other.memberDesc(1), none.memberDesc(1)}) {
        EXPECT_EQ(d.align, nullptr);
        EXPECT_EQ(d.offset, 0u);
    }
}

}  // namespace
