// Debugging aids on hand-built pages and records: the trace and its ring,
// the header of the trace file, page and container verification with their
// reports, the dumps and one-line prints against texts written from their
// formats.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "fvtest.h"
#include "slot_page.h"
#include "storage/base/fsm_debug.h"
#include "storage/format/fsm_filerec.h"
#include "storage/pages/fsm_shadow.h"
#include "storage/pages/fsm_verify.h"
#include "transactions/fsm_tran.h"
#include "captured_output.h"

using slotpage::Body;
using slotpage::SlotPage;

namespace {

using fvtest::MemStream;

// Sends the trace to a memory stream for its lifetime.
class TraceCapture : public MemStream {
public:
    // The base MemStream is built before this runs, so file() is already open when it is handed to
    // the trace; the swap returns the file that was in use.
    TraceCapture() : previous_(fsmDebugSwapTraceFile(file())) {}
    // Runs before the base class closes the stream, so the trace no longer points at it by then.
    ~TraceCapture() { fsmDebugSwapTraceFile(previous_); }

private:
    // Each capture remembers the file it displaced, so nested captures unwind correctly when
    // destroyed in reverse order.
    FILE *previous_;
};

// A file that cannot be opened reads as an empty string, so a missing trace shows up as a failed
// text comparison, not as an error here.
std::string readAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bare digits without a prefix; the expected texts supply the "0X" themselves. Goes through
// unsigned long, so it shows the whole address where long is as wide as a pointer.
std::string hex(const void *p) {
    char text[32];
    snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
    return text;
}
// The page and buffer dumps print addresses in decimal, the one-line prints in hexadecimal; hence
// this twin of hex.
std::string dec(const void *p) {
    char text[32];
    snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
    return text;
}

// Debug options, ring and checker as at process start, around each test.
class DebugState : public fvtest::TempDirTest {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    // Runs before and after each test because options, ring and checker are process-wide. The ring
    // variable is unset just for the length of this function, and the options are cleared before
    // fsmDebugInit because that call reads both.
    static void reset() {
        fvtest::ScopedEnv noRing("FV_DEBUG_RING_BUFFER_SIZE", nullptr);
        fvsmDebugOpt = 0;
        fsmDebugInit(nullptr, nullptr);
        fsmDebugSwapTraceFile(nullptr);
    }
};

// ---- Trace ---------------------------------------------------------------------------

TEST_F(DebugState, RingSizeComesFromTheSetting) {
    // Unset means no ring (0). A value that is set but is not a positive whole number, such as
    // "0", "-4", "many" or "12x" with its trailing letter, gives 10000. Leading blanks are
    // accepted: " 64" gives 64.
    const struct {
        const char *value;
        int ring;
    } cases[] = {{nullptr, 0},  {"0", 10000}, {"many", 10000}, {"12x", 10000},
                 {"-4", 10000}, {"20", 20},   {" 64", 64}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "unset");
        // Scoped to one round of the loop, and set before fsmDebugInit, which is where the size is
        // read.
        fvtest::ScopedEnv ring("FV_DEBUG_RING_BUFFER_SIZE", c.value);
        fsmDebugInit(nullptr, nullptr);
        EXPECT_EQ(fsmDebugRingSize(), c.ring);
    }
}

