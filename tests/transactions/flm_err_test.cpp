// Result codes: the record, level and text each one is signalled with.
#include "lock_fixture.h"

namespace {

class LockErrors : public LockSession {};

struct SignalCase {
    int code;
    uint32_t number;
    int level;
    const char *text;
};

TEST_F(LockErrors, EachCodeIsSignalledWithItsRecordAndLevel) {
    const SignalCase cases[] = {
        {0, 3000, fvErrorLevelWarning, "Lock Manager service completed without errors."},
        {199, 3026, fvErrorLevelSystemError, "Lock Manager error 199 occurred."},
        {31, 3026, fvErrorLevelSystemError, "Lock Manager error 31 occurred."},
        {1000, 3026, fvErrorLevelSystemError, "Lock Manager error 1000 occurred."},
        {16, 3026, fvErrorLevelSystemError, "Lock Manager error 16 occurred."},
        {5, 3005, fvErrorLevelWarning,
         "Cannot clear one or more locks; locks possibly not owned by requestor."},
        {9, 3009, fvErrorLevelFatal, "Internal inconsistency detected by the Lock Manager."},
        {13, 3013, fvErrorLevelFatal,
         "Memory allocation error occurred; possible full memory condition."},
        {14, 3014, fvErrorLevelSystemError, "Error communicating with the Lock Server process."},
        {21, 3027, fvErrorLevelSystemError,
         "Lock Manager is incompatible with currently running Lock Server."},
        {28, 3034, fvErrorLevelWarning, "Lock Server is processing active transactions."},
        {100, 3099, fvErrorLevelSystemError, "Lock Manager cannot connect to the Lock Server."},
        {101, 3021, fvErrorLevelSystemError, "Update not permitted to read-only database."},
        {203, 3025, fvErrorLevelSystemError, "internal inconsistency in hash routines"},
        {-1, 3026, fvErrorLevelSystemError, "Lock Manager error -1 occurred."},
    };
    for (const SignalCase &c : cases) {
        SCOPED_TRACE(c.code);
        signalled().clear();
        fsmOID container = {1, 3, 0, 0};
        flmSignalError(c.code, &container);
        ASSERT_EQ(signalled().size(), 1u);
        EXPECT_EQ(signalled()[0].number, c.number);
        EXPECT_EQ(signalled()[0].level, c.level);
        EXPECT_EQ(signalled()[0].text, c.text);
    }
}

TEST_F(LockErrors, MessagesAreTheRecordsTextsUnformatted) {
    EXPECT_STREQ(flmErrorMessage(14), "Error communicating with the Lock Server process.");
    EXPECT_STREQ(flmErrorMessage(199), "Lock Manager error %d occurred.");
    EXPECT_STREQ(flmErrorMessage(1000), "Lock Manager error %d occurred.");
    fvErrorLevel level;
    EXPECT_EQ(flmErrorRecord(30, &level), &flmeRcFDNotRecovered);
    EXPECT_EQ(level, fvErrorLevelSystemError);
    EXPECT_TRUE(signalled().empty());
}

}  // namespace
