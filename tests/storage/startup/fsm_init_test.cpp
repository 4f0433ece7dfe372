// Storage-manager session data and start-up.
#include <string>

#include "fvtest.h"
#include "storage_fixture.h"
#include "index/fim_session.h"
#include "storage/startup/fsm.h"

using ::testing::ElementsAre;

namespace {

// One start and what it must leave in the session: initial and maximum are the arguments, the
// other three are the expected results.
struct InitCase {
    unsigned initial, maximum;
    int pageBuffers, largeBuffers;
    unsigned hashSize;
};

// The fixture's SetUp makes a new session for every case, so each fsmInit here is the first start
// its session sees.
class FsmInit : public StorageSession, public ::testing::WithParamInterface<InitCase> {};

// The control blocks form one array with the page half first. With initial 10, entries 0 to 9 are
// page buffers and 10 to 19 are large buffers, so code that indexes the array depends on this
// split.
TEST_P(FsmInit, SizesPoolAndHashFromBufferCounts) {
    const InitCase c = GetParam();
    ASSERT_EQ(fsmInit(0, c.initial, c.maximum, 8192, 3, "fd"), fsmOK);
    EXPECT_EQ(ws->pageBuffers, c.pageBuffers);
    EXPECT_EQ(ws->largeBuffers, c.largeBuffers);
    EXPECT_EQ(ws->hashSize, c.hashSize);
    EXPECT_EQ(ws->maxBuffers, c.maximum);
    // As a mask, -8192 clears the low 13 bits of an address, which rounds it down to its page:
    // 20000 & -8192 is 16384.
    EXPECT_EQ(ws->alignMask, -8192);
    EXPECT_TRUE(signalled().empty());
    // One array of 2 x initial control blocks: page buffers, then large.
    for (unsigned i = 0; i < c.initial; ++i) {
        EXPECT_EQ(ws->bcArray[i].flag, fsmBufPage);
        EXPECT_EQ(ws->bcArray[c.initial + i].flag, fsmBufLarge);
        // A large buffer has a control block from the start but no memory yet.
        EXPECT_EQ(ws->bcArray[c.initial + i].pgp, nullptr);
    }
    // Page buffers get consecutive pages of one aligned block.
    EXPECT_EQ(ws->bcArray[1].pgp - ws->bcArray[0].pgp, 8192);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ws->bcArray[0].pgp) % 8192, 0u);
    // The limit follows the larger count, so a maximum of 0 falls back on the initial one: {10, 0}
    // gives 81920 bytes and {10, 1000} gives 8192000.
    EXPECT_EQ(ws->largeMemLimit,
              8192 * static_cast<int>(c.maximum > c.initial ? c.maximum : c.initial));
}

// 1009 and 11 are the smallest primes above the maximums 1000 and 10. With a maximum of 0 the
// expected hash size is 100003, whatever the initial count.
INSTANTIATE_TEST_SUITE_P(Counts, FsmInit,
                         ::testing::Values(InitCase{10, 0, 10, 10, 100003},
                                           InitCase{10, 1000, 10, 10, 1009},
                                           InitCase{10, 10, 10, 10, 11}));

using FsmStart = StorageSession;

// A maximum of 0 is not caught by this check, as the other starts in these tests show; 10 against
// an initial 20 is.
TEST_F(FsmStart, MaximumBelowInitialIsRefused) {
    EXPECT_EQ(fsmInit(0, 20, 10, 8192, 3, "fd"), 0);
    ASSERT_THAT(numbers(), ElementsAre(fsmMsgInitBuffers));
    EXPECT_EQ(signalled()[0].level, fvErrorLevelError);
    EXPECT_NE(signalled()[0].text.find("Maximum number of buffers (10) is less than the "
                                       "initial number of buffers (20)"),
              std::string::npos);
    EXPECT_FALSE(ws->initialized);
    // The refusal leaves nothing half made: a correct start still works.
    EXPECT_EQ(fsmInit(0, 10, 10, 8192, 3, "fd"), fsmOK);
}