TEST_F(DebugState, HeaderNamesTheOptionsSet) {
    // Each option name brings its own leading space, and the trace heading already ends in one: no
    // trace option leaves "Trace options: " with a trailing blank, while the first name follows
    // two blanks. The ten bits of 0x06FF give ten names, four to verify and six to trace.
    const struct {
        unsigned options;
        const char *header;
    } cases[] = {
        {0, "Verification options:\nTrace options: \n"},
        {fsmDebugOptVerifyPage | fsmDebugOptVerifyContainer | fsmDebugOptTracePage |
             fsmDebugOptTraceAllocFile | fsmDebugOptTraceAllocOc,
         "Verification options: Page Container\nTrace options:  Page Allocate File Allocate Oc\n"},
        {0x06FF,
         "Verification options: Object Page Container Database\n"
         "Trace options:  Object Page Container Database Allocate File Allocate Oc\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options);
        // Must precede fsmDebugInit, which writes the header from the options as they stand at
        // that moment.
        fvsmDebugOpt = uint16_t(c.options);
        const std::string path = dir.file("trace");
        fsmDebugInit(path.c_str(), nullptr);
        // The trace is still open here, so the header must have reached the file without a flush
        // by the test. The path is the same for every case, so text kept from an earlier round
        // would also fail the comparison.
        EXPECT_EQ(readAll(path), c.header);
        EXPECT_NE(fsmDebugTraceFile(), stderr);
    }
}

TEST_F(DebugState, AFileThatCannotBeOpenedLeavesTheTraceOnStandardError) {
    const std::string path = dir.file("trace");
    fsmDebugInit(path.c_str(), nullptr);
    ASSERT_NE(fsmDebugTraceFile(), stderr);
    // The second start fails to open its file. The trace must then fall back to standard error and
    // not go on writing to the file of the first start.
    fsmDebugInit(dir.file("no/such/dir/trace").c_str(), nullptr);
    EXPECT_EQ(fsmDebugTraceFile(), stderr);
    fsmDebugTraceEvent("stays", "away");
    // Just the header of the first start: the event above did not land in the old file.
    EXPECT_EQ(readAll(path), "Verification options:\nTrace options: \n");
}

TEST_F(DebugState, RingOf20KeepsTheLast20EventsOverwrittenInPlace) {
    {
        // Events before this test move the process-wide count: bring it to
        // a multiple of the ring, off the file.
        TraceCapture elsewhere;
        while (fsmDebugEventCount() % 20 != 0) fsmDebugTraceEvent("before", "x");
    }
    // A multiple of 20, so event base + 1 takes the first place of the ring. The expected order
    // below depends on this alignment.
    const int base = fsmDebugEventCount();
    fvtest::ScopedEnv ring("FV_DEBUG_RING_BUFFER_SIZE", "20");
    const std::string path = dir.file("trace");
    fsmDebugInit(path.c_str(), nullptr);
    for (int i = 1; i <= 45; ++i) fsmDebugTraceEvent("ring", "event %03d", i);
    // The file is read through a second stream, so events still buffered in the trace's own stream
    // have to be written out first.
    fflush(fsmDebugTraceFile());

    // The three-digit event number and the number padded to four digits keep the lines equally
    // long while the count stays below 10000. Overwriting in place needs that here: a shorter line
    // would leave the tail of the old one in the file.
    auto line = [base](int i) {
        char text[64];
        snprintf(text, sizeof text, "%.4d ring           : event %03d\n", base + i, i);
        return std::string(text);
    };
    std::string expected = "Verification options:\nTrace options: \n";
    // Events 1 to 20 fill the ring, 21 to 40 replace them, and 41 to 45 replace 21 to 25. Read
    // from the top, the file therefore holds 41 to 45 and then 26 to 40.
    for (int i = 41; i <= 45; ++i) expected += line(i);
    for (int i = 26; i <= 40; ++i) expected += line(i);
    EXPECT_EQ(readAll(path), expected);
}

TEST_F(DebugState, SwitchesSetTheOptionsAndTheTraceFile) {
    const std::string path = dir.file("switched");
    fvtest::ScopedEnv page("FV_DEBUG_TRACE_PAGE", "1");
    // A switch set to the empty string still counts as on: the test expects the verify-object
    // option among those set.
    fvtest::ScopedEnv object("FV_DEBUG_VERIFY_OBJECT", "");
    fvtest::ScopedEnv alloc("FV_DEBUG_TRACE_ALLOC_OC", "yes");
    fvtest::ScopedEnv file("FV_DEBUG_FILE", path.c_str());
    // Captures nothing, so it converts to the plain function pointer that fsmObjChecker is; the
    // comparison below relies on that.
    auto checker = [](const void *, uint32_t, int, int, uint32_t *, size_t *,
                      const char **) -> const char * { return nullptr; };
    fsmDebugInitFromSwitches(checker);
    // An exact comparison, so an option whose switch is not set must stay off.
    EXPECT_EQ(fvsmDebugOpt,
              fsmDebugOptTracePage | fsmDebugOptVerifyObject | fsmDebugOptTraceAllocOc);
    EXPECT_EQ(fsmDebugChecker(), static_cast<fsmObjChecker>(checker));
    EXPECT_EQ(readAll(path), "Verification options: Object\nTrace options:  Page Allocate Oc\n");
}

// ---- One-line prints and byte dumps -------------------------------------------------

TEST(DebugPrints, ByteDumpAndComparison) {
    // Byte values 0 to 9 print as digits and letters as themselves; everything else here becomes a
    // dot. That includes the character '5', whose byte value is neither a small number nor a
    // letter, so "! ", 0xFF and '5' give the four dots in a row.
    const unsigned char bytes[] = {0, 1, 9, 10, 'A', 'z', '!', ' ', 0xFF, '5', 'q', '\n'};
    testing::internal::CaptureStdout();
    fsmDump("title", bytes, int(sizeof bytes));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "**** Dump 12 bytes title from " + hex(bytes) + " \n019.Az....q.\n");

    // The result is the difference of the first unequal bytes within the length, taken as signed
    // characters: 0x80 counts as -128, so against 1 it gives -129. With length 2, "abc" and "abd"
    // are equal.
    const struct {
        const char *a, *b;
        int length, result;
    } cases[] = {{"abc", "abd", 3, 'c' - 'd'}, {"abc", "abd", 2, 0}, {"\x80", "\x01", 1, -128 - 1}};
    for (const auto &c : cases) EXPECT_EQ(fsmnCmp(c.a, c.b, c.length), c.result) << c.a;
}

