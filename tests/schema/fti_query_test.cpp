// Member paths for queries: the expressions' grammar and the records of the
// rules they break, the plans built, and their resolution against objects
// in memory across references and associations.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "api/fpi_assoc.h"
#include "schema/fti_query.h"
#include "types/ftm_err.h"
#include "member_paths.h"

// A persistent class with fixed-size strings: a string class of capacity N
// is named "fvString_N" and holds a VArray of characters, then N
// characters inline.
constexpr uint32_t kLabelledType = (16u << 16) | 60002u;
// Packed as schema 16 and number 60003 within it, which makes 1108579.
constexpr uint32_t kString8Type = (16u << 16) | 60003u;
// A persistent class of its own, not derived from Sample.
constexpr uint32_t kOtherType = (16u << 16) | 60004u;

// Mirrors in C++ the class fvString_8 that the strings test defines from descriptors, so the
// VArray must stay first and the eight characters second.
struct FixedString8 {
    fpiVArray<char> text;
    char buffer[8];
};

// The C++ side of a class that the strings test defines at run time. Its members must keep the
// order and types of the descriptors given there, because addresses in a real object are compared
// with those the queries work out from the defined layout.
class Labelled : public fvObj {
    fpiGeneratedMembers(Labelled, fvObj, kLabelledType)
    Labelled() {}
    explicit Labelled(fvInternalObj tag) : fvObj(tag) {}

    FixedString8 label;
    FixedString8 labels[2];
};

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class QueryPaths : public LoadedClasses {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(LoadedClasses::SetUp());
        ASSERT_NO_FATAL_FAILURE(defineSample());
    }

    // The steps of a plan as text, to compare plans.
    static std::vector<std::string> steps(const ftiQuery &q) {
        // Each step becomes six numbers joined by slashes, so a failed comparison shows where two
        // plans part. The capacity is not among them: plans that differ only there compare equal.
        std::vector<std::string> out;
        for (const ftiQueryPlanElem *e = q.firstStep(); e != nullptr; e = e->next)
            out.push_back(std::to_string(e->kind) + "/" + std::to_string(e->offset) + "/" +
                          std::to_string(e->resultKind) + "/" + std::to_string(e->baseType) + "/" +
                          std::to_string(e->classNumber) + "/" + std::to_string(e->elementOffset));
        return out;
    }

    // Builds the expression; the status, and the records signalled.
    int build(const char *expression, std::vector<uint32_t> *records = nullptr) {
        // Leaves only this expression's records for numbers() below; the caller's copy is taken
        // before a later build clears them.
        signalled().clear();
        int status = -1;
        ftiQuery q(kSampleType, expression, status);
        if (records != nullptr) *records = numbers();
        EXPECT_EQ(q.isValid(), status) << expression;
        return status;
    }
};

TEST_F(QueryPaths, EquivalentSpellingsBuildTheSamePlan) {
    int a = 0, b = 0, c = 0, d = 0;
    ftiQuery plain(kSampleType, "inner.b", a);
    ftiQuery enclosed(kSampleType, "<inner.b>", b);
    ftiQuery spaced(kSampleType, " < inner . b>", c);
    ftiQuery arrow(kSampleType, "inner->b", d);
    ASSERT_EQ(a + b + c + d, 4) << errors();
    // Entering an embedded struct costs no step of its own: its offset and the member's are added
    // into one. Following a reference does, so ref.n below has two steps.
    ASSERT_THAT(steps(plain), ::testing::SizeIs(1));
    EXPECT_EQ(plain.firstStep()->offset, sampleOffset(&Sample::inner) + 4u);
    EXPECT_EQ(steps(enclosed), steps(plain));
    EXPECT_EQ(steps(spaced), steps(plain));
    EXPECT_EQ(steps(arrow), steps(plain));
    int e = 0, f = 0;
    ftiQuery ref1(kSampleType, "ref.n", e);
    ftiQuery ref2(kSampleType, "ref->n", f);
    ASSERT_EQ(e + f, 2) << errors();
    EXPECT_EQ(steps(ref1), steps(ref2));
    EXPECT_THAT(steps(ref1), ::testing::SizeIs(2));
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
}

