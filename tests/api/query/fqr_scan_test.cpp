// Predicate scans over a container of parts, with and without an index:
// the lookup key a predicate gives, the literal prefix of patterns, the
// objects delivered (always those a scan without index delivers), open
// modes, closing and refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "api/fpi_index.h"
#include "api/fpi_init.h"
#include "api/fpi_lookup.h"
#include "api/query/fqr_scan.h"
#include "ftm_entries.h"
#include "schema_fixture.h"
#include "sysdb_fixture.h"

namespace {

constexpr unsigned kPartsSchema = 28;
// The type number ties together the registered layout, the schema's class, the key descriptors and
// the queries' set-up, so they must all use this same value.
constexpr uint32_t kPart = 1840020;
constexpr uint16_t kDataDb = 2;

// Its members are described twice more, in declarePartLayout() and in SetUp(). A change of order,
// type or array length here has to be made in both.
class Part : public fvObj {
    fpiGeneratedMembers(Part, fvObj, kPart)
    Part() : weight(0), age(0) { memset(name, 0, sizeof name); }
    // Leaves the members unset. declarePartLayout() uses it for a prototype that serves only for
    // its virtual tables.
    explicit Part(fvInternalObj tag) : fvObj(tag) {}
    int32_t weight;
    int32_t age;
    char name[16];
};

// The names the parts take in turn: prefixes of each other, dots and
// characters the patterns below treat specially.
const char *const kNames[] = {"abc", "abcd", "abd", "ab",  "a",     ".x", "x.y",
                              "xx",  "abzz", "b",   "a.c", "abc.d", "ac", "bcd",
                              "aab", "abbc", "ac",  "bb",  "c",     ".y", "abcc"};
// 21 entries, of which "ac" stands twice, so twice as many parts bear that name as any other.
constexpr int kNameCount = int(sizeof kNames / sizeof kNames[0]);
// Ten full turns of the 21 names. The open-mode test counts on the whole multiple when it divides
// kParts by kNameCount.
constexpr int kParts = 210;

// Works on its own copy of the record, so the one passed in keeps its id.
ftmAlignData withId(ftmAlignData r, uint32_t id) {
    r.id = id;
    return r;
}

// SetUp() calls this for each test, but the static's initialiser runs once in the process, so the
// type is registered a single time.
void declarePartLayout() {
    static const bool once = [] {
        ftmEntry *object = ftmFindEntry(fpiTypeObj);
        // The records follow the object's layout: the base first, then weight, age and name as
        // declared. Ids 51 to 53 are the ones SetUp() gives the same members in the schema.
        ftmEntry *part = complete(kPart, {withId(::base(object), 50), withId(rec(ftmAtInt32), 51),
                                          withId(rec(ftmAtInt32), 52),
                                          withId(rec(ftmAtInt8 | ftmAtArray, nullptr, 16), 53)});
        part->id.name = "Part";
        const Part p(fvcInternalObj);
        ftmStealVtbls(kPart, &p);
        return true;
    }();
    (void)once;
}

// Gives each test a container of 210 parts whose values follow from their number alone, so that
// model() can work out the expected result without reading an object. No index exists until a test
// calls index().
class PredicateScans : public InitialisedSchema {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(InitialisedSchema::SetUp());
        fpiIndexInitVTables();
        declarePartLayout();
        {
            // The block ends the life of the schema and class references before the data database
            // is made.
            ftiSchemaRef parts;
            ASSERT_EQ(parts.create("Parts", kPartsSchema), 1) << errors();
            // The ids 51, 52 and 53 and the length 16 repeat those of the registered layout, which
            // is how a member's description and its place in the object are matched.
            ftiBasicDesc weight("weight", ftiTypeINT32, 0, ftiVisPUBLIC, 51, 0);
            ftiBasicDesc age("age", ftiTypeINT32, 0, ftiVisPUBLIC, 52, 0);
            ftiBasicDesc name("name", ftiTypeCHAR, 16, ftiVisPUBLIC, 53, 0);
            ftiClassRef c;
            ASSERT_EQ(c.create("Part", parts, kPart, 0), 1) << errors();
            for (ftiMember *m : std::vector<ftiMember *>{&weight, &age, &name})
                ASSERT_EQ(c->addMemberAfter(*m, 0u, 0), 1) << errors();
            ASSERT_EQ(c.save(), 1) << errors();
        }
        ASSERT_NO_FATAL_FAILURE(makeDatabase(kDataDb, "data"));
        data.setNumber(kDataDb);
        box = fpiHandle<fvContObj>(new ("box", 0, 0, 0, data) fvContObj);
        ASSERT_TRUE(box.isOpen()) << errors();
        // Weight is unique and so identifies a part; age and name repeat. Part 65, for example,
        // has weight 65, age 5 (65 % 60) and name "abd" (65 % 21 is entry 2).
        for (int i = 0; i < kParts; ++i) {
            Part *p = new (box) Part;
            fpiHandle<Part> h(p);
            p->weight = i;
            p->age = i % 60;
            // The longest name, "abc.d", takes 6 of the 16 bytes with its terminating 0.
            strcpy(p->name, kNames[i % kNameCount]);
        }
        // Whatever the set-up signalled is dropped, so numbers() in a test reports the test's own
        // signals.
        signalled().clear();
    }

