// The dump helpers: word tables, the word reader and its bounds, the
// number readers, text helpers, suError's records and levels, suList and
// the permutation tables.
#include <gtest/gtest.h>

#include <string.h>

#include <set>
#include <sstream>
#include <string>

#include "fvsu.h"
#include "su_errors.h"

namespace {

using sutest::signalled;

// The fixture adds nothing of its own; the tests read the errors the library raised through
// signalled(). Records pile up within a test, so a step that expects an exact count first clears
// the list, or counts on no error having been raised before it.
class SutilTest : public sutest::SuErrorTest {};

// ---- Word tables ---------------------------------------------------------------------------

TEST_F(SutilTest, BaseTypeWordsAreTheDumpWordsBothWays) {
    // Values 0 to 16 each have one word, seventeen in all, and each row is checked from value to
    // word and back again. The row for 0 stands last only in this list; the lookup goes by value,
    // not by place.
    const struct {
        int value;
        const char *word;
    } rows[] = {{1, "char"},    {2, "int8"},        {3, "uint8"},   {4, "int16"},   {5, "uint16"},
                {6, "int32"},   {7, "uint32"},      {8, "float32"}, {9, "float64"}, {10, "char*"},
                {11, "(*)()"},  {12, "__vtbl*"},    {13, "*"},      {14, "VArray"}, {15, "int64"},
                {16, "uint64"}, {0, "UNKNOWN_TYPE"}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.word);
        EXPECT_STREQ(suBaseTypeString(ftiBaseType(r.value)), r.word);
        ftiBaseType t = ftiTypeCHAR;
        ASSERT_EQ(suGetBaseType(r.word, t), 1);
        EXPECT_EQ(t, r.value);
    }
    // 17 is one past the highest value. A lookup by value answers an unknown number with a null
    // pointer and raises nothing, as the next check shows, so a caller has to test the pointer.
    // The lookup by word does raise an error, 15030.
    EXPECT_EQ(suBaseTypeString(ftiBaseType(17)), nullptr);
    EXPECT_TRUE(signalled().empty());
}

TEST_F(SutilTest, EveryTableRowRoundTripsAndUnknownWordsGive15030) {
    const suWordEntry *tables[] = {memberTypeString, baseTypeString, visibilityString,
                                   classTypeString};
    // The tables carry no length. Each ends in a row whose value is suWordTableEnd, and the loops
    // stop in front of that row, so it is not counted.
    unsigned rows = 0;
    for (const suWordEntry *t : tables)
        for (const suWordEntry *e = t; e->value != suWordTableEnd; ++e) ++rows;
    // The addends follow the order of the tables array: member types, base types, visibilities,
    // class types, 38 rows together. A word added to one of the tables has to be added here too.
    EXPECT_EQ(rows, 10u + 17u + 4u + 7u);

    for (const suWordEntry *e = memberTypeString; e->value != suWordTableEnd; ++e) {
        ftiMemberType v = ftiMemberINVALID;
        ASSERT_EQ(suGetMemberType(e->word, v), 1);
        EXPECT_STREQ(suMemberTypeString(v), e->word);
    }
    for (const suWordEntry *e = classTypeString; e->value != suWordTableEnd; ++e) {
        ftiClassType v = ftiClassUNKNOWN;
        ASSERT_EQ(suGetClassType(e->word, v), 1);
        EXPECT_STREQ(suClassTypeString(v), e->word);
    }
    ftiVisibility vis = ftiVisPUBLIC;
    ASSERT_EQ(suGetVisibility("protected", vis), 1);
    EXPECT_EQ(vis, ftiVisPROTECTED);
    EXPECT_EQ(suVisibilityString(ftiVisibility(4)), nullptr);
    EXPECT_STREQ(suClassTypeString(ftiClassFEDERATED_DATABASE), "federated-database");
    EXPECT_TRUE(signalled().empty());

    // The variable starts with a value that is not the one asked for, so a store by the failing
    // lookup would show. "UINT64" differs from the table's "uint64" only in case, which proves
    // that the comparison is case-sensitive and that a failed lookup leaves its output alone.
    ftiBaseType t = ftiTypeINT8;
    EXPECT_EQ(suGetBaseType("UINT64", t), 0);
    EXPECT_EQ(t, ftiTypeINT8);  // unchanged
    ftiMemberType m = ftiMemberBASIC;
    EXPECT_EQ(suGetMemberType("basic", m), 0);
    ASSERT_EQ(signalled().size(), 2u);
    EXPECT_EQ(signalled()[0].number, 15030u);
    EXPECT_EQ(signalled()[0].level, fvErrorLevelError);
    EXPECT_EQ(signalled()[0].text,
              "libsu: Syntactically invalid string \"UINT64\" seen while parsing dump file.  "
              "Processing terminated.");
}