TEST(DebugPrints, RecordsPrintTheirFields) {
    fsmSlot slot{0x51, 0x80, 120, 33};
    // The entries lie directly behind the fixed part of the map, so one block holds both; 16
    // matches mapSize below.
    fsmVmap *map = static_cast<fsmVmap *>(calloc(1, sizeof(fsmVmap) + 16 * sizeof(uint32_t)));
    map->vNum = 4;
    map->lPages = 11;
    map->mapSize = 16;
    map->hint = 2;
    // The two top bits are flags, not part of the page number. The print must mask them off,
    // showing 101 to 111 and not the raw words. Entry 0 stays zero and is printed too.
    for (uint32_t l = 1; l <= 11; ++l) map->entries[l] = (100 + l) | 0xC0000000u;
    ocDisk record{};
    // A different first number in each pair makes a skipped or reordered pair visible in the
    // output.
    for (int i = 0; i < ocDiskInlineRegions; ++i) record.freeMap[i] = {uint32_t(i), 1};
    record.extent[0] = {40, 2};
    record.extent[1] = {10, 40};

    testing::internal::CaptureStdout();
    // Each word packs two 16-bit halves, the low one first in the print: 5 and 2 are database and
    // container, 7 and 3 page and slot.
    fsmShowOID(5u | (2u << 16), 7u | (3u << 16));
    fsmShowSlot(&slot);
    fsmShowVmap("cur", map);
    fsmShowFp("oc", &record);
    const std::string out = testing::internal::GetCapturedStdout();
    free(map);

    std::string fp = "FP map oc  $$$$\n";
    // The free-page map prints its first 20 pairs and the extent map its first five, unused ones
    // included, whatever the counts in their head pairs say.
    for (int i = 0; i < 20; ++i) {
        char e[32];
        snprintf(e, sizeof e, "  %3d %3d,", i, 1);
        fp += e;
    }
    fp += "\n   40   2,   10  40,    0   0,    0   0,    0   0,\n";
    EXPECT_EQ(out,
              "SHOW OID: DB=5 OC=2 PN=7 SN=3 **\n"
              "fsmSlot: flag=0X51 type=128 offset=120 length=33\n"
              "fsmVmap: cur: vNum=4 lPages=11 mapSize=16 hint=2\n"
              "    0  101  102  103  104  105  106  107  108  109\n"
              "  110  111  **\n" +
                  fp);
}

// ---- Pages ------------------------------------------------------------------------------

class PageChecks : public SlotPage {
protected:
    void SetUp() override {
        SlotPage::SetUp();
        fvsmDebugOpt = 0;
        fsmDebugInit(nullptr, nullptr);
    }
    // Starting the trace again without a checker drops the one a test may have registered, so it
    // cannot be called from a later test.
    void TearDown() override {
        fsmDebugInit(nullptr, nullptr);
        SlotPage::TearDown();
    }
    // The page verification's verdict and what it wrote to the trace.
    std::pair<fsmResult, std::string> verify() {
        // Captures the trace for this one call; the text is copied into the result before the
        // capture ends.
        TraceCapture trace;
        fsmResult rc = fsmDebugVerifyPage(&bc_, mem_);
        return {rc, trace.text()};
    }
    std::string pageDump() {
        MemStream out;
        fsmDebugDumpPage(out.file(), &bc_, mem_, fsmDumpPageLevelAll);
        return out.text();
    }
    // The slot directory grows down from the end of the page, six bytes to a slot: flag, type,
    // then offset and length of two bytes each. Slot 1 of an 8192-byte page starts at 8186, so its
    // offset lies at 8188.
    void setSlotOffset(unsigned s, unsigned offset) { put16(kPs - 6 * s + 2, offset); }
    void setSlotType(unsigned s, uint8_t type) { mem_[kPs - 6 * s + 1] = type; }
};

