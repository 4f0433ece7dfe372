// Error signalling: the default handler's exact output, the process-level
// handlers, saved errors and the exception family.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "fvtest.h"
#include "platform/fcm.h"
#include "platform/feh.h"

namespace {

// The bare %s lets a test pass the complete message text as its argument.
const fvError kWarning = {1001, "%s"};
// The numbers 4321 and 5001 lie on either side of 4999, the last number whose text gets the
// operation's name in front.
const fvError kLowError = {4321, "low %s"};
const fvError kHighError = {5001, "high %s"};

// A file that can't be opened reads as an empty string, just like an empty file. Tests that expect
// no output therefore rely on SetUp having asserted that the error file was opened.
std::string readFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Points the current session's default message handler at a file and
// restores standard error afterwards.
class FehTest : public fvtest::TempDirTest {
protected:
    // The block belongs to the current session of the test process and outlives the test, so its
    // state is copied before anything is changed. The copy must be taken before fvSetErrorFile, or
    // TearDown would write back a pointer to a file it has just closed.
    void SetUp() override {
        fehProcessInit();
        block = fehSessionDataGetFunction();
        ASSERT_NE(block, nullptr);
        saved = *block;
        path = dir.file("errors.txt");
        ASSERT_EQ(fvSetErrorFile(path.c_str()), 1);
    }
    // The order matters. The file is closed and the saved errors are freed while the block still
    // points to them; writing the copy back first would lose both pointers.
    void TearDown() override {
        // A test may leave no file at all or standard error here, and neither must be closed.
        if (block->errorFile && block->errorFile != stderr) fclose(block->errorFile);
        fehFreeSavedErrors();
        *block = saved;
        // This switch is a static member and not part of the block, so the copy doesn't restore it
        // and later tests would run with exceptions on.
        fvException::_enabled = 0;
    }
    // The handler writes through a buffered stream while the file is read through another one, so
    // the buffer has to be flushed first. The result is the whole text since SetUp, not just what
    // was added since the last call.
    std::string output() {
        fflush(block->errorFile);
        return readFile(path);
    }

