// Journal recovery on journals laid down record by record: how phase one
// classifies a transaction and where it finds the valid end, what phase
// two keeps of the journal, how the object manager's list is pruned, the
// index undo of phase three and the journal information scan.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "doubles.h"
#include "index/fim_session.h"
#include "journal_format.h"
#include "journal_support.h"
#include "platform/feh.h"
#include "short_journals.h"
#include "storage/base/fsm_msg.h"
#include "storage/containers/fsm_filedesc.h"
#include "transactions/fsm_log.h"
#include "transactions/fsm_logsess.h"
#include "transactions/fsm_recover.h"
#include "transactions/fsm_tran.h"

namespace {

fsmLogRecord dbRecord(uint16_t db) {
    fsmLogRecord r{};
    r.db.dbId = db;
    return r;
}
fsmOID oid(uint16_t db, uint16_t oc, uint16_t page, uint16_t slot) {
    return fsmOID{db, oc, page, slot};
}
fsmLogRecord newIdx(const fsmOID &o) {
    fsmLogRecord r{};
    r.newIdx.idx = o;
    return r;
}
fsmLogRecord delIdx(const fsmOID &o) {
    fsmLogRecord r{};
    r.delIdx.idx = o;
    return r;
}
fsmLogRecord idxEntry(const fsmOID &o) {
    fsmLogRecord r{};
    r.idx.idx = o;
    return r;
}

class Recovery : public jtest::JournalSession {
protected:
    void SetUp() override {
        JournalSession::SetUp();
        c = primary(1, "j1");
        ASSERT_NE(c, nullptr);
        begin(c);
        lists = fsmRecoverLists{};
    }
    void TearDown() override {
        fsmLogFreeRecoverLists(&lists);
        fsmClearLists();
        JournalSession::TearDown();
    }
    std::vector<int> omKinds() const {
        std::vector<int> k;
        for (const fsmOMRecList *e = lists.omList; e != nullptr; e = e->next) k.push_back(e->kind);
        return k;
    }
    static std::vector<uint16_t> ids(const fsmRecDbNode *n) {
        std::vector<uint16_t> out;
        for (; n != nullptr; n = n->next) out.push_back(n->id);
        return out;
    }
    size_t journalSize() const { return jtest::fileBytes(path("j1")).size(); }
    // The end of the record that starts at start, by the format.
    int32_t endOf(int32_t start) const {
        for (const fvtest::jfmt::Record &r : fvtest::jfmt::walk(jtest::fileBytes(path("j1"))))
            if (r.start == size_t(start)) return int32_t(r.start + r.size);
        return -1;
    }
    // The record at start loses its tail (up to six bytes of payload and
    // check, the sector that held them): the file keeps its length and the
    // header stays whole.
    void loseTail(int32_t start) {
        std::vector<uint8_t> b = jtest::fileBytes(path("j1"));
        const size_t end = size_t(endOf(start));
        const size_t tail = std::min<size_t>(end - size_t(start) - fsmLogHeaderSize, 6);
        std::fill(b.begin() + long(end - tail), b.begin() + long(end), 0);
        jtest::writeFile(path("j1"), b);
    }

