// The frame of an administration tool run and its error tables: the frame's
// messages with the program-name prefix and the exit code, the kernel start
// from the cache-size setting, tables out of order, the name-service
// results, silencing, and the file-name helpers. Runs that start the kernel
// or end with fdcExit run in a child process each, as a tool does.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "admin/fdc.h"
#include "admin/fdc_err.h"
#include "api/fpi_init.h"
#include "error_recorder.h"
#include "fvtest.h"
#include "objects/fom_session.h"
#include "platform/feh.h"

namespace {

class AdminFrame : public ::testing::Test {
protected:
    void SetUp() override {
        fpiProcessInit();
        fdcAppInit("tool", nullptr);
    }
};

// Every frame kind gives its message, preceded by the prefix "tool : ";
// the name of the federation or the host goes into the texts that name
// one; a kind outside 0 to 8 gives the unrecognised-code message.
TEST_F(AdminFrame, SignalErrorKindsGiveTheirPrefixedMessages) {
    struct Case {
        unsigned kind;
        const char *text;
        uint32_t code;
        const char *message;
    } cases[] = {
        {0, nullptr, 2920, "tool : Unable to initialize the application. Processing terminated."},
        {1, "plant.boot", 2921,
         "tool : Unable to open the Federated Database \"plant.boot\". Processing terminated."},
        {2, nullptr, 2922, "tool : Unable to close the Federated Database. Processing terminated."},
        {3, nullptr, 2927,
         "tool : This application requires a Federated Database name. Processing terminated."},
        {4, nullptr, 2923, "tool : Unable to run without a Lock Server. Processing terminated."},
        {5, "lockhost", 2926,
         "tool : You must terminate the Lock Server process on host \"lockhost\" before running "
         "this application without a Lock Server. Processing terminated."},
        {6, nullptr, 2924, "tool : Unable to start transaction. Processing terminated."},
        {7, nullptr, 2925, "tool : Unable to commit transaction. Processing terminated."},
        {8, nullptr, 2928, "tool : An error has occurred. Processing terminated."},
        {9, nullptr, 2929, "tool : Unrecognized error code. Processing terminated."},
        {0xFFFFFFFFu, nullptr, 2929, "tool : Unrecognized error code. Processing terminated."},
    };
    for (const Case &c : cases) {
        fvtest::ErrorRecorder errors;
        fdcSignalError(c.kind, c.text);
        ASSERT_EQ(errors.entries().size(), 1u) << "kind " << c.kind;
        EXPECT_EQ(errors.entries()[0].number, c.code) << "kind " << c.kind;
        EXPECT_EQ(errors.entries()[0].level, int(fvErrorLevelError));
        EXPECT_EQ(errors.entries()[0].text, c.message);
    }
}

// The prefix: the name and " : " for a name of 1 to 1018 characters;
// nothing added to an empty or a longer name, which is cut to its buffer.
TEST_F(AdminFrame, PrefixFollowsTheProgramNameLength) {
    const std::string fits(1018, 'p'), longer(1019, 'q'), huge(5000, 'r');
    struct Case {
        const char *name;
        std::string prefix;
    } cases[] = {
        {nullptr, ""},
        {"", ""},
        {"t", "t : "},
        {fits.c_str(), fits + " : "},
        {longer.c_str(), longer},
        {huge.c_str(), huge.substr(0, fdcPrefixSize - 1)},
    };
    for (const Case &c : cases) {
        fdcAppInit(c.name, nullptr);
        fvtest::ErrorRecorder errors;
        fdcSignalError(fdcKindError, nullptr);
        ASSERT_EQ(errors.entries().size(), 1u);
        // The message buffer holds 1023 characters: a long prefix fills it.
        const std::string whole = c.prefix + "An error has occurred. Processing terminated.";
        EXPECT_EQ(errors.entries()[0].text, whole.substr(0, 1023)) << c.prefix.size();
    }
}

// A tool without a federation name: kind 3 through fdcGetFDID, the exit
// code 1, the output file closed by the exit; a standard stream given as
// the output file stays open.
TEST_F(AdminFrame, MissingFederationNameEndsTheRunWithExitCode1) {
    fvtest::ChildResult child = fvtest::runInChild([] {
        setenv("FV_ERR_NO_LINEBREAK", "1", 1);
        fdcAppInit("tool", stdout);
        if (fdcInit() != 0) printf("no kernel\n");
        const int first = fdcGetFDID("", nullptr, 2);
        // fdcExit inside fdcGetFDID did not close standard output.
        const bool open = fcntl(STDOUT_FILENO, F_GETFD) != -1 && ferror(stdout) == 0;
        printf("result %d open %d exit %d\n", first, open ? 1 : 0, fdcExit(1, fdcExitCloseOutput));
        fflush(stdout);
    });
    ASSERT_TRUE(child.exited) << fvtest::describeChildEnd(child);
    EXPECT_EQ(child.out, "result 1 open 1 exit 1\n");
    EXPECT_NE(child.err.find("tool : This application requires a Federated Database name. "
                             "Processing terminated."),
              std::string::npos)
        << child.err;

    // A file of the tool's own is closed by the exit, once; the error flag
    // reports 2928.
    fvtest::TempDir dir;
    const std::string path = dir.file("out.txt");
    fvtest::ChildResult closing = fvtest::runInChild([&path] {
        fpiProcessInit();
        FILE *out = fopen(path.c_str(), "w");
        const int fd = fileno(out);
        fdcAppInit("tool", out);
        fprintf(out, "written\n");
        fvtest::ErrorRecorder errors;
        const int code = fdcExit(3, fdcExitError);
        printf("exit %d closed %d numbers %zu %u\n", code, fcntl(fd, F_GETFD) == -1 ? 1 : 0,
               errors.entries().size(), errors.entries().empty() ? 0 : errors.entries()[0].number);
        printf("again %d\n", fdcExit(0, 0));
    });
    ASSERT_TRUE(closing.exited) << fvtest::describeChildEnd(closing);
    EXPECT_EQ(closing.out, "exit 3 closed 1 numbers 1 2928\nagain 0\n");
    FILE *in = fopen(path.c_str(), "r");
    ASSERT_NE(in, nullptr);
    char line[32] = "";
    EXPECT_NE(fgets(line, sizeof line, in), nullptr);
    fclose(in);
    EXPECT_STREQ(line, "written\n");
}

// The kernel start takes both buffer counts from FV_CACHE_SIZE, else 200
// and 500; a setting that is no number stops the run with 2920.
TEST_F(AdminFrame, KernelStartTakesTheCacheSizeSetting) {
    struct Case {
        const char *setting;
        const char *out;
    } cases[] = {
        {"1000", "result 0 buffers 1000 1000\n"},
        {nullptr, "result 0 buffers 200 500\n"},
        {"12abc", "result 1 buffers 0 0\n"},
        {"99999999999", "result 1 buffers 0 0\n"},
    };
    for (const Case &c : cases) {
        fvtest::ChildResult child = fvtest::runInChild([&c] {
            if (c.setting != nullptr) setenv("FV_CACHE_SIZE", c.setting, 1);
            else unsetenv("FV_CACHE_SIZE");
            fdcAppInit("tool", nullptr);
            fvtest::ErrorRecorder errors;
            const int result = fdcInit();
            const fomSessionData *ws = fomGetWS();
            printf("result %d buffers %u %u\n", result, ws != nullptr ? ws->initialBuffers : 0,
                   ws != nullptr ? ws->maximumBuffers : 0);
            if (result != 0 && !errors.saw(2920)) printf("no 2920\n");
        });
        ASSERT_TRUE(child.exited) << fvtest::describeChildEnd(child);
        EXPECT_EQ(child.out, c.out) << (c.setting ? c.setting : "(unset)") << child.err;
    }
}

// Component 11 starts 0, 0, 0, 1, 0 in a session.
TEST_F(AdminFrame, SessionComponentStartsWithTheJournalListUnopened) {
    fvtest::ThreadSession session;
    const fdcSessionData *b = fdcSessionBlock();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->iterErrRows, 0);
    EXPECT_EQ(b->iterErrTable, nullptr);
    EXPECT_EQ(b->firstListedDB, 0);
    EXPECT_EQ(b->journalListUnopened, 1);
    EXPECT_EQ(b->lockBypass, 0);
}

