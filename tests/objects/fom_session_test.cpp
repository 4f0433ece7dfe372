// The object manager's session block: start and start parameters, the
// environment switches, the switches and queries with and without a block,
// statistics and their report, the block list, the varray-block stack,
// signal blocking, and the once-only kernel start behind fvInit (in child
// processes, since it happens once per process).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "doubles.h"
#include "error_recorder.h"
#include "fvtest.h"
#include "objects/fom_ocb.h"
#include "objects/fom_session.h"
#include "platform/fcm.h"
#include "platform/feh.h"
#include "platform/fos.h"
#include "storage/pages/fsm_slot.h"

namespace {

// A session made before the object manager registered itself: it has no
// object-manager block. Then the process start of the kernel.
fcmSession *sessionWithoutBlock() {
    // The function-local static runs the lambda once, on the first call. Later calls return the
    // same session and don't repeat the process starts.
    static fcmSession *session = [] {
        fehProcessInit();
        // This must stay between the two process starts. Created after fomProcessInit, the session
        // would have a block, and FomNoBlock's check that fomGetWS() is null would fail.
        fcmSession *s = fcmSessionCreate(fcmComponentParamEnd);
        fomProcessInit();
        return s;
    }();
    return session;
}
// Initialising this constant runs the process start before any test body of this file, so the
// fixture can count on it whichever tests are selected.
fcmSession *const preStarted = sessionWithoutBlock();

// A fresh session with the given start parameters (none when null), made
// current, its errors recorded.
class FomSession : public ::testing::Test {
protected:
    // Tests that need start parameters or environment variables call close() and then open()
    // again, because the session made here already exists when their body starts.
    void SetUp() override { open(nullptr); }
    void TearDown() override { close(); }

    // Does not close an earlier session: calling it twice without close() would overwrite session_
    // and lose the first one. Its ASSERTs return only from this function, so tests that reopen
    // wrap the call in ASSERT_NO_FATAL_FAILURE.
    void open(const fomSessionInitParamData *parameters) {
        fvdouble::resetFom();
        // The argument list is a component followed by its parameter, closed by
        // fcmComponentParamEnd. With null parameters the end mark comes first.
        session_ = parameters != nullptr
                       ? fcmSessionCreate(fcmComponentFom,
                                          const_cast<fomSessionInitParamData *>(parameters),
                                          fcmComponentParamEnd)
                       : fcmSessionCreate(fcmComponentParamEnd);
        ASSERT_NE(session_, nullptr);
        // Has to come before fomGetWS(), which takes no argument and finds the block through the
        // current session.
        fcmSessionCurrentSet(session_);
        recorder_.reset(new fvtest::ErrorRecorder);
        ws = fomGetWS();
        ASSERT_NE(ws, nullptr);
    }
    // The order matters: the recorder goes while its session is still current, then the initial
    // session becomes current, so the one destroyed is not in use. A repeated call is harmless
    // because session_ is null by then. ws is not reset and must not be used until open() sets it
    // again.
    void close() {
        recorder_.reset();
        fcmSessionCurrentSet(fcmSessionInitialGet());
        if (session_ != nullptr) fcmSessionDestroy(session_);
        session_ = nullptr;
    }
    // Dereferences the recorder, so it may be called only between open() and close().
    std::vector<uint32_t> numbers() const { return recorder_->numbers(); }