    fsmControlDesc *c = nullptr;
    fsmRecoverLists lists{};
};

// The classification by what the valid chain holds, with the two-phase
// state: what is handed to the object manager and what stays of the file.
TEST_F(Recovery, ClassifiesByCommitAndPrepareRecords) {
    struct Case {
        const char *name;
        std::vector<int> tail;  // kinds after BEOT and CREDB 5
        int state;
        int result;
        uint8_t committed, prepared;
        std::vector<int> om;
        bool truncatedToCredb;  // the file ends with CREDB afterwards
    } cases[] = {
        {"to undo", {}, fv2PCAbort, fsmOK, 0, 0, {FSM_LOG_CREDB}, true},
        {"commit record", {FSM_LOG_ECOM}, fv2PCAbort, fsmOK, 1, 0, {}, false},
        {"prepared, abort", {FSM_LOG_PREPARE}, fv2PCAbort, fsmOK, 0, 1, {FSM_LOG_CREDB}, true},
        {"prepared, commit", {FSM_LOG_PREPARE}, fv2PCCommit, fsmOK, 1, 1, {}, false},
        {"prepared, in doubt", {FSM_LOG_PREPARE}, fv2PCInDoubt, fsmFailure, 0, 1, {}, false},
        {"prepared then committed",
         {FSM_LOG_PREPARE, FSM_LOG_ECOM},
         fv2PCInDoubt,
         fsmOK,
         1,
         0,
         {},
         false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        TearDown();
        SetUp();
        append(FSM_LOG_BEOT);
        const int32_t credb = append(FSM_LOG_CREDB, dbRecord(5));
        int32_t last = credb;
        for (int kind : k.tail) {
            fsmLogRecord r{};
            if (kind == FSM_LOG_PREPARE) r.prepare = fsmLogRecPrepare{3, const_cast<char *>("xa")};
            last = append(kind, r);
        }
        const size_t before = journalSize();
        clearSignalled();
        EXPECT_EQ(fsmLogRecover(k.state, &lists), k.result);
        if (k.result == fsmFailure) {
            EXPECT_EQ(numbers(), std::vector<uint32_t>{fsmMsgInDoubt});
            EXPECT_EQ(journalSize(), before);  // the journal is left in place
            continue;
        }
        EXPECT_TRUE(numbers().empty());
        EXPECT_EQ(lists.committed, k.committed);
        EXPECT_EQ(lists.prepared, k.prepared);
        EXPECT_EQ(omKinds(), k.om);
        if (k.truncatedToCredb) {
            EXPECT_EQ(journalSize(), size_t(endOf(credb)));
            EXPECT_EQ(desc()->position, credb);
        } else {
            // Nothing undone: the file is untouched and the journal stands at
            // its last logical record (the commit record, when there is one).
            EXPECT_EQ(journalSize(), before);
            const int32_t logical = k.tail.empty() || k.tail.back() != FSM_LOG_ECOM ? credb : last;
            EXPECT_EQ(desc()->position, logical);
        }
    }
}

// A journal with nothing after INFO needs nothing, and its lists are empty.
TEST_F(Recovery, InfoOnlyIsEmpty) {
    const size_t before = journalSize();
    EXPECT_EQ(fsmLogRecover(fv2PCAbort, &lists), fsmOK);
    EXPECT_EQ(lists.omList, nullptr);
    EXPECT_EQ(lists.committed, 0);
    EXPECT_EQ(journalSize(), before);
}

// Bytes left past a truncation: a record whose back-link does not name the
// record before it, or whose micro-transaction id is an old one, is beyond
// the valid end, and so is everything after it, a commit record included.
TEST_F(Recovery, StaleRecordsEndTheScan) {
    for (const char *variant : {"back-link", "old id"}) {
        SCOPED_TRACE(variant);
        TearDown();
        SetUp();
        append(FSM_LOG_BEOT);
        const int32_t credb = append(FSM_LOG_CREDB, dbRecord(5));
        if (std::string(variant) == "back-link") {
            desc()->position -= 14;  // the back-link of the next record is wrong
            desc()->lastLength += 14;
            append(FSM_LOG_CREDB, dbRecord(6));
        } else {
            append(FSM_LOG_CREDB, dbRecord(6), 2);
        }
        append(FSM_LOG_ECOM);
        EXPECT_EQ(fsmLogRecover(fv2PCAbort, &lists), fsmOK);
        EXPECT_EQ(lists.committed, 0);
        EXPECT_EQ(ids(lists.created), std::vector<uint16_t>{5});
        EXPECT_EQ(omKinds(), std::vector<int>{FSM_LOG_CREDB});
        EXPECT_EQ(journalSize(), size_t(endOf(credb)));
    }
}

// A record cut short by the end of the file ends the scan at the record
// before it; a commit record cut short does not commit.
TEST_F(Recovery, RecordCutShortEndsTheScan) {
    append(FSM_LOG_BEOT);
    const int32_t credb = append(FSM_LOG_CREDB, dbRecord(5));
    const int32_t ecom = append(FSM_LOG_ECOM);
    std::vector<uint8_t> b = jtest::fileBytes(path("j1"));
    b.resize(size_t(ecom) + fsmLogHeaderSize - 1);
    jtest::writeFile(path("j1"), b);
    EXPECT_EQ(fsmLogRecover(fv2PCAbort, &lists), fsmOK);
    EXPECT_EQ(lists.committed, 0);
    EXPECT_EQ(omKinds(), std::vector<int>{FSM_LOG_CREDB});
    EXPECT_EQ(journalSize(), size_t(endOf(credb)));
}

// A record whose tail was lost while the file kept its length fails its
// check and ends the scan where it starts, whatever its kind: a physical
// record is not undone (its page was never written), a logical record is
// not handed over, a commit record does not commit, and nothing after it
// counts.
TEST_F(Recovery, RecordFailingItsCheckEndsTheScan) {
    struct Case {
        const char *name;
        int damaged;             // kind of the record that loses its tail
        std::vector<int> after;  // kinds written after it, whole
    } cases[] = {
        {"physical record", FSM_LOG_ADD, {}},
        {"logical record", FSM_LOG_CREDB, {FSM_LOG_ECOM}},
        {"commit record", FSM_LOG_ECOM, {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        TearDown();
        SetUp();
        append(FSM_LOG_BEOT);
        const int32_t credb = append(FSM_LOG_CREDB, dbRecord(5));
        fsmLogRecord r = dbRecord(6);
        if (k.damaged == FSM_LOG_ADD) r.add.mapDesc = fsmLogPMapDesc{12, 3, 4, 1};
        const int32_t damaged = append(k.damaged, r);
        for (int kind : k.after) append(kind);
        loseTail(damaged);
        clearSignalled();
        EXPECT_EQ(fsmLogRecover(fv2PCAbort, &lists), fsmOK);
        EXPECT_TRUE(numbers().empty());
        EXPECT_EQ(lists.committed, 0);
        EXPECT_EQ(omKinds(), std::vector<int>{FSM_LOG_CREDB});
        EXPECT_EQ(ids(lists.created), std::vector<uint16_t>{5});
        EXPECT_EQ(journalSize(), size_t(endOf(credb)));
    }
}

// The next use of a journal file takes the next generation. A record of the
// earlier use left past the new use's end (as it would be if the emptying
// at the start of the new use were lost) sits where the new chain goes on,
// with the back-link and id that continue it; it does not verify under the
// new generation, so the scan ends before it. Under the earlier use's
// generation the same bytes do verify: the generation alone keeps them out.
TEST_F(Recovery, RecordOfAnEarlierUseNeverVerifiesUnderTheNewGeneration) {
    // Use 1: BEOT, CREDB 5, CREDB 7, then its commit record.
    append(FSM_LOG_BEOT);
    append(FSM_LOG_CREDB, dbRecord(5));
    const int32_t stale = append(FSM_LOG_CREDB, dbRecord(7));
    append(FSM_LOG_ECOM);
    const std::vector<uint8_t> first = jtest::fileBytes(path("j1"));
    const uint32_t firstGeneration = desc()->generation;

    // Use 2 of the same (cached) file: BEOT, CREDB 6, then the earlier
    // use's bytes past its end.
    fsmFreeLogDescFields(desc());
    fsmLogClearDesc(desc());
    begin(c);
    EXPECT_EQ(desc()->generation, firstGeneration + 1);
    append(FSM_LOG_BEOT);
    const int32_t credb6 = append(FSM_LOG_CREDB, dbRecord(6));
    ASSERT_EQ(endOf(credb6), stale);
    std::vector<uint8_t> spliced = jtest::fileBytes(path("j1"));
    spliced.insert(spliced.end(), first.begin() + stale, first.end());
    jtest::writeFile(path("j1"), spliced);

    desc()->position = stale;
    fsmLogVerified v;
    EXPECT_EQ(fsmLogReadRecord(desc(), &v), fsmLogCheckFails);
    EXPECT_EQ(v.header.offset, credb6);  // it would continue the chain
    EXPECT_EQ(v.header.id, 1);
    desc()->generation = firstGeneration;
    desc()->position = stale;
    EXPECT_EQ(fsmLogReadRecord(desc(), &v), fsmOK);

    EXPECT_EQ(fsmLogRecover(fv2PCAbort, &lists), fsmOK);
    EXPECT_EQ(desc()->generation, firstGeneration + 1);
    EXPECT_EQ(lists.committed, 0);
    EXPECT_EQ(ids(lists.created), std::vector<uint16_t>{6});
    EXPECT_EQ(journalSize(), size_t(stale));
    EXPECT_TRUE(numbers().empty());
}

// A journal of version 20 (no generation, no checks), laid down from the
// format, is recovered as before: its records are taken as they stand, the
// valid chain ends by back-link and id, and the closing ECOM written after
// the undo is one of version 20.
TEST_F(Recovery, JournalOfVersion20IsRecoveredWithoutChecks) {
    namespace jfmt = fvtest::jfmt;
    std::vector<uint8_t> b = jfmt::label(fsmLogFormatVersionNoCheck, 1, 1, fsmLogSrcOriginal, 0);
    const jfmt::Use use = jfmt::useOf(b);
    std::vector<uint8_t> info;
    for (uint32_t w : {0u, 77u, 4242u, 1000u, 3u, 1u}) jfmt::put32(info, info.size(), w);
    jfmt::put32(info, info.size(), 3);
    for (char ch : {'h', 'x', '\0'}) info.push_back(uint8_t(ch));
    const size_t infoAt = jfmt::appendRecord(b, use, 77, 0, 0, FSM_LOG_INFO, info);
    ASSERT_EQ(infoAt, 11u);
    const size_t beot = jfmt::appendRecord(b, use, 77, int32_t(infoAt), 1, FSM_LOG_BEOT, {});
    const size_t credb = jfmt::appendRecord(b, use, 77, int32_t(beot), 1, FSM_LOG_CREDB, {5, 0});
    const size_t credbEnd = b.size();
    jfmt::appendRecord(b, use, 77, int32_t(credb), 1, FSM_LOG_CREIDX, {3, 0, 2, 0, 3, 0, 1, 0});
    // Bytes past a truncation: a record of an old id.
    jfmt::appendRecord(b, use, 77, int32_t(b.size() - 22), 4, FSM_LOG_ECOM, {});
    jtest::writeFile(path("j1"), b);

    fsmLogInfo scanned{};
    ASSERT_EQ(fsmGetLogInfo("", path("j1").c_str(), &scanned), fsmOK);
    EXPECT_EQ(scanned.tranId, 77u);
    EXPECT_EQ(std::string(scanned.host), "hx");
    EXPECT_EQ(scanned.committed, 1);  // the information scan has no chain test

    ASSERT_EQ(fsmLogRecover(fv2PCAbort, &lists), fsmOK);
    EXPECT_EQ(desc()->version, fsmLogFormatVersionNoCheck);
    EXPECT_EQ(lists.committed, 0);
    EXPECT_EQ(omKinds(), (std::vector<int>{FSM_LOG_CREIDX, FSM_LOG_CREDB}));
    EXPECT_EQ(journalSize(), credbEnd + 22);  // to the last logical record

    fsmLogFreeRecoverLists(&lists);
    ASSERT_EQ(fsmLogEnd(0), fsmOK);
    const std::vector<jfmt::Record> after = jfmt::walk(jtest::fileBytes(path("j1")));
    ASSERT_EQ(after.size(), 5u);
    EXPECT_EQ(after.back().kind, FSM_LOG_ECOM);
    EXPECT_EQ(after.back().size, size_t(fsmLogHeaderSize));
    EXPECT_EQ(after.back().back, int32_t(credbEnd));
    EXPECT_TRUE(numbers().empty());
}

// The object manager's list after the undo: an index created and deleted in
// the transaction leaves nothing; a database created in it takes its
// container and index entries with it; a deleted database its index
// deletions.
TEST_F(Recovery, PrunesTheObjectManagersList) {
    append(FSM_LOG_BEOT);
    append(FSM_LOG_CREDB, dbRecord(7));
    append(FSM_LOG_CREIDX, newIdx(oid(7, 2, 3, 1)));  // in the new database
    append(FSM_LOG_CREIDX, newIdx(oid(3, 2, 3, 1)));  // created ...
    append(FSM_LOG_DELIDX, delIdx(oid(3, 2, 3, 1)));  // ... and deleted
    append(FSM_LOG_CREIDX, newIdx(oid(3, 2, 3, 2)));  // stays
    append(FSM_LOG_DELIDX, delIdx(oid(9, 1, 1, 1)));  // in the deleted database
    append(FSM_LOG_DELDB, dbRecord(9));
    EXPECT_EQ(fsmLogRecover(fv2PCAbort, &lists), fsmOK);
    EXPECT_EQ(omKinds(), (std::vector<int>{FSM_LOG_DELDB, FSM_LOG_CREIDX, FSM_LOG_CREDB}));
    ASSERT_NE(lists.omList, nullptr);
    EXPECT_EQ(lists.omList->next->record->newIdx.idx.slot, 2);
    EXPECT_EQ(ids(lists.created), std::vector<uint16_t>{7});
    EXPECT_EQ(ids(lists.deleted), std::vector<uint16_t>{9});
}

// Phase three hands every index entry record to the index manager's undo
// with the no-journal counter raised, and gives the counter back; an
// entry whose index cannot be opened fails the pass. (The undo itself is
// the index tests'.)
TEST_F(Recovery, PhaseThreeHandsIndexEntriesToTheIndexManager) {
    append(FSM_LOG_BEOT);
    append(FSM_LOG_CRIOBJ, idxEntry(oid(3, 4, 5, 1)));
    append(FSM_LOG_CREDB, dbRecord(8));
    ASSERT_EQ(fsmLogRecover(fv2PCAbort, &lists), fsmOK);
    ASSERT_NE(fimGetWS(), nullptr);
    EXPECT_EQ(fsmLogRecoverIndexOp(), fsmFailure);
    EXPECT_EQ(fimGetWS()->noJournal, 0u);
}

// A physical record with no container being undone cannot be undone: 4803,
// and the journal stays as it was for a later recovery.
TEST_F(Recovery, PhysicalRecordWithoutContainerFails) {
    append(FSM_LOG_BEOT);
    append(FSM_LOG_CREDB, dbRecord(5));
    fsmLogRecord add{};
    add.add.mapDesc = fsmLogPMapDesc{12, 3, 4, 1};
    append(FSM_LOG_ADD, add);
    const size_t before = journalSize();
    EXPECT_EQ(fsmLogRecover(fv2PCAbort, &lists), fsmFailure);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{fsmMsgRecoveryNoOc});
    EXPECT_EQ(journalSize(), before);
}

// The information scan: the INFO record's fields, prepare data, the
// number of partitions and the commit record, without the back-link test.
TEST_F(Recovery, InformationScan) {
    struct Case {
        const char *name;
        std::vector<int> tail;
        int32_t committed, prepared, several;
    } cases[] = {
        {"plain", {}, 0, 0, 0},
        {"prepared, two partitions", {FSM_LOG_CONNECT, FSM_LOG_CONNECT, FSM_LOG_PREPARE}, 0, 1, 1},
        {"prepared and committed", {FSM_LOG_CONNECT, FSM_LOG_PREPARE, FSM_LOG_ECOM}, 1, 0, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        TearDown();
        SetUp();
        append(FSM_LOG_BEOT);
        for (int kind : k.tail) {
            fsmLogRecord r{};
            if (kind == FSM_LOG_PREPARE)
                r.prepare = fsmLogRecPrepare{9, const_cast<char *>("xa-1")};
            if (kind == FSM_LOG_CONNECT)
                r.ref = fsmLogRecRef{2,
                                     5,
                                     const_cast<char *>("lh"),
                                     const_cast<char *>(""),
                                     const_cast<char *>("jp"),
                                     1};
            append(kind, r);
        }
        fsmLogInfo info{};
        ASSERT_EQ(fsmGetLogInfo("", path("j1").c_str(), &info), fsmOK);
        EXPECT_EQ(info.tranId, 77u);
        EXPECT_EQ(info.pid, 4242u);
        EXPECT_EQ(info.uid, 1000u);
        EXPECT_EQ(info.fdId, 3u);
        EXPECT_EQ(std::string(info.host), "host1");
        EXPECT_EQ(info.committed, k.committed);
        EXPECT_EQ(info.prepared, k.prepared);
        EXPECT_EQ(info.severalPartitions, k.several);
        if (k.prepared) {
            int32_t type;
            memcpy(&type, info.prepareData, sizeof type);
            EXPECT_EQ(type, 9);
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(info.prepareData + 4)), "xa-1");
        }
    }
}

// A journal whose process died while creating it ends before its INFO
// record is whole, and one whose label or first record power loss zeroed
// holds none: the scan answers the end of the journal (4020) without a
// message. The same bytes with INFO whole are read.
TEST_F(Recovery, InformationScanOfAJournalCutShortWhileCreatedIsTheEndSilently) {
    for (const fvtest::ShortJournal &j : fvtest::shortJournals(1, 0x20001, 3)) {
        SCOPED_TRACE(j.name);
        clearSignalled();
        jtest::writeFile(path("short"), j.bytes);
        fsmLogInfo info{};
        EXPECT_EQ(fsmGetLogInfo("", path("short").c_str(), &info), fsmLogEndOfJournal);
        EXPECT_TRUE(numbers().empty());
    }
    jtest::writeFile(path("whole"), fvtest::shortjournal::labelAndInfo(1, 0x20001, 3));
    fsmLogInfo info{};
    ASSERT_EQ(fsmGetLogInfo("", path("whole").c_str(), &info), fsmOK);
    EXPECT_EQ(info.tranId, 0x20001u);
    EXPECT_EQ(info.fdId, 3u);
    EXPECT_EQ(std::string(info.host), "deadhost");
    EXPECT_TRUE(numbers().empty());
}

// A journal whose label is of another format version is a journal this
// build cannot read, not one without INFO: 4618. (A label of zeros is no
// label at all, above.)
TEST_F(Recovery, InformationScanOfAnotherVersionFails) {
    std::vector<uint8_t> bytes = fvtest::shortjournal::labelAndInfo(1, 0x20001, 3);
    bytes[fsmLogLabelVersionOffset] = fsmLogFormatVersion + 1;
    jtest::writeFile(path("old"), bytes);
    fsmLogInfo info{};
    EXPECT_EQ(fsmGetLogInfo("", path("old").c_str(), &info), fsmFailure);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{uint32_t(fsmMsgJournalVersion)});
}

}  // namespace

