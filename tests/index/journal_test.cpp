// The journal records of global index entries and their undo: an abort
// takes back the entries a transaction inserted, a second undo finds
// nothing to do, a deletion journaled on a big-endian machine is inserted
// again, an index created in the aborted transaction journals nothing, and
// the keep-open switch lasts one transaction.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "scope_fixture.h"
#include "index/fim_journal.h"
#include "index/fim_upkeep.h"
#include "objects/fom_tran.h"
#include "transactions/fsm_logrec.h"
#include "transactions/fsm_logsess.h"

namespace {

using namespace scopes;

class IndexJournal : public IndexScopes {
protected:
    IndexJournal() { journal = true; }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(IndexScopes::SetUp());
        db = newDatabase("journal");
        ASSERT_NO_FATAL_FAILURE(commit());
    }
    void abortAndBegin() {
        releaseObjects();
        ASSERT_EQ(fomAbortTran(0), fomSuccess) << errors();
        ASSERT_NO_FATAL_FAILURE(bootAndBegin(fomDBModeUpdate));
    }
    // The record of the object's entry in the index, as the insertion
    // journals it.
    std::vector<uint8_t> keyBytes(const fsmOID &index, const fsmOID &object) {
        fomHandle ih = closedH(index);
        fimIndexDesc *d = nullptr;
        EXPECT_EQ(fimOpenIndex(&ih, fimModeRead, &d, 0), fimSuccess) << errors();
        fomHandle h = closedH(object);
        EXPECT_EQ(fomOpenObj(&h, fomOpenRead, 0, om), fomSuccess) << errors();
        std::vector<uint8_t> bytes;
        if (d != nullptr && fimSetSrchKey(d, &d->key, &h) == fimSuccess) {
            bytes.resize(fimIdxKeyBytes(d, &d->key, nullptr));
            fimIdxKeyBytes(d, &d->key, bytes.data());
        }
        fomCloseObj(&h, 0, om);
        fimCloseIndex(d);
        return bytes;
    }
    static int undo(const fsmOID &index, std::vector<uint8_t> bytes, int reinsert) {
        fsmLogRecIdx r{};
        r.idx = index;
        r.key.length = uint32_t(bytes.size());
        r.key.bytes = bytes.data();
        return fimUndoIndexOp(&r, reinsert);
    }
    void insert(const fsmOID &object) {
        fomHandle h = closedH(object);
        ASSERT_EQ(fimUpdateIndexes(&h, fimOpCreated), fimSuccess) << errors();
    }

    uint16_t db = 0;
};

// Aborting a transaction that inserted into a unique database index removes
// the entry from both trees (the trees' pages were written at once, so
// only the journaled record can take it back); undoing the record again, as
// recovery after a crash during the abort does, finds nothing to do.
TEST_F(IndexJournal, AnAbortRemovesTheInsertedEntryAndASecondUndoDoesNothing) {
    const uint16_t oc = newContainer(db, "box").oc;
    const fsmOID kept = newObject(db, oc, kItem, 1);
    const fsmOID index = makeIndex(fimScopeDB, db, 0, kItem, true);
    ASSERT_NO_FATAL_FAILURE(commit());
    ASSERT_EQ(entries(index).objects, std::vector<fsmOID>{kept});

    const fsmOID added = newObject(db, oc, kItem, 2);
    ASSERT_NO_FATAL_FAILURE(insert(added));
    ASSERT_EQ(entries(index).objects, (std::vector<fsmOID>{kept, added}));
    const std::vector<uint8_t> bytes = keyBytes(index, added);
    ASSERT_FALSE(bytes.empty());
    ASSERT_NO_FATAL_FAILURE(abortAndBegin());
    EXPECT_EQ(entries(index).objects, std::vector<fsmOID>{kept});
    EXPECT_EQ(entries(index).oidEntries, 1u);

    EXPECT_EQ(undo(index, bytes, 0), fimSuccess) << errors();
    EXPECT_EQ(entries(index).objects, std::vector<fsmOID>{kept});
    EXPECT_EQ(entries(index).oidEntries, 1u);
}