// Once the session is started, the counts 50 and 60 are ignored and the same control-block array
// stays in place. A different page size is an error, and the first size is kept.
TEST_F(FsmStart, SecondInitOnlyChecksThePageSize) {
    ASSERT_EQ(fsmInit(0, 10, 0, 8192, 3, "fd"), fsmOK);
    fsmBC *array = ws->bcArray;
    EXPECT_EQ(fsmInit(0, 50, 60, 8192, 3, "fd"), fsmOK);
    EXPECT_EQ(ws->bcArray, array);
    EXPECT_EQ(ws->pageBuffers, 10);
    EXPECT_TRUE(signalled().empty());

    EXPECT_EQ(fsmInit(0, 10, 0, 4096, 3, "fd"), 0);
    ASSERT_THAT(numbers(), ElementsAre(fsmMsgPageSizeChanged));
    // Searching backwards from position 0 can match only at the start, so this tests a prefix and
    // leaves the text after the bracket open.
    EXPECT_EQ(signalled()[0].text.rfind("Page size changed from 8192 to 4096 (", 0), 0u);
    EXPECT_EQ(ws->pageSize, 8192);
}

// The id is held in ws->fdId and again in the view id of lockWork[0]. A later start has to change
// both, or lock requests built from that entry would carry the old id.
TEST_F(FsmStart, NewFdIdTakesNewNameOnly) {
    ASSERT_EQ(fsmInit(0, 10, 0, 8192, 3, "first"), fsmOK);
    EXPECT_EQ(fsmInit(0, 10, 0, 8192, 4, "second"), fsmOK);
    EXPECT_EQ(ws->fdId, 4);
    EXPECT_STREQ(ws->fdName, "second");
    EXPECT_EQ(ws->lockWork[0].viewId.fdId, 4u);
}

TEST_F(FsmStart, UsesTheJournalAndCatalogStandIns) {
    ASSERT_EQ(fsmInit(0, 10, 0, 8192, 3, "fd"), fsmOK);
    // The journal's descriptor and record buffer exist; nothing is written.
    EXPECT_NE(ws->logDesc, nullptr);
    EXPECT_NE(ws->logArray, nullptr);
    EXPECT_NE(ws->catIndex, nullptr);
    EXPECT_EQ(ws->sysPageList, fsmListEnd);
    EXPECT_EQ(ws->closedCount, -1);
    ASSERT_NE(ws->ocHash, nullptr);
    EXPECT_EQ(ws->ocHash->count, 100);
}

// No fsmInit is called here: these values come from creating the session in SetUp, and initialized
// is still 0.
TEST_F(FsmStart, DefaultsOfANewSession) {
    EXPECT_EQ(ws->pageMachType, 23);
    EXPECT_EQ(ws->viewNegotiationLimit, 12);
    EXPECT_EQ(ws->queueLogSyncs, 1);
    EXPECT_EQ(ws->cacheBuffers, 1);
    EXPECT_EQ(ws->cacheCatalogs, 1);
    EXPECT_EQ(ws->initialized, 0);
    EXPECT_EQ(ws->sysPageList, fsmListEnd);
}

// Lengths of the two names to build, and the error expected for them.
struct NameCase {
    size_t hostLength, pathLength;
    uint32_t message;  // 0: accepted
};

