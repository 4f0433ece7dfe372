// Journal writing: the bytes the writer lays down (read back by hand from
// the format's offsets), BEOT ids, micro transactions and their aborts,
// ending and resetting the journal, commit with its lock on "GJSO", and
// the no-journal mode.
#include <fcntl.h>

#include <dirent.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "error_recorder.h"
#include "fileaccess/fnm_host.h"
#include "journal_format.h"
#include "journal_support.h"
#include "lock_peer.h"
#include "storage/containers/fsm_filedesc.h"
#include "transactions/fsm_lock.h"
#include "transactions/fsm_log.h"
#include "transactions/fsm_tran.h"

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// A record header as it stands in the file (little-endian, this build).
struct Header {
    uint32_t start;
    uint32_t tranId;
    int32_t back;
    uint32_t length;
    uint8_t id;
    uint8_t type;
};

// Every whole record of a copy, from the label on, read by the format's
// layout; every record the writer lays down verifies under its label's
// generation.
std::vector<Header> records(const std::vector<uint8_t> &b) {
    std::vector<Header> out;
    for (const fvtest::jfmt::Record &r : fvtest::jfmt::walk(b)) {
        EXPECT_TRUE(r.verified) << "record at " << r.start;
        out.push_back(Header{uint32_t(r.start), r.tid, r.back, r.length, r.id, r.kind});
    }
    return out;
}

std::vector<int> kinds(const std::vector<Header> &hs) {
    std::vector<int> k;
    for (const Header &h : hs) k.push_back(h.type);
    return k;
}

class JournalWriter : public jtest::JournalSession {
protected:
    void SetUp() override {
        JournalSession::SetUp();
        c = primary(1, "j1");
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(fsmLogBegin(desc(), c), fsmOK);
    }
    std::vector<uint8_t> journal() const { return jtest::fileBytes(path("j1")); }
    int add() {
        fsmLogAddRec rec{12, 5, 7, 2};
        return fsmLogAdd(&rec, 0);
    }
    fsmLogSession *session() const { return fsmLogSessionGet(); }

    fsmControlDesc *c = nullptr;
};

// The label and INFO byte by byte as the format documents them: a 19-byte
// label {machine, 21, partition, timestamp, source, generation, CRC-32C of
// the first 15 bytes}, then INFO's header at 19, its payload, and the
// CRC-32C of the generation (least significant byte first), header and
// payload after it.
TEST_F(JournalWriter, BeginWritesTheLabelAndInfo) {
    const std::vector<uint8_t> b = journal();
    ASSERT_GE(b.size(), 19u);
    EXPECT_EQ(b[0], 23);               // machine type
    EXPECT_EQ(b[1], 21);               // format version
    EXPECT_EQ(jtest::le32(b, 2), 1u);  // partition
    EXPECT_EQ(jtest::le32(b, 6), 1u);  // timestamp of a new journal
    EXPECT_EQ(b[10], fsmLogSrcOriginal);
    const uint32_t generation = jtest::le32(b, 11);
    EXPECT_NE(generation, 0u);
    EXPECT_EQ(generation, desc()->generation);
    EXPECT_EQ(jtest::le32(b, 15), fvtest::jfmt::crc32c(b.data(), 15));
    const std::vector<Header> hs = records(b);
    ASSERT_EQ(hs.size(), 1u);
    EXPECT_EQ(hs[0].start, 19u);
    EXPECT_EQ(hs[0].type, FSM_LOG_INFO);
    EXPECT_EQ(hs[0].id, 0);
    EXPECT_EQ(hs[0].back, 0);  // links to the label
    EXPECT_EQ(desc()->infoStart, 19);
    const size_t end = 19 + 14 + hs[0].length;
    ASSERT_EQ(b.size(), end + 4);
    const uint8_t g[4] = {uint8_t(generation), uint8_t(generation >> 8), uint8_t(generation >> 16),
                          uint8_t(generation >> 24)};
    EXPECT_EQ(jtest::le32(b, end),
              fvtest::jfmt::crc32c(b.data() + 19, end - 19, fvtest::jfmt::crc32c(g, 4)));
    EXPECT_EQ(desc()->infoLength, int32_t(b.size() - 19));
    // The primary partition and this process in INFO.
    const size_t info = 19 + 14;
    EXPECT_EQ(jtest::le32(b, info + 20), 1u);
    EXPECT_EQ(jtest::le32(b, info + 8), uint32_t(getpid()));
    EXPECT_EQ(fsmLogBegin(desc(), c), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(uint32_t(fsmMsgJournalBegun)));
}