TEST_F(PageChecks, OverlappingSlotsFailWithTheirLinesThePageDumpAnd4650) {
    // The bytes add up (the overlap is only in the offsets).
    bc_.lPage = 7;
    // Slot 1 covers bytes 32 to 47 and slot 2 starts at 40. The sum still holds: 8192 less 32 of
    // header, 12 of slots and 32 of bodies is 8116, so the overlap check is the one that must
    // fail. Each body is filled with its slot number, and slot 2 overwrote the second half of slot
    // 1, as the dump shows.
    build({{1, 32, 16}, {2, 40, 16}}, {}, 2, 64);
    const auto [rc, trace] = verify();
    EXPECT_EQ(rc, fsmFailure);
    const std::string page =
        "\n\n****** START OF PAGE DUMP ******\n\n"
        "db 0, physOc 1, physical page 0, logical page 7\n"
        "pBc " +
        dec(&bc_) + ", addr " + dec(mem_) +
        ", high pin 0, dirty 0, pin 0, new 0\n"
        "arch Linux (23), flag 0, type 0, prev 0, next 0\n"
        "free bytes 8116, free offset 64, hole offset 8192\n"
        "number of slots 2, first free slot 0\n"
        "\nslot  1 flag 0 (-), type 0x40 (varray), offset 32, length 16\n"
        "oid #0--1-7-1\n"
        "  0101010101010101 0202020202020202 \n"
        "\nslot  2 flag 0 (-), type 0x40 (varray), offset 40, length 16\n"
        "oid #0--1-7-2\n"
        "  0202020202020202 0202020202020202 \n"
        "\n****** END OF PAGE DUMP ******\n\n";
    // The comparison covers the whole trace: the fault's lines come first, the page dump follows,
    // and nothing else may appear.
    EXPECT_EQ(trace,
              "\nVERIFICATION FAILED: objects overlap!\n"
              "objects of slots 1 and 2 overlap\n" +
                  page);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{fsmMsgVerifyFailed});
    EXPECT_NE(signalled().back().text.find("Object/Page/Container verification failed"),
              std::string::npos);
}