class ImageNames : public StorageSession, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ImageNames, HostAndPathLimits) {
    const NameCase c = GetParam();
    ASSERT_EQ(fsmInit(0, 10, 0, 8192, 3, "fd"), fsmOK);
    fsmFileDesc *fd = fsmAddFileDesc(9);
    ASSERT_NE(fd, nullptr);
    EXPECT_EQ(fsmFindFileDesc(9), fd);
    EXPECT_EQ(fd->view.id.fdId, 3u);
    EXPECT_EQ(fd->view.id.dbId, 9u);
    std::string host(c.hostLength, 'h'), path(c.pathLength, 'p');
    fsmFileReplDesc *r = fsmAddFileReplDescWithLFD(fd, host.c_str(), path.c_str(), 2, 1);
    if (c.message == 0) {
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(host, r->sysName);
        EXPECT_EQ(path, r->fName);
        EXPECT_EQ(fd->numReplicas, 1);
        EXPECT_EQ(fd->replicas, r);
        EXPECT_EQ(r->nmFd, -1);
        EXPECT_TRUE(signalled().empty());
    } else {
        EXPECT_EQ(r, nullptr);
        EXPECT_EQ(fd->numReplicas, 0);
        // A refusal signals twice: first the length error, then an assertion that fileReplDesc was
        // 0.
        ASSERT_THAT(numbers(), ElementsAre(c.message, fsmMsgAssert));
        // The number in the text is the first length refused: 63 passes and 64 fails for a host,
        // 254 passes and 255 fails for a path.
        const int limit = c.message == fsmMsgHostTooLong ? 64 : 255;
        EXPECT_NE(signalled()[0].text.find("longer than maximum of " + std::to_string(limit)),
                  std::string::npos);
        EXPECT_NE(signalled()[1].text.find(": fileReplDesc (0)"), std::string::npos);
    }
}

// The other name stays at 10 characters, so each case can trip one limit only.
INSTANTIATE_TEST_SUITE_P(Limits, ImageNames,
                         ::testing::Values(NameCase{63, 10, 0}, NameCase{64, 10, fsmMsgHostTooLong},
                                           NameCase{10, 254, 0},
                                           NameCase{10, 255, fsmMsgPathTooLong}));

// Each refused call signals two errors, the failed argument check and then the null fileReplDesc,
// which makes four for the two calls. The second call's own check is therefore entry 2.
TEST_F(FsmStart, ImageChecksNameTheMissingArgument) {
    ASSERT_EQ(fsmInit(0, 10, 0, 8192, 3, "fd"), fsmOK);
    fsmFileDesc *fd = fsmAddFileDesc(9);
    EXPECT_EQ(fsmAddFileReplDesc(fd, "h", "p", nullptr, 1), nullptr);
    EXPECT_EQ(fsmAddFileReplDescWithLFD(fd, "h", "p", 2, 0), nullptr);
    ASSERT_EQ(signalled().size(), 4u);
    EXPECT_NE(signalled()[0].text.find(": controller (0)"), std::string::npos);
    EXPECT_NE(signalled()[1].text.find(": fileReplDesc (0)"), std::string::npos);
    EXPECT_NE(signalled()[2].text.find(": weight > 0 (0)"), std::string::npos);
}

TEST_F(FsmStart, RemovingAnUnknownImageIsReported) {
    ASSERT_EQ(fsmInit(0, 10, 0, 8192, 3, "fd"), fsmOK);
    fsmFileDesc *a = fsmAddFileDesc(9), *b = fsmAddFileDesc(10);
    fsmFileReplDesc *r = fsmAddFileReplDescWithLFD(a, "h", "/p", 2, 1);
    // The second descriptor gets an image of its own, so the failed removal below searches a list
    // that is not empty.
    fsmAddFileReplDescWithLFD(b, "h2", "/q", 2, 1);
    // Set by hand to show that removal also clears closest; otherwise it would still point to an
    // image that is no longer in the list.
    a->closest = r;
    EXPECT_EQ(fsmRemoveFileReplDesc(b, r), fsmFailure);
    ASSERT_THAT(numbers(), ElementsAre(fsmMsgImageNotFound));
    EXPECT_EQ(fsmRemoveFileReplDesc(a, r), fsmOK);
    EXPECT_EQ(a->numReplicas, 0);
    EXPECT_EQ(a->closest, nullptr);
    fsmFreeFileDesc(a);
    EXPECT_EQ(fsmFindFileDesc(9), nullptr);
}

