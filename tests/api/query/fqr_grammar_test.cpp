// The predicate lexer and grammar: tokens and their values, and one table
// of predicates with what each parses to (its truth on a known object, so
// that precedence and grouping show) or the error it is refused with.
#include <gtest/gtest.h>

#include <string>

#include "query_fixture.h"

namespace {

// The tokens of a text, each as "number" or "number:value".
std::vector<std::string> tokens(const char *text, const fqrUserOperatorSet *ops = nullptr) {
    std::vector<std::string> out;
    fosMutexLock(&fqrMutex);
    fv_qr_parse_error = 0;
    fv_qr_expression = fv_qr_expression_save = text;
    fv_qr_user_ops = ops;
    for (int i = 0; i < 20; ++i) {
        fqrTokenValue v;
        v.integer = 0;
        const int t = fqrLex(&v);
        if (t == 0) break;
        std::string s = std::to_string(t);
        if (t == fqrTokIDENT || t == fqrTokSTRING) s += std::string(":") + v.text;
        if (t == fqrTokINTEGER) s += ":" + std::to_string(int64_t(v.integer));
        if (t == fqrTokFLOAT) s += ":" + std::to_string(v.real);
        out.push_back(s);
        if (t == fqrTokLEXERROR) break;
    }
    fv_qr_user_ops = nullptr;
    fv_qr_parse_error = 0;
    fosMutexUnlock(&fqrMutex);
    return out;
}

std::string tok(int t) { return std::to_string(t); }
std::string tok(int t, const char *text) { return std::to_string(t) + ":" + text; }
std::string num(int64_t v) { return tok(fqrTokINTEGER) + ":" + std::to_string(v); }

unsigned char alwaysTrue(const void *, const void *, fqrDataType, fqrDataType) { return 1; }

TEST(PredicateLexer, ReadsEachSpellingAsItsToken) {
    fqrUserOperatorSet ops;
    ASSERT_EQ(ops.registerOperator("near", alwaysTrue), 1);
    const std::string ident = tok(fqrTokIDENT);
    const struct {
        const char *text;
        std::vector<std::string> expected;
    } cases[] = {
        {"a==1 a = 1", {ident + ":a", tok(fqrTokEQ), num(1), ident + ":a", tok(fqrTokEQ), num(1)}},
        {"<> != <= << < >= >> >",
         {tok(fqrTokNE), tok(fqrTokNE), tok(fqrTokLE), tok(fqrTokLSHIFT), tok(fqrTokLT),
          tok(fqrTokGE), tok(fqrTokRSHIFT), tok(fqrTokGT)}},
        {"=~~ =~ !~~ !~ ! || && | &",
         {tok(fqrTokMATCHNC), tok(fqrTokMATCH), tok(fqrTokNOMATCHNC), tok(fqrTokNOMATCH),
          tok(fqrTokNOT), tok(fqrTokOR), tok(fqrTokAND), tok('|'), tok('&')}},
        {"and AND And or OR not NOT",
         {tok(fqrTokAND), tok(fqrTokAND), ident + ":And", tok(fqrTokOR), tok(fqrTokOR),
          tok(fqrTokNOT), tok(fqrTokNOT)}},
        // A "-" inside a path belongs to it; "->" too.
        {"x-1 x - 1 p->q",
         {ident + ":x-1", ident + ":x", tok(fqrTokMINUS), num(1), ident + ":p->q"}},
        {"s.t[2]::u _v", {ident + ":s.t[2]::u", ident + ":_v"}},
        // Literals.
        {"010 0x10 0X1f 0 09", {num(8), num(16), num(31), num(0), num(0), num(9)}},
        {"1.5 1. 0.25",
         {tok(fqrTokFLOAT) + ":1.500000", tok(fqrTokFLOAT) + ":1.000000",
          tok(fqrTokFLOAT) + ":0.250000"}},
        {".5", {tok('.'), num(5)}},
        {"'\\n' 'a' '\\''", {num('n'), num('a'), num('\'')}},
        {"\"a\\\"b\" \"c\\d\"", {tok(fqrTokSTRING, "a\"b"), tok(fqrTokSTRING, "c\\d")}},
        {"\"\"", {tok(fqrTokSTRING, "")}},
        // A user operator is read only where a blank follows its name.
        {"near 5", {tok(fqrTokUSEROP), num(5)}},
        {"nearby", {ident + ":nearby"}},
        {"near(5)", {ident + ":near", tok(fqrTokLPAREN), num(5), tok(fqrTokRPAREN)}},
        {"( )", {tok(fqrTokLPAREN), tok(fqrTokRPAREN)}},
        {" \t\n", {}},
    };
    for (const auto &c : cases) EXPECT_EQ(tokens(c.text, &ops), c.expected) << c.text;
}

TEST(PredicateLexer, LongLiteralsAndPathsStopAtTheirBuffers) {
    // 1023 characters fit; the 1024th is refused without writing past the
    // buffer.
    const std::string digits1023(1023, '7'), digits2000(2000, '7');
    EXPECT_EQ(tokens(digits1023.c_str()).size(), 1u);
    EXPECT_EQ(tokens(digits2000.c_str()), std::vector<std::string>{tok(fqrTokLEXERROR)});
    const std::string text1023 = "\"" + std::string(1023, 's') + "\"";
    const std::string text1024 = "\"" + std::string(1024, 's') + "\"";
    EXPECT_EQ(tokens(text1023.c_str()),
              std::vector<std::string>{tok(fqrTokSTRING, std::string(1023, 's').c_str())});
    EXPECT_EQ(tokens(text1024.c_str()), std::vector<std::string>{tok(fqrTokLEXERROR)});
    // A path ends after 1022 characters; the rest is the next token.
    const std::string path(1030, 'p');
    const std::vector<std::string> split = tokens(path.c_str());
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(split[0], tok(fqrTokIDENT, std::string(1022, 'p').c_str()));
    EXPECT_EQ(split[1], tok(fqrTokIDENT, std::string(8, 'p').c_str()));
}

class PredicateGrammar : public GaugeClass {};

TEST_F(PredicateGrammar, ParsesOrRefusesEachPredicate) {
    fpiHandle<fvObj> g(newGauge());
    const std::string tooLong = "a == " + std::string(2000, '1');
    const std::string nested = std::string(600, '(') + "a == 1" + std::string(600, ')');
    const std::string deepButFine = std::string(100, '(') + "a == 1" + std::string(100, ')');
    const struct {
        std::string predicate;
        std::string expected;
    } cases[] = {
        // Spellings of the same relation.
        {"a==1", "true"},
        {"a = 1", "true"},
        {"a <> 1", "false"},
        {"a != 1", "false"},
        // A "-" without blanks is part of a path; with blanks it subtracts.
        {"x-1 > 0", error("error in expression", 0)},
        {"x - 1 > 0", "true"},
        {"ref->a == 1", "unknown"},  // a path through a null reference
        // Keywords in two spellings; any other case is a member.
        {"a == 1 and b == 2", "true"},
        {"a == 1 AND b == 2", "true"},
        {"And == 3", "true"},
        {"c == '\\n'", "true"},
        // Literals.
        {"x + 3 == 010", "true"},
        {"a + 15 == 0x10", "true"},
        {"09 == 9", error("syntax error", 1)},
        {"a == 0x1.5", error("decimal point usage improper", 4)},
        {"a == 01.5", error("decimal point usage improper", 4)},
        {"a == 0xg", error("\"0x\" not followed by valid digit", 4)},
        {"price == 12.5", "true"},
        {"a == .5", error("syntax error", 4)},
        {"a == -9223372036854775808", error("value is below limit", 6)},
        {"i64 == -9223372036854775807 - 1", "true"},
        {"big == 9223372036854775808", "true"},
        {"c == 'n", error("", 4)},
        {"name == \"abc", error("string literal incorrectly terminated", 7)},
        {tooLong, error("numeric literal too long", 4)},
        // Nothing to parse.
        {"", error("syntax error", 0)},
        {"   ", error("syntax error", 0)},
        // NOT takes all that follows; AND binds tighter than OR.
        {"NOT a == 9 OR b == 9", "true"},
        {"NOT a == 2 OR b == 2", "false"},
        {"a == 1 OR b == 2 AND x == 9", "true"},
        {"a == 1 AND NOT b == 2 AND x == 9", "true"},
        {"(a == 1 OR b == 9) AND x == 5", "true"},
        // Shifts bind tightest, then the multiplicative operators; all
        // associate to the left.
        {"a << 2 * b == 8", "true"},
        {"a + b << 2 == 9", "true"},
        {"a - b - x == -6", "true"},
        {"x / b * b == 4", "true"},
        // Parentheses around an expression or a condition.
        {"(a + 1) == 2", "true"},
        {"(a == 1) AND b == 2", "true"},
        {deepButFine, "true"},
        {nested, error("yacc stack overflow", 498)},
        // A relation is no expression; an expression is no condition.
        {"a < b < x", error("syntax error", 5)},
        {"x", error("syntax error", 1)},
        {"x + 1", error("syntax error", 5)},
        {"-x == 1", error("syntax error", 1)},
        {"-(1) == -1", error("syntax error", 1)},
        {"a == -1.5 OR a == 1", "true"},
        // Semantic refusals.
        {"name == 1", error("relational operator has incompatible arguments\n", 9)},
        {"a + name == 1", error("both arguments for operator must be numbers", 8)},
        {"a % 2.0 == 1", error("arguments to '%' must be integer values.", 7)},
        {"price << 1 == 1", error("arguments to '<<' must be integer values.", 8)},
        {"a >> price == 1", error("arguments to '>>' must be integer values.", 4)},
        {"nobody == 1", error("error in expression", 0)},
        // Only the first error of a parse is reported.
        {"a == 0x1.5 AND b == 0xg AND", error("decimal point usage improper", 4)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(outcome(c.predicate.c_str(), g), c.expected) << c.predicate;
}

TEST_F(PredicateGrammar, RefusalLeavesTheQueryEmptyAndPrintsParseError) {
    fpiHandle<fvObj> g(newGauge());
    fqrQuery q;
    ASSERT_EQ(q.setup("a == 1", kGaugeType, nullptr), 1) << errors();
    ASSERT_NE(q.root(), nullptr);
    // A second set-up replaces the tree.
    ASSERT_EQ(q.setup("a == 2", kGaugeType, nullptr), 1) << errors();
    int status = -1;
    EXPECT_EQ(q.evaluate(g, &status), 0);
    EXPECT_EQ(status, 1);
    // A failed one empties the query: nothing is delivered, status unknown.
    testing::internal::CaptureStdout();
    EXPECT_EQ(q.setup("a ==", kGaugeType, nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "parse error\n");
    EXPECT_EQ(q.root(), nullptr);
    EXPECT_EQ(q.evaluate(g, &status), 0);
    EXPECT_EQ(status, 0);
    fvQuery pub;
    EXPECT_EQ(pub.setup("a == 1", kGaugeType, nullptr), 1);
    EXPECT_EQ(pub.evaluate(g), 1);
}

TEST_F(PredicateGrammar, ShowErrorSignalsTheTextOncePerParse) {
    signalled().clear();
    fosMutexLock(&fqrMutex);
    fv_qr_parse_error = 0;
    showError("plain text");
    showError("dropped");
    fv_qr_parse_error = 0;
    fosMutexUnlock(&fqrMutex);
    ASSERT_EQ(signalled().size(), 1u);
    EXPECT_EQ(signalled()[0].number, fqrMsgParse);
    EXPECT_EQ(signalled()[0].text, "plain text");
}

}  // namespace
