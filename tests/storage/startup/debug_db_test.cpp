// Debugging aids on a real database file: the write-fault injector
// stopping a child at its n-th write, verification before page writes and
// at container close, the buffer-cache checks, the calls by number and by
// id, the debug hook and counter, and the trace lines of page writes, file
// pages, allocation and container events.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "fvtest.h"
#include "obj_fixture.h"
#include "ocset_fixture.h"
#include "storage/base/fsm_debug.h"
#include "storage/startup/fsm_debugid.h"
#include "storage/io/fsm_io.h"
#include "storage/pages/fsm_shadow.h"
#include "storage/pages/fsm_verify.h"
#include "transactions/fsm_logdesc.h"
#include "captured_output.h"

namespace {

using objtest::kDb;
using objtest::kOc;
using objtest::kPage;

using fvtest::MemStream;

class TraceCapture : public MemStream {
public:
    TraceCapture() : previous_(fsmDebugSwapTraceFile(file())) {}
    ~TraceCapture() { fsmDebugSwapTraceFile(previous_); }

    // The texts of the events, without their count and name.
    std::vector<std::string> events() {
        std::vector<std::string> out;
        const std::string all = text();
        static const std::regex event("^[0-9]{4,} [^:]*: (.*)$");
        size_t at = 0;
        while (at < all.size()) {
            size_t end = all.find('\n', at);
            if (end == std::string::npos) end = all.size();
            std::smatch m;
            const std::string line = all.substr(at, end - at);
            if (std::regex_match(line, m, event)) out.push_back(m[1]);
            at = end + 1;
        }
        return out;
    }

private:
    FILE *previous_;
};

// The events that match each pattern, in this order (others may lie
// between them); empty when all were found, else the first one missing.
std::string missingInOrder(const std::vector<std::string> &events,
                           const std::vector<std::string> &patterns) {
    size_t i = 0;
    for (const std::string &p : patterns) {
        const std::regex re(p);
        while (i < events.size() && !std::regex_match(events[i], re)) ++i;
        if (i == events.size()) return p;
        ++i;
    }
    return "";
}

// Debug options, checker, trace, write faults and the debug hook as at
// process start, around each test.
void resetDebugState() {
    fvsmDebugOpt = 0;
    fsmDebugInit(nullptr, nullptr);
    fsmDebugSwapTraceFile(nullptr);
    fsmEnableWriteHooks(0);
    fsmSetIODeath(0);
    fsmDieByExit(0);
    fsmSetDebugTarget(0);
}

// ---- Write-fault injection --------------------------------------------------------------

class WriteFaults : public DbFileSession {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(DbFileSession::SetUp());
        resetDebugState();
        page.assign(kPage, 0x6B);
    }
    void TearDown() override {
        resetDebugState();
        DbFileSession::TearDown();
    }
    // Writes physical page n of the file as the page writer does.
    void writePage(uint32_t n) { ASSERT_EQ(fsmIOPutPages(fd, n, 1, page.data()), int(kPage)); }
    off_t fileSize() {
        struct stat st {};
        return stat(dir.file("db.fv").c_str(), &st) == 0 ? st.st_size : -1;
    }
    std::vector<uint8_t> page;
};

TEST_F(WriteFaults, TheTargetWriteOfAnyKindStopsTheChildBeforeItIsMade) {
    const fvtest::ChildResult child = fvtest::runInChild([&] {
        fsmSetWriteCount(0);
        fsmSetIODeath(3);
        fsmDieByExit(1);
        fsmEnableWriteHooks(1);
        fsmWriteHook(fsmLogHookRecord);  // a journal record write
        writePage(100);
        writePage(101);  // the third write
        printf("still running\n");
    });
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.exitStatus, 1);
    EXPECT_EQ(child.err, "_exiting on 3 write (type Data)\n");
    EXPECT_EQ(child.out, "");
    EXPECT_EQ(fileSize(), off_t(101) * kPage);  // page 100 was written, page 101 not
}

TEST_F(WriteFaults, WithoutTheHooksWritesAreOnlyCounted) {
    const fvtest::ChildResult child = fvtest::runInChild([&] {
        fsmSetIODeath(2);
        fsmDieByExit(1);
        fsmSetWriteCount(0);
        for (uint32_t n = 100; n < 104; ++n) writePage(n);
        printf("%ld writes\n", fsmWriteCount());
    });
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.exitStatus, 0);
    EXPECT_EQ(child.out, "4 writes\n");
    EXPECT_EQ(fileSize(), off_t(104) * kPage);
}

