// The expression tree on objects: one table of predicates over a class
// with a member of each base type, the conversions the comparisons make,
// unknowns, user operators, the dump, and two threads taking turns.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>
#include <thread>

#include "platform/fcm.h"
#include "query_fixture.h"

namespace {

// "near": integers within 5, floats within 0.5, equal texts. It reads the
// operands as 64-bit copies of the recorded types.
unsigned char near(const void *l, const void *r, fqrDataType lt, fqrDataType rt) {
    if (lt == fqrString && rt == fqrString)
        return strcmp(static_cast<const char *>(l), static_cast<const char *>(r)) == 0;
    auto asDouble = [](const void *v, fqrDataType t) {
        if (t == fqrFloat) return *static_cast<const double *>(v);
        if (t == fqrUnsignedInteger) return double(*static_cast<const uint64_t *>(v));
        return double(*static_cast<const int64_t *>(v));
    };
    const double limit = lt == fqrFloat || rt == fqrFloat ? 0.5 : 5.0;
    return fabs(asDouble(l, lt) - asDouble(r, rt)) <= limit;
}

class PredicateEvaluation : public GaugeClass {};

TEST_F(PredicateEvaluation, EachPredicateOnTheObject) {
    fpiHandle<fvObj> g(newGauge());
    fqrUserOperatorSet ops;
    ASSERT_EQ(ops.registerOperator("near", near), 1);
    const struct {
        const char *predicate;
        const char *expected;
    } cases[] = {
        // Each member read at its own width and signedness.
        {"c == 'n'", "true"},
        {"i8 == -3", "true"},
        {"u8 == 200 AND u8 > 100", "true"},
        {"i16 == -300", "true"},
        {"u16 == 60000", "true"},
        {"i32 == -7", "true"},
        {"f32 == 1.5", "true"},
        {"i64 < 0", "true"},
        // Integer literals compared with a float member are converted.
        {"price > 10", "true"},
        {"10 > price", "false"},
        {"price == 12.5 AND price != 12", "true"},
        // An unsigned 32-bit member reads as 4294967295, not -1.
        {"count == -1", "false"},
        {"count == 4294967295", "true"},
        // An unsigned 64-bit member compares unsigned.
        {"big > 1", "true"},
        {"big == 9223372036854775808", "true"},
        // Arithmetic.
        {"7 / 2 == 3", "true"},
        {"-7 / 2 == -3", "true"},
        {"7.0 / 2 == 3.5", "true"},
        {"-7 % 2 == -1", "true"},
        {"i32 * 2.0 == -14", "true"},
        {"price - 0.5 == 12", "true"},
        {"big + big == 0", "true"},  // wraps modulo 2^64
        {"big - 1 == 9223372036854775807", "true"},
        // Shifts: arithmetic for signed, zeros in for unsigned, count mod 64.
        {"-8 >> 1 == -4", "true"},
        {"big >> 63 == 1", "true"},
        {"9223372036854775808 >> 62 == 2", "true"},
        {"i64 >> 63 == -1", "true"},
        {"1 << 65 == 2", "true"},
        // Division by zero is unknown; the smallest int64 by -1 wraps.
        {"x / 0 == 1", "unknown"},
        {"x % 0 == 1", "unknown"},
        {"x / 0 == 1 OR a == 1", "true"},
        {"i64 / -1 == i64", "true"},
        {"i64 % -1 == 0", "true"},
        // Strings: == compares bytes, orderings collate.
        {"name == \"abc\"", "true"},
        {"name == \"ab\"", "false"},
        {"name < \"abd\" AND name > \"abb\" AND name >= \"abc\"", "true"},
        {"\"abc\" == name", "true"},
        // Whole-string matches; the literal is the pattern on either side.
        {"name =~ \"a.c\"", "true"},
        {"name =~ \"a.\"", "false"},
        {"name =~ \"b\"", "false"},
        {"name =~ \"A.C\"", "false"},
        {"name =~~ \"A.C\"", "true"},
        {"name !~ \"a.c\"", "false"},
        {"name !~~ \"A.C\"", "false"},
        {"name !~ \"x.*\"", "true"},
        {"\"a.c\" =~ name", "true"},
        {"\"A.C\" =~~ name", "true"},
        {"name =~ \"(ab|x)c\"", "true"},
        // An absent character array is the empty text.
        {"text == \"\"", "true"},
        {"text =~ \".*\"", "true"},
        // A path that cannot be followed: unknown, decided by the others
        // where three-valued logic can.
        {"(ref->a == 1) OR x == 5", "true"},
        {"(ref->a == 1) OR x == 2", "unknown"},
        {"(ref->a == 1) AND x == 2", "false"},
        {"(ref->a == 1) AND x == 5", "unknown"},
        {"NOT ref->a == 1", "unknown"},
        {"ref->a == 1 OR ref->a == 2", "unknown"},
        // User operators get 64-bit copies of their operands.
        {"i8 near -3", "true"},
        {"u16 near 59996", "true"},
        {"count near 4294967290", "true"},
        {"count near -1", "false"},
        {"price near 12", "true"},
        {"price near 13.1", "false"},
        {"name near \"abc\"", "true"},
        {"a + 3 near 8", "true"},
        {"a + 3 near 10", "false"},
        // Refused when set up.
        {"name == 1", "refused"},
        {"name =~ text", "refused"},
        {"a =~ b", "refused"},
        {"name =~ \"(\"", "refused"},
        {"name =~~ \"A.*\" AND name =~~ \"[A-C]+\"", "true"},
        {"\"a\" =~~ \"A\"", "refused"},  // a match without case needs exactly one pattern
    };
    for (const auto &c : cases) {
        std::string got = outcome(c.predicate, g, &ops);
        if (got.rfind("Query Processor:", 0) == 0) got = "refused";
        EXPECT_EQ(got, c.expected) << c.predicate;
    }
}

// A character array filled to its last byte has no terminating 0, and a
// character VArray need not end in one: each text is its member's bytes,
// not whatever follows them (the VArray member's word follows name).
TEST_F(PredicateEvaluation, ATextThatFillsItsMemberEndsWithTheMember) {
    Gauge *full = newGauge();
    memcpy(full->name, "abcdefghijklmnop", sizeof full->name);
    ASSERT_EQ(full->text.resize(3), 1) << errors();
    for (unsigned i = 0; i < 3; ++i) ASSERT_EQ(full->text.iset(i, "xyz"[i]), 1);
    fpiHandle<fvObj> g(full);
    fqrUserOperatorSet ops;
    ASSERT_EQ(ops.registerOperator("near", near), 1);
    const struct {
        const char *predicate;
        const char *expected;
    } cases[] = {
        {"name == \"abcdefghijklmnop\"", "true"},
        {"name != \"abcdefghijklmnop\"", "false"},
        {"name < \"abcdefghijklmnopa\" AND name > \"abcdefghijklmno\"", "true"},
        {"name =~ \"a.*p\"", "true"},
        {"name =~ \"abcdefghijklmnop.+\"", "false"},
        {"name near \"abcdefghijklmnop\"", "true"},
        {"text == \"xyz\"", "true"},
        {"text =~ \"x.z\"", "true"},
    };
    for (const auto &c : cases) EXPECT_EQ(outcome(c.predicate, g, &ops), c.expected) << c.predicate;
}

TEST_F(PredicateEvaluation, ComparisonsConvertTheIntegerSideOfAFloat) {
    for (const char *p : {"price > 10", "10 > price"}) {
        fqrQuery q;
        ASSERT_EQ(q.setup(p, kGaugeType, nullptr), 1) << errors();
        const auto *relation = dynamic_cast<const fqrRelationalValue *>(q.root());
        ASSERT_NE(relation, nullptr);
        const fqrValue *left = relation->node().left_, *right = relation->node().right_;
        const fqrValue *literal = left->isField() ? right : left;
        const auto *cast = dynamic_cast<const fqrCastIntToFloat *>(literal);
        ASSERT_NE(cast, nullptr) << p;
        EXPECT_TRUE(cast->isConst());
        EXPECT_NE(dynamic_cast<const fqrIntegerConstantValue *>(cast->operand()), nullptr);
    }
}

TEST_F(PredicateEvaluation, DumpShowsTheTree) {
    fqrQuery q;
    ASSERT_EQ(q.setup("price > 10 AND nobodyknows == 1 OR a == 1", kGaugeType, nullptr), 0);
    ASSERT_EQ(q.setup("price > 10 OR a == -2", kGaugeType, nullptr), 1) << errors();
    testing::internal::CaptureStdout();
    q.root()->dump(0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "OPCODE: fqrLogicalOrOp\n"
              "LEFT:\n"
              "     OPCODE: fqrGreaterThanOp\n"
              "     LEFT:\n"
              "          field: -----------------------\n"
              "<FTI_QUERY_DEBUG not defined>\n"
              "          field: -----------------------\n"
              "     RIGHT:\n"
              "          (float)\n"
              "               integer:\t10\n"
              "RIGHT:\n"
              "     OPCODE: fqrEqualOp\n"
              "     LEFT:\n"
              "          field: -----------------------\n"
              "<FTI_QUERY_DEBUG not defined>\n"
              "          field: -----------------------\n"
              "     RIGHT:\n"
              "          integer:\t-2\n");
}

TEST_F(PredicateEvaluation, UserOperatorsMatchOnlyBeforeABlank) {
    fqrUserOperatorSet ops;
    EXPECT_EQ(ops.registerOperator("", near), 0);
    EXPECT_EQ(ops.registerOperator(nullptr, near), 0);
    ASSERT_EQ(ops.registerOperator("near", near), 1);
    ASSERT_EQ(ops.registerOperator("nearly", near), 1);
    EXPECT_EQ(ops.count(), 2u);
    const fqrUserOperator *first = ops.matchUserOperator("near 5");
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->name(), "near");
    EXPECT_STREQ(ops.matchUserOperator("nearly\t5")->name(), "nearly");
    EXPECT_EQ(ops.matchUserOperator("nearby 5"), nullptr);
    EXPECT_EQ(ops.matchUserOperator("near(5)"), nullptr);
    EXPECT_EQ(ops.matchUserOperator("near"), nullptr);
}