TEST_F(QueryPaths, EachBrokenRuleHasItsRecord) {
    // These two sit on either side of the length limit: 128 characters pass it and fail only when
    // the member is looked up, 129 are refused for their length.
    const std::string name128(128, 'n'), name129(129, 'n');
    const struct {
        std::string expression;
        const fvError &record;
    } cases[] = {
        {"<inner.b> ", ftieMALFORMED_EXPR},  // a blank after the closing ">"
        {"inner.b>", ftieMALFORMED_EXPR},    // ">" without "<"
        {name129, ftieEXPR_TOO_LONG},
        {name128, ftieBAD_MEMBER_NAME},  // the longest name is a name
        {"ints[1][2]", ftieONE_INDEX_FOR_ARRAY},
        {"ints[1][2][3]", ftieONE_INDEX_FOR_ARRAY},
        {"ints[10]", ftieINDEX_OUT_OF_BOUNDS},
        {"n[0]", ftieINDEX_SPECIFIED},
        {"ints", ftieNEED_ARRAY_INDEX},
        {"ints[x]", ftieNEED_ARRAY_INDEX},
        {"ints[-1]", ftieNEED_ARRAY_INDEX},
        {"ints[1", ftieNEED_BRACKET},
        {"shorts", ftieNEED_VARRAY_INDEX},
        {"inner", ftieNONTERMINAL},  // ends at an embedded struct
        {"ref.inner", ftieNONTERMINAL},
        {"n.b", ftieEXTRANEOUS_IN_EXPR},  // resolved before ".b"
        {"nobody", ftieBAD_MEMBER_NAME},
        {".n", ftieNO_FIELD_NAME},
        {"", ftieNO_FIELD_NAME},
        {"n.", ftieNO_FIELD_NAME},
        {"n:x", ftieMALFORMED_EXPR},
        {"n x", ftieMALFORMED_EXPR},
    };
    for (const auto &c : cases) {
        std::vector<uint32_t> records;
        EXPECT_EQ(build(c.expression.c_str(), &records), 0) << c.expression;
        // Exactly one record is allowed, so after the first broken rule nothing more may be
        // signalled.
        EXPECT_THAT(records, ElementsAre(c.record.number)) << c.expression << errors();
    }
    std::vector<uint32_t> records;
    EXPECT_EQ(build(nullptr, &records), 0);
    EXPECT_THAT(records, ElementsAre(ftieNO_FIELD_NAME.number));
}

TEST_F(QueryPaths, PlansOfValuesStringsVArraysAndObjects) {
    // A char array without index is a string; an element is a value.
    ftiBaseType type = ftiTypeUNKNOWN;
    unsigned char isString = 9, inVArray = 9;
    int status = 0;
    ftiQuery name(kSampleType, "name", type, isString, inVArray, status);
    ASSERT_EQ(status, 1) << errors();
    EXPECT_TRUE(name.isValid());
    EXPECT_EQ(type, ftiTypeCHAR);
    EXPECT_EQ(isString, 1);
    EXPECT_EQ(inVArray, 0);
    ftiQuery element(kSampleType, "ints[3]", type, isString, inVArray, status);
    ASSERT_EQ(status, 1) << errors();
    EXPECT_EQ(type, ftiTypeINT32);
    EXPECT_EQ(isString, 0);
    // A constant index into a fixed array is folded into the offset: 3 * 4 = 12 bytes past the
    // start of ints.
    EXPECT_EQ(element.firstStep()->offset, sampleOffset(&Sample::ints) + 3 * 4u);

    // VArray elements lie 4 bytes into the storage for elements of up to
    // 4 bytes, 8 for larger ones.
    ftiQuery shorts(kSampleType, "shorts[3]", type, isString, inVArray, status);
    ASSERT_EQ(status, 1) << errors();
    EXPECT_EQ(type, ftiTypeINT16);
    EXPECT_EQ(inVArray, 1);
    EXPECT_EQ(shorts.firstStep()->kind, ftiQueryPlanElem::VARRAY_ELEMENT);
    // 4 + 3 * 2 = 10, counted within the VArray's storage. The step's offset, checked next, is
    // that of the VArray member in the object.
    EXPECT_EQ(shorts.firstStep()->elementOffset, 10u);
    EXPECT_EQ(shorts.firstStep()->offset, sampleOffset(&Sample::shorts));
    ftiQuery doubles(kSampleType, "doubles[3]", status);
    ASSERT_EQ(status, 1) << errors();
    // Doubles are larger than 4 bytes, so 8 + 3 * 8 = 32.
    EXPECT_EQ(doubles.firstStep()->elementOffset, 32u);

    // A reference and an association end at objects; the third form takes
    // only values.
    ftiQuery::ResultType result = ftiQuery::VALUE;
    ftiQuery ref(kSampleType, "ref", result, status);
    ASSERT_EQ(status, 1) << errors();
    EXPECT_EQ(result, ftiQuery::OBJECT);
    EXPECT_EQ(ref.resultBaseOrClass(), kSampleType);
    ftiQuery links(kSampleType, "links", result, status);
    ASSERT_EQ(status, 1) << errors();
    EXPECT_EQ(result, ftiQuery::OBJECT);
    EXPECT_EQ(links.firstStep()->kind, ftiQueryPlanElem::ASSOCIATION);
    // Status 1 alone does not mean a usable query in this form: a path ending at an object builds
    // without a record, and only isValid tells that it gives no value.
    ftiQuery asValue(kSampleType, "ref", type, isString, inVArray, status);
    EXPECT_EQ(status, 1);
    EXPECT_FALSE(asValue.isValid());
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
}