// ---- suGrabStr -----------------------------------------------------------------------------

TEST_F(SutilTest, GrabStrReadsOneWordInEitherMode) {
    // With classMode 1 a blank inside angle brackets belongs to the word. In "Map<K, Set<V, W> >
    // next" the depth goes 1, 2, then back to 1 at the first ">", so the blank before the last ">"
    // is still inside. An unmatched ">" ends the word and is swallowed: "A>B" gives "A" and leaves
    // "B". The number after "unnamed" is joined on only when a qualifier such as "Outer::" comes
    // before it.
    const struct {
        const char *input;
        unsigned char classMode;
        const char *word;
        const char *rest;  // the next plain word after it
    } rows[] = {
        {"  abc def", 0, "abc", "def"},
        {"\n\t abc\n\ndef", 0, "abc", "def"},
        {"Pair<int, char> next", 1, "Pair<int, char>", "next"},
        {"Pair<int, char> next", 0, "Pair<int,", "char>"},
        {"Map<K, Set<V, W> > next", 1, "Map<K, Set<V, W> >", "next"},
        {"A>B next", 1, "A", "B"},
        {"Outer::unnamed 3 next", 1, "Outer::unnamed 3", "next"},
        {"Outer::unnamed 3 next", 0, "Outer::unnamed", "3"},
        {"unnamed 3", 1, "unnamed", "3"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.input);
        std::istringstream in(r.input);
        char *word = nullptr;
        ASSERT_EQ(suGrabStr(in, word, r.classMode), 1);
        EXPECT_STREQ(word, r.word);
        delete[] word;
        std::string rest;
        in >> rest;
        EXPECT_EQ(rest, r.rest);
    }
    EXPECT_TRUE(signalled().empty());
}

TEST_F(SutilTest, GrabStrGrowsItsBufferAndKeepsLongWordsWhole) {
    // The lengths lie just below, at and just above 64, and at 127 and 128, with 5000 to force a
    // long word. The letters run through the alphabet, so index 64 holds 'm' (64 % 26 is 12); a
    // character lost or doubled where the buffer grows would shift everything behind it and fail
    // the comparison.
    for (size_t length :
         {size_t(1), size_t(63), size_t(64), size_t(65), size_t(127), size_t(128), size_t(5000)}) {
        SCOPED_TRACE(length);
        std::string text;
        for (size_t i = 0; i < length; ++i) text += char('a' + i % 26);
        // The blank and the extra word are needed: suGrabStr treats input that ends directly
        // behind a word as an error, so the text alone would fail.
        std::istringstream in(text + " tail");
        char *word = nullptr;
        ASSERT_EQ(suGrabStr(in, word, 0), 1);
        EXPECT_EQ(std::string(word), text);
        delete[] word;
    }
    EXPECT_TRUE(signalled().empty());
}