// Disabling works only for a database that was enabled before: the first call for 12 is refused,
// and the same call after enabling succeeds.
TEST_F(FsmStart, NonQuorumReadTable) {
    ASSERT_EQ(fsmInit(0, 10, 0, 8192, 3, "fd"), fsmOK);
    EXPECT_EQ(fsmDisableNonQuorumRead(12), 0);
    ASSERT_THAT(numbers(), ElementsAre(fsmMsgNonQuorumNotEnabled));
    fsmEnableNonQuorumRead(12);
    EXPECT_TRUE(fsmIsNonQuorumReadEnabled(12));
    EXPECT_EQ(fsmDisableNonQuorumRead(12), fsmOK);
    EXPECT_FALSE(fsmIsNonQuorumReadEnabled(12));
    // A database already reading without a quorum cannot go back.
    fsmEnableNonQuorumRead(13);
    fsmFileDesc *fd = fsmAddFileDesc(13);
    // The two flags are set directly to imitate an open database that has read without a quorum;
    // no file is opened.
    fd->isOpen = 1;
    fd->nonQuorumRead = 1;
    EXPECT_EQ(fsmDisableNonQuorumRead(13), 0);
    // The earlier refusal is still recorded, so only the last number belongs to this call.
    EXPECT_EQ(numbers().back(), fsmMsgNonQuorumLost);
}

TEST_F(FsmStart, SettersReturnPreviousValues) {
    EXPECT_EQ(fsmSetAllowDownLockservers(1), 0);
    EXPECT_EQ(fsmSetAllowDownLockservers(0), 1);
    // The unary plus turns the lambda into a plain function pointer, one value that can be
    // registered and later compared.
    auto hook = +[](int) {};
    EXPECT_EQ(fsmRegisterEndTransHook(hook), nullptr);
    EXPECT_EQ(fsmRegisterEndTransHook(nullptr), hook);
}

// The variables are set before the process-level initialisation, and in a child, so this process
// keeps its own switches. Without the fixture, the child has to create its session and make it
// current itself.
TEST(FsmSwitches, NoCacheBuffersTurnsBothCachesOffInTheReport) {
    auto result = fvtest::runInChild([] {
        fvtest::ScopedEnv noCache("FV_NO_CACHE_BUFFERS", "");
        fvtest::ScopedEnv detailed("FV_DETAILED_STATS", "1");
        fehProcessInit();
        fsmProcessInit();
        fimProcessInit();
        fcmSession *s = fcmSessionCreate(fcmComponentParamEnd);
        fcmSessionCurrentSet(s);
        fsmInit(0, 10, 0, 8192, 3, "fd");
        fsmStatus();
        // The report may still sit in the stdio buffer, and would be lost if the child ended
        // without flushing it.
        fflush(stdout);
    });
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_NE(result.out.find("\tCache Buffers:\toff\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\tCache Catalogs:\toff\n"), std::string::npos);
    EXPECT_NE(result.out.find("** Page size                       =>  8192\n"), std::string::npos);
}

// fsmiStatus prints the change since its previous report: the counter goes from 0 to 7 and then to
// 9, so the two reports show 7 and 2.
TEST_F(FsmStart, StatsAndIncrementalReport) {
    ASSERT_EQ(fsmInit(0, 10, 0, 8192, 3, "fd"), fsmOK);
    ws->stats.objectsOpened = 7;
    fsmStats stats;
    EXPECT_EQ(fsmGetStats(&stats), 1);
    EXPECT_EQ(stats.pageBuffers, 10u);
    EXPECT_EQ(stats.counters.objectsOpened, 7u);
    testing::internal::CaptureStdout();
    fsmiStatus();
    ws->stats.objectsOpened = 9;
    fsmiStatus();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("** Number of objects Opened        =>  7\n"), std::string::npos);
    EXPECT_NE(out.find("** Number of objects Opened        =>  2\n"), std::string::npos);
}

}  // namespace