// Binding a table: every table of the back end is sorted and in range;
// a repeated or falling code is reported with its row's index and the
// table is not bound; no rows is refused with 2870.
TEST_F(AdminFrame, TablesOutOfOrderAreRefusedWithTheRowIndex) {
    for (int t = 0; fdcAllErrTables[t] != nullptr; ++t) {
        fvtest::ErrorRecorder errors;
        fdcErrorHolder holder = {0, nullptr};
        EXPECT_EQ(fdcInitErrs(&holder, 1, fdcAllErrTables[t]), fdcSuccess) << "table " << t;
        EXPECT_GT(holder.rowCount, 0);
        for (int i = 0; i < holder.rowCount; ++i) {
            EXPECT_GE(holder.table[i].number, uint32_t(fdcFirstNumber));
            EXPECT_LE(holder.table[i].number, uint32_t(fdcLastNumber));
            EXPECT_EQ(fdcErrorId(&holder, int(holder.table[i].number)), &holder.table[i]);
        }
        EXPECT_STREQ(holder.table[holder.rowCount].text, "****");
        EXPECT_TRUE(errors.entries().empty());
    }

    const fvError repeated[] = {{2790, "a"}, {2790, "b"}, {0, "****"}};
    const fvError falling[] = {{2700, "a"}, {2701, "b"}, {2702, "c"}, {2701, "d"}, {0, "****"}};
    struct Case {
        const fvError *table;
        int rowCount;
        uint32_t number;
        const char *text;
    } cases[] = {
        {repeated, 2, 2871,
         "DC: Internal Error: error array element 1 is not in ascending order."},
        {falling, 4, 2871,
         "DC: Internal Error: error array element 3 is not in ascending order."},
        {fdcCreateFDErrs, 0, 2870, "DC: Internal Error: zero passed to fdcInitErrs."},
    };
    for (const Case &c : cases) {
        fvtest::ErrorRecorder errors;
        fdcErrorHolder holder = {-1, nullptr};
        EXPECT_EQ(fdcInitErrs(&holder, c.rowCount, c.table), fdcFailure);
        EXPECT_EQ(holder.table, nullptr);
        ASSERT_EQ(errors.entries().size(), 1u);
        EXPECT_EQ(errors.entries()[0].number, c.number);
        EXPECT_EQ(errors.entries()[0].text, c.text);
    }

    // A code the bound table lacks is itself reported.
    fvtest::ErrorRecorder errors;
    fdcErrorHolder holder;
    ASSERT_EQ(fdcInitErrs(&holder, fdcTableRows(fdcCreateFDErrs), fdcCreateFDErrs), fdcSuccess);
    fdcSignal(&holder, 2790, "plant.boot");
    fdcErr(&holder, 2791, nullptr);
    ASSERT_EQ(errors.numbers(), (std::vector<uint32_t>{2790, 2872}));
    EXPECT_EQ(errors.entries()[0].text,
              "DC: Unable to create the Federated Database \"plant.boot\". A Federated Database "
              "File already exists.");
    EXPECT_EQ(errors.entries()[1].text, "DC: Internal Error: unknown error code 2791.");
}