// A deleted entry journaled on a big-endian machine (type 3) is inserted
// again from its key bytes, converted value by value; a second undo finds
// it there.
TEST_F(IndexJournal, ADeletionJournaledOnABigEndianMachineIsInsertedAgain) {
    const uint16_t oc = newContainer(db, "box").oc;
    const fsmOID o = newObject(db, oc, kItem, 0x01020304);
    const fsmOID other = newObject(db, oc, kItem, 7);
    const fsmOID index = makeIndex(fimScopeDB, db, 0, kItem, false);
    ASSERT_NO_FATAL_FAILURE(commit());
    fomHandle h = closedH(o), ih = closedH(index);
    ASSERT_EQ(fimDropFromIndex(&h, &ih), fimSuccess) << errors();
    ASSERT_EQ(entries(index).objects, std::vector<fsmOID>{other});

    auto be16 = [](std::vector<uint8_t> &b, uint16_t v) {
        b.push_back(uint8_t(v >> 8));
        b.push_back(uint8_t(v));
    };
    std::vector<uint8_t> bytes = {0x01, 0x02, 0x03, 0x04};  // the key
    be16(bytes, o.db);
    be16(bytes, o.oc);
    be16(bytes, o.page);
    be16(bytes, o.slot);
    for (int shift : {24, 16, 8, 0}) bytes.push_back(uint8_t(kItem >> shift));
    fsmLogSetMach(3);
    EXPECT_EQ(undo(index, bytes, 1), fimSuccess) << errors();
    EXPECT_EQ(undo(index, bytes, 1), fimSuccess) << errors();
    fsmLogSetMach(fsmLocalMachType);
    EXPECT_EQ(entries(index).objects, (std::vector<fsmOID>{other, o}));
    EXPECT_EQ(entries(index).oidEntries, 2u);
}

// An index created in the aborted transaction writes no entry records: its
// trees go with the transaction, and the abort has no entry of it to take
// back (an entry record would name trees that are gone, and fail the
// abort).
TEST_F(IndexJournal, AnIndexCreatedInTheAbortedTransactionJournalsNoEntries) {
    const uint16_t oc = newContainer(db, "box").oc;
    ASSERT_NO_FATAL_FAILURE(commit());
    const fsmOID a = newObject(db, oc, kItem, 1);
    const fsmOID index = makeIndex(fimScopeDB, db, 0, kItem, true);
    ASSERT_EQ(entries(index).objects, std::vector<fsmOID>{a});
    const fsmOID b = newObject(db, oc, kItem, 2);
    ASSERT_NO_FATAL_FAILURE(insert(b));
    ASSERT_NO_FATAL_FAILURE(abortAndBegin());
}

// The keep-open switch lasts one transaction: after its commit the next
// transaction journals its entries again (its abort takes them back).
TEST_F(IndexJournal, AfterTheKeepOpenSwitchsCommitEntriesAreJournaledAgain) {
    const uint16_t oc = newContainer(db, "box").oc;
    const fsmOID index = makeIndex(fimScopeDB, db, 0, kItem, true);
    ASSERT_NO_FATAL_FAILURE(commit());
    ASSERT_EQ(fvKeepGlobalIndicesOpen(), fimSuccess);
    const fsmOID a = newObject(db, oc, kItem, 1);
    ASSERT_NO_FATAL_FAILURE(commit());
    EXPECT_EQ(entries(index).objects, std::vector<fsmOID>{a});
    const fimSessionData *ws = fimGetWS();
    EXPECT_EQ(ws->noJournal, 0u);
    EXPECT_EQ(ws->noNextKeyLock, 0u);
    EXPECT_EQ(ws->keepOpen, 0u);

    const fsmOID b = newObject(db, oc, kItem, 2);
    ASSERT_NO_FATAL_FAILURE(insert(b));
    ASSERT_EQ(entries(index).objects, (std::vector<fsmOID>{a, b}));
    ASSERT_NO_FATAL_FAILURE(abortAndBegin());
    EXPECT_EQ(entries(index).objects, std::vector<fsmOID>{a});
}

}  // namespace