    void TearDown() override {
        // The switch is not part of the fixture and would outlast it, so a test that turned it on
        // must not pass it to the next.
        fvUseIndex(0);
        // As a member, the handle would otherwise live until the fixture is destroyed, which comes
        // after the base class's TearDown().
        box.nullify();
        InitialisedSchema::TearDown();
    }

    // An index of the container over the members, in order.
    void index(std::vector<const char *> paths) {
        fvKeyDesc *d = new (box) fvKeyDesc(kPart, 0);
        fpiHandle<fvKeyDesc> h(d);
        for (const char *path : paths) {
            fpiHandle<fvKeyField> f(new (h) fvKeyField(kPart, path, 0, 0));
            ASSERT_EQ(d->addField(f), 1) << path << errors();
        }
        // Comes after the fields are added, since they define the key. The parts are already in
        // the container by then, so the index has to take in existing objects.
        ASSERT_EQ(d->createIndex(box), 1) << errors();
    }

    // The weights of the parts a scan delivers, in order of weight.
    static std::vector<int32_t> weights(fpiItr<Part> &itr) {
        std::vector<int32_t> out;
        while (itr.next()) out.push_back(static_cast<const Part *>(*itr)->weight);
        // A scan through an index on name may deliver in another order than a plain container
        // scan; sorting makes the two comparable with each other and with model().
        std::sort(out.begin(), out.end());
        return out;
    }

    // The weights of the parts for which the model holds.
    static std::vector<int32_t> model(const std::function<bool(int, int, const char *)> &holds) {
        // Repeats the formulas of SetUp() for age and name, so the two must change together. The
        // loop runs upwards, which leaves the result sorted as weights() returns it.
        std::vector<int32_t> out;
        for (int i = 0; i < kParts; ++i)
            if (holds(i, i % 60, kNames[i % kNameCount])) out.push_back(i);
        return out;
    }

    // Tells whether the pattern matches the whole text, as the query's =~ does. regexec also finds
    // matches inside a text, so the match must start at 0 and end at the text's length: "ab*"
    // finds "ab" in "abc", ends at 2 instead of 3, and is no match.
    static bool matches(const char *pattern, const char *text) {
        regex_t re;
        // A pattern that does not compile matches nothing, and there is then nothing to free.
        if (regcomp(&re, pattern, REG_EXTENDED) != 0) return false;
        regmatch_t m;
        const bool whole = regexec(&re, text, 1, &m, 0) == 0 && m.rm_so == 0 &&
                           size_t(m.rm_eo) == strlen(text);
        regfree(&re);
        return whole;
    }

    fpiHandle<fvDBObj> data;
    fpiHandle<fvContObj> box;
};