// Two threads of one session, each with its own query over the same
// objects, select what one thread selects: parsing and evaluation take
// turns under the mutex.
TEST_F(PredicateEvaluation, TwoThreadsWithTheirOwnQueriesSelectWhatOneThreadSelects) {
    constexpr int kObjects = 1000;
    std::vector<fpiHandle<fvObj>> objects;
    objects.reserve(kObjects);
    for (int i = 0; i < kObjects; ++i) {
        Gauge *g = newGauge();
        g->a = i;
        g->price = i * 0.5;
        snprintf(g->name, sizeof g->name, "n%d", i);
        objects.emplace_back(g);
    }
    const char *predicates[] = {"a % 7 == 3 OR price > 480", "name =~ \"n1.*\" AND a < 500"};
    auto select = [&](const char *predicate, std::vector<int> &out) {
        fqrQuery q;
        if (q.setup(predicate, kGaugeType, nullptr) != 1) return;
        for (int round = 0; round < 3; ++round) {
            out.clear();
            for (int i = 0; i < kObjects; ++i)
                if (q.evaluate(objects[size_t(i)], nullptr)) out.push_back(i);
        }
    };
    std::vector<int> alone[2], together[2];
    select(predicates[0], alone[0]);
    select(predicates[1], alone[1]);
    ASSERT_EQ(alone[0].size(), size_t(143 + 39 - 6));
    ASSERT_EQ(alone[1].size(), size_t(111));
    fcmSession *session = fcmSessionCurrentGetFunction();
    std::thread threads[2];
    for (int t = 0; t < 2; ++t)
        threads[t] = std::thread([&, t] {
            fcmSessionCurrentSetShared(session);
            select(predicates[t], together[t]);
        });
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(together[0], alone[0]);
    EXPECT_EQ(together[1], alone[1]);
}

}  // namespace