    fehSessionData *block = nullptr;
    fehSessionData saved;
    std::string path;
};

TEST_F(FehTest, DefaultHandlerPrintsHeaderNumberAndText) {
    // The result depends on the level: 1 for a warning or a message, 0 for an error or a system
    // error.
    EXPECT_EQ(fciSignal(fvErrorLevelWarning, &kWarning, nullptr, "short text"), 1);
    EXPECT_EQ(fciSignal(fvErrorLevelMessage, &kWarning, nullptr, "m"), 1);
    EXPECT_EQ(fciSignal(fvErrorLevelError, &kLowError, nullptr, "e"), 0);
    EXPECT_EQ(fciSignal(fvErrorLevelSystemError, &kHighError, nullptr, "s"), 0);
    EXPECT_EQ(output(),
              "** Warning #1001: short text\n"
              "** Message #1001: m\n"
              "** Error #4321: low e\n"
              "** System Error #5001: high s\n");
    // The last* fields describe the latest signal alone, here the fourth, and lastText holds the
    // formatted text without the header.
    EXPECT_EQ(block->lastNumber, 5001u);
    ASSERT_NE(block->lastNumberPtr, nullptr);
    EXPECT_STREQ(block->lastText, "high s");
    EXPECT_EQ(block->lastLevel, fvErrorLevelSystemError);
}

TEST_F(FehTest, LongTextWrapsAtEightyColumnsWithIndentedContinuation) {
    // The header "** Warning #1001: " takes 18 columns, which is also the indentation of the
    // following lines. In the first case nine words of six letters and eight blanks add 62,
    // exactly 80. In the second, five words of ten letters and four blanks reach column 72; a
    // sixth would need 83, so the line breaks before it.
    struct Case {
        const char *text;
        const char *expected;
    } cases[] = {
        // The break falls exactly at the width.
        {"word01 word02 word03 word04 word05 word06 word07 word08 word09 word10 word11 "
         "word12 word13 word14 end",
         "** Warning #1001: word01 word02 word03 word04 word05 word06 word07 word08 word09\n"
         "                  word10 word11 word12 word13 word14 end\n"},
        // The nearest space before the width is taken.
        {"abcdefghij abcdefghij abcdefghij abcdefghij abcdefghij abcdefghij abcdefghij "
         "abcdefghij abcdefghij abcdefghij abcdefghij abcdefghij",
         "** Warning #1001: abcdefghij abcdefghij abcdefghij abcdefghij abcdefghij\n"
         "                  abcdefghij abcdefghij abcdefghij abcdefghij abcdefghij\n"
         "                  abcdefghij abcdefghij\n"},
    };
    // Collected over both cases, because output returns all the text printed so far.
    std::string expected;
    for (const Case &c : cases) {
        fciSignal(fvErrorLevelWarning, &kWarning, nullptr, c.text);
        expected += c.expected;
    }
    std::string out = output();
    EXPECT_EQ(out, expected);
    std::istringstream lines(out);
    // getline drops the newline, so the limit of 80 applies to the visible columns.
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

TEST_F(FehTest, NoLinebreakSettingAndSpacelessTextStayOnOneLine) {
    // Both texts are longer than a line: 20 times five characters make 100, and the other one has
    // 150.
    std::string words;
    for (int i = 0; i < 20; ++i) words += "word ";
    std::string solid(150, 'x');
    {
        // The setting lasts for this inner block only. The second signal runs with wrapping on
        // again and stays whole because its text has no space to break at.
        fvtest::ScopedEnv env("FV_ERR_NO_LINEBREAK", "1");
        fciSignal(fvErrorLevelWarning, &kWarning, nullptr, words.c_str());
    }
    fciSignal(fvErrorLevelWarning, &kWarning, nullptr, solid.c_str());
    EXPECT_EQ(output(), "** Warning #1001: " + words + "\n" + "** Warning #1001: " + solid + "\n");
}

TEST_F(FehTest, HandleAddsObjectContextLine) {
    // The address of a plain int serves as the handle; the expected context line has question
    // marks where an identifier would stand.
    int object = 0;
    fciSignal(fvErrorLevelWarning, &kWarning, &object, "about an object");
    EXPECT_EQ(output(),
              "** Warning #1001: about an object\n"
              "                  - context = #?-?-?-?\n");
    // The indentation is whole again afterwards.
    EXPECT_EQ(std::string(block->indent), std::string(50, ' '));
}

TEST_F(FehTest, OperationNamePrefixesOnlyNumbersUpTo4999) {
    block->operation = "fvInit()";
    fciSignal(fvErrorLevelError, &kLowError, nullptr, "a");
    fciSignal(fvErrorLevelError, &kHighError, nullptr, "b");
    block->operation = nullptr;
    EXPECT_EQ(output(),
              "** Error #4321: fvInit(): low a\n"
              "** Error #5001: high b\n");
}

TEST_F(FehTest, LongPathWithPercentIsBoundedAndPrintedLiterally) {
    // If the finished message were used as a format once more, %s would read and %n would write
    // through arguments that aren't there. The 2011 characters also test the bound on the message
    // buffer.
    std::string longPath = "/tmp/%s%n%d" + std::string(2000, 'p');
    fciSignal(fvErrorLevelError, &fpieFileWrite, nullptr, longPath.c_str());
    std::string out = output();
    // At most the message buffer's text and the newline of the handler.
    EXPECT_LE(out.size(), static_cast<size_t>(fehMessageBufferSize));
    // Searching backwards from position 0 can match at the very start only, so this checks how the
    // output begins without scanning the rest.
    EXPECT_EQ(out.rfind("** Error #2: Can't open the file", 0), 0u) << out;
    EXPECT_NE(out.find("\"/tmp/%s%n%dppp"), std::string::npos) << out;
    // Strictly less, because the terminating null has to fit into the buffer as well.
    EXPECT_LT(strlen(block->lastText), static_cast<size_t>(fehMessageBufferSize));
}

TEST_F(FehTest, SetErrorFileOnBadPathSignalsTwoAndFallsBackToStandardError) {
    // The file from SetUp is closed and its pointer cleared together, so that TearDown doesn't
    // close it twice and the check below can see that the failed call set nothing.
    fclose(block->errorFile);
    block->errorFile = nullptr;
    std::string bad = dir.file("missing/dir/file");
    // The saving handler keeps the error in the list without printing it. The default handler
    // would take standard error as its file, and the check for a null errorFile would then fail.
    block->errorHandler = fehSavingErrorHandler;
    EXPECT_EQ(fvSetErrorFile(bad.c_str()), 0);
    EXPECT_EQ(block->errorFile, nullptr);
    ASSERT_NE(block->savedHead, nullptr);
    EXPECT_EQ(block->savedHead->record.number, 2u);
    EXPECT_EQ(std::string(block->savedHead->text),
              "Can't open the file \"" + bad + "\" for writing");
    block->errorHandler = fvDefErrorHandler;
    fehFreeSavedErrors();
    // The default message handler finds no file and takes standard error.
    fvDefMsgHandler("to stderr");
    EXPECT_EQ(block->errorFile, stderr);
}

TEST_F(FehTest, SavedErrorsAreResignalledInOrderOnlyWhenSavingHandlerIsGone) {
    block->errorHandler = fehSavingErrorHandler;
    EXPECT_EQ(fciSignal(fvErrorLevelWarning, &kWarning, nullptr, "first"), 1);
    EXPECT_EQ(fciSignal(fvErrorLevelError, &kLowError, nullptr, "second"), 0);
    // While the saving handler is installed nothing is signalled again and the list stays as it
    // is; otherwise the errors would go straight back into the list.
    EXPECT_EQ(fehResignalSavedErrors(), 0);
    EXPECT_EQ(output(), "");
    ASSERT_NE(block->savedHead, nullptr);

    block->errorHandler = fvDefErrorHandler;
    // The warning yields 1 and the error after it 0, and the later result is the one returned.
    EXPECT_EQ(fehResignalSavedErrors(), 0);  // the last handler result: an error
    EXPECT_EQ(block->savedHead, nullptr);
    EXPECT_EQ(output(), "** Warning #1001: first\n** Error #4321: low second\n");
    // An empty list gives 0 as well. The result therefore doesn't tell whether nothing was saved,
    // the saving handler was still there, or the last error was a real one.
    EXPECT_EQ(fehResignalSavedErrors(), 0);
}

TEST_F(FehTest, NullHandlerIsSilent) {
    // Silence doesn't change the results: a warning still yields 1 and an error 0, as with the
    // default handler.
    block->errorHandler = fvNullErrorHandler;
    EXPECT_EQ(fciSignal(fvErrorLevelWarning, &kWarning, nullptr, "w"), 1);
    EXPECT_EQ(fciSignal(fvErrorLevelError, &kLowError, nullptr, "e"), 0);
    EXPECT_EQ(output(), "");
}

// Throws an int, which isn't derived from std::exception, so the code that calls the handler needs
// a catch clause for all types to stop it.
int throwingHandler(fvErrorLevel, const fvError *, const void *, const char *) { throw 42; }

TEST_F(FehTest, HandlerThatThrowsIsReportedThroughTheDefaultHandler) {
    block->errorHandler = throwingHandler;
    // The caller sees the result for the original warning. Report 380 carries the fatal level in
    // its header, yet the process goes on, since the test continues after it.
    EXPECT_EQ(fciSignal(fvErrorLevelWarning, &kWarning, nullptr, "original"), 1);
    std::string out = output();
    // The report about the handler must come first in the output; the original warning follows it.
    EXPECT_EQ(out.rfind("** Fatal Error #380: Application error handler", 0), 0u) << out;
    EXPECT_NE(out.find("** Warning #1001: original\n"), std::string::npos) << out;
}

TEST(FehProcess, FatalErrorRunsProcessEndAndAborts) {
    // A fatal error ends the process with SIGABRT, so it can be signalled only in a child.
    auto result = fvtest::runInChild([] {
        fehProcessInit();
        fcmComponentRegister(
            static_cast<fcmComponentIndex>(15),
            [] {
                fputs("process term ran\n", stdout);
                // abort need not flush open streams, so without this the line could be lost in the
                // buffer before the parent reads it.
                fflush(stdout);
            },
            0, nullptr, nullptr, nullptr);
        fciSignal(fvErrorLevelFatal, &kHighError, nullptr, "the end");
    });
    EXPECT_TRUE(result.signaled);
    EXPECT_EQ(result.signal, SIGABRT);
    EXPECT_EQ(result.out, "process term ran\n");
    EXPECT_EQ(result.err, "** Fatal Error #5001: high the end\n");
}

TEST(FehProcess, BootstrapHandlerPrintsSevenLinesAndExitsWith37OnFatal) {
    // The third field is the fatal flag. The records are static so that the lambda below can use
    // them without a capture.
    static const ferError fatalRecord = {401, "malloc failed.", 1};
    static const ferError mildRecord = {441, "mild.", 0};
    auto result = fvtest::runInChild([] {
        // The child runs no process initialization, so the bootstrap handler has to work without a
        // session. This first report isn't fatal and returns; the second ends the child with 37
        // before the line after it is reached.
        ferErrorHandlerBootstrap(&mildRecord, 0, nullptr, "here.cpp", 7);
        ferErrorHandlerBootstrap(&fatalRecord, 12, reinterpret_cast<const void *>(0xbeef),
                                 "there.cpp", 42);
        fputs("not reached\n", stdout);
    });
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitStatus, 37);
    EXPECT_EQ(result.out, "");
    // The data pointer is printed as plain hexadecimal digits without a prefix: null gives 0 and
    // 0xbeef gives beef.
    EXPECT_EQ(result.err,
              "Error reported to Ferravantis bootstrap error handler.\n"
              "    Location: File here.cpp line 7\n"
              "    Code: 441\n"
              "    Fatal: no\n"
              "    Message: mild.\n"
              "    Other code: 0\n"
              "    Data: 0\n"
              "Error reported to Ferravantis bootstrap error handler.\n"
              "    Location: File there.cpp line 42\n"
              "    Code: 401\n"
              "    Fatal: yes\n"
              "    Message: malloc failed.\n"
              "    Other code: 12\n"
              "    Data: beef\n");
}

TEST(FehProcess, ReportWithoutSessionPrintsContextFreeReport) {
    static const ferError record = {442, "Setting the current session.", 0};
    auto result = fvtest::runInChild([] {
        fehProcessInit();
        // A second session makes the thread variable authoritative.
        fcmSession *second = fcmSessionCreate(fcmComponentParamEnd);
        (void)second;
        // Clearing the current session takes effect only because a second one exists. With the
        // initial session alone, the getter would fall back to it and the report would go through
        // the error handler.
        fcmSessionCurrentSet(nullptr);
        ferErrorReportFunction(&record, 3, nullptr, "f.cpp", 9);
    });
    EXPECT_TRUE(result.exited);
    // The record's fatal flag is 0, so the report returns and the child ends normally.
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err.rfind("Error reported to Ferravantis context-free error handler.\n", 0),
              0u);
    EXPECT_NE(result.err.find("    Code: 442\n"), std::string::npos);
}