TEST_F(PredicateScans, AnEmptyPredicateIsTheOrdinaryScan) {
    // The cast gives both list elements the type const char *; a bare nullptr would keep the
    // list's type from being deduced.
    for (const char *predicate : {"", static_cast<const char *>(nullptr)}) {
        fpiItr<Part> itr;
        ASSERT_EQ(itr.scan(box, fvcRead, fvcDefaultAccess, predicate), 1) << errors();
        EXPECT_EQ(itr.iteratorKind(), fpiItrContScan);
        EXPECT_EQ(weights(itr).size(), size_t(kParts));
    }
}

TEST_F(PredicateScans, OnlyTheTopLevelConjunctionGivesKeyFields) {
    ASSERT_NO_FATAL_FAILURE(index({"age"}));
    // A field comes from a relation with the member on the left and a constant on the right.
    // Operators and usability are checked apart because they differ: name == "x" yields a field
    // although no index serves it. The != relation yields none, and a pattern yields two, the
    // bounds of a range.
    const struct {
        const char *predicate;
        std::vector<int> ops;  // the fields' operators, in order
        int usable;            // isIndex
    } cases[] = {
        {"age > 30 && name == \"x\"", {fvGreaterThan, fvEqual}, 1},
        {"age > 30 || name == \"x\"", {}, 0},
        {"NOT age > 30", {}, 0},
        {"age >= 1 AND age < 9 AND weight != 3", {fvGreaterThanEqual, fvLessThan}, 1},
        {"name == \"x\"", {fvEqual}, 0},  // no index on name
        {"30 < age", {}, 0},              // the member must be on the left
        {"age + 1 > 30", {}, 0},
        {"name =~ \"abc.*\"", {fvGreaterThanEqual, fvLessThan}, 0},
        {"name =~ \".x\"", {}, 0},
    };
    for (const auto &c : cases) {
        fqrQuery q;
        ASSERT_EQ(q.setup(c.predicate, kPart, nullptr), 1) << c.predicate << errors();
        fvLookupKey key(kPart, 10);
        EXPECT_EQ(isIndex(q.root(), box, kPart, &key), c.usable) << c.predicate;
        std::vector<int> ops;
        for (unsigned i = 0; i < key.nField(); ++i) ops.push_back(key.field(i)->getRelatOp());
        EXPECT_EQ(ops, c.ops) << c.predicate;
        // The values belong to the key's fields and are freed once per key, after the last read of
        // them.
        fvqrDeleteKeyValues(&key);
    }
    // The values: the member's width for a number, the text for a string,
    // the prefix and its successor for a pattern.
    fqrQuery q;
    ASSERT_EQ(q.setup("age > 30 && name == \"x\" && name =~ \"abc.*\"", kPart, nullptr), 1);
    fvLookupKey key(kPart, 10);
    ASSERT_EQ(isIndex(q.root(), box, kPart, &key), 1);
    // Three conjuncts give four fields, since the pattern becomes name >= "abc" and name < "abd".
    ASSERT_EQ(key.nField(), 4u);
    EXPECT_EQ(*static_cast<const int32_t *>(key.field(0)->getValue()), 30);
    EXPECT_STREQ(static_cast<const char *>(key.field(1)->getValue()), "x");
    EXPECT_STREQ(static_cast<const char *>(key.field(2)->getValue()), "abc");
    EXPECT_STREQ(static_cast<const char *>(key.field(3)->getValue()), "abd");
    fvqrDeleteKeyValues(&key);
    EXPECT_THAT(numbers(), ::testing::IsEmpty()) << errors();
}