// Name-service results: 0 and 7 succeed silently; the others map to their
// messages, naming host:path when both are given.
TEST_F(AdminFrame, NameServiceResultsMapToTheirMessages) {
    struct Case {
        int result;
        const char *host, *path;
        uint32_t number;
        const char *text;
    } cases[] = {
        {0, nullptr, nullptr, 0, nullptr},
        {7, "h", "/p", 0, nullptr},
        {1, nullptr, nullptr, 2940, "NS: Missing required FD Name parameter."},
        {8, nullptr, "/p", 2946, "NS: The named Federated Database already exists."},
        {11, "h", "/d/plant.boot", 2950,
         "NS: Unable to read from the Name Service. Check the access rights on file "
         "\"h:/d/plant.boot\"."},
        {12, nullptr, "/d/plant.boot", 2951,
         "NS: Unable to write to the Name Service. Check the access rights on file "
         "\"/d/plant.boot\"."},
        {13, nullptr, nullptr, 2952, "NS: Invalid access mode for Boot File provided."},
        {14, nullptr, nullptr, 2949, "NS: A Name Service Manager error occurred."},
        {-1, nullptr, nullptr, 2949, "NS: A Name Service Manager error occurred."},
    };
    for (const Case &c : cases) {
        fvtest::ErrorRecorder errors;
        const int result = c.result % 2 ? fdcNsToDcErr(c.result, c.host, c.path)
                                        : OnsToDcErr(c.result, c.host, c.path);
        if (c.number == 0) {
            EXPECT_EQ(result, fdcSuccess) << c.result;
            EXPECT_TRUE(errors.entries().empty());
            continue;
        }
        EXPECT_EQ(result, fdcFailure) << c.result;
        ASSERT_EQ(errors.entries().size(), 1u) << c.result;
        EXPECT_EQ(errors.entries()[0].number, c.number);
        EXPECT_EQ(errors.entries()[0].text, c.text);
    }
}