TEST(FehProcess, ReportWithSessionIsSignalledAtItsLevel) {
    static const ferError record = {441, "Destructing a session that is attached to a thread.", 0};
    auto result = fvtest::runInChild([] {
        fehProcessInit();
        // With a session the report becomes an ordinary signal. Flag 0 gives the level Error, and
        // the single line has neither the file nor the line number of the call.
        ferErrorReportFunction(&record, 0, nullptr, "f.cpp", 9);
    });
    EXPECT_EQ(result.err, "** Error #441: Destructing a session that is attached to a thread.\n");
}

// ---- Exceptions ----------------------------------------------------------------

class FehExceptionTest : public FehTest {
protected:
    // Exceptions are switched on after the base set-up; the base TearDown switches them off again.
    // The count has to be cleared because errors signalled while exceptions were off are counted
    // too, so earlier tests leave a number behind that would shift every index.
    void SetUp() override {
        FehTest::SetUp();
        fvException::_enabled = 1;
        block->count = 0;
    }
};

TEST_F(FehExceptionTest, FirstListedNumberDecidesTheClass) {
    // Three errors are pending: 4999 isn't in the class table and is passed over, 3028 at index 1
    // decides, and 4523 comes too late although it has a class of its own.
    const fvError unlisted = {4999, "unlisted %s"};
    const fvError deadlock = {3028, "deadlock %s"};
    const fvError diskFull = {4523, "disk %s"};
    EXPECT_EQ(fciSignal(fvErrorLevelError, &unlisted, nullptr, "a"), 0);
    EXPECT_EQ(fciSignal(fvErrorLevelSystemError, &deadlock, nullptr, "b"), 0);
    EXPECT_EQ(fciSignal(fvErrorLevelError, &diskFull, nullptr, "c"), 0);
    EXPECT_EQ(output(), "");  // nothing printed while exceptions are on
    EXPECT_EQ(block->count, 3u);
    try {
        fvThrowException(block);
        FAIL() << "no exception";
    } catch (const fvDeadlockException &e) {
        EXPECT_STREQ(e.what(), "deadlock b");
        EXPECT_EQ(e.index(), 1u);
        EXPECT_EQ(e.count(), 3u);
        EXPECT_EQ(e.number(), 3028u);
        // This assignment compiles only if the deadlock exception derives from the lock conflict
        // exception, so callers can catch both through the base.
        const fvLockConflictException *base = &e;
        (void)base;
    }
    EXPECT_EQ(block->count, 0u);
    // The throw above has set the count to 0. An exception from this call would leave the test
    // body and fail the test.
    fvThrowException(block);  // nothing pending: no exception
}