TEST_F(SutilTest, GrabStrEndOfInputInsideOrBeforeAWordIs15028) {
    // The third input is a whole word, yet it fails like the empty one, because nothing follows it
    // to end it. The fourth ends inside open angle brackets. In each case the pointer stays null,
    // so the caller has nothing to free.
    for (const char *input : {"", "   \n", "abc", "Pair<int, char"}) {
        SCOPED_TRACE(input);
        signalled().clear();
        std::istringstream in(input);
        char *word = nullptr;
        EXPECT_EQ(suGrabStr(in, word, 1), 0);
        EXPECT_EQ(word, nullptr);
        ASSERT_EQ(signalled().size(), 1u);
        EXPECT_EQ(signalled()[0].number, 15028u);
        EXPECT_EQ(signalled()[0].text,
                  "libsu: Unexpected end of file seen while parsing dump "
                  "file.  Processing terminated.");
    }
}

TEST_F(SutilTest, GrabStrRefusesAWordOverOneMebibyteAndStandsAfterIt) {
    // One character over the limit. The refused word is still consumed to its end, which is why
    // the second call reads "after" and not the remaining letters. The newline behind "after" ends
    // that word, as end of input there would be an error. The message quotes the first twenty
    // characters only.
    std::string huge(suMaxGrabStr + 1, 'w');
    std::istringstream in(huge + " after\n");
    char *word = nullptr;
    EXPECT_EQ(suGrabStr(in, word, 0), 0);
    EXPECT_EQ(word, nullptr);
    ASSERT_EQ(signalled().size(), 1u);
    EXPECT_EQ(signalled()[0].number, 15033u);
    EXPECT_EQ(signalled()[0].level, fvErrorLevelSystemError);
    EXPECT_EQ(signalled()[0].text,
              "libsu: While parsing dump file, overfilled buffer.  Context: "
              "wwwwwwwwwwwwwwwwwwww....  Processing terminated.");
    ASSERT_EQ(suGrabStr(in, word, 0), 1);
    EXPECT_STREQ(word, "after");
    delete[] word;

    // Exactly the limit is accepted.
    std::istringstream fits(std::string(suMaxGrabStr, 'v') + " ");
    ASSERT_EQ(suGrabStr(fits, word, 0), 1);
    EXPECT_EQ(strlen(word), size_t(suMaxGrabStr));
    delete[] word;
}

// ---- Fixed words and numbers ---------------------------------------------------------------

TEST_F(SutilTest, GrabStrToVerifyMatchesOrNamesWhatItSaw) {
    // The second call reads the whole word "}x1234..." and compares all of it, so a matching first
    // character is not enough. The word has 26 characters and the message shows 20 of them. The
    // mismatch consumed it, so the third call meets the end of input and raises 15029, which names
    // the awaited word, instead of 15028.
    std::istringstream in("{ }x123456789012345678901234 ");
    EXPECT_EQ(suGrabStrToVerify(in, "{"), 1);
    EXPECT_EQ(suGrabStrToVerify(in, "}"), 0);
    EXPECT_EQ(suGrabStrToVerify(in, "}"), 0);
    ASSERT_EQ(signalled().size(), 2u);
    EXPECT_EQ(signalled()[0].number, 15032u);
    EXPECT_EQ(signalled()[0].text,
              "libsu: While parsing dump file, failed to match \"}\" (saw "
              "\"}x123456789012345678...\").  Processing terminated.");
    EXPECT_EQ(signalled()[1].number, 15029u);
    EXPECT_EQ(signalled()[1].text,
              "libsu: Unexpected end of file seen while parsing dump file "
              "(trying to match \"}\").  Processing terminated.");
}