TEST_F(JournalWriter, FirstLogicalRecordFollowsABeotWithId1) {
    ASSERT_EQ(fsmLogController(1, 7, "lh", "jh", "jp", 1), fsmOK);
    const std::vector<Header> hs = records(journal());
    ASSERT_EQ(kinds(hs), (std::vector<int>{FSM_LOG_INFO, FSM_LOG_BEOT, FSM_LOG_CONNECT}));
    EXPECT_EQ(hs[1].id, 1);
    EXPECT_EQ(hs[1].length, 0u);
    EXPECT_EQ(hs[1].back, int32_t(hs[0].start));
    EXPECT_EQ(hs[2].id, 1);
    EXPECT_EQ(hs[2].back, int32_t(hs[1].start));
    EXPECT_EQ(hs[2].tranId, desc()->tid);
    // Right after INFO: the first CONNECT, which commit-and-hold keeps.
    EXPECT_EQ(desc()->firstConnectStart, int32_t(hs[2].start));
    ASSERT_EQ(fsmLogController(2, 8, "lh", "jh", "jp", 0), fsmOK);
    EXPECT_EQ(desc()->firstConnectStart, int32_t(hs[2].start));
}

TEST_F(JournalWriter, BeotIdsSkip255) {
    std::vector<int> ids;
    for (int n = 1; n <= 257; ++n) {
        int level = 0;
        ASSERT_EQ(fsmLogStartXact(nullptr, &level), fsmOK);
        ASSERT_EQ(level, 1);
        ASSERT_EQ(add(), fsmOK);
        ids.push_back(desc()->currentId);
        ASSERT_EQ(fsmLogEndXact(level), fsmOK);
    }
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[253], 254);
    EXPECT_EQ(ids[254], 0);  // the 255th
    EXPECT_EQ(ids[255], 0);  // the 256th
    EXPECT_EQ(ids[256], 1);  // the 257th
    // Every micro transaction was cut off again: INFO is all that is left.
    EXPECT_EQ(kinds(records(journal())), std::vector<int>{FSM_LOG_INFO});
    EXPECT_EQ(desc()->currentId, 0);
}

TEST_F(JournalWriter, FifthNestedMicroTransactionFails) {
    int level = 0;
    for (int n = 1; n <= 4; ++n) {
        ASSERT_EQ(fsmLogStartXact(nullptr, &level), fsmOK);
        EXPECT_EQ(level, n);
    }
    EXPECT_EQ(fsmLogStartXact(nullptr, &level), fsmFailure);
    ASSERT_THAT(numbers(), ElementsAre(uint32_t(fsmMsgXactDepth)));
    EXPECT_THAT(signalled()[0].text, HasSubstr("level = 5"));
    EXPECT_EQ(session()->xactDepth, 4);
    // Levels end innermost first; another order is refused.
    EXPECT_EQ(fsmLogEndXact(2), fsmFailure);
    EXPECT_THAT(numbers(), Contains(uint32_t(fsmMsgXactLevel)));
    for (int n = 4; n >= 1; --n) EXPECT_EQ(fsmLogEndXact(n), fsmOK);
    EXPECT_EQ(fsmLogEndXact(0), fsmFailure);
    EXPECT_THAT(numbers(), Contains(uint32_t(fsmMsgEndXactLevel0)));
}

TEST_F(JournalWriter, AbortedMicroTransactionWithRecordsRefusesEverything) {
    int level = 0;
    ASSERT_EQ(fsmLogStartXact(nullptr, &level), fsmOK);
    ASSERT_EQ(add(), fsmOK);
    EXPECT_EQ(fsmLogAbortXact(level), fsmOK);
    EXPECT_TRUE(fsmIsTranAborted());
    clearSignalled();
    EXPECT_EQ(add(), fsmFailure);
    EXPECT_EQ(fsmLogEndXact(level), fsmFailure);
    EXPECT_EQ(fsmLogCommit(), fsmFailure);  // the depth stays raised
    EXPECT_THAT(numbers(),
                ElementsAre(uint32_t(fsmMsgXactAbortedWrite), uint32_t(fsmMsgXactAbortedEnd),
                            uint32_t(fsmMsgCommitInXact)));
    // Its records stay for recovery.
    EXPECT_EQ(kinds(records(journal())),
              (std::vector<int>{FSM_LOG_INFO, FSM_LOG_BEOT, FSM_LOG_ADD}));
}

TEST_F(JournalWriter, AbortWithoutRecordsClosesTheLevel) {
    int level = 0;
    ASSERT_EQ(fsmLogStartXact(nullptr, &level), fsmOK);
    EXPECT_EQ(fsmLogAbortXact(level), fsmOK);
    EXPECT_FALSE(fsmIsTranAborted());
    EXPECT_EQ(session()->xactDepth, 0);
    EXPECT_EQ(fsmLogAbortXact(0), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(uint32_t(fsmMsgAbortXactLevel0)));
}