TEST_F(WriteFaults, WithoutExitAtOnceTheTransactionIsAbortedFirst) {
    // The exit status is the object manager's system abort's answer: this
    // storage session has no object-manager transaction, so there is
    // nothing to abort (1), whatever the fatal flag holds.
    for (const bool fatal : {false, true}) {
        SCOPED_TRACE(fatal);
        const fvtest::ChildResult child = fvtest::runInChild([&] {
            if (fatal) fsmSetFatalFlag(fsmFatal);
            fsmSetWriteCount(0);
            fsmSetIODeath(2);
            fsmEnableWriteHooks(1);
            writePage(100);
            writePage(101);
        });
        EXPECT_TRUE(child.exited);
        EXPECT_EQ(child.exitStatus, 1);
        EXPECT_EQ(child.err, "Aborting on 2 write (type Data)\n");
    }
}

TEST_F(WriteFaults, DisablingTheTargetOrTheHooksLetsEveryWriteThrough) {
    const fvtest::ChildResult child = fvtest::runInChild([&] {
        fsmSetWriteCount(0);
        fsmDieByExit(1);
        fsmEnableWriteHooks(1);
        fsmSetIODeath(-1);  // negative: no target
        writePage(100);
        fsmSetIODeath(3);
        fsmEnableWriteHooks(0);
        writePage(101);
        writePage(102);  // the third write, with the hooks off
        fsmEnableWriteHooks(1);
        writePage(103);  // past the target: never stops
        printf("done\n");
    });
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.exitStatus, 0);
    EXPECT_EQ(child.out, "done\n");
}

// ---- Objects and pages of an open container ----------------------------------------

class DebugObjects : public objtest::ObjSession {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ObjSession::SetUp());
        resetDebugState();
    }
    void TearDown() override {
        fsmRegisterDebugHook(nullptr);
        resetDebugState();
        ObjSession::TearDown();
    }
    // A closed object's page, cached and unpinned: its buffer.
    fsmBC *pageWithObjects(int count = 3) {
        fsmBC *b = nullptr;
        for (int i = 0; i < count; ++i) {
            fsmHandle h = create(100, uint8_t(0x20 + i));
            b = h.pBc;
            EXPECT_EQ(fsmCloseVar(&h, 1, ws), fsmOK);
        }
        return b;
    }
};

TEST_F(DebugObjects, VerificationBeforeAWriteKeepsADamagedPageOffTheDisk) {
    fsmBC *b = pageWithObjects();
    ASSERT_NE(b, nullptr);
    const uint32_t lPage = b->lPage;
    fvsmDebugOpt = fsmDebugOptVerifyPage | fsmDebugOptTracePage;
    TraceCapture trace;

    pg(b)->freeBytes += 8;
    b->pinCount = 1;
    const uint32_t pNum = b->pNum;
    const long writes = fsmWriteCount();
    const uint32_t written = ws->stats.newPagesWritten + ws->stats.oldPagesWritten;
    EXPECT_EQ(fsmWritePage(b, 0, 0), fsmFailure);
    EXPECT_EQ(fsmWriteCount(), writes);
    EXPECT_EQ(ws->stats.newPagesWritten + ws->stats.oldPagesWritten, written);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{fsmMsgVerifyFailed});
    EXPECT_NE(trace.text().find("VERIFICATION FAILED: free space incorrect!"), std::string::npos);
    EXPECT_EQ(records(tr->shadowPages), 0u);  // the record made for the write is gone

    // Repaired, the same page is traced and written.
    pg(b)->freeBytes -= 8;
    signalled().clear();
    EXPECT_EQ(fsmWritePage(b, 0, 0), fsmOK);
    EXPECT_EQ(fsmWriteCount(), writes + 1);
    EXPECT_TRUE(signalled().empty());
    const std::vector<std::string> events = trace.events();
    ASSERT_FALSE(events.empty());
    char expected[96];
    snprintf(expected, sizeof expected, "write page (db %d, oc %d, lpage %u, ppage %u)",
             int(fd->dbId), int(kOc), lPage, pNum);
    EXPECT_EQ(events.back(), expected);
}

TEST_F(DebugObjects, CleanContainerAndItsPagesPass) {
    pageWithObjects();
    fsmHandle large = create(3 * int(kPage), 0x44);
    ASSERT_EQ(fsmCloseVar(&large, 1, ws), fsmOK);
    // One page goes to the disk and leaves the cache: it is read back.
    fsmBC *small = pageWithObjects(1);
    small->pinCount = 1;
    ASSERT_EQ(fsmWritePage(small, 0, 0), fsmOK);
    const uint32_t reads = ws->stats.diskReads;

    TraceCapture trace;
    EXPECT_EQ(fsmDebugVerifyOc(oc), fsmOK);
    EXPECT_EQ(fsmDebugVerifyOcPages(oc), 1);
    EXPECT_GT(ws->stats.diskReads, reads);
    EXPECT_TRUE(trace.text().empty());
    EXPECT_TRUE(signalled().empty());

    // A page that went bad in the cache fails the pages' verification.
    fsmBC *b = pageWithObjects(1);
    pg(b)->freeBytes += 8;
    EXPECT_EQ(fsmDebugVerifyOcPages(oc), 0);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{fsmMsgVerifyFailed});
    pg(b)->freeBytes -= 8;
}