// Each case damages a freshly formatted page in one way. The verdict, the opening of the trace and
// the signalled message must agree: a failure brings a page dump and one message, a mere report
// brings neither.
TEST_F(PageChecks, EachFaultHasItsReport) {
    struct Case {
        const char *name;
        std::function<void()> damage;
        std::string report;
        bool fails;
    };
    const Case cases[] = {
        {"free bytes do not add up",
         [&] {
             // Used are 32 bytes of header, 6 of slot and 16 of body, 54 in all, which leaves 8138
             // free.
             build({{1, 32, 16}}, {}, 1, 48);
             // Offset 10 of the page holds the free-byte count. Eight too many makes it 8146, the
             // number in the report.
             put16(10, freeBytes() + 8);
         },
         "\nVERIFICATION FAILED: free space incorrect!\n"
         "page size 8192, space used 54, free space 8146\n\n",
         true},
        {"body in the header",
         [&] {
             // The header ends at 32, so a body at 24 reaches eight bytes into it.
             build({{1, 24, 16}}, {}, 1, 48);
         },
         "\nVERIFICATION FAILED: obj overlaps with page header!\n"
         "slot 1, offset 24, end of header 32\n",
         true},
        {"body in the slot directory",
         [&] {
             build({{1, 32, 16}}, {}, 1, 48);
             // The body now ends at 8192, past the start of the slot directory at 8186. It also
             // lies beyond the free area's start at 48, so one fault yields two reports.
             setSlotOffset(1, 8176);
         },
         "\nVERIFICATION FAILED: obj overlaps with slots!\n"
         "slot 1, offset 8176, start of slots 8186\n"
         "VERIFICATION FAILED: object overlaps with free area!\n"
         "slot 1, obj offset 8176, obj size 16, free area 48\n",
         true},
        {"body beyond the free area is only reported",
         [&] {
             build({{1, 32, 16}}, {}, 1, 48);
             // Offset 14 holds where the free area starts. The body ends at 48, beyond the new
             // value 40; this is written to the trace, yet the page still passes.
             put16(14, 40);
         },
         "VERIFICATION FAILED: object overlaps with free area!\n"
         "slot 1, obj offset 32, obj size 16, free area 40\n",
         false},
        {"logical page of another buffer",
         [&] {
             build({{1, 32, 16}}, {}, 1, 48);
             // The page was formatted as logical page 7, so buffer and page header now disagree.
             bc_.lPage = 8;
         },
         "\nVERIFICATION FAILED: logical page # mismatch!\n"
         "logical page wanted 8, logical page read 7\n",
         true},
        {"deleted and redirected slots take no space",
         [&] {
             // Slot 3 is redirected and its offset field is 9. Taken as the place of a body, that
             // would lie inside the 32-byte header and fail, so passing shows that such a slot is
             // left out of the checks.
             build({{1, 32, 16}, {3, 9, 2, fsmSlotRed}}, {}, 3, 48);
             freeEntry(2);
         },
         "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Wipes what the previous case left, so its bodies, slots and damaged header fields do not
        // carry over.
        memset(mem_, 0, kPs);
        fsmFormatPageHdr(mem_, kPs, 23, 7, 1);
        // Matches the page number formatted above; the damage runs after this so that a case can
        // change it.
        bc_.lPage = 7;
        c.damage();
        signalled().clear();
        const auto [rc, trace] = verify();
        EXPECT_EQ(rc, c.fails ? fsmFailure : fsmOK);
        // Only the start is compared, because on failure the page dump follows the report. A trace
        // shorter than the report compares unequal.
        EXPECT_EQ(trace.substr(0, c.report.size()), c.report);
        if (c.fails) {
            EXPECT_NE(trace.find("****** START OF PAGE DUMP ******"), std::string::npos);
            EXPECT_EQ(numbers(), std::vector<uint32_t>{fsmMsgVerifyFailed});
        } else {
            // Without a failure no dump may follow, so the whole trace has to match. For the case
            // with an empty report this is the check that counts.
            EXPECT_EQ(trace, c.report);
            EXPECT_TRUE(signalled().empty());
        }
    }
}

TEST_F(PageChecks, ObjectsOfAContainerPageGoToTheChecker) {
    // Ties the buffer to the container oc_; the numbers set on it next appear in the object
    // identifiers of the dump.
    joinContainer();
    oc_.ocDisk.logicalDbId = 5;
    oc_.ocDisk.ocNum = 2;
    bc_.lPage = 7;
    build({{1, 32, 16}, {2, 48, 16}, {3, 64, 8}}, {}, 3, 72);
    setSlotType(1, fsmSlotKindKeyed);
    setSlotType(2, fsmSlotKindObject);  // slot 3 stays a varray: never checked
    // Static because the checker is a plain function pointer and its lambda cannot capture a
    // local. It is cleared in case the test runs more than once in a process.
    static std::vector<unsigned> seen;
    seen.clear();
    fsmDebugInit(nullptr,
                 [](const void *object, uint32_t length, int arch, int open, uint32_t *type,
                    size_t *size, const char **name) -> const char * {
                     // Bodies are filled with their slot number, so the first byte tells which
                     // slot the checker was handed.
                     const uint8_t first = *static_cast<const uint8_t *>(object);
                     seen.push_back(first);
                     // Slot 3 is 8 bytes long, so this would also fail if the varray were passed
                     // to the checker.
                     EXPECT_EQ(length, 16u);
                     EXPECT_EQ(arch, 23);
                     EXPECT_EQ(open, 0);
                     *type = 77;
                     *size = length;
                     *name = "Thing";
                     // A text means the object is invalid and ends up in the report; null accepts
                     // it. Slot 2 is the one refused.
                     return first == 2 ? "bad type" : nullptr;
                 });
    const auto [rc, trace] = verify();
    EXPECT_EQ(rc, fsmFailure);
    // At least two, not exactly two: the dump that follows the failure asks the checker again for
    // its verdicts. The first two calls are those of the verification itself.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], 1u);
    EXPECT_EQ(seen[1], 2u);
    const std::string report =
        "\nVERIFICATION FAILED: object invalid!\n"
        "slot 2 bad type!\n"
        "object type 77 (Thing), object size 16\n";
    EXPECT_EQ(trace.substr(0, report.size()), report);
    // The dump names the objects by identifier, with the checker's verdict.
    EXPECT_NE(trace.find("oid #5-2-7-2, type 77 (Thing), size 16\nbad type!\n"), std::string::npos)
        << trace;
}

TEST_F(PageChecks, LargeAndIndexPagesPassAtOnce) {
    // On an ordinary page this body fails the header check, as in the fault cases above, so
    // passing here is due to the page flag.
    build({{1, 24, 16}}, {}, 1, 48);  // a body in the header
    for (uint8_t flag : {uint8_t(fsmPgLarge), uint8_t(fsmPgIndex)}) {
        reinterpret_cast<fsmPG *>(mem_)->flag = flag;
        const auto [rc, trace] = verify();
        EXPECT_EQ(rc, fsmOK);
        EXPECT_TRUE(trace.empty());
    }
    EXPECT_TRUE(signalled().empty());
}

TEST_F(PageChecks, SlotTableOfAFixturePage) {
    joinContainer();
    oc_.ocDisk.logicalDbId = 5;
    oc_.ocDisk.ocNum = 2;
    // The dump prints this pointer as an offset into the page, 48.
    bc_.highPin = mem_ + 48;
    const std::string heading =
        "  Slot #    Offset    Length    Open    Delete    Redirect   Copied      Hole    Size\n"
        "  ------    ------    ------    ----    ------    --------   ------      ----    ----\n";
    // Open, free, copied-out and redirected slots beside one hole.
    build({{1, 32, 16, fsmSlotOpen}, {3, 64, 20, fsmCopiedOutMark}, {4, 9, 2, fsmSlotRed}},
          {{48, 16}}, 4, 88);
    // Puts slot 2 on the free list, hence freeSlot = 2. Free bytes are 8192 less 32 of header, 24
    // of four slots, 16 of slot 1 and 24 of slot 3, whose length of 20 takes 24 bytes: 8096. The
    // free and redirected slots take no body space.
    freeEntry(2);
    testing::internal::CaptureStdout();
    fsmDumpSlot(&bc_);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "  LOGICAL #5-2-7 | page size = 8192 | highPin = 48\n"
              "  highSlot = 4 | freeSlot = 2 | freeBytes = 8096 | freeArea = 88\n" +
                  heading +
                  "       1        32        16       1         0           0           0"
                  "      48      16\n"
                  "       2         0         0       0         1           0           0\n"
                  "       3        64        24       0         0           0           1\n"
                  "       4         9         0       0         0           1           0\n");

    // No hole, and free bytes that do not add up: the page-size line and
    // the checks at the end.
    memset(mem_, 0, kPs);
    fsmFormatPageHdr(mem_, kPs, 23, 7, 1);
    build({{1, 32, 16}}, {}, 1, 48);
    // The true count is 8192 - 32 - 6 - 16 = 8138; storing 8146 brings out the closing line about
    // inconsistency.
    put16(10, freeBytes() + 8);
    // Without a container the dump names the page by its physical number, so the heading becomes
    // PHYSICAL with database 0 and page 12.
    bc_.pOc = nullptr;
    bc_.pNum = 12;
    testing::internal::CaptureStdout();
    fsmDumpSlot(&bc_);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "  PHYSICAL #0-12 | page size = 8192\n"
              "  highSlot = 1 | freeSlot = 0 | freeBytes = 8146 | freeArea = 48\n" +
                  heading + std::string(70, ' ') + "    8192\n" +
                  "       1        32        16       0         0           0           0\n"
                  " ***** Free area, holes, and free bytes are inconsistent\n");
}

