// Journal copies: a partition that joins gets the journal's bytes; copies
// are reconnected, rebuilt or refused by their label timestamps; a copy
// that fails is dropped while the others carry on with a raised timestamp;
// syncs are deferred or immediate; journal files are cached and reused.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "doubles.h"
#include "journal_format.h"
#include "journal_support.h"
#include "storage/base/fsm_debug.h"

using jtest::JournalSession;
using jtest::faults;
using jtest::fileBytes;
using ::testing::Contains;
using ::testing::ElementsAre;

namespace {

std::vector<uint8_t> from(const std::vector<uint8_t> &bytes, size_t offset) {
    return bytes.size() > offset ? std::vector<uint8_t>(bytes.begin() + long(offset), bytes.end())
                                 : std::vector<uint8_t>();
}

struct Label {
    int arch, version;
    uint32_t lfd, timestamp;
    int src;
    uint32_t generation;
    bool verified;  // its check holds
};

Label labelOf(const std::vector<uint8_t> &b) {
    return {b.at(0),
            b.at(1),
            jtest::le32(b, fsmLogLabelLfdOffset),
            jtest::le32(b, fsmLogLabelTimestampOffset),
            b.at(fsmLogLabelSrcOffset),
            jtest::le32(b, fsmLogLabelGenerationOffset),
            jtest::le32(b, fsmLogLabelCheckOffset) ==
                fvtest::jfmt::crc32c(b.data(), fsmLogLabelCheckedSize)};
}

class Copies : public JournalSession {
protected:
    // The journal with ten records after INFO, begun in partition 1.
    void journalOfTenRecords() {
        begin(primary(1, "j1"));
        for (int i = 0; i < 10; ++i) {
            fsmLogRecord r{};
            r.link = {uint32_t(i), 2, 3, 4};
            append(i % 3 == 0 ? FSM_LOG_BEOT : FSM_LOG_LINK, r);
        }
    }
    std::vector<uint32_t> partitions() const {
        std::vector<uint32_t> p;
        for (const fsmLogFileEntry *e = desc()->files; e != nullptr; e = e->next)
            p.push_back(e->lfdId);
        return p;
    }
};

TEST_F(Copies, PartitionJoiningAfterTenRecordsGetsTheJournalsBytes) {
    mode_t old = umask(022);
    journalOfTenRecords();
    fsmControlDesc *second = secondary(2, "j2");
    ASSERT_EQ(fsmLogAddNewFile(desc(), second), fsmOK);
    umask(old);

    const std::vector<uint8_t> first = fileBytes(path("j1")), copy = fileBytes(path("j2"));
    EXPECT_EQ(from(copy, fsmLogFirstRecordOffset), from(first, fsmLogFirstRecordOffset));
    Label label = labelOf(copy);
    EXPECT_EQ(label.arch, 23);
    EXPECT_EQ(label.version, 21);
    EXPECT_EQ(label.lfd, 2u);
    EXPECT_EQ(label.timestamp, desc()->currentTimestamp);
    EXPECT_EQ(label.src, fsmLogSrcOriginal);
    // The journal's generation, so that its records verify in the copy too.
    EXPECT_EQ(label.generation, labelOf(first).generation);
    EXPECT_TRUE(label.verified);
    for (const fvtest::jfmt::Record &r : fvtest::jfmt::walk(copy))
        EXPECT_TRUE(r.verified) << r.start;
    EXPECT_THAT(partitions(), ElementsAre(2u, 1u));
    EXPECT_EQ(desc()->files->state, fsmLogSrcOriginal);

    // From now on every record reaches both copies at the same offset.
    append(FSM_LOG_ECOM);
    EXPECT_EQ(from(fileBytes(path("j2")), fsmLogFirstRecordOffset),
              from(fileBytes(path("j1")), fsmLogFirstRecordOffset));
    struct stat st;
    ASSERT_EQ(stat(path("j2").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);  // the umask, never world-writable
    EXPECT_TRUE(numbers().empty());
}

TEST_F(Copies, ACopyThatCannotBeFilledKeepsTimestampZeroAndStaysOut) {
    journalOfTenRecords();
    const int32_t position = desc()->position;
    fsmControlDesc *second = secondary(2, "j2");
    faults().failReads.insert(path("j1"));
    EXPECT_EQ(fsmLogAddNewFile(desc(), second), 0);
    EXPECT_THAT(numbers(), ElementsAre(4715u));
    EXPECT_EQ(labelOf(fileBytes(path("j2"))).timestamp, 0u);
    EXPECT_THAT(partitions(), ElementsAre(1u));
    EXPECT_EQ(desc()->position, position);
}

TEST_F(Copies, ReconnectRebuildsAnOlderCopyAsUpdated) {
    journalOfTenRecords();
    fsmControlDesc *second = secondary(2, "j2");
    ASSERT_EQ(fsmLogAddNewFile(desc(), second), fsmOK);
    // The copy leaves and the journal moves on without it.
    ASSERT_EQ(fsmLogRemoveFileEntry(desc(), 2, 0), fsmOK);
    ASSERT_EQ(update_timestamps(desc()), fsmOK);
    append(FSM_LOG_ECOM);
    ASSERT_EQ(labelOf(fileBytes(path("j2"))).timestamp, 1u);

    ASSERT_EQ(fsmLogReconnectFile(desc(), second), fsmOK);
    const std::vector<uint8_t> copy = fileBytes(path("j2"));
    EXPECT_EQ(from(copy, fsmLogFirstRecordOffset),
              from(fileBytes(path("j1")), fsmLogFirstRecordOffset));
    EXPECT_EQ(labelOf(copy).timestamp, 2u);
    EXPECT_EQ(labelOf(copy).src, fsmLogSrcUpdated);
    EXPECT_EQ(desc()->files->state, fsmLogSrcUpdated);
    EXPECT_TRUE(numbers().empty());
}

TEST_F(Copies, ReconnectRefusesANewerCopy) {
    journalOfTenRecords();
    fsmControlDesc *second = secondary(2, "j2");
    ASSERT_EQ(fsmLogAddNewFile(desc(), second), fsmOK);
    ASSERT_EQ(fsmLogRemoveFileEntry(desc(), 2, 0), fsmOK);
    std::vector<uint8_t> copy = fileBytes(path("j2"));
    const std::vector<uint8_t> newer = fvtest::jfmt::label(fsmLogFormatVersion, 2, 5,
                                                           fsmLogSrcOriginal, desc()->generation);
    std::copy(newer.begin(), newer.end(), copy.begin());
    jtest::writeFile(path("j2"), copy);

    EXPECT_EQ(fsmLogReconnectFile(desc(), second), 0);
    ASSERT_THAT(numbers(), ElementsAre(4717u));
    EXPECT_EQ(signalled()[0].text.rfind("Storage Manager: Internal error. Unexpectedly found a "
                                        "version 5 of log in LFD 2, but primary LFD (1) is ver 1",
                                        0),
              0u);
    fsmLogSession *session = fsmLogSessionGet();
    EXPECT_EQ(session->newerJournalLfd, 2u);
    EXPECT_THAT(partitions(), ElementsAre(1u));

    // Recovery reopening quietly learns the partition without a message.
    clearSignalled();
    session->newerJournalLfd = 0;
    session->quietReopenCount = 1;
    EXPECT_EQ(fsmLogReconnectFile(desc(), second), 0);
    EXPECT_TRUE(numbers().empty());
    EXPECT_EQ(session->newerJournalLfd, 2u);
}

TEST_F(Copies, ReconnectRecreatesAMissingCopyAndTakesACurrentOne) {
    journalOfTenRecords();
    fsmControlDesc *second = secondary(2, "j2");
    ASSERT_EQ(fsmLogReconnectFile(desc(), second), fsmOK);
    EXPECT_EQ(labelOf(fileBytes(path("j2"))).src, fsmLogSrcRecreated);
    EXPECT_EQ(desc()->files->state, fsmLogSrcRecreated);

    // Dropped and reconnected at the same timestamp: taken as it is.
    ASSERT_EQ(fsmLogRemoveFileEntry(desc(), 2, 0), fsmOK);
    ASSERT_EQ(fsmLogReconnectFile(desc(), second), fsmOK);
    EXPECT_THAT(partitions(), ElementsAre(2u, 1u));
    EXPECT_EQ(desc()->files->state, fsmLogSrcRecreated);
    EXPECT_TRUE(numbers().empty());
}

TEST_F(Copies, WriteFailureOnASecondaryCopyDropsItAndRaisesTheOthers) {
    journalOfTenRecords();
    fsmControlDesc *second = secondary(2, "j2");
    fsmControlDesc *third = secondary(3, "j3");
    ASSERT_EQ(fsmLogAddNewFile(desc(), second), fsmOK);
    ASSERT_EQ(fsmLogAddNewFile(desc(), third), fsmOK);
    const uint32_t before = desc()->currentTimestamp;

    faults().failWrites.insert(path("j2"));
    fsmLogRecord r{};
    r.link = {9, 9, 9, 9};
    const int32_t start = append(FSM_LOG_LINK, r);

    EXPECT_TRUE(numbers().empty());
    EXPECT_EQ(second->available, 0);
    EXPECT_THAT(partitions(), ElementsAre(3u, 1u));
    EXPECT_EQ(desc()->currentTimestamp, before + 1);
    for (const char *name : {"j1", "j3"}) {
        const std::vector<uint8_t> bytes = fileBytes(path(name));
        EXPECT_EQ(labelOf(bytes).timestamp, before + 1) << name;
        EXPECT_EQ(bytes.size(),
                  size_t(start) + fsmLogHeaderSize + fsmLogLinkSize + fsmLogRecordCheckSize)
            << name;
        EXPECT_TRUE(labelOf(bytes).verified) << name;
    }
    EXPECT_EQ(labelOf(fileBytes(path("j2"))).timestamp, before);
}

TEST_F(Copies, FailureOfThePrimaryCopyFailsTheWrite) {
    journalOfTenRecords();
    faults().failWrites.insert(path("j1"));
    const uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(do_log_write(desc(), desc()->position + desc()->lastLength, bytes, 4), 0);
    ASSERT_THAT(numbers(), ElementsAre(4655u, 4704u));
    EXPECT_EQ(signalled()[1].text.rfind(
                  "Storage Manager: Error writing 4 bytes to journal ::" + path("j1") + ": ", 0),
              0u);
}

// A short write without an error of its own is a full disk: the message
// says so, not whatever error the file access saw before.
TEST_F(Copies, AShortWriteOfThePrimaryCopyFailsTheWriteAsAFullDisk) {
    journalOfTenRecords();
    fnmSetLastErrorErrno(ENOENT);
    faults().shortWrites.insert(path("j1"));
    const uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(do_log_write(desc(), desc()->position + desc()->lastLength, bytes, 4), 0);
    faults().shortWrites.clear();
    ASSERT_THAT(numbers(), ElementsAre(4655u, 4704u));
    EXPECT_NE(signalled()[1].text.find(": " + std::string(strerror(ENOSPC))), std::string::npos)
        << signalled()[1].text;
}

TEST_F(Copies, SyncAndTruncateDropAFailingOrUnreachableCopy) {
    journalOfTenRecords();
    fsmControlDesc *second = secondary(2, "j2");
    fsmControlDesc *third = secondary(3, "j3");
    ASSERT_EQ(fsmLogAddNewFile(desc(), second), fsmOK);
    ASSERT_EQ(fsmLogAddNewFile(desc(), third), fsmOK);
    faults().failSyncs.insert(path("j3"));
    EXPECT_EQ(do_log_sync(desc()), fsmOK);
    EXPECT_THAT(partitions(), ElementsAre(2u, 1u));

    fsmDownLogForLFD(2);
    const long writesBefore = fsmWriteCount();
    EXPECT_EQ(do_log_truncate(desc(), fsmLogFirstRecordOffset, fsmLogHookEndXact), fsmOK);
    EXPECT_EQ(fsmWriteCount(), writesBefore + 1);
    EXPECT_THAT(partitions(), ElementsAre(1u));
    EXPECT_EQ(fileBytes(path("j1")).size(), size_t(fsmLogFirstRecordOffset));
    EXPECT_TRUE(numbers().empty());
}

TEST_F(Copies, EveryRecordWriteReachesTheWriteHook) {
    const long writesBefore = fsmWriteCount();
    journalOfTenRecords();
    // The label, INFO and ten records.
    EXPECT_EQ(fsmWriteCount() - writesBefore, 12);
}

TEST_F(Copies, DeferredSyncWaitsForTheFlushAndKeepsItsMarkOnFailure) {
    ASSERT_EQ(ws->queueLogSyncs, 1);
    journalOfTenRecords();
    // The emptied file's sync at creation only.
    ASSERT_EQ(faults().syncs[path("j1")], 1);
    faults().syncs.clear();
    for (int i = 0; i < 3; ++i) {
        append(FSM_LOG_BEOT);
        ASSERT_EQ(queue_log_requests(desc()), fsmOK);
    }
    EXPECT_EQ(faults().syncs[path("j1")], 0);
    EXPECT_TRUE(desc()->flags & fsmLogFlagSyncPending);

    faults().failSyncs.insert(path("j1"));
    EXPECT_EQ(fsmFlushLogRequests(), 0);
    EXPECT_TRUE(desc()->flags & fsmLogFlagSyncPending);
    faults().failSyncs.clear();
    append(FSM_LOG_BEOT);  // something to sync again
    EXPECT_EQ(fsmFlushLogRequests(), fsmOK);
    EXPECT_EQ(faults().syncs[path("j1")], 1);
    EXPECT_FALSE(desc()->flags & fsmLogFlagSyncPending);
}

// A flush whose sync failed made nothing durable: the next flush, with no
// record written in between, must sync the journal again (and fail while
// its syncs fail) before any page that the records protect is written.
TEST_F(Copies, AFlushAfterAFailedSyncSyncsTheJournalAgain) {
    journalOfTenRecords();
    for (bool stillFailing : {true, false}) {
        SCOPED_TRACE(stillFailing ? "syncs still fail" : "syncs work again");
        append(FSM_LOG_BEOT);
        ASSERT_EQ(queue_log_requests(desc()), fsmOK);
        faults().syncs.clear();
        faults().failSyncs.insert(path("j1"));
        EXPECT_EQ(fsmFlushLogRequests(), 0);
        EXPECT_TRUE(desc()->flags & fsmLogFlagSyncPending);
        if (!stillFailing) faults().failSyncs.clear();
        clearSignalled();
        if (stillFailing) {
            EXPECT_EQ(fsmFlushLogRequests(), 0);
            EXPECT_THAT(numbers(), Contains(uint32_t(fsmMsgFileSync)));
            EXPECT_TRUE(desc()->flags & fsmLogFlagSyncPending);
            faults().failSyncs.clear();
        } else {
            EXPECT_EQ(fsmFlushLogRequests(), fsmOK);
            EXPECT_EQ(faults().syncs[path("j1")], 1);
            EXPECT_FALSE(desc()->flags & fsmLogFlagSyncPending);
            EXPECT_TRUE(numbers().empty());
        }
    }
}

class ImmediateSyncs : public Copies {
protected:
    fvtest::ScopedEnv noQueue{"FV_NO_QUEUE_LOG_SYNCS", "1"};
};

TEST_F(ImmediateSyncs, EverySyncRequestSyncsAtOnce) {
    ASSERT_EQ(ws->queueLogSyncs, 0);
    journalOfTenRecords();
    faults().syncs.clear();  // the emptied file's sync at creation
    for (int i = 0; i < 3; ++i) {
        append(FSM_LOG_BEOT);
        ASSERT_EQ(queue_log_requests(desc()), fsmOK);
        EXPECT_EQ(faults().syncs[path("j1")], i + 1);
    }
    EXPECT_FALSE(desc()->flags & fsmLogFlagSyncPending);
    append(FSM_LOG_BEOT);
    EXPECT_EQ(fsmFlushLogRequests(), fsmOK);
    EXPECT_EQ(faults().syncs[path("j1")], 3);
}

TEST_F(Copies, CachedJournalFileIsReusedByTruncation) {
    fsmControlDesc *c = primary(1, "j1");
    int fd = create_log_file(1, "", c->journalPath);
    ASSERT_GE(fd, 0);
    jtest::writeFile(path("j1"), std::vector<uint8_t>(100, 7));
    ASSERT_EQ(add_file_entry(desc(), 1, "", c->journalPath, fd, fsmLogSrcOriginal), fsmOK);
    ASSERT_EQ(do_log_mark_deleted(desc()), fsmOK);
    EXPECT_TRUE(fsmLogMarkedDeletedInLogList(c));
    const uint32_t creates = ws->stats.logCreates;
    faults().events.clear();

    EXPECT_EQ(create_log_file(1, "", c->journalPath), fd);
    EXPECT_EQ(ws->stats.logCreates, creates);
    EXPECT_TRUE(fileBytes(path("j1")).empty());
    EXPECT_FALSE(fsmLogMarkedDeletedInLogList(c));
    EXPECT_TRUE(numbers().empty());
    // The emptying is synced before the reused file is handed back: the
    // next journal repeats the last one's ids and offsets, and its bytes
    // must not come back under the new records after a power loss.
    EXPECT_THAT(faults().events, ElementsAre("truncate " + path("j1"), "sync " + path("j1")));

    // A reuse whose emptying cannot be synced fails with a message.
    jtest::writeFile(path("j1"), std::vector<uint8_t>(100, 7));
    faults().failSyncs.insert(path("j1"));
    EXPECT_EQ(create_log_file(1, "", c->journalPath), -1);
    faults().failSyncs.clear();
    EXPECT_THAT(numbers(), ElementsAre(uint32_t(fsmMsgFileSync)));
}

TEST_F(Copies, JournalFileLeftByAnEarlierProcessIsEmptiedDurably) {
    fsmControlDesc *c = primary(1, "j1");
    jtest::writeFile(path("j1"), std::vector<uint8_t>(100, 7));
    faults().events.clear();
    ASSERT_GE(create_log_file(1, "", c->journalPath), 0);
    EXPECT_TRUE(fileBytes(path("j1")).empty());
    EXPECT_THAT(faults().events, ElementsAre("truncate " + path("j1"), "sync " + path("j1")));
    EXPECT_TRUE(numbers().empty());
}

// Every use of a journal file takes a generation that its last use did not
// have: one more than the label an earlier process left in it (when that
// label verifies), one more than the last use of a cached file; a file
// whose label tells nothing gets one from the clock, never 0.
TEST_F(Copies, EveryUseOfAJournalFileTakesTheNextGeneration) {
    fsmControlDesc *c = primary(1, "j1");
    auto beginUse = [&]() {
        fsmLogInitDescFields(desc());
        fsmFreeLogDescFields(desc());
        int fd = create_log_file(1, "", c->journalPath);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(add_file_entry(desc(), 1, "", c->journalPath, fd, fsmLogSrcOriginal), fsmOK);
        desc()->flags |= fsmLogFlagBegun | fsmLogFlagOpen;
        EXPECT_EQ(write_log_start(desc(), 1), fsmOK);
        return labelOf(fileBytes(path("j1"))).generation;
    };
    struct Left {
        const char *name;
        std::vector<uint8_t> bytes;
        bool known;
    };
    const std::vector<uint8_t> of41 = fvtest::jfmt::label(fsmLogFormatVersion, 1, 3,
                                                          fsmLogSrcOriginal, 41);
    std::vector<uint8_t> damaged = of41;
    damaged[fsmLogLabelTimestampOffset] ^= 1;
    const Left left[] = {
        {"a label of generation 41", of41, true},
        {"a label that fails its check", damaged, false},
        {"a label of version 20",
         fvtest::jfmt::label(fsmLogFormatVersionNoCheck, 1, 3, fsmLogSrcOriginal, 0), false},
        {"no label", {}, false},
    };
    for (const Left &l : left) {
        SCOPED_TRACE(l.name);
        fsmClearLogList();
        jtest::writeFile(path("j1"), l.bytes);
        const uint32_t first = beginUse();
        EXPECT_NE(first, 0u);
        if (l.known) {
            EXPECT_EQ(first, 42u);
        }
        EXPECT_EQ(desc()->generation, first);
        EXPECT_TRUE(labelOf(fileBytes(path("j1"))).verified);
        // The cached file's next use.
        EXPECT_EQ(beginUse(), first + 1);
    }
    EXPECT_TRUE(numbers().empty());
}

// A copy whose label is current by its timestamp but whose generation is
// another use's is rebuilt: its records would not verify as the journal's.
TEST_F(Copies, ReconnectRebuildsACopyOfAnotherUse) {
    journalOfTenRecords();
    fsmControlDesc *second = secondary(2, "j2");
    std::vector<uint8_t> other = fvtest::jfmt::label(fsmLogFormatVersion, 2,
                                                     desc()->currentTimestamp, fsmLogSrcOriginal,
                                                     desc()->generation + 7);
    jtest::writeFile(path("j2"), other);
    ASSERT_EQ(fsmLogReconnectFile(desc(), second), fsmOK);
    const std::vector<uint8_t> copy = fileBytes(path("j2"));
    EXPECT_EQ(labelOf(copy).generation, desc()->generation);
    EXPECT_EQ(labelOf(copy).src, fsmLogSrcUpdated);
    EXPECT_EQ(from(copy, fsmLogFirstRecordOffset),
              from(fileBytes(path("j1")), fsmLogFirstRecordOffset));
    EXPECT_TRUE(numbers().empty());
}

// The copies there are hold the record that names a joining partition
// durably before its copy is made: a power loss could otherwise keep the
// new copy and lose that record, leaving a copy no recovery of the journal
// finds.
TEST_F(Copies, TheCopiesThereAreSyncedBeforeAPartitionsCopyIsMade) {
    journalOfTenRecords();
    fsmControlDesc *second = secondary(2, "j2");
    faults().events.clear();
    ASSERT_EQ(fsmLogAddNewFile(desc(), second), fsmOK);
    ASSERT_FALSE(faults().events.empty());
    EXPECT_EQ(faults().events.front(), "sync " + path("j1"));
    EXPECT_THAT(faults().events, Contains("truncate " + path("j2")));
    EXPECT_TRUE(numbers().empty());
}

// A copy of the journal's use and timestamp, as a power loss may leave it
// (each copy keeps a subset of its own of the writes since its last sync),
// is rebuilt from the first copy when it holds other bytes than the
// journal up to the journal's end, or a label that was never synced.
TEST_F(Copies, ReconnectRebuildsACopyAPowerLossLeftOtherThanTheJournal) {
    struct Case {
        const char *what;
        std::function<void(std::vector<uint8_t> &)> damage;
    };
    const std::vector<Case> cases = {
        {"a record's write lost",
         [](std::vector<uint8_t> &b) {
             const fvtest::jfmt::Record r = fvtest::jfmt::walk(b).at(5);
             std::fill(b.begin() + long(r.start), b.begin() + long(r.start + r.size), 0);
         }},
        {"the last record's write lost",
         [](std::vector<uint8_t> &b) {
             const fvtest::jfmt::Record r = fvtest::jfmt::walk(b).back();
             std::fill(b.begin() + long(r.start), b.begin() + long(r.start + r.size), 0);
         }},
        {"the label's writes lost",
         [](std::vector<uint8_t> &b) {
             std::fill(b.begin(), b.begin() + fsmLogLabelSize, 0);
         }},
        {"the label torn",
         [](std::vector<uint8_t> &b) { b[fsmLogLabelTimestampOffset + 1] ^= 0x40; }},
    };
    journalOfTenRecords();
    fsmControlDesc *second = secondary(2, "j2");
    ASSERT_EQ(fsmLogAddNewFile(desc(), second), fsmOK);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(fsmLogRemoveFileEntry(desc(), 2, 0), fsmOK);
        std::vector<uint8_t> copy = fileBytes(path("j2"));
        c.damage(copy);
        jtest::writeFile(path("j2"), copy);
        ASSERT_EQ(fsmLogReconnectFile(desc(), second), fsmOK) << ::testing::PrintToString(numbers());
        copy = fileBytes(path("j2"));
        EXPECT_EQ(from(copy, fsmLogFirstRecordOffset),
                  from(fileBytes(path("j1")), fsmLogFirstRecordOffset));
        EXPECT_TRUE(labelOf(copy).verified);
        EXPECT_EQ(labelOf(copy).timestamp, desc()->currentTimestamp);
        EXPECT_EQ(labelOf(copy).generation, desc()->generation);
        EXPECT_THAT(partitions(), ElementsAre(2u, 1u));
        EXPECT_TRUE(numbers().empty());
    }
}

TEST_F(Copies, DeletingCachedFilesRemovesOnlyThoseMarkedDeleted) {
    fsmControlDesc *first = primary(1, "j1");
    fsmControlDesc *second = secondary(2, "j2");
    ASSERT_GE(create_log_file(1, "", first->journalPath), 0);
    int fd = create_log_file(2, "", second->journalPath);
    ASSERT_EQ(add_file_entry(desc(), 2, "", second->journalPath, fd, fsmLogSrcOriginal), fsmOK);
    ASSERT_EQ(fsmLogRemoveFileEntry(desc(), 2, 0), fsmOK);  // marked deleted

    fsmDeleteCachedLogFiles();
    EXPECT_EQ(access(path("j1").c_str(), F_OK), 0);
    EXPECT_NE(access(path("j2").c_str(), F_OK), 0);
    EXPECT_EQ(ws->stats.logUnlinks, 1u);
    EXPECT_FALSE(fsmLogMarkedDeletedInLogList(second));
    EXPECT_TRUE(numbers().empty());
}

TEST_F(Copies, ReopenDropsACopyThatIsGone) {
    journalOfTenRecords();
    fsmControlDesc *second = secondary(2, "j2");
    ASSERT_EQ(fsmLogAddNewFile(desc(), second), fsmOK);
    ASSERT_EQ(fsmLogClose(desc()), fsmOK);
    EXPECT_FALSE(desc()->flags & fsmLogFlagOpen);
    ASSERT_EQ(unlink(path("j2").c_str()), 0);

    ASSERT_EQ(fsmLogReopen(desc()), fsmOK);
    EXPECT_THAT(partitions(), ElementsAre(1u));
    EXPECT_EQ(second->available, 0);
    EXPECT_EQ(desc()->flags & (fsmLogFlagBegun | fsmLogFlagOpen), fsmLogFlagBegun | fsmLogFlagOpen);
    fsmLogRecInfo info;
    ASSERT_EQ(start_reading_log(desc(), &info, nullptr), fsmOK);
    EXPECT_EQ(info.tranId, 77u);
    free_log_info_fields(&info);
}

TEST_F(Copies, NoJournalModeTouchesNoFile) {
    fsmNoLog();
    fsmControlDesc *c = primary(1, "j1");
    fsmControlDesc *second = secondary(2, "j2");
    EXPECT_EQ(fsmLogAddNewFile(desc(), second), fsmOK);
    EXPECT_EQ(fsmDisconnectLog(desc(), 2), fsmOK);
    EXPECT_EQ(fsmFinishDisconnectingLog(desc(), second), fsmOK);
    EXPECT_EQ(fsmCheckIfLogIsDisconnected(1, c->journalHost, c->journalPath), fsmOK);
    EXPECT_FALSE(fsmLogMarkedDeletedInLogList(c));
    EXPECT_NE(access(path("j2").c_str(), F_OK), 0);
    EXPECT_EQ(desc()->currentTimestamp, 0u);
    EXPECT_TRUE(numbers().empty());
}

TEST_F(Copies, DisconnectingAPartitionRaisesTheRemainingCopies) {
    journalOfTenRecords();
    fsmControlDesc *second = secondary(2, "j2");
    ASSERT_EQ(fsmLogAddNewFile(desc(), second), fsmOK);
    ASSERT_EQ(fsmDisconnectLog(desc(), 2), fsmOK);
    EXPECT_THAT(partitions(), ElementsAre(1u));
    EXPECT_EQ(labelOf(fileBytes(path("j1"))).timestamp, 2u);
    // A partition without a copy leaves nothing to raise.
    EXPECT_EQ(fsmDisconnectLog(desc(), 9), fsmOK);
    EXPECT_EQ(desc()->currentTimestamp, 2u);
    EXPECT_TRUE(numbers().empty());
}

}  // namespace