TEST_F(DebugObjects, CallsByNumberAndById) {
    testing::internal::CaptureStdout();
    fsmShowFileDescs();
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("File: dbId = 5, pMode = ", 0), 0u);

    fsmBC *b = pageWithObjects();
    const uint32_t l = b->lPage;
    const std::string page = std::to_string(l);
    auto lines = [](const std::function<void(FILE *)> &call) {
        MemStream out;
        call(out.file());
        return out.text();
    };
    EXPECT_EQ(lines([&](FILE *f) { EXPECT_EQ(fsmDebugVerifyPageByNum(f, kDb, kOc, l), fsmOK); }),
              "Page " + page + " (dbId 5, ocId 2) PASSED verification.\n");
    EXPECT_EQ(lines([&](FILE *f) { EXPECT_EQ(fsmDebugVerifyPageByNum(f, kDb, kOc, 999), 0); }),
              "can't find page specified (db 5, oc 2, page 999)\n");
    EXPECT_EQ(lines([&](FILE *f) { EXPECT_EQ(fsmDebugVerifyOcById(f, kDb, kOc, 1), fsmOK); }),
              "Container (dbId 5, ocId 2) PASSED verification.\n"
              "Container's pages PASSED verification.\n");
    EXPECT_EQ(lines([&](FILE *f) { EXPECT_EQ(fsmDebugVerifyOcById(f, kDb, 9, 0), 0); }),
              "can't find container (dbId 5, ocId 9)\n");
    EXPECT_EQ(lines([&](FILE *f) { fsmDebugDumpPageByNum(f, kDb, kOc, 999, 1); }),
              "can't find page specified (db 5, oc 2, page 999)\n");
    const std::string dump = lines([&](FILE *f) { fsmDebugDumpPageByNum(f, kDb, kOc, l, 1); });
    EXPECT_EQ(dump.rfind("\n\n****** START OF PAGE DUMP ******\n\n", 0), 0u);
    EXPECT_NE(dump.find("oid #5-2-" + page + "-3"), std::string::npos);
    const std::string containers = lines([&](FILE *f) { fsmDebugDumpOcById(f, 0, 0, 1); });
    EXPECT_NE(containers.find("logical 5:2, physical 5:2"), std::string::npos);

    // A damaged page: its verdict, and the verification's report in the
    // same stream (the trace is sent there for the call).
    pg(b)->freeBytes += 8;
    signalled().clear();
    const std::string failed = lines(
        [&](FILE *f) { EXPECT_EQ(fsmDebugVerifyPageByNum(f, 0, 0, 0), 0); });
    EXPECT_NE(failed.find("VERIFICATION FAILED: free space incorrect!"), std::string::npos);
    EXPECT_NE(failed.find("Page " + page + " (dbId 5, ocId 2) FAILED verification.\n"),
              std::string::npos);
    EXPECT_EQ(fsmDebugTraceFile(), stderr);  // put back after the call
    pg(b)->freeBytes -= 8;
}