TEST_F(PageChecks, BufferDumpsAndPrintsShowFullWidthAddresses) {
    joinContainer();
    oc_.ocDisk.ocNum = 2;
    bc_.lPage = 7;
    bc_.pNum = 40;
    bc_.pinCount = 1;
    build({{1, 32, 16, fsmSlotOpen}, {2, 9, 3, fsmSlotRed}}, {}, 2, 48);
    MemStream out;
    fsmDebugDumpBC(out.file(), &bc_, 1);
    EXPECT_EQ(out.text(),
              "BC: db 0, oc 2, phyical page 40, logical page 7\n"
              "    large 0, new 0, dirty 0, pin 1\n"
              "    pPG " +
                  dec(mem_) + ", high pin 0, pOC " + dec(&oc_) +
                  ", pOCB 0\n"
                  "    slot  1: flag 0x1 (OPN), type 0x40 (varray), offset 32, "
                  "length 16\n"
                  "    slot  2: flag 0x40 (RED), type 0x40 (varray), offset 9, "
                  "length 3\n");

    testing::internal::CaptureStdout();
    fsmShowBC("t", &bc_);
    fsmShowPG("p", reinterpret_cast<fsmPG *>(mem_));
    // In hexadecimal, 0X1fc4 is 8132: 8192 less 32 of header, 12 of two slots and 16 of the one
    // body. A hole offset of 0X2000, the page size, means there is no hole.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "fsmBC: t: pgp=0X" + hex(mem_) + " dbId=0 pNum=40 lPage=7 pOc=0X" + hex(&oc_) +
                  "\n       pinCount=1 highPin=0X0 tranId=0 updated=0\n"
                  "fsmPG: p:  pgp=0X" +
                  hex(mem_) +
                  " physOcNum=1 pNum=7 nextPage=0\n"
                  "   highSlot=2 freeSlot=0 freeBytes=0X1fc4 hole=0X2000 freeArea=0X30\n");

    // The run list of a large object's first page, from entry 1.
    const uint32_t runs[] = {7, 4, 100, 2, 200, 1, 300, 1, 400, 1, 500, 2};
    // The first pair is the head of the list, not a run. Of the pairs behind it the dump shows
    // three; 400 and 500 must not appear.
    memcpy(mem_ + fsmLgRunListOffset, runs, sizeof runs);
    MemStream map;
    fsmDebugDumpLObjMap(map.file(), &bc_);
    EXPECT_EQ(map.text(),
              "large object's map (page#/size):\n"
              "     100/2          200/1          300/1     \n");
}

