// The object manager's message table, the levels its numbers give, the
// out-of-memory and unknown-number paths, and the two binary searches.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "error_recorder.h"
#include "objects/fom_err.h"
#include "platform/feh.h"

namespace {

// The recorder needs the initial session: start the process first.
struct ProcessStart {
    // Runs while the static object processStart is constructed, so the initial session exists
    // before gtest builds a fixture and its recorder.
    ProcessStart() { fehProcessInit(); }
} processStart;

// Gtest builds a new fixture for each test, so a test starts with an empty recorder. Tests that
// signal through fomErr use it; those that only read the table or search use plain TEST.
class FomErr : public ::testing::Test {
protected:
    fvtest::ErrorRecorder recorder_;
    // The one error a call signalled.
    fvtest::ErrorRecorder::Entry only() {
        // A non-fatal check, because gtest's ASSERT macros cannot be used in a function that
        // returns a value. The line below therefore still has to cope with an empty list, where
        // back() would be undefined.
        EXPECT_EQ(recorder_.entries().size(), 1u);
        return recorder_.entries().empty() ? fvtest::ErrorRecorder::Entry{-1, 0, ""}
                                           : recorder_.entries().back();
    }
};

TEST(FomErrs, TableIsSortedEndedAndCountedWhole) {
    // The call both returns the count and stores it in fomNErrs, so it has to come before the next
    // check.
    EXPECT_EQ(fomInitErr(), 283);
    EXPECT_EQ(fomNErrs, 283);
    // Strictly ascending numbers also rule out duplicates; the binary search relies on this order.
    for (int i = 1; i < fomErrRowCount; ++i)
        EXPECT_LT(fomErrs[i - 1].number, fomErrs[i].number) << "row " << i;
    EXPECT_EQ(fomErrs[0].number, 2000u);
    EXPECT_EQ(fomErrs[fomErrRowCount - 1].number, 2703u);
    // The end row sits just past the counted rows, so reading index fomErrRowCount stays inside
    // the array.
    EXPECT_EQ(fomErrs[fomErrRowCount].number, 0u);
    EXPECT_EQ(fomErrs[fomErrRowCount].text, nullptr);
}

TEST(FomErrs, TextsStandAsWritten) {
    const struct {
        uint32_t number;
        const char *text;
    } cases[] = {
        {2000, "Object Manager returned OK"},
        {2010,
         "Index Manager: Unable to create duplicate index object(s) in an index defined to "
         "be unique.OID : %d-%d-%d-%d"},
        {2116,
         "Object Manager: Invalid page size specified in Bootstrap File. Range = 512 "
         "through 65528"},
        {2118, "Object Manager initialization error.  Invalid file table size."},
        {2572, "Object Manager: Internal error: NO ERROR MESSAGE"},
        {2602, "Index Manager: Trying to update a non-leaf page"},
        {2603, "Index Manager: Trying to update a non-leaf page"},
        {2604, "Object Manager: Object %d-%d-%d-%d opened too many times (%d)"},
        {2622, "Index Manage was unable to retrieve string from containing object."},
        {2700, "Object Manager was unable to obtain virtual memory for its cache"},
        {2703,
         "Object Manager: Trying to open a protected object of shape %u. Run the upgrade "
         "application to validate references to objects of such shapes."},
    };
    for (const auto &c : cases) {
        int index = -1;
        // Stops at a miss: the search sets index to 0 then, and the text would be compared with
        // that of row 2000.
        ASSERT_EQ(fomBSrchErr(fomErrs, fomErrRowCount, c.number, &index), fomSuccess) << c.number;
        EXPECT_STREQ(fomErrs[index].text, c.text);
    }
}

TEST(FomErrLevel, BoundariesOfTheFourLevels) {
    // The pairs are the lowest and highest numbers tried for each level. 2099 has no row, so the
    // level comes from the number alone, not from the table.
    const struct {
        uint32_t number;
        fvErrorLevel level;
    } cases[] = {{2000, fvErrorLevelWarning},     {2099, fvErrorLevelWarning},
                 {2100, fvErrorLevelError},       {2499, fvErrorLevelError},
                 {2500, fvErrorLevelSystemError}, {2699, fvErrorLevelSystemError},
                 {2700, fvErrorLevelFatal},       {2703, fvErrorLevelFatal}};
    for (const auto &c : cases) EXPECT_EQ(fomErrLevel(c.number), c.level) << c.number;
}

TEST_F(FomErr, RowsArriveAtTheLevelOfTheirNumberWithTheirArguments) {
    const struct {
        int number;
        int level;
        std::string text;
    } cases[] = {
        {2011, fvErrorLevelWarning,
         "Object Manager: The above error occurred while trying to undo creation of the file "
         "h::/p. Abort/cleanup will continue, but you may need to delete that file by hand."},
        {2100, fvErrorLevelError, "Object Manager: Invalid Federated Database ID"},
        {2500, fvErrorLevelSystemError, "Object Manager is unable to open the Federated Database"},
        {2701, fvErrorLevelFatal, "Object Manager does not support this machine architecture"},
    };
    for (const auto &c : cases) {
        // only() expects exactly one entry, so what the previous case signalled has to go first.
        recorder_.clear();
        // Only the text of 2011 takes arguments here: "h" and "/p" come out as "h::/p".
        if (c.number == 2011) fomErr(c.number, "h", "/p");
        else fomErr(c.number);
        const auto e = only();
        EXPECT_EQ(e.number, uint32_t(c.number));
        EXPECT_EQ(e.level, c.level) << c.number;
        EXPECT_EQ(e.text, c.text);
    }
    recorder_.clear();
    // The first four numbers fill the object's ID and the last the open count; 0xFFFF prints as
    // 65535, not as -1.
    fomErr(fomMsgOpenedTooOften, 3, 2, 7, 9, 0xFFFF);
    EXPECT_EQ(only().text, "Object Manager: Object 3-2-7-9 opened too many times (65535)");
}

TEST_F(FomErr, BothOutOfMemoryNumbersArriveAsRecordFive) {
    // By its number 2532 would be a system error, yet it arrives as fatal, like 2700. The recorded
    // text also differs from row 2700 by its final period and newline.
    for (int number : {2700, 2532}) {
        recorder_.clear();
        fomErr(number);
        const auto e = only();
        EXPECT_EQ(e.number, 5u) << number;
        EXPECT_EQ(e.level, fvErrorLevelFatal);
        EXPECT_EQ(e.text, "Object Manager was unable to obtain virtual memory for its cache.\n");
    }
}

TEST_F(FomErr, NumbersWithoutARowArriveAs2572WithoutTheColon) {
    // 2099 lies below the error range but has no row: the missing row
    // decides, not the level its number would give.
    for (int number : {2050, 2099, 2187, 2704, 1999}) {
        recorder_.clear();
        // The replacement text has no placeholders, so the three arguments leave no trace in it.
        fomErr(number, 1, 2, 3);
        const auto e = only();
        EXPECT_EQ(e.number, 2572u) << number;
        // The level is that of 2572, not of the number passed: 2050 alone would give a warning.
        EXPECT_EQ(e.level, fvErrorLevelSystemError);
        EXPECT_EQ(e.text, "Object Manager: Internal error NO ERROR MESSAGE");
    }
    // Signalled directly, 2572 is its row, colon and all.
    recorder_.clear();
    fomErr(fomMsgNoErrorMessage);
    EXPECT_EQ(only().text, "Object Manager: Internal error: NO ERROR MESSAGE");
}

TEST_F(FomErr, SignallingBeforeTheTableIsCountedCountsItFirst) {
    // Puts the count back to its state before initialisation. A search over 0 rows finds nothing,
    // so without a recount 2118 would arrive as 2572.
    fomNErrs = 0;
    fomErr(fomMsgFileTableSize);
    EXPECT_EQ(fomNErrs, 283);
    EXPECT_EQ(only().number, 2118u);
}

TEST(FomBSrch, OneRecordTableFindsOnlyThatRecord) {
    const fvError one[] = {{2300, "only"}};
    // Starting at 7 shows that the search writes index itself, on a hit and on a miss.
    int index = 7;
    EXPECT_EQ(fomBSrchErr(one, 1, 2300, &index), fomSuccess);
    EXPECT_EQ(index, 0);
    for (uint32_t other : {0u, 2299u, 2301u, 0xFFFFFFFFu}) {
        index = 7;
        EXPECT_EQ(fomBSrchErr(one, 1, other, &index), fomFailure) << other;
        // A miss leaves the same index as a hit on the first row, so a caller must go by the
        // result, not the index.
        EXPECT_EQ(index, 0);
    }
}

TEST(FomBSrch, EveryRowIsFoundAndGapsAndEndsAreNot) {
    for (int i = 0; i < fomErrRowCount; ++i) {
        int index = -1;
        ASSERT_EQ(fomBSrchErr(fomErrs, fomErrRowCount, fomErrs[i].number, &index), fomSuccess);
        EXPECT_EQ(index, i);
    }
    // 1999 and 2704 lie just outside the table, the others in gaps between its rows.
    for (uint32_t absent : {1999u, 2001u, 2099u, 2187u, 2628u, 2704u}) {
        int index = -1;
        EXPECT_EQ(fomBSrchErr(fomErrs, fomErrRowCount, absent, &index), fomFailure) << absent;
        EXPECT_EQ(index, 0);
    }
    // Only the first count rows take part.
    int index = -1;
    EXPECT_EQ(fomBSrchErr(fomErrs, 3, 2100, &index), fomFailure);
    // 2000 is the very first row, but a count of 0 makes the table empty.
    EXPECT_EQ(fomBSrchErr(fomErrs, 0, 2000, &index), fomFailure);
}

TEST(FomBSrch, SignedSearchOrdersNegativesFirst) {
    // Compared as unsigned, -12753 would be 4294954543 and belong at the end, so the search would
    // go the wrong way. 0x7FFFFFFF is the largest int32_t.
    const int32_t values[] = {-12753, -2, 0, 5, 2000, 0x7FFFFFFF};
    const int n = 6;
    for (int i = 0; i < n; ++i) {
        int index = -1;
        EXPECT_EQ(fomBSrchInt32(values, n, values[i], &index), fomSuccess) << values[i];
        EXPECT_EQ(index, i);
    }
    // INT32_MIN lies below the whole array, the others one below a value that is present.
    // Comparing by subtraction could overflow at such extremes.
    for (int32_t absent : {INT32_MIN, -3, -1, 4, 1999}) {
        int index = -1;
        EXPECT_EQ(fomBSrchInt32(values, n, absent, &index), fomFailure) << absent;
        EXPECT_EQ(index, 0);
    }
}

}  // namespace