TEST_F(DebugObjects, BufferChecksFindPagesThatAreNotTheirBuffers) {
    fsmHandle h = create(200, 0x31);
    fsmBC *b = h.pBc;
    testing::internal::CaptureStdout();
    EXPECT_EQ(fsmCheckBufPgs(), fsmOK);
    EXPECT_EQ(fsmVerAll(), fsmOK);  // one open object, one pin
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // The page header names another logical page than its buffer.
    pg(b)->pNum += 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(fsmCheckBufPgs(), fsmFailure);
    char bad[80];
    snprintf(bad, sizeof bad, "Bad page: pBc: %d:%u but pgp %d:%u\n", int(kOc), b->lPage, int(kOc),
             b->lPage + 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), bad);
    pg(b)->pNum -= 1;

    // A pin without an open slot, and the pinned buffers listed.
    b->pinCount++;
    testing::internal::CaptureStdout();
    EXPECT_EQ(fsmVerAll(), fsmFailure);
    fsmVerPin();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("****** Pin count and Open Object does not match\n  LOGICAL #5-2-", 0), 0u)
        << out;
    char pinned[96];
    snprintf(pinned, sizeof pinned, "pBc %lx lPage %3d pNum %3d pinCount %3d\n",
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(b)), int(b->lPage),
             int(b->pNum), 2);
    EXPECT_NE(out.find(pinned), std::string::npos) << out;
    b->pinCount--;

    // The page check on the cached pages of the container, damaged and not.
    pg(b)->freeBytes += 8;
    testing::internal::CaptureStdout();
    EXPECT_EQ(fsmVerPage(-1, kOc, -1), fsmFailure);
    EXPECT_EQ(fsmVerPage(-1, kOc + 1, -1), fsmOK);  // another container: not checked
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(numbers(), (std::vector<uint32_t>{fsmMsgInconsistent, fsmMsgInternalDetected}));
    pg(b)->freeBytes -= 8;

    // The ring walk ends at its anchor after as many buffers as the pool has.
    testing::internal::CaptureStdout();
    EXPECT_EQ(fsmPrintpBcChain(), fsmOK);
    const std::string chain = testing::internal::GetCapturedStdout();
    size_t count = 0;
    for (size_t at = chain.find("\npBc "); at != std::string::npos;
         at = chain.find("\npBc ", at + 1))
        ++count;
    EXPECT_EQ(count, size_t(ws->pageBuffers));
    EXPECT_EQ(chain.find("out of circular loop"), std::string::npos);
    EXPECT_EQ(fsmCloseVar(&h, 1, ws), fsmOK);
}

// Counter values seen by the debug hook.
std::vector<long> &hookCalls() {
    static std::vector<long> calls;
    return calls;
}
void recordingHook(fcmSession *session) {
    EXPECT_EQ(session, fcmSessionCurrentGetFunction());
    hookCalls().push_back(fsmDebugCounter());
}

TEST_F(DebugObjects, HookRunsOnObjectOpenAndCloseAndTheCounterReachesItsTarget) {
    fsmHandle h = create(64);
    fsmOID id = oidOf(h);
    ASSERT_EQ(fsmCloseVar(&h, 1, ws), fsmOK);
    hookCalls().clear();
    EXPECT_EQ(fsmRegisterDebugHook(recordingHook), nullptr);
    const long start = fsmDebugCounter();
    fsmSetDebugTarget(start + 2);

    uint8_t type = 0;
    ASSERT_EQ(fsmOpenVar(&id, fsmObjRead, &h, &type, 1, 0, ws), fsmOK);
    ASSERT_EQ(fsmCloseVar(&h, 1, ws), fsmOK);
    EXPECT_EQ(hookCalls(), (std::vector<long>{start + 1, start + 2}));
    EXPECT_EQ(fsmDebugCounter(), start + 2);  // the target: the trap was called there

    // Without a hook the counter still runs.
    EXPECT_EQ(fsmRegisterDebugHook(nullptr), recordingHook);
    ASSERT_EQ(fsmOpenOid(&id, fsmObjRead, &h), fsmOK);
    ASSERT_EQ(fsmCloseVar(&h, 1, ws), fsmOK);
    EXPECT_EQ(fsmDebugCounter(), start + 4);
    EXPECT_EQ(hookCalls().size(), 2u);
}

// ---- Containers ---------------------------------------------------------------------

class DebugContainers : public OcSet {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(OcSet::SetUp());
        resetDebugState();
    }
    void TearDown() override {
        fsmRegisterDebugHook(nullptr);
        resetDebugState();
        OcSet::TearDown();
    }
};

TEST_F(DebugContainers, HookRunsOnContainerCreateOpenUpgradeAndClose) {
    hookCalls().clear();
    fsmRegisterDebugHook(recordingHook);
    ASSERT_EQ(fsmCreateOc(fd, 4, kDb, 4, 20, 20, 0, 1, 0, 3), fsmOK);
    EXPECT_EQ(hookCalls().size(), 1u);
    ASSERT_EQ(commit(), fsmOK);  // closes the container
    EXPECT_EQ(hookCalls().size(), 2u);
    begin();
    freeAll();
    ASSERT_EQ(fsmOpenOc(4, fd, fsmOcRead), fsmOK);
    EXPECT_EQ(hookCalls().size(), 3u);
    ASSERT_EQ(fsmUpOc(rec(4)), fsmOK);
    EXPECT_EQ(hookCalls().size(), 4u);
    ASSERT_EQ(commit(), fsmOK);
    EXPECT_EQ(hookCalls().size(), 5u);
    for (size_t i = 1; i < hookCalls().size(); ++i)
        EXPECT_EQ(hookCalls()[i], hookCalls()[i - 1] + 1);
}