// ---- Containers ------------------------------------------------------------------------

// A hand-built open container of database 5 (file 5), number 2: five
// logical pages on physical pages 11 to 14, free runs {15, 2} and {25, 3}
// inside the extent {10, 20}, and two shadow records of the transaction.
class ContainerChecks : public StorageSession {
protected:
    void SetUp() override {
        StorageSession::SetUp();
        ASSERT_EQ(fsmInit(0, 4, 0, 8192, 3, "fd"), fsmOK);
        fvsmDebugOpt = 0;
        file.dbId = 5;
        oc.fileDesc = &file;
        oc.physOcNum = 2;
        oc.openMode = 2;
        oc.lockMode = flmC;
        ocDisk &d = oc.ocDisk;
        d.logicalDbId = 5;
        d.ocNum = 2;
        d.rootPage = 10;
        d.size = 20;
        d.initial = 20;
        d.incr = 10;
        d.version = 1;
        // Pair 0 of a region map is its head: the total of pages, then the number of pairs with
        // the head counted in. So {20, 2} announces one run, here pages 10 to 29, and the free
        // map's {5, 3} two runs of 2 + 3 pages.
        d.extent[0] = {20, 2};
        d.extent[1] = {10, 20};
        d.freeMap[0] = {5, 3};
        d.freeMap[1] = {15, 2};
        d.freeMap[2] = {25, 3};
        map = static_cast<fsmVmap *>(calloc(1, sizeof(fsmVmap) + 16 * sizeof(uint32_t)));
        map->vNum = 3;
        map->mapSize = 16;
        map->lPages = 5;
        // The top bits show as marks in the dump: both set give "*", the lower one alone gives
        // "s", none gives a blank. Entry 4 stays zero, a logical page with no physical page behind
        // it.
        map->entries[1] = 11 | 0xC0000000u;
        map->entries[2] = 12 | 0x40000000u;
        map->entries[3] = 13;
        map->entries[5] = 14 | 0xC0000000u;
        oc.pvmap = map;
        // Linked both ways in list order. The numbers are container, database, logical page, old
        // and new physical page; the new pages 11 and 13 are what map entries 1 and 3 name.
        shadows[0] = {&shadows[1], nullptr, 2, 5, 1, 7, 11, &oc};
        shadows[1] = {&shadows[2], &shadows[0], 3, 5, 4, 30, 31, nullptr};  // another container
        shadows[2] = {nullptr, &shadows[1], 2, 5, 3, 0, 13, &oc};
        tran.shadowPages = &shadows[0];
        // The dump takes its shadow records from the session's current transaction, so without
        // this it would find none.
        ws->curTran = &tran;
    }
    void TearDown() override {
        // The transaction record is a member of the fixture, not a heap block, so it is taken off
        // the session before the session is torn down.
        ws->curTran = nullptr;
        // Harmless if SetUp stopped early, since map is then still null.
        free(map);
        StorageSession::TearDown();
    }
    std::pair<fsmResult, std::string> verify() {
        TraceCapture trace;
        fsmResult rc = fsmDebugVerifyOc(&oc);
        return {rc, trace.text()};
    }

    fsmFileDesc file{};
    xfsmOc oc{};
    fsmVmap *map = nullptr;
    tfsmSP shadows[3]{};
    tfsmTr tran{};
};

TEST_F(ContainerChecks, DumpShowsTheMapsAndTheShadowRecords) {
    MemStream out;
    // Level 3 adds the shadow pages. The record of container 3, new page 31, must not be listed
    // with those of container 2.
    fsmDebugDumpOc(out.file(), &oc, 3);
    EXPECT_EQ(out.text(),
              "\n\n****** START OF CONTAINER DUMP ******\n\n"
              "logical 5:2, physical 5:2, OpenCount 0, option 2, lock flmC\n"
              "rootpage 10, size 20, hash 0, initial 20, incr 10, version 1\n"
              "Logical Page Map: version 3, size 16, entries 5\n"
              "*   11  s   12      13       0  *   14  \n"
              "Free Page Map (page# size):  entries 3, pages 5\n"
              "   15     2,    25     3, \n"
              "Extent Map (page# size):  entries 2, pages 20\n"
              "   10    20, \n"
              "Shadow Pages (old new):\n"
              "    7    11,     0    13, \n"
              "\n****** END OF CONTAINER DUMP ******\n\n");

    // Lower levels stop earlier; no record of the container says so.
    tran.shadowPages = &shadows[1];
    // Leaves the other container's record alone in the list, so the dump has records to walk but
    // none that match.
    shadows[1].next = nullptr;
    MemStream low;
    fsmDebugDumpOc(low.file(), &oc, 0);
    fsmDebugDumpOc(low.file(), &oc, 3);
    const std::string text = low.text();
    // Equal positions mean the heading does not occur twice in the two dumps, so the level 0 dump
    // left the page map out.
    EXPECT_EQ(text.find("Logical Page Map"), text.rfind("Logical Page Map"));
    EXPECT_NE(text.find("Shadow Pages (old new):\nno shadow page\n"), std::string::npos);
}