TEST_F(SutilTest, NumberReadersParseTheLeadingNumberOfAWord) {
    // The number is taken from the front of the word in the manner of strtoul: "12ab" gives 12,
    // "-1" wraps to 4294967295, and a value too large stops at 4294967295. Only a word without a
    // leading number fails.
    const struct {
        const char *word;
        int ok;
        unsigned value;
    } uints[] = {{"4294967295", 1, 4294967295u},
                 {"0", 1, 0},
                 {"12ab", 1, 12},
                 {"-1", 1, 4294967295u},
                 {"+7", 1, 7},
                 {"99999999999", 1, 4294967295u},
                 {"ab", 0, 0},
                 {"-", 0, 0},
                 {"x12", 0, 0}};
    for (const auto &r : uints) {
        SCOPED_TRACE(r.word);
        signalled().clear();
        std::istringstream in(std::string(r.word) + " next");
        // 555 is in no row, so the comparison below shows that the reader also stores 0 when it
        // fails to parse. A word refused for its length is different: it leaves the variable
        // untouched.
        unsigned v = 555;
        EXPECT_EQ(suGrabUInt(in, v), r.ok);
        EXPECT_EQ(v, r.value);
        if (!r.ok) {
            ASSERT_EQ(signalled().size(), 1u);
            EXPECT_EQ(signalled()[0].number, 15025u);
            EXPECT_EQ(signalled()[0].level, fvErrorLevelSystemError);
            EXPECT_EQ(signalled()[0].text,
                      "libsu: Error occurred in service suGrab32bit. Processing terminated.");
        } else {
            EXPECT_TRUE(signalled().empty());
        }
        // The word is consumed whole, even where only its front was used: after "12ab" the stream
        // stands before "next", not before "ab".
        std::string next;
        in >> next;
        EXPECT_EQ(next, "next");
    }

    // The two ends of the 32-bit range, then a word with letters behind the number. "-3x" is also
    // the last thing in the input; unlike suGrabStr, the number readers accept a word that ends
    // with the input.
    std::istringstream ints("-2147483648 2147483647 -3x");
    int i = 0;
    ASSERT_EQ(suGrabInt(ints, i), 1);
    EXPECT_EQ(i, INT32_MIN);
    ASSERT_EQ(suGrabInt(ints, i), 1);
    EXPECT_EQ(i, INT32_MAX);
    ASSERT_EQ(suGrabInt(ints, i), 1);
    EXPECT_EQ(i, -3);

    // suGrabBool does not reduce its value to 0 or 1 by testing for non-zero: 256 comes out as 0,
    // its low byte. 511 is 256 + 255 and comes out of suGrabUInt8 as 255.
    std::istringstream bytes("256 1 511 255");
    unsigned char b = 9;
    ASSERT_EQ(suGrabBool(bytes, b), 1);
    EXPECT_EQ(b, 0);
    ASSERT_EQ(suGrabBool(bytes, b), 1);
    EXPECT_EQ(b, 1);
    ASSERT_EQ(suGrabUInt8(bytes, b), 1);
    EXPECT_EQ(b, 255);
    ASSERT_EQ(suGrabUInt8(bytes, b), 1);
    EXPECT_EQ(b, 255);

    // The last row of the table above, "x12", left its 15025 record behind; without this the count
    // of one below would be wrong.
    signalled().clear();
    EXPECT_EQ(suGrabUInt8(bytes, b), 0);  // end of input
    ASSERT_EQ(signalled().size(), 1u);
    EXPECT_EQ(signalled()[0].number, 15028u);
}

TEST_F(SutilTest, BoundedReadersRefuseA2000CharacterWordWith15033) {
    // 2000 digits are more than the fixed buffer of these readers takes. The input alternates
    // refused and good words, so each good read proves that the refused word before it was skipped
    // to its end.
    const std::string digits(2000, '7');
    std::istringstream in(digits + " 42 " + digits + " {");
    unsigned v = 5;
    EXPECT_EQ(suGrabUInt(in, v), 0);
    EXPECT_EQ(v, 5u);  // nothing stored from a refused word
    ASSERT_EQ(signalled().size(), 1u);
    EXPECT_EQ(signalled()[0].number, 15033u);
    EXPECT_NE(signalled()[0].text.find("Context: 77777777777777777777..."), std::string::npos);
    ASSERT_EQ(suGrabUInt(in, v), 1);  // the stream stands after the refused word
    EXPECT_EQ(v, 42u);
    // The same bound holds when a fixed word is awaited: the long word gives 15033 and not the
    // mismatch error 15032.
    EXPECT_EQ(suGrabStrToVerify(in, "{"), 0);
    EXPECT_EQ(signalled().back().number, 15033u);
    EXPECT_EQ(suGrabStrToVerify(in, "{"), 1);

    // A word of exactly the limit is read.
    std::istringstream edge(std::string(suMaxWord, '1').replace(0, 1, "9") + " ");
    // suMaxWord characters and the closing zero. The bound is inclusive: a word of exactly this
    // length is read whole.
    char word[suMaxWord + 1];
    EXPECT_EQ(suGrabWord(edge, word, sizeof word), suWordRead);
    EXPECT_EQ(strlen(word), size_t(suMaxWord));
}