TEST_F(FehExceptionTest, ClassTable) {
    struct Case {
        uint32_t number;
        const char *expectedClass;
    } cases[] = {
        {4, "fvOutOfMememoryException"},
        {4306, "fvCacheFullException"},
        {2142, "fvOutOfContainerIDsException"},
        {2143, "fvOutOfDbIDsException"},
        {4511, "fvOutOfContainerPagesException"},
        {4523, "fvOutOfDiskSpaceException"},
        {4529, "fvFileOverflowException"},
        {4591, "fvCommitFailedException"},
        {2107, "fvObjectNameNotUniqueException"},
        {4308, "fvNotFoundException"},
        {2126, "fvContainerNotFoundException"},
        {2164, "fvDatabaseNotFoundException"},
        {2180, "fvAttemptToAccessOfflinePartitionException"},
        {4577, "fvLockConflictException"},
        {4576, "fvCannotUpgradeLockException"},
        {11026, "fvNetworkException"},
        {12, "fvException"},
    };
    for (const Case &c : cases) {
        const fvError record = {c.number, "x"};
        fciSignal(fvErrorLevelError, &record, nullptr);
        std::string caught;
        try {
            // Throwing clears the pending count, so each round starts with its own error as the
            // single record.
            fvThrowException(block);
        } catch (const fvException &e) {
            // The reference has a polymorphic type, so typeid gives the class of the thrown object
            // and not the base named in the catch clause. A plain fvException gives
            // "11fvException", the length 11 and then the name.
            caught = typeid(e).name();
        }
        // Classes at global scope are mangled as their length and name.
        std::string mangled = std::to_string(strlen(c.expectedClass)) + c.expectedClass;
        EXPECT_EQ(caught, mangled) << c.number;
    }
}

