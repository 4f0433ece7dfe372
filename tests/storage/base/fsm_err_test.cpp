// Result codes, the message table and fsmErr.
#include <cstring>
#include <string>

#include "storage_fixture.h"
#include "storage/base/fsm_err.h"
#include "transactions/fsm_tran.h"

using ::testing::ElementsAre;

namespace {

// Starting previous at 0 and asking for a strictly greater code on each row rejects duplicates as
// well as disorder. The row with code -1 ends the walk and is not counted, so it must sit at index
// fsmRcRowCount.
TEST(SmRc, FullTableSortedAndEnded) {
    int rows = 0;
    int previous = 0;
    for (const fsmRcRow *r = sm_rc; r->code != -1; ++r, ++rows) {
        EXPECT_GT(r->code, previous) << "row " << rows;
        ASSERT_NE(r->text, nullptr);
        previous = r->code;
    }
    EXPECT_EQ(rows, fsmRcRowCount);
    EXPECT_EQ(sm_rc[0].code, 4001);
    EXPECT_EQ(sm_rc[fsmRcRowCount - 1].code, 4891);
    EXPECT_EQ(sm_rc[fsmRcRowCount].code, -1);
    EXPECT_STREQ(fsmFindRc(4406)->text, "Page size changed from %d to %d");
    EXPECT_STREQ(fsmFindRc(4003)->text,
                 "Replication: %s on \"%s\" doesn't know about FD %u AP %u DB %u; possibly "
                 "missing or corrupt VPL file, or other installation or deployment problem");
    EXPECT_STREQ(fsmFindRc(4875)->text, "Storage Manager: Internal assertion failure: %s:%d: %s");
    // Both kinds of miss give null: 4002 falls in a gap between the first code 4001 and the last
    // 4891, while 5000 lies past the end.
    EXPECT_EQ(fsmFindRc(4002), nullptr);
    EXPECT_EQ(fsmFindRc(5000), nullptr);
}

using FsmErr = StorageSession;

// One code with the level the handler should see; aborts tells whether fsmErr must also leave the
// fatal flag at fsmFatal.
struct LevelCase {
    int code;
    int level;
    bool aborts;
};

TEST_F(FsmErr, LevelFollowsTheNumber) {
    // The codes sit on both sides of each boundary: the level rises to error at 4200 and to system
    // error at 4600. At 4700 the level stays the same, and only the fatal flag tells it from 4699.
    const LevelCase cases[] = {{4199, fvErrorLevelWarning, false},
                               {4200, fvErrorLevelError, false},
                               {4599, fvErrorLevelError, false},
                               {4600, fvErrorLevelSystemError, false},
                               {4699, fvErrorLevelSystemError, false},
                               {4700, fvErrorLevelSystemError, true}};
    for (const LevelCase &c : cases) {
        // Each case starts from an empty record and a cleared flag, so the single signal and the
        // flag checked below can only come from its own call.
        signalled().clear();
        fvdouble::resetFom();
        fsmClearFatalFlag();
        EXPECT_EQ(fsmErr(1, c.code, 1, 2), 0);
        // The system abort runs for the fatal numbers; in a session without
        // an object-manager transaction it has nothing to abort and says
        // nothing.
        ASSERT_EQ(signalled().size(), 1u) << c.code;
        EXPECT_EQ(signalled()[0].level, c.level) << c.code;
        EXPECT_EQ(signalled()[0].number, static_cast<uint32_t>(c.code));
        EXPECT_EQ(fsmFatalFlag(), c.aborts ? fsmFatal : 0) << c.code;
    }
}

// The handler gets 5 in place of 4509, yet the level is still the one for 4200 to 4599. The first
// argument of fsmErr ends the text in parentheses.
TEST_F(FsmErr, OutOfMemoryReachesHandlerAsNumberFive) {
    fsmErr(102711, 4509, 168);
    ASSERT_EQ(signalled().size(), 1u);
    EXPECT_EQ(signalled()[0].number, 5u);
    EXPECT_EQ(signalled()[0].level, fvErrorLevelError);
    EXPECT_EQ(signalled()[0].text,
              "Storage Manager: Out of memory, cannot allocate additional 168 bytes. (102711)");
}

// Number and level still follow 4002, but the text takes the internal error form and ends in (0),
// so the 55 passed here does not appear.
TEST_F(FsmErr, CodeWithoutRowPrintsNoMessageText) {
    fsmErr(55, 4002);
    ASSERT_EQ(signalled().size(), 1u);
    EXPECT_EQ(signalled()[0].level, fvErrorLevelWarning);
    EXPECT_EQ(signalled()[0].number, 4002u);
    EXPECT_EQ(signalled()[0].text, "Storage Manager: Internal error NO ERROR MESSAGE\n (0)");
}

// Arguments are inserted as plain data. Were the finished text used as a format again, its %s and
// %n would reach for arguments that do not exist.
TEST_F(FsmErr, PercentInAnArgumentPrintsLiterally) {
    fsmErr(3, 4301, "ho%st", "/data/a%sb%n%d", "why %s");
    ASSERT_EQ(signalled().size(), 1u);
    EXPECT_EQ(signalled()[0].text,
              "Storage Manager: Cannot open file ho%st::/data/a%sb%n%d (why %s) (3)");
}

TEST_F(FsmErr, LongTextsAreCutNotOverrun) {
    std::string path(10000, 'x');
    fsmErr(3, 4301, "host", path.c_str(), "why");
    ASSERT_EQ(signalled().size(), 1u);
    EXPECT_LT(signalled()[0].text.size(), 4096u);
    // rfind with position 0 can match only at the start, so this checks the prefix that survives
    // the cut.
    EXPECT_EQ(signalled()[0].text.rfind("Storage Manager: Cannot open file host::xxx", 0), 0u);

    signalled().clear();
    fsmInternalError("%s", path.c_str());
    ASSERT_EQ(signalled().size(), 1u);
    // "Storage Manager: Internal error: " + at most 1023 characters + " (0)".
    EXPECT_EQ(signalled()[0].number, 4643u);
    // The prefix has 33 characters and " (0)" has 4, so the limit is 33 + 1023 + 4 = 1060.
    EXPECT_LE(signalled()[0].text.size(),
              std::strlen("Storage Manager: Internal error: ") + 1023 + 4);
}

TEST_F(FsmErr, FailedAssertionReportsAndLatchRefusesLaterWork) {
    uint32_t tranId = 0;
    fsmControlDesc *primary = nullptr;
    // Before: without locks transactions begin with id -2.
    ASSERT_EQ(fsmBeginTran(&tranId, &primary, 1, "", "", "", 0, 0), fsmOK);
    EXPECT_EQ(tranId, fvdouble::kNoLockTranId);
    EXPECT_FALSE(fsmInternalErrorLatched());

    // Must stay directly above the FSM_CHECK line, whose number the expected text contains. That
    // text also quotes the condition as written, so renaming tranId changes it.
    const int line = __LINE__ + 1;
    EXPECT_FALSE(FSM_CHECK(tranId == 0));
    ASSERT_EQ(signalled().size(), 1u);
    EXPECT_EQ(signalled()[0].number, 4875u);
    EXPECT_EQ(signalled()[0].text,
              "Storage Manager: Internal assertion failure: fsm_err_test.cpp:" +
                  std::to_string(line) + ": tranId == 0 (0)");
    EXPECT_TRUE(fsmInternalErrorLatched());

    // Later work is refused at once and silently.
    signalled().clear();
    // The same call succeeded above; now it returns 0 and adds no second report.
    EXPECT_EQ(fsmBeginTran(&tranId, &primary, 1, "", "", "", 0, 0), 0);
    EXPECT_TRUE(signalled().empty());
}

TEST_F(FsmErr, InternalErrorClosesTheLatchTooAndANewSessionOpensIt) {
    fsmInternalError("broken %d", 7);
    ASSERT_EQ(signalled().size(), 1u);
    EXPECT_EQ(signalled()[0].text, "Storage Manager: Internal error: broken 7 (0)");
    EXPECT_EQ(signalled()[0].level, fvErrorLevelSystemError);
    EXPECT_TRUE(fsmInternalErrorLatched());

    // The latch belongs to the session: a new one starts open, and switching back finds the first
    // still closed. The first session is made current again before the other is destroyed.
    fcmSession *other = fcmSessionCreate(fcmComponentParamEnd);
    fcmSession *mine = fcmSessionCurrentGetFunction();
    fcmSessionCurrentSet(other);
    EXPECT_FALSE(fsmInternalErrorLatched());
    fcmSessionCurrentSet(mine);
    fcmSessionDestroy(other);
    EXPECT_TRUE(fsmInternalErrorLatched());
}

TEST_F(FsmErr, FlagAccessors) {
    fsmSetAbortFlag(fsmMustAbort);
    EXPECT_EQ(fsmAbortFlag(), 4021);
    fsmSetFatalFlag(fsmFatal);
    EXPECT_EQ(fsmFatalFlag(), 4022);
    // While the fatal flag holds 4022 the system abort does nothing.
    signalled().clear();
    fsmErr(1, 4700, 1, 2, 3, 4);
    EXPECT_EQ(signalled().size(), 1u);
    fsmClearFatalFlag();
    EXPECT_EQ(fsmFatalFlag(), 0);
}

TEST_F(FsmErr, OperationNameLeadsTheText) {
    // The operation name replaces nothing; it goes in front of the usual text, followed by a
    // colon. It is reset before the checks because a failing ASSERT leaves the test at once.
    fehSessionDataGetFunction()->operation = "fvOpen()";
    fsmErr(9, 4516, 4);
    fehSessionDataGetFunction()->operation = nullptr;
    ASSERT_EQ(signalled().size(), 1u);
    EXPECT_EQ(signalled()[0].text, "fvOpen(): Storage Manager: Database 4 is not open (9)");
}

}  // namespace