TEST_F(JournalWriter, EndRightAfterInfoWritesEcomDirectlyAfterIt) {
    const int32_t infoEnd = desc()->infoStart + desc()->infoLength;
    ASSERT_EQ(fsmLogEnd(0), fsmOK);
    const std::vector<Header> hs = records(journal());
    ASSERT_EQ(kinds(hs), (std::vector<int>{FSM_LOG_INFO, FSM_LOG_ECOM}));
    EXPECT_EQ(hs[1].start, uint32_t(infoEnd));
    EXPECT_EQ(hs[1].back, int32_t(hs[0].start));
    EXPECT_EQ(desc()->infoLength, 0);  // the descriptor is cleared
    EXPECT_EQ(desc()->files, nullptr);
    EXPECT_EQ(ws->tranState.journal, fsmTranJournalNone);
}

TEST_F(JournalWriter, AbortedJournalEndsAfterItsLastLogicalRecord) {
    ASSERT_EQ(fsmLogController(1, 7, "lh", "jh", "jp", 1), fsmOK);
    const int32_t connect = desc()->position;
    int level = 0;
    ASSERT_EQ(fsmLogStartXact(nullptr, &level), fsmOK);
    ASSERT_EQ(add(), fsmOK);
    // Physical undo last: the journal cannot end yet.
    EXPECT_EQ(fsmLogEnd(0), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(uint32_t(fsmMsgJournalPhysicalLeft)));
    ASSERT_EQ(fsmLogEndXact(level), fsmOK);
    ASSERT_EQ(fsmLogEnd(0), fsmOK);
    const std::vector<Header> hs = records(journal());
    ASSERT_EQ(kinds(hs),
              (std::vector<int>{FSM_LOG_INFO, FSM_LOG_BEOT, FSM_LOG_CONNECT, FSM_LOG_ECOM}));
    EXPECT_EQ(hs[3].back, connect);
}

