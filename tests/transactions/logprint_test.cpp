// Journal printing: whole journals as text, with the generation and each
// record's check (none in version 20), the journal without records, the
// journal whose last record is cut short or fails its check, and the
// printer's forms. The journals are laid down from the format, with a
// fixed generation.
#include <cstdio>

#include "journal_format.h"
#include "journal_support.h"
#include "transactions/fsm_logprint.h"

using jtest::JournalSession;
using ::testing::ElementsAre;

namespace {

namespace jfmt = fvtest::jfmt;

// The fixture writes this value into the label and the failing-check test passes it to recordCheck
// again, so both must use the same constant or the recomputed check would differ from the printed
// one.
constexpr uint32_t kGeneration = 0x5EED0001;

// The padded form takes ten characters and a NUL, which fits the 16 bytes. The padding matters
// because texts are compared exactly: 5 has to become 0x00000005.
std::string hex(uint32_t v) {
    char text[16];
    snprintf(text, sizeof text, "0x%08x", v);
    return text;
}

// Label, INFO, BEOT and LINK of transaction 77 in the given version, and
// the text the printer gives for each.
struct Fixture {
    std::vector<uint8_t> bytes;
    // Start offsets in bytes. In version 21 the label takes 19 bytes and INFO 14 of header, 34 of
    // payload and 4 of check, so info is 19 and beot 71. In version 20, with an 11-byte label and
    // no checks, they are 11 and 59.
    size_t info = 0, beot = 0, link = 0;

