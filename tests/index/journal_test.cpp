// The journal records of global index entries and their undo: an abort
// takes back the entries a transaction inserted, a second undo finds
// nothing to do, a deletion journaled on a big-endian machine is inserted
// again, a prefix string longer than its field is journaled whole and its
// undo makes a new holder, an index created in the aborted transaction
// journals nothing, and the keep-open switch lasts one transaction.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fvtest.h"
#include "journal_format.h"
#include "scope_fixture.h"
#include "index/fim_cmp.h"
#include "index/fim_journal.h"
#include "index/fim_upkeep.h"
#include "objects/fom_iter.h"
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

// ---- Prefix-form strings ---------------------------------------------------------------------

// A class of schema "Notes" whose variable string is indexed in prefix form:
// a field of 12 bytes (8 characters and the holder's reference), so a longer
// text is kept whole in a holder object of the index's tree container.
constexpr unsigned kNotesSchema = 30;
constexpr uint32_t kNoted = 1966081;
constexpr uint32_t kNotesMember = 32;

class Noted : public fvObj {
public:
    explicit Noted(fvInternalObj tag) : fvObj(tag) {}
    int fvIsKindOf(unsigned int t) const override { return t == kNoted || fvObj::fvIsKindOf(t); }
    unsigned int fvGetTypeN() const override { return kNoted; }
    int32_t key;
    fvVString notes;
};

class PrefixJournal : public IndexJournal {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(IndexJournal::SetUp());
        static const bool once = [] {
            ftmEntry *e = complete(kNoted, {withId(base(ftmFindEntry(fpiTypeObj)), 30),
                                            withId(rec(ftmAtInt32), 31),
                                            withId(rec(ftmAtVArray | ftmAtInt8), kNotesMember)});
            e->id.name = "Noted";
            const Noted n(fvcInternalObj);
            ftmStealVtbls(kNoted, &n);
            return true;
        }();
        (void)once;
        ftiSchemaRef schema;
        ASSERT_EQ(schema.create("Notes", kNotesSchema), 1) << errors();
        ftiBasicDesc key("key", ftiTypeINT32, 0, ftiVisPUBLIC, 31, 0);
        ftiVArrayBasicDesc notes("notes", ftiTypeCHAR, 0, 0, 0, ftiVisPUBLIC, kNotesMember, 0);
        ASSERT_NO_FATAL_FAILURE(define(schema, "Noted", kNoted, {&key, &notes}));
        ASSERT_NO_FATAL_FAILURE(commit());
        signalled().clear();
    }

    // A new object of class Noted in (db, oc) with the text; its identifier.
    fsmOID newNoted(uint16_t oc, const char *text) {
        fomHandle nearH = closedH(fsmOID{db, oc, 0, 0});
        fomHandle h{};
        EXPECT_EQ(fomNewObj(kNoted, &nearH, &h, 0, 0, 0, nullptr), fomSuccess) << errors();
        if (h.ocb == nullptr) return fsmOID{};
        void *array = fimVArrayAt(h.data, ftmMemberAlign(kNoted, kNotesMember)->offset);
        const size_t n = strlen(text) + 1;
        char *chars = static_cast<char *>(fimObj()->newVar(array, unsigned(n), 1));
        EXPECT_NE(chars, nullptr) << errors();
        if (chars != nullptr) memcpy(chars, text, n);
        const fsmOID oid = fomOCBOid(h.ocb);
        EXPECT_EQ(fomCloseObj(&h, 0, om), fomSuccess);
        return oid;
    }

    // The whole text of every entry of the index, in key order, read from
    // the entry's prefix or its holder.
    std::vector<std::string> texts(const fsmOID &index) {
        std::vector<std::string> out;
        fomHandle h = closedH(index);
        fimIndexObj fields{};
        EXPECT_EQ(fimReadIndexObj(&h, &fields), fimSuccess) << errors();
        h = closedH(index);
        fimIndexDesc *d = nullptr;
        EXPECT_EQ(fimOpenIndex(&h, fimModeRead, &d, 1), fimSuccess) << errors();
        if (d == nullptr) return out;
        for (int r = fimLinSrchBTree(d, 0); r == fimSuccess;) {
            const uint8_t *e = d->curEntry;
            const fimHolderRef ref{fimGetUint16(e + 8), fimGetUint16(e + 10)};
            if (ref.page == 0 && ref.slot == 0) {
                const char *prefix = reinterpret_cast<const char *>(e);
                out.emplace_back(prefix, strnlen(prefix, 8));
            } else {
                char *whole = fimRetrieveString(db, fields.treeContainer, ref, fimKeyPrefix15);
                out.emplace_back(whole != nullptr ? whole : "<no holder>");
                free(whole);
            }
            fsmBC *before = d->curPage;
            r = fimNextIObj(d);
            if (d->curPage != before) fimPgUnpin(before);
        }
        fimUnpinDesc(d);
        EXPECT_EQ(fimCloseIndex(d), fimSuccess) << errors();
        return out;
    }

    // The string holders in the index's tree container.
    int holders(const fsmOID &index) {
        fomHandle h = closedH(index);
        fimIndexObj fields{};
        EXPECT_EQ(fimReadIndexObj(&h, &fields), fimSuccess) << errors();
        const fomHandle start = closedH(fsmOID{db, fields.treeContainer, 0, 0});
        fomItHandle it{};
        fomHandle item{};
        int n = 0;
        fomResult r = fomIterC(&start, 0, 1, &it, &item, nullptr, fimStringHolderType);
        for (; r == fomSuccess; r = fomNextCN(&it, &item, fomItSkipContObj, om)) n++;
        EXPECT_EQ(r, fomEnd) << errors();
        return n;
    }

    // The key bytes of every entry record (kind) of the index in the
    // session's journal, read from the file by the record layout.
    std::vector<std::vector<uint8_t>> journaled(uint8_t kind, const fsmOID &index) {
        std::vector<std::vector<uint8_t>> out;
        DIR *d = opendir(dir.path().c_str());
        if (d == nullptr) return out;
        while (const dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.find(".fv") != std::string::npos || name[0] == '.' ||
                name.find(".boot") != std::string::npos)
                continue;
            std::ifstream in(dir.file(name), std::ios::binary);
            const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in),
                                            std::istreambuf_iterator<char>()};
            for (const fvtest::jfmt::Record &r : fvtest::jfmt::walk(file)) {
                if (r.kind != kind || r.length < 12) continue;
                const uint8_t *p = &file[r.start + fsmLogHeaderSize];
                fsmOID id{};
                memcpy(&id.db, p, 2);
                memcpy(&id.oc, p + 2, 2);
                memcpy(&id.page, p + 4, 2);
                memcpy(&id.slot, p + 6, 2);
                uint32_t n = 0;
                memcpy(&n, p + 8, 4);
                if (id == index && 12 + n == r.length) out.emplace_back(p + 12, p + 12 + n);
            }
        }
        closedir(d);
        return out;
    }
    // The key bytes of an entry: the whole text with its zero byte, the
    // object's identifier and its class.
    static std::vector<uint8_t> keyOf(const char *text, const fsmOID &o) {
        std::vector<uint8_t> b(text, text + strlen(text) + 1);
        for (uint16_t v : {o.db, o.oc, o.page, o.slot}) {
            b.push_back(uint8_t(v));
            b.push_back(uint8_t(v >> 8));
        }
        for (int shift : {0, 8, 16, 24}) b.push_back(uint8_t(kNoted >> shift));
        return b;
    }
};