// Every file's micro transaction, the system database's (file 1) as any
// other, names its file with a COC after its BEOT and syncs the file at its
// end before its undo is cut: recovery places each record, a before-image
// of a page included, in the file the last COC named, and a record of
// file 1 standing without one was undone in another file.
TEST_F(JournalWriter, MicroTransactionSyncsItsFileThenTruncates) {
    for (const uint32_t dbId : {12u, 1u}) {
        SCOPED_TRACE("file " + std::to_string(dbId));
        const std::string db = path("db" + std::to_string(dbId));
        fsmFileDesc *fd = fsmAllocFileDesc(dbId);
        fsmFileReplDesc *image = fsmAddFileReplDesc(fd, "", db.c_str(), c, 1);
        ASSERT_NE(image, nullptr);
        image->nmFd = fnmOpen("", db.c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_GE(image->nmFd, 0);
        image->open = 1;
        fd->isOpen = 1;
        fd->available = 1;
        fd->closest = image;

        struct Case {
            bool write;
            std::vector<std::string> events;
        } cases[] = {{true, {"sync " + db, "truncate " + path("j1"), "sync " + path("j1")}},
                     // No record, no undo to cut: the write waits for the
                     // commit's sync of the files (rule T7).
                     {false, {}}};
        for (const Case &k : cases) {
            // An unsynced write of the database file.
            ASSERT_EQ(fnmWrite(image->nmFd, "x", 1), 1);
            jtest::faults().events.clear();
            fd->needsSync = 1;
            int level = 0;
            ASSERT_EQ(fsmLogStartXact(fd, &level), fsmOK);
            if (k.write) {
                ASSERT_EQ(add(), fsmOK);
                // The micro transaction's BEOT, then a COC naming its file.
                const std::vector<Header> hs = records(journal());
                EXPECT_EQ(kinds(hs), (std::vector<int>{FSM_LOG_INFO, FSM_LOG_BEOT, FSM_LOG_COC,
                                                       FSM_LOG_ADD}));
                if (hs.size() == 4) {
                    const std::vector<uint8_t> bytes = journal();
                    // The COC's payload: its logical and physical database
                    // are the file's.
                    const size_t payload = hs[2].start + fsmLogHeaderSize;
                    uint16_t logical = 0, physical = 0;
                    memcpy(&logical, &bytes.at(payload), 2);
                    memcpy(&physical, &bytes.at(payload + 6), 2);
                    EXPECT_EQ(logical, dbId);
                    EXPECT_EQ(physical, dbId);
                }
            }
            ASSERT_EQ(fsmLogEndXact(level), fsmOK);
            EXPECT_EQ(jtest::faults().events, k.events) << k.write;
            EXPECT_EQ(fd->needsSync, k.write ? 0 : 1) << k.write;
            EXPECT_EQ(kinds(records(journal())), std::vector<int>{FSM_LOG_INFO});
        }
        fnmClose(image->nmFd);
        image->nmFd = -1;
        image->open = 0;
        fsmFreeFileDesc(fd);
    }
}

// The first micro transaction on a replicated file in a transaction names
// the whole file at level 0 before it opens, so that a process killed while
// it writes page 0 to one image after the other leaves a journal that
// names the file even when the level writes no record. A container's
// records after that COC would be undone as the whole file's: its COC is
// written again after it. The file is named once: neither a second micro
// transaction nor the commit's naming writes another, until a reset cuts
// the record; a file of one image is never named for this.
TEST_F(JournalWriter, MicroTransactionOnAReplicatedFileNamesItAtLevelZeroFirst) {
    fsmFileDesc *fd = fsmAllocFileDesc(12);
    ASSERT_NE(fd, nullptr);
    ASSERT_NE(fsmAddFileReplDesc(fd, "hostA", "/d/a.DB", c, 1), nullptr);
    ASSERT_NE(fsmAddFileReplDesc(fd, "hostB", "/d/b.DB", c, 1), nullptr);
    fsmFileDesc *single = fsmAllocFileDesc(13);
    ASSERT_NE(single, nullptr);
    ASSERT_NE(fsmAddFileReplDesc(single, "hostA", "/d/s.DB", c, 1), nullptr);
    auto bracket = [](fsmFileDesc *file) {
        int level = 0;
        ASSERT_EQ(fsmLogStartXact(file, &level), fsmOK);
        EXPECT_EQ(level, 1);
        ASSERT_EQ(fsmLogEndXact(level), fsmOK);
    };

    // A container of file 12 named at level 0 (logical 12, container 5,
    // physical container 3), as a container's write-back names it.
    fsmLogReplList images;
    ASSERT_TRUE(fsmConvertFileDescToLogReplList(fd, &images));
    const fsmLogOcRec container = {12, 5, 3, 12, 0, 40, nullptr, &images};
    ASSERT_EQ(fsmLogOc(FSM_LOG_COC, &container, 0), fsmOK);
    fsmFreeReplList(&images);
    bracket(single);
    bracket(fd);
    bracket(fd);
    ASSERT_EQ(fsmLogPageZeroInPlace(fd), fsmOK);
    ASSERT_EQ(add(), fsmOK);

    std::vector<uint8_t> b = journal();
    std::vector<Header> hs = records(b);
    ASSERT_EQ(kinds(hs), (std::vector<int>{FSM_LOG_INFO, FSM_LOG_BEOT, FSM_LOG_COC, FSM_LOG_COC,
                                           FSM_LOG_COC, FSM_LOG_ADD}));
    auto payload = [&](const Header &h) {
        const auto from = b.begin() + long(h.start + fsmLogHeaderSize);
        return std::vector<uint8_t>(from, from + long(h.length));
    };
    // The whole file: logical 12, container 0, physical container 0, file 12.
    const std::vector<uint8_t> whole = payload(hs[3]);
    ASSERT_GE(whole.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(whole.begin(), whole.begin() + 8),
              (std::vector<uint8_t>{12, 0, 0, 0, 0, 0, 12, 0}));
    // The container again, byte for byte, with the file's two images.
    EXPECT_EQ(payload(hs[4]), payload(hs[2]));
    EXPECT_EQ(payload(hs[4]).size(), whole.size());

    // A reset cuts the naming with the rest: the next transaction names
    // the file again, and with no container named there is none to repeat.
    ASSERT_EQ(fsmLogCommit(), fsmOK);
    ASSERT_EQ(fsmLogReset(0), fsmOK);
    bracket(fd);
    bracket(fd);
    b = journal();
    hs = records(b);
    ASSERT_EQ(kinds(hs), (std::vector<int>{FSM_LOG_INFO, FSM_LOG_BEOT, FSM_LOG_COC}));
    EXPECT_EQ(payload(hs[2]), whole);
    fsmFreeFileDesc2(fd, 0);
    fsmFreeFileDesc2(single, 0);
}

TEST_F(JournalWriter, ResetKeepsInfoAndTheFirstConnect) {
    ASSERT_EQ(fsmLogController(1, 7, "lh", "jh", "jp", 1), fsmOK);
    ASSERT_EQ(fsmLogCreateDB(44), fsmOK);
    ASSERT_EQ(fsmLogCommit(), fsmOK);
    ASSERT_EQ(fsmLogReset(0), fsmOK);
    EXPECT_EQ(kinds(records(journal())),
              (std::vector<int>{FSM_LOG_INFO, FSM_LOG_BEOT, FSM_LOG_CONNECT}));
    // The kept BEOT still opens level 0: the next record follows directly.
    ASSERT_EQ(fsmLogCreateDB(45), fsmOK);
    EXPECT_EQ(kinds(records(journal())),
              (std::vector<int>{FSM_LOG_INFO, FSM_LOG_BEOT, FSM_LOG_CONNECT, FSM_LOG_CREDB}));
}

class JournalUnbegun : public jtest::JournalSession {};

TEST_F(JournalUnbegun, RecordBeforeInfoIsRefused) {
    fsmLogAddRec rec{12, 5, 7, 2};
    EXPECT_EQ(fsmLogAdd(&rec, 0), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(uint32_t(fsmMsgJournalNoHeader)));
}

TEST_F(JournalUnbegun, NoJournalModeTouchesNoFile) {
    fsmNoLog();
    fsmControlDesc *c = primary(1, "j1");
    ASSERT_EQ(fsmLogBegin(desc(), c), fsmOK);
    int level = -1;
    ASSERT_EQ(fsmLogStartXact(nullptr, &level), fsmOK);
    EXPECT_EQ(level, 0);
    fsmLogAddRec add{12, 5, 7, 2};
    fsmLogLinkRec link{1, 2, 3, 4};
    EXPECT_EQ(fsmLogAddAll(&add, 1), fsmOK);
    EXPECT_EQ(fsmLogLinkAll(&link, 1), fsmOK);
    EXPECT_EQ(fsmLogController(1, 7, "lh", "jh", "jp", 1), fsmOK);
    EXPECT_EQ(fsmLogCreateDB(3), fsmOK);
    EXPECT_EQ(fsmLogEndXact(level), fsmOK);
    EXPECT_EQ(fsmLogAbortXact(0), fsmOK);
    EXPECT_EQ(fsmLogCommit(), fsmOK);
    EXPECT_EQ(fsmLogReset(1), fsmOK);
    EXPECT_EQ(fsmLogEnd(1), fsmOK);
    EXPECT_EQ(fsmLogEnd(0), fsmOK);
    DIR *d = opendir(dir.path().c_str());
    ASSERT_NE(d, nullptr);
    std::vector<std::string> names;
    while (dirent *e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            names.push_back(e->d_name);
    closedir(d);
    EXPECT_TRUE(names.empty()) << names.front();
    EXPECT_TRUE(numbers().empty());
}

// ---- The transaction's state check (fsm_tran.h) ---------------------------------------------

// In a debug build a state that breaks the diagrams' invariants, or a move
// they do not draw, stops the process at the call that meets it, naming the
// call and the state. Each case plants the state a fault would leave.
TEST_F(JournalUnbegun, DebugStateCheckStopsAtAPlantedWrongState) {
#ifdef NDEBUG
    GTEST_SKIP() << "the state check is built in debug builds only";
#else
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    struct Case {
        const char *name;
        fsmTranState planted;
        std::function<void()> call;
        const char *expected;
    } cases[] = {
        {"a journal begun that its descriptor does not know",
         {fsmTranJournalBegun, fsmTranMayCommit},
         [] { fsmLogEnd(0); },
         "in fsmLogEnd: a journal state without the session's descriptor begun"},
        {"an abort without a transaction record",
         {fsmTranJournalNone, fsmTranAborting},
         [] { fsmSetAbortFlag(fsmMustAbort); },
         "in fsmSetAbortFlag: an abort without a transaction record"},
        {"a new journal while a committed one's lock is held",
         {fsmTranJournalEndedLocked, fsmTranMayCommit},
         [this] { fsmLogBegin(desc(), primary(1, "j1")); },
         "in fsmLogBegin: no move \"journal begin\" from this state \\(journal ENDED_LOCKED"},
        {"the commit lock taken again after its journal ended",
         {fsmTranJournalEndedLocked, fsmTranMayCommit},
         [this] { fsmTranMove(ws, fsmTranCommitLock, "prepareStep"); },
         "in prepareStep: no move \"commit lock\""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_DEATH(
            {
                ws->tranState = k.planted;
                k.call();
            },
            k.expected);
    }
    // The state left as the session found it passes every check.
    EXPECT_EQ(ws->tranState.journal, fsmTranJournalNone);
    EXPECT_EQ(fsmLogEnd(0), fsmOK);
#endif
}

// ---- Commit and its lock on "GJSO" ------------------------------------------------------------

class JournalCommit : public jtest::JournalSession {
protected:
    void SetUp() override {
        JournalSession::SetUp();
        server_.reset(new fvtest::ScopedLocalLockServer);
        fsmLock();
        ASSERT_EQ(fsmDoRegisterServer(1, fnmLocalHostName(), "", path("j1").c_str(), 1, 1, &c),
                  fsmOK);
        ASSERT_EQ(fsmLogBegin(desc(), c), fsmOK);
        ASSERT_EQ(fsmLogCreateDB(44), fsmOK);
        server_->calls().clear();
    }
    void TearDown() override {
        fsmEndTrans(fsmEndAbort, 1);  // ends the lock-server transaction and its handle
        JournalSession::TearDown();
        server_.reset();
    }
    // (message type, mode, system object) of every entry sent.
    std::vector<std::vector<uint32_t>> sent() const {
        std::vector<std::vector<uint32_t>> out;
        for (const fvtest::LockCall &k : server_->calls().all())
            for (const flmReqEntry &e : k.entries)
                out.push_back({k.type, e.mode, e.resource.ids[1], e.resource.ids[2]});
        return out;
    }

    fsmControlDesc *c = nullptr;
    std::unique_ptr<fvtest::ScopedLocalLockServer> server_;
};

TEST_F(JournalCommit, EcomFollowsTheSharedLockAndIsFlushed) {
    const int syncs = jtest::faults().syncs[path("j1")];
    ASSERT_EQ(fsmLogCommit(), fsmOK);
    EXPECT_EQ(sent(),
              (std::vector<std::vector<uint32_t>>{{fnmDizMsgLsLock2, flmS, 0, fsmSysObjGJSO}}));
    EXPECT_TRUE(fsmLogCommitLocked());
    EXPECT_EQ(kinds(records(jtest::fileBytes(path("j1")))).back(), FSM_LOG_ECOM);
    EXPECT_GT(jtest::faults().syncs[path("j1")], syncs);
}

TEST_F(JournalCommit, FailedEcomReleasesTheLock) {
    jtest::faults().failWrites.insert(path("j1"));
    EXPECT_EQ(fsmLogCommit(), fsmFailure);
    EXPECT_EQ(sent(),
              (std::vector<std::vector<uint32_t>>{{fnmDizMsgLsLock2, flmS, 0, fsmSysObjGJSO},
                                                  {fnmDizMsgLsUnlock2, flmNL, 0, fsmSysObjGJSO}}));
    EXPECT_FALSE(fsmLogCommitLocked());
}

// The journal's region of the transaction's state follows its diagram
// through a commit: the lock taken with the ECOM, the journal ended under
// it, and the lock's release.
TEST_F(JournalCommit, CommitMovesTheJournalStateThroughItsLock) {
    EXPECT_EQ(ws->tranState.journal, fsmTranJournalBegun);
    EXPECT_TRUE(fsmIsUpdateTran());
    ASSERT_EQ(fsmLogCommit(), fsmOK);
    EXPECT_EQ(ws->tranState.journal, fsmTranJournalCommitLocked);
    ASSERT_EQ(fsmLogEnd(1), fsmOK);
    EXPECT_EQ(ws->tranState.journal, fsmTranJournalEndedLocked);
    EXPECT_TRUE(fsmLogCommitLocked());
    EXPECT_FALSE(fsmIsUpdateTran());
    fsmLogClearCommitLock();
    EXPECT_EQ(ws->tranState.journal, fsmTranJournalNone);
    EXPECT_EQ(ws->tranState.outcome, fsmTranMayCommit);
}

TEST_F(JournalCommit, PrepareWritesTheExternalIdThenCommitPreparedTheEcom) {
    alignas(fvExternalTransId) char bytes[sizeof(fvExternalTransId) + 8] = {};
    fvExternalTransId *id = reinterpret_cast<fvExternalTransId *>(bytes);
    id->type = 9;
    strcpy(id->data, "xa-1");
    ASSERT_EQ(fsmLogPrepare(id), fsmOK);
    ASSERT_EQ(fsmLogCommitPrepared(), fsmOK);
    const std::vector<uint8_t> b = jtest::fileBytes(path("j1"));
    const std::vector<Header> hs = records(b);
    ASSERT_GE(hs.size(), 2u);
    EXPECT_EQ(hs[hs.size() - 2].type, FSM_LOG_PREPARE);
    const size_t payload = hs[hs.size() - 2].start + fsmLogHeaderSize;
    EXPECT_EQ(jtest::le32(b, payload), 9u);
    EXPECT_EQ(jtest::le32(b, payload + 4), 5u);  // "xa-1" with its NUL
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[payload + 8])), "xa-1");
    EXPECT_EQ(hs.back().type, FSM_LOG_ECOM);
}

}  // namespace