// ---- Text helpers --------------------------------------------------------------------------

TEST_F(SutilTest, SubStringHelpersScanCutAndParseInsideAWord) {
    char text[] = "fvRef(Part)[4]";
    unsigned char found = 9;
    char *at = nullptr;
    char *prefix = nullptr;
    // suGrabSubStr reports through three outputs: whether the character was found, where, and a
    // new copy of the text before it that the caller deletes. The position points into the text
    // itself; "fvRef" has five characters, so it is text + 5.
    ASSERT_EQ(suGrabSubStr(text, '(', found, at, prefix), 1);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(at, text + 5);
    EXPECT_STREQ(prefix, "fvRef");
    delete[] prefix;
    // A missing character is not a failure. The call still returns 1, the position is the closing
    // zero and the prefix is the whole text, so callers must look at the found flag and not at the
    // result.
    ASSERT_EQ(suGrabSubStr(text, '<', found, at, prefix), 1);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(*at, '\0');
    EXPECT_STREQ(prefix, text);
    delete[] prefix;

    char *after = nullptr;
    ASSERT_EQ(suGrabSubStrToVerify(text, "fvRef(", after), 1);
    EXPECT_STREQ(after, "Part)[4]");
    // The message names the awaited text only from the first difference on. "fv" agrees, then 'S'
    // meets 'R', so "ShortRef(" is reported, while the text seen is quoted from its start.
    EXPECT_EQ(suGrabSubStrToVerify(text, "fvShortRef(", after), 0);
    ASSERT_EQ(signalled().size(), 1u);
    EXPECT_EQ(signalled()[0].text,
              "libsu: While parsing dump file, failed to match "
              "\"ShortRef(\" (saw \"fvRef(Part)[4]\").  Processing terminated.");

    char *end = nullptr;
    unsigned v = 0;
    ASSERT_EQ(suGrabSubUInt(text + 12, end, v), 1);
    EXPECT_EQ(v, 4u);
    EXPECT_STREQ(end, "]");
    EXPECT_EQ(suGrabSubUInt(text, end, v), 0);
    EXPECT_EQ(signalled().back().text,
              "libsu: Error occurred in service suGrabSubUInt. Processing terminated.");

    // suClipAt cuts in place by ending the string at the delimiter, so it needs a writable array.
    // The second call fails because the first one removed the only ')'.
    char clip[] = "int32)[2]";
    ASSERT_EQ(suClipAt(')', clip), 1);
    EXPECT_STREQ(clip, "int32");
    EXPECT_EQ(suClipAt(')', clip), 0);
    EXPECT_EQ(signalled().back().number, 15031u);
    EXPECT_EQ(signalled().back().level, fvErrorLevelSystemError);
    EXPECT_EQ(signalled().back().text,
              "libsu: Failed to parse delimiter ')' in \"int32\".  Processing terminated.");
}