TEST_F(QueryPaths, ResolveFollowsReferencesAndTheFirstLinkedObject) {
    Sample *one = newSample(), *two = newSample(), *three = newSample();
    ASSERT_TRUE(one && two && three) << errors();
    fpiHandle<fvObj> h1(one), h2(two), h3(three);
    one->n = 1;
    two->n = 2;
    three->n = 3;
    one->inner.b = 11;
    ASSERT_EQ(one->shorts.extend(int16_t(40)), 1);
    ASSERT_EQ(one->shorts.extend(int16_t(41)), 1);
    // The order of these two calls matters: h2 is linked first, so links.n must lead to two and
    // not to three.
    ASSERT_EQ(fpiAddUssoc(one->fvDysoc(), h2, linksWord), 1) << errors();
    ASSERT_EQ(fpiAddUssoc(one->fvDysoc(), h3, linksWord), 1) << errors();
    signalled().clear();

    const struct {
        const char *expression;
        fpiHandle<fvObj> *start;
        const void *expected;
    } cases[] = {
        {"n", &h1, &one->n},
        {"inner.b", &h1, &one->inner.b},
        {"name", &h1, &one->name[0]},
        {"shorts[1]", &h1, &one->shorts[1]},
        {"shorts[2]", &h1, nullptr},   // past its elements
        {"doubles[0]", &h1, nullptr},  // absent
        // The first linked object only.
        {"links.n", &h1, &two->n},
        {"links", &h1, two},
        {"links.n", &h2, nullptr},  // no links
        // A null reference leads nowhere; a set one to its object.
        {"ref.n", &h1, nullptr},
        {"ref", &h1, nullptr},
    };
    for (const auto &c : cases) {
        int status = 0;
        ftiQuery q(kSampleType, c.expression, status);
        ASSERT_EQ(status, 1) << c.expression << errors();
        fpiHandle<fvObj> current;
        // Points at itself, which no case expects, so an expected null must have been written by
        // resolve.
        void *result = &result;
        // A path that leads nowhere still counts as success: an index past the end, an absent
        // VArray, no links or a null reference give 1 with a null result.
        EXPECT_EQ(q.resolve(*c.start, fvcRead, current, result), 1) << c.expression << errors();
        EXPECT_EQ(result, c.expected) << c.expression;
    }

    // Set only now, because the cases above need the reference to be null.
    one->ref = h3.id();
    int status = 0;
    ftiQuery viaRef(kSampleType, "ref->n", status);
    ASSERT_EQ(status, 1);
    fpiHandle<fvObj> current;
    void *result = nullptr;
    ASSERT_EQ(viaRef.resolve(h1, fvcRead, current, result), 1) << errors();
    EXPECT_EQ(result, &three->n);
    // The handle passed in ends on the object that holds the result, which after a reference is no
    // longer the starting one.
    EXPECT_TRUE(current == h3);
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
}

TEST_F(QueryPaths, ResolveRefusesAnObjectOfAnotherClass) {
    ftiBasicDesc k("k", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
    ftiEmbeddedDesc super("fvObj", fpiTypeObj, 1, 0, ftiVisPUBLIC, 0, 0);
    // A fixed number: a class numbered by the schema would follow Sample's
    // numbers, which the other tests' fixed classes use.
    const unsigned other = define("Other", {&super, &k}, ftiClassBASIC, kOtherType);
    ASSERT_NE(other, 0u) << errors();
    ASSERT_NO_FATAL_FAILURE(load(other));
    int status = 0;
    // The query gets only a class number, so building it for Other succeeds. The wrong object can
    // be noticed only when resolve is given a handle, here to a Sample.
    ftiQuery q(other, "k", status);
    ASSERT_EQ(status, 1) << errors();
    Sample *sample = newSample();
    fpiHandle<fvObj> h(sample);
    fpiHandle<fvObj> current;
    void *result = &result;
    signalled().clear();
    // Unlike a path that leads nowhere, a mismatch returns 0 with a record, and the result is
    // still set to null.
    EXPECT_EQ(q.resolve(h, fvcRead, current, result), 0);
    EXPECT_EQ(result, nullptr);
    EXPECT_THAT(numbers(), ElementsAre(ftieTYPES_DONT_MATCH.number));
}

}  // namespace