TEST_F(FehExceptionTest, NumbersAfterAnErrorRaiseAPlainExceptionForTheRecordBefore) {
    const fvError first = {4999, "first"};
    const fvError marker = {2114, "marker"};
    const fvError network = {11020, "net"};
    // The records are 4999 at index 0, the marker 2114 at index 1 and 11020 at index 2. The walk
    // stops at the marker and raises a plain exception for the record before it, so index 0 is
    // reported.
    fciSignal(fvErrorLevelError, &first, nullptr);
    fciSignal(fvErrorLevelError, &marker, nullptr);
    fciSignal(fvErrorLevelError, &network, nullptr);
    try {
        fvThrowException(block);
        FAIL();
    } catch (const fvNetworkException &) {
        FAIL() << "the marker decides first";
    } catch (const fvException &e) {
        EXPECT_STREQ(e.what(), "first");
        EXPECT_EQ(e.index(), 0u);
    }
}

TEST_F(FehExceptionTest, EighthErrorOverwritesTheSeventhRecord) {
    // The numbers run from 4901 to 4908. The first seven fill pending[0] to pending[6]; the eighth
    // finds no free record and replaces 4907 in pending[6], while the count stays at 7.
    for (int i = 1; i <= 8; ++i) {
        const fvError record = {static_cast<uint32_t>(4900 + i), "n%d"};
        fciSignal(fvErrorLevelError, &record, nullptr, i);
    }
    EXPECT_EQ(block->count, 7u);
    EXPECT_EQ(block->pending[5].number, 4906u);
    EXPECT_EQ(block->pending[6].number, 4908u);
    EXPECT_STREQ(block->pending[6].text, "n8");
    try {
        fvThrowException(block);
        FAIL();
    } catch (const fvException &e) {
        // None of these numbers selects a class, so the exception is a plain one and describes the
        // last record, index 6.
        EXPECT_EQ(typeid(e), typeid(fvException));
        EXPECT_EQ(e.index(), 6u);
        EXPECT_STREQ(e.what(), "n8");
    }
}