namespace {

// The second pass of the recovery driver reads the journal again only to
// classify it: needs no undo (nothing after INFO, a commit record, no
// record that did work) or needs one; the lists it gathered are not kept.
TEST_F(Recovery, RescanClassifiesTheJournalAndKeepsNoLists) {
    // Each step appends its records to those of the steps before.
    struct Step {
        const char *name;
        std::vector<int> kinds;
        int noUndo;
    };
    const Step steps[] = {
        {"only INFO", {}, 1},
        {"a BEOT", {FSM_LOG_BEOT}, 1},
        {"a database created", {FSM_LOG_CREDB}, 0},
        {"committed", {FSM_LOG_ECOM}, 1},
    };
    for (const Step &k : steps) {
        SCOPED_TRACE(k.name);
        for (int kind : k.kinds) append(kind, dbRecord(6));
        int noUndo = -1;
        ASSERT_EQ(fsmRescanLogs(&noUndo), fsmOK);
        EXPECT_EQ(noUndo, k.noUndo);
        const fsmRecoverLists *kept = ws->recoverLists;
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(kept->omList, nullptr);
        EXPECT_EQ(kept->created, nullptr);
    }
}

// The orphan check by weights, for two images of weight 1 in partitions 2
// and 3 and a tie-breaker: half = (2 + 1) / 2 = 1. Where their copies of
// the journal came from decides.
TEST_F(Recovery, OrphanByWeightsOfTwoImagesAndATieBreaker) {
    struct Case {
        const char *name;
        uint8_t copy2, copy3;
        int result;
        int orphan;
    };
    const Case cases[] = {
        {"both copies recreated", fsmLogSrcRecreated, fsmLogSrcRecreated, fsmOK, 1},
        {"one recreated, one original", fsmLogSrcRecreated, fsmLogSrcOriginal, fsmFailure, 0},
        {"two originals", fsmLogSrcOriginal, fsmLogSrcOriginal, fsmOK, 0},
        {"one updated, one original", fsmLogSrcUpdated, fsmLogSrcOriginal, fsmOK, 0},
    };
    fsmFileDesc *fd = fsmAddFileDesc(9);
    ASSERT_NE(fd, nullptr);
    ASSERT_NE(fsmAddFileReplDescWithLFD(fd, "h2", "/d/9.DB", 2, 1), nullptr);
    ASSERT_NE(fsmAddFileReplDescWithLFD(fd, "h3", "/d/9.DB", 3, 1), nullptr);
    fd->tieBreaker = fsmInitTieBreakerWithLFD(4);
    fd->viewInitialized = 1;
    ASSERT_EQ(add_file_entry(desc(), 2, "", path("c2").c_str(), -1, fsmLogSrcOriginal), fsmOK);
    ASSERT_EQ(add_file_entry(desc(), 3, "", path("c3").c_str(), -1, fsmLogSrcOriginal), fsmOK);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        clearSignalled();
        find_file_entry(desc(), 2)->state = k.copy2;
        find_file_entry(desc(), 3)->state = k.copy3;
        int orphan = -1;
        EXPECT_EQ(fsmLogOrphanByWeights(desc(), 77, &orphan), k.result);
        if (k.result == fsmOK) EXPECT_EQ(orphan, k.orphan);
        else EXPECT_EQ(numbers(), std::vector<uint32_t>{4587});
    }
    // An image outside the current view counts in no group: one recreated
    // copy of the two images' weight then decides nothing either.
    find_file_entry(desc(), 2)->state = fsmLogSrcRecreated;
    find_file_entry(desc(), 3)->state = fsmLogSrcRecreated;
    fsmGetFileReplDescByLFD(fd, 3)->available = 0;
    int orphan = -1;
    EXPECT_EQ(fsmLogOrphanByWeights(desc(), 77, &orphan), fsmFailure);
}