namespace {

// Little-endian pieces of a hand-written payload.
void put16(std::vector<uint8_t> &b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t> &b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
}
void putString(std::vector<uint8_t> &b, const std::string &text) {
    put32(b, uint32_t(text.size() + 1));
    b.insert(b.end(), text.begin(), text.end());
    b.push_back(0);
}

}  // namespace

TEST_F(JournalWriter, DatabaseImageRecordsAreWrittenInTheirLayout) {
    fsmLogRecCreateDBRepObj created{7, 3, 1};
    ASSERT_EQ(fsmLogCreateDBRepObj(&created), fsmOK);
    fsmLogRecDelDBRepObj deleted{7, 3, 5, 2};
    ASSERT_EQ(fsmLogDelDBRepObj(&deleted), fsmOK);
    fsmFileDesc *fd = fsmAllocFileDesc(7);
    ASSERT_NE(fd, nullptr);
    ASSERT_EQ(fsmLogCreateDBRepFileList(fd, 7, "hostA", "/d/x.DB", c, 2), fsmOK);
    fsmFreeFileDesc2(fd, 0);
    const std::string lockHost = c->lockServer.lockHost != nullptr ? c->lockServer.lockHost : "";

    std::vector<uint8_t> objectCreated, objectDeleted, fileCreated;
    put16(objectCreated, 7);  // database
    put32(objectCreated, 3);  // partition
    put32(objectCreated, 1);  // images before
    put16(objectDeleted, 7);
    put32(objectDeleted, 3);
    put32(objectDeleted, 5);  // weight
    put32(objectDeleted, 2);  // images before
    put16(fileCreated, 7);
    put32(fileCreated, 1);  // the new image's partition: the controller's
    put32(fileCreated, 0);  // no tie-breaker
    put32(fileCreated, 1);  // one image: the new one
    putString(fileCreated, "hostA");
    putString(fileCreated, "/d/x.DB");
    put32(fileCreated, 2);  // weight
    put32(fileCreated, 1);  // partition
    putString(fileCreated, lockHost);

    const std::vector<uint8_t> b = journal();
    const std::vector<Header> hs = records(b);
    ASSERT_EQ(kinds(hs), (std::vector<int>{FSM_LOG_INFO, FSM_LOG_BEOT, FSM_LOG_CREATE_DBREP_OBJ,
                                           FSM_LOG_DEL_DBREP_OBJ, FSM_LOG_CREATE_DBREP_FILE}));
    auto payload = [&](const Header &h) {
        const auto from = b.begin() + long(h.start + fsmLogHeaderSize);
        return std::vector<uint8_t>(from, from + long(h.length));
    };
    EXPECT_EQ(payload(hs[2]), objectCreated);
    EXPECT_EQ(payload(hs[3]), objectDeleted);
    EXPECT_EQ(payload(hs[4]), fileCreated);
}