    // The label has to be laid down before useOf can read it. The records follow in file order
    // because each names the start of the one before it: BEOT gets info, LINK gets beot, and INFO
    // gets 0.
    explicit Fixture(int version) {
        bytes = jfmt::label(version, 1, 1, fsmLogSrcOriginal, kGeneration);
        const jfmt::Use use = jfmt::useOf(bytes);
        std::vector<uint8_t> payload;
        for (uint32_t w : {0u, 77u, 4242u, 1000u, 3u, 1u}) jfmt::put32(payload, payload.size(), w);
        // The count covers the five letters of host1 and the NUL pushed after them.
        jfmt::put32(payload, payload.size(), 6);
        for (char ch : std::string("host1")) payload.push_back(uint8_t(ch));
        payload.push_back(0);
        info = jfmt::appendRecord(bytes, use, 77, 0, 0, FSM_LOG_INFO, payload);
        beot = jfmt::appendRecord(bytes, use, 77, int32_t(info), 1, FSM_LOG_BEOT, {});
        std::vector<uint8_t> words;
        for (uint32_t w : {1u, 2u, 3u, 4u}) jfmt::put32(words, words.size(), w);
        link = jfmt::appendRecord(bytes, use, 77, int32_t(beot), 1, FSM_LOG_LINK, words);
    }
    bool checked() const { return bytes[fsmLogLabelVersionOffset] != 20; }
    // The check stored after the record at start (as it was laid down).
    uint32_t checkOf(size_t start) const {
        const uint32_t length = jfmt::get32(bytes, start + fsmLogHeaderLengthOffset);
        return jfmt::get32(bytes, start + fsmLogHeaderSize + length);
    }
    // The numbers repeat the constructor's payload words and label arguments, so a change there
    // must be made here too. The generation is printed in decimal, unlike the checks: 0x5EED0001
    // appears as 1592590337.
    std::string infoText() const {
        std::string t =
            "INFO: arch=23 version=" + std::to_string(bytes[fsmLogLabelVersionOffset]) +
            " flags=0 fd=3 primary_lfd=1 tranId=77\n"
            "    pid=4242 uid=1000 transHost=host1 log_lfd=1 timestamp=1 src=Original\n";
        if (!checked()) return t + "    no generation: the records of version 20 carry no check\n";
        return t + "    generation=" + std::to_string(kGeneration) +
               " label check=" + hex(jfmt::get32(bytes, fsmLogLabelCheckOffset)) +
               " verified, INFO check=" + hex(checkOf(info)) + " verified\n";
    }
    // The header line of the record at start, with the check as given.
    std::string headerLine(size_t start, int type, const std::string &check) const {
        return "fsmLog id=1 TranId=77 length=" +
               std::to_string(jfmt::get32(bytes, start + fsmLogHeaderLengthOffset)) +
               " offset=" + std::to_string(jfmt::get32(bytes, start + fsmLogHeaderOffsetOffset)) +
               " type=" + std::to_string(type) + check + "\n";
    }
    // Empty for version 20, so the header line then ends right after the type.
    std::string verified(size_t start) const {
        return checked() ? " check=" + hex(checkOf(start)) + " verified" : "";
    }
    std::string beotText() const {
        return headerLine(beot, FSM_LOG_BEOT, verified(beot)) + "BEOT\n";
    }
    std::string linkText() const {
        return headerLine(link, FSM_LOG_LINK, verified(link)) +
               "LINK ppage = 1, next = 2, npage = 3, prev = 4\n";
    }
};

class Printing : public JournalSession {
protected:
    // The text is fetched while the capture is still alive. The return code is handed on because
    // the tests tell a journal read to its end (fsmLogEndOfJournal) from one without records
    // (fsmOK) and from a failure (0).
    int dump(std::string *text) {
        jtest::StdoutCapture out;
        int rc = fsmLogDumpFile("", path("j1").c_str());
        *text = out.text();
        return rc;
    }
};

// Both versions print every record; version 21 with the generation, the
// label's check and each record's.
TEST_F(Printing, JournalPrintsEveryRecordWithItsCheckAndSwitchesTheTraceOn) {
    for (int version : {21, 20}) {
        SCOPED_TRACE(version);
        const Fixture f(version);
        jtest::writeFile(path("j1"), f.bytes);
        // Set back in each round, since the dump before leaves it at 1 and the check below would
        // then prove nothing about this one.
        ws->logPrintMode = 0;
        std::string text;
        EXPECT_EQ(dump(&text), fsmLogEndOfJournal);
        EXPECT_EQ(text, f.infoText() + f.beotText() + f.linkText());
        EXPECT_EQ(ws->logPrintMode, 1);
    }
    EXPECT_TRUE(numbers().empty());
}

TEST_F(Printing, LabelOnlyFileReportsTheMissingHeaderAndSucceeds) {
    for (int version : {21, 20}) {
        SCOPED_TRACE(version);
        jtest::writeFile(path("j1"), jfmt::label(version, 1, 1, fsmLogSrcOriginal, kGeneration));
        std::string text;
        EXPECT_EQ(dump(&text), fsmOK);
        EXPECT_EQ(text, "EOF encountered while reading journal header\n");
    }
    EXPECT_TRUE(numbers().empty());
}

TEST_F(Printing, TruncatedLastRecordIsReportedAfterTheCompleteOnes) {
    const Fixture f(21);
    std::vector<uint8_t> bytes = f.bytes;
    bytes.resize(bytes.size() - 3);  // inside LINK's check
    jtest::writeFile(path("j1"), bytes);
    std::string text;
    EXPECT_EQ(dump(&text), fsmLogEndOfJournal);
    // LINK's header is whole, so its line is still printed, but with no check, as one of the
    // check's four bytes is all that remains.
    EXPECT_EQ(text, f.infoText() + f.beotText() + f.headerLine(f.link, FSM_LOG_LINK, "") +
                        "Incomplete last record ignored\n");

    // With 6 of the 14 header bytes left there is no header line at all, just the closing message.
    bytes.resize(f.link + 6);  // inside LINK's header
    jtest::writeFile(path("j1"), bytes);
    EXPECT_EQ(dump(&text), fsmLogEndOfJournal);
    EXPECT_EQ(text, f.infoText() + f.beotText() + "Incomplete last record ignored\n");
    EXPECT_TRUE(numbers().empty());
}

// A record whose last sector was lost (its payload's end zeroed, the
// file's length kept) shows its check failing and ends the journal; so
// does an INFO record that fails, before any record.
TEST_F(Printing, RecordFailingItsCheckIsShownAndEndsTheJournal) {
    const Fixture f(21);
    std::vector<uint8_t> bytes = f.bytes;
    // The payload's last word is LINK's prev, 4, so zeroing it changes a single byte. The stored
    // check lies behind payloadEnd and stays as it was.
    const size_t payloadEnd = f.link + fsmLogHeaderSize + fsmLogLinkSize;
    std::fill(bytes.begin() + long(payloadEnd) - 4, bytes.begin() + long(payloadEnd), 0);
    jtest::writeFile(path("j1"), bytes);
    const uint32_t computed = jfmt::recordCheck(kGeneration, &bytes[f.link], payloadEnd - f.link);
    std::string text;
    EXPECT_EQ(dump(&text), fsmLogEndOfJournal);
    EXPECT_EQ(text, f.infoText() + f.beotText() +
                        f.headerLine(f.link, FSM_LOG_LINK,
                                     " check=" + hex(f.checkOf(f.link)) + " FAILED (computed " +
                                         hex(computed) + ")") +
                        "Record fails its check: the journal ends there\n");

    // Starting again from the intact bytes leaves the flipped flag bit as the one fault. BEOT and
    // LINK are sound, yet neither is printed, and the result is fsmOK as for a file holding just a
    // label.
    bytes = f.bytes;
    bytes[f.info + fsmLogHeaderSize] ^= 0x40;  // INFO's flags
    jtest::writeFile(path("j1"), bytes);
    // The length stops short of INFO's own check, the last 4 bytes before BEOT: 71 - 4 - 19 = 48,
    // which is 14 of header and 34 of payload.
    const uint32_t infoComputed = jfmt::recordCheck(kGeneration, &bytes[f.info],
                                                    f.beot - 4 - f.info);
    EXPECT_EQ(dump(&text), fsmOK);
    EXPECT_EQ(text, "INFO record check=" + hex(f.checkOf(f.info)) + " FAILED (computed " +
                        hex(infoComputed) +
                        ")\n"
                        "EOF encountered while reading journal header\n");
    EXPECT_TRUE(numbers().empty());
}

TEST_F(Printing, UnknownKindEndsThePrintingWithAnError) {
    // Version 20: a kind changed by hand still reads (no check to fail).
    const Fixture f(20);
    std::vector<uint8_t> bytes = f.bytes;
    bytes[f.link + fsmLogHeaderTypeOffset] = 107;
    jtest::writeFile(path("j1"), bytes);
    std::string text;
    // The header line comes out before the kind is refused, and the result is 0 rather than the
    // end of the journal.
    EXPECT_EQ(dump(&text), 0);
    EXPECT_EQ(text, f.infoText() + f.beotText() + f.headerLine(f.link, 107, "") +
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
    // The third value is the physical container and the fourth the physical database, so 4, 3
    // prints as 3:4. Root page 5 does not appear in the reduced form.
    r.oc = {1, 2, 4, 3, 0x10, 5, const_cast<char *>("cont"), {0, nullptr, 0, nullptr}};
    jtest::StdoutCapture out;
    // The last argument, 1, selects the reduced form; with 0 the root page and the replicas are
    // printed as well.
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
    // The id, 1, is the one member that the short form leaves out.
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