TEST_F(ContainerChecks, CleanContainerPassesAndEachMapFaultFails) {
    // The undamaged container must pass silently first; otherwise the failures below could stem
    // from the fixture and not from the damage.
    const auto [ok, quiet] = verify();
    EXPECT_EQ(ok, fsmOK);
    EXPECT_TRUE(quiet.empty());

    struct Case {
        const char *name;
        std::function<void()> damage;
        std::string report;
    };
    // Entry 3 repeats page 12 of entry 2. The run (15, 4) covers 15 to 18, so a run starting at 17
    // falls inside it. Page 16 is the second page of the free run (15, 2).
    const Case cases[] = {
        {"one physical page named twice", [&] { map->entries[3] = 12 | 0x40000000u; },
         "\nVERIFICATION FAILED: incorrect logical page map entries!\n"},
        {"free run starting inside the one before",
         [&] {
             oc.ocDisk.freeMap[1] = {15, 4};
             oc.ocDisk.freeMap[2] = {17, 2};
         },
         "\nVERIFICATION FAILED: incorrect free page map entries!\n"
         "entries (15, 4) and (17, 2)\n"},
        {"mapped page in a free run", [&] { map->entries[5] = 16; },
         "\nVERIFICATION FAILED: logical page entry appears in free page map!\n"
         "logical (5, 16), free (15, 2)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for all cases, so record and map entries are copied here and put back at
        // the end of each round; otherwise one case's damage would mix into the next.
        const ocDisk saved = oc.ocDisk;
        const std::vector<uint32_t> entries(map->entries, map->entries + 16);
        c.damage();
        signalled().clear();
        const auto [rc, trace] = verify();
        EXPECT_EQ(rc, fsmFailure);
        EXPECT_EQ(trace.substr(0, c.report.size()), c.report);
        EXPECT_NE(trace.find("****** START OF CONTAINER DUMP ******"), std::string::npos);
        EXPECT_NE(trace.find("Extent Map (page# size)"), std::string::npos);  // level 2
        // The dump after a failed verification stops below the level that lists shadow pages.
        EXPECT_EQ(trace.find("Shadow Pages"), std::string::npos);
        EXPECT_EQ(numbers(), std::vector<uint32_t>{fsmMsgVerifyFailed});
        oc.ocDisk = saved;
        std::copy(entries.begin(), entries.end(), map->entries);
    }
}

TEST_F(ContainerChecks, AnExternalFreeMapIsTheOneChecked) {
    // The loaded external list replaces the inline one, which is not read.
    std::vector<fsmRegion> external = {{3, 2}, {16, 3}};
    // Fills the list up with zero pairs to the count for an 8192-byte page. This comes before
    // data() is taken, as growing the vector may move its storage.
    external.resize(fsmSPagePairCount(8192));
    oc.extFreeMap = external.data();
    // The length is in bytes, not in pairs.
    oc.extFreeMapLength = uint32_t(external.size() * sizeof(fsmRegion));
    // Page 11 is mapped by entry 1, so reading the inline list would report it as both mapped and
    // free.
    oc.ocDisk.freeMap[1] = {11, 1};  // would fail if it were read
    const auto [rc, trace] = verify();
    EXPECT_EQ(rc, fsmOK) << trace;
    // The external run (16, 3) covers pages 16 to 18, so mapping page 17 must now fail, which
    // shows that the external list is really searched.
    map->entries[4] = 17;
    const auto [bad, report] = verify();
    EXPECT_EQ(bad, fsmFailure);
    const std::string lines =
        "\nVERIFICATION FAILED: logical page entry appears in free page map!\n"
        "logical (4, 17), free (16, 3)\n";
    EXPECT_EQ(report.substr(0, lines.size()), lines);
    // The vector dies with this test body while oc lives on in the fixture, so the pointer is
    // cleared before it would dangle.
    oc.extFreeMap = nullptr;
}

}  // namespace