namespace {

// A replica name as a list lays it down: host, path, weight, partition,
// lock host.
void putImage(std::vector<uint8_t> &b, const std::string &host, const std::string &path,
              uint32_t weight, uint32_t partition, const std::string &lockHost) {
    putString(b, host);
    putString(b, path);
    put32(b, weight);
    put32(b, partition);
    putString(b, lockHost);
}

// The records of image weights, moved image files and tie-breakers, the
// file upgrade (after its COC for the whole file), the renegotiation's COC
// and the partition purge, each payload written out by hand from the
// format's field order.
TEST_F(JournalWriter, WeightMoveTieBreakerUpgradeAndPurgeRecordsAreWrittenInTheirLayout) {
    char tieHost[] = "lockT", hostB[] = "hostB", pathB[] = "/d/b.DB", lockB[] = "lockB";
    char newHost[] = "hostN", newPath[] = "/n/b.DB";
    fsmLogTieBkr oldTie{nullptr, nullptr, 0, 4, tieHost};
    fsmLogTieBkr newTie{nullptr, nullptr, 0, 6, tieHost};
    fsmLogReplName image{hostB, pathB, 3, 2, lockB};
    fsmLogReplName *images[] = {&image};
    const fsmLogReplList list{1, &oldTie, 1, images};

    const fsmLogRecChgDBRepWt weight{9, 2, 5};
    ASSERT_EQ(fsmLogChgDBRepWeight(&weight), fsmOK);
    const fsmLogRecMvDBRepFile moved{9, 2, 1, newHost, newPath, list};
    ASSERT_EQ(fsmLogMvDBRepFile(&moved), fsmOK);
    const fsmLogRecDBTieBkrObj tieObject{9, 4};
    ASSERT_EQ(fsmLogCreateDBTieBkrObj(&tieObject), fsmOK);
    ASSERT_EQ(fsmLogChgDBTieBkrObj(&tieObject), fsmOK);
    ASSERT_EQ(fsmLogDelDBTieBkrObj(&tieObject), fsmOK);
    const fsmLogRecDBTieBkr changed{3, 9, &oldTie, &newTie, list};
    ASSERT_EQ(fsmLogDBTieBkr(&changed), fsmOK);
    const fsmLogRecDBTieBkr added{1, 9, nullptr, &newTie, fsmLogReplList{0, nullptr, 1, images}};
    ASSERT_EQ(fsmLogDBTieBkr(&added), fsmOK);

    fsmFileDesc *fd = fsmAllocFileDesc(7);
    ASSERT_NE(fd, nullptr);
    ASSERT_NE(fsmAddFileReplDesc(fd, "hostA", "/d/x.DB", c, 2), nullptr);
    ASSERT_EQ(fsmLogUpgradeFilePg(fd, 249, 250, 248, 254), fsmOK);
    ASSERT_EQ(fsmLogRenegotiation(fd), fsmOK);
    fsmFreeFileDesc2(fd, 0);
    fsmLogRecNukeLFD purged;
    memset(&purged, 0, sizeof purged);
    purged.lfdId = 12;
    ASSERT_EQ(fsmLogOneNukedLFD(&purged), fsmOK);
    const std::string lockHost = c->lockServer.lockHost != nullptr ? c->lockServer.lockHost : "";

    std::vector<uint8_t> listBytes;
    put32(listBytes, 1);  // a tie-breaker: weight 0, partition 4, lock host
    put32(listBytes, 0);
    put32(listBytes, 4);
    putString(listBytes, "lockT");
    put32(listBytes, 1);  // one image
    putImage(listBytes, "hostB", "/d/b.DB", 3, 2, "lockB");

    std::vector<uint8_t> weightBytes, movedBytes, tieObjectBytes, changedBytes, addedBytes;
    put16(weightBytes, 9);
    put32(weightBytes, 2);
    put32(weightBytes, 5);  // the old weight
    put16(movedBytes, 9);
    put32(movedBytes, 2);
    put32(movedBytes, 1);  // catalog only
    putString(movedBytes, "hostN");
    putString(movedBytes, "/n/b.DB");
    movedBytes.insert(movedBytes.end(), listBytes.begin(), listBytes.end());
    put16(tieObjectBytes, 9);
    put32(tieObjectBytes, 4);
    put16(changedBytes, 3);  // type: changed
    put16(changedBytes, 9);
    put32(changedBytes, 1);  // old tie-breaker present
    put32(changedBytes, 0);
    put32(changedBytes, 4);
    putString(changedBytes, "lockT");
    put32(changedBytes, 1);  // new tie-breaker present
    put32(changedBytes, 0);
    put32(changedBytes, 6);
    putString(changedBytes, "lockT");
    changedBytes.insert(changedBytes.end(), listBytes.begin(), listBytes.end());
    put16(addedBytes, 1);  // type: added
    put16(addedBytes, 9);
    put32(addedBytes, 0);  // no old tie-breaker
    put32(addedBytes, 1);
    put32(addedBytes, 0);
    put32(addedBytes, 6);
    putString(addedBytes, "lockT");
    put32(addedBytes, 0);  // the list: no tie-breaker, one image
    put32(addedBytes, 1);
    putImage(addedBytes, "hostB", "/d/b.DB", 3, 2, "lockB");

    std::vector<uint8_t> wholeFile, upgrade, purge;
    put16(wholeFile, 7);  // logical database, container 0, physical container 0, file 7
    put16(wholeFile, 0);
    put16(wholeFile, 0);
    put16(wholeFile, 7);
    put32(wholeFile, 0);  // flags
    put32(wholeFile, 0);  // root page
    put32(wholeFile, 0);  // no name
    put32(wholeFile, 0);  // the file's images: no tie-breaker, one image
    put32(wholeFile, 1);
    putImage(wholeFile, "hostA", "/d/x.DB", 2, 1, lockHost);
    put16(upgrade, 7);
    upgrade.insert(upgrade.end(), {248, 254, 249, 250});  // old version, release; new ones
    put32(purge, 12);

    const std::vector<uint8_t> b = journal();
    const std::vector<Header> hs = records(b);
    ASSERT_EQ(kinds(hs),
              (std::vector<int>{FSM_LOG_INFO, FSM_LOG_BEOT, FSM_LOG_CHG_DBREP_WEIGHT,
                                FSM_LOG_MV_DBREP_FILE, FSM_LOG_CRE_DBTIEBKR_OBJ,
                                FSM_LOG_CHG_DBTIEBKR_OBJ, FSM_LOG_DEL_DB_TIEBKR_OBJ,
                                FSM_LOG_DB_TIEBKR, FSM_LOG_DB_TIEBKR, FSM_LOG_COC,
                                FSM_LOG_UPGRADE_FILE, FSM_LOG_COC, FSM_LOG_PURGEAPS}));
    auto payload = [&](const Header &h) {
        const auto from = b.begin() + long(h.start + fsmLogHeaderSize);
        return std::vector<uint8_t>(from, from + long(h.length));
    };
    EXPECT_EQ(payload(hs[2]), weightBytes);
    EXPECT_EQ(payload(hs[3]), movedBytes);
    for (size_t i : {4, 5, 6}) EXPECT_EQ(payload(hs[i]), tieObjectBytes) << "record " << i;
    EXPECT_EQ(payload(hs[7]), changedBytes);
    EXPECT_EQ(payload(hs[8]), addedBytes);
    EXPECT_EQ(payload(hs[9]), wholeFile);
    EXPECT_EQ(payload(hs[10]), upgrade);
    EXPECT_EQ(payload(hs[11]), wholeFile);
    EXPECT_EQ(payload(hs[12]), purge);
}

}  // namespace