// Errors signalled while exceptions were off are counted, not kept: once
// exceptions are on, the next error takes the last record, never one past
// the seven, and is raised as a plain exception.
TEST_F(FehExceptionTest, ErrorsCountedWhileOffStayWithinTheRecords) {
    // The first six records aren't written in this test. Numbers left in them by an earlier test
    // could select another class, so they are set to 0.
    memset(block->pending, 0, sizeof block->pending);  // as in a new session
    fvException::_enabled = 0;
    for (int i = 1; i <= 10; ++i) {
        const fvError record = {static_cast<uint32_t>(4900 + i), "off %d"};
        fciSignal(fvErrorLevelError, &record, nullptr, i);
    }
    // The count runs past the seven records while exceptions are off, as nothing is stored. The
    // next error must bring it back to 7 and use index 6, not index 10.
    EXPECT_EQ(block->count, 10u);
    fvException::_enabled = 1;
    const fvError next = {4990, "on %s"};
    EXPECT_EQ(fciSignal(fvErrorLevelError, &next, nullptr, "now"), 0);
    EXPECT_EQ(block->count, 7u);
    EXPECT_EQ(block->pending[6].number, 4990u);
    try {
        fvThrowException(block);
        FAIL() << "no exception";
    } catch (const fvException &e) {
        EXPECT_EQ(typeid(e), typeid(fvException));
        EXPECT_EQ(e.index(), 6u);
        EXPECT_EQ(e.count(), 7u);
        EXPECT_STREQ(e.what(), "on now");
    }
    EXPECT_EQ(block->count, 0u);
}

TEST_F(FehExceptionTest, WarningsStillPrintWhileExceptionsAreOn) {
    // A warning is neither counted nor held back, so it leaves nothing for fvThrowException to
    // raise.
    EXPECT_EQ(fciSignal(fvErrorLevelWarning, &kWarning, nullptr, "still shown"), 1);
    EXPECT_EQ(block->count, 0u);
    EXPECT_EQ(output(), "** Warning #1001: still shown\n");
}

}  // namespace
