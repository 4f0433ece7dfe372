// The servers' error output: catalog texts formatted once, the system's
// error text, and the default hook.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "dataserver/diz_error.h"
#include "fvtest.h"
#include "platform/feh.h"

namespace {

// Checks the exact text that Signal_Error passes to the hook in flsSyslogFunction. The fixture
// points that global at recordingHook, which formats its arguments and appends a Report to
// gReports, so a test signals errors and then reads the reports back in order. The last test
// reinstates the default hook and examines a child process's output streams instead.
struct Report {
    int priority;
    std::string format;
    std::string text;
};
std::vector<Report> gReports;

int recordingHook(int priority, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    // A longer message is cut to 2047 characters and the terminator, so expected texts must stay
    // below that.
    char text[2048];
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    gReports.push_back({priority, format, text});
    return 0;
}

class ErrorOutput : public ::testing::Test {
protected:
    void SetUp() override {
        fehProcessInit();
        gReports.clear();
        flsSyslogFunction = recordingHook;
    }
    void TearDown() override { flsSyslogFunction = flsDefaultSyslog; }
};

TEST_F(ErrorOutput, ASystemCallFailureNamesTheCallAndTheSystemsText) {
    // The numbers are Linux errno values; 99999 is none, so it gets the fallback text.
    struct Case {
        const char *what;
        int error;
        const char *expected;
    } cases[] = {
        {"open", 2, "Error returned by open - No such file or directory.\n"},
        {"bind", 98, "Error returned by bind - Address already in use.\n"},
        {"close", 99999, "Error returned by close - unknown errno value.\n"},
        // A directive inside a finished text is printed as it stands.
        {"100%s %n", 13, "Error returned by 100%s %n - Permission denied.\n"},
    };
    for (const Case &c : cases) {
        gReports.clear();
        Signal_Error(c.what, c.error);
        ASSERT_EQ(gReports.size(), 1u) << c.what;
        EXPECT_EQ(gReports[0].priority, 3);
        // Were the finished text itself the format, the %s and %n in the last case would make
        // vsnprintf fetch arguments nobody passed.
        EXPECT_EQ(gReports[0].format, "%s") << "the hook must not format the text again";
        EXPECT_EQ(gReports[0].text, c.expected);
    }
}

TEST_F(ErrorOutput, NumberedMessagesWithAndWithoutTheSystemsText) {
    Signal_Error(dizMsgUnknownRequest, DIZ_TEXT_UNKNOWN_REQUEST);
    // Without a further argument the directives stay in the text; with 13, the next call's %s
    // becomes that errno's text.
    Signal_Error(11101, "nothing to fill: %s %d");
    Signal_Error(11102, "cannot reach it: %s", 13);
    ASSERT_EQ(gReports.size(), 3u);
    EXPECT_EQ(gReports[0].text, "Received request of unknown type.\n");
    EXPECT_EQ(gReports[1].text, "nothing to fill: %s %d");
    EXPECT_EQ(gReports[2].text, "cannot reach it: Permission denied");
}

TEST_F(ErrorOutput, TheDefaultHookWritesErrorsToStandardErrorAndDropsTheRest) {
    flsSyslogFunction = flsDefaultSyslog;
    fvtest::ChildResult r = fvtest::runInChild([] {
        // Exit status 3 or 4 tells which call returned nonzero.
        if (flsDefaultSyslog(4, "%s", "a notice\n") != 0) _exit(3);
        if (flsDefaultSyslog(6, "%s", "information\n") != 0) _exit(4);
        Signal_Error("open", 2);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.err, "Error returned by open - No such file or directory.\n");
    EXPECT_EQ(r.out, "");
}

}  // namespace