// Weights near the top of their 32 bits: summed in 32 bits the total would
// wrap and make half smaller than one image's weight.
TEST_F(Recovery, OrphanByWeightsSumsIn64Bits) {
    // Three images of the largest weight, one copy recreated: half is
    // 3221225470 and one image's weight is no more than that. A 32-bit
    // total would wrap to 2147483645 (half 1073741822) and take the
    // recreated image for more than half.
    fsmFileDesc *fd = fsmAddFileDesc(9);
    ASSERT_NE(fd, nullptr);
    for (uint32_t p : {2u, 3u, 5u}) {
        ASSERT_NE(fsmAddFileReplDescWithLFD(fd, "h", "/d/9.DB", p, 0x7fffffff), nullptr);
        ASSERT_EQ(add_file_entry(desc(), p, "", path("c" + std::to_string(p)).c_str(), -1,
                                 p == 2 ? fsmLogSrcRecreated : fsmLogSrcOriginal),
                  fsmOK);
    }
    fd->viewInitialized = 1;
    int orphan = -1;
    ASSERT_EQ(fsmLogOrphanByWeights(desc(), 77, &orphan), fsmOK);
    EXPECT_EQ(orphan, 0);
}

}  // namespace

using ::testing::HasSubstr;

namespace {

fsmLogRecord connectRecord(uint32_t lfdId, const std::string &journal) {
    fsmLogRecord r{};
    static std::vector<std::string> kept;
    kept.push_back(journal);
    r.ref = fsmLogRecRef{lfdId, 77, const_cast<char *>(""), const_cast<char *>(""),
                         const_cast<char *>(kept.back().c_str()), 1};
    return r;
}

// A partition the recovered journal names is opened from its CONNECT
// record; one it does not name is an internal error; one whose journal
// copy cannot be reached is reported unreachable (4020) with its errors
// held back, and no controller is left for it.
TEST_F(Recovery, PartitionControllersAreOpenedFromTheirConnectRecords) {
    append(FSM_LOG_BEOT);
    append(FSM_LOG_CONNECT, connectRecord(2, path("j2")));
    append(FSM_LOG_CONNECT, connectRecord(3, path("j3")));
    append(FSM_LOG_CREDB, dbRecord(5));
    ASSERT_EQ(fsmLogRecover(fv2PCAbort, nullptr), fsmOK);  // the session keeps its lists

    EXPECT_EQ(fsmLogOpenReplController(2, 1), fsmOK);
    fsmControlDesc *two = fsmGetControllerById(2);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(std::string(two->journalPath), path("j2"));
    EXPECT_TRUE(signalled().empty());

    fsmDownLogForLFD(3);
    EXPECT_EQ(fsmLogOpenReplController(3, 2), fsmRetry);
    EXPECT_EQ(fsmGetControllerById(3), nullptr);
    EXPECT_TRUE(signalled().empty());  // held back for the caller
    fehFreeSavedErrors();
    fsmUpLogForLFD(3);

    EXPECT_EQ(fsmLogOpenReplController(9, 1), fsmFailure);
    ASSERT_FALSE(signalled().empty());
    EXPECT_THAT(signalled().back().text, HasSubstr("Can't find secondary record for AP 9"));
}

}  // namespace