std::string printedMessages;
void keepMessage(const char *text) { printedMessages += std::string(text) + "\n"; }

// Between fdcShutUp and fdcComplain a message reaches nobody; afterwards
// the handler in force before prints again.
TEST_F(AdminFrame, ShutUpSilencesMessagesUntilComplain) {
    fehSessionData *b = fehSessionDataGetFunction();
    ASSERT_NE(b, nullptr);
    const fvMsgHandler before = b->msgHandler;
    b->msgHandler = keepMessage;
    printedMessages.clear();
    fdcShutUp();
    EXPECT_EQ(b->msgHandler, fdcSilentMsgHandler);
    fdcSignalError(fdcKindError, nullptr);
    EXPECT_EQ(printedMessages, "");
    fdcComplain();
    EXPECT_EQ(b->msgHandler, keepMessage);
    fdcSignalError(fdcKindError, nullptr);
    EXPECT_NE(printedMessages.find("tool : An error has occurred."), std::string::npos);
    fdcComplain();  // nothing saved any more: no change
    EXPECT_EQ(b->msgHandler, keepMessage);
    b->msgHandler = before;
}

// File names: the directory's own separator; a result that does not fit
// 1024 bytes is refused and nothing is written.
TEST(AdminFileNames, MakeFileNameUsesTheDirectorysStyle) {
    struct Case {
        const char *directory, *name;
        int style;
        const char *out;
    } cases[] = {
        {"C:\\d", "f", fdcDosFile, "C:\\d\\f"},
        {"c:", "f", fdcDosFile, "c:\\f"},
        {"d1\\d2", "f", fdcDosFile, "d1\\d2\\f"},
        {"d1/d2", "f", fdcUnixFile, "d1/d2/f"},
        {"C:/d", "f", fdcUnixFile, "C:/d/f"},
        {"[d]", "f", fdcVmsFile, "[d]f"},
        {"d", "f", fdcUnixFile, "d/f"},
        {"1:", "f", fdcUnixFile, "1:/f"},
    };
    for (const Case &c : cases) {
        char out[fdcFileNameSize];
        EXPECT_EQ(fdcFileIs(c.directory), c.style) << c.directory;
        EXPECT_EQ(fdcMakeFileName(c.directory, c.name, out), out);
        EXPECT_STREQ(out, c.out);
    }
    const std::string longDir(1100, 'd'), edge(1022, 'e');
    char out[fdcFileNameSize];
    memset(out, 'x', sizeof out);
    EXPECT_EQ(fdcMakeFileName(longDir.c_str(), "f", out), nullptr);
    for (char ch : out) ASSERT_EQ(ch, 'x');
    // 1022 + "/" + "f" is 1024 characters: one more than the buffer holds.
    EXPECT_EQ(fdcMakeFileName(edge.c_str(), "f", out), nullptr);
    EXPECT_EQ(fdcMakeFileName(edge.c_str(), "", out), out);
    EXPECT_EQ(strlen(out), 1023u);
}

// Wrapping: a short text after a blank, a long one on its own line; the
// second stream gets the text as a line.
TEST(AdminFileNames, WrapPutsLongTextsOnALineOfTheirOwn) {
    const std::string shortText(52, 's'), longText(53, 'l');
    fvtest::TempDir dir;
    FILE *first = fopen(dir.file("1").c_str(), "w+");
    FILE *second = fopen(dir.file("2").c_str(), "w+");
    fdcWrap(shortText.c_str(), first, second);
    fdcWrap(longText.c_str(), first, nullptr);
    fdcWrap(longText.c_str(), nullptr, second);
    auto read = [](FILE *f) {
        rewind(f);
        std::string text;
        for (int ch; (ch = fgetc(f)) != EOF;) text += char(ch);
        fclose(f);
        return text;
    };
    EXPECT_EQ(read(first), " " + shortText + "\n\n" + longText + "\n");
    EXPECT_EQ(read(second), shortText + "\n" + longText + "\n");
}

}  // namespace
