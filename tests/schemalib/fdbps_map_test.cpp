// The back end's type, access and property mappings, and the class entry
// points' bookkeeping before any phase runs (no federation needed).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "fdbps.h"
#include "fdbps_model.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct Reported {
    int isError;
    std::string text;
};
// Kept at file level because record is handed over as a plain function and ignores its context
// argument. It outlives a single test, so each test clears it before it counts or compares
// reports.
std::vector<Reported> reported;

void record(fdbps_boole isError, const void *, const char *text) {
    reported.push_back({isError, text});
}

// The mappings report through the session's reporter and raise its fatal
// flag: each test starts with a clear flag and nothing reported.
class Mappings : public ::testing::Test {
protected:
    void SetUp() override {
        reported.clear();
        fdbps_client_ereporter = record;
        fdbps_fatal_errors = 0;
    }
    // Picks the errors out of all reports and keeps the order in which they arrived, which the
    // ElementsAre checks depend on. Reports with isError 0 do not disturb an IsEmpty check.
    std::vector<std::string> errors() const {
        std::vector<std::string> e;
        for (const auto &r : reported)
            if (r.isError) e.push_back(r.text);
        return e;
    }
};

TEST_F(Mappings, ConversionLossFollowsTheTableAndReportsABadSourceKind) {
    struct Case {
        int from, to, loss;
    };
    // Loss depends on the direction: 4 to 10 keeps the value while 10 to 4 loses, and 0 and 1 lose
    // both ways.
    const Case cases[] = {
        {4, 10, 0}, {4, 5, 1},  {11, 10, 1}, {4, 4, 0},   {0, 1, 1},  {0, 2, 0},  {1, 0, 1},
        {2, 3, 1},  {2, 4, 0},  {3, 2, 1},   {3, 4, 0},   {5, 7, 0},  {5, 6, 0},  {5, 4, 1},
        {6, 10, 0}, {7, 11, 0}, {6, 7, 1},   {10, 11, 0}, {10, 4, 1}, {11, 4, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fdbps_mk_conv_loss(c.from, c.to), c.loss) << c.from << " -> " << c.to;
    // Checked before the bad kind is tried, since reports accumulate and this shows that none of
    // the rows above caused one.
    EXPECT_THAT(errors(), IsEmpty());
    EXPECT_EQ(fdbps_fatal_errors, 0);

    // 8 is no valid source kind. The answer is then the cautious 1, with one error and the fatal
    // flag raised.
    EXPECT_EQ(fdbps_mk_conv_loss(8, 0), 1);
    EXPECT_THAT(errors(), ElementsAre("Internal Error: Bad FVDDL Member Type - 8"));
    EXPECT_EQ(fdbps_fatal_errors, 1);
}

TEST_F(Mappings, BaseTypesMapBothWaysAndAVtablePointerIsReportedAsInt32) {
    // The arrays are paired by index, and the numbering does not run in parallel: kind 6 pairs
    // with base 15, kind 10 with base 8, and 13 with 13. A new pair must go at the same index in
    // both.
    const int kinds[] = {0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 13, 14, 15, 23};
    const int bases[] = {2, 3, 4, 5, 6, 7, 15, 16, 8, 9, 13, 10, 11, 14};
    for (size_t i = 0; i < sizeof kinds / sizeof kinds[0]; i++) {
        EXPECT_EQ(mapToFervBaseType(kinds[i]), bases[i]) << kinds[i];
        EXPECT_EQ(mapFromFervBaseType(bases[i]), kinds[i]) << bases[i];
    }
    EXPECT_THAT(errors(), IsEmpty());

    // Base 12 falls back to kind 4, the kind base 6 also maps to, so this direction is not one to
    // one. Kind 18 falls back to 0, which is none of the bases listed above.
    EXPECT_EQ(mapFromFervBaseType(12), 4);
    EXPECT_EQ(mapToFervBaseType(18), 0);
    EXPECT_THAT(errors(), ElementsAre("Internal Error: Bad Ferravantis Member Type - 12",
                                      "Internal Error: Bad FVDDL Member Type - 18"));
    EXPECT_EQ(fdbps_fatal_errors, 1);
}

TEST_F(Mappings, ConvertibleKindsAndTypeNames) {
    for (int k : {0, 1, 2, 3, 4, 5, 6, 7, 10, 11}) EXPECT_EQ(fdbps_is_convertable(k), 1) << k;
    // These kinds are valid, so the 0 comes without a report. Kind 19 also gives 0 but is
    // reported, so the return value alone does not tell the two cases apart.
    for (int k : {13, 14, 15, 23}) EXPECT_EQ(fdbps_is_convertable(k), 0) << k;
    EXPECT_THAT(errors(), IsEmpty());
    EXPECT_EQ(fdbps_is_convertable(19), 0);
    EXPECT_THAT(errors(), ElementsAre("Internal Error: Bad FVDDL Member Type - 19"));

    EXPECT_STREQ(fdbps_getTypeName(13), "* ");
    EXPECT_STREQ(fdbps_getTypeName(12), "<obsolete vtable ptr>");
    EXPECT_STREQ(fdbps_getTypeName(16), "uint64");
    EXPECT_STREQ(fdbps_getTypeName(0), "<<unknown type>>");
    EXPECT_STREQ(fdbps_getTypeName(17), "<<unknown type>>");
}

TEST_F(Mappings, AccessMappingsRoundTripAndWordTheirFailuresDifferently) {
    // The two sides number access differently: 0 becomes 2 and 2 becomes 1. A value passed on
    // without mapping would therefore still look valid but mean another access.
    for (int a : {0, 1, 2}) EXPECT_EQ(mapFromFervVisibility(mapToFervVisibility(a)), a);
    EXPECT_EQ(mapToFervVisibility(0), 2);
    EXPECT_EQ(mapToFervVisibility(2), 1);
    EXPECT_THAT(errors(), IsEmpty());
    // Each direction has its own fallback, 0 here and 2 on the way back. The two texts differ only
    // in the comma after "private", so they are compared in full.
    EXPECT_EQ(mapToFervVisibility(3), 0);
    EXPECT_EQ(mapFromFervVisibility(4), 2);
    EXPECT_THAT(errors(),
                ElementsAre("Internal Error: Bad Access Type (not public, private or protected)",
                            "Internal Error: Bad Access Type (not public, private, or protected)"));
}

TEST_F(Mappings, PropertiesInlineModesAndArraySizes) {
    // Sends every mode from 0 to 3 through the four separate conversions and rebuilds the struct
    // from their results, so both directions have to agree.
    for (int mode = 0; mode <= 3; mode++) {
        const fdbps_properties in{mode, mode, 1, 1};
        fdbps_properties out;
        mapFromFervProperties(&out, mapToFervCopy(&in), mapToFervVersion(&in),
                              mapToFervPropagation(&in), mapToFervInhibit(&in));
        EXPECT_EQ(out.copyMode, mode);
        EXPECT_EQ(out.versioning, mode);
        EXPECT_EQ(out.lockPropagation, 1);
        EXPECT_EQ(out.deletePropagation, 1);
    }
    const fdbps_properties two{1, 1, 2, 1};
    EXPECT_EQ(mapToFervPropagation(&two), 4);  // a lock field of 2 is not "set"
    // 4 and 5 lie just above the range covered by the loop. Each yields 0 and its own error.
    const fdbps_properties bad{4, 5, 0, 0};
    EXPECT_EQ(mapToFervCopy(&bad), 0);
    EXPECT_EQ(mapToFervVersion(&bad), 0);
    EXPECT_THAT(errors(), ElementsAre("Internal Error: Bad Copy Property",
                                      "Internal Error: Bad Version Property"));

    // The second argument chooses between 2 and 3 once the first is 1. Going back takes two calls:
    // 2 gives inline 1 and short 1, while 3 gives short 0.
    EXPECT_EQ(mapToFervInline(0, 1), 0);
    EXPECT_EQ(mapToFervInline(1, 1), 2);
    EXPECT_EQ(mapToFervInline(1, 0), 3);
    EXPECT_EQ(mapFromFervInline(2), 1);
    EXPECT_EQ(mapFromFervInline(1), 0);
    EXPECT_EQ(mapFromFervShort(2), 1);
    EXPECT_EQ(mapFromFervShort(3), 0);

    // 0 and 1 count as the same in either order, and 3 matches itself. Neither 0 nor 1 matches 2.
    EXPECT_EQ(repCompare(0, 1), 1);
    EXPECT_EQ(repCompare(1, 0), 1);
    EXPECT_EQ(repCompare(3, 3), 1);
    EXPECT_EQ(repCompare(0, 2), 0);
    EXPECT_EQ(repCompare(2, 1), 0);
}

// The class entry points' bookkeeping: a session is begun on a federation
// that is never opened (the phases do not run in these tests), and the
// session left behind is dropped by the next fdbps_begin.
class ClassEntryPoints : public Mappings {
protected:
    // The override replaces the base version, so it calls it first to clear the reports and the
    // flag before the session is begun.
    void SetUp() override {
        Mappings::SetUp();
        fdbps_begin("/nonexistent/none.boot", 1, 1, record, 1);
    }
    void TearDown() override {
        // Dropped: a new session replaces the one left over.
        fdbps_begin("/nonexistent/none.boot", 1, 1, record, 1);
        // The records are freed only after the session has been replaced, because the session's
        // class list points to the same classes as the records' pcls.
        for (internal_class *c : made) fdbps_free_class(c);
    }
    // Each call adds one pointer that TearDown frees once. Asking twice for the same name must
    // therefore give two separate records, which the duplicate test relies on.
    internal_class *get(const char *name, const char *schema) {
        made.push_back(fdbps_get_class(name, schema));
        return made.back();
    }
    std::vector<internal_class *> made;
};

TEST_F(ClassEntryPoints, MembersKeepTheirDefaultsBitForBitAndAVArrayDefaultIsRefused) {
    internal_class *a = get("A", "s");
    // The member and base calls that follow name no class, so they go to the one begun here.
    fdbps_begin_class(a, 0, 0, 0, 0, nullptr, nullptr);
    // The default for a FLOAT32 member is also passed as a double and narrowed on the way in,
    // hence the comparison with float(f32) over 4 bytes.
    const double f32 = 0.1, f64 = 0.1;
    const int16_t i16 = -2;
    // The 0 ends the list of dimensions, so the member holds 3 * 2 = 6 elements. Its default still
    // covers one element of 2 bytes.
    const unsigned long dims[] = {3, 2, 0};
    fdbps_add_class_member("f", 0, 0, 2, nullptr, 0, fdbps_FLOAT32, nullptr, 0, 0, 0, 0, &f32,
                           nullptr);
    fdbps_add_class_member("d", 0, 0, 2, nullptr, 0, fdbps_FLOAT64, nullptr, 0, 0, 0, 0, &f64,
                           nullptr);
    fdbps_add_class_member("s", 0, 0, 2, dims, 0, fdbps_INT16, nullptr, 0, 0, 0, 0, &i16, nullptr);
    fdbps_add_class_member("v", 0, 0, 2, nullptr, 0, fdbps_VARRAY, nullptr, 0, 0, 0, 0, nullptr,
                           nullptr);
    // Ignored: a flagged member, a collection above 1, an ignored type kind.
    fdbps_add_class_member("i", 0, 1, 2, nullptr, 0, fdbps_INT32, nullptr, 0, 0, 0, 0, nullptr,
                           nullptr);
    fdbps_add_class_member("j", 0, 0, 2, nullptr, 2, fdbps_INT32, nullptr, 0, 0, 0, 0, nullptr,
                           nullptr);
    fdbps_add_class_member("k", 0, 0, 2, nullptr, 0, 21, nullptr, 0, 0, 0, 0, nullptr, nullptr);
    fdbps_add_class_base(get("B", "s"), 2, 1, nullptr);  // virtual: not described
    EXPECT_THAT(errors(), IsEmpty());
    EXPECT_EQ(fdbps_fatal_errors, 0);

    pclass *c = a->pcls;
    ASSERT_NE(c, nullptr);
    // Of the eight calls above, only f, d, s and v leave an entry, in call order. The casts below
    // depend on that order and on each entry being a member.
    ASSERT_EQ(c->entries.size(), 4u);
    auto *f = static_cast<member *>(c->entries[0]);
    const float expectF = float(f32);
    ASSERT_EQ(f->defaultSize, 4u);
    EXPECT_EQ(memcmp(f->defaultValue, &expectF, 4), 0);
    auto *d = static_cast<member *>(c->entries[1]);
    ASSERT_EQ(d->defaultSize, 8u);
    EXPECT_EQ(memcmp(d->defaultValue, &f64, 8), 0);
    auto *s = static_cast<member *>(c->entries[2]);
    EXPECT_EQ(s->arraySize, 6u);
    ASSERT_EQ(s->defaultSize, 2u);
    EXPECT_EQ(memcmp(s->defaultValue, &i16, 2), 0);
    auto *v = static_cast<member *>(c->entries[3]);
    // The type kind fdbps_VARRAY alone makes the member a collection, even though 0 was passed as
    // its collection.
    EXPECT_EQ(v->collection, 1);
    EXPECT_EQ(v->arraySize, 0u);
    EXPECT_EQ(v->elementSize, 0u);

    // This time the VArray comes from collection 1. The default is refused with a fatal error, yet
    // the entry count still goes from 4 to 5.
    const int32_t x = 5;
    fdbps_add_class_member("w", 0, 0, 2, nullptr, 1, fdbps_INT32, nullptr, 0, 0, 0, 0, &x, nullptr);
    EXPECT_THAT(errors(),
                ElementsAre("Could not specify a default value for the VArray member name w."));
    EXPECT_EQ(fdbps_fatal_errors, 1);
    EXPECT_EQ(c->entries.size(), 5u);  // still added
}

TEST_F(ClassEntryPoints, AClassNamedTwiceKeepsTheFirstAndFailsTheSession) {
    internal_class *first = get("A", "s");
    internal_class *second = get("A", "s");
    fdbps_begin_class(first, 0, 0, 0, 0, nullptr, nullptr);
    // The second record has the same key, s/A. It is turned away, so both the class list and the
    // lookup still give the first record's class.
    fdbps_begin_class(second, 0, 0, 0, 0, nullptr, nullptr);
    EXPECT_THAT(errors(), ElementsAre("Internal Error: Class already in table - s/A"));
    EXPECT_EQ(fdbps_fatal_errors, 1);
    ASSERT_EQ(xsession->classes.size(), 1u);
    EXPECT_EQ(xsession->classes[0], first->pcls);
    EXPECT_EQ(xsession->lookup("s/A"), first->pcls);
}

TEST_F(ClassEntryPoints, AssociationsTakeCopiesAndDefaultModes) {
    internal_class *a = get("A", "s");
    fdbps_begin_class(a, 0, 0, 0, 0, nullptr, nullptr);
    std::string inverse(3000, 'x');  // any length
    const fdbps_properties p{0, 0, 1, 0};
    unsigned long word = 0;
    fdbps_add_class_association("r", 0, 2, get("B", "s"), 0, 0, 1, inverse.c_str(), 0, &p, &word,
                                nullptr);
    // Overwriting the caller's string shows that the association holds its own copy. The number
    // slot, by contrast, is kept as the caller's address.
    inverse.assign("changed");
    auto *r = static_cast<association *>(a->pcls->entries.at(0));
    EXPECT_EQ(std::string(r->inverseName), std::string(3000, 'x'));
    // A mode of 0 passed by the caller is stored as 2, for copying and for versioning alike.
    EXPECT_EQ(r->properties.copyMode, 2);
    EXPECT_EQ(r->properties.versioning, 2);
    EXPECT_EQ(r->verdict, 0);
    EXPECT_EQ(r->numberSlot, &word);
}

TEST(EntryPointsOutsideASession, ReportAndChangeNothing) {
    reported.clear();
    fdbps_client_ereporter = record;
    fdbps_begin("/nonexistent/none.boot", 0, 1, record, 1);
    // The record exists but no class is begun with it, so the member call has nothing to add to.
    // It gives one report and leaves the fatal flag clear.
    internal_class *a = fdbps_get_class("A", "s");
    fdbps_add_class_member("m", 0, 0, 2, nullptr, 0, fdbps_INT32, nullptr, 0, 0, 0, 0, nullptr,
                           nullptr);
    EXPECT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].text,
              "Internal Error: fdbps_add_class_member called before a class was begun");
    EXPECT_EQ(fdbps_fatal_errors, 0);
    EXPECT_THAT(xsession->classes, IsEmpty());
    fdbps_begin("/nonexistent/none.boot", 0, 1, record, 1);
    fdbps_free_class(a);
}

TEST(NullSchemaName, BecomesTheDefaultSchemaWithAnInformationLine) {
    reported.clear();
    // The line goes to standard error and not to the reporter, so the capture has to start before
    // the call and reported stays empty.
    testing::internal::CaptureStderr();
    internal_class *a = fdbps_get_class("A", nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "FVDDL: Passed NULL schema name for class A\n");
    EXPECT_EQ(a->key(), "*/A");
    EXPECT_THAT(reported, IsEmpty());
    fdbps_free_class(a);
}

}  // namespace