TEST(PatternPrefix, HoldsEveryMatch) {
    // The prefix is text that every match must begin with. "ab*" gives only "a", because the b may
    // be absent, while "ab+c" gives "ab", because one b is required. An alternative outside
    // brackets rules a prefix out, unless its bar is escaped.
    const struct {
        const char *pattern;
        const char *prefix;  // null: none
    } cases[] = {
        {"abc.*", "abc"},    {"\\.x", ".x"},   {".x", nullptr},  {"ab*", "a"},
        {"ab?c", "a"},       {"ab{2}", "a"},   {"a|b", nullptr}, {"ab(c|d)", nullptr},
        {"[a|b]c", nullptr}, {"ab+c", "ab"},   {"abc\\", "abc"}, {"ab\\(c", "ab"},
        {"ab$", "ab"},       {"^ab", nullptr}, {"a\\|b", "a|b"}, {"(ab)", nullptr},
        {"a[bc]", "a"},      {"abc", "abc"},   {"", nullptr},
    };
    for (const auto &c : cases) {
        char prefix[64];
        const bool some = nonMagic(c.pattern, prefix);
        EXPECT_EQ(some, c.prefix != nullptr) << c.pattern;
        // EXPECT_EQ does not end the test, so this guard keeps a wrong answer from comparing an
        // unfilled buffer or a null prefix.
        if (some && c.prefix != nullptr) {
            EXPECT_STREQ(prefix, c.prefix) << c.pattern;
        }
    }
    // Raising the last character of a prefix gives the range's upper bound, as "abc" gives "abd".
    // The 0 for 254 means that there is no successor to use.
    EXPECT_EQ(fv_successor('c'), 'd');
    EXPECT_EQ(fv_successor('z'), '{');
    EXPECT_EQ(fv_successor(char(254)), 0);
}

TEST_F(PredicateScans, WithAnIndexTheScanDeliversWhatItDoesWithout) {
    // Two indexes of one field each, so that predicates on name, on weight and on both have
    // something to choose from.
    ASSERT_NO_FATAL_FAILURE(index({"name"}));
    ASSERT_NO_FATAL_FAILURE(index({"weight"}));
    using Model = std::function<bool(int, int, const char *)>;
    auto pattern = [](const char *p) -> Model {
        return [p](int, int, const char *n) { return matches(p, n); };
    };
    // Several patterns would lose objects if the prefix were taken too long: "abc?" also matches
    // "ab", so a range starting at "abc" would miss those parts. The unescaped ".x" matches both
    // ".x" and "xx", which share no prefix.
    const struct {
        const char *predicate;
        Model model;
    } cases[] = {
        {"weight >= 50 AND weight < 60",
         [](int w, int, const char *) { return w >= 50 && w < 60; }},
        {"weight > 200 OR age == 3", [](int w, int a, const char *) { return w > 200 || a == 3; }},
        {"weight == 17", [](int w, int, const char *) { return w == 17; }},
        {"weight <= 5 AND age != 2", [](int w, int a, const char *) { return w <= 5 && a != 2; }},
        {"name == \"abc\"", [](int, int, const char *n) { return strcmp(n, "abc") == 0; }},
        {"name >= \"abc\" AND name < \"abd\"",
         [](int, int, const char *n) { return strcmp(n, "abc") >= 0 && strcmp(n, "abd") < 0; }},
        {"name =~ \"abc.*\"", pattern("abc.*")},
        {"name =~ \"\\.x\"", pattern("\\.x")},
        {"name =~ \".x\"", pattern(".x")},
        {"name =~ \"abc?\"", pattern("abc?")},
        {"name =~ \"abc*\"", pattern("abc*")},
        {"name =~ \"ab{0,1}c\"", pattern("ab{0,1}c")},
        {"name =~ \"abc|b\"", pattern("abc|b")},
        {"name =~ \"ab(c|d)\"", pattern("ab(c|d)")},
        {"name =~ \"(ab|x)c\"", pattern("(ab|x)c")},
        {"name =~ \"ab+c\"", pattern("ab+c")},
        {"name =~ \"a[bc]\"", pattern("a[bc]")},
        {"name =~ \"abc.*\" AND weight < 100",
         [](int w, int, const char *n) { return matches("abc.*", n) && w < 100; }},
    };
    for (const auto &c : cases) {
        const std::vector<int32_t> expected = model(c.model);
        for (unsigned char useIndex : {0, 1}) {
            fvUseIndex(useIndex);
            fpiItr<Part> itr;
            ASSERT_EQ(itr.scan(box, fvcRead, fvcDefaultAccess, c.predicate), 1)
                << c.predicate << errors();
            // The outer kind is the same with and without the index; the choice shows only in the
            // inner iterator, examined below.
            EXPECT_EQ(itr.iteratorKind(), fpiItrScanPredicate);
            EXPECT_EQ(weights(itr), expected) << c.predicate << " index " << int(useIndex);
        }
    }
    // The index is used where the predicate allows it.
    fvUseIndex(1);
    fpiItr<Part> itr;
    ASSERT_EQ(itr.scan(box, fvcRead, fvcDefaultAccess, "name =~ \"abc.*\""), 1);
    auto *state = dynamic_cast<fvItrScanPredState *>(itr.state());
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->inner->itr.iteratorKind(), fpiItrIndexScanCont);
    // The OR gives no key field, so the inner scan falls back to the container although the index
    // is switched on. The check after it reads the state fetched before this restart, and so
    // relies on the iterator keeping that object.
    ASSERT_EQ(itr.scan(box, fvcRead, fvcDefaultAccess, "name =~ \"ab*\" OR weight == 1"), 1);
    EXPECT_EQ(state->inner->itr.iteratorKind(), fpiItrContScan);
    EXPECT_THAT(numbers(), ::testing::IsEmpty()) << errors();
}

