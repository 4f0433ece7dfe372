// Message catalogs: the registry of catalog ranges, look-ups that yield the
// default texts, concurrent look-ups, and message printing.
#include "platform/fnl.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fvtest.h"
#include "platform/feh.h"
#include "platform/fos.h"

namespace {

// The six blanks at the end belong to the text: it has to equal the version line for the
// version-line test to take that path.
const char kVersionLine[] = "Version: 6.1.0      ";

class FnlTest : public ::testing::Test {
protected:
    // Runs before each test in the same process, so repeated initialization must be harmless.
    void SetUp() override { fehProcessInit(); }
};

// A std::string can't be built from a null pointer, so null gets a text of its own. It also makes
// the comparisons look at the characters and not at the addresses.
std::string str(const char *s) { return s ? s : "(null)"; }

// ---- Registry ----------------------------------------------------------------------

TEST_F(FnlTest, BuiltinRangesBelongToTheFirstCoveringCatalog) {
    // Several numbers sit on a border: 999 and 1000 are the last number of one catalog and the
    // first of the next, and 14000 still belongs to fvdt while 14001 is the first of fvqt. Numbers
    // in a gap, below zero or past the built-in ranges yield null.
    struct Case {
        int32_t number;
        const char *catalog;
    } cases[] = {
        {0, "fvpi"},        {999, "fvpi"},    {1000, "fvtm"},  {2699, "fvom"},   {2700, "fvdc"},
        {6249, "fvdp"},     {6250, "fvdu"},   {10099, "fvnl"}, {10100, nullptr}, {10499, nullptr},
        {10500, "fvog"},    {12000, nullptr}, {12749, "fvvr"}, {12750, nullptr}, {13000, "fvdt"},
        {14000, "fvdt"},    {14001, "fvqt"},  {15000, "fvqt"}, {15001, nullptr}, {-1, nullptr},
        {1000001, nullptr},
    };
    for (const Case &c : cases)
        EXPECT_EQ(str(fnlCatalogName(c.number)), str(c.catalog)) << c.number;
}

// The registry is process-wide: every case that adds to it runs in a child.
TEST_F(FnlTest, RegistrationAcceptsOnlyFreshNonOverlappingUserRanges) {
    // The order of the rows matters, since each one sees the ranges accepted before it. For
    // example lowEnd is refused because app already holds 1000101, and prev fits exactly into the
    // gap from 1000011 to 1000100.
    struct Case {
        const char *name;
        int32_t first;
        int32_t last;
        int expected;
    } cases[] = {
        {"low", 1000000, 1000000, 0},  // at or below 1000000
        {"neg", -5, 10, 0},
        {"builtin", 500, 600, 0},
        {"first", 1000001, 1000010, 1},  // the lowest user number
        {"app", 1000101, 1000200, 1},
        {"lowEnd", 1000050, 1000101, 0},   // overlaps app's first number
        {"highEnd", 1000200, 1000300, 0},  // overlaps app's last number
        {"inside", 1000150, 1000160, 0},
        {"around", 1000090, 1000210, 0},  // holds both of app's bounds
        {"app", 2000000, 2000010, 0},     // same name, another range
        {"reversed", 3000010, 3000000, 0},
        {"next", 1000201, 1000300, 1},  // right after app
        {"prev", 1000011, 1000100, 1},  // between first and app
        {"single", 4000000, 4000000, 1},
        {nullptr, 5000000, 5000001, 0},
    };
    auto child = fvtest::runInChild([&] {
        for (const Case &c : cases) printf("%d\n", fvRegCat(c.name, c.first, c.last));
        // Checks who owns the numbers afterwards. The null for 2000005 shows that the refused
        // second range of app left no entry behind.
        printf("%s %s %s %s %s\n", str(fnlCatalogName(1000001)).c_str(),
               str(fnlCatalogName(1000100)).c_str(), str(fnlCatalogName(1000200)).c_str(),
               str(fnlCatalogName(1000201)).c_str(), str(fnlCatalogName(2000005)).c_str());
    });
    ASSERT_TRUE(child.exited) << child.err;
    std::string expected;
    for (const Case &c : cases) expected += std::to_string(c.expected) + "\n";
    expected += "first prev app next (null)\n";
    EXPECT_EQ(child.out, expected);
}

TEST_F(FnlTest, FullRegistryRefusesCleanly) {
    auto child = fvtest::runInChild([] {
        // The slots that the built-in catalogs leave; the expected name user8 for the last one
        // means that there are nine.
        const int free = fnlRegistrySize - fnlBuiltinCatalogs;
        for (int i = 0; i < free; ++i) {
            std::string name = "user" + std::to_string(i);
            // The ranges are ten numbers long and start 100 apart, so they can't overlap: user0
            // starts at 2000000 and user8 at 2000800.
            int32_t first = 2000000 + 100 * i;
            printf("%d", fvRegCat(name.c_str(), first, first + 9));
        }
        // Both the name and the range are new, so a full registry is the one reason left for the
        // refusal.
        printf(" %d", fvRegCat("onemore", 9000000, 9000009));
        printf(" %s", str(fnlCatalogName(9000000)).c_str());
        printf(" %s", str(fnlCatalogName(2000000 + 100 * (free - 1))).c_str());
        // A number without a catalog still gets its default text, so a refused registration
        // doesn't cost the caller its messages.
        printf(" %s", fvGetMsg(9000000, "still works"));
    });
    ASSERT_TRUE(child.exited) << child.err;
    EXPECT_EQ(child.out, std::string(fnlRegistrySize - fnlBuiltinCatalogs, '1') +
                             " 0 (null) user8 still works");
}

TEST_F(FnlTest, RegistryKeepsItsOwnCopyOfTheName) {
    auto child = fvtest::runInChild([] {
        char name[16];
        snprintf(name, sizeof name, "%s", "mine");
        printf("%d ", fvRegCat(name, 7000000, 7000099));
        // Overwrites the caller's buffer after the registration. The look-up must still find
        // "mine", and registering that name again must be refused as a duplicate.
        snprintf(name, sizeof name, "%s", "scribbled");
        printf("%s %d", str(fnlCatalogName(7000050)).c_str(), fvRegCat("mine", 7100000, 7100001));
    });
    ASSERT_TRUE(child.exited) << child.err;
    EXPECT_EQ(child.out, "1 mine 0");
}

// ---- Lookup -------------------------------------------------------------------------

TEST_F(FnlTest, LookupYieldsTheDefaultText) {
    const char *text = "lock %d refused\n";
    struct Case {
        int32_t number;
        const char *defaultText;
        const char *expected;
    } cases[] = {
        {3001, text, text},
        {3001, nullptr, fnlNoMessageFound},
        {3002, text, text},  // after the catalog's states have settled
        {14000, text, text},
        {12000, text, text},  // no catalog covers it
        {12000, nullptr, fnlNoMessageFound},
        {-7, nullptr, fnlNoMessageFound},
        {99999999, nullptr, fnlNoMessageFound},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(fvGetMsg(c.number, c.defaultText), c.expected) << c.number;
        EXPECT_STREQ(fvGetSigMsg(c.number, c.defaultText), c.expected) << c.number;
    }
    // Compares the addresses: the caller's own pointer comes back and not a copy, so the result is
    // valid only as long as the default text is.
    EXPECT_EQ(fvGetMsg(3001, text), text);
    EXPECT_STREQ(fnlNoMessageFound, "NO MESSAGE FOUND\n");
    // Every path of the lookup releases the catalog mutex.
    EXPECT_FALSE(fosMutexAnyLocked());
}

TEST_F(FnlTest, VersionLineDefaultPassesTheCheckAndStillAnswersDefaults) {
    // A default equal to the version line passes the version check; the
    // catalog then answers through its file-less descriptor, whose own
    // fallback for a null default is "no default message\n". Other
    // catalogs keep answering "NO MESSAGE FOUND\n".
    // A catalog of its own, so that no earlier lookup has settled its states.
    auto child = fvtest::runInChild([] {
        printf("%d|", fvRegCat("verchk", 6000000, 6000999));
        // Must be the first look-up in this catalog, as this is the call that settles its states.
        // The look-ups after it show the effect.
        printf("%s|", fvGetMsg(6000100, kVersionLine));
        printf("%s|", fvGetMsg(6000101, "plain"));
        printf("%s|", fvGetSigMsg(6000102, "sig"));
        printf("%s|", fvGetSigMsg(6000103, nullptr));
        // A null default tells the two fallbacks apart: this catalog answers with the descriptor's
        // text, while 12000, which no catalog covers, gives the general one.
        printf("%s|", fvGetMsg(6000200, nullptr));
        printf("%s|", fvGetMsg(12000, nullptr));
        printf("%d", fosMutexAnyLocked());
    });
    ASSERT_TRUE(child.exited) << child.err;
    EXPECT_EQ(child.out, "1|" + std::string(kVersionLine) +
                             "|plain|sig|no default message\n|no default message\n|"
                             "NO MESSAGE FOUND\n|0");
}

TEST_F(FnlTest, ConcurrentLookupsAgree) {
    std::vector<std::thread> threads;
    // One counter for each thread, so no two threads write the same element and no lock is needed.
    // The vector keeps its size while they run, so the elements don't move.
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &wrong] {
            // Each thread has its own default text, so an answer meant for another thread would be
            // counted as wrong.
            char text[32];
            snprintf(text, sizeof text, "text %d", t);
            for (int i = 0; i < 2000; ++i) {
                // The remainder keeps the numbers from 0 to 15999, which covers several catalogs
                // and also the gaps between them. In thread 0, for example, step 433 gives 16021
                // and so number 21.
                int32_t number = (i * 37 + t) % 16000;
                if (strcmp(fvGetMsg(number, text), text) != 0) ++wrong[t];
            }
        });
    // The counters may be read only after all threads have been joined.
    for (auto &th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << t;
    EXPECT_FALSE(fosMutexAnyLocked());
}

