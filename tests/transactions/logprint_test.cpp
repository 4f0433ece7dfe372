// Journal printing: whole journals as text, the journal without records,
// the journal whose last record is cut short, and the printer's forms.
#include "journal_support.h"
#include "transactions/fsm_logprint.h"

using jtest::JournalSession;
using ::testing::ElementsAre;

namespace {

const char *const kInfo =
    "INFO: arch=23 version=20 flags=0 fd=3 primary_lfd=1 tranId=77\n"
    "    pid=4242 uid=1000 transHost=host1 log_lfd=1 timestamp=1 src=Original\n";
const char *const kBeot = "fsmLog id=1 TranId=77 length=0 offset=11 type=5\nBEOT\n";
const size_t kLinkStart = 73;  // after the label, INFO (48 bytes) and BEOT (14)
const char *const kLinkHeader = "fsmLog id=1 TranId=77 length=16 offset=59 type=10\n";
const char *const kLink = "LINK ppage = 1, next = 2, npage = 3, prev = 4\n";

class Printing : public JournalSession {
protected:
    // INFO, BEOT and LINK in dir/j1.
    void journal() {
        begin(primary(1, "j1"));
        append(FSM_LOG_BEOT);
        fsmLogRecord r{};
        r.link = {1, 2, 3, 4};
        append(FSM_LOG_LINK, r);
    }
    int dump(std::string *text) {
        jtest::StdoutCapture out;
        int rc = fsmLogDumpFile("", path("j1").c_str());
        *text = out.text();
        return rc;
    }
};

TEST_F(Printing, JournalPrintsEveryRecordAndSwitchesTheTraceOn) {
    journal();
    EXPECT_EQ(ws->logPrintMode, 0);
    std::string text;
    EXPECT_EQ(dump(&text), fsmLogEndOfJournal);
    EXPECT_EQ(text, std::string(kInfo) + kBeot + kLinkHeader + kLink);
    EXPECT_EQ(ws->logPrintMode, 1);
    EXPECT_TRUE(numbers().empty());
}

TEST_F(Printing, LabelOnlyFileReportsTheMissingHeaderAndSucceeds) {
    jtest::writeFile(path("j1"), {23, 20, 1, 0, 0, 0, 1, 0, 0, 0, 3});
    std::string text;
    EXPECT_EQ(dump(&text), fsmOK);
    EXPECT_EQ(text, "EOF encountered while reading journal header\n");
    EXPECT_TRUE(numbers().empty());
}

TEST_F(Printing, TruncatedLastRecordIsReportedAfterTheCompleteOnes) {
    journal();
    std::vector<uint8_t> bytes = jtest::fileBytes(path("j1"));
    bytes.resize(bytes.size() - 3);  // inside LINK's payload
    jtest::writeFile(path("j1"), bytes);
    std::string text;
    EXPECT_EQ(dump(&text), fsmLogEndOfJournal);
    EXPECT_EQ(text, std::string(kInfo) + kBeot + kLinkHeader + "Incomplete last record ignored\n");

    bytes.resize(kLinkStart + 6);  // inside LINK's header
    jtest::writeFile(path("j1"), bytes);
    EXPECT_EQ(dump(&text), fsmLogEndOfJournal);
    EXPECT_EQ(text, std::string(kInfo) + kBeot + "Incomplete last record ignored\n");
    EXPECT_TRUE(numbers().empty());
}

TEST_F(Printing, UnknownKindEndsThePrintingWithAnError) {
    journal();
    std::vector<uint8_t> bytes = jtest::fileBytes(path("j1"));
    bytes[kLinkStart + fsmLogHeaderTypeOffset] = 107;
    jtest::writeFile(path("j1"), bytes);
    std::string text;
    EXPECT_EQ(dump(&text), 0);
    EXPECT_EQ(text, std::string(kInfo) + kBeot +
                        "fsmLog id=1 TranId=77 length=16 offset=59 type=107\n"
                        "print_next_log_entry: unknown log type 107\n"
                        "Some sort of error during printing\n");
}

TEST_F(Printing, MissingFileCannotBeReopened) {
    std::string text;
    EXPECT_EQ(dump(&text), 0);
    EXPECT_EQ(text, "");
    EXPECT_THAT(numbers(), ElementsAre(4334u));
}

TEST_F(Printing, ContainerRecordOfTheRecoveryListPrintsReduced) {
    fsmLogRecord r{};
    r.oc = {1, 2, 4, 3, 0x10, 5, const_cast<char *>("cont"), {0, nullptr, 0, nullptr}};
    jtest::StdoutCapture out;
    EXPECT_EQ(print_log_entry(FSM_LOG_DELOC, &r, 1), fsmOK);
    r.oc.name = nullptr;
    EXPECT_EQ(print_log_entry(FSM_LOG_ADDOC, &r, 1), fsmOK);
    EXPECT_EQ(print_log_entry(FSM_LOG_INFO, &r, 0), 0);
    EXPECT_EQ(out.text(),
              "DELOC:\n    logical 1:2, physical 3:4, flags = 0x10, name = cont\n"
              "ADDOC:\n    logical 1:2, physical 3:4, flags = 0x10, name = <NIL>\n"
              "print_log_entry: unknown log type 1\n");
}

TEST_F(Printing, ShortHeaderFormAndSourceNames) {
    fsmLog header{77, 59, 16, 1, FSM_LOG_LINK};
    jtest::StdoutCapture out;
    fsmShowLog(&header);
    EXPECT_EQ(out.text(), "fsmLog TranId=77 offset=59 length=16 type=10\n");
    EXPECT_STREQ(log_src_as_string(0), "Unknown");
    EXPECT_STREQ(log_src_as_string(1), "Recreated");
    EXPECT_STREQ(log_src_as_string(2), "Updated");
    EXPECT_STREQ(log_src_as_string(3), "Original");
    EXPECT_STREQ(log_src_as_string(4), "<Bad Src value>");
    EXPECT_STREQ(fsmTransMach(23), "Linux");
    EXPECT_STREQ(fsmTransMach(26), "Unknown machine type");
}

}  // namespace