// A prefix-form string longer than its field is journaled whole with its
// zero byte (the entry holds only a prefix and the holder's reference).
// Undoing a deletion, whose holder went with the entry, makes a new holder
// with the whole text; undoing an insertion finds the entry by its whole
// text, beside another with the same prefix, and takes its holder too.
TEST_F(PrefixJournal, ALongPrefixStringIsJournaledWholeAndItsUndoMakesANewHolder) {
    const uint16_t oc = newContainer(db, "box").oc;
    const char *kept = "a note longer than its field";
    const char *added = "a note longer than the other";
    const fsmOID index = makeIndex(fimScopeDB, db, 0, kNoted, false, {{"notes", 8}});
    const fsmOID o = newNoted(oc, kept);
    ASSERT_NO_FATAL_FAILURE(commit());
    ASSERT_EQ(texts(index), std::vector<std::string>{kept});
    ASSERT_EQ(holders(index), 1);

    // The deletion: its holder goes at once.
    fomHandle h = closedH(o), ih = closedH(index);
    ASSERT_EQ(fimDropFromIndex(&h, &ih), fimSuccess) << errors();
    EXPECT_TRUE(texts(index).empty());
    EXPECT_EQ(holders(index), 0);
    EXPECT_EQ(journaled(FSM_LOG_DLIOBJ, index), std::vector<std::vector<uint8_t>>{keyOf(kept, o)});
    ASSERT_NO_FATAL_FAILURE(abortAndBegin());
    EXPECT_EQ(texts(index), std::vector<std::string>{kept});
    EXPECT_EQ(holders(index), 1);
    EXPECT_EQ(entries(index).objects, std::vector<fsmOID>{o});
    EXPECT_EQ(entries(index).oidEntries, 1u);

    // The insertion, of a text with the same prefix.
    const fsmOID o2 = newNoted(oc, added);
    ASSERT_NO_FATAL_FAILURE(insert(o2));
    EXPECT_EQ(texts(index), (std::vector<std::string>{kept, added}));
    EXPECT_EQ(holders(index), 2);
    EXPECT_EQ(journaled(FSM_LOG_CRIOBJ, index),
              std::vector<std::vector<uint8_t>>{keyOf(added, o2)});
    ASSERT_NO_FATAL_FAILURE(abortAndBegin());
    EXPECT_EQ(texts(index), std::vector<std::string>{kept});
    EXPECT_EQ(holders(index), 1);
    EXPECT_EQ(entries(index).objects, std::vector<fsmOID>{o});
}

}  // namespace