TEST_F(FnlTest, DescriptorsHaveNoFile) {
    fnlCatDesc d = fv_catopen("fvom", 1);
    EXPECT_EQ(d.open, 1);
    // The descriptor counts as open although its file index is 0, and look-ups through it yield
    // the default given or the descriptor's own fallback.
    EXPECT_EQ(d.fileIndex, 0);
    EXPECT_STREQ(fv_catgets(d, 2, 2001, "dflt"), "dflt");
    EXPECT_STREQ(fv_catgets(d, 2, 2001, nullptr), "no default message\n");
    fv_catclose(&d);
    EXPECT_EQ(d.fileIndex, 0);
    // Closing a null pointer must do nothing.
    fv_catclose(nullptr);

    fnlCatDesc a = fvCatOpen("fvom");
    fnlCatDesc again = fvCatOpen("fvom");
    fnlCatDesc other = fvCatOpen("fvtm");
    EXPECT_EQ(a.fileIndex, 0);
    EXPECT_EQ(again.fileIndex, 0);
    EXPECT_EQ(other.fileIndex, 0);
}

// ---- Printing ------------------------------------------------------------------------

TEST_F(FnlTest, PrintingFormatsWithTheLookedUpText) {
    const char *format = "%s holds %d pages (%5.1f%%) at 0x%08lx\n";
    char expected[256], actual[256];
    // The C library's own result serves as the reference for both the text and the returned
    // length.
    int n = snprintf(expected, sizeof expected, format, "db1", 42, 12.5, 0xbeefUL);
    EXPECT_EQ(fosprintf(2050, actual, format, "db1", 42, 12.5, 0xbeefUL), n);
    EXPECT_STREQ(actual, expected);

    // No text and no format: the fallback text, with no conversions.
    EXPECT_EQ(fosprintf(12000, actual, nullptr), 17);
    EXPECT_STREQ(actual, "NO MESSAGE FOUND\n");

    FILE *stream = tmpfile();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(fvfprintf(2050, stream, format, "db1", 42, 12.5, 0xbeefUL), n);
    EXPECT_EQ(fvfprintf(12000, stream, nullptr), 17);
    // A stream open for both writing and reading must be repositioned between the two, or the read
    // isn't defined.
    rewind(stream);
    char read[256] = {};
    size_t got = fread(read, 1, sizeof read - 1, stream);
    fclose(stream);
    EXPECT_EQ(std::string(read, got), std::string(expected) + "NO MESSAGE FOUND\n");

    // fvprintf writes to standard output, which is captured from a child. The sum of the two
    // lengths goes to standard error, so that it doesn't mix with the text under test.
    auto child = fvtest::runInChild([format] {
        int count = fvprintf(2050, format, "db1", 42, 12.5, 0xbeefUL);
        count += fvprintf(12000, nullptr);
        fprintf(stderr, "%d", count);
    });
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.out, std::string(expected) + "NO MESSAGE FOUND\n");
    EXPECT_EQ(child.err, std::to_string(n + 17));
}

// ---- Product description ---------------------------------------------------------------

TEST_F(FnlTest, ProductDescription) {
    // The first entry is padded with eight blanks to 13 characters, which the length check below
    // confirms.
    const char *expected[] = {"6.1.0        ", "2001", "Ferravantis, Inc", "Ferravantis",
                              "Ferravantis/DB"};
    for (int i = 0; i < 5; ++i) EXPECT_STREQ(fvGetPD(i), expected[i]) << i;
    EXPECT_EQ(strlen(fvGetPD(0)), 13u);
    // The index after the last entry gives null.
    EXPECT_EQ(fvGetPD(5), nullptr);
}

TEST_F(FnlTest, ProcessInitIsIdempotent) {
    // Further calls must neither disturb the look-ups nor leave the mutex locked, as the two
    // checks below show.
    fnlProcessInit();
    fnlProcessInit();
    EXPECT_STREQ(fvGetMsg(100, "ok"), "ok");
    EXPECT_FALSE(fosMutexAnyLocked());
}

}  // namespace