TEST_F(SutilTest, FirstNCharsOfKeepsShortTextsAndCutsLongOnes) {
    // With a limit of 20 a cut text has 23 characters, 20 and three dots, so a text of 23 is
    // returned as it is, by the same pointer. At 24 characters a new array comes back. The caller
    // deletes the result only when it is not the pointer passed in; for null it is a new empty
    // string, which is deleted too.
    const char *t23 = "abcdefghijklmnopqrstuvw";
    EXPECT_EQ(suFirstNCharsOf(t23, 20), t23);
    const char *t24 = "abcdefghijklmnopqrstuvwx";
    const char *cut = suFirstNCharsOf(t24, 20);
    EXPECT_STREQ(cut, "abcdefghijklmnopqrst...");
    delete[] cut;
    const char *empty = suFirstNCharsOf(nullptr, 20);
    EXPECT_STREQ(empty, "");
    delete[] empty;

    char *copy = suNewStr("Part");
    EXPECT_STREQ(copy, "Part");
    delete[] copy;
    copy = suNewStr(nullptr);
    EXPECT_STREQ(copy, "");
    delete[] copy;
    EXPECT_EQ(suStrIsDiff(nullptr, ""), 0);
    EXPECT_EQ(suStrIsDiff("a", nullptr), 1);
    EXPECT_EQ(suStrIsDiff("a", "a"), 0);

    // Only the pointer is tested for null, so the address of a local variable serves as a
    // successful allocation.
    EXPECT_EQ(suCheckCreated(&copy, "new", "char[]"), 1);
    EXPECT_TRUE(signalled().empty());
    EXPECT_EQ(suCheckCreated(nullptr, "new", "suBasic"), 0);
    ASSERT_EQ(signalled().size(), 1u);
    EXPECT_EQ(signalled()[0].text,
              "libsu: Dynamic allocation failure: new() of suBasic.  Processing terminated.");
}

// ---- suError -------------------------------------------------------------------------------

TEST_F(SutilTest, SuErrorFillsThePlaceholdersAndSignalsAtTheRecordsLevel) {
    suError(15039, 3, "Part", 0);
    ASSERT_EQ(signalled().size(), 1u);
    EXPECT_EQ(signalled()[0].level, fvErrorLevelError);
    EXPECT_EQ(signalled()[0].number, 15039u);
    EXPECT_EQ(signalled()[0].text,
              "libsu: Expected 3 members in class Part but saw 0.  Processing terminated.");

    // Indexed by code - 15025, sixteen entries for 15025 to 15040. For example 15031 is entry 6,
    // level 3, the system error level that the suClipAt test expects.
    const int levels[] = {3, 2, 2, 2, 2, 2, 3, 2, 3, 3, 3, 2, 3, 2, 2, 2};
    for (unsigned code = 15025; code <= 15040; ++code) {
        signalled().clear();
        suError(code, "t", "u");
        ASSERT_EQ(signalled().size(), 1u) << code;
        EXPECT_EQ(signalled()[0].number, code);
        EXPECT_EQ(signalled()[0].level, levels[code - 15025]) << code;
        EXPECT_EQ(signalled()[0].text.rfind("libsu: ", 0), 0u) << code;
    }
    signalled().clear();
    suError(15026);
    suError(15040, "Part");
    EXPECT_EQ(signalled()[0].text,
              "libsu: Attempt to dump schema class with method. Processing terminated.");
    EXPECT_EQ(signalled()[1].text,
              "libsu: Illegal reuse of class name \"Part\".  Processing terminated.");
}

// ---- suList --------------------------------------------------------------------------------