namespace {

TEST_F(QueryPaths, FixedSizeStringsAreStringsAndCharacters) {
    ftiVArrayBasicDesc text("text", ftiTypeCHAR, 0, 0, 0, ftiVisPUBLIC, 0, 0);
    ftiBasicDesc buffer("buffer", ftiTypeCHAR, 8, ftiVisPUBLIC, 0, 0);
    // Comes before Labelled, whose two string members name this class by its number.
    ASSERT_EQ(define("fvString_8", {&text, &buffer}, ftiClassUNKNOWN, kString8Type), kString8Type)
        << errors();
    ftiEmbeddedDesc super("fvObj", fpiTypeObj, 1, 0, ftiVisPUBLIC, 0, 0);
    ftiEmbeddedDesc label("label", kString8Type, 0, 0, ftiVisPUBLIC, 0, 0);
    ftiEmbeddedDesc labels("labels", kString8Type, 0, 2, ftiVisPUBLIC, 0, 0);
    ASSERT_EQ(define("Labelled", {&super, &label, &labels}, ftiClassBASIC, kLabelledType),
              kLabelledType)
        << errors();
    ASSERT_NO_FATAL_FAILURE(load(kString8Type));
    ASSERT_NO_FATAL_FAILURE(load(kLabelledType));
    fpiStealVTable<Labelled>();
    // The defined layout and the compiled class must agree in size, or the addresses expected
    // below would not be the ones the plans reach.
    ASSERT_EQ(ftmFindEntry(kLabelledType)->local_size, sizeof(Labelled));

    Labelled *object = new (fpiIdFromOid(ftmSchemaOID)) Labelled;
    ASSERT_NE(object, nullptr) << errors();
    fpiHandle<fvObj> h(object);
    memcpy(object->label.buffer, "inline", 7);
    memcpy(object->labels[1].buffer, "second", 7);
    signalled().clear();

    ftiBaseType type = ftiTypeUNKNOWN;
    unsigned char isString = 0, inVArray = 0;
    int status = 0;
    ftiQuery whole(kLabelledType, "label", type, isString, inVArray, status);
    ASSERT_EQ(status, 1) << errors();
    // A fixed-size string reports INT8 where the plain character array name reports CHAR, and
    // counts as lying in a VArray although its text may be inline.
    EXPECT_EQ(type, ftiTypeINT8);
    EXPECT_EQ(isString, 1);
    EXPECT_EQ(inVArray, 1);
    // The inline room, which bounds an index while the text is inline, so label[8] below is
    // outside.
    EXPECT_EQ(whole.firstStep()->capacity, 8u);

    struct Case {
        const char *expression;
        const void *expected;
    };
    // Each expression resolves, to the character expected.
    auto resolveEach = [&](std::initializer_list<Case> cases) {
        for (const Case &c : cases) {
            ftiQuery q(kLabelledType, c.expression, status);
            ASSERT_EQ(status, 1) << c.expression << errors();
            fpiHandle<fvObj> current;
            void *result = &result;
            EXPECT_EQ(q.resolve(h, fvcRead, current, result), 1) << c.expression;
            EXPECT_EQ(result, c.expected) << c.expression;
        }
    };
    // labels[1][3] takes two indexes, the first for the string and the second for the character in
    // it: the o of "second".
    ASSERT_NO_FATAL_FAILURE(resolveEach({
        {"label", &object->label.buffer[0]},
        {"label[2]", &object->label.buffer[2]},
        {"label[8]", nullptr},  // past the inline capacity
        {"labels[1]", &object->labels[1].buffer[0]},
        {"labels[1][3]", &object->labels[1].buffer[3]},
    }));
    {
        // An array of strings needs an index to pick one of them, so labels alone is refused where
        // label is accepted.
        ftiQuery q(kLabelledType, "labels", status);
        EXPECT_EQ(status, 0);
        EXPECT_THAT(numbers(), ElementsAre(ftieNEED_ARRAY_INDEX.number));
        signalled().clear();
    }

    // A full inline buffer (its last character not 0) means the text is in
    // the VArray.
    memset(object->label.buffer, 'x', 8);
    // The text now has three characters, so the bound becomes 3 instead of 8: label[2] is the c,
    // and label[3] is null although the inline buffer has an x there.
    for (char c : {'a', 'b', 'c'}) ASSERT_EQ(object->label.text.extend(c), 1);
    // The same expressions as before now lead into the VArray, so the choice is made by resolve
    // from the object's content, not when the plan is built.
    ASSERT_NO_FATAL_FAILURE(resolveEach({{"label", &object->label.text[0]},
                                         {"label[2]", &object->label.text[2]},
                                         {"label[3]", nullptr}}));
}

}  // namespace