TEST_F(DebugContainers, TraceLinesOfContainerEventsFilePagesAllocationAndPageWrites) {
    fvsmDebugOpt = fsmDebugOptTraceContainer | fsmDebugOptTraceAllocFile | fsmDebugOptTraceAllocOc |
                   fsmDebugOptTracePage;
    TraceCapture trace;
    ASSERT_EQ(fsmCreateOc(fd, 4, kDb, 4, 20, 20, 0, 1, 0, 3), fsmOK);
    ASSERT_NE(addPage(rec(4), 0x11), 0u);
    ASSERT_EQ(commit(), fsmOK);
    begin();
    ASSERT_EQ(fsmOpenOc(4, fd, fsmOcRead), fsmOK);
    ASSERT_EQ(commit(), fsmOK);
    begin();
    freeAll();
    ASSERT_EQ(fsmOpenOc(4, fd, fsmOcRead), fsmOK);
    // Page 0 asked for again while it is pinned is the cached one.
    fsmBC *first = fsmGetFilePg(fd, fsmFilePgRead, 0);
    fsmBC *again = fsmGetFilePg(fd, fsmFilePgUpdate, 0);
    ASSERT_EQ(first, again);
    first->pinCount -= 2;
    first->updated = 0;

    const std::vector<std::string> events = trace.events();
    const std::string missing = missingInOrder(
        events, {"create container 4 in db 12, size 20, incr 20, hash 0",
                 "Read in 12\\(12\\) ver [0-9]+",
                 "Wrote 12 ver [0-9]+ upd 1 pin 1",
                 "allocate page [0-9]+ \\(size 20\\) from db 12",
                 "created container 4 with root page [0-9]+",
                 "allocate page [0-9]+ \\(size 1\\) from db 12 oc 4",
                 "write page \\(db 12, oc 4, lpage 1, ppage [0-9]+\\)",
                 "close container 12-4 \\(cache\\)",
                 "Writing back version 2 \\(old is 1\\(0\\)\\) of container 12-4",
                 "saving pages for 12-4",
                 "small buffer lpage 1, ppage [0-9]+",
                 "write page \\(db 12, oc -1, lpage [0-9]+, ppage [0-9]+\\)",
                 "open container 12-4 \\(12-4\\) for read",
                 "invalidating 12-4 time: \\(-1 != -1\\)",
                 "clearing saved pages for 12-4",
                 "read container 12-4 \\(version 2, timestamp -1\\) in mode read",
                 "close container 12-4 \\(cache\\)",
                 "clearing saved pages for 12-4",
                 "open container 12-4 \\(12-4\\) for read",
                 "read container 12-4 \\(version 2, timestamp -1\\) in mode read",
                 "Read in 12\\(12\\) ver [0-9]+",
                 "Cached 12\\(12\\) ver [0-9]+ update 0, for mode 2"});
    std::string all;
    for (const auto &e : events) all += e + "\n";
    EXPECT_EQ(missing, "") << all;
}

TEST_F(DebugContainers, TraceLinesOfDatabaseEvents) {
    fvsmDebugOpt = fsmDebugOptTraceDatabase;
    TraceCapture trace;
    const std::string other = dir.file("other.fv");
    fsmFileDesc *made = fsmCreateFileAndReplica(13, "", other.c_str(), controller, 1, 0);
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(fsmCloseOcsForFile(made), fsmOK);
    EXPECT_EQ(trace.events(), (std::vector<std::string>{"created " + other + " as db 13",
                                                        "close ocs for dbId 13"}));
}

TEST_F(DebugContainers, CloseWithContainerVerificationFailsOnABadMap) {
    ASSERT_EQ(fsmCreateOc(fd, 4, kDb, 4, 20, 20, 0, 1, 0, 3), fsmOK);
    const uint32_t first = addPage(rec(4), 1), second = addPage(rec(4), 2);
    ASSERT_NE(second, 0u);
    xfsmOc *pOc = rec(4);
    const uint32_t saved = pOc->pvmap->entries[second];
    pOc->pvmap->entries[second] = pOc->pvmap->entries[first];
    fvsmDebugOpt = fsmDebugOptVerifyContainer;
    TraceCapture trace;
    EXPECT_EQ(fsmCloseOc(pOc, fsmCloseHold, 1, nullptr, 0, ws), fsmFailure);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{fsmMsgVerifyFailed});
    EXPECT_EQ(trace.text().rfind("\nVERIFICATION FAILED: incorrect logical page map entries!\n", 0),
              0u);
    pOc->pvmap->entries[second] = saved;
    fvsmDebugOpt = 0;
}

}  // namespace