TEST_F(SutilTest, ListWalksBothWaysAndCutsTheCurrentLink) {
    char a = 'A', b = 'B', c = 'C';
    suList list;
    list.append(&b);
    list.append(&c);
    list.prepend(&a);
    EXPECT_EQ(list.length(), 3u);

    EXPECT_EQ(list.last(), &c);
    EXPECT_EQ(list.prev(), &b);
    EXPECT_EQ(list.prev(), &a);
    EXPECT_EQ(list.prev(), nullptr);
    EXPECT_EQ(list.prev(), &c);  // no current link: prev acts as last

    // cut() hands back the item of the current link and makes the following link current. After
    // cutting A the cursor is already on B, so next() moves to C; a loop that cuts and then calls
    // next() would pass over B. At the end next() keeps returning null, while prev() starts again
    // from the tail.
    EXPECT_EQ(list.first(), &a);
    EXPECT_EQ(list.cut(), &a);
    EXPECT_EQ(list.cursor->item, &b);
    EXPECT_EQ(list.next(), &c);
    EXPECT_EQ(list.next(), nullptr);
    EXPECT_EQ(list.next(), nullptr);
    EXPECT_EQ(list.cut(), nullptr);
    EXPECT_EQ(list.head->item, &b);
    EXPECT_EQ(list.tail->item, &c);

    // suList::restart places the cursor before the first link: there is nothing to cut there, and
    // next() gives the first item.
    list.cursor = suList::restart;
    EXPECT_EQ(list.cut(), nullptr);
    EXPECT_EQ(list.next(), &b);
    list.last();
    EXPECT_EQ(list.cut(), &c);  // the tail follows
    EXPECT_EQ(list.tail->item, &b);
    EXPECT_EQ(list.cursor, nullptr);
    list.first();
    EXPECT_EQ(list.cut(), &b);
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(list.tail, nullptr);
    EXPECT_EQ(list.first(), nullptr);
    EXPECT_EQ(list.length(), 0u);
}

TEST_F(SutilTest, ListFindAndACopyThatSharesTheLinks) {
    unsigned n[] = {4, 8, 15};
    suList list(&n[0]);
    list.append(&n[1]);
    list.append(&n[2]);
    auto equal = [](void *item, void *key) -> unsigned {
        return *static_cast<unsigned *>(item) == *static_cast<unsigned *>(key);
    };
    unsigned key = 8;
    EXPECT_EQ(list.find(&key, equal), &n[1]);
    key = 16;
    EXPECT_EQ(list.find(&key, equal), nullptr);
    {
        // The copy walks the same links with its own cursor. Its isCopy mark keeps its destructor
        // from freeing links that still belong to the original.
        suList copy(list);
        EXPECT_EQ(copy.isCopy, 1);
        EXPECT_EQ(copy.length(), 3u);
        EXPECT_EQ(copy.firstLink(), list.head);
        EXPECT_EQ(copy.nextLink()->item, &n[1]);
    }  // the copy frees nothing: the original's links stay valid
    EXPECT_EQ(list.last(), &n[2]);
}

// ---- Permutation tables --------------------------------------------------------------------

TEST_F(SutilTest, EncodeInitMakesThreePermutationsAndTheirInverses) {
    suEncodeInit(0);
    unsigned forward[3][256];
    unsigned *tables[] = {suEncodeR1, suEncodeR2, suEncodeR3};
    for (int t = 0; t < 3; ++t) {
        // 256 distinct unsigned values whose largest is 255 can only be 0 to 255, each once, so
        // the table is a permutation.
        std::set<unsigned> seen(tables[t], tables[t] + 256);
        EXPECT_EQ(seen.size(), 256u);
        EXPECT_EQ(*seen.rbegin(), 255u);
        // suEncodeInit(1) writes the inverses into the same global arrays, so the forward tables
        // have to be saved first. If forward[0][5] were 200, entry 200 of the inverse would have
        // to be 5.
        memcpy(forward[t], tables[t], sizeof forward[t]);
    }
    EXPECT_NE(memcmp(forward[0], forward[1], sizeof forward[0]), 0);
    for (unsigned char v : suEncodeX) EXPECT_LE(v, 3);

    suEncodeInit(1);
    for (int t = 0; t < 3; ++t)
        for (unsigned i = 0; i < 256; ++i) ASSERT_EQ(tables[t][forward[t][i]], i);
    suEncodeInit(0);  // deterministic
    EXPECT_EQ(memcmp(forward[0], suEncodeR1, sizeof forward[0]), 0);
}

}  // namespace