    // Belongs to the session, not to the fixture. Each open() fetches it anew, so a copy kept
    // across a reopen would be stale.
    fomSessionData *ws = nullptr;
    std::unique_ptr<fvtest::ErrorRecorder> recorder_;

private:
    fcmSession *session_ = nullptr;
};

// ---- Session start -----------------------------------------------------------

TEST_F(FomSession, StartGivesTheDefaults) {
    EXPECT_EQ(ws->locking, 1u);
    EXPECT_EQ(ws->fdNumber, 1u);
    EXPECT_EQ(ws->signalErrors, 1u);
    EXPECT_EQ(ws->checkFDInfo, 1u);
    EXPECT_EQ(ws->objectConversion, 1u);
    EXPECT_EQ(ws->objectConversionForced, 0u);
    // At the start the buffer in use is the one inside the block itself.
    EXPECT_EQ(ws->nameBufferInUse, ws->nameBuffer);
    EXPECT_EQ(ws->propagationCapacity, 10u);
    EXPECT_EQ(ws->propagationList, nullptr);
    // The stack header exists from the start, but it has no entries: both of its pointers are
    // null.
    ASSERT_NE(ws->heldStack, nullptr);
    EXPECT_EQ(ws->heldStack->current, nullptr);
    EXPECT_EQ(ws->heldStack->next, nullptr);
    EXPECT_EQ(ws->tranId, 0);
    EXPECT_EQ(ws->hotMode, 0u);
    EXPECT_EQ(ws->ignoreOffline, 0u);
    EXPECT_EQ(ws->localAutonomy, 0u);
    EXPECT_EQ(ws->checkAllPages, 0u);
    EXPECT_EQ(ws->fdShortName[0], '\0');
    EXPECT_EQ(ws->catIndexDesc, nullptr);  // no start parameters given
    for (uint32_t counter : ws->stats) EXPECT_EQ(counter, 0u);
    EXPECT_TRUE(numbers().empty());
}

TEST_F(FomSession, EnvironmentSwitchesCountByPresenceAndNoHotModeWins) {
    const struct {
        std::vector<const char *> set;
        uint32_t hot, checkAll, autonomy, ignoreOffline;
    } cases[] = {
        {{"FV_OM_HOT_MODE"}, 1, 0, 0, 0},
        {{"FV_OM_HOT_MODE", "FV_OM_NO_HOT_MODE"}, 0, 0, 0, 0},
        {{"FV_OM_NO_HOT_MODE"}, 0, 0, 0, 0},
        {{"FV_CHECK_ALL_PAGES", "FV_LOCAL_AUTONOMY", "FV_OM_IGNORE_OFFLINE"}, 0, 1, 1, 1},
        {{"OM_HOT_MODE"}, 0, 0, 0, 0},  // without the prefix it is not a setting
    };
    for (const auto &c : cases) {
        // The guards must live through the checks and go at the end of each pass. Were the
        // variables of the fourth case still set, the fifth would not find checkAllPages at 0.
        // Each value is the empty string, which still counts as set.
        std::vector<std::unique_ptr<fvtest::ScopedEnv>> env;
        for (const char *name : c.set) env.emplace_back(new fvtest::ScopedEnv(name, ""));
        // The session from SetUp, or from the case before, started without these variables. Only
        // one started after they are set shows their effect.
        close();
        ASSERT_NO_FATAL_FAILURE(open(nullptr));
        EXPECT_EQ(ws->hotMode, c.hot) << c.set[0];
        EXPECT_EQ(ws->checkAllPages, c.checkAll);
        EXPECT_EQ(ws->localAutonomy, c.autonomy);
        EXPECT_EQ(ws->ignoreOffline, c.ignoreOffline);
    }
}

TEST_F(FomSession, StartParametersStoreBuffersAndOpenTheCatalogIndex) {
    const fomSessionInitParamData parameters = {200, 500};
    close();
    ASSERT_NO_FATAL_FAILURE(open(&parameters));
    EXPECT_EQ(ws->initialBuffers, 200u);
    EXPECT_EQ(ws->maximumBuffers, 500u);
    // The parameters hold only the two buffer counts; the table size is the process-wide one.
    EXPECT_EQ(ws->fileTableSize, fomNumFiles());
    EXPECT_NE(ws->catIndexDesc, nullptr);
}

// The cases fix the rule: the initial count must be at least 1, and the maximum must be either 0
// or no smaller than the initial count. So {200, 0} and {200, 200} pass, while {300, 200} and {0,
// 0} are refused.
TEST_F(FomSession, BadBufferCountsGive2120AndStoreNothing) {
    const struct {
        uint32_t initial, maximum;
        bool accepted;
    } cases[] = {{0, 500, false}, {0, 0, false},    {300, 200, false},
                 {200, 0, true},  {200, 200, true}, {1, 2, true}};
    for (const auto &c : cases) {
        close();
        // Opened without parameters, so that the counts are 0 and the recorder is in place before
        // fomSessionInitParam is called directly.
        ASSERT_NO_FATAL_FAILURE(open(nullptr));
        const fomSessionInitParamData parameters = {c.initial, c.maximum};
        fomSessionInitParam(const_cast<fomSessionInitParamData *>(&parameters));
        if (c.accepted) {
            EXPECT_TRUE(numbers().empty()) << c.initial << "/" << c.maximum;
            EXPECT_EQ(ws->initialBuffers, c.initial);
            EXPECT_EQ(ws->maximumBuffers, c.maximum);
            EXPECT_NE(ws->catIndexDesc, nullptr);
        } else {
            EXPECT_THAT(numbers(), ::testing::ElementsAre(fomMsgBufferCounts))
                << c.initial << "/" << c.maximum;
            // Neither count is stored, even where one of them is good by itself, such as the 300
            // of {300, 200}, and the catalog index is not opened.
            EXPECT_EQ(ws->initialBuffers, 0u);
            EXPECT_EQ(ws->maximumBuffers, 0u);
            EXPECT_EQ(ws->catIndexDesc, nullptr);
        }
    }
}

TEST_F(FomSession, ProcessStartRegisteredTheModulesBelowTheObjectManager) {
    // Each module started before component 10 registered gives every new
    // session its block.
    for (int component : {fcmComponentFeh, fcmComponentFlm, fcmComponentFsm, fcmComponentFim,
                          fcmComponentFtm, fcmComponentFom})
        EXPECT_NE(fcmComponentData(component), nullptr) << component;
    EXPECT_EQ(fomInitErr(), int(fomErrRowCount));
    // The slot layer reaches control blocks through these functions. Blocks on the stack are
    // enough to test them, as they only follow fields: link for the next OCB, next for the next
    // VCB.
    const fsmSlotNeighbours *n = fsmGetSlotNeighbours();
    ASSERT_NE(n->ocbNext, nullptr);
    fomOCB a{}, b{};
    a.link = &b;
    EXPECT_EQ(n->ocbNext(&a), &b);
    EXPECT_EQ(n->ocbHandle(&a), &a.handle);
    fomVCB v{}, w{};
    v.next = &w;
    v.owner = &a;
    EXPECT_EQ(n->vcbNext(&v), &w);
    EXPECT_EQ(n->vcbHandle(&v), &v.handle);
    EXPECT_EQ(n->vcbOwner(&v), &a);
}

// ---- Switches and queries ----------------------------------------------------

struct SwitchCase {
    const char *name;
    fomResult (*set)();
    fomResult (*clear)();
    // Returns the setting itself, not a fomResult. Without a session block it gives 0 too, so the
    // value alone does not tell "off" from "no block"; the signalled error does.
    uint32_t (*is)();
};

TEST_F(FomSession, SwitchesTurnOnAndOff) {
    const SwitchCase cases[] = {
        {"hot mode", fomSetHotMode, fomClearHotMode, fomIsHotMode},
        {"ignore offline", fomSetIgnoreOffline, fomClearIgnoreOffline, fomIsIgnoreOffline},
        {"signal errors", fomSetSignalErr, fomClearSignalErr, fomIsSignalErr},
    };
    for (const SwitchCase &c : cases) {
        EXPECT_EQ(c.set(), fomSuccess) << c.name;
        EXPECT_EQ(c.is(), 1u) << c.name;
        EXPECT_EQ(c.clear(), fomSuccess) << c.name;
        EXPECT_EQ(c.is(), 0u) << c.name;
    }
    // The lock switch has no query function in the table above, so the block's field is read
    // directly.
    EXPECT_EQ(fomNoLock(), fomSuccess);
    EXPECT_EQ(ws->locking, 0u);
    EXPECT_EQ(fomLock(), fomSuccess);
    EXPECT_EQ(ws->locking, 1u);
    EXPECT_EQ(fomGetPgSize(), 8192);
    EXPECT_EQ(fomGetFDNumber(), 1u);
    ws->tranId = -1;
    EXPECT_EQ(fomGetTranId(), -1);
    // Only modes 1 and 2 count as MROW; 0 and 3 on either side of them do not.
    for (uint32_t mode : {0u, 1u, 2u, 3u}) {
        ws->mrowMode = mode;
        EXPECT_EQ(fomIsMROW(), mode == 1 || mode == 2 ? 1u : 0u) << mode;
    }
    EXPECT_TRUE(numbers().empty());
}

TEST(FomNoBlock, SwitchesSignal2300AndLockingSignals2117) {
    fcmSessionCurrentSet(preStarted);
    ASSERT_EQ(fomGetWS(), nullptr);
    {
        // The inner scope ends the recorder before the initial session is made current again.
        fvtest::ErrorRecorder recorder;
        EXPECT_EQ(fomSetHotMode(), fomFailure);
        EXPECT_EQ(fomClearIgnoreOffline(), fomFailure);
        EXPECT_EQ(fomIsSignalErr(), 0u);
        EXPECT_EQ(fomGetPgSize(), 0);
        EXPECT_EQ(fomGetTranId(), 0);
        EXPECT_EQ(fomGetFDNumber(), 0u);
        EXPECT_EQ(fomIsMROW(), 0u);
        EXPECT_EQ(fomSetConversionWrapper(nullptr), fomFailure);
        // Each of the eight calls above signals exactly once, the queries included, so a call
        // added there needs the 8 raised.
        EXPECT_EQ(recorder.numbers(), std::vector<uint32_t>(8, fomMsgNoSessionBlock));
        recorder.clear();
        EXPECT_EQ(fomLock(), fomFailure);
        EXPECT_EQ(fomNoLock(), fomFailure);
        // Locking reports a different message from the switches, which is why the recorder was
        // cleared in between.
        EXPECT_EQ(recorder.numbers(), std::vector<uint32_t>(2, fomMsgNotInitialized));
        recorder.clear();
        uint8_t stats[144];
        EXPECT_EQ(fomGetStats(stats), 0);
        testing::internal::CaptureStdout();
        fomStatus();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        // fomGetStats and fomStatus together signal one error, and the report prints nothing at
        // all.
        EXPECT_THAT(recorder.numbers(), ::testing::ElementsAre(fomMsgNotInitialized));
    }
    fcmSessionCurrentSet(fcmSessionInitialGet());
}

// ---- Statistics ----------------------------------------------------------------

TEST_F(FomSession, GetStatsCopiesExactly144Bytes) {
    // Gives each word a repeated byte of its own: word 0 is 0x01010101, word 1 is 0x02020202. A
    // copy from the wrong place would not compare equal.
    for (int i = 0; i < fomStatCount; ++i) ws->stats[i] = 0x01010101u * uint32_t(i + 1);
    uint8_t out[160];
    // The 16 bytes past the 144 keep this filling unless the copy runs too far. The 144 bytes are
    // 36 counters of 4 bytes.
    memset(out, 0xEE, sizeof out);
    EXPECT_EQ(fomGetStats(out), 1);
    EXPECT_EQ(memcmp(out, ws->stats, 144), 0);
    for (size_t i = 144; i < sizeof out; ++i) EXPECT_EQ(out[i], 0xEE) << i;
}

TEST_F(FomSession, InitStatsLeavesWordsZeroAndOne) {
    // A value other than zero tells the words left alone from those cleared.
    for (uint32_t &counter : ws->stats) counter = 7;
    fomInitStats();
    EXPECT_EQ(ws->stats[0], 7u);
    EXPECT_EQ(ws->stats[1], 7u);
    for (int i = 2; i < fomStatCount; ++i) EXPECT_EQ(ws->stats[i], 0u) << i;
}

// Every counter gets its own word index times 10, so a counter printed on
// the wrong line shows.
const char kStatusGolden[] =
    "\n"
    "***************************************************\n"
    "Object Manager Statistics <time>\n"
    "** Number of federated DBs created =>  30\n"
    "** Number of federated DBs opened  =>  90\n"
    "** Number of federated DBs closed  =>  130\n"
    "** Number of federated DBs deleted =>  180\n"
    "**\n"
    "** Number of databases created     =>  50\n"
    "** Number of databases opened      =>  100\n"
    "** Number of databases closed      =>  140\n"
    "** Number of databases deleted     =>  200\n"
    "**\n"
    "** Number of containers created    =>  60\n"
    "** Number of containers opened     =>  110\n"
    "** Number of containers closed     =>  150\n"
    "** Number of containers deleted    =>  210\n"
    "**\n"
    "** Number of objects Created       =>  70\n"
    "** Number of objects opened        =>  120\n"
    "** Number of multiple opens        =>  240\n"
    "** Number of new versions          =>  80\n"
    "** Number of objects closed        =>  160\n"
    "** Number of multiple closes       =>  170\n"
    "** Number of objects deleted       =>  220\n"
    "**\n"
    "** Number of objects named         =>  250\n"
    "** Number of new OCBs              =>  260\n"
    "** Number of new associations      =>  270\n"
    "** Number of disassociations       =>  280\n"
    "** Number of associations resized  =>  290\n"
    "** Number of transactions started  =>  310\n"
    "** Number of transaction commits   =>  320\n"
    "** Number of commit and holds      =>  330\n"
    "** Number of transaction aborts    =>  340\n"
    "** Number of system aborts         =>  350\n"
    "***************************************************\n";

TEST_F(FomSession, StatusReportMatchesItsGoldenText) {
    // The report is not in word order: federated DBs opened, at 90, is word 9 and stands on the
    // second line. Words 0, 1, 2, 4, 19, 23 and 30 have no line in the golden text.
    for (int i = 0; i < fomStatCount; ++i) ws->stats[i] = uint32_t(i) * 10;
    // Even with the clock fixed, the text of ctime depends on the local time zone, so the time is
    // masked below as well.
    fvtest::FakeClock clock(1000000000);
    testing::internal::CaptureStdout();
    fomStatus();
    std::string out = testing::internal::GetCapturedStdout();
    // The time line: ctime's text (its own newline included), masked.
    const std::string prefix = "Object Manager Statistics ";
    const size_t at = out.find(prefix);
    ASSERT_NE(at, std::string::npos);
    const size_t end = out.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(out.compare(end, 2, "\n\n"), 0) << "ctime's newline, then the line's own";
    // Replaces the time up to and including ctime's own newline. The line's second newline stays
    // and ends the masked line, as in the golden text.
    out.replace(at + prefix.size(), end + 1 - (at + prefix.size()), "<time>");
    std::istringstream got(out), want(kStatusGolden);
    std::string g, w;
    int line = 0;
    // Comparing line by line names the line that differs. The loop is driven by the wanted text,
    // so surplus output is caught only by the check after it.
    while (std::getline(want, w)) {
        ++line;
        ASSERT_TRUE(std::getline(got, g)) << "report ends before line " << line;
        EXPECT_EQ(g, w) << "line " << line;
    }
    EXPECT_FALSE(std::getline(got, g)) << "extra line: " << g;
}

// ---- Block list and varray-block stack -------------------------------------------

TEST_F(FomSession, BlockListNeverDropsABlock) {
    // A null block is not entered in the list, so the count stays 0.
    fomAddBlock(nullptr);
    EXPECT_EQ(ws->blocks.count, 0u);
    // Past the 1000 inline entries the list grows; every block is freed at
    // session end (the leak checker sees any that is not).
    for (int i = 0; i < 1205; ++i) ASSERT_EQ(fomAddBlock(fosMalloc(16)), fomSuccess) << i;
    EXPECT_EQ(ws->blocks.count, 1205u);
    // Freeing empties the list but leaves it usable, as the next add shows. The list owns the
    // blocks it was given, so the test must not free them itself.
    fomFreeBlocks();
    EXPECT_EQ(ws->blocks.count, 0u);
    EXPECT_EQ(fomAddBlock(fosMalloc(8)), fomSuccess);  // freed by session end
    EXPECT_TRUE(numbers().empty());
}

TEST(FomVCBStack, PopsInReverseAcrossBlocks) {
    fomVCBStack stack = {nullptr, nullptr};
    fomVCB *out = nullptr;
    EXPECT_EQ(fomVCBStackPop(&stack, &out), 0);
    // Two full blocks and one entry more, so the pops cross from the third block to the second and
    // on to the first. The stack holds pointers to these items, so the vector must not be resized
    // while they are on it.
    std::vector<fomVCB> items(2 * fomVCBStackBlockEntries + 1);
    for (fomVCB &v : items) ASSERT_EQ(fomVCBStackPush(&stack, &v), 1);
    // Testing before decrementing lets the unsigned index run from the last item down to 0 without
    // wrapping.
    for (size_t i = items.size(); i-- > 0;) {
        ASSERT_EQ(fomVCBStackPop(&stack, &out), 1);
        EXPECT_EQ(out, &items[i]) << i;
    }
    EXPECT_EQ(fomVCBStackPop(&stack, &out), 0);
    EXPECT_EQ(stack.current, nullptr);  // every block was freed
}

// ---- Signals, schema flag ---------------------------------------------------------

TEST(FomSignals, DisableBlocksEverySignalAndEnableRestores) {
    sigset_t before, during, after;
    // With a null set, sigprocmask changes nothing and only reports the current mask.
    sigprocmask(SIG_BLOCK, nullptr, &before);
    fomDisblSig();
    sigprocmask(SIG_BLOCK, nullptr, &during);
    fomEnblSig();
    sigprocmask(SIG_BLOCK, nullptr, &after);
    EXPECT_EQ(sigismember(&during, SIGINT), 1);
    EXPECT_EQ(sigismember(&during, SIGTERM), 1);
    // Compared with the mask from before rather than with 0, since the process may have started
    // with the signal already blocked.
    EXPECT_EQ(sigismember(&after, SIGINT), sigismember(&before, SIGINT));
    EXPECT_EQ(sigismember(&after, SIGTERM), sigismember(&before, SIGTERM));
}

TEST(FomSchemaFlag, SetOnceStaysSet) {
    set_schemaLoaded();
    EXPECT_EQ(fomSchemaIsLoaded(), 1);
    // A second call must not toggle the flag.
    set_schemaLoaded();
    EXPECT_EQ(fomSchemaIsLoaded(), 1);
}

// ---- The once-only kernel start (each case in its own process) -------------------

// Runs body in a child in a fresh current session; what the child printed.
std::string inChild(const std::function<void()> &body) {
    const fvtest::ChildResult r = fvtest::runInChild([&] {
        fcmSession *s = fcmSessionCreate(fcmComponentParamEnd);
        fcmSessionCurrentSet(s);
        fvtest::ErrorRecorder recorder;
        body();
        // Errors are printed after everything the body wrote, so the expected texts list them
        // last, even when they were signalled first.
        for (uint32_t n : recorder.numbers()) printf("error %u\n", n);
        fflush(stdout);
    });
    EXPECT_TRUE(r.exited && r.exitStatus == 0) << r.err;
    return r.out;
}

void printStart(fomResult result) {
    // The start call is the argument of printStart, so it has finished before the block is read
    // here and the line shows the state it left.
    fomSessionData *ws = fomGetWS();
    printf("result %d init %d files %u buffers %u/%u\n", result, fomIsOmInitCalled(),
           unsigned(fomNumFiles()), ws->initialBuffers, ws->maximumBuffers);
}

TEST(FomInitCache, SecondCallReturns2000AndChangesNothing) {
    // Had the second call taken effect, its line would read files 5 and buffers 1/2. It returns
    // the same 2000 as the first.
    EXPECT_EQ(inChild([] {
                  printStart(fomInitCache(100, 300, 600, 0));
                  printStart(fomInitCache(5, 1, 2, 0));
              }),
              "result 2000 init 1 files 100 buffers 300/600\n"
              "result 2000 init 1 files 100 buffers 300/600\n");
}

TEST(FomInitCache, AnErrorSignalledDuringStartGivesZero) {
    // File-table size 0: 2118 and the size stays 12; buffers {0, 500}: 2120.
    EXPECT_EQ(inChild([] { printStart(fomInitCache(0, 0, 500, 0)); }),
              "result 0 init 1 files 12 buffers 0/0\n"
              "error 2118\nerror 2120\n");
}

TEST(FomInitCache, FomInitUsesTheDefaults) {
    EXPECT_EQ(inChild([] {
                  // The 64 files are fomInit's own default; a process in which no valid size was
                  // given has 12.
                  fomResult r = fomInit();
                  fomSessionData *ws = fomGetWS();
                  printf("result %d files %u buffers %u/%u\n", r, unsigned(fomNumFiles()),
                         ws->initialBuffers, ws->maximumBuffers);
              }),
              "result 2000 files 64 buffers 200/500\n");
}

TEST(FomInitCache, FileTableSizeBounds) {
    EXPECT_EQ(inChild([] {
                  // The two sizes out of range come first, so that they are seen to leave the
                  // initial 12. Sizes 1 to 65535 are taken, and unlike fomInitCache this call
                  // takes effect each time.
                  for (int size : {65536, -1, 65535, 1}) {
                      fomProcessInitParam(size, 0);
                      printf("%u\n", unsigned(fomNumFiles()));
                  }
              }),
              "12\n12\n65535\n1\nerror 2118\nerror 2118\n");
}

// The signal handler ends the process's kernel and lets the signal proceed;
// with a kernel mutex held it skips the clean-up (it could deadlock there).
void markCleanup() {
    printf("cleanup ran\n");
    // The signal ends the process right after the clean-up, and text still in the stdio buffer
    // would be lost.
    fflush(stdout);
}

TEST(FomSignalHandler, RunsProcessEndThenTheSignalProceeds) {
    const fvtest::ChildResult r = fvtest::runInChild([] {
        fcmSpecialCleanupFunctionRegister(markCleanup);
        fomProcessInitParam(64, 1);
        raise(SIGTERM);
        // Reached only if the signal did not end the process, in which case the child would not be
        // reported as signalled either.
        printf("survived\n");
    });
    // Ending by SIGTERM itself, not by an ordinary exit, shows that the signal took its usual
    // course after the handler had run.
    EXPECT_TRUE(r.signaled);
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_EQ(r.out, "cleanup ran\n");
}

TEST(FomSignalHandler, WithAKernelMutexHeldTheCleanupIsSkipped) {
    const fvtest::ChildResult r = fvtest::runInChild([] {
        fcmSpecialCleanupFunctionRegister(markCleanup);
        fomProcessInitParam(64, 1);
        // Never unlocked: the lock has to be held when raise delivers the signal to this same
        // thread, and the process ends there.
        static fosMutex held;
        fosMutexConstruct(&held);
        fosMutexLock(&held);
        raise(SIGTERM);
        printf("survived\n");
    });
    EXPECT_TRUE(r.signaled);
    EXPECT_EQ(r.signal, SIGTERM);
    // The clean-up function is registered as in the test before, so the empty output comes from
    // the held mutex alone.
    EXPECT_EQ(r.out, "");
}

TEST(FomExit, EndsTheKernelThenExitsWithTheCode) {
    const fvtest::ChildResult r = fvtest::runInChild([] {
        fcmSpecialCleanupFunctionRegister(markCleanup);
        fv_exit(3);
    });
    // Unlike the signal cases, the process ends by an ordinary exit, with the code passed to
    // fv_exit.
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exitStatus, 3);
    EXPECT_EQ(r.out, "cleanup ran\n");
}

}  // namespace