TEST_F(PredicateScans, OpenModesOfTheDeliveredObjects) {
    const struct {
        fvMode mode;
        int expected;  // the handle's open mode
    } cases[] = {{fvcNoOpen, 0}, {fvcRead, 1}, {fvcUpdate, 2}};
    for (const auto &c : cases) {
        fpiItr<Part> itr;
        ASSERT_EQ(itr.scan(box, c.mode, fvcDefaultAccess, "weight < 5 OR name == \"b\""), 1);
        int seen = 0;
        while (itr.next()) {
            ++seen;
            EXPECT_EQ(itr.isOpen(), c.expected != 0);
            // With fvcNoOpen the handle is delivered closed and has no mode to compare.
            if (c.expected != 0) {
                EXPECT_EQ(itr.openMode(), c.expected);
            }
        }
        // Weights 0 to 4 give five parts, none of them named "b"; that name, entry 9, gives ten
        // more, so 15 without overlap.
        EXPECT_EQ(seen, 5 + kParts / kNameCount);
    }
}

TEST_F(PredicateScans, AClosedIteratorDeliversNothingMore) {
    fpiItr<Part> itr;
    ASSERT_EQ(itr.scan(box, fvcRead, fvcDefaultAccess, "weight < 10"), 1);
    ASSERT_TRUE(itr.next());
    ASSERT_TRUE(itr.next());
    // Eight of the ten matching parts are still undelivered here, so the end seen below comes from
    // the close and not from an exhausted scan.
    EXPECT_EQ(fvCloseItr(itr), 1);
    EXPECT_FALSE(itr.next());
    EXPECT_FALSE(itr.next());
    // A start after the close scans again.
    ASSERT_EQ(itr.scan(box, fvcRead, fvcDefaultAccess, "weight < 10"), 1);
    EXPECT_EQ(weights(itr).size(), 10u);
}

TEST_F(PredicateScans, RefusalsLeaveAnIteratorThatDeliversNothing) {
    fpiItr<Part> itr;
    // A good scan comes first, so that the refused start has something to discard: its ten parts
    // must not appear afterwards.
    ASSERT_EQ(itr.scan(box, fvcRead, fvcDefaultAccess, "weight < 10"), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(itr.scan(box, fvcRead, fvcDefaultAccess, "weight <"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "parse error\n");
    EXPECT_EQ(itr.iteratorKind(), fpiItrScanPredicate);
    EXPECT_FALSE(itr.next());
    EXPECT_EQ(numbers(), std::vector<uint32_t>{fqrMsgParse});
    // Positions count from 0 and "weight <" has eight characters, so 8 is the end of the text,
    // where an operand was expected.
    EXPECT_EQ(signalled()[0].text, "Query Processor: syntax error (at character 8)");
    signalled().clear();
    // The predicate is valid this time, so the refusal is due to the mode alone and is signalled
    // under a number of its own.
    EXPECT_EQ(itr.scan(box, fvMode(10), fvcDefaultAccess, "weight < 10"), 0);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{908});
    // A predicate nothing satisfies starts an empty scan.
    ASSERT_EQ(itr.scan(box, fvcRead, fvcDefaultAccess, "weight < 0"), 1);
    EXPECT_FALSE(itr.next());
}

}  // namespace
